// The generic PE code built for PE32 images.
#include <cwctype>
#include <deque>
#include <set>
#include <string>

#include "peigen.h"

void _zel_pei_swap_sym_in(zel *a, const void *e, void *i) { peigen<pe32_width>::swap_sym_in(a, e, i); }
unsigned _zel_pei_swap_sym_out(zel *a, void *i, void *e) { return peigen<pe32_width>::swap_sym_out(a, i, e); }
void _zel_pei_swap_aux_in(zel *a, const void *e, int t, int c, int x, int n, void *i) { peigen<pe32_width>::swap_aux_in(a, e, t, c, x, n, i); }
unsigned _zel_pei_swap_aux_out(zel *a, void *i, int t, int c, int x, int n, void *e) { return peigen<pe32_width>::swap_aux_out(a, i, t, c, x, n, e); }
void _zel_pei_swap_lineno_in(zel *a, const void *e, void *i) { peigen<pe32_width>::swap_lineno_in(a, e, i); }
unsigned _zel_pei_swap_lineno_out(zel *a, void *i, void *e) { return peigen<pe32_width>::swap_lineno_out(a, i, e); }
void _zel_pei_swap_aouthdr_in(zel *a, const void *e, void *i) { peigen<pe32_width>::swap_aouthdr_in(a, e, i); }
unsigned _zel_pei_swap_aouthdr_out(zel *a, void *i, void *e) { return peigen<pe32_width>::swap_aouthdr_out(a, i, e); }
unsigned _zel_pei_only_swap_filehdr_out(zel *a, void *i, void *e) { return peigen<pe32_width>::only_swap_filehdr_out(a, i, e); }
unsigned _zel_pei_swap_scnhdr_out(zel *a, void *i, void *e) { return peigen<pe32_width>::swap_scnhdr_out(a, i, e); }
CODEVIEW_INFO * _zel_pei_slurp_codeview_record(zel *a, file_ptr w, unsigned long l, CODEVIEW_INFO *c) { return peigen<pe32_width>::slurp_codeview_record(a, w, l, c); }
unsigned _zel_pei_write_codeview_record(zel *a, file_ptr w, const CODEVIEW_INFO *c) { return peigen<pe32_width>::write_codeview_record(a, w, c); }
unsigned _zel_pe_only_swap_filehdr_out(zel *a, void *i, void *e) { return peigen<pe32_width>::only_swap_plain_filehdr_out(a, i, e); }
bool _zel_pe_print_private_zel_data_common(zel *a, void *f) { return peigen<pe32_width>::print_private_zel_data_common(a, f); }
void _zel_pe_print_ce_compressed_pdata(zel *a, void *f) { peigen<pe32_width>::print_ce_compressed_pdata(a, static_cast<FILE *>(f)); }
bool _zel_pe_zel_copy_private_zel_data_common(zel *i, zel *o) { return peigen<pe32_width>::copy_private_zel_data_common(i, o); }
bool _zel_pe_zel_copy_private_section_data(zel *i, asection *is, zel *o, asection *os) { return peigen<pe32_width>::copy_private_section_data(i, is, o, os); }
void _zel_pe_get_symbol_info(zel *a, asymbol *s, symbol_info *r) { peigen<pe32_width>::get_symbol_info(a, s, r); }
bool _zel_pei_final_link_postscript(zel *a, coff_final_link_info *f) { return peigen<pe32_width>::final_link_postscript(a, f); }

// ---------------------------------------------------------------------------
// Resource merge (both widths share it).


