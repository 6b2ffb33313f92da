// The section services in real static links: merged strings, collection of
// unused sections with its report, the exception-frame lookup table, and
// C++ inline functions linked once, each checked by running the program
// and by reading the output with the tests' own ELF reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../utils/program_test_util.h"
#include "../zel/elf_test_util.h"
#include "elf_reader.h"
#include "libquill/scratch_dir.h"

namespace {

const std::string vyn_program = MORVANE_BINARY_DIR "/bin/vyn";

struct built {
  run_result link;
  run_result run;
  std::string image;  // the linked program's bytes
};

// Compiles `sources` (name, text) with `cflags`, links with vyn in the
// driver's place with `ldflags`, and runs the result.
built build(const ScratchDir &dir, const std::vector<std::pair<std::string, std::string>> &sources,
            const std::string &cflags, const std::string &ldflags) {
  built b;
  std::string objects;
  bool cplus = false;
  for (const auto &[name, text] : sources) {
    std::ofstream(dir.file(name)) << text;
    const bool cc = name.size() > 3 && name.substr(name.size() - 3) == ".cc";
    cplus |= cc;
    const std::string object = name.substr(0, name.rfind('.')) + ".o";
    const run_result r = run_shell(
        dir, std::string(cc ? "clang++" : "clang") + " -c " + cflags + " -o " + object + " " + name);
    EXPECT_EQ(r.status, 0) << r.err;
    objects += " " + object;
  }
  b.link = run_shell(dir, std::string(cplus ? "clang++" : "clang") + " -static --ld-path=" +
                              vyn_program + " " + ldflags + " -o prog" + objects);
  if (b.link.status != 0) return b;
  b.run = run_shell(dir, "timeout 20 ./prog");
  b.image = read_file(dir.file("prog"));
  return b;
}

std::size_t count_of(const std::string &hay, const std::string &needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
    ++n;
  return n;
}

TEST(VynSections, EqualStringsAndTailsAreStoredOnce) {
  ScratchDir dir;
  const built b = build(dir,
                        {{"a.c", "#include <stdio.h>\nvoid b(void);\n"
                                 "int main(void) { puts(\"a distinctive merged tail\"); b(); "
                                 "return 0; }\n"},
                         {"b.c", "#include <stdio.h>\n"
                                 "void b(void) { puts(\"distinctive merged tail\"); "
                                 "puts(\"a distinctive merged tail\"); }\n"}},
                        "-O1", "");
  ASSERT_EQ(b.link.status, 0) << b.link.err;
  EXPECT_EQ(b.run.out,
            "a distinctive merged tail\ndistinctive merged tail\na distinctive merged tail\n");
  // One copy of the long string, and the short one only as its tail.
  EXPECT_EQ(count_of(b.image, std::string("a distinctive merged tail\0", 26)), 1u);
  EXPECT_EQ(count_of(b.image, "distinctive merged tail"), 1u);
}

// Globals defined inside merged string sections take the place their
// strings end at after the merging: a duplicate named in a later file reads
// the first file's copy, a tail reads the end of the longer string, and a
// string of its own keeps its bytes; with and without collection.
TEST(VynSections, GlobalsInMergedStringsReadTheirMergedPlaces) {
  const std::string first =
      "__asm__(\".section .rodata.gm,\\\"aMS\\\",@progbits,1\\n"
      ".globl gm_long\\ngm_long: .asciz \\\"a merged global's long text\\\"\\n"
      ".globl gm_own1\\ngm_own1: .asciz \\\"first file's own\\\"\\n.text\");\n";
  const std::string second =
      "__asm__(\".section .rodata.gm,\\\"aMS\\\",@progbits,1\\n"
      ".globl gm_own2\\ngm_own2: .asciz \\\"second file's own\\\"\\n"
      ".globl gm_dup\\ngm_dup: .asciz \\\"a merged global's long text\\\"\\n"
      ".globl gm_tail\\ngm_tail: .asciz \\\"global's long text\\\"\\n.text\");\n";
  const std::string main_c =
      "#include <stdio.h>\n"
      "extern const char gm_long[], gm_own1[], gm_own2[], gm_dup[], gm_tail[];\n"
      "int main(void) { puts(gm_long); puts(gm_own1); puts(gm_own2); puts(gm_dup);\n"
      "  puts(gm_tail); printf(\"%d %d\\n\", gm_dup == gm_long, gm_tail == gm_long + 9);\n"
      "  return 0; }\n";
  for (const char *ldflags : {"", "-Wl,--gc-sections"}) {
    SCOPED_TRACE(ldflags);
    ScratchDir dir;
    const built b =
        build(dir, {{"main.c", main_c}, {"first.c", first}, {"second.c", second}}, "-O1", ldflags);
    ASSERT_EQ(b.link.status, 0) << b.link.err;
    EXPECT_EQ(b.run.out,
              "a merged global's long text\nfirst file's own\nsecond file's own\n"
              "a merged global's long text\nglobal's long text\n1 1\n");
    EXPECT_EQ(count_of(b.image, "a merged global's long text"), 1u);
  }
}

// A name that a local and a global share, or that is the tail of another
// symbol's name, is stored once in the symbol table's strings, and every
// symbol of it reads it there.
TEST(VynSections, SymbolNamesSharedByLocalsAndGlobalsAreStoredOnce) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> sources;
    const char *output;
    std::vector<std::string> stored;  // names each stored once as a whole
    std::vector<std::string> locals, globals;  // symbols each of those names
  };
  const Case cases[] = {
      {"a static function and a global of the same name",
       {{"a.c", "#include <stdio.h>\nint call_global(int);\n"
                "static int __attribute__((noinline, used)) shared_symbol_name(int x) { return x + 1; }\n"
                "int main(void) { printf(\"%d %d\\n\", shared_symbol_name(1), call_global(2)); "
                "return 0; }\n"},
        {"b.c", "int __attribute__((noinline)) shared_symbol_name(int x) { return x * 3; }\n"
                "int call_global(int x) { return shared_symbol_name(x); }\n"}},
       "2 6\n",
       {"shared_symbol_name"},
       {"shared_symbol_name"},
       {"shared_symbol_name", "call_global"}},
      {"a static object of one file, globals of its name and of its tail",
       {{"a.c", "#include <stdio.h>\nextern int counter_tail, tail_counter_tail;\n"
                "static volatile int tail_counter_tail_x = 5;\n"
                "int main(void) { printf(\"%d\\n\", counter_tail + tail_counter_tail + "
                "tail_counter_tail_x); return 0; }\n"},
        {"b.c", "static int tail_counter_tail = 7;\nint counter_tail = 1;\n"
                "int *keep_b(void) { return &tail_counter_tail; }\n"},
        {"c.c", "int tail_counter_tail = 2;\n"}},
       "8\n",
       {"tail_counter_tail", "tail_counter_tail_x"},
       {"tail_counter_tail", "tail_counter_tail_x"},
       {"tail_counter_tail", "counter_tail"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const built b = build(dir, c.sources, "-O1", "");
    ASSERT_EQ(b.link.status, 0) << b.link.err;
    EXPECT_EQ(b.run.out, c.output);
    const elf_image img = read_elf(b.image);
    ASSERT_TRUE(img.ok);
    const elf_section *const strtab = img.section(".strtab");
    ASSERT_NE(strtab, nullptr);
    const std::string strings = img.contents(*strtab);
    for (const std::string &name : c.stored)
      EXPECT_EQ(count_of(strings, std::string(1, '\0') + name + std::string(1, '\0')), 1u)
          << name;
    const auto has = [&](const std::string &name, unsigned int bind) {
      return std::any_of(img.symbols.begin(), img.symbols.end(), [&](const elf_sym &s) {
        return s.name == name && (s.info >> 4) == bind;
      });
    };
    for (const std::string &name : c.locals) EXPECT_TRUE(has(name, 0)) << name;
    for (const std::string &name : c.globals) EXPECT_TRUE(has(name, 1)) << name;
  }
}

TEST(VynSections, UnusedSectionsAreCollectedAndReported) {
  ScratchDir dir;
  const char *const src =
      "#include <stdio.h>\n"
      "const char marker_unused[] = \"UNUSED-MARKER-TEXT\";\n"
      "const char marker_used[] = \"USED-MARKER-TEXT\";\n"
      "int unused_fn(int x) { return x * 41 + marker_unused[x]; }\n"
      "int used_fn(int x) { return x + 1; }\n"
      "int main(void) { printf(\"%d %s\\n\", used_fn(1), marker_used); return 0; }\n";
  const built kept = build(dir, {{"m.c", src}}, "-O1 -ffunction-sections -fdata-sections", "");
  ASSERT_EQ(kept.link.status, 0) << kept.link.err;
  EXPECT_EQ(count_of(kept.image, "UNUSED-MARKER-TEXT"), 1u);

  ScratchDir dir2;
  const built gc = build(dir2, {{"m.c", src}}, "-O1 -ffunction-sections -fdata-sections",
                         "-Wl,--gc-sections -Wl,--print-gc-sections");
  ASSERT_EQ(gc.link.status, 0) << gc.link.err;
  EXPECT_EQ(gc.run.out, "2 USED-MARKER-TEXT\n");
  EXPECT_EQ(count_of(gc.image, "UNUSED-MARKER-TEXT"), 0u);
  EXPECT_NE(gc.link.err.find("Removing unused section '.text.unused_fn' in file 'm.o'"),
            std::string::npos)
      << gc.link.err;
  EXPECT_NE(gc.link.err.find("Removing unused section '.rodata.marker_unused' in file 'm.o'"),
            std::string::npos)
      << gc.link.err;
  EXPECT_EQ(gc.link.err.find("'.text.main'"), std::string::npos);
  EXPECT_LT(gc.image.size(), kept.image.size());
}

// A collected link writes the symbols of what it keeps as the same link
// without collection does, in the same order: the kept globals, hidden or
// not, among many swept ones of either kind, and static functions of
// another file with the names of some of them.
TEST(VynSections, CollectedSymbolsKeepTheOrderOfTheWholeLink) {
  std::string lib = "#define HIDDEN __attribute__((visibility(\"hidden\"), noinline))\n"
                    "#define SEEN __attribute__((noinline))\n";
  std::string use = "#include <stdio.h>\n";
  std::string sum = "  long total = 0;\n";
  std::string other = "static volatile int sink;\n", other_calls = "";
  for (int i = 0; i < 240; ++i) {
    const std::string n = std::to_string(i);
    const bool hidden = i % 2 == 0, used = i % 5 == 0 || i % 7 == 3;
    lib += std::string(hidden ? "HIDDEN" : "SEEN") + " int fn_" + n + "(int x) { return x * " +
           std::to_string(i + 3) + " + " + n + "; }\n";
    if (used) {
      use += "int fn_" + n + "(int);\n";
      sum += "  total += fn_" + n + "(" + n + ");\n";
    }
    if (i % 11 == 1) {
      other += "static int __attribute__((noinline)) fn_" + n + "(int x) { sink = x; return x; }\n";
      other_calls += "fn_" + n + "(0) + ";
    }
  }
  other += "int other_kept(void) { return " + other_calls + "1; }\n";
  use += "int other_kept(void);\nint main(void) {\n" + sum +
         "  printf(\"%ld\\n\", total + other_kept());\n  return 0;\n}\n";
  long expected = 1;
  for (int i = 0; i < 240; ++i)
    if (i % 5 == 0 || i % 7 == 3) expected += static_cast<long>(i) * (i + 3) + i;
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"lib.c", lib}, {"use.c", use}, {"other.c", other}};
  const char *const cflags = "-O1 -ffunction-sections -fdata-sections";
  ScratchDir whole_dir, collected_dir;
  const built whole = build(whole_dir, sources, cflags, "");
  const built collected = build(collected_dir, sources, cflags, "-Wl,--gc-sections");
  ASSERT_EQ(whole.link.status, 0) << whole.link.err;
  ASSERT_EQ(collected.link.status, 0) << collected.link.err;
  EXPECT_EQ(whole.run.out, std::to_string(expected) + "\n");
  EXPECT_EQ(collected.run.out, whole.run.out);
  const elf_image w = read_elf(whole.image), c = read_elf(collected.image);
  ASSERT_TRUE(w.ok);
  ASSERT_TRUE(c.ok);
  // The program's own symbols, in the table's order: (name, binding).
  using symbol = std::pair<std::string, int>;
  const auto ours = [](const elf_image &img, const std::vector<symbol> *only) {
    std::vector<symbol> list;
    for (const elf_sym &s : img.symbols) {
      const symbol sym(s.name, s.info >> 4);
      if (s.name.rfind("fn_", 0) != 0 && s.name != "other_kept") continue;
      if (only != nullptr && std::find(only->begin(), only->end(), sym) == only->end()) continue;
      list.push_back(sym);
    }
    return list;
  };
  const std::vector<symbol> kept = ours(c, nullptr);
  EXPECT_EQ(kept, ours(w, &kept));
  for (int i = 0; i < 240; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "fn_" + std::to_string(i);
    const bool used = i % 5 == 0 || i % 7 == 3;
    const auto as_global = std::count(kept.begin(), kept.end(), std::make_pair(name, 1));
    const auto as_local = std::count(kept.begin(), kept.end(), std::make_pair(name, 0));
    EXPECT_EQ(as_global, used ? 1 : 0);
    // The static function of the same name, called, so kept.
    EXPECT_EQ(as_local, i % 11 == 1 ? 1 : 0);
  }
}

