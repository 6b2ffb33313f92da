// Adding an ELF input's symbols to a link: the global symbols of an object
// with ELF resolution, warning sections, non-default versions defined
// beside their plain names, and the archive search.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "elf-internal.h"
#include "elf-link-shared.h"
#include "elf-zel-link.h"
#include "elf-zel-more.h"
#include "libzel-internal.h"
#include "zel-archive.h"
#include "zel-sections.h"

namespace {

// The log2 of `v` rounded up.
unsigned int log2_ceil(zel_vma v) {
  unsigned int power = 0;
  while (power < 64 && (zel_vma{1} << power) < v) ++power;
  return power;
}

bool is_discarded(const asection *sec) {
  return sec->output_section != nullptr && zel_is_abs_section(sec->output_section) &&
         sec->sec_info_type != SEC_INFO_TYPE_MERGE &&
         sec->sec_info_type != SEC_INFO_TYPE_JUST_SYMS;
}

// The bytes of a string table that already lies in memory and ends in its
// terminator, and their count; none otherwise (the symbols' own turns read
// the names).  Tested once a file rather than for each name.
struct hint_strings {
  const char *bytes = nullptr;
  zel_size_type size = 0;
};

hint_strings hint_strings_of(const Elf_Internal_Shdr *strtab) {
  if (strtab == nullptr || strtab->contents == nullptr || strtab->sh_type != SHT_STRTAB ||
      strtab->sh_size == 0 || strtab->contents[strtab->sh_size - 1] != '\0')
    return {};
  return {reinterpret_cast<const char *>(strtab->contents), strtab->sh_size};
}

// The name of a global symbol where the string table lies in memory and
// holds it; null otherwise.  It reports nothing, so a bad name is left for
// the symbol's own turn to report; a name it gives is the one that turn
// reads (`elf_string_at` of a string table read already).
const char *hint_name(const hint_strings &strings, const Elf_Internal_Sym &sym) {
  if (ELF_ST_BIND(sym.st_info) == STB_LOCAL || sym.st_name == 0 || sym.st_name >= strings.size)
    return nullptr;
  return strings.bytes + sym.st_name;
}

// A ".gnu.warning.SYM" section warns about SYM wherever it is used.
bool add_warning_sections(zel *azel, zel_link_info *info, const elf_backend_data *bed) {
  static constexpr char prefix[] = ".gnu.warning.";
  for (asection *s = azel->sections; s != nullptr; s = s->next) {
    if (!zel_name_starts_with(s->name, prefix)) continue;
    const char *const name = s->name + sizeof prefix - 1;
    char *msg;
    if ((s->flags & CONTENTS) == 0 || s->size == 0) {
      // Nothing in the file: an empty text, whatever size the header claims.
      msg = static_cast<char *>(zel_zalloc(azel, 1));
      if (msg == nullptr) return false;
    } else {
      zel_byte *contents = nullptr;
      if (!zel_malloc_and_get_section(azel, s, &contents)) return false;
      msg = static_cast<char *>(zel_alloc(azel, s->size + 1));
      if (msg == nullptr) {
        std::free(contents);
        return false;
      }
      std::memcpy(msg, contents, s->size);
      msg[s->size] = '\0';
      std::free(contents);
    }
    if (!_zel_generic_link_add_one_symbol(info, azel, name, SYM_WARNING, s, 0, msg, false,
                                          bed->collect, nullptr))
      return false;
    if (zel_link_executable(info)) {
      // The text is in the symbol; the section goes nowhere.
      s->size = 0;
      s->flags |= EXCLUDE;
    }
  }
  return true;
}

// Whether the symbol's alignment falls short of a common one; reported,
// the link goes on.
void check_alignment(zel *azel, elf_link_hash_entry *h, const Elf_Internal_Sym *isym,
                     const char *name, bool common, unsigned int old_alignment,
                     zel *old_zel) {
  if (h->root.type != zel_link_hash_defined && h->root.type != zel_link_hash_defweak) {
    ZEL_ASSERT(false);
    return;
  }
  const zel_vma value = h->root.u.def.value;
  unsigned int symbol_align = value == 0 ? ~0u : static_cast<unsigned>(__builtin_ctzll(value));
  asection *const sec = h->root.u.def.section;
  unsigned int normal_align = symbol_align;
  zel *const owner = sec->owner;
  if (owner != nullptr && (owner->flags & (DYNAMIC | ZEL_PLUGIN)) == 0 &&
      sec->alignment_power < normal_align)
    normal_align = sec->alignment_power;
  unsigned int common_align;
  zel *common_zel, *normal_zel;
  if (old_zel != nullptr && !common) {
    common_align = old_alignment;
    common_zel = old_zel;
    normal_zel = azel;
  } else {
    common_align = log2_ceil(isym->st_value);
    common_zel = azel;
    normal_zel = old_zel;
  }
  if (normal_align >= common_align || common_align >= 32) return;
  if (normal_zel == nullptr)
    _zel_error_handler("Warning: alignment %u of common symbol `%s' in %B is greater than the "
                       "alignment (%u) of its section %A",
                       common_zel, sec, 1u << common_align, name, 1u << normal_align);
  else
    _zel_error_handler("Warning: alignment %u of symbol `%s' in %B is smaller than %u in %B",
                       normal_zel, common_zel, 1u << normal_align, name, 1u << common_align);
}

// ".stab" or ".stab." and a digit.
bool is_stab_section_name(const char *name) {
  return std::strncmp(name, ".stab", 5) == 0 &&
         (name[5] == '\0' || (name[5] == '.' && name[6] >= '0' && name[6] <= '9'));
}

// The stabs of a regular object go to the link's one string table, each
// distinct string once, unless the traditional format or a link that drops
// debugging symbols asks otherwise.
bool link_section_stabs(zel *azel, zel_link_info *info, elf_link_hash_table *htab) {
  if (info->traditional_format || (info->rovaz != rovaz_none && info->rovaz != rovaz_some))
    return true;
  asection *const stabstr = zel_get_section_by_name(azel, ".stabstr");
  if (stabstr == nullptr) return true;
  zel_size_type string_offset = 0;
  for (asection *stab = azel->sections; stab != nullptr; stab = stab->next) {
    if (!is_stab_section_name(stab->name) || (stab->flags & MERGE) != 0 || is_discarded(stab) ||
        elf_section_data(stab) == nullptr)
      continue;
    if (htab->stab_info == nullptr) {
      htab->stab_info =
          static_cast<stab_info *>(zel_zalloc(info->output_zel, sizeof(stab_info)));
      if (htab->stab_info == nullptr) return false;
    }
    void **const secinfo = &elf_section_data(stab)->sec_info;
    if (!_zel_link_section_stabs(azel, htab->stab_info, stab, stabstr, secinfo, &string_offset))
      return false;
    if (*secinfo != nullptr) stab->sec_info_type = SEC_INFO_TYPE_STABS;
  }
  return true;
}

// A relocatable input whose section claims more than its file holds is
// refused, by name, when it joins the link: the link sizes buffers and
// tables from its sections' sizes.
bool sections_fit_in_file(zel *azel) {
  elf_obj_tdata *const tdata = elf_tdata(azel);
  const zel_size_type file_size = _zel_elf_file_size(azel);
  for (unsigned int i = 1; i < tdata->num_elf_sections; ++i) {
    const Elf_Internal_Shdr *const h = tdata->elf_sect_ptr[i];
    if (h == nullptr || h->sh_type == SHT_NOBITS || h->sh_type == SHT_NULL ||
        zel_range_fits(h->sh_offset, h->sh_size, file_size))
      continue;
    const char *const name =
        zel_elf_string_from_elf_section(azel, tdata->elf_header.e_shstrndx, h->sh_name);
    _zel_error_handler("%B: section `%s' does not fit in the file: offset %#lx, size %#lx", azel,
                       name != nullptr ? name : "", static_cast<unsigned long>(h->sh_offset),
                       static_cast<unsigned long>(h->sh_size));
    zel_set_error(zel_error_file_truncated);
    return false;
  }
  return true;
}

bool add_object_symbols(zel *azel, zel_link_info *info) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  elf_link_hash_table *const htab = elf_hash_table(info);
  zel *const output = info->output_zel;
  const bool dynamic = (azel->flags & DYNAMIC) != 0;
  if (!dynamic && (azel->flags & EXEC_P) == 0 && !sections_fit_in_file(azel)) return false;
  if (dynamic) {
    if (zel_link_relocatable(info) || htab == nullptr ||
        (output != nullptr && azel->xvec != output->xvec)) {
      zel_set_error(zel_error_invalid_operation);
      return false;
    }
  }
  // An output of another flavour (S-records, a binary image) keeps a
  // generic table: the object's symbols go in through the generic linker.
  if (htab == nullptr) return _zel_generic_link_add_symbols(azel, info);

