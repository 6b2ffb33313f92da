// PE and PE+ images end to end: the programs run on the host Python's PE
// launchers (read-only; copies are made before anything changes them), on
// clang's COFF objects wrapped behind a PE signature, and on short import
// members built here.  The truth about the files comes from the small
// reader in pe_image_reader.py, written from the format description.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "libquill/scratch_dir.h"
#include "program_test_util.h"
#include "zel.h"

// The printers of 8-byte function tables; no target vector refers to them.
void _zel_pe_print_ce_compressed_pdata(zel *a, void *f);
void _zel_pex64_print_ce_compressed_pdata(zel *a, void *f);

namespace {

const std::string bin = MORVANE_BINARY_DIR "/bin/";
const std::string reader = "python3 '" MORVANE_TEST_DATA "/pe_image_reader.py'";
const std::string wrapper = "python3 '" MORVANE_TEST_DATA "/pe_wrap_object.py'";

bool contains(const std::string &text, const std::string &what) {
  return text.find(what) != std::string::npos;
}

// The directories of the host's launchers, empty when Python has none.
std::vector<std::string> launcher_paths() {
  ScratchDir dir;
  const run_result r = run_shell(
      dir,
      "python3 -c 'import os, importlib.util as u; "
      "print(os.path.dirname(u.find_spec(\"pip._vendor.distlib\").origin)); "
      "print(os.path.dirname(u.find_spec(\"setuptools\").origin))'");
  std::vector<std::string> dirs = lines_of(r.out);
  std::vector<std::string> paths;
  const char *const distlib_names[] = {"t32.exe", "t64.exe", "w32.exe", "w64.exe"};
  const char *const setuptools_names[] = {"cli-32.exe", "cli-64.exe", "gui-32.exe", "gui-64.exe"};
  for (std::size_t d = 0; d < dirs.size() && d < 2; ++d)
    for (const char *name : d == 0 ? distlib_names : setuptools_names)
      if (exists(dirs[d] + "/" + name)) paths.push_back(dirs[d] + "/" + name);
  return paths;
}

bool is_64(const std::string &path) {
  return contains(path, "64.exe");
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// A dump without its first two lines, which name the file.
std::string without_file_name(const std::string &text) {
  std::size_t at = 0;
  for (int i = 0; i < 2 && at != std::string::npos; ++i) at = text.find('\n', at + (i > 0));
  return at == std::string::npos ? std::string() : text.substr(at + 1);
}

// The section names of an image as the independent reader sees them.
std::set<std::string> image_sections(const ScratchDir &dir, const std::string &path) {
  std::set<std::string> names;
  const run_result h = run_shell(dir, reader + " headers " + quoted(path));
  for (const std::string &line : lines_of(h.out))
    if (line.rfind("section ", 0) == 0) names.insert(line.substr(8, line.find(' ', 8) - 8));
  return names;
}

class PeLaunchers : public testing::Test {
 protected:
  void SetUp() override {
    paths_ = launcher_paths();
    if (paths_.empty()) GTEST_SKIP() << "the host's Python ships no PE launchers";
  }
  std::vector<std::string> paths_;
  ScratchDir dir_;
};

TEST_F(PeLaunchers, DumpShowsHeadersDirectoriesImportsRelocationsDebugAndResources) {
  for (const std::string &path : paths_) {
    SCOPED_TRACE(path);
    const run_result r = run_shell(dir_, bin + "vask -f -h -p -x -d " + quoted(path));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const bool plus = is_64(path);
    EXPECT_TRUE(contains(r.out, plus ? "file format pei-x86-64" : "file format pei-i386"));
    EXPECT_TRUE(contains(r.out, plus ? "Magic\t\t\t020b\t(PE32+)" : "Magic\t\t\t010b\t(PE32)"));
    EXPECT_EQ(contains(r.out, "BaseOfData"), !plus);
    EXPECT_TRUE(contains(r.out, "\nThe Data Directory\n"));
    EXPECT_TRUE(contains(r.out, "Entry f 0"));
    EXPECT_TRUE(contains(r.out, "Reserved\n"));
    EXPECT_TRUE(contains(r.out, "\tDLL Name: KERNEL32.dll\n"));
    const std::set<std::string> sections = image_sections(dir_, path);
    const bool relocs = sections.count(".reloc") != 0, resources = sections.count(".rsrc") != 0;
    EXPECT_EQ(contains(r.out, "PE File Base Relocations (interpreted .reloc section contents)"),
              relocs);
    EXPECT_EQ(contains(r.out, plus ? " DIR64\n" : " HIGHLOW\n"), relocs);
    EXPECT_EQ(contains(r.out, "The .rsrc Resource Directory section:"), resources);
    EXPECT_FALSE(contains(r.out, "Corrupt .rsrc section detected!"));
    EXPECT_TRUE(contains(r.out, "CONTENTS, ALLOC, LOAD, READONLY, CODE"));
    // The CodeView record as the independent reader finds it.
    const run_result cv = run_shell(dir_, reader + " codeview " + quoted(path));
    ASSERT_EQ(cv.status, 0);
    if (!cv.out.empty()) {
      const std::vector<std::string> words = [&] {
        std::vector<std::string> w;
        std::istringstream in(cv.out);
        for (std::string x; in >> x;) w.push_back(x);
        return w;
      }();
      ASSERT_EQ(words.size(), 3u);
      EXPECT_TRUE(contains(r.out, "(format RSDS signature " + words[1] + " age " + words[2] + ")"))
          << cv.out;
    }
    // The function table and unwind codes of PE+ images only.
    EXPECT_EQ(contains(r.out, "The Function Table (interpreted .pdata section contents)"), plus);
    if (plus) {
      EXPECT_TRUE(contains(r.out, "vma:\t\t\tBeginAddress\t EndAddress\t  UnwindData\n"));
      EXPECT_TRUE(contains(r.out, "\nDump of .rdata\n"));
      EXPECT_TRUE(contains(r.out, "\tVersion: 1, Flags: "));
      EXPECT_TRUE(contains(r.out, ": push "));
    }
  }
}

// The printer of 8-byte function tables, which no vector calls, on the
// launchers' .pdata (the 64-bit ones have one): each row as the reader
// splits it, the handler words only where they lie in .text.
TEST_F(PeLaunchers, CompressedFunctionTablesPrintTheRowsTheReaderSees) {
  zel_init();
  for (const std::string &path : paths_) {
    SCOPED_TRACE(path);
    zel *const azel = zel_openr(path.c_str(), is_64(path) ? "pei-x86-64" : "pei-i386");
    ASSERT_NE(azel, nullptr);
    ASSERT_TRUE(zel_check_format(azel, zel_object));
    FILE *const out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    if (is_64(path))
      _zel_pex64_print_ce_compressed_pdata(azel, out);
    else
      _zel_pe_print_ce_compressed_pdata(azel, out);
    std::rewind(out);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    std::fclose(out);
    zel_close(azel);

    const run_result r = run_shell(dir_, reader + " pdata8 " + quoted(path));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = lines_of(r.out);
    if (image_sections(dir_, path).count(".pdata") == 0) {
      EXPECT_EQ(text, "");
      continue;
    }
    EXPECT_TRUE(contains(text, "\nThe Function Table (interpreted .pdata section contents)\n"));
    // Each printed row, as numbers: vma, begin, prolog and function lengths,
    // the two flags and, when shown, the handler and its data.
    std::vector<std::string> rows;
    for (const std::string &line : lines_of(text)) {
      if (line.empty() || line[0] != ' ' || line.find('\t') == std::string::npos) continue;
      if (line.rfind(" vma:", 0) == 0 || line.rfind("     \t", 0) == 0) continue;
      std::vector<std::string> fields;
      std::string field;
      for (char c : line + " ") {
        if (c == ' ' || c == '\t') {
          if (!field.empty()) fields.push_back(field);
          field.clear();
        } else {
          field += c;
        }
      }
      ASSERT_GE(fields.size(), 6u) << line;
      std::string row;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i][0] == '(') break;  // a handler's symbol name
        const unsigned long long v = std::stoull(fields[i], nullptr, i < 4 || i > 5 ? 16 : 10);
        char number[32];
        std::snprintf(number, sizeof number, i < 6 ? (i < 4 ? "%llx" : "%llu") : "%08llx", v);
        row += (row.empty() ? "" : " ") + std::string(number);
      }
      rows.push_back(row);
    }
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(rows, expected);
  }
}

