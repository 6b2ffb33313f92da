// What the i386 and x86-64 back ends share: howto lookups, Linux core
// notes, the matching of lazy PLT entries with their relocations, and the
// steps of the scan, the sizing, the final link and the finishing of
// dynamic symbols that work alike on either back end's records.
#include "elf-x86.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <strings.h>

#include "elf-internal.h"
#include "elf-read.h"
#include "elf-zel-write.h"
#include "hash-walk.h"

namespace {

constexpr std::size_t PSINFO_PROGRAM_SIZE = 16;
constexpr std::size_t PSINFO_COMMAND_SIZE = 80;
constexpr zel_vma NO_PLT_ADDRESS = ~zel_vma{0};

}  // namespace

namespace {

// The layout of the note's size, or null.
template <typename Layout>
const Layout *layout_of(const Elf_Internal_Note *note, std::span<const Layout> layouts) {
  for (const Layout &layout : layouts)
    if (note->descsz == layout.size) return &layout;
  return nullptr;
}

}  // namespace

bool _zel_elf_x86_grok_linux_prstatus(zel *azel, const Elf_Internal_Note *note,
                                      std::span<const elf_x86_prstatus_layout> layouts) {
  core_elf_obj_tdata *const core = elf_tdata(azel)->core;
  const elf_x86_prstatus_layout *const layout = layout_of(note, layouts);
  if (core == nullptr || layout == nullptr) return false;
  core->signal = static_cast<int>(azel->xvec->zel_getx16(note->descdata + layout->signal_offset));
  core->lwpid = static_cast<int>(azel->xvec->zel_getx32(note->descdata + layout->lwpid_offset));
  return _zel_elfcore_make_pseudosection(azel, ".reg", layout->reg_size,
                                         note->descpos + layout->reg_offset);
}

bool _zel_elf_x86_grok_linux_psinfo(zel *azel, const Elf_Internal_Note *note,
                                    std::span<const elf_x86_psinfo_layout> layouts) {
  core_elf_obj_tdata *const core = elf_tdata(azel)->core;
  const elf_x86_psinfo_layout *const layout = layout_of(note, layouts);
  if (core == nullptr || layout == nullptr) return false;
  core->pid = static_cast<int>(azel->xvec->zel_getx32(note->descdata + layout->pid_offset));
  core->program =
      _zel_elfcore_strndup(azel, note->descdata + layout->program_offset, PSINFO_PROGRAM_SIZE);
  core->command =
      _zel_elfcore_strndup(azel, note->descdata + layout->command_offset, PSINFO_COMMAND_SIZE);
  _zel_elf_x86_trim_command(core);
  return true;
}

void _zel_elf_x86_trim_command(core_elf_obj_tdata *core) {
  if (char *const command = core->command) {
    const std::size_t length = std::strlen(command);
    if (length > 0 && command[length - 1] == ' ') command[length - 1] = '\0';
  }
}

zel_vma *_zel_elf_x86_get_plt_sym_val(zel *azel, asymbol **dynsyms, asection *plt,
                                      asection *relplt, const elf_x86_lazy_plt &layout) {
  // A PLT that is not a whole number of entries is not one these back ends
  // made; reading it could run past its end.
  if (plt->size % layout.entry_size != 0 || (plt->flags & CONTENTS) == 0) {
    zel_set_error(zel_error_bad_value);
    return nullptr;
  }
  // Both sizes come from the file: nothing is allocated for more than it
  // holds.
  if (!elf_range_in_file(azel, static_cast<zel_size_type>(plt->filepos), plt->size) ||
      !elf_range_in_file(azel, static_cast<zel_size_type>(relplt->filepos), relplt->size))
    return nullptr;
  std::size_t count;
  if (!_zel_elf_reloc_entry_count(relplt, &count)) return nullptr;

  zel_byte *const plt_contents = static_cast<zel_byte *>(zel_malloc(plt->size));
  if (plt_contents == nullptr) return nullptr;
  if (!zel_get_section_contents(azel, plt, plt_contents, 0, plt->size) ||
      !_zel_elf_read_dynamic_relocs(azel, relplt, dynsyms)) {
    std::free(plt_contents);
    return nullptr;
  }
  zel_vma *const plt_sym_val = static_cast<zel_vma *>(zel_malloc2(count, sizeof(zel_vma)));
  if (plt_sym_val == nullptr) {
    std::free(plt_contents);
    return nullptr;
  }
  for (std::size_t i = 0; i < count; ++i) plt_sym_val[i] = NO_PLT_ADDRESS;

  // The entries after PLT0 go with the jump-slot relocations in order; each
  // entry's own field says which relocation it pushes.
  const arelent *const relocs = relplt->relocation;
  zel_vma plt_offset = layout.entry_size;
  for (std::size_t i = 0; i < count && plt_offset < plt->size; ++i) {
    const reloc_howto_type *const howto = relocs[i].howto;
    if (howto == nullptr ||
        (howto->type != layout.jump_slot_type && howto->type != layout.irelative_type))
      continue;
    const zel_vma reloc_index =
        azel->xvec->zel_getx32(plt_contents + plt_offset + layout.reloc_offset) /
        layout.reloc_unit;
    if (reloc_index < count) {
      plt_sym_val[reloc_index] =
          layout.second_plt != nullptr
              ? layout.second_plt->vma +
                    layout.second_plt_entry_size * (plt_offset / layout.entry_size - 1)
              : plt->vma + plt_offset;
    }
    plt_offset += layout.entry_size;
  }
  std::free(plt_contents);
  return plt_sym_val;
}

namespace {

hashval_t local_htab_hash(const void *p) {
  const auto *const h = static_cast<const elf_link_hash_entry *>(p);
  return _zel_elf_x86_local_key_hash(static_cast<unsigned int>(h->indx), h->dynstr_index);
}

int local_htab_eq(const void *a, const void *b) {
  const auto *const x = static_cast<const elf_link_hash_entry *>(a);
  const auto *const y = static_cast<const elf_link_hash_entry *>(b);
  return x->indx == y->indx && x->dynstr_index == y->dynstr_index;
}

}  // namespace

void _zel_elf_x86_drop_dynamic_symbol(zel_link_info *info, elf_link_hash_entry *h) {
  h->dynindx = -1;
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab != nullptr && htab->dynstr != nullptr)
    _zel_elf_strtab_delref(htab->dynstr, h->dynstr_index);
}

hashval_t _zel_elf_x86_local_key_hash(unsigned int id, unsigned long indx) {
  return static_cast<hashval_t>(((id & 0xff) << 24 | (id & 0xff00) << 8) ^ (id >> 16) ^ indx);
}

bool _zel_elf_x86_create_local_table(htab_t *table, objalloc **memory) {
  *table = htab_try_create(1024, local_htab_hash, local_htab_eq, nullptr);
  *memory = objalloc_create();
  return *table != nullptr && *memory != nullptr;
}

void _zel_elf_x86_free_local_table(htab_t *table, objalloc **memory) {
  if (*table != nullptr) htab_delete(*table);
  if (*memory != nullptr) objalloc_free(*memory);
  *table = nullptr;
  *memory = nullptr;
}

