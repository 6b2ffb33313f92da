// The global parameters: each value set once, read everywhere.
#include "mandrel/parameters.h"

#include <cstring>

#include "mandrel/errors.h"
#include "mandrel/options.h"
#include "mandrel/target-select.h"
#include "mandrel/target.h"

namespace mandrel {

static Parameters static_parameters;
const Parameters *parameters = &static_parameters;

int debug_string_to_enum(const char *debug_string) {
  static const struct {
    const char *name;
    int bits;
  } debug_names[] = {
      {"task", DEBUG_TASK},           {"script", DEBUG_SCRIPT},
      {"files", DEBUG_FILES},         {"relaxation", DEBUG_RELAXATION},
      {"incremental", DEBUG_INCREMENTAL}, {"location", DEBUG_LOCATION},
      {"all", DEBUG_ALL},
  };
  int retval = 0;
  for (const auto &d : debug_names)
    if (std::strstr(debug_string, d.name) != nullptr) retval |= d.bits;
  return retval;
}

void Parameters::set_errors(Errors *errors) {
  mandrel_assert(errors_ == nullptr);
  errors_ = errors;
}

void Parameters::set_timer(Timer *timer) {
  mandrel_assert(timer_ == nullptr);
  timer_ = timer;
}

void Parameters::set_options(const General_options *options) {
  mandrel_assert(!options_valid());
  options_ = options;
  debug_ = debug_string_to_enum(options->debug());
  if (options->verbose()) debug_ |= DEBUG_FILES;
  incremental_mode_ = options->incremental_mode();
  if (target_valid()) check_target_endianness();
}

void Parameters::set_doing_static_link(bool doing_static_link) {
  mandrel_assert(!doing_static_link_valid_);
  doing_static_link_ = doing_static_link;
  doing_static_link_valid_ = true;
}


template <int size, bool big_endian>
Sized_target<size, big_endian> *Parameters::sized_target() const {
  mandrel_assert(target_ != nullptr);
  return static_cast<Sized_target<size, big_endian> *>(target_);
}

template Sized_target<32, false> *Parameters::sized_target<32, false>() const;
template Sized_target<32, true> *Parameters::sized_target<32, true>() const;
template Sized_target<64, false> *Parameters::sized_target<64, false>() const;
template Sized_target<64, true> *Parameters::sized_target<64, true>() const;

bool Parameters::doing_static_link() const {
  mandrel_assert(doing_static_link_valid_);
  return doing_static_link_;
}

const char *Parameters::entry() const {
  const char *ret = options().entry();
  if (ret == nullptr && target_valid()) ret = target().entry_symbol_name();
  return ret;
}

Parameters::Target_size_endianness Parameters::size_and_endianness() const {
  const Target &t = target();
  if (t.get_size() == 32) return t.is_big_endian() ? TARGET_32_BIG : TARGET_32_LITTLE;
  if (t.get_size() == 64) return t.is_big_endian() ? TARGET_64_BIG : TARGET_64_LITTLE;
  mandrel_unreachable();
}

bool Parameters::set_incremental_full() {
  mandrel_assert(incremental_mode_ != General_options::INCREMENTAL_OFF);
  if (incremental_mode_ == General_options::INCREMENTAL_UPDATE) return false;
  incremental_mode_ = General_options::INCREMENTAL_FULL;
  return true;
}

void Parameters::set_target(Target *target) {
  // The first call stores the target; every later one must name the same.
  if (target_ == nullptr) {
    target_ = target;
    if (target != withdrawn_target_) target->select_as_default_target();
    if (options_valid()) {
      check_target_endianness();
      check_rodata_segment();
    }
  }
  mandrel_assert(target_ == target);
}

void Parameters::withdraw_target() {
  mandrel_assert(target_ != nullptr && withdrawn_target_ == nullptr);
  withdrawn_target_ = target_;
  target_ = nullptr;
}

void Parameters::check_target_endianness() {
  const General_options::Endianness e = options().endianness();
  if (e == General_options::ENDIANNESS_NOT_SET) return;
  const bool big = e == General_options::ENDIANNESS_BIG;
  if (big != target().is_big_endian()) mandrel_error("input file does not match -EB/EL option");
}

void Parameters::check_rodata_segment() {
  if (options().user_set_Trodata_segment() && !options().rosegment() &&
      !target().isolate_execinstr())
    mandrel_error("-Trodata-segment is meaningless without --rosegment");
}

void set_parameters_errors(Errors *errors) { static_parameters.set_errors(errors); }
void set_parameters_timer(Timer *timer) { static_parameters.set_timer(timer); }
void set_parameters_options(const General_options *options) {
  static_parameters.set_options(options);
}
void set_parameters_target(Target *target) { static_parameters.set_target(target); }
void withdraw_parameters_target() { static_parameters.withdraw_target(); }
void set_parameters_doing_static_link(bool doing_static_link) {
  static_parameters.set_doing_static_link(doing_static_link);
}
bool set_parameters_incremental_full() { return static_parameters.set_incremental_full(); }

void parameters_force_valid_target() {
  if (parameters->target_valid()) return;
  const General_options &options = parameters->options();
  if (options.user_set_oformat()) {
    if (Target *target = select_target_by_zel_name(options.oformat())) {
      set_parameters_target(target);
      return;
    }
    mandrel_error("unrecognized output format %s", options.oformat());
  }
  if (options.user_set_m()) {
    if (Target *target = select_target_by_emulation(options.m())) {
      set_parameters_target(target);
      return;
    }
    mandrel_error("unrecognized emulation %s", options.m());
  }
  const bool is_big_endian = options.endianness() == General_options::ENDIANNESS_BIG;
  Target *target = select_target(nullptr, 0, 3 /* EM_386 */, 32, is_big_endian, 0, 0);
  if (target == nullptr) {
    if (is_big_endian) mandrel_fatal("no supported target for -EB/-EL option");
    // The i386 back end is always registered: only a build without it
    // would get here.
    mandrel_fatal("no supported default target; name an input object or use --oformat or -m");
  }
  set_parameters_target(target);
}

}  // namespace mandrel
