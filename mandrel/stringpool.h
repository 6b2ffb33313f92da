// Interned strings: each distinct string stored once, with a key handed out
// in order of first addition; once frozen, laid out as one string table.
#ifndef MANDREL_STRINGPOOL_H
#define MANDREL_STRINGPOOL_H

#include <sys/types.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace mandrel {

class Output_file;

template <typename Stringpool_char>
class Stringpool_template {
 public:
  typedef uint64_t Key;

  explicit Stringpool_template(uint64_t addralign = 1);
  ~Stringpool_template();
  Stringpool_template(const Stringpool_template &) = delete;
  Stringpool_template &operator=(const Stringpool_template &) = delete;

  void set_no_zero_null();
  void set_optimize() { optimize_ = true; }
  // Follows a string table that this pool laid out before (the base's, for
  // an update that adds the same strings in the same order): while the
  // strings come in the table's order, or are its own strings again, each
  // takes the place the table gives it, without hashing, copying or a slot
  // in the table of the pool.  The first string that departs from it
  // builds the pool's table from what it has and the pool goes on as
  // usual, so the layout is the same either way.  `file_offset` is where
  // the table lies in the file it comes from; the table stays mapped
  // while the pool is used.
  void follow(const Stringpool_char *table, size_t len, off_t file_offset);
  // Whether the pool is still the followed table's first get_strtab_size()
  // characters, and where that table lies in its file.
  bool is_following() const { return follow_ != nullptr; }
  off_t followed_file_offset() const { return follow_file_offset_; }
  // While following: the followed table's strings from the next one up to
  // s (the start of a later one of them) are left where they are, named by
  // no key; then the table's next string is s.  Later strings are placed
  // after s as usual.  skip_to_end leaves all the rest.
  void skip_to(const Stringpool_char *s) {
    if (follow_ == nullptr || s < follow_ || s >= follow_ + follow_len_ ||
        (s != follow_ && s[-1] != 0))
      return;
    const size_t x = static_cast<size_t>(s - follow_);
    if (x * sizeof(Stringpool_char) > static_cast<size_t>(offset_))
      offset_ = static_cast<off_t>(x * sizeof(Stringpool_char));
  }
  void skip_to_end() {
    if (follow_ != nullptr) offset_ = static_cast<off_t>(follow_len_ * sizeof(Stringpool_char));
  }
  // Room for n more strings; `filling` says that they will come, so that a
  // large table is mapped with its pages present even in an empty pool.
  void reserve(unsigned int n, bool filling = false);
  const Stringpool_char *add(const Stringpool_char *s, bool copy, Key *pkey);
  const Stringpool_char *add(const std::basic_string<Stringpool_char> &s, bool copy, Key *pkey) {
    return add_with_length(s.data(), s.size(), copy, pkey);
  }
  const Stringpool_char *add_with_length(const Stringpool_char *s, size_t len, bool copy,
                                         Key *pkey);
  // add(s, false, pkey) for a string that outlives the pool; a following
  // pool places the followed table's next string (nearly every string of
  // an update) inline, without add's general path: new_key_offset's case
  // of a non-empty string in an unaligned pool.
  [[gnu::always_inline]] const Stringpool_char *add_lasting(const Stringpool_char *s, Key *pkey) {
    if (follow_ == nullptr) return add(s, false, pkey);
    const size_t next = static_cast<size_t>(offset_) / sizeof(Stringpool_char);
    if (s == follow_ + next && *s != 0 && addralign_ <= 1 && strtab_size_ == 0) {
      const size_t len = std::char_traits<Stringpool_char>::length(s);
      if (len < follow_len_ - next && len <= UINT32_MAX && count_ < UINT32_MAX) [[likely]] {
        const size_t chunk = count_ / key_chunk;
        if (chunk == key_to_offset_.size()) [[unlikely]]
          add_key_chunk();
        key_to_offset_[chunk][count_ % key_chunk] = offset_;
        key_lengths_[chunk][count_ % key_chunk] = static_cast<uint32_t>(len);
        offset_ += static_cast<off_t>((len + 1) * sizeof(Stringpool_char));
        ++count_;
        if (pkey != nullptr) *pkey = count_;
        return s;
      }
    }
    return add(s, false, pkey);
  }
  // add_lasting(name(i), nullptr) for i from 0 while the pool follows, up
  // to n or to a null name(i) (not added): how many were added with the
  // pool still following after each.  A run of the followed table's next
  // strings is placed with the pool's state held in locals, as the stores
  // to the key chunks could otherwise alias it, and measured by the
  // table's nulls taken in order a window at a time (the strings lie one
  // after another) instead of a call each.
  template <typename Name>
  size_t add_lasting_while_following(size_t n, Name name) {
    size_t i = 0;
    while (i < n && follow_ != nullptr) {
      const Stringpool_char *s = name(i);
      if (s == nullptr) break;
      if (addralign_ <= 1 && strtab_size_ == 0) {
        const Stringpool_char *const table = follow_;
        const Stringpool_char *const end = table + follow_len_;
        const Stringpool_char *next =
            table + static_cast<size_t>(offset_) / sizeof(Stringpool_char);
        size_t count = count_;
        // The chunk the next key goes in, fetched again only when one fills.
        off_t *offsets = nullptr;
        uint32_t *lengths = nullptr;
        Null_scanner nulls(next, end);
        while (s == next && *s != 0 && count < UINT32_MAX) {
          // The first null from s on ends s: every one before it ended a
          // string of the run.
          const Stringpool_char *const null = nulls.next();
          if (null == nullptr) break;
          const size_t len = static_cast<size_t>(null - s);
          if (len > UINT32_MAX) break;
          if (offsets == nullptr || count % key_chunk == 0) {
            const size_t chunk = count / key_chunk;
            if (chunk == key_to_offset_.size()) [[unlikely]]
              add_key_chunk();
            offsets = key_to_offset_[chunk].get();
            lengths = key_lengths_[chunk].get();
          }
          offsets[count % key_chunk] =
              static_cast<off_t>(static_cast<size_t>(next - table) * sizeof(Stringpool_char));
          lengths[count % key_chunk] = static_cast<uint32_t>(len);
          next = null + 1;
          ++count;
          if (++i == n) break;
          s = name(i);
          if (s == nullptr) break;
        }
        offset_ = static_cast<off_t>(static_cast<size_t>(next - table) * sizeof(Stringpool_char));
        count_ = count;
        if (i == n || s == nullptr) break;
      }
      // A string the table holds before its next one (a name such as
      // ".text" that each object gives again) that the pool found before
      // has the key it had: nothing to do.
      const bool earlier =
          s >= follow_ && s < follow_ + static_cast<size_t>(offset_) / sizeof(Stringpool_char);
      const size_t at = earlier ? static_cast<size_t>(s - follow_) : 0;
      Follow_found &found = follow_found_[at % follow_found_size];
      if (earlier && found.key != 0 && found.at == at) {
        ++i;
        continue;
      }
      Key key = 0;
      add_lasting(s, &key);
      if (follow_ == nullptr) break;
      if (earlier && *s != 0) found = Follow_found{at, key};
      ++i;
    }
    return i;
  }
  // The same with the string's hash (string_hash) already known.
  const Stringpool_char *add_hashed(const Stringpool_char *s, size_t len, uint64_t hash,
                                    bool copy, Key *pkey);
  // Fetches the table slot where s would go, for an add a little later; a
  // following pool places its strings without its table.
  void prefetch(const Stringpool_char *s, size_t len) const {
    if (table_size_ != 0 && follow_ == nullptr)
      __builtin_prefetch(&table_[static_cast<uint32_t>(string_hash(s, len)) & (table_size_ - 1)]);
  }
  void prefetch_hashed(uint64_t hash) const {
    if (table_size_ != 0 && follow_ == nullptr)
      __builtin_prefetch(&table_[static_cast<uint32_t>(hash) & (table_size_ - 1)]);
  }
  // The same for a null-terminated s, measured only when it would be used.
  void prefetch(const Stringpool_char *s) const {
    if (table_size_ != 0 && follow_ == nullptr)
      prefetch(s, std::char_traits<Stringpool_char>::length(s));
  }
  const Stringpool_char *find(const Stringpool_char *s, Key *pkey) const;
  const Stringpool_char *find_with_length(const Stringpool_char *s, size_t len, Key *pkey) const;
  // The same with the string's hash (string_hash) already known.
  const Stringpool_char *find_hashed(const Stringpool_char *s, size_t len, uint64_t hash,
                                     Key *pkey) const;
  void set_string_offsets();
  off_t get_offset(const Stringpool_char *s) const;
  off_t get_offset_with_length(const Stringpool_char *s, size_t len) const;
  off_t get_offset_from_key(Key k) const;
  // The offset of key k's string when it is already final (an unoptimized
  // pool places each string as it comes), else -1.
  off_t placed_offset(Key k) const { return optimize_ ? -1 : key_offset(k); }
  size_t get_strtab_size() const;
  void write_to_buffer(unsigned char *buffer, size_t buffer_size);
  void clear();
  void print_stats(const char *label) const;
  size_t count() const { return count_; }

