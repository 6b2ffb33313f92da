// ELF symbol resolution: what the generic symbol addition must see of a new
// ELF symbol against the entry already in the table, and the aliases that
// bind unversioned references to a default version.
#include <cstring>

#include "elf-zel-link.h"
#include "zel-sections.h"

namespace {

const elf_backend_data *output_bed(const zel_link_info *info, zel *azel) {
  return get_elf_backend_data(info->output_zel != nullptr ? info->output_zel : azel);
}

// The last pair of vectors asked about and the answer: every symbol of an
// input asks the same question, whose answer the two vectors decide.
struct relocs_compatible_answer {
  const zel_target *input = nullptr;
  const zel_target *output = nullptr;
  bool compatible = false;
};
relocs_compatible_answer last_relocs_compatible;

bool relocs_compatible(zel *azel, const zel_link_info *info) {
  if (info->output_zel == nullptr) return true;
  const zel_target *const input = azel->xvec;
  const zel_target *const output = info->output_zel->xvec;
  relocs_compatible_answer &last = last_relocs_compatible;
  if (last.input == input && last.output == output) return last.compatible;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  auto check = bed->relocs_compatible != nullptr ? bed->relocs_compatible
                                                 : _zel_elf_default_relocs_compatible;
  last = {input, output, check(input, output)};
  return last.compatible;
}

// The version string after the last "@", or null.
const char *version_of(const char *name) {
  const char *const at = std::strrchr(name, '@');
  return at == nullptr || at[1] == '\0' ? nullptr : at + 1;
}

bool is_func(const elf_backend_data *bed, unsigned type) {
  return type != STT_NOTYPE && bed->is_function_type(type);
}

bool is_undef(zel_link_hash_type t) {
  return t == zel_link_hash_undefined || t == zel_link_hash_undefweak;
}

// `h` becomes an alias of `hi`, which takes its place as the undefined
// entry.
void flip(zel_link_info *info, zel *output, elf_link_hash_entry *hi, elf_link_hash_entry *h) {
  hi->root.type = h->root.type;
  hi->root.u.undef.azel = h->root.u.undef.azel;
  hi->root.u.undef.section = nullptr;
  h->root.type = zel_link_hash_indirect;
  h->root.u.i.link = &hi->root;
  h->root.u.i.warning = nullptr;
  elf_copy_indirect_symbol(output, info, hi, h);
  if (h->def_dynamic) {
    h->def_dynamic = 0;
    hi->ref_dynamic = 1;
  }
}

void make_undefined(elf_link_hash_entry *h, zel *referrer) {
  h->root.type = zel_link_hash_undefined;
  h->root.u.undef.azel = referrer;
  h->root.u.undef.section = nullptr;
}

// Adds `alias` as an indirect symbol standing for `target`, whose entry is
// `entry` where not null (else it is looked up).
bool add_indirect(zel_link_info *info, zel *azel, const char *alias, const char *target,
                  zel_link_hash_entry *entry, elf_link_hash_entry **hi) {
  zel_link_hash_entry *bh = &(*hi)->root;
  if (!_zel_generic_link_add_indirect(info, azel, alias, target, entry,
                                      output_bed(info, azel)->collect, &bh))
    return false;
  *hi = elf_link_entry(bh);
  return true;
}

// Whether adding an alias makes the symbol dynamic.
void note_dynsym(const zel_link_info *info, bool dynamic, const elf_link_hash_entry *alias,
                 bool default_alias, bool *dynsym) {
  if (*dynsym) return;
  if (!dynamic) {
    if (!zel_link_executable(info) || alias->ref_dynamic ||
        (default_alias && alias->def_dynamic))
      *dynsym = true;
  } else if (alias->ref_regular) {
    *dynsym = true;
  }
}

}  // namespace

bool _zel_elf_default_relocs_compatible(const zel_target *input, const zel_target *output) {
  return input == output;
}

bool _zel_elf_relocs_compatible(const zel_target *input, const zel_target *output) {
  if (input == output) return true;
  if (input->flavour != zel_target_elf_flavour || output->flavour != zel_target_elf_flavour)
    return false;
  const elf_backend_data *const ibed = xvec_get_elf_backend_data(input);
  const elf_backend_data *const obed = xvec_get_elf_backend_data(output);
  return ibed->arch == obed->arch && ibed->relocs_compatible == obed->relocs_compatible;
}

