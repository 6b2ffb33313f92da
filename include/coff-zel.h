// PE/COFF records in host form, the per-file and per-section data of COFF
// files, the COFF back-end record, and the library's COFF interface for code
// outside it (the dumper, the symbol lister, the copier).
#ifndef COFF_ZEL_H
#define COFF_ZEL_H

#include "zel.h"

// Storage classes.
inline constexpr int C_NULL = 0;
inline constexpr int C_AUTO = 1;
inline constexpr int C_EXT = 2;
inline constexpr int C_STAT = 3;
inline constexpr int C_REG = 4;
inline constexpr int C_LABEL = 6;
inline constexpr int C_STRTAG = 10;
inline constexpr int C_UNTAG = 12;
inline constexpr int C_ENTAG = 15;
inline constexpr int C_USTATIC = 14;
inline constexpr int C_ULABEL = 20;
inline constexpr int C_SYSTEM = 23;
inline constexpr int C_BLOCK = 100;
inline constexpr int C_FCN = 101;
inline constexpr int C_FILE = 103;
inline constexpr int C_SECTION = 104;
inline constexpr int C_NT_WEAK = 105;
inline constexpr int C_HIDDEN = 106;
inline constexpr int C_LEAFSTAT = 113;
inline constexpr int C_WEAKEXT = 127;
inline constexpr int C_EFCN = 255;
inline constexpr int C_LINE = 104;  // same number as C_SECTION; only named for the type column

// Section numbers.
inline constexpr int N_UNDEF = 0;
inline constexpr int N_ABS = -1;
inline constexpr int N_DEBUG = -2;

// Library section flags that only COFF uses.
inline constexpr flagword SEC_COFF_SHARED_LIBRARY = 0x4000000;
inline constexpr flagword SEC_COFF_SHARED = SHARED;
inline constexpr flagword SEC_COFF_NOREAD = COFF_NOREAD;

// PE section characteristics.
inline constexpr unsigned long IMAGE_SCN_CNT_CODE = 0x20;
inline constexpr unsigned long IMAGE_SCN_CNT_INITIALIZED_DATA = 0x40;
inline constexpr unsigned long IMAGE_SCN_CNT_UNINITIALIZED_DATA = 0x80;
inline constexpr unsigned long IMAGE_SCN_LNK_INFO = 0x200;
inline constexpr unsigned long IMAGE_SCN_LNK_REMOVE = 0x800;
inline constexpr unsigned long IMAGE_SCN_LNK_COMDAT = 0x1000;
inline constexpr unsigned long IMAGE_SCN_LNK_NRELOC_OVFL = 0x1000000;
inline constexpr unsigned long IMAGE_SCN_MEM_DISCARDABLE = 0x2000000;
inline constexpr unsigned long IMAGE_SCN_MEM_SHARED = 0x10000000;
inline constexpr unsigned long IMAGE_SCN_MEM_EXECUTE = 0x20000000;
inline constexpr unsigned long IMAGE_SCN_MEM_READ = 0x40000000;
inline constexpr unsigned long IMAGE_SCN_MEM_WRITE = 0x80000000;

// The COMDAT selection of an associative section: kept or dropped with
// the section its auxiliary entry names.
inline constexpr unsigned IMAGE_COMDAT_SELECT_ASSOCIATIVE = 5;

inline constexpr int IMAGE_NUMBEROF_DIRECTORY_ENTRIES = 16;
inline constexpr int PE_DEBUG_DATA = 6;
inline constexpr unsigned PE_IMAGE_DEBUG_TYPE_CODEVIEW = 2;
inline constexpr unsigned CVINFO_PDB70_CVSIGNATURE = 0x53445352;
inline constexpr unsigned CVINFO_PDB20_CVSIGNATURE = 0x3031424e;

// ---------------------------------------------------------------------------
// Host forms of the records.

struct internal_extra_pe_filehdr {
  unsigned short e_magic, e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc, e_ss, e_sp,
      e_csum, e_ip, e_cs, e_lfarlc, e_ovno, e_res[4], e_oemid, e_oeminfo, e_res2[10];
  zel_vma e_lfanew;
  unsigned long dos_message[16];
  zel_vma nt_signature;
};

