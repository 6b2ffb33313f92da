// The generic 32-bit a.out code: the exec header and its host form, the
// per-file private record, the per-vector back-end record, symbol and
// relocation records, and the a.out linker's tables.  The i386 Linux target
// fills the back-end record and wraps the linker.
#ifndef ZEL_AOUT32_H
#define ZEL_AOUT32_H

#include "libzel-internal.h"
#include "zel-aout.h"
#include "zel-link.h"
#include "zel-reloc-engine.h"

// ---------------------------------------------------------------------------
// The exec header.

struct external_exec {
  zel_byte e_info[4];
  zel_byte e_text[4];
  zel_byte e_data[4];
  zel_byte e_bss[4];
  zel_byte e_syms[4];
  zel_byte e_entry[4];
  zel_byte e_trsize[4];
  zel_byte e_drsize[4];
};
inline constexpr unsigned EXEC_BYTES_SIZE = 32;
static_assert(sizeof(external_exec) == EXEC_BYTES_SIZE);

struct internal_exec {
  int64_t a_info;  // the whole 32-bit info word, unsigned
  zel_vma a_text;
  zel_vma a_data;
  zel_vma a_bss;
  zel_vma a_syms;
  zel_vma a_entry;
  zel_vma a_trsize;
  zel_vma a_drsize;
  zel_vma a_tload;
  zel_vma a_dload;
  unsigned char a_talign;
  unsigned char a_dalign;
  unsigned char a_balign;
  char a_relaxable;
};

// Magic numbers, the low 16 bits of the info word.
inline constexpr unsigned OMAGIC = 0x107;
inline constexpr unsigned OMAGIC_READONLY = 0x10d;
inline constexpr unsigned NMAGIC = 0x108;
inline constexpr unsigned ZMAGIC = 0x10b;
inline constexpr unsigned QMAGIC = 0xcc;
// The info word's flag marking a dynamically linked file.
inline constexpr zel_vma EX_DYNAMIC = 0x80000000;

inline unsigned N_MAGIC(const internal_exec &e) { return static_cast<unsigned>(e.a_info) & 0xffff; }
inline unsigned N_MACHTYPE(const internal_exec &e) {
  return (static_cast<unsigned>(e.a_info) >> 16) & 0xff;
}
inline void N_SET_MAGIC(internal_exec &e, unsigned magic) {
  e.a_info = (e.a_info & ~int64_t{0xffff}) | (magic & 0xffff);
}
inline void N_SET_MACHTYPE(internal_exec &e, unsigned machtype) {
  e.a_info = (e.a_info & ~int64_t{0xff0000}) | ((machtype & 0xff) << 16);
}

enum machine_type {
  M_UNKNOWN = 0,
  M_68010 = 1,
  M_68020 = 2,
  M_SPARC = 3,
  M_NS32032 = 64,
  M_NS32532 = 69,
  M_386 = 100,
  M_ARM = 103,
  M_SPARCLET = 131,
  M_MIPS1 = 151,
  M_MIPS2 = 152,
  M_CRIS = 255
};

// Section indices of the three sections, also the section codes of local
// relocations and the section part of symbol types.
inline constexpr int N_TEXT_INDEX = 4;
inline constexpr int N_DATA_INDEX = 6;
inline constexpr int N_BSS_INDEX = 8;

// ---------------------------------------------------------------------------
// Symbols.

struct external_nlist {
  zel_byte e_strx[4];
  zel_byte e_type[1];
  zel_byte e_other[1];
  zel_byte e_desc[2];
  zel_byte e_value[4];
};
inline constexpr unsigned EXTERNAL_NLIST_SIZE = 12;
static_assert(sizeof(external_nlist) == EXTERNAL_NLIST_SIZE);

