// The Verilog memory image, written only: an address line before each run
// of loadable bytes, then lines of up to 16 hex bytes.  No file is ever read
// as this format.
#include <algorithm>

#include "hexfmt.h"
#include "simple-vector.h"
#include "zel-archive.h"
#include "zel-hex.h"
#include "zel-link.h"
#include "zel-reloc-engine.h"

struct verilog_data_list_struct {
  verilog_data_list_struct *next;
  zel_byte *data;  // a copy on the file's arena
  zel_vma where;   // load address of the first byte
  zel_size_type size;
};

struct verilog_data_struct {
  verilog_data_list_struct *head;  // sorted by `where`
  verilog_data_list_struct *tail;
};

namespace {

constexpr const char VERILOG_KIND[] = "Verilog hex file";
constexpr zel_size_type BYTES_PER_LINE = 16;
// The address line holds 32 bits.
constexpr zel_vma ADDRESS_LIMIT = 0xffffffff;
constexpr unsigned int ADDRESS_DIGITS = 8;

verilog_data_struct *verilog_tdata(zel *azel) { return azel->tdata.verilog_data; }

bool verilog_mkobject(zel *azel) {
  hex_init();
  verilog_data_struct *const tdata =
      static_cast<verilog_data_struct *>(zel_zalloc(azel, sizeof(verilog_data_struct)));
  if (tdata == nullptr) return false;
  azel->tdata.verilog_data = tdata;
  return true;
}

bool verilog_set_section_contents(zel *azel, asection *section, const void *location,
                                  file_ptr offset, zel_size_type count) {
  verilog_data_list_struct *const entry = static_cast<verilog_data_list_struct *>(
      zel_alloc(azel, sizeof(verilog_data_list_struct)));
  if (entry == nullptr) return false;
  if (count == 0 || (section->flags & (ALLOC | LOAD)) != (ALLOC | LOAD)) return true;

  const zel_vma where = section->lma + static_cast<zel_vma>(offset);
  zel_vma last = where;
  // Every byte must be addressable from a 32-bit address line; an address
  // is never cut to fit.
  if (where < section->lma || !hexfmt::last_address(where, count, &last) || last > ADDRESS_LIMIT) {
    hexfmt::address_out_of_range(azel, where < section->lma || where > ADDRESS_LIMIT ? where : last,
                                 VERILOG_KIND);
    return false;
  }
  zel_byte *const data = hexfmt::copy_to_arena(azel, location, count);
  if (data == nullptr) return false;
  entry->data = data;
  entry->where = where;
  entry->size = count;
  verilog_data_struct *const tdata = verilog_tdata(azel);
  // Among equal addresses the newer entry goes first.
  hexfmt::insert_chunk(&tdata->head, &tdata->tail, entry, true);
  return true;
}

bool write_line(zel *azel, const char *line, const char *end) {
  const zel_size_type length = static_cast<zel_size_type>(end - line);
  return zel_bwrite(line, length, azel) == length;
}

bool verilog_write_object_contents(zel *azel) {
  char line[3 * BYTES_PER_LINE + 2];
  for (const verilog_data_list_struct *l = verilog_tdata(azel)->head; l != nullptr; l = l->next) {
    char *p = line;
    *p++ = '@';
    p = hexfmt::put_hex(p, l->where, ADDRESS_DIGITS);
    *p++ = '\r';
    *p++ = '\n';
    if (!write_line(azel, line, p)) return false;
    for (zel_size_type done = 0; done < l->size;) {
      const zel_size_type now = std::min(BYTES_PER_LINE, l->size - done);
      p = line;
      for (zel_size_type i = 0; i < now; ++i) {
        p = hexfmt::put_hex(p, l->data[done + i], 2);
        *p++ = ' ';
      }
      *p++ = '\r';
      *p++ = '\n';
      if (!write_line(azel, line, p)) return false;
      done += now;
    }
  }
  return true;
}

bool verilog_set_arch_mach(zel *azel, zel_architecture arch, unsigned long mach) {
  if (arch != zel_arch_unknown) return zel_default_set_arch_mach(azel, arch, mach);
  azel->arch_info = &zel_default_arch_struct;
  return true;
}

int verilog_sizeof_headers(zel *, zel_link_info *) { return 0; }

}  // namespace

// Write-only: there is no recogniser.
constinit const zel_target verilog_vec = zel_simple_make_target({
    .name = "verilog",
    .flavour = zel_target_verilog_flavour,
    .object_flags =
        HAS_RELOC | EXEC_P | HAS_LINENO | HAS_DEBUG | HAS_SYMS | HAS_LOCALS | WP_TEXT | D_PAGED,
    .section_flags = ALLOC | LOAD | RELOC | CODE | DATA | ROM | CONTENTS,
    .mkobject = verilog_mkobject,
    .write_object_contents = verilog_write_object_contents,
    .set_arch_mach = verilog_set_arch_mach,
    .set_section_contents = verilog_set_section_contents,
    .sizeof_headers = verilog_sizeof_headers,
});
