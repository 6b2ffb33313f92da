// Output sections: the elements each holds, in order, and the attributes
// of its section header.
#ifndef MANDREL_OUTPUT_SECTION_H
#define MANDREL_OUTPUT_SECTION_H

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mandrel/errors.h"
#include "mandrel/free-list.h"
#include "mandrel/output-data.h"
#include "mandrel/stringpool.h"
#include "vadeda/vadeda.h"

namespace mandrel {

// One section of the output file.
class Output_section : public Output_data {
 public:
  // One element of the section's contents.
  class Input_section {
   public:
    static const unsigned int OUTPUT_SECTION_CODE = -1U;
    static const unsigned int MERGE_DATA_SECTION_CODE = -2U;
    static const unsigned int MERGE_STRING_SECTION_CODE = -3U;
    static const unsigned int RELAXED_INPUT_SECTION_CODE = -4U;

    Input_section(Relobj *object, unsigned int shndx, off_t size, uint64_t addralign)
        : shndx_(shndx), p2align_(ffsll(static_cast<long long>(addralign))), size_(size),
          object_(object) {}
    explicit Input_section(Output_section_data *posd)
        : shndx_(OUTPUT_SECTION_CODE), p2align_(0), size_(0), posd_(posd) {}

    bool is_input_section() const { return shndx_ < RELAXED_INPUT_SECTION_CODE; }
    uint64_t addralign() const;
    off_t data_size() const;
    off_t current_data_size() const;
    Relobj *relobj() const;
    unsigned int shndx() const;
    Output_section_data *output_section_data() const {
      mandrel_assert(!is_input_section());
      return posd_;
    }
    void set_address_and_file_offset(uint64_t address, off_t file_offset,
                                     off_t section_file_offset);
    void reset_address_and_file_offset();
    void finalize_data_size();
    bool output_offset(const Relobj *object, unsigned int shndx, off_t offset,
                       off_t *poutput) const;
    void write(Output_file *of);
    void write_to_buffer(unsigned char *buffer);
    void print_to_mapfile(Mapfile *mapfile) const;
    // A script's SUBALIGN raises the alignment of the section it places.
    void set_addralign(uint64_t addralign) { p2align_ = ffsll(static_cast<long long>(addralign)); }
    unsigned int section_order_index() const { return section_order_index_; }
    void set_section_order_index(unsigned int i) { section_order_index_ = i; }
    // The hot and cold rank of a .text input section (see
    // Layout::special_ordering_of_input_section), noted when it is added so
    // that sorting needs no name; unknown_rank when not noted.
    static const int unknown_rank = -2;
    int text_rank() const { return text_rank_ - 2; }
    void set_text_rank(int rank) { text_rank_ = static_cast<signed char>(rank + 2); }

   private:
    static int ffsll(long long v) { return v == 0 ? 0 : __builtin_ffsll(v); }
    unsigned int shndx_;
    unsigned int p2align_;
    off_t size_;
    union {
      Relobj *object_;
      Output_section_data *posd_;
    };
    unsigned int section_order_index_ = 0;
    signed char text_rank_ = 0;
  };
  typedef std::vector<Input_section> Input_section_list;

  Output_section(const char *name, vadeda::Elf_Word type, vadeda::Elf_Xword flags);
  ~Output_section() override;

