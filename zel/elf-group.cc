// ELF section groups and linked sections: reading the group sections the
// first time a member is made, placing each member in its group's ring with
// the signature name, and checking groups and SHF_LINK_ORDER links once all
// headers are built.
#include "elf-internal.h"

namespace {

constexpr zel_size_type GROUP_WORD = 4;
constexpr zel_size_type MIN_GROUP_SIZE = 2 * GROUP_WORD;

bool is_valid_group(const Elf_Internal_Shdr *shdr) {
  return shdr->sh_type == SHT_GROUP && shdr->sh_size >= MIN_GROUP_SIZE &&
         shdr->sh_entsize == GROUP_WORD && shdr->sh_size % GROUP_WORD == 0;
}

// Reads one group section into its host array; false drops the group.
bool read_group(zel *azel, Elf_Internal_Shdr *shdr) {
  const zel_size_type count = shdr->sh_size / GROUP_WORD;
  // The words must be in the file before room is made for them.
  if (shdr->sh_offset < 0 || !zel_range_fits(static_cast<zel_size_type>(shdr->sh_offset),
                                             shdr->sh_size, _zel_elf_file_size(azel))) {
    _zel_error_handler("%B: invalid size field in group section header: 0x%lx", azel,
                       static_cast<unsigned long>(shdr->sh_size));
    zel_set_error(zel_error_bad_value);
    return false;
  }
  auto *const entries =
      static_cast<elf_group_entry *>(zel_zalloc2(azel, count, sizeof(elf_group_entry)));
  if (entries == nullptr) {
    _zel_error_handler("%B: corrupt size field in group section header: 0x%lx", azel,
                       static_cast<unsigned long>(shdr->sh_size));
    zel_set_error(zel_error_bad_value);
    return false;
  }
  auto *const words = static_cast<zel_byte *>(zel_alloc(azel, shdr->sh_size));
  if (words == nullptr || zel_seek(azel, shdr->sh_offset, SEEK_SET) != 0 ||
      zel_bread(words, shdr->sh_size, azel) != shdr->sh_size) {
    _zel_error_handler("%B: invalid size field in group section header: 0x%lx", azel,
                       static_cast<unsigned long>(shdr->sh_size));
    zel_set_error(zel_error_bad_value);
    zel_release(azel, entries);
    return false;
  }
  const unsigned int num = elf_numsections(azel);
  for (zel_size_type n = count; n-- > 1;) {
    unsigned int idx = static_cast<unsigned int>(azel->xvec->zel_h_getx32(words + n * GROUP_WORD));
    if (idx >= num) {
      _zel_error_handler("%B: invalid SHT_GROUP entry", azel);
      idx = 0;
    }
    entries[n].shdr = elf_elfsections(azel)[idx];
  }
  entries[0].flags = static_cast<unsigned int>(azel->xvec->zel_h_getx32(words));
  shdr->contents = reinterpret_cast<unsigned char *>(entries);
  if (shdr->zel_section != nullptr && (entries[0].flags & GRP_COMDAT) != 0)
    shdr->zel_section->flags |= LINK_ONCE | LINK_ONCE_DISCARD;
  return true;
}

bool read_groups(zel *azel) {
  elf_obj_tdata *const tdata = elf_tdata(azel);
  const unsigned int num = elf_numsections(azel);
  unsigned int valid = 0;
  for (unsigned int i = 0; i < num; ++i)
    if (is_valid_group(tdata->elf_sect_ptr[i])) ++valid;
  if (valid == 0) {
    tdata->num_group = -1;
    return true;
  }
  tdata->group_sect_ptr =
      static_cast<Elf_Internal_Shdr **>(zel_zalloc2(azel, valid, sizeof(Elf_Internal_Shdr *)));
  if (tdata->group_sect_ptr == nullptr) return false;
  int kept = 0;
  for (unsigned int i = 0; i < num; ++i) {
    Elf_Internal_Shdr *const shdr = tdata->elf_sect_ptr[i];
    if (!is_valid_group(shdr)) continue;
    if (read_group(azel, shdr)) tdata->group_sect_ptr[kept++] = shdr;
  }
  tdata->num_group = kept;
  if (kept == 0) {
    tdata->group_sect_ptr = nullptr;
    tdata->num_group = -1;
    _zel_error_handler("%B: no valid group sections found", azel);
    zel_set_error(zel_error_bad_value);
  }
  return true;
}

// The signature of a group: the name of the symbol its header names.
const char *group_signature(zel *azel, const Elf_Internal_Shdr *ghdr) {
  elf_obj_tdata *const tdata = elf_tdata(azel);
  const unsigned int num = elf_numsections(azel);
  if (ghdr->sh_link >= num || tdata->elf_sect_ptr[ghdr->sh_link]->sh_type != SHT_SYMTAB)
    return nullptr;
  if (!zel_section_from_shdr(azel, ghdr->sh_link)) return nullptr;
  Elf_Internal_Sym isym;
  sym_cache cache{};
  const Elf_Internal_Sym *const sym = zel_sym_from_r_symndx(&cache, azel, ghdr->sh_info);
  if (sym == nullptr) return nullptr;
  isym = *sym;
  // A section symbol is named by its section.
  if (isym.st_name == 0 && ELF_ST_TYPE(isym.st_info) == STT_SECTION) {
    if (isym.st_shndx >= num) return nullptr;
    return zel_elf_string_from_elf_section(azel, tdata->elf_header.e_shstrndx,
                                           tdata->elf_sect_ptr[isym.st_shndx]->sh_name);
  }
  if (isym.st_name > UINT32_MAX) return nullptr;
  return zel_elf_string_from_elf_section(azel, tdata->symtab_hdr.sh_link,
                                         static_cast<unsigned int>(isym.st_name));
}

}  // namespace

