// ELF relocations: reading REL and RELA sections into library relocations,
// the dynamic relocations, writing an output section's relocations, the
// generic ELF howto function and the local-symbol helpers of a link.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "elf-read.h"

elf_reloc_services _zel_elf_reloc_services = {};

namespace {

zel_size_type entry_count(const Elf_Internal_Shdr *hdr) {
  return hdr == nullptr || hdr->sh_entsize == 0 ? 0 : hdr->sh_size / hdr->sh_entsize;
}

// A MIPS64 little-endian relocation stores its symbol first and its type
// bytes after it, so its info word read in the file's byte order has the
// two halves swapped. Without a MIPS back end of its own, a file of that
// machine is read and written through a generic vector, which turns the
// word into the usual form (symbol above, the type bytes as a big-endian
// MIPS64 file holds them below) and back.
bool mips64_little_generic(zel *azel) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  return bed->elf_machine_code == EM_NONE && bed->s->arch_size == 64 &&
         azel->xvec->byteorder == ZEL_ENDIAN_LITTLE && elf_tdata(azel) != nullptr &&
         elf_elfheader(azel)->e_machine == EM_MIPS;
}

std::uint32_t byte_reversed(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

zel_vma mips64_little_info_in(zel_vma raw) {
  return (raw & 0xffffffff) << 32 | byte_reversed(static_cast<std::uint32_t>(raw >> 32));
}

zel_vma mips64_little_info_out(zel_vma info) {
  return static_cast<zel_vma>(byte_reversed(static_cast<std::uint32_t>(info))) << 32 | info >> 32;
}

zel_vma symbol_index_of(const elf_size_info *s, zel_vma r_info) {
  return s->arch_size == 32 ? ELF32_R_SYM(r_info) : ELF64_R_SYM(r_info);
}

zel_vma make_info(const elf_size_info *s, zel_vma symbol, unsigned int type) {
  return s->arch_size == 32 ? ELF32_R_INFO(symbol, type) : ELF64_R_INFO(symbol, type);
}

// Reads `count` entries of one relocation section into `relents`.
bool slurp_reloc_section(zel *azel, asection *asect, const Elf_Internal_Shdr *rel_hdr,
                         zel_size_type count, arelent *relents, asymbol **symbols,
                         bool dynamic) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  const zel_size_type entsize = rel_hdr->sh_entsize;
  // Only the two record sizes can be converted; anything else would read
  // past the entries.
  if (entsize != bed->s->sizeof_rel && entsize != bed->s->sizeof_rela) {
    zel_set_error(zel_error_bad_value);
    return false;
  }
  zel_byte *const native = elf_read_block(azel, rel_hdr->sh_offset, count * entsize);
  if (native == nullptr) return false;
  elf_free_on_exit free_native{native};

  const bool rela = entsize == bed->s->sizeof_rela;
  const bool mips64_little = mips64_little_generic(azel);
  const zel_vma symcount = dynamic ? azel->dynsymcount : azel->symcount;
  const zel_vma bias =
      !dynamic && (azel->flags & (EXEC_P | DYNAMIC)) != 0 ? asect->vma : 0;
  for (zel_size_type i = 0; i < count; ++i) {
    Elf_Internal_Rela rela_entry;
    if (rela)
      bed->s->swap_reloca_in(azel, native + i * entsize, &rela_entry);
    else
      bed->s->swap_reloc_in(azel, native + i * entsize, &rela_entry);
    if (mips64_little) rela_entry.r_info = mips64_little_info_in(rela_entry.r_info);

    arelent *const relent = &relents[i];
    relent->address = rela_entry.r_offset - bias;
    const zel_vma symndx = symbol_index_of(bed->s, rela_entry.r_info);
    if (symndx == STN_UNDEF) {
      relent->sym_ptr_ptr = zel_abs_section_ptr->symbol_ptr_ptr;
    } else if (symndx > symcount || symbols == nullptr) {
      _zel_error_handler("%s(%s): relocation %d has invalid symbol index %ld", azel->filename,
                         asect->name, static_cast<int>(i), static_cast<long>(symndx));
      relent->sym_ptr_ptr = zel_abs_section_ptr->symbol_ptr_ptr;
    } else {
      relent->sym_ptr_ptr = symbols + symndx - 1;
    }
    relent->addend = rela_entry.r_addend;
    relent->howto = nullptr;
    if (rela && bed->elf_info_to_howto != nullptr)
      bed->elf_info_to_howto(azel, relent, &rela_entry);
    else if (bed->elf_info_to_howto_rel != nullptr)
      bed->elf_info_to_howto_rel(azel, relent, &rela_entry);
    else if (bed->elf_info_to_howto != nullptr)
      bed->elf_info_to_howto(azel, relent, &rela_entry);
  }
  return true;
}

