// Stab sections at library level: ".stab"/".stabstr" bytes that the tests
// lay out, read through read_debugging_info from a stand-in ELF-flavoured
// file, and the entries and strings that the stabs writer produces, decoded
// by a small reader of the 12-byte records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "debug.h"
#include "utils/stabs_classes_fixture.h"
#include "zel/dwarf_test_util.h"

namespace {

using dwarf_test::StandInFile;

struct Entry {
  std::string string;  // "" also for no string
  int type;
  int desc;
  uint32_t value;
  bool operator==(const Entry &o) const {
    return string == o.string && type == o.type && desc == o.desc && value == o.value;
  }
};

std::ostream &operator<<(std::ostream &os, const Entry &e) {
  return os << "{\"" << e.string << "\", 0x" << std::hex << e.type << std::dec << ", " << e.desc
            << ", 0x" << std::hex << e.value << std::dec << "}";
}

void put32(std::vector<unsigned char> &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Raw entries: (string index, type, desc, value); the strings as given.
struct Raw {
  uint32_t strx;
  int type;
  int desc;
  uint32_t value;
};

std::vector<unsigned char> stab_bytes(const std::vector<Raw> &raws) {
  std::vector<unsigned char> b;
  for (const Raw &r : raws) {
    put32(b, r.strx);
    b.push_back(static_cast<unsigned char>(r.type));
    b.push_back(0);
    b.push_back(static_cast<unsigned char>(r.desc));
    b.push_back(static_cast<unsigned char>(r.desc >> 8));
    put32(b, r.value);
  }
  return b;
}

std::vector<unsigned char> strtab(const std::vector<std::string> &strings) {
  std::vector<unsigned char> b(1, 0);
  for (const std::string &s : strings) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
  }
  return b;
}

std::string print(void *dhandle) {
  char *buf = nullptr;
  std::size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  print_debugging_info(f, dhandle, nullptr, nullptr, nullptr, false);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// Offsets into strtab({"t.c", "v:G1", "int:t1=r1;-128;127;", ...}).
TEST(StabSectionsTest, CorruptIndexesAreReportedAndReadingGoesOn) {
  const std::vector<std::string> strings = {"t.c", "int:t1=r1;-128;127;", "s:T2=s2a:1,0,8;\\",
                                            "b:1,8,8;;", "v:G1", "w:G2\\"};
  const std::vector<unsigned char> str = strtab(strings);
  const uint32_t t_c = 1, int_t = 5, s_t = 25, b_t = 42, v_g = 52, w_g = 57;
  StandInFile f;
  f.add(".stab", stab_bytes({
                     {t_c, 0x64, 0, 0},
                     {int_t, 0x80, 0, 0},
                     {0x999, 0x80, 0, 0},  // out of range
                     {s_t, 0x80, 0, 0},    // continued by the next entry
                     {b_t, 0x80, 0, 0},
                     {v_g, 0x20, 0, 0},
                     {w_g, 0x20, 0, 0},    // continued by a corrupt entry
                     {0x777, 0x80, 0, 0},
                 }));
  std::vector<unsigned char> strbytes = str;
  f.add(".stabstr", strbytes);
  testing::internal::CaptureStderr();
  void *d = read_debugging_info(f.get(), nullptr, 0, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "standin.o: .stab: stab entry 2 is corrupt, strx = 0x999, type = 128\n"
            "standin.o: .stab: stab entry 7 is corrupt\n");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(print(d),
            "t.c:\n"
            "typedef int8 int;\n"
            "struct s { /* size 2 id 1 */\n"
            "  int a; /* bitsize 8, bitpos 0 */\n"
            "  int b; /* bitsize 8, bitpos 8 */\n"
            "};\n"
            "int v /* 0x0 */;\n"
            "struct s /* id 1 */ w /* 0x0 */;\n");
}

TEST(StabSectionsTest, ObjectsFollowEachOtherThroughHeaderEntries) {
  // Each object's strings start after the previous object's; a trailing
  // part entry is ignored; a backslash in the last entry stays.
  const std::vector<unsigned char> a = strtab({"a.c", "x:G3=r3;0;255;"});
  const std::vector<unsigned char> b = strtab({"b.c", "y:G3=r3;-32768;32767;\\"});
  std::vector<unsigned char> str = a;
  str.insert(str.end(), b.begin(), b.end());
  std::vector<unsigned char> stab = stab_bytes({
      {0, 0, 2, static_cast<uint32_t>(a.size())},
      {1, 0x64, 0, 0},
      {5, 0x20, 0, 0},
      {0, 0, 2, static_cast<uint32_t>(b.size())},
      {1, 0x64, 0, 0x10},
      {5, 0x20, 0, 0},
  });
  stab.insert(stab.end(), {1, 2, 3, 4, 5});
  StandInFile f;
  f.add(".stab", stab);
  f.add(".stabstr", str);
  void *d = read_debugging_info(f.get(), nullptr, 0, false);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(print(d), "a.c:\nuint8 x /* 0x0 */;\nb.c:\nint16 y /* 0x0 */;\n");
}

TEST(StabSectionsTest, HalfPairsAndRejectedEntries) {
  {
    StandInFile f;
    f.add(".stab", stab_bytes({{1, 0x64, 0, 0}}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_debugging_info(f.get(), nullptr, 0, true), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  // Twenty entries and a bad one: the last sixteen, oldest first.
  std::vector<std::string> strings = {"t.c"};
  std::vector<Raw> raws = {{1, 0x64, 0, 0}};
  uint32_t at = 5;
  for (int i = 0; i < 20; ++i) {
    strings.push_back("c" + std::to_string(i) + ":c=i" + std::to_string(i));
    raws.push_back({at, 0x80, i, static_cast<uint32_t>(i)});
    at += static_cast<uint32_t>(strings.back().size() + 1);
  }
  strings.push_back("bad:G1=q");
  raws.push_back({at, 0x20, 0, 0});
  StandInFile f;
  f.add(".stab", stab_bytes(raws));
  f.add(".stabstr", strtab(strings));
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_debugging_info(f.get(), nullptr, 0, true), nullptr);
  std::string want = "Bad stab: 1=q\nLast stabs entries before error:\nn_type n_desc n_value  string\n";
  for (int i = 5; i < 20; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "LSYM   %-6d %016x c%d:c=i%d\n", i, i, i, i);
    want += line;
  }
  want += "GSYM   0      0000000000000000 bad:G1=q\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
}

// The writer's entries, decoded.
std::vector<Entry> write(void *dhandle, StandInFile &f, zel_size_type *strsize,
                         uint32_t *header_value) {
  zel_byte *syms = nullptr, *strings = nullptr;
  zel_size_type symsize = 0;
  EXPECT_TRUE(write_stabs_in_sections_debugging_info(f.get(), dhandle, &syms, &symsize, &strings,
                                                     strsize));
  std::vector<Entry> out;
  for (zel_size_type at = 0; at + 12 <= symsize; at += 12) {
    const zel_byte *e = syms + at;
    const uint32_t strx = e[0] | e[1] << 8 | e[2] << 16 | static_cast<uint32_t>(e[3]) << 24;
    const uint32_t value = e[8] | e[9] << 8 | e[10] << 16 | static_cast<uint32_t>(e[11]) << 24;
    EXPECT_LT(strx, *strsize);
    out.push_back({strx < *strsize ? reinterpret_cast<const char *>(strings + strx) : "", e[4],
                   e[6] | e[7] << 8, value});
  }
  *header_value = out.empty() ? 0 : out[0].value;
  out.erase(out.begin());
  std::free(syms);
  std::free(strings);
  return out;
}

TEST(StabSectionsTest, WriterEntriesAndSharedStrings) {
  void *d = debug_init();
  ASSERT_TRUE(debug_set_filename(d, "a.c"));
  debug_type i32 = debug_make_int_type(d, 4, false);
  ASSERT_TRUE(debug_record_variable(d, "x", i32, DEBUG_GLOBAL, 0x10));
  ASSERT_TRUE(debug_record_variable(d, "y", i32, DEBUG_GLOBAL, 0x14));
  ASSERT_TRUE(debug_record_variable(d, "u", debug_make_int_type(d, 8, true), DEBUG_STATIC, 0x18));
  ASSERT_TRUE(debug_record_function(d, "f", i32, true, 0x100));
  ASSERT_TRUE(debug_start_block(d, 0x104));
  ASSERT_TRUE(debug_record_variable(d, "k", debug_make_const_type(d, i32), DEBUG_LOCAL, 0xfffffffc));
  ASSERT_TRUE(debug_record_line(d, 7, 0x106));
  ASSERT_TRUE(debug_end_block(d, 0x10a));
  ASSERT_TRUE(debug_end_function(d, 0x110));
  StandInFile f;
  zel_size_type strsize = 0;
  uint32_t header = 0;
  const std::vector<Entry> entries = write(d, f, &strsize, &header);
  const std::vector<Entry> want = {
      {"standin.o", 0x64, 0, 0x100},
      {"a.c", 0x84, 0, 0},
      {"x:G1=r1;-2147483648;2147483647;", 0x20, 0, 0x10},
      {"y:G1", 0x20, 0, 0x14},
      // The octal upper bound, which reads back as 8 bytes ("-1" would not).
      {"u:S2=r2;0;01777777777777777777777;", 0x26, 0, 0x18},
      {"f:F1", 0x24, 0, 0x100},
      {"k:3=k1", 0x80, 0, 0xfffffffc},
      // The block's start waits until the next block boundary.
      {"", 0x44, 7, 6},
      {"", 0xc0, 0, 4},
      {"", 0xe0, 0, 10},
      // The function's end: its size.
      {"", 0x24, 0, 0x10},
      {"", 0x64, 0, 0x110},
  };
  EXPECT_EQ(entries, want);
  EXPECT_EQ(header, strsize);
}

// Classes with own and inherited vtable pointers, methods with contexts,
// static members and an enumeration referred to before its tag: written as
// stabs and read back, the model prints the same apart from the unit line
// the writer adds, and a second conversion changes nothing more.
TEST(StabSectionsTest, ClassesSurviveTheRoundTrip) {
  void *d = stabs_classes_model();
  ASSERT_NE(d, nullptr);
  const std::string original = print(d);

  // The writer gives a tag and its typedef entries of their own, so uses of
  // the tag name the class where the typedef stood; everything else, the
  // vtable holders included, reads back as it was.
  std::vector<std::string> texts;
  void *model = d;
  for (int round = 0; round < 2; ++round) {
    StandInFile out;
    zel_byte *syms = nullptr, *strings = nullptr;
    zel_size_type symsize = 0, strsize = 0;
    ASSERT_TRUE(write_stabs_in_sections_debugging_info(out.get(), model, &syms, &symsize, &strings,
                                                       &strsize));
    StandInFile in;
    in.add(".stab", std::vector<unsigned char>(syms, syms + symsize));
    in.add(".stabstr", std::vector<unsigned char>(strings, strings + strsize));
    std::free(syms);
    std::free(strings);
    model = read_debugging_info(in.get(), nullptr, 0, false);
    ASSERT_NE(model, nullptr);
    texts.push_back(print(model));
  }
  std::string expected = "standin.o:\n " + original;
  const std::pair<std::string, std::string> by_design[] = {
      {"class circle : public shape { /* size 12 vtable shape  id 2 */",
       "class circle : public shape /* id 1 */ { /* size 12 vtable class shape /* id 1 */  id 2 */"},
      {"circle c /* 0x0 */", "class circle /* id 2 */ c /* 0x0 */"},
  };
  for (const auto &[was, is] : by_design) {
    const std::size_t at = expected.find(was);
    ASSERT_NE(at, std::string::npos) << was;
    expected.replace(at, was.size(), is);
  }
  EXPECT_EQ(texts[0], expected);
  // The output's name is the unit's name already, so it adds no file.
  EXPECT_EQ(texts[1], texts[0]);
  EXPECT_NE(original.find("class circle : public shape { /* size 12 vtable shape  id 2 */"),
            std::string::npos)
      << original;
}

}  // namespace
