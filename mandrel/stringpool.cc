// The string pool.
#include "mandrel/stringpool.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "mandrel/errors.h"
#include "mandrel/options.h"
#include "mandrel/pages.h"
#include "mandrel/parameters.h"

namespace mandrel {

template <typename Stringpool_char>
Stringpool_template<Stringpool_char>::Stringpool_template(uint64_t addralign)
    : offset_(sizeof(Stringpool_char)), addralign_(addralign) {
  if (parameters->options_valid() && parameters->options().optimize() >= 2 &&
      addralign <= sizeof(Stringpool_char))
    optimize_ = true;
}

template <typename Stringpool_char>
Stringpool_template<Stringpool_char>::~Stringpool_template() {
  free_table();
}

template <typename Stringpool_char>
void Stringpool_template<Stringpool_char>::free_table() {
  if (table_mapped_)
    unmap_fresh_memory(table_, table_size_ * sizeof(Entry));
  else
    std::free(table_);
  table_ = nullptr;
  table_mapped_ = false;
}

template <typename Stringpool_char>
void Stringpool_template<Stringpool_char>::set_no_zero_null() {
  mandrel_assert(count_ == 0 && offset_ == static_cast<off_t>(sizeof(Stringpool_char)));
  zero_null_ = false;
  offset_ = 0;
}

template <typename Stringpool_char>
uint64_t Stringpool_template<Stringpool_char>::string_hash(const Stringpool_char *s, size_t len) {
  // The classic times-33 hash, taken eight bytes a step: the products by
  // the powers of 33 do not wait on one another as the byte-by-byte chain
  // does, and the values (so the tables' order and locality) stay the same.
  // C++ symbol names run to hundreds of bytes.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  size_t n = len * sizeof(Stringpool_char);
  constexpr uint64_t p1 = 33, p2 = p1 * 33, p3 = p2 * 33, p4 = p3 * 33, p5 = p4 * 33,
                     p6 = p5 * 33, p7 = p6 * 33, p8 = p7 * 33;
  uint64_t h = 5381;
  for (; n >= 8; n -= 8, p += 8)
    h = h * p8 + (p[0] * p7 + p[1] * p6) + (p[2] * p5 + p[3] * p4) + (p[4] * p3 + p[5] * p2) +
        (p[6] * p1 + p[7]);
  for (; n > 0; --n, ++p) h = h * 33 + *p;
  return h;
}

template <typename Stringpool_char>
bool Stringpool_template<Stringpool_char>::is_suffix(const Stringpool_char *s1, size_t len1,
                                                     const Stringpool_char *s2, size_t len2) {
  return len1 <= len2 && std::memcmp(s1, s2 + len2 - len1, len1 * sizeof(Stringpool_char)) == 0;
}

template <typename Stringpool_char>
void Stringpool_template<Stringpool_char>::grow_table(size_t min_capacity, bool filling) {
  size_t capacity = 16;
  while (capacity < min_capacity) capacity *= 2;
  // An empty table of lazy pages that is now known to fill is taken again,
  // present.
  const bool refill = filling && count_ == 0 && table_size_ > 0 && !table_mapped_;
  if (capacity <= table_size_ && !refill) return;
  capacity = std::max(capacity, table_size_);
  Entry *old = table_;
  const size_t old_size = table_size_;
  const bool old_mapped = table_mapped_;
  // A large table that the entries already in the pool will fill is
  // mapped with its pages present: taken lazily, each page would fault
  // twice in the rehash, once read and once written.  An empty pool keeps
  // lazy memory, so that a table reserved and never used costs nothing,
  // unless the strings are known to come.
  const size_t bytes = capacity * sizeof(Entry);
  Entry *fresh = nullptr;
  bool mapped = false;
  if ((count_ > 0 || filling) && bytes >= 64 * 1024) {
    void *p = map_fresh_memory(bytes, true);
    if (p != nullptr) {
      fresh = static_cast<Entry *>(p);
      mapped = true;
    }
  }
  if (fresh == nullptr) fresh = static_cast<Entry *>(std::calloc(capacity, sizeof(Entry)));
  if (fresh == nullptr) mandrel_nomem();
  table_ = fresh;
  table_mapped_ = mapped;
  table_size_ = capacity;
  const size_t mask = capacity - 1;
  for (size_t k = 0; k < old_size; ++k) {
    const Entry &e = old[k];
    if (e.key == 0) continue;
    size_t i = e.hash_code & mask;
    while (table_[i].key != 0) i = (i + 1) & mask;
    table_[i] = e;
  }
  if (old_mapped)
    unmap_fresh_memory(old, old_size * sizeof(Entry));
  else
    std::free(old);
}

template <typename Stringpool_char>
void Stringpool_template<Stringpool_char>::reserve(unsigned int n, bool filling) {
  // The keys' chunks come as the keys do: an update's pools are sized for
  // the base's names and may take few of them.
  if (follow_ != nullptr) {
    follow_reserve_ = std::max(follow_reserve_, count_ + n);
    follow_filling_ = follow_filling_ || filling;
    return;
  }
  grow_table(count_ + n, filling);
}

template <typename Stringpool_char>
void Stringpool_template<Stringpool_char>::follow(const Stringpool_char *table, size_t len,
                                                  off_t file_offset) {
  // The table's order is the pool's order of addition only when strings are
  // neither merged by their tails nor aligned; it starts with the empty
  // string (or another) and ends with a null.
  if (follow_ != nullptr || strtab_size_ != 0 || optimize_ || addralign_ > 1 ||
      table == nullptr || len * sizeof(Stringpool_char) <= static_cast<size_t>(offset_) ||
      table[len - 1] != 0 || (zero_null_ && table[0] != 0))
    return;
  // What the pool holds already must be where the table has it; it stays
  // in the pool's table.
  for (size_t i = 0; i < table_size_; ++i) {
    const Entry &e = table_[i];
    if (e.key == 0) continue;
    const size_t n = length(e);
    const size_t at = static_cast<size_t>(key_offset(e.key)) / sizeof(Stringpool_char);
    if (zero_null_ && n == 0) {
      follow_empty_key_ = e.key;
      continue;
    }
    if (std::memcmp(table + at, e.string, n * sizeof(Stringpool_char)) != 0 || table[at + n] != 0) {
      follow_empty_key_ = 0;
      return;
    }
  }
  follow_ = table;
  follow_len_ = len;
  follow_file_offset_ = file_offset;
  indexed_ = count_;
  for (Follow_found &found : follow_found_) found = Follow_found();
}

template <typename Stringpool_char>
typename Stringpool_template<Stringpool_char>::Key
Stringpool_template<Stringpool_char>::follow_key_at(off_t offset) const {
  // While following, the keys' offsets rise with the keys but for the empty
  // string's, which is 0: it is skipped as the key before it.
  auto offset_of = [&](size_t i) -> off_t {
    if (i + 1 == follow_empty_key_) return i == 0 ? 0 : key_offset(i);
    return key_offset(i + 1);
  };
  size_t lo = 0, hi = count_;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (offset_of(mid) < offset)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == count_ || lo + 1 == follow_empty_key_ || key_offset(lo + 1) != offset) return 0;
  return lo + 1;
}

