// The linker's DWARF readers.  The relocation mapper tells a reader which
// section and offset a field of a relocatable input's DWARF section refers
// to (the data itself is never relocated); the line-number reader turns an
// object's .debug_line into per-section tables from offsets to file and
// line, behind the source locations of messages and the one-definition
// rule check.
#ifndef MANDREL_DWARF_READER_H
#define MANDREL_DWARF_READER_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mandrel/fileread.h"
#include "mandrel/track_relocs.h"

namespace mandrel {

class Object;
class Relobj;

// Where the fields of one DWARF section point, from one relocation section.
// Offsets must be asked for in ascending order (or after a reset).
class Elf_reloc_mapper {
 public:
  Elf_reloc_mapper() = default;
  Elf_reloc_mapper(const Elf_reloc_mapper &) = delete;
  Elf_reloc_mapper &operator=(const Elf_reloc_mapper &) = delete;
  virtual ~Elf_reloc_mapper() = default;

  // reloc_shndx 0 means no relocations: every lookup then finds nothing.
  bool initialize(unsigned int reloc_shndx, unsigned int reloc_type) {
    return do_initialize(reloc_shndx, reloc_type);
  }
  // The offset of the relocation under the cursor, -1 past the last one.
  off_t next_offset() { return do_next_offset(); }
  void advance(off_t offset) { do_advance(offset); }
  // The section that the field at reloc_offset refers to, and in
  // *target_offset the offset in it; 0 (and *target_offset untouched) when
  // no relocation applies there or its symbol is not in a section.
  unsigned int get_reloc_target(off_t reloc_offset, off_t *target_offset) {
    return do_get_reloc_target(reloc_offset, target_offset);
  }
  uint64_t checkpoint() const { return do_checkpoint(); }
  void reset(uint64_t checkpoint) { do_reset(checkpoint); }

 protected:
  virtual bool do_initialize(unsigned int reloc_shndx, unsigned int reloc_type) = 0;
  virtual off_t do_next_offset() = 0;
  virtual void do_advance(off_t offset) = 0;
  virtual unsigned int do_get_reloc_target(off_t reloc_offset, off_t *target_offset) = 0;
  virtual uint64_t do_checkpoint() const = 0;
  virtual void do_reset(uint64_t checkpoint) = 0;
};

template <int size, bool big_endian>
class Sized_elf_reloc_mapper : public Elf_reloc_mapper {
 public:
  Sized_elf_reloc_mapper(Object *object, const unsigned char *symtab, off_t symtab_size)
      : object_(object), symtab_(symtab), symtab_size_(symtab_size) {}

 protected:
  bool do_initialize(unsigned int reloc_shndx, unsigned int reloc_type) override;
  off_t do_next_offset() override { return track_relocs_.next_offset(); }
  void do_advance(off_t offset) override { track_relocs_.advance(offset); }
  unsigned int do_get_reloc_target(off_t reloc_offset, off_t *target_offset) override;
  uint64_t do_checkpoint() const override { return track_relocs_.checkpoint(); }
  void do_reset(uint64_t checkpoint) override {
    track_relocs_.reset(static_cast<section_size_type>(checkpoint));
  }

 private:
  // The section index of a symbol and its value; 0 for a symbol outside the
  // table or in no section.
  unsigned int symbol_section(unsigned int symndx, uint64_t *value);

  Object *object_;
  const unsigned char *symtab_;
  off_t symtab_size_;
  unsigned int reloc_type_ = 0;
  Track_relocs<size, big_endian> track_relocs_;
};

// A mapper of the object's class and byte order; the caller owns it.
Elf_reloc_mapper *make_elf_reloc_mapper(Relobj *object, const unsigned char *symtab,
                                        off_t symtab_size);

// One row of a line table.
struct Offset_to_lineno_entry {
  off_t offset;
  int header_num;
  unsigned int file_num : 31;
  // No later row of the program has the same offset.
  unsigned int last_line_for_offset : 1;
  // -1 marks the end of a sequence.
  int line_num;

  // By offset; among rows at one offset, the last one of the program first.
  bool operator<(const Offset_to_lineno_entry &that) const {
    if (offset != that.offset) return offset < that.offset;
    return last_line_for_offset > that.last_line_for_offset;
  }
};

// The row that covers offset in a sorted table, or the table's end.
std::vector<Offset_to_lineno_entry>::const_iterator offset_to_iterator(
    const std::vector<Offset_to_lineno_entry> *offsets, off_t offset);

// The line-number table of one input object.
class Dwarf_line_info {
 public:
  Dwarf_line_info() = default;
  Dwarf_line_info(const Dwarf_line_info &) = delete;
  Dwarf_line_info &operator=(const Dwarf_line_info &) = delete;
  virtual ~Dwarf_line_info() = default;

