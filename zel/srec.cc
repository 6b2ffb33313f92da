// Motorola S-records, plain ("srec") and with a symbol block before the
// records ("symbolsrec").  A file reads as one section per contiguous run of
// data records; any input's loadable contents write back as data records.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "hexfmt.h"
#include "simple-vector.h"
#include "zel-archive.h"
#include "zel-hex.h"
#include "zel-link.h"
#include "zel-reloc-engine.h"

unsigned int Chunk = 16;
bool S3Forced = false;

struct srec_data_list_struct {
  srec_data_list_struct *next;
  zel_byte *data;
  zel_vma where;  // target address of the first byte
  zel_size_type size;
};
typedef srec_data_list_struct srec_data_list_type;

struct srec_symbol {
  srec_symbol *next;
  const char *name;
  zel_vma val;
};

struct srec_data_struct {
  srec_data_list_type *head;  // chunks to write, sorted by address
  srec_data_list_type *tail;
  unsigned int type;  // data-record type to write: 1, 2 or 3
  srec_symbol *symbols;
  srec_symbol *symtail;
  asymbol *csymbols;
};

namespace {

using hexfmt::END_OF_FILE;

constexpr const char SREC_KIND[] = "S-record file";
constexpr unsigned int HEADER_NAME_MAX = 40;
// A record's count byte covers address, data and checksum.
constexpr unsigned int MAX_COUNT = 0xff;
constexpr unsigned int CHECKSUM_BYTES = 1;
constexpr std::size_t MAX_RECORD_CHARS = 2 * MAX_COUNT;
constexpr zel_vma S1_LIMIT = 0xffff;
constexpr zel_vma S2_LIMIT = 0xffffff;
constexpr zel_vma S3_LIMIT = 0xffffffff;
constexpr unsigned int TERMINATOR_SUM = 10;  // S9, S8, S7 end S1, S2, S3 data
constexpr std::size_t SYMBOL_NAME_START = 10;
constexpr unsigned int VALUE_DIGITS = 16;

srec_data_struct *srec_tdata(zel *azel) { return azel->tdata.srec_data; }

// Address bytes of each record type, 0 for types that are ignored.
unsigned int address_bytes(char type) {
  switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
      return 2;
    case '2':
    case '8':
      return 3;
    case '3':
    case '7':
      return 4;
    default:
      return 0;
  }
}

unsigned int minimum_count(char type) {
  switch (type) {
    case '2':
    case '8':
      return 4;
    case '3':
    case '7':
      return 5;
    default:
      return 3;
  }
}

bool srec_mkobject(zel *azel) {
  hex_init();
  srec_data_struct *const tdata =
      static_cast<srec_data_struct *>(zel_zalloc(azel, sizeof(srec_data_struct)));
  if (tdata == nullptr) return false;
  tdata->type = 1;
  azel->tdata.srec_data = tdata;
  return true;
}

// Fails the scan at `c` on line `lineno`: at end of file a truncation
// (unless a read failed), else the character is reported.
void srec_bad_byte(zel *azel, unsigned int lineno, int c, const hexfmt::reader &in) {
  if (c == END_OF_FILE) {
    in.set_end_error();
    return;
  }
  const hexfmt::char_text text(c);
  _zel_error_handler("%B:%d: Unexpected character `%s' in S-record file\n", azel, lineno,
                     text.text);
  zel_set_error(zel_error_bad_value);
}

bool srec_new_symbol(zel *azel, const std::string &name, zel_vma val) {
  srec_symbol *const n = static_cast<srec_symbol *>(zel_alloc(azel, sizeof(srec_symbol)));
  char *const copy =
      reinterpret_cast<char *>(hexfmt::copy_to_arena(azel, name.c_str(), name.size() + 1));
  if (n == nullptr || copy == nullptr) return false;
  n->name = copy;
  n->val = val;
  n->next = nullptr;
  srec_data_struct *const tdata = srec_tdata(azel);
  if (tdata->symbols == nullptr)
    tdata->symbols = n;
  else
    tdata->symtail->next = n;
  tdata->symtail = n;
  ++azel->symcount;
  return true;
}

