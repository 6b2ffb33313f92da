// The one process-wide record through which every part of mandrel reaches
// the error reporter, the timer, the options, the target and the facts that
// become known during the link.  Each value is set once.
#ifndef MANDREL_PARAMETERS_H
#define MANDREL_PARAMETERS_H

#include "mandrel/errors.h"

namespace mandrel {

class Errors;
class General_options;
class Target;
class Timer;
template <int size, bool big_endian>
class Sized_target;

class Parameters {
 public:
  enum Target_size_endianness {
    TARGET_32_LITTLE = 0, TARGET_32_BIG = 1, TARGET_64_LITTLE = 2, TARGET_64_BIG = 3
  };

  void set_errors(Errors *errors);
  void set_timer(Timer *timer);
  void set_options(const General_options *options);
  void set_target(Target *target);
  // Takes back the target that a previous output chose when the output is
  // not updated after all: the link's inputs choose again, and the same
  // target is not set up twice.
  void withdraw_target();
  void set_doing_static_link(bool doing_static_link);

  Errors *errors() const { return errors_; }
  Timer *timer() const { return timer_; }
  bool options_valid() const { return options_ != nullptr; }
  // Inline: hot loops ask for these at every symbol and relocation.
  const General_options &options() const {
    mandrel_assert(options_ != nullptr);
    return *options_;
  }
  bool target_valid() const { return target_ != nullptr; }
  const Target &target() const {
    mandrel_assert(target_ != nullptr);
    return *target_;
  }
  template <int size, bool big_endian>
  Sized_target<size, big_endian> *sized_target() const;
  bool doing_static_link() const;
  int debug() const { return debug_; }
  bool is_compatible_target(const Target *target) const {
    return target_ == nullptr || target_ == target;
  }
  const char *entry() const;
  Target_size_endianness size_and_endianness() const;
  bool set_incremental_full();
  bool incremental() const { return incremental_mode_ != 0; }
  bool incremental_full() const { return incremental_mode_ == 2; }
  bool incremental_update() const { return incremental_mode_ == 1 || incremental_mode_ == 3; }
  // An update under --incremental, which links in full where it cannot
  // be made.
  bool incremental_update_falls_back() const { return incremental_mode_ == 3; }

 private:
  void check_target_endianness();
  void check_rodata_segment();

  Errors *errors_ = nullptr;
  Timer *timer_ = nullptr;
  const General_options *options_ = nullptr;
  Target *target_ = nullptr;
  Target *withdrawn_target_ = nullptr;
  bool doing_static_link_valid_ = false;
  bool doing_static_link_ = false;
  int debug_ = 0;
  int incremental_mode_ = 0;
};

extern const Parameters *parameters;

void set_parameters_errors(Errors *errors);
void set_parameters_timer(Timer *timer);
void set_parameters_options(const General_options *options);
void set_parameters_target(Target *target);
void withdraw_parameters_target();
void set_parameters_doing_static_link(bool doing_static_link);
bool set_parameters_incremental_full();
void parameters_force_valid_target();

// Debug categories of --debug.
enum {
  DEBUG_TASK = 0x1, DEBUG_SCRIPT = 0x2, DEBUG_FILES = 0x4, DEBUG_RELAXATION = 0x8,
  DEBUG_INCREMENTAL = 0x10, DEBUG_LOCATION = 0x20, DEBUG_ALL = 0x3f
};

// The bits of the categories named anywhere in a --debug value.
int debug_string_to_enum(const char *debug_string);

inline bool is_debugging_enabled(int category) {
  return parameters->options_valid() && (parameters->debug() & category) != 0;
}

}  // namespace mandrel

#endif
