#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel.h"
#include "zel_test_util.h"

namespace {

using zel_test::ScratchDir;

struct Symbol {
  std::string name;
  zel_vma value;
  const asection *section;
};

std::vector<Symbol> symbols_of(zel *z) {
  std::vector<Symbol> out;
  const long size = zel_get_symtab_upper_bound(z);
  if (size <= 0) return out;
  std::vector<asymbol *> table(size / sizeof(asymbol *));
  const long count = zel_canonicalize_symtab(z, table.data());
  for (long i = 0; i < count; ++i)
    out.push_back({table[i]->name, table[i]->value, table[i]->section});
  return out;
}

TEST(BinaryTest, ReadsAFileAsOneSectionWithThreeSymbols) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("dir").c_str(), 0755), 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  zel_test::write_file("dir/a-b.bin", "0123456789");
  zel *const z = zel_openr("dir/a-b.bin", "binary");
  ASSERT_NE(z, nullptr);
  ASSERT_TRUE(zel_check_format(z, zel_object));
  EXPECT_EQ(z->xvec, &binary_vec);
  ASSERT_EQ(z->section_count, 1u);
  asection *const data = z->sections;
  EXPECT_STREQ(data->name, ".data");
  EXPECT_EQ(data->flags, ALLOC | LOAD | DATA | CONTENTS);
  EXPECT_EQ(data->size, 10u);
  EXPECT_EQ(z->symcount, 3u);
  EXPECT_EQ(zel_get_symtab_upper_bound(z), 32);

  const std::vector<Symbol> syms = symbols_of(z);
  ASSERT_EQ(syms.size(), 3u);
  EXPECT_EQ(syms[0].name, "_binary_dir_a_b_bin_start");
  EXPECT_EQ(syms[0].value, 0u);
  EXPECT_EQ(syms[0].section, data);
  EXPECT_EQ(syms[1].name, "_binary_dir_a_b_bin_end");
  EXPECT_EQ(syms[1].value, 10u);
  EXPECT_EQ(syms[2].name, "_binary_dir_a_b_bin_size");
  EXPECT_EQ(syms[2].value, 10u);
  EXPECT_EQ(syms[2].section, zel_abs_section_ptr);

  char buf[4];
  ASSERT_TRUE(zel_get_section_contents(z, data, buf, 3, 4));
  EXPECT_EQ(std::string(buf, 4), "3456");
  EXPECT_FALSE(zel_get_section_contents(z, data, buf, 8, 4));
  EXPECT_EQ(zel_get_error(), zel_error_bad_value);
  EXPECT_TRUE(zel_close(z));
  ASSERT_EQ(chdir("/"), 0);
}

TEST(BinaryTest, OnlyEverChosenWhenNamed) {
  ScratchDir dir;
  zel_test::write_file(dir.file("empty"), "");
  zel *const defaulted = zel_openr(dir.file("empty").c_str(), "default");
  ASSERT_NE(defaulted, nullptr);
  EXPECT_TRUE(defaulted->target_defaulted);
  EXPECT_FALSE(zel_check_format(defaulted, zel_object));
  EXPECT_EQ(zel_get_error(), zel_error_file_not_recognized);
  EXPECT_TRUE(zel_close(defaulted));

  zel *const named = zel_openr(dir.file("empty").c_str(), "binary");
  ASSERT_TRUE(zel_check_format(named, zel_object));
  EXPECT_EQ(named->sections->size, 0u);
  EXPECT_FALSE(zel_check_format(named, zel_core));
  EXPECT_TRUE(zel_close(named));
}

