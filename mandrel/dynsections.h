// The sections of a dynamic link: .interp, .dynsym, .dynstr, the hash
// tables, the version sections and .dynamic, made and sized once at
// finalisation and written when the addresses are known.
#ifndef MANDREL_DYNSECTIONS_H
#define MANDREL_DYNSECTIONS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mandrel/output.h"
#include "mandrel/stringpool.h"

namespace mandrel {

class Dynobj;
class Input_objects;
class Layout;
class Symbol;
class Symbol_table;
class Target;

// The entries of .dynamic: each value is resolved when it is written.
class Output_data_dynamic : public Output_section_data {
 public:
  explicit Output_data_dynamic(Stringpool *pool, const Symbol_table *symtab);

  void add_constant(int64_t tag, uint64_t val) { add(tag, CONSTANT, val, nullptr, nullptr); }
  void add_section_address(int64_t tag, const Output_data *od) {
    add(tag, ADDRESS, 0, od, nullptr);
  }
  // The address of od plus offset, once addresses are known.
  void add_section_plus_offset(int64_t tag, const Output_data *od, uint64_t offset) {
    add(tag, ADDRESS, offset, od, nullptr);
  }
  void add_section_size(int64_t tag, const Output_data *od, const Output_data *od2 = nullptr) {
    add(tag, SIZE, 0, od, od2);
  }
  void add_symbol(int64_t tag, const Symbol *sym) {
    Entry e{tag, SYMBOL, 0, nullptr, nullptr, sym, nullptr};
    entries_.push_back(e);
  }
  // The value the back end gives when written.
  void add_custom(int64_t tag) { add(tag, CUSTOM, 0, nullptr, nullptr); }
  // The byte offset of the first entry with the tag in .dynamic; -1 when
  // absent.
  int64_t entry_offset(int64_t tag) const;
  // The text goes into .dynstr now; its offset is taken when written.
  void add_string(int64_t tag, const char *text);
  size_t entry_count() const { return entries_.size(); }
  // The value of the first entry with the tag, resolved; 0 when absent.
  bool has_tag(int64_t tag) const;
  void set_final_data_size() override;

 protected:
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** dynamic");
  }

 private:
  enum Kind { CONSTANT, ADDRESS, SIZE, SYMBOL, STRING, CUSTOM };
  struct Entry {
    int64_t tag;
    Kind kind;
    uint64_t val;
    const Output_data *od;
    const Output_data *od2;
    const Symbol *sym;
    const char *str;
  };
  void add(int64_t tag, Kind kind, uint64_t val, const Output_data *od, const Output_data *od2) {
    Entry e{tag, kind, val, od, od2, nullptr, nullptr};
    entries_.push_back(e);
  }
  uint64_t value(const Entry &e) const;
  template <int size, bool big_endian>
  void sized_write(Output_file *of);

  Stringpool *pool_;
  const Symbol_table *symtab_;
  std::vector<Entry> entries_;
};

// The dynamic sections of one link, owned by the layout.
class Dynamic_sections {
 public:
  Dynamic_sections(Layout *layout, Symbol_table *symtab);
  Dynamic_sections(const Dynamic_sections &) = delete;
  Dynamic_sections &operator=(const Dynamic_sections &) = delete;

  // Chooses the dynamic symbols, numbers them, builds the hash tables and
  // the version sections and lists the .dynamic entries: every size is
  // fixed here, before addresses are assigned.
  void finalize(const Input_objects *input_objects, Target *target);
  // With the file offset of .dynsym known: where each object writes its
  // local dynamic symbols.
  void set_local_dynsym_offsets(const Input_objects *input_objects);
  Output_data_dynamic *dynamic_data() const { return dynamic_data_; }

 private:
  void choose_dynamic_symbols(const Input_objects *input_objects, Target *target);
  void assign_script_versions();
  void apply_version_script(std::vector<Symbol *> *chosen);
  unsigned int add_definition(const char *name, std::vector<const char *> deps,
                              bool is_base = false);
  // The index of the last definition of that name, or 0.
  unsigned int definition_index(const char *name) const;
  void make_hash_tables();
  void make_versions();
  void make_dynamic_entries(const Input_objects *input_objects, Target *target);
  void make_interp(Target *target);

  Layout *layout_;
  Symbol_table *symtab_;
  Output_section *dynsym_section_ = nullptr;
  Output_section *dynstr_section_ = nullptr;
  Output_section *hash_section_ = nullptr;
  Output_section *gnu_hash_section_ = nullptr;
  Output_section *versym_section_ = nullptr;
  Output_section *verneed_section_ = nullptr;
  Output_section *dynamic_section_ = nullptr;
  Output_data_dynamic *dynamic_data_ = nullptr;
  // Output sections that have a local dynamic symbol, in index order.
  std::vector<Output_section *> section_symbols_;
  // The global dynamic symbols in index order, from first_global_.
  std::vector<Symbol *> globals_;
  std::vector<uint32_t> hashes_;  // GNU hashes of the hashed globals
  unsigned int first_global_ = 0;
  unsigned int first_hashed_ = 0;  // index of the first symbol in .gnu.hash
  unsigned int local_count_ = 0;   // null entry, sections and object locals
  unsigned int verneed_count_ = 0;
  // The versions this output defines, in index order from 1.
  struct Definition {
    const char *name;
    std::vector<const char *> deps;
    bool is_base;
  };
  std::vector<Definition> definitions_;
  // The definitions by name, so that a long chain of versions is not
  // searched once per version or per versioned symbol.
  std::unordered_map<std::string_view, unsigned int> definition_indexes_;
  Output_section *verdef_section_ = nullptr;
  std::vector<const char *> verdef_names_;
  std::vector<std::vector<const char *>> verdef_deps_;
};

}  // namespace mandrel

#endif
