// Generic COFF: turning the headers and the section table into an open file,
// the raw symbol and string tables, the normalized symbol table, relocations
// in host form, the symbol-table operations of the COFF vectors, the symbol
// listing, the nearest-line lookup, and writing symbols and line numbers.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libzel-internal.h"
#include "cofflink.h"
#include <vector>
#include "zel-compress.h"
#include "zel-dwarf.h"
#include "zel-link.h"

namespace {

const zel_coff_backend_data *bd(const zel *azel) { return coff_backend_info(azel); }

bool is_function_type(const zel *azel, unsigned int type) {
  const coff_tdata *const t = coff_data(azel);
  return (type & t->local_n_tmask) == (2u << t->local_n_btshft);
}

// A name at `off` in the string table, or null when the offset lies in
// its size word or past its end.
const char *string_table_name(const coff_tdata *t, const char *strings, zel_size_type off) {
  return off >= 4 && off < t->strings_len ? strings + off : nullptr;
}

// Index of a combined entry inside the normalized table.
long entry_index(const zel *azel, const combined_entry_type *p) {
  return static_cast<long>(p - coff_data(azel)->raw_syments);
}

}  // namespace

bool zel_family_coff(const zel *azel) {
  return azel != nullptr &&
         (azel->xvec->flavour == zel_target_coff_flavour ||
          azel->xvec->flavour == zel_target_xcoff_flavour) &&
         azel->tdata.coff_obj_data != nullptr;
}

zel_byte *buy_and_read(zel *azel, file_ptr where, zel_size_type size) {
  if (where < 0 || !zel_range_fits(static_cast<zel_size_type>(where), size, _zel_elf_file_size(azel))) {
    zel_set_error(zel_error_file_truncated);
    return nullptr;
  }
  auto *const area = static_cast<zel_byte *>(zel_alloc(azel, size == 0 ? 1 : size));
  if (area == nullptr) return nullptr;
  if (zel_seek(azel, where, SEEK_SET) != 0 || zel_bread(area, size, azel) != size) {
    zel_release(azel, area);
    return nullptr;
  }
  return area;
}

bool _zel_coff_close_and_cleanup(zel *azel) {
  if (azel->format == zel_object && zel_family_coff(azel)) {
    coff_tdata *const t = coff_data(azel);
    _zel_dwarf2_cleanup_debug_info(azel, reinterpret_cast<dwarf2_debug **>(&t->dwarf2_find_line_info));
    if (!t->tables_in_block) {
      std::free(t->external_syms);
      std::free(t->strings);
    }
    t->external_syms = nullptr;
    t->strings = nullptr;
  }
  return _zel_archive_close_and_cleanup(azel);
}

// ---------------------------------------------------------------------------
// Recognition.

char *_zel_coff_section_name(zel *azel, const internal_scnhdr *hdr) {
  const zel_coff_backend_data *const b = bd(azel);
  if (b->_zel_coff_set_long_section_names(azel, *b->_zel_coff_long_section_names) &&
      hdr->s_name[0] == '/') {
    b->_zel_coff_set_long_section_names(azel, 1);
    char digits[8];
    std::memcpy(digits, hdr->s_name + 1, 7);
    digits[7] = '\0';
    char *end = nullptr;
    const long strindex = std::strtol(digits, &end, 10);
    if (end != digits && *end == '\0' && strindex >= 0) {
      const char *const strings = _zel_coff_read_string_table(azel);
      if (strings == nullptr) return nullptr;
      if (static_cast<zel_size_type>(strindex) + 2 >= coff_data(azel)->strings_len) {
        zel_set_error(zel_error_bad_value);
        return nullptr;
      }
      coff_data(azel)->long_section_names = true;
      const char *const name = strings + strindex;
      const std::size_t length = std::strlen(name);
      char *const copy = static_cast<char *>(zel_alloc(azel, length + 1));
      if (copy == nullptr) return nullptr;
      std::memcpy(copy, name, length + 1);
      return copy;
    }
  }
  char *const name = static_cast<char *>(zel_alloc(azel, sizeof hdr->s_name + 1));
  if (name == nullptr) return nullptr;
  std::memcpy(name, hdr->s_name, sizeof hdr->s_name);
  name[sizeof hdr->s_name] = '\0';
  return name;
}

namespace {

bool make_a_section_from_file(zel *azel, internal_scnhdr *hdr, unsigned int target_index) {
  const zel_coff_backend_data *const b = bd(azel);
  const char *const name = _zel_coff_section_name(azel, hdr);
  if (name == nullptr) return false;
  asection *const sec = zel_make_section_anyway(azel, name);
  if (sec == nullptr) return false;
  sec->vma = hdr->s_vaddr;
  sec->lma = hdr->s_paddr;
  sec->size = hdr->s_size;
  sec->filepos = static_cast<file_ptr>(hdr->s_scnptr);
  sec->rel_filepos = static_cast<file_ptr>(hdr->s_relptr);
  sec->reloc_count = static_cast<unsigned int>(hdr->s_nreloc);
  b->_zel_set_alignment_hook(azel, sec, hdr);
  sec->line_filepos = static_cast<file_ptr>(hdr->s_lnnoptr);
  sec->lineno_count = static_cast<unsigned int>(hdr->s_nlnno);
  sec->userdata = nullptr;
  sec->next = nullptr;
  sec->target_index = static_cast<int>(target_index);

  flagword flags = 0;
  const bool understood = b->_zel_styp_to_sec_flags_hook(azel, hdr, name, sec, &flags);
  if ((flags & SEC_COFF_SHARED_LIBRARY) != 0) sec->lineno_count = 0;
  if (sec->reloc_count != 0) flags |= RELOC;
  if (hdr->s_scnptr != 0) flags |= CONTENTS;
  sec->flags = flags;
  if (!understood) return false;

  // Compressed debugging sections.
  const std::size_t len = std::strlen(name);
  if ((flags & DEBUGGING) != 0 && len > 7 &&
      ((name[1] == 'd' && name[6] == '_') || (len > 8 && name[1] == 'z' && name[7] == '_'))) {
    if (zel_is_section_compressed(azel, sec)) {
      if ((azel->flags & ZEL_DECOMPRESS) != 0) {
        if (!zel_init_section_decompress_status(azel, sec)) {
          zel_report_decompress_damage(azel, name);
          return false;
        }
        if (name[1] == 'z') {
          char *const new_name = static_cast<char *>(zel_alloc(azel, len));
          if (new_name == nullptr) return false;
          new_name[0] = '.';
          std::memcpy(new_name + 1, name + 2, len - 1);
          sec->name = new_name;
        }
      }
    } else if (sec->size != 0 && (azel->flags & ZEL_COMPRESS) != 0) {
      if (!zel_init_section_compress_status(azel, sec)) {
        _zel_error_handler("%B: unable to initialize compress status for section %s", azel, name);
        return false;
      }
      if (sec->compress_status == 1 && name[1] != 'z') {
        char *const new_name = static_cast<char *>(zel_alloc(azel, len + 2));
        if (new_name == nullptr) return false;
        new_name[0] = '.';
        new_name[1] = 'z';
        std::memcpy(new_name + 2, name + 1, len);
        sec->name = new_name;
      }
    }
  }
  return true;
}

}  // namespace

