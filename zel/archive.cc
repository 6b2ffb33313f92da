// Reading archives: recognition, the symbol maps of the three kinds, the
// long-name table, member headers, opening members (also those of thin and
// nested archives) through a cache keyed by header position, and the
// close-time clean-up.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "archive-internal.h"
#include "libzel-internal.h"
#include "quill/alloc.h"
#include "quill/hashtab.h"
#include "quill/paths.h"

namespace {

constexpr std::size_t AR_NAME_FIELD = sizeof(ar_hdr::ar_name);
constexpr unsigned int MAP32_WORD = 4;
constexpr unsigned int MAP64_WORD = 8;
constexpr unsigned int BSD_ENTRY_SIZE = 8;
constexpr std::size_t BSD44_SYMDEF_NAME_LENGTH = 20;
// The longest BSD 4.4 name that is looked at as a possible map's.
constexpr std::size_t BSD44_MAP_NAME_MAX = 64;
constexpr std::size_t MEMBER_CACHE_SLOTS = 16;
constexpr int DECIMAL = 10;
constexpr int OCTAL = 8;
// How deep thin archives may name archives that name archives.
constexpr unsigned int MAX_NESTED_ARCHIVE_DEPTH = 16;

// Names of the special members, compared over the whole 16-byte field.
constexpr char BSD_SYMDEF_NAME[] = "__.SYMDEF       ";
constexpr char BSD_SYMDEF_SLASH_NAME[] = "__.SYMDEF/      ";
constexpr char SYSV_MAP_NAME[] = "/               ";
constexpr char SYM64_MAP_NAME[] = "/SYM64/         ";
constexpr char BSD_SYMDEF_PREFIX[] = "__.SYMDEF";
constexpr char BSD_SYMDEF_SORTED[] = "__.SYMDEF SORTED";
constexpr char SYSV_NAMES_NAME[] = "//              ";
constexpr char BSD_NAMES_NAME[] = "ARFILENAMES/    ";
constexpr char BSD44_NAME_PREFIX[] = "#1/";
constexpr std::size_t BSD44_NAME_PREFIX_LENGTH = sizeof BSD44_NAME_PREFIX - 1;

// One member-cache entry; lives in the archive's arena.
struct ar_cache {
  file_ptr ptr;
  zel *arzel;
};

hashval_t hash_file_ptr(const void *entry) {
  const uint64_t ptr = static_cast<uint64_t>(static_cast<const ar_cache *>(entry)->ptr);
  return static_cast<hashval_t>(ptr ^ (ptr >> 32));
}

int eq_file_ptr(const void *entry, const void *key) {
  return static_cast<const ar_cache *>(entry)->ptr == static_cast<const ar_cache *>(key)->ptr;
}

void *zeroed_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

bool readable(const zel *azel) {
  return azel->direction == read_direction || azel->direction == both_direction;
}

// A short read of map or table data: malformed, unless the system said why.
void set_short_read_error() {
  if (zel_get_error() != zel_error_system_call) zel_set_error(zel_error_malformed_archive);
}

zel_size_type round_up_even(zel_size_type n) { return n + (n & 1); }

// The decimal number at the start of a header field (leading spaces
// allowed), read no further than the field.  False when there is no number
// or it does not fit.
bool parse_number(const char *field, std::size_t width, int base, zel_size_type *value,
                  std::size_t *used = nullptr) {
  std::size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  zel_size_type result = 0;
  std::size_t digits = 0;
  for (; i < width; ++i, ++digits) {
    const char c = field[i];
    if (c < '0' || c >= '0' + base) break;
    if (__builtin_mul_overflow(result, static_cast<zel_size_type>(base), &result) ||
        __builtin_add_overflow(result, static_cast<zel_size_type>(c - '0'), &result))
      return false;
  }
  if (digits == 0) return false;
  *value = result;
  if (used != nullptr) *used = i;
  return true;
}

// The size of the file that holds the archive's bytes: a member's own size
// inside an ordinary archive, else the file's status.  False when it cannot
// be known, so that nothing is sized from an unchecked field.
bool container_size(zel *azel, zel_size_type *size) {
  if (azel->arelt_data != nullptr && azel->my_archive != nullptr &&
      !azel->my_archive->is_thin_archive) {
    *size = arelt_size(azel);
    return true;
  }
  struct stat st;
  if (zel_stat(azel, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) && (azel->flags & ZEL_IN_MEMORY) == 0) {
    zel_set_error(zel_error_malformed_archive);
    return false;
  }
  *size = static_cast<zel_size_type>(st.st_size);
  return true;
}

// True when `length` bytes remain in the archive after its current position;
// otherwise the archive is malformed.
bool fits_in_archive(zel *azel, zel_size_type length) {
  zel_size_type size = 0;
  if (!container_size(azel, &size)) return false;
  const file_ptr here = zel_tell(azel);
  if (here < 0 || !zel_range_fits(static_cast<zel_size_type>(here), length, size)) {
    zel_set_error(zel_error_malformed_archive);
    return false;
  }
  return true;
}

// Every map entry must name a header inside the file.
bool map_offsets_fit(zel *azel, const carsym *symdefs, symindex count) {
  zel_size_type size = 0;
  if (!container_size(azel, &size)) return false;
  for (symindex i = 0; i < count; ++i)
    if (symdefs[i].file_offset < 0 ||
        !zel_range_fits(static_cast<zel_size_type>(symdefs[i].file_offset), ZEL_AR_HDR_SIZE,
                        size)) {
      zel_set_error(zel_error_malformed_archive);
      return false;
    }
  return true;
}

// Takes the map's names one after another from `strings` (of `stringsize`
// bytes, followed by a zero byte): each as far as its zero byte, while any
// strings remain.  Entries past the last name keep a null name.
void assign_map_names(carsym *symdefs, symindex count, char *strings, zel_size_type stringsize) {
  zel_size_type used = 0;
  for (symindex i = 0; i < count && used < stringsize; ++i) {
    symdefs[i].name = strings + used;
    const void *const end = std::memchr(strings + used, '\0', stringsize - used);
    used = end != nullptr ? static_cast<zel_size_type>(static_cast<const char *>(end) - strings) + 1
                          : stringsize;
  }
  strings[stringsize] = '\0';
}

areltdata *read_map_header(zel *azel) {
  return static_cast<areltdata *>(azel->xvec->_zel_read_ar_hdr_fn(azel));
}

// The System V map: a 4-byte big-endian count, the offsets, the names.
bool do_slurp_coff_armap(zel *azel) {
  artdata *const ardata = zel_ardata(azel);
  areltdata *const mapdata = read_map_header(azel);
  if (mapdata == nullptr) return false;
  const zel_size_type parsed_size = mapdata->parsed_size;
  std::free(mapdata);

  if (parsed_size < MAP32_WORD || !fits_in_archive(azel, parsed_size)) {
    zel_set_error(zel_error_malformed_archive);
    return false;
  }
  zel_byte int_buf[MAP32_WORD];
  if (zel_bread(int_buf, MAP32_WORD, azel) != MAP32_WORD) {
    set_short_read_error();
    return false;
  }
  const zel_size_type nsymz = zel_getb32(int_buf);
  // The count must fit the map it heads.
  if (nsymz > (parsed_size - MAP32_WORD) / MAP32_WORD) {
    zel_set_error(zel_error_malformed_archive);
    return false;
  }
  const zel_size_type stringsize = parsed_size - MAP32_WORD * nsymz - MAP32_WORD;
  const zel_size_type carsym_size = nsymz * sizeof(carsym);

  zel_byte *const block = static_cast<zel_byte *>(zel_zalloc(azel, carsym_size + stringsize + 1));
  if (block == nullptr) return false;
  carsym *const symdefs = reinterpret_cast<carsym *>(block);
  char *const strings = reinterpret_cast<char *>(block + carsym_size);
  zel_byte *const raw = static_cast<zel_byte *>(zel_alloc2(azel, nsymz, MAP32_WORD));
  if (raw == nullptr) {
    zel_release(azel, block);
    return false;
  }
  if (zel_bread(raw, nsymz * MAP32_WORD, azel) != nsymz * MAP32_WORD ||
      zel_bread(strings, stringsize, azel) != stringsize) {
    set_short_read_error();
    zel_release(azel, block);
    return false;
  }
  for (zel_size_type i = 0; i < nsymz; ++i)
    symdefs[i].file_offset = static_cast<file_ptr>(zel_getb32(raw + i * MAP32_WORD));
  assign_map_names(symdefs, nsymz, strings, stringsize);
  if (!map_offsets_fit(azel, symdefs, nsymz)) {
    zel_release(azel, block);
    return false;
  }

  ardata->symdefs = symdefs;
  ardata->symdef_count = nsymz;
  ardata->first_file_filepos = static_cast<file_ptr>(round_up_even(zel_tell(azel)));

  // PE libraries carry a second map right after the first; skip it.
  if (zel_seek(azel, ardata->first_file_filepos, SEEK_SET) == 0) {
    areltdata *const second = read_map_header(azel);
    if (second != nullptr) {
      if (second->arch_header[0] == '/' && second->arch_header[1] == ' ')
        ardata->first_file_filepos = static_cast<file_ptr>(
            round_up_even(ardata->first_file_filepos + ZEL_AR_HDR_SIZE + second->parsed_size));
      std::free(second);
    }
  }
  // The block stays; the raw offsets go.
  zel_release(azel, raw);
  azel->has_armap = 1;
  return true;
}

// The entries of a BSD map that was read in its entirety.
bool fill_bsd_symdefs(zel *azel, zel_byte *raw, zel_size_type parsed_size) {
  artdata *const ardata = zel_ardata(azel);
  const zel_size_type count = azel->xvec->zel_h_getx32(raw) / BSD_ENTRY_SIZE;
  if (count * BSD_ENTRY_SIZE > parsed_size - MAP32_WORD) {
    // A count that does not fit says the map was written in the other byte
    // order.
    zel_set_error(zel_error_wrong_format);
    return false;
  }
  const zel_size_type strings_start = MAP32_WORD + count * BSD_ENTRY_SIZE + MAP32_WORD;
  if (strings_start > parsed_size) {
    zel_set_error(zel_error_malformed_archive);
    return false;
  }
  const zel_size_type stringsize = parsed_size - strings_start;
  char *const strings = reinterpret_cast<char *>(raw + strings_start);
  carsym *const symdefs = static_cast<carsym *>(zel_alloc2(azel, count, sizeof(carsym)));
  if (symdefs == nullptr) return false;
  const zel_byte *entry = raw + MAP32_WORD;
  for (zel_size_type i = 0; i < count; ++i, entry += BSD_ENTRY_SIZE) {
    const zel_size_type name_offset = azel->xvec->zel_h_getx32(entry);
    // A name outside the strings would send every reader of the map out of
    // bounds: such a map is refused.
    if (name_offset >= stringsize && !(name_offset == 0 && stringsize == 0)) {
      zel_set_error(zel_error_malformed_archive);
      return false;
    }
    symdefs[i].name = strings + name_offset;
    symdefs[i].file_offset = static_cast<file_ptr>(azel->xvec->zel_h_getx32(entry + MAP32_WORD));
  }
  if (!map_offsets_fit(azel, symdefs, count)) return false;
  ardata->symdefs = symdefs;
  ardata->symdef_count = count;
  return true;
}

bool has_name(const char *field, const char *name) {
  return std::memcmp(field, name, AR_NAME_FIELD) == 0;
}

// The length of a BSD 4.4 name ("#1/" and the decimal length, then spaces)
// that may be a map's: long enough for "__.SYMDEF" and no longer than
// BSD44_MAP_NAME_MAX; 0 for any other name.
std::size_t bsd44_map_name_length(const char *field) {
  if (std::memcmp(field, BSD44_NAME_PREFIX, BSD44_NAME_PREFIX_LENGTH) != 0) return 0;
  zel_size_type length = 0;
  std::size_t used = 0;
  if (!parse_number(field + BSD44_NAME_PREFIX_LENGTH, AR_NAME_FIELD - BSD44_NAME_PREFIX_LENGTH,
                    DECIMAL, &length, &used) ||
      field[BSD44_NAME_PREFIX_LENGTH] == ' ')
    return 0;
  for (std::size_t i = BSD44_NAME_PREFIX_LENGTH + used; i < AR_NAME_FIELD; ++i)
    if (field[i] != ' ') return 0;
  if (length < sizeof BSD_SYMDEF_PREFIX - 1 || length > BSD44_MAP_NAME_MAX) return 0;
  return static_cast<std::size_t>(length);
}

// Whether the `length` name bytes of a BSD 4.4 member name the map: any name
// beginning with "__.SYMDEF" in the 20-byte form; in other lengths, as
// archivers pad it, "__.SYMDEF" or "__.SYMDEF SORTED" followed only by zero
// bytes or spaces, so that an ordinary member of a similar name stays one.
bool is_bsd44_map_name(const char *name, std::size_t length) {
  if (std::memcmp(name, BSD_SYMDEF_PREFIX, sizeof BSD_SYMDEF_PREFIX - 1) != 0) return false;
  if (length == BSD44_SYMDEF_NAME_LENGTH) return true;
  std::size_t end = length;
  while (end > 0 && (name[end - 1] == '\0' || name[end - 1] == ' ')) --end;
  const std::string_view stem(name, end);
  return stem == BSD_SYMDEF_PREFIX || stem == BSD_SYMDEF_SORTED;
}

}  // namespace