// Type bytes.
inline constexpr unsigned N_UNDF = 0x00;
inline constexpr unsigned N_EXT = 0x01;
inline constexpr unsigned N_ABS = 0x02;
inline constexpr unsigned N_TEXT = 0x04;
inline constexpr unsigned N_DATA = 0x06;
inline constexpr unsigned N_BSS = 0x08;
inline constexpr unsigned N_INDR = 0x0a;
inline constexpr unsigned N_FN_SEQ = 0x0c;
inline constexpr unsigned N_WEAKU = 0x0d;
inline constexpr unsigned N_WEAKA = 0x0e;
inline constexpr unsigned N_WEAKT = 0x0f;
inline constexpr unsigned N_WEAKD = 0x10;
inline constexpr unsigned N_WEAKB = 0x11;
inline constexpr unsigned N_COMM = 0x12;
inline constexpr unsigned N_SETA = 0x14;
inline constexpr unsigned N_SETT = 0x16;
inline constexpr unsigned N_SETD = 0x18;
inline constexpr unsigned N_SETB = 0x1a;
inline constexpr unsigned N_SETV = 0x1c;
inline constexpr unsigned N_WARNING = 0x1e;
inline constexpr unsigned N_FN = 0x1f;
inline constexpr unsigned N_TYPE = 0x1e;
inline constexpr unsigned N_STAB = 0xe0;

// The stab codes that this code interprets.
enum __stab_debug_code {
  N_FUN = 0x24,
  N_SLINE = 0x44,
  N_DSLINE = 0x46,
  N_BSLINE = 0x48,
  N_SO = 0x64,
  N_BINCL = 0x82,
  N_SOL = 0x84,
  N_EINCL = 0xa2,
  N_EXCL = 0xc2
};

inline bool aout_is_stab(unsigned type) { return (type & N_STAB) != 0 || type == N_FN; }

// The library symbol of an a.out file.
struct aout_symbol {
  asymbol symbol;
  short desc;
  char other;
  unsigned char type;
};
typedef aout_symbol aout_symbol_type;

// ---------------------------------------------------------------------------
// Relocations.

struct reloc_std_external {
  zel_byte r_address[4];
  zel_byte r_index[3];
  zel_byte r_type[1];
};
inline constexpr unsigned RELOC_STD_SIZE = 8;
static_assert(sizeof(reloc_std_external) == RELOC_STD_SIZE);

struct reloc_ext_external {
  zel_byte r_address[4];
  zel_byte r_index[3];
  zel_byte r_type[1];
  zel_byte r_addend[4];
};
inline constexpr unsigned RELOC_EXT_SIZE = 12;
static_assert(sizeof(reloc_ext_external) == RELOC_EXT_SIZE);

// Rows of the two howto tables.
inline constexpr unsigned AOUT_STD_HOWTO_COUNT = 41;
inline constexpr unsigned AOUT_EXT_HOWTO_COUNT = 27;
extern const reloc_howto_type aout_32_std_howto_table[AOUT_STD_HOWTO_COUNT];
extern const reloc_howto_type aout_32_ext_howto_table[AOUT_EXT_HOWTO_COUNT];
// Extended types that refer to the symbol table even when not external.
inline constexpr unsigned RELOC_BASE10 = 14;
inline constexpr unsigned RELOC_BASE13 = 15;
inline constexpr unsigned RELOC_BASE22 = 16;
inline constexpr unsigned RELOC_SPARC_REV32 = 26;

// ---------------------------------------------------------------------------
// Per-file and per-vector records.

enum aout_subformat { default_format = 0, q_magic_format = 2 };
enum aout_magic { undecided_magic = 0, z_magic = 1, o_magic = 2, n_magic = 3 };

struct aout_link_hash_entry;

struct aoutdata {
  internal_exec *hdr;
  aout_symbol_type *symbols;
  asection *textsec;
  asection *datasec;
  asection *bsssec;
  file_ptr sym_filepos;
  file_ptr str_filepos;
  unsigned reloc_entry_size;
  unsigned symbol_entry_size;
  unsigned long page_size;
  unsigned long segment_size;
  unsigned long zmagic_disk_block_size;
  unsigned exec_bytes_size;
  unsigned vma_adjusted : 1;
  aout_subformat subformat;
  aout_magic magic;
  char *line_buf;
  external_nlist *external_syms;
  zel_size_type external_sym_count;
  char *external_strings;
  zel_size_type external_string_size;
  aout_link_hash_entry **sym_hashes;
  void *dynamic_info;
  zel_vma *local_got_offsets;
};