bool _zel_elf_x86_create_dynamic_sections(zel *dynobj, zel_link_info *info,
                                          const elf_x86_dynamic_sections &layout,
                                          asection **interp, asection **sdynbss,
                                          asection **srelbss, asection **plt_eh_frame) {
  if (zel_link_executable(info) && !info->nointerp) {
    asection *const s = zel_get_linker_section(dynobj, ".interp");
    if (s == nullptr) zel_abort();
    s->size = layout.interpreter_size;
    s->contents = reinterpret_cast<zel_byte *>(const_cast<char *>(layout.interpreter));
    *interp = s;
  }
  *sdynbss = zel_get_linker_section(dynobj, ".dynbss");
  if (*sdynbss == nullptr) zel_abort();
  const elf_backend_data *const bed = get_elf_backend_data(dynobj);
  if (zel_link_executable(info)) {
    *srelbss = zel_get_linker_section(dynobj, layout.relbss_name);
    if (*srelbss == nullptr) {
      *srelbss = zel_make_section_anyway_with_flags(dynobj, layout.relbss_name,
                                                    bed->dynamic_sec_flags | READONLY);
      if (*srelbss == nullptr) return false;
      (*srelbss)->alignment_power = layout.relbss_alignment;
      elf_section_data(*srelbss)->this_hdr.sh_type = layout.relbss_type;
    }
  }
  if (!info->no_vyn_generated_unwind_info && *plt_eh_frame == nullptr &&
      elf_hash_table(info)->splt != nullptr) {
    *plt_eh_frame =
        zel_make_section_anyway_with_flags(dynobj, ".eh_frame", bed->dynamic_sec_flags | READONLY);
    if (*plt_eh_frame == nullptr) return false;
    (*plt_eh_frame)->alignment_power = layout.eh_frame_alignment;
  }
  return true;
}

bool _zel_elf_x86_always_size_sections(zel *output, zel_link_info *info,
                                       elf_link_hash_table *htab,
                                       zel_link_hash_entry **tls_module_base) {
  asection *const tls_sec = htab->tls_sec;
  if (tls_sec == nullptr) return true;
  elf_link_hash_entry *const tlsbase =
      elf_link_hash_lookup(htab, "_TLS_MODULE_BASE_", false, false, false);
  if (tlsbase == nullptr || tlsbase->type != STT_TLS) return true;
  zel_link_hash_entry *bh = nullptr;
  const elf_backend_data *const bed = get_elf_backend_data(output);
  if (!_zel_generic_link_add_one_symbol(info, output, "_TLS_MODULE_BASE_", SYM_LOCAL, tls_sec, 0,
                                        nullptr, false, bed->collect, &bh))
    return false;
  *tls_module_base = bh;
  elf_link_hash_entry *const e = elf_link_entry(bh);
  e->def_regular = 1;
  e->other = static_cast<unsigned>((e->other & ~3u) | STV_HIDDEN);
  e->root.linker_def = 1;
  elf_hide_symbol(output, info, e, true);
  return true;
}

namespace {

struct allocate_arg {
  zel_link_info *info;
  bool (*allocate)(elf_link_hash_entry *, zel_link_info *);
  bool (*in_order)(elf_link_hash_entry *, zel_link_info *);
  elf_x86_settle_table_fn settle_table;
  bool failed;
  elf_x86_dynreloc_globals *globals;  // null: not listed
};

bool allocate_global(elf_link_hash_entry *h, void *data) {
  auto *const arg = static_cast<allocate_arg *>(data);
  if (!arg->allocate(h, arg->info)) {
    arg->failed = true;
    return false;
  }
  return true;
}

// The same, listing the globals left with dynamic relocations.
bool allocate_and_list_global(elf_link_hash_entry *h, void *data) {
  if (!allocate_global(h, data)) return false;
  elf_x86_dynreloc_globals *const globals = static_cast<allocate_arg *>(data)->globals;
  if (globals->dyn_relocs(h) != nullptr) globals->list.push_back(h);
  return true;
}

// The walk of `zel_hash_traverse_partly_ordered`, its callbacks called
// straight from it: nearly every entry of an executable is one the test
// refuses, which the back end settles with a few stores, inline in its
// read of the table, where the generic walk made two chains of calls
// through pointers.  Such an entry keeps no dynamic relocations and is not
// listed.  False, having
// walked nothing, where the table keeps no usable order.
template <bool listing>
bool allocate_partly_ordered(elf_link_hash_table *htab, allocate_arg *arg) {
  zel_hash_table *const table = &htab->root.table;
  const std::vector<zel_hash_entry *> *const order = zel_hash_walk::usable_order(table);
  if (order == nullptr) return false;
  table->frozen = 1;
  std::vector<std::uint64_t> picked((table->size + 63) / 64);
  arg->settle_table(table, *order, arg->info, picked);
  zel_hash_walk::picked_buckets<true>(
      table, picked,
      [arg](zel_hash_entry *e) { return arg->in_order(elf_link_walk_entry(e), arg->info); },
      [arg](zel_hash_entry *e) {
        elf_link_hash_entry *const h = elf_link_walk_entry(e);
        if (!arg->allocate(h, arg->info)) {
          arg->failed = true;
          return false;
        }
        if constexpr (listing)
          if (arg->globals->dyn_relocs(h) != nullptr) arg->globals->list.push_back(h);
        return true;
      });
  table->frozen = 0;
  return true;
}

int allocate_local(void **slot, void *data) {
  auto *const h = static_cast<elf_link_hash_entry *>(*slot);
  auto *const arg = static_cast<allocate_arg *>(data);
  if (h->type != STT_GNU_IFUNC || !h->def_regular || !h->ref_regular || !h->forced_local ||
      h->root.type != zel_link_hash_defined)
    zel_abort();
  if (!arg->allocate(h, arg->info)) {
    arg->failed = true;
    return 0;
  }
  return 1;
}

struct finish_arg {
  zel_link_info *info;
  elf_x86_finish_dynamic_symbol_fn finish;
  bool failed;
};

int finish_local(void **slot, void *data) {
  auto *const h = static_cast<elf_link_hash_entry *>(*slot);
  auto *const arg = static_cast<finish_arg *>(data);
  if (!arg->finish(arg->info->output_zel, arg->info, h, nullptr)) {
    arg->failed = true;
    return 0;
  }
  return 1;
}

bool local_undefweak(elf_link_hash_entry *h, void *) {
  return h->root.type == zel_link_hash_undefweak && h->dynindx == -1;
}

bool finish_undefweak(elf_link_hash_entry *h, void *data) {
  auto *const arg = static_cast<finish_arg *>(data);
  if (!local_undefweak(h, nullptr)) return true;
  return arg->finish(arg->info->output_zel, arg->info, h, nullptr);
}

struct readonly_arg {
  zel_link_info *info;
  elf_dyn_relocs *(*dyn_relocs)(elf_link_hash_entry *h);
};

bool has_dyn_relocs(elf_link_hash_entry *h, void *data) {
  return static_cast<const readonly_arg *>(data)->dyn_relocs(h) != nullptr;
}

bool readonly_dynrelocs(elf_link_hash_entry *h, void *data) {
  const auto *const arg = static_cast<const readonly_arg *>(data);
  zel_link_info *const info = arg->info;
  if (h->forced_local && h->type == STT_GNU_IFUNC) return true;
  for (elf_dyn_relocs *p = arg->dyn_relocs(h); p != nullptr; p = p->next) {
    asection *const s = p->sec->output_section;
    if (s != nullptr && (s->flags & READONLY) != 0) {
      info->flags |= DF_TEXTREL;
      if ((info->warn_shared_textrel && zel_link_pic(info)) || info->error_textrel)
        info->callbacks->einfo("%P: %B: warning: relocation against `%s' in readonly section `%A'\n",
                               p->sec->owner, h->root.root.string, p->sec);
      return false;
    }
  }
  return true;
}

}  // namespace

bool _zel_elf_x86_allocate_dynrelocs(elf_link_hash_table *htab, htab_t local_table,
                                     zel_link_info *info,
                                     bool (*allocate)(elf_link_hash_entry *, zel_link_info *),
                                     bool (*in_order)(elf_link_hash_entry *, zel_link_info *),
                                     elf_x86_settle_table_fn settle_table,
                                     elf_x86_dynreloc_globals *globals) {
  allocate_arg arg{info, allocate, in_order, settle_table, false, globals};
  const unsigned long count = htab->root.table.count;
  // An executable gives few entries room: the rest are visited in the
  // order they lie in memory.  A shared library gives most of its
  // functions a PLT entry, and the whole walk in bucket order costs less
  // there; both give each entry the same.
  bool (*const each)(elf_link_hash_entry *, void *) =
      globals != nullptr ? allocate_and_list_global : allocate_global;
  if (info->type == type_dll ||
      !(globals != nullptr ? allocate_partly_ordered<true>(htab, &arg)
                           : allocate_partly_ordered<false>(htab, &arg)))
    elf_link_hash_traverse(htab, each, &arg);
  if (arg.failed) return false;
  if (globals != nullptr) globals->listed = htab->root.table.count == count;
  htab_traverse(local_table, allocate_local, &arg);
  return !arg.failed;
}

