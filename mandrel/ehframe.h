// The exception frame section: input .eh_frame sections parsed into their
// CIEs and FDEs, shared CIEs kept once, FDEs of discarded code dropped; and
// the exception frame header with its sorted search table.
#ifndef MANDREL_EHFRAME_H
#define MANDREL_EHFRAME_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mandrel/fileread.h"
#include "mandrel/output.h"

namespace mandrel {

class Eh_frame;
class File_view;
class Relobj;
template <int size, bool big_endian>
class Sized_relobj_file;

namespace eh_pe {
// Pointer encodings of the exception-header conventions.
enum : unsigned char {
  absptr = 0x00,
  uleb128 = 0x01,
  udata2 = 0x02,
  udata4 = 0x03,
  udata8 = 0x04,
  signed_ = 0x08,
  sleb128 = 0x09,
  sdata2 = 0x0a,
  sdata4 = 0x0b,
  sdata8 = 0x0c,
  pcrel = 0x10,
  textrel = 0x20,
  datarel = 0x30,
  funcrel = 0x40,
  aligned = 0x50,
  indirect = 0x80,
  omit = 0xff,
};
}  // namespace eh_pe

// The header: a pointer to .eh_frame and a table of FDE locations sorted
// for binary search, found by the unwinder through PT_GNU_EH_FRAME.
class Eh_frame_hdr : public Output_section_data {
 public:
  Eh_frame_hdr(Output_section *eh_frame_section, const Eh_frame *eh_frame_data)
      : Output_section_data(4), eh_frame_section_(eh_frame_section),
        eh_frame_data_(eh_frame_data) {}

  void found_unrecognized_eh_frame_section() { any_unrecognized_eh_frame_sections_ = true; }
  bool has_unrecognized_sections() const { return any_unrecognized_eh_frame_sections_; }
  void record_fde(off_t fde_offset, unsigned char fde_encoding) {
    if (!any_unrecognized_eh_frame_sections_) fde_offsets_.emplace_back(fde_offset, fde_encoding);
  }

  void set_final_data_size() override;

  // The initial location of the FDE at fde_offset of the written section.
  template <int size, bool big_endian>
  static uint64_t get_fde_pc(uint64_t eh_frame_address, const unsigned char *eh_frame_contents,
                             off_t fde_offset, unsigned char fde_encoding);

 protected:
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** eh_frame_hdr");
  }

 private:
  template <int size, bool big_endian>
  void do_sized_write(Output_file *of);

  Output_section *eh_frame_section_;
  const Eh_frame *eh_frame_data_;
  std::vector<std::pair<off_t, unsigned char>> fde_offsets_;
  bool any_unrecognized_eh_frame_sections_ = false;
};

// One FDE that survives: where its record lies in its input section (the
// bytes stay in the input's view), or the PLT it describes.
class Fde {
 public:
  Fde(Relobj *object, unsigned int shndx, off_t input_offset, const unsigned char *contents,
      size_t length)
      : object_(object), shndx_(shndx), input_offset_(input_offset), contents_(contents),
        length_(length) {}
  Fde(Output_data *plt, const unsigned char *contents, size_t length, bool post_map)
      : plt_(plt), contents_(contents), length_(length), post_map_(post_map) {}

  size_t length() const { return length_; }
  bool post_map() const { return object_ == nullptr && post_map_; }
  // Records where the input record went; returns the offset behind it.
  off_t add_mapping(const Output_section_data *eh_frame, off_t output_offset,
                    uint64_t addralign) const;
  template <int size, bool big_endian>
  off_t write(unsigned char *oview, off_t output_section_offset, off_t offset,
              uint64_t address, uint64_t addralign, off_t cie_offset,
              unsigned char fde_encoding, Eh_frame_hdr *hdr) const;

 private:
  Relobj *object_ = nullptr;
  unsigned int shndx_ = 0;
  off_t input_offset_ = 0;
  Output_data *plt_ = nullptr;
  const unsigned char *contents_;  // from the initial location to the record end
  size_t length_;
  bool post_map_ = false;
};

// One distinct CIE with the FDEs that use it.
class Cie {
 public:
  Cie(Relobj *object, unsigned int shndx, off_t input_offset, unsigned char fde_encoding,
      std::string_view personality_name, std::string_view contents)
      : object_(object), shndx_(shndx), input_offset_(input_offset),
        fde_encoding_(fde_encoding), personality_name_(personality_name), contents_(contents) {}

