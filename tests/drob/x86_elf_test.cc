// The x86 back end's non-instruction side, run through the real assembler:
// data relocations and their addends, code-alignment padding, the ELF
// section and symbol directives and their messages.  Objects are read back
// with the tests' own ELF reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drob/drob_test_util.h"

namespace {

using drob_test::assemble;
using drob_test::Assembled;
using drob_test::hex;

// ELF constants the tests spell out.
constexpr uint32_t SHT_PROGBITS = 1, SHT_NOTE = 7, SHT_NOBITS = 8,
                   SHT_GROUP = 17, SHT_X86_64_UNWIND = 0x70000001;
constexpr uint64_t SHF_WRITE = 0x1, SHF_ALLOC = 0x2, SHF_EXECINSTR = 0x4, SHF_MERGE = 0x10,
                   SHF_STRINGS = 0x20, SHF_GROUP = 0x200, SHF_TLS = 0x400,
                   SHF_X86_64_LARGE = 0x10000000;
constexpr unsigned STB_LOCAL = 0, STB_GLOBAL = 1, STB_WEAK = 2;
constexpr unsigned STT_OBJECT = 1, STT_FUNC = 2, STT_TLS = 6, STT_GNU_IFUNC = 10;
constexpr uint16_t SHN_COMMON = 0xfff2, SHN_X86_64_LCOMMON = 0xff02;

// ---------------------------------------------------------------------------
// Output formats.

TEST(X86OutputFormat, ClassAndMachine) {
  struct Case {
    const char *options;
    bool is64;
    uint16_t machine;
  };
  const Case cases[] = {
      {"", false, 3},                  // elf32-i386 by default
      {"--64 --32", false, 3},         // the last mode option wins
      {"--64", true, 62},              // elf64-x86-64
      {"--x32", false, 62},            // elf32-x86-64
      {"-march=iamcu", false, 6},      // elf32-iamcu
      {"--64 -march=l1om", true, 180}, // elf64-l1om
      {"--64 -march=k1om", true, 181}, // elf64-k1om
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    ScratchDir dir;
    Assembled a = assemble(dir, c.options, ".text\n.byte 0x90\n");
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    ASSERT_TRUE(a.obj);
    EXPECT_EQ(a.obj->is64, c.is64);
    EXPECT_EQ(a.obj->machine, c.machine);
  }
}

// ---------------------------------------------------------------------------
// Relocations of data directives.

struct RelocCase {
  const char *name;
  const char *options;
  const char *source;
  uint32_t type;       // the one relocation of .data
  const char *symbol;  // its symbol
  int64_t addend;      // the RELA addend, or the REL field's contents
  int width;           // field width
};

// Relocation numbers of the psABIs.
constexpr uint32_t R_386_32 = 1, R_386_PC32 = 2, R_386_GOTOFF = 9, R_386_GOTPC = 10,
                   R_386_16 = 20, R_386_8 = 22, R_386_TLS_LE = 17, R_386_SIZE32 = 38;
constexpr uint32_t R_X86_64_64 = 1, R_X86_64_PC32 = 2, R_X86_64_32 = 10, R_X86_64_32S = 11,
                   R_X86_64_16 = 12, R_X86_64_8 = 14, R_X86_64_DTPOFF32 = 21,
                   R_X86_64_PC64 = 24, R_X86_64_GOTOFF64 = 25, R_X86_64_GOTPC32 = 26,
                   R_X86_64_GOTPC64 = 29, R_X86_64_SIZE64 = 33;

TEST(X86DataRelocs, CodesAndAddends) {
  const RelocCase cases[] = {
      {"plain long, 32-bit", "--32", ".data\n.long foo+3\n", R_386_32, "foo", 3, 4},
      {"plain word and byte, 32-bit", "--32", ".data\n.word foo\n", R_386_16, "foo", 0, 2},
      {"byte, 32-bit", "--32", ".data\n.byte foo\n", R_386_8, "foo", 0, 1},
      {"GOTOFF, 32-bit", "--32", ".data\n.long foo@GOTOFF\n", R_386_GOTOFF, "foo", 0, 4},
      {"GOT symbol, 32-bit", "--32", ".data\n.long _GLOBAL_OFFSET_TABLE_\n", R_386_GOTPC,
       "_GLOBAL_OFFSET_TABLE_", 0, 4},
      {"minus the GOT symbol, 32-bit", "--32", ".data\n.long foo-_GLOBAL_OFFSET_TABLE_\n",
       R_386_GOTOFF, "foo", 0, 4},
      {"TLS LE, 32-bit", "--32", ".data\n.long x@ntpoff\n", R_386_TLS_LE, "x", 0, 4},
      {"SIZE of an undefined symbol, 32-bit", "--32", ".data\n.long foo@SIZE\n", R_386_SIZE32,
       "foo", 0, 4},
      // A REL pc-relative field holds the addend relative to the field.
      {"pc-relative to another section, 32-bit", "--32",
       ".text\nt: .byte 0\n.data\n.byte 0,0\n.long t+8-.\n", R_386_PC32, ".text", 8, 4},
      {"plain quad, 64-bit", "--64", ".data\n.quad foo+5\n", R_X86_64_64, "foo", 5, 8},
      {"plain long, 64-bit", "--64", ".data\n.long foo\n", R_X86_64_32, "foo", 0, 4},
      {"slong, 64-bit", "--64", ".data\n.slong foo\n", R_X86_64_32S, "foo", 0, 4},
      {"value, 64-bit", "--64", ".data\n.value foo\n", R_X86_64_16, "foo", 0, 2},
      {"byte, 64-bit", "--64", ".data\n.byte foo\n", R_X86_64_8, "foo", 0, 1},
      {"GOT symbol, 64-bit", "--64", ".data\n.long _GLOBAL_OFFSET_TABLE_\n", R_X86_64_GOTPC32,
       "_GLOBAL_OFFSET_TABLE_", 0, 4},
      {"GOT symbol quad, 64-bit", "--64", ".data\n.quad _GLOBAL_OFFSET_TABLE_\n",
       R_X86_64_GOTPC64, "_GLOBAL_OFFSET_TABLE_", 0, 8},
      {"GOTOFF quad, 64-bit", "--64", ".data\n.quad foo@GOTOFF\n", R_X86_64_GOTOFF64, "foo", 0, 8},
      {"minus the GOT symbol, 64-bit", "--64", ".data\n.quad foo-_GLOBAL_OFFSET_TABLE_\n",
       R_X86_64_GOTOFF64, "foo", 0, 8},
      {"DTPOFF, 64-bit", "--64", ".data\n.long x@dtpoff\n", R_X86_64_DTPOFF32, "x", 0, 4},
      {"SIZE64 of an undefined symbol", "--64", ".data\n.quad foo@SIZE+1\n", R_X86_64_SIZE64,
       "foo", 1, 8},
      // RELA: the addend is in the relocation, the field holds 0.
      {"pc-relative to another section, 64-bit", "--64",
       ".text\nt: .byte 0\n.data\n.byte 0,0\n.long t+8-.\n", R_X86_64_PC32, ".text", 8, 4},
      {"pc-relative quad, 64-bit", "--64", ".data\n.quad foo-.\n", R_X86_64_PC64, "foo", 0, 8},
      {"plain long, x32", "--x32", ".data\n.long foo+1\n", R_X86_64_32, "foo", 1, 4},
  };
  for (const RelocCase &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Assembled a = assemble(dir, c.options, c.source);
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    ASSERT_TRUE(a.obj);
    const auto &relocs = a.obj->relocs_of(".data");
    ASSERT_EQ(relocs.size(), 1u);
    const elf_test::Reloc &r = relocs[0];
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.symbol, c.symbol);
    const elf_test::Section *data = a.obj->section(".data");
    ASSERT_NE(data, nullptr);
    uint64_t field = elf_test::field(*data, r.offset, c.width);
    if (r.rela) {
      EXPECT_EQ(r.addend, c.addend);
      EXPECT_EQ(field, 0u);
    } else {
      uint64_t mask = c.width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * c.width)) - 1;
      EXPECT_EQ(field, static_cast<uint64_t>(c.addend) & mask);
    }
  }
}

