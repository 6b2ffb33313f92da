// Global symbols and the symbol table: keys, lookup, adding the globals of
// each input object, and the resolution of a name seen again.
#ifndef MANDREL_SYMTAB_H
#define MANDREL_SYMTAB_H

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mandrel/errors.h"
#include "mandrel/object.h"
#include "mandrel/stringpool.h"
#include "vadeda/vadeda.h"

namespace mandrel {

class Garbage_collection;
class Icf;
class Incremental_binary;
class Layout;
class Object;
class Output_data;
class Output_file;
class Output_section;
class Output_symtab_xindex;
class Output_segment;
class Target;
class Relobj;
class Version_script_info;
class Mapfile;
template <int size, bool big_endian>
class Sized_relobj_file;
template <int size, bool big_endian>
class Sized_dynobj;

class Symbol {
 public:
  enum Source { FROM_OBJECT = 0, IN_OUTPUT_DATA = 1, IN_OUTPUT_SEGMENT = 2, IS_CONSTANT = 3,
                IS_UNDEFINED = 4 };
  enum Segment_offset_base { SEGMENT_START = 0, SEGMENT_END = 1, SEGMENT_BSS = 2 };
  enum Reference_flags { ABSOLUTE_REF = 1, RELATIVE_REF = 2, TLS_REF = 4, FUNCTION_CALL = 8,
                         FUNC_DESC_ABI = 16 };

  const char *name() const { return name_; }
  const char *version() const { return version_; }
  void clear_version() { version_ = nullptr; }
  Source source() const { return static_cast<Source>(source_); }
  vadeda::STB binding() const { return static_cast<vadeda::STB>(binding_); }
  vadeda::STT type() const { return static_cast<vadeda::STT>(type_); }
  void set_type(vadeda::STT type) { type_ = type; }
  vadeda::STV visibility() const { return static_cast<vadeda::STV>(visibility_); }
  void set_visibility(vadeda::STV v) { visibility_ = v; }
  void override_visibility(vadeda::STV v);
  unsigned int nonvis() const { return nonvis_; }
  void set_nonvis(unsigned int nonvis) { nonvis_ = nonvis; }
  bool is_forwarder() const { return is_forwarder_; }
  void set_forwarder() { is_forwarder_ = true; }
  bool has_alias() const { return has_alias_; }
  bool in_reg() const { return in_reg_; }
  void set_in_reg() { in_reg_ = true; }
  bool in_dyn() const { return in_dyn_; }
  void set_in_dyn() { in_dyn_ = true; }
  bool in_real_elf() const { return in_real_elf_; }
  void set_in_real_elf() { in_real_elf_ = true; }
  bool is_defined_in_discarded_section() const { return is_defined_in_discarded_section_; }
  void set_is_defined_in_discarded_section() { is_defined_in_discarded_section_ = true; }
  bool is_forced_local() const { return is_forced_local_; }
  void set_is_forced_local() { is_forced_local_ = true; }
  bool has_warning() const { return has_warning_; }
  void set_has_warning() { has_warning_ = true; }
  bool is_undef_binding_weak() const { return undef_binding_weak_; }
  void set_undef_binding(vadeda::STB bind);
  bool is_predefined() const { return is_predefined_; }
  // A value the linker defined from an expression, whether or not the
  // final evaluation then placed it in a section: what the relocation scan
  // saw as a constant.
  bool is_linker_definition() const { return source_ == IS_CONSTANT || placed_constant_; }
  bool is_default() const {
    mandrel_assert(version_ != nullptr);
    return is_def_;
  }
  void set_is_default() { is_def_ = true; }
  void set_is_not_default() { is_def_ = false; }

  Object *object() const {
    mandrel_assert(source_ == FROM_OBJECT);
    return u_.from_object.object;
  }
  unsigned int shndx(bool *is_ordinary) const {
    mandrel_assert(source_ == FROM_OBJECT);
    *is_ordinary = is_ordinary_shndx_;
    return u_.from_object.shndx;
  }

