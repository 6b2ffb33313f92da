// The central header of the assembler `drob`: the shared records (symbols,
// expressions, fragments, subsections, fix-ups, directive rows, floating
// point numbers), the global settings and every function that one source of
// the assembler calls in another.  The back end's hooks are in tc.h.
#ifndef YELM_AS_H
#define YELM_AS_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quill/obstack.h"
#include "zel.h"
#include "zel-reloc-codes.h"
#include "zel-reloc-engine.h"

#include "hash.h"
#include "sb.h"

// ---------------------------------------------------------------------------
// Basic types.

typedef int64_t offsetT;     // a signed target value
typedef uint64_t valueT;     // an unsigned target value
typedef uint64_t addressT;   // an address inside a section
typedef asection *segT;
typedef int subsegT;
typedef unsigned short LITTLENUM_TYPE;

inline constexpr int LITTLENUM_NUMBER_OF_BITS = 16;
inline constexpr int LITTLENUM_SHIFT = 1;
inline constexpr unsigned LITTLENUM_MASK = 0xffff;
// The digits of the largest bignum an expression holds.
inline constexpr int SIZE_OF_LARGE_NUMBER = 20;

#define YELM_FILE_LINE_FUNC __FILE__, __LINE__, __func__

struct symbol;
typedef struct symbol symbolS;
struct frag;
typedef struct frag fragS;
struct fix;
typedef struct fix fixS;
struct frchain;
typedef struct frchain frchainS;
struct list_info_struct;
struct line_seg;
struct cfi_insn_data;
struct frch_cfi_data;

// ---------------------------------------------------------------------------
// Expressions.

enum operatorT : unsigned char {
  O_illegal = 0,
  O_absent,
  O_constant,
  O_symbol,
  O_symbol_rva,
  O_register,
  O_big,
  O_uminus,
  O_bit_not,
  O_logical_not,
  O_multiply,
  O_divide,
  O_modulus,
  O_left_shift,
  O_right_shift,
  O_bit_inclusive_or,
  O_bit_or_not,
  O_bit_exclusive_or,
  O_bit_and,
  O_add,
  O_subtract,
  O_eq,
  O_ne,
  O_lt,
  O_le,
  O_ge,
  O_gt,
  O_logical_and,
  O_logical_or,
  O_index,
  O_md1, O_md2, O_md3, O_md4, O_md5, O_md6, O_md7, O_md8,
  O_md9, O_md10, O_md11, O_md12, O_md13, O_md14, O_md15, O_md16,
  O_md17, O_md18, O_md19, O_md20, O_md21, O_md22, O_md23, O_md24,
  O_md25, O_md26, O_md27, O_md28, O_md29, O_md30, O_md31, O_md32,
  O_max
};

struct expressionS {
  symbolS *X_add_symbol;
  symbolS *X_op_symbol;
  offsetT X_add_number;
  operatorT X_op;
  unsigned int X_unsigned : 1;
  unsigned int X_extrabit : 1;
  unsigned short X_md;
};

enum expr_mode { expr_evaluate = 0, expr_normal = 1, expr_defer = 2 };

struct expr_symbol_line {
  expr_symbol_line *next;
  symbolS *sym;
  const char *file;
  unsigned int line;
};

// ---------------------------------------------------------------------------
// Floating point numbers.

struct FLONUM_TYPE {
  LITTLENUM_TYPE *low;      // least significant digit
  LITTLENUM_TYPE *high;     // highest digit of the storage
  LITTLENUM_TYPE *leader;   // highest digit in use
  long exponent;            // in littlenums
  char sign;                // '+', '-', 'P' (+inf), 'N' (-inf), 0 (NaN)
};

extern FLONUM_TYPE generic_floating_point_number;
extern LITTLENUM_TYPE generic_bignum[];
// Precision of the shared floating-point record, in littlenums.
inline constexpr int MAX_PRECISION = 5;
inline constexpr int GUARD = 2;

int atof_generic(char **address_of_string_pointer, const char *string_of_decimal_marks,
                 const char *string_of_decimal_exponent_marks, FLONUM_TYPE *address_of_generic_floating_point_number);
void flonum_copy(FLONUM_TYPE *in, FLONUM_TYPE *out);
void flonum_multip(const FLONUM_TYPE *a, const FLONUM_TYPE *b, FLONUM_TYPE *product);
char *atof_ieee(char *str, int what_kind, LITTLENUM_TYPE *words);
const char *ieee_md_atof(int type, char *litP, int *sizeP, bool big_wordian);
int gen_to_words(LITTLENUM_TYPE *words, int precision, long exponent_bits);
extern const char EXP_CHARS[];
extern const char FLT_CHARS[];

// ---------------------------------------------------------------------------
// Fragments and sections.

enum relax_stateT {
  rs_dummy = 0,
  rs_fill,
  rs_align,
  rs_align_code,
  rs_align_test,
  rs_org,
  rs_broken_word,
  rs_machine_dependent,
  rs_space,
  rs_leb128,
  rs_cfa,
  rs_dwarf2dbg
};

typedef unsigned int relax_substateT;

struct relax_typeS {
  offsetT rlx_forward;
  offsetT rlx_backward;
  unsigned char rlx_length;
  relax_substateT rlx_more;
};

