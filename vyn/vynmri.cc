// MRI command files. Most commands only record facts about section names;
// the last command about a name wins and moves it to the end of its list.
// At the end of the file the facts become output-section statements.
#include "vynmri.h"

#include <cstdio>
#include <cstring>

#include "quill/alloc.h"
#include "vyn.h"
#include "vynlang.h"
#include "vynlex.h"
#include "vynmisc.h"
#include "vynphases.h"

namespace {

struct section_name_struct {
  section_name_struct *next;
  const char *name;
  const char *alias;
  etree_type *vma;
  etree_type *align;
  etree_type *subalign;
  int ok_to_load;
};

section_name_struct *order;
section_name_struct *address;
section_name_struct *only_load;
section_name_struct *alias;
section_name_struct *alignment;
section_name_struct *subalignment;
etree_type *base;
bool done_tree;

void mri_add_to_list(section_name_struct **list, const char *name, etree_type *vma,
                     const char *zalias, etree_type *align, etree_type *subalign) {
  section_name_struct **ptr = list;
  while (*ptr != nullptr) {
    if (std::strcmp((*ptr)->name, name) == 0)
      *ptr = (*ptr)->next;  // unlinked; the new fact replaces it
    else
      ptr = &(*ptr)->next;
  }
  auto *const n = static_cast<section_name_struct *>(xmalloc(sizeof(section_name_struct)));
  *n = section_name_struct{nullptr, name, zalias, vma, align, subalign, 0};
  *ptr = n;
}

// The expression of the last element of `list` named `name`, or null.
etree_type *last_named(section_name_struct *list, const char *name, bool subalign) {
  etree_type *found = nullptr;
  for (section_name_struct *p = list; p != nullptr; p = p->next)
    if (std::strcmp(p->name, name) == 0) found = subalign ? p->subalign : p->align;
  return found;
}

void add_wild_for(const char *pattern) {
  auto *const tmp = static_cast<wildcard_list *>(xmalloc(sizeof(wildcard_list)));
  tmp->next = nullptr;
  tmp->spec.name = pattern;
  tmp->spec.exclude_name_list = nullptr;
  tmp->spec.sorted = none;
  tmp->spec.section_flag_list = nullptr;
  lang_add_wild(nullptr, tmp, false);
}

}  // namespace

void mri_output_section(const char *name, etree_type *vma) {
  mri_add_to_list(&address, name, vma, nullptr, nullptr, nullptr);
}
void mri_only_load(const char *name) {
  mri_add_to_list(&only_load, name, nullptr, nullptr, nullptr, nullptr);
}
void mri_base(etree_type *exp) { base = exp; }
void mri_load(const char *name) {
  base = nullptr;
  lang_add_input_file(name, lang_input_file_is_file_enum, nullptr);
}
void mri_order(const char *name) { mri_add_to_list(&order, name, nullptr, nullptr, nullptr, nullptr); }
void mri_alias(const char *want, const char *is, int isn) {
  if (is == nullptr) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d", isn);
    is = xstrdup(buf);
  }
  mri_add_to_list(&alias, is, nullptr, want, nullptr, nullptr);
}
void mri_name(const char *name) { lang_add_output(name, 1); }
void mri_format(const char *name) {
  // IEEE and COFF name targets that may not be configured: the link then
  // ends with the target-not-found message.
  if (std::strcmp(name, "S") == 0)
    lang_add_output_format("srec", nullptr, nullptr, 1);
  else if (std::strcmp(name, "IEEE") == 0)
    lang_add_output_format("ieee", nullptr, nullptr, 1);
  else if (std::strcmp(name, "COFF") == 0)
    lang_add_output_format("coff-m68k", nullptr, nullptr, 1);
  else
    einfo("%P%F: unknown format type %s\n", name);
}
void mri_public(const char *name, etree_type *exp) {
  lang_add_assignment(exp_assign(name, exp, false));
}
void mri_align(const char *name, etree_type *exp) {
  mri_add_to_list(&alignment, name, nullptr, nullptr, exp, nullptr);
}
void mri_alignmod(const char *name, etree_type *exp) {
  mri_add_to_list(&subalignment, name, nullptr, nullptr, nullptr, exp);
}
void mri_truncate(unsigned int) {}

void mri_draw_tree() {
  if (done_tree) return;
  if (address != nullptr) {
    if (order == nullptr) order = address;
    for (section_name_struct *p = address; p != nullptr; p = p->next) {
      section_name_struct *aptr = order;
      while (aptr != nullptr && std::strcmp(aptr->name, p->name) != 0) aptr = aptr->next;
      if (aptr != nullptr)
        aptr->vma = p->vma;
      else if (order != address)
        mri_add_to_list(&order, p->name, p->vma, nullptr, nullptr, nullptr);
    }
  }
  if (only_load != nullptr) {
    if (order == nullptr) order = only_load;
    for (section_name_struct *p = order; p != nullptr; p = p->next)
      for (section_name_struct *q = only_load; q != nullptr; q = q->next)
        if (std::strcmp(p->name, q->name) == 0) p->ok_to_load = 1;
  } else {
    for (section_name_struct *p = order; p != nullptr; p = p->next) p->ok_to_load = 1;
  }

  for (section_name_struct *p = order; p != nullptr; p = p->next) {
    etree_type *const align = last_named(alignment, p->name, false);
    etree_type *const subalign = last_named(subalignment, p->name, true);
    etree_type *const where =
        base != nullptr ? base : p->vma != nullptr ? p->vma : exp_nameop(vyntok::NAME, ".");
    lang_enter_output_section_statement(p->name, where,
                                        p->ok_to_load ? normal_section : noload_section, align,
                                        subalign, nullptr, 0, 0);
    base = nullptr;
    add_wild_for(p->name);
    for (section_name_struct *a = alias; a != nullptr; a = a->next)
      if (std::strcmp(a->alias, p->name) == 0) add_wild_for(a->name);
    lang_leave_output_section_statement(nullptr, "*default*", nullptr, nullptr);
  }
  done_tree = true;
}
