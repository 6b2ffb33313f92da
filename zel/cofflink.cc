// The COFF linker: the link hash table, adding an input's symbols and
// archive members, the final link with its pass over each input (symbols,
// debugging tags, line numbers, relocated contents, the relocations of a
// relocatable link) and the generic relocation of section contents.
#include "cofflink.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zel-arch.h"
#include "zel-compress.h"

namespace {

constexpr unsigned STRING_SIZE_SIZE = 4;

const zel_coff_backend_data *bd(const zel *azel) { return coff_backend_info(azel); }
bool obj_pe(const zel *azel) { return coff_data(azel)->pe != 0; }

bool is_defined(const zel_link_hash_entry *h) {
  return h->type == zel_link_hash_defined || h->type == zel_link_hash_defweak;
}

bool is_function_type(const zel *azel, unsigned type) {
  const coff_tdata *const t = coff_data(azel);
  return (type & t->local_n_tmask) == (2u << t->local_n_btshft);
}

bool is_tag_class(int sclass) { return sclass == C_STRTAG || sclass == C_UNTAG || sclass == C_ENTAG; }

// A name kept in the 8 bytes of the record rather than the string table.
bool name_in_record(const internal_syment &sym) {
  return sym._n._n_n._n_zeroes != 0 || sym._n._n_n._n_offset == 0;
}

bool short_name_is(const internal_syment &sym, const char *name) {
  if (!name_in_record(sym)) return false;
  const std::size_t len = std::strlen(name);
  return std::strncmp(sym._n._n_name, name, 8) == 0 && (len >= 8 || sym._n._n_name[len] == '\0');
}

coff_link_hash_entry *follow(coff_link_hash_entry *h) {
  while (h != nullptr && (h->root.type == zel_link_hash_indirect ||
                          h->root.type == zel_link_hash_warning))
    h = reinterpret_cast<coff_link_hash_entry *>(h->root.u.i.link);
  return h;
}

// A section that the link does not carry into the output.
asection *output_of(asection *sec) {
  return sec->output_section != nullptr ? sec->output_section : zel_abs_section_ptr;
}

bool section_removed_from_list(const zel *output, const asection *s) {
  if (zel_is_abs_section(s)) return false;
  return s->prev == nullptr ? output->sections != s : s->prev->next != s;
}

zel_size_type file_size_of(zel *azel) { return _zel_elf_file_size(azel); }

// Relocations need contents to apply to and, in a relocatable link, an
// output section of their own to be written with: an empty section has
// neither (it shares the first section's number).  Reported, with false.
bool relocs_have_contents(zel *owner, asection *sec) {
  if (sec->reloc_count == 0 || ((sec->flags & CONTENTS) != 0 && sec->size != 0)) return true;
  _zel_error_handler("%B: relocs in section `%A', but it has no contents", owner, sec);
  zel_set_error(zel_error_no_contents);
  return false;
}

// The record of a section's own symbol: static, untyped, with the
// section's auxiliary entry.
bool is_section_symbol(const internal_syment &sym) {
  return sym.n_sclass == C_STAT && sym.n_type == 0 && sym.n_numaux > 0;
}

// A relocatable link keeps an associative COMDAT section apart (it is one
// of a COMDAT's sections): its section symbol names the output section of
// the section it follows, and its output section is a COMDAT too.
void keep_association(asection *sec, internal_auxent *aux) {
  // A damaged symbol may name no section of the file (an absolute one).
  if (sec == nullptr || sec->owner == nullptr ||
      aux->x_scn.x_comdat != IMAGE_COMDAT_SELECT_ASSOCIATIVE ||
      !_zel_coff_is_group_section(sec->owner, sec))
    return;
  const asection *const parent = _zel_coff_associated_section(sec);
  if (parent == nullptr || zel_is_abs_section(output_of(const_cast<asection *>(parent))) ||
      zel_is_abs_section(output_of(sec)))
    return;
  const int target = output_of(const_cast<asection *>(parent))->target_index;
  aux->x_scn.x_associated = static_cast<unsigned short>(target);
  if (coff_section_tdata *const data = coff_section_data(sec->output_section))
    data->associated = target;
}

// The section symbol of a COMDAT section, or the symbol that names the
// COMDAT (the next record of its section).
bool comdat_record(asection *sec, const internal_syment &sym, long index) {
  if (sec == nullptr || sym.n_scnum <= 0 || sec->owner == nullptr || !zel_family_coff(sec->owner) ||
      !_zel_coff_is_group_section(sec->owner, sec))
    return false;
  if (is_section_symbol(sym)) return true;
  const coff_section_tdata *const data = coff_section_data(sec);
  return data != nullptr && data->comdat != nullptr && data->comdat->symbol == index;
}

bool is_comdat_key(const coff_link_hash_entry *h) {
  if (h->root.type != zel_link_hash_defined && h->root.type != zel_link_hash_defweak) return false;
  const asection *const sec = h->root.u.def.section;
  if (sec == nullptr || sec->owner == nullptr || !zel_family_coff(sec->owner)) return false;
  const coff_section_tdata *const data = coff_section_data(sec);
  return data != nullptr && data->comdat != nullptr && data->comdat->name != nullptr &&
         std::strcmp(data->comdat->name, h->root.root.string) == 0;
}

}  // namespace

coff_link_hash_entry *_zel_coff_weak_default(const coff_link_hash_entry *h) {
  if (h->symbol_class != C_NT_WEAK || h->numaux != 1 || h->aux == nullptr || h->auxzel == nullptr ||
      !zel_family_coff(h->auxzel))
    return nullptr;
  const long alt = h->aux->x_sym.x_tagndx.l;
  coff_link_hash_entry **const hashes = obj_coff_sym_hashes(h->auxzel);
  if (alt < 0 || static_cast<zel_size_type>(alt) >= coff_data(h->auxzel)->raw_syment_count ||
      hashes == nullptr || hashes[alt] == h)
    return nullptr;
  return hashes[alt];
}

bool _zel_coff_check_symndx(zel *input_zel, int64_t symndx) {
  if (symndx == -1) return true;
  if (symndx >= 0 && static_cast<uint64_t>(symndx) < coff_data(input_zel)->raw_syment_count)
    return true;
  _zel_error_handler("%B: illegal symbol index %ld in relocs", input_zel, static_cast<long>(symndx));
  zel_set_error(zel_error_bad_value);
  return false;
}

// ---------------------------------------------------------------------------
// The link hash table.

