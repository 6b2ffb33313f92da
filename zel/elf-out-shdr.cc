// Output section headers: each library section of an output file becomes an
// ELF section header, relocation headers are made for sections that carry
// relocations, every header gets its index, and the links between headers
// are filled in.  Group sections get their member words here too.
#include <cstring>
#include <string>

#include "elf-zel-write.h"
#include "libzel-internal.h"
#include "zel-compress.h"

namespace {

constexpr unsigned int MAX_ALIGNMENT_POWER = 62;
// From this index on, symbol section indices need the extension table.
constexpr unsigned int SYMTAB_SHNDX_THRESHOLD = 0xFEFE;
constexpr unsigned int GROUP_WORD_SIZE = 4;

bool has_prefix(const char *name, const char *prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

bool is_debug_prefixed(const char *name) {
  return name[0] == '.' && name[1] == 'd' && std::strlen(name) > 6 && name[6] == '_';
}

char *concat_in_arena(zel *azel, const char *a, const char *b) {
  const std::size_t la = std::strlen(a);
  const std::size_t lb = std::strlen(b);
  auto *const buf = static_cast<char *>(zel_alloc(azel, la + lb + 1));
  if (buf == nullptr) return nullptr;
  std::memcpy(buf, a, la);
  std::memcpy(buf + la, b, lb + 1);
  return buf;
}

unsigned int section_index_by_name(zel *azel, const char *name) {
  const asection *const s = zel_get_section_by_name(azel, name);
  return s != nullptr && s->used_by_zel != nullptr ? elf_section_data(s)->this_idx : 0;
}

void add_name_ref(zel *azel, unsigned int sh_name) {
  if (sh_name != ELF_SH_NAME_DELAYED)
    _zel_elf_strtab_addref(elf_tdata(azel)->o->strtab_ptr, sh_name);
}

// A section is discarded when its output section is the absolute section and
// its contents are neither merged nor symbols only.
bool discarded_section(const asection *sec) {
  return !zel_is_abs_section(sec) && sec->output_section != nullptr &&
         zel_is_abs_section(sec->output_section) && sec->sec_info_type != SEC_INFO_TYPE_MERGE &&
         sec->sec_info_type != SEC_INFO_TYPE_JUST_SYMS;
}

void unlink_section(zel *azel, asection *s) {
  if (s->prev != nullptr)
    s->prev->next = s->next;
  else
    azel->sections = s->next;
  if (s->next != nullptr)
    s->next->prev = s->prev;
  else
    azel->section_last = s->prev;
  --azel->section_count;
}

// The output name of a section that the reader marked for renaming.
bool rename_compressed_section(zel *azel, asection *asect) {
  const char *const name = asect->name;
  char *new_name = nullptr;
  if ((azel->flags & (ZEL_DECOMPRESS | ZEL_COMPRESS_GABI)) != 0) {
    if (name[0] != '\0' && name[1] == 'z')
      new_name = concat_in_arena(azel, ".", name + 2);
    else
      return true;
  } else if (asect->compress_status == COMPRESS_SECTION_DONE) {
    ZEL_ASSERT(name[1] != 'z');
    new_name = concat_in_arena(azel, ".z", name + 1);
  } else {
    return true;
  }
  if (new_name == nullptr) return false;
  asect->name = new_name;
  return true;
}


// The section a group member stands for in the output: itself when the
// caller made the output's sections, else its output section; null when the
// member does not reach the output.
asection *group_output_member(asection *elt, bool members_are_own_sections) {
  asection *const s = members_are_own_sections ? elt : elt->output_section;
  return s != nullptr && !zel_is_abs_section(s) ? s : nullptr;
}

struct group_words {
  zel_size_type members = 0;
  zel_size_type relocation_words = 0;  // the members' relocation sections
};

// Counts the words of a group's members.  A section placed in two groups
// makes a ring that never closes: the walk stops after as many steps as
// there are sections and gives false, as it does for a member that is not
// an ELF section.
bool count_group_words(zel *azel, asection *sec, bool members_are_own_sections,
                       group_words *words) {
  asection *const first = elf_next_in_group(sec);
  unsigned int steps = 0;
  for (asection *elt = first; elt != nullptr;) {
    if (++steps > azel->section_count + 1) return false;
    if (asection *const s = group_output_member(elt, members_are_own_sections)) {
      if (s->used_by_zel == nullptr) return false;
      const zel_elf_section_data *const m = elf_section_data(s);
      ++words->members;
      words->relocation_words += (m->rel.idx != 0 ? 1 : 0) + (m->rela.idx != 0 ? 1 : 0);
    }
    elt = elf_next_in_group(elt);
    if (elt == first) break;
  }
  return true;
}

// A linked relocatable output's group holds its members' relocation
// sections too; they exist once the sections are numbered, and the group's
// size must count them before file positions are given out, or its words
// run into the section that follows it.
void size_linked_groups(zel *azel) {
  for (asection *sec = azel->sections; sec != nullptr; sec = sec->next) {
    if ((sec->flags & (GROUP | LINKER_CREATED)) != GROUP || sec->contents != nullptr) continue;
    group_words words;
    if (!count_group_words(azel, sec, false, &words) || words.relocation_words == 0 ||
        sec->size != (1 + words.members) * GROUP_WORD_SIZE)
      continue;
    sec->size = (1 + words.members + words.relocation_words) * GROUP_WORD_SIZE;
    elf_section_data(sec)->this_hdr.sh_size = sec->size;
  }
}

}  // namespace

void elf_fake_sections(zel *azel, asection *asect, void *fsarg) {
  auto *const arg = static_cast<fake_section_arg *>(fsarg);
  if (arg->failed) return;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  zel_elf_section_data *const esd = elf_section_data(asect);
  Elf_Internal_Shdr *const this_hdr = &esd->this_hdr;

  bool delay_st_name_p = false;
  if (arg->link_info != nullptr) {
    // The bit is also COFF's shared flag, which an input section of that
    // format passes on: in a link only compression asks for it.
    asect->flags &= ~ELF_COMPRESS;
    if ((arg->link_info->compress_debug & 1) != 0 && (asect->flags & DEBUGGING) != 0 &&
        is_debug_prefixed(asect->name)) {
      // Named after compression, which may give it the ".zdebug" form.
      asect->flags |= ELF_COMPRESS;
      delay_st_name_p = true;
    }
  } else if ((asect->flags & ELF_RENAME) != 0 && !rename_compressed_section(azel, asect)) {
    arg->failed = true;
    return;
  }

  if (delay_st_name_p) {
    this_hdr->sh_name = ELF_SH_NAME_DELAYED;
  } else {
    const std::size_t idx = _zel_elf_strtab_add(elf_tdata(azel)->o->strtab_ptr, asect->name, false);
    if (idx == ELF_STRTAB_NO_INDEX) {
      arg->failed = true;
      return;
    }
    this_hdr->sh_name = static_cast<unsigned int>(idx);
  }

  this_hdr->sh_addr = ((asect->flags & ALLOC) != 0 || asect->user_set_vma) ? asect->vma : 0;
  this_hdr->sh_offset = 0;
  this_hdr->sh_size = asect->size;
  this_hdr->sh_link = 0;
  if (asect->alignment_power > MAX_ALIGNMENT_POWER) {
    _zel_error_handler("%B: error: Alignment power %d of section `%A' is too big", azel, asect,
                       asect->alignment_power);
    arg->failed = true;
    return;
  }
  this_hdr->sh_addralign = zel_vma{1} << asect->alignment_power;
  this_hdr->zel_section = asect;
  this_hdr->contents = nullptr;

  unsigned int sh_type;
  if ((asect->flags & GROUP) != 0)
    sh_type = SHT_GROUP;
  else if ((asect->flags & ALLOC) != 0 && (asect->flags & (LOAD | CONTENTS)) == 0)
    sh_type = SHT_NOBITS;
  else
    sh_type = SHT_PROGBITS;
  if (this_hdr->sh_type == SHT_NULL) {
    this_hdr->sh_type = sh_type;
  } else if (this_hdr->sh_type == SHT_NOBITS && sh_type == SHT_PROGBITS &&
             (asect->flags & ALLOC) != 0) {
    // A linker script filled a .bss section with data.
    _zel_error_handler("warning: section `%A' type changed to PROGBITS", asect);
    this_hdr->sh_type = sh_type;
  }

  const unsigned int arch_bytes = bed->s->arch_size / 8;
  switch (this_hdr->sh_type) {
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
      this_hdr->sh_entsize = arch_bytes;
      break;
    case SHT_HASH:
      this_hdr->sh_entsize = bed->s->sizeof_hash_entry;
      break;
    case SHT_DYNSYM:
      this_hdr->sh_entsize = bed->s->sizeof_sym;
      break;
    case SHT_DYNAMIC:
      this_hdr->sh_entsize = bed->s->sizeof_dyn;
      break;
    case SHT_RELA:
      if (bed->may_use_rela_p) this_hdr->sh_entsize = bed->s->sizeof_rela;
      break;
    case SHT_REL:
      if (bed->may_use_rel_p) this_hdr->sh_entsize = bed->s->sizeof_rel;
      break;
    case SHT_GNU_versym:
      this_hdr->sh_entsize = sizeof(Elf_External_Versym);
      break;
    case SHT_GNU_verdef:
      this_hdr->sh_entsize = 0;
      if (this_hdr->sh_info == 0)
        this_hdr->sh_info = elf_tdata(azel)->cverdefs;
      else
        ZEL_ASSERT(elf_tdata(azel)->cverdefs == 0 ||
                   this_hdr->sh_info == elf_tdata(azel)->cverdefs);
      break;
    case SHT_GNU_verneed:
      this_hdr->sh_entsize = 0;
      if (this_hdr->sh_info == 0)
        this_hdr->sh_info = elf_tdata(azel)->cverrefs;
      else
        ZEL_ASSERT(elf_tdata(azel)->cverrefs == 0 ||
                   this_hdr->sh_info == elf_tdata(azel)->cverrefs);
      break;
    case SHT_GROUP:
      this_hdr->sh_entsize = GROUP_WORD_SIZE;
      break;
    case SHT_GNU_HASH:
      this_hdr->sh_entsize = bed->s->arch_size == 64 ? 0 : GROUP_WORD_SIZE;
      break;
    default:
      break;
  }

  if ((asect->flags & ALLOC) != 0) this_hdr->sh_flags |= SHF_ALLOC;
  if ((asect->flags & READONLY) == 0) this_hdr->sh_flags |= SHF_WRITE;
  if ((asect->flags & CODE) != 0) this_hdr->sh_flags |= SHF_EXECINSTR;
  if ((asect->flags & MERGE) != 0) {
    this_hdr->sh_flags |= SHF_MERGE;
    this_hdr->sh_entsize = asect->entsize;
  }
  if ((asect->flags & STRINGS) != 0) this_hdr->sh_flags |= SHF_STRINGS;
  if ((asect->flags & GROUP) == 0 && esd->group.name != nullptr) this_hdr->sh_flags |= SHF_GROUP;
  if ((asect->flags & THREAD_LOCAL) != 0) {
    this_hdr->sh_flags |= SHF_TLS;
    if (asect->size == 0 && (asect->flags & CONTENTS) == 0) {
      // A linker-made .tbss is as large as its pieces.
      const zel_link_order *const o = asect->map_tail.link_order;
      this_hdr->sh_size = 0;
      if (o != nullptr) {
        this_hdr->sh_size = o->offset + o->size;
        if (this_hdr->sh_size != 0) this_hdr->sh_type = SHT_NOBITS;
      }
    }
  }
  if ((asect->flags & (GROUP | EXCLUDE)) == EXCLUDE) this_hdr->sh_flags |= SHF_EXCLUDE;

  if ((asect->flags & RELOC) != 0) {
    const zel_link_info *const info = arg->link_info;
    if (info != nullptr && esd->rel.count + esd->rela.count > 0 &&
        (zel_link_relocatable(info) || info->emitrelocations)) {
      if (esd->rel.count > 0 && esd->rel.hdr == nullptr &&
          !_zel_elf_init_reloc_shdr(azel, &esd->rel, asect->name, false, delay_st_name_p)) {
        arg->failed = true;
        return;
      }
      if (esd->rela.count > 0 && esd->rela.hdr == nullptr &&
          !_zel_elf_init_reloc_shdr(azel, &esd->rela, asect->name, true, delay_st_name_p)) {
        arg->failed = true;
        return;
      }
    } else if (!_zel_elf_init_reloc_shdr(azel, asect->use_rela_p ? &esd->rela : &esd->rel,
                                         asect->name, asect->use_rela_p, delay_st_name_p)) {
      arg->failed = true;
      return;
    }
  }

  const unsigned int sh_type_before_hook = this_hdr->sh_type;
  if (bed->elf_backend_fake_sections != nullptr &&
      !bed->elf_backend_fake_sections(azel, this_hdr, asect))
    arg->failed = true;
  if (sh_type_before_hook == SHT_NOBITS && asect->size != 0) this_hdr->sh_type = SHT_NOBITS;
}

bool _zel_elf_set_reloc_sh_name(zel *azel, Elf_Internal_Shdr *rel_hdr, const char *sec_name,
                                bool use_rela_p) {
  char *const name = concat_in_arena(azel, use_rela_p ? ".rela" : ".rel", sec_name);
  if (name == nullptr) return false;
  const std::size_t idx = _zel_elf_strtab_add(elf_tdata(azel)->o->strtab_ptr, name, false);
  if (idx == ELF_STRTAB_NO_INDEX) return false;
  rel_hdr->sh_name = static_cast<unsigned int>(idx);
  return true;
}

bool _zel_elf_init_reloc_shdr(zel *azel, zel_elf_section_reloc_data *reldata, const char *sec_name,
                              bool use_rela_p, bool delay_st_name_p) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  ZEL_ASSERT(reldata->hdr == nullptr);
  auto *const rel_hdr =
      static_cast<Elf_Internal_Shdr *>(zel_zalloc(azel, sizeof(Elf_Internal_Shdr)));
  if (rel_hdr == nullptr) return false;
  reldata->hdr = rel_hdr;
  if (delay_st_name_p)
    rel_hdr->sh_name = ELF_SH_NAME_DELAYED;
  else if (!_zel_elf_set_reloc_sh_name(azel, rel_hdr, sec_name, use_rela_p))
    return false;
  rel_hdr->sh_type = use_rela_p ? SHT_RELA : SHT_REL;
  rel_hdr->sh_entsize = use_rela_p ? bed->s->sizeof_rela : bed->s->sizeof_rel;
  rel_hdr->sh_addralign = zel_vma{1} << bed->s->log_file_align;
  return true;
}