artdata *zel_ardata(const zel *azel) { return static_cast<artdata *>(azel->tdata.any); }

bool do_slurp_bsd_armap(zel *azel) {
  areltdata *const mapdata = read_map_header(azel);
  if (mapdata == nullptr) return false;
  const zel_size_type parsed_size = mapdata->parsed_size;
  std::free(mapdata);
  if (parsed_size < MAP32_WORD) {
    zel_set_error(zel_error_malformed_archive);
    return false;
  }
  if (!fits_in_archive(azel, parsed_size)) return false;
  // One zero byte after the data ends the last name whatever the file holds.
  zel_byte *const raw = static_cast<zel_byte *>(zel_zalloc(azel, parsed_size + 1));
  if (raw == nullptr) return false;
  if (zel_bread(raw, parsed_size, azel) != parsed_size) {
    set_short_read_error();
    zel_release(azel, raw);
    return false;
  }
  if (!fill_bsd_symdefs(azel, raw, parsed_size)) {
    zel_release(azel, raw);
    return false;
  }
  zel_ardata(azel)->first_file_filepos = static_cast<file_ptr>(round_up_even(zel_tell(azel)));
  azel->has_armap = 1;
  return true;
}

bool _zel_archive_64_bit_slurp_armap(zel *azel) {
  artdata *const ardata = zel_ardata(azel);
  areltdata *const mapdata = read_map_header(azel);
  if (mapdata == nullptr) return false;
  const zel_size_type parsed_size = mapdata->parsed_size;
  std::free(mapdata);

  if (parsed_size < MAP64_WORD || !fits_in_archive(azel, parsed_size)) {
    zel_set_error(zel_error_malformed_archive);
    return false;
  }
  zel_byte int_buf[MAP64_WORD];
  if (zel_bread(int_buf, MAP64_WORD, azel) != MAP64_WORD) {
    set_short_read_error();
    return false;
  }
  const zel_size_type nsymz = zel_getb64(int_buf);
  if (nsymz > (parsed_size - MAP64_WORD) / MAP64_WORD) {
    zel_set_error(zel_error_malformed_archive);
    return false;
  }
  const zel_size_type stringsize = parsed_size - MAP64_WORD * nsymz - MAP64_WORD;
  const zel_size_type carsym_size = nsymz * sizeof(carsym);

  zel_byte *const block = static_cast<zel_byte *>(zel_zalloc(azel, carsym_size + stringsize + 1));
  if (block == nullptr) return false;
  carsym *const symdefs = reinterpret_cast<carsym *>(block);
  char *const strings = reinterpret_cast<char *>(block + carsym_size);
  zel_byte *const raw = static_cast<zel_byte *>(zel_alloc2(azel, nsymz, MAP64_WORD));
  if (raw == nullptr) {
    zel_release(azel, block);
    return false;
  }
  if (zel_bread(raw, nsymz * MAP64_WORD, azel) != nsymz * MAP64_WORD ||
      zel_bread(strings, stringsize, azel) != stringsize) {
    set_short_read_error();
    zel_release(azel, block);
    return false;
  }
  for (zel_size_type i = 0; i < nsymz; ++i) {
    const zel_uint64_t offset = zel_getb64(raw + i * MAP64_WORD);
    symdefs[i].file_offset =
        offset > static_cast<zel_uint64_t>(std::numeric_limits<file_ptr>::max())
            ? -1
            : static_cast<file_ptr>(offset);
  }
  assign_map_names(symdefs, nsymz, strings, stringsize);
  if (!map_offsets_fit(azel, symdefs, nsymz)) {
    zel_release(azel, block);
    return false;
  }
  zel_release(azel, raw);
  ardata->symdefs = symdefs;
  ardata->symdef_count = nsymz;
  ardata->first_file_filepos = static_cast<file_ptr>(round_up_even(zel_tell(azel)));
  azel->has_armap = 1;
  return true;
}

