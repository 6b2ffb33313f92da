// The layout: which output section each input section joins, the output
// sections and segments, the linker-made sections, finalisation of every
// address and offset, and writing the output.
#ifndef MANDREL_LAYOUT_H
#define MANDREL_LAYOUT_H

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mandrel/fileread.h"
#include "mandrel/kept-sections.h"
#include "mandrel/output-data.h"
#include "mandrel/output-section.h"
#include "mandrel/output-segment.h"
#include "mandrel/script-sections.h"
#include "mandrel/stringpool.h"
#include "mandrel/workqueue.h"
#include "vadeda/vadeda.h"

namespace mandrel {

class Gdb_index;
class Incremental_binary;
class Incremental_inputs;

class Eh_frame;
class Input_objects;
class Mapfile;
class Output_reduced_debug_abbrev_section;
class Output_reduced_debug_info_section;
class Dynamic_sections;
class Relaxation_debug_check;
class Output_data_dynamic;
class Output_file;
class Output_file_header;
class Output_segment_headers;
class Relocatable_relocs;
class Script_options;
class Symbol;
class Symbol_table;
class Target;
template <int size, bool big_endian>
class Sized_relobj_file;

class Layout {
 public:
  typedef std::vector<Output_segment *> Segment_list;
  typedef std::vector<Output_section *> Section_list;
  typedef std::vector<Output_data *> Data_list;
  enum Section_offset_pass {
    BEFORE_INPUT_SECTIONS_PASS,
    POSTPROCESSING_SECTIONS_PASS,
    STRTAB_AFTER_POSTPROCESSING_SECTIONS_PASS
  };
  struct Section_name_mapping {
    const char *from;
    int fromlen;
    const char *to;
    int tolen;
  };
  static const Section_name_mapping section_name_mapping[];
  static const int section_name_mapping_count;

  Layout(int number_of_input_files, Script_options *script_options);
  ~Layout();
  Layout(const Layout &) = delete;
  Layout &operator=(const Layout &) = delete;

  // Places one input section; *off receives its offset in the output
  // section (invalid_address when the place is not fixed).
  template <int size, bool big_endian>
  Output_section *layout(Relobj *object, unsigned int shndx, const char *name,
                         const vadeda::Shdr<size, big_endian> &shdr, unsigned int reloc_shndx,
                         unsigned int reloc_type, off_t *off);
  template <int size, bool big_endian>
  bool include_section(Relobj *object, const char *name,
                       const vadeda::Shdr<size, big_endian> &shdr);
  // Places an input .eh_frame section: parsed into the link's exception
  // frame data when it can be, else as an ordinary section (ehframe.cc).
  template <int size, bool big_endian>
  Output_section *layout_eh_frame(Sized_relobj_file<size, big_endian> *object,
                                  const unsigned char *symbols, section_size_type symbols_size,
                                  const unsigned char *symbol_names,
                                  section_size_type symbol_names_size, unsigned int shndx,
                                  const vadeda::Shdr<size, big_endian> &shdr,
                                  unsigned int reloc_shndx, unsigned int reloc_type, off_t *off);
  // The unwind description of linker-made code (a PLT): one CIE and one FDE
  // whose first 8 bytes the writer fills with the code's place and size.
  void add_eh_frame_for_plt(Output_data *plt, const unsigned char *cie_data, size_t cie_length,
                            const unsigned char *fde_data, size_t fde_length);
  Output_section *eh_frame_hdr_section() const { return eh_frame_hdr_section_; }
  // Hands one input .debug_info or .debug_types section to the debugger
  // index, made on first use; symbols is the object's whole symbol table.
  void add_to_gdb_index(bool is_type_unit, Relobj *object, const unsigned char *symbols,
                        off_t symbols_size, unsigned int shndx, unsigned int reloc_shndx,
                        unsigned int reloc_type, const unsigned int *pub_sections = nullptr);
  Output_section *choose_output_section(const Relobj *relobj, const char *name,
                                        vadeda::Elf_Word type, vadeda::Elf_Xword flags,
                                        bool is_input_section, Output_section_order order,
                                        bool is_relro);
  Output_section *get_output_section(const char *name, Stringpool::Key name_key,
                                     vadeda::Elf_Word type, vadeda::Elf_Xword flags,
                                     Output_section_order order, bool is_relro);
  Output_section *make_output_section(const char *name, vadeda::Elf_Word type,
                                      vadeda::Elf_Xword flags, Output_section_order order,
                                      bool is_relro);
  Output_section *find_output_section(const char *name) const;
  Output_section *add_output_section_data(const char *name, vadeda::Elf_Word type,
                                          vadeda::Elf_Xword flags, Output_section_data *posd,
                                          Output_section_order order, bool is_relro);
  static vadeda::Elf_Xword get_output_section_flags(vadeda::Elf_Xword input_flags);
  static const char *output_section_name(const Relobj *relobj, const char *name, size_t *plen);
  static bool match_file_name(const Relobj *relobj, const char *match);
  Output_section_order default_section_order(const Output_section *os, bool is_relro_local);
  static int special_ordering_of_input_section(const char *name);
  static bool is_compressed_debug_section(const char *name);
  static std::string corresponding_uncompressed_section_name(const std::string &name);
  bool keep_input_section(const Relobj *relobj, const char *name) const;
  bool is_ctors_in_init_array(Relobj *relobj, unsigned int shndx) const {
    return ctors_sections_in_init_array_.count(std::make_pair(relobj, shndx)) != 0;
  }
  bool is_unique_segment_for_sections_specified() const {
    return unique_segment_for_sections_specified_;
  }
  bool is_section_ordering_specified() const { return section_ordering_specified_; }
  // Reads the --section-ordering-file: each line other than a comment is a
  // section name or a pattern, at the next position from 1.
  void read_layout_from_file();
  // The position of an input section's name in that file, 0 when it is not
  // listed; an exact line wins over the patterns, which are tried in order.
  unsigned int find_section_order_index(const std::string &section_name) const;
  // Input-section positions and unique segments asked for by plug-ins.
  typedef std::map<std::pair<const Relobj *, unsigned int>, unsigned int> Section_order_map;
  struct Unique_segment_info {
    const char *name;
    uint64_t flags;
    uint64_t align;
  };
  typedef std::map<std::pair<const Relobj *, unsigned int>, const Unique_segment_info *>
      Section_segment_map;
  void set_section_ordering_specified() { section_ordering_specified_ = true; }
  void set_unique_segment_for_sections_specified() {
    unique_segment_for_sections_specified_ = true;
  }
  Section_order_map &section_order_map() { return section_order_map_; }
  void insert_section_segment_map(std::pair<const Relobj *, unsigned int> key,
                                  const Unique_segment_info *info) {
    mandrel_assert(unique_segment_for_sections_specified_);
    section_segment_map_[key] = info;
  }

