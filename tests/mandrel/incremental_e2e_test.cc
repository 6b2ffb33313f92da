// Incremental-mode links by mandrel: a C program of several objects and an
// archive, against the host's shared C library through its link script,
// linked the way the compiler driver links it with --incremental.  The
// program must run, and the tests' own reader of the five incremental
// sections checks what they record field by field against the output's
// symbol table and sections and the inputs themselves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/cross_target.h"
#include "mandrel/dynobj.h"
#include "mandrel/elf_reader.h"
#include "mandrel/errors.h"
#include "mandrel/incremental.h"
#include "mandrel/layout.h"
#include "mandrel/mandrel_test_util.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/script.h"
#include "mandrel/symtab.h"
#include "mandrel/target-select.h"
#include "mandrel/target.h"

namespace {

using test_elf::le;

// The strace options of a trace that read_beyond_magic reads.
const char trace_reads[] = "strace -f -qq -y -e trace=open,openat,read,pread64,mmap ";

// Whether such a trace shows the file `name` (an archive) read for more
// than its magic, which an update reads to learn whether it is thin.
bool read_beyond_magic(const std::string &trace, const std::string &name) {
  for (size_t at = 0; at < trace.size();) {
    size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    const std::string l = trace.substr(at, end - at);
    at = end + 1;
    if (l.find("/" + name + ">") == std::string::npos) continue;
    if (l.find(" open") != std::string::npos || l.find("] open") != std::string::npos) continue;
    if (l.find("pread64(") != std::string::npos && l.find(", 8, 0) = 8") != std::string::npos)
      continue;
    return true;
  }
  return false;
}

// The tests' objects carry no unwind tables: .eh_frame takes no patch
// space and an update never writes over an unchanged input's frames, so an
// update whose changed object's frames grow stops for a full link; these
// tests are about what updates keep of everything else.  Frames over
// updates are incremental_debug_e2e_test.cc's.
bool compile_object(const Mandrel_dir &d, const std::string &name, const std::string &source,
                    const std::string &flags = "") {
  return d.compile(name, source, flags + " -fno-asynchronous-unwind-tables");
}

const char *const main_source = R"(
#include <stdio.h>
extern char **environ;
extern int counter;
int twice(int);
int from_archive(int);
int main(void) {
  int n = 0;
  for (char **e = environ; *e != 0; ++e) ++n;
  counter += twice(3);
  fprintf(stdout, "%d %d %d\n", counter, from_archive(5), n > 0);
  return 0;
}
)";
const char *const lib_source = R"(
int counter = 30;
int twice(int x) { return 2 * x; }
)";
const char *const member_source = "int from_archive(int x) { return x + 100; }\n";
const char *const unused_member_source = "int never_linked(void) { return 7; }\n";

// The five sections, read by hand for an ELF64 little-endian output.
struct Incremental_view {
  const std::string *bytes = nullptr;
  test_elf::Section inputs, symtab, relocs, got_plt, strtab;

  uint64_t word(const test_elf::Section &s, uint64_t off) const {
    EXPECT_LE(off + 4, s.size);
    return le(reinterpret_cast<const unsigned char *>(bytes->data()) + s.offset + off, 4);
  }
  uint64_t quad(const test_elf::Section &s, uint64_t off) const {
    EXPECT_LE(off + 8, s.size);
    return le(reinterpret_cast<const unsigned char *>(bytes->data()) + s.offset + off, 8);
  }
  std::string str(uint64_t off) const {
    EXPECT_LT(off, strtab.size);
    if (off >= strtab.size) return "";
    return std::string(bytes->data() + strtab.offset + off);
  }
};

struct Entry {
  std::string name;
  uint64_t info, seconds, nanoseconds;
  unsigned type, flags, serial;
};

class Incremental_link_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    d_ = new Mandrel_dir;
    ok_ = compile_object(*d_, "main", main_source, "-O1 -fno-pie") && compile_object(*d_, "lib", lib_source, "-O1") &&
          compile_object(*d_, "member", member_source) && compile_object(*d_, "unused", unused_member_source);
    if (ok_) {
      const run_result r = run_shell(d_->dir(), quote(std::string(MORVANE_BINARY_DIR) + "/bin/pak") +
                                                    " rcs libm1.a member.o unused.o");
      ok_ = r.status == 0;
    }
  }
  static void TearDownTestSuite() {
    delete d_;
    d_ = nullptr;
  }
  static run_result link(const std::string &out, const std::string &extra) {
    return run_shell(d_->dir(), "timeout 120 clang -no-pie --ld-path=" + quote(mandrel_path()) +
                                    " -Wl,-z,norelro " + extra + " main.o lib.o libm1.a -o " +
                                    quote(out));
  }
  // mandrel itself, on the line every incremental link needs.
  static run_result mandrel(const std::string &args) { return d_->mandrel("-z norelro " + args); }
  // A full link of `line` with name.o compiled from `before`, then an update
  // with --debug=incremental after name.o is compiled again from `after`
  // (its time set apart from the recorded one); status -1 if a step before
  // the update failed.
  static run_result update_after_edit(const std::string &name, const std::string &before,
                                      const std::string &after, const std::string &line) {
    const std::string flags = "-O0 -fno-pic -fcommon";
    run_result r{-1, "", ""};
    if (!compile_object(*d_, name, before, flags)) return r;
    const run_result full = mandrel("--incremental-full " + line);
    if (full.status != 0) return run_result{-1, "", full.err};
    if (!compile_object(*d_, name, after, flags) ||
        run_shell(d_->dir(), "touch -d '2001-01-01' " + quote(name + ".o")).status != 0)
      return r;
    return mandrel("--incremental-update --debug=incremental " + line);
  }
  static Mandrel_dir *d_;
  static bool ok_;
};
Mandrel_dir *Incremental_link_test::d_ = nullptr;
bool Incremental_link_test::ok_ = false;

TEST_F(Incremental_link_test, FullLinkRecordsItsInputsAndRuns) {
  ASSERT_TRUE(ok_);
  const run_result r = link("prog", "-Wl,--incremental");
  ASSERT_EQ(r.status, 0) << r.err;
  // No previous output: the link says only that it is a full one.  The
  // compiler driver asks for an exception frame header, which incremental
  // links do not make.
  EXPECT_EQ(r.err, mandrel_path() + ": warning: ignoring --eh-frame-hdr for an incremental link\n"
                   "linking with --incremental-full\n");
  const run_result run = run_shell(d_->dir(), "./prog");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "36 105 1\n");

  const test_elf::Elf elf(d_->file("prog"));
  ASSERT_TRUE(elf.ok());
  // The frames are one program-data section of plain input sections.
  EXPECT_EQ(elf.section(".eh_frame_hdr"), nullptr);
  for (const test_elf::Segment &seg : elf.segments()) EXPECT_NE(seg.type, 0x6474e550u);
  ASSERT_NE(elf.section(".eh_frame"), nullptr);
  EXPECT_EQ(elf.section(".eh_frame")->type, 1u);
  const std::string bytes = elf.data();
  Incremental_view v;
  v.bytes = &bytes;
  const char *const names[] = {".gnu_incremental_inputs", ".gnu_incremental_symtab",
                               ".gnu_incremental_relocs", ".gnu_incremental_got_plt",
                               ".gnu_incremental_strtab"};
  test_elf::Section *const parts[] = {&v.inputs, &v.symtab, &v.relocs, &v.got_plt, &v.strtab};
  const uint32_t types[] = {0x6fff4700, 0x6fff4701, 0x6fff4702, 0x6fff4703, 3};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(names[i]);
    const test_elf::Section *s = elf.section(names[i]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, types[i]);
    EXPECT_EQ(s->flags, 0u);
    EXPECT_EQ(s->addr, 0u);
    *parts[i] = *s;
  }
  const int inputs_index = elf.section_index(".gnu_incremental_inputs");
  EXPECT_EQ(v.inputs.link, static_cast<uint32_t>(elf.section_index(".gnu_incremental_strtab")));
  EXPECT_EQ(v.symtab.link, static_cast<uint32_t>(inputs_index));
  EXPECT_EQ(v.relocs.link, static_cast<uint32_t>(inputs_index));
  EXPECT_EQ(v.got_plt.link, static_cast<uint32_t>(inputs_index));
  EXPECT_EQ(v.relocs.entsize, 24u);
  EXPECT_EQ(v.symtab.entsize, 4u);

  // The header and the command line, without the incremental option.
  EXPECT_EQ(v.word(v.inputs, 0), 2u);
  const uint64_t n = v.word(v.inputs, 4);
  const std::string command_line = v.str(v.word(v.inputs, 8));
  EXPECT_EQ(command_line.rfind("mandrel '", 0), 0u) << command_line;
  EXPECT_EQ(command_line.find("incremental"), std::string::npos) << command_line;
  EXPECT_NE(command_line.find("'main.o' 'lib.o' 'libm1.a'"), std::string::npos) << command_line;
  EXPECT_EQ(v.word(v.inputs, 12), 0u);

  std::vector<Entry> entries;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t off = 16 + 24 * i;
    const uint64_t tf = le(reinterpret_cast<const unsigned char *>(bytes.data()) + v.inputs.offset +
                               off + 20, 2);
    entries.push_back({v.str(v.word(v.inputs, off)), v.word(v.inputs, off + 4),
                       v.quad(v.inputs, off + 8), v.word(v.inputs, off + 16),
                       static_cast<unsigned>(tf & 0xff), static_cast<unsigned>(tf & 0xff00),
                       static_cast<unsigned>(le(reinterpret_cast<const unsigned char *>(bytes.data()) +
                                                    v.inputs.offset + off + 22, 2))});
  }
  std::map<std::string, size_t> by_name;
  for (size_t i = 0; i < entries.size(); ++i) by_name[entries[i].name] = i;
  for (const char *required : {"main.o", "lib.o", "libm1.a"})
    ASSERT_TRUE(by_name.count(required)) << required;

  // Times and serials of the inputs named on the command line.
  for (const char *file : {"main.o", "lib.o", "libm1.a"}) {
    SCOPED_TRACE(file);
    struct stat st;
    ASSERT_EQ(::stat(d_->file(file).c_str(), &st), 0);
    const Entry &e = entries[by_name[file]];
    EXPECT_EQ(static_cast<int64_t>(e.seconds), static_cast<int64_t>(st.st_mtim.tv_sec));
    EXPECT_EQ(e.nanoseconds, static_cast<uint64_t>(st.st_mtim.tv_nsec));
    EXPECT_NE(e.serial, 0u);
  }
  EXPECT_EQ(entries[by_name["main.o"]].type, 1u);
  EXPECT_EQ(entries[by_name["lib.o"]].serial, entries[by_name["main.o"]].serial + 1);
  EXPECT_EQ(entries[by_name["libm1.a"]].serial, entries[by_name["lib.o"]].serial + 1);

  // Blocks start 8-aligned, in table order, and fill the section.
  uint64_t expected_info = 16 + 24 * n;
  EXPECT_EQ(entries.front().info, expected_info);
  for (const Entry &e : entries) EXPECT_EQ(e.info % 8, 0u) << e.name;

  // The archive: one member, which is an archive-member entry with the
  // archive's serial; the member that was not linked has its name among the
  // unused symbols.
  const Entry &arch = entries[by_name["libm1.a"]];
  EXPECT_EQ(arch.type, 3u);
  ASSERT_EQ(v.word(v.inputs, arch.info), 1u);
  const uint64_t unused_count = v.word(v.inputs, arch.info + 4);
  const uint64_t member_off = v.word(v.inputs, arch.info + 8);
  ASSERT_EQ((member_off - 16) % 24, 0u);
  const Entry &member = entries[(member_off - 16) / 24];
  EXPECT_EQ(member.type, 2u);
  EXPECT_EQ(member.serial, arch.serial);
  EXPECT_NE(member.name.find("member.o"), std::string::npos) << member.name;
  std::set<std::string> unused;
  for (uint64_t k = 0; k < unused_count; ++k)
    unused.insert(v.str(v.word(v.inputs, arch.info + 12 + 4 * k)));
  EXPECT_TRUE(unused.count("never_linked"));
  EXPECT_FALSE(unused.count("from_archive"));

  // The C library: the link script names libc.so.6 and the rest with
  // serial 0; the shared library records the symbols that were copied.
  const std::vector<test_elf::Sym> symtab = elf.symbols();
  const test_elf::Section *osymtab = elf.section(".symtab");
  ASSERT_NE(osymtab, nullptr);
  bool saw_script = false, saw_libc = false;
  for (const Entry &e : entries) {
    if (e.type == 5) {
      saw_script = true;
      const uint64_t count = v.word(v.inputs, e.info);
      EXPECT_GT(count, 0u);
      for (uint64_t k = 0; k < count; ++k) {
        const uint64_t off = v.word(v.inputs, e.info + 4 + 4 * k);
        ASSERT_EQ((off - 16) % 24, 0u);
        ASSERT_LT((off - 16) / 24, entries.size());
        EXPECT_EQ(entries[(off - 16) / 24].serial, 0u);
      }
    }
    if (e.type == 4 && v.str(v.word(v.inputs, e.info)) == "libc.so.6") {
      saw_libc = true;
      std::set<std::string> copied, defined;
      const uint64_t k = v.word(v.inputs, e.info + 4);
      for (uint64_t j = 0; j < k; ++j) {
        const uint64_t w = v.word(v.inputs, e.info + 8 + 4 * j);
        const uint64_t index = w & 0x3fffffff;
        ASSERT_LT(index, symtab.size());
        if ((w >> 30) == 3) copied.insert(symtab[index].name);
        if ((w >> 30) == 2) defined.insert(symtab[index].name);
      }
      EXPECT_TRUE(copied.count("stdout"));
      EXPECT_TRUE(copied.count("environ"));
      EXPECT_TRUE(defined.count("fprintf"));
    }
  }
  EXPECT_TRUE(saw_script);
  EXPECT_TRUE(saw_libc);

  // An object block against the object's own symbol table and the output:
  // every recorded section lands inside its output section, every global
  // entry names the object's global by its output index, and every chain
  // visits entries newest first down to the recorded relocations.
  const uint64_t first_global = osymtab->info;
  const uint64_t nglobals = symtab.size() - first_global;
  EXPECT_EQ(v.symtab.size, 4 * nglobals);
  std::map<uint64_t, std::string> symbol_of_entry;
  for (const char *file : {"main.o", "lib.o"}) {
    SCOPED_TRACE(file);
    const Entry &e = entries[by_name[file]];
    const test_elf::Elf obj(d_->file(file));
    const std::vector<test_elf::Sym> osyms = obj.symbols();
    const uint64_t obj_locals = obj.section(".symtab")->info;
    const uint64_t s = v.word(v.inputs, e.info), g = v.word(v.inputs, e.info + 4);
    EXPECT_EQ(g, osyms.size() - obj_locals);
    EXPECT_EQ(v.word(v.inputs, e.info + 8) % 24, 0u);  // a whole number of symbols
    bool saw_text = false;
    for (uint64_t k = 0; k < s; ++k) {
      const uint64_t p = e.info + 32 + 24 * k;
      const std::string name = v.str(v.word(v.inputs, p));
      const uint64_t out = v.word(v.inputs, p + 4);
      if (out == 0) continue;
      ASSERT_LT(out, elf.sections().size());
      const test_elf::Section &os = elf.sections()[out];
      EXPECT_EQ(name.rfind(os.name, 0), 0u) << name << " in " << os.name;
      EXPECT_LE(v.quad(v.inputs, p + 8) + v.quad(v.inputs, p + 16), os.size) << name;
      saw_text = saw_text || name == ".text";
    }
    EXPECT_TRUE(saw_text);
    for (uint64_t i = 0; i < g; ++i) {
      const uint64_t p = e.info + 32 + 24 * s + 20 * i;
      const uint64_t index = v.word(v.inputs, p);
      const std::string &name = osyms[obj_locals + i].name;
      if (index == 0xffffffff) {
        EXPECT_EQ(v.word(v.inputs, p + 12), 0u) << name;
        continue;
      }
      ASSERT_LT(index, symtab.size());
      EXPECT_EQ(symtab[index].name, name);
      const uint64_t count = v.word(v.inputs, p + 12), first = v.word(v.inputs, p + 16);
      if (count == 0) {
        EXPECT_EQ(v.word(v.inputs, p + 8), 0u);
        continue;
      }
      symbol_of_entry[p] = name;
      EXPECT_EQ(first % 24, 0u);
      EXPECT_LE(first + 24 * count, v.relocs.size) << name;
      for (uint64_t k = 0; k < count; ++k) {
        const uint64_t out = v.word(v.relocs, first + 24 * k + 4);
        ASSERT_LT(out, elf.sections().size());
        EXPECT_LT(v.quad(v.relocs, first + 24 * k + 8), elf.sections()[out].size + 1) << name;
      }
    }
  }
  // main.o refers to twice and counter, which lib.o defines: their chains
  // name main.o's entries, and lib.o's definitions are recorded as its own.
  uint64_t chained = 0;
  for (uint64_t k = 0; k < nglobals; ++k) {
    uint64_t off = v.word(v.symtab, 4 * k);
    uint64_t previous = ~0ULL;
    while (off != 0) {
      EXPECT_LT(off, previous);
      previous = off;
      if (symbol_of_entry.count(off)) {
        EXPECT_EQ(symbol_of_entry[off], symtab[first_global + k].name);
        ++chained;
      }
      off = v.word(v.inputs, off + 8);
    }
  }
  EXPECT_GE(chained, 3u);  // counter, twice, from_archive at least

  // GOT and PLT as the output has them.
  const test_elf::Section *got = elf.section(".got");
  const test_elf::Section *plt = elf.section(".plt");
  const uint64_t ng = v.word(v.got_plt, 0), np = v.word(v.got_plt, 4);
  EXPECT_EQ(ng, got == nullptr ? 0 : got->size / 8);
  EXPECT_EQ(np, plt == nullptr ? 0 : plt->size / 16 - 1);
  EXPECT_EQ(v.got_plt.size, 8 + ((ng + 3) & ~3ULL) + 8 * ng + 4 * np);
  const uint64_t plt_desc = 8 + ((ng + 3) & ~3ULL) + 8 * ng;
  std::set<std::string> plt_symbols;
  for (uint64_t j = 0; j < np; ++j) {
    const uint64_t index = v.word(v.got_plt, plt_desc + 4 * j);
    ASSERT_LT(index, symtab.size());
    plt_symbols.insert(symtab[index].name);
  }
  EXPECT_TRUE(plt_symbols.count("fprintf"));
}

// The options that only steer incremental linking are left out of the
// recorded line; everything else is quoted as given.
std::string shell_word(const std::string &w) {
  std::string out = "'";
  for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST_F(Incremental_link_test, RecordedCommandLine) {
  ASSERT_TRUE(ok_);
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *expected;
  } const cases[] = {
      {"an output and one input", {"-o", "a.out", "--incremental", "lib.o"},
       "mandrel '-o' 'a.out' 'lib.o'"},
      {"values dropped with their options",
       {"--incremental-full", "-o", "a.out", "--debug", "incremental", "--incremental-patch=10",
        "--incremental-base", "old", "lib.o", "--incremental-unknown"},
       "mandrel '-o' 'a.out' 'lib.o'"},
      {"one dash and a quote are kept",
       {"--incremental-full", "-incremental", "-o", "a.out", "-rpath", "/x'y", "lib.o"},
       "mandrel '-incremental' '-o' 'a.out' '-rpath' '/x'\"'\"'y' 'lib.o'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = "--entry=twice";
    for (const std::string &w : c.args) line += " " + shell_word(w);
    const run_result r = mandrel(line);
    const test_elf::Elf elf(d_->file("a.out"));
    const test_elf::Section *inputs = elf.section(".gnu_incremental_inputs");
    const test_elf::Section *strtab = elf.section(".gnu_incremental_strtab");
    ASSERT_TRUE(inputs != nullptr && strtab != nullptr) << r.err;
    const std::string bytes = elf.data();
    const uint64_t off =
        le(reinterpret_cast<const unsigned char *>(bytes.data()) + inputs->offset + 8, 4);
    const std::string expected = std::string("mandrel '-z' 'norelro' '--entry=twice'") + (c.expected + 7);
    EXPECT_EQ(std::string(bytes.data() + strtab->offset + off), expected);
    std::remove(d_->file("a.out").c_str());
  }
}

// Each way the previous output can be unusable: the explanation, then a
// full incremental link under --incremental, or status 2 under
// --incremental-update.  The base is made by a full incremental link of
// one object and then damaged or left alone as each case says.
struct Fallback_case {
  const char *name;
  // Changes the base (its bytes, at the offsets of its sections).
  std::function<void(std::string *bytes, const test_elf::Elf &elf)> damage;
  const char *reason;  // empty: no explanation line
  const char *extra_args = "";
  const char *info = "";  // a line that says why the base cannot be read
};

void put32(std::string *bytes, uint64_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*bytes)[off + i] = static_cast<char>(v >> (8 * i));
}
void put64(std::string *bytes, uint64_t off, uint64_t v) {
  put32(bytes, off, static_cast<uint32_t>(v));
  put32(bytes, off + 4, static_cast<uint32_t>(v >> 32));
}

TEST_F(Incremental_link_test, FallbacksExplainAndFollowTheMode) {
  ASSERT_TRUE(ok_);
  const std::string line = "--entry=twice -o base.out lib.o";
  const std::string prefix = "the link might take longer: cannot perform incremental link: ";
  auto inputs_offset = [](const test_elf::Elf &elf) {
    return elf.section(".gnu_incremental_inputs")->offset;
  };
  const Fallback_case cases[] = {
      {"no previous output", [](std::string *b, const test_elf::Elf &) { b->clear(); }, "", "",
       "base.out: stat: No such file or directory\n"},
      {"three bytes", [](std::string *b, const test_elf::Elf &) { *b = "\x7f" "EL"; },
       "output is not an ELF file."},
      {"not ELF", [](std::string *b, const test_elf::Elf &) { *b = "plain text, not a program\n"; },
       "output is not an ELF file."},
      {"bad class", [](std::string *b, const test_elf::Elf &) { (*b)[4] = 0; },
       "invalid ELF class 0"},
      {"bad byte order", [](std::string *b, const test_elf::Elf &) { (*b)[5] = 7; },
       "unsupported ELF data encoding 7"},
      {"unknown machine",
       [](std::string *b, const test_elf::Elf &) {
         (*b)[18] = 0x34;
         (*b)[19] = 0x12;
       },
       "unsupported ELF machine number 4660"},
      {"no incremental sections",
       [](std::string *b, const test_elf::Elf &elf) {
         const test_elf::Section *s = elf.section(".gnu_incremental_inputs");
         const uint64_t shoff = elf.shoff();
         for (size_t i = 0; i < elf.sections().size(); ++i)
           if (&elf.sections()[i] == s) put32(b, shoff + 64 * i + 4, 1);  // now PROGBITS
       },
       "no incremental data from previous build"},
      {"other version",
       [&](std::string *b, const test_elf::Elf &elf) { put32(b, inputs_offset(elf), 1); },
       "different version of incremental build data"},
      {"input count past the section",
       [&](std::string *b, const test_elf::Elf &elf) { put32(b, inputs_offset(elf) + 4, 0x7ffffff); },
       "damaged incremental data from previous build: input file table outside its section"},
      {"bad input type",
       [&](std::string *b, const test_elf::Elf &elf) { (*b)[inputs_offset(elf) + 16 + 20] = 9; },
       "damaged incremental data from previous build: input 0: bad input type 9"},
      {"info block past the section",
       [&](std::string *b, const test_elf::Elf &elf) {
         put32(b, inputs_offset(elf) + 16 + 4, 0xfffffff8);
       },
       "damaged incremental data from previous build: input 0: bad info block offset"},
      {"command line string past the table",
       [&](std::string *b, const test_elf::Elf &elf) { put32(b, inputs_offset(elf) + 8, 0xffffff); },
       "damaged incremental data from previous build: bad command line string"},
      {"command line changed", [](std::string *, const test_elf::Elf &) {},
       "command line changed", "--no-undefined"},
  };
  // One base, damaged afresh for each case.
  run_result r = mandrel("--incremental-full " + line);
  ASSERT_EQ(r.status, 0) << r.err;
  const test_elf::Elf elf(d_->file("base.out"));
  for (const char *mode : {"--incremental", "--incremental-update"}) {
    for (const Fallback_case &c : cases) {
      SCOPED_TRACE(std::string(mode) + ": " + c.name);
      std::string bytes = elf.data();
      c.damage(&bytes, elf);
      if (bytes.empty())
        std::remove(d_->file("base.out").c_str());
      else
        d_->dir().write("base.out", bytes);
      r = mandrel(std::string(mode) + " " + c.extra_args + " " + line);
      const bool goes_on = std::strcmp(mode, "--incremental") == 0;
      // A missing base is the output's first link: a link that goes on in
      // full passes over it, and an update that stops says so.
      const std::string info =
          goes_on && std::strcmp(c.name, "no previous output") == 0 ? "" : c.info;
      std::string expected = info + (*c.reason != '\0' ? prefix + c.reason + "\n" : "");
      if (goes_on) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, expected + "linking with --incremental-full\n");
        const test_elf::Elf out(d_->file("base.out"));
        EXPECT_NE(out.section(".gnu_incremental_inputs"), nullptr);
      } else {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, expected + mandrel_path() + ": fatal error: restart link with --incremental-full\n");
      }
    }
  }
}

