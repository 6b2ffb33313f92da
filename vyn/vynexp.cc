// Expression construction and evaluation.  Values are 64-bit and either
// plain numbers or offsets relative to an output section; each constructor
// evaluates its node at once, so constant parts of a script fold while it
// is parsed.
#include "vynexp.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "quill/alloc.h"
#include "vyn.h"
#include "vynlang.h"
#include "vynlex.h"
#include "vynmisc.h"
#include "vynphases.h"
#include "zel-error.h"
#include "zel-link.h"

using namespace vyntok;

vynexp_control expld;
segment_struct *segments;

namespace {

struct definedness_hash_entry {
  zel_hash_entry root;
  asection *final_sec;
  unsigned int by_object : 1;
  unsigned int by_script : 1;
  unsigned int iteration : 1;
};

zel_hash_table definedness_table;
bool definedness_ready = false;

zel_hash_entry *definedness_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                    const char *name) {
  definedness_hash_entry *ret = reinterpret_cast<definedness_hash_entry *>(entry);
  if (ret == nullptr)
    ret = static_cast<definedness_hash_entry *>(
        zel_hash_allocate(table, sizeof(definedness_hash_entry)));
  if (ret == nullptr) einfo("%P%F: zel_hash_allocate failed creating symbol %s\n", name);
  ret->by_object = 0;
  ret->by_script = 0;
  ret->iteration = 0;
  ret->final_sec = nullptr;
  return zel_hash_newfunc(&ret->root, table, name);
}

definedness_hash_entry *symbol_defined(const char *name) {
  if (!definedness_ready) return nullptr;
  return reinterpret_cast<definedness_hash_entry *>(
      zel_hash_lookup(&definedness_table, name, false, false));
}

void new_number(zel_vma value) {
  expld.result.value = value;
  expld.result.str = nullptr;
  expld.result.section = nullptr;
  expld.result.valid_p = true;
}

void new_abs(zel_vma value) {
  new_number(value);
  expld.result.section = zel_abs_section_ptr;
}

void new_rel(zel_vma value, asection *section) {
  new_number(value);
  expld.result.section = section;
}

zel_vma section_start(const asection *s) { return s->vma; }

void new_rel_from_abs(zel_vma value) {
  asection *s = expld.section;
  // In the final phase a value outside output sections belongs to the
  // section that the assignment walk chooses.
  if (s == zel_abs_section_ptr && expld.phase == lang_final_phase_enum) s = section_for_dot();
  expld.rel_from_abs = true;
  new_rel(value - section_start(s), s);
}

void make_abs() {
  if (expld.result.section != nullptr) expld.result.value += section_start(expld.result.section);
  expld.result.section = zel_abs_section_ptr;
  expld.rel_from_abs = false;
}

void invalid() {
  expld.result.valid_p = false;
  expld.result.value = 0;
  expld.result.str = nullptr;
  expld.result.section = nullptr;
}

etree_type *node_copy(const etree_type &node, std::size_t size) {
  etree_type *n = static_cast<etree_type *>(stat_alloc(size));
  std::memcpy(static_cast<void *>(n), &node, size);
  return n;
}

// The smallest power of two not below the value.
zel_vma log2ceil(zel_vma value) {
  zel_vma result = 0;
  if (value > 1) {
    --value;
    while (value != 0) {
      ++result;
      value >>= 1;
    }
  }
  return result;
}

void exp_fold_tree_1(etree_type *tree);

void fold_unary(etree_type *tree) {
  exp_fold_tree_1(tree->unary.child);
  if (!expld.result.valid_p) return;
  switch (tree->type.node_code) {
    case ALIGN_K:
      if (expld.phase == lang_first_phase_enum) return invalid();
      new_rel_from_abs(align_n(expld.dot, expld.result.value));
      break;
    case ABSOLUTE:
      make_abs();
      break;
    case LOG2CEIL:
      // Of an address, as the operators below: not of its offset.
      if (expld.result.section != nullptr) make_abs();
      new_number(log2ceil(expld.result.value));
      break;
    case '~':
    case '!':
    case '-':
      // An offset into a section means nothing negated or complemented: the
      // operator works on the address, and the result is absolute.
      if (expld.result.section != nullptr) make_abs();
      if (tree->type.node_code == '~')
        expld.result.value = ~expld.result.value;
      else if (tree->type.node_code == '!')
        expld.result.value = expld.result.value == 0 ? 1 : 0;
      else  // negation in unsigned arithmetic: well defined for every value
        expld.result.value = zel_vma{0} - expld.result.value;
      break;
    case NEXT:
      if (expld.phase == lang_first_phase_enum) return invalid();
      make_abs();
      expld.result.value = align_n(expld.dot, expld.result.value);
      break;
    case DATA_SEGMENT_END:
      if (expld.phase == lang_first_phase_enum || expld.section != zel_abs_section_ptr)
        return invalid();
      if (expld.dataseg.phase == exp_dataseg_align_seen ||
          expld.dataseg.phase == exp_dataseg_relro_seen) {
        expld.dataseg.phase = exp_dataseg_end_seen;
        expld.dataseg.end = expld.result.value;
      } else if (expld.dataseg.phase != exp_dataseg_relro_adjust &&
                 expld.dataseg.phase != exp_dataseg_adjust &&
                 expld.dataseg.phase != exp_dataseg_done) {
        invalid();
      }
      break;
    default:
      VYN_FAIL();
  }
}

