// The segment map of an executable or shared output: which program headers
// the file gets and which sections each one holds, built from the section
// addresses unless a linker script or the copier supplied the list, and the
// estimate of the program header table's size before the list exists.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "elf-zel-write.h"

namespace {

constexpr unsigned int NOTE_ALIGNMENT_POWER = 2;
constexpr zel_vma NOTE_ALIGNMENT = 4;

bool has_prefix(const char *name, const char *prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

bool is_tbss(const asection *s) { return (s->flags & (THREAD_LOCAL | LOAD)) == THREAD_LOCAL; }

bool is_loadable_note(const asection *s) {
  return (s->flags & LOAD) != 0 && has_prefix(s->name, ".note");
}

zel_vma align_up(zel_vma value, zel_vma alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

elf_segment_map *new_map(zel *azel, unsigned int count) {
  return static_cast<elf_segment_map *>(zel_zalloc(azel, elf_segment_map_size(count)));
}

zel_vma address_mask(zel *azel) {
  const unsigned int bits = zel_arch_bits_per_address(azel);
  if (bits == 0 || bits >= 64) return ~zel_vma{0};
  return (zel_vma{1} << bits) - 1;
}

// Number of program headers the list holds.
unsigned int count_maps(const elf_segment_map *m) {
  unsigned int count = 0;
  for (; m != nullptr; m = m->next) ++count;
  return count;
}

// Keeps in each map only the sections that the file will show in it, and,
// for a list built here, drops the loadable maps left empty.
void clean_segment_map(zel *azel, bool built_here) {
  elf_segment_map **pm = &elf_tdata(azel)->o->seg_map;
  while (*pm != nullptr) {
    elf_segment_map *const m = *pm;
    unsigned int kept = 0;
    for (unsigned int i = 0; i < m->count; ++i) {
      asection *const s = m->sections[i];
      if ((s->flags & EXCLUDE) == 0 && ((s->flags & ALLOC) != 0 || m->p_type != PT_LOAD))
        m->sections[kept++] = s;
    }
    m->count = kept;
    if (built_here && m->p_type == PT_LOAD && m->count == 0 && !m->includes_filehdr)
      *pm = m->next;
    else
      pm = &m->next;
  }
}

// Whether a new PT_LOAD starts at `hdr`, after `last_hdr` whose effective
// size is `last_size`, in a segment that is `writable` so far.
bool starts_new_segment(zel *azel, const asection *last_hdr, zel_size_type last_size,
                        const asection *hdr, zel_vma maxpagesize, zel_vma addr_mask,
                        bool writable) {
  const zel_vma last_end = last_hdr->lma + last_size;
  if (last_hdr->lma - last_hdr->vma != hdr->lma - hdr->vma) return true;
  if (hdr->lma < last_end || last_end < last_hdr->lma) return true;
  zel_vma rounded = align_up(last_end, maxpagesize);
  if (rounded < last_end) rounded = ~zel_vma{0};
  const zel_vma after_empty_page = rounded + maxpagesize;
  // A whole empty page would lie between them.
  if (after_empty_page > last_hdr->lma && after_empty_page <= (hdr->lma & addr_mask)) return true;
  const bool dpaged = (azel->flags & D_PAGED) != 0;
  const bool same_page = (last_end - 1) / maxpagesize == hdr->lma / maxpagesize;
  if ((last_hdr->flags & (LOAD | THREAD_LOCAL)) == 0 && (hdr->flags & (LOAD | THREAD_LOCAL)) != 0 &&
      (!dpaged || !same_page))
    return true;
  if (!dpaged) return false;
  if (!writable && (hdr->flags & READONLY) == 0 && !same_page) return true;
  return false;
}

bool report_tls_not_adjacent(zel *azel, asection *first_tls, unsigned int tls_count) {
  _zel_error_handler("%B: TLS sections are not adjacent:", azel);
  unsigned int listed = 0;
  for (asection *s = first_tls; s != nullptr && listed < tls_count; s = s->next) {
    if ((s->flags & THREAD_LOCAL) != 0) {
      _zel_error_handler("\t    TLS: %A", s);
      ++listed;
    } else {
      _zel_error_handler("\tnon-TLS: %A", s);
    }
  }
  zel_set_error(zel_error_bad_value);
  return false;
}

bool build_segment_map(zel *azel, zel_link_info *info, elf_segment_map **result) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  output_elf_obj_tdata *const o = elf_tdata(azel)->o;
  const zel_vma addr_mask = address_mask(azel);

  std::vector<asection *> sections;
  sections.reserve(azel->section_count);
  zel_vma wrap_to = 0;
  for (asection *s = azel->sections; s != nullptr; s = s->next) {
    if ((s->flags & ALLOC) == 0) continue;
    sections.push_back(s);
    if (((s->lma + s->size) & addr_mask) < (s->lma & addr_mask))
      wrap_to = (s->lma + s->size) & addr_mask;
  }
  if (!sections.empty())
    std::qsort(sections.data(), sections.size(), sizeof(asection *), elf_sort_sections);

  elf_segment_map *mfirst = nullptr;
  elf_segment_map **pm = &mfirst;
  const auto append = [&pm](elf_segment_map *m) {
    *pm = m;
    pm = &m->next;
  };

  if (asection *const interp = zel_get_section_by_name(azel, ".interp");
      interp != nullptr && (interp->flags & LOAD) != 0) {
    elf_segment_map *const phdr = new_map(azel, 0);
    if (phdr == nullptr) return false;
    phdr->p_type = PT_PHDR;
    phdr->p_flags = PF_R | PF_X;
    phdr->p_flags_valid = 1;
    phdr->includes_phdrs = 1;
    append(phdr);
    elf_segment_map *const m = new_map(azel, 1);
    if (m == nullptr) return false;
    m->p_type = PT_INTERP;
    m->count = 1;
    m->sections[0] = interp;
    append(m);
  }

  const zel_vma maxpagesize = bed->maxpagesize != 0 ? bed->maxpagesize : 1;
  asection *dynsec = zel_get_section_by_name(azel, ".dynamic");
  if (dynsec != nullptr && (dynsec->flags & LOAD) == 0) dynsec = nullptr;

  bool phdr_in_segment = (azel->flags & D_PAGED) != 0;
  if (phdr_in_segment && !sections.empty()) {
    zel_size_type phdr_size = o->program_header_size;
    if (phdr_size == ~zel_size_type{0}) phdr_size = get_program_header_size(azel, info);
    phdr_size += bed->s->sizeof_ehdr;
    const zel_vma first_lma = sections[0]->lma & addr_mask;
    const zel_vma first_page = first_lma & ~(maxpagesize - 1);
    // A program loaded at its own addresses cannot map a page at 0.
    const bool fixed = info != nullptr ? !zel_link_pic(info) : (azel->flags & DYNAMIC) == 0;
    if (first_lma < phdr_size || first_lma % maxpagesize < phdr_size % maxpagesize ||
        first_page < wrap_to || (fixed && first_page == 0))
      phdr_in_segment = false;
    // The dynamic loader finds the program through PT_PHDR, which must lie
    // in loaded memory.
    const bool phdr_segment = mfirst != nullptr && mfirst->p_type == PT_PHDR;
    if (!phdr_in_segment && (o->headers_sized || phdr_segment) && fixed) {
      // The kernel hands a program the address of its headers in memory:
      // when the first section cannot follow them on its page (an address
      // option put it there), they get a load segment of their own on the
      // page below.  The dynamic loader reads a library's from the file.
      // Where the maximum page leaves no room, the loader's own page
      // (which is all it asks a segment to keep) may: -Ttext=0x100000
      // under 2 MiB pages puts them at 0xff000.
      zel_vma granule = maxpagesize;
      zel_vma header_addr = 0;
      for (const zel_vma g : {maxpagesize, bed->minpagesize}) {
        if (g == 0 || g > maxpagesize) continue;
        const zel_vma page = first_lma & ~(g - 1);
        if (page < phdr_size || page - phdr_size < wrap_to) continue;
        granule = g;
        header_addr = (page - phdr_size) & ~(g - 1);
        if (header_addr != 0) break;
      }
      if (header_addr == 0) {
        _zel_error_handler("%B: no room below address 0x%lx for the file and program headers",
                           azel, static_cast<unsigned long>(first_lma));
        zel_set_error(zel_error_bad_value);
        return false;
      }
      elf_segment_map *const headers = new_map(azel, 0);
      if (headers == nullptr) return false;
      headers->p_type = PT_LOAD;
      headers->p_paddr = header_addr;
      headers->p_paddr_valid = 1;
      headers->p_align = granule;
      headers->includes_filehdr = 1;
      headers->includes_phdrs = 1;
      append(headers);
    } else if (!phdr_in_segment && phdr_segment) {
      _zel_error_handler("%B: no room below address 0x%lx for the file and program headers", azel,
                         static_cast<unsigned long>(first_lma));
      zel_set_error(zel_error_bad_value);
      return false;
    }
  }

  // The loadable segments.
  const std::size_t count = sections.size();
  std::size_t phdr_index = 0;
  bool writable = false;
  asection *last_hdr = nullptr;
  zel_size_type last_size = 0;
  for (std::size_t i = 0; i < count; ++i) {
    asection *const hdr = sections[i];
    bool new_segment = false;
    if (last_hdr != nullptr) {
      new_segment =
          starts_new_segment(azel, last_hdr, last_size, hdr, maxpagesize, addr_mask, writable);
      if (info != nullptr && info->callbacks != nullptr &&
          info->callbacks->override_segment_assignment != nullptr)
        new_segment =
            info->callbacks->override_segment_assignment(info, azel, hdr, last_hdr, new_segment);
      if (new_segment) {
        elf_segment_map *const m =
            make_mapping(azel, sections.data(), static_cast<unsigned int>(phdr_index),
                         static_cast<unsigned int>(i), phdr_in_segment);
        if (m == nullptr) return false;
        append(m);
        phdr_index = i;
        phdr_in_segment = false;
        writable = (hdr->flags & READONLY) == 0;
      } else if ((hdr->flags & READONLY) == 0) {
        writable = true;
      }
    } else {
      writable = (hdr->flags & READONLY) == 0;
    }
    last_hdr = hdr;
    last_size = is_tbss(hdr) ? 0 : hdr->size;
  }
  if (phdr_index < count && !(count - phdr_index == 1 && is_tbss(sections[phdr_index]))) {
    elf_segment_map *const m =
        make_mapping(azel, sections.data(), static_cast<unsigned int>(phdr_index),
                     static_cast<unsigned int>(count), phdr_in_segment);
    if (m == nullptr) return false;
    append(m);
  }

  if (dynsec != nullptr) {
    elf_segment_map *const m = _zel_elf_make_dynamic_segment(azel, dynsec);
    if (m == nullptr) return false;
    append(m);
  }

  // Runs of 4-byte-aligned notes that follow each other make one PT_NOTE.
  unsigned int tls_count = 0;
  asection *first_tls = nullptr;
  for (asection *s = azel->sections; s != nullptr; s = s->next) {
    if (is_loadable_note(s)) {
      ZEL_ASSERT((s->flags & THREAD_LOCAL) == 0);
      unsigned int run = 1;
      asection *last = s;
      if (s->alignment_power == NOTE_ALIGNMENT_POWER) {
        for (asection *s2 = s->next; s2 != nullptr; s2 = s2->next) {
          if (s2->alignment_power != NOTE_ALIGNMENT_POWER || !is_loadable_note(s2) ||
              s2->lma != align_up(last->lma + last->size, NOTE_ALIGNMENT))
            break;
          ++run;
          last = s2;
        }
      }
      elf_segment_map *const m = new_map(azel, run);
      if (m == nullptr) return false;
      m->p_type = PT_NOTE;
      m->count = run;
      asection *n = s;
      for (unsigned int j = 0; j < run; ++j, n = n->next) m->sections[j] = n;
      append(m);
      s = last;
      continue;
    }
    if ((s->flags & THREAD_LOCAL) != 0) {
      if (tls_count == 0) first_tls = s;
      ++tls_count;
    }
  }

  if (tls_count > 0) {
    elf_segment_map *const m = new_map(azel, tls_count);
    if (m == nullptr) return false;
    m->p_type = PT_TLS;
    m->count = tls_count;
    m->p_flags = PF_R;
    m->p_flags_valid = 1;
    asection *s = first_tls;
    for (unsigned int i = 0; i < tls_count; ++i, s = s->next) {
      if (s == nullptr || (s->flags & THREAD_LOCAL) == 0)
        return report_tls_not_adjacent(azel, first_tls, tls_count);
      m->sections[i] = s;
    }
    append(m);
  }

  if (o->eh_frame_hdr != nullptr && o->eh_frame_hdr->output_section != nullptr &&
      (o->eh_frame_hdr->output_section->flags & LOAD) != 0) {
    elf_segment_map *const m = new_map(azel, 1);
    if (m == nullptr) return false;
    m->p_type = PT_GNU_EH_FRAME;
    m->count = 1;
    m->sections[0] = o->eh_frame_hdr->output_section;
    append(m);
  }

  if (o->stack_flags != 0) {
    elf_segment_map *const m = new_map(azel, 0);
    if (m == nullptr) return false;
    m->p_type = PT_GNU_STACK;
    m->p_flags = o->stack_flags;
    m->p_flags_valid = 1;
    m->p_align = bed->stack_align;
    m->p_align_valid = bed->stack_align != 0;
    if (info != nullptr && info->stacksize > 0) {
      m->p_size = static_cast<zel_vma>(info->stacksize);
      m->p_size_valid = 1;
    }
    append(m);
  }

  if (info != nullptr && info->relro) {
    for (const elf_segment_map *m = mfirst; m != nullptr; m = m->next) {
      if (m->p_type != PT_LOAD || m->count == 0 || m->sections[0]->vma < info->relro_start ||
          m->sections[0]->vma >= info->relro_end)
        continue;
      bool has_contents = false;
      for (unsigned int i = 0; i < m->count && !has_contents; ++i)
        has_contents = (m->sections[i]->flags & (LOAD | CONTENTS)) == (LOAD | CONTENTS);
      if (!has_contents) continue;
      elf_segment_map *const relro = new_map(azel, 0);
      if (relro == nullptr) return false;
      relro->p_type = PT_GNU_RELRO;
      append(relro);
      break;
    }
  }

  *result = mfirst;
  return true;
}

}  // namespace

int elf_sort_sections(const void *arg1, const void *arg2) {
  const asection *const sec1 = *static_cast<const asection *const *>(arg1);
  const asection *const sec2 = *static_cast<const asection *const *>(arg2);
  if (sec1->lma != sec2->lma) return sec1->lma < sec2->lma ? -1 : 1;
  if (sec1->vma != sec2->vma) return sec1->vma < sec2->vma ? -1 : 1;

  // Sections neither loaded nor thread-local go last.
  const auto to_end = [](const asection *s) { return (s->flags & (LOAD | THREAD_LOCAL)) == 0; };
  if (to_end(sec1)) {
    if (!to_end(sec2)) return 1;
    if (sec1->target_index != sec2->target_index)
      return sec1->target_index < sec2->target_index ? -1 : 1;
  } else if (to_end(sec2)) {
    return -1;
  }

  // Empty sections precede others at the same address.
  const zel_size_type size1 = (sec1->flags & LOAD) != 0 ? sec1->size : 0;
  const zel_size_type size2 = (sec2->flags & LOAD) != 0 ? sec2->size : 0;
  if (size1 != size2) return size1 < size2 ? -1 : 1;
  if (sec1->target_index != sec2->target_index)
    return sec1->target_index < sec2->target_index ? -1 : 1;
  return 0;
}

elf_segment_map *make_mapping(zel *azel, asection **sections, unsigned int from, unsigned int to,
                              bool phdr) {
  elf_segment_map *const m = new_map(azel, to - from);
  if (m == nullptr) return nullptr;
  m->p_type = PT_LOAD;
  for (unsigned int i = from; i < to; ++i) m->sections[i - from] = sections[i];
  m->count = to - from;
  if (from == 0 && phdr) {
    m->includes_filehdr = 1;
    m->includes_phdrs = 1;
  }
  return m;
}

elf_segment_map *_zel_elf_make_dynamic_segment(zel *azel, asection *dynsec) {
  elf_segment_map *const m = new_map(azel, 1);
  if (m == nullptr) return nullptr;
  m->p_type = PT_DYNAMIC;
  m->count = 1;
  m->sections[0] = dynsec;
  return m;
}

const char *get_segment_type(unsigned int p_type) {
  switch (p_type) {
    case PT_NULL:
      return "NULL";
    case PT_LOAD:
      return "LOAD";
    case PT_DYNAMIC:
      return "DYNAMIC";
    case PT_INTERP:
      return "INTERP";
    case PT_NOTE:
      return "NOTE";
    case PT_SHLIB:
      return "SHLIB";
    case PT_PHDR:
      return "PHDR";
    case PT_TLS:
      return "TLS";
    case PT_GNU_EH_FRAME:
      return "EH_FRAME";
    case PT_GNU_STACK:
      return "STACK";
    case PT_GNU_RELRO:
      return "RELRO";
    default:
      return nullptr;
  }
}

bool _zel_elf_map_sections_to_segments(zel *azel, zel_link_info *info) {
  output_elf_obj_tdata *const o = elf_tdata(azel)->o;
  const bool no_user_phdrs = o->seg_map == nullptr;
  if (info != nullptr) info->user_phdrs = !no_user_phdrs;

  if (no_user_phdrs && azel->section_count != 0) {
    elf_segment_map *mfirst = nullptr;
    if (!build_segment_map(azel, info, &mfirst)) return false;
    o->seg_map = mfirst;
  }

  clean_segment_map(azel, no_user_phdrs);
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  if (bed->elf_backend_modify_segment_map != nullptr &&
      !bed->elf_backend_modify_segment_map(azel, info))
    return false;
  o->program_header_size = zel_size_type{count_maps(o->seg_map)} * bed->s->sizeof_phdr;
  return true;
}

zel_size_type get_program_header_size(zel *azel, zel_link_info *info) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  // Text and data.
  zel_size_type segs = 2;
  if (const asection *const s = zel_get_section_by_name(azel, ".interp");
      s != nullptr && (s->flags & LOAD) != 0)
    segs += 2;  // PT_INTERP and PT_PHDR
  if (zel_get_section_by_name(azel, ".dynamic") != nullptr) ++segs;
  if (info != nullptr && info->relro) ++segs;
  if (elf_tdata(azel)->o->eh_frame_hdr != nullptr) ++segs;
  if (elf_tdata(azel)->o->stack_flags != 0) ++segs;