// A collected link clears the fields of its code's frame entries and
// debugging ranges that name swept code; a range list's pair becomes an
// empty range (1, 1), not the pair that would end the list, so the kept
// functions' ranges after it stay in the list.
TEST(VynSections, RangesOfSweptCodeStayInTheirList) {
  ScratchDir dir;
  const built b = build(dir,
                        {{"r.c", "__attribute__((noinline)) int swept_first(int x) { return x * 7 + 1; }\n"
                                 "__attribute__((noinline)) int kept_one(int x) { return x + 2; }\n"
                                 "__attribute__((noinline)) int kept_two(int x) { return x * 3; }\n"
                                 "int main(void) { return kept_one(1) + kept_two(2) - 9; }\n"}},
                        "-g -gdwarf-4 -O1 -ffunction-sections", "-Wl,--gc-sections");
  ASSERT_EQ(b.link.status, 0) << b.link.err;
  EXPECT_EQ(b.run.status, 0) << b.run.err;
  const elf_image img = read_elf(b.image);
  ASSERT_TRUE(img.ok);
  const elf_section *const ranges = img.section(".debug_ranges");
  ASSERT_NE(ranges, nullptr);
  const std::string bytes = img.contents(*ranges);
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16) {
    pairs.emplace_back(elf_get<uint64_t>(bytes, at), elf_get<uint64_t>(bytes, at + 8));
    if (pairs.back() == std::make_pair(uint64_t{0}, uint64_t{0})) break;
  }
  // swept_first's, kept_one's, kept_two's, main's, then the end of the list.
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0], std::make_pair(uint64_t{1}, uint64_t{1}));
  const elf_sym *const one = img.symbol("kept_one");
  const elf_sym *const two = img.symbol("kept_two");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(pairs[1], std::make_pair(one->value, one->value + one->size));
  EXPECT_EQ(pairs[2], std::make_pair(two->value, two->value + two->size));
  EXPECT_EQ(img.symbol("swept_first"), nullptr);
}


