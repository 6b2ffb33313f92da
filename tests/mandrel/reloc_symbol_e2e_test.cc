// Relocations whose symbol cannot serve them, on every back end that
// declares what its relocation types need: a thread-local access of any
// kind to the null symbol, to ordinary data or to a thread-local symbol
// that an assembler left in an ordinary section, and an address that
// position-independent output must leave to a dynamic relocation against
// the null symbol.  Each
// gets one message naming the object, the type (by name where the back end
// names its types in messages) and the symbol, status 1 and
// no output, in static, PIE and shared links alike; never a crash or an
// internal error.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mandrel/cross_target.h"
#include "mandrel/mandrel_test_util.h"

namespace {

struct Case {
  const char *name;
  const char *triple;
  const char *type;    // as .reloc spells it
  const char *symbol;  // 0 for the null symbol
  // The message of a PIE and a shared link, and of a static one unless
  // `static_links`: there the address is fixed and the link succeeds.
  const char *message;
  bool static_links = false;
  // The first relocation's symbol (of a little-endian REL record) set to
  // the null symbol after assembly: the assembler resolves an absolute
  // word itself.
  bool null_symbol_after = false;
};

const Case cases[] = {
    {"AArch64 GD page, null symbol", "aarch64-linux-gnu", "R_AARCH64_TLSGD_ADR_PAGE21", "0",
     "TLS relocation R_AARCH64_TLSGD_ADR_PAGE21 against non-TLS local symbol 0"},
    {"AArch64 GD low 12, null symbol", "aarch64-linux-gnu", "R_AARCH64_TLSGD_ADD_LO12_NC", "0",
     "TLS relocation R_AARCH64_TLSGD_ADD_LO12_NC against non-TLS local symbol 0"},
    {"AArch64 ABS64, null symbol", "aarch64-linux-gnu", "R_AARCH64_ABS64", "0",
     "relocation R_AARCH64_ABS64 against symbol index 0"
     " needs a symbol in position-independent output", true},
    {"AArch64 GOT page, null symbol", "aarch64-linux-gnu", "R_AARCH64_ADR_GOT_PAGE", "0",
     "relocation R_AARCH64_ADR_GOT_PAGE against symbol index 0"
     " needs a symbol in position-independent output", true},
    {"AArch64 LD module page against data", "aarch64-linux-gnu", "R_AARCH64_TLSLD_ADR_PAGE21",
     "data_label", "TLS relocation R_AARCH64_TLSLD_ADR_PAGE21 against non-TLS local symbol"},
    {"AArch64 LD module low 12 against global data", "aarch64-linux-gnu",
     "R_AARCH64_TLSLD_ADD_LO12_NC", "data_global",
     "TLS relocation R_AARCH64_TLSLD_ADD_LO12_NC against non-TLS symbol data_global"},
    {"ARM LD module against global data", "armv7a-linux-gnueabihf", "R_ARM_TLS_LDM32",
     "data_global", "TLS relocation R_ARM_TLS_LDM32 against non-TLS symbol data_global"},
    {"x86-64 LD module against global data", "x86_64-linux-gnu", "R_X86_64_TLSLD", "data_global",
     "TLS relocation R_X86_64_TLSLD against non-TLS symbol data_global"},
    {"MIPS LD module against global data", "mipsel-linux-gnu", "R_MIPS_TLS_LDM", "data_global",
     "TLS relocation R_MIPS_TLS_LDM against non-TLS symbol data_global"},
    {"AArch64 descriptor against data", "aarch64-linux-gnu", "R_AARCH64_TLSDESC_ADR_PAGE21",
     "data_label", "TLS relocation R_AARCH64_TLSDESC_ADR_PAGE21 against non-TLS local symbol"},
    {"AArch64 GD against global data", "aarch64-linux-gnu", "R_AARCH64_TLSGD_ADR_PAGE21",
     "data_global", "TLS relocation R_AARCH64_TLSGD_ADR_PAGE21 against non-TLS symbol data_global"},
    {"ARM GD, null symbol", "armv7a-linux-gnueabihf", "R_ARM_TLS_GD32", "0",
     "TLS relocation R_ARM_TLS_GD32 against non-TLS local symbol 0"},
    {"ARM IE against global data", "armv7a-linux-gnueabihf", "R_ARM_TLS_IE32", "data_global",
     "TLS relocation R_ARM_TLS_IE32 against non-TLS symbol data_global"},
    {"ARM ABS32, null symbol", "armv7a-linux-gnueabihf", "R_ARM_ABS32", "0",
     "relocation R_ARM_ABS32 against symbol index 0"
     " needs a symbol in position-independent output", true},
    {"ARM GOT entry, null symbol", "armv7a-linux-gnueabihf", "R_ARM_GOT_BREL", "0",
     "relocation R_ARM_GOT_BREL against symbol index 0"
     " needs a symbol in position-independent output", true},
    {"PowerPC GD GOT entry, null symbol", "powerpc64le-linux-gnu", "R_PPC64_GOT_TLSGD16_HA", "0",
     "TLS relocation R_PPC64_GOT_TLSGD16_HA against non-TLS local symbol 0"},
    {"SPARC GD, null symbol", "sparc64-linux-gnu", "R_SPARC_TLS_GD_HI22", "0",
     "TLS relocation R_SPARC_TLS_GD_HI22 against non-TLS local symbol 0"},
    {"SPARC IE against data", "sparc64-linux-gnu", "R_SPARC_TLS_IE_HI22", "data_label",
     "TLS relocation R_SPARC_TLS_IE_HI22 against non-TLS local symbol"},
    {"S/390 GD, null symbol", "s390x-linux-gnu", "R_390_TLS_GD64", "0",
     "TLS relocation R_390_TLS_GD64 against non-TLS local symbol 0"},
    {"S/390 IE against data", "s390x-linux-gnu", "R_390_TLS_IE64", "data_label",
     "TLS relocation R_390_TLS_IE64 against non-TLS local symbol"},
    {"SPARC word, null symbol", "sparc64-linux-gnu", "R_SPARC_64", "0",
     "relocation R_SPARC_64 against symbol index 0 needs a symbol in position-independent output", true},
    {"SPARC 32-bit word, null symbol", "sparc-linux-gnu", "R_SPARC_32", "0",
     "relocation R_SPARC_32 against symbol index 0 needs a symbol in position-independent output", true},
    {"SPARC GOT entry, null symbol", "sparc64-linux-gnu", "R_SPARC_GOT13", "0",
     "relocation R_SPARC_GOT13 against symbol index 0 needs a symbol in position-independent output", true},
    {"S/390 word, null symbol", "s390x-linux-gnu", "R_390_64", "0",
     "relocation R_390_64 against symbol index 0 needs a symbol in position-independent output", true},
    {"S/390 GOT entry, null symbol", "s390x-linux-gnu", "R_390_GOTENT", "0",
     "relocation R_390_GOTENT against symbol index 0 needs a symbol in position-independent output", true},
    {"x86-64 word, null symbol", "x86_64-linux-gnu", "R_X86_64_64", "0",
     "relocation R_X86_64_64 against symbol index 0 needs a symbol in position-independent output", true},
    {"x86-64 GOT load, null symbol", "x86_64-linux-gnu", "R_X86_64_REX_GOTPCRELX", "0",
     "relocation R_X86_64_REX_GOTPCRELX against symbol index 0 needs a symbol in position-independent output", true},
    {"x86-64 GD, null symbol", "x86_64-linux-gnu", "R_X86_64_TLSGD", "0",
     "TLS relocation R_X86_64_TLSGD against non-TLS local symbol 0"},
    {"x86-64 descriptor, null symbol", "x86_64-linux-gnu", "R_X86_64_GOTPC32_TLSDESC", "0",
     "TLS relocation R_X86_64_GOTPC32_TLSDESC against non-TLS local symbol 0"},
    {"x86-64 IE against data", "x86_64-linux-gnu", "R_X86_64_GOTTPOFF", "data_label",
     "TLS relocation R_X86_64_GOTTPOFF against non-TLS local symbol"},
    {"x86-64 GD against global data", "x86_64-linux-gnu", "R_X86_64_TLSGD", "data_global",
     "TLS relocation R_X86_64_TLSGD against non-TLS symbol data_global"},
    {"x32 word, null symbol", "x86_64-linux-gnux32", "R_X86_64_32", "0",
     "relocation R_X86_64_32 against symbol index 0 needs a symbol in position-independent output", true},
    {"i386 word, null symbol", "i386-linux-gnu", "R_386_32", "0",
     "relocation 1 against symbol index 0 needs a symbol in position-independent output", true},
    {"i386 IE, null symbol", "i386-linux-gnu", "R_386_TLS_IE", "0",
     "TLS relocation 15 against non-TLS local symbol 0"},
    {"MIPS n64 GD, null symbol", "mips64el-linux-gnuabi64", "R_MIPS_TLS_GD", "0",
     "TLS relocation R_MIPS_TLS_GD against non-TLS local symbol 0"},
    {"MIPS o32 GOT offset against data", "mipsel-linux-gnu", "R_MIPS_TLS_GOTTPREL", "data_label",
     "TLS relocation R_MIPS_TLS_GOTTPREL against non-TLS local symbol"},
    {"MIPS o32 word, null symbol", "mipsel-linux-gnu", "R_MIPS_32", "data_label",
     "relocation R_MIPS_32 against symbol index 0 needs a symbol in position-independent output", true,
     true},
    {"MIPS o32 local-exec against global data", "mipsel-linux-gnu", "R_MIPS_TLS_TPREL_HI16",
     "data_global", "TLS relocation R_MIPS_TLS_TPREL_HI16 against non-TLS symbol data_global"},
    {"MIPS n64 module offset against data", "mips64el-linux-gnuabi64", "R_MIPS_TLS_DTPREL_LO16",
     "data_label", "TLS relocation R_MIPS_TLS_DTPREL_LO16 against non-TLS local symbol"},
    {"MIPS o32 local-exec, thread-local symbol in data", "mips-linux-gnu",
     "R_MIPS_TLS_TPREL_HI16", "local_tls",
     "TLS relocation R_MIPS_TLS_TPREL_HI16 against thread-local local symbol"},
    {"MIPS n64 GD, global thread-local symbol in data", "mips64el-linux-gnuabi64",
     "R_MIPS_TLS_GD", "data_tls",
     "TLS relocation R_MIPS_TLS_GD against thread-local symbol data_tls, which is defined in a section "
     "that is not thread-local"},
    {"PowerPC local-exec against data", "powerpc64le-linux-gnu", "R_PPC64_TPREL16_HA",
     "data_label", "TLS relocation R_PPC64_TPREL16_HA against non-TLS local symbol"},
    {"PowerPC module offset against global data", "powerpc64-linux-gnu", "R_PPC64_DTPREL16_LO",
     "data_global", "TLS relocation R_PPC64_DTPREL16_LO against non-TLS symbol data_global"},
    {"PowerPC 32 local-exec against global data", "powerpc-linux-gnu", "R_PPC_TPREL16_LO",
     "data_global", "TLS relocation R_PPC_TPREL16_LO against non-TLS symbol data_global"},
    {"PowerPC initial-exec, thread-local symbol in data", "powerpc64le-linux-gnu",
     "R_PPC64_GOT_TPREL16_HA", "data_tls",
     "TLS relocation R_PPC64_GOT_TPREL16_HA against thread-local symbol data_tls, which is defined in a section "
     "that is not thread-local"},
    {"SPARC local-exec, global thread-local symbol in data", "sparc64-linux-gnu",
     "R_SPARC_TLS_LE_HIX22", "data_tls",
     "TLS relocation R_SPARC_TLS_LE_HIX22 against thread-local symbol data_tls, which is defined in a section "
     "that is not thread-local"},
    {"S/390 local-exec word, thread-local symbol in data", "s390x-linux-gnu", "R_390_TLS_LE64",
     "data_tls",
     "TLS relocation R_390_TLS_LE64 against thread-local symbol data_tls, which is defined in a section "
     "that is not thread-local"},
    {"AArch64 local-exec, thread-local symbol in data", "aarch64-linux-gnu",
     "R_AARCH64_TLSLE_ADD_TPREL_HI12", "data_tls",
     "TLS relocation R_AARCH64_TLSLE_ADD_TPREL_HI12 against thread-local symbol data_tls, "
     "which is defined in a section that is not thread-local"},
    {"ARM initial-exec, thread-local symbol in data", "armv7a-linux-gnueabihf", "R_ARM_TLS_IE32",
     "local_tls", "TLS relocation R_ARM_TLS_IE32 against thread-local local symbol"},
    {"x86-64 initial-exec, thread-local symbol in data", "x86_64-linux-gnu", "R_X86_64_GOTTPOFF",
     "data_tls",
     "TLS relocation R_X86_64_GOTTPOFF against thread-local symbol data_tls, which is defined in a section "
     "that is not thread-local"},
};

TEST(RelocSymbolChecks, RefusedOnEveryTargetWithOneMessage) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("refs.s", std::string(".text\n.globl _start\n_start:\n  .reloc ., ") + c.type +
                            ", " + c.symbol +
                            "\n  .long 0\n  .long 0\n.data\n.globl data_global\ndata_global:\n"
                            "data_label:\n  .long 0\n.globl data_tls\n.type data_tls, %tls_object\n"
                            "data_tls:\n  .long 0\n.type local_tls, %tls_object\nlocal_tls:\n"
                            "  .long 0\n");
    const run_result as = run_shell(dir, std::string("clang --target=") + c.triple +
                                             " -fintegrated-as -c refs.s -o refs.o");
    ASSERT_EQ(as.status, 0) << as.err;
    if (c.null_symbol_after) {
      const cross_elf::Elf elf(dir.file("refs.o"));
      const cross_elf::Section *rel = elf.section(".rel.text");
      ASSERT_NE(rel, nullptr);
      std::string bytes = read_file(dir.file("refs.o"));
      for (int b = 5; b < 8; ++b) bytes[rel->offset + b] = '\0';
      dir.write("refs.o", bytes);
    }
    const char *modes[] = {"-static", "-pie", "-shared"};
    for (int m = 0; m < 3; ++m) {
      SCOPED_TRACE(modes[m]);
      std::remove(dir.file("out").c_str());
      const run_result r =
          run_shell(dir, quote(mandrel_path()) + " " + modes[m] + " -e _start refs.o -o out");
      EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
      if (m == 0 && c.static_links) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(exists(dir.file("out")));
        continue;
      }
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(std::string("refs.o: ") + c.message), std::string::npos) << r.err;
      EXPECT_EQ(lines_with(r.err, "error:").size(), 1u) << r.err;
      EXPECT_FALSE(exists(dir.file("out")));
    }
  }
}

