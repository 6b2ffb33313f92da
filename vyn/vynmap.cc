// The map file: discarded input sections, the memory configuration and the
// statement tree with the addresses and sizes of everything placed, and the
// memory-usage report.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "vyn.h"
#include "vynctor.h"
#include "vynemul.h"
#include "vynlang.h"
#include "vynlex.h"
#include "vynmain.h"
#include "vynmisc.h"
#include "vynphases.h"
#include "zel-reloc-engine.h"

namespace {

zel_vma print_dot;
// The defined symbols of each input section, for the lines below it.
std::unordered_map<const asection *, std::vector<zel_link_hash_entry *>> section_symbols;

void print_spaces(std::size_t n) {
  while (n-- != 0) print_space();
}

bool is_defined(const zel_link_hash_entry *h) {
  return h->type == zel_link_hash_defined || h->type == zel_link_hash_defweak;
}

void print_one_symbol(const zel_link_hash_entry *h, const asection *sec) {
  if (!is_defined(h) || h->u.def.section != sec) return;
  print_spaces(16);
  minfo("0x%V   ", h->u.def.value + h->u.def.section->output_offset +
                       h->u.def.section->output_section->vma);
  minfo("             %T\n", h->root.string);
}

void print_input_section(asection *i, bool is_discarded) {
  zel_size_type size = i->size;
  print_space();
  minfo("%s", i->name);
  print_to_column(1 + std::strlen(i->name), 16);
  zel_vma addr;
  if (i->output_section != nullptr && i->output_section->owner == link_info.output_zel) {
    addr = i->output_section->vma + i->output_offset;
  } else {
    addr = print_dot;
    if (!is_discarded) size = 0;
  }
  minfo("0x%V %W %B\n", addr, to_addr(size), i->owner);
  if (size != i->rawsize && i->rawsize != 0) {
    print_spaces(35);
    minfo("%W (size before relaxing)\n", to_addr(i->rawsize));
  }
  if (i->output_section != nullptr && i->output_section->owner == link_info.output_zel) {
    if (link_info.reduce_memory_overheads) {
      zel_link_hash_traverse(
          link_info.hash,
          [](zel_link_hash_entry *h, void *data) {
            print_one_symbol(h, static_cast<const asection *>(data));
            return true;
          },
          i);
    } else {
      auto it = section_symbols.find(i);
      if (it != section_symbols.end()) {
        std::vector<zel_link_hash_entry *> &syms = it->second;
        std::stable_sort(syms.begin(), syms.end(),
                         [](const zel_link_hash_entry *a, const zel_link_hash_entry *b) {
                           return a->u.def.value < b->u.def.value;
                         });
        for (const zel_link_hash_entry *h : syms) print_one_symbol(h, i);
      }
    }
    const zel_vma end = addr + to_addr(size);
    if (end > print_dot) print_dot = end;
  }
}

void print_statement(lang_statement_union_type *s, lang_output_section_statement_type *os);

// A fill pattern's bytes in hexadecimal, two digits each; the map printer
// has no width of its own.
void print_fill_bytes(const fill_type *fill) {
  for (std::size_t k = 0; k < fill->size; ++k) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", fill->data[k]);
    minfo("%s", digits);
  }
}

void print_statement_list(lang_statement_union_type *s, lang_output_section_statement_type *os) {
  for (; s != nullptr; s = s->header.next) print_statement(s, os);
}

void print_output_section_statement(lang_output_section_statement_type *os) {
  asection *section = os->zel_section;
  if (os != abs_output_section) {
    minfo("\n%s", os->name);
    if (section != nullptr) {
      print_dot = section->vma;
      print_to_column(std::strlen(os->name), 16);
      minfo("0x%V %W", section->vma, to_addr(section->size));
      if (section->vma != section->lma) minfo(" load address 0x%V", section->lma);
      if (os->update_dot_tree != nullptr) exp_fold_tree(os->update_dot_tree, zel_abs_section_ptr,
                                                        &print_dot);
    }
    print_nl();
  }
  print_statement_list(os->children.head, os);
}

