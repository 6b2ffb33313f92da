// Build attributes on made-up sections: what the reader keeps, where it stops
// on damaged bytes, what the writer produces and what the merge reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mandrel/attributes.h"
#include "mandrel/errors.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/target.h"

namespace {

using namespace mandrel;
typedef Object_attribute A;

// A little-endian target with the processor vendor "aeabi"; its processor
// tags are integers when even and strings when odd (the compatibility tag
// both), and it writes tag 5 before tag 4.
Target::Target_info test_info = {
    32, false, vadeda::EM_NONE, false, false, false, false, false, '\0', nullptr, 0, 0x1000,
    0x1000, false, 0, 0, 0, 0, 0, ".ARM.attributes", "aeabi", "_start", 4};

class Attributes_target : public Target {
 public:
  Attributes_target() : Target(&test_info) {}

 protected:
  int do_attribute_arg_type(int tag) const override {
    if (tag == A::Tag_compatibility) return A::ATTR_TYPE_FLAG_INT_VAL | A::ATTR_TYPE_FLAG_STR_VAL;
    return (tag & 1) != 0 ? A::ATTR_TYPE_FLAG_STR_VAL : A::ATTR_TYPE_FLAG_INT_VAL;
  }
  int do_attributes_order(int num) const override { return num == 4 ? 5 : num == 5 ? 4 : num; }
};

class Published_target : public ::testing::Environment {
 public:
  void SetUp() override {
    static Errors errors("attributes_test");
    set_parameters_errors(&errors);
    static Command_line *cmdline = new Command_line;
    cmdline->process(0, nullptr);
    set_parameters_options(&cmdline->options());
    set_parameters_target(new Attributes_target);
  }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new Published_target);

std::string w32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}
std::string uleb(uint64_t v) {
  std::string s;
  do {
    char byte = static_cast<char>(v & 0x7f);
    v >>= 7;
    if (v != 0) byte = static_cast<char>(byte | 0x80);
    s += byte;
  } while (v != 0);
  return s;
}
std::string str(const std::string &s) { return s + '\0'; }
std::string inner(int tag, const std::string &body) {
  return uleb(tag) + w32(static_cast<uint32_t>(uleb(tag).size() + 4 + body.size())) + body;
}
std::string vendor(const std::string &name, const std::string &body) {
  return w32(static_cast<uint32_t>(4 + name.size() + 1 + body.size())) + str(name) + body;
}
std::string file_attrs(const std::string &attrs) { return inner(A::Tag_File, attrs); }

Attributes_section_data parse(const std::string &bytes, std::string *warnings) {
  testing::internal::CaptureStderr();
  Attributes_section_data data(reinterpret_cast<const unsigned char *>(bytes.data()),
                               bytes.size(), "made.o");
  *warnings = testing::internal::GetCapturedStderr();
  return data;
}

struct Value {
  int vendor, tag;
  int32_t int_value;
  const char *string_value;
};

