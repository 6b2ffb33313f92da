// Sizing: the walk that gives every output section an address, a load
// address and a size, with padding for alignment and moves of `.`, memory
// regions, the two-step placement of the RELRO and data segment, and the
// relaxation passes.
#include <cstring>

#include "vyn.h"
#include "vynctor.h"
#include "vynlang.h"
#include "vynlex.h"
#include "vynmisc.h"
#include "vynphases.h"
#include "zel-reloc-engine.h"

unsigned int opb_shift;
int relax_trip;

namespace {

fill_type zero_fill = {1, {0}};

// Relaxation passes stop after this many trips: a target that keeps asking
// for another would otherwise never end.
constexpr int max_relax_trips = 1000;

zel_vma align_power(zel_vma value, unsigned int power) {
  if (power >= 64) return 0;
  const zel_vma mask = (zel_vma{1} << power) - 1;
  return (value + mask) & ~mask;
}

lang_memory_region_type *lang_memory_default(const asection *section) {
  flagword sec_flags = section->flags;
  // An allocated section that is neither read-only nor code counts as data.
  if ((sec_flags & (ALLOC | READONLY | CODE)) == ALLOC) sec_flags |= DATA;
  for (lang_memory_region_type *p = lang_memory_region_list; p != nullptr; p = p->next)
    if ((p->flags & sec_flags) != 0 && (p->not_flags & sec_flags) == 0) return p;
  return lang_memory_region_lookup("*default*", false);
}

void os_region_check(lang_output_section_statement_type *os, lang_memory_region_type *region,
                     etree_type *tree, zel_vma base) {
  if ((region->current < region->origin || region->current - region->origin > region->length) &&
      (region->current != region->origin + region->length || base == 0)) {
    if (tree != nullptr) {
      einfo("%X%P: address 0x%v of %B section `%s' is not within region `%s'\n", region->current,
            os->zel_section->owner, os->zel_section->name, region->name_list.name);
    } else if (!region->had_full_message) {
      region->had_full_message = true;
      einfo("%X%P: %B section `%s' will not fit in region `%s'\n", os->zel_section->owner,
            os->zel_section->name, region->name_list.name);
    }
  }
}

// A padding statement at `slot` (whose statement before is `before`, or
// none at the top of a list), reused when one of the same output section
// is already there.
void insert_pad(lang_statement_union_type **slot, lang_statement_union_type *before,
                fill_type *fill, zel_size_type size, asection *output_section, zel_vma dot) {
  lang_statement_union_type *pad = nullptr;
  if (before != nullptr && before->header.type == lang_padding_statement_enum &&
      before->padding_statement.output_section == output_section) {
    pad = before;
  } else if (*slot != nullptr && (*slot)->header.type == lang_padding_statement_enum &&
             (*slot)->padding_statement.output_section == output_section) {
    pad = *slot;
  } else {
    // Every field is written below: one padding a function is made.
    pad = static_cast<lang_statement_union_type *>(stat_alloc(sizeof(lang_padding_statement_type)));
    pad->header.next = *slot;
    *slot = pad;
    pad->header.type = lang_padding_statement_enum;
    pad->padding_statement.output_section = output_section;
    pad->padding_statement.fill = fill != nullptr ? fill : &zero_fill;
  }
  pad->padding_statement.output_offset = dot - output_section->vma;
  pad->padding_statement.size = size;
  output_section->size = to_octets(dot + to_addr(size) - output_section->vma);
}

// Sizes the input section at `*slot`, whose statement before is `before`;
// a padding put in front of it moves both on, so that they are again the
// section's slot and the statement before it.
zel_vma size_input_section(lang_statement_union_type **&slot, lang_statement_union_type *&before,
                           lang_output_section_statement_type *os, fill_type *fill, zel_vma dot) {
  lang_statement_union_type *is = *slot;
  asection *i = is->input_section.section;
  asection *o = os->zel_section;
  if (i->sec_info_type == SEC_INFO_TYPE_JUST_SYMS) {
    i->output_offset = i->vma - o->vma;
  } else if ((i->flags & EXCLUDE) != 0 || os->ignored) {
    i->output_offset = dot - o->vma;
  } else {
    if (os->subsection_alignment != -1)
      i->alignment_power = static_cast<unsigned>(os->subsection_alignment);
    if (o->alignment_power < i->alignment_power) o->alignment_power = i->alignment_power;
    const zel_vma needed = align_power(dot, i->alignment_power) - dot;
    if (needed != 0) {
      insert_pad(slot, before, fill, to_octets(needed), o, dot);
      if (*slot != is) {
        before = *slot;
        slot = &before->header.next;
      }
      dot += needed;
    }
    i->output_offset = dot - o->vma;
    dot += to_addr(i->size);
    o->size = to_octets(dot - o->vma);
  }
  return dot;
}

zel_vma lang_size_sections_1(lang_statement_list_type *list,
                             lang_output_section_statement_type *output_section_statement,
                             fill_type *fill, zel_vma dot, bool *relax, bool check_regions);

// Counts the announced changes of input sections' sizes: a record of a
// walk made before the last change is stale.
unsigned int size_epoch = 1;

// Whether another walk over the children of `os`, from `start`, would
// write what the last one did: the same statements, of no `.` and settled
// inputs only, no change of sizes announced since, and each input's
// padding the same because the start moved by a multiple of the section's
// alignment, which is at least any input's.
bool children_unchanged(const lang_output_section_statement_type *os, zel_vma start,
                        const bool *relax) {
  const asection *sec = os->zel_section;
  if (relax != nullptr || os->sized_epoch != size_epoch || os->sized_section != sec ||
      os->ignored || os->children_checked != statements_changed || os->children_use_dot ||
      !os->children_settled)
    return false;
  if (sec->size != os->size_before_children || sec->alignment_power != os->sized_alignment ||
      os->sized_alignment >= 64)
    return false;
  const zel_vma mask = (zel_vma{1} << os->sized_alignment) - 1;
  return ((start - os->sized_start) & mask) == 0;
}

zel_vma size_output_section(lang_statement_union_type *s, zel_vma dot, bool *relax,
                            bool check_regions) {
  lang_output_section_statement_type *os = &s->output_section_statement;
  if (os->constraint == -1) return dot;
  if (os->addr_tree != nullptr) {
    os->processed_vma = false;
    exp_fold_tree(os->addr_tree, zel_abs_section_ptr, &dot);
    if (expld.result.valid_p) {
      dot = expld.result.value;
      if (expld.result.section != nullptr) dot += expld.result.section->vma;
    } else if (expld.phase != lang_mark_phase_enum) {
      einfo("%F%S: non constant or forward reference address expression for section %s\n",
            os->addr_tree, os->name);
    }
  }
  asection *sec = os->zel_section;
  if (sec == nullptr) return dot;

  zel_vma newdot = dot;
  zel_vma dotdelta = 0;
  int section_alignment = 0;
  if (sec == zel_abs_section_ptr) {
    VYN_ASSERT(sec->vma == 0);
    newdot = 0;
  } else {
    if (os->addr_tree == nullptr) {
      if (os->region == nullptr ||
          ((sec->flags & (ALLOC | ::LOAD)) != 0 &&
           std::strcmp(os->region->name_list.name, "*default*") == 0))
        os->region = lang_memory_default(sec);
      if (!os->ignored && (sec->flags & ALLOC) != 0 && !is_tbss(sec) &&
          !zel_link_relocatable(&link_info) && check_regions &&
          std::strcmp(os->region->name_list.name, "*default*") == 0 &&
          lang_memory_region_list != nullptr &&
          (std::strcmp(lang_memory_region_list->name_list.name, "*default*") != 0 ||
           lang_memory_region_list->next != nullptr) &&
          expld.phase != lang_mark_phase_enum) {
        if (command_line.check_section_addresses)
          einfo("%P%F: error: no memory region specified for loadable section `%s'\n",
                sec->name);
        else
          einfo("%P: warning: no memory region specified for loadable section `%s'\n",
                sec->name);
      }
      newdot = os->region->current;
      section_alignment = static_cast<int>(sec->alignment_power);
    } else {
      section_alignment = os->section_alignment;
    }
    if (section_alignment > 0) {
      const zel_vma savedot = newdot;
      newdot = align_power(newdot, static_cast<unsigned>(section_alignment));
      dotdelta = newdot - savedot;
      if (dotdelta != 0 && (config.warn_section_align || os->addr_tree != nullptr) &&
          expld.phase != lang_mark_phase_enum)
        einfo("%P: warning: changing start of section %s by %lu bytes\n", os->name,
              static_cast<unsigned long>(dotdelta));
    }
    sec->vma = sec->lma = newdot;
    sec->user_set_vma = 1;
    sec->output_offset = 0;
  }

  if (children_unchanged(os, newdot, relax)) {
    sec->size = os->size_after_children;
  } else {
    os->children_use_dot = false;
    os->children_settled = true;
    os->size_before_children = sec->size;
    lang_size_sections_1(&os->children, os, os->fill, newdot, relax, check_regions);
    os->children_checked = statements_changed;
    // A walk that let inputs relax may have changed any of their sizes.
    os->sized_epoch = relax == nullptr ? size_epoch : 0;
    os->sized_section = sec;
    os->sized_start = newdot;
    os->sized_alignment = sec->alignment_power;
    os->size_after_children = sec->size;
  }
  os->processed_vma = true;

  if (sec == zel_abs_section_ptr || os->ignored) {
    VYN_ASSERT(sec->size == 0);
  } else {
    dot = sec->vma;
    const zel_vma block = os->block_value != 0 ? os->block_value : 1;
    const zel_vma after = ((dot + to_addr(sec->size) + block - 1) / block) * block;
    sec->size = to_octets(after - sec->vma);
  }

  lang_memory_region_type *r = os->region;
  if (r == nullptr) r = lang_memory_region_lookup("*default*", false);
  if (os->load_base != nullptr) {
    sec->lma = exp_get_abs_int(os->load_base, 0, "load base");
  } else if (os->lma_region != nullptr) {
    zel_vma lma = os->lma_region->current;
    if (os->align_lma_with_input) {
      lma += dotdelta;
    } else if (os->lma_region == os->region) {
      if (section_alignment > 0) lma = align_power(lma, static_cast<unsigned>(section_alignment));
    } else if (os->section_alignment > 0) {
      lma = align_power(lma, static_cast<unsigned>(os->section_alignment));
    }
    sec->lma = lma;
  } else if (r->last_os != nullptr && (sec->flags & ALLOC) != 0) {
    asection *last = r->last_os->output_section_statement.zel_section;
    if (dot < last->vma && sec->size != 0 && dot + to_addr(sec->size) <= last->vma) {
      if (last->vma != last->lma) einfo("%P: warning: dot moved backwards before `%s'\n", os->name);
    } else {
      zel_vma lma;
      if (os->sectype == overlay_section)
        lma = last->lma + to_addr(last->size);
      else
        lma = dot + last->lma - last->vma;
      if (section_alignment > 0) lma = align_power(lma, static_cast<unsigned>(section_alignment));
      sec->lma = lma;
    }
  }
  os->processed_lma = true;
  if (sec == zel_abs_section_ptr || os->ignored) return dot;

  if ((sec->flags & ALLOC) != 0 && !is_tbss(sec) &&
      (sec->size != 0 || (r->last_os == nullptr && sec->vma != sec->lma) ||
       (r->last_os != nullptr && dot >= r->last_os->output_section_statement.zel_section->vma)) &&
      os->lma_region == nullptr && !zel_link_relocatable(&link_info))
    r->last_os = s;

  dotdelta = (!is_tbss(sec) || zel_link_relocatable(&link_info)) ? to_addr(sec->size) : 0;
  dot += dotdelta;
  if (os->update_dot_tree != nullptr) exp_fold_tree(os->update_dot_tree, zel_abs_section_ptr, &dot);

  if (os->region != nullptr && (sec->flags & (ALLOC | ::LOAD)) != 0) {
    os->region->current = dot;
    if (check_regions) os_region_check(os, os->region, os->addr_tree, sec->vma);
    if (os->lma_region != nullptr && os->lma_region != os->region &&
        ((sec->flags & ::LOAD) != 0 || os->align_lma_with_input)) {
      os->lma_region->current = sec->lma + dotdelta;
      if (check_regions) os_region_check(os, os->lma_region, nullptr, sec->lma);
    }
  }
  return dot;
}

// How many statements ahead of the one being sized the walk asks for an
// input section's record: the records lie apart, one miss each.
constexpr int size_lookahead = 8;

// Asks for what sizing reads of the input section at `ahead`, if it is one,
// and steps on.
lang_statement_union_type *prefetch_next(lang_statement_union_type *ahead) {
  if (ahead == nullptr) return nullptr;
  if (ahead->header.type == lang_input_section_enum) {
    const asection *i = ahead->input_section.section;
    __builtin_prefetch(&i->flags, 1);
    __builtin_prefetch(&i->output_section, 1);
  }
  return ahead->header.next;
}

zel_vma lang_size_sections_1(lang_statement_list_type *list,
                             lang_output_section_statement_type *output_section_statement,
                             fill_type *fill, zel_vma dot, bool *relax, bool check_regions) {
  lang_statement_union_type *before = nullptr;
  lang_statement_union_type *ahead = list->head;
  for (int k = 0; k < size_lookahead; ++k) ahead = prefetch_next(ahead);
  for (lang_statement_union_type **slot = &list->head; *slot != nullptr;
       before = *slot, slot = &(*slot)->header.next) {
    lang_statement_union_type *s = *slot;
    ahead = prefetch_next(ahead);
    switch (s->header.type) {
      case lang_output_section_statement_enum:
        output_section_statement->children_use_dot = true;
        dot = size_output_section(s, dot, relax, check_regions);
        break;
      case lang_constructors_statement_enum:
        output_section_statement->children_use_dot = true;
        dot = lang_size_sections_1(&constructor_list, output_section_statement, fill, dot, relax,
                                   check_regions);
        break;
      case lang_data_statement_enum: {
        output_section_statement->children_use_dot = true;
        asection *o = output_section_statement->zel_section;
        s->data_statement.output_offset = dot - o->vma;
        s->data_statement.output_section = o;
        exp_fold_tree(s->data_statement.exp, zel_abs_section_ptr, &dot);
        zel_vma size = data_statement_size(s->data_statement.type);
        if (size < to_octets(1)) size = to_octets(1);
        dot += to_addr(size);
        o->size = to_octets(dot - o->vma);
        break;
      }
      case lang_reloc_statement_enum: {
        output_section_statement->children_use_dot = true;
        asection *o = output_section_statement->zel_section;
        s->reloc_statement.output_offset = dot - o->vma;
        s->reloc_statement.output_section = o;
        dot += to_addr(zel_get_reloc_size(s->reloc_statement.howto));
        o->size = to_octets(dot - o->vma);
        break;
      }
      case lang_wild_statement_enum:
        dot = lang_size_sections_1(&s->wild_statement.children, output_section_statement, fill,
                                   dot, relax, check_regions);
        break;
      case lang_object_symbols_statement_enum:
        output_section_statement->children_settled = false;
        link_info.create_object_symbols_section = output_section_statement->zel_section;
        output_section_statement->zel_section->flags |= KEEP;
        break;
      case lang_output_statement_enum:
      case lang_target_statement_enum:
        break;
      case lang_input_section_enum: {
        asection *i = s->input_section.section;
        if (i->sec_info_type != SEC_INFO_TYPE_NONE || (i->flags & LINKER_CREATED) != 0)
          output_section_statement->children_settled = false;
        if (relax != nullptr) {
          bool again = false;
          if (!i->owner->xvec->_zel_relax_section(i->owner, i, &link_info, &again))
            einfo("%P%F: can't relax section: %E\n");
          if (again) *relax = true;
        }
        dot = size_input_section(slot, before, output_section_statement, fill, dot);
        break;
      }
      case lang_input_statement_enum:
        break;
      case lang_fill_statement_enum:
        s->fill_statement.output_section = output_section_statement->zel_section;
        fill = s->fill_statement.fill;
        break;
      case lang_assignment_statement_enum: {
        output_section_statement->children_use_dot = true;
        zel_vma newdot = dot;
        etree_type *tree = s->assignment_statement.exp;
        expld.dataseg.relro = exp_dataseg_relro_none;
        exp_fold_tree(tree, output_section_statement->zel_section, &newdot);
        // Each pass meets the same two statements; a second one of either
        // (a script's, or one in a script besides the built-in one) has no
        // data segment of its own to mark.
        if (expld.dataseg.relro == exp_dataseg_relro_start) {
          if (expld.dataseg.relro_start_stat == nullptr)
            expld.dataseg.relro_start_stat = s;
          else if (expld.dataseg.relro_start_stat != s)
            einfo("%F%S: DATA_SEGMENT_ALIGN appears more than once in the link's scripts, also at %S\n",
                  tree, expld.dataseg.relro_start_stat->assignment_statement.exp);
        } else if (expld.dataseg.relro == exp_dataseg_relro_end) {
          if (expld.dataseg.relro_end_stat == nullptr)
            expld.dataseg.relro_end_stat = s;
          else if (expld.dataseg.relro_end_stat != s)
            einfo("%F%S: DATA_SEGMENT_RELRO_END appears more than once in the link's scripts, also at %S\n",
                  tree, expld.dataseg.relro_end_stat->assignment_statement.exp);
        }
        expld.dataseg.relro = exp_dataseg_relro_none;
        if ((tree->type.node_class == etree_provided || tree->type.node_class == etree_assign) &&
            std::strcmp(tree->assign.dst, ".") != 0)
          output_section_statement->update_dot = 1;
        if (!output_section_statement->ignored) {
          if (output_section_statement == abs_output_section) {
            lang_memory_region_lookup("*default*", false)->current = newdot;
          } else if (newdot != dot) {
            insert_pad(&s->header.next, s, fill, to_octets(newdot - dot),
                       output_section_statement->zel_section, dot);
            // The pad after the assignment is not reset by this walk.
            before = s;
            slot = &s->header.next;
            if (output_section_statement->sectype != noalloc_section &&
                (output_section_statement->sectype != noload_section ||
                 zel_get_flavour(link_info.output_zel) == zel_target_elf_flavour))
              output_section_statement->zel_section->flags |= ALLOC;
          }
          dot = newdot;
        }
        break;
      }
      case lang_padding_statement_enum:
        s->padding_statement.size = 0;
        s->padding_statement.output_offset = dot - output_section_statement->zel_section->vma;
        break;
      case lang_group_statement_enum:
        dot = lang_size_sections_1(&s->group_statement.children, output_section_statement, fill,
                                   dot, relax, check_regions);
        break;
      case lang_insert_statement_enum:
      case lang_address_statement_enum:
        break;
    }
  }
  return dot;
}

}  // namespace

