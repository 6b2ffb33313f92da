// Incremental linking: recording the link's inputs and writing the
// incremental-link sections.
#include "mandrel/incremental.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "mandrel/dynobj.h"
#include "mandrel/layout.h"
#include "mandrel/mapfile.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"

namespace mandrel {

bool can_incremental_update(unsigned int sh_type) {
  return sh_type == vadeda::SHT_PROGBITS || sh_type == vadeda::SHT_NOTE ||
         sh_type == vadeda::SHT_NOBITS || sh_type == vadeda::SHT_INIT_ARRAY ||
         sh_type == vadeda::SHT_FINI_ARRAY || sh_type == vadeda::SHT_PREINIT_ARRAY;
}

Incremental_object_entry::Incremental_object_entry(Stringpool::Key filename_key, Object *obj,
                                                   unsigned int arg_serial, Timespec mtime)
    : Incremental_input_entry(filename_key, arg_serial, mtime), obj_(obj) {}

Incremental_inputs::Incremental_inputs() : strtab_(new Stringpool(1)) {}

Incremental_inputs::~Incremental_inputs() {
  for (Incremental_input_entry *e : inputs_) delete e;
  for (Script_info *s : scripts_) delete s;
  for (Library_base *l : libraries_) delete l;
  delete strtab_;
}

void Incremental_inputs::report_command_line(int argc, const char *const *argv) {
  // The options that only steer incremental linking do not make the line
  // differ between a full link and its updates.
  static const char *const dropped[] = {
      "--incremental",           "--incremental-full",      "--incremental-update",
      "--incremental-changed",   "--incremental-unchanged", "--incremental-unknown",
      "--incremental-startup-unchanged"};
  static const char *const dropped_with_value[] = {"--incremental-base", "--incremental-patch",
                                                   "--debug"};
  std::string line = "mandrel";
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    bool drop = false;
    for (const char *d : dropped) drop = drop || std::strcmp(arg, d) == 0;
    for (const char *d : dropped_with_value) {
      const size_t len = std::strlen(d);
      if (std::strncmp(arg, d, len) == 0 && arg[len] == '=') drop = true;
    }
    if (drop) continue;
    bool drop_two = false;
    for (const char *d : dropped_with_value) drop_two = drop_two || std::strcmp(arg, d) == 0;
    if (drop_two) {
      ++i;
      continue;
    }
    line += " '";
    for (const char *p = arg; *p != '\0'; ++p) {
      if (*p == '\'')
        line += "'\"'\"'";
      else
        line += *p;
    }
    line += '\'';
  }
  command_line_ = line;
  strtab_->add(command_line_.c_str(), false, &command_line_key_);
}

void Incremental_inputs::report_script(Script_info *script, unsigned int arg_serial,
                                       Timespec mtime) {
  Stringpool::Key key;
  strtab_->add(script->filename().c_str(), false, &key);
  Incremental_script_entry *entry = new Incremental_script_entry(key, arg_serial, mtime);
  inputs_.push_back(entry);
  scripts_.push_back(script);
  script->set_incremental_info(entry);
}

void Incremental_inputs::report_archive_begin(Library_base *arch, unsigned int arg_serial,
                                              Script_info *script) {
  Stringpool::Key key;
  strtab_->add(arch->filename().c_str(), false, &key);
  Incremental_archive_entry *entry =
      new Incremental_archive_entry(key, script != nullptr ? 0 : arg_serial, arch->get_mtime());
  archives_[arch] = {entry, script};
  if (script != nullptr) {
    mandrel_assert(script->incremental_info() != nullptr);
    script->incremental_info()->add_object(entry);
  }
}

namespace {

class Unused_symbol_visitor : public Library_base::Symbol_visitor_base {
 public:
  Unused_symbol_visitor(Incremental_archive_entry *entry, Stringpool *strtab)
      : entry_(entry), strtab_(strtab) {}
  void visit(const char *sym) override {
    Stringpool::Key key;
    strtab_->add(sym, true, &key);
    entry_->add_unused_global_symbol(key);
  }

 private:
  Incremental_archive_entry *entry_;
  Stringpool *strtab_;
};

}  // namespace

void Incremental_inputs::report_archive_end(Library_base *arch) {
  auto p = archives_.find(arch);
  mandrel_assert(p != archives_.end());
  Incremental_archive_entry *entry = p->second.entry;
  inputs_.push_back(entry);
  Unused_symbol_visitor v(entry, strtab_);
  arch->for_all_unused_symbols(&v);
  archives_.erase(p);
}

namespace {

class Needed_member_visitor : public Library_base::Symbol_visitor_base {
 public:
  Needed_member_visitor(const Symbol_table *symtab, const Library_base *library)
      : symtab_(symtab), library_(library) {}
  void visit(const char *name) override {
    const Symbol *sym = symtab_->lookup(name);
    if (sym != nullptr && sym->is_undefined() && !sym->is_weak_undefined() && sym->in_reg())
      mandrel_fallback("undefined symbol '%s' may be defined in unchanged archive %s; relink with "
                       "--incremental-full",
                       name, library_->filename().c_str());
  }

 private:
  const Symbol_table *symtab_;
  const Library_base *library_;
};

}  // namespace

void Incremental_inputs::check_unchanged_archives(const Symbol_table *symtab) const {
  for (const Library_base *library : libraries_) {
    Needed_member_visitor v(symtab, library);
    library->for_all_unused_symbols(&v);
  }
}

void Incremental_inputs::check_unchanged_shared_libraries(const Symbol_table *symtab) const {
  if (!reused_dynobj_) return;
  symtab->for_all_symbols([](const Symbol *sym) {
    if (!sym->is_forwarder() && sym->is_undefined() && !sym->is_weak_undefined() && sym->in_reg())
      mandrel_fallback("undefined symbol '%s' is not among those recorded for the unchanged "
                       "shared libraries; relink with --incremental-full",
                       sym->name());
  });
}