template <typename Stringpool_char>
typename Stringpool_template<Stringpool_char>::Key
Stringpool_template<Stringpool_char>::follow_index(const Stringpool_char *s, size_t len,
                                                   uint64_t hash) {
  if (s != nullptr) {
    // A string that came from elsewhere before, or one already entered.
    const auto range = follow_others_.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it) {
      const Key k = it->second;
      if (key_length(k) == len &&
          std::memcmp(follow_ + key_offset(k) / sizeof(Stringpool_char), s,
                      len * sizeof(Stringpool_char)) == 0)
        return k;
    }
    if (const Entry *e = lookup(s, len, hash); e != nullptr && e->key != 0) return e->key;
  }
  // The keys not yet entered go in, in their order, until s is among them:
  // the strings an update finds by their bytes are most often common names
  // that came early.
  while (indexed_ < count_) {
    if ((indexed_ + 1) * 2 > table_size_) grow_table(2 * (indexed_ + 1));
    const Key k = ++indexed_;
    const Stringpool_char *str =
        k == follow_empty_key_ ? follow_ : follow_ + key_offset(k) / sizeof(Stringpool_char);
    const size_t n = key_length(k);
    const uint64_t h = string_hash(str, n);
    Entry *e = const_cast<Entry *>(lookup(str, n, h));
    // A followed table that holds a string twice (a damaged previous
    // output): the first key stays the string's.
    if (e->key != 0) continue;
    e->string = str;
    e->hash_code = static_cast<uint32_t>(h);
    e->key = static_cast<uint32_t>(k);
    if (s != nullptr && h == hash && n == len &&
        std::memcmp(str, s, len * sizeof(Stringpool_char)) == 0)
      return k;
  }
  return 0;
}

