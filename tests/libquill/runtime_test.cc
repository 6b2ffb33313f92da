#include "quill/runtime.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Processor time only moves forward, and spinning moves it.
TEST(Runtime, GrowsWithWork) {
  const std::int64_t start = get_run_time();
  EXPECT_GE(start, 0);
  std::int64_t now = start;
  volatile std::uint64_t sink = 0;
  for (int round = 0; round < 100000 && now == start; ++round) {
    for (int i = 0; i < 10000; ++i)
      sink = sink + static_cast<std::uint64_t>(i);
    now = get_run_time();
    ASSERT_GE(now, start);
  }
  EXPECT_GT(now, start);
}

}  // namespace