TEST(BinaryTest, HostExecutableRoundTripsAtSeveralLoadAddresses) {
  ScratchDir dir;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string original = zel_test::read_file(self);
  ASSERT_FALSE(original.empty());

  zel *const in = zel_openr(self, "binary");
  ASSERT_TRUE(zel_check_format(in, zel_object));
  std::vector<char> bytes(in->sections->size);
  ASSERT_TRUE(zel_get_section_contents(in, in->sections, bytes.data(), 0, bytes.size()));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), original);

  for (const zel_vma lma : {zel_vma{0}, zel_vma{0x1000}, zel_vma{0x400000}}) {
    SCOPED_TRACE(lma);
    const std::string name = dir.file("out" + std::to_string(lma));
    zel *const out = zel_openw(name.c_str(), "binary");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(zel_set_format(out, zel_object));
    asection *const sec = zel_make_section_with_flags(out, ".data", ALLOC | LOAD | CONTENTS);
    sec->lma = sec->vma = lma;
    ASSERT_TRUE(zel_set_section_size(out, sec, bytes.size()));
    ASSERT_TRUE(zel_set_section_contents(out, sec, bytes.data(), 0, bytes.size()));
    ASSERT_TRUE(zel_close(out));
    EXPECT_EQ(zel_test::read_file(name), original);
  }
  EXPECT_TRUE(zel_close(in));
}

TEST(BinaryTest, SectionsArePlacedByLoadAddress) {
  ScratchDir dir;
  const std::string name = dir.file("image");
  zel *const out = zel_openw(name.c_str(), "binary");
  ASSERT_TRUE(zel_set_format(out, zel_object));
  struct Piece {
    const char *name;
    zel_vma lma;
    flagword flags;
    const char *bytes;
  };
  const Piece pieces[] = {
      {".text", 0x1000, ALLOC | LOAD | CONTENTS | CODE, "TEXT"},
      {".data", 0x1400, ALLOC | LOAD | CONTENTS | DATA, "DATA"},
      {".debug", 0, CONTENTS | DEBUGGING, "DBUG"},
  };
  std::vector<asection *> secs;
  for (const Piece &p : pieces) {
    asection *const s = zel_make_section_with_flags(out, p.name, p.flags);
    s->lma = s->vma = p.lma;
    ASSERT_TRUE(zel_set_section_size(out, s, 4));
    secs.push_back(s);
  }
  for (std::size_t i = 0; i < secs.size(); ++i)
    ASSERT_TRUE(zel_set_section_contents(out, secs[i], pieces[i].bytes, 0, 4));
  EXPECT_EQ(secs[0]->filepos, 0);
  EXPECT_EQ(secs[1]->filepos, 0x400);
  ASSERT_TRUE(zel_close(out));

  const std::string image = zel_test::read_file(name);
  ASSERT_EQ(image.size(), 0x404u);
  EXPECT_EQ(image.substr(0, 4), "TEXT");
  EXPECT_EQ(image.substr(4, 0x3fc), std::string(0x3fc, '\0'));
  EXPECT_EQ(image.substr(0x400), "DATA");
}

TEST(BinaryTest, SectionBelowTheLowestLoadableOneIsWarnedAbout) {
  ScratchDir dir;
  zel *const out = zel_openw(dir.file("image").c_str(), "binary");
  ASSERT_TRUE(zel_set_format(out, zel_object));
  asection *const load = zel_make_section_with_flags(out, ".text", ALLOC | LOAD | CONTENTS);
  asection *const low = zel_make_section_with_flags(out, ".low", ALLOC | CONTENTS);
  load->lma = 0x2000;
  low->lma = 0x1000;
  ASSERT_TRUE(zel_set_section_size(out, load, 4));
  ASSERT_TRUE(zel_set_section_size(out, low, 4));
  zel_set_error_program_name("morx");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(zel_set_section_contents(out, load, "abcd", 0, 4));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "morx: Warning: Writing section `.low' to huge (ie negative) file offset "
            "0xfffffffffffff000.\n");
  zel_set_error_program_name(nullptr);
  EXPECT_EQ(low->filepos, -0x1000);
  // Writing it fails; it is not placed anywhere in the file.
  EXPECT_FALSE(zel_set_section_contents(out, low, "wxyz", 0, 4));
  EXPECT_TRUE(zel_close(out));
}

}  // namespace