template <typename Stringpool_char>
const Stringpool_char *Stringpool_template<Stringpool_char>::follow_add(const Stringpool_char *s,
                                                                        size_t len, Key *pkey) {
  if (zero_null_ && len == 0) {
    if (follow_empty_key_ == 0) {
      new_key_offset(0);
      follow_empty_key_ = ++count_;
    }
    if (pkey != nullptr) *pkey = follow_empty_key_;
    return follow_;
  }
  const size_t next = static_cast<size_t>(offset_) / sizeof(Stringpool_char);
  const Stringpool_char *at = follow_ + next;
  const bool room = len < follow_len_ - next;
  bool from_table = false;
  if (s >= follow_ && s < follow_ + follow_len_) {
    // One of the table's own strings: the next one, or one the pool has.
    const size_t x = static_cast<size_t>(s - follow_);
    if (x > next) return nullptr;
    if (x < next) {
      const Key k = follow_key_at(static_cast<off_t>(x * sizeof(Stringpool_char)));
      if (k == 0 || key_length(k) != len) return nullptr;
      if (pkey != nullptr) *pkey = k;
      return s;
    }
    from_table = true;
  } else if (!room || std::memcmp(at, s, len * sizeof(Stringpool_char)) != 0 || at[len] != 0) {
    // Bytes from elsewhere that are not the table's next string: one the
    // pool has, or none.
    const Key k = follow_index(s, len, string_hash(s, len));
    if (k == 0) return nullptr;
    if (pkey != nullptr) *pkey = k;
    return follow_ + key_offset(k) / sizeof(Stringpool_char);
  }
  // The table's next string is s whole: the table, laid out without
  // duplicates, has s nowhere before.
  if (!room || at[len] != 0) return nullptr;
  mandrel_assert(len <= UINT32_MAX && count_ < UINT32_MAX);
  new_key_offset(len);
  const Key k = ++count_;
  if (!from_table) follow_others_.emplace(string_hash(s, len), k);
  if (pkey != nullptr) *pkey = k;
  return at;
}

template <typename Stringpool_char>
void Stringpool_template<Stringpool_char>::stop_following() {
  // The table takes its final size first, so that no string is entered
  // twice: room for the followed table's strings still to come as well,
  // about those the pool will take.
  const Stringpool_char *rest = follow_ + static_cast<size_t>(offset_) / sizeof(Stringpool_char);
  const size_t left = static_cast<size_t>(std::count(rest, follow_ + follow_len_, Stringpool_char{0}));
  grow_table(std::max(follow_reserve_, 2 * (count_ + left + 1)), true);
  follow_index(nullptr, 0, 0);
  follow_ = nullptr;
  follow_others_.clear();
}

template <typename Stringpool_char>
const typename Stringpool_template<Stringpool_char>::Entry *
Stringpool_template<Stringpool_char>::lookup(const Stringpool_char *s, size_t len,
                                             uint64_t hash) const {
  if (table_size_ == 0) return nullptr;
  const size_t mask = table_size_ - 1;
  const uint32_t h = static_cast<uint32_t>(hash);
  auto holds = [&](const Entry &e) {
    return key_length(e.key) == len &&
           (e.string == s || std::memcmp(e.string, s, len * sizeof(Stringpool_char)) == 0);
  };
  size_t i = h & mask;
#ifdef __SSE2__
  // The times-33 hashes of names that differ only in their last characters
  // differ only a little, so such names fill long runs of neighbouring
  // slots (which keep them in the same cache lines), and a probe for a new
  // name walks a run to its end: four slots a step, their hashes and keys
  // compared at once.
  static_assert(sizeof(Entry) == 16 && offsetof(Entry, hash_code) == 8 &&
                offsetof(Entry, key) == 12);
  const __m128i want = _mm_set_epi32(0, static_cast<int>(h), 0, static_cast<int>(h));
  auto matches = [&](const float *pair) {
    // A pair's hashes and keys (hash, key, hash, key) against (h, 0, h, 0).
    const __m128 hash_key = _mm_shuffle_ps(_mm_loadu_ps(pair), _mm_loadu_ps(pair + 4),
                                           _MM_SHUFFLE(3, 2, 3, 2));
    const __m128i equal = _mm_cmpeq_epi32(_mm_castps_si128(hash_key), want);
    return static_cast<unsigned int>(_mm_movemask_ps(_mm_castsi128_ps(equal)));
  };
  while (i + 4 <= table_size_) {
    const float *p = reinterpret_cast<const float *>(&table_[i]);
    // Bit 2j: slot j's hash is h; bit 2j + 1: slot j is empty.
    unsigned int hits = matches(p) | matches(p + 8) << 4;
    for (; hits != 0; hits &= hits - 1) {
      const Entry &e = table_[i + static_cast<unsigned int>(std::countr_zero(hits)) / 2];
      if (e.key == 0 || holds(e)) return &e;
    }
    i = (i + 4) & mask;
  }
#endif
  for (;; i = (i + 1) & mask) {
    const Entry &e = table_[i];
    if (e.key == 0) return &e;
    if (e.hash_code == h && holds(e)) return &e;
  }
}