  Output_data *output_data() const {
    mandrel_assert(source_ == IN_OUTPUT_DATA);
    return u_.in_output_data.output_data;
  }
  bool offset_is_from_end() const {
    mandrel_assert(source_ == IN_OUTPUT_DATA);
    return u_.in_output_data.offset_is_from_end;
  }
  Output_segment *output_segment() const {
    mandrel_assert(source_ == IN_OUTPUT_SEGMENT);
    return u_.in_output_segment.output_segment;
  }
  Segment_offset_base offset_base() const {
    mandrel_assert(source_ == IN_OUTPUT_SEGMENT);
    return u_.in_output_segment.offset_base;
  }
  // The linker's own definition moved to a segment, or withdrawn.
  void set_output_segment(Output_segment *os, Segment_offset_base base);
  // The linker's own definition moved to the start of od.
  void set_output_data_start(Output_data *od);
  // A script symbol whose value is an offset into os.
  void set_output_section(Output_section *os);
  // A script symbol taken back to an absolute value.
  void set_constant() {
    mandrel_assert(source_ == IS_CONSTANT || source_ == IN_OUTPUT_DATA);
    source_ = IS_CONSTANT;
  }
  void set_undefined();
  unsigned int symtab_index() const {
    mandrel_assert(symtab_index_ != 0);
    return symtab_index_;
  }
  void set_symtab_index(unsigned int index) { symtab_index_ = index; }
  unsigned int dynsym_index() const {
    mandrel_assert(dynsym_index_ != 0);
    return dynsym_index_;
  }
  void set_dynsym_index(unsigned int index) { dynsym_index_ = index; }
  bool is_copied_from_dynobj() const { return is_copied_from_dynobj_; }
  void set_is_copied_from_dynobj() { is_copied_from_dynobj_ = true; }
  bool is_protected() const { return is_protected_; }
  void set_is_protected() { is_protected_ = true; }
  // Named by a relocation that the output keeps (-r, --emit-relocs).
  bool in_kept_reloc() const { return in_kept_reloc_; }
  void set_in_kept_reloc() { in_kept_reloc_ = true; }
  void set_has_alias() { has_alias_ = true; }
  // A shared object's data symbol now defined by its copy in od.
  void set_copied_to_output_data(Output_data *od);

  // Asked of nearly every symbol by several passes: inline, but for the
  // common sections' indexes, which the target gives.
  bool is_from_dynobj() const {
    return source_ == FROM_OBJECT && u_.from_object.object->is_dynamic();
  }
  bool is_undefined() const {
    return (source_ == FROM_OBJECT && is_ordinary_shndx_ &&
            u_.from_object.shndx == vadeda::SHN_UNDEF) ||
           source_ == IS_UNDEFINED;
  }
  bool is_defined() const {
    if (source_ == FROM_OBJECT && is_ordinary_shndx_)
      return u_.from_object.shndx != vadeda::SHN_UNDEF;
    return is_defined_otherwise();
  }
  static bool is_common_shndx(unsigned int shndx);
  bool is_common() const;
  bool is_absolute() const;
  bool is_weak_undefined() const;
  bool is_func() const {
    return type_ == vadeda::STT_FUNC || type_ == vadeda::STT_GNU_IFUNC;
  }
  bool is_cxx_vtable() const;
  bool is_placeholder() const;
  // is_defined for a symbol that is not an object's with an ordinary index.
  bool is_defined_otherwise() const;
  bool is_externally_visible() const {
    return (visibility_ == vadeda::STV_DEFAULT || visibility_ == vadeda::STV_PROTECTED) &&
           !is_forced_local_;
  }
  // Defined here and made local (by its visibility or the version script):
  // no dynamic symbol names it, so a dynamic relocation cannot either.
  bool is_forced_local_definition() const {
    return is_forced_local_ && is_defined() && !is_from_dynobj();
  }
  // A hidden or internal reference that only a shared object defines: no
  // dynamic symbol can carry it, and the relocation pass reports it as not
  // defined locally.
  bool is_hidden_reference_to_dynobj() const { return is_forced_local_ && is_from_dynobj(); }
  bool needs_dynsym_entry() const {
    return needs_dynsym_entry_ || (in_reg_ && in_dyn_ && is_externally_visible());
  }
  // Whether the output's dynamic symbol table gets the symbol: it needs an
  // entry, or the options export it.
  bool should_add_dynsym_entry() const;
  // Named by --dynamic-list-data, --dynamic-list-cpp-new or
  // --dynamic-list-cpp-typeinfo.
  bool in_named_dynamic_lists() const;
  // The same where no option exports names (no -shared, --export-dynamic,
  // --export-dynamic-symbol or dynamic list): the symbol's need alone.
  bool should_add_dynsym_entry_unexported() const {
    return !is_forwarder_ && !is_forced_local_ && keeps_dynsym_entry(needs_dynsym_entry());
  }
  // What the symbol wanted, unless it is a shared object's that no regular
  // object refers to.
  bool keeps_dynsym_entry(bool wanted) const { return wanted && !(is_from_dynobj() && !in_reg_); }
  std::string versioned_name() const;
  std::string demangled_name() const;

  bool has_plt_offset() const { return plt_offset_ != -1U; }
  unsigned int plt_offset() const {
    mandrel_assert(has_plt_offset());
    return plt_offset_;
  }
  void set_plt_offset(unsigned int off) {
    mandrel_assert(off != -1U);
    plt_offset_ = off;
  }
  // One GOT offset per GOT type.
  bool has_got_offset(unsigned int got_type) const {
    return got_offsets_.get_offset(got_type) != -1U;
  }
  unsigned int got_offset(unsigned int got_type) const {
    const unsigned int off = got_offsets_.get_offset(got_type);
    mandrel_assert(off != -1U);
    return off;
  }
  void set_got_offset(unsigned int got_type, unsigned int got_offset) {
    got_offsets_.set_offset(got_type, got_offset);
  }
  const Got_offset_list *got_offset_list() const { return got_offsets_.get_list(); }
  void set_needs_dynsym_value() {
    mandrel_assert(is_from_dynobj());
    needs_dynsym_value_ = true;
  }
  bool needs_dynsym_value() const { return needs_dynsym_value_; }
  bool has_symtab_index() const { return symtab_index_ != 0; }
  bool has_dynsym_index() const { return dynsym_index_ != 0; }
  void set_needs_dynsym_entry() { needs_dynsym_entry_ = true; }
  bool may_need_copy_reloc() const;
  bool is_preemptible() const;
  bool needs_plt_entry() const;
  bool needs_dynamic_reloc(int flags) const;
  bool use_plt_offset(int flags) const;
  bool can_use_relative_reloc(bool is_function_call) const;
  bool final_value_is_known() const;