  if (info->warn_alternate_em && info->callbacks != nullptr && info->callbacks->einfo != nullptr) {
    const unsigned machine = elf_elfheader(azel)->e_machine;
    if (machine != bed->elf_machine_code &&
        ((bed->elf_machine_alt1 != 0 && machine == bed->elf_machine_alt1) ||
         (bed->elf_machine_alt2 != 0 && machine == bed->elf_machine_alt2)))
      info->callbacks->einfo("%P: alternate ELF machine code found (%d) in %B, expecting %d\n",
                             static_cast<int>(machine), azel,
                             static_cast<int>(bed->elf_machine_code));
  }

  if (!add_warning_sections(azel, info, bed)) return false;

  // A regular object of a dynamic link: the dynamic sections live in the
  // first such input.
  const bool just_syms =
      azel->sections != nullptr && azel->sections->sec_info_type == SEC_INFO_TYPE_JUST_SYMS;
  if (!dynamic && !just_syms &&
      (zel_link_pic(info) || (!zel_link_relocatable(info) && (info->export_dynamic || info->dynamic))) &&
      (output == nullptr || azel->xvec == output->xvec) && !htab->dynamic_sections_created &&
      !_zel_elf_link_create_dynamic_sections(azel, info))
    return false;

  elf_shared_input si;
  if (dynamic) {
    const int r = _zel_elf_shared_begin(&si, azel, info);
    if (r < 0) return false;
    if (r > 0) return true;  // already part of the link
  }

