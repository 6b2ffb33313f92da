// Shared objects as link inputs (their dynamic symbols, versions, soname
// and needed list), the images of the output's hash tables, and the
// output's own symbol versions.
#ifndef MANDREL_DYNOBJ_H
#define MANDREL_DYNOBJ_H

#include <cstdint>
#include <string>
#include <vector>

#include "mandrel/object.h"
#include "vadeda/vadeda_file.h"

namespace mandrel {

class Output_section;
class Symbol;
class Symbol_table;

// Dynamic tags and flags the linker reads and writes.
enum {
  DT_NULL = 0, DT_NEEDED = 1, DT_PLTRELSZ = 2, DT_PLTGOT = 3, DT_HASH = 4, DT_STRTAB = 5,
  DT_SYMTAB = 6, DT_RELA = 7, DT_RELASZ = 8, DT_RELAENT = 9, DT_STRSZ = 10, DT_SYMENT = 11,
  DT_INIT = 12, DT_FINI = 13, DT_SONAME = 14, DT_RPATH = 15, DT_SYMBOLIC = 16, DT_REL = 17,
  DT_RELSZ = 18, DT_RELENT = 19, DT_PLTREL = 20, DT_DEBUG = 21, DT_TEXTREL = 22,
  DT_JMPREL = 23, DT_BIND_NOW = 24, DT_INIT_ARRAY = 25, DT_FINI_ARRAY = 26,
  DT_INIT_ARRAYSZ = 27, DT_FINI_ARRAYSZ = 28, DT_RUNPATH = 29, DT_FLAGS = 30,
  DT_PREINIT_ARRAY = 32, DT_PREINIT_ARRAYSZ = 33, DT_GNU_HASH = 0x6ffffef5,
  DT_VERSYM = 0x6ffffff0, DT_RELACOUNT = 0x6ffffff9, DT_RELCOUNT = 0x6ffffffa,
  DT_FLAGS_1 = 0x6ffffffb, DT_VERDEF = 0x6ffffffc, DT_VERDEFNUM = 0x6ffffffd,
  DT_VERNEED = 0x6ffffffe, DT_VERNEEDNUM = 0x6fffffff, DT_AUXILIARY = 0x7ffffffd,
  DT_FILTER = 0x7fffffff
};
enum { DF_ORIGIN = 0x1, DF_SYMBOLIC = 0x2, DF_TEXTREL = 0x4, DF_BIND_NOW = 0x8,
       DF_STATIC_TLS = 0x10 };
enum { DF_1_NOW = 0x1, DF_1_GLOBAL = 0x2, DF_1_GROUP = 0x4, DF_1_NODELETE = 0x8,
       DF_1_LOADFLTR = 0x10, DF_1_INITFIRST = 0x20, DF_1_NOOPEN = 0x40, DF_1_ORIGIN = 0x80,
       DF_1_INTERPOSE = 0x400, DF_1_NODEFLIB = 0x800, DF_1_NODUMP = 0x1000,
       DF_1_PIE = 0x8000000 };
enum { VERSYM_HIDDEN = 0x8000, VERSYM_VERSION = 0x7fff };

class Dynobj : public Object {
 public:
  typedef std::vector<std::string> Needed;
  enum Unknown_needed { UNKNOWN_NEEDED_UNSET = 0, UNKNOWN_NEEDED_TRUE = 1,
                        UNKNOWN_NEEDED_FALSE = 2 };

  Dynobj(const std::string &name, Input_file *input_file, off_t offset = 0);

  const char *soname() const { return soname_.c_str(); }
  const Needed &needed() const { return needed_; }
  void set_soname_string(const char *s) { soname_ = s; }
  void add_needed(const char *name) { needed_.push_back(name); }
  void set_has_unknown_needed_entries(bool set);
  bool has_unknown_needed_entries() const;
  // Set while resolving, when a regular object's reference is satisfied by
  // one of this object's definitions: decides --as-needed.
  bool is_referenced() const { return is_referenced_; }
  void set_is_referenced() { is_referenced_ = true; }

  int elfsize() const override;
  bool is_big_endian() const override;

