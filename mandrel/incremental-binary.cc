// Incremental linking: opening the previous output of an update, checking
// its incremental sections once, and deciding whether it fits this link.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mandrel/archive.h"
#include "mandrel/defstd.h"
#include "mandrel/dirsearch.h"
#include "mandrel/dynobj.h"
#include "mandrel/fileread.h"
#include "mandrel/incremental.h"
#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target-select.h"
#include "mandrel/target.h"

namespace mandrel {

static std::string vformat(const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) mandrel_nomem();
  std::string s(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(s.data(), s.size(), format, args);
  s.resize(static_cast<size_t>(n));
  return s;
}

void explain_no_incremental(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const std::string reason = vformat(format, args);
  va_end(args);
  mandrel_info("the link might take longer: cannot perform incremental link: %s", reason.c_str());
}

void Incremental_binary::decide_fast_path(const Command_line &cmdline) {
  const General_options &o = parameters->options();
  const Script_options &script = cmdline.script_options();
  // Each of these reads or writes every symbol, or names symbols that no
  // changed object brings.
  const struct {
    bool set;
    const char *what;
  } options[] = {
      {o.user_set_Map() || o.print_map(), "a map file"},
      {o.cref(), "a cross reference table"},
      {o.any_trace_symbol(), "traced symbols"},
      {o.any_wrap(), "wrapped symbols"},
      {!script.symbol_assignments().empty(), "symbol assignments"},
      {!script.references().empty() || o.any_undefined(), "symbols named on the command line"},
      {!script.version_script_info()->empty(), "a version script"},
      {o.have_dynamic_list() || o.dynamic_list_data() || o.dynamic_list_cpp_new() ||
           o.dynamic_list_cpp_typeinfo(),
       "a dynamic list"},
      {o.export_dynamic() || o.any_export_dynamic_symbol(), "exported symbols"},
      {o.shared(), "a shared output"},
      {o.user_set_retain_symbols_file(), "a list of symbols to keep"},
      {o.rovaz_all() || o.rovaz_debug() || o.discard_all() || o.discard_locals(),
       "stripped symbols"},
      {o.gdb_index(), "a debugger index"},
      {o.user_set_print_symbol_counts(), "symbol counts"},
      // Their messages come from resolving every common or definition.
      {o.warn_common(), "common warnings"},
      {o.detect_odr_violations(), "a search for conflicting definitions"},
  };
  std::string why;
  for (const auto &c : options)
    if (c.set) {
      why = c.what;
      break;
    }
  if (why.empty()) why = do_fast_path_refusal();
  if (why.empty()) why = missing_standard_symbol(script);
  fast_path_ = why.empty();
  if (!fast_path_) {
    fast_marks_.clear();
    fast_marked_ = 0;
  }
  if (fast_path_)
    mandrel_debug(DEBUG_INCREMENTAL,
                  "the update enters only the symbols changed objects name: %u of the base's %u",
                  fast_marked_, global_symbol_count());
  else
    mandrel_debug(DEBUG_INCREMENTAL, "the update enters every recorded symbol: %s", why.c_str());
}

// A shared library that defines a name the link always defines itself
// (vyn and mandrel export _end from a library) keeps that name out of the
// previous output's symbol table, so the fast path has no entry for the
// link's own definition; the update then enters every symbol.  The
// linker's symbols come last in the table, so the walk is short when they
// are all there.
std::string Incremental_binary::missing_standard_symbol(const Script_options &script) const {
  bool any_library = false;
  for (unsigned int i = 0; i < input_file_count() && !any_library; ++i)
    any_library = get_input_reader(i)->type() == INCREMENTAL_INPUT_SHARED_LIBRARY;
  if (!any_library) return "";
  std::vector<const char *> missing = unconditional_standard_symbols(script.saw_sections_clause());
  const unsigned int first = base_first_global_index();
  for (unsigned int g = global_symbol_count(); g-- > 0 && !missing.empty();) {
    const char *name = base_symbol_name(first + g);
    std::erase_if(missing, [name](const char *m) { return std::strcmp(m, name) == 0; });
  }
  return missing.empty() ? "" : std::string("no entry for the linker's symbol ") + missing[0];
}

void Incremental_binary::check_input_args(const Command_line &cmdline) {
  input_args_map_.assign(cmdline.number_of_input_files(), nullptr);
  auto file = [this](const Input_argument &arg) {
    const unsigned int serial = arg.file().arg_serial();
    if (serial == 0) return;
    mandrel_assert(serial <= input_args_map_.size() && input_args_map_[serial - 1] == nullptr);
    input_args_map_[serial - 1] = &arg;
  };
  for (const Input_argument &arg : cmdline) {
    if (arg.is_file()) {
      file(arg);
    } else if (arg.is_group()) {
      for (const Input_argument &member : *arg.group())
        if (member.is_file()) file(member);
    } else if (arg.is_lib()) {
      for (const Input_argument &member : *arg.lib())
        if (member.is_file()) file(member);
    }
  }
}

void Incremental_binary::reserve_unchanged_inputs() {
  for (unsigned int i = 0; i < input_file_count(); ++i) {
    const Incremental_input_type type = get_input_reader(i)->type();
    if (type != INCREMENTAL_INPUT_OBJECT && type != INCREMENTAL_INPUT_ARCHIVE_MEMBER &&
        type != INCREMENTAL_INPUT_SHARED_LIBRARY)
      continue;
    const unsigned int owner = archive_of_input_[i] != -1U ? archive_of_input_[i] : i;
    if (!file_has_changed(owner)) reserve_layout(i);
  }
}

unsigned int Incremental_binary::recorded_input(const Input_argument *arg, bool named_by_script) {
  if (!arg->is_file()) return -1U;
  const Input_file_argument &f = arg->file();
  if (!named_by_script) {
    const unsigned int serial = f.arg_serial();
    return serial != 0 && serial <= input_of_serial_.size() ? input_of_serial_[serial - 1] : -1U;
  }
  // A script names few inputs; they are found by the name it gives, or a
  // name it leaves to the search by the recorded path's last component
  // (for -lNAME, libNAME.a or libNAME.so).
  std::string names[2] = {f.name(), ""};
  if (f.is_lib()) {
    names[0] = std::string("lib") + f.name() + ".a";
    names[1] = std::string("lib") + f.name() + ".so";
  }
  auto matches = [&](const char *recorded) {
    const size_t rlen = std::strlen(recorded);
    for (const std::string &name : names) {
      const size_t len = name.size();
      if (len == 0) continue;
      if (name == recorded ||
          (name[0] != '/' && rlen > len && recorded[rlen - len - 1] == '/' &&
           std::strcmp(recorded + rlen - len, name.c_str()) == 0))
        return true;
    }
    return false;
  };
  // Scripts named again (a library's script on the line twice) name an
  // archive again; each time stands for the next record of it, whose
  // members the previous link took at that place.
  script_archive_taken_.resize(script_of_input_.size(), false);
  for (unsigned int i = 0; i < script_of_input_.size(); ++i) {
    if (script_of_input_[i] == -1U || !matches(get_input_reader(i)->filename())) continue;
    if (get_input_reader(i)->type() != INCREMENTAL_INPUT_ARCHIVE) return i;
    if (script_archive_taken_[i]) continue;
    script_archive_taken_[i] = true;
    return i;
  }
  return -1U;
}

namespace {

// "Does [off, off + len) fit in a buffer of size bytes", without overflow
// (one add and two branches in the many walks that ask).
bool fits(uint64_t off, uint64_t len, uint64_t size) {
  uint64_t end;
  return !__builtin_add_overflow(off, len, &end) && end <= size;
}

template <int size, bool big_endian>
class Sized_incremental_binary : public Incremental_binary {
  typedef Incremental_inputs_reader<size, big_endian> Inputs_reader;
  typedef typename Inputs_reader::Incremental_input_entry_reader Entry_reader;
  typedef Incremental_format<size> Format;
  static const int shdr_size = vadeda::Elf_sizes<size>::shdr_size;
  static const int sym_size = vadeda::Elf_sizes<size>::sym_size;

  class Sized_input_reader : public Input_reader {
   public:
    explicit Sized_input_reader(const Entry_reader &reader) : reader_(reader) {}
    const Entry_reader &entry() const { return reader_; }

   protected:
    const char *do_filename() const override { return reader_.filename(); }
    Timespec do_get_mtime() const override { return reader_.get_mtime(); }
    Incremental_input_type do_type() const override { return reader_.type(); }
    unsigned int do_arg_serial() const override { return reader_.arg_serial(); }

   private:
    Entry_reader reader_;
  };

 public:
  Sized_incremental_binary(const unsigned char *p, uint64_t file_size)
      : p_(p), file_size_(file_size) {
    setup_readers();
  }

 protected:
  bool do_check_inputs(const Command_line &cmdline, const Incremental_inputs *inputs) override;
  bool do_file_has_changed(unsigned int n) const override;
  std::string do_fast_path_refusal() override;
  void do_init_layout(Layout *layout) override;
  void do_reserve_layout(unsigned int n) override;
  void do_process_got_plt(Symbol_table *symtab, Layout *layout) override;
  void do_emit_copy_relocs(Symbol_table *symtab, Layout *layout) override;
  void do_check_dropped_definitions(const Symbol_table *symtab, const Input_objects *input_objects,
                                    const Layout *layout) const override;
  void do_restore_needed_versions(Symbol_table *symtab) const override;
  void do_apply_incremental_relocs(const Symbol_table *symtab, Layout *layout,
                                   Output_file *of) override;
  void do_offer_base_globals(Symbol_table *symtab) const override;
  bool do_keeps_section_indexes() const override { return section_indexes_kept(); }
  const std::vector<unsigned int> &do_new_section_indexes() const override {
    return new_section_indexes();
  }
  unsigned int do_input_file_count() const override {
    return static_cast<unsigned int>(input_entry_readers_.size());
  }
  unsigned int do_recorded_info_offset(unsigned int n) const override {
    return entry(n).get_info_offset();
  }
  unsigned int do_base_first_global_index() const override { return first_global_index(); }
  const char *do_base_symbol_name(unsigned int symndx) const override {
    return output_symbol_name(output_symbol(symndx));
  }
  uint64_t do_base_entry_address() const override {
    return vadeda::Ehdr<size, big_endian>(p_).get_e_entry();
  }
  Recorded_bytes do_recorded_part(Record_part part) const override {
    const Section &s = part == RECORD_INPUTS ? inputs_ : part == RECORD_HEADS ? symtab_ : got_plt_;
    Recorded_bytes r;
    r.p = at(s);
    r.file_offset = s.offset;
    r.size = s.length;
    return r;
  }
  const unsigned char *do_recorded_globals(unsigned int n, unsigned int *count) const override {
    const Entry_reader &e = entry(n);
    if (e.type() != INCREMENTAL_INPUT_OBJECT && e.type() != INCREMENTAL_INPUT_ARCHIVE_MEMBER) {
      *count = 0;
      return nullptr;
    }
    *count = e.get_global_symbol_count();
    return e.global_symbol_entries();
  }
  const Input_reader *do_get_input_reader(unsigned int n) const override {
    mandrel_assert(n < input_entry_readers_.size());
    return &input_entry_readers_[n];
  }
  void do_make_unchanged_inputs(unsigned int n, std::vector<Object *> *objects,
                                Library_base **library) override;

 private:
  struct Section {
    uint64_t offset = 0, length = 0, addr = 0, sh_size = 0, entsize = 0, flags = 0, addralign = 0;
    unsigned int type = 0, link = 0, info = 0, name = 0;
    // Whether an update re-creates the section (asked once, not for each
    // input section and symbol in it).
    bool recreated = false;
  };

 public:
  // The re-created output section of a base section index; null for none.
  Output_section *output_section(unsigned int shndx) const {
    return shndx < section_map_.size() ? section_map_[shndx] : nullptr;
  }
  // All of them by base index, for a walk that keeps the table in locals.
  std::span<Output_section *const> output_sections() const { return section_map_; }
  const Entry_reader &entry(unsigned int n) const {
    mandrel_assert(n < input_entry_readers_.size());
    return input_entry_readers_[n].entry();
  }
  // The relocation records from byte offset off of the base's
  // .gnu_incremental_relocs (the check left every symbol's inside it).
  const unsigned char *relocs_at(unsigned int off) const { return at(relocs_) + off; }
  // Where that section lies in the base file.
  uint64_t relocs_file_offset() const { return relocs_.offset; }
  // Whether every re-created section has its old index in the new output,
  // so that copied relocation records need no new section numbers; asked
  // once the output's section indexes are final.
  bool section_indexes_kept() const {
    if (indexes_kept_ < 0) {
      indexes_kept_ = 1;
      const std::vector<unsigned int> &now = new_section_indexes();
      for (size_t i = 0; i < now.size(); ++i)
        if (section_map_[i] != nullptr && now[i] != i) indexes_kept_ = 0;
    }
    return indexes_kept_ == 1;
  }
  // By base section index, the re-created section's index in the new
  // output (0 for none), read once the output's indexes are final.
  const std::vector<unsigned int> &new_section_indexes() const {
    if (new_indexes_.size() != section_map_.size()) {
      new_indexes_.assign(section_map_.size(), 0);
      for (size_t i = 0; i < section_map_.size(); ++i)
        if (section_map_[i] != nullptr) new_indexes_[i] = section_map_[i]->out_shndx();
    }
    return new_indexes_;
  }
  // Keeps the place of a common the previous link allocated (base .symtab
  // entry symndx) without entering it.
  void reserve_placed_common(unsigned int symndx) const {
    const vadeda::Sym<size, big_endian> osym = output_symbol(symndx);
    if (osym.get_st_shndx() == vadeda::SHN_ABS || osym.get_st_size() == 0) return;
    Output_section *os = output_section(osym.get_st_shndx());
    mandrel_assert(os != nullptr && os->has_fixed_layout());
    os->reserve(osym.get_st_value() - os->address(), osym.get_st_size());
  }
  // Bytes of the base file; the range must lie inside it.
  const unsigned char *file_view(uint64_t off, uint64_t len) const {
    mandrel_assert(fits(off, len, file_size_));
    return p_ + off;
  }
  // The index of the first global of the base's .symtab.
  unsigned int first_global_index() const {
    return static_cast<unsigned int>(symbol_count() - symtab_.length / 4);
  }
  // Symbol k of the base's .symtab (k below its count), and the name a
  // symbol has in its .strtab ("" when it has none there).
  vadeda::Sym<size, big_endian> output_symbol(uint64_t k) const {
    mandrel_assert(k < symbol_count());
    return vadeda::Sym<size, big_endian>(at(main_symtab_) + k * sym_size);
  }
  const char *output_symbol_name(const vadeda::Sym<size, big_endian> &sym) const {
    const vadeda::Elf_strtab strtab(at(main_strtab_), static_cast<size_t>(main_strtab_.length));
    const char *name = "";
    return strtab.get_c_string(sym.get_st_name(), &name) ? name : "";
  }

 private:
  const unsigned char *at(const Section &s) const { return p_ + s.offset; }
  void setup_readers();
  bool find_incremental_inputs_sections();
  void map_in_records() const;
  // limit is set to what keeps a sound base from being updated.
  std::string damage(std::string *limit) const;
  std::string damage_in_entry(unsigned int i, std::vector<uint64_t> *globals,
                              std::string *symbols) const;
  std::string damage_in_sections() const;
  std::string damage_in_relocs(const std::array<uint8_t, 256> &got_of_type,
                               std::vector<uint64_t> *via_got) const;
  std::string damage_in_got_plt(std::vector<uint8_t> *types_of_global, std::string *limit) const;
  bool file_changed_now(unsigned int n) const;
  bool thin_member_changed(unsigned int n) const;
  // The recorded soname of a library the output needs that its .dynamic
  // does not name ("" when every one is there).
  std::string unneeded_soname() const;
  // Whether obj is an archive member the update keeps from the previous link.
  bool is_kept_member(const Object *obj) const;
  // Why changed object n's globals do not match its old entry ("" when
  // they do), read from the file as it is now.
  // Marks the base indexes the old entry names, for the fast path.
  std::string object_globals_refusal(unsigned int n);
  std::string object_globals_refusal(unsigned int n, const unsigned char *f, uint64_t len);
  // A section an update re-creates at its old place (0 and out of range
  // are none).
  bool is_recreated(uint64_t shndx) const {
    return shndx != 0 && shndx < sections_.size() && sections_[shndx].recreated;
  }
  const Section *find_section(const char *name) const;
  const char *section_name(const Section &s) const {
    const char *name = nullptr;
    return shstrtab_.get_c_string(s.name, &name) ? name : nullptr;
  }
  uint64_t symbol_count() const { return main_symtab_.length / sym_size; }

