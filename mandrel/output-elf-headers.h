// The ELF file header, the program header table and the section header
// table of the output.
#ifndef MANDREL_OUTPUT_ELF_HEADERS_H
#define MANDREL_OUTPUT_ELF_HEADERS_H

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "mandrel/output-data.h"
#include "mandrel/stringpool.h"
#include "vadeda/vadeda.h"

namespace mandrel {

// The ELF file header.
class Output_file_header : public Output_data {
 public:
  Output_file_header(const Target *target, const Symbol_table *symtab,
                     const Output_data *segment_header);
  void set_section_info(const Output_data *shdrs, const Output_section *shstrtab) {
    section_header_ = shdrs;
    shstrtab_ = shstrtab;
  }
  void set_final_data_size() override;
  template <int size>
  uint64_t entry();

 protected:
  void do_write(Output_file *of) override;
  uint64_t do_addralign() const override { return default_alignment(); }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** file header");
  }

 private:
  template <int size, bool big_endian>
  void do_sized_write(Output_file *of);

  const Target *target_;
  const Symbol_table *symtab_;
  const Output_data *segment_header_;
  const Output_data *section_header_ = nullptr;
  const Output_section *shstrtab_ = nullptr;
};

// The program header table.
class Output_segment_headers : public Output_data {
 public:
  typedef std::vector<Output_segment *> Segment_list;
  explicit Output_segment_headers(const Segment_list &segment_list);
  void set_final_data_size() override { set_data_size(do_size()); }

 protected:
  void do_write(Output_file *of) override;
  uint64_t do_addralign() const override { return default_alignment(); }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** segment headers");
  }

 private:
  off_t do_size() const;
  template <int size, bool big_endian>
  void do_sized_write(Output_file *of);
  const Segment_list &segment_list_;
};

// The section header table.
class Output_section_headers : public Output_data {
 public:
  typedef std::vector<Output_segment *> Segment_list;
  typedef std::vector<Output_section *> Section_list;
  Output_section_headers(const Layout *layout, const Segment_list *segment_list,
                         const Section_list *section_list,
                         const Section_list *unattached_section_list,
                         const Stringpool *secnamepool, const Output_section *shstrtab_section);
  void update_data_size() override { set_current_data_size_for_child(do_size()); }
  void set_final_data_size() override { set_data_size(do_size()); }

 protected:
  void do_write(Output_file *of) override;
  uint64_t do_addralign() const override { return default_alignment(); }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** section headers");
  }

 private:
  off_t do_size() const;
  template <int size, bool big_endian>
  void do_sized_write(Output_file *of);

  const Layout *layout_;
  const Segment_list *segment_list_;
  const Section_list *section_list_;
  const Section_list *unattached_section_list_;
  const Stringpool *secnamepool_;
  const Output_section *shstrtab_section_;
};

}  // namespace mandrel

#endif
