// What the library knows of a link: the link information record that the
// linker fills, the callbacks through which the library reports to it, the
// link hash table (the link's global symbol table) with its entries, the
// generic symbol addition and archive search, the link orders that describe
// an output section's contents and the generic final link.
#ifndef ZEL_LINK_H
#define ZEL_LINK_H

#include <cstring>

#include "zel-base.h"
#include "zel-hash.h"

// The kind of output of a link.
enum output_type { type_pde = 0, type_pie = 1, type_relocatable = 2, type_dll = 3 };

// Which symbols the output keeps.
enum zel_link_rovaz { rovaz_none = 0, rovaz_debugger = 1, rovaz_some = 2, rovaz_all = 3 };

// Which local symbols the output drops.
enum zel_link_discard { discard_sec_merge = 0, discard_none = 1, discard_l = 2, discard_all = 3 };

// How unresolved symbols are reported.
enum report_method {
  RM_NOT_YET_SET = 0,
  RM_IGNORE = 1,
  RM_GENERATE_WARNING = 2,
  RM_GENERATE_ERROR = 3
};

// Which archive definitions may replace a common symbol: none, all but text
// definitions, all but data definitions, or none at all.
enum zel_link_common_skip_ar_symbols {
  zel_link_common_skip_none = 0,
  zel_link_common_skip_text = 1,
  zel_link_common_skip_data = 2,
  zel_link_common_skip_all = 3
};

// Whether common symbols of an ELF output get the ELF common symbol type.
enum zel_link_elf_stt_common { unchanged = 0, elf_stt_common = 1, no_elf_stt_common = 2 };

// What the link knows of a symbol so far.
enum zel_link_hash_type : unsigned char {
  zel_link_hash_new = 0,
  zel_link_hash_undefined = 1,
  zel_link_hash_undefweak = 2,
  zel_link_hash_defined = 3,
  zel_link_hash_defweak = 4,
  zel_link_hash_common = 5,
  zel_link_hash_indirect = 6,
  zel_link_hash_warning = 7
};

enum zel_link_hash_table_type { zel_link_generic_hash_table = 0, zel_link_elf_hash_table = 1 };

// An INPUT_SECTION_FLAGS clause of a script: the flag words as written and
// the masks made from them on first use.
enum section_flag_enum { with_flags, without_flags };

struct flag_info_list {
  section_flag_enum with;
  const char *name;
  bool valid;
  flag_info_list *next;
};

struct flag_info {
  flagword only_with_flags;
  flagword not_with_flags;
  flag_info_list *flag_list;
  bool flags_initialized;
};

// Built by the linker's version-script and dynamic-list parser.
struct zel_elf_version_tree;
struct zel_elf_dynamic_list;

// ---------------------------------------------------------------------------
// The link hash table.

// Where a common symbol is to be allocated.
struct zel_link_hash_common_entry {
  unsigned int alignment_power;
  asection *section;
};

struct zel_link_hash_entry {
  zel_hash_entry root;  // `root.string` is the symbol name
  zel_link_hash_type type;
  unsigned int non_ir_ref : 1;  // referenced from a regular (non-plug-in) object
  unsigned int linker_def : 1;  // defined by the linker itself
  // The arm depends on `type`.  Every arm begins with `next`, the link of the
  // undefined list, so an entry keeps its place there while its type
  // changes; read it as `u.undef.next` whatever the type.
  union {
    struct {  // undefined, undefweak
      zel_link_hash_entry *next;
      zel *azel;  // the file that first referenced the symbol
      asection *section;
    } undef;
    struct {  // defined, defweak
      zel_link_hash_entry *next;
      asection *section;
      zel_vma value;  // offset within `section`
    } def;
    struct {  // indirect, warning
      zel_link_hash_entry *next;
      zel_link_hash_entry *link;  // the entry that this one stands for
      const char *warning;        // warning text, or null
    } i;
    struct {  // common
      zel_link_hash_entry *next;
      zel_link_hash_common_entry *p;
      zel_size_type size;
    } c;
  } u;
};