TEST_F(Incremental_link_test, BaseFileOptions) {
  ASSERT_TRUE(ok_);
  // A base elsewhere is read and checked like the output itself; its
  // recorded line names the output the update writes.
  run_result r = mandrel("--incremental-full --entry=twice -o new.out lib.o");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(std::rename(d_->file("new.out").c_str(), d_->file("old.out").c_str()), 0);
  const std::string old_bytes = read_file(d_->file("old.out"));
  r = mandrel("--incremental --incremental-base=old.out --entry=twice -o new.out lib.o");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(d_->file("old.out")), old_bytes);
  EXPECT_TRUE(test_elf::Elf(d_->file("new.out")).ok());
  r = mandrel("--incremental-update --incremental-base old.out --entry=twice -o old.out lib.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, mandrel_path() +
                       ": fatal error: old.out: incremental base and output file name are the same\n");
}

// A script among the inputs is checked by its time unless its disposition
// says otherwise.
TEST_F(Incremental_link_test, ChangedScript) {
  ASSERT_TRUE(ok_);
  d_->dir().write("inputs.t", "INPUT(lib.o)\n");
  const std::string line = "--entry=twice -o s.out";
  run_result r = mandrel("--incremental-full " + line + " inputs.t");
  ASSERT_EQ(r.status, 0) << r.err;
  // Back in time counts as a change as much as forward.
  ASSERT_EQ(run_shell(d_->dir(), "touch -d '2001-01-01' inputs.t").status, 0);
  r = mandrel("--incremental-update " + line + " inputs.t");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "the link might take longer: cannot perform incremental link: inputs.t: script "
                   "file changed\n" + mandrel_path() + ": fatal error: restart link with --incremental-full\n");
  // A failed update removes the output; the next check starts from a new base.
  r = mandrel("--incremental-full " + line + " inputs.t");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run_shell(d_->dir(), "touch -d '2001-01-01' inputs.t").status, 0);
  r = mandrel("--incremental-update " + line + " --incremental-unchanged inputs.t");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// With --debug=incremental a changed command line shows both lines, with
// the program's name in front.
TEST_F(Incremental_link_test, DebugLinesShowTheCommandLines) {
  ASSERT_TRUE(ok_);
  run_result r = mandrel("--incremental-full --entry=twice -o dbg.out lib.o");
  ASSERT_EQ(r.status, 0) << r.err;
  r = mandrel("--incremental --debug=incremental --entry=twice --no-undefined -o dbg.out lib.o");
  EXPECT_EQ(r.status, 0);
  const std::string p = mandrel_path() + ": ";
  const std::string head =
      p + "old command line: mandrel '-z' 'norelro' '--entry=twice' '-o' 'dbg.out' 'lib.o'\n" + p +
      "new command line: mandrel '-z' 'norelro' '--entry=twice' '--no-undefined' '-o' 'dbg.out' "
      "'lib.o'\nthe link might take longer: cannot perform incremental link: "
      "command line changed\nlinking with --incremental-full\n";
  ASSERT_EQ(r.err.substr(0, head.size()), head);
  // Then the sizing of the full link, section by section: 4 bytes of code
  // and patch space up to the 16-byte alignment.
  const std::string rest = r.err.substr(head.size());
  EXPECT_EQ(rest.rfind(p + "set_final_data_size: 00000004 + 0000000c: section .text\n", 0), 0u) << rest;
  for (size_t at = 0; at < rest.size(); at = rest.find('\n', at) + 1)
    EXPECT_EQ(rest.compare(at, p.size() + 21, p + "set_final_data_size: "), 0) << rest;
}

// A 32-bit output: the same sections with 16-byte input-section entries
// and relocation records, read here from the ELF32 section headers.
TEST_F(Incremental_link_test, ThirtyTwoBitOutputRecordsItsLink) {
  ASSERT_TRUE(ok_);
  ASSERT_TRUE(compile_object(*d_, "l32",
                          "int counter = 30;\n"
                          "int twice(int x) { return 2 * x + counter; }\n"
                          "int start(void) { return twice(4); }\n",
                          "-m32 -fno-pic"));
  const run_result r = mandrel("-m elf_i386 --incremental-full --entry=start -o l32.out l32.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string b = read_file(d_->file("l32.out"));
  ASSERT_GT(b.size(), 52u);
  ASSERT_EQ(b[4], 1);  // ELFCLASS32
  auto u = [&b](uint64_t off, int n) {
    return le(reinterpret_cast<const unsigned char *>(b.data()) + off, n);
  };
  const uint64_t shoff = u(0x20, 4), shnum = u(0x30, 2), shstrndx = u(0x32, 2);
  ASSERT_LE(shoff + 40 * shnum, b.size());
  struct Shdr {
    std::string name;
    uint64_t type, offset, size, link, entsize;
  };
  std::map<std::string, Shdr> sections;
  std::vector<Shdr> by_index;
  const uint64_t names = u(shoff + 40 * shstrndx + 16, 4);
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t h = shoff + 40 * i;
    Shdr s{std::string(b.data() + names + u(h, 4)), u(h + 4, 4), u(h + 16, 4), u(h + 20, 4),
           u(h + 24, 4), u(h + 36, 4)};
    sections[s.name] = s;
    by_index.push_back(s);
  }
  ASSERT_TRUE(sections.count(".gnu_incremental_inputs") && sections.count(".gnu_incremental_relocs"));
  const Shdr &inputs = sections[".gnu_incremental_inputs"];
  const Shdr &relocs = sections[".gnu_incremental_relocs"];
  const Shdr &strtab = by_index[inputs.link];
  EXPECT_EQ(relocs.entsize, 16u);
  EXPECT_EQ(u(inputs.offset, 4), 2u);
  ASSERT_EQ(u(inputs.offset + 4, 4), 1u);
  EXPECT_EQ(std::string(b.data() + strtab.offset + u(inputs.offset + 16, 4)), "l32.o");
  EXPECT_EQ(u(inputs.offset + 16 + 20, 2), 1u);
  const uint64_t info = inputs.offset + u(inputs.offset + 16 + 4, 4);
  const uint64_t nsections = u(info, 4), nglobals = u(info + 4, 4);
  EXPECT_EQ(nglobals, 3u);  // counter, twice, start
  EXPECT_EQ(inputs.size, u(inputs.offset + 16 + 4, 4) +
                             ((32 + 16 * nsections + 20 * nglobals + 7) & ~7ULL));
  // Each relocation against a global is a 16-byte record in .text.
  uint64_t records = 0;
  for (uint64_t i = 0; i < nglobals; ++i) {
    const uint64_t p = info + 32 + 16 * nsections + 20 * i;
    const uint64_t count = u(p + 12, 4), first = u(p + 16, 4);
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t rec = relocs.offset + first + 16 * k;
      const uint64_t type = u(rec, 4), out = u(rec + 4, 4);
      EXPECT_TRUE(type == 1 || type == 2) << type;  // R_386_32, R_386_PC32
      ASSERT_LT(out, by_index.size());
      EXPECT_EQ(by_index[out].name, ".text");
      ++records;
    }
  }
  EXPECT_EQ(records * 16, relocs.size);
  EXPECT_GE(records, 2u);
  // This target records its links but cannot update them: the check says
  // so by its name and the mode's fallback follows.
  const run_result again = mandrel("-m elf_i386 --incremental --entry=start -o l32.out l32.o");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err,
            "the link might take longer: cannot perform incremental link: the elf32-i386 target "
            "cannot update a previous output in place\nlinking with --incremental-full\n");
}

// The first recorded object entry with sections, globals and locals: its
// offset in .gnu_incremental_inputs and its info block's.
struct Object_entry {
  uint64_t entry = 0, info = 0, nsections = 0, nglobals = 0, local_offset = 0, nlocals = 0;
  uint64_t index = 0;
};
// The first such entry from input first on.
bool find_object_entry(const Incremental_view &v, Object_entry *out, uint64_t first = 0) {
  const uint64_t n = v.word(v.inputs, 4);
  for (uint64_t i = first; i < n; ++i) {
    const uint64_t entry = 16 + 24 * i;
    const uint64_t type = le(reinterpret_cast<const unsigned char *>(v.bytes->data()) +
                                 v.inputs.offset + entry + 20, 1);
    if (type != 1) continue;
    const uint64_t info = v.word(v.inputs, entry + 4);
    Object_entry e{entry, info, v.word(v.inputs, info), v.word(v.inputs, info + 4),
                   v.word(v.inputs, info + 8), v.word(v.inputs, info + 12), i};
    if (e.nsections != 0 && e.nglobals != 0 && e.nlocals != 0) {
      *out = e;
      return true;
    }
  }
  return false;
}

Incremental_view view_of(const test_elf::Elf &elf, const std::string *bytes) {
  Incremental_view v;
  v.bytes = bytes;
  v.inputs = *elf.section(".gnu_incremental_inputs");
  v.symtab = *elf.section(".gnu_incremental_symtab");
  v.relocs = *elf.section(".gnu_incremental_relocs");
  v.got_plt = *elf.section(".gnu_incremental_got_plt");
  v.strtab = *elf.section(".gnu_incremental_strtab");
  return v;
}

// Records that no update could use, in a base of the whole C program: each
// is found while checking, explained, and the update stops with status 2.
TEST_F(Incremental_link_test, DamagedRecordsAreFoundWhileChecking) {
  ASSERT_TRUE(ok_);
  // An object whose many calls give the records whole groups of sixteen.
  std::string calls = "int twice(int);\nint many(void) { return 0";
  for (int k = 0; k < 40; ++k) calls += " + twice(" + std::to_string(k) + ")";
  ASSERT_TRUE(compile_object(*d_, "dmany", calls + "; }\n", "-O0"));
  run_result r = link("dprog", "-Wl,--incremental-full dmany.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const test_elf::Elf elf(d_->file("dprog"));
  ASSERT_TRUE(elf.ok());
  const std::string original = elf.data();
  const Incremental_view v = view_of(elf, &original);
  Object_entry obj, later;
  ASSERT_TRUE(find_object_entry(v, &obj));
  ASSERT_TRUE(find_object_entry(v, &later, obj.index + 1));
  const uint64_t records = v.relocs.size / 24;
  ASSERT_GE(records, 33u);  // two whole groups and more
  // The output section record k patches.
  auto record_section = [&](uint64_t k) -> const test_elf::Section & {
    return elf.sections()[v.word(v.relocs, 24 * k + 4)];
  };
  const uint64_t in = v.inputs.offset, shoff = elf.shoff();
  const uint64_t first_section = in + obj.info + 32;  // 24-byte entries
  const uint64_t first_global = first_section + 24 * obj.nsections;
  const test_elf::Section *symtab = elf.section(".symtab");
  ASSERT_NE(symtab, nullptr);
  const unsigned text = static_cast<unsigned>(elf.section_index(".text"));
  const unsigned symtab_index = static_cast<unsigned>(elf.section_index(".symtab"));
  const test_elf::Section *data = elf.section(".data");
  ASSERT_NE(data, nullptr);
  const unsigned data_index = static_cast<unsigned>(elf.section_index(".data"));
  // The recorded GOT and PLT: counts, then a type byte per GOT slot, an
  // 8-byte description per slot and a 4-byte symbol index per PLT entry.
  const uint64_t ngot = v.word(v.got_plt, 0), nplt = v.word(v.got_plt, 4);
  ASSERT_GE(ngot, 1u);
  ASSERT_GE(nplt, 1u);
  const uint64_t got_descs = v.got_plt.offset + 8 + ((ngot + 3) & ~3ULL);
  const uint64_t plt_descs = got_descs + 8 * ngot;
  uint64_t global_slot = ngot;
  for (uint64_t i = 0; i < ngot && global_slot == ngot; ++i) {
    const unsigned t = static_cast<unsigned char>(original[v.got_plt.offset + 8 + i]);
    if ((t & 0x80) == 0 && (t & 0x7f) != 0x7f) global_slot = i;
  }
  ASSERT_LT(global_slot, ngot);
  const unsigned got_index = static_cast<unsigned>(elf.section_index(".got"));
  const unsigned plt_index = static_cast<unsigned>(elf.section_index(".plt"));
  // A section header's sh_size, its low word.
  auto size_field = [&](unsigned index) { return shoff + 64 * index + 32; };
  // Two globals with chains: the first's head entry, and the other.
  uint64_t head = v.symtab.size / 4, other = head, linked = 0;
  for (uint64_t k = 0; k < v.symtab.size / 4 && other == v.symtab.size / 4; ++k) {
    if (v.word(v.symtab, 4 * k) == 0) continue;
    if (head == v.symtab.size / 4) {
      head = k;
      linked = v.word(v.symtab, 4 * k);
    } else {
      other = k;
    }
  }
  ASSERT_LT(other, v.symtab.size / 4);
  // The object's first kept input section.
  uint64_t kept = 0;
  for (uint64_t k = 0; k < obj.nsections && kept == 0; ++k)
    if (v.word(v.inputs, obj.info + 32 + 24 * k + 4) != 0) kept = first_section + 24 * k;
  ASSERT_NE(kept, 0u);
  struct Case {
    const char *name;
    std::function<void(std::string *)> damage;
    std::string reason;
  } const cases[] = {
      {"kept section without a name", [&](std::string *b) { put32(b, shoff + 64 * text, 0); },
       "section " + std::to_string(text) + " has no name"},
      {"relocation record in a section not kept",
       [&](std::string *b) { put32(b, v.relocs.offset + 4, symtab_index); },
       "relocation record in a section that is not kept"},
      {"relocation record past its section",
       [&](std::string *b) { put32(b, v.relocs.offset + 12, 0x40000000); },
       "relocation record outside its section"},
      // The records are checked several at a time: a bad one among others,
      // and the last one, after the last whole group.
      {"relocation record in the middle past its section",
       [&](std::string *b) { put32(b, v.relocs.offset + 24 * (records / 2) + 12, 0x40000000); },
       "relocation record outside its section"},
      {"last relocation record naming a section past the table",
       [&](std::string *b) { put32(b, v.relocs.offset + 24 * (records - 1) + 4, 0xffff); },
       "relocation record in a section that is not kept"},
      // A group of sixteen is held against its first record's section: the
      // first at its section's end, one in the middle in another section at
      // that section's end, and the last at the end of its own.
      {"first record of a group at the end of its section",
       [&](std::string *b) { put64(b, v.relocs.offset + 24 * 16 + 8, record_section(16).size); },
       "relocation record outside its section"},
      {"record in the middle of a group at the end of another section",
       [&](std::string *b) {
         put32(b, v.relocs.offset + 24 * 23 + 4, data_index);
         put64(b, v.relocs.offset + 24 * 23 + 8, data->size);
       },
       "relocation record outside its section"},
      {"last record of a group at the end of its section",
       [&](std::string *b) { put64(b, v.relocs.offset + 24 * 31 + 8, record_section(31).size); },
       "relocation record outside its section"},
      // Each chain link names an object's global entry that no other chain
      // reaches; a link to any other place of the record (past it, an input
      // section entry, the inside of a global entry or a place between two
      // words) would have an update read relocation records nobody checked.
      {"chain head past the record",
       [&](std::string *b) { put32(b, v.symtab.offset + 4 * head, v.inputs.size); },
       "bad symbol chain"},
      {"chain head at an input section entry",
       [&](std::string *b) { put32(b, v.symtab.offset + 4 * head, obj.info + 32); },
       "bad symbol chain"},
      {"chain head inside a global entry",
       [&](std::string *b) { put32(b, v.symtab.offset + 4 * head, first_global - in + 4); },
       "bad symbol chain"},
      {"chain head between two words",
       [&](std::string *b) { put32(b, v.symtab.offset + 4 * head, first_global - in + 2); },
       "bad symbol chain"},
      {"chain head just past an object's last global entry",
       [&](std::string *b) {
         put32(b, v.symtab.offset + 4 * head,
               static_cast<uint32_t>(first_global - in + 20 * obj.nglobals));
       },
       "bad symbol chain"},
      {"chain link to its own entry",
       [&](std::string *b) { put32(b, in + linked + 8, static_cast<uint32_t>(linked)); },
       "bad symbol chain"},
      {"two chains through one entry",
       [&](std::string *b) {
         put32(b, v.symtab.offset + 4 * other, static_cast<uint32_t>(v.word(v.symtab, 4 * head)));
       },
       "bad symbol chain"},
      {"input section past its output section",
       [&](std::string *b) { put32(b, kept + 20, 0x40000000); },
       "input section outside its output section"},
      {"global symbol index 0",
       [&](std::string *b) { put32(b, first_global, 0); }, "bad global symbol index"},
      // Of two damages the one found first by the order of the checks: an
      // object's block before its symbols, each input's block before any
      // input's symbols, the tables before the symbols.
      {"global's records outside their section and a bad output section index",
       [&](std::string *b) {
         put32(b, first_global + 12, 1);
         put32(b, first_global + 16, 0x40000000);
         put32(b, first_section + 4, 0xffff);
       },
       "input " + std::to_string(obj.index) + ": relocation records outside their section"},
      {"global symbol index 0 and a later input's bad output section index",
       [&](std::string *b) {
         put32(b, first_global, 0);
         put32(b, in + later.info + 32 + 4, 0xffff);
       },
       "input " + std::to_string(later.index) + ": bad output section index"},
      {"global symbol index 0 and a relocation record past its section",
       [&](std::string *b) {
         put32(b, first_global, 0);
         put32(b, v.relocs.offset + 12, 0x40000000);
       },
       "relocation record outside its section"},
      {"global symbol index 0 and a later input's local symbol in a section not kept",
       [&](std::string *b) {
         put32(b, first_global, 0);
         (*b)[symtab->offset + later.local_offset + 6] = static_cast<char>(symtab_index);
         (*b)[symtab->offset + later.local_offset + 7] = 0;
       },
       "input " + std::to_string(obj.index) + ": bad global symbol index"},
      {"local symbol in a section not kept",
       [&](std::string *b) {
         (*b)[symtab->offset + obj.local_offset + 6] = static_cast<char>(symtab_index);
         (*b)[symtab->offset + obj.local_offset + 7] = 0;
       },
       "local symbol in a section that is not kept"},
      {"local symbol with an extended index",
       [&](std::string *b) {
         (*b)[symtab->offset + obj.local_offset + 6] = '\xff';
         (*b)[symtab->offset + obj.local_offset + 7] = '\xff';
       },
       "local symbol with an extended section index"},
      {"GOT slots beyond the old GOT",
       [&](std::string *b) { put32(b, size_field(got_index), 8 * static_cast<uint32_t>(ngot) - 8); },
       "GOT entries outside the GOT"},
      // Room for the first entry and all but one of the others.
      {"PLT entries beyond the old PLT",
       [&](std::string *b) {
         put32(b, size_field(plt_index), 16 * static_cast<uint32_t>(nplt) - 8);
       },
       "PLT entries outside the PLT"},
      {"GOT slot naming no symbol",
       [&](std::string *b) { put32(b, got_descs + 8 * global_slot, 0); },
       "bad GOT entry " + std::to_string(global_slot)},
      // 0 is a free entry's.
      {"PLT entry naming a local symbol", [&](std::string *b) { put32(b, plt_descs, 1); },
       "bad PLT entry 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = original;
    c.damage(&bytes);
    d_->dir().write("dprog", bytes);
    r = link("dprog", "-Wl,--incremental-update dmany.o");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("cannot perform incremental link: damaged incremental data from previous "
                         "build: "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.reason + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("fatal error: restart link with --incremental-full"), std::string::npos)
        << r.err;
  }
}

// Incremental-mode links leave a global symbol's access sequences as they
// were compiled, since an update applies the recorded relocations again to
// those bytes: a GOT load of extern data stays a load, a general-dynamic
// TLS sequence keeps its call and its GOT pair.
// A program whose code reaches extern data through the GOT, a TLS
// variable through the general-dynamic sequence and printf through the PLT.
run_result link_gprog(Mandrel_dir *d) {
  if (!compile_object(*d, "gdata", "int shared_value = 41;\n__thread int tls_value = 7;\n", "-O1 -fpic") ||
      !compile_object(*d, "guse",
                  "#include <stdio.h>\n"
                  "extern int shared_value;\n"
                  "extern __thread int tls_value;\n"
                  "int main(void) { printf(\"%d %d\\n\", shared_value + 1, tls_value + 1); "
                  "return 0; }\n",
                  "-O1 -fpic"))
    return run_result{1, "", "compile failed"};
  return run_shell(d->dir(), "timeout 120 clang -no-pie --ld-path=" + quote(mandrel_path()) +
                                 " -Wl,-z,norelro -Wl,--incremental guse.o gdata.o -o gprog");
}

TEST_F(Incremental_link_test, GlobalAccessSequencesAreKept) {
  ASSERT_TRUE(ok_);
  const run_result r = link_gprog(d_);
  ASSERT_EQ(r.status, 0) << r.err;
  const run_result run = run_shell(d_->dir(), "./gprog");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "42 8\n");

  const test_elf::Elf elf(d_->file("gprog"));
  ASSERT_TRUE(elf.ok());
  const std::string bytes = elf.data();
  const Incremental_view v = view_of(elf, &bytes);
  auto byte = [&](uint64_t off) { return static_cast<unsigned char>(bytes[off]); };
  int loads = 0, tls_sequences = 0;
  for (uint64_t rec = 0; rec + 24 <= v.relocs.size; rec += 24) {
    const uint64_t type = v.word(v.relocs, rec), shndx = v.word(v.relocs, rec + 4);
    const uint64_t off = v.quad(v.relocs, rec + 8);
    ASSERT_LT(shndx, elf.sections().size());
    const uint64_t place = elf.sections()[shndx].offset + off;
    if (type == 42) {  // R_X86_64_REX_GOTPCRELX: mov, not lea
      EXPECT_EQ(byte(place - 2), 0x8b);
      ++loads;
    } else if (type == 19) {  // R_X86_64_TLSGD: the lea of the argument
      EXPECT_EQ(bytes.substr(place - 4, 4), std::string("\x66\x48\x8d\x3d", 4));
      ++tls_sequences;
    }
  }
  EXPECT_GE(loads, 1);
  EXPECT_GE(tls_sequences, 1);
  // The GOT holds a standard slot and a module-and-offset pair.
  const uint64_t got_count = v.word(v.got_plt, 0);
  std::set<unsigned> types;
  for (uint64_t i = 0; i < got_count; ++i) types.insert(byte(v.got_plt.offset + 8 + i) & 0x7f);
  EXPECT_TRUE(types.count(0)) << got_count;
  EXPECT_TRUE(types.count(2)) << got_count;
}

// A position-independent output records dynamic relocations at the places
// of its inputs; an update would not make them again, so it is linked fully.
TEST_F(Incremental_link_test, PieOutputIsLinkedFully) {
  ASSERT_TRUE(ok_);
  ASSERT_TRUE(compile_object(*d_, "pmain", main_source, "-O1 -fpie") && compile_object(*d_, "plib", lib_source, "-O1 -fpie"));
  const std::string line = "timeout 120 clang -pie --ld-path=" + quote(mandrel_path()) +
                           " -Wl,-z,norelro pmain.o plib.o libm1.a -o pprog ";
  run_result r = run_shell(d_->dir(), line + "-Wl,--incremental-full");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(d_->dir(), line + "-Wl,--incremental");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("cannot perform incremental link: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": an unchanged input's dynamic relocations cannot be kept\n"
                       "linking with --incremental-full\n"),
            std::string::npos)
      << r.err;
  const run_result run = run_shell(d_->dir(), "./pprog");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "36 105 1\n");
  r = run_shell(d_->dir(), line + "-Wl,--incremental-update");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("dynamic relocations cannot be kept"), std::string::npos) << r.err;
}

