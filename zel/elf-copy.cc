// Copying the ELF facts that the library's generic model does not carry from
// one ELF file to another: section types and flags, groups, linked sections,
// the links of special sections, symbols of sections without a library
// section, and the program headers, which are kept unchanged when the copy
// left every loaded section where it was and rebuilt from the input segments
// otherwise.
#include <algorithm>
#include <cstring>
#include <vector>

#include "elf-zel-more.h"
#include "elf-zel-write.h"

namespace {

constexpr zel_vma MAX_SEGMENT_ALIGNMENT = 0x4000000000000000ULL;
constexpr zel_vma SHF_OS_PROC_MASK = SHF_MASKOS | SHF_MASKPROC;
constexpr unsigned int GROUP_WORD_SIZE = 4;

bool both_elf_flavour(const zel *izel, const zel *ozel) {
  return izel->xvec->flavour == zel_target_elf_flavour &&
         ozel->xvec->flavour == zel_target_elf_flavour;
}

bool is_tbss(const asection *s) { return (s->flags & (THREAD_LOCAL | CONTENTS)) == THREAD_LOCAL; }

zel_size_type size_in_segment(const asection *s, const Elf_Internal_Phdr *p) {
  return is_tbss(s) && p->p_type != PT_TLS ? 0 : s->size;
}

zel_vma segment_end(const Elf_Internal_Phdr *p, zel_vma base) {
  return base + std::max(p->p_memsz, p->p_filesz);
}

bool contained_by_vma(const asection *s, const Elf_Internal_Phdr *p) {
  return s->vma >= p->p_vaddr && s->vma + size_in_segment(s, p) <= segment_end(p, p->p_vaddr);
}

bool contained_by_lma(const asection *s, const Elf_Internal_Phdr *p, zel_vma base) {
  return s->lma >= base && s->lma + size_in_segment(s, p) <= segment_end(p, base);
}

bool is_note(const asection *s, const Elf_Internal_Phdr *p) {
  return p->p_type == PT_NOTE && s->used_by_zel != nullptr && elf_section_type(s) == SHT_NOTE &&
         s->filepos >= 0 && static_cast<zel_vma>(s->filepos) >= p->p_offset &&
         static_cast<zel_vma>(s->filepos) + s->size <= p->p_offset + p->p_filesz;
}

bool is_core_note(const zel *izel, const asection *s, const Elf_Internal_Phdr *p) {
  return is_note(s, p) && izel->format == zel_core && s->vma == 0 && s->lma == 0;
}

bool section_in_input_segment(const asection *s, const Elf_Internal_Phdr *p) {
  const bool contained =
      p->p_paddr != 0 ? contained_by_lma(s, p, p->p_paddr) : contained_by_vma(s, p);
  if (!((contained && (s->flags & ALLOC) != 0) || is_note(s, p))) return false;
  if (p->p_type == PT_GNU_STACK) return false;
  if (p->p_type == PT_TLS && (s->flags & THREAD_LOCAL) == 0) return false;
  if (p->p_type != PT_LOAD && p->p_type != PT_TLS && (s->flags & THREAD_LOCAL) != 0) return false;
  if (p->p_type == PT_DYNAMIC && size_in_segment(s, p) == 0 && p->p_memsz != 0 &&
      p->p_vaddr == s->vma && std::strcmp(s->name, ".dynamic") != 0)
    return false;
  return s->segment_mark == 0;
}

bool any_nonzero_paddr(const Elf_Internal_Phdr *phdrs, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i)
    if (phdrs[i].p_paddr != 0) return true;
  return false;
}

bool includes_phdrs_of(const Elf_Internal_Ehdr *iehdr, const Elf_Internal_Phdr *seg) {
  return seg->p_offset <= iehdr->e_phoff &&
         seg->p_offset + seg->p_filesz >=
             iehdr->e_phoff + zel_vma{iehdr->e_phnum} * iehdr->e_phentsize;
}

elf_segment_map *new_map(zel *azel, unsigned int count) {
  return static_cast<elf_segment_map *>(zel_zalloc(azel, elf_segment_map_size(count)));
}

