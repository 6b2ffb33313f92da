// The assignment walk, the section that a top-level assignment belongs to,
// the segment choice asked by the library, overlays, INSERT, program
// headers and the checks of section addresses.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quill/alloc.h"
#include "vyn.h"
#include "vynctor.h"
#include "vynlang.h"
#include "vynlex.h"
#include "vynmisc.h"
#include "vynphases.h"
#include "zel-reloc-engine.h"

namespace {

lang_assignment_statement_type *current_assign;
bool prefer_next_section;

struct overlay_list {
  overlay_list *next;
  lang_output_section_statement_type *os;
};
etree_type *overlay_vma;
etree_type *overlay_subalign;
etree_type *overlay_max;
overlay_list *overlay_head;

zel_vma lang_do_assignments_1(lang_statement_union_type *s,
                              lang_output_section_statement_type *current_os, fill_type *fill,
                              zel_vma dot, bool *found_end) {
  for (; s != nullptr; s = s->header.next) {
    switch (s->header.type) {
      case lang_output_section_statement_enum: {
        lang_output_section_statement_type *os = &s->output_section_statement;
        os->after_end = *found_end;
        if (os->zel_section != nullptr && !os->ignored) {
          if ((os->zel_section->flags & ALLOC) != 0) {
            current_section = os;
            prefer_next_section = false;
          }
          dot = os->zel_section->vma;
        }
        // A placed section's children give `.` nothing it keeps: unless
        // they use `.`, only their input sections' sizes would be summed.
        const bool placed = os->zel_section != nullptr && !os->ignored;
        const bool skip_children = placed && !os->children_use_dot &&
                                   os->children_checked == statements_changed;
        const zel_vma newdot =
            skip_children ? dot
                          : lang_do_assignments_1(os->children.head, os, os->fill, dot, found_end);
        if (!os->ignored) {
          if (os->zel_section != nullptr) {
            if (!is_tbss(os->zel_section) || zel_link_relocatable(&link_info))
              dot += to_addr(os->zel_section->size);
            if (os->update_dot_tree != nullptr)
              exp_fold_tree(os->update_dot_tree, zel_abs_section_ptr, &dot);
          } else {
            dot = newdot;
          }
        }
        break;
      }
      case lang_wild_statement_enum:
        dot = lang_do_assignments_1(s->wild_statement.children.head, current_os, fill, dot,
                                    found_end);
        break;
      case lang_data_statement_enum: {
        exp_fold_tree(s->data_statement.exp, zel_abs_section_ptr, &dot);
        if (expld.result.valid_p) {
          s->data_statement.value = expld.result.value;
          if (expld.result.section != nullptr)
            s->data_statement.value += expld.result.section->vma;
        } else if (expld.phase == lang_final_phase_enum) {
          einfo("%F%P: invalid data statement\n");
        }
        zel_vma size = data_statement_size(s->data_statement.type);
        if (size < to_octets(1)) size = to_octets(1);
        dot += to_addr(size);
        break;
      }
      case lang_reloc_statement_enum:
        exp_fold_tree(s->reloc_statement.addend_exp, zel_abs_section_ptr, &dot);
        if (expld.result.valid_p)
          s->reloc_statement.addend_value = expld.result.value;
        else if (expld.phase == lang_final_phase_enum)
          einfo("%F%P: invalid reloc statement\n");
        dot += to_addr(zel_get_reloc_size(s->reloc_statement.howto));
        break;
      case lang_input_section_enum:
        if ((s->input_section.section->flags & EXCLUDE) == 0)
          dot += to_addr(s->input_section.section->size);
        break;
      case lang_fill_statement_enum:
        fill = s->fill_statement.fill;
        break;
      case lang_assignment_statement_enum: {
        current_assign = &s->assignment_statement;
        const etree_type *exp = current_assign->exp;
        if (exp->type.node_class != etree_assert) {
          const char *p = exp->assign.dst;
          if (current_os == abs_output_section && std::strcmp(p, ".") == 0)
            prefer_next_section = true;
          while (*p == '_') ++p;
          if (std::strcmp(p, "end") == 0) *found_end = true;
        }
        exp_fold_tree(s->assignment_statement.exp,
                      current_os->zel_section != nullptr ? current_os->zel_section
                                                         : zel_und_section_ptr,
                      &dot);
        break;
      }
      case lang_padding_statement_enum:
        dot += to_addr(s->padding_statement.size);
        break;
      case lang_group_statement_enum:
        dot = lang_do_assignments_1(s->group_statement.children.head, current_os, fill, dot,
                                    found_end);
        break;
      case lang_constructors_statement_enum:
        dot = lang_do_assignments_1(constructor_list.head, current_os, fill, dot, found_end);
        break;
      default:
        break;
    }
  }
  return dot;
}

bool ignore_for_checks(const asection *s) {
  return (s->flags & ALLOC) == 0 || is_tbss(s);
}

struct check_sec {
  asection *sec;
  bool warned;
};

}  // namespace

