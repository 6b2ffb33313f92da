// What the assembler core uses of the x86 back end and of the ELF
// object-format hooks: the character sets and tables it reads and the hooks
// it calls.  Included by as.h; the back end defines everything here
// (config/tc-i386*.cc, config/obj-elf.cc).
#ifndef YELM_TC_H
#define YELM_TC_H

#include <getopt.h>

// ---------------------------------------------------------------------------
// Character sets and settings read by the core.

extern const char i386_comment_chars[];
extern const char line_comment_chars[];
extern const char line_separator_chars[];
extern const char extra_symbol_chars[];
extern int optimize_align_code;
// Owned by the back end, read by the core's scanners.
extern char register_chars[256];
extern char identifier_chars[256];

// The back end's options, appended to the core's; codes from 290 upwards.
inline constexpr int OPTION_MD_BASE = 290;
extern const char md_shortopts[];
extern struct option md_longopts[];
extern size_t md_longopts_size;

// Directive tables: the back end's; the ELF format's rows are inserted by
// elf_pop_insert.
extern const pseudo_typeS md_pseudo_table[];
// The back end's relaxation states, indexed by fr_subtype.
extern const relax_typeS md_relax_table[];

// Set by md_begin: 16 and -8 in 64-bit code (the x32 ABI too), else 8 and -4.
extern int x86_dwarf2_return_column;
extern int x86_cie_data_alignment;

// Copies the processor settings now selected (cpu_arch_isa,
// cpu_arch_isa_flags, cpu_arch_tune) into a new variable fragment.
void i386_frag_record_settings(i386_tc_frag_data *data);

// ---------------------------------------------------------------------------
// Start-up and options.

void md_begin(void);
int md_parse_option(int c, const char *arg);
void md_show_usage(FILE *stream);
const char *i386_target_format(void);
enum zel_architecture i386_arch(void);
unsigned long i386_mach(void);
void i386_print_statistics(FILE *file);
int x86_address_bytes(void);
int x86_dwarf2_addr_size(void);

// ---------------------------------------------------------------------------
// Statements and operands.

void md_assemble(char *line);
void md_operand(expressionS *exp);
int i386_parse_name(char *name, expressionS *e, char *nextcharP);
operatorT i386_operator(const char *name, unsigned int operands, char *pc);
int i386_need_index_operator(void);
symbolS *md_undefined_symbol(char *name);
const char *md_atof(int type, char *litP, int *sizeP);
zel_reloc_code_real_type x86_cons(expressionS *exp, int size);
void x86_cons_fix_new(fragS *frag, unsigned int off, unsigned int len, expressionS *exp,
                      zel_reloc_code_real_type r);
void tc_x86_parse_to_dw2regnum(expressionS *exp);
void tc_x86_frame_initial_instructions(void);

// ---------------------------------------------------------------------------
// Fragments, fix-ups and relocations.

int i386_frag_max_var(fragS *frag);
int md_estimate_size_before_relax(fragS *fragP, segT segment);
void md_convert_frag(zel *azel, segT sec, fragS *fragP);
void i386_align_code(fragS *fragP, int count);
void md_apply_fix(fixS *fixP, valueT *valP, segT seg);
long md_pcrel_from(fixS *fixP);
void i386_validate_fix(fixS *fixp);
int tc_i386_fix_adjustable(fixS *fixP);
// Whether a pc-relative field of `code` holds the place of what the linker
// makes for the symbol (a PLT entry, the GOT, a GOT slot, TLS data) rather
// than the symbol's own: against a symbol of its own section the fix-up
// keeps its relocation.
bool tc_i386_fix_names_slot(zel_reloc_code_real_type code);
arelent *tc_gen_reloc(asection *section, fixS *fixp);
valueT md_section_align(segT segment, valueT size);

// ---------------------------------------------------------------------------
// The object format.

enum obj_flavour { obj_flavour_elf = 1 };

// What the core knows of the object format: a description and the hooks it
// calls, in this order.  A null hook is one the format has not; the core
// skips it.
struct format_ops {
  obj_flavour flavour;
  bool dfl_leading_underscore;
  bool emit_section_symbols;
  void (*begin)(void);
  void (*app_file)(const char *name, int appfile);
  void (*frob_symbol)(symbolS *sym, int *puntp);
  void (*frob_file)(void);
  void (*frob_file_before_adjust)(void);
  void (*frob_file_before_fix)(void);
  void (*frob_file_after_relocs)(void);
  valueT (*s_get_size)(symbolS *sym);
  void (*s_set_size)(symbolS *sym, valueT size);
  valueT (*s_get_align)(symbolS *sym);
  void (*s_set_align)(symbolS *sym, valueT align);
  int (*s_get_other)(symbolS *sym);
  void (*s_set_other)(symbolS *sym, int other);
  int (*s_get_desc)(symbolS *sym);
  void (*s_set_desc)(symbolS *sym, int desc);
  int (*s_get_type)(symbolS *sym);
  void (*s_set_type)(symbolS *sym, int type);
  void (*copy_symbol_attributes)(symbolS *dest, symbolS *src);
  void (*generate_asm_lineno)(void);
  void (*process_stab)(segT seg, int what, const char *string, int type, int other, int desc);
  int (*separate_stab_sections)(void);
  void (*init_stab_section)(segT seg);
  int (*sec_sym_ok_for_reloc)(asection *sec);
  void (*pop_insert)(void);
  void (*ecoff_set_ext)(symbolS *sym, void *ext);
  void (*read_begin_hook)(void);
  void (*symbol_new_hook)(symbolS *sym);
  void (*symbol_clone_hook)(symbolS *copy, symbolS *orig);
  void (*adjust_symtab)(void);
};

extern const format_ops elf_format_ops;
// The format of the output; drob writes ELF only.
inline const format_ops *const this_format = &elf_format_ops;

void obj_elf_section_change_hook(void);
// A symbol's size and common alignment, as the object format keeps them.
inline void S_SET_SIZE(symbolS *sym, valueT size) { this_format->s_set_size(sym, size); }
inline valueT S_GET_SIZE(symbolS *sym) { return this_format->s_get_size(sym); }
inline void S_SET_ALIGN(symbolS *sym, valueT align) { this_format->s_set_align(sym, align); }

#endif
