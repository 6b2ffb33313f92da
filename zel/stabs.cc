// Stabs merging: the string sections of all inputs become one with each
// string once, repeated header-file blocks are dropped, the entries of
// discarded functions and variables go, and each `.stab` is rewritten
// with its new string indexes.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "elf-zel-more.h"
#include "libzel-internal.h"
#include "zel-error.h"
#include "zel-sections.h"
#include "zel.h"

namespace {

constexpr zel_size_type STABSIZE = 12;
constexpr unsigned int STRDXOFF = 0;
constexpr unsigned int TYPEOFF = 4;
constexpr unsigned int DESCOFF = 6;
constexpr unsigned int VALOFF = 8;

constexpr unsigned char N_HEADER = 0x00;
constexpr unsigned char N_FUN = 0x24;
constexpr unsigned char N_STSYM = 0x26;
constexpr unsigned char N_LCSYM = 0x28;
constexpr unsigned char N_BINCL = 0x82;
constexpr unsigned char N_EINCL = 0xa2;
constexpr unsigned char N_EXCL = 0xc2;

constexpr zel_size_type REMOVED = ~zel_size_type{0};
constexpr std::size_t INCLUDE_BUFFER_STEP = 32768;

struct stab_link_includes_totals {
  stab_link_includes_totals *next;
  zel_vma sum_chars;
  zel_size_type num_chars;
  const char *symb;
};

struct stab_link_includes_entry {
  zel_hash_entry root;
  stab_link_includes_totals *totals;
};

struct stab_excl_list {
  stab_excl_list *next;
  zel_size_type offset;
  zel_vma val;
  unsigned char type;
};

struct stab_section_info {
  stab_excl_list *excls;
  zel_size_type *cumulative_skips;
  zel_size_type stridxs[1];
};

void compute_skips(zel *azel, stab_section_info *secinfo, zel_size_type count) {
  if (secinfo->cumulative_skips == nullptr)
    secinfo->cumulative_skips =
        static_cast<zel_size_type *>(zel_alloc(azel, count * sizeof(zel_size_type)));
  if (secinfo->cumulative_skips == nullptr) return;
  zel_size_type offset = 0;
  for (zel_size_type i = 0; i < count; ++i) {
    secinfo->cumulative_skips[i] = offset;
    if (secinfo->stridxs[i] == REMOVED) offset += STABSIZE;
  }
  if (offset == 0) zel_assert(__FILE__, __LINE__);
}

}  // namespace