bool _zel_elf_setup_group(zel *azel, Elf_Internal_Shdr *hdr, asection *newsect) {
  elf_obj_tdata *const tdata = elf_tdata(azel);
  if (tdata->num_group == 0 && !read_groups(azel)) return false;

  zel_elf_section_data *const esd = elf_section_data(newsect);
  for (int g = 0; tdata->num_group > 0 && g < tdata->num_group; ++g) {
    Elf_Internal_Shdr *const ghdr = tdata->group_sect_ptr[g];
    const auto *const entries = reinterpret_cast<const elf_group_entry *>(ghdr->contents);
    const zel_size_type count = ghdr->sh_size / GROUP_WORD;
    bool member = false;
    for (zel_size_type n = 1; n < count && !member; ++n) member = entries[n].shdr == hdr;
    if (!member) continue;

    asection *ring = nullptr;
    for (zel_size_type n = 1; n < count && ring == nullptr; ++n) {
      asection *const s = entries[n].shdr->zel_section;
      if (s != nullptr && s != newsect && elf_next_in_group(s) != nullptr) ring = s;
    }
    if (ring != nullptr) {
      esd->group.name = elf_group_name(ring);
      esd->next_in_group = elf_next_in_group(ring);
      elf_section_data(ring)->next_in_group = newsect;
    } else {
      const char *const signature = group_signature(azel, ghdr);
      if (signature == nullptr) return false;
      esd->group.name = signature;
      esd->next_in_group = newsect;
    }
    if (ghdr->zel_section != nullptr) elf_section_data(ghdr->zel_section)->next_in_group = newsect;
    break;
  }
  if (esd->group.name == nullptr) {
    _zel_error_handler("%B: no group info for section %A", azel, newsect);
    return false;
  }
  return true;
}

bool _zel_elf_setup_sections(zel *azel, bool link_orders) {
  elf_obj_tdata *const tdata = elf_tdata(azel);
  const unsigned int num = elf_numsections(azel);
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  bool result = true;

  // A section's header is a copy of the file's: without a header that asks
  // for a link order the sections' records are not visited.
  for (asection *s = link_orders ? azel->sections : nullptr; s != nullptr; s = s->next) {
    zel_elf_section_data *const esd = elf_section_data(s);
    if ((esd->this_hdr.sh_flags & SHF_LINK_ORDER) == 0) continue;
    const unsigned int link = esd->this_hdr.sh_link;
    if (link == 0) {
      if (bed->link_order_error_handler != nullptr)
        bed->link_order_error_handler("%B: warning: sh_link not set for section `%A'", azel, s);
      continue;
    }
    asection *const linked = link < num ? tdata->elf_sect_ptr[link]->zel_section : nullptr;
    if (linked == nullptr) {
      _zel_error_handler("%B: sh_link [%d] in section `%A' is incorrect", azel, s,
                         static_cast<int>(link));
      esd->linked_to = nullptr;
      result = false;
    } else {
      esd->linked_to = linked;
    }
  }

  for (int g = 0; g < tdata->num_group; ++g) {
    Elf_Internal_Shdr *const ghdr = tdata->group_sect_ptr[g];
    if (ghdr == nullptr || ghdr->zel_section == nullptr || ghdr->contents == nullptr) {
      _zel_error_handler("%B: section group entry number %u is corrupt", azel,
                         static_cast<unsigned int>(g));
      result = false;
      continue;
    }
    asection *const group_sec = ghdr->zel_section;
    const auto *const entries = reinterpret_cast<const elf_group_entry *>(ghdr->contents);
    const zel_size_type count = ghdr->sh_size / GROUP_WORD;
    for (zel_size_type n = 1; n < count; ++n) {
      Elf_Internal_Shdr *const member = entries[n].shdr;
      if (member->zel_section != nullptr) {
        elf_section_data(member->zel_section)->sec_group = group_sec;
      } else if (member->sh_type == SHT_REL || member->sh_type == SHT_RELA) {
        // Relocations travel with their section, not as a member of their own.
        group_sec->size -= GROUP_WORD;
      } else {
        const char *const member_name =
            zel_elf_string_from_elf_section(azel, tdata->elf_header.e_shstrndx, member->sh_name);
        _zel_error_handler("%B: unknown [%d] section `%s' in group [%s]", azel,
                           static_cast<int>(member->sh_type),
                           member_name != nullptr ? member_name : "", group_sec->name);
        result = false;
      }
    }
  }
  return result;
}

bool zel_elf_is_group_section(zel *, const asection *sec) {
  return sec->used_by_zel != nullptr && elf_sec_group(sec) != nullptr;
}