  const unsigned char *p_;
  uint64_t file_size_;
  std::vector<Section> sections_;
  Section inputs_, symtab_, relocs_, got_plt_, strtab_, main_symtab_, main_strtab_;
  // The section names; empty when the name table is unusable.
  vadeda::Elf_strtab shstrtab_{nullptr, 0};
  bool has_incremental_info_ = false;
  bool validated_ = false;
  std::vector<Output_section *> section_map_;
  Inputs_reader inputs_reader_;
  std::vector<Sized_input_reader> input_entry_readers_;
  // Whether each input changed (1) or not (0), once asked; -1 before.
  mutable std::vector<signed char> changed_;
  mutable int indexes_kept_ = -1;
  mutable std::vector<unsigned int> new_indexes_;
};

template <int size, bool big_endian>
void Sized_incremental_binary<size, big_endian>::setup_readers() {
  const vadeda::Ehdr<size, big_endian> ehdr(p_);
  const int ehdr_size = vadeda::Elf_sizes<size>::ehdr_size;
  if (ehdr.get_e_ehsize() != ehdr_size)
    explain_no_incremental("bad e_ehsize (%d != %d)", ehdr.get_e_ehsize(), ehdr_size);
  if (ehdr.get_e_shentsize() != shdr_size)
    explain_no_incremental("bad e_shentsize (%d != %d)", ehdr.get_e_shentsize(), shdr_size);
  // The section headers, with the extended count of section 0; a table
  // outside the file leaves the base without incremental information.
  const uint64_t shoff = ehdr.get_e_shoff();
  uint64_t shnum = ehdr.get_e_shnum();
  if (shoff == 0 || !fits(shoff, shdr_size, file_size_)) return;
  if (shnum == 0) shnum = vadeda::Shdr<size, big_endian>(p_ + shoff).get_sh_size();
  if (shnum == 0 || !fits(shoff, shnum * shdr_size, file_size_) || shnum > file_size_ / shdr_size)
    return;
  sections_.resize(static_cast<size_t>(shnum));
  for (uint64_t i = 0; i < shnum; ++i) {
    const vadeda::Shdr<size, big_endian> shdr(p_ + shoff + i * shdr_size);
    Section &s = sections_[static_cast<size_t>(i)];
    s.type = shdr.get_sh_type();
    s.link = shdr.get_sh_link();
    s.info = shdr.get_sh_info();
    s.offset = shdr.get_sh_offset();
    s.sh_size = shdr.get_sh_size();
    s.entsize = shdr.get_sh_entsize();
    s.length = s.type == vadeda::SHT_NOBITS ? 0 : s.sh_size;
    s.addr = shdr.get_sh_addr();
    s.flags = shdr.get_sh_flags();
    s.addralign = shdr.get_sh_addralign();
    s.name = shdr.get_sh_name();
    s.recreated = can_incremental_update(s.type);
  }
  uint64_t shstrndx = ehdr.get_e_shstrndx();
  if (shstrndx == vadeda::SHN_XINDEX) shstrndx = sections_[0].link;
  if (shstrndx != 0 && shstrndx < shnum && sections_[shstrndx].type == vadeda::SHT_STRTAB &&
      fits(sections_[shstrndx].offset, sections_[shstrndx].length, file_size_))
    shstrtab_ = vadeda::Elf_strtab(at(sections_[shstrndx]),
                                   static_cast<size_t>(sections_[shstrndx].length));
  if (!find_incremental_inputs_sections()) return;
  const vadeda::Elf_strtab strtab(at(strtab_), static_cast<size_t>(strtab_.length));
  inputs_reader_ = Inputs_reader(at(inputs_), strtab);
  has_incremental_info_ = true;
  map_in_records();
}

// The check and the update read the record and the symbol table whole
// (the relocation records alone are tens of megabytes): their pages are
// mapped in one call rather than a fault every few pages.  A kernel
// that cannot leaves them to the faults.
template <int size, bool big_endian>
void Sized_incremental_binary<size, big_endian>::map_in_records() const {
#ifdef MADV_POPULATE_READ
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (const Section *s :
       {&inputs_, &symtab_, &relocs_, &got_plt_, &strtab_, &main_symtab_, &main_strtab_}) {
    if (s->length == 0) continue;
    const uintptr_t start = reinterpret_cast<uintptr_t>(at(*s)) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(at(*s)) + s->length;
    ::madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_READ);
  }
#endif
}

template <int size, bool big_endian>
bool Sized_incremental_binary<size, big_endian>::find_incremental_inputs_sections() {
  auto find = [this](unsigned int type) -> int {
    for (size_t i = 0; i < sections_.size(); ++i)
      if (sections_[i].type == type) return static_cast<int>(i);
    return -1;
  };
  const int inputs = find(vadeda::SHT_GNU_INCREMENTAL_INPUTS);
  if (inputs < 0) return false;
  const unsigned int types[] = {vadeda::SHT_GNU_INCREMENTAL_SYMTAB,
                                vadeda::SHT_GNU_INCREMENTAL_RELOCS,
                                vadeda::SHT_GNU_INCREMENTAL_GOT_PLT};
  Section *const parts[] = {&symtab_, &relocs_, &got_plt_};
  for (int k = 0; k < 3; ++k) {
    const int i = find(types[k]);
    if (i < 0 || sections_[static_cast<size_t>(i)].link != static_cast<unsigned int>(inputs))
      return false;
    *parts[k] = sections_[static_cast<size_t>(i)];
  }
  inputs_ = sections_[static_cast<size_t>(inputs)];
  if (inputs_.link == 0 || inputs_.link >= sections_.size() ||
      sections_[inputs_.link].type != vadeda::SHT_STRTAB)
    return false;
  strtab_ = sections_[inputs_.link];
  const int symtab = find(vadeda::SHT_SYMTAB);
  if (symtab >= 0) {
    main_symtab_ = sections_[static_cast<size_t>(symtab)];
    if (main_symtab_.link < sections_.size() &&
        sections_[main_symtab_.link].type == vadeda::SHT_STRTAB)
      main_strtab_ = sections_[main_symtab_.link];
  }
  // Every read of the five sections stays inside the file.
  for (const Section *s :
       {&inputs_, &symtab_, &relocs_, &got_plt_, &strtab_, &main_symtab_, &main_strtab_})
    if (!fits(s->offset, s->length, file_size_)) return false;
  return inputs_.length >= Format::header_size;
}

// Marks in bits the count entries of 20 bytes, five words each, from word
// first on: a 64-bit word of the bits at a time, each with every fifth bit
// from the place of its first entry.
void mark_global_entries(std::vector<uint64_t> *bits, uint64_t first, uint64_t count) {
  static_assert(Incremental_format<32>::global_sym_entry_size == 20 &&
                Incremental_format<64>::global_sym_entry_size == 20);
  constexpr uint64_t every_fifth = 0x1084210842108421;  // bits 0, 5, ..., 60
  const uint64_t end = first + 5 * (count - 1) + 1;
  for (uint64_t q = first / 64; q * 64 < end; ++q) {
    // Bit b of word q stands for word 64q + b, which starts an entry when
    // 64q + b - first is a multiple of five, that is b = first + q (mod 5).
    uint64_t m = every_fifth << ((first + q) % 5);
    if (q * 64 < first) m &= ~uint64_t(0) << (first - q * 64);
    if (end - q * 64 < 64) m &= (uint64_t(1) << (end - q * 64)) - 1;
    (*bits)[static_cast<size_t>(q)] |= m;
  }
}

// What makes the recorded counts and offsets unusable, or empty when they
// all fit: checked once, so that no reader is ever asked for a field outside
// its section.
template <int size, bool big_endian>
std::string Sized_incremental_binary<size, big_endian>::damage(std::string *limit) const {
  const uint64_t n = inputs_reader_.input_file_count();
  if (!fits(Format::header_size, n * Format::input_entry_size, inputs_.length))
    return "input file table outside its section";
  if (inputs_reader_.command_line() == nullptr) return "bad command line string";
  // By 4-byte word of the inputs section, the objects' global entries that
  // no chain has reached yet.
  std::vector<uint64_t> unlinked(static_cast<size_t>((inputs_.length + 255) / 256), 0);
  // What the first input whose symbols an update cannot use says, told
  // after the damage of the tables they name.
  std::string symbols;
  for (unsigned int i = 0; i < n; ++i) {
    const std::string why = damage_in_entry(i, &unlinked, &symbols);
    if (!why.empty()) return "input " + std::to_string(i) + ": " + why;
  }
  if (symtab_.length % 4 != 0) return "bad symbol table size";
  if (relocs_.length % Format::incr_reloc_size != 0) return "bad relocation section size";
  if (got_plt_.length < 8) return "GOT and PLT table outside its section";
  const Incremental_got_plt_reader<big_endian> got_plt(at(got_plt_));
  if (Format::got_plt_size(got_plt.get_got_entry_count(), got_plt.get_plt_entry_count()) >
      got_plt_.length)
    return "GOT and PLT table outside its section";
  // By relocation type, the GOT entry type (as a bit) that applying it
  // again reads; 0 for none, and for the types past the table, which no
  // updating target has.
  std::array<uint8_t, 256> got_of_type{};
  const Target &target = parameters->target();
  for (unsigned int t = 1; t < got_of_type.size(); ++t) {
    const unsigned int got_type = target.update_reloc_got_type(t);
    if (got_type < 8) got_of_type[t] = static_cast<uint8_t>(1u << got_type);
  }
  // By record, whether it reads a GOT entry; by global, its GOT entry types.
  std::vector<uint64_t> via_got;
  std::vector<uint8_t> types_of_global;
  std::string why = damage_in_sections();
  if (why.empty()) why = damage_in_relocs(got_of_type, &via_got);
  if (why.empty()) why = damage_in_got_plt(&types_of_global, limit);
  if (!why.empty()) return why;
  const Incremental_symtab_reader<big_endian> heads(at(symtab_), symtab_.length);
  const unsigned char *const records = at(relocs_);
  // Every link is an object's global entry, whose relocation records were
  // found inside their section, and belongs to one chain at most, so the
  // walk stays linear; of the records, only the few that read a GOT entry
  // are looked at again.
  for (unsigned int k = 0; k < heads.symbol_count(); ++k) {
    // Chains run from the newest entry to older ones, ending at 0.
    uint64_t previous = inputs_.length;
    for (uint64_t off = heads.get_list_head(k); off != 0;) {
      if (off >= previous || off % 4 != 0) return "bad symbol chain";
      uint64_t &bits = unlinked[static_cast<size_t>(off / 256)];
      const uint64_t bit = uint64_t(1) << (off / 4 % 64);
      if ((bits & bit) == 0) return "bad symbol chain";
      bits &= ~bit;
      previous = off;
      const Incremental_global_symbol_reader<big_endian> g =
          inputs_reader_.global_symbol_reader_at_offset(static_cast<unsigned int>(off));
      // An update applies these records again when the symbol's definition
      // left the unchanged inputs: the GOT entries they read must be the
      // symbol's own recorded ones, which it keeps (an entry without
      // records may name any offset).
      const uint64_t first = g.reloc_offset() / Format::incr_reloc_size;
      const uint64_t end = first + g.reloc_count();
      for (uint64_t q = first / 64; g.reloc_count() != 0 && q * 64 < end; ++q) {
        uint64_t m = via_got[static_cast<size_t>(q)];
        if (q * 64 < first) m &= ~uint64_t(0) << (first - q * 64);
        if (end - q * 64 < 64) m &= (uint64_t(1) << (end - q * 64)) - 1;
        for (; m != 0; m &= m - 1) {
          const uint64_t r = q * 64 + static_cast<uint64_t>(__builtin_ctzll(m));
          // A marked record's type is inside the table.
          const unsigned int type = incr_word<big_endian>(records + r * Format::incr_reloc_size);
          if ((got_of_type[type & 0xff] & ~types_of_global[k]) != 0)
            return "relocation through a GOT entry that global symbol " + std::to_string(k) +
                   " has not";
        }
      }
      off = g.next_offset();
    }
  }
  return symbols;
}

template <int size, bool big_endian>
const typename Sized_incremental_binary<size, big_endian>::Section *
Sized_incremental_binary<size, big_endian>::find_section(const char *name) const {
  for (const Section &s : sections_) {
    const char *n = section_name(s);
    if (n != nullptr && std::strcmp(n, name) == 0) return &s;
  }
  return nullptr;
}

// The sections an update re-creates: named, and with their bytes inside the
// file.
template <int size, bool big_endian>
std::string Sized_incremental_binary<size, big_endian>::damage_in_sections() const {
  if (main_symtab_.length == 0 || main_symtab_.length % sym_size != 0 ||
      main_strtab_.length == 0)
    return "no usable symbol table";
  if (symtab_.length / 4 > symbol_count()) return "more global symbols than the symbol table holds";
  // Thread-local symbols count from the start of the thread-local block.
  uint64_t tls_base = UINT64_MAX;
  for (const Section &s : sections_)
    if ((s.flags & vadeda::SHF_TLS) != 0 && (s.flags & vadeda::SHF_ALLOC) != 0)
      tls_base = std::min(tls_base, s.addr);
  for (uint64_t k = symbol_count() - symtab_.length / 4; k < symbol_count(); ++k) {
    const vadeda::Sym<size, big_endian> sym(at(main_symtab_) + k * sym_size);
    // Globals are entered by their names: one outside the names, or empty,
    // binds nothing.
    if (*output_symbol_name(sym) == '\0')
      return "global symbol " + std::to_string(k) + " has no name";
    // An undefined strong global that the output keeps to itself (hidden or
    // internal) is one a full link refuses: an update would bind it nowhere.
    const unsigned int shndx = sym.get_st_shndx();
    if (shndx == vadeda::SHN_UNDEF && sym.get_st_bind() == vadeda::STB_GLOBAL &&
        (sym.get_st_visibility() == vadeda::STV_HIDDEN ||
         sym.get_st_visibility() == vadeda::STV_INTERNAL))
      return "undefined global symbol " + std::to_string(k) + " kept local";
    // A function or a datum lies inside the section it is defined in; the
    // update takes its address from here.
    const unsigned int type = sym.get_st_type();
    if (shndx == vadeda::SHN_UNDEF || shndx >= vadeda::SHN_LORESERVE ||
        (type != vadeda::STT_FUNC && type != vadeda::STT_OBJECT && type != vadeda::STT_TLS &&
         type != vadeda::STT_GNU_IFUNC))
      continue;
    if (shndx >= sections_.size())
      return "global symbol " + std::to_string(k) + " in a bad section";
    const Section &in = sections_[shndx];
    uint64_t value = sym.get_st_value();
    if (type == vadeda::STT_TLS) {
      if (tls_base == UINT64_MAX || value > UINT64_MAX - tls_base)
        return "global symbol " + std::to_string(k) + " outside its section";
      value += tls_base;
    }
    if (value < in.addr || !fits(value - in.addr, sym.get_st_size(), in.sh_size))
      return "global symbol " + std::to_string(k) + " outside its section";
  }
  // The segments a loaded section must lie in: its address range is what
  // the update keeps, and what the loader maps.
  struct Range {
    uint64_t start, end;
    bool tls;
  };
  std::vector<Range> segments;
  {
    typedef vadeda::Field<size, big_endian> F;
    const vadeda::Ehdr<size, big_endian> ehdr(p_);
    const uint64_t phoff = ehdr.get_e_phoff(), phnum = ehdr.get_e_phnum();
    const int phdr_size = vadeda::Elf_sizes<size>::phdr_size;
    if (phnum != 0 && (ehdr.get_e_phentsize() != phdr_size ||
                       !fits(phoff, phnum * phdr_size, file_size_)))
      return "program headers outside the file";
    for (uint64_t i = 0; i < phnum; ++i) {
      const unsigned char *ph = p_ + phoff + i * phdr_size;
      const unsigned int type = F::word(ph);
      if (type != vadeda::PT_LOAD && type != vadeda::PT_TLS) continue;
      const uint64_t vaddr = F::addr(ph + (size == 64 ? 16 : 8));
      const uint64_t memsz = F::addr(ph + (size == 64 ? 40 : 20));
      uint64_t end;
      if (__builtin_add_overflow(vaddr, memsz, &end) ||
          (size == 32 && end > uint64_t(UINT32_MAX) + 1))
        return "segment " + std::to_string(i) + " outside the address space";
      segments.push_back(Range{vaddr, end, type == vadeda::PT_TLS});
    }
  }
  // Names find the output sections again: two of one name would be one.
  std::set<std::string_view> names;
  for (size_t i = 1; i < sections_.size(); ++i) {
    if (!is_recreated(i)) continue;
    const char *name = section_name(sections_[i]);
    if (name == nullptr || *name == '\0')
      return "section " + std::to_string(i) + " has no name";
    if (!names.insert(name).second) return std::string("two sections named ") + name;
    if ((sections_[i].flags & vadeda::SHF_ALLOC) != 0 && sections_[i].sh_size != 0) {
      const Section &s = sections_[i];
      const bool tls = (s.flags & vadeda::SHF_TLS) != 0;
      const bool inside = std::any_of(segments.begin(), segments.end(), [&](const Range &r) {
        return r.tls == tls && s.addr >= r.start && s.addr <= r.end &&
               s.sh_size <= r.end - s.addr;
      });
      if (!inside) return std::string("section ") + name + " outside its segment";
    }
    const Section &s = sections_[i];
    if (!fits(s.offset, s.length, file_size_))
      return std::string("section ") + name + " outside the file";
    // The update lays the section out again at its place, with its flags
    // and alignment: the link that made it had it at that alignment, and
    // had addresses only for what it loaded.
    if ((s.addralign & (s.addralign - 1)) != 0)
      return std::string("section ") + name + " has a bad alignment";
    if ((s.flags & vadeda::SHF_ALLOC) == 0 ? s.addr != 0
                                          : s.addralign > 1 && s.addr % s.addralign != 0)
      return std::string("section ") + name + " has a bad address";
  }
  return "";
}

// The relocation records the check takes at a time.
constexpr unsigned int reloc_group = 16;

// Whether each of the reloc_group records at p patches its section below
// the size that limit gives it, without a branch for each (section 0 takes
// no records, so an index past the table is looked up there).  Out of line:
// the few groups over several sections must not take the registers of the
// loop over the others.
template <int size, bool big_endian>
__attribute__((noinline)) bool group_fits(const unsigned char *p,
                                          const std::vector<uint64_t> &limit) {
  const size_t count = limit.size();
  bool bad = false;
  for (unsigned int j = 0; j < reloc_group; ++j) {
    const unsigned char *r = p + j * Incremental_format<size>::incr_reloc_size;
    const unsigned int shndx = incr_word<big_endian>(r + 4);
    bad |= vadeda::Swap<size, big_endian>::readval(r + 8) >= limit[shndx < count ? shndx : 0];
  }
  return !bad;
}

// Each recorded relocation patches a field inside a re-created section.
// The same walk marks in via_got, a bit for each record, those whose type
// reads a GOT entry (got_of_type nonzero).
template <int size, bool big_endian>
std::string Sized_incremental_binary<size, big_endian>::damage_in_relocs(
    const std::array<uint8_t, 256> &got_of_type, std::vector<uint64_t> *via_got) const {
  // Each section's size, or none for a section that takes no records, so
  // that each of the many records costs one look-up; the records are read
  // in place (the section holds a whole number of them).
  std::vector<uint64_t> limit(sections_.size(), 0);
  auto kept = [&](size_t i) { return is_recreated(i) && sections_[i].type != vadeda::SHT_NOBITS; };
  for (size_t i = 0; i < sections_.size(); ++i)
    if (kept(i)) limit[i] = sections_[i].sh_size;
  const unsigned char *p = at(relocs_);
  const unsigned char *const start = p, *const end = p + relocs_.length;
  via_got->assign(static_cast<size_t>((relocs_.length / Format::incr_reloc_size + 63) / 64), 0);
  // Whether record r reads a GOT entry, as a bit.
  auto reads_got = [&](const unsigned char *r) -> uint64_t {
    const unsigned int type = incr_word<big_endian>(r);
    return got_of_type[type < got_of_type.size() ? type : 0] != 0;
  };
  // Sixteen records at a time.  Nearly every group patches one section (the
  // code): each of its records is held against the size of its first
  // record's section, two compares that go the same way every time (an
  // index past the table gets section 0's, which takes no records); a group
  // over several sections is looked at record by record, and the group with
  // the first bad record one record at a time below.  Tens of megabytes read
  // once: the lines 2 KB on are asked for ahead, across the page ends where
  // the hardware's own fetching stops.
  constexpr unsigned int group = reloc_group, group_size = group * Format::incr_reloc_size;
  const size_t count = limit.size();
  for (; count != 0 && static_cast<size_t>(end - p) >= group_size; p += group_size) {
    for (unsigned int line = 0; line < group_size; line += 64) __builtin_prefetch(p + 2048 + line);
    const unsigned int first = incr_word<big_endian>(p + 4);
    const uint64_t bound = limit[first < count ? first : 0];
    unsigned int j = 0;
    for (; j < group; ++j) {
      const unsigned char *r = p + j * Format::incr_reloc_size;
      if (incr_word<big_endian>(r + 4) != first ||
          vadeda::Swap<size, big_endian>::readval(r + 8) >= bound)
        break;
    }
    if (j != group && !group_fits<size, big_endian>(p, limit)) break;
    // Four groups to a word of via_got: the lines are in the cache now.
    uint64_t m = 0;
    for (j = 0; j < group; ++j) m |= reads_got(p + j * Format::incr_reloc_size) << j;
    const uint64_t n = static_cast<uint64_t>(p - start) / Format::incr_reloc_size;
    (*via_got)[static_cast<size_t>(n / 64)] |= m << (n % 64);
  }
  for (; p < end; p += Format::incr_reloc_size) {
    const unsigned int shndx = incr_word<big_endian>(p + 4);
    if (shndx < limit.size() && vadeda::Swap<size, big_endian>::readval(p + 8) < limit[shndx]) {
      const uint64_t n = static_cast<uint64_t>(p - start) / Format::incr_reloc_size;
      (*via_got)[static_cast<size_t>(n / 64)] |= reads_got(p) << (n % 64);
      continue;
    }
    return shndx < limit.size() && kept(shndx) ? "relocation record outside its section"
                                               : "relocation record in a section that is not kept";
  }
  return "";
}

// The recorded GOT and PLT fit the previous output's tables.
template <int size, bool big_endian>
std::string Sized_incremental_binary<size, big_endian>::damage_in_got_plt(
    std::vector<uint8_t> *types_of_global, std::string *limit) const {
  const Incremental_got_plt_reader<big_endian> got_plt(at(got_plt_));
  const uint64_t ngot = got_plt.get_got_entry_count(), nplt = got_plt.get_plt_entry_count();
  if (ngot != 0) {
    const Section *got = find_section(".got");
    if (got == nullptr || ngot * (size / 8) > got->sh_size) return "GOT entries outside the GOT";
  }
  // Each slot names a recorded input's local or a global of the base; a
  // module-and-offset pair or a descriptor (types 2 and 3) takes the next
  // slot as well.
  const uint64_t nsyms = symbol_count(), first_global = nsyms - symtab_.length / 4;
  // A global has at most one slot of each type (the four the updating
  // target knows: an address, a TLS offset, a module-and-offset pair, a
  // descriptor): a second one would leave the symbol's own slot unknown.
  types_of_global->assign(static_cast<size_t>(nsyms - first_global), 0);
  // A global the output made local (a hidden symbol of a static C
  // library) is entered by no input of an update, which would leave its
  // entry without its symbol: a limit of updates, not damage.
  auto hidden = [&](uint64_t symndx, const char *table) {
    if (symndx == 0 || symndx >= first_global) return false;
    const unsigned int visibility = output_symbol(symndx).get_st_visibility();
    if (visibility != vadeda::STV_HIDDEN && visibility != vadeda::STV_INTERNAL) return false;
    if (limit->empty())
      *limit = std::string("the ") + table + " entry of '" +
               output_symbol_name(output_symbol(symndx)) +
               "', a hidden symbol the previous output made local, names none an update can "
               "find";
    return true;
  };
  for (unsigned int i = 0; i < ngot; ++i) {
    const unsigned int t = got_plt.get_got_type(i);
    if ((t & 0x7f) == 0x7f) continue;
    if ((t & 0x7f) > 3) return "bad GOT entry type " + std::to_string(i);
    if ((t & 0x80) == 0 && hidden(got_plt.get_got_symndx(i), "GOT")) {
      if ((t & 0x7f) == 2 || (t & 0x7f) == 3) ++i;
      continue;
    }
    if ((t & 0x80) != 0 ? got_plt.get_got_input_index(i) >= inputs_reader_.input_file_count()
                        : got_plt.get_got_symndx(i) < first_global ||
                              got_plt.get_got_symndx(i) >= nsyms)
      return "bad GOT entry " + std::to_string(i);
    if ((t & 0x80) == 0) {
      uint8_t &types = (*types_of_global)[got_plt.get_got_symndx(i) - first_global];
      if ((types & (1u << t)) != 0) return "second GOT entry of one symbol " + std::to_string(i);
      types |= static_cast<uint8_t>(1u << t);
    }
    if (((t & 0x7f) == 2 || (t & 0x7f) == 3) && i + 1 >= ngot) return "GOT pair outside the GOT";
  }
  // A PLT entry whose symbol an update dropped is free, named by 0.
  for (unsigned int j = 0; j < nplt; ++j)
    if (got_plt.get_plt_desc(j) != 0 && !hidden(got_plt.get_plt_desc(j), "PLT") &&
        (got_plt.get_plt_desc(j) < first_global || got_plt.get_plt_desc(j) >= nsyms))
      return "bad PLT entry " + std::to_string(j);
  // Each entry has its code in .plt and its word in .got.plt (S/390's
  // words start its .got); where the old .plt gives its entry size, all
  // the entries must fit in it.
  if (nplt != 0) {
    const Section *plt = find_section(".plt"), *got_plt = find_section(".got.plt");
    if (got_plt == nullptr) got_plt = find_section(".got");
    if (plt == nullptr || got_plt == nullptr || nplt >= plt->sh_size ||
        (plt->entsize != 0 && nplt > plt->sh_size / plt->entsize) ||
        nplt * (size / 8) > got_plt->sh_size)
      return "PLT entries outside the PLT";
  }
  return "";
}

// What makes input i's entry and block unusable.  The same walks mark an
// object's global entries in globals (a bit for each 4-byte word of the
// inputs section) and keep in symbols, for the first input that has it,
// "input i: " and what makes its symbols unusable: a global outside the
// symbol table, a local or a linker-placed symbol in a section that is not
// kept, an input section outside the kept sections.
template <int size, bool big_endian>
std::string Sized_incremental_binary<size, big_endian>::damage_in_entry(
    unsigned int i, std::vector<uint64_t> *globals, std::string *symbols) const {
  const uint64_t n = inputs_reader_.input_file_count();
  const Entry_reader e = inputs_reader_.input_file(i);
  auto is_entry = [n](uint64_t off) {
    return off >= Format::header_size && (off - Format::header_size) % Format::input_entry_size == 0 &&
           (off - Format::header_size) / Format::input_entry_size < n;
  };
  const uint64_t info = e.get_info_offset();
  const uint64_t left = info <= inputs_.length ? inputs_.length - info : 0;
  auto word = [&](uint64_t off) {
    return incr_word<big_endian>(at(inputs_) + info + off);
  };
  // Why the input's symbols are not usable, the first thing found (kept
  // once the walks are done, so that nothing in them calls out, and only
  // for the first such input).
  const char *why_unusable = nullptr;
  auto unusable = [&](const char *why) {
    if (why_unusable == nullptr) why_unusable = why;
  };
  auto keep_unusable = [&] {
    if (why_unusable != nullptr && symbols->empty())
      *symbols = "input " + std::to_string(i) + ": " + why_unusable;
  };
  const uint64_t nsyms = symbol_count();
  auto sym = [this](uint64_t k) {
    return vadeda::Sym<size, big_endian>(at(main_symtab_) + k * sym_size);
  };
  // A global the output made local (hidden) has a local index.
  auto is_symbol = [&](uint64_t k) { return k != 0 && k < nsyms; };
  if (e.filename() == nullptr) return "bad file name";
  if (info % 8 != 0 || info < Format::input_file_offset(static_cast<unsigned int>(n)) ||
      !fits(info, 8, inputs_.length))
    return "bad info block offset";
  switch (e.type()) {
    case INCREMENTAL_INPUT_OBJECT:
    case INCREMENTAL_INPUT_ARCHIVE_MEMBER: {
      if (left < Format::object_info_size) return "object block outside its section";
      const uint64_t nsections = word(0), nglobals = word(4), ngroups = word(24);
      if (Format::object_block_size(nsections, nglobals, ngroups) > left)
        return "object block outside its section";
      // The object's locals lie inside the output's .symtab.
      if (word(12) != 0 &&
          (word(8) % sym_size != 0 || !fits(word(8), uint64_t(word(12)) * sym_size, main_symtab_.length)))
        return "local symbols outside the symbol table";
      // The section entries and then the globals' lie one after another in
      // the block: read in place.  A bad output index is told after the
      // globals' records.
      const unsigned char *p = e.input_section_entries();
      bool bad_index = false;
      for (uint64_t k = 0; k < nsections; ++k, p += Format::input_section_entry_size) {
        const unsigned int output_shndx = Inputs_reader::input_section_output_shndx(p);
        if (output_shndx >= sections_.size()) {
          bad_index = true;
          continue;
        }
        const uint64_t sh_offset = Inputs_reader::input_section_offset(p);
        if (output_shndx == 0 || sh_offset == Inputs_reader::unplaced) continue;
        const uint64_t sh_size = Inputs_reader::input_section_size(p);
        if (!sections_[output_shndx].recreated)
          unusable("input section in a section that is not kept");
        else if (static_cast<int64_t>(sh_size) < 0 ||
                 !fits(sh_offset, sh_size, sections_[output_shndx].sh_size))
          unusable("input section outside its output section");
      }
      for (uint64_t k = 0; k < nglobals; ++k, p += Format::global_sym_entry_size) {
        const Incremental_global_symbol_reader<big_endian> g(p);
        const uint64_t count = g.reloc_count(), first = g.reloc_offset();
        if (count != 0 && (first % Format::incr_reloc_size != 0 ||
                           !fits(first, count * Format::incr_reloc_size, relocs_.length)))
          return "relocation records outside their section";
        // -1 is a symbol the output's symbol table left out.
        if (g.output_symndx() == -1U) continue;
        const unsigned int shndx = g.shndx();
        if (!is_symbol(g.output_symndx())) {
          unusable("bad global symbol index");
        } else if (shndx == -1U) {
          // Placed by the previous link (a common): its section must be kept.
          const unsigned int out_shndx = sym(g.output_symndx()).get_st_shndx();
          if (out_shndx != vadeda::SHN_ABS && !is_recreated(out_shndx))
            unusable("linker-placed symbol in a section that is not kept");
        } else if (shndx > nsections) {
          unusable("bad input section index of a global symbol");
        } else if (shndx != 0) {
          // Defined in one of the object's sections: the output's symbol
          // lies in that section's output section (or is absolute).
          const unsigned int out_shndx = sym(g.output_symndx()).get_st_shndx();
          const unsigned int placed = Inputs_reader::input_section_output_shndx(
              e.input_section_entries() + (shndx - 1) * Format::input_section_entry_size);
          if (out_shndx != vadeda::SHN_ABS &&
              (out_shndx != placed || !is_recreated(out_shndx)))
            unusable("global symbol outside its input section's output section");
        }
      }
      if (bad_index) return "bad output section index";
      if (nglobals != 0)
        mark_global_entries(globals, (info + Format::object_info_size +
                                      nsections * Format::input_section_entry_size) / 4,
                            nglobals);
      const uint64_t first_local = word(8) / sym_size;
      for (uint64_t k = 0; k < word(12); ++k) {
        const unsigned int shndx = sym(first_local + k).get_st_shndx();
        if (shndx == vadeda::SHN_XINDEX)
          unusable("local symbol with an extended section index");
        else if (shndx < vadeda::SHN_LORESERVE && !is_recreated(shndx))
          unusable("local symbol in a section that is not kept");
      }
      keep_unusable();
      return "";
    }
    case INCREMENTAL_INPUT_ARCHIVE: {
      const uint64_t members = word(0), unused = word(4);
      if (Format::archive_block_size(members, unused) > left) return "archive block outside its section";
      for (uint64_t k = 0; k < members; ++k)
        if (!is_entry(word(8 + 4 * k))) return "bad member entry";
      for (uint64_t k = 0; k < unused; ++k)
        if (inputs_reader_.get_string(word(8 + 4 * members + 4 * k)) == nullptr)
          return "bad unused symbol name";
      return "";
    }
    case INCREMENTAL_INPUT_SHARED_LIBRARY:
      if (Format::dynobj_block_size(word(4)) > left) return "library block outside its section";
      if (e.get_soname() == nullptr) return "bad soname";
      for (unsigned int k = 0; k < e.get_global_symbol_count(); ++k) {
        bool is_def, is_copy;
        const unsigned int symndx = e.get_output_symbol_index(k, &is_def, &is_copy);
        if (!is_symbol(symndx)) {
          unusable("bad global symbol index");
          continue;
        }
        if (!is_copy) continue;
        const vadeda::Sym<size, big_endian> copied = sym(symndx);
        if (!is_recreated(copied.get_st_shndx())) {
          unusable("copied symbol in a section that is not kept");
          continue;
        }
        const Section &in = sections_[copied.get_st_shndx()];
        if (copied.get_st_value() < in.addr ||
            !fits(copied.get_st_value() - in.addr, copied.get_st_size(), in.sh_size))
          unusable("copied symbol outside its section");
      }
      keep_unusable();
      return "";
    case INCREMENTAL_INPUT_SCRIPT: {
      if (left < 4 || Format::script_block_size(word(0)) > left) return "script block outside its section";
      for (uint64_t k = 0; k < word(0); ++k)
        if (!is_entry(word(4 + 4 * k))) return "bad script input entry";
      return "";
    }
  }
  return "bad input type " + std::to_string(static_cast<unsigned int>(e.type()));
}

template <int size, bool big_endian>
bool Sized_incremental_binary<size, big_endian>::do_check_inputs(
    const Command_line &cmdline, const Incremental_inputs *inputs) {
  // Reusing the layout needs the target's update operations; a target
  // without them records its links but never updates them, so nothing of
  // the base is checked against tables (a GOT or PLT layout) it never has.
  const Target &target = parameters->target();
  if (!target.supports_incremental_update()) {
    const char *name = target_output_format_name(&target);
    explain_no_incremental("the %s target cannot update a previous output in place",
                           name != nullptr ? name : "selected");
    return false;
  }
  if (!has_incremental_info_) {
    explain_no_incremental("no incremental data from previous build");
    return false;
  }
  if (inputs_reader_.version() != INCREMENTAL_LINK_VERSION) {
    explain_no_incremental("different version of incremental build data");
    return false;
  }
  std::string limit;
  const std::string why = damage(&limit);
  if (!why.empty()) {
    explain_no_incremental("damaged incremental data from previous build: %s", why.c_str());
    return false;
  }
  if (!limit.empty()) {
    explain_no_incremental("%s", limit.c_str());
    return false;
  }

  {
    // The damage check found the program headers inside the file.
    typedef vadeda::Field<size, big_endian> F;
    const vadeda::Ehdr<size, big_endian> ehdr(p_);
    const int phdr_size = vadeda::Elf_sizes<size>::phdr_size;
    for (uint64_t i = 0; i < ehdr.get_e_phnum(); ++i) {
      const unsigned char *ph = p_ + ehdr.get_e_phoff() + i * phdr_size;
      if (F::word(ph) == vadeda::PT_GNU_STACK)
        base_stack_flags_ = static_cast<int>(F::word(ph + (size == 64 ? 4 : 24)));
    }
  }
  {
    const std::string lost = unneeded_soname();
    if (!lost.empty()) {
      explain_no_incremental("damaged incremental data from previous build: %s", lost.c_str());
      return false;
    }
  }
  // The readers of the entries, and which script named each input.
  const unsigned int n = inputs_reader_.input_file_count();
  input_entry_readers_.reserve(n);
  script_of_input_.assign(n, -1U);
  for (unsigned int i = 0; i < n; ++i) {
    input_entry_readers_.emplace_back(inputs_reader_.input_file(i));
    const Entry_reader &e = input_entry_readers_.back().entry();
    if (e.type() != INCREMENTAL_INPUT_SCRIPT) continue;
    for (unsigned int k = 0; k < e.get_object_count(); ++k)
      script_of_input_[inputs_reader_.input_file_index(e.get_object_offset(k))] = i;
  }
  input_of_serial_.assign(cmdline.number_of_input_files(), -1U);
  for (unsigned int i = n; i-- > 0;) {
    const Entry_reader &e = input_entry_readers_[i].entry();
    if (e.type() == INCREMENTAL_INPUT_ARCHIVE_MEMBER || script_of_input_[i] != -1U) continue;
    if (e.arg_serial() != 0 && e.arg_serial() <= input_of_serial_.size())
      input_of_serial_[e.arg_serial() - 1] = i;
  }
  // What reusing the layout reads was found sound.
  validated_ = true;
  symbol_map_.assign(symtab_.length / 4, nullptr);
  input_objects_.assign(n, nullptr);
  const char *old_line = inputs_reader_.command_line();
  if (inputs->command_line() != old_line) {
    mandrel_debug(DEBUG_INCREMENTAL, "old command line: %s", old_line);
    mandrel_debug(DEBUG_INCREMENTAL, "new command line: %s", inputs->command_line().c_str());
    explain_no_incremental("command line changed");
    return false;
  }
  check_input_args(cmdline);
  for (unsigned int i = 0; i < n; ++i) {
    const Entry_reader &e = input_entry_readers_[i].entry();
    if (e.type() == INCREMENTAL_INPUT_SCRIPT && file_has_changed(i)) {
      explain_no_incremental("%s: script file changed", e.filename());
      return false;
    }
  }
  // An unchanged input is not scanned again, so the dynamic relocations at
  // its places would not be made again: such an output is linked fully.
  std::vector<unsigned int> &archive_of = archive_of_input_;
  archive_of.assign(n, -1U);
  for (unsigned int i = 0; i < n; ++i) {
    const Entry_reader &e = input_entry_readers_[i].entry();
    if (e.type() != INCREMENTAL_INPUT_ARCHIVE) continue;
    for (unsigned int k = 0; k < e.get_member_count(); ++k)
      archive_of[inputs_reader_.input_file_index(e.get_member_offset(k))] = i;
  }
  for (unsigned int i = 0; i < n; ++i) {
    const Entry_reader &e = input_entry_readers_[i].entry();
    if (e.type() != INCREMENTAL_INPUT_OBJECT && e.type() != INCREMENTAL_INPUT_ARCHIVE_MEMBER)
      continue;
    if (e.get_dyn_reloc_count() == 0) continue;
    if (file_has_changed(archive_of[i] != -1U ? archive_of[i] : i)) continue;
    explain_no_incremental("%s: an unchanged input's dynamic relocations cannot be kept",
                           e.filename());
    return false;
  }
  return true;
}

template <int size, bool big_endian>
void Sized_incremental_binary<size, big_endian>::do_offer_base_globals(Symbol_table *symtab) const {
  const unsigned int first = first_global_index();
  Symbol_table::Base_globals base;
  base.entries = at(main_symtab_) + static_cast<size_t>(first) * sym_size;
  base.file_offset = static_cast<off_t>(main_symtab_.offset + uint64_t(first) * sym_size);
  base.first_index = first;
  base.count = static_cast<unsigned int>(symbol_map_.size());
  base.symbols = symbol_map_.data();
  base.binary = this;
  symtab->set_base_globals(base);
}

template <int size, bool big_endian>
void Sized_incremental_binary<size, big_endian>::do_init_layout(Layout *layout) {
  mandrel_assert(validated_ && section_map_.empty());
  layout->set_incremental_base(this, static_cast<off_t>(file_size_));
  const vadeda::Ehdr<size, big_endian> ehdr(p_);
  section_map_.assign(sections_.size(), nullptr);
  for (unsigned int i = 1; i < sections_.size(); ++i) {
    const vadeda::Shdr<size, big_endian> shdr(p_ + ehdr.get_e_shoff() +
                                              static_cast<uint64_t>(i) * shdr_size);
    const char *name = section_name(sections_[i]);
    mandrel_debug(DEBUG_INCREMENTAL, "Output section: %2d %08lx %08lx %08lx %3d %s", i,
                  static_cast<long>(shdr.get_sh_addr()), static_cast<long>(shdr.get_sh_offset()),
                  static_cast<long>(shdr.get_sh_size()), shdr.get_sh_type(),
                  name != nullptr ? name : "<null>");
    // The check left every updatable section named.
    if (name != nullptr) section_map_[i] = layout->init_fixed_output_section(name, shdr);
    // The dummy debugging units' abbreviations stay where the base has them.
    constexpr size_t table_size = sizeof Output_fill_debug_info::abbrev_table;
    if (section_map_[i] != nullptr && std::strcmp(name, ".debug_abbrev") == 0 &&
        sections_[i].sh_size >= table_size && sections_[i].length >= table_size &&
        std::memcmp(at(sections_[i]), Output_fill_debug_info::abbrev_table, table_size) == 0) {
      section_map_[i]->reserve(0, table_size);
      layout->set_debug_abbrev_table();
    }
  }
  // The new record and .symtab name the old ones' strings in the old
  // order unless something changed: their pools follow the old tables.
  Stringpool *record =
      layout->incremental_inputs() != nullptr ? layout->incremental_inputs()->get_stringpool()
                                              : nullptr;
  if (record != nullptr)
    record->follow(reinterpret_cast<const char *>(at(strtab_)),
                   static_cast<size_t>(strtab_.length), static_cast<off_t>(strtab_.offset));
  if (main_strtab_.length != 0)
    layout->sympool()->follow(reinterpret_cast<const char *>(at(main_strtab_)),
                              static_cast<size_t>(main_strtab_.length),
                              static_cast<off_t>(main_strtab_.offset));
  // The new record names about as many strings as the old one, so its pool
  // is sized once for them (at most half full); one that follows the old
  // table counts them only if it leaves it.
  if (record != nullptr && !record->is_following()) {
    const unsigned char *strings = at(strtab_);
    size_t count = 0;
    for (const unsigned char *p = strings, *end = strings + strtab_.length;
         (p = static_cast<const unsigned char *>(std::memchr(p, '\0', end - p))) != nullptr; ++p)
      ++count;
    if (count < UINT32_MAX / 2) record->reserve(static_cast<unsigned int>(2 * count), true);
  }
  // Likewise the names of the new .symtab, about the old one's symbols.
  if (symbol_count() < UINT32_MAX / 2)
    layout->sympool()->reserve(static_cast<unsigned int>(2 * symbol_count()), true);
}

template <int size, bool big_endian>
void Sized_incremental_binary<size, big_endian>::do_process_got_plt(Symbol_table *symtab,
                                                                    Layout *layout) {
  mandrel_assert(validated_);
  Sized_target<size, big_endian> *target = parameters->sized_target<size, big_endian>();
  const Incremental_got_plt_reader<big_endian> got_plt(at(got_plt_));
  const unsigned int ngot = got_plt.get_got_entry_count(), nplt = got_plt.get_plt_entry_count();
  // A previous output without GOT and PLT gets none here: what this link
  // makes of them the layout then places like any new section.
  if (ngot == 0 && nplt == 0) return;
  Output_data_got_base *got = target->init_got_plt_for_update(symtab, layout, ngot, nplt);
  const unsigned int first_global =
      static_cast<unsigned int>(symbol_count() - symtab_.length / 4);
  // Slot i, of type t, stays when something still there needs it.
  auto keep = [&](unsigned int i, unsigned int t) {
    // Not attributed to any symbol by the previous link: left as it is.
    if ((t & 0x7f) == 0x7f) {
      got->reserve_slot(i);
      return;
    }
    const unsigned int symndx = got_plt.get_got_symndx(i);
    if ((t & 0x80) != 0) {
      mandrel_debug(DEBUG_INCREMENTAL, "GOT entry %d, type %02x: (local symbol)", i, t & 0x7f);
      // Kept for an unchanged object only; a changed one's slot is free.
      if (Relobj *obj = input_object(got_plt.get_got_input_index(i)))
        target->reserve_local_got_entry(i, static_cast<Sized_relobj<size, big_endian> *>(obj),
                                        symndx, t & 0x7f);
      return;
    }
    Symbol *sym = global_symbol(symndx - first_global);
    if (sym == nullptr || !sym->in_reg()) return;
    mandrel_debug(DEBUG_INCREMENTAL, "GOT entry %d, type %02x: %s", i, t, sym->name());
    target->reserve_global_got_entry(i, sym, t);
  };
  for (unsigned int i = 0; i < ngot; ++i) {
    const unsigned int t = got_plt.get_got_type(i);
    keep(i, t);
    // The second word of a pair (types 2 and 3, which the check left
    // inside the GOT) is kept or freed with it, never pinned as nobody's.
    if ((t & 0x7f) == 2 || (t & 0x7f) == 3) ++i;
  }
  for (unsigned int j = 0; j < nplt; ++j) {
    Symbol *sym = global_symbol(got_plt.get_plt_desc(j) - first_global);
    if (sym == nullptr || !sym->in_reg()) continue;
    mandrel_debug(DEBUG_INCREMENTAL, "PLT entry %d: %s", j, sym->name());
    target->register_global_plt_entry(symtab, layout, j, sym);
  }
}

template <int size, bool big_endian>
void Sized_incremental_binary<size, big_endian>::do_check_dropped_definitions(
    const Symbol_table *symtab, const Input_objects *input_objects, const Layout *layout) const {
  mandrel_assert(validated_);
  // The symbols a changed input referred to that kept members define (one
  // buffer for every input; most have none).
  std::vector<const Symbol *> taken_for;
  std::vector<unsigned char> named;
  const unsigned int first_global = first_global_index();
  const bool fast = takes_fast_path();
  // The output's locals that changed inputs defined (hidden globals): the
  // places that unchanged inputs have against them are on no chain, so no
  // update patches them when the definition moves.
  // Only an object or member read again (no stand-in for it) can have
  // dropped or moved a definition or dropped a reference; the few such
  // inputs are all the walks below look at.
  auto read_again = [&](unsigned int n) {
    const Incremental_input_type type = entry(n).type();
    return (type == INCREMENTAL_INPUT_OBJECT || type == INCREMENTAL_INPUT_ARCHIVE_MEMBER) &&
           input_object(n) == nullptr;
  };
  std::vector<unsigned int> made_local;
  for (unsigned int n = 0; n < input_file_count(); ++n) {
    if (!read_again(n)) continue;
    const Entry_reader &e = entry(n);
    for (unsigned int k = 0; k < e.get_global_symbol_count(); ++k) {
      const Incremental_global_symbol_reader<big_endian> g = e.get_global_symbol_reader(k);
      if (g.shndx() != 0 && g.output_symndx() < first_global) made_local.push_back(g.output_symndx());
    }
  }
  if (!made_local.empty()) {
    std::sort(made_local.begin(), made_local.end());
    for (unsigned int n = 0; n < input_file_count(); ++n) {
      if (input_object(n) == nullptr) continue;
      const Entry_reader &e = entry(n);
      for (unsigned int k = 0; k < e.get_global_symbol_count(); ++k) {
        const Incremental_global_symbol_reader<big_endian> g = e.get_global_symbol_reader(k);
        if (g.shndx() == 0 && g.reloc_count() != 0 &&
            std::binary_search(made_local.begin(), made_local.end(), g.output_symndx()))
          mandrel_fallback("hidden symbol '%s', which a changed input defines, is referred to by "
                           "unchanged %s; relink with --incremental-full",
                           output_symbol_name(output_symbol(g.output_symndx())), e.filename());
      }
    }
  }
  for (unsigned int n = 0; n < input_file_count(); ++n) {
    if (!read_again(n)) continue;
    const Entry_reader &e = entry(n);
    // The unchanged inputs' copies of a group this input kept were
    // discarded, and they refer to its place: some input must keep it now.
    for (unsigned int g = 0; g < e.get_comdat_group_count(); ++g) {
      const char *signature = e.get_comdat_group_signature(g);
      if (signature == nullptr) continue;
      const Kept_section *kept = layout->find_kept_section(signature);
      if (kept == nullptr || kept->object() == nullptr)
        mandrel_fallback("COMDAT group %s, kept from %s in the previous link, is kept by no input "
                         "now; relink with --incremental-full",
                         signature, e.filename());
    }
    taken_for.clear();
    const unsigned int count = e.get_global_symbol_count();
    for (unsigned int k = 0; k < count; ++k) {
      const Incremental_global_symbol_reader<big_endian> g = e.get_global_symbol_reader(k);
      const unsigned int symndx = g.output_symndx();
      if (symndx == -1U) continue;
      if (g.shndx() == 0) {
        // On the fast path a changed object names the globals it named
        // before; off it a kept member entered its definitions by their old
        // indexes, so no name is looked up for a reference.
        if (fast) continue;
        const Symbol *sym = symndx >= first_global ? global_symbol(symndx - first_global) : nullptr;
        if (sym != nullptr && sym->source() == Symbol::FROM_OBJECT &&
            is_kept_member(sym->object()))
          taken_for.push_back(sym);
        continue;
      }
      const char *name = output_symbol_name(output_symbol(symndx));
      const Symbol *sym = symtab->lookup(name);
      if (sym != nullptr && sym->is_undefined() && !sym->is_weak_undefined() && sym->in_reg())
        mandrel_fallback("symbol '%s' defined by %s in the previous link is undefined now; relink "
                         "with --incremental-full",
                         name, e.filename());
    }
    if (taken_for.empty()) continue;
    // The input as read now (a changed archive's member by the same name,
    // or none when it was not taken again); what it still names it refers
    // to (a definition there would have stopped the update already).
    const Object *now = nullptr;
    for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end() && now == nullptr;
         ++p)
      if (!(*p)->is_incremental() && (*p)->name() == e.filename()) now = *p;
    std::sort(taken_for.begin(), taken_for.end());
    taken_for.erase(std::unique(taken_for.begin(), taken_for.end()), taken_for.end());
    named.assign(taken_for.size(), 0);
    if (now != nullptr)
      if (const std::vector<Symbol *> *globals = now->get_global_symbols())
        for (size_t k = 0; k < globals->size(); ++k) {
          const Symbol *sym = (*globals)[k];
          // A weak reference takes no member (the full link leaves it out).
          if (static_cast<const Relobj *>(now)->is_weak_reference(static_cast<unsigned int>(k)))
            continue;
          const auto at = std::lower_bound(taken_for.begin(), taken_for.end(), sym);
          if (sym != nullptr && at != taken_for.end() && *at == sym)
            named[at - taken_for.begin()] = 1;
        }
    for (size_t i = 0; i < taken_for.size(); ++i)
      if (named[i] == 0)
        mandrel_fallback("symbol '%s', for which %s was taken, is no longer referred to by %s; "
                         "relink with --incremental-full",
                         taken_for[i]->demangled_name().c_str(),
                         taken_for[i]->object()->name().c_str(), e.filename());
  }
}