bool _zel_elf_x86_adjust_function(zel_link_info *info, elf_link_hash_entry *h,
                                  elf_dyn_relocs **dyn_relocs, bool pc_relative_non_got) {
  if (h->type == STT_GNU_IFUNC) {
    if (h->ref_regular && _zel_elf_symbol_refs_local_p(h, info, true)) {
      zel_size_type pc_count = 0, count = 0;
      for (elf_dyn_relocs **pp = dyn_relocs; *pp != nullptr;) {
        elf_dyn_relocs *const p = *pp;
        pc_count += p->pc_count;
        p->count -= p->pc_count;
        p->pc_count = 0;
        count += p->count;
        if (p->count == 0)
          *pp = p->next;
        else
          pp = &p->next;
      }
      if (count != 0 || (pc_relative_non_got && pc_count != 0)) h->non_got_ref = 1;
      if (pc_count != 0) {
        h->needs_plt = 1;
        if (h->plt.refcount <= 0)
          h->plt.refcount = 1;
        else
          h->plt.refcount += 1;
      }
    }
    if (h->plt.refcount <= 0) {
      h->plt.offset = ~zel_vma{0};
      h->needs_plt = 0;
    }
    return true;
  }
  if (h->type == STT_FUNC || h->needs_plt) {
    if (h->plt.refcount <= 0 || _zel_elf_symbol_refs_local_p(h, info, true) ||
        (ELF_ST_VISIBILITY(h->other) != STV_DEFAULT && h->root.type == zel_link_hash_undefweak)) {
      h->plt.offset = ~zel_vma{0};
      h->needs_plt = 0;
    }
    return true;
  }
  return false;
}

bool _zel_elf_x86_readonly_dynrelocs(const elf_dyn_relocs *p) {
  for (; p != nullptr; p = p->next) {
    const asection *const s = p->sec->output_section;
    if (s != nullptr && (s->flags & READONLY) != 0) return true;
  }
  return false;
}

bool _zel_elf_x86_record_dynamic(zel_link_info *info, elf_link_hash_entry *h, bool resolved) {
  if (h->dynindx == -1 && !h->forced_local && !resolved &&
      !zel_elf_link_record_dynamic_symbol(info, h))
    return false;
  return true;
}

bool _zel_elf_x86_keep_executable_dynrelocs(const elf_link_hash_table *htab, zel_link_info *info,
                                            elf_link_hash_entry *h, elf_dyn_relocs **dyn_relocs,
                                            zel_signed_vma *func_pointer_refcount, bool resolved) {
  bool keep = false;
  if ((!h->non_got_ref || *func_pointer_refcount > 0 ||
       (h->root.type == zel_link_hash_undefweak && !resolved)) &&
      ((h->def_dynamic && !h->def_regular) ||
       (htab->dynamic_sections_created &&
        (h->root.type == zel_link_hash_undefweak || h->root.type == zel_link_hash_undefined)))) {
    if (!_zel_elf_x86_record_dynamic(info, h, resolved)) return false;
    keep = h->dynindx != -1;
  }
  if (!keep) {
    *dyn_relocs = nullptr;
    *func_pointer_refcount = 0;
  }
  return true;
}

void _zel_elf_x86_size_dynrelocs(const elf_dyn_relocs *p, zel_size_type rel_size) {
  for (; p != nullptr; p = p->next) {
    asection *const sreloc = elf_section_data(p->sec)->sreloc;
    ZEL_ASSERT(sreloc != nullptr);
    if (sreloc != nullptr) sreloc->size += p->count * rel_size;
  }
}

bool _zel_elf_x86_finish_local_symbols(htab_t local_table, zel_link_info *info,
                                       elf_x86_finish_dynamic_symbol_fn finish) {
  finish_arg arg{info, finish, false};
  htab_traverse(local_table, finish_local, &arg);
  return !arg.failed;
}

void _zel_elf_x86_find_readonly_dynrelocs(elf_link_hash_table *htab, zel_link_info *info,
                                          const elf_x86_dynreloc_globals &globals) {
  readonly_arg arg{info, globals.dyn_relocs};
  // Position-independent code leaves few globals with dynamic relocations
  // of their own (none on a library of -fPIC objects): only their buckets
  // are walked, in the order of the whole walk, so the symbol named is the
  // same; the list of them spares reading the rest of the table.
  if (globals.listed)
    elf_link_hash_traverse_selected_among(htab, globals.list, has_dyn_relocs, readonly_dynrelocs,
                                          &arg);
  else
    elf_link_hash_traverse_selected(htab, has_dyn_relocs, readonly_dynrelocs, &arg);
}

void _zel_elf_x86_finish_pie_undefweak_symbols(elf_link_hash_table *htab, zel_link_info *info,
                                               elf_x86_finish_dynamic_symbol_fn finish) {
  finish_arg arg{info, finish, false};
  // Few entries are undefined weak ones: only their buckets are walked,
  // found among the globals the version walk listed, or else by a test
  // made inline as the table is read.
  if (htab->undefweak_candidates != nullptr)
    elf_link_hash_traverse_selected_among(htab, *htab->undefweak_candidates, local_undefweak,
                                          finish_undefweak, &arg);
  else if (!zel_hash_walk::picked<false>(
               &htab->root.table,
               [](zel_hash_entry *e) { return local_undefweak(elf_link_walk_entry(e), nullptr); },
               [&arg](zel_hash_entry *e) { return finish_undefweak(elf_link_walk_entry(e), &arg); }))
    elf_link_hash_traverse(htab, finish_undefweak, &arg);
  delete htab->undefweak_candidates;
  htab->undefweak_candidates = nullptr;
}

namespace {

zel_vma address_of(const asection *s) { return s->output_section->vma + s->output_offset; }

void put_got_word(zel_vma value, zel_byte *where, unsigned int got_entry_size) {
  if (got_entry_size == 8)
    zel_putl64(value, where);
  else
    zel_putl32(value, where);
}

}  // namespace

bool _zel_elf_x86_plt_slot(const elf_link_hash_table *htab, const zel_link_info *info,
                           const elf_link_hash_entry *h, bool local_undefweak,
                           zel_vma plt_entry_size, zel_vma got_entry_size,
                           elf_x86_plt_slot *slot) {
  if (htab->splt != nullptr) {
    slot->plt = htab->splt;
    slot->gotplt = htab->sgotplt;
    slot->relplt = htab->srelplt;
  } else {
    slot->plt = htab->iplt;
    slot->gotplt = htab->igotplt;
    slot->relplt = htab->irelplt;
  }
  if (slot->plt == nullptr || slot->gotplt == nullptr || slot->relplt == nullptr ||
      (h->dynindx == -1 && !local_undefweak &&
       !(h->def_regular && h->type == STT_GNU_IFUNC &&
         (h->forced_local || zel_link_executable(info)))))
    return false;
  // PLT0 stands for the three reserved words.
  slot->got_offset = slot->plt == htab->splt
                         ? (h->plt.offset / plt_entry_size - 1 + 3) * got_entry_size
                         : h->plt.offset / plt_entry_size * got_entry_size;
  return true;
}

