// Basic scalar types, enumerations and flag words of the object-file library,
// shared by every piece of its public interface.
#ifndef ZEL_BASE_H
#define ZEL_BASE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Addresses and sizes are 64-bit whatever the host or the target.
typedef uint64_t zel_vma;
typedef int64_t zel_signed_vma;
typedef uint64_t zel_size_type;
typedef uint64_t zel_uint64_t;
typedef int64_t zel_int64_t;
typedef unsigned char zel_byte;
typedef bool zel_boolean;
typedef unsigned int flagword;
typedef int64_t file_ptr;
typedef uint64_t ufile_ptr;
typedef unsigned long symindex;

// Types that other parts of the library define; the public records only hold
// pointers to them.
struct zel;
struct zel_target;
struct asection;
struct asymbol;
struct reloc_cache_entry;
typedef reloc_cache_entry arelent;
struct reloc_howto_struct;
typedef reloc_howto_struct reloc_howto_type;
struct zel_arch_info;
typedef zel_arch_info zel_arch_info_type;
struct zel_hash_table;
struct zel_hash_entry;
struct zel_link_info;
struct zel_link_order;
struct zel_link_hash_table;
struct zel_link_hash_entry;
struct zel_window;
struct symbol_info;
struct lineno_cache_entry;
typedef lineno_cache_entry alent;
struct orl;
struct flag_info;
struct objalloc;

// Format-specific data that hangs off an open file.
struct elf_obj_tdata;
struct aout_data_struct;
struct coff_tdata;
struct pe_tdata;
struct srec_data_struct;
struct verilog_data_struct;
struct ihex_data_struct;
struct tekhex_data_struct;
struct plugin_data_struct;

enum zel_format { zel_unknown = 0, zel_object = 1, zel_archive = 2, zel_core = 3 };
// Number of valid `zel_format` values; recogniser tables have this many slots.
inline constexpr unsigned ZEL_FORMAT_COUNT = 4;

enum zel_direction {
  no_direction = 0,
  read_direction = 1,
  write_direction = 2,
  both_direction = 3
};

enum zel_endian { ZEL_ENDIAN_BIG = 0, ZEL_ENDIAN_LITTLE = 1, ZEL_ENDIAN_UNKNOWN = 2 };

enum zel_plugin_format {
  zel_plugin_unknown = 0,
  zel_plugin_yes = 1,
  zel_plugin_no = 2
};

enum zel_flavour {
  zel_target_unknown_flavour = 0,
  zel_target_aout_flavour = 1,
  zel_target_coff_flavour = 2,
  zel_target_ecoff_flavour = 3,
  zel_target_xcoff_flavour = 4,
  zel_target_elf_flavour = 5,
  zel_target_ieee_flavour = 6,
  zel_target_nlm_flavour = 7,
  zel_target_oasys_flavour = 8,
  zel_target_tekhex_flavour = 9,
  zel_target_srec_flavour = 10,
  zel_target_verilog_flavour = 11,
  zel_target_ihex_flavour = 12,
  zel_target_som_flavour = 13,
  zel_target_os9k_flavour = 14,
  zel_target_versados_flavour = 15,
  zel_target_msdos_flavour = 16,
  zel_target_ovax_flavour = 17,
  zel_target_evax_flavour = 18,
  zel_target_mmo_flavour = 19,
  zel_target_mach_o_flavour = 20,
  zel_target_pef_flavour = 21,
  zel_target_pef_xlib_flavour = 22,
  zel_target_sym_flavour = 23
};

enum zel_architecture {
  zel_arch_unknown = 0,
  zel_arch_i386 = 9,
  zel_arch_l1om = 10,
  zel_arch_k1om = 11,
  zel_arch_iamcu = 12,
  zel_arch_plugin = 24
};

// The relocation codes shared with the assembler; the enumeration itself is
// defined with the relocation engine.
enum zel_reloc_code_real : int;
typedef zel_reloc_code_real zel_reloc_code_real_type;

enum zel_print_symbol_type {
  zel_print_symbol_name = 0,
  zel_print_symbol_more = 1,
  zel_print_symbol_all = 2
};