// Sections of one name left to the orphan placement share one output
// section, placed among the writable data when any copy is writable,
// whether the copies lie in one file or in several: the placement walks
// every section of the name, in each file and across the files.
TEST(VynSections, OrphanSectionsOfOneNameAcrossAndWithinFiles) {
  // Three sections named `.mydup` in one object (the assembler's unique
  // ids), the second of them `flags2`, each with a word the program prints.
  const auto dups = [](const std::string &flags2) {
    return "__asm__(\".section .mydup,\\\"a\\\",@progbits,unique,1\\n"
           "dup_one: .long 11\\n"
           ".section .mydup,\\\"" +
           flags2 +
           "\\\",@progbits,unique,2\\n"
           "dup_two: .long 22\\n"
           ".section .mydup,\\\"a\\\",@progbits,unique,3\\n"
           "dup_three: .long 33\\n"
           ".globl dup_one, dup_two, dup_three\\n.text\");\n";
  };
  const std::string other =
      "__asm__(\".section .mydup,\\\"a\\\",@progbits\\n"
      "dup_other: .long 44\\n.globl dup_other\\n.text\");\n";
  const std::string main_src =
      "#include <stdio.h>\n"
      "extern const int dup_one, dup_two, dup_three, dup_other;\n"
      "int main(void) { printf(\"%d %d %d %d\\n\", dup_one, dup_two, dup_three, dup_other);"
      " return 0; }\n";
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> sources;
    const char *ldflags;
    bool among_writable;
  };
  const Case cases[] = {
      {"a writable copy", {{"m.c", main_src}, {"d.c", dups("aw")}, {"o.c", other}}, "", true},
      {"a writable copy, the file of one copy first",
       {{"o.c", other}, {"d.c", dups("aw")}, {"m.c", main_src}},
       "",
       true},
      {"a writable copy, collected",
       {{"m.c", main_src}, {"d.c", dups("aw")}, {"o.c", other}},
       "-Wl,--gc-sections",
       true},
      {"no writable copy", {{"m.c", main_src}, {"d.c", dups("a")}, {"o.c", other}}, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const built b = build(dir, c.sources, "-O1", c.ldflags);
    ASSERT_EQ(b.link.status, 0) << b.link.err;
    EXPECT_EQ(b.run.out, "11 22 33 44\n");
    const elf_image img = read_elf(b.image);
    const elf_section *const out = img.section(".mydup");
    const elf_section *const data = img.section(".data");
    ASSERT_TRUE(out != nullptr && data != nullptr);
    EXPECT_EQ(out->size, 16u);
    EXPECT_EQ(out->addr > data->addr, c.among_writable);
  }
}

// Each file's sections are marked beyond the walk and swept in turn: the
// report follows the files' order, one file's groups and debugging
// sections stay whatever the other files hold, and the program runs.
TEST(VynSections, CollectionOfSeveralFilesWithGroupsAndDebuggingSections) {
  ScratchDir dir;
  const char *const shared = "inline int twice(int x) { return 2 * x; }\n";
  const built b = build(
      dir,
      {{"first.cc", std::string(shared) +
                        "int first_unused(int x) { return twice(x) + 71; }\n"
                        "int from_second(int);\n"
                        "int main() { return from_second(3) == 7 ? 0 : 1; }\n"},
       {"second.cc", std::string(shared) +
                         "int second_unused(int x) { return x * 73; }\n"
                         "int from_second(int x) { return twice(x) + 1; }\n"}},
      "-g -O0 -ffunction-sections -fdata-sections",
      "-Wl,--gc-sections -Wl,--print-gc-sections");
  ASSERT_EQ(b.link.status, 0) << b.link.err;
  EXPECT_EQ(b.run.status, 0) << b.run.err;
  const std::size_t first = b.link.err.find("'.text._Z12first_unusedi' in file 'first.o'");
  const std::size_t second = b.link.err.find("'.text._Z13second_unusedi' in file 'second.o'");
  ASSERT_NE(first, std::string::npos) << b.link.err;
  ASSERT_NE(second, std::string::npos) << b.link.err;
  EXPECT_LT(first, second);
  // The inline function is kept from the first file's group; the second
  // file's copy, linked once, goes.  No kept code is reported.
  EXPECT_EQ(b.link.err.find("'.text._Z5twicei' in file 'first.o'"), std::string::npos)
      << b.link.err;
  EXPECT_NE(b.link.err.find("'.text._Z5twicei' in file 'second.o'"), std::string::npos)
      << b.link.err;
  EXPECT_EQ(b.link.err.find("'.text.main'"), std::string::npos) << b.link.err;
  EXPECT_EQ(b.link.err.find("'.text._Z11from_secondi'"), std::string::npos) << b.link.err;
  // Both files' debugging sections stay.
  EXPECT_EQ(b.link.err.find("'.debug_info'"), std::string::npos) << b.link.err;
  EXPECT_EQ(b.link.err.find("'.debug_abbrev'"), std::string::npos) << b.link.err;
  const elf_image img = read_elf(b.image);
  ASSERT_TRUE(img.ok);
  const elf_section *const info = img.section(".debug_info");
  ASSERT_NE(info, nullptr);
  EXPECT_GT(info->size, 0u);
  std::string debug_bytes;  // the files' names lie in one of the string sections
  for (const elf_section &s : img.sections)
    if (s.name.rfind(".debug_", 0) == 0 && s.offset + s.size <= b.image.size())
      debug_bytes += b.image.substr(s.offset, s.size);
  EXPECT_GE(count_of(debug_bytes, "first.cc"), 1u);
  EXPECT_GE(count_of(debug_bytes, "second.cc"), 1u);
}