  // Groups and linkonce sections.
  bool find_or_add_kept_section(std::string_view name, Relobj *object, unsigned int shndx,
                                bool is_comdat, bool is_group_name, Kept_section **kept_section);
  const Kept_section *find_kept_section(std::string_view name) const {
    return kept_sections_.find(name);
  }
  // Relocatable and emitted relocations, and the groups of -r output.
  template <int size, bool big_endian>
  Output_section *layout_reloc(Sized_relobj_file<size, big_endian> *object,
                               unsigned int reloc_shndx, const vadeda::Shdr<size, big_endian> &shdr,
                               Output_section *data_section, Relocatable_relocs *rr);
  template <int size, bool big_endian>
  void layout_group(Symbol_table *symtab, Sized_relobj_file<size, big_endian> *object,
                    unsigned int group_shndx, const char *group_section_name,
                    const char *signature, const vadeda::Shdr<size, big_endian> &shdr,
                    vadeda::Elf_Word flags, std::vector<unsigned int> *shndxes);
  void define_group_signatures(Symbol_table *symtab);
  // Stack notes of one object.
  void layout_gnu_stack(bool seen_gnu_stack, uint64_t gnu_stack_flags, const Relobj *relobj);
  // An update's unchanged object, whose record says only whether it had a
  // stack note.
  // An update whose base's .debug_abbrev starts with that table.
  void set_debug_abbrev_table() { debug_abbrev_table_ = true; }
  void layout_recorded_gnu_stack(bool seen_gnu_stack) {
    if (seen_gnu_stack)
      input_with_gnu_stack_note_ = true;
    else
      input_without_gnu_stack_note_ = true;
  }
  // Linker-made notes and the build-ID note.
  void create_notes();
  void write_build_id(Output_file *of, unsigned char *array_of_hashes, size_t size_of_hashes) const;
  // Zeroes the build ID's descriptor before the file is digested: an
  // update's copy still holds its base's ID there.
  void clear_build_id(Output_file *of) const;

