// ARM exception-index tables: merging runs of equal entries, and the
// output table rebuilt in the address order of its text.

#include "mandrel/arm-exidx.h"

#include "mandrel/arm-target.h"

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

// The exception index rebuilt in the address order of its text: runs of
// equal entries merged, an EXIDX_CANTUNWIND entry wherever text without
// unwind information follows covered text, and the sections whose text
// left the link dropped.  Runs once, in the first relaxation pass.
template <bool big_endian>
void Target_arm<big_endian>::fix_exidx_coverage(Layout *layout,
                                                const Input_objects *input_objects,
                                                Arm_output_section *exidx, const Task *task) {
  typedef Output_section::Input_section Input_section;
  const General_options &options = parameters->options();

  // Every code output section that holds covered text, in address order
  // and, at one address, in layout order.
  std::set<const Output_section *> covered;
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    Arm_relobj<big_endian> *object = Arm_relobj<big_endian>::as_arm_relobj(*p);
    const std::vector<unsigned int> &exidx_texts = object->exidx_texts();
    for (unsigned int text = 0; text < exidx_texts.size(); ++text) {
      if (exidx_texts[text] == 0) continue;
      const Output_section *os = object->output_section(text);
      if (os != nullptr && (os->flags() & vadeda::SHF_ALLOC) != 0) covered.insert(os);
    }
  }
  std::vector<Output_section *> texts;
  for (Output_section *os : layout->section_list())
    if (covered.count(os) != 0 && os != exidx) texts.push_back(os);
  std::stable_sort(texts.begin(), texts.end(), [](const Output_section *a, const Output_section *b) {
    return a->address() < b->address();
  });

  // The rebuild keeps only exception-index sections: anything else that a
  // script put into the table would be lost or land between its entries.
  // The sections come by object: each object's headers are looked up once.
  const Relobj *headers_of = nullptr;
  const unsigned char *pshdrs = nullptr;
  for (const Input_section &p : exidx->input_sections()) {
    bool is_exidx = p.is_input_section();
    if (is_exidx) {
      Arm_relobj<big_endian> *object = Arm_relobj<big_endian>::as_arm_relobj(p.relobj());
      if (object != headers_of) {
        object->lock(task);
        pshdrs = object->get_view(object->elf_file()->shoff(),
                                  static_cast<section_size_type>(object->shnum()) *
                                      vadeda::Elf_sizes<32>::shdr_size,
                                  true, true);
        object->unlock(task);
        headers_of = object;
      }
      is_exidx = p.shndx() < object->shnum() &&
                 vadeda::Shdr<32, big_endian>(pshdrs + static_cast<size_t>(p.shndx()) *
                                                           vadeda::Elf_sizes<32>::shdr_size)
                         .get_sh_type() == SHT_ARM_EXIDX;
    }
    if (!is_exidx) {
      mandrel_error("Found non-EXIDX input sections in EXIDX output section");
      return;
    }
  }

  exidx->discard_states();
  const uint64_t address = exidx->address();
  exidx->reset_address_and_file_offset();
  std::vector<Input_section> removed;
  exidx->get_input_sections(address, std::string(), &removed);
  // The index sections by object and section number: one slot for every
  // section of every object, found through the object's first slot.
  std::vector<size_t> first_slot;
  first_slot.reserve(input_objects->number_of_relobjs());
  size_t slots = 0;
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    mandrel_assert((*p)->relobj_index() == first_slot.size());
    first_slot.push_back(slots);
    slots += (*p)->shnum();
  }
  auto slot = [&first_slot](const Relobj *object, unsigned int shndx) {
    return first_slot[object->relobj_index()] + shndx;
  };
  std::vector<const Input_section *> by_section(slots, nullptr);
  for (const Input_section &p : removed) by_section[slot(p.relobj(), p.shndx())] = &p;
  std::vector<bool> processed(slots, false);

  // Merging would move relocations that --emit-relocs has already counted
  // and placed.
  const bool script_places =
      layout->script_options() != nullptr && layout->script_options()->saw_sections_clause();
  const bool keep_entries = options.emit_relocs();
  Arm_exidx_fixup fixup(options.merge_exidx_entries());
  Relobj *last_object = nullptr;
  unsigned int last_text = 0;
  Output_section *first_text_os = nullptr;
  auto close_coverage = [&]() {
    if (!fixup.needs_cantunwind()) return;
    exidx->add_output_section_data(new Arm_exidx_cantunwind<big_endian>(
        last_object, last_text, stub_table_owned_by(last_object, last_text)));
  };
  for (Output_section *text_os : texts) {
    for (const Input_section &t : text_os->input_sections()) {
      if (!t.is_input_section()) continue;
      Arm_relobj<big_endian> *object = Arm_relobj<big_endian>::as_arm_relobj(t.relobj());
      const unsigned int shndx = object->exidx_for_text(t.shndx());
      if (shndx == 0) {
        close_coverage();
        continue;
      }
      const Input_section *found = shndx < object->shnum() ? by_section[slot(object, shndx)]
                                                           : nullptr;
      if (found == nullptr) {
        if (script_places)
          mandrel_warning("unwinding may not work because EXIDX input section %u of %s is not "
                          "in EXIDX output section",
                          shndx, object->name().c_str());
        else
          mandrel_error("unwinding may not work because EXIDX input section %u of %s is not in "
                        "EXIDX output section",
                        shndx, object->name().c_str());
        close_coverage();
        continue;
      }
      processed[slot(object, shndx)] = true;
      object->lock(task);
      section_size_type size = 0;
      const unsigned char *contents = object->section_contents(shndx, &size, false);
      last_object = object;
      last_text = t.shndx();
      if (size % 8 != 0) {
        mandrel_error("uneven .ARM.exidx section size in %s section %u", object->name().c_str(),
                      shndx);
        fixup.forget();
        exidx->add_script_input_section(*found);
        object->unlock(task);
        continue;
      }
      std::unique_ptr<Arm_exidx_section_offset_map> map;
      uint64_t deleted = fixup.process_section(contents, size, big_endian, &map);
      if (keep_entries) deleted = 0;
      if (deleted == size) {
        // All of it said what the table already says.
        object->set_output_section(shndx, nullptr);
      } else if (deleted != 0) {
        auto *merged = new Arm_exidx_merged_section<big_endian>(
            object, shndx, size, found->addralign(), std::move(map), deleted);
        if (!merged->build_contents(contents, size)) mandrel_unreachable();
        exidx->add_output_section_data(merged);
        // The merged copy is written first; the section's relocations then
        // land on it through its map.
        object->set_section_offset(shndx, -1ULL);
        object->set_relocs_must_follow_section_writes();
      } else {
        exidx->add_script_input_section(*found);
      }
      if (deleted != size && first_text_os == nullptr) first_text_os = text_os;
      object->unlock(task);
    }
  }
  close_coverage();

  // What was not walked describes text that left the link (folded, or
  // its output section has no address of its own): it goes too.
  for (const Input_section &p : removed)
    if (!processed[slot(p.relobj(), p.shndx())])
      p.relobj()->set_output_section(p.shndx(), nullptr);

  if (first_text_os != nullptr) exidx->set_link_section(first_text_os);
  exidx->set_entsize(8);
  // Any later sort keeps the order made here, and so does a script that
  // places the table's input sections again in every pass.
  unsigned int order = 0;
  for (const Input_section &p : exidx->input_sections())
    const_cast<Input_section &>(p).set_section_order_index(++order);
  exidx->set_rebuilt_in_text_order();
  if (script_places && !exidx->input_sections().empty())
    exidx->keep_together(0, exidx->input_sections().size() - 1);
  exidx->save_states();
  exidx->set_section_offsets_need_adjustment();
}

template void Target_arm<false>::fix_exidx_coverage(Layout *, const Input_objects *,
                                                    Arm_output_section *, const Task *);
template void Target_arm<true>::fix_exidx_coverage(Layout *, const Input_objects *,
                                                   Arm_output_section *, const Task *);

}  // namespace mandrel