void Incremental_inputs::report_object(Object *obj, unsigned int arg_serial, Library_base *arch,
                                       Script_info *script) {
  const Timespec mtime = obj->get_mtime();
  Stringpool::Key filename_key;
  strtab_->add(obj->name().c_str(), false, &filename_key);
  current_object_ = obj;
  if (script != nullptr) arg_serial = 0;
  Incremental_input_entry *entry;
  if (obj->is_dynamic()) {
    current_object_entry_ = nullptr;
    Dynobj *dynobj = obj->dynobj();
    mandrel_assert(dynobj != nullptr);
    Stringpool::Key soname_key;
    strtab_->add(dynobj->soname(), false, &soname_key);
    entry = new Incremental_dynobj_entry(filename_key, soname_key, obj, arg_serial, mtime);
  } else {
    Incremental_object_entry *obj_entry =
        new Incremental_object_entry(filename_key, obj, arg_serial, mtime);
    current_object_entry_ = obj_entry;
    // Its sections are reported one by one: room for them all at once.  An
    // unchanged input's entries are most often read from the base.
    if (obj->shnum() > 1 && !obj->is_incremental())
      obj_entry->reserve_input_sections(obj->shnum() - 1);
    if (arch != nullptr) {
      auto p = archives_.find(arch);
      mandrel_assert(p != archives_.end());
      p->second.entry->add_object(obj_entry);
      obj_entry->set_is_member();
    }
    entry = obj_entry;
  }
  if (obj->is_in_system_directory()) entry->set_is_in_system_directory();
  if (obj->as_needed()) entry->set_as_needed();
  inputs_.push_back(entry);
  if (script != nullptr) {
    mandrel_assert(script->incremental_info() != nullptr);
    script->incremental_info()->add_object(entry);
  }
}

void Incremental_inputs::report_archive_member(Object *obj, Library_base *arch) {
  auto p = archives_.find(arch);
  mandrel_assert(p != archives_.end());
  report_object(obj, p->second.entry->arg_serial(), arch, nullptr);
}

unsigned int Incremental_inputs::arg_serial_for(const Input_argument *arg) const {
  if (arg == nullptr || !arg->is_file() || script_for_argument(arg) != nullptr) return 0;
  return arg->file().arg_serial();
}

void Incremental_inputs::report_input_section(Object *obj, unsigned int shndx, const char *name,
                                              int64_t sh_size, bool copy_name) {
  mandrel_assert(obj == current_object_ && current_object_entry_ != nullptr);
  Stringpool::Key key = 0;
  if (name != nullptr) {
    if (copy_name)
      strtab_->add(name, true, &key);
    else
      strtab_->add_lasting(name, &key);
  }
  current_object_entry_->add_input_section(shndx, key, sh_size);
}

void Incremental_inputs::report_recorded_sections(Object *obj, const unsigned char *p,
                                                  unsigned int n) {
  mandrel_assert(obj == current_object_ && current_object_entry_ != nullptr &&
                 current_object_entry_->get_input_section_count() == 0);
  current_object_entry_->set_recorded_sections(p, n);
}

void Incremental_inputs::report_comdat_group(Object *obj, const char *name) {
  mandrel_assert(obj == current_object_ && current_object_entry_ != nullptr);
  Stringpool::Key key = 0;
  if (name != nullptr) strtab_->add(name, true, &key);
  current_object_entry_->add_comdat_group(key);
}

void Incremental_inputs::finalize() { strtab_->set_string_offsets(); }

void Incremental_inputs::create_data_sections(Symbol_table *symtab) {
  switch (parameters->size_and_endianness()) {
    case Parameters::TARGET_32_LITTLE:
      inputs_section_ = new Output_section_incremental_inputs<32, false>(this, symtab);
      break;
    case Parameters::TARGET_32_BIG:
      inputs_section_ = new Output_section_incremental_inputs<32, true>(this, symtab);
      break;
    case Parameters::TARGET_64_LITTLE:
      inputs_section_ = new Output_section_incremental_inputs<64, false>(this, symtab);
      break;
    case Parameters::TARGET_64_BIG:
      inputs_section_ = new Output_section_incremental_inputs<64, true>(this, symtab);
      break;
    default:
      mandrel_unreachable();
  }
  symtab_section_ = new Output_data_space(4, "** incremental_symtab");
  relocs_section_ = new Output_data_space(inputs_section_->addralign(), "** incremental_relocs");
  got_plt_section_ = new Output_data_space(4, "** incremental_got_plt");
}

unsigned int Incremental_inputs::relocs_entsize() const {
  return 8 + 2 * parameters->target().get_size() / 8;
}

// Sizing and writing.

namespace {

// The words of one output symbol: its index in the output symbol table,
// all bits set when it has none.
unsigned int output_symndx(const Symbol *sym) {
  return sym->has_symtab_index() ? sym->symtab_index() : -1U;
}

// The globals of an input, whether read from its file or reused by an
// update from the record.
template <int size, bool big_endian>
const std::vector<Symbol *> *global_symbols_of(Object *obj) {
  return obj->get_global_symbols();
}

}  // namespace

template <int size, bool big_endian>
void Output_section_incremental_inputs<size, big_endian>::do_print_to_mapfile(
    Mapfile *mapfile) const {
  mapfile->print_output_data(this, "** incremental_inputs");
}

