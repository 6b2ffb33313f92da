// The linker-made sections of an ELF link and the decisions about its
// symbols before sizing: the GOT and dynamic sections with their linkage
// symbols, the `.dynamic` builder, the binding predicates, the flag fix-up
// and adjust passes, symbols assigned by scripts, the sections of indirect
// functions, the relocation-check pass, the TLS section, the sizing of the
// dynamic sections, the renumbering of dynamic symbols and the small hooks
// (input-section flags, dynamic relocation sections, relocation appends).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include "elf-link-dyn.h"
#include "elf-zel-link.h"
#include "elf-zel-more.h"
#include "elf-zel-write.h"
#include "hash-walk.h"
#include "libzel-internal.h"

namespace {

const elf_backend_data *output_bed(const zel_link_info *info) {
  return get_elf_backend_data(info->output_zel);
}

// Strongly defined by neither a regular object nor a shared one: a common
// symbol that the link allocated.
bool linker_allocated_common(const elf_link_hash_entry *h) {
  return h->root.type == zel_link_hash_defined && !h->def_regular && !h->def_dynamic;
}

bool protected_data_extern(const zel_link_info *info) {
  return info->extern_protected_data > 0 ||
         (info->extern_protected_data < 0 && output_bed(info)->extern_protected_data);
}

asection *make_linker_section(zel *azel, const char *name, flagword flags, unsigned int align) {
  asection *const s = zel_make_section_anyway_with_flags(azel, name, flags);
  if (s == nullptr) return nullptr;
  s->alignment_power = align;
  return s;
}

void set_elf_type(asection *s, unsigned int type) { elf_section_data(s)->this_hdr.sh_type = type; }

// The flags of a PLT section: the dynamic-section flags, loaded code
// unless the back end's PLT is not loaded, read-only when it says so.
flagword plt_flags(const elf_backend_data *bed) {
  flagword pltflags = bed->dynamic_sec_flags;
  if (bed->plt_not_loaded)
    pltflags &= ~(CODE | LOAD | CONTENTS);
  else
    pltflags |= ALLOC | CODE | LOAD;
  if (bed->plt_readonly) pltflags |= READONLY;
  return pltflags;
}

}  // namespace

// ---------------------------------------------------------------------------
// Dynamic strings, linkage symbols and the linker-made sections.

bool _zel_elf_link_create_dynstrtab(zel *azel, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  if (htab->dynobj == nullptr) {
    zel *chosen = azel;
    if ((azel->flags & DYNAMIC) != 0 || (azel->flags & ZEL_PLUGIN) != 0) {
      for (zel *izel = info->input_zels; izel != nullptr; izel = izel->link.next) {
        if ((izel->flags & (DYNAMIC | ZEL_PLUGIN | ZEL_LINKER_CREATED)) == 0 &&
            izel->xvec->flavour == zel_target_elf_flavour) {
          chosen = izel;
          break;
        }
      }
    }
    htab->dynobj = chosen;
  }
  if (htab->dynstr == nullptr) {
    htab->dynstr = _zel_elf_strtab_init();
    if (htab->dynstr == nullptr) return false;
  }
  return true;
}

elf_link_hash_entry *_zel_elf_define_linkage_sym(zel *azel, zel_link_info *info, asection *sec,
                                                 const char *name) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return nullptr;
  elf_link_hash_entry *h = elf_link_hash_lookup(htab, name, false, false, false);
  // A definition from an as-needed library that was dropped must not stay.
  if (h != nullptr) h->root.type = zel_link_hash_new;
  zel_link_hash_entry *bh = h != nullptr ? &h->root : nullptr;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  if (!_zel_generic_link_add_one_symbol(info, azel, name, SYM_GLOBAL, sec, 0, nullptr, false,
                                        bed->collect, &bh))
    return nullptr;
  h = elf_link_entry(bh);
  h->def_regular = 1;
  h->root.linker_def = 1;
  h->type = STT_OBJECT;
  h->non_elf = 0;
  if (ELF_ST_VISIBILITY(h->other) != STV_INTERNAL)
    h->other = static_cast<unsigned>((h->other & ~3u) | STV_HIDDEN);
  elf_hide_symbol(info->output_zel, info, h, true);
  return h;
}

bool _zel_elf_create_got_section(zel *azel, zel_link_info *info) {
  if (zel_get_linker_section(azel, ".got") != nullptr) return true;
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  const flagword flags = bed->dynamic_sec_flags;
  const unsigned int align = bed->s->log_file_align;

  asection *s = make_linker_section(azel, bed->rela_plts_and_copies_p ? ".rela.got" : ".rel.got",
                                    flags | READONLY, align);
  if (s == nullptr) return false;
  set_elf_type(s, bed->rela_plts_and_copies_p ? SHT_RELA : SHT_REL);
  htab->srelgot = s;

  s = make_linker_section(azel, ".got", flags, align);
  if (s == nullptr) return false;
  htab->sgot = s;

  if (bed->want_got_plt) {
    s = make_linker_section(azel, ".got.plt", flags, align);
    if (s == nullptr) return false;
    htab->sgotplt = s;
  }
  // The GOT section made last holds the header.
  s->size += bed->got_header_size;

  if (bed->want_got_sym) {
    elf_link_hash_entry *const h =
        _zel_elf_define_linkage_sym(azel, info, s, "_GLOBAL_OFFSET_TABLE_");
    htab->hgot = h;
    if (h == nullptr) return false;
  }
  return true;
}

bool _zel_elf_create_dynamic_sections(zel *azel, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  const flagword flags = bed->dynamic_sec_flags;
  const unsigned int align = bed->s->log_file_align;

  const flagword pltflags = plt_flags(bed);

  asection *s = make_linker_section(azel, ".plt", pltflags, bed->plt_alignment);
  if (s == nullptr) return false;
  htab->splt = s;
  if (bed->want_plt_sym) {
    htab->hplt = _zel_elf_define_linkage_sym(azel, info, s, "_PROCEDURE_LINKAGE_TABLE_");
    if (htab->hplt == nullptr) return false;
  }

  s = make_linker_section(azel, bed->rela_plts_and_copies_p ? ".rela.plt" : ".rel.plt",
                          flags | READONLY, align);
  if (s == nullptr) return false;
  set_elf_type(s, bed->rela_plts_and_copies_p ? SHT_RELA : SHT_REL);
  htab->srelplt = s;

  if (!_zel_elf_create_got_section(azel, info)) return false;

  if (bed->want_dynbss) {
    s = make_linker_section(azel, ".dynbss", ALLOC | LINKER_CREATED, 0);
    if (s == nullptr) return false;
    if (!zel_link_pic(info)) {
      s = make_linker_section(azel, bed->rela_plts_and_copies_p ? ".rela.bss" : ".rel.bss",
                              flags | READONLY, align);
      if (s == nullptr) return false;
      set_elf_type(s, bed->rela_plts_and_copies_p ? SHT_RELA : SHT_REL);
    }
  }
  return true;
}

bool _zel_elf_link_create_dynamic_sections(zel *azel, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  if (htab->dynamic_sections_created) return true;
  if (!_zel_elf_link_create_dynstrtab(azel, info)) return false;
  zel *const dynobj = htab->dynobj;
  const elf_backend_data *const bed = get_elf_backend_data(dynobj);
  const flagword flags = bed->dynamic_sec_flags;
  const unsigned int align = bed->s->log_file_align;

  if (zel_link_executable(info) && !info->nointerp) {
    asection *const s = make_linker_section(dynobj, ".interp", flags | READONLY, 0);
    if (s == nullptr) return false;
  }
  asection *s = make_linker_section(dynobj, ".gnu.version_d", flags | READONLY, align);
  if (s == nullptr) return false;
  set_elf_type(s, SHT_GNU_verdef);
  s = make_linker_section(dynobj, ".gnu.version", flags | READONLY, 1);
  if (s == nullptr) return false;
  set_elf_type(s, SHT_GNU_versym);
  s = make_linker_section(dynobj, ".gnu.version_r", flags | READONLY, align);
  if (s == nullptr) return false;
  set_elf_type(s, SHT_GNU_verneed);
  s = make_linker_section(dynobj, ".dynsym", flags | READONLY, align);
  if (s == nullptr) return false;
  set_elf_type(s, SHT_DYNSYM);
  htab->dynsym = s;
  s = make_linker_section(dynobj, ".dynstr", flags | READONLY, 0);
  if (s == nullptr) return false;
  set_elf_type(s, SHT_STRTAB);
  s = make_linker_section(dynobj, ".dynamic", flags, align);
  if (s == nullptr) return false;
  set_elf_type(s, SHT_DYNAMIC);
  htab->hdynamic = _zel_elf_define_linkage_sym(dynobj, info, s, "_DYNAMIC");
  if (htab->hdynamic == nullptr) return false;
  if (info->emit_hash) {
    s = make_linker_section(dynobj, ".hash", flags | READONLY, align);
    if (s == nullptr) return false;
    set_elf_type(s, SHT_HASH);
    elf_section_data(s)->this_hdr.sh_entsize = bed->s->sizeof_hash_entry;
  }
  if (info->emit_gnu_hash) {
    s = make_linker_section(dynobj, ".gnu.hash", flags | READONLY, align);
    if (s == nullptr) return false;
    set_elf_type(s, SHT_GNU_HASH);
    elf_section_data(s)->this_hdr.sh_entsize = bed->s->arch_size == 64 ? 0 : 4;
  }
  if (bed->elf_backend_create_dynamic_sections == nullptr ||
      !bed->elf_backend_create_dynamic_sections(dynobj, info))
    return false;
  htab->dynamic_sections_created = true;
  return true;
}