constexpr char cxx_main[] = R"(#include <cstdio>
#include <stdexcept>
int thrower(int);
inline int shared_inline(int x) { return x * 3; }
int unused_cxx(int x) { return shared_inline(x) + 5; }
int main() {
  int caught = 0;
  for (int i = 0; i < 3; ++i) {
    try {
      thrower(i);
    } catch (const std::exception &e) {
      std::printf("%s\n", e.what());
      ++caught;
    }
  }
  std::printf("%d %d\n", caught, shared_inline(2));
  return 0;
}
)";

constexpr char cxx_thrower[] = R"(#include <stdexcept>
#include <string>
inline int shared_inline(int x) { return x * 3; }
int thrower(int n) {
  if (n > 0) throw std::runtime_error("thrown " + std::to_string(shared_inline(n)));
  return n;
}
)";

// The DWARF lookup table of a linked program: version 1, the frame
// pointer pc-relative, a sorted table of every FDE.  And every entry of
// the frames, walked: each FDE's CIE pointer lands on a CIE's start, and
// each record of the table names an FDE's start whose pc-relative
// location (clang's encoding) is the record's, so that the entries moved
// when others went carry their own fields.
void check_lookup_table(const std::string &image) {
  elf_test::Reader r;
  ASSERT_TRUE(r.parse(image));
  const elf_test::Section *hdr = r.section(".eh_frame_hdr");
  const elf_test::Section *eh = r.section(".eh_frame");
  ASSERT_NE(hdr, nullptr);
  ASSERT_NE(eh, nullptr);
  const std::string bytes = r.contents(*hdr);
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 1);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x1b);
  EXPECT_EQ(static_cast<unsigned char>(bytes[2]), 0x03);
  EXPECT_EQ(static_cast<unsigned char>(bytes[3]), 0x3b);
  auto s32 = [&](std::size_t o) {
    int32_t v;
    std::memcpy(&v, bytes.data() + o, 4);
    return v;
  };
  EXPECT_EQ(hdr->addr + 4 + s32(4), eh->addr);
  const uint32_t count = static_cast<uint32_t>(s32(8));
  ASSERT_EQ(bytes.size(), 12 + 8 * std::size_t{count});
  ASSERT_GT(count, 10u);  // the program's and the libraries' FDEs
  const std::string frames = r.contents(*eh);
  auto f32 = [&](std::size_t o) {
    int32_t v;
    std::memcpy(&v, frames.data() + o, 4);
    return v;
  };
  std::vector<std::size_t> cies;
  std::vector<std::pair<std::size_t, uint64_t>> fdes;  // offset, location
  for (std::size_t off = 0; off + 4 <= frames.size();) {
    const uint32_t len = static_cast<uint32_t>(f32(off));
    if (len == 0) break;
    ASSERT_LE(off + 4 + len, frames.size()) << "entry at " << off;
    EXPECT_EQ(len % 8, 4u) << "entry at " << off;  // padded to the pointer size
    const uint32_t id = static_cast<uint32_t>(f32(off + 4));
    if (id == 0) {
      cies.push_back(off);
    } else {
      const std::size_t cie = off + 4 - id;
      EXPECT_TRUE(std::find(cies.begin(), cies.end(), cie) != cies.end()) << "FDE at " << off;
      fdes.emplace_back(off, eh->addr + off + 8 + f32(off + 8));
    }
    off += 4 + std::size_t{len};
  }
  ASSERT_EQ(count, fdes.size());
  int64_t last = INT64_MIN;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t start = s32(12 + 8 * i);
    const uint64_t fde = hdr->addr + s32(16 + 8 * i);
    EXPECT_GE(start, last);
    last = start;
    // Every FDE lies inside .eh_frame.
    EXPECT_GE(fde, eh->addr);
    EXPECT_LT(fde, eh->addr + eh->size);
    // And describes code: an entry kept for code that went would start
    // where its cleared field points, outside every code section.
    const uint64_t code = hdr->addr + start;
    const bool in_code = std::any_of(r.sections.begin(), r.sections.end(), [&](const auto &s) {
      return (s.flags & 4) != 0 && code >= s.addr && code < s.addr + s.size;  // SHF_EXECINSTR
    });
    EXPECT_TRUE(in_code) << "entry " << i << " starts at " << std::hex << code;
    const auto it = std::find_if(fdes.begin(), fdes.end(),
                                 [&](const auto &e) { return eh->addr + e.first == fde; });
    ASSERT_NE(it, fdes.end()) << "entry " << i;
    EXPECT_EQ(it->second, code) << "entry " << i;
  }
}

struct link_case {
  const char *name, *cflags, *ldflags;
};

// Builds and runs the C++ program of `sources` in each way of `cases`: it
// prints `out`, and its frames and lookup table pass the checks above.
void check_throwers(const std::vector<std::pair<std::string, std::string>> &sources,
                    const std::vector<link_case> &cases, const std::string &out) {
  for (const link_case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const built b = build(dir, sources, c.cflags, c.ldflags);
    ASSERT_EQ(b.link.status, 0) << b.link.err;
    EXPECT_EQ(b.run.out, out) << b.run.err;
    check_lookup_table(b.image);
  }
}

// Throwers whose frame entries follow the CIE that merges with the first
// file's, with collected code among them: the kept entries move up in runs
// by different amounts, and every one still unwinds its function.
TEST(VynSections, FramesMovedInRunsAmongCollectedCodeStillUnwind) {
  const char *const main_src =
      "#include <cstdio>\n"
      "#include <stdexcept>\n"
      "int k0(int); int k1(int); int k2(int); int k3(int); int k4(int);\n"
      "int main() {\n"
      "  int (*const fs[])(int) = {k0, k1, k2, k3, k4};\n"
      "  int caught = 0, sum = 0;\n"
      "  for (auto f : fs)\n"
      "    for (int i = 0; i < 3; ++i) try { sum += f(i); } catch (const std::exception &e) {\n"
      "      caught += e.what()[0] == 'k'; }\n"
      "  std::printf(\"caught %d sum %d\\n\", caught, sum);\n"
      "}\n";
  std::string throwers = "#include <stdexcept>\n";
  const char *const order[] = {"k0", "u0", "k1", "k2", "u1", "u2", "k3", "u3", "k4", "u4"};
  int n = 0;
  for (const char *name : order) {
    const bool kept = name[0] == 'k';
    throwers += std::string("__attribute__((noinline)) int ") + name + "(int x) {\n  if (x " +
                (kept ? "> 1" : "< -9") + ") throw std::runtime_error(\"" + name + "\");\n" +
                "  return x * " + std::to_string(++n) + ";\n}\n";
  }
  // k0..k4 multiply by 1, 3, 4, 7, 9 and return for 0 and 1 only.
  check_throwers({{"main.cc", main_src}, {"throwers.cc", throwers}},
                 {
                     {"all kept", "-O1 -ffunction-sections", "-Wl,--eh-frame-hdr"},
                     {"collected", "-O1 -ffunction-sections",
                      "-Wl,--eh-frame-hdr -Wl,--gc-sections"},
                     {"collected, with debugging information", "-O0 -g -ffunction-sections",
                      "-Wl,--eh-frame-hdr -Wl,--gc-sections"},
                 },
                 "caught 5 sum 24\n");
}

