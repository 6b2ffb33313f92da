// Merging ARM exception-index entries: which entries of a run go, the
// offset map that follows and the contents of a partly merged section, in
// both byte orders, with the state carried from one section to the next.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mandrel/arm-exidx.h"

namespace {

using namespace mandrel;

const uint32_t X = 0x80b0b0b0, Y = 0x8400b0b0, N = 0x100, C = 1;

// A table whose entry i has first word i and the given second word.
std::vector<unsigned char> table(const std::vector<uint32_t> &second, bool big_endian) {
  std::vector<unsigned char> out;
  auto put = [&](uint32_t v) {
    for (int b = 0; b < 4; ++b)
      out.push_back(static_cast<unsigned char>(v >> (big_endian ? 24 - 8 * b : 8 * b)));
  };
  for (size_t i = 0; i < second.size(); ++i) {
    put(static_cast<uint32_t>(i));
    put(second[i]);
  }
  return out;
}

TEST(ArmExidxTest, RunsMergeAndTheMapFollows) {
  struct Case {
    const char *name;
    bool merge;
    std::vector<uint32_t> before;  // a section walked first, if any
    std::vector<uint32_t> entries;
    uint64_t deleted;
    Arm_exidx_section_offset_map map;      // empty: none made
    std::vector<uint32_t> kept;            // first words of what stays
  } cases[] = {
      {"inline run", true, {}, {X, X, N, X}, 8, {{7, 7}, {15, -1}, {31, 23}}, {0, 2, 3}},
      {"no merging of inline data", false, {}, {X, X, N, X}, 0, {}, {0, 1, 2, 3}},
      {"cantunwind runs merge anyway", false, {}, {C, C, C, X}, 16, {{7, 7}, {23, -1}, {31, 15}},
       {0, 3}},
      {"different inline data", true, {}, {X, Y, X, Y}, 0, {}, {0, 1, 2, 3}},
      {"references stay", true, {}, {N, N}, 0, {}, {0, 1}},
      {"first entry repeats the last section", true, {X}, {X, N}, 8, {{7, -1}, {15, 7}}, {1}},
      {"whole section repeats it", true, {C}, {C, C}, 16, {}, {}},
  };
  for (const bool big_endian : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (big_endian ? " (big-endian)" : ""));
      Arm_exidx_fixup fixup(c.merge);
      std::unique_ptr<Arm_exidx_section_offset_map> map;
      if (!c.before.empty()) {
        const std::vector<unsigned char> before = table(c.before, big_endian);
        fixup.process_section(before.data(), before.size(), big_endian, &map);
      }
      const std::vector<unsigned char> in = table(c.entries, big_endian);
      const uint64_t deleted = fixup.process_section(in.data(), in.size(), big_endian, &map);
      EXPECT_EQ(deleted, c.deleted);
      if (c.map.empty() || deleted == in.size()) {
        EXPECT_TRUE(map == nullptr || deleted == in.size());
        continue;
      }
      ASSERT_NE(map, nullptr);
      EXPECT_EQ(*map, c.map);
      std::vector<unsigned char> out(in.size() - deleted);
      ASSERT_TRUE(arm_exidx_build_contents(*map, in.data(), in.size(), out.data(), out.size()));
      ASSERT_EQ(out.size(), c.kept.size() * 8);
      for (size_t k = 0; k < c.kept.size(); ++k) {
        const uint32_t first = big_endian ? out[k * 8 + 3] : out[k * 8];
        EXPECT_EQ(first, c.kept[k]) << "entry " << k;
      }
      // Each byte of a kept entry moves with it; a dropped one maps nowhere.
      for (size_t i = 0; i < c.entries.size(); ++i) {
        const int64_t at = arm_exidx_output_offset(*map, in.size(), static_cast<int64_t>(i * 8 + 4));
        size_t k = 0;
        while (k < c.kept.size() && c.kept[k] != i) ++k;
        EXPECT_EQ(at, k == c.kept.size() ? -1 : static_cast<int64_t>(k * 8 + 4)) << "entry " << i;
      }
      EXPECT_EQ(arm_exidx_output_offset(*map, in.size(), static_cast<int64_t>(in.size())), -1);
      EXPECT_EQ(arm_exidx_output_offset(*map, in.size(), -1), -1);
    }
  }
}

// The not-unwindable entry that closes coverage is asked for once after
// covered text, never before any, and not after a table that ends so.
TEST(ArmExidxTest, CoverageClosesOnce) {
  Arm_exidx_fixup fixup(true);
  EXPECT_FALSE(fixup.needs_cantunwind());
  std::unique_ptr<Arm_exidx_section_offset_map> map;
  const std::vector<unsigned char> inline_entry = table({X}, false);
  fixup.process_section(inline_entry.data(), inline_entry.size(), false, &map);
  EXPECT_TRUE(fixup.needs_cantunwind());
  EXPECT_FALSE(fixup.needs_cantunwind());
  // After the added entry, a section that starts by not unwinding loses
  // that entry.
  const std::vector<unsigned char> cantunwind = table({C, X}, false);
  EXPECT_EQ(fixup.process_section(cantunwind.data(), cantunwind.size(), false, &map), 8u);
  const std::vector<unsigned char> ends = table({C}, false);
  fixup.process_section(ends.data(), ends.size(), false, &map);
  EXPECT_FALSE(fixup.needs_cantunwind());
  // An uneven section forgets what came before.
  fixup.forget();
  EXPECT_TRUE(fixup.needs_cantunwind());
}

}  // namespace
