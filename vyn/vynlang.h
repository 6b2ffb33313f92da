// The statement tree: every statement that scripts, the command line and
// the emulations make, the output-section statement table, memory regions,
// program headers, input-file statements and the small global lists.
#ifndef VYN_VYNLANG_H
#define VYN_VYNLANG_H

#include <cstddef>
#include <vector>

#include "vynexp.h"
#include "zel.h"
#include "zel-link.h"

enum statement_enum {
  lang_output_section_statement_enum,
  lang_assignment_statement_enum,
  lang_input_statement_enum,
  lang_address_statement_enum,
  lang_wild_statement_enum,
  lang_input_section_enum,
  lang_object_symbols_statement_enum,
  lang_fill_statement_enum,
  lang_data_statement_enum,
  lang_reloc_statement_enum,
  lang_target_statement_enum,
  lang_output_statement_enum,
  lang_padding_statement_enum,
  lang_group_statement_enum,
  lang_insert_statement_enum,
  lang_constructors_statement_enum
};

typedef union lang_statement_union lang_statement_union_type;

struct lang_statement_header_type {
  lang_statement_union_type *next;
  statement_enum type;
};

struct lang_statement_list_type {
  lang_statement_union_type *head;
  lang_statement_union_type **tail;
};

struct lang_common_statement_type {
  lang_statement_header_type header;
};

struct lang_assignment_statement_type {
  lang_statement_header_type header;
  etree_type *exp;
};

struct lang_output_section_phdr_list {
  lang_output_section_phdr_list *next;
  const char *name;
  bool used;
};

struct lang_memory_region_name {
  const char *name;
  lang_memory_region_name *next;
};

struct lang_memory_region_type {
  lang_memory_region_name name_list;
  lang_memory_region_type *next;
  etree_type *origin_exp;
  zel_vma origin;
  zel_size_type length;
  etree_type *length_exp;
  zel_vma current;
  union lang_statement_union *last_os;
  flagword flags;
  flagword not_flags;
  bool had_full_message;
};

enum section_type { normal_section, overlay_section, noload_section, noalloc_section };

struct lang_output_section_statement_type {
  lang_statement_header_type header;
  lang_statement_list_type children;
  lang_output_section_statement_type *next;
  lang_output_section_statement_type *prev;
  const char *name;
  asection *zel_section;
  lang_memory_region_type *region;
  lang_memory_region_type *lma_region;
  fill_type *fill;
  etree_type *addr_tree;
  etree_type *load_base;
  etree_type *update_dot_tree;
  lang_output_section_phdr_list *phdrs;
  unsigned int block_value;
  int subsection_alignment;
  int section_alignment;
  int constraint;
  flagword flags;
  section_type sectype;
  unsigned int processed_vma : 1;
  unsigned int processed_lma : 1;
  unsigned int all_input_readonly : 1;
  unsigned int ignored : 1;
  unsigned int update_dot : 1;
  unsigned int after_end : 1;
  unsigned int align_lma_with_input : 1;
  // Whether the children hold a statement that uses or moves `.` (an
  // assignment, data, a reloc, the constructors or an output section), as
  // the last sizing walk over them found; it holds while
  // `statements_changed` is still `children_checked`.  The assignment walk
  // passes over the other sections' input sections, whose sum it does not
  // need.
  unsigned int children_use_dot : 1;
  // Whether every input section among the children is one whose size and
  // alignment only the sizing walk or the steps that announce a change of
  // sizes alter (no linker-created, merged, frame or stab sections), as
  // the last sizing walk found.
  unsigned int children_settled : 1;
  unsigned int children_checked;
  // What the last sizing walk over the children started from and left:
  // with the same statements, inputs that have not changed since, and a
  // start at the same offset modulo the section's alignment, another walk
  // would write the same offsets and pads relative to the section.  Set
  // only by a walk that asked no input to relax; `sized_epoch` is 0 when
  // there is none.  The marking walk's record serves allocation: the steps
  // in between size only linker-created sections.
  unsigned int sized_epoch;
  unsigned int sized_alignment;
  const asection *sized_section;  // the paddings name it
  zel_vma sized_start;
  zel_size_type size_before_children;
  zel_size_type size_after_children;
};

