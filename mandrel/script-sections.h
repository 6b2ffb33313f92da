// The layout statements of linker scripts: SECTIONS with its output section
// descriptions and input section rules, PHDRS and MEMORY; matching input
// sections to output sections, orphans, address assignment and segments.
#ifndef MANDREL_SCRIPT_SECTIONS_H
#define MANDREL_SCRIPT_SECTIONS_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mandrel/output.h"
#include "mandrel/script.h"

namespace mandrel {

class Layout;
class Output_file_header;
class Output_segment_headers;
class Symbol_table;
class Output_section_definition;
class Output_section_element_input;
class Orphan_section_placement;

// Where a statement was written, for messages of the later passes.
struct Script_position {
  const char *file = "";
  int line = 0;
  int column = 0;
};

// An error "file:line:column: message" at a statement's place.
void script_position_error(const Script_position &pos, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

enum Sort_wildcard {
  SORT_WILDCARD_NONE = 0,
  SORT_WILDCARD_BY_NAME = 1,
  SORT_WILDCARD_BY_ALIGNMENT = 2,
  SORT_WILDCARD_BY_NAME_BY_ALIGNMENT = 3,
  SORT_WILDCARD_BY_ALIGNMENT_BY_NAME = 4,
  SORT_WILDCARD_BY_INIT_PRIORITY = 5
};

enum Section_constraint {
  CONSTRAINT_NONE = 0,
  CONSTRAINT_ONLY_IF_RO = 1,
  CONSTRAINT_ONLY_IF_RW = 2,
  CONSTRAINT_SPECIAL = 3
};

enum Script_section_type {
  SCRIPT_SECTION_TYPE_NONE = 0,
  SCRIPT_SECTION_TYPE_NOLOAD = 1,
  SCRIPT_SECTION_TYPE_DSECT = 2,
  SCRIPT_SECTION_TYPE_COPY = 3,
  SCRIPT_SECTION_TYPE_INFO = 4,
  SCRIPT_SECTION_TYPE_OVERLAY = 5
};

struct Wildcard_section {
  std::string name;
  Sort_wildcard sort = SORT_WILDCARD_NONE;
};

// One input section rule as the grammar reads it.
struct Input_section_spec {
  Wildcard_section file;
  bool has_sections = false;
  std::vector<Wildcard_section> sections;
  std::vector<std::string> exclude;
};

struct Parser_output_section_header {
  Expression_ptr address;
  Script_section_type section_type = SCRIPT_SECTION_TYPE_NONE;
  Expression_ptr load_address;
  Expression_ptr align;
  Expression_ptr subalign;
  Section_constraint constraint = CONSTRAINT_NONE;
};

struct Parser_output_section_trailer {
  Expression_ptr fill;
  std::vector<std::string> phdrs;
};

// A MEMORY region.
class Memory_region {
 public:
  enum {
    MEM_EXECUTABLE = 1,
    MEM_WRITEABLE = 2,
    MEM_READABLE = 4,
    MEM_ALLOCATABLE = 8,
    MEM_INITIALIZED = 16,
    MEM_ATTR_MASK = 31
  };
  Memory_region(const char *name, size_t length, unsigned attributes, Expression_ptr start,
                Expression_ptr size)
      : name_(name, length), attributes_(attributes), start_(std::move(start)),
        length_(std::move(size)) {}

  const std::string &name() const { return name_; }
  Expression *start_address() const { return start_.get(); }
  Expression *length() const { return length_.get(); }
  uint64_t origin(const Symbol_table *symtab, const Layout *layout) const;
  uint64_t size(const Symbol_table *symtab, const Layout *layout) const;
  uint64_t current_offset() const { return current_offset_; }
  void set_current_offset(uint64_t off) { current_offset_ = off; }
  void add_section(Output_section_definition *def, bool is_vma) {
    (is_vma ? vma_sections_ : lma_sections_).push_back(def);
  }
  bool has_vma_section(const Output_section_definition *def) const;
  bool has_lma_section(const Output_section_definition *def) const;
  Output_section_definition *last_section() const { return last_section_; }
  void set_last_section(Output_section_definition *def) { last_section_ = def; }
  bool attributes_compatible(vadeda::Elf_Xword flags, vadeda::Elf_Word type) const;
  // Every address-assignment run starts the regions afresh.
  void reset() {
    current_offset_ = 0;
    last_section_ = nullptr;
  }
  void print(FILE *f) const;

 private:
  std::string name_;
  unsigned attributes_;
  Expression_ptr start_;
  Expression_ptr length_;
  uint64_t current_offset_ = 0;
  std::vector<Output_section_definition *> vma_sections_;
  std::vector<Output_section_definition *> lma_sections_;
  Output_section_definition *last_section_ = nullptr;
};

// One PHDRS entry.
class Phdrs_element {
 public:
  Phdrs_element(const char *name, size_t length, unsigned type, bool includes_filehdr,
                bool includes_phdrs, bool is_flags_valid, unsigned flags,
                Expression_ptr load_address, const Script_position &position)
      : name_(name, length), type_(type), includes_filehdr_(includes_filehdr),
        includes_phdrs_(includes_phdrs), is_flags_valid_(is_flags_valid), flags_(flags),
        load_address_(std::move(load_address)), position_(position) {}
  const std::string &name() const { return name_; }
  // Where the entry was written, for the messages of the layout.
  const Script_position &position() const { return position_; }
  unsigned type() const { return type_; }
  bool includes_filehdr() const { return includes_filehdr_; }
  bool includes_phdrs() const { return includes_phdrs_; }
  bool is_flags_valid() const { return is_flags_valid_; }
  unsigned flags() const { return flags_; }
  bool has_load_address() const { return load_address_ != nullptr; }
  void eval_load_address(const Symbol_table *symtab, const Layout *layout) {
    load_address_value_ = load_address_->eval(symtab, layout, true);
  }
  uint64_t load_address() const { return load_address_value_; }
  Output_segment *segment() const { return segment_; }
  void set_segment(Output_segment *seg) { segment_ = seg; }
  void release_segment() { segment_ = nullptr; }
  void print(FILE *f) const;

 private:
  std::string name_;
  unsigned type_;
  bool includes_filehdr_;
  bool includes_phdrs_;
  bool is_flags_valid_;
  unsigned flags_;
  Expression_ptr load_address_;
  Script_position position_;
  uint64_t load_address_value_ = 0;
  Output_segment *segment_ = nullptr;
};

// A statement at the top level of SECTIONS.
class Sections_element {
 public:
  Sections_element() = default;
  virtual ~Sections_element() = default;
  Sections_element(const Sections_element &) = delete;
  Sections_element &operator=(const Sections_element &) = delete;

  virtual bool is_relro() const { return false; }
  virtual void set_is_relro() {}
  virtual void create_sections(Layout *) {}
  virtual void add_symbols_to_table(Symbol_table *) {}
  virtual void finalize_symbols(Symbol_table *, const Layout *, uint64_t *) {}
  virtual Output_section_definition *definition() { return nullptr; }
  virtual void set_section_addresses(Symbol_table *, Layout *, uint64_t *dot,
                                     uint64_t *dot_alignment, uint64_t *load_address) = 0;
  virtual Output_section *allocate_to_segment(const std::vector<std::string> **, bool *) {
    return nullptr;
  }
  virtual Output_section *get_output_section() const { return nullptr; }
  virtual void print(FILE *f) const = 0;
};

typedef std::list<std::unique_ptr<Sections_element>> Sections_elements;

// A statement inside an output section description.
class Output_section_element {
 public:
  // What the walk of one output section carries from statement to statement.
  struct Walk {
    Output_section *output_section;
    uint64_t subalign;
    uint64_t dot;
    uint64_t dot_alignment;
    Output_section *dot_section;
    std::string fill;
    // The description's input sections; a rule that takes one marks it,
    // so that the entries never move.
    std::vector<Output_section::Input_section> work_list;
    std::vector<unsigned char> taken;
    size_t untaken = 0;
    // Each entry's name, read once into one buffer (offsets in step with
    // work_list), for every rule of the description tries the remaining ones.
    std::string name_text;
    std::vector<size_t> name_offsets;
    bool names_read = false;
  };
  Output_section_element() = default;
  virtual ~Output_section_element() = default;
  Output_section_element(const Output_section_element &) = delete;
  Output_section_element &operator=(const Output_section_element &) = delete;

  virtual bool needs_output_section() const { return false; }
  virtual void add_symbols_to_table(Symbol_table *) {}
  virtual void finalize_symbols(Symbol_table *, const Layout *, uint64_t *dot,
                                Output_section **dot_section) = 0;
  virtual void set_section_addresses(Symbol_table *, Layout *, Walk *walk) = 0;
  virtual void print(FILE *f) const = 0;

  // The pattern repeated over length bytes, the last copy cut short.
  static std::string get_fill_string(const std::string &fill, uint64_t length);
};

// An input section rule: file pattern, section patterns, sorting and KEEP.
class Output_section_element_input : public Output_section_element {
 public:
  struct Input_section_pattern {
    std::string pattern;
    bool pattern_is_wildcard;
    Sort_wildcard sort;
    // The bytes before the first wildcard or escape, which a name must
    // start with: most names fail there, before any matching.
    size_t literal_prefix;
    // The pattern is its literal prefix and one final star, as most are:
    // an ASCII name with that prefix matches without the matcher.
    bool prefix_star;
  };
  Output_section_element_input(const Input_section_spec &spec, bool keep);

  bool match_file_name(const char *file_name) const;
  bool match_name(const char *file_name, const char *section_name, bool *keep) const;
  bool keep() const { return keep_; }
  const std::vector<Input_section_pattern> &input_section_patterns() const {
    return input_section_patterns_;
  }
  void finalize_symbols(Symbol_table *, const Layout *, uint64_t *dot,
                        Output_section **dot_section) override {
    *dot = final_dot_value_;
    *dot_section = final_dot_section_;
  }
  void set_section_addresses(Symbol_table *, Layout *, Walk *walk) override;
  void print(FILE *f) const override;

 private:
  bool match_section_name(const char *name, size_t *pattern_index) const;

  std::string filename_pattern_;
  bool filename_is_wildcard_;
  Sort_wildcard filename_sort_;
  std::vector<std::pair<std::string, bool>> filename_exclusions_;
  std::vector<Input_section_pattern> input_section_patterns_;
  bool keep_;
  uint64_t final_dot_value_ = 0;
  Output_section *final_dot_section_ = nullptr;
};

// The order of input sections that a sorting rule asks for.
class Input_section_sorter {
 public:
  struct Info {
    Output_section::Input_section input_section;
    const char *section_name;
    const char *file_name;
    uint64_t size;
    uint64_t addralign;
  };
  Input_section_sorter(Sort_wildcard filename_sort, Sort_wildcard section_sort)
      : filename_sort_(filename_sort), section_sort_(section_sort) {}
  bool operator()(const Info &a, const Info &b) const;
  static unsigned get_init_priority(const char *name);

 private:
  Sort_wildcard filename_sort_;
  Sort_wildcard section_sort_;
};

class Output_section_definition : public Sections_element {
 public:
  Output_section_definition(const char *name, size_t length, Parser_output_section_header *header,
                            const Script_position &pos);

  const std::string &name() const { return name_; }
  Output_section **output_section_slot() { return &output_section_; }
  Output_section *output_section() const { return output_section_; }
  Section_constraint constraint() const { return constraint_; }
  bool has_address() const { return address_ != nullptr; }
  bool has_load_address() const { return load_address_ != nullptr; }
  uint64_t evaluated_address() const { return evaluated_address_; }
  uint64_t evaluated_load_address() const { return evaluated_load_address_; }
  uint64_t evaluated_addralign() const { return evaluated_addralign_; }
  int section_type() const;
  void finish(Parser_output_section_trailer *trailer);
  void add_element(Output_section_element *e) { elements_.emplace_back(e); }
  const std::vector<std::unique_ptr<Output_section_element>> &elements() const {
    return elements_;
  }
  const std::vector<std::string> *phdrs() const { return phdrs_.empty() ? nullptr : &phdrs_; }

  bool is_relro() const override { return is_relro_; }
  void set_is_relro() override { is_relro_ = true; }
  void create_sections(Layout *layout) override;
  void add_symbols_to_table(Symbol_table *symtab) override;
  void finalize_symbols(Symbol_table *symtab, const Layout *layout, uint64_t *dot) override;
  Output_section_definition *definition() override { return this; }
  void set_section_addresses(Symbol_table *symtab, Layout *layout, uint64_t *dot,
                             uint64_t *dot_alignment, uint64_t *load_address) override;
  Output_section *allocate_to_segment(const std::vector<std::string> **phdrs,
                                      bool *orphan) override;
  Output_section *get_output_section() const override { return output_section_; }
  void print(FILE *f) const override;

  // The failed-constraint check and the takeover by the opposite definition.
  Section_constraint check_constraint() const;
  bool alternate_constraint(Output_section_definition *failed, Section_constraint constraint);

 private:
  std::string name_;
  Expression_ptr address_;
  Expression_ptr load_address_;
  Expression_ptr align_;
  Expression_ptr subalign_;
  Section_constraint constraint_;
  Expression_ptr fill_;
  std::vector<std::string> phdrs_;
  std::vector<std::unique_ptr<Output_section_element>> elements_;
  Output_section *output_section_ = nullptr;
  uint64_t evaluated_address_ = 0;
  uint64_t evaluated_load_address_ = 0;
  uint64_t evaluated_addralign_ = 0;
  bool is_relro_ = false;
  Script_section_type script_section_type_;
  Script_position position_;
};

// The SECTIONS, PHDRS and MEMORY state of one link.
class Script_sections {
 public:
  enum Section_type { ST_NONE = 0, ST_NOLOAD = 1, ST_NOALLOC = 2 };

  Script_sections();
  ~Script_sections();
  Script_sections(const Script_sections &) = delete;
  Script_sections &operator=(const Script_sections &) = delete;

  // Parser side.  Positions name the place of the statement being made.
  const char *intern_file_name(const std::string &name);
  void set_position(const char *file, int line, int column) {
    position_ = Script_position{file, line, column};
  }
  const Script_position &position() const { return position_; }
  void start_sections();
  void finish_sections();
  void start_output_section(const char *name, size_t length,
                            Parser_output_section_header *header);
  void finish_output_section(Parser_output_section_trailer *trailer);
  void add_symbol_assignment(std::unique_ptr<Symbol_assignment> assignment);
  void add_dot_assignment(Expression_ptr value);
  void add_assertion(Expression_ptr check, const char *message, size_t length);
  void add_fill(Expression_ptr value);
  void add_data(int size, bool is_signed, Expression_ptr value);
  void add_input_section(const Input_section_spec &spec, bool keep);
  // Each returns the message of a misuse, or null.
  const char *data_segment_align();
  const char *data_segment_relro_end();
  void add_phdr(const char *name, size_t length, unsigned type, bool filehdr, bool phdrs,
                bool is_flags_valid, unsigned flags, Expression_ptr load_address);
  // False (after the message) when a region of that name exists already.
  bool add_memory_region(const char *name, size_t length, unsigned attributes,
                         Expression_ptr origin, Expression_ptr size);
  Memory_region *find_memory_region(const char *name, size_t length) const;
  Expression *find_memory_region_origin(const char *name, size_t length) const;
  Expression *find_memory_region_length(const char *name, size_t length) const;
  // Binds the last statement to a region; the message of a misuse, or null.
  const char *set_memory_region(Memory_region *region, bool is_vma);
  void set_saw_segment_start_expression() { saw_segment_start_expression_ = true; }

  bool saw_sections_clause() const { return saw_sections_clause_; }
  bool in_sections_clause() const { return in_sections_clause_; }
  bool saw_phdrs_clause() const { return !phdrs_elements_.empty(); }
  bool saw_memory_clause() const { return !memory_regions_.empty(); }
  bool saw_segment_start_expression() const { return saw_segment_start_expression_; }
  bool output_section_open() const { return output_section_ != nullptr; }

  // Layout side.
  const char *output_section_name(const char *file_name, const char *section_name,
                                  Output_section ***slot, Section_type *type, bool *keep);
  void create_sections(Layout *layout);
  void add_symbols_to_table(Symbol_table *symtab);
  void place_orphan(Output_section *os);
  Output_segment *set_section_addresses(Symbol_table *symtab, Layout *layout);
  void finalize_symbols(Symbol_table *symtab, const Layout *layout);
  bool get_output_section_info(const char *name, uint64_t *address, uint64_t *load_address,
                               uint64_t *addralign, uint64_t *size) const;
  size_t expected_segment_count(const Layout *layout) const;
  void put_headers_in_phdrs(Output_data *file_header, Output_data *segment_headers);
  void release_segments();
  Memory_region *find_memory_region(Output_section_definition *def, bool find_vma_region,
                                    bool explicit_only, Output_section_definition **previous);
  bool block_in_region(const Symbol_table *symtab, const Layout *layout, uint64_t start,
                       uint64_t length) const;
  const Sections_elements &sections_elements() const { return sections_elements_; }
  void print(FILE *f) const;

 private:
  struct Match {
    size_t ordinal;
    Output_section_definition *definition;
    const Output_section_element_input *input;
    bool wildcard_only;  // tried with its wildcard patterns
  };
  void build_match_index();
  Output_segment *create_segments(Layout *layout, uint64_t dot_alignment);
  void create_note_and_tls_segments(Layout *layout,
                                    const std::vector<Output_section *> &sections);
  Output_segment *attach_sections_using_phdrs_clause(Layout *layout);
  Output_segment *set_phdrs_clause_addresses(Layout *layout, uint64_t dot_alignment);
  void check_constraints();

  bool saw_sections_clause_ = false;
  bool in_sections_clause_ = false;
  Sections_elements sections_elements_;
  Output_section_definition *output_section_ = nullptr;
  std::vector<std::unique_ptr<Memory_region>> memory_regions_;
  std::vector<std::unique_ptr<Phdrs_element>> phdrs_elements_;
  std::unique_ptr<Orphan_section_placement> orphan_section_placement_;
  // The clause had no statements when the first orphan came: every orphan
  // is appended, as there is nothing of its kind to stand beside.
  bool orphans_only_ = false;
  Sections_elements::iterator data_segment_align_start_;
  bool saw_data_segment_align_ = false;
  bool saw_relro_end_ = false;
  bool saw_segment_start_expression_ = false;
  bool segments_created_ = false;
  // The PHDRS clause is attached again on every address pass; its faults
  // are reported on the first.
  bool phdrs_clause_checked_ = false;
  Script_position position_;
  std::deque<std::string> file_names_;
  // Input section rules by exact section name, and those with wildcards or
  // with no section list, each in script order.
  bool match_index_built_ = false;
  std::unordered_map<std::string_view, std::vector<Match>> exact_matches_;
  std::vector<Match> wildcard_matches_;
  const Symbol_table *symtab_ = nullptr;
};

}  // namespace mandrel

#endif