template <typename Stringpool_char>
const Stringpool_char *Stringpool_template<Stringpool_char>::add_string(const Stringpool_char *s,
                                                                        size_t len) {
  mandrel_assert(strtab_size_ == 0);
  const size_t n = (len + 1) * sizeof(Stringpool_char);
  Stringdata *block;
  if (n > block_size) {
    // A long string gets a block of its own, kept behind the one being
    // filled.  The bytes live in their own allocation, so moving the block
    // records never moves a string.
    auto pos = strings_.empty() ? strings_.end() : strings_.end() - 1;
    block = &*strings_.insert(
        pos, Stringdata{0, n, std::unique_ptr<unsigned char[]>(new unsigned char[n])});
  } else {
    if (strings_.empty() || strings_.back().alc - strings_.back().len < n)
      strings_.push_back(Stringdata{
          0, block_size, std::unique_ptr<unsigned char[]>(new unsigned char[block_size])});
    block = &strings_.back();
  }
  unsigned char *p = block->data.get() + block->len;
  std::memcpy(p, s, len * sizeof(Stringpool_char));
  std::memset(p + len * sizeof(Stringpool_char), 0, sizeof(Stringpool_char));
  block->len += n;
  return reinterpret_cast<const Stringpool_char *>(p);
}

template <typename Stringpool_char>
void Stringpool_template<Stringpool_char>::add_key_chunk() {
  key_to_offset_.push_back(std::make_unique_for_overwrite<off_t[]>(key_chunk));
  key_lengths_.push_back(std::make_unique_for_overwrite<uint32_t[]>(key_chunk));
}

template <typename Stringpool_char>
inline off_t Stringpool_template<Stringpool_char>::new_key_offset(size_t len) {
  off_t offset;
  if (zero_null_ && len == 0) {
    offset = 0;
  } else {
    offset = offset_;
    if (addralign_ > 1) offset = (offset + addralign_ - 1) & ~static_cast<off_t>(addralign_ - 1);
    offset_ = offset + (len + 1) * sizeof(Stringpool_char);
  }
  const size_t chunk = count_ / key_chunk;
  if (chunk == key_to_offset_.size()) [[unlikely]]
    add_key_chunk();
  key_to_offset_[chunk][count_ % key_chunk] = offset;
  key_lengths_[chunk][count_ % key_chunk] = static_cast<uint32_t>(len);
  return offset;
}

template <typename Stringpool_char>
const Stringpool_char *Stringpool_template<Stringpool_char>::add_with_length(
    const Stringpool_char *s, size_t len, bool copy, Key *pkey) {
  // A following pool hashes only the strings it must.
  return add_hashed(s, len, follow_ != nullptr ? 0 : string_hash(s, len), copy, pkey);
}

template <typename Stringpool_char>
const Stringpool_char *Stringpool_template<Stringpool_char>::add_hashed(const Stringpool_char *s,
                                                                        size_t len, uint64_t hash,
                                                                        bool copy, Key *pkey) {
  if (follow_ != nullptr) {
    mandrel_assert(strtab_size_ == 0);
    if (const Stringpool_char *placed = follow_add(s, len, pkey)) return placed;
    stop_following();
    hash = string_hash(s, len);
  }
  if ((count_ + 1) * 2 > table_size_) grow_table(2 * (count_ + 1));
  mandrel_assert(len <= UINT32_MAX && count_ < UINT32_MAX);
  Entry *e = const_cast<Entry *>(lookup(s, len, hash));
  if (e->key != 0) {
    if (pkey != nullptr) *pkey = e->key;
    return e->string;
  }
  new_key_offset(len);
  const Key k = ++count_;
  e->string = copy ? add_string(s, len) : s;
  e->hash_code = static_cast<uint32_t>(hash);
  e->key = static_cast<uint32_t>(k);
  if (pkey != nullptr) *pkey = k;
  return e->string;
}

