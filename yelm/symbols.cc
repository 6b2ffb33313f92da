// The assembler's symbol table: full symbols and the compact records of
// local labels, lookup and creation, label definition, lazy resolution of
// values, cloning for redefinition and forward references, and local
// numeric labels.
#include "as.h"

#include <algorithm>

#include <climits>
#include <unordered_map>

#include "quill/alloc.h"

symbolS *symbol_rootP;
symbolS *symbol_lastP;
symbolS abs_symbol;
symbolS dot_symbol;
int symbol_table_frozen;
int finalize_syms;

// Temporary and expression symbols: a name no source text can spell.
const char FAKE_LABEL_NAME[] = "L0\001";
const char FAKE_LABEL_CHAR = '\001';

static hash_control *sy_hash;
static hash_control *local_hash;
static unsigned long local_symbol_count;
static unsigned long local_symbol_conversion_count;

// Equate chains are followed recursively; a chain deeper than this is an
// error instead of a stack overflow.
static constexpr int MAX_RESOLVE_DEPTH = 2000;

static inline local_symbol *as_local(symbolS *s) { return reinterpret_cast<local_symbol *>(s); }
static inline const local_symbol *as_local(const symbolS *s) {
  return reinterpret_cast<const local_symbol *>(s);
}
static inline bool LOCAL_SYMBOL_CHECK(const symbolS *s) { return s->sy_flags.sy_local_symbol; }
static inline bool local_symbol_converted_p(const local_symbol *l) {
  return l->lsy_section == reg_section;
}

static bool zel_is_local_label_name(const char *name) {
  return stdoutput->xvec->_zel_is_local_label_name(stdoutput, name);
}

static const char *save_symbol_name(const char *name) { return notes_strdup(name); }

static void symbol_init(symbolS *symbolP, const char *name, asection *sec, fragS *frag,
                        valueT valu) {
  symbolP->bsym = zel_make_empty_symbol(stdoutput);
  if (symbolP->bsym == nullptr) drob_fatal("zel_make_empty_symbol: %s", zel_errmsg(zel_get_error()));
  symbolP->bsym->name = name;
  symbolP->bsym->section = sec;
  S_SET_VALUE(symbolP, valu);
  symbol_clear_list_pointers(symbolP);
  symbolP->sy_frag = frag;
  this_format->symbol_new_hook(symbolP);
}

unsigned long symbols_made;

symbolS *symbol_create(const char *name, segT segment, valueT valu, fragS *frag) {
  symbols_made++;
  const char *preserved = save_symbol_name(name);
  symbolS *symbolP = static_cast<symbolS *>(notes_calloc(1, sizeof(symbolS)));
  symbol_init(symbolP, preserved, segment, frag, valu);
  return symbolP;
}

symbolS *symbol_new(const char *name, segT segment, valueT valu, fragS *frag) {
  symbolS *symbolP = symbol_create(name, segment, valu, frag);
  // Chained symbols may not appear after the output symbol table is built.
  if (symbol_table_frozen) yelm_abort();
  symbol_append(symbolP, symbol_lastP, &symbol_rootP, &symbol_lastP);
  return symbolP;
}

symbolS *symbol_make(const char *name) {
  symbolS *symbolP = md_undefined_symbol(const_cast<char *>(name));
  if (!symbolP) symbolP = symbol_new(name, undefined_section, 0, &zero_address_frag);
  return symbolP;
}

symbolS *symbol_temp_new(segT seg, valueT ofs, fragS *frag) {
  return symbol_new(FAKE_LABEL_NAME, seg, ofs, frag);
}

symbolS *symbol_temp_new_now(void) { return symbol_temp_new(now_seg, frag_now_fix(), frag_now); }

symbolS *symbol_temp_make(void) { return symbol_make(FAKE_LABEL_NAME); }

symbolS *local_symbol_make(const char *name, segT section, valueT value, fragS *frag) {
  // Counted like full symbols: an operand's expression symbols are given
  // back only when no other symbol was made after them.
  symbols_made++;
  const char *name_copy = save_symbol_name(name);
  local_symbol *ret = static_cast<local_symbol *>(notes_calloc(1, sizeof(local_symbol)));
  ret->lsy_flags.sy_local_symbol = 1;
  ret->lsy_flags.sy_resolved = 0;
  ret->lsy_name = name_copy;
  ret->lsy_section = section;
  ret->u.lsy_frag = frag;
  ret->lsy_value = value;
  hash_jam(local_hash, name_copy, ret);
  ++local_symbol_count;
  return reinterpret_cast<symbolS *>(ret);
}

// Turns a compact record into a full symbol when something needs more than
// its name, section, value and fragment.
struct relaxed_label {
  unsigned int place;
  symbolS *sym;
};
static symbolS *last_before_relaxation;
static bool relaxation_begun;
static unsigned int relaxed_labels;
static relaxed_label *late_labels;
static size_t late_count, late_room;

static symbolS *local_symbol_convert(local_symbol *locsym) {
  if (local_symbol_converted_p(locsym)) return locsym->u.lsy_sym;
  ++local_symbol_conversion_count;
  symbolS *ret = symbol_new(locsym->lsy_name, locsym->lsy_section, locsym->lsy_value,
                            locsym->u.lsy_frag);
  if (locsym->lsy_relaxed != 0) {
    if (late_count == late_room) {
      late_room = late_room ? 2 * late_room : 64;
      late_labels = static_cast<relaxed_label *>(xrealloc(late_labels, late_room * sizeof *late_labels));
    }
    late_labels[late_count++] = {locsym->lsy_relaxed, ret};
  }
  if (locsym->lsy_flags.sy_resolved) symbol_mark_resolved(ret);
  // A local label is always defined or used.
  symbol_mark_used(ret);
  locsym->lsy_section = reg_section;
  locsym->u.lsy_sym = ret;
  hash_jam(local_hash, locsym->lsy_name, nullptr);
  hash_jam(sy_hash, locsym->lsy_name, ret);
  return ret;
}

// The full symbol behind any pointer: converted records are followed,
// unconverted ones converted.
static inline symbolS *full(symbolS *s) {
  if (LOCAL_SYMBOL_CHECK(s)) return local_symbol_convert(as_local(s));
  return s;
}

// A converted record stands for its full symbol; an unconverted one is
// returned as it is.
static inline symbolS *follow(symbolS *s) {
  if (LOCAL_SYMBOL_CHECK(s) && local_symbol_converted_p(as_local(s)))
    return as_local(s)->u.lsy_sym;
  return s;
}

void symbol_table_insert(symbolS *symbolP) {
  if (LOCAL_SYMBOL_CHECK(symbolP)) {
    hash_jam(local_hash, as_local(symbolP)->lsy_name, symbolP);
    return;
  }
  const char *error = hash_jam(sy_hash, S_GET_NAME(symbolP), symbolP);
  if (error) drob_fatal("inserting \"%s\" into symbol table failed: %s", S_GET_NAME(symbolP), error);
}

symbolS *symbol_find_exact_noref(const char *name, int noref) {
  local_symbol *locsym = static_cast<local_symbol *>(hash_find(local_hash, name));
  if (locsym != nullptr) return reinterpret_cast<symbolS *>(locsym);
  symbolS *sym = static_cast<symbolS *>(hash_find(sy_hash, name));
  // Any reference to a weak reference's target makes it an ordinary one.
  if (sym && !noref) S_CLEAR_WEAKREFD(sym);
  return sym;
}