// The base table; derived tables embed it first.
struct zel_link_hash_table {
  zel_hash_table table;  // entries are link hash entries
  // Entries that became undefined or common, in order of first reference,
  // chained through `u.undef.next`.
  zel_link_hash_entry *undefs;
  zel_link_hash_entry *undefs_tail;
  // Set when any entry is first made common, never cleared (a roll-back of
  // the table may leave it set): while it is clear no entry is common and
  // the walks that allocate commons have nothing to do.
  bool made_common;
  // While above 0, repairs of the undefined list wait for the last
  // `zel_link_end_undef_repairs`, which makes the one that was asked for:
  // a run of script assignments each of which would walk the whole list.
  unsigned int undef_repairs_held;
  bool undef_repair_waiting;
  // Set when a file not of the ELF flavour adds a symbol, never cleared.
  // While it is clear, every section a symbol is defined in belongs to an
  // ELF file or to no file: a section of another file reaches a definition
  // only through a symbol that file added.
  bool non_elf_owner;
  void (*hash_table_free)(zel *output);
  zel_link_hash_table_type type;
};

// The table of the generic linker.
struct generic_link_hash_entry {
  zel_link_hash_entry root;
  bool written;  // already emitted to the output symbol table
  asymbol *sym;  // the input symbol to emit for the entry, or null
};

struct generic_link_hash_table {
  zel_link_hash_table root;
};

// ---------------------------------------------------------------------------
// The link information record and the linker's callbacks.

// A chain of symbol names (the entry symbol and the undefined names after
// it; the roots of section garbage collection).
struct zel_sym_chain {
  zel_sym_chain *next;
  const char *name;
};

// The linker's callbacks, in the order in which the linker fills them.
struct zel_link_callbacks {
  bool (*add_archive_element)(zel_link_info *info, zel *member, const char *name, zel **subszel);
  void (*multiple_definition)(zel_link_info *info, zel_link_hash_entry *h, zel *nzel,
                              asection *nsec, zel_vma nval);
  void (*multiple_common)(zel_link_info *info, zel_link_hash_entry *h, zel *nzel,
                          zel_link_hash_type ntype, zel_vma nsize);
  void (*add_to_set)(zel_link_info *info, zel_link_hash_entry *entry,
                     zel_reloc_code_real_type reloc, zel *azel, asection *sec, zel_vma value);
  void (*constructor)(zel_link_info *info, bool constructor, const char *name, zel *azel,
                      asection *sec, zel_vma value);
  void (*warning)(zel_link_info *info, const char *warning, const char *symbol, zel *azel,
                  asection *section, zel_vma address);
  void (*undefined_symbol)(zel_link_info *info, const char *name, zel *azel, asection *section,
                           zel_vma address, bool is_fatal);
  void (*reloc_overflow)(zel_link_info *info, zel_link_hash_entry *entry, const char *name,
                         const char *reloc_name, zel_vma addend, zel *azel, asection *section,
                         zel_vma address);
  void (*reloc_dangerous)(zel_link_info *info, const char *message, zel *azel, asection *section,
                          zel_vma address);
  void (*unattached_reloc)(zel_link_info *info, const char *name, zel *azel, asection *section,
                           zel_vma address);
  bool (*notice)(zel_link_info *info, zel_link_hash_entry *h, zel_link_hash_entry *inh, zel *azel,
                 asection *section, zel_vma address, flagword flags);
  // Diagnostics in the linker's notation; "%F" does not return.
  void (*einfo)(const char *fmt, ...);
  void (*info)(const char *fmt, ...);
  void (*minfo)(const char *fmt, ...);
  bool (*override_segment_assignment)(zel_link_info *info, zel *azel, asection *current_section,
                                      asection *previous_section, bool new_segment);
};

// The options of one link, filled by the linker before the first input is
// added and read by the library.
struct zel_link_info {
  output_type type;
  zel_link_rovaz rovaz;
  zel_link_discard discard;
  zel_hash_table *keep_hash;  // the names kept under `rovaz_some`
  report_method unresolved_syms_in_objects;
  report_method unresolved_syms_in_shared_libs;
  zel_link_elf_stt_common elf_stt_common;
  zel_link_common_skip_ar_symbols common_skip_ar_symbols;