zel_vma data_statement_size(unsigned int type) {
  switch (type) {
    case vyntok::QUAD:
    case vyntok::SQUAD:
      return 8;
    case vyntok::LONG:
      return 4;
    case vyntok::SHORT:
      return 2;
    case vyntok::BYTE:
      return 1;
    default:
      vyn_abort(__FILE__, __LINE__, __func__);
  }
}

bool is_tbss(const asection *s) {
  return (s->flags & (THREAD_LOCAL | ::LOAD)) == THREAD_LOCAL;
}

bool relaxation_enabled() { return link_info.disable_target_specific_optimizations == 0; }

void one_lang_size_sections_pass(bool *relax, bool check_regions) {
  ++lang_statement_iteration;
  lang_size_sections_1(&statement_list, abs_output_section, nullptr, 0, relax, check_regions);
}

void lang_input_sizes_changed() { ++size_epoch; }

void lang_output_sizes_changed(const asection *output) {
  if (output == nullptr) return;
  for (lang_statement_union_type *u = lang_output_section_statement.head; u != nullptr;
       u = reinterpret_cast<lang_statement_union_type *>(u->output_section_statement.next))
    if (u->output_section_statement.zel_section == output)
      u->output_section_statement.sized_epoch = 0;
}

void lang_reset_memory_regions() {
  for (lang_memory_region_type *p = lang_memory_region_list; p != nullptr; p = p->next) {
    p->current = p->origin;
    p->last_os = nullptr;
  }
  for (lang_statement_union_type *u = lang_output_section_statement.head; u != nullptr;
       u = reinterpret_cast<lang_statement_union_type *>(u->output_section_statement.next)) {
    u->output_section_statement.processed_vma = false;
    u->output_section_statement.processed_lma = false;
  }
  for (asection *o = link_info.output_zel->sections; o != nullptr; o = o->next) {
    o->rawsize = o->size;
    o->size = 0;
  }
}