template <int size, bool big_endian>
void Output_section_incremental_inputs<size, big_endian>::set_final_data_size() {
  const Incremental_inputs::Input_list &inputs = inputs_->input_files();
  uint64_t info_offset = Format::input_file_offset(static_cast<unsigned int>(inputs.size()));
  unsigned int i = 0;
  // The first input whose block moved from its place in the base's record.
  const Incremental_binary *base = inputs_->base();
  const bool fast = base != nullptr && base->takes_fast_path();
  unsigned int moved = -1U;
  for (Incremental_input_entry *entry : inputs) {
    entry->set_offset(i, static_cast<unsigned int>(Format::input_file_offset(i)));
    if (fast && moved == -1U &&
        (i >= base->input_file_count() || base->recorded_info_offset(i) != info_offset))
      moved = i;
    ++i;
    entry->set_info_offset(static_cast<unsigned int>(info_offset));
    switch (entry->type()) {
      case INCREMENTAL_INPUT_OBJECT:
      case INCREMENTAL_INPUT_ARCHIVE_MEMBER: {
        Incremental_object_entry *e = entry->object_entry();
        mandrel_assert(e != nullptr);
        const std::vector<Symbol *> *syms = global_symbols_of<size, big_endian>(e->object());
        info_offset += Format::object_block_size(e->get_input_section_count(), syms->size(),
                                                 e->get_comdat_group_count());
        break;
      }
      case INCREMENTAL_INPUT_ARCHIVE: {
        Incremental_archive_entry *e = entry->archive_entry();
        mandrel_assert(e != nullptr);
        info_offset += Format::archive_block_size(e->get_member_count(),
                                                  e->get_unused_global_symbol_count());
        break;
      }
      case INCREMENTAL_INPUT_SHARED_LIBRARY: {
        Incremental_dynobj_entry *e = entry->dynobj_entry();
        mandrel_assert(e != nullptr);
        const std::vector<Symbol *> *syms = global_symbols_of<size, big_endian>(e->object());
        mandrel_assert(syms != nullptr);
        uint64_t count = 0;
        for (Symbol *sym : *syms) {
          if (sym == nullptr) continue;
          if (sym->is_forwarder()) sym = symtab_->resolve_forwards(sym);
          if (output_symndx(sym) != -1U) ++count;
        }
        info_offset += Format::dynobj_block_size(count);
        break;
      }
      case INCREMENTAL_INPUT_SCRIPT: {
        Incremental_script_entry *e = entry->script_entry();
        mandrel_assert(e != nullptr);
        info_offset += Format::script_block_size(e->get_object_count());
        break;
      }
      default:
        mandrel_unreachable();
    }
    info_offset = Format::pad_block_end(info_offset);
  }
  set_data_size(static_cast<off_t>(info_offset));
  if (fast) {
    if (moved == -1U)
      mandrel_debug(DEBUG_INCREMENTAL, "the record's blocks stay where the base has them");
    else
      mandrel_debug(DEBUG_INCREMENTAL, "the record's blocks move from input %u on", moved);
    if (inputs_->first_global_index() != base->base_first_global_index())
      mandrel_debug(DEBUG_INCREMENTAL, "the first global moves from %u to %u",
                    base->base_first_global_index(), inputs_->first_global_index());
  }
}

// On the fast path, what the writer keeps of the base's record: the
// unchanged objects' entries and chains stay as the base has them, and
// only the chains the changed objects' entries left or join are made
// again, each as a full link makes it (newest entry first).
template <int size, bool big_endian>
struct Output_section_incremental_inputs<size, big_endian>::Fast_record {
  const Incremental_binary *base = nullptr;
  // The base's .gnu_incremental_inputs and its chain heads.
  const unsigned char *inputs = nullptr;
  const unsigned char *heads = nullptr;
  unsigned int nheads = 0;
  // Unchanged objects' global entries that lie elsewhere than in the base,
  // by their old offset, in record order.
  struct Moved {
    unsigned int from, end, to;
  };
  std::vector<Moved> moved;
  // The changed objects' old global entries, [from, end).
  std::vector<std::pair<unsigned int, unsigned int>> dropped;
  // The chains made again (by global index), and the changed objects' new
  // entries that join them.
  std::vector<unsigned int> touched;
  std::vector<std::pair<unsigned int, unsigned int>> joined;

  // Where an entry the base has at offset off lies now.
  unsigned int now(unsigned int off) const {
    auto p = std::upper_bound(moved.begin(), moved.end(), off,
                              [](unsigned int o, const Moved &m) { return o < m.from; });
    if (p == moved.begin()) return off;
    --p;
    return off < p->end ? off - p->from + p->to : off;
  }
  // Recorded object n, read again: its old entries are dropped from the
  // chains they were on.
  void leave(unsigned int n, unsigned int first_global) {
    unsigned int count = 0;
    const unsigned char *old = base->recorded_globals(n, &count);
    if (old == nullptr) return;
    const unsigned int from = static_cast<unsigned int>(old - inputs);
    dropped.emplace_back(from, from + count * Format::global_sym_entry_size);
    for (unsigned int i = 0; i < count; ++i) {
      const Incremental_global_symbol_reader<big_endian> g(
          old + static_cast<size_t>(i) * Format::global_sym_entry_size);
      const unsigned int symndx = g.output_symndx();
      if (g.reloc_count() != 0 && symndx != -1U && symndx >= first_global &&
          symndx - first_global < nheads)
        touched.push_back(symndx - first_global);
    }
  }
  bool is_dropped(unsigned int off) const {
    for (const auto &d : dropped)
      if (off >= d.first && off < d.second) return true;
    return false;
  }
};