// A full incremental link leaves patch space behind each section that may
// grow in an update: the given fraction of its contents, the sum aligned to
// the section's alignment; the linker's tables and the arrays of start-up
// code get none.  The program runs with any amount.
TEST_F(Incremental_link_test, FullLinkLeavesPatchSpace) {
  ASSERT_TRUE(ok_);
  run_result r = link("plain", "");
  ASSERT_EQ(r.status, 0) << r.err;
  const test_elf::Elf plain(d_->file("plain"));
  ASSERT_TRUE(plain.ok());
  const struct {
    const char *option;
    double fraction;
  } cases[] = {{"", 0.1}, {"-Wl,--incremental-patch=0", 0.0}, {"-Wl,--incremental-patch=50", 0.5}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.option);
    r = link("patched", std::string("-Wl,--incremental-full,--debug=incremental ") + c.option);
    ASSERT_EQ(r.status, 0) << r.err;
    const run_result run = run_shell(d_->dir(), "./patched");
    EXPECT_EQ(run.out, "36 105 1\n");
    const test_elf::Elf elf(d_->file("patched"));
    ASSERT_TRUE(elf.ok());
    // "set_final_data_size: SIZE + PATCH: section NAME", both in hex.
    std::map<std::string, std::pair<uint64_t, uint64_t>> sizes;
    const std::string key = "set_final_data_size: ";
    for (size_t at = r.err.find(key); at != std::string::npos; at = r.err.find(key, at + 1)) {
      unsigned long size = 0, patch = 0;
      char name[64] = "";
      ASSERT_EQ(std::sscanf(r.err.c_str() + at + key.size(), "%lx + %lx: section %63s", &size, &patch,
                            name),
                3);
      sizes[name] = {size, patch};
    }
    for (const char *name : {".text", ".data", ".comment"}) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(sizes.count(name));
      const test_elf::Section *s = elf.section(name);
      ASSERT_NE(s, nullptr);
      const uint64_t size = sizes[name].first, patch = sizes[name].second;
      const uint64_t align = s->addralign != 0 ? s->addralign : 1;
      const uint64_t want = (size + static_cast<uint64_t>(static_cast<double>(size) * c.fraction) +
                             align - 1) / align * align;
      EXPECT_EQ(size + patch, want);
      EXPECT_EQ(s->size, want);
    }
    // The code is the same as in an ordinary link; the room comes after it.
    EXPECT_EQ(sizes[".text"].first, plain.section(".text")->size);
    for (const char *name : {".plt", ".got", ".got.plt", ".init_array", ".fini_array", ".init",
                             ".fini", ".eh_frame", ".interp"})
      EXPECT_FALSE(sizes.count(name)) << name;
  }
}

// The line of the in-process update steps below, published once as main
// publishes it.
const char *update_argv[] = {"mandrel", "-z", "norelro", "--incremental-update", "--entry=twice",
                             "-o", "lay.out", "lib.o", "member.o"};
const mandrel::Command_line &update_parameters() {
  static mandrel::Command_line *cmdline = [] {
    static mandrel::Errors errors("mandrel");
    mandrel::set_parameters_errors(&errors);
    mandrel::Command_line *c = new mandrel::Command_line;
    c->process(8, update_argv + 1);
    mandrel::set_parameters_options(&c->options());
    mandrel::set_parameters_target(mandrel::select_target(nullptr, 0, vadeda::EM_X86_64, 64,
                                                          false, 0, 0));
    mandrel::set_parameters_doing_static_link(false);
    return c;
  }();
  return *cmdline;
}

// A base opened for an update as the driver would: checked and its
// sections re-created in a fresh layout.
struct Opened_base {
  // The table keeps a reference to the script: it must outlive the table.
  mandrel::Version_script_info no_version_script;
  mandrel::Symbol_table symtab{64, no_version_script};
  mandrel::Layout layout;
  std::unique_ptr<mandrel::Incremental_binary> base;
  explicit Opened_base(const std::string &bytes)
      : layout(1, &const_cast<mandrel::Command_line &>(update_parameters()).script_options()),
        base(mandrel::open_incremental_binary(reinterpret_cast<const unsigned char *>(bytes.data()),
                                              bytes.size())) {
    if (base == nullptr) return;
    // The records are found sound whether or not this line is the base's.
    base->check_inputs(update_parameters(), layout.incremental_inputs());
    base->init_layout(&layout);
  }
};

// The target is one object per process and makes an update's GOT and PLT
// once, as each link runs in a process of its own; the steps of a test
// that make them run in a child process, so that tests do not see each
// other's tables.
void in_own_process(const std::function<void()> &body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

// An update's image starts as a copy of the previous output made beside
// it, and replaces the file at close: the old file is never written, so a
// hard link to it keeps the old bytes, a symbolic link leads to the file
// replaced, and a separate base stays as it was.  No usable base leaves no
// file behind.
TEST_F(Incremental_link_test, UpdateWritesACopyOfTheBase) {
  ASSERT_TRUE(ok_);
  update_parameters();
  const ScratchDir &dir = d_->dir();
  const std::string old_bytes(5000, 'a');
  auto update = [&](const std::string &out, const char *base) {
    const std::string out_path = dir.file(out);  // the file keeps the name
    mandrel::Output_file of(out_path.c_str());
    const std::string base_path = base != nullptr ? dir.file(base) : "";
    if (!of.open_base_file(base != nullptr ? base_path.c_str() : nullptr, true)) return false;
    EXPECT_EQ(of.filesize(), static_cast<off_t>(old_bytes.size()));
    unsigned char *p = of.get_output_view(0, of.filesize());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p), old_bytes.size()), old_bytes);
    p[0] = 'B';
    of.close();
    // Put in place when the link is known to succeed.
    return mandrel::Output_file::deliver_finished();
  };
  const std::string new_bytes = "B" + old_bytes.substr(1);
  // The output in place of itself, with a second name for the old file.
  dir.write("hard.out", old_bytes);
  ASSERT_EQ(::link(dir.file("hard.out").c_str(), dir.file("other-name").c_str()), 0);
  ASSERT_TRUE(update("hard.out", nullptr));
  EXPECT_EQ(read_file(dir.file("hard.out")), new_bytes);
  EXPECT_EQ(read_file(dir.file("other-name")), old_bytes);
  // A symbolic link under the output's name.
  dir.write("target", old_bytes);
  ASSERT_EQ(::symlink("target", dir.file("link.out").c_str()), 0);
  ASSERT_TRUE(update("link.out", nullptr));
  EXPECT_EQ(read_file(dir.file("target")), new_bytes);
  struct stat link_status;
  ASSERT_EQ(::lstat(dir.file("link.out").c_str(), &link_status), 0);
  EXPECT_TRUE(S_ISLNK(link_status.st_mode));
  // A base of its own, copied into the output's name.
  dir.write("old.base", old_bytes);
  ASSERT_TRUE(update("from-base.out", "old.base"));
  EXPECT_EQ(read_file(dir.file("from-base.out")), new_bytes);
  EXPECT_EQ(read_file(dir.file("old.base")), old_bytes);
  // No base, or an empty one.
  dir.write("empty.base", "");
  EXPECT_FALSE(update("x.out", "empty.base"));
  EXPECT_FALSE(update("missing.out", nullptr));
  const run_result ls = run_shell(dir, "ls -a");
  EXPECT_EQ(ls.out.find(".tmp"), std::string::npos) << ls.out;
  EXPECT_EQ(ls.out.find("x.out"), std::string::npos) << ls.out;
}

// The first steps of an update, in this process on a base of two objects:
// the updatable sections come back at their old addresses, offsets and
// sizes, their file ranges are no longer free, and the ranges one unchanged
// object keeps leave the rest (its neighbour's and the patch space) free.
TEST_F(Incremental_link_test, BaseLayoutComesBackAtItsPlaces) {
  ASSERT_TRUE(ok_);
  const run_result r = mandrel("--incremental-full --entry=twice -o lay.out lib.o member.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const test_elf::Elf elf(d_->file("lay.out"));
  ASSERT_TRUE(elf.ok());
  const std::string bytes = elf.data();
  const Incremental_view v = view_of(elf, &bytes);
  // lib.o is input 0, member.o input 1; each gives .text one input section.
  ASSERT_EQ(v.word(v.inputs, 4), 2u);
  auto text_range = [&](uint64_t input) {
    const uint64_t info = v.word(v.inputs, 16 + 24 * input + 4);
    for (uint64_t k = 0; k < v.word(v.inputs, info); ++k) {
      const uint64_t e = info + 32 + 24 * k;
      if (v.str(v.word(v.inputs, e)) == ".text") return std::make_pair(v.quad(v.inputs, e + 8), v.quad(v.inputs, e + 16));
    }
    return std::make_pair(uint64_t{0}, uint64_t{0});
  };
  const auto lib_text = text_range(0), member_text = text_range(1);
  ASSERT_NE(lib_text.second, 0u);
  ASSERT_NE(member_text.second, 0u);

  const mandrel::Command_line &cmdline = update_parameters();
  mandrel::Layout layout(2, &const_cast<mandrel::Command_line &>(cmdline).script_options());
  ASSERT_NE(layout.incremental_inputs(), nullptr);
  layout.incremental_inputs()->report_command_line(9, const_cast<char **>(update_argv));
  std::unique_ptr<mandrel::Incremental_binary> base(mandrel::open_incremental_binary(
      reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()));
  ASSERT_NE(base, nullptr);
  EXPECT_TRUE(base->check_inputs(cmdline, layout.incremental_inputs()));
  base->init_layout(&layout);

  std::set<std::string> updatable;
  for (const test_elf::Section &s : elf.sections()) {
    const bool kept = s.type == 1 || s.type == 8 || s.type == 7 || s.type == 14 || s.type == 15 ||
                      s.type == 16;
    mandrel::Output_section *os = s.name.empty() ? nullptr : layout.find_output_section(s.name.c_str());
    SCOPED_TRACE(s.name);
    if (!kept) {
      EXPECT_EQ(os, nullptr);
      continue;
    }
    updatable.insert(s.name);
    ASSERT_NE(os, nullptr);
    EXPECT_TRUE(os->has_fixed_layout());
    if ((s.flags & 2) != 0) EXPECT_EQ(os->address(), s.addr);
    EXPECT_EQ(static_cast<uint64_t>(os->offset()), s.offset);
    EXPECT_EQ(static_cast<uint64_t>(os->data_size()), s.size);
    // Its file range is taken (program bits only: .bss holds none).
    for (const mandrel::Free_list::Free_list_node &n : layout.free_list().nodes())
      if (s.type != 8 && s.size != 0)
        EXPECT_TRUE(static_cast<uint64_t>(n.end_) <= s.offset ||
                    static_cast<uint64_t>(n.start_) >= s.offset + s.size)
            << n.start_ << "-" << n.end_;
  }
  EXPECT_TRUE(updatable.count(".text"));

  // lib.o stays: its code is kept, member.o's code and the patch space are
  // free, and new code goes into them first fit.
  base->reserve_layout(0);
  mandrel::Output_section *text = layout.find_output_section(".text");
  ASSERT_NE(text, nullptr);
  std::vector<std::pair<uint64_t, uint64_t>> free;
  for (const mandrel::Free_list::Free_list_node &n : text->free_list().nodes())
    free.emplace_back(n.start_, n.end_);
  for (const auto &f : free)
    EXPECT_TRUE(f.second <= lib_text.first || f.first >= lib_text.first + lib_text.second)
        << f.first << "-" << f.second;
  ASSERT_FALSE(free.empty());
  EXPECT_EQ(free.back().second, elf.section(".text")->size);
  const uint64_t member_end = member_text.first + member_text.second;
  bool member_free = false;
  for (const auto &f : free) member_free |= f.first <= member_text.first && f.second >= member_end;
  EXPECT_TRUE(member_free);
  EXPECT_EQ(static_cast<uint64_t>(text->allocate(static_cast<off_t>(member_text.second), 1)),
            free.front().first);
  // More than the section holds does not fit.
  EXPECT_EQ(text->allocate(static_cast<off_t>(elf.section(".text")->size) + 1, 1), -1);
}

// The x86-64 GOT and PLT of an update: the previous counts, the entries
// that stay at their slots with their dynamic relocations (TLS ones naming
// their symbol, never in the symbolless relative form), new entries in the
// free slots, and the fallback once none is left.
TEST_F(Incremental_link_test, UpdateGotAndPltKeepTheirSlots) {
  in_own_process([&] {
    const mandrel::Command_line &cmdline = update_parameters();
    const mandrel::Version_script_info no_version_script;
    mandrel::Symbol_table symtab(64, no_version_script);
    mandrel::Layout layout(1, &const_cast<mandrel::Command_line &>(cmdline).script_options());
    auto *target = static_cast<mandrel::Sized_target<64, false> *>(
        const_cast<mandrel::Target *>(&mandrel::parameters->target()));
    auto *got = static_cast<mandrel::Output_data_got<64, false> *>(
        target->init_got_plt_for_update(&symtab, &layout, 6, 3));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->data_size(), 48);
    auto data_of = [&](const char *name) {
      std::vector<mandrel::Output_section_data *> out;
      const mandrel::Output_section *os = layout.find_output_section(name);
      if (os != nullptr)
        for (const auto &p : os->input_sections()) out.push_back(p.output_section_data());
      return out;
    };
    // .got.plt: the header and three words, then no room for TLS descriptor
    // or IRELATIVE words; .plt: the first entry and three.
    const auto got_plt = data_of(".got.plt");
    ASSERT_EQ(got_plt.size(), 3u);
    EXPECT_EQ(got_plt[0]->data_size(), 48);
    EXPECT_EQ(got_plt[1]->data_size(), 0);
    EXPECT_EQ(got_plt[2]->data_size(), 0);
    const auto plt = data_of(".plt");
    ASSERT_EQ(plt.size(), 1u);
    EXPECT_EQ(plt[0]->data_size(), 64);

    mandrel::Symbol *tls = symtab.define_as_constant(
        "tls_pair", nullptr, mandrel::Symbol_table::PREDEFINED, 0, 4, vadeda::STT_TLS,
        vadeda::STB_GLOBAL, vadeda::STV_DEFAULT, 0, false, false);
    mandrel::Symbol *func = symtab.define_as_constant(
        "func", nullptr, mandrel::Symbol_table::PREDEFINED, 0x1000, 0, vadeda::STT_FUNC,
        vadeda::STB_GLOBAL, vadeda::STV_DEFAULT, 0, false, false);
    ASSERT_TRUE(tls != nullptr && func != nullptr);
    // A TLS pair at slot 4 takes slots 4 and 5 with two relocations that
    // name the symbol.
    target->reserve_global_got_entry(4, tls, 2);
    EXPECT_EQ(tls->got_offset(2), 32u);
    const auto rela_dyn = data_of(".rela.dyn");
    ASSERT_EQ(rela_dyn.size(), 1u);
    auto *relocs = static_cast<mandrel::Output_data_reloc_generic *>(rela_dyn[0]);
    EXPECT_EQ(relocs->current_data_size(), 2 * 24);
    EXPECT_EQ(relocs->relative_reloc_count(), 0u);
    // New entries go into the free slots, first fit.
    EXPECT_EQ(got->add_constant_pair(1, 2), 0u);
    EXPECT_EQ(got->add_constant(3), 16u);
    EXPECT_EQ(got->add_constant(4), 24u);
    EXPECT_EQ(got->num_entries(), 6u);
    EXPECT_EXIT(got->add_constant(5), ::testing::ExitedWithCode(2),
                "out of patch space \\(GOT\\); relink with --incremental-full");
    // PLT entry 0 is kept for its symbol, with its jump slot.
    target->register_global_plt_entry(&symtab, &layout, 0, func);
    EXPECT_EQ(func->plt_offset(), 16u);
    EXPECT_EQ(data_of(".rela.plt")[0]->current_data_size(), 24);
  });
}

// An update's GOT and PLT from a real base: the recorded entries of the
// symbols that unchanged inputs enter stay at their slots, the others are
// free for new entries.
TEST_F(Incremental_link_test, RecordedGotAndPltEntriesAreKept) {
  ASSERT_TRUE(ok_);
  const run_result r = link_gprog(d_);
  ASSERT_EQ(r.status, 0) << r.err;
  const test_elf::Elf elf(d_->file("gprog"));
  ASSERT_TRUE(elf.ok());
  const std::string bytes = elf.data();
  const Incremental_view v = view_of(elf, &bytes);
  const std::vector<test_elf::Sym> syms = elf.symbols();
  const uint64_t first_global = syms.size() - v.symtab.size / 4;
  // The recorded slots of each global, by name.
  std::map<std::string, std::vector<std::pair<uint64_t, unsigned>>> got_slots;
  std::map<std::string, uint64_t> plt_entries;
  const uint64_t ngot = v.word(v.got_plt, 0), nplt = v.word(v.got_plt, 4);
  const uint64_t descs = 8 + ((ngot + 3) & ~3ULL);
  for (uint64_t i = 0; i < ngot; ++i) {
    const unsigned t = static_cast<unsigned char>(bytes[v.got_plt.offset + 8 + i]);
    if ((t & 0x80) != 0 || (t & 0x7f) == 0x7f) continue;
    got_slots[syms[v.word(v.got_plt, descs + 8 * i)].name].emplace_back(i, t);
  }
  for (uint64_t j = 0; j < nplt; ++j)
    plt_entries[syms[v.word(v.got_plt, descs + 8 * ngot + 4 * j)].name] = j;
  ASSERT_EQ(got_slots["shared_value"].size(), 1u);
  ASSERT_EQ(got_slots["tls_value"].size(), 1u);
  EXPECT_EQ(got_slots["tls_value"][0].second, 2u);
  ASSERT_TRUE(plt_entries.count("printf"));

  in_own_process([&] {
    Opened_base opened(bytes);
    ASSERT_NE(opened.base, nullptr);
    mandrel::Symbol_table &symtab = opened.symtab;
    mandrel::Layout &layout = opened.layout;
    std::unique_ptr<mandrel::Incremental_binary> &base = opened.base;
    // What unchanged inputs would enter: the two variables and printf.
    std::map<std::string, mandrel::Symbol *> entered;
    for (const char *name : {"shared_value", "tls_value", "printf"}) {
      size_t index = 0;
      while (index < syms.size() && syms[index].name != name) ++index;
      ASSERT_LT(index, syms.size()) << name;
      mandrel::Symbol *sym = symtab.define_as_constant(
          name, nullptr, mandrel::Symbol_table::PREDEFINED, 0, 4,
          std::string(name) == "tls_value" ? vadeda::STT_TLS : vadeda::STT_OBJECT,
          vadeda::STB_GLOBAL, vadeda::STV_DEFAULT, 0, false, false);
      ASSERT_NE(sym, nullptr);
      sym->set_in_reg();
      base->add_global_symbol(static_cast<unsigned>(index - first_global), sym);
      entered[name] = sym;
    }
    base->process_got_plt(&symtab, &layout);
    EXPECT_EQ(entered["shared_value"]->got_offset(0), 8 * got_slots["shared_value"][0].first);
    EXPECT_EQ(entered["tls_value"]->got_offset(2), 8 * got_slots["tls_value"][0].first);
    EXPECT_EQ(entered["printf"]->plt_offset(), 16 * (plt_entries["printf"] + 1));
    // The GOT sits in the previous output's .got, at its old size.
    const mandrel::Output_section *got_os = layout.find_output_section(".got");
    ASSERT_NE(got_os, nullptr);
    EXPECT_TRUE(got_os->has_fixed_layout());
    EXPECT_EQ(static_cast<uint64_t>(got_os->data_size()), elf.section(".got")->size);
  });
}

// The host's C library reused unchanged by an update: never opened, its
// symbols come from the base's record, the data the previous link copied
// out of it keeps its place, and each copied address gets its copy
// relocation once (environ and its alias share one).
TEST_F(Incremental_link_test, UnchangedLibraryComesFromTheRecord) {
  ASSERT_TRUE(ok_);
  const run_result r = link("libbase", "-Wl,--incremental-full");
  ASSERT_EQ(r.status, 0) << r.err;
  const test_elf::Elf elf(d_->file("libbase"));
  ASSERT_TRUE(elf.ok());
  const std::string bytes = elf.data();
  uint64_t stdout_value = 0, stdout_size = 0;
  for (const test_elf::Sym &sym : elf.symbols())
    if (sym.name == "stdout") {
      stdout_value = sym.value;
      stdout_size = sym.size;
    }
  ASSERT_NE(stdout_value, 0u);

  in_own_process([&] {
    Opened_base opened(bytes);
    ASSERT_NE(opened.base, nullptr);
    mandrel::Symbol_table &symtab = opened.symtab;
    mandrel::Layout &layout = opened.layout;
    std::unique_ptr<mandrel::Incremental_binary> &base = opened.base;
    unsigned int libc = -1U;
    for (unsigned int i = 0; i < base->input_file_count(); ++i) {
      const std::string name = base->get_input_reader(i)->filename();
      if (base->get_input_reader(i)->type() == mandrel::INCREMENTAL_INPUT_SHARED_LIBRARY &&
          name.size() >= 9 && name.compare(name.size() - 9, 9, "libc.so.6") == 0)
        libc = i;
    }
    ASSERT_NE(libc, -1U);
    base->reserve_layout(libc);
    // stdout's bytes in the output are kept.
    const test_elf::Section *bss = nullptr;
    for (const test_elf::Section &sec : elf.sections())
      if ((sec.flags & 2) != 0 && sec.addr <= stdout_value && stdout_value < sec.addr + sec.size)
        bss = &sec;
    ASSERT_NE(bss, nullptr);
    const mandrel::Output_section *bss_os = layout.find_output_section(bss->name.c_str());
    ASSERT_NE(bss_os, nullptr);
    const uint64_t off = stdout_value - bss->addr;
    for (const mandrel::Free_list::Free_list_node &n : bss_os->free_list().nodes())
      EXPECT_TRUE(static_cast<uint64_t>(n.end_) <= off ||
                  static_cast<uint64_t>(n.start_) >= off + stdout_size);

    std::unique_ptr<mandrel::Object> lib(mandrel::make_sized_incremental_object(
        base.get(), libc, mandrel::INCREMENTAL_INPUT_SHARED_LIBRARY, base->get_input_reader(libc)));
    ASSERT_NE(lib->dynobj(), nullptr);
    EXPECT_TRUE(lib->is_incremental());
    EXPECT_STREQ(lib->dynobj()->soname(), "libc.so.6");
    lib->add_symbols(&symtab, nullptr, &layout);
    for (const char *name : {"fprintf", "stdout", "environ"}) {
      SCOPED_TRACE(name);
      mandrel::Symbol *sym = symtab.lookup(name);
      ASSERT_NE(sym, nullptr);
      EXPECT_TRUE(sym->is_from_dynobj());
      EXPECT_EQ(sym->object(), lib.get());
      EXPECT_TRUE(sym->is_defined());
    }
    base->process_got_plt(&symtab, &layout);
    base->emit_copy_relocs(&symtab, &layout);
    EXPECT_TRUE(symtab.lookup("stdout")->is_copied_from_dynobj());
    EXPECT_TRUE(symtab.lookup("environ")->is_copied_from_dynobj());
    const mandrel::Output_section *rela_dyn = layout.find_output_section(".rela.dyn");
    ASSERT_NE(rela_dyn, nullptr);
    off_t relocs = 0;
    for (const auto &p : rela_dyn->input_sections())
      relocs += static_cast<mandrel::Output_data_reloc_generic *>(p.output_section_data())
                    ->current_data_size();
    EXPECT_EQ(relocs, 2 * 24);  // stdout, environ
  });
}