bool _zel_elf_add_dynamic_entry(zel_link_info *info, zel_vma tag, zel_vma val) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr || htab->dynobj == nullptr) return false;
  const elf_backend_data *const bed = get_elf_backend_data(htab->dynobj);
  asection *const s = zel_get_linker_section(htab->dynobj, ".dynamic");
  ZEL_ASSERT(s != nullptr);
  if (s == nullptr) return false;
  const zel_size_type newsize = s->size + bed->s->sizeof_dyn;
  auto *const contents = static_cast<zel_byte *>(std::realloc(s->contents, newsize));
  if (contents == nullptr) {
    zel_set_error(zel_error_no_memory);
    return false;
  }
  Elf_Internal_Dyn dyn{};
  dyn.d_tag = tag;
  dyn.d_un.d_val = val;
  bed->s->swap_dyn_out(htab->dynobj, &dyn, contents + s->size);
  s->size = newsize;
  s->contents = contents;
  return true;
}

// ---------------------------------------------------------------------------
// Binding predicates.

bool _zel_elf_dynamic_symbol_p(elf_link_hash_entry *h, zel_link_info *info,
                               bool not_local_protected) {
  if (h == nullptr) return false;
  h = elf_link_follow(h);
  if (h->dynindx == -1 || h->forced_local) return false;
  bool binding_stays_local = zel_link_executable(info) || elf_link_symbolic(h, info);
  switch (ELF_ST_VISIBILITY(h->other)) {
    case STV_INTERNAL:
    case STV_HIDDEN:
      return false;
    case STV_PROTECTED: {
      elf_link_hash_table *const htab = elf_hash_table(info);
      if (htab == nullptr) return false;
      const elf_backend_data *const bed = output_bed(info);
      if (!not_local_protected || !bed->is_function_type(h->type)) binding_stays_local = true;
      break;
    }
    default:
      break;
  }
  if (!h->def_regular && !linker_allocated_common(h)) return true;
  return !binding_stays_local;
}

bool _zel_elf_symbol_refs_local_p(elf_link_hash_entry *h, zel_link_info *info,
                                  bool local_protected) {
  if (h == nullptr) return true;
  const unsigned vis = ELF_ST_VISIBILITY(h->other);
  if (vis == STV_INTERNAL || vis == STV_HIDDEN) return true;
  if (!h->def_regular && !linker_allocated_common(h)) return false;
  if (h->forced_local) return true;
  if (h->dynindx == -1) return true;
  if (zel_link_executable(info) || elf_link_symbolic(h, info)) return true;
  if (vis == STV_DEFAULT) return false;
  if (elf_hash_table(info) == nullptr) return true;
  const elf_backend_data *const bed = output_bed(info);
  if (!protected_data_extern(info) && !bed->is_function_type(h->type)) return true;
  return local_protected;
}

// ---------------------------------------------------------------------------
// Flag fix-up and the adjust pass.

namespace {

// The back end's own fix-up of a symbol's flags, or the generic one.
bool backend_fixup_symbol(const elf_backend_data *bed, zel_link_info *info,
                          elf_link_hash_entry *h) {
  return bed->elf_backend_fixup_symbol != nullptr ? bed->elf_backend_fixup_symbol(info, h)
                                                  : _zel_elf_link_hash_fixup_symbol(info, h);
}

// A regular definition called through a PLT entry from a position-
// independent output that binds it locally is hidden.
void hide_local_plt_call(zel_link_info *info, elf_link_hash_entry *h) {
  if (h->needs_plt && zel_link_pic(info) && elf_hash_table(info) != nullptr &&
      (elf_link_symbolic(h, info) || ELF_ST_VISIBILITY(h->other) != STV_DEFAULT) && h->def_regular) {
    const unsigned vis = ELF_ST_VISIBILITY(h->other);
    elf_hide_symbol(info->output_zel, info, h, vis == STV_INTERNAL || vis == STV_HIDDEN);
  }
}

}  // namespace

namespace {

// Whether a symbol of an input of another format is exported: such a file
// adds its symbols through the generic linker, after the point where an ELF
// object's reach the dynamic symbols of a shared library or an
// --export-dynamic program.
bool exports_foreign(const zel_link_info *info, const elf_link_hash_entry *h) {
  return (info->type == type_dll || info->export_dynamic) && !h->forced_local &&
         ELF_ST_VISIBILITY(h->other) == STV_DEFAULT && h->root.type != zel_link_hash_indirect;
}

}  // namespace

bool _zel_elf_fix_symbol_flags(elf_link_hash_entry *h, void *data) {
  auto *const eif = static_cast<elf_info_failed *>(data);
  zel_link_info *const info = eif->info;
  const elf_backend_data *const bed = output_bed(info);

  if (h->non_elf) {
    elf_link_hash_entry *const r = elf_link_follow(h);
    if (!elf_link_is_defined(r) ||
        (r->root.u.def.section->owner != nullptr &&
         r->root.u.def.section->owner->xvec->flavour == zel_target_elf_flavour)) {
      h->ref_regular = 1;
      h->ref_regular_nonweak = 1;
    } else {
      h->def_regular = 1;
    }
    if (h->dynindx == -1 && (h->def_dynamic || h->ref_dynamic || exports_foreign(info, h))) {
      if (!zel_elf_link_record_dynamic_symbol(info, h)) {
        eif->failed = true;
        return false;
      }
    }
  } else if (elf_link_is_defined(h) && !h->def_regular) {
    // While no file of another flavour has added a symbol, a section other
    // than the absolute one belongs to an ELF file or to none and the test
    // cannot pass: the section, cold for each symbol the collector swept,
    // is then not read.
    const asection *const sec = h->root.u.def.section;
    const zel *const owner =
        info->hash->non_elf_owner || zel_is_abs_section(sec) ? sec->owner : nullptr;
    if (owner != nullptr ? owner->xvec->flavour != zel_target_elf_flavour
                         : (zel_is_abs_section(sec) && !h->def_dynamic)) {
      h->def_regular = 1;
      // A definition of another flavour that a shared library has seen
      // must reach the dynamic symbols, as an ELF one's does when added.
      if (owner != nullptr && h->dynindx == -1 &&
          (h->def_dynamic || h->ref_dynamic || exports_foreign(info, h)) &&
          !zel_elf_link_record_dynamic_symbol(info, h)) {
        eif->failed = true;
        return false;
      }
    }
  }

  if (!backend_fixup_symbol(bed, info, h)) {
    eif->failed = true;
    return false;
  }

  if (h->root.type == zel_link_hash_defined && h->ref_regular && !h->def_regular &&
      !h->def_dynamic) {
    const zel *const owner = h->root.u.def.section->owner;
    if (owner == nullptr || (owner->flags & (DYNAMIC | ZEL_PLUGIN)) == 0) h->def_regular = 1;
  }

  hide_local_plt_call(info, h);
  if (h->root.type == zel_link_hash_undefweak && ELF_ST_VISIBILITY(h->other) != STV_DEFAULT)
    elf_hide_symbol(info->output_zel, info, h, true);

  if (h->u.weakdef != nullptr) {
    elf_link_hash_entry *const weakdef = h->u.weakdef;
    if (weakdef->def_regular) {
      h->u.weakdef = nullptr;
    } else {
      ZEL_ASSERT(elf_link_is_defined(elf_link_follow(h)));
      ZEL_ASSERT(weakdef->def_dynamic && elf_link_is_defined(weakdef));
      elf_copy_indirect_symbol(info->output_zel, info, weakdef, h);
    }
  }
  return true;
}

