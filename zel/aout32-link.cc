// The a.out linker: the link hash table, adding an input's symbols, the
// archive-member test, and the final link that writes the output's
// symbols, relocated contents and relocations.
#include <cstdlib>
#include <cstring>

#include "aout32.h"
#include "zel-arch.h"

namespace {

constexpr unsigned BYTES_IN_WORD = 4;
constexpr unsigned INCLUDES_TABLE_SIZE = 251;
constexpr const char DYNAMIC_SYMBOL[] = "__DYNAMIC";
constexpr const char COMMON_SECTION_NAME[] = "COMMON";

aout_link_hash_entry *aout_link_hash_lookup(aout_link_hash_table *table, const char *string,
                                            bool create, bool copy, bool follow) {
  return reinterpret_cast<aout_link_hash_entry *>(
      zel_link_hash_lookup(&table->root, string, create, copy, follow));
}

bool is_defined(const zel_link_hash_entry *h) {
  return h->type == zel_link_hash_defined || h->type == zel_link_hash_defweak;
}

// The name of raw record `i`, or null when its offset lies outside the
// string table.
const char *raw_name(zel *azel, const external_nlist *sym) {
  const aoutdata *const a = aout_data(azel);
  const zel_size_type strx = azel->xvec->zel_h_getx32(sym->e_strx);
  if (strx >= a->external_string_size) return nullptr;
  return a->external_strings + strx;
}

}  // namespace

// ---------------------------------------------------------------------------
// The link hash table.