// A large common symbol (the medium code model's uninitialised data, as a
// compiler writes it for drob) is allocated in ".lbss" at its alignment,
// in a static program, a PIE and a dynamic one; a relocatable link keeps it
// large common, and its output links into a program that runs; met with an
// ordinary common symbol of its name, in either order, it becomes an
// ordinary common one, in ".bss".
TEST(VynSections, LargeCommonSymbolsAreAllocatedInTheLargeBss) {
  ScratchDir dir;
  std::ofstream(dir.file("lc.s")) << "\t.largecomm big,100000,32\n"
                                     "\t.text\n\t.globl main\n\t.type main,@function\nmain:\n"
                                     "\tmovabsq $big, %rax\n\tmovl $7, 99996(%rax)\n"
                                     "\tmovl 99996(%rax), %eax\n\tsubl $7, %eax\n\tret\n";
  std::ofstream(dir.file("small.s")) << "\t.comm big,8,8\n";
  for (const char *name : {"lc", "small"})
    ASSERT_EQ(run_shell(dir, MORVANE_BINARY_DIR "/bin/drob --64 -o " + std::string(name) +
                                 ".o " + name + ".s")
                  .status,
              0);
  const run_result relocatable = run_shell(dir, vyn_program + " -m elf_x86_64 -r -o r.o lc.o");
  ASSERT_EQ(relocatable.status, 0) << relocatable.err;
  const elf_image r = read_elf(read_file(dir.file("r.o")));
  ASSERT_TRUE(r.ok);
  const elf_sym *const kept = r.symbol("big");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->shndx, 0xff02);  // SHN_X86_64_LCOMMON
  EXPECT_EQ(kept->value, 32u);     // the alignment
  EXPECT_EQ(kept->size, 100000u);

  struct Case {
    const char *name, *mode, *objects, *section;
  };
  const Case cases[] = {
      {"static", "-static", "lc.o", ".lbss"},
      {"PIE", "-pie", "lc.o", ".lbss"},
      {"dynamic", "-no-pie", "lc.o", ".lbss"},
      {"relinked", "-no-pie", "r.o", ".lbss"},
      {"ordinary one first", "-no-pie", "small.o lc.o", ".bss"},
      {"ordinary one after", "-no-pie", "lc.o small.o", ".bss"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result linked = run_shell(dir, std::string("clang ") + c.mode + " --ld-path=" +
                                                 vyn_program + " -o prog " + c.objects);
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(run_shell(dir, "timeout 20 ./prog").status, 0);
    const elf_image image = read_elf(read_file(dir.file("prog")));
    ASSERT_TRUE(image.ok);
    const elf_sym *const big = image.symbol("big");
    const elf_section *const home = image.section(c.section);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->type, 8u);  // SHT_NOBITS
    EXPECT_GE(big->value, home->addr);
    EXPECT_LE(big->value + 100000, home->addr + home->size);
    EXPECT_EQ(big->value % 32, 0u);
  }
}

// A virtual table's records (the inheritance record naming the parent, an
// entry's record naming the table) use nothing: collection keeps the
// child's section and drops the parent's (whose record then refers to a
// discarded section, which ends the link), while a plain reference to the
// parent keeps it.
TEST(VynSections, VirtualTableRecordsKeepNothing) {
  struct Case {
    const char *name, *drob_flag, *emulation, *load;
  } const cases[] = {
      {"x86-64", "--64", "elf_x86_64", "movq child(%rip), %rax"},
      {"i386", "--32", "elf_i386", "movl child, %eax"},
  };
  for (const Case &c : cases) {
    for (const char *record : {".vtable_inherit child, parent\n", ".vtable_entry parent, 8\n"})
      for (const bool plain_reference : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", " + record +
                     (plain_reference ? ", parent referenced" : ""));
        ScratchDir dir;
        std::ofstream(dir.file("vt.s"))
            << ".section .text.start,\"ax\",@progbits\n.globl _start\n_start:\n\t" << c.load
            << "\n\tret\n"
            << ".section .data.child,\"aw\",@progbits\n.globl child\nchild:\n\t.long 0, 0\n"
            << record << (plain_reference ? "\t.long parent\n" : "")
            << ".section .data.parent,\"aw\",@progbits\n.globl parent\nparent:\n\t.long 0, 0\n";
        ASSERT_EQ(run_shell(dir, MORVANE_BINARY_DIR "/bin/drob " + std::string(c.drob_flag) +
                                     " -o vt.o vt.s")
                      .status,
                  0);
        const run_result linked =
            run_shell(dir, vyn_program + " -m " + c.emulation +
                               " -e _start --gc-sections --print-gc-sections -o prog vt.o");
        EXPECT_EQ(linked.status, plain_reference ? 0 : 1) << linked.err;
        EXPECT_EQ(linked.err.find("'.data.child'"), std::string::npos) << linked.err;
        const bool parent_removed =
            linked.err.find("Removing unused section '.data.parent' in file 'vt.o'") !=
            std::string::npos;
        EXPECT_EQ(parent_removed, !plain_reference) << linked.err;
        if (!plain_reference)
          EXPECT_NE(linked.err.find("`parent' referenced in section `.data.child' of vt.o: "
                                    "defined in discarded section `.data.parent' of vt.o"),
                    std::string::npos)
              << linked.err;
      }
  }
}