struct lang_input_statement_flags {
  unsigned int maybe_archive : 1;
  unsigned int full_name_provided : 1;
  unsigned int search_dirs : 1;
  unsigned int sysrooted : 1;
  unsigned int just_syms : 1;
  unsigned int dynamic : 1;
  unsigned int add_DT_NEEDED_for_dynamic : 1;
  unsigned int add_DT_NEEDED_for_regular : 1;
  unsigned int whole_archive : 1;
  unsigned int loaded : 1;
  unsigned int real : 1;
  unsigned int missing_file : 1;
  unsigned int reload : 1;
  unsigned int claimed : 1;
  unsigned int claim_archive : 1;
  unsigned int lto_output : 1;
  lang_input_statement_flags *pushed;
};

struct lang_input_statement_type {
  lang_statement_header_type header;
  const char *filename;
  const char *local_sym_name;
  zel *the_zel;
  flag_info *section_flag_list;
  lang_statement_union_type *next;
  lang_statement_union_type *next_real_file;
  const char *target;
  lang_input_statement_flags flags;
  // For an input that a script named: that script's statement; for a file
  // read as a script: its real path.
  lang_input_statement_type *parent_script;
  const char *script_key;
  // The wildcard walks' index of the file's sections, kept here so that each
  // walk over the files finds it without a search.
  void *section_index;
};

struct lang_address_statement_type {
  lang_statement_header_type header;
  const char *section_name;
  etree_type *address;
  const segment_struct *segment;
};

enum sort_type { none, by_name, by_alignment, by_name_alignment, by_alignment_name, by_none,
                 by_init_priority };

struct name_list {
  const char *name;
  name_list *next;
};

struct wildcard_spec {
  const char *name;
  name_list *exclude_name_list;
  sort_type sorted;
  flag_info *section_flag_list;
};

struct wildcard_list {
  wildcard_list *next;
  wildcard_spec spec;
};

struct lang_wild_statement_type;
typedef void (*walk_wild_section_handler_t)(lang_wild_statement_type *, lang_input_statement_type *,
                                            void *callback, void *data);

struct lang_wild_statement_type {
  lang_statement_header_type header;
  const char *filename;
  bool filenames_sorted;
  wildcard_list *section_list;
  bool keep_sections;
  lang_statement_list_type children;
  walk_wild_section_handler_t walk_wild_section_handler;
  wildcard_list *handler_data[4];
  void *tree;
  flag_info *section_flag_list;
};

struct lang_input_section_type {
  lang_statement_header_type header;
  asection *section;
};

struct lang_fill_statement_type {
  lang_statement_header_type header;
  fill_type *fill;
  int size;
  asection *output_section;
};

struct lang_data_statement_type {
  lang_statement_header_type header;
  unsigned int type;
  etree_type *exp;
  zel_vma value;
  asection *output_section;
  zel_vma output_offset;
};

struct lang_reloc_statement_type {
  lang_statement_header_type header;
  zel_reloc_code_real_type reloc;
  const reloc_howto_type *howto;
  asection *section;
  const char *name;
  etree_type *addend_exp;
  zel_vma addend_value;
  asection *output_section;
  zel_vma output_offset;
};

struct lang_target_statement_type {
  lang_statement_header_type header;
  const char *target;
};

struct lang_output_statement_type {
  lang_statement_header_type header;
  const char *name;
};

struct lang_padding_statement_type {
  lang_statement_header_type header;
  fill_type *fill;
  zel_vma output_offset;
  zel_size_type size;
  asection *output_section;
};

struct lang_group_statement_type {
  lang_statement_header_type header;
  lang_statement_list_type children;
};

struct lang_insert_statement_type {
  lang_statement_header_type header;
  const char *where;
  bool is_before;
  // Set once the walk has moved the statements after it, so that a second
  // walk does not move them again.
  bool done;
};

union lang_statement_union {
  lang_statement_header_type header;
  lang_output_section_statement_type output_section_statement;
  lang_assignment_statement_type assignment_statement;
  lang_input_statement_type input_statement;
  lang_address_statement_type address_statement;
  lang_wild_statement_type wild_statement;
  lang_input_section_type input_section;
  lang_common_statement_type common;
  lang_fill_statement_type fill_statement;
  lang_data_statement_type data_statement;
  lang_reloc_statement_type reloc_statement;
  lang_target_statement_type target_statement;
  lang_output_statement_type output_statement;
  lang_padding_statement_type padding_statement;
  lang_group_statement_type group_statement;
  lang_insert_statement_type insert_statement;
};