bool assign_section_numbers(zel *azel, zel_link_info *link_info) {
  elf_obj_tdata *const t = elf_tdata(azel);
  output_elf_obj_tdata *const o = t->o;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  unsigned int section_number = 1;

  // Only names of headers that survive numbering are written.
  _zel_elf_strtab_clear_all_refs(o->strtab_ptr);

  // Group sections come first in unlinked and relocatable outputs.
  const bool groups_first = link_info == nullptr || zel_link_relocatable(link_info);
  if (groups_first) {
    bool need_reloc = false;
    for (asection *sec = azel->sections; sec != nullptr;) {
      asection *const next = sec->next;
      zel_elf_section_data *const d = elf_section_data(sec);
      if (d->this_hdr.sh_type == SHT_GROUP) {
        if ((sec->flags & LINKER_CREATED) != 0) {
          unlink_section(azel, sec);
        } else {
          d->this_idx = static_cast<int>(section_number++);
        }
      }
      if (sec->reloc_count != 0 || d->rel.count + d->rela.count > 0) need_reloc = true;
      sec = next;
    }
    if (!need_reloc) azel->flags &= ~HAS_RELOC;
  }

  for (asection *sec = azel->sections; sec != nullptr; sec = sec->next) {
    zel_elf_section_data *const d = elf_section_data(sec);
    if (!groups_first || d->this_hdr.sh_type != SHT_GROUP)
      d->this_idx = static_cast<int>(section_number++);
    add_name_ref(azel, d->this_hdr.sh_name);
    if (d->rel.hdr != nullptr) {
      d->rel.idx = static_cast<int>(section_number++);
      add_name_ref(azel, d->rel.hdr->sh_name);
    } else {
      d->rel.idx = 0;
    }
    if (d->rela.hdr != nullptr) {
      d->rela.idx = static_cast<int>(section_number++);
      add_name_ref(azel, d->rela.hdr->sh_name);
    } else {
      d->rela.idx = 0;
    }
  }

  if (link_info != nullptr && zel_link_relocatable(link_info)) size_linked_groups(azel);

  o->shstrtab_section = section_number++;
  add_name_ref(azel, t->shstrtab_hdr.sh_name);
  t->elf_header.e_shstrndx = o->shstrtab_section;

  const bool need_symtab =
      zel_get_symcount(azel) > 0 ||
      (link_info == nullptr && (azel->flags & (HAS_RELOC | EXEC_P | DYNAMIC)) == HAS_RELOC);
  if (need_symtab) {
    t->symtab_section = section_number++;
    add_name_ref(azel, t->symtab_hdr.sh_name);
    if (section_number > SYMTAB_SHNDX_THRESHOLD) {
      ZEL_ASSERT(t->symtab_shndx_list == nullptr);
      auto *const entry =
          static_cast<elf_section_list *>(zel_zalloc(azel, sizeof(elf_section_list)));
      if (entry == nullptr) return false;
      const std::size_t idx = _zel_elf_strtab_add(o->strtab_ptr, ".symtab_shndx", false);
      if (idx == ELF_STRTAB_NO_INDEX) return false;
      entry->ndx = section_number++;
      entry->hdr.sh_name = static_cast<unsigned int>(idx);
      t->symtab_shndx_list = entry;
    }
    o->strtab_section = section_number++;
    add_name_ref(azel, t->strtab_hdr.sh_name);
  }

  if (section_number >= SHN_LORESERVE) {
    _zel_error_handler("%B: too many sections: %u", azel, section_number);
    return false;
  }
  t->num_elf_sections = section_number;
  t->elf_header.e_shnum = section_number;

  auto **const i_shdrp = static_cast<Elf_Internal_Shdr **>(
      zel_zalloc2(azel, section_number, sizeof(Elf_Internal_Shdr *)));
  if (i_shdrp == nullptr) return false;
  i_shdrp[0] = static_cast<Elf_Internal_Shdr *>(zel_zalloc(azel, sizeof(Elf_Internal_Shdr)));
  if (i_shdrp[0] == nullptr) {
    zel_release(azel, i_shdrp);
    return false;
  }
  t->elf_sect_ptr = i_shdrp;

  i_shdrp[o->shstrtab_section] = &t->shstrtab_hdr;
  if (need_symtab) {
    i_shdrp[t->symtab_section] = &t->symtab_hdr;
    if (elf_section_list *const entry = t->symtab_shndx_list) {
      i_shdrp[entry->ndx] = &entry->hdr;
      entry->hdr.sh_link = t->symtab_section;
    }
    i_shdrp[o->strtab_section] = &t->strtab_hdr;
    t->symtab_hdr.sh_link = o->strtab_section;
  }

  for (asection *sec = azel->sections; sec != nullptr; sec = sec->next) {
    zel_elf_section_data *const d = elf_section_data(sec);
    i_shdrp[d->this_idx] = &d->this_hdr;
    for (zel_elf_section_reloc_data *const rd : {&d->rel, &d->rela}) {
      if (rd->idx == 0) continue;
      i_shdrp[rd->idx] = rd->hdr;
      rd->hdr->sh_link = t->symtab_section;
      rd->hdr->sh_info = static_cast<unsigned int>(d->this_idx);
      rd->hdr->sh_flags |= SHF_INFO_LINK;
    }

    if ((d->this_hdr.sh_flags & SHF_LINK_ORDER) != 0) {
      asection *s = elf_linked_to_section(sec);
      if (s != nullptr) {
        if (link_info != nullptr) {
          if (discarded_section(s)) {
            _zel_error_handler(
                "%B: sh_link of section `%A' points to discarded section `%A' of `%B'", sec->owner,
                sec, s, s->owner);
            // The section kept in place of the discarded one.
            asection *const kept = s->kept_section;
            if (kept == nullptr) {
              zel_set_error(zel_error_bad_value);
              return false;
            }
            s = kept;
          }
          s = s->output_section;
          ZEL_ASSERT(s != nullptr);
          if (s == nullptr) {
            zel_set_error(zel_error_bad_value);
            return false;
          }
        } else {
          if (s->output_section == nullptr) {
            _zel_error_handler("%B: sh_link of section `%A' points to removed section `%A' of `%B'",
                               azel, d->this_hdr.zel_section, s, s->owner);
            zel_set_error(zel_error_bad_value);
            return false;
          }
          s = s->output_section;
        }
        d->this_hdr.sh_link = s->used_by_zel != nullptr
                                  ? static_cast<unsigned int>(elf_section_data(s)->this_idx)
                                  : 0;
      } else if (bed->link_order_error_handler != nullptr) {
        bed->link_order_error_handler("%B: warning: sh_link not set for section `%A'", azel, sec);
      }
    }

    switch (d->this_hdr.sh_type) {
      case SHT_REL:
      case SHT_RELA: {
        d->this_hdr.sh_link = section_index_by_name(azel, ".dynsym");
        asection *(*const get_reloc)(asection *) =
            bed->get_reloc_section != nullptr ? bed->get_reloc_section : _zel_elf_get_reloc_section;
        if (const asection *const target = get_reloc(sec);
            target != nullptr && target->used_by_zel != nullptr) {
          d->this_hdr.sh_info = static_cast<unsigned int>(elf_section_data(target)->this_idx);
          d->this_hdr.sh_flags |= SHF_INFO_LINK;
        }
        break;
      }
      case SHT_STRTAB: {
        // A ".stab...str" table names the strings of the ".stab..." section.
        const std::size_t len = std::strlen(sec->name);
        if (has_prefix(sec->name, ".stab") && len > 3 &&
            std::strcmp(sec->name + len - 3, "str") == 0) {
          std::string stab_name(sec->name, len - 3);
          if (asection *const stab = zel_get_section_by_name(azel, stab_name.c_str());
              stab != nullptr && stab->used_by_zel != nullptr) {
            zel_elf_section_data *const sd = elf_section_data(stab);
            sd->this_hdr.sh_link = static_cast<unsigned int>(d->this_idx);
            if (sd->this_hdr.sh_entsize == 0)
              sd->this_hdr.sh_entsize = 4 + 2 * (bed->s->arch_size / 8);
          }
        }
        break;
      }
      case SHT_DYNAMIC:
      case SHT_DYNSYM:
      case SHT_GNU_verneed:
      case SHT_GNU_verdef:
        if (const unsigned int idx = section_index_by_name(azel, ".dynstr"); idx != 0)
          d->this_hdr.sh_link = idx;
        break;
      case SHT_GNU_LIBLIST:
        if (const unsigned int idx = section_index_by_name(
                azel, (d->this_hdr.sh_flags & SHF_ALLOC) != 0 ? ".dynstr" : ".gnu.libstr");
            idx != 0)
          d->this_hdr.sh_link = idx;
        break;
      case SHT_HASH:
      case SHT_GNU_HASH:
      case SHT_GNU_versym:
        if (const unsigned int idx = section_index_by_name(azel, ".dynsym"); idx != 0)
          d->this_hdr.sh_link = idx;
        break;
      case SHT_GROUP:
        d->this_hdr.sh_link = t->symtab_section;
        break;
      default:
        break;
    }
  }
  return true;
}