TEST_F(PeLaunchers, NoSymbolsAndOtherMachinesAreNotRecognised) {
  for (const std::string &path : paths_) {
    SCOPED_TRACE(path);
    const run_result r = run_shell(dir_, bin + "zarn " + quoted(path));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, ": no symbols")) << r.err;
  }
  const std::string folder = paths_[0].substr(0, paths_[0].rfind('/'));
  for (const char *arm : {"t64-arm.exe", "w64-arm.exe", "cli-arm64.exe"}) {
    const std::string path = folder + "/" + arm;
    if (!exists(path)) continue;
    SCOPED_TRACE(path);
    const run_result z = run_shell(dir_, bin + "zarn " + quoted(path));
    EXPECT_TRUE(contains(z.err, "File format not recognized") ||
                contains(z.err, "file format not recognized"))
        << z.err;
    const run_result v = run_shell(dir_, bin + "vask -h " + quoted(path));
    EXPECT_EQ(v.status, 1);
    EXPECT_TRUE(contains(v.err, "ile format not recognized")) << v.err;
  }
}

TEST_F(PeLaunchers, CopiesAndStrippedCopiesAreValidImages) {
  for (const std::string &path : paths_) {
    SCOPED_TRACE(path);
    const run_result m = run_shell(dir_, bin + "morx " + quoted(path) + " copy.exe");
    ASSERT_EQ(m.status, 0) << m.err;
    const run_result check = run_shell(dir_, reader + " check " + quoted(path) + " copy.exe");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The copy reads back and dumps as the original does.
    const run_result a = run_shell(dir_, bin + "vask -p " + quoted(path));
    const run_result b = run_shell(dir_, bin + "vask -p copy.exe");
    EXPECT_TRUE(contains(b.out, "\tDLL Name: KERNEL32.dll\n"));
    // From the import tables on (imports, function table and unwind codes,
    // base relocations, debug directory, resources) the copy dumps as the
    // original; the headers before them are the writer's own.
    auto tables = [](const std::string &text) {
      const std::size_t at = text.find("\nThere is an import table");
      return at == std::string::npos ? std::string() : text.substr(at);
    };
    EXPECT_FALSE(tables(a.out).empty());
    EXPECT_EQ(tables(a.out), tables(b.out));

    const run_result s = run_shell(dir_, bin + "rovaz " + quoted(path) + " -o stripped.exe");
    ASSERT_EQ(s.status, 0) << s.err;
    const run_result check2 = run_shell(dir_, reader + " check " + quoted(path) + " stripped.exe");
    EXPECT_EQ(check2.status, 0) << check2.out << check2.err;
  }
}

// A copy without a section that a data directory points into clears that
// directory (the resource one without ".rsrc", the exception one without
// ".pdata"); every other directory is kept as it was and still lies in its
// section.
TEST_F(PeLaunchers, RemovedSectionsTakeTheirDirectoriesAlong) {
  // index, address, size, section: from the reader's listing.
  const auto directories = [&](const std::string &path) {
    std::map<int, std::string> out;
    for (const std::string &line : lines_of(run_shell(dir_, reader + " directories " + quoted(path)).out))
      out[std::stoi(line)] = line.substr(line.find(' ') + 1);
    return out;
  };
  struct Case {
    const char *section;
    int directory;
  };
  const Case cases[] = {{".rsrc", 2}, {".pdata", 3}};
  for (const std::string &path : paths_) {
    const std::map<int, std::string> before = directories(path);
    for (const Case &c : cases) {
      if (image_sections(dir_, path).count(c.section) == 0) continue;
      SCOPED_TRACE(path + " -R " + c.section);
      ASSERT_EQ(before.count(c.directory), 1u);
      const run_result m =
          run_shell(dir_, bin + "morx -R " + c.section + " " + quoted(path) + " removed.exe");
      ASSERT_EQ(m.status, 0) << m.err;
      std::map<int, std::string> expected = before;
      expected.erase(c.directory);
      const std::map<int, std::string> after = directories(dir_.file("removed.exe"));
      EXPECT_EQ(after, expected);
      for (const auto &[index, rest] : after)
        if (index != 4) EXPECT_NE(rest.substr(rest.rfind(' ') + 1), "-") << index;
    }
  }
}