  template <int size, bool big_endian>
  void init_base_object(const char *name, const char *version, Object *object,
                        const vadeda::Sym<size, big_endian> &sym, unsigned int st_shndx,
                        bool is_ordinary);
  void init_base_undefined(const char *name, const char *version, vadeda::STT type,
                           vadeda::STB binding, vadeda::STV visibility, unsigned char nonvis);
  void init_base_output_data(const char *name, const char *version, Output_data *od,
                             vadeda::STT type, vadeda::STB binding, vadeda::STV visibility,
                             unsigned char nonvis, bool offset_is_from_end, bool is_predefined);
  // A common given its place: offset value of od (common.cc).
  void allocate_base_common(Output_data *od);
  void init_base_output_segment(const char *name, const char *version, Output_segment *os,
                                vadeda::STT type, vadeda::STB binding, vadeda::STV visibility,
                                unsigned char nonvis, Segment_offset_base offset_base,
                                bool is_predefined);
  void init_base_constant(const char *name, const char *version, vadeda::STT type,
                          vadeda::STB binding, vadeda::STV visibility, unsigned char nonvis,
                          bool is_predefined);
  // A linker definition takes over this record.
  void override_base_with_special(const Symbol *from);
  template <int size, bool big_endian>
  void override_base(const vadeda::Sym<size, big_endian> &sym, unsigned int st_shndx,
                     bool is_ordinary, Object *object, const char *version);
  void override_version(const char *version);

 protected:
  Symbol() = default;
  // A new record for an input's symbol, set as init_base_object sets one,
  // each field written once.
  template <int size, bool big_endian>
  Symbol(const char *name, const char *version, Object *object,
         const vadeda::Sym<size, big_endian> &sym, unsigned int st_shndx, bool is_ordinary);
  void init_fields(const char *name, const char *version, vadeda::STT type, vadeda::STB binding,
                   vadeda::STV visibility, unsigned char nonvis);

 private:
  // The same from values read before anything is stored (the input's symbol
  // may lie anywhere), so that the flags are set in one word.
  Symbol(const char *name, const char *version, Object *object, unsigned int st_shndx,
         vadeda::STT type, vadeda::STB binding, vadeda::STV visibility, unsigned char nonvis,
         bool is_ordinary, bool is_dynamic, bool in_real_elf);

  const char *name_ = nullptr;
  const char *version_ = nullptr;
  union {
    struct {
      Object *object;
      unsigned int shndx;
    } from_object;
    struct {
      Output_data *output_data;
      bool offset_is_from_end;
    } in_output_data;
    struct {
      Output_segment *output_segment;
      Segment_offset_base offset_base;
    } in_output_segment;
  } u_ = {};
  unsigned int symtab_index_ = 0;
  unsigned int dynsym_index_ = 0;
  Got_offset_list got_offsets_;
  unsigned int plt_offset_ = -1U;
  // Laid out as ELF st_info and st_other.
  unsigned int type_ : 4;
  unsigned int binding_ : 4;
  unsigned int visibility_ : 2;
  unsigned int nonvis_ : 6;
  unsigned int source_ : 3;
  bool is_def_ : 1;
  bool is_forwarder_ : 1;
  bool has_alias_ : 1;
  bool needs_dynsym_entry_ : 1;
  bool in_reg_ : 1;
  bool in_dyn_ : 1;
  bool needs_dynsym_value_ : 1;
  bool has_warning_ : 1;
  bool is_copied_from_dynobj_ : 1;
  bool is_forced_local_ : 1;
  bool is_ordinary_shndx_ : 1;
  bool in_real_elf_ : 1;
  bool is_defined_in_discarded_section_ : 1;
  bool undef_binding_set_ : 1;
  bool undef_binding_weak_ : 1;
  bool is_predefined_ : 1;
  bool is_protected_ : 1;
  bool in_kept_reloc_ : 1;
  bool placed_constant_ : 1;
};

template <int size>
class Sized_symbol : public Symbol {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Value_type;
  typedef typename vadeda::Elf_types<size>::Elf_WXword Size_type;

  Sized_symbol() = default;
  // What init_object makes of a new record, made at once.
  template <bool big_endian>
  Sized_symbol(const char *name, const char *version, Object *object,
               const vadeda::Sym<size, big_endian> &sym, unsigned int st_shndx, bool is_ordinary)
      : Symbol(name, version, object, sym, st_shndx, is_ordinary),
        value_(sym.get_st_value()),
        symsize_(sym.get_st_size()) {}
  Value_type value() const { return value_; }
  Size_type symsize() const { return symsize_; }
  void set_value(Value_type v) { value_ = v; }
  void set_symsize(Size_type s) { symsize_ = s; }