struct internal_filehdr {
  internal_extra_pe_filehdr pe;
  unsigned short f_magic;
  unsigned int f_nscns;
  int64_t f_timdat;
  zel_vma f_symptr;
  int64_t f_nsyms;
  unsigned short f_opthdr;
  unsigned short f_flags;
  unsigned short f_target_id;
};

struct IMAGE_DATA_DIRECTORY {
  zel_vma VirtualAddress;
  int64_t Size;
};

struct internal_extra_pe_aouthdr {
  short Magic;
  char MajorLinkerVersion;
  char MinorLinkerVersion;
  int64_t SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData;
  zel_vma AddressOfEntryPoint, BaseOfCode, BaseOfData, ImageBase, SectionAlignment, FileAlignment;
  short MajorOperatingSystemVersion, MinorOperatingSystemVersion, MajorImageVersion,
      MinorImageVersion, MajorSubsystemVersion, MinorSubsystemVersion;
  int64_t Reserved1, SizeOfImage, SizeOfHeaders, CheckSum;
  short Subsystem;
  unsigned short DllCharacteristics;
  zel_vma SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit;
  int64_t LoaderFlags, NumberOfRvaAndSizes;
  IMAGE_DATA_DIRECTORY DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
};

struct internal_aouthdr {
  short magic;
  short vstamp;
  zel_vma tsize, dsize, bsize, entry, text_start, data_start;
  internal_extra_pe_aouthdr pe;
};

struct internal_scnhdr {
  char s_name[8];
  zel_vma s_paddr, s_vaddr, s_size, s_scnptr, s_relptr, s_lnnoptr;
  zel_uint64_t s_nreloc, s_nlnno;
  int64_t s_flags;
  int64_t s_align;
  unsigned char s_page;
};

struct combined_entry_type;

struct internal_syment {
  union {
    char _n_name[8];
    struct {
      uintptr_t _n_zeroes;
      uintptr_t _n_offset;  // string-table offset, or a name pointer once normalized
    } _n_n;
  } _n;
  zel_vma n_value;
  int n_scnum;
  unsigned short n_flags;
  unsigned short n_type;
  unsigned char n_sclass;
  unsigned char n_numaux;
};

union internal_auxent {
  struct {
    union {
      long l;
      combined_entry_type *p;
    } x_tagndx;
    union {
      struct {
        unsigned short x_lnno;
        unsigned short x_size;
      } x_lnsz;
      long x_fsize;
    } x_misc;
    union {
      struct {
        zel_signed_vma x_lnnoptr;
        union {
          long l;
          combined_entry_type *p;
        } x_endndx;
      } x_fcn;
      struct {
        unsigned short x_dimen[4];
      } x_ary;
    } x_fcnary;
    unsigned short x_tvndx;
  } x_sym;
  union {
    char x_fname[20];
    struct {
      long x_zeroes;
      long x_offset;
    } x_n;
  } x_file;
  struct {
    long x_scnlen;
    unsigned short x_nreloc;
    unsigned short x_nlinno;
    unsigned long x_checksum;
    unsigned short x_associated;
    unsigned char x_comdat;
  } x_scn;
};

struct internal_lineno {
  union {
    int64_t l_symndx;
    int64_t l_paddr;
  } l_addr;
  zel_uint64_t l_lnno;
};

struct internal_reloc {
  zel_vma r_vaddr;
  int64_t r_symndx;
  unsigned short r_type;
  unsigned char r_size;
  unsigned char r_extern;
  unsigned long r_offset;
};

struct internal_IMAGE_DEBUG_DIRECTORY {
  zel_uint64_t Characteristics, TimeDateStamp;
  unsigned short MajorVersion, MinorVersion;
  zel_uint64_t Type, SizeOfData, AddressOfRawData, PointerToRawData;
};

struct CODEVIEW_INFO {
  zel_uint64_t CVSignature;
  unsigned char Signature[16];
  unsigned int SignatureLength;
  zel_uint64_t Age;
};

// ---------------------------------------------------------------------------
// The normalized symbol table and the generic symbols built from it.

struct combined_entry_type {
  unsigned int offset;
  unsigned int fix_value : 1;
  unsigned int fix_tag : 1;
  unsigned int fix_end : 1;
  unsigned int fix_scnlen : 1;
  unsigned int fix_line : 1;
  union {
    internal_auxent auxent;
    internal_syment syment;
  } u;
  bool is_sym;
};