TEST_F(PeLaunchers, HeaderSettingsLandInTheOutput) {
  struct Case {
    const char *options;
    std::map<std::string, std::string> fields;
  };
  const Case cases[] = {
      {"--subsystem windows", {{"subsystem", "0x2"}}},
      {"--subsystem console:6.1", {{"subsystem", "0x3"}}},
      {"--stack 0x200000.0x3000", {{"stack_reserve", "0x200000"}, {"stack_commit", "0x3000"}}},
      {"--heap 0x400000", {{"heap_reserve", "0x400000"}}},
      {"--file-alignment 0x400", {{"file_alignment", "0x400"}}},
      {"--section-alignment 0x2000 --file-alignment 0x1000",
       {{"section_alignment", "0x2000"}, {"file_alignment", "0x1000"}}},
      {"--image-base 0x10000000", {{"image_base", "0x10000000"}}},
  };
  const std::string &path = paths_[0];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    const run_result m = run_shell(dir_, bin + "morx " + c.options + " " + quoted(path) + " out.exe");
    ASSERT_EQ(m.status, 0) << m.err;
    const run_result h = run_shell(dir_, reader + " headers out.exe");
    ASSERT_EQ(h.status, 0) << h.out;
    std::map<std::string, std::string> got;
    for (const std::string &line : lines_of(h.out)) {
      const std::size_t space = line.find(' ');
      got[line.substr(0, space)] = line.substr(space + 1);
    }
    for (const auto &[field, value] : c.fields) EXPECT_EQ(got[field], value) << field;
    EXPECT_EQ(got["checksum"], got["computed_checksum"]);
  }
  // An "efi-" output target is the PE+ vector with the EFI application
  // subsystem.
  for (const std::string &p64 : paths_)
    if (is_64(p64)) {
      const run_result e = run_shell(dir_, bin + "morx -O efi-app-x86_64 " + quoted(p64) +
                                               " efi.exe && " + reader + " headers efi.exe");
      ASSERT_EQ(e.status, 0) << e.err;
      EXPECT_TRUE(contains(e.out, "subsystem 0xa\n")) << e.out;
      break;
    }
  // With --long-section-names the setting reaches the output's writer; an
  // image's names are short, so the copy is still the same valid image.
  const run_result m = run_shell(dir_, bin + "morx --long-section-names enable " + quoted(path) +
                                           " long.exe && " + reader + " check " + quoted(path) +
                                           " long.exe");
  EXPECT_EQ(m.status, 0) << m.out << m.err;
}

// A new image base moves the sections, the entry point and every address
// that the base relocations name by the difference: every RVA, directory and
// size stays, and the independent reader finds nothing else changed.  An
// image without base relocations cannot be moved and is refused, with no
// output left.
TEST_F(PeLaunchers, NewImageBaseKeepsEveryRva) {
  for (const std::string &path : paths_) {
    SCOPED_TRACE(path);
    const bool relocations =
        contains("\n" + run_shell(dir_, reader + " directories " + quoted(path)).out, "\n5 ");
    // A base the image cannot have is refused even where it could move.
    struct Base {
      const char *value;
      const char *refusal;  // null: the image moves there
    };
    const Base bases[] = {
        {"0x10000000", nullptr},
        {"0x180000000", is_64(path) ? nullptr : "0x180000000 does not fit a 32-bit image"},
        {"0x12345", "0x12345 is not a multiple of 0x10000"}};
    for (const Base &base : bases) {
      SCOPED_TRACE(base.value);
      run_shell(dir_, "rm -f based.exe");
      const run_result m = run_shell(dir_, "(" + bin + "morx --image-base " + base.value + " " +
                                               quoted(path) + " based.exe && " + reader +
                                               " rebased " + quoted(path) + " based.exe && " + bin +
                                               "vask -p based.exe)");
      const char *const refusal =
          base.refusal != nullptr ? base.refusal
                                  : relocations ? nullptr : "the image has no base relocations";
      if (refusal == nullptr) {
        EXPECT_EQ(m.status, 0) << m.out << m.err;
      } else {
        EXPECT_EQ(m.status, 1);
        EXPECT_TRUE(contains(m.err, std::string("cannot change the image base: ") + refusal))
            << m.err;
        EXPECT_FALSE(exists(dir_.file("based.exe")));
      }
    }
  }
  ScratchDir dir;
  std::ofstream(dir.file("s.c")) << "int mainCRTStartup(void) { return 0; }\n";
  const run_result r = run_shell(
      dir, "(clang -O1 -c s.c -o s.o && " + bin +
               "vyn -m elf_x86_64 --oformat pei-x86-64 -e mainCRTStartup -o s.exe s.o && " + bin +
               "morx --image-base 0x10000000 s.exe out.exe)");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "s.exe: cannot change the image base: the image has no base relocations"))
      << r.err;
  EXPECT_FALSE(exists(dir.file("out.exe")));
}