  // Segments.
  void attach_sections_to_segments(const Target *target);
  void attach_section_to_segment(const Target *target, Output_section *os);
  void attach_allocated_section_to_segment(const Target *target, Output_section *os);
  Output_segment *make_output_segment(vadeda::Elf_Word type, vadeda::Elf_Word flags);
  static vadeda::Elf_Word section_flags_to_segment(vadeda::Elf_Xword flags);
  Output_segment *find_output_segment(vadeda::Elf_Word type, vadeda::Elf_Word set,
                                      vadeda::Elf_Word clear) const;
  Output_segment *find_first_load_seg(const Target *target);
  bool segment_precedes(const Output_segment *seg1, const Output_segment *seg2);
  off_t set_segment_offsets(const Target *target, Output_segment *load_seg,
                            unsigned int *pshndx);
  Output_segment *tls_segment() const { return tls_segment_; }
  Output_segment *relro_segment() const { return relro_segment_; }
  unsigned int *increase_relro() { return &increase_relro_; }
  void add_relax_output(Output_data *data) { relax_output_list_.push_back(data); }
  void reset_relax_output();
  // Data that a script's address assignment makes is made again each pass.
  void new_output_section_data_from_script(Output_section_data *posd) {
    if (record_output_section_data_from_script_) script_output_section_data_list_.push_back(posd);
  }

  // Links with a SECTIONS clause (script-sections.cc).
  Output_section *make_output_section_for_script(const char *name,
                                                 Script_sections::Section_type type);
  void place_orphan_sections_in_script();
  off_t set_section_addresses_from_script(Symbol_table *symtab, Output_data *file_header,
                                          Output_data *segment_headers,
                                          Output_segment *phdr_seg, Output_segment **pload_seg,
                                          unsigned int *pshndx);
  // The segments there are, and those that the script will still make.
  size_t expected_segment_count() const;

  // Finalisation.
  off_t finalize(const Input_objects *input_objects, Symbol_table *symtab, Target *target,
                 const Task *task);
  void define_section_symbols(Symbol_table *symtab);
  void count_local_symbols(const Task *task, const Input_objects *input_objects);
  void get_allocated_sections(Section_list *list) const;
  void get_executable_sections(Section_list *list) const;
  unsigned int allocated_output_section_count() const;

  // Offsets of sections outside segments, symbol tables, section headers.
  off_t set_section_offsets(off_t off, Section_offset_pass pass);
  off_t set_relocatable_section_offsets(Output_data *file_header, unsigned int *pshndx);
  unsigned int set_section_indexes(unsigned int pshndx);
  void create_symtab_sections(const Input_objects *input_objects, Symbol_table *symtab,
                              unsigned int shnum, off_t *poff);
  Output_section *create_shstrtab();
  void create_shdrs(const Output_section *shstrtab_section, off_t *poff);
  // Gives data outside the segments its file offset, at or after off: the
  // next aligned one, or under an update a free range of the base file;
  // what names it in the out-of-space message.
  off_t place_in_file(Output_data *od, off_t off, bool with_address, const char *what);
  // The largest alignment a place in the file that no segment maps is given:
  // the section header keeps the whole alignment, and a damaged one of 2^32
  // leaves no gap of that size in the file.
  static uint64_t file_alignment(uint64_t addralign) {
    return std::min<uint64_t>(addralign, 0x10000);
  }
  off_t symtab_section_offset() const;
  // The extended section indexes of .symtab, when the output needs them.
  Output_symtab_xindex *symtab_xindex() const { return symtab_xindex_; }
  unsigned int symtab_section_shndx() const;
  Output_section *symtab_section() const {
    mandrel_assert(symtab_section_ != nullptr);
    return symtab_section_;
  }
  Output_section *dynsym_section() const { return dynsym_section_; }
  // The recorder of an incremental-mode link's inputs; null otherwise.
  Incremental_inputs *incremental_inputs() const { return incremental_inputs_; }
  // The previous output of an update; its file's ranges that no kept
  // section holds are free, and the file may grow at the end.
  void set_incremental_base(Incremental_binary *base, off_t file_size);
  Incremental_binary *incremental_base() const { return incremental_base_; }
  const Free_list &free_list() const { return free_list_; }
  // Under an update, takes [start, end) of the file for a section placed
  // in a segment; false when something kept lies there.
  bool take_file_range(off_t start, off_t end) {
    if (!free_list_.is_free(start, end)) return false;
    free_list_.remove(start, end);
    return true;
  }
  // Re-creates a section of the previous output at its old place; null for
  // a section an update makes anew.
  template <int size, bool big_endian>
  Output_section *init_fixed_output_section(const char *name,
                                            const vadeda::Shdr<size, big_endian> &shdr);
  // Dynamic links: the dynamic sections, made before the relocation scan.
  void create_dynamic_sections(Symbol_table *symtab);
  Dynamic_sections *dynamic_sections() const { return dynamic_sections_; }
  void set_dynsym_section(Output_section *os) { dynsym_section_ = os; }
  // What a back end whose PLT-GOT and relocation data the dynamic section
  // cannot find by name says of them, from its section finalisation.
  struct Target_dynamic_tags {
    bool use_rel;
    Output_data *plt_got;
    Output_data *plt_rel;
    Output_data *dyn_rel;
    bool add_debug;
    bool dynrel_includes_plt;
  };
  void add_target_dynamic_tags(bool use_rel, Output_data *plt_got,
                               Output_data *plt_rel, Output_data *dyn_rel,
                               bool add_debug, bool dynrel_includes_plt) {
    target_dynamic_tags_ = {use_rel, plt_got, plt_rel, dyn_rel, add_debug, dynrel_includes_plt};
    has_target_dynamic_tags_ = true;
  }
  const Target_dynamic_tags *target_dynamic_tags() const {
    return has_target_dynamic_tags_ ? &target_dynamic_tags_ : nullptr;
  }
  bool any_postprocessing_sections() const { return any_postprocessing_sections_; }
  // Counts an input section's size and alignment into the room below
  // max_file_offset; false, counting nothing, when they do not fit in it.
  bool take_input_room(uint64_t size, uint64_t alignment);
  off_t output_file_size() const { return output_file_size_; }

