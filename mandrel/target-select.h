// Target selection: every CPU variant registers a selector before main runs;
// the free functions walk the list to find the target for an input object,
// an output-format name or an emulation name.
#ifndef MANDREL_TARGET_SELECT_H
#define MANDREL_TARGET_SELECT_H

#include <sys/types.h>

#include <vector>

#include "mandrel/workqueue.h"

namespace mandrel {

class Input_file;
class Target;
class Target_selector;

class Set_target_once : public Once {
 public:
  explicit Set_target_once(Target_selector *selector) : target_selector_(selector) {}

 protected:
  void do_run_once(void *) override;

 private:
  Target_selector *target_selector_;
};

class Target_selector {
 public:
  Target_selector(int machine, int size, bool is_big_endian, const char *zel_name,
                  const char *emulation);
  virtual ~Target_selector() = default;

  Target *recognize(Input_file *input_file, off_t offset, int machine, int osabi, int abiversion) {
    return do_recognize(input_file, offset, machine, osabi, abiversion);
  }
  Target *recognize_by_zel_name(const char *name) { return do_recognize_by_zel_name(name); }
  void supported_zel_names(std::vector<const char *> *names) { do_supported_zel_names(names); }
  Target *recognize_by_emulation(const char *name) { return do_recognize_by_emulation(name); }
  void supported_emulations(std::vector<const char *> *names) { do_supported_emulations(names); }
  const char *target_zel_name(const Target *target) { return do_target_zel_name(target); }

  Target_selector *next() const { return next_; }
  int machine() const { return machine_; }
  int get_size() const { return size_; }
  bool is_big_endian() const { return is_big_endian_; }
  const char *zel_name() const { return zel_name_; }
  const char *emulation() const { return emulation_; }

 protected:
  virtual Target *do_instantiate_target() = 0;
  virtual Target *do_recognize(Input_file *, off_t, int, int, int) { return instantiate_target(); }
  virtual Target *do_recognize_by_zel_name(const char *) { return instantiate_target(); }
  virtual void do_supported_zel_names(std::vector<const char *> *names);
  virtual Target *do_recognize_by_emulation(const char *) { return instantiate_target(); }
  virtual void do_supported_emulations(std::vector<const char *> *names);
  virtual const char *do_target_zel_name(const Target *target);

  Target *instantiate_target() {
    set_target_once_.run_once(nullptr);
    return instantiated_target_;
  }
  bool is_our_target(const Target *target) const { return target == instantiated_target_; }

 private:
  friend class Set_target_once;
  void set_target();

  const int machine_;
  const int size_;
  const bool is_big_endian_;
  const char *const zel_name_;
  const char *const emulation_;
  Target_selector *next_;
  Target *instantiated_target_ = nullptr;
  Set_target_once set_target_once_;
};

// The back ends' registrations; a program made from the linker's library
// calls them through the walks below, once, before any selector is asked.
void register_i386_target_selectors();
void register_mips_target_selectors();
void register_x86_64_target_selectors();
void register_s390_target_selectors();
void register_sparc_target_selectors();
void register_tilegx_target_selectors();
void register_aarch64_target_selectors();
void register_powerpc_target_selectors();
void register_arm_target_selectors();

Target *select_target(Input_file *input_file, off_t offset, int machine, int size,
                      bool is_big_endian, int osabi, int abiversion);
Target *select_target_by_zel_name(const char *name);
Target *select_target_by_emulation(const char *name);
void supported_target_names(std::vector<const char *> *names);
void supported_emulation_names(std::vector<const char *> *names);
void print_output_format();
// The output format name of a target, or null.
const char *target_output_format_name(const Target *target);

}  // namespace mandrel

#endif