symbolS *symbol_find_exact(const char *name) { return symbol_find_exact_noref(name, 0); }
symbolS *symbol_find_noref(const char *name, int noref) {
  return symbol_find_exact_noref(name, noref);
}
symbolS *symbol_find(const char *name) { return symbol_find_noref(name, 0); }
symbolS *symbol_find_base(const char *name, int strip_underscore) { return symbol_find(name); }

symbolS *symbol_find_or_make(const char *name) {
  symbolS *symbolP = symbol_find(name);
  if (symbolP == nullptr) {
    if (!flag_keep_locals && zel_is_local_label_name(name)) {
      symbolP = md_undefined_symbol(const_cast<char *>(name));
      if (symbolP != nullptr) return symbolP;
      return local_symbol_make(name, undefined_section, 0, &zero_address_frag);
    }
    symbolP = symbol_make(name);
    symbol_table_insert(symbolP);
  }
  return symbolP;
}

// ---------------------------------------------------------------------------
// Label definition.

static void define_here(symbolS *symbolP) {
  symbolP = full(symbolP);
  symbolP->sy_frag = frag_now;
  S_SET_VALUE(symbolP, frag_now_fix());
  S_SET_SEGMENT(symbolP, now_seg);
}

symbolS *colon(const char *sym_name) {
  symbolS *symbolP = symbol_find(sym_name);
  if (symbolP != nullptr) {
    S_CLEAR_WEAKREFR(symbolP);
    if (LOCAL_SYMBOL_CHECK(symbolP) && !local_symbol_converted_p(as_local(symbolP))) {
      local_symbol *locsym = as_local(symbolP);
      if (locsym->lsy_section != undefined_section &&
          (locsym->u.lsy_frag != frag_now || locsym->lsy_section != now_seg ||
           locsym->lsy_value != frag_now_fix())) {
        drob_bad("symbol `%s' is already defined", sym_name);
        return symbolP;
      }
      locsym->lsy_section = now_seg;
      locsym->u.lsy_frag = frag_now;
      locsym->lsy_value = frag_now_fix();
    } else {
      symbolP = follow(symbolP);
      if ((!S_IS_DEFINED(symbolP) && !symbol_equated_p(symbolP)) || S_IS_COMMON(symbolP) ||
          S_IS_VOLATILE(symbolP)) {
        if (S_IS_VOLATILE(symbolP)) {
          symbolP = symbol_clone(symbolP, 1);
          S_SET_VALUE(symbolP, 0);
          S_CLEAR_VOLATILE(symbolP);
        }
        if (S_GET_VALUE(symbolP) == 0) {
          define_here(symbolP);
        } else if (((!S_IS_DEBUG(symbolP) && (!S_IS_DEFINED(symbolP) || S_IS_COMMON(symbolP)) &&
                     S_IS_EXTERNAL(symbolP)) ||
                    S_GET_SEGMENT(symbolP) == bss_section) &&
                   (now_seg == data_section || now_seg == bss_section ||
                    now_seg == S_GET_SEGMENT(symbolP))) {
          // A common symbol met by a label: initialised data in .data, a
          // larger size wins elsewhere.
          if (now_seg == data_section) {
            define_here(symbolP);
          } else {
            if (S_GET_VALUE(symbolP) < frag_now_fix()) S_SET_VALUE(symbolP, frag_now_fix());
          }
        } else {
          drob_bad("symbol `%s' is already defined as \"%s\"/%s%ld", sym_name,
                   S_GET_SEGMENT(symbolP)->name, "", static_cast<long>(S_GET_VALUE(symbolP)));
        }
      } else if (!(symbolP->sy_frag == frag_now && S_GET_SEGMENT(symbolP) == now_seg &&
                   S_GET_VALUE(symbolP) == frag_now_fix())) {
        drob_bad("symbol `%s' is already defined", sym_name);
        symbolP = symbol_clone(symbolP, 0);
        define_here(symbolP);
      }
    }
  } else if (!flag_keep_locals && zel_is_local_label_name(sym_name)) {
    symbolP = local_symbol_make(sym_name, now_seg, frag_now_fix(), frag_now);
  } else {
    symbolP = symbol_new(sym_name, now_seg, frag_now_fix(), frag_now);
    symbol_table_insert(symbolP);
  }

  if (mri_common_symbol != nullptr) {
    symbolP = full(symbolP);
    symbolP->sy_value.X_op = O_symbol;
    symbolP->sy_value.X_add_symbol = mri_common_symbol;
    symbolP->sy_value.X_add_number = S_GET_VALUE(mri_common_symbol);
    symbolP->sy_frag = &zero_address_frag;
    S_SET_SEGMENT(symbolP, expr_section);
    symbolP->sy_flags.sy_mri_common = 1;
  }

  dwarf2_emit_label(symbolP);
  return symbolP;
}

// ---------------------------------------------------------------------------
// Cloning.

symbolS *symbol_clone(symbolS *orig, int replace) {
  if (orig == &dot_symbol) yelm_abort();
  orig = full(orig);
  asymbol *bsymorg = orig->bsym;
  symbols_made++;
  symbolS *newsymP = static_cast<symbolS *>(notes_alloc(sizeof(symbolS)));
  *newsymP = *orig;
  asymbol *bsymnew = zel_make_empty_symbol(stdoutput);
  if (bsymnew == nullptr) drob_fatal("zel_make_empty_symbol: %s", zel_errmsg(zel_get_error()));
  bsymnew->name = bsymorg->name;
  bsymnew->flags = bsymorg->flags & ~SYM_SECTION_SYM;
  bsymnew->section = bsymorg->section;
  stdoutput->xvec->_zel_copy_private_symbol_data(stdoutput, bsymorg, stdoutput, bsymnew);
  newsymP->bsym = bsymnew;

  if (replace) {
    if (symbol_rootP == orig)
      symbol_rootP = newsymP;
    else if (orig->sy_previous) {
      orig->sy_previous->sy_next = newsymP;
      orig->sy_previous = nullptr;
    }
    if (symbol_lastP == orig)
      symbol_lastP = newsymP;
    else if (orig->sy_next)
      orig->sy_next->sy_previous = newsymP;
    // The old symbol becomes a local shadow.
    S_CLEAR_EXTERNAL(orig);
    orig->sy_previous = orig->sy_next = orig;
    symbol_table_insert(newsymP);
  } else {
    S_CLEAR_EXTERNAL(newsymP);
    newsymP->sy_previous = newsymP->sy_next = newsymP;
  }
  return newsymP;
}

