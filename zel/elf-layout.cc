// The layout of an ELF output file, done once before the first contents are
// written: the file header is prepared, the section headers are made and
// numbered, the symbol table of an unlinked output is built, and every
// section and segment gets its file offset.  Relocation sections, sections to
// be compressed, the symbol tables and the section-name table are placed when
// the file is written.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "elf-zel-write.h"

namespace {

bool is_tbss_hdr(const Elf_Internal_Shdr *hdr) {
  return (hdr->sh_flags & SHF_TLS) != 0 && hdr->sh_type == SHT_NOBITS;
}

zel_vma vma_page_aligned_bias(zel_vma vma, ufile_ptr off, zel_vma maxpagesize) {
  if (maxpagesize == 0) return 0;
  return (vma - off) % maxpagesize;
}

unsigned int symtab_shndx_index(const zel *azel) {
  const elf_section_list *const entry = elf_symtab_shndx_list(azel);
  return entry != nullptr ? entry->ndx : 0;
}

// Headers placed when the file is written (or, for the symbol tables, after
// the layout): relocation headers without a library section, sections to be
// compressed, the symbol tables and the section-name table.
bool deferred_header(const zel *azel, unsigned int i, const Elf_Internal_Shdr *hdr) {
  const elf_obj_tdata *const t = elf_tdata(azel);
  if ((hdr->sh_type == SHT_REL || hdr->sh_type == SHT_RELA) && hdr->zel_section == nullptr)
    return true;
  if (hdr->zel_section != nullptr && (hdr->zel_section->flags & ELF_COMPRESS) != 0) return true;
  return i == t->symtab_section || (i == symtab_shndx_index(azel) && i != 0) ||
         i == t->o->strtab_section || i == t->o->shstrtab_section;
}

bool prep_headers(zel *azel) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  elf_obj_tdata *const t = elf_tdata(azel);
  Elf_Internal_Ehdr *const i_ehdrp = &t->elf_header;

  elf_strtab_hash *const shstrtab = _zel_elf_strtab_init();
  if (shstrtab == nullptr) return false;
  t->o->strtab_ptr = shstrtab;

  i_ehdrp->e_ident[EI_MAG0] = ELFMAG0;
  i_ehdrp->e_ident[EI_MAG1] = ELFMAG1;
  i_ehdrp->e_ident[EI_MAG2] = ELFMAG2;
  i_ehdrp->e_ident[EI_MAG3] = ELFMAG3;
  i_ehdrp->e_ident[EI_CLASS] = bed->s->elfclass;
  i_ehdrp->e_ident[EI_DATA] = azel->xvec->byteorder == ZEL_ENDIAN_BIG ? ELFDATA2MSB : ELFDATA2LSB;
  i_ehdrp->e_ident[EI_VERSION] = bed->s->ev_current;

  if ((azel->flags & DYNAMIC) != 0)
    i_ehdrp->e_type = ET_DYN;
  else if ((azel->flags & EXEC_P) != 0)
    i_ehdrp->e_type = ET_EXEC;
  else if (azel->format == zel_core)
    i_ehdrp->e_type = ET_CORE;
  else
    i_ehdrp->e_type = ET_REL;

  const bool unknown_arch = azel->arch_info == nullptr || azel->arch_info->arch == zel_arch_unknown;
  // A generic back end names no machine of its own: what a copy took from
  // its input stays, so that the output still runs and links on that machine.
  if (bed->elf_machine_code != EM_NONE || unknown_arch)
    i_ehdrp->e_machine = unknown_arch ? EM_NONE : bed->elf_machine_code;
  i_ehdrp->e_version = bed->s->ev_current;
  i_ehdrp->e_ehsize = bed->s->sizeof_ehdr;
  i_ehdrp->e_phoff = 0;
  i_ehdrp->e_phentsize = 0;
  i_ehdrp->e_phnum = 0;
  i_ehdrp->e_entry = azel->start_address;
  i_ehdrp->e_shentsize = bed->s->sizeof_shdr;

  const std::size_t shstrtab_name = _zel_elf_strtab_add(shstrtab, ".shstrtab", false);
  const std::size_t symtab_name = _zel_elf_strtab_add(shstrtab, ".symtab", false);
  const std::size_t strtab_name = _zel_elf_strtab_add(shstrtab, ".strtab", false);
  if (shstrtab_name == ELF_STRTAB_NO_INDEX || symtab_name == ELF_STRTAB_NO_INDEX ||
      strtab_name == ELF_STRTAB_NO_INDEX)
    return false;
  t->shstrtab_hdr.sh_name = static_cast<unsigned int>(shstrtab_name);
  t->symtab_hdr.sh_name = static_cast<unsigned int>(symtab_name);
  t->strtab_hdr.sh_name = static_cast<unsigned int>(strtab_name);
  return true;
}