  // The two hash functions of the dynamic hash tables.
  static uint32_t elf_hash(const char *name);
  static uint32_t gnu_hash(const char *name);
  // The .hash image for dynamic symbols [first, first + names.size()) of a
  // table of symcount entries; hashes[i] belongs to names[i].  Every word is
  // entry_size bits wide (32 or 64, the target's choice).
  static void create_elf_hash_table(const std::vector<uint32_t> &hashes, unsigned int first,
                                    unsigned int symcount, int entry_size, bool big_endian,
                                    std::vector<unsigned char> *image);
  // The number of buckets for count hashed symbols, leaving at least
  // --hash-bucket-empty-fraction of them empty.
  static unsigned int compute_bucket_count(size_t count, bool for_gnu_hash_section);
  // The .gnu.hash image; the hashed symbols must already be in bucket order
  // (symbols[first..] sorted by hash % nbucket).
  static void create_gnu_hash_table(const std::vector<uint32_t> &hashes, unsigned int first,
                                    unsigned int nbucket, int size, bool big_endian,
                                    std::vector<unsigned char> *image);

 protected:
  Dynobj *do_dynobj() override { return this; }

 private:
  std::string soname_;
  Needed needed_;
  Unknown_needed unknown_needed_ = UNKNOWN_NEEDED_UNSET;
  bool is_referenced_ = false;
};

template <int size, bool big_endian>
class Sized_dynobj : public Dynobj {
 public:
  typedef std::vector<Symbol *> Symbols;
  typedef std::vector<const char *> Version_map;
  static const int shdr_size = vadeda::Elf_sizes<size>::shdr_size;
  static const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  static const int dyn_size = vadeda::Elf_sizes<size>::dyn_size;

  Sized_dynobj(const std::string &name, Input_file *input_file, off_t offset,
               const vadeda::Ehdr<size, big_endian> &ehdr);
  ~Sized_dynobj() override { delete symbols_; }
  const Symbols *get_global_symbols() const { return symbols_; }

  void setup();
  void base_read_symbols(Read_symbols_data *sd);
  unsigned int adjust_shndx(unsigned int shndx) {
    if (shndx >= vadeda::SHN_LORESERVE) shndx += elf_file_.large_shndx_offset();
    return shndx;
  }
  // The version index table of the object's definitions and needs.
  void make_version_map(Read_symbols_data *sd, Version_map *map) const;

 protected:
  void do_read_symbols(Read_symbols_data *sd) override { base_read_symbols(sd); }
  void do_layout(Symbol_table *symtab, Layout *layout, Read_symbols_data *sd) override;
  void do_add_symbols(Symbol_table *symtab, Read_symbols_data *sd, Layout *layout) override;
  Library_base::Should_include do_should_include_member(Symbol_table *, Layout *,
                                                        Read_symbols_data *,
                                                        std::string *) override {
    return Library_base::SHOULD_INCLUDE_YES;
  }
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
  const Symbols *do_get_global_symbols() const override { return symbols_; }

 private:
  void find_dynsym_sections(const unsigned char *pshdrs, unsigned int *pversym_shndx,
                            unsigned int *pverdef_shndx, unsigned int *pverneed_shndx,
                            unsigned int *pdynamic_shndx);
  bool read_dynsym_section(const unsigned char *pshdrs, unsigned int shndx,
                           vadeda::Elf_Word type, unsigned int link, File_view **view,
                           section_size_type *view_size, unsigned int *view_info);
  void read_dynamic(const unsigned char *pshdrs, unsigned int dynamic_shndx,
                    unsigned int strtab_shndx, const unsigned char *strtabu, off_t strtab_size);
  bool section_in_file(const vadeda::Shdr<size, big_endian> &shdr, unsigned int shndx);
  void attach_xindex(unsigned int xindex_shndx, const unsigned char *pshdrs);
  void make_verdef_map(Read_symbols_data *sd, Version_map *map) const;
  void make_verneed_map(Read_symbols_data *sd, Version_map *map) const;
  void set_version_map(Version_map *map, unsigned int ndx, const char *name) const;

  vadeda::Elf_file<size, big_endian, Object> elf_file_;
  unsigned int dynsym_shndx_ = -1U;
  Symbols *symbols_ = nullptr;
  size_t defined_count_ = 0;
  bool has_xindex_ = false;
};

template <int size, bool big_endian>
Object *make_sized_dynobj(const std::string &name, Input_file *input_file, off_t offset,
                          const vadeda::Ehdr<size, big_endian> &ehdr);

}  // namespace mandrel

#endif