zel_vma align_to(zel_vma value, zel_vma alignment) {
  return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

bool copy_elf_program_header(zel *izel, zel *ozel) {
  const Elf_Internal_Ehdr *const iehdr = elf_elfheader(izel);
  const unsigned int num_segments = iehdr->e_phnum;
  const Elf_Internal_Phdr *const phdrs = elf_phdrs(izel);
  const bool p_paddr_valid = any_nonzero_paddr(phdrs, num_segments);

  elf_segment_map *map_first = nullptr;
  elf_segment_map **pointer_to_map = &map_first;
  bool phdr_included = false;
  for (unsigned int i = 0; i < num_segments; ++i) {
    const Elf_Internal_Phdr *const segment = &phdrs[i];
    unsigned int section_count = 0;
    for (asection *s = izel->sections; s != nullptr; s = s->next)
      if (s->output_section != nullptr &&
          elf_section_in_segment(&elf_section_data(s)->this_hdr, segment))
        ++section_count;

    elf_segment_map *const map = new_map(ozel, section_count);
    if (map == nullptr) return false;
    map->p_type = segment->p_type;
    map->p_flags = segment->p_flags;
    map->p_flags_valid = 1;
    map->p_paddr = segment->p_paddr;
    map->p_paddr_valid = p_paddr_valid;
    map->p_align = segment->p_align;
    map->p_align_valid = 1;
    map->p_vaddr_offset = 0;
    if (map->p_type == PT_GNU_RELRO || map->p_type == PT_GNU_STACK) {
      map->p_size = segment->p_memsz;
      map->p_size_valid = 1;
    }
    map->includes_filehdr = segment->p_offset == 0 && segment->p_filesz >= iehdr->e_ehsize;
    if (!phdr_included || segment->p_type != PT_LOAD) {
      map->includes_phdrs = includes_phdrs_of(iehdr, segment);
      if (segment->p_type == PT_LOAD && map->includes_phdrs) phdr_included = true;
    }

    const asection *lowest_section = nullptr;
    unsigned int k = 0;
    for (asection *s = izel->sections; s != nullptr && k < section_count; s = s->next) {
      const Elf_Internal_Shdr *const this_hdr = &elf_section_data(s)->this_hdr;
      if (s->output_section == nullptr || !elf_section_in_segment(this_hdr, segment)) continue;
      map->sections[k++] = s->output_section;
      if ((s->flags & ALLOC) == 0) continue;
      if (lowest_section == nullptr || s->lma < lowest_section->lma) lowest_section = s;
      if (map->p_paddr_valid) {
        // A p_paddr that disagrees with the section load addresses is not
        // kept.
        const zel_vma seg_off = (s->flags & LOAD) != 0
                                    ? static_cast<zel_vma>(this_hdr->sh_offset) - segment->p_offset
                                    : this_hdr->sh_addr - segment->p_vaddr;
        if (s->lma - segment->p_paddr != seg_off) map->p_paddr_valid = 0;
      }
    }
    map->count = k;

    if (map->includes_filehdr && lowest_section != nullptr)
      map->header_size = lowest_section->vma - segment->p_vaddr;
    if (!map->includes_phdrs && !map->includes_filehdr && map->p_paddr_valid)
      map->p_vaddr_offset =
          (lowest_section != nullptr ? lowest_section->lma : 0) - segment->p_paddr;

    *pointer_to_map = map;
    pointer_to_map = &map->next;
  }
  elf_tdata(ozel)->o->seg_map = map_first;
  return true;
}

bool segments_overlap(const Elf_Internal_Phdr *a, const Elf_Internal_Phdr *b) {
  const auto overlaps = [](zel_vma a_start, zel_vma a_end, zel_vma b_start, zel_vma b_end) {
    return (a_start >= b_start && a_start < b_end) || (a_end > b_start && a_end <= b_end);
  };
  return overlaps(a->p_vaddr, segment_end(a, a->p_vaddr), b->p_vaddr, segment_end(b, b->p_vaddr)) &&
         overlaps(a->p_paddr, segment_end(a, a->p_paddr), b->p_paddr, segment_end(b, b->p_paddr));
}

// Merges loadable segments that overlap; drops PT_GNU_RELRO, which the
// layout makes anew.
void merge_input_segments(zel *izel, std::vector<Elf_Internal_Phdr> &segs) {
  for (std::size_t i = 0; i < segs.size(); ++i) {
    Elf_Internal_Phdr *const segment = &segs[i];
    if (segment->p_type == PT_INTERP && segment->p_vaddr == 0 && segment->p_paddr == 0 &&
        segment->p_memsz == 0 && segment->p_filesz != 0) {
      // The interpreter's address is that of the section it holds.
      for (const asection *s = izel->sections; s != nullptr; s = s->next)
        if ((s->flags & CONTENTS) != 0 && s->size > 0 && s->filepos >= 0 &&
            static_cast<zel_vma>(s->filepos) >= segment->p_offset &&
            static_cast<zel_vma>(s->filepos) + s->size <= segment->p_offset + segment->p_filesz) {
          segment->p_vaddr = s->vma;
          break;
        }
    }
    if (segment->p_type == PT_GNU_RELRO) {
      segment->p_type = PT_NULL;
      continue;
    }
    if (segment->p_type != PT_LOAD) continue;
    for (std::size_t j = 0; j < i; ++j) {
      Elf_Internal_Phdr *const segment2 = &segs[j];
      if (segment2->p_type != PT_LOAD || !segments_overlap(segment, segment2)) continue;
      if (segment2->p_vaddr < segment->p_vaddr) {
        const zel_vma end1 = segment_end(segment, segment->p_vaddr);
        const zel_vma end2 = segment_end(segment2, segment2->p_vaddr);
        if (end1 > end2) {
          segment2->p_memsz += end1 - end2;
          segment2->p_filesz += end1 - end2;
        }
        segment->p_type = PT_NULL;
        // A segment went away: look at the list again from its start.
        i = static_cast<std::size_t>(-1);
        break;
      }
      const zel_vma end1 = segment_end(segment, segment->p_vaddr);
      const zel_vma end2 = segment_end(segment2, segment2->p_vaddr);
      if (end2 > end1) {
        segment->p_memsz += end2 - end1;
        segment->p_filesz += end2 - end1;
      }
      segment2->p_type = PT_NULL;
    }
  }
}

bool rewrite_elf_program_header(zel *izel, zel *ozel, zel_vma maxpagesize) {
  const elf_backend_data *const bed = get_elf_backend_data(ozel);
  const Elf_Internal_Ehdr *const iehdr = elf_elfheader(izel);
  const unsigned int num_segments = iehdr->e_phnum;
  const zel_vma phdrs_size = zel_vma{iehdr->e_phnum} * iehdr->e_phentsize;
  std::vector<Elf_Internal_Phdr> segs(elf_phdrs(izel), elf_phdrs(izel) + num_segments);

  for (asection *s = izel->sections; s != nullptr; s = s->next) s->segment_mark = 0;
  const bool p_paddr_valid = any_nonzero_paddr(segs.data(), num_segments);
  merge_input_segments(izel, segs);

  elf_segment_map *map_first = nullptr;
  elf_segment_map **pointer_to_map = &map_first;
  const auto append = [&pointer_to_map](elf_segment_map *m) {
    *pointer_to_map = m;
    pointer_to_map = &m->next;
  };
  elf_segment_map *phdr_adjust_seg = nullptr;
  unsigned int phdr_adjust_num = 0;
  bool phdr_included = false;
  std::vector<asection *> sections;

  for (const Elf_Internal_Phdr &seg : segs) {
    const Elf_Internal_Phdr *const segment = &seg;
    if (segment->p_type == PT_NULL) continue;

    unsigned int section_count = 0;
    const asection *first_section = nullptr;
    for (asection *s = izel->sections; s != nullptr; s = s->next) {
      if (!section_in_input_segment(s, segment)) continue;
      if (first_section == nullptr) first_section = s;
      if (s->output_section != nullptr) ++section_count;
    }

    elf_segment_map *map = new_map(ozel, section_count);
    if (map == nullptr) return false;
    map->p_type = segment->p_type;
    map->p_flags = segment->p_flags;
    map->p_flags_valid = 1;
    // A segment whose first section was removed keeps no physical address.
    if (first_section == nullptr || first_section->output_section != nullptr) {
      map->p_paddr = segment->p_paddr;
      map->p_paddr_valid = p_paddr_valid;
    }
    map->includes_filehdr = segment->p_offset == 0 && segment->p_filesz >= iehdr->e_ehsize;
    if (!phdr_included || segment->p_type != PT_LOAD) {
      map->includes_phdrs = includes_phdrs_of(iehdr, segment);
      if (segment->p_type == PT_LOAD && map->includes_phdrs) phdr_included = true;
    }

    if (section_count == 0) {
      if (segment->p_type == PT_LOAD)
        _zel_error_handler("%B: warning: Empty loadable segment detected, is this intentional ?",
                           izel);
      append(map);
      continue;
    }

    // Step one: which sections fit the segment's physical address.
    sections.assign(section_count, nullptr);
    unsigned int j = 0;
    unsigned int isec = 0;
    bool have_matching = false;
    zel_vma matching_lma = 0;
    bool have_suggested = false;
    zel_vma suggested_lma = 0;
    const zel_vma header_sizes =
        (map->includes_filehdr ? iehdr->e_ehsize : 0) + (map->includes_phdrs ? phdrs_size : 0);
    for (asection *s = izel->sections; s != nullptr && j < section_count; s = s->next) {
      if (!section_in_input_segment(s, segment) || s->output_section == nullptr) continue;
      asection *const output_section = s->output_section;
      sections[j++] = s;
      if (!p_paddr_valid && segment->p_vaddr != 0 && !bed->want_p_paddr_set_to_zero && isec == 0 &&
          output_section->lma != 0 && output_section->vma == segment->p_vaddr + header_sizes)
        map->p_paddr = segment->p_vaddr;
      if (contained_by_lma(output_section, segment, map->p_paddr) ||
          is_core_note(izel, s, segment) ||
          (bed->want_p_paddr_set_to_zero && contained_by_vma(output_section, segment))) {
        if (!have_matching || output_section->lma < matching_lma)
          matching_lma = output_section->lma;
        have_matching = true;
        map->sections[isec++] = output_section;
      } else if (!have_suggested) {
        suggested_lma = output_section->lma;
        have_suggested = true;
      }
    }
    ZEL_ASSERT(j == section_count);

    // Step two: a map that holds all its sections is done.
    if (isec == section_count) {
      if (map->p_paddr_valid && !bed->want_p_paddr_set_to_zero && matching_lma != map->p_paddr &&
          !map->includes_filehdr && !map->includes_phdrs)
        map->p_vaddr_offset = matching_lma - map->p_paddr;
      map->count = section_count;
      append(map);
      continue;
    }
    map->p_paddr = have_matching ? matching_lma : suggested_lma;
    if (map->includes_filehdr) {
      if (map->p_paddr >= iehdr->e_ehsize) {
        map->p_paddr -= iehdr->e_ehsize;
      } else {
        map->includes_filehdr = 0;
        map->includes_phdrs = 0;
      }
    }
    if (map->includes_phdrs) {
      if (map->p_paddr >= phdrs_size) {
        map->p_paddr -= phdrs_size;
        if (segment->p_type == PT_LOAD) {
          phdr_adjust_num = iehdr->e_phnum;
          phdr_adjust_seg = map;
        }
      } else {
        map->includes_phdrs = 0;
      }
    }

    // Step three: split the sections into maps of adjacent sections.
    isec = 0;
    do {
      map->count = 0;
      have_suggested = false;
      const zel_vma first_at = map->p_paddr + (map->includes_filehdr ? iehdr->e_ehsize : 0) +
                               (map->includes_phdrs ? phdrs_size : 0);
      for (j = 0; j < section_count; ++j) {
        asection *const s = sections[j];
        if (s == nullptr) continue;
        asection *const output_section = s->output_section;
        if (contained_by_lma(output_section, segment, map->p_paddr) ||
            is_core_note(izel, s, segment)) {
          if (map->count == 0) {
            if (output_section->lma != first_at) {
              _zel_error_handler("%B: section `%A' does not start its segment", izel, s);
              zel_set_error(zel_error_bad_value);
              return false;
            }
          } else {
            const asection *const prev_sec = map->sections[map->count - 1];
            const zel_vma prev_end = prev_sec->lma + prev_sec->size;
            if (align_to(prev_end, maxpagesize) < align_to(output_section->lma, maxpagesize) ||
                prev_end > output_section->lma) {
              if (!have_suggested) {
                suggested_lma = output_section->lma;
                have_suggested = true;
              }
              continue;
            }
          }
          map->sections[map->count++] = output_section;
          ++isec;
          sections[j] = nullptr;
          s->segment_mark = 1;
        } else if (!have_suggested) {
          suggested_lma = output_section->lma;
          have_suggested = true;
        }
      }
      // A section that fits no map of this segment would loop for ever.
      if (map->count == 0) {
        _zel_error_handler("%B: a segment's sections cannot be placed in it", izel);
        zel_set_error(zel_error_bad_value);
        return false;
      }
      append(map);
      if (isec < section_count) {
        elf_segment_map *const next = new_map(ozel, section_count);
        if (next == nullptr) return false;
        next->p_type = segment->p_type;
        next->p_flags = segment->p_flags;
        next->p_flags_valid = 1;
        next->p_paddr = suggested_lma;
        next->p_paddr_valid = p_paddr_valid;
        map = next;
      }
    } while (isec < section_count);
  }

  elf_tdata(ozel)->o->seg_map = map_first;
  if (phdr_adjust_seg != nullptr && phdr_adjust_num != 0) {
    unsigned int count = 0;
    for (const elf_segment_map *m = map_first; m != nullptr; m = m->next) ++count;
    if (count > phdr_adjust_num)
      phdr_adjust_seg->p_paddr -= zel_vma{count - phdr_adjust_num} * iehdr->e_phentsize;
  }
  return true;
}

// Whether the copy left every section of every input segment as it was and
// added none.
bool program_headers_unchanged(zel *izel, zel *ozel) {
  for (asection *s = ozel->sections; s != nullptr; s = s->next) s->segment_mark = 0;
  const Elf_Internal_Phdr *const phdrs = elf_phdrs(izel);
  const unsigned int num_segments = elf_elfheader(izel)->e_phnum;
  bool unchanged = true;
  for (unsigned int i = 0; i < num_segments && unchanged; ++i) {
    const Elf_Internal_Phdr *const segment = &phdrs[i];
    if (segment->p_paddr == 0 && segment->p_memsz == 0 &&
        (segment->p_type == PT_INTERP || segment->p_type == PT_DYNAMIC)) {
      unchanged = false;
      break;
    }
    for (asection *s = izel->sections; s != nullptr; s = s->next) {
      asection *const osec = s->output_section;
      if (osec != nullptr) osec->segment_mark = 1;
      if (!elf_section_in_segment(&elf_section_data(s)->this_hdr, segment)) continue;
      if (osec == nullptr || s->flags != osec->flags || s->lma != osec->lma ||
          s->vma != osec->vma || s->size != osec->size || s->rawsize != osec->rawsize ||
          s->alignment_power != osec->alignment_power) {
        unchanged = false;
        break;
      }
    }
  }
  for (asection *s = ozel->sections; s != nullptr; s = s->next) {
    if (s->segment_mark == 0) unchanged = false;
    s->segment_mark = 0;
  }
  return unchanged;
}

// The sections of one loaded segment lie as far from their load addresses
// as from their addresses.  Thread-local data takes its load address from
// PT_TLS and the rest from PT_LOAD: a damaged p_paddr of either makes them
// disagree, and the gap between the two would be placed in the file.  Each
// section takes the distance of the segment's lowest section that is not
// thread-local (the one its PT_LOAD gives), with a warning; a segment that
// holds a section so moved takes its load address from its sections.
void make_load_addresses_agree(zel *izel, zel *ozel) {
  std::vector<const asection *> moved;
  for (elf_segment_map *m = elf_tdata(ozel)->o->seg_map; m != nullptr; m = m->next) {
    if (m->p_type != PT_LOAD) continue;
    const asection *lowest = nullptr;
    for (unsigned int i = 0; i < m->count; ++i)
      if ((m->sections[i]->flags & (ALLOC | THREAD_LOCAL)) == ALLOC &&
          (lowest == nullptr || m->sections[i]->vma < lowest->vma))
        lowest = m->sections[i];
    if (lowest == nullptr) continue;
    const zel_vma distance = lowest->lma - lowest->vma;
    for (unsigned int i = 0; i < m->count; ++i) {
      asection *const sec = m->sections[i];
      if ((sec->flags & ALLOC) == 0 || sec->lma - sec->vma == distance) continue;
      _zel_error_handler("%B: section %A lma %#lx adjusted to %#lx", izel, sec,
                         static_cast<unsigned long>(sec->lma),
                         static_cast<unsigned long>(sec->vma + distance));
      sec->lma = sec->vma + distance;
      moved.push_back(sec);
    }
  }
  if (moved.empty()) return;
  for (elf_segment_map *m = elf_tdata(ozel)->o->seg_map; m != nullptr; m = m->next)
    for (unsigned int i = 0; i < m->count; ++i)
      if (std::find(moved.begin(), moved.end(), m->sections[i]) != moved.end())
        m->p_paddr_valid = 0;
}

bool copy_segments(zel *izel, zel *ozel) {
  const elf_backend_data *const obed = get_elf_backend_data(ozel);
  const bool same_vector = izel->xvec == ozel->xvec;
  if (same_vector && !obed->want_p_paddr_set_to_zero && program_headers_unchanged(izel, ozel))
    return copy_elf_program_header(izel, ozel);

  zel_vma maxpagesize = obed->maxpagesize;
  if (same_vector) {
    // The input's segment alignment is the page size of the rebuilt map.
    zel_vma largest = 0;
    const Elf_Internal_Phdr *const phdrs = elf_phdrs(izel);
    for (unsigned int i = 0; i < elf_elfheader(izel)->e_phnum; ++i)
      if (phdrs[i].p_type == PT_LOAD) largest = std::max(largest, phdrs[i].p_align);
    if (largest > MAX_SEGMENT_ALIGNMENT)
      _zel_error_handler("%B: warning: segment alignment of 0x%llx is too large", izel,
                         static_cast<unsigned long long>(largest));
    else if (largest != 0)
      maxpagesize = largest;
  }
  return rewrite_elf_program_header(izel, ozel, maxpagesize);
}

bool copy_private_zel_data(zel *izel, zel *ozel) {
  if (!copy_segments(izel, ozel)) return false;
  make_load_addresses_agree(izel, ozel);
  return true;
}

unsigned int input_strtab_index(const zel *izel) {
  const elf_obj_tdata *const t = elf_tdata(izel);
  return t->symtab_section != 0 ? t->symtab_hdr.sh_link : 0;
}

// Installed when the copy is linked in.
const bool elf_copy_services_installed = [] {
  _zel_elf_copy_services.copy_special_section_fields = copy_special_section_fields;
  _zel_elf_copy_services.copy_obj_attributes = _zel_elf_copy_obj_attributes;
  return true;
}();

}  // namespace