bool slurp_reloc_table(zel *azel, asection *asect, asymbol **symbols, bool dynamic) {
  if (asect->relocation != nullptr) return true;
  const zel_elf_section_data *const d = elf_section_data(asect);
  const Elf_Internal_Shdr *rel_hdr;
  const Elf_Internal_Shdr *rela_hdr;
  zel_size_type rel_count, rela_count;
  if (!dynamic) {
    if ((asect->flags & RELOC) == 0 || asect->reloc_count == 0) return true;
    rel_hdr = d->rel.hdr;
    rela_hdr = d->rela.hdr;
    rel_count = entry_count(rel_hdr);
    rela_count = entry_count(rela_hdr);
    if (asect->reloc_count != rel_count + rela_count) return false;
    ZEL_ASSERT((rel_hdr != nullptr && asect->rel_filepos == rel_hdr->sh_offset) ||
               (rela_hdr != nullptr && asect->rel_filepos == rela_hdr->sh_offset));
  } else {
    if (asect->size == 0) return true;
    rel_hdr = &d->this_hdr;
    rel_count = entry_count(rel_hdr);
    rela_hdr = nullptr;
    rela_count = 0;
  }

  // The entries must be in the file before their records are allocated.
  for (const Elf_Internal_Shdr *hdr : {rel_hdr, rela_hdr})
    if (hdr != nullptr && entry_count(hdr) != 0 &&
        !elf_range_in_file(azel, hdr->sh_offset, entry_count(hdr) * hdr->sh_entsize))
      return false;

  auto *const relents =
      static_cast<arelent *>(zel_alloc2(azel, rel_count + rela_count, sizeof(arelent)));
  if (relents == nullptr) return false;
  if (rel_count != 0 &&
      !slurp_reloc_section(azel, asect, rel_hdr, rel_count, relents, symbols, dynamic))
    return false;
  if (rela_count != 0 && !slurp_reloc_section(azel, asect, rela_hdr, rela_count,
                                              relents + rel_count, symbols, dynamic))
    return false;
  asect->relocation = relents;
  return true;
}

// The sections that hold relocations against the dynamic symbol table.
bool is_dynamic_reloc_section(zel *azel, const asection *sec) {
  const Elf_Internal_Shdr &hdr = elf_section_data(sec)->this_hdr;
  return hdr.sh_link == elf_dynsymtab(azel) &&
         (hdr.sh_type == SHT_REL || hdr.sh_type == SHT_RELA);
}

