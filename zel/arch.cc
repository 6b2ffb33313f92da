// Architecture records of the configured families, their lookups by name and
// number, the compatibility tests and the padding generators.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "libzel-internal.h"

namespace {

constexpr int BITS_PER_BYTE = 8;
constexpr unsigned int X86_ALIGN_POWER = 3;
constexpr unsigned int DEFAULT_ALIGN_POWER = 2;

struct record_shape {
  int bits;  // word and address size alike
  zel_architecture arch;
  unsigned long mach;
  const char *arch_name;
  const char *printable_name;
  bool the_default;
  const zel_arch_info_type *(*compatible)(const zel_arch_info_type *, const zel_arch_info_type *);
  void *(*fill)(zel_size_type, bool, bool);
};

constexpr zel_arch_info_type make_record(const record_shape &shape,
                                         const zel_arch_info_type *next) {
  return zel_arch_info_type{
      .bits_per_word = shape.bits,
      .bits_per_address = shape.bits,
      .bits_per_byte = BITS_PER_BYTE,
      .arch = shape.arch,
      .mach = shape.mach,
      .arch_name = shape.arch_name,
      .printable_name = shape.printable_name,
      .section_align_power = X86_ALIGN_POWER,
      .the_default = shape.the_default,
      .compatible = shape.compatible,
      .scan = zel_default_scan,
      .fill = shape.fill,
      .next = next,
  };
}

constexpr unsigned long mach_i386_intel = zel_mach_i386 | zel_mach_intel_syntax;
constexpr unsigned long mach_x86_64_intel = zel_mach_x86_64 | zel_mach_intel_syntax;
constexpr unsigned long mach_x64_32_intel = zel_mach_x64_32 | zel_mach_intel_syntax;
constexpr unsigned long mach_i386_nacl = zel_mach_i386 | zel_mach_nacl;
constexpr unsigned long mach_x86_64_nacl = zel_mach_x86_64 | zel_mach_nacl;
constexpr unsigned long mach_x64_32_nacl = zel_mach_x64_32 | zel_mach_nacl;
constexpr unsigned long mach_iamcu = zel_mach_iamcu | zel_mach_i386;
constexpr unsigned long mach_iamcu_intel = mach_iamcu | zel_mach_intel_syntax;
constexpr unsigned long mach_l1om_intel = zel_mach_l1om | zel_mach_intel_syntax;
constexpr unsigned long mach_k1om_intel = zel_mach_k1om | zel_mach_intel_syntax;

constexpr std::size_t I386_FAMILY_SIZE = 10;
const zel_arch_info_type i386_family[I386_FAMILY_SIZE] = {
    make_record({32, zel_arch_i386, zel_mach_i386, "i386", "i386", true, zel_i386_compatible,
                 zel_arch_i386_short_nop_fill},
                &i386_family[1]),
    make_record({64, zel_arch_i386, zel_mach_x86_64, "i386", "i386:x86-64", false,
                 zel_i386_compatible, zel_arch_i386_long_nop_fill},
                &i386_family[2]),
    make_record({64, zel_arch_i386, zel_mach_x64_32, "i386", "i386:x64-32", false,
                 zel_i386_compatible, zel_arch_i386_long_nop_fill},
                &i386_family[3]),
    make_record({32, zel_arch_i386, zel_mach_i8086, "i8086", "i8086", false, zel_i386_compatible,
                 zel_arch_i386_short_nop_fill},
                &i386_family[4]),
    make_record({32, zel_arch_i386, mach_i386_intel, "i386:intel", "i386:intel", true,
                 zel_i386_compatible, zel_arch_i386_short_nop_fill},
                &i386_family[5]),
    make_record({64, zel_arch_i386, mach_x86_64_intel, "i386:intel", "i386:x86-64:intel", false,
                 zel_i386_compatible, zel_arch_i386_long_nop_fill},
                &i386_family[6]),
    make_record({64, zel_arch_i386, mach_x64_32_intel, "i386:intel", "i386:x64-32:intel", false,
                 zel_i386_compatible, zel_arch_i386_long_nop_fill},
                &i386_family[7]),
    make_record({32, zel_arch_i386, mach_i386_nacl, "i386", "i386:nacl", true, zel_i386_compatible,
                 zel_arch_i386_onebyte_nop_fill},
                &i386_family[8]),
    make_record({64, zel_arch_i386, mach_x86_64_nacl, "i386", "i386:x86-64:nacl", false,
                 zel_i386_compatible, zel_arch_i386_onebyte_nop_fill},
                &i386_family[9]),
    make_record({64, zel_arch_i386, mach_x64_32_nacl, "i386", "i386:x64-32:nacl", false,
                 zel_i386_compatible, zel_arch_i386_onebyte_nop_fill},
                nullptr),
};

const zel_arch_info_type iamcu_family[2] = {
    make_record({32, zel_arch_iamcu, mach_iamcu, "iamcu", "iamcu", true, zel_default_compatible,
                 zel_arch_i386_short_nop_fill},
                &iamcu_family[1]),
    make_record({32, zel_arch_iamcu, mach_iamcu_intel, "iamcu:intel", "iamcu:intel", true,
                 zel_default_compatible, zel_arch_i386_short_nop_fill},
                nullptr),
};

const zel_arch_info_type l1om_family[2] = {
    make_record({64, zel_arch_l1om, zel_mach_l1om, "l1om", "l1om", true, zel_default_compatible,
                 zel_arch_i386_short_nop_fill},
                &l1om_family[1]),
    make_record({64, zel_arch_l1om, mach_l1om_intel, "l1om:intel", "l1om:intel", true,
                 zel_default_compatible, zel_arch_i386_short_nop_fill},
                nullptr),
};

const zel_arch_info_type k1om_family[2] = {
    make_record({64, zel_arch_k1om, zel_mach_k1om, "k1om", "k1om", true, zel_default_compatible,
                 zel_arch_i386_short_nop_fill},
                &k1om_family[1]),
    make_record({64, zel_arch_k1om, mach_k1om_intel, "k1om:intel", "k1om:intel", true,
                 zel_default_compatible, zel_arch_i386_short_nop_fill},
                nullptr),
};

const zel_arch_info_type plugin_record =
    make_record({32, zel_arch_plugin, 0, "plugin", "plugin", true, zel_default_compatible,
                 zel_arch_default_fill},
                nullptr);

// x86 no-operation instructions, indexed by length.
constexpr std::size_t MAX_NOP_LENGTH = 10;
constexpr std::size_t SHORT_NOP_LENGTH = 2;
constexpr unsigned char NOP_BYTE = 0x90;
const unsigned char nop_patterns[MAX_NOP_LENGTH + 1][MAX_NOP_LENGTH] = {
    {},
    {0x90},
    {0x66, 0x90},
    {0x0f, 0x1f, 0x00},
    {0x0f, 0x1f, 0x40, 0x00},
    {0x0f, 0x1f, 0x44, 0x00, 0x00},
    {0x66, 0x0f, 0x1f, 0x44, 0x00, 0x00},
    {0x0f, 0x1f, 0x80, 0x00, 0x00, 0x00, 0x00},
    {0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x66, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
};

// Calls `fn` for every configured record in search order until it returns
// true; returns that record or null.
template <typename Fn>
const zel_arch_info_type *find_record(Fn fn) {
  for (const zel_arch_info_type *const *family = zel_archures_list; *family != nullptr; ++family)
    for (const zel_arch_info_type *ap = *family; ap != nullptr; ap = ap->next)
      if (fn(ap)) return ap;
  return nullptr;
}

bool is_unknown(const zel *azel) { return azel->arch_info->arch == zel_arch_unknown; }

}  // namespace

const zel_arch_info_type zel_default_arch_struct = {
    .bits_per_word = 32,
    .bits_per_address = 32,
    .bits_per_byte = BITS_PER_BYTE,
    .arch = zel_arch_unknown,
    .mach = 0,
    .arch_name = "unknown",
    .printable_name = "unknown",
    .section_align_power = DEFAULT_ALIGN_POWER,
    .the_default = true,
    .compatible = zel_default_compatible,
    .scan = zel_default_scan,
    .fill = zel_arch_default_fill,
    .next = nullptr,
};

const zel_arch_info_type *const zel_archures_list[] = {
    &i386_family[0], &iamcu_family[0], &l1om_family[0], &k1om_family[0], &plugin_record, nullptr,
};

zel_architecture zel_get_arch(const zel *azel) { return azel->arch_info->arch; }

unsigned long zel_get_mach(const zel *azel) { return azel->arch_info->mach; }

unsigned int zel_arch_bits_per_address(const zel *azel) {
  return static_cast<unsigned int>(azel->arch_info->bits_per_address);
}

const zel_arch_info_type *zel_get_arch_info(const zel *azel) { return azel->arch_info; }

const char *zel_printable_name(const zel *azel) { return azel->arch_info->printable_name; }

void zel_set_arch_info(zel *azel, const zel_arch_info_type *arg) { azel->arch_info = arg; }

bool zel_default_scan(const zel_arch_info_type *info, const char *string) {
  if (strcasecmp(string, info->arch_name) == 0 && info->the_default) return true;
  if (strcasecmp(string, info->printable_name) == 0) return true;

  const char *const printable = info->printable_name;
  if (const char *const colon = std::strchr(printable, ':'); colon != nullptr) {
    // The printable name without its colon: "i386x86-64" for "i386:x86-64".
    const std::size_t before = static_cast<std::size_t>(colon - printable);
    if (strncasecmp(string, printable, before) == 0 && strcasecmp(string + before, colon + 1) == 0)
      return true;
  } else {
    const std::size_t arch_len = std::strlen(info->arch_name);
    if (strncasecmp(string, info->arch_name, arch_len) == 0) {
      const char *rest = string + arch_len;
      if (*rest == ':') ++rest;
      if (strcasecmp(rest, printable) == 0) return true;
    }
  }

  // A prefix of the architecture name, with or without a colon after it,
  // selects the family's default record.
  const char *ptr_src = string;
  const char *ptr_tst = info->arch_name;
  while (*ptr_src != '\0' && *ptr_src == *ptr_tst) {
    ++ptr_src;
    ++ptr_tst;
  }
  if (*ptr_src == ':') ++ptr_src;
  if (*ptr_src == '\0') return info->the_default;

  // What remains could only be the number of a historical machine of another
  // architecture, which no configured record carries.
  return false;
}

const zel_arch_info_type *zel_scan_arch(const char *string) {
  return find_record([string](const zel_arch_info_type *ap) { return ap->scan(ap, string); });
}

const char **zel_arch_list() {
  std::size_t count = 0;
  find_record([&count](const zel_arch_info_type *) {
    ++count;
    return false;
  });
  const char **const names =
      static_cast<const char **>(zel_malloc2(count + 1, sizeof(const char *)));
  if (names == nullptr) return nullptr;
  std::size_t n = 0;
  find_record([names, &n](const zel_arch_info_type *ap) {
    names[n++] = ap->printable_name;
    return false;
  });
  names[n] = nullptr;
  return names;
}

const zel_arch_info_type *zel_lookup_arch(zel_architecture arch, unsigned long machine) {
  return find_record([arch, machine](const zel_arch_info_type *ap) {
    return ap->arch == arch && (ap->mach == machine || (machine == 0 && ap->the_default));
  });
}

bool zel_default_set_arch_mach(zel *azel, zel_architecture arch, unsigned long mach) {
  azel->arch_info = zel_lookup_arch(arch, mach);
  if (azel->arch_info != nullptr) return true;
  azel->arch_info = &zel_default_arch_struct;
  zel_set_error(zel_error_bad_value);
  return false;
}

const char *zel_printable_arch_mach(zel_architecture arch, unsigned long machine) {
  const zel_arch_info_type *const ap = zel_lookup_arch(arch, machine);
  return ap != nullptr ? ap->printable_name : "UNKNOWN!";
}

unsigned int zel_arch_mach_octets_per_byte(zel_architecture arch, unsigned long mach) {
  // Asked for every relocation a link applies, nearly always for the same
  // pair: the last answer is kept rather than searching the records again.
  struct last_answer {
    bool known = false;
    zel_architecture arch;
    unsigned long mach;
    unsigned int octets;
  };
  thread_local last_answer last;
  if (last.known && last.arch == arch && last.mach == mach) return last.octets;
  const zel_arch_info_type *const ap = zel_lookup_arch(arch, mach);
  const unsigned int octets =
      ap != nullptr ? static_cast<unsigned int>(ap->bits_per_byte / BITS_PER_BYTE) : 1;
  last = {true, arch, mach, octets};
  return octets;
}

unsigned int zel_octets_per_byte(const zel *azel) {
  return zel_arch_mach_octets_per_byte(zel_get_arch(azel), zel_get_mach(azel));
}

const zel_arch_info_type *zel_arch_get_compatible(const zel *azel, const zel *bzel,
                                                  bool accept_unknowns) {
  const zel *unknown = nullptr;
  const zel *known = nullptr;
  if (is_unknown(azel)) {
    unknown = azel;
    known = bzel;
  } else if (is_unknown(bzel)) {
    unknown = bzel;
    known = azel;
  } else {
    return azel->arch_info->compatible(azel->arch_info, bzel->arch_info);
  }
  // Raw binary can only have been chosen on explicit request, so its lack of
  // an architecture is no objection.
  if (accept_unknowns || std::strcmp(unknown->xvec->name, "binary") == 0) return known->arch_info;
  return nullptr;
}

const zel_arch_info_type *zel_default_compatible(const zel_arch_info_type *a,
                                                 const zel_arch_info_type *b) {
  if (a->arch != b->arch || a->bits_per_word != b->bits_per_word) return nullptr;
  return a->mach >= b->mach ? a : b;
}

const zel_arch_info_type *zel_i386_compatible(const zel_arch_info_type *a,
                                              const zel_arch_info_type *b) {
  const zel_arch_info_type *const compat = zel_default_compatible(a, b);
  // 32-bit-address x86-64 code mixes neither with ordinary x86-64 nor with
  // i386 code.
  if (compat != nullptr && (a->mach & zel_mach_x64_32) != (b->mach & zel_mach_x64_32))
    return nullptr;
  return compat;
}

void *zel_arch_default_fill(zel_size_type count, bool, bool) {
  void *const fill = zel_malloc(count);
  if (fill != nullptr && count != 0) std::memset(fill, 0, count);
  return fill;
}

void *zel_arch_i386_fill(zel_size_type count, bool code, bool long_nop) {
  unsigned char *const fill = static_cast<unsigned char *>(zel_malloc(count));
  if (fill == nullptr) return nullptr;
  if (!code) {
    if (count != 0) std::memset(fill, 0, count);
    return fill;
  }
  const std::size_t pattern = long_nop ? MAX_NOP_LENGTH : SHORT_NOP_LENGTH;
  unsigned char *p = fill;
  while (count >= pattern) {
    std::memcpy(p, nop_patterns[pattern], pattern);
    p += pattern;
    count -= pattern;
  }
  if (count != 0) std::memcpy(p, nop_patterns[count], count);
  return fill;
}

void *zel_arch_i386_short_nop_fill(zel_size_type count, bool, bool code) {
  return zel_arch_i386_fill(count, code, false);
}

void *zel_arch_i386_long_nop_fill(zel_size_type count, bool, bool code) {
  return zel_arch_i386_fill(count, code, true);
}

void *zel_arch_i386_onebyte_nop_fill(zel_size_type count, bool, bool code) {
  void *const fill = zel_malloc(count);
  if (fill != nullptr && count != 0) std::memset(fill, code ? NOP_BYTE : 0, count);
  return fill;
}
