// The free list of an in-place update: which ranges removals and
// allocations leave, with the small fragments that are dropped, the growth
// of an extendable space and the smallest hole rule.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "mandrel/errors.h"
#include "mandrel/layout.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"

namespace {

using namespace mandrel;

class Published_options : public ::testing::Environment {
 public:
  void SetUp() override {
    static Errors errors("layout_test");
    set_parameters_errors(&errors);
    static Command_line *cmdline = new Command_line;
    cmdline->process(0, nullptr);
    set_parameters_options(&cmdline->options());
  }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new Published_options);

typedef std::vector<std::pair<off_t, off_t>> Ranges;

Ranges ranges(const Free_list &list) {
  Ranges out;
  for (const Free_list::Free_list_node &n : list.nodes()) out.emplace_back(n.start_, n.end_);
  return out;
}

// One step on a list: remove [a, b), or allocate a bytes aligned to b at or
// after minoff, expecting result.
struct Step {
  bool is_remove;
  off_t a, b, minoff, result;
};
Step R(off_t start, off_t end) { return {true, start, end, 0, 0}; }
Step A(off_t len, off_t align, off_t minoff, off_t result) {
  return {false, len, align, minoff, result};
}

TEST(FreeList, RemovalsAndAllocationsLeaveTheExpectedRanges) {
  struct Case {
    const char *name;
    off_t length;
    bool extend;
    off_t min_hole;
    std::vector<Step> steps;
    Ranges left;
    off_t final_length;
  };
  const Case cases[] = {
      {"a fragment of 2 bytes is dropped", 30, false, 0, {R(0, 8), R(10, 20)}, {{20, 30}}, 30},
      {"a removal inside a node splits it", 100, false, 0, {R(10, 20)}, {{0, 10}, {20, 100}},
       100},
      {"a range no node holds changes nothing", 100, false, 0, {R(10, 20), R(12, 18)},
       {{0, 10}, {20, 100}}, 100},
      {"removals out of order, from the last range and from earlier ones", 100, false, 0,
       {R(50, 60), R(10, 20), R(70, 80), R(30, 40), R(98, 100)},
       {{0, 10}, {20, 30}, {40, 50}, {60, 70}, {80, 98}}, 100},
      {"aligned allocation splits its node", 40, false, 0, {R(0, 5), A(16, 16, 0, 16)},
       {{5, 16}, {32, 40}}, 40},
      {"allocation past a minimum offset", 100, false, 0, {A(10, 1, 50, 50)},
       {{0, 50}, {60, 100}}, 100},
      {"empty extendable list grows at its aligned end", 100, true, 0,
       {R(0, 100), A(10, 8, 0, 104)}, {}, 114},
      {"a last node at the end of an extendable space grows", 100, true, 0,
       {R(0, 90), A(20, 1, 0, 90)}, {}, 110},
      {"nothing fits a fixed space", 100, false, 0, {R(10, 100), A(20, 1, 0, -1)}, {{0, 10}},
       100},
      {"zero length returns the aligned minimum offset", 100, false, 0, {A(0, 16, 20, 32)},
       {{0, 100}}, 100},
      {"a hole under the smallest size is refused, exact fits are not", 100, false, 8,
       {R(0, 10), R(20, 40), R(45, 100), A(3, 1, 0, -1), A(10, 1, 0, 10), A(5, 1, 0, 40)}, {},
       100},
      {"with a smallest hole no fragment is dropped", 100, false, 8, {R(60, 100), A(8, 1, 2, 2)},
       {{0, 2}, {10, 60}}, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Free_list list;
    list.init(c.length, c.extend);
    list.set_min_hole_size(c.min_hole);
    for (const Step &s : c.steps) {
      if (s.is_remove)
        list.remove(s.a, s.b);
      else
        EXPECT_EQ(list.allocate(s.a, static_cast<uint64_t>(s.b), s.minoff), s.result) << s.a;
    }
    EXPECT_EQ(ranges(list), c.left);
    EXPECT_EQ(list.length(), c.final_length);
  }
}

// A list of thousands of ranges, as an update leaves between the kept
// sections of a big output section: every allocation takes the first range
// that fits and every removal the range that holds it, as a plain walk over
// a sorted list of the ranges (the model here) finds them.
TEST(FreeList, ManyRangesAreFoundAsAWalkInOrderFindsThem) {
  struct Model {
    std::vector<std::pair<off_t, off_t>> r;
    off_t length;
    // Takes [start, end) out of range i, dropping fragments of 3 bytes.
    void take(size_t i, off_t start, off_t end) {
      auto &p = r[i];
      if (p.first + 3 >= start && p.second <= end + 3)
        r.erase(r.begin() + static_cast<std::ptrdiff_t>(i));
      else if (p.first + 3 >= start)
        p.first = end;
      else if (p.second <= end + 3)
        p.second = start;
      else {
        const std::pair<off_t, off_t> before(p.first, start);
        p.first = end;
        r.insert(r.begin() + static_cast<std::ptrdiff_t>(i), before);
      }
    }
    void remove(off_t start, off_t end) {
      for (size_t i = 0; i < r.size(); ++i)
        if (r[i].first <= start && end <= r[i].second) return take(i, start, end);
    }
    off_t allocate(off_t len, off_t align, off_t minoff) {
      for (size_t i = 0; i < r.size(); ++i) {
        const off_t start = (std::max(r[i].first, minoff) + align - 1) / align * align;
        if (start + len > r[i].second && r[i].second == length) r[i].second = length = start + len;
        if (start + len > r[i].second) continue;
        take(i, start, start + len);
        return start;
      }
      const off_t start = (length + align - 1) / align * align;
      length = start + len;
      return start;
    }
  };
  const off_t space = 3000 * 256;
  Free_list list;
  list.init(space, true);
  Model model{{{0, space}}, space};
  // Kept sections of 200 to 250 bytes leave gaps of 1 to 56 bytes.
  for (off_t i = 0, at = 0; i < 3000; ++i, at += 256) {
    const off_t end = at + 200 + (i * 37) % 51;
    list.remove(at, end);
    model.remove(at, end);
  }
  EXPECT_EQ(ranges(list), model.r);
  for (int k = 0; k < 2000; ++k) {
    const off_t len = 1 + (k * 13) % 60 + (k % 97 == 0 ? 400 : 0);
    const off_t align = off_t{1} << (k % 7);
    const off_t minoff = k % 7 == 0 ? (k * 5003) % space : 0;
    ASSERT_EQ(list.allocate(len, static_cast<uint64_t>(align), minoff),
              model.allocate(len, align, minoff))
        << "allocation " << k;
    if (k % 10 == 0) {
      const off_t at = (k * 7919) % space;
      list.remove(at, at + 4);
      model.remove(at, at + 4);
    }
  }
  EXPECT_EQ(ranges(list), model.r);
  EXPECT_EQ(list.length(), model.length);
  for (const auto &range : model.r) {
    EXPECT_TRUE(list.is_free(range.first, range.second));
    EXPECT_FALSE(list.is_free(range.first, range.second + 1));
  }
}

}  // namespace
