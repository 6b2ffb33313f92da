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

}  // namespace