bool zel_slurp_armap(zel *azel) {
  char nextname[AR_NAME_FIELD];
  const zel_size_type got = zel_bread(nextname, AR_NAME_FIELD, azel);
  if (got == 0) return true;
  if (got != AR_NAME_FIELD) return false;
  if (zel_seek(azel, -static_cast<file_ptr>(AR_NAME_FIELD), SEEK_CUR) != 0) return false;

  if (has_name(nextname, BSD_SYMDEF_NAME) || has_name(nextname, BSD_SYMDEF_SLASH_NAME))
    return do_slurp_bsd_armap(azel);
  if (has_name(nextname, SYSV_MAP_NAME)) return do_slurp_coff_armap(azel);
  if (has_name(nextname, SYM64_MAP_NAME)) return _zel_archive_64_bit_slurp_armap(azel);
  if (const std::size_t length = bsd44_map_name_length(nextname)) {
    // A BSD map under a BSD 4.4 name: look at the name in the data.
    char header[ZEL_AR_HDR_SIZE + BSD44_MAP_NAME_MAX];
    const std::size_t amount = ZEL_AR_HDR_SIZE + length;
    const zel_size_type got = zel_bread(header, amount, azel);
    // The name that the map has always had must be there; a member of
    // another length too short for its name is no map (reading it as a
    // member finds what is wrong with it).
    if (got != amount &&
        (length == BSD44_SYMDEF_NAME_LENGTH || zel_get_error() == zel_error_system_call))
      return false;
    if (zel_seek(azel, -static_cast<file_ptr>(got), SEEK_CUR) != 0) return false;
    if (got == amount && is_bsd44_map_name(header + ZEL_AR_HDR_SIZE, length))
      return do_slurp_bsd_armap(azel);
  }
  azel->has_armap = 0;
  return true;
}