// File flags (`flags` of `zel`, 20 bits).
inline constexpr flagword NO_FLAGS = 0x0;
inline constexpr flagword HAS_RELOC = 0x1;
inline constexpr flagword EXEC_P = 0x2;
inline constexpr flagword HAS_LINENO = 0x4;
inline constexpr flagword HAS_DEBUG = 0x8;
inline constexpr flagword HAS_SYMS = 0x10;
inline constexpr flagword HAS_LOCALS = 0x20;
inline constexpr flagword DYNAMIC = 0x40;
inline constexpr flagword WP_TEXT = 0x80;
inline constexpr flagword D_PAGED = 0x100;
inline constexpr flagword ZEL_IS_RELAXABLE = 0x200;
inline constexpr flagword ZEL_TRADITIONAL_FORMAT = 0x400;
inline constexpr flagword ZEL_IN_MEMORY = 0x800;
inline constexpr flagword ZEL_LINKER_CREATED = 0x1000;
inline constexpr flagword ZEL_DETERMINISTIC_OUTPUT = 0x2000;
inline constexpr flagword ZEL_COMPRESS = 0x4000;
inline constexpr flagword ZEL_DECOMPRESS = 0x8000;
inline constexpr flagword ZEL_PLUGIN = 0x10000;
inline constexpr flagword ZEL_COMPRESS_GABI = 0x20000;
inline constexpr flagword ZEL_CONVERT_ELF_COMMON = 0x40000;
inline constexpr flagword ZEL_USE_ELF_STT_COMMON = 0x80000;
// The bits that the file's flag field holds.
inline constexpr flagword ZEL_FILE_FLAGS_MASK = 0xfffff;
// Flags that survive the reset before each recogniser runs.
inline constexpr flagword ZEL_FLAGS_SAVED =
    ZEL_IN_MEMORY | ZEL_COMPRESS | ZEL_DECOMPRESS | ZEL_PLUGIN | ZEL_COMPRESS_GABI |
    ZEL_CONVERT_ELF_COMMON | ZEL_USE_ELF_STT_COMMON;

// Section flags (`flags` of `asection`).
inline constexpr flagword SEC_NO_FLAGS = 0x0;
inline constexpr flagword ALLOC = 0x1;
inline constexpr flagword LOAD = 0x2;
inline constexpr flagword RELOC = 0x4;
inline constexpr flagword READONLY = 0x8;
inline constexpr flagword CODE = 0x10;
inline constexpr flagword DATA = 0x20;
inline constexpr flagword ROM = 0x40;
inline constexpr flagword CONSTRUCTOR = 0x80;
inline constexpr flagword CONTENTS = 0x100;
inline constexpr flagword NEVER_LOAD = 0x200;
inline constexpr flagword THREAD_LOCAL = 0x400;
inline constexpr flagword IS_COMMON = 0x1000;
inline constexpr flagword DEBUGGING = 0x2000;
inline constexpr flagword IN_MEMORY = 0x4000;
inline constexpr flagword EXCLUDE = 0x8000;
inline constexpr flagword SORT_ENTRIES = 0x10000;
inline constexpr flagword LINK_ONCE = 0x20000;
inline constexpr flagword LINK_DUPLICATES = 0xc0000;
inline constexpr flagword LINK_ONCE_DISCARD = 0x0;
inline constexpr flagword LINK_ONCE_ONE_ONLY = 0x40000;
inline constexpr flagword LINK_ONCE_SAME_SIZE = 0x80000;
inline constexpr flagword LINK_ONCE_SAME_CONTENTS = 0xc0000;
inline constexpr flagword LINKER_CREATED = 0x100000;
inline constexpr flagword KEEP = 0x200000;
inline constexpr flagword SMALL_DATA = 0x400000;
inline constexpr flagword MERGE = 0x800000;
inline constexpr flagword STRINGS = 0x1000000;
inline constexpr flagword GROUP = 0x2000000;
inline constexpr flagword ELF_REVERSE_COPY = 0x4000000;
inline constexpr flagword SHARED = 0x8000000;
inline constexpr flagword ELF_COMPRESS = 0x8000000;
inline constexpr flagword ELF_RENAME = 0x10000000;
inline constexpr flagword COFF_NOREAD = 0x40000000;
inline constexpr flagword NOREAD = 0x80000000;

// Symbol flags (`flags` of `asymbol`).
inline constexpr flagword SYM_NO_FLAGS = 0x0;
inline constexpr flagword SYM_LOCAL = 0x1;
inline constexpr flagword SYM_GLOBAL = 0x2;
inline constexpr flagword SYM_DEBUGGING = 0x4;
inline constexpr flagword SYM_FUNCTION = 0x8;
inline constexpr flagword SYM_KEEP = 0x20;
inline constexpr flagword SYM_ELF_COMMON = 0x40;
inline constexpr flagword SYM_WEAK = 0x80;
inline constexpr flagword SYM_SECTION_SYM = 0x100;
inline constexpr flagword SYM_OLD_COMMON = 0x200;
inline constexpr flagword SYM_NOT_AT_END = 0x400;
inline constexpr flagword SYM_CONSTRUCTOR = 0x800;
inline constexpr flagword SYM_WARNING = 0x1000;
inline constexpr flagword SYM_INDIRECT = 0x2000;
inline constexpr flagword SYM_FILE = 0x4000;
inline constexpr flagword SYM_DYNAMIC = 0x8000;
inline constexpr flagword SYM_OBJECT = 0x10000;
inline constexpr flagword SYM_THREAD_LOCAL = 0x40000;
inline constexpr flagword SYM_RELC = 0x80000;
inline constexpr flagword SYM_SRELC = 0x100000;
inline constexpr flagword SYM_SYNTHETIC = 0x200000;
inline constexpr flagword SYM_INDIRECT_FUNCTION = 0x400000;
inline constexpr flagword SYM_UNIQUE = 0x800000;

#endif