  template <bool big_endian>
  void init_object(const char *name, const char *version, Object *object,
                   const vadeda::Sym<size, big_endian> &sym, unsigned int st_shndx,
                   bool is_ordinary);
  template <bool big_endian>
  void override(const vadeda::Sym<size, big_endian> &sym, unsigned int st_shndx, bool is_ordinary,
                Object *object, const char *version);
  void override_with_special(const Sized_symbol<size> *from) {
    override_base_with_special(from);
    value_ = from->value_;
    symsize_ = from->symsize_;
  }

 private:
  Value_type value_ = 0;
  Size_type symsize_ = 0;
};

class Symbol_table {
 public:
  enum Defined { OBJECT = 0, COPY = 1, DEFSYM = 2, UNDEFINED = 3, SCRIPT = 4, PREDEFINED = 5,
                 INCREMENTAL_BASE = 6 };
  typedef Stringpool::Key Key;

  Symbol_table(unsigned int count, const Version_script_info &version_script);
  ~Symbol_table();
  Symbol_table(const Symbol_table &) = delete;
  Symbol_table &operator=(const Symbol_table &) = delete;

  Symbol *lookup(const char *name, const char *version = nullptr) const;
  // A name without a version, whose length and name-pool hash are known.
  Symbol *lookup_hashed(const char *name, size_t len, uint64_t hash) const;

  template <int size, bool big_endian>
  void add_from_relobj(Sized_relobj_file<size, big_endian> *relobj, const unsigned char *syms,
                       size_t count, size_t symndx_offset, const char *sym_names,
                       size_t sym_name_size, std::vector<Symbol *> *sympointers, size_t *defined);

  // One symbol that a plug-in described for a file it claimed.
  template <int size, bool big_endian>
  Sized_symbol<size> *add_from_pluginobj(Object *obj, const char *name, const char *ver,
                                         const vadeda::Sym<size, big_endian> &sym);
  // Whether an update enters the recorded globals of its unchanged inputs
  // (about n of them, n > 0) or a full link follows (n = 0): the name pool,
  // or the index of unpooled names, takes its table for them now.
  void expect_names(unsigned int n);
  // A name as add_from_incrobj takes it: measured and hashed once, when
  // its place in the name pool (or among the unpooled names) is fetched
  // ahead.
  struct Incrobj_name {
    const char *name;
    size_t length;
    uint64_t hash;
  };
  Incrobj_name prefetch_incrobj_name(const char *name) const {
    const size_t length = std::strlen(name);
    const uint64_t hash = Stringpool::string_hash(name, length);
    if (unpooled_size_ != 0)
      __builtin_prefetch(&unpooled_[unpooled_home(hash)]);
    else
      namepool_.prefetch_hashed(hash);
    return Incrobj_name{name, length, hash};
  }
  // A symbol of an object that stands for an unchanged input of an update,
  // keyed as unversioned.
  template <int size, bool big_endian>
  Sized_symbol<size> *add_from_incrobj(Object *obj, const Incrobj_name &name, const char *ver,
                                       const vadeda::Sym<size, big_endian> &sym);

  // The dynamic symbols of a shared object, with its version entries.
  template <int size, bool big_endian>
  void add_from_dynobj(Sized_dynobj<size, big_endian> *dynobj, const unsigned char *syms,
                       size_t count, const char *sym_names, size_t sym_name_size,
                       const unsigned char *versym, size_t versym_size,
                       const std::vector<const char *> *version_map,
                       std::vector<Symbol *> *sympointers, size_t *defined);

  // The copy of a shared object's data symbol at value in posd; its weak
  // aliases in the same object follow it.
  template <int size>
  void define_with_copy_reloc(Sized_symbol<size> *sym, Output_data *posd, uint64_t value);
  // Makes alias follow first when first is copied: the previous link
  // copied both to one place, and the record no longer says which was weak.
  void add_copy_alias(Symbol *first, Symbol *alias);
  const Version_script_info &version_script() const { return version_script_; }
  // Whether the version script makes the name local.
  bool is_local_in_version_script(const char *name) const;
  // The shared object a copied symbol came from, or null.
  Object *copied_from(const Symbol *sym) const {
    auto p = copied_from_.find(sym);
    return p == copied_from_.end() ? nullptr : p->second;
  }

  void add_undefined_symbols_from_command_line();
  // The symbol of that name, entered undefined as -u enters one when no
  // input has it.
  Symbol *add_undefined_symbol(const char *name);

  // Section garbage collection and identical code folding (gc.cc): each
  // is present only when its option is on.
  void set_gc(Garbage_collection *gc) { gc_ = gc; }
  void set_icf(Icf *icf) { icf_ = icf; }
  Garbage_collection *gc() const { return gc_; }
  Icf *icf() const { return icf_; }
  // Keeps the section that defines the symbol.
  void gc_mark_symbol(Symbol *sym);
  // Keeps the sections of the -u and --export-dynamic-symbol names.
  void gc_mark_undef_symbols();
  // Keeps the sections of symbols that the output exports or that a
  // shared object refers to.
  void gc_mark_dynamic_symbols();
  bool is_section_folded(const Relobj *object, unsigned int shndx) const;
  // The output section that holds an input section, or that holds the
  // section it was folded into; null for a section left out of the link.
  Output_section *output_section_through_folding(const Relobj *object,
                                                 unsigned int shndx) const;

