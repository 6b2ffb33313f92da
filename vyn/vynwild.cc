// Wildcard statements: choosing a walker for each, walking the input files
// and their sections, sorting what is selected, and attaching input
// sections to output sections.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "quill/glob.h"
#include "quill/paths.h"
#include "vyn.h"
#include "vynctor.h"
#include "vynlang.h"
#include "vynlex.h"
#include "vynmisc.h"
#include "vynphases.h"
#include "zel-section.h"

lang_output_section_statement_type *default_common_section;
sort_type sort_section = none;
bool map_head_is_link_order;

namespace {

bool wildcardp(const char *pattern) { return std::strpbrk(pattern, "?*[") != nullptr; }

// The length of a pattern's part before its first wildcard character; the
// terminating NUL counts when there is none.
std::size_t fixed_length(const char *pattern) {
  const std::size_t n = std::strcspn(pattern, "?*[");
  return pattern[n] == '\0' ? n + 1 : n;
}

bool is_simple_wild(const char *name) {
  const std::size_t len = std::strcspn(name, "*?[");
  return len >= 4 && name[len] == '*' && name[len + 1] == '\0';
}

const char *archive_name_of(const lang_input_statement_type *f) {
  zel *azel = f->the_zel;
  if (azel != nullptr && azel->my_archive != nullptr) return zel_get_filename(azel->my_archive);
  return f->filename;
}

bool input_statement_is_archive_path(const char *file_spec, const char *sep,
                                     const lang_input_statement_type *f) {
  bool match = false;
  if (sep[1] == '\0' || name_match(sep + 1, f->filename)) {
    const bool is_member = f->the_zel != nullptr && f->the_zel->my_archive != nullptr;
    if ((sep != file_spec) == is_member) {
      match = true;
      if (sep != file_spec) {
        const std::string archive_part(file_spec, sep);
        match = name_match(archive_part.c_str(), zel_get_filename(f->the_zel->my_archive));
      }
    }
  }
  return match;
}

// Whether a pattern's list of excluded files names `file`.
bool excluded_file(const wildcard_list *sec, const lang_input_statement_type *file) {
  for (const name_list *list = sec->spec.exclude_name_list; list != nullptr; list = list->next) {
    const char *p = std::strchr(list->name, link_info.path_separator);
    if (p != nullptr) {
      if (input_statement_is_archive_path(list->name, p, file)) return true;
    } else if (name_match(list->name, file->filename)) {
      return true;
    } else if (file->the_zel != nullptr && file->the_zel->my_archive != nullptr &&
               name_match(list->name, zel_get_filename(file->the_zel->my_archive))) {
      return true;
    }
  }
  return false;
}

// As `unique_section_p`, without its call for the link that names no
// unique section and is not relocatable (it then keeps none apart): this
// is asked of every section that a statement selects.
inline bool kept_apart(const asection *section, const lang_output_section_statement_type *os) {
  return (unique_section_list != nullptr || zel_link_relocatable(&link_info)) &&
         unique_section_p(section, os);
}

// Whether `lang_add_section` discards `section` rather than attach it to
// `output`; a discarded section that no output took is marked so.
inline bool discarded_from(asection *section, const lang_output_section_statement_type *output) {
  const flagword flags = section->flags;
  const bool discard = (flags & EXCLUDE) != 0 ||
                       (output->name[0] == '/' && std::strcmp(output->name, "/DISCARD/") == 0) ||
                       ((flags & DEBUGGING) != 0 && (link_info.rovaz == rovaz_debugger ||
                                                     link_info.rovaz == rovaz_all));
  if (discard && section->output_section == nullptr) section->output_section = zel_abs_section_ptr;
  return discard;
}

constexpr unsigned int max_input_alignment_power = 61;

// What `lang_add_section` does, inline in the walks' attaching.
[[gnu::always_inline]] inline void add_section(lang_statement_list_type *ptr, asection *section,
                                               flag_info *sflag_info,
                                               lang_output_section_statement_type *output) {
  if (discarded_from(section, output)) return;
  flagword flags = section->flags;
  if (sflag_info != nullptr &&
      !link_info.output_zel->xvec->_zel_lookup_section_flags(&link_info, sflag_info, section))
    return;
  if (section->output_section != nullptr) return;
  // An alignment of 2^61 or more (a damaged one) would place the section
  // where no program is loaded and past what file offsets hold; the fast
  // linker refuses it too.
  if (section->alignment_power >= max_input_alignment_power && !zel_link_relocatable(&link_info))
    einfo("%P%F: %B: section `%A' does not fit in output section `%s'\n", section->owner, section,
          output->name);

  flags &= ~NEVER_LOAD;
  if (!zel_link_relocatable(&link_info)) flags &= ~(LINK_ONCE | LINK_DUPLICATES | RELOC);
  switch (output->sectype) {
    case normal_section:
    case overlay_section:
      break;
    case noalloc_section:
      flags &= ~ALLOC;
      break;
    case noload_section:
      flags &= ~::LOAD;
      flags |= NEVER_LOAD;
      if (zel_get_flavour(section->owner) == zel_target_elf_flavour)
        flags &= ~CONTENTS;
      else
        flags &= ~ALLOC;
      break;
  }
  if (output->zel_section == nullptr) init_os(output, flags);
  asection *out = output->zel_section;
  // Read-only survives only when every input is read-only.
  if (!out->linker_has_input) {
    out->flags &= ~READONLY;
    out->flags |= flags & READONLY;
  } else {
    flags &= ~READONLY;
    if (((out->flags ^ flags) & (MERGE | STRINGS)) != 0 ||
        ((flags & MERGE) != 0 && out->entsize != section->entsize)) {
      out->flags &= ~(MERGE | STRINGS);
      flags &= ~(MERGE | STRINGS);
    }
  }
  out->flags |= flags;
  if (!out->linker_has_input) {
    out->linker_has_input = 1;
    out->flags |= flags;
    link_info.output_zel->xvec->_zel_init_private_section_data(section->owner, section,
                                                               link_info.output_zel, out,
                                                               &link_info);
    if ((flags & MERGE) != 0) out->entsize = section->entsize;
  }
  if (section->alignment_power > out->alignment_power)
    out->alignment_power = section->alignment_power;
  section->output_section = out;
  if (!map_head_is_link_order) {
    section->map_head.s = nullptr;
    section->map_tail.s = out->map_tail.s;
    if (out->map_tail.s != nullptr)
      out->map_tail.s->map_head.s = section;
    else
      out->map_head.s = section;
    out->map_tail.s = section;
  }
  lang_input_section_type *n = static_cast<lang_input_section_type *>(stat_alloc(sizeof *n));
  n->header.type = lang_input_section_enum;
  n->header.next = nullptr;
  n->section = section;
  lang_statement_append(ptr, reinterpret_cast<lang_statement_union_type *>(n), &n->header.next);
}

[[gnu::always_inline]] inline void attach_selected(lang_wild_statement_type *ptr, asection *section,
                                                   flag_info *sflag_info, void *output) {
  lang_output_section_statement_type *os = static_cast<lang_output_section_statement_type *>(output);
  if (kept_apart(section, os)) return;
  // The sections that the collector removed come here too, on the collected
  // lines most of them: they are marked without the call.
  if ((section->flags & EXCLUDE) != 0) {
    discarded_from(section, os);
    return;
  }
  add_section(&ptr->children, section, sflag_info, os);
}

void output_section_callback(lang_wild_statement_type *ptr, wildcard_list *, asection *section,
                             flag_info *sflag_info, lang_input_statement_type *, void *output) {
  attach_selected(ptr, section, sflag_info, output);
}

// Attaching, the callback of nearly every selection, is made inline here
// rather than called through the pointer (three calls a section).
[[gnu::always_inline]] inline void walk_wild_consider_section(lang_wild_statement_type *ptr,
                                                              lang_input_statement_type *file,
                                                              asection *s, wildcard_list *sec,
                                                              callback_t callback, void *data) {
  if (sec != nullptr && sec->spec.exclude_name_list != nullptr && excluded_file(sec, file)) return;
  if (callback == output_section_callback)
    attach_selected(ptr, s, ptr->section_flag_list, data);
  else
    callback(ptr, sec, s, ptr->section_flag_list, file, data);
}

// The sections of one input file sorted by name, so that the sections a
// pattern can match are found by searching for the pattern's fixed start
// rather than by visiting every section of the file for every statement.
// `order` keeps the file's own order, which selections follow.  An index
// is rebuilt when the file's list has changed since it was made.
struct named_section {
  // The name's first eight bytes, the first the most significant and zeros
  // past its end: most comparisons are decided here without touching the
  // name, which lies in the file's string table.
  std::uint64_t key;
  const char *name;
  unsigned int position;
};

// The bytes [p, p + 8) and [p, p + 4) as numbers, the first byte the most
// significant.
std::uint64_t big_endian_word(const char *p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return std::endian::native == std::endian::little ? __builtin_bswap64(w) : w;
}
std::uint64_t big_endian_half(const char *p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return std::endian::native == std::endian::little ? __builtin_bswap32(w) : w;
}

// The `n` bytes at `p` (at most eight) as a key, zeros after them, read by
// loads that stay within them.
std::uint64_t key_of_bytes(const char *p, std::size_t n) {
  if (n == 8) return big_endian_word(p);
  if (n >= 4)  // two loads of four, which overlap below eight
    return (big_endian_half(p) << 32) | (big_endian_half(p + n - 4) << (32 - 8 * (n - 4)));
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < n; ++i)
    key |= std::uint64_t{static_cast<unsigned char>(p[i])} << (56 - 8 * i);
  return key;
}

