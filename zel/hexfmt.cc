// Shared pieces of the text formats (S-records, Intel, Tektronix and
// Verilog hex).
#include "hexfmt.h"

#include <cstdio>
#include <cstring>

namespace hexfmt {

namespace {
constexpr unsigned int ADDRESS_DIGITS = 16;
constexpr unsigned int OCTAL_MASK = 07;
}  // namespace

bool reader::start(zel *azel, file_ptr start) {
  azel_ = azel;
  base_ = start;
  next_ = end_ = 0;
  at_end_ = read_error_ = false;
  return zel_seek(azel, start, SEEK_SET) == 0;
}

bool reader::fill() {
  if (at_end_) return false;
  base_ += static_cast<file_ptr>(end_);
  next_ = end_ = 0;
  // Only this read's own failure may count as a read error.
  const zel_error_type before = zel_get_error();
  zel_set_error(zel_error_no_error);
  const zel_size_type got = zel_bread(buffer_, BLOCK, azel_);
  const zel_error_type after = zel_get_error();
  // An ordinary end of file is no error until a caller needs more.
  if (after != zel_error_system_call) zel_set_error(before);
  const bool failed = got == static_cast<zel_size_type>(-1);
  if (failed || got != BLOCK) {
    // A short block is the end of the file, or of the member.
    at_end_ = true;
    read_error_ = failed || after == zel_error_system_call;
    if (failed) return false;
  }
  end_ = static_cast<std::size_t>(got);
  return end_ != 0;
}

bool reader::read(char *out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const int c = get();
    if (c == END_OF_FILE) {
      set_end_error();
      return false;
    }
    out[i] = static_cast<char>(c);
  }
  return true;
}

void reader::set_end_error() const {
  if (!read_error_) zel_set_error(zel_error_file_truncated);
}

bool all_hex(const char *p, std::size_t count, int *bad) {
  for (std::size_t i = 0; i < count; ++i)
    if (!is_hex(static_cast<unsigned char>(p[i]))) {
      *bad = static_cast<unsigned char>(p[i]);
      return false;
    }
  return true;
}

char *put_hex(char *out, uint64_t value, unsigned int digits) {
  for (unsigned int i = digits; i-- > 0;) {
    out[i] = UPPER_DIGITS[value & 0xf];
    value >>= 4;
  }
  return out + digits;
}

char_text::char_text(int c) {
  if (ISPRINT(c)) {
    text[0] = static_cast<char>(c);
    text[1] = '\0';
  } else {
    const unsigned int u = static_cast<unsigned char>(c);
    text[0] = '\\';
    text[1] = static_cast<char>('0' + ((u >> 6) & OCTAL_MASK));
    text[2] = static_cast<char>('0' + ((u >> 3) & OCTAL_MASK));
    text[3] = static_cast<char>('0' + (u & OCTAL_MASK));
    text[4] = '\0';
  }
}

void address_out_of_range(zel *azel, zel_vma address, const char *kind) {
  char digits[ADDRESS_DIGITS + 1];
  *put_hex(digits, address, ADDRESS_DIGITS) = '\0';
  _zel_error_handler("%s: address 0x%s out of range for %s", zel_get_filename(azel), digits, kind);
  zel_set_error(zel_error_bad_value);
}

zel_byte *copy_to_arena(zel *azel, const void *data, zel_size_type size) {
  zel_byte *const copy = static_cast<zel_byte *>(zel_alloc(azel, size));
  if (copy != nullptr && size != 0) std::memcpy(copy, data, size);
  return copy;
}

char *next_section_name(zel *azel) {
  char name[sizeof ".sec" + 3 * sizeof(unsigned int)];
  const int length = std::snprintf(name, sizeof name, ".sec%u", azel->section_count + 1);
  return reinterpret_cast<char *>(copy_to_arena(azel, name, static_cast<zel_size_type>(length) + 1));
}

void forget_new_sections(zel *azel, unsigned int count_before) {
  if (azel->section_count != count_before) zel_section_list_clear(azel);
}

}  // namespace hexfmt