zel_hash_entry *_zel_coff_link_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                            const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zel_hash_entry *>(zel_hash_allocate(table, sizeof(coff_link_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = _zel_link_hash_newfunc(entry, table, string);
  if (entry != nullptr) {
    auto *const h = reinterpret_cast<coff_link_hash_entry *>(entry);
    h->indx = -1;
    h->type = 0;
    h->symbol_class = C_NULL;
    h->numaux = 0;
    h->auxzel = nullptr;
    h->aux = nullptr;
    h->coff_link_hash_flags = 0;
  }
  return entry;
}

bool _zel_coff_link_hash_table_init(coff_link_hash_table *table, zel *azel,
                                    zel_hash_newfunc_type newfunc, unsigned int entsize) {
  std::memset(&table->stab_info, 0, sizeof table->stab_info);
  return _zel_link_hash_table_init(&table->root, azel, newfunc, entsize);
}

zel_link_hash_table *_zel_coff_link_hash_table_create(zel *azel) {
  auto *const ret = static_cast<coff_link_hash_table *>(zel_malloc(sizeof(coff_link_hash_table)));
  if (ret == nullptr) return nullptr;
  if (!_zel_coff_link_hash_table_init(ret, azel, _zel_coff_link_hash_newfunc,
                                      sizeof(coff_link_hash_entry))) {
    std::free(ret);
    return nullptr;
  }
  return &ret->root;
}

zel_hash_entry *_zel_coff_debug_merge_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                                   const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zel_hash_entry *>(
        zel_hash_allocate(table, sizeof(coff_debug_merge_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zel_hash_newfunc(entry, table, string);
  if (entry != nullptr) reinterpret_cast<coff_debug_merge_hash_entry *>(entry)->types = nullptr;
  return entry;
}

// ---------------------------------------------------------------------------
// Adding symbols.

namespace {

// A weak external names its default by a symbol index: one past the table,
// one of an auxiliary record or its own cannot be linked.
bool weak_default_is_a_symbol(zel *azel, const zel_byte *esym, zel_size_type index,
                              const char *name) {
  const coff_tdata *const t = coff_data(azel);
  const zel_coff_backend_data *const b = bd(azel);
  const zel_size_type symcount = t->raw_syment_count;
  internal_syment sym;
  b->_zel_coff_swap_sym_in(azel, esym, &sym);
  internal_auxent aux;
  b->_zel_coff_swap_aux_in(azel, esym + b->_zel_symesz, sym.n_type, sym.n_sclass, 0, sym.n_numaux,
                           &aux);
  const long alt = aux.x_sym.x_tagndx.l;
  bool record = false;
  if (alt >= 0 && static_cast<zel_size_type>(alt) < symcount &&
      static_cast<zel_size_type>(alt) != index) {
    const zel_byte *const table = t->external_syms;
    for (zel_size_type i = 0; i <= static_cast<zel_size_type>(alt);
         i += 1 + table[i * b->_zel_symesz + b->_zel_symesz - 1]) {
      if (i == static_cast<zel_size_type>(alt)) record = true;
    }
  }
  if (record) return true;
  _zel_error_handler("%B: weak external `%s' names symbol index %ld, which is not a symbol", azel,
                     name, alt);
  zel_set_error(zel_error_bad_value);
  return false;
}

bool coff_link_add_symbols(zel *azel, zel_link_info *info) {
  coff_tdata *const t = coff_data(azel);
  const zel_coff_backend_data *const b = bd(azel);
  const zel_size_type symcount = t->raw_syment_count;
  const zel_size_type symesz = b->_zel_symesz;
  ZEL_ASSERT(symesz == b->_zel_auxesz);
  const bool default_copy = !info->keep_memory;

  auto **const sym_hash = static_cast<coff_link_hash_entry **>(
      zel_zalloc2(azel, symcount, sizeof(coff_link_hash_entry *)));
  if (sym_hash == nullptr) return false;
  t->sym_hashes = sym_hash;

  const zel_byte *esym = t->external_syms;
  const zel_byte *const esym_end = esym + symcount * symesz;
  coff_link_hash_entry **hp = sym_hash;
  const bool same_flavour = info->output_zel->xvec->flavour == azel->xvec->flavour;
  while (esym < esym_end) {
    internal_syment sym;
    b->_zel_coff_swap_sym_in(azel, esym, &sym);
    // Auxiliary entries that run past the table are the table's end.
    const zel_size_type left = static_cast<zel_size_type>(esym_end - esym) / symesz - 1;
    if (sym.n_numaux > left) sym.n_numaux = static_cast<unsigned char>(left);
    const coff_symbol_classification classification = b->_zel_coff_classify_symbol(azel, &sym);
    if (classification != COFF_SYMBOL_LOCAL) {
      char buf[9];
      const char *const name = _zel_coff_internal_syment_name(azel, &sym, buf);
      if (name == nullptr) return false;
      const bool copy = default_copy || name_in_record(sym);
      zel_vma value = sym.n_value;
      flagword flags = 0;
      asection *section = nullptr;
      switch (classification) {
        case COFF_SYMBOL_GLOBAL:
          flags = SYM_GLOBAL;
          section = coff_section_from_zel_index(azel, sym.n_scnum);
          if (!obj_pe(azel)) value -= section->vma;
          break;
        case COFF_SYMBOL_UNDEFINED:
          section = zel_und_section_ptr;
          break;
        case COFF_SYMBOL_COMMON:
          flags = SYM_GLOBAL;
          section = zel_com_section_ptr;
          break;
        case COFF_SYMBOL_PE_SECTION:
          flags = SYM_GLOBAL | SYM_SECTION_SYM;
          section = coff_section_from_zel_index(azel, sym.n_scnum);
          break;
        default:
          zel_abort();
      }
      if (sym.n_sclass == C_WEAKEXT || (obj_pe(azel) && sym.n_sclass == C_NT_WEAK)) flags = SYM_WEAK;
      if (obj_pe(azel) && sym.n_sclass == C_NT_WEAK && sym.n_numaux != 0 &&
          classification == COFF_SYMBOL_UNDEFINED &&
          !weak_default_is_a_symbol(azel, esym, static_cast<zel_size_type>(esym - t->external_syms) / symesz, name))
        return false;
      // Outside a COFF output a weak external has no auxiliary entry to
      // reach its default through: with the default defined in this input,
      // it becomes a weak definition there, which a strong one overrides.
      if (!same_flavour && obj_pe(azel) && sym.n_sclass == C_NT_WEAK && sym.n_numaux != 0 &&
          classification == COFF_SYMBOL_UNDEFINED) {
        internal_auxent aux;
        b->_zel_coff_swap_aux_in(azel, esym + symesz, sym.n_type, sym.n_sclass, 0, sym.n_numaux,
                                 &aux);
        const long alt = aux.x_sym.x_tagndx.l;
        if (alt >= 0 && static_cast<zel_size_type>(alt) < symcount) {
          internal_syment def;
          b->_zel_coff_swap_sym_in(azel, t->external_syms + alt * symesz, &def);
          if (def.n_scnum > 0 && b->_zel_coff_classify_symbol(azel, &def) != COFF_SYMBOL_UNDEFINED) {
            section = coff_section_from_zel_index(azel, def.n_scnum);
            value = def.n_value;
          }
        }
      }

      bool addit = true;
      if ((flags & SYM_SECTION_SYM) != 0 && obj_pe(azel)) {
        zel_link_hash_entry *const h =
            zel_link_hash_lookup(info->hash, name, false, copy, false);
        if (h != nullptr) {
          auto *const ch = reinterpret_cast<coff_link_hash_entry *>(h);
          if ((ch->coff_link_hash_flags & COFF_LINK_HASH_PE_SECTION_SYMBOL) == 0 &&
              h->type != zel_link_hash_undefined && h->type != zel_link_hash_undefweak)
            _zel_error_handler("Warning: symbol `%s' is both section and non-section", name);
          *hp = ch;
          addit = false;
        }
      }
      // A COMDAT section's own "??_" symbol comes once: later copies of the
      // same COMDAT are not added again.
      if (obj_pe(azel) && (classification == COFF_SYMBOL_GLOBAL ||
                           classification == COFF_SYMBOL_PE_SECTION) &&
          coff_section_data(section) != nullptr && coff_section_data(section)->comdat != nullptr &&
          std::strncmp(name, "??_", 3) == 0 &&
          std::strcmp(name, coff_section_data(section)->comdat->name) == 0) {
        if (*hp == nullptr)
          *hp = reinterpret_cast<coff_link_hash_entry *>(
              zel_link_hash_lookup(info->hash, name, false, copy, false));
        if (*hp != nullptr && is_defined(&(*hp)->root)) {
          asection *const their = (*hp)->root.u.def.section;
          if (coff_section_data(their) != nullptr && coff_section_data(their)->comdat != nullptr &&
              std::strcmp(coff_section_data(their)->comdat->name,
                          coff_section_data(section)->comdat->name) == 0)
            addit = false;
        }
      }
      if (addit) {
        if (!b->_zel_coff_link_add_one_symbol(info, azel, name, flags, section, value, nullptr,
                                              copy, false,
                                              reinterpret_cast<zel_link_hash_entry **>(hp)))
          return false;
      }
      coff_link_hash_entry *const h = *hp;
      if (h != nullptr) {
        if (classification == COFF_SYMBOL_PE_SECTION)
          h->coff_link_hash_flags |= COFF_LINK_HASH_PE_SECTION_SYMBOL;
        if (section == zel_com_section_ptr && h->root.type == zel_link_hash_common &&
            h->root.u.c.p->alignment_power > b->_zel_coff_default_section_alignment_power)
          h->root.u.c.p->alignment_power = b->_zel_coff_default_section_alignment_power;
        if (same_flavour &&
            ((h->symbol_class == C_NULL && h->type == 0) || sym.n_scnum != 0 ||
             (sym.n_value != 0 && !is_defined(&h->root)))) {
          h->symbol_class = sym.n_sclass;
          if (sym.n_type != 0) {
            const coff_tdata *const ct = coff_data(azel);
            auto derived = [&](unsigned type) { return (type & ct->local_n_tmask) >> ct->local_n_btshft; };
            auto base = [&](unsigned type) { return type & ct->local_n_btmask; };
            if (h->type != 0 && h->type != sym.n_type &&
                !(derived(h->type) == derived(sym.n_type) &&
                  (base(h->type) == 0 || base(sym.n_type) == 0)))
              _zel_error_handler("Warning: type of symbol `%s' changed from %d to %d in %B", azel,
                                 name, h->type, sym.n_type);
            if (base(sym.n_type) != 0 || h->type == 0) h->type = sym.n_type;
          }
          h->auxzel = azel;
          // A definition after a weak external replaces its auxiliary
          // entries too: the final link writes the entry with the symbol
          // that gave it.
          h->numaux = 0;
          h->aux = nullptr;
          if (sym.n_numaux != 0) {
            auto *const aux = static_cast<internal_auxent *>(
                zel_hash_allocate(&info->hash->table, sym.n_numaux * sizeof(internal_auxent)));
            if (aux == nullptr) return false;
            const zel_byte *eaux = esym + symesz;
            for (unsigned i = 0; i < sym.n_numaux; ++i, eaux += symesz)
              b->_zel_coff_swap_aux_in(azel, eaux, sym.n_type, sym.n_sclass, static_cast<int>(i),
                                       sym.n_numaux, aux + i);
            h->numaux = static_cast<signed char>(sym.n_numaux);
            h->aux = aux;
          }
        }
        if (classification == COFF_SYMBOL_PE_SECTION && h->numaux != 0 && h->aux != nullptr) {
          ZEL_ASSERT(h->numaux == 1);
          if (section->size == 0) section->size = static_cast<zel_size_type>(h->aux->x_scn.x_scnlen);
        }
      }
    }
    const unsigned add = 1u + sym.n_numaux;
    esym += add * symesz;
    hp += add;
  }

  // Stabs of a final link are merged across the inputs.
  if (!zel_link_relocatable(info) && !info->traditional_format && same_flavour &&
      info->rovaz != rovaz_all && info->rovaz != rovaz_debugger) {
    asection *const stabstr = zel_get_section_by_name(azel, ".stabstr");
    if (stabstr != nullptr) {
      zel_size_type string_offset = 0;
      coff_link_hash_table *const table = coff_hash_table(info);
      for (asection *stab = azel->sections; stab != nullptr; stab = stab->next) {
        if (std::strncmp(".stab", stab->name, 5) != 0 ||
            (stab->name[5] != '\0' && (stab->name[5] != '.' || stab->name[6] < '0' ||
                                       stab->name[6] > '9')))
          continue;
        coff_section_tdata *secdata = coff_section_data(stab);
        if (secdata == nullptr) {
          secdata = static_cast<coff_section_tdata *>(zel_zalloc(azel, sizeof(coff_section_tdata)));
          if (secdata == nullptr) return false;
          stab->used_by_zel = secdata;
        }
        if (!_zel_link_section_stabs(azel, &table->stab_info, stab, stabstr, &secdata->stab_info,
                                     &string_offset))
          return false;
      }
    }
  }
  return true;
}

bool coff_link_add_object_symbols(zel *azel, zel_link_info *info) {
  if (!_zel_coff_get_external_symbols(azel)) return false;
  coff_tdata *const t = coff_data(azel);
  bool ok = true;
  if (t->raw_syment_count != 0) {
    const bool keep_syms = t->keep_syms;
    t->keep_syms = true;
    ok = coff_link_add_symbols(azel, info);
    t->keep_syms = keep_syms;
  }
  if (!info->keep_memory) _zel_coff_free_symbols(azel);
  return ok;
}

bool coff_link_check_archive_element(zel *member, zel_link_info *info, zel_link_hash_entry *h,
                                     const char *name, bool *needed) {
  *needed = false;
  if (h->type != zel_link_hash_undefined) return true;
  zel *chosen = member;
  if (!info->callbacks->add_archive_element(info, member, name, &chosen)) return true;
  *needed = true;
  if (chosen == nullptr) chosen = member;
  return coff_link_add_object_symbols(chosen, info);
}

}  // namespace

bool _zel_coff_link_add_symbols(zel *azel, zel_link_info *info) {
  switch (azel->format) {
    case zel_object:
      return coff_link_add_object_symbols(azel, info);
    case zel_archive:
      return _zel_generic_link_add_archive_symbols(azel, info, coff_link_check_archive_element);
    default:
      zel_set_error(zel_error_wrong_format);
      return false;
  }
}

// ---------------------------------------------------------------------------
// The final link.

namespace {

// The bytes of one input's tables and section data lie inside the file:
// every work buffer is sized from them, so a header that claims more than
// the file holds fails the link before anything is allocated.  Tables
// already in memory (a short import member has nothing else) were bounded
// when they were made.
bool input_fits_file(zel *sub) {
  coff_tdata *const t = coff_data(sub);
  const zel_coff_backend_data *const b = bd(sub);
  if (t->raw_syment_count != 0 && t->external_syms == nullptr &&
      (t->sym_filepos < 0 || !coff_records_fit(sub, static_cast<zel_size_type>(t->sym_filepos),
                                               t->raw_syment_count, b->_zel_symesz)))
    return false;
  for (asection *sec = sub->sections; sec != nullptr; sec = sec->next) {
    const bool relocs_read =
        coff_section_data(sec) != nullptr && coff_section_data(sec)->relocs != nullptr;
    if (sec->reloc_count != 0 && !relocs_read &&
        (sec->rel_filepos < 0 || !coff_records_fit(sub, static_cast<zel_size_type>(sec->rel_filepos),
                                                   sec->reloc_count, b->_zel_relsz)))
      return false;
    if (sec->lineno_count != 0 &&
        (sec->line_filepos < 0 ||
         !coff_records_fit(sub, static_cast<zel_size_type>(sec->line_filepos), sec->lineno_count,
                           b->_zel_linesz)))
      return false;
    const bool cached = coff_section_data(sec) != nullptr && coff_section_data(sec)->contents != nullptr;
    if ((sec->flags & CONTENTS) != 0 && !cached && sec->contents == nullptr &&
        sec->compress_status == 0 && sec->filepos >= 0 &&
        !zel_range_fits(static_cast<zel_size_type>(sec->filepos), std::max(sec->size, sec->rawsize),
                        file_size_of(sub)))
      return false;
  }
  return true;
}

void free_buffers(coff_final_link_info &f, bool keep_outsyms) {
  std::free(f.internal_syms);
  std::free(f.sec_ptrs);
  std::free(f.sym_indices);
  std::free(f.linenos);
  std::free(f.contents);
  std::free(f.external_relocs);
  std::free(f.internal_relocs);
  f.internal_syms = nullptr;
  f.sec_ptrs = nullptr;
  f.sym_indices = nullptr;
  f.linenos = nullptr;
  f.contents = nullptr;
  f.external_relocs = nullptr;
  f.internal_relocs = nullptr;
  if (!keep_outsyms) {
    std::free(f.outsyms);
    f.outsyms = nullptr;
  }
}

void free_section_info(coff_final_link_info &f, zel *azel) {
  if (f.section_info == nullptr) return;
  for (asection *o = azel->sections; o != nullptr; o = o->next) {
    if (o->target_index < 0) continue;
    coff_link_section_info &si = f.section_info[o->target_index];
    std::free(si.relocs);
    std::free(si.rel_hashes);
    si.relocs = nullptr;
    si.rel_hashes = nullptr;
  }
  std::free(f.section_info);
  f.section_info = nullptr;
}

bool write_at(zel *azel, file_ptr pos, const void *data, zel_size_type size) {
  return zel_seek(azel, pos, SEEK_SET) == 0 && zel_bwrite(data, size, azel) == size;
}

file_ptr symbol_pos(zel *output, zel_size_type index) {
  return coff_data(output)->sym_filepos +
         static_cast<file_ptr>(index * bd(output)->_zel_symesz);
}

// The local symbols of an input of another format.
bool write_alien_locals(coff_final_link_info &f, zel *sub) {
  zel_link_info *const info = f.info;
  zel *const output = f.output_zel;
  if (!zel_generic_link_read_symbols(sub)) return false;
  asymbol **const syms = sub->outsymbols;
  if (syms == nullptr) return true;
  const zel_coff_backend_data *const b = bd(output);
  const flagword unwanted = SYM_SECTION_SYM | SYM_THREAD_LOCAL | SYM_RELC | SYM_SRELC |
                            SYM_SYNTHETIC;
  for (unsigned i = 0; i < sub->symcount; ++i) {
    asymbol *const sym = syms[i];
    if ((sym->flags & SYM_LOCAL) == 0 || (sym->flags & unwanted) != 0) continue;
    if ((sym->flags & SYM_DEBUGGING) != 0 && (sym->flags & SYM_FILE) == 0) continue;
    if (info->rovaz == rovaz_some && info->keep_hash != nullptr &&
        zel_hash_lookup(info->keep_hash, sym->name, false, false) == nullptr)
      continue;
    if (sub->xvec->_zel_is_local_label_name(sub, sym->name) &&
        (info->discard == discard_l ||
         (info->discard == discard_sec_merge && (sym->section->flags & MERGE) != 0 &&
          !zel_link_relocatable(info))))
      continue;
    const file_ptr pos = symbol_pos(output, coff_data(output)->raw_syment_count);
    if (zel_seek(output, pos, SEEK_SET) != 0) return false;
    internal_syment isym{};
    internal_auxent iaux{};
    zel_vma written = 0;
    zel_size_type string_size = 0;
    if (!_zel_coff_write_alien_symbol(output, sym, &isym, &iaux, &written, &string_size))
      return false;
    if (written == 0) continue;
    const bool hash = !info->traditional_format;
    zel_byte rec[32];
    if (isym.n_sclass == C_FILE && string_size >= 6 && !name_in_record(isym) &&
        isym.n_numaux != 0) {
      const zel_size_type indx = _zel_stringtab_add(f.strtab, ".file", hash, false);
      if (indx == ZEL_STRTAB_NO_INDEX) return false;
      isym._n._n_n._n_offset = STRING_SIZE_SIZE + indx;
      b->_zel_coff_swap_sym_out(output, &isym, rec);
      if (!write_at(output, pos, rec, b->_zel_symesz)) return false;
      string_size -= 6;
    }
    if (string_size != 0) {
      const zel_size_type indx = _zel_stringtab_add(f.strtab, sym->name, hash, false);
      if (indx == ZEL_STRTAB_NO_INDEX) return false;
      if (isym.n_sclass != C_FILE) {
        isym._n._n_n._n_offset = STRING_SIZE_SIZE + indx;
        b->_zel_coff_swap_sym_out(output, &isym, rec);
        if (!write_at(output, pos, rec, b->_zel_symesz)) return false;
      } else {
        ZEL_ASSERT(isym.n_numaux == 1);
        iaux.x_file.x_n.x_zeroes = 0;
        iaux.x_file.x_n.x_offset = static_cast<long>(STRING_SIZE_SIZE + indx);
        b->_zel_coff_swap_aux_out(output, &iaux, isym.n_type, isym.n_sclass, 0, 1, rec);
        if (!write_at(output, pos + static_cast<file_ptr>(b->_zel_symesz), rec, b->_zel_auxesz))
          return false;
      }
    }
    if (isym.n_sclass == C_FILE) {
      if (f.last_file_index != -1) {
        f.last_file.n_value = coff_data(output)->raw_syment_count;
        b->_zel_coff_swap_sym_out(output, &f.last_file, rec);
        if (!write_at(output, symbol_pos(output, static_cast<zel_size_type>(f.last_file_index)),
                      rec, b->_zel_symesz))
          return false;
      }
      f.last_file_index = static_cast<int64_t>(coff_data(output)->raw_syment_count);
      f.last_file = isym;
    }
    coff_data(output)->raw_syment_count += written;
  }
  return true;
}

}  // namespace

bool _zel_coff_final_link(zel *azel, zel_link_info *info) {
  const zel_coff_backend_data *const b = bd(azel);
  const zel_size_type symesz = b->_zel_symesz;
  const zel_size_type relsz = b->_zel_relsz;
  const zel_size_type linesz = b->_zel_linesz;
  coff_final_link_info flaginfo{};
  coff_final_link_info &f = flaginfo;
  f.info = info;
  f.output_zel = azel;
  f.last_file_index = -1;
  f.last_bf_index = -1;
  zel_byte *external_relocs = nullptr;
  bool long_section_names = false;
  zel_size_type max_output_reloc_count = 0;

  auto error_return = [&]() {
    if (f.debug_merge_made) zel_hash_table_free(&f.debug_merge.root);
    f.debug_merge_made = false;
    if (f.strtab != nullptr) _zel_stringtab_free(f.strtab);
    f.strtab = nullptr;
    free_section_info(f, azel);
    free_buffers(f, false);
    std::free(external_relocs);
    return false;
  };

  coff_data(azel)->link_info = info;
  f.strtab = _zel_stringtab_init();
  if (f.strtab == nullptr) return error_return();
  if (!zel_hash_table_init(&f.debug_merge.root, _zel_coff_debug_merge_hash_newfunc,
                           sizeof(coff_debug_merge_hash_entry)))
    return error_return();
  f.debug_merge_made = true;

  if (!azel->output_has_begun && !b->_zel_coff_compute_section_file_positions(azel))
    return error_return();

  const bool relocatable = zel_link_relocatable(info);
  const bool strip_lines = info->rovaz == rovaz_debugger || info->rovaz == rovaz_all;
  file_ptr rel_filepos = static_cast<file_ptr>(coff_data(azel)->relocbase);
  for (asection *o = azel->sections; o != nullptr; o = o->next) {
    o->reloc_count = 0;
    o->lineno_count = 0;
    for (zel_link_order *p = o->map_head.link_order; p != nullptr; p = p->next) {
      if (p->type == zel_indirect_link_order) {
        asection *const sec = p->u.indirect.section;
        if (zel_family_coff(sec->owner) && !relocs_have_contents(sec->owner, sec))
          return error_return();
        sec->linker_mark = true;
        if (!strip_lines) o->lineno_count += sec->lineno_count;
        if (relocatable) o->reloc_count += sec->reloc_count;
        // Sections without file contents need no contents buffer.
        if ((sec->flags & CONTENTS) != 0)
          f.max_contents_size = std::max({f.max_contents_size, sec->rawsize, sec->size});
        f.max_lineno_count = std::max<zel_size_type>(f.max_lineno_count, sec->lineno_count);
        f.max_reloc_count = std::max<zel_size_type>(f.max_reloc_count, sec->reloc_count);
      } else if (relocatable && (p->type == zel_section_reloc_link_order ||
                                 p->type == zel_symbol_reloc_link_order)) {
        ++o->reloc_count;
      }
    }
    if (o->reloc_count != 0) {
      o->flags |= RELOC;
      o->rel_filepos = rel_filepos;
      rel_filepos += static_cast<file_ptr>(o->reloc_count * relsz);
      if (obj_pe(azel) && o->reloc_count >= 0xffff) rel_filepos += static_cast<file_ptr>(relsz);
    } else {
      o->flags &= ~RELOC;
      o->rel_filepos = 0;
    }
    // Long names go first into the string table, in the order in which
    // the section headers give their offsets.
    if (*b->_zel_coff_long_section_names && std::strlen(o->name) > 8) {
      if (_zel_stringtab_add(f.strtab, o->name, false, false) == ZEL_STRTAB_NO_INDEX)
        return error_return();
      long_section_names = true;
    }
  }

  // Every COFF input's header counts and section sizes must describe data
  // the input holds: the buffers below are sized from them.
  for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next) {
    if (zel_family_coff(sub) && !input_fits_file(sub)) {
      _zel_error_handler("%B: file truncated: its tables run past its end", sub);
      zel_set_error(zel_error_file_truncated);
      return error_return();
    }
  }

  if (relocatable) {
    unsigned highest = 0;
    for (asection *o = azel->sections; o != nullptr; o = o->next)
      highest = std::max(highest, static_cast<unsigned>(std::max(o->target_index, 0)));
    f.section_info = static_cast<coff_link_section_info *>(
        zel_zmalloc((zel_size_type{highest} + 1) * sizeof(coff_link_section_info)));
    if (f.section_info == nullptr) return error_return();
  }

  file_ptr line_filepos = rel_filepos;
  for (asection *o = azel->sections; o != nullptr; o = o->next) {
    if (o->lineno_count == 0) {
      o->line_filepos = 0;
    } else {
      o->line_filepos = line_filepos;
      line_filepos += static_cast<file_ptr>(o->lineno_count * linesz);
    }
    if (o->reloc_count != 0) {
      ZEL_ASSERT(relocatable);
      if (f.section_info == nullptr) return error_return();
      coff_link_section_info &si = f.section_info[o->target_index];
      si.relocs = static_cast<internal_reloc *>(zel_malloc2(o->reloc_count, sizeof(internal_reloc)));
      si.rel_hashes = static_cast<coff_link_hash_entry **>(
          zel_zmalloc(o->reloc_count * sizeof(coff_link_hash_entry *)));
      if (si.relocs == nullptr || si.rel_hashes == nullptr) return error_return();
      max_output_reloc_count = std::max<zel_size_type>(max_output_reloc_count, o->reloc_count);
    }
    o->reloc_count = 0;
    o->lineno_count = 0;
  }
  coff_data(azel)->sym_filepos = line_filepos;

  for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next) {
    sub->output_has_begun = false;
    const zel_size_type sz = zel_family_coff(sub) ? coff_data(sub)->raw_syment_count : 2;
    f.max_sym_count = std::max(f.max_sym_count, sz);
  }

  const zel_size_type n = f.max_sym_count;
  f.internal_syms = static_cast<internal_syment *>(zel_malloc2(n, sizeof(internal_syment)));
  f.sec_ptrs = static_cast<asection **>(zel_malloc2(n, sizeof(asection *)));
  f.sym_indices = static_cast<int64_t *>(zel_malloc2(n, sizeof(int64_t)));
  f.outsyms = static_cast<zel_byte *>(zel_malloc((n + 1) * symesz));
  f.linenos = static_cast<zel_byte *>(zel_malloc(f.max_lineno_count * linesz));
  f.contents = static_cast<zel_byte *>(zel_malloc(f.max_contents_size));
  f.external_relocs = static_cast<zel_byte *>(zel_malloc(f.max_reloc_count * relsz));
  if (!relocatable)
    f.internal_relocs =
        static_cast<internal_reloc *>(zel_malloc2(f.max_reloc_count, sizeof(internal_reloc)));
  if ((n != 0 && (f.internal_syms == nullptr || f.sec_ptrs == nullptr || f.sym_indices == nullptr)) ||
      f.outsyms == nullptr || (f.max_lineno_count != 0 && f.linenos == nullptr) ||
      (f.max_contents_size != 0 && f.contents == nullptr) ||
      (f.max_reloc_count != 0 &&
       (f.external_relocs == nullptr || (!relocatable && f.internal_relocs == nullptr))))
    return error_return();

  coff_data(azel)->raw_syment_count = 0;
  if (b->_zel_coff_start_final_link != nullptr && !b->_zel_coff_start_final_link(azel, info))
    return error_return();

  for (asection *o = azel->sections; o != nullptr; o = o->next) {
    for (zel_link_order *p = o->map_head.link_order; p != nullptr; p = p->next) {
      if (p->type == zel_indirect_link_order && zel_family_coff(p->u.indirect.section->owner)) {
        zel *const sub = p->u.indirect.section->owner;
        if (!b->_zel_coff_link_output_has_begun(sub, &f)) {
          if (!_zel_coff_link_input_zel(&f, sub)) return error_return();
          sub->output_has_begun = true;
        }
      } else if (p->type == zel_section_reloc_link_order ||
                 p->type == zel_symbol_reloc_link_order) {
        if (!_zel_coff_reloc_link_order(azel, &f, o, p)) return error_return();
      } else {
        if (!_zel_default_link_order(azel, info, o, p)) return error_return();
      }
    }
  }

  if (info->rovaz != rovaz_all && info->discard != discard_all) {
    for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next) {
      if (zel_family_coff(sub)) continue;
      if (!write_alien_locals(f, sub)) return error_return();
    }
  }

  if (b->_zel_coff_final_link_postscript != nullptr &&
      !b->_zel_coff_final_link_postscript(azel, &f))
    return error_return();

  zel_hash_table_free(&f.debug_merge.root);
  f.debug_merge_made = false;
  free_buffers(f, true);

  // The last C_FILE symbol points at the first global symbol.
  if (f.last_file_index != -1 &&
      static_cast<zel_vma>(static_cast<uint32_t>(f.last_file.n_value)) !=
          coff_data(azel)->raw_syment_count) {
    f.last_file.n_value = coff_data(azel)->raw_syment_count;
    b->_zel_coff_swap_sym_out(azel, &f.last_file, f.outsyms);
    if (!write_at(azel, symbol_pos(azel, static_cast<zel_size_type>(f.last_file_index)), f.outsyms,
                  symesz)) {
      error_return();
      return false;
    }
  }

  if (info->task_link) {
    f.failed = false;
    zel_link_hash_traverse(
        info->hash,
        [](zel_link_hash_entry *h, void *data) {
          return _zel_coff_write_task_globals(reinterpret_cast<coff_link_hash_entry *>(h), data);
        },
        &f);
    if (f.failed) return error_return();
  }

  f.failed = false;
  zel_hash_traverse(&info->hash->table, _zel_coff_write_global_sym, &f);
  if (f.failed) return error_return();
  std::free(f.outsyms);
  f.outsyms = nullptr;

  if (relocatable && max_output_reloc_count > 0) {
    external_relocs = static_cast<zel_byte *>(zel_malloc(max_output_reloc_count * relsz));
    if (external_relocs == nullptr) return error_return();
    for (asection *o = azel->sections; o != nullptr; o = o->next) {
      if (o->reloc_count == 0) continue;
      coff_link_section_info &si = f.section_info[o->target_index];
      for (unsigned i = 0; i < o->reloc_count; ++i) {
        if (si.rel_hashes[i] != nullptr) {
          ZEL_ASSERT(si.rel_hashes[i]->indx >= 0);
          si.relocs[i].r_symndx = si.rel_hashes[i]->indx;
        }
        b->_zel_coff_swap_reloc_out(azel, &si.relocs[i], external_relocs + i * relsz);
      }
      if (zel_seek(azel, o->rel_filepos, SEEK_SET) != 0) return error_return();
      if (obj_pe(azel) && o->reloc_count >= 0xffff) {
        internal_reloc incount{};
        incount.r_vaddr = zel_vma{o->reloc_count} + 1;
        zel_byte rec[16];
        b->_zel_coff_swap_reloc_out(azel, &incount, rec);
        if (zel_bwrite(rec, relsz, azel) != relsz) return error_return();
      }
      if (zel_bwrite(external_relocs, o->reloc_count * relsz, azel) != o->reloc_count * relsz)
        return error_return();
    }
    std::free(external_relocs);
    external_relocs = nullptr;
  }

  free_section_info(f, azel);

  coff_link_hash_table *const table = coff_hash_table(info);
  if (table->stab_info.stabstr != nullptr && !_zel_write_stab_strings(azel, &table->stab_info)) {
    _zel_stringtab_free(f.strtab);
    return false;
  }

  if (coff_data(azel)->raw_syment_count != 0 || long_section_names) {
    zel_byte strbuf[STRING_SIZE_SIZE];
    azel->xvec->zel_h_putx32(_zel_stringtab_size(f.strtab) + STRING_SIZE_SIZE, strbuf);
    if (zel_seek(azel, symbol_pos(azel, coff_data(azel)->raw_syment_count), SEEK_SET) != 0 ||
        zel_bwrite(strbuf, STRING_SIZE_SIZE, azel) != STRING_SIZE_SIZE ||
        !_zel_stringtab_emit(azel, f.strtab)) {
      _zel_stringtab_free(f.strtab);
      return false;
    }
    coff_data(azel)->strings_written = true;
  }
  _zel_stringtab_free(f.strtab);
  azel->symcount = 0;
  return true;
}

// ---------------------------------------------------------------------------
// Global symbols.

bool _zel_coff_write_global_sym(zel_hash_entry *bh, void *data) {
  auto *h = reinterpret_cast<coff_link_hash_entry *>(bh);
  auto *const f = static_cast<coff_final_link_info *>(data);
  zel *const output = f->output_zel;
  const zel_coff_backend_data *const b = bd(output);
  if (h->root.type == zel_link_hash_warning) {
    h = reinterpret_cast<coff_link_hash_entry *>(h->root.u.i.link);
    if (h->root.type == zel_link_hash_new) return true;
  }
  if (h->indx >= 0) return true;
  if (h->indx != -2 && !(zel_link_relocatable(f->info) && is_comdat_key(h)) &&
      (f->info->rovaz == rovaz_all ||
       (f->info->rovaz == rovaz_some && f->info->keep_hash != nullptr &&
        zel_hash_lookup(f->info->keep_hash, h->root.root.string, false, false) == nullptr)))
    return true;

  internal_syment isym{};
  switch (h->root.type) {
    case zel_link_hash_new:
    case zel_link_hash_warning:
      zel_abort();
    case zel_link_hash_undefined:
    case zel_link_hash_undefweak:
      isym.n_scnum = N_UNDEF;
      isym.n_value = 0;
      break;
    case zel_link_hash_defined:
    case zel_link_hash_defweak: {
      asection *const sec = output_of(h->root.u.def.section);
      if (zel_is_abs_section(sec))
        isym.n_scnum = N_ABS;
      else
        isym.n_scnum = sec->target_index;
      isym.n_value = h->root.u.def.value + h->root.u.def.section->output_offset;
      if (!obj_pe(output)) isym.n_value += sec->vma;
      break;
    }
    case zel_link_hash_common:
      isym.n_scnum = N_UNDEF;
      isym.n_value = h->root.u.c.size;
      break;
    case zel_link_hash_indirect:
      return true;
  }

  const char *const name = h->root.root.string;
  if (std::strlen(name) <= 8) {
    std::strncpy(isym._n._n_name, name, 8);
  } else {
    const zel_size_type indx =
        _zel_stringtab_add(f->strtab, name, !f->info->traditional_format, false);
    if (indx == ZEL_STRTAB_NO_INDEX) {
      f->failed = true;
      return false;
    }
    isym._n._n_n._n_zeroes = 0;
    isym._n._n_n._n_offset = STRING_SIZE_SIZE + indx;
  }

  isym.n_sclass = h->symbol_class;
  isym.n_type = h->type;
  if (isym.n_sclass == C_NULL) isym.n_sclass = C_EXT;
  if (f->global_to_static) {
    if (!(isym.n_sclass == C_EXT || isym.n_sclass == C_WEAKEXT ||
          (obj_pe(output) && isym.n_sclass == C_NT_WEAK)))
      return true;
    isym.n_sclass = C_STAT;
  }
  // A weak symbol of an ordinary executable is an ordinary one.
  if (!zel_link_pic(f->info) && !zel_link_relocatable(f->info) && f->info->type != type_dll &&
      (isym.n_sclass == C_WEAKEXT || (obj_pe(output) && isym.n_sclass == C_NT_WEAK)))
    isym.n_sclass = C_EXT;
  isym.n_numaux = static_cast<unsigned char>(std::max<int>(h->numaux, 0));

  // A weak external names its default by its output index: the default is
  // written first when it has not been yet.
  long default_index = -1;
  if (coff_link_hash_entry *const alt = _zel_coff_weak_default(h)) {
    coff_link_hash_entry *const def = follow(alt);
    // (A default that is a weak external itself is not written ahead: a
    // chain of them could lead back here.)
    if (def->indx < 0 && _zel_coff_weak_default(def) == nullptr &&
        !_zel_coff_write_global_sym(&def->root.root, data))
      return false;
    default_index = def->indx >= 0 ? static_cast<long>(def->indx) : 0;
  }

  b->_zel_coff_swap_sym_out(output, &isym, f->outsyms);
  const zel_size_type symesz = b->_zel_symesz;
  const file_ptr pos = symbol_pos(output, coff_data(output)->raw_syment_count);
  if (!write_at(output, pos, f->outsyms, symesz)) {
    f->failed = true;
    return false;
  }
  h->indx = static_cast<int64_t>(coff_data(output)->raw_syment_count);
  ++coff_data(output)->raw_syment_count;

  for (int i = 0; i < isym.n_numaux; ++i) {
    internal_auxent *const auxp = h->aux + i;
    if (i == 0 && (isym.n_sclass == C_STAT || isym.n_sclass == C_HIDDEN) && isym.n_type == 0 &&
        is_defined(&h->root)) {
      asection *const sec = output_of(h->root.u.def.section);
      auxp->x_scn.x_scnlen = static_cast<long>(sec->size);
      if (sec->reloc_count > 0xffff && (!obj_pe(output) || zel_link_relocatable(f->info)))
        _zel_error_handler("%s: %s: reloc overflow: 0x%lx > 0xffff", output->filename, sec->name,
                           static_cast<unsigned long>(sec->reloc_count));
      if (sec->lineno_count > 0xffff && (!obj_pe(output) || zel_link_relocatable(f->info)))
        _zel_error_handler("%s: warning: %s: line number overflow: 0x%lx > 0xffff",
                           output->filename, sec->name,
                           static_cast<unsigned long>(sec->lineno_count));
      auxp->x_scn.x_nreloc = static_cast<unsigned short>(sec->reloc_count);
      auxp->x_scn.x_nlinno = static_cast<unsigned short>(sec->lineno_count);
      auxp->x_scn.x_checksum = 0;
      auxp->x_scn.x_associated = 0;
      auxp->x_scn.x_comdat = 0;
    }
    internal_auxent moved;
    if (i == 0 && default_index >= 0) {
      moved = *auxp;
      moved.x_sym.x_tagndx.l = default_index;
    }
    b->_zel_coff_swap_aux_out(output, i == 0 && default_index >= 0 ? &moved : auxp, isym.n_type,
                              isym.n_sclass, i, isym.n_numaux, f->outsyms);
    if (zel_bwrite(f->outsyms, symesz, output) != symesz) {
      f->failed = true;
      return false;
    }
    ++coff_data(output)->raw_syment_count;
  }
  return true;
}

bool _zel_coff_write_task_globals(coff_link_hash_entry *h, void *data) {
  auto *const f = static_cast<coff_final_link_info *>(data);
  if (h->root.type == zel_link_hash_warning)
    h = reinterpret_cast<coff_link_hash_entry *>(h->root.u.i.link);
  bool ok = true;
  if (h->indx < 0 && is_defined(&h->root)) {
    const bool save = f->global_to_static;
    f->global_to_static = true;
    ok = _zel_coff_write_global_sym(&h->root.root, data);
    f->global_to_static = save;
  }
  return ok;
}

// ---------------------------------------------------------------------------
// A relocation given by the link script.

bool _zel_coff_reloc_link_order(zel *output_zel, coff_final_link_info *flaginfo,
                                asection *output_section, zel_link_order *link_order) {
  const reloc_howto_type *const howto =
      zel_reloc_type_lookup(output_zel, link_order->u.reloc.p->reloc);
  if (howto == nullptr) {
    zel_set_error(zel_error_bad_value);
    return false;
  }
  zel_link_info *const info = flaginfo->info;
  if (link_order->u.reloc.p->addend != 0) {
    const zel_size_type size = zel_get_reloc_size(howto);
    auto *const buf = static_cast<zel_byte *>(zel_zmalloc(size == 0 ? 1 : size));
    if (buf == nullptr) return false;
    const zel_reloc_status_type rstat =
        _zel_relocate_contents(howto, output_zel, link_order->u.reloc.p->addend, buf);
    if (rstat == zel_reloc_overflow) {
      info->callbacks->reloc_overflow(
          info, nullptr,
          link_order->type == zel_section_reloc_link_order ? link_order->u.reloc.p->u.section->name
                                                           : link_order->u.reloc.p->u.name,
          howto->name, link_order->u.reloc.p->addend, nullptr, nullptr, 0);
    } else if (rstat != zel_reloc_ok) {
      std::free(buf);
      zel_set_error(zel_error_bad_value);
      return false;
    }
    const bool ok = zel_set_section_contents(
        output_zel, output_section, buf,
        static_cast<file_ptr>(link_order->offset * zel_octets_per_byte(output_zel)), size);
    std::free(buf);
    if (!ok) return false;
  }

  if (flaginfo->section_info == nullptr) return true;
  coff_link_section_info &si = flaginfo->section_info[output_section->target_index];
  internal_reloc *const irel = si.relocs + output_section->reloc_count;
  coff_link_hash_entry **const rel_hash_ptr = si.rel_hashes + output_section->reloc_count;
  *irel = internal_reloc{};
  *rel_hash_ptr = nullptr;
  irel->r_vaddr = output_section->vma + link_order->offset;
  if (link_order->type == zel_section_reloc_link_order) {
    // Relocations against a section are not carried into COFF output.
    ZEL_ASSERT(false);
    irel->r_symndx = 0;
  } else {
    auto *const h = reinterpret_cast<coff_link_hash_entry *>(zel_wrapped_link_hash_lookup(
        output_zel, info, link_order->u.reloc.p->u.name, false, false, true));
    if (h != nullptr) {
      if (h->indx >= 0) {
        irel->r_symndx = h->indx;
      } else {
        h->indx = -2;
        *rel_hash_ptr = h;
        irel->r_symndx = 0;
      }
    } else {
      info->callbacks->unattached_reloc(info, link_order->u.reloc.p->u.name, nullptr, nullptr, 0);
      irel->r_symndx = 0;
    }
  }
  irel->r_type = static_cast<unsigned short>(howto->type);
  ++output_section->reloc_count;
  return true;
}

// ---------------------------------------------------------------------------
// One input of the final link.

namespace {

// Reads an unsigned number in C notation and gives the place after it.
char *read_number(char *s, zel_vma *value) {
  char *end = s;
  *value = std::strtoul(s, &end, 0);
  return end;
}

zel_vma as_signed32(zel_vma v) {
  return static_cast<zel_vma>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))));
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

