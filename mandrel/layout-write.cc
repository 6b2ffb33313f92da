// Writing the layout out: sections, symbols and data, and the tasks that
// write them and compute the build ID.
#include "mandrel/layout.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mandrel/incremental.h"
#include "mandrel/layout-tasks.h"
#include "mandrel/mandrel.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "quill/md5.h"

namespace mandrel {

using namespace vadeda;

// Writing.

void Layout::write_output_sections(Output_file *of) const {
  for (Output_section *os : section_list_)
    if (!os->after_input_sections()) os->write(of);
}

void Layout::write_data(const Symbol_table *symtab, Output_file *of) const {
  if (!parameters->options().rovaz_all()) {
    for (const Output_section *os : section_list_) {
      if (!os->needs_symtab_index()) continue;
      mandrel_assert(symtab_section_ != nullptr);
      const unsigned int index = os->symtab_index();
      mandrel_assert(index != 0 && index != -1U);
      const off_t off =
          symtab_section_->offset() + static_cast<off_t>(index * symtab_section_->entsize());
      symtab->write_section_symbol(os, symtab_xindex_, of, off);
    }
  }
  for (Output_data *od : special_output_list_) od->write(of);
  for (Output_data *od : relax_output_list_) od->write(of);
}

void Layout::write_sections_after_input_sections(Output_file *of) {
  if (any_postprocessing_sections_) {
    off_t off = output_file_size_;
    off = set_section_offsets(off, POSTPROCESSING_SECTIONS_PASS);
    off = set_section_offsets(off, STRTAB_AFTER_POSTPROCESSING_SECTIONS_PASS);
    if (off > output_file_size_) {
      of->resize(off);
      output_file_size_ = off;
    }
  }
  for (Output_section *os : section_list_)
    if (os->after_input_sections()) os->write(of);
  section_headers_->write(of);
}

std::vector<std::pair<off_t, off_t>> Layout::written_extents() const {
  std::vector<std::pair<off_t, off_t>> extents;
  extents.reserve(section_list_.size() + special_output_list_.size() +
                  relax_output_list_.size() + 1);
  const auto add = [&extents](const Output_data *od) {
    if (!od->is_offset_valid() || od->is_section_type(SHT_NOBITS)) return;
    const off_t off = od->offset();
    extents.emplace_back(off, off + od->current_data_size_for_child());
  };
  for (const Output_section *os : section_list_) {
    if (os->holes().empty() || !os->is_offset_valid() || os->is_section_type(SHT_NOBITS)) {
      add(os);
      continue;
    }
    off_t from = os->offset();
    for (const std::pair<off_t, off_t> &h : os->holes()) {
      extents.emplace_back(from, os->offset() + h.first);
      from = os->offset() + h.second;
    }
    extents.emplace_back(from, os->offset() + os->current_data_size_for_child());
  }
  for (const Output_data *od : special_output_list_) add(od);
  for (const Output_data *od : relax_output_list_) add(od);
  if (section_headers_ != nullptr) add(section_headers_);
  return extents;
}

void Layout::write_binary(Output_file *in) const {
  mandrel_assert(parameters->options().oformat_enum() == General_options::OBJECT_FORMAT_BINARY);
  uint64_t max_load_address = 0;
  for (const Output_segment *seg : segment_list_)
    if (seg->type() == PT_LOAD && seg->filesz() > 0)
      max_load_address =
          std::max(max_load_address, seg->paddr() + static_cast<uint64_t>(seg->filesz()));
  Output_file out(parameters->options().output_file_name());
  std::vector<std::pair<off_t, off_t>> extents;
  for (const Output_segment *seg : segment_list_)
    if (seg->type() == PT_LOAD && seg->filesz() > 0)
      extents.emplace_back(static_cast<off_t>(seg->paddr()),
                           static_cast<off_t>(seg->paddr()) + seg->filesz());
  out.set_written_extents(std::move(extents));
  out.open(static_cast<off_t>(max_load_address));
  for (const Output_segment *seg : segment_list_) {
    if (seg->type() != PT_LOAD || seg->filesz() <= 0) continue;
    const unsigned char *vin = in->get_input_view(seg->offset(), seg->filesz());
    unsigned char *vout = out.get_output_view(static_cast<off_t>(seg->paddr()), seg->filesz());
    std::memcpy(vout, vin, static_cast<size_t>(seg->filesz()));
  }
  out.close();
}

void Layout::print_stats() const {
  namepool_.print_stats("section name pool");
  sympool_.print_stats("output symbol name pool");
  dynpool_.print_stats("dynamic name pool");
}

// The tasks.

void Layout_task_runner::run(Workqueue *workqueue, const Task *task) {
  symtab_->detect_odr_violations(task, options_.output_file_name());
  // Every symbol the link itself defines is in by now.
  if (layout_->incremental_base() != nullptr)
    layout_->incremental_inputs()->check_unchanged_shared_libraries(symtab_);
  const off_t file_size = layout_->finalize(input_objects_, symtab_, target_, task);
  if (mapfile_ != nullptr) {
    mapfile_->print_discarded_sections(input_objects_);
    layout_->print_to_mapfile(mapfile_);
  }
  Output_file *of = new Output_file(parameters->options().output_file_name());
  if (options_.oformat_enum() != General_options::OBJECT_FORMAT_ELF) of->set_is_temporary();
  of->refuse_inputs(mapfile_ != nullptr ? options_.Map() : nullptr);
  if (Incremental_binary *ibase = layout_->incremental_base()) {
    // An update starts from a copy of the base: the recorded relocations
    // against symbols that moved are applied in it before it takes the
    // new size.
    const char *base =
        options_.user_set_incremental_base() ? options_.incremental_base() : nullptr;
    if (!of->open_base_file(base, true))
      mandrel_fallback("restart link with --incremental-full");
    ibase->apply_incremental_relocs(symtab_, layout_, of);
    of->resize(file_size);
  } else {
    of->set_written_extents(layout_->written_extents());
    of->open(file_size);
  }
  layout_->set_output_file(of);
  queue_final_tasks(options_, input_objects_, symtab_, layout_, workqueue, of);
}

void Write_sections_task::locks(Task_locker *tl) {
  tl->add(this, output_sections_blocker_);
  if (input_sections_blocker_ != nullptr) tl->add(this, input_sections_blocker_);
  tl->add(this, final_blocker_);
}

void Write_sections_task::run(Workqueue *) { layout_->write_output_sections(of_); }

void Write_symbols_task::locks(Task_locker *tl) { tl->add(this, final_blocker_); }

void Write_symbols_task::run(Workqueue *) {
  mandrel_assert(layout_ != nullptr);
  symtab_->write_globals(sympool_, dynpool_, layout_->symtab_xindex(), of_);
}

void Write_data_task::locks(Task_locker *tl) { tl->add(this, final_blocker_); }

void Write_data_task::run(Workqueue *) { layout_->write_data(symtab_, of_); }

Task_token *Write_after_input_sections_task::is_runnable() {
  mandrel_assert(input_sections_blocker_->is_blocker());
  return input_sections_blocker_->is_blocked() ? input_sections_blocker_ : nullptr;
}

void Write_after_input_sections_task::locks(Task_locker *tl) { tl->add(this, final_blocker_); }

void Write_after_input_sections_task::run(Workqueue *) {
  layout_->write_sections_after_input_sections(of_);
}

void Close_task_runner::run(Workqueue *, const Task *) {
  layout_->write_build_id(of_, array_of_hashes_, size_of_hashes_);
  if (options_->oformat_enum() != General_options::OBJECT_FORMAT_ELF) layout_->write_binary(of_);
  of_->close();
}

namespace {

// The MD5 digests of `count` consecutive chunks of `size` bytes from
// `offset` (the last one `last_size` bytes), computed side by side, into
// dst_ 16 bytes apart.
class Hash_task : public Task {
 public:
  Hash_task(Output_file *of, off_t offset, off_t size, size_t count, off_t last_size,
            const unsigned char *zero_chunk, unsigned char *dst, Task_token *final_blocker)
      : of_(of), offset_(offset), size_(size), count_(count), last_size_(last_size),
        zero_chunk_(zero_chunk), dst_(dst), final_blocker_(final_blocker) {}
  Task_token *is_runnable() override { return nullptr; }
  void locks(Task_locker *tl) override { tl->add(this, final_blocker_); }
  void run(Workqueue *) override {
    const off_t len = size_ * static_cast<off_t>(count_ - 1) + last_size_;
    of_->map_in(offset_, len);
    const unsigned char *iv = of_->get_input_view(offset_, len);
    const void *chunks[chunks_at_once];
    size_t lengths[chunks_at_once];
    for (size_t i = 0; i < count_; ++i) {
      lengths[i] = static_cast<size_t>(i + 1 < count_ ? size_ : last_size_);
      // A chunk in a hole is digested from zeros, not from its pages.
      const off_t at = offset_ + size_ * static_cast<off_t>(i);
      chunks[i] = of_->is_hole(at, static_cast<off_t>(lengths[i])) ? zero_chunk_
                                                                    : iv + static_cast<size_t>(size_) * i;
    }
    md5_buffers_of_lengths(chunks, lengths, count_, dst_);
  }
  std::string get_name() const override { return "Hash_task"; }