namespace {

// The adjusting of an entry whose flags are fixed.
bool adjust_fixed_symbol(elf_link_hash_table *htab, elf_link_hash_entry *h,
                         elf_info_failed *eif) {
  zel_link_info *const info = eif->info;
  if (!h->needs_plt && h->type != STT_GNU_IFUNC &&
      (h->def_regular || !h->def_dynamic ||
       (!h->ref_regular && (h->u.weakdef == nullptr || h->u.weakdef->dynindx == -1)))) {
    h->plt = htab->init_plt_offset;
    return true;
  }
  if (h->dynamic_adjusted) return true;
  h->dynamic_adjusted = 1;

  if (h->u.weakdef != nullptr) {
    h->u.weakdef->ref_regular = 1;
    if (!_zel_elf_adjust_dynamic_symbol(h->u.weakdef, eif)) return false;
  }
  if (h->size == 0 && h->type == STT_NOTYPE && !h->needs_plt)
    _zel_error_handler("warning: type and size of dynamic symbol `%s' are not defined",
                       h->root.root.string);

  const elf_backend_data *const bed = get_elf_backend_data(htab->dynobj);
  if (bed->elf_backend_adjust_dynamic_symbol == nullptr ||
      !bed->elf_backend_adjust_dynamic_symbol(info, h)) {
    eif->failed = true;
    return false;
  }
  return true;
}

}  // namespace

bool _zel_elf_adjust_dynamic_symbol(elf_link_hash_entry *h, void *data) {
  auto *const eif = static_cast<elf_info_failed *>(data);
  elf_link_hash_table *const htab = elf_hash_table(eif->info);
  if (htab == nullptr) return false;
  if (h->root.type == zel_link_hash_indirect) return true;
  if (!_zel_elf_fix_symbol_flags(h, eif)) return false;
  return adjust_fixed_symbol(htab, h, eif);
}

bool _zel_elf_adjust_dynamic_copy(zel_link_info *info, elf_link_hash_entry *h, asection *dynbss) {
  asection *const sec = h->root.u.def.section;
  unsigned int power = sec->alignment_power;
  while (power > 0 && (h->root.u.def.value & ((zel_vma{1} << power) - 1)) != 0) --power;
  if (power > dynbss->alignment_power) dynbss->alignment_power = power;
  const zel_vma mask = (zel_vma{1} << power) - 1;
  zel_vma offset = dynbss->size;
  offset = offset + mask < offset ? ~zel_vma{0} : (offset + mask) & ~mask;
  // A place past the end of the address space (alignment overflow, or a
  // size that would wrap) cannot hold the copy.
  if (offset == ~zel_vma{0} || offset + h->size < offset) {
    _zel_error_handler("%B: copy relocation against `%s' does not fit in .dynbss", sec->owner,
                       h->root.root.string);
    zel_set_error(zel_error_bad_value);
    return false;
  }
  dynbss->size = offset;
  h->root.u.def.section = dynbss;
  h->root.u.def.value = dynbss->size;
  dynbss->size += h->size;

  if (h->protected_def && !protected_data_extern(info))
    info->callbacks->einfo("%P: copy reloc against protected `%T' is dangerous\n",
                           h->root.root.string);
  return true;
}

namespace {

// A symbol of the program the export walk makes dynamic.
bool to_export(elf_link_hash_entry *h, void *data) {
  const auto *const eif = static_cast<const elf_info_failed *>(data);
  return h->root.type != zel_link_hash_indirect && (eif->info->export_dynamic || h->dynamic) &&
         h->dynindx == -1 && (h->def_regular || h->ref_regular);
}

}  // namespace

