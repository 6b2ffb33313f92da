// Orphan sections: the output-section statement after which a section of
// given flags fits, the new statement made for an orphan right there, and
// the orphan phase that offers every unplaced section to the emulation.
#include <cctype>
#include <cstring>
#include <string>

#include "quill/alloc.h"
#include "vyn.h"
#include "vynemul.h"
#include "vynlang.h"
#include "vynlex.h"
#include "vynmisc.h"
#include "vynphases.h"

void section_list_remove(zel *azel, asection *s) {
  if (s->prev != nullptr)
    s->prev->next = s->next;
  else
    azel->sections = s->next;
  if (s->next != nullptr)
    s->next->prev = s->prev;
  else
    azel->section_last = s->prev;
  s->next = s->prev = nullptr;
}

void section_list_append(zel *azel, asection *s) {
  s->next = nullptr;
  s->prev = azel->section_last;
  if (azel->section_last != nullptr)
    azel->section_last->next = s;
  else
    azel->sections = s;
  azel->section_last = s;
}

void section_list_insert_after(zel *azel, asection *after, asection *s) {
  if (after == nullptr) {
    s->prev = nullptr;
    s->next = azel->sections;
    if (azel->sections != nullptr)
      azel->sections->prev = s;
    else
      azel->section_last = s;
    azel->sections = s;
    return;
  }
  s->prev = after;
  s->next = after->next;
  if (after->next != nullptr)
    after->next->prev = s;
  else
    azel->section_last = s;
  after->next = s;
}

void section_list_insert_before(zel *azel, asection *before, asection *s) {
  section_list_insert_after(azel, before->prev, s);
}

bool section_removed_from_list(const zel *azel, const asection *s) {
  return s->next != nullptr ? s->next->prev != s : s != azel->section_last;
}

asection *output_prev_sec_find(lang_output_section_statement_type *os) {
  for (lang_output_section_statement_type *look = os->prev; look != nullptr; look = look->prev) {
    if (look->constraint < 0) continue;
    if (look->zel_section != nullptr && look->zel_section->owner == link_info.output_zel)
      return look->zel_section;
  }
  return nullptr;
}

