// Both sections are gathered into their buffers after relocation, so the
// abbreviation offsets in the unit headers are already output offsets.
// Every length is checked against its unit and its section before it is
// followed.
#include "mandrel/reduced_debug_output.h"

#include <cstring>
#include <map>
#include <utility>

#include "mandrel/errors.h"
#include "mandrel/int_encoding.h"
#include "mandrel/object.h"

namespace mandrel {

namespace {

const uint64_t DW_TAG_compile_unit = 0x11;
const unsigned int DW_FORM_implicit_const = 0x21;
const uint64_t DW_UT_compile = 1;

const char abbrev_failure[] =
    "Debug abbreviations extend beyond .debug_abbrev section; failed to reduce debug "
    "abbreviations";
const char info_extent_failure[] =
    "Debug info extends beyond .debug_info section; failed to reduce debug info";
// The 64-bit form's text has always read so.
const char info_extent_failure64[] =
    "Debug info extends beyond .debug_info section;failed to reduce debug info";
const char invalid_die_failure[] = "Invalid DIE in debug info; failed to reduce debug info";

// A kept abbreviation: its new code and its attribute and form pairs in the
// input buffer.
struct Kept_abbrev {
  uint64_t new_code;
  const unsigned char *spec;
  const unsigned char *spec_end;
};

// One unit of .debug_info: reduced, or copied whole.
struct Unit_plan {
  const unsigned char *start;  // the length field
  const unsigned char *end;
  bool whole;
  bool is64;
  uint16_t version;
  uint8_t address_size;
  uint8_t unit_type;  // version 5
  uint64_t new_code;
  std::vector<unsigned char> attrs;  // the kept attributes' values
};

bool skip_uleb(const unsigned char **p, const unsigned char *end, uint64_t *value) {
  size_t len;
  *value = read_unsigned_LEB_128(*p, end, &len);
  if (len == 0) return false;
  *p += len;
  return true;
}

bool skip_bytes(const unsigned char **p, const unsigned char *end, uint64_t n) {
  if (n > static_cast<uint64_t>(end - *p)) return false;
  *p += n;
  return true;
}

// A fixed-width length read only when it lies before end.
template <int bits>
bool read_length(const unsigned char **p, const unsigned char *end, uint64_t *value) {
  if (bits / 8 > end - *p) return false;
  *value = read_from_pointer<bits>(p);
  return true;
}

}  // namespace

namespace {

// Walks the entry at die whose attributes are described by the attribute
// and form pairs at spec (up to spec_end), giving each attribute with its
// value's bytes to `each`; the end of the entry, or false when a value does
// not end before end or a form is unknown.
template <typename Each>
bool walk_die(const unsigned char *die, const unsigned char *spec, const unsigned char *spec_end,
              const unsigned char **die_end, const unsigned char *end, int version,
              unsigned int address_size, bool is64, Each each) {
  const unsigned int offset_size = is64 ? 8 : 4;
  for (;;) {
    uint64_t attr, form;
    if (!skip_uleb(&spec, spec_end, &attr) || !skip_uleb(&spec, spec_end, &form)) return false;
    if (attr == 0 && form == 0) break;
    const unsigned char *value = die;
    // Every read below is bounded by end; a value of no bytes may end there.
    uint64_t n;
    bool ok;
    switch (form) {
      case 0x01:  // addr
        ok = skip_bytes(&die, end, address_size);
        break;
      case 0x10:  // ref_addr: address-sized only in version 2
        ok = skip_bytes(&die, end, version <= 2 ? address_size : offset_size);
        break;
      case 0x19:  // flag_present
        ok = true;
        break;
      case DW_FORM_implicit_const: {  // the value is the abbreviation's
        size_t len;
        read_signed_LEB_128(spec, spec_end, &len);
        ok = len != 0;
        spec += len;
        break;
      }
      case 0x03:  // block2
        ok = read_length<16>(&die, end, &n) && skip_bytes(&die, end, n);
        break;
      case 0x04:  // block4
        ok = read_length<32>(&die, end, &n) && skip_bytes(&die, end, n);
        break;
      case 0x05:  // data2
      case 0x12:  // ref2
      case 0x26:  // strx2
      case 0x2a:  // addrx2
        ok = skip_bytes(&die, end, 2);
        break;
      case 0x27:  // strx3
      case 0x2b:  // addrx3
        ok = skip_bytes(&die, end, 3);
        break;
      case 0x06:  // data4
      case 0x13:  // ref4
      case 0x1c:  // ref_sup4
      case 0x28:  // strx4
      case 0x2c:  // addrx4
        ok = skip_bytes(&die, end, 4);
        break;
      case 0x07:  // data8
      case 0x14:  // ref8
      case 0x20:  // ref_sig8
      case 0x24:  // ref_sup8
        ok = skip_bytes(&die, end, 8);
        break;
      case 0x1e:  // data16
        ok = skip_bytes(&die, end, 16);
        break;
      case 0x08: {  // string
        const void *nul = std::memchr(die, 0, static_cast<size_t>(end - die));
        ok = nul != nullptr;
        if (ok) die = static_cast<const unsigned char *>(nul) + 1;
        break;
      }
      case 0x09:  // block
      case 0x18:  // exprloc
        ok = skip_uleb(&die, end, &n) && skip_bytes(&die, end, n);
        break;
      case 0x0a:  // block1
        ok = read_length<8>(&die, end, &n) && skip_bytes(&die, end, n);
        break;
      case 0x0b:  // data1
      case 0x0c:  // flag
      case 0x11:  // ref1
      case 0x25:  // strx1
      case 0x29:  // addrx1
        ok = skip_bytes(&die, end, 1);
        break;
      case 0x0d: {  // sdata
        size_t len;
        read_signed_LEB_128(die, end, &len);
        ok = len != 0;
        die += len;
        break;
      }
      case 0x0e:    // strp
      case 0x17:    // sec_offset
      case 0x1d:    // strp_sup
      case 0x1f:    // line_strp
      case 0x1f20:  // GNU_ref_alt
      case 0x1f21:  // GNU_strp_alt
        ok = skip_bytes(&die, end, offset_size);
        break;
      case 0x0f:    // udata
      case 0x15:    // ref_udata
      case 0x1a:    // strx
      case 0x1b:    // addrx
      case 0x22:    // loclistx
      case 0x23:    // rnglistx
      case 0x1f01:  // GNU_addr_index
      case 0x1f02:  // GNU_str_index
        ok = skip_uleb(&die, end, &n);
        break;
      default:
        ok = false;
        break;
    }
    if (!ok) return false;
    each(attr, value, die);
  }
  *die_end = die;
  return true;
}

// The attributes of a unit's top entry that name sections the reduction
// leaves out (macro information, location lists): a reduced unit drops
// them, as it has no entries that would use them.
bool names_dropped_section(uint64_t attr) {
  return attr == 0x43 ||   // DW_AT_macro_info
         attr == 0x79 ||   // DW_AT_macros
         attr == 0x8c ||   // DW_AT_loclists_base
         attr == 0x2119;   // DW_AT_GNU_macros
}

// A unit's header: version 2 to 4 give the abbreviations' offset and the
// address size; version 5 puts the unit's type and the address size before
// the offset, and only its plain compilation units have no more header
// (type and skeleton units are kept whole).
struct Unit_header {
  const unsigned char *end;  // of the unit
  bool is64;
  uint64_t version, unit_type, abbrev_offset, address_size;
  bool readable;  // a compilation unit's header of a known version
};

// Reads the header at *p, leaving *p at the first entry's code; the
// failure's text when the unit does not fit the section.
const char *read_unit_header(const unsigned char **p, const unsigned char *iend, Unit_header *h) {
  *h = Unit_header{};
  uint64_t length;
  if (!read_length<32>(p, iend, &length)) return info_extent_failure;
  if (length == 0xffffffff) {
    h->is64 = true;
    if (!read_length<64>(p, iend, &length)) return info_extent_failure64;
  } else if (length >= 0xfffffff0) {
    return info_extent_failure;
  }
  const char *extent_failure = h->is64 ? info_extent_failure64 : info_extent_failure;
  if (length > static_cast<uint64_t>(iend - *p)) return extent_failure;
  h->end = *p + length;
  if (!read_length<16>(p, h->end, &h->version)) return extent_failure;
  auto offset = [&](uint64_t *v) {
    return h->is64 ? read_length<64>(p, h->end, v) : read_length<32>(p, h->end, v);
  };
  if (h->version >= 2 && h->version <= 4) {
    if (!offset(&h->abbrev_offset) || !read_length<8>(p, h->end, &h->address_size))
      return extent_failure;
    h->readable = true;
  } else if (h->version == 5) {
    if (!read_length<8>(p, h->end, &h->unit_type) ||
        !read_length<8>(p, h->end, &h->address_size) || !offset(&h->abbrev_offset))
      return extent_failure;
    h->readable = h->unit_type == DW_UT_compile;
  }
  return nullptr;
}

}  // namespace

bool get_die_end(const unsigned char *die, const unsigned char *spec, const unsigned char *spec_end,
                 const unsigned char **die_end, const unsigned char *end, int version,
                 unsigned int address_size, bool is64) {
  return walk_die(die, spec, spec_end, die_end, end, version, address_size, is64,
                  [](uint64_t, const unsigned char *, const unsigned char *) {});
}

bool debug_units_reducible(const unsigned char *info, uint64_t info_size,
                           const unsigned char *abbrev, uint64_t abbrev_size) {
  const unsigned char *const iend = info + info_size;
  const unsigned char *const aend = abbrev + abbrev_size;
  for (const unsigned char *p = info; p < iend;) {
    Unit_header h;
    if (read_unit_header(&p, iend, &h) != nullptr || !h.readable ||
        h.abbrev_offset >= abbrev_size)
      return false;
    uint64_t code, c, tag, attr, form;
    if (!skip_uleb(&p, h.end, &code)) return false;
    // The code's abbreviation in its table.
    const unsigned char *a = abbrev + h.abbrev_offset;
    for (;;) {
      if (!skip_uleb(&a, aend, &c) || c == 0 || !skip_uleb(&a, aend, &tag) || a >= aend)
        return false;
      ++a;  // the children byte
      if (c == code) break;
      do {
        if (!skip_uleb(&a, aend, &attr) || !skip_uleb(&a, aend, &form)) return false;
        if (form == DW_FORM_implicit_const) {
          size_t len;
          read_signed_LEB_128(a, aend, &len);
          if (len == 0) return false;
          a += len;
        }
      } while (attr != 0 || form != 0);
    }
    const unsigned char *die_end;
    if (tag != DW_TAG_compile_unit ||
        !get_die_end(p, a, aend, &die_end, h.end, static_cast<int>(h.version),
                     static_cast<unsigned int>(h.address_size), h.is64))
      return false;
    p = h.end;
  }
  return true;
}

bool object_debug_units_reducible(Relobj *object) {
  unsigned int info = 0, abbrev = 0;
  for (unsigned int i = 1; i < object->shnum(); ++i) {
    const std::string name = object->section_name(i);
    if (name == ".debug_info") info = i;
    if (name == ".debug_abbrev") abbrev = i;
  }
  if (info == 0) return true;
  section_size_type uncompressed;
  if (abbrev == 0 || object->section_is_compressed(info, &uncompressed) ||
      object->section_is_compressed(abbrev, &uncompressed))
    return false;
  section_size_type info_size, abbrev_size;
  const unsigned char *info_bytes = object->section_contents(info, &info_size, false);
  const unsigned char *abbrev_bytes = object->section_contents(abbrev, &abbrev_size, false);
  return info_bytes != nullptr && abbrev_bytes != nullptr &&
         debug_units_reducible(info_bytes, info_size, abbrev_bytes, abbrev_size);
}

void Output_reduced_debug_abbrev_section::reduce() {
  if (sized_) return;
  sized_ = true;
  Output_reduced_debug_info_section *info = info_;

  // Both buffers hold their relocated input now.
  write_to_postprocessing_buffer();
  const unsigned char *abuf = postprocessing_buffer();
  const unsigned char *aend = abuf + current_data_size_for_child();
  if (info != nullptr && !info->gathered_) {
    info->write_to_postprocessing_buffer();
    info->gathered_ = true;
  }
  auto fail_both = [&](const char *message) {
    mandrel_warning("%s", message);
    failed_ = true;
    std::vector<unsigned char>().swap(data_);
    if (info != nullptr) {
      info->failed_ = true;
      std::vector<unsigned char>().swap(info->data_);
    }
  };

  // The compilation-unit abbreviations of every table, renumbered.
  std::vector<unsigned char> table;
  std::map<std::pair<uint64_t, uint64_t>, Kept_abbrev> kept;
  uint64_t abbrev_count = 0;
  for (const unsigned char *p = abuf; p < aend;) {
    const uint64_t table_offset = static_cast<uint64_t>(p - abuf);
    for (;;) {
      uint64_t code, tag, attr, form;
      if (p >= aend || !skip_uleb(&p, aend, &code)) return fail_both(abbrev_failure);
      if (code == 0) break;
      if (!skip_uleb(&p, aend, &tag) || p >= aend) return fail_both(abbrev_failure);
      ++p;  // the children byte
      const unsigned char *spec = p;
      do {
        if (!skip_uleb(&p, aend, &attr) || !skip_uleb(&p, aend, &form))
          return fail_both(abbrev_failure);
        if (form == DW_FORM_implicit_const) {
          size_t len;
          read_signed_LEB_128(p, aend, &len);
          if (len == 0) return fail_both(abbrev_failure);
          p += len;
        }
      } while (attr != 0 || form != 0);
      // A second definition of a code in one table is never looked up.
      if (tag != DW_TAG_compile_unit || kept.count(std::make_pair(table_offset, code)) != 0)
        continue;
      const uint64_t new_code = ++abbrev_count;
      kept.emplace(std::make_pair(table_offset, code), Kept_abbrev{new_code, spec, p});
      write_unsigned_LEB_128(&table, new_code);
      write_unsigned_LEB_128(&table, DW_TAG_compile_unit);
      table.push_back(0);  // DW_CHILDREN_no
      for (const unsigned char *q = spec; q < p;) {
        const unsigned char *pair = q;
        skip_uleb(&q, p, &attr);
        skip_uleb(&q, p, &form);
        if (form == DW_FORM_implicit_const) {
          size_t len;
          read_signed_LEB_128(q, p, &len);
          q += len;
        }
        if (!names_dropped_section(attr)) table.insert(table.end(), pair, q);
      }
    }
  }
  table.push_back(0);

  if (info == nullptr) {
    data_.swap(table);
    return;
  }

  // The units of .debug_info.
  const unsigned char *ibuf = info->postprocessing_buffer();
  const unsigned char *iend = ibuf + info->current_data_size_for_child();
  std::vector<Unit_plan> units;
  bool any_whole = false;
  bool any_reduced = false;
  for (const unsigned char *p = ibuf; p < iend;) {
    Unit_plan u{};
    u.start = p;
    Unit_header h;
    if (const char *failure = read_unit_header(&p, iend, &h)) return fail_both(failure);
    u.is64 = h.is64;
    u.end = h.end;
    u.version = static_cast<uint16_t>(h.version);
    u.whole = true;
    const char *extent_failure = u.is64 ? info_extent_failure64 : info_extent_failure;
    const uint64_t version = h.version, unit_type = h.unit_type, abbrev_offset = h.abbrev_offset,
                   address_size = h.address_size;
    const bool readable = h.readable;
    uint64_t code = 0;
    if (readable) {
      if (!skip_uleb(&p, u.end, &code)) return fail_both(extent_failure);
      auto k = kept.find(std::make_pair(abbrev_offset, code));
      if (k != kept.end()) {
        const unsigned char *die_end;
        std::vector<unsigned char> &attrs = u.attrs;
        if (!walk_die(p, k->second.spec, k->second.spec_end, &die_end, u.end,
                      static_cast<int>(version), static_cast<unsigned int>(address_size),
                      u.is64,
                      [&attrs](uint64_t attr, const unsigned char *value,
                               const unsigned char *value_end) {
                        if (!names_dropped_section(attr))
                          attrs.insert(attrs.end(), value, value_end);
                      }))
          return fail_both(invalid_die_failure);
        u.whole = false;
        u.address_size = static_cast<uint8_t>(address_size);
        u.unit_type = static_cast<uint8_t>(unit_type);
        u.new_code = k->second.new_code;
      }
    } else if (version < 2 || version > 5) {
      // A unit of another version: kept as it is, with the sections it may
      // name (its abbreviations included).
      mandrel_warning("debug info unit of version %u at offset 0x%llx cannot be reduced; it "
                      "is kept whole",
                      static_cast<unsigned int>(version),
                      static_cast<unsigned long long>(u.start - ibuf));
    }
    any_whole = any_whole || u.whole;
    any_reduced = any_reduced || !u.whole;
    units.push_back(u);
    p = u.end;
  }

  // Units kept whole still need the tables they name: then the input's
  // abbreviations stay where they were and the reduced table, when some
  // unit uses it, follows them.
  uint64_t table_offset = 0;
  if (any_whole) {
    table_offset = static_cast<uint64_t>(aend - abuf);
    data_.assign(abuf, aend);
  }
  if (!any_whole || any_reduced) data_.insert(data_.end(), table.begin(), table.end());

  std::vector<unsigned char> &out = info->data_;
  for (const Unit_plan &u : units) {
    if (u.whole) {
      out.insert(out.end(), u.start, u.end);
      continue;
    }
    const uint64_t code_length = get_length_as_unsigned_LEB_128(u.new_code);
    // Version 5's header has the unit type besides.
    const uint64_t header = (u.is64 ? 11 : 7) + (u.version == 5 ? 1 : 0);
    const uint64_t length = header + code_length + u.attrs.size();
    if (u.is64) {
      insert_into_vector<32>(&out, 0xffffffff);
      insert_into_vector<64>(&out, length);
    } else {
      insert_into_vector<32>(&out, static_cast<uint32_t>(length));
    }
    insert_into_vector<16>(&out, u.version);
    if (u.version == 5) {
      insert_into_vector<8>(&out, u.unit_type);
      insert_into_vector<8>(&out, u.address_size);
    }
    if (u.is64)
      insert_into_vector<64>(&out, table_offset);
    else
      insert_into_vector<32>(&out, static_cast<uint32_t>(table_offset));
    if (u.version != 5) insert_into_vector<8>(&out, u.address_size);
    write_unsigned_LEB_128(&out, u.new_code);
    out.insert(out.end(), u.attrs.begin(), u.attrs.end());
  }
}

void Output_reduced_debug_abbrev_section::set_final_data_size() {
  reduce();
  set_data_size(failed_ ? current_data_size_for_child() : static_cast<off_t>(data_.size()));
}

// The reduced bytes, or the gathered input when the reduction failed.
static void write_reduced(Output_file *of, off_t offset, off_t size, bool failed,
                          const unsigned char *gathered, const std::vector<unsigned char> &data) {
  if (size != 0) of->write(offset, failed ? gathered : data.data(), static_cast<size_t>(size));
}

void Output_reduced_debug_abbrev_section::do_write(Output_file *of) {
  write_reduced(of, offset(), data_size(), failed_, postprocessing_buffer(), data_);
}

void Output_reduced_debug_info_section::set_final_data_size() {
  if (associated_abbrev_ != nullptr) {
    associated_abbrev_->reduce();
  } else {
    // Without abbreviations to go with it the section stays as it came.
    failed_ = true;
  }
  if (!gathered_) {
    write_to_postprocessing_buffer();
    gathered_ = true;
  }
  set_data_size(failed_ ? current_data_size_for_child() : static_cast<off_t>(data_.size()));
}

void Output_reduced_debug_info_section::do_write(Output_file *of) {
  write_reduced(of, offset(), data_size(), failed_, postprocessing_buffer(), data_);
}

}  // namespace mandrel