struct lang_phdr {
  lang_phdr *next;
  const char *name;
  unsigned long type;
  bool filehdr;
  bool phdrs;
  etree_type *at;
  etree_type *flags;
};

struct lang_nocrossref {
  lang_nocrossref *next;
  const char *name;
};

struct lang_nocrossrefs {
  lang_nocrossrefs *next;
  lang_nocrossref *list;
  bool onlyfirst;
};

struct unique_sections {
  unique_sections *next;
  const char *name;
};

struct excluded_lib {
  const char *name;
  excluded_lib *next;
};

struct require_defined_symbol {
  const char *name;
  require_defined_symbol *next;
};

enum lang_input_file_enum {
  lang_input_file_is_l_enum,
  lang_input_file_is_symbols_only_enum,
  lang_input_file_is_marker_enum,
  lang_input_file_is_fake_enum,
  lang_input_file_is_search_file_enum,
  lang_input_file_is_file_enum
};

extern lang_statement_list_type statement_list;
extern lang_statement_list_type lang_output_section_statement;
extern lang_statement_list_type input_file_chain;
extern lang_statement_list_type file_chain;
extern lang_statement_list_type *stat_ptr;
extern lang_input_statement_flags input_flags;
extern lang_input_statement_type *first_file;
extern lang_output_section_statement_type *abs_output_section;
extern lang_memory_region_type *lang_memory_region_list;
extern lang_phdr *lang_phdr_list;
extern lang_nocrossrefs *nocrossref_list;
extern unique_sections *unique_section_list;
extern excluded_lib *excluded_libs;
extern require_defined_symbol *require_defined_symbol_list;
extern zel_sym_chain entry_symbol;
extern const char *entry_symbol_default;
extern const char *entry_section;
extern bool entry_from_cmdline;
extern bool undef_from_cmdline;
extern int lang_statement_iteration;
// Counts the changes to the statement lists other than padding.
extern unsigned int statements_changed;
extern bool constructors_sorted;
extern const char *current_target;
extern const char *output_target;
extern bool lang_float_flag;
extern lang_output_section_statement_type *current_section;

// Statements are made by the hundred thousand (one for each input section
// and each padding) and never freed: they are cut from rooms of the store
// inline, a call only when a room is used up.
struct statement_room {
  char *next = nullptr;
  char *end = nullptr;
};
extern statement_room stat_room;
void *stat_alloc_in_new_room(std::size_t size);
inline void *stat_alloc(std::size_t size) {
  // The store's own alignment, which any statement's type may need.
  const std::size_t rounded = (size + 15) & ~std::size_t{15};
  if (rounded >= size && static_cast<std::size_t>(stat_room.end - stat_room.next) >= rounded) {
    void *const p = stat_room.next;
    stat_room.next += rounded;
    return p;
  }
  return stat_alloc_in_new_room(size);
}
void lang_init();
void lang_finish();
void lang_list_init(lang_statement_list_type *list);
void lang_statement_append(lang_statement_list_type *list, lang_statement_union_type *element,
                           lang_statement_union_type **field);
void push_stat_ptr(lang_statement_list_type *list);
void pop_stat_ptr();
void lang_for_each_statement(void (*func)(lang_statement_union_type *));
void lang_for_each_statement_worker(void (*func)(lang_statement_union_type *),
                                    lang_statement_union_type *s);

// The statements of the constructor tables (`vynctor.h`), below a
// CONSTRUCTORS statement.
extern lang_statement_list_type constructor_list;