namespace {

struct rsrc_entry;
struct rsrc_directory;

struct rsrc_string {
  unsigned len;
  const zel_byte *string;  // the units, inside the section bytes read
};

struct rsrc_leaf {
  zel_vma size;
  zel_vma codepage;
  std::vector<zel_byte> data;
};

struct rsrc_dir_chain {
  unsigned num_entries = 0;
  rsrc_entry *first_entry = nullptr;
  rsrc_entry *last_entry = nullptr;
};

struct rsrc_directory {
  zel_vma characteristics = 0, time = 0, major = 0, minor = 0;
  rsrc_dir_chain names, ids;
  rsrc_entry *entry = nullptr;  // the entry that points here
};

struct rsrc_entry {
  bool is_name = false;
  unsigned id = 0;
  rsrc_string name{0, nullptr};
  bool is_dir = false;
  rsrc_directory *dir = nullptr;
  rsrc_leaf *leaf = nullptr;
  rsrc_entry *next_entry = nullptr;
  rsrc_directory *parent = nullptr;
};

constexpr unsigned RSRC_MAX_LEVELS = 3;

// The trees of one merge: every record lives until the merge is done.
struct rsrc_merge {
  const zel_byte *bytes;
  zel_vma end;  // the size of the section bytes
  std::deque<rsrc_directory> dirs;
  std::deque<rsrc_entry> entries;
  std::deque<rsrc_leaf> leaves;
  zel_vma sizeof_tables_and_entries = 0, sizeof_strings = 0, sizeof_leaves = 0, sizeof_data = 0;
  bool failed = false;  // a sort or merge failure, reported already

