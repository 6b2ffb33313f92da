// Small operations on a whole open file: flags and entry address, relocation
// counts, user-requested program headers, the address width and address
// printing, the ELF machine code and page sizes, core-file accessors.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demangle.h"
#include "elf-zel-write.h"
#include "libzel-internal.h"
#include "quill/paths.h"
#include "zel-link.h"

namespace {

constexpr int ADDRESS_BITS_32 = 32;
constexpr int ADDRESS_BITS_64 = 64;
constexpr zel_vma LOW_32_BITS = 0xffffffff;

bool is_32bit(zel *azel) { return zel_get_arch_size(azel) == ADDRESS_BITS_32; }

bool is_elf_object(const zel *azel) {
  return azel->format == zel_object && is_elf(azel);
}

// The ELF back end of a named target; null when unknown or not ELF.
const elf_backend_data *emul_backend(const char *emul) {
  const zel_target *const target = zel_find_target(emul, nullptr);
  if (target == nullptr || target->flavour != zel_target_elf_flavour) return nullptr;
  return xvec_get_elf_backend_data(target);
}

enum class page_size_kind { max, common };

// Stores a page size in the target's back end and in those of its other
// byte orders.
void set_emul_pagesize(const char *emul, zel_vma size, page_size_kind kind) {
  const zel_target *const first = zel_find_target(emul, nullptr);
  if (first == nullptr) return;
  const zel_target *target = first;
  do {
    // The page sizes are the back end's only members that may change.
    if (target->flavour == zel_target_elf_flavour) {
      const elf_backend_data *const bed = xvec_get_elf_backend_data(target);
      (kind == page_size_kind::max ? bed->maxpagesize : bed->commonpagesize) = size;
    }
    target = target->alternative_target;
  } while (target != nullptr && target != first);
}

}  // namespace

bool zel_set_file_flags(zel *azel, flagword flags) {
  if (azel->format != zel_object) {
    zel_set_error(zel_error_wrong_format);
    return false;
  }
  if (azel->direction == read_direction || azel->direction == both_direction) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  azel->flags = flags & ZEL_FILE_FLAGS_MASK;
  if ((flags & ~azel->xvec->object_flags) != 0) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  return true;
}

bool zel_set_start_address(zel *azel, zel_vma vma) {
  azel->start_address = vma;
  return true;
}

// The small-data size is ELF data; other formats have none.
unsigned int zel_get_gp_size(zel *azel) {
  return is_elf_object(azel) ? elf_tdata(azel)->gp_size : 0;
}

void zel_set_gp_size(zel *azel, unsigned int i) {
  if (is_elf_object(azel)) elf_tdata(azel)->gp_size = i;
}

long zel_get_reloc_upper_bound(zel *azel, asection *asect) {
  if (azel->format != zel_object) {
    zel_set_error(zel_error_invalid_operation);
    return -1;
  }
  return azel->xvec->_get_reloc_upper_bound(azel, asect);
}

long zel_canonicalize_reloc(zel *azel, asection *asect, arelent **location, asymbol **symbols) {
  if (azel->format != zel_object) {
    zel_set_error(zel_error_invalid_operation);
    return -1;
  }
  return azel->xvec->_zel_canonicalize_reloc(azel, asect, location, symbols);
}

void zel_set_reloc(zel *, asection *asect, arelent **location, unsigned int count) {
  asect->orelocation = location;
  asect->reloc_count = count;
}

bool zel_record_phdr(zel *azel, unsigned long type, bool flags_valid, flagword flags,
                     bool at_valid, zel_vma at, bool includes_filehdr, bool includes_phdrs,
                     unsigned int count, asection **secs) {
  if (azel->xvec->flavour != zel_target_elf_flavour) return true;
  elf_obj_tdata *const tdata = elf_tdata(azel);
  if (tdata == nullptr || tdata->o == nullptr) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  auto *const m = static_cast<elf_segment_map *>(zel_zalloc(azel, elf_segment_map_size(count)));
  if (m == nullptr) return false;
  m->p_type = type;
  m->p_flags = flags;
  m->p_paddr = at;
  m->p_flags_valid = flags_valid;
  m->p_paddr_valid = at_valid;
  m->includes_filehdr = includes_filehdr;
  m->includes_phdrs = includes_phdrs;
  m->count = count;
  for (unsigned int i = 0; i < count; ++i) m->sections[i] = secs[i];
  elf_segment_map **tail = &tdata->o->seg_map;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = m;
  return true;
}

int zel_get_arch_size(zel *azel) {
  if (azel->xvec != nullptr && azel->xvec->flavour == zel_target_elf_flavour)
    return get_elf_backend_data(azel)->s->arch_size;
  return azel->arch_info->bits_per_address <= ADDRESS_BITS_32 ? ADDRESS_BITS_32
                                                              : ADDRESS_BITS_64;
}

