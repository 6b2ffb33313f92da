// Where the bytes of input sections that the link rearranges went: merged
// constants and strings, and absorbed exception-frame sections.
#ifndef MANDREL_MERGE_H
#define MANDREL_MERGE_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mandrel/errors.h"

namespace mandrel {

class Output_section_data;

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

}  // namespace mandrel

#endif