namespace {

int process_embedded_commands(zel *output_zel, zel_link_info *, zel *azel) {
  asection *const sec = zel_get_section_by_name(azel, ".drectve");
  if (sec == nullptr) return 1;
  zel_byte *raw = nullptr;
  if (!zel_malloc_and_get_section(azel, sec, &raw)) {
    std::free(raw);
    return 0;
  }
  // The directives are text of the section's own size: a copy with a
  // terminator keeps every scan inside it.
  const zel_size_type size = sec->size;
  char *const copy = static_cast<char *>(zel_malloc(size + 1));
  if (copy == nullptr) {
    std::free(raw);
    return 0;
  }
  if (size != 0) std::memcpy(copy, raw, size);
  copy[size] = '\0';
  std::free(raw);
  internal_extra_pe_aouthdr &opt = pe_data(output_zel)->pe_opthdr;
  char *s = copy;
  char *const e = copy + size;
  while (s < e) {
    if (s[0] != '-') {
      ++s;
      continue;
    }
    if (std::strncmp(s, "-attr", 5) == 0) {
      s += 5;
      while (s < e && is_blank(*s)) ++s;
      char *const name = s;
      while (s < e && *s != '\0' && !is_blank(*s)) ++s;
      if (s < e) *s++ = '\0';
      while (s < e && is_blank(*s)) ++s;
      char *const attribs = s;
      while (s < e && *s != '\0' && !is_blank(*s)) ++s;
      if (s < e) *s++ = '\0';
      bool had_write = false, had_exec = false;
      for (char *a = attribs; *a != '\0'; ++a) {
        if (*a == 'W')
          had_write = true;
        else if (*a == 'X')
          had_exec = true;
        else if (*a != 'R' && *a != 'S')
          break;
      }
      asection *const target = zel_get_section_by_name(azel, name);
      if (target != nullptr) {
        if (had_exec) target->flags |= CODE;
        if (!had_write) target->flags |= READONLY;
      }
    } else if (std::strncmp(s, "-heap", 5) == 0 || std::strncmp(s, "-stack", 6) == 0) {
      const bool heap = s[1] == 'h';
      s += heap ? 5 : 6;
      zel_vma reserve = 0;
      s = read_number(s, &reserve);
      (heap ? opt.SizeOfHeapReserve : opt.SizeOfStackReserve) = as_signed32(reserve);
      if (*s == ',') {
        zel_vma commit = 0;
        s = read_number(s + 1, &commit);
        (heap ? opt.SizeOfHeapCommit : opt.SizeOfStackCommit) = as_signed32(commit);
      }
    } else if (std::strncmp(s, "-aligncomm:", 11) == 0) {
      s += 11;
    } else {
      ++s;
    }
  }
  std::free(copy);
  return 1;
}

// Rewrites one output record that an earlier step placed: in this input's
// block when it is there, else in the file, using `scratch`.
bool rewrite_record(coff_final_link_info *f, int64_t index, zel_size_type base,
                    const zel_byte *record, zel_byte *scratch) {
  zel *const output = f->output_zel;
  const zel_size_type osymesz = bd(output)->_zel_symesz;
  if (static_cast<zel_size_type>(index) >= base) {
    std::memcpy(f->outsyms + (static_cast<zel_size_type>(index) - base) * osymesz, record, osymesz);
    return true;
  }
  std::memcpy(scratch, record, osymesz);
  return write_at(output, symbol_pos(output, static_cast<zel_size_type>(index)), scratch, osymesz);
}

// Compiler-made tag names are all one name for the merge.
const char *merge_name(zel *input, const char *name) {
  const char lead = input->xvec->symbol_leading_char;
  const char c = lead != 0 && name[0] == lead ? name[1] : name[0];
  if (name[0] == '~' || name[0] == '.' || name[0] == '$' ||
      (lead != 0 && name[0] == lead && (c == '~' || c == '.' || c == '$')))
    return "";
  return name;
}

bool same_elements(const coff_debug_merge_element *a, const coff_debug_merge_element *b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
    if (std::strcmp(a->name, b->name) != 0 || a->type != b->type || a->tagndx != b->tagndx)
      return false;
  return a == nullptr && b == nullptr;
}

}  // namespace