  // Writing.
  // The file ranges that writing fills: sections with contents, headers and
  // fill; what lies between them is never written.
  std::vector<std::pair<off_t, off_t>> written_extents() const;
  void write_output_sections(Output_file *of) const;
  void write_data(const Symbol_table *symtab, Output_file *of) const;
  void write_sections_after_input_sections(Output_file *of);
  void write_binary(Output_file *in) const;
  void print_stats() const;
  // The memory map: each load segment's contents, then the sections
  // outside segments (mapfile.cc).
  void print_to_mapfile(Mapfile *mapfile) const;

  Stringpool *sympool() { return &sympool_; }
  Stringpool *dynpool() { return &dynpool_; }
  const Stringpool *namepool() const { return &namepool_; }
  const Section_list &section_list() const { return section_list_; }
  const Segment_list &segment_list() const { return segment_list_; }
  bool have_added_input_section() const { return have_added_input_section_; }
  Script_options *script_options() const { return script_options_; }
  // The output file and the final tasks' shared token, kept for the
  // remaining life of the link.
  void set_output_file(Output_file *of) { output_file_ = of; }
  void set_output_sections_blocker(Task_token *t) { output_sections_blocker_ = t; }
  bool has_static_tls() const { return has_static_tls_; }
  void set_has_static_tls() { has_static_tls_ = true; }
  Output_section *build_id_section() const { return build_id_note_section_; }

 private:
  // The output sections by name key, type and flags.  Names are keys of
  // namepool_, handed out as 1, 2, 3 ..., so a name's first entry is found
  // by its key and the rare others of the same name through a chain.
  struct Section_name_entry {
    vadeda::Elf_Word type;
    uint32_t next;  // index + 1 of the next entry of the same name, 0 at the end
    vadeda::Elf_Xword flags;
    Output_section *os;
  };
  struct Section_name_map {
    std::vector<uint32_t> first;  // by name key: index + 1 of its first entry
    std::vector<Section_name_entry> entries;
  };
  // The index of the entry, or -1 when there is none.
  static size_t find_section_name_entry(const Section_name_map &map, Stringpool::Key name_key,
                                        vadeda::Elf_Word type, vadeda::Elf_Xword flags);

  Output_section *make_output_section_raw(const char *name, vadeda::Elf_Word type,
                                          vadeda::Elf_Xword flags);
  // A compressed or reduced debugging section when the options ask for one,
  // else null (compressed_output.cc).
  Output_section *make_debug_output_section(const char *name, vadeda::Elf_Word type,
                                            vadeda::Elf_Xword flags);
  // The script's choice for a section: its output section, or null with
  // *name replaced (an orphan) or *discard set.
  Output_section *choose_output_section_from_script(const Relobj *relobj, const char **name,
                                                    vadeda::Elf_Word type,
                                                    vadeda::Elf_Xword *flags, bool *discard);
  bool has_sections_script() const;
  void create_incremental_info_sections(Symbol_table *symtab);
  void create_build_id();
  void create_mandrel_version_note();
  void create_executable_stack_info();
  Output_section *create_note(const char *name, int note_type, const char *section_name,
                              size_t descsz, bool allocate, size_t *trailing_padding);
  // Between relaxation passes, segments and sections go back to the state
  // saved before the first.
  typedef std::map<const Output_segment *, Output_segment *> Segment_states;
  void prepare_for_relaxation();
  void save_segments(Segment_states *segment_states);
  void restore_segments(const Segment_states *segment_states);
  void clean_up_after_relaxation();
  // Where the first load segment starts unless something fixes it.
  uint64_t start_address(const Target *target) const;
  // What the file offset of a segment that begins with the headers, 0,
  // must be congruent to its address modulo.
  uint64_t header_alignment(const Output_segment *seg) const;
  off_t relaxation_loop_body(int pass, Target *target, Symbol_table *symtab,
                             Output_segment **pload_seg, Output_segment *phdr_seg,
                             Output_segment_headers *segment_headers,
                             Output_file_header *file_header, unsigned int *pshndx);
  uint64_t abi_pagesize() const;
  uint64_t common_pagesize() const;