template <typename Stringpool_char>
const Stringpool_char *Stringpool_template<Stringpool_char>::add(const Stringpool_char *s,
                                                                 bool copy, Key *pkey) {
  return add_with_length(s, std::char_traits<Stringpool_char>::length(s), copy, pkey);
}

template <typename Stringpool_char>
const Stringpool_char *Stringpool_template<Stringpool_char>::find_with_length(
    const Stringpool_char *s, size_t len, Key *pkey) const {
  return find_hashed(s, len, string_hash(s, len), pkey);
}

template <typename Stringpool_char>
const Stringpool_char *Stringpool_template<Stringpool_char>::find_hashed(
    const Stringpool_char *s, size_t len, uint64_t hash, Key *pkey) const {
  if (follow_ != nullptr) {
    if (zero_null_ && len == 0) {
      if (follow_empty_key_ == 0) return nullptr;
      if (pkey != nullptr) *pkey = follow_empty_key_;
      return follow_;
    }
    if (s >= follow_ && s < follow_ + follow_len_) {
      const Key k = follow_key_at(
          static_cast<off_t>(static_cast<size_t>(s - follow_) * sizeof(Stringpool_char)));
      if (k != 0 && key_length(k) == len) {
        if (pkey != nullptr) *pkey = k;
        return s;
      }
    }
    // Otherwise by its bytes: entering the strings in the pool's table
    // changes no place.
    const Key k = const_cast<Stringpool_template *>(this)->follow_index(s, len, hash);
    if (k == 0) return nullptr;
    if (pkey != nullptr) *pkey = k;
    return follow_ + key_offset(k) / sizeof(Stringpool_char);
  }
  const Entry *e = lookup(s, len, hash);
  if (e == nullptr || e->key == 0) return nullptr;
  if (pkey != nullptr) *pkey = e->key;
  return e->string;
}

template <typename Stringpool_char>
const Stringpool_char *Stringpool_template<Stringpool_char>::find(const Stringpool_char *s,
                                                                  Key *pkey) const {
  return find_with_length(s, std::char_traits<Stringpool_char>::length(s), pkey);
}

template <typename Stringpool_char>
void Stringpool_template<Stringpool_char>::set_string_offsets() {
  if (strtab_size_ != 0) return;
  if (!optimize_) {
    strtab_size_ = offset_;
    return;
  }
  typedef typename std::conditional<sizeof(Stringpool_char) == 1, signed char,
                                    Stringpool_char>::type Compare_char;
  // Strings are ordered from their last character backwards, so that a
  // string follows the longer ones it ends.  Most comparisons are settled
  // by the last sixteen bytes packed into two numbers (a character as an
  // unsigned value in the order of Compare_char, 0 past the string's
  // start); a tie compares the strings themselves.  Only the smallest
  // character shares the 0 of "no character", and only where the longer
  // string of the two holds it, so the numbers never order a pair against
  // the strings.
  struct Sort_entry {
    uint64_t tail[2];
    const Stringpool_char *string;
    uint32_t length;
    uint32_t key;
  };
  constexpr unsigned int char_bits = 8 * sizeof(Stringpool_char);
  constexpr unsigned int tail_chars = 64 / char_bits;
  constexpr uint64_t char_mask = ~uint64_t{0} >> (64 - char_bits);
  std::vector<Sort_entry> v;
  v.reserve(count_);
  for (size_t i = 0; i < table_size_; ++i) {
    const Entry &e = table_[i];
    if (e.key == 0) continue;
    const size_t len = length(e);
    Sort_entry sorted{{0, 0}, e.string, static_cast<uint32_t>(len), e.key};
    for (unsigned int k = 0; k < 2 * tail_chars; ++k) {
      uint64_t c = 0;
      if (k < len) {
        c = static_cast<uint64_t>(e.string[len - 1 - k]) & char_mask;
        if (sizeof(Stringpool_char) == 1) c ^= 0x80;
      }
      uint64_t &word = sorted.tail[k / tail_chars];
      word = (word << char_bits) | c;
    }
    v.push_back(sorted);
  }
  std::sort(v.begin(), v.end(), [](const Sort_entry &x, const Sort_entry &y) {
    if (x.tail[0] != y.tail[0]) return x.tail[0] > y.tail[0];
    if (x.tail[1] != y.tail[1]) return x.tail[1] > y.tail[1];
    size_t la = x.length, lb = y.length;
    while (la > 0 && lb > 0) {
      const Compare_char ca = static_cast<Compare_char>(x.string[--la]);
      const Compare_char cb = static_cast<Compare_char>(y.string[--lb]);
      if (ca != cb) return ca > cb;
    }
    return x.length > y.length;
  });
  off_t offset = zero_null_ ? sizeof(Stringpool_char) : 0;
  const Sort_entry *prev = nullptr;
  off_t prev_offset = 0;
  for (const Sort_entry &e : v) {
    off_t this_offset;
    if (zero_null_ && e.length == 0) {
      this_offset = 0;
    } else if (prev != nullptr &&
               (addralign_ <= 1 ||
                (static_cast<uint64_t>(e.length) - prev->length) % addralign_ == 0) &&
               is_suffix(e.string, e.length, prev->string, prev->length)) {
      this_offset = prev_offset + (prev->length - e.length) * sizeof(Stringpool_char);
    } else {
      if (addralign_ > 1) offset = (offset + addralign_ - 1) & ~static_cast<off_t>(addralign_ - 1);
      this_offset = offset;
      offset += (e.length + 1) * sizeof(Stringpool_char);
    }
    key_offset(e.key) = this_offset;
    prev = &e;
    prev_offset = this_offset;
  }
  strtab_size_ = offset;
}

