// The FreeBSD form of a selector: a second output-format name, and the
// FreeBSD OS/ABI in the output when an input or that name asks for it.
#ifndef MANDREL_FREEBSD_H
#define MANDREL_FREEBSD_H

#include <cstring>
#include <vector>

#include "mandrel/target-select.h"
#include "mandrel/target.h"

namespace mandrel {

class Target_selector_freebsd : public Target_selector {
 public:
  // The base keeps no output-format name, so that the name lookup asks this
  // selector about both of its own.
  Target_selector_freebsd(int machine, int size, bool is_big_endian, const char *zel_name,
                          const char *freebsd_zel_name, const char *emulation)
      : Target_selector(machine, size, is_big_endian, nullptr, emulation), zel_name_(zel_name),
        freebsd_zel_name_(freebsd_zel_name) {}

 protected:
  Target *do_recognize(Input_file *, off_t, int, int osabi, int) override {
    Target *target = instantiate_target();
    if (osabi == vadeda::ELFOSABI_FREEBSD) target->set_osabi(vadeda::ELFOSABI_FREEBSD);
    return target;
  }
  Target *do_recognize_by_zel_name(const char *name) override {
    if (std::strcmp(name, zel_name_) == 0) return instantiate_target();
    if (std::strcmp(name, freebsd_zel_name_) != 0) return nullptr;
    Target *target = instantiate_target();
    target->set_osabi(vadeda::ELFOSABI_FREEBSD);
    return target;
  }
  void do_supported_zel_names(std::vector<const char *> *names) override {
    names->push_back(zel_name_);
    names->push_back(freebsd_zel_name_);
  }
  const char *do_target_zel_name(const Target *target) override {
    if (!is_our_target(target)) return nullptr;
    return target->osabi() == vadeda::ELFOSABI_FREEBSD ? freebsd_zel_name_ : zel_name_;
  }

 private:
  const char *zel_name_;
  const char *freebsd_zel_name_;
};

}  // namespace mandrel

#endif
