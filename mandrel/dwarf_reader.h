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
#include <memory>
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

  // Version 5 directory and file entries, laid out by their formats.
  const unsigned char *read_entry_list(const unsigned char *lineptr, const unsigned char *unit_end,
                                       bool files);
  // A version 5 string form; null when it cannot be read.
  const char *read_form_string(unsigned int form, const unsigned char **lineptr,
                               const unsigned char *unit_end);

  bool data_valid_ = false;
  Dwarf_line_infoHeader header_;
  // The string sections that version 5 entries point into.
  const unsigned char *line_str_ = nullptr;
  section_size_type line_str_size_ = 0;
  const unsigned char *str_ = nullptr;
  section_size_type str_size_ = 0;
  std::vector<const unsigned char *> owned_strings_;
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

// The abbreviations of the unit being read.
class Dwarf_abbrev_table {
 public:
  struct Attribute {
    unsigned int attr;
    unsigned int form;
  };
  struct Abbrev_code {
    unsigned int tag = 0;
    bool has_children = false;
    bool has_sibling_attribute = false;
    // Whether every value has a width known from the unit's header: the
    // entry's size is then fixed_bytes plus the address-, offset- and
    // DW_FORM_ref_addr-sized fields.
    bool fixed_size = true;
    unsigned int fixed_bytes = 0;
    unsigned short address_fields = 0;
    unsigned short offset_fields = 0;
    unsigned short ref_addr_fields = 0;
    std::vector<Attribute> attributes;
  };

  Dwarf_abbrev_table() { clear_abbrev_codes(); }
  Dwarf_abbrev_table(const Dwarf_abbrev_table &) = delete;
  Dwarf_abbrev_table &operator=(const Dwarf_abbrev_table &) = delete;
  ~Dwarf_abbrev_table();

  // Loads the abbreviations at abbrev_offset of section abbrev_shndx (0:
  // the loaded one, or the first ".debug_abbrev" one); false when there is
  // no such section or the offset lies outside it.
  bool read_abbrevs(Relobj *object, unsigned int abbrev_shndx, off_t abbrev_offset);
  bool holds(unsigned int abbrev_shndx, off_t abbrev_offset) const {
    return abbrev_shndx != 0 && abbrev_shndx == abbrev_shndx_ && abbrev_offset == abbrev_offset_;
  }
  // Null for a code that the abbreviations do not have.
  const Abbrev_code *get_abbrev(unsigned int code) {
    if (code < low_abbrev_code_max_ && low_abbrev_codes_[code] != nullptr)
      return low_abbrev_codes_[code];
    return do_get_abbrev(code);
  }

 private:
  static const unsigned int low_abbrev_code_max_ = 256;
  void clear_abbrev_codes();
  const Abbrev_code *do_get_abbrev(unsigned int code);

  unsigned int abbrev_shndx_ = 0;
  off_t abbrev_offset_ = 0;
  const unsigned char *buffer_ = nullptr;
  const unsigned char *buffer_end_ = nullptr;
  bool owns_buffer_ = false;
  const unsigned char *buffer_pos_ = nullptr;
  Abbrev_code *low_abbrev_codes_[low_abbrev_code_max_];
  std::unordered_map<unsigned int, Abbrev_code *> high_abbrev_codes_;
  // The entries, whose addresses stay put while more are read.
  std::vector<std::unique_ptr<Abbrev_code>> storage_;
};

// Address ranges of a unit.
class Dwarf_range_list {
 public:
  struct Range {
    unsigned int shndx;
    off_t start;
    off_t end;
  };
  void add(unsigned int shndx, off_t start, off_t end) { range_list_.push_back({shndx, start, end}); }
  template <typename Predicate>
  void erase_if(Predicate predicate) {
    std::erase_if(range_list_, predicate);
  }
  size_t size() const { return range_list_.size(); }
  const Range &operator[](size_t i) const { return range_list_[i]; }

 private:
  std::vector<Range> range_list_;
};

class Dwarf_info_reader;

// One object's .debug_ranges, with the relocations of its fields.
class Dwarf_ranges_table {
 public:
  explicit Dwarf_ranges_table(Dwarf_info_reader *dwinfo) : dwinfo_(dwinfo) {}
  Dwarf_ranges_table(const Dwarf_ranges_table &) = delete;
  Dwarf_ranges_table &operator=(const Dwarf_ranges_table &) = delete;
  ~Dwarf_ranges_table();