// A line of symbol definitions, after its leading space: names and values
// separated by blanks, up to the line end.
bool scan_symbol_line(zel *azel, hexfmt::reader &in, unsigned int *lineno) {
  std::string name;
  name.reserve(SYMBOL_NAME_START);
  int c;
  do {
    while ((c = in.get()) == ' ' || c == '\t') {
    }
    if (c == '\n' || c == '\r') break;
    if (c == END_OF_FILE) {
      srec_bad_byte(azel, *lineno, c, in);
      return false;
    }
    name.assign(1, static_cast<char>(c));
    while ((c = in.get()) != END_OF_FILE && !ISSPACE(c)) name.push_back(static_cast<char>(c));
    if (c == END_OF_FILE) {
      srec_bad_byte(azel, *lineno, c, in);
      return false;
    }
    while ((c = in.get()) == ' ' || c == '\t') {
    }
    if (c == '$') c = in.get();
    zel_vma value = 0;
    while (hexfmt::is_hex(c)) {
      value = value << 4 | hexfmt::nibble(c);
      c = in.get();
    }
    if (c == END_OF_FILE) {
      srec_bad_byte(azel, *lineno, c, in);
      return false;
    }
    if (!srec_new_symbol(azel, name, value)) return false;
  } while (c == ' ' || c == '\t');

  if (c == '\n') {
    ++*lineno;
    return true;
  }
  if (c == '\r') return true;
  srec_bad_byte(azel, *lineno, c, in);
  return false;
}

// The checksum byte that ends a record whose other bytes sum to `sum`.
unsigned int srec_checksum(unsigned int sum) { return MAX_COUNT - (sum & MAX_COUNT); }

bool srec_scan(zel *azel) {
  hexfmt::reader in;
  if (!in.start(azel, 0)) return false;
  unsigned int lineno = 1;
  asection *sec = nullptr;
  char record[MAX_RECORD_CHARS];

  for (;;) {
    const int c = in.get();
    if (c == END_OF_FILE) break;
    if (c != 'S' && c != '\r' && c != '\n') sec = nullptr;

    switch (c) {
      case '\n':
        ++lineno;
        break;
      case '\r':
        break;
      case '$': {
        // A module-name line.
        int skip;
        while ((skip = in.get()) != '\n')
          if (skip == END_OF_FILE) {
            srec_bad_byte(azel, lineno, skip, in);
            return false;
          }
        ++lineno;
        break;
      }
      case ' ':
        if (!scan_symbol_line(azel, in, &lineno)) return false;
        break;
      case 'S': {
        const file_ptr pos = in.tell() - 1;
        char hdr[3];
        if (!in.read(hdr, sizeof hdr)) return false;
        int bad;
        if (!hexfmt::all_hex(hdr + 1, 2, &bad)) {
          srec_bad_byte(azel, lineno, bad, in);
          return false;
        }
        const unsigned int bytes = hexfmt::hex_byte(hdr + 1);
        if (bytes < minimum_count(hdr[0])) {
          _zel_error_handler("%B:%d: byte count %d too small\n", azel, lineno, bytes);
          zel_set_error(zel_error_bad_value);
          return false;
        }
        if (!in.read(record, 2 * bytes)) return false;
        // A character that is not a digit would make the record's bytes
        // meaningless; it is as bad as one between the records.
        if (!hexfmt::all_hex(record, 2 * bytes, &bad)) {
          srec_bad_byte(azel, lineno, bad, in);
          return false;
        }
        const char type = hdr[0];
        switch (type) {
          case '0':
          case '5':
            sec = nullptr;
            break;
          case '1':
          case '2':
          case '3':
          case '7':
          case '8':
          case '9': {
            const unsigned int nbytes = address_bytes(type);
            unsigned int sum = bytes;
            zel_vma address = 0;
            for (unsigned int i = 0; i < nbytes; ++i) {
              const unsigned int b = hexfmt::hex_byte(record + 2 * i);
              sum += b;
              address = address << 8 | b;
            }
            const unsigned int data_bytes = bytes - nbytes - CHECKSUM_BYTES;
            for (unsigned int i = 0; i < data_bytes; ++i)
              sum += hexfmt::hex_byte(record + 2 * (nbytes + i));
            if (srec_checksum(sum) != hexfmt::hex_byte(record + 2 * (bytes - 1))) {
              _zel_error_handler("%B:%d: Bad checksum in S-record file\n", azel, lineno);
              zel_set_error(zel_error_bad_value);
              return false;
            }
            if (type >= '7') {
              azel->start_address = address;
              return true;
            }
            if (sec != nullptr && sec->vma + sec->size == address) {
              sec->size += data_bytes;
            } else {
              char *const name = hexfmt::next_section_name(azel);
              if (name == nullptr) return false;
              sec = zel_make_section_with_flags(azel, name, ALLOC | LOAD | CONTENTS);
              if (sec == nullptr) return false;
              sec->vma = sec->lma = address;
              sec->size = data_bytes;
              sec->filepos = pos;
            }
            break;
          }
          default:
            // S4, S6 and unknown types carry nothing for us.
            break;
        }
        break;
      }
      default:
        srec_bad_byte(azel, lineno, c, in);
        return false;
    }
  }
  return !in.read_error();
}

