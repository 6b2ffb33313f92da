// Input objects: the base classes, relocatable ELF objects, the records that
// carry an object's file views from the read-symbols task to the add-symbols
// task, the object factory and the list of all objects of the link.
#ifndef MANDREL_OBJECT_H
#define MANDREL_OBJECT_H

#include <sys/types.h>

#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mandrel/archive.h"
#include "mandrel/errors.h"
#include "mandrel/fileread.h"
#include "mandrel/got-offsets.h"
#include "mandrel/object-relocs.h"
#include "mandrel/stringpool.h"
#include "mandrel/symbol-value.h"
#include "vadeda/vadeda_file.h"

namespace mandrel {

class Cref;
class Dynobj;
class Kept_section;
class Layout;
class Object_merge_map;
class Output_file;
class Output_section_data;
class Output_section;
class Output_symtab_xindex;
class Pluginobj;
class Relocatable_relocs;
class Reloc_symbol_changes;
class Symbol;
class Symbol_table;
template <int size, bool big_endian>
class Sized_relobj_file;
template <int size, bool big_endian>
class Sized_target;

// The file views of one input object, read by the read-symbols task and
// destroyed by the add-symbols task.
struct Read_symbols_data {
  Read_symbols_data() = default;
  ~Read_symbols_data();
  Read_symbols_data(const Read_symbols_data &) = delete;
  Read_symbols_data &operator=(const Read_symbols_data &) = delete;

  File_view *section_headers = nullptr;
  File_view *section_names = nullptr;
  section_size_type section_names_size = 0;
  File_view *symbols = nullptr;
  section_size_type symbols_size = 0;
  section_offset_type external_symbols_offset = 0;
  File_view *symbol_names = nullptr;
  section_size_type symbol_names_size = 0;
  File_view *versym = nullptr;
  section_size_type versym_size = 0;
  File_view *verdef = nullptr;
  section_size_type verdef_size = 0;
  unsigned int verdef_info = 0;
  File_view *verneed = nullptr;
  section_size_type verneed_size = 0;
  unsigned int verneed_info = 0;
};

struct Compressed_section_info {
  section_size_type size;
  vadeda::Elf_Xword flag;
  const unsigned char *contents;
  // The alignment of the decompressed data: the compression header's,
  // not the section header's, which is the header's own.
  uint64_t addralign;
  // Reported once as not decompressing; its bytes and relocations are
  // left out, so that nothing else is said about it.
  bool damaged = false;
};
typedef std::map<unsigned int, Compressed_section_info> Compressed_section_map;

// The extended section indexes of an object's symbols.
class Xindex {
 public:
  explicit Xindex(int large_shndx_offset) : large_shndx_offset_(large_shndx_offset) {}
  template <int size, bool big_endian>
  void initialize_symtab_xindex(Object *object, unsigned int symtab_shndx);
  template <int size, bool big_endian>
  void read_symtab_xindex(Object *object, unsigned int xindex_shndx,
                          const unsigned char *pshdrs);
  unsigned int sym_xindex_to_shndx(Object *object, unsigned int symndx);

 private:
  int large_shndx_offset_;
  std::vector<unsigned int> symtab_xindex_;
};

class Object {
 public:
  // Whether the bytes [off, off + len) lie within the first avail bytes,
  // in arithmetic that cannot wrap.
  static bool fits_in(uint64_t avail, uint64_t off, uint64_t len) {
    return off <= avail && len <= avail - off;
  }
  // What the ELF access layer needs of its file accessor.
  class View {
   public:
    explicit View(const unsigned char *p) : p_(p) {}
    const unsigned char *data() const { return p_; }

   private:
    const unsigned char *p_;
  };
  struct Location {
    off_t file_offset;
    off_t data_size;
    Location(off_t o, off_t s) : file_offset(o), data_size(s) {}
  };

  Object(const std::string &name, Input_file *input_file, bool is_dynamic, off_t offset = 0);
  virtual ~Object();
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;

  const std::string &name() const { return name_; }
  off_t offset() const { return offset_; }
  bool is_dynamic() const { return is_dynamic_; }
  bool is_needed() const { return is_needed_; }
  void set_is_needed() { is_needed_ = true; }
  unsigned int shnum() const { return shnum_; }
  bool no_export() const { return no_export_; }
  void set_no_export(bool v) { no_export_ = v; }
  bool is_in_system_directory() const { return is_in_system_directory_; }
  bool as_needed() const { return as_needed_; }
  void clear_as_needed() { as_needed_ = false; }
  bool uses_split_stack() const { return uses_split_stack_; }
  bool has_no_split_stack() const { return has_no_split_stack_; }
  // Whether the object stands for an input an incremental update reuses
  // unchanged, without reading it.
  // An input an update takes from the base's record (asked for nearly
  // every symbol, so a bit).
  bool is_incremental() const { return is_incremental_; }
  // Whether reading the section headers found damage: the error is
  // reported, and nothing reads the object's sections or symbols again.
  bool is_damaged() const { return is_damaged_; }
  // When the input was last changed; such an input has its recorded time.
  Timespec get_mtime() { return do_get_mtime(); }
  Dynobj *dynobj() { return do_dynobj(); }
  // Asked for nearly every symbol: a plug-in's file says so by a bit.
  Pluginobj *pluginobj() { return is_pluginobj_ ? do_pluginobj() : nullptr; }
  const Pluginobj *pluginobj() const {
    return is_pluginobj_ ? const_cast<Object *>(this)->do_pluginobj() : nullptr;
  }
  virtual int elfsize() const = 0;
  virtual bool is_big_endian() const = 0;

  Input_file *input_file() const;
  bool just_symbols() const;
  void lock(const Task *t);
  void unlock(const Task *t);
  bool is_locked() const;
  Task_token *token();
  void release();