elf_x86_plt_reloc _zel_elf_x86_plt_reloc(const zel_link_info *info, const elf_link_hash_entry *h,
                                         zel_vma *next_jump_slot_index,
                                         zel_vma *next_irelative_index) {
  if (h->dynindx == -1 ||
      (h->def_regular && h->type == STT_GNU_IFUNC &&
       (zel_link_executable(info) || ELF_ST_VISIBILITY(h->other) != STV_DEFAULT)))
    return {true, (*next_irelative_index)--};
  return {false, (*next_jump_slot_index)++};
}

elf_x86_got_slot _zel_elf_x86_got_slot(const elf_link_hash_table *htab, zel_link_info *info,
                                       elf_link_hash_entry *h, asection **relgot) {
  const bool pic = zel_link_pic(info);
  if (h->def_regular && h->type == STT_GNU_IFUNC) {
    if (h->plt.offset == ~zel_vma{0}) {
      if (htab->splt == nullptr) *relgot = htab->irelplt;
      return _zel_elf_symbol_refs_local_p(h, info, false) ? elf_x86_got_slot::irelative
                                                          : elf_x86_got_slot::glob_dat;
    }
    if (pic && _zel_elf_x86_ifunc_pointer(info, h, true) == elf_x86_ifunc_pointer::plt_entry) {
      if (htab->splt == nullptr) *relgot = htab->irelplt;
      return elf_x86_got_slot::plt_relative;
    }
    return pic ? elf_x86_got_slot::glob_dat : elf_x86_got_slot::plt_address;
  }
  if (pic && _zel_elf_symbol_refs_local_p(h, info, false)) return elf_x86_got_slot::relative;
  return elf_x86_got_slot::glob_dat;
}

void _zel_elf_x86_append_dynamic_reloc(zel *output, asection *relocs,
                                       const elf_x86_dynamic_relocs &format, zel_vma offset,
                                       zel_vma sym, unsigned int type, zel_vma addend) {
  Elf_Internal_Rela rel{};
  rel.r_offset = offset;
  rel.r_info = format.r_info(sym, type);
  if (format.rela) {
    rel.r_addend = addend;
    elf_append_rela(output, relocs, &rel);
  } else {
    elf_append_rel(output, relocs, &rel);
  }
}

bool _zel_elf_x86_finish_lazy_slot(zel *output, zel_link_info *info, const elf_x86_plt_slot &slot,
                                   const elf_link_hash_entry *h, zel_vma lazy_address,
                                   zel_vma *next_jump_slot_index, zel_vma *next_irelative_index,
                                   const elf_x86_dynamic_relocs &format, zel_vma *index) {
  if (!_zel_elf_x86_inside(slot.gotplt, slot.got_offset, format.got_entry_size)) return false;
  zel_byte *const word = slot.gotplt->contents + slot.got_offset;
  put_got_word(lazy_address, word, format.got_entry_size);
  Elf_Internal_Rela rel{};
  rel.r_offset = address_of(slot.gotplt) + slot.got_offset;
  const elf_x86_plt_reloc lazy =
      _zel_elf_x86_plt_reloc(info, h, next_jump_slot_index, next_irelative_index);
  if (lazy.irelative) {
    const zel_vma resolver = h->root.u.def.value + address_of(h->root.u.def.section);
    if (format.rela)
      rel.r_addend = resolver;
    else
      put_got_word(resolver, word, format.got_entry_size);
    rel.r_info = format.r_info(0, format.types.irelative);
  } else {
    rel.r_info = format.r_info(static_cast<zel_vma>(h->dynindx), format.types.jump_slot);
  }
  *index = lazy.index;
  const elf_size_info *const size_info = get_elf_backend_data(output)->s;
  const zel_vma rel_size = format.rela ? size_info->sizeof_rela : size_info->sizeof_rel;
  if (lazy.index > slot.relplt->size / rel_size ||
      !_zel_elf_x86_inside(slot.relplt, lazy.index * rel_size, rel_size))
    return false;
  zel_byte *const record = slot.relplt->contents + lazy.index * rel_size;
  if (format.rela)
    size_info->swap_reloca_out(output, &rel, record);
  else
    size_info->swap_reloc_out(output, &rel, record);
  return true;
}

zel_vma _zel_elf_x86_plt_entry_address(const elf_link_hash_table *htab,
                                       const elf_link_hash_entry *h) {
  return address_of(htab->splt != nullptr ? htab->splt : htab->iplt) + h->plt.offset;
}

const char *_zel_elf_x86_finish_got_slot(zel *output, const elf_link_hash_table *htab,
                                         const elf_link_hash_entry *h, elf_x86_got_slot kind,
                                         asection *relgot, zel_vma ifunc_plt_address,
                                         const elf_x86_dynamic_relocs &format, bool *stop) {
  asection *const sgot = htab->sgot;
  const zel_vma off = h->got.offset & ~zel_vma{1};
  if (!_zel_elf_x86_inside(sgot, off, format.got_entry_size)) return "GOT too small";
  zel_byte *const word = sgot->contents + off;
  if (kind == elf_x86_got_slot::plt_address) {
    if (!h->pointer_equality_needed) return "IFUNC GOT entry without a use";
    put_got_word(_zel_elf_x86_plt_entry_address(htab, h), word, format.got_entry_size);
    *stop = true;
    return nullptr;
  }
  if (relgot == nullptr) return "no GOT relocations";
  zel_vma sym = 0, addend = 0;
  unsigned int type;
  switch (kind) {
    case elf_x86_got_slot::irelative:
      addend = h->root.u.def.value + address_of(h->root.u.def.section);
      if (!format.rela) put_got_word(addend, word, format.got_entry_size);
      type = format.types.irelative;
      break;
    case elf_x86_got_slot::plt_relative:
      // The slot holds the function's one address, its PLT entry.
      addend = ifunc_plt_address;
      put_got_word(addend, word, format.got_entry_size);
      type = format.types.relative;
      break;
    case elf_x86_got_slot::relative:
      // The relocation of the section filled the slot.
      ZEL_ASSERT((h->got.offset & 1) != 0);
      if (format.rela) addend = h->root.u.def.value + address_of(h->root.u.def.section);
      type = format.types.relative;
      break;
    case elf_x86_got_slot::glob_dat:
    default:
      // Only an ordinary symbol's slot is sure to be left to the loader.
      if (!(h->def_regular && h->type == STT_GNU_IFUNC)) ZEL_ASSERT((h->got.offset & 1) == 0);
      put_got_word(0, word, format.got_entry_size);
      sym = static_cast<zel_vma>(h->dynindx);
      type = format.types.glob_dat;
      break;
  }
  _zel_elf_x86_append_dynamic_reloc(output, relgot, format, address_of(sgot) + off, sym, type,
                                    addend);
  return nullptr;
}

bool _zel_elf_x86_finish_copy(zel *output, asection *srelbss, const elf_link_hash_entry *h,
                              const elf_x86_dynamic_relocs &format) {
  if (h->dynindx == -1 || !elf_link_is_defined(h) || srelbss == nullptr) return false;
  _zel_elf_x86_append_dynamic_reloc(output, srelbss, format,
                                    h->root.u.def.value + address_of(h->root.u.def.section),
                                    static_cast<zel_vma>(h->dynindx), format.types.copy, 0);
  return true;
}