  const char *name() const { return name_; }
  void set_name(const char *name) {
    mandrel_assert((flags_ & vadeda::SHF_ALLOC) == 0 && !is_data_size_valid());
    name_ = name;
    name_key_ = 0;
  }
  // The key of the name in the section-name pool, 0 when not known: the
  // header then finds the name's offset without hashing it again.
  void set_name_key(uint64_t key) { name_key_ = key; }
  vadeda::Elf_Word type() const { return type_; }
  vadeda::Elf_Xword flags() const { return flags_; }
  void set_flags(vadeda::Elf_Xword flags) { flags_ = flags; }
  uint64_t entsize() const { return entsize_; }
  void set_entsize(uint64_t v);
  void set_load_address(uint64_t load_address) {
    load_address_ = load_address;
    has_load_address_ = true;
  }
  void set_addralign(uint64_t v) { addralign_ = v; }
  Output_section_order order() const { return order_; }
  void set_order(Output_section_order order) { order_ = order; }
  bool is_relro() const { return is_relro_; }
  void set_is_relro() { is_relro_ = true; }
  void clear_is_relro() { is_relro_ = false; }
  bool is_small_section() const { return is_small_section_; }
  void set_is_small_section() { is_small_section_ = true; }
  bool is_large_section() const { return is_large_section_; }
  void set_is_large_section() { is_large_section_ = true; }
  bool is_large_data_section() const { return is_large_section_ && type_ != vadeda::SHT_NOBITS; }
  bool after_input_sections() const { return after_input_sections_; }
  void set_after_input_sections() { after_input_sections_ = true; }
  bool requires_postprocessing() const { return requires_postprocessing_; }
  void set_requires_postprocessing() { requires_postprocessing_ = true; }
  bool is_noload() const { return is_noload_; }
  void set_is_noload() { is_noload_ = true; }
  bool found_in_sections_clause() const { return found_in_sections_clause_; }
  void set_found_in_sections_clause() { found_in_sections_clause_ = true; }
  bool is_unique_segment() const { return is_unique_segment_; }
  void set_is_unique_segment() { is_unique_segment_ = true; }
  uint64_t extra_segment_flags() const { return extra_segment_flags_; }
  void set_extra_segment_flags(uint64_t flags) { extra_segment_flags_ = flags; }
  uint64_t segment_alignment() const { return segment_alignment_; }
  void set_segment_alignment(uint64_t align) { segment_alignment_ = align; }
  bool may_sort_attached_input_sections() const { return may_sort_attached_input_sections_; }
  void set_may_sort_attached_input_sections() { may_sort_attached_input_sections_ = true; }
  bool must_sort_attached_input_sections() const { return must_sort_attached_input_sections_; }
  void set_must_sort_attached_input_sections() { must_sort_attached_input_sections_ = true; }
  void set_input_section_order_specified() { input_section_order_specified_ = true; }
  // Puts the kept elements in the order the section asks for, once
  // (sort-sections.cc).
  void sort_attached_input_sections();
  // A relaxation pass starts again from the state saved here: alignment,
  // flags, the element list and whether it is sorted (sort-sections.cc).
  void save_states();
  void restore_states();
  void discard_states();
  // A relaxing target puts data of its own right after some elements
  // (positions in input_sections(), ascending); later passes and the
  // checkpoint's restores start from the new list, and the section is at
  // least addralign and each data's alignment aligned.
  // The data also stays behind its element when a script places the
  // section's input sections again (see keep_together).
  void insert_output_section_data_after(
      const std::vector<std::pair<size_t, Output_section_data *>> &inserts, uint64_t addralign);
  // Elements first..last of input_sections() stay together and in this
  // order in every later pass: a script that places the section's input
  // sections again puts the whole run where it puts the first of the run's
  // input sections, and the run's linker-made data does not go to the
  // section's start.  None of them may be in a run yet.
  void keep_together(size_t first, size_t last);
  // A target that changed input sections asks for their offsets again.
  void set_section_offsets_need_adjustment() { section_offsets_need_adjustment_ = true; }
  bool section_offsets_need_adjustment() const { return section_offsets_need_adjustment_; }
  void adjust_section_offsets();
  // Puts linker-made data right after one input section (stubs that a
  // relaxing target makes between passes); the data and an alignment it
  // may come to need stay over the relaxation checkpoint's restores.
  // False when that input section is not in this section.
  bool add_output_section_data_after(const Relobj *object, unsigned int shndx,
                                     Output_section_data *posd, uint64_t addralign);
  // Takes the positions that a plug-in gave this section's input sections.
  void update_section_layout(
      const std::map<std::pair<const Relobj *, unsigned int>, unsigned int> &order_map);
  void set_always_keeps_input_sections() {
    mandrel_assert(current_data_size_for_child() == 0);
    always_keeps_input_sections_ = true;
  }
  void set_is_patch_space_allowed() { is_patch_space_allowed_ = true; }
  // The filler of the section's free ranges and patch space (the section
  // owns it); no hole smaller than it can fill is left.
  void set_free_space_fill(Output_fill *fill) {
    free_space_fill_.reset(fill);
    free_list_.set_min_hole_size(fill->minimum_hole_size());
  }
  // An incremental update keeps the section at the previous output's place
  // and size; new contents go into its free ranges, first fit.
  void set_fixed_layout(uint64_t sh_addr, off_t sh_offset, off_t sh_size, uint64_t sh_addralign);
  bool has_fixed_layout() const { return has_fixed_layout_; }
  // Marks [offset, offset + size) as kept.
  [[gnu::always_inline]] void reserve(uint64_t sh_offset, uint64_t sh_size) {
    free_list_.remove(static_cast<off_t>(sh_offset), static_cast<off_t>(sh_offset + sh_size));
  }
  // Marks each [start, end) that next(&start, &end) gives as kept, in turn,
  // until it returns false.
  template <typename Next>
  void reserve_each(Next next) {
    free_list_.remove_each(next);
  }
  // Places the linker-made data of a kept section whose size was not known
  // when it came (merged strings) into a free range, once all inputs are in.
  void place_deferred_data();
  // Room for len bytes at that alignment; -1 when none is free.
  off_t allocate(off_t len, uint64_t addralign);
  // Records [from, to) as a hole when it is long enough and no fill goes
  // into it.
  void note_gap(off_t from, off_t to);
  const Free_list &free_list() const { return free_list_; }
  bool needs_symtab_index() const { return needs_symtab_index_; }
  void set_needs_symtab_index() { needs_symtab_index_ = true; }
  unsigned int symtab_index() const {
    mandrel_assert(symtab_index_ != 0);
    return symtab_index_;
  }
  void set_symtab_index(unsigned int index) { symtab_index_ = index; }
  bool needs_dynsym_index() const { return needs_dynsym_index_; }
  void set_needs_dynsym_index() { needs_dynsym_index_ = true; }
  unsigned int dynsym_index() const {
    mandrel_assert(dynsym_index_ != 0);
    return dynsym_index_;
  }
  void set_dynsym_index(unsigned int index) { dynsym_index_ = index; }
  bool has_out_shndx() const { return out_shndx_ != -1U; }
  const Input_section_list &input_sections() const { return input_sections_; }
  // The gaps between the contents, [first, second) from the section's
  // start, that an alignment left and nothing writes: long enough to stay
  // holes in the file.
  const std::vector<std::pair<off_t, off_t>> &holes() const { return holes_; }
  // A target's own order of the elements, keeping the link order among
  // equals; only before any address is set.
  template <typename Less>
  void stable_sort_input_sections(Less less) {
    std::stable_sort(input_sections_.begin(), input_sections_.end(), less);
  }
  uint64_t tls_offset_value() const { return tls_offset_; }