// Places the sections of the segments and computes the program headers.
bool assign_file_positions_for_load_sections(zel *azel) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  elf_obj_tdata *const t = elf_tdata(azel);
  output_elf_obj_tdata *const o = t->o;
  Elf_Internal_Ehdr *const i_ehdrp = &t->elf_header;
  const bool core = azel->format == zel_core;
  const bool dpaged = (azel->flags & D_PAGED) != 0;
  const unsigned int sizeof_ehdr = bed->s->sizeof_ehdr;
  const unsigned int sizeof_phdr = bed->s->sizeof_phdr;

  unsigned int alloc = 0;
  zel_vma header_pad = 0;
  for (const elf_segment_map *m = o->seg_map; m != nullptr; m = m->next) {
    ++alloc;
    if (m->header_size != 0) header_pad = m->header_size;
  }
  i_ehdrp->e_phoff = alloc != 0 ? sizeof_ehdr : 0;
  i_ehdrp->e_phentsize = alloc != 0 ? sizeof_phdr : 0;
  i_ehdrp->e_phnum = alloc;

  if (o->program_header_size == ~zel_size_type{0}) {
    o->program_header_size = zel_size_type{alloc} * sizeof_phdr;
  } else {
    ZEL_ASSERT(o->program_header_size >= zel_size_type{alloc} * sizeof_phdr);
    ZEL_ASSERT(o->program_header_size % sizeof_phdr == 0);
  }
  if (alloc == 0) {
    o->next_file_pos = sizeof_ehdr;
    return true;
  }

  const zel_size_type phdr_slots =
      std::max<zel_size_type>(o->program_header_size / sizeof_phdr, alloc);
  auto *const phdrs =
      static_cast<Elf_Internal_Phdr *>(zel_zalloc2(azel, phdr_slots, sizeof(Elf_Internal_Phdr)));
  if (phdrs == nullptr) return false;
  t->phdr = phdrs;

  zel_vma maxpagesize = dpaged ? bed->maxpagesize : 1;
  if (maxpagesize == 0) maxpagesize = 1;
  file_ptr off = sizeof_ehdr + static_cast<file_ptr>(alloc) * sizeof_phdr;
  header_pad = header_pad < static_cast<zel_vma>(off) ? 0 : header_pad - off;
  off += static_cast<file_ptr>(header_pad);

  unsigned int j = 0;
  for (elf_segment_map *m = o->seg_map; m != nullptr; m = m->next, ++j) {
    Elf_Internal_Phdr *const p = &phdrs[j];
    if (!(core && m->p_type == PT_NOTE) && m->count > 1)
      std::qsort(m->sections, m->count, sizeof(asection *), elf_sort_sections);

    p->p_type = m->p_type;
    p->p_flags = m->p_flags;
    // Headers in a segment of their own lie where its load address says.
    p->p_vaddr = m->count != 0                                        ? m->sections[0]->vma - m->p_vaddr_offset
                 : m->includes_filehdr && m->p_paddr_valid && dpaged ? m->p_paddr
                                                                     : 0;
    if (m->p_paddr_valid)
      p->p_paddr = m->p_paddr;
    else
      p->p_paddr = m->count != 0 ? m->sections[0]->lma - m->p_vaddr_offset : 0;

    if (p->p_type == PT_LOAD && dpaged) {
      // A map's own alignment replaces the page size from here on.
      if (m->p_align_valid) maxpagesize = m->p_align;
      p->p_align = maxpagesize;
      // Headers of their own may sit on a smaller page than the rest.
      if (m->count == 0 && m->includes_filehdr && m->p_paddr_valid && m->p_align != 0 &&
          m->p_align < p->p_align)
        p->p_align = m->p_align;
    } else if (m->p_align_valid) {
      p->p_align = m->p_align;
    } else if (m->count == 0) {
      p->p_align = zel_vma{1} << bed->s->log_file_align;
    } else {
      p->p_align = 0;
    }

    file_ptr off_adjust = 0;
    bool no_contents = false;
    if (p->p_type == PT_LOAD && m->count > 0) {
      zel_vma align;
      if (m->p_align_valid) {
        align = p->p_align;
      } else {
        unsigned int align_power = 0;
        for (unsigned int i = 0; i < m->count; ++i)
          align_power = std::max(align_power, m->sections[i]->alignment_power);
        align = zel_vma{1} << align_power;
        if (align < maxpagesize) align = maxpagesize;
        // A fixed-address program is loaded by pages: a section aligned far
        // beyond them aligns by its address, and its place in the file
        // needs only the page's, not a gap of the alignment's size.
        if (dpaged && (azel->flags & DYNAMIC) == 0 && align > ELF_MAX_FILE_ALIGNMENT)
          align = maxpagesize;
        // A loader that places the file anywhere keeps a section's larger
        // alignment only when the segment asks for it.
        if (dpaged && align > p->p_align) p->p_align = align;
      }
      no_contents = true;
      for (unsigned int i = 0; i < m->count; ++i) {
        asection *const sec = m->sections[i];
        if ((sec->flags & (LOAD | CONTENTS)) == 0)
          elf_section_data(sec)->this_hdr.sh_type = SHT_NOBITS;
        if (elf_section_type(sec) != SHT_NOBITS) no_contents = false;
      }
      off_adjust = static_cast<file_ptr>(vma_page_aligned_bias(p->p_vaddr, off, align));
      off = _zel_elf_advance_position(off, static_cast<zel_vma>(off_adjust));
      // A segment without file contents keeps the advance in its p_offset
      // only; the next segment does not pay for it.
      if (!no_contents) off_adjust = 0;
    }

    if (p->p_type == PT_DYNAMIC && m->count > 1 &&
        std::strcmp(m->sections[0]->name, ".dynamic") != 0) {
      _zel_error_handler(
          "%B: The first section in the PT_DYNAMIC segment is not the .dynamic section", azel);
      zel_set_error(zel_error_bad_value);
      return false;
    }
    if (p->p_type == PT_NOTE)
      for (unsigned int i = 0; i < m->count; ++i)
        elf_section_data(m->sections[i])->this_hdr.sh_type = SHT_NOTE;

    p->p_offset = 0;
    p->p_filesz = 0;
    p->p_memsz = 0;
    if (m->includes_filehdr) {
      if (!m->p_flags_valid) p->p_flags |= PF_R;
      p->p_filesz = sizeof_ehdr;
      p->p_memsz = sizeof_ehdr;
      if (m->count > 0) {
        if (p->p_vaddr < static_cast<zel_vma>(off)) {
          _zel_error_handler("%B: Not enough room for program headers, try linking with -N", azel);
          zel_set_error(zel_error_bad_value);
          return false;
        }
        p->p_vaddr -= off;
        if (!m->p_paddr_valid) p->p_paddr -= off;
      }
    }
    if (m->includes_phdrs) {
      if (!m->p_flags_valid) p->p_flags |= PF_R;
      if (!m->includes_filehdr) {
        p->p_offset = sizeof_ehdr;
        if (m->count > 0) {
          p->p_vaddr -= off - p->p_offset;
          if (!m->p_paddr_valid) p->p_paddr -= off - p->p_offset;
        }
      }
      p->p_filesz += zel_vma{alloc} * sizeof_phdr;
      p->p_memsz += zel_vma{alloc} * sizeof_phdr;
      if (m->count > 0) {
        p->p_filesz += header_pad;
        p->p_memsz += header_pad;
      }
    }

    if (p->p_type == PT_LOAD || (core && p->p_type == PT_NOTE)) {
      if (!m->includes_filehdr && !m->includes_phdrs) {
        p->p_offset = static_cast<zel_vma>(off);
      } else {
        const zel_vma adjust = static_cast<zel_vma>(off) - (p->p_offset + p->p_filesz);
        if (!no_contents) p->p_filesz += adjust;
        p->p_memsz += adjust;
      }
    }

    for (unsigned int i = 0; i < m->count; ++i) {
      asection *const sec = m->sections[i];
      Elf_Internal_Shdr *const this_hdr = &elf_section_data(sec)->this_hdr;
      const zel_vma align = zel_vma{1} << sec->alignment_power;

      if ((p->p_type == PT_LOAD || p->p_type == PT_TLS) &&
          (this_hdr->sh_type != SHT_NOBITS ||
           ((this_hdr->sh_flags & SHF_ALLOC) != 0 &&
            ((this_hdr->sh_flags & SHF_TLS) == 0 || p->p_type == PT_TLS)))) {
        const zel_vma p_start = p->p_paddr;
        const zel_vma p_end = p_start + p->p_memsz;
        const zel_vma s_start = sec->lma;
        zel_vma adjust = s_start - p_end;
        if (adjust != 0 && (s_start < p_end || p_end < p_start)) {
          _zel_error_handler("%B: section %A lma %#lx adjusted to %#lx", azel, sec,
                             static_cast<unsigned long>(s_start),
                             static_cast<unsigned long>(p_end));
          adjust = 0;
          sec->lma = p_end;
        }
        p->p_memsz += adjust;
        if (this_hdr->sh_type != SHT_NOBITS) {
          // Contents after SHT_NOBITS sections: their bytes are zeros in
          // the file, a hole that nothing writes (a damaged load address
          // asks for any number of them, which the check of the positions
          // then refuses before anything is written).
          if (p->p_filesz + adjust < p->p_memsz) adjust = p->p_memsz - p->p_filesz;
          off = _zel_elf_advance_position(off, adjust);
          p->p_filesz += adjust;
        }
      }

      if (p->p_type == PT_NOTE && core) {
        if (i == 0) {
          this_hdr->sh_offset = sec->filepos = off;
          off = _zel_elf_advance_position(off, this_hdr->sh_size);
          p->p_filesz = this_hdr->sh_size;
          p->p_memsz = 0;
          p->p_align = 1;
        } else {
          // A core file's notes are one section in its note segment.
          sec->filepos = 0;
          sec->size = 0;
          sec->flags = 0;
          continue;
        }
      } else {
        if (p->p_type == PT_LOAD) {
          this_hdr->sh_offset = sec->filepos = off;
          if (this_hdr->sh_type != SHT_NOBITS)
            off = _zel_elf_advance_position(off, this_hdr->sh_size);
        } else if (is_tbss_hdr(this_hdr) && this_hdr->sh_offset == 0) {
          // A .tbss without a PT_LOAD gets the offset it would have in an
          // empty one, which is also its PT_TLS's offset.
          const zel_vma bias = vma_page_aligned_bias(this_hdr->sh_addr, off, align);
          this_hdr->sh_offset = sec->filepos = off + static_cast<file_ptr>(bias);
        }
        if (this_hdr->sh_type != SHT_NOBITS) {
          p->p_filesz += this_hdr->sh_size;
          if ((this_hdr->sh_flags & SHF_ALLOC) != 0) p->p_memsz += this_hdr->sh_size;
        } else if ((this_hdr->sh_flags & SHF_ALLOC) != 0) {
          if (p->p_type == PT_TLS || (this_hdr->sh_flags & SHF_TLS) == 0)
            p->p_memsz += this_hdr->sh_size;
        }
        if (align > p->p_align && !m->p_align_valid && !(p->p_type == PT_LOAD && dpaged))
          p->p_align = align;
      }

      if (!m->p_flags_valid) {
        p->p_flags |= PF_R;
        if ((this_hdr->sh_flags & SHF_EXECINSTR) != 0) p->p_flags |= PF_X;
        if ((this_hdr->sh_flags & SHF_WRITE) != 0) p->p_flags |= PF_W;
      }
    }
    off -= off_adjust;

    // A 32-bit program's segment that runs past the end of memory wraps
    // onto the addresses below it (a member aligned to 2 GiB asks for it).
    if (p->p_type == PT_LOAD && !core && zel_arch_bits_per_address(azel) == 32 &&
        p->p_vaddr + p->p_memsz > (zel_vma{1} << 32)) {
      _zel_error_handler("%B: load segment [0x%lx -> 0x%lx] passes the end of the 32-bit address "
                         "space",
                         azel, static_cast<unsigned long>(p->p_vaddr),
                         static_cast<unsigned long>(p->p_vaddr + p->p_memsz));
      zel_set_error(zel_error_bad_value);
      return false;
    }

    if (p->p_type == PT_LOAD && !core) {
      // Overlays share addresses; their addresses cannot be checked.
      bool check_vma = true;
      for (unsigned int i = 1; i < m->count; ++i)
        if (m->sections[i]->vma == m->sections[i - 1]->vma && m->sections[i]->size != 0 &&
            m->sections[i - 1]->size != 0)
          check_vma = false;
      for (unsigned int i = 0; i < m->count; ++i) {
        asection *const sec = m->sections[i];
        const Elf_Internal_Shdr *const this_hdr = &elf_section_data(sec)->this_hdr;
        if (!elf_section_in_segment(this_hdr, p, check_vma, false) && !is_tbss_hdr(this_hdr)) {
          _zel_error_handler("%B: section `%A' can't be allocated in segment %d", azel, sec, j);
          print_segment_map(m);
        }
      }
    }
  }
  o->next_file_pos = off;
  return true;
}