// Visits `s`, the statements after it and all their children in order, as
// `lang_for_each_statement_worker` does, with `visit` called directly: a
// walk that visits every input section makes no call through a pointer
// for each.  An explicit stack of the rests of the lists still to walk
// keeps deep nesting off the call stack; a list is followed in place until
// a statement with children of its own.
template <typename Visit>
void for_each_statement_below(lang_statement_union_type *s, Visit visit) {
  std::vector<lang_statement_union_type *> pending;
  lang_statement_union_type *cur = s;
  for (;;) {
    if (cur == nullptr) {
      if (pending.empty()) return;
      cur = pending.back();
      pending.pop_back();
      continue;
    }
    visit(cur);
    lang_statement_union_type *children = nullptr;
    switch (cur->header.type) {
      case lang_output_section_statement_enum:
        if (cur->output_section_statement.constraint != -1)
          children = cur->output_section_statement.children.head;
        break;
      case lang_wild_statement_enum:
        children = cur->wild_statement.children.head;
        break;
      case lang_group_statement_enum:
        children = cur->group_statement.children.head;
        break;
      case lang_constructors_statement_enum:
        children = constructor_list.head;
        break;
      default:
        break;
    }
    if (children == nullptr) {
      cur = cur->header.next;
    } else {
      pending.push_back(cur->header.next);
      cur = children;
    }
  }
}
void lang_for_each_input_file(void (*func)(lang_input_statement_type *));
void lang_for_each_file(void (*func)(lang_input_statement_type *));
lang_output_section_statement_type *lang_output_section_get(const asection *output_section);

lang_output_section_statement_type *lang_output_section_statement_lookup(const char *name,
                                                                         int constraint,
                                                                         bool create);
lang_output_section_statement_type *lang_output_section_find(const char *name);
lang_output_section_statement_type *next_matching_output_section_statement(
    lang_output_section_statement_type *os, int constraint);
lang_output_section_statement_type *lang_enter_output_section_statement(
    const char *name, etree_type *address, section_type sectype, etree_type *align,
    etree_type *subalign, etree_type *load_base, int constraint, int align_with_input);
void lang_leave_output_section_statement(fill_type *fill, const char *memspec,
                                         lang_output_section_phdr_list *phdrs,
                                         const char *lma_memspec);
void init_os(lang_output_section_statement_type *s, flagword flags);
void exp_init_os(etree_type *exp);

void lang_add_assignment(etree_type *exp);
void lang_add_attribute(statement_enum attribute);
void lang_add_fill(fill_type *fill);
void lang_add_data(int type, etree_type *exp);
void lang_add_reloc(zel_reloc_code_real_type reloc, const reloc_howto_type *howto,
                    asection *section, const char *name, etree_type *addend);
lang_target_statement_type *lang_add_target(const char *name);
lang_address_statement_type *lang_section_start(const char *name, etree_type *address,
                                                const segment_struct *segment);
void lang_final();
void lang_add_insert(const char *where, int is_before);
void lang_enter_group();
void lang_leave_group();
lang_input_statement_type *lang_add_input_file(const char *name, lang_input_file_enum file_type,
                                               const char *target);
void lang_add_wild(wildcard_spec *filespec, wildcard_list *section_list, bool keep_sections);

void lang_add_output(const char *name, int from_script);
void lang_add_output_format(const char *format, const char *big, const char *little,
                            int from_script);
void lang_add_entry(const char *name, bool cmdline);
void lang_default_entry(const char *name);
void lang_startup(const char *name);
void lang_float(bool maybe);
void lang_add_map(const char *name);
void vynlang_add_undef(const char *name, bool cmdline);
void vynlang_add_require_defined(const char *name);
void lang_add_gc_name(const char *name);
void lang_add_unique(const char *name);
void lang_add_nocrossref(lang_nocrossref *list);
void lang_add_nocrossref_to(lang_nocrossref *list);
void add_excluded_libs(const char *list);
void insert_undefined(const char *name);

lang_memory_region_type *lang_memory_region_lookup(const char *name, bool create);
void lang_memory_region_alias(const char *alias, const char *region_name);
void lang_get_regions(lang_memory_region_type **region, lang_memory_region_type **lma_region,
                      const char *memspec, const char *lma_memspec, bool have_lma,
                      bool have_vma);
void lang_set_flags(lang_memory_region_type *ptr, const char *flags, int invert);
void lang_new_phdr(const char *name, etree_type *type, bool filehdr, bool phdrs, etree_type *at,
                   etree_type *flags);

void lang_vyn_feature(char *text);

// Alignment of an ALIGN or SUBALIGN value as a power of two; -1 when absent.
int topower(zel_vma x);

#endif