zel_hash_entry *aout_32_link_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                          const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zel_hash_entry *>(zel_hash_allocate(table, sizeof(aout_link_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = _zel_link_hash_newfunc(entry, table, string);
  if (entry != nullptr) {
    auto *const ret = reinterpret_cast<aout_link_hash_entry *>(entry);
    ret->written = false;
    ret->indx = -1;
  }
  return entry;
}

bool aout_32_link_hash_table_init(aout_link_hash_table *table, zel *azel,
                                  zel_hash_newfunc_type newfunc, unsigned int entsize) {
  return _zel_link_hash_table_init(&table->root, azel, newfunc, entsize);
}

zel_link_hash_table *aout_32_link_hash_table_create(zel *azel) {
  auto *const ret = static_cast<aout_link_hash_table *>(zel_malloc(sizeof(aout_link_hash_table)));
  if (ret == nullptr) return nullptr;
  if (!aout_32_link_hash_table_init(ret, azel, aout_32_link_hash_newfunc,
                                    sizeof(aout_link_hash_entry))) {
    std::free(ret);
    return nullptr;
  }
  return &ret->root;
}

bool aout_link_free_symbols(zel *azel) {
  aoutdata *const a = aout_data(azel);
  std::free(a->external_syms);
  a->external_syms = nullptr;
  // Symbols already translated for a reader point into the strings.
  if (a->symbols == nullptr) {
    std::free(a->external_strings);
    a->external_strings = nullptr;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Adding an object's symbols.

namespace {

bool aout_link_add_symbols(zel *azel, zel_link_info *info) {
  aoutdata *const a = aout_data(azel);
  const aout_backend_data *const abdp = aout_backend_info(azel);
  if (abdp != nullptr && abdp->add_dynamic_symbols != nullptr &&
      !abdp->add_dynamic_symbols(azel, info, &a->external_syms, &a->external_sym_count,
                                 &a->external_strings, &a->external_string_size))
    return false;

  const zel_size_type sym_count = a->external_sym_count;
  if (sym_count == 0) return true;
  auto **const sym_hash = static_cast<aout_link_hash_entry **>(
      zel_zalloc2(azel, sym_count, sizeof(aout_link_hash_entry *)));
  if (sym_hash == nullptr) return false;
  a->sym_hashes = sym_hash;

  auto *const add_one_symbol = abdp != nullptr && abdp->add_one_symbol != nullptr
                                   ? abdp->add_one_symbol
                                   : _zel_generic_link_add_one_symbol;
  const zel_target *const xvec = azel->xvec;
  const external_nlist *const syms = a->external_syms;
  for (zel_size_type i = 0; i < sym_count; ++i) {
    sym_hash[i] = nullptr;
    const external_nlist *const p = syms + i;
    const unsigned type = p->e_type[0];
    if ((type & N_STAB) != 0) continue;

    const char *name = raw_name(azel, p);
    if (name == nullptr) {
      zel_set_error(zel_error_bad_value);
      return false;
    }
    const zel_vma value = xvec->zel_h_getx32(p->e_value);
    flagword flags = 0;
    const char *string = nullptr;
    asection *section = nullptr;
    const auto in = [&](flagword f, asection *sec) {
      flags = f;
      section = sec;
    };
    switch (type) {
      case N_UNDF | N_EXT:
        if (value == 0)
          in(0, zel_und_section_ptr);
        else
          in(SYM_GLOBAL, zel_com_section_ptr);
        break;
      case N_COMM | N_EXT:
        in(SYM_GLOBAL, zel_com_section_ptr);
        break;
      case N_ABS | N_EXT:
        in(SYM_GLOBAL, zel_abs_section_ptr);
        break;
      case N_TEXT | N_EXT:
        in(SYM_GLOBAL, a->textsec);
        break;
      case N_DATA | N_EXT:
      case N_SETV | N_EXT:
        in(SYM_GLOBAL, a->datasec);
        break;
      case N_BSS | N_EXT:
        in(SYM_GLOBAL, a->bsssec);
        break;
      case N_INDR | N_EXT:
        in(SYM_INDIRECT | SYM_GLOBAL, zel_ind_section_ptr);
        break;
      case N_WEAKU:
      case N_WEAKA:
      case N_WEAKT:
      case N_WEAKD:
      case N_WEAKB:
        in(SYM_WEAK, aout_weak_section(azel, type));
        break;
      case N_SETA:
      case N_SETA | N_EXT:
      case N_SETT:
      case N_SETT | N_EXT:
      case N_SETD:
      case N_SETD | N_EXT:
      case N_SETB:
      case N_SETB | N_EXT:
        in(SYM_CONSTRUCTOR | SYM_GLOBAL, aout_set_element_section(azel, type));
        break;
      case N_WARNING:
        in(SYM_WARNING | SYM_GLOBAL, zel_und_section_ptr);
        break;
      case N_INDR:
        // A local indirect symbol and its target are not entered.
        ++i;
        if (i < sym_count) sym_hash[i] = nullptr;
        continue;
      default:
        continue;
    }
    // Definitions are entered relative to their section.
    zel_vma sym_value = value;
    if (!zel_is_und_section(section) && !zel_is_com_section(section) &&
        !zel_is_ind_section(section))
      sym_value -= section->vma;

    if (type == (N_INDR | N_EXT) || type == N_WARNING) {
      if (i + 1 >= sym_count) {
        // A pair cut off by the end of the table.
        if (type == (N_INDR | N_EXT))
          _zel_error_handler("%B: indirect symbol `%s' at the end of the symbol table has no target",
                             azel, name);
        return true;
      }
      const char *const next_name = raw_name(azel, p + 1);
      if (next_name == nullptr) {
        zel_set_error(zel_error_bad_value);
        return false;
      }
      if (type == N_WARNING) {
        string = name;
        name = next_name;
      } else {
        string = next_name;
      }
    }

    zel_link_hash_entry **const slot = reinterpret_cast<zel_link_hash_entry **>(&sym_hash[i]);
    if (!add_one_symbol(info, azel, name, flags, section, sym_value, string, !info->keep_memory,
                        false, slot))
      return false;

    aout_link_hash_entry *const h = sym_hash[i];
    if (h != nullptr && h->root.type == zel_link_hash_common) {
      const unsigned power = zel_get_arch_info(azel)->section_align_power;
      if (h->root.u.c.p->alignment_power > power) h->root.u.c.p->alignment_power = power;
    }
    if (h != nullptr && h->root.type == zel_link_hash_new) {
      // A set element while sets are not being built.
      ZEL_ASSERT((flags & SYM_CONSTRUCTOR) != 0);
      sym_hash[i] = nullptr;
    }
    if (type == (N_INDR | N_EXT) || type == N_WARNING) {
      ++i;
      sym_hash[i] = nullptr;
    }
  }
  return true;
}

// Turns an undefined reference into a common symbol of `size` allocated by
// the file that made the reference, without loading the member.
bool make_common_in_place(zel_link_info *info, zel *member, zel_link_hash_entry *h,
                          zel_vma size) {
  zel *const owner = h->u.undef.azel;
  auto *const c = static_cast<zel_link_hash_common_entry *>(
      zel_hash_allocate(&info->hash->table, sizeof(zel_link_hash_common_entry)));
  if (c == nullptr) return false;
  asection *const s = zel_make_section_old_way(owner, COMMON_SECTION_NAME);
  if (s == nullptr) return false;
  s->flags |= ALLOC;
  h->type = zel_link_hash_common;
  info->hash->made_common = true;
  h->u.c.p = c;
  h->u.c.size = size;
  unsigned power = zel_log2(size);
  const unsigned limit = zel_get_arch_info(member)->section_align_power;
  if (power > limit) power = limit;
  c->alignment_power = power;
  c->section = s;
  return true;
}

// Whether an archive member answers a symbol the link still needs.
bool aout_link_check_ar_symbols(zel *member, zel_link_info *info, bool *needed) {
  *needed = false;
  aoutdata *const a = aout_data(member);
  const external_nlist *const syms = a->external_syms;
  const zel_size_type count = a->external_sym_count;
  for (zel_size_type i = 0; i < count; ++i) {
    const external_nlist *const p = syms + i;
    const unsigned type = p->e_type[0];
    const bool weak_definition = type >= N_WEAKA && type <= N_WEAKB;
    if (((type & N_EXT) == 0 || aout_is_stab(type)) && !weak_definition) {
      if (type == N_WARNING || type == N_INDR) ++i;
      continue;
    }
    const char *const name = raw_name(member, p);
    if (name == nullptr) {
      zel_set_error(zel_error_bad_value);
      return false;
    }
    zel_link_hash_entry *const h = zel_link_hash_lookup(info->hash, name, false, false, true);
    if (h == nullptr ||
        (h->type != zel_link_hash_undefined && h->type != zel_link_hash_common)) {
      if (type == (N_INDR | N_EXT)) ++i;
      continue;
    }
    if (type == (N_TEXT | N_EXT) || type == (N_DATA | N_EXT) || type == (N_BSS | N_EXT) ||
        type == (N_ABS | N_EXT) || type == (N_INDR | N_EXT)) {
      if (h->type == zel_link_hash_undefined) {
        *needed = true;
        return true;
      }
      // A common symbol is replaced from an archive only as the link says.
      bool replace = false;
      switch (info->common_skip_ar_symbols) {
        case zel_link_common_skip_text:
          replace = type != (N_TEXT | N_EXT);
          break;
        case zel_link_common_skip_data:
          replace = type != (N_DATA | N_EXT);
          break;
        default:
          break;
      }
      if (replace) {
        *needed = true;
        return true;
      }
      if (type == (N_INDR | N_EXT)) ++i;
    } else if (type == (N_UNDF | N_EXT)) {
      const zel_vma value = member->xvec->zel_h_getx32(p->e_value);
      if (value == 0) continue;
      if (h->type == zel_link_hash_undefined) {
        if (h->u.undef.azel == nullptr) {
          // Asked for from outside any input: only a definition will do.
          *needed = true;
          return true;
        }
        if (!make_common_in_place(info, member, h, value)) return false;
      } else if (value > h->u.c.size) {
        h->u.c.size = value;
      }
    } else if (weak_definition && h->type == zel_link_hash_undefined) {
      *needed = true;
      return true;
    }
  }
  return true;
}

bool aout_link_check_archive_element(zel *member, zel_link_info *info, zel_link_hash_entry *,
                                     const char *name, bool *needed) {
  if (!aout_get_external_symbols(member)) return false;
  if (!aout_link_check_ar_symbols(member, info, needed)) return false;
  if (*needed) {
    zel *substitute = nullptr;
    if (!info->callbacks->add_archive_element(info, member, name, &substitute)) return false;
    if (substitute != nullptr && substitute != member) {
      if (!info->keep_memory) aout_link_free_symbols(member);
      member = substitute;
      if (!aout_get_external_symbols(member)) return false;
    }
    if (!aout_link_add_symbols(member, info)) return false;
    if (info->keep_memory) return true;
  }
  aout_link_free_symbols(member);
  return true;
}

}  // namespace

bool aout_32_link_add_symbols(zel *azel, zel_link_info *info) {
  switch (azel->format) {
    case zel_object:
      if (!aout_get_external_symbols(azel)) return false;
      if (!aout_link_add_symbols(azel, info)) return false;
      if (!info->keep_memory) aout_link_free_symbols(azel);
      return true;
    case zel_archive:
      return _zel_generic_link_add_archive_symbols(azel, info, aout_link_check_archive_element);
    default:
      zel_set_error(zel_error_wrong_format);
      return false;
  }
}

// ---------------------------------------------------------------------------
// The final link.

struct aout_link_includes_totals {
  aout_link_includes_totals *next;
  zel_vma total;
};

struct aout_link_includes_entry {
  zel_hash_entry root;
  aout_link_includes_totals *totals;
};

struct aout_link_includes_table {
  zel_hash_table root;
};

struct aout_final_link_info {
  zel_link_info *info;
  zel *output_zel;
  file_ptr treloff;
  file_ptr dreloff;
  file_ptr symoff;
  zel_strtab_hash *strtab;
  aout_link_includes_table includes;
  bool includes_ready;
  zel_byte *contents;
  zel_size_type contents_size;
  zel_byte *relocs;
  zel_size_type relocs_size;
  int *symbol_map;
  external_nlist *output_syms;
  zel_size_type symbol_map_count;
  // Set when writing a global symbol failed inside a traversal, which
  // cannot report it otherwise.
  bool failed;
};

namespace {

zel_hash_entry *aout_link_includes_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                           const char *string) {
  if (entry == nullptr) {
    entry =
        static_cast<zel_hash_entry *>(zel_hash_allocate(table, sizeof(aout_link_includes_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zel_hash_newfunc(entry, table, string);
  if (entry != nullptr) reinterpret_cast<aout_link_includes_entry *>(entry)->totals = nullptr;
  return entry;
}

// The output kind of a definition's output section, weak or not.
unsigned output_kind(zel *output, const asection *sec, bool weak) {
  const aoutdata *const a = aout_data(output);
  if (sec == a->textsec) return weak ? N_WEAKT : N_TEXT;
  if (sec == a->datasec) return weak ? N_WEAKD : N_DATA;
  if (sec == a->bsssec) return weak ? N_WEAKB : N_BSS;
  return weak ? N_WEAKA : N_ABS;
}

// The output section of a definition; one outside the output is an
// internal inconsistency, taken as absolute.
asection *definition_output_section(zel *output, const zel_link_hash_entry *h) {
  asection *const sec = h->u.def.section->output_section;
  ZEL_ASSERT(sec != nullptr && (zel_is_abs_section(sec) || sec->owner == output));
  return sec != nullptr ? sec : zel_abs_section_ptr;
}

zel_vma definition_address(zel *output, const zel_link_hash_entry *h) {
  return h->u.def.value + definition_output_section(output, h)->vma +
         h->u.def.section->output_offset;
}

bool write_symbol_name(aout_final_link_info *flaginfo, const char *name, bool copy,
                       external_nlist *outsym) {
  zel_size_type indx = 0;
  if (!aout_add_to_stringtab(flaginfo->output_zel, flaginfo->strtab, name, copy, &indx))
    return false;
  flaginfo->output_zel->xvec->zel_h_putx32(indx, outsym->e_strx);
  return true;
}

bool aout_link_write_other_symbol(zel_link_hash_entry *bh, void *data) {
  auto *const flaginfo = static_cast<aout_final_link_info *>(data);
  zel *const output = flaginfo->output_zel;
  auto *h = reinterpret_cast<aout_link_hash_entry *>(bh);
  if (h->root.type == zel_link_hash_warning) {
    h = reinterpret_cast<aout_link_hash_entry *>(h->root.u.i.link);
    if (h->root.type == zel_link_hash_new) return true;
  }
  const aout_backend_data *const abdp = aout_backend_info(output);
  if (abdp->write_dynamic_symbol != nullptr &&
      !abdp->write_dynamic_symbol(output, flaginfo->info, h)) {
    flaginfo->failed = true;
    return false;
  }
  if (h->written) return true;
  h->written = true;
  const zel_link_info *const info = flaginfo->info;
  if (h->indx != -2 &&
      (info->rovaz == rovaz_all ||
       (info->rovaz == rovaz_some &&
        zel_hash_lookup(info->keep_hash, h->root.root.string, false, false) == nullptr)))
    return true;

  unsigned type = 0;
  zel_vma val = 0;
  switch (h->root.type) {
    case zel_link_hash_undefined:
      type = N_UNDF | N_EXT;
      break;
    case zel_link_hash_defined:
    case zel_link_hash_defweak:
      type = output_kind(output, definition_output_section(output, &h->root),
                         h->root.type == zel_link_hash_defweak);
      if (h->root.type == zel_link_hash_defined) type |= N_EXT;
      val = definition_address(output, &h->root);
      break;
    case zel_link_hash_common:
      type = N_UNDF | N_EXT;
      val = h->root.u.c.size;
      break;
    case zel_link_hash_undefweak:
      type = N_WEAKU;
      break;
    case zel_link_hash_new:
    case zel_link_hash_indirect:
      return true;
    default:
      zel_abort();
  }

  external_nlist outsym{};
  outsym.e_type[0] = static_cast<zel_byte>(type);
  if (!write_symbol_name(flaginfo, h->root.root.string, false, &outsym)) {
    flaginfo->failed = true;
    return false;
  }
  output->xvec->zel_h_putx32(val, outsym.e_value);
  if (zel_seek(output, flaginfo->symoff, SEEK_SET) != 0 ||
      zel_bwrite(&outsym, EXTERNAL_NLIST_SIZE, output) != EXTERNAL_NLIST_SIZE) {
    flaginfo->failed = true;
    return false;
  }
  flaginfo->symoff += EXTERNAL_NLIST_SIZE;
  aoutdata *const oa = aout_data(output);
  h->indx = static_cast<int>(oa->external_sym_count);
  ++oa->external_sym_count;
  return true;
}

// A global symbol dropped earlier that a relocation needs after all.
bool write_symbol_for_reloc(aout_final_link_info *flaginfo, aout_link_hash_entry *h) {
  h->indx = -2;
  h->written = false;
  return aout_link_write_other_symbol(&h->root, flaginfo) && !flaginfo->failed;
}

// The checksum of a header file's stabs: the names of the records up to
// the matching end, nested includes left out, file numbers not counted.
bool include_total(zel *input, const external_nlist *sym, const external_nlist *sym_end,
                   zel_vma *total) {
  zel_vma hash = 0;
  int nest = 0;
  for (const external_nlist *incl = sym + 1; incl < sym_end; ++incl) {
    const unsigned incl_type = incl->e_type[0];
    if (incl_type == N_EINCL) {
      if (nest == 0) break;
      --nest;
    } else if (incl_type == N_BINCL) {
      ++nest;
    } else if (nest == 0) {
      const char *s = raw_name(input, incl);
      if (s == nullptr) return false;
      for (; *s != '\0'; ++s) {
        hash += static_cast<zel_vma>(static_cast<zel_signed_vma>(static_cast<signed char>(*s)));
        if (*s == '(') {
          ++s;
          while (*s >= '0' && *s <= '9') ++s;
          --s;
        }
      }
    }
  }
  *total = hash;
  return true;
}

// Marks the records of a repeated header file, and its end, as dropped.
void drop_include(const external_nlist *sym, const external_nlist *sym_end, int *symbol_map) {
  int nest = 0;
  int *incl_map = symbol_map + 1;
  for (const external_nlist *incl = sym + 1; incl < sym_end; ++incl, ++incl_map) {
    const unsigned incl_type = incl->e_type[0];
    if (incl_type == N_EINCL) {
      if (nest == 0) {
        *incl_map = -1;
        break;
      }
      --nest;
    } else if (incl_type == N_BINCL) {
      ++nest;
    } else if (nest == 0) {
      *incl_map = -1;
    }
  }
}

bool bad_input_symbol_name(zel *input) {
  zel_set_error(zel_error_on_input, input, zel_error_bad_value);
  return false;
}

bool aout_link_write_symbols(aout_final_link_info *flaginfo, zel *input) {
  zel *const output = flaginfo->output_zel;
  zel_link_info *const info = flaginfo->info;
  const zel_link_rovaz strip = info->rovaz;
  const zel_link_discard discard = info->discard;
  aoutdata *const ia = aout_data(input);
  aoutdata *const oa = aout_data(output);
  const zel_size_type sym_count = ia->external_sym_count;
  const zel_target *const ixvec = input->xvec;
  const zel_target *const oxvec = output->xvec;

  std::memset(flaginfo->symbol_map, 0, sym_count * sizeof(int));
  external_nlist *outsym = flaginfo->output_syms;

  if (strip != rovaz_all &&
      (strip != rovaz_some ||
       zel_hash_lookup(info->keep_hash, input->filename, false, false) != nullptr) &&
      discard != discard_all) {
    // A symbol that names the input file, at its text.
    *outsym = external_nlist{};
    outsym->e_type[0] = N_TEXT;
    if (!write_symbol_name(flaginfo, input->filename, false, outsym)) return false;
    const asection *const text = ia->textsec;
    const zel_vma at = text->output_section != nullptr
                           ? text->output_section->vma + text->output_offset
                           : 0;
    oxvec->zel_h_putx32(at, outsym->e_value);
    ++oa->external_sym_count;
    ++outsym;
  }

  bool pass = false;
  bool skip_next = false;
  const external_nlist *const syms = ia->external_syms;
  const external_nlist *const sym_end = syms + sym_count;
  aout_link_hash_entry **sym_hash = ia->sym_hashes;
  int *symbol_map = flaginfo->symbol_map;
  for (const external_nlist *sym = syms; sym < sym_end; ++sym, ++symbol_map) {
    aout_link_hash_entry **const this_hash = sym_hash != nullptr ? sym_hash + (sym - syms) : nullptr;
    if (*symbol_map == -1) continue;
    *symbol_map = -1;

    unsigned type = sym->e_type[0];
    const char *name = raw_name(input, sym);
    if (name == nullptr) return bad_input_symbol_name(input);
    aout_link_hash_entry *h = nullptr;
    zel_vma val = 0;

    if (pass) {
      // The target of an indirect or warning symbol passed through.
      val = ixvec->zel_h_getx32(sym->e_value);
      pass = false;
    } else if (skip_next) {
      // The target of an indirect symbol that became a definition.
      skip_next = false;
      continue;
    } else {
      h = this_hash != nullptr ? *this_hash : nullptr;
      aout_link_hash_entry *hresolve = h;
      if (h != nullptr) {
        while (hresolve->root.type == zel_link_hash_indirect ||
               hresolve->root.type == zel_link_hash_warning)
          hresolve = reinterpret_cast<aout_link_hash_entry *>(hresolve->root.u.i.link);
        // Relocations use the real symbol.
        *this_hash = hresolve;
        if (h->written) {
          if ((type & N_TYPE) == N_INDR || type == N_WARNING) skip_next = true;
          *symbol_map = h->indx;
          continue;
        }
      }

      bool skip = false;
      switch (strip) {
        case rovaz_debugger:
          skip = (type & N_STAB) != 0;
          break;
        case rovaz_some:
          skip = zel_hash_lookup(info->keep_hash, name, false, false) == nullptr;
          break;
        case rovaz_all:
          skip = true;
          break;
        default:
          break;
      }
      if (skip) {
        if (h != nullptr) h->written = true;
        continue;
      }

      asection *symsec = nullptr;
      const unsigned kind = type & N_TYPE;
      if (kind == N_TEXT || type == N_WEAKT) {
        symsec = ia->textsec;
      } else if (kind == N_DATA || type == N_WEAKD) {
        symsec = ia->datasec;
      } else if (kind == N_BSS || type == N_WEAKB) {
        symsec = ia->bsssec;
      } else if (kind == N_ABS || type == N_WEAKA) {
        symsec = zel_abs_section_ptr;
      } else if ((kind == N_INDR &&
                  (hresolve == nullptr || (!is_defined(&hresolve->root) &&
                                           hresolve->root.type != zel_link_hash_common))) ||
                 type == N_WARNING) {
        // Pass the next record through unchanged.
        pass = true;
        val = ixvec->zel_h_getx32(sym->e_value);
      } else if ((type & N_STAB) != 0) {
        val = ixvec->zel_h_getx32(sym->e_value);
      } else {
        if (kind == N_INDR) skip_next = true;
        if (hresolve == nullptr) {
          if (kind == N_SETT || kind == N_SETD || kind == N_SETB || kind == N_SETA)
            symsec = aout_set_element_section(input, type);
          else
            val = 0;
        } else if (is_defined(&hresolve->root)) {
          asection *const output_section = definition_output_section(output, &hresolve->root);
          val = definition_address(output, &hresolve->root);
          // A set element made into a symbol of the output is global.
          if (kind == N_SETT || kind == N_SETD || kind == N_SETB || kind == N_SETA)
            type |= N_EXT;
          type &= ~N_TYPE;
          type |= output_kind(output, output_section,
                              hresolve->root.type == zel_link_hash_defweak);
        } else if (hresolve->root.type == zel_link_hash_common) {
          val = hresolve->root.u.c.size;
        } else if (hresolve->root.type == zel_link_hash_undefweak) {
          val = 0;
          type = N_WEAKU;
        } else {
          val = 0;
        }
      }
      if (symsec != nullptr) {
        const asection *const out = symsec->output_section;
        val = (out != nullptr ? out->vma + symsec->output_offset : 0) +
              (ixvec->zel_h_getx32(sym->e_value) - symsec->vma);
      }

      if (h != nullptr) {
        h->written = true;
        h->indx = static_cast<int>(oa->external_sym_count);
      } else if (kind != N_SETT && kind != N_SETD && kind != N_SETB && kind != N_SETA) {
        switch (discard) {
          case discard_l:
            skip = (type & N_STAB) == 0 && ixvec->_zel_is_local_label_name(input, name);
            break;
          case discard_all:
            skip = true;
            break;
          default:
            break;
        }
        if (skip) {
          pass = false;
          continue;
        }
      }

      if (type == N_BINCL) {
        // A header file's stabs that an earlier input had already are
        // reduced to one exclude record.
        zel_vma total = 0;
        if (!include_total(input, sym, sym_end, &total)) return bad_input_symbol_name(input);
        auto *const incl_entry = reinterpret_cast<aout_link_includes_entry *>(
            zel_hash_lookup(&flaginfo->includes.root, name, true, !info->keep_memory));
        if (incl_entry == nullptr) return false;
        aout_link_includes_totals *t = incl_entry->totals;
        while (t != nullptr && t->total != total) t = t->next;
        if (t == nullptr) {
          t = static_cast<aout_link_includes_totals *>(
              zel_hash_allocate(&flaginfo->includes.root, sizeof *t));
          if (t == nullptr) return false;
          t->total = total;
          t->next = incl_entry->totals;
          incl_entry->totals = t;
        } else {
          type = N_EXCL;
          drop_include(sym, sym_end, symbol_map);
        }
      }
    }

    // The output record.
    *outsym = external_nlist{};
    outsym->e_type[0] = static_cast<zel_byte>(type);
    outsym->e_other[0] = sym->e_other[0];
    oxvec->zel_h_putx16(ixvec->zel_h_getx16(sym->e_desc), outsym->e_desc);
    bool copy = false;
    if (!info->keep_memory) {
      // The input's strings go away after this input.
      if (h != nullptr)
        name = h->root.root.string;
      else
        copy = true;
    }
    if (!write_symbol_name(flaginfo, name, copy, outsym)) return false;
    oxvec->zel_h_putx32(val, outsym->e_value);
    *symbol_map = static_cast<int>(oa->external_sym_count);
    ++oa->external_sym_count;
    ++outsym;
  }

  if (outsym > flaginfo->output_syms) {
    const zel_size_type size =
        static_cast<zel_size_type>(outsym - flaginfo->output_syms) * EXTERNAL_NLIST_SIZE;
    if (zel_seek(output, flaginfo->symoff, SEEK_SET) != 0 ||
        zel_bwrite(flaginfo->output_syms, size, output) != size)
      return false;
    flaginfo->symoff += static_cast<file_ptr>(size);
  }
  return true;
}

// A relocation record that cannot be applied: named by the input, the
// section and the address, and the link fails.
bool bad_reloc(zel *input, asection *input_section, zel_vma address, const char *what) {
  _zel_error_handler("%B: %A: relocation at offset 0x%lx %s", input, input_section,
                     static_cast<unsigned long>(address), what);
  zel_set_error(zel_error_bad_value);
  return false;
}

// The input section that a local record's section code names, or null.
asection *local_reloc_section(zel *input, unsigned r_index) {
  const aoutdata *const a = aout_data(input);
  switch (r_index & ~N_EXT) {
    case N_UNDF:
    case N_ABS:
      return zel_abs_section_ptr;
    case N_TEXT:
      return a->textsec;
    case N_DATA:
      return a->datasec;
    case N_BSS:
      return a->bsssec;
    default:
      return nullptr;
  }
}

unsigned local_section_code(zel *output, const asection *sec) {
  const aoutdata *const a = aout_data(output);
  if (sec == a->textsec) return N_TEXT;
  if (sec == a->datasec) return N_DATA;
  if (sec == a->bsssec) return N_BSS;
  return N_ABS;
}

zel_vma section_move(const asection *sec) {
  const asection *const out = sec->output_section;
  return (out != nullptr ? out->vma : 0) + sec->output_offset - sec->vma;
}

// One relocation record of either form, decoded.
struct reloc_fields {
  zel_vma address;
  unsigned r_index;
  bool r_extern;
  bool baserel;
  bool pcrel;
  const reloc_howto_type *howto;
  unsigned r_type;   // extended form only
  zel_vma r_addend;  // extended form only
};

// Applies the records of one input section in either form.
bool aout_link_relocate(aout_final_link_info *flaginfo, zel *input, asection *input_section,
                        zel_byte *relocs, zel_size_type rel_size, zel_byte *contents) {
  zel *const output = flaginfo->output_zel;
  zel_link_info *const info = flaginfo->info;
  const aout_backend_data *const abdp = aout_backend_info(input);
  aoutdata *const ia = aout_data(input);
  const bool extended = ia->reloc_entry_size == RELOC_EXT_SIZE;
  const unsigned each_size = extended ? RELOC_EXT_SIZE : RELOC_STD_SIZE;
  const bool relocatable = zel_link_relocatable(info);
  const zel_size_type input_size = input_section->size;
  const zel_size_type sym_count = ia->external_sym_count;
  aout_link_hash_entry **const sym_hashes = ia->sym_hashes;
  const zel_target *const ixvec = input->xvec;

  if (!extended) ZEL_ASSERT(input->xvec->header_byteorder == output->xvec->header_byteorder);

  for (zel_byte *rel = relocs; rel + each_size <= relocs + rel_size; rel += each_size) {
    reloc_fields f{};
    if (extended) {
      auto *const r = reinterpret_cast<reloc_ext_external *>(rel);
      f.address = static_cast<zel_vma>(ixvec->zel_h_getx_signed_32(r->r_address));
      f.r_type = aout_ext_reloc_fields(input, r, &f.r_extern, &f.r_index);
      f.r_addend = static_cast<zel_vma>(ixvec->zel_h_getx_signed_32(r->r_addend));
      if (f.r_type >= AOUT_EXT_HOWTO_COUNT) {
        info->callbacks->einfo("%P: %B: unexpected relocation type\n", input);
        zel_set_error(zel_error_bad_value);
        return false;
      }
      f.howto = &aout_32_ext_howto_table[f.r_type];
      f.baserel = f.r_type == RELOC_BASE10 || f.r_type == RELOC_BASE13 ||
                  f.r_type == RELOC_BASE22;
      f.pcrel = f.howto->pc_relative;
    } else {
      auto *const r = reinterpret_cast<reloc_std_external *>(rel);
      f.address = ixvec->zel_h_getx32(r->r_address);
      const unsigned howto_idx = aout_std_howto_index(input, r, &f.r_extern, &f.r_index);
      if (howto_idx >= AOUT_STD_HOWTO_COUNT) {
        info->callbacks->einfo("%P: %B: unexpected relocation type\n", input);
        zel_set_error(zel_error_bad_value);
        return false;
      }
      f.howto = &aout_32_std_howto_table[howto_idx];
      if (f.howto->name == nullptr) continue;
      f.baserel = (howto_idx & 8) != 0;
      f.pcrel = (howto_idx & 4) != 0;
    }
    const bool to_symbol = f.r_extern || (extended && f.baserel);
    if (to_symbol && f.r_index >= sym_count)
      return bad_reloc(input, input_section, f.address, "names no symbol of its file");
    const external_nlist *const target =
        to_symbol ? ia->external_syms + f.r_index : nullptr;
    aout_link_hash_entry *h =
        to_symbol && sym_hashes != nullptr ? sym_hashes[f.r_index] : nullptr;
    asection *local_section = nullptr;
    if (!to_symbol) {
      local_section = local_reloc_section(input, f.r_index);
      if (local_section == nullptr)
        return bad_reloc(input, input_section, f.address, "names no section");
    }
    const auto target_name = [&]() -> const char * {
      const char *const n = target != nullptr ? raw_name(input, target) : nullptr;
      return n != nullptr ? n : "";
    };

    zel_vma relocation = 0;
    zel_reloc_status_type r = zel_reloc_ok;
    if (relocatable) {
      if (to_symbol) {
        if (h != nullptr && is_defined(&h->root)) {
          // A definition now known: the record becomes local to its
          // output section.
          asection *const out = definition_output_section(output, &h->root);
          f.r_extern = false;
          f.r_index = local_section_code(output, out);
          relocation = definition_address(output, &h->root);
        } else {
          int symindx = flaginfo->symbol_map[f.r_index];
          if (symindx == -1) {
            if (h != nullptr) {
              if (!write_symbol_for_reloc(flaginfo, h)) return false;
              symindx = h->indx;
            } else {
              info->callbacks->unattached_reloc(info, target_name(), input, input_section,
                                                f.address);
              symindx = 0;
            }
          }
          f.r_index = static_cast<unsigned>(symindx);
          relocation = 0;
        }
      } else {
        relocation = section_move(local_section);
      }
      const zel_vma new_address = f.address + input_section->output_offset;
      if (extended) {
        if (f.howto->pc_relative && !f.howto->pcrel_offset)
          relocation -= section_move(input_section);
        aout_put_ext_reloc(output, reinterpret_cast<reloc_ext_external *>(rel), new_address,
                           f.r_index, f.r_extern, f.r_type, f.r_addend + relocation);
        continue;
      }
      if (f.pcrel) relocation -= section_move(input_section);
      aout_put_std_reloc(output, reinterpret_cast<reloc_std_external *>(rel), new_address,
                         f.r_index, f.r_extern, f.howto);
      if (relocation == 0) continue;
      // The amount goes into the contents: the field must lie inside them.
      if (!zel_range_fits(f.address, zel_get_reloc_size(f.howto), input_size))
        return bad_reloc(input, input_section, f.address, "lies outside its section");
      r = _zel_relocate_contents(f.howto, input, relocation, contents + f.address);
    } else {
      bool hundef = false;
      if (to_symbol) {
        if (h != nullptr && is_defined(&h->root))
          relocation = definition_address(output, &h->root);
        else if (h == nullptr || h->root.type != zel_link_hash_undefweak)
          hundef = true;
      } else {
        relocation = section_move(local_section);
        if (f.pcrel) relocation += input_section->vma;
      }
      if (abdp != nullptr && abdp->check_dynamic_reloc != nullptr) {
        bool skip = false;
        if (!abdp->check_dynamic_reloc(info, input, input_section, h, rel, contents, &skip,
                                       &relocation))
          return false;
        if (skip) continue;
      }
      if (hundef && !zel_link_pic(info) && !f.baserel)
        info->callbacks->undefined_symbol(
            info, h != nullptr ? h->root.root.string : target_name(), input, input_section,
            f.address, true);
      if (extended && f.r_type == RELOC_SPARC_REV32) {
        if (!zel_range_fits(f.address, BYTES_IN_WORD, input_size))
          return bad_reloc(input, input_section, f.address, "lies outside its section");
        const zel_vma x = ixvec->zel_getx32(contents + f.address) + relocation + f.r_addend;
        zel_putl32(x, contents + f.address);
        continue;
      }
      r = _zel_final_link_relocate(f.howto, input, input_section, contents, f.address,
                                   relocation, extended ? f.r_addend : 0);
    }
    if (r == zel_reloc_ok) continue;
    if (r != zel_reloc_overflow)
      return bad_reloc(input, input_section, f.address, "lies outside its section");
    const char *name = nullptr;
    if (h == nullptr) name = to_symbol ? target_name() : local_section->name;
    info->callbacks->reloc_overflow(info, h != nullptr ? &h->root : nullptr, name,
                                    f.howto->name, extended ? f.r_addend : 0, input,
                                    input_section, f.address);
  }
  return true;
}

bool aout_link_input_section(aout_final_link_info *flaginfo, zel *input, asection *input_section,
                             file_ptr *reloff_ptr, zel_size_type rel_size) {
  zel *const output = flaginfo->output_zel;
  const zel_size_type input_size = input_section->size;
  if (input_size > flaginfo->contents_size || rel_size > flaginfo->relocs_size) {
    zel_set_error(zel_error_on_input, input, zel_error_file_truncated);
    return false;
  }
  if (input_size != 0 &&
      !zel_get_section_contents(input, input_section, flaginfo->contents, 0, input_size))
    return false;
  if (rel_size != 0 &&
      (zel_seek(input, input_section->rel_filepos, SEEK_SET) != 0 ||
       zel_bread(flaginfo->relocs, rel_size, input) != rel_size))
    return false;
  if (!aout_link_relocate(flaginfo, input, input_section, flaginfo->relocs, rel_size,
                          flaginfo->contents))
    return false;
  if (input_size != 0 &&
      !zel_set_section_contents(output, input_section->output_section, flaginfo->contents,
                                static_cast<file_ptr>(input_section->output_offset), input_size))
    return false;
  if (zel_link_relocatable(flaginfo->info) && rel_size > 0) {
    if (zel_seek(output, *reloff_ptr, SEEK_SET) != 0 ||
        zel_bwrite(flaginfo->relocs, rel_size, output) != rel_size)
      return false;
    *reloff_ptr += static_cast<file_ptr>(rel_size);
    const aoutdata *const oa = aout_data(output);
    if (reloff_ptr == &flaginfo->treloff)
      ZEL_ASSERT(*reloff_ptr <= oa->datasec->rel_filepos);
    else
      ZEL_ASSERT(*reloff_ptr <= oa->sym_filepos);
  }
  return true;
}

bool aout_link_input_zel(aout_final_link_info *flaginfo, zel *input) {
  ZEL_ASSERT(input->format == zel_object);
  const aout_backend_data *const abdp = aout_backend_info(input);
  if ((input->flags & DYNAMIC) != 0 && abdp != nullptr && abdp->link_dynamic_object != nullptr)
    return abdp->link_dynamic_object(flaginfo->info, input);
  if (!aout_get_external_symbols(input)) return false;
  aoutdata *const ia = aout_data(input);
  if (ia->external_sym_count > flaginfo->symbol_map_count) {
    zel_set_error(zel_error_on_input, input, zel_error_file_truncated);
    return false;
  }
  if (!aout_link_write_symbols(flaginfo, input)) return false;
  if (ia->textsec->linker_mark &&
      !aout_link_input_section(flaginfo, input, ia->textsec, &flaginfo->treloff,
                               ia->hdr->a_trsize))
    return false;
  if (ia->datasec->linker_mark &&
      !aout_link_input_section(flaginfo, input, ia->datasec, &flaginfo->dreloff,
                               ia->hdr->a_drsize))
    return false;
  if (!flaginfo->info->keep_memory && !aout_link_free_symbols(input)) return false;
  return true;
}

bool aout_link_reloc_link_order(aout_final_link_info *flaginfo, asection *o,
                                zel_link_order *p) {
  zel *const output = flaginfo->output_zel;
  zel_link_info *const info = flaginfo->info;
  const zel_link_order_reloc *const pr = p->u.reloc.p;
  aoutdata *const oa = aout_data(output);
  unsigned r_index = 0;
  bool r_extern = false;
  if (p->type == zel_section_reloc_link_order) {
    if (zel_is_abs_section(pr->u.section)) {
      r_index = N_ABS | N_EXT;
    } else {
      ZEL_ASSERT(pr->u.section->owner == output);
      r_index = static_cast<unsigned>(pr->u.section->target_index);
    }
  } else {
    auto *const h = reinterpret_cast<aout_link_hash_entry *>(
        zel_wrapped_link_hash_lookup(output, info, pr->u.name, false, false, true));
    if (h != nullptr && h->indx >= 0) {
      r_index = static_cast<unsigned>(h->indx);
    } else if (h != nullptr) {
      if (!write_symbol_for_reloc(flaginfo, h)) return false;
      r_index = static_cast<unsigned>(h->indx);
    } else {
      info->callbacks->unattached_reloc(info, pr->u.name, nullptr, nullptr, 0);
      r_index = 0;
    }
    r_extern = true;
  }

  const reloc_howto_type *const howto = zel_reloc_type_lookup(output, pr->reloc);
  if (howto == nullptr) {
    zel_set_error(zel_error_bad_value);
    return false;
  }
  file_ptr *reloff_ptr = nullptr;
  if (o == oa->textsec)
    reloff_ptr = &flaginfo->treloff;
  else if (o == oa->datasec)
    reloff_ptr = &flaginfo->dreloff;
  else
    zel_abort();

  union {
    reloc_std_external std;
    reloc_ext_external ext;
  } rel{};
  const unsigned each_size = oa->reloc_entry_size;
  if (each_size == RELOC_STD_SIZE) {
    aout_put_std_reloc(output, &rel.std, p->offset, r_index, r_extern, howto);
    if (pr->addend != 0) {
      // The standard form keeps the addend in the contents.
      const unsigned size = zel_get_reloc_size(howto);
      auto *const buf = static_cast<zel_byte *>(zel_zmalloc(size));
      if (buf == nullptr && size != 0) return false;
      const zel_reloc_status_type r = _zel_relocate_contents(howto, output, pr->addend, buf);
      if (r == zel_reloc_overflow)
        info->callbacks->reloc_overflow(
            info, nullptr,
            p->type == zel_section_reloc_link_order ? pr->u.section->name : pr->u.name,
            howto->name, pr->addend, nullptr, nullptr, 0);
      const bool ok = r == zel_reloc_ok || r == zel_reloc_overflow
                          ? zel_set_section_contents(output, o, buf,
                                                     static_cast<file_ptr>(p->offset), size)
                          : false;
      std::free(buf);
      if (!ok) return false;
    }
  } else {
    aout_put_ext_reloc(output, &rel.ext, p->offset, r_index, r_extern, howto->type, pr->addend);
  }
  if (zel_seek(output, *reloff_ptr, SEEK_SET) != 0 ||
      zel_bwrite(&rel, each_size, output) != each_size)
    return false;
  *reloff_ptr += each_size;
  ZEL_ASSERT(*reloff_ptr <= oa->datasec->rel_filepos ||
             (*reloff_ptr <= oa->sym_filepos && reloff_ptr == &flaginfo->dreloff));
  return true;
}

// The header sizes of an a.out input, checked against what the file holds,
// since the work buffers are sized from them.
bool input_sizes(zel *sub, zel_size_type *contents, zel_size_type *relocs,
                 zel_size_type *syms) {
  const aoutdata *const a = aout_data(sub);
  const internal_exec *const execp = a->hdr;
  const zel_size_type file_size = _zel_file_size(sub);
  const auto fits = [file_size](file_ptr pos, zel_size_type size) {
    return size == 0 ||
           (pos >= 0 && zel_range_fits(static_cast<zel_size_type>(pos), size, file_size));
  };
  if (!fits(a->textsec->filepos, a->textsec->size) ||
      !fits(a->datasec->filepos, a->datasec->size) ||
      !fits(a->textsec->rel_filepos, execp->a_trsize) ||
      !fits(a->datasec->rel_filepos, execp->a_drsize) || !fits(a->sym_filepos, execp->a_syms)) {
    zel_set_error(zel_error_on_input, sub, zel_error_file_truncated);
    return false;
  }
  *contents = a->textsec->size > a->datasec->size ? a->textsec->size : a->datasec->size;
  *relocs = execp->a_trsize > execp->a_drsize ? execp->a_trsize : execp->a_drsize;
  *syms = execp->a_syms / EXTERNAL_NLIST_SIZE;
  return true;
}

}  // namespace

bool aout_32_final_link(zel *azel, zel_link_info *info, aout_final_link_callback callback) {
  aout_final_link_info flaginfo{};
  flaginfo.info = info;
  flaginfo.output_zel = azel;
  aoutdata *const oa = aout_data(azel);
  internal_exec *const execp = oa->hdr;
  bool ok = false;
  bool have_link_order_relocs = false;
  zel_size_type trsize = 0;
  zel_size_type drsize = 0;
  zel_size_type max_contents_size = 0;
  zel_size_type max_relocs_size = 0;
  zel_size_type max_sym_count = 0;

  if (zel_link_pic(info)) azel->flags |= DYNAMIC;
  if (!zel_hash_table_init_n(&flaginfo.includes.root, aout_link_includes_newfunc,
                             sizeof(aout_link_includes_entry), INCLUDES_TABLE_SIZE))
    return false;
  flaginfo.includes_ready = true;

  for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next) {
    const bool is_aout = sub->xvec->flavour == zel_target_aout_flavour &&
                         sub->format == zel_object && sub->tdata.aout_data != nullptr;
    if (zel_link_relocatable(info)) {
      if (!is_aout) {
        _zel_error_handler("%s: relocatable link from %s to %s not supported", azel->filename,
                           sub->xvec->name, azel->xvec->name);
        zel_set_error(zel_error_invalid_operation);
        goto error_return;
      }
      trsize += exec_hdr(sub)->a_trsize;
      drsize += exec_hdr(sub)->a_drsize;
    }
    if (is_aout) {
      zel_size_type contents = 0;
      zel_size_type relocs = 0;
      zel_size_type syms = 0;
      if (!input_sizes(sub, &contents, &relocs, &syms)) goto error_return;
      if (contents > max_contents_size) max_contents_size = contents;
      if (relocs > max_relocs_size) max_relocs_size = relocs;
      if (syms > max_sym_count) max_sym_count = syms;
    }
  }

  if (zel_link_relocatable(info)) {
    for (asection *o = azel->sections; o != nullptr; o = o->next) {
      const zel_size_type count = _zel_count_link_order_relocs(o->map_head.link_order);
      if (o == oa->textsec)
        trsize += count * oa->reloc_entry_size;
      else if (o == oa->datasec)
        drsize += count * oa->reloc_entry_size;
    }
  }
  execp->a_trsize = trsize;
  execp->a_drsize = drsize;
  execp->a_entry = azel->start_address;
  // A relocatable object's header records no addresses: its text is at 0,
  // its data follows the text and its bss the data, wherever the script put
  // them, and its symbols and in-place addresses must say the same.
  if (zel_link_relocatable(info))
    for (asection *const s : {oa->textsec, oa->datasec, oa->bsssec})
      if (s != nullptr) s->user_set_vma = 0;
  if (!aout_32_adjust_sizes_and_vmas(azel)) goto error_return;

  callback(azel, &flaginfo.treloff, &flaginfo.dreloff, &flaginfo.symoff);
  oa->textsec->rel_filepos = flaginfo.treloff;
  oa->datasec->rel_filepos = flaginfo.dreloff;
  oa->sym_filepos = flaginfo.symoff;
  oa->external_sym_count = 0;

  flaginfo.strtab = _zel_stringtab_init();
  if (flaginfo.strtab == nullptr) goto error_return;
  flaginfo.contents_size = max_contents_size;
  flaginfo.relocs_size = max_relocs_size;
  flaginfo.symbol_map_count = max_sym_count;
  flaginfo.contents = static_cast<zel_byte *>(zel_malloc(max_contents_size));
  flaginfo.relocs = static_cast<zel_byte *>(zel_malloc(max_relocs_size));
  flaginfo.symbol_map = static_cast<int *>(zel_malloc2(max_sym_count, sizeof(int)));
  flaginfo.output_syms =
      static_cast<external_nlist *>(zel_malloc2(max_sym_count + 1, sizeof(external_nlist)));
  if ((flaginfo.contents == nullptr && max_contents_size != 0) ||
      (flaginfo.relocs == nullptr && max_relocs_size != 0) ||
      (flaginfo.symbol_map == nullptr && max_sym_count != 0) || flaginfo.output_syms == nullptr)
    goto error_return;

  if (auto *const h = aout_link_hash_lookup(aout_hash_table(info), DYNAMIC_SYMBOL, false, false,
                                            false);
      h != nullptr && (!aout_link_write_other_symbol(&h->root, &flaginfo) || flaginfo.failed))
    goto error_return;

  for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next)
    sub->output_has_begun = 0;
  for (asection *o = azel->sections; o != nullptr; o = o->next)
    for (zel_link_order *p = o->map_head.link_order; p != nullptr; p = p->next)
      if (p->type == zel_indirect_link_order) p->u.indirect.section->linker_mark = 1;

  for (asection *o = azel->sections; o != nullptr; o = o->next) {
    for (zel_link_order *p = o->map_head.link_order; p != nullptr; p = p->next) {
      if (p->type == zel_indirect_link_order &&
          p->u.indirect.section->owner->xvec->flavour == zel_target_aout_flavour) {
        zel *const input = p->u.indirect.section->owner;
        if (!input->output_has_begun) {
          if (!aout_link_input_zel(&flaginfo, input)) goto error_return;
          input->output_has_begun = 1;
        }
      } else if (p->type == zel_section_reloc_link_order ||
                 p->type == zel_symbol_reloc_link_order) {
        // Written once every symbol has its index.
        have_link_order_relocs = true;
      } else if (!_zel_default_link_order(azel, info, o, p)) {
        goto error_return;
      }
    }
  }

  zel_link_hash_traverse(info->hash, aout_link_write_other_symbol, &flaginfo);
  if (flaginfo.failed) goto error_return;

  if (have_link_order_relocs) {
    for (asection *o = azel->sections; o != nullptr; o = o->next)
      for (zel_link_order *p = o->map_head.link_order; p != nullptr; p = p->next)
        if ((p->type == zel_section_reloc_link_order ||
             p->type == zel_symbol_reloc_link_order) &&
            !aout_link_reloc_link_order(&flaginfo, o, p))
          goto error_return;
  }

  std::free(flaginfo.contents);
  flaginfo.contents = nullptr;
  std::free(flaginfo.relocs);
  flaginfo.relocs = nullptr;
  std::free(flaginfo.symbol_map);
  flaginfo.symbol_map = nullptr;
  std::free(flaginfo.output_syms);
  flaginfo.output_syms = nullptr;
  zel_hash_table_free(&flaginfo.includes.root);
  flaginfo.includes_ready = false;

  if (const aout_backend_data *const abdp = aout_backend_info(azel);
      abdp->finish_dynamic_link != nullptr && !abdp->finish_dynamic_link(azel, info))
    goto error_return;

  azel->symcount = static_cast<unsigned int>(oa->external_sym_count);
  execp->a_syms = zel_size_type{azel->symcount} * EXTERNAL_NLIST_SIZE;
  oa->str_filepos = oa->sym_filepos + static_cast<file_ptr>(execp->a_syms);
  oa->textsec->reloc_count = static_cast<unsigned int>(execp->a_trsize / oa->reloc_entry_size);
  oa->datasec->reloc_count = static_cast<unsigned int>(execp->a_drsize / oa->reloc_entry_size);

  if (zel_seek(azel, oa->str_filepos, SEEK_SET) != 0) goto error_return;
  if (azel->symcount > 0) {
    if (!emit_stringtab(azel, flaginfo.strtab)) goto error_return;
  } else {
    const zel_byte zero[BYTES_IN_WORD] = {};
    if (zel_bwrite(zero, BYTES_IN_WORD, azel) != BYTES_IN_WORD) goto error_return;
  }
  ok = true;

error_return:
  std::free(flaginfo.contents);
  std::free(flaginfo.relocs);
  std::free(flaginfo.symbol_map);
  std::free(flaginfo.output_syms);
  if (flaginfo.includes_ready) zel_hash_table_free(&flaginfo.includes.root);
  if (flaginfo.strtab != nullptr) _zel_stringtab_free(flaginfo.strtab);
  return ok;
}