const zel_target *coff_real_object_p(zel *azel, unsigned nscns, internal_filehdr *internal_f,
                                     internal_aouthdr *internal_a) {
  const zel_coff_backend_data *const b = bd(azel);
  const flagword oflags = azel->flags;
  const zel_vma ostart = azel->start_address;
  void *const otdata = azel->tdata.any;

  azel->flags &= ZEL_FLAGS_SAVED;
  if ((internal_f->f_flags & 0x1) == 0) azel->flags |= HAS_RELOC;
  if ((internal_f->f_flags & 0x2) != 0) azel->flags |= EXEC_P | D_PAGED;
  if ((internal_f->f_flags & 0x4) == 0) azel->flags |= HAS_LINENO;
  if ((internal_f->f_flags & 0x8) == 0) azel->flags |= HAS_LOCALS;
  azel->symcount = static_cast<unsigned int>(internal_f->f_nsyms);
  if (internal_f->f_nsyms != 0) azel->flags |= HAS_SYMS;
  azel->start_address = internal_a != nullptr ? internal_a->entry : 0;

  void *const tdata = b->_zel_coff_mkobject_hook(azel, internal_f, internal_a);
  if (tdata == nullptr) goto fail2;

  {
    const zel_size_type readsize = static_cast<zel_size_type>(nscns) * b->_zel_scnhsz;
    zel_byte *const external_sections =
        nscns == 0 ? nullptr : buy_and_read(azel, zel_tell(azel), readsize);
    if (nscns != 0 && external_sections == nullptr) goto fail;
    if (!b->_zel_coff_set_arch_mach_hook(azel, internal_f)) goto fail;
    for (unsigned i = 0; i < nscns; ++i) {
      internal_scnhdr tmp{};
      b->_zel_coff_swap_scnhdr_in(azel, external_sections + i * b->_zel_scnhsz, &tmp);
      if (!make_a_section_from_file(azel, &tmp, i + 1)) goto fail;
    }
    // An object whose writer marks its relocations stripped (a PE one
    // always is, without base relocations) still has the relocations its
    // sections carry.
    if ((azel->flags & EXEC_P) == 0)
      for (const asection *sec = azel->sections; sec != nullptr; sec = sec->next)
        if ((sec->flags & RELOC) != 0) azel->flags |= HAS_RELOC;
  }
  return azel->xvec;

fail:
  // The raw symbols and strings that the section flags needed live outside
  // the arena.
  if (coff_tdata *const t = static_cast<coff_tdata *>(tdata)) {
    std::free(t->external_syms);
    std::free(t->strings);
  }
  zel_release(azel, tdata);
fail2:
  azel->tdata.any = otdata;
  azel->flags = oflags;
  azel->start_address = ostart;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Raw symbols, strings and names.

bool _zel_coff_get_external_symbols(zel *azel) {
  coff_tdata *const t = coff_data(azel);
  if (t->external_syms != nullptr) return true;
  const zel_size_type symesz = bd(azel)->_zel_symesz;
  const zel_size_type count = t->raw_syment_count;
  if (count == 0) return true;
  // The count comes from the file header: it must describe records that the
  // file holds before anything is sized from it.
  if (t->sym_filepos < 0 || !coff_records_fit(azel, static_cast<zel_size_type>(t->sym_filepos),
                                              count, symesz)) {
    zel_set_error(zel_error_file_truncated);
    return false;
  }
  const zel_size_type size = count * symesz;
  auto *const syms = static_cast<zel_byte *>(zel_malloc(size));
  if (syms == nullptr) return false;
  if (zel_seek(azel, t->sym_filepos, SEEK_SET) != 0 || zel_bread(syms, size, azel) != size) {
    std::free(syms);
    return false;
  }
  t->external_syms = syms;
  return true;
}

const char *_zel_coff_read_string_table(zel *azel) {
  coff_tdata *const t = coff_data(azel);
  if (t->strings != nullptr) return t->strings;
  if (t->sym_filepos == 0) {
    zel_set_error(zel_error_no_symbols);
    return nullptr;
  }
  const zel_size_type pos =
      static_cast<zel_size_type>(t->sym_filepos) + t->raw_syment_count * bd(azel)->_zel_symesz;
  const zel_size_type file_size = _zel_elf_file_size(azel);
  zel_size_type strsize = 4;
  zel_byte extstrsize[4];
  if (zel_seek(azel, static_cast<file_ptr>(pos), SEEK_SET) != 0) return nullptr;
  const zel_size_type got = pos < file_size ? zel_bread(extstrsize, sizeof extstrsize, azel) : 0;
  if (got != sizeof extstrsize) {
    if (got > sizeof extstrsize) return nullptr;
    // The file ends right after the symbols: no string table.
    zel_set_error(zel_error_file_truncated);
    strsize = 4;
  } else {
    strsize = azel->xvec->zel_h_getx32(extstrsize);
    if (strsize < 4) {
      _zel_error_handler("%B: bad string table size %lu", azel, static_cast<unsigned long>(strsize));
      zel_set_error(zel_error_bad_value);
      return nullptr;
    }
    // The size word is checked against what the file holds before the table
    // is allocated.
    if (!zel_range_fits(pos, strsize, file_size)) {
      zel_set_error(zel_error_file_truncated);
      return nullptr;
    }
  }
  char *const strings = static_cast<char *>(zel_malloc(strsize + 1));
  if (strings == nullptr) return nullptr;
  std::memset(strings, 0, 4);
  if (strsize > 4 && zel_bread(strings + 4, strsize - 4, azel) != strsize - 4) {
    std::free(strings);
    return nullptr;
  }
  strings[strsize] = '\0';
  t->strings = strings;
  t->strings_len = strsize;
  return strings;
}

const char *_zel_coff_internal_syment_name(zel *azel, const internal_syment *sym, char *buf) {
  if (sym->_n._n_n._n_zeroes != 0 || sym->_n._n_n._n_offset == 0) {
    std::memcpy(buf, sym->_n._n_name, 8);
    buf[8] = '\0';
    return buf;
  }
  const char *const strings = _zel_coff_read_string_table(azel);
  if (strings == nullptr) return nullptr;
  // The table records its size whatever made it, so the bound always holds.
  const char *const name = string_table_name(coff_data(azel), strings, sym->_n._n_n._n_offset);
  if (name == nullptr) {
    _zel_error_handler("%B: symbol name offset 0x%lx lies outside the string table", azel,
                       static_cast<unsigned long>(sym->_n._n_n._n_offset));
    zel_set_error(zel_error_bad_value);
  }
  return name;
}

bool _zel_coff_free_symbols(zel *azel) {
  coff_tdata *const t = coff_data(azel);
  if (t->external_syms != nullptr && !t->keep_syms) {
    std::free(t->external_syms);
    t->external_syms = nullptr;
  }
  if (t->strings != nullptr && !t->keep_strings) {
    std::free(t->strings);
    t->strings = nullptr;
    t->strings_len = 0;
  }
  return true;
}

namespace {

const char *copy_name(zel *azel, const char *name, std::size_t maxlen) {
  std::size_t len = 0;
  while (len < maxlen && name[len] != '\0') ++len;
  char *const copy = static_cast<char *>(zel_alloc(azel, len + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, name, len);
  copy[len] = '\0';
  return copy;
}

// The ".debug" section, read once for the names that live in it.
const char *debug_section_names(zel *azel, zel_size_type *size) {
  coff_tdata *const t = coff_data(azel);
  if (t->debug_section_data != nullptr) {
    *size = t->debug_section_size;
    return t->debug_section_data;
  }
  asection *const sec = zel_get_section_by_name(azel, ".debug");
  if (sec == nullptr) {
    zel_set_error(zel_error_no_debug_section);
    return nullptr;
  }
  const file_ptr position = zel_tell(azel);
  zel_byte *const data = buy_and_read(azel, sec->filepos, sec->size);
  if (zel_seek(azel, position, SEEK_SET) != 0 || data == nullptr) return nullptr;
  t->debug_section_data = reinterpret_cast<char *>(data);
  t->debug_section_size = sec->size;
  *size = sec->size;
  return t->debug_section_data;
}

}  // namespace

combined_entry_type *coff_get_normalized_symtab(zel *azel) {
  coff_tdata *const t = coff_data(azel);
  if (t->raw_syments != nullptr) return t->raw_syments;
  if (!_zel_coff_get_external_symbols(azel)) return nullptr;
  const zel_coff_backend_data *const b = bd(azel);
  const unsigned long count = t->raw_syment_count;
  auto *const internal =
      static_cast<combined_entry_type *>(zel_zalloc2(azel, count, sizeof(combined_entry_type)));
  if (internal == nullptr && count != 0) return nullptr;
  const zel_byte *const raw = t->external_syms;
  const unsigned int symesz = b->_zel_symesz;

  for (unsigned long i = 0; i < count; ++i) {
    combined_entry_type *const sym = internal + i;
    b->_zel_coff_swap_sym_in(azel, raw + i * symesz, &sym->u.syment);
    sym->is_sym = true;
    const unsigned int numaux = sym->u.syment.n_numaux;
    if (numaux > count - 1 - i) {
      zel_release(azel, internal);
      zel_set_error(zel_error_bad_value);
      return nullptr;
    }
    for (unsigned int a = 0; a < numaux; ++a) {
      combined_entry_type *const aux = sym + 1 + a;
      b->_zel_coff_swap_aux_in(azel, raw + (i + 1 + a) * symesz, sym->u.syment.n_type,
                               sym->u.syment.n_sclass, static_cast<int>(a),
                               static_cast<int>(numaux), &aux->u.auxent);
      aux->is_sym = false;
      if (b->_zel_coff_pointerize_aux_hook != nullptr &&
          b->_zel_coff_pointerize_aux_hook(azel, internal, sym, a, aux))
        continue;
      const int sclass = sym->u.syment.n_sclass;
      if ((sclass == C_STAT && sym->u.syment.n_type == 0) || sclass == C_FILE) continue;
      // An index at or past the end of the table stays an index.
      auto *const s = &aux->u.auxent.x_sym;
      if ((is_function_type(azel, sym->u.syment.n_type) || sclass == C_STRTAG ||
           sclass == C_UNTAG || sclass == C_ENTAG || sclass == C_BLOCK || sclass == C_FCN) &&
          s->x_fcnary.x_fcn.x_endndx.l > 0 &&
          static_cast<unsigned long>(s->x_fcnary.x_fcn.x_endndx.l) < count) {
        s->x_fcnary.x_fcn.x_endndx.p = internal + s->x_fcnary.x_fcn.x_endndx.l;
        aux->fix_end = 1;
      }
      if (s->x_tagndx.l > 0 && static_cast<unsigned long>(s->x_tagndx.l) < count) {
        s->x_tagndx.p = internal + s->x_tagndx.l;
        aux->fix_tag = 1;
      }
    }
    i += numaux;
  }

  t->keep_strings = true;
  _zel_coff_free_symbols(azel);

  for (unsigned long i = 0; i < count; ++i) {
    combined_entry_type *const sym = internal + i;
    internal_syment &s = sym->u.syment;
    const char *name = nullptr;
    if (s.n_sclass == C_FILE && s.n_numaux > 0) {
      combined_entry_type *const aux = sym + 1;
      if (aux->u.auxent.x_file.x_n.x_zeroes == 0) {
        const char *const strings = _zel_coff_read_string_table(azel);
        if (strings == nullptr) return nullptr;
        name = string_table_name(t, strings,
                                 static_cast<unsigned long>(aux->u.auxent.x_file.x_n.x_offset));
        if (name == nullptr) name = "<corrupt>";
      } else if (t->pe && s.n_numaux > 1) {
        // The name runs on over all the auxiliary records.
        char joined[255 * 18 + 1];
        std::size_t len = 0;
        for (unsigned a = 0; a < s.n_numaux; ++a) {
          std::memcpy(joined + len, sym[1 + a].u.auxent.x_file.x_fname, b->_zel_filnmlen);
          len += b->_zel_filnmlen;
        }
        joined[len] = '\0';
        name = copy_name(azel, joined, std::min<std::size_t>(len, s.n_numaux * symesz));
      } else {
        name = copy_name(azel, aux->u.auxent.x_file.x_fname, b->_zel_filnmlen);
      }
    } else if (s._n._n_n._n_zeroes != 0) {
      name = copy_name(azel, s._n._n_name, 8);
    } else if (s._n._n_n._n_offset == 0) {
      name = "";
    } else if (!b->_zel_coff_symname_in_debug(azel, &s)) {
      const char *const strings = _zel_coff_read_string_table(azel);
      if (strings == nullptr) return nullptr;
      name = string_table_name(t, strings, s._n._n_n._n_offset);
      if (name == nullptr) name = "<corrupt>";
    } else {
      zel_size_type size = 0;
      const char *const debug = debug_section_names(azel, &size);
      const zel_size_type off = s._n._n_n._n_offset;
      name = debug == nullptr ? "" : off >= size ? "<corrupt>" : debug + off;
    }
    if (name == nullptr) return nullptr;
    s._n._n_n._n_zeroes = 0;
    s._n._n_n._n_offset = reinterpret_cast<uintptr_t>(name);
    i += s.n_numaux;
  }
  t->raw_syments = internal;
  return internal;
}

// ---------------------------------------------------------------------------
// Symbol-table operations.

long coff_get_symtab_upper_bound(zel *azel) {
  if (!bd(azel)->_zel_coff_slurp_symbol_table(azel)) return -1;
  return static_cast<long>((azel->symcount + 1) * sizeof(coff_symbol_type *));
}

long coff_canonicalize_symtab(zel *azel, asymbol **alocation) {
  if (!bd(azel)->_zel_coff_slurp_symbol_table(azel)) return -1;
  coff_symbol_type *symbase = coff_data(azel)->symbols;
  for (unsigned int i = 0; i < azel->symcount; ++i) *alocation++ = &(symbase++)->symbol;
  *alocation = nullptr;
  return azel->symcount;
}

long coff_get_reloc_upper_bound(zel *azel, asection *asect) {
  if (azel->format != zel_object) {
    zel_set_error(zel_error_invalid_operation);
    return -1;
  }
  // A count the file cannot hold is refused rather than handed on as an
  // allocation size.
  if (azel->direction != write_direction && asect->reloc_count != 0 &&
      (asect->rel_filepos < 0 ||
       !coff_records_fit(azel, static_cast<zel_size_type>(asect->rel_filepos), asect->reloc_count,
                         bd(azel)->_zel_relsz))) {
    zel_set_error(zel_error_file_truncated);
    return -1;
  }
  return static_cast<long>((static_cast<zel_size_type>(asect->reloc_count) + 1) *
                           sizeof(arelent *));
}

asymbol *coff_make_empty_symbol(zel *azel) {
  auto *const sym = static_cast<coff_symbol_type *>(zel_zalloc(azel, sizeof(coff_symbol_type)));
  if (sym == nullptr) return nullptr;
  sym->symbol.section = nullptr;
  sym->native = nullptr;
  sym->lineno = nullptr;
  sym->done_lineno = false;
  sym->symbol.the_zel = azel;
  return &sym->symbol;
}

asymbol *coff_zel_make_debug_symbol(zel *azel, void *, unsigned long) {
  auto *const sym = static_cast<coff_symbol_type *>(zel_alloc(azel, sizeof(coff_symbol_type)));
  if (sym == nullptr) return nullptr;
  sym->native =
      static_cast<combined_entry_type *>(zel_zalloc2(azel, 10, sizeof(combined_entry_type)));
  if (sym->native == nullptr) return nullptr;
  sym->native->is_sym = true;
  sym->symbol.section = zel_abs_section_ptr;
  sym->symbol.flags = SYM_DEBUGGING;
  sym->symbol.name = nullptr;
  sym->symbol.value = 0;
  sym->symbol.udata.p = nullptr;
  sym->lineno = nullptr;
  sym->done_lineno = false;
  sym->symbol.the_zel = azel;
  return &sym->symbol;
}

void coff_get_symbol_info(zel *azel, asymbol *symbol, symbol_info *ret) {
  zel_symbol_info(symbol, ret);
  coff_symbol_type *const csym = coff_symbol_from(symbol);
  if (zel_family_coff(symbol->the_zel) && csym->native != nullptr && csym->native->is_sym &&
      csym->native->fix_value && coff_data(azel)->raw_syments != nullptr)
    ret->value = static_cast<zel_vma>(
        entry_index(azel, reinterpret_cast<combined_entry_type *>(csym->native->u.syment.n_value)));
}

asymbol *zel_coff_weak_external_default(zel *azel, asymbol *sym) {
  if (!zel_family_coff(azel) || coff_data(azel)->pe == 0 || sym->the_zel != azel ||
      !zel_is_und_section(sym->section))
    return nullptr;
  const combined_entry_type *const native = coff_symbol_from(sym)->native;
  if (native == nullptr || !native->is_sym || native->u.syment.n_sclass != C_NT_WEAK ||
      native->u.syment.n_numaux == 0 || !native[1].fix_tag)
    return nullptr;
  const combined_entry_type *const def = native[1].u.auxent.x_sym.x_tagndx.p;
  if (!def->is_sym || def->u.syment.n_scnum <= 0) return nullptr;
  auto *const def_sym = reinterpret_cast<asymbol *>(def->u.syment._n._n_n._n_zeroes);
  if (def_sym == nullptr || zel_is_und_section(def_sym->section)) return nullptr;
  return def_sym;
}

bool zel_coff_weak_external_damaged(zel *azel, asymbol *sym, long *index) {
  if (!zel_family_coff(azel) || coff_data(azel)->pe == 0 || sym->the_zel != azel ||
      !zel_is_und_section(sym->section))
    return false;
  const combined_entry_type *const native = coff_symbol_from(sym)->native;
  if (native == nullptr || !native->is_sym || native->u.syment.n_sclass != C_NT_WEAK ||
      native->u.syment.n_numaux == 0)
    return false;
  const auto &tag = native[1].u.auxent.x_sym.x_tagndx;
  if (!native[1].fix_tag) {
    // Index 0 stays an index too, and the first record is always a symbol.
    *index = tag.l;
    return tag.l != 0;
  }
  *index = static_cast<long>(entry_index(azel, tag.p));
  return !tag.p->is_sym || tag.p == native;
}

alent *coff_get_lineno(zel *, asymbol *symbol) { return coff_symbol_from(symbol)->lineno; }

bool _zel_coff_is_local_label_name(zel *, const char *name) {
  return name[0] == '.' && name[1] == 'L';
}

int coff_sizeof_headers(zel *azel, zel_link_info *info) {
  const zel_coff_backend_data *const b = bd(azel);
  int size = static_cast<int>(b->_zel_filhsz);
  if (info == nullptr || !zel_link_relocatable(info)) size += static_cast<int>(b->_zel_aoutsz);
  return size + static_cast<int>(azel->section_count * b->_zel_scnhsz);
}

asection *coff_section_from_zel_index(zel *azel, int section_index) {
  if (section_index == N_ABS || section_index == N_DEBUG) return zel_abs_section_ptr;
  if (section_index == N_UNDEF) return zel_und_section_ptr;
  // Other negative numbers name no section.
  if (section_index < 0) return zel_und_section_ptr;
  // A table by target index, made once, finds the section of every symbol
  // directly; a section made after it (an empty one named by a symbol)
  // renews it.
  coff_tdata *const t = coff_data(azel);
  if (section_index > 0 && t != nullptr) {
    const unsigned idx = static_cast<unsigned>(section_index);
    if (idx < t->sections_by_index_count && t->sections_by_index[idx] != nullptr &&
        t->sections_by_index[idx]->target_index == section_index)
      return t->sections_by_index[idx];
    // The table is renewed only when sections were made after it.
    if (t->sections_by_index != nullptr && t->sections_by_index_sections == azel->section_count)
      return zel_und_section_ptr;
    int highest = 0;
    for (asection *sec = azel->sections; sec != nullptr; sec = sec->next)
      highest = std::max(highest, sec->target_index);
    auto *const table = static_cast<asection **>(
        zel_zalloc2(azel, static_cast<zel_size_type>(highest) + 1, sizeof(asection *)));
    if (table != nullptr) {
      for (asection *sec = azel->sections; sec != nullptr; sec = sec->next)
        if (sec->target_index > 0 && table[sec->target_index] == nullptr)
          table[sec->target_index] = sec;
      t->sections_by_index = table;
      t->sections_by_index_count = static_cast<unsigned>(highest) + 1;
      t->sections_by_index_sections = azel->section_count;
      if (section_index > highest) return zel_und_section_ptr;
      if (table[idx] != nullptr) return table[idx];
      return zel_und_section_ptr;
    }
  }
  for (asection *sec = azel->sections; sec != nullptr; sec = sec->next)
    if (sec->target_index == section_index) return sec;
  return zel_und_section_ptr;
}

// ---------------------------------------------------------------------------
// Relocations in host form.

internal_reloc *_zel_coff_read_internal_relocs(zel *azel, asection *sec, bool cache,
                                               zel_byte *external_relocs, bool require_internal,
                                               internal_reloc *internal_relocs) {
  if (sec->reloc_count == 0) return internal_relocs;
  coff_section_tdata *const sd = coff_section_data(sec);
  if (sd != nullptr && sd->relocs != nullptr) {
    if (!require_internal) return sd->relocs;
    std::memcpy(internal_relocs, sd->relocs, sec->reloc_count * sizeof(internal_reloc));
    return internal_relocs;
  }
  const zel_coff_backend_data *const b = bd(azel);
  const zel_size_type relsz = b->_zel_relsz;
  if (sec->rel_filepos < 0 ||
      !coff_records_fit(azel, static_cast<zel_size_type>(sec->rel_filepos), sec->reloc_count, relsz)) {
    zel_set_error(zel_error_file_truncated);
    return nullptr;
  }
  const zel_size_type amt = sec->reloc_count * relsz;
  zel_byte *free_external = nullptr;
  internal_reloc *free_internal = nullptr;
  if (external_relocs == nullptr) {
    free_external = static_cast<zel_byte *>(zel_malloc(amt));
    if (free_external == nullptr) return nullptr;
    external_relocs = free_external;
  }
  if (zel_seek(azel, sec->rel_filepos, SEEK_SET) != 0 ||
      zel_bread(external_relocs, amt, azel) != amt) {
    std::free(free_external);
    return nullptr;
  }
  if (internal_relocs == nullptr) {
    free_internal =
        static_cast<internal_reloc *>(zel_malloc2(sec->reloc_count, sizeof(internal_reloc)));
    if (free_internal == nullptr) {
      std::free(free_external);
      return nullptr;
    }
    internal_relocs = free_internal;
  }
  for (unsigned int i = 0; i < sec->reloc_count; ++i)
    b->_zel_coff_swap_reloc_in(azel, external_relocs + i * relsz, internal_relocs + i);
  std::free(free_external);
  if (cache && free_internal != nullptr) {
    coff_section_tdata *data = coff_section_data(sec);
    if (data == nullptr) {
      data = static_cast<coff_section_tdata *>(zel_zalloc(azel, sizeof(coff_section_tdata)));
      if (data == nullptr) {
        std::free(free_internal);
        return nullptr;
      }
      sec->used_by_zel = data;
    }
    // Kept in the arena so that it goes with the file.
    auto *const kept =
        static_cast<internal_reloc *>(zel_alloc2(azel, sec->reloc_count, sizeof(internal_reloc)));
    if (kept == nullptr) {
      std::free(free_internal);
      return nullptr;
    }
    std::memcpy(kept, free_internal, sec->reloc_count * sizeof(internal_reloc));
    std::free(free_internal);
    data->relocs = kept;
    internal_relocs = kept;
  }
  return internal_relocs;
}

// ---------------------------------------------------------------------------
// The symbol listing.

void coff_print_symbol(zel *azel, void *filep, asymbol *symbol, zel_print_symbol_type how) {
  FILE *const file = static_cast<FILE *>(filep);
  coff_symbol_type *const csym = coff_symbol_from(symbol);
  switch (how) {
    case zel_print_symbol_name:
      std::fprintf(file, "%s", symbol->name);
      break;
    case zel_print_symbol_more:
      std::fprintf(file, "coff %s %s", csym->native != nullptr ? "n" : "g",
                   csym->lineno != nullptr ? "l" : " ");
      break;
    case zel_print_symbol_all:
      if (csym->native != nullptr) {
        combined_entry_type *const combined = csym->native;
        coff_tdata *const t = coff_data(azel);
        combined_entry_type *const root = t->raw_syments;
        if (root == nullptr || combined < root || combined >= root + t->raw_syment_count) {
          std::fprintf(file, "<corrupt info> %s", symbol->name);
          break;
        }
        const internal_syment &s = combined->u.syment;
        std::fprintf(file, "[%3ld]", entry_index(azel, combined));
        zel_vma val = s.n_value;
        if (combined->fix_value)
          val = static_cast<zel_vma>(reinterpret_cast<zel_byte *>(s.n_value) -
                                     reinterpret_cast<zel_byte *>(root));
        std::fprintf(file, "(sec %2d)(fl 0x%02x)(ty %3x)(scl %3d) (nx %d) 0x", s.n_scnum,
                     s.n_flags, s.n_type, s.n_sclass, s.n_numaux);
        zel_fprintf_vma(azel, file, val);
        std::fprintf(file, " %s", symbol->name);
        const zel_coff_backend_data *const b = bd(azel);
        for (unsigned aux = 0; aux < s.n_numaux; ++aux) {
          combined_entry_type *const auxp = combined + aux + 1;
          std::fprintf(file, "\n");
          if (b->_zel_coff_print_aux != nullptr &&
              b->_zel_coff_print_aux(azel, file, root, combined, auxp, aux))
            continue;
          const auto &sym = auxp->u.auxent.x_sym;
          const long tagndx =
              auxp->fix_tag ? entry_index(azel, sym.x_tagndx.p) : sym.x_tagndx.l;
          switch (s.n_sclass) {
            case C_FILE:
              std::fprintf(file, "File ");
              break;
            case C_STAT:
              if (s.n_type == 0) {
                const auto &scn = auxp->u.auxent.x_scn;
                std::fprintf(file, "AUX scnlen 0x%lx nreloc %d nlnno %d",
                             static_cast<unsigned long>(scn.x_scnlen), scn.x_nreloc, scn.x_nlinno);
                if (scn.x_checksum != 0 || scn.x_associated != 0 || scn.x_comdat != 0)
                  std::fprintf(file, " checksum 0x%lx assoc %d comdat %d", scn.x_checksum,
                               scn.x_associated, scn.x_comdat);
                break;
              }
              [[fallthrough]];
            case C_EXT:
            case 111:
              if (is_function_type(azel, s.n_type)) {
                const long next = auxp->fix_end ? entry_index(azel, sym.x_fcnary.x_fcn.x_endndx.p)
                                                : sym.x_fcnary.x_fcn.x_endndx.l;
                std::fprintf(file, "AUX tagndx %ld ttlsiz 0x%lx lnnos %ld next %ld", tagndx,
                             static_cast<unsigned long>(sym.x_misc.x_fsize),
                             static_cast<long>(sym.x_fcnary.x_fcn.x_lnnoptr), next);
                break;
              }
              [[fallthrough]];
            default:
              std::fprintf(file, "AUX lnno %d size 0x%x tagndx %ld", sym.x_misc.x_lnsz.x_lnno,
                           sym.x_misc.x_lnsz.x_size, tagndx);
              if (auxp->fix_end)
                std::fprintf(file, " endndx %ld", entry_index(azel, sym.x_fcnary.x_fcn.x_endndx.p));
              break;
          }
        }
        if (const alent *l = csym->lineno) {
          std::fprintf(file, "\n%s :", l->u.sym->name);
          ++l;
          while (l->line_number != 0) {
            std::fprintf(file, "\n%4d : ", l->line_number);
            zel_fprintf_vma(azel, file, l->u.offset + symbol->section->vma);
            ++l;
          }
        }
      } else {
        zel_print_symbol_vandf(azel, file, symbol);
        std::fprintf(file, " %-5s %s %s %s", symbol->section->name,
                     csym->native != nullptr ? "n" : "g", csym->lineno != nullptr ? "l" : " ",
                     symbol->name);
      }
      break;
  }
}

// ---------------------------------------------------------------------------
// The nearest line.

namespace {

bool coff_find_nearest_line_with_names(zel *azel, asymbol **symbols, asection *section,
                                       zel_vma offset, const char **filename_ptr,
                                       const char **functionname_ptr, unsigned int *line_ptr,
                                       const dwarf_debug_section *debug_sections) {
  coff_tdata *const t = coff_data(azel);
  bool found = false;
  if (!_zel_stab_section_find_nearest_line(azel, symbols, section, offset, &found, filename_ptr,
                                           functionname_ptr, line_ptr, &t->line_info))
    return false;
  if (found) return true;
  auto **const dwarf = reinterpret_cast<dwarf2_debug **>(&t->dwarf2_find_line_info);
  if (_zel_dwarf2_find_nearest_line(azel, symbols, nullptr, section, offset, filename_ptr,
                                    functionname_ptr, line_ptr, nullptr, debug_sections, 0, dwarf))
    return true;
  if (*dwarf != nullptr) {
    const zel_signed_vma bias = _zel_dwarf2_find_symbol_bias(symbols, dwarf);
    if (bias != 0 &&
        _zel_dwarf2_find_nearest_line(azel, symbols, nullptr, section, offset + bias, filename_ptr,
                                      functionname_ptr, line_ptr, nullptr, debug_sections, 0,
                                      dwarf))
      return true;
  }

  *filename_ptr = nullptr;
  *functionname_ptr = nullptr;
  *line_ptr = 0;
  if (!zel_family_coff(azel)) return false;
  combined_entry_type *const table = t->raw_syments;
  if (table == nullptr) return false;
  const unsigned long count = t->raw_syment_count;
  combined_entry_type *const end = table + count;

  combined_entry_type *p = table;
  while (p < end && !(p->is_sym && p->u.syment.n_sclass == C_FILE)) p += 1 + p->u.syment.n_numaux;
  if (p < end) {
    zel_size_type maxdiff = ~zel_size_type{0};
    *filename_ptr = reinterpret_cast<const char *>(p->u.syment._n._n_n._n_offset);
    const zel_vma sec_vma = section->vma;
    for (;;) {
      combined_entry_type *p2 = p + 1 + p->u.syment.n_numaux;
      for (; p2 < end; p2 += 1 + p2->u.syment.n_numaux) {
        if (p2->is_sym && p2->u.syment.n_scnum > 0 &&
            section == coff_section_from_zel_index(azel, p2->u.syment.n_scnum))
          break;
        if (p2->is_sym && p2->u.syment.n_sclass == C_FILE) {
          p2 = end;
          break;
        }
      }
      if (p2 >= end) break;
      zel_vma file_addr = p2->u.syment.n_value;
      if (p2->u.syment.n_scnum > 0)
        file_addr += coff_section_from_zel_index(azel, p2->u.syment.n_scnum)->vma;
      if (offset + sec_vma >= file_addr && offset + sec_vma - file_addr <= maxdiff) {
        *filename_ptr = reinterpret_cast<const char *>(p->u.syment._n._n_n._n_offset);
        maxdiff = offset + sec_vma - file_addr;
      }
      // The next C_FILE is named by the value; only a forward link to a
      // C_FILE record inside the table is followed, so a bad chain ends.
      const zel_vma next = p->u.syment.n_value;
      if (next >= count || table + next <= p) break;
      combined_entry_type *const np = table + next;
      if (!np->is_sym || np->u.syment.n_sclass != C_FILE) break;
      p = np;
    }
  }

  coff_section_tdata *sec_data = coff_section_data(section);
  unsigned int i = 0;
  int line_base = 0;
  const alent *l = nullptr;
  if (section->lineno != nullptr) {
    if (sec_data != nullptr && sec_data->i > 0 && offset >= sec_data->offset) {
      i = sec_data->i;
      *functionname_ptr = sec_data->function;
      line_base = sec_data->line_base;
    }
    zel_vma last_value = 0;
    bool stopped = false;
    l = &section->lineno[i];
    for (; i < section->lineno_count; ++i, ++l) {
      if (l->line_number == 0) {
        coff_symbol_type *const coff = reinterpret_cast<coff_symbol_type *>(l->u.sym);
        if (coff->symbol.value > offset) {
          stopped = true;
          break;
        }
        *functionname_ptr = coff->symbol.name;
        last_value = coff->symbol.value;
        if (coff->native != nullptr) {
          combined_entry_type *s = coff->native;
          // The ".bf" record follows the function and its auxiliary
          // entries; each step is checked against the end of the table.
          if (s + 1 + s->u.syment.n_numaux < end) {
            s = s + 1 + s->u.syment.n_numaux;
            if (s->u.syment.n_scnum == N_DEBUG && s + 1 + s->u.syment.n_numaux < end)
              s = s + 1 + s->u.syment.n_numaux;
            if (s->u.syment.n_numaux != 0 && s + 1 < end) {
              line_base = s[1].u.auxent.x_sym.x_misc.x_lnsz.x_lnno;
              *line_ptr = static_cast<unsigned int>(line_base);
            }
          }
        }
      } else {
        if (l->u.offset > offset) {
          stopped = true;
          break;
        }
        *line_ptr = l->line_number + line_base - 1;
      }
    }
    if (!stopped && last_value != 0 && offset - last_value > 0x100) {
      *functionname_ptr = nullptr;
      *line_ptr = 0;
    }
  }

  if (sec_data == nullptr && section->owner == azel) {
    sec_data = static_cast<coff_section_tdata *>(zel_zalloc(azel, sizeof(coff_section_tdata)));
    if (sec_data == nullptr) return true;
    section->used_by_zel = sec_data;
  }
  if (sec_data != nullptr) {
    sec_data->offset = offset;
    sec_data->i = i == 0 ? 0 : i - 1;
    sec_data->function = *functionname_ptr;
    sec_data->line_base = line_base;
  }
  return true;
}

}  // namespace

bool coff_find_nearest_line(zel *azel, asymbol **symbols, asection *section, zel_vma offset,
                            const char **filename_ptr, const char **functionname_ptr,
                            unsigned int *line_ptr, unsigned int *discriminator_ptr) {
  if (discriminator_ptr != nullptr) *discriminator_ptr = 0;
  return coff_find_nearest_line_with_names(azel, symbols, section, offset, filename_ptr,
                                           functionname_ptr, line_ptr, dwarf_debug_sections);
}

bool coff_find_inliner_info(zel *azel, const char **filename_ptr, const char **functionname_ptr,
                            unsigned int *line_ptr) {
  return _zel_dwarf2_find_inliner_info(
      azel, filename_ptr, functionname_ptr, line_ptr,
      reinterpret_cast<dwarf2_debug **>(&coff_data(azel)->dwarf2_find_line_info));
}

// ---------------------------------------------------------------------------
// Writing symbols and line numbers.

namespace {

bool is_coff_symbol(const asymbol *sym) { return zel_family_coff(sym->the_zel); }

void fixup_symbol_value(zel *azel, coff_symbol_type *coff_symbol_ptr, internal_syment *syment) {
  asymbol &sym = coff_symbol_ptr->symbol;
  if (sym.section != nullptr && zel_is_com_section(sym.section)) {
    syment->n_scnum = N_UNDEF;
    syment->n_value = sym.value;
  } else if ((sym.flags & SYM_DEBUGGING) != 0 && (sym.flags & 0x20000) == 0) {
    syment->n_value = sym.value;
  } else if (sym.section != nullptr && zel_is_und_section(sym.section)) {
    syment->n_scnum = N_UNDEF;
    syment->n_value = 0;
  } else if (sym.section != nullptr) {
    asection *const out = sym.section->output_section != nullptr ? sym.section->output_section
                                                                  : sym.section;
    syment->n_scnum = out->target_index;
    syment->n_value = sym.value + sym.section->output_offset;
    if (!coff_data(azel)->pe)
      syment->n_value += syment->n_sclass == C_ULABEL ? out->lma : out->vma;
  } else {
    ZEL_ASSERT(false);
    syment->n_scnum = N_ABS;
    syment->n_value = sym.value;
  }
}

}  // namespace

bool coff_renumber_symbols(zel *zel_ptr, int *first_undef) {
  const unsigned int symbol_count = zel_ptr->symcount;
  asymbol **const symbol_ptr_ptr = zel_ptr->outsymbols;
  auto **const newsyms =
      static_cast<asymbol **>(zel_alloc2(zel_ptr, symbol_count + 1, sizeof(asymbol *)));
  if (newsyms == nullptr) return false;
  unsigned int n = 0;
  auto is_defined = [](const asymbol *s) {
    return !zel_is_und_section(s->section) && !zel_is_com_section(s->section);
  };
  for (unsigned i = 0; i < symbol_count; ++i) {
    asymbol *const s = symbol_ptr_ptr[i];
    if ((s->flags & SYM_NOT_AT_END) != 0 ||
        (is_defined(s) && ((s->flags & SYM_FUNCTION) != 0 ||
                           (s->flags & (SYM_GLOBAL | SYM_WEAK)) == 0)))
      newsyms[n++] = s;
  }
  for (unsigned i = 0; i < symbol_count; ++i) {
    asymbol *const s = symbol_ptr_ptr[i];
    if ((s->flags & SYM_NOT_AT_END) == 0 && !zel_is_und_section(s->section) &&
        (zel_is_com_section(s->section) ||
         ((s->flags & SYM_FUNCTION) == 0 && (s->flags & (SYM_GLOBAL | SYM_WEAK)) != 0)))
      newsyms[n++] = s;
  }
  *first_undef = static_cast<int>(n);
  for (unsigned i = 0; i < symbol_count; ++i) {
    asymbol *const s = symbol_ptr_ptr[i];
    if ((s->flags & SYM_NOT_AT_END) == 0 && zel_is_und_section(s->section)) newsyms[n++] = s;
  }
  newsyms[n] = nullptr;
  zel_ptr->outsymbols = newsyms;
  zel_ptr->symcount = n;

  unsigned int native_index = 0;
  internal_syment *last_file = nullptr;
  for (unsigned i = 0; i < n; ++i) {
    coff_symbol_type *const coff = coff_symbol_from(newsyms[i]);
    newsyms[i]->udata.i = i;
    if (is_coff_symbol(newsyms[i]) && coff->native != nullptr) {
      combined_entry_type *const s = coff->native;
      if (s->u.syment.n_sclass == C_FILE) {
        if (last_file != nullptr) last_file->n_value = native_index;
        last_file = &s->u.syment;
      } else {
        fixup_symbol_value(zel_ptr, coff, &s->u.syment);
      }
      for (unsigned j = 0; j < s->u.syment.n_numaux + 1u; ++j) s[j].offset = native_index++;
    } else {
      // The record made for a file symbol of another format carries its
      // auxiliary entry: both are counted, as the writer writes them.
      const asymbol *const a = newsyms[i];
      native_index += (a->flags & SYM_FILE) != 0 && !zel_is_und_section(a->section) &&
                              !zel_is_com_section(a->section)
                          ? 2
                          : 1;
    }
  }
  coff_data(zel_ptr)->conv_table_size = static_cast<int>(native_index);
  return true;
}

void coff_mangle_symbols(zel *zel_ptr) {
  const unsigned int symbol_count = zel_ptr->symcount;
  asymbol **const symbol_ptr_ptr = zel_ptr->outsymbols;
  for (unsigned i = 0; i < symbol_count; ++i) {
    coff_symbol_type *const coff = coff_symbol_from(symbol_ptr_ptr[i]);
    if (!is_coff_symbol(symbol_ptr_ptr[i]) || coff->native == nullptr) continue;
    combined_entry_type *const s = coff->native;
    ZEL_ASSERT(s->is_sym);
    if (s->fix_value) {
      s->u.syment.n_value = reinterpret_cast<combined_entry_type *>(s->u.syment.n_value)->offset;
      s->fix_value = 0;
    }
    if (s->fix_line) {
      asection *const out = coff->symbol.section->output_section;
      s->u.syment.n_value = static_cast<zel_vma>(out->line_filepos) +
                            s->u.syment.n_value * coff_backend_info(zel_ptr)->_zel_linesz;
      coff->symbol.section = zel_abs_section_ptr;
      ZEL_ASSERT((coff->symbol.flags & SYM_DEBUGGING) != 0);
      s->fix_line = 0;
    }
    for (unsigned j = 0; j < s->u.syment.n_numaux; ++j) {
      combined_entry_type *const a = s + j + 1;
      auto &x = a->u.auxent.x_sym;
      if (a->fix_tag) {
        x.x_tagndx.l = x.x_tagndx.p->offset;
        a->fix_tag = 0;
      }
      if (a->fix_end) {
        x.x_fcnary.x_fcn.x_endndx.l = x.x_fcnary.x_fcn.x_endndx.p->offset;
        a->fix_end = 0;
      }
      if (a->fix_scnlen) {
        a->u.auxent.x_scn.x_scnlen =
            reinterpret_cast<combined_entry_type *>(a->u.auxent.x_scn.x_scnlen)->offset;
        a->fix_scnlen = 0;
      }
    }
  }
}

namespace {

bool is_standard_section(const asection *sec) {
  return sec >= &_zel_std_section[0] && sec < &_zel_std_section[ZEL_STD_SECTION_COUNT];
}

}  // namespace

int coff_count_linenumbers(zel *azel) {
  int total = 0;
  if (azel->outsymbols == nullptr || azel->symcount == 0) {
    for (asection *s = azel->sections; s != nullptr; s = s->next) total += s->lineno_count;
    return total;
  }
  for (asection *s = azel->sections; s != nullptr; s = s->next) {
    ZEL_ASSERT(s->lineno_count == 0);
    s->lineno_count = 0;
  }
  for (asymbol **p = azel->outsymbols; *p != nullptr; ++p) {
    asymbol *const q_maybe = *p;
    if (!is_coff_symbol(q_maybe)) continue;
    coff_symbol_type *const q = coff_symbol_from(q_maybe);
    if (q->lineno == nullptr || q->symbol.section->owner == nullptr) continue;
    asection *const sec = q->symbol.section->output_section;
    const alent *l = q->lineno;
    do {
      ++total;
      if (sec != nullptr && !is_standard_section(sec)) ++sec->lineno_count;
      ++l;
    } while (l->line_number != 0);
  }
  return total;
}

namespace {

struct debug_string_state {
  asection *section;
  zel_size_type size;
};

bool coff_write_symbol(zel *azel, asymbol *symbol, combined_entry_type *native,
                       zel_vma *written, zel_size_type *string_size_p,
                       debug_string_state *debug) {
  const zel_coff_backend_data *const b = bd(azel);
  internal_syment &s = native->u.syment;
  const unsigned numaux = s.n_numaux;
  const int type = s.n_type;
  const int n_sclass = s.n_sclass;
  if (n_sclass == C_FILE) symbol->flags |= SYM_DEBUGGING;

  if ((symbol->flags & SYM_DEBUGGING) != 0 && zel_is_abs_section(symbol->section))
    s.n_scnum = N_DEBUG;
  else if (zel_is_abs_section(symbol->section))
    s.n_scnum = N_ABS;
  else if (zel_is_und_section(symbol->section))
    s.n_scnum = N_UNDEF;
  else
    s.n_scnum = (symbol->section->output_section != nullptr ? symbol->section->output_section
                                                            : symbol->section)
                    ->target_index;

  if (symbol->name == nullptr) symbol->name = "strange";
  const std::size_t name_length = std::strlen(symbol->name);
  if (n_sclass == C_FILE && numaux > 0) {
    if (b->_zel_coff_force_symnames_in_strings) {
      s._n._n_n._n_zeroes = 0;
      s._n._n_n._n_offset = *string_size_p + 4;
      *string_size_p += 6;
    } else {
      std::memset(s._n._n_name, 0, 8);
      std::memcpy(s._n._n_name, ".file", 5);
    }
    internal_auxent &aux = native[1].u.auxent;
    const std::size_t filnmlen = b->_zel_filnmlen;
    if (b->_zel_coff_long_filenames) {
      if (name_length <= filnmlen) {
        std::memset(aux.x_file.x_fname, 0, sizeof aux.x_file.x_fname);
        std::memcpy(aux.x_file.x_fname, symbol->name, name_length);
      } else {
        aux.x_file.x_n.x_offset = static_cast<long>(*string_size_p + 4);
        aux.x_file.x_n.x_zeroes = 0;
        *string_size_p += name_length + 1;
      }
    } else {
      std::memset(aux.x_file.x_fname, 0, sizeof aux.x_file.x_fname);
      std::memcpy(aux.x_file.x_fname, symbol->name, std::min(name_length, filnmlen));
    }
  } else if (name_length <= 8 && !b->_zel_coff_force_symnames_in_strings) {
    std::memset(s._n._n_name, 0, 8);
    std::memcpy(s._n._n_name, symbol->name, name_length);
  } else if (!b->_zel_coff_symname_in_debug(azel, &s)) {
    s._n._n_n._n_offset = *string_size_p + 4;
    s._n._n_n._n_zeroes = 0;
    *string_size_p += name_length + 1;
  } else {
    if (debug == nullptr || (debug->section == nullptr &&
                             (debug->section = zel_get_section_by_name(azel, ".debug")) == nullptr))
      zel_abort();
    const unsigned prefix = b->_zel_coff_debug_string_prefix_length;
    auto *const buf = static_cast<zel_byte *>(zel_malloc(prefix + name_length + 1));
    if (buf == nullptr) return false;
    if (prefix == 4)
      azel->xvec->zel_putx32(name_length + 1, buf);
    else
      azel->xvec->zel_putx16(name_length + 1, buf);
    std::memcpy(buf + prefix, symbol->name, name_length + 1);
    const file_ptr position = zel_tell(azel);
    if (!zel_set_section_contents(azel, debug->section, buf, static_cast<file_ptr>(debug->size),
                                  prefix + name_length + 1) ||
        zel_seek(azel, position, SEEK_SET) != 0)
      zel_abort();
    std::free(buf);
    s._n._n_n._n_offset = debug->size + prefix;
    s._n._n_n._n_zeroes = 0;
    debug->size += name_length + 1 + prefix;
  }

  const unsigned symesz = b->_zel_symesz;
  void *const buf = zel_alloc(azel, symesz);
  if (buf == nullptr) return false;
  b->_zel_coff_swap_sym_out(azel, &s, buf);
  if (zel_bwrite(buf, symesz, azel) != symesz) return false;
  zel_release(azel, buf);
  if (numaux > 0) {
    const unsigned auxesz = b->_zel_auxesz;
    void *const abuf = zel_alloc(azel, auxesz);
    if (abuf == nullptr) return false;
    for (unsigned j = 0; j < numaux; ++j) {
      b->_zel_coff_swap_aux_out(azel, &native[j + 1].u.auxent, type, n_sclass,
                                static_cast<int>(j), static_cast<int>(numaux), abuf);
      if (zel_bwrite(abuf, auxesz, azel) != auxesz) return false;
    }
    zel_release(azel, abuf);
  }
  symbol->udata.i = *written;
  *written += numaux + 1;
  return true;
}

bool strips_discarded(const zel *azel) {
  const zel_link_info *const info = coff_data(azel)->link_info;
  return info == nullptr || info->rovaz_discarded;
}

// The section number and value a symbol made in memory is written with: its
// output section's target index and its offset there (plus the section's
// address outside PE).
void place_defined_symbol(zel *azel, asymbol *symbol, internal_syment *syment) {
  asection *const out =
      symbol->section->output_section != nullptr ? symbol->section->output_section : symbol->section;
  syment->n_scnum = out->target_index;
  syment->n_value = symbol->value + symbol->section->output_offset;
  if (!coff_data(azel)->pe) syment->n_value += out->vma;
}

bool coff_write_alien_symbol(zel *azel, asymbol *symbol, internal_syment *isym,
                             internal_auxent *iaux, zel_vma *written,
                             zel_size_type *string_size_p, debug_string_state *debug) {
  combined_entry_type dummy[2]{};
  combined_entry_type *const native = dummy;
  native->is_sym = true;
  native[1].is_sym = false;
  native->u.syment.n_type = 0;
  native->u.syment.n_flags = 0;
  native->u.syment.n_numaux = 0;
  if (strips_discarded(azel) && !zel_is_abs_section(symbol->section) &&
      symbol->section->output_section != nullptr &&
      zel_is_abs_section(symbol->section->output_section)) {
    symbol->name = "";
    if (isym != nullptr) std::memset(isym, 0, sizeof *isym);
    return true;
  }
  if (zel_is_und_section(symbol->section) || zel_is_com_section(symbol->section)) {
    native->u.syment.n_scnum = N_UNDEF;
    native->u.syment.n_value = symbol->value;
  } else if ((symbol->flags & SYM_FILE) != 0) {
    native->u.syment.n_scnum = N_DEBUG;
    native->u.syment.n_numaux = 1;
    native->u.syment.n_value = 0;
  } else if ((symbol->flags & SYM_DEBUGGING) != 0) {
    symbol->name = "";
    if (isym != nullptr) std::memset(isym, 0, sizeof *isym);
    return true;
  } else {
    place_defined_symbol(azel, symbol, &native->u.syment);
    if (is_coff_symbol(symbol))
      native->u.syment.n_flags = static_cast<unsigned short>(symbol->the_zel->flags);
  }
  native->u.syment.n_sclass = (symbol->flags & SYM_FILE) != 0    ? C_FILE
                              : (symbol->flags & SYM_LOCAL) != 0 ? C_STAT
                              : (symbol->flags & SYM_WEAK) != 0
                                  ? (coff_data(azel)->pe ? C_NT_WEAK : C_WEAKEXT)
                                  : C_EXT;
  if (!coff_write_symbol(azel, symbol, native, written, string_size_p, debug)) return false;
  if (isym != nullptr) *isym = native->u.syment;
  if (iaux != nullptr && native->u.syment.n_numaux != 0) *iaux = native[1].u.auxent;
  return true;
}

}  // namespace

bool _zel_coff_write_alien_symbol(zel *azel, asymbol *symbol, internal_syment *isym,
                                  internal_auxent *iaux, zel_vma *written,
                                  zel_size_type *string_size) {
  debug_string_state debug{};
  return coff_write_alien_symbol(azel, symbol, isym, iaux, written, string_size, &debug);
}

namespace {

bool coff_write_native_symbol(zel *azel, coff_symbol_type *symbol, zel_vma *written,
                              zel_size_type *string_size_p, debug_string_state *debug) {
  combined_entry_type *const native = symbol->native;
  if (strips_discarded(azel) && !zel_is_abs_section(symbol->symbol.section) &&
      symbol->symbol.section->output_section != nullptr &&
      zel_is_abs_section(symbol->symbol.section->output_section)) {
    symbol->symbol.name = "";
    return true;
  }
  // A copy numbers the sections afresh (without the empty ones): an
  // associative COMDAT names the section it follows by its new number.
  zel *const from = symbol->symbol.the_zel;
  internal_syment &sym = native->u.syment;
  if (from != nullptr && from != azel && zel_family_coff(from) && sym.n_sclass == C_STAT &&
      sym.n_type == 0 && sym.n_numaux != 0 &&
      native[1].u.auxent.x_scn.x_comdat == IMAGE_COMDAT_SELECT_ASSOCIATIVE) {
    const asection *const parent =
        coff_section_from_zel_index(from, native[1].u.auxent.x_scn.x_associated);
    if (parent != nullptr && parent->owner == from && parent->output_section != nullptr &&
        parent->output_section->owner == azel)
      native[1].u.auxent.x_scn.x_associated =
          static_cast<unsigned short>(parent->output_section->target_index);
  }
  alent *lineno = symbol->lineno;
  if (lineno != nullptr && !symbol->done_lineno && symbol->symbol.section->owner != nullptr) {
    asection *const out = symbol->symbol.section->output_section;
    lineno[0].u.offset = *written;
    if (native->u.syment.n_numaux != 0)
      native[1].u.auxent.x_sym.x_fcnary.x_fcn.x_lnnoptr = out->moving_line_filepos;
    unsigned count = 1;
    while (lineno[count].line_number != 0) {
      lineno[count].u.offset += out->vma + symbol->symbol.section->output_offset;
      ++count;
    }
    symbol->done_lineno = true;
    if (!is_standard_section(out))
      out->moving_line_filepos += count * bd(azel)->_zel_linesz;
  }
  return coff_write_symbol(azel, &symbol->symbol, native, written, string_size_p, debug);
}

void null_error_handler(const char *, ...) {}

// The limit below which a name stays in its record, as the record writer
// placed it.
std::size_t name_limit(zel *azel, asymbol *q) {
  const zel_coff_backend_data *const b = bd(azel);
  coff_symbol_type *const c = coff_symbol_from(q);
  const bool native_file = is_coff_symbol(q) && c->native != nullptr &&
                           c->native->u.syment.n_sclass == C_FILE &&
                           c->native->u.syment.n_numaux > 0;
  const bool alien_file = (c->native == nullptr || !is_coff_symbol(q)) && (q->flags & SYM_FILE) != 0;
  if (native_file || alien_file) return b->_zel_filnmlen;
  if (is_coff_symbol(q) && c->native != nullptr &&
      b->_zel_coff_symname_in_debug(azel, &c->native->u.syment))
    return ~std::size_t{0};
  return b->_zel_coff_force_symnames_in_strings ? 0 : 8;
}

}  // namespace

bool coff_write_symbols(zel *azel) {
  const zel_coff_backend_data *const b = bd(azel);
  zel_size_type string_size = 0;
  debug_string_state debug{nullptr, 0};
  if (*b->_zel_coff_long_section_names)
    for (asection *o = azel->sections; o != nullptr; o = o->next) {
      const std::size_t len = std::strlen(o->name);
      if (len > 8) string_size += len + 1;
    }
  if (zel_seek(azel, coff_data(azel)->sym_filepos, SEEK_SET) != 0) return false;
  zel_vma written = 0;
  for (asymbol **p = azel->outsymbols; p != nullptr && *p != nullptr; ++p) {
    asymbol *const symbol = *p;
    coff_symbol_type *const c = coff_symbol_from(symbol);
    if (!is_coff_symbol(symbol) || c->native == nullptr) {
      if (!coff_write_alien_symbol(azel, symbol, nullptr, nullptr, &written, &string_size, &debug))
        return false;
      continue;
    }
    if (b->_zel_coff_classify_symbol != nullptr) {
      const zel_error_handler_type current = zel_set_error_handler(null_error_handler);
      const coff_symbol_classification sym_class =
          b->_zel_coff_classify_symbol(azel, &c->native->u.syment);
      zel_set_error_handler(current);
      unsigned char &n_sclass = c->native->u.syment.n_sclass;
      if ((symbol->flags & SYM_WEAK) != 0)
        n_sclass = coff_data(azel)->pe ? C_NT_WEAK : C_WEAKEXT;
      else if ((symbol->flags & SYM_LOCAL) != 0 && sym_class != COFF_SYMBOL_LOCAL)
        n_sclass = C_STAT;
      else if (((symbol->flags & SYM_GLOBAL) != 0 && sym_class != COFF_SYMBOL_GLOBAL) ||
               n_sclass == C_WEAKEXT)
        n_sclass = C_EXT;
    }
    if (!coff_write_native_symbol(azel, c, &written, &string_size, &debug)) return false;
  }
  coff_data(azel)->raw_syment_count = static_cast<unsigned long>(written);

  zel_byte size_word[4];
  if (string_size != 0) {
    azel->xvec->zel_h_putx32(string_size + 4, size_word);
    if (zel_bwrite(size_word, 4, azel) != 4) return false;
    if (*b->_zel_coff_long_section_names)
      for (asection *o = azel->sections; o != nullptr; o = o->next) {
        const std::size_t len = std::strlen(o->name);
        if (len > 8 && zel_bwrite(o->name, len + 1, azel) != len + 1) return false;
      }
    for (asymbol **p = azel->outsymbols; p != nullptr && *p != nullptr; ++p) {
      asymbol *const q = *p;
      const std::size_t len = std::strlen(q->name);
      const std::size_t limit = name_limit(azel, q);
      if (limit == ~std::size_t{0}) continue;
      coff_symbol_type *const c = coff_symbol_from(q);
      const bool is_file = (is_coff_symbol(q) && c->native != nullptr &&
                            c->native->u.syment.n_sclass == C_FILE &&
                            c->native->u.syment.n_numaux > 0) ||
                           ((c->native == nullptr || !is_coff_symbol(q)) && (q->flags & SYM_FILE) != 0);
      if (is_file && b->_zel_coff_force_symnames_in_strings &&
          zel_bwrite(".file", 6, azel) != 6)
        return false;
      if (is_file && !b->_zel_coff_long_filenames) continue;
      if (len > limit && zel_bwrite(q->name, len + 1, azel) != len + 1) return false;
    }
  } else {
    azel->xvec->zel_h_putx32(4, size_word);
    if (zel_bwrite(size_word, 4, azel) != 4) return false;
  }
  coff_data(azel)->strings_written = true;
  if (debug.section != nullptr)
    ZEL_ASSERT(debug.section->size ==
               ((debug.size + (zel_size_type{1} << debug.section->alignment_power) - 1) &
                ~((zel_size_type{1} << debug.section->alignment_power) - 1)));
  return true;
}

bool coff_write_linenumbers(zel *azel) {
  const zel_coff_backend_data *const b = bd(azel);
  const unsigned linesz = b->_zel_linesz;
  void *const buff = zel_alloc(azel, linesz);
  if (buff == nullptr) return false;
  for (asection *s = azel->sections; s != nullptr; s = s->next) {
    if (s->lineno_count == 0) continue;
    if (zel_seek(azel, s->line_filepos, SEEK_SET) != 0) return false;
    for (asymbol **q = azel->outsymbols; *q != nullptr; ++q) {
      asymbol *const p = *q;
      if (p->section->output_section != s) continue;
      alent *l = p->the_zel->xvec->_get_lineno(p->the_zel, p);
      if (l == nullptr) continue;
      internal_lineno out{};
      out.l_lnno = 0;
      out.l_addr.l_symndx = static_cast<int64_t>(l->u.offset);
      std::memset(buff, 0, linesz);
      b->_zel_coff_swap_lineno_out(azel, &out, buff);
      if (zel_bwrite(buff, linesz, azel) != linesz) return false;
      ++l;
      while (l->line_number != 0) {
        out.l_lnno = l->line_number;
        out.l_addr.l_symndx = static_cast<int64_t>(l->u.offset);
        std::memset(buff, 0, linesz);
        b->_zel_coff_swap_lineno_out(azel, &out, buff);
        if (zel_bwrite(buff, linesz, azel) != linesz) return false;
        ++l;
      }
    }
  }
  zel_release(azel, buff);
  return true;
}

bool zel_coff_set_symbol_class(zel *azel, asymbol *symbol, unsigned int symbol_class) {
  coff_symbol_type *const csym = coff_symbol_from(symbol);
  if (!is_coff_symbol(symbol)) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  if (csym->native == nullptr) {
    auto *const native =
        static_cast<combined_entry_type *>(zel_zalloc(azel, sizeof(combined_entry_type)));
    if (native == nullptr) return false;
    native->is_sym = true;
    native->u.syment.n_type = 0;
    native->u.syment.n_sclass = static_cast<unsigned char>(symbol_class);
    if (zel_is_und_section(symbol->section) || zel_is_com_section(symbol->section)) {
      native->u.syment.n_scnum = N_UNDEF;
      native->u.syment.n_value = symbol->value;
    } else {
      place_defined_symbol(azel, symbol, &native->u.syment);
      native->u.syment.n_flags = static_cast<unsigned short>(symbol->the_zel->flags);
    }
    csym->native = native;
  } else {
    csym->native->u.syment.n_sclass = static_cast<unsigned char>(symbol_class);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Section garbage collection.

asection *_zel_coff_gc_mark_hook(asection *sec, zel_link_info *, internal_reloc *,
                                 zel_link_hash_entry *h, internal_syment *sym) {
  if (h != nullptr) {
    // A PE weak external that nothing defines reaches its default: the
    // section holding it is as used as the weak symbol.
    auto *const ch = reinterpret_cast<coff_link_hash_entry *>(h);
    if (h->type == zel_link_hash_undefweak)
      if (coff_link_hash_entry *const alt = _zel_coff_weak_default(ch)) h = &alt->root;
    switch (h->type) {
      case zel_link_hash_defined:
      case zel_link_hash_defweak:
        return h->u.def.section;
      case zel_link_hash_common:
        return h->u.c.p->section;
      default:
        return nullptr;
    }
  }
  return sym != nullptr ? coff_section_from_zel_index(sec->owner, sym->n_scnum) : nullptr;
}

namespace {

// The sections that one section's relocations reach, put on the work list
// when they were not marked yet.
bool gc_walk_relocs(asection *sec, zel_link_info *info, std::vector<asection *> &work) {
  zel *const owner = sec->owner;
  coff_tdata *const t = coff_data(owner);
  (void)bd(owner)->_zel_coff_slurp_symbol_table(owner);
  internal_reloc *const rels =
      _zel_coff_read_internal_relocs(owner, sec, false, nullptr, false, nullptr);
  if (rels == nullptr) return false;
  auto **const sym_hashes = obj_coff_sym_hashes(owner);
  bool ok = true;
  for (unsigned i = 0; i < sec->reloc_count; ++i) {
    internal_reloc *const rel = rels + i;
    if (rel->r_symndx == -1) continue;
    if (!_zel_coff_check_symndx(owner, rel->r_symndx)) {
      ok = false;
      break;
    }
    asection *target = nullptr;
    coff_link_hash_entry *h = sym_hashes != nullptr ? sym_hashes[rel->r_symndx] : nullptr;
    if (h != nullptr) {
      while (h->root.type == zel_link_hash_indirect || h->root.type == zel_link_hash_warning)
        h = reinterpret_cast<coff_link_hash_entry *>(h->root.u.i.link);
      target = _zel_coff_gc_mark_hook(sec, info, rel, &h->root, nullptr);
    } else if (t->conversion_table != nullptr && t->symbols != nullptr &&
               rel->r_symndx < t->conv_table_size) {
      const unsigned k = t->conversion_table[rel->r_symndx];
      if (k < owner->symcount && t->symbols[k].native != nullptr)
        target = _zel_coff_gc_mark_hook(sec, info, rel, nullptr, &t->symbols[k].native->u.syment);
    }
    if (target == nullptr || target->owner == nullptr || target->gc_mark) continue;
    target->gc_mark = 1;
    if (zel_family_coff(target->owner) && (target->flags & RELOC) != 0 && target->reloc_count != 0)
      work.push_back(target);
  }
  if (coff_section_data(sec) == nullptr || coff_section_data(sec)->relocs != rels) std::free(rels);
  return ok;
}

// Marks a root and everything it reaches; a work list instead of recursion
// keeps long reference chains off the stack.
bool gc_mark(asection *root, zel_link_info *info, std::vector<asection *> &work) {
  root->gc_mark = 1;
  if (!zel_family_coff(root->owner) || (root->flags & RELOC) == 0 || root->reloc_count == 0)
    return true;
  work.assign(1, root);
  while (!work.empty()) {
    asection *const sec = work.back();
    work.pop_back();
    if (!gc_walk_relocs(sec, info, work)) return false;
  }
  return true;
}

bool starts_with(const char *s, const char *prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}


// Associative sections are kept with the section they follow: marked once it
// is, with what they reach (a function's unwind data, its handler).
bool gc_mark_associated(zel_link_info *info, std::vector<asection *> &work) {
  for (bool changed = true; changed;) {
    changed = false;
    for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next) {
      if (sub->xvec->flavour != zel_target_coff_flavour) continue;
      for (asection *o = sub->sections; o != nullptr; o = o->next) {
        if (o->gc_mark) continue;
        const asection *const parent = _zel_coff_associated_section(o);
        if (parent == nullptr || !parent->gc_mark) continue;
        if (!gc_mark(o, info, work)) return false;
        changed = true;
      }
    }
  }
  return true;
}

// A dropped copy takes the sections that follow it along.
void drop_associated(asection *sec) {
  for (asection *o = sec->owner->sections; o != nullptr; o = o->next)
    if (o->output_section != zel_abs_section_ptr && _zel_coff_associated_section(o) == sec) {
      o->output_section = zel_abs_section_ptr;
      drop_associated(o);
    }
}

bool coff_gc_sweep_symbol(zel_link_hash_entry *h, void *) {
  if (h->type == zel_link_hash_warning) h = h->u.i.link;
  if ((h->type == zel_link_hash_defined || h->type == zel_link_hash_defweak) &&
      !h->u.def.section->gc_mark && h->u.def.section->owner != nullptr &&
      (h->u.def.section->owner->flags & DYNAMIC) == 0) {
    reinterpret_cast<coff_link_hash_entry *>(h)->symbol_class = C_HIDDEN;
    h->u.def.section = zel_und_section_ptr;
  }
  return true;
}

}  // namespace

bool zel_coff_gc_sections(zel *, zel_link_info *info) {
  for (zel_sym_chain *sym = info->gc_sym_list; sym != nullptr; sym = sym->next) {
    zel_link_hash_entry *const h = zel_link_hash_lookup(info->hash, sym->name, false, false, false);
    if (h != nullptr &&
        (h->type == zel_link_hash_defined || h->type == zel_link_hash_defweak) &&
        !zel_is_abs_section(h->u.def.section))
      h->u.def.section->flags |= KEEP;
  }
  std::vector<asection *> work;
  // An input of another format is not collected: its sections stay, and
  // what their relocations reach is kept.
  struct foreign_marking {
    zel_link_info *info;
    std::vector<asection *> *work;
  } foreign{info, &work};
  const auto mark_reached = [](void *data, asection *, const arelent *, zel_link_hash_entry *h) {
    auto *const f = static_cast<foreign_marking *>(data);
    if (h == nullptr) return true;
    asection *const target = _zel_coff_gc_mark_hook(nullptr, f->info, nullptr, h, nullptr);
    return target == nullptr || target->owner == nullptr || target->gc_mark ||
           gc_mark(target, f->info, *f->work);
  };
  for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next) {
    if (sub->xvec->flavour == zel_target_coff_flavour || (sub->flags & DYNAMIC) != 0) continue;
    bool loaded = false;
    for (asection *o = sub->sections; o != nullptr; o = o->next) {
      o->gc_mark = 1;
      if ((o->flags & (ALLOC | LOAD)) == (ALLOC | LOAD) && o->size != 0) loaded = true;
    }
    if (loaded)
      _zel_error_handler("%B: warning: --gc-sections keeps every section of an input of another format",
                         sub);
    if (!_zel_link_each_foreign_reloc(sub, info, mark_reached, &foreign)) return false;
  }
  for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next) {
    if (sub->xvec->flavour != zel_target_coff_flavour) continue;
    for (asection *o = sub->sections; o != nullptr; o = o->next) {
      const bool root = ((o->flags & (KEEP | EXCLUDE)) == KEEP) || starts_with(o->name, ".vectors") ||
                        starts_with(o->name, ".ctors") || starts_with(o->name, ".dtors");
      if (root && !o->gc_mark && !gc_mark(o, info, work)) return false;
    }
  }
  if (!gc_mark_associated(info, work)) return false;
  for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next) {
    if (sub->xvec->flavour != zel_target_coff_flavour) continue;
    for (asection *o = sub->sections; o != nullptr; o = o->next) {
      if ((o->flags & (DEBUGGING | LINKER_CREATED)) != 0 || (o->flags & (ALLOC | LOAD | RELOC)) == 0)
        o->gc_mark = 1;
      else if ((starts_with(o->name, ".idata") || starts_with(o->name, ".pdata") ||
                starts_with(o->name, ".xdata") || starts_with(o->name, ".rsrc")) &&
               _zel_coff_associated_section(o) == nullptr)
        o->gc_mark = 1;
      if (o->gc_mark || (o->flags & EXCLUDE) != 0) continue;
      o->flags |= EXCLUDE;
      if (info->print_gc_sections && o->size != 0)
        _zel_error_handler("Removing unused section '%s' in file '%B'", sub, o->name);
    }
  }
  zel_link_hash_traverse(info->hash, coff_gc_sweep_symbol, nullptr);
  return true;
}

