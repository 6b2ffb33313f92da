// ELF object attributes: the section bytes written for a set of attributes,
// reading them back from a file (malformed ones included), and copying them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "elf_test_util.h"

namespace {

using zel_test::ScratchDir;

constexpr unsigned kIntTag = 4;
constexpr unsigned kStringTag = 5;
constexpr unsigned kListTag = 200;

class ElfAttrs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zel_init(); }

  // A file with ELF data to hold attributes; closed by the caller.
  zel *new_file() {
    zel *const out = zel_openw(dir_.file("attrs.o").c_str(), "elf64-x86-64");
    EXPECT_NE(out, nullptr);
    if (out != nullptr) EXPECT_TRUE(zel_set_format(out, zel_object));
    return out;
  }
  static void drop(zel *azel) { zel_close_all_done(azel); }

  static std::string contents(zel *azel) {
    const zel_size_type size = zel_elf_obj_attr_size(azel);
    std::string bytes(size, '\0');
    zel_elf_set_obj_attr_contents(azel, reinterpret_cast<zel_byte *>(bytes.data()), size);
    return bytes;
  }

  // Writes `bytes` as the attribute section of an object, reads them back
  // into a fresh file's attribute set and answers that file (open).
  zel *parsed(const std::string &bytes) {
    const std::string path = dir_.file("parsed.o");
    zel *const out = zel_openw(path.c_str(), "elf64-x86-64");
    EXPECT_TRUE(zel_set_format(out, zel_object));
    EXPECT_TRUE(zel_set_arch_mach(out, zel_arch_i386, zel_mach_x86_64));
    asection *const sec = zel_make_section_anyway_with_flags(out, ".gnu.attributes", CONTENTS);
    zel_set_section_size(out, sec, bytes.size());
    elf_section_data(sec)->this_hdr.sh_type = SHT_GNU_ATTRIBUTES;
    if (!bytes.empty())
      EXPECT_TRUE(zel_set_section_contents(out, sec, bytes.data(), 0, bytes.size()));
    EXPECT_TRUE(zel_close(out));

    zel *const in = zel_openr(path.c_str(), "elf64-x86-64");
    EXPECT_TRUE(zel_check_format(in, zel_object)) << zel_errmsg(zel_get_error());
    asection *const isec = zel_get_section_by_name(in, ".gnu.attributes");
    EXPECT_NE(isec, nullptr);
    if (isec != nullptr) {
      // The set is read afresh from the section.
      std::memset(elf_tdata(in)->known_obj_attributes, 0,
                  sizeof elf_tdata(in)->known_obj_attributes);
      std::memset(elf_tdata(in)->other_obj_attributes, 0,
                  sizeof elf_tdata(in)->other_obj_attributes);
      _zel_elf_parse_attributes(in, &elf_section_data(isec)->this_hdr);
    }
    return in;
  }

  ScratchDir dir_;
};

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// A "gnu" subsection holding `attrs` (the encoded attributes).
std::string gnu_section(const std::string &attrs) {
  const std::string file =
      std::string(1, '\1') + le32(static_cast<uint32_t>(attrs.size() + 5)) + attrs;
  return le32(static_cast<uint32_t>(file.size() + 8)) + std::string("gnu\0", 4) + file;
}