void zel_elf_link_mark_dynamic_symbol(zel_link_info *info, elf_link_hash_entry *h,
                                      const Elf_Internal_Sym *sym) {
  if (h->dynamic || zel_link_relocatable(info)) return;
  const unsigned stype = sym != nullptr ? ELF_ST_TYPE(sym->st_info) : STT_NOTYPE;
  if (info->dynamic_data && (h->type == STT_OBJECT || h->type == STT_COMMON ||
                             stype == STT_OBJECT || stype == STT_COMMON)) {
    h->dynamic = 1;
    return;
  }
  zel_elf_dynamic_list *const d = info->dynamic_list;
  if (d != nullptr && h->root.type == zel_link_hash_new &&
      d->match(&d->head, nullptr, h->root.root.string) != nullptr)
    h->dynamic = 1;
}

void _zel_elf_merge_st_other(zel *azel, elf_link_hash_entry *h, const Elf_Internal_Sym *isym,
                             asection *sec, bool definition, bool dynamic) {
  // Without a file (a symbol type copied between entries) no back end
  // has attributes to merge.
  const elf_backend_data *const bed = azel != nullptr ? get_elf_backend_data(azel) : nullptr;
  if (bed != nullptr && bed->elf_backend_merge_symbol_attribute != nullptr)
    bed->elf_backend_merge_symbol_attribute(h, isym, definition, dynamic);
  const unsigned symvis = ELF_ST_VISIBILITY(isym->st_other);
  if (dynamic) {
    if (definition && symvis != STV_DEFAULT && sec != nullptr && (sec->flags & READONLY) == 0)
      h->protected_def = 1;
    return;
  }
  if (symvis == STV_DEFAULT) return;
  // Internal, hidden, protected: the lower number constrains more.
  const unsigned hvis = ELF_ST_VISIBILITY(h->other);
  const unsigned vis = hvis == STV_DEFAULT || symvis < hvis ? symvis : hvis;
  h->other = (h->other & ~3u) | vis;
}

namespace {

// Notes on the entry whether its name carries a version; the version of
// the new symbol's name, or null.
const char *note_version(elf_link_hash_entry *hi, const char *name) {
  if (hi->versioned == unversioned) return nullptr;
  const char *const at = std::strrchr(name, '@');
  if (at == nullptr) {
    hi->versioned = unversioned;
    return nullptr;
  }
  if (hi->versioned == unknown)
    hi->versioned = at == name || at[-1] == '@' ? versioned : versioned_hidden;
  return at[1] != '\0' ? at + 1 : nullptr;
}

// What a shared library's symbol tells the entry `hi` found for it and the
// entry `h` that it stands for.
void note_dynamic_symbol(elf_link_hash_entry *hi, elf_link_hash_entry *h, bool matched,
                         const asection *sec, unsigned bind) {
  if (zel_is_und_section(sec)) {
    if (bind != STB_WEAK) {
      h->ref_dynamic_nonweak = 1;
      hi->ref_dynamic_nonweak = 1;
    }
  } else {
    hi->dynamic_def = 1;
    if (matched) h->dynamic_def = 1;
  }
}

}  // namespace

elf_link_hash_entry *_zel_elf_merge_entry(zel *azel, zel_link_info *info, const char *name,
                                          const asection *sec, const unsigned long *name_hash) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return nullptr;
  // A reference may go to a wrapper, whose name is another.
  const bool wrapped = zel_is_und_section(sec) && info->wrap_hash != nullptr;
  // With the hash known, the table's own lookup: an entry not followed
  // through its links is the one the table holds.
  zel_link_hash_entry *const found =
      wrapped ? zel_wrapped_link_hash_lookup(azel, info, name, true, false, false)
      : name_hash != nullptr
          ? reinterpret_cast<zel_link_hash_entry *>(
                zel_hash_lookup_hashed(&htab->root.table, name, *name_hash, true, false))
          : zel_link_hash_lookup(&htab->root, name, true, false, false);
  return found != nullptr ? elf_link_entry(found) : nullptr;
}