// Defines "__ehdr_start" at the file header when the link refers to it.
void define_ehdr_start(zel *azel, zel_link_info *link_info, const elf_segment_map *headers_map,
                       zel_vma filehdr_vaddr) {
  if (link_info->hash == nullptr) return;
  zel_link_hash_entry *const h =
      zel_link_hash_lookup(link_info->hash, "__ehdr_start", false, false, true);
  if (h == nullptr) return;
  if (h->type != zel_link_hash_new && h->type != zel_link_hash_undefined &&
      h->type != zel_link_hash_undefweak && h->type != zel_link_hash_common)
    return;
  asection *s = nullptr;
  if (headers_map->count != 0) {
    s = headers_map->sections[0];
  } else {
    for (const elf_segment_map *m = elf_seg_map(azel); m != nullptr && s == nullptr; m = m->next)
      if (m->count != 0) s = m->sections[0];
  }
  h->type = zel_link_hash_defined;
  if (s != nullptr) {
    h->u.def.section = s;
    h->u.def.value = filehdr_vaddr - s->vma;
  } else {
    h->u.def.section = zel_abs_section_ptr;
    h->u.def.value = filehdr_vaddr;
  }
}

bool assign_file_positions_for_non_load_sections(zel *azel, zel_link_info *link_info) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  elf_obj_tdata *const t = elf_tdata(azel);
  Elf_Internal_Shdr **const i_shdrpp = t->elf_sect_ptr;
  const unsigned int num_sec = t->num_elf_sections;
  const bool dpaged = (azel->flags & D_PAGED) != 0;
  file_ptr off = t->o->next_file_pos;

  for (unsigned int i = 1; i < num_sec; ++i) {
    Elf_Internal_Shdr *const hdr = i_shdrpp[i];
    if (hdr == nullptr) continue;
    asection *const sec = hdr->zel_section;
    if (sec != nullptr &&
        (sec->filepos != 0 || (hdr->sh_type == SHT_NOBITS && hdr->contents == nullptr))) {
      ZEL_ASSERT(hdr->sh_offset == sec->filepos);
    } else if ((hdr->sh_flags & SHF_ALLOC) != 0) {
      if (hdr->sh_size != 0)
        _zel_error_handler("%B: warning: allocated section `%s' not in segment", azel,
                           sec != nullptr ? sec->name : "*unknown*");
      const zel_vma modulus = dpaged && hdr->sh_size != 0 ? bed->maxpagesize : hdr->sh_addralign;
      off = _zel_elf_advance_position(off, vma_page_aligned_bias(hdr->sh_addr, off, modulus));
      off = _zel_elf_assign_file_position_for_section(hdr, off, false);
    } else if (deferred_header(azel, i, hdr)) {
      hdr->sh_offset = -1;
    } else {
      off = _zel_elf_assign_file_position_for_section(hdr, off, true);
    }
  }

  // Where the file and program headers lie in memory.
  zel_vma filehdr_vaddr = 0;
  zel_vma filehdr_paddr = 0;
  zel_vma phdrs_vaddr = bed->maxpagesize + bed->s->sizeof_ehdr;
  zel_vma phdrs_paddr = 0;
  const elf_segment_map *headers_map = nullptr;
  Elf_Internal_Phdr *const phdrs = t->phdr;
  {
    unsigned int j = 0;
    for (const elf_segment_map *m = t->o->seg_map; m != nullptr; m = m->next, ++j) {
      const Elf_Internal_Phdr *const p = &phdrs[j];
      if (p->p_type != PT_LOAD) continue;
      if (m->includes_filehdr) {
        filehdr_vaddr = p->p_vaddr;
        filehdr_paddr = p->p_paddr;
      }
      if (m->includes_phdrs) {
        phdrs_vaddr = p->p_vaddr;
        phdrs_paddr = p->p_paddr;
        if (m->includes_filehdr) {
          headers_map = m;
          phdrs_vaddr += bed->s->sizeof_ehdr;
          phdrs_paddr += bed->s->sizeof_ehdr;
        }
      }
    }
  }

  if (link_info != nullptr && headers_map != nullptr)
    define_ehdr_start(azel, link_info, headers_map, filehdr_vaddr);

  unsigned int j = 0;
  for (const elf_segment_map *m = t->o->seg_map; m != nullptr; m = m->next, ++j) {
    Elf_Internal_Phdr *const p = &phdrs[j];
    if (p->p_type == PT_GNU_RELRO) {
      const Elf_Internal_Phdr *lp = nullptr;
      unsigned int k = 0;
      for (const elf_segment_map *lm = t->o->seg_map; lm != nullptr; lm = lm->next, ++k) {
        const Elf_Internal_Phdr *const cand = &phdrs[k];
        if (cand->p_type != PT_LOAD) continue;
        if (link_info != nullptr) {
          if (cand->p_vaddr < link_info->relro_end && lm->count != 0 &&
              lm->sections[0]->vma >= link_info->relro_start) {
            lp = cand;
            break;
          }
        } else if (cand->p_paddr == p->p_paddr) {
          lp = cand;
          break;
        }
      }
      if (link_info != nullptr) ZEL_ASSERT(lp != nullptr);
      if (lp != nullptr) {
        p->p_vaddr = lp->p_vaddr;
        p->p_paddr = lp->p_paddr;
        p->p_offset = lp->p_offset;
        if (link_info != nullptr)
          p->p_filesz = link_info->relro_end - lp->p_vaddr;
        else if (m->p_size_valid)
          p->p_filesz = m->p_size;
        else
          zel_abort();
        p->p_memsz = p->p_filesz;
        if (!m->p_align_valid) p->p_align = 1;
        if (!m->p_flags_valid) p->p_flags = PF_R;
      } else {
        std::memset(p, 0, sizeof *p);
        p->p_type = PT_NULL;
      }
    } else if (p->p_type == PT_GNU_STACK) {
      if (m->p_size_valid) p->p_memsz = m->p_size;
    } else if (m->count != 0) {
      if (p->p_type != PT_LOAD && !(p->p_type == PT_NOTE && azel->format == zel_core)) {
        if (m->includes_filehdr || m->includes_phdrs) {
          _zel_error_handler(
              "%B: warning: non-load segment includes file header and/or program header", azel);
          return false;
        }
        p->p_filesz = 0;
        p->p_offset = static_cast<zel_vma>(m->sections[0]->filepos);
        for (unsigned int i = m->count; i-- > 0;) {
          const asection *const sect = m->sections[i];
          const Elf_Internal_Shdr *const hdr = &elf_section_data(sect)->this_hdr;
          if (hdr->sh_type != SHT_NOBITS) {
            p->p_filesz =
                static_cast<zel_vma>(sect->filepos) - m->sections[0]->filepos + hdr->sh_size;
            break;
          }
        }
      }
    } else if (m->includes_filehdr) {
      p->p_vaddr = filehdr_vaddr;
      if (!m->p_paddr_valid) p->p_paddr = filehdr_paddr;
    } else if (m->includes_phdrs) {
      p->p_vaddr = phdrs_vaddr;
      if (!m->p_paddr_valid) p->p_paddr = phdrs_paddr;
    }
  }

  t->o->next_file_pos = off;
  return true;
}

