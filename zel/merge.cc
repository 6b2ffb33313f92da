// Merged sections: constants and strings that several input sections of one
// output section hold are kept once, a string that is the tail of a longer
// one shares its bytes, and every offset into such a section is translated
// to the entry's new place.
#include <algorithm>
#include <cstring>
#include <vector>

#include "elf-zel.h"
#include "libzel-internal.h"
#include "zel-compress.h"
#include "zel-error.h"
#include "zel-sections.h"
#include "zel.h"

struct sec_merge_sec_info;

struct sec_merge_hash_entry {
  zel_hash_entry root;  // the key bytes (not copied) and their hash
  unsigned int len;     // bytes, the terminating entity of a string included
  // Required alignment in bytes; 0 for an entry that no longer stands by
  // itself (a tail of another, or replaced by a more aligned copy).
  unsigned int alignment;
  union {
    zel_size_type index;            // offset in the owning section after merging
    sec_merge_hash_entry *suffix;   // the entry whose tail this one became
  } u;
  sec_merge_sec_info *secinfo;  // owner: the first section that contributed it
  sec_merge_hash_entry *next;
};

struct sec_merge_hash {
  zel_hash_table table;
  zel_size_type size;  // distinct entries
  sec_merge_hash_entry *first;
  sec_merge_hash_entry *last;
  unsigned int entsize;
  bool strings;
};

struct sec_merge_info {
  sec_merge_info *next;
  sec_merge_sec_info *chain;  // circular, at the last added; a plain list once merged
  sec_merge_hash *htab;
};

struct sec_merge_sec_info {
  sec_merge_sec_info *next;
  asection *sec;
  void **psecinfo;
  sec_merge_hash *htab;
  sec_merge_hash_entry *first_str;
  zel_byte contents[1];  // the section's bytes, then one zero entity for strings
};