bool _zel_slurp_extended_name_table(zel *azel) {
  artdata *const ardata = zel_ardata(azel);
  if (zel_seek(azel, ardata->first_file_filepos, SEEK_SET) != 0) return false;

  char nextname[AR_NAME_FIELD];
  if (zel_bread(nextname, AR_NAME_FIELD, azel) != AR_NAME_FIELD) return true;
  if (zel_seek(azel, -static_cast<file_ptr>(AR_NAME_FIELD), SEEK_CUR) != 0) return false;

  if (!has_name(nextname, BSD_NAMES_NAME) && !has_name(nextname, SYSV_NAMES_NAME)) {
    ardata->extended_names = nullptr;
    ardata->extended_names_size = 0;
    return true;
  }

  areltdata *const namedata = read_map_header(azel);
  if (namedata == nullptr) return false;
  const zel_size_type amt = namedata->parsed_size;
  std::free(namedata);
  if (amt == std::numeric_limits<zel_size_type>::max() || !fits_in_archive(azel, amt)) {
    zel_set_error(zel_error_malformed_archive);
    return false;
  }
  char *const table = static_cast<char *>(zel_zalloc(azel, amt + 1));
  if (table == nullptr) return false;
  if (zel_bread(table, amt, azel) != amt) {
    set_short_read_error();
    zel_release(azel, table);
    ardata->extended_names = nullptr;
    return false;
  }

  // Names end with "/\n" (System V) or "\n" (BSD); either becomes one zero
  // byte.  Backslashes written by other hosts' path separators become '/'.
  for (zel_size_type i = 0; i < amt; ++i) {
    if (table[i] == '\n') {
      if (i > 0 && table[i - 1] == '/')
        table[i - 1] = '\0';
      else
        table[i] = '\0';
    } else if (table[i] == '\\') {
      table[i] = '/';
    }
  }
  table[amt] = '\0';
  ardata->extended_names = table;
  ardata->extended_names_size = amt;
  ardata->first_file_filepos = static_cast<file_ptr>(round_up_even(zel_tell(azel)));
  return true;
}