const zel_target *srec_recognised(zel *azel) {
  void *const tdata_save = azel->tdata.any;
  const unsigned int sections_before = azel->section_count;
  if (!srec_mkobject(azel) || !srec_scan(azel)) {
    if (azel->tdata.any != tdata_save && azel->tdata.any != nullptr)
      zel_release(azel, azel->tdata.any);
    azel->tdata.any = tdata_save;
    hexfmt::forget_new_sections(azel, sections_before);
    return nullptr;
  }
  if (azel->symcount > 0) azel->flags |= HAS_SYMS;
  return azel->xvec;
}

const zel_target *srec_object_p(zel *azel) {
  char b[4];
  hex_init();
  if (zel_seek(azel, 0, SEEK_SET) != 0) return nullptr;
  if (zel_bread(b, sizeof b, azel) != sizeof b || b[0] != 'S' || !hexfmt::is_hex(b[1] & 0xff) ||
      !hexfmt::is_hex(b[2] & 0xff) || !hexfmt::is_hex(b[3] & 0xff)) {
    zel_set_error(zel_error_wrong_format);
    return nullptr;
  }
  return srec_recognised(azel);
}

const zel_target *symbolsrec_object_p(zel *azel) {
  char b[2];
  hex_init();
  if (zel_seek(azel, 0, SEEK_SET) != 0) return nullptr;
  if (zel_bread(b, sizeof b, azel) != sizeof b || b[0] != '$' || b[1] != '$') {
    zel_set_error(zel_error_wrong_format);
    return nullptr;
  }
  return srec_recognised(azel);
}