void write_relocs(zel *azel, asection *sec, void *data) {
  bool *const failedp = static_cast<bool *>(data);
  if (*failedp) return;
  if ((sec->flags & RELOC) == 0 || sec->reloc_count == 0 || sec->orelocation == nullptr) return;

  const elf_backend_data *const bed = get_elf_backend_data(azel);
  zel_elf_section_data *const d = elf_section_data(sec);
  Elf_Internal_Shdr *const rela_hdr = d->rela.hdr != nullptr ? d->rela.hdr : d->rel.hdr;
  if (rela_hdr == nullptr) {
    *failedp = true;
    return;
  }

  void (*swap_out)(zel *, const Elf_Internal_Rela *, zel_byte *);
  zel_size_type extsize;
  if (rela_hdr->sh_type == SHT_RELA) {
    swap_out = bed->s->swap_reloca_out;
    extsize = bed->s->sizeof_rela;
  } else if (rela_hdr->sh_type == SHT_REL) {
    swap_out = bed->s->swap_reloc_out;
    extsize = bed->s->sizeof_rel;
  } else {
    zel_abort();
  }

  rela_hdr->sh_size = rela_hdr->sh_entsize * sec->reloc_count;
  rela_hdr->contents = static_cast<unsigned char *>(zel_alloc(azel, rela_hdr->sh_size));
  if (rela_hdr->contents == nullptr) {
    *failedp = true;
    return;
  }

  const zel_vma addr_offset = (azel->flags & (EXEC_P | DYNAMIC)) != 0 ? sec->vma : 0;
  const bool mips64_little = mips64_little_generic(azel);
  const asymbol *last_sym = nullptr;
  int last_sym_idx = 0;
  zel_byte *dst = rela_hdr->contents;
  for (unsigned int idx = 0; idx < sec->reloc_count; ++idx, dst += extsize) {
    arelent *const ptr = sec->orelocation[idx];
    asymbol *sym = *ptr->sym_ptr_ptr;
    int n;
    if (sym == last_sym) {
      n = last_sym_idx;
    } else if (zel_is_abs_section(sym->section) && sym->value == 0) {
      n = STN_UNDEF;
    } else {
      last_sym = sym;
      n = _zel_elf_reloc_services.symbol_from_zel_symbol != nullptr
              ? _zel_elf_reloc_services.symbol_from_zel_symbol(azel, &sym)
              : -1;
      if (n < 0) {
        *failedp = true;
        return;
      }
      last_sym_idx = n;
    }
    const zel *const owner = (*ptr->sym_ptr_ptr)->the_zel;
    if (owner != nullptr && owner->xvec != azel->xvec &&
        (_zel_elf_reloc_services.validate_reloc == nullptr ||
         !_zel_elf_reloc_services.validate_reloc(azel, ptr))) {
      *failedp = true;
      return;
    }
    if (ptr->howto == nullptr) {
      zel_set_error(zel_error_bad_value);
      *failedp = true;
      return;
    }
    Elf_Internal_Rela src;
    src.r_offset = ptr->address + addr_offset;
    src.r_info = make_info(bed->s, static_cast<zel_vma>(n), ptr->howto->type);
    if (mips64_little) src.r_info = mips64_little_info_out(src.r_info);
    src.r_addend = ptr->addend;
    swap_out(azel, &src, dst);
  }
}

}  // namespace

bool zel_elf32_slurp_reloc_table(zel *azel, asection *asect, asymbol **symbols, bool dynamic) {
  return slurp_reloc_table(azel, asect, symbols, dynamic);
}

bool zel_elf64_slurp_reloc_table(zel *azel, asection *asect, asymbol **symbols, bool dynamic) {
  return slurp_reloc_table(azel, asect, symbols, dynamic);
}

long _zel_elf_get_reloc_upper_bound(zel *azel, asection *asect) {
  // A count that the file cannot hold is refused rather than handed on as
  // an allocation size.
  const zel_elf_section_data *const d = elf_section_data(asect);
  if (d != nullptr && azel->direction != write_direction)
    for (const Elf_Internal_Shdr *hdr : {d->rel.hdr, d->rela.hdr})
      if (hdr != nullptr && !elf_range_in_file(azel, hdr->sh_offset, hdr->sh_size)) return -1;
  return static_cast<long>((asect->reloc_count + 1UL) * sizeof(arelent *));
}

long _zel_elf_canonicalize_reloc(zel *azel, asection *section, arelent **relptr,
                                 asymbol **symbols) {
  if (!get_elf_backend_data(azel)->s->slurp_reloc_table(azel, section, symbols, false)) return -1;
  const arelent *tblptr = section->relocation;
  for (unsigned int i = 0; i < section->reloc_count; ++i) *relptr++ = const_cast<arelent *>(tblptr++);
  *relptr = nullptr;
  return section->reloc_count;
}

long _zel_elf_get_dynamic_reloc_upper_bound(zel *azel) {
  if (elf_dynsymtab(azel) == 0) {
    zel_set_error(zel_error_invalid_operation);
    return -1;
  }
  zel_size_type count = 1;
  for (asection *s = azel->sections; s != nullptr; s = s->next) {
    if (!is_dynamic_reloc_section(azel, s)) continue;
    const Elf_Internal_Shdr &hdr = elf_section_data(s)->this_hdr;
    // A size that the file cannot hold is refused rather than handed on as
    // an allocation size.
    if (!elf_range_in_file(azel, hdr.sh_offset, hdr.sh_size)) return -1;
    count += entry_count(&hdr);
  }
  return static_cast<long>(count * sizeof(arelent *));
}

