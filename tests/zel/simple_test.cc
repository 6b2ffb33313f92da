// Relocated section contents without a link, through toy objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "link_toy.h"
#include "zel_test_util.h"

namespace {

using link_toy::Object;

std::vector<std::string> messages;
void record_handler(const char *fmt, ...) { messages.push_back(fmt); }

uint32_t le32_at(const zel_byte *b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// Debugging sections of an object: .debug_info refers into .debug_abbrev,
// to an undefined symbol and to a common symbol given twice.
Object debug_object(flagword file_flags) {
  return Object()
      .file_flags(file_flags)
      .section(".text", ALLOC | CONTENTS | CODE, 0x400, "code")
      .section(".debug_abbrev", CONTENTS | DEBUGGING, 0, "abbrevs")
      .section(".debug_info", CONTENTS | DEBUGGING | RELOC, 0, std::string(12, '\0'))
      .symbol(".debug_abbrev", SYM_LOCAL | SYM_SECTION_SYM, ".debug_abbrev", 0)
      .symbol("nowhere", 0, "*UND*", 0)
      .symbol("twice", 0, "*COM*", 4)
      .symbol("twice", 0, "*COM*", 8)
      .symbol("func", SYM_GLOBAL, ".text", 2)
      .reloc(".debug_info", 0, 0, 5)
      .reloc(".debug_info", 4, 1, 0)
      .reloc(".debug_info", 8, 4, 1);
}

class Relocated : public ::testing::Test {
 protected:
  void SetUp() override {
    messages.clear();
    old_ = zel_set_error_handler(record_handler);
  }
  void TearDown() override {
    if (file_ != nullptr) zel_close(file_);
    zel_set_error_handler(old_);
  }
  zel *open(const Object &o) {
    const std::string path = dir_.file("in.o");
    zel_test::write_file(path, o.text);
    file_ = link_toy::open_as(path, link_toy::vec(), zel_object);
    return file_;
  }

  zel_test::ScratchDir dir_;
  zel *file_ = nullptr;
  zel_error_handler_type old_ = nullptr;
};

TEST_F(Relocated, DebuggingSectionsAreTheirOwnOutput) {
  struct Case {
    const char *name;
    flagword file_flags;
    bool caller_buffer;
    bool relocated;
  };
  const Case cases[] = {
      {"relocatable object", HAS_RELOC, false, true},
      {"relocatable object, caller's buffer", HAS_RELOC, true, true},
      {"executable: as stored", HAS_RELOC | EXEC_P, false, false},
      {"shared library: as stored", HAS_RELOC | DYNAMIC, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    zel *const f = open(debug_object(c.file_flags));
    ASSERT_NE(f, nullptr);
    asection *const info = zel_get_section_by_name(f, ".debug_info");
    asection *const text = zel_get_section_by_name(f, ".text");
    // A placement from an earlier link, which the call must leave alone.
    asection *const elsewhere = zel_get_section_by_name(f, ".text");
    zel_get_section_by_name(f, ".debug_abbrev")->output_section = elsewhere;
    zel_get_section_by_name(f, ".debug_abbrev")->output_offset = 0x40;
    text->output_section = text;
    text->output_offset = 0x10;
    zel *const next_input = reinterpret_cast<zel *>(0x1234);
    f->link.next = next_input;

    std::vector<zel_byte> buffer(info->size, 0xee);
    zel_byte *const got = zel_simple_get_relocated_section_contents(
        f, info, c.caller_buffer ? buffer.data() : nullptr, nullptr);
    ASSERT_NE(got, nullptr);
    if (c.caller_buffer) EXPECT_EQ(got, buffer.data());
    if (c.relocated) {
      // Relative to .debug_abbrev itself, not to where a link put it.
      EXPECT_EQ(le32_at(got), 5u);
      EXPECT_EQ(le32_at(got + 4), 0u);
      // func: .text at 0x400 placed at 0x10 of itself.
      EXPECT_EQ(le32_at(got + 8), 0x400u + 0x10 + 2 + 1);
    } else {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(got), info->size), std::string(12, '\0'));
    }
    if (!c.caller_buffer) std::free(got);

    // Everything is put back, and nothing was said.
    EXPECT_EQ(zel_get_section_by_name(f, ".debug_abbrev")->output_section, elsewhere);
    EXPECT_EQ(zel_get_section_by_name(f, ".debug_abbrev")->output_offset, 0x40u);
    EXPECT_EQ(info->output_section, nullptr);
    EXPECT_EQ(text->output_offset, 0x10u);
    EXPECT_EQ(f->link.next, next_input);
    EXPECT_FALSE(f->is_linker_output);
    f->link.next = nullptr;
    for (unsigned int i = 0; i < f->symcount; ++i)
      EXPECT_EQ(f->outsymbols[i]->udata.p, nullptr) << i;
    EXPECT_TRUE(messages.empty());
  }
}

TEST_F(Relocated, SizesAreCheckedAgainstTheFile) {
  // A section that claims far more than the file holds.
  zel *const f = open(Object()
                          .file_flags(HAS_RELOC)
                          .section(".debug_info", CONTENTS | DEBUGGING | RELOC, 0, "",
                                   zel_size_type{1} << 40)
                          .symbol("x", SYM_GLOBAL, "*ABS*", 0)
                          .reloc(".debug_info", 0, 0, 0));
  ASSERT_NE(f, nullptr);
  asection *const info = zel_get_section_by_name(f, ".debug_info");
  zel_set_error(zel_error_no_error);
  EXPECT_EQ(zel_simple_get_relocated_section_contents(f, info, nullptr, nullptr), nullptr);
  EXPECT_EQ(zel_get_error(), zel_error_file_truncated);
  EXPECT_FALSE(f->is_linker_output);
  EXPECT_EQ(f->link.hash, nullptr);
}

TEST_F(Relocated, GivenSymbolTable) {
  zel *const f = open(debug_object(HAS_RELOC));
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(zel_generic_link_read_symbols(f));
  asection *const info = zel_get_section_by_name(f, ".debug_info");
  zel_byte *const got = zel_simple_get_relocated_section_contents(f, info, nullptr, f->outsymbols);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(le32_at(got), 5u);
  std::free(got);
}

}  // namespace