  void set_link_section(Output_data *od);
  void set_should_link_to_symtab();
  void set_should_link_to_dynsym();
  void set_link(unsigned int v);
  void set_info_section(Output_section *os);
  const Output_section *info_section() const { return info_section_; }
  void set_info_section_symndx(Output_section *os);
  void set_info_symndx(class Symbol *sym);
  void set_info(unsigned int v);
  unsigned int info() const { return info_; }

  // Adds an input section; returns its offset in this section, or -1 when
  // its place is not fixed.
  template <int size, bool big_endian>
  off_t add_input_section(Layout *layout, Relobj *object, unsigned int shndx,
                          const char *secname, const vadeda::Shdr<size, big_endian> &shdr,
                          unsigned int reloc_shndx, bool have_sections_script);
  void add_output_section_data(Output_section_data *posd);
  // Under SECTIONS: the input sections leave the section in their order,
  // linker-made data stays at its start (the gaps filled with the pattern
  // when it is not empty), and the script puts them back one by one.  The
  // size of what stayed is returned.
  uint64_t get_input_sections(uint64_t address, const std::string &fill,
                              std::vector<Input_section> *input_sections);
  // Puts an input section back; one of a run (keep_together) brings the
  // whole run the first time and nothing after.  Returns the bytes placed
  // from sis's aligned offset on.
  uint64_t add_script_input_section(const Input_section &sis);
  // Hands a mergeable input section to the merged data of its kind, size
  // and alignment; false when it must be placed as ordinary data (merge.cc).
  bool add_merge_input_section(Relobj *object, unsigned int shndx, vadeda::Elf_Xword flags,
                               uint64_t entsize, uint64_t addralign, off_t sh_offset,
                               size_t length);
  void update_flags_for_input_section(vadeda::Elf_Xword flags);

  // Input offsets to output offsets and addresses.
  bool is_input_address_mapped(const Relobj *object, unsigned int shndx, off_t offset) const;
  off_t output_offset(const Relobj *object, unsigned int shndx, off_t offset) const;
  uint64_t output_address(const Relobj *object, unsigned int shndx, off_t offset) const;

  void update_data_size() override;
  void set_final_data_size() override;
  void create_postprocessing_buffer();
  unsigned char *postprocessing_buffer() const {
    mandrel_assert(postprocessing_buffer_ != nullptr);
    return postprocessing_buffer_;
  }
  void write_to_postprocessing_buffer();

  template <int size, bool big_endian>
  void write_header(const Layout *layout, const Stringpool *secnamepool,
                    unsigned char *pshdr) const;

  void finalize_name(Layout *layout) { do_finalize_name(layout); }