// ---------------------------------------------------------------------------
// Link-once and COMDAT sections.

asection *_zel_coff_associated_section(const asection *sec) {
  if (sec->owner == nullptr || !zel_family_coff(sec->owner) || coff_section_data(sec) == nullptr ||
      coff_section_data(sec)->associated <= 0)
    return nullptr;
  asection *const parent = coff_section_from_zel_index(sec->owner, coff_section_data(sec)->associated);
  return parent != nullptr && parent->owner == sec->owner && parent != sec ? parent : nullptr;
}

bool _zel_coff_is_group_section(zel *, const asection *sec) {
  if (sec == nullptr) return false;
  if ((sec->flags & LINK_ONCE) != 0) return true;
  // A COMDAT that allows no duplicates is not link-once, and an associative
  // section follows its parent whatever that is: both are COMDAT sections.
  const coff_section_tdata *const data = coff_section_data(sec);
  return data != nullptr && (data->comdat != nullptr || data->associated > 0);
}

bool _zel_coff_section_already_linked(zel *azel, asection *sec, zel_link_info *info) {
  // An associative section goes where the section it follows went.
  if (const asection *const parent = _zel_coff_associated_section(sec);
      parent != nullptr && parent->output_section == zel_abs_section_ptr) {
    sec->output_section = zel_abs_section_ptr;
    return true;
  }
  if ((sec->flags & LINK_ONCE) == 0 || (sec->flags & GROUP) != 0) return false;
  const char *const name = sec->name;
  const char *key = name;
  const coff_comdat_info *const comdat =
      azel->xvec->flavour == zel_target_coff_flavour && coff_section_data(sec) != nullptr
          ? coff_section_data(sec)->comdat
          : nullptr;
  if (comdat != nullptr) {
    key = comdat->name;
  } else if (std::strncmp(name, ".gnu.linkonce.", 14) == 0) {
    const char *const dot = std::strchr(name + 14, '.');
    if (dot != nullptr) key = dot + 1;
  }
  zel_section_already_linked_hash_entry *const list = zel_section_already_linked_table_lookup(key);
  if (list == nullptr) {
    info->callbacks->einfo("%F%P: already_linked_table: %E\n");
    return false;
  }
  for (zel_section_already_linked *l = list->entry; l != nullptr; l = l->next) {
    asection *const other = l->sec;
    const coff_comdat_info *const other_comdat =
        other->owner->xvec->flavour == zel_target_coff_flavour && coff_section_data(other) != nullptr
            ? coff_section_data(other)->comdat
            : nullptr;
    if (((comdat != nullptr) == (other_comdat != nullptr) && std::strcmp(name, other->name) == 0) ||
        (other->owner->flags & ZEL_PLUGIN) != 0) {
      const bool dropped = _zel_handle_already_linked(sec, l, info);
      if (dropped) drop_associated(sec);
      return dropped;
    }
  }
  if (!zel_section_already_linked_table_insert(list, sec))
    info->callbacks->einfo("%F%P: already_linked_table: %E\n");
  return false;
}
