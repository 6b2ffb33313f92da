// The relocation mapper, the line-number reader and its cache.

#include "mandrel/dwarf_reader.h"

#include <algorithm>
#include <cstring>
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
  return is_ordinary ? shndx : 0;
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
constexpr int max_line_version = 4;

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
}

template <int size, bool big_endian>
void Sized_dwarf_line_info<size, big_endian>::read_relocs(Elf_reloc_mapper *mapper) {
  for (off_t offset = mapper->next_offset(); offset != -1; offset = mapper->next_offset()) {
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

#define MANDREL_DWARF_READER(size, big_endian)        \
  template class Sized_elf_reloc_mapper<size, big_endian>; \
  template class Sized_dwarf_line_info<size, big_endian>;
MANDREL_DWARF_READER(32, false)
MANDREL_DWARF_READER(32, true)
MANDREL_DWARF_READER(64, false)
MANDREL_DWARF_READER(64, true)
#undef MANDREL_DWARF_READER

}  // namespace mandrel
