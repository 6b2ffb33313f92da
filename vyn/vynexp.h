// Script expressions: the tree, its constructors (which fold constant parts
// as soon as a node is built), the evaluator over the link phases, and the
// functions that turn an expression into a number or a fill pattern.
#ifndef VYN_VYNEXP_H
#define VYN_VYNEXP_H

#include <cstddef>

#include "zel.h"

enum node_tree_enum {
  etree_binary,
  etree_trinary,
  etree_unary,
  etree_name,
  etree_assign,
  etree_provide,
  etree_provided,
  etree_value,
  etree_assert,
  etree_rel
};

struct node_type {
  int node_code;
  unsigned int lineno;
  const char *filename;
  node_tree_enum node_class;
};

union etree_union;
typedef etree_union etree_type;

union etree_union {
  node_type type;
  struct {
    node_type type;
    etree_type *lhs;
    etree_type *rhs;
  } binary;
  struct {
    node_type type;
    etree_type *cond;
    etree_type *lhs;
    etree_type *rhs;
  } trinary;
  struct {
    node_type type;
    const char *dst;
    etree_type *src;
    bool defsym;
    bool hidden;
  } assign;
  struct {
    node_type type;
    etree_type *child;
  } unary;
  struct {
    node_type type;
    const char *name;
  } name;
  struct {
    node_type type;
    zel_vma value;
    char *str;
  } value;
  struct {
    node_type type;
    asection *section;
    zel_vma value;
  } rel;
  struct {
    node_type type;
    etree_type *child;
    const char *message;
  } assert_s;
};

struct etree_value_type {
  zel_vma value;
  char *str;
  asection *section;
  bool valid_p;
};

enum lang_phase_type {
  lang_first_phase_enum,
  lang_mark_phase_enum,
  lang_allocating_phase_enum,
  lang_assigning_phase_enum,
  lang_final_phase_enum
};

enum phase_enum {
  exp_dataseg_none,
  exp_dataseg_align_seen,
  exp_dataseg_relro_seen,
  exp_dataseg_end_seen,
  exp_dataseg_relro_adjust,
  exp_dataseg_adjust,
  exp_dataseg_done
};

enum relro_enum { exp_dataseg_relro_none, exp_dataseg_relro_start, exp_dataseg_relro_end };

union lang_statement_union;

struct vynexp_control {
  lang_phase_type phase;
  bool assigning_to_dot;
  bool rel_from_abs;
  const char *assign_name;
  etree_value_type result;
  zel_vma dot;
  zel_vma *dotp;
  asection *section;
  struct {
    phase_enum phase;
    zel_vma base, relro_offset, relro_end, end, pagesize, maxpagesize;
    relro_enum relro;
    lang_statement_union *relro_start_stat;
    lang_statement_union *relro_end_stat;
  } dataseg;
};
extern vynexp_control expld;

// A segment named by a segment-address option ("text-segment" ...).
struct segment_struct {
  segment_struct *next;
  const char *name;
  zel_vma value;
  bool used;
};
extern segment_struct *segments;

struct fill_type {
  std::size_t size;
  unsigned char data[1];
};

etree_type *exp_intop(zel_vma value);
etree_type *exp_bigintop(zel_vma value, char *str);
etree_type *exp_relop(asection *section, zel_vma value);
etree_type *exp_nameop(int code, const char *name);
etree_type *exp_unop(int code, etree_type *child);
etree_type *exp_binop(int code, etree_type *lhs, etree_type *rhs);
etree_type *exp_trinop(int code, etree_type *cond, etree_type *lhs, etree_type *rhs);
etree_type *exp_assign(const char *dst, etree_type *src, bool hidden);
etree_type *exp_defsym(const char *dst, etree_type *src);
etree_type *exp_provide(const char *dst, etree_type *src, bool hidden);
etree_type *exp_assert(etree_type *exp, const char *message);

void exp_fold_tree(etree_type *tree, asection *current_section, zel_vma *dotp);
void exp_fold_tree_no_dot(etree_type *tree);
zel_vma exp_get_vma(etree_type *tree, zel_vma def, const char *name);
int exp_get_value_int(etree_type *tree, int def, const char *name);
zel_vma exp_get_abs_int(etree_type *tree, int def, const char *name);
fill_type *exp_get_fill(etree_type *tree, fill_type *def, const char *name);

// a rounded up to a multiple of b; false when the result does not fit.
bool align_n_checked(zel_vma value, zel_vma align, zel_vma *result);
zel_vma align_n(zel_vma value, zel_vma align);

// Prints an expression into the map file (standard error without one).
void exp_print_tree(const etree_type *tree);

void vynexp_init();
void vynexp_finalize_syms();
void vynexp_finish();

#endif