// The recorded relocations against a symbol that no unchanged input
// defines any more are applied again in the copy of the base, with the
// symbol's new value: here the reference to counter follows it to a new
// address.
TEST_F(Incremental_link_test, RecordedRelocationsFollowAMovedSymbol) {
  ASSERT_TRUE(ok_);
  ASSERT_TRUE(compile_object(*d_, "ruse", "extern int counter;\nint read_counter(void) { return counter; }\n",
                          "-O1 -fno-pic"));
  const run_result r =
      mandrel("--incremental-full --entry=read_counter -o moved.out ruse.o lib.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const test_elf::Elf elf(d_->file("moved.out"));
  ASSERT_TRUE(elf.ok());
  const std::string bytes = elf.data();
  const Incremental_view v = view_of(elf, &bytes);
  // The one PC-relative record, in .text.
  uint64_t r_offset = 0, found = 0;
  int64_t addend = 0;
  for (uint64_t rec = 0; rec + 24 <= v.relocs.size; rec += 24)
    if (v.word(v.relocs, rec) == 2) {
      ASSERT_EQ(elf.sections()[v.word(v.relocs, rec + 4)].name, ".text");
      r_offset = v.quad(v.relocs, rec + 8);
      addend = static_cast<int64_t>(v.quad(v.relocs, rec + 16));
      ++found;
    }
  ASSERT_EQ(found, 1u);
  const std::vector<test_elf::Sym> syms = elf.symbols();
  size_t counter = 0;
  while (counter < syms.size() && syms[counter].name != "counter") ++counter;
  ASSERT_LT(counter, syms.size());
  const uint64_t first_global = syms.size() - v.symtab.size / 4;

  Opened_base opened(bytes);
  ASSERT_NE(opened.base, nullptr);
  mandrel::Symbol_table &symtab = opened.symtab;
  mandrel::Layout &layout = opened.layout;
  std::unique_ptr<mandrel::Incremental_binary> &base = opened.base;
  const uint64_t moved_to = syms[counter].value + 0x100;
  mandrel::Symbol *sym = symtab.define_as_constant(
      "counter", nullptr, mandrel::Symbol_table::PREDEFINED, moved_to, 4, vadeda::STT_OBJECT,
      vadeda::STB_GLOBAL, vadeda::STV_DEFAULT, 0, false, false);
  ASSERT_NE(sym, nullptr);
  sym->set_symtab_index(static_cast<unsigned>(counter));
  base->add_global_symbol(static_cast<unsigned>(counter - first_global), sym);

  const std::string out = d_->file("moved.out");
  mandrel::Output_file of(out.c_str());
  ASSERT_TRUE(of.open_base_file(nullptr, true));
  base->apply_incremental_relocs(&symtab, &layout, &of);
  of.close();
  ASSERT_TRUE(mandrel::Output_file::deliver_finished());
  const test_elf::Section *text = elf.section(".text");
  const std::string updated = read_file(out);
  ASSERT_EQ(updated.size(), bytes.size());
  const uint64_t field = le(reinterpret_cast<const unsigned char *>(updated.data()) + text->offset +
                                r_offset, 4);
  EXPECT_EQ(static_cast<int32_t>(field),
            static_cast<int32_t>(moved_to + addend - (text->addr + r_offset)));
  // Nothing else changed.
  for (size_t i = 0; i < bytes.size(); ++i)
    if (i < text->offset + r_offset || i >= text->offset + r_offset + 4)
      ASSERT_EQ(updated[i], bytes[i]) << i;
}

// An object an update reuses unchanged: never read, its sections keep
// their places in the re-created output sections, its globals come back
// from the base's symbol table relative to those sections, its relocation
// records are taken over in one block and its locals come from the base.
TEST_F(Incremental_link_test, UnchangedObjectComesFromTheRecord) {
  ASSERT_TRUE(ok_);
  ASSERT_TRUE(compile_object(*d_, "kuse",
                          "extern int counter;\nstatic int bump = 2;\n"
                          "int read_counter(void) { return counter + bump++; }\n",
                          "-O1 -fno-pic"));
  const run_result r = mandrel("--incremental-full --entry=read_counter -o kept.out kuse.o lib.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const test_elf::Elf elf(d_->file("kept.out"));
  ASSERT_TRUE(elf.ok());
  const std::string bytes = elf.data();
  const Incremental_view v = view_of(elf, &bytes);
  const uint64_t info = v.word(v.inputs, 16 + 4);  // input 0 is kuse.o
  const uint64_t nsections = v.word(v.inputs, info), nlocals = v.word(v.inputs, info + 12);
  uint64_t text_index = 0, text_offset = 0;
  for (uint64_t k = 0; k < nsections; ++k)
    if (v.str(v.word(v.inputs, info + 32 + 24 * k)) == ".text") {
      text_index = k + 1;
      text_offset = v.quad(v.inputs, info + 32 + 24 * k + 8);
    }
  ASSERT_NE(text_index, 0u);
  uint64_t read_counter_value = 0;
  for (const test_elf::Sym &sym : elf.symbols())
    if (sym.name == "read_counter") read_counter_value = sym.value;

  Opened_base opened(bytes);
  ASSERT_NE(opened.base, nullptr);
  mandrel::Symbol_table &symtab = opened.symtab;
  mandrel::Layout &layout = opened.layout;
  std::unique_ptr<mandrel::Incremental_binary> &base = opened.base;
  base->reserve_layout(0);
  std::unique_ptr<mandrel::Object> obj(mandrel::make_sized_incremental_object(
      base.get(), 0, mandrel::INCREMENTAL_INPUT_OBJECT, base->get_input_reader(0)));
  ASSERT_EQ(obj->dynobj(), nullptr);
  EXPECT_TRUE(obj->is_incremental());
  EXPECT_EQ(base->input_object(0), obj.get());
  EXPECT_EQ(obj->shnum(), nsections + 1);
  // It is recorded again with its old time.
  layout.incremental_inputs()->report_object(obj.get(), 1, nullptr, nullptr);
  EXPECT_EQ(obj->get_mtime().seconds, base->get_input_reader(0)->get_mtime().seconds);
  obj->layout(&symtab, &layout, nullptr);
  obj->add_symbols(&symtab, nullptr, &layout);
  auto *relobj = static_cast<mandrel::Relobj *>(obj.get());
  const mandrel::Output_section *text = layout.find_output_section(".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(relobj->output_section(static_cast<unsigned>(text_index)), text);
  EXPECT_EQ(relobj->output_section_offset(static_cast<unsigned>(text_index)), text_offset);
  EXPECT_EQ(obj->section_name(static_cast<unsigned>(text_index)), ".text");
  // read_counter is defined in its own section, relative to it.
  auto *read_counter = static_cast<mandrel::Sized_symbol<64> *>(symtab.lookup("read_counter"));
  ASSERT_NE(read_counter, nullptr);
  EXPECT_EQ(read_counter->object(), obj.get());
  bool ordinary = false;
  EXPECT_EQ(read_counter->shndx(&ordinary), text_index);
  EXPECT_TRUE(ordinary);
  EXPECT_EQ(read_counter->value(), read_counter_value - text->address() - text_offset);
  // counter is only referenced here.
  mandrel::Symbol *counter = symtab.lookup("counter");
  ASSERT_NE(counter, nullptr);
  EXPECT_TRUE(counter->is_undefined());
  // The one record against counter is taken over.
  relobj->scan_relocs(&symtab, &layout, nullptr);
  EXPECT_EQ(layout.incremental_inputs()->get_reloc_count(), v.relocs.size / 24);
  // Its locals, bump among them, come from the base.
  mandrel::Stringpool pool, dynpool;
  relobj->count_local_symbols(&pool, &dynpool);
  EXPECT_EQ(relobj->local_symbol_count(), nlocals);
  EXPECT_NE(pool.find("bump", nullptr), nullptr);
}

// The addresses, offsets and sizes of an output's allocated sections, and
// the values of the named symbols, as the tests' reader finds them.
std::map<std::string, std::vector<uint64_t>> placement(const std::string &path,
                                                       const std::vector<std::string> &symbols) {
  std::map<std::string, std::vector<uint64_t>> out;
  const test_elf::Elf elf(path);
  EXPECT_TRUE(elf.ok()) << path;
  for (const test_elf::Section &s : elf.sections())
    if ((s.flags & 2) != 0 && (s.type == 1 || s.type == 8 || s.type == 14 || s.type == 15))
      out[s.name] = {s.addr, s.offset, s.size};
  for (const test_elf::Sym &sym : elf.symbols())
    for (const std::string &name : symbols)
      if (sym.name == name) out["symbol " + name] = {sym.value};
  return out;
}

// A real update of the C program after one object changed: the same line
// rewrites the output, which runs with the new code; what the unchanged
// objects, the archive member and the C library gave stays where it was,
// and none of those files is opened.  The changed object may read or
// define what unchanged code reaches through the GOT, and may grow into
// the patch space.
TEST_F(Incremental_link_test, UpdateRunsTheChangedObject) {
  ASSERT_TRUE(ok_);
  struct Step {
    const char *name, *source, *mode, *expected;
  } const steps[] = {
      {"full link", "int counter = 30;\nint twice(int x) { return 2 * x; }\n", "--incremental",
       "36 105 1\n"},
      {"new values", "int counter = 40;\nint twice(int x) { return 3 * x; }\n", "--incremental",
       "49 105 1\n"},
      {"more code, by --incremental-update",
       "int counter = 50;\nstatic int helper(int x) { return x * x + 1; }\n"
       "int twice(int x) { return helper(x) + helper(x + 1) - 11; }\n",
       "--incremental-update", "66 105 1\n"},
  };
  const std::vector<std::string> kept_symbols = {"main", "from_archive", "stdout", "environ"};
  std::map<std::string, std::vector<uint64_t>> before;
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    d_->dir().write("ulib.c", step.source);
    ASSERT_EQ(run_shell(d_->dir(), "clang -c -fno-asynchronous-unwind-tables -O1 ulib.c -o ulib.o").status, 0);
    const bool first = before.empty();
    const std::string line = "clang -no-pie --ld-path=" + quote(mandrel_path()) +
                             " -Wl,-z,norelro -Wl," + step.mode + " main.o ulib.o libm1.a -o uprog";
    const bool traced = !first && run_shell(d_->dir(), "strace -V").status == 0;
    const run_result r = run_shell(
        d_->dir(), traced ? std::string("ASAN_OPTIONS=detect_leaks=0 ") + trace_reads +
                                "-o trace.txt " + line
                          : line);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("cannot perform incremental link"), std::string::npos) << r.err;
    const run_result run = run_shell(d_->dir(), "./uprog");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, step.expected);
    const auto now = placement(d_->file("uprog"), kept_symbols);
    if (first) {
      before = now;
      continue;
    }
    for (const auto &[name, where] : before) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(now.count(name));
      EXPECT_EQ(now.at(name), where);
    }
    if (traced) {
      // What the linker opens once it has the base: the changed object
      // and the C library's link script, never an unchanged input (an
      // archive only for its magic, which says whether it is thin).
      const std::string trace = read_file(d_->file("trace.txt"));
      const size_t changed = trace.find("\"ulib.o\"");
      ASSERT_NE(changed, std::string::npos) << trace;
      const size_t line_start = trace.rfind('\n', changed) + 1;
      const std::string pid = trace.substr(line_start, trace.find(' ', line_start) - line_start);
      const size_t base = trace.find("\"uprog\"", trace.find("\n" + pid + " ") + 1);
      ASSERT_NE(base, std::string::npos) << trace;
      std::string after;  // the linker's own lines from then on
      for (size_t at = trace.rfind('\n', base) + 1; at < trace.size();) {
        const size_t end = trace.find('\n', at);
        const std::string l = trace.substr(at, end - at);
        if (l.compare(0, pid.size() + 1, pid + " ") == 0) after += l + "\n";
        if (end == std::string::npos) break;
        at = end + 1;
      }
      // libgcc.a is also named by -lgcc inside the compiler's libgcc_s.so
      // script, twice on clang's line.
      for (const char *unopened : {"main.o\"", "libc.so.6\"", "crt1.o\""})
        EXPECT_EQ(after.find(unopened), std::string::npos) << unopened << "\n" << after;
      for (const char *archive : {"libm1.a", "libgcc.a"})
        EXPECT_FALSE(read_beyond_magic(after, archive)) << archive << "\n" << after;
    }
  }
}

// An update's build ID is the digest of the whole file as it is, with the
// descriptor zeroed, as a full link's is (an update's copy holds its base's
// ID there until it is written): for each style that digests the file
// ("tree" over small and large chunks, "sha1", "md5"), from a full link and
// from an update, whether the update keeps the file's size or grows it.
TEST_F(Incremental_link_test, UpdateBuildIdIsTheDigestOfTheWholeFile) {
  ASSERT_TRUE(ok_);
  struct Step {
    const char *name, *source, *mode, *expected;
  } const steps[] = {
      {"full link", "int counter = 30;\nint twice(int x) { return 2 * x; }\n",
       "--incremental-full", "36 105 1\n"},
      {"new values", "int counter = 40;\nint twice(int x) { return 3 * x; }\n",
       "--incremental-update", "49 105 1\n"},
      {"more code",
       "int counter = 50;\nstatic int helper(int x) { return x * x + 1; }\n"
       "int twice(int x) { return helper(x) + helper(x + 1) - 11; }\n",
       "--incremental-update", "66 105 1\n"},
      {"back to less code", "int counter = 40;\nint twice(int x) { return 3 * x; }\n",
       "--incremental-update", "49 105 1\n"},
  };
  // The options, and the digest of the zeroed file `d` in Python.
  const std::string tree = "--build-id=tree -Wl,--build-id-min-file-size-for-treehash=1"
                           " -Wl,--build-id-chunk-size-for-treehash=";
  const std::string chunks = "hashlib.sha1(b\"\".join(hashlib.md5(d[i:i+n]).digest()"
                             " for i in range(0, len(d), n)))";
  struct Style {
    std::string options, digest;
    size_t size;
  } const styles[] = {
      {tree + "512", "n=512; h=" + chunks, 20},
      {tree + "4096", "n=4096; h=" + chunks, 20},
      {tree + "1048576", "n=1048576; h=" + chunks, 20},
      {"--build-id=sha1", "h=hashlib.sha1(d)", 20},
      {"--build-id=md5", "h=hashlib.md5(d)", 16},
  };
  for (const Style &style : styles) {
    SCOPED_TRACE(style.options);
    std::string previous;
    for (const Step &step : steps) {
      SCOPED_TRACE(step.name);
      d_->dir().write("blib.c", step.source);
      ASSERT_EQ(run_shell(d_->dir(), "clang -c -fno-asynchronous-unwind-tables -O1 blib.c -o blib.o").status, 0);
      const run_result r = run_shell(
          d_->dir(), "clang -no-pie --ld-path=" + quote(mandrel_path()) + " -Wl,-z,norelro -Wl," +
                         style.options + " -Wl," + step.mode + " main.o blib.o libm1.a -o bprog");
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("cannot perform incremental link"), std::string::npos) << r.err;
      const run_result run = run_shell(d_->dir(), "./bprog");
      EXPECT_EQ(run.out, step.expected);
      const test_elf::Elf f(d_->file("bprog"));
      ASSERT_TRUE(f.ok());
      const std::vector<test_elf::Note> notes = f.notes(".note.gnu.build-id");
      ASSERT_EQ(notes.size(), 1u);
      ASSERT_EQ(notes[0].desc.size(), style.size);
      std::string zeroed = f.data();
      zeroed.replace(notes[0].desc_offset, style.size, std::string(style.size, '\0'));
      d_->dir().write("bzeroed", zeroed);
      const run_result sum = run_shell(
          d_->dir(), "python3 -c 'import hashlib; d=open(\"bzeroed\",\"rb\").read(); " +
                         style.digest + "; print(h.hexdigest())'");
      ASSERT_EQ(sum.status, 0) << sum.err;
      std::string id;
      for (const unsigned char c : notes[0].desc) {
        static const char digits[] = "0123456789abcdef";
        id += digits[c >> 4];
        id += digits[c & 15];
      }
      EXPECT_EQ(sum.out.substr(0, 2 * style.size), id);
      // Each step changes the file, and so its ID.
      EXPECT_NE(id, previous);
      previous = id;
    }
  }
}

// The symbols an output lists, in order, with their bindings and types, as
// the tests' reader finds them.
std::vector<std::string> symbol_names(const test_elf::Elf &elf, const std::string &path) {
  std::vector<std::string> out;
  EXPECT_TRUE(elf.ok()) << path;
  if (!elf.ok()) return out;
  for (const test_elf::Sym &sym : elf.symbols())
    out.push_back("symbol " + sym.name + " " + std::to_string(sym.info));
  return out;
}

// The names an output gives: its symbols' (with their bindings and types),
// its recorded inputs' and their sections', as the tests' reader finds them.
std::vector<std::string> names_given(const std::string &path) {
  const test_elf::Elf elf(path);
  std::vector<std::string> out = symbol_names(elf, path);
  if (!elf.ok()) return out;
  const std::string bytes = elf.data();
  const Incremental_view v = view_of(elf, &bytes);
  const uint64_t n = v.word(v.inputs, 4);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t entry = 16 + 24 * i;
    out.push_back("input " + v.str(v.word(v.inputs, entry)));
    const uint64_t type = le(reinterpret_cast<const unsigned char *>(bytes.data()) +
                                 v.inputs.offset + entry + 20, 1);
    if (type != 1) continue;
    const uint64_t info = v.word(v.inputs, entry + 4);
    for (uint64_t k = 0; k < v.word(v.inputs, info); ++k)
      out.push_back("section " + v.str(v.word(v.inputs, info + 32 + 24 * k)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Updates name every symbol, input and input section as a full link of the
// same objects does, whether the changed object keeps its names (the new
// tables are then the base's), adds some or drops them.
TEST_F(Incremental_link_test, UpdatesNameWhatAFullLinkNames) {
  ASSERT_TRUE(ok_);
  struct Step {
    const char *name, *source, *expected;
  } const steps[] = {
      {"full link", "int counter = 30;\nint twice(int x) { return 2 * x; }\n", "36 105 1\n"},
      {"the same names", "int counter = 40;\nint twice(int x) { return 3 * x; }\n", "49 105 1\n"},
      {"the same names after an update", "int counter = 45;\nint twice(int x) { return 4 * x; }\n",
       "57 105 1\n"},
      {"a new global, a new local and a new section",
       "int counter = 50;\nstatic int helper(int x) { return x * x + 1; }\n"
       "__attribute__((section(\".text.extra\"))) int thrice(int x) { return 3 * x; }\n"
       "int twice(int x) { return helper(x) + thrice(x) - 13; }\n",
       "56 105 1\n"},
      {"names dropped again", "int counter = 40;\nint twice(int x) { return 3 * x; }\n",
       "49 105 1\n"},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    d_->dir().write("nlib.c", step.source);
    ASSERT_EQ(run_shell(d_->dir(), "clang -c -fno-asynchronous-unwind-tables -O1 nlib.c -o nlib.o").status, 0);
    for (const char *out : {"nprog", "nref"}) {
      const bool reference = std::strcmp(out, "nref") == 0;
      const run_result r = run_shell(
          d_->dir(), "clang -no-pie --ld-path=" + quote(mandrel_path()) + " -Wl,-z,norelro -Wl," +
                         (reference ? "--incremental-full" : "--incremental") +
                         " main.o nlib.o libm1.a -o " + out);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("cannot perform incremental link"), std::string::npos) << r.err;
      const run_result run = run_shell(d_->dir(), std::string("./") + out);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, step.expected);
    }
    const std::vector<std::string> updated = names_given(d_->file("nprog")),
                                   full = names_given(d_->file("nref"));
    std::vector<std::string> only_updated, only_full;
    std::set_difference(updated.begin(), updated.end(), full.begin(), full.end(),
                        std::back_inserter(only_updated));
    std::set_difference(full.begin(), full.end(), updated.begin(), updated.end(),
                        std::back_inserter(only_full));
    EXPECT_EQ(only_updated, std::vector<std::string>{});
    EXPECT_EQ(only_full, std::vector<std::string>{});
  }
}

// Names that the unchanged inputs' recorded globals bring back, met again
// after them: a changed object that now refers to what an unchanged one
// defines or defines what it only referred to, a second unchanged input
// naming the same globals, the linker's own symbols, -u and --defsym.  The
// update names each once, as a full link of the same objects does, and its
// program runs.
TEST_F(Incremental_link_test, RecordedNamesMetAgainByAnUpdate) {
  ASSERT_TRUE(ok_);
  const char *const kept_source = R"(
#include <stdio.h>
extern char __bss_start[], _end[];
int later(int);
int only_referred(int);
__attribute__((weak)) int maybe(int);
int kept_counter = 5;
int kept_value(void) { return kept_counter; }
int main(void) {
  printf("%d %d %d %d\n", later(2), only_referred(1), maybe ? maybe(3) : -1, _end >= __bss_start);
  return 0;
}
)";
  const char *const second_source =
      "extern int kept_counter;\nint later(int);\n"
      "int only_referred(int x) { return later(x) + kept_counter; }\n";
  struct Case {
    const char *name, *options, *first, *second, *expected;
  } const cases[] = {
      {"a new reference and a new global", "", "int later(int x) { return x; }\n",
       "int kept_value(void);\nint later(int x) { return 10 * x + kept_value(); }\n"
       "int never_named_before(void) { return 1; }\n",
       "25 20 -1 1\n"},
      // An exported name keeps .gnu.hash from growing from no hashed name
      // to one: a table that grows has no room in an update.
      {"a definition of what the base left undefined", "-Wl,--export-dynamic-symbol=kept_value",
       "int later(int x) { return x; }\n",
       "extern int kept_counter;\nint later(int x) { return x + kept_counter; }\n"
       "int maybe(int x) { return 2 * x; }\n",
       "7 11 6 1\n"},
      {"-u and --defsym", "-Wl,-u,kept_value -Wl,--defsym=alias_value=kept_value",
       "int later(int x) { return x; }\n",
       "int alias_value(void);\nint later(int x) { return x + alias_value(); }\n",
       "7 11 -1 1\n"},
  };
  ASSERT_TRUE(compile_object(*d_, "rkept", kept_source, "-O1 -fno-pie"));
  ASSERT_TRUE(compile_object(*d_, "rsecond", second_source, "-O1 -fno-pie"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto link_with = [&](const char *source, const char *mode, const char *out) {
      d_->dir().write("rchanged.c", source);
      EXPECT_EQ(run_shell(d_->dir(), "clang -c -fno-asynchronous-unwind-tables -O1 -fno-pie rchanged.c -o rchanged.o").status, 0);
      const run_result r = run_shell(
          d_->dir(), "clang -no-pie --ld-path=" + quote(mandrel_path()) + " -Wl,-z,norelro -Wl," +
                         mode + " " + c.options + " rkept.o rchanged.o rsecond.o -o " + out);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("cannot perform incremental link"), std::string::npos) << r.err;
    };
    link_with(c.first, "--incremental-full", "rprog");
    link_with(c.second, "--incremental-update", "rprog");
    link_with(c.second, "--incremental-full", "rref");
    for (const char *out : {"./rprog", "./rref"}) {
      const run_result run = run_shell(d_->dir(), out);
      EXPECT_EQ(run.status, 0) << out;
      EXPECT_EQ(run.out, c.expected) << out;
    }
    EXPECT_EQ(names_given(d_->file("rprog")), names_given(d_->file("rref")));
  }
}