// An unchanged library's symbols come from the record without versions,
// which would leave the output's references to it unversioned: the loader
// may then bind one to an older version of the same name than the previous
// link chose.  The base's dynamic symbols and needed versions still say
// which version each reference had; a table that does not read soundly
// restores nothing.
template <int size, bool big_endian>
void Sized_incremental_binary<size, big_endian>::do_restore_needed_versions(
    Symbol_table *symtab) const {
  const Section *dynsym = nullptr, *versym = nullptr, *verneed = nullptr;
  for (size_t i = 1; i < sections_.size(); ++i) {
    const Section &s = sections_[i];
    if (!fits(s.offset, s.length, file_size_)) continue;
    if (s.type == vadeda::SHT_DYNSYM && dynsym == nullptr) dynsym = &s;
    if (s.type == vadeda::SHT_GNU_versym && versym == nullptr) versym = &s;
    if (s.type == vadeda::SHT_GNU_verneed && verneed == nullptr) verneed = &s;
  }
  if (dynsym == nullptr || versym == nullptr || verneed == nullptr ||
      dynsym->link >= sections_.size() || verneed->link != dynsym->link)
    return;
  const Section &dynstr = sections_[dynsym->link];
  if (dynstr.type != vadeda::SHT_STRTAB || !fits(dynstr.offset, dynstr.length, file_size_)) return;
  const vadeda::Elf_strtab strings(at(dynstr), static_cast<size_t>(dynstr.length));
  auto string_at = [&](uint64_t at_offset) -> const char * {
    const char *p = nullptr;
    return strings.get_c_string(static_cast<size_t>(at_offset), &p) ? p : nullptr;
  };
  typedef vadeda::Swap<16, big_endian> H;
  // The needed versions by index: the library's soname and the version's name.
  struct Needed {
    const char *file = nullptr;
    const char *name = nullptr;
  };
  std::vector<Needed> needed;
  const std::string why = vadeda::walk_verneed<big_endian>(
      at(*verneed), verneed->length, verneed->info,
      [&](uint32_t vn_file, unsigned int vna_other, uint32_t vna_name) -> std::string {
        const unsigned int index = vna_other & 0x7fff;
        const char *file = string_at(vn_file);
        const char *name = string_at(vna_name);
        if (index >= 2 && index < 0x7fff && file != nullptr && name != nullptr) {
          if (needed.size() <= index) needed.resize(index + 1);
          needed[index] = Needed{file, name};
        }
        return "";
      });
  if (!why.empty() || needed.empty()) return;
  const uint64_t count = std::min(dynsym->length / sym_size, versym->length / 2);
  for (uint64_t i = 1; i < count; ++i) {
    const unsigned int v = H::readval(at(*versym) + 2 * i);
    const unsigned int index = v & 0x7fff;
    if (index >= needed.size() || needed[index].name == nullptr) continue;
    const vadeda::Sym<size, big_endian> dsym(at(*dynsym) + i * sym_size);
    const char *name = string_at(dsym.get_st_name());
    if (name == nullptr) continue;
    Symbol *sym = symtab->lookup(name);
    if (sym == nullptr) continue;
    if (sym->is_forwarder()) sym = symtab->resolve_forwards(sym);
    Object *from = sym->is_from_dynobj() ? sym->object() : symtab->copied_from(sym);
    if (from == nullptr || !from->is_incremental() || from->dynobj() == nullptr ||
        sym->version() != nullptr || std::strcmp(from->dynobj()->soname(), needed[index].file) != 0)
      continue;
    sym->override_version(needed[index].name);
    if ((v & 0x8000) != 0)
      sym->set_is_not_default();
    else
      sym->set_is_default();
  }
}