  Elf_Internal_Shdr *const hdr = dynamic && elf_dynsymtab(azel) != 0
                                     ? &elf_tdata(azel)->dynsymtab_hdr
                                     : &elf_tdata(azel)->symtab_hdr;
  const std::size_t symcount = hdr->sh_size / bed->s->sizeof_sym;
  std::size_t extsymoff = elf_tdata(azel)->bad_symtab ? 0 : hdr->sh_info;
  if (extsymoff > symcount) {
    // The count of external symbols would wrap.
    _zel_error_handler("%B: the first global symbol (%lu) is past the end of the %lu symbols",
                       azel, static_cast<unsigned long>(extsymoff),
                       static_cast<unsigned long>(symcount));
    zel_set_error(zel_error_bad_value);
    return false;
  }
  const std::size_t extsymcount = symcount - extsymoff;
  Elf_Internal_Sym *isymbuf = nullptr;
  if (extsymcount != 0) {
    isymbuf = zel_elf_get_elf_syms(azel, hdr, extsymcount, extsymoff, nullptr, nullptr, nullptr);
    if (isymbuf == nullptr) return false;
    if (elf_tdata(azel)->sym_hashes == nullptr) {
      elf_tdata(azel)->sym_hashes = static_cast<elf_link_hash_entry **>(
          _zel_elf_record_array(azel, extsymcount, sizeof(elf_link_hash_entry *)));
      if (elf_tdata(azel)->sym_hashes == nullptr) {
        std::free(isymbuf);
        return false;
      }
      std::memset(elf_tdata(azel)->sym_hashes, 0, extsymcount * sizeof(elf_link_hash_entry *));
    }
  }
  if (dynamic && (!_zel_elf_shared_read_versions(&si, symcount) ||
                  !_zel_elf_shared_snapshot(&si))) {
    std::free(isymbuf);
    return false;
  }
  elf_link_hash_entry **const sym_hash = elf_tdata(azel)->sym_hashes;
  // Regular definitions named with a single "@": their plain names may be
  // the same symbol.
  std::vector<std::size_t> nondeflt;
  bool ok = true;