zel_hash_entry *stab_link_includes_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                           const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zel_hash_entry *>(
        zel_hash_allocate(table, sizeof(stab_link_includes_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zel_hash_newfunc(entry, table, string);
  if (entry != nullptr) reinterpret_cast<stab_link_includes_entry *>(entry)->totals = nullptr;
  return entry;
}

bool _zel_link_section_stabs(zel *azel, stab_info *sinfo, asection *stabsec,
                             asection *stabstrsec, void **psecinfo,
                             zel_size_type *pstring_offset) {
  if (stabsec->size == 0 || stabstrsec->size == 0) return true;
  if (stabsec->size % STABSIZE != 0) return true;
  if ((stabstrsec->flags & RELOC) != 0) return true;
  if ((stabsec->output_section != nullptr && zel_is_abs_section(stabsec->output_section)) ||
      (stabstrsec->output_section != nullptr && zel_is_abs_section(stabstrsec->output_section)))
    return true;

  bool first = false;
  if (sinfo->stabstr == nullptr) {
    first = true;
    sinfo->strings = _zel_stringtab_init();
    if (sinfo->strings == nullptr) return false;
    if (_zel_stringtab_add(sinfo->strings, "", true, true) == ZEL_STRTAB_NO_INDEX) return false;
    if (!zel_hash_table_init(&sinfo->includes, stab_link_includes_newfunc,
                             sizeof(stab_link_includes_entry)))
      return false;
    sinfo->stabstr = zel_make_section_anyway_with_flags(
        azel, ".stabstr", CONTENTS | READONLY | DEBUGGING | LINKER_CREATED);
    if (sinfo->stabstr == nullptr) return false;
  }

  const zel_size_type count = stabsec->size / STABSIZE;
  auto *const secinfo = static_cast<stab_section_info *>(
      zel_zalloc(azel, sizeof(stab_section_info) + (count - 1) * sizeof(zel_size_type)));
  if (secinfo == nullptr) return false;
  *psecinfo = secinfo;
  stabsec->rawsize = stabsec->size;

  zel_byte *stabbuf = nullptr;
  // One zero byte past the strings ends a last string that has none.
  auto *const stabstrbuf = static_cast<zel_byte *>(zel_zmalloc(stabstrsec->size + 1));
  const auto fail = [&] {
    std::free(stabbuf);
    std::free(stabstrbuf);
    return false;
  };
  if (stabstrbuf == nullptr || !zel_malloc_and_get_section(azel, stabsec, &stabbuf) ||
      !zel_get_section_contents(stabstrsec->owner, stabstrsec, stabstrbuf, 0, stabstrsec->size))
    return fail();

  zel_size_type stroff = 0;
  zel_size_type next_stroff = pstring_offset != nullptr ? *pstring_offset : 0;
  zel_size_type skip = 0;
  std::string symb;
  const zel_byte *const symend = stabbuf + stabsec->size;
  zel_size_type *pstridx = secinfo->stridxs;
  for (const zel_byte *sym = stabbuf; sym < symend; sym += STABSIZE, ++pstridx) {
    if (*pstridx != 0) continue;
    const unsigned char type = sym[TYPEOFF];
    if (type == N_HEADER) {
      stroff = next_stroff;
      next_stroff += azel->xvec->zel_getx32(sym + VALOFF);
      if (pstring_offset != nullptr) *pstring_offset = next_stroff;
      if (!first) {
        *pstridx = REMOVED;
        ++skip;
        continue;
      }
      first = false;
    }

    const zel_size_type symstroff = stroff + azel->xvec->zel_getx32(sym + STRDXOFF);
    if (symstroff >= stabstrsec->size) {
      _zel_error_handler("%B(%A+0x%lx): Stabs entry has invalid string index.", azel, stabsec,
                         static_cast<unsigned long>(sym - stabbuf));
      zel_set_error(zel_error_bad_value);
      return fail();
    }
    const char *const string = reinterpret_cast<const char *>(stabstrbuf + symstroff);
    *pstridx = _zel_stringtab_add(sinfo->strings, string, true, true);
    if (*pstridx == ZEL_STRTAB_NO_INDEX) return fail();

    if (type != N_BINCL) continue;

    // The body of an include block: its names, without type file numbers.
    zel_vma sum_chars = 0;
    symb.clear();
    int nest = 0;
    const zel_size_type *incl_pstridx = pstridx + 1;
    for (const zel_byte *incl_sym = sym + STABSIZE; incl_sym < symend;
         incl_sym += STABSIZE, ++incl_pstridx) {
      if (*incl_pstridx == REMOVED) continue;
      const unsigned char incl_type = incl_sym[TYPEOFF];
      if (incl_type == N_HEADER) break;
      if (incl_type == N_EINCL) {
        if (nest == 0) break;
        --nest;
      } else if (incl_type == N_BINCL) {
        ++nest;
      } else if (nest == 0) {
        const zel_size_type name = stroff + azel->xvec->zel_getx32(incl_sym + STRDXOFF);
        if (name >= stabstrsec->size) continue;
        for (const zel_byte *str = stabstrbuf + name; *str != 0; ++str) {
          if (symb.size() == symb.capacity()) symb.reserve(symb.capacity() + INCLUDE_BUFFER_STEP);
          symb.push_back(static_cast<char>(*str));
          sum_chars += *str;
          if (*str == '(') {
            while (std::isdigit(str[1])) ++str;
          }
        }
      }
    }

    auto *const incl_entry = reinterpret_cast<stab_link_includes_entry *>(
        zel_hash_lookup(&sinfo->includes, string, true, true));
    if (incl_entry == nullptr) return fail();
    stab_link_includes_totals *t = incl_entry->totals;
    for (; t != nullptr; t = t->next)
      if (t->sum_chars == sum_chars && t->num_chars == symb.size() &&
          std::memcmp(t->symb, symb.data(), symb.size()) == 0)
        break;

    auto *const ne = static_cast<stab_excl_list *>(zel_alloc(azel, sizeof(stab_excl_list)));
    if (ne == nullptr) return fail();
    ne->offset = static_cast<zel_size_type>(sym - stabbuf);
    ne->val = sum_chars;
    ne->type = N_BINCL;
    ne->next = secinfo->excls;
    secinfo->excls = ne;

    if (t == nullptr) {
      t = static_cast<stab_link_includes_totals *>(
          zel_hash_allocate(&sinfo->includes, sizeof(stab_link_includes_totals)));
      char *const copy = static_cast<char *>(
          zel_hash_allocate(&sinfo->includes, static_cast<unsigned int>(symb.size() + 1)));
      if (t == nullptr || copy == nullptr) return fail();
      std::memcpy(copy, symb.data(), symb.size());
      t->sum_chars = sum_chars;
      t->num_chars = symb.size();
      t->symb = copy;
      t->next = incl_entry->totals;
      incl_entry->totals = t;
    } else {
      // A body seen before: the block collapses to its (retyped) begin.
      ne->type = N_EXCL;
      nest = 0;
      zel_size_type *rm = pstridx + 1;
      for (const zel_byte *incl_sym = sym + STABSIZE; incl_sym < symend;
           incl_sym += STABSIZE, ++rm) {
        const unsigned char incl_type = incl_sym[TYPEOFF];
        if (incl_type == N_HEADER) break;
        if (incl_type == N_EINCL) {
          if (nest == 0) {
            *rm = REMOVED;
            ++skip;
            break;
          }
          --nest;
        } else if (incl_type == N_BINCL) {
          ++nest;
        } else if (incl_type == N_EXCL) {
          continue;
        } else if (nest == 0 && *rm != REMOVED) {
          *rm = REMOVED;
          ++skip;
        }
      }
    }
  }

  std::free(stabbuf);
  std::free(stabstrbuf);
  stabsec->size = (count - skip) * STABSIZE;
  if (stabsec->size == 0) stabsec->flags |= EXCLUDE | KEEP;
  stabstrsec->flags |= EXCLUDE | KEEP;
  sinfo->stabstr->size = _zel_stringtab_size(sinfo->strings);
  if (skip != 0) compute_skips(azel, secinfo, count);
  return true;
}

bool _zel_discard_section_stabs(zel *azel, asection *stabsec, void *psecinfo,
                                bool (*reloc_symbol_deleted_p)(zel_vma, void *), void *cookie) {
  if (stabsec->size == 0 || stabsec->size % STABSIZE != 0) return false;
  if (stabsec->output_section != nullptr && zel_is_abs_section(stabsec->output_section))
    return false;
  auto *const secinfo = static_cast<stab_section_info *>(psecinfo);
  if (secinfo == nullptr) return false;

  const zel_size_type raw = stabsec->rawsize != 0 ? stabsec->rawsize : stabsec->size;
  const zel_size_type count = raw / STABSIZE;
  auto *const stabbuf = static_cast<zel_byte *>(zel_malloc(raw));
  if (stabbuf == nullptr || !zel_get_section_contents(azel, stabsec, stabbuf, 0, raw)) {
    std::free(stabbuf);
    return false;
  }
  zel_size_type skip = 0;
  int deleting = -1;  // -1 outside a function, 0 in a kept one, 1 in a removed one
  for (zel_size_type i = 0; i < count; ++i) {
    if (secinfo->stridxs[i] == REMOVED) continue;
    const zel_byte *const sym = stabbuf + i * STABSIZE;
    const unsigned char type = sym[TYPEOFF];
    if (type == N_FUN) {
      if (azel->xvec->zel_getx32(sym + STRDXOFF) == 0) {
        if (deleting != 0) {
          secinfo->stridxs[i] = REMOVED;
          ++skip;
        }
        deleting = -1;
        continue;
      }
      deleting = reloc_symbol_deleted_p(i * STABSIZE + VALOFF, cookie) ? 1 : 0;
    }
    if (deleting == 1) {
      secinfo->stridxs[i] = REMOVED;
      ++skip;
    } else if (deleting == -1 && (type == N_STSYM || type == N_LCSYM) &&
               reloc_symbol_deleted_p(i * STABSIZE + VALOFF, cookie)) {
      secinfo->stridxs[i] = REMOVED;
      ++skip;
    }
  }
  std::free(stabbuf);
  stabsec->size -= skip * STABSIZE;
  if (stabsec->size == 0) stabsec->flags |= EXCLUDE | KEEP;
  if (skip == 0) return false;
  compute_skips(azel, secinfo, count);
  return true;
}

bool _zel_write_section_stabs(zel *output_zel, stab_info *sinfo, asection *stabsec,
                              void **psecinfo, zel_byte *contents) {
  auto *const secinfo = static_cast<stab_section_info *>(*psecinfo);
  if (secinfo == nullptr)
    return zel_set_section_contents(output_zel, stabsec->output_section, contents,
                                    static_cast<file_ptr>(stabsec->output_offset), stabsec->size);
  zel *const azel = stabsec->owner;
  const zel_size_type raw = stabsec->rawsize != 0 ? stabsec->rawsize : stabsec->size;
  for (const stab_excl_list *e = secinfo->excls; e != nullptr; e = e->next) {
    if (e->offset + STABSIZE > raw) {
      zel_assert(__FILE__, __LINE__);
      continue;
    }
    contents[e->offset + TYPEOFF] = e->type;
    azel->xvec->zel_putx32(e->val, contents + e->offset + VALOFF);
  }
  zel_byte *tosym = contents;
  for (zel_size_type i = 0; i < raw / STABSIZE; ++i) {
    zel_byte *const sym = contents + i * STABSIZE;
    if (secinfo->stridxs[i] == REMOVED) continue;
    if (tosym != sym) std::memmove(tosym, sym, STABSIZE);
    azel->xvec->zel_putx32(secinfo->stridxs[i], tosym + STRDXOFF);
    if (sym[TYPEOFF] == N_HEADER) {
      if (sym != contents) zel_assert(__FILE__, __LINE__);
      azel->xvec->zel_putx32(_zel_stringtab_size(sinfo->strings), tosym + VALOFF);
      azel->xvec->zel_putx16(stabsec->output_section->size / STABSIZE - 1, tosym + DESCOFF);
    }
    tosym += STABSIZE;
  }
  if (static_cast<zel_size_type>(tosym - contents) != stabsec->size)
    zel_assert(__FILE__, __LINE__);
  return zel_set_section_contents(output_zel, stabsec->output_section, contents,
                                  static_cast<file_ptr>(stabsec->output_offset), stabsec->size);
}

bool _zel_write_stab_strings(zel *output_zel, stab_info *sinfo) {
  asection *const stabstr = sinfo->stabstr;
  if (stabstr == nullptr || sinfo->strings == nullptr) return true;
  if (stabstr->output_section == nullptr || zel_is_abs_section(stabstr->output_section) ||
      (stabstr->flags & EXCLUDE) != 0)
    return true;
  const zel_size_type size = _zel_stringtab_size(sinfo->strings);
  if (!zel_range_fits(stabstr->output_offset, size, stabstr->output_section->size)) {
    // Writing on would overwrite whatever follows the output section.
    zel_assert(__FILE__, __LINE__);
    zel_set_error(zel_error_bad_value);
    return false;
  }
  if (zel_seek(output_zel,
               stabstr->output_section->filepos + static_cast<file_ptr>(stabstr->output_offset),
               SEEK_SET) != 0)
    return false;
  if (!_zel_stringtab_emit(output_zel, sinfo->strings)) return false;
  _zel_stringtab_free(sinfo->strings);
  sinfo->strings = nullptr;
  zel_hash_table_free(&sinfo->includes);
  return true;
}

zel_vma _zel_stab_section_offset(asection *stabsec, void *psecinfo, zel_vma offset) {
  auto *const secinfo = static_cast<stab_section_info *>(psecinfo);
  if (secinfo == nullptr) return offset;
  const zel_size_type raw = stabsec->rawsize != 0 ? stabsec->rawsize : stabsec->size;
  if (offset >= raw) return offset - raw + stabsec->size;
  if (secinfo->cumulative_skips != nullptr) {
    const zel_size_type i = offset / STABSIZE;
    if (secinfo->stridxs[i] == REMOVED) return static_cast<zel_vma>(-1);
    return offset - secinfo->cumulative_skips[i];
  }
  return offset;
}

namespace {
const bool stab_services_installed = [] {
  _zel_elf_reloc_services.stab_section_offset = _zel_stab_section_offset;
  return true;
}();
}  // namespace