void print_assignment(lang_assignment_statement_type *assignment,
                      lang_output_section_statement_type *os) {
  print_spaces(16);
  etree_type *tree;
  bool is_dot = false;
  if (assignment->exp->type.node_class == etree_assert) {
    tree = assignment->exp->assert_s.child;
  } else {
    const char *dst = assignment->exp->assign.dst;
    is_dot = std::strcmp(dst, ".") == 0;
    if (!is_dot) expld.assign_name = dst;
    tree = assignment->exp->assign.src;
  }
  asection *osec = os->zel_section != nullptr ? os->zel_section : zel_abs_section_ptr;
  if (assignment->exp->type.node_class != etree_provide)
    exp_fold_tree(tree, osec, &print_dot);
  else
    expld.result.valid_p = false;
  if (expld.result.valid_p) {
    zel_vma value;
    if (assignment->exp->type.node_class == etree_assert || is_dot ||
        expld.assign_name != nullptr) {
      value = expld.result.value;
      if (expld.result.section != nullptr) value += expld.result.section->vma;
      minfo("0x%V", value);
      if (is_dot) print_dot = value;
    } else {
      zel_link_hash_entry *h = zel_link_hash_lookup(link_info.hash, assignment->exp->assign.dst,
                                                    false, false, true);
      if (h != nullptr && is_defined(h)) {
        value = h->u.def.value;
        value += h->u.def.section->output_section->vma;
        value += h->u.def.section->output_offset;
        minfo("[0x%V]", value);
      } else {
        minfo("[unresolved]");
      }
    }
  } else {
    if (assignment->exp->type.node_class == etree_provide)
      minfo("[!provide]");
    else
      minfo("*undef*   ");
    print_spaces(8);
  }
  expld.assign_name = nullptr;
  print_spaces(16);
  exp_print_tree(assignment->exp);
  print_nl();
}

void print_wild_statement(lang_wild_statement_type *w, lang_output_section_statement_type *os) {
  print_space();
  if (w->filenames_sorted) minfo("SORT(");
  minfo("%s", w->filename != nullptr ? w->filename : "*");
  if (w->filenames_sorted) minfo(")");
  minfo("(");
  for (wildcard_list *sec = w->section_list; sec != nullptr; sec = sec->next) {
    const bool sorted = sec->spec.sorted != none;
    if (sorted) minfo("SORT(");
    if (sec->spec.exclude_name_list != nullptr) {
      name_list *tmp = sec->spec.exclude_name_list;
      minfo("EXCLUDE_FILE(%s", tmp->name);
      for (tmp = tmp->next; tmp != nullptr; tmp = tmp->next) minfo(" %s", tmp->name);
      minfo(") ");
    }
    minfo("%s", sec->spec.name != nullptr ? sec->spec.name : "*");
    if (sorted) minfo(")");
    if (sec->next != nullptr) minfo(" ");
  }
  minfo(")");
  print_nl();
  print_statement_list(w->children.head, os);
}

const char *data_keyword(unsigned int type) {
  switch (type) {
    case vyntok::QUAD:
      return "QUAD";
    case vyntok::SQUAD:
      return "SQUAD";
    case vyntok::LONG:
      return "LONG";
    case vyntok::SHORT:
      return "SHORT";
    default:
      return "BYTE";
  }
}