bool assign_file_positions_except_relocs(zel *azel, zel_link_info *link_info) {
  elf_obj_tdata *const t = elf_tdata(azel);
  const elf_backend_data *const bed = get_elf_backend_data(azel);

  if ((azel->flags & (EXEC_P | DYNAMIC)) == 0 && azel->format != zel_core) {
    // No program headers: the sections follow the file header.
    file_ptr off = t->elf_header.e_ehsize;
    for (unsigned int i = 1; i < t->num_elf_sections; ++i) {
      Elf_Internal_Shdr *const hdr = t->elf_sect_ptr[i];
      if (hdr == nullptr) continue;
      if (deferred_header(azel, i, hdr))
        hdr->sh_offset = -1;
      else
        off = _zel_elf_assign_file_position_for_section(hdr, off, true);
    }
    t->o->next_file_pos = off;
    return true;
  }

  if (link_info == nullptr && !_zel_elf_map_sections_to_segments(azel, nullptr)) return false;
  if (!assign_file_positions_for_load_sections(azel)) return false;
  if (!assign_file_positions_for_non_load_sections(azel, link_info)) return false;
  if (bed->elf_backend_modify_program_headers != nullptr &&
      !bed->elf_backend_modify_program_headers(azel, link_info))
    return false;

  const unsigned int num_phdrs =
      static_cast<unsigned int>(t->o->program_header_size / bed->s->sizeof_phdr);
  if (link_info != nullptr && link_info->type == type_pie) {
    // A position-independent executable linked at a fixed address is an
    // ordinary executable.
    bool have_load = false;
    zel_vma lowest = ~zel_vma{0};
    for (unsigned int i = 0; i < t->elf_header.e_phnum; ++i)
      if (t->phdr[i].p_type == PT_LOAD) {
        have_load = true;
        lowest = std::min(lowest, t->phdr[i].p_vaddr);
      }
    if (!have_load || lowest != 0) t->elf_header.e_type = ET_EXEC;
  }

  if (num_phdrs != 0) {
    // Room was set aside for headers that were never made: a damaged
    // input's layout, refused rather than written from nothing.
    if (t->phdr == nullptr) {
      zel_set_error(zel_error_bad_value);
      return false;
    }
    if (zel_seek(azel, bed->s->sizeof_ehdr, SEEK_SET) != 0 ||
        bed->s->write_out_phdrs(azel, t->phdr, num_phdrs) != 0)
      return false;
  }
  return true;
}

}  // namespace