  const unsigned char *get_view(off_t start, section_size_type size, bool aligned, bool cache);
  // Whether the zlib stream of `size` bytes at `start` holds no bytes.
  bool inflates_to_nothing(off_t start, section_size_type size);
  File_view *get_lasting_view(off_t start, section_size_type size, bool aligned, bool cache);
  void read(off_t start, section_size_type size, void *p);
  View view(off_t file_offset, section_size_type data_size) {
    return View(get_view(file_offset, data_size, true, true));
  }
  View view(Location loc) { return view(loc.file_offset, loc.data_size); }

  // Reports "%s: %s" with the object's name; counted as an error.
  void error(const char *format, ...) const __attribute__((format(printf, 2, 3)));
  // Whether `cause` (what a refusal names: a symbol, a section's offset)
  // has not yet been reported for this object, noting it: a cause that
  // several relocations share is said once.
  bool first_report(const std::string &cause) const;
  static std::string merged_offset_cause(unsigned int shndx, uint64_t offset) {
    return "merged:" + std::to_string(shndx) + ":" + std::to_string(offset);
  }

  void read_symbols(Read_symbols_data *sd) { do_read_symbols(sd); }
  void layout(Symbol_table *symtab, Layout *layout, Read_symbols_data *sd) {
    do_layout(symtab, layout, sd);
  }
  void add_symbols(Symbol_table *symtab, Read_symbols_data *sd, Layout *layout) {
    do_add_symbols(symtab, sd, layout);
  }
  Library_base::Should_include should_include_member(Symbol_table *symtab, Layout *layout,
                                                     Read_symbols_data *sd, std::string *why) {
    return do_should_include_member(symtab, layout, sd, why);
  }
  void for_all_global_symbols(Read_symbols_data *sd, Library_base::Symbol_visitor_base *v) {
    do_for_all_global_symbols(sd, v);
  }
  void get_global_symbol_counts(const Symbol_table *symtab, size_t *defined, size_t *used) const {
    do_get_global_symbol_counts(symtab, defined, used);
  }
  // The object's global symbols in its symbol-table order; null when it
  // keeps no such list.
  const std::vector<Symbol *> *get_global_symbols() const { return do_get_global_symbols(); }

  const unsigned char *section_contents(unsigned int shndx, section_size_type *plen, bool cache) {
    return do_section_contents(shndx, plen, cache);
  }
  uint64_t section_size(unsigned int shndx) { return do_section_size(shndx); }
  std::string section_name(unsigned int shndx) const { return do_section_name(shndx); }
  uint64_t section_flags(unsigned int shndx) { return do_section_flags(shndx); }
  uint64_t section_address(unsigned int shndx) { return do_section_address(shndx); }
  unsigned int section_type(unsigned int shndx) { return do_section_type(shndx); }
  // A table of relocations has no place of its own in any output, so no
  // symbol of a sound object is defined in one.
  bool is_relocation_section(unsigned int shndx) {
    const unsigned int type = section_type(shndx);
    return type == vadeda::SHT_REL || type == vadeda::SHT_RELA;
  }
  unsigned int section_link(unsigned int shndx) { return do_section_link(shndx); }
  unsigned int section_info(unsigned int shndx) { return do_section_info(shndx); }
  uint64_t section_addralign(unsigned int shndx) { return do_section_addralign(shndx); }
  uint64_t section_entsize(unsigned int shndx) { return do_section_entsize(shndx); }

  // Asked for every symbol and local relocation: the ordinary case is inline.
  unsigned int adjust_sym_shndx(unsigned int symndx, unsigned int shndx, bool *is_ordinary) {
    if (shndx < vadeda::SHN_LORESERVE) {
      *is_ordinary = true;
      return shndx;
    }
    return adjust_reserved_sym_shndx(symndx, shndx, is_ordinary);
  }
  void set_xindex(Xindex *xindex) {
    mandrel_assert_xindex_unset();
    xindex_ = xindex;
  }
  void set_compressed_sections(Compressed_section_map *map) { compressed_sections_ = map; }
  Compressed_section_map *compressed_sections() { return compressed_sections_; }
  bool section_is_compressed(unsigned int shndx, section_size_type *uncompressed_size,
                             uint64_t *addralign = nullptr) const {
    return compressed_sections_ != nullptr &&
           find_compressed(shndx, uncompressed_size, addralign);
  }
  // The contents of a section, decompressed when the section is compressed;
  // *is_new tells whether the caller owns the buffer.  Null after an error.
  const unsigned char *decompressed_section_contents(unsigned int shndx, section_size_type *plen,
                                                     bool *is_new);
  // Reports, once, that a compressed section does not decompress.
  void report_damaged(unsigned int shndx, Compressed_section_info *info);
  void discard_decompressed_sections();
  // The warning text of a ".gnu.warning." section, bounded by its size.
  bool handle_gnu_warning_section(const char *name, unsigned int shndx, std::string *symbol,
                                  std::string *text);
  bool handle_split_stack_section(const char *name);

  // The output side of an input section, answered by relocatable objects.
  uint64_t output_section_address(unsigned int shndx) { return do_output_section_address(shndx); }
  uint64_t output_section_offset(unsigned int shndx) const {
    return do_output_section_offset(shndx);
  }
  // The output bytes of a section of this object while it is relocated.
  unsigned char *get_output_view(unsigned int shndx, section_size_type *plen) const {
    return do_get_output_view(shndx, plen);
  }
  void for_all_local_got_entries(Got_offset_list::Visitor *v) const {
    do_for_all_local_got_entries(v);
  }