  // Each symbol's name is looked up in the global table.
  zel_hash_ahead ahead;
  zel_hash_ahead_init(&ahead, &htab->root.table);
  const hint_strings strtab = hint_strings_of(
      elf_elfsections(azel) != nullptr && hdr->sh_link < elf_numsections(azel)
          ? elf_elfsections(azel)[hdr->sh_link]
          : nullptr);
  // The hint of each name hashes it; its own lookup takes that hash, where
  // the name looked up is still the one hinted.
  struct hinted_name {
    const char *name;
    unsigned long hash;
  };
  hinted_name hinted[zel_hash_ahead::distance] = {};
  // The first names, which no earlier symbol hints, are hashed and their
  // buckets asked for together.
  for (std::size_t i = 0; i < zel_hash_ahead::distance && i < extsymcount; ++i) {
    hinted_name &first = hinted[i];
    first.name = hint_name(strtab, isymbuf[i]);
    first.hash = first.name != nullptr ? zel_hash_string(first.name, nullptr) : 0;
    zel_hash_ahead_first(&ahead, i, first.name != nullptr, first.hash);
  }
  for (std::size_t i = 0; ok && i < extsymcount; ++i) {
    const std::size_t far = i + zel_hash_ahead::distance;
    hinted_name &slot = hinted[i % zel_hash_ahead::distance];
    const hinted_name own = slot;
    slot.name = far < extsymcount ? hint_name(strtab, isymbuf[far]) : nullptr;
    slot.hash = slot.name != nullptr ? zel_hash_string(slot.name, nullptr) : 0;
    zel_hash_ahead_step_hashed(&ahead, i, slot.name != nullptr, slot.hash);
    Elf_Internal_Sym *const isym = &isymbuf[i];
    const unsigned bind = ELF_ST_BIND(isym->st_info);
    flagword flags;
    if (bind == STB_LOCAL) continue;
    // The usual rule asked inline rather than through the pointer.
    const bool common_def = bed->common_definition == _zel_elf_common_definition
                                ? _zel_elf_common_definition(isym)
                                : bed->common_definition(isym);
    if (bind == STB_GLOBAL)
      flags = isym->st_shndx != SHN_UNDEF && !common_def ? SYM_GLOBAL : 0;
    else if (bind == STB_WEAK)
      flags = SYM_WEAK;
    else if (bind == STB_GNU_UNIQUE)
      flags = SYM_UNIQUE;
    else
      flags = 0;

    zel_vma value = isym->st_value;
    asection *sec;
    bool discarded = false;
    if (isym->st_shndx == SHN_UNDEF) {
      sec = zel_und_section_ptr;
    } else if (isym->st_shndx == SHN_ABS) {
      sec = zel_abs_section_ptr;
    } else if (isym->st_shndx == SHN_COMMON) {
      sec = zel_com_section_ptr;
      value = isym->st_size;
    } else {
      sec = zel_section_from_elf_index(azel, isym->st_shndx);
      if (sec == nullptr) {
        sec = zel_abs_section_ptr;
      } else if (is_discarded(sec)) {
        sec = zel_und_section_ptr;
        isym->st_shndx = SHN_UNDEF;
        discarded = true;
      } else if ((azel->flags & (EXEC_P | DYNAMIC)) != 0) {
        value -= sec->vma;
      }
    }

    // The hint read this symbol's name already where it could.
    const char *name =
        own.name != nullptr ? own.name : elf_string_at(azel, hdr->sh_link, isym->st_name);
    if (name == nullptr) {
      ok = false;
      break;
    }
    if (isym->st_shndx == SHN_COMMON && (azel->flags & ZEL_PLUGIN) != 0) {
      asection *xc = zel_get_section_by_name(azel, "COMMON");
      if (xc == nullptr)
        xc = zel_make_section_with_flags(azel, "COMMON", ALLOC | IS_COMMON | EXCLUDE | KEEP);
      if (xc == nullptr) {
        ok = false;
        break;
      }
      sec = xc;
    } else if (isym->st_shndx == SHN_COMMON && ELF_ST_TYPE(isym->st_info) == STT_TLS &&
               !zel_link_relocatable(info)) {
      asection *tcomm = zel_get_section_by_name(azel, ".tcommon");
      if (tcomm == nullptr)
        tcomm = zel_make_section_with_flags(azel, ".tcommon",
                                            ALLOC | THREAD_LOCAL | IS_COMMON | LINKER_CREATED);
      if (tcomm == nullptr) {
        ok = false;
        break;
      }
      sec = tcomm;
    } else if (bed->elf_add_symbol_hook != nullptr) {
      if (!bed->elf_add_symbol_hook(azel, info, isym, &name, &flags, &sec, &value)) {
        ok = false;
        break;
      }
      if (name == nullptr) continue;
    }
    if (sec == nullptr) {
      zel_set_error(zel_error_bad_value);
      ok = false;
      break;
    }
    if (ELF_ST_TYPE(isym->st_info) == STT_TLS && sec->sec_info_type == SEC_INFO_TYPE_JUST_SYMS)
      continue;
    bool definition = !zel_is_und_section(sec) && !zel_is_com_section(sec);
    unsigned int iver = 0;
    if (dynamic && !_zel_elf_shared_version_name(&si, extsymoff + i, isym, sec, definition,
                                                 &name, &iver)) {
      ok = false;
      break;
    }
    // Members of an archive named by --exclude-libs export nothing.
    if (!dynamic && definition && azel->no_export &&
        ELF_ST_VISIBILITY(isym->st_other) != STV_INTERNAL)
      isym->st_other = static_cast<unsigned char>((isym->st_other & ~3u) | STV_HIDDEN);

    zel *old_zel = nullptr;
    bool old_weak = false, skip = false, override = false;
    bool type_change_ok = bed->type_change_ok, size_change_ok = false, matched = false;
    unsigned int old_alignment = 0;
    elf_link_hash_entry *h = _zel_elf_merge_entry(
        azel, info, name, sec, own.name == name && name != nullptr ? &own.hash : nullptr);
    if (h == nullptr) {
      ok = false;
      break;
    }
    // Nearly every global of a link first names a new entry, which has
    // nothing to be merged with.
    if (h->root.type == zel_link_hash_new) {
      _zel_elf_merge_into_new(azel, info, name, isym, sec, h);
      matched = true;
    } else if (!_zel_elf_merge_symbol_into(azel, info, name, isym, &sec, &value, h, &old_zel,
                                           &old_weak, &old_alignment, &skip, &override,
                                           &type_change_ok, &size_change_ok, &matched)) {
      ok = false;
      break;
    }
    // A skipped symbol still names its entry: relocations against it
    // resolve through the definition that stays.
    if (skip) {
      if (h != nullptr) sym_hash[i] = h;
      continue;
    }
    if (override && matched) definition = false;

    zel_link_hash_entry *bh = &h->root;
    if (!_zel_generic_link_add_one_symbol(info, azel, name, flags, sec, value, nullptr, false,
                                          bed->collect, &bh)) {
      ok = false;
      break;
    }
    if ((flags & SYM_UNIQUE) != 0 && output != nullptr && zel_get_flavour(output) ==
                                                            zel_target_elf_flavour)
      elf_tdata(output)->has_gnu_symbols =
          static_cast<elf_gnu_symbols>(elf_tdata(output)->has_gnu_symbols | elf_gnu_symbol_unique);
    elf_link_hash_entry *const hi = elf_link_entry(bh);
    h = hi;
    while (h->root.type == zel_link_hash_indirect || h->root.type == zel_link_hash_warning)
      h = elf_link_entry(h->root.u.i.link);
    if (discarded) h->indx = -3;
    sym_hash[i] = h;
    if (dynamic && definition && (iver & VERSYM_VERSION) > 1 && elf_tdata(azel)->verdef != nullptr &&
        (iver & VERSYM_VERSION) <= elf_tdata(azel)->cverdefs) {
      h->verinfo.verdef = &elf_tdata(azel)->verdef[(iver & VERSYM_VERSION) - 1];
      htab->library_versions_seen = true;
    }
    // A weak data definition of a library may have a strong alias there.
    bool new_weak = false;
    if (dynamic && definition && bind == STB_WEAK && ELF_ST_TYPE(isym->st_info) != STT_FUNC &&
        h->u.weakdef == nullptr) {
      si.weaks.push_back(h);
      new_weak = true;
    }

    if ((common_def || zel_is_com_section(sec)) && h->root.type == zel_link_hash_common) {
      unsigned int align = common_def ? log2_ceil(isym->st_value) : sec->alignment_power;
      if (old_alignment > align) align = old_alignment;
      h->root.u.c.p->alignment_power = align;
    }

    bool dynsym = false;
    if (dynamic) {
      if (!definition) {
        h->ref_dynamic = 1;
        hi->ref_dynamic = 1;
      } else {
        h->def_dynamic = 1;
        hi->def_dynamic = 1;
      }
      if ((h == hi || !hi->forced_local) &&
          (h->def_regular || h->ref_regular ||
           (!new_weak && h->u.weakdef != nullptr && h->u.weakdef->dynindx != -1)))
        dynsym = true;
    } else if ((azel->flags & ZEL_PLUGIN) == 0) {
      if (!definition) {
        h->ref_regular = 1;
        if (bind != STB_WEAK) h->ref_regular_nonweak = 1;
      } else {
        h->def_regular = 1;
        if (h->def_dynamic) {
          h->def_dynamic = 0;
          h->ref_dynamic = 1;
        }
      }
      if ((h == hi || !hi->forced_local) &&
          (info->type == type_dll || h->def_dynamic || h->ref_dynamic))
        dynsym = true;
    }
    h->non_elf = 0;

    if ((definition || (!override && h->root.type == zel_link_hash_common)) &&
        elf_may_be_default_version(h) &&
        !_zel_elf_add_default_symbol(azel, info, h, name, isym, sec, value, &old_zel, &dynsym)) {
      ok = false;
      break;
    }

    if ((old_alignment != 0 || common_def) && h->root.type != zel_link_hash_common)
      check_alignment(azel, h, isym, name, common_def, old_alignment, old_zel);

    if (isym->st_size != 0 && !zel_is_und_section(sec) &&
        (definition || h->size == 0)) {
      if (h->size != 0 && h->size != isym->st_size && !size_change_ok && old_zel != nullptr)
        _zel_error_handler("Warning: size of symbol `%s' changed from %lu in %B to %lu in %B",
                           old_zel, azel, name, static_cast<unsigned long>(h->size),
                           static_cast<unsigned long>(isym->st_size));
      h->size = isym->st_size;
    }
    if (h->root.type == zel_link_hash_common) h->size = h->root.u.c.size;

    unsigned type = ELF_ST_TYPE(isym->st_info);
    if (dynamic && type == STT_GNU_IFUNC) type = STT_FUNC;
    if (type != STT_NOTYPE &&
        ((definition && bind != STB_WEAK) ||
         (old_weak && h->root.type == zel_link_hash_common) || h->type == STT_NOTYPE)) {
      if (h->type != type) {
        if (h->type != STT_NOTYPE && !type_change_ok)
          _zel_error_handler("Warning: type of symbol `%s' changed from %d to %d in %B", azel,
                             name, static_cast<int>(h->type), static_cast<int>(type));
        h->type = type;
      }
    }
    elf_merge_st_other(azel, h, isym, sec, definition, dynamic);
    if (definition && (sec->flags & DEBUGGING) != 0 && !zel_link_relocatable(info))
      dynsym = false;
    if ((azel->flags & ZEL_PLUGIN) != 0) dynsym = false;
    if (definition) {
      h->target_internal = isym->st_target_internal;
      h->unique_global = (flags & SYM_UNIQUE) != 0;
      // An entry known to be unversioned has no '@' in its name, which is
      // this symbol's.
      const char *const at =
          dynamic || hi->versioned == unversioned ? nullptr : std::strchr(name, '@');
      if (at != nullptr && at[1] != '@') nondeflt.push_back(i);
    }

    if (dynsym && h->dynindx == -1) {
      if (!zel_elf_link_record_dynamic_symbol(info, h) ||
          (!new_weak && h->u.weakdef != nullptr && h->u.weakdef->dynindx == -1 &&
           !zel_elf_link_record_dynamic_symbol(info, h->u.weakdef))) {
        ok = false;
        break;
      }
    } else if (h->dynindx != -1) {
      const unsigned vis = ELF_ST_VISIBILITY(h->other);
      if (vis == STV_INTERNAL || vis == STV_HIDDEN) {
        elf_hide_symbol(output, info, h, true);
        dynsym = false;
      }
    }
    if (dynamic && matched && definition &&
        !_zel_elf_shared_needed_on_demand(&si, h, old_zel, dynsym)) {
      ok = false;
      break;
    }
  }
  std::free(isymbuf);
  if (!ok) return false;
  if (dynamic) {
    bool rolled_back = false;
    if (!_zel_elf_shared_finish(&si, extsymcount, &rolled_back)) return false;
    if (rolled_back) return true;
    if (!_zel_elf_shared_weak_aliases(&si, extsymcount)) return false;
  }

