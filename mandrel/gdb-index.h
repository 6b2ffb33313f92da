// The debugger index (.gdb_index version 7): the units of the output's
// DWARF, their address ranges and a hash table from names to the units that
// define them, built while the inputs' .debug_info and .debug_types
// sections are laid out.
#ifndef MANDREL_GDB_INDEX_H
#define MANDREL_GDB_INDEX_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mandrel/output.h"
#include "mandrel/stringpool.h"

namespace mandrel {

class Dwarf_pubnames_table;
class Dwarf_range_list;
class Output_section;
class Relobj;

class Gdb_index : public Output_section_data {
 public:
  explicit Gdb_index(Output_section *gdb_index_section);
  ~Gdb_index() override;

  // Indexes one DWARF section of an input; symbols is the object's whole
  // symbol table.  pub_sections, when known, are the object's public-name
  // and public-type sections (0: none).
  void scan_debug_info(bool is_type_unit, Relobj *object, const unsigned char *symbols,
                       off_t symbols_size, unsigned int shndx, unsigned int reloc_shndx,
                       unsigned int reloc_type, const unsigned int *pub_sections = nullptr);

  int add_comp_unit(uint64_t cu_offset, uint64_t cu_length);
  int add_type_unit(uint64_t tu_offset, uint64_t type_offset, uint64_t signature);
  void add_cu_ranges(Relobj *object, int cu_index, Dwarf_range_list *ranges);
  void add_symbol(int cu_index, const char *name, uint8_t flags);
  // The output keeps no index once a unit the readers cannot decode is
  // met: a debugger trusts the index and would miss that unit's names.
  void decline(Relobj *object, unsigned int version);
  bool is_declined() const { return declined_; }

  off_t find_pubname_offset(off_t cu_offset) const;
  off_t find_pubtype_offset(off_t cu_offset) const;
  bool pubnames_read(const Relobj *object, off_t offset) const {
    return object == pubnames_object_ && offset == stmt_list_offset_;
  }
  void set_pubnames_read(const Relobj *object, off_t offset) {
    pubnames_object_ = object;
    stmt_list_offset_ = offset;
  }
  Dwarf_pubnames_table *pubnames_table() { return pubnames_table_.get(); }
  Dwarf_pubnames_table *pubtypes_table() { return pubtypes_table_.get(); }

  static void print_stats();

  // The counters of --stats.
  static unsigned int dwarf_cu_count;
  static unsigned int dwarf_cu_nopubnames_count;
  static unsigned int dwarf_tu_count;
  static unsigned int dwarf_tu_nopubnames_count;

 protected:
  void update_data_size() override { set_final_data_size(); }
  void set_final_data_size() override;
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** gdb_index");
  }

 private:
  struct Comp_unit {
    uint64_t cu_offset;
    uint64_t cu_length;
  };
  struct Type_unit {
    uint64_t tu_offset;
    uint64_t type_offset;
    uint64_t type_signature;
  };
  struct Per_cu_range_list {
    Relobj *object;
    int cu_index;
    std::unique_ptr<Dwarf_range_list> ranges;
  };
  // A name's units are a chain through one flat list, in the order they
  // were added: no vector per name.
  struct Gdb_symbol {
    Stringpool::Key name_key;
    unsigned int hashval;
    uint32_t first_unit;
    uint32_t last_unit;
    uint32_t unit_count;
  };
  struct Unit_entry {
    int cu_index;
    uint8_t flags;
    uint32_t next;  // no_unit at the chain's end
  };
  static constexpr uint32_t no_unit = UINT32_MAX;

  void map_pubnames_and_types_to_dies(Relobj *object, const unsigned char *symbols,
                                      off_t symbols_size, const unsigned int *pub_sections);
  void map_pubtable_to_dies(bool is_pubtypes, Relobj *object, const unsigned char *symbols,
                            off_t symbols_size, unsigned int shndx);
  void grow_symtab();
  uint32_t unit_index(int cu_index) const;

  std::unordered_map<off_t, off_t> cu_pubname_map_;
  std::unordered_map<off_t, off_t> cu_pubtype_map_;
  std::unique_ptr<Dwarf_pubnames_table> pubnames_table_;
  std::unique_ptr<Dwarf_pubnames_table> pubtypes_table_;
  [[maybe_unused]] Output_section *gdb_index_section_;
  std::vector<Comp_unit> comp_units_;
  std::vector<Type_unit> type_units_;
  std::vector<Per_cu_range_list> ranges_;
  std::vector<Gdb_symbol> symbols_;
  // Open addressing, kept under three-quarters full.  A slot holds what
  // probing compares, so that a probe reads no symbol.
  struct Slot {
    int symbol;  // index into symbols_, -1 when empty
    unsigned int hashval;
    uint32_t name_key;
  };
  std::vector<Slot> slots_;
  std::vector<Unit_entry> unit_entries_;
  std::vector<off_t> cu_vector_offsets_;  // by symbol
  // Letters folded as the C library folds them, looked up per byte.
  unsigned char lower_[256];
  Stringpool stringpool_;
  off_t tu_offset_ = 0;
  off_t addr_offset_ = 0;
  off_t symtab_offset_ = 0;
  off_t cu_pool_offset_ = 0;
  off_t stringpool_offset_ = 0;
  const Relobj *pubnames_object_ = nullptr;
  off_t stmt_list_offset_ = -1;
  bool declined_ = false;
};

}  // namespace mandrel

#endif