void lang_do_assignments(lang_phase_type phase) {
  bool found_end = false;
  current_section = nullptr;
  prefer_next_section = false;
  expld.phase = phase;
  ++lang_statement_iteration;
  lang_do_assignments_1(statement_list.head, abs_output_section, nullptr, 0, &found_end);
}

asection *section_for_dot() {
  zel *out = link_info.output_zel;
  if (current_section == nullptr || prefer_next_section) {
    lang_statement_union_type *stmt = reinterpret_cast<lang_statement_union_type *>(current_assign);
    for (; stmt != nullptr; stmt = stmt->header.next)
      if (stmt->header.type == lang_output_section_statement_enum) break;
    lang_output_section_statement_type *os =
        stmt != nullptr ? &stmt->output_section_statement : nullptr;
    while (os != nullptr && !os->after_end &&
           (os->zel_section == nullptr || (os->zel_section->flags & EXCLUDE) != 0 ||
            section_removed_from_list(out, os->zel_section)))
      os = os->next;
    if (current_section == nullptr || os == nullptr || !os->after_end) {
      asection *s = os != nullptr ? os->zel_section : out->section_last;
      while (s != nullptr && ((s->flags & ALLOC) == 0 || (s->flags & THREAD_LOCAL) != 0))
        s = s->prev;
      return s != nullptr ? s : zel_abs_section_ptr;
    }
  }
  asection *s = current_section->zel_section;
  while (s != nullptr && ((s->flags & EXCLUDE) != 0 || (s->flags & ALLOC) == 0 ||
                          (s->flags & THREAD_LOCAL) != 0 || section_removed_from_list(out, s)))
    s = s->prev;
  if (s == nullptr) s = out->sections;
  while (s != nullptr && ((s->flags & ALLOC) == 0 || (s->flags & THREAD_LOCAL) != 0)) s = s->next;
  return s != nullptr ? s : zel_abs_section_ptr;
}

bool vynlang_override_segment_assignment(zel_link_info *, zel *, asection *current,
                                         asection *previous, bool new_segment) {
  if (new_segment) return true;
  if (current == nullptr || previous == nullptr) return new_segment;
  if (config.separate_code && ((current->flags ^ previous->flags) & CODE) != 0) return true;
  lang_output_section_statement_type *cur = lang_output_section_find(current->name);
  lang_output_section_statement_type *prev = lang_output_section_find(previous->name);
  if (cur == nullptr || prev == nullptr) return new_segment;
  return cur->region != prev->region;
}

void lang_enter_overlay(etree_type *vma_expr, etree_type *subalign) {
  VYN_ASSERT(overlay_vma == nullptr && overlay_subalign == nullptr && overlay_max == nullptr &&
             overlay_head == nullptr);
  overlay_vma = vma_expr;
  overlay_subalign = subalign;
}