  // Linker-made definitions; each returns the symbol that carries the
  // definition, or null when nothing was defined.
  Symbol *define_in_output_data(const char *name, const char *version, Defined defined,
                                Output_data *od, uint64_t value, uint64_t symsize,
                                vadeda::STT type, vadeda::STB binding, vadeda::STV visibility,
                                unsigned char nonvis, bool offset_is_from_end, bool only_if_ref);
  Symbol *define_in_output_segment(const char *name, const char *version, Defined defined,
                                   Output_segment *os, uint64_t value, uint64_t symsize,
                                   vadeda::STT type, vadeda::STB binding, vadeda::STV visibility,
                                   unsigned char nonvis, Symbol::Segment_offset_base offset_base,
                                   bool only_if_ref);
  // A back end's own global symbol, kept outside the name table and
  // written after every other global: a constant, or undefined.
  Symbol *add_target_global_symbol(const char *name, uint64_t value, vadeda::STT type,
                                   bool is_defined);
  Symbol *define_as_constant(const char *name, const char *version, Defined defined,
                             uint64_t value, uint64_t symsize, vadeda::STT type,
                             vadeda::STB binding, vadeda::STV visibility, unsigned char nonvis,
                             bool only_if_ref, bool force_override);
  static bool should_override_with_special(const Symbol *to, vadeda::STT fromtype,
                                           Defined defined);
  // Gives every surviving common symbol its space (common.cc).
  enum Commons_section_type { COMMONS_NORMAL = 0, COMMONS_TLS = 1, COMMONS_SMALL = 2,
                              COMMONS_LARGE = 3 };
  enum Sort_commons_order { SORT_COMMONS_BY_SIZE_DESCENDING = 0,
                            SORT_COMMONS_BY_ALIGNMENT_DESCENDING = 1,
                            SORT_COMMONS_BY_ALIGNMENT_ASCENDING = 2 };
  void allocate_commons(Layout *layout, Mapfile *mapfile);
  template <int size>
  void do_allocate_commons_list(Layout *layout, Commons_section_type type,
                                std::vector<Symbol *> *commons, Mapfile *mapfile,
                                Sort_commons_order order);

  // Final values and the output symbol tables.
  enum Compute_final_value_status {
    CFVS_OK = 0, CFVS_UNSUPPORTED_SYMBOL_SECTION = 1, CFVS_NO_OUTPUT_SECTION = 2
  };
  template <int size>
  typename Sized_symbol<size>::Value_type compute_final_value(
      const Sized_symbol<size> *sym, Compute_final_value_status *pstatus) const;
  off_t finalize(off_t off, off_t dynoff, size_t dyn_global_index, size_t dyncount,
                 Stringpool *pool, unsigned int *plocal_symcount);
  void set_file_offset(off_t off) { offset_ = off; }
  // The globals of an update's base .symtab: their entries (in the base's
  // mapping), the first one's index and place in the file, how many, and
  // the symbol each name was entered as (null for none).  The copy the
  // update writes holds the same bytes at the same place.  A global that
  // keeps its base index and its definition in an unchanged input takes
  // its value from its entry there, and the entry is not written again
  // where it would come out the same.
  struct Base_globals {
    const unsigned char *entries = nullptr;
    off_t file_offset = 0;
    unsigned int first_index = 0;
    unsigned int count = 0;
    Symbol *const *symbols = nullptr;
    const Incremental_binary *binary = nullptr;
  };
  void set_base_globals(const Base_globals &base) { base_globals_ = base; }
  // The base of an update on the fast path, else null.
  const Incremental_binary *fast_path_base() const;
  unsigned int first_global_index() const { return first_global_index_; }
  unsigned int output_count() const { return output_count_; }
  void write_globals(const Stringpool *sympool, const Stringpool *dynpool,
                     Output_symtab_xindex *symtab_xindex,
                     Output_file *of) const;
  void write_section_symbol(const Output_section *os, Output_symtab_xindex *symtab_xindex,
                            Output_file *of, off_t offset) const;
  // Every symbol of the table, in the order its names were first entered
  // (a symbol may appear twice).
  template <typename Fn>
  void for_all_symbols(Fn fn) const {
    for (const Slot &s : slots_)
      if (s.used() && s.sym != nullptr) fn(s.sym);
  }
  void force_local(Symbol *sym);
  // A global symbol that a target made local for a table of its own (the
  // MIPS GOT's local entries), defined or not, listed among the output's
  // local symbols as a symbol forced local here is.
  void add_target_local(Symbol *sym);
  Symbol *resolve_forwards(const Symbol *from) const;
  size_t saw_undefined() const { return saw_undefined_; }
  // Gives each indirect function of the output that another module refers
  // to, and that nothing preempts, the PLT entry that stands for it there.
  void make_plt_entries_for_exported_ifuncs(Target *target, Layout *layout);
  const std::vector<Symbol *> &commons() const { return commons_; }
  void add_warning(const std::string &name, Object *object, const std::string &text);
  void note_warnings();
  // The warning text of a symbol, at a relocation in an object other than
  // the one that defines the symbol.
  template <int size, bool big_endian>
  void issue_warning(const Symbol *sym, const Relocate_info<size, big_endian> *relinfo,
                     size_t relnum, off_t reloffset) const;
  void print_stats() const;

