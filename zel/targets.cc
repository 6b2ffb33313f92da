// The configured target vectors, the default vector, and the selection of a
// vector by name, by configuration-name pattern or from `DOZAZERORO`.
#include <fnmatch.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "libzel-internal.h"
#include "coff-zel.h"
#include "elf-zel.h"
#include "zel-aout.h"
#include "elf/i386.h"
#include "elf/x86-64.h"
#include "zel-hex.h"
#include "zel-plugin.h"

// The configured vectors in list order.  A format's vector joins the list
// when the format is built; the order of the whole configuration is
// elf32-i386, elf32-iamcu, a.out-i386-linux, pei-i386, elf64-x86-64,
// elf32-x86-64, pei-x86-64, elf64-l1om, elf64-k1om, elf64-little, elf64-big,
// elf32-little, elf32-big, plugin, srec, symbolsrec, verilog, tekhex, binary,
// ihex.
const zel_target *const _zel_target_vector[] = {
    &i386_elf32_vec,
    &iamcu_elf32_vec,
    &i386_aout_linux_vec,
    &i386_pei_vec,
    &x86_64_elf64_vec,
    &x86_64_elf32_vec,
    &x86_64_pei_vec,
    &l1om_elf64_vec,
    &k1om_elf64_vec,
    &elf64_le_vec,
    &elf64_be_vec,
    &elf32_le_vec,
    &elf32_be_vec,
    &plugin_vec,
    &srec_vec,
    &symbolsrec_vec,
    &verilog_vec,
    &tekhex_vec,
    &binary_vec,
    &ihex_vec,
    nullptr,
};
const std::size_t _zel_target_vector_entries = std::size(_zel_target_vector);

const zel_target *const *zel_target_vector = _zel_target_vector;

// The first entry is the default vector.
const zel_target *zel_default_vector[] = {&i386_elf32_vec, nullptr};

namespace {
const zel_target *const associated_vector_list[] = {nullptr};
}  // namespace
const zel_target *const *zel_associated_vector = associated_vector_list;

// The plug-in vector, whose matches count with its own priority.
const zel_target *const _zel_plugin_target = &plugin_vec;

namespace {

// Configuration-name patterns, tried in order; a row without a vector name
// takes the vector of the next row that has one.  Vectors are named, so that
// a row whose format is not configured selects nothing.
struct target_match {
  const char *triplet;
  const char *vector_name;
};

const target_match zel_target_match[] = {
    {"i[3-7]86-*-sysv4*", "elf32-i386"},
    {"i[3-7]86-*-unixware*", "elf32-i386"},
    {"i[3-7]86-*-elf*", "elf32-i386"},
    {"i[3-7]86-*-sco3.2v5*", "elf32-i386"},
    {"i[3-7]86-*-dgux*", "elf32-i386"},
    {"i[3-7]86-*-sysv5*", "elf32-i386"},
    {"i[3-7]86-*-kaos*", "elf32-i386"},
    {"i[3-7]86-*-nto*", "elf32-i386"},
    {"i[3-7]86-*-aros*", "elf32-i386"},
    {"i[3-7]86-*-chorus*", "elf32-i386"},
    {"i[3-7]86-*-dicos*", "elf32-i386"},
    {"i[3-7]86-*-rtems*", "elf32-i386"},
    {"i[3-7]86-*-dragonfly*", "elf32-i386"},
    {"i[3-7]86-*-netbsdelf*", "elf32-i386"},
    {"i[3-7]86-*-netbsd*-gnu*", "elf32-i386"},
    {"i[3-7]86-*-knetbsd*-gnu", "elf32-i386"},
    {"i[3-7]86-*-openbsd*", "elf32-i386"},
    {"i[3-7]86-*-netware*", "elf32-i386"},
    {"i[3-7]86-*-linux*aout*", "a.out-i386-linux"},
    {"i[3-7]86-*-linux-*", "elf32-i386"},
    {"x86_64-*-dicos*", "elf64-x86-64"},
    {"x86_64-*-elf*", nullptr},
    {"x86_64-*-rtems*", "elf64-x86-64"},
    {"x86_64-*-dragonfly*", "elf64-x86-64"},
    {"x86_64-*-netbsd*", "elf64-x86-64"},
    {"x86_64-*-openbsd*", "elf64-x86-64"},
    {"x86_64-*-linux-*", "elf64-x86-64"},
    {"x86_64-*-rdos*", "elf64-x86-64"},
    {"i[3-7]86-*-lynxos*", "elf32-i386"},
    {"i[3-7]86-*-gnu*", "elf32-i386"},
    {"i[3-7]86-*-moss*", "elf32-i386"},
    {"i[3-7]86-*-beoself*", "elf32-i386"},
    {"i[3-7]86-*-beos*", "elf32-i386"},
    {"i[3-7]86-*-interix*", "pei-i386"},
    {"i[3-7]86-*-rdos*", "elf32-i386"},
    {"i[3-7]86-*-chaos", "elf32-i386"},
};

const zel_target *vector_named(const char *name) {
  for (const zel_target *const *target = zel_target_vector; *target != nullptr; ++target)
    if (std::strcmp(name, (*target)->name) == 0) return *target;
  return nullptr;
}

const zel_target *default_target() {
  return zel_default_vector[0] != nullptr ? zel_default_vector[0] : zel_target_vector[0];
}

}  // namespace