// Decodes a whole section from its records into `contents`.
bool srec_read_section(zel *azel, asection *section, zel_byte *contents) {
  hexfmt::reader in;
  if (!in.start(azel, section->filepos)) return false;
  zel_size_type sofar = 0;
  char record[MAX_RECORD_CHARS];

  // The scan counted the section's bytes: what follows them may be any
  // line, even one that is not a record.
  while (sofar < section->size) {
    const int c = in.get();
    if (c == END_OF_FILE) break;
    if (c == '\r' || c == '\n') continue;

    // The scan saw a well-formed record here; anything else means the file
    // changed under us.
    char hdr[3];
    int bad;
    if (c != 'S' || !in.read(hdr, sizeof hdr) || !hexfmt::all_hex(hdr + 1, 2, &bad)) {
      ZEL_ASSERT(false);
      zel_set_error(zel_error_bad_value);
      return false;
    }
    const unsigned int bytes = hexfmt::hex_byte(hdr + 1);
    if (!in.read(record, 2 * bytes)) return false;
    const unsigned int nbytes = hdr[0] >= '1' && hdr[0] <= '3' ? address_bytes(hdr[0]) : 0;
    if (nbytes == 0 || bytes < nbytes + CHECKSUM_BYTES ||
        !hexfmt::all_hex(record, 2 * (bytes - CHECKSUM_BYTES), &bad)) {
      ZEL_ASSERT(sofar == section->size);
      return true;
    }
    zel_vma address = 0;
    for (unsigned int i = 0; i < nbytes; ++i)
      address = address << 8 | hexfmt::hex_byte(record + 2 * i);
    if (address != section->vma + sofar) {
      ZEL_ASSERT(sofar == section->size);
      return true;
    }
    const unsigned int data_bytes = bytes - nbytes - CHECKSUM_BYTES;
    if (data_bytes > section->size - sofar) {
      ZEL_ASSERT(false);
      zel_set_error(zel_error_bad_value);
      return false;
    }
    for (unsigned int i = 0; i < data_bytes; ++i)
      contents[sofar++] = static_cast<zel_byte>(hexfmt::hex_byte(record + 2 * (nbytes + i)));
  }
  if (in.read_error()) return false;
  ZEL_ASSERT(sofar == section->size);
  return true;
}

bool srec_get_section_contents(zel *azel, asection *section, void *location, file_ptr offset,
                               zel_size_type count) {
  if (count == 0) return true;
  if (offset < 0 || !zel_range_fits(static_cast<zel_size_type>(offset), count, section->size)) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  if (section->used_by_zel == nullptr) {
    zel_byte *const contents = static_cast<zel_byte *>(zel_zalloc(azel, section->size));
    if (contents == nullptr) return false;
    if (!srec_read_section(azel, section, contents)) return false;
    section->used_by_zel = contents;
  }
  std::memcpy(location, static_cast<const zel_byte *>(section->used_by_zel) + offset, count);
  return true;
}

bool srec_set_arch_mach(zel *azel, zel_architecture arch, unsigned long mach) {
  if (arch != zel_arch_unknown) return zel_default_set_arch_mach(azel, arch, mach);
  azel->arch_info = &zel_default_arch_struct;
  return true;
}

bool srec_set_section_contents(zel *azel, asection *section, const void *location,
                               file_ptr offset, zel_size_type count) {
  if (count == 0 || (section->flags & (ALLOC | LOAD)) != (ALLOC | LOAD)) return true;
  srec_data_struct *const tdata = srec_tdata(azel);
  const unsigned int octets_per_byte = zel_octets_per_byte(azel);
  const zel_vma where = section->lma + static_cast<zel_vma>(offset) / octets_per_byte;
  const zel_vma end_offset = (static_cast<zel_vma>(offset) + count) / octets_per_byte;
  zel_vma end;
  // The widest record holds 32-bit addresses; a wider one is never cut.
  if (__builtin_add_overflow(section->lma, end_offset, &end) || end > S3_LIMIT + 1) {
    hexfmt::address_out_of_range(azel, end < where ? where : end - 1, SREC_KIND);
    return false;
  }
  const zel_vma last = end == 0 ? 0 : end - 1;

  srec_data_list_type *const entry =
      static_cast<srec_data_list_type *>(zel_alloc(azel, sizeof(srec_data_list_type)));
  zel_byte *const data = hexfmt::copy_to_arena(azel, location, count);
  if (entry == nullptr || data == nullptr) return false;
  entry->data = data;
  entry->where = where;
  entry->size = count;

  if (S3Forced)
    tdata->type = 3;
  else if (last > S1_LIMIT)
    tdata->type = last <= S2_LIMIT && tdata->type != 3 ? 2 : 3;

  hexfmt::insert_chunk(&tdata->head, &tdata->tail, entry, false);
  return true;
}