  // Where a definition lies, for the one-definition-rule check.
  struct Symbol_location {
    Object *object;
    unsigned int shndx;
    off_t offset;
    bool operator==(const Symbol_location &that) const {
      return object == that.object && shndx == that.shndx && offset == that.offset;
    }
  };
  // Warns about mangled names whose doubtful definitions come from
  // different source lines; the candidates are gathered by resolution.
  void detect_odr_violations(const Task *task, const char *output_file_name) const;
  // The source lines of a definition: the other candidate lines first, the
  // best one last; empty when the object's line table gives nothing.
  static std::vector<std::string> linenos_from_loc(const Task *task,
                                                   const Symbol_location &loc);

  template <int size, bool big_endian>
  void resolve(Sized_symbol<size> *to, const vadeda::Sym<size, big_endian> &sym,
               unsigned int st_shndx, bool is_ordinary, unsigned int orig_st_shndx,
               Object *object, const char *version, bool is_default_version);
  static bool should_override(const Symbol *to, unsigned int frombits, vadeda::STT fromtype,
                              Defined defined, Object *object, bool *adjust_common_sizes,
                              bool *adjust_dyndef, bool is_default_version);
  static unsigned int symbol_to_bits(vadeda::STB binding, bool is_dynamic, unsigned int shndx,
                                     bool is_ordinary);
  static void report_resolve_problem(bool is_error, const char *msg, const Symbol *to,
                                     Defined defined, Object *object);

  // The binding a global is written with in .symtab and .dynsym, the
  // options read once.  A shared object's symbol is written with the
  // binding of the output's references, not the library's: weak only when
  // every reference is weak, so that a weak reference stays weak for the
  // dynamic linker whatever the library says.
  struct Output_bindings {
    bool weak_unresolved, gnu_unique;
    Output_bindings();
    vadeda::STB of(const Symbol *sym) const {
      vadeda::STB binding = sym->binding();
      if (sym->is_from_dynobj())
        binding = sym->is_undef_binding_weak() ? vadeda::STB_WEAK : vadeda::STB_GLOBAL;
      if (weak_unresolved && binding == vadeda::STB_GLOBAL && sym->is_undefined())
        binding = vadeda::STB_WEAK;
      if (!gnu_unique && binding == vadeda::STB_GNU_UNIQUE) binding = vadeda::STB_GLOBAL;
      return binding;
    }
  };

 private:
  // One name and version with its symbol.  Slots are kept in the order
  // first entered, so that walking them is fixed whatever the hash index's
  // size, and meets the symbol records about in the order they were made;
  // an erased slot stays, with a zero name key (keys start at 1).
  struct Slot {
    uint32_t name_key;
    uint32_t version_key;
    Symbol *sym;
    bool used() const { return name_key != 0; }
  };
  // One entry of the hash index of versioned names: the slot's name key,
  // so that most probes that miss stop here, and its position in slots_
  // plus one (0: empty).
  struct Bucket {
    uint32_t name_key;
    uint32_t slot;
  };
  // A recorded global of an update's unchanged input whose name the table
  // has not met takes a slot without its name being pooled (most of an
  // update's names are met once and never looked up): such slots are found
  // by name through this index until someone pools the same name, which
  // first gives the slot its key.  `slot` is the position in slots_ plus
  // one; 0 is an empty entry, pooled_slot one whose name was pooled since.
  struct Unpooled {
    uint32_t hash;  // the low half of the pool's hash
    uint32_t slot;
  };
  static constexpr uint32_t unpooled_key = UINT32_MAX;
  static constexpr uint32_t pooled_slot = UINT32_MAX;

  template <int size, bool big_endian>
  Sized_symbol<size> *add_from_object(Object *object, const char *name, Key name_key,
                                      const char *version, Key version_key,
                                      bool is_default_version,
                                      const vadeda::Sym<size, big_endian> &sym,
                                      unsigned int st_shndx, bool is_ordinary,
                                      unsigned int orig_st_shndx);
  template <int size, bool big_endian>
  void define_default_version(Sized_symbol<size> *sym, bool default_is_new, Slot *pdef);
  template <int size, bool big_endian>
  void override(Sized_symbol<size> *tosym, const vadeda::Sym<size, big_endian> &fromsym,
                unsigned int st_shndx, bool is_ordinary, Object *object, const char *version);
  const char *wrap_symbol(const char *name, Key *name_key);
  void make_forwarder(Symbol *from, Symbol *to);
  template <int size>
  Sized_symbol<size> *allocate_symbol();
  template <int size>
  Sized_symbol<size> *allocate_symbol(const char *name, vadeda::STT type, Object *object,
                                      unsigned int shndx, uint64_t value);
  // A new symbol of an input, set from its symbol (null when the back end
  // keeps none for it).
  template <int size, bool big_endian>
  Sized_symbol<size> *new_object_symbol(const char *name, const char *version, Object *object,
                                        const vadeda::Sym<size, big_endian> &sym,
                                        unsigned int st_shndx, bool is_ordinary);
  // Asks the target, once, how big its symbol records are and whether its
  // back end makes them.
  template <int size>
  void learn_symbol_records();
  // Room for the next symbol record, from the last block or a new one.
  unsigned char *next_symbol_record();