file_ptr _zel_elf_advance_position(file_ptr offset, zel_vma by) {
  file_ptr result;
  if (offset < 0 || by > static_cast<zel_vma>(INT64_MAX) ||
      __builtin_add_overflow(offset, static_cast<file_ptr>(by), &result))
    return ELF_POSITION_OVERFLOW;
  return result;
}

file_ptr _zel_elf_assign_file_position_for_section(Elf_Internal_Shdr *i_shdrp, file_ptr offset,
                                                   bool align) {
  if (offset < 0) offset = ELF_POSITION_OVERFLOW;
  if (offset >= 0 && align && i_shdrp->sh_addralign > 1) {
    const auto uoff = static_cast<zel_vma>(offset);
    // A larger alignment, kept in the header, would only leave a gap of
    // its size in the file.
    const zel_vma alignment = std::min(i_shdrp->sh_addralign, ELF_MAX_FILE_ALIGNMENT);
    const zel_vma rounded = (uoff + alignment - 1) & ~(alignment - 1);
    offset = rounded < uoff || rounded > static_cast<zel_vma>(INT64_MAX)
                 ? ELF_POSITION_OVERFLOW
                 : static_cast<file_ptr>(rounded);
  }
  i_shdrp->sh_offset = offset;
  if (i_shdrp->zel_section != nullptr) i_shdrp->zel_section->filepos = offset;
  // Sizes come from the input as they stand; their sum is checked.
  if (i_shdrp->sh_type != SHT_NOBITS) offset = _zel_elf_advance_position(offset, i_shdrp->sh_size);
  return offset;
}