// Signed division and remainder of two 64-bit values; the one quotient that
// does not fit (the smallest value by -1) wraps, and its remainder is 0.
zel_vma signed_div(zel_vma l, zel_vma r, bool remainder) {
  const auto sl = static_cast<int64_t>(l);
  const auto sr = static_cast<int64_t>(r);
  if (sl == std::numeric_limits<int64_t>::min() && sr == -1) return remainder ? 0 : l;
  return static_cast<zel_vma>(remainder ? sl % sr : sl / sr);
}

void fold_segment_align(etree_value_type *lhs) {
  expld.dataseg.relro = exp_dataseg_relro_start;
  if (expld.phase == lang_first_phase_enum || expld.section != zel_abs_section_ptr)
    return invalid();
  const zel_vma maxpage = lhs->value;
  const zel_vma commonpage = expld.result.value;
  expld.result.value = align_n(expld.dot, maxpage);
  if (expld.dataseg.phase == exp_dataseg_relro_adjust) {
    expld.result.value = expld.dataseg.base;
  } else if (expld.dataseg.phase == exp_dataseg_adjust) {
    if (commonpage < maxpage)
      expld.result.value += (expld.dot + commonpage - 1) & (maxpage - commonpage);
  } else {
    expld.result.value += expld.dot & (maxpage - 1);
    if (expld.dataseg.phase == exp_dataseg_done) {
    } else if (expld.dataseg.phase == exp_dataseg_none) {
      expld.dataseg.phase = exp_dataseg_align_seen;
      expld.dataseg.base = expld.result.value;
      expld.dataseg.pagesize = commonpage;
      expld.dataseg.maxpagesize = maxpage;
      expld.dataseg.relro_end = 0;
    } else {
      invalid();
    }
  }
}

void fold_segment_relro_end(etree_value_type *lhs) {
  // The node holds the value on the left and the offset on the right.
  expld.dataseg.relro = exp_dataseg_relro_end;
  expld.dataseg.relro_offset = expld.result.value;
  const phase_enum ph = expld.dataseg.phase;
  if (expld.phase == lang_first_phase_enum || expld.section != zel_abs_section_ptr ||
      (ph != exp_dataseg_align_seen && ph != exp_dataseg_relro_adjust &&
       ph != exp_dataseg_adjust && ph != exp_dataseg_done))
    return invalid();
  if (ph == exp_dataseg_align_seen || ph == exp_dataseg_relro_adjust)
    expld.dataseg.relro_end = lhs->value + expld.result.value;
  if (ph == exp_dataseg_relro_adjust && expld.dataseg.pagesize != 0 &&
      (expld.dataseg.relro_end & (expld.dataseg.pagesize - 1)) != 0) {
    expld.dataseg.relro_end = align_n(expld.dataseg.relro_end, expld.dataseg.pagesize);
    expld.result.value = expld.dataseg.relro_end - expld.result.value;
  } else {
    expld.result.value = lhs->value;
  }
  if (ph == exp_dataseg_align_seen) expld.dataseg.phase = exp_dataseg_relro_seen;
}