  // The table: a name without a version is found by its key alone, a
  // versioned one by open addressing over (name key, version key).  A slot
  // pointer lasts until the next insertion; its position in slots_ lasts.
  Bucket *probe(Key name_key, Key version_key) const;
  Slot *find_slot(Key name_key, Key version_key) const;
  Slot *insert_slot(Key name_key, Key version_key, bool *was_new);
  // Every name the table pools goes through pool_name, so that a slot
  // entered unpooled under the same name gets its key first.
  const char *pool_name(const char *s, size_t len, uint64_t hash, bool copy, Key *pkey) {
    if (unpooled_size_ != 0) note_pooled(s, len, hash);
    return namepool_.add_hashed(s, len, hash, copy, pkey);
  }
  // In an update: keys a slot entered unpooled under s, and marks s pooled.
  void note_pooled(const char *s, size_t len, uint64_t hash);
  const char *pool_name(const char *s, bool copy, Key *pkey) {
    const size_t len = std::strlen(s);
    return pool_name(s, len, Stringpool::string_hash(s, len), copy, pkey);
  }
  size_t unpooled_home(uint64_t hash) const {
    // The times-33 hashes of similar names lie close together: spread
    // (from the low half, which an entry keeps).
    return static_cast<size_t>((static_cast<uint32_t>(hash) * 0x9e3779b97f4a7c15ULL) >> 32) &
           (unpooled_size_ - 1);
  }
  // The entry of the unpooled name s, else the empty one where it would go.
  Unpooled *find_unpooled(const char *s, size_t len, uint64_t hash) const;
  // Pools the name of an unpooled entry's slot (of len characters and
  // the pool's hash) and keys the slot.
  void pool_unpooled(Unpooled *u, size_t len, uint64_t hash);
  static uint64_t filter_hash(uint64_t hash) { return hash * 0xff51afd7ed558ccdULL; }
  uint64_t &filter_word(uint64_t fh) {
    return pooled_filter_[(fh >> 32) & (pooled_filter_.size() - 1)];
  }
  static uint64_t filter_bits(uint64_t fh) { return 1ULL << (fh & 63) | 1ULL << ((fh >> 6) & 63); }
  bool maybe_pooled(uint64_t hash) {
    const uint64_t fh = filter_hash(hash);
    return (filter_word(fh) & filter_bits(fh)) == filter_bits(fh);
  }
  void mark_pooled(uint64_t hash) {
    const uint64_t fh = filter_hash(hash);
    filter_word(fh) |= filter_bits(fh);
  }
  void grow_unpooled(size_t capacity);
  // What a new or resolved symbol adds to the table's lists.
  template <int size>
  [[gnu::always_inline]] void note_added(Sized_symbol<size> *ret, bool was_undefined,
                                         bool was_common, bool is_ordinary, unsigned int st_shndx);
  void erase_slot(Key name_key, Key version_key);
  void grow();

  template <int size, bool big_endian>
  Sized_symbol<size> *define_special_symbol(const char **pname, const char **pversion,
                                            bool only_if_ref, Sized_symbol<size> **poldsym,
                                            bool *resolve_oldsym);
  template <int size>
  Sized_symbol<size> *do_define(const char *name, const char *version, Defined defined,
                                bool only_if_ref, bool force_override, int kind, void *place,
                                uint64_t value, uint64_t symsize, vadeda::STT type,
                                vadeda::STB binding, vadeda::STV visibility,
                                unsigned char nonvis, int extra);
  template <int size>
  bool sized_finalize_symbol(Symbol *sym, const unsigned char *base_entry);
  // Whether the .symtab entry at `entry` says what sym's would, its value
  // aside: section shndx (an output section's), name, binding, type,
  // visibility and size.
  template <int size, bool big_endian>
  static bool entry_holds(const Sized_symbol<size> *sym, const unsigned char *entry,
                          unsigned int shndx, off_t name_offset, vadeda::STB binding);
  // The base entry of sym when it is to be output at `index`, the base
  // gave that index to the same name, and sym is still the definition
  // from an unchanged object that the base's entry describes; else null.
  const unsigned char *kept_base_entry(const Symbol *sym, unsigned int index, int sym_size) const;
  template <int size>
  off_t sized_finalize(off_t off, Stringpool *pool, unsigned int *plocal_symcount);
  // On an update's fast path: the globals the table writes, by base index.
  std::vector<std::pair<unsigned int, Symbol *>> fast_path_order() const;
  template <int size, bool big_endian>
  void sized_write_globals(const Stringpool *sympool, const Stringpool *dynpool,
                           Output_symtab_xindex *symtab_xindex,
                           Output_file *of) const;
  template <int size, bool big_endian>
  void sized_write_symbol(Sized_symbol<size> *sym, typename Sized_symbol<size>::Value_type value,
                          unsigned int shndx, vadeda::STB binding, off_t name_offset,
                          unsigned char *p) const;
  template <int size, bool big_endian>
  void sized_write_section_symbol(const Output_section *os, Output_symtab_xindex *symtab_xindex,
                                  Output_file *of, off_t offset) const;

