// The ARM input objects: relocatable objects with their processor flags,
// attributes, exception-index links, Thumb functions, stub tables and mapping
// symbols, and shared objects with their flags and attributes.  Their members
// are defined in arm-object.cc.
#ifndef MANDREL_ARM_OBJECT_H
#define MANDREL_ARM_OBJECT_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mandrel/arm-stub-table.h"
#include "mandrel/attributes.h"
#include "mandrel/dynobj.h"
#include "mandrel/object.h"

namespace mandrel {

template <bool big_endian>
class Arm_relobj : public Sized_relobj_file<32, big_endian> {
 public:
  Arm_relobj(const std::string &name, Input_file *input_file, off_t offset,
             const vadeda::Ehdr<32, big_endian> &ehdr)
      : Sized_relobj_file<32, big_endian>(name, input_file, offset, ehdr),
        processor_specific_flags_(ehdr.get_e_flags()) {}
  ~Arm_relobj() override = default;

  uint32_t processor_specific_flags() const { return processor_specific_flags_; }
  const Attributes_section_data *attributes_section_data() const {
    return attributes_section_data_.get();
  }
  bool merge_flags_and_attributes() const { return merge_flags_and_attributes_; }
  bool local_symbol_is_thumb_function(unsigned int r_sym) const {
    return r_sym < local_symbol_is_thumb_function_.size() &&
           local_symbol_is_thumb_function_[r_sym];
  }
  static Arm_relobj *as_arm_relobj(Relobj *relobj) { return static_cast<Arm_relobj *>(relobj); }

  // The stub table of the group a section belongs to, or null.
  Stub_table *stub_table(unsigned int shndx) const {
    return shndx < stub_tables_.size() ? stub_tables_[shndx] : nullptr;
  }
  void set_stub_table(unsigned int shndx, Stub_table *table) {
    mandrel_assert(shndx < this->shnum());
    if (stub_tables_.size() < this->shnum()) stub_tables_.resize(this->shnum(), nullptr);
    stub_tables_[shndx] = table;
  }
  // The code kinds of a section from its mapping symbols, by section and
  // offset: 'a' ARM, 't' Thumb, 'd' data.  Kept only for the Cortex-A8 scan.
  struct Mapping_symbol {
    unsigned int shndx;
    uint32_t offset;
    char kind;
  };
  // Sorted by section and offset, one entry per place.
  typedef std::vector<Mapping_symbol> Mapping_symbols;
  const Mapping_symbols &mapping_symbols() const { return mapping_symbols_; }
  // Sections with Cortex-A8 veneers have their erratum branches rewritten.
  void mark_section_for_cortex_a8_workaround(unsigned int shndx) {
    cortex_a8_sections_.insert(shndx);
  }
  bool section_needs_cortex_a8_workaround(unsigned int shndx) const {
    return cortex_a8_sections_.count(shndx) != 0;
  }
  // The exception-index section that describes a text section, 0 for
  // none or one whose link was refused.
  unsigned int exidx_for_text(unsigned int text) const {
    return text < exidx_by_text_.size() ? exidx_by_text_[text] : 0;
  }
  // By text section: the exception-index section whose link to it was
  // usable, 0 for none.  Empty when the object has none.
  const std::vector<unsigned int> &exidx_texts() const { return exidx_by_text_; }

 protected:
  void do_read_symbols(Read_symbols_data *sd) override;
  void do_count_local_symbols(Stringpool *pool, Stringpool *dynpool) override;
  void do_gc_process_relocs(Symbol_table *symtab, Layout *layout, Read_relocs_data *rd) override;
  void do_relocate_sections(const Symbol_table *symtab, const Layout *layout,
                            const unsigned char *pshdrs, Output_file *of,
                            typename Sized_relobj_file<32, big_endian>::Views *pviews) override;

 private:
  uint32_t processor_specific_flags_;
  std::unique_ptr<Attributes_section_data> attributes_section_data_;
  unsigned int text_of_first_reloc(const unsigned char *pshdrs, unsigned int shndx);
  void check_exidx_link(const unsigned char *pshdrs, unsigned int shndx,
                        const vadeda::Shdr<32, big_endian> &shdr,
                        std::vector<unsigned int> *texts);

  void read_mapping_symbols(const unsigned char *psyms, unsigned int loccount,
                            const vadeda::Shdr<32, big_endian> &symtabshdr,
                            const unsigned char *pshdrs);

  std::vector<bool> local_symbol_is_thumb_function_;
  bool merge_flags_and_attributes_ = true;
  std::vector<Stub_table *> stub_tables_;
  Mapping_symbols mapping_symbols_;
  std::set<unsigned int> cortex_a8_sections_;
  std::vector<unsigned int> exidx_by_text_;
  // By section: its relocation section, 0 for none; made when an
  // exception-index section without a link first needs it.
  std::vector<unsigned int> reloc_section_of_;
};

// A shared object: its processor flags and its attributes, read with its
// symbols.
template <bool big_endian>
class Arm_dynobj : public Sized_dynobj<32, big_endian> {
 public:
  Arm_dynobj(const std::string &name, Input_file *input_file, off_t offset,
             const vadeda::Ehdr<32, big_endian> &ehdr)
      : Sized_dynobj<32, big_endian>(name, input_file, offset, ehdr),
        processor_specific_flags_(ehdr.get_e_flags()) {}

  uint32_t processor_specific_flags() const { return processor_specific_flags_; }
  const Attributes_section_data *attributes_section_data() const {
    return attributes_section_data_.get();
  }

 protected:
  void do_read_symbols(Read_symbols_data *sd) override;

 private:
  uint32_t processor_specific_flags_;
  std::unique_ptr<Attributes_section_data> attributes_section_data_;
};

}  // namespace mandrel

#endif