 protected:
  virtual uint64_t do_output_section_address(unsigned int);
  virtual uint64_t do_output_section_offset(unsigned int) const;
  virtual unsigned char *do_get_output_view(unsigned int, section_size_type *) const;
  virtual void do_for_all_local_got_entries(Got_offset_list::Visitor *) const {}
  virtual Dynobj *do_dynobj() { return nullptr; }
  // A plug-in's file, which answers do_pluginobj with itself.
  void set_is_pluginobj() { is_pluginobj_ = true; }
  virtual Pluginobj *do_pluginobj() { return nullptr; }
  void set_is_incremental() { is_incremental_ = true; }
  void set_is_damaged() { is_damaged_ = true; }
  virtual Timespec do_get_mtime();
  // How many of symbols this object defines itself.
  size_t count_defined_here(const std::vector<Symbol *> &symbols) const;
  virtual void do_read_symbols(Read_symbols_data *) = 0;
  virtual void do_layout(Symbol_table *, Layout *, Read_symbols_data *) = 0;
  virtual void do_add_symbols(Symbol_table *, Read_symbols_data *, Layout *) = 0;
  virtual Library_base::Should_include do_should_include_member(Symbol_table *, Layout *,
                                                                Read_symbols_data *,
                                                                std::string *) = 0;
  virtual void do_for_all_global_symbols(Read_symbols_data *,
                                         Library_base::Symbol_visitor_base *) = 0;
  virtual const unsigned char *do_section_contents(unsigned int, section_size_type *, bool) = 0;
  virtual uint64_t do_section_size(unsigned int) = 0;
  virtual std::string do_section_name(unsigned int) const = 0;
  virtual uint64_t do_section_flags(unsigned int) = 0;
  virtual uint64_t do_section_address(unsigned int) = 0;
  virtual unsigned int do_section_type(unsigned int) = 0;
  virtual unsigned int do_section_link(unsigned int) = 0;
  virtual unsigned int do_section_info(unsigned int) = 0;
  virtual uint64_t do_section_addralign(unsigned int) = 0;
  virtual uint64_t do_section_entsize(unsigned int) { return 0; }
  virtual Xindex *do_initialize_xindex() = 0;
  virtual void do_get_global_symbol_counts(const Symbol_table *, size_t *, size_t *) const = 0;
  virtual const std::vector<Symbol *> *do_get_global_symbols() const { return nullptr; }
  virtual void do_discard_decompressed_sections() {}

  void set_shnum(unsigned int shnum) { shnum_ = shnum; }
  // An object with no input file takes these from its record.
  void set_is_in_system_directory() { is_in_system_directory_ = true; }
  void set_as_needed() { as_needed_ = true; }
  template <int size, bool big_endian>
  void read_section_data(vadeda::Elf_file<size, big_endian, Object> *elf_file,
                         Read_symbols_data *sd);
  template <int size, bool big_endian>
  void check_section_extents(const Read_symbols_data *sd, uint64_t avail);
  template <int size, bool big_endian>
  const unsigned char *find_shdr(const unsigned char *pshdrs, const char *name,
                                 const char *names, section_size_type names_size,
                                 const unsigned char *hdr) const;
  template <int size, bool big_endian>
  bool decompress_contents(const unsigned char *contents, section_size_type contents_size,
                           const Compressed_section_info &info, unsigned char *out);

  void mandrel_assert_xindex_unset() const;

 private:
  unsigned int adjust_reserved_sym_shndx(unsigned int symndx, unsigned int shndx,
                                         bool *is_ordinary);
  bool find_compressed(unsigned int shndx, section_size_type *uncompressed_size,
                       uint64_t *addralign) const;

  std::string name_;
  Input_file *input_file_;
  off_t offset_;
  unsigned int shnum_ = -1U;
  bool is_dynamic_ : 1;
  bool is_needed_ : 1;
  bool uses_split_stack_ : 1;
  bool has_no_split_stack_ : 1;
  bool no_export_ : 1;
  bool is_in_system_directory_ : 1;
  bool as_needed_ : 1;
  bool is_pluginobj_ : 1;
  bool is_incremental_ : 1;
  bool is_damaged_ : 1;
  Xindex *xindex_ = nullptr;
  Compressed_section_map *compressed_sections_ = nullptr;
  mutable std::vector<std::string> reported_causes_;
};

// An object whose file is never read for sections: a plug-in's claimed
// file, or an input an incremental update reuses unchanged.  Nothing asks
// for the headers of its sections.
template <typename Base>
class Unread_sections : public Base {
 public:
  using Base::Base;

 protected:
  uint64_t do_section_size(unsigned int) override { mandrel_unreachable(); }
  uint64_t do_section_flags(unsigned int) override { mandrel_unreachable(); }
  uint64_t do_section_address(unsigned int) override { mandrel_unreachable(); }
  unsigned int do_section_type(unsigned int) override { mandrel_unreachable(); }
  unsigned int do_section_link(unsigned int) override { mandrel_unreachable(); }
  unsigned int do_section_info(unsigned int) override { mandrel_unreachable(); }
  uint64_t do_section_addralign(unsigned int) override { mandrel_unreachable(); }
  Xindex *do_initialize_xindex() override { mandrel_unreachable(); }
};

// A relocatable object.
class Relobj : public Object {
 public:
  Relobj(const std::string &name, Input_file *input_file, off_t offset = 0)
      : Object(name, input_file, false, offset) {}
  ~Relobj() override;
  // Whether the input section takes part in the link; every section does
  // until the layout has decided.
  bool is_section_included(unsigned int shndx) const {
    return output_sections_.empty() || output_sections_[shndx] != nullptr;
  }
  // The entry of a section that the first of two layout passes keeps for
  // the second, once collection and folding have decided.
  static Output_section *second_pass_marker() { return reinterpret_cast<Output_section *>(1); }
  // Whether collection must keep a section by its name alone (gc.cc).
  static bool is_section_name_included(const char *name);
  // In an update, whether global k of this object (read again) is a weak
  // reference: it does not take an archive member, so the update must know
  // whether the member a strong one took is still asked for.
  bool is_weak_reference(unsigned int k) const {
    return std::binary_search(weak_references_.begin(), weak_references_.end(), k);
  }
  void add_weak_reference(unsigned int k) { weak_references_.push_back(k); }
  // The object's place among the relocatable objects of the link.
  unsigned int relobj_index() const { return relobj_index_; }
  void set_relobj_index(unsigned int i) { relobj_index_ = i; }
  // The section headers and names (and symbols, for exception frames) that
  // the first layout pass keeps for the second.
  Read_symbols_data *layout_data() const { return layout_data_; }
  void set_layout_data(Read_symbols_data *sd) { layout_data_ = sd; }
  virtual unsigned int local_symbol_count() const = 0;