// A relocation that reads a GOT entry or the GOT's place, in a section
// that is not loaded: the scan passes over such sections, so no entry was
// made for it, and the link refuses it at each place, naming the type.
// A thread-local offset there, as debugging information has, needs no GOT
// and links even where the output has none.
TEST(RelocSymbolChecks, GotRelocationsInSectionsNotLoadedAreRefused) {
  struct Got_case {
    const char *name;
    const char *triple;
    const char *type;
    const char *word;     // the directive of the field
    const char *message;  // with the type as named; "" when the link succeeds
  };
  const Got_case cases[] = {
      {"AArch64 GOT load", "aarch64-linux-gnu", "R_AARCH64_LD64_GOT_LO12_NC", ".long",
       "relocation R_AARCH64_LD64_GOT_LO12_NC refers to the GOT"},
      {"AArch64 descriptor", "aarch64-linux-gnu", "R_AARCH64_TLSDESC_ADR_PAGE21", ".long",
       "relocation R_AARCH64_TLSDESC_ADR_PAGE21 refers to the GOT"},
      {"ARM GOT-relative word", "armv7a-linux-gnueabihf", "R_ARM_GOTOFF32", ".long",
       "relocation R_ARM_GOTOFF32 refers to the GOT"},
      {"ARM module entry", "armv7a-linux-gnueabihf", "R_ARM_TLS_LDM32", ".long",
       "relocation R_ARM_TLS_LDM32 refers to the GOT"},
      {"PowerPC GOT half", "powerpc64le-linux-gnu", "R_PPC64_GOT16", ".short",
       "relocation R_PPC64_GOT16 refers to the GOT"},
      {"PowerPC 32 GOT half", "powerpc-linux-gnu", "R_PPC_GOT16", ".short",
       "relocation R_PPC_GOT16 refers to the GOT"},
      {"MIPS o32 GOT half", "mipsel-linux-gnu", "R_MIPS_GOT16", ".long",
       "relocation R_MIPS_GOT16 refers to the GOT"},
      {"MIPS n64 GOT displacement", "mips64el-linux-gnuabi64", "R_MIPS_GOT_DISP", ".long",
       "relocation R_MIPS_GOT_DISP refers to the GOT"},
      {"SPARC module entry", "sparc64-linux-gnu", "R_SPARC_TLS_LDM_HI22", ".long",
       "relocation R_SPARC_TLS_LDM_HI22 refers to the GOT"},
      {"S/390 GOT entry", "s390x-linux-gnu", "R_390_GOTENT", ".long",
       "relocation R_390_GOTENT refers to the GOT"},
      {"S/390 GOT-relative word", "s390x-linux-gnu", "R_390_GOTOFF64", ".quad",
       "relocation R_390_GOTOFF64 refers to the GOT"},
      {"S/390 GOT address", "s390x-linux-gnu", "R_390_GOTPC", ".quad",
       "relocation R_390_GOTPC refers to the GOT"},
      {"PowerPC 32 module offset, no GOT", "powerpc-linux-gnu", "R_PPC_DTPREL32", ".long", ""},
      {"S/390 module offset", "s390x-linux-gnu", "R_390_TLS_LDO64", ".quad", ""},
  };
  for (const Got_case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // The field against a global datum and a local one, or, for a
    // thread-local offset, a thread-local variable.
    const bool tls = *c.message == '\0';
    std::string refs;
    for (const char *sym : {tls ? "tv" : "gv", tls ? "tv" : "lv"})
      refs += std::string(".reloc ., ") + c.type + ", " + sym + "\n  " + c.word + " 0\n";
    dir.write("refs.s", std::string(".text\n.globl _start\n_start:\n  .long 0\n.data\n.globl gv\n"
                                    "gv:\n  .long 1\nlv:\n  .long 2\n"
                                    ".section .tdata,\"awT\",%progbits\n.globl tv\ntv:\n"
                                    "  .long 3\n.section .debug_info,\"\",%progbits\n") +
                            refs);
    const run_result as = run_shell(dir, std::string("clang --target=") + c.triple +
                                             " -fintegrated-as -c refs.s -o refs.o");
    ASSERT_EQ(as.status, 0) << as.err;
    for (const char *mode : {"-static", "-shared"}) {
      SCOPED_TRACE(mode);
      std::remove(dir.file("out").c_str());
      const run_result r =
          run_shell(dir, quote(mandrel_path()) + " " + mode + " -e _start refs.o -o out");
      EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
      if (tls) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(exists(dir.file("out")));
        continue;
      }
      EXPECT_EQ(r.status, 1) << r.err;
      const std::string message = std::string("): error: ") + c.message +
                                  ", which a section that is not loaded cannot use";
      EXPECT_EQ(lines_with(r.err, message).size(), 2u) << r.err;
      EXPECT_EQ(lines_with(r.err, "error:").size(), 2u) << r.err;
      EXPECT_NE(r.err.find("refs.o(.debug_info+0x0)"), std::string::npos) << r.err;
      EXPECT_FALSE(exists(dir.file("out")));
    }
  }
}

