// Process times of the link's steps, for --stats and the task trace.
#ifndef MANDREL_TIMER_H
#define MANDREL_TIMER_H

namespace mandrel {

class Timer {
 public:
  struct TimeStats {
    long user = 0;
    long sys = 0;
    long wall = 0;
  };

  Timer() = default;
  void start();
  void stamp(int n);
  TimeStats get_elapsed_time() const;
  TimeStats get_pass_time(int n) const;

 private:
  static void get_time(TimeStats *now);

  TimeStats start_time_;
  TimeStats pass_times_[3];
};

}  // namespace mandrel

#endif