void *_zel_generic_read_ar_hdr(zel *azel) { return _zel_generic_read_ar_hdr_mag(azel, nullptr); }

void *_zel_generic_read_ar_hdr_mag(zel *azel, const char *mag) {
  ar_hdr hdr;
  if (zel_bread(&hdr, ZEL_AR_HDR_SIZE, azel) != ZEL_AR_HDR_SIZE) {
    if (zel_get_error() != zel_error_system_call) zel_set_error(zel_error_no_more_archived_files);
    return nullptr;
  }
  if (std::memcmp(hdr.ar_fmag, ARFMAG, sizeof hdr.ar_fmag) != 0 &&
      (mag == nullptr || std::memcmp(hdr.ar_fmag, mag, sizeof hdr.ar_fmag) != 0)) {
    zel_set_error(zel_error_malformed_archive);
    return nullptr;
  }
  zel_size_type parsed_size = 0;
  if (!parse_number(hdr.ar_size, sizeof hdr.ar_size, DECIMAL, &parsed_size)) {
    zel_set_error(zel_error_malformed_archive);
    return nullptr;
  }

  const artdata *const ardata = zel_ardata(azel);
  std::size_t maxname = azel->xvec->ar_max_namelen;
  if (maxname > AR_NAME_FIELD) maxname = AR_NAME_FIELD;
  const bool long_reference =
      (hdr.ar_name[0] == '/' ||
       (hdr.ar_name[0] == ' ' && std::memchr(hdr.ar_name, '/', maxname) == nullptr)) &&
      ardata != nullptr && ardata->extended_names != nullptr;

  const char *long_name = nullptr;
  file_ptr origin = 0;
  zel_size_type extra_size = 0;
  std::size_t namelen = 0;
  if (long_reference) {
    zel_size_type offset = 0;
    std::size_t used = 0;
    if (!parse_number(hdr.ar_name + 1, AR_NAME_FIELD - 1, DECIMAL, &offset, &used) ||
        offset >= ardata->extended_names_size) {
      zel_set_error(zel_error_malformed_archive);
      return nullptr;
    }
    const std::size_t after = 1 + used;
    if (azel->is_thin_archive && after < AR_NAME_FIELD && hdr.ar_name[after] == ':') {
      zel_size_type nested = 0;
      if (!parse_number(hdr.ar_name + after + 1, AR_NAME_FIELD - after - 1, DECIMAL, &nested) ||
          nested > static_cast<zel_size_type>(std::numeric_limits<file_ptr>::max())) {
        zel_set_error(zel_error_malformed_archive);
        return nullptr;
      }
      origin = static_cast<file_ptr>(nested);
    }
    long_name = ardata->extended_names + offset;
  } else if (std::memcmp(hdr.ar_name, BSD44_NAME_PREFIX, BSD44_NAME_PREFIX_LENGTH) == 0 &&
             hdr.ar_name[BSD44_NAME_PREFIX_LENGTH] >= '0' &&
             hdr.ar_name[BSD44_NAME_PREFIX_LENGTH] <= '9') {
    zel_size_type length = 0;
    // The name is counted in the member's size, so it must lie inside it.
    if (!parse_number(hdr.ar_name + BSD44_NAME_PREFIX_LENGTH,
                      AR_NAME_FIELD - BSD44_NAME_PREFIX_LENGTH, DECIMAL, &length) ||
        length > parsed_size || !fits_in_archive(azel, length)) {
      zel_set_error(zel_error_malformed_archive);
      return nullptr;
    }
    extra_size = length;
    parsed_size -= length;
    namelen = static_cast<std::size_t>(length);
  } else {
    const void *const zero = std::memchr(hdr.ar_name, '\0', maxname);
    const void *const slash = std::memchr(hdr.ar_name, '/', maxname);
    const void *const space = std::memchr(hdr.ar_name, ' ', maxname);
    const void *const end = zero != nullptr ? zero : slash != nullptr ? slash : space;
    namelen = end != nullptr
                  ? static_cast<std::size_t>(static_cast<const char *>(end) - hdr.ar_name)
                  : maxname;
  }

  const std::size_t name_room = long_name != nullptr ? 0 : namelen + 1;
  areltdata *const ared =
      static_cast<areltdata *>(zel_zmalloc(sizeof(areltdata) + ZEL_AR_HDR_SIZE + name_room));
  if (ared == nullptr) return nullptr;
  char *const header_copy = reinterpret_cast<char *>(ared + 1);
  std::memcpy(header_copy, &hdr, ZEL_AR_HDR_SIZE);
  ared->arch_header = header_copy;
  ared->parsed_size = parsed_size;
  ared->extra_size = extra_size;
  ared->origin = origin;
  if (long_name != nullptr) {
    ared->filename = const_cast<char *>(long_name);
  } else {
    char *const name = header_copy + ZEL_AR_HDR_SIZE;
    if (extra_size != 0) {
      if (zel_bread(name, namelen, azel) != namelen) {
        std::free(ared);
        if (zel_get_error() != zel_error_system_call)
          zel_set_error(zel_error_no_more_archived_files);
        return nullptr;
      }
    } else {
      std::memcpy(name, hdr.ar_name, namelen);
    }
    name[namelen] = '\0';
    ared->filename = name;
  }
  return ared;
}

