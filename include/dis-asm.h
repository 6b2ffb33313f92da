// Disassembler interface: the record through which a caller feeds bytes to a
// disassembler and receives its text, and the default callbacks over a
// buffer in memory.
#ifndef DIS_ASM_H
#define DIS_ASM_H

#include <cstdio>

#include "zel-base.h"

// printf-like output function; every piece of instruction text goes through it.
typedef int (*fprintf_ftype)(void *stream, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

enum dis_insn_type {
  dis_noninsn,
  dis_nonbranch,
  dis_branch,
  dis_condbranch,
  dis_jsr,
  dis_condjsr,
  dis_dref,
  dis_dref2
};

// Bits of `flags` that a caller sets to describe the bytes.
inline constexpr unsigned long INSN_HAS_RELOC = 0x80000000UL;
inline constexpr unsigned long DISASSEMBLE_DATA = 0x40000000UL;
inline constexpr unsigned long USER_SPECIFIED_MACHINE_TYPE = 0x20000000UL;

struct disassemble_info {
  // Null asks for lengths only: the x86 entry points then print nothing,
  // call neither print callback and return the length that printing would.
  fprintf_ftype fprintf_func;
  void *stream;
  void *application_data;

  zel_flavour flavour;
  zel_architecture arch;
  unsigned long mach;
  zel_endian endian;
  zel_endian endian_code;
  void *insn_sets;

  asection *section;
  asymbol **symbols;
  int num_symbols;
  asymbol **symtab;
  int symtab_pos;
  int symtab_size;

  unsigned long flags;
  void *private_data;

  int (*read_memory_func)(zel_vma memaddr, zel_byte *myaddr, unsigned int length,
                          disassemble_info *dinfo);
  void (*memory_error_func)(int status, zel_vma memaddr, disassemble_info *dinfo);
  void (*print_address_func)(zel_vma addr, disassemble_info *dinfo);
  int (*symbol_at_address_func)(zel_vma addr, disassemble_info *dinfo);
  zel_boolean (*symbol_is_valid)(asymbol *sym, disassemble_info *dinfo);

  zel_byte *buffer;
  zel_vma buffer_vma;
  unsigned int buffer_length;

  int bytes_per_line;
  int bytes_per_chunk;
  zel_endian display_endian;
  unsigned int octets_per_byte;
  unsigned int skip_zeroes;
  unsigned int skip_zeroes_at_end;
  zel_boolean disassembler_needs_relocs;

  char insn_info_valid;
  char branch_delay_insns;
  char data_size;
  dis_insn_type insn_type;
  zel_vma target;
  zel_vma target2;

  char *disassembler_options;
  zel_vma stop_vma;
};

// One disassembler entry point: prints the instruction at `addr` through the
// record and returns its length, or -1 when its first byte cannot be read.
typedef int (*disassembler_ftype)(zel_vma addr, disassemble_info *dinfo);

// x86 entry points: AT&T forced, Intel forced, or as the machine and the
// options say.
int print_insn_i386_att(zel_vma addr, disassemble_info *dinfo);
int print_insn_i386_intel(zel_vma addr, disassemble_info *dinfo);
int print_insn_i386(zel_vma addr, disassemble_info *dinfo);
void print_i386_disassembler_options(FILE *stream);

// The entry point for an open file's architecture, or null.
disassembler_ftype disassembler(zel *file);
// The same choice made from an architecture enumerator.
disassembler_ftype disassembler_for_architecture(zel_architecture arch);
void disassemble_init_for_target(disassemble_info *dinfo);
void disassembler_usage(FILE *stream);

void init_disassemble_info(disassemble_info *dinfo, void *stream, fprintf_ftype fprintf_func);

int buffer_read_memory(zel_vma memaddr, zel_byte *myaddr, unsigned int length,
                       disassemble_info *dinfo);
void perror_memory(int status, zel_vma memaddr, disassemble_info *dinfo);
void generic_print_address(zel_vma addr, disassemble_info *dinfo);
int generic_symbol_at_address(zel_vma addr, disassemble_info *dinfo);
zel_boolean generic_symbol_is_valid(asymbol *sym, disassemble_info *dinfo);

#endif