// What an output names in its tables' order: its symbols (with their
// bindings and types), its recorded inputs, and every string of the
// record's string table.
std::vector<std::string> names_in_order(const std::string &path) {
  const test_elf::Elf elf(path);
  std::vector<std::string> out = symbol_names(elf, path);
  if (!elf.ok()) return out;
  const std::string bytes = elf.data();
  const Incremental_view v = view_of(elf, &bytes);
  for (uint64_t i = 0, n = v.word(v.inputs, 4); i < n; ++i)
    out.push_back("input " + v.str(v.word(v.inputs, 16 + 24 * i)));
  for (uint64_t off = 0; off < v.strtab.size; off += v.str(off).size() + 1)
    out.push_back("string " + v.str(off));
  return out;
}

// An update whose changed object keeps its names lists its symbols, its
// inputs and the record's strings in the order of its base, the first
// update after a full link as much as a later one: the linker's own
// symbols (_DYNAMIC before _GLOBAL_OFFSET_TABLE_) and a group's unchanged
// archive, whose record ends with the group (the C library's script
// names one before the dynamic linker).
TEST_F(Incremental_link_test, UpdatesKeepTheBaseOrder) {
  ASSERT_TRUE(ok_);
  struct Case {
    const char *name, *inputs;
  } const cases[] = {
      {"archive alone", "main.o olib.o libm1.a"},
      {"archive in a group", "main.o -Wl,--start-group libm1.a olib.o -Wl,--end-group"},
  };
  const char *const sources[] = {"int counter = 30;\nint twice(int x) { return 2 * x; }\n",
                                 "int counter = 40;\nint twice(int x) { return 3 * x; }\n",
                                 "int counter = 45;\nint twice(int x) { return 4 * x; }\n"};
  const char *const expected[] = {"36 105 1\n", "49 105 1\n", "57 105 1\n"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> before;
    for (int step = 0; step < 3; ++step) {
      SCOPED_TRACE(step);
      d_->dir().write("olib.c", sources[step]);
      ASSERT_EQ(run_shell(d_->dir(), "clang -c -fno-asynchronous-unwind-tables -O1 olib.c -o olib.o").status, 0);
      const run_result r = run_shell(
          d_->dir(), "clang -no-pie --ld-path=" + quote(mandrel_path()) + " -Wl,-z,norelro -Wl," +
                         (step == 0 ? "--incremental-full " : "--incremental-update ") +
                         c.inputs + " -o oprog");
      ASSERT_EQ(r.status, 0) << r.err;
      const run_result run = run_shell(d_->dir(), "./oprog");
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, expected[step]);
      const std::vector<std::string> names = names_in_order(d_->file("oprog"));
      if (step > 0) EXPECT_EQ(names, before);
      before = names;
    }
  }
}

// Each recorded object's input sections as its record entry lists them:
// the name, the output section's name, the offset in it and the size.
std::map<std::string, std::vector<std::string>> recorded_sections(const std::string &path) {
  std::map<std::string, std::vector<std::string>> out;
  const test_elf::Elf elf(path);
  EXPECT_TRUE(elf.ok()) << path;
  if (!elf.ok()) return out;
  const std::string bytes = elf.data();
  const Incremental_view v = view_of(elf, &bytes);
  const std::vector<test_elf::Section> sections = elf.sections();
  for (uint64_t i = 0, n = v.word(v.inputs, 4); i < n; ++i) {
    const uint64_t entry = 16 + 24 * i;
    const uint64_t type = le(reinterpret_cast<const unsigned char *>(bytes.data()) +
                                 v.inputs.offset + entry + 20, 1);
    if (type != 1) continue;  // objects only
    const uint64_t info = v.word(v.inputs, entry + 4);
    std::vector<std::string> &list = out[v.str(v.word(v.inputs, entry))];
    for (uint64_t k = 0, nsections = v.word(v.inputs, info); k < nsections; ++k) {
      const uint64_t p = info + 32 + 24 * k;
      const uint64_t shndx = v.word(v.inputs, p + 4);
      list.push_back(v.str(v.word(v.inputs, p)) + " in " +
                     (shndx < sections.size() ? sections[shndx].name : "?") + " at " +
                     std::to_string(v.quad(v.inputs, p + 8)) + " size " +
                     std::to_string(v.quad(v.inputs, p + 16)));
    }
  }
  return out;
}

// An update records the unchanged objects' input sections as its base did,
// whether the record's strings still follow the base's table when their
// turn comes (a changed object that keeps its names, or comes after them)
// or left it before (a changed object with a new section before them), and
// a further update reads those entries back: each program runs.
TEST_F(Incremental_link_test, UnchangedObjectsKeepTheirSectionEntries) {
  ASSERT_TRUE(ok_);
  ASSERT_TRUE(compile_object(*d_, "smid",
                          "int mid_a(int x) { return x + 1; }\nint mid_b(int x) { return x * 3; }\n"
                          "int mid_value = 4;\n",
                          "-O1 -fno-pie -ffunction-sections -fdata-sections"));
  ASSERT_TRUE(compile_object(*d_, "smain",
                          "#include <stdio.h>\nint first(int);\nint last(int);\n"
                          "int mid_a(int);\nint mid_b(int);\nextern int mid_value;\n"
                          "int main(void) {\n"
                          "  printf(\"%d\\n\", first(1) + last(2) + mid_a(3) + mid_b(mid_value));\n"
                          "  return 0;\n}\n",
                          "-O1 -fno-pie -ffunction-sections"));
  struct Step {
    const char *name, *changed, *source, *expected;
  } const steps[] = {
      {"full link", nullptr, nullptr, "25\n"},
      {"the last object changes", "slast", "int last(int x) { return 5 * x; }\n", "27\n"},
      {"the first object changes keeping its names", "sfirst",
       "int first(int x) { return x + 7; }\n", "34\n"},
      {"the first object gains a section", "sfirst",
       "static int __attribute__((noinline)) brand_new(int x) { return x * x + 2; }\n"
       "int first(int x) { return brand_new(x) + 8; }\n",
       "37\n"},
      {"the first object changes again", "sfirst", "int first(int x) { return x; }\n", "27\n"},
  };
  const char *const flags = "-O1 -fno-pie -ffunction-sections";
  ASSERT_TRUE(compile_object(*d_, "sfirst", "int first(int x) { return x; }\n", flags));
  ASSERT_TRUE(compile_object(*d_, "slast", "int last(int x) { return 4 * x; }\n", flags));
  std::map<std::string, std::vector<std::string>> before;
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    if (step.changed != nullptr) ASSERT_TRUE(compile_object(*d_, step.changed, step.source, flags));
    const run_result r = run_shell(
        d_->dir(), "clang -no-pie --ld-path=" + quote(mandrel_path()) + " -Wl,-z,norelro -Wl," +
                       (step.changed == nullptr ? "--incremental-full" : "--incremental-update") +
                       " smain.o sfirst.o smid.o slast.o -o sprog");
    ASSERT_EQ(r.status, 0) << r.err;
    const run_result run = run_shell(d_->dir(), "./sprog");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, step.expected);
    const auto now = recorded_sections(d_->file("sprog"));
    ASSERT_TRUE(now.count("smid.o"));
    EXPECT_GE(now.at("smid.o").size(), 3u);
    for (const auto &[name, entries] : before) {
      if (step.changed != nullptr && name == std::string(step.changed) + ".o") continue;
      SCOPED_TRACE(name);
      ASSERT_TRUE(now.count(name));
      EXPECT_EQ(now.at(name), entries);
    }
    before = now;
  }
}

// A base whose record names an unchanged object's later section by a string
// the table holds further on (another object's section name): the update's
// strings follow the base's table into that object's names and leave it
// there, and the object's entries are recorded again one by one with the
// names they had.  The program runs, and each unchanged object's entries,
// names included, are its base's.
TEST_F(Incremental_link_test, SectionNamesLeaveTheBaseTableMidway) {
  ASSERT_TRUE(ok_);
  const char *const flags = "-O1 -fno-pie -ffunction-sections";
  ASSERT_TRUE(compile_object(*d_, "wmain",
                          "#include <stdio.h>\nint first(int);\nint mid_a(int);\n"
                          "int mid_b(int);\nint last(int);\n"
                          "int main(void) {\n"
                          "  printf(\"%d\\n\", first(1) + mid_a(2) + mid_b(3) + last(4));\n"
                          "  return 0;\n}\n",
                          flags));
  ASSERT_TRUE(compile_object(*d_, "wfirst", "int first(int x) { return x + 1; }\n", flags));
  ASSERT_TRUE(compile_object(*d_, "wmid",
                          "int mid_a(int x) { return x * 2; }\n"
                          "int mid_b(int x) { return x * 3; }\n",
                          flags));
  ASSERT_TRUE(compile_object(*d_, "wlast", "int last(int x) { return x * 5; }\n", flags));
  const std::string line = "clang -no-pie --ld-path=" + quote(mandrel_path()) +
                           " -Wl,-z,norelro -Wl,%s wmain.o wfirst.o wmid.o wlast.o -o wprog";
  auto link_with = [&](const char *mode) {
    std::string l = line;
    l.replace(l.find("%s"), 2, mode);
    return run_shell(d_->dir(), l);
  };
  run_result r = link_with("--incremental-full");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run_shell(d_->dir(), "./wprog").out, "35\n");
  // The name words of wmid.o's ".text.mid_b" and wlast.o's ".text.last".
  std::string bytes;
  uint64_t mid_b = 0, last = 0;
  {
    const test_elf::Elf elf(d_->file("wprog"));
    ASSERT_TRUE(elf.ok());
    bytes = elf.data();
    const Incremental_view v = view_of(elf, &bytes);
    for (uint64_t i = 0, n = v.word(v.inputs, 4); i < n; ++i) {
      const uint64_t entry = 16 + 24 * i, info = v.word(v.inputs, entry + 4);
      const std::string file = v.str(v.word(v.inputs, entry));
      if (file != "wmid.o" && file != "wlast.o") continue;
      for (uint64_t k = 0, nsections = v.word(v.inputs, info); k < nsections; ++k) {
        const uint64_t p = v.inputs.offset + info + 32 + 24 * k;
        const std::string name = v.str(v.word(v.inputs, p - v.inputs.offset));
        if (file == "wmid.o" && name == ".text.mid_b") mid_b = p;
        if (file == "wlast.o" && name == ".text.last") last = p;
      }
    }
  }
  ASSERT_NE(mid_b, 0u);
  ASSERT_NE(last, 0u);
  put32(&bytes, mid_b, static_cast<uint32_t>(le(
                           reinterpret_cast<const unsigned char *>(bytes.data()) + last, 4)));
  d_->dir().write("wprog", bytes);
  const auto base = recorded_sections(d_->file("wprog"));
  ASSERT_TRUE(base.count("wmid.o"));
  ASSERT_EQ(std::count_if(base.at("wmid.o").begin(), base.at("wmid.o").end(),
                          [](const std::string &s) { return s.starts_with(".text.last in "); }),
            1);
  // The first object changes keeping its names, so that the strings still
  // follow the table when wmid.o's turn comes.
  ASSERT_TRUE(compile_object(*d_, "wfirst", "int first(int x) { return x + 2; }\n", flags));
  r = link_with("--incremental-update");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run_shell(d_->dir(), "./wprog").out, "36\n");
  const auto now = recorded_sections(d_->file("wprog"));
  for (const char *unchanged : {"wmain.o", "wmid.o", "wlast.o"}) {
    SCOPED_TRACE(unchanged);
    ASSERT_TRUE(now.count(unchanged) && base.count(unchanged));
    EXPECT_EQ(now.at(unchanged), base.at(unchanged));
  }
}

// An archive that a script names as -lNAME comes from the record as well,
// and is not read past its magic; a script named twice names it twice, and
// the second time stands for the second record (no member), not the first
// one again.
TEST_F(Incremental_link_test, ArchiveAScriptNamesByLibraryIsReused) {
  ASSERT_TRUE(ok_);
  d_->dir().write("m1.t", "INPUT(-lm1)\n");
  const char *const sources[] = {"int counter = 30;\nint twice(int x) { return 2 * x; }\n",
                                 "int counter = 40;\nint twice(int x) { return 3 * x; }\n"};
  const char *const expected[] = {"36 105 1\n", "49 105 1\n"};
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step);
    d_->dir().write("slib.c", sources[step]);
    ASSERT_EQ(run_shell(d_->dir(), "clang -c -fno-asynchronous-unwind-tables -O1 slib.c -o slib.o").status, 0);
    const std::string line = "clang -no-pie --ld-path=" + quote(mandrel_path()) +
                             " -Wl,-z,norelro -Wl," +
                             (step == 0 ? "--incremental-full" : "--incremental-update") +
                             " main.o slib.o -L. m1.t m1.t -o sprog";
    const bool traced = step == 1 && run_shell(d_->dir(), "strace -V").status == 0;
    const run_result r = run_shell(
        d_->dir(), traced ? std::string("ASAN_OPTIONS=detect_leaks=0 ") + trace_reads +
                                "-o strace.txt " + line
                          : line);
    ASSERT_EQ(r.status, 0) << r.err;
    const run_result run = run_shell(d_->dir(), "./sprog");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expected[step]);
    if (traced) {
      const std::string trace = read_file(d_->file("strace.txt"));
      EXPECT_NE(trace.find("\"slib.o\""), std::string::npos) << trace;
      EXPECT_FALSE(read_beyond_magic(trace, "libm1.a")) << trace;
    }
  }
}

// Updates that cannot keep the previous layout, or could link wrongly,
// are not made: --incremental links in full instead, saying why, and
// --incremental-update stops with the fallback status, the previous
// output as it was and no copy of it left.  The changed object needs a
// member the unchanged archive did not give before, a function the record
// of the C library does not have, more code than the patch space holds,
// or a new section where kept contents lie.
TEST_F(Incremental_link_test, UpdatesThatCannotBeMadeStop) {
  ASSERT_TRUE(ok_);
  std::string long_body;
  for (int i = 0; i < 40; ++i) long_body += "x = x * 3 + " + std::to_string(i) + "; ";
  struct Case {
    const char *name;
    std::string source, why;
  } const cases[] = {
      {"member not linked before",
       "int never_linked(void);\nint counter = 30;\n"
       "int twice(int x) { return never_linked() * x; }\n",
       "undefined symbol 'never_linked' may be defined in unchanged archive libm1.a"},
      {"new library function",
       "#include <stdlib.h>\nint counter = 30;\nint twice(int x) { return x + (rand() & 0); }\n",
       "out of patch space (PLT)"},
      {"code past the patch space",
       "int counter = 30;\nint twice(int x) { " + long_body + "return x; }\n",
       "out of patch space in section .text"},
      {"new section over kept contents",
       "int counter = 30;\n__attribute__((section(\".mydata\"))) int extra = 1;\n"
       "int twice(int x) { return x + extra; }\n",
       "out of patch space for section .mydata"},
  };
  // The driver keeps what a failed link leaves only with -save-temps.
  const std::string line = "clang -no-pie --ld-path=" + quote(mandrel_path()) +
                           " -Wl,-z,norelro -save-temps main.o slib.o libm1.a ";
  for (const char *mode : {"-Wl,--incremental", "-Wl,--incremental-update"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(mode) + ": " + c.name);
      d_->dir().write("slib.c", lib_source);
      ASSERT_EQ(run_shell(d_->dir(), "clang -c -fno-asynchronous-unwind-tables -O1 slib.c -o slib.o").status, 0);
      run_result r = run_shell(d_->dir(), line + "-Wl,--incremental-full -o sprog");
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string base = read_file(d_->file("sprog"));
      d_->dir().write("slib.c", c.source);
      ASSERT_EQ(run_shell(d_->dir(), "clang -c -fno-asynchronous-unwind-tables -O0 slib.c -o slib.o").status, 0);
      r = run_shell(d_->dir(), line + mode + " -o sprog");
      if (std::string(mode) == "-Wl,--incremental") {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("cannot perform incremental link: " + c.why +
                             "\nlinking with --incremental-full\n"),
                  std::string::npos)
            << r.err;
        ASSERT_EQ(run_shell(d_->dir(), line + "-o sfull").status, 0);
        const run_result full = run_shell(d_->dir(), "./sfull"),
                         relinked = run_shell(d_->dir(), "./sprog");
        EXPECT_EQ(relinked.status, 0);
        EXPECT_EQ(relinked.out, full.out);
      } else {
        EXPECT_NE(r.err.find(mandrel_path() + ": fatal error: " + c.why +
                             "; relink with --incremental-full\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(read_file(d_->file("sprog")) == base);
      }
      // Nor a copy of the base.
      const run_result ls = run_shell(d_->dir(), "ls -a");
      EXPECT_EQ(ls.out.find(".sprog.tmp"), std::string::npos) << ls.out;
    }
  }
}

// A program that calls nothing through a PLT has none, and an update
// makes none for it: its code keeps its place and the new code runs.
TEST_F(Incremental_link_test, UpdateOfAProgramWithoutPlt) {
  ASSERT_TRUE(ok_);
  d_->dir().write("nmain.c", "int twice(int);\nint main(void) { return twice(20); }\n");
  ASSERT_EQ(run_shell(d_->dir(), "clang -c -fno-asynchronous-unwind-tables -O1 -fno-pie nmain.c").status, 0);
  const std::string line = "timeout 120 clang -no-pie --ld-path=" + quote(mandrel_path()) +
                           " -Wl,-z,norelro nmain.o nlib.o -o nprog ";
  for (const auto &[source, mode, status] :
       {std::tuple<const char *, const char *, int>{"int twice(int x) { return 2 * x; }\n",
                                                    "-Wl,--incremental", 40},
        {"int twice(int x) { return 3 * x; }\n", "-Wl,--incremental-update", 60}}) {
    SCOPED_TRACE(mode);
    d_->dir().write("nlib.c", source);
    ASSERT_EQ(run_shell(d_->dir(), "clang -c -fno-asynchronous-unwind-tables -O1 nlib.c").status, 0);
    const run_result r = run_shell(d_->dir(), line + mode);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test_elf::Elf(d_->file("nprog")).section(".plt"), nullptr);
    EXPECT_EQ(run_shell(d_->dir(), "./nprog").status, status);
  }
}

// Data the changed object defines and unchanged code reads through its
// GOT, a TLS variable among it, comes from the new definitions.
TEST_F(Incremental_link_test, UpdateFollowsDataThroughTheGot) {
  ASSERT_TRUE(ok_);
  run_result r = link_gprog(d_);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(compile_object(*d_, "gdata", "int shared_value = 51;\n__thread int tls_value = 17;\n",
                          "-O1 -fpic"));
  r = run_shell(d_->dir(), "timeout 120 clang -no-pie --ld-path=" + quote(mandrel_path()) +
                               " -Wl,-z,norelro -Wl,--incremental-update guse.o gdata.o -o gprog");
  ASSERT_EQ(r.status, 0) << r.err;
  const run_result run = run_shell(d_->dir(), "./gprog");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "52 18\n");
}

// The globals of an input, of every kind, come out in .symtab with the
// type, binding, visibility and size they were given, whether the input
// is linked ordinarily, by a full incremental link or as an unchanged
// input of an update (its globals then come from the record); hidden ones
// are made local.  Each program prints what the globals hold.
TEST_F(Incremental_link_test, GlobalsKeepWhatTheirInputGaveThem) {
  ASSERT_TRUE(ok_);
  const char *const kinds_source =
      "int data_object = 5;\n"
      "long data_array[8] = {1, 2};\n"
      "__attribute__((weak)) int weak_value = 7;\n"
      "int plain_function(int x) { return x + 1; }\n"
      "__attribute__((weak)) int weak_function(int x) { return x + 2; }\n"
      "__attribute__((visibility(\"protected\"))) int protected_value = 9;\n"
      "__attribute__((visibility(\"hidden\"))) int hidden_value = 13;\n"
      "int read_hidden(void) { return hidden_value; }\n"
      "__thread int tls_value = 11;\n"
      "int common_value;\n";
  ASSERT_TRUE(compile_object(*d_, "kinds", kinds_source, "-O1 -fcommon"));
  constexpr int local = 0, global = 1, weak = 2;
  constexpr int object = 1, function = 2, tls = 6;
  constexpr int default_visibility = 0, hidden = 2, protected_visibility = 3;
  struct Case {
    const char *name;
    int input_type, type, bind, visibility;
    bool input_common;
  } const cases[] = {
      {"data_object", object, object, global, default_visibility, false},
      {"data_array", object, object, global, default_visibility, false},
      {"weak_value", object, object, weak, default_visibility, false},
      {"plain_function", function, function, global, default_visibility, false},
      {"weak_function", function, function, weak, default_visibility, false},
      {"protected_value", object, object, global, protected_visibility, false},
      {"hidden_value", object, object, local, hidden, false},
      {"tls_value", tls, tls, global, default_visibility, false},
      {"common_value", object, object, global, default_visibility, true},
  };
  constexpr uint16_t common_index = 0xfff2;
  // The truth about each global, from the object's own table.
  std::map<std::string, test_elf::Sym> given;
  {
    const test_elf::Elf elf(d_->file("kinds.o"));
    ASSERT_TRUE(elf.ok());
    for (const test_elf::Sym &s : elf.symbols())
      if (s.bind() != local) given[s.name] = s;
  }
  const char *const steps[] = {"", "-Wl,--incremental-full", "-Wl,--incremental-update"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(steps[k]);
    // A changed main, so that the update enters kinds.o from the record.
    d_->dir().write("kmain.c",
                    "#include <stdio.h>\n"
                    "extern int data_object, weak_value, protected_value, common_value;\n"
                    "extern long data_array[8];\n"
                    "extern __thread int tls_value;\n"
                    "int plain_function(int), weak_function(int), read_hidden(void);\n"
                    "int main(void) {\n"
                    "  common_value = " + std::to_string(k) + ";\n"
                    "  printf(\"%d\\n\", data_object + (int)data_array[1] + weak_value +\n"
                    "         plain_function(1) + weak_function(1) + protected_value +\n"
                    "         read_hidden() + tls_value + common_value);\n"
                    "  return 0;\n"
                    "}\n");
    ASSERT_EQ(run_shell(d_->dir(), "clang -c -fno-asynchronous-unwind-tables -O1 -fno-pie kmain.c -o kmain.o").status, 0);
    const run_result r =
        run_shell(d_->dir(), "timeout 120 clang -no-pie --ld-path=" + quote(mandrel_path()) +
                                 " -Wl,-z,norelro " + steps[k] + " kmain.o kinds.o -o kprog");
    ASSERT_EQ(r.status, 0) << r.err;
    const run_result run = run_shell(d_->dir(), "./kprog");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::to_string(5 + 2 + 7 + 2 + 3 + 9 + 13 + 11 + k) + "\n");
    const test_elf::Elf elf(d_->file("kprog"));
    ASSERT_TRUE(elf.ok());
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(given.count(c.name), 1u);
      const test_elf::Sym &in = given[c.name];
      EXPECT_EQ(in.info & 0xf, c.input_type);
      EXPECT_EQ(in.shndx == common_index, c.input_common);
      int seen = 0;
      for (const test_elf::Sym &s : elf.symbols()) {
        if (s.name != c.name) continue;
        ++seen;
        EXPECT_EQ(s.info & 0xf, c.type);
        EXPECT_EQ(s.bind(), c.bind);
        EXPECT_EQ(s.other & 3, c.visibility);
        EXPECT_EQ(s.size, in.size);
        // A thread-local symbol's value is its offset in the TLS block.
        if (c.type != tls) EXPECT_NE(s.value, 0u);
        EXPECT_NE(s.shndx, 0u);
      }
      EXPECT_EQ(seen, 1);
    }
  }
}