  bool tls = false;
  for (asection *s = azel->sections; s != nullptr; s = s->next) {
    if (is_loadable_note(s)) {
      ++segs;
      if (s->alignment_power == NOTE_ALIGNMENT_POWER)
        while (s->next != nullptr && s->next->alignment_power == NOTE_ALIGNMENT_POWER &&
               is_loadable_note(s->next))
          s = s->next;
    }
  }
  for (const asection *s = azel->sections; s != nullptr && !tls; s = s->next)
    tls = (s->flags & THREAD_LOCAL) != 0;
  if (tls) ++segs;

  if (bed->elf_backend_additional_program_headers != nullptr) {
    const int extra = bed->elf_backend_additional_program_headers(azel, info);
    if (extra == -1) zel_abort();
    segs += static_cast<zel_size_type>(extra);
  }
  return segs * bed->s->sizeof_phdr;
}

int _zel_elf_sizeof_headers(zel *azel, zel_link_info *info) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  int ret = bed->s->sizeof_ehdr;
  if (info != nullptr && zel_link_relocatable(info)) return ret;
  if (!is_elf(azel) || elf_tdata(azel)->o == nullptr) return ret;
  output_elf_obj_tdata *const o = elf_tdata(azel)->o;
  o->headers_sized = true;
  zel_size_type phdr_size = o->program_header_size;
  if (phdr_size == ~zel_size_type{0}) {
    if (const unsigned int maps = count_maps(o->seg_map); maps != 0)
      phdr_size = zel_size_type{maps} * bed->s->sizeof_phdr;
    else
      phdr_size = get_program_header_size(azel, info);
    o->program_header_size = phdr_size;
  }
  return ret + static_cast<int>(phdr_size);
}

void print_segment_map(const elf_segment_map *m) {
  std::fflush(stdout);
  const unsigned int p_type = static_cast<unsigned int>(m->p_type);
  if (const char *const name = get_segment_type(p_type))
    std::fprintf(stderr, "%s:", name);
  else if (p_type >= PT_LOPROC && p_type <= PT_HIPROC)
    std::fprintf(stderr, "LOPROC+%7.7x:", p_type - PT_LOPROC);
  else if (p_type >= PT_LOOS && p_type <= PT_HIOS)
    std::fprintf(stderr, "LOOS+%7.7x:", p_type - PT_LOOS);
  else
    std::fprintf(stderr, "%8.8x:", p_type);
  for (unsigned int j = 0; j < m->count; ++j) std::fprintf(stderr, " %s", m->sections[j]->name);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}