void print_statement(lang_statement_union_type *s, lang_output_section_statement_type *os) {
  switch (s->header.type) {
    case lang_constructors_statement_enum:
      if (constructor_list.head == nullptr) break;
      minfo(constructors_sorted ? " SORT (CONSTRUCTORS)\n" : " CONSTRUCTORS\n");
      print_statement_list(constructor_list.head, os);
      break;
    case lang_output_section_statement_enum:
      print_output_section_statement(&s->output_section_statement);
      break;
    case lang_assignment_statement_enum:
      print_assignment(&s->assignment_statement, os);
      break;
    case lang_input_statement_enum: {
      const lang_input_statement_type &in = s->input_statement;
      if (in.filename != nullptr &&
          (in.the_zel == nullptr || (in.the_zel->flags & ZEL_LINKER_CREATED) == 0))
        minfo("LOAD %s\n", in.filename);
      break;
    }
    case lang_address_statement_enum:
      minfo("Address of section %s set to ", s->address_statement.section_name);
      exp_print_tree(s->address_statement.address);
      print_nl();
      break;
    case lang_wild_statement_enum:
      print_wild_statement(&s->wild_statement, os);
      break;
    case lang_input_section_enum:
      print_input_section(s->input_section.section, false);
      break;
    case lang_object_symbols_statement_enum:
      minfo(" CREATE_OBJECT_SYMBOLS\n");
      break;
    case lang_fill_statement_enum: {
      minfo(" FILL mask 0x");
      print_fill_bytes(s->fill_statement.fill);
      minfo("\n");
      break;
    }
    case lang_data_statement_enum: {
      const lang_data_statement_type &d = s->data_statement;
      print_spaces(16);
      const zel_vma addr = d.output_offset + d.output_section->vma;
      zel_vma size = data_statement_size(d.type);
      if (size < to_octets(1)) size = to_octets(1);
      minfo("0x%V %W %s 0x%v", addr, to_addr(size), data_keyword(d.type), d.value);
      if (d.exp->type.node_class != etree_value) {
        print_space();
        exp_print_tree(d.exp);
      }
      print_nl();
      print_dot = addr + to_addr(size);
      break;
    }
    case lang_reloc_statement_enum: {
      const lang_reloc_statement_type &r = s->reloc_statement;
      print_spaces(16);
      const zel_vma addr = r.output_offset + r.output_section->vma;
      const zel_vma size = zel_get_reloc_size(r.howto);
      minfo("0x%V %W RELOC %s ", addr, to_addr(size), r.howto->name);
      if (r.name != nullptr)
        minfo("%s+", r.name);
      else
        minfo("%s+", r.section->name);
      exp_print_tree(r.addend_exp);
      print_nl();
      print_dot = addr + to_addr(size);
      break;
    }
    case lang_padding_statement_enum: {
      const lang_padding_statement_type &p = s->padding_statement;
      minfo(" *fill*");
      print_spaces(16 - 7);
      const zel_vma addr = p.output_offset + p.output_section->vma;
      minfo("0x%V %W ", addr, to_addr(p.size));
      print_fill_bytes(p.fill);
      print_nl();
      print_dot = addr + to_addr(p.size);
      break;
    }
    case lang_group_statement_enum:
      minfo("START GROUP\n");
      print_statement_list(s->group_statement.children.head, os);
      minfo("END GROUP\n");
      break;
    case lang_insert_statement_enum:
      minfo("INSERT %s %s\n", s->insert_statement.is_before ? "BEFORE" : "AFTER",
            s->insert_statement.where);
      break;
    case lang_target_statement_enum:
      minfo("TARGET(%s)\n", s->target_statement.target);
      break;
    case lang_output_statement_enum:
      minfo("OUTPUT(%s", s->output_statement.name);
      if (output_target != nullptr) minfo(" %s", output_target);
      minfo(")\n");
      break;
    default:
      // Every kind the statement constructors make is printed above.
      minfo("Fail with %d\n", static_cast<int>(s->header.type));
      VYN_FAIL();
  }
}

// A memory size in the largest unit that divides it.
void print_memory_size(zel_vma size) {
  if ((size & ((zel_vma{1} << 30) - 1)) == 0)
    std::printf("%10lu GB", static_cast<unsigned long>(size >> 30));
  else if ((size & ((zel_vma{1} << 20) - 1)) == 0)
    std::printf("%10lu MB", static_cast<unsigned long>(size >> 20));
  else if ((size & ((zel_vma{1} << 10) - 1)) == 0)
    std::printf("%10lu KB", static_cast<unsigned long>(size >> 10));
  else
    std::printf(" %10lu B", static_cast<unsigned long>(size));
}

}  // namespace