void zel_elf_set_group_contents(zel *azel, asection *sec, void *failedptrarg) {
  auto *const failedptr = static_cast<bool *>(failedptrarg);
  if (*failedptr) return;
  if ((sec->flags & (GROUP | LINKER_CREATED)) != GROUP) return;
  zel_elf_section_data *const d = elf_section_data(sec);
  output_elf_obj_tdata *const o = elf_tdata(azel)->o;

  if (d->this_hdr.sh_info == 0) {
    // The group's signature symbol, recorded by the copier or the generic
    // linker; else the group section's own section symbol.
    unsigned long symindx = 0;
    if (d->group.id != nullptr) symindx = static_cast<unsigned long>(d->group.id->udata.i);
    if (symindx == 0) {
      ZEL_ASSERT(o->section_syms != nullptr);
      if (o->section_syms != nullptr && static_cast<int>(sec->index) < o->num_section_syms &&
          o->section_syms[sec->index] != nullptr)
        symindx = static_cast<unsigned long>(o->section_syms[sec->index]->udata.i);
    }
    d->this_hdr.sh_info = static_cast<unsigned int>(symindx);
  }

  // The assembler hands over its contents and the members themselves.
  const bool members_are_own_sections = sec->contents != nullptr;
  const auto bad_group = [&] {
    _zel_error_handler("%B: section group `%s' does not hold its members", azel, sec->name);
    zel_set_error(zel_error_bad_value);
    *failedptr = true;
  };
  group_words words;
  if (!count_group_words(azel, sec, members_are_own_sections, &words)) {
    bad_group();
    return;
  }
  // The words: the flag word, then every member that reaches the output
  // followed by its relocation sections, which belong to the group as well
  // (a linker that drops the group drops them with it).  Contents handed
  // over by the caller are the caller's buffer, written by the caller after
  // layout at the size it gave, which counts the relocation sections too.
  // A linked group was sized for its relocation sections when the sections
  // were numbered; one sized without them gets new contents below.
  const zel_size_type members = words.members;
  const zel_size_type relocation_words = words.relocation_words;
  asection *const first = elf_next_in_group(sec);
  const auto output_member = [&](asection *elt) {
    return group_output_member(elt, members_are_own_sections);
  };
  const bool sized_for_all = sec->size == (1 + members + relocation_words) * GROUP_WORD_SIZE;
  if (!sized_for_all &&
      (members_are_own_sections || sec->size != (1 + members) * GROUP_WORD_SIZE)) {
    bad_group();
    return;
  }
  const zel_size_type size = (1 + members + relocation_words) * GROUP_WORD_SIZE;
  if (sec->contents == nullptr || sec->size != size) {
    sec->contents = static_cast<zel_byte *>(zel_zalloc(azel, size));
    if (sec->contents == nullptr) {
      *failedptr = true;
      return;
    }
    sec->size = size;
    d->this_hdr.sh_size = size;
    d->this_hdr.contents = sec->contents;
  }

  // Member words fill the contents backwards from the end, so that they come
  // out in ring order, each member before its relocation sections.
  zel_byte *loc = sec->contents + size;
  const auto put_word = [&](unsigned int index) {
    loc -= GROUP_WORD_SIZE;
    azel->xvec->zel_h_putx32(static_cast<zel_vma>(index), loc);
  };
  for (asection *elt = first; elt != nullptr;) {
    if (asection *const s = output_member(elt)) {
      zel_elf_section_data *const m = elf_section_data(s);
      for (zel_elf_section_reloc_data *const rd : {&m->rela, &m->rel}) {
        if (rd->idx == 0) continue;
        rd->hdr->sh_flags |= SHF_GROUP;
        put_word(static_cast<unsigned int>(rd->idx));
      }
      put_word(static_cast<unsigned int>(m->this_idx));
    }
    elt = elf_next_in_group(elt);
    if (elt == first) break;
  }
  put_word((sec->flags & LINK_ONCE) != 0 ? GRP_COMDAT : 0);
}