  int number_of_input_files_;
  Script_options *script_options_;
  Stringpool namepool_;
  Stringpool sympool_;
  Stringpool dynpool_;
  Kept_sections kept_sections_;
  Section_name_map section_name_map_;
  std::string reloc_section_name_;  // layout_reloc's buffer for the name it builds
  Segment_list segment_list_;
  Section_list section_list_;
  Section_list unattached_section_list_;
  Data_list special_output_list_;
  Data_list relax_output_list_;
  Segment_states *segment_states_ = nullptr;
  Relaxation_debug_check *relaxation_debug_check_ = nullptr;
  bool record_output_section_data_from_script_ = false;
  std::vector<Output_section_data *> script_output_section_data_list_;
  Data_list owned_data_;
  Output_section_headers *section_headers_ = nullptr;
  Output_segment *tls_segment_ = nullptr;
  // A load segment that holds only the file and program headers, made when
  // the first load segment cannot begin with them; else none.
  Output_segment *headers_segment_ = nullptr;
  Output_segment *relro_segment_ = nullptr;
  Output_segment *interp_segment_ = nullptr;
  unsigned int increase_relro_ = 0;
  Output_section *symtab_section_ = nullptr;
  Output_symtab_xindex *symtab_xindex_ = nullptr;
  // Output groups of -r whose signature symbol was not known yet.
  std::vector<std::pair<Output_section *, std::string>> group_signatures_;
  Output_section *dynsym_section_ = nullptr;
  Dynamic_sections *dynamic_sections_ = nullptr;
  Target_dynamic_tags target_dynamic_tags_{};
  bool has_target_dynamic_tags_ = false;
  Output_section_data *build_id_note_ = nullptr;
  Output_section *build_id_note_section_ = nullptr;
  off_t output_file_size_ = -1;
  uint64_t input_room_ = 0;
  bool have_added_input_section_ = false;
  bool sections_are_attached_ = false;
  bool input_requires_executable_stack_ = false;
  bool input_with_gnu_stack_note_ = false;
  bool input_without_gnu_stack_note_ = false;
  bool read_stack_note_object_ = false;  // an object was read (not a kept one)
  // .debug_abbrev starts with the dummy debugging units' abbreviations.
  bool debug_abbrev_table_ = false;
  bool has_static_tls_ = false;
  bool any_postprocessing_sections_ = false;
  Output_reduced_debug_abbrev_section *debug_abbrev_ = nullptr;
  Output_reduced_debug_info_section *debug_info_ = nullptr;
  bool reserved_kept_sections_ = false;
  bool have_stabstr_section_ = false;
  bool section_ordering_specified_ = false;
  bool unique_segment_for_sections_specified_ = false;
  Section_order_map section_order_map_;
  std::unordered_map<std::string, unsigned int> input_section_position_;
  std::vector<std::string> input_section_glob_;
  Section_segment_map section_segment_map_;
  std::set<std::pair<const Relobj *, unsigned int>> ctors_sections_in_init_array_;
  Output_file *output_file_ = nullptr;
  Task_token *output_sections_blocker_ = nullptr;
  // The exception frame data, owned by its output section once attached.
  Eh_frame *eh_frame_data_ = nullptr;
  void make_eh_frame_data(Output_section *os);
  bool added_eh_frame_data_ = false;
  Output_section *eh_frame_hdr_section_ = nullptr;
  Gdb_index *gdb_index_data_ = nullptr;
  Incremental_inputs *incremental_inputs_ = nullptr;
  Incremental_binary *incremental_base_ = nullptr;
  Free_list free_list_;
};

}  // namespace mandrel

#endif