namespace {

// A header's name for messages, also for the headers that have no section.
std::string header_name(zel *azel, const Elf_Internal_Shdr *hdr) {
  if (hdr->zel_section != nullptr) return hdr->zel_section->name;
  elf_obj_tdata *const t = elf_tdata(azel);
  if (hdr == &t->symtab_hdr) return ".symtab";
  if (hdr == &t->strtab_hdr) return ".strtab";
  if (hdr == &t->shstrtab_hdr) return ".shstrtab";
  for (asection *sec = azel->sections; sec != nullptr; sec = sec->next) {
    const zel_elf_section_data *const d = elf_section_data(sec);
    if (hdr == d->rel.hdr) return std::string(".rel") + sec->name;
    if (hdr == d->rela.hdr) return std::string(".rela") + sec->name;
  }
  return "*unknown*";
}

}  // namespace

bool _zel_elf_layout_fits(zel *azel, bool header_table) {
  elf_obj_tdata *const t = elf_tdata(azel);
  const zel_vma limit = get_elf_backend_data(azel)->s->arch_size == 32
                            ? zel_vma{UINT32_MAX}
                            : static_cast<zel_vma>(INT64_MAX);
  const auto fits = [limit](file_ptr offset, zel_vma size) {
    return offset >= 0 && static_cast<zel_vma>(offset) <= limit && size <= limit &&
           size <= limit - static_cast<zel_vma>(offset);
  };
  for (unsigned int i = 1; i < t->num_elf_sections; ++i) {
    const Elf_Internal_Shdr *const hdr = t->elf_sect_ptr[i];
    // Headers placed only when the file is written are checked then.
    if (hdr == nullptr || hdr->sh_offset == -1) continue;
    const zel_vma size = hdr->sh_type == SHT_NOBITS ? 0 : hdr->sh_size;
    if (fits(hdr->sh_offset, size) && hdr->sh_size <= limit) continue;
    _zel_error_handler("%B: section `%s' does not fit in the file: offset %#lx, size %#lx", azel,
                       header_name(azel, hdr).c_str(), static_cast<unsigned long>(hdr->sh_offset),
                       static_cast<unsigned long>(hdr->sh_size));
    zel_set_error(zel_error_file_too_big);
    return false;
  }
  if (header_table) {
    const Elf_Internal_Ehdr &ehdr = t->elf_header;
    const zel_vma table = zel_vma{ehdr.e_shnum} * ehdr.e_shentsize;
    if (ehdr.e_shoff > static_cast<zel_vma>(INT64_MAX) ||
        !fits(static_cast<file_ptr>(ehdr.e_shoff), table)) {
      _zel_error_handler("%B: the section header table does not fit in the file: offset %#lx", azel,
                         static_cast<unsigned long>(ehdr.e_shoff));
      zel_set_error(zel_error_file_too_big);
      return false;
    }
  }
  return true;
}

