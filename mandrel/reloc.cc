// The relocation tasks and the operations of relocatable objects that they
// run: reading the relocation sections, handing them to the target's walk
// and scan, and at the end reading the sections straight into the output
// and applying their relocations in place.
#include "mandrel/reloc.h"

#include <algorithm>
#include <cstring>

#include "mandrel/errors.h"
#include "mandrel/icf.h"
#include "mandrel/incremental.h"
#include "mandrel/layout.h"
#include "mandrel/mandrel.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target-reloc.h"
#include "mandrel/target.h"

namespace mandrel {

// Read_relocs.

Task_token *Read_relocs::is_runnable() {
  if (object_->is_locked()) return object_->token();
  return nullptr;
}

void Read_relocs::locks(Task_locker *tl) { tl->add(this, object_->token()); }

void Read_relocs::run(Workqueue *workqueue) {
  Read_relocs_data *rd = new Read_relocs_data;
  object_->read_relocs(rd);
  object_->set_relocs_data(rd);
  object_->release();
  const General_options &options = parameters->options();
  if (options.gc_sections() || options.icf_enabled())
    workqueue->queue_next(
        new Gc_process_relocs(symtab_, layout_, object_, rd, this_blocker_, next_blocker_));
  else
    workqueue->queue_next(
        new Scan_relocs(symtab_, layout_, object_, rd, this_blocker_, next_blocker_));
}

std::string Read_relocs::get_name() const { return "Read_relocs " + object_->name(); }

// Gc_process_relocs.

Gc_process_relocs::~Gc_process_relocs() { delete this_blocker_; }

Task_token *Gc_process_relocs::is_runnable() {
  if (this_blocker_ != nullptr && this_blocker_->is_blocked()) return this_blocker_;
  if (object_->is_locked()) return object_->token();
  return nullptr;
}

void Gc_process_relocs::locks(Task_locker *tl) {
  tl->add(this, object_->token());
  tl->add(this, next_blocker_);
}

void Gc_process_relocs::run(Workqueue *) {
  object_->gc_process_relocs(symtab_, layout_, rd_);
  object_->release();
}

std::string Gc_process_relocs::get_name() const { return "Gc_process_relocs " + object_->name(); }

// Scan_relocs.

Scan_relocs::~Scan_relocs() { delete this_blocker_; }

Task_token *Scan_relocs::is_runnable() {
  if (this_blocker_ != nullptr && this_blocker_->is_blocked()) return this_blocker_;
  if (object_->is_locked()) return object_->token();
  return nullptr;
}

void Scan_relocs::locks(Task_locker *tl) {
  tl->add(this, object_->token());
  tl->add(this, next_blocker_);
}

void Scan_relocs::run(Workqueue *) {
  object_->scan_relocs(symtab_, layout_, rd_);
  // The record's remaining views go with it.
  delete rd_;
  rd_ = nullptr;
  object_->set_relocs_data(nullptr);
  object_->release();
}

std::string Scan_relocs::get_name() const { return "Scan_relocs " + object_->name(); }

// Relocate_task.

Task_token *Relocate_task::is_runnable() {
  if (object_->relocs_must_follow_section_writes() && output_sections_blocker_->is_blocked())
    return output_sections_blocker_;
  if (object_->is_locked()) return object_->token();
  return nullptr;
}

void Relocate_task::locks(Task_locker *tl) {
  if (input_sections_blocker_ != nullptr) tl->add(this, input_sections_blocker_);
  tl->add(this, final_blocker_);
  tl->add(this, object_->token());
}

void Relocate_task::run(Workqueue *) {
  object_->relocate(symtab_, layout_, of_);
  // An object an update reuses has no file.
  if (!object_->is_incremental()) object_->input_file()->file().clear_view_cache_marks();
  object_->release();
}

std::string Relocate_task::get_name() const { return "Relocate_task " + object_->name(); }

// The passes that make the tasks.

void queue_relocation_scan_tasks(const General_options &, const Input_objects *input_objects,
                                 Symbol_table *symtab, Layout *layout, Workqueue *workqueue,
                                 Task_token **pblocker) {
  // Reading may run in any order; each object's scan waits for the one
  // before, so scans follow input order.  The step after the pass waits
  // for the last object's token.
  Task_token *this_blocker = *pblocker;
  const General_options &options = parameters->options();
  // The walk before the middle step records the text sections' relocations
  // for folding.
  if (Icf *icf = symtab->icf(); icf != nullptr && !icf->is_icf_ready())
    icf->reserve_records(input_objects);
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    Task_token *next_blocker = new Task_token(true);
    next_blocker->add_blocker();
    // Under collection or folding the relocations were read and walked
    // before the middle step: only the scan is left.
    Read_relocs_data *rd = (*p)->get_relocs_data();
    if ((options.gc_sections() || options.icf_enabled()) && rd != nullptr)
      workqueue->queue(new Scan_relocs(symtab, layout, *p, rd, this_blocker, next_blocker));
    else
      workqueue->queue(new Read_relocs(symtab, layout, *p, this_blocker, next_blocker));
    this_blocker = next_blocker;
  }
  *pblocker = this_blocker;
}