  // A non-default version defined at the same place as the plain name: the
  // plain name stands for it.
  if (!zel_link_relocatable(info)) {
    for (const std::size_t i : nondeflt) {
      elf_link_hash_entry *const h = sym_hash[i];
      const char *const full = h->root.root.string;
      const char *const at = std::strchr(full, '@');
      if (at == nullptr) continue;
      const std::string plain(full, at);
      elf_link_hash_entry *const hi =
          elf_link_hash_lookup(htab, plain.c_str(), false, false, true);
      if (hi == nullptr || hi == h || hi->type != h->type ||
          (hi->root.type != zel_link_hash_defined && hi->root.type != zel_link_hash_defweak) ||
          (h->root.type != zel_link_hash_defined && h->root.type != zel_link_hash_defweak) ||
          hi->root.u.def.value != h->root.u.def.value ||
          hi->root.u.def.section != h->root.u.def.section)
        continue;
      elf_hide_symbol(output, info, hi, true);
      hi->root.type = zel_link_hash_indirect;
      hi->root.u.i.link = &h->root;
      hi->root.u.i.warning = nullptr;
      elf_copy_indirect_symbol(output, info, h, hi);
      for (std::size_t j = 0; j < extsymcount; ++j)
        if (sym_hash[j] == hi) sym_hash[j] = h;
    }
  }