bool _zel_elf_x86_finish_got_sections(zel *output, zel_link_info *info, elf_link_hash_table *htab,
                                      asection *sdyn, asection *plt_eh_frame,
                                      unsigned int got_entry_size,
                                      elf_x86_finish_dynamic_symbol_fn finish) {
  if (asection *const sgotplt = htab->sgotplt; sgotplt != nullptr) {
    if (sgotplt->output_section != nullptr && zel_is_abs_section(sgotplt->output_section)) {
      _zel_error_handler("discarded output section: `%A'", sgotplt);
      return false;
    }
    if (sgotplt->size > 0 && sgotplt->contents != nullptr) {
      put_got_word(sdyn != nullptr && sdyn->output_section != nullptr ? address_of(sdyn) : 0,
                   sgotplt->contents, got_entry_size);
      put_got_word(0, sgotplt->contents + got_entry_size, got_entry_size);
      put_got_word(0, sgotplt->contents + 2 * got_entry_size, got_entry_size);
    }
    if (sgotplt->output_section != nullptr)
      elf_section_data(sgotplt->output_section)->this_hdr.sh_entsize = got_entry_size;
  }

  if (asection *const ehs = plt_eh_frame; ehs != nullptr && ehs->contents != nullptr) {
    asection *const splt = htab->splt;
    if (splt != nullptr && splt->size != 0 && (splt->flags & EXCLUDE) == 0 &&
        splt->output_section != nullptr && ehs->output_section != nullptr) {
      // The FDE's start, pc-relative.
      const zel_vma at = address_of(ehs) + 32;
      zel_putl32(splt->output_section->vma - at, ehs->contents + 32);
    }
    if (ehs->sec_info_type == SEC_INFO_TYPE_EH_FRAME &&
        !_zel_elf_write_section_eh_frame(output, info, ehs, ehs->contents))
      return false;
  }

  if (htab->sgot != nullptr && htab->sgot->size > 0 && htab->sgot->output_section != nullptr)
    elf_section_data(htab->sgot->output_section)->this_hdr.sh_entsize = got_entry_size;

  if (info->type == type_pie) _zel_elf_x86_finish_pie_undefweak_symbols(htab, info, finish);
  return true;
}

elf_link_hash_entry *_zel_elf_x86_any_global_symbol_value(
    zel_link_info *info, zel *input, asection *input_section, const Elf_Internal_Rela *rel,
    unsigned long r_symndx, std::size_t symcount, bool relocatable, asection **sec,
    zel_vma *relocation, bool *unresolved) {
  const std::size_t first_global = elf_tdata(input)->symtab_hdr.sh_info;
  elf_link_hash_entry **const sym_hashes = elf_tdata(input)->sym_hashes;
  elf_link_hash_entry *h = r_symndx >= first_global && r_symndx < symcount && sym_hashes != nullptr
                               ? sym_hashes[r_symndx - first_global]
                               : nullptr;
  if (h == nullptr) {
    _zel_error_handler("%B: bad symbol index: %d", input, static_cast<int>(r_symndx));
    zel_set_error(zel_error_bad_value);
    return nullptr;
  }
  if (info->wrap_hash != nullptr && (input_section->flags & DEBUGGING) != 0)
    h = elf_link_entry(unwrap_hash_lookup(info, input, &h->root));
  h = elf_link_follow(h);
  *relocation = 0;
  if (h->root.type == zel_link_hash_defined || h->root.type == zel_link_hash_defweak) {
    *sec = h->root.u.def.section;
    if (*sec == nullptr || (*sec)->output_section == nullptr)
      *unresolved = true;
    else
      *relocation = h->root.u.def.value + (*sec)->output_section->vma + (*sec)->output_offset;
  } else if (h->root.type != zel_link_hash_undefweak &&
             !(info->unresolved_syms_in_objects == RM_IGNORE &&
               ELF_ST_VISIBILITY(h->other) == STV_DEFAULT) &&
             !relocatable) {
    info->callbacks->undefined_symbol(info, h->root.root.string, input, input_section,
                                      rel->r_offset,
                                      info->unresolved_syms_in_objects == RM_GENERATE_ERROR ||
                                          ELF_ST_VISIBILITY(h->other) != STV_DEFAULT);
  }
  return h;
}

int _zel_elf_x86_ifunc_unsupported(zel *input, const reloc_howto_type *howto, const char *name) {
  _zel_error_handler("%B: relocation %s against STT_GNU_IFUNC symbol `%s' isn't supported", input,
                     howto->name, name);
  zel_set_error(zel_error_bad_value);
  return 0;
}

int _zel_elf_x86_inconsistent(zel *input, asection *sec, const Elf_Internal_Rela *rel,
                              const char *name, const char *what) {
  _zel_error_handler("%B(%A+0x%lx): cannot relocate against `%s': %s", input, sec,
                     static_cast<unsigned long>(rel->r_offset), name != nullptr ? name : "",
                     what);
  zel_set_error(zel_error_bad_value);
  return 0;
}

bool _zel_elf_x86_check_gotoff(zel *input, zel_link_info *info, elf_link_hash_entry *h,
                               const char *reloc_name, const char *sym_name) {
  if (!h->def_regular) {
    const char *v;
    switch (ELF_ST_VISIBILITY(h->other)) {
      case STV_HIDDEN: v = "hidden symbol"; break;
      case STV_INTERNAL: v = "internal symbol"; break;
      case STV_PROTECTED: v = "protected symbol"; break;
      default: v = "symbol"; break;
    }
    _zel_error_handler("%B: relocation %s against undefined %s `%s' can not be used when making a "
                       "shared object",
                       input, reloc_name, v, sym_name);
    zel_set_error(zel_error_bad_value);
    return false;
  }
  if (!zel_link_executable(info) && ELF_ST_VISIBILITY(h->other) == STV_PROTECTED &&
      (h->type == STT_FUNC || h->type == STT_OBJECT) &&
      !_zel_elf_symbol_refs_local_p(h, info, false)) {
    _zel_error_handler("%B: relocation %s against protected %s `%s' can not be used when making a "
                       "shared object",
                       input, reloc_name, h->type == STT_FUNC ? "function" : "data", sym_name);
    zel_set_error(zel_error_bad_value);
    return false;
  }
  return true;
}

bool _zel_elf_x86_final_relocate(zel *output, zel_link_info *info, zel *input,
                                 asection *input_section, zel_byte *contents,
                                 const Elf_Internal_Rela *rel, const reloc_howto_type *howto,
                                 zel_vma relocation, zel_vma addend, elf_link_hash_entry *h,
                                 Elf_Internal_Sym *sym, asection *sec, bool unresolved,
                                 const char *sym_name) {
  if (unresolved && !((input_section->flags & DEBUGGING) != 0 && h != nullptr && h->def_dynamic) &&
      _zel_elf_section_offset(output, info, input_section, rel->r_offset) != ~zel_vma{0}) {
    _zel_error_handler("%B(%A+0x%lx): unresolvable %s relocation against symbol `%s'", input,
                       input_section, static_cast<unsigned long>(rel->r_offset), howto->name,
                       sym_name);
    zel_set_error(zel_error_bad_value);
    return false;
  }
  const zel_reloc_status_type r = _zel_final_link_relocate(howto, input, input_section, contents,
                                                           rel->r_offset, relocation, addend);
  if (r == zel_reloc_ok) return true;
  const char *name;
  if (h != nullptr) {
    name = h->root.root.string;
  } else {
    name = zel_elf_string_from_elf_section(input, elf_tdata(input)->symtab_hdr.sh_link,
                                           sym->st_name);
    if (name == nullptr) return false;
    if (*name == '\0' && sec != nullptr) name = sec->name;
  }
  if (r == zel_reloc_overflow) {
    info->callbacks->reloc_overflow(info, h != nullptr ? &h->root : nullptr, name, howto->name, 0,
                                    input, input_section, rel->r_offset);
    return true;
  }
  _zel_error_handler("%B(%A+0x%lx): reloc against `%s': error %d", input, input_section,
                     static_cast<unsigned long>(rel->r_offset), name, static_cast<int>(r));
  zel_set_error(zel_error_bad_value);
  return false;
}

void _zel_elf_x86_forget_deleted_relocs(asection *input_section, zel_size_type deleted) {
  Elf_Internal_Shdr *const rel_hdr = _zel_elf_single_rel_hdr(input_section->output_section);
  zel_size_type adjust = deleted;
  if (rel_hdr != nullptr && rel_hdr->sh_entsize != 0) {
    if (rel_hdr->sh_size / rel_hdr->sh_entsize <= adjust)
      adjust = rel_hdr->sh_size / rel_hdr->sh_entsize - 1;
    rel_hdr->sh_size -= rel_hdr->sh_entsize * adjust;
  }
  Elf_Internal_Shdr *const in_hdr = _zel_elf_single_rel_hdr(input_section);
  if (in_hdr != nullptr) in_hdr->sh_size -= in_hdr->sh_entsize * adjust;
  input_section->reloc_count -= static_cast<unsigned int>(adjust);
}