bool _zel_elf_init_private_section_data(zel *izel, asection *isec, zel *ozel, asection *osec,
                                        zel_link_info *link_info) {
  if (!both_elf_flavour(izel, ozel)) return true;
  ZEL_ASSERT(osec->used_by_zel != nullptr);
  if (osec->used_by_zel == nullptr || isec->used_by_zel == nullptr) return true;
  const bool final_link = link_info != nullptr && !zel_link_relocatable(link_info);
  Elf_Internal_Shdr *const ohdr = &elf_section_data(osec)->this_hdr;
  const Elf_Internal_Shdr *const ihdr = &elf_section_data(isec)->this_hdr;

  constexpr flagword LINK_FLAGS = LINK_ONCE | LINK_DUPLICATES | RELOC;
  if (ohdr->sh_type == SHT_NULL &&
      (osec->flags == isec->flags ||
       (final_link && ((osec->flags ^ isec->flags) & ~LINK_FLAGS) == 0)))
    ohdr->sh_type = ihdr->sh_type;

  ohdr->sh_flags |= ihdr->sh_flags & SHF_OS_PROC_MASK;

  if (!final_link) {
    const asection *const group = elf_sec_group(isec);
    if (group == nullptr || (group->flags & LINKER_CREATED) == 0) {
      if ((ihdr->sh_flags & SHF_GROUP) != 0) ohdr->sh_flags |= SHF_GROUP;
      elf_section_data(osec)->next_in_group = elf_next_in_group(isec);
      elf_section_data(osec)->group = elf_section_data(isec)->group;
    }
    if ((izel->flags & ZEL_DECOMPRESS) == 0)
      ohdr->sh_flags = (ohdr->sh_flags & ~SHF_COMPRESSED) | (ihdr->sh_flags & SHF_COMPRESSED);
  }

  if ((ihdr->sh_flags & SHF_LINK_ORDER) != 0) {
    ohdr->sh_flags |= SHF_LINK_ORDER;
    elf_section_data(osec)->linked_to = elf_linked_to_section(isec);
  }
  osec->use_rela_p = isec->use_rela_p;
  return true;
}