struct lineno_cache_entry {
  unsigned int line_number;
  union {
    asymbol *sym;
    zel_vma offset;
  } u;
};

struct coff_symbol_type {
  asymbol symbol;  // first, so that the two pointers convert
  combined_entry_type *native;
  alent *lineno;
  bool done_lineno;
};

enum coff_symbol_classification {
  COFF_SYMBOL_GLOBAL = 0,
  COFF_SYMBOL_COMMON = 1,
  COFF_SYMBOL_UNDEFINED = 2,
  COFF_SYMBOL_LOCAL = 3,
  COFF_SYMBOL_PE_SECTION = 4
};

struct coff_comdat_info {
  const char *name;
  long symbol;
};

struct pei_section_tdata {
  zel_size_type virt_size;
  long pe_flags;
};

struct coff_section_tdata {
  internal_reloc *relocs;
  bool keep_relocs;
  zel_byte *contents;
  bool keep_contents;
  zel_vma offset;  // nearest-line cache
  unsigned int i;
  const char *function;
  coff_comdat_info *comdat;
  // The section number of the section that an associative COMDAT section
  // follows (kept or dropped with it); 0 for none.
  int associated;
  int line_base;
  void *stab_info;
  pei_section_tdata *tdata;
};

inline coff_section_tdata *coff_section_data(const asection *sec) {
  return static_cast<coff_section_tdata *>(sec->used_by_zel);
}
inline pei_section_tdata *pei_section_data(const asection *sec) {
  coff_section_tdata *const data = coff_section_data(sec);
  return data != nullptr ? data->tdata : nullptr;
}

struct coff_tdata {
  coff_symbol_type *symbols;
  unsigned int *conversion_table;
  int conv_table_size;
  file_ptr sym_filepos;
  combined_entry_type *raw_syments;
  unsigned long raw_syment_count;
  unsigned long relocbase;
  unsigned int local_n_btmask, local_n_btshft, local_n_tmask, local_n_tshift;
  unsigned int local_symesz, local_auxesz, local_linesz;
  zel_byte *external_syms;
  bool keep_syms;
  char *strings;
  zel_size_type strings_len;
  bool keep_strings;
  // The raw symbols and strings live in the file's in-memory block (a short
  // import member's) and go with it.
  bool tables_in_block;
  bool strings_written;
  int pe;
  void *sym_hashes;
  zel_link_info *link_info;
  void *line_info;
  void *dwarf2_find_line_info;
  long timestamp;
  // The ".debug" section contents, read once for names kept there.
  char *debug_section_data;
  zel_size_type debug_section_size;
  // Long section names came from the string table of this file.
  bool long_section_names;
  // The sections of the file by target index, made on first use.
  asection **sections_by_index;
  unsigned int sections_by_index_count;
  unsigned int sections_by_index_sections;  // the file's section count when it was made
  // The raw symbol indices of each section number (1 up), in table order,
  // made once for the COMDAT scans of all sections: the symbols of section
  // n are symbols_of_section[section_symbol_start[n - 1] ... [n]).
  unsigned int *section_symbol_start;
  unsigned int *symbols_of_section;
  unsigned int section_symbol_sections;
};

struct pe_build_id {
  bool (*after_write_object_contents)(zel *);
  const char *style;
  asection *sec;
};

struct pe_tdata {
  coff_tdata coff;
  internal_extra_pe_aouthdr pe_opthdr;
  int dll;
  int has_reloc_section;
  int dont_rovaz_reloc;
  int insert_timestamp;
  bool (*in_reloc_p)(zel *, const reloc_howto_type *);
  flagword real_flags;
  pe_build_id build_id;
};

inline coff_tdata *coff_data(const zel *azel) { return azel->tdata.coff_obj_data; }
inline pe_tdata *pe_data(const zel *azel) { return azel->tdata.pe_obj_data; }
inline coff_symbol_type *coff_symbol_from(asymbol *sym) {
  return reinterpret_cast<coff_symbol_type *>(sym);
}

// True when the symbol's file is of the COFF family and has its format data.
bool zel_family_coff(const zel *azel);

// The default of a PE weak external, when this file defines it, else null.
asymbol *zel_coff_weak_external_default(zel *azel, asymbol *sym);

// True when the symbol is a PE weak external whose default index names no
// symbol record (past the table, an auxiliary record or its own); *index
// gets the index.
bool zel_coff_weak_external_damaged(zel *azel, asymbol *sym, long *index);