zel_byte *_zel_elf_x86_section_bytes(elf_x86_section_bytes *bytes) {
  if (bytes->contents == nullptr &&
      !zel_malloc_and_get_section(bytes->input, bytes->sec, &bytes->contents))
    bytes->contents = nullptr;
  return bytes->contents;
}

namespace {

// The walk over every relocation of a section that `_zel_elf_x86_convert_load`
// lets through.
[[gnu::noinline]] bool convert_section_loads(zel *input, asection *sec, zel_link_info *info,
                                             const elf_x86_convert_load_ops &ops,
                                             elf_x86_kept_slot *last) {
  Elf_Internal_Shdr *const symtab_hdr = &elf_tdata(input)->symtab_hdr;
  zel_signed_vma *const local_got_refcounts = elf_tdata(input)->local_got.refcounts;
  // `sh_info` comes from the file and may claim more locals than there are.
  const zel_size_type symcount =
      symtab_hdr->sh_entsize != 0 ? symtab_hdr->sh_size / symtab_hdr->sh_entsize : 0;
  const zel_size_type nlocals = symtab_hdr->sh_info < symcount ? symtab_hdr->sh_info : symcount;

  Elf_Internal_Rela *const internal_relocs =
      _zel_elf_link_read_relocs(input, sec, nullptr, nullptr, info->keep_memory);
  if (internal_relocs == nullptr) return false;
  elf_x86_section_bytes bytes{input, sec, elf_section_data(sec)->this_hdr.contents};
  const bool cached_contents = bytes.contents != nullptr;
  const bool cached_relocs = elf_section_data(sec)->relocs == internal_relocs;
  const auto release = [&] {
    if (!cached_contents) std::free(bytes.contents);
    if (!cached_relocs) std::free(internal_relocs);
    return false;
  };

  bool changed = false;
  // The rewrite changes neither the symbol table's header nor the file's
  // entries: read once, not again after every call.
  const zel_size_type first_global = symtab_hdr->sh_info;
  elf_link_hash_entry **const sym_hashes = elf_tdata(input)->sym_hashes;
  Elf_Internal_Rela *const irelend = internal_relocs + sec->reloc_count;
  // A section's loads are mostly of a few globals in runs (its function's
  // data, again and again): whether the global last looked at keeps its
  // slot is asked once for its run, and a load of the same type and symbol
  // as the last one that kept its slot is passed over at once.
  zel_vma kept_info = 0;
  bool any_kept = false;
  for (Elf_Internal_Rela *irel = internal_relocs; irel < irelend; ++irel) {
    if (any_kept && irel->r_info == kept_info) continue;
    if (!ops.relaxable(static_cast<unsigned int>(irel->r_info & 0xff))) continue;
    const unsigned long r_symndx = ops.r_sym(info, irel->r_info);
    const bool local = r_symndx < first_global;
    elf_link_hash_entry *h = nullptr;
    if (local) {
      if (r_symndx >= nlocals) continue;
      h = ops.local_entry(info, input, irel);
    } else if (sym_hashes != nullptr) {
      h = sym_hashes[r_symndx - first_global];
      if (h != nullptr) h = elf_link_follow(h);
    }
    if (h != nullptr && h->type == STT_GNU_IFUNC) continue;
    // A local IFUNC entry is not looked at further: only globals carry
    // their own entry.
    elf_link_hash_entry *const target = local ? nullptr : h;
    if (!local && target == nullptr) continue;
    if (target != nullptr && ops.keeps_slot != nullptr) {
      if (target != last->h) {
        last->h = target;
        last->kept = ops.keeps_slot(target, info);
      }
      if (last->kept) {
        kept_info = irel->r_info;
        any_kept = true;
        continue;
      }
    }
    bool converted = false;
    if (!ops.convert(input, sec, &bytes, irel, target, &converted, info)) return release();
    if (!converted) continue;
    changed = true;
    if (target != nullptr) {
      if (target->got.refcount > 0) target->got.refcount -= 1;
    } else if (local_got_refcounts != nullptr && local_got_refcounts[r_symndx] > 0) {
      local_got_refcounts[r_symndx] -= 1;
    }
  }

  if (!cached_contents && bytes.contents != nullptr) {
    if (changed || info->keep_memory)
      elf_section_data(sec)->this_hdr.contents = bytes.contents;
    else
      std::free(bytes.contents);
  }
  if (!cached_relocs) {
    if (changed)
      elf_section_data(sec)->relocs = internal_relocs;
    else
      std::free(internal_relocs);
  }
  return true;
}

}  // namespace

bool _zel_elf_x86_convert_load(zel *input, asection *sec, zel_link_info *info,
                               const elf_x86_convert_load_ops &ops, elf_x86_kept_slot *last) {
  if ((sec->flags & CODE) == 0 || (sec->flags & RELOC) == 0 || sec->reloc_count == 0 ||
      !sec->sec_flg0 || (sec->output_section != nullptr && zel_is_abs_section(sec->output_section)))
    return true;
  if (elf_hash_table(info) == nullptr) return false;
  elf_x86_kept_slot own_last;
  return convert_section_loads(input, sec, info, ops, last != nullptr ? last : &own_last);
}

void _zel_elf_x86_look_at_local_types(zel *input, elf_x86_local_types *types) {
  types->looked = true;
  const Elf_Internal_Shdr &hdr = elf_tdata(input)->symtab_hdr;
  const elf_size_info *const s = get_elf_backend_data(input)->s;
  types->record_size = s->sizeof_sym;
  const bool class64 = s->elfclass == ELFCLASS64;
  types->info_at =
      class64 ? offsetof(Elf64_External_Sym, st_info) : offsetof(Elf32_External_Sym, st_info);
  types->shndx_at =
      class64 ? offsetof(Elf64_External_Sym, st_shndx) : offsetof(Elf32_External_Sym, st_shndx);
  if (hdr.sh_entsize != 0 && types->record_size != 0) {
    types->count = hdr.sh_size / types->record_size;
    types->records = _zel_mapped_bytes(input, hdr.sh_offset, types->count * types->record_size);
  }
}

elf_reloc_type_class _zel_elf_x86_reloc_type_class(const zel_link_info *info, zel_vma sym,
                                                   unsigned int type,
                                                   const elf_x86_dynamic_reloc_types &types) {
  const elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab != nullptr && htab->dynsym != nullptr && htab->dynsym->contents != nullptr && sym != 0) {
    const elf_backend_data *const bed = get_elf_backend_data(info->output_zel);
    const zel_size_type at = sym * bed->s->sizeof_sym;
    Elf_Internal_Sym isym;
    if (at + bed->s->sizeof_sym > htab->dynsym->size ||
        !bed->s->swap_symbol_in(htab->dynobj, htab->dynsym->contents + at, nullptr, &isym))
      zel_abort();
    if (ELF_ST_TYPE(isym.st_info) == STT_GNU_IFUNC) return reloc_class_ifunc;
  }
  if (type == types.irelative) return reloc_class_ifunc;
  if (type == types.relative || type == types.relative64) return reloc_class_relative;
  if (type == types.jump_slot) return reloc_class_plt;
  if (type == types.copy) return reloc_class_copy;
  return reloc_class_normal;
}