void zel_sprintf_vma(zel *azel, char *buf, zel_vma value) {
  if (is_32bit(azel))
    std::sprintf(buf, "%08" PRIx64, value & LOW_32_BITS);
  else
    std::sprintf(buf, "%016" PRIx64, value);
}

void zel_fprintf_vma(zel *azel, void *stream, zel_vma value) {
  FILE *const file = static_cast<FILE *>(stream);
  if (is_32bit(azel))
    std::fprintf(file, "%08" PRIx64, value & LOW_32_BITS);
  else
    std::fprintf(file, "%016" PRIx64, value);
}

bool zel_alt_mach_code(zel *azel, int alternative) {
  if (azel->xvec->flavour != zel_target_elf_flavour || elf_tdata(azel) == nullptr) return false;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  unsigned int code = 0;
  switch (alternative) {
    case 0: code = bed->elf_machine_code; break;
    case 1: code = bed->elf_machine_alt1; break;
    case 2: code = bed->elf_machine_alt2; break;
    default: return false;
  }
  if (alternative != 0 && code == 0) return false;
  elf_elfheader(azel)->e_machine = static_cast<unsigned short>(code);
  return true;
}

zel_vma zel_emul_get_maxpagesize(const char *emul) {
  const elf_backend_data *const bed = emul_backend(emul);
  return bed != nullptr ? bed->maxpagesize : 0;
}

zel_vma zel_emul_get_commonpagesize(const char *emul) {
  const elf_backend_data *const bed = emul_backend(emul);
  return bed != nullptr ? bed->commonpagesize : 0;
}

void zel_emul_set_maxpagesize(const char *emul, zel_vma size) {
  set_emul_pagesize(emul, size, page_size_kind::max);
}

void zel_emul_set_commonpagesize(const char *emul, zel_vma size) {
  set_emul_pagesize(emul, size, page_size_kind::common);
}

zel_vma zel_scan_vma(const char *string, const char **end, int base) {
  char *stop = nullptr;
  const zel_vma value = std::strtoul(string, &stop, base);
  if (end != nullptr) *end = stop;
  return value;
}

char *zel_core_file_failing_command(zel *azel) {
  if (azel->format != zel_core) {
    zel_set_error(zel_error_invalid_operation);
    return nullptr;
  }
  return azel->xvec->_core_file_failing_command(azel);
}

bool generic_core_file_matches_executable_p(zel *core_zel, zel *exec_zel) {
  if (core_zel == nullptr || exec_zel == nullptr) return true;
  const char *const core = zel_core_file_failing_command(core_zel);
  const char *const exec = exec_zel->filename;
  if (core == nullptr || exec == nullptr) return true;
  return filename_cmp(lbasename(core), lbasename(exec)) == 0;
}

zel_byte *zel_get_relocated_section_contents(zel *azel, zel_link_info *link_info,
                                             zel_link_order *link_order, zel_byte *data,
                                             bool relocatable, asymbol **symbols) {
  // A piece taken from an input section is relocated by that input's format.
  const zel *const owner = link_order->type == zel_indirect_link_order
                               ? link_order->u.indirect.section->owner
                               : azel;
  return owner->xvec->_zel_get_relocated_section_contents(azel, link_info, link_order, data,
                                                           relocatable, symbols);
}

char *zel_demangle(zel *azel, const char *name, int options) {
  const char *const pre = name;
  bool skip_lead = false;
  if (azel != nullptr && *name != '\0' && azel->xvec->symbol_leading_char != 0 &&
      *name == azel->xvec->symbol_leading_char) {
    ++name;
    skip_lead = true;
  }
  const char *const prefix_start = name;
  while (*name == '.' || *name == '$') ++name;
  const std::size_t pre_len = name - prefix_start;

  // Only the part before a version or PLT suffix is demangled.
  char *alloc = nullptr;
  const char *const suf = std::strchr(name, '@');
  if (suf != nullptr) {
    const std::size_t len = suf - name;
    alloc = static_cast<char *>(zel_malloc(len + 1));
    if (alloc == nullptr) return nullptr;
    std::memcpy(alloc, name, len);
    alloc[len] = '\0';
    name = alloc;
  }

  char *res = cplus_demangle(name, options);
  std::free(alloc);

  if (res == nullptr) {
    if (!skip_lead) return nullptr;
    const std::size_t len = std::strlen(pre);
    char *const copy = static_cast<char *>(zel_malloc(len));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, pre + 1, len);
    return copy;
  }

  if (pre_len != 0 || suf != nullptr) {
    const std::size_t len = std::strlen(res);
    const std::size_t suf_len = suf != nullptr ? std::strlen(suf) : 0;
    char *const final = static_cast<char *>(zel_malloc(pre_len + len + suf_len + 1));
    if (final != nullptr) {
      std::memcpy(final, prefix_start, pre_len);
      std::memcpy(final + pre_len, res, len);
      if (suf_len != 0) std::memcpy(final + pre_len + len, suf, suf_len);
      final[pre_len + len + suf_len] = '\0';
    }
    std::free(res);
    return final;
  }
  return res;
}