// An update takes over the base's .symtab entries of the globals that
// unchanged objects still define; every other entry is made again.  A
// chain of updates where the changed object, linked before the unchanged
// one, adds globals (moving the unchanged object's to later indexes),
// drops them, overrides the unchanged object's weak definitions, and
// refers to an unchanged global as hidden (making it local).  Each program
// prints the addresses of the globals it reaches; each must be the value
// of the one entry of its name, in a section that holds it, of the binding
// the step expects; and the unchanged objects' sections are recorded as
// their base recorded them.
TEST_F(Incremental_link_test, UpdatesKeepOrRemakeTheGlobalsEntries) {
  ASSERT_TRUE(ok_);
  ASSERT_TRUE(compile_object(*d_, "tmain",
                          "#include <stdio.h>\n"
                          "extern int kept_data, kept_weak_data;\n"
                          "int kept_weak(int), kept_function(int);\n"
                          "void changing_report(void);\n"
                          "int main(void) {\n"
                          "  printf(\"kept_data %lx\\nkept_weak_data %lx\\nkept_weak %lx\\n"
                          "kept_function %lx\\n\", (unsigned long)&kept_data,\n"
                          "         (unsigned long)&kept_weak_data, (unsigned long)kept_weak,\n"
                          "         (unsigned long)kept_function);\n"
                          "  changing_report();\n"
                          "  printf(\"= %d %d %d\\n\", kept_weak(1), kept_function(kept_data),\n"
                          "         kept_weak_data);\n"
                          "  return 0;\n"
                          "}\n",
                          "-O1 -fno-pie"));
  ASSERT_TRUE(compile_object(*d_, "tkept",
                          "int kept_data = 5;\n"
                          "__attribute__((weak)) int kept_weak_data = 70;\n"
                          "__attribute__((weak)) int kept_weak(int x) { return x + 1000; }\n"
                          "int kept_function(int x) { return x * 2; }\n",
                          "-O1 -fno-pie"));
  constexpr int local = 0, global = 1, weak = 2;
  struct Step {
    const char *name, *mode;
    int extras;
    bool overrides, hidden;
    const char *result;
  } const steps[] = {
      {"full link", "--incremental-full", 0, false, false, "= 1001 10 70"},
      {"the same names", "--incremental-update", 0, false, false, "= 1001 10 70"},
      {"globals added before the unchanged ones", "--incremental-update", 3, false, false,
       "= 1001 10 70"},
      {"the added globals dropped", "--incremental-update", 0, false, false, "= 1001 10 70"},
      {"weak definitions overridden", "--incremental-update", 0, true, false, "= 2001 10 80"},
      {"overridden, with globals added", "--incremental-update", 2, true, false, "= 2001 10 80"},
      {"a new base", "--incremental-full", 0, false, false, "= 1001 10 70"},
      {"an unchanged global referred to as hidden", "--incremental-update", 0, false, true,
       "= 1001 10 70"},
  };
  int serial = 0;
  std::map<std::string, std::vector<std::string>> based;  // by the last full link
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    // The space the full link leaves for growth: the pad shrinks by what
    // the step adds.
    std::string source = "#include <stdio.h>\nint pad[" + std::to_string(64 - step.extras - 2) +
                         "] = {1};\n";
    for (int i = 0; i < step.extras; ++i)
      source += "int extra_" + std::to_string(i) + " = " + std::to_string(i + 1) + ";\n";
    if (step.overrides)
      source += "int kept_weak(int x) { return x + 2000; }\nint kept_weak_data = 80;\n";
    if (step.hidden) source += "extern int kept_data __attribute__((visibility(\"hidden\")));\n";
    source += "void changing_report(void) {\n";
    for (int i = 0; i < step.extras; ++i)
      source += "  printf(\"extra_" + std::to_string(i) + " %lx\\n\", (unsigned long)&extra_" +
                std::to_string(i) + ");\n";
    if (step.hidden) source += "  printf(\"seen %d\\n\", kept_data);\n";
    source += "  printf(\"changing_report %lx\\n\", (unsigned long)changing_report);\n"
              "  printf(\"step " + std::to_string(serial++) + "\\n\");\n}\n";
    ASSERT_TRUE(compile_object(*d_, "tchanging", source, "-O1 -fno-pie"));
    const run_result r = run_shell(
        d_->dir(), "timeout 120 clang -no-pie --ld-path=" + quote(mandrel_path()) +
                       " -Wl,-z,norelro -Wl," + step.mode +
                       " -Wl,--incremental-patch=100 tmain.o tchanging.o tkept.o -o tprog");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("cannot perform incremental link"), std::string::npos) << r.err;
    const run_result run = run_shell(d_->dir(), "./tprog");
    ASSERT_EQ(run.status, 0);
    ASSERT_NE(run.out.find(std::string(step.result) + "\n"), std::string::npos) << run.out;
    const test_elf::Elf elf(d_->file("tprog"));
    ASSERT_TRUE(elf.ok());
    const std::vector<test_elf::Sym> syms = elf.symbols();
    int printed = 0;
    for (size_t at = 0; at < run.out.size();) {
      const size_t end = run.out.find('\n', at);
      const std::string l = run.out.substr(at, end - at);
      at = end == std::string::npos ? run.out.size() : end + 1;
      const size_t space = l.find(' ');
      const std::string name = l.substr(0, space);
      if (name == "=" || name == "seen" || name == "step") continue;
      SCOPED_TRACE(name);
      ++printed;
      const uint64_t address = std::stoull(l.substr(space + 1), nullptr, 16);
      int seen = 0;
      for (const test_elf::Sym &sym : syms) {
        if (sym.name != name) continue;
        ++seen;
        EXPECT_EQ(sym.value, address);
        ASSERT_LT(sym.shndx, elf.sections().size());
        const test_elf::Section &in = elf.sections()[sym.shndx];
        EXPECT_TRUE(in.addr <= address && address < in.addr + in.size) << in.name;
        int bind = global;
        if (step.hidden && name == "kept_data")
          bind = local;
        else if (!step.overrides && (name == "kept_weak" || name == "kept_weak_data"))
          bind = weak;
        EXPECT_EQ(sym.bind(), bind);
      }
      EXPECT_EQ(seen, 1);
    }
    EXPECT_EQ(printed, 5 + step.extras);
    // The unchanged objects' record entries for their sections stay the
    // base's, whether their blocks stay where they were or move.
    const auto recorded = recorded_sections(d_->file("tprog"));
    for (const char *unchanged : {"tmain.o", "tkept.o"}) {
      SCOPED_TRACE(unchanged);
      ASSERT_TRUE(recorded.count(unchanged));
      EXPECT_FALSE(recorded.at(unchanged).empty());
      if (std::strcmp(step.mode, "--incremental-update") == 0 && based.count(unchanged))
        EXPECT_EQ(recorded.at(unchanged), based.at(unchanged));
    }
    if (std::strcmp(step.mode, "--incremental-full") == 0) based = recorded;
  }
}

// Each entry of an output's .symtab as the tests' reader finds it: name,
// binding, type, visibility, size and the name of the section it lies in.
std::string symtab_entry(const test_elf::Elf &elf, const test_elf::Sym &sym) {
  std::string where;
  if (sym.shndx == 0)
    where = "UND";
  else if (sym.shndx == 0xfff1)
    where = "ABS";
  else if (sym.shndx == 0xfff2)
    where = "COM";
  else if (sym.shndx < elf.sections().size())
    where = elf.sections()[sym.shndx].name;
  else
    where = "bad index " + std::to_string(sym.shndx);
  return sym.name + " bind " + std::to_string(sym.bind()) + " type " +
         std::to_string(sym.info & 0xf) + " vis " + std::to_string(sym.other & 3) + " size " +
         std::to_string(sym.size) + " in " + where;
}

// Every .symtab entry of an output, so described, sorted.
std::vector<std::string> symtab_entries(const test_elf::Elf &elf) {
  std::vector<std::string> entries;
  for (const test_elf::Sym &sym : elf.symbols()) entries.push_back(symtab_entry(elf, sym));
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Edits of one object of a program of three objects, each updated from the
// same base, itself an update of a full incremental link (so that the
// unchanged objects' globals can keep their entries).  Each updated program
// runs and prints what the edit makes it print; its .symtab has, entry for
// entry, what a full incremental link of the edited objects has (names,
// bindings, types, visibilities, sizes, sections); and every global that an
// unchanged object defines keeps the value it had in the base.
TEST_F(Incremental_link_test, UpdatesAfterEditsOfOneObjectMatchAFullLink) {
  ASSERT_TRUE(ok_);
  const char *const emain =
      "#include <stdio.h>\n"
      "int util_add(int), edit_value(void), util_parse(const char *);\n"
      "int main(void) {\n"
      "  printf(\"%d %d %d\\n\", util_add(1), edit_value(), util_parse(\"4\"));\n"
      "  return 0;\n"
      "}\n";
  const char *const eutil =
      "#include <stdlib.h>\n"
      "int shared_data = 7;\n"
      "int hidden_target = 5;\n"
      "int util_buffer[64];\n"  // room for a common in .bss's patch space
      "__thread int util_tls = 11;\n"
      "__attribute__((weak)) int weak_answer(void) { return 1; }\n"
      "int util_add(int x) { return x + shared_data + weak_answer() + util_tls; }\n"
      "int util_parse(const char *s) { return atoi(s); }\n";
  ASSERT_TRUE(compile_object(*d_, "emain", emain, "-O1 -fno-pie"));
  ASSERT_TRUE(compile_object(*d_, "eutil", eutil, "-O1 -fno-pie"));
  std::string long_body;
  for (int i = 0; i < 12; ++i) long_body += "  x = x * 3 + " + std::to_string(i) + ";\n";
  const std::string base_source =
      "int edit_counter = 1;\nint edit_value(void) { return edit_counter + 1; }\n";
  struct Edit {
    const char *name;
    std::string source;
    const char *flags, *expected;
  } const edits[] = {
      {"the body only",
       "int edit_counter = 1;\nint edit_value(void) { return edit_counter + 2; }\n", "",
       "20 3 4\n"},
      {"a function grown into the patch space",
       "int edit_counter = 1;\nint edit_value(void) {\n  volatile int x = edit_counter;\n" +
           long_body + "  return x & 0xff;\n}\n",
       "", "20 231 4\n"},
      {"a new global",
       "int edit_counter = 1;\nint edit_new = 40;\n"
       "int edit_value(void) { return edit_counter + edit_new; }\n",
       "", "20 41 4\n"},
      {"a global dropped", "int edit_value(void) { return 9; }\n", "", "20 9 4\n"},
      // The same count of globals, so the same indexes, but the unchanged
      // objects' names after it move in the string table.
      {"a global renamed",
       "int edit_counter_renamed = 1;\n"
       "int edit_value(void) { return edit_counter_renamed + 1; }\n",
       "", "20 2 4\n"},
      {"new references to an unchanged global and to a library function in the PLT",
       "#include <stdlib.h>\nint edit_counter = 1;\nextern int shared_data;\n"
       "int edit_value(void) { return edit_counter + shared_data + atoi(\"100\"); }\n",
       "", "20 108 4\n"},
      {"a weak definition overridden",
       "int edit_counter = 1;\nint weak_answer(void) { return 50; }\n"
       "int edit_value(void) { return edit_counter + 1; }\n",
       "", "69 2 4\n"},
      {"a hidden reference",
       "int edit_counter = 1;\n"
       "extern int hidden_target __attribute__((visibility(\"hidden\")));\n"
       "int edit_value(void) { return edit_counter + hidden_target; }\n",
       "", "20 6 4\n"},
      // The unchanged definition keeps its index (an earlier object names
      // it) but takes the reference's visibility.
      {"a protected reference",
       "int edit_counter = 1;\n"
       "extern int util_add(int) __attribute__((visibility(\"protected\")));\n"
       "int edit_value(void) { return edit_counter + util_add(0); }\n",
       "", "20 20 4\n"},
      {"a common", "int edit_counter = 1;\nint edit_common;\n"
                   "int edit_value(void) { return edit_counter + 1 + edit_common; }\n",
       "-fcommon", "20 2 4\n"},
      {"a new thread-local variable",
       "int edit_counter = 1;\n__thread int edit_tls = 30;\n"
       "int edit_value(void) { return edit_counter + edit_tls; }\n",
       "", "20 31 4\n"},
      {"more locals",
       "static int edit_local_data = 3;\n"
       "__attribute__((noinline)) static int edit_helper(int x) { return x * edit_local_data; }\n"
       "int edit_counter = 1;\nint edit_value(void) { return edit_helper(edit_counter + 1); }\n",
       "", "20 6 4\n"},
  };
  const std::string line = "timeout 120 clang -no-pie --ld-path=" + quote(mandrel_path()) +
                           " -Wl,-z,norelro -Wl,--incremental-patch=100 emain.o eedit.o eutil.o ";
  auto compile_edit = [&](const std::string &source, const char *flags) {
    d_->dir().write("eedit.c", source);
    return run_shell(d_->dir(), std::string("clang -c -fno-asynchronous-unwind-tables -O1 -fno-pie ") + flags +
                                    " eedit.c -o eedit.o")
               .status == 0;
  };
  ASSERT_TRUE(compile_edit(base_source, ""));
  // The base is made under the updates' output name (the command line is
  // part of what an update checks), and is itself an update: the first
  // update after a full link gives the sections new indexes.
  run_result r = run_shell(d_->dir(), line + "-Wl,--incremental-full -o eupd");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(compile_edit(base_source, ""));
  r = run_shell(d_->dir(), line + "-Wl,--incremental-update -o eupd && mv eupd ebase");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("cannot perform incremental link"), std::string::npos) << r.err;
  ASSERT_EQ(run_shell(d_->dir(), "./ebase").out, "20 2 4\n");
  const test_elf::Elf base(d_->file("ebase"));
  ASSERT_TRUE(base.ok());
  std::map<std::string, uint64_t> unchanged_values;
  for (const test_elf::Sym &sym : base.symbols())
    if (sym.bind() != 0 && sym.shndx != 0 &&
        (sym.name.rfind("util_", 0) == 0 || sym.name == "shared_data" || sym.name == "main" ||
         sym.name == "hidden_target"))
      unchanged_values[sym.name] = sym.value;
  ASSERT_EQ(unchanged_values.size(), 7u);
  for (const Edit &edit : edits) {
    SCOPED_TRACE(edit.name);
    ASSERT_TRUE(compile_edit(edit.source, edit.flags));
    r = run_shell(d_->dir(), line + "-Wl,--incremental-full -o eref");
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_shell(d_->dir(), line + "-Wl,--incremental-update,--incremental-base,ebase -o eupd");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *out : {"./eref", "./eupd"}) {
      const run_result run = run_shell(d_->dir(), out);
      EXPECT_EQ(run.status, 0) << out;
      EXPECT_EQ(run.out, edit.expected) << out;
    }
    const test_elf::Elf updated(d_->file("eupd")), full(d_->file("eref"));
    ASSERT_TRUE(updated.ok());
    ASSERT_TRUE(full.ok());
    for (const test_elf::Sym &sym : updated.symbols()) {
      const auto kept = unchanged_values.find(sym.name);
      if (kept != unchanged_values.end() && sym.shndx != 0)
        EXPECT_EQ(sym.value, kept->second) << sym.name;
    }
    EXPECT_EQ(symtab_entries(updated), symtab_entries(full));
  }
}

// An update may leave the unchanged objects' globals as the base has them
// only when each changed object names the globals its old entry recorded,
// in the same order and of the same kind, and no option reads or names
// every symbol; --debug=incremental says which way it goes and why.
TEST_F(Incremental_link_test, FastPathNeedsTheSameGlobals) {
  ASSERT_TRUE(ok_);
  const std::string start =
      "int ext = 5;\n"
      "int h(void) { return 1; }\n"
      "int f(void);\n"
      "int start(void) { return f() + h(); }\n";
  // Its globals in the order of their first mention: cval, f, ext, h.
  const std::string head = "extern int ext;\nint cval;\nint h(void);\n";
  const std::string changed = head + "int f(void) { return ext + cval + h(); }\n";
  ASSERT_TRUE(compile_object(*d_, "fstart", start, "-O1 -fno-pic"));
  // cval, f, ext and h, of the five and the linker's three.
  const std::string taken =
      "the update enters only the symbols changed objects name: 4 of the base's 8\n";
  const std::string refused = "the update enters every recorded symbol: ";
  const struct {
    const char *name;
    std::string source;  // the changed object's new source
    const char *options;  // on both links
    std::string line;    // the debug line expected
  } cases[] = {
      {"the same globals", changed + "static int more(void) { return 3; }\n", "", taken},
      {"another global", changed + "int g(void) { return 3; }\n", "",
       refused + "fchg.o: a different number of globals\n"},
      {"another local",
       head + "static int twice_it(int x) { return 2 * x; }\n"
              "int f(void) { return twice_it(ext) + cval + h(); }\n",
       "", refused + "fchg.o: a different number of locals\n"},
      {"a renamed global",
       "extern int ext;\nint cval2;\nint h(void);\nint f(void) { return ext + cval2 + h(); }\n", "",
       refused + "fchg.o: its globals have other names\n"},
      {"the globals in another order",
       "extern int ext;\nint h(void);\nint f(void);\nint cval;\n"
       "int f(void) { return h() + ext + cval; }\n",
       "", refused + "fchg.o: its globals have other names\n"},
      {"a definition of a name it only used",
       changed + "__attribute__((weak)) int h(void) { return 2; }\n", "",
       refused + "fchg.o: h: defined or not, otherwise than before\n"},
      {"a weak definition",
       head + "__attribute__((weak)) int f(void) { return ext + cval + h(); }\n", "",
       refused + "fchg.o: f: binding, type or visibility changed\n"},
      {"a protected definition",
       head + "__attribute__((visibility(\"protected\"))) int f(void) { return ext + cval + h(); }\n",
       "", refused + "fchg.o: f: binding, type or visibility changed\n"},
      // Its locals could be left out with a group, after the estimate.
      {"a comdat group",
       changed + "__asm__(\".section .text.grp,\\\"axG\\\",@progbits,grp_sig,comdat\\n"
                 ".byte 0\\n.text\");\n",
       "", refused + "fchg.o: comdat groups\n"},
      {"a map file", changed, "-Map fast.map", refused + "a map file\n"},
      {"wrapped symbols", changed, "--wrap=unused", refused + "wrapped symbols\n"},
      {"a symbol assignment", changed, "--defsym=extra=0x10", refused + "symbol assignments\n"},
      {"exported symbols", changed, "-E", refused + "exported symbols\n"},
      {"a cross reference table", changed, "--cref", refused + "a cross reference table\n"},
      {"common warnings", changed, "--warn-common", refused + "common warnings\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = std::string(c.options) + " --entry=start -o fast.out fstart.o fchg.o";
    const run_result r = update_after_edit("fchg", changed, c.source, line);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string p = mandrel_path() + ": ";
    const size_t at = r.err.find(p + "the update enters ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(at + p.size(), c.line.size()), c.line);
  }
  // Locals of other names would move the names after them in .strtab.
  const std::string used_local = head + "static int %s(void) { return 3; }\n"
                                        "int f(void) { return ext + cval + h() + %s(); }\n";
  auto with_local = [&](const std::string &name) {
    std::string source = used_local;
    for (size_t at; (at = source.find("%s")) != std::string::npos;) source.replace(at, 2, name);
    return source;
  };
  const run_result r = update_after_edit("fchg", with_local("more"), with_local("other"),
                                         "--entry=start -o fast.out fstart.o fchg.o");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(refused + "fchg.o: its locals have other names\n"), std::string::npos)
      << r.err;
}

// A program whose data holds a library function's address is updated in
// place: the incremental link gives that word the function's PLT entry,
// not a dynamic relocation that an update could not keep.
TEST_F(Incremental_link_test, ALibraryFunctionsAddressInDataIsUpdatedInPlace) {
  ASSERT_TRUE(ok_);
  ASSERT_TRUE(compile_object(*d_, "fpword",
                             "int puts(const char *);\n"
                             "int (*fp)(const char *) = puts;\n"
                             "int start(void) { return fp != 0; }\n",
                             "-O0 -fno-pic"));
  const run_result r =
      update_after_edit("fpchg", "int f(void) { return 1; }\n", "int f(void) { return 2; }\n",
                        "--entry=start -o fpword.out fpword.o fpchg.o "
                        "/lib/x86_64-linux-gnu/libc.so.6");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("cannot perform incremental link"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("--incremental-full"), std::string::npos) << r.err;
}

// Under --debug=incremental an update shows where each piece of every
// segment goes: the offset, the size and the section ("(special)" for the
// headers).
TEST_F(Incremental_link_test, UpdateShowsTheSectionListAddresses) {
  ASSERT_TRUE(ok_);
  const run_result r = update_after_edit("slist", "int start(void) { return 1; }\n",
                                         "int start(void) { return 2; }\n",
                                         "--entry=start -o slist.out slist.o");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_with(r.err, "set_section_list_addresses: ");
  bool text = false, special = false;
  for (const std::string &line : lines) {
    const size_t at = line.find("set_section_list_addresses: ");
    const std::string rest = line.substr(at + 28);
    // Two words of eight hex digits, then the name.
    ASSERT_GT(rest.size(), 18u) << line;
    EXPECT_EQ(rest.find_first_not_of("0123456789abcdef"), 8u) << line;
    EXPECT_EQ(rest.substr(8, 1) + rest.substr(17, 1), "  ") << line;
    if (rest.substr(18) == ".text") text = true;
    if (rest.substr(18) == "(special)") special = true;
  }
  EXPECT_TRUE(text) << r.err;
  EXPECT_TRUE(special) << r.err;
}

// Once laid out, the update says whether the record's blocks stay where the
// base has them: a changed object with one more section (its string) grows
// its block and moves those after it.
TEST_F(Incremental_link_test, FastPathShowsWhetherTheRecordStays) {
  ASSERT_TRUE(ok_);
  ASSERT_TRUE(compile_object(*d_, "pstart",
                          "int ext = 5;\nint h(void) { return 1; }\nint f(void);\n"
                          "const char pad[256] = \"x\";\n"
                          "int start(void) { return f() + h() + pad[ext]; }\n",
                          "-O1 -fno-pic"));
  const std::string head = "extern int ext;\nint cval;\nint h(void);\n";
  const struct {
    const char *name;
    std::string source;
    const char *line;
  } cases[] = {
      {"the same sections", head + "int f(void) { return ext + cval + h(); }\n",
       "the record's blocks stay where the base has them\n"},
      {"one more section", head + "int f(void) { return ext + cval + h() + \"abc\"[ext]; }\n",
       "the record's blocks move from input 1 on\n"},
  };
  const std::string line =
      "--incremental-patch=100 --entry=start -o places.out pchg.o pstart.o";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r =
        update_after_edit("pchg", head + "int f(void) { return ext + cval + h(); }\n", c.source, line);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string p = mandrel_path() + ": ";
    EXPECT_NE(r.err.find(p + "the update enters only the symbols changed objects name: "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(p + c.line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("the first global moves"), std::string::npos) << r.err;
  }
}

// On the compiler driver's line, with the C library's objects and shared
// library: a changed object alone allows the fast path, a changed archive
// does not; the program runs either way.
TEST_F(Incremental_link_test, FastPathOnTheDriversLine) {
  ASSERT_TRUE(ok_);
  const struct {
    const char *touched;
    const char *line;
  } cases[] = {
      {"lib.o", "the update enters only the symbols changed objects name: "},
      {"libm1.a", "the update enters every recorded symbol: libm1.a: changed\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.touched);
    run_result r = link("fprog", "-Wl,--incremental-full");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run_shell(d_->dir(), std::string("touch ") + c.touched).status, 0);
    r = link("fprog", "-Wl,--incremental-update,--debug=incremental");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string p = mandrel_path() + ": ";
    const size_t at = r.err.find(p + "the update enters ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.compare(at + p.size(), std::strlen(c.line), c.line), 0)
        << r.err.substr(at, 200);
    const run_result run = run_shell(d_->dir(), "./fprog");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "36 105 1\n");
  }
}

// The decision reads a changed object before the link does: a file that is
// not a whole object is refused there, and the link reports it as ever.
TEST_F(Incremental_link_test, FastPathReadsDamagedObjectsSafely) {
  ASSERT_TRUE(ok_);
  ASSERT_TRUE(compile_object(*d_, "dstart", "int g(void);\nint start(void) { return g(); }\n", "-O1"));
  ASSERT_TRUE(compile_object(*d_, "dchg", "int g(void) { return 3; }\n", "-O1"));
  const std::string object = read_file(d_->file("dchg.o"));
  ASSERT_GT(object.size(), 200u);
  // Cut short, the object loses its section headers, which come last.
  const struct {
    const char *name;
    std::string bytes;
    const char *reason;
  } cases[] = {
      {"text", "not an object\n", "not an object of the output's kind"},
      {"cut short", object.substr(0, 200), "bad section headers"},
  };
  const std::string line = "--entry=start -o damaged.out dstart.o dchg.o";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(compile_object(*d_, "dchg", "int g(void) { return 3; }\n", "-O1"));
    run_result r = mandrel("--incremental-full " + line);
    ASSERT_EQ(r.status, 0) << r.err;
    d_->dir().write("dchg.o", c.bytes);
    ASSERT_EQ(run_shell(d_->dir(), "touch -d '2001-01-01' dchg.o").status, 0);
    r = mandrel("--incremental-update --debug=incremental " + line);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the update enters every recorded symbol: dchg.o: " + std::string(c.reason) +
                         "\n"),
              std::string::npos)
        << r.err;
  }
}