// The first `len` bytes of `name` (at most eight, none past its end) in the
// order a key keeps them.
std::uint64_t name_key(const char *name, std::size_t len) {
  return key_of_bytes(name, strnlen(name, len < 8 ? len : 8));
}

// The mask of a key's first `len` bytes (at most eight).
std::uint64_t key_mask(std::size_t len) {
  return len == 0 ? 0 : ~std::uint64_t{0} << (64 - 8 * (len < 8 ? len : 8));
}

// The bit that a name's start of `len` bytes (1 to 8), as a masked key,
// takes in a file's filter of starts.
constexpr unsigned int start_filter_bits = 512;
unsigned int start_bit(std::uint64_t masked_key, std::size_t len) {
  return static_cast<unsigned int>(((masked_key ^ len) * 0x9e3779b97f4a7c15u) >> 55);
}

struct section_index {
  const zel *owner = nullptr;
  asection *first = nullptr;
  asection *last = nullptr;
  unsigned int count = 0;
  std::vector<asection *> order;
  std::vector<named_section> by_name;
  // Every start of one to eight bytes of the names, hashed: most patterns
  // of a script begin no name of a given file, and a search that this
  // rules out then reads one line instead of the whole binary search's.
  std::uint64_t starts[start_filter_bits / 64] = {};
  // The last four bytes of the names of four or more, hashed: a pattern
  // with a fixed end (`.text.*_unlikely`) is tried against every section
  // of its start unless this rules its end out.
  std::uint64_t ends[start_filter_bits / 64] = {};
};

// The bit that four last bytes, as a number, take in a file's filter of
// ends.
unsigned int end_bit(std::uint64_t last_four) {
  return static_cast<unsigned int>((last_four * 0x9e3779b97f4a7c15u) >> 55);
}

// A section as the index's sort takes it: the name's first sixteen bytes
// as two keys, so that names that share their first eight (".text.f12_"
// and the like, nearly all of a file's) are still ordered without reading
// them.  Only names of sixteen bytes or more that agree in all sixteen are
// compared from their seventeenth byte on.
struct sort_entry {
  std::uint64_t key;
  std::uint64_t key2;
  const char *name;
  unsigned int position;
};

// Inline in the sort (a pointer to it would be called for every
// comparison, 1,600 a file of two hundred sections).
inline bool by_name_then_position(const sort_entry &a, const sort_entry &b) {
  if (a.key != b.key) return a.key < b.key;
  if (a.key2 != b.key2) return a.key2 < b.key2;
  // Equal keys of a name shorter than sixteen bytes are the whole name.
  if ((a.key2 & 0xff) != 0) {
    const int c = std::strcmp(a.name + 16, b.name + 16);
    if (c != 0) return c < 0;
  }
  return a.position < b.position;
}

// A name's first sixteen bytes as the two keys of a `sort_entry`, zeros
// past its end; returns the name's length.
std::size_t sort_keys_of(const char *name, std::uint64_t keys[2]) {
  const std::size_t n = strnlen(name, 16);
  keys[0] = key_of_bytes(name, n < 8 ? n : 8);
  keys[1] = n <= 8 ? 0 : key_of_bytes(name + 8, n - 8);
  return n < 16 ? n : 16 + std::strlen(name + 16);
}