void _zel_elf_merge_into_new(zel *azel, zel_link_info *info, const char *name,
                             const Elf_Internal_Sym *sym, const asection *sec,
                             elf_link_hash_entry *h) {
  note_version(h, name);
  if (!relocs_compatible(azel, info)) return;
  zel_elf_link_mark_dynamic_symbol(info, h, sym);
  if ((azel->flags & DYNAMIC) != 0) note_dynamic_symbol(h, h, true, sec, ELF_ST_BIND(sym->st_info));
  h->non_elf = 0;
}

bool _zel_elf_merge_symbol(zel *azel, zel_link_info *info, const char *name,
                           Elf_Internal_Sym *sym, asection **psec, zel_vma *pvalue,
                           elf_link_hash_entry **sym_hash, zel **poldzel, bool *pold_weak,
                           unsigned int *pold_alignment, bool *skip, bool *override,
                           bool *type_change_ok, bool *size_change_ok, bool *matched,
                           const unsigned long *name_hash) {
  *skip = false;
  *override = false;
  elf_link_hash_entry *const hi = _zel_elf_merge_entry(azel, info, name, *psec, name_hash);
  if (hi == nullptr) return false;
  *sym_hash = hi;
  return _zel_elf_merge_symbol_into(azel, info, name, sym, psec, pvalue, hi, poldzel, pold_weak,
                                    pold_alignment, skip, override, type_change_ok,
                                    size_change_ok, matched);
}