bool _zel_elf_copy_private_section_data(zel *izel, asection *isec, zel *ozel, asection *osec) {
  if (!both_elf_flavour(izel, ozel)) return true;
  if (isec->used_by_zel == nullptr || osec->used_by_zel == nullptr) return true;
  const Elf_Internal_Shdr *const ihdr = &elf_section_data(isec)->this_hdr;
  Elf_Internal_Shdr *const ohdr = &elf_section_data(osec)->this_hdr;
  ohdr->sh_entsize = ihdr->sh_entsize;
  if (ihdr->sh_type == SHT_SYMTAB || ihdr->sh_type == SHT_DYNSYM ||
      ihdr->sh_type == SHT_GNU_verneed || ihdr->sh_type == SHT_GNU_verdef)
    ohdr->sh_info = ihdr->sh_info;
  return _zel_elf_init_private_section_data(izel, isec, ozel, osec, nullptr);
}

bool copy_special_section_fields(const zel *izel, zel *ozel, const Elf_Internal_Shdr *iheader,
                                 Elf_Internal_Shdr *oheader, unsigned int secnum) {
  zel *const in = const_cast<zel *>(izel);
  if (oheader->sh_type == SHT_NOBITS) {
    // Kept as they were, so that the header still matches its input.
    if (oheader->sh_link == 0) oheader->sh_link = iheader->sh_link;
    if (oheader->sh_info == 0) oheader->sh_info = iheader->sh_info;
    return true;
  }
  const elf_backend_data *const bed = get_elf_backend_data(ozel);
  if (bed->elf_backend_copy_special_section_fields != nullptr &&
      bed->elf_backend_copy_special_section_fields(izel, ozel, iheader, oheader))
    return true;

  const unsigned int num_input = elf_numsections(izel);
  const auto translate = [&](unsigned int input_index) -> unsigned int {
    if (input_index >= num_input || elf_elfsections(izel)[input_index] == nullptr) return 0;
    return find_link(ozel, elf_elfsections(izel)[input_index], input_index);
  };

  bool changed = false;
  if (iheader->sh_link != SHN_UNDEF) {
    if (const unsigned int link = translate(iheader->sh_link); link != 0) {
      oheader->sh_link = link;
      changed = true;
    } else {
      _zel_error_handler("%B: Failed to find link section for section %d", in, secnum);
    }
  }
  if (iheader->sh_info != 0) {
    unsigned int link;
    if ((iheader->sh_flags & SHF_INFO_LINK) != 0) {
      link = translate(iheader->sh_info);
      if (link != 0)
        oheader->sh_flags |= SHF_INFO_LINK;
      else
        _zel_error_handler("%B: Failed to find info section for section %d", in, secnum);
    } else {
      link = iheader->sh_info;
    }
    if (link != 0) {
      oheader->sh_info = link;
      changed = true;
    }
  }
  return changed;
}