// The back end's processor settings current when a variable fragment was
// made: its processor type and tuning (enum processor_type) and the three
// words of its feature set (i386_cpu_flags), filled by
// i386_frag_record_settings (tc.h).
struct i386_tc_frag_data {
  int isa;
  unsigned int isa_flags[3];
  int tune;
};

struct frag {
  addressT fr_address;
  addressT last_fr_address;
  offsetT fr_fix;
  offsetT fr_var;
  offsetT fr_offset;
  symbolS *fr_symbol;
  char *fr_opcode;
  fragS *fr_next;
  const char *fr_file;
  unsigned int fr_line;
  list_info_struct *line;
  // Place in its section's chain while relaxing, which also tells whether a
  // pass has reached it (inserted padding shares the index of the fragment
  // before it).
  unsigned int fr_index;
  unsigned int region : 16;
  unsigned int has_code : 1;
  unsigned int insn_addr : 6;
  relax_stateT fr_type;
  relax_substateT fr_subtype;
  i386_tc_frag_data tc_frag_data;
  // The bytes follow the record directly in the same obstack.
  char fr_literal[1];
};

inline constexpr size_t SIZEOF_STRUCT_FRAG = offsetof(frag, fr_literal);

struct frchain {
  fragS *frch_root;
  fragS *frch_last;
  frchainS *frch_next;
  subsegT frch_subseg;
  fixS *fix_root;
  fixS *fix_tail;
  obstack frch_obstack;
  fragS *frch_frag_now;
  frch_cfi_data *frch_cfi_data;
};

struct segment_info_struct {
  frchainS *frchainP;
  unsigned int hadone : 1;
  unsigned int bss : 1;
  int user_stuff;
  fixS *fix_root;
  fixS *fix_tail;
  symbolS *dot;
  void *lineno_list_head;
  void *lineno_list_tail;
  asection *zel_section;
  symbolS *sym;
  line_seg *dwarf2_line_seg;
  // The fragments by index as the last relaxation round found them: the
  // next round's walk along the chain fetches ahead from it.
  fragS **relax_frags;
  unsigned long relax_frag_count;
  union {
    valueT stab_string_size;
    char *p;
  } stabu;
};
typedef segment_info_struct segment_info_type;

inline const char *segment_name(segT sec) { return sec->name; }

inline segment_info_type *seg_info(segT sec) {
  return static_cast<segment_info_type *>(sec->userdata);
}

// ---------------------------------------------------------------------------
// Symbols.

struct symbol_flags {
  unsigned int sy_local_symbol : 1;
  unsigned int sy_written : 1;
  unsigned int sy_resolved : 1;
  unsigned int sy_resolving : 1;
  unsigned int sy_used_in_reloc : 1;
  unsigned int sy_used : 1;
  unsigned int sy_volatile : 1;
  unsigned int sy_forward_ref : 1;
  unsigned int sy_mri_common : 1;
  unsigned int sy_weakrefr : 1;
  unsigned int sy_weakrefd : 1;
};

// The ELF format's data of each symbol.
struct elf_obj_sy {
  int local;
  expressionS *size;
  char *versioned_name;
};

struct symbol {
  symbol_flags sy_flags;
  asymbol *bsym;
  expressionS sy_value;
  symbolS *sy_next;
  symbolS *sy_previous;
  fragS *sy_frag;
  elf_obj_sy sy_obj;
};

struct local_symbol {
  symbol_flags lsy_flags;
  // Nonzero: the place among the labels a jump of their own section was
  // sized against during relaxation (see symbol_note_relaxed_label).
  unsigned int lsy_relaxed;
  segT lsy_section;
  const char *lsy_name;
  union {
    fragS *lsy_frag;
    symbolS *lsy_sym;
  } u;
  valueT lsy_value;
};

// ---------------------------------------------------------------------------
// Fix-ups.

struct bit_fixS {
  int fx_bit_size;
  int fx_bit_offset;
  long fx_bit_base;
  long fx_bit_base_adj;
  long fx_bit_max;
  long fx_bit_min;
  long fx_bit_add;
};

struct fix {
  unsigned int fx_pcrel : 1;
  unsigned int fx_im_disp : 2;
  unsigned int fx_tcbit : 1;
  unsigned int fx_tcbit2 : 1;
  unsigned int fx_done : 1;
  unsigned int fx_no_overflow : 1;
  unsigned int fx_signed : 1;
  // Made pc-relative from a difference with a place of its own section (a
  // data word's `foo@PLT - .'): the offset is taken from the field's start.
  unsigned int fx_pcrel_from_start : 1;
  signed char fx_pcrel_adjust;
  unsigned char fx_size;
  fragS *fx_frag;
  offsetT fx_where;
  symbolS *fx_addsy;
  symbolS *fx_subsy;
  valueT fx_offset;
  valueT fx_dot_value;
  fragS *fx_dot_frag;
  fixS *fx_next;
  bit_fixS *fx_bit_fixP;
  zel_reloc_code_real_type fx_r_type;
  valueT fx_addnumber;
  const char *fx_file;
  unsigned int fx_line;
};

struct reloc_list {
  reloc_list *next;
  union {
    struct {
      symbolS *offset_sym;
      const reloc_howto_type *howto;
      symbolS *sym;
      valueT addend;
    } a;
    struct {
      asection *sec;
      asymbol *s;
      arelent r;
    } b;
  } u;
  const char *file;
  unsigned int line;
};
extern struct reloc_list *reloc_list;