TEST(X86DataRelocs, LocalSizeIsResolved) {
  // The size of a defined local symbol needs no relocation.
  for (const char *options : {"--32", "--64"}) {
    SCOPED_TRACE(options);
    ScratchDir dir;
    Assembled a = assemble(dir, options,
                           ".data\nobj: .fill 16\n.size obj, 16\n.long obj@SIZE+2\n");
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    EXPECT_TRUE(a.obj->relocs_of(".data").empty());
    EXPECT_EQ(elf_test::field(*a.obj->section(".data"), 16, 4), 18u);
  }
}

// ---------------------------------------------------------------------------
// The back end's own directives.

TEST(X86Directives, DataAlignmentAndBss) {
  ScratchDir dir;
  Assembled a = assemble(dir, "--32",
                         ".data\n.byte 1\n.align 8\n.ffloat 1.5\n.dfloat 1.5\n.tfloat 1.5\n"
                         ".value 0x1234\n.noopt\n.optim anything\n.slong -2\n"
                         ".bss 1\nb1: .skip 2\n.bss\nb0: .skip 3\n"
                         ".text\n.code16corla\npush $1\n.code16\npush $1\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // .align counts bytes; the floats are little-endian single, double and
  // x87 extended precision.
  EXPECT_EQ(hex(a.obj->section(".data")->contents),
            "01 00 00 00 00 00 00 00 00 00 c0 3f 00 00 00 00 00 00 f8 3f "
            "00 00 00 00 00 00 00 c0 ff 3f 34 12 fe ff ff ff");
  EXPECT_EQ(a.obj->symbol("b0")->value, 0u);
  EXPECT_EQ(a.obj->symbol("b1")->value, 3u);
  EXPECT_EQ(a.obj->section(".bss")->size, 5u);
  // Under .code16corla a push without suffix or register is a 32-bit push.
  EXPECT_EQ(hex(a.obj->section(".text")->contents), "66 6a 01 6a 01");
}

// ---------------------------------------------------------------------------
// Call-frame information.

TEST(X86CallFrames, InitialInstructionsAndRegisters) {
  struct Case {
    const char *options;
    const char *source;
    std::string cie;  // DW_CFA_def_cfa sp, -alignment; DW_CFA_offset return column
    std::string fde;
  };
  const Case cases[] = {
      {"--64", ".text\nf: .cfi_startproc\npush %rbp\n.cfi_offset %rbp, -16\n.cfi_offset 3, -24\n"
       ".cfi_offset rbx, -32\n.cfi_endproc\n",
       "0c 07 08 90 01", "86 02 83 03 83 04"},
      {"--32", ".text\nf: .cfi_startproc\npush %ebp\n.cfi_offset %ebp, -8\n.cfi_endproc\n",
       "0c 04 04 88 01", "85 02"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    ScratchDir dir;
    Assembled a = assemble(dir, c.options, c.source);
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    const elf_test::Section *eh = a.obj->section(".eh_frame");
    ASSERT_NE(eh, nullptr);
    std::string bytes = hex(eh->contents);
    EXPECT_NE(bytes.find(c.cie), std::string::npos) << bytes;
    EXPECT_NE(bytes.find(c.fde), std::string::npos) << bytes;
  }
}

// ---------------------------------------------------------------------------
// Messages of bad statements.

struct MessageCase {
  const char *name;
  const char *options;
  const char *source;
  const char *message;  // expected in the standard error
  int status;
};

TEST(X86ElfMessages, BadStatements) {
  const MessageCase cases[] = {
      {"64-bit relocation in x32", "--x32", ".data\n.quad foo@GOTOFF\n",
       "in.s:2: Error: cannot represent relocation type ZEL_RELOC_X86_64_GOTOFF64 in x32 mode", 1},
      {"64-bit data in a 32-bit object", "--32", ".data\n.quad foo\n",
       "in.s:2: Error: cannot represent relocation type ZEL_RELOC_64", 1},
      {"size beyond 32 bits", "--64", ".data\nx: .long 0\n.size x, 0x100000000\n.long x@SIZE\n",
       "in.s:4: Error: symbol size computation overflow", 1},
      {"jump beyond the 32-bit range", "--64", "jmp foo\n.set foo, .+0x100000000\n",
       "in.s:1: Error: jump target out of range", 1},
      {"suffix on a constant", "--32", ".data\n.long 5@GOTOFF\n",
       "in.s:2: Error: missing or invalid expression `5@GOTOFF'", 1},
      {"sse_check word", "--32", ".sse_check Error\n",
       "in.s:1: Error: bad argument to sse_check directive.", 1},
      {"operand_check without word", "--32", ".operand_check\n",
       "in.s:1: Error: missing argument for operand_check directive", 1},
      {"syntax word", "--32", ".intel_syntax foo\n",
       "in.s:1: Error: bad argument to syntax directive.", 1},
      {"64-bit code on i686", "--32 -march=i686", ".code64\n",
       "in.s:1: Error: 64bit mode not supported on `i686'.", 1},
      {"largecomm outside 64-bit code", "--32", ".largecomm x, 8\n",
       "in.s:1: Warning: .largecomm supported only in 64bit mode, producing .comm", 0},
      {"unknown architecture", "--32", ".arch foo\n", "in.s:1: Error: no such architecture: `foo'",
       1},
      {"missing architecture", "--32", ".arch\n", "in.s:1: Error: missing cpu architecture", 1},
      {"bad modifier", "--32", ".arch i386,fast\n",
       "in.s:1: Error: no such architecture modifier: `fast'", 1},
      {"extension ends the directive", "--32", ".arch .sse,nojumps\n",
       "in.s:1: Error: junk at end of line, first unrecognized character is `,'", 1},
      {"IAMCU extension", "--32", ".arch iamcu\n.arch .sse\n",
       "in.s:2: Fatal error: `.sse' isn't valid for Intel MCU", 1},
      {"missing section name", "--32", ".section ,\"a\"\n", "in.s:1: Error: missing name", 1},
      {"bad flag letter, 32-bit", "--32", ".section .foo,\"q\"\n",
       "in.s:1: Fatal error: bad .section directive: want a,w,x,M,S,G,T in string", 1},
      {"bad flag letter, 64-bit", "--64", ".section .foo,\"q\"\n",
       "in.s:1: Fatal error: bad .section directive: want a,l,w,x,M,S,G,T in string", 1},
      // Numbered instances of one name, as clang writes them.
      {"unique instance", "--64", ".section .text,\"ax\",@progbits,unique,1\nnop\n",
       "in.s:1: Error: `,unique,N' is not read: all sections named `.text' are one", 1},
      {"unique instance of a group", "--64",
       ".section __llvm_covfun,\"G\",@progbits,grp,comdat,unique,2\n",
       "in.s:1: Error: `,unique,N' is not read: all sections named `__llvm_covfun' are one", 1},
      {"unique instance after a merge size", "--64", ".section .m,\"aM\",@progbits,4, unique,3\n",
       "in.s:1: Error: `,unique,N' is not read: all sections named `.m' are one", 1},
      // "#" begins a comment, so the word lists need a file read without
      // the scrubber.
      {"word list without #", "--32", "#NO_APP\n.section .foo,alloc\n",
       "in.s:2: Error: character following name is not '#'", 1},
      {"unknown word", "--32", "#NO_APP\n.section .foo,#bogus\n",
       "in.s:2: Warning: unrecognized section attribute", 0},
      {"merge without size", "--32", ".section .foo,\"aM\"\n",
       "in.s:1: Warning: entity size for SHF_MERGE not specified", 0},
      {"group without name", "--32", ".section .foo,\"aG\"\n",
       "in.s:1: Warning: group name for SHF_GROUP not specified", 0},
      {"clone with group", "--32", ".section .foo,\"a?G\",@progbits,g\n",
       "in.s:1: Warning: ? section flag ignored with G present", 0},
      {"unknown type", "--32", ".section .foo,\"a\",@bogus\n",
       "in.s:1: Warning: unrecognized section type", 0},
      {"numeric type with junk", "--32", ".section .foo,\"a\",\"7x\"\n",
       "in.s:1: Warning: extraneous characters at end of numeric section type", 0},
      {"init_array type", "--32", ".section .init_array,\"aw\",@progbits\n",
       "in.s:1: Warning: ignoring incorrect section type for .init_array", 0},
      {"changed attributes", "--32", ".text\n.section .text,\"aw\"\n",
       "in.s:2: Warning: ignoring changed section attributes for .text", 0},
      {"changed type", "--32", ".section .foo,\"a\",@progbits\n.section .foo,\"a\",@nobits\n",
       "in.s:2: Warning: ignoring changed section type for .foo", 0},
      {"popsection on empty stack", "--32", ".popsection\n",
       "in.s:1: Warning: .popsection without corresponding .pushsection; ignored", 0},
      {"previous without section", "--32", ".previous\n",
       "in.s:1: Warning: .previous without corresponding .section; ignored", 0},
      {"unquoted version", "--32", ".version 1\n", "in.s:1: Error: expected quoted string", 1},
      {"mixed group", "--32",
       ".section .a,\"axG\",@progbits,g,comdat\n.section .b,\"aG\",@progbits,g\n",
       "Warning: assuming all members of group `g' are COMDAT", 0},
      {"common segment", "--32", ".comm x, 4, \"text\"\n", "in.s:1: Error: bad .common segment \"text\"",
       1},
      {"local common alignment", "--32", ".local buf\n.comm buf, 64, 3\n",
       "in.s:2: Error: alignment not a power of 2", 1},
      {"local common alignment beyond the address width", "--32",
       ".local buf\n.comm buf, 64, 0x100000000\n", "in.s:2: Warning: alignment too large: 31 assumed",
       0},
      {"missing symbol name", "--32", ".weak ,\n", "in.s:1: Error: Missing symbol name in directive",
       1},
      {"unknown symbol type", "--32", ".type f, @bogus\n",
       "in.s:1: Error: unrecognized symbol type \"bogus\"", 1},
      {"common type of a defined symbol", "--32", "f: .byte 0\n.type f, @common\n",
       "in.s:2: Error: symbol 'f' is already defined", 1},
      {"size without comma", "--32", ".size f\n",
       "in.s:1: Error: expected comma after name `f' in .size directive", 1},
      {"size without expression", "--32", "f:\n.size f,\n",
       "in.s:2: Error: missing expression in .size directive", 1},
      {"size not constant", "--32", "f:\n.size f, g\n",
       "Error: .size expression for f does not evaluate to a constant", 1},
      {"symver without comma", "--32", ".symver foo\n",
       "in.s:1: Error: expected comma after name in .symver", 1},
      {"symver without version", "--32", "foo:\n.symver foo, bar\n",
       "in.s:2: Error: missing version name in `bar' for symbol `foo'", 1},
      {"two versions", "--32", "foo:\n.symver foo, foo@V1\n.symver foo, foo@V2\n",
       "in.s:3: Error: multiple versions [`foo@V2'|`foo@V1'] for symbol `foo'", 1},
      {"default version of a reference", "--32", ".symver foo, foo@@V2\n.long foo\n",
       "Error: invalid attempt to declare external version name as default in symbol `foo@@V2'",
       1},
      {"weak common", "--32", ".weak c\n.comm c, 4\n",
       "Error: symbol `c' can not be both weak and common", 1},
      {"inherit of an unset child", "--32", ".vtable_inherit Derived, Base\n",
       "in.s:1: Error: expected `Derived' to have already been set for .vtable_inherit", 1},
      {"inherit without comma", "--32", "D:\n.vtable_inherit D\n",
       "in.s:2: Error: expected comma after name in .vtable_inherit", 1},
      {"entry without comma", "--32", ".vtable_entry V\n",
       "in.s:1: Error: expected comma after name in .vtable_entry", 1},
      {"attribute name", "--32", ".gnu_attribute Tag_foo, 1\n",
       "in.s:1: Error: Attribute name not recognised: Tag_foo", 1},
      {"attribute without comma", "--32", ".gnu_attribute 4\n",
       "in.s:1: Error: expected <tag> , <value>", 1},
      {"negative attribute tag", "--32", ".gnu_attribute -4, 1\n",
       "in.s:1: Error: expected <tag> , <value>", 1},
      {"attribute value", "--32", ".gnu_attribute 4, x\n",
       "in.s:1: Error: expected numeric constant", 1},
      {"attribute string", "--32", ".gnu_attribute 5, 1\n", "in.s:1: Error: bad string constant",
       1},
  };
  for (const MessageCase &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Assembled a = assemble(dir, c.options, c.source);
    EXPECT_EQ(a.run.status, c.status) << a.run.err;
    EXPECT_NE(a.run.err.find(c.message), std::string::npos) << a.run.err;
    // A failed run leaves no object behind.
    if (c.status != 0) EXPECT_FALSE(exists(dir.file("out.o")));
  }
}

TEST(X86ElfMessages, SelectedProcessorNames) {
  // The processor and the extensions added or removed since it was chosen
  // name the feature set in the instruction path's messages.
  const MessageCase cases[] = {
      {"no processor, an extension removed", "--32 -march=+nosse", "addps %xmm0,%xmm1\n",
       "in.s:1: Error: `addps' is not supported on `i386.nosse'", 1},
      {"an extension that adds nothing is not named", "--32 -march=corei7+sse4.1+nosse",
       "addps %xmm0,%xmm1\n", "in.s:1: Error: `addps' is not supported on `corei7.nosse'", 1},
      {"a removal that changes nothing is not named", "--32",
       ".arch pentium4\n.arch .nosse\n.arch .nosse\naddps %xmm0,%xmm1\n",
       "in.s:4: Error: `addps' is not supported on `pentium4.nosse'", 1},
      {"a processor clears the extension names", "--32",
       ".arch .nosse\n.arch pentium\naddps %xmm0,%xmm1\n",
       "in.s:3: Error: `addps' is not supported on `pentium'", 1},
  };
  for (const MessageCase &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Assembled a = assemble(dir, c.options, c.source);
    EXPECT_EQ(a.run.status, c.status) << a.run.err;
    EXPECT_NE(a.run.err.find(c.message), std::string::npos) << a.run.err;
  }
}

// ---------------------------------------------------------------------------
// Code-alignment padding.

struct AlignCase {
  const char *name;
  const char *options;
  int gap;
  std::string bytes;
};


TEST(X86CodeAlignment, NopPatterns) {
  const std::string nop10 = "66 2e 0f 1f 84 00 00 00 00 00";
  const AlignCase cases[] = {
      {"32-bit, 14 bytes: the longest lea form", "--32", 14,
       "8d b4 26 00 00 00 00 8d bc 27 00 00 00 00"},
      {"32-bit, 15 bytes: a jump over single nops", "--32", 15,
       "eb 0d 90 90 90 90 90 90 90 90 90 90 90 90 90"},
      {"32-bit, 3 bytes", "--32", 3, "8d 76 00"},
      {"64-bit, 15 bytes: two multi-byte nops", "--64", 15, "0f 1f 44 00 00 " + nop10},
      {"64-bit, 25 bytes: the remainder first", "--64", 25,
       "0f 1f 44 00 00 " + nop10 + " " + nop10},
      {"64-bit tuned for the 386, 2 bytes", "--64 -mtune=i386", 2, "66 90"},
      {"64-bit tuned for the 386, 3 bytes", "--64 -mtune=i386", 3, "eb 01 90"},
      {"corei7: modern patterns", "--32 -march=corei7", 7, "0f 1f 80 00 00 00 00"},
      {"i686 has no long nop", "--32 -march=i686", 7, "8d b4 26 00 00 00 00"},
      // A tuning the table knows no type of counts as none.
      {"processor with an old tuning", "--32 -march=i686 -mtune=i286", 4, "8d 74 26 00"},
      {"processor with an old tuning, 64-bit", "--64 -march=corei7 -mtune=i8086", 4,
       "0f 1f 40 00"},
  };
  for (const AlignCase &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // One byte of code, then padding to the next 32-byte boundary less the
    // gap, so that exactly GAP bytes are filled.
    std::string source = ".text\n.fill " + std::to_string(32 - c.gap) + ", 1, 0xcc\n.p2align 5\n";
    Assembled a = assemble(dir, c.options, source);
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    const elf_test::Section *text = a.obj->section(".text");
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text->size, 32u);
    EXPECT_EQ(hex(text->contents.substr(32 - c.gap)), c.bytes);
  }
}

std::string nops(int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += k ? " 90" : "90";
  return out;
}

TEST(X86CodeAlignment, SixteenBitAndLongGaps) {
  ScratchDir dir;
  Assembled a = assemble(dir, "--32",
                         ".text\n.code16\n.fill 2,1,0xcc\n.p2align 3\n"
                         ".fill 1,1,0xcc\n.p2align 5\n"
                         ".fill 1,1,0xcc\n.p2align 7\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const std::string &t = a.obj->section(".text")->contents;
  ASSERT_EQ(t.size(), 128u);
  EXPECT_EQ(hex(t.substr(2, 6)), "89 f6 8d bd 00 00");
  // A gap beyond the 8-byte forms of 16-bit code is a jump over nops.
  EXPECT_EQ(hex(t.substr(9, 23)), "eb 15 " + nops(21));
  // A gap of 32 bytes or more is the core's fill of single 0x90 bytes.
  EXPECT_EQ(hex(t.substr(33)), nops(95));
}

// ---------------------------------------------------------------------------
// Sections.

TEST(X86ElfSections, FlagsTypesAndGroups) {
  ScratchDir dir;
  Assembled a = assemble(
      dir, "--64",
      "#NO_APP\n"
      ".section .text.foo,\"axG\",@progbits,foo,comdat\n.byte 1\n"
      ".section .text.foo,\"ax\",@progbits\n.byte 2,3\n"
      ".section .rodata.str1.1,\"aMS\",@progbits,1\n.string \"hi\"\n"
      ".section .interp,\"a\"\n.byte 0\n"
      ".section .note.GNU-stack,\"x\",@progbits\n"
      ".section .tdata,\"awT\",@progbits\n.long 1\n"
      ".section .a4,\"a4\"\n"
      ".section .wl,#alloc,#write\n"
      ".section .lg,#alloc,#large\n"
      ".section .big,\"al\"\n"
      ".section .nb,#alloc,#nobits\n"
      ".section .uw,\"a\",@unwind\n"
      ".section .n7,\"a\",@7\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  // No attribute warning for the special sections given their usual flags.
  EXPECT_EQ(a.run.err.find("Warning"), std::string::npos) << a.run.err;
  const elf_test::File &f = *a.obj;

  int grouped = -1, plain = -1;
  for (size_t k = 0; k < f.sections.size(); ++k)
    if (f.sections[k].name == ".text.foo") (f.sections[k].flags & SHF_GROUP ? grouped : plain) = static_cast<int>(k);
  ASSERT_GE(grouped, 0);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(f.sections[grouped].size, 1u);
  EXPECT_EQ(f.sections[plain].size, 2u);

  const elf_test::Section *group = f.section(".group");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->type, SHT_GROUP);
  ASSERT_EQ(group->size, 8u);
  EXPECT_EQ(elf_test::field(*group, 0, 4), 1u);  // GRP_COMDAT
  EXPECT_EQ(elf_test::field(*group, 4, 4), static_cast<uint64_t>(grouped));
  ASSERT_LT(group->info, f.symbols.size());
  EXPECT_EQ(f.symbols[group->info].name, "foo");

  struct Want {
    const char *name;
    uint32_t type;
    uint64_t flags;
    uint64_t entsize;
  };
  const Want wants[] = {
      {".rodata.str1.1", SHT_PROGBITS, SHF_ALLOC | SHF_MERGE | SHF_STRINGS, 1},
      {".interp", SHT_PROGBITS, SHF_ALLOC, 0},
      {".note.GNU-stack", SHT_PROGBITS, SHF_EXECINSTR, 0},
      {".tdata", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS, 0},
      {".a4", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0},
      {".wl", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0},
      {".lg", SHT_PROGBITS, SHF_ALLOC | SHF_X86_64_LARGE, 0},
      {".big", SHT_PROGBITS, SHF_ALLOC | SHF_X86_64_LARGE, 0},
      {".nb", SHT_NOBITS, SHF_ALLOC, 0},
      {".uw", SHT_X86_64_UNWIND, SHF_ALLOC, 0},
      {".n7", SHT_NOTE, SHF_ALLOC, 0},
  };
  for (const Want &w : wants) {
    SCOPED_TRACE(w.name);
    const elf_test::Section *s = f.section(w.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, w.type);
    EXPECT_EQ(s->flags, w.flags);
    if (w.entsize) EXPECT_EQ(s->entsize, w.entsize);
  }
}

TEST(X86ElfSections, MixedGroupIsOneComdatGroup) {
  ScratchDir dir;
  Assembled a = assemble(dir, "--32",
                         ".section .a,\"axG\",@progbits,g,comdat\n.byte 1\n"
                         ".section .b,\"aG\",@progbits,g\n.byte 2\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  int warnings = 0;
  for (size_t p = 0; (p = a.run.err.find("are COMDAT", p)) != std::string::npos; ++p) ++warnings;
  EXPECT_EQ(warnings, 1);
  const elf_test::Section *group = a.obj->section(".group");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->size, 12u);
  EXPECT_EQ(elf_test::field(*group, 0, 4), 1u);
}

// A group member's relocation section is a member too (after the section it
// applies to) and carries SHF_GROUP, so that a linker that drops a duplicate
// group drops its relocations with it.
TEST(X86ElfSections, RelocationSectionsOfMembersJoinTheGroup) {
  const std::string source =
      ".text\ncall other\n"
      ".section .text.foo,\"axG\",@progbits,foo,comdat\n.globl foo\n.weak foo\n"
      "foo: call other\nmovl $data, %eax\nret\n"
      ".section .rodata.foo,\"aG\",@progbits,foo,comdat\n.long 7\n"
      ".section .data.foo,\"awG\",@progbits,foo,comdat\ndata: .long foo\n";
  for (const char *options : {"--64", "--32"}) {
    SCOPED_TRACE(options);
    const std::string rel = std::string(options) == "--64" ? ".rela" : ".rel";
    ScratchDir dir;
    Assembled a = assemble(dir, options, source);
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    const elf_test::File &f = *a.obj;
    const elf_test::Section *group = f.section(".group");
    ASSERT_NE(group, nullptr);
    std::vector<uint64_t> words;
    for (uint64_t off = 0; off + 4 <= group->size; off += 4) words.push_back(elf_test::field(*group, off, 4));
    const std::vector<uint64_t> want = {
        1,
        static_cast<uint64_t>(f.section_index(".text.foo")),
        static_cast<uint64_t>(f.section_index(rel + ".text.foo")),
        static_cast<uint64_t>(f.section_index(".rodata.foo")),
        static_cast<uint64_t>(f.section_index(".data.foo")),
        static_cast<uint64_t>(f.section_index(rel + ".data.foo")),
    };
    EXPECT_EQ(words, want);
    for (const char *name : {".text.foo", ".data.foo"}) {
      const elf_test::Section *r = f.section(rel + name);
      ASSERT_NE(r, nullptr) << name;
      EXPECT_NE(r->flags & SHF_GROUP, 0u) << name;
    }
    // The relocations of a section outside every group stay outside.
    ASSERT_NE(f.section(rel + ".text"), nullptr);
    EXPECT_EQ(f.section(rel + ".text")->flags & SHF_GROUP, 0u);
  }
}

// Two objects with the same group, each member with relocations: the link
// keeps one copy and the program runs with it.
TEST(X86ElfSections, DuplicateGroupsWithRelocationsLink) {
  const std::string mandrel = std::string(MORVANE_BINARY_DIR) + "/bin/mandrel";
  auto object = [](const char *value) {
    return std::string(".section .text.get,\"axG\",@progbits,get,comdat\n.globl get\n.weak get\n"
                       "get: movl table(%rip), %eax\naddl $1, %eax\nret\n"
                       ".section .data.get,\"awG\",@progbits,get,comdat\n"
                       "table: .long ") + value + "\n.quad get\n"
           ".text\n.globl use_" + value + "\nuse_" + value + ": jmp get\n";
  };
  ScratchDir dir;
  dir.write("a.s", object("41"));
  dir.write("b.s", object("99"));
  dir.write("main.c",
            "#include <stdio.h>\nint use_41(void), use_99(void);\n"
            "int main(void) { printf(\"%d %d\\n\", use_41(), use_99()); return 0; }\n");
  for (const char *obj : {"a", "b"}) {
    auto as = run_shell(dir, "'" + drob_test::drob + "' --64 -o " + obj + ".o " + obj + ".s");
    ASSERT_EQ(as.status, 0) << as.err;
  }
  auto ld = run_shell(dir, "clang --ld-path='" + mandrel + "' -no-pie -o prog main.c a.o b.o");
  ASSERT_EQ(ld.status, 0) << ld.err;
  EXPECT_EQ(ld.err, "");
  auto run = run_shell(dir, "./prog");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "42 42\n");
}

TEST(X86ElfSections, StackAndPrevious) {
  ScratchDir dir;
  // Each .byte lands where the stack and .previous say.
  Assembled a = assemble(dir, "--32",
                         ".text\n.byte 1\n.data\n.byte 2\n"
                         ".pushsection .data, 2\n.byte 3\n.popsection\n.byte 4\n"
                         ".previous\n.byte 5\n.previous\n.byte 6\n"
                         ".section .x\n.subsection 1\n.byte 7\n.subsection 0\n.byte 8\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(hex(a.obj->section(".text")->contents), "01 05");
  EXPECT_EQ(hex(a.obj->section(".data")->contents), "02 04 06 03");
  EXPECT_EQ(hex(a.obj->section(".x")->contents), "08 07");
}

TEST(X86ElfSections, IdentAndVersion) {
  ScratchDir dir;
  Assembled a = assemble(dir, "--32",
                         ".text\n.ident \"a\"\n.byte 1\n.ident \"a\"\n.version \"1.0\"\n.byte 2\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.obj->section(".comment")->contents, std::string("\0a\0a\0", 5));
  EXPECT_EQ(hex(a.obj->section(".note")->contents),
            "04 00 00 00 00 00 00 00 01 00 00 00 31 2e 30 00");
  EXPECT_EQ(hex(a.obj->section(".text")->contents), "01 02");
}

TEST(X86ElfSections, StabHeaders) {
  struct Case {
    const char *name;
    const char *source;
    uint64_t nsyms;
  };
  const Case cases[] = {
      {"two entries", ".text\n.stabs \"x\",100,0,0,0\n.stabs \"y\",100,0,0,0\n", 2},
      // A string section that holds strings already is no internal error.
      {"string section written first", ".section .stabstr\n.asciz \"pre\"\n.text\n"
       ".stabs \"x\",100,0,0,0\n", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Assembled a = assemble(dir, "--32", c.source);
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    const elf_test::Section *stab = a.obj->section(".stab");
    const elf_test::Section *stabstr = a.obj->section(".stabstr");
    ASSERT_NE(stab, nullptr);
    ASSERT_NE(stabstr, nullptr);
    EXPECT_EQ(stab->size, 12 * (c.nsyms + 1));
    EXPECT_EQ(stab->addralign, 4u);
    // The header entry: the file name's string, the entry count and the
    // size of the string section.
    uint64_t stroff = elf_test::field(*stab, 0, 4);
    ASSERT_LT(stroff, stabstr->contents.size());
    EXPECT_EQ(elf_test::field(*stab, 6, 2), c.nsyms);
    EXPECT_EQ(elf_test::field(*stab, 8, 4), stabstr->size);
  }
}

TEST(X86ElfSections, NameSubstitution) {
  ScratchDir dir;
  // The current section's name replaces %S, and a name that itself holds
  // "%S" is not rescanned.
  Assembled a = assemble(dir, "--32 --sectname-subst",
                         ".text\n.section foo%S,\"a\"\n.byte 1\n"
                         ".section \"x%Sy\",\"a\"\n.section z%S,\"a\"\n.byte 2\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_NE(a.obj->section("foo.text"), nullptr);
  EXPECT_NE(a.obj->section("zx%Sy"), nullptr);
}

// ---------------------------------------------------------------------------
// Symbols.

TEST(X86ElfSymbols, CommonsTypesSizesAndVisibility) {
  ScratchDir dir;
  Assembled a = assemble(dir, "--64",
                         ".comm buf, 64, 32\n"
                         ".comm wide, 8, 128\n"
                         ".comm huge, 8, 0x100000000\n"
                         ".local lbuf\n.comm lbuf, 64, 32\n"
                         ".lcomm lc, 8\n"
                         ".tls_common tc, 4, 4\n"
                         ".largecomm big, 16, 8\n"
                         ".text\n"
                         "f1: .byte 0\n.type f1, @function\n"
                         "f2: .byte 0\n.type f2, %function\n"
                         "f3: .byte 0\n.type f3, 2\n"
                         "f4: .byte 0\n.type f4, STT_FUNC\n"
                         "o: .byte 0,0\n.type o, @object\n.size o, .-o\n"
                         "i: .type i, @gnu_indirect_function\n"
                         ".hidden h1, h2,\n.protected p\n.internal n\n"
                         "h1: h2: p: n: .byte 0\n"
                         ".globl h1, h2, p, n\n"
                         ".weak unused_weak\n"
                         ".weak used_weak\n.long used_weak\n"
                         ".section .tbss,\"awT\",@nobits\nt: .zero 4\n.type t, @tls_object\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const elf_test::File &f = *a.obj;

  const elf_test::Symbol *buf = f.symbol("buf");
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf->shndx, SHN_COMMON);
  EXPECT_EQ(buf->value, 32u);
  EXPECT_EQ(buf->size, 64u);
  EXPECT_EQ(buf->type(), STT_OBJECT);
  // A common's alignment is a byte count, whatever the address width.
  EXPECT_EQ(f.symbol("wide")->value, 128u);
  EXPECT_EQ(f.symbol("huge")->value, 0x100000000u);

  const elf_test::Symbol *lbuf = f.symbol("lbuf");
  ASSERT_NE(lbuf, nullptr);
  EXPECT_EQ(lbuf->bind(), STB_LOCAL);
  EXPECT_EQ(f.sections[lbuf->shndx].name, ".bss");
  EXPECT_EQ(lbuf->value % 32, 0u);
  EXPECT_GE(f.section(".bss")->addralign, 32u);

  EXPECT_EQ(f.sections[f.symbol("lc")->shndx].name, ".bss");
  EXPECT_EQ(f.symbol("lc")->type(), STT_OBJECT);
  EXPECT_EQ(f.symbol("tc")->type(), STT_TLS);
  EXPECT_EQ(f.symbol("tc")->shndx, SHN_COMMON);
  EXPECT_EQ(f.symbol("big")->shndx, SHN_X86_64_LCOMMON);

  for (const char *name : {"f1", "f2", "f3", "f4"}) EXPECT_EQ(f.symbol(name)->type(), STT_FUNC) << name;
  EXPECT_EQ(f.symbol("o")->type(), STT_OBJECT);
  EXPECT_EQ(f.symbol("o")->size, 2u);
  EXPECT_EQ(f.symbol("i")->type(), STT_GNU_IFUNC);
  EXPECT_EQ(f.symbol("t")->type(), STT_TLS);
  EXPECT_EQ(f.symbol("h1")->other & 3, 2u);
  EXPECT_EQ(f.symbol("h2")->other & 3, 2u);
  EXPECT_EQ(f.symbol("p")->other & 3, 3u);
  EXPECT_EQ(f.symbol("n")->other & 3, 1u);
  EXPECT_EQ(f.symbol("unused_weak"), nullptr);
  ASSERT_NE(f.symbol("used_weak"), nullptr);
  EXPECT_EQ(f.symbol("used_weak")->bind(), STB_WEAK);
  EXPECT_EQ(f.symbol("used_weak")->shndx, 0u);
}

TEST(X86ElfSymbols, UniqueObjectSetsTheOsAbi) {
  ScratchDir dir;
  Assembled a = assemble(dir, "--64", ".data\nu: .long 0\n.globl u\n.type u, @gnu_unique_object\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  EXPECT_EQ(a.obj->osabi, 3);
  EXPECT_EQ(a.obj->symbol("u")->bind(), 10u);  // STB_GNU_UNIQUE
}

TEST(X86ElfSymbols, SymbolVersions) {
  ScratchDir dir;
  Assembled a = assemble(dir, "--32",
                         ".text\n.globl foo\nfoo: .byte 0\n.symver foo, foo@VERS_1\n"
                         "bar: .byte 0\n.globl bar\n.symver bar, bar@@@VERS_2\n"
                         ".symver ext, ext@VERS_3\n.long ext\n"
                         ".symver ext2, ext2@@@VERS_4\n.long ext2\n"
                         ".symver gone, gone@VERS_5\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const elf_test::File &f = *a.obj;
  ASSERT_NE(f.symbol("foo"), nullptr);
  ASSERT_NE(f.symbol("foo@VERS_1"), nullptr);
  EXPECT_EQ(f.symbol("foo@VERS_1")->value, f.symbol("foo")->value);
  EXPECT_EQ(f.symbol("foo@VERS_1")->bind(), STB_GLOBAL);
  EXPECT_NE(f.symbol("bar@@VERS_2"), nullptr);
  EXPECT_EQ(f.symbol("bar"), nullptr);
  EXPECT_NE(f.symbol("ext@VERS_3"), nullptr);
  EXPECT_NE(f.symbol("ext2@VERS_4"), nullptr);
  EXPECT_EQ(f.symbol("gone@VERS_5"), nullptr);
  EXPECT_EQ(f.symbol("gone"), nullptr);
}

TEST(X86ElfSymbols, VtableAndAttributes) {
  ScratchDir dir;
  Assembled a = assemble(dir, "--32",
                         ".data\nDerived: .long 0\n.vtable_inherit Derived, 0\n"
                         ".vtable_entry Derived, 8\n"
                         ".gnu_attribute 4, 1\n.gnu_attribute 5, \"str\"\n");
  ASSERT_EQ(a.run.status, 0) << a.run.err;
  const elf_test::Section *attrs = a.obj->section(".gnu.attributes");
  ASSERT_NE(attrs, nullptr);
  // The section holds the vendor "gnu" with tag 4 = 1 and tag 5 = "str".
  EXPECT_NE(attrs->contents.find("gnu"), std::string::npos);
  EXPECT_NE(attrs->contents.find(std::string("\x04\x01", 2)), std::string::npos);
  EXPECT_NE(attrs->contents.find(std::string("\x05str\0", 5)), std::string::npos);
}

}  // namespace