  // Relocation passes.
  void read_relocs(Read_relocs_data *rd) { do_read_relocs(rd); }
  void gc_process_relocs(Symbol_table *symtab, Layout *layout, Read_relocs_data *rd) {
    do_gc_process_relocs(symtab, layout, rd);
  }
  void scan_relocs(Symbol_table *symtab, Layout *layout, Read_relocs_data *rd) {
    do_scan_relocs(symtab, layout, rd);
  }
  void relocate(const Symbol_table *symtab, const Layout *layout, Output_file *of) {
    do_relocate(symtab, layout, of);
  }
  void set_relocs_data(Read_relocs_data *rd) { relocs_data_ = rd; }
  Read_relocs_data *get_relocs_data() const { return relocs_data_; }
  bool relocs_must_follow_section_writes() const { return relocs_must_follow_section_writes_; }
  void set_relocs_must_follow_section_writes() { relocs_must_follow_section_writes_ = true; }

  // Asks the cache for the lines that the output side of section `shndx`
  // reads, for a walk that will get there shortly.
  void prefetch_output_section(unsigned int shndx) const {
    if (shndx < output_sections_.size()) __builtin_prefetch(&output_sections_[shndx]);
    do_prefetch_section_offset(shndx);
  }
  // Where each input section went.
  Output_section *output_section(unsigned int shndx) const {
    return shndx < output_sections_.size() ? output_sections_[shndx] : nullptr;
  }
  void set_output_section(unsigned int shndx, Output_section *os) {
    if (output_sections_.size() <= shndx) output_sections_.resize(this->shnum(), nullptr);
    mandrel_assert(shndx < output_sections_.size());
    output_sections_[shndx] = os;
  }
  // The output section of every input section, at least shnum() of them,
  // for a walk that sets many in a row as set_output_section does.
  Output_section **output_section_table() {
    if (output_sections_.size() < this->shnum()) output_sections_.resize(this->shnum(), nullptr);
    return output_sections_.data();
  }
  bool is_output_section_offset_invalid(unsigned int shndx) const {
    return do_is_output_section_offset_invalid(shndx);
  }
  void set_section_offset(unsigned int shndx, uint64_t off) { do_set_section_offset(shndx, off); }

  // Local symbols: counting, numbering, final values.
  void count_local_symbols(Stringpool *pool, Stringpool *dynpool) {
    do_count_local_symbols(pool, dynpool);
  }
  unsigned int set_local_dynsym_indexes(unsigned int index) {
    return do_set_local_dynsym_indexes(index);
  }
  unsigned int finalize_local_symbols(unsigned int index, off_t off, Symbol_table *symtab) {
    return do_finalize_local_symbols(index, off, symtab);
  }
  unsigned int set_local_dynsym_offset(off_t off) { return do_set_local_dynsym_offset(off); }
  unsigned int output_local_symbol_count() const { return do_output_local_symbol_count(); }
  off_t local_symbol_offset() const { return do_local_symbol_offset(); }
  uint64_t local_symbol_value(unsigned int symndx, uint64_t addend) const {
    return do_local_symbol_value(symndx, addend);
  }
  bool local_is_tls(unsigned int symndx) const { return do_local_is_tls(symndx); }
  unsigned int local_plt_offset(unsigned int symndx) const { return do_local_plt_offset(symndx); }

  // GOT offsets of local symbols, keyed by (index, addend) and GOT type.
  bool local_has_got_offset(unsigned int symndx, unsigned int got_type, uint64_t addend = 0) const {
    return do_local_has_got_offset(symndx, got_type, addend);
  }
  unsigned int local_got_offset(unsigned int symndx, unsigned int got_type,
                                uint64_t addend = 0) const {
    return do_local_got_offset(symndx, got_type, addend);
  }
  void set_local_got_offset(unsigned int symndx, unsigned int got_type, unsigned int got_offset,
                            uint64_t addend = 0) {
    do_set_local_got_offset(symndx, got_type, got_offset, addend);
  }

  // The plans of the relocation sections kept for -r and --emit-relocs.
  void size_relocatable_relocs() {
    map_to_relocatable_relocs_.assign(this->shnum(), nullptr);
  }
  Relocatable_relocs *relocatable_relocs(unsigned int reloc_shndx) const {
    mandrel_assert(reloc_shndx < map_to_relocatable_relocs_.size() ||
                   map_to_relocatable_relocs_.empty());
    return map_to_relocatable_relocs_.empty() ? nullptr : map_to_relocatable_relocs_[reloc_shndx];
  }
  void set_relocatable_relocs(unsigned int reloc_shndx, Relocatable_relocs *rr) {
    mandrel_assert(reloc_shndx < map_to_relocatable_relocs_.size());
    map_to_relocatable_relocs_[reloc_shndx] = rr;
  }

  // A member of a discarded group or linkonce section, and the kept copy it
  // stands for; relocations against it are mapped to the copy.
  void set_kept_comdat_section(unsigned int shndx, Relobj *kept_object, unsigned int kept_shndx) {
    kept_comdat_sections_[shndx] = std::make_pair(kept_object, kept_shndx);
  }
  // The address of the kept copy of a discarded section; *found says
  // whether there is one with a place in the output.
  uint64_t map_to_kept_section(unsigned int shndx, bool *found) const;

  // The dynamic relocations whose place is in this object.
  void add_dyn_reloc(unsigned int index) {
    if (dyn_reloc_count_ == 0) first_dyn_reloc_ = index;
    ++dyn_reloc_count_;
  }
  unsigned int first_dyn_reloc() const { return first_dyn_reloc_; }
  unsigned int dyn_reloc_count() const { return dyn_reloc_count_; }