// A program of three objects for the fast path: the changed one names,
// in one fixed function first (so that its globals keep their order), an
// unchanged global read through the GOT, a common of each object, a
// thread-local variable and a call into the C library; an unchanged
// object's own common (no changed object names it) stays at its place.
struct Fast_program {
  static constexpr const char *main_source =
      "#include <stdio.h>\n"
      "int edit_names(void), edit_value(void), util_get2(void);\n"
      "int main(void) {\n"
      "  int names = edit_names();\n"
      "  printf(\"%d %d %d\\n\", names, edit_value(), util_get2());\n"
      "  return 0;\n"
      "}\n";
  static constexpr const char *util_source =
      "int shared_data = 7;\n"
      "int util_common;\n"
      "int util_common2;\n"
      "__thread int util_tls = 11;\n"
      "int util_get2(void) { return util_common2; }\n"
      "void util_set2(int v) { util_common2 = v; }\n";
  // The changed object: these names, then edit_value's body; its common
  // may grow to two words, which are placed anew.
  static std::string edit(const std::string &body, const std::string &more = "",
                          bool grown = false) {
    return std::string("#include <stdlib.h>\n"
                       "extern int shared_data, util_common;\n"
                       "extern __thread int util_tls;\n"
                       "int util_get2(void);\n"
                       "void util_set2(int);\n") +
           (grown ? "int edit_common[2];\n#define edit_common edit_common[0]\n"
                  : "int edit_common;\n") +
           "int edit_names(void) {\n"
           "  util_set2(util_get2() + 3);\n"
           "  return shared_data + util_common + util_tls + atoi(\"0\") + edit_common;\n"
           "}\n" +
           more + "int edit_value(void) { " + body + " }\n";
  }
};

// The objects of LINE linked in full into <p>ref and as an update of
// <p>base into <p>upd: the update takes the fast path and, the first after
// a full link, keeps the sections' indexes (the version sections stay), so
// the entries left as in the base hold; both programs print EXPECTED, and
// the update's .symtab has, entry for entry, what the full link's has.
void expect_fast_update_as_full(Mandrel_dir *d, const std::string &line, const std::string &p,
                                const std::string &expected) {
  run_result r = run_shell(d->dir(), line + "-Wl,--incremental-full -o " + p + "ref");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(d->dir(), line + "-Wl,--incremental-update,--incremental-base," + p +
                              "base -Wl,--debug=incremental -o " + p + "upd");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("the update enters only the symbols changed objects name: "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("the entries left as in the base take their sections' new indexes"),
            std::string::npos)
      << r.err;
  for (const std::string &out : {"./" + p + "ref", "./" + p + "upd"}) {
    const run_result run = run_shell(d->dir(), out);
    EXPECT_EQ(run.status, 0) << out;
    EXPECT_EQ(run.out, expected) << out;
  }
  const test_elf::Elf updated(d->file(p + "upd")), full(d->file(p + "ref"));
  ASSERT_TRUE(updated.ok());
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(symtab_entries(updated), symtab_entries(full));
}

// Updates on the fast path, each from the same full link, after an edit of
// one object: the program runs and prints what the edit makes it print, the
// update says it took the fast path, and its .symtab has, entry for entry,
// what a full link of the same objects has.
TEST_F(Incremental_link_test, FastPathUpdatesRunTheChangedObject) {
  ASSERT_TRUE(ok_);
  ASSERT_TRUE(compile_object(*d_, "qmain", Fast_program::main_source, "-O1 -fno-pie"));
  ASSERT_TRUE(compile_object(*d_, "qutil", Fast_program::util_source, "-O1 -fno-pie -fcommon"));
  const struct {
    const char *name;
    std::string source;
    const char *expected;
  } cases[] = {
      {"a new body", Fast_program::edit("return 2;"), "18 2 3\n"},
      {"a new reference to an unchanged global, through the GOT",
       Fast_program::edit("return shared_data * 3;"), "18 21 3\n"},
      {"the commons",
       Fast_program::edit("edit_common = 9; util_common = 4; return edit_common + util_common;"),
       "18 13 3\n"},
      // Placed anew, it must not take the unchanged object's common's bytes.
      {"a grown common",
       Fast_program::edit("edit_common = 9; return edit_common + util_get2();", "", true),
       "18 12 3\n"},
      {"a thread-local variable", Fast_program::edit("return util_tls + 1;"), "18 12 3\n"},
      {"a call into the C library", Fast_program::edit("return atoi(\"100\");"), "18 100 3\n"},
  };
  const std::string line = "timeout 120 clang -no-pie --ld-path=" + quote(mandrel_path()) +
                           " -Wl,-z,norelro -Wl,--incremental-patch=100 qmain.o qedit.o qutil.o ";
  auto compile_edit = [&](const std::string &source) {
    return compile_object(*d_, "qedit", source, "-O1 -fpic -fcommon");
  };
  ASSERT_TRUE(compile_edit(Fast_program::edit("return 1;")));
  // Made under the updates' output name: the command line is part of what
  // an update checks.
  run_result r = run_shell(d_->dir(), line + "-Wl,--incremental-full -o qupd && mv qupd qbase");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run_shell(d_->dir(), "./qbase").out, "18 1 3\n");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(compile_edit(c.source));
    expect_fast_update_as_full(d_, line, "q", c.expected);
  }
}

// A chain of updates, each of the previous output, by turns on the fast
// path and off it (an edit that adds a global): each program runs, so each
// update read the record the one before wrote.
TEST_F(Incremental_link_test, FastAndSlowUpdatesInTurns) {
  ASSERT_TRUE(ok_);
  ASSERT_TRUE(compile_object(*d_, "cmain", Fast_program::main_source, "-O1 -fno-pie"));
  ASSERT_TRUE(compile_object(*d_, "cutil", Fast_program::util_source, "-O1 -fno-pie -fcommon"));
  const std::string taken = "the update enters only the symbols changed objects name: ";
  const std::string refused = "the update enters every recorded symbol: cedit.o: ";
  const struct {
    std::string source;
    std::string line;
    const char *expected;
  } steps[] = {
      {Fast_program::edit("return shared_data;"), taken, "18 7 3\n"},
      {Fast_program::edit("return extra() + 1;", "int extra(void) { return 40; }\n"),
       refused + "a different number of globals", "18 41 3\n"},
      {Fast_program::edit("return extra() + util_tls;", "int extra(void) { return 40; }\n"), taken,
       "18 51 3\n"},
      {Fast_program::edit("edit_common = 5; return edit_common;"),
       refused + "a different number of globals", "18 5 3\n"},
      {Fast_program::edit("return atoi(\"77\");"), taken, "18 77 3\n"},
  };
  const std::string line = "timeout 120 clang -no-pie --ld-path=" + quote(mandrel_path()) +
                           " -Wl,-z,norelro -Wl,--incremental-patch=100 cmain.o cedit.o cutil.o "
                           "-o cprog ";
  ASSERT_TRUE(compile_object(*d_, "cedit", Fast_program::edit("return 1;"), "-O1 -fpic -fcommon"));
  run_result r = run_shell(d_->dir(), line + "-Wl,--incremental-full");
  ASSERT_EQ(r.status, 0) << r.err;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(compile_object(*d_, "cedit", steps[i].source, "-O1 -fpic -fcommon"));
    r = run_shell(d_->dir(), line + "-Wl,--incremental-update,--debug=incremental");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(steps[i].line), std::string::npos) << r.err;
    const run_result run = run_shell(d_->dir(), "./cprog");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, steps[i].expected);
  }
}

// A changed object that names more globals than the symbol table's
// smallest index of names holds (1,024 entries, at most half full): the
// fast path sizes the index by the globals it enters, and every one of
// them is found.
TEST_F(Incremental_link_test, FastPathEntersManyGlobals) {
  ASSERT_TRUE(ok_);
  constexpr int n = 1500;
  auto many = [&](int bump) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += "int g" + std::to_string(i) + "(void) { return " + std::to_string(i == 7 ? bump : 1) +
           "; }\n";
    return s;
  };
  std::string user = "#include <stdio.h>\n";
  for (int i = 0; i < n; ++i) user += "int g" + std::to_string(i) + "(void);\n";
  user += "int main(void) {\n  int sum = 0;\n";
  for (int i = 0; i < n; ++i) user += "  sum += g" + std::to_string(i) + "();\n";
  user += "  printf(\"%d\\n\", sum);\n  return 0;\n}\n";
  ASSERT_TRUE(compile_object(*d_, "mmain", user, "-O1 -fno-pie"));
  ASSERT_TRUE(compile_object(*d_, "mmany", many(1), "-O1 -fno-pie"));
  const std::string line = "timeout 120 clang -no-pie --ld-path=" + quote(mandrel_path()) +
                           " -Wl,-z,norelro -Wl,--incremental-patch=100 mmain.o mmany.o ";
  run_result r = run_shell(d_->dir(), line + "-Wl,--incremental-full -o mupd && mv mupd mbase");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run_shell(d_->dir(), "./mbase").out, std::to_string(n) + "\n");
  ASSERT_TRUE(compile_object(*d_, "mmany", many(101), "-O1 -fno-pie"));
  expect_fast_update_as_full(d_, line, "m", std::to_string(n + 100) + "\n");
}

// An update with a map file: the unchanged inputs were never read for
// their sections, so only the changed object's discarded ones are listed.
TEST_F(Incremental_link_test, UpdateWritesAMapFile) {
  ASSERT_TRUE(ok_);
  ASSERT_TRUE(compile_object(*d_, "mstart", "int g(void);\nint start(void) { return g(); }\n", "-O1"));
  ASSERT_TRUE(compile_object(*d_, "mchg", "int g(void) { return 3; }\n", "-O1"));
  const std::string line = "-Map upd.map --entry=start -o map.out mstart.o mchg.o";
  run_result r = mandrel("--incremental-full " + line);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run_shell(d_->dir(), "touch -d '2001-01-01' mchg.o").status, 0);
  r = mandrel("--incremental-update " + line);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string map = read_file(d_->file("upd.map"));
  const size_t discarded = map.find("Discarded input sections\n");
  const size_t memory = map.find("Memory map\n");
  ASSERT_NE(discarded, std::string::npos) << map;
  ASSERT_NE(memory, std::string::npos) << map;
  const std::string listed = map.substr(discarded, memory - discarded);
  EXPECT_NE(listed.find(" mchg.o\n"), std::string::npos) << map;
  EXPECT_EQ(listed.find("mstart.o"), std::string::npos) << map;
}

// A changed object that no longer defines what it defined before: the
// weak definition the previous link overrode lies in an unchanged object
// whose record names only the winner, so the update stops and says so
// rather than end in an undefined reference that a full link would not
// give; a changed object that keeps its definitions still updates.
TEST_F(Incremental_link_test, UpdatesStopWhenAChangedObjectDropsADefinition) {
  ASSERT_TRUE(ok_);
  ASSERT_TRUE(compile_object(*d_, "dweak",
                          "int ext = 5;\n__attribute__((weak)) int h(void) { return 1; }\n"
                          "int f(void);\nint start(void) { return f() + h(); }\n",
                          "-O1 -fno-pic"));
  const std::string line = "-z norelro --entry=start -o drop.out dweak.o dchg.o";
  const struct {
    const char *name;
    const char *source;  // the changed object's new source, or none for one not an object
    int status;
  } cases[] = {
      {"keeps its definitions", "int h(void) { return 4; }\nint f(void) { return 3; }\n", 0},
      {"drops the overriding one",
       "int f(void) { return 3; }\nint h(void);\nint k(void) { return h(); }\n", 2},
      // An object that cannot be read fails the link as it would anyway.
      {"cannot be read", nullptr, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(compile_object(*d_, "dchg", "int h(void) { return 2; }\nint f(void) { return 3; }\n", "-O0"));
    run_result r = mandrel("--incremental-full " + line);
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.source == nullptr)
      d_->dir().write("dchg.o", "not an object\n");
    else
      ASSERT_TRUE(compile_object(*d_, "dchg", c.source, "-O0"));
    ASSERT_EQ(run_shell(d_->dir(), "touch -d '2001-01-01' dchg.o").status, 0);
    r = mandrel("--incremental-update " + line);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("symbol 'h' defined by dchg.o in the previous link is undefined now; "
                           "relink with --incremental-full"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("undefined reference"), std::string::npos) << r.err;
      // What the message asks for links.
      r = mandrel("--incremental-full " + line);
      EXPECT_EQ(r.status, 0) << r.err;
    }
    if (c.status == 1) EXPECT_EQ(r.err.find("in the previous link"), std::string::npos) << r.err;
  }
}

// An unchanged C library comes back from the record, and its symbols with
// the versions the full link bound them to: realpath has an older version
// that refuses a null buffer, which an unversioned reference would reach.
// Each update's dynamic symbols, their versions and the needed versions are
// the full link's, from a full link and from an update.
TEST_F(Incremental_link_test, UpdatesKeepTheVersionsOfLibrarySymbols) {
  ASSERT_TRUE(ok_);
  ASSERT_TRUE(compile_object(*d_, "vmain",
                          "#include <stdio.h>\n#include <stdlib.h>\nint other(void);\n"
                          "int main(void) {\n  char *p = realpath(\"/\", NULL);\n"
                          "  printf(\"%s %d\\n\", p != NULL ? p : \"(none)\", other());\n"
                          "  return p == NULL;\n}\n",
                          "-O1 -fno-pie"));
  const std::string line = "clang -no-pie --ld-path=" + quote(mandrel_path()) +
                           " -Wl,-z,norelro -Wl,--incremental vmain.o vother.o -o vprog";
  const char *const kept[] = {".dynsym", ".dynstr", ".gnu.version", ".gnu.version_r", ".rela.plt"};
  auto contents = [](const std::string &file) {
    std::map<std::string, std::string> out;
    const test_elf::Elf elf(file);
    EXPECT_TRUE(elf.ok());
    std::string names;
    for (const test_elf::Section &sec : elf.sections()) {
      names += sec.name + " ";
      if (sec.type != 8) out[sec.name] = elf.data().substr(sec.offset, sec.size);
    }
    out["section names"] = names;
    return out;
  };
  ASSERT_EQ(run_shell(d_->dir(), "rm -f vprog").status, 0);
  std::map<std::string, std::string> full;
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    d_->dir().write("vother.c", "int other(void) { return " + std::to_string(n) + "; }\n");
    ASSERT_EQ(run_shell(d_->dir(), "clang -c -fno-asynchronous-unwind-tables -O1 vother.c -o vother.o").status, 0);
    const run_result r = run_shell(d_->dir(), line);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("cannot perform incremental link"), std::string::npos) << r.err;
    const run_result run = run_shell(d_->dir(), "./vprog");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "/ " + std::to_string(n) + "\n");
    const std::map<std::string, std::string> now = contents(d_->file("vprog"));
    ASSERT_TRUE(now.count(".gnu.version_r"));
    if (n == 1) {
      full = now;
      continue;
    }
    EXPECT_EQ(now.at("section names"), full.at("section names"));
    for (const char *name : kept) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(now.count(name));
      EXPECT_EQ(now.at(name), full.at(name));
    }
  }
}

// What an output's record says of the objects' globals, by the tests' own
// reader: each chain, by its global's name, from the newest entry, and
// every object's entries, each as "input#k name/types of its relocations";
// each relocation record must patch one of its input's own sections.
struct Recorded_globals {
  std::map<std::string, std::vector<std::string>> chains;
  std::map<std::string, std::string> entries;
};
Recorded_globals recorded_globals(const std::string &path) {
  Recorded_globals out;
  const test_elf::Elf elf(path);
  EXPECT_TRUE(elf.ok()) << path;
  if (!elf.ok()) return out;
  const std::string bytes = elf.data();
  const Incremental_view v = view_of(elf, &bytes);
  const std::vector<test_elf::Sym> syms = elf.symbols();
  const uint64_t nglobals = v.symtab.size / 4, first_global = syms.size() - nglobals;
  const auto *in = reinterpret_cast<const unsigned char *>(bytes.data()) + v.inputs.offset;
  std::map<uint64_t, std::string> entry_at;
  for (uint64_t i = 0, n = v.word(v.inputs, 4); i < n; ++i) {
    const uint64_t e = 16 + 24 * i;
    const unsigned type = static_cast<unsigned>(le(in + e + 20, 2) & 0xff);
    if (type != 1 && type != 2) continue;
    const std::string name = v.str(v.word(v.inputs, e));
    const uint64_t info = v.word(v.inputs, e + 4);
    const uint64_t nsections = v.word(v.inputs, info), nsyms = v.word(v.inputs, info + 4);
    auto patches_own_section = [&](uint64_t shndx, uint64_t off) {
      for (uint64_t j = 0; j < nsections; ++j) {
        const uint64_t e = info + 32 + 24 * j;
        const uint64_t start = v.quad(v.inputs, e + 8), size = v.quad(v.inputs, e + 16);
        if (v.word(v.inputs, e + 4) == shndx && start <= off && off < start + size) return true;
      }
      return false;
    };
    for (uint64_t k = 0; k < nsyms; ++k) {
      const uint64_t p = info + 32 + 24 * nsections + 20 * k;
      const uint64_t index = v.word(v.inputs, p);
      const std::string place = name + "#" + std::to_string(k);
      entry_at[p] = place;
      std::string types;
      for (uint64_t r = 0, count = v.word(v.inputs, p + 12); r < count; ++r) {
        const uint64_t at = v.word(v.inputs, p + 16) + 24 * r;
        types += " " + std::to_string(v.word(v.relocs, at));
        EXPECT_TRUE(patches_own_section(v.word(v.relocs, at + 4), v.quad(v.relocs, at + 8)))
            << place << " relocation " << r;
      }
      out.entries[place] = (index < syms.size() ? syms[index].name : "-") + "/" + types;
    }
  }
  for (uint64_t k = 0; k < nglobals; ++k) {
    std::vector<std::string> chain;
    for (uint64_t off = v.word(v.symtab, 4 * k); off != 0; off = v.word(v.inputs, off + 8)) {
      const auto p = entry_at.find(off);
      chain.push_back(p == entry_at.end() ? "not an entry" : p->second);
      if (p == entry_at.end() || chain.size() > entry_at.size()) break;
    }
    if (!chain.empty()) out.chains[syms[first_global + k].name] = chain;
  }
  return out;
}