// Truncations and wild fields of a launcher: every program reports or dumps
// what it can, never crashes, hangs or allocates without bound, and the
// copier leaves no half-written image.
TEST_F(PeLaunchers, MutatedImagesAreReportedNotTrusted) {
  const std::string path = paths_[paths_.size() > 1 ? 1 : 0];
  const std::string original = read_file(path);
  const std::uint32_t pe = static_cast<unsigned char>(original[0x3c]) |
                           static_cast<unsigned char>(original[0x3d]) << 8;
  const std::uint32_t opt = pe + 24;
  const bool plus = static_cast<unsigned char>(original[opt]) == 0x0b &&
                    static_cast<unsigned char>(original[opt + 1]) == 0x02;
  const std::uint32_t dirs = opt + (plus ? 112 : 96);
  auto put32 = [](std::string &s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  struct Case {
    const char *name;
    std::string bytes;
  };
  std::vector<Case> cases;
  for (std::size_t cut : {std::size_t{64}, std::size_t{0x90}, std::size_t{pe + 30},
                          std::size_t{0x400}, original.size() / 2})
    cases.push_back({"truncated", original.substr(0, cut)});
  auto mutate = [&](const char *name, std::size_t at, std::uint32_t v) {
    std::string s = original;
    put32(s, at, v);
    cases.push_back({name, s});
  };
  mutate("e_lfanew past the end", 0x3c, 0x7fffff00);
  mutate("symbol count wild with a table pointer", pe + 4 + 8, 0x200);
  {
    std::string s = original;
    put32(s, pe + 4 + 8, 0x200);
    put32(s, pe + 4 + 12, 0x7fffffff);
    cases.push_back({"symbol count of 2^31", s});
  }
  mutate("NumberOfRvaAndSizes 17", dirs - 4, 17);
  mutate("import directory anywhere", dirs + 8, 0x7ffffff0);
  mutate("import directory at a section end", dirs + 8, 0x1000 - 4);
  mutate("debug directory size wild", dirs + 6 * 8 + 4, 0xfffffff0);
  mutate("debug directory size past its section", dirs + 6 * 8 + 4, 0x100000);
  mutate("resource directory size huge", dirs + 2 * 8 + 4, 0xffffffff);
  mutate("exception directory anywhere", dirs + 3 * 8, 0xdeadbeef);
  mutate("section count wild", pe + 4 + 2, 0xffff);
  {
    // The first import descriptor's lookup table pointing at the last bytes.
    std::string s = original;
    const std::uint32_t import_rva = static_cast<unsigned char>(s[dirs + 8]) |
                                     static_cast<unsigned char>(s[dirs + 9]) << 8 |
                                     static_cast<unsigned char>(s[dirs + 10]) << 16;
    (void)import_rva;
    for (std::size_t i = 0x400; i + 4 <= s.size() && i < 0x400 + 64; i += 4) put32(s, i, 0xfffffffe);
    cases.push_back({"code overwritten with large words", s});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(dir_.file("bad.exe"), std::ios::binary);
      out << c.bytes;
    }
    for (const std::string &command :
         {"timeout 60 " + bin + "vask -f -h -p -x -t -r bad.exe", "timeout 60 " + bin + "zarn bad.exe",
          "timeout 60 " + bin + "morx bad.exe out.exe"}) {
      SCOPED_TRACE(command);
      std::remove(dir_.file("out.exe").c_str());
      const run_result r = run_shell(dir_, command);
      EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err.substr(0, 2000);
      EXPECT_FALSE(contains(r.err, "Sanitizer")) << r.err.substr(0, 4000);
      EXPECT_FALSE(contains(r.err, "runtime error")) << r.err.substr(0, 4000);
      if (contains(command, "morx") && r.status != 0) EXPECT_FALSE(exists(dir_.file("out.exe")));
    }
  }
}

// ---------------------------------------------------------------------------
// COFF objects from clang.

const char *const object_source = R"(
template <int N> int scaled(int x) { return x * N; }
inline int twice_scaled(int x) { return scaled<3>(x) + scaled<5>(x); }
int weak_thing __attribute__((weak)) = 3;
extern int undefined_thing;
static int local_counter;
int use(int y) { local_counter += y; return twice_scaled(y) + undefined_thing + weak_thing; }
)";

const char *const c_source = R"(
int common_thing;
int helper(int x) {
  int y = x * 2;
  return y + 1;
}
int main(void) { return helper(3); }
)";

struct object_target {
  const char *triple;
  const char *vector;
  const char *pcrel_howto;
};
const object_target object_targets[] = {{"x86_64-pc-windows-msvc", "pei-x86-64", "R_X86_64_PC32"},
                                        {"i686-pc-windows-msvc", "pei-i386", "DISP32"}};

// The objects are compiled once for the whole suite.
class PeObjects : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    std::ofstream(dir_->file("a.cc")) << object_source;
    std::ofstream(dir_->file("l.c")) << c_source;
    for (const object_target &t : object_targets) {
      const std::string suffix = std::string(t.triple).substr(0, 4);
      const run_result r = run_shell(
          *dir_, std::string("clang++ --target=") + t.triple + " -O0 -c a.cc -o a-" + suffix +
                     ".obj && clang --target=" + t.triple + " -O0 -fcommon -gdwarf-4 -c l.c -o l-" +
                     suffix + ".obj && " + wrapper + " a-" + suffix + ".obj wa-" + suffix +
                     ".obj && " + wrapper + " l-" + suffix + ".obj wl-" + suffix + ".obj");
      compiled_ = compiled_ && r.status == 0;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(compiled_) << "clang could not make the COFF objects"; }
  static inline ScratchDir *dir_ = nullptr;
  static inline bool compiled_ = true;
};

TEST_F(PeObjects, PlainCoffIsNotAnImage) {
  for (const char *obj : {"a-x86_.obj", "a-i686.obj"}) {
    SCOPED_TRACE(obj);
    const run_result r = run_shell(*dir_, bin + "zarn " + obj);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "File format not recognized")) << r.err;
  }
}

// Every symbol the independent reader sees is listed with the class its
// record gives: undefined, common, weak external, defined.
TEST_F(PeObjects, SymbolsInAllThreeLayoutsFollowTheRecords) {
  for (const object_target &t : object_targets) {
    const std::string suffix = std::string(t.triple).substr(0, 4);
    for (const std::string &obj : {"wa-" + suffix + ".obj", "wl-" + suffix + ".obj"}) {
      SCOPED_TRACE(obj);
      const run_result records = run_shell(*dir_, reader + " symbols " + obj);
      ASSERT_EQ(records.status, 0);
      const run_result bsd = run_shell(*dir_, bin + "zarn " + obj);
      ASSERT_EQ(bsd.status, 0) << bsd.err;
      std::map<std::string, char> letters;
      for (const std::string &line : lines_of(bsd.out))
        if (line.size() > 2) {
          const std::size_t space = line.rfind(' ');
          letters[line.substr(space + 1)] = line[space - 1];
        }
      for (const std::string &line : lines_of(records.out)) {
        std::istringstream in(line);
        std::string name, value;
        int scnum = 0, sclass = 0, type = 0, numaux = 0;
        in >> name >> scnum >> sclass >> type >> value >> numaux;
        SCOPED_TRACE(line);
        if (sclass == 2 && scnum == 0)
          EXPECT_EQ(letters[name], value == "0x0" ? 'U' : 'C');
        else if (sclass == 105 || (sclass == 2 && numaux > 0 && scnum == 0))
          EXPECT_EQ(letters[name], 'w');
        else if (sclass == 2 && scnum > 0)
          EXPECT_TRUE(std::isupper(static_cast<unsigned char>(letters[name]))) << letters[name];
        else if (sclass == 3 && scnum > 0 && type == 0 && numaux == 1)
          EXPECT_TRUE(letters.count(name) != 0) << "section symbol " << name;
      }
      const run_result sysv = run_shell(*dir_, bin + "zarn -f sysv " + obj);
      ASSERT_EQ(sysv.status, 0);
      EXPECT_TRUE(contains(sysv.out, "|          Function|")) << sysv.out;
      EXPECT_TRUE(contains(sysv.out, "|              None|"));
      const run_result posix = run_shell(*dir_, bin + "zarn -P " + obj);
      ASSERT_EQ(posix.status, 0);
      EXPECT_EQ(lines_of(posix.out).size(), lines_of(bsd.out).size());
    }
  }
}