// Collection follows every kind of reference from the entry's section,
// through files in turn and back: a local symbol, a global, a weak
// definition, a section's start (every section of that name, in two
// files), and a kept function's frame entry to its exception table; what
// only unreferenced or swept sections refer to goes, with a swept
// function's exception table.
TEST(VynSections, CollectionFollowsEachKindOfReference) {
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"a.s",
       ".section .text.start,\"ax\",@progbits\n.globl _start\n_start:\n"
       "\t.cfi_startproc\n\tret\n\t.cfi_endproc\n"
       "\t.long bfunc, local_data, weak_def, __start_gc_named\n"
       ".section .data.local,\"aw\",@progbits\nlocal_data:\n\t.long 1\n"
       ".section .data.weak,\"aw\",@progbits\n.weak weak_def\nweak_def:\n\t.long 2\n"
       ".section .data.back,\"aw\",@progbits\n.globl back\nback:\n\t.long 3\n"
       ".section .data.unused_a,\"aw\",@progbits\n\t.long 4\n"
       ".section .data.only_from_dead,\"aw\",@progbits\n.globl only_from_dead\n"
       "only_from_dead:\n\t.long 5\n"},
      {"b.s",
       ".section .text.bfunc,\"ax\",@progbits\n.globl bfunc\nbfunc:\n"
       "\t.cfi_startproc\n\t.cfi_lsda 0x3, lsda_b\n\tret\n\t.cfi_endproc\n"
       "\t.long cval\n"
       ".section .gcc_except_table.bfunc,\"a\",@progbits\nlsda_b:\n\t.long 6\n"
       ".section gc_named,\"aw\",@progbits\n\t.long 7\n"
       ".section .data.unused_b,\"aw\",@progbits\n\t.long weak_def\n"},
      {"c.s",
       ".section .data.cval,\"aw\",@progbits\n.globl cval\ncval:\n\t.long back\n"
       ".section gc_named,\"aw\",@progbits\n\t.long 9\n"
       ".section .text.cdead,\"ax\",@progbits\n.globl cdead\ncdead:\n"
       "\t.cfi_startproc\n\t.cfi_lsda 0x3, lsda_c\n\tret\n\t.cfi_endproc\n"
       "\t.long only_from_dead\n"
       ".section .gcc_except_table.cdead,\"a\",@progbits\nlsda_c:\n\t.long 10\n"},
  };
  const std::vector<std::string> removed = {
      "'.data.unused_a' in file 'a.o'", "'.data.only_from_dead' in file 'a.o'",
      "'.data.unused_b' in file 'b.o'", "'.text.cdead' in file 'c.o'",
      "'.gcc_except_table.cdead' in file 'c.o'"};
  struct Case {
    const char *drob_flag, *emulation;
  } const cases[] = {{"--64", "elf_x86_64"}, {"--32", "elf_i386"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.emulation);
    ScratchDir dir;
    for (const auto &[name, text] : sources) {
      std::ofstream(dir.file(name)) << text;
      ASSERT_EQ(run_shell(dir, MORVANE_BINARY_DIR "/bin/drob " + std::string(c.drob_flag) +
                                   " -o " + name.substr(0, 1) + ".o " + name)
                    .status,
                0);
    }
    const run_result linked =
        run_shell(dir, vyn_program + " -m " + c.emulation +
                           " -e _start --gc-sections --print-gc-sections -o prog a.o b.o c.o");
    ASSERT_EQ(linked.status, 0) << linked.err;
    for (const std::string &r : removed)
      EXPECT_EQ(count_of(linked.err, "Removing unused section " + r), 1u) << r << linked.err;
    EXPECT_EQ(count_of(linked.err, "Removing unused section"), removed.size()) << linked.err;
  }
}

// Relocations against symbols of sections a script discards: each one
// outside the debugging sections is reported, however often the symbol
// was met before, and the link fails; the debugging sections' are not.
TEST(VynSections, EveryRelocationAgainstADiscardedSectionIsReported) {
  struct Case {
    const char *name;
    const char *source;  // after the entry's section
    std::vector<std::pair<std::string, std::size_t>> reports;  // (section, count)
  };
  const char *const gone_local = ".section .data.gone,\"aw\",@progbits\ngone_local:\n\t.long 1\n";
  const char *const gone_global =
      ".section .data.gone,\"aw\",@progbits\n.globl gone_global\ngone_global:\n\t.long 1\n";
  const Case cases[] = {
      {"the section's own symbol, twice from one section",
       ".section .data.ref,\"aw\",@progbits\n\t.quad gone_local\n\t.quad gone_local + 4\n",
       {{"`.data.gone' referenced in section `.data.ref'", 2}}},
      {"a global, from two sections",
       ".section .data.ref,\"aw\",@progbits\n\t.quad gone_global\n\t.quad gone_global\n"
       ".section .data.other,\"aw\",@progbits\n\t.quad gone_global\n",
       {{"`gone_global' referenced in section `.data.ref'", 2},
        {"`gone_global' referenced in section `.data.other'", 1}}},
      {"the section's symbol and a global, from the debugging sections only",
       ".section .debug_info,\"\",@progbits\n\t.quad gone_local\n\t.quad gone_global\n",
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::ofstream(dir.file("d.s")) << ".section .text.start,\"ax\",@progbits\n.globl _start\n"
                                   << "_start:\n\tret\n"
                                   << (std::strstr(c.source, "gone_local") != nullptr ? gone_local
                                                                                     : "")
                                   << (std::strstr(c.source, "gone_global") != nullptr
                                           ? gone_global
                                           : "")
                                   << c.source;
    std::ofstream(dir.file("gone.ld"))
        << "SECTIONS {\n  /DISCARD/ : { *(.data.gone) }\n  .text : { *(.text*) }\n"
        << "  .data : { *(.data*) }\n}\n";
    ASSERT_EQ(run_shell(dir, MORVANE_BINARY_DIR "/bin/drob --64 -o d.o d.s").status, 0);
    const run_result linked =
        run_shell(dir, vyn_program + " -m elf_x86_64 -e _start -T gone.ld -o prog d.o");
    EXPECT_EQ(linked.status, c.reports.empty() ? 0 : 1) << linked.err;
    std::size_t total = 0;
    for (const auto &[report, count] : c.reports) {
      const std::string line = report + " of d.o: defined in discarded section `.data.gone' of d.o";
      EXPECT_EQ(count_of(linked.err, line), count) << linked.err;
      total += count;
    }
    EXPECT_EQ(count_of(linked.err, "referenced in section"), total) << linked.err;
  }
}

// An output section that gets both link-ordered pieces and plain ones
// cannot be ordered: the link fails naming one of each with its file.
TEST(VynSections, OrderedAndUnorderedPiecesInOneSectionFail) {
  ScratchDir dir;
  std::ofstream(dir.file("lo.c")) << "int f(int x) { return x + 1; }\n"
                                     "int _start(void) { return f(1); }\n";
  std::ofstream(dir.file("pl.c"))
      << "__attribute__((used, section(\"__patchable_function_entries\"))) "
         "static const long plain = 5;\n";
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -ffunction-sections -fpatchable-function-entry=1 "
                           "-o lo.o lo.c && clang -c -o pl.o pl.c")
                .status,
            0);
  const run_result r = run_shell(dir, vyn_program + " -m elf_x86_64 -o out lo.o pl.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("__patchable_function_entries has both ordered "
                       "[`__patchable_function_entries' in lo.o] and unordered "
                       "[`__patchable_function_entries' in pl.o] sections"),
            std::string::npos)
      << r.err;
}