void fold_binary(etree_type *tree) {
  exp_fold_tree_1(tree->binary.lhs);
  const int op = tree->type.node_code;
  if (expld.result.valid_p && op == SEGMENT_START) {
    const char *segment_name = tree->binary.rhs->name.name;
    for (segment_struct *seg = segments; seg != nullptr; seg = seg->next) {
      if (std::strcmp(seg->name, segment_name) == 0) {
        if (!seg->used && config.magic_demand_paged && config.maxpagesize != 0 &&
            (seg->value % config.maxpagesize) != 0)
          einfo("%P: warning: address of `%s' isn't multiple of maximum page size\n",
                segment_name);
        seg->used = true;
        new_rel_from_abs(seg->value);
        return;
      }
    }
    // The built-in base of the text segment moves up to a page of a larger
    // -z max-page-size: the headers, at its start, could not be mapped
    // below a page that the first section shares.
    if (std::strcmp(segment_name, "text-segment") == 0 && config.magic_demand_paged &&
        config.maxpagesize != 0 && expld.result.value % config.maxpagesize != 0)
      expld.result.value = align_n(expld.result.value, config.maxpagesize);
    return;
  }
  etree_value_type lhs = expld.result;
  exp_fold_tree_1(tree->binary.rhs);
  expld.result.valid_p &= lhs.valid_p;
  if (!expld.result.valid_p) return;

  if (expld.result.section != lhs.section) {
    if (expld.result.section != nullptr && lhs.section != nullptr) {
      make_abs();
      lhs.value += section_start(lhs.section);
      lhs.section = zel_abs_section_ptr;
    } else if (expld.result.section == nullptr) {
      expld.result.section = lhs.section;
      lhs.section = nullptr;  // a plain number on the right: the left counts as one too
    }
  }
  zel_vma &v = expld.result.value;
  const zel_vma l = lhs.value;
  const zel_vma r = v;
  switch (op) {
    case '+': v = l + r; break;
    case '-': v = l - r; break;
    case '*': v = l * r; break;
    case '/':
    case '%':
      if (r == 0) {
        if (expld.phase != lang_mark_phase_enum)
          einfo(op == '/' ? "%F%S / by zero\n" : "%F%S %% by zero\n", tree->binary.rhs);
      } else {
        v = signed_div(l, r, op == '%');
      }
      break;
    case LSHIFT: v = l << (r & 63); break;
    case RSHIFT: v = l >> (r & 63); break;
    case '&': v = l & r; break;
    case '|': v = l | r; break;
    case '^': v = l ^ r; break;
    case EQ: v = l == r; break;
    case NE: v = l != r; break;
    case '<': v = l < r; break;
    case '>': v = l > r; break;
    case LE: v = l <= r; break;
    case GE: v = l >= r; break;
    case ANDAND: v = l != 0 && r != 0; break;
    case OROR: v = l != 0 || r != 0; break;
    case MAX_K: v = l > r ? l : r; break;
    case MIN_K: v = l < r ? l : r; break;
    case ALIGN_K: {
      zel_vma aligned = 0;
      if (!align_n_checked(l, r, &aligned))
        einfo("%F%S: alignment overflows the address range\n", tree);
      v = aligned;
      break;
    }
    case DATA_SEGMENT_ALIGN: fold_segment_align(&lhs); return;
    case DATA_SEGMENT_RELRO_END: fold_segment_relro_end(&lhs); return;
    default: VYN_FAIL();
  }
  switch (op) {
    case EQ: case NE: case '<': case '>': case LE: case GE: case ANDAND: case OROR:
      expld.result.section = nullptr;
      break;
    case MAX_K: case MIN_K: case ALIGN_K:
      break;
    default:
      if (expld.result.section == lhs.section) expld.result.section = nullptr;
      break;
  }
}

bool is_defined_type(zel_link_hash_type t) {
  return t == zel_link_hash_defined || t == zel_link_hash_defweak;
}

