// Output segments: the output data each holds, by order class, and its
// program-header entry.
#ifndef MANDREL_OUTPUT_SEGMENT_H
#define MANDREL_OUTPUT_SEGMENT_H

#include <sys/types.h>

#include <cstdint>
#include <list>

#include "mandrel/output-data.h"
#include "vadeda/vadeda.h"

namespace mandrel {

// One program-header entry.
class Output_segment {
 public:
  typedef std::list<Output_data *> Output_data_list;

  Output_segment(vadeda::Elf_Word type, vadeda::Elf_Word flags);

  vadeda::Elf_Word type() const { return type_; }
  vadeda::Elf_Word flags() const { return flags_; }
  void set_flags(vadeda::Elf_Word flags) { flags_ = flags; }
  void update_flags_for_output_section(vadeda::Elf_Word flags) { flags_ |= flags; }
  uint64_t vaddr() const { return vaddr_; }
  uint64_t paddr() const { return paddr_; }
  uint64_t memsz() const { return memsz_; }
  off_t filesz() const { return filesz_; }
  off_t offset() const { return offset_; }
  bool are_addresses_set() const { return are_addresses_set_; }
  void set_addresses(uint64_t vaddr, uint64_t paddr) {
    vaddr_ = vaddr;
    paddr_ = paddr;
    are_addresses_set_ = true;
  }
  bool is_large_data_segment() const { return is_large_data_segment_; }
  void set_is_large_data_segment() { is_large_data_segment_ = true; }
  // For a segment that is not PT_LOAD: the load segment its sections lie
  // in, which one such segment never leaves; none until the first.
  Output_segment *load_segment() const { return load_segment_; }
  void set_load_segment(Output_segment *seg) { load_segment_ = seg; }
  bool is_unique_segment() const { return is_unique_segment_; }
  void set_is_unique_segment() { is_unique_segment_ = true; }
  void set_minimum_p_align(uint64_t align) {
    if (align > min_p_align_) min_p_align_ = align;
  }
  uint64_t minimum_p_align() const { return min_p_align_; }

  void add_output_section_to_load(Layout *layout, Output_section *os,
                                  vadeda::Elf_Word seg_flags);
  void add_output_section_to_nonload(Output_section *os, vadeda::Elf_Word seg_flags);
  void add_initial_output_data(Output_data *od);
  // Under SECTIONS every section has its address: file offsets follow from
  // the addresses, equal to them modulo page (when not 0).
  void set_offsets_from_addresses(off_t *poff, unsigned int *pshndx, uint64_t page);
  void remove_output_section(Output_section *os);
  uint64_t maximum_alignment();
  // The alignment the segment's file offset keeps with its address (and its
  // p_align), given the page it is loaded by (0 when not paged).
  uint64_t offset_alignment(uint64_t page);
  // The same before the segment's contents are complete, for an alignment
  // given rather than taken from them.
  uint64_t offset_alignment_for(uint64_t align, uint64_t page) const;
  // The largest alignment of what the segment holds so far.
  uint64_t current_maximum_alignment() const;
  // How far the start of a load segment placed by the page alone can move up
  // toward its first section aligned beyond the largest loader page, keeping
  // that section's address and the alignment of what precedes it; 0 when it
  // cannot or need not.
  uint64_t gap_before_huge_section(uint64_t page) const;

  uint64_t set_section_addresses(const Target *target, Layout *layout, bool reset,
                                 uint64_t addr, unsigned int *increase_relro, bool *has_relro,
                                 off_t *poff, unsigned int *pshndx);
  void set_offset(unsigned int increase);
  // For a relro area: starts it on the next page when writable data of
  // its load segment, from `load_start` on, lies in front of it on its
  // first page, which the loader would protect along with it.
  void start_relro_on_own_page(uint64_t load_start, uint64_t page);
  void set_tls_offsets();

  Output_section *first_section() const;
  uint64_t first_section_load_address() const;
  Output_section *section_with_lowest_load_address() const;
  unsigned int output_section_count() const;
  bool has_any_data_sections() const;
  // The first thread-local bss section that thread-local data follows in
  // the segment, or none: the thread-local image is its data, then its bss.
  const Output_data *tls_bss_before_tls_data() const;
  // Under an update: the address minus the file offset of the first kept
  // section in this segment, which the whole segment shares; false when it
  // holds none.
  bool fixed_address_delta(uint64_t *delta) const;
  bool has_dynamic_reloc() const;
  bool is_first_section_relro() const;
  void print_sections_to_mapfile(Mapfile *mapfile) const;

  // The sections of a load segment in output order (for the section headers).
  template <typename Fn>
  void for_each_section(Fn fn) const {
    for (const Output_data_list &l : output_lists_)
      for (Output_data *od : l)
        if (od->is_section()) fn(od->output_section());
  }

  template <int size, bool big_endian>
  void write_header(unsigned char *p);

 private:
  uint64_t set_section_list_addresses(Layout *layout, bool reset, Output_data_list *pdl,
                                      uint64_t addr, off_t *poff, unsigned int *pshndx,
                                      bool *in_tls, bool by_address);
  Output_data_list output_lists_[ORDER_MAX];
  Output_segment *load_segment_ = nullptr;
  uint64_t vaddr_ = 0;
  uint64_t paddr_ = 0;
  uint64_t memsz_ = 0;
  uint64_t max_align_ = 0;
  uint64_t min_p_align_ = 0;
  off_t offset_ = 0;
  off_t filesz_ = 0;
  vadeda::Elf_Word type_;
  vadeda::Elf_Word flags_;
  bool is_max_align_known_ = false;
  bool are_addresses_set_ = false;
  bool is_large_data_segment_ = false;
  bool is_unique_segment_ = false;
};

}  // namespace mandrel

#endif