  unsigned int first_global_index_ = 0;
  off_t offset_ = 0;
  unsigned int output_count_ = 0;
  off_t dynamic_offset_ = 0;
  unsigned int first_dynamic_global_index_ = 0;
  unsigned int dynamic_count_ = 0;
  std::vector<Symbol *> final_symbols_;
  // Each final symbol's name key in the pool finalize added it to, so that
  // writing finds its offset without hashing the name again.
  std::vector<Stringpool::Key> final_name_keys_;
  const Stringpool *final_pool_ = nullptr;
  // Whether each final symbol's value came from its base entry.
  std::vector<unsigned char> final_from_base_;
  Base_globals base_globals_;
  // By base global, whether finalize found its entry in the copy already
  // to be what it would write, and so left its symbol out of the list.
  std::vector<unsigned char> base_left_;
  size_t saw_undefined_ = 0;
  // Whether a regular object defines an indirect function: only then are
  // the symbols walked for the PLT entries of exported ones.
  bool saw_ifunc_definition_ = false;
  std::vector<Slot> slots_;
  size_t table_count_ = 0;
  // By name key, the slot of the name without a version, plus one (0:
  // none): name keys are dense, so no hashing.
  std::vector<uint32_t> unversioned_;
  // Zeroed memory from calloc, so that untouched buckets cost nothing.
  Bucket *table_ = nullptr;
  size_t table_size_ = 0;
  size_t versioned_count_ = 0;
  Stringpool namepool_;
  // Names the constructor expected, reserved in the pool unless an update
  // says otherwise (expect_names).
  unsigned int expected_names_ = 0;
  Unpooled *unpooled_ = nullptr;
  size_t unpooled_size_ = 0;
  size_t unpooled_used_ = 0;   // entries not empty
  size_t unpooled_count_ = 0;  // entries whose slot is still unpooled
  bool unpooled_mapped_ = false;
  // While names go unpooled, a filter of the names in the pool (two bits
  // of one word a name): most recorded names miss it, and so need no
  // look-up in the pool, whose probes for absent names walk long runs.
  std::vector<uint64_t> pooled_filter_;
  std::unordered_map<const Symbol *, Symbol *> forwarders_;
  Garbage_collection *gc_ = nullptr;
  Icf *icf_ = nullptr;
  std::vector<Symbol *> commons_;
  std::vector<Symbol *> tls_commons_;
  std::vector<Symbol *> small_commons_;
  std::vector<Symbol *> large_commons_;
  std::vector<Symbol *> forced_locals_;
  std::vector<Symbol *> target_symbols_;
  std::unordered_map<std::string, std::pair<Object *, std::string>> warnings_;
  // Pooled name to its doubtful definitions, both in the order met, so that
  // the report is the same for the same inputs.
  void add_odr_candidate(const char *name, const Symbol_location &loc);
  std::unordered_map<const char *, size_t> odr_index_;
  std::vector<std::pair<const char *, std::vector<Symbol_location>>> candidate_odr_violations_;
  // Rings of the data symbols of a shared object that share an address.
  template <int size>
  void record_weak_aliases(std::vector<Sized_symbol<size> *> *symbols);
  std::unordered_map<const Symbol *, Symbol *> weak_aliases_;
  std::unordered_map<const Symbol *, Object *> copied_from_;
  const Version_script_info &version_script_;
  // Symbol records live in blocks that are never freed or moved.
  // Mapped with their pages present and zero: every record of a block but
  // the last is used, and a page taken lazily would fault on its first use.
  struct Unmap_block {
    size_t bytes;
    void operator()(unsigned char *p) const;
  };
  std::vector<std::unique_ptr<unsigned char[], Unmap_block>> symbol_blocks_;
  size_t block_used_ = 0;
  size_t block_capacity_ = 0;
  // The bytes of a symbol record (0 until learn_symbol_records), and
  // whether the back end makes its own records.
  size_t symbol_record_size_ = 0;
  bool target_makes_symbols_ = false;
};

// The name demangled when demangling is on, else the name.
std::string demangle(const char *name);

// The section index written for a symbol defined on a segment: absolute,
// except in position-independent output, where the loader would not add
// the load address to an absolute value; there it is the segment's first
// section.
unsigned int segment_symbol_shndx(const Symbol *sym);

}  // namespace mandrel

#endif