unsigned int _zel_elf_section_from_zel_section(zel *azel, asection *asect) {
  if (asect->owner != nullptr && asect->owner->xvec->flavour == zel_target_elf_flavour &&
      asect->used_by_zel != nullptr && elf_section_data(asect)->this_idx != 0)
    return static_cast<unsigned int>(elf_section_data(asect)->this_idx);

  unsigned int index;
  if (zel_is_abs_section(asect))
    index = SHN_ABS;
  else if (zel_is_com_section(asect))
    index = SHN_COMMON;
  else if (zel_is_und_section(asect))
    index = SHN_UNDEF;
  else
    index = SHN_BAD;

  const elf_backend_data *const bed = get_elf_backend_data(azel);
  if (bed->elf_backend_section_from_zel_section != nullptr) {
    int retval = static_cast<int>(index);
    if (bed->elf_backend_section_from_zel_section(azel, asect, &retval))
      return static_cast<unsigned int>(retval);
  }
  if (index == SHN_BAD) zel_set_error(zel_error_nonrepresentable_section);
  return index;
}

asection *_zel_elf_get_reloc_section(asection *reloc_sec) {
  if (reloc_sec->used_by_zel == nullptr) return nullptr;
  const unsigned int type = elf_section_type(reloc_sec);
  if (type != SHT_REL && type != SHT_RELA) return nullptr;
  const char *name = reloc_sec->name;
  const char *const prefix = type == SHT_REL ? ".rel" : ".rela";
  if (!has_prefix(name, prefix)) return nullptr;
  name += std::strlen(prefix);

  zel *const azel = reloc_sec->owner;
  if (get_elf_backend_data(azel)->want_got_plt && std::strcmp(name, ".plt") == 0) {
    // PLT relocations apply to the GOT's PLT part.
    if (asection *const got_plt = zel_get_section_by_name(azel, ".got.plt")) return got_plt;
    return zel_get_section_by_name(azel, ".got");
  }
  return zel_get_section_by_name(azel, name);
}

bool _zel_elf_set_section_contents(zel *azel, asection *section, const void *location,
                                   file_ptr offset, zel_size_type count) {
  if (!azel->output_has_begun && !_zel_elf_compute_section_file_positions(azel, nullptr))
    return false;
  if (count == 0) return true;

  Elf_Internal_Shdr *const hdr = &elf_section_data(section)->this_hdr;
  if (hdr->sh_offset == -1) {
    // Kept in memory until the section is compressed.
    if (offset < 0 ||
        !(static_cast<zel_size_type>(offset) <= hdr->sh_size &&
          count <= hdr->sh_size - static_cast<zel_size_type>(offset)) ||
        (section->flags & ELF_COMPRESS) == 0 || hdr->contents == nullptr)
      zel_abort();
    std::memcpy(hdr->contents + offset, location, count);
    return true;
  }
  return _zel_write_at(azel, location, count, hdr->sh_offset + offset);
}
