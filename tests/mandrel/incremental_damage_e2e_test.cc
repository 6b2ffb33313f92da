// Updates of previous outputs that they cannot take: a target without
// update operations says so before it looks at the base, and a damaged base
// is refused by the check ("damaged incremental data …", a full link for
// --incremental, status 2 for --incremental-update), never reaching an
// internal error or a sanitizer report.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

constexpr char sparc_sysroot[] = "/usr/sparc64-linux-gnu";
constexpr char sparc_cc[] = "clang --target=sparc64-linux-gnu -fintegrated-as";

// A SPARC program that calls into the shared C library (so the base has a
// PLT) is linked incrementally and then updated both ways: the target
// cannot update, and says only that.
TEST(Incremental_unsupported_target, SparcSaysItCannotUpdateBeforeCheckingTheBase) {
  ScratchDir dir;
  if (!exists(std::string(sparc_sysroot) + "/lib/libc.so.6"))
    GTEST_SKIP() << "no sparc64 C library";
  if (run_shell(dir, "command -v qemu-sparc64").status != 0) GTEST_SKIP() << "no qemu-sparc64";
  dir.write("h.c", "#include <stdio.h>\nint main(void) { puts(\"hello sparc\"); return 0; }\n");
  if (run_shell(dir, std::string(sparc_cc) + " -c h.c -o h.o").status != 0)
    GTEST_SKIP() << "clang cannot make sparc64 objects";
  const std::string link = std::string("timeout 60 ") + sparc_cc + " -fuse-ld=lld --ld-path=" +
                           quote(mandrel_path()) + " -Wl,-z,norelro h.o -o h ";
  const run_result full = run_shell(dir, link + "-Wl,--incremental");
  ASSERT_EQ(full.status, 0) << full.err;
  const std::string cannot =
      "cannot perform incremental link: the elf64-sparc target cannot update a previous output "
      "in place";
  const run_result again = run_shell(dir, link + "-Wl,--incremental");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find(cannot), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("linking with --incremental-full"), std::string::npos) << again.err;
  EXPECT_EQ(again.err.find("damaged incremental data"), std::string::npos) << again.err;
  const run_result ran =
      run_shell(dir, std::string("timeout 20 qemu-sparc64 -L ") + sparc_sysroot + " ./h");
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "hello sparc\n");
  const run_result update = run_shell(dir, link + "-Wl,--incremental-update");
  EXPECT_EQ(update.status, 2) << update.err;
  EXPECT_NE(update.err.find(cannot), std::string::npos) << update.err;
  EXPECT_EQ(update.err.find("damaged incremental data"), std::string::npos) << update.err;
}