// An update on the fast path keeps the base's chains and relinks only
// those the changed object's entries leave or join: each chain comes out
// as a full link of the same edit records it, newest entry first.  The
// changed object defines shared_data and refers to it and to shared_fn,
// which the unchanged ra.o and rz.o refer to as well; standing first on
// the line its entries end their chains, last they head them.  A new
// section grows its block and moves those after it, and with them the
// chain of other, which only the unchanged objects use.
TEST_F(Incremental_link_test, FastPathRecordsTheChainsAFullLinkRecords) {
  ASSERT_TRUE(ok_);
  ASSERT_TRUE(compile_object(*d_, "rmain", "int ra(void), rz(void), rchg(int);\n"
                                   "int start(void) { return ra() + rz() + rchg(2); }\n", "-O1"));
  for (const char *name : {"ra", "rz"})
    ASSERT_TRUE(compile_object(*d_, name,
                            std::string("extern int shared_data;\nint shared_fn(int), other(int);\n"
                                        "int ") +
                                name + "(void) { return shared_fn(1) + shared_data + other(2); }\n",
                            "-O1"));
  // Room in .rodata for a new string.
  ASSERT_TRUE(compile_object(*d_, "rd",
                          "int shared_fn(int x) { return x + 1; }\n"
                          "int other(int x) { return x + 2; }\nconst char pad[64] = \"x\";\n",
                          "-O1"));
  const std::string head = "int shared_data = 3;\nint shared_fn(int);\n";
  const std::string before = head + "int rchg(int x) { return shared_fn(x) + shared_data; }\n";
  enum Place { first, middle, last, none };
  const struct {
    const char *name;
    std::string source;  // rchg.c after the edit
    const char *inputs;
    Place place;  // where its shared_data entry stands on that chain
    const char *blocks;
  } cases[] = {
      {"keeps its relocations, first on the line",
       head + "int rchg(int x) { return shared_fn(x) + shared_data + 1; }\n",
       "rchg.o rmain.o ra.o rz.o rd.o", last, "stay"},
      {"keeps its relocations, last on the line",
       head + "int rchg(int x) { return shared_fn(x) + shared_data + 1; }\n",
       "rmain.o ra.o rz.o rd.o rchg.o", first, "stay"},
      {"gains relocations, first",
       head + "int rchg(int x) { return shared_fn(x) + shared_fn(3 * x) + shared_data * x + "
              "shared_data; }\n",
       "rchg.o rmain.o ra.o rz.o rd.o", last, "stay"},
      {"gains relocations, in the middle",
       head + "int rchg(int x) { return shared_fn(x) + shared_fn(3 * x) + shared_data * x + "
              "shared_data; }\n",
       "rmain.o ra.o rchg.o rz.o rd.o", middle, "stay"},
      {"loses them, last", head + "int rchg(int x) { return shared_fn(x) + 7; }\n",
       "rmain.o ra.o rz.o rd.o rchg.o", none, "stay"},
      {"loses them, first", head + "int rchg(int x) { return shared_fn(x) + 7; }\n",
       "rchg.o rmain.o ra.o rz.o rd.o", none, "stay"},
      {"one more section, first",
       head + "int rchg(int x) { return shared_fn(x) + shared_data + \"abc\"[x & 1]; }\n",
       "rchg.o rmain.o ra.o rz.o rd.o", last, "move from input 1 on"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = update_after_edit(
        "rchg", before, c.source,
        std::string("--incremental-patch=100 --entry=start -o rec.out ") + c.inputs);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the update enters only the symbols changed objects name: "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(std::string("the record's blocks ") + c.blocks), std::string::npos)
        << r.err;
    const run_result full =
        mandrel(std::string("--incremental-full --entry=start -o recfull.out ") + c.inputs);
    ASSERT_EQ(full.status, 0) << full.err;
    const Recorded_globals updated = recorded_globals(d_->file("rec.out"));
    const Recorded_globals reference = recorded_globals(d_->file("recfull.out"));
    EXPECT_EQ(updated.chains, reference.chains);
    EXPECT_EQ(updated.entries, reference.entries);
    ASSERT_TRUE(updated.chains.count("shared_data"));
    const std::vector<std::string> &chain = updated.chains.at("shared_data");
    EXPECT_EQ(chain.size(), c.place == none ? 2u : 3u);
    if (c.place != none)
      EXPECT_EQ(chain[c.place == first ? 0 : c.place == middle ? 1 : 2].rfind("rchg.o#", 0), 0u);
    ASSERT_TRUE(updated.chains.count("shared_fn"));
    EXPECT_EQ(updated.chains.at("shared_fn").size(), 3u);
    ASSERT_TRUE(updated.chains.count("other"));
    EXPECT_EQ(updated.chains.at("other").size(), 2u);
  }
}

// The GOT and PLT descriptors of an update on the fast path, and of a
// second update from it, each as a full link of the same edit records
// them: the changed object first reaches shared_data and rand only from
// its data, then through the GOT and the PLT that the unchanged gz.o's
// code uses already, then from its data again.  Every program runs.
TEST_F(Incremental_link_test, FastPathKeepsTheGotAndPltDescriptors) {
  ASSERT_TRUE(ok_);
  ASSERT_TRUE(compile_object(*d_, "gmain",
                          "#include <stdio.h>\nint gz(void), gchg(int);\n"
                          "int main(void) { printf(\"%d %d\\n\", gz(), gchg(2)); return 0; }\n",
                          "-O1 -fno-pie"));
  ASSERT_TRUE(compile_object(*d_, "gz",
                          "#include <stdlib.h>\nextern int shared_data;\n"
                          "int gz(void) { return shared_data + (rand() & 0); }\n",
                          "-O1 -fpic -Wa,-mrelax-relocations=no"));
  // The same globals in the same order either way.
  const std::string head = "#include <stdlib.h>\nextern int shared_data;\n"
                           "__attribute__((visibility(\"hidden\"))) int *gdata = &shared_data;\n"
                           "__attribute__((visibility(\"hidden\"))) int (*gfn)(void) = rand;\n";
  const std::string by_data = head + "int gchg(int x) { return x + *gdata + (gfn() & 0); }\n";
  const std::string by_code = head + "int gchg(int x) {\n"
                                     "  int r = x + *gdata + (gfn() & 0);\n"
                                     "  r += shared_data - 40;\n"
                                     "  return r + (rand() & 0);\n}\n";
  ASSERT_TRUE(compile_object(*d_, "gdef", "int shared_data = 40;\n", "-O1"));
  const std::string flags = "-O1 -fpic -Wa,-mrelax-relocations=no";
  // Each described slot, by the name of its symbol: the GOT's with their
  // types, the PLT's.
  auto descriptors = [&](const std::string &path) {
    std::multiset<std::string> out;
    const test_elf::Elf elf(d_->file(path));
    EXPECT_TRUE(elf.ok());
    if (!elf.ok()) return out;
    const std::string bytes = elf.data();
    const Incremental_view v = view_of(elf, &bytes);
    const std::vector<test_elf::Sym> syms = elf.symbols();
    const uint64_t ngot = v.word(v.got_plt, 0), nplt = v.word(v.got_plt, 4);
    const uint64_t descs = 8 + ((ngot + 3) & ~3ULL);
    for (uint64_t i = 0; i < ngot; ++i) {
      const unsigned t = static_cast<unsigned char>(bytes[v.got_plt.offset + 8 + i]);
      if ((t & 0x7f) == 0x7f) continue;
      const uint64_t index = v.word(v.got_plt, descs + 8 * i);
      EXPECT_LT(index, syms.size());
      if ((t & 0x80) == 0 && index < syms.size())
        out.insert("got " + syms[index].name + " " + std::to_string(t));
    }
    for (uint64_t j = 0; j < nplt; ++j) {
      const uint64_t index = v.word(v.got_plt, descs + 8 * ngot + 4 * j);
      EXPECT_LT(index, syms.size());
      if (index < syms.size()) out.insert("plt " + syms[index].name);
    }
    return out;
  };
  const std::string line =
      "timeout 120 clang -no-pie --ld-path=" + quote(mandrel_path()) +
      " -Wl,-z,norelro -Wl,--incremental-patch=100 gmain.o gchg.o gz.o gdef.o ";
  ASSERT_TRUE(compile_object(*d_, "gchg", by_data, flags));
  run_result r = run_shell(d_->dir(), line + "-Wl,--incremental-full -o gupd");
  ASSERT_EQ(r.status, 0) << r.err;
  const struct {
    const char *name;
    const std::string &source;
  } steps[] = {{"references through the GOT and the PLT added", by_code},
               {"and dropped again, from the first update", by_data}};
  int serial = 1;
  for (const auto &step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(compile_object(*d_, "gchg", step.source, flags));
    const std::string when = "200" + std::to_string(serial++) + "-01-01";
    ASSERT_EQ(run_shell(d_->dir(), "touch -d '" + when + "' gchg.o").status, 0);
    r = run_shell(d_->dir(), line + "-Wl,--incremental-update,--debug=incremental -o gupd");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the update enters only the symbols changed objects name: "),
              std::string::npos)
        << r.err;
    r = run_shell(d_->dir(), line + "-Wl,--incremental-full -o gfull");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *out : {"./gupd", "./gfull"}) {
      const run_result run = run_shell(d_->dir(), out);
      EXPECT_EQ(run.status, 0) << out;
      EXPECT_EQ(run.out, "40 42\n") << out;
    }
    const std::multiset<std::string> updated = descriptors("gupd");
    EXPECT_EQ(updated, descriptors("gfull"));
    EXPECT_TRUE(updated.count("got shared_data 0")) << ::testing::PrintToString(updated);
    EXPECT_TRUE(updated.count("plt rand")) << ::testing::PrintToString(updated);
    EXPECT_EQ(recorded_globals(d_->file("gupd")).chains,
              recorded_globals(d_->file("gfull")).chains);
  }
}

// An update whose changed object stops calling a library function frees
// its PLT entry, recorded as naming no symbol; the next update takes that
// record as it is and gives the entry to another function the changed
// object calls (the unchanged main reaches printf through its GOT alone).
// The entries keep their places, their jump slots do not (one freed, one
// taken at the end): each entry pushes its own, or a call binds another
// function or none.  Every program runs with lazy binding.
TEST_F(Incremental_link_test, UpdatesGiveAFreedPltEntryAgain) {
  ASSERT_TRUE(ok_);
  ASSERT_TRUE(compile_object(*d_, "qmain",
                          "#include <stdio.h>\nint qchg(int);\n"
                          "int main(void) { printf(\"%d\\n\", qchg(2)); return 0; }\n",
                          "-O1 -fpic -fno-plt -Wa,-mrelax-relocations=no"));
  // The format lies in every version, so that no update needs more room.
  const std::string head =
      "#include <stdio.h>\n#include <stdlib.h>\nconst char qfmt[] = \"%d \";\n";
  const std::string srand_and_rand =
      head + "int qchg(int x) { srand(x); return x + (rand() & 0); }\n";
  const std::string rand_only = head + "int qchg(int x) { return x + 1 + (rand() & 0); }\n";
  const std::string printf_and_rand =
      head + "int qchg(int x) { printf(qfmt, x); return x + 1 + (rand() & 0); }\n";
  const std::string line = "timeout 120 clang -no-pie --ld-path=" + quote(mandrel_path()) +
                           " -Wl,-z,norelro qmain.o qchg.o -o qprog ";
  const struct {
    const char *name;
    const std::string &source;
    const char *mode, *out;
    std::multiset<std::string> plt;  // the names the PLT's entries record, "" for free
  } steps[] = {
      {"full link", srand_and_rand, "-Wl,--incremental-full", "2\n", {"rand", "srand"}},
      {"srand dropped", rand_only, "-Wl,--incremental-update", "3\n", {"", "rand"}},
      {"printf called", printf_and_rand, "-Wl,--incremental-update", "2 3\n", {"printf", "rand"}},
      {"printf no longer called", rand_only, "-Wl,--incremental-update", "3\n",
       {"printf", "rand"}},
  };
  int serial = 1;
  for (const auto &step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(compile_object(*d_, "qchg", step.source, "-O1 -fno-pie"));
    const std::string when = "200" + std::to_string(serial++) + "-01-01";
    ASSERT_EQ(run_shell(d_->dir(), "touch -d '" + when + "' qchg.o").status, 0);
    const run_result r = run_shell(d_->dir(), line + step.mode);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("cannot perform incremental link"), std::string::npos) << r.err;
    const run_result run = run_shell(d_->dir(), "LD_BIND_NOW= ./qprog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, step.out);
    const test_elf::Elf elf(d_->file("qprog"));
    ASSERT_TRUE(elf.ok());
    const std::string bytes = elf.data();
    const Incremental_view v = view_of(elf, &bytes);
    const std::vector<test_elf::Sym> syms = elf.symbols();
    const uint64_t ngot = v.word(v.got_plt, 0), nplt = v.word(v.got_plt, 4);
    std::multiset<std::string> named;
    for (uint64_t j = 0; j < nplt; ++j) {
      const uint64_t index = v.word(v.got_plt, 8 + ((ngot + 3) & ~3ULL) + 8 * ngot + 4 * j);
      ASSERT_LT(index, syms.size());
      named.insert(index == 0 ? "" : syms[index].name);
    }
    EXPECT_EQ(named, step.plt);
  }
}

TEST(Incremental_time, AnyDifferenceIsAChange) {
  struct Case {
    const char *name;
    mandrel::Timespec recorded, now;
    bool changed;
  } const cases[] = {
      {"same", {100, 5}, {100, 5}, false},
      {"newer seconds", {100, 5}, {101, 5}, true},
      {"newer nanoseconds", {100, 5}, {100, 6}, true},
      {"older seconds", {100, 5}, {99, 5}, true},
      {"older nanoseconds", {100, 5}, {100, 4}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mandrel::incremental_time_changed(c.recorded, c.now), c.changed);
  }
}

// Each kind of change to a program's inputs, on each target that updates
// and runs here: the update gives the program that a full link of the same
// line gives, or is not made, saying why: --incremental then links in
// full, --incremental-update stops with the previous output as it was.
// The program calls an object (with enough functions before it that its
// code ends anywhere in a page), a thin archive's member, a library found
// by -l among two directories and a shared library that mandrel made
// (which, like vyn's, defines _end, _edata and __bss_start).  Times are
// set, so that each change is newer.
TEST(Incremental_changes, UpdatesGiveTheFullLinksProgramOrStop) {
  const char main_source[] = R"(#include <stdio.h>
int body(void); int lib2(int); int foo(int); int sh(int);
int main(void) { printf("%d %d %d %d\n", body(), lib2(2), foo(3), sh(4)); return 0; }
)";
  auto object_source = [](const std::string &extra, const std::string &body) {
    std::string text;
    for (int i = 0; i < 60; ++i)
      text += "int pad" + std::to_string(i) + "(int x) { return x * " + std::to_string(i) +
              " + " + std::to_string(i + 7) + "; }\n";
    return text + extra + "int body(void) { " + body + " }\n";
  };
  // A member whose constructor shows whether the program holds it.
  const char k_source[] =
      "#include <stdio.h>\n"
      "__attribute__((constructor)) static void k(void) { puts(\"member ctor\"); }\n"
      "int lib3(int x) { return x + 30; }\n";
  std::string long_body;
  for (int i = 0; i < 900; ++i) long_body += "x = x * 3 + " + std::to_string(i) + "; ";
  struct Step {
    const char *name;
    // What changes: a source's file name and text (an object of it is
    // compiled), and a shell command after that, which makes the file made.
    const char *file;
    std::string text;
    const char *command, *made;
    const char *mode;
    const char *why;  // why the update cannot be made, or null
    const char *then = "";  // a shell command after the times are set
  };
  const Step steps[] = {
      {"a function body", "b.c", object_source("", "return 2;"), "", "", "--incremental-update",
       nullptr},
      {"a new function", "b.c",
       object_source("int added(int x) { return x + 5; }\n", "return added(3);"), "", "",
       "--incremental-update", nullptr},
      {"a thin archive's member file", "l2.c", "int lib2(int x) { return x * 700; }\n", "", "",
       "--incremental-update", nullptr},
      {"a thin archive's member file, the archive then given its time", "l2.c",
       "int lib2(int x) { return x * 600; }\n", "", "", "--incremental-update", nullptr,
       "touch -r l2.o lt.a"},
      {"that member file again", "l2.c", "int lib2(int x) { return x * 500; }\n", "", "",
       "--incremental-update", nullptr},
      {"an archive replaced", "foo2.c", "int foo(int x) { return x * 200; }\n",
       "rm d2/libfoo.a && $PAK rc d2/libfoo.a foo2.o", "d2/libfoo.a", "--incremental-update",
       nullptr},
      {"a new library earlier on the path", "foo1.c", "int foo(int x) { return x * 3; }\n",
       "$PAK rc d1/libfoo.a foo1.o", "d1/libfoo.a", "--incremental-update", nullptr},
      {"a shared library", "sh.c", "int sh(int x) { return x + 2; }\n", "eval \"$LINK_SH\"",
       "libsh.so", "--incremental", nullptr},
      {"an object defining the thin archive member's function", "b.c",
       object_source("int lib2(int x) { return x * 9; }\n", "return 4;"), "", "",
       "--incremental-update", "symbol 'lib2' of lt.a(l2.o), kept from the previous link, is "
       "defined again"},
      {"an object defining the thin archive member's function, under --incremental", "b.c",
       object_source("int lib2(int x) { return x * 9; }\n", "return 4;"), "", "",
       "--incremental", "symbol 'lib2' of lt.a(l2.o), kept from the previous link, is "
       "defined again"},
      {"that function dropped again", "b.c", object_source("", "return 4;"), "", "",
       "--incremental", "undefined symbol 'lib2' may be defined in unchanged archive lt.a"},
      {"an object calling a new member's function", "b.c",
       object_source("int lib3(int);\n", "return lib3(2);"),
       "rm lt.a && $PAK rcT lt.a l2.o k.o", "lt.a", "--incremental",
       "out of patch space in section .init_array"},
      {"that function no longer called", "b.c", object_source("", "return 5;"), "", "",
       "--incremental-update", "symbol 'lib3', for which lt.a(k.o) was taken, is no longer "
       "referred to by b.o"},
      {"that function no longer called, under --incremental", "b.c",
       object_source("", "return 6;"), "", "", "--incremental",
       "symbol 'lib3', for which lt.a(k.o) was taken, is no longer referred to by b.o"},
      {"an object past the patch space", "b.c",
       object_source("", "volatile int x = 1; " + long_body + "return x;"), "", "",
       "--incremental-update", "out of patch space in section .text"},
      {"an object past the patch space, under --incremental", "b.c",
       object_source("", "volatile int x = 2; " + long_body + "return x;"), "", "",
       "--incremental", "out of patch space in section .text"},
      {"a function body, updating the full link", "b.c", object_source("", "return 3;"), "", "",
       "--incremental-update", nullptr},
  };
  const Present_targets present = on_every_running_target(
      [&](const Running_target &t, const Cross_target &h, const ScratchDir &dir) {
        if (std::string(t.name) != "x86-64" && std::string(t.name) != "S/390") return;
        const std::string objects = "-O1 -fno-pic -fno-asynchronous-unwind-tables";
        const std::string env = "PAK=" + quote(std::string(MORVANE_BINARY_DIR) + "/bin/pak") +
                                " LINK_SH=" + quote(h.link("-shared -o libsh.so sh.o")) + "; ";
        const std::string first_object = object_source("", "return 1;");
        ASSERT_FALSE(h.compile(dir, {{"main.c", main_source},
                                     {"b.c", first_object.c_str()},
                                     {"l2.c", "int lib2(int x) { return x * 100; }\n"},
                                     {"foo2.c", "int foo(int x) { return x * 100; }\n"},
                                     {"k.c", k_source}},
                               objects)
                         .empty());
        ASSERT_FALSE(h.compile(dir, {{"sh.c", "int sh(int x) { return x + 1; }\n"}}, "-O1 -fPIC")
                         .empty());
        ASSERT_EQ(run_shell(dir, env + "mkdir d1 d2 && $PAK rcT lt.a l2.o && "
                                       "$PAK rc d2/libfoo.a foo2.o && eval \"$LINK_SH\"")
                      .status,
                  0);
        const std::string line = "-no-pie main.o b.o lt.a -Ld1 -Ld2 -lfoo -L. -lsh -Wl,-rpath," +
                                 dir.path() + " -Wl,-z,norelro -Wl,--incremental-patch=100";
        run_result r = run_shell(dir, h.link(line + " -Wl,--incremental -o prog"));
        ASSERT_EQ(r.status, 0) << r.err;
        const run_result first = h.run(dir, "prog");
        EXPECT_EQ(first.out, "1 200 300 5\n") << first.err;
        long clock = static_cast<long>(::time(nullptr)) + 1000;
        for (const Step &st : steps) {
          SCOPED_TRACE(st.name);
          const std::string cflags = std::string(st.file) == "sh.c" ? "-O1 -fPIC" : objects;
          ASSERT_FALSE(h.compile(dir, {{st.file, st.text.c_str()}}, cflags).empty());
          const std::string object = std::string(st.file).substr(0, std::strlen(st.file) - 2);
          ASSERT_EQ(run_shell(dir, env + st.command).status, 0);
          // The object, and the archive or library the command made of it.
          for (const std::string &f : {object + ".o", std::string(st.made)})
            if (!f.empty())
              ASSERT_EQ(run_shell(dir, "touch -d @" + std::to_string(++clock) + " " + f).status, 0);
          ASSERT_EQ(run_shell(dir, st.then).status, 0);
          const std::string before = read_file(dir.file("prog"));
          // The driver keeps what a failed link leaves only with -save-temps.
          r = run_shell(dir, h.link(line + " -save-temps -Wl," + st.mode + " -o prog"));
          const bool stops = st.why != nullptr && std::string(st.mode) == "--incremental-update";
          if (stops) {
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find(std::string("fatal error: ") + st.why +
                                 "; relink with --incremental-full"),
                      std::string::npos)
                << r.err;
            EXPECT_TRUE(read_file(dir.file("prog")) == before);
            continue;
          }
          ASSERT_EQ(r.status, 0) << r.err;
          if (st.why != nullptr)
            EXPECT_NE(r.err.find(std::string("cannot perform incremental link: ") + st.why +
                                 "\nlinking with --incremental-full\n"),
                      std::string::npos)
                << r.err;
          else
            EXPECT_EQ(r.err.find("cannot perform incremental link"), std::string::npos) << r.err;
          const cross_elf::Elf elf(dir.file("prog"));
          ASSERT_TRUE(elf.ok());
          EXPECT_EQ(elf.loads_sharing_a_page(0x1000), "");
          ASSERT_EQ(run_shell(dir, h.link(line + " -o full")).status, 0);
          const run_result full = h.run(dir, "full"), updated = h.run(dir, "prog");
          EXPECT_EQ(updated.status, 0) << updated.err;
          EXPECT_EQ(updated.out, full.out) << updated.err;
        }
      });
  SKIP_IF_NONE_PRESENT(present);
}

// A PIE whose objects both changed, linked against a shared library that
// defines the same names: the update re-applies the recorded relocations
// of the unchanged start-up files against the objects' new definitions,
// and the program prints what a full link's does.
TEST(Incremental_changes, PieWithBothObjectsChangedIsUpdated) {
  ScratchDir dir;
  dir.write("a.c", R"(#include <stdio.h>
extern int other(int);
extern int gv_other;
static int sarr[64] = {1, 2, 3};
__thread int tls_a = 5;
static int helper(int x) { return x * 3 + sarr[x & 63]; }
int (*fp)(int) = helper;
int main(void) {
  int r = 0;
  for (int i = 0; i < 10; i++) r += helper(i) + other(i) + tls_a;
  printf("%d %d\n", r + gv_other, fp(2));
  return 0;
}
)");
  dir.write("other.c", "int gv_other = 7;\n__thread int tls_o;\n"
                       "int other(int x) { tls_o += x; return x + gv_other + tls_o; }\n");
  const std::string cc = "clang -c -O1 -fPIC -fno-asynchronous-unwind-tables ";
  ASSERT_EQ(run_shell(dir, cc + "a.c && " + cc + "other.c && timeout 60 clang -shared --ld-path=" +
                               quote(mandrel_path()) + " other.o -o libother.so")
                .status,
            0);
  // The start-up files without crtbeginS.o, whose own dynamic relocations
  // an update would not make again.
  const std::string crt = "/usr/lib/x86_64-linux-gnu/";
  const std::string line = "timeout 60 " + quote(mandrel_path()) +
                           " -z norelro -pie -dynamic-linker /lib64/ld-linux-x86-64.so.2 " + crt +
                           "Scrt1.o " + crt + "crti.o a.o other.o libother.so -rpath " +
                           dir.path() + " -L" + crt + " -lc " + crt + "crtn.o";
  run_result r = run_shell(dir, line + " --incremental-full -o prog");
  ASSERT_EQ(r.status, 0) << r.err;
  const long later = static_cast<long>(::time(nullptr)) + 100;
  ASSERT_EQ(run_shell(dir, "touch -d @" + std::to_string(later) + " a.o other.o").status, 0);
  r = run_shell(dir, line + " --incremental-update -o prog");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("cannot perform incremental link"), std::string::npos) << r.err;
  ASSERT_EQ(run_shell(dir, line + " -o full").status, 0);
  const run_result updated = run_shell(dir, "./prog"), full = run_shell(dir, "./full");
  EXPECT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(updated.out, full.out);
  EXPECT_EQ(full.out, "478 9\n");
}

}  // namespace