template <int size, bool big_endian>
void Output_section_incremental_inputs<size, big_endian>::do_write(Output_file *of) {
  const off_t off = offset();
  const off_t oview_size = data_size();
  unsigned char *const oview = of->get_output_view(off, oview_size);
  const Incremental_inputs::Input_list &inputs = inputs_->input_files();

  // The chain heads: for each global output symbol, the newest entry with
  // relocations against it, kept in their own section as they are found
  // rather than in memory of their own.
  const unsigned int nglobals = inputs_->global_count();
  Output_data_space *symtab_space = inputs_->symtab_section();
  mandrel_assert(symtab_space->data_size() == static_cast<off_t>(4) * nglobals);
  unsigned char *heads = of->get_output_view(symtab_space->offset(), symtab_space->data_size());
  // The fast path keeps the base's heads, which hold for every global at
  // its base index and every block of the base's inputs.
  const Incremental_binary *base = inputs_->base();
  Fast_record fast;
  const bool keep = base != nullptr && base->takes_fast_path() &&
                    inputs_->first_global_index() == base->base_first_global_index() &&
                    inputs.size() == base->input_file_count();
  if (keep) {
    fast.base = base;
    fast.inputs = base->recorded_part(Incremental_binary::RECORD_INPUTS).p;
    const Incremental_binary::Recorded_bytes h =
        base->recorded_part(Incremental_binary::RECORD_HEADS);
    fast.heads = h.p;
    fast.nheads = static_cast<unsigned int>(h.size / 4);
    const unsigned int kept = std::min(fast.nheads, nglobals);
    if (h.file_offset != static_cast<uint64_t>(symtab_space->offset()))
      std::memcpy(heads, h.p, 4 * static_cast<size_t>(kept));
    std::memset(heads + 4 * static_cast<size_t>(kept), 0, 4 * static_cast<size_t>(nglobals - kept));
  } else {
    if (base != nullptr && base->takes_fast_path())
      mandrel_debug(DEBUG_INCREMENTAL, "the record is written from every symbol: %s",
                    inputs.size() != base->input_file_count() ? "the inputs differ in number"
                                                              : "the first global moved");
    std::memset(heads, 0, 4 * static_cast<size_t>(nglobals));
  }

  Incremental_writer<size, big_endian> w(oview);
  w.header(static_cast<unsigned int>(inputs.size()),
           inputs_->string_offset(inputs_->command_line_key()));
  for (Incremental_input_entry *entry : inputs) {
    mandrel_assert(entry->get_offset() == w.offset());
    unsigned int type = entry->type();
    if (entry->is_in_system_directory()) type |= INCREMENTAL_INPUT_IN_SYSTEM_DIR;
    if (entry->as_needed()) type |= INCREMENTAL_INPUT_AS_NEEDED;
    w.input_entry(inputs_->string_offset(entry->get_filename_key()), entry->get_info_offset(),
                  entry->get_mtime(), type, entry->arg_serial() & 0xffff);
  }
  write_info_blocks(oview, heads, nglobals, keep ? &fast : nullptr);
  if (keep) relink_chains(&fast, oview, heads, nglobals);
  Output_data_space *got_plt = inputs_->got_plt_section();
  write_got_plt(of->get_output_view(got_plt->offset(), got_plt->data_size()),
                got_plt->data_size(), keep);
}

template <int size, bool big_endian>
void Output_section_incremental_inputs<size, big_endian>::keep_global_entries(
    Fast_record *fast, const Relobj *obj, unsigned char *oview, unsigned char *pov,
    unsigned int nsyms) {
  const unsigned char *src = obj->recorded_reloc_counts();
  const unsigned int from = static_cast<unsigned int>(src - fast->inputs);
  const unsigned int to = static_cast<unsigned int>(pov - oview);
  const size_t len = static_cast<size_t>(nsyms) * Format::global_sym_entry_size;
  // The output is a copy of the base: entries at their old place in the
  // file are there already.
  if (static_cast<uint64_t>(src - inputs_->base_image()) != static_cast<uint64_t>(offset()) + to)
    std::memcpy(pov, src, len);
  if (from != to) fast->moved.push_back({from, static_cast<unsigned int>(from + len), to});
  // Chains run to older entries, whose blocks came before; the relocation
  // records follow those of the inputs before, which may have changed.
  unsigned int next_recorded = obj->first_recorded_reloc();
  for (unsigned char *p = pov; p != pov + len; p += Format::global_sym_entry_size) {
    const Incremental_global_symbol_reader<big_endian> g(p);
    const unsigned int nrelocs = g.reloc_count();
    const unsigned int reloc_base = next_recorded;
    next_recorded += nrelocs;
    if (g.output_symndx() == -1U) {
      // A symbol the output's table left out: neither named nor chained.
      if (g.shndx() != -1U || g.next_offset() != 0 || nrelocs != 0 || g.reloc_offset() != 0)
        Incremental_writer<size, big_endian>(p).global_symbol(-1U, -1U, 0, 0, 0);
      continue;
    }
    const unsigned int reloc_offset = nrelocs != 0 ? reloc_base * Format::incr_reloc_size : 0;
    if (g.reloc_offset() != reloc_offset)
      vadeda::Swap<32, big_endian>::writeval(p + 16, reloc_offset);
    const unsigned int next = g.next_offset();
    if (next != 0 && !fast->moved.empty()) {
      const unsigned int next_now = fast->now(next);
      if (next_now != next) vadeda::Swap<32, big_endian>::writeval(p + 8, next_now);
    }
  }
}