static symbolS *clone_if_forward_ref(symbolS *symbolP, int is_forward, int depth) {
  if (!symbolP || LOCAL_SYMBOL_CHECK(symbolP)) return symbolP;
  if (depth > MAX_RESOLVE_DEPTH) {
    drob_bad("symbol definition nested too deeply at `%s'", S_GET_NAME(symbolP));
    return symbolP;
  }
  symbolS *orig_add_symbol = symbolP->sy_value.X_add_symbol;
  symbolS *orig_op_symbol = symbolP->sy_value.X_op_symbol;
  symbolS *add_symbol = orig_add_symbol;
  symbolS *op_symbol = orig_op_symbol;
  if (symbolP->sy_flags.sy_forward_ref) is_forward = 1;
  if (is_forward) {
    // Old expressions see the newest definition of a volatile symbol.
    if (add_symbol && S_IS_VOLATILE(add_symbol))
      add_symbol = symbol_find_exact(S_GET_NAME(add_symbol));
    if (op_symbol && S_IS_VOLATILE(op_symbol))
      op_symbol = symbol_find_exact(S_GET_NAME(op_symbol));
  }
  // The resolving flag guards against walking a loop.
  if ((symbolP->bsym->section == expr_section || symbolP->sy_flags.sy_forward_ref) &&
      !symbolP->sy_flags.sy_resolving) {
    symbolP->sy_flags.sy_resolving = 1;
    add_symbol = clone_if_forward_ref(add_symbol, is_forward, depth + 1);
    op_symbol = clone_if_forward_ref(op_symbol, is_forward, depth + 1);
    symbolP->sy_flags.sy_resolving = 0;
  }
  if (symbolP->sy_flags.sy_forward_ref || add_symbol != orig_add_symbol ||
      op_symbol != orig_op_symbol) {
    if (symbolP != &dot_symbol) {
      symbolP = symbol_clone(symbolP, 0);
      symbolP->sy_flags.sy_resolving = 0;
    } else {
      symbolP = symbol_temp_new_now();
    }
  }
  symbolP->sy_value.X_add_symbol = add_symbol;
  symbolP->sy_value.X_op_symbol = op_symbol;
  return symbolP;
}

symbolS *symbol_clone_if_forward_ref(symbolS *symbolP, int is_forward) {
  return clone_if_forward_ref(symbolP, is_forward, 0);
}

// ---------------------------------------------------------------------------
// The chain.

void symbol_append(symbolS *addme, symbolS *target, symbolS **rootPP, symbolS **lastPP) {
  if (LOCAL_SYMBOL_CHECK(addme)) yelm_abort();
  if (target != nullptr && LOCAL_SYMBOL_CHECK(target)) yelm_abort();
  if (target == nullptr) {
    addme->sy_next = nullptr;
    addme->sy_previous = nullptr;
    *rootPP = addme;
    *lastPP = addme;
    return;
  }
  if (target->sy_next != nullptr)
    target->sy_next->sy_previous = addme;
  else
    *lastPP = addme;
  addme->sy_next = target->sy_next;
  target->sy_next = addme;
  addme->sy_previous = target;
}

void symbol_clear_list_pointers(symbolS *symbolP) {
  if (LOCAL_SYMBOL_CHECK(symbolP)) yelm_abort();
  symbolP->sy_next = nullptr;
  symbolP->sy_previous = nullptr;
}

void symbol_remove(symbolS *symbolP, symbolS **rootPP, symbolS **lastPP) {
  if (LOCAL_SYMBOL_CHECK(symbolP)) yelm_abort();
  if (symbolP == *rootPP) *rootPP = symbolP->sy_next;
  if (symbolP == *lastPP) *lastPP = symbolP->sy_previous;
  if (symbolP->sy_next != nullptr) symbolP->sy_next->sy_previous = symbolP->sy_previous;
  if (symbolP->sy_previous != nullptr) symbolP->sy_previous->sy_next = symbolP->sy_next;
}

void symbol_insert(symbolS *addme, symbolS *target, symbolS **rootPP, symbolS **lastPP) {
  if (LOCAL_SYMBOL_CHECK(addme) || LOCAL_SYMBOL_CHECK(target)) yelm_abort();
  if (target->sy_previous != nullptr)
    target->sy_previous->sy_next = addme;
  else
    *rootPP = addme;
  addme->sy_previous = target->sy_previous;
  target->sy_previous = addme;
  addme->sy_next = target;
}

symbolS *symbol_next(symbolS *s) {
  if (LOCAL_SYMBOL_CHECK(s)) yelm_abort();
  return s->sy_next;
}

symbolS *symbol_previous(symbolS *s) {
  if (LOCAL_SYMBOL_CHECK(s)) yelm_abort();
  return s->sy_previous;
}

// ---------------------------------------------------------------------------
// Resolution.

static const char *op_name(operatorT op) {
  switch (op) {
    case O_uminus: case O_subtract: return "-";
    case O_bit_not: return "~";
    case O_logical_not: return "!";
    case O_multiply: return "*";
    case O_divide: return "/";
    case O_modulus: return "%";
    case O_left_shift: return "<<";
    case O_right_shift: return ">>";
    case O_bit_inclusive_or: return "|";
    case O_bit_or_not: return "|~";
    case O_bit_exclusive_or: return "^";
    case O_bit_and: return "&";
    case O_add: return "+";
    case O_eq: return "==";
    case O_ne: return "!=";
    case O_lt: return "<";
    case O_le: return "<=";
    case O_ge: return ">=";
    case O_gt: return ">";
    case O_logical_and: return "&&";
    case O_logical_or: return "||";
    default: return "?";
  }
}

static const char *segment_name_of(symbolS *s) {
  s = follow(s);
  return S_GET_SEGMENT(s)->name;
}

static void report_op_error(symbolS *symp, symbolS *left, operatorT op, symbolS *right) {
  const char *file;
  unsigned int line;
  segT seg_left = left ? S_GET_SEGMENT(left) : nullptr;
  segT seg_right = S_GET_SEGMENT(right);
  const char *opname = op_name(op);
  if (expr_symbol_where(symp, &file, &line)) {
    if (left)
      drob_bad_where(file, line, "invalid operands (%s and %s sections) for `%s'",
                     segment_name_of(left), segment_name_of(right), opname);
    else
      drob_bad_where(file, line, "invalid operand (%s section) for `%s'",
                     segment_name_of(right), opname);
  } else {
    const char *sname = S_GET_NAME(symp);
    if (left)
      drob_bad("invalid operands (%s and %s sections) for `%s' when setting `%s'",
               segment_name_of(left), segment_name_of(right), opname, sname);
    else
      drob_bad("invalid operand (%s section) for `%s' when setting `%s'", segment_name_of(right),
               opname, sname);
  }
  (void)seg_left;
  (void)seg_right;
}

static valueT resolve_symbol_value_depth(symbolS *symp, int depth);

valueT resolve_symbol_value(symbolS *symp) { return resolve_symbol_value_depth(symp, 0); }