bool _zel_elf_merge_symbol_into(zel *azel, zel_link_info *info, const char *name,
                                Elf_Internal_Sym *sym, asection **psec, zel_vma *pvalue,
                                elf_link_hash_entry *hi, zel **poldzel, bool *pold_weak,
                                unsigned int *pold_alignment, bool *skip, bool *override,
                                bool *type_change_ok, bool *size_change_ok, bool *matched) {
  *skip = false;
  *override = false;
  asection *sec = *psec;
  const unsigned bind = ELF_ST_BIND(sym->st_info);
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  zel *const output = info->output_zel != nullptr ? info->output_zel : azel;

  const char *const new_version = note_version(hi, name);

  elf_link_hash_entry *h = hi;
  while (h->root.type == zel_link_hash_indirect || h->root.type == zel_link_hash_warning)
    h = elf_link_entry(h->root.u.i.link);

  if (!*matched) {
    if (h->root.type == zel_link_hash_new || h == hi ||
        (h->versioned != versioned_hidden && hi->versioned != versioned_hidden)) {
      *matched = true;
    } else {
      const char *const old_version =
          h->versioned >= versioned ? version_of(h->root.root.string) : nullptr;
      *matched = old_version == nullptr || new_version == nullptr
                     ? old_version == new_version
                     : std::strcmp(old_version, new_version) == 0;
    }
  }

  zel *oldzel = nullptr;
  asection *oldsec = nullptr;
  switch (h->root.type) {
    case zel_link_hash_undefined:
    case zel_link_hash_undefweak:
      oldzel = h->root.u.undef.azel;
      break;
    case zel_link_hash_defined:
    case zel_link_hash_defweak:
      oldsec = h->root.u.def.section;
      oldzel = oldsec->owner;
      break;
    case zel_link_hash_common:
      oldsec = h->root.u.c.p->section;
      oldzel = oldsec->owner;
      if (pold_alignment != nullptr) *pold_alignment = h->root.u.c.p->alignment_power;
      break;
    default:
      break;
  }
  if (poldzel != nullptr && *poldzel == nullptr) *poldzel = oldzel;
  bool oldweak =
      h->root.type == zel_link_hash_defweak || h->root.type == zel_link_hash_undefweak;
  if (pold_weak != nullptr) *pold_weak = oldweak;

  if (!relocs_compatible(azel, info)) return true;

  zel_elf_link_mark_dynamic_symbol(info, h, sym);

  const bool newdyn = (azel->flags & DYNAMIC) != 0;
  if (newdyn) note_dynamic_symbol(hi, h, *matched, sec, bind);

  if (h->root.type == zel_link_hash_new) {
    h->non_elf = 0;
    return true;
  }

  bool newweak = bind == STB_WEAK;
  if (oldzel == azel && (newweak || oldweak) && !(newdyn && h->def_regular)) return true;

  const bool olddyn = oldzel != nullptr ? (oldzel->flags & DYNAMIC) != 0
                      : oldsec != nullptr && oldsec->symbol != nullptr &&
                          (oldsec->symbol->flags & SYM_DYNAMIC) != 0;
  bool newdef = !zel_is_und_section(sec) && !zel_is_com_section(sec);
  const bool olddef = !is_undef(h->root.type) && h->root.type != zel_link_hash_common;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  const unsigned newtype = ELF_ST_TYPE(sym->st_info);
  const bool newfunc = is_func(bed, newtype);
  const bool oldfunc = is_func(bed, h->type);

  // The handler takes the files and sections before the other arguments.
  if (oldzel != nullptr && (oldzel->flags & ZEL_PLUGIN) == 0 && (azel->flags & ZEL_PLUGIN) == 0 &&
      newtype != h->type && (newtype == STT_TLS || h->type == STT_TLS)) {
    const bool tls_new = newtype == STT_TLS;
    zel *const tzel = tls_new ? azel : oldzel;
    zel *const ntzel = tls_new ? oldzel : azel;
    asection *const tsec = tls_new ? sec : oldsec;
    asection *const ntsec = tls_new ? oldsec : sec;
    const bool tdef = tls_new ? newdef : olddef;
    const bool ntdef = tls_new ? olddef : newdef;
    if (tdef && ntdef)
      _zel_error_handler("%s: TLS definition in %B section %A mismatches non-TLS definition in "
                         "%B section %A",
                         tzel, tsec, ntzel, ntsec, h->root.root.string);
    else if (tdef)
      _zel_error_handler("%s: TLS definition in %B section %A mismatches non-TLS reference in %B",
                         tzel, tsec, ntzel, h->root.root.string);
    else if (ntdef)
      _zel_error_handler("%s: TLS reference in %B mismatches non-TLS definition in %B section %A",
                         tzel, ntzel, ntsec, h->root.root.string);
    else
      _zel_error_handler("%s: TLS reference in %B mismatches non-TLS reference in %B",
                         tzel, ntzel, h->root.root.string);
    zel_set_error(zel_error_bad_value);
    return false;
  }

  if (pold_alignment == nullptr && newdyn && newdef && !olddyn &&
      (h->root.type == zel_link_hash_defined || h->root.type == zel_link_hash_defweak ||
       h->root.type == zel_link_hash_common) &&
      newtype != STT_NOTYPE && h->type != STT_NOTYPE && newtype != h->type &&
      !(newfunc && oldfunc)) {
    *skip = true;
    return true;
  }

  if (newdyn && !zel_is_und_section(sec) && ELF_ST_VISIBILITY(h->other) != STV_DEFAULT) {
    *skip = true;
    h->ref_dynamic = 1;
    hi->ref_dynamic = 1;
    if (ELF_ST_VISIBILITY(h->other) == STV_PROTECTED)
      return zel_elf_link_record_dynamic_symbol(info, h);
    return true;
  }

  if (!newdyn && ELF_ST_VISIBILITY(sym->st_other) != STV_DEFAULT && h->def_dynamic) {
    if (hi != h) {
      if (h->ref_regular) {
        hi->root.type = h->root.type;
        h->root.type = zel_link_hash_indirect;
        h->root.u.i.link = &hi->root;
        h->root.u.i.warning = nullptr;
        elf_copy_indirect_symbol(output, info, hi, h);
        h->def_dynamic = 0;
        h->size = 0;
        h->type = STT_NOTYPE;
      }
      h = hi;
    }
    if (zel_link_hash_referenced(&htab->root, &h->root)) {
      make_undefined(h, azel);
    } else {
      h->root.type = zel_link_hash_new;
      h->root.u.undef.azel = nullptr;
      h->root.u.undef.section = nullptr;
    }
    if (ELF_ST_VISIBILITY(sym->st_other) != STV_PROTECTED) {
      elf_hide_symbol(output, info, h, true);
      h->forced_local = 0;
      h->ref_dynamic = 0;
    } else {
      h->ref_dynamic = 1;
    }
    h->def_dynamic = 0;
    h->size = 0;
    h->type = STT_NOTYPE;
    return true;
  }

  if (!newdyn && olddyn && newdef) newweak = false;
  if (newdyn && olddef) oldweak = false;

  if (newfunc && oldfunc) *type_change_ok = true;
  if (oldweak || newweak || (newdef && is_undef(h->root.type))) {
    *type_change_ok = true;
    *size_change_ok = true;
  }
  if (*type_change_ok || h->root.type == zel_link_hash_undefined) *size_change_ok = true;

  auto uninitialised = [](const asection *s) {
    return s != nullptr && (s->flags & ALLOC) != 0 && (s->flags & LOAD) == 0;
  };
  const bool newdyncommon =
      newdyn && newdef && !newweak && uninitialised(sec) && sym->st_size > 0 && !newfunc;
  const bool olddyncommon = olddyn && olddef && h->root.type == zel_link_hash_defined &&
                            h->def_dynamic && uninitialised(oldsec) && h->size > 0 && !oldfunc;

  if (bed->merge_symbol != nullptr) {
    if (!bed->merge_symbol(h, sym, psec, newdef, olddef, oldzel, oldsec)) return false;
    sec = *psec;
  }

  const zel_link_callbacks *const cb = info->callbacks;
  auto report_common = [&](zel_vma size) {
    if (cb != nullptr && cb->multiple_common != nullptr)
      cb->multiple_common(info, &h->root, azel, zel_link_hash_common, size);
  };

  if (newdyncommon && olddyncommon && sym->st_size != h->size) {
    report_common(sym->st_size);
    if (sym->st_size > h->size) h->size = sym->st_size;
    *size_change_ok = true;
  }

  if (newdyn && newdef &&
      (olddef || (h->root.type == zel_link_hash_common &&
                  (newweak || newfunc || (!olddyn && zel_link_executable(info)))))) {
    *override = true;
    *psec = zel_und_section_ptr;
    *size_change_ok = true;
    if (h->root.type == zel_link_hash_common) *type_change_ok = true;
    return true;
  }
  if (newdyncommon && h->root.type == zel_link_hash_common) {
    *override = true;
    *pvalue = sym->st_size;
    *psec = bed->common_section(oldsec);
    *size_change_ok = true;
    return true;
  }

  if (newdef && olddef && newweak) {
    if (!(oldzel != nullptr && (oldzel->flags & ZEL_PLUGIN) != 0 &&
          (azel->flags & ZEL_PLUGIN) == 0)) {
      newdef = false;
      *skip = true;
    }
    elf_merge_st_other(azel, h, sym, sec, newdef, newdyn);
    const unsigned vis = ELF_ST_VISIBILITY(h->other);
    if (h->dynindx != -1 && (vis == STV_INTERNAL || vis == STV_HIDDEN))
      elf_hide_symbol(output, info, h, true);
  }

  if (newdyn) return true;

  const bool newcommon = zel_is_com_section(sec);
  if ((newdef || (newcommon && (oldweak || oldfunc))) && olddyn && olddef && h->def_dynamic) {
    make_undefined(h, oldsec->owner);
    *size_change_ok = true;
    if (newcommon) {
      if (oldfunc) {
        h->def_dynamic = 0;
        h->type = STT_NOTYPE;
      }
      *type_change_ok = true;
    }
    if (hi != h)
      flip(info, output, hi, h);
    else
      h->verinfo.vertree = nullptr;
    return true;
  }

  if (newcommon && olddyncommon) {
    report_common(sym->st_size);
    if (h->size > *pvalue) *pvalue = h->size;
    ZEL_ASSERT(pold_alignment != nullptr);
    if (pold_alignment != nullptr) *pold_alignment = oldsec->alignment_power;
    make_undefined(h, oldsec->owner);
    *size_change_ok = true;
    *type_change_ok = true;
    if (hi != h)
      flip(info, output, hi, h);
    else
      h->verinfo.vertree = nullptr;
  }
  return true;
}