  static uint64_t string_hash(const Stringpool_char *s, size_t len);
  static bool is_suffix(const Stringpool_char *s1, size_t len1, const Stringpool_char *s2,
                        size_t len2);

 private:
  // One slot of the table; all zero is an empty slot.  The length is kept
  // by key (key_length), out of the slots: a slot of 16 bytes makes the
  // tables of a large link a third smaller, and a length is read only when
  // the hashes agree.
  struct Entry {
    const Stringpool_char *string;
    uint32_t hash_code;  // the low half of string_hash
    uint32_t key;        // 0 for an empty slot
  };
  struct Stringdata {
    size_t len;
    size_t alc;
    std::unique_ptr<unsigned char[]> data;
  };
  static const size_t key_chunk = 8192;
  // The nulls of [p, end) in order, found a window of the characters at a
  // time; nothing outside [p, end) is read.
  class Null_scanner {
   public:
    Null_scanner(const Stringpool_char *p, const Stringpool_char *end)
        : base_(p), left_(static_cast<size_t>(end - p)), nulls_(window_nulls(base_, left_)) {}
    // The first null past the one returned before (from p on, the first
    // time); null when none is left before end.
    [[gnu::always_inline]] const Stringpool_char *next() {
      while (nulls_ == 0) {
        if (left_ <= width) return nullptr;
        base_ += width;
        left_ -= width;
        nulls_ = window_nulls(base_, left_);
      }
      const Stringpool_char *null = base_ + std::countr_zero(nulls_);
      nulls_ &= nulls_ - 1;
      return null;
    }