  // "file:line" of the row covering offset in section shndx, or empty;
  // other_lines, when given, receives the other rows at that place.
  std::string addr_to_line(unsigned int shndx, off_t offset,
                           std::vector<std::string> *other_lines) {
    return do_addr_to_line(shndx, offset, other_lines);
  }

  // One answer through a process-wide cache of at most cache_size tables.
  static std::string one_addr_to_line(Object *object, unsigned int shndx, off_t offset,
                                      size_t cache_size, std::vector<std::string> *other_lines);
  static void clear_addr_to_line_cache();

 protected:
  virtual std::string do_addr_to_line(unsigned int shndx, off_t offset,
                                      std::vector<std::string> *other_lines) = 0;
};

template <int size, bool big_endian>
class Sized_dwarf_line_info : public Dwarf_line_info {
 public:
  // Relocation targets of the line section by offset: (section, offset).
  typedef std::vector<std::pair<off_t, std::pair<unsigned int, off_t>>> Reloc_map;

  // Reads the object's line information, keeping the rows of section
  // read_shndx and those without a section; -1U keeps every section.
  explicit Sized_dwarf_line_info(Object *object, unsigned int read_shndx = -1U);
  // Reads line-section bytes given whole; relocs (sorted by offset) are the
  // targets of a relocatable input's address operands, null for an input
  // that is not relocatable.  The bytes must outlive the table.
  Sized_dwarf_line_info(const unsigned char *contents, section_size_type len,
                        const Reloc_map *relocs, int reloc_type, unsigned int read_shndx);
  ~Sized_dwarf_line_info() override;

  std::string format_file_lineno(const Offset_to_lineno_entry &entry) const;
  bool input_is_relobj() const { return input_is_relobj_; }

 protected:
  std::string do_addr_to_line(unsigned int shndx, off_t offset,
                              std::vector<std::string> *other_lines) override;

 private:
  struct Dwarf_line_infoHeader {
    off_t total_length = 0;
    int version = 0;
    off_t prologue_length = 0;
    int min_insn_length = 0;
    bool default_is_stmt = false;
    signed char line_base = 0;
    int line_range = 0;
    unsigned char opcode_base = 0;
    std::vector<unsigned char> std_opcode_lengths;
    int offset_size = 4;
  };

  struct LineStateMachine {
    int file_num;
    uint64_t address;
    int line_num;
    int column_num;
    unsigned int shndx;
    bool is_stmt;
    bool basic_block;
    bool end_sequence;
  };

  void read_relocs(Elf_reloc_mapper *mapper);
  void read_line_mappings(unsigned int read_shndx);
  // The unit's prolog: its end in *unit_end (null when the unit does not
  // fit in the section, which ends the reading), and the position after
  // the prolog, or null when the unit adds no rows.
  const unsigned char *read_header_prolog(const unsigned char *lineptr,
                                          const unsigned char **unit_end);
  // The directory and file lists; the start of the line program, or null
  // when the unit is corrupt.
  const unsigned char *read_header_tables(const unsigned char *lineptr,
                                          const unsigned char *unit_end);
  void read_lines(const unsigned char *lineptr, const unsigned char *unit_end,
                  unsigned int read_shndx);
  // One opcode; its length in *len (0: corrupt, stop the unit), true when
  // it adds a row.
  bool process_one_opcode(const unsigned char *start, const unsigned char *unit_end,
                          LineStateMachine *lsm, size_t *len);
  void add_row(const LineStateMachine &lsm, unsigned int read_shndx);
  bool lookup_reloc(off_t offset, unsigned int *shndx, off_t *target) const;

  bool data_valid_ = false;
  Dwarf_line_infoHeader header_;
  const unsigned char *buffer_ = nullptr;
  const unsigned char *buffer_end_ = nullptr;
  const unsigned char *buffer_start_ = nullptr;
  // The start of the line section, from which relocation offsets count.
  const unsigned char *section_start_ = nullptr;
  unsigned int track_relocs_type_ = 0;
  bool input_is_relobj_ = false;
  std::vector<std::vector<std::string>> directories_;
  std::vector<std::vector<std::pair<int, std::string>>> files_;
  int current_header_index_ = -1;
  Reloc_map reloc_map_;
  std::unordered_map<unsigned int, std::vector<Offset_to_lineno_entry>> line_number_map_;
};

}  // namespace mandrel

#endif