static valueT resolve_symbol_value_depth(symbolS *symp, int depth) {
  if (LOCAL_SYMBOL_CHECK(symp)) {
    local_symbol *locsym = as_local(symp);
    if (local_symbol_converted_p(locsym)) symp = locsym->u.lsy_sym;
    else {
      valueT value = locsym->lsy_value;
      if (locsym->lsy_flags.sy_resolved) return value;
      value += locsym->u.lsy_frag->fr_address;
      if (finalize_syms) {
        locsym->lsy_value = value;
        locsym->lsy_flags.sy_resolved = 1;
      }
      return value;
    }
  }

  if (symp->sy_flags.sy_resolved) {
    if (symp->sy_value.X_op == O_constant) return static_cast<valueT>(symp->sy_value.X_add_number);
    return 0;
  }

  int resolved = 0;
  segT final_seg = S_GET_SEGMENT(symp);
  valueT final_val = 0;

  if (depth > MAX_RESOLVE_DEPTH) {
    drob_bad("symbol definition nested too deeply at `%s'", S_GET_NAME(symp));
    symp->sy_flags.sy_resolved = 1;
    return 0;
  }

  if (symp->sy_flags.sy_resolving) {
    if (finalize_syms) drob_bad("symbol definition loop encountered at `%s'", S_GET_NAME(symp));
    final_val = 0;
    resolved = 1;
  } else {
    symbolS *add_symbol, *op_symbol;
    valueT left, right;
    segT seg_left, seg_right;
    operatorT op;
    int move_seg_ok;
    bool store_value = true;

    symp->sy_flags.sy_resolving = 1;
    final_val = static_cast<valueT>(symp->sy_value.X_add_number);

    switch (symp->sy_value.X_op) {
      case O_absent:
        final_val = 0;
        [[fallthrough]];
      case O_constant:
        final_val += symp->sy_frag->fr_address;
        if (final_seg == expr_section) final_seg = absolute_section;
        [[fallthrough]];
      case O_register:
        resolved = 1;
        break;

      case O_symbol:
      case O_symbol_rva:
        left = resolve_symbol_value_depth(symp->sy_value.X_add_symbol, depth + 1);
        seg_left = S_GET_SEGMENT(symp->sy_value.X_add_symbol);
        if (finalize_syms) symp->sy_value.X_op_symbol = nullptr;

      do_symbol:
        add_symbol = symp->sy_value.X_add_symbol;
        if (S_IS_WEAKREFR(symp)) {
          yelm_assert(final_val == 0);
          if (S_IS_WEAKREFR(add_symbol)) {
            yelm_assert(add_symbol->sy_value.X_op == O_symbol &&
                        add_symbol->sy_value.X_add_number == 0);
            add_symbol = add_symbol->sy_value.X_add_symbol;
            yelm_assert(!S_IS_WEAKREFR(add_symbol));
            symp->sy_value.X_add_symbol = add_symbol;
          }
        }
        if (symp->sy_flags.sy_mri_common) {
          // The value is relative to the common symbol.
          resolved = symbol_resolved_p(add_symbol);
          symp->sy_flags.sy_resolving = 0;
          goto exit_dont_set_value;
        }
        if (finalize_syms && final_val == 0) {
          add_symbol = full(add_symbol);
          symp->sy_value.X_add_symbol = add_symbol;
          copy_symbol_attributes(symp, add_symbol);
        }
        // An equate to an undefined or common symbol stays symbolic; the
        // relocation goes against the target.
        if (!S_IS_DEFINED(add_symbol) || S_IS_COMMON(add_symbol)) {
          if (finalize_syms) {
            symp->sy_value.X_op = O_symbol;
            symp->sy_value.X_add_symbol = add_symbol;
            symp->sy_value.X_add_number = static_cast<offsetT>(final_val);
            symp->sy_value.X_op_symbol = add_symbol;
          }
          final_seg = seg_left;
          final_val = 0;
          resolved = symbol_resolved_p(add_symbol);
          symp->sy_flags.sy_resolving = 0;
          goto exit_dont_set_value;
        } else if (finalize_syms &&
                   ((final_seg == expr_section && seg_left != expr_section) ||
                    symbol_shadow_p(symp))) {
          symp->sy_value.X_op = O_symbol;
          symp->sy_value.X_add_symbol = add_symbol;
          symp->sy_value.X_add_number = static_cast<offsetT>(final_val);
          symp->sy_value.X_op_symbol = add_symbol;
          final_seg = seg_left;
          final_val += symp->sy_frag->fr_address + left;
          resolved = symbol_resolved_p(add_symbol);
          symp->sy_flags.sy_resolving = 0;
          goto exit_dont_set_value;
        } else {
          final_val += symp->sy_frag->fr_address + left;
          if (final_seg == expr_section || final_seg == undefined_section) final_seg = seg_left;
        }
        resolved = symbol_resolved_p(add_symbol);
        if (S_IS_WEAKREFR(symp)) {
          symp->sy_flags.sy_resolving = 0;
          goto exit_dont_set_value;
        }
        break;

      case O_uminus:
      case O_bit_not:
      case O_logical_not:
        left = resolve_symbol_value_depth(symp->sy_value.X_add_symbol, depth + 1);
        seg_left = S_GET_SEGMENT(symp->sy_value.X_add_symbol);
        if (symp->sy_value.X_op != O_logical_not && seg_left != absolute_section &&
            finalize_syms)
          report_op_error(symp, nullptr, symp->sy_value.X_op, symp->sy_value.X_add_symbol);
        if (final_seg == expr_section || final_seg == undefined_section)
          final_seg = absolute_section;
        if (symp->sy_value.X_op == O_uminus)
          left = -left;
        else if (symp->sy_value.X_op == O_logical_not)
          left = !left;
        else
          left = ~left;
        final_val += left + symp->sy_frag->fr_address;
        resolved = symbol_resolved_p(symp->sy_value.X_add_symbol);
        break;

      case O_multiply: case O_divide: case O_modulus: case O_left_shift: case O_right_shift:
      case O_bit_inclusive_or: case O_bit_or_not: case O_bit_exclusive_or: case O_bit_and:
      case O_add: case O_subtract: case O_eq: case O_ne: case O_lt: case O_le: case O_ge:
      case O_gt: case O_logical_and: case O_logical_or: {
        add_symbol = symp->sy_value.X_add_symbol;
        op_symbol = symp->sy_value.X_op_symbol;
        left = resolve_symbol_value_depth(add_symbol, depth + 1);
        right = resolve_symbol_value_depth(op_symbol, depth + 1);
        seg_left = S_GET_SEGMENT(add_symbol);
        seg_right = S_GET_SEGMENT(op_symbol);
        op = symp->sy_value.X_op;

        // A constant on either side folds into the offset.
        if (op == O_add) {
          if (seg_right == absolute_section) {
            final_val += right;
            goto do_symbol;
          } else if (seg_left == absolute_section) {
            final_val += left;
            add_symbol = op_symbol;
            left = right;
            seg_left = seg_right;
            symp->sy_value.X_add_symbol = add_symbol;
            goto do_symbol;
          }
        } else if (op == O_subtract) {
          if (seg_right == absolute_section) {
            final_val -= right;
            goto do_symbol;
          }
        }

        move_seg_ok = 1;
        if (!(seg_left == absolute_section && seg_right == absolute_section) &&
            !(op == O_eq || op == O_ne) &&
            !((op == O_subtract || op == O_lt || op == O_le || op == O_ge || op == O_gt) &&
              seg_left == seg_right &&
              (seg_left != undefined_section || add_symbol == op_symbol))) {
          if (finalize_syms)
            report_op_error(symp, add_symbol, op, op_symbol);
          else
            move_seg_ok = 0;
        }
        if (move_seg_ok && (final_seg == expr_section || final_seg == undefined_section))
          final_seg = absolute_section;

        if ((op == O_divide || op == O_modulus) && static_cast<offsetT>(right) == 0) {
          if (seg_right == absolute_section && finalize_syms) {
            const char *file;
            unsigned int line;
            if (expr_symbol_where(symp, &file, &line))
              drob_bad_where(file, line, "division by zero");
            else
              drob_bad("division by zero when setting `%s'", S_GET_NAME(symp));
          }
          right = 1;
        }
        if ((op == O_left_shift || op == O_right_shift) && right > 63) {
          if (finalize_syms) {
            const char *file;
            unsigned int line = 0;
            if (!expr_symbol_where(symp, &file, &line)) file = drob_where(&line);
            drob_warn_value_out_of_range("shift count", static_cast<offsetT>(right), 0, 63,
                                         file, line);
          }
          left = right = 0;
        }

        switch (op) {
          case O_eq:
          case O_ne:
            left = (left == right && seg_left == seg_right &&
                    (seg_left != undefined_section || add_symbol == op_symbol))
                       ? ~valueT{0}
                       : 0;
            if (op == O_ne) left = ~left;
            break;
          case O_logical_and: left = left && right; break;
          case O_logical_or: left = left || right; break;
          default: {
            offsetT result;
            fold_constant_operation(op, static_cast<offsetT>(left), static_cast<offsetT>(right),
                                    &result);
            left = static_cast<valueT>(result);
            break;
          }
        }

        final_val += symp->sy_frag->fr_address + left;
        if (final_seg == expr_section || final_seg == undefined_section) {
          if (seg_left == undefined_section || seg_right == undefined_section)
            final_seg = undefined_section;
          else if (seg_left == absolute_section)
            final_seg = seg_right;
          else
            final_seg = seg_left;
        }
        resolved = symbol_resolved_p(add_symbol) && symbol_resolved_p(op_symbol);
        break;
      }

      case O_big:
      case O_illegal:
        resolved = 0;
        break;

      default:
        drob_fatal("Case value %ld unexpected at line %d of file \"%s\"\n",
                   static_cast<long>(symp->sy_value.X_op), __LINE__, __FILE__);
    }

    symp->sy_flags.sy_resolving = 0;
    if (store_value && finalize_syms) S_SET_VALUE(symp, final_val);
  }

exit_dont_set_value:
  // The section decides whether the symbol counts as defined, so it is set
  // even while values are provisional.
  S_SET_SEGMENT(symp, final_seg);
  if (finalize_syms) {
    if (resolved)
      symp->sy_flags.sy_resolved = 1;
    else if (S_GET_SEGMENT(symp) != expr_section) {
      symbol_report_unresolved(symp);
      symp->sy_flags.sy_resolved = 1;
    }
  }
  return final_val;
}

