// ARM exception-index tables: merging runs of equal entries.

#include "mandrel/arm-exidx.h"

namespace mandrel {

int64_t arm_exidx_output_offset(const Arm_exidx_section_offset_map &map, uint64_t size,
                                int64_t offset) {
  if (offset < 0 || static_cast<uint64_t>(offset) >= size) return -1;
  auto it = map.lower_bound(offset);
  if (it == map.end() || it->second == -1) return -1;
  return it->second + offset - it->first;
}

bool arm_exidx_build_contents(const Arm_exidx_section_offset_map &map, const unsigned char *in,
                              uint64_t n, unsigned char *out, uint64_t out_size) {
  int64_t in_start = 0, out_start = 0;
  for (const auto &[key, value] : map) {
    if (key < in_start) return false;
    if (value != -1) {
      if (static_cast<uint64_t>(key) >= n || value < 0 ||
          static_cast<uint64_t>(value) >= out_size || key - in_start != value - out_start)
        return false;
      std::memcpy(out + out_start, in + in_start, static_cast<size_t>(key - in_start + 1));
      out_start = value + 1;
    }
    in_start = key + 1;
  }
  return static_cast<uint64_t>(out_start) == out_size;
}

bool Arm_exidx_fixup::process_entry(uint32_t second_word) {
  bool delete_entry = false;
  if (second_word == EXIDX_CANTUNWIND) {
    delete_entry = last_unwind_type_ == UT_EXIDX_CANTUNWIND;
    last_unwind_type_ = UT_EXIDX_CANTUNWIND;
  } else if ((second_word & 0x80000000U) != 0) {
    // Inline unwind data: equal neighbours say the same about their code.
    delete_entry = merge_exidx_entries_ && last_unwind_type_ == UT_INLINED_ENTRY &&
                   last_inlined_entry_ == second_word;
    last_unwind_type_ = UT_INLINED_ENTRY;
    last_inlined_entry_ = second_word;
  } else {
    // Each reference to the unwind table is its own.
    last_unwind_type_ = UT_NORMAL_ENTRY;
  }
  return delete_entry;
}

uint64_t Arm_exidx_fixup::process_section(const unsigned char *contents, uint64_t size,
                                          bool big_endian,
                                          std::unique_ptr<Arm_exidx_section_offset_map> *pmap) {
  mandrel_assert(size % 8 == 0);
  pmap->reset();
  uint64_t deleted = 0;
  bool prev_delete = false;
  // Closes the span that ends at `last`: dropped, or moved back by what
  // was dropped before it.
  auto close_span = [&](uint64_t last) {
    if (*pmap == nullptr) pmap->reset(new Arm_exidx_section_offset_map);
    (**pmap)[static_cast<int64_t>(last)] =
        prev_delete ? -1 : static_cast<int64_t>(last - deleted);
  };
  for (uint64_t i = 0; i < size; i += 8) {
    const unsigned char *p = contents + i + 4;
    const uint32_t word = big_endian ? vadeda::Swap_unaligned<32, true>::readval(p)
                                     : vadeda::Swap_unaligned<32, false>::readval(p);
    const bool delete_entry = process_entry(word);
    if (delete_entry != prev_delete && i != 0) close_span(i - 1);
    if (delete_entry) deleted += 8;
    prev_delete = delete_entry;
  }
  if (*pmap != nullptr) close_span(size - 1);
  placed_any_ = true;
  return deleted;
}

}  // namespace mandrel