TEST_F(PeObjects, HeadersRelocationsAndCoffSymbolTable) {
  for (const object_target &t : object_targets) {
    const std::string obj = "wa-" + std::string(t.triple).substr(0, 4) + ".obj";
    SCOPED_TRACE(obj);
    const run_result h = run_shell(*dir_, bin + "vask -h " + obj);
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_TRUE(contains(h.out, std::string("file format ") + t.vector));
    EXPECT_TRUE(contains(h.out, "LINK_ONCE_DISCARD (COMDAT ")) << h.out;
    EXPECT_TRUE(contains(h.out, "twice_scaled")) << h.out;
    const run_result r = run_shell(*dir_, bin + "vask -r " + obj);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, std::string(" ") + t.pcrel_howto + " ")) << r.out;
    EXPECT_TRUE(contains(r.out, "undefined_thing")) << r.out;
    const run_result s = run_shell(*dir_, bin + "vask -t " + obj);
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_TRUE(contains(s.out, "(scl   3) (nx 1)")) << s.out;
    EXPECT_TRUE(contains(s.out, "\nAUX scnlen 0x")) << s.out;
    EXPECT_TRUE(contains(s.out, "(scl   2) (nx 0)")) << s.out;
  }
}

TEST_F(PeObjects, CopiedObjectReadsBackTheSame) {
  for (const object_target &t : object_targets) {
    const std::string obj = "wa-" + std::string(t.triple).substr(0, 4) + ".obj";
    SCOPED_TRACE(obj);
    const run_result m = run_shell(*dir_, bin + "morx -O " + t.vector + " " + obj + " copy.obj");
    ASSERT_EQ(m.status, 0) << m.err;
    for (const std::string &display : {"zarn ", "vask -r ", "vask -s -j .text "}) {
      SCOPED_TRACE(display);
      const run_result a = run_shell(*dir_, bin + display + obj);
      const run_result b = run_shell(*dir_, bin + display + "copy.obj");
      ASSERT_EQ(b.status, 0) << b.err;
      EXPECT_FALSE(a.out.empty());
      EXPECT_EQ(display == "zarn " ? a.out : without_file_name(a.out),
                display == "zarn " ? b.out : without_file_name(b.out));
    }
    // The COMDAT sections keep their selection and their symbol.
    auto comdat_lines = [&](const std::string &file) {
      std::vector<std::string> lines;
      for (const std::string &line : lines_of(run_shell(*dir_, bin + "vask -h " + file).out))
        if (contains(line, "(COMDAT ")) lines.push_back(line.substr(line.find("LINK_ONCE")));
      return lines;
    };
    const std::vector<std::string> before = comdat_lines(obj);
    EXPECT_EQ(before.size(), 3u);
    EXPECT_EQ(before, comdat_lines("copy.obj"));
  }
}

TEST_F(PeObjects, LinesFromDwarf) {
  for (const object_target &t : object_targets) {
    const std::string obj = "wl-" + std::string(t.triple).substr(0, 4) + ".obj";
    SCOPED_TRACE(obj);
    const run_result z = run_shell(*dir_, bin + "zarn -l " + obj);
    ASSERT_EQ(z.status, 0) << z.err;
    EXPECT_TRUE(contains(z.out, "helper\t")) << z.out;
    EXPECT_TRUE(contains(z.out, "l.c:3\n")) << z.out;  // helper starts on line 3
    EXPECT_TRUE(contains(z.out, "l.c:7\n")) << z.out;  // main
    const run_result d = run_shell(*dir_, bin + "vask -d -l " + obj);
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(contains(d.out, "l.c:4\n")) << d.out;
    EXPECT_TRUE(contains(d.out, "l.c:5\n")) << d.out;
  }
}

// gcc's stabs name global functions through relocations against the
// functions' own symbols; converted to PE, whose fields hold the offset from
// the symbol, the lines are still those of the ELF object, and a link's
// message names the function and line of the reference.
TEST(PeLineNumbers, StabsOfConvertedObjectsNameTheirFunctions) {
  struct Case {
    const char *m;
    const char *as;
    const char *pe;
    const char *emulation;
  };
  const Case cases[] = {{"-m32", "--32", "pei-i386", "elf_i386"},
                        {"-m64", "--64", "pei-x86-64", "elf_x86_64"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pe);
    ScratchDir dir;
    std::ofstream(dir.file("st3.c")) << "int missing(int);\nint foo(int x){ return missing(x) + 1; }\n"
                                        "int bar(int y){ return y * 2; }\n";
    const run_result b = run_shell(
        dir, std::string("(gcc -gstabs -O0 -fno-pic -fno-asynchronous-unwind-tables -S ") + c.m +
                 " st3.c 2>/dev/null && " + bin + "drob " + c.as + " -o st3.o st3.s && " + bin +
                 "morx -O " + c.pe + " -R .note.GNU-stack -R .comment st3.o st3.pe)");
    ASSERT_EQ(b.status, 0) << b.err;
    const auto functions = [&](const std::string &file) {
      std::vector<std::string> rows;
      for (const std::string &line : lines_of(run_shell(dir, bin + "zarn -l " + file).out))
        if (contains(line, " T ") || contains(line, " U ")) rows.push_back(line.substr(line.find(' ')));
      return rows;
    };
    const std::vector<std::string> elf = functions("st3.o");
    ASSERT_EQ(elf.size(), 3u);
    EXPECT_EQ(functions("st3.pe"), elf);
    const run_result l = run_shell(dir, bin + "vyn -m " + c.emulation + " -e foo -o x st3.pe");
    EXPECT_EQ(l.status, 1);
    EXPECT_TRUE(contains(l.err, "st3.pe: In function `foo':\nst3.c:2: undefined reference to `missing'"))
        << l.err;
  }
}