  if (bed->check_directives != nullptr && !bed->check_directives(azel, info)) return false;
  if (!info->check_relocs_after_open_input && !zel_link_check_relocs(azel, info)) return false;
  if (!dynamic && !link_section_stabs(azel, info, htab)) return false;

  if (!si.add_needed) return true;
  auto *const loaded =
      static_cast<elf_link_loaded_list *>(zel_alloc(azel, sizeof(elf_link_loaded_list)));
  if (loaded == nullptr) return false;
  loaded->azel = azel;
  loaded->next = htab->loaded;
  htab->loaded = loaded;
  return true;
}

// Whether the member defines `name` for real, not as a common symbol.
bool member_defines(zel *member, const char *name) {
  if (zel_get_flavour(member) != zel_target_elf_flavour) return false;
  const elf_backend_data *const bed = get_elf_backend_data(member);
  Elf_Internal_Shdr *const hdr = (member->flags & DYNAMIC) != 0 && elf_dynsymtab(member) != 0
                                     ? &elf_tdata(member)->dynsymtab_hdr
                                     : &elf_tdata(member)->symtab_hdr;
  const std::size_t symcount = hdr->sh_size / bed->s->sizeof_sym;
  const std::size_t extsymoff = elf_tdata(member)->bad_symtab ? 0 : hdr->sh_info;
  if (extsymoff >= symcount) return false;
  Elf_Internal_Sym *const syms = zel_elf_get_elf_syms(member, hdr, symcount - extsymoff,
                                                      extsymoff, nullptr, nullptr, nullptr);
  if (syms == nullptr) return false;
  bool found = false;
  for (std::size_t i = 0; !found && i < symcount - extsymoff; ++i) {
    const Elf_Internal_Sym &s = syms[i];
    const unsigned bind = ELF_ST_BIND(s.st_info);
    if ((bind == STB_GLOBAL || bind >= STB_LOOS) && ELF_ST_TYPE(s.st_info) != STT_FUNC &&
        s.st_shndx != SHN_UNDEF && s.st_shndx != SHN_COMMON &&
        !(s.st_shndx >= SHN_LORESERVE && s.st_shndx < SHN_ABS)) {
      const char *const sname = zel_elf_string_from_elf_section(member, hdr->sh_link, s.st_name);
      found = sname != nullptr && std::strcmp(sname, name) == 0;
    }
  }
  std::free(syms);
  return found;
}

bool elf_check_archive_element(zel *member, zel_link_info *info, zel_link_hash_entry *h,
                               const char *name, bool *needed) {
  *needed = false;
  if (h->type == zel_link_hash_common && !member_defines(member, name)) return true;
  zel *substitute = nullptr;
  if (info->callbacks != nullptr && info->callbacks->add_archive_element != nullptr &&
      !info->callbacks->add_archive_element(info, member, name, &substitute))
    return true;
  zel *const input = substitute != nullptr ? substitute : member;
  if (!input->xvec->_zel_link_add_symbols(input, info)) return false;
  *needed = true;
  return true;
}

}  // namespace

bool zel_elf_link_add_symbols(zel *azel, zel_link_info *info) {
  switch (azel->format) {
    case zel_object:
      return add_object_symbols(azel, info);
    case zel_archive:
      return _zel_generic_link_add_archive_symbols(azel, info, elf_check_archive_element);
    default:
      zel_set_error(zel_error_wrong_format);
      return false;
  }
}
