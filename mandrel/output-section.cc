// Output sections: the input sections they hold, their placement and
// their contents.
#include "mandrel/output-section.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mandrel/layout.h"
#include "mandrel/merge.h"
#include "mandrel/options.h"
#include "mandrel/output-file.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"

namespace mandrel {

using namespace vadeda;

// Output_section::Input_section.

uint64_t Output_section::Input_section::addralign() const {
  if (p2align_ != 0) return static_cast<uint64_t>(1) << (p2align_ - 1);
  if (is_input_section()) return 0;
  return posd_->addralign();
}

off_t Output_section::Input_section::data_size() const {
  if (is_input_section()) return size_;
  return posd_->data_size();
}

off_t Output_section::Input_section::current_data_size() const {
  if (is_input_section()) return size_;
  return posd_->current_data_size();
}

Relobj *Output_section::Input_section::relobj() const {
  mandrel_assert(is_input_section());
  return object_;
}

unsigned int Output_section::Input_section::shndx() const {
  mandrel_assert(is_input_section());
  return shndx_;
}

void Output_section::Input_section::set_address_and_file_offset(uint64_t address,
                                                                off_t file_offset,
                                                                off_t section_file_offset) {
  if (is_input_section())
    object_->set_section_offset(shndx_, static_cast<uint64_t>(file_offset - section_file_offset));
  else
    posd_->set_address_and_file_offset(address, file_offset);
}

void Output_section::Input_section::reset_address_and_file_offset() {
  if (!is_input_section()) posd_->reset_address_and_file_offset();
}

void Output_section::Input_section::finalize_data_size() {
  if (!is_input_section()) posd_->finalize_data_size();
}

bool Output_section::Input_section::output_offset(const Relobj *object, unsigned int shndx,
                                                  off_t offset, off_t *poutput) const {
  if (!is_input_section()) return posd_->output_offset(object, shndx, offset, poutput);
  if (shndx_ != shndx || object_ != object) return false;
  *poutput = offset;
  return true;
}

void Output_section::Input_section::write(Output_file *of) {
  if (!is_input_section()) posd_->write(of);
}

void Output_section::Input_section::write_to_buffer(unsigned char *buffer) {
  if (!is_input_section()) posd_->write_to_buffer(buffer);
}

// Output_section.

Output_section::Output_section(const char *name, Elf_Word type, Elf_Xword flags)
    : name_(name), type_(type), flags_(flags) {
  // A section that is not loaded has address 0 from the start.
  if ((flags & SHF_ALLOC) == 0) set_address(0);
}

Output_section::~Output_section() {
  free_checkpoint();
  std::free(postprocessing_buffer_);
  for (Input_section &p : input_sections_)
    if (!p.is_input_section()) delete p.output_section_data();
}

void Output_section::set_entsize(uint64_t v) {
  if (is_entsize_zero_) return;
  if (entsize_ == 0) {
    entsize_ = v;
  } else if (entsize_ != v) {
    entsize_ = 0;
    is_entsize_zero_ = true;
  }
}

void Output_section::set_link_section(Output_data *od) {
  mandrel_assert(link_ == 0 && !should_link_to_symtab_ && !should_link_to_dynsym_);
  link_section_ = od;
}

void Output_section::set_should_link_to_symtab() {
  mandrel_assert(link_section_ == nullptr && link_ == 0 && !should_link_to_dynsym_);
  should_link_to_symtab_ = true;
}

void Output_section::set_should_link_to_dynsym() {
  mandrel_assert(link_section_ == nullptr && link_ == 0 && !should_link_to_symtab_);
  should_link_to_dynsym_ = true;
}

void Output_section::set_link(unsigned int v) {
  mandrel_assert(link_section_ == nullptr && !should_link_to_symtab_ && !should_link_to_dynsym_);
  link_ = v;
}

void Output_section::set_info_section(Output_section *os) {
  mandrel_assert((info_section_ == nullptr || (info_section_ == os && info_uses_section_index_)) &&
                 info_symndx_ == nullptr && info_ == 0);
  info_section_ = os;
  info_uses_section_index_ = true;
}

void Output_section::set_info_section_symndx(Output_section *os) {
  mandrel_assert((info_section_ == nullptr || (info_section_ == os && !info_uses_section_index_)) &&
                 info_symndx_ == nullptr && info_ == 0);
  info_section_ = os;
  info_uses_section_index_ = false;
}

void Output_section::set_info_symndx(Symbol *sym) {
  mandrel_assert(info_section_ == nullptr && (info_symndx_ == nullptr || info_symndx_ == sym) &&
                 info_ == 0);
  info_symndx_ = sym;
}

void Output_section::set_info(unsigned int v) {
  mandrel_assert(info_section_ == nullptr && info_symndx_ == nullptr &&
                 (info_ == 0 || info_ == v));
  info_ = v;
}

void Output_section::update_flags_for_input_section(Elf_Xword flags) {
  if ((flags_ & SHF_ALLOC) == 0 && (flags & SHF_ALLOC) != 0) mark_address_invalid();
  flags_ |= flags & (SHF_WRITE | SHF_ALLOC | SHF_EXECINSTR);
  const bool is_empty = current_data_size_for_child() == 0;
  if ((flags & SHF_MERGE) == 0)
    flags_ &= ~static_cast<Elf_Xword>(SHF_MERGE);
  else if (is_empty)
    flags_ |= SHF_MERGE;
  if ((flags & SHF_STRINGS) == 0)
    flags_ &= ~static_cast<Elf_Xword>(SHF_STRINGS);
  else if (is_empty)
    flags_ |= SHF_STRINGS;
}

bool Output_section::keeps_input_sections() const {
  const Target &target = parameters->target();
  return always_keeps_input_sections_ || !input_sections_.empty() ||
         may_sort_attached_input_sections_ || must_sort_attached_input_sections_ ||
         target.may_relax() || parameters->options().Map() != nullptr ||
         parameters->options().section_ordering_file() != nullptr;
}

// The largest alignment of a section a program loads.  An x86-64 program
// is loaded in the lower 2^47 bytes of the address space: a section
// aligned to that lies past them, and code that reaches everything
// PC-relative links into a program that never starts.
static uint64_t max_loaded_alignment(const Target &target) {
  return target.machine_code() == vadeda::EM_X86_64 && target.get_size() == 64
             ? uint64_t{1} << 46
             : UINT64_MAX;
}

template <int size, bool big_endian>
off_t Output_section::add_input_section(Layout *layout, Relobj *object, unsigned int shndx,
                                        const char *secname, const Shdr<size, big_endian> &shdr,
                                        unsigned int reloc_shndx, bool have_sections_script) {
  uint64_t addralign = shdr.get_sh_addralign();
  if ((addralign & (addralign - 1)) != 0) {
    object->error("invalid alignment %lu for section \"%s\"",
                  static_cast<unsigned long>(addralign), secname);
    addralign = 1;
  }
  section_size_type uncompressed_size;
  off_t input_size = static_cast<off_t>(shdr.get_sh_size());
  // Decompressed contents keep their own alignment, not the compressed
  // section's: units of debugging data follow each other unpadded.
  uint64_t uncompressed_align;
  if (object->section_is_compressed(shndx, &uncompressed_size, &uncompressed_align)) {
    input_size = static_cast<off_t>(uncompressed_size);
    addralign = uncompressed_align;
  }

  mandrel_assert(has_fixed_layout_ || !is_data_size_valid());
  const off_t offset_in_section = current_data_size_for_child();
  // Offsets and sizes are summed checked: an alignment near the top of the
  // address range or a huge section would otherwise wrap the running size
  // and every address after it.  All inputs together stay below the bound
  // of file offsets, which the section's place in the file adds to.
  const uint64_t limit = size == 32 ? 0xffffffffULL : static_cast<uint64_t>(INT64_MAX);
  if ((shdr.get_sh_flags() & SHF_ALLOC) != 0 && !parameters->options().relocatable() &&
      addralign > max_loaded_alignment(parameters->target())) {
    object->error("section \"%s\" does not fit in output section \"%s\"", secname, name_);
    return 0;
  }
  const uint64_t aligned =
      addralign > limit / 2 + 1
          ? 0
          : align_address(static_cast<uint64_t>(offset_in_section), addralign);
  if (addralign > limit / 2 + 1 || aligned < static_cast<uint64_t>(offset_in_section) ||
      aligned > limit || static_cast<uint64_t>(input_size) > limit - aligned ||
      !layout->take_input_room(static_cast<uint64_t>(input_size), addralign)) {
    object->error("section \"%s\" does not fit in output section \"%s\"", secname, name_);
    return 0;
  }
  if (addralign > addralign_) addralign_ = addralign;

  Elf_Xword flags = shdr.get_sh_flags();
  uint64_t entsize = shdr.get_sh_entsize();
  if (std::strcmp(secname, ".debug_str") == 0) {
    flags |= SHF_MERGE | SHF_STRINGS;
    entsize = 1;
  }
  // An update keeps the section as the previous output has it: an input
  // that would make it loaded, or not, needs a new layout.
  if (has_fixed_layout_ && ((flags ^ flags_) & SHF_ALLOC) != 0)
    mandrel_fallback("section %s changed flags; relink with --incremental-full", name_);
  update_flags_for_input_section(flags);
  set_entsize(entsize);
  // An incremental-mode link keeps each input section whole at an offset
  // of its own, which an update can keep; merged data would have none.
  if ((flags & SHF_MERGE) != 0 && reloc_shndx == 0 && !parameters->options().relocatable() &&
      !parameters->incremental() &&
      add_merge_input_section(object, shndx, flags, entsize, addralign,
                              static_cast<off_t>(shdr.get_sh_offset()),
                              static_cast<size_t>(input_size)))
    return -1;

  // An update places new contents into the free ranges of the previous
  // output's section; nothing is listed.
  if (has_fixed_layout_) {
    const off_t off = free_list_.allocate(input_size, addralign, 0);
    if (off == -1)
      mandrel_fallback("out of patch space in section %s; relink with --incremental-full", name_);
    // A map lists them, by their place.
    if (parameters->options().user_set_Map() || parameters->options().print_map())
      placed_inputs_.push_back({off, object, shndx});
    return off;
  }
  const off_t aligned_offset_in_section = static_cast<off_t>(aligned);
  set_current_data_size_for_child(aligned_offset_in_section + input_size);
  // A section whose inputs are listed finds its gaps when it is sized.
  if (!have_sections_script && !keeps_input_sections())
    note_gap(offset_in_section, aligned_offset_in_section);

  const Target &target = parameters->target();
  if (!have_sections_script && (flags & SHF_EXECINSTR) != 0 && target.has_code_fill() &&
      !generate_code_fills_at_write_) {
    // Fills are made when writing where the sections may still move.
    if (target.may_relax() || layout->is_section_ordering_specified()) {
      mandrel_assert(fills_.empty());
      generate_code_fills_at_write_ = true;
    } else if (aligned_offset_in_section > offset_in_section) {
      const size_t fill_len = static_cast<size_t>(aligned_offset_in_section - offset_in_section);
      // The fill is made as bytes in memory; padding of a gigabyte or more
      // in code is a damaged alignment, not something to allocate.
      if (fill_len >= (size_t{1} << 30)) {
        object->error("section \"%s\" does not fit in output section \"%s\"", secname, name_);
        return 0;
      }
      if (input_sections_.empty()) {
        fills_.push_back(Fill{offset_in_section, fill_len});
      } else {
        Output_data_code_fill *posd = new Output_data_code_fill(static_cast<off_t>(fill_len));
        Input_section inp(posd);
        add_output_section_data(&inp);
        posd->set_output_section(this);
      }
    }
  }

  if (have_sections_script || keeps_input_sections()) {
    input_sections_.push_back(Input_section(object, shndx, input_size, addralign));
    if (name_[0] == '.' && name_[1] == 't' && std::strcmp(name_, ".text") == 0)
      input_sections_.back().set_text_rank(Layout::special_ordering_of_input_section(secname));
    if (parameters->options().section_ordering_file() != nullptr) {
      const unsigned int index = layout->find_section_order_index(secname);
      if (index != 0) {
        input_sections_.back().set_section_order_index(index);
        input_section_order_specified_ = true;
      }
    }
  }
  return aligned_offset_in_section;
}

void Output_section::add_output_section_data(Input_section *inp) {
  if (input_sections_.empty()) first_input_offset_ = current_data_size_for_child();
  input_sections_.push_back(*inp);
  const uint64_t addralign = inp->addralign();
  if (addralign > addralign_) addralign_ = addralign;
}

void Output_section::add_output_section_data(Output_section_data *posd) {
  Input_section inp(posd);
  add_output_section_data(&inp);
  posd->set_output_section(this);
  if (has_fixed_layout_) {
    if (!posd->is_data_size_valid()) {
      deferred_data_.push_back(posd);
      return;
    }
    const off_t off = free_list_.allocate(posd->data_size(), posd->addralign(), 0);
    if (off == -1)
      mandrel_fallback("out of patch space in section %s; relink with --incremental-full", name_);
    posd->set_address_and_file_offset(address() + static_cast<uint64_t>(off), offset() + off);
  } else if (posd->is_data_size_valid()) {
    const off_t off = static_cast<off_t>(
        align_address(static_cast<uint64_t>(current_data_size_for_child()), posd->addralign()));
    set_current_data_size_for_child(off + posd->data_size());
  }
}

void Output_section::set_fixed_layout(uint64_t sh_addr, off_t sh_offset, off_t sh_size,
                                      uint64_t sh_addralign) {
  mandrel_assert(!is_data_size_valid());
  addralign_ = sh_addralign;
  set_initial_data_size(sh_size, true);
  if ((flags_ & SHF_ALLOC) != 0) set_address(sh_addr);
  set_file_offset(sh_offset);
  free_list_.init(sh_size, false);
  has_fixed_layout_ = true;
}

void Output_section::place_deferred_data() {
  for (Output_section_data *posd : deferred_data_) {
    posd->pre_finalize_data_size();
    const off_t off = free_list_.allocate(posd->current_data_size(), posd->addralign(), 0);
    if (off == -1)
      mandrel_fallback("out of patch space in section %s; relink with --incremental-full", name_);
    posd->set_address_and_file_offset(address() + static_cast<uint64_t>(off), offset() + off);
    mandrel_assert(posd->data_size() == posd->current_data_size());
  }
  deferred_data_.clear();
}

off_t Output_section::allocate(off_t len, uint64_t addralign) {
  return free_list_.allocate(len, addralign, 0);
}

uint64_t Output_section::get_input_sections(uint64_t address, const std::string &fill,
                                            std::vector<Input_section> *input_sections) {
  save_input_sections_for_checkpoint();
  const uint64_t start = address;
  address += static_cast<uint64_t>(first_input_offset_);
  // The input sections come back through the script, so both lists get
  // room for all at once.
  input_sections->reserve(input_sections->size() + input_sections_.size());
  Input_section_list remaining;
  remaining.reserve(input_sections_.size());
  if (kept_runs_ != nullptr)
    for (Kept_run &run : kept_runs_->runs) run.placed = false;
  for (Input_section &p : input_sections_) {
    if (p.is_input_section()) {
      input_sections->push_back(p);
      continue;
    }
    if (kept_runs_ != nullptr && !kept_runs_->run_of_data.empty()) {
      // Data of a run comes back with the run's input sections.
      auto found = kept_runs_->run_of_data.find(p.output_section_data());
      if (found != kept_runs_->run_of_data.end() && kept_runs_->runs[found->second].has_input_section)
        continue;
    }
    // Linker-made data is placed now, so its size must be known now.
    p.finalize_data_size();
    const uint64_t aligned = align_address(address, p.addralign());
    if (aligned > address && !fill.empty()) {
      std::string data;
      while (data.size() < aligned - address)
        data.append(fill, 0, std::min(fill.size(), static_cast<size_t>(aligned - address) - data.size()));
      Output_data_const *posd = new Output_data_const(data, 0);
      posd->set_output_section(this);
      remaining.push_back(Input_section(posd));
    }
    address = aligned + static_cast<uint64_t>(p.data_size());
    remaining.push_back(p);
  }
  input_sections_.swap(remaining);
  set_current_data_size_for_child(static_cast<off_t>(address - start));
  return address - start;
}

void Output_section::place_element(const Input_section &p) {
  const uint64_t addralign = p.addralign();
  if (addralign > addralign_) addralign_ = addralign;
  const off_t off = static_cast<off_t>(
      align_address(static_cast<uint64_t>(current_data_size_for_child()), addralign));
  set_current_data_size_for_child(off + p.current_data_size());
  input_sections_.push_back(p);
}

uint64_t Output_section::add_script_input_section(const Input_section &sis) {
  const uint64_t start =
      align_address(static_cast<uint64_t>(current_data_size_for_child()), sis.addralign());
  const size_t r =
      kept_runs_ == nullptr || kept_runs_->runs.empty() || !sis.is_input_section() ? -1U : run_of(sis);
  if (r == -1U) {
    place_element(sis);
    return static_cast<uint64_t>(sis.current_data_size());
  }
  Kept_run &run = kept_runs_->runs[r];
  if (run.placed) return 0;
  run.placed = true;
  for (Input_section &p : run.elements) {
    // Data is placed now, so its size must be known now; the script's
    // copy of sis carries its SUBALIGN.
    p.finalize_data_size();
    place_element(same_element(p, sis) ? sis : p);
  }
  return static_cast<uint64_t>(current_data_size_for_child()) - start;
}

// Merged data and frame tables answer for the input sections that the
// object's merge map gives them: those are asked directly, not found by a
// walk that asks every element of the output section in turn.
static const Output_section_data *mapped_element(const Output_section *os, const Relobj *object,
                                                 unsigned int shndx) {
  const Object_merge_map *map = object->object_merge_map();
  if (map == nullptr) return nullptr;
  const Output_section_data *posd = map->find_merge_section(shndx);
  if (posd == nullptr || posd->output_section() != os || !posd->is_address_valid()) return nullptr;
  return posd;
}

bool Output_section::is_input_address_mapped(const Relobj *object, unsigned int shndx,
                                             off_t offset) const {
  if (const Output_section_data *posd = mapped_element(this, object, shndx)) {
    off_t output_offset;
    if (posd->output_offset(object, shndx, offset, &output_offset)) return output_offset != -1;
  }
  for (const Input_section &p : input_sections_) {
    off_t output_offset;
    if (p.output_offset(object, shndx, offset, &output_offset)) return output_offset != -1;
  }
  return true;
}

off_t Output_section::output_offset(const Relobj *object, unsigned int shndx,
                                    off_t offset) const {
  mandrel_assert(is_data_size_valid());
  if (const Output_section_data *posd = mapped_element(this, object, shndx)) {
    off_t output_offset;
    if (posd->output_offset(object, shndx, offset, &output_offset)) {
      if (output_offset != -1) output_offset += static_cast<off_t>(posd->address() - address());
      return output_offset;
    }
  }
  for (const Input_section &p : input_sections_) {
    off_t output_offset;
    if (!p.output_offset(object, shndx, offset, &output_offset)) continue;
    // Linker-made data answers within itself, and need not start the
    // section.
    if (output_offset != -1 && !p.is_input_section())
      output_offset += static_cast<off_t>(p.output_section_data()->address() - address());
    return output_offset;
  }
  mandrel_unreachable();
}

uint64_t Output_section::output_address(const Relobj *object, unsigned int shndx,
                                        off_t offset) const {
  if (const Output_section_data *posd = mapped_element(this, object, shndx)) {
    off_t output_offset;
    if (posd->output_offset(object, shndx, offset, &output_offset)) {
      if (output_offset == -1) return static_cast<uint64_t>(-1);
      return posd->address() + static_cast<uint64_t>(output_offset);
    }
  }
  uint64_t addr = address() + static_cast<uint64_t>(first_input_offset_);
  for (const Input_section &p : input_sections_) {
    addr = align_address(addr, p.addralign());
    off_t output_offset;
    if (p.output_offset(object, shndx, offset, &output_offset)) {
      if (output_offset == -1) return static_cast<uint64_t>(-1);
      return addr + static_cast<uint64_t>(output_offset);
    }
    addr += static_cast<uint64_t>(p.current_data_size());
  }
  // After an object's error (a relocation section naming no section, say)
  // its sections can be asked for without having been placed: the link
  // fails already, so the address is the discarded one.
  if (parameters->errors()->error_count() > 0) return static_cast<uint64_t>(-1);
  mandrel_unreachable();
}

void Output_section::update_data_size() {
  if (input_sections_.empty()) return;
  if (must_sort_attached_input_sections_ || input_section_order_specified_)
    sort_attached_input_sections();
  off_t off = first_input_offset_;
  for (const Input_section &p : input_sections_) {
    off = static_cast<off_t>(align_address(static_cast<uint64_t>(off), p.addralign()));
    off += p.current_data_size();
  }
  set_current_data_size_for_child(off);
}

void Output_section::set_final_data_size() {
  if (must_sort_attached_input_sections_ || input_section_order_specified_)
    sort_attached_input_sections();
  off_t data_size;
  if (input_sections_.empty()) {
    data_size = current_data_size_for_child();
  } else {
    const uint64_t address = this->address();
    const off_t startoff = this->offset();
    off_t off = startoff + first_input_offset_;
    holes_.clear();
    for (Input_section &p : input_sections_) {
      const off_t unaligned = off;
      // Alignment is of addresses: a segment placed by its page keeps its
      // offsets congruent to its addresses only modulo that page.
      off = align_offset_by_address(off, address, startoff, p.addralign());
      note_gap(unaligned - startoff, off - startoff);
      p.set_address_and_file_offset(address + static_cast<uint64_t>(off - startoff), off,
                                    startoff);
      off += p.data_size();
    }
    data_size = off - startoff;
  }
  // A full incremental link leaves room behind the section's contents for
  // what later updates add.
  if (is_patch_space_allowed_ && parameters->incremental_full()) {
    off_t extra =
        static_cast<off_t>(static_cast<double>(data_size) * parameters->options().incremental_patch());
    // Patch space a filler fills is at least one record long.
    if (free_space_fill_ != nullptr && free_space_fill_->minimum_hole_size() > extra)
      extra = free_space_fill_->minimum_hole_size();
    const off_t new_size =
        static_cast<off_t>(align_address(static_cast<uint64_t>(data_size + extra), addralign()));
    patch_space_ = new_size - data_size;
    mandrel_debug(DEBUG_INCREMENTAL, "set_final_data_size: %08lx + %08lx: section %s",
                  static_cast<long>(data_size), static_cast<long>(patch_space_), name());
    data_size = new_size;
  }
  set_data_size(data_size);
}

void Output_section::note_gap(off_t from, off_t to) {
  if (to - from < min_file_hole || parameters->incremental()) return;
  // Code gets its fill in every gap.
  if ((flags_ & SHF_EXECINSTR) != 0 && parameters->target().has_code_fill()) return;
  holes_.emplace_back(from, to);
}

Output_fill::Output_fill() : is_big_endian_(parameters->target().is_big_endian()) {}

void Output_fill::put(unsigned char *p, uint32_t value, int bytes) const {
  for (int i = 0; i < bytes; ++i)
    p[is_big_endian_ ? bytes - 1 - i : i] = static_cast<unsigned char>(value >> (8 * i));
}

void Output_fill_debug_info::do_write(Output_file *of, off_t offset, off_t len) const {
  mandrel_debug(DEBUG_INCREMENTAL, "fill_debug_info(%08lx, %08lx)", static_cast<long>(offset),
                static_cast<long>(len));
  mandrel_assert(len >= minimum_hole_size() && len - 4 <= 0xffffffffLL);
  unsigned char *p = of->get_output_view(offset, len);
  std::memset(p, 0, static_cast<size_t>(len));
  put(p, static_cast<uint32_t>(len - 4), 4);
  put(p + 4, 4, 2);  // version
  put(p + 6, 0, 4);  // abbreviation table offset
  p[10] = static_cast<unsigned char>(parameters->target().get_size() / 8);  // address size
  // A type unit's signature is in the zeros; its type is the root DIE.
  const off_t root = is_debug_types_ ? 23 : 11;
  if (!*has_table_) return;
  if (is_debug_types_) put(p + 19, static_cast<uint32_t>(root), 4);
  p[root] = is_debug_types_ ? 2 : 1;
  static const char producer[] = "room kept for incremental updates";
  const size_t room = static_cast<size_t>(len - root - 2);
  for (size_t i = 0; i < room; ++i)
    p[root + 1 + i] = static_cast<unsigned char>(i < sizeof producer - 1 ? producer[i] : ' ');
  // The string's NUL ends the unit.
}

void Output_fill_debug_line::do_write(Output_file *of, off_t offset, off_t len) const {
  mandrel_debug(DEBUG_INCREMENTAL, "fill_debug_line(%08lx, %08lx)", static_cast<long>(offset),
                static_cast<long>(len));
  mandrel_assert(len >= minimum_hole_size() && len - 4 <= 0xffffffffLL);
  unsigned char *p = of->get_output_view(offset, len);
  put(p, static_cast<uint32_t>(len - 4), 4);
  put(p + 4, 3, 2);  // version
  put(p + 6, static_cast<uint32_t>(len - 10), 4);
  static const unsigned char rest[] = {1, 0, 0, 5, 13, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0};
  std::memcpy(p + 10, rest, sizeof rest);
  // The program: DW_LNS_set_basic_block, which changes no row.
  std::memset(p + 29, 7, static_cast<size_t>(len - 29));
}

void Output_section::do_reset_address_and_file_offset() {
  if ((flags_ & SHF_ALLOC) == 0 && !is_noload_) set_address(0);
  for (Input_section &p : input_sections_) p.reset_address_and_file_offset();
  if (patch_space_ > 0) {
    set_current_data_size_for_child(current_data_size_for_child() - patch_space_);
    patch_space_ = 0;
  }
}

bool Output_section::do_address_and_file_offset_have_reset_values() const {
  if (is_offset_valid()) return false;
  if ((flags_ & SHF_ALLOC) != 0) return !is_address_valid();
  return is_address_valid() && raw_address() == 0;
}

void Output_section::do_write(Output_file *of) {
  mandrel_assert(!requires_postprocessing_);
  if (is_noload_) return;
  const off_t output_section_file_offset = offset();
  const Target &target = parameters->target();
  for (const Fill &f : fills_) {
    const std::string fill_data(target.code_fill(f.length));
    of->write(output_section_file_offset + f.section_offset, fill_data.data(), fill_data.size());
  }
  off_t off = output_section_file_offset + first_input_offset_;
  for (Input_section &p : input_sections_) {
    const off_t aligned_off =
        align_offset_by_address(off, address(), output_section_file_offset, p.addralign());
    if (generate_code_fills_at_write_ && off != aligned_off) {
      const std::string fill_data(target.code_fill(static_cast<size_t>(aligned_off - off)));
      of->write(off, fill_data.data(), fill_data.size());
    }
    p.write(of);
    off = aligned_off + p.data_size();
  }
  if (free_space_fill_ != nullptr) {
    // Ranges too short for a record (the list drops none shorter than the
    // filler's minimum but those at its edges) keep their bytes.
    const off_t min = free_space_fill_->minimum_hole_size();
    for (const Free_list::Free_list_node &n : free_list_.nodes())
      if (n.end_ - n.start_ >= min)
        free_space_fill_->write(of, output_section_file_offset + n.start_, n.end_ - n.start_);
    if (patch_space_ >= min)
      free_space_fill_->write(of, output_section_file_offset + data_size() - patch_space_,
                              patch_space_);
  }
}

void Output_section::create_postprocessing_buffer() {
  mandrel_assert(requires_postprocessing_);
  if (postprocessing_buffer_ != nullptr) return;
  if (!input_sections_.empty()) {
    off_t off = first_input_offset_;
    for (Input_section &p : input_sections_) {
      off = static_cast<off_t>(align_address(static_cast<uint64_t>(off), p.addralign()));
      p.finalize_data_size();
      // The offset an input section got when it was added counted merged
      // data before it as empty; relocation writes it where it lies now.
      // Linker-made data here is addressed before the section is sized:
      // local symbols of merged debugging strings take their values early.
      if (p.is_input_section())
        p.relobj()->set_section_offset(p.shndx(), static_cast<uint64_t>(off));
      else if (!p.output_section_data()->is_address_valid())
        p.output_section_data()->set_address(address() + static_cast<uint64_t>(off));
      off += p.data_size();
    }
    set_current_data_size_for_child(off);
  }
  const off_t buffer_size = current_data_size_for_child();
  postprocessing_buffer_ = static_cast<unsigned char *>(std::calloc(1, buffer_size + 1));
  if (postprocessing_buffer_ == nullptr) mandrel_nomem();
}

void Output_section::write_to_postprocessing_buffer() {
  mandrel_assert(requires_postprocessing_);
  unsigned char *buffer = postprocessing_buffer();
  const Target &target = parameters->target();
  for (const Fill &f : fills_) {
    const std::string fill_data(target.code_fill(f.length));
    std::memcpy(buffer + f.section_offset, fill_data.data(), fill_data.size());
  }
  off_t off = first_input_offset_;
  for (Input_section &p : input_sections_) {
    const off_t aligned_off =
        static_cast<off_t>(align_address(static_cast<uint64_t>(off), p.addralign()));
    if (generate_code_fills_at_write_ && off != aligned_off) {
      const std::string fill_data(target.code_fill(static_cast<size_t>(aligned_off - off)));
      std::memcpy(buffer + off, fill_data.data(), fill_data.size());
    }
    p.write_to_buffer(buffer + aligned_off);
    off = aligned_off + p.data_size();
  }
}

template <int size, bool big_endian>
void Output_section::write_header(const Layout *layout, const Stringpool *secnamepool,
                                  unsigned char *pshdr) const {
  Shdr_write<size, big_endian> oshdr(pshdr);
  oshdr.put_sh_name(static_cast<Elf_Word>(name_key_ != 0
                                              ? secnamepool->get_offset_from_key(name_key_)
                                              : secnamepool->get_offset(name_)));
  // A section that is not loaded takes no room in the file.
  oshdr.put_sh_type(is_noload_ && (flags_ & SHF_ALLOC) != 0 ? static_cast<Elf_Word>(SHT_NOBITS)
                                                            : type_);
  Elf_Xword flags = flags_;
  if (info_section_ != nullptr && info_uses_section_index_) flags |= SHF_INFO_LINK;
  oshdr.put_sh_flags(flags);
  oshdr.put_sh_addr(address());
  oshdr.put_sh_offset(offset());
  oshdr.put_sh_size(data_size());
  if (link_section_ != nullptr)
    oshdr.put_sh_link(link_section_->out_shndx());
  else if (should_link_to_symtab_)
    oshdr.put_sh_link(layout->symtab_section_shndx());
  else if (should_link_to_dynsym_) {
    mandrel_assert(layout->dynsym_section() != nullptr);
    oshdr.put_sh_link(layout->dynsym_section()->out_shndx());
  } else
    oshdr.put_sh_link(link_);

  Elf_Word info;
  if (info_section_ != nullptr) {
    info = info_uses_section_index_ ? info_section_->out_shndx() : info_section_->symtab_index();
  } else if (info_symndx_ != nullptr) {
    info = info_symndx_->symtab_index();
    mandrel_assert(info != 0);
  } else {
    info = info_;
  }
  oshdr.put_sh_info(info);
  oshdr.put_sh_addralign(addralign_);
  oshdr.put_sh_entsize(entsize_);
}

// The instances.

template off_t Output_section::add_input_section<32, false>(Layout *, Relobj *, unsigned int,
                                                            const char *,
                                                            const Shdr<32, false> &, unsigned int,
                                                            bool);
template off_t Output_section::add_input_section<32, true>(Layout *, Relobj *, unsigned int,
                                                           const char *, const Shdr<32, true> &,
                                                           unsigned int, bool);
template off_t Output_section::add_input_section<64, false>(Layout *, Relobj *, unsigned int,
                                                            const char *,
                                                            const Shdr<64, false> &, unsigned int,
                                                            bool);
template off_t Output_section::add_input_section<64, true>(Layout *, Relobj *, unsigned int,
                                                           const char *, const Shdr<64, true> &,
                                                           unsigned int, bool);
template void Output_section::write_header<32, false>(const Layout *, const Stringpool *,
                                                       unsigned char *) const;
template void Output_section::write_header<32, true>(const Layout *, const Stringpool *,
                                                      unsigned char *) const;
template void Output_section::write_header<64, false>(const Layout *, const Stringpool *,
                                                       unsigned char *) const;
template void Output_section::write_header<64, true>(const Layout *, const Stringpool *,
                                                      unsigned char *) const;

}  // namespace mandrel