void fold_name(etree_type *tree) {
  invalid();
  const char *name = tree->name.name;
  const int code = tree->type.node_code;
  if (code == CONSTANT) {
    if (std::strcmp(name, "MAXPAGESIZE") == 0) return new_number(config.maxpagesize);
    if (std::strcmp(name, "COMMONPAGESIZE") == 0) return new_number(config.commonpagesize);
    einfo("%F%S: unknown constant `%s' referenced in expression\n", tree, name);
  }
  if (expld.phase == lang_first_phase_enum) return;
  switch (code) {
    case SIZEOF_HEADERS:
      if (expld.phase == lang_mark_phase_enum || link_info.output_zel == nullptr)
        return new_number(0);
      new_number(static_cast<zel_vma>(
          link_info.output_zel->xvec->_zel_sizeof_headers(link_info.output_zel, &link_info)));
      return;
    case DEFINED: {
      if (link_info.hash == nullptr) return new_number(0);
      zel_link_hash_entry *h =
          zel_wrapped_link_hash_lookup(link_info.output_zel, &link_info, name, false, false, true);
      bool defined = false;
      if (h != nullptr && (is_defined_type(h->type) || h->type == zel_link_hash_common)) {
        definedness_hash_entry *def = symbol_defined(name);
        defined = def == nullptr || def->by_object ||
                  def->iteration == (static_cast<unsigned>(lang_statement_iteration) & 1);
      }
      return new_number(defined ? 1 : 0);
    }
    case NAME: {
      if (std::strcmp(name, ".") == 0) return new_rel_from_abs(expld.dot);
      if (link_info.hash == nullptr) return;
      zel_link_hash_entry *h =
          zel_wrapped_link_hash_lookup(link_info.output_zel, &link_info, name, true, false, true);
      if (h == nullptr) einfo("%P%F: zel_link_hash_lookup failed: %E\n");
      if (is_defined_type(h->type)) {
        asection *output_section = h->u.def.section->output_section;
        if (output_section == nullptr) {
          if (expld.phase == lang_mark_phase_enum)
            new_rel(h->u.def.value, h->u.def.section);
          else
            einfo("%X%S: unresolvable symbol `%s' referenced in expression\n", tree, name);
        } else if (output_section == zel_abs_section_ptr &&
                   (expld.section != zel_abs_section_ptr || config.sane_expr)) {
          new_number(h->u.def.value + h->u.def.section->output_offset);
        } else {
          new_rel(h->u.def.value + h->u.def.section->output_offset, output_section);
        }
      } else if (expld.phase == lang_final_phase_enum ||
                 (expld.phase != lang_mark_phase_enum && expld.assigning_to_dot)) {
        einfo("%F%S: undefined symbol `%s' referenced in expression\n", tree, name);
      } else if (h->type == zel_link_hash_new) {
        h->type = zel_link_hash_undefined;
        h->u.undef.azel = nullptr;
        if (h->u.undef.next == nullptr && link_info.hash->undefs_tail != h)
          zel_link_add_undef(link_info.hash, h);
      }
      return;
    }
    case ADDR:
    case LOADADDR:
    case SIZEOF:
    case ALIGNOF: {
      lang_output_section_statement_type *os = lang_output_section_find(name);
      if (os == nullptr) {
        if (expld.phase == lang_final_phase_enum)
          einfo("%F%S: undefined section `%s' referenced in expression\n", tree, name);
        if (code == SIZEOF || code == ALIGNOF) new_number(0);
        return;
      }
      if (code == SIZEOF || code == ALIGNOF) {
        if (os->zel_section == nullptr) return new_number(0);
        if (code == SIZEOF)
          return new_number(os->zel_section->size / zel_octets_per_byte(link_info.output_zel));
        return new_number(zel_vma{1} << os->zel_section->alignment_power);
      }
      if (code == ADDR) {
        if (os->processed_vma) new_rel(0, os->zel_section);
        return;
      }
      if (os->processed_lma) {
        if (os->load_base != nullptr) {
          exp_fold_tree_1(os->load_base);
          if (expld.result.valid_p) make_abs();
        } else {
          new_abs(os->zel_section->lma);
        }
      }
      return;
    }
    case ORIGIN:
    case LENGTH: {
      lang_memory_region_type *mem = nullptr;
      for (lang_memory_region_type *r = lang_memory_region_list; r != nullptr && mem == nullptr;
           r = r->next)
        for (lang_memory_region_name *n = &r->name_list; n != nullptr; n = n->next)
          if (std::strcmp(n->name, name) == 0) mem = r;
      if (mem == nullptr)
        einfo("%F%S: undefined MEMORY region `%s' referenced in expression\n", tree, name);
      if (code == ORIGIN) return new_rel_from_abs(mem->origin);
      return new_number(mem->length);
    }
    default:
      VYN_FAIL();
  }
}

void update_definedness(const char *name, zel_link_hash_entry *h) {
  definedness_hash_entry *defentry = reinterpret_cast<definedness_hash_entry *>(
      zel_hash_lookup(&definedness_table, name, true, false));
  if (defentry == nullptr) einfo("%P%F: zel_hash_lookup failed creating symbol %s\n", name);
  if (!defentry->by_script && (is_defined_type(h->type) || h->type == zel_link_hash_common))
    defentry->by_object = 1;
  defentry->by_script = 1;
  defentry->iteration = static_cast<unsigned>(lang_statement_iteration) & 1;
  defentry->final_sec = zel_abs_section_ptr;
}

void fold_assign_dot(etree_type *tree) {
  if (tree->type.node_class != etree_assign)
    einfo("%F%S can not PROVIDE assignment to location counter\n", tree);
  if (expld.phase == lang_first_phase_enum) return invalid();
  expld.assigning_to_dot = true;
  exp_fold_tree_1(tree->assign.src);
  expld.assigning_to_dot = false;
  if (!expld.result.valid_p) {
    if (expld.phase != lang_mark_phase_enum)
      einfo("%F%S invalid assignment to location counter\n", tree);
    return;
  }
  if (expld.dotp == nullptr)
    einfo("%F%S assignment to location counter invalid outside of SECTIONS\n", tree);
  if (expld.phase <= lang_allocating_phase_enum || expld.section == zel_abs_section_ptr) {
    zel_vma nextdot = expld.result.value;
    if (expld.result.section != nullptr)
      nextdot += section_start(expld.result.section);
    else
      nextdot += section_start(expld.section);
    if (nextdot < expld.dot && expld.section != zel_abs_section_ptr) {
      einfo("%F%S cannot move location counter backwards (from %V to %V)\n", tree, expld.dot,
            nextdot);
    } else {
      expld.dot = nextdot;
      *expld.dotp = nextdot;
    }
  }
}

