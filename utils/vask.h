// The object-file dumper: the option state that the driver sets and every
// display reads, the per-file symbol arrays, and the entry points of the
// displays that the driver calls in its fixed order.
#ifndef UTILS_VASK_H
#define UTILS_VASK_H

#include <cstdio>

#include "dis-asm.h"
#include "zel.h"

// ---------------------------------------------------------------------------
// Option state, set once by the option loop (vask.cc) and defined with the
// walk over files (vask-file.cc).

// One -j section name.
struct only {
  const char *name;  // the option argument itself
  bool seen;         // a section of that name was processed in some file
  only *next;
};

// The value of --start-address and --stop-address when not given.
inline constexpr zel_vma no_address = ~static_cast<zel_vma>(0);

extern int exit_status;
extern const char *machine;
extern char *disassembler_options;
extern zel_endian endian;
extern zel_vma start_address;
extern zel_vma stop_address;
extern zel_signed_vma adjust_section_vma;
extern const char *prefix;
extern int prefix_length;
extern int prefix_rovaz;
extern int insn_width;
extern int show_raw_insn;
extern const char **include_paths;
extern int include_path_count;
extern only *only_list;
extern int suppress_zel_header;

extern int dump_ar_hdrs;
extern int dump_file_header;
extern int dump_private_headers;
extern const char *dump_private_options;
extern int dump_section_headers;
extern int dump_symtab;
extern int dump_dynamic_symtab;
extern int dump_reloc_info;
extern int dump_dynamic_reloc_info;
extern int dump_section_contents;
extern int disassemble;
extern int disassemble_all;
extern int disassemble_zeroes;
extern int with_line_numbers;
extern int with_source_code;
extern int dump_stab_section_info;
extern int dump_dwarf_section_info;
extern int dump_debugging;
extern int dump_debugging_tags;
extern int do_demangle;
extern int wide_output;
extern int display_file_offsets;
extern int prefix_addresses;
extern int file_start_context;
extern int dump_special_syms;
extern int formats_info;
extern int show_version;

// The help text on `stream`, then exit with `status`; status 2 prints only
// the display options.
[[noreturn]] void usage(std::FILE *stream, int status);

// Reports a table of `file` that the library could not read (its error as
// the message) and marks the run failed; the caller goes on without the
// table, so one damaged file never ends the dump of the others.
void report_unreadable(zel *file);

// True when no -j was given or the section is named by one (which is then
// marked seen).
bool process_section_p(const asection *section);

// Every display that the option state asks for, of one file named on the
// command line: an object, or each member of an archive in turn.  Failures
// are reported and set `exit_status`.
void display_file(const char *filename, const char *target);

// ---------------------------------------------------------------------------
// Symbol tables and address printing (vask-symbols.cc).

extern asymbol **syms;
extern long symcount;
extern asymbol **dynsyms;
extern long dynsymcount;
extern asymbol *synthsyms;
extern long synthcount;
extern asymbol **sorted_syms;
extern long sorted_symcount;

// The dumper's `application_data` in the disassembler record.
struct vask_disasm_info {
  zel *azel;
  asection *sec;
  bool require_sec;
  arelent **dynrelbuf;
  long dynrelcount;
  disassembler_ftype disassemble_fn;
  arelent *reloc;
};

asymbol **slurp_symtab(zel *file);
asymbol **slurp_dynamic_symtab(zel *file);
void slurp_synthetic_symtab(zel *file);
void free_symbol_tables();
void dump_symbols(zel *file, bool dynamic);

// Builds `sorted_syms` from the three arrays, and frees it again.
void build_sorted_syms();
void free_sorted_syms();
int compare_symbols(const void *a, const void *b);
asymbol *find_symbol_for_address(zel_vma vma, disassemble_info *inf, long *place);
int vask_symbol_at_address(zel_vma vma, disassemble_info *inf);
void vask_print_value(zel_vma vma, disassemble_info *inf, bool skip_zeroes);
void vask_print_symname(zel *file, disassemble_info *inf, asymbol *sym);
void vask_print_addr_with_sym(zel *file, asection *sec, asymbol *sym, zel_vma vma,
                              disassemble_info *inf, bool skip_zeroes);
void vask_print_addr(zel_vma vma, disassemble_info *inf, bool skip_zeroes);
void vask_print_address(zel_vma vma, disassemble_info *inf);

// A symbol's address: its value plus its section's.
inline zel_vma symbol_address(const asymbol *sym) { return sym->value + sym->section->vma; }

// ---------------------------------------------------------------------------
// Header, relocation, contents and stab displays (vask-displays.cc).

void dump_zel_header(zel *file);
void dump_headers(zel *file);
void dump_relocs(zel *file);
void dump_dynamic_relocs(zel *file);
void dump_data(zel *file);
void dump_stabs(zel *file);

// ---------------------------------------------------------------------------
// Disassembly (vask-disasm.cc).

void disassemble_data(zel *file);
int compare_relocs(const void *a, const void *b);

#endif