void lang_size_sections(bool *relax, bool check_regions) {
  expld.phase = lang_allocating_phase_enum;
  expld.dataseg.phase = exp_dataseg_none;
  one_lang_size_sections_pass(relax, check_regions);
  if (expld.dataseg.phase == exp_dataseg_end_seen && link_info.relro &&
      expld.dataseg.relro_end != 0 && expld.dataseg.pagesize != 0) {
    const zel_vma pagesize = expld.dataseg.pagesize;
    const zel_vma relro_end = (expld.dataseg.relro_end + pagesize - 1) & ~(pagesize - 1);
    zel_vma desired_end = relro_end - expld.dataseg.relro_offset;
    for (asection *sec = link_info.output_zel->section_last; sec != nullptr; sec = sec->prev) {
      if ((sec->flags & ALLOC) != 0 && sec->vma >= expld.dataseg.base &&
          sec->vma < expld.dataseg.relro_end - expld.dataseg.relro_offset) {
        zel_vma end = sec->vma;
        zel_vma start = sec->vma;
        if (!is_tbss(sec)) end += to_addr(sec->size);
        start += desired_end - end;
        start &= ~((zel_vma{1} << sec->alignment_power) - 1);
        desired_end = start;
      }
    }
    expld.dataseg.phase = exp_dataseg_relro_adjust;
    if (desired_end < expld.dataseg.base) {
      // The RELRO end lies below the data segment (the script moved `.`
      // back between the two): there is no range to make read-only, and
      // the placement of the first pass stands.
      expld.dataseg.phase = exp_dataseg_done;
      return;
    }
    const zel_vma initial_base = expld.dataseg.base;
    expld.dataseg.base = desired_end;
    lang_reset_memory_regions();
    one_lang_size_sections_pass(relax, check_regions);
    if (expld.dataseg.relro_end > relro_end) {
      expld.dataseg.base = initial_base;
      lang_reset_memory_regions();
      one_lang_size_sections_pass(relax, check_regions);
    }
    link_info.relro_start = expld.dataseg.base;
    link_info.relro_end = expld.dataseg.relro_end;
  } else if (expld.dataseg.phase == exp_dataseg_end_seen && expld.dataseg.pagesize != 0) {
    const zel_vma pagesize = expld.dataseg.pagesize;
    const zel_vma first = (zel_vma{0} - expld.dataseg.base) & (pagesize - 1);
    const zel_vma last = expld.dataseg.end & (pagesize - 1);
    if (first != 0 && last != 0 &&
        (expld.dataseg.base & ~(pagesize - 1)) != (expld.dataseg.end & ~(pagesize - 1)) &&
        first + last <= pagesize) {
      expld.dataseg.phase = exp_dataseg_adjust;
      lang_reset_memory_regions();
      one_lang_size_sections_pass(relax, check_regions);
    } else {
      expld.dataseg.phase = exp_dataseg_done;
    }
  } else {
    expld.dataseg.phase = exp_dataseg_done;
  }
}