long _zel_elf_canonicalize_dynamic_reloc(zel *azel, arelent **storage, asymbol **syms) {
  if (elf_dynsymtab(azel) == 0) {
    zel_set_error(zel_error_invalid_operation);
    return -1;
  }
  bool (*const slurp)(zel *, asection *, asymbol **, bool) =
      get_elf_backend_data(azel)->s->slurp_reloc_table;
  long ret = 0;
  for (asection *s = azel->sections; s != nullptr; s = s->next) {
    if (!is_dynamic_reloc_section(azel, s)) continue;
    if (!slurp(azel, s, syms, true)) return -1;
    const zel_size_type count = entry_count(&elf_section_data(s)->this_hdr);
    arelent *p = s->relocation;
    for (zel_size_type i = 0; i < count; ++i) *storage++ = p++;
    ret += static_cast<long>(count);
  }
  *storage = nullptr;
  return ret;
}

void zel_elf32_write_relocs(zel *azel, asection *sec, void *data) {
  write_relocs(azel, sec, data);
}

void zel_elf64_write_relocs(zel *azel, asection *sec, void *data) {
  write_relocs(azel, sec, data);
}

zel_reloc_status_type zel_elf_generic_reloc(zel *, arelent *reloc_entry, asymbol *symbol, void *,
                                            asection *input_section, zel *output_zel, char **) {
  if (output_zel != nullptr && (symbol->flags & SYM_SECTION_SYM) == 0 &&
      (!reloc_entry->howto->partial_inplace || reloc_entry->addend == 0)) {
    reloc_entry->address += input_section->output_offset;
    return zel_reloc_ok;
  }
  return zel_reloc_continue;
}

zel_vma _zel_elf_rela_local_sym(zel *azel, Elf_Internal_Sym *sym, asection **psec,
                                Elf_Internal_Rela *rel) {
  asection *sec = *psec;
  const zel_vma relocation = sec->output_section->vma + sec->output_offset + sym->st_value;
  if ((sec->flags & MERGE) != 0 && ELF_ST_TYPE(sym->st_info) == STT_SECTION &&
      sec->sec_info_type == SEC_INFO_TYPE_MERGE &&
      _zel_elf_reloc_services.merged_section_offset != nullptr) {
    rel->r_addend = _zel_elf_reloc_services.merged_section_offset(
        azel, psec, elf_section_data(sec)->sec_info, sym->st_value + rel->r_addend);
    if (sec != *psec) {
      // The merged copy lives in a section that was kept instead.
      if ((sec->flags & EXCLUDE) != 0) sec->kept_section = *psec;
      sec = *psec;
    }
    rel->r_addend -= relocation;
    rel->r_addend += sec->output_section->vma + sec->output_offset;
  }
  return relocation;
}

zel_vma _zel_elf_rel_local_sym(zel *azel, Elf_Internal_Sym *sym, asection **psec,
                               zel_vma addend) {
  asection *const sec = *psec;
  if (sec->sec_info_type != SEC_INFO_TYPE_MERGE ||
      _zel_elf_reloc_services.merged_section_offset == nullptr)
    return sym->st_value + addend;
  return _zel_elf_reloc_services.merged_section_offset(azel, psec, elf_section_data(sec)->sec_info,
                                                       sym->st_value + addend);
}

zel_vma _zel_elf_section_offset(zel *azel, zel_link_info *info, asection *sec, zel_vma offset) {
  switch (sec->sec_info_type) {
    case SEC_INFO_TYPE_STABS:
      if (_zel_elf_reloc_services.stab_section_offset != nullptr)
        return _zel_elf_reloc_services.stab_section_offset(sec, elf_section_data(sec)->sec_info,
                                                           offset);
      return offset;
    case SEC_INFO_TYPE_EH_FRAME:
      if (_zel_elf_reloc_services.eh_frame_section_offset != nullptr)
        return _zel_elf_reloc_services.eh_frame_section_offset(azel, info, sec, offset);
      return offset;
    default:
      if ((sec->flags & ELF_REVERSE_COPY) != 0) {
        constexpr unsigned int BITS_PER_BYTE = 8;
        const zel_vma address_size = get_elf_backend_data(azel)->s->arch_size / BITS_PER_BYTE;
        const unsigned int octets = zel_octets_per_byte(azel);
        offset = (sec->size - address_size) / (octets == 0 ? 1 : octets) - offset;
      }
      return offset;
  }
}