TEST(Attributes, ReaderKeepsWhatItCanAndStopsAtDamageWithAWarning) {
  const std::string gnu_ok = vendor("gnu", file_attrs(uleb(4) + uleb(7) + uleb(5) + str("five")));
  struct Case {
    const char *name;
    std::string bytes;
    std::vector<Value> values;
    const char *warning;  // null: no message at all
  };
  const Case cases[] = {
      {"wrong version byte: no attributes", "B" + gnu_ok, {{1, 4, 0, ""}}, nullptr},
      {"gnu: even tag integer, odd tag string, 32 both",
       "A" + vendor("gnu", file_attrs(uleb(4) + uleb(7) + uleb(5) + str("five") + uleb(32) +
                                      uleb(1) + str("gnu"))),
       {{1, 4, 7, ""}, {1, 5, 0, "five"}, {1, 32, 1, "gnu"}},
       nullptr},
      {"processor vendor and tags past 70",
       "A" + vendor("aeabi", file_attrs(uleb(6) + uleb(300) + uleb(200) + uleb(9) + uleb(201) +
                                        str("x"))),
       {{0, 6, 300, ""}, {0, 200, 9, ""}, {0, 201, 0, "x"}},
       nullptr},
      {"unknown vendor skipped whole, parsing resumes",
       "A" + vendor("other", file_attrs(uleb(4) + uleb(99))) + gnu_ok,
       {{1, 4, 7, ""}, {1, 5, 0, "five"}},
       nullptr},
      {"section and symbol subsections skipped",
       "A" + vendor("gnu", inner(A::Tag_Section, uleb(1) + uleb(4) + uleb(99)) +
                               file_attrs(uleb(4) + uleb(3))),
       {{1, 4, 3, ""}},
       nullptr},
      {"vendor length beyond the section is cut to it",
       "A" + w32(1000) + str("gnu") + file_attrs(uleb(4) + uleb(8)),
       {{1, 4, 8, ""}},
       nullptr},
      {"length word cut short", "A" + gnu_ok + std::string("\x10\x00", 2),
       {{1, 4, 7, ""}},
       "offset 22 (length word cut short)"},
      {"vendor length under 4", "A" + w32(3) + str("gnu"), {}, "vendor length shorter"},
      {"vendor name without NUL", "A" + w32(7) + "gnu", {}, "string without a terminating NUL"},
      {"inner length beyond its vendor",
       "A" + vendor("gnu", uleb(1) + w32(50) + uleb(4) + uleb(7)),
       {{1, 4, 0, ""}},
       "inner length beyond its vendor subsection"},
      {"inner length shorter than its header", "A" + vendor("gnu", uleb(1) + w32(3)), {},
       "inner length shorter than its header"},
      {"string without NUL inside its subsection",
       "A" + vendor("gnu", file_attrs(uleb(5) + "abc")) + gnu_ok,
       {{1, 5, 0, ""}},
       "string without a terminating NUL"},
      {"integer beyond 32 bits", "A" + vendor("gnu", file_attrs(uleb(4) + uleb(1ULL << 33))), {},
       "does not fit in 32 bits"},
      {"tag beyond 32 bits", "A" + vendor("gnu", file_attrs(uleb(1ULL << 40))), {},
       "does not fit in 32 bits"},
      {"number running past its subsection",
       "A" + vendor("gnu", file_attrs(uleb(4) + "\x80\x80")),
       {},
       "number runs past its end"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string warnings;
    const Attributes_section_data data = parse(c.bytes, &warnings);
    if (c.warning == nullptr) {
      EXPECT_EQ(warnings, "");
    } else {
      EXPECT_NE(warnings.find("warning: made.o: attributes section malformed"), std::string::npos)
          << warnings;
      EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
    }
    for (const Value &v : c.values) {
      const Object_attribute *attr = data.get_attribute(v.vendor, v.tag);
      ASSERT_NE(attr, nullptr) << v.tag;
      EXPECT_EQ(attr->int_value(), v.int_value) << v.tag;
      EXPECT_EQ(attr->string_value(), v.string_value) << v.tag;
    }
  }
}

TEST(Attributes, WriterSkipsDefaultsFollowsTargetOrderAndReadsBack) {
  std::string warnings;
  // Without any attribute the processor subsection is still written.
  const Attributes_section_data empty = parse("", &warnings);
  EXPECT_EQ(empty.size(), 16u);
  std::vector<unsigned char> out;
  empty.write(&out);
  EXPECT_EQ(std::string(out.begin(), out.end()), "A" + vendor("aeabi", file_attrs("")));

  // Tag 6 equals its default and is left out; 4 and 5 trade places; the
  // gnu integer 0x80000000 takes ten bytes.
  const std::string in =
      "A" + vendor("aeabi", file_attrs(uleb(4) + uleb(1) + uleb(5) + str("s") + uleb(6) + uleb(0))) +
      vendor("gnu", file_attrs(uleb(4) + uleb(0xffffffff80000000ULL) + uleb(72) + uleb(2)));
  const Attributes_section_data data = parse(in, &warnings);
  EXPECT_EQ(warnings, "");
  const std::string want =
      "A" + vendor("aeabi", file_attrs(uleb(5) + str("s") + uleb(4) + uleb(1))) +
      vendor("gnu", file_attrs(uleb(4) + uleb(0xffffffff80000000ULL) + uleb(72) + uleb(2)));
  out.clear();
  data.write(&out);
  EXPECT_EQ(std::string(out.begin(), out.end()), want);
  EXPECT_EQ(data.size(), want.size());
  EXPECT_EQ(uleb(0xffffffff80000000ULL).size(), 10u);

  const Attributes_section_data again = parse(want, &warnings);
  EXPECT_EQ(warnings, "");
  EXPECT_EQ(again.get_attribute(A::OBJ_ATTR_GNU, 4)->int_value(), INT32_MIN);
  const Attributes_section_data copy(again);
  EXPECT_EQ(copy.get_attribute(A::OBJ_ATTR_GNU, 72)->int_value(), 2);
  EXPECT_EQ(copy.size(), want.size());
}

TEST(Attributes, MergeChecksTheCompatibilityTag) {
  auto compat = [](const char *vendor_name, int value, const std::string &s) {
    return "A" + vendor(vendor_name, file_attrs(uleb(32) + uleb(value) + str(s)));
  };
  struct Case {
    const char *name;
    std::string input, output;
    const char *messages;
  };
  const Case cases[] = {
      {"same gnu pair", compat("gnu", 1, "gnu"), compat("gnu", 1, "gnu"), ""},
      {"gnu pair into nothing", compat("gnu", 1, "gnu"), "",
       "attributes_test: error: in.o: object tag '1, gnu' is incompatible with tag '0, '\n"},
      {"another toolchain stops the merge",
       compat("aeabi", 1, "other") + vendor("gnu", file_attrs(uleb(32) + uleb(1) + str("gnu"))),
       "", "attributes_test: error: in.o: must be processed by 'other' toolchain\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string warnings;
    const Attributes_section_data input = parse(c.input, &warnings);
    Attributes_section_data output = parse(c.output, &warnings);
    std::vector<unsigned char> before, after;
    output.write(&before);
    testing::internal::CaptureStderr();
    output.merge("in.o", &input);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
    output.write(&after);
    EXPECT_EQ(before, after);
  }
}

}  // namespace
