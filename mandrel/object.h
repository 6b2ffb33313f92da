// Input objects: the base classes, relocatable ELF objects, the records that
// carry an object's file views from the read-symbols task to the add-symbols
// task, the object factory and the list of all objects of the link.
#ifndef MANDREL_OBJECT_H
#define MANDREL_OBJECT_H

#include <sys/types.h>

#include <cstdarg>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "mandrel/archive.h"
#include "mandrel/fileread.h"
#include "vadeda/vadeda_file.h"

namespace mandrel {

class Dynobj;
class Kept_section;
class Layout;
class Output_section;
class Pluginobj;
class Symbol;
class Symbol_table;
template <typename Stringpool_char>
class Stringpool_template;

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
  unsigned int shnum() const { return shnum_; }
  bool no_export() const { return no_export_; }
  void set_no_export(bool v) { no_export_ = v; }
  bool is_in_system_directory() const { return is_in_system_directory_; }
  bool as_needed() const { return as_needed_; }
  bool uses_split_stack() const { return uses_split_stack_; }
  bool has_no_split_stack() const { return has_no_split_stack_; }
  Dynobj *dynobj() { return do_dynobj(); }
  Pluginobj *pluginobj() { return do_pluginobj(); }
  const Pluginobj *pluginobj() const { return const_cast<Object *>(this)->do_pluginobj(); }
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
  File_view *get_lasting_view(off_t start, section_size_type size, bool aligned, bool cache);
  void read(off_t start, section_size_type size, void *p);
  View view(off_t file_offset, section_size_type data_size) {
    return View(get_view(file_offset, data_size, true, true));
  }
  View view(Location loc) { return view(loc.file_offset, loc.data_size); }

  // Reports "%s: %s" with the object's name; counted as an error.
  void error(const char *format, ...) const __attribute__((format(printf, 2, 3)));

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

  const unsigned char *section_contents(unsigned int shndx, section_size_type *plen, bool cache) {
    return do_section_contents(shndx, plen, cache);
  }
  uint64_t section_size(unsigned int shndx) { return do_section_size(shndx); }
  std::string section_name(unsigned int shndx) const { return do_section_name(shndx); }
  uint64_t section_flags(unsigned int shndx) { return do_section_flags(shndx); }
  uint64_t section_address(unsigned int shndx) { return do_section_address(shndx); }
  unsigned int section_type(unsigned int shndx) { return do_section_type(shndx); }
  unsigned int section_link(unsigned int shndx) { return do_section_link(shndx); }
  unsigned int section_info(unsigned int shndx) { return do_section_info(shndx); }
  uint64_t section_addralign(unsigned int shndx) { return do_section_addralign(shndx); }

  unsigned int adjust_sym_shndx(unsigned int symndx, unsigned int shndx, bool *is_ordinary);
  void set_xindex(Xindex *xindex) {
    mandrel_assert_xindex_unset();
    xindex_ = xindex;
  }
  void set_compressed_sections(Compressed_section_map *map) { compressed_sections_ = map; }
  Compressed_section_map *compressed_sections() { return compressed_sections_; }
  bool section_is_compressed(unsigned int shndx, section_size_type *uncompressed_size) const;
  // The contents of a section, decompressed when the section is compressed;
  // *is_new tells whether the caller owns the buffer.  Null after an error.
  const unsigned char *decompressed_section_contents(unsigned int shndx, section_size_type *plen,
                                                     bool *is_new);
  void discard_decompressed_sections();
  // The warning text of a ".gnu.warning." section, bounded by its size.
  bool handle_gnu_warning_section(const char *name, unsigned int shndx, std::string *symbol,
                                  std::string *text);
  bool handle_split_stack_section(const char *name);

 protected:
  virtual Dynobj *do_dynobj() { return nullptr; }
  virtual Pluginobj *do_pluginobj() { return nullptr; }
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
  virtual Xindex *do_initialize_xindex() = 0;
  virtual void do_get_global_symbol_counts(const Symbol_table *, size_t *, size_t *) const = 0;
  virtual void do_discard_decompressed_sections() {}