elf_x86_ifunc_pointer _zel_elf_x86_ifunc_pointer(const zel_link_info *info,
                                                 const elf_link_hash_entry *h,
                                                 bool has_plt_entry) {
  if (h->dynindx != -1 && !h->forced_local && !zel_link_executable(info))
    return elf_x86_ifunc_pointer::against_symbol;
  if (zel_link_pic(info) && has_plt_entry) return elf_x86_ifunc_pointer::plt_entry;
  return elf_x86_ifunc_pointer::irelative;
}

const reloc_howto_type *_zel_elf_x86_reloc_type_lookup(
    zel *azel, zel_reloc_code_real_type code, std::span<const elf_x86_reloc_map> map,
    const reloc_howto_type *(*rtype_to_howto)(zel *, unsigned int)) {
  for (const elf_x86_reloc_map &entry : map)
    if (entry.code == code) return rtype_to_howto(azel, entry.type);
  return nullptr;
}

const reloc_howto_type *_zel_elf_x86_reloc_name_lookup(std::span<const reloc_howto_type> table,
                                                       const char *r_name) {
  for (const reloc_howto_type &howto : table)
    if (howto.name != nullptr && strcasecmp(howto.name, r_name) == 0) return &howto;
  return nullptr;
}

bool _zel_elf_x86_final_link(zel *output, zel_link_info *info) {
  if (elf_hash_table(info) != nullptr) return zel_elf_final_link(output, info);
  return _zel_generic_final_link(output, info);
}

const char *_zel_elf_x86_local_name(zel *input, sym_cache *cache, unsigned long r_symndx) {
  Elf_Internal_Sym *const isym = zel_sym_from_r_symndx(cache, input, r_symndx);
  const char *const name =
      isym != nullptr ? zel_elf_sym_name(input, &elf_tdata(input)->symtab_hdr, isym, nullptr)
                      : nullptr;
  return name != nullptr ? name : "*unknown*";
}

zel_signed_vma *_zel_elf_x86_local_got_refcounts(zel *input, zel_size_type n,
                                                 zel_vma **tlsdesc_gotent, char **got_tls_type) {
  zel_signed_vma *refcounts = elf_tdata(input)->local_got.refcounts;
  if (refcounts != nullptr) return refcounts;
  // One block: the counts, the descriptor offsets, the kinds.
  const zel_size_type size = n * (sizeof(zel_signed_vma) + sizeof(zel_vma) + 1);
  refcounts = static_cast<zel_signed_vma *>(zel_zalloc(input, size));
  if (refcounts == nullptr) return nullptr;
  elf_tdata(input)->local_got.refcounts = refcounts;
  *tlsdesc_gotent = reinterpret_cast<zel_vma *>(refcounts + n);
  *got_tls_type = reinterpret_cast<char *>(refcounts + 2 * n);
  return refcounts;
}

bool _zel_elf_x86_count_got_use(zel *input, sym_cache *cache, elf_link_hash_entry *h,
                                unsigned char *global_kind, unsigned long r_symndx,
                                const elf_x86_local_got &locals, unsigned int kind,
                                const elf_x86_got_kinds &kinds,
                                void (*refuse)(zel *input, const char *name)) {
  unsigned int old;
  char *local_kind = nullptr;
  if (h != nullptr) {
    h->got.refcount += 1;
    old = *global_kind;
  } else {
    zel_signed_vma *const refcounts = _zel_elf_x86_local_got_refcounts(
        input, locals.count, locals.tlsdesc_gotent, locals.got_tls_type);
    if (refcounts == nullptr) return false;
    refcounts[r_symndx] += 1;
    local_kind = *locals.got_tls_type + r_symndx;
    old = static_cast<unsigned char>(*local_kind);
  }
  if (kinds.initial_exec(old) && kinds.initial_exec(kind)) {
    kind |= old;
  } else if (old != kind && old != kinds.none &&
             (!kinds.dynamic_tls(old) || !kinds.initial_exec(kind))) {
    if (kinds.initial_exec(old) && kinds.dynamic_tls(kind)) {
      kind = old;
    } else if (kinds.dynamic_tls(old) && kinds.dynamic_tls(kind)) {
      kind |= old;
    } else {
      refuse(input, h != nullptr ? h->root.root.string
                                 : _zel_elf_x86_local_name(input, cache, r_symndx));
      return false;
    }
  }
  if (old != kind) {
    if (h != nullptr)
      *global_kind = static_cast<unsigned char>(kind);
    else
      *local_kind = static_cast<char>(kind);
  }
  return true;
}

elf_dyn_relocs *_zel_elf_x86_dyn_reloc_record(elf_link_hash_table *htab, sym_cache *cache,
                                              zel *input, asection *sec, asection **sreloc,
                                              unsigned int alignment, bool rela,
                                              elf_dyn_relocs **global_relocs,
                                              unsigned long r_symndx) {
  if (*sreloc == nullptr) {
    if (htab->dynobj == nullptr) htab->dynobj = input;
    *sreloc = _zel_elf_make_dynamic_reloc_section(sec, htab->dynobj, alignment, input, rela);
    if (*sreloc == nullptr) return nullptr;
  }
  elf_dyn_relocs **head = global_relocs;
  if (head == nullptr) {
    Elf_Internal_Sym *const lsym = zel_sym_from_r_symndx(cache, input, r_symndx);
    if (lsym == nullptr) return nullptr;
    asection *s = zel_section_from_elf_index(input, lsym->st_shndx);
    if (s == nullptr) s = sec;
    head = reinterpret_cast<elf_dyn_relocs **>(&elf_section_data(s)->local_dynrel);
  }
  elf_dyn_relocs *p = *head;
  if (p == nullptr || p->sec != sec) {
    p = static_cast<elf_dyn_relocs *>(zel_alloc(htab->dynobj, sizeof(elf_dyn_relocs)));
    if (p == nullptr) return nullptr;
    p->next = *head;
    *head = p;
    p->sec = sec;
    p->count = 0;
    p->pc_count = 0;
  }
  return p;
}

asection *_zel_elf_x86_make_dynobj_code_section(zel_link_info *info, zel *input,
                                                const char *name) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab->dynobj == nullptr) htab->dynobj = input;
  const elf_backend_data *const bed = get_elf_backend_data(info->output_zel);
  asection *const s = zel_make_section_anyway_with_flags(
      htab->dynobj, name, bed->dynamic_sec_flags | ALLOC | LOAD | READONLY | CODE);
  if (s != nullptr) s->alignment_power = 3;
  return s;
}

namespace {

// A descriptor slot where the kind has one, and the GOT slot's words: the
// offset of the slot, or all ones but one for a descriptor alone.
zel_vma take_got_slot(elf_link_hash_table *htab, unsigned int kind, zel_vma *tlsdesc_got,
                      const elf_x86_got_kinds &kinds, const elf_x86_got_sizes &sizes) {
  zel_vma offset = 0;
  if (kinds.descriptor(kind)) {
    *tlsdesc_got = _zel_elf_x86_take_tlsdesc_slot(htab, sizes.got_entry_size);
    offset = ~zel_vma{0} - 1;
  }
  if (kind != kinds.descriptor_only) {
    asection *const s = htab->sgot;
    offset = s->size;
    s->size += sizes.got_entry_size;
    if (kinds.two_words(kind)) s->size += sizes.got_entry_size;
  }
  return offset;
}

void size_descriptor_reloc(elf_link_hash_table *htab, const elf_x86_got_sizes &sizes) {
  htab->srelplt->size += sizes.rel_size;
  if (sizes.tlsdesc_plt != nullptr) *sizes.tlsdesc_plt = ~zel_vma{0};
}

}  // namespace