bool _zel_elf_copy_private_header_data(zel *izel, zel *ozel) {
  if (!both_elf_flavour(izel, ozel) || !is_elf(izel) || !is_elf(ozel)) return true;
  if (elf_tdata(ozel)->o != nullptr && elf_tdata(ozel)->o->seg_map == nullptr &&
      elf_phdrs(izel) != nullptr && elf_elfheader(izel)->e_phnum != 0 &&
      !copy_private_zel_data(izel, ozel))
    return false;
  return _zel_elf_fixup_group_sections(izel, nullptr);
}

bool _zel_elf_fixup_group_sections(zel *izel, asection *discarded) {
  for (asection *isec = izel->sections; isec != nullptr; isec = isec->next) {
    if (isec->used_by_zel == nullptr || elf_section_type(isec) != SHT_GROUP) continue;
    asection *const first = elf_next_in_group(isec);
    zel_size_type removed = 0;
    // A broken ring is walked at most once round the file's sections.
    unsigned int steps = 0;
    for (asection *s = first; s != nullptr && steps <= izel->section_count; ++steps) {
      if (s->output_section != discarded && isec->output_section == discarded) {
        asection *const out = s->output_section;
        if (out != nullptr && out->used_by_zel != nullptr) {
          elf_section_data(out)->this_hdr.sh_flags &= ~SHF_GROUP;
          elf_section_data(out)->group.name = nullptr;
        }
      } else if (s->output_section == discarded && isec->output_section != discarded) {
        removed += GROUP_WORD_SIZE;
      }
      s = elf_next_in_group(s);
      if (s == first) break;
    }
    if (removed == 0) continue;
    if (discarded != nullptr) {
      if (isec->rawsize == 0) isec->rawsize = isec->size;
      isec->size = isec->rawsize > removed ? isec->rawsize - removed : 0;
    } else if (isec->output_section != nullptr) {
      asection *const out = isec->output_section;
      out->size = out->size > removed ? out->size - removed : 0;
    }
  }
  return true;
}