namespace {

constexpr unsigned int MERGE_HASH_BUCKETS = 16699;
constexpr char MERGE_SOURCE[] = "zel/merge";

bool entity_is_zero(const zel_byte *p, unsigned int entsize) {
  for (unsigned int i = 0; i < entsize; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Mixes one byte into the running hash.
inline unsigned long mix(unsigned long hash, unsigned int c) {
  hash += c + (static_cast<unsigned long>(c) << 17);
  hash ^= hash >> 2;
  return hash;
}

zel_hash_entry *sec_merge_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                       const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zel_hash_entry *>(zel_hash_allocate(table, sizeof(sec_merge_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zel_hash_newfunc(entry, table, string);
  if (entry != nullptr) {
    auto *const ret = reinterpret_cast<sec_merge_hash_entry *>(entry);
    ret->u.suffix = nullptr;
    ret->alignment = 0;
    ret->secinfo = nullptr;
    ret->next = nullptr;
    ret->len = 0;
  }
  return entry;
}

// The entry of the string or constant at `string`.  The bytes are bounded by
// the caller: a string section's contents end in a zero entity.
sec_merge_hash_entry *sec_merge_hash_lookup(sec_merge_hash *table, const char *string,
                                            unsigned int alignment, bool create) {
  const auto *s = reinterpret_cast<const zel_byte *>(string);
  unsigned long hash = 0;
  unsigned int len;
  const unsigned int entsize = table->entsize;
  if (table->strings) {
    unsigned int chars = 0;
    if (entsize == 1) {
      while (s[chars] != 0) hash = mix(hash, s[chars++]);
    } else {
      while (!entity_is_zero(s, entsize)) {
        for (unsigned int i = 0; i < entsize; ++i) hash = mix(hash, s[i]);
        s += entsize;
        ++chars;
      }
    }
    hash += chars + (static_cast<unsigned long>(chars) << 17);
    hash ^= hash >> 2;
    len = (chars + 1) * entsize;
  } else {
    for (unsigned int i = 0; i < entsize; ++i) hash = mix(hash, s[i]);
    len = entsize;
  }

  const unsigned long index = hash % table->table.size;
  for (zel_hash_entry *h = table->table.table[index]; h != nullptr; h = h->next) {
    auto *const e = reinterpret_cast<sec_merge_hash_entry *>(h);
    if (h->hash != hash || e->len != len || std::memcmp(h->string, string, len) != 0) continue;
    if (e->alignment >= alignment) return e;
    if (!create) return nullptr;
    // A copy wanted with a stricter alignment: the old entry stops matching.
    e->len = 0;
    e->alignment = 0;
    break;
  }
  if (!create) return nullptr;

  auto *const e =
      reinterpret_cast<sec_merge_hash_entry *>(zel_hash_insert(&table->table, string, hash));
  if (e == nullptr) return nullptr;
  e->len = len;
  e->alignment = alignment;
  return e;
}

sec_merge_hash_entry *sec_merge_add(sec_merge_hash *tab, const zel_byte *string,
                                    unsigned int alignment, sec_merge_sec_info *secinfo) {
  sec_merge_hash_entry *const entry =
      sec_merge_hash_lookup(tab, reinterpret_cast<const char *>(string), alignment, true);
  if (entry == nullptr) return nullptr;
  if (entry->secinfo == nullptr) {
    ++tab->size;
    entry->secinfo = secinfo;
    if (tab->first == nullptr)
      tab->first = entry;
    else
      tab->last->next = entry;
    tab->last = entry;
  }
  return entry;
}

sec_merge_hash *sec_merge_init(unsigned int entsize, bool strings) {
  auto *const table = static_cast<sec_merge_hash *>(zel_malloc(sizeof(sec_merge_hash)));
  if (table == nullptr) return nullptr;
  if (!zel_hash_table_init_n(&table->table, sec_merge_hash_newfunc, sizeof(sec_merge_hash_entry),
                             MERGE_HASH_BUCKETS)) {
    std::free(table);
    return nullptr;
  }
  table->size = 0;
  table->first = nullptr;
  table->last = nullptr;
  table->entsize = entsize;
  table->strings = strings;
  return table;
}

// Compares two strings from their last characters backwards; a tail of
// another string sorts before it.
int strrevcmp(const sec_merge_hash_entry *a, const sec_merge_hash_entry *b) {
  const auto *s = reinterpret_cast<const zel_byte *>(a->root.string) + a->len;
  const auto *t = reinterpret_cast<const zel_byte *>(b->root.string) + b->len;
  unsigned int l = std::min(a->len, b->len);
  while (l-- > 0) {
    --s;
    --t;
    if (*s != *t) return static_cast<int>(*s) - static_cast<int>(*t);
  }
  return a->len < b->len ? -1 : a->len > b->len ? 1 : 0;
}

// Like `strrevcmp`, first by the length modulo the (common) alignment, so
// that only strings that can share an aligned tail meet.
int strrevcmp_align(const sec_merge_hash_entry *a, const sec_merge_hash_entry *b) {
  const unsigned int ta = a->len % a->alignment;
  const unsigned int tb = b->len % b->alignment;
  if (ta != tb) return ta < tb ? -1 : 1;
  return strrevcmp(a, b);
}

zel_size_type align_up(zel_size_type v, zel_size_type align) {
  return align <= 1 ? v : (v + align - 1) / align * align;
}

// The alignment power the pool gives a section's entries, at most `limit`:
// an unloaded section has no addresses to align, and a larger alignment (a
// damaged one) would only pad the file, so it takes at most 64 KiB.
unsigned int entry_power(const asection *sec, unsigned int limit) {
  return std::min(sec->alignment_power, (sec->flags & ALLOC) != 0 ? limit : 16u);
}

// Enters every constant or string of one section into the pool.
bool record_section(sec_merge_info *sinfo, sec_merge_sec_info *secinfo) {
  asection *const sec = secinfo->sec;
  const unsigned int entsize = sinfo->htab->entsize;
  const zel_byte *const contents = secinfo->contents;
  const zel_byte *const end = contents + sec->size;
  const unsigned int power = entry_power(sec, 31);
  const zel_size_type mask = (zel_size_type{1} << power) - 1;

  if (!sinfo->htab->strings) {
    for (const zel_byte *p = contents; p < end; p += entsize)
      if (sec_merge_add(sinfo->htab, p, 1, secinfo) == nullptr) return false;
    return true;
  }

  bool nul = false;
  const zel_byte *p = contents;
  while (p < end) {
    const zel_size_type off = static_cast<zel_size_type>(p - contents);
    zel_size_type eltalign = off & (~off + 1);  // the lowest set bit
    if (eltalign == 0 || eltalign > mask) eltalign = mask + 1;
    sec_merge_hash_entry *const entry =
        sec_merge_add(sinfo->htab, p, static_cast<unsigned int>(eltalign), secinfo);
    if (entry == nullptr) return false;
    p += entry->len;
    while (p < end && entity_is_zero(p, entsize)) {
      if (!nul && ((p - contents) & mask) == 0) {
        nul = true;
        if (sec_merge_add(sinfo->htab, p, static_cast<unsigned int>(mask + 1), secinfo) == nullptr)
          return false;
      }
      p += entsize;
    }
  }
  return true;
}

// Shares tails, lays the strings out in their owners and drops the entries
// that no longer stand alone from the list.
void merge_strings(sec_merge_info *sinfo) {
  sec_merge_hash *const htab = sinfo->htab;
  const unsigned int entsize = htab->entsize;
  std::vector<sec_merge_hash_entry *> array;
  bool have_array = true;
  try {
    array.reserve(htab->size);
  } catch (...) {
    have_array = false;
  }
  if (have_array) {
    for (sec_merge_hash_entry *e = htab->first; e != nullptr; e = e->next)
      if (e->alignment != 0) array.push_back(e);
  }
  if (!array.empty()) {
    for (sec_merge_hash_entry *e : array) e->len -= entsize;
    const unsigned int align0 = array[0]->alignment;
    bool same = align0 > entsize;
    for (const sec_merge_hash_entry *e : array)
      if (e->alignment != align0) {
        same = false;
        break;
      }
    if (same)
      std::sort(array.begin(), array.end(),
                [](const sec_merge_hash_entry *a, const sec_merge_hash_entry *b) {
                  return strrevcmp_align(a, b) < 0;
                });
    else
      std::sort(array.begin(), array.end(),
                [](const sec_merge_hash_entry *a, const sec_merge_hash_entry *b) {
                  return strrevcmp(a, b) < 0;
                });
    for (sec_merge_hash_entry *e : array) e->len += entsize;

    sec_merge_hash_entry *e = array.back();
    for (std::size_t i = array.size() - 1; i-- > 0;) {
      sec_merge_hash_entry *const c = array[i];
      if (e->alignment >= c->alignment && (e->len - c->len) % c->alignment == 0 &&
          c->len < e->len &&
          std::memcmp(e->root.string + (e->len - c->len), c->root.string, c->len) == 0) {
        c->u.suffix = e;
        c->alignment = 0;
      } else {
        e = c;
      }
    }
  }

  zel_size_type size = 0;
  sec_merge_sec_info *secinfo = nullptr;
  for (sec_merge_hash_entry *e = htab->first; e != nullptr; e = e->next) {
    if (e->alignment == 0) continue;
    if (e->secinfo != secinfo) {
      if (secinfo != nullptr) secinfo->sec->size = size;
      if (e->secinfo->first_str == nullptr) e->secinfo->first_str = e;
      size = 0;
    }
    size = align_up(size, e->alignment);
    e->u.index = size;
    size += e->len;
    secinfo = e->secinfo;
  }
  if (secinfo != nullptr) {
    const unsigned int power = entry_power(secinfo->sec, 63);
    secinfo->sec->size = align_up(size, zel_size_type{1} << power);
  }

  // Out of the list (not out of the table): the tails take their longer
  // string's owner and place.
  sec_merge_hash_entry *prev = nullptr;
  for (sec_merge_hash_entry *e = htab->first; e != nullptr;) {
    sec_merge_hash_entry *const next = e->next;
    if (e->alignment != 0) {
      prev = e;
    } else {
      if (prev == nullptr)
        htab->first = next;
      else
        prev->next = next;
      if (e->len != 0) {
        sec_merge_hash_entry *const longer = e->u.suffix;
        e->secinfo = longer->secinfo;
        e->alignment = longer->alignment;
        e->u.index = longer->u.index + (longer->len - e->len);
      }
    }
    e = next;
  }
  htab->last = prev;
  if (prev != nullptr) prev->next = nullptr;
}

void merge_constants(sec_merge_info *sinfo) {
  sec_merge_sec_info *secinfo = nullptr;
  zel_size_type size = 0;
  for (sec_merge_hash_entry *e = sinfo->htab->first; e != nullptr; e = e->next) {
    if (e->secinfo != secinfo) {
      if (secinfo != nullptr) secinfo->sec->size = size;
      secinfo = e->secinfo;
      if (secinfo->first_str == nullptr) secinfo->first_str = e;
      size = 0;
    }
    size = align_up(size, e->alignment);
    e->u.index = size;
    size += e->len;
  }
  if (secinfo != nullptr) secinfo->sec->size = size;
}

}  // namespace

bool _zel_add_merge_section(zel *output_zel, void **psinfo, asection *sec, void **psecinfo) {
  (void)output_zel;
  // Only the link's regular inputs are offered; a shared library's sections
  // are never merged.
  if ((sec->owner->flags & DYNAMIC) != 0 || (sec->flags & MERGE) == 0)
    _zel_abort(MERGE_SOURCE, __LINE__, "_zel_add_merge_section");

  const zel_size_type size = sec->size;
  const unsigned int entsize = sec->entsize;
  if (size == 0 || (sec->flags & EXCLUDE) != 0 || entsize == 0 || (sec->flags & RELOC) != 0 ||
      sec->reloc_count != 0)
    return true;
  // A trailing part entity would be read past the section's end.
  if (size % entsize != 0) return true;
  if (sec->alignment_power >= 32) return true;
  const zel_size_type align = zel_size_type{1} << sec->alignment_power;
  const bool pow2 = (entsize & (entsize - 1)) == 0;
  if (!((entsize >= align || (pow2 && (sec->flags & STRINGS) != 0)) &&
        (align >= entsize || entsize % align == 0)))
    return true;

  sec_merge_info *sinfo;
  for (sinfo = static_cast<sec_merge_info *>(*psinfo); sinfo != nullptr; sinfo = sinfo->next) {
    if (sinfo->chain == nullptr) continue;
    const asection *const last = sinfo->chain->sec;
    if (((last->flags ^ sec->flags) & (MERGE | STRINGS)) == 0 && last->entsize == entsize &&
        last->alignment_power == sec->alignment_power &&
        last->output_section == sec->output_section)
      break;
  }

  const bool strings = (sec->flags & STRINGS) != 0;
  const zel_size_type extra = strings ? entsize : 0;
  auto *const secinfo = static_cast<sec_merge_sec_info *>(
      zel_alloc(output_zel, sizeof(sec_merge_sec_info) - 1 + size + extra));
  if (secinfo == nullptr) {
    *psecinfo = nullptr;
    return false;
  }
  sec->rawsize = size;
  // A compressed input section (debugging strings) is merged as it reads
  // decompressed.
  zel_byte *contents = secinfo->contents;
  if (!zel_get_full_section_contents(sec->owner, sec, &contents)) {
    *psecinfo = nullptr;
    return false;
  }
  std::memset(secinfo->contents + size, 0, extra);

  if (sinfo == nullptr) {
    sinfo = static_cast<sec_merge_info *>(zel_alloc(output_zel, sizeof(sec_merge_info)));
    if (sinfo == nullptr) {
      *psecinfo = nullptr;
      return false;
    }
    sinfo->htab = sec_merge_init(entsize, strings);
    if (sinfo->htab == nullptr) {
      *psecinfo = nullptr;
      return false;
    }
    sinfo->chain = nullptr;
    sinfo->next = static_cast<sec_merge_info *>(*psinfo);
    *psinfo = sinfo;
  }

  secinfo->sec = sec;
  secinfo->psecinfo = psecinfo;
  secinfo->htab = sinfo->htab;
  secinfo->first_str = nullptr;
  if (sinfo->chain == nullptr) {
    secinfo->next = secinfo;
  } else {
    secinfo->next = sinfo->chain->next;
    sinfo->chain->next = secinfo;
  }
  sinfo->chain = secinfo;
  *psecinfo = secinfo;
  return true;
}

bool _zel_merge_sections(zel *output_zel, zel_link_info *info, void *xsinfo,
                         void (*remove_hook)(zel *, asection *)) {
  (void)info;
  for (auto *sinfo = static_cast<sec_merge_info *>(xsinfo); sinfo != nullptr;
       sinfo = sinfo->next) {
    if (sinfo->chain == nullptr) continue;
    // Cut the circle: the list starts at the first section registered.
    sec_merge_sec_info *first = sinfo->chain->next;
    sinfo->chain->next = nullptr;

    // Sections excluded since they were registered drop out.
    sec_merge_sec_info **link = &first;
    while (*link != nullptr) {
      sec_merge_sec_info *const s = *link;
      if ((s->sec->flags & EXCLUDE) != 0) {
        *s->psecinfo = nullptr;
        if (remove_hook != nullptr) remove_hook(output_zel, s->sec);
        *link = s->next;
      } else {
        link = &s->next;
      }
    }
    sinfo->chain = first;
    if (first == nullptr) continue;

    bool ok = true;
    for (sec_merge_sec_info *s = first; s != nullptr && ok; s = s->next)
      ok = record_section(sinfo, s);
    if (!ok) {
      // The pool is abandoned: its sections keep their own contents.
      for (sec_merge_sec_info *s = first; s != nullptr; s = s->next) *s->psecinfo = nullptr;
      sinfo->chain = nullptr;
      continue;
    }

    if (sinfo->htab->strings)
      merge_strings(sinfo);
    else
      merge_constants(sinfo);

    for (sec_merge_sec_info *s = first; s != nullptr; s = s->next)
      if (s->first_str == nullptr) s->sec->flags |= EXCLUDE | KEEP;
  }
  return true;
}

namespace {

// Writes `count` zero bytes without a buffer sized by the alignment.
bool write_zeros(zel *output_zel, zel_byte **out, zel_size_type count) {
  static const zel_byte zeros[4096] = {};
  if (*out != nullptr) {
    std::memset(*out, 0, count);
    *out += count;
    return true;
  }
  while (count > 0) {
    const zel_size_type n = std::min<zel_size_type>(count, sizeof zeros);
    if (zel_bwrite(zeros, n, output_zel) != n) return false;
    count -= n;
  }
  return true;
}

bool write_bytes(zel *output_zel, zel_byte **out, const void *bytes, zel_size_type count) {
  if (*out != nullptr) {
    std::memcpy(*out, bytes, count);
    *out += count;
    return true;
  }
  return zel_bwrite(bytes, count, output_zel) == count;
}

}  // namespace

bool _zel_write_merged_section(zel *output_zel, asection *sec, void *psecinfo) {
  auto *const secinfo = static_cast<sec_merge_sec_info *>(psecinfo);
  if (secinfo == nullptr) return false;
  if (secinfo->first_str == nullptr) return true;

  asection *const osec = sec->output_section;
  zel_byte *out = nullptr;
  if (zel_get_flavour(output_zel) == zel_target_elf_flavour && osec->used_by_zel != nullptr &&
      elf_section_data(osec)->this_hdr.sh_offset == static_cast<file_ptr>(-1)) {
    // The output section is compressed once the link is done: its bytes are
    // gathered in memory first.
    zel_byte *const gathered = elf_section_data(osec)->this_hdr.contents;
    if (gathered == nullptr || (osec->flags & ELF_COMPRESS) == 0)
      _zel_abort(MERGE_SOURCE, __LINE__, "_zel_write_merged_section");
    out = gathered + sec->output_offset;
  } else if (zel_seek(output_zel, osec->filepos + static_cast<file_ptr>(sec->output_offset),
                      SEEK_SET) != 0) {
    return false;
  }

  zel_size_type off = 0;
  for (const sec_merge_hash_entry *e = secinfo->first_str; e != nullptr && e->secinfo == secinfo;
       e = e->next) {
    const zel_size_type start = align_up(off, e->alignment);
    if (!write_zeros(output_zel, &out, start - off)) return false;
    if (!write_bytes(output_zel, &out, e->root.string, e->len)) return false;
    off = start + e->len;
  }
  if (off < sec->size && !write_zeros(output_zel, &out, sec->size - off)) return false;
  return true;
}

zel_vma _zel_merged_section_offset(zel *output_zel, asection **psec, void *psecinfo,
                                   zel_vma offset) {
  (void)output_zel;
  auto *const secinfo = static_cast<sec_merge_sec_info *>(psecinfo);
  if (secinfo == nullptr) return offset;
  asection *const sec = secinfo->sec;
  if (offset >= sec->rawsize) {
    if (offset > sec->rawsize)
      _zel_error_handler("%s: access beyond end of merged section (%ld)",
                         zel_get_filename(sec->owner), static_cast<long>(offset));
    return secinfo->first_str != nullptr ? sec->size : 0;
  }

  sec_merge_hash *const htab = secinfo->htab;
  const unsigned int entsize = htab->entsize;
  const zel_byte *const contents = secinfo->contents;
  const zel_byte *p;
  if (htab->strings) {
    if (entsize == 1) {
      p = contents + offset;
      while (p > contents && p[-1] != 0) --p;
    } else {
      p = contents + offset / entsize * entsize;
      while (p > contents && !entity_is_zero(p - entsize, entsize)) p -= entsize;
    }
  } else {
    p = contents + offset / entsize * entsize;
  }

  sec_merge_hash_entry *entry =
      sec_merge_hash_lookup(htab, reinterpret_cast<const char *>(p), 0, false);
  zel_signed_vma delta;
  if (entry == nullptr) {
    // Zero padding between strings: it stands for the end of the pool's
    // first string.
    if (!htab->strings || contents[offset] != 0 || htab->first == nullptr) {
      _zel_error_handler("%B(%A+0x%lx): merged section offset has no entry", sec->owner, sec,
                         static_cast<unsigned long>(offset));
      zel_set_error(zel_error_bad_value);
      return offset;
    }
    entry = htab->first;
    const zel_size_type entity_end = offset / entsize * entsize + entsize;
    delta = static_cast<zel_signed_vma>(offset) -
            (static_cast<zel_signed_vma>(entity_end) - static_cast<zel_signed_vma>(entry->len));
  } else {
    delta = static_cast<zel_signed_vma>(offset) - static_cast<zel_signed_vma>(p - contents);
  }
  *psec = entry->secinfo->sec;
  return entry->u.index + static_cast<zel_vma>(delta);
}

void _zel_merge_sections_free(void *xsinfo) {
  for (auto *sinfo = static_cast<sec_merge_info *>(xsinfo); sinfo != nullptr;
       sinfo = sinfo->next) {
    if (sinfo->htab == nullptr) continue;
    zel_hash_table_free(&sinfo->htab->table);
    std::free(sinfo->htab);
    sinfo->htab = nullptr;
  }
}