// Writes one record of `type` ('0' ... '9') with `address` and `size` data
// bytes.
bool srec_write_record(zel *azel, char type, zel_vma address, const zel_byte *data,
                       zel_size_type size) {
  char buffer[2 + 2 + 2 * MAX_COUNT + 2];
  const unsigned int nbytes = address_bytes(type);
  const unsigned int count = nbytes + static_cast<unsigned int>(size) + CHECKSUM_BYTES;
  char *p = buffer;
  *p++ = 'S';
  *p++ = type;
  p = hexfmt::put_hex(p, count, 2);
  unsigned int sum = count;
  for (unsigned int i = nbytes; i-- > 0;) {
    const unsigned int b = (address >> (8 * i)) & 0xff;
    sum += b;
    p = hexfmt::put_hex(p, b, 2);
  }
  for (zel_size_type i = 0; i < size; ++i) {
    sum += data[i];
    p = hexfmt::put_hex(p, data[i], 2);
  }
  p = hexfmt::put_hex(p, srec_checksum(sum), 2);
  *p++ = '\r';
  *p++ = '\n';
  const zel_size_type length = static_cast<zel_size_type>(p - buffer);
  return zel_bwrite(buffer, length, azel) == length;
}

bool srec_write_header(zel *azel) {
  const char *const name = zel_get_filename(azel) != nullptr ? zel_get_filename(azel) : "";
  const std::size_t length = std::min<std::size_t>(std::strlen(name), HEADER_NAME_MAX);
  return srec_write_record(azel, '0', 0, reinterpret_cast<const zel_byte *>(name), length);
}

bool srec_write_section(zel *azel, const srec_data_struct *tdata,
                        const srec_data_list_type *list) {
  const unsigned int limit = Chunk == 0 ? 1 : std::min(Chunk, MAX_COUNT - 2 - tdata->type);
  const unsigned int octets_per_byte = zel_octets_per_byte(azel);
  const char type = static_cast<char>('0' + tdata->type);
  zel_size_type written = 0;
  while (written < list->size) {
    const zel_size_type now = std::min<zel_size_type>(limit, list->size - written);
    if (!srec_write_record(azel, type, list->where + written / octets_per_byte,
                           list->data + written, now))
      return false;
    written += now;
  }
  return true;
}

bool srec_write_terminator(zel *azel, const srec_data_struct *tdata) {
  const unsigned int type = TERMINATOR_SUM - tdata->type;
  const zel_vma limit = tdata->type == 1 ? S1_LIMIT : tdata->type == 2 ? S2_LIMIT : S3_LIMIT;
  if (azel->start_address > limit) {
    hexfmt::address_out_of_range(azel, azel->start_address, SREC_KIND);
    return false;
  }
  return srec_write_record(azel, static_cast<char>('0' + type), azel->start_address, nullptr, 0);
}

bool srec_write_object_contents(zel *azel) {
  const srec_data_struct *const tdata = srec_tdata(azel);
  if (!srec_write_header(azel)) return false;
  for (const srec_data_list_type *list = tdata->head; list != nullptr; list = list->next)
    if (!srec_write_section(azel, tdata, list)) return false;
  return srec_write_terminator(azel, tdata);
}

bool write_text(zel *azel, const std::string &text) {
  return zel_bwrite(text.data(), text.size(), azel) == text.size();
}

// The symbol's address in the output: its value plus where its section
// went.  A section that was never given an output section stands for itself.
zel_vma output_value(const asymbol *s) {
  const asection *const sec = s->section;
  if (sec == nullptr) return s->value;
  const asection *const out = sec->output_section != nullptr ? sec->output_section : sec;
  return s->value + out->lma + sec->output_offset;
}

bool srec_write_symbols(zel *azel) {
  const char *const name = zel_get_filename(azel) != nullptr ? zel_get_filename(azel) : "";
  std::string line;
  line.append("$$ ").append(name).append("\r\n");
  if (!write_text(azel, line)) return false;
  for (unsigned int i = 0; i < azel->symcount; ++i) {
    asymbol *const s = azel->outsymbols[i];
    if (s == nullptr) break;
    if (zel_is_local_label(azel, s) || (s->flags & SYM_DEBUGGING) != 0) continue;
    char digits[VALUE_DIGITS + 1];
    std::snprintf(digits, sizeof digits, "%016" PRIx64, output_value(s));
    const char *value = digits;
    while (value[0] == '0' && value[1] != '\0') ++value;
    line.assign("  ").append(s->name != nullptr ? s->name : "").append(" $").append(value);
    line.append("\r\n");
    if (!write_text(azel, line)) return false;
  }
  return write_text(azel, "$$ \r\n");
}