bool _zel_elf_copy_private_symbol_data(zel *izel, asymbol *isymarg, zel *ozel, asymbol *osymarg) {
  if (!both_elf_flavour(izel, ozel) || !is_elf(izel) || !is_elf(ozel)) return true;
  if (isymarg->the_zel == nullptr || !is_elf(isymarg->the_zel) || osymarg->the_zel == nullptr ||
      !is_elf(osymarg->the_zel))
    return true;
  auto *const isym = reinterpret_cast<elf_symbol_type *>(isymarg);
  auto *const osym = reinterpret_cast<elf_symbol_type *>(osymarg);
  unsigned int shndx = isym->internal_elf_sym.st_shndx;
  if (!zel_is_abs_section(isym->symbol.section) || shndx == 0) return true;

  const elf_obj_tdata *const t = elf_tdata(izel);
  if (shndx == t->symtab_section)
    shndx = COPIED_IN_SYMTAB;
  else if (shndx == t->dynsymtab_section)
    shndx = COPIED_IN_DYNSYM;
  else if (shndx == input_strtab_index(izel))
    shndx = COPIED_IN_STRTAB;
  else if (shndx == t->elf_header.e_shstrndx)
    shndx = COPIED_IN_SHSTRTAB;
  else
    for (const elf_section_list *entry = t->symtab_shndx_list; entry != nullptr;
         entry = entry->next)
      if (entry->ndx == shndx) {
        shndx = COPIED_IN_SYMTAB_SHNDX;
        break;
      }
  osym->internal_elf_sym.st_shndx = shndx;
  return true;
}