// ---------------------------------------------------------------------------
// Directive rows.

struct pseudo_typeS {
  const char *poc_name;  // without the leading '.'
  void (*poc_handler)(int);
  int poc_val;
};

// ---------------------------------------------------------------------------
// Global settings of the driver.

enum debug_info_type {
  DEBUG_UNSPECIFIED = 0,
  DEBUG_NONE = 1,
  DEBUG_STABS = 2,
  DEBUG_ECOFF = 3,
  DEBUG_DWARF = 4,
  DEBUG_DWARF2 = 5
};

enum compressed_debug_section_type {
  COMPRESS_DEBUG_NONE = 0,
  COMPRESS_DEBUG = 1,
  COMPRESS_DEBUG_GNU_ZLIB = 3,
  COMPRESS_DEBUG_GABI_ZLIB = 5
};

extern const char *out_file_name;
extern const char *myname;
extern bool flag_debug;
extern bool flag_signed_overflow_ok;
extern bool flag_keep_locals;
extern int flag_mri;
extern bool flag_readonly_data_in_text;
extern int flag_no_warnings;
extern int flag_fatal_warnings;
extern bool flag_always_generate_output;
extern bool flag_no_comments;
extern bool flag_print_statistics;
extern int flag_rovaz_local_absolute;
extern int flag_traditional_format;
extern int flag_execstack;
extern int flag_noexecstack;
extern int flag_sectname_subst;
extern int flag_dwarf_sections;
extern int flag_allow_nonconst_size;
extern int flag_use_elf_stt_common;
extern compressed_debug_section_type flag_compress_debug;
extern int do_not_pad_sections_to_alignment;
extern int flag_macro_alternate;
extern debug_info_type debug_type;
extern int use_kelm_debug_info_extensions;
extern int listing;
extern const char *listing_filename;
extern int listing_lhs_width;
extern int listing_lhs_width_second;
extern int listing_lhs_cont_lines;
extern int listing_rhs_width;
extern int verbose;
extern int keep_it;
extern zel *stdoutput;
extern int need_pass_2;
extern int linkrelax;

// Listing bits of `listing`.
inline constexpr int LISTING_LISTING = 1;
inline constexpr int LISTING_SYMBOLS = 2;
inline constexpr int LISTING_NOFORM = 4;
inline constexpr int LISTING_HLL = 8;
inline constexpr int LISTING_NODEBUG = 16;
inline constexpr int LISTING_NOCOND = 32;
inline constexpr int LISTING_MACEXP = 64;
inline constexpr int LISTING_GENERAL = 128;
inline constexpr int LISTING_DEFAULT = LISTING_LISTING | LISTING_HLL | LISTING_SYMBOLS;

// ---------------------------------------------------------------------------
// Long-lived storage: obstacks started with the checked allocator, and the
// `notes` obstack's copies of strings (read.cc).

void yelm_obstack_begin(obstack *h, size_t chunk_size, size_t alignment);
void *notes_alloc(size_t size);
void *notes_calloc(size_t n, size_t size);
char *notes_strdup(const char *str);
char *notes_memdup0(const char *str, size_t len);

// ---------------------------------------------------------------------------
// Driver (drob.cc, output-file.cc).

// The whole run of the program; never returns.
[[noreturn]] int drob_main(int argc, char **argv);
void print_version_id(void);
int macro_expr(const char *emsg, size_t idx, sb *in, offsetT *val);
void output_file_create(const char *name);
void output_file_close(const char *name);
// Removes what this run began of the output; an earlier file stays.
void output_file_remove(const char *name);
// A file written beside the object (the listing, the dependencies), put in
// place with it once the object is: a failed run delivers none of them.
// `name` is what messages show.
struct output_file;
void output_file_add_beside(struct output_file *beside, const char *name);
// The default target name of the driver's banners.
extern const char TARGET_ALIAS[];

// ---------------------------------------------------------------------------
// Messages (messages.cc).