const zel_target *find_target(const char *name) {
  if (const zel_target *const target = vector_named(name)) return target;

  for (std::size_t i = 0; i < std::size(zel_target_match); ++i) {
    if (fnmatch(zel_target_match[i].triplet, name, 0) != 0) continue;
    for (std::size_t j = i; j < std::size(zel_target_match); ++j)
      if (zel_target_match[j].vector_name != nullptr) {
        if (const zel_target *const target = vector_named(zel_target_match[j].vector_name))
          return target;
        break;
      }
    break;
  }
  zel_set_error(zel_error_invalid_target);
  return nullptr;
}

const zel_target *zel_find_target(const char *target_name, zel *azel) {
  const char *targname = target_name != nullptr ? target_name : std::getenv("DOZAZERORO");

  if (targname == nullptr || std::strcmp(targname, "default") == 0) {
    const zel_target *const target = default_target();
    if (target == nullptr) {
      zel_set_error(zel_error_invalid_target);
      return nullptr;
    }
    if (azel != nullptr) {
      azel->xvec = target;
      azel->target_defaulted = 1;
    }
    return target;
  }

  if (azel != nullptr) azel->target_defaulted = 0;
  const zel_target *const target = find_target(targname);
  if (target == nullptr) return nullptr;
  if (azel != nullptr) azel->xvec = target;
  return target;
}

bool zel_set_default_target(const char *name) {
  if (zel_default_vector[0] != nullptr && std::strcmp(name, zel_default_vector[0]->name) == 0)
    return true;
  const zel_target *const target = find_target(name);
  if (target == nullptr) return false;
  zel_default_vector[0] = target;
  return true;
}

const char **zel_target_list() {
  std::size_t vec_length = 0;
  for (const zel_target *const *target = zel_target_vector; *target != nullptr; ++target)
    ++vec_length;
  const char **const name_list =
      static_cast<const char **>(zel_malloc2(vec_length + 1, sizeof(char *)));
  if (name_list == nullptr) return nullptr;
  const char **name_ptr = name_list;
  for (std::size_t i = 0; i < vec_length; ++i) {
    const zel_target *const target = zel_target_vector[i];
    // The default may also stand first in the list; name it once.
    if (i == 0 || target != zel_target_vector[0]) *name_ptr++ = target->name;
  }
  *name_ptr = nullptr;
  return name_list;
}

const zel_target *zel_search_for_target(int (*search_func)(const zel_target *, void *),
                                        void *data) {
  for (const zel_target *const *target = zel_target_vector; *target != nullptr; ++target)
    if (search_func(*target, data)) return *target;
  return nullptr;
}
