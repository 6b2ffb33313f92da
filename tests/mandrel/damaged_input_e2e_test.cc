// Objects whose section tables are damaged: every extent is checked against
// the file when the headers are read, so a section that does not fit is
// refused as the read of its bytes would be (naming the file and the
// extent), in every link mode, before
// anything is sized, allocated or reserved from it; and an object found
// damaged takes no further part (nothing reads its tables again).
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "elf_reader.h"
#include "mandrel_test_util.h"

namespace {

using test_elf::Elf;

const std::string corpus = std::string(MORVANE_SOURCE_DIR) + "/tests/fuzz/corpus/";

// The index of the named section, -1 when there is none.
int section_index(const Elf &elf, const std::string &name) {
  for (size_t i = 0; i < elf.sections().size(); ++i)
    if (elf.sections()[i].name == name) return static_cast<int>(i);
  return -1;
}

// The link modes a damaged object is tried in.
const char *const modes[] = {
    "-r -o out",
    "-static -e main --unresolved-symbols=ignore-all -o out",
    "-static -e main --unresolved-symbols=ignore-all --gc-sections --icf=all -o out",
};

class Damaged_input : public ::testing::Test {
 protected:
  // What every damaged link must give: status 1, the message, no internal
  // error or sanitizer report, and no output taking disk for the damage.
  run_result expect_refused(const std::string &args, const std::string &message,
                            const std::string &detail = "") {
    SCOPED_TRACE(args);
    ::unlink(d_.file("out").c_str());
    const run_result r = d_.mandrel(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(detail), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
    struct stat st;
    if (::stat(d_.file("out").c_str(), &st) == 0)
      EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, 1 << 20) << "disk reserved for the damage";
    return r;
  }
  void copy_seed(const std::string &seed, const std::string &name) {
    d_.dir().write(name, read_file(corpus + seed));
  }

