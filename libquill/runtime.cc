// Processor time used by the process.
#include "quill/runtime.h"

#include <sys/resource.h>

namespace {

constexpr std::int64_t microseconds_per_second = 1000000;

std::int64_t microseconds(const timeval &t) {
  return static_cast<std::int64_t>(t.tv_sec) * microseconds_per_second + t.tv_usec;
}

}  // namespace

std::int64_t get_run_time(void) {
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0)
    return 0;
  return microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
}