bool _zel_elf_export_symbol(elf_link_hash_entry *h, void *data) {
  auto *const eif = static_cast<elf_info_failed *>(data);
  if (to_export(h, data) && !zel_elf_link_record_dynamic_symbol(eif->info, h)) {
    eif->failed = true;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Symbols assigned by scripts.

bool zel_elf_record_link_assignment(zel *output, zel_link_info *info, const char *name,
                                    bool provide, bool hidden) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return true;
  elf_link_hash_entry *h = elf_link_hash_lookup(htab, name, !provide, true, false);
  if (h == nullptr) return provide;

  if (h->versioned == unknown) {
    const char *const at = std::strchr(name, '@');
    if (at != nullptr) h->versioned = at[1] == '@' || at == name ? versioned : versioned_hidden;
  }

  switch (h->root.type) {
    case zel_link_hash_defined:
    case zel_link_hash_defweak:
    case zel_link_hash_common:
      break;
    case zel_link_hash_undefweak:
    case zel_link_hash_undefined: {
      const bool listed = zel_link_hash_referenced(&htab->root, &h->root);
      h->root.type = zel_link_hash_new;
      if (listed) zel_link_repair_undef_list(&htab->root);
      break;
    }
    case zel_link_hash_new:
      zel_elf_link_mark_dynamic_symbol(info, h, nullptr);
      h->non_elf = 0;
      break;
    case zel_link_hash_indirect: {
      // A versioned symbol of a shared object: the assignment defines the
      // name, and the alias's target becomes an alias of it.
      elf_link_hash_entry *const target = elf_link_follow(h);
      h->root.type = zel_link_hash_undefined;
      h->root.u.undef.azel = nullptr;
      if (target != h) elf_copy_indirect_symbol(output, info, h, target);
      break;
    }
    case zel_link_hash_warning:
      // A warning symbol keeps its warning; the assignment goes to the
      // symbol it stands for.
      h = elf_link_follow(h);
      break;
  }

  if (h->def_dynamic && !h->def_regular) {
    if (provide)
      h->root.type = zel_link_hash_undefined;
    else
      h->verinfo.verdef = nullptr;
  }
  h->def_regular = 1;
  if (hidden) {
    if (ELF_ST_VISIBILITY(h->other) != STV_INTERNAL)
      h->other = static_cast<unsigned>((h->other & ~3u) | STV_HIDDEN);
    elf_hide_symbol(output, info, h, true);
  }
  const unsigned vis = ELF_ST_VISIBILITY(h->other);
  if (!zel_link_relocatable(info) && h->dynindx != -1 &&
      (vis == STV_HIDDEN || vis == STV_INTERNAL))
    h->forced_local = 1;

  if ((h->def_dynamic || h->ref_dynamic || info->type == type_dll ||
       htab->is_relocatable_executable) &&
      h->dynindx == -1) {
    if (!zel_elf_link_record_dynamic_symbol(info, h)) return false;
    if (h->u.weakdef != nullptr && h->u.weakdef->dynindx == -1 &&
        !zel_elf_link_record_dynamic_symbol(info, h->u.weakdef))
      return false;
  }
  return true;
}

bool _zel_elf_link_omit_section_dynsym(zel *, zel_link_info *info, asection *p) {
  switch (elf_section_data(p)->this_hdr.sh_type) {
    case SHT_PROGBITS:
    case SHT_NOBITS:
    case SHT_NULL:
      break;
    default:
      return true;
  }
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return true;
  if (htab->tls_sec == p) return false;
  if (htab->text_index_section != nullptr)
    return p != htab->text_index_section && p != htab->data_index_section;
  if (htab->dynobj == nullptr) return false;
  asection *const ip = zel_get_linker_section(htab->dynobj, p->name);
  return ip != nullptr && ip->output_section == p;
}

// ---------------------------------------------------------------------------
// Indirect functions.

bool _zel_elf_create_ifunc_sections(zel *azel, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  if (htab->irelifunc != nullptr || htab->iplt != nullptr) return true;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  const flagword flags = bed->dynamic_sec_flags;
  const flagword pltflags = plt_flags(bed);
  const unsigned int align = bed->s->log_file_align;
  const bool rela = bed->rela_plts_and_copies_p;

  if (zel_link_pic(info)) {
    asection *const s =
        zel_make_section_with_flags(azel, rela ? ".rela.ifunc" : ".rel.ifunc", flags | READONLY);
    if (s == nullptr) return false;
    s->alignment_power = align;
    set_elf_type(s, rela ? SHT_RELA : SHT_REL);
    htab->irelifunc = s;
    return true;
  }
  asection *s = zel_make_section_with_flags(azel, ".iplt", pltflags);
  if (s == nullptr) return false;
  s->alignment_power = bed->plt_alignment;
  htab->iplt = s;
  s = zel_make_section_with_flags(azel, rela ? ".rela.iplt" : ".rel.iplt", flags | READONLY);
  if (s == nullptr) return false;
  s->alignment_power = align;
  set_elf_type(s, rela ? SHT_RELA : SHT_REL);
  htab->irelplt = s;
  s = zel_make_section_with_flags(azel, bed->want_got_plt ? ".igot.plt" : ".igot", flags);
  if (s == nullptr) return false;
  s->alignment_power = align;
  htab->igotplt = s;
  return true;
}

bool _zel_elf_allocate_ifunc_dyn_relocs(zel_link_info *info, elf_link_hash_entry *h,
                                        elf_dyn_relocs **head, bool *readonly_dynrelocs,
                                        unsigned int plt_entry_size, unsigned int plt_header_size,
                                        unsigned int got_entry_size, bool avoid_plt) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  const elf_backend_data *const bed = output_bed(info);
  bool use_plt = !avoid_plt || h->plt.refcount > 0;
  bool need_dynreloc = !use_plt || zel_link_pic(info);
  bool keep = false;

  if (!need_dynreloc) {
    if ((h->dynindx != -1 || info->export_dynamic) && h->pointer_equality_needed) {
      info->callbacks->einfo(
          "%F%P: dynamic STT_GNU_IFUNC symbol `%s' with pointer equality in `%B' can not be "
          "used when making an executable; recompile with -fPIE and relink with -pie\n",
          h->root.root.string, h->root.u.def.section->owner);
      zel_set_error(zel_error_bad_value);
      return false;
    }
  } else if (h->ref_regular) {
    for (elf_dyn_relocs *p = *head; p != nullptr; p = p->next) {
      if (p->count != 0) {
        h->non_got_ref = 1;
        keep = true;
      }
      if (p->pc_count != 0) {
        use_plt = true;
        need_dynreloc = zel_link_pic(info);
        break;
      }
    }
  }

  // Records to keep are allocated whatever the counts say.
  if (!keep && h->plt.refcount <= 0 && h->got.refcount <= 0) {
    h->got = htab->init_got_offset;
    h->plt = htab->init_plt_offset;
    *head = nullptr;
    return true;
  }
  if (!h->ref_regular) _zel_abort("zel/elf-ifunc", 0, "_zel_elf_allocate_ifunc_dyn_relocs");

  const zel_size_type sizeof_reloc = bed->rela_plts_and_copies_p ? bed->s->sizeof_rela
                                                                 : bed->s->sizeof_rel;
  asection *plt, *gotplt, *relplt;
  if (htab->splt != nullptr) {
    plt = htab->splt;
    gotplt = htab->sgotplt;
    relplt = htab->srelplt;
    if (use_plt && plt->size == 0) plt->size += plt_header_size;
  } else {
    plt = htab->iplt;
    gotplt = htab->igotplt;
    relplt = htab->irelplt;
  }
  if (use_plt) {
    h->plt.offset = plt->size;
    plt->size += plt_entry_size;
    gotplt->size += got_entry_size;
    relplt->size += sizeof_reloc;
    relplt->reloc_count++;
  }

  if (need_dynreloc && h->non_got_ref) {
    zel_size_type count = 0;
    for (elf_dyn_relocs *p = *head; p != nullptr; p = p->next) {
      count += p->count;
      if (readonly_dynrelocs != nullptr && p->sec->output_section != nullptr &&
          (p->sec->output_section->flags & READONLY) != 0)
        *readonly_dynrelocs = true;
    }
    asection *const target = zel_link_pic(info) ? htab->irelifunc
                             : htab->splt != nullptr ? htab->srelgot
                                                     : htab->irelplt;
    target->size += count * sizeof_reloc;
    if (target == htab->irelplt) target->reloc_count += static_cast<unsigned int>(count);
  } else {
    *head = nullptr;
  }

  // A GOT reference takes the function's address.  Where that is the PLT
  // entry (a position-independent output, or an executable that compares
  // pointers) a slot of its own holds it; the PLT's slot holds the chosen
  // implementation.
  bool no_got;
  if (use_plt) {
    no_got = h->got.refcount <= 0 || (!zel_link_pic(info) && !h->pointer_equality_needed) ||
             htab->sgot == nullptr;
  } else {
    h->plt.offset = ~zel_vma{0};
    no_got = h->got.refcount <= 0;
  }
  if (no_got) {
    h->got.offset = ~zel_vma{0};
  } else {
    h->got.offset = htab->sgot->size;
    htab->sgot->size += got_entry_size;
    if (need_dynreloc) {
      asection *const rel = htab->splt != nullptr ? htab->srelgot : htab->irelplt;
      rel->size += sizeof_reloc;
      if (rel == htab->irelplt) rel->reloc_count++;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Small hooks.

namespace {

struct flag_name {
  const char *name;
  zel_vma value;
};

constexpr flag_name elf_flags_to_names[] = {
    {"SHF_WRITE", SHF_WRITE},
    {"SHF_ALLOC", SHF_ALLOC},
    {"SHF_EXECINSTR", SHF_EXECINSTR},
    {"SHF_MERGE", SHF_MERGE},
    {"SHF_STRINGS", SHF_STRINGS},
    {"SHF_INFO_LINK", SHF_INFO_LINK},
    {"SHF_LINK_ORDER", SHF_LINK_ORDER},
    {"SHF_OS_NONCONFORMING", SHF_OS_NONCONFORMING},
    {"SHF_GROUP", SHF_GROUP},
    {"SHF_TLS", SHF_TLS},
    {"SHF_MASKOS", SHF_MASKOS},
    {"SHF_EXCLUDE", SHF_EXCLUDE},
};

}  // namespace

bool zel_elf_lookup_section_flags(zel_link_info *info, flag_info *flaginfo, asection *sec) {
  if (!flaginfo->flags_initialized) {
    zel *const ozel = info->output_zel;
    const elf_backend_data *const bed = get_elf_backend_data(ozel);
    flagword with_hex = 0, without_hex = 0;
    for (flag_info_list *tf = flaginfo->flag_list; tf != nullptr; tf = tf->next) {
      flagword hex = 0;
      if (bed->elf_backend_lookup_section_flags_hook != nullptr)
        hex = bed->elf_backend_lookup_section_flags_hook(const_cast<char *>(tf->name));
      if (hex == 0) {
        for (const flag_name &f : elf_flags_to_names) {
          if (std::strcmp(tf->name, f.name) == 0) {
            hex = static_cast<flagword>(f.value);
            break;
          }
        }
      }
      if (hex != 0) {
        if (tf->with == with_flags)
          with_hex |= hex;
        else
          without_hex |= hex;
        tf->valid = true;
      }
      if (!tf->valid) {
        info->callbacks->einfo("Unrecognized INPUT_SECTION_FLAG %s\n", tf->name);
        return false;
      }
    }
    flaginfo->flags_initialized = true;
    flaginfo->only_with_flags |= with_hex;
    flaginfo->not_with_flags |= without_hex;
  }
  if (sec->owner == nullptr || sec->owner->xvec->flavour != zel_target_elf_flavour) return false;
  const zel_vma f = elf_section_flags(sec);
  return (flaginfo->only_with_flags & f) == flaginfo->only_with_flags &&
         (flaginfo->not_with_flags & static_cast<flagword>(f)) == 0;
}

char *get_dynamic_reloc_section_name(zel *azel, const char *name, bool is_rela) {
  if (name == nullptr) return nullptr;
  const char *const prefix = is_rela ? ".rela" : ".rel";
  const std::size_t plen = std::strlen(prefix), nlen = std::strlen(name);
  auto *const out = static_cast<char *>(zel_alloc(azel, plen + nlen + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, prefix, plen);
  std::memcpy(out + plen, name, nlen + 1);
  return out;
}

asection *_zel_elf_make_dynamic_reloc_section(asection *sec, zel *dynobj, unsigned int alignment,
                                              zel *azel, bool is_rela) {
  zel_elf_section_data *const d = elf_section_data(sec);
  if (d->sreloc != nullptr) return d->sreloc;
  const char *const name = get_dynamic_reloc_section_name(azel, sec->name, is_rela);
  if (name == nullptr) return nullptr;
  asection *reloc_sec = zel_get_linker_section(dynobj, name);
  if (reloc_sec == nullptr) {
    flagword flags = CONTENTS | READONLY | IN_MEMORY | LINKER_CREATED;
    if ((sec->flags & ALLOC) != 0) flags |= ALLOC | LOAD;
    reloc_sec = zel_make_section_anyway_with_flags(dynobj, name, flags);
    if (reloc_sec != nullptr) {
      set_elf_type(reloc_sec, is_rela ? SHT_RELA : SHT_REL);
      reloc_sec->alignment_power = alignment;
    }
  }
  d->sreloc = reloc_sec;
  return reloc_sec;
}

void _zel_elf_copy_link_hash_symbol_type(zel *, zel_link_hash_entry *hdest,
                                         zel_link_hash_entry *hsrc) {
  elf_link_hash_entry *const dest = elf_link_entry(hdest);
  elf_link_hash_entry *const src = elf_link_entry(hsrc);
  dest->type = src->type;
  dest->target_internal = src->target_internal;
  // The source's visibility is merged as for a regular definition.
  Elf_Internal_Sym isym{};
  isym.st_other = static_cast<unsigned char>(src->other);
  elf_merge_st_other(nullptr, dest, &isym, nullptr, true, false);
}

namespace {

void append_reloc(zel *azel, asection *s, const Elf_Internal_Rela *rel, bool rela) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  const unsigned int size = rela ? bed->s->sizeof_rela : bed->s->sizeof_rel;
  const zel_size_type at = zel_size_type{s->reloc_count++} * size;
  // The sizing pass counted every record; one past the end is refused
  // rather than written over whatever follows.
  if (s->contents == nullptr || at + size > s->size) {
    zel_assert("zel/elflink", rela ? 13860 : 13871);
    return;
  }
  if (rela)
    bed->s->swap_reloca_out(azel, rel, s->contents + at);
  else
    bed->s->swap_reloc_out(azel, rel, s->contents + at);
}

}  // namespace

void elf_append_rela(zel *azel, asection *s, const Elf_Internal_Rela *rel) {
  append_reloc(azel, s, rel, true);
}
void elf_append_rel(zel *azel, asection *s, const Elf_Internal_Rela *rel) {
  append_reloc(azel, s, rel, false);
}

// ---------------------------------------------------------------------------
// The relocation-check pass and the TLS section.

bool _zel_elf_link_check_relocs(zel *azel, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if ((azel->flags & DYNAMIC) != 0 || htab == nullptr || !is_elf(azel)) return true;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  if (bed->check_relocs == nullptr || elf_object_id(azel) != elf_hash_table_id(htab)) return true;
  const bool compatible = bed->relocs_compatible != nullptr
                              ? bed->relocs_compatible(azel->xvec, info->output_zel->xvec)
                              : _zel_elf_default_relocs_compatible(azel->xvec,
                                                                   info->output_zel->xvec);
  if (!compatible) return true;

  for (asection *o = azel->sections; o != nullptr; o = o->next) {
    if ((o->flags & RELOC) == 0 || (o->flags & EXCLUDE) != 0 || o->reloc_count == 0 ||
        ((info->rovaz == rovaz_all || info->rovaz == rovaz_debugger) &&
         (o->flags & DEBUGGING) != 0) ||
        (o->output_section != nullptr && zel_is_abs_section(o->output_section)))
      continue;
    Elf_Internal_Rela *const relocs =
        _zel_elf_link_read_relocs(azel, o, nullptr, nullptr, info->keep_memory);
    if (relocs == nullptr) return false;
    const bool ok = bed->check_relocs(azel, info, o, relocs);
    if (elf_section_data(o)->relocs != relocs) std::free(relocs);
    if (!ok) return false;
  }
  return true;
}

namespace {

// Why a relocation of an input of another format cannot be linked into
// this ELF output, or null when it can: such an input is relocated by the
// generic engine, which makes no PLT, GOT or dynamic relocation.
const char *foreign_reloc_refusal(zel_link_info *info, const arelent *rel,
                                  const elf_link_hash_entry *h) {
  const asymbol *const sym = *rel->sym_ptr_ptr;
  const bool defined = h != nullptr && (h->root.type == zel_link_hash_defined ||
                                        h->root.type == zel_link_hash_defweak);
  if (defined && h->type == STT_GNU_IFUNC) return "it is an indirect function";
  if (defined && h->root.u.def.section->owner != nullptr &&
      (h->root.u.def.section->owner->flags & DYNAMIC) != 0)
    return "it is defined in a shared object";
  if (h != nullptr && h->root.type == zel_link_hash_undefweak) return nullptr;
  const bool absolute = defined ? zel_is_abs_section(h->root.u.def.section)
                                : h == nullptr && zel_is_abs_section(sym->section);
  if (zel_link_pic(info) && !rel->howto->pc_relative && !absolute)
    return "the output is position-independent";
  return nullptr;
}

bool refuse_foreign_reloc(void *data, asection *sec, const arelent *rel, zel_link_hash_entry *h) {
  auto *const ok = static_cast<std::pair<zel_link_info *, bool> *>(data);
  zel_link_info *const info = ok->first;
  if (const char *const why =
          foreign_reloc_refusal(info, rel, reinterpret_cast<const elf_link_hash_entry *>(h))) {
    zel *const azel = sec->owner;
    const char *const format = azel->xvec->name;
    _zel_error_handler("%B: %A+0x%lx: relocation %s against `%s' of %s %s object cannot be "
                       "linked into %s: %s",
                       azel, sec, static_cast<unsigned long>(rel->address),
                       rel->howto->name != nullptr ? rel->howto->name : "(unnamed)",
                       (*rel->sym_ptr_ptr)->name,
                       std::strchr("aeiou", format[0]) != nullptr ? "an" : "a", format,
                       info->output_zel->xvec->name, why);
    ok->second = false;
  }
  return true;
}

}  // namespace

bool _zel_elf_link_check_foreign_relocs(zel *azel, zel_link_info *info) {
  if (elf_hash_table(info) == nullptr || is_elf(azel) || zel_link_relocatable(info) ||
      (azel->flags & DYNAMIC) != 0)
    return true;
  std::pair<zel_link_info *, bool> ok{info, true};
  if (!_zel_link_each_foreign_reloc(azel, info, refuse_foreign_reloc, &ok)) return false;
  if (!ok.second) zel_set_error(zel_error_bad_value);
  return ok.second;
}

asection *_zel_elf_tls_setup(zel *output, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return nullptr;
  asection *sec = output->sections;
  while (sec != nullptr && (sec->flags & THREAD_LOCAL) == 0) sec = sec->next;
  htab->tls_sec = sec;
  if (sec == nullptr) return nullptr;
  unsigned int align = sec->alignment_power;
  for (asection *s = sec->next; s != nullptr && (s->flags & THREAD_LOCAL) != 0; s = s->next)
    if (s->alignment_power > align) align = s->alignment_power;
  sec->alignment_power = align;
  return sec;
}

bool _zel_elf_size_group_sections(zel_link_info *info) {
  for (zel *izel = info->input_zels; izel != nullptr; izel = izel->link.next)
    if (is_elf(izel) && !_zel_elf_fixup_group_sections(izel, zel_abs_section_ptr)) return false;
  return true;
}

bool zel_elf_stack_segment_size(zel *output, zel_link_info *info, const char *legacy_symbol,
                                zel_vma default_size) {
  elf_link_hash_entry *h = nullptr;
  // A legacy symbol that the program defines gives the size, unless the
  // link was given one.
  if (legacy_symbol != nullptr) {
    h = elf_link_hash_lookup(elf_hash_table(info), legacy_symbol, false, false, false);
    if (h != nullptr &&
        (h->root.type == zel_link_hash_defined || h->root.type == zel_link_hash_defweak) &&
        h->def_regular && (h->type == STT_NOTYPE || h->type == STT_OBJECT)) {
      h->type = STT_OBJECT;
      if (info->stacksize != 0)
        _zel_error_handler("%B: stack size specified and %s set", output, legacy_symbol);
      else if (!zel_is_abs_section(h->root.u.def.section))
        _zel_error_handler("%B: %s not absolute", output, legacy_symbol);
      else
        info->stacksize = static_cast<zel_signed_vma>(h->root.u.def.value);
    }
  }
  if (info->stacksize == 0) info->stacksize = static_cast<zel_signed_vma>(default_size);
  // A reference to the legacy symbol reads the size.
  if (h != nullptr &&
      (h->root.type == zel_link_hash_undefined || h->root.type == zel_link_hash_undefweak)) {
    zel_link_hash_entry *entry = &h->root;
    const zel_vma value = info->stacksize < 0 ? 0 : static_cast<zel_vma>(info->stacksize);
    if (!_zel_generic_link_add_one_symbol(info, output, legacy_symbol, SYM_GLOBAL,
                                          zel_abs_section_ptr, value, nullptr, false,
                                          get_elf_backend_data(output)->collect, &entry))
      return false;
    h->def_regular = 1;
    h->type = STT_OBJECT;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Sizing the dynamic sections.

namespace {

bool strip_eh_frame_hdr(zel_link_info *info) { return _zel_elf_maybe_rovaz_eh_frame_hdr(info); }

bool add_dynstr_entry(zel_link_info *info, elf_link_hash_table *htab, zel_vma tag, const char *s,
                      std::size_t *pindex = nullptr) {
  const std::size_t indx = _zel_elf_strtab_add(htab->dynstr, s, true);
  if (indx == ELF_STRTAB_NO_INDEX) return false;
  if (pindex != nullptr) *pindex = indx;
  return _zel_elf_add_dynamic_entry(info, tag, indx);
}

bool output_has_input(zel *output, const char *name) {
  asection *const s = zel_get_section_by_name(output, name);
  return s != nullptr && s->linker_has_input;
}

// Whether adjusting `h` reads and changes nothing but `h` itself, once its
// own flags are fixed: a definition of an ELF file (a regular one, or one
// of neither kind: in a program, a definition in a section the collector
// swept) with no weak alias to follow, that no alias names as its strong
// definition: no alias adjusts it or hands it its references (an alias of
// a regular definition drops it in the fix-up anyway), it takes no copy
// (only a dynamic definition does) and gives no warning (it needs no PLT
// entry unless it asked for one, and leaves at once); the back ends settle
// its PLT entry from its own fields.
bool adjusts_alone(const elf_link_hash_entry *h) {
  return (h->root.type == zel_link_hash_defined || h->root.type == zel_link_hash_defweak) &&
         !h->non_elf && h->u.weakdef == nullptr &&
         (h->def_regular || (!h->def_dynamic && !h->weak_alias_target));
}

// Whether `h` is a program's definition in a section the collector swept
// that its step of the walk leaves as it is but for its PLT entry: the
// sweep left it neither regular nor referenced, so no version is given to
// it, and with no dynamic index, no alias and no library's definition the
// fix-up finds nothing to change (the back ends' fix-ups change only
// undefined weak entries) and the adjusting sets its PLT entry to none.
// Its section, cold here, is not read.
bool swept_alone(const zel_link_info *info, const elf_link_hash_entry *h) {
  // Its flags first: a regular definition, the most common entry outside
  // collected links, leaves at once.
  return !h->def_regular && !h->ref_regular && !h->def_dynamic && !h->non_elf &&
         (h->root.type == zel_link_hash_defined || h->root.type == zel_link_hash_defweak) &&
         h->dynindx == -1 && h->u.weakdef == nullptr && !h->weak_alias_target &&
         !h->needs_plt && h->type != STT_GNU_IFUNC && !info->hash->non_elf_owner &&
         !zel_is_abs_section(h->root.u.def.section);
}

// Whether `h` is a program's regular definition whose step of the walk
// reads and changes it alone, and is `step_apart`: with no dynamic index,
// not an indirect function, defined by no library and with no weak alias
// either way, its flags' fix-up at most hides it (a function called
// through a PLT entry, of other than default visibility), changing
// nothing else (the back ends' fix-ups leave an entry without dynamic
// index as it is); an unversioned name with no version script to match
// gives it no version; and adjusting it settles its PLT entry (where one
// was asked for, the back ends' adjusting of a function reads and changes
// that entry alone).
bool regular_apart(const zel_link_info *info, const elf_link_hash_entry *h) {
  return h->def_regular && h->dynindx == -1 && !h->def_dynamic && !h->non_elf &&
         h->versioned == unversioned && h->type != STT_GNU_IFUNC &&
         (h->root.type == zel_link_hash_defined || h->root.type == zel_link_hash_defweak) &&
         h->u.weakdef == nullptr && !h->weak_alias_target && info->version_info == nullptr;
}

// Whether the walk's step of `h` is `step_apart`, which reads and changes
// it alone and leaves it one this tells.
bool steps_apart(const zel_link_info *info, const elf_link_hash_entry *h) {
  return h->def_regular ? regular_apart(info, h) : swept_alone(info, h);
}

struct versions_then_adjust {
  elf_info_failed *eif;
  std::vector<elf_link_hash_entry *> *later;
  std::vector<elf_link_hash_entry *> *of_libraries;
  std::vector<elf_link_hash_entry *> *dynamic;  // with a dynamic index after the walk's step
  elf_link_hash_table *htab;
};

// The step of a definition that `steps_apart` tells: of the fix-up, the
// hiding of a locally bound PLT call (which only a regular definition can
// ask for), the back ends' fix-ups leaving a definition with no dynamic
// index as it is (they change only an undefined weak entry or one with a
// dynamic index); no version; the adjusting, which for one without a PLT
// entry asked for (most of them) sets it to none.
inline bool step_apart(versions_then_adjust *arg, elf_link_hash_entry *h) {
  zel_link_info *const info = arg->eif->info;
  if (!h->needs_plt) {
    h->plt = arg->htab->init_plt_offset;
    return true;
  }
  hide_local_plt_call(info, h);
  return adjust_fixed_symbol(arg->htab, h, arg->eif);
}

bool assign_version_and_adjust(elf_link_hash_entry *h, void *data) {
  auto *const arg = static_cast<versions_then_adjust *>(data);
  if (!h->def_regular && swept_alone(arg->eif->info, h)) return step_apart(arg, h);
  if (!_zel_elf_link_assign_sym_version(h, arg->eif)) return false;
  // Every global that may need a library's version record: a library
  // defined it, with a version (or a version node, for one the output
  // defines as well), whatever becomes of it.
  if (h->def_dynamic && h->verinfo.verdef != nullptr) arg->of_libraries->push_back(h);
  // Its flags were fixed in this step, and fixing them again changes
  // nothing: each change of the fix-up is made once (the tests that lead
  // to one read what it or the version's step leaves as it was or makes
  // false), and the back ends' fix-ups change only undefined weak entries.
  if (adjusts_alone(h)) {
    if (!adjust_fixed_symbol(elf_hash_table(arg->eif->info), h, arg->eif)) return false;
  } else {
    arg->later->push_back(h);
  }
  if (arg->dynamic != nullptr && h->dynindx != -1) arg->dynamic->push_back(h);
  return true;
}

// The walk of `assign_version_and_adjust` over a program's table, where
// most entries are definitions that nothing else reaches (regular ones,
// and on a collected line the ones the collector swept): those take their
// step as the table is read in the order its entries were made, and only
// the buckets that hold any other entry are walked, each such entry taking
// its step in the whole walk's order.  That gives every entry what the
// whole walk would: such a step reads and changes that entry alone and
// leaves it one `steps_apart` tells; no other entry's step reads or
// changes it (another step changes no entry but its own and a weak
// alias's strong definition, which is never apart), nor makes another one
// that `steps_apart` tells.  False, having walked nothing, where the table
// keeps no usable order.
bool walk_settled_first(elf_link_hash_table *htab, versions_then_adjust *arg) {
  zel_hash_table *const table = &htab->root.table;
  const std::vector<zel_hash_entry *> *const order = zel_hash_walk::usable_order(table);
  if (order == nullptr) return false;
  zel_link_info *const info = arg->eif->info;
  table->frozen = 1;
  const unsigned int size = table->size;
  std::vector<std::uint64_t> picked((size + 63) / 64);
  bool go_on = true;
  zel_hash_walk::in_order(*order, table->entsize, [&](zel_hash_entry *e) {
    elf_link_hash_entry *const h = elf_link_walk_entry(e);
    if (steps_apart(info, h))
      go_on = step_apart(arg, h);
    else
      zel_hash_walk::pick(picked, e, size);
    return go_on;
  });
  if (go_on)
    zel_hash_walk::picked_buckets<true>(
        table, picked,
        [info](zel_hash_entry *e) { return !steps_apart(info, elf_link_walk_entry(e)); },
        [arg](zel_hash_entry *e) { return assign_version_and_adjust(elf_link_walk_entry(e), arg); });
  table->frozen = 0;
  return true;
}

// Every symbol's flags first (assigning versions fixes them): a weak alias
// hands its references to the real definition, which must have them
// before any alias adjusts it; then each is adjusted.  Those that nothing
// else reaches (nearly every global of a program or a library) are
// adjusted in the same walk, while their entry is at hand; the others are
// listed as the walk meets them and adjusted after it, in the order a
// second walk would meet them.  A table that grew in the walk, or that
// logs what it hands out, is walked again whole, as it always was.  The
// walk also lists in `of_libraries` the globals that the version
// requirements may select, unless `listed` says it could not.
bool assign_versions_and_adjust(elf_link_hash_table *htab, elf_info_failed *eif,
                                std::vector<elf_link_hash_entry *> *of_libraries, bool *listed) {
  zel_link_info *const info = eif->info;
  zel_hash_table &table = htab->root.table;
  *listed = false;
  delete htab->dynamic_candidates;
  htab->dynamic_candidates = nullptr;
  if (table.before_change != nullptr) {
    elf_link_hash_traverse(htab, _zel_elf_link_assign_sym_version, eif);
    if (eif->failed || !_zel_elf_check_undefined_versions(info)) return false;
    elf_link_hash_traverse(htab, _zel_elf_adjust_dynamic_symbol, eif);
    return !eif->failed;
  }
  std::vector<elf_link_hash_entry *> later;
  const unsigned long count = table.count;
  // The candidates serve a numbering that picks the few dynamic symbols of
  // a program; a library's, nearly every global, are numbered in a whole
  // walk.
  std::vector<elf_link_hash_entry *> *dynamic = nullptr;
  if (htab->dynsymcount < table.count / 8) {
    dynamic = new (std::nothrow) std::vector<elf_link_hash_entry *>;
    if (dynamic == nullptr) {
      zel_set_error(zel_error_no_memory);
      return false;
    }
    htab->dynamic_candidates = dynamic;
  }
  versions_then_adjust arg{eif, &later, of_libraries, dynamic, htab};
  // A library's globals are nearly all dynamic, and none settles so.
  if (!(zel_link_executable(info) && walk_settled_first(htab, &arg)))
    elf_link_hash_traverse(htab, assign_version_and_adjust, &arg);
  // A global takes a dynamic index in its own step of the walk or, from
  // then on, where it is recorded as dynamic, which adds it to the list.
  // An entry the walk added may have been passed.
  if (table.count != count) {
    delete htab->dynamic_candidates;
    htab->dynamic_candidates = nullptr;
  }
  if (eif->failed || !_zel_elf_check_undefined_versions(info)) return false;
  // Only reading a library's symbols makes a global one that a library
  // defines, and the inputs are all read by now: what the link adds later
  // has no place on that list.
  *listed = true;
  if (table.count != count) {
    elf_link_hash_traverse(htab, _zel_elf_adjust_dynamic_symbol, eif);
    return !eif->failed;
  }
  elf_link_walk_listed(later, _zel_elf_adjust_dynamic_symbol, eif);
  if (eif->failed) return false;
  // Every undefined global is on the list: it is neither adjusted alone
  // nor apart.
  delete htab->undefweak_candidates;
  htab->undefweak_candidates = new (std::nothrow) std::vector<elf_link_hash_entry *>;
  if (htab->undefweak_candidates != nullptr) htab->undefweak_candidates->swap(later);
  return true;
}

}  // namespace

bool zel_elf_size_dynamic_sections(zel *output, const char *soname, const char *rpath,
                                   const char *filter_shlib, const char *audit,
                                   const char *depaudit, const char *const *auxiliary_filters,
                                   zel_link_info *info, asection **sinterpptr) {
  *sinterpptr = nullptr;
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return true;
  const elf_backend_data *const bed = get_elf_backend_data(output);

  htab->init_got_refcount = htab->init_got_offset;
  htab->init_plt_refcount = htab->init_plt_offset;

  if (zel_link_relocatable(info) && !_zel_elf_size_group_sections(info)) return false;
  if (bed->elf_backend_always_size_sections != nullptr &&
      !bed->elf_backend_always_size_sections(output, info))
    return false;

  // The stack segment's permissions.
  if (info->execstack) {
    elf_tdata(output)->o->stack_flags = PF_R | PF_W | PF_X;
  } else if (info->noexecstack) {
    elf_tdata(output)->o->stack_flags = PF_R | PF_W;
  } else {
    asection *notesec = nullptr;
    int exec = 0;
    for (zel *inputobj = info->input_zels; inputobj != nullptr; inputobj = inputobj->link.next) {
      if ((inputobj->flags & (DYNAMIC | EXEC_P | ZEL_PLUGIN | ZEL_LINKER_CREATED)) != 0) continue;
      asection *const s = zel_get_section_by_name(inputobj, ".note.GNU-stack");
      if (s != nullptr) {
        if ((s->flags & CODE) != 0) exec = PF_X;
        notesec = s;
      } else if (bed->default_execstack) {
        exec = PF_X;
      }
    }
    if (notesec != nullptr || info->stacksize > 0)
      elf_tdata(output)->o->stack_flags = PF_R | PF_W | static_cast<unsigned>(exec);
    if (notesec != nullptr && exec != 0 && zel_link_relocatable(info) &&
        notesec->output_section != nullptr && !zel_is_abs_section(notesec->output_section))
      notesec->output_section->flags |= CODE;
  }

  zel *const dynobj = htab->dynobj;
  if (dynobj == nullptr) return strip_eh_frame_hdr(info);

  std::size_t soname_indx = ELF_STRTAB_NO_INDEX;
  std::vector<elf_link_hash_entry *> of_libraries;
  bool libraries_listed = false;
  if (htab->dynamic_sections_created) {
    *sinterpptr = zel_get_linker_section(dynobj, ".interp");
    ZEL_ASSERT(*sinterpptr != nullptr || !zel_link_executable(info) || info->nointerp);

    if (soname != nullptr && !add_dynstr_entry(info, htab, DT_SONAME, soname, &soname_indx))
      return false;
    if (info->symbolic) {
      if (!_zel_elf_add_dynamic_entry(info, DT_SYMBOLIC, 0)) return false;
      info->flags |= DF_SYMBOLIC;
    }
    if (rpath != nullptr &&
        !add_dynstr_entry(info, htab, info->new_dtags ? DT_RUNPATH : DT_RPATH, rpath))
      return false;
    if (filter_shlib != nullptr && !add_dynstr_entry(info, htab, DT_FILTER, filter_shlib))
      return false;
    if (auxiliary_filters != nullptr)
      for (const char *const *p = auxiliary_filters; *p != nullptr; ++p)
        if (!add_dynstr_entry(info, htab, DT_AUXILIARY, *p)) return false;
    if (audit != nullptr && !add_dynstr_entry(info, htab, DT_AUDIT, audit)) return false;
    if (depaudit != nullptr && !add_dynstr_entry(info, htab, DT_DEPAUDIT, depaudit)) return false;

    elf_info_failed eif{info, false};
    if (info->export_dynamic || (zel_link_executable(info) && info->dynamic)) {
      // Without --export-dynamic few symbols are exported: only their
      // buckets are walked.
      if (info->export_dynamic)
        elf_link_hash_traverse(htab, _zel_elf_export_symbol, &eif);
      else
        elf_link_hash_traverse_selected(htab, to_export, _zel_elf_export_symbol, &eif);
      if (eif.failed) return false;
    }
    if (!_zel_elf_mark_defined_versions(output, info)) return false;
    if (!assign_versions_and_adjust(htab, &eif, &of_libraries, &libraries_listed)) return false;

    for (const char *const fn : {info->init_function, info->fini_function}) {
      if (fn == nullptr) continue;
      elf_link_hash_entry *const h = elf_link_hash_lookup(htab, fn, false, false, false);
      if (h != nullptr && (h->ref_regular || h->def_regular) &&
          !_zel_elf_add_dynamic_entry(info, fn == info->init_function ? DT_INIT : DT_FINI, 0))
        return false;
    }

    if (output_has_input(output, ".preinit_array")) {
      if (!zel_link_executable(info)) {
        for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next) {
          if (!is_elf(sub)) continue;
          for (asection *o = sub->sections; o != nullptr; o = o->next)
            if (elf_section_type(o) == SHT_PREINIT_ARRAY) {
              _zel_error_handler("%B: .preinit_array section is not allowed in DSO", sub);
              break;
            }
        }
        zel_set_error(zel_error_nonrepresentable_section);
        return false;
      }
      if (!_zel_elf_add_dynamic_entry(info, DT_PREINIT_ARRAY, 0) ||
          !_zel_elf_add_dynamic_entry(info, DT_PREINIT_ARRAYSZ, 0))
        return false;
    }
    if (output_has_input(output, ".init_array") &&
        (!_zel_elf_add_dynamic_entry(info, DT_INIT_ARRAY, 0) ||
         !_zel_elf_add_dynamic_entry(info, DT_INIT_ARRAYSZ, 0)))
      return false;
    if (output_has_input(output, ".fini_array") &&
        (!_zel_elf_add_dynamic_entry(info, DT_FINI_ARRAY, 0) ||
         !_zel_elf_add_dynamic_entry(info, DT_FINI_ARRAYSZ, 0)))
      return false;

    asection *const dynstr = zel_get_linker_section(dynobj, ".dynstr");
    if (dynstr != nullptr && !zel_discarded_section(dynstr)) {
      if ((info->emit_hash && !_zel_elf_add_dynamic_entry(info, DT_HASH, 0)) ||
          (info->emit_gnu_hash && !_zel_elf_add_dynamic_entry(info, DT_GNU_HASH, 0)) ||
          !_zel_elf_add_dynamic_entry(info, DT_STRTAB, 0) ||
          !_zel_elf_add_dynamic_entry(info, DT_SYMTAB, 0) ||
          !_zel_elf_add_dynamic_entry(info, DT_STRSZ, _zel_elf_strtab_size(htab->dynstr)) ||
          !_zel_elf_add_dynamic_entry(info, DT_SYMENT, bed->s->sizeof_sym))
        return false;
    }
  }

  if (!strip_eh_frame_hdr(info)) return false;
  if (bed->elf_backend_size_dynamic_sections != nullptr &&
      !bed->elf_backend_size_dynamic_sections(output, info))
    return false;
  if (!htab->dynamic_sections_created) return true;

  if (!_zel_elf_size_version_definitions(output, info, soname, soname_indx)) return false;
  if ((info->new_dtags && info->flags != 0) || (info->flags & DF_STATIC_TLS) != 0) {
    if (!_zel_elf_add_dynamic_entry(info, DT_FLAGS, info->flags)) return false;
  } else if ((info->flags & DF_BIND_NOW) != 0) {
    if (!_zel_elf_add_dynamic_entry(info, DT_BIND_NOW, 0)) return false;
  }
  if (info->flags_1 != 0) {
    if (zel_link_executable(info)) info->flags_1 &= ~zel_vma{DF_1_NODELETE | DF_1_INITFIRST | DF_1_NOOPEN};
    if (!_zel_elf_add_dynamic_entry(info, DT_FLAGS_1, info->flags_1)) return false;
  }
  if (!_zel_elf_size_version_requirements(output, info,
                                          libraries_listed ? &of_libraries : nullptr))
    return false;
  // The dynamic symbols are numbered when their tables are sized, after
  // the excluded output sections are gone; nothing before reads the
  // numbers, so a walk over every entry here would be thrown away.
  if (elf_tdata(output)->cverdefs == 0 && elf_tdata(output)->cverrefs == 0)
    if (asection *const s = zel_get_linker_section(dynobj, ".gnu.version"); s != nullptr)
      s->flags |= EXCLUDE;
  return true;
}

// ---------------------------------------------------------------------------
// The dynamic symbol table: renumbering, and the sizing of a link without
// dynamic sections.

namespace {

struct renumber_arg {
  zel_size_type next;
  std::vector<elf_link_hash_entry *> *dynamic;
};

bool is_dynamic(elf_link_hash_entry *h, void *) { return h->dynindx != -1; }

// Forced-local symbols are numbered as the walk meets them; the others,
// which come after the local dynamic entries, are listed with them and
// numbered from the list, in the same order a second walk would meet them.
bool renumber_one(elf_link_hash_entry *h, void *data) {
  auto *const arg = static_cast<renumber_arg *>(data);
  if (!is_dynamic(h, nullptr)) return true;
  arg->dynamic->push_back(h);
  if (h->forced_local) h->dynindx = static_cast<long>(++arg->next);
  return true;
}

}  // namespace

zel_size_type _zel_elf_link_renumber_dynsyms_listed(zel *output, zel_link_info *info,
                                                    std::size_t *section_sym_count,
                                                    std::vector<elf_link_hash_entry *> *dynamic) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  zel_size_type dynsymcount = 0;
  dynamic->clear();
  if (htab == nullptr) return 0;
  if (zel_link_pic(info) || htab->is_relocatable_executable) {
    const elf_backend_data *const bed = get_elf_backend_data(output);
    for (asection *p = output->sections; p != nullptr; p = p->next) {
      const bool omit = (p->flags & ALLOC) == 0 || (p->flags & EXCLUDE) != 0 ||
                        (bed->elf_backend_omit_section_dynsym != nullptr
                             ? bed->elf_backend_omit_section_dynsym(output, info, p)
                             : _zel_elf_link_omit_section_dynsym(output, info, p));
      elf_section_data(p)->dynindx = omit ? 0 : static_cast<int>(++dynsymcount);
    }
  }
  *section_sym_count = dynsymcount;

  // The previous numbering's count is a fair guess at the list's length.
  dynamic->reserve(htab->dynsymcount);
  renumber_arg arg{dynsymcount, dynamic};
  // The list of candidates serves the first numbering only.
  std::vector<elf_link_hash_entry *> *const candidates = htab->dynamic_candidates;
  // Most programs have few dynamic symbols among many: only their buckets
  // need walking, and with the candidates the rest of the table is not
  // read.  Where most entries are dynamic, the whole walk, its step inline.
  if (htab->dynsymcount >= htab->root.table.count / 8)
    zel_hash_walk::in_buckets(&htab->root.table, [&arg](zel_hash_entry *e) {
      return renumber_one(elf_link_walk_entry(e), &arg);
    });
  else if (candidates != nullptr)
    elf_link_hash_traverse_selected_among(htab, *candidates, is_dynamic, renumber_one, &arg);
  else
    elf_link_hash_traverse_selected(htab, is_dynamic, renumber_one, &arg);
  delete htab->dynamic_candidates;
  htab->dynamic_candidates = nullptr;
  for (elf_link_local_dynamic_entry *p = htab->dynlocal; p != nullptr; p = p->next)
    p->dynindx = static_cast<long>(++arg.next);
  for (elf_link_hash_entry *h : *dynamic)
    if (!h->forced_local) h->dynindx = static_cast<long>(++arg.next);

  // Slot 0 is the null symbol.
  htab->dynsymcount = arg.next + 1;
  return htab->dynsymcount;
}

zel_size_type _zel_elf_link_renumber_dynsyms(zel *output, zel_link_info *info,
                                             std::size_t *section_sym_count) {
  std::vector<elf_link_hash_entry *> dynamic;
  return _zel_elf_link_renumber_dynsyms_listed(output, info, section_sym_count, &dynamic);
}

bool zel_elf_size_dynsym_hash_dynstr(zel *output, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return true;
  const elf_backend_data *const bed = get_elf_backend_data(output);
  if (bed->elf_backend_init_index_section != nullptr)
    bed->elf_backend_init_index_section(output, info);
  if (!htab->dynamic_sections_created) return true;
  return _zel_elf_size_dynsym_hash_dynstr(output, info);
}