void fold_assign_symbol(etree_type *tree) {
  const char *dst = tree->assign.dst;
  if (tree->type.node_class == etree_provide) {
    if (link_info.hash == nullptr) return;
    zel_link_hash_entry *h = zel_link_hash_lookup(link_info.hash, dst, false, false, true);
    if (h == nullptr || ((h->type != zel_link_hash_new && h->type != zel_link_hash_undefined &&
                          h->type != zel_link_hash_undefweak) &&
                         !h->linker_def))
      return;
  }
  expld.assign_name = dst;
  exp_fold_tree_1(tree->assign.src);
  const bool set = (expld.result.valid_p &&
                    (expld.phase == lang_final_phase_enum || expld.assign_name != nullptr)) ||
                   (expld.phase <= lang_mark_phase_enum &&
                    tree->type.node_class == etree_assign && tree->assign.defsym);
  if (set && link_info.hash != nullptr) {
    zel_link_hash_entry *h = zel_link_hash_lookup(link_info.hash, dst, true, false, true);
    if (h == nullptr) einfo("%P%F:%s: hash creation failed\n", dst);
    if (expld.result.section == nullptr) expld.result.section = expld.section;
    update_definedness(dst, h);
    h->type = zel_link_hash_defined;
    h->u.def.value = expld.result.value;
    h->u.def.section = expld.result.section;
    h->linker_def = 0;
    if (tree->type.node_class == etree_provide) tree->type.node_class = etree_provided;
  } else if (expld.phase == lang_final_phase_enum && link_info.hash != nullptr) {
    zel_link_hash_entry *h = zel_link_hash_lookup(link_info.hash, dst, false, false, true);
    if (h != nullptr && h->type == zel_link_hash_new) h->type = zel_link_hash_undefined;
  }
  expld.assign_name = nullptr;
}

void exp_fold_tree_1(etree_type *tree) {
  if (tree == nullptr) return invalid();
  switch (tree->type.node_class) {
    case etree_value:
      if (expld.section == zel_abs_section_ptr && !config.sane_expr)
        new_abs(tree->value.value);
      else
        new_number(tree->value.value);
      expld.result.str = tree->value.str;
      break;
    case etree_rel:
      if (expld.phase == lang_first_phase_enum) return invalid();
      new_rel(tree->rel.value + tree->rel.section->output_offset,
              tree->rel.section->output_section);
      break;
    case etree_assert:
      exp_fold_tree_1(tree->assert_s.child);
      if (expld.phase == lang_final_phase_enum && expld.result.value == 0)
        einfo("%X%P: %s\n", tree->assert_s.message);
      break;
    case etree_unary:
      fold_unary(tree);
      break;
    case etree_binary:
      fold_binary(tree);
      break;
    case etree_trinary:
      exp_fold_tree_1(tree->trinary.cond);
      if (expld.result.valid_p) {
        // An address is tested, not its offset in its section.
        if (expld.result.section != nullptr) make_abs();
        exp_fold_tree_1(expld.result.value != 0 ? tree->trinary.lhs : tree->trinary.rhs);
      }
      break;
    case etree_assign:
    case etree_provide:
    case etree_provided:
      if (std::strcmp(tree->assign.dst, ".") == 0)
        fold_assign_dot(tree);
      else
        fold_assign_symbol(tree);
      break;
    case etree_name:
      if (expld.assign_name != nullptr && tree->type.node_code == NAME &&
          std::strcmp(expld.assign_name, tree->name.name) == 0)
        expld.assign_name = nullptr;
      fold_name(tree);
      break;
    default:
      VYN_FAIL();
  }
}

// A node built on the stack, evaluated at once; a constant result replaces it.
etree_type *fold_or_keep(etree_type &value, std::size_t size) {
  exp_fold_tree_no_dot(&value);
  if (expld.result.valid_p) return exp_intop(expld.result.value);
  return node_copy(value, size);
}

void set_location(etree_type &node, int code, node_tree_enum node_class, const node_type *from) {
  node.type.node_code = code;
  node.type.node_class = node_class;
  node.type.filename = from != nullptr ? from->filename : vynlex_filename();
  node.type.lineno = from != nullptr ? from->lineno : lineno;
}

}  // namespace

