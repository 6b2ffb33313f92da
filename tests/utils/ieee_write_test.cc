// The IEEE-695 debugging writer at library level: its encoders byte for
// byte, and models written into an output file's ".debug" section, read back
// by the IEEE-695 reader and printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "debug.h"
#include "ieee-write.h"
#include "libquill/scratch_dir.h"
#include "program_test_util.h"
#include "zel.h"

namespace {

std::string print_model(void *dhandle) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  print_debugging_info(f, dhandle, nullptr, nullptr, nullptr, false);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

struct Section {
  const char *name;
  flagword flags;
  zel_vma vma;
  zel_size_type size;
};

const Section default_sections[] = {
    {".text", ALLOC | LOAD | CODE | READONLY | CONTENTS, 0x1000, 0x200},
    {".data", ALLOC | LOAD | DATA | CONTENTS, 0x2000, 0x100},
};

struct Written {
  bool ok = false;
  std::string err;
  bool has_debug = false;
  std::vector<zel_byte> bytes;
  std::string printed;  // the bytes read back and printed
  std::string read_err;
};

class IeeeWrite : public testing::Test {
 protected:
  void SetUp() override { zel_init(); }

  Written write(void *dhandle, const std::vector<Section> &sections = {default_sections[0],
                                                                     default_sections[1]}) {
    Written w;
    const std::string path = dir_.file("out.o");
    zel *out = zel_openw(path.c_str(), "elf64-x86-64");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return w;
    EXPECT_TRUE(zel_set_format(out, zel_object));
    std::vector<zel_byte> zeros(0x1000);
    std::vector<asection *> made;
    for (const Section &s : sections) {
      asection *sec = zel_make_section_with_flags(out, s.name, s.flags);
      EXPECT_NE(sec, nullptr);
      zel_set_section_size(out, sec, s.size);
      sec->vma = sec->lma = s.vma;
      made.push_back(sec);
    }
    testing::internal::CaptureStderr();
    w.ok = write_ieee_debugging_info(out, dhandle);
    w.err = testing::internal::GetCapturedStderr();
    for (size_t i = 0; i < made.size(); ++i)
      if (sections[i].flags & CONTENTS)
        zel_set_section_contents(out, made[i], zeros.data(), 0, sections[i].size);
    EXPECT_TRUE(zel_close(out));
    zel *in = zel_openr(path.c_str(), nullptr);
    EXPECT_NE(in, nullptr);
    if (in == nullptr) return w;
    EXPECT_TRUE(zel_check_format(in, zel_object));
    if (asection *d = zel_get_section_by_name(in, ".debug"); d != nullptr) {
      w.has_debug = true;
      w.bytes.resize(d->size);
      EXPECT_TRUE(zel_get_section_contents(in, d, w.bytes.data(), 0, d->size));
      void *back = debug_init();
      testing::internal::CaptureStderr();
      if (parse_ieee(back, in, w.bytes.data(), w.bytes.size())) w.printed = print_model(back);
      w.read_err = testing::internal::GetCapturedStderr();
    }
    zel_close(in);
    return w;
  }

  ScratchDir dir_;
};

TEST_F(IeeeWrite, Probe) {
  void *h = debug_init();
  ASSERT_TRUE(debug_set_filename(h, "src/a.c"));
  debug_type i32 = debug_make_int_type(h, 4, false);
  debug_type u32 = debug_make_int_type(h, 4, true);
  debug_type intt = debug_name_type(h, "int", i32);
  debug_type sz = debug_name_type(h, "size_t", u32);
  ASSERT_TRUE(debug_record_variable(h, "count", intt, DEBUG_GLOBAL, 0x2000));
  ASSERT_TRUE(debug_record_variable(h, "total", sz, DEBUG_STATIC, 0x2004));
  ASSERT_TRUE(debug_record_variable(h, "up", debug_make_pointer_type(h, u32), DEBUG_GLOBAL, 0x2008));
  ASSERT_TRUE(debug_record_function(h, "main", intt, true, 0x1000));
  ASSERT_TRUE(debug_record_parameter(h, "argc", intt, DEBUG_PARM_STACK, 8));
  ASSERT_TRUE(debug_record_variable(h, "i", intt, DEBUG_LOCAL, 0x10));
  ASSERT_TRUE(debug_record_line(h, 3, 0x1000));
  ASSERT_TRUE(debug_record_line(h, 4, 0x1008));
  ASSERT_TRUE(debug_start_block(h, 0x1010));
  ASSERT_TRUE(debug_record_variable(h, "k", intt, DEBUG_REGISTER, 3));
  ASSERT_TRUE(debug_end_block(h, 0x1020));
  ASSERT_TRUE(debug_end_function(h, 0x1040));
  const std::string before = print_model(h);
  const Written w = write(h);
  EXPECT_TRUE(w.ok) << w.err;
  EXPECT_EQ(before, w.printed) << w.read_err;
}

}  // namespace