template <int size, bool big_endian>
void Sized_incremental_binary<size, big_endian>::do_emit_copy_relocs(Symbol_table *symtab,
                                                                     Layout *layout) {
  Sized_target<size, big_endian> *target = parameters->sized_target<size, big_endian>();
  // A copy this link's own scan made is not made twice.
  for (const Copy_reloc &c : copy_relocs_)
    if (!c.symbol->is_copied_from_dynobj())
      target->emit_copy_reloc(symtab, layout, c.symbol, c.output_section, c.offset);
}

template <int size, bool big_endian>
void Sized_incremental_binary<size, big_endian>::do_apply_incremental_relocs(
    const Symbol_table *symtab, Layout *layout, Output_file *of) {
  mandrel_assert(validated_ && !section_map_.empty());
  Sized_target<size, big_endian> *target = parameters->sized_target<size, big_endian>();
  Relocate_info<size, big_endian> relinfo;
  relinfo.symtab = symtab;
  relinfo.layout = layout;
  // The relocated section's header, as the target's checks read it: its
  // flags are the output section's.
  unsigned char shdr[shdr_size] = {};
  relinfo.data_shdr = shdr;
  const bool pic = parameters->options().output_is_position_independent();
  const Incremental_symtab_reader<big_endian> heads(at(symtab_), symtab_.length);
  const Incremental_relocs_reader<size, big_endian> relocs(at(relocs_), relocs_.length);
  auto apply = [&](unsigned int g) {
    const Symbol *sym = symbol_map_[g];
    // Places that refer to a symbol an unchanged input still defines keep
    // their bytes.
    if (sym == nullptr ||
        (sym->source() == Symbol::FROM_OBJECT && sym->object()->is_incremental()))
      return;
    mandrel_debug(DEBUG_INCREMENTAL, "Applying incremental relocations for global symbol %s [%d]",
                  sym->name(), g);
    // Kept position-independent code reached the symbol relative to itself
    // or through the GOT; an absolute symbol it cannot reach so, which a
    // full link refuses by the kept object's name.
    if (pic && sym->is_absolute())
      mandrel_fallback("position-independent code kept by the update refers to absolute symbol "
                       "'%s'; relink with --incremental-full",
                       sym->name());
    // The check left every chain inside the inputs section, strictly
    // decreasing, and every record inside a kept section.
    for (unsigned int off = heads.get_list_head(g); off != 0;) {
      const Incremental_global_symbol_reader<big_endian> entry =
          inputs_reader_.global_symbol_reader_at_offset(off);
      for (unsigned int k = 0; k < entry.reloc_count(); ++k) {
        const unsigned int r = entry.reloc_offset() + k * Format::incr_reloc_size;
        Output_section *os = output_section(relocs.get_r_shndx(r));
        mandrel_assert(os != nullptr && os->is_address_valid() && os->is_offset_valid());
        vadeda::Shdr_write<size, big_endian>(shdr).put_sh_flags(os->flags());
        const off_t view_size = os->data_size();
        unsigned char *view = of->get_output_view(os->offset(), view_size);
        const uint64_t r_offset = relocs.get_r_offset(r);
        mandrel_debug(DEBUG_INCREMENTAL, "  %08lx: %s + %d: type %d addend %ld",
                      static_cast<long>(os->offset() + static_cast<off_t>(r_offset)), os->name(),
                      static_cast<int>(r_offset), relocs.get_r_type(r),
                      static_cast<long>(relocs.get_r_addend(r)));
        target->apply_relocation(&relinfo, r_offset, relocs.get_r_type(r), relocs.get_r_addend(r),
                                 sym, view, os->address(),
                                 static_cast<section_size_type>(view_size));
      }
      off = entry.next_offset();
    }
  };
  // On the fast path only the symbols the update entered can have moved.
  const unsigned int first_global = first_global_index();
  if (takes_fast_path())
    for_each_named(first_global, [&](unsigned int symndx) {
      if (symndx - first_global < heads.symbol_count()) apply(symndx - first_global);
    });
  else
    for (unsigned int g = 0; g < heads.symbol_count(); ++g) apply(g);
}