  // As many chunks as md5_buffers digests at once on the widest vector
  // unit (two vectors of 16 lanes).
  static constexpr size_t chunks_at_once = 32;

 private:
  Output_file *of_;
  off_t offset_;
  off_t size_;
  size_t count_;
  off_t last_size_;
  const unsigned char *zero_chunk_;
  unsigned char *dst_;
  Task_token *final_blocker_;
};

}  // namespace

void Build_id_task_runner::run(Workqueue *workqueue, const Task *) {
  layout_->clear_build_id(of_);
  Task_token *post_hash_tasks_blocker = new Task_token(true);
  const off_t output_file_size = of_->filesize();
  const uint64_t chunk_size = options_->build_id_chunk_size_for_treehash();
  unsigned char *array_of_hashes = nullptr;
  size_t size_of_hashes = 0;
  if (output_file_size > 0 && std::strcmp(options_->build_id(), "tree") == 0 && chunk_size != 0 &&
      static_cast<uint64_t>(output_file_size) >= options_->build_id_min_file_size_for_treehash()) {
    const size_t num_hashes = (static_cast<uint64_t>(output_file_size) - 1) / chunk_size + 1;
    size_of_hashes = num_hashes * 16;
    array_of_hashes = new unsigned char[size_of_hashes];
    // The chunks go in groups as wide as the vector unit; the last, shorter
    // chunk (if any) shares its group's lanes while it lasts.
    const size_t groups = (num_hashes + Hash_task::chunks_at_once - 1) / Hash_task::chunks_at_once;
    // One chunk of zeros for the chunks in holes, whose pages are only
    // ever read (a large one is the system's zero pages).
    static std::unique_ptr<unsigned char, decltype(&std::free)> zero_chunk_bytes(nullptr,
                                                                                  &std::free);
    zero_chunk_bytes.reset(static_cast<unsigned char *>(std::calloc(
        static_cast<size_t>(std::min<uint64_t>(chunk_size, static_cast<uint64_t>(output_file_size))),
        1)));
    if (zero_chunk_bytes == nullptr) mandrel_nomem();
    const unsigned char *zero_chunk = zero_chunk_bytes.get();
    post_hash_tasks_blocker->add_blockers(static_cast<int>(groups));
    for (size_t i = 0; i < num_hashes; i += Hash_task::chunks_at_once) {
      const size_t count = std::min(Hash_task::chunks_at_once, num_hashes - i);
      const off_t start = static_cast<off_t>(i * chunk_size);
      const off_t last_start = start + static_cast<off_t>((count - 1) * chunk_size);
      const off_t last_size =
          std::min(static_cast<off_t>(chunk_size), output_file_size - last_start);
      workqueue->queue(new Hash_task(of_, start, static_cast<off_t>(chunk_size), count, last_size,
                                     zero_chunk, array_of_hashes + 16 * i,
                                     post_hash_tasks_blocker));
    }
  }
  workqueue->queue(new Task_function(
      new Close_task_runner(options_, layout_, of_, array_of_hashes, size_of_hashes),
      post_hash_tasks_blocker, "Task_function Close_task_runner"));
}

}  // namespace mandrel