// COFF line numbers, written out of address order with a line base in each
// function's ".bf" record.
TEST(PeLineNumbers, CoffLinesNameFunctionsAndLines) {
  ScratchDir dir;
  const run_result g = run_shell(
      dir, "python3 '" MORVANE_TEST_DATA "/pe_line_object.py' lines.obj");
  ASSERT_EQ(g.status, 0) << g.err;
  const run_result z = run_shell(dir, bin + "zarn -l lines.obj");
  ASSERT_EQ(z.status, 0) << z.err;
  EXPECT_EQ(z.out,
            "0000000000000000 T func_a\tlines.c:100\n"
            "0000000000000020 T func_b\tlines.c:10\n");
  const run_result d = run_shell(dir, bin + "vask -d -l lines.obj");
  ASSERT_EQ(d.status, 0) << d.err;
  struct Case {
    const char *address;
    const char *line;
  };
  // Each line is printed before the instruction at the address it starts.
  const Case cases[] = {{"   0:", "lines.c:100"}, {"   4:", "lines.c:101"}, {"   8:", "lines.c:104"},
                        {"  20:", "lines.c:10"},  {"  24:", "lines.c:11"},  {"  28:", "lines.c:12"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_TRUE(contains(d.out, std::string(c.line) + "\n" + c.address)) << d.out;
  }
  const run_result t = run_shell(dir, bin + "vask -t lines.obj");
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_TRUE(contains(t.out, "\nfunc_a :\n   2 : 0000000000000004\n   5 : 0000000000000008\n"))
      << t.out;
  // An end index equal to the table size names no entry and stays an index.
  EXPECT_TRUE(contains(t.out, "ttlsiz 0x20 lnnos 274 next 10\n")) << t.out;
}

// Converted to stabs, the line numbers of functions out of address order
// are written relative to the function the walk has open, some of them
// below its start: read back, each is at its own address, within the
// 32 bits a stab holds.
TEST(PeLineNumbers, ConvertedLinesBeforeTheirFunctionReadBackAtTheirAddresses) {
  ScratchDir dir;
  const run_result c = run_shell(dir, "python3 '" MORVANE_TEST_DATA "/pe_line_object.py' lines.obj && " +
                                          bin + "morx --debugging lines.obj stabs.obj");
  ASSERT_EQ(c.status, 0) << c.err;
  const run_result g = run_shell(dir, bin + "vask -g stabs.obj");
  ASSERT_EQ(g.status, 0) << g.err;
  std::vector<std::string> lines;
  for (const std::string &l : lines_of(g.out))
    if (l.find("/* file lines.c line ") != std::string::npos) lines.push_back(l.substr(l.find("/*")));
  EXPECT_EQ(lines, (std::vector<std::string>{"/* file lines.c line 11 addr 0x24 */",
                                             "/* file lines.c line 12 addr 0x28 */",
                                             "/* file lines.c line 101 addr 0x4 */",
                                             "/* file lines.c line 104 addr 0x8 */"}))
      << g.out;
}

// A section aligned beyond what the characteristics hold is written with
// the largest alignment they hold, and says so.
TEST(PeWriting, AlignmentAboveTheFieldIsClamped) {
  ScratchDir dir;
  std::ofstream(dir.file("al.c")) << "int big __attribute__((aligned(16384))) = 1;\n";
  const run_result c = run_shell(dir, "clang -c al.c -o al.o");
  ASSERT_EQ(c.status, 0) << c.err;
  const run_result m = run_shell(dir, bin + "morx -O pei-x86-64 al.o al.obj");
  ASSERT_EQ(m.status, 0) << m.err;
  EXPECT_TRUE(contains(m.err, "section .data: alignment 2**14 not representable; using 2**13"))
      << m.err;
  const run_result h = run_shell(dir, bin + "vask -h al.obj");
  EXPECT_TRUE(contains(h.out, " .data ")) << h.out;
  EXPECT_TRUE(contains(h.out, "  2**13\n")) << h.out;
}

// ---------------------------------------------------------------------------
// Short import members.

std::string short_import(unsigned machine, const std::string &symbol, const std::string &dll,
                         unsigned ordinal_or_hint, unsigned import_type, unsigned name_type,
                         long size_override = -1) {
  std::string data = symbol + '\0' + dll + '\0';
  std::string h(20, '\0');
  auto put16 = [&](std::size_t at, unsigned v) {
    h[at] = static_cast<char>(v);
    h[at + 1] = static_cast<char>(v >> 8);
  };
  put16(2, 0xffff);
  put16(6, machine);
  const unsigned size = size_override >= 0 ? static_cast<unsigned>(size_override)
                                           : static_cast<unsigned>(data.size());
  for (int i = 0; i < 4; ++i) h[12 + i] = static_cast<char>(size >> (8 * i));
  put16(16, ordinal_or_hint);
  put16(18, import_type | name_type << 2);
  return h + data;
}

TEST(PeShortImports, SymbolsSectionsAndRelocations) {
  ScratchDir dir;
  struct Case {
    const char *name;
    unsigned machine;
    const char *symbol;
    unsigned ordinal;
    unsigned import_type, name_type;
    std::vector<std::string> symbols;  // zarn lines without the value column
    const char *idata6;                // the hint-and-name bytes, or null
    std::vector<std::string> relocs;
  };
  const Case cases[] = {
      {"code import by name",
       0x8664,
       "foo",
       7,
       0,
       1,
       {"I .idata$4", "I .idata$5", "I .idata$6", "T .text", "U __IMPORT_DESCRIPTOR_bar",
        "I __imp_foo", "T foo"},
       " 0000 0700666f 6f0000 ",
       {"rva32             .idata$6", "R_X86_64_PC32     __imp_foo"}},
      {"i386 name without prefix drops the underscore",
       0x14c,
       "_foo",
       1,
       0,
       2,
       {"I .idata$4", "I .idata$5", "I .idata$6", "T .text", "U __IMPORT_DESCRIPTOR_bar",
        "I __imp__foo", "T _foo"},
       " 0000 0100666f 6f000000 ",
       {"rva32             .idata$6", "dir32             __imp__foo"}},
      {"x86-64 name without prefix keeps the underscore",
       0x8664,
       "_foo",
       1,
       0,
       2,
       {"I .idata$4", "I .idata$5", "I .idata$6", "T .text", "U __IMPORT_DESCRIPTOR_bar",
        "I __imp__foo", "T _foo"},
       " 0000 01005f66 6f6f0000 ",
       {"rva32             .idata$6"}},
      {"undecorated name",
       0x8664,
       "?foo@@YAXXZ",
       2,
       0,
       3,
       {"I __imp_?foo@@YAXXZ", "T ?foo@@YAXXZ"},
       " 0000 0200666f 6f000000 00000000 000000 ",
       {}},
      {"ordinal import",
       0x8664,
       "baz",
       5,
       0,
       0,
       {"I .idata$4", "I .idata$5", "T .text", "U __IMPORT_DESCRIPTOR_bar", "I __imp_baz", "T baz"},
       nullptr,
       {"R_X86_64_PC32     __imp_baz"}},
      {"data import",
       0x8664,
       "dat",
       1,
       1,
       1,
       {"I .idata$4", "I .idata$5", "I .idata$6", "U __IMPORT_DESCRIPTOR_bar", "I __imp_dat"},
       " 0000 01006461 740000 ",
       {"rva32             .idata$6"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir.file("imp.o"), std::ios::binary)
        << short_import(c.machine, c.symbol, "bar.dll", c.ordinal, c.import_type, c.name_type);
    const run_result z = run_shell(dir, bin + "zarn imp.o");
    ASSERT_EQ(z.status, 0) << z.err;
    EXPECT_EQ(z.err, "");
    std::set<std::string> got;
    for (const std::string &line : lines_of(z.out)) {
      const std::size_t first = line.find_first_not_of("0123456789abcdef ");
      if (first != std::string::npos) got.insert(line.substr(first));
    }
    for (const std::string &want : c.symbols) EXPECT_TRUE(got.count(want)) << want << "\n" << z.out;
    if (c.import_type == 1) EXPECT_FALSE(got.count("T dat"));
    const run_result v = run_shell(dir, bin + "vask -s -r imp.o");
    ASSERT_EQ(v.status, 0) << v.err;
    if (c.idata6 != nullptr)
      EXPECT_TRUE(contains(v.out, "Contents of section .idata$6:\n" + std::string(c.idata6))) << v.out;
    else
      EXPECT_FALSE(contains(v.out, ".idata$6"));
    for (const std::string &reloc : c.relocs) EXPECT_TRUE(contains(v.out, reloc)) << v.out;
    if (std::string(c.name) == "ordinal import") {
      EXPECT_TRUE(contains(v.out, "Contents of section .idata$4:\n 0000 05000000 00000080"))
          << v.out;
      EXPECT_FALSE(contains(v.out, "RELOCATION RECORDS FOR [.idata$4]"));
    }
  }
}

// The built object's sections (in target-index order, with their sizes) and
// its COFF symbol table (in order of creation, with storage classes), read
// from the member's in-memory tables.
TEST(PeShortImports, SectionsAndCoffSymbolsInOrder) {
  ScratchDir dir;
  struct Case {
    const char *name;
    std::string member;
    std::vector<std::string> sections;  // "name size"
    std::vector<std::string> symbols;   // "class name"
  };
  const Case cases[] = {
      {"x86-64 code import",
       short_import(0x8664, "foo", "bar.dll", 1, 0, 1),
       {".idata$4 00000008", ".idata$5 00000008", ".idata$6 00000007", ".text 00000008"},
       {"3 .idata$4", "3 .idata$5", "3 .idata$6", "2 __imp_foo", "3 .text", "2 foo",
        "2 __IMPORT_DESCRIPTOR_bar"}},
      {"i386 data import",
       short_import(0x14c, "dat", "bar.dll", 1, 1, 1),
       {".idata$4 00000004", ".idata$5 00000004", ".idata$6 00000007"},
       {"3 .idata$4", "3 .idata$5", "3 .idata$6", "2 __imp_dat", "2 __IMPORT_DESCRIPTOR_bar"}},
      {"ordinal import from a name without a dot",
       short_import(0x8664, "baz", "qux", 5, 0, 0),
       {".idata$4 00000008", ".idata$5 00000008", ".text 00000008"},
       {"3 .idata$4", "3 .idata$5", "2 __imp_baz", "3 .text", "2 baz", "2 __IMPORT_DESCRIPTOR_qux"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir.file("imp.o"), std::ios::binary) << c.member;
    const run_result v = run_shell(dir, bin + "vask -h -t imp.o");
    ASSERT_EQ(v.status, 0) << v.err;
    std::vector<std::string> sections, symbols;
    for (const std::string &line : lines_of(v.out)) {
      char name[64], size[16], cls[8];
      unsigned idx = 0;
      if (std::sscanf(line.c_str(), " %u %63s %15s", &idx, name, size) == 3 &&
          idx == sections.size())
        sections.push_back(std::string(name) + " " + size);
      const std::size_t scl = line.find("(scl ");
      if (line.rfind("[", 0) == 0 && scl != std::string::npos &&
          std::sscanf(line.c_str() + scl, "(scl %7[0-9])", cls) == 1)
        symbols.push_back(std::string(cls) + " " + line.substr(line.rfind(' ') + 1));
    }
    EXPECT_EQ(sections, c.sections) << v.out;
    EXPECT_EQ(symbols, c.symbols) << v.out;
  }
}

TEST(PeShortImports, MalformedMembersAreRejectedWithTheirMessage) {
  ScratchDir dir;
  struct Case {
    const char *name;
    std::string bytes;
    const char *message;
  };
  std::string unterminated = short_import(0x8664, "foo", "bar.dll", 1, 0, 1);
  unterminated.back() = 'x';
  const Case cases[] = {
      {"size zero", short_import(0x8664, "foo", "bar.dll", 1, 0, 1, 0),
       "size field is zero in Import Library Format header"},
      {"size past the member", short_import(0x8664, "foo", "bar.dll", 1, 0, 1, 0x7fffffff),
       "size field is too large in Import Library Format header"},
      {"no final zero byte", unterminated, "string not null terminated in ILF object file."},
      {"import type 2", short_import(0x8664, "foo", "bar.dll", 1, 2, 1), "Unhandled import type; 2"},
      {"import type 3", short_import(0x8664, "foo", "bar.dll", 1, 3, 1),
       "Unrecognised import type; 3"},
      {"name type 5", short_import(0x8664, "foo", "bar.dll", 1, 0, 5),
       "Unrecognised import name type; 5"},
      {"ordinal 0", short_import(0x8664, "foo", "bar.dll", 0, 0, 0),
       "ordinal import without an ordinal"},
      {"unlisted machine", short_import(0xaa64, "foo", "bar.dll", 1, 0, 1),
       "Unrecognised machine type (0xaa64) in Import Library Format archive"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir.file("bad.o"), std::ios::binary) << c.bytes;
    const run_result z = run_shell(dir, bin + "zarn bad.o");
    EXPECT_EQ(z.status, 1);
    EXPECT_TRUE(contains(z.err, c.message)) << z.err;
    EXPECT_FALSE(contains(z.err, "Sanitizer"));
  }
}

TEST(PeShortImports, ArchiveMapNamesTheImports) {
  ScratchDir dir;
  std::ofstream(dir.file("a.o"), std::ios::binary) << short_import(0x8664, "foo", "bar.dll", 1, 0, 1);
  std::ofstream(dir.file("b.o"), std::ios::binary) << short_import(0x8664, "dat", "bar.dll", 2, 1, 1);
  const run_result p = run_shell(dir, bin + "pak rcs lib.a a.o b.o");
  ASSERT_EQ(p.status, 0) << p.err;
  const run_result z = run_shell(dir, bin + "zarn -s lib.a");
  ASSERT_EQ(z.status, 0) << z.err;
  for (const char *line : {"__imp_foo in a.o", "foo in a.o", "__imp_dat in b.o"})
    EXPECT_TRUE(contains(z.out, std::string("\n") + line + "\n")) << z.out;
  EXPECT_FALSE(contains(z.out, "__IMPORT_DESCRIPTOR_bar in"));
  EXPECT_TRUE(contains(z.out, "\nb.o:\n"));
}

// The members of an archive as stored: "name hex-bytes" lines, the map and
// the name table left out.
std::string stored_members(const ScratchDir &dir, const std::string &archive) {
  const run_result r = run_shell(
      dir, "python3 -c '\n"
           "import sys\n"
           "d = open(sys.argv[1], \"rb\").read()\n"
           "p = 8\n"
           "while p + 60 <= len(d):\n"
           "    name = d[p:p + 16].decode().strip()\n"
           "    size = int(d[p + 48:p + 58])\n"
           "    if name not in (\"/\", \"//\"): print(name.rstrip(\"/\"), d[p + 60:p + 60 + size].hex())\n"
           "    p += 60 + size + size % 2\n' " + archive);
  return r.out;
}

std::string hex_of(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reading a member for the map turns it into an in-memory object; the
// archive still stores the member's own bytes, when it is written and when
// it is rewritten with the member carried over, and the members read back
// from the archive have their symbols, sections and relocations.
TEST(PeShortImports, ArchivesKeepTheMembersAndReadThem) {
  ScratchDir dir;
  const std::string a = short_import(0x8664, "foo", "bar.dll", 1, 0, 1);
  const std::string b = short_import(0x14c, "_dat", "bar.dll", 2, 1, 2);
  const std::string c = short_import(0x8664, "baz", "qux.dll", 5, 0, 0);
  std::ofstream(dir.file("a.o"), std::ios::binary) << a;
  std::ofstream(dir.file("b.o"), std::ios::binary) << b;
  std::ofstream(dir.file("c.o"), std::ios::binary) << c;
  ASSERT_EQ(run_shell(dir, bin + "pak rcs lib.a a.o b.o").status, 0);
  EXPECT_EQ(stored_members(dir, "lib.a"), "a.o " + hex_of(a) + "\nb.o " + hex_of(b) + "\n");
  const run_result r = run_shell(dir, bin + "pak rs lib.a c.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stored_members(dir, "lib.a"),
            "a.o " + hex_of(a) + "\nb.o " + hex_of(b) + "\nc.o " + hex_of(c) + "\n");

  const run_result s = run_shell(dir, bin + "zarn -s lib.a");
  ASSERT_EQ(s.status, 0) << s.err;
  for (const char *line : {"__imp_foo in a.o", "__imp__dat in b.o", "baz in c.o"})
    EXPECT_TRUE(contains(s.out, std::string("\n") + line + "\n")) << s.out;
  const run_result z = run_shell(dir, bin + "zarn -A lib.a");
  ASSERT_EQ(z.status, 0) << z.err;
  for (const char *line :
       {"lib.a:a.o:0000000000000000 T foo\n", "lib.a:b.o:00000000 I __imp__dat\n",
        "lib.a:b.o:00000000 I .idata$6\n", "lib.a:c.o:                 U __IMPORT_DESCRIPTOR_qux\n"})
    EXPECT_TRUE(contains(z.out, line)) << z.out;
  const run_result v = run_shell(dir, bin + "vask -h -r -s lib.a");
  ASSERT_EQ(v.status, 0) << v.err;
  for (const char *text : {"a.o:     file format pei-x86-64", "b.o:     file format pei-i386",
                           "RELOCATION RECORDS FOR [.text]:", "R_X86_64_PC32     __imp_foo",
                           "rva32             .idata$6",
                           "Contents of section .idata$6:\n 0000 02006461 74000000 ",
                           "Contents of section .idata$4:\n 0000 05000000 00000080"})
    EXPECT_TRUE(contains(v.out, text)) << text << "\n" << v.out;
}

}  // namespace