   private:
    static constexpr size_t width = 64;
    // Bit k for each null character k of the window at p, of which left
    // characters lie before the end.
    [[gnu::always_inline]] static uint64_t window_nulls(const Stringpool_char *p, size_t left) {
#ifdef __SSE2__
      if constexpr (sizeof(Stringpool_char) == 1) {
        if (left >= width) [[likely]] {
          const __m128i zero = _mm_setzero_si128();
          auto part = [&](int k) {
            const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
            return static_cast<uint64_t>(
                       static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chars, zero))))
                   << (16 * k);
          };
          return part(0) | part(1) | part(2) | part(3);
        }
      }
#endif
      return window_nulls_by_character(p, left);
    }
    [[gnu::noinline]] static uint64_t window_nulls_by_character(const Stringpool_char *p,
                                                                size_t left) {
      uint64_t nulls = 0;
      for (size_t k = 0; k < width && k < left; ++k)
        if (p[k] == 0) nulls |= uint64_t{1} << k;
      return nulls;
    }
    const Stringpool_char *base_;  // the window
    size_t left_;                  // characters from base_ to the end
    uint64_t nulls_;               // the window's nulls not yet returned
  };
  static const size_t block_size = 1000;

  const Entry *lookup(const Stringpool_char *s, size_t len, uint64_t hash) const;
  // Makes the table at least `capacity` slots (a power of two).
  void grow_table(size_t capacity, bool filling = false);
  void free_table();
  const Stringpool_char *add_string(const Stringpool_char *s, size_t len);
  off_t new_key_offset(size_t len);
  // Room for key_chunk more keys, out of new_key_offset's way.
  [[gnu::noinline]] void add_key_chunk();
  // The followed table's place for s, null when s departs from it.
  const Stringpool_char *follow_add(const Stringpool_char *s, size_t len, Key *pkey);
  // The key whose string starts at `offset` of the followed table, 0 when none does.
  Key follow_key_at(off_t offset) const;
  // While following, the key of the string of len characters s (0 when the
  // pool has none) found by its bytes: the pool's table holds the keys
  // only up to indexed_ and is filled as far as a look-up needs; a null s
  // fills it whole.
  Key follow_index(const Stringpool_char *s, size_t len, uint64_t hash);
  // Stops following: the pool's table holds every string from then on.
  void stop_following();
  off_t &key_offset(Key k) { return key_to_offset_[(k - 1) / key_chunk][(k - 1) % key_chunk]; }
  off_t key_offset(Key k) const { return key_to_offset_[(k - 1) / key_chunk][(k - 1) % key_chunk]; }
  size_t key_length(Key k) const { return key_lengths_[(k - 1) / key_chunk][(k - 1) % key_chunk]; }
  size_t length(const Entry &e) const { return key_length(e.key); }

  // Open addressing over zeroed memory from calloc, so that untouched
  // slots cost nothing.
  Entry *table_ = nullptr;
  size_t table_size_ = 0;
  bool table_mapped_ = false;  // mapped whole instead of taken from calloc
  size_t count_ = 0;
  // By key, key_chunk keys a chunk (each key's entries written as the key
  // is made); chunks never move their entries.
  std::vector<std::unique_ptr<off_t[]>> key_to_offset_;
  std::vector<std::unique_ptr<uint32_t[]>> key_lengths_;  // chunked as key_to_offset_
  std::vector<Stringdata> strings_;                // the last block is the one being filled
  size_t strtab_size_ = 0;
  bool zero_null_ = true;
  bool optimize_ = false;
  off_t offset_;
  uint64_t addralign_;
  // While following: the table, its length in characters and file offset,
  // the key of the empty string (0 until it comes: its offset is 0, out of
  // the order of the others), the size that reserve() asked of the pool's
  // table, how many keys (from the first) that table holds, and the keys of
  // the strings that came from elsewhere than the followed table, by hash.
  const Stringpool_char *follow_ = nullptr;
  size_t follow_len_ = 0;
  off_t follow_file_offset_ = 0;
  Key follow_empty_key_ = 0;
  size_t follow_reserve_ = 0;
  bool follow_filling_ = false;
  size_t indexed_ = 0;
  std::unordered_multimap<uint64_t, Key> follow_others_;
  // While following, the keys that add_lasting_while_following found for
  // strings the table held before its next one, by their place in the
  // table (a key's place never moves while the pool follows).
  struct Follow_found {
    size_t at = 0;
    Key key = 0;
  };
  static const size_t follow_found_size = 16;
  Follow_found follow_found_[follow_found_size];
};

typedef Stringpool_template<char> Stringpool;

}  // namespace mandrel

#endif