  bool read_ranges_table(Relobj *object, const unsigned char *symtab, off_t symtab_size,
                         unsigned int ranges_shndx);
  // A new list, owned by the caller; null when the table cannot be read.
  Dwarf_range_list *read_range_list(Relobj *object, const unsigned char *symtab,
                                    off_t symtab_size, unsigned int address_size,
                                    unsigned int ranges_shndx, off_t ranges_offset);

 private:
  unsigned int lookup_reloc(off_t reloc_offset, off_t *target_offset);

  [[maybe_unused]] Dwarf_info_reader *dwinfo_;
  unsigned int ranges_shndx_ = 0;
  const unsigned char *ranges_buffer_ = nullptr;
  const unsigned char *ranges_buffer_end_ = nullptr;
  bool owns_ranges_buffer_ = false;
  Elf_reloc_mapper *ranges_reloc_mapper_ = nullptr;
  unsigned int reloc_type_ = 0;
  uint64_t output_section_offset_ = 0;
};

// One object's public-name or public-type sets.
class Dwarf_pubnames_table {
 public:
  Dwarf_pubnames_table(Dwarf_info_reader *dwinfo, bool is_pubtypes)
      : dwinfo_(dwinfo), is_pubtypes_(is_pubtypes) {}
  Dwarf_pubnames_table(const Dwarf_pubnames_table &) = delete;
  Dwarf_pubnames_table &operator=(const Dwarf_pubnames_table &) = delete;
  ~Dwarf_pubnames_table();

  // shndx is the section when the caller knows it (0: none), -1U to
  // look for it.
  bool read_section(Relobj *object, const unsigned char *symtab, off_t symtab_size,
                    unsigned int shndx = -1U);
  // 1 for a name of the plain public-name (or -type) section, 2 for the
  // GNU form, 0 for another.
  static int section_kind(const char *name, bool is_pubtypes);
  // The set at offset; false when none can be read there.
  bool read_header(off_t offset);
  // The next name of the set and its flag byte; null at the set's end.
  const char *next_name(uint8_t *flag_byte);
  uint64_t subsection_size() const { return unit_length_; }
  off_t cu_offset() const { return cu_offset_; }

 private:
  [[maybe_unused]] Dwarf_info_reader *dwinfo_;
  Relobj *object_ = nullptr;
  const unsigned char *buffer_ = nullptr;
  const unsigned char *buffer_end_ = nullptr;
  bool owns_buffer_ = false;
  unsigned int offset_size_ = 4;
  const unsigned char *pinfo_ = nullptr;
  const unsigned char *end_of_table_ = nullptr;
  bool is_pubtypes_;
  bool is_gnu_style_ = false;
  uint64_t unit_length_ = 0;
  off_t cu_offset_ = 0;
  Elf_reloc_mapper *reloc_mapper_ = nullptr;
  unsigned int reloc_type_ = 0;
};

// One debugging-information entry, read lazily.
class Dwarf_die {
 public:
  struct Attribute_value {
    unsigned int attr;
    unsigned int form;
    union {
      int64_t intval;
      uint64_t uintval;
      const char *stringval;
      const unsigned char *blockval;
      off_t refval;
    } val;
    union {
      unsigned int shndx;
      unsigned int blocklen;
      unsigned int attr_off;
    } aux;
  };

  Dwarf_die(Dwarf_info_reader *dwinfo, off_t die_offset, Dwarf_die *parent);

  unsigned int tag() const;
  bool has_children() const;
  // False for a null entry or one whose code has no abbreviation.
  bool has_abbrev() const { return abbrev_code_ != nullptr; }
  off_t offset() const { return die_offset_; }
  Dwarf_die *parent() const { return parent_; }
  const char *name();
  const char *linkage_name();
  // The declaration that this entry completes.
  off_t declaration_ref() {
    read_attributes();
    return declaration_ref_;
  }
  off_t abstract_origin() {
    read_attributes();
    return abstract_origin_;
  }
  const Attribute_value *attribute(unsigned int attr);
  const char *string_attribute(unsigned int attr);
  int64_t int_attribute(unsigned int attr);
  uint64_t uint_attribute(unsigned int attr);
  off_t ref_attribute(unsigned int attr, unsigned int *shndx);
  off_t address_attribute(unsigned int attr, unsigned int *shndx);
  // Offsets in the unit; 0 when there is none or it cannot be found.
  off_t child_offset();
  off_t sibling_offset();

 private:
  bool read_attributes();
  off_t skip_attributes();
  // One attribute's value at *pattr (not past end); false for a form the
  // reader does not know or data that does not fit.
  bool read_attribute_value(unsigned int form, const unsigned char **pattr,
                            const unsigned char *end, off_t attr_section_offset,
                            Attribute_value *value, int indirections);