  void set_shnum(unsigned int shnum) { shnum_ = shnum; }
  template <int size, bool big_endian>
  void read_section_data(vadeda::Elf_file<size, big_endian, Object> *elf_file,
                         Read_symbols_data *sd);
  template <int size, bool big_endian>
  const unsigned char *find_shdr(const unsigned char *pshdrs, const char *name,
                                 const char *names, section_size_type names_size,
                                 const unsigned char *hdr) const;
  template <int size, bool big_endian>
  bool decompress_contents(const unsigned char *contents, section_size_type contents_size,
                           const Compressed_section_info &info, unsigned char *out);

  void mandrel_assert_xindex_unset() const;

 private:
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
  Xindex *xindex_ = nullptr;
  Compressed_section_map *compressed_sections_ = nullptr;
};

// A relocatable object.
class Relobj : public Object {
 public:
  Relobj(const std::string &name, Input_file *input_file, off_t offset = 0)
      : Object(name, input_file, false, offset) {}
  // Whether the input section takes part in the link; every section does
  // until the layout has decided.
  bool is_section_included(unsigned int shndx) const {
    return output_sections_.empty() || output_sections_[shndx] != nullptr;
  }
  virtual unsigned int local_symbol_count() const = 0;

  // The output section of an input section (null when discarded) and the
  // section's offset in it (invalid when its place is not fixed).
  Output_section *output_section(unsigned int shndx) const {
    mandrel_assert_index(shndx < output_sections_.size());
    return output_sections_[shndx];
  }
  uint64_t output_section_offset(unsigned int shndx) const {
    mandrel_assert_index(shndx < section_offsets_.size());
    return section_offsets_[shndx];
  }
  bool is_output_section_offset_invalid(unsigned int shndx) const {
    return output_section_offset(shndx) == static_cast<uint64_t>(-1);
  }
  void set_section_offset(unsigned int shndx, uint64_t off) {
    mandrel_assert_index(shndx < section_offsets_.size());
    section_offsets_[shndx] = off;
  }
  // A member of a discarded group or linkonce section, and the kept copy it
  // stands for; relocations against it are mapped to the copy.
  void set_kept_comdat_section(unsigned int shndx, Relobj *kept_object, unsigned int kept_shndx) {
    kept_comdat_sections_[shndx] = std::make_pair(kept_object, kept_shndx);
  }
  // The address of the kept copy of a discarded section; *found says
  // whether there is one with a place in the output.
  uint64_t map_to_kept_section(unsigned int shndx, bool *found) const;

  // Marks an object whose relocation must wait for the output sections.
  void set_relocs_must_follow_section_writes() { relocs_must_follow_section_writes_ = true; }
  bool relocs_must_follow_section_writes() const { return relocs_must_follow_section_writes_; }

  // Local symbols: counted into the string pools, then numbered from index
  // (the .symtab entries start at off); returns the next index.
  void count_local_symbols(Stringpool_template<char> *pool, Stringpool_template<char> *dynpool) {
    do_count_local_symbols(pool, dynpool);
  }
  unsigned int finalize_local_symbols(unsigned int index, off_t off, Symbol_table *symtab) {
    return do_finalize_local_symbols(index, off, symtab);
  }

 protected:
  virtual void do_count_local_symbols(Stringpool_template<char> *, Stringpool_template<char> *) {}
  virtual unsigned int do_finalize_local_symbols(unsigned int index, off_t, Symbol_table *) {
    return index;
  }
  static void mandrel_assert_index(bool ok);

  std::vector<Output_section *> output_sections_;
  std::vector<uint64_t> section_offsets_;
  bool relocs_must_follow_section_writes_ = false;
  std::map<unsigned int, std::pair<Relobj *, unsigned int>> kept_comdat_sections_;
};