static void resolve_local_symbol(const char *key, void *value) {
  if (value != nullptr) resolve_symbol_value(static_cast<symbolS *>(value));
}

void resolve_local_symbol_values(void) { hash_traverse(local_hash, resolve_local_symbol); }

static int snapshot_symbol_depth(symbolS **symbolPP, valueT *valueP, segT *segP, fragS **fragPP,
                                 bool *aliasP);

int snapshot_symbol(symbolS **symbolPP, valueT *valueP, segT *segP, fragS **fragPP) {
  bool alias;
  return snapshot_symbol_depth(symbolPP, valueP, segP, fragPP, &alias);
}

int snapshot_symbol_base(symbolS **symbolPP, valueT *valueP, int *baseP, valueT *base_valueP,
                         segT *segP, fragS **fragPP) {
  bool alias;
  *baseP = 1;
  *base_valueP = 0;
  if (!snapshot_symbol_depth(symbolPP, valueP, segP, fragPP, &alias))
    return 0;
  if (!alias)
    return 1;
  // The other symbol's own value is known once it is a label or a constant.
  symbolS *target = *symbolPP;
  if (LOCAL_SYMBOL_CHECK(target)) {
    local_symbol *locsym = as_local(target);
    if (!local_symbol_converted_p(locsym)) {
      *base_valueP = locsym->lsy_value;
      return 1;
    }
    target = locsym->u.lsy_sym;
  }
  if (target->sy_value.X_op == O_constant)
    *base_valueP = static_cast<valueT>(target->sy_value.X_add_number);
  else
    *baseP = 0;
  return 1;
}

static int snapshot_depth;

static int snapshot_symbol_depth(symbolS **symbolPP, valueT *valueP, segT *segP, fragS **fragPP,
                                 bool *aliasP) {
  *aliasP = false;
  symbolS *symbolP = *symbolPP;
  if (LOCAL_SYMBOL_CHECK(symbolP)) {
    local_symbol *locsym = as_local(symbolP);
    if (!local_symbol_converted_p(locsym)) {
      *valueP = locsym->lsy_value;
      *segP = locsym->lsy_section;
      *fragPP = locsym->u.lsy_frag;
      return 1;
    }
    symbolP = locsym->u.lsy_sym;
  }
  expressionS exp = symbolP->sy_value;
  if (!symbolP->sy_flags.sy_resolved && exp.X_op != O_constant) {
    if (symbolP->sy_flags.sy_resolving) return 0;
    if (snapshot_depth > MAX_RESOLVE_DEPTH) {
      drob_bad("symbol definition nested too deeply at `%s'", S_GET_NAME(symbolP));
      return 0;
    }
    symbolP->sy_flags.sy_resolving = 1;
    ++snapshot_depth;
    int resolved = resolve_expression(&exp);
    --snapshot_depth;
    symbolP->sy_flags.sy_resolving = 0;
    if (!resolved) return 0;
    switch (exp.X_op) {
      case O_constant:
      case O_register:
        if (!symbol_equated_p(symbolP)) break;
        [[fallthrough]];
      case O_symbol:
      case O_symbol_rva:
        symbolP = exp.X_add_symbol;
        *aliasP = exp.X_op == O_symbol || exp.X_op == O_symbol_rva;
        break;
      default:
        return 0;
    }
  }
  *symbolPP = symbolP;
  *valueP = static_cast<valueT>(exp.X_add_number);
  *segP = symbolP->bsym->section;
  *fragPP = symbolP->sy_frag;
  if (*segP == expr_section) switch (exp.X_op) {
      case O_constant: *segP = absolute_section; break;
      case O_register: *segP = reg_section; break;
      default: break;
    }
  return 1;
}

// ---------------------------------------------------------------------------
// Local numeric labels.

static long fb_low_counter[10];
// Label numbers above 9, found by hash: compiler output defines many.
static std::unordered_map<long, long> *fb_label_instances;

static long fb_label_instance(long label) {
  if (label >= 0 && label < 10) return fb_low_counter[label];
  auto it = fb_label_instances->find(label);
  return it == fb_label_instances->end() ? 0 : it->second;
}

void fb_label_instance_inc(long label) {
  if (label >= 0 && label < 10) {
    ++fb_low_counter[label];
    return;
  }
  ++(*fb_label_instances)[label];
}

// ".L", the label number, the byte 2 and the instance number: two 64-bit
// numbers in decimal fit with room to spare.
static char symbol_name_build[2 + 20 + 1 + 20 + 1 + 4];