namespace {

// Whether a relaxation pass must ask each input section's target: the
// generic hook only reports a relocatable link and never asks for another
// pass, and asking costs two reads far from the fields sizing uses.
bool inputs_may_relax() {
  if (zel_link_relocatable(&link_info)) return true;
  if (link_info.output_zel->xvec->_zel_relax_section != zel_generic_relax_section) return true;
  for (zel *input = link_info.input_zels; input != nullptr; input = input->link.next)
    if (input->xvec->_zel_relax_section != zel_generic_relax_section) return true;
  return false;
}

}  // namespace

void lang_relax_sections(bool need_layout) {
  if (relaxation_enabled()) {
    unsigned int passes = link_info.relax_pass;
    link_info.relax_pass = 0;
    const bool may_relax = inputs_may_relax();
    while (passes-- != 0) {
      bool relax_again;
      relax_trip = -1;
      do {
        if (++relax_trip >= max_relax_trips)
          einfo("%P%F: relaxation does not settle after %d trips\n", max_relax_trips);
        lang_do_assignments(lang_assigning_phase_enum);
        lang_reset_memory_regions();
        relax_again = false;
        lang_size_sections(may_relax ? &relax_again : nullptr, false);
      } while (relax_again);
      ++link_info.relax_pass;
    }
    need_layout = true;
  }
  if (need_layout) {
    lang_do_assignments(lang_assigning_phase_enum);
    lang_reset_memory_regions();
    lang_size_sections(nullptr, true);
  }
}