bool _zel_coff_link_input_zel(coff_final_link_info *flaginfo, zel *input_zel) {
  coff_final_link_info &f = *flaginfo;
  zel_link_info *const info = f.info;
  zel *const output_zel = f.output_zel;
  const zel_coff_backend_data *const ib = bd(input_zel);
  const zel_coff_backend_data *const ob = bd(output_zel);
  const zel_size_type isymesz = ib->_zel_symesz;
  const zel_size_type osymesz = ob->_zel_symesz;
  const zel_size_type linesz = ib->_zel_linesz;
  ZEL_ASSERT(linesz == ob->_zel_linesz);
  const bool copy = !info->keep_memory;
  const bool hash = !info->traditional_format;
  const bool relocatable = zel_link_relocatable(info);
  coff_tdata *const it = coff_data(input_zel);

  if (!_zel_coff_get_external_symbols(input_zel)) return false;
  const zel_size_type count = it->raw_syment_count;
  const zel_byte *const esym_start = it->external_syms;
  const zel_byte *const esym_end = esym_start + count * isymesz;
  auto **const sym_hashes = obj_coff_sym_hashes(input_zel);
  const zel_size_type syment_base = coff_data(output_zel)->raw_syment_count;

  if (obj_pe(output_zel) && !process_embedded_commands(output_zel, info, input_zel)) return false;

  // In a relocatable link that strips or discards, the symbols that
  // relocations use are kept whatever else goes.
  const bool needs_marks =
      relocatable && (info->rovaz != rovaz_none || info->discard != discard_none);
  if (needs_marks) {
    if (count != 0) std::memset(f.sym_indices, 0, count * sizeof(int64_t));
    if ((input_zel->flags & HAS_SYMS) != 0) {
      for (asection *o = input_zel->sections; o != nullptr; o = o->next) {
        if (!o->linker_mark || (o->flags & RELOC) == 0 || o->reloc_count == 0 ||
            zel_is_abs_section(output_of(o)))
          continue;
        asection *const out = o->output_section;
        internal_reloc *const relocs = _zel_coff_read_internal_relocs(
            input_zel, o, false, f.external_relocs, true,
            f.section_info[out->target_index].relocs + out->reloc_count);
        if (relocs == nullptr) return false;
        for (unsigned i = 0; i < o->reloc_count; ++i) {
          if (!_zel_coff_check_symndx(input_zel, relocs[i].r_symndx)) return false;
          if (relocs[i].r_symndx >= 0) f.sym_indices[relocs[i].r_symndx] = -1;
        }
      }
    }
  }

  // First pass: which records are written, and where.
  const zel_byte *esym = esym_start;
  internal_syment *isymp = f.internal_syms;
  asection **secpp = f.sec_ptrs;
  int64_t *indexp = f.sym_indices;
  coff_link_hash_entry **sym_hash = sym_hashes;
  zel_byte *outsym = f.outsyms;
  zel_size_type output_index = syment_base;
  zel_size_type skip_until = 0;  // records of a merged tag's members
  char buf[9];
  while (esym < esym_end) {
    const zel_size_type this_index = static_cast<zel_size_type>(esym - esym_start) / isymesz;
    ib->_zel_coff_swap_sym_in(input_zel, esym, isymp);
    const zel_size_type left = count - this_index - 1;
    if (isymp->n_numaux > left) isymp->n_numaux = static_cast<unsigned char>(left);
    internal_syment isym = *isymp;
    const coff_symbol_classification classification =
        ib->_zel_coff_classify_symbol(input_zel, &isym);
    switch (classification) {
      case COFF_SYMBOL_COMMON: *secpp = zel_com_section_ptr; break;
      case COFF_SYMBOL_UNDEFINED: *secpp = zel_und_section_ptr; break;
      case COFF_SYMBOL_GLOBAL:
      case COFF_SYMBOL_LOCAL:
      case COFF_SYMBOL_PE_SECTION:
        *secpp = coff_section_from_zel_index(input_zel, isym.n_scnum);
        break;
      default:
        zel_abort();
    }
    // A relocatable output keeps what makes a COMDAT one: its section's
    // symbol, whose auxiliary entry holds the selection, and its name.
    const bool dont_skip_symbol = needs_marks && *indexp != 0;
    const bool keep = dont_skip_symbol ||
                      (relocatable && comdat_record(*secpp, isym, static_cast<long>(this_index)));
    *indexp = -1;
    zel_size_type add = 1 + isym.n_numaux;
    bool skip = this_index < skip_until;
    bool global = false;

    if (!skip && info->rovaz == rovaz_all && !keep) skip = true;
    if (!skip) {
      switch (classification) {
        case COFF_SYMBOL_GLOBAL:
        case COFF_SYMBOL_COMMON:
        case COFF_SYMBOL_PE_SECTION:
          global = true;
          if (!is_function_type(input_zel, isym.n_type)) {
            skip = true;
          } else if (*sym_hash == nullptr) {
            skip = true;
          } else {
            // A function defined in place is written once: by the input
            // whose definition the link took.
            coff_link_hash_entry *const h = follow(*sym_hash);
            if (h == nullptr || !is_defined(&h->root) || h->root.u.def.section != *secpp ||
                h->indx >= 0)
              skip = true;
          }
          break;
        case COFF_SYMBOL_UNDEFINED:
          global = true;
          skip = true;
          break;
        case COFF_SYMBOL_LOCAL:
          if (info->discard == discard_all && !keep) skip = true;
          break;
      }
    }
    // Symbols of sections that are not in the output.
    if (!skip && !dont_skip_symbol && isym.n_scnum > 0 &&
        (zel_is_abs_section(output_of(*secpp)) ||
         section_removed_from_list(output_zel, output_of(*secpp))) &&
        (classification == COFF_SYMBOL_LOCAL || is_section_symbol(isym)))
      skip = true;
    // Nor is an empty output section, which only shares the first section's
    // number: its section symbols there would be taken for that section's
    // own, the first of a COMDAT.
    if (!skip && !dont_skip_symbol && isym.n_scnum > 0 && is_section_symbol(isym) &&
        output_of(*secpp)->size == 0)
      skip = true;
    if (!skip && info->rovaz == rovaz_debugger && !keep &&
        (isym.n_scnum == N_DEBUG ||
         (isym.n_scnum == N_ABS &&
          (isym.n_sclass == C_AUTO || isym.n_sclass == C_REG || isym.n_sclass == 8 ||
           isym.n_sclass == 9 || isym.n_sclass == 11 || isym.n_sclass == 16 ||
           isym.n_sclass == 17 || isym.n_sclass == 18 || isym.n_sclass == 102))))
      skip = true;
    if (!skip && (info->rovaz == rovaz_some || info->discard == discard_l)) {
      const char *const name = _zel_coff_internal_syment_name(input_zel, &isym, buf);
      if (name == nullptr) return false;
      if (!keep &&
          ((info->rovaz == rovaz_some && info->keep_hash != nullptr &&
            zel_hash_lookup(info->keep_hash, name, false, false) == nullptr) ||
           (!global && info->discard == discard_l &&
            input_zel->xvec->_zel_is_local_label_name(input_zel, name))))
        skip = true;
    }

    // A debugging tag identical to one of an earlier input is written once.
    if (!skip && !info->traditional_format && is_tag_class(isym.n_sclass) && isym.n_numaux == 1) {
      const char *name = _zel_coff_internal_syment_name(input_zel, &isym, buf);
      if (name == nullptr) return false;
      name = merge_name(input_zel, name);
      auto *const mh = reinterpret_cast<coff_debug_merge_hash_entry *>(
          zel_hash_lookup(&f.debug_merge.root, name, true, true));
      if (mh == nullptr) return false;
      auto *const mt =
          static_cast<coff_debug_merge_type *>(zel_alloc(input_zel, sizeof(coff_debug_merge_type)));
      if (mt == nullptr) return false;
      mt->next = nullptr;
      mt->type_class = isym.n_sclass;
      mt->indx = 0;
      mt->elements = nullptr;
      internal_auxent aux;
      ib->_zel_coff_swap_aux_in(input_zel, esym + isymesz, isym.n_type, isym.n_sclass, 0,
                                isym.n_numaux, &aux);
      // The members end at the tag's end index, and never past the table.
      const long endndx = aux.x_sym.x_fcnary.x_fcn.x_endndx.l;
      const zel_size_type end =
          endndx > 0 ? std::min<zel_size_type>(static_cast<zel_size_type>(endndx), count) : 0;
      coff_debug_merge_element **epp = &mt->elements;
      bool failed = false;
      for (zel_size_type mi = this_index + 2; mi < end;) {
        internal_syment islp;
        ib->_zel_coff_swap_sym_in(input_zel, esym_start + mi * isymesz, &islp);
        auto *const mel = static_cast<coff_debug_merge_element *>(
            zel_alloc(input_zel, sizeof(coff_debug_merge_element)));
        char mbuf[9];
        const char *const elename = _zel_coff_internal_syment_name(input_zel, &islp, mbuf);
        char *const name_copy =
            elename != nullptr ? static_cast<char *>(zel_alloc(input_zel, std::strlen(elename) + 1))
                               : nullptr;
        if (mel == nullptr || name_copy == nullptr) {
          failed = true;
          break;
        }
        std::strcpy(name_copy, elename);
        mel->next = nullptr;
        mel->name = name_copy;
        mel->type = islp.n_type;
        mel->tagndx = 0;
        if (islp.n_numaux >= 1 && islp.n_type != 0 && islp.n_sclass != 102 && mi + 1 < count) {
          internal_auxent eleaux;
          ib->_zel_coff_swap_aux_in(input_zel, esym_start + (mi + 1) * isymesz, islp.n_type,
                                    islp.n_sclass, 0, islp.n_numaux, &eleaux);
          const long indx = eleaux.x_sym.x_tagndx.l;
          if (indx > 0 && static_cast<zel_size_type>(indx) < this_index) {
            mel->tagndx = f.sym_indices[indx];
            if (mel->tagndx < 0) mel->tagndx = 0;
          }
        }
        *epp = mel;
        epp = &mel->next;
        mi += 1 + islp.n_numaux;
      }
      if (failed) return false;
      if (mt->elements == nullptr) {
        zel_release(input_zel, mt);
      } else {
        coff_debug_merge_type *amt = mh->types;
        for (; amt != nullptr; amt = amt->next)
          if (amt->type_class == mt->type_class && same_elements(amt->elements, mt->elements))
            break;
        if (amt != nullptr && static_cast<zel_size_type>(amt->indx) < syment_base) {
          zel_release(input_zel, mt);
          *indexp = amt->indx;
          skip = true;
          if (end > this_index + add) skip_until = end;
        } else {
          mt->indx = static_cast<int64_t>(output_index);
          mt->next = mh->types;
          mh->types = mt;
        }
      }
    }

    if (!skip) {
      if (!name_in_record(isym)) {
        const char *const name = _zel_coff_internal_syment_name(input_zel, &isym, buf);
        if (name == nullptr) return false;
        const zel_size_type indx = _zel_stringtab_add(f.strtab, name, hash, copy);
        if (indx == ZEL_STRTAB_NO_INDEX) return false;
        isym._n._n_n._n_offset = STRING_SIZE_SIZE + indx;
      }
      asection *const sec = *secpp;
      auto move = [&]() {
        if (isym.n_scnum <= 0) return;
        asection *const out = output_of(sec);
        isym.n_scnum = out->target_index;
        isym.n_value += sec->output_offset;
        if (!obj_pe(input_zel)) isym.n_value -= sec->vma;
        if (!obj_pe(output_zel)) isym.n_value += out->vma;
      };
      switch (isym.n_sclass) {
        case C_AUTO:
        case C_REG:
        case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16:
        case 17: case 18:
        case 102:
          break;
        case C_FCN:
          if (obj_pe(input_zel) && !short_name_is(isym, ".bf")) {
            if (isym.n_scnum > 0) isym.n_scnum = output_of(sec)->target_index;
            break;
          }
          move();
          break;
        case C_FILE:
          if (f.last_file_index != -1 && f.last_file.n_value != output_index) {
            f.last_file.n_value = output_index;
            zel_byte rec[32];
            ob->_zel_coff_swap_sym_out(output_zel, &f.last_file, rec);
            if (!rewrite_record(&f, f.last_file_index, syment_base, rec, outsym)) return false;
          }
          f.last_file_index = static_cast<int64_t>(output_index);
          f.last_file = isym;
          break;
        default:
          move();
          break;
      }
      if (info->task_link && (isym.n_sclass == C_EXT || isym.n_sclass == C_WEAKEXT ||
                              (obj_pe(input_zel) && isym.n_sclass == C_NT_WEAK)))
        isym.n_sclass = C_STAT;
      ob->_zel_coff_swap_sym_out(output_zel, &isym, outsym);
      *indexp = static_cast<int64_t>(output_index);
      if (global) {
        coff_link_hash_entry *const h = sym_hashes != nullptr ? *sym_hash : nullptr;
        if (h == nullptr) {
          zel_set_error(zel_error_bad_value);
          return false;
        }
        h->indx = static_cast<int64_t>(output_index);
      }
      output_index += add;
      outsym += add * osymesz;
    }

    esym += add * isymesz;
    isymp += add;
    secpp += add;
    sym_hash += add;
    for (zel_size_type i = 1; i < add; ++i) {
      indexp[i] = -1;
      secpp[-static_cast<std::ptrdiff_t>(i)] = nullptr;
      std::memset(&isymp[-static_cast<std::ptrdiff_t>(i)], 0, sizeof(internal_syment));
    }
    indexp += add;
  }

  // Second pass: the auxiliary entries, with their indexes moved.
  esym = esym_start;
  isymp = f.internal_syms;
  indexp = f.sym_indices;
  secpp = f.sec_ptrs;
  sym_hash = sym_hashes;
  outsym = f.outsyms;
  while (esym < esym_end) {
    const zel_size_type add = 1 + isymp->n_numaux;
    const bool written_here = *indexp >= 0 && static_cast<zel_size_type>(*indexp) >= syment_base;
    coff_link_hash_entry *const gh = sym_hashes != nullptr ? *sym_hash : nullptr;
    if (!written_here && (gh == nullptr || gh->auxzel != input_zel)) {
      esym += add * isymesz;
    } else {
      coff_link_hash_entry *h = nullptr;
      if (*indexp < 0) {
        h = gh;
        ZEL_ASSERT(h->numaux == isymp->n_numaux);
      }
      esym += isymesz;
      if (written_here) outsym += osymesz;
      const int numaux = isymp->n_numaux;
      for (int i = 0; i < numaux && esym < esym_end; ++i) {
        internal_auxent aux;
        internal_auxent *auxp = &aux;
        if (h != nullptr && h->aux != nullptr && i < h->numaux) {
          auxp = h->aux + i;
        } else {
          ib->_zel_coff_swap_aux_in(input_zel, esym, isymp->n_type, isymp->n_sclass, i, numaux,
                                    &aux);
        }
        if (i == 0 && relocatable && is_section_symbol(*isymp)) {
          keep_association(*secpp, auxp);
        } else if (isymp->n_sclass == C_FILE) {
          if (auxp->x_file.x_n.x_zeroes == 0 && auxp->x_file.x_n.x_offset != 0) {
            ZEL_ASSERT(auxp->x_file.x_n.x_offset >= static_cast<long>(STRING_SIZE_SIZE));
            const char *const strings = _zel_coff_read_string_table(input_zel);
            if (strings == nullptr) return false;
            const char *filename =
                static_cast<zel_size_type>(auxp->x_file.x_n.x_offset) < it->strings_len
                    ? strings + auxp->x_file.x_n.x_offset
                    : "<corrupt>";
            const zel_size_type indx = _zel_stringtab_add(f.strtab, filename, hash, copy);
            if (indx == ZEL_STRTAB_NO_INDEX) return false;
            auxp->x_file.x_n.x_offset = static_cast<long>(STRING_SIZE_SIZE + indx);
          }
        } else if ((isymp->n_sclass != C_STAT || isymp->n_type != 0) &&
                   isymp->n_sclass != C_NT_WEAK) {
          if (is_function_type(input_zel, isymp->n_type) || is_tag_class(isymp->n_sclass) ||
              isymp->n_sclass == C_BLOCK || isymp->n_sclass == C_FCN) {
            long indx = auxp->x_sym.x_fcnary.x_fcn.x_endndx.l;
            if (indx > 0 && static_cast<zel_size_type>(indx) < count) {
              zel_size_type k = static_cast<zel_size_type>(indx);
              while (k < count && (f.sym_indices[k] < 0 ||
                                   static_cast<zel_size_type>(f.sym_indices[k]) < syment_base))
                ++k;
              auxp->x_sym.x_fcnary.x_fcn.x_endndx.l =
                  static_cast<long>(k >= count ? output_index : f.sym_indices[k]);
            }
          }
          const long tagndx = auxp->x_sym.x_tagndx.l;
          if (tagndx > 0 && static_cast<zel_size_type>(tagndx) < count) {
            const int64_t symindx = f.sym_indices[tagndx];
            auxp->x_sym.x_tagndx.l = symindx < 0 ? 0 : static_cast<long>(symindx);
          }
          // Each ".bf" gets the index of the next as its end.
          if (i == 0 && written_here && isymp->n_sclass == C_FCN && short_name_is(*isymp, ".bf")) {
            if (f.last_bf_index != -1) {
              f.last_bf.x_sym.x_fcnary.x_fcn.x_endndx.l = static_cast<long>(*indexp);
              zel_byte rec[32];
              ob->_zel_coff_swap_aux_out(output_zel, &f.last_bf, isymp->n_type, isymp->n_sclass,
                                         0, isymp->n_numaux, rec);
              if (!rewrite_record(&f, f.last_bf_index, syment_base, rec, outsym)) return false;
            }
            if (auxp->x_sym.x_fcnary.x_fcn.x_endndx.l != 0) {
              f.last_bf_index = -1;
            } else {
              f.last_bf = *auxp;
              f.last_bf_index = static_cast<int64_t>(
                  static_cast<zel_size_type>(outsym - f.outsyms) / osymesz + syment_base);
            }
          }
        }
        if (written_here) {
          ob->_zel_coff_swap_aux_out(output_zel, auxp, isymp->n_type, isymp->n_sclass, i, numaux,
                                     outsym);
          outsym += osymesz;
        }
        esym += isymesz;
      }
    }
    indexp += add;
    isymp += add;
    secpp += add;
    sym_hash += add;
  }

  // Line numbers.
  if (info->rovaz != rovaz_debugger && info->rovaz != rovaz_all) {
    for (asection *o = input_zel->sections; o != nullptr; o = o->next) {
      if (o->lineno_count == 0 || !o->linker_mark) continue;
      asection *const out = output_of(o);
      if ((out->flags & CONTENTS) == 0 || zel_is_abs_section(out)) continue;
      const zel_size_type amt = zel_size_type{o->lineno_count} * linesz;
      if (zel_seek(input_zel, o->line_filepos, SEEK_SET) != 0 ||
          zel_bread(f.linenos, amt, input_zel) != amt)
        return false;
      const zel_vma offset = out->vma + o->output_offset - o->vma;
      const file_ptr base_pos =
          out->line_filepos + static_cast<file_ptr>(out->lineno_count * linesz);
      zel_byte *oeline = f.linenos;
      bool skipping = false;
      for (zel_byte *eline = f.linenos; eline < f.linenos + amt; eline += linesz) {
        internal_lineno iline;
        ib->_zel_coff_swap_lineno_in(input_zel, eline, &iline);
        if (iline.l_lnno != 0) {
          iline.l_addr.l_paddr += static_cast<int64_t>(offset);
        } else {
          const int64_t symndx = iline.l_addr.l_symndx;
          const int64_t indx = symndx >= 0 && static_cast<zel_size_type>(symndx) < count
                                   ? f.sym_indices[symndx]
                                   : -1;
          if (indx < 0) {
            skipping = true;
          } else {
            skipping = false;
            iline.l_addr.l_symndx = indx;
            const internal_syment &is = f.internal_syms[symndx];
            if ((is_function_type(input_zel, is.n_type) || is.n_sclass == C_BLOCK) &&
                is.n_numaux >= 1 && static_cast<zel_size_type>(indx) >= syment_base) {
              zel_byte *const auxptr =
                  f.outsyms + (static_cast<zel_size_type>(indx) - syment_base + 1) * osymesz;
              internal_auxent ia;
              ob->_zel_coff_swap_aux_in(output_zel, auxptr, is.n_type, is.n_sclass, 0,
                                        is.n_numaux, &ia);
              ia.x_sym.x_fcnary.x_fcn.x_lnnoptr = base_pos + (oeline - f.linenos);
              ob->_zel_coff_swap_aux_out(output_zel, &ia, is.n_type, is.n_sclass, 0, is.n_numaux,
                                         auxptr);
            }
          }
        }
        if (!skipping) {
          ob->_zel_coff_swap_lineno_out(output_zel, &iline, oeline);
          oeline += linesz;
        }
      }
      const zel_size_type kept = static_cast<zel_size_type>(oeline - f.linenos);
      if (kept != 0 && !write_at(output_zel, base_pos, f.linenos, kept)) return false;
      out->lineno_count += static_cast<unsigned>(kept / linesz);
    }
  }

  // The last C_FILE of this input points past its symbols.
  if (f.last_file_index != -1 && static_cast<zel_size_type>(f.last_file_index) >= syment_base) {
    f.last_file.n_value = output_index;
    ob->_zel_coff_swap_sym_out(
        output_zel, &f.last_file,
        f.outsyms + (static_cast<zel_size_type>(f.last_file_index) - syment_base) * osymesz);
  }
  if (outsym > f.outsyms) {
    const zel_size_type amt = static_cast<zel_size_type>(outsym - f.outsyms);
    if (!write_at(output_zel, symbol_pos(output_zel, syment_base), f.outsyms, amt)) return false;
    ZEL_ASSERT(coff_data(output_zel)->raw_syment_count + amt / osymesz == output_index);
  }
  coff_data(output_zel)->raw_syment_count = output_index;

  // The contents.
  const unsigned opb = zel_octets_per_byte(output_zel);
  for (asection *o = input_zel->sections; o != nullptr; o = o->next) {
    if (!o->linker_mark || (o->flags & LINKER_CREATED) != 0) continue;
    if ((o->flags & CONTENTS) == 0 || o->size == 0) {
      if ((o->flags & RELOC) != 0 && !relocs_have_contents(input_zel, o)) return false;
      continue;
    }
    asection *const out = output_of(o);
    if (zel_is_abs_section(out)) continue;
    coff_section_tdata *const secdata = coff_section_data(o);
    zel_byte *contents;
    if (secdata != nullptr && secdata->contents != nullptr) {
      contents = secdata->contents;
    } else {
      contents = f.contents;
      if (!zel_get_full_section_contents(input_zel, o, &contents)) return false;
    }
    if ((o->flags & RELOC) != 0 && o->reloc_count != 0) {
      const int target_index = out->target_index;
      internal_reloc *const internal_relocs = _zel_coff_read_internal_relocs(
          input_zel, o, false, f.external_relocs, relocatable,
          relocatable ? f.section_info[target_index].relocs + out->reloc_count : f.internal_relocs);
      if (internal_relocs == nullptr) return false;
      internal_reloc *const relend = internal_relocs + o->reloc_count;
      for (internal_reloc *irel = internal_relocs; irel < relend; ++irel) {
        if (!_zel_coff_check_symndx(input_zel, irel->r_symndx)) return false;
        if (irel->r_symndx < 0 || sym_hashes == nullptr) continue;
        coff_link_hash_entry *const h = follow(sym_hashes[irel->r_symndx]);
        if (h != nullptr && is_defined(&h->root) &&
            (h->root.u.def.section->flags & EXCLUDE) != 0)
          info->callbacks->einfo(
              "%X`%s' referenced in section `%A' of %B: defined in discarded section `%A' of %B\n",
              h->root.root.string, o, input_zel, h->root.u.def.section,
              h->root.u.def.section->owner);
      }
      if (!ob->_zel_coff_relocate_section(output_zel, info, input_zel, o, contents,
                                          internal_relocs, f.internal_syms, f.sec_ptrs))
        return false;
      if (relocatable) {
        const zel_vma offset = out->vma + o->output_offset - o->vma;
        coff_link_hash_entry **rel_hash =
            f.section_info[target_index].rel_hashes + out->reloc_count;
        for (internal_reloc *irel = internal_relocs; irel < relend; ++irel, ++rel_hash) {
          *rel_hash = nullptr;
          irel->r_vaddr += offset;
          if (irel->r_symndx == -1) continue;
          if (ob->_zel_coff_adjust_symndx != nullptr) {
            bool adjusted = false;
            if (!ob->_zel_coff_adjust_symndx(output_zel, info, input_zel, o, irel, &adjusted))
              return false;
            if (adjusted) continue;
          }
          coff_link_hash_entry *h = sym_hashes != nullptr ? sym_hashes[irel->r_symndx] : nullptr;
          if (h != nullptr) {
            h = follow(h);
            if (h->indx >= 0) {
              irel->r_symndx = h->indx;
            } else {
              h->indx = -2;
              *rel_hash = h;
              irel->r_symndx = 0;
            }
            continue;
          }
          const int64_t indx = f.sym_indices[irel->r_symndx];
          if (indx != -1) {
            irel->r_symndx = indx;
          } else {
            const internal_syment &is = f.internal_syms[irel->r_symndx];
            const char *const name = _zel_coff_internal_syment_name(input_zel, &is, buf);
            if (name == nullptr) return false;
            info->callbacks->unattached_reloc(info, name, input_zel, o, irel->r_vaddr);
            irel->r_symndx = 0;
          }
        }
        out->reloc_count += o->reloc_count;
      }
    }
    if (secdata == nullptr || secdata->stab_info == nullptr) {
      const file_ptr loc = static_cast<file_ptr>(o->output_offset * opb);
      if (!zel_set_section_contents(output_zel, out, contents, loc, o->size)) return false;
    } else if (!_zel_write_section_stabs(output_zel, &coff_hash_table(info)->stab_info, o,
                                         &secdata->stab_info, contents)) {
      return false;
    }
  }

  if (!info->keep_memory && !_zel_coff_free_symbols(input_zel)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Relocating section contents.

bool _zel_coff_generic_relocate_section(zel *output_zel, zel_link_info *info, zel *input_zel,
                                        asection *input_section, zel_byte *contents,
                                        internal_reloc *relocs, internal_syment *syms,
                                        asection **sections) {
  coff_link_hash_entry **const sym_hashes = obj_coff_sym_hashes(input_zel);
  const bool relocatable = zel_link_relocatable(info);
  internal_reloc *const relend = relocs + input_section->reloc_count;
  for (internal_reloc *rel = relocs; rel < relend; ++rel) {
    const int64_t symndx = rel->r_symndx;
    coff_link_hash_entry *h = nullptr;
    internal_syment *sym = nullptr;
    if (symndx != -1) {
      if (!_zel_coff_check_symndx(input_zel, symndx)) return false;
      h = sym_hashes != nullptr ? sym_hashes[symndx] : nullptr;
      sym = syms + symndx;
    }
    zel_vma addend = sym != nullptr && sym->n_scnum != 0 ? -sym->n_value : 0;
    const reloc_howto_type *const howto =
        bd(input_zel)->_zel_coff_rtype_to_howto(input_zel, input_section, rel, h, sym, &addend);
    if (howto == nullptr) return false;
    if (howto->pc_relative && howto->pcrel_offset) {
      if (relocatable) continue;
      if (sym != nullptr && sym->n_scnum != 0) addend += sym->n_value;
    }

    zel_vma val = 0;
    asection *sec = nullptr;
    h = follow(h);
    if (h == nullptr) {
      if (symndx != -1) {
        sec = sections[symndx];
        if (sec == nullptr || zel_is_abs_section(sec)) continue;
        val = output_of(sec)->vma + sec->output_offset + sym->n_value;
        if (!obj_pe(input_zel)) val -= sec->vma;
      }
    } else if (is_defined(&h->root)) {
      sec = h->root.u.def.section;
      val = h->root.u.def.value + output_of(sec)->vma + sec->output_offset;
    } else if (h->root.type == zel_link_hash_undefweak) {
      if (h->symbol_class == C_NT_WEAK && h->numaux == 1 && h->auxzel != nullptr) {
        // A PE weak external: its default symbol, when that is defined.
        coff_link_hash_entry *const h2 = follow(_zel_coff_weak_default(h));
        if (h2 != nullptr && is_defined(&h2->root)) {
          sec = h2->root.u.def.section;
          val = h2->root.u.def.value + output_of(sec)->vma + sec->output_offset;
        } else {
          sec = zel_abs_section_ptr;
          val = 0;
        }
      }
    } else if (!relocatable) {
      info->callbacks->undefined_symbol(info, h->root.root.string, input_zel, input_section,
                                        rel->r_vaddr - input_section->vma, true);
    }

    const zel_vma address = rel->r_vaddr - input_section->vma;
    if (sec != nullptr && zel_discarded_section(sec)) {
      _zel_clear_contents(howto, input_zel, input_section, contents, address);
      continue;
    }
    if (sec != nullptr && sec->output_section == nullptr && !zel_is_abs_section(sec)) {
      // Not placed in the output at all.
      _zel_clear_contents(howto, input_zel, input_section, contents, address);
      continue;
    }

    const zel_reloc_status_type rstat = _zel_final_link_relocate(
        howto, input_zel, input_section, contents, address, val, addend);
    switch (rstat) {
      case zel_reloc_ok:
        break;
      case zel_reloc_outofrange:
        _zel_error_handler("%B: bad reloc address 0x%lx in section `%A'", input_zel,
                           input_section, static_cast<unsigned long>(rel->r_vaddr));
        return false;
      case zel_reloc_overflow: {
        const char *name = nullptr;
        char buf[9];
        if (symndx == -1) {
          name = "*ABS*";
        } else if (h == nullptr) {
          name = _zel_coff_internal_syment_name(input_zel, sym, buf);
          if (name == nullptr) return false;
        }
        info->callbacks->reloc_overflow(info, h != nullptr ? &h->root : nullptr, name, howto->name,
                                        0, input_zel, input_section, address);
        break;
      }
      default:
        zel_abort();
    }
  }
  (void)output_zel;
  return true;
}