bool _zel_elf_x86_allocate_global_got(elf_link_hash_table *htab, zel_link_info *info,
                                      elf_link_hash_entry *h, unsigned int kind,
                                      zel_vma *tlsdesc_got, bool resolved,
                                      const elf_x86_got_kinds &kinds,
                                      const elf_x86_got_sizes &sizes) {
  *tlsdesc_got = ~zel_vma{0};
  if (h->got.refcount <= 0 ||
      (zel_link_executable(info) && h->dynindx == -1 && kinds.initial_exec(kind))) {
    h->got.offset = ~zel_vma{0};
    return true;
  }
  if (!_zel_elf_x86_record_dynamic(info, h, resolved)) return false;
  h->got.offset = take_got_slot(htab, kind, tlsdesc_got, kinds, sizes);
  asection *const srelgot = htab->srelgot;
  if (kinds.initial_exec(kind) && kinds.two_words(kind))
    srelgot->size += 2 * sizes.rel_size;
  else if ((kinds.general_dynamic(kind) && h->dynindx == -1) || kinds.initial_exec(kind))
    srelgot->size += sizes.rel_size;
  else if (kinds.general_dynamic(kind))
    srelgot->size += 2 * sizes.rel_size;
  else if (!kinds.descriptor(kind) &&
           ((ELF_ST_VISIBILITY(h->other) == STV_DEFAULT && !resolved) ||
            h->root.type != zel_link_hash_undefweak) &&
           (zel_link_pic(info) ||
            (htab->dynamic_sections_created && !h->forced_local && h->dynindx != -1)))
    srelgot->size += sizes.rel_size;
  if (kinds.descriptor(kind)) size_descriptor_reloc(htab, sizes);
  return true;
}

void _zel_elf_x86_allocate_local_got(elf_link_hash_table *htab, zel_link_info *info,
                                     zel_signed_vma *refcounts, const char *tls_types,
                                     zel_vma *tlsdesc_gotents, zel_size_type count,
                                     const elf_x86_got_kinds &kinds,
                                     const elf_x86_got_sizes &sizes) {
  for (zel_size_type i = 0; i < count; ++i) {
    tlsdesc_gotents[i] = ~zel_vma{0};
    // The count and the offset share their word.
    if (refcounts[i] <= 0) {
      *reinterpret_cast<zel_vma *>(&refcounts[i]) = ~zel_vma{0};
      continue;
    }
    const unsigned int kind = static_cast<unsigned char>(tls_types[i]);
    const zel_vma offset = take_got_slot(htab, kind, &tlsdesc_gotents[i], kinds, sizes);
    if (zel_link_pic(info) || kinds.dynamic_tls(kind) || kinds.initial_exec(kind)) {
      if (kinds.descriptor(kind)) size_descriptor_reloc(htab, sizes);
      if (kind != kinds.descriptor_only)
        htab->srelgot->size +=
            kinds.initial_exec(kind) && kinds.two_words(kind) ? 2 * sizes.rel_size
                                                              : sizes.rel_size;
    }
    *reinterpret_cast<zel_vma *>(&refcounts[i]) = offset;
  }
}

void _zel_elf_x86_discard_pc_relative(elf_dyn_relocs **relocs) {
  for (elf_dyn_relocs **pp = relocs; *pp != nullptr;) {
    elf_dyn_relocs *const p = *pp;
    p->count -= p->pc_count;
    p->pc_count = 0;
    if (p->count == 0)
      *pp = p->next;
    else
      pp = &p->next;
  }
}

void _zel_elf_x86_size_local_dynrelocs(const asection *s, zel_link_info *info,
                                       zel_size_type rel_size) {
  for (auto *p = static_cast<elf_dyn_relocs *>(elf_section_data(s)->local_dynrel); p != nullptr;
       p = p->next) {
    if (!zel_is_abs_section(p->sec) && p->sec->output_section != nullptr &&
        zel_is_abs_section(p->sec->output_section))
      continue;
    if (p->count == 0) continue;
    asection *const srel = elf_section_data(p->sec)->sreloc;
    if (srel != nullptr) srel->size += p->count * rel_size;
    if (p->sec->output_section != nullptr && (p->sec->output_section->flags & READONLY) != 0 &&
        (info->flags & DF_TEXTREL) == 0) {
      info->flags |= DF_TEXTREL;
      if ((info->warn_shared_textrel && zel_link_pic(info)) || info->error_textrel)
        info->callbacks->einfo("%P: %B: warning: relocation in readonly section `%A'\n",
                               p->sec->owner, p->sec);
    }
  }
}

namespace {

bool empty_section(const asection *s) { return s == nullptr || s->size == 0; }

}  // namespace

void _zel_elf_x86_settle_got_plt(elf_link_hash_table *htab, zel_link_info *info,
                                 zel_vma got_header_size, asection *plt_eh_frame,
                                 zel_size_type eh_frame_plt_size) {
  if (htab->sgotplt != nullptr) {
    if ((htab->hgot == nullptr || !htab->hgot->ref_regular_nonweak) &&
        htab->sgotplt->size == got_header_size && empty_section(htab->splt) &&
        empty_section(htab->sgot) && empty_section(htab->iplt) && empty_section(htab->igotplt))
      htab->sgotplt->size = 0;
  }
  if (plt_eh_frame != nullptr && !empty_section(htab->splt) &&
      htab->splt->output_section != nullptr && !zel_is_abs_section(htab->splt->output_section) &&
      _zel_elf_eh_frame_present(info))
    plt_eh_frame->size = eh_frame_plt_size;
}

void _zel_elf_x86_fill_plt_eh_frame(const elf_link_hash_table *htab, asection *plt_eh_frame,
                                    const zel_byte *eh_frame_plt, zel_size_type eh_frame_plt_size) {
  if (plt_eh_frame == nullptr || plt_eh_frame->contents == nullptr) return;
  std::memcpy(plt_eh_frame->contents, eh_frame_plt, eh_frame_plt_size);
  // The FDE's range.
  zel_putl32(htab->splt->size, plt_eh_frame->contents + 36);
}

bool _zel_elf_x86_add_dynamic_entries(elf_link_hash_table *htab, zel_link_info *info,
                                      const elf_x86_dynamic_entries &entries,
                                      const elf_x86_dynreloc_globals &dyn_globals) {
  if (!htab->dynamic_sections_created) return true;
  if (zel_link_executable(info) && !_zel_elf_add_dynamic_entry(info, DT_DEBUG, 0)) return false;
  if (!empty_section(htab->splt)) {
    if (!_zel_elf_add_dynamic_entry(info, DT_PLTGOT, 0)) return false;
    if (!empty_section(htab->srelplt) &&
        (!_zel_elf_add_dynamic_entry(info, DT_PLTRELSZ, 0) ||
         !_zel_elf_add_dynamic_entry(info, DT_PLTREL, entries.rela ? DT_RELA : DT_REL) ||
         !_zel_elf_add_dynamic_entry(info, DT_JMPREL, 0)))
      return false;
    if (entries.tlsdesc_plt && (!_zel_elf_add_dynamic_entry(info, DT_TLSDESC_PLT, 0) ||
                                !_zel_elf_add_dynamic_entry(info, DT_TLSDESC_GOT, 0)))
      return false;
  }
  if (!entries.relocs) return true;
  if (!_zel_elf_add_dynamic_entry(info, entries.rela ? DT_RELA : DT_REL, 0) ||
      !_zel_elf_add_dynamic_entry(info, entries.rela ? DT_RELASZ : DT_RELSZ, 0) ||
      !_zel_elf_add_dynamic_entry(info, entries.rela ? DT_RELAENT : DT_RELENT, entries.rel_size))
    return false;
  if ((info->flags & DF_TEXTREL) == 0 && entries.globals_have_dyn_relocs)
    _zel_elf_x86_find_readonly_dynrelocs(htab, info, dyn_globals);
  if ((info->flags & DF_TEXTREL) != 0) {
    if (entries.readonly_dynrelocs_against_ifunc) {
      info->callbacks->einfo(
          "%P%X: read-only segment has dynamic IFUNC relocations; recompile with -fPIC\n");
      zel_set_error(zel_error_bad_value);
      return false;
    }
    if (!_zel_elf_add_dynamic_entry(info, DT_TEXTREL, 0)) return false;
  }
  return true;
}