  bool symbolic;  // bind global symbols locally in a shared library
  bool nocopyreloc;
  bool export_dynamic;
  bool create_default_symver;
  bool notice_all;
  bool lto_plugin_active;
  bool dynamic_data;
  bool keep_memory;
  bool emit_hash;
  bool emit_gnu_hash;
  bool reduce_memory_overheads;
  bool traditional_format;
  bool default_imported_symver;
  bool new_dtags;
  bool allow_undefined_version;
  bool dynamic;  // a dynamic list was given
  bool execstack;
  bool noexecstack;
  bool optimize;
  bool warn_alternate_em;
  bool check_relocs_after_open_input;
  bool nointerp;
  bool gc_sections;
  bool print_gc_sections;  // report each section that collection removes
  bool rovaz_discarded;
  bool emitrelocations;
  bool warn_shared_textrel;
  bool error_textrel;
  bool combreloc;
  bool relro;
  bool no_vyn_generated_unwind_info;  // no unwind entry for ".plt"
  bool call_nop_as_suffix;
  bool pei386_auto_import;
  bool task_link;  // COFF output: global symbols are written as statics too
  // Written by the library: a segment map existed before the library built
  // one.
  bool user_phdrs;

  // The output section that gets a file symbol per input, or null.
  asection *create_object_symbols_section;

  char wrap_char;
  zel_signed_vma stacksize;  // used when above 0
  zel_vma relro_start;
  zel_vma relro_end;
  unsigned int compress_debug;  // lowest bit: compress debugging sections
  zel_byte call_nop_byte;
  signed char dynamic_undefined_weak;
  int extern_protected_data;  // -1: the back end decides
  unsigned int spare_dynamic_tags;
  zel_vma flags;    // DT_FLAGS
  zel_vma flags_1;  // DT_FLAGS_1
  const char *init_function;
  const char *fini_function;

  zel_link_hash_table *hash;
  zel_hash_table *notice_hash;  // string sets, or null
  zel_hash_table *wrap_hash;
  zel *output_zel;
  zel *input_zels;         // chained through each file's `link.next`
  zel **input_zels_tail;   // the last input's link field
  const zel_link_callbacks *callbacks;
  zel_elf_dynamic_list *dynamic_list;
  zel_elf_version_tree *version_info;
  // The symbols whose sections collection keeps (the entry symbol first).
  zel_sym_chain *gc_sym_list;

  // Relaxation: -1 not decided, 0 asked with --relax, 2 refused with
  // --no-relax.
  int disable_target_specific_optimizations;
  unsigned int relax_pass;
  char path_separator;

  // Set by the linker's ELF emulations.
  bool allow_multiple_definition;
  bool no_reloc_overflow_check;
  bool bndplt;
  unsigned int eh_frame_hdr_type;  // 0 none, 1 DWARF-2 lookup table, 2 compact table
};

inline bool zel_link_relocatable(const zel_link_info *info) {
  return info->type == type_relocatable;
}
inline bool zel_link_pic(const zel_link_info *info) {
  return info->type == type_pie || info->type == type_dll;
}
inline bool zel_link_executable(const zel_link_info *info) {
  return info->type == type_pde || info->type == type_pie;
}

// ---------------------------------------------------------------------------
// Link orders.

enum zel_link_order_type {
  zel_undefined_link_order = 0,
  zel_indirect_link_order = 1,
  zel_data_link_order = 2,
  zel_section_reloc_link_order = 3,
  zel_symbol_reloc_link_order = 4
};

struct zel_link_order_reloc {
  zel_reloc_code_real_type reloc;
  union {
    asection *section;  // section relocation: the output section
    const char *name;   // symbol relocation: the symbol's name
  } u;
  zel_vma addend;
};

struct zel_link_order {
  zel_link_order *next;  // next piece of the same output section
  zel_link_order_type type;
  // An indirect order may carry the alignment padding just before its
  // section: `pad_size` bytes of `u.indirect.pad_fill` ending at `offset`,
  // written where a data order of their own would have been, just before
  // this order is run (a link has such a padding before nearly every
  // input section).  0: none.
  unsigned int pad_size;
  zel_vma offset;  // position in the output section, in target address units
  zel_size_type size;
  union {
    struct {
      asection *section;  // the input section
      zel_byte pad_fill;
    } indirect;
    struct {
      unsigned int size;  // pattern length; 0 takes the architecture's fill
      zel_byte *contents;
    } data;
    struct {
      zel_link_order_reloc *p;
    } reloc;
  } u;
};

// ---------------------------------------------------------------------------
// The link hash table: creation, lookup, the undefined list and traversal.

bool _zel_link_hash_table_init(zel_link_hash_table *table, zel *azel,
                               zel_hash_newfunc_type newfunc, unsigned int entsize);