struct aout_data_struct {
  aoutdata a;
  internal_exec e;
};

inline aoutdata *aout_data(const zel *azel) { return &azel->tdata.aout_data->a; }
inline internal_exec *exec_hdr(const zel *azel) { return azel->tdata.aout_data->a.hdr; }

struct aout_final_link_info;

struct aout_backend_data {
  unsigned char zmagic_mapped_contiguous;
  unsigned char text_includes_header;
  unsigned char entry_is_text_address;
  unsigned char exec_hdr_flags;
  zel_vma default_text_vma;
  bool (*set_sizes)(zel *);
  unsigned char exec_header_not_counted;
  bool (*add_dynamic_symbols)(zel *, zel_link_info *, external_nlist **, zel_size_type *,
                              char **, zel_size_type *);
  bool (*add_one_symbol)(zel_link_info *, zel *, const char *, flagword, asection *, zel_vma,
                         const char *, bool, bool, zel_link_hash_entry **);
  bool (*link_dynamic_object)(zel_link_info *, zel *);
  bool (*write_dynamic_symbol)(zel *, zel_link_info *, aout_link_hash_entry *);
  bool (*check_dynamic_reloc)(zel_link_info *, zel *, asection *, aout_link_hash_entry *, void *,
                              zel_byte *, bool *, zel_vma *);
  bool (*finish_dynamic_link)(zel *, zel_link_info *);
};

inline const aout_backend_data *aout_backend_info(const zel *azel) {
  return static_cast<const aout_backend_data *>(azel->xvec->backend_data);
}

// ---------------------------------------------------------------------------
// The linker's tables.

struct aout_link_hash_entry {
  zel_link_hash_entry root;
  bool written;  // written to the output, or must not be
  int indx;      // output index; -1 not written, -2 written despite stripping
};

struct aout_link_hash_table {
  zel_link_hash_table root;
};

inline aout_link_hash_table *aout_hash_table(zel_link_info *info) {
  return reinterpret_cast<aout_link_hash_table *>(info->hash);
}

// The target's answer to where the relocations and the symbols go.
typedef void (*aout_final_link_callback)(zel *, file_ptr *, file_ptr *, file_ptr *);

// ---------------------------------------------------------------------------
// Operations of the generic code.

void aout_32_swap_exec_header_in(zel *azel, const external_exec *bytes, internal_exec *execp);
void aout_32_swap_exec_header_out(zel *azel, const internal_exec *execp, external_exec *bytes);
const zel_target *aout_32_some_aout_object_p(zel *azel, internal_exec *execp,
                                             const zel_target *(*callback)(zel *));
bool aout_32_mkobject(zel *azel);
bool aout_32_make_sections(zel *azel);
machine_type aout_32_machine_type(zel_architecture arch, unsigned long machine, bool *unknown);
bool aout_32_set_arch_mach(zel *azel, zel_architecture arch, unsigned long machine);
bool aout_32_adjust_sizes_and_vmas(zel *azel);
bool aout_32_new_section_hook(zel *azel, asection *newsect);
// "%s: can not represent section `%s' in a.out object file format", the
// nonrepresentable-section error and false.
bool aout_refuse_section(zel *azel, const asection *sec);
bool aout_32_set_section_contents(zel *azel, asection *section, const void *location,
                                  file_ptr offset, zel_size_type count);
int aout_32_sizeof_headers(zel *azel, zel_link_info *info);
bool aout_32_zel_free_cached_info(zel *azel);

bool aout_get_external_symbols(zel *azel);
bool aout_32_translate_symbol_table(zel *azel, aout_symbol_type *in, const external_nlist *ext,
                                    zel_size_type count, const char *str,
                                    zel_size_type strsize, bool dynamic);