// Sorts `v` by `less`, a strict order under which no two entries are
// equal, taking the runs they already come in: a compiler writes a
// section per function in the source's order, and numbered names
// (".text.f_199" down to ".text.f_0") fall into a few long runs, rising or
// falling, which are merged instead of sorted again.  Runs shorter than
// `min_run` are lengthened by insertion, so that names in no order cost a
// merge sort.  `spare` is room for the merges; the result is left in `v`.
template <typename T, typename Less>
void sort_by_runs(std::vector<T> &v, std::vector<T> &spare, std::vector<std::size_t> &bounds,
                  Less less) {
  // Short: the few names before a long run (".text", a weak definition)
  // would otherwise take a dozen of the run's names by insertion, each
  // moved past all the others.
  constexpr std::size_t min_run = 4;
  const std::size_t n = v.size();
  bounds.clear();
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    if (j < n) {
      if (less(v[j], v[i])) {
        while (j + 1 < n && less(v[j + 1], v[j])) ++j;
        std::reverse(v.begin() + static_cast<std::ptrdiff_t>(i),
                     v.begin() + static_cast<std::ptrdiff_t>(j + 1));
      } else {
        while (j + 1 < n && !less(v[j + 1], v[j])) ++j;
      }
      ++j;
    }
    for (const std::size_t end = std::min(n, i + min_run); j < end; ++j) {
      T moving = v[j];
      std::size_t k = j;
      for (; k > i && less(moving, v[k - 1]); --k) v[k] = v[k - 1];
      v[k] = moving;
    }
    bounds.push_back(i);
    i = j;
  }
  if (bounds.size() < 2) return;
  bounds.push_back(n);
  spare.resize(n);
  // Neighbouring runs merged in pairs, from one buffer to the other, until
  // one is left; `bounds` keeps the starts of the runs and their end.
  while (bounds.size() > 2) {
    std::size_t kept = 0;
    std::size_t r = 0;
    for (; r + 2 < bounds.size(); r += 2) {
      std::merge(v.begin() + static_cast<std::ptrdiff_t>(bounds[r]),
                 v.begin() + static_cast<std::ptrdiff_t>(bounds[r + 1]),
                 v.begin() + static_cast<std::ptrdiff_t>(bounds[r + 1]),
                 v.begin() + static_cast<std::ptrdiff_t>(bounds[r + 2]),
                 spare.begin() + static_cast<std::ptrdiff_t>(bounds[r]), less);
      bounds[kept++] = bounds[r];
    }
    if (r + 1 < bounds.size()) {  // an odd run left over
      std::copy(v.begin() + static_cast<std::ptrdiff_t>(bounds[r]), v.end(),
                spare.begin() + static_cast<std::ptrdiff_t>(bounds[r]));
      bounds[kept++] = bounds[r];
    }
    bounds[kept++] = n;
    bounds.resize(kept);
    v.swap(spare);
  }
}

std::unordered_map<const zel *, section_index> section_indexes;

// The file's index when one was made for its present list of sections,
// else null.
inline const section_index *current_index(const lang_input_statement_type *file) {
  const zel *const azel = file->the_zel;
  const auto *ix = static_cast<const section_index *>(file->section_index);
  if (ix == nullptr || azel == nullptr || ix->owner != azel || ix->first != azel->sections ||
      ix->last != azel->section_last || ix->count != azel->section_count ||
      ix->order.size() != ix->count)
    return nullptr;
  return ix;
}