template <int size, bool big_endian>
void Output_section_incremental_inputs<size, big_endian>::relink_chains(Fast_record *fast,
                                                                        unsigned char *oview,
                                                                        unsigned char *heads,
                                                                        unsigned int nglobals) {
  // The heads of chains that stay, into blocks that moved.
  if (!fast->moved.empty()) {
    for (unsigned int k = 0; k < nglobals && k < fast->nheads; ++k) {
      unsigned char *head = heads + 4 * static_cast<size_t>(k);
      const unsigned int off = incr_word<big_endian>(head);
      if (off != 0) vadeda::Swap<32, big_endian>::writeval(head, fast->now(off));
    }
  }
  std::vector<unsigned int> &touched = fast->touched;
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  // By global, newest first.
  std::vector<std::pair<unsigned int, unsigned int>> &joined = fast->joined;
  std::sort(joined.begin(), joined.end(), [](const auto &a, const auto &b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  auto j = joined.begin();
  std::vector<unsigned int> chain;
  for (unsigned int k : touched) {
    if (k >= nglobals) continue;
    chain.clear();
    // The base's chain without the changed objects' old entries, which
    // the checked base keeps inside its record and in descending order.
    if (k < fast->nheads) {
      for (unsigned int off = incr_word<big_endian>(fast->heads + 4 * static_cast<size_t>(k));
           off != 0; off = incr_word<big_endian>(fast->inputs + off + 8))
        if (!fast->is_dropped(off)) chain.push_back(fast->now(off));
    }
    const size_t kept = chain.size();
    for (; j != joined.end() && j->first == k; ++j) chain.push_back(j->second);
    std::inplace_merge(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(kept),
                       chain.end(), std::greater<unsigned int>());
    vadeda::Swap<32, big_endian>::writeval(heads + 4 * static_cast<size_t>(k),
                                           chain.empty() ? 0 : chain.front());
    for (size_t c = 0; c < chain.size(); ++c)
      vadeda::Swap<32, big_endian>::writeval(oview + chain[c] + 8,
                                             c + 1 < chain.size() ? chain[c + 1] : 0);
  }
}

template <int size, bool big_endian>
void Output_section_incremental_inputs<size, big_endian>::write_info_blocks(
    unsigned char *oview, unsigned char *heads, unsigned int nglobals, Fast_record *fast) {
  const Incremental_inputs::Input_list &inputs = inputs_->input_files();
  const unsigned int first_global = inputs_->first_global_index();
  unsigned char *pov = oview + Format::input_file_offset(static_cast<unsigned int>(inputs.size()));
  std::vector<unsigned int> section_map;
  for (Incremental_input_entry *entry : inputs) {
    mandrel_assert(static_cast<uint64_t>(pov - oview) == entry->get_info_offset());
    Incremental_writer<size, big_endian> b(pov);
    switch (entry->type()) {
      case INCREMENTAL_INPUT_OBJECT:
      case INCREMENTAL_INPUT_ARCHIVE_MEMBER: {
        Incremental_object_entry *e = entry->object_entry();
        mandrel_assert(e != nullptr);
        Relobj *obj = static_cast<Relobj *>(e->object());
        const std::vector<Symbol *> *syms = global_symbols_of<size, big_endian>(obj);
        const unsigned int nsections = e->get_input_section_count();
        const unsigned int nsyms = static_cast<unsigned int>(syms->size());
        // The fast path writes over the base's record in the copy, where an
        // unchanged object's words are the same.
        auto put = [&b, fast](uint32_t v) {
          if (fast != nullptr)
            b.word_kept(v);
          else
            b.word(v);
        };
        put(nsections);
        put(nsyms);
        put(static_cast<uint32_t>(obj->local_symbol_offset()));
        put(obj->output_local_symbol_count());
        put(obj->first_dyn_reloc());
        put(obj->dyn_reloc_count());
        put(e->get_comdat_group_count());
        put(0);
        section_map.assign(obj->shnum(), 0);
        // The names and sizes of recorded entries are the base's, and the
        // names kept their offsets.
        const unsigned char *recorded = e->recorded_sections();
        using Reader = Incremental_inputs_reader<size, big_endian>;
        // Recorded entries that lie where they lay in the base are in the
        // copy already for every section kept at its place (its offset and
        // size are the recorded ones), but for its output section's index
        // where that changed; the others went nowhere this time.
        const unsigned char *image = inputs_->base_image();
        const uint64_t here =
            static_cast<uint64_t>(this->offset()) + static_cast<uint64_t>(b.position() - oview);
        if (recorded != nullptr && image != nullptr &&
            static_cast<uint64_t>(recorded - image) == here) {
          const std::vector<unsigned int> &new_indexes = inputs_->base()->new_section_indexes();
          const bool indexes_kept = inputs_->base()->keeps_section_indexes();
          for (unsigned int k = 0; k < nsections; ++k) {
            if (k + 1 < section_map.size()) section_map[k + 1] = k + 1;
            const unsigned char *r =
                recorded + static_cast<size_t>(k) * Format::input_section_entry_size;
            const unsigned int out_shndx = incr_word<big_endian>(r + 4);
            const auto off = vadeda::Swap<size, big_endian>::readval(r + 8);
            if (out_shndx != 0 && off != static_cast<decltype(off)>(-1)) {
              // The check left it in a re-created section.
              const unsigned int now =
                  indexes_kept ? out_shndx
                               : (out_shndx < new_indexes.size() ? new_indexes[out_shndx] : 0);
              if (now == out_shndx)
                b.skip(Format::input_section_entry_size);
              else
                b.input_section(Reader::input_section_name_offset(r), now, off,
                                Reader::input_section_size(r));
            } else if (out_shndx == 0 && off == 0 && Reader::input_section_size(r) == 0) {
              b.skip(Format::input_section_entry_size);
            } else {
              b.input_section(Reader::input_section_name_offset(r), 0, 0, 0);
            }
          }
        } else {
          for (unsigned int k = 0; k < nsections; ++k) {
            const unsigned char *r =
                recorded != nullptr ? recorded + static_cast<size_t>(k) * Format::input_section_entry_size
                                    : nullptr;
            const unsigned int shndx = r != nullptr ? k + 1 : e->get_input_section_index(k);
            if (shndx < section_map.size()) section_map[shndx] = k + 1;
            const unsigned int name = r != nullptr
                                          ? Reader::input_section_name_offset(r)
                                          : inputs_->string_offset(e->get_input_section_name_key(k));
            Output_section *os = obj->output_section(shndx);
            if (os == nullptr)
              b.input_section(name, 0, 0, 0);
            else
              b.input_section(name, os->out_shndx(), obj->output_section_offset(shndx),
                              r != nullptr ? Reader::input_section_size(r)
                                           : static_cast<uint64_t>(e->get_input_section_size(k)));
          }
        }
        const unsigned char *recorded_counts = obj->recorded_reloc_counts();
        if (fast != nullptr && recorded_counts != nullptr) {
          keep_global_entries(fast, obj, oview, b.position(), nsyms);
          b.skip(static_cast<size_t>(nsyms) * Format::global_sym_entry_size);
        } else {
          // A changed object's old entries leave their chains.
          if (fast != nullptr) fast->leave(entry->get_file_index(), first_global);
          unsigned int next_recorded = obj->first_recorded_reloc();
          for (unsigned int i = 0; i < nsyms; ++i) {
            unsigned int nrelocs, reloc_base;
            if (recorded_counts != nullptr) {
              nrelocs = Incremental_global_symbol_reader<big_endian>(
                            recorded_counts +
                            static_cast<size_t>(i) * Format::global_sym_entry_size)
                            .reloc_count();
              reloc_base = next_recorded;
              next_recorded += nrelocs;
            } else {
              nrelocs = obj->get_incremental_reloc_count(i);
              reloc_base = obj->get_incremental_reloc_base(i);
            }
            const Symbol *sym = (*syms)[i];
            if (sym == nullptr) {
              b.global_symbol(-1U, -1U, 0, 0, 0);
              continue;
            }
            if (sym->is_forwarder()) sym = symtab_->resolve_forwards(sym);
            unsigned int shndx = 0;
            if (sym->source() != Symbol::FROM_OBJECT) {
              shndx = sym->is_predefined() || sym->is_copied_from_dynobj() ? 0 : -1U;
            } else if (sym->object() == obj) {
              bool is_ordinary;
              const unsigned int sym_shndx = sym->shndx(&is_ordinary);
              if (!is_ordinary)
                shndx = Symbol::is_common_shndx(sym_shndx) ? 0 : 1;
              else if (sym_shndx != 0 && sym_shndx < section_map.size())
                shndx = section_map[sym_shndx];
            }
            const unsigned int symndx = output_symndx(sym);
            unsigned int next = 0;
            unsigned int reloc_offset = 0;
            // Only the output's global symbols have chains; the relocations
            // against a symbol made local (or left out by stripping) stay
            // recorded but are reached from no chain.
            if (nrelocs != 0) reloc_offset = reloc_base * Format::incr_reloc_size;
            if (fast != nullptr && nrelocs != 0 && symndx != -1U && symndx >= first_global &&
                symndx - first_global < nglobals) {
              // Linked once every block is in place.
              fast->touched.push_back(symndx - first_global);
              fast->joined.emplace_back(symndx - first_global,
                                        static_cast<unsigned int>(b.position() - oview));
            } else if (nrelocs != 0 && symndx != -1U && symndx >= first_global &&
                       symndx - first_global < nglobals) {
              unsigned char *head = heads + 4 * static_cast<size_t>(symndx - first_global);
              next = incr_word<big_endian>(head);
              vadeda::Swap<32, big_endian>::writeval(
                  head, static_cast<unsigned int>(b.position() - oview));
            }
            b.global_symbol(symndx, shndx, next, nrelocs, reloc_offset);
          }
        }
        for (unsigned int k = 0; k < e->get_comdat_group_count(); ++k)
          put(inputs_->string_offset(e->get_comdat_signature_key(k)));
        break;
      }
      case INCREMENTAL_INPUT_ARCHIVE: {
        Incremental_archive_entry *e = entry->archive_entry();
        mandrel_assert(e != nullptr);
        b.word(e->get_member_count());
        b.word(e->get_unused_global_symbol_count());
        for (unsigned int k = 0; k < e->get_member_count(); ++k)
          b.word(e->get_member(k)->get_offset());
        for (unsigned int k = 0; k < e->get_unused_global_symbol_count(); ++k)
          b.word(inputs_->string_offset(e->get_unused_global_symbol(k)));
        break;
      }
      case INCREMENTAL_INPUT_SHARED_LIBRARY: {
        Incremental_dynobj_entry *e = entry->dynobj_entry();
        mandrel_assert(e != nullptr);
        Object *obj = e->object();
        mandrel_assert(obj->dynobj() != nullptr);
        const std::vector<Symbol *> *syms = global_symbols_of<size, big_endian>(obj);
        b.word(inputs_->string_offset(e->get_soname_key()));
        unsigned char *count_p = b.position();
        b.word(0);
        unsigned int count = 0;
        for (const Symbol *sym : *syms) {
          if (sym == nullptr) continue;
          if (sym->is_forwarder()) sym = symtab_->resolve_forwards(sym);
          const unsigned int symndx = output_symndx(sym);
          if (symndx == -1U) continue;
          unsigned int flags = 0;
          if (sym->visibility() == vadeda::STV_INTERNAL || sym->visibility() == vadeda::STV_HIDDEN) {
            flags = INCREMENTAL_SHLIB_SYM_DEF;
          } else if (sym->source() == Symbol::FROM_OBJECT && sym->object() == obj) {
            bool is_ordinary;
            const unsigned int shndx = sym->shndx(&is_ordinary);
            if (is_ordinary ? shndx != 0 : !Symbol::is_common_shndx(shndx))
              flags = INCREMENTAL_SHLIB_SYM_DEF;
          } else if (sym->is_copied_from_dynobj() && symtab_->copied_from(sym) == obj) {
            flags = INCREMENTAL_SHLIB_SYM_COPY;
          }
          b.word(symndx | (flags << INCREMENTAL_SHLIB_SYM_FLAGS_SHIFT));
          ++count;
        }
        vadeda::Swap<32, big_endian>::writeval(count_p, count);
        break;
      }
      case INCREMENTAL_INPUT_SCRIPT: {
        Incremental_script_entry *e = entry->script_entry();
        mandrel_assert(e != nullptr);
        b.word(e->get_object_count());
        for (unsigned int k = 0; k < e->get_object_count(); ++k)
          b.word(e->get_object(k)->get_offset());
        break;
      }
      default:
        mandrel_unreachable();
    }
    pov = b.position();
    if (((pov - oview) & 7) == 4) {
      Incremental_writer<size, big_endian>(pov).word_kept(0);
      pov += 4;
    }
  }
  mandrel_assert(pov - oview == data_size());
}

namespace {

struct Got_plt_view_info {
  unsigned char *got_type_p = nullptr;
  unsigned char *got_desc_p = nullptr;
  unsigned char *plt_desc_p = nullptr;
  unsigned int got_count = 0;
  unsigned int plt_count = 0;
  unsigned int first_plt_entry_offset = 0;
  unsigned int plt_entry_size = 0;
  unsigned int got_entry_size = 0;
  unsigned int sym_index = 0;
  unsigned int input_index = 0;
};

template <bool big_endian>
void record_got_entry(Got_plt_view_info &info, unsigned int got_type, unsigned int got_offset,
                      bool is_local) {
  const unsigned int index = got_offset / info.got_entry_size;
  mandrel_assert(index < info.got_count);
  mandrel_assert(got_type <= 0x7e);
  info.got_type_p[index] = static_cast<unsigned char>(got_type | (is_local ? 0x80 : 0));
  unsigned char *p = info.got_desc_p + 8 * static_cast<size_t>(index);
  vadeda::Swap<32, big_endian>::writeval(p, info.sym_index);
  vadeda::Swap<32, big_endian>::writeval(p + 4, is_local ? info.input_index : 0);
}

template <bool big_endian>
class Local_got_offset_visitor : public Got_offset_list::Visitor {
 public:
  explicit Local_got_offset_visitor(Got_plt_view_info &info) : info_(info) {}
  void start_symbol(unsigned int symndx) override { info_.sym_index = symndx; }
  void visit(unsigned int got_type, unsigned int got_offset) override {
    record_got_entry<big_endian>(info_, got_type, got_offset, true);
  }

 private:
  Got_plt_view_info &info_;
};

template <bool big_endian>
class Global_got_offset_visitor : public Got_offset_list::Visitor {
 public:
  explicit Global_got_offset_visitor(Got_plt_view_info &info) : info_(info) {}
  void visit(unsigned int got_type, unsigned int got_offset) override {
    record_got_entry<big_endian>(info_, got_type, got_offset, false);
  }

 private:
  Got_plt_view_info &info_;
};

}  // namespace

template <int size, bool big_endian>
void Output_section_incremental_inputs<size, big_endian>::write_got_plt(unsigned char *pov,
                                                                       off_t view_size,
                                                                       bool fast) {
  const Target &target = parameters->target();
  Got_plt_view_info info;
  info.got_count = target.got_entry_count();
  info.plt_count = target.plt_entry_count();
  info.first_plt_entry_offset = target.first_plt_entry_offset();
  info.plt_entry_size = target.plt_entry_size();
  info.got_entry_size = parameters->sized_target<size, big_endian>()->got_entry_size();
  mandrel_assert(static_cast<uint64_t>(view_size) ==
                 Format::got_plt_size(info.got_count, info.plt_count));
  std::memset(pov, 0, static_cast<size_t>(view_size));
  Incremental_writer<size, big_endian> w(pov);
  w.word(info.got_count);
  w.word(info.plt_count);
  info.got_type_p = pov + 8;
  std::memset(info.got_type_p, 0xff, info.got_count);
  info.got_desc_p = pov + 8 + ((static_cast<size_t>(info.got_count) + 3) & ~size_t(3));
  info.plt_desc_p = info.got_desc_p + 8 * static_cast<size_t>(info.got_count);
  const Incremental_inputs::Input_list &inputs = inputs_->input_files();
  // Whether recorded input n stands for an unchanged object, whose local
  // entries the base describes already.
  auto unchanged = [&](unsigned int n) {
    if (n >= inputs.size()) return false;
    const Incremental_object_entry *e = inputs[n]->object_entry();
    return e != nullptr && e->object()->is_incremental();
  };
  // The fast path keeps the base's descriptors of the slots the unchanged
  // objects' locals and the symbols not entered hold (the GOT and PLT keep
  // their old slots and may only grow); those of the changed objects'
  // locals and of the entered symbols are written again below.
  const Incremental_binary *base = inputs_->base();
  Incremental_got_plt_reader<big_endian> old;
  const unsigned char *recorded = nullptr;
  if (fast) {
    recorded = base->recorded_part(Incremental_binary::RECORD_GOT_PLT).p;
    old = Incremental_got_plt_reader<big_endian>(recorded);
    fast = old.get_got_entry_count() <= info.got_count &&
           old.get_plt_entry_count() <= info.plt_count;
  }
  if (fast) {
    const unsigned int ngot = old.get_got_entry_count(), nplt = old.get_plt_entry_count();
    const size_t old_desc = 8 + ((static_cast<size_t>(ngot) + 3) & ~size_t(3));
    std::memcpy(info.got_type_p, recorded + 8, ngot);
    std::memcpy(info.got_desc_p, recorded + old_desc, 8 * static_cast<size_t>(ngot));
    std::memcpy(info.plt_desc_p, recorded + old_desc + 8 * static_cast<size_t>(ngot),
                4 * static_cast<size_t>(nplt));
    for (unsigned int i = 0; i < ngot; ++i) {
      const unsigned int t = old.get_got_type(i);
      if ((t & 0x7f) == 0x7f) continue;
      const bool kept = (t & 0x80) != 0 ? unchanged(old.get_got_input_index(i))
                                        : !base->named_by_changed(old.get_got_symndx(i));
      if (kept) continue;
      info.got_type_p[i] = 0xff;
      std::memset(info.got_desc_p + 8 * static_cast<size_t>(i), 0, 8);
    }
    for (unsigned int j = 0; j < nplt; ++j)
      if (base->named_by_changed(old.get_plt_desc(j)))
        std::memset(info.plt_desc_p + 4 * static_cast<size_t>(j), 0, 4);
  }

  Local_got_offset_visitor<big_endian> local_visitor(info);
  for (Incremental_input_entry *entry : inputs) {
    if (entry->type() != INCREMENTAL_INPUT_OBJECT &&
        entry->type() != INCREMENTAL_INPUT_ARCHIVE_MEMBER)
      continue;
    Incremental_object_entry *e = entry->object_entry();
    mandrel_assert(e != nullptr && e->object() != nullptr);
    if (fast && e->object()->is_incremental()) continue;
    info.input_index = entry->get_file_index();
    e->object()->for_all_local_got_entries(&local_visitor);
  }

  Global_got_offset_visitor<big_endian> global_visitor(info);
  symtab_->for_all_symbols([&](const Symbol *sym) {
    if (sym->is_forwarder()) return;
    if (sym->got_offset_list()->got_type() != -1U) {
      info.sym_index = output_symndx(sym);
      info.input_index = 0;
      sym->got_offset_list()->for_all_got_offsets(&global_visitor);
    }
    if (sym->has_plt_offset() && info.plt_entry_size != 0 &&
        sym->plt_offset() >= info.first_plt_entry_offset) {
      // Entries of the separate IRELATIVE area are outside the numbering.
      const unsigned int j = (sym->plt_offset() - info.first_plt_entry_offset) / info.plt_entry_size;
      if (j < info.plt_count && sym->has_symtab_index())
        vadeda::Swap<32, big_endian>::writeval(info.plt_desc_p + 4 * static_cast<size_t>(j),
                                               sym->symtab_index());
    }
  });
}

void Relobj::finalize_incremental_relocs(Layout *layout) {
  Incremental_inputs *inputs = layout->incremental_inputs();
  mandrel_assert(inputs != nullptr);
  unsigned int running = inputs->get_reloc_count();
  incr_reloc_bases_.resize(incr_reloc_counts_.size());
  for (size_t i = 0; i < incr_reloc_counts_.size(); ++i) {
    incr_reloc_bases_[i] = running;
    running += incr_reloc_counts_[i];
  }
  incr_reloc_totals_ = incr_reloc_counts_;
  std::fill(incr_reloc_counts_.begin(), incr_reloc_counts_.end(), 0);
  inputs->set_reloc_count(running);
}

namespace {

template <int size, bool big_endian>
struct Reloc_fields {
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  static unsigned int entsize(unsigned int sh_type) {
    return sh_type == vadeda::SHT_RELA ? vadeda::Elf_sizes<size>::rela_size
                                       : vadeda::Elf_sizes<size>::rel_size;
  }
  static Address r_offset(const unsigned char *p) { return vadeda::Swap<size, big_endian>::readval(p); }
  static uint64_t r_info(const unsigned char *p) {
    return vadeda::Swap<size, big_endian>::readval(p + size / 8);
  }
  static unsigned int r_sym(const unsigned char *p) {
    return static_cast<unsigned int>(size == 32 ? r_info(p) >> 8 : r_info(p) >> 32);
  }
  static unsigned int r_type(const unsigned char *p) {
    return static_cast<unsigned int>(size == 32 ? r_info(p) & 0xff : r_info(p) & 0xffffffff);
  }
  static int64_t r_addend(unsigned int sh_type, const unsigned char *p) {
    if (sh_type != vadeda::SHT_RELA) return 0;
    typedef typename vadeda::Elf_types<size>::Elf_Swxword Signed;
    return static_cast<Signed>(vadeda::Swap<size, big_endian>::readval(p + 2 * (size / 8)));
  }
};

}  // namespace

template <int size, bool big_endian>
void count_incremental_relocs(Relobj *obj, unsigned int sh_type, const unsigned char *prelocs,
                              size_t reloc_count, unsigned int local_count) {
  typedef Reloc_fields<size, big_endian> F;
  const unsigned int entsize = F::entsize(sh_type);
  for (size_t i = 0; i < reloc_count; ++i) {
    const unsigned int r_sym = F::r_sym(prelocs + i * entsize);
    if (r_sym >= local_count && obj->has_incremental_reloc_slot(r_sym - local_count))
      obj->count_incremental_reloc(r_sym - local_count);
  }
}

template <int size, bool big_endian>
void write_incremental_relocs(Relobj *obj, const Layout *layout, Output_file *of,
                              unsigned int sh_type, const unsigned char *prelocs,
                              size_t reloc_count, unsigned int local_count,
                              const Output_section *os, uint64_t section_offset) {
  typedef Reloc_fields<size, big_endian> F;
  const unsigned int entsize = F::entsize(sh_type);
  Output_data_space *space = layout->incremental_inputs()->relocs_section();
  const unsigned int record_size = Incremental_format<size>::incr_reloc_size;
  unsigned char *view = of->get_output_view(space->offset(), space->data_size());
  const uint64_t nrecords = static_cast<uint64_t>(space->data_size()) / record_size;
  for (size_t i = 0; i < reloc_count; ++i) {
    const unsigned char *p = prelocs + i * entsize;
    const unsigned int r_sym = F::r_sym(p);
    if (r_sym < local_count || !obj->has_incremental_reloc_slot(r_sym - local_count)) continue;
    const unsigned int index = obj->next_incremental_reloc_index(r_sym - local_count);
    mandrel_assert(index < nrecords);
    Incremental_writer<size, big_endian> w(view + static_cast<size_t>(index) * record_size);
    w.reloc(F::r_type(p), os->out_shndx(), F::r_offset(p) + section_offset,
            F::r_addend(sh_type, p));
  }
}

#define MANDREL_INCREMENTAL_RELOCS(size, big_endian)                                          \
  template void count_incremental_relocs<size, big_endian>(Relobj *, unsigned int,            \
                                                           const unsigned char *, size_t,     \
                                                           unsigned int);                     \
  template void write_incremental_relocs<size, big_endian>(                                   \
      Relobj *, const Layout *, Output_file *, unsigned int, const unsigned char *, size_t,   \
      unsigned int, const Output_section *, uint64_t);
MANDREL_INCREMENTAL_RELOCS(32, false)
MANDREL_INCREMENTAL_RELOCS(32, true)
MANDREL_INCREMENTAL_RELOCS(64, false)
MANDREL_INCREMENTAL_RELOCS(64, true)
#undef MANDREL_INCREMENTAL_RELOCS

template class Output_section_incremental_inputs<32, false>;
template class Output_section_incremental_inputs<32, true>;
template class Output_section_incremental_inputs<64, false>;
template class Output_section_incremental_inputs<64, true>;

}  // namespace mandrel