TEST_F(ElfAttrs, SectionBytes) {
  struct Case {
    const char *name;
    std::function<void(zel *)> add;
    std::string bytes;
  };
  const Case cases[] = {
      {"one integer attribute makes a 16-byte section",
       [](zel *f) { zel_elf_add_obj_attr_int(f, OBJ_ATTR_GNU, kIntTag, 1); },
       "A" + gnu_section("\x04\x01")},
      {"an integer of 0 is not written",
       [](zel *f) { zel_elf_add_obj_attr_int(f, OBJ_ATTR_GNU, kIntTag, 0); }, ""},
      {"an integer of 0 without default is written",
       [](zel *f) {
         zel_elf_add_obj_attr_int(f, OBJ_ATTR_GNU, kIntTag, 0);
         elf_tdata(f)->known_obj_attributes[OBJ_ATTR_GNU][kIntTag].type |=
             ATTR_TYPE_FLAG_NO_DEFAULT;
       },
       "A" + gnu_section(std::string("\x04\x00", 2))},
      {"an empty string is not written",
       [](zel *f) { zel_elf_add_obj_attr_string(f, OBJ_ATTR_GNU, kStringTag, ""); }, ""},
      {"strings, a compatibility pair and list tags in the order added",
       [](zel *f) {
         zel_elf_add_obj_attr_int(f, OBJ_ATTR_GNU, kListTag, 7);
         zel_elf_add_obj_attr_string(f, OBJ_ATTR_GNU, kStringTag, "abc");
         zel_elf_add_obj_attr_int_string(f, OBJ_ATTR_GNU, Tag_compatibility, 2, "x");
         zel_elf_add_obj_attr_int(f, OBJ_ATTR_GNU, kListTag, 9);
       },
       "A" + gnu_section(std::string("\x05"
                                     "abc\0"
                                     "\x20\x02x\0"
                                     "\xc8\x01\x07"
                                     "\xc8\x01\x09",
                                     15))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zel *const f = new_file();
    ASSERT_NE(f, nullptr);
    c.add(f);
    EXPECT_EQ(zel_elf_obj_attr_size(f), c.bytes.size());
    EXPECT_EQ(contents(f), c.bytes);
    drop(f);
  }
}

TEST_F(ElfAttrs, ParsingReadsWhatWritingWrote) {
  zel *const f = new_file();
  zel_elf_add_obj_attr_int(f, OBJ_ATTR_GNU, kIntTag, 300);
  zel_elf_add_obj_attr_string(f, OBJ_ATTR_GNU, kStringTag, "name");
  zel_elf_add_obj_attr_int(f, OBJ_ATTR_GNU, kListTag, 1);
  zel_elf_add_obj_attr_int(f, OBJ_ATTR_GNU, kListTag, 2);
  const std::string bytes = contents(f);
  drop(f);

  zel *const in = parsed(bytes);
  const obj_attribute *const known = elf_known_obj_attributes(in, OBJ_ATTR_GNU);
  EXPECT_EQ(known[kIntTag].i, 300u);
  EXPECT_STREQ(known[kStringTag].s, "name");
  const obj_attribute_list *const list = elf_other_obj_attributes(in, OBJ_ATTR_GNU);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(list->tag, kListTag);
  EXPECT_EQ(list->attr.i, 1u);
  EXPECT_EQ(list->next->attr.i, 2u);
  EXPECT_EQ(contents(in), bytes);

  // Copying gives the same set.
  zel *const copy = new_file();
  _zel_elf_copy_obj_attributes(in, copy);
  EXPECT_EQ(contents(copy), bytes);
  drop(copy);
  zel_close(in);
}

TEST_F(ElfAttrs, MalformedSectionsAreSkipped) {
  const std::string other_vendor = le32(11) + std::string("other\0", 6) + "\x01";
  struct Case {
    const char *name;
    std::string bytes;
    unsigned int_value;  // of kIntTag after parsing
  };
  const Case cases[] = {
      {"another vendor's subsection is skipped", "A" + other_vendor + gnu_section("\x04\x05"), 5},
      {"a wrong format version", "B" + gnu_section("\x04\x05"), 0},
      {"a subsection length beyond the section",
       "A" + le32(1000) + std::string("gnu\0\x01", 5) + le32(1000) + "\x04\x06", 6},
      {"a vendor name without terminator", "A" + le32(8) + "gnux", 0},
      {"an integer cut by the end", "A" + gnu_section("\x04\x85"), 5},
      {"a string without terminator",
       "A" + gnu_section("\x05"
                         "abc"),
       0},
      {"a zero length ends parsing", "A" + le32(0) + gnu_section("\x04\x05"), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zel *const in = parsed(c.bytes);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(elf_known_obj_attributes(in, OBJ_ATTR_GNU)[kIntTag].i, c.int_value);
    zel_close(in);
  }
}

}  // namespace
