// Output data, output sections and segments, the ELF headers and the output
// file.
#include "mandrel/output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "mandrel/descriptors.h"
#include "mandrel/dynobj.h"
#include "mandrel/incremental.h"
#include "mandrel/layout.h"
#include "mandrel/merge.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/reloc.h"
#include "mandrel/stringpool.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"
#include "vadeda/vadeda_file.h"

namespace mandrel {

using namespace vadeda;

// Output_data.

bool Output_data::allocated_sizes_are_fixed_ = false;

Output_data::~Output_data() = default;

void Output_data::set_final_data_size() { mandrel_unreachable(); }
uint64_t Output_data::do_load_address() const { mandrel_unreachable(); }
unsigned int Output_data::do_out_shndx() const { mandrel_unreachable(); }
void Output_data::do_set_out_shndx(unsigned int) { mandrel_unreachable(); }
void Output_data::do_set_tls_offset(uint64_t) { mandrel_unreachable(); }
uint64_t Output_data::do_tls_offset() const { mandrel_unreachable(); }
void Output_data::do_print_to_mapfile(Mapfile *) const { mandrel_unreachable(); }

int Output_data::default_alignment() {
  return default_alignment_for_size(parameters->target().get_size());
}

int Output_data::default_alignment_for_size(int size) {
  if (size == 32) return 4;
  if (size == 64) return 8;
  mandrel_unreachable();
}

// Output_section_data.

void Output_section_data::set_output_section(Output_section *os) {
  mandrel_assert(output_section_ == nullptr);
  output_section_ = os;
  do_adjust_output_section(os);
}

void Output_section_data::set_addralign(uint64_t addralign) {
  addralign_ = addralign;
  if (output_section_ != nullptr && output_section_->addralign() < addralign)
    output_section_->set_addralign(addralign);
}

unsigned int Output_section_data::do_out_shndx() const {
  mandrel_assert(output_section_ != nullptr);
  return output_section_->out_shndx();
}

bool Output_section_data::do_add_input_section(Relobj *, unsigned int) { mandrel_unreachable(); }
void Output_section_data::do_write_to_buffer(unsigned char *) { mandrel_unreachable(); }
void Output_section_data::do_print_merge_stats(const char *) { mandrel_unreachable(); }

void Output_section_data_build::set_final_data_size() {
  mandrel_assert(!is_data_size_valid() && !is_data_size_fixed());
  set_data_size(current_data_size_for_child());
}

// The simple kinds.

void Output_data_const::do_write(Output_file *of) {
  of->write(offset(), data_.data(), data_.size());
}

void Output_data_const::do_write_to_buffer(unsigned char *buffer) {
  if (!data_.empty()) std::memcpy(buffer, data_.data(), data_.size());
}

void Output_data_code_fill::do_write(Output_file *of) {
  const std::string fill = parameters->target().code_fill(static_cast<size_t>(data_size()));
  of->write(offset(), fill.data(), fill.size());
}

void Output_data_code_fill::do_write_to_buffer(unsigned char *buffer) {
  const std::string fill = parameters->target().code_fill(static_cast<size_t>(data_size()));
  if (!fill.empty()) std::memcpy(buffer, fill.data(), fill.size());
}

void Output_data_const_buffer::do_write(Output_file *of) {
  of->write(offset(), p_, static_cast<size_t>(data_size()));
}

void Output_data_const_buffer::do_write_to_buffer(unsigned char *buffer) {
  if (data_size() > 0) std::memcpy(buffer, p_, static_cast<size_t>(data_size()));
}

void Output_data_strtab::set_final_data_size() {
  strtab_->set_string_offsets();
  const size_t size = strtab_->get_strtab_size();
  mandrel_assert(size != 0);
  set_data_size(static_cast<off_t>(size));
}

void Output_data_strtab::do_write(Output_file *of) {
  const off_t size = data_size();
  // An update's output starts as a copy of its base: a table that is still
  // the base's, at the base's place, is there already.
  if (strtab_->is_following() && strtab_->followed_file_offset() == offset()) return;
  strtab_->write_to_buffer(of->get_output_view(offset(), size), static_cast<size_t>(size));
}

void Output_data_strtab::do_write_to_buffer(unsigned char *buffer) {
  strtab_->write_to_buffer(buffer, static_cast<size_t>(data_size()));
}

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
  if (object->section_is_compressed(shndx, &uncompressed_size))
    input_size = static_cast<off_t>(uncompressed_size);