namespace {

constexpr flagword exact_flags = ALLOC | ::LOAD | READONLY | CODE | CONTENTS | THREAD_LOCAL |
                                 SMALL_DATA;

lang_output_section_statement_type *first_candidate() {
  return lang_output_section_statement.head->output_section_statement.next;
}

flagword candidate_flags(const lang_output_section_statement_type *look) {
  return look->zel_section != nullptr ? look->zel_section->flags : look->flags;
}

// The last candidate for which the test holds.
template <typename Test>
lang_output_section_statement_type *last_matching(const asection *sec,
                                                  section_match_fn match_type, Test test) {
  lang_output_section_statement_type *found = nullptr;
  for (lang_output_section_statement_type *look = first_candidate(); look != nullptr;
       look = look->next) {
    if (look->constraint < 0) continue;
    if (look->zel_section != nullptr && match_type != nullptr &&
        !match_type(link_info.output_zel, look->zel_section, sec->owner, sec))
      continue;
    if (test(look, candidate_flags(look))) found = look;
  }
  return found;
}

bool c_identifier(const char *name) {
  for (const char *p = name; *p != '\0'; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
  return *name != '\0';
}

// PROVIDE of `prefix` and the section name, with the output target's
// leading character, at `.`.
void provide_bound_at_dot(const char *prefix, const char *secname) {
  std::string name;
  if (link_info.output_zel->xvec->symbol_leading_char != '\0')
    name += link_info.output_zel->xvec->symbol_leading_char;
  name += prefix;
  name += secname;
  lang_add_assignment(exp_provide(xstrdup(name.c_str()), exp_nameop(vyntok::NAME, "."), false));
}
}  // namespace

lang_output_section_statement_type *lang_output_section_find_by_flags(
    const asection *sec, flagword sec_flags, lang_output_section_statement_type **exact,
    section_match_fn match_type) {
  lang_output_section_statement_type *found =
      last_matching(sec, match_type, [sec_flags](lang_output_section_statement_type *,
                                                 flagword flags) {
        return ((flags ^ sec_flags) & exact_flags) == 0;
      });
  if (found != nullptr) {
    if (exact != nullptr) *exact = found;
    return found;
  }
  if ((sec_flags & CODE) != 0 && (sec_flags & ALLOC) != 0) {
    found = last_matching(sec, match_type, [sec_flags](lang_output_section_statement_type *,
                                                       flagword flags) {
      return ((flags ^ sec_flags) &
              (ALLOC | ::LOAD | CODE | CONTENTS | THREAD_LOCAL | SMALL_DATA)) == 0;
    });
  } else if ((sec_flags & READONLY) != 0 && (sec_flags & ALLOC) != 0) {
    found = last_matching(sec, match_type, [sec_flags](lang_output_section_statement_type *,
                                                       flagword flags) {
      const flagword differ = flags ^ sec_flags;
      return (differ & (ALLOC | ::LOAD | READONLY | CONTENTS | SMALL_DATA)) == 0 ||
             ((differ & (ALLOC | ::LOAD | READONLY | CONTENTS)) == 0 &&
              (flags & SMALL_DATA) == 0);
    });
  } else if ((sec_flags & THREAD_LOCAL) != 0 && (sec_flags & ALLOC) != 0) {
    // TLS data keeps .tdata before .tbss: the match function is not used.
    bool seen_thread_local = false;
    for (lang_output_section_statement_type *look = first_candidate(); look != nullptr;
         look = look->next) {
      if (look->constraint < 0) continue;
      const flagword flags = candidate_flags(look);
      const flagword differ = flags ^ (sec_flags | ::LOAD | CONTENTS);
      if ((differ & (THREAD_LOCAL | ALLOC)) == 0) {
        if ((flags & ::LOAD) == 0 && (sec_flags & ::LOAD) != 0) break;
        found = look;
        seen_thread_local = true;
      } else if (seen_thread_local) {
        break;
      } else if ((differ & (CONTENTS | ALLOC | ::LOAD)) == 0) {
        found = look;
      }
    }
    return found;
  } else if ((sec_flags & SMALL_DATA) != 0 && (sec_flags & ALLOC) != 0) {
    found = last_matching(sec, match_type, [sec_flags](lang_output_section_statement_type *,
                                                       flagword flags) {
      return ((flags ^ sec_flags) & (ALLOC | ::LOAD | CONTENTS | THREAD_LOCAL)) == 0 ||
             ((flags & SMALL_DATA) != 0 && (sec_flags & CONTENTS) == 0);
    });
  } else if ((sec_flags & CONTENTS) != 0 && (sec_flags & ALLOC) != 0) {
    found = last_matching(sec, match_type, [sec_flags](lang_output_section_statement_type *,
                                                       flagword flags) {
      return ((flags ^ sec_flags) & (ALLOC | ::LOAD | CONTENTS | SMALL_DATA | THREAD_LOCAL)) == 0;
    });
  } else if ((sec_flags & ALLOC) != 0) {
    found = last_matching(sec, match_type, [sec_flags](lang_output_section_statement_type *,
                                                       flagword flags) {
      return ((flags ^ sec_flags) & ALLOC) == 0;
    });
  } else {
    return last_matching(sec, nullptr, [sec_flags](lang_output_section_statement_type *,
                                                   flagword flags) {
      return ((flags ^ sec_flags) & DEBUGGING) == 0;
    });
  }
  if (found != nullptr || match_type == nullptr) return found;
  return lang_output_section_find_by_flags(sec, sec_flags, nullptr, nullptr);
}

lang_statement_union_type **insert_os_after(lang_output_section_statement_type *after) {
  lang_statement_union_type **assign = nullptr;
  bool ignore_first = after == &lang_output_section_statement.head->output_section_statement;
  lang_statement_union_type **where;
  for (where = &after->header.next; *where != nullptr; where = &(*where)->header.next) {
    bool stop = false;
    switch ((*where)->header.type) {
      case lang_assignment_statement_enum: {
        const etree_type *exp = (*where)->assignment_statement.exp;
        if (exp->type.node_class == etree_assert) break;
        if (assign == nullptr && std::strcmp(exp->assign.dst, ".") == 0 && !ignore_first)
          assign = where;
        ignore_first = false;
        break;
      }
      case lang_wild_statement_enum:
      case lang_input_section_enum:
      case lang_object_symbols_statement_enum:
      case lang_fill_statement_enum:
      case lang_data_statement_enum:
      case lang_reloc_statement_enum:
      case lang_padding_statement_enum:
      case lang_constructors_statement_enum:
        assign = nullptr;
        ignore_first = false;
        break;
      case lang_output_section_statement_enum:
        if (assign != nullptr) {
          const asection *s = (*where)->output_section_statement.zel_section;
          if (s == nullptr || s->map_head.s == nullptr || (s->flags & ALLOC) != 0) where = assign;
        }
        stop = true;
        break;
      default:
        break;
    }
    if (stop) break;
  }
  return where;
}

lang_output_section_statement_type *lang_insert_orphan(asection *s, const char *secname,
                                                       int constraint,
                                                       lang_output_section_statement_type *after,
                                                       orphan_save *place, etree_type *address,
                                                       lang_statement_list_type *add_child) {
  lang_statement_list_type add;
  if (after != nullptr) {
    lang_list_init(&add);
    push_stat_ptr(&add);
  }
  if (zel_link_relocatable(&link_info) || (s->flags & (::LOAD | ALLOC)) == 0)
    address = exp_intop(0);
  lang_output_section_statement_type **os_tail =
      reinterpret_cast<lang_output_section_statement_type **>(lang_output_section_statement.tail);
  lang_output_section_statement_type *os = lang_enter_output_section_statement(
      secname, address, normal_section, nullptr, nullptr, nullptr, constraint, 0);

  bool start_stop = false;
  if (config.build_constructors && *os_tail == os && c_identifier(secname)) {
    start_stop = true;
    provide_bound_at_dot("__start_", secname);
  }

  if (add_child == nullptr) add_child = &os->children;
  lang_add_section(add_child, s, nullptr, os);

  if (after != nullptr && (s->flags & (::LOAD | ALLOC)) != 0) {
    const char *region = after->region != nullptr ? after->region->name_list.name : "*default*";
    const char *lma_region = after->lma_region != nullptr ? after->lma_region->name_list.name
                                                          : nullptr;
    lang_leave_output_section_statement(nullptr, region, after->phdrs, lma_region);
  } else {
    lang_leave_output_section_statement(nullptr, "*default*", nullptr, nullptr);
  }

  // After the statement, so that the bound follows every input section of
  // the name that later files add to it.
  if (start_stop) provide_bound_at_dot("__stop_", secname);

  if (after != nullptr) pop_stat_ptr();

  if (after != nullptr && os->zel_section != nullptr) {
    asection *snew = os->zel_section;
    const bool place_after = place->stmt == nullptr;
    if (place->section == nullptr &&
        after != &lang_output_section_statement.head->output_section_statement) {
      asection *zsec = after->zel_section;
      if (zsec == nullptr) zsec = output_prev_sec_find(after);
      if (zsec != nullptr && zsec != snew) place->section = &zsec->next;
    }
    if (place->section == nullptr) place->section = &link_info.output_zel->sections;
    asection *as = *place->section;
    if (as == nullptr) {
      section_list_remove(link_info.output_zel, snew);
      section_list_append(link_info.output_zel, snew);
    } else if (as != snew && as->prev != snew) {
      section_list_remove(link_info.output_zel, snew);
      section_list_insert_before(link_info.output_zel, as, snew);
    }
    place->section = &snew->next;

    if (add.head != nullptr) {
      ++statements_changed;
      if (place_after) {
        lang_statement_union_type **where = insert_os_after(after);
        *add.tail = *where;
        *where = add.head;
        place->os_tail = &after->next;
      } else {
        *add.tail = *place->stmt;
        *place->stmt = add.head;
      }
      if (*stat_ptr->tail == add.head) stat_ptr->tail = add.tail;
      place->stmt = add.tail;

      lang_output_section_statement_type *newly_added_os = *os_tail;
      *os_tail = nullptr;
      newly_added_os->prev = reinterpret_cast<lang_output_section_statement_type *>(
          reinterpret_cast<char *>(place->os_tail) -
          offsetof(lang_output_section_statement_type, next));
      newly_added_os->next = *place->os_tail;
      if (newly_added_os->next != nullptr) newly_added_os->next->prev = newly_added_os;
      *place->os_tail = newly_added_os;
      place->os_tail = &newly_added_os->next;
      if (*os_tail == nullptr)
        lang_output_section_statement.tail = reinterpret_cast<lang_statement_union_type **>(os_tail);
    }
  }
  return os;
}

void lang_place_orphans() {
  for (lang_statement_union_type *f = file_chain.head; f != nullptr; f = f->input_statement.next) {
    lang_input_statement_type *file = &f->input_statement;
    // The file's list in an array: the records are asked for a few ahead
    // instead of waiting on each link of the list.
    const std::vector<asection *> &sections = input_file_sections(file);
    constexpr std::size_t lookahead = 8;
    for (std::size_t k = 0; k < sections.size(); ++k) {
      if (k + lookahead < sections.size())
        __builtin_prefetch(&sections[k + lookahead]->output_section);
      asection *s = sections[k];
      if (s->output_section != nullptr) continue;
      if (file->flags.just_syms) {
        link_info.output_zel->xvec->_zel_link_just_syms(s, &link_info);
      } else if ((s->flags & EXCLUDE) != 0) {
        s->output_section = zel_abs_section_ptr;
      } else if (std::strcmp(s->name, "COMMON") == 0) {
        if (!zel_link_relocatable(&link_info) || command_line.force_common_definition) {
          if (default_common_section == nullptr)
            default_common_section = lang_output_section_statement_lookup(".bss", 0, true);
          lang_add_section(&default_common_section->children, s, nullptr, default_common_section);
        }
      } else {
        const char *name = s->name;
        lang_output_section_statement_type *os;
        if (config.orphan_handling == orphan_handling_discard) {
          os = lang_output_section_statement_lookup("/DISCARD/", 0, true);
          lang_add_section(&os->children, s, nullptr, os);
        } else {
          if (config.orphan_handling == orphan_handling_error)
            einfo("%X%P: error: unplaced orphan section `%A' from `%B'.\n", s, s->owner);
          const int constraint =
              (config.unique_orphan_sections || unique_section_p(s, nullptr)) ? vyntok::SPECIAL : 0;
          os = vynemul_place_orphan(s, name, constraint);
          if (os == nullptr) {
            os = lang_output_section_statement_lookup(name, constraint, true);
            if (os->addr_tree == nullptr &&
                (zel_link_relocatable(&link_info) || (s->flags & (::LOAD | ALLOC)) == 0))
              os->addr_tree = exp_intop(0);
            lang_add_section(&os->children, s, nullptr, os);
          }
          if (config.orphan_handling == orphan_handling_warn)
            einfo("%P: warning: orphan section `%A' from `%B' being placed in section `%s'.\n", s,
                  s->owner, os->name);
        }
      }
    }
  }
}