  void add_fde(const Fde &fde) { fdes_.push_back(fde); }
  size_t fde_count() const { return fdes_.size(); }
  unsigned char fde_encoding() const { return fde_encoding_; }
  off_t set_output_offset(off_t output_offset, uint64_t addralign,
                          const Output_section_data *eh_frame) const;
  template <int size, bool big_endian>
  off_t write(unsigned char *oview, off_t output_section_offset, off_t offset, uint64_t address,
              uint64_t addralign, Eh_frame_hdr *hdr,
              std::vector<std::pair<const Fde *, std::pair<off_t, unsigned char>>> *post_fdes)
      const;

  bool operator==(const Cie &c) const {
    return personality_name_ == c.personality_name_ && contents_ == c.contents_;
  }
  bool operator<(const Cie &c) const {
    if (personality_name_ != c.personality_name_) return personality_name_ < c.personality_name_;
    return contents_ < c.contents_;
  }

 private:
  Relobj *object_;
  unsigned int shndx_;
  off_t input_offset_;
  unsigned char fde_encoding_;
  std::string personality_name_;  // empty: none, or a local routine
  // Points into the input view (or the linker's own PLT data).
  std::string_view contents_;  // from the version byte to the record end
  std::vector<Fde> fdes_;
};

class Eh_frame : public Output_section_data {
 public:
  enum Eh_frame_section_disposition {
    EH_EMPTY_SECTION = 0,
    EH_UNRECOGNIZED_SECTION = 1,
    EH_OPTIMIZABLE_SECTION = 2,
    EH_END_MARKER_SECTION = 3,
  };

  Eh_frame();
  ~Eh_frame() override;

  void set_eh_frame_hdr(Eh_frame_hdr *hdr) { eh_frame_hdr_ = hdr; }

  // Offers input section shndx of object, whose bytes lie at file offset
  // sh_offset (sh_size bytes) of the object.
  template <int size, bool big_endian>
  Eh_frame_section_disposition add_ehframe_input_section(
      Sized_relobj_file<size, big_endian> *object, const unsigned char *symbols,
      section_size_type symbols_size, const unsigned char *symbol_names,
      section_size_type symbol_names_size, unsigned int shndx, off_t sh_offset,
      section_size_type sh_size, unsigned int reloc_shndx, unsigned int reloc_type);

  // The linker's unwind description of one PLT; fde_data's first 8 bytes
  // are zero and filled in when written.
  void add_ehframe_for_plt(Output_data *plt, const unsigned char *cie_data, size_t cie_length,
                           const unsigned char *fde_data, size_t fde_length);

  unsigned int fde_count() const;
  void set_final_data_size() override;

  // Moves *pp past one LEB128 number; false when it does not end before pend.
  static bool skip_leb128(const unsigned char **pp, const unsigned char *pend);

 protected:
  void do_write(Output_file *of) override;
  bool do_output_offset(const Relobj *object, unsigned int shndx, off_t offset,
                        off_t *poutput) const override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** eh_frame");
  }

 private:
  struct Cie_less {
    bool operator()(const Cie *a, const Cie *b) const { return *a < *b; }
  };
  struct Parse_state;

  template <int size, bool big_endian>
  bool do_add_ehframe_input_section(Sized_relobj_file<size, big_endian> *object,
                                    const unsigned char *symbols,
                                    section_size_type symbols_size,
                                    const unsigned char *symbol_names,
                                    section_size_type symbol_names_size, unsigned int shndx,
                                    unsigned int reloc_shndx, unsigned int reloc_type,
                                    const unsigned char *pcontents,
                                    section_size_type contents_len, Parse_state *st);
  template <int size, bool big_endian>
  void do_sized_write(unsigned char *oview);

  Eh_frame_hdr *eh_frame_hdr_ = nullptr;
  std::set<Cie *, Cie_less> cie_offsets_;
  std::vector<Cie *> unmergeable_cie_offsets_;
  std::vector<std::unique_ptr<Cie>> cies_;
  // Views of absorbed sections, which the records point into.
  std::vector<std::unique_ptr<File_view>> views_;
  bool mappings_are_done_ = false;
  off_t final_data_size_ = 0;
};

}  // namespace mandrel

#endif
