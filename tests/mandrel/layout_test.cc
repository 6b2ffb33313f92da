// The free list of an in-place update: which ranges removals and
// allocations leave, with the small fragments that are dropped, the growth
// of an extendable space and the smallest hole rule.
#include <gtest/gtest.h>

#include <algorithm>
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

// A plain walk over a sorted list of the free ranges, the model of a list.
struct Model {
  std::vector<std::pair<off_t, off_t>> r;
  off_t length;
  bool extend = true;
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
      if (extend && start + len > r[i].second && r[i].second == length)
        r[i].second = length = start + len;
      if (start + len > r[i].second) continue;
      take(i, start, start + len);
      return start;
    }
    if (!extend) return -1;
    const off_t start = (length + align - 1) / align * align;
    length = start + len;
    return start;
  }
};

// Removes the ranges from the list in runs of `run` through remove_each
// (one by one through remove for a run of 0).
void remove_in_runs(Free_list *list, const Ranges &kept, size_t run) {
  for (size_t first = 0; first < kept.size();) {
    if (run == 0) {
      list->remove(kept[first].first, kept[first].second);
      ++first;
      continue;
    }
    const size_t stop = std::min(kept.size(), first + run);
    list->remove_each([&](off_t *start, off_t *end) {
      if (first == stop) return false;
      *start = kept[first].first;
      *end = kept[first].second;
      ++first;
      return true;
    });
    EXPECT_EQ(first, stop);
  }
}

// A fixed list and its model, the kept sections removed from both in turn
// (from the list in runs of `run`, as remove_in_runs does).
struct Kept_lists {
  Free_list list;
  Model model;
  Kept_lists(off_t length, const Ranges &kept, size_t run = 0)
      : model{{{0, length}}, length, false} {
    list.init(length, false);
    remove_in_runs(&list, kept, run);
    for (const auto &k : kept) model.remove(k.first, k.second);
  }
  // Each (length, alignment) allocated from both must land at one place.
  void expect_same_places(const std::vector<std::pair<off_t, uint64_t>> &allocations) {
    for (const auto &a : allocations)
      EXPECT_EQ(list.allocate(a.first, a.second, 0),
                model.allocate(a.first, static_cast<off_t>(a.second), 0))
          << a.first << " aligned to " << a.second;
    EXPECT_EQ(ranges(list), model.r);
  }
};