// ---------------------------------------------------------------------------
// The COFF back-end record.

// The COFF linker's records (zel/cofflink.h).
struct coff_link_hash_entry;
struct coff_final_link_info;

struct zel_coff_backend_data {
  void (*_zel_coff_swap_aux_in)(zel *, const void *, int, int, int, int, void *);
  void (*_zel_coff_swap_sym_in)(zel *, const void *, void *);
  void (*_zel_coff_swap_lineno_in)(zel *, const void *, void *);
  unsigned int (*_zel_coff_swap_aux_out)(zel *, void *, int, int, int, int, void *);
  unsigned int (*_zel_coff_swap_sym_out)(zel *, void *, void *);
  unsigned int (*_zel_coff_swap_lineno_out)(zel *, void *, void *);
  unsigned int (*_zel_coff_swap_reloc_out)(zel *, void *, void *);
  unsigned int (*_zel_coff_swap_filehdr_out)(zel *, void *, void *);
  unsigned int (*_zel_coff_swap_aouthdr_out)(zel *, void *, void *);
  unsigned int (*_zel_coff_swap_scnhdr_out)(zel *, void *, void *);
  unsigned int _zel_filhsz;
  unsigned int _zel_aoutsz;
  unsigned int _zel_scnhsz;
  unsigned int _zel_symesz;
  unsigned int _zel_auxesz;
  unsigned int _zel_relsz;
  unsigned int _zel_linesz;
  unsigned int _zel_filnmlen;
  bool _zel_coff_long_filenames;
  bool *_zel_coff_long_section_names;  // the vector's process-wide switch
  bool (*_zel_coff_set_long_section_names)(zel *, int);
  unsigned int _zel_coff_default_section_alignment_power;
  bool _zel_coff_force_symnames_in_strings;
  unsigned int _zel_coff_debug_string_prefix_length;
  unsigned int _zel_coff_max_nscns;
  void (*_zel_coff_swap_filehdr_in)(zel *, const void *, void *);
  void (*_zel_coff_swap_aouthdr_in)(zel *, const void *, void *);
  void (*_zel_coff_swap_scnhdr_in)(zel *, const void *, void *);
  void (*_zel_coff_swap_reloc_in)(zel *, const void *, void *);
  bool (*_zel_coff_bad_format_hook)(zel *, void *);
  bool (*_zel_coff_set_arch_mach_hook)(zel *, void *);
  void *(*_zel_coff_mkobject_hook)(zel *, void *, void *);
  bool (*_zel_styp_to_sec_flags_hook)(zel *, void *, const char *, asection *, flagword *);
  void (*_zel_set_alignment_hook)(zel *, asection *, void *);
  bool (*_zel_coff_slurp_symbol_table)(zel *);
  bool (*_zel_coff_symname_in_debug)(zel *, internal_syment *);
  bool (*_zel_coff_pointerize_aux_hook)(zel *, combined_entry_type *, combined_entry_type *,
                                        unsigned int, combined_entry_type *);
  bool (*_zel_coff_print_aux)(zel *, FILE *, combined_entry_type *, combined_entry_type *,
                              combined_entry_type *, unsigned int);
  enum coff_symbol_classification (*_zel_coff_classify_symbol)(zel *, internal_syment *);
  bool (*_zel_coff_compute_section_file_positions)(zel *);
  bool (*_zel_coff_print_pdata)(zel *, void *);
  // The linker's hooks.
  bool (*_zel_coff_start_final_link)(zel *, zel_link_info *);
  bool (*_zel_coff_relocate_section)(zel *output, zel_link_info *, zel *input, asection *,
                                     zel_byte *contents, internal_reloc *, internal_syment *,
                                     asection **);
  const reloc_howto_type *(*_zel_coff_rtype_to_howto)(zel *, asection *, internal_reloc *,
                                                      coff_link_hash_entry *, internal_syment *,
                                                      zel_vma *addend);
  bool (*_zel_coff_adjust_symndx)(zel *output, zel_link_info *, zel *input, asection *,
                                  internal_reloc *, bool *adjusted);
  bool (*_zel_coff_link_add_one_symbol)(zel_link_info *, zel *, const char *name, flagword,
                                        asection *, zel_vma value, const char *string, bool copy,
                                        bool collect, zel_link_hash_entry **);
  bool (*_zel_coff_link_output_has_begun)(zel *, coff_final_link_info *);
  bool (*_zel_coff_final_link_postscript)(zel *, coff_final_link_info *);
  int (*_zel_coff_reloc16_estimate)(zel *, asection *, arelent *, unsigned int, zel_link_info *);
  void (*_zel_coff_reloc16_extra_cases)(zel *, zel_link_info *, zel_link_order *, arelent *,
                                        zel_byte *, unsigned int *, unsigned int *);
};