bool align_n_checked(zel_vma value, zel_vma align, zel_vma *result) {
  if (align <= 1) {
    *result = value;
    return true;
  }
  const zel_vma rem = value % align;
  if (rem == 0) {
    *result = value;
    return true;
  }
  const zel_vma up = align - rem;
  if (value + up < value) {
    *result = 0;
    return false;
  }
  *result = value + up;
  return true;
}

zel_vma align_n(zel_vma value, zel_vma align) {
  zel_vma result = 0;
  if (!align_n_checked(value, align, &result))
    einfo("%F%S: alignment overflows the address range\n", static_cast<etree_type *>(nullptr));
  return result;
}

etree_type *exp_intop(zel_vma value) { return exp_bigintop(value, nullptr); }

etree_type *exp_bigintop(zel_vma value, char *str) {
  etree_type *n = static_cast<etree_type *>(stat_alloc(sizeof n->value));
  set_location(*n, INT, etree_value, nullptr);
  n->value.value = value;
  n->value.str = str;
  return n;
}

etree_type *exp_relop(asection *section, zel_vma value) {
  etree_type *n = static_cast<etree_type *>(stat_alloc(sizeof n->rel));
  set_location(*n, REL, etree_rel, nullptr);
  n->rel.section = section;
  n->rel.value = value;
  return n;
}

etree_type *exp_nameop(int code, const char *name) {
  etree_type value{};
  set_location(value, code, etree_name, nullptr);
  value.name.name = name;
  return fold_or_keep(value, sizeof value.name);
}

etree_type *exp_unop(int code, etree_type *child) {
  etree_type value{};
  set_location(value, code, etree_unary, &child->type);
  value.unary.child = child;
  return fold_or_keep(value, sizeof value.unary);
}

etree_type *exp_binop(int code, etree_type *lhs, etree_type *rhs) {
  etree_type value{};
  set_location(value, code, etree_binary, &lhs->type);
  value.binary.lhs = lhs;
  value.binary.rhs = rhs;
  return fold_or_keep(value, sizeof value.binary);
}

etree_type *exp_trinop(int code, etree_type *cond, etree_type *lhs, etree_type *rhs) {
  etree_type value{};
  set_location(value, code, etree_trinary, &cond->type);
  value.trinary.cond = cond;
  value.trinary.lhs = lhs;
  value.trinary.rhs = rhs;
  return fold_or_keep(value, sizeof value.trinary);
}

namespace {
etree_type *make_assign(node_tree_enum cls, const char *dst, etree_type *src, bool defsym,
                        bool hidden) {
  etree_type *n = static_cast<etree_type *>(stat_alloc(sizeof n->assign));
  set_location(*n, '=', cls, &src->type);
  n->assign.dst = dst;
  n->assign.src = src;
  n->assign.defsym = defsym;
  n->assign.hidden = hidden;
  return n;
}
}  // namespace

etree_type *exp_assign(const char *dst, etree_type *src, bool hidden) {
  return make_assign(etree_assign, dst, src, false, hidden);
}

etree_type *exp_defsym(const char *dst, etree_type *src) {
  return make_assign(etree_assign, dst, src, true, false);
}

etree_type *exp_provide(const char *dst, etree_type *src, bool hidden) {
  return make_assign(etree_provide, dst, src, false, hidden);
}

etree_type *exp_assert(etree_type *exp, const char *message) {
  etree_type *n = static_cast<etree_type *>(stat_alloc(sizeof n->assert_s));
  set_location(*n, '!', etree_assert, &exp->type);
  n->assert_s.child = exp;
  n->assert_s.message = message;
  return n;
}

void exp_fold_tree(etree_type *tree, asection *current_section, zel_vma *dotp) {
  expld.rel_from_abs = false;
  expld.dot = *dotp;
  expld.dotp = dotp;
  expld.section = current_section;
  exp_fold_tree_1(tree);
}

void exp_fold_tree_no_dot(etree_type *tree) {
  expld.rel_from_abs = false;
  expld.dot = 0;
  expld.dotp = nullptr;
  expld.section = zel_abs_section_ptr;
  exp_fold_tree_1(tree);
}

zel_vma exp_get_vma(etree_type *tree, zel_vma def, const char *name) {
  if (tree == nullptr) return def;
  exp_fold_tree_no_dot(tree);
  if (expld.result.valid_p) return expld.result.value;
  if (name != nullptr && expld.phase != lang_mark_phase_enum)
    einfo("%F%S: nonconstant expression for %s\n", tree, name);
  return def;
}