  mandrel_assert(has_fixed_layout_ || !is_data_size_valid());
  const off_t offset_in_section = current_data_size_for_child();
  // Offsets and sizes are summed checked: an alignment near the top of the
  // address range or a huge section would otherwise wrap the running size
  // and every address after it.
  const uint64_t limit = size == 32 ? 0xffffffffULL : static_cast<uint64_t>(INT64_MAX);
  const uint64_t aligned =
      addralign > limit / 2 + 1
          ? 0
          : align_address(static_cast<uint64_t>(offset_in_section), addralign);
  if (addralign > limit / 2 + 1 || aligned < static_cast<uint64_t>(offset_in_section) ||
      aligned > limit || static_cast<uint64_t>(input_size) > limit - aligned) {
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
  update_flags_for_input_section(flags);
  set_entsize(entsize);
  // An incremental-mode link keeps each input section whole at an offset
  // of its own, which an update can keep; merged data would have none.
  if ((flags & SHF_MERGE) != 0 && reloc_shndx == 0 && !parameters->options().relocatable() &&
      !parameters->incremental() &&
      !object->section_is_compressed(shndx, &uncompressed_size) &&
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
    return off;
  }
  const off_t aligned_offset_in_section = static_cast<off_t>(aligned);
  set_current_data_size_for_child(aligned_offset_in_section + input_size);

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
    for (Input_section &p : input_sections_) {
      off = static_cast<off_t>(align_address(static_cast<uint64_t>(off), p.addralign()));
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
  p[10] = 4;         // address size, for every target
  // A type unit's signature and type offset are in the zeros.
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
        static_cast<off_t>(align_address(static_cast<uint64_t>(off), p.addralign()));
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
      // Linker-made data here is addressed before the section is sized:
      // local symbols of merged debugging strings take their values early.
      if (!p.is_input_section() && !p.output_section_data()->is_address_valid())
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

// Output_segment.

Output_segment::Output_segment(Elf_Word type, Elf_Word flags)
    : type_(type), flags_(type == PT_TLS ? static_cast<Elf_Word>(PF_R) : flags) {}

void Output_segment::add_output_section_to_load(Layout *, Output_section *os,
                                                Elf_Word seg_flags) {
  mandrel_assert(type_ == PT_LOAD && (os->flags() & SHF_ALLOC) != 0 && !is_max_align_known_ &&
                 os->is_large_data_section() == is_large_data_segment_);
  update_flags_for_output_section(seg_flags);
  const Output_section_order order = os->order();
  mandrel_assert(order != ORDER_INVALID);
  output_lists_[order].push_back(os);
}

void Output_segment::add_output_section_to_nonload(Output_section *os, Elf_Word seg_flags) {
  mandrel_assert(type_ != PT_LOAD && (os->flags() & SHF_ALLOC) != 0 && !is_max_align_known_);
  if (type_ != PT_TLS) update_flags_for_output_section(seg_flags);
  output_lists_[0].push_back(os);
}

void Output_segment::add_initial_output_data(Output_data *od) {
  mandrel_assert(!is_max_align_known_);
  output_lists_[0].push_front(od);
}

void Output_segment::remove_output_section(Output_section *os) {
  for (Output_data_list &l : output_lists_) {
    for (auto p = l.begin(); p != l.end(); ++p) {
      if (*p == os) {
        l.erase(p);
        return;
      }
    }
  }
  mandrel_unreachable();
}

uint64_t Output_segment::maximum_alignment() {
  if (!is_max_align_known_) {
    for (const Output_data_list &l : output_lists_)
      for (const Output_data *od : l) max_align_ = std::max(max_align_, od->addralign());
    is_max_align_known_ = true;
  }
  return max_align_;
}

static uint64_t abi_page_size() {
  const uint64_t max_page = parameters->options().max_page_size();
  return max_page != 0 ? max_page : parameters->target().abi_pagesize();
}

bool Output_segment::fixed_address_delta(uint64_t *delta) const {
  for (const Output_data_list &l : output_lists_)
    for (const Output_data *od : l)
      if (od->is_section() && od->output_section()->has_fixed_layout() &&
          od->is_address_valid()) {
        *delta = od->address() - static_cast<uint64_t>(od->offset());
        return true;
      }
  return false;
}

uint64_t Output_segment::set_section_addresses(const Target *target, Layout *layout, bool reset,
                                               uint64_t addr, unsigned int *increase_relro,
                                               bool *has_relro, off_t *poff,
                                               unsigned int *pshndx) {
  mandrel_assert(type_ == PT_LOAD);
  off_t orig_off = *poff;
  uint64_t relro_size = 0;
  off_t relro_pad = 0;

  if (parameters->options().relro() && is_first_section_relro() &&
      (!are_addresses_set_ || reset)) {
    uint64_t maxa = 0;
    bool in_tls = false;
    uint64_t size = 0;
    for (int i = 0; i <= ORDER_RELRO_LAST; ++i) {
      bool stop = false;
      for (Output_data *od : output_lists_[i]) {
        if (!od->is_section()) {
          stop = true;
          break;
        }
        Output_section *os = od->output_section();
        uint64_t align = os->addralign();
        maxa = std::max(maxa, align);
        if (os->is_section_flag_set(SHF_TLS)) {
          in_tls = true;
        } else if (in_tls) {
          align = maxa;
          in_tls = false;
        }
        if (os->is_section_flag_set(SHF_TLS) && os->type() == SHT_NOBITS) continue;
        size = align_address(size, align);
        if (os->is_address_valid()) {
          size += static_cast<uint64_t>(os->data_size());
        } else {
          os->set_address_and_file_offset(size, static_cast<off_t>(size));
          size += static_cast<uint64_t>(os->data_size());
          os->reset_address_and_file_offset();
        }
      }
      if (stop) break;
    }
    const uint64_t total = size + *increase_relro;
    uint64_t aligned = total;
    if (maxa != 0) aligned = align_address(total, maxa);
    relro_pad = static_cast<off_t>(aligned - total);
    relro_size = aligned;
    *has_relro = true;
    const uint64_t page = abi_page_size();
    const uint64_t desired = page - (aligned % page);
    uint64_t off = static_cast<uint64_t>(*poff);
    if (desired < off % page) off += page;
    off += desired - off % page;
    addr += off - static_cast<uint64_t>(orig_off);
    orig_off = static_cast<off_t>(off);
    *poff = static_cast<off_t>(off);
  }
  (void)relro_size;

  if (!reset && are_addresses_set_) {
    mandrel_assert(paddr_ == addr);
    addr = vaddr_;
  } else {
    vaddr_ = addr;
    paddr_ = addr;
    are_addresses_set_ = true;
  }

  offset_ = orig_off;
  bool in_tls = false;
  off_t off = orig_off;
  uint64_t ret = addr;
  off_t last_relro_pad_applied = 0;
  for (int i = 0; i < ORDER_MAX; ++i) {
    if (i == ORDER_RELRO_LAST) {
      off += relro_pad;
      ret += static_cast<uint64_t>(relro_pad);
      last_relro_pad_applied = relro_pad;
      if (output_lists_[i].empty()) *increase_relro += static_cast<unsigned int>(relro_pad);
    }
    ret = set_section_list_addresses(layout, reset, &output_lists_[i], ret, &off, pshndx, &in_tls);
    if (i < ORDER_SMALL_BSS) {
      filesz_ = off - orig_off;
      *poff = off;
    }
  }
  (void)last_relro_pad_applied;

  if (in_tls) {
    mandrel_assert(layout->tls_segment() != nullptr);
    const uint64_t segment_align = layout->tls_segment()->maximum_alignment();
    ret = align_address(ret, segment_align);
  }
  memsz_ = ret - addr;

  // Targets that isolate code fill the last page of an executable segment.
  if (target->isolate_execinstr() && (flags_ & PF_X) != 0) {
    const uint64_t page = abi_page_size();
    const off_t end = orig_off + filesz_;
    if (static_cast<uint64_t>(orig_off) % page == 0 && static_cast<uint64_t>(end) % page != 0) {
      const size_t fill_len = static_cast<size_t>(page - static_cast<uint64_t>(end) % page);
      std::string fill_data = target->has_code_fill() ? target->code_fill(fill_len)
                                                      : std::string(fill_len, '\0');
      Output_data_const *fill = new Output_data_const(fill_data, 0);
      fill->set_address_and_file_offset(vaddr_ + memsz_, end);
      layout->add_relax_output(fill);
      mandrel_assert(static_cast<uint64_t>(end) + fill_len == align_address(end, page));
      mandrel_assert(static_cast<uint64_t>(filesz_) == memsz_);
      filesz_ += static_cast<off_t>(fill_len);
      memsz_ += fill_len;
      ret += fill_len;
      *poff = end + static_cast<off_t>(fill_len);
    }
  }
  return ret;
}

uint64_t Output_segment::set_section_list_addresses(Layout *layout, bool reset,
                                                    Output_data_list *pdl, uint64_t startaddr,
                                                    off_t *poff, unsigned int *pshndx,
                                                    bool *in_tls) {
  const off_t startoff = *poff;
  off_t off = startoff;
  off_t maxoff = startoff;
  const char *last_placed = nullptr;
  for (Output_data *od : *pdl) {
    if (reset) od->reset_address_and_file_offset();
    if (!od->is_address_valid()) {
      uint64_t align = od->addralign();
      if (od->is_section_flag_set(SHF_TLS)) {
        if (!*in_tls) {
          Output_segment *tls = layout->tls_segment();
          mandrel_assert(tls != nullptr);
          const uint64_t segment_align = tls->maximum_alignment();
          mandrel_assert(segment_align >= align);
          align = segment_align;
          *in_tls = true;
        }
      } else if (*in_tls) {
        Output_segment *tls = layout->tls_segment();
        mandrel_assert(tls != nullptr);
        align = std::max(align, tls->maximum_alignment());
        *in_tls = false;
      }
      off = static_cast<off_t>(align_address(static_cast<uint64_t>(off), align));
      od->set_address_and_file_offset(startaddr + static_cast<uint64_t>(off - startoff), off);
      // What an update places anew must not cover what it keeps.
      if (layout->incremental_base() != nullptr && od->is_section() &&
          !od->is_section_type(SHT_NOBITS) && od->data_size() > 0 &&
          !layout->take_file_range(off, off + od->data_size()))
        mandrel_fallback("out of patch space for section %s; relink with --incremental-full",
                         od->output_section()->name());
    } else {
      const uint64_t previous = startaddr + static_cast<uint64_t>(off - startoff);
      const bool fixed = od->is_section() && od->output_section()->has_fixed_layout();
      // A section an update keeps stays where it was: what comes before
      // it must still end in front of it, at the same place in the file.
      if (fixed)
        mandrel_debug(DEBUG_INCREMENTAL, "Fixed section %s: %08lx at %08lx, follows %08lx at %08lx",
                      od->output_section()->name(), static_cast<long>(od->address()),
                      static_cast<long>(od->offset()), static_cast<long>(previous),
                      static_cast<long>(off));
      if (fixed && (od->address() < previous ||
                    static_cast<uint64_t>(od->offset()) !=
                        static_cast<uint64_t>(off) + (od->address() - previous)))
        mandrel_fallback("%s: section changed size; relink with --incremental-full",
                         last_placed != nullptr ? last_placed : od->output_section()->name());
      if (od->address() >= previous) {
        off += static_cast<off_t>(od->address() - previous);
      } else {
        if (od->is_section())
          mandrel_error("address of section '%s' moves backward from 0x%llx to 0x%llx",
                        od->output_section()->name(),
                        static_cast<unsigned long long>(previous),
                        static_cast<unsigned long long>(od->address()));
        else
          mandrel_error("dot moves backward in linker script from 0x%llx to 0x%llx",
                        static_cast<unsigned long long>(previous),
                        static_cast<unsigned long long>(od->address()));
      }
      if (!fixed) od->set_file_offset(off);
      od->finalize_data_size();
    }
    if (od->is_section()) last_placed = od->output_section()->name();
    if (parameters->incremental_update())
      mandrel_debug(DEBUG_INCREMENTAL, "set_section_list_addresses: %08lx %08lx %s",
                    static_cast<long>(off), static_cast<long>(od->data_size()),
                    od->is_section() ? od->output_section()->name() : "(special)");
    if (!od->is_section_flag_set(SHF_TLS) || !od->is_section_type(SHT_NOBITS))
      off += od->data_size();
    maxoff = std::max(maxoff, off);
    if (od->is_section()) {
      od->set_out_shndx(*pshndx);
      ++*pshndx;
    }
  }
  *poff = maxoff;
  return startaddr + static_cast<uint64_t>(maxoff - startoff);
}

void Output_segment::set_offsets_from_addresses(off_t *poff, unsigned int *pshndx,
                                                uint64_t page) {
  const uint64_t align = std::max(page, maximum_alignment());
  off_t off = *poff;
  if (align > 1) {
    const uint64_t mask = align - 1;
    uint64_t aligned = (static_cast<uint64_t>(off) & ~mask) | (vaddr_ & mask);
    if (aligned < static_cast<uint64_t>(off)) aligned += align;
    off = static_cast<off_t>(aligned);
  }
  offset_ = off;
  uint64_t next = vaddr_, filesz = 0, memsz = 0;
  for (Output_data_list &l : output_lists_) {
    for (Output_data *od : l) {
      // The headers have no address until they are placed here.
      if (!od->is_address_valid()) od->set_address(align_address(next, od->addralign()));
      const uint64_t addr = od->address();
      if (addr < vaddr_) {
        mandrel_error("section '%s' lies below the start of its segment",
                      od->is_section() ? od->output_section()->name() : "headers");
        continue;
      }
      od->set_file_offset(offset_ + static_cast<off_t>(addr - vaddr_));
      od->finalize_data_size();
      const uint64_t end = addr - vaddr_ + static_cast<uint64_t>(od->data_size());
      const bool nobits = od->is_section_type(SHT_NOBITS);
      const bool tls_nobits = nobits && od->is_section_flag_set(SHF_TLS);
      if (!nobits) filesz = std::max(filesz, end);
      if (!tls_nobits) {
        memsz = std::max(memsz, end);
        next = addr + static_cast<uint64_t>(od->data_size());
      }
      if (od->is_section()) od->set_out_shndx((*pshndx)++);
    }
  }
  filesz_ = static_cast<off_t>(filesz);
  memsz_ = memsz;
  *poff = offset_ + filesz_;
}

void Output_segment::set_offset(unsigned int increase) {
  mandrel_assert(type_ != PT_LOAD && !are_addresses_set_);
  const Output_data_list &l = output_lists_[0];
  if (l.empty()) {
    mandrel_assert(increase == 0);
    vaddr_ = paddr_ = memsz_ = 0;
    filesz_ = offset_ = 0;
    are_addresses_set_ = true;
    return;
  }
  const Output_data *first = nullptr;
  const Output_data *last_data = nullptr;
  const Output_data *last_bss = nullptr;
  for (const Output_data *od : l) {
    if (first == nullptr || od->address() < first->address() ||
        (od->address() == first->address() && od->data_size() < first->data_size()))
      first = od;
    const Output_data **plast = od->is_section_type(SHT_NOBITS) ? &last_bss : &last_data;
    if (*plast == nullptr || od->address() > (*plast)->address() ||
        (od->address() == (*plast)->address() && od->data_size() > (*plast)->data_size()))
      *plast = od;
  }
  vaddr_ = first->address();
  paddr_ = first->has_load_address() ? first->load_address() : vaddr_;
  are_addresses_set_ = true;
  offset_ = first->offset();
  filesz_ = last_data == nullptr
                ? 0
                : static_cast<off_t>(last_data->address() +
                                     static_cast<uint64_t>(last_data->data_size()) - vaddr_);
  const Output_data *last = last_bss != nullptr ? last_bss : last_data;
  memsz_ = last->address() + static_cast<uint64_t>(last->data_size()) - vaddr_;
  filesz_ += increase;
  memsz_ += increase;

  // A RELRO area ends on a page boundary unless its load segment's address
  // was fixed by the user (--section-start), which leaves no room for the
  // padding; the loader then protects only the whole pages inside it.
  if (type_ == PT_TLS) {
    const uint64_t align = maximum_alignment();
    mandrel_assert(align == 0 || vaddr_ % align == 0);
    memsz_ = align_address(memsz_, align);
  }
}

void Output_segment::set_tls_offsets() {
  mandrel_assert(type_ == PT_TLS);
  for (Output_data *od : output_lists_[0]) od->set_tls_offset(vaddr_);
}

Output_section *Output_segment::first_section() const {
  for (const Output_data_list &l : output_lists_)
    for (Output_data *od : l)
      if (od->is_section()) return od->output_section();
  mandrel_unreachable();
}

uint64_t Output_segment::first_section_load_address() const {
  const Output_section *os = first_section();
  return os->has_load_address() ? os->load_address() : os->address();
}

Output_section *Output_segment::section_with_lowest_load_address() const {
  Output_section *found = nullptr;
  uint64_t found_lma = 0;
  for_each_section([&](Output_section *os) {
    const uint64_t lma = os->has_load_address() ? os->load_address() : os->address();
    if (found == nullptr || lma < found_lma) {
      found = os;
      found_lma = lma;
    }
  });
  return found;
}

unsigned int Output_segment::output_section_count() const {
  unsigned int count = 0;
  for_each_section([&](Output_section *) { ++count; });
  return count;
}

bool Output_segment::has_any_data_sections() const {
  for (const Output_data_list &l : output_lists_)
    for (const Output_data *od : l)
      if (!od->is_section() || od->output_section()->type() != SHT_NOBITS) return true;
  return false;
}

bool Output_segment::has_dynamic_reloc() const {
  for (const Output_data_list &l : output_lists_)
    for (const Output_data *od : l)
      if (od->has_dynamic_reloc()) return true;
  return false;
}

bool Output_segment::is_first_section_relro() const {
  for (int i = 0; i < ORDER_MAX; ++i) {
    if (i == ORDER_TLS_BSS) continue;
    const Output_data_list &l = output_lists_[i];
    if (!l.empty()) {
      const Output_data *od = l.front();
      return od->is_section() && od->output_section()->is_relro();
    }
  }
  return false;
}

template <int size, bool big_endian>
void Output_segment::write_header(unsigned char *p) {
  Phdr_write<size, big_endian> ophdr(p);
  ophdr.put_p_type(type_);
  ophdr.put_p_offset(static_cast<uint64_t>(offset_));
  ophdr.put_p_vaddr(vaddr_);
  ophdr.put_p_paddr(paddr_);
  ophdr.put_p_filesz(static_cast<uint64_t>(filesz_));
  ophdr.put_p_memsz(memsz_);
  ophdr.put_p_flags(flags_);
  ophdr.put_p_align(std::max(min_p_align_, maximum_alignment()));
}

// Output_file_header.

Output_file_header::Output_file_header(const Target *target, const Symbol_table *symtab,
                                       const Output_data *segment_header)
    : target_(target), symtab_(symtab), segment_header_(segment_header) {
  set_initial_data_size(target->get_size() == 32 ? Elf_sizes<32>::ehdr_size
                                                 : Elf_sizes<64>::ehdr_size,
                        false);
}

void Output_file_header::set_final_data_size() {
  set_data_size(target_->get_size() == 32 ? Elf_sizes<32>::ehdr_size : Elf_sizes<64>::ehdr_size);
}

void Output_file_header::do_write(Output_file *of) {
  mandrel_assert(offset() == 0);
  switch (parameters->size_and_endianness()) {
    case Parameters::TARGET_32_LITTLE: do_sized_write<32, false>(of); break;
    case Parameters::TARGET_32_BIG: do_sized_write<32, true>(of); break;
    case Parameters::TARGET_64_LITTLE: do_sized_write<64, false>(of); break;
    case Parameters::TARGET_64_BIG: do_sized_write<64, true>(of); break;
    default: mandrel_unreachable();
  }
}

template <int size, bool big_endian>
void Output_file_header::do_sized_write(Output_file *of) {
  const int ehdr_size = Elf_sizes<size>::ehdr_size;
  unsigned char *view = of->get_output_view(0, ehdr_size);
  std::memset(view, 0, ehdr_size);
  view[EI_MAG0] = ELFMAG0;
  view[EI_MAG1] = ELFMAG1;
  view[EI_MAG2] = ELFMAG2;
  view[EI_MAG3] = ELFMAG3;
  view[EI_CLASS] = size == 32 ? ELFCLASS32 : ELFCLASS64;
  view[EI_DATA] = big_endian ? ELFDATA2MSB : ELFDATA2LSB;
  view[EI_VERSION] = EV_CURRENT;

  Ehdr_write<size, big_endian> oehdr(view);
  const General_options &options = parameters->options();
  Elf_Half e_type;
  if (options.relocatable())
    e_type = ET_REL;
  else if (options.output_is_position_independent())
    e_type = ET_DYN;
  else
    e_type = ET_EXEC;
  oehdr.put_e_type(e_type);
  oehdr.put_e_machine(target_->machine_code());
  oehdr.put_e_version(EV_CURRENT);
  oehdr.put_e_entry(entry<size>());
  if (segment_header_ == nullptr)
    oehdr.put_e_phoff(0);
  else
    oehdr.put_e_phoff(static_cast<uint64_t>(segment_header_->offset()));
  oehdr.put_e_shoff(static_cast<uint64_t>(section_header_->offset()));
  oehdr.put_e_flags(target_->processor_specific_flags());
  oehdr.put_e_ehsize(ehdr_size);
  if (segment_header_ == nullptr) {
    oehdr.put_e_phentsize(0);
    oehdr.put_e_phnum(0);
  } else {
    oehdr.put_e_phentsize(Elf_sizes<size>::phdr_size);
    const off_t phnum = segment_header_->data_size() / Elf_sizes<size>::phdr_size;
    oehdr.put_e_phnum(static_cast<Elf_Half>(std::min<off_t>(phnum, 0xffff)));
  }
  oehdr.put_e_shentsize(Elf_sizes<size>::shdr_size);
  const off_t shnum = section_header_->data_size() / Elf_sizes<size>::shdr_size;
  oehdr.put_e_shnum(shnum < SHN_LORESERVE ? static_cast<Elf_Half>(shnum) : 0);
  const unsigned int shstrndx = shstrtab_->out_shndx();
  oehdr.put_e_shstrndx(shstrndx < SHN_LORESERVE ? static_cast<Elf_Half>(shstrndx)
                                                : static_cast<Elf_Half>(SHN_XINDEX));
  // The target's own adjustment: the OS ABI byte when it has one.
  if (target_->osabi() != ELFOSABI_NONE) view[EI_OSABI] = target_->osabi();
  target_->adjust_elf_header(view, ehdr_size);
}

template <int size>
uint64_t Output_file_header::entry() {
  const General_options &options = parameters->options();
  const bool should_issue_warning =
      options.entry() != nullptr && !options.relocatable() && !options.shared();
  const char *entry = parameters->entry();
  if (entry == nullptr) return 0;
  Symbol *sym = symtab_->lookup(entry);
  if (sym != nullptr) {
    const Sized_symbol<size> *ssym = static_cast<const Sized_symbol<size> *>(sym);
    if (!ssym->is_defined() && should_issue_warning)
      mandrel_warning("entry symbol '%s' exists but is not defined", entry);
    return ssym->value();
  }
  // A number in place of a name is the address itself.
  char *endptr;
  errno = 0;
  const unsigned long long value = std::strtoull(entry, &endptr, 0);
  if (*entry != '\0' && *endptr == '\0' && errno == 0) {
    return size == 32 ? static_cast<uint32_t>(value) : static_cast<uint64_t>(value);
  }
  // An update on the fast path enters the symbol only where a changed
  // object names it; otherwise its definition stayed where it was.
  if (const Incremental_binary *base = symtab_->fast_path_base()) return base->base_entry_address();
  if (should_issue_warning) mandrel_warning("cannot find entry symbol '%s'", entry);
  return 0;
}

// Output_segment_headers.

Output_segment_headers::Output_segment_headers(const Segment_list &segment_list)
    : segment_list_(segment_list) {
  set_current_data_size_for_child(do_size());
}

off_t Output_segment_headers::do_size() const {
  const int size = parameters->target().get_size();
  const int phdr_size = size == 32 ? Elf_sizes<32>::phdr_size : Elf_sizes<64>::phdr_size;
  return static_cast<off_t>(segment_list_.size()) * phdr_size;
}

void Output_segment_headers::do_write(Output_file *of) {
  switch (parameters->size_and_endianness()) {
    case Parameters::TARGET_32_LITTLE: do_sized_write<32, false>(of); break;
    case Parameters::TARGET_32_BIG: do_sized_write<32, true>(of); break;
    case Parameters::TARGET_64_LITTLE: do_sized_write<64, false>(of); break;
    case Parameters::TARGET_64_BIG: do_sized_write<64, true>(of); break;
    default: mandrel_unreachable();
  }
}

template <int size, bool big_endian>
void Output_segment_headers::do_sized_write(Output_file *of) {
  const int phdr_size = Elf_sizes<size>::phdr_size;
  const off_t all_phdrs_size = static_cast<off_t>(segment_list_.size()) * phdr_size;
  mandrel_assert(all_phdrs_size == data_size());
  unsigned char *view = of->get_output_view(offset(), all_phdrs_size);
  unsigned char *v = view;
  for (Output_segment *seg : segment_list_) {
    seg->write_header<size, big_endian>(v);
    v += phdr_size;
  }
  mandrel_assert(v - view == all_phdrs_size);
}

// Output_section_headers.

Output_section_headers::Output_section_headers(const Layout *layout,
                                               const Segment_list *segment_list,
                                               const Section_list *section_list,
                                               const Section_list *unattached_section_list,
                                               const Stringpool *secnamepool,
                                               const Output_section *shstrtab_section)
    : layout_(layout), segment_list_(segment_list), section_list_(section_list),
      unattached_section_list_(unattached_section_list), secnamepool_(secnamepool),
      shstrtab_section_(shstrtab_section) {
  set_current_data_size_for_child(do_size());
}

off_t Output_section_headers::do_size() const {
  off_t count = 1;
  if (!parameters->options().relocatable()) {
    for (const Output_segment *seg : *segment_list_)
      if (seg->type() == PT_LOAD) count += seg->output_section_count();
  } else {
    for (const Output_section *os : *section_list_)
      if ((os->flags() & SHF_ALLOC) != 0) ++count;
  }
  count += static_cast<off_t>(unattached_section_list_->size());
  const int size = parameters->target().get_size();
  const int shdr_size = size == 32 ? Elf_sizes<32>::shdr_size : Elf_sizes<64>::shdr_size;
  return count * shdr_size;
}

void Output_section_headers::do_write(Output_file *of) {
  switch (parameters->size_and_endianness()) {
    case Parameters::TARGET_32_LITTLE: do_sized_write<32, false>(of); break;
    case Parameters::TARGET_32_BIG: do_sized_write<32, true>(of); break;
    case Parameters::TARGET_64_LITTLE: do_sized_write<64, false>(of); break;
    case Parameters::TARGET_64_BIG: do_sized_write<64, true>(of); break;
    default: mandrel_unreachable();
  }
}

template <int size, bool big_endian>
void Output_section_headers::do_sized_write(Output_file *of) {
  const off_t all_shdrs_size = data_size();
  unsigned char *view = of->get_output_view(offset(), all_shdrs_size);
  const int shdr_size = Elf_sizes<size>::shdr_size;
  std::memset(view, 0, shdr_size);
  {
    Shdr_write<size, big_endian> oshdr(view);
    const off_t shnum = all_shdrs_size / shdr_size;
    oshdr.put_sh_size(shnum >= SHN_LORESERVE ? static_cast<uint64_t>(shnum) : 0);
    const unsigned int shstrndx = shstrtab_section_->out_shndx();
    oshdr.put_sh_link(shstrndx >= SHN_LORESERVE ? shstrndx : 0);
    const size_t segcount = segment_list_->size();
    oshdr.put_sh_info(segcount >= 0xffff ? static_cast<Elf_Word>(segcount) : 0);
  }
  unsigned char *v = view + shdr_size;
  unsigned int shndx = 1;
  auto write_one = [&](const Output_section *os) {
    mandrel_assert(os->out_shndx() == shndx);
    os->write_header<size, big_endian>(layout_, secnamepool_, v);
    v += shdr_size;
    ++shndx;
  };
  if (!parameters->options().relocatable()) {
    for (const Output_segment *seg : *segment_list_)
      if (seg->type() == PT_LOAD) seg->for_each_section(write_one);
  } else {
    for (const Output_section *os : *section_list_)
      if ((os->flags() & SHF_ALLOC) != 0 || os->type() == SHT_GROUP) write_one(os);
  }
  for (const Output_section *os : *unattached_section_list_) {
    if (parameters->options().relocatable() && os->type() == SHT_GROUP) continue;
    write_one(os);
  }
  mandrel_assert(v - view == all_shdrs_size);
}

// Output_file.

namespace {

// The temporaries not yet in place, for the signal handler: fixed slots of
// prepared paths, so that the handler only reads and unlinks.
struct Unfinished_slot {
  volatile sig_atomic_t used;
  char path[PATH_MAX];
};
Unfinished_slot unfinished_slots[8];

extern "C" void remove_unfinished_and_die(int sig) {
  for (Unfinished_slot &slot : unfinished_slots)
    if (slot.used) ::unlink(slot.path);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void remember_unfinished(const std::string &path) {
  static bool watching = false;
  if (!watching) {
    watching = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
      struct sigaction old;
      // A signal the caller ignores stays ignored.
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction act = {};
      act.sa_handler = remove_unfinished_and_die;
      sigemptyset(&act.sa_mask);
      ::sigaction(sig, &act, nullptr);
    }
  }
  if (path.size() >= PATH_MAX) return;
  for (Unfinished_slot &slot : unfinished_slots)
    if (!slot.used) {
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.used = 1;
      return;
    }
}

void forget_unfinished(const std::string &path) {
  for (Unfinished_slot &slot : unfinished_slots)
    if (slot.used && path == slot.path) slot.used = 0;
}

// A local socket takes the output as a connection.
int connect_socket(const char *name) {
  struct sockaddr_un addr = {};
  if (std::strlen(name) >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, name);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

int Output_file::open_for_output(const char *name, int mode, std::string *temp, std::string *path) {
  temp->clear();
  *path = name;
  struct stat st;
  if (::lstat(name, &st) != 0) {
    if (errno != ENOENT) return -1;
  } else {
    if (S_ISLNK(st.st_mode)) {
      // Resolved once: from here on only what the link led to is touched.
      if (::stat(name, &st) != 0) return -1;
      if (S_ISREG(st.st_mode)) {
        char *const resolved = ::realpath(name, nullptr);
        if (resolved == nullptr) return -1;
        *path = resolved;
        std::free(resolved);
      }
    }
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
      // Written into, never replaced and never truncated.
      const int fd = S_ISSOCK(st.st_mode) ? connect_socket(name)
                                          : ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return -1;
      struct stat now;
      if (::fstat(fd, &now) != 0 || S_ISREG(now.st_mode) || S_ISDIR(now.st_mode)) {
        ::close(fd);
        errno = ENOTSUP;
        return -1;
      }
      return fd;
    }
    if (!S_ISREG(st.st_mode)) {
      errno = ENOTSUP;
      return -1;
    }
  }
  // A file: a new one beside it takes the output and is renamed over it
  // once complete, so that a failed link leaves the old file as it was.
  const size_t slash = path->rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path->substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? *path : path->substr(slash + 1);
  static unsigned int serial = 0;
  for (int attempt = 0;; ++attempt) {
    *temp = dir + "." + base + ".tmp" + std::to_string(::getpid()) + "." +
            std::to_string(serial++);
    // Through the pool, which makes room when descriptors run out; the
    // output then keeps a descriptor of its own, whose close is checked.
    const int pooled = open_descriptor(-1, temp->c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
    if (pooled >= 0) {
      remember_unfinished(*temp);
      const int fd = ::fcntl(pooled, F_DUPFD_CLOEXEC, 0);
      const int err = errno;
      release_descriptor(pooled, true);
      if (fd < 0) {
        abandon_temporary(temp);
        errno = err;
      }
      return fd;
    }
    if (errno != EEXIST || attempt > 100) {
      temp->clear();
      return -1;
    }
  }
}

void Output_file::abandon_temporary(std::string *temp) {
  if (temp->empty()) return;
  forget_unfinished(*temp);
  ::unlink(temp->c_str());
  temp->clear();
}

bool Output_file::put_in_place(std::string *temp, const std::string &path) {
  if (temp->empty()) return true;
  const bool ok = ::rename(temp->c_str(), path.c_str()) == 0;
  const int err = errno;
  if (ok) {
    forget_unfinished(*temp);
    temp->clear();
  } else {
    abandon_temporary(temp);
    errno = err;
  }
  return ok;
}

Output_file::Output_file(const char *name) : name_(name) {}

void Output_file::refuse_inputs(const Input_objects *input_objects) const {
  struct stat out;
  if (is_temporary_ || std::strcmp(name_, "-") == 0 || ::stat(name_, &out) != 0 ||
      !S_ISREG(out.st_mode))
    return;
  auto check_file = [&](const std::string &name, off_t size) {
    // The same file has the same size: only those few are looked at.
    struct stat in;
    if (size == out.st_size && ::stat(name.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
        in.st_ino == out.st_ino)
      mandrel_fatal("output file %s is also an input file", name_);
  };
  auto check = [&](const Object *obj) {
    // An archive member stands for its archive's file; an object that an
    // update takes unchanged from the base has none.
    if (obj->is_incremental()) return;
    if (Input_file *file = obj->input_file())
      check_file(file->filename(), file->file().filesize());
  };
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) check(*p);
  for (auto p = input_objects->dynobj_begin(); p != input_objects->dynobj_end(); ++p) check(*p);
  // An archive none of whose members was taken is an input all the same.
  for (const Input_objects::Archive_file &a : input_objects->archive_files())
    check_file(a.name, a.size);
}

Output_file::~Output_file() = default;

void Output_file::remove_unfinished() {
  for (Unfinished_slot &slot : unfinished_slots)
    if (slot.used) {
      ::unlink(slot.path);
      slot.used = 0;
    }
}

void Output_file::open(off_t file_size) {
  file_size_ = file_size;
  if (!is_temporary_) {
    if (std::strcmp(name_, "-") == 0) {
      o_ = STDOUT_FILENO;
    } else {
      const int mode = parameters->options().relocatable() ? 0666 : 0777;
      o_ = open_for_output(name_, mode, &temp_name_, &path_);
      if (o_ < 0) mandrel_fatal("%s: open: %s", name_, std::strerror(errno));
      // The mode the file would have had when made under its own name.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      if (!temp_name_.empty() && ::fchmod(o_, mode & ~mask) < 0)
        mandrel_fatal("%s: open: %s", name_, std::strerror(errno));
    }
  }
  map();
}

bool Output_file::open_base_file(const char *base_name, bool writable) {
  if (std::strcmp(name_, "-") == 0) return false;
  if (base_name != nullptr && std::strcmp(base_name, name_) == 0)
    mandrel_fatal("%s: incremental base and output file name are the same", base_name);
  const char *from = base_name != nullptr ? base_name : name_;
  struct stat st;
  if (::stat(from, &st) != 0) {
    mandrel_info("%s: stat: %s", from, std::strerror(errno));
    return false;
  }
  if (st.st_size == 0) {
    mandrel_info("%s: incremental base file is empty", from);
    return false;
  }
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    mandrel_info("%s: open: %s", from, std::strerror(errno));
    return false;
  }
  // The copy is written under a new name whatever the mode; a read-only
  // use simply never writes it.
  (void)writable;
  open(static_cast<off_t>(st.st_size));
  off_t done = 0;
  // The kernel copies the bytes of a file-backed image; otherwise, or where
  // it cannot, they are read into the image.
  if (!map_is_anonymous_) {
    loff_t in_off = 0, out_off = 0;
    while (done < file_size_) {
      const ssize_t n = ::copy_file_range(in, &in_off, o_, &out_off,
                                          static_cast<size_t>(file_size_ - done), 0);
      if (n <= 0) break;
      done += n;
    }
  }
  while (done < file_size_) {
    const ssize_t n = ::pread(in, base_ + done, static_cast<size_t>(file_size_ - done), done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0)
        mandrel_info("%s: read failed: %s", from, std::strerror(errno));
      else
        mandrel_info("%s: file too short: read only %lld of %lld bytes", from,
                     static_cast<long long>(done), static_cast<long long>(file_size_));
      ::close(in);
      abandon_copy();
      return false;
    }
    done += n;
  }
  ::close(in);
  is_copy_ = true;
  return true;
}

// A copy that is not used: the full link that follows starts a new one.
void Output_file::abandon_copy() {
  if (map_is_allocated_)
    std::free(base_);
  else if (map_is_anonymous_ && base_ != nullptr)
    ::munmap(base_, file_size_ > 0 ? static_cast<size_t>(file_size_) : 1);
  else
    unmap();
  base_ = nullptr;
  map_is_anonymous_ = map_is_allocated_ = is_copy_ = false;
  if (o_ > STDERR_FILENO) ::close(o_);
  o_ = -1;
  abandon_temporary(&temp_name_);
  file_size_ = 0;
}

void Output_file::map() {
  if (parameters->options().mmap_output_file() && map_no_anonymous(true)) return;
  if (!map_anonymous())
    mandrel_fatal("%s: mmap: failed to allocate %lu bytes for output file: %s", name_,
                  static_cast<unsigned long>(file_size_), std::strerror(errno));
}

bool Output_file::map_no_anonymous(bool writable) {
  if (o_ == STDOUT_FILENO || o_ == STDERR_FILENO || o_ < 0 || is_temporary_) return false;
  struct stat st;
  if (::fstat(o_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (writable && file_size_ > 0) {
    // Space is reserved before the file is mapped; where it cannot be
    // reserved at all the image is kept in memory and written at close, so
    // that a full disk is an error and not a fault while writing.
    int err;
    if (parameters->options().posix_fallocate())
      err = ::posix_fallocate(o_, 0, file_size_);
    else
      err = ::fallocate(o_, 0, 0, file_size_) == 0 ? 0 : errno;
    // No disk holds it, and no memory would either.
    if (err == ENOSPC || err == EDQUOT || err == EFBIG)
      mandrel_fatal("%s: %s", name_, std::strerror(err));
    if (err != 0) {
      if (::ftruncate(o_, 0) != 0) mandrel_fatal("%s: %s", name_, std::strerror(errno));
      return false;
    }
  }
  if (file_size_ == 0) return false;
  void *base = ::mmap(nullptr, static_cast<size_t>(file_size_),
                      PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, o_, 0);
  if (base == MAP_FAILED) return false;
  base_ = static_cast<unsigned char *>(base);
  map_is_anonymous_ = false;
  return true;
}

bool Output_file::map_anonymous() {
  const size_t size = file_size_ > 0 ? static_cast<size_t>(file_size_) : 1;
  void *base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base != MAP_FAILED) {
    base_ = static_cast<unsigned char *>(base);
    map_is_anonymous_ = true;
    return true;
  }
  // Where the address space has no room, the heap has none either.
  if (errno == ENOMEM) return false;
  base = std::calloc(1, size);
  if (base == nullptr) return false;
  base_ = static_cast<unsigned char *>(base);
  map_is_anonymous_ = true;
  map_is_allocated_ = true;
  return true;
}

void Output_file::resize(off_t file_size) {
  // An update of the same size keeps its mapping and what it has mapped in.
  if (file_size == file_size_) return;
  if (!map_is_anonymous_) {
    unmap();
    file_size_ = file_size;
    if (!map_no_anonymous(true)) mandrel_fatal("%s: mmap: %s", name_, std::strerror(errno));
  } else if (map_is_allocated_) {
    void *base = std::realloc(base_, static_cast<size_t>(file_size));
    if (base == nullptr) mandrel_nomem();
    if (file_size > file_size_)
      std::memset(static_cast<unsigned char *>(base) + file_size_, 0,
                  static_cast<size_t>(file_size - file_size_));
    base_ = static_cast<unsigned char *>(base);
    file_size_ = file_size;
  } else {
    const size_t old_size = file_size_ > 0 ? static_cast<size_t>(file_size_) : 1;
    void *base = ::mremap(base_, old_size, static_cast<size_t>(file_size), MREMAP_MAYMOVE);
    if (base == MAP_FAILED) mandrel_fatal("%s: mremap: %s", name_, std::strerror(errno));
    base_ = static_cast<unsigned char *>(base);
    file_size_ = file_size;
  }
}

void Output_file::unmap() {
  if (base_ == nullptr) return;
  if (!map_is_anonymous_) {
    if (::munmap(base_, static_cast<size_t>(file_size_)) < 0)
      mandrel_error("%s: munmap: %s", name_, std::strerror(errno));
  }
  base_ = nullptr;
}

void Output_file::map_in(off_t start, off_t size) {
#ifdef MADV_POPULATE_READ
  if (!is_copy_ || base_ == nullptr || map_is_anonymous_ || size <= 0) return;
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = reinterpret_cast<uintptr_t>(get_output_view(start, size)) & ~(page - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(base_ + start + size);
  ::madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_READ);
#else
  (void)start;
  (void)size;
#endif
}

void Output_file::write(off_t offset, const void *data, size_t len) {
  if (len == 0) return;
  std::memcpy(get_output_view(offset, static_cast<off_t>(len)), data, len);
}

void Output_file::close() {
  bool complete = true;
  if (map_is_anonymous_ && !is_temporary_ && o_ >= 0) {
    size_t bytes_to_write = static_cast<size_t>(file_size_);
    size_t offset = 0;
    int zero_writes = 0;
    while (bytes_to_write > 0) {
      const ssize_t bytes_written = ::write(o_, base_ + offset, bytes_to_write);
      if (bytes_written == 0) {
        if (++zero_writes < 3) continue;
        mandrel_error("%s: write: unexpected 0 return-value", name_);
        complete = false;
        break;
      }
      if (bytes_written < 0) {
        if (errno == EINTR) continue;
        mandrel_error("%s: write: %s", name_, std::strerror(errno));
        complete = false;
        break;
      }
      bytes_to_write -= static_cast<size_t>(bytes_written);
      offset += static_cast<size_t>(bytes_written);
    }
  }
  unmap();
  if (!is_temporary_ && o_ > STDERR_FILENO) {
    if (::close(o_) != 0) {
      mandrel_error("%s: close: %s", name_, std::strerror(errno));
      complete = false;
    }
    // A link with errors leaves the old output, unless it was asked to
    // write its output all the same; an output not wholly written never
    // takes the name.
    if (complete && (parameters->errors()->error_count() == 0 ||
                     (parameters->options_valid() && parameters->options().noinhibit_exec()))) {
      if (!put_in_place(&temp_name_, path_))
        mandrel_error("%s: rename: %s", name_, std::strerror(errno));
    } else {
      abandon_temporary(&temp_name_);
    }
  }
  o_ = -1;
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
template uint64_t Output_file_header::entry<32>();
template uint64_t Output_file_header::entry<64>();

// Output relocation records.

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(
    Symbol *gsym, unsigned int type, Output_data *od, Address address, Addend addend,
    bool is_relative, bool is_symbolless, bool use_plt_offset)
    : address_(address), local_sym_index_(GSYM_CODE), type_(type), is_relative_(is_relative),
      is_symbolless_(is_symbolless), is_section_symbol_(false), use_plt_offset_(use_plt_offset),
      shndx_(INVALID_CODE), addend_(addend) {
  mandrel_assert(type < (1u << 28));
  u1_.gsym = gsym;
  u2_.od = od;
  if (dynamic) set_needs_dynsym_index();
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(
    Symbol *gsym, unsigned int type, Relobj_type *relobj, unsigned int shndx, Address address,
    Addend addend, bool is_relative, bool is_symbolless, bool use_plt_offset)
    : address_(address), local_sym_index_(GSYM_CODE), type_(type), is_relative_(is_relative),
      is_symbolless_(is_symbolless), is_section_symbol_(false), use_plt_offset_(use_plt_offset),
      shndx_(shndx), addend_(addend) {
  mandrel_assert(type < (1u << 28) && shndx != INVALID_CODE);
  u1_.gsym = gsym;
  u2_.relobj = relobj;
  if (dynamic) set_needs_dynsym_index();
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(
    Relobj_type *relobj, unsigned int local_sym_index, unsigned int type, Output_data *od,
    Address address, Addend addend, bool is_relative, bool is_symbolless,
    bool is_section_symbol, bool use_plt_offset)
    : address_(address), local_sym_index_(local_sym_index), type_(type),
      is_relative_(is_relative), is_symbolless_(is_symbolless),
      is_section_symbol_(is_section_symbol), use_plt_offset_(use_plt_offset),
      shndx_(INVALID_CODE), addend_(addend) {
  mandrel_assert(type < (1u << 28));
  mandrel_assert(local_sym_index != GSYM_CODE && local_sym_index != INVALID_CODE);
  u1_.relobj = relobj;
  u2_.od = od;
  if (dynamic) set_needs_dynsym_index();
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(
    Relobj_type *relobj, unsigned int local_sym_index, unsigned int type, unsigned int shndx,
    Address address, Addend addend, bool is_relative, bool is_symbolless,
    bool is_section_symbol, bool use_plt_offset)
    : address_(address), local_sym_index_(local_sym_index), type_(type),
      is_relative_(is_relative), is_symbolless_(is_symbolless),
      is_section_symbol_(is_section_symbol), use_plt_offset_(use_plt_offset), shndx_(shndx),
      addend_(addend) {
  mandrel_assert(type < (1u << 28) && shndx != INVALID_CODE);
  mandrel_assert(local_sym_index != GSYM_CODE && local_sym_index != INVALID_CODE);
  u1_.relobj = relobj;
  u2_.relobj = relobj;
  if (dynamic) set_needs_dynsym_index();
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(Output_section *os,
                                                               unsigned int type,
                                                               Output_data *od, Address address,
                                                               Addend addend, bool is_relative)
    : address_(address), local_sym_index_(SECTION_CODE), type_(type), is_relative_(is_relative),
      is_symbolless_(is_relative), is_section_symbol_(true), use_plt_offset_(false),
      shndx_(INVALID_CODE), addend_(addend) {
  mandrel_assert(type < (1u << 28));
  u1_.os = os;
  u2_.od = od;
  if (dynamic)
    set_needs_dynsym_index();
  else
    os->set_needs_symtab_index();
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(
    Output_section *os, unsigned int type, Relobj_type *relobj, unsigned int shndx,
    Address address, Addend addend, bool is_relative)
    : address_(address), local_sym_index_(SECTION_CODE), type_(type), is_relative_(is_relative),
      is_symbolless_(is_relative), is_section_symbol_(true), use_plt_offset_(false),
      shndx_(shndx), addend_(addend) {
  mandrel_assert(type < (1u << 28) && shndx != INVALID_CODE);
  u1_.os = os;
  u2_.relobj = relobj;
  if (dynamic)
    set_needs_dynsym_index();
  else
    os->set_needs_symtab_index();
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(unsigned int type,
                                                               Output_data *od, Address address,
                                                               Addend addend, bool is_relative)
    : address_(address), local_sym_index_(0), type_(type), is_relative_(is_relative),
      is_symbolless_(false), is_section_symbol_(false), use_plt_offset_(false),
      shndx_(INVALID_CODE), addend_(addend) {
  mandrel_assert(type < (1u << 28));
  u1_.gsym = nullptr;
  u2_.od = od;
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(unsigned int type,
                                                               Relobj_type *relobj,
                                                               unsigned int shndx,
                                                               Address address, Addend addend,
                                                               bool is_relative)
    : address_(address), local_sym_index_(0), type_(type), is_relative_(is_relative),
      is_symbolless_(false), is_section_symbol_(false), use_plt_offset_(false), shndx_(shndx),
      addend_(addend) {
  mandrel_assert(type < (1u << 28) && shndx != INVALID_CODE);
  u1_.gsym = nullptr;
  u2_.relobj = relobj;
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(unsigned int type, void *arg,
                                                               Output_data *od, Address address,
                                                               Addend addend)
    : address_(address), local_sym_index_(TARGET_CODE), type_(type), is_relative_(false),
      is_symbolless_(false), is_section_symbol_(false), use_plt_offset_(false),
      shndx_(INVALID_CODE), addend_(addend) {
  mandrel_assert(type < (1u << 28));
  u1_.arg = arg;
  u2_.od = od;
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(unsigned int type, void *arg,
                                                               Relobj_type *relobj,
                                                               unsigned int shndx,
                                                               Address address, Addend addend)
    : address_(address), local_sym_index_(TARGET_CODE), type_(type), is_relative_(false),
      is_symbolless_(false), is_section_symbol_(false), use_plt_offset_(false), shndx_(shndx),
      addend_(addend) {
  mandrel_assert(type < (1u << 28) && shndx != INVALID_CODE);
  u1_.arg = arg;
  u2_.relobj = relobj;
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_reloc<sh_type, dynamic, size, big_endian>::set_needs_dynsym_index() {
  if (is_symbolless_) return;
  switch (local_sym_index_) {
    case 0:
    case TARGET_CODE:
      return;
    case INVALID_CODE:
      mandrel_unreachable();
    case GSYM_CODE:
      u1_.gsym->set_needs_dynsym_entry();
      return;
    case SECTION_CODE:
      u1_.os->set_needs_dynsym_index();
      return;
    default: {
      Relobj_type *relobj = u1_.relobj;
      mandrel_assert(relobj != nullptr);
      if (is_section_symbol_) {
        Output_section *os = relobj->output_section(local_sym_index_);
        mandrel_assert(os != nullptr);
        os->set_needs_dynsym_index();
      } else {
        static_cast<Sized_relobj_file<size, big_endian> *>(relobj)->set_needs_output_dynsym_entry(
            local_sym_index_);
      }
      return;
    }
  }
}

template <int sh_type, bool dynamic, int size, bool big_endian>
unsigned int Output_reloc<sh_type, dynamic, size, big_endian>::get_symbol_index() const {
  if (is_symbolless_ || local_sym_index_ == 0) return 0;
  unsigned int index;
  switch (local_sym_index_) {
    case INVALID_CODE:
      mandrel_unreachable();
    case TARGET_CODE:
      index = parameters->target().reloc_symbol_index(u1_.arg, type_);
      break;
    case SECTION_CODE:
      index = dynamic ? u1_.os->dynsym_index() : u1_.os->symtab_index();
      break;
    case GSYM_CODE:
      if (u1_.gsym == nullptr)
        index = 0;
      else
        index = dynamic ? u1_.gsym->dynsym_index() : u1_.gsym->symtab_index();
      break;
    default: {
      Relobj_type *relobj = u1_.relobj;
      mandrel_assert(relobj != nullptr);
      if (!is_section_symbol_) {
        auto *f = static_cast<Sized_relobj_file<size, big_endian> *>(relobj);
        index = dynamic ? f->dynsym_index(local_sym_index_) : f->symtab_index(local_sym_index_);
      } else {
        Output_section *os = relobj->output_section(local_sym_index_);
        mandrel_assert(os != nullptr);
        index = dynamic ? os->dynsym_index() : os->symtab_index();
      }
      break;
    }
  }
  mandrel_assert(index != -1U);
  return index;
}

template <int sh_type, bool dynamic, int size, bool big_endian>
typename Output_reloc<sh_type, dynamic, size, big_endian>::Address
Output_reloc<sh_type, dynamic, size, big_endian>::get_address() const {
  if (shndx_ == INVALID_CODE) {
    if (u2_.od == nullptr) return address_;
    return static_cast<Address>(u2_.od->address()) + address_;
  }
  Relobj_type *relobj = u2_.relobj;
  Output_section *os = relobj->output_section(shndx_);
  mandrel_assert(os != nullptr);
  const Address off = relobj->get_output_section_offset(shndx_);
  if (off != Relobj_type::invalid_address)
    return static_cast<Address>(os->address()) + off + address_;
  const uint64_t a = os->output_address(relobj, shndx_, address_);
  mandrel_assert(a != ::mandrel::invalid_address);
  return static_cast<Address>(a);
}

template <int sh_type, bool dynamic, int size, bool big_endian>
typename Output_reloc<sh_type, dynamic, size, big_endian>::Address
Output_reloc<sh_type, dynamic, size, big_endian>::symbol_value(Addend addend) const {
  if (local_sym_index_ == GSYM_CODE) {
    const Symbol *gsym = u1_.gsym;
    if (use_plt_offset_ && gsym->has_plt_offset())
      return static_cast<Address>(parameters->target().plt_address_for_global(gsym));
    return static_cast<const Sized_symbol<size> *>(gsym)->value() + addend;
  }
  if (local_sym_index_ == SECTION_CODE) {
    mandrel_assert(!use_plt_offset_);
    return static_cast<Address>(u1_.os->address()) + addend;
  }
  mandrel_assert(local_sym_index_ != 0 && local_sym_index_ != TARGET_CODE &&
                 local_sym_index_ != INVALID_CODE && !is_section_symbol_);
  Relobj_type *relobj = u1_.relobj;
  mandrel_assert(relobj != nullptr);
  if (use_plt_offset_)
    return static_cast<Address>(
        parameters->target().plt_address_for_local(relobj, local_sym_index_));
  return static_cast<Address>(relobj->local_symbol_value(local_sym_index_, addend));
}

template <int sh_type, bool dynamic, int size, bool big_endian>
typename Output_reloc<sh_type, dynamic, size, big_endian>::Address
Output_reloc<sh_type, dynamic, size, big_endian>::local_section_offset(Addend addend) const {
  mandrel_assert(is_local_section_symbol());
  Relobj_type *relobj = u1_.relobj;
  const unsigned int lsi = local_sym_index_;
  Output_section *os = relobj->output_section(lsi);
  mandrel_assert(os != nullptr);
  const Address off = relobj->get_output_section_offset(lsi);
  if (off != Relobj_type::invalid_address) return off + addend;
  // Merged contents: the place of the piece, relative to the output
  // section that the entry's symbol stands for.
  const uint64_t a = os->output_address(relobj, lsi, addend);
  mandrel_assert(a != ::mandrel::invalid_address);
  return static_cast<Address>(a - os->address());
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_reloc<sh_type, dynamic, size, big_endian>::write(unsigned char *pov) const {
  vadeda::Rela_write<size, big_endian> w(pov);
  w.put_r_offset(get_address());
  w.put_r_info(vadeda::elf_r_info<size>(get_symbol_index(), type_));
  if constexpr (sh_type == vadeda::SHT_RELA) {
    Addend addend = addend_;
    if (is_target_specific())
      addend = static_cast<Addend>(parameters->target().reloc_addend(u1_.arg, type_, addend_));
    else if (is_symbolless_)
      addend = symbol_value(addend_);
    else if (is_local_section_symbol())
      addend = local_section_offset(addend_);
    w.put_r_addend(static_cast<typename vadeda::Elf_types<size>::Elf_Swxword>(addend));
  }
}

template <int sh_type, bool dynamic, int size, bool big_endian>
int Output_reloc<sh_type, dynamic, size, big_endian>::compare(const Output_reloc &r2) const {
  if (is_relative_ != r2.is_relative_) return is_relative_ ? -1 : 1;
  if (!is_relative_) {
    const unsigned int i1 = get_symbol_index();
    const unsigned int i2 = r2.get_symbol_index();
    if (i1 != i2) return i1 < i2 ? -1 : 1;
  }
  const int64_t a1 = static_cast<int64_t>(static_cast<uint64_t>(get_address()));
  const int64_t a2 = static_cast<int64_t>(static_cast<uint64_t>(r2.get_address()));
  if (a1 != a2) return a1 < a2 ? -1 : 1;
  if (type_ != r2.type_) return type_ < r2.type_ ? -1 : 1;
  return 0;
}

// Relocation sections.

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::add(Output_data *od,
                                                                const Output_reloc_type &reloc) {
  if constexpr (sh_type == vadeda::SHT_REL) mandrel_assert(reloc.addend() == 0);
  relocs_.push_back(reloc);
  set_current_data_size(static_cast<off_t>(relocs_.size()) * reloc_size);
  if (dynamic) od->add_dynamic_reloc();
  if (reloc.is_relative()) bump_relative_reloc_count();
  if (Relobj_type *relobj = reloc.get_relobj())
    relobj->add_dyn_reloc(static_cast<unsigned int>(relocs_.size() - 1));
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::check_generic(uint64_t address,
                                                                          uint64_t addend) const {
  if (sh_type == vadeda::SHT_REL) mandrel_assert(addend == 0);
  if (size == 32) mandrel_assert(address <= 0xffffffffULL && addend <= 0xffffffffULL);
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::add_global_generic(
    Symbol *gsym, unsigned int type, Output_data *od, uint64_t address, uint64_t addend) {
  check_generic(address, addend);
  add_global(gsym, type, od, static_cast<Address>(address), static_cast<Addend>(addend));
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::add_global_generic(
    Symbol *gsym, unsigned int type, Output_data *od, Relobj *relobj, unsigned int shndx,
    uint64_t address, uint64_t addend) {
  check_generic(address, addend);
  add_global(gsym, type, od, static_cast<Relobj_type *>(relobj), shndx,
             static_cast<Address>(address), static_cast<Addend>(addend));
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::add_local_generic(
    Relobj *relobj, unsigned int local_sym_index, unsigned int type, Output_data *od,
    uint64_t address, uint64_t addend) {
  check_generic(address, addend);
  add_local(static_cast<Relobj_type *>(relobj), local_sym_index, type, od,
            static_cast<Address>(address), static_cast<Addend>(addend));
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::add_local_generic(
    Relobj *relobj, unsigned int local_sym_index, unsigned int type, Output_data *od,
    unsigned int shndx, uint64_t address, uint64_t addend) {
  check_generic(address, addend);
  add_local(static_cast<Relobj_type *>(relobj), local_sym_index, type, od, shndx,
            static_cast<Address>(address), static_cast<Addend>(addend));
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::add_output_section_generic(
    Output_section *os, unsigned int type, Output_data *od, uint64_t address, uint64_t addend) {
  check_generic(address, addend);
  add_output_section(os, type, od, static_cast<Address>(address), static_cast<Addend>(addend));
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::add_output_section_generic(
    Output_section *os, unsigned int type, Output_data *od, Relobj *relobj, unsigned int shndx,
    uint64_t address, uint64_t addend) {
  check_generic(address, addend);
  add(od, Output_reloc_type(os, type, static_cast<Relobj_type *>(relobj), shndx,
                            static_cast<Address>(address), static_cast<Addend>(addend), false));
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::do_write(Output_file *of) {
  const off_t off = offset();
  const off_t oview_size = data_size();
  unsigned char *const oview = of->get_output_view(off, oview_size);
  if (sort_relocs()) {
    mandrel_assert(dynamic);
    // Each record's sort key (sort_before's order) is computed once: its
    // address and symbol index take calls through the output sections.
    struct Key {
      bool not_relative;
      unsigned int symbol;
      int64_t address;
      unsigned int type;
      Addend addend;
      size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(relocs_.size());
    for (size_t i = 0; i < relocs_.size(); ++i) {
      const Output_reloc_type &r = relocs_[i];
      keys.push_back(Key{!r.is_relative(), r.is_relative() ? 0 : r.get_symbol_index(),
                         static_cast<int64_t>(static_cast<uint64_t>(r.get_address())), r.type(),
                         sh_type == vadeda::SHT_RELA ? r.addend() : Addend(0), i});
    }
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
      if (a.not_relative != b.not_relative) return b.not_relative;
      if (a.symbol != b.symbol) return a.symbol < b.symbol;
      if (a.address != b.address) return a.address < b.address;
      if (a.type != b.type) return a.type < b.type;
      if (a.addend != b.addend) return a.addend < b.addend;
      return a.index < b.index;
    });
    std::vector<Output_reloc_type> sorted;
    sorted.reserve(relocs_.size());
    for (const Key &k : keys) sorted.push_back(relocs_[k.index]);
    relocs_.swap(sorted);
  }
  unsigned char *pov = oview;
  for (const Output_reloc_type &r : relocs_) {
    r.write(pov);
    pov += reloc_size;
  }
  mandrel_assert(pov - oview == oview_size);
  of->write_output_view(off, oview_size, oview);
  relocs_.clear();
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::do_adjust_output_section(
    Output_section *os) {
  os->set_entsize(reloc_size);
  if (dynamic) {
    if (!parameters->doing_static_link()) os->set_should_link_to_dynsym();
  } else {
    os->set_should_link_to_symtab();
  }
}

#define MANDREL_OUTPUT_RELOC(sh_type, dynamic, size, big_endian)                               \
  template class Output_reloc<sh_type, dynamic, size, big_endian>;                            \
  template class Output_data_reloc<sh_type, dynamic, size, big_endian>;
#define MANDREL_OUTPUT_RELOC_ALL(sh_type, dynamic) \
  MANDREL_OUTPUT_RELOC(sh_type, dynamic, 32, false) \
  MANDREL_OUTPUT_RELOC(sh_type, dynamic, 32, true)  \
  MANDREL_OUTPUT_RELOC(sh_type, dynamic, 64, false) \
  MANDREL_OUTPUT_RELOC(sh_type, dynamic, 64, true)
MANDREL_OUTPUT_RELOC_ALL(vadeda::SHT_REL, true)
MANDREL_OUTPUT_RELOC_ALL(vadeda::SHT_REL, false)
MANDREL_OUTPUT_RELOC_ALL(vadeda::SHT_RELA, true)
MANDREL_OUTPUT_RELOC_ALL(vadeda::SHT_RELA, false)
#undef MANDREL_OUTPUT_RELOC_ALL
#undef MANDREL_OUTPUT_RELOC

// The global offset table.

template <int got_size, bool big_endian>
unsigned int Output_data_got<got_size, big_endian>::allocate_slots(unsigned int count) {
  const off_t off = free_list_.allocate(count * entry_size, entry_size, 0);
  if (off == -1) mandrel_fallback("out of patch space (GOT); relink with --incremental-full");
  const unsigned int i = static_cast<unsigned int>(off / entry_size);
  mandrel_assert(i + count <= entries_.size());
  return i;
}

template <int got_size, bool big_endian>
unsigned int Output_data_got<got_size, big_endian>::add_got_entry(Got_entry got_entry) {
  if (is_data_size_fixed()) {
    const unsigned int i = allocate_slots(1);
    entries_[i] = got_entry;
    return got_offset(i);
  }
  entries_.push_back(got_entry);
  set_got_size();
  return last_got_offset();
}

template <int got_size, bool big_endian>
unsigned int Output_data_got<got_size, big_endian>::add_got_entry_pair(Got_entry e1,
                                                                       Got_entry e2) {
  if (is_data_size_fixed()) {
    const unsigned int i = allocate_slots(2);
    entries_[i] = e1;
    entries_[i + 1] = e2;
    return got_offset(i);
  }
  entries_.push_back(e1);
  entries_.push_back(e2);
  set_got_size();
  return last_got_offset() - entry_size;
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::reserve_local(unsigned int i, Relobj *object,
                                                          unsigned int sym_index,
                                                          unsigned int got_type) {
  reserve_slot(i);
  object->set_local_got_offset(sym_index, got_type, got_offset(i));
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::reserve_global(unsigned int i, Symbol *gsym,
                                                           unsigned int got_type) {
  reserve_slot(i);
  gsym->set_got_offset(got_type, got_offset(i));
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::replace_got_entry(unsigned int i,
                                                              Got_entry got_entry) {
  mandrel_assert(i < entries_.size());
  entries_[i] = got_entry;
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::do_reserve_slot(unsigned int i) {
  mandrel_assert(is_data_size_fixed() && i < entries_.size());
  free_list_.remove(static_cast<off_t>(got_offset(i)), static_cast<off_t>(got_offset(i + 1)));
}

template <int got_size, bool big_endian>
bool Output_data_got<got_size, big_endian>::add_global(Symbol *gsym, unsigned int got_type) {
  if (gsym->has_got_offset(got_type)) return false;
  gsym->set_got_offset(got_type, add_got_entry(Got_entry(gsym, false)));
  return true;
}

template <int got_size, bool big_endian>
bool Output_data_got<got_size, big_endian>::add_global_plt(Symbol *gsym, unsigned int got_type) {
  if (gsym->has_got_offset(got_type)) return false;
  gsym->set_got_offset(got_type, add_got_entry(Got_entry(gsym, true)));
  return true;
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::add_global_with_rel(
    Symbol *gsym, unsigned int got_type, Output_data_reloc_generic *rel_dyn, unsigned int r_type) {
  if (gsym->has_got_offset(got_type)) return;
  const unsigned int got_offset = add_got_entry(Got_entry());
  gsym->set_got_offset(got_type, got_offset);
  rel_dyn->add_global_generic(gsym, r_type, this, got_offset, 0);
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::add_global_pair_with_rel(
    Symbol *gsym, unsigned int got_type, Output_data_reloc_generic *rel_dyn,
    unsigned int r_type_1, unsigned int r_type_2) {
  if (gsym->has_got_offset(got_type)) return;
  const unsigned int got_offset = add_got_entry_pair(Got_entry(), Got_entry());
  gsym->set_got_offset(got_type, got_offset);
  rel_dyn->add_global_generic(gsym, r_type_1, this, got_offset, 0);
  if (r_type_2 != 0) rel_dyn->add_global_generic(gsym, r_type_2, this, got_offset + entry_size, 0);
}

template <int got_size, bool big_endian>
bool Output_data_got<got_size, big_endian>::add_local(Relobj *object, unsigned int sym_index,
                                                      unsigned int got_type, uint64_t addend) {
  if (object->local_has_got_offset(sym_index, got_type, addend)) return false;
  const unsigned int got_offset = add_got_entry(Got_entry(object, sym_index, false, addend));
  object->set_local_got_offset(sym_index, got_type, got_offset, addend);
  return true;
}

template <int got_size, bool big_endian>
bool Output_data_got<got_size, big_endian>::add_local_plt(Relobj *object, unsigned int sym_index,
                                                          unsigned int got_type) {
  if (object->local_has_got_offset(sym_index, got_type)) return false;
  const unsigned int got_offset = add_got_entry(Got_entry(object, sym_index, true));
  object->set_local_got_offset(sym_index, got_type, got_offset);
  return true;
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::add_local_with_rel(
    Relobj *object, unsigned int sym_index, unsigned int got_type,
    Output_data_reloc_generic *rel_dyn, unsigned int r_type, uint64_t addend) {
  if (object->local_has_got_offset(sym_index, got_type, addend)) return;
  const unsigned int got_offset = add_got_entry(Got_entry());
  object->set_local_got_offset(sym_index, got_type, got_offset, addend);
  rel_dyn->add_local_generic(object, sym_index, r_type, this, got_offset, addend);
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::add_local_pair_with_rel(
    Relobj *object, unsigned int sym_index, unsigned int shndx, unsigned int got_type,
    Output_data_reloc_generic *rel_dyn, unsigned int r_type, uint64_t addend) {
  if (object->local_has_got_offset(sym_index, got_type, addend)) return;
  const unsigned int got_offset =
      add_got_entry_pair(Got_entry(), Got_entry(object, sym_index, false, addend));
  object->set_local_got_offset(sym_index, got_type, got_offset, addend);
  Output_section *os = object->output_section(shndx);
  rel_dyn->add_output_section_generic(os, r_type, this, got_offset, addend);
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::add_local_tls_pair(
    Relobj *object, unsigned int sym_index, unsigned int got_type,
    Output_data_reloc_generic *rel_dyn, unsigned int r_type) {
  if (object->local_has_got_offset(sym_index, got_type)) return;
  const unsigned int got_offset =
      add_got_entry_pair(Got_entry(), Got_entry(object, sym_index, true));
  object->set_local_got_offset(sym_index, got_type, got_offset);
  rel_dyn->add_local_generic(object, 0, r_type, this, got_offset, 0);
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::Got_entry::write(unsigned int got_indx,
                                                             unsigned char *pov) const {
  Valtype val = 0;
  const Target &target = parameters->target();
  switch (local_sym_index_) {
    case CONSTANT_CODE:
    case RESERVED_CODE:
      val = u_.constant;
      break;
    case GSYM_CODE: {
      Symbol *gsym = u_.gsym;
      if (use_plt_or_tls_offset_ && gsym->has_plt_offset()) {
        val = static_cast<Valtype>(target.plt_address_for_global(gsym));
      } else {
        uint64_t v;
        if (target.get_size() == 32)
          v = static_cast<Sized_symbol<32> *>(gsym)->value();
        else
          v = static_cast<Sized_symbol<64> *>(gsym)->value();
        if (got_size == 32) mandrel_assert(v <= 0xffffffffULL);
        // A negative TLS offset wraps within the word.
        if (use_plt_or_tls_offset_ && gsym->type() == vadeda::STT_TLS)
          v += target.tls_offset_for_global(gsym, got_indx);
        val = static_cast<Valtype>(v);
      }
      break;
    }
    default: {
      const Relobj *object = u_.object;
      const unsigned int lsi = local_sym_index_;
      const bool is_tls = object->local_is_tls(lsi);
      if (use_plt_or_tls_offset_ && !is_tls) {
        val = static_cast<Valtype>(target.plt_address_for_local(object, lsi));
      } else {
        uint64_t v = object->local_symbol_value(lsi, addend_);
        if (got_size == 32) mandrel_assert(v <= 0xffffffffULL);
        if (use_plt_or_tls_offset_ && is_tls) v += target.tls_offset_for_local(object, lsi, got_indx);
        val = static_cast<Valtype>(v);
      }
      break;
    }
  }
  vadeda::Swap_unaligned<got_size, big_endian>::writeval(pov, val);
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::do_write(Output_file *of) {
  const off_t off = offset();
  const off_t oview_size = data_size();
  unsigned char *const oview = of->get_output_view(off, oview_size);
  unsigned char *pov = oview;
  // An update's reserved slots keep the previous output's words.
  const bool keep_reserved = is_data_size_fixed();
  for (unsigned int i = 0; i < entries_.size(); ++i) {
    if (!keep_reserved || !entries_[i].is_reserved()) entries_[i].write(i, pov);
    pov += entry_size;
  }
  mandrel_assert(pov - oview == oview_size);
  of->write_output_view(off, oview_size, oview);
  entries_.clear();
}

template class Output_data_got<32, false>;
template class Output_data_got<32, true>;
template class Output_data_got<64, false>;
template class Output_data_got<64, true>;

// Relocatable output: kept relocations, groups, extended indexes.

template <int sh_type, int size, bool big_endian>
void Output_relocatable_relocs<sh_type, size, big_endian>::set_final_data_size() {
  const off_t entsize = sh_type == SHT_REL ? Elf_sizes<size>::rel_size
                                           : Elf_sizes<size>::rela_size;
  set_data_size(static_cast<off_t>(rr_->output_reloc_count()) * entsize);
}

#define MANDREL_OUTPUT_RELOCATABLE_RELOCS(size, big_endian)               \
  template class Output_relocatable_relocs<SHT_REL, size, big_endian>;    \
  template class Output_relocatable_relocs<SHT_RELA, size, big_endian>;
MANDREL_OUTPUT_RELOCATABLE_RELOCS(32, false)
MANDREL_OUTPUT_RELOCATABLE_RELOCS(32, true)
MANDREL_OUTPUT_RELOCATABLE_RELOCS(64, false)
MANDREL_OUTPUT_RELOCATABLE_RELOCS(64, true)
#undef MANDREL_OUTPUT_RELOCATABLE_RELOCS

template <int size, bool big_endian>
Output_data_group<size, big_endian>::Output_data_group(
    Sized_relobj_file<size, big_endian> *relobj, size_t entry_count, Elf_Word flags,
    std::vector<unsigned int> *input_shndxes)
    // The flag word and the members kept (a member out of range was
    // reported and left out, so the input's count can be larger).
    : Output_section_data(
          static_cast<off_t>(std::min(entry_count, input_shndxes->size() + 1)) * 4, 4, false),
      relobj_(relobj), flags_(flags) {
  input_shndxes_.swap(*input_shndxes);
}

template <int size, bool big_endian>
void Output_data_group<size, big_endian>::set_final_data_size() {
  set_data_size(static_cast<off_t>(input_shndxes_.size() + 1) * 4);
}

template <int size, bool big_endian>
void Output_data_group<size, big_endian>::do_write(Output_file *of) {
  const off_t off = offset();
  const off_t oview_size = data_size();
  unsigned char *const oview = of->get_output_view(off, oview_size);
  unsigned char *pov = oview;
  Swap<32, big_endian>::writeval(pov, flags_);
  pov += 4;
  for (unsigned int shndx : input_shndxes_) {
    Output_section *os = relobj_->output_section(shndx);
    unsigned int out = 0;
    if (os != nullptr)
      out = os->out_shndx();
    else
      relobj_->error("section group retained but group element discarded");
    Swap<32, big_endian>::writeval(pov, out);
    pov += 4;
  }
  mandrel_assert(pov - oview == oview_size);
  of->write_output_view(off, oview_size, oview);
  input_shndxes_.clear();
}

template class Output_data_group<32, false>;
template class Output_data_group<32, true>;
template class Output_data_group<64, false>;
template class Output_data_group<64, true>;

void Output_symtab_xindex::do_write(Output_file *of) {
  const off_t off = offset();
  const off_t oview_size = data_size();
  unsigned char *const oview = of->get_output_view(off, oview_size);
  std::memset(oview, 0, static_cast<size_t>(oview_size));
  const bool big_endian = parameters->target().is_big_endian();
  for (const auto &entry : entries_) {
    mandrel_assert(static_cast<off_t>(entry.first) < oview_size / 4);
    unsigned char *p = oview + static_cast<size_t>(entry.first) * 4;
    if (big_endian)
      Swap<32, true>::writeval(p, entry.second);
    else
      Swap<32, false>::writeval(p, entry.second);
  }
  of->write_output_view(off, oview_size, oview);
  entries_.clear();
}

}  // namespace mandrel