const section_index &index_of(lang_input_statement_type *file) {
  if (const section_index *current = current_index(file)) return *current;
  zel *const azel = file->the_zel;
  auto *cached = static_cast<section_index *>(file->section_index);
  if (cached == nullptr || cached->owner != azel) {
    cached = &section_indexes[azel];
    cached->owner = azel;
    file->section_index = cached;
  }
  section_index &ix = *cached;
  ix.first = azel->sections;
  ix.last = azel->section_last;
  ix.count = azel->section_count;
  // One buffer serves every file's sort.  The lists are sized at once and
  // written in place: no test of room for each section.
  static std::vector<sort_entry> sorting;
  std::size_t n = 0;
  for (asection *s = azel->sections; s != nullptr; s = s->next) ++n;
  ix.order.resize(n);
  sorting.resize(n);
  std::fill(std::begin(ix.ends), std::end(ix.ends), 0);
  unsigned int position = 0;
  for (asection *s = azel->sections; s != nullptr; s = s->next, ++position) {
    std::uint64_t keys[2];
    const std::size_t len = sort_keys_of(s->name, keys);
    if (len >= 4) {
      const unsigned int bit = end_bit(big_endian_half(s->name + len - 4));
      ix.ends[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    sorting[position] = {keys[0], keys[1], s->name, position};
    ix.order[position] = s;
  }
  static std::vector<sort_entry> merging;
  static std::vector<std::size_t> runs;
  sort_by_runs(sorting, merging, runs,
               [](const sort_entry &a, const sort_entry &b) { return by_name_then_position(a, b); });
  ix.by_name.resize(n);
  for (std::size_t j = 0; j < n; ++j)
    ix.by_name[j] = {sorting[j].key, sorting[j].name, sorting[j].position};
  std::fill(std::begin(ix.starts), std::end(ix.starts), 0);
  for (std::size_t k = 0; k < ix.by_name.size(); ++k) {
    const std::uint64_t key = ix.by_name[k].key;
    // The starts this key shares with the one before it (sorted, so the
    // nearest of all) are in the filter already: after ".text.a1",
    // ".text.a2" adds only its start of eight bytes.
    std::size_t shared = 0;
    if (k != 0) {
      const std::uint64_t differ = ix.by_name[k - 1].key ^ key;
      if (differ == 0) continue;
      shared = static_cast<std::size_t>(__builtin_clzll(differ)) / 8;
    }
    for (std::size_t len = shared + 1; len <= 8; ++len) {
      const unsigned int bit = start_bit(key & key_mask(len), len);
      ix.starts[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
  }
  return ix;
}

}  // namespace

const std::vector<asection *> &input_file_sections(lang_input_statement_type *file) {
  return index_of(file).order;
}

namespace {

// A search of the files' indexes for the names that begin with the first
// `len` bytes of `pattern`, worked out once for all the files searched.
struct start_search {
  const char *pattern;
  std::size_t len;
  std::uint64_t key;
  std::uint64_t mask;
  int filter_bit;  // -1: the filter of starts rules nothing out
};

start_search search_for(const char *pattern, std::size_t len) {
  const std::size_t in_key = len < 8 ? len : 8;
  const std::uint64_t key = name_key(pattern, len);
  return {pattern, len, key, key_mask(in_key),
          in_key != 0 ? static_cast<int>(start_bit(key, in_key)) : -1};
}

// Whether the file's filter of starts lets the search find something.
inline bool may_find(const section_index &ix, const start_search &q) {
  return q.filter_bit < 0 ||
         (ix.starts[q.filter_bit / 64] & (std::uint64_t{1} << (q.filter_bit % 64))) != 0;
}

// The sections that the search finds.
std::pair<const named_section *, const named_section *> sections_beginning(
    const section_index &ix, const start_search &q) {
  const named_section *const begin = ix.by_name.data();
  const named_section *const end = begin + ix.by_name.size();
  if (!may_find(ix, q)) return {end, end};
  // As strncmp(e.name, pattern, len): equal keys mean the name's first
  // bytes are the pattern's, none of them its end.
  auto compare = [&](const named_section &e) {
    const std::uint64_t k = e.key & q.mask;
    if (k != q.key) return k < q.key ? -1 : 1;
    return q.len <= 8 ? 0 : std::strncmp(e.name + 8, q.pattern + 8, q.len - 8);
  };
  const named_section *first = std::partition_point(
      begin, end, [&](const named_section &e) { return compare(e) < 0; });
  const named_section *last = std::partition_point(
      first, end, [&](const named_section &e) { return compare(e) == 0; });
  return {first, last};
}

// The sections whose names begin with the first `len` bytes of `pattern`.
std::pair<const named_section *, const named_section *> sections_beginning(
    const section_index &ix, const char *pattern, std::size_t len) {
  return sections_beginning(ix, search_for(pattern, len));
}

// Adds to `out` the positions of the sections whose names begin with the
// first `len` bytes of `pattern` (are equal to it when `exact`), each with
// `bit`, which stands for the pattern.
void add_candidates(const section_index &ix, const start_search &q, bool exact, std::uint64_t bit,
                    std::vector<std::pair<unsigned int, std::uint64_t>> *out) {
  const auto [first, last] = sections_beginning(ix, q);
  for (const named_section *it = first; it != last; ++it)
    if (!exact || it->name[q.len] == '\0') out->emplace_back(it->position, bit);
}

// A statement's pattern as its candidates are tried against it: the length
// of its part before its first wildcard character (which every candidate
// begins with) and, for a pattern of one `*` between ASCII bytes, the part
// after the star.  Worked out once a walk, not once a candidate.
struct pattern_form {
  const char *pattern;
  std::size_t start;
  const char *tail;  // null unless the pattern has that form
  std::size_t tail_len;
};

pattern_form form_of(const char *pattern) {
  pattern_form f{pattern, std::strcspn(pattern, "?*[\\"), nullptr, 0};
  if (pattern[f.start] == '*') {
    const char *const tail = pattern + f.start + 1;
    const std::size_t tail_len = std::strcspn(tail, "?*[\\");
    bool ascii = true;
    for (std::size_t i = 0; i < f.start + tail_len; ++i)
      ascii &= static_cast<unsigned char>(pattern[i < f.start ? i : i + 1]) < 0x80;
    if (tail[tail_len] == '\0' && ascii) {
      f.tail = tail;
      f.tail_len = tail_len;
    }
  }
  return f;
}

// Whether `name`, which begins with the pattern's fixed start, matches it.
// A pattern of one `*` between ASCII bytes only asks whether the name ends
// with the part after the star (and leaves room for it); an ASCII name that
// does is a match, and a name that does not is none in any locale.
bool matches_from_start(const pattern_form &f, const char *name) {
  if (f.tail != nullptr) {
    const std::size_t len = std::strlen(name);
    if (len < f.start + f.tail_len ||
        std::memcmp(name + len - f.tail_len, f.tail, f.tail_len) != 0)
      return false;
    for (std::size_t i = 0; i < len; ++i)
      if (static_cast<unsigned char>(name[i]) >= 0x80) return name_match(f.pattern, name);
    return true;
  }
  return name_match(f.pattern, name);
}

// Visits the positions in `found` in the file's order, each once, with
// the values found for it joined by `join` (none of them is the value's
// zero).  Many of them (a `.text.*` among a section per function) are put
// in place in a table of the file's `count` positions, which is then read
// in order; a few are sorted.
template <typename T, typename Join, typename Visit>
void in_file_order(std::vector<std::pair<unsigned int, T>> &found, std::size_t count, Join join,
                   Visit visit) {
  if (found.size() * 8 >= count) {
    // No visit walks again: one table serves every call.
    static std::vector<T> at;
    at.assign(count, T{});
    for (const auto &[position, value] : found) at[position] = join(at[position], value);
    for (unsigned int position = 0; position < count; ++position)
      if (at[position] != T{}) visit(position, at[position]);
    return;
  }
  std::sort(found.begin(), found.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
  for (std::size_t i = 0; i < found.size();) {
    const unsigned int position = found[i].first;
    T value{};
    for (; i < found.size() && found[i].first == position; ++i) value = join(value, found[i].second);
    visit(position, value);
  }
}

// Every section of the file, each against every pattern in turn, as the
// statement lists them.
void walk_all_sections(lang_wild_statement_type *ptr, lang_input_statement_type *file,
                       callback_t cb, void *data) {
  for (asection *s = file->the_zel->sections; s != nullptr; s = s->next) {
    wildcard_list *sec = ptr->section_list;
    if (sec == nullptr) {
      cb(ptr, sec, s, ptr->section_flag_list, file, data);
      continue;
    }
    for (; sec != nullptr; sec = sec->next) {
      if (sec->spec.name == nullptr || name_match(sec->spec.name, s->name))
        walk_wild_consider_section(ptr, file, s, sec, cb, data);
    }
  }
}

// The same visit in the same order, limited to the sections whose names
// begin with some pattern's part before its first wildcard character: no
// other section can match.  A pattern with no such part (or no pattern)
// needs every section.
// What the general walk of the last statement it walked worked out of the
// statement's patterns, kept for the statement's next file: each pattern's
// form, the search for its fixed start, and the bit of its end in the
// files' filters of ends (-1 when none is tried); forgotten whenever a
// statement is given its walk.
struct general_pattern {
  pattern_form form;
  start_search search;
  int end_bit;
};
struct {
  const lang_wild_statement_type *statement = nullptr;
  bool every_section = false;  // some pattern has no fixed start
  std::vector<general_pattern> patterns;
} general_patterns;

void walk_wild_section_general(lang_wild_statement_type *ptr, lang_input_statement_type *file,
                               void *callback, void *data) {
  callback_t cb = reinterpret_cast<callback_t>(callback);
  if (ptr->section_list == nullptr) return walk_all_sections(ptr, file, cb, data);
  if (general_patterns.statement != ptr) {
    general_patterns.patterns.clear();
    general_patterns.every_section = false;
    for (wildcard_list *sec = ptr->section_list; sec != nullptr; sec = sec->next) {
      const pattern_form form = sec->spec.name != nullptr ? form_of(sec->spec.name) : pattern_form{};
      if (sec->spec.name == nullptr || form.start == 0) {
        general_patterns.every_section = true;
        break;
      }
      const int end = form.tail != nullptr && form.tail_len >= 4
                          ? static_cast<int>(end_bit(
                                big_endian_half(form.tail + form.tail_len - 4)))
                          : -1;
      general_patterns.patterns.push_back({form, search_for(form.pattern, form.start), end});
    }
    general_patterns.statement = ptr;
  }
  if (general_patterns.every_section) return walk_all_sections(ptr, file, cb, data);
  const std::vector<general_pattern> &patterns = general_patterns.patterns;
  // No callback walks again: the list of candidates is kept from one walk
  // to the next.
  static std::vector<std::pair<unsigned int, std::uint64_t>> candidates;
  candidates.clear();
  const section_index &ix = index_of(file);
  // Each candidate carries the patterns whose fixed start it begins with:
  // no other pattern can match it.  Such a start is all of a plain
  // pattern (the candidate is then its name) and of one whose only
  // wildcard is a final `*`, which then matches without being tried.
  // Past 64 patterns every candidate is tried against every pattern.
  const bool by_bits = patterns.size() <= 64;
  const auto bit_of = [by_bits](unsigned int k) {
    return by_bits ? std::uint64_t{1} << k : ~std::uint64_t{0};
  };
  std::uint64_t matched_by_start = 0;
  for (unsigned int n = 0; n < patterns.size(); ++n) {
    const char *name = patterns[n].form.pattern;
    const std::size_t len = patterns[n].form.start;
    if (by_bits && (name[len] == '\0' || (name[len] == '*' && name[len + 1] == '\0')))
      matched_by_start |= bit_of(n);
    const int end = patterns[n].end_bit;
    if (end >= 0 && (ix.ends[end / 64] & (std::uint64_t{1} << (end % 64))) == 0) continue;
    add_candidates(ix, patterns[n].search, name[len] == '\0', bit_of(n), &candidates);
  }
  in_file_order(
      candidates, ix.order.size(), [](std::uint64_t a, std::uint64_t b) { return a | b; },
      [&](unsigned int position, std::uint64_t found) __attribute__((always_inline)) {
        asection *s = ix.order[position];
        unsigned int k = 0;
        for (wildcard_list *sec = ptr->section_list; sec != nullptr; sec = sec->next, ++k) {
          const std::uint64_t bit = bit_of(k);
          if ((found & bit) == 0) continue;
          if ((matched_by_start & bit) != 0 || matches_from_start(patterns[k].form, s->name))
            walk_wild_consider_section(ptr, file, s, sec, cb, data);
        }
      });
}

// The searches of the last statement that `walk_specs` walked, each with
// its pattern and whether the pattern is a plain name; forgotten whenever
// a statement is given its walk.
struct spec_search {
  start_search search;
  wildcard_list *sec;
  bool exact;
};
struct {
  const lang_wild_statement_type *statement = nullptr;
  std::vector<spec_search> list;
} spec_searches;

// Statements whose patterns are plain names and names followed by one
// trailing `*`, none the start of another: a section matches at most one
// of them, and the names that begin with a pattern's bytes before its `*`
// (or equal a plain one) are exactly its matches.  A name that more than
// one section of the file bears takes the general walk.
// The searches of a statement that `walk_specs` walks.  A statement walks
// every file in turn: they are worked out at its first file.
const std::vector<spec_search> &searches_of(lang_wild_statement_type *ptr) {
  if (spec_searches.statement != ptr) {
    spec_searches.list.clear();
    for (wildcard_list *sec = ptr->section_list; sec != nullptr; sec = sec->next) {
      const char *name = sec->spec.name;
      const std::size_t len = std::strcspn(name, "*?[");
      const bool exact = name[len] == '\0';
      spec_searches.list.push_back({search_for(name, exact ? len + 1 : len), sec, exact});
    }
    spec_searches.statement = ptr;
  }
  return spec_searches.list;
}

// Whether the file's filter of starts rules out every search: most
// statements find nothing in most files, which this tells before any
// search is made.
// Inline at each file of the walk, where the call would cost more than the
// test.
[[gnu::always_inline]] inline bool rules_out(const section_index &ix,
                                             const std::vector<spec_search> &searches) {
  for (const spec_search &q : searches)
    if (may_find(ix, q.search)) return false;
  return true;
}

void walk_specs(lang_wild_statement_type *ptr, lang_input_statement_type *file, void *callback,
                void *data) {
  callback_t cb = reinterpret_cast<callback_t>(callback);
  const section_index &ix = index_of(file);
  if (rules_out(ix, searches_of(ptr))) return;
  const std::vector<spec_search> &searches = searches_of(ptr);
  // At most four patterns: the walk is chosen only then.
  std::pair<const named_section *, const named_section *> ranges[4];
  if (searches.size() > 4) return walk_wild_section_general(ptr, file, callback, data);
  std::size_t total = 0;
  for (std::size_t k = 0; k < searches.size(); ++k) {
    ranges[k] = sections_beginning(ix, searches[k].search);
    const std::size_t found = static_cast<std::size_t>(ranges[k].second - ranges[k].first);
    if (searches[k].exact && found > 1) return walk_wild_section_general(ptr, file, callback, data);
    total += found;
  }
  const std::size_t count = ix.order.size();
  // Inline where it is called, once a section: a call would save and
  // restore more registers than marking a removed section takes.
  const auto visit = [&](unsigned int position, wildcard_list *sec)
                         __attribute__((always_inline)) {
    walk_wild_consider_section(ptr, file, ix.order[position], sec, cb, data);
  };
  if (total * 8 >= count) {
    // A section matches one pattern at most: each is put in its place in a
    // table of the file's order, without the list of pairs between.
    static std::vector<wildcard_list *> at;
    at.assign(count, nullptr);
    for (std::size_t k = 0; k < searches.size(); ++k)
      for (const named_section *it = ranges[k].first; it != ranges[k].second; ++it)
        at[it->position] = searches[k].sec;
    for (unsigned int position = 0; position < count; ++position)
      if (at[position] != nullptr) visit(position, at[position]);
    return;
  }
  static std::vector<std::pair<unsigned int, wildcard_list *>> found;  // as the general walk's
  found.clear();
  for (std::size_t k = 0; k < searches.size(); ++k)
    for (const named_section *it = ranges[k].first; it != ranges[k].second; ++it)
      found.emplace_back(it->position, searches[k].sec);
  in_file_order(found, count, [](wildcard_list *, wildcard_list *sec) { return sec; }, visit);
}

void walk_wild_file(lang_wild_statement_type *s, lang_input_statement_type *f, callback_t callback,
                    void *data) {
  if (f->flags.just_syms || f->the_zel == nullptr) return;
  if (f->the_zel->format != zel_archive) {
    s->walk_wild_section_handler(s, f, reinterpret_cast<void *>(callback), data);
    return;
  }
  for (zel *member = zel_openr_next_archived_file(f->the_zel, nullptr); member != nullptr;
       member = zel_openr_next_archived_file(f->the_zel, member)) {
    if (member->usrdata != nullptr) {
      lang_input_statement_type *m = static_cast<lang_input_statement_type *>(member->usrdata);
      if (!m->flags.just_syms)
        s->walk_wild_section_handler(s, m, reinterpret_cast<void *>(callback), data);
    }
  }
}

bool is_member(const lang_input_statement_type *f) {
  return f->the_zel != nullptr && f->the_zel->my_archive != nullptr;
}

unsigned long init_priority(const char *name) {
  auto number = [](const char *p, unsigned long *out) {
    if (*p < '0' || *p > '9') return false;
    unsigned long v = 0;
    for (; *p != '\0'; ++p) {
      if (*p < '0' || *p > '9') return false;
      v = v * 10 + static_cast<unsigned long>(*p - '0');
      if (v > 0xffffffffUL) return false;
    }
    *out = v;
    return true;
  };
  unsigned long n = 0;
  if (std::strncmp(name, ".init_array.", 12) == 0 || std::strncmp(name, ".fini_array.", 12) == 0) {
    if (number(name + 12, &n)) return n;
  } else if (std::strncmp(name, ".ctors.", 7) == 0 || std::strncmp(name, ".dtors.", 7) == 0) {
    if (number(name + 7, &n) && n <= 65535) return 65535 - n;
  }
  return 0;
}

int compare_section(sort_type sort, const asection *asec, const asection *bsec) {
  int ret = 0;
  switch (sort) {
    case by_init_priority: {
      const unsigned long ap = init_priority(asec->name);
      const unsigned long bp = init_priority(bsec->name);
      if (ap != 0 && bp != 0 && ap != bp) return ap < bp ? -1 : 1;
      return std::strcmp(asec->name, bsec->name);
    }
    case by_alignment_name:
      ret = static_cast<int>(bsec->alignment_power) - static_cast<int>(asec->alignment_power);
      if (ret != 0) return ret;
      return std::strcmp(asec->name, bsec->name);
    case by_name:
      return std::strcmp(asec->name, bsec->name);
    case by_name_alignment:
      ret = std::strcmp(asec->name, bsec->name);
      if (ret != 0) return ret;
      return static_cast<int>(bsec->alignment_power) - static_cast<int>(asec->alignment_power);
    case by_alignment:
      return static_cast<int>(bsec->alignment_power) - static_cast<int>(asec->alignment_power);
    default:
      vyn_abort(__FILE__, __LINE__, __func__);
  }
}

bool pattern_sorts(const wildcard_list *sec) {
  return sec != nullptr && sec->spec.sorted != none && sec->spec.sorted != by_none;
}

// Where a selected section goes among those already selected: by the
// archive and file names when file names are sorted, then by the pattern's
// sort.  Negative: the new one belongs before the existing one.
int compare_placement(const lang_wild_statement_type *wild, const wildcard_list *sec,
                      const asection *a, const lang_input_statement_type *fa, const asection *b,
                      const lang_input_statement_type *fb) {
  if (wild->filenames_sorted) {
    int i = filename_cmp(archive_name_of(fa), archive_name_of(fb));
    if (i == 0 && (is_member(fa) || is_member(fb)))
      i = filename_cmp(fa->filename, fb->filename);
    if (i != 0) return i;
  }
  if (pattern_sorts(sec)) return compare_section(sec->spec.sorted, a, b);
  return 0;
}

struct selected_section {
  asection *section;
  lang_input_statement_type *file;
  wildcard_list *sec;
};

// What a sorting walk collects: every selection in order of arrival, then
// sorted stably, which gives the order that inserting each one before the
// first greater one would give, without the search per section.
struct sorting_collector {
  lang_output_section_statement_type *os;
  std::vector<selected_section> selected;
};

void sorting_callback(lang_wild_statement_type *, wildcard_list *sec, asection *section,
                      flag_info *, lang_input_statement_type *file, void *data) {
  sorting_collector *c = static_cast<sorting_collector *>(data);
  if (kept_apart(section, c->os)) return;
  c->selected.push_back({section, file, sec});
}

// Whether one sort applies to every selection of the statement, so that a
// stable sort gives the placement.
bool uniform_sort(const lang_wild_statement_type *w) {
  const wildcard_list *first = w->section_list;
  for (const wildcard_list *sec = first; sec != nullptr; sec = sec->next)
    if (pattern_sorts(sec) != pattern_sorts(first) ||
        (pattern_sorts(sec) && sec->spec.sorted != first->spec.sorted))
      return false;
  return true;
}

// Insertion one by one before the first greater statement: the form for a
// statement whose patterns sort differently.
void insert_sorted(lang_wild_statement_type *wild, const selected_section &n,
                   lang_output_section_statement_type *os) {
  lang_statement_list_type list;
  lang_list_init(&list);
  lang_add_section(&list, n.section, wild->section_flag_list, os);
  if (list.head == nullptr) return;
  const bool sorts = wild->filenames_sorted || pattern_sorts(n.sec);
  lang_statement_union_type **slot = &wild->children.head;
  if (sorts) {
    for (; *slot != nullptr; slot = &(*slot)->header.next) {
      if ((*slot)->header.type != lang_input_section_enum) continue;
      asection *existing = (*slot)->input_section.section;
      lang_input_statement_type *ef =
          static_cast<lang_input_statement_type *>(existing->owner->usrdata);
      if (ef == nullptr) continue;
      if (compare_placement(wild, n.sec, n.section, n.file, existing, ef) < 0) break;
    }
  } else {
    slot = wild->children.tail;
  }
  *list.tail = *slot;
  if (*slot == nullptr) wild->children.tail = list.tail;
  *slot = list.head;
}

void wild(lang_wild_statement_type *s, lang_output_section_statement_type *output) {
  const wildcard_list *sec = s->handler_data[0];
  const bool fast = s->walk_wild_section_handler != walk_wild_section_general && sec != nullptr &&
                    sec->spec.sorted == by_name && !s->filenames_sorted;
  const bool sorting =
      s->filenames_sorted || [s]() {
        for (const wildcard_list *p = s->section_list; p != nullptr; p = p->next)
          if (pattern_sorts(p)) return true;
        return false;
      }();
  if (fast || sorting) {
    sorting_collector c{output, {}};
    walk_wild(s, sorting_callback, &c);
    if (fast || uniform_sort(s)) {
      std::stable_sort(c.selected.begin(), c.selected.end(),
                       [s, fast](const selected_section &a, const selected_section &b) {
                         if (fast) return compare_section(by_name, a.section, b.section) < 0;
                         return compare_placement(s, a.sec, a.section, a.file, b.section,
                                                  b.file) < 0;
                       });
      for (const selected_section &n : c.selected)
        lang_add_section(&s->children, n.section, fast ? nullptr : s->section_flag_list, output);
    } else {
      for (const selected_section &n : c.selected) insert_sorted(s, n, output);
    }
  } else {
    walk_wild(s, output_section_callback, output);
  }
  if (default_common_section == nullptr)
    for (const wildcard_list *p = s->section_list; p != nullptr; p = p->next)
      if (p->spec.name != nullptr && std::strcmp(p->spec.name, "COMMON") == 0) {
        default_common_section = output;
        break;
      }
}

void check_section_callback(lang_wild_statement_type *, wildcard_list *, asection *section,
                            flag_info *, lang_input_statement_type *, void *output) {
  lang_output_section_statement_type *os = static_cast<lang_output_section_statement_type *>(output);
  if (section->output_section == nullptr && (section->flags & READONLY) == 0 &&
      !unique_section_p(section, os))
    os->all_input_readonly = false;
}

void check_input_sections(lang_statement_union_type *s, lang_output_section_statement_type *os) {
  for (; s != nullptr && os->all_input_readonly; s = s->header.next) {
    switch (s->header.type) {
      case lang_wild_statement_enum:
        walk_wild(&s->wild_statement, check_section_callback, os);
        break;
      case lang_group_statement_enum:
        check_input_sections(s->group_statement.children.head, os);
        break;
      case lang_constructors_statement_enum:
        check_input_sections(constructor_list.head, os);
        break;
      default:
        break;
    }
  }
}

flagword data_statement_flags(const lang_output_section_statement_type *os) {
  switch (os->sectype) {
    case noalloc_section:
      return CONTENTS;
    case noload_section:
      if (zel_get_flavour(link_info.output_zel) == zel_target_elf_flavour)
        return NEVER_LOAD | ALLOC;
      return NEVER_LOAD | CONTENTS;
    default:
      return CONTENTS | ALLOC | ::LOAD;
  }
}

// Visits every wildcard statement below a list, in output sections (those
// that `descend` accepts) and groups, without recursion.
template <typename Visit, typename Descend>
void walk_wild_tree(lang_statement_union_type *s, Visit visit, Descend descend) {
  std::vector<lang_statement_union_type *> pending{s};
  while (!pending.empty()) {
    lang_statement_union_type *cur = pending.back();
    pending.pop_back();
    for (; cur != nullptr; cur = cur->header.next) {
      switch (cur->header.type) {
        case lang_wild_statement_enum:
          visit(&cur->wild_statement);
          break;
        case lang_output_section_statement_enum:
          if (descend(&cur->output_section_statement))
            pending.push_back(cur->output_section_statement.children.head);
          break;
        case lang_group_statement_enum:
          pending.push_back(cur->group_statement.children.head);
          break;
        case lang_constructors_statement_enum:
          pending.push_back(constructor_list.head);
          break;
        default:
          break;
      }
    }
  }
}

}  // namespace

bool name_match(const char *pattern, const char *name) {
  if (wildcardp(pattern)) return glob_match(pattern, name);
  return std::strcmp(pattern, name) == 0;
}

void analyze_walk_wild_section_handler(lang_wild_statement_type *ptr) {
  spec_searches.statement = nullptr;
  general_patterns.statement = nullptr;
  ptr->walk_wild_section_handler = walk_wild_section_general;
  ptr->handler_data[0] = ptr->handler_data[1] = ptr->handler_data[2] = ptr->handler_data[3] =
      nullptr;
  ptr->tree = nullptr;
  int count = 0, wild_count = 0;
  for (wildcard_list *sec = ptr->section_list; sec != nullptr; sec = sec->next) {
    ++count;
    if (sec->spec.name == nullptr) return;
    if (wildcardp(sec->spec.name)) {
      ++wild_count;
      if (!is_simple_wild(sec->spec.name)) return;
    }
  }
  if (count < 1 || count > 4) return;
  for (wildcard_list *a = ptr->section_list; a != nullptr; a = a->next)
    for (wildcard_list *b = a->next; b != nullptr; b = b->next) {
      const std::size_t la = fixed_length(a->spec.name), lb = fixed_length(b->spec.name);
      if (std::memcmp(a->spec.name, b->spec.name, std::min(la, lb)) == 0) return;
    }
  walk_wild_section_handler_t handler = nullptr;
  if ((count == 1 && wild_count <= 1) || (count == 2 && wild_count == 1) ||
      (count == 3 && wild_count == 2) || (count == 4 && wild_count == 2))
    handler = walk_specs;
  if (handler == nullptr) return;
  int slot = 0;
  for (wildcard_list *sec = ptr->section_list; sec != nullptr; sec = sec->next)
    if (!wildcardp(sec->spec.name)) ptr->handler_data[slot++] = sec;
  for (wildcard_list *sec = ptr->section_list; sec != nullptr; sec = sec->next)
    if (wildcardp(sec->spec.name)) ptr->handler_data[slot++] = sec;
  ptr->walk_wild_section_handler = handler;
}

void walk_wild(lang_wild_statement_type *s, callback_t callback, void *data) {
  const char *file_spec = s->filename;
  if (file_spec == nullptr) {
    // A statement of plain names and final stars is not handed the files
    // whose index already rules out all its searches (it would return at
    // once from each): most of its visits are spared.
    const std::vector<spec_search> *searches =
        s->walk_wild_section_handler == walk_specs ? &searches_of(s) : nullptr;
    for (lang_statement_union_type *f = file_chain.head; f != nullptr;
         f = f->input_statement.next) {
      if (searches != nullptr) {
        const section_index *ix = current_index(&f->input_statement);
        if (ix != nullptr && rules_out(*ix, *searches)) continue;
      }
      walk_wild_file(s, &f->input_statement, callback, data);
    }
    return;
  }
  const char *p = std::strchr(file_spec, link_info.path_separator);
  if (p != nullptr) {
    for (lang_statement_union_type *f = file_chain.head; f != nullptr; f = f->input_statement.next)
      if (input_statement_is_archive_path(file_spec, p, &f->input_statement))
        walk_wild_file(s, &f->input_statement, callback, data);
  } else if (wildcardp(file_spec)) {
    for (lang_statement_union_type *f = file_chain.head; f != nullptr;
         f = f->input_statement.next)
      if (glob_match(file_spec, f->input_statement.filename))
        walk_wild_file(s, &f->input_statement, callback, data);
  } else {
    lang_input_statement_type *f = lookup_name(file_spec);
    if (f != nullptr) walk_wild_file(s, f, callback, data);
  }
}

void walk_wild_statements(lang_statement_union_type *s, callback_t callback, void *data,
                          bool keep_only) {
  walk_wild_tree(
      s,
      [callback, data, keep_only](lang_wild_statement_type *w) {
        if (!keep_only || w->keep_sections) walk_wild(w, callback, data);
      },
      [](const lang_output_section_statement_type *os) { return os->constraint != -1; });
}

bool unique_section_p(const asection *sec, const lang_output_section_statement_type *os) {
  // A relocatable link keeps every group, and every member of one, as a
  // section of its own: groups merged by name would mix their members.
  if (zel_link_relocatable(&link_info) && sec->owner != nullptr &&
      ((sec->flags & GROUP) != 0 || sec->owner->xvec->_zel_is_group_section(sec->owner, sec)))
    return !(os != nullptr && std::strcmp(os->name, "/DISCARD/") == 0);
  for (const unique_sections *unam = unique_section_list; unam != nullptr; unam = unam->next)
    if (name_match(unam->name, sec->name)) return true;
  return false;
}

void lang_add_section(lang_statement_list_type *ptr, asection *section, flag_info *sflag_info,
                      lang_output_section_statement_type *output) {
  add_section(ptr, section, sflag_info, output);
}

void update_wild_statements(lang_statement_union_type *s) {
  if (sort_section == none) return;
  VYN_ASSERT(sort_section == by_name || sort_section == by_alignment);
  walk_wild_tree(
      s,
      [](lang_wild_statement_type *w) {
        for (wildcard_list *sec = w->section_list; sec != nullptr; sec = sec->next) {
          if (sec->spec.sorted == none)
            sec->spec.sorted = sort_section;
          else if (sort_section == by_alignment && sec->spec.sorted == by_name)
            sec->spec.sorted = by_name_alignment;
          else if (sort_section == by_name && sec->spec.sorted == by_alignment)
            sec->spec.sorted = by_alignment_name;
        }
      },
      [](const lang_output_section_statement_type *os) {
        return std::strcmp(os->name, ".init") != 0 && std::strcmp(os->name, ".fini") != 0;
      });
}

void map_input_to_output_sections(lang_statement_union_type *s, const char *target,
                                  lang_output_section_statement_type *os) {
  for (; s != nullptr; s = s->header.next) {
    switch (s->header.type) {
      case lang_wild_statement_enum:
        wild(&s->wild_statement, os);
        break;
      case lang_constructors_statement_enum:
        map_input_to_output_sections(constructor_list.head, target, os);
        break;
      case lang_output_section_statement_enum: {
        lang_output_section_statement_type *tos = &s->output_section_statement;
        if (tos->constraint != 0 && tos->constraint != vyntok::ONLY_IF_RO &&
            tos->constraint != vyntok::ONLY_IF_RW)
          break;
        if (tos->constraint == vyntok::ONLY_IF_RO || tos->constraint == vyntok::ONLY_IF_RW) {
          tos->all_input_readonly = true;
          check_input_sections(tos->children.head, tos);
          if (tos->all_input_readonly != (tos->constraint == vyntok::ONLY_IF_RO)) {
            tos->constraint = -1;
            break;
          }
        }
        map_input_to_output_sections(tos->children.head, target, tos);
        break;
      }
      case lang_output_statement_enum:
        break;
      case lang_target_statement_enum:
        target = s->target_statement.target;
        break;
      case lang_group_statement_enum:
        map_input_to_output_sections(s->group_statement.children.head, target, os);
        break;
      case lang_data_statement_enum:
        exp_init_os(s->data_statement.exp);
        if (os != nullptr) {
          const flagword flags = data_statement_flags(os);
          if (os->zel_section == nullptr)
            init_os(os, flags);
          else
            os->zel_section->flags |= flags;
        }
        break;
      case lang_input_section_enum:
        break;
      case lang_fill_statement_enum:
      case lang_object_symbols_statement_enum:
      case lang_reloc_statement_enum:
      case lang_padding_statement_enum:
      case lang_input_statement_enum:
        if (os != nullptr && os->zel_section == nullptr) init_os(os, 0);
        break;
      case lang_assignment_statement_enum:
        if (os != nullptr && os->zel_section == nullptr) init_os(os, 0);
        exp_init_os(s->assignment_statement.exp);
        break;
      case lang_address_statement_enum:
        if (s->address_statement.segment == nullptr || !s->address_statement.segment->used) {
          lang_output_section_statement_type *aos =
              lang_output_section_statement_lookup(s->address_statement.section_name, 0, true);
          if (aos->zel_section == nullptr) init_os(aos, 0);
          aos->addr_tree = s->address_statement.address;
          if (aos->zel_section == nullptr) {
            einfo("%P%F: can't set section address\n");
          }
        }
        break;
      case lang_insert_statement_enum:
        break;
    }
  }
}

void for_each_section_beginning(lang_input_statement_type *file, const char *prefix,
                                void (*visit)(asection *section, void *data), void *data) {
  const section_index &ix = index_of(file);
  const auto [first, last] = sections_beginning(ix, prefix, std::strlen(prefix));
  for (const named_section *it = first; it != last; ++it) visit(ix.order[it->position], data);
}