void lang_enter_overlay_section(const char *name) {
  lang_enter_output_section_statement(name, overlay_vma, overlay_section, nullptr,
                                      overlay_subalign, nullptr, 0, 0);
  if (overlay_head == nullptr) overlay_vma = exp_nameop(vyntok::ADDR, name);
  overlay_list *n = static_cast<overlay_list *>(xmalloc(sizeof *n));
  n->os = current_section;
  n->next = overlay_head;
  overlay_head = n;
  etree_type *size = exp_nameop(vyntok::SIZEOF, name);
  overlay_max = overlay_max == nullptr ? size : exp_binop(vyntok::MAX_K, overlay_max, size);
}

void lang_leave_overlay_section(fill_type *fill, lang_output_section_phdr_list *phdrs) {
  const char *name = current_section->name;
  lang_leave_output_section_statement(fill, "*default*", phdrs, nullptr);
  std::string clean;
  for (const char *p = name; *p != '\0'; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') clean += *p;
  const std::string start = "__load_start_" + clean;
  const std::string stop = "__load_stop_" + clean;
  lang_add_assignment(
      exp_provide(xstrdup(start.c_str()), exp_nameop(vyntok::LOADADDR, name), false));
  lang_add_assignment(exp_provide(
      xstrdup(stop.c_str()),
      exp_binop('+', exp_nameop(vyntok::LOADADDR, name), exp_nameop(vyntok::SIZEOF, name)),
      false));
}

void lang_leave_overlay(etree_type *lma_expr, int nocrossrefs, fill_type *fill,
                        const char *memspec, lang_output_section_phdr_list *phdrs,
                        const char *lma_memspec) {
  lang_memory_region_type *region;
  lang_memory_region_type *lma_region;
  lang_get_regions(&region, &lma_region, memspec, lma_memspec, lma_expr != nullptr, false);
  if (overlay_head != nullptr) {
    overlay_head->os->update_dot = 1;
    overlay_head->os->update_dot_tree =
        exp_assign(".", exp_binop('+', overlay_vma, overlay_max), false);
  }
  lang_nocrossref *nocrossref = nullptr;
  for (overlay_list *l = overlay_head; l != nullptr;) {
    if (fill != nullptr && l->os->fill == nullptr) l->os->fill = fill;
    l->os->region = region;
    l->os->lma_region = lma_region;
    if (l->next == nullptr) {
      l->os->load_base = lma_expr;
      l->os->sectype = normal_section;
    }
    if (phdrs != nullptr && l->os->phdrs == nullptr) l->os->phdrs = phdrs;
    if (nocrossrefs != 0) {
      lang_nocrossref *nc = static_cast<lang_nocrossref *>(xmalloc(sizeof *nc));
      nc->name = l->os->name;
      nc->next = nocrossref;
      nocrossref = nc;
    }
    overlay_list *next = l->next;
    std::free(l);
    l = next;
  }
  if (nocrossref != nullptr) lang_add_nocrossref(nocrossref);
  overlay_vma = nullptr;
  overlay_head = nullptr;
  overlay_max = nullptr;
  overlay_subalign = nullptr;
}

namespace {

void process_insert_statements_1(lang_statement_union_type **start, bool top) {
  lang_output_section_statement_type *first_os = nullptr;
  lang_output_section_statement_type *last_os = nullptr;
  lang_statement_union_type **s = start;
  while (*s != nullptr) {
    const statement_enum kind = (*s)->header.type;
    if (kind == lang_output_section_statement_enum) {
      lang_output_section_statement_type *os = &(*s)->output_section_statement;
      last_os = os;
      last_os->constraint = -2 - last_os->constraint;
      if (first_os == nullptr) first_os = last_os;
    } else if (kind == lang_group_statement_enum) {
      process_insert_statements_1(&(*s)->group_statement.children.head, false);
    } else if (kind == lang_insert_statement_enum && !(*s)->insert_statement.done) {
      lang_insert_statement_type *i = &(*s)->insert_statement;
      lang_output_section_statement_type *where = lang_output_section_find(i->where);
      if (where != nullptr && i->is_before) {
        do where = where->prev;
        while (where != nullptr && where->constraint < 0);
      }
      if (where == nullptr) einfo("%F%P: %s not found for insert\n", i->where);

      if (last_os != nullptr) {
        // Move the run of output-section statements after `where` in the
        // output-section list.
        first_os->prev->next = last_os->next;
        if (last_os->next == nullptr)
          lang_output_section_statement.tail =
              reinterpret_cast<lang_statement_union_type **>(&first_os->prev->next);
        else
          last_os->next->prev = first_os->prev;
        last_os->next = where->next;
        if (where->next == nullptr)
          lang_output_section_statement.tail =
              reinterpret_cast<lang_statement_union_type **>(&last_os->next);
        else
          where->next->prev = last_os;
        first_os->prev = where;
        where->next = first_os;

        asection *first_sec = nullptr;
        asection *last_sec = nullptr;
        for (lang_output_section_statement_type *os = first_os; os != nullptr; os = os->next) {
          os->constraint = -2 - os->constraint;
          if (os->zel_section != nullptr && os->zel_section->owner != nullptr) {
            if (first_sec == nullptr) first_sec = os->zel_section;
            last_sec = os->zel_section;
          }
          if (os == last_os) break;
        }
        if (last_sec != nullptr) {
          asection *sec = where->zel_section;
          if (sec == nullptr) sec = output_prev_sec_find(where);
          if (sec != nullptr && sec != last_sec) {
            // The run [first_sec, last_sec] moves after `sec`, in order.
            zel *out = link_info.output_zel;
            asection *place = sec;
            for (asection *s = first_sec, *next = nullptr; s != nullptr; s = next) {
              next = s == last_sec ? nullptr : s->next;
              section_list_remove(out, s);
              section_list_insert_after(out, place, s);
              place = s;
            }
          }
        }
        first_os = nullptr;
        last_os = nullptr;
      }

      // The statements up to and including the INSERT go after `where`;
      // the INSERT is marked so that the walk that starts again passes it.
      i->done = true;
      ++statements_changed;
      lang_statement_union_type **ptr = insert_os_after(where);
      lang_statement_union_type *first = *start;
      lang_statement_union_type *insert = *s;
      *start = insert->header.next;
      insert->header.next = *ptr;
      if (insert->header.next == nullptr && top) statement_list.tail = &insert->header.next;
      *ptr = first;
      s = start;
      first_os = nullptr;
      last_os = nullptr;
      continue;
    }
    s = &(*s)->header.next;
  }
  for (lang_output_section_statement_type *os = first_os; os != nullptr; os = os->next) {
    os->constraint = -2 - os->constraint;
    if (os == last_os) break;
  }
}

}  // namespace

void process_insert_statements() {
  process_insert_statements_1(&abs_output_section->header.next, true);
}

void lang_record_phdrs() {
  std::vector<asection *> secs;
  secs.reserve(10);
  lang_output_section_phdr_list *last = nullptr;
  lang_output_section_statement_type *first_os =
      &lang_output_section_statement.head->output_section_statement;
  for (lang_phdr *l = lang_phdr_list; l != nullptr; l = l->next) {
    secs.clear();
    for (lang_output_section_statement_type *os = first_os; os != nullptr; os = os->next) {
      if (os->constraint < 0) continue;
      lang_output_section_phdr_list *pl = os->phdrs;
      if (pl != nullptr) {
        last = pl;
      } else {
        if (os->sectype == noload_section || os->zel_section == nullptr ||
            (os->zel_section->flags & ALLOC) == 0)
          continue;
        if (l->type == 3) continue;  // orphans never go into PT_INTERP
        if (last == nullptr) {
          for (lang_output_section_statement_type *t = os; t != nullptr; t = t->next)
            if (t->phdrs != nullptr) {
              last = t->phdrs;
              break;
            }
          if (last == nullptr) einfo("%F%P: no sections assigned to phdrs\n");
        }
        pl = last;
      }
      if (os->zel_section == nullptr) continue;
      for (; pl != nullptr; pl = pl->next) {
        if (std::strcmp(pl->name, l->name) == 0) {
          secs.push_back(os->zel_section);
          pl->used = true;
        }
      }
    }
    const flagword flags =
        l->flags == nullptr ? 0 : static_cast<flagword>(exp_get_vma(l->flags, 0, "phdr flags"));
    const zel_vma at = l->at == nullptr ? 0 : exp_get_vma(l->at, 0, "phdr load address");
    if (!zel_record_phdr(link_info.output_zel, l->type, l->flags != nullptr, flags,
                         l->at != nullptr, at, l->filehdr, l->phdrs,
                         static_cast<unsigned>(secs.size()), secs.data()))
      einfo("%F%P: zel_record_phdr failed: %E\n");
  }
  for (lang_output_section_statement_type *os = first_os; os != nullptr; os = os->next) {
    if (os->constraint < 0 || os->zel_section == nullptr) continue;
    for (lang_output_section_phdr_list *pl = os->phdrs; pl != nullptr; pl = pl->next)
      if (!pl->used && std::strcmp(pl->name, "NONE") != 0)
        einfo("%X%P: section `%s' assigned to non-existent phdr `%s'\n", os->name, pl->name);
  }
}

void lang_check_section_addresses() {
  zel *out = link_info.output_zel;
  if (out->section_count <= 1) return;
  std::vector<check_sec> sections;
  sections.reserve(out->section_count);
  for (asection *s = out->sections; s != nullptr; s = s->next) {
    if (ignore_for_checks(s) || s->size == 0) continue;
    sections.push_back({s, false});
  }
  if (sections.size() > 1) {
    std::sort(sections.begin(), sections.end(), [](const check_sec &a, const check_sec &b) {
      if (a.sec->lma != b.sec->lma) return a.sec->lma < b.sec->lma;
      return a.sec->id < b.sec->id;
    });
    asection *p = nullptr;
    zel_vma p_start = 0, p_end = 0;
    for (check_sec &c : sections) {
      asection *s = c.sec;
      if ((s->flags & ::LOAD) == 0) continue;
      const zel_vma s_start = s->lma;
      const zel_vma s_end = s_start + to_addr(s->size) - 1;
      if (p != nullptr && (s_start <= p_end || p_end < p_start)) {
        einfo("%X%P: section %s LMA [%V,%V] overlaps section %s LMA [%V,%V]\n", s->name, s_start,
              s_end, p->name, p_start, p_end);
        c.warned = true;
      }
      p = s;
      p_start = s_start;
      p_end = s_end;
    }
    std::sort(sections.begin(), sections.end(), [](const check_sec &a, const check_sec &b) {
      if (a.sec->vma != b.sec->vma) return a.sec->vma < b.sec->vma;
      return a.sec->id < b.sec->id;
    });
    bool overlays = false;
    for (std::size_t i = 1; i < sections.size() && !overlays; ++i)
      overlays = sections[i].sec->vma == sections[i - 1].sec->vma;
    if (!overlays) {
      p = nullptr;
      for (const check_sec &c : sections) {
        asection *s = c.sec;
        const zel_vma s_start = s->vma;
        const zel_vma s_end = s_start + to_addr(s->size) - 1;
        if (p != nullptr && !c.warned && (s_start <= p_end || p_end < p_start))
          einfo("%X%P: section %s VMA [%V,%V] overlaps section %s VMA [%V,%V]\n", s->name,
                s_start, s_end, p->name, p_start, p_end);
        p = s;
        p_start = s_start;
        p_end = s_end;
      }
    }
  }
  for (lang_memory_region_type *m = lang_memory_region_list; m != nullptr; m = m->next)
    if (m->had_full_message)
      einfo("%X%P: region `%s' overflowed by %ld bytes\n", m->name_list.name,
            static_cast<long>(m->current - (m->origin + m->length)));
}
