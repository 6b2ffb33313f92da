// Where the bytes of input sections that the link rearranges went: merged
// constants and strings, and absorbed exception-frame sections.
#ifndef MANDREL_MERGE_H
#define MANDREL_MERGE_H

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mandrel/errors.h"
#include "mandrel/fileread.h"
#include "mandrel/output.h"
#include "mandrel/stringpool.h"

namespace mandrel {

class Relobj;

// One object's map from input offset ranges to output offsets.  Output
// offsets of merged data are relative to the merged data object; those of
// exception frames to the start of their output section.
class Object_merge_map {
 public:
  struct Input_merge_entry {
    off_t input_offset;
    uint64_t length;
    off_t output_offset;  // -1: the range was removed
  };
  struct Input_merge_map {
    const Output_section_data *output_data = nullptr;
    std::vector<Input_merge_entry> entries;
    bool sorted = true;
  };

  void add_mapping(const Output_section_data *output_data, unsigned int shndx,
                   off_t input_offset, uint64_t length, off_t output_offset);
  Input_merge_map *get_or_make_input_merge_map(const Output_section_data *output_data,
                                               unsigned int shndx);
  Input_merge_map *get_input_merge_map(unsigned int shndx) const;
  const Output_section_data *find_merge_section(unsigned int shndx) const;
  bool get_output_offset(unsigned int shndx, off_t input_offset, off_t *output_offset) const;
  // Range starts only; a removed range maps to 0.
  template <typename Address>
  void initialize_input_to_output_map(unsigned int shndx, Address starting_address,
                                      std::unordered_map<int64_t, Address> *map) const;

 private:
  std::vector<std::pair<unsigned int, std::unique_ptr<Input_merge_map>>> section_merge_maps_;
};

// The bytes of an input section that is merged: a lasting view of the
// input, or the section decompressed when the object holds it compressed.
class Merge_input_contents {
 public:
  Merge_input_contents(Relobj *object, unsigned int shndx, off_t sh_offset,
                       section_size_type length);
  const unsigned char *data() const { return data_; }

 private:
  std::unique_ptr<File_view> view_;
  std::unique_ptr<unsigned char[]> decompressed_;
  const unsigned char *data_ = nullptr;
};

// Merged data: every distinct entry kept once, input offsets mapped to it
// through the objects' maps.
class Output_merge_base : public Output_section_data {
 public:
  Output_merge_base(uint64_t entsize, uint64_t addralign)
      : Output_section_data(addralign), entsize_(entsize) {}
  uint64_t entsize() const { return entsize_; }
  // Takes length bytes at file offset sh_offset of the object as section
  // shndx; false when the section must be placed as ordinary data.
  virtual bool add_merge_input(Relobj *object, unsigned int shndx, off_t sh_offset,
                               section_size_type length) = 0;

 protected:
  bool do_output_offset(const Relobj *object, unsigned int shndx, off_t offset,
                        off_t *poutput) const override;

 private:
  uint64_t entsize_;
};

// Constants of one size: appended to one buffer before they are looked up,
// so a duplicate is undone by shortening the buffer.
class Output_merge_data : public Output_merge_base {
 public:
  Output_merge_data(uint64_t entsize, uint64_t addralign);
  ~Output_merge_data() override { std::free(p_); }
  bool add_merge_input(Relobj *object, unsigned int shndx, off_t sh_offset,
                       section_size_type length) override;
  void set_final_data_size() override;

 protected:
  void do_write(Output_file *of) override;
  void do_write_to_buffer(unsigned char *buffer) override;
  void do_print_merge_stats(const char *section_name) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** merge constants");
  }

 private:
  struct Merge_data_hash {
    const Output_merge_data *d;
    size_t operator()(off_t k) const;
  };
  struct Merge_data_eq {
    const Output_merge_data *d;
    bool operator()(off_t a, off_t b) const;
  };
  unsigned char *p_ = nullptr;
  size_t len_ = 0;
  size_t alc_ = 0;
  size_t input_count_ = 0;
  std::unordered_set<off_t, Merge_data_hash, Merge_data_eq> hashtable_;
};

// Zero-terminated strings of one character size, pooled (tails shared
// under -O2).
template <typename Char_type>
class Output_merge_string : public Output_merge_base {
 public:
  explicit Output_merge_string(uint64_t addralign);
  bool add_merge_input(Relobj *object, unsigned int shndx, off_t sh_offset,
                       section_size_type length) override;
  void set_final_data_size() override;

 protected:
  void do_write(Output_file *of) override;
  void do_write_to_buffer(unsigned char *buffer) override;
  void do_print_merge_stats(const char *section_name) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** merge strings");
  }

 private:
  struct Merged_string {
    off_t offset;
    typename Stringpool_template<Char_type>::Key stringpool_key;  // 0 in the closing entry
  };
  struct Merged_strings_list {
    Relobj *object;
    unsigned int shndx;
    std::vector<Merged_string> merged_strings;
  };
  Stringpool_template<Char_type> stringpool_;
  std::vector<Merged_strings_list> merged_strings_lists_;
  // The pool points into these contents of the inputs.
  std::vector<Merge_input_contents> inputs_;
  size_t input_count_ = 0;
  size_t input_size_ = 0;
};

}  // namespace mandrel

#endif