zel *_zel_look_for_zel_in_cache(zel *archive, file_ptr filepos) {
  const artdata *const ardata = zel_ardata(archive);
  if (ardata == nullptr || ardata->cache == nullptr) return nullptr;
  const ar_cache key{filepos, nullptr};
  const ar_cache *const entry = static_cast<const ar_cache *>(htab_find(ardata->cache, &key));
  return entry != nullptr ? entry->arzel : nullptr;
}

bool _zel_add_zel_to_archive_cache(zel *archive, file_ptr filepos, zel *member) {
  artdata *const ardata = zel_ardata(archive);
  if (ardata->cache == nullptr) {
    ardata->cache = htab_create_alloc(MEMBER_CACHE_SLOTS, hash_file_ptr, eq_file_ptr, nullptr,
                                      zeroed_calloc, std::free);
    if (ardata->cache == nullptr) {
      zel_set_error(zel_error_no_memory);
      return false;
    }
  }
  ar_cache *const entry = static_cast<ar_cache *>(zel_alloc(archive, sizeof(ar_cache)));
  if (entry == nullptr) return false;
  entry->ptr = filepos;
  entry->arzel = member;
  void **const slot = htab_find_slot(ardata->cache, entry, INSERT);
  if (slot == nullptr) {
    zel_set_error(zel_error_no_memory);
    return false;
  }
  *slot = entry;
  areltdata *const ared = static_cast<areltdata *>(member->arelt_data);
  ared->parent_cache = ardata->cache;
  ared->key = filepos;
  return true;
}

const char *_zel_append_relative_path(zel *archive, const char *elt_name) {
  const char *const arch_name = archive->filename;
  const char *const base_name = lbasename(arch_name);
  if (base_name == arch_name) return elt_name;
  const std::size_t prefix_len = static_cast<std::size_t>(base_name - arch_name);
  const std::size_t elt_len = std::strlen(elt_name);
  char *const filename = static_cast<char *>(zel_alloc(archive, prefix_len + elt_len + 1));
  if (filename == nullptr) return nullptr;
  std::memcpy(filename, arch_name, prefix_len);
  std::memcpy(filename + prefix_len, elt_name, elt_len + 1);
  return filename;
}

namespace {

// Thin archives name files: only regular files are read (a FIFO or a device
// would hang or never end), and no file that is already one of the archives
// on the way here (compared by device and inode, whatever the spelling), nor
// deeper than the nesting limit.
bool nested_file_acceptable(const char *filename, zel *archive) {
  struct stat target;
  if (stat(filename, &target) != 0 || !S_ISREG(target.st_mode)) return false;
  unsigned int depth = 0;
  for (zel *outer = archive; outer != nullptr; outer = outer->my_archive) {
    if (++depth > MAX_NESTED_ARCHIVE_DEPTH) return false;
    struct stat st;
    if (outer->iovec != nullptr && outer->iovec->bstat(outer, &st) == 0 &&
        st.st_dev == target.st_dev && st.st_ino == target.st_ino)
      return false;
  }
  return true;
}

}  // namespace

zel *open_nested_file(const char *filename, zel *archive) {
  if (!nested_file_acceptable(filename, archive)) {
    zel_set_error(zel_error_malformed_archive);
    return nullptr;
  }
  // The archive's own vector, named or defaulted as the archive's was.
  zel *const n = zel_openr(filename, "default");
  if (n == nullptr) return nullptr;
  n->xvec = archive->xvec;
  n->target_defaulted = archive->target_defaulted;
  // What was checked by name must be what was opened.
  struct stat st;
  if (zel_stat(n, &st) != 0 || !S_ISREG(st.st_mode)) {
    zel_close(n);
    zel_set_error(zel_error_malformed_archive);
    return nullptr;
  }
  n->my_archive = archive;
  n->lto_output = archive->lto_output;
  n->no_export = archive->no_export;
  return n;
}

zel *_zel_create_empty_archive_element_shell(zel *ozel) { return _zel_new_zel_contained_in(ozel); }

namespace {

// The member of a thin archive that lives in a nested archive at `origin`.
zel *nested_archive_member(zel *archive, const char *filename, file_ptr origin) {
  // Other spellings of the archive itself are refused when it is opened.
  if (filename_cmp(filename, archive->filename) == 0) {
    zel_set_error(zel_error_malformed_archive);
    return nullptr;
  }
  zel *nested = archive->nested_archives;
  for (; nested != nullptr; nested = nested->archive_next)
    if (filename_cmp(filename, nested->filename) == 0) break;
  if (nested == nullptr) {
    nested = open_nested_file(filename, archive);
    if (nested == nullptr) {
      zel_set_error(zel_error_malformed_archive);
      return nullptr;
    }
    nested->archive_next = archive->nested_archives;
    archive->nested_archives = nested;
    if (!zel_check_format(nested, zel_archive)) {
      zel_set_error(zel_error_malformed_archive);
      return nullptr;
    }
  }
  if (nested->format != zel_archive) {
    zel_set_error(zel_error_malformed_archive);
    return nullptr;
  }
  return _zel_get_elt_at_filepos(nested, origin);
}

}  // namespace