  // Incremental links: the records of the relocations against each global
  // symbol (by its place in the object's global symbol array) are counted
  // while scanning and numbered from one running count of the link.
  void allocate_incremental_reloc_counts(size_t nglobals) {
    incr_reloc_counts_.assign(nglobals, 0);
  }
  // A symbol index past the object's symbols is the scan's error to report.
  bool has_incremental_reloc_slot(unsigned int i) const { return i < incr_reloc_counts_.size(); }
  void count_incremental_reloc(unsigned int i) {
    mandrel_assert(i < incr_reloc_counts_.size());
    ++incr_reloc_counts_[i];
  }
  // Numbers the counted records; the counts start again from zero for
  // next_incremental_reloc_index.
  void finalize_incremental_relocs(Layout *layout);
  unsigned int next_incremental_reloc_index(unsigned int i) {
    mandrel_assert(i < incr_reloc_counts_.size());
    return incr_reloc_bases_[i] + incr_reloc_counts_[i]++;
  }
  unsigned int get_incremental_reloc_base(unsigned int i) const {
    return i < incr_reloc_bases_.size() ? incr_reloc_bases_[i] : 0;
  }
  unsigned int get_incremental_reloc_count(unsigned int i) const {
    return i < incr_reloc_totals_.size() ? incr_reloc_totals_[i] : 0;
  }
  // An object standing for an unchanged input counts nothing: its globals'
  // counts are those of their entries in the base's record (one after
  // another from `entries`), numbered from `first` in the order of its
  // globals.
  void set_recorded_reloc_counts(const unsigned char *entries, unsigned int first) {
    recorded_reloc_counts_ = entries;
    first_recorded_reloc_ = first;
  }
  const unsigned char *recorded_reloc_counts() const { return recorded_reloc_counts_; }
  unsigned int first_recorded_reloc() const { return first_recorded_reloc_; }

  // The merged output offset of an input offset; false without merge
  // information for the section.
  bool merge_output_offset(unsigned int shndx, uint64_t offset, uint64_t *poutput) const;
  Object_merge_map *object_merge_map() const { return object_merge_map_; }
  void set_object_merge_map(Object_merge_map *m) { object_merge_map_ = m; }
  Object_merge_map *get_or_create_merge_map();
  // Records that length bytes of section shndx from input_offset went to
  // output_offset (-1: removed) of output_data.
  void add_merge_mapping(const Output_section_data *output_data, unsigned int shndx,
                         off_t input_offset, uint64_t length, off_t output_offset);

 protected:
  virtual void do_read_relocs(Read_relocs_data *) = 0;
  virtual void do_gc_process_relocs(Symbol_table *, Layout *, Read_relocs_data *) = 0;
  virtual void do_scan_relocs(Symbol_table *, Layout *, Read_relocs_data *) = 0;
  virtual void do_relocate(const Symbol_table *, const Layout *, Output_file *) = 0;
  virtual void do_prefetch_section_offset(unsigned int) const {}
  virtual bool do_is_output_section_offset_invalid(unsigned int) const = 0;
  virtual void do_set_section_offset(unsigned int, uint64_t) = 0;
  virtual void do_count_local_symbols(Stringpool *, Stringpool *) = 0;
  virtual unsigned int do_set_local_dynsym_indexes(unsigned int) = 0;
  virtual unsigned int do_finalize_local_symbols(unsigned int, off_t, Symbol_table *) = 0;
  virtual unsigned int do_set_local_dynsym_offset(off_t) = 0;
  virtual unsigned int do_output_local_symbol_count() const = 0;
  virtual off_t do_local_symbol_offset() const = 0;
  virtual uint64_t do_local_symbol_value(unsigned int, uint64_t) const = 0;
  virtual bool do_local_is_tls(unsigned int) const = 0;
  virtual unsigned int do_local_plt_offset(unsigned int) const = 0;
  virtual bool do_local_has_got_offset(unsigned int, unsigned int, uint64_t) const = 0;
  virtual unsigned int do_local_got_offset(unsigned int, unsigned int, uint64_t) const = 0;
  virtual void do_set_local_got_offset(unsigned int, unsigned int, unsigned int, uint64_t) = 0;

  static void mandrel_assert_index(bool ok);

  std::vector<Output_section *> output_sections_;

 private:
  Read_relocs_data *relocs_data_ = nullptr;
  Read_symbols_data *layout_data_ = nullptr;
  std::vector<unsigned int> weak_references_;  // rising
  unsigned int relobj_index_ = 0;
  bool relocs_must_follow_section_writes_ = false;
  std::vector<Relocatable_relocs *> map_to_relocatable_relocs_;
  Object_merge_map *object_merge_map_ = nullptr;
  unsigned int first_dyn_reloc_ = 0;
  unsigned int dyn_reloc_count_ = 0;
  std::vector<unsigned int> incr_reloc_counts_;
  std::vector<unsigned int> incr_reloc_bases_;
  std::vector<unsigned int> incr_reloc_totals_;
  const unsigned char *recorded_reloc_counts_ = nullptr;
  unsigned int first_recorded_reloc_ = 0;
  std::map<unsigned int, std::pair<Relobj *, unsigned int>> kept_comdat_sections_;
};

template <int size, bool big_endian>
class Sized_relobj : public Relobj {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef std::vector<Address> Section_offsets;
  typedef std::unordered_map<Local_got_entry_key, std::unique_ptr<Got_offset_list>,
                             Local_got_entry_key::hash, Local_got_entry_key::equal_to>
      Local_got_offsets;
  // The section is not placed as one block at a fixed offset.
  static const Address invalid_address = static_cast<Address>(0) - 1;

  Sized_relobj(const std::string &name, Input_file *input_file, off_t offset)
      : Relobj(name, input_file, offset) {}
  int elfsize() const override { return size; }
  bool is_big_endian() const override { return big_endian; }