bool symbolsrec_write_object_contents(zel *azel) {
  if (azel->symcount > 0 && azel->outsymbols != nullptr && !srec_write_symbols(azel))
    return false;
  return srec_write_object_contents(azel);
}

int srec_sizeof_headers(zel *, zel_link_info *) { return 0; }

long srec_get_symtab_upper_bound(zel *azel) {
  return static_cast<long>((zel_get_symcount(azel) + 1) * sizeof(asymbol *));
}

long srec_canonicalize_symtab(zel *azel, asymbol **alocation) {
  srec_data_struct *const tdata = srec_tdata(azel);
  if (tdata == nullptr) {
    alocation[0] = nullptr;
    return 0;
  }
  // Only the symbols read from the file; an output's are its own business.
  long count = 0;
  for (const srec_symbol *s = tdata->symbols; s != nullptr; s = s->next) ++count;
  if (tdata->csymbols == nullptr && count > 0) {
    asymbol *const csymbols = static_cast<asymbol *>(
        zel_alloc2(azel, static_cast<zel_size_type>(count), sizeof(asymbol)));
    if (csymbols == nullptr) return -1;
    asymbol *c = csymbols;
    for (const srec_symbol *s = tdata->symbols; s != nullptr; s = s->next, ++c) {
      c->the_zel = azel;
      c->name = s->name;
      c->value = s->val;
      c->flags = SYM_GLOBAL;
      c->section = zel_abs_section_ptr;
      c->udata.p = nullptr;
    }
    tdata->csymbols = csymbols;
  }
  for (long i = 0; i < count; ++i) alocation[i] = &tdata->csymbols[i];
  alocation[count] = nullptr;
  return count;
}

void srec_get_symbol_info(zel *, asymbol *symbol, symbol_info *ret) {
  zel_symbol_info(symbol, ret);
}

void srec_print_symbol(zel *azel, void *afile, asymbol *symbol, zel_print_symbol_type how) {
  FILE *const file = static_cast<FILE *>(afile);
  if (how == zel_print_symbol_name) {
    std::fprintf(file, "%s", symbol->name);
    return;
  }
  zel_print_symbol_vandf(azel, file, symbol);
  std::fprintf(file, " %-5s %s", symbol->section->name, symbol->name);
}

// Both vectors differ only in their name, recogniser and writer.
constexpr zel_target srec_target(const char *name, const zel_target *(*object_p)(zel *),
                                 bool (*write_contents)(zel *)) {
  return zel_simple_make_target({
      .name = name,
      .flavour = zel_target_srec_flavour,
      .object_flags =
          HAS_RELOC | EXEC_P | HAS_LINENO | HAS_DEBUG | HAS_SYMS | HAS_LOCALS | WP_TEXT | D_PAGED,
      .section_flags = ALLOC | LOAD | RELOC | CODE | DATA | ROM | CONTENTS,
      .object_p = object_p,
      .mkobject = srec_mkobject,
      .write_object_contents = write_contents,
      .get_section_contents = srec_get_section_contents,
      .get_symtab_upper_bound = srec_get_symtab_upper_bound,
      .canonicalize_symtab = srec_canonicalize_symtab,
      .print_symbol = srec_print_symbol,
      .get_symbol_info = srec_get_symbol_info,
      .set_arch_mach = srec_set_arch_mach,
      .set_section_contents = srec_set_section_contents,
      .sizeof_headers = srec_sizeof_headers,
  });
}

}  // namespace

constinit const zel_target srec_vec =
    srec_target("srec", srec_object_p, srec_write_object_contents);
constinit const zel_target symbolsrec_vec =
    srec_target("symbolsrec", symbolsrec_object_p, symbolsrec_write_object_contents);