  zel_vma get16(zel_vma at) const { return zel_getl16(bytes + at); }
  zel_vma get32(zel_vma at) const { return zel_getl32(bytes + at); }
};

// Where one input's tree is read: its start in the section, the address
// bias of its data, and the directories walked so far (a directory met
// twice is a cycle).
struct rsrc_input {
  zel_vma base;
  zel_vma rva_bias;
  std::set<zel_vma> seen;
};

constexpr zel_vma CORRUPT = ~zel_vma{0};

// The position of a name entry's string, or CORRUPT.
zel_vma name_position(const rsrc_merge &m, const rsrc_input &in, zel_vma word) {
  zel_vma at;
  if ((word & 0x80000000u) != 0) {
    at = in.base + (word & 0x7fffffffu);
  } else {
    if (word < in.rva_bias) return CORRUPT;
    at = in.base + (word - in.rva_bias);
  }
  if (at + 2 >= m.end) return CORRUPT;
  const zel_vma len = m.get16(at);
  // The units lie inside the data too.
  if (len < 1 || len > 256 || at + 2 + 2 * len > m.end) return CORRUPT;
  return at;
}

zel_vma count_directory(rsrc_merge &m, rsrc_input &in, zel_vma pos, unsigned level);

zel_vma count_entry(rsrc_merge &m, rsrc_input &in, zel_vma entry, bool is_name, unsigned level) {
  if (is_name && name_position(m, in, m.get32(entry)) == CORRUPT) return CORRUPT;
  const zel_vma value = m.get32(entry + 4);
  if ((value & 0x80000000u) != 0) {
    const zel_vma sub = in.base + (value & 0x7fffffffu);
    if (sub <= in.base || sub >= m.end) return CORRUPT;
    return count_directory(m, in, sub, level + 1);
  }
  const zel_vma leaf = in.base + value;
  if (leaf + 16 >= m.end) return CORRUPT;
  const zel_vma addr = m.get32(leaf);
  const zel_vma size = m.get32(leaf + 4);
  // Resource data outside the section is corrupt: nothing is read there.
  if (addr < in.rva_bias || in.base + (addr - in.rva_bias) + size > m.end) return CORRUPT;
  return in.base + (addr - in.rva_bias) + size;
}

zel_vma count_directory(rsrc_merge &m, rsrc_input &in, zel_vma pos, unsigned level) {
  // Three levels at most, and no directory twice.
  if (level >= RSRC_MAX_LEVELS || !in.seen.insert(pos).second) return CORRUPT;
  if (pos + 16 >= m.end) return CORRUPT;
  const unsigned num_names = static_cast<unsigned>(m.get16(pos + 12));
  const unsigned num_ids = static_cast<unsigned>(m.get16(pos + 14));
  zel_vma highest = pos;
  zel_vma entry = pos + 16;
  for (unsigned i = 0; i < num_names + num_ids; ++i, entry += 8) {
    if (entry + 8 >= m.end) return CORRUPT;
    const zel_vma extent = count_entry(m, in, entry, i < num_names, level);
    if (extent == CORRUPT) return CORRUPT;
    highest = std::max(highest, extent);
    if (highest >= m.end) break;
  }
  return std::max(highest, entry);
}

rsrc_directory *parse_directory(rsrc_merge &m, rsrc_input &in, zel_vma pos, rsrc_entry *from,
                                unsigned level);

bool parse_entries(rsrc_merge &m, rsrc_input &in, rsrc_dir_chain &chain, bool is_name,
                   zel_vma entries, unsigned count, rsrc_directory *parent, unsigned level) {
  for (unsigned i = 0; i < count; ++i) {
    const zel_vma at = entries + 8 * zel_vma{i};
    if (at + 8 > m.end) return false;
    rsrc_entry &e = m.entries.emplace_back();
    e.is_name = is_name;
    e.parent = parent;
    const zel_vma word = m.get32(at);
    if (is_name) {
      const zel_vma name = name_position(m, in, word);
      if (name == CORRUPT) return false;
      e.name.len = static_cast<unsigned>(m.get16(name));
      e.name.string = m.bytes + name + 2;
    } else {
      e.id = static_cast<unsigned>(word);
    }
    const zel_vma value = m.get32(at + 4);
    if ((value & 0x80000000u) != 0) {
      e.is_dir = true;
      const zel_vma sub = in.base + (value & 0x7fffffffu);
      if (sub <= in.base || sub >= m.end) return false;
      e.dir = parse_directory(m, in, sub, &e, level + 1);
      if (e.dir == nullptr) return false;
    } else {
      const zel_vma leaf = in.base + value;
      if (leaf + 16 > m.end) return false;
      const zel_vma addr = m.get32(leaf);
      rsrc_leaf &l = m.leaves.emplace_back();
      l.size = m.get32(leaf + 4);
      l.codepage = m.get32(leaf + 8);
      if (addr < in.rva_bias || in.base + (addr - in.rva_bias) + l.size > m.end) return false;
      const zel_byte *const from_data = m.bytes + in.base + (addr - in.rva_bias);
      l.data.assign(from_data, from_data + l.size);
      e.leaf = &l;
    }
    if (chain.first_entry == nullptr)
      chain.first_entry = &e;
    else
      chain.last_entry->next_entry = &e;
    chain.last_entry = &e;
    ++chain.num_entries;
  }
  return true;
}

rsrc_directory *parse_directory(rsrc_merge &m, rsrc_input &in, zel_vma pos, rsrc_entry *from,
                                unsigned level) {
  if (level >= RSRC_MAX_LEVELS || pos + 16 > m.end) return nullptr;
  rsrc_directory &d = m.dirs.emplace_back();
  d.characteristics = m.get32(pos);
  d.time = m.get32(pos + 4);
  d.major = m.get16(pos + 8);
  d.minor = m.get16(pos + 10);
  d.entry = from;
  const unsigned num_names = static_cast<unsigned>(m.get16(pos + 12));
  const unsigned num_ids = static_cast<unsigned>(m.get16(pos + 14));
  if (!parse_entries(m, in, d.names, true, pos + 16, num_names, &d, level)) return nullptr;
  if (!parse_entries(m, in, d.ids, false, pos + 16 + 8 * zel_vma{num_names}, num_ids, &d, level))
    return nullptr;
  return &d;
}

// One character of UTF-16 text and the units it took.
std::pair<unsigned, unsigned> decode(const rsrc_string &s, unsigned i) {
  const unsigned u = zel_getl16(s.string + 2 * i);
  if (u >= 0xd800 && u < 0xdc00 && i + 1 < s.len) {
    const unsigned v = zel_getl16(s.string + 2 * (i + 1));
    if (v >= 0xdc00 && v < 0xe000) return {0x10000 + ((u - 0xd800) << 10) + (v - 0xdc00), 2};
  }
  if (u >= 0xd800 && u < 0xe000) return {0xfffd, 1};
  return {u, 1};
}

int compare_names(const rsrc_string &a, const rsrc_string &b) {
  const unsigned n = std::min(a.len, b.len);
  for (unsigned i = 0; i < n;) {
    const auto [ca, na] = decode(a, i);
    const auto [cb, nb] = decode(b, i);
    if (na != nb) return static_cast<int>(na) - static_cast<int>(nb);
    const wint_t la = std::towlower(static_cast<wint_t>(ca));
    const wint_t lb = std::towlower(static_cast<wint_t>(cb));
    if (la != lb) return static_cast<int>(la) - static_cast<int>(lb);
    i += na;
  }
  return static_cast<int>(a.len) - static_cast<int>(b.len);
}

int compare_entries(const rsrc_entry *a, const rsrc_entry *b, bool is_name) {
  if (!is_name) return static_cast<int>(static_cast<int32_t>(a->id - b->id));
  return compare_names(a->name, b->name);
}

// The name of an entry appended to a message: low bytes of the units.
void rsrc_print_name(std::string &out, const rsrc_entry *e) {
  if (e->is_name) {
    for (unsigned i = 0; i < e->name.len; ++i) {
      const char c = static_cast<char>(e->name.string[2 * i]);
      if (c != '\0') out += c;
    }
    return;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", e->id);
  out += buf;
}

const char *type_name(unsigned id) {
  switch (id) {
    case 1: return " (CURSOR)";
    case 2: return " (BITMAP)";
    case 3: return " (ICON)";
    case 4: return " (MENU)";
    case 5: return " (DIALOG)";
    case 6: return " (STRING)";
    case 7: return " (FONTDIR)";
    case 8: return " (FONT)";
    case 9: return " (ACCELERATOR)";
    case 10: return " (RCDATA)";
    case 11: return " (MESSAGETABLE)";
    case 12: return " (GROUP_CURSOR)";
    case 14: return " (GROUP_ICON)";
    case 16: return " (VERSION)";
    case 17: return " (DLGINCLUDE)";
    case 19: return " (PLUGPLAY)";
    case 20: return " (VXD)";
    case 21: return " (ANICURSOR)";
    case 22: return " (ANIICON)";
    case 23: return " (HTML)";
    case 24: return " (MANIFEST)";
    case 240: return " (DLGINIT)";
    case 241: return " (TOOLBAR)";
    default: return "";
  }
}

// "type: ... name: ... lang: ..." of a leaf entry; the whole text, however
// long the names are.
std::string leaf_name(const rsrc_entry *leaf) {
  const rsrc_directory *const dir = leaf->parent;  // the language level
  const rsrc_entry *const name_entry = dir != nullptr ? dir->entry : nullptr;
  const rsrc_directory *const type_dir = name_entry != nullptr ? name_entry->parent : nullptr;
  const rsrc_entry *const type_entry = type_dir != nullptr ? type_dir->entry : nullptr;
  std::string out;
  if (type_entry != nullptr) {
    out += "type: ";
    rsrc_print_name(out, type_entry);
    if (!type_entry->is_name) out += type_name(type_entry->id);
  }
  if (name_entry != nullptr) {
    out += " name: ";
    rsrc_print_name(out, name_entry);
    if (type_entry != nullptr && !type_entry->is_name && type_entry->id == 6 &&
        !name_entry->is_name) {
      char buf[64];
      std::snprintf(buf, sizeof buf, " (resource id range: %d - %d)",
                    (static_cast<int>(name_entry->id) - 1) << 4,
                    (static_cast<int>(name_entry->id) << 4) - 1);
      out += buf;
    }
  }
  out += " lang: ";
  rsrc_print_name(out, leaf);
  return out;
}

bool is_default_manifest(const rsrc_directory *d) {
  return d->names.num_entries == 0 && d->ids.num_entries == 1 && !d->ids.first_entry->is_name &&
         d->ids.first_entry->id == 0;
}

// Merges the sixteen strings of two string-table leaves into `a`.
bool merge_string_tables(rsrc_entry *a, rsrc_entry *b) {
  const std::vector<zel_byte> &da = a->leaf->data;
  const std::vector<zel_byte> &db = b->leaf->data;
  std::vector<std::pair<const zel_byte *, unsigned>> chosen;
  zel_vma pa = 0, pb = 0;
  bool from_b = false;
  for (unsigned i = 0; i < 16; ++i) {
    // Every length and its units lie inside the leaf's data.
    if (pa + 2 > da.size() || pb + 2 > db.size()) return false;
    const unsigned la = zel_getl16(da.data() + pa);
    const unsigned lb = zel_getl16(db.data() + pb);
    if (pa + 2 + 2 * zel_vma{la} > da.size() || pb + 2 + 2 * zel_vma{lb} > db.size()) return false;
    const zel_byte *const sa = da.data() + pa + 2;
    const zel_byte *const sb = db.data() + pb + 2;
    if (la == 0) {
      chosen.emplace_back(sb, lb);
      if (lb != 0) from_b = true;
    } else if (lb == 0 || (la == lb && std::memcmp(sa, sb, 2 * zel_vma{la}) == 0)) {
      chosen.emplace_back(sa, la);
    } else {
      const rsrc_directory *const owner = a->parent;
      if (owner != nullptr && owner->entry != nullptr && !owner->entry->is_name)
        _zel_error_handler(".rsrc merge failure: duplicate string resource: %d",
                           ((static_cast<int>(owner->entry->id) - 1) << 4) + static_cast<int>(i));
      zel_set_error(zel_error_file_truncated);
      return false;
    }
    pa += 2 + 2 * zel_vma{la};
    pb += 2 + 2 * zel_vma{lb};
  }
  if (!from_b) return true;
  std::vector<zel_byte> merged;
  for (const auto &[units, len] : chosen) {
    merged.push_back(static_cast<zel_byte>(len));
    merged.push_back(static_cast<zel_byte>(len >> 8));
    merged.insert(merged.end(), units, units + 2 * zel_vma{len});
  }
  a->leaf->data = std::move(merged);
  a->leaf->size = a->leaf->data.size();
  return true;
}

void fix_last(rsrc_dir_chain &chain) {
  chain.last_entry = chain.first_entry;
  while (chain.last_entry != nullptr && chain.last_entry->next_entry != nullptr)
    chain.last_entry = chain.last_entry->next_entry;
}

void append_chain(rsrc_dir_chain &to, rsrc_dir_chain &from) {
  if (from.first_entry == nullptr) return;
  if (to.first_entry == nullptr)
    to.first_entry = from.first_entry;
  else
    to.last_entry->next_entry = from.first_entry;
  to.last_entry = from.last_entry;
  to.num_entries += from.num_entries;
  from = rsrc_dir_chain{};
}

void sort_entries(rsrc_dir_chain &chain, bool is_name, rsrc_directory *dir);

void merge_directories(rsrc_entry *a, rsrc_entry *b) {
  rsrc_directory *const da = a->dir;
  rsrc_directory *const db = b->dir;
  if (da->characteristics != db->characteristics) {
    _zel_error_handler(".rsrc merge failure: dirs with differing characteristics\n");
    zel_set_error(zel_error_file_truncated);
    return;
  }
  if (da->major != db->major || da->minor != db->minor) {
    _zel_error_handler(".rsrc merge failure: differing directory versions\n");
    zel_set_error(zel_error_file_truncated);
    return;
  }
  for (rsrc_entry *e = db->names.first_entry; e != nullptr; e = e->next_entry) e->parent = da;
  for (rsrc_entry *e = db->ids.first_entry; e != nullptr; e = e->next_entry) e->parent = da;
  append_chain(da->names, db->names);
  append_chain(da->ids, db->ids);
  sort_entries(da->names, true, da);
  sort_entries(da->ids, false, da);
}

// Sorts a chain, merging equal entries; a failure stops this chain where it
// stands.
void sort_entries(rsrc_dir_chain &chain, bool is_name, rsrc_directory *dir) {
  if (chain.num_entries < 2) return;
  bool swapped;
  do {
    swapped = false;
    rsrc_entry **points_to = &chain.first_entry;
    rsrc_entry *entry = *points_to;
    rsrc_entry *next = entry->next_entry;
    while (next != nullptr) {
      const int cmp = compare_entries(entry, next, is_name);
      if (cmp > 0) {
        entry->next_entry = next->next_entry;
        next->next_entry = entry;
        *points_to = next;
        points_to = &next->next_entry;
        next = entry->next_entry;
        swapped = true;
        continue;
      }
      if (cmp < 0) {
        points_to = &entry->next_entry;
        entry = next;
        next = next->next_entry;
        continue;
      }
      // Duplicates.
      bool drop_next = true;
      if (entry->is_dir != next->is_dir) {
        _zel_error_handler(".rsrc merge failure: a directory matches a leaf");
        zel_set_error(zel_error_file_truncated);
        fix_last(chain);
        return;
      }
      if (entry->is_dir) {
        if (!entry->is_name && entry->id == 1 && dir != nullptr && dir->entry != nullptr &&
            !dir->entry->is_name && dir->entry->id == 0x18) {
          if (is_default_manifest(next->dir)) {
            drop_next = true;
          } else if (is_default_manifest(entry->dir)) {
            drop_next = false;
          } else {
            _zel_error_handler(".rsrc merge failure: multiple non-default manifests");
            zel_set_error(zel_error_file_truncated);
            fix_last(chain);
            return;
          }
        } else {
          merge_directories(entry, next);
        }
      } else {
        const rsrc_directory *const owner = entry->parent;
        const rsrc_entry *const name_entry = owner != nullptr ? owner->entry : nullptr;
        const rsrc_directory *const type_dir = name_entry != nullptr ? name_entry->parent : nullptr;
        const rsrc_entry *const type_entry = type_dir != nullptr ? type_dir->entry : nullptr;
        if (!entry->is_name && entry->id == 0 && name_entry != nullptr && !name_entry->is_name &&
            name_entry->id == 1 && type_entry != nullptr && !type_entry->is_name &&
            type_entry->id == 0x18) {
          // A language-neutral default manifest goes silently.
        } else if (type_entry != nullptr && !type_entry->is_name && type_entry->id == 6) {
          if (!merge_string_tables(entry, next)) {
            zel_set_error(zel_error_file_truncated);
            fix_last(chain);
            return;
          }
        } else {
          if (owner == nullptr || name_entry == nullptr || type_dir == nullptr || type_entry == nullptr)
            _zel_error_handler(".rsrc merge failure: duplicate leaf");
          else
            _zel_error_handler(".rsrc merge failure: duplicate leaf: %s", leaf_name(entry).c_str());
          zel_set_error(zel_error_file_truncated);
          fix_last(chain);
          return;
        }
      }
      --chain.num_entries;
      if (drop_next) {
        entry->next_entry = next->next_entry;
        next = entry->next_entry;
      } else {
        *points_to = next;
        entry = next;
        next = next->next_entry;
      }
      if (chain.num_entries < 2) {
        fix_last(chain);
        return;
      }
    }
    chain.last_entry = entry;
  } while (swapped);
  fix_last(chain);
}

void compute_region_sizes(rsrc_merge &m, const rsrc_directory *d) {
  m.sizeof_tables_and_entries += 16;
  for (const rsrc_dir_chain *chain : {&d->names, &d->ids})
    for (const rsrc_entry *e = chain->first_entry; e != nullptr; e = e->next_entry) {
      m.sizeof_tables_and_entries += 8;
      if (e->is_name) m.sizeof_strings += 2 + 2 * zel_vma{e->name.len};
      if (e->is_dir) {
        compute_region_sizes(m, e->dir);
      } else {
        m.sizeof_leaves += 16;
        m.sizeof_data += (e->leaf->data.size() + 7) & ~zel_vma{7};
      }
    }
}

struct rsrc_write_data {
  zel_byte *datastart;
  zel_vma next_table, next_leaf, next_string, next_data;
  zel_vma rva_bias;
};

void write_directory(rsrc_write_data &w, const rsrc_directory *d);

void write_entry(rsrc_write_data &w, zel_vma at, const rsrc_entry *e) {
  if (e->is_name) {
    zel_putl32(w.next_string | 0x80000000u, w.datastart + at);
    zel_putl16(e->name.len, w.datastart + w.next_string);
    std::memcpy(w.datastart + w.next_string + 2, e->name.string, 2 * zel_vma{e->name.len});
    w.next_string += 2 + 2 * zel_vma{e->name.len};
  } else {
    zel_putl32(e->id, w.datastart + at);
  }
  if (e->is_dir) {
    zel_putl32(w.next_table | 0x80000000u, w.datastart + at + 4);
    write_directory(w, e->dir);
  } else {
    zel_putl32(w.next_leaf, w.datastart + at + 4);
    zel_byte *const leaf = w.datastart + w.next_leaf;
    zel_putl32(w.next_data + w.rva_bias, leaf);
    zel_putl32(e->leaf->data.size(), leaf + 4);
    zel_putl32(e->leaf->codepage, leaf + 8);
    zel_putl32(0, leaf + 12);
    w.next_leaf += 16;
    if (!e->leaf->data.empty())
      std::memcpy(w.datastart + w.next_data, e->leaf->data.data(), e->leaf->data.size());
    w.next_data += (e->leaf->data.size() + 7) & ~zel_vma{7};
  }
}

void write_directory(rsrc_write_data &w, const rsrc_directory *d) {
  zel_byte *const table = w.datastart + w.next_table;
  zel_putl32(d->characteristics, table);
  zel_putl32(0, table + 4);
  zel_putl16(d->major, table + 8);
  zel_putl16(d->minor, table + 10);
  zel_putl16(d->names.num_entries, table + 12);
  zel_putl16(d->ids.num_entries, table + 14);
  zel_vma entry = w.next_table + 16;
  w.next_table = entry + 8 * zel_vma{d->names.num_entries + d->ids.num_entries};
  for (const rsrc_dir_chain *chain : {&d->names, &d->ids})
    for (const rsrc_entry *e = chain->first_entry; e != nullptr; e = e->next_entry, entry += 8)
      write_entry(w, entry, e);
}

bool section_kept(const asection *s) {
  if (s->output_section == nullptr) return false;
  return !zel_is_abs_section(s->output_section) || zel_is_abs_section(s) ||
         s->sec_info_type == SEC_INFO_TYPE_MERGE;
}

}  // namespace

void _zel_pe_rsrc_process_section(zel *azel, coff_final_link_info *pfinfo) {
  asection *const sec = zel_get_section_by_name(azel, ".rsrc");
  pe_tdata *const pe = pe_data(azel);
  if (sec == nullptr || sec->rawsize == 0 || pe == nullptr) return;
  const zel_vma size = sec->rawsize;
  std::vector<zel_byte> bytes(size);
  if (!zel_get_section_contents(azel, sec, bytes.data(), 0, size)) return;

  std::vector<zel_vma> sizes;
  for (zel *in = pfinfo->info->input_zels; in != nullptr; in = in->link.next) {
    asection *const rsrc = zel_get_section_by_name(in, ".rsrc");
    // An empty section holds no tree: counted, it would stand for the
    // next input's tree and abandon the merge.
    if (rsrc == nullptr || !section_kept(rsrc) || rsrc->size == 0) continue;
    sizes.push_back(rsrc->size);
  }
  if (sizes.size() < 2) return;

  rsrc_merge m;
  m.bytes = bytes.data();
  m.end = size;
  const zel_vma section_rva = sec->vma - pe->pe_opthdr.ImageBase;
  std::vector<rsrc_input> inputs;
  zel_vma pos = 0;
  zel_vma bias = section_rva;
  for (std::size_t i = 0; i < sizes.size() && pos < m.end; ++i) {
    rsrc_input in{pos, bias, {}};
    const zel_vma extent = count_directory(m, in, pos, 0);
    if (extent == CORRUPT || extent > m.end) {
      _zel_error_handler("%s: .rsrc merge failure: corrupt .rsrc section", azel->filename);
      zel_set_error(zel_error_file_truncated);
      return;
    }
    if (extent - pos > sizes[i]) {
      _zel_error_handler("%s: .rsrc merge failure: unexpected .rsrc size", azel->filename);
      zel_set_error(zel_error_file_truncated);
      return;
    }
    in.seen.clear();
    inputs.push_back(std::move(in));
    pos += sizes[i];
    bias += sizes[i];
  }
  ZEL_ASSERT(inputs.size() == sizes.size());

  std::vector<rsrc_directory *> roots;
  for (rsrc_input &in : inputs) {
    rsrc_directory *const root = parse_directory(m, in, in.base, nullptr, 0);
    if (root == nullptr) return;
    roots.push_back(root);
  }
  rsrc_directory &root = m.dirs.emplace_back();
  root.characteristics = roots[0]->characteristics;
  root.time = roots[0]->time;
  root.major = roots[0]->major;
  root.minor = roots[0]->minor;
  for (rsrc_directory *r : roots) {
    for (rsrc_entry *e = r->names.first_entry; e != nullptr; e = e->next_entry) e->parent = &root;
    for (rsrc_entry *e = r->ids.first_entry; e != nullptr; e = e->next_entry) e->parent = &root;
    append_chain(root.names, r->names);
    append_chain(root.ids, r->ids);
  }
  sort_entries(root.names, true, &root);
  sort_entries(root.ids, false, &root);

  compute_region_sizes(m, &root);
  m.sizeof_strings = (m.sizeof_strings + 7) & ~zel_vma{7};
  const zel_vma total =
      m.sizeof_tables_and_entries + m.sizeof_leaves + m.sizeof_strings + m.sizeof_data;
  zel_vma new_size = (total + 3) & ~zel_vma{3};
  zel_vma align = 512;
  if (coff_data(azel)->link_info != nullptr)
    align = pe->pe_opthdr.FileAlignment != 0 ? pe->pe_opthdr.FileAlignment : 1;
  new_size = (new_size + align - 1) / align * align;
  // The merged tree replaces the inputs' in the room they had.
  if (new_size > sec->size) return;
  std::vector<zel_byte> out(new_size, 0);
  rsrc_write_data w{out.data(), 0, m.sizeof_tables_and_entries,
                    m.sizeof_tables_and_entries + m.sizeof_leaves,
                    m.sizeof_tables_and_entries + m.sizeof_leaves + m.sizeof_strings, section_rva};
  write_directory(w, &root);
  if (!zel_set_section_contents(azel, sec, out.data(), 0, new_size)) return;
  sec->size = new_size;
  sec->rawsize = new_size;
}