template <typename Stringpool_char>
off_t Stringpool_template<Stringpool_char>::get_offset_with_length(const Stringpool_char *s,
                                                                   size_t len) const {
  mandrel_assert(strtab_size_ != 0);
  Key k;
  if (find_with_length(s, len, &k) == nullptr) mandrel_unreachable();
  return key_offset(k);
}

template <typename Stringpool_char>
off_t Stringpool_template<Stringpool_char>::get_offset(const Stringpool_char *s) const {
  return get_offset_with_length(s, std::char_traits<Stringpool_char>::length(s));
}

template <typename Stringpool_char>
off_t Stringpool_template<Stringpool_char>::get_offset_from_key(Key k) const {
  mandrel_assert(k >= 1 && k <= count_);
  return key_offset(k);
}

template <typename Stringpool_char>
size_t Stringpool_template<Stringpool_char>::get_strtab_size() const {
  mandrel_assert(strtab_size_ != 0);
  return strtab_size_;
}

template <typename Stringpool_char>
void Stringpool_template<Stringpool_char>::write_to_buffer(unsigned char *buffer,
                                                           size_t buffer_size) {
  mandrel_assert(strtab_size_ != 0 && buffer_size >= strtab_size_);
  if (follow_ != nullptr) {
    std::memcpy(buffer, follow_, strtab_size_);
    return;
  }
  if (zero_null_) std::memset(buffer, 0, sizeof(Stringpool_char));
  for (size_t i = 0; i < table_size_; ++i) {
    const Entry &e = table_[i];
    if (e.key == 0) continue;
    const size_t len = length(e);
    const size_t bytes = (len + 1) * sizeof(Stringpool_char);
    const off_t off = key_offset(e.key);
    mandrel_assert(off + bytes <= strtab_size_);
    std::memcpy(buffer + off, e.string, len * sizeof(Stringpool_char));
    std::memset(buffer + off + len * sizeof(Stringpool_char), 0, sizeof(Stringpool_char));
  }
}

template <typename Stringpool_char>
void Stringpool_template<Stringpool_char>::clear() {
  free_table();
  table_size_ = 0;
  key_to_offset_.clear();
  key_lengths_.clear();
  strings_.clear();
  count_ = 0;
  follow_ = nullptr;
  follow_others_.clear();
  indexed_ = 0;
  follow_empty_key_ = 0;
  follow_reserve_ = 0;
  follow_filling_ = false;
  for (Follow_found &found : follow_found_) found = Follow_found();
}

template <typename Stringpool_char>
void Stringpool_template<Stringpool_char>::print_stats(const char *label) const {
  std::fprintf(stderr, "%s: %s entries: %zu; buckets: %zu\n", program_name, label, count_,
               table_size_);
  std::fprintf(stderr, "%s: %s Stringdata structures: %zu\n", program_name, label,
               strings_.size());
}

template class Stringpool_template<char>;
template class Stringpool_template<uint16_t>;
template class Stringpool_template<uint32_t>;

}  // namespace mandrel