 protected:
  void do_write(Output_file *of) override;
  uint64_t do_addralign() const override { return addralign_; }
  bool do_has_load_address() const override { return has_load_address_; }
  uint64_t do_load_address() const override {
    mandrel_assert(has_load_address_);
    return load_address_;
  }
  bool do_is_section() const override { return true; }
  bool do_is_section_type(vadeda::Elf_Word type) const override { return type_ == type; }
  bool do_is_section_flag_set(vadeda::Elf_Xword flag) const override {
    return (flags_ & flag) != 0;
  }
  Output_section *do_output_section() override { return this; }
  const Output_section *do_output_section() const override { return this; }
  unsigned int do_out_shndx() const override {
    mandrel_assert(out_shndx_ != -1U);
    return out_shndx_;
  }
  void do_set_out_shndx(unsigned int shndx) override {
    mandrel_assert(out_shndx_ == -1U || out_shndx_ == shndx);
    out_shndx_ = shndx;
  }
  void do_reset_address_and_file_offset() override;
  bool do_address_and_file_offset_have_reset_values() const override;
  void do_set_tls_offset(uint64_t tls_base) override { tls_offset_ = address() - tls_base; }
  uint64_t do_tls_offset() const override { return tls_offset_; }
  void do_print_to_mapfile(Mapfile *mapfile) const override;
  virtual void do_finalize_name(Layout *) {}

 private:
  struct Fill {
    off_t section_offset;
    size_t length;
  };
  void add_output_section_data(Input_section *inp);
  bool keeps_input_sections() const;
  struct Merge_section {
    bool is_string;
    uint64_t entsize;
    uint64_t addralign;
    class Output_merge_base *data;  // owned as an element of the section
  };
  std::vector<Merge_section> merge_sections_;
  // Runs of elements that keep_together ties; placed marks the runs that
  // a script has put back since the section last gave up its elements.
  struct Kept_run {
    Input_section_list elements;
    bool has_input_section = false;
    bool placed = false;
  };
  // Made by the first run: most sections have none, and a relocatable
  // link makes one section for each input section.
  struct Kept_runs {
    std::vector<Kept_run> runs;
    std::map<std::pair<const Relobj *, unsigned int>, size_t> run_of_input_section;
    std::map<const Output_section_data *, size_t> run_of_data;
  };
  std::unique_ptr<Kept_runs> kept_runs_;
  void append_to_run(size_t run, const Input_section &p);
  static bool same_element(const Input_section &a, const Input_section &b);
  // The run p is in, or -1U.
  size_t run_of(const Input_section &p) const;
  void place_element(const Input_section &p);
  class Checkpoint_output_section;
  // Saves the element list into the checkpoint before it is replaced.
  void save_input_sections_for_checkpoint();
  void free_checkpoint();
  Checkpoint_output_section *checkpoint_ = nullptr;

  const char *name_;
  uint64_t name_key_ = 0;
  uint64_t addralign_ = 0;
  uint64_t entsize_ = 0;
  uint64_t load_address_ = 0;
  const Output_data *link_section_ = nullptr;
  unsigned int link_ = 0;
  const Output_section *info_section_ = nullptr;
  const class Symbol *info_symndx_ = nullptr;
  unsigned int info_ = 0;
  const vadeda::Elf_Word type_;
  vadeda::Elf_Xword flags_;
  Output_section_order order_ = ORDER_INVALID;
  unsigned int out_shndx_ = -1U;
  unsigned int symtab_index_ = 0;
  unsigned int dynsym_index_ = 0;
  Input_section_list input_sections_;
  off_t first_input_offset_ = 0;
  std::vector<Fill> fills_;
  std::vector<std::pair<off_t, off_t>> holes_;
  unsigned char *postprocessing_buffer_ = nullptr;
  bool needs_symtab_index_ = false;
  bool needs_dynsym_index_ = false;
  bool should_link_to_symtab_ = false;
  bool should_link_to_dynsym_ = false;
  bool after_input_sections_ = false;
  bool requires_postprocessing_ = false;
  bool found_in_sections_clause_ = false;
  bool has_load_address_ = false;
  bool info_uses_section_index_ = false;
  bool input_section_order_specified_ = false;
  bool attached_input_sections_are_sorted_ = false;
  bool may_sort_attached_input_sections_ = false;
  bool must_sort_attached_input_sections_ = false;
  bool is_relro_ = false;
  bool is_small_section_ = false;
  bool is_large_section_ = false;
  bool generate_code_fills_at_write_ = false;
  bool is_entsize_zero_ = false;
  bool section_offsets_need_adjustment_ = false;
  bool is_noload_ = false;
  bool always_keeps_input_sections_ = false;
  bool is_patch_space_allowed_ = false;
  bool is_unique_segment_ = false;
  // Room left at the end by a full incremental link for later updates.
  off_t patch_space_ = 0;
  bool has_fixed_layout_ = false;
  // The input sections an update placed in the fixed layout, for a map.
  struct Placed_input {
    off_t offset;
    Relobj *object;
    unsigned int shndx;
  };
  std::vector<Placed_input> placed_inputs_;
  std::vector<Output_section_data *> deferred_data_;
  Free_list free_list_;
  std::unique_ptr<Output_fill> free_space_fill_;
  uint64_t tls_offset_ = 0;
  uint64_t extra_segment_flags_ = 0;
  uint64_t segment_alignment_ = 0;
};

}  // namespace mandrel

#endif