zel_link_hash_table *_zel_generic_link_hash_table_create(zel *azel);
void _zel_generic_link_hash_table_free(zel *output);
// The link entry's constructor, inline so that the constructors built on
// it (every global of a link passes through them) make their entries in
// one call.
inline zel_hash_entry *_zel_link_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                              const char *) {
  if (entry == nullptr) {
    entry = static_cast<zel_hash_entry *>(zel_hash_allocate(table, sizeof(zel_link_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  // The base entry needs nothing of `zel_hash_newfunc`, which only allocates.
  zel_link_hash_entry *const h = reinterpret_cast<zel_link_hash_entry *>(entry);
  h->type = zel_link_hash_new;
  h->non_ir_ref = 0;
  h->linker_def = 0;
  std::memset(&h->u, 0, sizeof h->u);
  return entry;
}
zel_hash_entry *_zel_generic_link_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                               const char *string);
zel_link_hash_entry *zel_link_hash_lookup(zel_link_hash_table *table, const char *string,
                                          bool create, bool copy, bool follow);
// The same for a caller that has the string's hash.
zel_link_hash_entry *zel_link_hash_lookup_hashed(zel_link_hash_table *table, const char *string,
                                                 unsigned long hash, bool create, bool copy,
                                                 bool follow);
zel_link_hash_entry *zel_wrapped_link_hash_lookup(zel *azel, zel_link_info *info,
                                                  const char *string, bool create, bool copy,
                                                  bool follow);
zel_link_hash_entry *unwrap_hash_lookup(zel_link_info *info, zel *input, zel_link_hash_entry *h);
void zel_link_hash_traverse(zel_link_hash_table *table,
                            bool (*func)(zel_link_hash_entry *entry, void *data), void *data);
// The same entries for a walk whose order cannot show in the output (each
// callback reads or changes only the entry it is given): in the order the
// entries lie in memory.
void zel_link_hash_traverse_unordered(zel_link_hash_table *table,
                                      bool (*func)(zel_link_hash_entry *entry, void *data),
                                      void *data);
// As `zel_hash_traverse_selected`: the entries `select` picks, in the
// order of `zel_link_hash_traverse`.
void zel_link_hash_traverse_selected(zel_link_hash_table *table,
                                     bool (*select)(zel_link_hash_entry *entry, void *data),
                                     bool (*func)(zel_link_hash_entry *entry, void *data),
                                     void *data);
// As `zel_hash_traverse_selected_among`, in the order of
// `zel_link_hash_traverse`.
void zel_link_hash_traverse_selected_among(zel_link_hash_table *table,
                                           const std::vector<zel_link_hash_entry *> &candidates,
                                           bool (*select)(zel_link_hash_entry *entry, void *data),
                                           bool (*func)(zel_link_hash_entry *entry, void *data),
                                           void *data);
// As `zel_hash_traverse_partly_ordered`: every entry, those `in_order`
// picks in the order of `zel_link_hash_traverse`.
void zel_link_hash_traverse_partly_ordered(zel_link_hash_table *table,
                                           bool (*in_order)(zel_link_hash_entry *entry,
                                                            void *data),
                                           bool (*func)(zel_link_hash_entry *entry, void *data),
                                           void *data);
void zel_link_add_undef(zel_link_hash_table *table, zel_link_hash_entry *h);
void zel_link_repair_undef_list(zel_link_hash_table *table);
// Hold repairs of the undefined list over a run of changes that no walk of
// the list comes between, and make the one repair asked for at the end.
void zel_link_hold_undef_repairs(zel_link_hash_table *table);
void zel_link_end_undef_repairs(zel_link_hash_table *table);

// The entry a walk over the table gives for one of its hash entries: a
// warning entry stands for the entry it wraps.
inline zel_link_hash_entry *zel_link_walk_entry(zel_hash_entry *entry) {
  zel_link_hash_entry *const h = reinterpret_cast<zel_link_hash_entry *>(entry);
  return h->type == zel_link_hash_warning ? h->u.i.link : h;
}

// Whether the entry was referenced: on the undefined list, its tail, or
// marked by pointing `next` at itself.
inline bool zel_link_hash_referenced(const zel_link_hash_table *table,
                                     const zel_link_hash_entry *h) {
  return h->u.undef.next != nullptr || table->undefs_tail == h;
}

// ---------------------------------------------------------------------------
// Generic symbol addition and archive search.

bool _zel_generic_link_add_one_symbol(zel_link_info *info, zel *azel, const char *name,
                                      flagword flags, asection *section, zel_vma value,
                                      const char *string, bool copy, bool collect,
                                      zel_link_hash_entry **hashp);
// Adds `name` as an indirect symbol standing for `string`, whose entry
// (the one a lookup of it, wrapping included, gives) is `target`.
bool _zel_generic_link_add_indirect(zel_link_info *info, zel *azel, const char *name,
                                    const char *string, zel_link_hash_entry *target, bool collect,
                                    zel_link_hash_entry **hashp);
bool _zel_generic_link_add_symbols(zel *azel, zel_link_info *info);
bool _zel_generic_link_add_symbols_collect(zel *azel, zel_link_info *info);
bool zel_generic_link_read_symbols(zel *azel);

// Decides about one archive member, adding its symbols when it is needed.
typedef bool (*zel_archive_check_fn)(zel *member, zel_link_info *info, zel_link_hash_entry *h,
                                     const char *name, bool *needed);
bool _zel_generic_link_add_archive_symbols(zel *azel, zel_link_info *info,
                                           zel_archive_check_fn checkfn);
bool generic_link_check_archive_element_no_collect(zel *member, zel_link_info *info,
                                                   zel_link_hash_entry *h, const char *name,
                                                   bool *needed);
bool generic_link_check_archive_element_collect(zel *member, zel_link_info *info,
                                                zel_link_hash_entry *h, const char *name,
                                                bool *needed);
void _zel_generic_link_just_syms(asection *sec, zel_link_info *info);
void _zel_generic_copy_link_hash_symbol_type(zel *azel, zel_link_hash_entry *dest,
                                             zel_link_hash_entry *src);
bool zel_link_check_relocs(zel *azel, zel_link_info *info);
bool _zel_generic_link_check_relocs(zel *azel, zel_link_info *info);

// ---------------------------------------------------------------------------
// Link orders and the generic final link.

// The traversal record of `_zel_generic_link_write_global_symbol`.
struct generic_write_global_symbol_info {
  zel_link_info *info;
  zel *output_zel;
  std::size_t *psymalloc;  // allocated slots of the output symbol array
  bool failed;
};

zel_link_order *zel_new_link_order(zel *azel, asection *section);
bool _zel_default_link_order(zel *azel, zel_link_info *info, asection *sec,
                             zel_link_order *link_order);
bool default_indirect_link_order(zel *output_zel, zel_link_info *info, asection *output_section,
                                 zel_link_order *link_order, bool generic_linker);
bool default_data_link_order(zel *azel, zel_link_info *info, asection *sec,
                             zel_link_order *link_order);
// Writes the padding an indirect order carries, if any, as a data order of
// its own would have been written.
bool _zel_link_order_padding(zel *azel, zel_link_info *info, asection *sec,
                             const zel_link_order *link_order);
// Gives each padding carried by an indirect order of `sec` a data order of
// its own again, before the order that carried it, for walks that move
// the input sections and not the paddings.
bool _zel_link_order_detach_padding(zel *azel, asection *sec);
bool _zel_generic_reloc_link_order(zel *azel, zel_link_info *info, asection *sec,
                                   zel_link_order *link_order);
bool _zel_generic_final_link(zel *azel, zel_link_info *info);
bool _zel_generic_link_output_symbols(zel *output_zel, zel *input_zel, zel_link_info *info,
                                      std::size_t *psymalloc);
bool _zel_generic_link_write_global_symbol(zel_link_hash_entry *h, void *data);
void set_symbol_from_hash(asymbol *sym, zel_link_hash_entry *h);
bool generic_add_output_symbol(zel *output_zel, std::size_t *psymalloc, asymbol *sym);
unsigned int _zel_count_link_order_relocs(const zel_link_order *link_order);
bool _zel_generic_link_split_section(zel *azel, asection *sec);

// ---------------------------------------------------------------------------
// Relocated section contents without a link.

// The contents of `sec` with its relocations applied as a debugger sees
// them; into `outbuf`, or a host allocation the caller frees when `outbuf`
// is null.  `symbol_table` null reads the file's symbols.
zel_byte *zel_simple_get_relocated_section_contents(zel *azel, asection *sec, zel_byte *outbuf,
                                                    asymbol **symbol_table);

#endif