// A list of thousands of ranges, as an update leaves between the kept
// sections of a big output section: every allocation takes the first range
// that fits and every removal the range that holds it, as a plain walk over
// a sorted list of the ranges (the model here) finds them.
TEST(FreeList, ManyRangesAreFoundAsAWalkInOrderFindsThem) {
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

// The kept sections of an update, marked in the order of their offsets in a
// fixed section: each gap between them stays a range of its own when it is
// longer than the fuzz of 3 bytes, and allocations later find the first that
// fits, far back in the list as well as near its end.
TEST(FreeList, KeptSectionsInOrderLeaveTheGapsLongerThanTheFuzz) {
  struct Case {
    const char *name;
    off_t first;                // where the first section starts
    std::vector<off_t> gaps;    // after each section, taken in turn
    off_t wide_at, wide_gap;    // one wider gap after that section
    off_t tail;                 // bytes left after the last section
    int sections;
  };
  const Case cases[] = {
      {"gaps below, at and above the fuzz", 0, {0, 1, 2, 3, 4, 5, 8, 15}, -1, 0, 3, 1000},
      {"a fragment before the first section is dropped", 2, {4, 0, 7}, -1, 0, 4, 700},
      {"a range before the first section stays", 4, {3, 9}, -1, 0, 0, 700},
      {"a wide gap far back, in a full block", 16, {1, 6, 12}, 50, 300, 16, 5000},
      {"a wide gap behind many full blocks", 0, {2, 9}, 4200, 260, 0, 5000},
      {"a wide gap in the last block", 0, {5}, 1990, 500, 2, 2000},
      {"no gap anywhere", 0, {0}, -1, 0, 0, 500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Ranges kept;
    off_t at = c.first;
    for (int i = 0; i < c.sections; ++i) {
      const off_t len = 24 + (i * 7) % 17;
      kept.emplace_back(at, at + len);
      at += len + (i == c.wide_at ? c.wide_gap : c.gaps[static_cast<size_t>(i) % c.gaps.size()]);
    }
    const off_t length = kept.back().second + c.tail;
    // One by one, and in runs of one, a few, more than a block and all.
    for (const size_t run : {size_t{0}, size_t{1}, size_t{7}, size_t{300}, kept.size()}) {
      SCOPED_TRACE(run);
      Kept_lists lists(length, kept, run);
      // What is left: every gap of more than 3 bytes, found directly.
      Ranges gaps;
      off_t previous = 0;
      off_t widest = 0;
      for (const auto &k : kept) {
        if (k.first - previous > 3) gaps.emplace_back(previous, k.first);
        widest = std::max(widest, k.first - previous);
        previous = k.second;
      }
      if (length - previous > 3) gaps.emplace_back(previous, length);
      EXPECT_EQ(ranges(lists.list), gaps);
      EXPECT_EQ(lists.model.r, gaps);
      // The widest gap fits once and its length plus one nowhere (a length
      // of 0 takes no range); small allocations, aligned and not, take the
      // first gaps in turn.
      std::vector<std::pair<off_t, uint64_t>> allocations = {{4, 1}, {4, 16}, {8, 8}, {5, 2},
                                                             {4, 4}};
      if (widest != 0)
        allocations.insert(allocations.begin(), {{widest, 1}, {widest + 1, 1}, {widest, 1}});
      lists.expect_same_places(allocations);
    }
  }
}

// A walk of removals (remove_each) leaves what the same removals one by one
// leave, whatever comes in it: empty ranges, ranges out of order or at the
// start of a range, a range the list does not hold, ranges in a list whose
// last block is full when the walk starts or fills in it, after allocations.
TEST(FreeList, AWalkOfRemovalsLeavesWhatRemovalsOneByOneLeave) {
  struct Case {
    const char *name;
    off_t length;
    int before;  // ranges removed one by one before the walk, in order
    Ranges walk;
  };
  // Ranges of 20 bytes every 32 from `from`, `n` of them.
  auto in_order = [](off_t from, int n) {
    Ranges r;
    for (int i = 0; i < n; ++i) r.emplace_back(from + 32 * i, from + 32 * i + 20);
    return r;
  };
  auto join = [](Ranges a, const Ranges &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"ranges in order", 10000, 0, in_order(0, 200)},
      {"empty ranges among them", 10000, 0,
       join(join(in_order(0, 3), {{150, 150}}), join({{0, 0}}, in_order(200, 3)))},
      {"a range out of order, then in order again", 10000, 0,
       join(join(in_order(1000, 3), {{500, 520}}), in_order(2000, 3))},
      {"a range at the start of the last range", 10000, 0, {{0, 10}, {10, 30}, {64, 70}}},
      {"a range the list does not hold", 10000, 0, {{100, 120}, {110, 130}, {200, 220}}},
      {"ranges up to the end", 1000, 0, {{500, 520}, {980, 1000}}},
      {"a full last block when the walk starts", 40000, 128, in_order(128 * 32, 300)},
      {"a last block that fills in the walk", 40000, 100, in_order(100 * 32, 100)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool allocated : {false, true}) {
      SCOPED_TRACE(allocated ? "after an allocation" : "from the start");
      Free_list one_by_one, walked;
      one_by_one.init(c.length, true);
      walked.init(c.length, true);
      Model model{{{0, c.length}}, c.length};
      // The model takes nothing for an empty range, as the list.
      auto model_remove = [&](const Ranges &rs) {
        for (const auto &r : rs)
          if (r.first < r.second) model.remove(r.first, r.second);
      };
      const Ranges before = in_order(0, c.before);
      remove_in_runs(&one_by_one, before, 0);
      remove_in_runs(&walked, before, 0);
      model_remove(before);
      if (allocated) {
        const off_t at = model.allocate(8, 1, 0);
        EXPECT_EQ(one_by_one.allocate(8, 1, 0), at);
        EXPECT_EQ(walked.allocate(8, 1, 0), at);
      }
      remove_in_runs(&one_by_one, c.walk, 0);
      remove_in_runs(&walked, c.walk, c.walk.size());
      model_remove(c.walk);
      EXPECT_EQ(ranges(walked), ranges(one_by_one));
      EXPECT_EQ(ranges(walked), model.r);
      for (const off_t len : {off_t{5}, off_t{12}, off_t{400}})
        EXPECT_EQ(walked.allocate(len, 4, 0), one_by_one.allocate(len, 4, 0)) << len;
    }
  }
}

// Allocations that each leave an alignment fragment behind grow the block
// they come from until it splits, which moves every later block: a range
// behind them is still found where a walk over the ranges finds it.
TEST(FreeList, RangesStayFoundAfterAllocationsSplitTheirBlocks) {
  // Sections of 28 bytes with gaps of 4 (kept, too short for what is
  // allocated), a gap of 5,004 bytes after section 10 and one of 600 after
  // section 1,984, in the sixteenth block.
  Ranges kept;
  off_t at = 0;
  for (int i = 0; i < 5000; ++i) {
    kept.emplace_back(at, at + 28);
    at += 28 + (i == 10 ? 5004 : i == 1984 ? 600 : 4);
  }
  Kept_lists lists(at, kept);
  // Five bytes at 16: each leaves the 11 bytes before its aligned start as
  // a range of its own in the wide gap, 16 bytes of it taken each time.
  lists.expect_same_places(std::vector<std::pair<off_t, uint64_t>>(300, {5, 16}));
  lists.expect_same_places({{600, 1}, {500, 16}, {590, 1}, {30, 8}});
}

}  // namespace
