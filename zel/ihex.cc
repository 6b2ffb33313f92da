// Intel hex: 16-bit data records with extended segment (20-bit) and
// extended linear (32-bit) addresses.  A file reads as one section per
// contiguous run of data records; any input's loadable contents write back
// as data records.
#include <algorithm>
#include <cstring>

#include "hexfmt.h"
#include "simple-vector.h"
#include "zel-archive.h"
#include "zel-hex.h"
#include "zel-link.h"
#include "zel-reloc-engine.h"

struct ihex_data_list {
  ihex_data_list *next;
  zel_byte *data;
  zel_vma where;  // address of the first byte
  zel_size_type size;
};

struct ihex_data_struct {
  ihex_data_list *head;  // sorted by `where`
  ihex_data_list *tail;
};

namespace {

using hexfmt::END_OF_FILE;

constexpr const char IHEX_KIND[] = "Intel Hex file";
// A record: ':' then count, address (2 bytes) and type, data and checksum.
constexpr std::size_t HEADER_CHARS = 8;
constexpr std::size_t CHECKSUM_CHARS = 2;
constexpr unsigned int MAX_DATA = 0xff;
constexpr zel_size_type CHUNK = 16;  // data bytes per written record
constexpr zel_vma WINDOW = 0x10000;  // what a 16-bit record address reaches
constexpr zel_vma SEGMENT_LIMIT = 0xfffff;
constexpr zel_vma SEGMENT_MASK = 0xf0000;
constexpr zel_vma LINEAR_MASK = 0xffff0000;
constexpr zel_vma ADDRESS_LIMIT = 0xffffffff;
constexpr unsigned int SEGMENT_SHIFT = 4;
constexpr unsigned int LINEAR_SHIFT = 16;

enum ihex_type : unsigned int {
  IHEX_DATA = 0,
  IHEX_END = 1,
  IHEX_EXTENDED_SEGMENT = 2,
  IHEX_START_SEGMENT = 3,
  IHEX_EXTENDED_LINEAR = 4,
  IHEX_START_LINEAR = 5,
};

ihex_data_struct *ihex_tdata(zel *azel) { return azel->tdata.ihex_data; }

unsigned int hex4(const char *p) { return hexfmt::hex_byte(p) << 8 | hexfmt::hex_byte(p + 2); }

bool ihex_mkobject(zel *azel) {
  ihex_data_struct *const tdata =
      static_cast<ihex_data_struct *>(zel_zalloc(azel, sizeof(ihex_data_struct)));
  if (tdata == nullptr) return false;
  azel->tdata.ihex_data = tdata;
  return true;
}

void ihex_bad_byte(zel *azel, unsigned int lineno, int c, const hexfmt::reader &in) {
  if (c == END_OF_FILE) {
    in.set_end_error();
    return;
  }
  const hexfmt::char_text text(c);
  _zel_error_handler("%B:%d: unexpected character `%s' in Intel Hex file", azel, lineno,
                     text.text);
  zel_set_error(zel_error_bad_value);
}

// The checksum of a record whose bytes other than the checksum sum to `sum`.
unsigned int ihex_checksum(unsigned int sum) { return (0x100 - (sum & 0xff)) & 0xff; }

bool bad_length(zel *azel, const char *fmt, unsigned int lineno) {
  _zel_error_handler(fmt, azel, lineno);
  zel_set_error(zel_error_bad_value);
  return false;
}

bool ihex_scan(zel *azel) {
  hexfmt::reader in;
  if (!in.start(azel, 0)) return false;
  azel->start_address = 0;
  zel_vma segbase = 0;
  zel_vma extbase = 0;
  asection *sec = nullptr;
  unsigned int lineno = 1;
  char hdr[HEADER_CHARS];
  char buf[2 * MAX_DATA + CHECKSUM_CHARS];

  for (;;) {
    const int c = in.get();
    if (c == END_OF_FILE) break;
    if (c == '\r') continue;
    if (c == '\n') {
      ++lineno;
      continue;
    }
    if (c != ':') {
      ihex_bad_byte(azel, lineno, c, in);
      return false;
    }

    const file_ptr pos = in.tell() - 1;
    if (!in.read(hdr, sizeof hdr)) return false;
    int bad;
    if (!hexfmt::all_hex(hdr, sizeof hdr, &bad)) {
      ihex_bad_byte(azel, lineno, bad, in);
      return false;
    }
    const unsigned int len = hexfmt::hex_byte(hdr);
    const unsigned int addr = hex4(hdr + 2);
    const unsigned int type = hexfmt::hex_byte(hdr + 6);

    const std::size_t chars = 2 * len + CHECKSUM_CHARS;
    if (!in.read(buf, chars)) return false;
    if (!hexfmt::all_hex(buf, chars, &bad)) {
      ihex_bad_byte(azel, lineno, bad, in);
      return false;
    }

    unsigned int sum = len + addr + (addr >> 8) + type;
    for (unsigned int i = 0; i < len; ++i) sum += hexfmt::hex_byte(buf + 2 * i);
    const unsigned int expected = ihex_checksum(sum);
    const unsigned int found = hexfmt::hex_byte(buf + 2 * len);
    if (expected != found) {
      _zel_error_handler("%B:%u: bad checksum in Intel Hex file (expected %u, found %u)", azel,
                         lineno, expected, found);
      zel_set_error(zel_error_bad_value);
      return false;
    }

    switch (type) {
      case IHEX_DATA: {
        const zel_vma extaddr = extbase + segbase + addr;
        if (sec != nullptr && sec->vma + sec->size == extaddr) {
          sec->size += len;
        } else if (len > 0) {
          char *const name = hexfmt::next_section_name(azel);
          if (name == nullptr) return false;
          sec = zel_make_section_with_flags(azel, name, ALLOC | LOAD | CONTENTS);
          if (sec == nullptr) return false;
          sec->vma = sec->lma = extaddr;
          sec->size = len;
          sec->filepos = pos;
        }
        break;
      }
      case IHEX_END:
        if (azel->start_address == 0) azel->start_address = addr;
        return true;
      case IHEX_EXTENDED_SEGMENT:
        if (len != 2)
          return bad_length(azel, "%B:%u: bad extended address record length in Intel Hex file",
                            lineno);
        segbase = zel_vma{hex4(buf)} << SEGMENT_SHIFT;
        sec = nullptr;
        break;
      case IHEX_START_SEGMENT:
        if (len != 4)
          return bad_length(azel, "%B:%u: bad extended start address length in Intel Hex file",
                            lineno);
        azel->start_address += (zel_vma{hex4(buf)} << SEGMENT_SHIFT) + hex4(buf + 4);
        sec = nullptr;
        break;
      case IHEX_EXTENDED_LINEAR:
        if (len != 2)
          return bad_length(
              azel, "%B:%u: bad extended linear address record length in Intel Hex file", lineno);
        extbase = zel_vma{hex4(buf)} << LINEAR_SHIFT;
        sec = nullptr;
        break;
      case IHEX_START_LINEAR:
        if (len != 2 && len != 4)
          return bad_length(
              azel, "%B:%u: bad extended linear start address length in Intel Hex file", lineno);
        if (len == 2)
          azel->start_address += zel_vma{hex4(buf)} << LINEAR_SHIFT;
        else
          azel->start_address = (zel_vma{hex4(buf)} << LINEAR_SHIFT) + hex4(buf + 4);
        sec = nullptr;
        break;
      default:
        _zel_error_handler("%B:%u: unrecognized ihex type %u in Intel Hex file", azel, lineno,
                           type);
        zel_set_error(zel_error_bad_value);
        return false;
    }
  }
  return !in.read_error();
}

const zel_target *ihex_object_p(zel *azel) {
  char b[1 + HEADER_CHARS];
  int bad;
  if (zel_seek(azel, 0, SEEK_SET) != 0) return nullptr;
  if (zel_bread(b, sizeof b, azel) != sizeof b || b[0] != ':' ||
      !hexfmt::all_hex(b + 1, HEADER_CHARS, &bad) ||
      hexfmt::hex_byte(b + 1 + 6) > IHEX_START_LINEAR) {
    zel_set_error(zel_error_wrong_format);
    return nullptr;
  }

  void *const tdata_save = azel->tdata.any;
  const unsigned int sections_before = azel->section_count;
  if (!ihex_mkobject(azel) || !ihex_scan(azel)) {
    if (azel->tdata.any != tdata_save && azel->tdata.any != nullptr)
      zel_release(azel, azel->tdata.any);
    azel->tdata.any = tdata_save;
    hexfmt::forget_new_sections(azel, sections_before);
    return nullptr;
  }
  return azel->xvec;
}

bool read_section_failed(zel *azel, const char *fmt) {
  _zel_error_handler(fmt, azel);
  zel_set_error(zel_error_bad_value);
  return false;
}

bool ihex_read_section(zel *azel, asection *section, zel_byte *contents) {
  hexfmt::reader in;
  if (!in.start(azel, section->filepos)) return false;
  zel_size_type sofar = 0;
  char hdr[HEADER_CHARS];
  char buf[2 * MAX_DATA];

  while (sofar < section->size) {
    const int c = in.get();
    if (c == END_OF_FILE) break;
    if (c == '\r' || c == '\n') continue;

    int bad;
    // The scan saw well-formed records here; anything else means the file
    // changed under us.
    if (c != ':') {
      ZEL_ASSERT(c == ':');
      return read_section_failed(azel, "%B: internal error in ihex_read_section");
    }
    if (!in.read(hdr, sizeof hdr)) break;
    if (!hexfmt::all_hex(hdr, sizeof hdr, &bad) || hexfmt::hex_byte(hdr + 6) != IHEX_DATA)
      return read_section_failed(azel, "%B: internal error in ihex_read_section");
    const unsigned int len = hexfmt::hex_byte(hdr);
    if (!in.read(buf, 2 * len)) break;
    if (!hexfmt::all_hex(buf, 2 * len, &bad))
      return read_section_failed(azel, "%B: internal error in ihex_read_section");
    const zel_size_type now = std::min<zel_size_type>(len, section->size - sofar);
    for (zel_size_type i = 0; i < now; ++i)
      contents[sofar++] = static_cast<zel_byte>(hexfmt::hex_byte(buf + 2 * i));
    if (sofar == section->size) break;
    char checksum[CHECKSUM_CHARS];
    if (!in.read(checksum, sizeof checksum)) break;
  }
  if (sofar != section->size) {
    if (in.read_error()) return false;
    return read_section_failed(azel, "%B: bad section length in ihex_read_section");
  }
  return true;
}

bool ihex_get_section_contents(zel *azel, asection *section, void *location, file_ptr offset,
                               zel_size_type count) {
  if (count == 0) return true;
  if (offset < 0 || !zel_range_fits(static_cast<zel_size_type>(offset), count, section->size)) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  if (section->used_by_zel == nullptr) {
    zel_byte *const contents = static_cast<zel_byte *>(zel_zalloc(azel, section->size));
    if (contents == nullptr) return false;
    if (!ihex_read_section(azel, section, contents)) return false;
    section->used_by_zel = contents;
  }
  std::memcpy(location, static_cast<const zel_byte *>(section->used_by_zel) + offset, count);
  return true;
}

bool ihex_set_section_contents(zel *azel, asection *section, const void *location,
                               file_ptr offset, zel_size_type count) {
  if (count == 0 || (section->flags & (ALLOC | LOAD)) != (ALLOC | LOAD)) return true;
  ihex_data_list *const n = static_cast<ihex_data_list *>(zel_alloc(azel, sizeof(ihex_data_list)));
  zel_byte *const data = hexfmt::copy_to_arena(azel, location, count);
  if (n == nullptr || data == nullptr) return false;
  n->data = data;
  n->where = section->lma + static_cast<zel_vma>(offset);
  n->size = count;
  ihex_data_struct *const tdata = ihex_tdata(azel);
  hexfmt::insert_chunk(&tdata->head, &tdata->tail, n, false);
  return true;
}

bool ihex_write_record(zel *azel, zel_size_type count, unsigned int addr, unsigned int type,
                       const zel_byte *data) {
  char buffer[1 + HEADER_CHARS + 2 * MAX_DATA + CHECKSUM_CHARS + 2];
  char *p = buffer;
  *p++ = ':';
  p = hexfmt::put_hex(p, count, 2);
  p = hexfmt::put_hex(p, addr, 4);
  p = hexfmt::put_hex(p, type, 2);
  unsigned int sum = static_cast<unsigned int>(count) + addr + (addr >> 8) + type;
  for (zel_size_type i = 0; i < count; ++i) {
    p = hexfmt::put_hex(p, data[i], 2);
    sum += data[i];
  }
  p = hexfmt::put_hex(p, ihex_checksum(sum), 2);
  *p++ = '\r';
  *p++ = '\n';
  const zel_size_type length = static_cast<zel_size_type>(p - buffer);
  return zel_bwrite(buffer, length, azel) == length;
}

bool ihex_write_object_contents(zel *azel) {
  zel_vma segbase = 0;
  zel_vma extbase = 0;
  for (const ihex_data_list *l = ihex_tdata(azel)->head; l != nullptr; l = l->next) {
    zel_vma where = l->where;
    const zel_byte *p = l->data;
    zel_size_type count = l->size;
    while (count > 0) {
      zel_size_type now = std::min(count, CHUNK);
      if (where > segbase + extbase + (WINDOW - 1)) {
        zel_byte addr[2];
        if (where <= SEGMENT_LIMIT) {
          ZEL_ASSERT(extbase == 0);
          segbase = where & SEGMENT_MASK;
          addr[0] = static_cast<zel_byte>(segbase >> 12);
          addr[1] = 0;
          if (!ihex_write_record(azel, 2, 0, IHEX_EXTENDED_SEGMENT, addr)) return false;
        } else {
          // A segment base would be added to the linear one: clear it.
          if (segbase != 0) {
            addr[0] = addr[1] = 0;
            if (!ihex_write_record(azel, 2, 0, IHEX_EXTENDED_SEGMENT, addr)) return false;
            segbase = 0;
          }
          extbase = where & LINEAR_MASK;
          if (where > extbase + (WINDOW - 1)) {
            hexfmt::address_out_of_range(azel, where, IHEX_KIND);
            return false;
          }
          addr[0] = static_cast<zel_byte>(extbase >> 24);
          addr[1] = static_cast<zel_byte>(extbase >> 16);
          if (!ihex_write_record(azel, 2, 0, IHEX_EXTENDED_LINEAR, addr)) return false;
        }
      }
      const zel_vma rec_addr = where - (extbase + segbase);
      // A record never crosses its 64 KiB window.
      if (rec_addr + now > WINDOW) now = WINDOW - rec_addr;
      if (!ihex_write_record(azel, now, static_cast<unsigned int>(rec_addr), IHEX_DATA, p))
        return false;
      where += now;
      p += now;
      count -= now;
    }
  }

  const zel_vma start = azel->start_address;
  if (start != 0) {
    zel_byte startbuf[4];
    if (start <= SEGMENT_LIMIT) {
      startbuf[0] = static_cast<zel_byte>((start & SEGMENT_MASK) >> 12);
      startbuf[1] = 0;
      startbuf[2] = static_cast<zel_byte>(start >> 8);
      startbuf[3] = static_cast<zel_byte>(start);
      if (!ihex_write_record(azel, 4, 0, IHEX_START_SEGMENT, startbuf)) return false;
    } else {
      // The start record holds 32 bits; a wider address is never cut.
      if (start > ADDRESS_LIMIT) {
        hexfmt::address_out_of_range(azel, start, IHEX_KIND);
        return false;
      }
      startbuf[0] = static_cast<zel_byte>(start >> 24);
      startbuf[1] = static_cast<zel_byte>(start >> 16);
      startbuf[2] = static_cast<zel_byte>(start >> 8);
      startbuf[3] = static_cast<zel_byte>(start);
      if (!ihex_write_record(azel, 4, 0, IHEX_START_LINEAR, startbuf)) return false;
    }
  }
  return ihex_write_record(azel, 0, 0, IHEX_END, nullptr);
}

bool ihex_set_arch_mach(zel *azel, zel_architecture arch, unsigned long mach) {
  // An unknown architecture is always accepted.
  return zel_default_set_arch_mach(azel, arch, mach) || arch == zel_arch_unknown;
}

int ihex_sizeof_headers(zel *, zel_link_info *) { return 0; }

}  // namespace

constinit const zel_target ihex_vec = zel_simple_make_target({
    .name = "ihex",
    .flavour = zel_target_ihex_flavour,
    .object_flags = NO_FLAGS,
    .section_flags = ALLOC | LOAD | CONTENTS,
    .object_p = ihex_object_p,
    .mkobject = ihex_mkobject,
    .write_object_contents = ihex_write_object_contents,
    .get_section_contents = ihex_get_section_contents,
    .set_arch_mach = ihex_set_arch_mach,
    .set_section_contents = ihex_set_section_contents,
    .sizeof_headers = ihex_sizeof_headers,
});