template <int size, bool big_endian>
class Sized_relobj : public Relobj {
 public:
  Sized_relobj(const std::string &name, Input_file *input_file, off_t offset)
      : Relobj(name, input_file, offset) {}
  int elfsize() const override { return size; }
  bool is_big_endian() const override { return big_endian; }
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
  Symbol *global_symbol(unsigned int sym) const;
  const Symbols *get_global_symbols() const { return &symbols_; }
  unsigned int adjust_shndx(unsigned int shndx) {
    if (shndx >= vadeda::SHN_LORESERVE) shndx += elf_file_.large_shndx_offset();
    return shndx;
  }
  vadeda::Elf_file<size, big_endian, Object> *elf_file() { return &elf_file_; }

 protected:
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
  Xindex *do_initialize_xindex() override;
  void do_get_global_symbol_counts(const Symbol_table *, size_t *defined,
                                   size_t *used) const override;
  void do_discard_decompressed_sections() override;
  virtual bool do_find_special_sections(Read_symbols_data *sd);
  void layout_section(Layout *layout, unsigned int shndx, const char *name,
                      const vadeda::Shdr<size, big_endian> &shdr, unsigned int reloc_shndx,
                      unsigned int reloc_type);
  bool include_section_group(Symbol_table *symtab, Layout *layout, unsigned int index,
                             const char *name, const unsigned char *shdrs,
                             const char *section_names, section_size_type section_names_size,
                             std::vector<bool> *omit);
  bool include_linkonce_section(Layout *layout, unsigned int index, const char *name,
                                const vadeda::Shdr<size, big_endian> &shdr);

 private:
  void base_read_symbols(Read_symbols_data *sd);
  void find_symtab(const unsigned char *pshdrs);
  bool find_eh_frame(const unsigned char *pshdrs, const char *names,
                     section_size_type names_size) const;
  static bool check_eh_frame_flags(const vadeda::Shdr<size, big_endian> &shdr);
  void build_compressed_section_map(const unsigned char *pshdrs, const char *names,
                                    section_size_type names_size);

  vadeda::Elf_file<size, big_endian, Object> elf_file_;
  int e_type_;
  unsigned int symtab_shndx_ = -1U;
  unsigned int local_symbol_count_ = 0;
  Symbols symbols_;
  size_t defined_count_ = 0;
  bool has_eh_frame_ = false;
};

// The objects of the link in input order.
class Input_objects {
 public:
  typedef std::vector<Relobj *> Relobj_list;
  typedef Relobj_list::const_iterator Relobj_iterator;

  Input_objects() = default;
  Input_objects(const Input_objects &) = delete;
  Input_objects &operator=(const Input_objects &) = delete;

  bool add_object(Object *obj);
  void archive_start(Archive *) {}
  void archive_stop(Archive *) {}
  Relobj_iterator relobj_begin() const { return relobj_list_.begin(); }
  Relobj_iterator relobj_end() const { return relobj_list_.end(); }
  bool any_dynamic() const { return false; }
  int number_of_relobjs() const { return static_cast<int>(relobj_list_.size()); }
  int number_of_input_objects() const { return static_cast<int>(relobj_list_.size()); }

 private:
  Relobj_list relobj_list_;
};

// Whether the bytes at offset of the file start an ELF object; the view of
// up to 64 bytes (fewer when the object, of object_size bytes when that is
// given, is shorter) and its length go back to the caller.
bool is_elf_object(Input_file *input_file, off_t offset, const unsigned char **start,
                   int *read_size, off_t object_size = -1);

// The object for the ELF file at offset, or null after a message (or, with
// punconfigured, silently when the object is for another target).
Object *make_elf_object(const std::string &name, Input_file *input_file, off_t offset,
                        const unsigned char *p, section_offset_type bytes,
                        bool *punconfigured = nullptr);

}  // namespace mandrel

#endif
