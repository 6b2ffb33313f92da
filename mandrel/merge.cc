// Input-to-output offset maps of rearranged input sections.
#include "mandrel/merge.h"

#include <algorithm>

namespace mandrel {

Object_merge_map::Input_merge_map *Object_merge_map::get_input_merge_map(
    unsigned int shndx) const {
  mandrel_assert(shndx != -1U);
  for (const auto &p : section_merge_maps_)
    if (p.first == shndx) return p.second.get();
  return nullptr;
}

Object_merge_map::Input_merge_map *Object_merge_map::get_or_make_input_merge_map(
    const Output_section_data *output_data, unsigned int shndx) {
  Input_merge_map *map = get_input_merge_map(shndx);
  if (map != nullptr) {
    mandrel_assert(map->output_data == output_data);
    return map;
  }
  section_merge_maps_.emplace_back(shndx, std::make_unique<Input_merge_map>());
  map = section_merge_maps_.back().second.get();
  map->output_data = output_data;
  return map;
}

void Object_merge_map::add_mapping(const Output_section_data *output_data, unsigned int shndx,
                                   off_t input_offset, uint64_t length, off_t output_offset) {
  Input_merge_map *map = get_or_make_input_merge_map(output_data, shndx);
  if (!map->entries.empty()) {
    Input_merge_entry &last = map->entries.back();
    const off_t last_end = last.input_offset + static_cast<off_t>(last.length);
    if (input_offset < last_end) {
      // Out of order: allowed only wholly before the last range.
      mandrel_assert(input_offset + static_cast<off_t>(length) <= last.input_offset);
      map->sorted = false;
    } else if (input_offset == last_end &&
               ((output_offset == -1 && last.output_offset == -1) ||
                (output_offset != -1 && last.output_offset != -1 &&
                 output_offset == last.output_offset + static_cast<off_t>(last.length)))) {
      last.length += length;
      return;
    }
  }
  map->entries.push_back(Input_merge_entry{input_offset, length, output_offset});
}

const Output_section_data *Object_merge_map::find_merge_section(unsigned int shndx) const {
  const Input_merge_map *map = get_input_merge_map(shndx);
  return map == nullptr ? nullptr : map->output_data;
}

bool Object_merge_map::get_output_offset(unsigned int shndx, off_t input_offset,
                                         off_t *output_offset) const {
  Input_merge_map *map = get_input_merge_map(shndx);
  if (map == nullptr) return false;
  if (!map->sorted) {
    std::sort(map->entries.begin(), map->entries.end(),
              [](const Input_merge_entry &a, const Input_merge_entry &b) {
                return a.input_offset < b.input_offset;
              });
    map->sorted = true;
  }
  auto p = std::upper_bound(map->entries.begin(), map->entries.end(), input_offset,
                            [](off_t off, const Input_merge_entry &e) {
                              return off < e.input_offset;
                            });
  if (p == map->entries.begin()) return false;
  --p;
  if (static_cast<uint64_t>(input_offset - p->input_offset) >= p->length) return false;
  *output_offset =
      p->output_offset == -1 ? -1 : p->output_offset + (input_offset - p->input_offset);
  return true;
}

template <typename Address>
void Object_merge_map::initialize_input_to_output_map(
    unsigned int shndx, Address starting_address,
    std::unordered_map<int64_t, Address> *map) const {
  const Input_merge_map *m = get_input_merge_map(shndx);
  mandrel_assert(m != nullptr && map->empty());
  map->reserve(m->entries.size());
  for (const Input_merge_entry &e : m->entries) {
    const Address v =
        e.output_offset == -1 ? 0 : static_cast<Address>(e.output_offset) + starting_address;
    map->emplace(e.input_offset, v);
  }
}

template void Object_merge_map::initialize_input_to_output_map<uint32_t>(
    unsigned int, uint32_t, std::unordered_map<int64_t, uint32_t> *) const;
template void Object_merge_map::initialize_input_to_output_map<uint64_t>(
    unsigned int, uint64_t, std::unordered_map<int64_t, uint64_t> *) const;

}  // namespace mandrel
