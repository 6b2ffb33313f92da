// The relocation mapper, the line-number reader and its cache.

#include "mandrel/dwarf_reader.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "include/dwarf2.h"
#include "mandrel/errors.h"
#include "mandrel/int_encoding.h"
#include "mandrel/object.h"
#include "mandrel/parameters.h"
#include "vadeda/vadeda.h"

namespace mandrel {

// The relocation mapper.

template <int size, bool big_endian>
bool Sized_elf_reloc_mapper<size, big_endian>::do_initialize(unsigned int reloc_shndx,
                                                             unsigned int reloc_type) {
  reloc_type_ = reloc_type;
  return track_relocs_.initialize(object_, reloc_shndx, reloc_type);
}

template <int size, bool big_endian>
unsigned int Sized_elf_reloc_mapper<size, big_endian>::symbol_section(unsigned int symndx,
                                                                      uint64_t *value) {
  constexpr off_t sym_size = vadeda::Elf_sizes<size>::sym_size;
  // A damaged relocation can name any index: outside the table, the field
  // is taken as not relocated.
  if (symtab_ == nullptr || symndx == -1U ||
      (static_cast<off_t>(symndx) + 1) * sym_size > symtab_size_)
    return 0;
  const unsigned char *sym = symtab_ + static_cast<off_t>(symndx) * sym_size;
  unsigned int shndx;
  if (size == 32) {
    *value = vadeda::Swap_unaligned<32, big_endian>::readval(sym + 4);
    shndx = vadeda::Swap_unaligned<16, big_endian>::readval(sym + 14);
  } else {
    shndx = vadeda::Swap_unaligned<16, big_endian>::readval(sym + 6);
    *value = vadeda::Swap_unaligned<64, big_endian>::readval(sym + 8);
  }
  bool is_ordinary;
  shndx = object_->adjust_sym_shndx(symndx, shndx, &is_ordinary);
  // A section index past the object's sections relocates nothing either.
  return is_ordinary && shndx < object_->shnum() ? shndx : 0;
}

template <int size, bool big_endian>
unsigned int Sized_elf_reloc_mapper<size, big_endian>::do_get_reloc_target(
    off_t reloc_offset, off_t *target_offset) {
  track_relocs_.advance(reloc_offset);
  if (reloc_offset != track_relocs_.next_offset()) return 0;
  uint64_t value = 0;
  const unsigned int shndx = symbol_section(track_relocs_.next_symndx(), &value);
  if (shndx == 0) return 0;
  if (reloc_type_ == vadeda::SHT_RELA)
    value += static_cast<uint64_t>(track_relocs_.next_addend());
  if (size == 32) value = static_cast<uint32_t>(value);
  *target_offset = static_cast<off_t>(value);
  return shndx;
}

Elf_reloc_mapper *make_elf_reloc_mapper(Relobj *object, const unsigned char *symtab,
                                        off_t symtab_size) {
  if (object->elfsize() == 32) {
    if (object->is_big_endian())
      return new Sized_elf_reloc_mapper<32, true>(object, symtab, symtab_size);
    return new Sized_elf_reloc_mapper<32, false>(object, symtab, symtab_size);
  }
  if (object->elfsize() == 64) {
    if (object->is_big_endian())
      return new Sized_elf_reloc_mapper<64, true>(object, symtab, symtab_size);
    return new Sized_elf_reloc_mapper<64, false>(object, symtab, symtab_size);
  }
  mandrel_unreachable();
}

// The line-number reader.

namespace {

// The versions whose header layout the reader knows.
constexpr int min_line_version = 2;
constexpr int max_line_version = 5;

// A NUL-terminated string that ends before end; null when it does not.
const char *read_string(const unsigned char **p, const unsigned char *end) {
  const unsigned char *start = *p;
  const void *nul = std::memchr(start, 0, static_cast<size_t>(end - start));
  if (nul == nullptr) return nullptr;
  *p = static_cast<const unsigned char *>(nul) + 1;
  return reinterpret_cast<const char *>(start);
}

// LEB128 readers that move the pointer and report truncation.
bool read_uleb(const unsigned char **p, const unsigned char *end, uint64_t *value) {
  size_t len;
  *value = read_unsigned_LEB_128(*p, end, &len);
  *p += len;
  return len != 0;
}

// Line arithmetic wraps rather than overflowing a signed type.
int add_wrapping(int a, int64_t b) {
  return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

template <int size, bool big_endian>
Sized_dwarf_line_info<size, big_endian>::Sized_dwarf_line_info(Object *object,
                                                               unsigned int read_shndx) {
  const unsigned int shnum = object->shnum();
  unsigned int debug_shndx = 0;
  for (unsigned int i = 1; i < shnum; ++i) {
    const std::string name = object->section_name(i);
    if (name == ".debug_line" || name == ".zdebug_line") {
      debug_shndx = i;
      break;
    }
  }
  if (debug_shndx == 0) return;
  // Version 5 names its directories and files in the string sections.
  for (unsigned int i = 1; i < shnum; ++i) {
    const std::string name = object->section_name(i);
    const bool line_str = name == ".debug_line_str" || name == ".zdebug_line_str";
    if (!line_str && name != ".debug_str" && name != ".zdebug_str") continue;
    section_size_type strings_size;
    bool owned = false;
    const unsigned char *strings = object->decompressed_section_contents(i, &strings_size, &owned);
    if (strings == nullptr) continue;
    if (owned) owned_strings_.push_back(strings);
    (line_str ? line_str_ : str_) = strings;
    (line_str ? line_str_size_ : str_size_) = strings_size;
  }
  section_size_type len;
  bool is_new = false;
  const unsigned char *contents = object->decompressed_section_contents(debug_shndx, &len, &is_new);
  if (contents == nullptr) return;
  if (is_new) buffer_start_ = contents;
  buffer_ = contents;
  section_start_ = contents;
  buffer_end_ = contents + len;

  unsigned int reloc_shndx = 0;
  for (unsigned int i = 0; i < shnum; ++i) {
    const unsigned int type = object->section_type(i);
    if ((type == vadeda::SHT_REL || type == vadeda::SHT_RELA) &&
        object->section_info(i) == debug_shndx) {
      reloc_shndx = i;
      track_relocs_type_ = type;
      break;
    }
  }
  const unsigned char *symtab = nullptr;
  section_size_type symtab_size = 0;
  if (reloc_shndx != 0) {
    for (unsigned int i = 0; i < shnum; ++i) {
      if (object->section_type(i) == vadeda::SHT_SYMTAB) {
        symtab = object->section_contents(i, &symtab_size, true);
        break;
      }
    }
    if (symtab == nullptr) return;
    input_is_relobj_ = true;
  }
  Sized_elf_reloc_mapper<size, big_endian> mapper(object, symtab,
                                                  static_cast<off_t>(symtab_size));
  if (!mapper.initialize(reloc_shndx, track_relocs_type_)) return;
  data_valid_ = true;
  if (reloc_shndx != 0) read_relocs(&mapper);
  read_line_mappings(read_shndx);
}

template <int size, bool big_endian>
Sized_dwarf_line_info<size, big_endian>::Sized_dwarf_line_info(const unsigned char *contents,
                                                               section_size_type len,
                                                               const Reloc_map *relocs,
                                                               int reloc_type,
                                                               unsigned int read_shndx)
    : data_valid_(true), buffer_(contents), buffer_end_(contents + len), section_start_(contents) {
  if (relocs != nullptr) {
    reloc_map_ = *relocs;
    track_relocs_type_ = static_cast<unsigned int>(reloc_type);
    input_is_relobj_ = true;
  }
  read_line_mappings(read_shndx);
}

template <int size, bool big_endian>
Sized_dwarf_line_info<size, big_endian>::~Sized_dwarf_line_info() {
  delete[] buffer_start_;
  for (const unsigned char *strings : owned_strings_) delete[] strings;
}

template <int size, bool big_endian>
void Sized_dwarf_line_info<size, big_endian>::read_relocs(Elf_reloc_mapper *mapper) {
  // Only a field inside the section is ever looked up. A damaged entry past
  // its end (an r_offset near 2^64 reads as negative) ends the walk, so the
  // step below never wraps.
  const uint64_t section_size = static_cast<uint64_t>(buffer_end_ - section_start_);
  for (off_t offset = mapper->next_offset(); offset != -1; offset = mapper->next_offset()) {
    if (static_cast<uint64_t>(offset) >= section_size) break;
    off_t target = 0;
    const unsigned int shndx = mapper->get_reloc_target(offset, &target);
    if (shndx != 0) reloc_map_.emplace_back(offset, std::make_pair(shndx, target));
    mapper->advance(offset + 1);
  }
  // A relocation section out of offset order is still looked up right.
  std::stable_sort(reloc_map_.begin(), reloc_map_.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
}

template <int size, bool big_endian>
bool Sized_dwarf_line_info<size, big_endian>::lookup_reloc(off_t offset, unsigned int *shndx,
                                                           off_t *target) const {
  auto p = std::lower_bound(reloc_map_.begin(), reloc_map_.end(), offset,
                            [](const auto &e, off_t o) { return e.first < o; });
  if (p == reloc_map_.end() || p->first != offset) return false;
  *shndx = p->second.first;
  *target = p->second.second;
  return true;
}

template <int size, bool big_endian>
void Sized_dwarf_line_info<size, big_endian>::read_line_mappings(unsigned int read_shndx) {
  while (buffer_ != nullptr && buffer_ < buffer_end_) {
    const unsigned char *unit_end = nullptr;
    const unsigned char *tables = read_header_prolog(buffer_, &unit_end);
    if (unit_end == nullptr) break;
    if (tables != nullptr) {
      const unsigned char *program = read_header_tables(tables, unit_end);
      if (program != nullptr) read_lines(program, unit_end, read_shndx);
    }
    buffer_ = unit_end;
  }
  buffer_ = section_start_;
  for (auto &p : line_number_map_) std::stable_sort(p.second.begin(), p.second.end());
}

template <int size, bool big_endian>
const unsigned char *Sized_dwarf_line_info<size, big_endian>::read_header_prolog(
    const unsigned char *lineptr, const unsigned char **unit_end) {
  typedef vadeda::Swap_unaligned<16, big_endian> Read16;
  typedef vadeda::Swap_unaligned<32, big_endian> Read32;
  typedef vadeda::Swap_unaligned<64, big_endian> Read64;
  const size_t remaining = static_cast<size_t>(buffer_end_ - lineptr);
  if (remaining < 4) return nullptr;
  uint64_t length = Read32::readval(lineptr);
  lineptr += 4;
  header_.offset_size = 4;
  if (length == 0xffffffff) {
    if (remaining < 12) return nullptr;
    length = Read64::readval(lineptr);
    lineptr += 8;
    header_.offset_size = 8;
  }
  if (length > static_cast<uint64_t>(buffer_end_ - lineptr)) return nullptr;
  *unit_end = lineptr + length;
  header_.total_length = static_cast<off_t>(length);

  const unsigned char *end = *unit_end;
  if (end - lineptr < 2) return nullptr;
  header_.version = Read16::readval(lineptr);
  lineptr += 2;
  // Later versions lay the header out differently: such a unit adds no
  // rows, and the next unit is read.
  if (header_.version < min_line_version || header_.version > max_line_version) return nullptr;
  // Version 5 puts the address and segment selector sizes first.
  if (header_.version >= 5) {
    if (end - lineptr < 2) return nullptr;
    if (lineptr[0] != size / 8) return nullptr;
    lineptr += 2;
  }
  // Header length, then the one-byte fields (version 4 adds the maximum
  // operations per instruction after the minimum instruction length).
  const ptrdiff_t fixed = header_.offset_size + (header_.version >= 4 ? 6 : 5);
  if (end - lineptr < fixed) return nullptr;
  header_.prologue_length = static_cast<off_t>(
      header_.offset_size == 8 ? Read64::readval(lineptr) : Read32::readval(lineptr));
  lineptr += header_.offset_size;
  header_.min_insn_length = *lineptr++;
  if (header_.version >= 4) ++lineptr;
  header_.default_is_stmt = *lineptr++ != 0;
  header_.line_base = static_cast<signed char>(*lineptr++);
  header_.line_range = *lineptr++;
  header_.opcode_base = *lineptr++;
  // Special opcodes divide by the line range.
  if (header_.line_range == 0) return nullptr;
  if (header_.opcode_base == 0 || end - lineptr < header_.opcode_base - 1) return nullptr;
  header_.std_opcode_lengths.assign(header_.opcode_base + 1u, 0);
  for (int i = 1; i < header_.opcode_base; ++i) header_.std_opcode_lengths[i] = *lineptr++;
  return lineptr;
}

template <int size, bool big_endian>
const unsigned char *Sized_dwarf_line_info<size, big_endian>::read_header_tables(
    const unsigned char *lineptr, const unsigned char *unit_end) {
  ++current_header_index_;
  if (header_.version >= 5) {
    // Both lists count from 0; directory 0 is the compilation directory,
    // which, as in earlier versions, goes unnamed in messages.
    directories_.emplace_back();
    files_.emplace_back();
    lineptr = read_entry_list(lineptr, unit_end, false);
    if (lineptr == nullptr) return nullptr;
    if (!directories_.back().empty()) directories_.back()[0].clear();
    return read_entry_list(lineptr, unit_end, true);
  }
  directories_.emplace_back(1, std::string());
  files_.emplace_back(1, std::make_pair(0, std::string()));
  std::vector<std::string> &dirs = directories_.back();
  std::vector<std::pair<int, std::string>> &files = files_.back();
  while (true) {
    const char *dir = read_string(&lineptr, unit_end);
    if (dir == nullptr) return nullptr;
    if (*dir == '\0') break;
    dirs.emplace_back(dir);
  }
  while (true) {
    const char *name = read_string(&lineptr, unit_end);
    if (name == nullptr) return nullptr;
    if (*name == '\0') break;
    uint64_t dirindex, ignored;
    if (!read_uleb(&lineptr, unit_end, &dirindex) || !read_uleb(&lineptr, unit_end, &ignored) ||
        !read_uleb(&lineptr, unit_end, &ignored))
      return nullptr;
    if (dirindex >= dirs.size()) dirindex = 0;
    files.emplace_back(static_cast<int>(dirindex), name);
  }
  return lineptr;
}

template <int size, bool big_endian>
const char *Sized_dwarf_line_info<size, big_endian>::read_form_string(
    unsigned int form, const unsigned char **lineptr, const unsigned char *unit_end) {
  if (form == DW_FORM_string) return read_string(lineptr, unit_end);
  if (form != DW_FORM_line_strp && form != DW_FORM_strp) return nullptr;
  const int width = header_.offset_size;
  if (unit_end - *lineptr < width) return nullptr;
  uint64_t offset = width == 8 ? vadeda::Swap_unaligned<64, big_endian>::readval(*lineptr)
                               : vadeda::Swap_unaligned<32, big_endian>::readval(*lineptr);
  // In an object the offset is completed by a relocation.
  unsigned int shndx;
  off_t target;
  if (lookup_reloc(*lineptr - section_start_, &shndx, &target))
    offset = track_relocs_type_ == vadeda::SHT_RELA ? static_cast<uint64_t>(target)
                                                   : offset + static_cast<uint64_t>(target);
  *lineptr += width;
  const unsigned char *strings = form == DW_FORM_line_strp ? line_str_ : str_;
  const section_size_type strings_size = form == DW_FORM_line_strp ? line_str_size_ : str_size_;
  if (strings == nullptr || offset >= strings_size) return nullptr;
  const unsigned char *p = strings + offset;
  return read_string(&p, strings + strings_size);
}

template <int size, bool big_endian>
const unsigned char *Sized_dwarf_line_info<size, big_endian>::read_entry_list(
    const unsigned char *lineptr, const unsigned char *unit_end, bool files) {
  if (unit_end - lineptr < 1) return nullptr;
  const unsigned int format_count = *lineptr++;
  std::vector<std::pair<uint64_t, uint64_t>> formats;  // content type, form
  for (unsigned int i = 0; i < format_count; ++i) {
    uint64_t type, form;
    if (!read_uleb(&lineptr, unit_end, &type) || !read_uleb(&lineptr, unit_end, &form))
      return nullptr;
    formats.emplace_back(type, form);
  }
  uint64_t count;
  if (!read_uleb(&lineptr, unit_end, &count)) return nullptr;
  // Each entry takes at least one byte; a count beyond the unit is corrupt.
  if (count > static_cast<uint64_t>(unit_end - lineptr) && !formats.empty()) return nullptr;
  std::vector<std::string> &dirs = directories_.back();
  for (uint64_t n = 0; n < count; ++n) {
    const char *path = nullptr;
    uint64_t dirindex = 0;
    for (const auto &f : formats) {
      const uint64_t form = f.second;
      uint64_t value = 0;
      if (f.first == DW_LNCT_path) {
        path = read_form_string(static_cast<unsigned int>(form), &lineptr, unit_end);
        if (path == nullptr) return nullptr;
        continue;
      }
      switch (form) {
        case DW_FORM_udata:
          if (!read_uleb(&lineptr, unit_end, &value)) return nullptr;
          break;
        case DW_FORM_data1:
        case DW_FORM_data2:
        case DW_FORM_data4:
        case DW_FORM_data8:
        case DW_FORM_data16: {
          const int width = form == DW_FORM_data1   ? 1
                            : form == DW_FORM_data2 ? 2
                            : form == DW_FORM_data4 ? 4
                            : form == DW_FORM_data8 ? 8
                                                    : 16;
          if (unit_end - lineptr < width) return nullptr;
          for (int i = width <= 8 ? width - 1 : -1; i >= 0; --i)
            value = (value << 8) | lineptr[big_endian ? width - 1 - i : i];
          lineptr += width;
          break;
        }
        case DW_FORM_block: {
          uint64_t length;
          if (!read_uleb(&lineptr, unit_end, &length) ||
              length > static_cast<uint64_t>(unit_end - lineptr))
            return nullptr;
          lineptr += length;
          break;
        }
        case DW_FORM_string:
        case DW_FORM_line_strp:
        case DW_FORM_strp:
          if (read_form_string(static_cast<unsigned int>(form), &lineptr, unit_end) == nullptr)
            return nullptr;
          break;
        default:
          // A form whose size the reader does not know: the rest of the
          // header cannot be found.
          return nullptr;
      }
      if (f.first == DW_LNCT_directory_index) dirindex = value;
    }
    if (path == nullptr) path = "";
    if (!files) {
      dirs.emplace_back(path);
    } else {
      if (dirindex >= dirs.size()) dirindex = 0;
      files_.back().emplace_back(static_cast<int>(dirindex), path);
    }
  }
  return lineptr;
}

template <int size, bool big_endian>
bool Sized_dwarf_line_info<size, big_endian>::process_one_opcode(const unsigned char *start,
                                                                 const unsigned char *unit_end,
                                                                 LineStateMachine *lsm,
                                                                 size_t *len) {
  const unsigned char *p = start;
  const unsigned char opcode = *p++;
  *len = 0;
  if (opcode >= header_.opcode_base) {
    const unsigned int adjusted = opcode - header_.opcode_base;
    lsm->address += static_cast<uint64_t>(adjusted / header_.line_range) *
                    static_cast<uint64_t>(header_.min_insn_length);
    lsm->line_num = add_wrapping(lsm->line_num, header_.line_base +
                                                    static_cast<int>(adjusted % header_.line_range));
    lsm->basic_block = false;
    *len = 1;
    return true;
  }
  uint64_t value;
  size_t n;
  switch (opcode) {
    case DW_LNS_copy:
      lsm->basic_block = false;
      *len = 1;
      return true;
    case DW_LNS_advance_pc:
      if (!read_uleb(&p, unit_end, &value)) return false;
      lsm->address += value * static_cast<uint64_t>(header_.min_insn_length);
      break;
    case DW_LNS_advance_line: {
      const int64_t advance = read_signed_LEB_128(p, unit_end, &n);
      if (n == 0) return false;
      p += n;
      lsm->line_num = add_wrapping(lsm->line_num, advance);
      break;
    }
    case DW_LNS_set_file:
      if (!read_uleb(&p, unit_end, &value)) return false;
      lsm->file_num = static_cast<int>(value);
      break;
    case DW_LNS_set_column:
      if (!read_uleb(&p, unit_end, &value)) return false;
      lsm->column_num = static_cast<int>(value);
      break;
    case DW_LNS_negate_stmt:
      lsm->is_stmt = !lsm->is_stmt;
      break;
    case DW_LNS_set_basic_block:
      lsm->basic_block = true;
      break;
    case DW_LNS_const_add_pc:
      lsm->address += static_cast<uint64_t>((255 - header_.opcode_base) / header_.line_range) *
                      static_cast<uint64_t>(header_.min_insn_length);
      break;
    case DW_LNS_fixed_advance_pc:
      if (unit_end - p < 2) return false;
      lsm->address += vadeda::Swap_unaligned<16, big_endian>::readval(p);
      p += 2;
      break;
    case 0: {
      // An extended opcode: its length covers the sub-opcode and operands.
      if (!read_uleb(&p, unit_end, &value)) return false;
      if (value > static_cast<uint64_t>(unit_end - p)) return false;
      const unsigned char *op_end = p + value;
      bool adds_row = false;
      if (value > 0) {
        const unsigned char sub = *p++;
        switch (sub) {
          case DW_LNE_end_sequence:
            lsm->line_num = -1;
            lsm->end_sequence = true;
            adds_row = true;
            break;
          case DW_LNE_set_address: {
            if (op_end - p < size / 8) return false;
            uint64_t address = vadeda::Swap_unaligned<size, big_endian>::readval(p);
            unsigned int shndx;
            off_t target;
            if (lookup_reloc(p - section_start_, &shndx, &target)) {
              if (track_relocs_type_ == vadeda::SHT_RELA)
                address = static_cast<uint64_t>(target);
              else
                address += static_cast<uint64_t>(target);
              if (size == 32) address = static_cast<uint32_t>(address);
              lsm->shndx = shndx;
            } else if (input_is_relobj_) {
              // An address that no relocation completes cannot be placed.
              data_valid_ = false;
            }
            lsm->address = address;
            break;
          }
          case DW_LNE_define_file: {
            const char *name = read_string(&p, op_end);
            if (name == nullptr) return false;
            uint64_t dirindex;
            if (!read_uleb(&p, op_end, &dirindex)) return false;
            if (dirindex >= directories_.back().size()) dirindex = 0;
            files_.back().emplace_back(static_cast<int>(dirindex), name);
            break;
          }
          default:
            break;
        }
      }
      *len = static_cast<size_t>(op_end - start);
      return adds_row;
    }
    default:
      // A standard opcode without an effect here: its operands are skipped.
      for (int i = 0; i < header_.std_opcode_lengths[opcode]; ++i)
        if (!read_uleb(&p, unit_end, &value)) return false;
      break;
  }
  *len = static_cast<size_t>(p - start);
  return false;
}

template <int size, bool big_endian>
void Sized_dwarf_line_info<size, big_endian>::add_row(const LineStateMachine &lsm,
                                                      unsigned int read_shndx) {
  if (!(read_shndx == -1U || lsm.shndx == -1U || lsm.shndx == read_shndx)) return;
  std::vector<Offset_to_lineno_entry> &rows = line_number_map_[lsm.shndx];
  const off_t offset = static_cast<off_t>(lsm.address);
  if (!rows.empty() && rows.back().offset == offset && rows.back().line_num != -1 &&
      lsm.line_num != -1)
    rows.back().last_line_for_offset = 0;
  Offset_to_lineno_entry entry;
  entry.offset = offset;
  entry.header_num = current_header_index_;
  entry.file_num = static_cast<unsigned int>(lsm.file_num) & 0x7fffffff;
  entry.last_line_for_offset = 1;
  entry.line_num = lsm.line_num;
  rows.push_back(entry);
}

template <int size, bool big_endian>
void Sized_dwarf_line_info<size, big_endian>::read_lines(const unsigned char *lineptr,
                                                         const unsigned char *unit_end,
                                                         unsigned int read_shndx) {
  // A sequence that lacks its end stops at the unit's end.
  while (lineptr < unit_end) {
    LineStateMachine lsm = {1, 0, 1, 0, -1U, header_.default_is_stmt, false, false};
    while (!lsm.end_sequence && lineptr < unit_end) {
      size_t len;
      const bool adds_row = process_one_opcode(lineptr, unit_end, &lsm, &len);
      if (len == 0) return;
      if (adds_row) add_row(lsm, read_shndx);
      lineptr += len;
    }
  }
}

template <int size, bool big_endian>
std::string Sized_dwarf_line_info<size, big_endian>::format_file_lineno(
    const Offset_to_lineno_entry &entry) const {
  std::string text;
  // An index outside its list names no file, like file 0.
  if (entry.header_num >= 0 && static_cast<size_t>(entry.header_num) < files_.size()) {
    const auto &files = files_[entry.header_num];
    const auto &dirs = directories_[entry.header_num];
    if (entry.file_num < files.size()) {
      const std::pair<int, std::string> &file = files[entry.file_num];
      if (file.first >= 0 && static_cast<size_t>(file.first) < dirs.size() &&
          !dirs[file.first].empty())
        text = dirs[file.first] + "/" + file.second;
      else
        text = file.second;
    }
  }
  if (text.empty()) text = "(unknown)";
  return text + ":" + std::to_string(entry.line_num);
}

std::vector<Offset_to_lineno_entry>::const_iterator offset_to_iterator(
    const std::vector<Offset_to_lineno_entry> *offsets, off_t offset) {
  Offset_to_lineno_entry lookup_key;
  lookup_key.offset = offset;
  lookup_key.header_num = 0;
  lookup_key.file_num = 0;
  lookup_key.last_line_for_offset = 1;
  lookup_key.line_num = 0;
  auto it = std::lower_bound(offsets->begin(), offsets->end(), lookup_key);
  // Past the last row or before the first: no answer.
  if (it == offsets->end()) return offsets->end();
  if (it == offsets->begin() && it->offset > offset) return offsets->end();
  if (it->offset == offset) {
    for (; it != offsets->end() && it->offset == offset; ++it)
      if (it->line_num != -1) return it;
    return offsets->end();
  }
  // The rows of the largest offset below the wanted one: the first of them
  // in sorted order that is not an end of sequence.
  --it;
  const off_t found = it->offset;
  while (it != offsets->begin() && (it - 1)->offset == found) --it;
  for (; it != offsets->end() && it->offset == found; ++it)
    if (it->line_num != -1) return it;
  return offsets->end();
}

template <int size, bool big_endian>
std::string Sized_dwarf_line_info<size, big_endian>::do_addr_to_line(
    unsigned int shndx, off_t offset, std::vector<std::string> *other_lines) {
  if (!data_valid_) return std::string();
  auto p = line_number_map_.find(input_is_relobj_ ? shndx : -1U);
  if (p == line_number_map_.end() || p->second.empty()) return std::string();
  const std::vector<Offset_to_lineno_entry> &offsets = p->second;
  auto it = offset_to_iterator(&offsets, offset);
  if (it == offsets.end()) return std::string();
  const std::string result = format_file_lineno(*it);
  const bool debug = (parameters->debug() & DEBUG_LOCATION) != 0;
  if (debug) parameters->errors()->debug("do_addr_to_line: canonical result: %s", result.c_str());
  if (other_lines != nullptr) {
    unsigned int last_file = it->file_num;
    int last_line = it->line_num;
    for (++it; it != offsets.end(); ++it) {
      const bool same_offset = it->offset == offset;
      if (it->line_num == -1) {
        if (same_offset) continue;
        break;
      }
      if (it->line_num != last_line || it->file_num != last_file) {
        last_file = it->file_num;
        last_line = it->line_num;
        other_lines->push_back(format_file_lineno(*it));
        if (debug) parameters->errors()->debug("do_addr_to_line: other: %s", other_lines->back().c_str());
      }
      if (!same_offset && other_lines->size() >= 4) break;
    }
  }
  return result;
}

// The process-wide cache of line tables.

namespace {

struct Addr_to_line_cache_entry {
  Object *object;
  unsigned int shndx;
  Dwarf_line_info *dwarf_line_info;
  unsigned int generation_count;
  unsigned int access_count;
};

std::vector<Addr_to_line_cache_entry> addr_to_line_cache;
unsigned int next_generation_count = 0;

unsigned int take_generation() {
  const unsigned int generation = next_generation_count;
  if (next_generation_count < (1u << 31)) ++next_generation_count;
  return generation;
}

Dwarf_line_info *make_line_info(Object *object, unsigned int shndx) {
  switch (parameters->size_and_endianness()) {
    case Parameters::TARGET_32_LITTLE:
      return new Sized_dwarf_line_info<32, false>(object, shndx);
    case Parameters::TARGET_32_BIG:
      return new Sized_dwarf_line_info<32, true>(object, shndx);
    case Parameters::TARGET_64_LITTLE:
      return new Sized_dwarf_line_info<64, false>(object, shndx);
    case Parameters::TARGET_64_BIG:
      return new Sized_dwarf_line_info<64, true>(object, shndx);
  }
  mandrel_unreachable();
}

}  // namespace

std::string Dwarf_line_info::one_addr_to_line(Object *object, unsigned int shndx, off_t offset,
                                              size_t cache_size,
                                              std::vector<std::string> *other_lines) {
  Dwarf_line_info *lineinfo = nullptr;
  for (Addr_to_line_cache_entry &entry : addr_to_line_cache) {
    if (entry.object == object && entry.shndx == shndx) {
      lineinfo = entry.dwarf_line_info;
      entry.generation_count = take_generation();
      if (entry.access_count < 31) ++entry.access_count;
      break;
    }
  }
  if (lineinfo == nullptr) {
    lineinfo = make_line_info(object, shndx);
    addr_to_line_cache.push_back({object, shndx, lineinfo, take_generation(), 0});
  }
  const std::string result = lineinfo->addr_to_line(shndx, offset, other_lines);
  while (addr_to_line_cache.size() > cache_size) {
    size_t lowest = 0;
    unsigned int lowest_score = ~0u;
    for (size_t i = 0; i < addr_to_line_cache.size(); ++i) {
      const Addr_to_line_cache_entry &entry = addr_to_line_cache[i];
      const unsigned int score = (1u << entry.access_count) + entry.generation_count;
      if (score < lowest_score) {
        lowest_score = score;
        lowest = i;
      }
    }
    delete addr_to_line_cache[lowest].dwarf_line_info;
    addr_to_line_cache.erase(addr_to_line_cache.begin() + static_cast<ptrdiff_t>(lowest));
  }
  return result;
}

void Dwarf_line_info::clear_addr_to_line_cache() {
  for (Addr_to_line_cache_entry &entry : addr_to_line_cache) delete entry.dwarf_line_info;
  addr_to_line_cache.clear();
}

// The information-entry reader.

namespace {

// The deepest nesting of entries that the child walks follow; deeper data
// is taken as corrupt rather than risking the stack.
constexpr int max_walk_depth = 200;

// The width of a form's value as far as the form alone tells it: a byte
// count, or one of the sizes that the unit's header gives, or variable.
enum Form_width : int {
  width_address = -1,
  width_offset = -2,
  width_ref_addr = -3,
  width_variable = -4,
};

int form_width(unsigned int form) {
  switch (form) {
    case DW_FORM_flag_present:
      return 0;
    case DW_FORM_data1:
    case DW_FORM_flag:
    case DW_FORM_ref1:
      return 1;
    case DW_FORM_data2:
    case DW_FORM_ref2:
      return 2;
    case DW_FORM_data4:
    case DW_FORM_ref4:
      return 4;
    case DW_FORM_data8:
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8:
      return 8;
    case DW_FORM_addr:
      return width_address;
    case DW_FORM_ref_addr:
      return width_ref_addr;
    case DW_FORM_strp:
    case DW_FORM_sec_offset:
      return width_offset;
    default:
      return width_variable;
  }
}

// The first section of one of the names, 0 when none.
unsigned int find_section(Object *object, std::initializer_list<const char *> names) {
  for (unsigned int i = 1; i < object->shnum(); ++i) {
    const std::string name = object->section_name(i);
    for (const char *n : names)
      if (name == n) return i;
  }
  return 0;
}

// Loads a section's contents, decompressed, into *begin/*end, freeing an
// owned earlier buffer; false when there are none.
bool load_section(Object *object, unsigned int shndx, const unsigned char **begin,
                  const unsigned char **end, bool *owns) {
  if (*owns) delete[] *begin;
  *begin = *end = nullptr;
  *owns = false;
  if (shndx == 0 || shndx >= object->shnum()) return false;
  section_size_type len;
  bool is_new = false;
  const unsigned char *contents = object->decompressed_section_contents(shndx, &len, &is_new);
  if (contents == nullptr) return false;
  *begin = contents;
  *end = contents + len;
  *owns = is_new;
  return true;
}

// Where an offset that names section shndx of the object starts: an
// unchanged object of an update is read from the output, relocated, so
// that the offsets naming its sections are their output sections', from
// the start of those; an input's count from its own section.
uint64_t referenced_base(const Relobj *object, unsigned int shndx) {
  if (!object->is_incremental() || object->is_output_section_offset_invalid(shndx)) return 0;
  return object->output_section_offset(shndx);
}

// The relocation section that applies to shndx, 0 when none.
unsigned int find_reloc_section(Object *object, unsigned int shndx, unsigned int *reloc_type) {
  for (unsigned int i = 1; i < object->shnum(); ++i) {
    const unsigned int type = object->section_type(i);
    if ((type == vadeda::SHT_REL || type == vadeda::SHT_RELA) && object->section_info(i) == shndx) {
      *reloc_type = type;
      return i;
    }
  }
  return 0;
}

uint64_t read_width(const unsigned char *p, int width, bool big_endian) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    const int k = big_endian ? i : width - 1 - i;
    v = (v << 8) | p[k];
  }
  return v;
}

// A value completed by a relocation: added to the stored value for REL,
// replacing it for RELA.
uint64_t relocated(uint64_t stored, off_t target, unsigned int reloc_type) {
  return reloc_type == vadeda::SHT_RELA ? static_cast<uint64_t>(target)
                                        : stored + static_cast<uint64_t>(target);
}

}  // namespace

// Abbreviations.

Dwarf_abbrev_table::~Dwarf_abbrev_table() {
  if (owns_buffer_) delete[] buffer_;
}

void Dwarf_abbrev_table::clear_abbrev_codes() {
  for (unsigned int i = 0; i < low_abbrev_code_max_; ++i) low_abbrev_codes_[i] = nullptr;
  high_abbrev_codes_.clear();
  storage_.clear();
}

bool Dwarf_abbrev_table::read_abbrevs(Relobj *object, unsigned int abbrev_shndx,
                                      off_t abbrev_offset) {
  clear_abbrev_codes();
  if (abbrev_shndx == 0) {
    abbrev_shndx = abbrev_shndx_ != 0 ? abbrev_shndx_
                                      : find_section(object, {".debug_abbrev", ".zdebug_abbrev"});
    if (abbrev_shndx == 0) return false;
  }
  if (abbrev_shndx != abbrev_shndx_ || buffer_ == nullptr) {
    abbrev_shndx_ = 0;
    if (!load_section(object, abbrev_shndx, &buffer_, &buffer_end_, &owns_buffer_)) return false;
  }
  abbrev_shndx_ = abbrev_shndx;
  abbrev_offset_ = abbrev_offset;
  abbrev_offset -= static_cast<off_t>(referenced_base(object, abbrev_shndx));
  if (abbrev_offset < 0 || abbrev_offset > buffer_end_ - buffer_) {
    buffer_pos_ = nullptr;
    return false;
  }
  buffer_pos_ = buffer_ + abbrev_offset;
  return true;
}

const Dwarf_abbrev_table::Abbrev_code *Dwarf_abbrev_table::do_get_abbrev(unsigned int code) {
  auto p = high_abbrev_codes_.find(code);
  if (p != high_abbrev_codes_.end()) return p->second;
  // Read further entries until the wanted one.
  while (buffer_pos_ != nullptr && buffer_pos_ < buffer_end_) {
    size_t len;
    const uint64_t nextcode = read_unsigned_LEB_128(buffer_pos_, buffer_end_, &len);
    if (len == 0) break;
    buffer_pos_ += len;
    // Code 0 ends the unit's abbreviations for good.
    if (nextcode == 0) {
      buffer_pos_ = nullptr;
      return nullptr;
    }
    const uint64_t tag = read_unsigned_LEB_128(buffer_pos_, buffer_end_, &len);
    if (len == 0 || buffer_pos_ + len >= buffer_end_) break;
    buffer_pos_ += len;
    auto entry = std::make_unique<Abbrev_code>();
    entry->tag = static_cast<unsigned int>(tag);
    entry->has_children = *buffer_pos_++ == 1;
    while (true) {
      const uint64_t attr = read_unsigned_LEB_128(buffer_pos_, buffer_end_, &len);
      if (len == 0) {
        buffer_pos_ = nullptr;
        return nullptr;
      }
      buffer_pos_ += len;
      const uint64_t form = read_unsigned_LEB_128(buffer_pos_, buffer_end_, &len);
      if (len == 0) {
        buffer_pos_ = nullptr;
        return nullptr;
      }
      buffer_pos_ += len;
      if (attr == 0 && form == 0) break;
      if (attr == DW_AT_sibling) entry->has_sibling_attribute = true;
      switch (const int width = form_width(static_cast<unsigned int>(form))) {
        case width_address:
          ++entry->address_fields;
          break;
        case width_offset:
          ++entry->offset_fields;
          break;
        case width_ref_addr:
          ++entry->ref_addr_fields;
          break;
        case width_variable:
          entry->fixed_size = false;
          break;
        default:
          entry->fixed_bytes += static_cast<unsigned int>(width);
          break;
      }
      // The counts are kept small; a longer list is walked value by value.
      if (entry->attributes.size() >= 0xffff) entry->fixed_size = false;
      entry->attributes.push_back(
          {static_cast<unsigned int>(attr), static_cast<unsigned int>(form)});
    }
    Abbrev_code *stored = entry.get();
    storage_.push_back(std::move(entry));
    if (nextcode < low_abbrev_code_max_)
      low_abbrev_codes_[nextcode] = stored;
    else
      high_abbrev_codes_[static_cast<unsigned int>(nextcode)] = stored;
    if (nextcode == code) return stored;
  }
  buffer_pos_ = nullptr;
  return nullptr;
}

// Range lists.

Dwarf_ranges_table::~Dwarf_ranges_table() {
  if (owns_ranges_buffer_) delete[] ranges_buffer_;
  delete ranges_reloc_mapper_;
}

bool Dwarf_ranges_table::read_ranges_table(Relobj *object, const unsigned char *symtab,
                                           off_t symtab_size, unsigned int ranges_shndx) {
  if (ranges_shndx != 0 && ranges_shndx == ranges_shndx_ && ranges_buffer_ != nullptr)
    return true;
  if (ranges_shndx == 0) ranges_shndx = find_section(object, {".debug_ranges", ".zdebug_ranges"});
  ranges_shndx_ = 0;
  delete ranges_reloc_mapper_;
  ranges_reloc_mapper_ = nullptr;
  if (!load_section(object, ranges_shndx, &ranges_buffer_, &ranges_buffer_end_,
                    &owns_ranges_buffer_))
    return false;
  ranges_shndx_ = ranges_shndx;
  output_section_offset_ = referenced_base(object, ranges_shndx);
  unsigned int reloc_type = 0;
  const unsigned int reloc_shndx = find_reloc_section(object, ranges_shndx, &reloc_type);
  ranges_reloc_mapper_ = make_elf_reloc_mapper(object, symtab, symtab_size);
  reloc_type_ = reloc_type;
  if (!ranges_reloc_mapper_->initialize(reloc_shndx, reloc_type)) {
    ranges_shndx_ = 0;
    return false;
  }
  return true;
}

unsigned int Dwarf_ranges_table::lookup_reloc(off_t reloc_offset, off_t *target_offset) {
  if (ranges_reloc_mapper_ == nullptr) return 0;
  return ranges_reloc_mapper_->get_reloc_target(reloc_offset, target_offset);
}

Dwarf_range_list *Dwarf_ranges_table::read_range_list(Relobj *object,
                                                      const unsigned char *symtab,
                                                      off_t symtab_size,
                                                      unsigned int address_size,
                                                      unsigned int ranges_shndx,
                                                      off_t offset) {
  if (!read_ranges_table(object, symtab, symtab_size, ranges_shndx)) return nullptr;
  if (address_size != 4 && address_size != 8) return nullptr;
  offset -= static_cast<off_t>(output_section_offset_);
  const off_t section_size = ranges_buffer_end_ - ranges_buffer_;
  if (offset < 0 || offset > section_size) return nullptr;
  const bool big = object->is_big_endian();
  const uint64_t all_ones = address_size == 4 ? 0xffffffffu : ~uint64_t{0};
  Dwarf_range_list *ranges = new Dwarf_range_list();
  uint64_t base = 0;
  for (; offset + 2 * static_cast<off_t>(address_size) <= section_size;
       offset += 2 * address_size) {
    uint64_t start = read_width(ranges_buffer_ + offset, static_cast<int>(address_size), big);
    uint64_t end =
        read_width(ranges_buffer_ + offset + address_size, static_cast<int>(address_size), big);
    off_t start_target = 0, end_target = 0;
    const unsigned int shndx1 = lookup_reloc(offset, &start_target);
    const unsigned int shndx2 = lookup_reloc(offset + address_size, &end_target);
    if (shndx1 != 0) start = relocated(start, start_target, reloc_type_);
    if (shndx2 != 0) end = relocated(end, end_target, reloc_type_);
    if (shndx1 != shndx2) {
      // An end relocated alone is fine at the list's end or in a base
      // address entry.
      if (!(shndx1 == 0 && ((start == 0 && end == 0) || start == all_ones)))
        mandrel_warning("%s: DWARF info may be corrupt; offsets in a range list entry are in "
                        "different sections",
                        object->name().c_str());
      if (shndx1 == 0 && start == 0 && end == 0) break;
      if (shndx1 == 0 && start == all_ones) base = end;
      continue;
    }
    if (shndx1 != 0) {
      if (object->is_section_included(shndx1))
        ranges->add(shndx1, static_cast<off_t>(start + base), static_cast<off_t>(end + base));
      continue;
    }
    if (start == 0 && end == 0) break;
    if (start == all_ones) {
      base = end;
      continue;
    }
    ranges->add(0, static_cast<off_t>(start + base), static_cast<off_t>(end + base));
  }
  return ranges;
}

// Public names.

Dwarf_pubnames_table::~Dwarf_pubnames_table() {
  if (owns_buffer_) delete[] buffer_;
  delete reloc_mapper_;
}

int Dwarf_pubnames_table::section_kind(const char *name, bool is_pubtypes) {
  if (std::strncmp(name, ".debug_", 7) == 0)
    name += 7;
  else if (std::strncmp(name, ".zdebug_", 8) == 0)
    name += 8;
  else
    return 0;
  if (std::strcmp(name, is_pubtypes ? "pubtypes" : "pubnames") == 0) return 1;
  if (std::strcmp(name, is_pubtypes ? "gnu_pubtypes" : "gnu_pubnames") == 0) return 2;
  return 0;
}

bool Dwarf_pubnames_table::read_section(Relobj *object, const unsigned char *symtab,
                                        off_t symtab_size, unsigned int shndx) {
  int kind = 0;
  if (shndx == -1U) {
    shndx = 0;
    for (unsigned int i = 1; i < object->shnum() && shndx == 0; ++i) {
      kind = section_kind(object->section_name(i).c_str(), is_pubtypes_);
      if (kind != 0) shndx = i;
    }
  } else if (shndx != 0) {
    kind = section_kind(object->section_name(shndx).c_str(), is_pubtypes_);
  }
  if (shndx == 0 || kind == 0) return false;
  is_gnu_style_ = kind == 2;
  object_ = object;
  if (!load_section(object, shndx, &buffer_, &buffer_end_, &owns_buffer_)) return false;
  unsigned int reloc_type = 0;
  const unsigned int reloc_shndx = find_reloc_section(object, shndx, &reloc_type);
  delete reloc_mapper_;
  reloc_mapper_ = make_elf_reloc_mapper(object, symtab, symtab_size);
  reloc_type_ = reloc_type;
  if (!reloc_mapper_->initialize(reloc_shndx, reloc_type)) {
    delete reloc_mapper_;
    reloc_mapper_ = nullptr;
  }
  return true;
}

bool Dwarf_pubnames_table::read_header(off_t offset) {
  if (buffer_ == nullptr) return false;
  const off_t section_size = buffer_end_ - buffer_;
  if (offset < 0 || offset + 14 > section_size) return false;
  const bool big = object_->is_big_endian();
  const unsigned char *pinfo = buffer_ + offset;
  uint64_t length = read_width(pinfo, 4, big);
  pinfo += 4;
  offset_size_ = 4;
  if (length == 0xffffffff) {
    if (offset + 4 + 8 + 2 + 8 + 8 > section_size) return false;
    length = read_width(pinfo, 8, big);
    pinfo += 8;
    offset_size_ = 8;
  }
  unit_length_ = length + (offset_size_ == 8 ? 12 : 4);
  end_of_table_ = static_cast<uint64_t>(buffer_end_ - pinfo) < length ? buffer_end_ : pinfo + length;
  if (end_of_table_ - pinfo < 2 + 2 * static_cast<ptrdiff_t>(offset_size_)) return false;
  if (read_width(pinfo, 2, big) != 2) return false;
  pinfo += 2;
  const off_t field = pinfo - buffer_;
  uint64_t cu_offset = read_width(pinfo, static_cast<int>(offset_size_), big);
  off_t target;
  if (reloc_mapper_ != nullptr && reloc_mapper_->get_reloc_target(field, &target) != 0)
    cu_offset = relocated(cu_offset, target, reloc_type_);
  cu_offset_ = static_cast<off_t>(cu_offset);
  pinfo += 2 * offset_size_;
  if (pinfo >= end_of_table_) return false;
  pinfo_ = pinfo;
  return true;
}

const char *Dwarf_pubnames_table::next_name(uint8_t *flag_byte) {
  if (pinfo_ == nullptr) return nullptr;
  const size_t fixed = offset_size_ + (is_gnu_style_ ? 1 : 0);
  if (end_of_table_ - pinfo_ < static_cast<ptrdiff_t>(fixed) + 1) return nullptr;
  // An offset of zero ends the set.
  if (read_width(pinfo_, static_cast<int>(offset_size_), object_->is_big_endian()) == 0)
    return nullptr;
  pinfo_ += offset_size_;
  *flag_byte = is_gnu_style_ ? *pinfo_++ : 0;
  const char *name = read_string(&pinfo_, buffer_end_);
  if (name == nullptr) pinfo_ = end_of_table_;
  return name;
}

// Entries.

Dwarf_die::Dwarf_die(Dwarf_info_reader *dwinfo, off_t die_offset, Dwarf_die *parent)
    : dwinfo_(dwinfo), parent_(parent), die_offset_(die_offset) {
  const unsigned char *unit_start = dwinfo->buffer_ + dwinfo->cu_offset_;
  const unsigned char *unit_end = unit_start + dwinfo->cu_length_;
  const unsigned char *p = unit_start + die_offset;
  if (die_offset <= 0 || die_offset >= dwinfo->cu_length_) {
    dwinfo->warn_corrupt_debug_section();
    return;
  }
  size_t len;
  const uint64_t code = read_unsigned_LEB_128(p, unit_end, &len);
  if (len == 0) {
    dwinfo->warn_corrupt_debug_section();
    return;
  }
  attr_offset_ = static_cast<unsigned int>(len);
  if (code == 0) {
    // A null entry ends its parent's children.
    if (parent != nullptr) parent->sibling_offset_ = die_offset + static_cast<off_t>(len);
    return;
  }
  abbrev_code_ = code <= 0xffffffff ? dwinfo->abbrev_table_.get_abbrev(static_cast<unsigned int>(code))
                                    : nullptr;
}

unsigned int Dwarf_die::tag() const {
  if (abbrev_code_ == nullptr) mandrel_unreachable();
  return abbrev_code_->tag;
}

bool Dwarf_die::has_children() const {
  if (abbrev_code_ == nullptr) mandrel_unreachable();
  return abbrev_code_->has_children;
}

bool Dwarf_die::read_attribute_value(unsigned int form, const unsigned char **pattr,
                                     const unsigned char *end, off_t attr_section_offset,
                                     Attribute_value *value, int indirections) {
  const unsigned char *p = *pattr;
  const ptrdiff_t left = end - p;
  auto fixed = [&](int width, bool relocatable) {
    if (left < width) return false;
    uint64_t v = dwinfo_->read_field(p, width);
    value->aux.shndx = 0;
    if (relocatable) {
      off_t target;
      const unsigned int shndx = dwinfo_->lookup_reloc(attr_section_offset, &target);
      if (shndx != 0) {
        v = relocated(v, target, dwinfo_->reloc_type());
        value->aux.shndx = shndx;
      }
    }
    value->val.uintval = v;
    p += width;
    return true;
  };
  auto block = [&](uint64_t length) {
    if (length > static_cast<uint64_t>(end - p)) return false;
    value->val.blockval = p;
    value->aux.blocklen = static_cast<unsigned int>(length);
    p += length;
    return true;
  };
  size_t len;
  bool ok = true;
  value->form = form;
  switch (form) {
    case DW_FORM_addr:
      ok = fixed(static_cast<int>(dwinfo_->address_size()), true);
      break;
    case DW_FORM_ref_addr:
      // Address-sized in version 2, offset-sized from version 3.
      ok = fixed(static_cast<int>(dwinfo_->cu_version() <= 2 ? dwinfo_->address_size()
                                                            : dwinfo_->offset_size()),
                 true);
      break;
    case DW_FORM_block2:
    case DW_FORM_block4: {
      const int width = form == DW_FORM_block2 ? 2 : 4;
      if (left < width) return false;
      const uint64_t length = dwinfo_->read_field(p, width);
      p += width;
      ok = block(length);
      break;
    }
    case DW_FORM_data2:
    case DW_FORM_ref2:
      ok = fixed(2, false);
      break;
    case DW_FORM_data4:
    case DW_FORM_ref4:
      ok = fixed(4, true);
      break;
    case DW_FORM_data8:
    case DW_FORM_ref8:
      ok = fixed(8, true);
      break;
    case DW_FORM_ref_sig8:
      ok = fixed(8, false);
      break;
    case DW_FORM_string: {
      const char *str = read_string(&p, end);
      if (str == nullptr) return false;
      value->val.stringval = str;
      value->aux.shndx = 0;
      break;
    }
    case DW_FORM_block:
    case DW_FORM_exprloc: {
      const uint64_t length = read_unsigned_LEB_128(p, end, &len);
      if (len == 0) return false;
      p += len;
      ok = block(length);
      break;
    }
    case DW_FORM_block1: {
      if (left < 1) return false;
      const uint64_t length = *p++;
      ok = block(length);
      break;
    }
    case DW_FORM_data1:
    case DW_FORM_flag:
    case DW_FORM_ref1:
      ok = fixed(1, false);
      break;
    case DW_FORM_sdata:
      value->val.intval = read_signed_LEB_128(p, end, &len);
      if (len == 0) return false;
      value->aux.shndx = 0;
      p += len;
      break;
    case DW_FORM_strp:
    case DW_FORM_sec_offset:
      ok = fixed(static_cast<int>(dwinfo_->offset_size()), true);
      break;
    case DW_FORM_udata:
    case DW_FORM_ref_udata:
    case DW_FORM_GNU_addr_index:
    case DW_FORM_GNU_str_index:
      value->val.uintval = read_unsigned_LEB_128(p, end, &len);
      if (len == 0) return false;
      value->aux.shndx = 0;
      p += len;
      break;
    case DW_FORM_flag_present:
      value->val.uintval = 1;
      value->aux.shndx = 0;
      break;
    case DW_FORM_indirect: {
      // One level only: an indirect form naming another indirect is corrupt.
      if (indirections > 0) return false;
      const uint64_t real_form = read_unsigned_LEB_128(p, end, &len);
      if (len == 0 || real_form > 0xffffffff) return false;
      p += len;
      *pattr = p;
      return read_attribute_value(static_cast<unsigned int>(real_form), pattr, end,
                                  attr_section_offset + static_cast<off_t>(len), value,
                                  indirections + 1);
    }
    default:
      return false;
  }
  if (!ok) return false;
  *pattr = p;
  return true;
}

bool Dwarf_die::read_attributes() {
  if (attributes_read_) return true;
  if (abbrev_code_ == nullptr) mandrel_unreachable();
  const unsigned char *unit_start = dwinfo_->buffer_ + dwinfo_->cu_offset_;
  const unsigned char *unit_end = unit_start + dwinfo_->cu_length_;
  const unsigned char *pattr = unit_start + die_offset_ + attr_offset_;
  if (pattr > unit_end) {
    dwinfo_->warn_corrupt_debug_section();
    return false;
  }
  attribute_count_ = 0;
  Attribute_value *values = inline_attributes_;
  if (abbrev_code_->attributes.size() > inline_attributes) {
    more_attributes_.reset(new Attribute_value[abbrev_code_->attributes.size()]);
    values = more_attributes_.get();
  }
  for (const Dwarf_abbrev_table::Attribute &a : abbrev_code_->attributes) {
    Attribute_value value;
    value.attr = a.attr;
    const off_t attr_off = dwinfo_->cu_offset_ + (pattr - unit_start);
    if (!read_attribute_value(a.form, &pattr, unit_end, attr_off, &value, 0)) return false;
    const unsigned int form = value.form;
    const bool is_ref = form == DW_FORM_ref1 || form == DW_FORM_ref2 || form == DW_FORM_ref4 ||
                        form == DW_FORM_ref8 || form == DW_FORM_ref_udata ||
                        form == DW_FORM_ref_addr || form == DW_FORM_addr ||
                        form == DW_FORM_sec_offset;
    // A name in the entry itself, or its offset in the string section.
    auto record_name = [&](const char **name, off_t *name_off) {
      if (form == DW_FORM_string) {
        *name = value.val.stringval;
      } else if (form == DW_FORM_strp) {
        *name_off = value.val.refval;
        string_shndx_ = value.aux.shndx;
      }
    };
    switch (a.attr) {
      case DW_AT_name:
        record_name(&name_, &name_off_);
        break;
      case DW_AT_linkage_name:
      case DW_AT_MIPS_linkage_name:
        record_name(&linkage_name_, &linkage_name_off_);
        break;
      case DW_AT_abstract_origin:
        if (is_ref) abstract_origin_ = value.val.refval;
        break;
      case DW_AT_specification:
        if (is_ref) declaration_ref_ = value.val.refval;
        break;
      case DW_AT_sibling:
        // A sibling reference that a relocation moves into another unit is
        // not one to follow.
        if (is_ref && (form == DW_FORM_ref1 || form == DW_FORM_ref2 || form == DW_FORM_ref_udata ||
                       value.aux.shndx == 0))
          sibling_offset_ = value.val.refval;
        break;
      default:
        break;
    }
    values[attribute_count_++] = value;
  }
  const off_t end_offset = pattr - unit_start;
  if (abbrev_code_->has_children)
    child_offset_ = end_offset;
  else
    sibling_offset_ = end_offset;
  attributes_read_ = true;
  return true;
}

off_t Dwarf_die::skip_attributes() {
  if (abbrev_code_ == nullptr) mandrel_unreachable();
  const unsigned char *unit_start = dwinfo_->buffer_ + dwinfo_->cu_offset_;
  const unsigned char *unit_end = unit_start + dwinfo_->cu_length_;
  const unsigned char *pattr = unit_start + die_offset_ + attr_offset_;
  if (pattr > unit_end) {
    dwinfo_->warn_corrupt_debug_section();
    return 0;
  }
  // The same bounds as read_attribute_value, stepping over each value
  // without decoding it: most entries of a walk are only skipped, and most
  // abbreviations give a fixed size.
  const size_t address_size = dwinfo_->address_size();
  const size_t offset_size = dwinfo_->offset_size();
  const size_t ref_addr_size = dwinfo_->cu_version() <= 2 ? address_size : offset_size;
  const Dwarf_abbrev_table::Abbrev_code &abbrev = *abbrev_code_;
  if (abbrev.fixed_size) {
    const size_t size = abbrev.fixed_bytes + abbrev.address_fields * address_size +
                        abbrev.offset_fields * offset_size +
                        abbrev.ref_addr_fields * ref_addr_size;
    if (size > static_cast<size_t>(unit_end - pattr)) return 0;
    return pattr + size - unit_start;
  }
  const bool big_endian = dwinfo_->object()->is_big_endian();
  for (const Dwarf_abbrev_table::Attribute &a : abbrev.attributes) {
    const size_t left = static_cast<size_t>(unit_end - pattr);
    size_t width;
    size_t len;
    switch (const int fixed = form_width(a.form)) {
      case width_address:
        width = address_size;
        break;
      case width_offset:
        width = offset_size;
        break;
      case width_ref_addr:
        width = ref_addr_size;
        break;
      case width_variable:
        switch (a.form) {
          case DW_FORM_string: {
            const void *nul = std::memchr(pattr, 0, left);
            if (nul == nullptr) return 0;
            width = static_cast<size_t>(static_cast<const unsigned char *>(nul) - pattr) + 1;
            break;
          }
          case DW_FORM_block1:
            if (left < 1) return 0;
            width = 1 + static_cast<size_t>(*pattr);
            break;
          case DW_FORM_block2:
          case DW_FORM_block4: {
            const int size = a.form == DW_FORM_block2 ? 2 : 4;
            if (left < static_cast<size_t>(size)) return 0;
            const uint64_t length = read_width(pattr, size, big_endian);
            if (length > left - static_cast<size_t>(size)) return 0;
            width = static_cast<size_t>(size) + static_cast<size_t>(length);
            break;
          }
          case DW_FORM_block:
          case DW_FORM_exprloc: {
            const uint64_t length = read_unsigned_LEB_128(pattr, unit_end, &len);
            if (len == 0 || length > left - len) return 0;
            width = len + static_cast<size_t>(length);
            break;
          }
          case DW_FORM_sdata:
            read_signed_LEB_128(pattr, unit_end, &len);
            if (len == 0) return 0;
            width = len;
            break;
          case DW_FORM_udata:
          case DW_FORM_ref_udata:
          case DW_FORM_GNU_addr_index:
          case DW_FORM_GNU_str_index:
            read_unsigned_LEB_128(pattr, unit_end, &len);
            if (len == 0) return 0;
            width = len;
            break;
          default: {
            Attribute_value value;
            if (!read_attribute_value(a.form, &pattr, unit_end, -1, &value, 0)) return 0;
            continue;
          }
        }
        break;
      default:
        width = static_cast<size_t>(fixed);
        break;
    }
    if (width > left) return 0;
    pattr += width;
  }
  return pattr - unit_start;
}

off_t Dwarf_die::child_offset() {
  if (abbrev_code_ == nullptr || !abbrev_code_->has_children) return 0;
  if (child_offset_ == 0) child_offset_ = skip_attributes();
  return child_offset_;
}

off_t Dwarf_die::sibling_offset() {
  if (sibling_offset_ != 0) return sibling_offset_;
  if (abbrev_code_ == nullptr) return 0;
  if (!abbrev_code_->has_children) {
    sibling_offset_ = skip_attributes();
    return sibling_offset_;
  }
  if (abbrev_code_->has_sibling_attribute) {
    if (!read_attributes()) return 0;
    if (sibling_offset_ != 0) {
      // A sibling must lie after the entry, inside the unit.
      if (sibling_offset_ <= die_offset_ || sibling_offset_ > dwinfo_->cu_length_) {
        dwinfo_->warn_corrupt_debug_section();
        sibling_offset_ = 0;
      }
      return sibling_offset_;
    }
  }
  // Walk the children to the null entry, whose constructor records this
  // entry's sibling.
  if (dwinfo_->walk_depth_ >= max_walk_depth) {
    dwinfo_->warn_corrupt_debug_section();
    return 0;
  }
  ++dwinfo_->walk_depth_;
  off_t next = child_offset();
  while (next > 0 && sibling_offset_ == 0) {
    Dwarf_die child(dwinfo_, next, this);
    if (!child.has_abbrev()) break;
    const off_t after = child.sibling_offset();
    if (after <= next) break;
    next = after;
  }
  --dwinfo_->walk_depth_;
  return sibling_offset_;
}

const Dwarf_die::Attribute_value *Dwarf_die::attribute(unsigned int attr) {
  if (abbrev_code_ == nullptr || !read_attributes()) return nullptr;
  const Attribute_value *values = attribute_values();
  for (size_t i = 0; i < attribute_count_; ++i) {
    const Attribute_value &v = values[i];
    if (v.attr == attr) return &v;
  }
  return nullptr;
}

const char *Dwarf_die::string_attribute(unsigned int attr) {
  const Attribute_value *v = attribute(attr);
  if (v == nullptr) return nullptr;
  if (v->form == DW_FORM_string) return v->val.stringval;
  if (v->form == DW_FORM_strp) return dwinfo_->get_string(v->val.refval, v->aux.shndx);
  return nullptr;
}

namespace {

// The fixed-size constant forms that both integer accessors answer.
bool is_constant_form(unsigned int form) {
  return form == DW_FORM_data1 || form == DW_FORM_data2 || form == DW_FORM_data4 ||
         form == DW_FORM_data8 || form == DW_FORM_flag || form == DW_FORM_flag_present;
}

}  // namespace

int64_t Dwarf_die::int_attribute(unsigned int attr) {
  const Attribute_value *v = attribute(attr);
  if (v == nullptr || !(is_constant_form(v->form) || v->form == DW_FORM_sdata)) return 0;
  return v->val.intval;
}

uint64_t Dwarf_die::uint_attribute(unsigned int attr) {
  const Attribute_value *v = attribute(attr);
  if (v == nullptr ||
      !(is_constant_form(v->form) || v->form == DW_FORM_udata || v->form == DW_FORM_ref_sig8))
    return 0;
  return v->val.uintval;
}

off_t Dwarf_die::ref_attribute(unsigned int attr, unsigned int *shndx) {
  const Attribute_value *v = attribute(attr);
  if (v == nullptr) return -1;
  switch (v->form) {
    case DW_FORM_addr:
    case DW_FORM_ref_addr:
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref8:
    case DW_FORM_ref_udata:
    case DW_FORM_sec_offset:
    case DW_FORM_data4:
    case DW_FORM_data8:
    case DW_FORM_ref_sig8:
      *shndx = v->aux.shndx;
      return v->val.refval;
    default:
      return -1;
  }
}

off_t Dwarf_die::address_attribute(unsigned int attr, unsigned int *shndx) {
  const Attribute_value *v = attribute(attr);
  if (v == nullptr || v->form != DW_FORM_addr) return -1;
  *shndx = v->aux.shndx;
  return v->val.refval;
}

const char *Dwarf_die::name() {
  if (name_ == nullptr && abbrev_code_ != nullptr && read_attributes() && name_off_ != -1) {
    name_ = dwinfo_->get_string(name_off_, string_shndx_);
    name_off_ = -1;
  }
  return name_;
}

const char *Dwarf_die::linkage_name() {
  if (linkage_name_ == nullptr && abbrev_code_ != nullptr && read_attributes() &&
      linkage_name_off_ != -1) {
    linkage_name_ = dwinfo_->get_string(linkage_name_off_, string_shndx_);
    linkage_name_off_ = -1;
  }
  return linkage_name_;
}

// The unit walk.

Dwarf_info_reader::Dwarf_info_reader(bool is_type_unit, Relobj *object,
                                     const unsigned char *symtab, off_t symtab_size,
                                     unsigned int shndx, unsigned int reloc_shndx,
                                     unsigned int reloc_type)
    : is_type_unit_(is_type_unit), object_(object), symtab_(symtab), symtab_size_(symtab_size),
      shndx_(shndx), reloc_shndx_(reloc_shndx), reloc_type_(reloc_type), ranges_table_(this) {}

Dwarf_info_reader::~Dwarf_info_reader() {
  delete reloc_mapper_;
  if (owns_string_buffer_) delete[] string_buffer_;
}

void Dwarf_info_reader::parse() {
  if (object_->is_big_endian())
    do_parse<true>();
  else
    do_parse<false>();
}

uint64_t Dwarf_info_reader::read_field(const unsigned char *p, int width) const {
  return read_width(p, width, object_->is_big_endian());
}

void Dwarf_info_reader::warn_corrupt_debug_section() const {
  mandrel_warning("%s: corrupt debug info in %s", object_->name().c_str(),
                  object_->section_name(shndx_).c_str());
}

unsigned int Dwarf_info_reader::lookup_reloc(off_t attr_off, off_t *target) {
  if (reloc_mapper_ == nullptr || attr_off < 0) return 0;
  return reloc_mapper_->get_reloc_target(attr_off, target);
}

const char *Dwarf_info_reader::get_string(off_t string_offset, unsigned int string_shndx) {
  if (!string_section_loaded_ || (string_shndx != 0 && string_shndx != string_shndx_)) {
    unsigned int shndx = string_shndx;
    if (shndx == 0) shndx = find_section(object_, {".debug_str", ".zdebug_str"});
    string_section_loaded_ = true;
    string_shndx_ = shndx;
    string_output_section_offset_ = shndx != 0 ? referenced_base(object_, shndx) : 0;
    if (!load_section(object_, shndx, &string_buffer_, &string_buffer_end_,
                      &owns_string_buffer_))
      return nullptr;
  }
  if (string_buffer_ == nullptr) return nullptr;
  const off_t offset = string_offset - static_cast<off_t>(string_output_section_offset_);
  if (offset < 0 || offset >= string_buffer_end_ - string_buffer_) return nullptr;
  const unsigned char *p = string_buffer_ + offset;
  return read_string(&p, string_buffer_end_);
}

template <bool big_endian>
void Dwarf_info_reader::do_parse() {
  section_size_type len;
  bool is_new = false;
  const unsigned char *contents = object_->decompressed_section_contents(shndx_, &len, &is_new);
  if (contents == nullptr || len == 0) {
    if (is_new) delete[] contents;
    return;
  }
  std::unique_ptr<const unsigned char[]> owned(is_new ? contents : nullptr);
  buffer_ = contents;
  buffer_end_ = contents + len;
  const uint64_t output_offset = object_->output_section_offset(shndx_);
  const off_t output_base = output_offset == -1ULL ? 0 : static_cast<off_t>(output_offset);

  reloc_mapper_ = make_elf_reloc_mapper(object_, symtab_, symtab_size_);
  reloc_mapper_->initialize(reloc_shndx_, reloc_type_);

  typedef vadeda::Swap_unaligned<16, big_endian> Read16;
  typedef vadeda::Swap_unaligned<32, big_endian> Read32;
  typedef vadeda::Swap_unaligned<64, big_endian> Read64;
  const unsigned char *pinfo = buffer_;
  while (pinfo < buffer_end_) {
    const off_t unit_offset = pinfo - buffer_;
    const ptrdiff_t remaining = buffer_end_ - pinfo;
    if (remaining < 4) {
      warn_corrupt_debug_section();
      break;
    }
    uint64_t length = Read32::readval(pinfo);
    unsigned int length_size = 4;
    offset_size_ = 4;
    if (length == 0xffffffff) {
      if (remaining < 12) {
        warn_corrupt_debug_section();
        break;
      }
      length = Read64::readval(pinfo + 4);
      length_size = 12;
      offset_size_ = 8;
    }
    if (length > static_cast<uint64_t>(remaining - length_size)) {
      warn_corrupt_debug_section();
      break;
    }
    cu_offset_ = unit_offset;
    cu_length_ = static_cast<off_t>(length + length_size);
    const unsigned char *unit_end = pinfo + cu_length_;
    const unsigned char *p = pinfo + length_size;
    if (unit_end - p < 2) {
      warn_corrupt_debug_section();
      break;
    }
    cu_version_ = Read16::readval(p);
    p += 2;
    // Other versions lay the unit header out differently: the unit is
    // skipped whole.
    if (cu_version_ < 2 || cu_version_ > 4) {
      visit_unsupported_unit(output_base + unit_offset, cu_version_);
      pinfo = unit_end;
      continue;
    }
    if (unit_end - p < static_cast<ptrdiff_t>(offset_size_) + 1) {
      warn_corrupt_debug_section();
      break;
    }
    uint64_t abbrev_offset = offset_size_ == 8 ? Read64::readval(p) : Read32::readval(p);
    unsigned int abbrev_shndx = 0;
    if (reloc_shndx_ != 0) {
      off_t target;
      abbrev_shndx = reloc_mapper_->get_reloc_target(p - buffer_, &target);
      // An abbreviation offset that nothing relocates cannot be placed.
      if (abbrev_shndx == 0) break;
      abbrev_offset = relocated(abbrev_offset, target, reloc_type_);
    }
    p += offset_size_;
    address_size_ = *p++;
    uint64_t signature = 0;
    off_t type_offset = 0;
    if (is_type_unit_) {
      if (unit_end - p < 8 + static_cast<ptrdiff_t>(offset_size_)) {
        warn_corrupt_debug_section();
        break;
      }
      signature = Read64::readval(p);
      p += 8;
      type_offset = static_cast<off_t>(offset_size_ == 8 ? Read64::readval(p) : Read32::readval(p));
      p += offset_size_;
    }
    if (!abbrev_table_.holds(abbrev_shndx, static_cast<off_t>(abbrev_offset)))
      abbrev_table_.read_abbrevs(object_, abbrev_shndx, static_cast<off_t>(abbrev_offset));
    if (p < unit_end) {
      Dwarf_die root(this, p - pinfo, nullptr);
      if (root.has_abbrev() && root.tag() != 0) {
        if (is_type_unit_)
          visit_type_unit(output_base + unit_offset, cu_length_, type_offset, signature, &root);
        else
          visit_compilation_unit(output_base + unit_offset, cu_length_, &root);
      }
    }
    pinfo = unit_end;
  }
  buffer_ = buffer_end_ = nullptr;
}

#define MANDREL_DWARF_READER(size, big_endian)        \
  template class Sized_elf_reloc_mapper<size, big_endian>; \
  template class Sized_dwarf_line_info<size, big_endian>;
MANDREL_DWARF_READER(32, false)
MANDREL_DWARF_READER(32, true)
MANDREL_DWARF_READER(64, false)
MANDREL_DWARF_READER(64, true)
#undef MANDREL_DWARF_READER

}  // namespace mandrel