bool elf_section_in_segment(const Elf_Internal_Shdr *hdr, const Elf_Internal_Phdr *phdr,
                            bool check_vma, bool strict) {
  const zel_vma p_type = phdr->p_type;
  const bool tls = (hdr->sh_flags & SHF_TLS) != 0;
  const bool alloc = (hdr->sh_flags & SHF_ALLOC) != 0;
  const bool nobits = hdr->sh_type == SHT_NOBITS;
  const zel_size_type size = is_tbss_hdr(hdr) && p_type != PT_TLS ? 0 : hdr->sh_size;
  const auto sh_offset = static_cast<zel_vma>(hdr->sh_offset);

  if (tls) {
    if (p_type != PT_TLS && p_type != PT_GNU_RELRO && p_type != PT_LOAD) return false;
  } else if (p_type == PT_TLS || p_type == PT_PHDR) {
    return false;
  }
  if (!alloc && (p_type == PT_LOAD || p_type == PT_DYNAMIC || p_type == PT_GNU_EH_FRAME ||
                 p_type == PT_GNU_RELRO || p_type == PT_GNU_STACK))
    return false;
  if (!nobits) {
    if (sh_offset < phdr->p_offset) return false;
    const zel_vma within = sh_offset - phdr->p_offset;
    if (strict && (phdr->p_filesz == 0 || within > phdr->p_filesz - 1)) return false;
    if (within > phdr->p_filesz || size > phdr->p_filesz - within) return false;
  }
  if (check_vma && alloc) {
    if (hdr->sh_addr < phdr->p_vaddr) return false;
    const zel_vma within = hdr->sh_addr - phdr->p_vaddr;
    if (strict && (phdr->p_memsz == 0 || within > phdr->p_memsz - 1)) return false;
    if (within > phdr->p_memsz || size > phdr->p_memsz - within) return false;
  }
  if (p_type == PT_DYNAMIC && phdr->p_memsz != 0 && size == 0) {
    const bool in_file =
        nobits || (sh_offset > phdr->p_offset && sh_offset - phdr->p_offset < phdr->p_filesz);
    const bool in_memory =
        !alloc || (hdr->sh_addr > phdr->p_vaddr && hdr->sh_addr - phdr->p_vaddr < phdr->p_memsz);
    if (!in_file || !in_memory) return false;
  }
  return true;
}