// Sections linked to the function they describe (the patchable entries a
// compiler records, one section for each function) follow their functions'
// order in the output, however the functions' sections were sorted.
TEST(VynSections, LinkOrderedSectionsFollowTheSectionsTheyLinkTo) {
  struct Case {
    const char *name;
    const char *ldflags;
  };
  const Case cases[] = {
      {"input order", ""},
      {"functions sorted by name", "-Wl,--sort-section=name"},
  };
  const char *const source =
      "#include <stdio.h>\n"
      "int zeta(int x) { return x + 1; }\nint beta(int x) { return x * 2; }\n"
      "int alpha(int x) { return zeta(x) + beta(x); }\n"
      "int main(void) { printf(\"%d\\n\", alpha(3)); return 0; }\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const built b = build(dir, {{"p.c", source}},
                          "-O1 -ffunction-sections -fpatchable-function-entry=1", c.ldflags);
    ASSERT_EQ(b.link.status, 0) << b.link.err;
    EXPECT_EQ(b.run.out, "10\n");
    const elf_image img = read_elf(b.image);
    ASSERT_TRUE(img.ok);
    const elf_section *const entries = img.section("__patchable_function_entries");
    ASSERT_NE(entries, nullptr);
    const std::string bytes = img.contents(*entries);
    std::vector<uint64_t> recorded;
    for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      uint64_t v = 0;
      std::memcpy(&v, bytes.data() + at, 8);
      recorded.push_back(v);
    }
    std::vector<uint64_t> functions;
    for (const char *f : {"zeta", "beta", "alpha", "main"}) {
      const elf_sym *const sym = img.symbol(f);
      ASSERT_NE(sym, nullptr) << f;
      functions.push_back(sym->value);
    }
    std::sort(functions.begin(), functions.end());
    EXPECT_EQ(recorded, functions);
  }
}