bool aout_32_slurp_symbol_table(zel *azel);
long aout_32_get_symtab_upper_bound(zel *azel);
long aout_32_canonicalize_symtab(zel *azel, asymbol **location);
asymbol *aout_32_make_empty_symbol(zel *azel);
bool aout_32_write_syms(zel *azel);
bool emit_stringtab(zel *azel, zel_strtab_hash *tab);
alent *aout_32_get_lineno(zel *azel, asymbol *symbol);
void aout_32_get_symbol_info(zel *azel, asymbol *symbol, symbol_info *ret);
void aout_32_print_symbol(zel *azel, void *afile, asymbol *symbol, zel_print_symbol_type how);
long aout_32_read_minisymbols(zel *azel, bool dynamic, void **minisymsp, unsigned int *sizep);
asymbol *aout_32_minisymbol_to_symbol(zel *azel, bool dynamic, const void *minisym,
                                      asymbol *sym);
bool aout_32_find_nearest_line(zel *azel, asymbol **symbols, asection *section, zel_vma offset,
                               const char **filename_ptr, const char **functionname_ptr,
                               unsigned int *line_ptr, unsigned int *discriminator_ptr);
// Tables of this many raw symbols or more hand out raw minisymbols.
inline constexpr zel_size_type AOUT_RAW_MINISYMBOLS = 20833;
// The string-table offset that a name written to the output gets.
bool aout_add_to_stringtab(zel *azel, zel_strtab_hash *tab, const char *str, bool copy,
                           zel_size_type *offset);

void aout_32_swap_std_reloc_in(zel *azel, const reloc_std_external *bytes, arelent *cache_ptr,
                               asymbol **symbols, zel_size_type symcount);
void aout_32_swap_ext_reloc_in(zel *azel, const reloc_ext_external *bytes, arelent *cache_ptr,
                               asymbol **symbols, zel_size_type symcount);
void aout_32_swap_std_reloc_out(zel *azel, const arelent *g, reloc_std_external *natptr);
void aout_32_swap_ext_reloc_out(zel *azel, const arelent *g, reloc_ext_external *natptr);
bool aout_32_slurp_reloc_table(zel *azel, asection *asect, asymbol **symbols);
bool aout_32_squirt_out_relocs(zel *azel, asection *section);
long aout_32_get_reloc_upper_bound(zel *azel, asection *asect);
long aout_32_canonicalize_reloc(zel *azel, asection *section, arelent **relptr,
                                asymbol **symbols);
const reloc_howto_type *aout_32_reloc_type_lookup(zel *azel, zel_reloc_code_real_type code);
const reloc_howto_type *aout_32_reloc_name_lookup(zel *azel, const char *r_name);
// Record encoders and the extended record's fields.
void aout_put_std_reloc(zel *azel, reloc_std_external *natptr, zel_vma address,
                        unsigned r_index, bool r_extern, const reloc_howto_type *howto);
void aout_put_ext_reloc(zel *azel, reloc_ext_external *natptr, zel_vma address, unsigned r_index,
                        bool r_extern, unsigned r_type, zel_vma addend);
unsigned aout_ext_reloc_fields(zel *azel, const reloc_ext_external *bytes, bool *r_extern,
                               unsigned *r_index);
// The section of a weak symbol (0x0d to 0x11) by its type.
asection *aout_weak_section(zel *azel, unsigned type);
// The section of a set element (0x14 to 0x1b) by its kind.
asection *aout_set_element_section(zel *azel, unsigned type);
// The standard howto of a record's flag byte, by its fields.
unsigned aout_std_howto_index(zel *azel, const reloc_std_external *bytes, bool *r_extern,
                              unsigned *r_index);

// The linker.
zel_hash_entry *aout_32_link_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                          const char *string);
bool aout_32_link_hash_table_init(aout_link_hash_table *table, zel *azel,
                                  zel_hash_newfunc_type newfunc, unsigned int entsize);
zel_link_hash_table *aout_32_link_hash_table_create(zel *azel);
bool aout_32_link_add_symbols(zel *azel, zel_link_info *info);
bool aout_link_free_symbols(zel *azel);
bool aout_32_final_link(zel *azel, zel_link_info *info, aout_final_link_callback callback);

#endif
