// The list of target selectors and the walks over it.
#include "mandrel/target-select.h"

#include <cstdio>
#include <cstring>

#include "mandrel/errors.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/target.h"

namespace mandrel {

// The head of the list; selectors put themselves in front as they are built.
static Target_selector *target_selectors = nullptr;

// The selectors of every back end in the order their units initialise, so
// that every walk (and -V) meets S/390 first and i386 last.
static Target_selector *selectors() {
  static const bool registered = [] {
    register_i386_target_selectors();
    register_x86_64_target_selectors();
    register_sparc_target_selectors();
    register_powerpc_target_selectors();
    register_arm_target_selectors();
    register_tilegx_target_selectors();
    register_mips_target_selectors();
    register_aarch64_target_selectors();
    register_s390_target_selectors();
    return true;
  }();
  (void)registered;
  return target_selectors;
}

void Set_target_once::do_run_once(void *) { target_selector_->set_target(); }

Target_selector::Target_selector(int machine, int size, bool is_big_endian, const char *zel_name,
                                 const char *emulation)
    : machine_(machine), size_(size), is_big_endian_(is_big_endian), zel_name_(zel_name),
      emulation_(emulation), next_(target_selectors), set_target_once_(this) {
  target_selectors = this;
}

void Target_selector::set_target() {
  mandrel_assert(instantiated_target_ == nullptr);
  instantiated_target_ = do_instantiate_target();
}

void Target_selector::do_supported_zel_names(std::vector<const char *> *names) {
  mandrel_assert(zel_name_ != nullptr);
  names->push_back(zel_name_);
}

void Target_selector::do_supported_emulations(std::vector<const char *> *names) {
  mandrel_assert(emulation_ != nullptr);
  names->push_back(emulation_);
}

const char *Target_selector::do_target_zel_name(const Target *target) {
  if (!is_our_target(target)) return nullptr;
  mandrel_assert(zel_name_ != nullptr);
  return zel_name_;
}

Target *select_target(Input_file *input_file, off_t offset, int machine, int size,
                      bool is_big_endian, int osabi, int abiversion) {
  for (Target_selector *p = selectors(); p != nullptr; p = p->next()) {
    const int pmach = p->machine();
    if ((pmach == machine || pmach == 0) && p->get_size() == size &&
        p->is_big_endian() == is_big_endian) {
      if (Target *ret = p->recognize(input_file, offset, machine, osabi, abiversion)) return ret;
    }
  }
  return nullptr;
}

// Output-format names of an ABI that shares its selector with another:
// MIPS n32 is the 32-bit target told apart by a header flag.
static const char *const zel_name_aliases[][2] = {
    {"elf32-ntradlittlemips", "elf32-tradlittlemips"},
    {"elf32-ntradbigmips", "elf32-tradbigmips"},
};

// Whether name is the NaCl form of a selector's output-format name: the
// ARM and MIPS wrappers keep the ordinary name in their base selector,
// and the NaCl one is that name with "-nacl" after it.
static bool is_nacl_form_of(const char *name, const char *pname) {
  const size_t n = std::strlen(pname);
  return std::strncmp(name, pname, n) == 0 && std::strcmp(name + n, "-nacl") == 0;
}

Target *select_target_by_zel_name(const char *name) {
  for (const auto &alias : zel_name_aliases)
    if (std::strcmp(name, alias[0]) == 0) name = alias[1];
  for (Target_selector *p = selectors(); p != nullptr; p = p->next()) {
    const char *pname = p->zel_name();
    if (pname == nullptr || std::strcmp(pname, name) == 0 || is_nacl_form_of(name, pname))
      if (Target *ret = p->recognize_by_zel_name(name)) return ret;
  }
  return nullptr;
}

// Emulation names of an ABI that shares its selector with another, as
// the output-format names above.
static const char *const emulation_aliases[][2] = {
    {"elf32ltsmipn32", "elf32ltsmip"},
    {"elf32btsmipn32", "elf32btsmip"},
};

Target *select_target_by_emulation(const char *name) {
  for (const auto &alias : emulation_aliases)
    if (std::strcmp(name, alias[0]) == 0) name = alias[1];
  for (Target_selector *p = selectors(); p != nullptr; p = p->next()) {
    const char *pname = p->emulation();
    if (pname == nullptr || std::strcmp(pname, name) == 0)
      if (Target *ret = p->recognize_by_emulation(name)) return ret;
  }
  return nullptr;
}

void supported_target_names(std::vector<const char *> *names) {
  for (Target_selector *p = selectors(); p != nullptr; p = p->next())
    p->supported_zel_names(names);
}

void supported_emulation_names(std::vector<const char *> *names) {
  for (Target_selector *p = selectors(); p != nullptr; p = p->next())
    p->supported_emulations(names);
}

const char *target_output_format_name(const Target *target) {
  for (Target_selector *p = selectors(); p != nullptr; p = p->next())
    if (const char *name = p->target_zel_name(target)) return name;
  return nullptr;
}

void print_output_format() {
  if (!parameters->target_valid()) {
    if (parameters->options().user_set_oformat()) {
      const char *name = parameters->options().oformat();
      if (select_target_by_zel_name(name) != nullptr) {
        std::printf("%s\n", name);
        return;
      }
    }
    // An unknown --oformat or -m is reported there, and the default taken.
    parameters_force_valid_target();
  }
  const Target *target = &parameters->target();
  for (Target_selector *p = selectors(); p != nullptr; p = p->next()) {
    if (const char *name = p->target_zel_name(target)) {
      std::printf("%s\n", name);
      return;
    }
  }
  mandrel_unreachable();
}

}  // namespace mandrel