  Section_offsets &section_offsets() { return section_offsets_; }
  Address get_output_section_offset(unsigned int shndx) const {
    mandrel_assert(shndx < section_offsets_.size());
    return section_offsets_[shndx];
  }
  void clear_got_offsets() { local_got_offsets_.clear(); }

 protected:
  uint64_t do_output_section_offset(unsigned int shndx) const override {
    const Address off = get_output_section_offset(shndx);
    return off == invalid_address ? -1ULL : off;
  }
  void do_prefetch_section_offset(unsigned int shndx) const override {
    if (shndx < section_offsets_.size()) __builtin_prefetch(&section_offsets_[shndx]);
  }
  bool do_is_output_section_offset_invalid(unsigned int shndx) const override {
    return get_output_section_offset(shndx) == invalid_address;
  }
  void do_set_section_offset(unsigned int shndx, uint64_t off) override {
    mandrel_assert(shndx < section_offsets_.size());
    section_offsets_[shndx] = off == -1ULL ? invalid_address : static_cast<Address>(off);
  }
  uint64_t do_output_section_address(unsigned int shndx) override;
  bool do_local_has_got_offset(unsigned int symndx, unsigned int got_type,
                               uint64_t addend) const override;
  unsigned int do_local_got_offset(unsigned int symndx, unsigned int got_type,
                                   uint64_t addend) const override;
  void do_set_local_got_offset(unsigned int symndx, unsigned int got_type, unsigned int got_offset,
                               uint64_t addend) override;
  void do_for_all_local_got_entries(Got_offset_list::Visitor *v) const override;

  Section_offsets section_offsets_;

 private:
  Local_got_offsets local_got_offsets_;
};

template <int size, bool big_endian>
class Sized_relobj_file : public Sized_relobj<size, big_endian> {
 public:
  typedef std::vector<Symbol *> Symbols;
  static const int ehdr_size = vadeda::Elf_sizes<size>::ehdr_size;
  static const int shdr_size = vadeda::Elf_sizes<size>::shdr_size;
  static const int sym_size = vadeda::Elf_sizes<size>::sym_size;

  Sized_relobj_file(const std::string &name, Input_file *input_file, off_t offset,
                    const vadeda::Ehdr<size, big_endian> &ehdr);
  void setup();

  int e_type() const { return e_type_; }
  unsigned int symtab_shndx() const { return symtab_shndx_; }
  unsigned int local_symbol_count() const override { return local_symbol_count_; }
  unsigned int symbol_count() const {
    return local_symbol_count_ + static_cast<unsigned int>(symbols_.size());
  }
  // Inline: the scan and the relocation pass ask for every relocation.
  Symbol *global_symbol(unsigned int sym) const {
    if (sym < local_symbol_count_) return nullptr;
    mandrel_assert(sym - local_symbol_count_ < symbols_.size());
    return symbols_[sym - local_symbol_count_];
  }
  const Symbols *do_get_global_symbols() const override { return &symbols_; }
  unsigned int adjust_shndx(unsigned int shndx) {
    if (shndx >= vadeda::SHN_LORESERVE) shndx += elf_file_.large_shndx_offset();
    return shndx;
  }
  vadeda::Elf_file<size, big_endian, Object> *elf_file() { return &elf_file_; }
  // The first symbol of section shndx that covers offset; false when none.
  bool get_symbol_location_info(unsigned int shndx, off_t offset, Symbol_location_info *info);

  // Local symbols.
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef std::vector<Symbol_value<size>> Local_values;
  typedef std::unordered_map<unsigned int, unsigned int> Local_plt_offsets;
  enum Compute_final_local_value_status { CFLV_OK = 0, CFLV_ERROR = 1, CFLV_DISCARDED = 2 };

  Local_values *local_values() { return &local_values_; }
  const Symbol_value<size> *local_symbol(unsigned int symndx) const {
    mandrel_assert(symndx < local_values_.size());
    return &local_values_[symndx];
  }
  unsigned int symtab_index(unsigned int symndx) const {
    return local_symbol(symndx)->output_symtab_index();
  }
  unsigned int dynsym_index(unsigned int symndx) const {
    return local_symbol(symndx)->output_dynsym_index();
  }
  unsigned int local_symbol_input_shndx(unsigned int symndx, bool *is_ordinary) const {
    return local_symbol(symndx)->input_shndx(is_ordinary);
  }
  void set_must_have_output_symtab_entry(unsigned int symndx) {
    mandrel_assert(symndx < local_values_.size());
    local_values_[symndx].set_must_have_output_symtab_entry();
  }
  void set_needs_output_dynsym_entry(unsigned int symndx) {
    mandrel_assert(symndx < local_values_.size());
    local_values_[symndx].set_needs_output_dynsym_entry();
  }
  bool local_has_plt_offset(unsigned int symndx) const {
    return local_plt_offsets_.find(symndx) != local_plt_offsets_.end();
  }
  void set_local_plt_offset(unsigned int symndx, unsigned int plt_offset);
  Compute_final_local_value_status compute_final_local_value(unsigned int symndx,
                                                             const Symbol_value<size> *lv_in,
                                                             Symbol_value<size> *lv_out,
                                                             const Symbol_table *symtab);
  void write_local_symbols(Output_file *of, const Stringpool *sympool,
                           const Stringpool *dynpool,
                           Output_symtab_xindex *symtab_xindex,
                           Output_symtab_xindex *dynsym_xindex, off_t symtab_off);
  // Fills map with the output addresses of the input offsets of a merged
  // section.
  void initialize_input_to_output_map(
      unsigned int shndx, Address starting_address,
      std::unordered_map<int64_t, Address> *output_addresses) const;
  unsigned int discarded_eh_frame_shndx() const { return discarded_eh_frame_shndx_; }
  void set_discarded_eh_frame_shndx(unsigned int shndx) { discarded_eh_frame_shndx_ = shndx; }
  bool has_eh_frame() const { return has_eh_frame_; }