// Writes value, width bytes little-endian, at offset at.
void put(std::string *bytes, uint64_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

// A damage of a base, and what the check says of it.
struct Base_damage {
  const char *what;
  std::function<void(const test_elf::Elf &, std::string *)> patch;
  const char *why;
};

// Damage to the sections and the globals that an update takes from the
// base as they are, found there by name: each would have the update place
// code at a wrong address, bind a name that is not there, or lay a section
// out in a way no link made it.
std::vector<Base_damage> section_and_symbol_damage() {
  using test_elf::Elf;
  auto symbol_field = [](const Elf &e, std::string *b, const char *name, int field, uint64_t value,
                         int width) {
    const std::vector<test_elf::Sym> syms = e.symbols();
    bool found = false;
    for (size_t i = 0; i < syms.size(); ++i)
      if (syms[i].name == name) {
        put(b, e.section(".symtab")->offset + 24 * i + field, value, width);
        found = true;
      }
    ASSERT_TRUE(found) << name;
  };
  auto header_field = [](const Elf &e, std::string *b, const char *name, int field, uint64_t value,
                         uint64_t keep) {
    bool found = false;
    for (size_t i = 0; i < e.sections().size(); ++i)
      if (e.sections()[i].name == name) {
        const uint64_t at = e.shoff() + 64 * i + field;
        put(b, at, (test_elf::le(reinterpret_cast<const unsigned char *>(b->data()) + at, 8) & keep) |
                       value, 8);
        found = true;
      }
    ASSERT_TRUE(found) << name;
  };
  return {
      {"main's value in .symtab outside .text",
       [=](const Elf &e, std::string *b) { symbol_field(e, b, "main", 8, 0x10, 8); },
       "outside its section"},
      {"twice's name in .symtab past the end of .strtab",
       [=](const Elf &e, std::string *b) {
         symbol_field(e, b, "twice", 0, e.section(".strtab")->size + 100, 4);
       },
       "has no name"},
      // What three bases of a mutation campaign had: every global then has
      // an empty name.
      {"the last half of .strtab cleared",
       [](const Elf &e, std::string *b) {
         const test_elf::Section *t = e.section(".strtab");
         b->replace(t->offset + t->size / 2, t->size - t->size / 2, t->size - t->size / 2, '\0');
       },
       "has no name"},
      {".text without SHF_ALLOC",
       [=](const Elf &e, std::string *b) { header_field(e, b, ".text", 8, 0, ~2ULL); },
       "section .text has a bad address"},
      {".text without SHF_ALLOC or an address",
       [=](const Elf &e, std::string *b) {
         header_field(e, b, ".text", 8, 0, ~2ULL);
         header_field(e, b, ".text", 16, 0, 0);
       },
       "outside its section"},
      {".data aligned to 2^64 - 1",
       [=](const Elf &e, std::string *b) { header_field(e, b, ".data", 48, ~0ULL, 0); },
       "section .data has a bad alignment"},
      {".data aligned to 2^63",
       [=](const Elf &e, std::string *b) { header_field(e, b, ".data", 48, 1ULL << 63, 0); },
       "section .data has a bad address"},
      // An update finds its sections by name: a second .text is the first.
      {".data named .text",
       [=](const Elf &e, std::string *b) {
         const uint64_t at = e.section(".text")->header_offset;
         header_field(e, b, ".data", 0,
                      test_elf::le(reinterpret_cast<const unsigned char *>(b->data()) + at, 4),
                      ~0xffffffffULL);
       },
       "two sections named .text"},
      {".data sized to 2^63 - 1",
       [=](const Elf &e, std::string *b) { header_field(e, b, ".data", 32, (1ULL << 63) - 1, 0); },
       "section .data outside its segment"},
  };
}

// A program of two objects and an archive against the shared C library,
// reaching the library through the GOT as well as the PLT and its own data
// through the GOT: the base that each case damages.
class Damaged_base : public ::testing::Test {
 protected:
  void SetUp() override {
    // No unwind tables: lib2.o's frames, grown by a function, would find no
    // room in the base's .eh_frame, and these cases are about the rest.
    const std::string nf = " -fno-asynchronous-unwind-tables";
    d_.dir().write("main.c",
                   "#include <stdio.h>\nextern int counter;\nint twice(int);\n"
                   "int from_archive(int);\nint main(void) {\n  counter += twice(3);\n"
                   "  printf(\"%d %d\\n\", counter, from_archive(5));\n  return 0;\n}\n");
    ASSERT_TRUE(d_.compile("main", read_file(d_.file("main.c")), "-O1 -fpie -fno-plt" + nf));
    ASSERT_TRUE(d_.compile("lib", "int counter = 30;\nint twice(int x) { return 2 * x; }\n",
                           "-O1 -fpic" + nf));
    ASSERT_TRUE(d_.compile("lib2",
                           "int counter = 31;\nint twice(int x) { return 3 * x; }\n"
                           "int more(int x) { return x; }\n",
                           "-O1 -fpic" + nf));
    // Code without the GOT: its references are PC-relative fields.
    ASSERT_TRUE(d_.compile("use", "extern int counter;\nint bump(void) { return counter + 1; }\n",
                           "-O1 -fno-pie" + nf));
    ASSERT_TRUE(d_.compile("member", "int from_archive(int x) { return x + 100; }\n", nf));
    ASSERT_TRUE(d_.compile("unused", "int never_linked(void) { return 7; }\n", nf));
    ASSERT_TRUE(d_.archive("libm1.a", {"member.o", "unused.o"}));
    const run_result full = link("--incremental");
    ASSERT_EQ(full.status, 0) << full.err;
    base_ = read_file(d_.file("prog"));
    lib_ = read_file(d_.file("lib.o"));
    struct stat st;
    ASSERT_EQ(::stat(d_.file("lib.o").c_str(), &st), 0);
    lib_time_ = st.st_mtim;
  }
  run_result link(const std::string &mode) const {
    return run_shell(d_.dir(), "timeout 120 clang -no-pie --ld-path=" + quote(mandrel_path()) +
                                   " -Wl,-z,norelro -Wl," + mode +
                                   " main.o use.o lib.o libm1.a -o prog");
  }
  // The base damaged by `patch` in place of the output, and lib.o changed
  // (other bytes, a time apart from the recorded one).
  void prepare(const std::function<void(const test_elf::Elf &, std::string *)> &patch) const {
    std::string bytes = base_;
    patch(test_elf::Elf::from_bytes(base_), &bytes);
    d_.dir().write("prog", bytes);
    ::chmod(d_.file("prog").c_str(), 0755);
    d_.dir().write("lib.o", read_file(d_.file("lib2.o")));
  }
  Mandrel_dir d_;
  std::string base_, lib_;
  struct timespec lib_time_ = {};
};

// Each case found by a mutation campaign over such bases
// (tests/mandrel/incremental_mutate.py), written here by what it changes so
// that it follows the base the compiler makes.
TEST_F(Damaged_base, RecordsThatWouldMisleadTheUpdateAreRefused) {
  using test_elf::Elf;
  const Base_damage cases[] = {
      {"a GOT slot names the symbol the next one names",
       [](const Elf &e, std::string *b) {
         const test_elf::Section *g = e.section(".gnu_incremental_got_plt");
         const uint64_t ngot = test_elf::le(reinterpret_cast<const unsigned char *>(b->data()) +
                                                g->offset, 4);
         ASSERT_GE(ngot, 2u);
         const uint64_t desc = g->offset + 8 + ((ngot + 3) & ~3ULL);
         b->replace(desc, 8, b->substr(desc + 8, 8));
       },
       "second GOT entry of one symbol 1"},
      // main.o, unchanged, loads counter's address from its slot; lib.o,
      // which defines counter, changed, so the update applies that load
      // again and needs the slot the record no longer gives counter.
      {"counter's GOT slot recorded as given to no symbol",
       [](const Elf &e, std::string *b) {
         const test_elf::Section *g = e.section(".gnu_incremental_got_plt");
         const unsigned char *p = reinterpret_cast<const unsigned char *>(b->data()) + g->offset;
         const uint64_t ngot = test_elf::le(p, 4);
         const std::vector<test_elf::Sym> syms = e.symbols();
         bool found = false;
         for (uint64_t i = 0; i < ngot; ++i) {
           const uint64_t symndx = test_elf::le(p + 8 + ((ngot + 3) & ~3ULL) + 8 * i, 4);
           if ((p[8 + i] & 0x80) == 0 && symndx < syms.size() && syms[symndx].name == "counter") {
             (*b)[g->offset + 8 + i] = 0x7f;
             found = true;
           }
         }
         ASSERT_TRUE(found) << "no GOT slot of counter";
       },
       "relocation through a GOT entry that global symbol"},
      {"a GOT slot of a type no target makes",
       [](const Elf &e, std::string *b) {
         (*b)[e.section(".gnu_incremental_got_plt")->offset + 8] = 9;
       },
       "bad GOT entry type 0"},
      {"a global the changed object defines is undefined in .symtab",
       [](const Elf &e, std::string *b) {
         const std::vector<test_elf::Sym> syms = e.symbols();
         for (size_t i = 0; i < syms.size(); ++i)
           if (syms[i].name == "twice") put(b, e.section(".symtab")->offset + 24 * i + 6, 0, 2);
       },
       "global symbol outside its input section's output section"},
      {"the library's printf made hidden in .symtab",
       [](const Elf &e, std::string *b) {
         const std::vector<test_elf::Sym> syms = e.symbols();
         for (size_t i = 0; i < syms.size(); ++i)
           if (syms[i].name == "printf") (*b)[e.section(".symtab")->offset + 24 * i + 5] = 2;
       },
       "kept local"},
      // The zero-filled data would lie outside every segment, so that the
      // program would run without it.
      {".bss sized to 2^63 - 1",
       [](const Elf &e, std::string *b) {
         ASSERT_NE(e.section(".bss"), nullptr);
         put(b, e.section(".bss")->header_offset + 32, (1ULL << 63) - 1, 8);
       },
       "section .bss outside its segment"},
  };
  std::vector<Base_damage> all(std::begin(cases), std::end(cases));
  for (const Base_damage &c : section_and_symbol_damage()) all.push_back(c);
  for (const Base_damage &c : all) {
    SCOPED_TRACE(c.what);
    prepare(c.patch);
    const run_result fallback = link("--incremental");
    EXPECT_EQ(fallback.status, 0) << fallback.err;
    EXPECT_NE(fallback.err.find(c.why), std::string::npos) << fallback.err;
    EXPECT_NE(fallback.err.find("damaged incremental data from previous build"), std::string::npos)
        << fallback.err;
    EXPECT_NE(fallback.err.find("linking with --incremental-full"), std::string::npos)
        << fallback.err;
    EXPECT_EQ(run_shell(d_.dir(), "./prog").out, "40 105\n");
    prepare(c.patch);
    const run_result update = link("--incremental-update");
    EXPECT_EQ(update.status, 2) << update.err;
    EXPECT_NE(update.err.find(c.why), std::string::npos) << update.err;
    for (const run_result *r : {&fallback, &update}) {
      EXPECT_EQ(r->err.find("internal error"), std::string::npos) << r->err;
      EXPECT_EQ(r->err.find("Sanitizer"), std::string::npos) << r->err;
    }
  }
}

// Damage the check cannot see, because the tables still agree with each
// other, ends in the update's own messages: a record's string table that
// holds a name twice is followed like any other, and two recorded globals of
// one name are a second definition.
TEST_F(Damaged_base, TablesThatStillAgreeEndInMessages) {
  using test_elf::Elf;
  struct Case {
    const char *what;
    std::function<void(const Elf &, std::string *)> patch;
    bool change_lib;
    int status;  // or 2: the update found it cannot go on
  };
  const Case cases[] = {
      {"a name of the record's string table cut short to the name before it",
       [](const Elf &e, std::string *b) {
         const test_elf::Section *t = e.section(".gnu_incremental_strtab");
         std::string previous;
         for (uint64_t at = t->offset + 1; at < t->offset + t->size;) {
           const std::string name(b->data() + at);
           if (!previous.empty() && name.size() > previous.size() &&
               name.compare(0, previous.size(), previous) == 0) {
             (*b)[at + previous.size()] = '\0';
             return;
           }
           previous = name;
           at += name.size() + 1;
         }
         FAIL() << "no name begins with the one before it";
       },
       false, 0},
      // Two unchanged inputs then define one name: a second definition,
      // found between the inputs an update takes from the record.
      {"main renamed in .symtab to a name the unchanged crt1.o defines",
       [](const Elf &e, std::string *b) {
         const std::vector<test_elf::Sym> syms = e.symbols();
         const uint64_t symtab = e.section(".symtab")->offset;
         uint64_t other = 0;
         for (size_t i = 0; i < syms.size(); ++i)
           if (syms[i].name == "_IO_stdin_used") other = symtab + 24 * i;
         ASSERT_NE(other, 0u);
         for (size_t i = 0; i < syms.size(); ++i)
           if (syms[i].name == "main") b->replace(symtab + 24 * i, 4, b->substr(other, 4));
       },
       true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const char *mode : {"--incremental", "--incremental-update"}) {
      SCOPED_TRACE(mode);
      prepare(c.patch);
      if (!c.change_lib) {
        // lib.o as the base recorded it, bytes and time.
        d_.dir().write("lib.o", lib_);
        const struct timespec times[2] = {lib_time_, lib_time_};
        ASSERT_EQ(::utimensat(AT_FDCWD, d_.file("lib.o").c_str(), times, 0), 0);
      }
      const run_result r = link(mode);
      // Under --incremental an update that cannot go on links in full.
      const bool full_link = std::string(mode) == "--incremental" && r.status == 0;
      EXPECT_TRUE(r.status == c.status || r.status == 2 || full_link) << r.err;
      EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
      if (r.status == 0)
        EXPECT_EQ(run_shell(d_.dir(), "./prog").out, c.change_lib ? "40 105\n" : "36 105\n");
    }
  }
}

// A recorded relocation whose addend no longer fits its field is reported
// against the previous output, not against an input it has none of.
TEST_F(Damaged_base, RecordedRelocationThatOverflowsNamesTheOutput) {
  prepare([](const test_elf::Elf &e, std::string *b) {
    const test_elf::Section *r = e.section(".gnu_incremental_relocs");
    for (uint64_t at = r->offset + 16; at + 8 <= r->offset + r->size; at += 24)
      put(b, at, 1ULL << 32, 8);
  });
  const run_result update = link("--incremental-update");
  EXPECT_EQ(update.status, 1) << update.err;
  EXPECT_NE(update.err.find("prog(+0x"), std::string::npos) << update.err;
  EXPECT_NE(update.err.find("relocation overflow"), std::string::npos) << update.err;
  EXPECT_EQ(update.err.find("internal error"), std::string::npos) << update.err;
  EXPECT_EQ(update.err.find("Sanitizer"), std::string::npos) << update.err;
}

// What an update says of the base under --debug=incremental (each recorded
// input, by name and recorded type), and the map line of the inputs record.
TEST_F(Damaged_base, UpdateNamesTheRecordedInputsAndTheMapNamesTheRecord) {
  const run_result full = link("--incremental,--debug=incremental,-Map=prog.map");
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_FALSE(lines_with(read_file(d_.file("prog.map")), " ** incremental_inputs").empty());
  d_.dir().write("lib.o", read_file(d_.file("lib2.o")));
  const run_result update = link("--incremental,--debug=incremental,-Map=prog.map");
  ASSERT_EQ(update.status, 0) << update.err;
  EXPECT_EQ(update.err.find("linking with --incremental-full"), std::string::npos) << update.err;
  // Objects are type 1, archive members 2, archives 3.
  for (const char *line : {"Incremental object: main.o, type 1", "Incremental object: lib.o, type 1",
                           "Incremental object: libm1.a(member.o), type 2",
                           "Incremental object: libm1.a, type 3"})
    EXPECT_EQ(lines_with(update.err, line).size(), 1u) << line << "\n" << update.err;
  EXPECT_EQ(run_shell(d_.dir(), "./prog").out, "40 105\n");
}

// The same damage in a static program that mandrel links and updates by
// itself: the update stops with status 2 before it writes anything, and the
// base is left as it was.
TEST(Damaged_static_base, IsRefusedAndKept) {
  Mandrel_dir d;
  const std::string exit_code =
      "void _start(void) { __asm__ volatile(\"mov $60,%eax\\n xor %edi,%edi\\n syscall\"); }\n";
  ASSERT_TRUE(d.compile("main", exit_code + "int data_word = 3;\nint twice(int);\n"
                                            "int main(void) { return twice(data_word); }\n"));
  ASSERT_TRUE(d.compile("lib", "int twice(int x) { return 2 * x; }\n"));
  const std::string line = "-static -e _start -z norelro -o work main.o lib.o";
  const run_result full = d.mandrel("--incremental " + line);
  ASSERT_EQ(full.status, 0) << full.err;
  const std::string base = read_file(d.file("work"));
  for (const Base_damage &c : section_and_symbol_damage()) {
    SCOPED_TRACE(c.what);
    std::string bytes = base;
    c.patch(test_elf::Elf::from_bytes(base), &bytes);
    d.dir().write("work", bytes);
    // lib.o changed since the base: the update reads the base's tables.
    ASSERT_TRUE(d.compile("lib", "int twice(int x) { return x + x; }\n"));
    const run_result update = d.mandrel("--incremental-update " + line);
    EXPECT_EQ(update.status, 2) << update.err;
    EXPECT_NE(update.err.find("damaged incremental data from previous build"), std::string::npos)
        << update.err;
    EXPECT_NE(update.err.find(c.why), std::string::npos) << update.err;
    EXPECT_EQ(update.err.find("internal error"), std::string::npos) << update.err;
    EXPECT_EQ(read_file(d.file("work")), bytes) << "the base was not kept";
  }
}

}  // namespace