inline const zel_coff_backend_data *coff_backend_info(const zel *azel) {
  return static_cast<const zel_coff_backend_data *>(azel->xvec->backend_data);
}

// ---------------------------------------------------------------------------
// Generic COFF code.

const zel_target *coff_real_object_p(zel *azel, unsigned nscns, internal_filehdr *internal_f,
                                     internal_aouthdr *internal_a);
bool _zel_coff_get_external_symbols(zel *azel);
const char *_zel_coff_read_string_table(zel *azel);
const char *_zel_coff_internal_syment_name(zel *azel, const internal_syment *sym, char *buf);
combined_entry_type *coff_get_normalized_symtab(zel *azel);
bool _zel_coff_free_symbols(zel *azel);
long coff_get_symtab_upper_bound(zel *azel);
long coff_canonicalize_symtab(zel *azel, asymbol **alocation);
long coff_get_reloc_upper_bound(zel *azel, asection *asect);
internal_reloc *_zel_coff_read_internal_relocs(zel *azel, asection *sec, bool cache,
                                               zel_byte *external_relocs, bool require_internal,
                                               internal_reloc *internal_relocs);
asymbol *coff_make_empty_symbol(zel *azel);
asymbol *coff_zel_make_debug_symbol(zel *azel, void *ptr, unsigned long sz);
void coff_get_symbol_info(zel *azel, asymbol *symbol, symbol_info *ret);
alent *coff_get_lineno(zel *azel, asymbol *symbol);
bool _zel_coff_is_local_label_name(zel *azel, const char *name);
int coff_sizeof_headers(zel *azel, zel_link_info *info);
asection *coff_section_from_zel_index(zel *azel, int section_index);
void coff_print_symbol(zel *azel, void *filep, asymbol *symbol, zel_print_symbol_type how);
bool coff_find_nearest_line(zel *azel, asymbol **symbols, asection *section, zel_vma offset,
                            const char **filename_ptr, const char **functionname_ptr,
                            unsigned int *line_ptr, unsigned int *discriminator_ptr);
bool coff_find_inliner_info(zel *azel, const char **filename_ptr, const char **functionname_ptr,
                            unsigned int *line_ptr);

// Writing.
bool coff_renumber_symbols(zel *zel_ptr, int *first_undef);
void coff_mangle_symbols(zel *zel_ptr);
int coff_count_linenumbers(zel *azel);
bool coff_write_symbols(zel *azel);
bool coff_write_linenumbers(zel *azel);
bool zel_coff_set_symbol_class(zel *azel, asymbol *symbol, unsigned int symbol_class);

// The COFF form of a symbol, for code outside the library.
bool zel_coff_get_syment(zel *azel, asymbol *symbol, internal_syment *psyment);
bool zel_coff_get_auxent(zel *azel, asymbol *symbol, int indx, internal_auxent *pauxent);
// The COMDAT record of a section read from a COFF file, or null.
const coff_comdat_info *zel_coff_get_comdat_section(zel *azel, asection *sec);
// Whether a section of a COFF file belongs to a COMDAT: link-once itself or
// associative to one (through a chain of associations).
bool zel_coff_is_comdat_section(zel *azel, const asection *sec);
// The section that an associative COMDAT section of a COFF file follows,
// or null.
asection *zel_coff_get_associated_section(zel *azel, const asection *sec);
// The long-section-names switch of a COFF file's vector.
bool zel_coff_long_section_names(const zel *azel);
bool zel_coff_set_long_section_names(zel *azel, bool enable);
// Copies the PE optional header record from one PE file to another, and
// gives access to a PE file's record.
internal_extra_pe_aouthdr *zel_pe_opthdr(zel *azel);

// The PE vectors.
extern const zel_target i386_pei_vec;
extern const zel_target x86_64_pei_vec;

#endif