void dprint_statement(lang_statement_union_type *s, int count) {
  std::FILE *const map_save = config.map_file;
  config.map_file = stderr;
  if (count < 0) {
    print_statement_list(s, abs_output_section);
  } else {
    for (; s != nullptr && count > 0; s = s->header.next, --count)
      print_statement(s, abs_output_section);
  }
  config.map_file = map_save;
}

void lang_map() {
  bool dis_header_printed = false;
  for (lang_statement_union_type *f = file_chain.head; f != nullptr; f = f->input_statement.next) {
    lang_input_statement_type *file = &f->input_statement;
    zel *azel = file->the_zel;
    if ((azel->flags & ZEL_LINKER_CREATED) != 0 || (azel->flags & DYNAMIC) != 0 ||
        file->flags.just_syms)
      continue;
    for (asection *s = azel->sections; s != nullptr; s = s->next) {
      if ((s->output_section == nullptr || s->output_section->owner != link_info.output_zel) &&
          (s->flags & (LINKER_CREATED | KEEP)) == 0) {
        if (!dis_header_printed) {
          minfo("\nDiscarded input sections\n\n");
          dis_header_printed = true;
        }
        print_input_section(s, true);
      }
    }
  }

  minfo("\nMemory Configuration\n\n");
  // Widths are printf's: the message formatter has none.
  std::fprintf(config.map_file, "%-16s %-18s %-18s %s\n", "Name", "Origin", "Length",
               "Attributes");
  for (lang_memory_region_type *m = lang_memory_region_list; m != nullptr; m = m->next) {
    std::fprintf(config.map_file, "%-16s ", m->name_list.name);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016lx", static_cast<unsigned long>(m->origin));
    minfo("0x%s ", buf);
    for (std::size_t len = std::strlen(buf) + 3; len < 16; ++len) print_space();
    minfo("0x%V", m->length);
    if (m->flags != 0 || m->not_flags != 0) {
      auto letters = [](flagword flags) {
        if ((flags & ALLOC) != 0) minfo("a");
        if ((flags & CODE) != 0) minfo("x");
        if ((flags & READONLY) != 0) minfo("r");
        if ((flags & DATA) != 0) minfo("w");
        if ((flags & ::LOAD) != 0) minfo("l");
      };
      if (m->flags != 0) {
        print_space();
        letters(m->flags);
      }
      if (m->not_flags != 0) {
        minfo(" !");
        letters(m->not_flags);
      }
    }
    print_nl();
  }

  minfo("\nLinker script and memory map\n\n");

  section_symbols.clear();
  if (!link_info.reduce_memory_overheads) {
    zel_link_hash_traverse(
        link_info.hash,
        [](zel_link_hash_entry *h, void *) {
          if (is_defined(h) && h->u.def.section->owner != nullptr &&
              h->u.def.section->owner != link_info.output_zel)
            section_symbols[h->u.def.section].push_back(h);
          return true;
        },
        nullptr);
  }
  ++lang_statement_iteration;
  print_statement_list(statement_list.head, abs_output_section);
  vynemul_extra_map_file_text(link_info.output_zel, &link_info, config.map_file);
}

void lang_print_memory_usage() {
  std::printf("Memory region         Used Size  Region Size  %%age Used\n");
  for (lang_memory_region_type *r = lang_memory_region_list; r != nullptr; r = r->next) {
    // The "*default*" region is made by the first section without one and
    // is not reported; every region of the script is.
    if (std::strcmp(r->name_list.name, "*default*") == 0) continue;
    const zel_vma used = r->current - r->origin;
    std::printf("%16s: ", r->name_list.name);
    print_memory_size(used);
    print_memory_size(r->length);
    const double percent = r->length != 0 ? 100.0 * static_cast<double>(used) /
                                                static_cast<double>(r->length)
                                          : 0.0;
    std::printf("    %6.2f%%\n", percent);
  }
}