char *fb_label_name(long n, long augend) {
  yelm_assert(n >= 0);
  yelm_assert(augend == 0 || augend == 1);
  char *p = symbol_name_build;
  *p++ = '.';
  *p++ = 'L';
  // A zero contributes no digits.
  char digits[24];
  int len = 0;
  for (unsigned long v = static_cast<unsigned long>(n); v != 0; v /= 10)
    digits[len++] = static_cast<char>('0' + v % 10);
  while (len > 0) *p++ = digits[--len];
  *p++ = '\002';
  unsigned long inst = static_cast<unsigned long>(fb_label_instance(n)) + static_cast<unsigned long>(augend);
  for (unsigned long v = inst; v != 0; v /= 10) digits[len++] = static_cast<char>('0' + v % 10);
  while (len > 0) *p++ = digits[--len];
  *p = '\0';
  return symbol_name_build;
}

char *decode_local_label_name(char *s) {
  const char *p = s;
  if (p[0] == '.' && p[1] == 'L')
    p += 2;
  else if (p[0] == 'L')
    p += 1;
  else
    return s;
  if (!(*p >= '0' && *p <= '9') && *p != '\001' && *p != '\002') return s;
  long label_number = 0;
  for (; *p >= '0' && *p <= '9'; ++p) label_number = (10 * label_number) + *p - '0';
  const char *type;
  if (*p == '\001')
    type = "dollar";
  else if (*p == '\002')
    type = "fb";
  else
    return s;
  long instance_number = 0;
  for (++p; *p >= '0' && *p <= '9'; ++p) instance_number = (10 * instance_number) + *p - '0';
  if (*p != '\0') return s;
  static const char message_format[] = "\"%d\" (instance number %d of a %s label)";
  size_t size = sizeof message_format + 64;
  char *symbol_decode = static_cast<char *>(notes_alloc(size));
  snprintf(symbol_decode, size, message_format, static_cast<int>(label_number),
           static_cast<int>(instance_number), type);
  return symbol_decode;
}

// ---------------------------------------------------------------------------
// Accessors.

valueT S_GET_VALUE(symbolS *s) {
  if (LOCAL_SYMBOL_CHECK(s)) {
    if (!local_symbol_converted_p(as_local(s))) return resolve_symbol_value(s);
    s = as_local(s)->u.lsy_sym;
  }
  if (!s->sy_flags.sy_resolved) {
    valueT val = resolve_symbol_value(s);
    if (!finalize_syms) return val;
  }
  if (S_IS_WEAKREFR(s)) return S_GET_VALUE(s->sy_value.X_add_symbol);
  if (s->sy_value.X_op != O_constant) {
    if (!s->sy_flags.sy_resolved || s->sy_value.X_op != O_symbol ||
        (S_IS_DEFINED(s) && !S_IS_COMMON(s)))
      drob_bad("attempt to get value of unresolved symbol `%s'", S_GET_NAME(s));
  }
  return static_cast<valueT>(s->sy_value.X_add_number);
}

void S_SET_VALUE(symbolS *s, valueT val) {
  if (LOCAL_SYMBOL_CHECK(s)) {
    if (!local_symbol_converted_p(as_local(s))) {
      as_local(s)->lsy_value = val;
      return;
    }
    s = as_local(s)->u.lsy_sym;
  }
  s->sy_value.X_op = O_constant;
  s->sy_value.X_add_number = static_cast<offsetT>(val);
  s->sy_value.X_unsigned = 0;
  S_CLEAR_WEAKREFR(s);
}

void copy_symbol_attributes(symbolS *dest, symbolS *src) {
  dest = full(dest);
  src = full(src);
  constexpr flagword COPIED_SYMFLAGS = SYM_FUNCTION | SYM_OBJECT | SYM_INDIRECT_FUNCTION;
  dest->bsym->flags |= src->bsym->flags & COPIED_SYMFLAGS;
  this_format->copy_symbol_attributes(dest, src);
}

int S_IS_FUNCTION(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return 0;
  return (s->bsym->flags & SYM_FUNCTION) != 0;
}

int S_IS_EXTERNAL(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return 0;
  flagword flags = s->bsym->flags;
  if ((flags & SYM_LOCAL) && (flags & SYM_GLOBAL)) yelm_abort();
  return (flags & SYM_GLOBAL) != 0;
}

int S_IS_WEAK(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return 0;
  // A weak reference answers for its target.
  if (S_IS_WEAKREFR(s)) return S_IS_WEAK(s->sy_value.X_add_symbol);
  return (s->bsym->flags & SYM_WEAK) != 0;
}

int S_IS_WEAKREFR(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return 0;
  return s->sy_flags.sy_weakrefr != 0;
}

int S_IS_WEAKREFD(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return 0;
  return s->sy_flags.sy_weakrefd != 0;
}

int S_IS_COMMON(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return 0;
  return zel_is_com_section(s->bsym->section);
}

int S_IS_DEFINED(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return as_local(s)->lsy_section != undefined_section;
  return s->bsym->section != undefined_section;
}

int S_FORCE_RELOC(symbolS *s, int strict) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return as_local(s)->lsy_section == undefined_section;
  return ((strict && ((s->bsym->flags & SYM_WEAK) != 0 || (s->bsym->flags & SYM_GLOBAL) != 0)) ||
          (s->bsym->flags & SYM_INDIRECT_FUNCTION) != 0 || s->bsym->section == undefined_section ||
          zel_is_com_section(s->bsym->section));
}

int S_IS_DEBUG(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return 0;
  return (s->bsym->flags & SYM_DEBUGGING) != 0;
}

int S_IS_LOCAL(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return 1;
  flagword flags = s->bsym->flags;
  if ((flags & SYM_LOCAL) && (flags & SYM_GLOBAL)) yelm_abort();
  if (s->bsym->section == reg_section) return 1;
  if (flag_rovaz_local_absolute && (flags & (SYM_GLOBAL | SYM_FILE)) == 0 &&
      s->bsym->section == absolute_section)
    return 1;
  const char *name = S_GET_NAME(s);
  if (name == nullptr || (flags & SYM_DEBUGGING) != 0) return 0;
  if (strchr(name, '\001') || strchr(name, '\002')) return 1;
  return !flag_keep_locals &&
         (zel_is_local_label(stdoutput, s->bsym) || (flag_mri && name[0] == '?' && name[1] == '?'));
}

int S_IS_STABD(symbolS *s) { return S_GET_NAME(s) == nullptr; }

int S_CAN_BE_REDEFINED(const symbolS *s) {
  if (LOCAL_SYMBOL_CHECK(s)) {
    const local_symbol *l = as_local(s);
    if (local_symbol_converted_p(l)) s = l->u.lsy_sym;
    else return l->u.lsy_frag == &predefined_address_frag;
  }
  return s->bsym->section == reg_section;
}

int S_IS_VOLATILE(const symbolS *s) {
  if (LOCAL_SYMBOL_CHECK(s)) {
    const local_symbol *l = as_local(s);
    if (!local_symbol_converted_p(l)) return 0;
    s = l->u.lsy_sym;
  }
  return s->sy_flags.sy_volatile;
}

int S_IS_FORWARD_REF(const symbolS *s) {
  if (LOCAL_SYMBOL_CHECK(s)) {
    const local_symbol *l = as_local(s);
    if (!local_symbol_converted_p(l)) return 0;
    s = l->u.lsy_sym;
  }
  return s->sy_flags.sy_forward_ref;
}

const char *S_GET_NAME(symbolS *s) {
  if (LOCAL_SYMBOL_CHECK(s)) {
    local_symbol *l = as_local(s);
    if (!local_symbol_converted_p(l)) return l->lsy_name;
    s = l->u.lsy_sym;
  }
  return s->bsym->name;
}

