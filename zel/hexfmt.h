// What the text formats share: a buffered character reader that keeps the
// file position, hexadecimal digits in and out, the spelling of a bad
// character in messages, the address-width check of the writers and the
// address-ordered list of chunks to write.
#ifndef ZEL_HEXFMT_H
#define ZEL_HEXFMT_H

#include <cstddef>
#include <cstdint>

#include "libzel-internal.h"
#include "quill/chartab.h"

namespace hexfmt {

// End of file from `reader::get`.
inline constexpr int END_OF_FILE = -1;

// Reads a file character by character through a block buffer, so that a
// scan costs one library read per block rather than one per character.
class reader {
 public:
  // Positions the reader at `start`; false (with the seek's error) when the
  // file cannot be positioned.
  bool start(zel *azel, file_ptr start);
  // The next character, or END_OF_FILE.
  int get() {
    if (next_ == end_ && !fill()) return END_OF_FILE;
    return static_cast<unsigned char>(buffer_[next_++]);
  }
  // Reads `count` characters into `out`; true when all were there.  A short
  // read leaves the truncation (or the read error) as the library's error.
  bool read(char *out, std::size_t count);
  // Position of the next character, relative to the file's start.
  file_ptr tell() const { return base_ + static_cast<file_ptr>(next_); }
  // True when the end was met because a read failed, not at end of file.
  bool read_error() const { return read_error_; }
  // Sets the error of an unexpected end of file: truncation, unless a read
  // failed.
  void set_end_error() const;

 private:
  bool fill();

  static constexpr std::size_t BLOCK = 8192;
  zel *azel_ = nullptr;
  file_ptr base_ = 0;  // file position of buffer_[0]
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool read_error_ = false;
  char buffer_[BLOCK];
};

inline bool is_hex(int c) { return c >= 0 && hex_p(c); }
inline unsigned int nibble(int c) { return hex_value(c); }
// The byte that two hex characters spell.
inline unsigned int hex_byte(const char *p) { return nibble(p[0]) << 4 | nibble(p[1]); }
// True when the first `count` characters are all hex digits; `bad` gets the
// first that is not.
bool all_hex(const char *p, std::size_t count, int *bad);

inline constexpr char UPPER_DIGITS[] = "0123456789ABCDEF";
// Writes `value` as `digits` upper-case hex digits and returns the end.
char *put_hex(char *out, uint64_t value, unsigned int digits);

// The spelling of `c` in a message: the character when printable, else a
// backslash and three octal digits.
struct char_text {
  explicit char_text(int c);
  char text[5];
};

// Reports "<file>: address 0x<16 digits> out of range for <kind>" and sets
// the bad-value error.
void address_out_of_range(zel *azel, zel_vma address, const char *kind);

// The last address of `count` bytes from `first`, or false when the range
// wraps past the 64-bit address space or is empty.
inline bool last_address(zel_vma first, zel_size_type count, zel_vma *last) {
  if (count == 0) return false;
  return !__builtin_add_overflow(first, count - 1, last);
}

// Adds a chunk to a list sorted by `where`: appended when it does not lie
// below the tail, else before the first chunk whose address is above it
// (`before_equal` false) or not below it (`before_equal` true).
template <typename Chunk>
void insert_chunk(Chunk **head, Chunk **tail, Chunk *entry, bool before_equal) {
  entry->next = nullptr;
  if (*tail != nullptr && entry->where >= (*tail)->where) {
    (*tail)->next = entry;
    *tail = entry;
    return;
  }
  Chunk **link = head;
  while (*link != nullptr &&
         (before_equal ? (*link)->where < entry->where : (*link)->where <= entry->where))
    link = &(*link)->next;
  entry->next = *link;
  *link = entry;
  if (entry->next == nullptr) *tail = entry;
}

// Copies `size` bytes onto the file's arena; null (no-memory error) when it
// is exhausted.
zel_byte *copy_to_arena(zel *azel, const void *data, zel_size_type size);

// A name such as ".sec3" on the file's arena: the next section number.
char *next_section_name(zel *azel);

// Forgets the sections that a failed recognition made: their names went
// with the arena memory it released.
void forget_new_sections(zel *azel, unsigned int count_before);

}  // namespace hexfmt

#endif