// A table of constructors in `.ctors` goes into `.init_array` in reverse,
// so that it runs in the order `.ctors` runs; one that is not a whole
// number of addresses, each with its relocation, ends the link.
TEST(VynSections, ConstructorTablesAreCopiedInReverseIntoTheInitArray) {
  struct Case {
    const char *name;
    const char *table;
    const char *output;  // null: the link fails
  };
  const Case cases[] = {
      {"three constructors",
       "__attribute__((section(\".ctors\"), used, aligned(8))) static void (*table[3])(void) = "
       "{first, second, third};\n",
       "third\nsecond\nfirst\nmain\n"},
      {"two constructors",
       "__attribute__((section(\".ctors\"), used, aligned(8))) static void (*table[2])(void) = "
       "{first, second};\n",
       "second\nfirst\nmain\n"},
      {"a table with a word that is no address",
       "struct odd { void (*a)(void); void (*b)(void); int c; };\n"
       "__attribute__((section(\".ctors\"), used, aligned(4))) static struct odd table = "
       "{first, second, 0};\n",
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string source = std::string("#include <stdio.h>\n") +
                               "static void first(void) { puts(\"first\"); }\n"
                               "static void second(void) { puts(\"second\"); }\n"
                               "static void third(void) { puts(\"third\"); }\n" +
                               c.table + "int main(void) { puts(\"main\"); return 0; }\n";
    const built b = build(dir, {{"c.c", source}}, "-O1", "");
    if (c.output == nullptr) {
      EXPECT_NE(b.link.status, 0);
      EXPECT_NE(b.link.err.find("size of section .ctors is not multiple of address size"),
                std::string::npos)
          << b.link.err;
      continue;
    }
    ASSERT_EQ(b.link.status, 0) << b.link.err;
    EXPECT_EQ(b.run.out, c.output);
  }
}

// Stabs of two objects that include the same header block: the strings
// are stored once, the second object's header entry and its copy of the
// block go, its include-begin becomes an excluded include.
TEST(VynSections, StabsOfTwoObjectsAreMerged) {
  ScratchDir dir;
  for (const char *f : {"a", "b"}) {
    const std::string n = f;
    std::ofstream(dir.file(n + ".s"))
        << "\t.text\n\t.globl f" << n << "\nf" << n << ":\tret\n"
        << "\t.stabs \"" << n << ".c\",100,0,0,f" << n << "\n"
        << "\t.stabs \"common.h\",130,0,0,0\n"
        << "\t.stabs \"shared_t:t1=r1;0;127;\",128,0,0,0\n"
        << "\t.stabs \"\",162,0,0,0\n"
        << "\t.stabs \"f" << n << ":F1\",36,0,0,f" << n << "\n";
    ASSERT_EQ(run_shell(dir, MORVANE_BINARY_DIR "/bin/drob --64 -o " + n + ".o " + n + ".s").status,
              0);
  }
  const run_result linked = run_shell(dir, vyn_program + " -m elf_x86_64 -e fa -o prog a.o b.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const elf_image img = read_elf(read_file(dir.file("prog")));
  const elf_section *const stab = img.section(".stab");
  const elf_section *const stabstr = img.section(".stabstr");
  ASSERT_TRUE(stab != nullptr && stabstr != nullptr);
  const std::string entries = img.contents(*stab);
  const std::string strings = img.contents(*stabstr);
  ASSERT_EQ(entries.size() % 12, 0u);
  std::vector<std::pair<unsigned, std::string>> got;  // type, string
  for (std::size_t at = 0; at < entries.size(); at += 12) {
    const uint32_t strx = elf_get<uint32_t>(entries, at);
    ASSERT_LT(strx, strings.size());
    got.emplace_back(static_cast<unsigned char>(entries[at + 4]), strings.c_str() + strx);
  }
  const std::vector<std::pair<unsigned, std::string>> expected = {
      {0x00, "a.s"},   {0x64, "a.c"}, {0x82, "common.h"}, {0x80, "shared_t:t1=r1;0;127;"},
      {0xa2, ""},      {0x24, "fa:F1"}, {0x64, "b.c"},    {0xc2, "common.h"},
      {0x24, "fb:F1"},
  };
  EXPECT_EQ(got, expected);
  // The header counts the entries after it and the strings' size.
  EXPECT_EQ(elf_get<uint16_t>(entries, 6), expected.size() - 1);
  EXPECT_EQ(elf_get<uint32_t>(entries, 8), strings.size());
  EXPECT_EQ(strings.find("common.h"), strings.rfind("common.h"));
  EXPECT_EQ(strings.find("shared_t"), strings.rfind("shared_t"));
}

// A relocatable link keeps every input section: 70,000 of them need the
// extended numbering, and the symbols' section indices past the 16-bit
// field are found in `.symtab_shndx`.
TEST(VynSections, RelocatableLinkOfMoreSectionsThanTheHeaderCounts) {
  ScratchDir dir;
  constexpr int count = 70000;
  std::string source;
  for (int i = 0; i < count; ++i) {
    const std::string name = "f" + std::to_string(i);
    source += ".section .text." + name + ",\"ax\",@progbits\n.globl " + name + "\n" + name +
              ":\n ret\n";
  }
  std::ofstream(dir.file("many.s")) << source;
  const std::string drob = MORVANE_BINARY_DIR "/bin/drob --64";
  ASSERT_EQ(run_shell(dir, drob + " -o many.o many.s").status, 0);
  const run_result linked = run_shell(dir, vyn_program + " -m elf_x86_64 -r -o out.o many.o");
  ASSERT_EQ(linked.status, 0) << linked.err;

  elf_test::Reader r;
  ASSERT_TRUE(r.parse(read_file(dir.file("out.o"))));
  ASSERT_GT(r.sections.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(r.shnum, 0u);  // the count lives in section header 0
  int functions = 0, section_symbols = 0;
  std::vector<bool> seen(r.sections.size());
  for (std::size_t i = 0; i < r.symbols.size(); ++i) {
    const elf_test::Symbol &sym = r.symbols[i];
    const uint32_t index = r.symbol_section(i);
    if (sym.type() == STT_SECTION) {
      ASSERT_LT(index, r.sections.size()) << i;
      EXPECT_FALSE(seen[index]) << index;
      seen[index] = true;
      ++section_symbols;
    } else if (sym.name.size() > 1 && sym.name[0] == 'f') {
      ASSERT_LT(index, r.sections.size()) << sym.name;
      EXPECT_EQ(r.sections[index].name, ".text." + sym.name);
      ++functions;
    }
  }
  EXPECT_EQ(functions, count);
  EXPECT_GE(section_symbols, count);
}

// A section with SHF_LINK_ORDER keeps its link to its section's output
// section through a relocatable link, whichever of the objects carry such
// sections (none before it, or one of their own).
TEST(VynSections, LinkOrderSectionsOfSomeObjectsKeepTheirLinks) {
  struct Case {
    const char *name;
    std::vector<std::string> objects;  // in link order
  };
  const Case cases[] = {
      {"after an object without one", {"plain.o", "meta.o"}},
      {"before an object without one", {"meta.o", "plain.o"}},
      {"beside another object with one", {"plain.o", "meta.o", "other.o"}},
  };
  ScratchDir dir;
  std::ofstream(dir.file("plain.s")) << ".section .text.plain,\"ax\",@progbits\n"
                                        ".globl plain\nplain:\n ret\n";
  std::ofstream(dir.file("meta.s")) << ".section .text.hot,\"ax\",@progbits\n"
                                       ".globl hot\nhot:\n ret\n"
                                       ".section .meta.hot,\"ao\",@progbits,.text.hot\n"
                                       ".quad hot\n";
  std::ofstream(dir.file("other.s")) << ".section .text.cold,\"ax\",@progbits\n"
                                        ".globl cold\ncold:\n nop\n ret\n"
                                        ".section .meta.cold,\"ao\",@progbits,.text.cold\n"
                                        ".quad cold\n";
  for (const char *name : {"plain", "meta", "other"}) {
    const run_result r =
        run_shell(dir, std::string("clang -c -o ") + name + ".o " + name + ".s");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string objects;
    for (const std::string &o : c.objects) objects += " " + o;
    const run_result linked =
        run_shell(dir, vyn_program + " -m elf_x86_64 -r -o out.o" + objects);
    ASSERT_EQ(linked.status, 0) << linked.err;
    elf_test::Reader r;
    ASSERT_TRUE(r.parse(read_file(dir.file("out.o"))));
    int ordered = 0;
    for (const elf_test::Section &sec : r.sections) {
      if (sec.name.rfind(".meta.", 0) != 0) continue;
      ++ordered;
      EXPECT_NE(sec.flags & SHF_LINK_ORDER, 0u) << sec.name;
      ASSERT_LT(sec.link, r.sections.size()) << sec.name;
      EXPECT_EQ(r.sections[sec.link].name, ".text." + sec.name.substr(6)) << sec.name;
    }
    EXPECT_EQ(ordered, c.objects.size() == 3 ? 2 : 1);
  }
}

TEST(VynSections, CxxExceptionsWithTheLookupTableAndInlineCopiesLinkedOnce) {
  check_throwers({{"main.cc", cxx_main}, {"thrower.cc", cxx_thrower}}, {
      {"plain", "-O0", "-Wl,--eh-frame-hdr"},
      {"optimised, the inline copies out of line", "-O1 -fno-inline -ffunction-sections",
       "-Wl,--eh-frame-hdr"},
      {"optimised with collection", "-O2 -ffunction-sections -fdata-sections",
       "-Wl,--eh-frame-hdr -Wl,--gc-sections"},
      // The second copy's frame entry goes with its linked-once code, the
      // unused caller's with its collected code.
      {"the inline copies out of line, with collection", "-O1 -fno-inline -ffunction-sections",
       "-Wl,--eh-frame-hdr -Wl,--gc-sections"},
      {"with debugging information and collection", "-O0 -g -ffunction-sections",
       "-Wl,--eh-frame-hdr -Wl,--gc-sections"},
  }, "thrown 3\nthrown 6\n2 6\n");
}

// The frame entries and debugging fields of collected code lie among those
// of kept code: theirs are cleared, the kept ones still unwind, and the
// lookup table holds only entries inside the frames.
TEST(VynSections, CollectedCodeAmongThrowersLeavesTheKeptFramesWhole) {
  const char *const src =
      "#include <stdexcept>\n"
      "#include <cstdio>\n"
      "int unused_before(int x) { if (x > 7) throw std::logic_error(\"b\"); return x * 5; }\n"
      "__attribute__((noinline)) int kept_thrower(int x) {\n"
      "  if (x > 1) throw std::runtime_error(\"k\");\n"
      "  return x;\n"
      "}\n"
      "int unused_after(int x) { if (x < -7) throw std::logic_error(\"a\"); return x * 9; }\n"
      "int main() {\n"
      "  int caught = 0;\n"
      "  for (int i = 0; i < 4; ++i) try { kept_thrower(i); } catch (const std::exception &e) {\n"
      "    caught += e.what()[0] == 'k'; }\n"
      "  std::printf(\"caught %d\\n\", caught);\n"
      "}\n";
  const struct {
    const char *name, *cflags;
  } cases[] = {
      {"optimised", "-O1 -ffunction-sections"},
      {"with debugging information", "-O0 -g -ffunction-sections"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const built b = build(dir, {{"m.cc", src}}, c.cflags,
                          "-Wl,--eh-frame-hdr -Wl,--gc-sections -Wl,--print-gc-sections");
    ASSERT_EQ(b.link.status, 0) << b.link.err;
    EXPECT_EQ(b.run.out, "caught 2\n") << b.run.err;
    EXPECT_NE(b.link.err.find("'.text._Z13unused_beforei' in file 'm.o'"), std::string::npos)
        << b.link.err;
    EXPECT_NE(b.link.err.find("'.text._Z12unused_afteri' in file 'm.o'"), std::string::npos)
        << b.link.err;
    EXPECT_EQ(b.link.err.find("'.text._Z12kept_throweri'"), std::string::npos) << b.link.err;
    check_lookup_table(b.image);
  }
}

}  // namespace