bool _zel_elf_add_default_symbol(zel *azel, zel_link_info *info, elf_link_hash_entry *h,
                                 const char *name, Elf_Internal_Sym *sym, asection *sec,
                                 zel_vma value, zel **poldzel, bool *dynsym) {
  if (!elf_may_be_default_version(h)) return true;
  const char *const p = std::strchr(name, '@');
  if (h->versioned == unknown) {
    if (p == nullptr) {
      h->versioned = unversioned;
      return true;
    }
    if (p[1] != '@') {
      h->versioned = versioned_hidden;
      return true;
    }
    h->versioned = versioned;
  } else if (p == nullptr) {
    return true;
  }
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  zel *const output = info->output_zel != nullptr ? info->output_zel : azel;
  const bool dynamic = (azel->flags & DYNAMIC) != 0;
  const std::size_t prefix = static_cast<std::size_t>(p - name);
  const std::size_t namelen = std::strlen(name);
  // The entry of the versioned name, which both aliases stand for, is
  // `h` unless the name led on to it or is wrapped.
  zel_link_hash_entry *const named =
      info->wrap_hash == nullptr &&
              (h->root.root.string == name || std::strcmp(h->root.root.string, name) == 0)
          ? &h->root
          : nullptr;

  // The plain name.
  auto *const shortname =
      static_cast<char *>(zel_hash_allocate(&htab->root.table, static_cast<unsigned>(prefix + 1)));
  if (shortname == nullptr) return false;
  std::memcpy(shortname, name, prefix);
  shortname[prefix] = '\0';

  bool skip, override, type_change_ok = false, size_change_ok = false, matched = true;
  asection *tmp_sec = sec;
  zel_vma tmp_value = value;
  elf_link_hash_entry *hi = nullptr;
  if (!_zel_elf_merge_symbol(azel, info, shortname, sym, &tmp_sec, &tmp_value, &hi, poldzel,
                             nullptr, nullptr, &skip, &override, &type_change_ok,
                             &size_change_ok, &matched))
    return false;

  if (!skip) {
    elf_link_hash_entry *alias;
    if (!override) {
      if (!zel_link_relocatable(info) && !add_indirect(info, azel, shortname, name, named, &hi))
        return false;
      alias = hi;
    } else {
      while (hi->root.type == zel_link_hash_indirect || hi->root.type == zel_link_hash_warning)
        hi = elf_link_entry(hi->root.u.i.link);
      h->root.type = zel_link_hash_indirect;
      h->root.u.i.link = &hi->root;
      h->root.u.i.warning = nullptr;
      if (h->def_dynamic) {
        h->def_dynamic = 0;
        hi->ref_dynamic = 1;
        if ((hi->ref_regular || hi->def_regular) && !zel_elf_link_record_dynamic_symbol(info, hi))
          return false;
      }
      alias = h;
    }
    while (alias->root.type == zel_link_hash_warning)
      alias = elf_link_entry(alias->root.u.i.link);
    if (alias->root.type == zel_link_hash_indirect) {
      elf_link_hash_entry *const target = elf_link_entry(alias->root.u.i.link);
      elf_copy_indirect_symbol(output, info, target, alias);
      target->ref_dynamic_nonweak |= alias->ref_dynamic_nonweak;
      alias->dynamic_def |= target->dynamic_def;
      note_dynsym(info, dynamic, alias, true, dynsym);
    }
  }

  // The name with its default version marked as a non-default one.
  if (p[1] != '@') return true;
  auto *const hidden =
      static_cast<char *>(zel_hash_allocate(&htab->root.table, static_cast<unsigned>(namelen)));
  if (hidden == nullptr) return false;
  std::memcpy(hidden, name, prefix + 1);
  std::memcpy(hidden + prefix + 1, p + 2, namelen - prefix - 1);  // includes the terminator
  tmp_sec = sec;
  tmp_value = value;
  matched = true;
  type_change_ok = size_change_ok = false;
  hi = nullptr;
  if (!_zel_elf_merge_symbol(azel, info, hidden, sym, &tmp_sec, &tmp_value, &hi, poldzel,
                             nullptr, nullptr, &skip, &override, &type_change_ok,
                             &size_change_ok, &matched))
    return false;
  if (skip) return true;
  if (override) {
    if (h->root.type != zel_link_hash_defined && h->root.type != zel_link_hash_defweak)
      _zel_error_handler("%B: unexpected redefinition of indirect versioned symbol `%s'", azel,
                         hidden);
    return true;
  }
  if (!add_indirect(info, azel, hidden, name, named, &hi)) return false;
  if (hi->root.type == zel_link_hash_indirect) {
    elf_copy_indirect_symbol(output, info, h, hi);
    h->ref_dynamic_nonweak |= hi->ref_dynamic_nonweak;
    hi->dynamic_def |= h->dynamic_def;
    note_dynsym(info, dynamic, hi, false, dynsym);
  }
  return true;
}