void drob_warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void drob_bad(const char *format, ...) __attribute__((format(printf, 1, 2)));
void drob_warn_where(const char *file, unsigned int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void drob_bad_where(const char *file, unsigned int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void drob_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void drob_assert(const char *file, int line, const char *fn);
[[noreturn]] void drob_abort(const char *file, int line, const char *fn);
void drob_show_where(void);
void drob_warn_value_out_of_range(const char *prefix, offsetT value, offsetT min, offsetT max,
                                  const char *file, unsigned int line);
void drob_bad_value_out_of_range(const char *prefix, offsetT value, offsetT min, offsetT max,
                                 const char *file, unsigned int line);
int had_warnings(void);
int had_errors(void);
void sprint_value(char *buf, valueT value);

// The consistency checks: the location reported is the checking source
// without its extension.
#define yelm_assert(P) ((void)((P) ? 0 : (drob_assert(__FILE__, __LINE__, __func__), 0)))
#define yelm_abort() drob_abort(__FILE__, __LINE__, __func__)

// ---------------------------------------------------------------------------
// Input files and the include stack (input-file.cc, input-scrub.cc).

size_t input_file_buffer_size(void);
void input_file_begin(void);
void input_file_end(void);
void input_file_open(const char *filename, int pre);
char *input_file_give_next_buffer(char *where);
size_t input_file_get(char *buf, size_t buflen);
char *input_file_push(void);
void input_file_pop(char *saved);
void input_file_close(void);
int input_file_is_open(void);

void input_scrub_begin(void);
void input_scrub_end(void);
char *input_scrub_new_file(const char *filename);
char *input_scrub_include_file(const char *filename, char *position);
void input_scrub_include_sb(sb *from, char *position, int is_expansion);
// A repeat block: the text is read `count` times, one copy in memory.
void input_scrub_include_sb_repeat(sb *from, char *position, size_t count);
char *input_scrub_next_buffer(char **bufp);
void input_scrub_close(void);
void bump_line_counters(void);
int new_logical_line(const char *fname, int line_number);
int new_logical_line_flags(const char *fname, int line_number, int flags);
const char *drob_where(unsigned int *linep);
int seen_at_least_1_file(void);
// The number of .include files open inside one another.
int input_scrub_include_depth(void);
extern int macro_nest;

// ---------------------------------------------------------------------------
// Scrubber (app.cc).

void do_scrub_begin(int m68k_mri);
size_t do_scrub_chars(size_t (*get)(char *, size_t), char *to, size_t tolen);
char *app_push(void);
void app_pop(char *arg);

// ---------------------------------------------------------------------------
// Statement reader and directives (read.cc).

extern char *input_line_pointer;
extern char *buffer_limit;
extern char lex_type[256];
extern char is_end_of_line[256];
extern symbolS *line_label;
extern char original_case_string[128];
extern int mri_pending_align;
extern obstack notes;
extern obstack cond_obstack;
extern symbolS *mri_common_symbol;
extern const char **include_dirs;
extern int include_dir_count;
extern int include_dir_maxlen;
extern const char *found_comment_file;
extern int found_comment;
extern unsigned int bundle_align_p2;

inline constexpr char LEX_NAME = 1;
inline constexpr char LEX_BEGIN_NAME = 2;
inline constexpr char LEX_END_NAME = 4;

inline bool is_name_beginner(int c) {
  return (lex_type[static_cast<unsigned char>(c)] & LEX_BEGIN_NAME) != 0;
}
inline bool is_part_of_name(int c) {
  return (lex_type[static_cast<unsigned char>(c)] & LEX_NAME) != 0;
}
inline bool is_name_ender(int c) {
  return (lex_type[static_cast<unsigned char>(c)] & LEX_END_NAME) != 0;
}
inline bool is_end_of_stmt(int c) { return is_end_of_line[static_cast<unsigned char>(c)] != 0; }

inline void SKIP_WHITESPACE(void) {
  if (*input_line_pointer == ' ') ++input_line_pointer;
}
inline void SKIP_ALL_WHITESPACE(void) {
  while (*input_line_pointer == ' ' || *input_line_pointer == '\t') ++input_line_pointer;
}

void read_begin(void);
void read_a_source_file(const char *name);
void read_print_statistics(FILE *file);
void pop_insert(const pseudo_typeS *table);
void demand_empty_rest_of_line(void);
void ignore_rest_of_line(void);
char *find_end_of_line(char *s, int mri_string);
offsetT get_absolute_expression(void);
offsetT get_absolute_expr(expressionS *exp);
segT get_known_segmented_expression(expressionS *exp);
char get_absolute_expression_and_terminator(long *val_pointer);
char *read_symbol_name(void);
char *demand_copy_string(int *lenP);
char *demand_copy_C_string(int *len_pointer);
unsigned int next_char_of_string(void);
// next_char_of_string gives 256 or more at the closing quote.
inline bool is_a_char(unsigned int c) { return c < 256; }
char get_line_sb(sb *line, int in_macro);
size_t get_non_macro_line_sb(sb *line);
size_t get_macro_line_sb(sb *line);
int try_macro(char term, const char *line);
void generate_lineno_debug(void);
char *mri_comment_field(char *stopcp);
void mri_comment_end(char *stop, int stopc);
void add_include_dir(const char *path);
int is_it_end_of_statement(void);
void equals(char *sym_name, int reassign);
void assign_symbol(char *name, int mode);
void pseudo_set(symbolS *symbolP);
void set_zero_frag(symbolS *symbolP);
bool pseudo_op_exists(const char *name);

// Data, space and alignment.
void cons(int nbytes);
void s_rva(int size);
void do_parse_cons_expression(expressionS *exp, int nbytes);
zel_reloc_code_real_type parse_cons_expression_reloc(expressionS *exp, int nbytes);
void emit_expr(expressionS *exp, unsigned int nbytes);
void emit_expr_with_reloc(expressionS *exp, unsigned int nbytes, zel_reloc_code_real_type reloc);
void emit_expr_fix(expressionS *exp, unsigned int nbytes, fragS *frag, char *p,
                   zel_reloc_code_real_type r);
void stringer(int bits_appendzero);
void s_space(int mult);
void s_fill(int ignore);
void s_align_bytes(int arg);
void s_align_ptwo(int arg);
void do_align(unsigned int n, char *fill, unsigned int len, unsigned int max);
offsetT parse_align(int align_bytes);
void s_org(int ignore);
void do_org(segT segment, expressionS *exp, int fill);
void s_leb128(int sign);
int sizeof_leb128(valueT value, int sign);
int output_leb128(char *p, valueT value, int sign);
int output_big_leb128(char *p, LITTLENUM_TYPE *bignum, unsigned int size, int sign);
void float_cons(int float_type);
void s_float_space(int float_type);
void s_incbin(int x);
int hex_float(int float_type, char *bytes);

// Symbol, section and control directives.
void s_set(int equiv);
void s_lsym(int ignore);
void s_comm(int ignore);
symbolS *s_comm_internal(int param, symbolS *(*comm_parse_extra)(int, symbolS *, addressT));
void s_lcomm(int needs_align);
void s_lcomm_bytes(int needs_align);
symbolS *s_lcomm_internal(int needs_align, symbolS *symbolP, addressT size);
void bss_alloc(symbolS *symbolP, addressT size, addressT align);
void s_mri_common(int small);
void s_globl(int ignore);
void s_weakref(int ignore);
void s_linkonce(int ignore);
void s_text(int ignore);
void s_data(int ignore);
void s_mri_sect(char *type);
void s_struct(int ignore);
void s_app_file(int appfile);
void s_app_file_string(char *file, int appfile);
void s_app_line(int appline);
void s_include(int arg);
void s_err(int ignore);
void s_errwarn(int err);
void s_fail(int ignore);
void s_print(int ignore);
void s_abort(int ignore);
void s_end(int ignore);
void s_ignore(int arg);
void s_mri(int on);
void s_func(int end_p);
void s_reloc(int ignore);
void s_bundle_align_mode(int arg);
void s_bundle_lock(int arg);
void s_bundle_unlock(int arg);
void s_rept(int ignore);
void do_repeat(size_t count, const char *start, const char *end);
void s_irp(int irpc);
void s_macro(int ignore);
void s_mexit(int ignore);
void s_purgem(int ignore);
void s_bad_end(int endr);
void s_altmacro(int on);
void s_app(int ignore);
// The file an .include or .incbin names, searched in the include
// directories; an allocated path, or null when none can be read (reported
// for directories and other files that are not regular).
char *open_include_path(const char *name, bool binary, bool *reported);

// ---------------------------------------------------------------------------
// Symbols (symbols.cc).

extern symbolS *symbol_rootP;
extern symbolS *symbol_lastP;
extern symbolS abs_symbol;
extern symbolS dot_symbol;
extern int symbol_table_frozen;
extern int finalize_syms;
extern const char FAKE_LABEL_NAME[];
extern const char FAKE_LABEL_CHAR;

symbolS *symbol_create(const char *name, segT segment, valueT value, fragS *frag);
// How many symbols were made (created or cloned) so far.
extern unsigned long symbols_made;
symbolS *symbol_new(const char *name, segT segment, valueT value, fragS *frag);
symbolS *symbol_make(const char *name);
symbolS *symbol_temp_new(segT seg, valueT ofs, fragS *frag);
symbolS *symbol_temp_new_now(void);
symbolS *symbol_temp_make(void);
symbolS *local_symbol_make(const char *name, segT section, valueT value, fragS *frag);
void symbol_table_insert(symbolS *symbolP);
symbolS *symbol_find(const char *name);
symbolS *symbol_find_noref(const char *name, int noref);
symbolS *symbol_find_exact(const char *name);
symbolS *symbol_find_exact_noref(const char *name, int noref);
symbolS *symbol_find_or_make(const char *name);
symbolS *colon(const char *sym_name);
symbolS *symbol_clone(symbolS *orig, int replace);
symbolS *symbol_clone_if_forward_ref(symbolS *symbolP, int is_forward);
void symbol_append(symbolS *addme, symbolS *target, symbolS **rootP, symbolS **lastP);
void symbol_insert(symbolS *addme, symbolS *target, symbolS **rootP, symbolS **lastP);
void symbol_remove(symbolS *symbolP, symbolS **rootP, symbolS **lastP);
void symbol_clear_list_pointers(symbolS *symbolP);
symbolS *symbol_next(symbolS *s);
symbolS *symbol_previous(symbolS *s);
void symbol_begin(void);
void dot_symbol_init(void);
void symbol_print_statistics(FILE *file);
valueT resolve_symbol_value(symbolS *symp);
void resolve_local_symbol_values(void);
int snapshot_symbol(symbolS **symbolPP, valueT *valueP, segT *segP, fragS **fragPP);
// The same, and for a symbol that stands for another plus an offset (the
// other symbol and the offset are what snapshot_symbol gives) the other's
// own value in its fragment, which arithmetic on the value adds: *baseP is
// 0 when that value is not known yet.
int snapshot_symbol_base(symbolS **symbolPP, valueT *valueP, int *baseP, valueT *base_valueP,
                         segT *segP, fragS **fragPP);
void copy_symbol_attributes(symbolS *dest, symbolS *src);
void fb_label_instance_inc(long label);
char *fb_label_name(long n, long augend);
char *decode_local_label_name(char *s);
symbolS *symbol_find_base(const char *name, int strip_underscore);

valueT S_GET_VALUE(symbolS *s);
void S_SET_VALUE(symbolS *s, valueT val);
segT S_GET_SEGMENT(symbolS *s);
void S_SET_SEGMENT(symbolS *s, segT seg);
const char *S_GET_NAME(symbolS *s);
void S_SET_NAME(symbolS *s, const char *name);
int S_IS_FUNCTION(symbolS *s);
int S_IS_EXTERNAL(symbolS *s);
int S_IS_WEAK(symbolS *s);
int S_IS_WEAKREFR(symbolS *s);
int S_IS_WEAKREFD(symbolS *s);
int S_IS_COMMON(symbolS *s);
int S_IS_DEFINED(symbolS *s);
int S_FORCE_RELOC(symbolS *s, int strict);
int S_IS_DEBUG(symbolS *s);
int S_IS_LOCAL(symbolS *s);
int S_IS_STABD(symbolS *s);
int S_CAN_BE_REDEFINED(const symbolS *s);
int S_IS_VOLATILE(const symbolS *s);
int S_IS_FORWARD_REF(const symbolS *s);
void S_SET_EXTERNAL(symbolS *s);
void S_CLEAR_EXTERNAL(symbolS *s);
void S_SET_WEAK(symbolS *s);
void S_SET_WEAKREFR(symbolS *s);
void S_CLEAR_WEAKREFR(symbolS *s);
void S_SET_WEAKREFD(symbolS *s);
void S_CLEAR_WEAKREFD(symbolS *s);
// `file` and `line` name the statement of the thread-local access, which
// the fix-up that makes it was given.
void S_SET_THREAD_LOCAL(symbolS *s, const char *file, unsigned int line);
void S_SET_VOLATILE(symbolS *s);
void S_CLEAR_VOLATILE(symbolS *s);
void S_SET_FORWARD_REF(symbolS *s);

fragS *symbol_get_frag(symbolS *s);
fragS *symbol_relax_frag(symbolS *s, int *fixed, valueT *offset);
void symbol_set_frag(symbolS *s, fragS *f);
void define_sym_at_dot(symbolS *s);
void symbol_set_value_now(symbolS *sym);
void symbol_set_value_expression(symbolS *s, const expressionS *exp);
expressionS *symbol_get_value_expression(symbolS *s);
offsetT *symbol_X_add_number(symbolS *s);
asymbol *symbol_get_zelsym(symbolS *s);
void symbol_set_zelsym(symbolS *s, asymbol *bsym);
elf_obj_sy *symbol_get_obj(symbolS *s);
void symbol_set_obj(symbolS *s, elf_obj_sy *o);
void symbol_mark_used(symbolS *s);
void symbol_clear_used(symbolS *s);
int symbol_used_p(symbolS *s);
void symbol_mark_used_in_reloc(symbolS *s);
void symbol_clear_used_in_reloc(symbolS *s);
int symbol_used_in_reloc_p(symbolS *s);
void symbol_mark_mri_common(symbolS *s);
void symbol_clear_mri_common(symbolS *s);
int symbol_mri_common_p(symbolS *s);
void symbol_mark_written(symbolS *s);
void symbol_clear_written(symbolS *s);
int symbol_written_p(symbolS *s);
void symbol_mark_resolved(symbolS *s);
int symbol_resolved_p(symbolS *s);
// Where an assignment gave the symbol a value that is only resolved at the
// end, so that a value found unresolvable then is reported there.
void symbol_note_value_where(symbolS *s);
// "can't resolve value for symbol", at the symbol's definition when known.
void symbol_report_unresolved(symbolS *s);
// Still a compact local record: never external, weak or typed.
bool symbol_compact_local_p(symbolS *s);
// Relaxation asks of local labels only what their compact records hold;
// such a label once became a full symbol there. These keep the symbol
// table's order as it was: relaxation's start is noted, each label met
// (compact, in its own section) numbered, and the labels made full symbols
// later put back after the symbols made before relaxation, in that order.
void symbol_relaxation_begins(void);
void symbol_note_relaxed_label(symbolS *s);
void symbol_place_relaxed_labels(void);
int symbol_section_p(symbolS *s);
int symbol_equated_p(symbolS *s);
int symbol_equated_reloc_p(symbolS *s);
int symbol_constant_p(symbolS *s);
int symbol_shadow_p(symbolS *s);
int symbol_same_p(symbolS *s1, symbolS *s2);
symbolS *symbol_symbolS(asymbol *bsym);

// ---------------------------------------------------------------------------
// Expressions (expr.cc).

extern valueT dot_value;
extern fragS *dot_frag;
extern expr_symbol_line *expr_symbol_lines;

// A point in the making of expression symbols.  An operand parsed into a
// tree of expression symbols that it reduces away (as Intel syntax does)
// gives them back to the mark, so that a statement keeps nothing of them.
struct expr_symbols_mark {
  char *notes;        // the notes obstack, or null when it could not be marked
  void *output;       // the output's allocator
  expr_symbol_line *lines;
  unsigned long symbols;  // `symbols_made` at the mark
};
void mark_expr_symbols(expr_symbols_mark *mark);
// Gives back what was allocated since the mark when the only symbols made
// since are expression symbols and none of them is referred to by the
// `count` expressions `live`; otherwise keeps everything.  True when given
// back.
bool release_expr_symbols(const expr_symbols_mark *mark, const expressionS *const *live, int count);

void expr_begin(void);
// Folds a two-operand operator over constants with the one rule that all
// evaluators share: wrapping arithmetic, signed division and modulus with
// defined results (a zero divisor counts as 1, the most negative value
// divided by -1 wraps), logical right shifts, all ones for a true
// comparison.  False (and 0) for a shift count outside 0..63.
bool fold_constant_operation(operatorT op, offsetT left, offsetT right, offsetT *result);
void expr_set_precedence(void);
void expr_set_rank(operatorT op, int rank);
segT expr(int rank, expressionS *resultP, expr_mode mode);
segT operand(expressionS *expressionP, expr_mode mode);
symbolS *make_expr_symbol(expressionS *expressionP);
int expr_symbol_where(symbolS *sym, const char **pfile, unsigned int *pline);
int resolve_expression(expressionS *expressionP);
void current_location(expressionS *expressionp);
char get_symbol_name(char **ilp_return);
char restore_line_pointer(char c);
unsigned int get_single_number(void);
symbolS *expr_build_uconstant(offsetT value);
symbolS *expr_build_dot(void);

inline segT expression(expressionS *result) { return expr(0, result, expr_normal); }
inline segT expression_and_evaluate(expressionS *result) {
  return expr(0, result, expr_evaluate);
}
inline segT deferred_expression(expressionS *result) { return expr(0, result, expr_defer); }

// ---------------------------------------------------------------------------
// Fragments and subsections (frags.cc, subsegs.cc).

extern fragS zero_address_frag;
extern fragS predefined_address_frag;
extern fragS *frag_now;
extern frchainS *frchain_now;
extern segT now_seg;
extern subsegT now_subseg;
extern addressT abs_section_offset;
extern int frags_chained;
extern unsigned long totalfrags;
extern segT text_section, data_section, bss_section;
extern segT reg_section, expr_section;
extern segT absolute_section, undefined_section;

void frag_init(void);
fragS *frag_alloc(obstack *ob);
void frag_new(size_t old_frags_var_max_size);
void frag_grow(size_t nchars);
char *frag_more(size_t nchars);
void frag_append_1_char(int datum);
char *frag_var(relax_stateT type, size_t max_chars, size_t var, relax_substateT subtype,
               symbolS *symbol, offsetT offset, char *opcode);
char *frag_variant(relax_stateT type, size_t max_chars, size_t var, relax_substateT subtype,
                   symbolS *symbol, offsetT offset, char *opcode);
void frag_wane(fragS *fragP);
void frag_align(int alignment, int fill_character, int max);
void frag_align_pattern(int alignment, const char *fill_pattern, size_t n_fill, int max);
void frag_align_code(int alignment, int max);
addressT frag_now_fix(void);
addressT frag_now_fix_octets(void);
int frag_offset_fixed_p(const fragS *frag1, const fragS *frag2, offsetT *offset);
bool frag_room_for(size_t n);

void subsegs_begin(void);
void subseg_change(segT seg, int subseg);
void subseg_set(segT secptr, subsegT subseg);
segT subseg_new(const char *segname, subsegT subseg);
segT subseg_force_new(const char *segname, subsegT subseg);
segT subseg_get(const char *segname, int force_new);
symbolS *section_symbol(segT sec);
int subseg_text_p(segT sec);
int seg_not_empty_p(segT sec);
void subsegs_print_statistics(FILE *file);

inline bool SEG_NORMAL(segT seg) {
  return seg != absolute_section && seg != undefined_section && seg != reg_section &&
         seg != expr_section;
}

// ---------------------------------------------------------------------------
// Fix-ups, relaxation, writing (write.cc).

extern symbolS *abs_section_sym;
extern int n_fixups;

fixS *fix_new(fragS *frag, unsigned long where, unsigned long size, symbolS *add_symbol,
              offsetT offset, int pcrel, zel_reloc_code_real_type r_type);
fixS *fix_new_exp(fragS *frag, unsigned long where, unsigned long size, expressionS *exp,
                  int pcrel, zel_reloc_code_real_type r_type);
fixS *fix_at_start(fragS *frag, unsigned long size, symbolS *add_symbol, offsetT offset,
                   int pcrel, zel_reloc_code_real_type r_type);
int generic_force_reloc(fixS *fixp);
void record_alignment(segT seg, unsigned int align);
int get_recorded_alignment(segT seg);
void subsegs_finish_section(asection *s);
void chain_frchains_together(zel *azel, asection *section, void *xxx);
int relax_segment(fragS *segment_frag_root, segT segment, int pass);
long relax_frag(segT segment, fragS *fragP, long stretch);
void write_object_file(void);
void write_print_statistics(FILE *file);
void number_to_chars_littleendian(char *buf, valueT val, int n);
void number_to_chars_bigendian(char *buf, valueT val, int n);
inline void md_number_to_chars(char *buf, valueT val, int n) {
  number_to_chars_littleendian(buf, val, n);
}

// ---------------------------------------------------------------------------
// Macros (macro.cc).

struct macro_entry;
extern int macro_defined;
extern int macro_nest;
extern hash_control *macro_hash;

hash_control *macro_init(int alternate, int mri, int strip_at,
                         int (*exp)(const char *, size_t, sb *, offsetT *));
void macro_set_alternate(int alternate);
void macro_mri_mode(int mri);
int buffer_and_nest(const char *from, const char *to, sb *ptr, size_t (*get_line)(sb *));
const char *define_macro(size_t idx, sb *in, sb *label, size_t (*get_line)(sb *),
                         const char *file, unsigned int line, const char **namep);
int check_macro(const char *line, sb *expand, const char **error, macro_entry **info);
void delete_macro(const char *name);
const char *expand_irp(int irpc, size_t idx, sb *in, sb *out, size_t (*get_line)(sb *));

// ---------------------------------------------------------------------------
// Conditionals (cond.cc).

void s_if(int arg);
void s_elseif(int arg);
void s_ifdef(int test_defined);
void s_ifb(int test_blank);
void s_ifc(int arg);
void s_ifeqs(int arg);
void s_else(int arg);
void s_endif(int arg);
int ignore_input(void);
void cond_finish_check(int nest);
void cond_exit_macro(int nest);

// ---------------------------------------------------------------------------
// Listings (listing.cc).

// The listing entry of the current line; each new fragment records it.
extern list_info_struct *listing_tail;
void listing_newline(char *ps);
void listing_file(const char *name);
void listing_source_line(unsigned int line);
void listing_source_file(const char *file);
void listing_warning(const char *message);
void listing_error(const char *message);
void listing_list(int on);
void listing_title(int depth);
void listing_eject(int ignore);
void listing_psize(int width_only);
void listing_nopage(int ignore);
void listing_print(const char *name, char **argv);
int listing_tail_line(void);

// ---------------------------------------------------------------------------
// Dependency file and prefix map (depend.cc, remap.cc).

void start_dependencies(const char *name);
void register_dependency(const char *name);
void print_dependencies(void);
void add_debug_prefix_map(const char *arg);
const char *remap_debug_filename(const char *name);

// ---------------------------------------------------------------------------
// Stabs (stabs.cc).

void s_stab(int what);
void s_xstab(int what);
void s_desc(int ignore);
void stabs_generate_asm_file(void);
void stabs_generate_asm_lineno(void);
void stabs_generate_asm_func(const char *funcname, const char *startlabname);
void stabs_generate_asm_endfunc(const char *funcname, const char *startlabname);
unsigned int get_stab_string_offset(const char *string, const char *stabstr_secname,
                                    bool free_stabstr_secname);

// ---------------------------------------------------------------------------
// DWARF line information (dwarf2dbg.cc).

struct dwarf2_line_info {
  unsigned int filenum;
  unsigned int line;
  unsigned int column;
  unsigned int isa;
  unsigned int flags;
  unsigned int discriminator;
};

inline constexpr unsigned DWARF2_FLAG_IS_STMT = 1 << 0;
inline constexpr unsigned DWARF2_FLAG_BASIC_BLOCK = 1 << 1;
inline constexpr unsigned DWARF2_FLAG_PROLOGUE_END = 1 << 2;
inline constexpr unsigned DWARF2_FLAG_EPILOGUE_BEGIN = 1 << 3;

extern int dwarf2_loc_directive_seen;
extern int dwarf2_loc_mark_labels;

void dwarf2_init(void);
void dwarf2_finish(void);
void dwarf2_where(dwarf2_line_info *l);
void dwarf2_emit_insn(int size);
void dwarf2_gen_line_info(addressT addr, dwarf2_line_info *l);
void dwarf2_emit_label(symbolS *label);
void dwarf2_consume_line_info(void);
void dwarf2_directive_file(int dummy);
void dwarf2_directive_loc(int dummy);
void dwarf2_directive_loc_mark_labels(int dummy);
int dwarf2dbg_estimate_size_before_relax(fragS *frag);
int dwarf2dbg_relax_frag(fragS *frag);
void dwarf2dbg_convert_frag(fragS *frag);

// ---------------------------------------------------------------------------
// Call frames (dw2gencfi.cc, ehopt.cc).

extern const pseudo_typeS cfi_pseudo_table[];
void cfi_finish(void);
void cfi_add_advance_loc(symbolS *label);
void cfi_add_label(const char *name);
void cfi_add_CFA_offset(unsigned regno, offsetT offset);
void cfi_add_CFA_def_cfa(unsigned regno, offsetT offset);
void cfi_add_CFA_register(unsigned reg1, unsigned reg2);
void cfi_add_CFA_def_cfa_register(unsigned regno);
void cfi_add_CFA_def_cfa_offset(offsetT offset);
void cfi_add_CFA_restore(unsigned regno);
void cfi_add_CFA_undefined(unsigned regno);
void cfi_add_CFA_same_value(unsigned regno);
void cfi_add_CFA_remember_state(void);
void cfi_add_CFA_restore_state(void);
void cfi_new_fde(symbolS *label);
void cfi_end_fde(symbolS *label);
void cfi_set_return_column(unsigned regno);

int check_eh_frame(expressionS *exp, unsigned int *pnbytes);
int eh_frame_estimate_size_before_relax(fragS *frag);
int eh_frame_relax_frag(fragS *frag);
void eh_frame_convert_frag(fragS *frag);

// ---------------------------------------------------------------------------
// Compressed debugging sections (compress-debug.cc).

void compress_debug(zel *azel, asection *sec, void *xxx);

#include "tc.h"

#endif