namespace {

bool compute_section_file_positions(zel *azel, zel_link_info *link_info) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  elf_obj_tdata *const t = elf_tdata(azel);

  if (bed->elf_backend_begin_write_processing != nullptr)
    bed->elf_backend_begin_write_processing(azel, link_info);
  if (!prep_headers(azel)) return false;
  if (bed->elf_backend_post_process_headers != nullptr)
    bed->elf_backend_post_process_headers(azel, link_info);

  fake_section_arg fsargs{link_info, false};
  zel_map_over_sections(azel, elf_fake_sections, &fsargs);
  if (fsargs.failed) return false;
  if (!assign_section_numbers(azel, link_info)) return false;

  // A linked output's symbol table is written by the final link.
  const bool need_symtab =
      link_info == nullptr &&
      (zel_get_symcount(azel) > 0 || (azel->flags & (HAS_RELOC | EXEC_P | DYNAMIC)) == HAS_RELOC);
  elf_strtab_hash *strtab = nullptr;
  if (need_symtab && !swap_out_syms(azel, &strtab, (azel->flags & (EXEC_P | DYNAMIC)) == 0))
    return false;

  if (link_info == nullptr) {
    bool failed = false;
    zel_map_over_sections(azel, zel_elf_set_group_contents, &failed);
    if (failed) {
      _zel_elf_strtab_free(strtab);
      return false;
    }
  }

  Elf_Internal_Shdr *const shstrtab_hdr = &t->shstrtab_hdr;
  shstrtab_hdr->sh_type = SHT_STRTAB;
  shstrtab_hdr->sh_flags = bed->elf_strtab_flags;
  shstrtab_hdr->sh_addr = 0;
  shstrtab_hdr->sh_entsize = 0;
  shstrtab_hdr->sh_link = 0;
  shstrtab_hdr->sh_info = 0;
  shstrtab_hdr->sh_addralign = 1;

  if (!assign_file_positions_except_relocs(azel, link_info)) {
    _zel_elf_strtab_free(strtab);
    return false;
  }

  if (need_symtab) {
    file_ptr off = t->o->next_file_pos;
    off = _zel_elf_assign_file_position_for_section(&t->symtab_hdr, off, true);
    if (elf_section_list *const shndx = t->symtab_shndx_list;
        shndx != nullptr && shndx->hdr.sh_size != 0)
      off = _zel_elf_assign_file_position_for_section(&shndx->hdr, off, true);
    off = _zel_elf_assign_file_position_for_section(&t->strtab_hdr, off, true);
    t->o->next_file_pos = off;
  }
  // Nothing is written at a position that the file cannot hold.
  if (!_zel_elf_layout_fits(azel, false)) {
    _zel_elf_strtab_free(strtab);
    return false;
  }

  if (need_symtab) {
    const bool ok = zel_seek(azel, t->strtab_hdr.sh_offset, SEEK_SET) == 0 &&
                    _zel_elf_strtab_emit(azel, strtab);
    _zel_elf_strtab_free(strtab);
    if (!ok) return false;
  }

  azel->output_has_begun = 1;
  return true;
}

}  // namespace

bool _zel_elf_compute_section_file_positions(zel *azel, zel_link_info *link_info) {
  if (azel->output_has_begun) return true;
  output_elf_obj_tdata *const o = elf_tdata(azel)->o;
  if (o->layout_error != zel_error_no_error) {
    zel_set_error(o->layout_error);
    return false;
  }
  if (compute_section_file_positions(azel, link_info)) return true;
  o->layout_error = zel_get_error() != zel_error_no_error ? zel_get_error() : zel_error_bad_value;
  return false;
}