segT S_GET_SEGMENT(symbolS *s) {
  if (LOCAL_SYMBOL_CHECK(s)) {
    local_symbol *l = as_local(s);
    if (!local_symbol_converted_p(l)) return l->lsy_section;
    s = l->u.lsy_sym;
  }
  return s->bsym->section;
}

void S_SET_SEGMENT(symbolS *s, segT seg) {
  if (LOCAL_SYMBOL_CHECK(s)) {
    local_symbol *l = as_local(s);
    if (!local_symbol_converted_p(l)) {
      // The register section marks a converted record.
      if (seg == reg_section) s = local_symbol_convert(l);
      else {
        l->lsy_section = seg;
        return;
      }
    } else {
      s = l->u.lsy_sym;
    }
  }
  if (s->bsym->flags & SYM_SECTION_SYM) {
    if (s->bsym->section != seg) yelm_abort();
  } else {
    s->bsym->section = seg;
  }
}

void S_SET_EXTERNAL(symbolS *s) {
  s = full(s);
  if ((s->bsym->flags & SYM_WEAK) != 0) return;  // weak wins over global
  if (symbol_get_zelsym(s)->flags & SYM_SECTION_SYM) {
    drob_warn("section symbols are already global");
    return;
  }
  if (S_GET_SEGMENT(s) == reg_section) {
    drob_bad("can't make register symbol `%s' global", S_GET_NAME(s));
    return;
  }
  s->bsym->flags |= SYM_GLOBAL;
  s->bsym->flags &= ~(SYM_LOCAL | SYM_WEAK);
}

void S_CLEAR_EXTERNAL(symbolS *s) {
  if (LOCAL_SYMBOL_CHECK(s)) return;
  if ((s->bsym->flags & SYM_WEAK) != 0) return;
  s->bsym->flags |= SYM_LOCAL;
  s->bsym->flags &= ~(SYM_GLOBAL | SYM_WEAK);
}

void S_SET_WEAK(symbolS *s) {
  s = full(s);
  s->bsym->flags |= SYM_WEAK;
  s->bsym->flags &= ~(SYM_GLOBAL | SYM_LOCAL);
}

void S_SET_WEAKREFR(symbolS *s) {
  s = full(s);
  s->sy_flags.sy_weakrefr = 1;
  // A weak reference already used marks its target used.
  if (s->sy_flags.sy_used) symbol_mark_used(s->sy_value.X_add_symbol);
}

void S_CLEAR_WEAKREFR(symbolS *s) {
  if (LOCAL_SYMBOL_CHECK(s)) return;
  s->sy_flags.sy_weakrefr = 0;
}

void S_SET_WEAKREFD(symbolS *s) {
  s = full(s);
  s->sy_flags.sy_weakrefd = 1;
  S_SET_WEAK(s);
}

void S_CLEAR_WEAKREFD(symbolS *s) {
  if (LOCAL_SYMBOL_CHECK(s)) return;
  if (s->sy_flags.sy_weakrefd) {
    s->sy_flags.sy_weakrefd = 0;
    // A target that is not a weak reference's any more decays to local.
    if (s->bsym->flags & SYM_WEAK) {
      s->bsym->flags &= ~SYM_WEAK;
      s->bsym->flags |= SYM_LOCAL;
    }
  }
}

void S_SET_THREAD_LOCAL(symbolS *s, const char *file, unsigned int line) {
  s = full(s);
  if (zel_is_com_section(s->bsym->section) && (s->bsym->flags & SYM_THREAD_LOCAL) != 0) return;
  s->bsym->flags |= SYM_THREAD_LOCAL;
  if ((s->bsym->flags & SYM_FUNCTION) != 0)
    drob_bad_where(file, line, "Accessing function `%s' as thread-local object", S_GET_NAME(s));
  else if (!zel_is_und_section(s->bsym->section) &&
           (s->bsym->section->flags & THREAD_LOCAL) == 0)
    drob_bad_where(file, line, "Accessing `%s' as thread-local object", S_GET_NAME(s));
}

void S_SET_NAME(symbolS *s, const char *name) {
  if (LOCAL_SYMBOL_CHECK(s)) {
    local_symbol *l = as_local(s);
    if (!local_symbol_converted_p(l)) {
      l->lsy_name = name;
      return;
    }
    s = l->u.lsy_sym;
  }
  s->bsym->name = name;
}

void S_SET_VOLATILE(symbolS *s) { full(s)->sy_flags.sy_volatile = 1; }

void S_CLEAR_VOLATILE(symbolS *s) {
  if (!LOCAL_SYMBOL_CHECK(s)) s->sy_flags.sy_volatile = 0;
}

void S_SET_FORWARD_REF(symbolS *s) { full(s)->sy_flags.sy_forward_ref = 1; }

// While addresses are provisional: the fragment whose address alone moves the
// symbol's value (a label at *offset in it, *fixed clear), or null with *fixed
// set when the value cannot change, or null with *fixed clear when an
// expression or a message may come of reading it.
fragS *symbol_relax_frag(symbolS *s, int *fixed, valueT *offset) {
  *fixed = 0;
  if (LOCAL_SYMBOL_CHECK(s)) {
    local_symbol *l = as_local(s);
    if (!local_symbol_converted_p(l)) {
      if (l->lsy_flags.sy_resolved) {
        *fixed = 1;
        return nullptr;
      }
      *offset = l->lsy_value;
      return l->u.lsy_frag;
    }
    s = l->u.lsy_sym;
  }
  if (s->sy_flags.sy_resolved || s->sy_value.X_op != O_constant) return nullptr;
  segT seg = s->bsym->section;
  if (seg == expr_section || seg == reg_section || seg == undefined_section) return nullptr;
  *offset = static_cast<valueT>(s->sy_value.X_add_number);
  return s->sy_frag;
}

fragS *symbol_get_frag(symbolS *s) {
  if (LOCAL_SYMBOL_CHECK(s)) {
    local_symbol *l = as_local(s);
    if (!local_symbol_converted_p(l)) return l->u.lsy_frag;
    s = l->u.lsy_sym;
  }
  return s->sy_frag;
}

void symbol_set_frag(symbolS *s, fragS *f) {
  if (LOCAL_SYMBOL_CHECK(s)) {
    local_symbol *l = as_local(s);
    if (!local_symbol_converted_p(l)) {
      l->u.lsy_frag = f;
      return;
    }
    s = l->u.lsy_sym;
  }
  s->sy_frag = f;
  S_CLEAR_WEAKREFR(s);
}

void define_sym_at_dot(symbolS *s) { symbol_set_value_now(s); }

void symbol_set_value_now(symbolS *sym) {
  S_SET_SEGMENT(sym, now_seg);
  S_SET_VALUE(sym, frag_now_fix());
  symbol_set_frag(sym, frag_now);
}

void symbol_set_value_expression(symbolS *s, const expressionS *exp) {
  s = full(s);
  s->sy_value = *exp;
  S_CLEAR_WEAKREFR(s);
}

expressionS *symbol_get_value_expression(symbolS *s) { return &full(s)->sy_value; }