  // Where an input section's bytes lie in the output while the object is
  // relocated.
  struct View_size {
    unsigned char *view = nullptr;
    Address address = 0;
    off_t offset = 0;
    section_size_type view_size = 0;
    bool is_input_output_view = false;
    bool is_postprocessing_view = false;
    bool is_ctors_reverse_view = false;
  };
  typedef std::vector<View_size> Views;

 protected:
  void do_read_relocs(Read_relocs_data *rd) override;
  void do_gc_process_relocs(Symbol_table *symtab, Layout *layout, Read_relocs_data *rd) override;
  void do_scan_relocs(Symbol_table *symtab, Layout *layout, Read_relocs_data *rd) override;
  void do_relocate(const Symbol_table *symtab, const Layout *layout, Output_file *of) override;
  virtual void do_relocate_sections(const Symbol_table *symtab, const Layout *layout,
                                    const unsigned char *pshdrs, Output_file *of, Views *pviews);
  unsigned char *do_get_output_view(unsigned int shndx, section_size_type *plen) const override;
  void do_count_local_symbols(Stringpool *pool,
                              Stringpool *dynpool) override;
  unsigned int do_set_local_dynsym_indexes(unsigned int index) override;
  unsigned int do_finalize_local_symbols(unsigned int index, off_t off,
                                         Symbol_table *symtab) override;
  unsigned int do_set_local_dynsym_offset(off_t off) override;
  unsigned int do_output_local_symbol_count() const override { return output_local_symbol_count_; }
  off_t do_local_symbol_offset() const override { return local_symbol_offset_; }
  uint64_t do_local_symbol_value(unsigned int symndx, uint64_t addend) const override;
  bool do_local_is_tls(unsigned int symndx) const override {
    return local_symbol(symndx)->is_tls_symbol();
  }
  unsigned int do_local_plt_offset(unsigned int symndx) const override;
  virtual bool do_adjust_local_symbol(Symbol_value<size> *) const { return true; }
  void do_read_symbols(Read_symbols_data *sd) override { base_read_symbols(sd); }
  void do_layout(Symbol_table *, Layout *, Read_symbols_data *sd) override;
  void do_add_symbols(Symbol_table *symtab, Read_symbols_data *sd, Layout *) override;
  Library_base::Should_include do_should_include_member(Symbol_table *symtab, Layout *layout,
                                                        Read_symbols_data *sd,
                                                        std::string *why) override;
  void do_for_all_global_symbols(Read_symbols_data *sd,
                                 Library_base::Symbol_visitor_base *v) override;
  const unsigned char *do_section_contents(unsigned int shndx, section_size_type *plen,
                                           bool cache) override;
  uint64_t do_section_size(unsigned int shndx) override { return elf_file_.section_size(shndx); }
  std::string do_section_name(unsigned int shndx) const override {
    return elf_file_.section_name(shndx);
  }
  uint64_t do_section_flags(unsigned int shndx) override { return elf_file_.section_flags(shndx); }
  uint64_t do_section_address(unsigned int shndx) override { return elf_file_.section_addr(shndx); }
  unsigned int do_section_type(unsigned int shndx) override { return elf_file_.section_type(shndx); }
  unsigned int do_section_link(unsigned int shndx) override { return elf_file_.section_link(shndx); }
  unsigned int do_section_info(unsigned int shndx) override { return elf_file_.section_info(shndx); }
  uint64_t do_section_addralign(unsigned int shndx) override {
    return elf_file_.section_addralign(shndx);
  }
  uint64_t do_section_entsize(unsigned int shndx) override {
    return elf_file_.section_entsize(shndx);
  }
  Xindex *do_initialize_xindex() override;
  void do_get_global_symbol_counts(const Symbol_table *, size_t *defined,
                                   size_t *used) const override;
  void do_discard_decompressed_sections() override;
  virtual bool do_find_special_sections(Read_symbols_data *sd);
  void layout_section(Layout *layout, unsigned int shndx, const char *name,
                      const vadeda::Shdr<size, big_endian> &shdr, unsigned int reloc_shndx,
                      unsigned int reloc_type);
  void place_laid_out_section(unsigned int shndx, Output_section *os, off_t offset,
                              unsigned int reloc_shndx);
  void layout_relocs(Layout *layout, const unsigned char *pshdrs, const std::vector<bool> &omit);
  // The symbol names that the group signatures of one layout pass are read
  // from, found on the first group.
  struct Group_names {
    unsigned int shndx = -1U;
    const char *names = nullptr;
    section_size_type names_size = 0;
  };
  bool include_section_group(Symbol_table *symtab, Layout *layout, unsigned int index,
                             const char *name, const unsigned char *shdrs,
                             const char *section_names, section_size_type section_names_size,
                             Group_names *group_names, std::vector<bool> *omit);
  bool include_linkonce_section(Layout *layout, unsigned int index, const char *name,
                                const vadeda::Shdr<size, big_endian> &shdr);
  void base_read_symbols(Read_symbols_data *sd);

 private:
  void find_symtab(const unsigned char *pshdrs);
  // Reports the first section whose name does not lie in the names table
  // and marks the object damaged.
  void check_section_names(const Read_symbols_data *sd);
  void report_incremental_section(Layout *layout, unsigned int shndx, const char *name,
                                  const vadeda::Shdr<size, big_endian> &shdr, unsigned int type,
                                  const Output_section *os);
  bool find_eh_frame(const unsigned char *pshdrs, const char *names,
                     section_size_type names_size) const;
  static bool check_eh_frame_flags(const vadeda::Shdr<size, big_endian> &shdr);
  void build_compressed_section_map(const unsigned char *pshdrs, const char *names,
                                    section_size_type names_size);