  Dwarf_info_reader *dwinfo_;
  Dwarf_die *parent_;
  off_t die_offset_;
  unsigned int attr_offset_ = 0;
  off_t child_offset_ = 0;
  off_t sibling_offset_ = 0;
  const Dwarf_abbrev_table::Abbrev_code *abbrev_code_ = nullptr;
  // The values read: most entries have a few, kept in the entry itself
  // (entries live on the walk's stack, one per step).
  static constexpr size_t inline_attributes = 12;
  Attribute_value inline_attributes_[inline_attributes];
  std::unique_ptr<Attribute_value[]> more_attributes_;
  size_t attribute_count_ = 0;
  const Attribute_value *attribute_values() const {
    return more_attributes_ != nullptr ? more_attributes_.get() : inline_attributes_;
  }
  bool attributes_read_ = false;
  const char *name_ = nullptr;
  const char *linkage_name_ = nullptr;
  off_t name_off_ = -1;
  off_t linkage_name_off_ = -1;
  unsigned int string_shndx_ = 0;
  off_t declaration_ref_ = 0;
  off_t abstract_origin_ = 0;
  friend class Dwarf_info_reader;
};

// Walks the units of one .debug_info or .debug_types section of a
// relocatable input and hands each unit's root entry to a visit operation.
class Dwarf_info_reader {
 public:
  Dwarf_info_reader(bool is_type_unit, Relobj *object, const unsigned char *symtab,
                    off_t symtab_size, unsigned int shndx, unsigned int reloc_shndx,
                    unsigned int reloc_type);
  Dwarf_info_reader(const Dwarf_info_reader &) = delete;
  Dwarf_info_reader &operator=(const Dwarf_info_reader &) = delete;
  virtual ~Dwarf_info_reader();

  void parse();
  // The string at string_offset of section string_shndx (0: the loaded
  // one, or the first ".debug_str"); null outside it or unterminated.
  const char *get_string(off_t string_offset, unsigned int string_shndx);
  // The section of a relocation at attr_off in the unit, 0 when none.
  unsigned int lookup_reloc(off_t attr_off, off_t *target);
  void warn_corrupt_debug_section() const;
  // A fixed-width field in the object's byte order.
  uint64_t read_field(const unsigned char *p, int width) const;
  unsigned int offset_size() const { return offset_size_; }
  unsigned int address_size() const { return address_size_; }
  unsigned int cu_version() const { return cu_version_; }
  Relobj *object() const { return object_; }
  const unsigned char *symtab() const { return symtab_; }
  off_t symtab_size() const { return symtab_size_; }
  unsigned int reloc_type() const { return reloc_type_; }
  Dwarf_ranges_table *ranges_table() { return &ranges_table_; }
  Elf_reloc_mapper *reloc_mapper() const { return reloc_mapper_; }
  // The current unit's offset in the section read.
  off_t current_unit_offset() const { return cu_offset_; }

 protected:
  virtual void visit_compilation_unit(off_t, off_t, Dwarf_die *) {}
  virtual void visit_type_unit(off_t, off_t, off_t, uint64_t, Dwarf_die *) {}
  // A unit of a version whose layout the reader does not know; skipped.
  virtual void visit_unsupported_unit(off_t, unsigned int) {}

 private:
  template <bool big_endian>
  void do_parse();
  friend class Dwarf_die;

  bool is_type_unit_;
  Relobj *object_;
  const unsigned char *symtab_;
  off_t symtab_size_;
  unsigned int shndx_;
  unsigned int reloc_shndx_;
  unsigned int reloc_type_;
  unsigned int string_shndx_ = 0;
  const unsigned char *buffer_ = nullptr;
  const unsigned char *buffer_end_ = nullptr;
  off_t cu_offset_ = 0;
  off_t cu_length_ = 0;
  unsigned int offset_size_ = 4;
  unsigned int address_size_ = 0;
  unsigned int cu_version_ = 0;
  Dwarf_abbrev_table abbrev_table_;
  Dwarf_ranges_table ranges_table_;
  Elf_reloc_mapper *reloc_mapper_ = nullptr;
  const unsigned char *string_buffer_ = nullptr;
  const unsigned char *string_buffer_end_ = nullptr;
  bool owns_string_buffer_ = false;
  uint64_t string_output_section_offset_ = 0;
  bool string_section_loaded_ = false;
  // How deep the child walks of sibling_offset have gone.
  int walk_depth_ = 0;
};

}  // namespace mandrel

#endif