template <int size, bool big_endian>
void Sized_incremental_binary<size, big_endian>::do_reserve_layout(unsigned int n) {
  mandrel_assert(n < input_entry_readers_.size() && !section_map_.empty());
  const Entry_reader &e = input_entry_readers_[n].entry();
  if (e.type() == INCREMENTAL_INPUT_SHARED_LIBRARY) {
    // The data copy relocations took out of the library stays.
    for (unsigned int k = 0; k < e.get_global_symbol_count(); ++k) {
      bool is_def, is_copy;
      const unsigned int symndx = e.get_output_symbol_index(k, &is_def, &is_copy);
      if (!is_copy) continue;
      const vadeda::Sym<size, big_endian> sym(at(main_symtab_) +
                                              static_cast<uint64_t>(symndx) * sym_size);
      Output_section *os = output_section(sym.get_st_shndx());
      if (os == nullptr) continue;
      const uint64_t off = sym.get_st_value() - os->address();
      mandrel_debug(DEBUG_INCREMENTAL, "Reserve for COPY reloc: %s, off %d, size %d", os->name(),
                    static_cast<int>(off), static_cast<int>(sym.get_st_size()));
      os->reserve(off, sym.get_st_size());
    }
    return;
  }
  mandrel_assert(e.type() == INCREMENTAL_INPUT_OBJECT ||
                 e.type() == INCREMENTAL_INPUT_ARCHIVE_MEMBER);
  // The entries' places and sizes alone, read in place (their names are
  // not needed here): each run of placed sections in one output section is
  // reserved there in one walk, the unplaced ones among them passed over.
  const unsigned char *const end =
      e.input_section_entries() +
      static_cast<size_t>(e.get_input_section_count()) * Format::input_section_entry_size;
  auto next_placed = [end](const unsigned char *q) {
    while (q != end && (Inputs_reader::input_section_output_shndx(q) == 0 ||
                        Inputs_reader::input_section_offset(q) == Inputs_reader::unplaced))
      q += Format::input_section_entry_size;
    return q;
  };
  const std::span<Output_section *const> sections = section_map_;
  const unsigned char *p = next_placed(e.input_section_entries());
  while (p != end) {
    const unsigned int shndx = Inputs_reader::input_section_output_shndx(p);
    Output_section *os = shndx < sections.size() ? sections[shndx] : nullptr;
    mandrel_assert(os != nullptr);
    // p is the run's next placed section; the walk leaves it at the first
    // placed section of another output section, or at the end.
    os->reserve_each([&](off_t *start, off_t *stop) {
      if (p == end || Inputs_reader::input_section_output_shndx(p) != shndx) return false;
      const uint64_t offset = Inputs_reader::input_section_offset(p);
      *start = static_cast<off_t>(offset);
      *stop = static_cast<off_t>(offset + Inputs_reader::input_section_size(p));
      p = next_placed(p + Format::input_section_entry_size);
      return true;
    });
  }
}

// An unchanged library's DT_NEEDED entry is made from its recorded
// soname: each library that was not as-needed has its soname among the
// previous output's, or the record does not describe that output.
template <int size, bool big_endian>
std::string Sized_incremental_binary<size, big_endian>::unneeded_soname() const {
  std::vector<std::string_view> needed;
  bool have_dynamic = false;
  for (size_t i = 1; i < sections_.size() && !have_dynamic; ++i) {
    const Section &s = sections_[i];
    if (s.type != vadeda::SHT_DYNAMIC) continue;
    have_dynamic = true;
    if (!fits(s.offset, s.length, file_size_) || s.link >= sections_.size()) break;
    const Section &str = sections_[s.link];
    if (str.type != vadeda::SHT_STRTAB || !fits(str.offset, str.length, file_size_)) break;
    const vadeda::Elf_strtab strings(at(str), static_cast<size_t>(str.length));
    constexpr size_t dyn_size = 2 * (size / 8);
    for (uint64_t k = 0; k + dyn_size <= s.length; k += dyn_size) {
      const vadeda::Dyn<size, big_endian> d(at(s) + k);
      if (d.get_d_tag() == DT_NULL) break;
      const char *name = nullptr;
      if (d.get_d_tag() == DT_NEEDED &&
          strings.get_c_string(static_cast<size_t>(d.get_d_val()), &name))
        needed.push_back(name);
    }
  }
  const unsigned int n = inputs_reader_.input_file_count();
  for (unsigned int i = 0; i < n; ++i) {
    const auto e = inputs_reader_.input_file(i);
    if (e.type() != INCREMENTAL_INPUT_SHARED_LIBRARY || e.as_needed()) continue;
    const char *soname = e.get_soname();
    if (soname == nullptr || std::find(needed.begin(), needed.end(), soname) == needed.end())
      return std::string("the soname recorded for ") + e.filename() +
             " is not needed by the previous output";
  }
  return "";
}

template <int size, bool big_endian>
bool Sized_incremental_binary<size, big_endian>::do_file_has_changed(unsigned int n) const {
  mandrel_assert(n < input_entry_readers_.size());
  // One look at each file, however often it is asked about.
  if (changed_.size() != input_entry_readers_.size())
    changed_.assign(input_entry_readers_.size(), -1);
  if (changed_[n] < 0) changed_[n] = file_changed_now(n) ? 1 : 0;
  return changed_[n] != 0;
}