zel *_zel_get_elt_at_filepos(zel *archive, file_ptr filepos) {
  if (zel *const cached = _zel_look_for_zel_in_cache(archive, filepos)) {
    cached->no_export = archive->no_export;
    return cached;
  }
  if (zel_seek(archive, filepos, SEEK_SET) != 0) return nullptr;
  areltdata *const new_areldata =
      static_cast<areltdata *>(archive->xvec->_zel_read_ar_hdr_fn(archive));
  if (new_areldata == nullptr) return nullptr;
  const file_ptr after_header = zel_tell(archive);

  zel *n = nullptr;
  if (archive->is_thin_archive) {
    const char *filename = new_areldata->filename;
    const bool relative = filename[0] != '/';
    if (relative) {
      filename = _zel_append_relative_path(archive, filename);
      if (filename == nullptr) {
        std::free(new_areldata);
        return nullptr;
      }
    }
    if (new_areldata->origin > 0) {
      const file_ptr origin = new_areldata->origin;
      std::free(new_areldata);
      zel *const member = nested_archive_member(archive, filename, origin);
      if (member == nullptr) return nullptr;
      member->my_archive->thin_relative_name = relative;
      // The next member of this archive is found from here.
      member->proxy_origin = static_cast<ufile_ptr>(after_header);
      return member;
    }
    n = open_nested_file(filename, archive);
    if (n == nullptr) {
      std::free(new_areldata);
      zel_set_error(zel_error_malformed_archive);
      return nullptr;
    }
    n->thin_relative_name = relative;
  } else {
    // The member's data must be in the archive.
    if (!fits_in_archive(archive, new_areldata->parsed_size)) {
      std::free(new_areldata);
      return nullptr;
    }
    n = _zel_create_empty_archive_element_shell(archive);
    if (n == nullptr) {
      std::free(new_areldata);
      return nullptr;
    }
  }

  n->proxy_origin = static_cast<ufile_ptr>(after_header);
  if (!archive->is_thin_archive) {
    n->origin = n->proxy_origin;
    std::free(n->filename);
    n->filename = xstrdup(new_areldata->filename);
  } else {
    n->origin = 0;
  }
  n->arelt_data = new_areldata;
  n->flags |= archive->flags & (ZEL_COMPRESS | ZEL_DECOMPRESS | ZEL_COMPRESS_GABI);
  n->is_linker_input = archive->is_linker_input;

  if (_zel_add_zel_to_archive_cache(archive, filepos, n)) return n;
  n->arelt_data = nullptr;
  std::free(new_areldata);
  zel_close_all_done(n);
  return nullptr;
}

zel *_zel_generic_get_elt_at_index(zel *archive, symindex index) {
  const artdata *const ardata = zel_ardata(archive);
  if (ardata == nullptr || index >= ardata->symdef_count) {
    zel_set_error(zel_error_invalid_operation);
    return nullptr;
  }
  return _zel_get_elt_at_filepos(archive, ardata->symdefs[index].file_offset);
}

zel *zel_openr_next_archived_file(zel *archive, zel *previous) {
  if (archive->format != zel_archive || archive->direction == write_direction) {
    zel_set_error(zel_error_invalid_operation);
    return nullptr;
  }
  return archive->xvec->openr_next_archived_file(archive, previous);
}

zel *zel_generic_openr_next_archived_file(zel *archive, zel *last_file) {
  const artdata *const ardata = zel_ardata(archive);
  if (ardata == nullptr) {
    zel_set_error(zel_error_invalid_operation);
    return nullptr;
  }
  ufile_ptr filestart = 0;
  if (last_file == nullptr) {
    filestart = static_cast<ufile_ptr>(ardata->first_file_filepos);
  } else {
    filestart = last_file->proxy_origin;
    if (!archive->is_thin_archive) {
      // proxy_origin is already past a BSD 4.4 name, so the data size
      // alone leads to the next header.
      const zel_size_type size = arelt_size(last_file);
      if (__builtin_add_overflow(filestart, size, &filestart)) {
        zel_set_error(zel_error_malformed_archive);
        return nullptr;
      }
      filestart = round_up_even(filestart);
    }
    // Corrupt sizes must not lead round in circles.
    if (filestart < last_file->proxy_origin ||
        filestart > static_cast<ufile_ptr>(std::numeric_limits<file_ptr>::max())) {
      zel_set_error(zel_error_malformed_archive);
      return nullptr;
    }
  }
  return _zel_get_elt_at_filepos(archive, static_cast<file_ptr>(filestart));
}

symindex zel_get_next_mapent(zel *archive, symindex previous, carsym **entry) {
  if (!archive->has_armap || zel_ardata(archive) == nullptr) {
    zel_set_error(zel_error_invalid_operation);
    return ZEL_NO_MORE_SYMBOLS;
  }
  const artdata *const ardata = zel_ardata(archive);
  const symindex next = previous == ZEL_NO_MORE_SYMBOLS ? 0 : previous + 1;
  if (next >= ardata->symdef_count) return ZEL_NO_MORE_SYMBOLS;
  *entry = ardata->symdefs + next;
  return next;
}

