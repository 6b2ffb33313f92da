// Damaged inputs end a link with a message that names the file and what is
// wrong with it, exit 1 and no output: a frame section whose relocation
// names an undefined global, a relocation far beyond its section, sections
// that claim more than their file holds, archives cut short, a script
// that includes itself, TLS relocations at offsets near 2^64 and a script
// nested too deeply.  Long scripts and version chains end as promptly, and
// sections aligned far beyond the page link into small outputs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "../utils/program_test_util.h"
#include "libquill/scratch_dir.h"

namespace {

const std::string vyn_program = MORVANE_BINARY_DIR "/bin/vyn";
const std::string damaged = MORVANE_TEST_DATA "/damaged/";

struct Case {
  const char *name;
  const char *line;  // vyn's arguments, before "-o out"
  const char *message;  // a part of what vyn says
  int status;
  bool before_final_link = false;  // the link stops before its final link
  bool small_output = false;  // an output takes little disk
  // A loader that places the output anywhere keeps its alignment, so the
  // gap below the aligned section stays in the file, as a hole.
  bool gap_is_hole = false;
};

// A little-endian field of an ELF64 file.
uint64_t field(const std::string &elf, std::size_t at, std::size_t n) {
  uint64_t v = 0;
  std::memcpy(&v, elf.data() + at, n);
  return v;
}

// The file offset of the first section header of an ELF64 file that
// `wanted` takes (given that offset), or 0.
template <typename Wanted>
uint64_t find_section_header(const std::string &elf, Wanted wanted) {
  const uint64_t shoff = field(elf, 0x28, 8), shnum = field(elf, 0x3c, 2);
  for (uint64_t i = 0; i < shnum; ++i)
    if (wanted(shoff + i * 64)) return shoff + i * 64;
  return 0;
}

TEST(VynDamaged, InputsEndTheLinkWithAMessage) {
  ScratchDir dir;
  for (const char *f : {"rel-vyn-segv-ehframe-undef64.o", "rel-vyn-segv-ehframe32-1byte.o",
                        "rel-data-size-1t.o", "rel-rela-4g.o", "rel-symtab-offset-int64-max.o"})
    std::filesystem::copy_file(damaged + f, dir.file(f));
  // An archive of one object, then cut inside its first header, inside its
  // symbol map and inside its object.
  std::ofstream(dir.file("a.c")) << "int a(void) { return 1; }\n";
  ASSERT_EQ(run_shell(dir, "clang -c -o a.o a.c").status, 0);
  std::ofstream(dir.file("other.c")) << "int other(int x) { return x; }\n";
  ASSERT_EQ(run_shell(dir, "clang -c -o other.o other.c").status, 0);
  ASSERT_EQ(run_shell(dir, MORVANE_BINARY_DIR "/bin/pak rc whole.a a.o").status, 0);
  const std::string whole = read_file(dir.file("whole.a"));
  for (const auto &[name, length] :
       {std::pair<const char *, std::size_t>{"header.a", 30}, {"map.a", 70},
        {"member.a", whole.size() - 40}})
    std::ofstream(dir.file(name)) << whole.substr(0, length);
  std::ofstream(dir.file("self.t")) << "/* a comment */\nINCLUDE self.t\n";
  // TLS relocations whose offsets lie just below 2^64.
  const std::string corpus = MORVANE_SOURCE_DIR "/tests/fuzz/corpus/";
  for (const char *f : {"gottpoff-offset-near-2p64.o", "tlsgd-offset-near-2p64.o",
                        "tlsld-offset-near-2p64.o", "text-align-4g.o", "text-align-2p62.o",
                        "comment-align-2g.o"})
    std::filesystem::copy_file(corpus + "vyn_object_fuzz/" + f, dir.file(f));
  std::filesystem::copy_file(corpus + "vyn_script_fuzz/fill-after-the-last-section.ld",
                             dir.file("fill.t"));
  // An expression nested deeper than the parser's stack, and 100,000
  // assignments each naming the next symbol and a 40,000-version chain:
  // read in time linear in their length they take about a second sanitized,
  // in their square many minutes, which the test's time limit stops.
  const int depth = 10001;
  std::ofstream(dir.file("deep.t")) << "x = " << std::string(depth, '(') << "1"
                                    << std::string(depth, ')') << ";\n";
  {
    std::ofstream forward(dir.file("forward.t"));
    for (int i = 0; i < 100000; ++i) forward << "c" << i << " = c" << i + 1 << " + 1;\n";
    forward << "c100000 = 1;\n";
    std::ofstream chain(dir.file("chain.ver"));
    chain << "V0 { global: a; local: *; };\n";
    for (int i = 1; i < 40000; ++i)
      chain << "V" << i << " { global: v" << i << "; } V" << i - 1 << ";\n";
  }
  // An object whose first relocation names a symbol past its table, and one
  // whose first relocation (a pc-relative reference to an undefined global
  // that a shared object refuses) lies far beyond its section.
  std::ofstream(dir.file("r.c")) << "extern int g;\nint f(void) { return g; }\n";
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -fno-pic -o r.o r.c").status, 0);
  const auto patch_first_rela = [&dir](const char *out, std::size_t field_at, std::size_t width,
                                       uint64_t value) {
    std::string r = read_file(dir.file("r.o"));
    const uint64_t h = find_section_header(r, [&r](uint64_t at) {
      return field(r, at + 4, 4) == 4;  // SHT_RELA
    });
    if (h == 0) return false;
    std::memcpy(r.data() + field(r, h + 24, 8) + field_at, &value, width);
    std::ofstream(dir.file(out), std::ios::binary) << r;
    return true;
  };
  // a.o with its code aligned 2^32.
  {
    std::string a = read_file(dir.file("a.o"));
    const uint64_t h = find_section_header(a, [&a](uint64_t at) {
      return field(a, at + 4, 4) == 1 && (field(a, at + 8, 8) & 4) != 0;  // code's SHT_PROGBITS
    });
    ASSERT_NE(h, 0u);
    const uint64_t align = uint64_t{1} << 32;
    std::memcpy(a.data() + h + 48, &align, 8);
    std::ofstream(dir.file("a-align-4g.o"), std::ios::binary) << a;
  }
  ASSERT_TRUE(patch_first_rela("badsym.o", 12, 4, 0x7fff));
  ASSERT_TRUE(patch_first_rela("badoffset.o", 0, 8, uint64_t{1} << 32));

  const Case cases[] = {
      // The frame parse of a shared library's link met a relocation against
      // an undefined global and crashed.
      {"frames, 64-bit", "-m elf_x86_64 -shared rel-vyn-segv-ehframe-undef64.o",
       "against undefined symbol `_ZdlPv' can not be used when making a shared object", 1},
      {"frames, 32-bit", "-m elf_i386 -shared rel-vyn-segv-ehframe32-1byte.o", "", 0},
      {"contents of 1 TiB", "-m elf_x86_64 rel-data-size-1t.o",
       "rel-data-size-1t.o: section `.data' does not fit in the file: offset 0xf0, size "
       "0x10000000000",
       1},
      {"relocations of 4 GiB", "-m elf_x86_64 rel-rela-4g.o",
       "rel-rela-4g.o: section `.rela.data.DW.ref.__gxx_personality_v0' does not fit in the file",
       1},
      {"archive cut in its first header", "-m elf_x86_64 header.a",
       "header.a: file not recognized: Malformed archive", 1},
      {"archive cut in its symbol map", "-m elf_x86_64 map.a",
       "map.a: file not recognized: Malformed archive", 1},
      // The map reads whole: the member is refused when it is loaded.
      {"archive cut in its object", "-m elf_x86_64 -u a member.a",
       "member.a: error adding symbols: Malformed archive", 1},
      // The scan's reading of the relocations ends the link there.
      {"relocation against no symbol", "-m elf_x86_64 badsym.o",
       "badsym.o: bad reloc symbol index (0x7fff >= ", 1, true},
      // The check for a call's displacement read before the field.
      {"relocation beyond its section", "-m elf_x86_64 -shared badoffset.o",
       "relocation R_X86_64_PC32 against undefined symbol `g' can not be used when making a "
       "shared object",
       1},
      // A relocation's symbol was looked for at the table offset plus its
      // place, a sum past what a file offset holds.
      {"symbol table at the top of the file range",
       "-m elf_x86_64 -shared rel-symtab-offset-int64-max.o",
       "rel-symtab-offset-int64-max.o: file not recognized: Bad value", 1},
      {"script that includes itself", "-m elf_x86_64 -T self.t",
       "vyn:self.t:2: includes nested too deeply", 1},
      // The bounds of a TLS sequence wrapped and read before the section.
      {"initial-exec load near 2^64", "-m elf_x86_64 -static gottpoff-offset-near-2p64.o",
       "gottpoff-offset-near-2p64.o: TLS transition from R_X86_64_GOTTPOFF to R_X86_64_TPOFF32 "
       "against `' at 0xfffffffffffffffc in section `.rodata' failed",
       1},
      {"general-dynamic call near 2^64", "-m elf_x86_64 -static tlsgd-offset-near-2p64.o",
       "tlsgd-offset-near-2p64.o: TLS transition from R_X86_64_TLSGD to R_X86_64_GOTTPOFF "
       "against `tls_a' at 0xfffffffffffffff8 in section `.text' failed",
       1},
      {"local-dynamic call near 2^64", "-m elf_x86_64 -static tlsld-offset-near-2p64.o",
       "tlsld-offset-near-2p64.o: TLS transition from R_X86_64_TLSLD to R_X86_64_TPOFF32 "
       "against `tls_a' at 0xfffffffffffffff8 in section `.text' failed",
       1},
      // The parser recursed until the stack ran out.
      {"expression nested too deeply", "-m elf_x86_64 -T deep.t a.o", "deep.t:1: memory exhausted",
       1},
      // A fill pattern after the last output section was lost (a leak).
      {"fill after the last section", "-m elf_x86_64 -T fill.t a.o", "", 0},
      {"forward references", "-m elf_x86_64 -T forward.t a.o",
       "forward.t:1: undefined symbol `c1' referenced in expression", 1},
      {"long version chain", "-m elf_x86_64 -shared --version-script chain.ver a.o", "", 0},
      // Alignments of 2^32 and 2^62 for the code, 2^31 for a section that is
      // not loaded, which left gaps of that size in the file.
      {"code aligned 2^32",
       "-m elf_x86_64 -static -e main --unresolved-symbols=ignore-all "
       "text-align-4g.o other.o",
       "", 0,
       false, true},
      // 2^62 put the code where no program is loaded, with status 0.
      {"code aligned 2^62",
       "-m elf_x86_64 -static -e main --unresolved-symbols=ignore-all "
       "text-align-2p62.o other.o",
       "text-align-2p62.o: section `.text' does not fit in output section `.text'", 1},
      {"code aligned 2^62, PIE", "-m elf_x86_64 -pie --unresolved-symbols=ignore-all "
       "text-align-2p62.o other.o",
       "text-align-2p62.o: section `.text' does not fit in output section `.text'", 1},
      {"code aligned 2^32, shared", "-m elf_x86_64 -shared a-align-4g.o", "", 0, false, true,
       true},
      {"comments aligned 2^31",
       "-m elf_x86_64 -static -e main --unresolved-symbols=ignore-all "
       "comment-align-2g.o other.o",
       "", 0,
       false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.file("out"));
    const run_result r = run_shell(dir, vyn_program + " " + c.line + " -o out");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Each message once, and never the script reader's guess.
    if (*c.message != '\0')
      EXPECT_EQ(r.err.find(c.message), r.err.rfind(c.message)) << r.err;
    EXPECT_EQ(r.err.find("treating as linker script"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    if (c.before_final_link)
      EXPECT_EQ(r.err.find("final link failed"), std::string::npos) << r.err;
    if (c.status != 0) EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
    // No more than a few of the loader's pages (2 MiB each), little on disk.
    struct stat st;
    if (c.small_output && ::stat(dir.file("out").c_str(), &st) == 0) {
      if (!c.gap_is_hole) EXPECT_LT(st.st_size, 8 << 20);
      EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, 1 << 20);
    }
  }
}

}  // namespace
