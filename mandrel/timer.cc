// The pass timer: process times in milliseconds.
#include "mandrel/timer.h"

#include <sys/times.h>
#include <unistd.h>

#include "mandrel/errors.h"

namespace mandrel {

static const long ticks_per_sec = sysconf(_SC_CLK_TCK);

void Timer::get_time(TimeStats *now) {
  struct tms t;
  const clock_t wall = times(&t);
  now->wall = static_cast<long>(wall) * 1000 / ticks_per_sec;
  now->user = static_cast<long>(t.tms_utime) * 1000 / ticks_per_sec;
  now->sys = static_cast<long>(t.tms_stime) * 1000 / ticks_per_sec;
}

void Timer::start() { get_time(&start_time_); }

void Timer::stamp(int n) {
  mandrel_assert(n >= 0 && n <= 2);
  get_time(&pass_times_[n]);
}

Timer::TimeStats Timer::get_elapsed_time() const {
  TimeStats now;
  get_time(&now);
  TimeStats d;
  d.user = now.user - start_time_.user;
  d.sys = now.sys - start_time_.sys;
  d.wall = now.wall - start_time_.wall;
  return d;
}

Timer::TimeStats Timer::get_pass_time(int n) const {
  mandrel_assert(n >= 0 && n <= 2);
  const TimeStats &before = n == 0 ? start_time_ : pass_times_[n - 1];
  TimeStats d;
  d.user = pass_times_[n].user - before.user;
  d.sys = pass_times_[n].sys - before.sys;
  d.wall = pass_times_[n].wall - before.wall;
  return d;
}

}  // namespace mandrel
