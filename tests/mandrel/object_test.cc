// The records that an input object keeps for its local symbols and their
// GOT entries: the GOT offset lists, the states of a local symbol's value
// and output indexes, and the rules for a merged section's addends.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "mandrel/errors.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"

namespace {

using namespace mandrel;

class Published_options : public ::testing::Environment {
 public:
  void SetUp() override {
    static Errors errors("object_test");
    set_parameters_errors(&errors);
    static Command_line *cmdline = new Command_line;
    cmdline->process(0, nullptr);
    set_parameters_options(&cmdline->options());
  }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new Published_options);

struct Recorder : Got_offset_list::Visitor {
  std::vector<std::pair<unsigned int, unsigned int>> seen;
  void visit(unsigned int type, unsigned int offset) override { seen.emplace_back(type, offset); }
};

TEST(GotOffsetList, NewTypesGoBehindTheHeadAndSameTypesAreReplaced) {
  struct Case {
    const char *name;
    std::vector<std::pair<unsigned int, unsigned int>> sets;
    std::vector<std::pair<unsigned int, unsigned int>> walked;
  };
  const Case cases[] = {
      {"empty list visits nothing", {}, {}},
      {"one entry", {{0, 8}}, {{0, 8}}},
      {"types 1, 2, 3 walk as 1, 3, 2", {{1, 0}, {2, 8}, {3, 16}}, {{1, 0}, {3, 16}, {2, 8}}},
      {"the same type twice keeps one node with the second offset",
       {{2, 8}, {1, 16}, {2, 24}},
       {{2, 24}, {1, 16}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Got_offset_list list;
    for (const auto &s : c.sets) list.set_offset(s.first, s.second);
    Recorder r;
    list.for_all_got_offsets(&r);
    EXPECT_EQ(r.seen, c.walked);
    for (const auto &w : c.walked) EXPECT_EQ(list.get_offset(w.first), w.second);
    EXPECT_EQ(list.get_offset(7), -1U);
  }
}

TEST(SymbolValue, FreshRecordAndIndexStates) {
  Symbol_value<64> v;
  EXPECT_TRUE(v.has_output_value());
  EXPECT_FALSE(v.needs_output_dynsym_entry());
  EXPECT_FALSE(v.is_output_symtab_index_set());
  EXPECT_TRUE(v.may_be_discarded_from_output_symtab());
  v.set_must_have_output_symtab_entry();
  EXPECT_FALSE(v.is_output_symtab_index_set());
  EXPECT_FALSE(v.may_be_discarded_from_output_symtab());
  v.set_output_symtab_index(7);
  EXPECT_TRUE(v.has_output_symtab_entry());
  EXPECT_EQ(v.output_symtab_index(), 7u);

  Symbol_value<32> w;
  w.set_no_output_symtab_entry();
  EXPECT_TRUE(w.is_output_symtab_index_set());
  EXPECT_FALSE(w.has_output_symtab_entry());
  w.set_needs_output_dynsym_entry();
  EXPECT_TRUE(w.needs_output_dynsym_entry());
  w.set_output_dynsym_index(3);
  EXPECT_TRUE(w.has_output_dynsym_entry());
  EXPECT_EQ(w.output_dynsym_index(), 3u);

  Symbol_value<64> abs;
  abs.set_input_shndx(vadeda::SHN_ABS, false);
  bool ordinary = true;
  EXPECT_EQ(abs.input_shndx(&ordinary), static_cast<unsigned int>(vadeda::SHN_ABS));
  EXPECT_FALSE(ordinary);
}

TEST(SymbolValue, MisusesAreInternalErrors) {
  struct Case {
    const char *name;
    void (*misuse)();
  };
  const Case cases[] = {
      {"no entry after must-have",
       [] {
         Symbol_value<64> v;
         v.set_must_have_output_symtab_entry();
         v.set_no_output_symtab_entry();
       }},
      {"dynsym entry for a section symbol",
       [] {
         Symbol_value<64> v;
         v.set_is_section_symbol();
         v.set_needs_output_dynsym_entry();
       }},
      {"section symbol after a dynsym mark",
       [] {
         Symbol_value<32> v;
         v.set_needs_output_dynsym_entry();
         v.set_is_section_symbol();
       }},
      {"index 0xfffffffe",
       [] {
         Symbol_value<64> v;
         v.set_output_symtab_index(0xfffffffe);
       }},
      {"section index wider than 27 bits",
       [] {
         Symbol_value<64> v;
         v.set_input_shndx(1u << 27, true);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.misuse(), ::testing::ExitedWithCode(1), "internal error");
  }
}

TEST(SymbolValue, MovesKeepTheMergedRecordOwnedOnce) {
  std::vector<Symbol_value<64>> values(2);
  values[1].set_is_section_symbol();
  values[1].set_merged_symbol_value(new Merged_symbol_value<64>(0, 0x1000));
  EXPECT_FALSE(values[1].has_output_value());
  values.resize(40);  // moves every record; the sanitizer sees a double free
  EXPECT_FALSE(values[1].has_output_value());
  EXPECT_TRUE(values[0].has_output_value());
}

}  // namespace