void queue_relocate_tasks(const General_options &, const Input_objects *input_objects,
                          Symbol_table *symtab, Layout *layout, Workqueue *workqueue,
                          Output_file *of, Task_token *output_sections_blocker,
                          Task_token *input_sections_blocker, Task_token *final_blocker) {
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p)
    workqueue->queue(new Relocate_task(symtab, layout, *p, of, input_sections_blocker,
                                       output_sections_blocker, final_blocker));
}

// Reading and scanning an object's relocations.

// Checks a relocation section's link to the symbol table, its entry size
// and its size.  Reading reports what it refuses; relocating refuses the
// same sections without a second message for one fault.  The data section
// index comes back adjusted.
template <int size, bool big_endian>
bool Sized_relobj_file<size, big_endian>::check_reloc_section(
    unsigned int i, const vadeda::Shdr<size, big_endian> &shdr, unsigned int *pdata_shndx,
    bool report) {
  const unsigned int shnum = this->shnum();
  const unsigned int data_shndx = adjust_shndx(shdr.get_sh_info());
  *pdata_shndx = data_shndx;
  // Laying out the object's sections reported a second relocation section.
  if (!refused_reloc_sections_.empty() &&
      std::find(refused_reloc_sections_.begin(), refused_reloc_sections_.end(), i) !=
          refused_reloc_sections_.end())
    return false;
  // Laying out the object's sections reported a bad index once already.
  if (data_shndx >= shnum) return false;
  if (this->output_section(data_shndx) == nullptr) return false;
  const unsigned int link = adjust_shndx(shdr.get_sh_link());
  if (link != symtab_shndx_) {
    if (report) this->error("relocation section %u uses unexpected symbol table %u", i, link);
    return false;
  }
  if (shdr.get_sh_size() == 0) return false;
  const unsigned int reloc_size = shdr.get_sh_type() == vadeda::SHT_REL
                                      ? vadeda::Elf_sizes<size>::rel_size
                                      : vadeda::Elf_sizes<size>::rela_size;
  if (shdr.get_sh_entsize() != reloc_size) {
    if (report) this->error("unexpected entsize for reloc section %u: %lu != %u", i,
                  static_cast<unsigned long>(shdr.get_sh_entsize()), reloc_size);
    return false;
  }
  if (shdr.get_sh_size() % reloc_size != 0) {
    if (report) this->error("reloc section %u size %lu uneven", i,
                  static_cast<unsigned long>(shdr.get_sh_size()));
    return false;
  }
  return true;
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::do_read_relocs(Read_relocs_data *rd) {
  rd->relocs.clear();
  const unsigned int shnum = this->shnum();
  if (shnum == 0) return;
  rd->relocs.reserve(shnum / 2);
  const unsigned char *pshdrs = this->get_view(
      elf_file_.shoff(), static_cast<section_size_type>(shnum) * shdr_size, true, true);
  const General_options &options = parameters->options();
  const bool keep_unallocated =
      options.relocatable() || options.emit_relocs() || parameters->incremental();
  for (unsigned int i = 1; i < shnum; ++i) {
    vadeda::Shdr<size, big_endian> shdr(pshdrs + static_cast<size_t>(i) * shdr_size);
    const unsigned int sh_type = shdr.get_sh_type();
    if (sh_type != vadeda::SHT_REL && sh_type != vadeda::SHT_RELA) continue;
    unsigned int data_shndx;
    if (!check_reloc_section(i, shdr, &data_shndx, true)) continue;
    vadeda::Shdr<size, big_endian> data_shdr(pshdrs + static_cast<size_t>(data_shndx) * shdr_size);
    const bool is_allocated = (data_shdr.get_sh_flags() & vadeda::SHF_ALLOC) != 0;
    if (!is_allocated && !keep_unallocated) continue;
    const uint64_t sh_size = shdr.get_sh_size();
    Section_relocs sr;
    sr.reloc_shndx = i;
    sr.data_shndx = data_shndx;
    sr.sh_type = sh_type;
    sr.reloc_count = sh_size / shdr.get_sh_entsize();
    sr.output_section = this->output_section(data_shndx);
    sr.needs_special_offset_handling = this->is_output_section_offset_invalid(data_shndx);
    sr.is_data_section_allocated = is_allocated;
    sr.contents = this->get_lasting_view(shdr.get_sh_offset(), sh_size, true, true);
    rd->relocs.push_back(std::move(sr));
  }

  mandrel_assert(symtab_shndx_ != -1U);
  if (symtab_shndx_ == 0 || local_symbol_count_ == 0) return;
  vadeda::Shdr<size, big_endian> symtabshdr(pshdrs +
                                            static_cast<size_t>(symtab_shndx_) * shdr_size);
  mandrel_assert(symtabshdr.get_sh_type() == vadeda::SHT_SYMTAB);
  // A local count refused when the symbols were read leaves none.
  if (symtabshdr.get_sh_info() != local_symbol_count_) return;
  rd->local_symbols =
      this->get_lasting_view(symtabshdr.get_sh_offset(),
                             static_cast<section_size_type>(local_symbol_count_) * sym_size, true,
                             true);
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::do_gc_process_relocs(Symbol_table *symtab,
                                                               Layout *layout,
                                                               Read_relocs_data *rd) {
  Sized_target<size, big_endian> *target = parameters->sized_target<size, big_endian>();
  const unsigned char *local_symbols =
      rd->local_symbols == nullptr ? nullptr : rd->local_symbols->data();
  for (Section_relocs &sr : rd->relocs) {
    if (parameters->options().relocatable() || !sr.is_data_section_allocated) continue;
    target->gc_process_relocs(symtab, layout, this, sr.data_shndx, sr.sh_type,
                              sr.contents->data(), sr.reloc_count, sr.output_section,
                              sr.needs_special_offset_handling, local_symbol_count_,
                              local_symbols);
  }
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::do_scan_relocs(Symbol_table *symtab, Layout *layout,
                                                         Read_relocs_data *rd) {
  Sized_target<size, big_endian> *target = parameters->sized_target<size, big_endian>();
  const General_options &options = parameters->options();
  const unsigned char *local_symbols =
      rd->local_symbols == nullptr ? nullptr : rd->local_symbols->data();
  const bool incremental = layout->incremental_inputs() != nullptr;
  if (incremental) this->allocate_incremental_reloc_counts(symbols_.size());
  for (Section_relocs &sr : rd->relocs) {
    // The places that a later update may patch: every relocation against
    // a global symbol in a section that has a place in the output.
    if (incremental && sr.output_section != nullptr)
      count_incremental_relocs<size, big_endian>(this, sr.sh_type, sr.contents->data(),
                                                 sr.reloc_count, local_symbol_count_);
    if ((options.gc_sections() || options.icf_enabled()) && sr.output_section == nullptr) continue;
    if (options.relocatable()) {
      // A section without a plan has nothing kept in the output.
      Relocatable_relocs *rr = this->relocatable_relocs(sr.reloc_shndx);
      if (rr != nullptr)
        target->scan_relocatable_relocs(symtab, layout, this, sr.data_shndx, sr.sh_type,
                                        sr.contents->data(), sr.reloc_count, sr.output_section,
                                        sr.needs_special_offset_handling, local_symbol_count_,
                                        local_symbols, rr);
    } else {
      if (sr.is_data_section_allocated)
        target->scan_relocs(symtab, layout, this, sr.data_shndx, sr.sh_type,
                            sr.contents->data(), sr.reloc_count, sr.output_section,
                            sr.needs_special_offset_handling, local_symbol_count_,
                            local_symbols);
      if (options.emit_relocs() && this->relocatable_relocs(sr.reloc_shndx) != nullptr)
        emit_relocs_scan(symtab, layout, local_symbols, sr);
    }
    // Each view goes as soon as its section is scanned.
    delete sr.contents;
    sr.contents = nullptr;
  }
  delete rd->local_symbols;
  rd->local_symbols = nullptr;
  if (incremental) this->finalize_incremental_relocs(layout);
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::emit_relocs_scan(Symbol_table *symtab, Layout *layout,
                                                           const unsigned char *plocal_syms,
                                                           const Section_relocs &sr) {
  Relocatable_relocs *rr = this->relocatable_relocs(sr.reloc_shndx);
  mandrel_assert(rr != nullptr);
  parameters->sized_target<size, big_endian>()->emit_relocs_scan(
      symtab, layout, this, sr.data_shndx, sr.sh_type, sr.contents->data(), sr.reloc_count,
      sr.output_section, sr.needs_special_offset_handling, local_symbol_count_, plocal_syms, rr);
}

// Relocating an object's sections.

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::do_relocate(const Symbol_table *symtab,
                                                      const Layout *layout, Output_file *of) {
  const unsigned int shnum = this->shnum();
  const unsigned char *pshdrs = this->get_view(
      elf_file_.shoff(), static_cast<section_size_type>(shnum) * shdr_size, true, true);
  Views views(shnum);
  write_sections(layout, pshdrs, of, &views);
  initialize_input_to_output_maps();
  output_views_ = &views;
  do_relocate_sections(symtab, layout, pshdrs, of, &views);
  free_input_to_output_maps();

  // .ctors and .dtors placed in .init_array and .fini_array run in the
  // opposite order there: their words are reversed after relocation.
  const size_t word = size / 8;
  for (unsigned int i = 1; i < shnum; ++i) {
    View_size &pvs = views[i];
    if (pvs.view == nullptr || !pvs.is_ctors_reverse_view) continue;
    const size_t n = pvs.view_size / word;
    for (size_t a = 0, b = n; a + 1 < b; ++a, --b) {
      unsigned char tmp[8];
      std::memcpy(tmp, pvs.view + a * word, word);
      std::memcpy(pvs.view + a * word, pvs.view + (b - 1) * word, word);
      std::memcpy(pvs.view + (b - 1) * word, tmp, word);
    }
  }

  Layout *l = const_cast<Layout *>(layout);
  write_local_symbols(of, l->sympool(), l->dynpool(), layout->symtab_xindex(), nullptr,
                      layout->symtab_section_offset());
  output_views_ = nullptr;
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::write_sections(const Layout *layout,
                                                         const unsigned char *pshdrs,
                                                         Output_file *of, Views *pviews) {
  const unsigned int shnum = this->shnum();
  const General_options &options = parameters->options();
  File_read::Read_multiple rm;
  bool is_sorted = true;
  off_t last_offset = 0;
  const unsigned char *p = pshdrs + shdr_size;
  for (unsigned int i = 1; i < shnum; ++i, p += shdr_size) {
    View_size *pvs = &(*pviews)[i];
    pvs->view = nullptr;
    Output_section *os = this->output_section(i);
    if (os == nullptr) continue;
    vadeda::Shdr<size, big_endian> shdr(p);
    if (shdr.get_sh_type() == vadeda::SHT_NOBITS) continue;

    if ((options.relocatable() || options.emit_relocs()) &&
        (shdr.get_sh_type() == vadeda::SHT_REL || shdr.get_sh_type() == vadeda::SHT_RELA) &&
        (shdr.get_sh_flags() & vadeda::SHF_ALLOC) == 0) {
      // The kept relocations are written by the relocation pass into the
      // space its plan reserved.
      Relocatable_relocs *rr = this->relocatable_relocs(i);
      mandrel_assert(rr != nullptr);
      Output_data *posd = rr->output_data();
      mandrel_assert(posd != nullptr);
      pvs->offset = posd->offset();
      pvs->view_size = posd->data_size();
      pvs->view = of->get_output_view(pvs->offset, pvs->view_size);
      pvs->address = posd->address();
      pvs->is_input_output_view = false;
      pvs->is_postprocessing_view = false;
      pvs->is_ctors_reverse_view = false;
      continue;
    }

    off_t output_section_offset;
    section_size_type output_section_size;
    const bool postprocessing = os->requires_postprocessing();
    if (postprocessing) {
      output_section_offset = 0;
      output_section_size = os->current_data_size();
    } else {
      output_section_offset = os->offset();
      output_section_size = os->data_size();
    }
    const Address output_offset = this->get_output_section_offset(i);
    unsigned char *view;
    off_t start;
    section_size_type view_size;
    if (output_offset == Sized_relobj<size, big_endian>::invalid_address) {
      // The output section writes these bytes itself; its whole view is
      // relocated in place.
      if (output_section_size == 0) continue;
      start = output_section_offset;
      view_size = output_section_size;
      view = postprocessing ? os->postprocessing_buffer()
                            : of->get_output_view(start, view_size);
    } else {
      start = output_section_offset + output_offset;
      section_size_type uncompressed;
      const bool compressed = this->section_is_compressed(i, &uncompressed);
      view_size = compressed ? uncompressed : shdr.get_sh_size();
      if (view_size == 0) continue;
      // The layout reports a section that does not fit its output section
      // and leaves it there; its bytes are not written.
      if (output_offset > output_section_size || view_size > output_section_size - output_offset) {
        mandrel_assert(parameters->errors()->error_count() > 0);
        continue;
      }
      view = postprocessing ? os->postprocessing_buffer() + start
                            : of->get_output_view(start, view_size);
      if (compressed) {
        // Decompressed straight into its place in the output.
        section_size_type len;
        const unsigned char *raw = this->section_contents(i, &len, false);
        auto info = this->compressed_sections()->find(i);
        if (info->second.damaged ||
            !this->template decompress_contents<size, big_endian>(raw, len, info->second, view)) {
          // Its relocations are not applied to bytes that are not there.
          this->report_damaged(i, &info->second);
          continue;
        }
      } else {
        const off_t sh_offset = shdr.get_sh_offset();
        if (sh_offset < last_offset) is_sorted = false;
        last_offset = sh_offset;
        rm.push_back(File_read::Read_multiple_entry(sh_offset, view_size, view));
      }
    }
    pvs->view = view;
    pvs->address = os->address();
    if (output_offset != Sized_relobj<size, big_endian>::invalid_address)
      pvs->address += output_offset;
    pvs->offset = start;
    pvs->view_size = view_size;
    pvs->is_input_output_view = output_offset == Sized_relobj<size, big_endian>::invalid_address;
    pvs->is_postprocessing_view = postprocessing;
    pvs->is_ctors_reverse_view =
        !options.relocatable() && view_size > size / 8 &&
        (std::strcmp(os->name(), ".init_array") == 0 ||
         std::strcmp(os->name(), ".fini_array") == 0) &&
        layout->is_ctors_in_init_array(this, i);
  }

  if (!rm.empty()) {
    if (!is_sorted)
      std::sort(rm.begin(), rm.end(),
                [](const File_read::Read_multiple_entry &a,
                   const File_read::Read_multiple_entry &b) {
                  return a.file_offset < b.file_offset;
                });
    this->input_file()->file().read_multiple(this->offset(), rm);
  }
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::do_relocate_sections(const Symbol_table *symtab,
                                                               const Layout *layout,
                                                               const unsigned char *pshdrs,
                                                               Output_file *of, Views *pviews) {
  Sized_target<size, big_endian> *target = parameters->sized_target<size, big_endian>();
  const unsigned int shnum = this->shnum();
  const General_options &options = parameters->options();
  Relocate_info<size, big_endian> relinfo;
  relinfo.symtab = symtab;
  relinfo.layout = layout;
  relinfo.object = this;
  const unsigned char *p = pshdrs + shdr_size;
  for (unsigned int i = 1; i < shnum; ++i, p += shdr_size) {
    vadeda::Shdr<size, big_endian> shdr(p);
    const unsigned int sh_type = shdr.get_sh_type();
    if (sh_type != vadeda::SHT_REL && sh_type != vadeda::SHT_RELA) continue;
    if (shdr.get_sh_size() == 0) continue;
    unsigned int index;
    if (!check_reloc_section(i, shdr, &index, false)) continue;
    Output_section *os = this->output_section(index);
    if (os != nullptr && layout->incremental_inputs() != nullptr)
      write_incremental_relocs<size, big_endian>(
          this, layout, of, sh_type,
          this->get_view(shdr.get_sh_offset(), shdr.get_sh_size(), true, false),
          shdr.get_sh_size() / shdr.get_sh_entsize(), local_symbol_count_, os,
          this->get_output_section_offset(index));
    const View_size &dvs = (*pviews)[index];
    if (dvs.view == nullptr) {
      // A data section without bytes in the output (empty, or nothing to
      // write) has nothing to relocate.
      continue;
    }
    // Kept relocations are written only where the layout planned them.
    Relocatable_relocs *rr = (options.relocatable() || options.emit_relocs())
                                 ? this->relocatable_relocs(i)
                                 : nullptr;
    const bool write_relocs = rr != nullptr && (*pviews)[i].view != nullptr;
    if (options.relocatable() && !write_relocs) continue;
    const unsigned char *prelocs = this->get_view(shdr.get_sh_offset(), shdr.get_sh_size(),
                                                  true, false);
    const size_t reloc_count = shdr.get_sh_size() / shdr.get_sh_entsize();
    const bool special = this->is_output_section_offset_invalid(index);
    if (special) mandrel_assert(this->relocs_must_follow_section_writes());
    relinfo.reloc_shndx = i;
    relinfo.reloc_shdr = p;
    relinfo.data_shndx = index;
    relinfo.data_shdr = pshdrs + static_cast<size_t>(index) * shdr_size;
    relinfo.rr = rr;
    if (options.relocatable()) {
      target->relocate_relocs(&relinfo, sh_type, prelocs, reloc_count, os,
                              this->get_output_section_offset(index), dvs.view, dvs.address,
                              dvs.view_size, (*pviews)[i].view, (*pviews)[i].view_size);
      continue;
    }
    Reloc_symbol_changes *reloc_map = nullptr;
    if (this->uses_split_stack() && !special &&
        (vadeda::Shdr<size, big_endian>(relinfo.data_shdr).get_sh_flags() &
         vadeda::SHF_EXECINSTR) != 0)
      split_stack_adjust(symtab, pshdrs, sh_type, index, prelocs, reloc_count, dvs.view,
                         dvs.view_size, &reloc_map, target);
    target->relocate_section(&relinfo, sh_type, prelocs, reloc_count, os, special, dvs.view,
                             dvs.address, dvs.view_size, reloc_map);
    delete reloc_map;
    if (options.emit_relocs() && write_relocs)
      target->relocate_relocs(&relinfo, sh_type, prelocs, reloc_count, os,
                              this->get_output_section_offset(index), dvs.view, dvs.address,
                              dvs.view_size, (*pviews)[i].view, (*pviews)[i].view_size);
  }
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::split_stack_adjust(
    const Symbol_table *symtab, const unsigned char *pshdrs, unsigned int sh_type,
    unsigned int shndx, const unsigned char *prelocs, size_t reloc_count, unsigned char *view,
    section_size_type view_size, Reloc_symbol_changes **reloc_map,
    const Sized_target<size, big_endian> *target) {
  if (sh_type == vadeda::SHT_REL)
    split_stack_adjust_reltype<vadeda::SHT_REL>(symtab, pshdrs, shndx, prelocs, reloc_count, view,
                                                view_size, reloc_map, target);
  else if (sh_type == vadeda::SHT_RELA)
    split_stack_adjust_reltype<vadeda::SHT_RELA>(symtab, pshdrs, shndx, prelocs, reloc_count,
                                                 view, view_size, reloc_map, target);
  else
    mandrel_unreachable();
}

template <int size, bool big_endian>
template <int sh_type>
void Sized_relobj_file<size, big_endian>::split_stack_adjust_reltype(
    const Symbol_table *symtab, const unsigned char *pshdrs, unsigned int shndx,
    const unsigned char *prelocs, size_t reloc_count, unsigned char *view,
    section_size_type view_size, Reloc_symbol_changes **reloc_map,
    const Sized_target<size, big_endian> *target) {
  typedef Default_classify_reloc<sh_type, size, big_endian> Classify_reloc;
  const int reloc_size = Classify_reloc::reloc_size;
  const unsigned int local_count = local_symbol_count_;
  const size_t symbol_count = local_count + symbols_.size();

  // The relocations that call into code without split stacks.
  std::vector<section_offset_type> non_split_refs;
  const unsigned char *p = prelocs;
  for (size_t i = 0; i < reloc_count; ++i, p += reloc_size) {
    const unsigned int r_sym = Classify_reloc::get_r_sym(p);
    if (r_sym < local_count) continue;
    // An index past the symbols, or an empty slot, is the relocation
    // loop's to report at its place.
    if (r_sym >= symbol_count) continue;
    const Symbol *gsym = symbols_[r_sym - local_count];
    if (gsym == nullptr) continue;
    if (gsym->is_forwarder()) gsym = symtab->resolve_forwards(gsym);
    if (gsym->source() != Symbol::FROM_OBJECT) continue;
    bool is_ordinary;
    const unsigned int sym_shndx = gsym->shndx(&is_ordinary);
    if (sym_shndx == vadeda::SHN_UNDEF && is_ordinary) continue;
    if (gsym->object()->uses_split_stack()) continue;
    if (!target->is_call_to_non_split(gsym, p, view, view_size)) continue;
    non_split_refs.push_back(static_cast<section_offset_type>(Classify_reloc::get_r_offset(p)));
  }
  if (non_split_refs.empty()) return;

  Function_offsets function_offsets;
  if (!find_functions(pshdrs, shndx, &function_offsets) || function_offsets.empty()) return;

  // Each function that holds such a call, once; a call before every
  // function belongs to none.
  Function_offsets calls;
  for (const section_offset_type offset : non_split_refs) {
    auto q = function_offsets.upper_bound(offset);
    if (q == function_offsets.begin()) continue;
    --q;
    calls.insert(*q);
  }

  for (const auto &fn : calls) {
    std::string from, to;
    target->calls_non_split(this, shndx, fn.first, fn.second, prelocs, reloc_count, view,
                            view_size, &from, &to);
    if (from.empty()) continue;
    mandrel_assert(!to.empty());
    Symbol *tosym = nullptr;
    p = prelocs;
    for (size_t i = 0; i < reloc_count; ++i, p += reloc_size) {
      const unsigned int r_sym = Classify_reloc::get_r_sym(p);
      if (r_sym < local_count || r_sym >= symbol_count) continue;
      const section_offset_type r_offset =
          static_cast<section_offset_type>(Classify_reloc::get_r_offset(p));
      if (r_offset < fn.first ||
          r_offset >= fn.first + static_cast<section_offset_type>(fn.second))
        continue;
      const Symbol *gsym = symbols_[r_sym - local_count];
      if (gsym == nullptr || from != gsym->name()) continue;
      if (tosym == nullptr) {
        tosym = symtab->lookup(to.c_str());
        if (tosym == nullptr) {
          this->error("could not convert call to '%s' to '%s'", from.c_str(), to.c_str());
          break;
        }
      }
      if (*reloc_map == nullptr) *reloc_map = new Reloc_symbol_changes(reloc_count);
      (*reloc_map)->set(i, tosym);
    }
  }
}

// The sizes of the function symbols of one section, by offset; the later of
// two symbols at one offset gives the size.  False, after an error, when the
// object has no symbol table to read them from.
template <int size, bool big_endian>
bool Sized_relobj_file<size, big_endian>::find_functions(const unsigned char *pshdrs,
                                                          unsigned int shndx,
                                                          Function_offsets *function_offsets) {
  if (symtab_shndx_ == 0 || symtab_shndx_ == -1U) {
    this->error("split-stack object has no symbol table");
    return false;
  }
  const vadeda::Shdr<size, big_endian> symtabshdr(pshdrs +
                                                  static_cast<size_t>(symtab_shndx_) * shdr_size);
  mandrel_assert(symtabshdr.get_sh_type() == vadeda::SHT_SYMTAB);
  const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  const size_t symcount = symtabshdr.get_sh_size() / sym_size;
  const unsigned char *psyms =
      this->get_view(symtabshdr.get_sh_offset(), symcount * sym_size, true, true);
  for (size_t i = 0; i < symcount; ++i, psyms += sym_size) {
    const vadeda::Sym<size, big_endian> isym(psyms);
    if (isym.get_st_type() != vadeda::STT_FUNC || isym.get_st_size() == 0) continue;
    bool is_ordinary;
    Symbol_location loc;
    loc.shndx = this->adjust_sym_shndx(static_cast<unsigned int>(i), isym.get_st_shndx(),
                                       &is_ordinary);
    if (!is_ordinary) continue;
    loc.object = this;
    loc.offset = static_cast<off_t>(isym.get_st_value());
    parameters->target().function_location(&loc);
    if (loc.shndx == shndx)
      (*function_offsets)[static_cast<section_offset_type>(loc.offset)] =
          static_cast<section_size_type>(isym.get_st_size());
  }
  return true;
}

template <int size, bool big_endian>
unsigned char *Sized_relobj_file<size, big_endian>::do_get_output_view(
    unsigned int shndx, section_size_type *plen) const {
  mandrel_assert(output_views_ != nullptr && shndx < output_views_->size());
  const View_size &pvs = (*output_views_)[shndx];
  *plen = pvs.view_size;
  return pvs.view;
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::initialize_input_to_output_maps() {
  for (unsigned int i = 1; i < local_values_.size(); ++i)
    if (!local_values_[i].has_output_value())
      local_values_[i].initialize_input_to_output_map(this);
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::free_input_to_output_maps() {
  for (unsigned int i = 1; i < local_values_.size(); ++i)
    if (!local_values_[i].has_output_value()) local_values_[i].free_input_to_output_map();
}

#define MANDREL_RELOC_OBJECT(size, big_endian)                                                  \
  template void Sized_relobj_file<size, big_endian>::do_read_relocs(Read_relocs_data *);        \
  template void Sized_relobj_file<size, big_endian>::do_gc_process_relocs(                      \
      Symbol_table *, Layout *, Read_relocs_data *);                                            \
  template void Sized_relobj_file<size, big_endian>::do_scan_relocs(Symbol_table *, Layout *,   \
                                                                    Read_relocs_data *);        \
  template void Sized_relobj_file<size, big_endian>::do_relocate(const Symbol_table *,          \
                                                                 const Layout *, Output_file *); \
  template void Sized_relobj_file<size, big_endian>::do_relocate_sections(                      \
      const Symbol_table *, const Layout *, const unsigned char *, Output_file *, Views *);      \
  template unsigned char *Sized_relobj_file<size, big_endian>::do_get_output_view(              \
      unsigned int, section_size_type *) const;
MANDREL_RELOC_OBJECT(32, false)
MANDREL_RELOC_OBJECT(32, true)
MANDREL_RELOC_OBJECT(64, false)
MANDREL_RELOC_OBJECT(64, true)
#undef MANDREL_RELOC_OBJECT

}  // namespace mandrel