offsetT *symbol_X_add_number(symbolS *s) {
  if (LOCAL_SYMBOL_CHECK(s) && !local_symbol_converted_p(as_local(s)))
    return reinterpret_cast<offsetT *>(&as_local(s)->lsy_value);
  return &follow(s)->sy_value.X_add_number;
}

asymbol *symbol_get_zelsym(symbolS *s) { return full(s)->bsym; }

void symbol_set_zelsym(symbolS *s, asymbol *bsym) {
  s = full(s);
  // A section's own symbol is never replaced.
  if ((s->bsym->flags & SYM_SECTION_SYM) == 0) s->bsym = bsym;
}

elf_obj_sy *symbol_get_obj(symbolS *s) { return &full(s)->sy_obj; }
void symbol_set_obj(symbolS *s, elf_obj_sy *o) { full(s)->sy_obj = *o; }

void symbol_mark_used(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return;
  s->sy_flags.sy_used = 1;
  if (S_IS_WEAKREFR(s)) symbol_mark_used(s->sy_value.X_add_symbol);
}

void symbol_clear_used(symbolS *s) { full(s)->sy_flags.sy_used = 0; }

int symbol_used_p(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return 1;
  return s->sy_flags.sy_used;
}

void symbol_mark_used_in_reloc(symbolS *s) { full(s)->sy_flags.sy_used_in_reloc = 1; }
void symbol_clear_used_in_reloc(symbolS *s) { full(s)->sy_flags.sy_used_in_reloc = 0; }

int symbol_used_in_reloc_p(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return 0;
  return s->sy_flags.sy_used_in_reloc;
}

void symbol_mark_mri_common(symbolS *s) { full(s)->sy_flags.sy_mri_common = 1; }
void symbol_clear_mri_common(symbolS *s) { full(s)->sy_flags.sy_mri_common = 0; }

int symbol_mri_common_p(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return 0;
  return s->sy_flags.sy_mri_common;
}

void symbol_mark_written(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return;
  s->sy_flags.sy_written = 1;
}

void symbol_clear_written(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return;
  s->sy_flags.sy_written = 0;
}

int symbol_written_p(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return 0;
  return s->sy_flags.sy_written;
}

void symbol_mark_resolved(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) {
    as_local(s)->lsy_flags.sy_resolved = 1;
    return;
  }
  s->sy_flags.sy_resolved = 1;
}

int symbol_resolved_p(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return as_local(s)->lsy_flags.sy_resolved;
  return s->sy_flags.sy_resolved;
}

// The assignments whose values wait for the end, newest first.  Looked
// through only to report an error.
static expr_symbol_line *value_lines;

void symbol_note_value_where(symbolS *s) {
  expr_symbol_line *n = static_cast<expr_symbol_line *>(notes_alloc(sizeof(expr_symbol_line)));
  n->sym = follow(s);
  n->file = drob_where(&n->line);
  n->next = value_lines;
  value_lines = n;
}

void symbol_report_unresolved(symbolS *s) {
  s = follow(s);
  const char *file;
  unsigned int line = 0;
  bool known = expr_symbol_where(s, &file, &line) != 0;
  for (expr_symbol_line *l = value_lines; !known && l != nullptr; l = l->next)
    if (l->sym == s) {
      file = l->file;
      line = l->line;
      known = true;
    }
  if (known)
    drob_bad_where(file, line, "can't resolve value for symbol `%s'", S_GET_NAME(s));
  else
    drob_bad("can't resolve value for symbol `%s'", S_GET_NAME(s));
}

bool symbol_compact_local_p(symbolS *s) {
  return LOCAL_SYMBOL_CHECK(s) && !local_symbol_converted_p(as_local(s));
}

void symbol_relaxation_begins(void) {
  last_before_relaxation = symbol_lastP;
  relaxation_begun = true;
}

void symbol_note_relaxed_label(symbolS *s) {
  local_symbol *l = as_local(s);
  if (relaxation_begun && l->lsy_relaxed == 0) l->lsy_relaxed = ++relaxed_labels;
}

static bool in_symbol_list(symbolS *s) {
  return s->sy_next != nullptr ? s->sy_next->sy_previous == s : symbol_lastP == s;
}

void symbol_place_relaxed_labels(void) {
  if (late_count == 0) return;
  std::sort(late_labels, late_labels + late_count,
            [](const relaxed_label &a, const relaxed_label &b) { return a.place < b.place; });
  for (size_t k = 0; k < late_count; k++) symbol_remove(late_labels[k].sym, &symbol_rootP, &symbol_lastP);
  // After the last symbol made before relaxation that is still listed.
  symbolS *after = last_before_relaxation;
  while (after != nullptr && !in_symbol_list(after)) after = after->sy_previous;
  for (size_t k = 0; k < late_count; k++) {
    symbolS *sym = late_labels[k].sym;
    if (after != nullptr) symbol_append(sym, after, &symbol_rootP, &symbol_lastP);
    else if (symbol_rootP != nullptr) symbol_insert(sym, symbol_rootP, &symbol_rootP, &symbol_lastP);
    else symbol_append(sym, nullptr, &symbol_rootP, &symbol_lastP);
    after = sym;
  }
  late_count = 0;
}

int symbol_section_p(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return 0;
  return (s->bsym->flags & SYM_SECTION_SYM) != 0;
}

int symbol_equated_p(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return 0;
  return s->sy_value.X_op == O_symbol;
}

int symbol_equated_reloc_p(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return 0;
  return (s->sy_value.X_op == O_symbol &&
          ((s->sy_flags.sy_resolved && s->sy_value.X_op_symbol != nullptr) ||
           !S_IS_DEFINED(s) || S_IS_COMMON(s)));
}

int symbol_constant_p(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return 1;
  return s->sy_value.X_op == O_constant;
}

int symbol_shadow_p(symbolS *s) {
  s = follow(s);
  if (LOCAL_SYMBOL_CHECK(s)) return 0;
  return s->sy_next == s;
}

int symbol_same_p(symbolS *s1, symbolS *s2) { return follow(s1) == follow(s2); }

// ---------------------------------------------------------------------------
// Start-up and statistics.

void symbol_begin(void) {
  symbol_lastP = nullptr;
  symbol_rootP = nullptr;
  sy_hash = hash_new();
  local_hash = hash_new();
  memset(&abs_symbol, 0, sizeof(abs_symbol));
  abs_symbol.bsym = zel_abs_section_ptr->symbol;
  abs_symbol.sy_value.X_op = O_constant;
  abs_symbol.sy_frag = &zero_address_frag;
  memset(fb_low_counter, 0, sizeof fb_low_counter);
  fb_label_instances = new std::unordered_map<long, long>();
}

void dot_symbol_init(void) {
  dot_symbol.bsym = zel_make_empty_symbol(stdoutput);
  if (dot_symbol.bsym == nullptr)
    drob_fatal("zel_make_empty_symbol: %s", zel_errmsg(zel_get_error()));
  dot_symbol.bsym->name = ".";
  dot_symbol.sy_flags.sy_forward_ref = 1;
  dot_symbol.sy_value.X_op = O_constant;
}

void symbol_print_statistics(FILE *file) {
  hash_print_statistics(file, "symbol table", sy_hash);
  hash_print_statistics(file, "mini local symbol table", local_hash);
  fprintf(file, "%lu mini local symbols created, %lu converted\n", local_symbol_count,
          local_symbol_conversion_count);
}