  Mandrel_dir d_;
};

// The inputs a mutation campaign found, each with the command line it
// failed in.
TEST_F(Damaged_input, FoundMutantsAreRefusedBeforeAnythingIsSized) {
  copy_seed("mandrel_object_fuzz/rodata-size-past-file.o", "rodata.o");
  copy_seed("mandrel_object_fuzz/data-size-int64-max.o", "data.o");
  copy_seed("mandrel_object_fuzz/text-offset-int64-max.o", "text.o");
  copy_seed("mandrel_object_fuzz/freestanding-main.o", "main.o");
  copy_seed("mandrel_archive_fuzz/member-sections-overflow-sum.a", "lib.a");
  copy_seed("mandrel_object_fuzz/icf-section-table-damaged-1.o", "icf1.o");
  copy_seed("mandrel_object_fuzz/icf-section-table-damaged-2.o", "icf2.o");
  // GOT relocations in debugging sections, which the scan passes over.
  copy_seed("mandrel_object_fuzz/debug-section-got-reloc-local.o", "got-local.o");
  copy_seed("mandrel_object_fuzz/debug-section-got-reloc-global.o", "got-global.o");
  // A symbol table whose locals are all counted as globals, one of them
  // past the end of its merged section.
  copy_seed("mandrel_object_fuzz/sparc32-global-symbol-past-merged-section", "merged.o");
  // A zero-filled section of nearly 2^63 bytes.
  copy_seed("mandrel_object_fuzz/bss-size-int64-max-aarch64.o", "bss-aarch64.o");
  // A local symbol's name offset whose sum with a mapping symbol's length
  // wraps.
  copy_seed("mandrel_object_fuzz/arm-local-symbol-name-offset-wraps.o", "arm-name.o");
  // A GOT relocation in a debugging section of a target whose relocation
  // asked for the GOT the scan never made; a branch to a merged string in
  // the AArch64 stub scan; exception frames that are not loaded.
  copy_seed("mandrel_object_fuzz/s390x-got-reloc-in-debug-addr.o", "s390-got.o");
  copy_seed("mandrel_object_fuzz/other-s390x.o", "other-s390.o");
  copy_seed("mandrel_object_fuzz/aarch64-branch-to-merged-section.o", "a64-merged.o");
  copy_seed("mandrel_object_fuzz/aarch64-eh-frame-not-loaded.o", "a64-eh.o");
  copy_seed("mandrel_object_fuzz/other-aarch64.o", "other-a64.o");
  // An ARM exception index that is not loaded.
  copy_seed("mandrel_object_fuzz/arm-exidx-not-loaded.o", "arm-exidx.o");
  // A global and a local symbol defined in a table of relocations.
  copy_seed("mandrel_object_fuzz/global-symbol-in-relocation-section.o", "in-rela-global.o");
  copy_seed("mandrel_object_fuzz/local-symbol-in-relocation-section.o", "in-rela-local.o");
  // An ARM local TLS symbol whose section index is the section count, and
  // the same symbol in no section (index 0).
  copy_seed("mandrel_object_fuzz/arm-local-tls-symbol-past-sections.o", "arm-tls.o");
  {
    std::string obj = read_file(d_.file("arm-tls.o"));
    const Elf elf = Elf::from_bytes(obj);
    const test_elf::Section *symtab = elf.section(".symtab");
    ASSERT_NE(symtab, nullptr);
    obj[symtab->offset + 11 * 16 + 14] = 0;  // symbol 11's st_shndx, 17 before
    d_.dir().write("arm-tls-undef.o", obj);
  }
  // Relocation sections that apply to other relocation sections.
  copy_seed("mandrel_object_fuzz/relocations-of-a-relocation-section.o", "rela-rela.o");
  copy_seed("mandrel_object_fuzz/relocations-of-a-relocation-section-mips64el.o", "mips-rela.o");
  struct Case {
    const char *args;
    const char *message;
    bool once = false;  // the message is given once, not by every step that meets the damage
  };
  const Case cases[] = {
      {"-r -o out rodata.o", "rodata.o: attempt to map 8589934632 bytes at offset 304 exceeds "
                             "size of file; the file may be corrupt"},
      {"-r -o out data.o", "data.o: attempt to map 9223372036854775807 bytes at offset 240 "
                           "exceeds size of file; the file may be corrupt"},
      {"-r -o out text.o", "text.o: attempt to map 155 bytes at offset 9223372036854775807 "
                           "exceeds size of file; the file may be corrupt"},
      {"-o out main.o lib.a", "lib.a: attempt to map 504403158265495552 bytes at offset 0 "
                              "exceeds size of file; the file may be corrupt"},
      {"-o out -e main --unresolved-symbols=ignore-all --gc-sections --icf=all icf1.o",
       "icf1.o: attempt to map 35184372088976 bytes at offset 2000 exceeds size of file"},
      {"-o out -e main --unresolved-symbols=ignore-all --gc-sections --icf=all icf2.o",
       "icf2.o: attempt to map 72057594037927984 bytes at offset 2144 exceeds size of file"},
      {"-static -e main -o out got-local.o", "got-local.o(.debug_str_offsets+0x4c): error: "
                                             "unsupported reloc 3"},
      {"-shared -o out got-global.o", "error: unsupported reloc 42"},
      {"-static -e 0 --unresolved-symbols=ignore-all --emit-relocs -o out merged.o",
       "merged.o: symbol .L.str value 0x1000 is past the end of section 6"},
      {"-static -e main --unresolved-symbols=ignore-all -o out bss-aarch64.o",
       "bss-aarch64.o: section \".bss\" does not fit in output section \".bss\""},
      {"-r -o out arm-name.o", "arm-name.o: local symbol 5 section name out of range: "
                               "4294967295 >= 148"},
      {"-static -e main --unresolved-symbols=ignore-all -o out arm-name.o",
       "arm-name.o: local symbol 5 section name out of range: 4294967295 >= 148"},
      {"-static -nostdlib -e main --unresolved-symbols=ignore-all -o out s390-got.o "
       "other-s390.o",
       "s390-got.o(.debug_addr+0x0): error: relocation R_390_GOT64 refers to the GOT, which a section "
       "that is not loaded cannot use"},
      {"-shared -o out a64-merged.o",
       "a64-merged.o: cannot handle branch to local 13 in a merged section .rodata.str1.1"},
      {"-shared -o out a64-eh.o other-a64.o",
       "a64-eh.o: exception frame section 8 is not loaded (it lacks SHF_ALLOC)"},
      {"-static -e main --unresolved-symbols=ignore-all -o out arm-exidx.o",
       "EXIDX section .ARM.exidx(4) of arm-exidx.o is not loaded (it lacks SHF_ALLOC)"},
      {"-shared -o out arm-exidx.o",
       "EXIDX section .ARM.exidx(4) of arm-exidx.o is not loaded (it lacks SHF_ALLOC)"},
      {"-r -o out in-rela-global.o",
       "in-rela-global.o: symbol 20 is defined in relocation section 10"},
      {"-static -e main --unresolved-symbols=ignore-all --emit-relocs -o out in-rela-global.o",
       "in-rela-global.o: symbol 20 is defined in relocation section 10"},
      {"-r -o out in-rela-local.o",
       "in-rela-local.o: local symbol 5 is defined in relocation section 10"},
      {"-static -e main --unresolved-symbols=ignore-all --emit-relocs -o out in-rela-local.o",
       "in-rela-local.o: local symbol 5 is defined in relocation section 10"},
      {"-shared -o out arm-tls.o", "arm-tls.o: local symbol 11 section index 17 out of range",
       true},
      {"-static -e main --unresolved-symbols=ignore-all -o out arm-tls.o",
       "arm-tls.o: local symbol 11 section index 17 out of range", true},
      {"-shared -o out arm-tls-undef.o",
       "arm-tls-undef.o: TLS relocation R_ARM_TLS_GD32 against thread-local local symbol 11, "
       "which is defined in a section that is not thread-local"},
      {"-static -e main --unresolved-symbols=ignore-all --emit-relocs -o out rela-rela.o",
       "rela-rela.o: relocation section 33 has bad info 36"},
      {"-r -o out mips-rela.o", "mips-rela.o: relocation section 8 has bad info 6"},
      {"-static -e main --unresolved-symbols=ignore-all --emit-relocs -o out mips-rela.o",
       "mips-rela.o: relocation section 8 has bad info 6"},
  };
  for (const Case &c : cases) {
    const run_result r = expect_refused(c.args, c.message);
    if (c.once) EXPECT_EQ(r.err.find(c.message), r.err.rfind(c.message)) << r.err;
  }
}

// Damaged objects, a script and extreme option values a second campaign
// found: each ends in its message, never in a loop, an internal error or an
// overflow.
TEST_F(Damaged_input, CampaignInputsAndExtremeValuesEndInMessages) {
  // A .debug_line relocation at offset 2^63-1, read for the source line of
  // a relocation's message.
  copy_seed("mandrel_object_fuzz/debug-line-reloc-offset-int64-max.o", "line.o");
  copy_seed("mandrel_object_fuzz/other-x86-64.o", "other.o");
  // A SPARC64 GOT relocation damaged to R_SPARC_8 against symbol 0.
  copy_seed("mandrel_object_fuzz/sparc64-r8-against-symbol-0.o", "sparc-r8.o");
  copy_seed("mandrel_object_fuzz/other-pic-sparc64.o", "sparc-other.o");
  // Position-independent code whose .text is aligned 2^47.
  copy_seed("mandrel_object_fuzz/pie-text-align-2p47.o", "pie-align.o");
  // One section named twice for one PT_LOAD.
  copy_seed("mandrel_script_fuzz/phdrs-section-twice-in-one-load.ld", "twice.ld");
  ASSERT_TRUE(d_.compile("main", "int other(int);\nint main(void) { return other(1); }\n"));
  ASSERT_TRUE(d_.compile("pic", "int ext(void);\nint lib_fn(void) { return ext() + 1; }\n",
                         "-fPIC -O1"));
  ASSERT_TRUE(d_.compile("ext", "int ext(void) { return 1; }\n", "-fPIC"));
  ASSERT_EQ(d_.mandrel("-shared -o libext.so ext.o").status, 0);
  struct Case {
    const char *args;
    const char *message;
  };
  const Case cases[] = {
      {"-static -nostdlib -e main --unresolved-symbols=ignore-all -o out line.o other.o",
       "line.o(.debug_line+0x7fffffffffffffff): error: reloc has bad offset 9223372036854775807"},
      {"-T twice.ld -o out main.o other.o", "error: section in two PT_LOAD segments"},
      {"-shared -z max-page-size=0x8000000000000000 -o out pic.o",
       "invalid -z max-page-size value 0x8000000000000000: larger than a file offset can hold"},
      {"-shared -z max-page-size=0x8000000000000000 --section-start=.data=0x600000 -o out pic.o "
       "libext.so",
       "invalid -z max-page-size value 0x8000000000000000: larger than a file offset can hold"},
      {"-pie -z common-page-size=0x8000000000000000 -o out pic.o",
       "invalid -z common-page-size value 0x8000000000000000: larger than a file offset can "
       "hold"},
      {"-shared -o out sparc-r8.o sparc-other.o",
       "sparc-r8.o: relocation R_SPARC_8 against symbol index 0 needs a symbol in position-independent "
       "output"},
      {"-pie -o out sparc-r8.o sparc-other.o",
       "sparc-r8.o: relocation R_SPARC_8 against symbol index 0 needs a symbol in position-independent "
       "output"},
      {"-static -nostdlib -e _start -o out pie-align.o other.o",
       "pie-align.o: section \".text\" does not fit in output section \".text\""},
      {"-shared -Tdata=0x7ffffffffffff000 -o out pic.o libext.so",
       "error: PC-relative offset overflow in PLT entry 1"},
  };
  for (const Case &c : cases) expect_refused(c.args, c.message);

  // The sections after .data inherit its list, and an ARM call out of
  // reach makes a second address pass: the list is still reported once.
  ASSERT_TRUE(d_.compile("sections", "int d = 1;\nint b;\n__thread int t = 2;\n__thread int u;\n"));
  d_.dir().write("far.s", ".syntax unified\n.text\n.globl f\nf: bl g\n"
                          ".section .text.far,\"ax\"\ng: bx lr\n.data\n.word 1\n");
  ASSERT_EQ(run_shell(d_.dir(), "clang --target=arm-linux-gnueabihf -fintegrated-as -c far.s "
                                "-o far.o").status,
            0);
  d_.dir().write("far.ld",
                 "PHDRS { text PT_LOAD FILEHDR PHDRS; data PT_LOAD; }\n"
                 "SECTIONS { . = 0x10000 + SIZEOF_HEADERS; .text : { *(.text) } :text\n"
                 "  .far 0x8000000 : { *(.text.far) } :text .data : { *(.data) } :data :data }\n");
  for (const char *args : {"-T twice.ld -o out main.o other.o sections.o",
                           "-T far.ld -e f -o out far.o"}) {
    const run_result twice = expect_refused(args, "section in two PT_LOAD");
    size_t said = 0;
    for (size_t at = twice.err.find("in two PT_LOAD"); at != std::string::npos;
         at = twice.err.find("in two PT_LOAD", at + 1))
      ++said;
    EXPECT_EQ(said, 1u) << args << "\n" << twice.err;
  }
}

// Gives every relocation of an object (not a 64-bit MIPS one, whose r_info
// is laid out otherwise) the symbol index 0.
void relocate_against_symbol_0(std::string *bytes) {
  const Elf elf = Elf::from_bytes(*bytes);
  const bool is64 = elf.is64(), big = elf.big_endian();
  for (const test_elf::Section &s : elf.sections()) {
    if ((s.type != 4 && s.type != 9) || s.entsize == 0) continue;  // SHT_RELA, SHT_REL
    for (uint64_t at = s.offset; at + s.entsize <= s.offset + s.size; at += s.entsize) {
      // The symbol's bytes of r_info, which follows r_offset.
      const uint64_t sym = is64 ? at + (big ? 8 : 12) : at + (big ? 4 : 5);
      for (int i = 0; i < (is64 ? 4 : 3); ++i) (*bytes)[sym + i] = 0;
    }
  }
}

// An absolute field of each size that a damaged relocation puts against
// symbol 0, in a shared link of each target: a message or a link, never an
// internal error, as for the SPARC GOT relocation the campaign turned into
// R_SPARC_8.
TEST_F(Damaged_input, AbsoluteFieldsAgainstSymbol0InSharedLinksEndInMessages) {
  struct Case {
    const char *target;
    const char *directive;
    const char *message;  // null: a link or any message
  };
  const char *const needs = "against symbol index 0 needs a symbol in position-independent output";
  const Case cases[] = {
      {"x86_64-linux-gnu", ".long", nullptr},       {"x86_64-linux-gnu", ".short", nullptr},
      {"x86_64-linux-gnu", ".quad", needs},         {"i386-linux-gnu", ".byte", needs},
      {"i386-linux-gnu", ".short", needs},          {"i386-linux-gnu", ".long", needs},
      {"aarch64-linux-gnu", ".short", nullptr},     {"arm-linux-gnueabihf", ".short", nullptr},
      {"powerpc64le-linux-gnu", ".short", nullptr}, {"powerpc-linux-gnu", ".long", nullptr},
      {"s390x-linux-gnu", ".short", needs},         {"s390x-linux-gnu", ".long", needs},
      {"s390x-linux-gnu", ".quad", needs},          {"sparc64-linux-gnu", ".byte", needs},
      {"sparc64-linux-gnu", ".short", needs},       {"sparc64-linux-gnu", ".long", needs},
      {"sparc-linux-gnu", ".short", needs},         {"mips-linux-gnu", ".long", needs},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.directive);
    d_.dir().write("field.s", std::string(".data\n") + c.directive + " x\n.text\nx: nop\n");
    ASSERT_EQ(run_shell(d_.dir(), std::string("clang --target=") + c.target +
                                      " -fintegrated-as -c field.s -o field.o")
                  .status,
              0);
    std::string bytes = read_file(d_.file("field.o"));
    relocate_against_symbol_0(&bytes);
    d_.dir().write("field.o", bytes);
    if (c.message != nullptr) {
      expect_refused("-shared -o out field.o", c.message);
      continue;
    }
    const run_result r = d_.mandrel("-shared -o out field.o");
    EXPECT_LE(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  }
}

// The alignments of a program's sections that still place them where an
// x86-64 program is loaded link, up to 2^46; from 2^47 on they are refused,
// .text and .rodata alike, as larger ones always were.
TEST_F(Damaged_input, LoadedSectionsAlignedPastTheUserAddressSpaceAreRefused) {
  ASSERT_TRUE(d_.compile("start",
                         "static const int k[2] = {7, 2};\n"
                         "void _start(void) {\n"
                         "  const int status = *(const volatile int *)&k[1];\n"
                         "  __asm__ volatile(\"syscall\" :: \"a\"(60), \"D\"(status));\n"
                         "  __builtin_unreachable();\n"
                         "}\n",
                         "-fPIE -O1 -fno-asynchronous-unwind-tables"));
  const std::string sound = read_file(d_.file("start.o"));
  const Elf in = Elf::from_bytes(sound);
  for (const char *section : {".text", ".rodata"}) {
    const int index = section_index(in, section);
    ASSERT_GE(index, 0) << section;
    for (const int bits : {31, 46, 47, 52, 60}) {
      SCOPED_TRACE(std::string(section) + " aligned 2^" + std::to_string(bits));
      std::string bytes = sound;
      const size_t at = in.shoff() + 64 * static_cast<size_t>(index) + 48;
      for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>((uint64_t{1} << bits) >> (8 * i));
      d_.dir().write("aligned.o", bytes);
      const std::string args = "-static -nostdlib -e _start -o out aligned.o";
      if (bits >= 47) {
        expect_refused(args, std::string("aligned.o: section \"") + section +
                                 "\" does not fit in output section \"" + section + "\"");
        continue;
      }
      const run_result r = d_.mandrel(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(run_shell(d_.dir(), "./out").status, 2);
    }
  }
}

// Mutants that are still sound objects link: a 32-bit PowerPC TLS section
// of another name under --emit-relocs, and a MIPS call whose GOT load was
// damaged away, leaving its jump hint.
TEST_F(Damaged_input, FoundMutantsThatAreSoundLink) {
  copy_seed("mandrel_object_fuzz/ppc32-tls-section-renamed.o", "ppc-tls.o");
  copy_seed("mandrel_object_fuzz/mips64el-call-reached-only-by-jump-hint.o", "mips-call.o");
  for (const char *args :
       {"-static -e main --unresolved-symbols=ignore-all --emit-relocs -o out ppc-tls.o",
        "-shared -o out mips-call.o"}) {
    SCOPED_TRACE(args);
    const run_result r = d_.mandrel(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  }
}

// A sound clang object with one field of one section header changed, in
// each link mode.  A name outside the names table is reported once: the
// object is left out and no later step reads its headers again.
TEST_F(Damaged_input, HeaderDamageIsOneErrorInEveryMode) {
  ASSERT_TRUE(d_.compile("prog",
                         "const char text[] = \"read-only\";\n"
                         "int data_word = 5;\n"
                         "int bss_words[64];\n"
                         "static int helper(int x) { return x + data_word; }\n"
                         "int other(int x) { return helper(x) * 2; }\n"
                         "int main(void) { return other(text[0]) + bss_words[1]; }\n",
                         "-O0 -ffunction-sections"));
  const std::string sound = read_file(d_.file("prog.o"));
  const Elf in = Elf::from_bytes(sound);
  struct Case {
    const char *section;
    int field_offset;  // in the 64-bit section header
    int width;
    uint64_t value;
    std::string detail;
  };
  const Case cases[] = {
      {".rodata", 32, 8, 0x200000028ULL, "attempt to map 8589934632 bytes at offset "},
      {".data", 32, 8, 0x7fffffffffffffffULL, "attempt to map 9223372036854775807 bytes at "},
      {".text.main", 24, 8, 0x7fffffffffffffffULL, "bytes at offset 9223372036854775807 exceeds"},
      // The offset and the size each fit; their sum runs past the end.
      {".text.other", 24, 8, sound.size() - 1,
       "bytes at offset " + std::to_string(sound.size() - 1) + " exceeds size of file"},
      {".rela.text.other", 32, 8, 0x100000000000030ULL,
       "attempt to map 72057594037927984 bytes at offset "},
      {".rela.text.main", 0, 4, 0x7fffff, "bad section name offset for section "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.section);
    const int index = section_index(in, c.section);
    ASSERT_GE(index, 0);
    std::string bytes = sound;
    const size_t at = in.shoff() + 64 * static_cast<size_t>(index) + c.field_offset;
    for (int i = 0; i < c.width; ++i) bytes[at + i] = static_cast<char>(c.value >> (8 * i));
    d_.dir().write("bad.o", bytes);
    for (const char *mode : modes) {
      const run_result r = expect_refused(std::string(mode) + " bad.o",
                                          c.field_offset == 0 ? "bad.o: bad section name offset"
                                                              : "bad.o: attempt to map ",
                                          c.detail);
      EXPECT_EQ(lines_with(r.err, "error:").size(), 1u) << r.err;
    }
  }
}

// A zero-filled section takes no bytes of the input, but its size is laid
// out in the output all the same: one that no output file could hold is
// refused, in every mode, before any sum of offsets and sizes wraps.
TEST_F(Damaged_input, NobitsSizesNoOutputHoldsAreRefused) {
  ASSERT_TRUE(d_.compile("prog", "int bss_words[64];\nint main(void) { return bss_words[3]; }\n"));
  const std::string sound = read_file(d_.file("prog.o"));
  const Elf in = Elf::from_bytes(sound);
  const int index = section_index(in, ".bss");
  ASSERT_GE(index, 0);
  for (const uint64_t size : {0x7fffffffffff0004ULL, 0x4000000000000000ULL}) {
    SCOPED_TRACE(size);
    std::string bytes = sound;
    const size_t at = in.shoff() + 64 * static_cast<size_t>(index) + 32;
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(size >> (8 * i));
    d_.dir().write("bss.o", bytes);
    for (const char *mode : modes)
      expect_refused(std::string(mode) + " bss.o",
                     "bss.o: section \".bss\" does not fit in output section \".bss\"");
  }
}

// A section that takes no room in the file is not an extent: a .bss whose
// offset lies past the end links.
TEST_F(Damaged_input, NobitsSectionsAreNotExtents) {
  ASSERT_TRUE(d_.compile("prog", "int bss_words[64];\nint main(void) { return bss_words[3]; }\n"));
  std::string bytes = read_file(d_.file("prog.o"));
  const Elf in = Elf::from_bytes(bytes);
  const int index = section_index(in, ".bss");
  ASSERT_GE(index, 0);
  const size_t at = in.shoff() + 64 * static_cast<size_t>(index) + 24;
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(0x7fff0000ULL >> (8 * i));
  d_.dir().write("bss.o", bytes);
  for (const char *mode : modes) {
    SCOPED_TRACE(mode);
    const run_result r = d_.mandrel(std::string(mode) + " bss.o");
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// Gives the named symbol of a little-endian object of either class the
// type `type`, keeping its binding.
bool set_symbol_type(std::string *bytes, const std::string &name, unsigned type) {
  const bool is64 = (*bytes)[4] == 2;
  auto get = [bytes](size_t at, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i)
      v |= static_cast<uint64_t>(static_cast<unsigned char>((*bytes)[at + i])) << (8 * i);
    return v;
  };
  const int word = is64 ? 8 : 4;
  const uint64_t shoff = get(is64 ? 40 : 32, word);
  const uint64_t shentsize = get(is64 ? 58 : 46, 2), shnum = get(is64 ? 60 : 48, 2);
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t h = shoff + i * shentsize;
    if (get(h + 4, 4) != 2) continue;  // SHT_SYMTAB
    const uint64_t off = get(h + (is64 ? 24 : 16), word), size = get(h + (is64 ? 32 : 20), word);
    const uint64_t strtab = shoff + get(h + (is64 ? 40 : 24), 4) * shentsize;
    const uint64_t names = get(strtab + (is64 ? 24 : 16), word);
    const uint64_t entsize = is64 ? 24 : 16;
    for (uint64_t at = off + entsize; at + entsize <= off + size; at += entsize) {
      if (bytes->compare(names + get(at, 4), name.size() + 1, name.c_str(), name.size() + 1) != 0)
        continue;
      char &info = (*bytes)[at + (is64 ? 4 : 12)];
      info = static_cast<char>((static_cast<unsigned char>(info) & 0xf0) | type);
      return true;
    }
  }
  return false;
}

// An undefined reference typed as an indirect function (as a damaged object
// has it) is a reference to a function: only a definition has a resolver.
// Left undefined it links as any other; resolved by a plain function, the
// program calls that function.
TEST_F(Damaged_input, UndefinedReferencesTypedAsIndirectFunctionsAreFunctions) {
  constexpr unsigned stt_gnu_ifunc = 10;
  struct Case {
    const char *name;
    const char *flags;  // the compiler's
    const char *emulation;  // mandrel's options for the target
  };
  const Case cases[] = {
      {"x86-64", "", ""},
      {"i386", "-m32", "-m elf_i386 "},
      {"arm", "--target=arm-linux-gnueabihf -fintegrated-as", ""},
      {"aarch64", "--target=aarch64-linux-gnu -fintegrated-as", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(d_.compile("call", "int f(void);\nint main(void) { return f() + 1; }\n",
                           std::string("-O1 ") + c.flags));
    std::string bytes = read_file(d_.file("call.o"));
    ASSERT_TRUE(set_symbol_type(&bytes, "f", stt_gnu_ifunc));
    d_.dir().write("call.o", bytes);
    const run_result r = d_.mandrel(std::string(c.emulation) + "-static -e main " +
                                    "--unresolved-symbols=ignore-all -o out call.o");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  }
  ASSERT_TRUE(d_.compile("call", "int f(void);\nint main(void) { return f() + 1; }\n", "-O1"));
  ASSERT_TRUE(d_.compile("f", "int f(void) { return 41; }\n", "-O1"));
  std::string bytes = read_file(d_.file("call.o"));
  ASSERT_TRUE(set_symbol_type(&bytes, "f", stt_gnu_ifunc));
  d_.dir().write("call.o", bytes);
  ASSERT_EQ(run_shell(d_.dir(), "clang -static --ld-path=" + quote(mandrel_path()) +
                                    " call.o f.o -o prog")
                .status,
            0);
  EXPECT_EQ(run_shell(d_.dir(), "./prog").status, 42);
}

}  // namespace