// Whether path names another file than the recorded one (false when
// path names nothing).
static bool is_other_file(const std::string &path, const char *recorded) {
  struct stat a, b;
  if (::stat(path.c_str(), &a) != 0) return false;
  return ::stat(recorded, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino;
}

// Whether the search now finds, by the recorded file's last component
// (and a library's other kind), another file than the recorded one.  A
// file name in a script is looked for beside the script first, so a file
// of that name there now that is not the recorded one is another input.
// Otherwise a file recorded without a folder, or one not on the path, stays.
static bool found_elsewhere_now(const char *recorded, bool dynamic, const char *script) {
  const char *slash = std::strrchr(recorded, '/');
  const std::string_view base(slash == nullptr ? recorded : slash + 1);
  const char *script_slash = std::strrchr(script, '/');
  const std::string beside =
      script_slash == nullptr ? std::string(base)
                              : std::string(script, script_slash + 1) + std::string(base);
  if (is_other_file(beside, recorded)) return true;
  if (slash == nullptr) return false;
  std::vector<std::string> names;
  auto stem_of = [&](std::string_view suffix) -> std::string_view {
    if (base.size() > 3 + suffix.size() && base.substr(0, 3) == "lib" &&
        base.substr(base.size() - suffix.size()) == suffix)
      return base.substr(0, base.size() - suffix.size());
    return {};
  };
  if (const std::string_view stem = stem_of(".a"); !stem.empty()) {
    if (dynamic) names.push_back(std::string(stem) + ".so");
    names.push_back(std::string(base));
  } else if (const std::string_view stem = stem_of(".so"); !stem.empty()) {
    names.push_back(std::string(base));
    names.push_back(std::string(stem) + ".a");
  } else {
    names.push_back(std::string(base));
  }
  const std::string found = Dirsearch::find_now(names, parameters->options().library_path());
  return !found.empty() && found != recorded && is_other_file(found, recorded);
}

template <int size, bool big_endian>
bool Sized_incremental_binary<size, big_endian>::file_changed_now(unsigned int n) const {
  // An input that a script named changes with the script's disposition.
  const unsigned int owner = script_of_input_[n] != -1U ? script_of_input_[n] : n;
  const Entry_reader &e = input_entry_readers_[owner].entry();
  if (const Input_argument *arg = get_input_argument(e.arg_serial())) {
    General_options::Incremental_disposition disposition =
        arg->file().options().incremental_disposition();
    if (disposition == General_options::INCREMENTAL_STARTUP)
      disposition = parameters->options().incremental_startup_disposition();
    if (disposition != General_options::INCREMENTAL_CHECK)
      return disposition == General_options::INCREMENTAL_CHANGED;
  }
  const Entry_reader &self = input_entry_readers_[n].entry();
  const char *name = self.filename();
  // A library that the search finds elsewhere now (a new one earlier on
  // the path, or a shared one beside an archive) is another input.
  if (owner == n)
    if (const Input_argument *arg = get_input_argument(self.arg_serial())) {
      const Input_file_argument &f = arg->file();
      if ((f.is_lib() || f.is_searched_file()) && f.name()[0] != '/' &&
          Dirsearch::find_now(Input_file::search_names(f),
                              parameters->options().library_path()) != name)
        return true;
    }
  // So is one a script named, when the search finds another file by its
  // name first now: the script's names are not recorded, only the files
  // they gave.  A library is found by either kind.
  if (owner != n && self.type() != INCREMENTAL_INPUT_ARCHIVE_MEMBER &&
      found_elsewhere_now(name, !parameters->options().is_static(), e.filename()))
    return true;
  Timespec now;
  if (!get_mtime(name, &now)) return true;
  if (incremental_time_changed(self.get_mtime(), now)) return true;
  return self.type() == INCREMENTAL_INPUT_ARCHIVE && thin_member_changed(n);
}

// Whether a member file of archive n changed, when the archive is thin:
// its members are files of their own, which change without the archive.
// An archive or member file that cannot be named or read counts as
// changed.
template <int size, bool big_endian>
bool Sized_incremental_binary<size, big_endian>::thin_member_changed(unsigned int n) const {
  const Entry_reader &archive = input_entry_readers_[n].entry();
  if (archive.get_member_count() == 0) return false;
  // The archive's magic says whether it is thin: the members' recorded
  // times cannot, as member files may have the archive's own time.
  char magic[Archive::sarmag];
  const int fd = ::open(archive.filename(), O_RDONLY | O_CLOEXEC);
  const bool read = fd >= 0 && ::pread(fd, magic, sizeof magic, 0) == sizeof magic;
  if (fd >= 0) ::close(fd);
  if (!read) return true;
  if (std::memcmp(magic, Archive::armagt, sizeof magic) != 0) return false;
  // A member is recorded as "ARCHIVE(PATH)", PATH the file the link read.
  const std::string_view prefix = archive.filename();
  for (unsigned int k = 0; k < archive.get_member_count(); ++k) {
    const Entry_reader &member =
        entry(inputs_reader_.input_file_index(archive.get_member_offset(k)));
    const std::string_view recorded = member.filename();
    if (recorded.size() < prefix.size() + 2 || recorded.substr(0, prefix.size()) != prefix ||
        recorded[prefix.size()] != '(' || recorded.back() != ')')
      return true;
    const std::string path(recorded.substr(prefix.size() + 1,
                                           recorded.size() - prefix.size() - 2));
    Timespec now;
    if (!get_mtime(path.c_str(), &now) || incremental_time_changed(member.get_mtime(), now))
      return true;
  }
  return false;
}

template <int size, bool big_endian>
std::string Sized_incremental_binary<size, big_endian>::do_fast_path_refusal() {
  start_marks(symbol_count());
  // The entries left as the base has them are renumbered in place only
  // within the ordinary section indexes.
  if (find_section(".symtab_shndx") != nullptr) return "extended section indexes";
  for (unsigned int n = 0; n < input_entry_readers_.size(); ++n) {
    const Entry_reader &e = entry(n);
    switch (e.type()) {
      case INCREMENTAL_INPUT_OBJECT:
        if (file_has_changed(n)) {
          std::string why = object_globals_refusal(n);
          if (!why.empty()) return std::string(e.filename()) + ": " + why;
        }
        break;
      // A member's changes come with its archive's, and a library's
      // symbols are all entered anyway.
      case INCREMENTAL_INPUT_ARCHIVE:
        if (file_has_changed(n)) return std::string(e.filename()) + ": changed";
        break;
      case INCREMENTAL_INPUT_SHARED_LIBRARY:
        if (file_has_changed(n)) return std::string(e.filename()) + ": changed";
        // Its recorded symbols stay entered, and so the output's entries.
        for (unsigned int k = 0; k < e.get_global_symbol_count(); ++k) {
          bool is_def, is_copy;
          const unsigned int symndx = e.get_output_symbol_index(k, &is_def, &is_copy);
          if (symndx < symbol_count()) mark_named(symndx);
        }
        break;
      default:
        break;
    }
  }
  // The symbols of kept GOT and PLT entries are entered, so that the
  // entries are kept as they were, with their dynamic relocations.
  const Incremental_got_plt_reader<big_endian> got_plt(at(got_plt_));
  const unsigned int ngot = got_plt.get_got_entry_count(), nplt = got_plt.get_plt_entry_count();
  for (unsigned int i = 0; i < ngot; ++i) {
    const unsigned int t = got_plt.get_got_type(i);
    const unsigned int symndx = got_plt.get_got_symndx(i);
    if ((t & 0x7f) != 0x7f && (t & 0x80) == 0 && symndx < symbol_count()) mark_named(symndx);
    // A pair's second word, as process_got_plt reads them.
    if ((t & 0x7f) == 2 || (t & 0x7f) == 3) ++i;
  }
  for (unsigned int j = 0; j < nplt; ++j) {
    const unsigned int symndx = got_plt.get_plt_desc(j);
    if (symndx < symbol_count()) mark_named(symndx);
  }
  return "";
}

template <int size, bool big_endian>
std::string Sized_incremental_binary<size, big_endian>::object_globals_refusal(
    unsigned int n) {
  const int fd = ::open(entry(n).filename(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot be read";
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
    ::close(fd);
    return "cannot be read";
  }
  const uint64_t len = static_cast<uint64_t>(st.st_size);
  void *m = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (m == MAP_FAILED) return "cannot be read";
  const std::string why = object_globals_refusal(n, static_cast<const unsigned char *>(m), len);
  ::munmap(m, len);
  return why;
}

template <int size, bool big_endian>
std::string Sized_incremental_binary<size, big_endian>::object_globals_refusal(
    unsigned int n, const unsigned char *f, uint64_t len) {
  const int head = static_cast<int>(
      std::min<uint64_t>(len, vadeda::Elf_recognizer::max_header_size));
  int elf_size = 0;
  bool elf_big_endian = false;
  std::string unused;
  if (!vadeda::Elf_recognizer::is_elf_file(f, head) ||
      !vadeda::Elf_recognizer::is_valid_header(f, head, &elf_size, &elf_big_endian, &unused) ||
      elf_size != size || elf_big_endian != big_endian)
    return "not an object of the output's kind";
  const vadeda::Ehdr<size, big_endian> eh(f);
  const uint64_t shoff = eh.get_e_shoff(), shnum = eh.get_e_shnum();
  if (shnum == 0 || !fits(shoff, shnum * shdr_size, len)) return "bad section headers";
  const unsigned char *symtab = nullptr;
  for (uint64_t i = 0; i < shnum && symtab == nullptr; ++i)
    if (vadeda::Shdr<size, big_endian>(f + shoff + i * shdr_size).get_sh_type() ==
        vadeda::SHT_SYMTAB)
      symtab = f + shoff + i * shdr_size;
  const Entry_reader &e = entry(n);
  // A group's locals may be left out with the group, after the layout.
  for (uint64_t i = 0; i < shnum; ++i)
    if (vadeda::Shdr<size, big_endian>(f + shoff + i * shdr_size).get_sh_type() ==
        vadeda::SHT_GROUP)
      return "comdat groups";
  if (symtab == nullptr) return e.get_global_symbol_count() == 0 ? "" : "no symbol table";
  const vadeda::Shdr<size, big_endian> sh(symtab);
  const uint64_t count = sh.get_sh_size() / sym_size, first = sh.get_sh_info();
  if (sh.get_sh_link() >= shnum || !fits(sh.get_sh_offset(), count * sym_size, len) ||
      first > count)
    return "bad symbol table";
  const vadeda::Shdr<size, big_endian> strsh(f + shoff + uint64_t(sh.get_sh_link()) * shdr_size);
  if (!fits(strsh.get_sh_offset(), strsh.get_sh_size(), len)) return "bad symbol table";
  const vadeda::Elf_strtab names(f + strsh.get_sh_offset(),
                                 static_cast<size_t>(strsh.get_sh_size()));
  if (count - first != e.get_global_symbol_count()) return "a different number of globals";
  // The locals the output will hold, by the rules that count them, when no
  // section is left out: another count would move every global.
  const bool discard_sec_merge = parameters->options().discard_sec_merge();
  const Target &target = parameters->target();
  // Their names must also be the old ones, in order, for the new .strtab to
  // keep the old one's strings where they are.
  const uint64_t old_locals = e.get_local_symbol_offset() / sym_size;
  unsigned int locals = 0;
  for (uint64_t j = 1; j < first; ++j) {
    const vadeda::Sym<size, big_endian> sym(f + sh.get_sh_offset() + j * sym_size);
    if (sym.get_st_type() == vadeda::STT_SECTION) continue;
    const unsigned int shndx = sym.get_st_shndx();
    const char *name;
    if (!names.get_c_string(sym.get_st_name(), &name)) return "bad symbol table";
    if (discard_sec_merge && shndx != vadeda::SHN_UNDEF && shndx < shnum &&
        sym.get_st_type() != vadeda::STT_FILE && target.is_local_label_name(name) &&
        (vadeda::Shdr<size, big_endian>(f + shoff + uint64_t(shndx) * shdr_size).get_sh_flags() &
         vadeda::SHF_MERGE) != 0)
      continue;
    if (locals >= e.get_local_symbol_count()) return "a different number of locals";
    if (std::strcmp(name, output_symbol_name(output_symbol(old_locals + locals))) != 0)
      return "its locals have other names";
    ++locals;
  }
  if (locals != e.get_local_symbol_count()) return "a different number of locals";
  const unsigned int first_global = first_global_index();
  for (unsigned int k = 0; k < e.get_global_symbol_count(); ++k) {
    const vadeda::Sym<size, big_endian> sym(f + sh.get_sh_offset() + (first + k) * sym_size);
    const Incremental_global_symbol_reader<big_endian> g = e.get_global_symbol_reader(k);
    const unsigned int symndx = g.output_symndx();
    if (symndx == -1U || symndx >= symbol_count()) return "a global the output left out";
    const vadeda::Sym<size, big_endian> osym = output_symbol(symndx);
    const char *name;
    if (!names.get_c_string(sym.get_st_name(), &name) ||
        std::strcmp(name, output_symbol_name(osym)) != 0)
      return "its globals have other names";
    const unsigned int shndx = sym.get_st_shndx();
    if (shndx == vadeda::SHN_XINDEX) return std::string(name) + ": a far section index";
    // The record says which globals this object defined in one of its
    // sections; a common, once allocated, the output defines.
    const bool common = shndx == vadeda::SHN_COMMON;
    const bool defined_here = g.shndx() != 0 && g.shndx() != -1U;
    if (common ? defined_here || osym.get_st_shndx() == vadeda::SHN_UNDEF
               : (shndx != vadeda::SHN_UNDEF) != defined_here)
      return std::string(name) + ": defined or not, otherwise than before";
    const bool made_local = symndx < first_global;
    const bool same_kind =
        defined_here || common
            ? sym.get_st_type() == osym.get_st_type() &&
                  sym.get_st_visibility() == osym.get_st_visibility() &&
                  (made_local || sym.get_st_bind() == osym.get_st_bind())
            : (sym.get_st_visibility() == vadeda::STV_DEFAULT ||
               sym.get_st_visibility() == osym.get_st_visibility()) &&
                  (osym.get_st_shndx() != vadeda::SHN_UNDEF ||
                   sym.get_st_bind() == osym.get_st_bind());
    if (!same_kind) return std::string(name) + ": binding, type or visibility changed";
    // A weak reference to what the output defines may leave the archive
    // member that defined it out of a full link; the slow path checks that.
    if (shndx == vadeda::SHN_UNDEF && sym.get_st_bind() == vadeda::STB_WEAK &&
        osym.get_st_shndx() != vadeda::SHN_UNDEF)
      return std::string(name) + ": a weak reference to a defined symbol";
    mark_named(symndx);
  }
  return "";
}

// A shared library that an update reuses unchanged: never opened, its
// soname, flags and symbols come from the base's record and .symtab.
template <int size, bool big_endian>
class Sized_incr_dynobj : public Unread_sections<Dynobj> {
  typedef Sized_incremental_binary<size, big_endian> Binary;
  static const int sym_size = vadeda::Elf_sizes<size>::sym_size;

 public:
  Sized_incr_dynobj(const std::string &name, Binary *ibase, unsigned int input_file_index)
      : Unread_sections(name, nullptr), ibase_(ibase), input_file_index_(input_file_index) {
    const auto &e = ibase_->entry(input_file_index_);
    mandrel_assert(e.type() == INCREMENTAL_INPUT_SHARED_LIBRARY);
    set_is_incremental();
    if (e.is_in_system_directory()) set_is_in_system_directory();
    if (e.as_needed()) set_as_needed();
    // The check found the soname inside the table.
    set_soname_string(e.get_soname());
    set_shnum(0);
  }
  int elfsize() const override { return size; }
  bool is_big_endian() const override { return big_endian; }

 protected:
  Timespec do_get_mtime() override { return ibase_->entry(input_file_index_).get_mtime(); }
  void do_read_symbols(Read_symbols_data *) override { mandrel_unreachable(); }
  void do_layout(Symbol_table *, Layout *, Read_symbols_data *) override {}
  void do_add_symbols(Symbol_table *symtab, Read_symbols_data *, Layout *) override;
  Library_base::Should_include do_should_include_member(Symbol_table *, Layout *,
                                                        Read_symbols_data *,
                                                        std::string *) override {
    mandrel_unreachable();
  }
  void do_for_all_global_symbols(Read_symbols_data *, Library_base::Symbol_visitor_base *) override {}
  const unsigned char *do_section_contents(unsigned int, section_size_type *, bool) override {
    mandrel_unreachable();
  }
  std::string do_section_name(unsigned int) const override { mandrel_unreachable(); }
  void do_get_global_symbol_counts(const Symbol_table *, size_t *defined,
                                   size_t *used) const override;
  const std::vector<Symbol *> *do_get_global_symbols() const override { return &symbols_; }

 private:
  Binary *ibase_;
  unsigned int input_file_index_;
  std::vector<Symbol *> symbols_;
  size_t defined_count_ = 0;
};

template <int size, bool big_endian>
void Sized_incr_dynobj<size, big_endian>::do_add_symbols(Symbol_table *symtab, Read_symbols_data *,
                                                         Layout *) {
  const auto &e = ibase_->entry(input_file_index_);
  const unsigned int n = e.get_global_symbol_count();
  symbols_.assign(n, nullptr);
  const unsigned int first_global = ibase_->first_global_index();
  // Aliases of copied data give one copy relocation, for the first of them.
  std::map<uint64_t, Symbol *> copied;
  for (unsigned int i = 0; i < n; ++i) {
    bool is_def, is_copy;
    const unsigned int symndx = e.get_output_symbol_index(i, &is_def, &is_copy);
    const vadeda::Sym<size, big_endian> osym = ibase_->output_symbol(symndx);
    const char *name = ibase_->output_symbol_name(osym);
    vadeda::STB binding = osym.get_st_bind();
    if (binding == vadeda::STB_LOCAL) binding = vadeda::STB_GLOBAL;
    // Defined ones get section 1, which only says that they are defined.
    unsigned char buf[sym_size];
    vadeda::Sym_write<size, big_endian> w(buf);
    w.put_st_name(0);
    w.put_st_value(is_def ? osym.get_st_value() : 0);
    w.put_st_size(osym.get_st_size());
    w.put_st_info(vadeda::elf_st_info(binding, osym.get_st_type()));
    w.put_st_other(osym.get_st_other());
    w.put_st_shndx(is_def ? 1 : 0);
    Symbol *res = symtab->add_from_incrobj<size, big_endian>(
        this, symtab->prefetch_incrobj_name(name), nullptr, vadeda::Sym<size, big_endian>(buf));
    symbols_[i] = res;
    if (is_def) ++defined_count_;
    if (res == nullptr) continue;
    // A global the output made local has no place among the globals.
    if (symndx >= first_global) ibase_->add_global_symbol(symndx - first_global, res);
    if (is_copy && !copied.emplace(osym.get_st_value(), res).second) {
      symtab->add_copy_alias(copied[osym.get_st_value()], res);
    } else if (is_copy) {
      Output_section *os = ibase_->output_section(osym.get_st_shndx());
      mandrel_assert(os != nullptr && os->is_address_valid());
      ibase_->add_copy_reloc(res, os, static_cast<off_t>(osym.get_st_value() - os->address()));
    }
  }
}

template <int size, bool big_endian>
void Sized_incr_dynobj<size, big_endian>::do_get_global_symbol_counts(const Symbol_table *,
                                                                      size_t *defined,
                                                                      size_t *used) const {
  *defined = defined_count_;
  size_t count = 0;
  for (const Symbol *sym : symbols_)
    if (sym != nullptr && sym->source() == Symbol::FROM_OBJECT && sym->object() == this &&
        sym->is_defined() && sym->has_dynsym_index())
      ++count;
  *used = count;
}

// A relocatable object or archive member that an update reuses unchanged:
// never read, its sections stay in place in the output and everything else
// comes from the base's record, .symtab and relocation records.
template <int size, bool big_endian>
class Sized_relobj_incr : public Unread_sections<Sized_relobj<size, big_endian>> {
  typedef Sized_incremental_binary<size, big_endian> Binary;
  typedef Incremental_format<size> Format;
  static const int sym_size = vadeda::Elf_sizes<size>::sym_size;

  struct Local_symbol {
    uint64_t st_value;
    const char *name;
    uint32_t st_size;
    unsigned int st_shndx;
    unsigned int st_type;
  };

 public:
  Sized_relobj_incr(const std::string &name, Binary *ibase, unsigned int input_file_index)
      : Unread_sections<Sized_relobj<size, big_endian>>(name, nullptr, 0), ibase_(ibase),
        input_file_index_(input_file_index) {
    const auto &e = ibase_->entry(input_file_index_);
    mandrel_assert(e.type() == INCREMENTAL_INPUT_OBJECT ||
                   e.type() == INCREMENTAL_INPUT_ARCHIVE_MEMBER);
    this->set_is_incremental();
    if (e.is_in_system_directory()) this->set_is_in_system_directory();
    // Section k + 1 is recorded input section k.
    this->set_shnum(e.get_input_section_count() + 1);
    ibase_->set_input_object(input_file_index_, this);
  }
  unsigned int local_symbol_count() const override { return local_symbol_count_; }
  // The previous link's input it stands for.
  unsigned int index() const { return input_file_index_; }

 protected:
  Timespec do_get_mtime() override { return ibase_->entry(input_file_index_).get_mtime(); }
  void do_read_symbols(Read_symbols_data *) override { mandrel_unreachable(); }
  void do_layout(Symbol_table *symtab, Layout *layout, Read_symbols_data *) override;
  void do_add_symbols(Symbol_table *symtab, Read_symbols_data *, Layout *layout) override;
  Library_base::Should_include do_should_include_member(Symbol_table *, Layout *,
                                                        Read_symbols_data *,
                                                        std::string *) override {
    mandrel_unreachable();
  }
  void do_for_all_global_symbols(Read_symbols_data *, Library_base::Symbol_visitor_base *) override {}
  const unsigned char *do_section_contents(unsigned int shndx, section_size_type *plen,
                                           bool) override;
  std::string do_section_name(unsigned int shndx) const override {
    const Output_section *os = this->output_section(shndx);
    return os != nullptr ? os->name() : "";
  }
  void do_get_global_symbol_counts(const Symbol_table *, size_t *defined,
                                   size_t *used) const override;
  const std::vector<Symbol *> *do_get_global_symbols() const override { return &symbols_; }
  void do_read_relocs(Read_relocs_data *) override {}
  // Incremental links collect no garbage.
  void do_gc_process_relocs(Symbol_table *, Layout *, Read_relocs_data *) override {
    mandrel_unreachable();
  }
  void do_scan_relocs(Symbol_table *symtab, Layout *layout, Read_relocs_data *) override;
  void do_relocate(const Symbol_table *symtab, const Layout *layout, Output_file *of) override;
  void do_count_local_symbols(Stringpool *pool, Stringpool *) override;
  unsigned int do_finalize_local_symbols(unsigned int index, off_t off, Symbol_table *) override {
    local_symbol_index_ = index;
    local_symbol_offset_ = off;
    return index + local_symbol_count_;
  }
  unsigned int do_set_local_dynsym_indexes(unsigned int index) override { return index; }
  unsigned int do_set_local_dynsym_offset(off_t) override { return 0; }
  unsigned int do_output_local_symbol_count() const override { return local_symbol_count_; }
  off_t do_local_symbol_offset() const override { return local_symbol_offset_; }
  uint64_t do_local_symbol_value(unsigned int, uint64_t) const override { mandrel_unreachable(); }
  bool do_local_is_tls(unsigned int) const override { mandrel_unreachable(); }
  unsigned int do_local_plt_offset(unsigned int) const override { mandrel_unreachable(); }

 private:
  Binary *ibase_;
  unsigned int input_file_index_;
  unsigned int local_symbol_count_ = 0;
  unsigned int local_symbol_index_ = 0;
  off_t local_symbol_offset_ = 0;
  std::vector<Symbol *> symbols_;
  size_t defined_count_ = 0;
  unsigned int incr_reloc_count_ = 0;
  unsigned int incr_reloc_output_index_ = 0;
  // Where the records start in the base when they are one block there;
  // -1U when each symbol's are copied on their own.
  unsigned int incr_reloc_block_ = -1U;
  std::vector<Local_symbol> local_symbols_;
};

// The update's only stand-ins for objects are these and those for shared
// libraries.
template <int size, bool big_endian>
bool Sized_incremental_binary<size, big_endian>::is_kept_member(const Object *obj) const {
  if (obj == nullptr || !obj->is_incremental() || obj->is_dynamic()) return false;
  const unsigned int n = static_cast<const Sized_relobj_incr<size, big_endian> *>(obj)->index();
  return entry(n).type() == INCREMENTAL_INPUT_ARCHIVE_MEMBER;
}

template <int size, bool big_endian>
void Sized_relobj_incr<size, big_endian>::do_layout(Symbol_table *, Layout *layout,
                                                    Read_symbols_data *) {
  Incremental_inputs *incremental_inputs = layout->incremental_inputs();
  mandrel_assert(incremental_inputs != nullptr);
  const auto &e = ibase_->entry(input_file_index_);
  const unsigned int shnum = this->shnum();
  const typename Sized_relobj<size, big_endian>::Address unplaced =
      Sized_relobj<size, big_endian>::invalid_address;
  this->section_offsets().assign(shnum, unplaced);
  std::vector<unsigned int> debug_info, debug_types;
  // While every name takes its place in the base's table, the record's
  // entries for the sections stay the base's; from the first that does not
  // (or has no name), the sections are reported one by one, again from the
  // first (pooling a name twice changes nothing).  The base stays mapped
  // until the process ends.
  typedef Incremental_inputs_reader<size, big_endian> Reader;
  const unsigned char *const entries = e.input_section_entries();
  auto entry_at = [&](size_t k) { return entries + k * Format::input_section_entry_size; };
  // The strings and entries are copied into the walk, which stores keys
  // that could otherwise alias them.
  const vadeda::Elf_strtab strings = e.strings();
  auto name_of = [strings, entries](size_t k) -> const char * {
    const char *name;
    if (!strings.get_c_string(
            Reader::input_section_name_offset(entries + k * Format::input_section_entry_size),
            &name))
      return nullptr;
    return *name != '\0' ? name : nullptr;
  };
  const bool recorded =
      shnum > 1 && incremental_inputs->place_recorded_names(shnum - 1, name_of);
  if (!recorded) {
    // The names' places in the record's pool are fetched a few sections
    // ahead, as the symbols' are (a pool that follows the base's table has
    // none to fetch).
    constexpr unsigned int ahead = 8;
    const Stringpool *pool = incremental_inputs->get_stringpool();
    auto prefetch = [&](unsigned int k) {
      if (pool->is_following()) return;
      const char *name = e.input_section_name_at(entry_at(k));
      if (name != nullptr) pool->prefetch(name);
    };
    for (unsigned int k = 0; k < ahead && k + 1 < shnum; ++k) prefetch(k);
    for (unsigned int k = 0; k + 1 < shnum; ++k) {
      if (k + 1 + ahead < shnum) prefetch(k + ahead);
      const auto info = e.input_section_at(entry_at(k));
      incremental_inputs->report_input_section(this, k + 1, info.name != nullptr ? info.name : "",
                                               info.sh_size, false);
    }
  }
  const bool gdb_index = parameters->options().gdb_index();
  // The tables are held in locals, which the stores to them cannot reach;
  // the object's table of output sections is made on its first placed
  // section, as set_output_section makes it.
  const std::span<Output_section *const> base_sections = ibase_->output_sections();
  Output_section **output_sections = nullptr;
  typename Sized_relobj<size, big_endian>::Address *const offsets =
      this->section_offsets().data();
  const unsigned char *entry = entries;
  bool seen_gnu_stack = false;
  for (unsigned int i = 1; i < shnum; ++i, entry += Format::input_section_entry_size) {
    const unsigned int output_shndx = Reader::input_section_output_shndx(entry);
    const auto offset = Reader::input_section_offset(entry);
    if (output_shndx == 0) {
      // The stack note is never placed; only the unplaced sections' names
      // are looked at.
      const char *name = seen_gnu_stack ? nullptr : e.input_section_name_at(entry);
      if (name != nullptr && std::strcmp(name, ".note.GNU-stack") == 0) seen_gnu_stack = true;
      continue;
    }
    if (offset == Reader::unplaced) continue;
    // The check left every kept input section in a re-created section.
    Output_section *os =
        output_shndx < base_sections.size() ? base_sections[output_shndx] : nullptr;
    mandrel_assert(os != nullptr);
    if (output_sections == nullptr) output_sections = this->output_section_table();
    output_sections[i] = os;
    offsets[i] = offset;
  }
  // The placed sections (the only ones in the table) that --gdb-index
  // reads, in a walk of their own.
  if (gdb_index && output_sections != nullptr) {
    for (unsigned int i = 1; i < shnum; ++i) {
      const Output_section *os = output_sections[i];
      if (os == nullptr) continue;
      if (std::strcmp(os->name(), ".debug_info") == 0)
        debug_info.push_back(i);
      else if (std::strcmp(os->name(), ".debug_types") == 0)
        debug_types.push_back(i);
    }
  }
  layout->layout_recorded_gnu_stack(seen_gnu_stack);
  if (recorded)
    incremental_inputs->report_recorded_sections(this, e.input_section_entries(), shnum - 1);
  // The groups stay where they are whichever input keeps each signature.
  for (unsigned int g = 0; g < e.get_comdat_group_count(); ++g) {
    const char *signature = e.get_comdat_group_signature(g);
    if (signature == nullptr || *signature == '\0') this->error("COMDAT group has no signature");
    Kept_section *kept = nullptr;
    if (layout->find_or_add_kept_section(signature != nullptr ? signature : "", this, g, true,
                                         true, &kept))
      incremental_inputs->report_comdat_group(this, signature != nullptr ? signature : "");
    else
      // A changed input earlier on the line claimed it: a full link keeps
      // that copy, and this input's stays where the base put it.
      mandrel_fallback("COMDAT group %s, kept from %s in the previous link, is claimed by %s "
                       "now; relink with --incremental-full",
                       signature != nullptr ? signature : "", this->name().c_str(),
                       kept != nullptr && kept->object() != nullptr
                           ? kept->object()->name().c_str()
                           : "another input");
  }
  for (unsigned int i : debug_info) layout->add_to_gdb_index(false, this, nullptr, 0, i, 0, 0);
  for (unsigned int i : debug_types) layout->add_to_gdb_index(true, this, nullptr, 0, i, 0, 0);
}

template <int size, bool big_endian>
void Sized_relobj_incr<size, big_endian>::do_add_symbols(Symbol_table *symtab, Read_symbols_data *,
                                                         Layout *) {
  const auto &e = ibase_->entry(input_file_index_);
  const unsigned int n = e.get_global_symbol_count();
  symbols_.assign(n, nullptr);
  if (n == 0) return;
  const unsigned int first_global = ibase_->first_global_index();
  // Each record is read once, a few symbols ahead, where its name's place
  // in the symbol table is fetched: each is a miss in a table far bigger
  // than the cache.  The names are measured and hashed then, once.
  constexpr unsigned int ahead = 8;
  struct Record {
    vadeda::Sym<size, big_endian> osym{nullptr};
    unsigned int output_symndx = -1U, shndx = 0;
    Symbol_table::Incrobj_name name{};
  };
  Record records[2 * ahead];
  // On the fast path a global no changed object names stays as the base
  // has it, unentered; a common the previous link placed keeps its bytes.
  // One pass over the records finds the few to enter.
  std::vector<unsigned int> entered;
  const bool fast = ibase_->takes_fast_path();
  if (fast) {
    const unsigned char *p = e.global_symbol_entries();
    for (unsigned int k = 0; k < n; ++k, p += Format::global_sym_entry_size) {
      const Incremental_global_symbol_reader<big_endian> g(p);
      const unsigned int symndx = g.output_symndx();
      if (symndx == -1U) continue;
      if (symndx < first_global || ibase_->named_by_changed(symndx)) {
        entered.push_back(k);
        continue;
      }
      const unsigned int shndx = g.shndx();
      if (shndx == -1U) ibase_->reserve_placed_common(symndx);
      defined_count_ += shndx != 0 && shndx != -1U;
    }
  }
  const unsigned int m = fast ? static_cast<unsigned int>(entered.size()) : n;
  // The j-th global entered.
  auto global_at = [&](unsigned int j) { return fast ? entered[j] : j; };
  auto prefetch = [&](unsigned int j) {
    const Incremental_global_symbol_reader<big_endian> g = e.get_global_symbol_reader(global_at(j));
    Record &r = records[j % (2 * ahead)];
    r.output_symndx = g.output_symndx();
    // A symbol the output's table left out has nothing to enter.
    if (r.output_symndx == -1U) return;
    r.shndx = g.shndx();
    r.osym = ibase_->output_symbol(r.output_symndx);
    r.name = symtab->prefetch_incrobj_name(ibase_->output_symbol_name(r.osym));
  };
  for (unsigned int j = 0; j < ahead && j < m; ++j) prefetch(j);
  for (unsigned int j = 0; j < m; ++j) {
    if (j + ahead < m) prefetch(j + ahead);
    const Record &r = records[j % (2 * ahead)];
    if (r.output_symndx == -1U) continue;
    const unsigned int i = global_at(j);
    const vadeda::Sym<size, big_endian> &osym = r.osym;
    const char *name = r.name.name;
    vadeda::STB binding = osym.get_st_bind();
    if (binding == vadeda::STB_LOCAL) binding = vadeda::STB_GLOBAL;
    const unsigned int shndx = r.shndx, out_shndx = osym.get_st_shndx();
    uint64_t value = 0;
    unsigned int sym_shndx = 0;
    if (shndx != 0 && shndx != -1U) {
      if (out_shndx == vadeda::SHN_ABS) {
        value = osym.get_st_value();
        sym_shndx = vadeda::SHN_ABS;
      } else {
        Output_section *os = ibase_->output_section(out_shndx);
        // The section's place alone, not its name (the check kept shndx
        // within the object's sections).
        const unsigned char *in = e.input_section_entries() +
                                  static_cast<size_t>(shndx - 1) * Format::input_section_entry_size;
        mandrel_assert(os != nullptr &&
                       os == ibase_->output_section(incr_word<big_endian>(in + 4)));
        value = osym.get_st_value() - vadeda::Swap<size, big_endian>::readval(in + 8);
        if (osym.get_st_type() != vadeda::STT_TLS) value -= os->address();
        sym_shndx = shndx;
      }
    }
    unsigned char buf[sym_size];
    vadeda::Sym_write<size, big_endian> w(buf);
    w.put_st_name(0);
    w.put_st_value(value);
    w.put_st_size(osym.get_st_size());
    w.put_st_info(vadeda::elf_st_info(binding, osym.get_st_type()));
    w.put_st_other(osym.get_st_other());
    w.put_st_shndx(static_cast<vadeda::Elf_Half>(sym_shndx));
    Symbol *res = symtab->add_from_incrobj<size, big_endian>(this, r.name, nullptr,
                                                             vadeda::Sym<size, big_endian>(buf));
    if (sym_shndx != 0) ++defined_count_;
    // What the previous link placed itself (a common) stays where it was
    // unless another input defines it now.
    if (res != nullptr && shndx == -1U && !res->is_defined()) {
      const vadeda::STV visibility = osym.get_st_visibility();
      if (out_shndx == vadeda::SHN_ABS) {
        res = symtab->define_as_constant(name, nullptr, Symbol_table::INCREMENTAL_BASE,
                                         osym.get_st_value(), osym.get_st_size(),
                                         osym.get_st_type(), binding, visibility, 0, false, false);
      } else {
        Output_section *os = ibase_->output_section(out_shndx);
        mandrel_assert(os != nullptr && os->has_fixed_layout());
        const uint64_t off = osym.get_st_value() - os->address();
        if (osym.get_st_size() != 0) os->reserve(off, osym.get_st_size());
        res = symtab->define_in_output_data(name, nullptr, Symbol_table::INCREMENTAL_BASE, os, off,
                                            osym.get_st_size(), osym.get_st_type(), binding,
                                            visibility, 0, false, false);
      }
    }
    symbols_[i] = res;
    if (res != nullptr && r.output_symndx >= first_global)
      ibase_->add_global_symbol(r.output_symndx - first_global, res);
  }
}

template <int size, bool big_endian>
void Sized_relobj_incr<size, big_endian>::do_scan_relocs(Symbol_table *, Layout *layout,
                                                         Read_relocs_data *) {
  const auto &e = ibase_->entry(input_file_index_);
  // The records are taken over in the order of the object's globals (each
  // symbol's checked to lie inside the records section); the previous link
  // wrote them so, one block for the object, which is copied at once.
  unsigned int first = 0;
  bool one_block = true;
  const unsigned char *p = e.global_symbol_entries();
  for (unsigned int i = 0; i < symbols_.size(); ++i, p += Format::global_sym_entry_size) {
    const Incremental_global_symbol_reader<big_endian> g(p);
    if (g.reloc_count() == 0) continue;
    if (incr_reloc_count_ == 0) first = g.reloc_offset();
    one_block =
        one_block && g.reloc_offset() == first + incr_reloc_count_ * Format::incr_reloc_size;
    incr_reloc_count_ += g.reloc_count();
  }
  if (one_block) incr_reloc_block_ = first;
  Incremental_inputs *inputs = layout->incremental_inputs();
  incr_reloc_output_index_ = inputs->get_reloc_count();
  // Each global's count stays in its record, where the new record's writer
  // reads it.
  if (!symbols_.empty())
    this->set_recorded_reloc_counts(e.global_symbol_entries(), incr_reloc_output_index_);
  inputs->set_reloc_count(incr_reloc_output_index_ + incr_reloc_count_);
}

template <int size, bool big_endian>
void Sized_relobj_incr<size, big_endian>::do_count_local_symbols(Stringpool *pool, Stringpool *) {
  const auto &e = ibase_->entry(input_file_index_);
  local_symbol_count_ = e.get_local_symbol_count();
  local_symbols_.reserve(local_symbol_count_);
  // The check left the locals inside the table, at a whole symbol.
  const uint64_t first = e.get_local_symbol_offset() / sym_size;
  for (unsigned int j = 0; j < local_symbol_count_; ++j) {
    const vadeda::Sym<size, big_endian> sym = ibase_->output_symbol(first + j);
    const char *name = ibase_->output_symbol_name(sym);
    mandrel_debug(DEBUG_INCREMENTAL, "Local symbol %d: %s", j, name);
    name = pool->add(name, false, nullptr);
    local_symbols_.push_back(Local_symbol{sym.get_st_value(), name,
                                          static_cast<uint32_t>(sym.get_st_size()),
                                          sym.get_st_shndx(), sym.get_st_type()});
  }
}

template <int size, bool big_endian>
void Sized_relobj_incr<size, big_endian>::do_relocate(const Symbol_table *, const Layout *layout,
                                                      Output_file *of) {
  if (incr_reloc_count_ != 0) {
    const Incremental_inputs *inputs = layout->incremental_inputs();
    mandrel_assert(inputs != nullptr);
    const Output_data_space *relocs = inputs->relocs_section();
    unsigned char *view = of->get_output_view(relocs->offset(), relocs->data_size());
    const size_t len = static_cast<size_t>(incr_reloc_count_) * Format::incr_reloc_size;
    const size_t at = static_cast<size_t>(incr_reloc_output_index_) * Format::incr_reloc_size;
    mandrel_assert(at + len <= static_cast<size_t>(relocs->data_size()));
    // Straight from the base, in the order of the object's globals.  The
    // output starts as a copy of the base: records that keep their place in
    // the file are there already.
    if (incr_reloc_block_ != -1U) {
      if (static_cast<uint64_t>(relocs->offset()) + at !=
          ibase_->relocs_file_offset() + incr_reloc_block_)
        std::memcpy(view + at, ibase_->relocs_at(incr_reloc_block_), len);
    } else {
      const auto &e = ibase_->entry(input_file_index_);
      size_t to = at;
      for (unsigned int i = 0; i < symbols_.size(); ++i) {
        const Incremental_global_symbol_reader<big_endian> g = e.get_global_symbol_reader(i);
        if (g.reloc_count() == 0) continue;
        const size_t n = static_cast<size_t>(g.reloc_count()) * Format::incr_reloc_size;
        std::memcpy(view + to, ibase_->relocs_at(g.reloc_offset()), n);
        to += n;
      }
    }
    // The sections stayed; only their indexes in the new output may change.
    if (!ibase_->section_indexes_kept()) {
      const std::vector<unsigned int> &now = ibase_->new_section_indexes();
      for (size_t r = 0; r < len; r += Format::incr_reloc_size) {
        const unsigned int shndx = incr_word<big_endian>(view + at + r + 4);
        mandrel_assert(shndx < now.size() && now[shndx] != 0);
        vadeda::Swap<32, big_endian>::writeval(view + at + r + 4, now[shndx]);
      }
    }
  }
  if (local_symbol_count_ == 0) return;
  const Output_section *symtab_os = layout->symtab_section();
  mandrel_assert(symtab_os != nullptr && symtab_os->is_offset_valid());
  unsigned char *p = of->get_output_view(symtab_os->offset() + local_symbol_offset_,
                                         static_cast<off_t>(local_symbol_count_) * sym_size);
  const Stringpool *pool = const_cast<Layout *>(layout)->sympool();
  for (unsigned int j = 0; j < local_symbol_count_; ++j, p += sym_size) {
    const Local_symbol &l = local_symbols_[j];
    unsigned int shndx = l.st_shndx;
    // The check left every local in a re-created section or a reserved one.
    if (shndx != vadeda::SHN_UNDEF && shndx < vadeda::SHN_LORESERVE) {
      Output_section *os = ibase_->output_section(shndx);
      mandrel_assert(os != nullptr);
      shndx = os->out_shndx();
      if (shndx >= vadeda::SHN_LORESERVE) {
        layout->symtab_xindex()->add(local_symbol_index_ + j, shndx);
        shndx = vadeda::SHN_XINDEX;
      }
    }
    vadeda::Sym_write<size, big_endian> w(p);
    w.put_st_name(static_cast<vadeda::Elf_Word>(pool->get_offset(l.name)));
    w.put_st_value(l.st_value);
    w.put_st_size(l.st_size);
    w.put_st_info(vadeda::elf_st_info(vadeda::STB_LOCAL, static_cast<vadeda::STT>(l.st_type)));
    w.put_st_other(0);
    w.put_st_shndx(static_cast<vadeda::Elf_Half>(shndx));
  }
}

template <int size, bool big_endian>
const unsigned char *Sized_relobj_incr<size, big_endian>::do_section_contents(
    unsigned int shndx, section_size_type *plen, bool) {
  const Output_section *os = this->output_section(shndx);
  mandrel_assert(os != nullptr && os->is_offset_valid());
  const auto info = ibase_->entry(input_file_index_).get_input_section(shndx - 1);
  *plen = static_cast<section_size_type>(info.sh_size);
  return ibase_->file_view(static_cast<uint64_t>(os->offset() + info.sh_offset),
                           static_cast<uint64_t>(info.sh_size));
}

template <int size, bool big_endian>
void Sized_relobj_incr<size, big_endian>::do_get_global_symbol_counts(const Symbol_table *,
                                                                      size_t *defined,
                                                                      size_t *used) const {
  *defined = defined_count_;
  *used = this->count_defined_here(symbols_);
}

template <int size, bool big_endian>
Object *make_incremental_object(Incremental_binary *ibase, unsigned int n,
                                Incremental_input_type input_type,
                                const Incremental_binary::Input_reader *input_reader) {
  auto *binary = static_cast<Sized_incremental_binary<size, big_endian> *>(ibase);
  if (input_type == INCREMENTAL_INPUT_SHARED_LIBRARY)
    return new Sized_incr_dynobj<size, big_endian>(input_reader->filename(), binary, n);
  return new Sized_relobj_incr<size, big_endian>(input_reader->filename(), binary, n);
}

template <int size, bool big_endian>
void Sized_incremental_binary<size, big_endian>::do_make_unchanged_inputs(
    unsigned int n, std::vector<Object *> *objects, Library_base **library) {
  const Entry_reader &e = entry(n);
  *library = nullptr;
  auto add = [&](unsigned int i) {
    const Incremental_input_type type = entry(i).type();
    objects->push_back(make_incremental_object<size, big_endian>(this, i, type,
                                                                 &input_entry_readers_[i]));
  };
  switch (e.type()) {
    case INCREMENTAL_INPUT_OBJECT:
    case INCREMENTAL_INPUT_SHARED_LIBRARY:
      add(n);
      break;
    case INCREMENTAL_INPUT_ARCHIVE: {
      Incremental_library *lib = new Incremental_library(e.filename(), e.get_mtime());
      // The check left every member offset on an entry and every name in
      // the string table.
      for (unsigned int k = 0; k < e.get_member_count(); ++k)
        add(inputs_reader_.input_file_index(e.get_member_offset(k)));
      for (unsigned int k = 0; k < e.get_unused_symbol_count(); ++k)
        if (const char *name = e.get_unused_symbol(k)) lib->add_unused_symbol(name);
      *library = lib;
      break;
    }
    default:
      mandrel_unreachable();
  }
}

}  // namespace

Object *make_sized_incremental_object(Incremental_binary *ibase, unsigned int input_file_index,
                                      Incremental_input_type input_type,
                                      const Incremental_binary::Input_reader *input_reader) {
  switch (parameters->size_and_endianness()) {
    case Parameters::TARGET_32_LITTLE:
      return make_incremental_object<32, false>(ibase, input_file_index, input_type, input_reader);
    case Parameters::TARGET_32_BIG:
      return make_incremental_object<32, true>(ibase, input_file_index, input_type, input_reader);
    case Parameters::TARGET_64_LITTLE:
      return make_incremental_object<64, false>(ibase, input_file_index, input_type, input_reader);
    case Parameters::TARGET_64_BIG:
      return make_incremental_object<64, true>(ibase, input_file_index, input_type, input_reader);
    default:
      mandrel_unreachable();
  }
}

Incremental_binary *open_incremental_binary(const unsigned char *p, uint64_t file_size,
                                            bool *chose_target) {
  const int header_size = file_size < 64 ? static_cast<int>(file_size) : 64;
  if (!vadeda::Elf_recognizer::is_elf_file(p, header_size)) {
    explain_no_incremental("output is not an ELF file.");
    return nullptr;
  }
  int size;
  bool big_endian;
  std::string error;
  if (!vadeda::Elf_recognizer::is_valid_header(p, header_size, &size, &big_endian, &error)) {
    explain_no_incremental("%s", error.c_str());
    return nullptr;
  }
  const unsigned int machine =
      big_endian ? (p[18] << 8 | p[19]) : (p[19] << 8 | p[18]);
  Target *target = select_target(nullptr, 0, static_cast<int>(machine), size, big_endian,
                                 p[vadeda::EI_OSABI], p[vadeda::EI_ABIVERSION]);
  if (target == nullptr) {
    explain_no_incremental("unsupported ELF machine number %d", machine);
    return nullptr;
  }
  if (!parameters->target_valid()) {
    set_parameters_target(target);
    if (chose_target != nullptr) *chose_target = true;
  } else if (&parameters->target() != target)
    mandrel_error("%s: incompatible target", parameters->options().output_file_name());
  if (size == 32)
    return big_endian ? static_cast<Incremental_binary *>(
                            new Sized_incremental_binary<32, true>(p, file_size))
                      : new Sized_incremental_binary<32, false>(p, file_size);
  if (size == 64)
    return big_endian ? static_cast<Incremental_binary *>(
                            new Sized_incremental_binary<64, true>(p, file_size))
                      : new Sized_incremental_binary<64, false>(p, file_size);
  mandrel_unreachable();
}

void start_incremental_link(const Command_line &cmdline, Layout *layout, Symbol_table *symtab) {
  if (!parameters->incremental_update()) return;
  const General_options &options = parameters->options();
  const char *output = options.output_file_name();
  const char *base = options.user_set_incremental_base() ? options.incremental_base() : nullptr;
  if (base != nullptr && std::strcmp(base, output) == 0)
    mandrel_fatal("%s: incremental base and output file name are the same", output);
  if (base == nullptr) base = output;

  // The base is only read: an update writes a copy beside the output, and
  // the readers keep their views of this mapping until the process ends.
  // A FIFO or device as the output is never a base, and opening one to read
  // must not wait for a writer.
  const int fd = ::open(base, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A previous output that is not updated chooses nothing: the full link
  // is for the target of its own inputs.
  bool chose_target = false;
  struct stat st;
  // An unusable base says why before the link goes on or stops.
  const int open_error = errno;
  // No base at all is the first link of the output, which is not worth a
  // line where the link goes on in full; an update that stops says why.
  if (fd < 0 && ::stat(base, &st) != 0) {
    if (errno != ENOENT ||
        parameters->options().incremental_mode() == General_options::INCREMENTAL_UPDATE)
      mandrel_info("%s: stat: %s", base, std::strerror(errno));
  }
  else if (fd < 0)
    mandrel_info("%s: open: %s", base, std::strerror(open_error));
  else if (::fstat(fd, &st) != 0)
    mandrel_info("%s: stat: %s", base, std::strerror(errno));
  else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    mandrel_info("%s: open: %s", base, "not a regular file");
  else if (S_ISDIR(st.st_mode))
    mandrel_info("%s: read failed: %s", base, std::strerror(EISDIR));
  else if (st.st_size == 0)
    mandrel_info("%s: incremental base file is empty", base);
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);
    void *map = ::mmap(nullptr, file_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      Incremental_binary *binary =
          open_incremental_binary(static_cast<const unsigned char *>(map), file_size,
                                  &chose_target);
      if (binary != nullptr && binary->check_inputs(cmdline, layout->incremental_inputs())) {
        ::close(fd);
        binary->init_layout(layout);
        if ((parameters->debug() & DEBUG_INCREMENTAL) != 0)
          for (unsigned int i = 0; i < binary->input_file_count(); ++i) {
            const Incremental_binary::Input_reader *r = binary->get_input_reader(i);
            mandrel_debug(DEBUG_INCREMENTAL, "Incremental object: %s, type %d", r->filename(),
                          static_cast<int>(r->type()));
          }
        binary->offer_base_globals(symtab);
        layout->incremental_inputs()->set_base(binary, static_cast<const unsigned char *>(map));
        binary->reserve_unchanged_inputs();
        binary->decide_fast_path(cmdline);
        // The recorded globals come back (on the fast path only those the
        // changed objects name), with a few more: the table for their names
        // is taken at once, at most half full.
        const uint64_t back = binary->takes_fast_path() ? binary->named_count()
                                                        : binary->global_symbol_count();
        symtab->expect_names(back < UINT32_MAX / 4
                                 ? static_cast<unsigned int>(std::max<uint64_t>(2 * back, 1))
                                 : 0);
        return;
      }
      delete binary;
      ::munmap(map, file_size);
    }
  }
  if (fd >= 0) ::close(fd);
  if (chose_target) withdraw_parameters_target();
  symtab->expect_names(0);
  if (set_parameters_incremental_full())
    mandrel_info("linking with --incremental-full");
  else
    mandrel_fallback("restart link with --incremental-full");
}

}  // namespace mandrel