// A branch against the null symbol, as an assembler writes `bl 0`: a
// branch to address 0, which a static link reaches (through a long-branch
// stub where it is out of reach) without a word.
TEST(RelocSymbolChecks, BranchToTheNullSymbolLinks) {
  struct Branch_case {
    const char *name, *triple, *type, *insn;
  };
  const Branch_case cases[] = {
      {"AArch64 call", "aarch64-linux-gnu", "R_AARCH64_CALL26", "bl ."},
      {"AArch64 jump", "aarch64-linux-gnu", "R_AARCH64_JUMP26", "b ."},
      {"ARM call", "armv7a-linux-gnueabihf", "R_ARM_CALL", "bl ."},
      {"Thumb call", "armv7a-linux-gnueabihf", "R_ARM_THM_CALL", ".inst.w 0xf000f800"},
      {"PowerPC call", "powerpc64le-linux-gnu", "R_PPC64_REL24", "bl ."},
  };
  for (const Branch_case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const bool thumb = std::string(c.type).find("THM") != std::string::npos;
    dir.write("b.s", std::string(thumb ? ".syntax unified\n.thumb\n" : "") +
                         ".text\n.globl _start\n_start:\n.reloc ., " + c.type + ", 0\n  " +
                         c.insn + "\n  nop\n");
    const run_result as = run_shell(dir, std::string("clang --target=") + c.triple +
                                             " -fintegrated-as -c b.s -o b.o");
    ASSERT_EQ(as.status, 0) << as.err;
    EXPECT_TRUE(linked_quietly(run_shell(dir, quote(mandrel_path()) + " -static b.o -o out")));
  }
}

}  // namespace
