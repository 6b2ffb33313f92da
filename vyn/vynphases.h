// What the link phases share: opening inputs and loading their symbols,
// wildcard matching and the mapping of input sections, orphans, sizing and
// relaxation, the assignment walk, INSERT, program headers and the checks of
// section addresses.
#ifndef VYN_VYNPHASES_H
#define VYN_VYNPHASES_H

#include <vector>

#include "vynlang.h"
#include "zel.h"

// Opening inputs and loading symbols.
enum open_zel_mode { OPEN_ZEL_NORMAL = 0, OPEN_ZEL_FORCE = 1, OPEN_ZEL_RESCAN = 2 };
void open_input_zels(lang_statement_list_type *list, int mode);
bool load_symbols(lang_input_statement_type *entry, lang_statement_list_type *place);
void vynlang_add_file(lang_input_statement_type *entry);
lang_input_statement_type *lookup_name(const char *name);

// Wildcard matching and input-section mapping.
typedef void (*callback_t)(lang_wild_statement_type *ptr, wildcard_list *sec, asection *section,
                           flag_info *sflag_info, lang_input_statement_type *file, void *data);
void walk_wild(lang_wild_statement_type *s, callback_t callback, void *data);
void map_input_to_output_sections(lang_statement_union_type *s, const char *target,
                                  lang_output_section_statement_type *os);
void lang_add_section(lang_statement_list_type *ptr, asection *section, flag_info *sflag_info,
                      lang_output_section_statement_type *output);
void update_wild_statements(lang_statement_union_type *s);
bool unique_section_p(const asection *sec, const lang_output_section_statement_type *os);
bool name_match(const char *pattern, const char *name);
// Walks every wildcard statement below a list (into output sections,
// groups and constructors) with the callback; `keep_only`, only those
// that keep their sections.
void walk_wild_statements(lang_statement_union_type *s, callback_t callback, void *data,
                          bool keep_only = false);
extern lang_output_section_statement_type *default_common_section;
// The --sort-section choice: none, by_name or by_alignment.
extern sort_type sort_section;
// Set once output sections hold link orders instead of input lists.
extern bool map_head_is_link_order;
void analyze_walk_wild_section_handler(lang_wild_statement_type *ptr);
// The sections of an input file in the file's order, as its section index
// holds them (made now if the file has none or its list changed since).
const std::vector<asection *> &input_file_sections(lang_input_statement_type *file);
// Calls `visit` for each section of an input file whose name begins with
// `prefix`, in the order of the names, through the file's section index.
void for_each_section_beginning(lang_input_statement_type *file, const char *prefix,
                                void (*visit)(asection *section, void *data), void *data);

// Orphan sections.
struct orphan_save {
  const char *name;
  flagword flags;
  lang_output_section_statement_type *os;
  asection **section;
  lang_statement_union_type **stmt;
  lang_output_section_statement_type **os_tail;
};
typedef bool (*section_match_fn)(zel *, const asection *, zel *, const asection *);
lang_output_section_statement_type *lang_output_section_find_by_flags(
    const asection *sec, flagword sec_flags, lang_output_section_statement_type **exact,
    section_match_fn match_type);
lang_output_section_statement_type *lang_insert_orphan(asection *s, const char *secname,
                                                       int constraint,
                                                       lang_output_section_statement_type *after,
                                                       orphan_save *place, etree_type *address,
                                                       lang_statement_list_type *add_child);
lang_statement_union_type **insert_os_after(lang_output_section_statement_type *after);
void lang_place_orphans();

// The output file's section list.
void section_list_remove(zel *azel, asection *s);
void section_list_append(zel *azel, asection *s);
void section_list_insert_after(zel *azel, asection *after, asection *s);
void section_list_insert_before(zel *azel, asection *before, asection *s);
// Whether a section was taken out of its file's list.
bool section_removed_from_list(const zel *azel, const asection *s);
// The output section of the nearest statement before `os` that has one.
asection *output_prev_sec_find(lang_output_section_statement_type *os);

// Sizing, relaxation and address assignment.
extern unsigned int opb_shift;
inline zel_vma to_addr(zel_vma octets) { return octets >> opb_shift; }
inline zel_vma to_octets(zel_vma addr) { return addr << opb_shift; }
extern bool relaxation_asked;
extern int relax_trip;
void lang_size_sections(bool *relax, bool check_regions);
void one_lang_size_sections_pass(bool *relax, bool check_regions);
// Announces that steps outside sizing may have changed input sections'
// sizes, so that sizing walks over every section's children again.
void lang_input_sizes_changed();
// The same for the input sections of one output section.
void lang_output_sizes_changed(const asection *output);
void lang_relax_sections(bool need_layout);
void lang_reset_memory_regions();
bool relaxation_enabled();
// The bytes of a QUAD, SQUAD, LONG, SHORT or BYTE statement.
zel_vma data_statement_size(unsigned int type);

// The assignment walk, overlays and segments.
void lang_do_assignments(lang_phase_type phase);
asection *section_for_dot();
bool vynlang_override_segment_assignment(zel_link_info *info, zel *azel, asection *current_section,
                                         asection *previous_section, bool new_segment);
void lang_enter_overlay(etree_type *vma_expr, etree_type *subalign);
void lang_enter_overlay_section(const char *name);
void lang_leave_overlay_section(fill_type *fill, lang_output_section_phdr_list *phdrs);
void lang_leave_overlay(etree_type *lma_expr, int nocrossrefs, fill_type *fill,
                        const char *memspec, lang_output_section_phdr_list *phdrs,
                        const char *lma_memspec);

// INSERT, program headers and address checks.
void process_insert_statements();
void lang_record_phdrs();
void lang_check_section_addresses();

// The phases themselves.
void rovaz_excluded_output_sections();
extern lang_input_statement_type *plugin_insert;

// Helpers of the walks: whether a section takes no room because it is
// thread-local and not loaded, in a final link.
bool is_tbss(const asection *s);
bool is_discarded_output(const asection *s);

#endif