  void write_sections(const Layout *layout, const unsigned char *pshdrs, Output_file *of,
                      Views *pviews);
  void initialize_input_to_output_maps();
  void free_input_to_output_maps();
  void emit_relocs_scan(Symbol_table *symtab, Layout *layout, const unsigned char *plocal_syms,
                        const Section_relocs &sr);
  bool check_reloc_section(unsigned int i, const vadeda::Shdr<size, big_endian> &shdr,
                           unsigned int *pdata_shndx, bool report);
  // Split stacks: the functions of a split-stack section that call code
  // without split stacks are handed to the target, and their calls of the
  // old stack-growing routine are redirected.
  typedef std::map<section_offset_type, section_size_type> Function_offsets;
  void split_stack_adjust(const Symbol_table *symtab, const unsigned char *pshdrs,
                          unsigned int sh_type, unsigned int shndx, const unsigned char *prelocs,
                          size_t reloc_count, unsigned char *view, section_size_type view_size,
                          Reloc_symbol_changes **reloc_map,
                          const Sized_target<size, big_endian> *target);
  template <int sh_type>
  void split_stack_adjust_reltype(const Symbol_table *symtab, const unsigned char *pshdrs,
                                  unsigned int shndx, const unsigned char *prelocs,
                                  size_t reloc_count, unsigned char *view,
                                  section_size_type view_size, Reloc_symbol_changes **reloc_map,
                                  const Sized_target<size, big_endian> *target);
  bool find_functions(const unsigned char *pshdrs, unsigned int shndx,
                      Function_offsets *function_offsets);

  vadeda::Elf_file<size, big_endian, Object> elf_file_;
  int e_type_;
  unsigned int symtab_shndx_ = -1U;
  unsigned int local_symbol_count_ = 0;
  Symbols symbols_;
  size_t defined_count_ = 0;
  bool has_eh_frame_ = false;
  unsigned int output_local_symbol_count_ = 0;
  unsigned int output_local_dynsym_count_ = 0;
  off_t local_symbol_offset_ = 0;
  off_t local_dynsym_offset_ = 0;
  Local_values local_values_;
  Local_plt_offsets local_plt_offsets_;
  unsigned int discarded_eh_frame_shndx_ = -1U;
  Views *output_views_ = nullptr;
  // Relocation sections of a section that has another one before them:
  // reported once and never read or applied.
  std::vector<unsigned int> refused_reloc_sections_;
};

// The objects of the link in input order.
class Input_objects {
 public:
  typedef std::vector<Relobj *> Relobj_list;
  typedef Relobj_list::const_iterator Relobj_iterator;

  Input_objects() = default;
  ~Input_objects();
  Input_objects(const Input_objects &) = delete;
  Input_objects &operator=(const Input_objects &) = delete;

  bool add_object(Object *obj);
  // Archive members added between these belong to that archive in the
  // reports of --cref and --print-symbol-counts (cref.cc).
  void archive_start(Archive *archive);
  void archive_stop(Archive *archive);
  // The archives read, whether or not a member was taken: none of them may
  // be the output.
  struct Archive_file {
    std::string name;
    off_t size;
  };
  const std::vector<Archive_file> &archive_files() const { return archive_files_; }
  void print_symbol_counts(const Symbol_table *symtab) const;
  void print_cref(const Symbol_table *symtab, FILE *f) const;
  Relobj_iterator relobj_begin() const { return relobj_list_.begin(); }
  Relobj_iterator relobj_end() const { return relobj_list_.end(); }
  // Shared objects, in the order they were added.
  typedef std::vector<Dynobj *> Dynobj_list;
  typedef Dynobj_list::const_iterator Dynobj_iterator;
  Dynobj_iterator dynobj_begin() const { return dynobj_list_.begin(); }
  Dynobj_iterator dynobj_end() const { return dynobj_list_.end(); }
  bool any_dynamic() const { return !dynobj_list_.empty(); }
  int number_of_relobjs() const { return static_cast<int>(relobj_list_.size()); }
  int number_of_input_objects() const {
    return static_cast<int>(relobj_list_.size() + dynobj_list_.size());
  }
  // Marks each shared object by whether its needed names are all in the link.
  void check_dynamic_dependencies() const;

 private:
  Cref *cref();
  void record_object(Object *obj);

  Relobj_list relobj_list_;
  Dynobj_list dynobj_list_;
  std::vector<Archive_file> archive_files_;
  std::unordered_map<std::string, Object *> sonames_;
  Cref *cref_ = nullptr;
};

// The letter of a mapping symbol's name ('$', one of `kinds`, then the
// end or a dot and anything), or 0 for any other name.
inline char mapping_symbol_kind(const char *name, const char *kinds) {
  if (name[0] != '$' || name[1] == '\0') return 0;
  for (const char *k = kinds; *k != '\0'; ++k)
    if (name[1] == *k) return name[2] == '\0' || name[2] == '.' ? *k : 0;
  return 0;
}

// The same for the name at `offset` of a string table, which must lie
// there with its end: 0 for an offset outside the table.
inline char mapping_symbol_kind(const vadeda::Elf_strtab &names, size_t offset,
                                const char *kinds) {
  const char *name;
  return names.get_c_string(offset, &name) ? mapping_symbol_kind(name, kinds) : 0;
}

// Whether the bytes at offset of the file start an ELF object; the view of
// up to 64 bytes (fewer when the object, of object_size bytes when that is
// given, is shorter) and its length go back to the caller.
bool is_elf_object(Input_file *input_file, off_t offset, const unsigned char **start,
                   int *read_size, off_t object_size = -1);

// Whether the `size` bytes at `offset` of `file` begin as a compiler's
// bitcode does: raw ('B' 'C' 0xC0DE) or in its wrapper (0x0B17C0DE,
// little-endian).
bool is_bitcode(File_read &file, off_t offset, off_t size);

// The message for `name`, a bitcode input that no plug-in claimed, which
// is `not_what` the link could read.
void report_unclaimed_bitcode(const std::string &name, const char *not_what);

// The object for the ELF file at offset, or null after a message (or, with
// punconfigured, silently when the object is for another target).
Object *make_elf_object(const std::string &name, Input_file *input_file, off_t offset,
                        const unsigned char *p, section_offset_type bytes,
                        bool *punconfigured = nullptr);

}  // namespace mandrel

#endif