int zel_generic_stat_arch_elt(zel *member, struct stat *buf) {
  const areltdata *const ared = static_cast<const areltdata *>(member->arelt_data);
  if (ared == nullptr) {
    zel_set_error(zel_error_invalid_operation);
    return -1;
  }
  if (ared->arch_header == nullptr) {
    zel_set_error(zel_error_invalid_operation);
    return -1;
  }
  const ar_hdr *const hdr = reinterpret_cast<const ar_hdr *>(ared->arch_header);
  std::memset(buf, 0, sizeof *buf);
  zel_size_type date = 0;
  zel_size_type uid = 0;
  zel_size_type gid = 0;
  zel_size_type mode = 0;
  if (!parse_number(hdr->ar_date, sizeof hdr->ar_date, DECIMAL, &date) ||
      !parse_number(hdr->ar_uid, sizeof hdr->ar_uid, DECIMAL, &uid) ||
      !parse_number(hdr->ar_gid, sizeof hdr->ar_gid, DECIMAL, &gid) ||
      !parse_number(hdr->ar_mode, sizeof hdr->ar_mode, OCTAL, &mode)) {
    zel_set_error(zel_error_malformed_archive);
    return -1;
  }
  buf->st_mtime = static_cast<time_t>(date);
  buf->st_uid = static_cast<uid_t>(uid);
  buf->st_gid = static_cast<gid_t>(gid);
  buf->st_mode = static_cast<mode_t>(mode);
  buf->st_size = static_cast<off_t>(ared->parsed_size);
  return 0;
}

const zel_target *zel_generic_archive_p(zel *azel) {
  char armag[SARMAG];
  if (zel_bread(armag, SARMAG, azel) != SARMAG) {
    if (zel_get_error() != zel_error_system_call) zel_set_error(zel_error_wrong_format);
    return nullptr;
  }
  const bool thin = std::memcmp(armag, ARMAGT, SARMAG) == 0;
  azel->is_thin_archive = thin;
  if (!thin && std::memcmp(armag, ARMAG, SARMAG) != 0 && std::memcmp(armag, ARMAGB, SARMAG) != 0)
    return nullptr;

  void *const saved_tdata = azel->tdata.any;
  artdata *const ardata = static_cast<artdata *>(zel_zalloc(azel, sizeof(artdata)));
  if (ardata == nullptr) {
    azel->tdata.any = saved_tdata;
    return nullptr;
  }
  ardata->first_file_filepos = SARMAG;
  azel->tdata.any = ardata;

  if (!azel->xvec->_zel_slurp_armap(azel) || !azel->xvec->_zel_slurp_extended_name_table(azel)) {
    if (zel_get_error() != zel_error_system_call) zel_set_error(zel_error_wrong_format);
    zel_release(azel, ardata);
    azel->tdata.any = saved_tdata;
    return nullptr;
  }

  if (azel->target_defaulted && azel->has_armap) {
    // Prefer a vector whose objects the archive holds: look at the first.
    zel *const first = zel_openr_next_archived_file(azel, nullptr);
    if (first != nullptr) {
      first->target_defaulted = 0;
      const bool other = zel_check_format(first, zel_object) && first->xvec != azel->xvec;
      archive_close_member(first);
      if (htab_elements(ardata->cache) == 0) {
        htab_delete(ardata->cache);
        ardata->cache = nullptr;
      }
      zel_set_error(other ? zel_error_wrong_object_format : zel_error_no_error);
    } else {
      zel_set_error(zel_error_no_error);
    }
  }
  return azel->xvec;
}

void archive_close_member(zel *member) {
  areltdata *const ared = static_cast<areltdata *>(member->arelt_data);
  if (ared != nullptr && ared->parent_cache != nullptr) {
    const ar_cache key{ared->key, nullptr};
    htab_t const cache = static_cast<htab_t>(ared->parent_cache);
    void **const slot = htab_find_slot(cache, &key, NO_INSERT);
    if (slot != nullptr) htab_clear_slot(cache, slot);
    ared->parent_cache = nullptr;
  }
  // A member that is an archive itself has members and nested files of its
  // own to let go.
  if (member->xvec != nullptr) member->xvec->_close_and_cleanup(member);
  zel_close_all_done(member);
}

namespace {

int close_cached_member(void **slot, void *) {
  ar_cache *const entry = static_cast<ar_cache *>(*slot);
  zel *const member = entry->arzel;
  // The whole table goes afterwards.
  static_cast<areltdata *>(member->arelt_data)->parent_cache = nullptr;
  archive_close_member(member);
  return 1;
}

}  // namespace

bool _zel_archive_close_and_cleanup(zel *azel) {
  if (readable(azel) && azel->format == zel_archive && zel_ardata(azel) != nullptr) {
    for (zel *nested = azel->nested_archives; nested != nullptr;) {
      zel *const next = nested->archive_next;
      zel_close(nested);
      nested = next;
    }
    azel->nested_archives = nullptr;
    artdata *const ardata = zel_ardata(azel);
    if (ardata->cache != nullptr) {
      htab_traverse_noresize(ardata->cache, close_cached_member, nullptr);
      htab_delete(ardata->cache);
      ardata->cache = nullptr;
    }
  }
  areltdata *const ared = static_cast<areltdata *>(azel->arelt_data);
  if (ared != nullptr && ared->parent_cache != nullptr) {
    htab_t const cache = static_cast<htab_t>(ared->parent_cache);
    const ar_cache key{ared->key, nullptr};
    void **const slot = htab_find_slot(cache, &key, NO_INSERT);
    if (slot != nullptr) {
      ZEL_ASSERT(static_cast<ar_cache *>(*slot)->arzel == azel);
      htab_clear_slot(cache, slot);
    }
    ared->parent_cache = nullptr;
  }
  return true;
}