int exp_get_value_int(etree_type *tree, int def, const char *name) {
  return static_cast<int>(exp_get_vma(tree, static_cast<zel_vma>(def), name));
}

zel_vma exp_get_abs_int(etree_type *tree, int def, const char *name) {
  if (tree == nullptr) return static_cast<zel_vma>(def);
  exp_fold_tree_no_dot(tree);
  if (expld.result.valid_p) {
    if (expld.result.section != nullptr) expld.result.value += section_start(expld.result.section);
    return expld.result.value;
  }
  if (name != nullptr && expld.phase != lang_mark_phase_enum)
    einfo("%F%S: nonconstant expression for %s\n", tree, name);
  return static_cast<zel_vma>(def);
}

// The fill lives as long as the statements that hold it.
fill_type *exp_get_fill(etree_type *tree, fill_type *def, const char *name) {
  if (tree == nullptr) return def;
  exp_fold_tree_no_dot(tree);
  if (!expld.result.valid_p) {
    if (name != nullptr && expld.phase != lang_mark_phase_enum)
      einfo("%F%S: nonconstant expression for %s\n", tree, name);
    return def;
  }
  fill_type *fill;
  const char *digits = expld.result.str;
  if (digits != nullptr && *digits != '\0') {
    const std::size_t len = std::strlen(digits);
    const std::size_t size = (len + 1) / 2;
    fill = static_cast<fill_type *>(stat_alloc(sizeof(fill_type) + size));
    fill->size = size;
    auto hex = [](char c) -> unsigned {
      if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
      if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
      if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
      return 0;
    };
    std::size_t d = 0;
    for (std::size_t i = 0; i < size; ++i) {
      unsigned byte = 0;
      if (i == 0 && (len % 2) == 1) {
        byte = hex(digits[d++]);
      } else {
        byte = hex(digits[d]) << 4 | hex(digits[d + 1]);
        d += 2;
      }
      fill->data[i] = static_cast<unsigned char>(byte);
    }
  } else {
    fill = static_cast<fill_type *>(stat_alloc(sizeof(fill_type) + 4));
    fill->size = 4;
    const zel_vma v = expld.result.value;
    for (int i = 0; i < 4; ++i) fill->data[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  }
  return fill;
}

void vynexp_init() {
  expld.phase = lang_first_phase_enum;
  expld.dataseg.phase = exp_dataseg_none;
  if (!zel_hash_table_init_n(&definedness_table, definedness_newfunc,
                             sizeof(definedness_hash_entry), 13))
    einfo("%P%F: can not create hash table: %E\n");
  definedness_ready = true;
}

void vynexp_finalize_syms() {
  if (!definedness_ready || link_info.hash == nullptr) return;
  zel_hash_traverse(
      &definedness_table,
      [](zel_hash_entry *entry, void *) {
        definedness_hash_entry *def = reinterpret_cast<definedness_hash_entry *>(entry);
        if (def->final_sec != zel_abs_section_ptr && def->final_sec != nullptr) {
          zel_link_hash_entry *h =
              zel_link_hash_lookup(link_info.hash, entry->string, false, false, false);
          if (h != nullptr && is_defined_type(h->type) &&
              h->u.def.section == zel_abs_section_ptr) {
            h->u.def.value -= section_start(def->final_sec);
            h->u.def.section = def->final_sec;
          }
        }
        return true;
      },
      nullptr);
}

void vynexp_finish() {
  if (!definedness_ready) return;
  zel_hash_table_free(&definedness_table);
  definedness_ready = false;
}

namespace {

const char *token_text(int code) {
  struct entry {
    int code;
    const char *text;
  };
  static const entry table[] = {
      {INT, "int"}, {NAME, "NAME"}, {PLUSEQ, "+="}, {MINUSEQ, "-="}, {MULTEQ, "*="},
      {DIVEQ, "/="}, {LSHIFTEQ, "<<="}, {RSHIFTEQ, ">>="}, {ANDEQ, "&="}, {OREQ, "|="},
      {OROR, "||"}, {ANDAND, "&&"}, {EQ, "=="}, {NE, "!="}, {LE, "<="}, {GE, ">="},
      {LSHIFT, "<<"}, {RSHIFT, ">>"}, {LOG2CEIL, "LOG2CEIL"}, {ALIGN_K, "ALIGN"},
      {BLOCK, "BLOCK"}, {QUAD, "QUAD"}, {SQUAD, "SQUAD"}, {LONG, "LONG"}, {SHORT, "SHORT"},
      {BYTE, "BYTE"}, {SECTIONS, "SECTIONS"}, {SIZEOF_HEADERS, "SIZEOF_HEADERS"},
      {MEMORY, "MEMORY"}, {DEFINED, "DEFINED"}, {TARGET_K, "TARGET"},
      {SEARCH_DIR, "SEARCH_DIR"}, {MAP, "MAP"}, {ENTRY, "ENTRY"}, {NEXT, "NEXT"},
      {ALIGNOF, "ALIGNOF"}, {SIZEOF, "SIZEOF"}, {ADDR, "ADDR"}, {LOADADDR, "LOADADDR"},
      {CONSTANT, "CONSTANT"}, {ABSOLUTE, "ABSOLUTE"}, {MAX_K, "MAX"}, {MIN_K, "MIN"},
      {ASSERT_K, "ASSERT"}, {REL, "relocatable"}, {DATA_SEGMENT_ALIGN, "DATA_SEGMENT_ALIGN"},
      {DATA_SEGMENT_RELRO_END, "DATA_SEGMENT_RELRO_END"},
      {DATA_SEGMENT_END, "DATA_SEGMENT_END"}, {ORIGIN, "ORIGIN"}, {LENGTH, "LENGTH"},
      {SEGMENT_START, "SEGMENT_START"},
  };
  for (const entry &e : table)
    if (e.code == code) return e.text;
  return nullptr;
}

void print_code(std::FILE *f, int code, bool infix) {
  if (const char *text = token_text(code)) {
    std::fprintf(f, infix ? " %s " : "%s", text);
  } else if (code <= 126) {
    std::fprintf(f, infix ? " %c " : "%c", code);
  } else {
    std::fprintf(f, infix ? " <code %d> " : "<code %d>", code);
  }
}

void print_tree(std::FILE *f, const etree_type *tree) {
  if (tree == nullptr) {
    std::fputs("NULL TREE\n", f);
    return;
  }
  switch (tree->type.node_class) {
    case etree_value:
      lfinfo(f, "0x%v", tree->value.value);
      return;
    case etree_rel:
      if (tree->rel.section->owner != nullptr) lfinfo(f, "%B:", tree->rel.section->owner);
      lfinfo(f, "%s+0x%v", tree->rel.section->name, tree->rel.value);
      return;
    case etree_assign:
      std::fputs(tree->assign.dst, f);
      std::fputs(" = ", f);
      print_tree(f, tree->assign.src);
      return;
    case etree_provide:
    case etree_provided:
      std::fprintf(f, "PROVIDE (%s, ", tree->assign.dst);
      print_tree(f, tree->assign.src);
      std::fputc(')', f);
      return;
    case etree_binary:
      switch (tree->type.node_code) {
        case ALIGN_K:
        case DATA_SEGMENT_ALIGN:
        case DATA_SEGMENT_RELRO_END:
        case MAX_K:
        case MIN_K:
          print_code(f, tree->type.node_code, false);
          std::fputs(" (", f);
          print_tree(f, tree->binary.lhs);
          std::fputs(", ", f);
          print_tree(f, tree->binary.rhs);
          std::fputc(')', f);
          return;
        case SEGMENT_START:
          std::fputs("SEGMENT_START (\"", f);
          std::fputs(tree->binary.rhs->name.name, f);
          std::fputs("\", ", f);
          print_tree(f, tree->binary.lhs);
          std::fputc(')', f);
          return;
        default:
          std::fputc('(', f);
          print_tree(f, tree->binary.lhs);
          print_code(f, tree->type.node_code, true);
          print_tree(f, tree->binary.rhs);
          std::fputc(')', f);
          return;
      }
    case etree_trinary:
      print_tree(f, tree->trinary.cond);
      std::fputc('?', f);
      print_tree(f, tree->trinary.lhs);
      std::fputc(':', f);
      print_tree(f, tree->trinary.rhs);
      return;
    case etree_unary:
      print_code(f, tree->type.node_code, false);
      if (tree->unary.child != nullptr) {
        std::fputs(" (", f);
        print_tree(f, tree->unary.child);
        std::fputc(')', f);
      }
      return;
    case etree_assert:
      std::fputs("ASSERT (", f);
      print_tree(f, tree->assert_s.child);
      std::fprintf(f, ", %s)", tree->assert_s.message);
      return;
    case etree_name:
      if (tree->type.node_code == NAME) {
        std::fputs(tree->name.name, f);
      } else {
        print_code(f, tree->type.node_code, false);
        if (tree->name.name != nullptr) std::fprintf(f, " (%s)", tree->name.name);
      }
      return;
  }
}

}  // namespace

void exp_print_tree(const etree_type *tree) {
  print_tree(config.map_file != nullptr ? config.map_file : stderr, tree);
}
