// From fragments to the object file: fix-ups, relaxation and section
// sizing, symbol and relocation tables, and the sections' contents.
#include "as.h"

#include "elf-zel.h"
#include "elf-zel-write.h"
#include "quill/alloc.h"

#include <utility>

symbolS *abs_section_sym;
int n_fixups;
static int relax_rounds;
static long relax_passes;

// ---------------------------------------------------------------------------
// Fix-ups.

static fixS *fix_new_internal(fragS *frag, unsigned long where, unsigned long size,
                              symbolS *add_symbol, symbolS *sub_symbol, offsetT offset, int pcrel,
                              zel_reloc_code_real_type r_type, int at_beginning) {
  n_fixups++;
  if (size > 255) {
    drob_bad("field fx_size too small to hold %d", static_cast<int>(size));
    yelm_abort();
  }
  fixS *fixP = static_cast<fixS *>(notes_calloc(1, sizeof(fixS)));
  fixP->fx_frag = frag;
  fixP->fx_where = static_cast<offsetT>(where);
  fixP->fx_size = static_cast<unsigned char>(size);
  fixP->fx_addsy = add_symbol;
  fixP->fx_subsy = sub_symbol;
  fixP->fx_offset = static_cast<valueT>(offset);
  fixP->fx_dot_value = dot_value;
  fixP->fx_dot_frag = dot_frag;
  fixP->fx_pcrel = pcrel;
  fixP->fx_r_type = r_type;
  fixP->fx_file = drob_where(&fixP->fx_line);

  fixS **seg_fix_rootP = frags_chained ? &seg_info(now_seg)->fix_root : &frchain_now->fix_root;
  fixS **seg_fix_tailP = frags_chained ? &seg_info(now_seg)->fix_tail : &frchain_now->fix_tail;
  if (at_beginning) {
    fixP->fx_next = *seg_fix_rootP;
    *seg_fix_rootP = fixP;
    if (fixP->fx_next == nullptr) *seg_fix_tailP = fixP;
  } else {
    fixP->fx_next = nullptr;
    if (*seg_fix_tailP)
      (*seg_fix_tailP)->fx_next = fixP;
    else
      *seg_fix_rootP = fixP;
    *seg_fix_tailP = fixP;
  }
  return fixP;
}

fixS *fix_new(fragS *frag, unsigned long where, unsigned long size, symbolS *add_symbol,
              offsetT offset, int pcrel, zel_reloc_code_real_type r_type) {
  return fix_new_internal(frag, where, size, add_symbol, nullptr, offset, pcrel, r_type, 0);
}

fixS *fix_new_exp(fragS *frag, unsigned long where, unsigned long size, expressionS *exp,
                  int pcrel, zel_reloc_code_real_type r_type) {
  symbolS *add = nullptr;
  symbolS *sub = nullptr;
  offsetT off = 0;
  switch (exp->X_op) {
    case O_absent:
      break;
    case O_register:
      drob_bad("register value used as expression");
      break;
    case O_add:
      // Made into one expression symbol; the caller's expression now
      // refers to it.
      {
        symbolS *stmp = make_expr_symbol(exp);
        exp->X_op = O_symbol;
        exp->X_op_symbol = nullptr;
        exp->X_add_symbol = stmp;
        exp->X_add_number = 0;
        return fix_new_exp(frag, where, size, exp, pcrel, r_type);
      }
    case O_symbol_rva:
      add = exp->X_add_symbol;
      off = exp->X_add_number;
      r_type = ZEL_RELOC_RVA;
      break;
    case O_uminus:
      sub = exp->X_add_symbol;
      off = exp->X_add_number;
      break;
    case O_subtract:
      sub = exp->X_op_symbol;
      [[fallthrough]];
    case O_symbol:
      add = exp->X_add_symbol;
      [[fallthrough]];
    case O_constant:
      off = exp->X_add_number;
      break;
    default:
      add = make_expr_symbol(exp);
      break;
  }
  return fix_new_internal(frag, where, size, add, sub, off, pcrel, r_type, 0);
}

fixS *fix_at_start(fragS *frag, unsigned long size, symbolS *add_symbol, offsetT offset,
                   int pcrel, zel_reloc_code_real_type r_type) {
  return fix_new_internal(frag, 0, size, add_symbol, nullptr, offset, pcrel, r_type, 1);
}

int generic_force_reloc(fixS *fix) {
  if (fix->fx_r_type == ZEL_RELOC_VTABLE_INHERIT || fix->fx_r_type == ZEL_RELOC_VTABLE_ENTRY)
    return 1;
  if (fix->fx_addsy == nullptr) return 0;
  return S_FORCE_RELOC(fix->fx_addsy, fix->fx_subsy == nullptr);
}

// ---------------------------------------------------------------------------
// Alignment of sections.

void record_alignment(segT seg, unsigned int align) {
  if (seg == absolute_section) return;
  if (align > seg->alignment_power) seg->alignment_power = align;
}

int get_recorded_alignment(segT seg) {
  if (seg == absolute_section) return 0;
  return static_cast<int>(seg->alignment_power);
}

// ---------------------------------------------------------------------------
// Closing and joining subsections.

void subsegs_finish_section(asection *s) {
  segment_info_type *seginfo = seg_info(s);
  if (seginfo == nullptr) return;
  for (frchainS *frchainP = seginfo->frchainP; frchainP != nullptr;
       frchainP = frchainP->frch_next) {
    subseg_set(s, frchainP->frch_subseg);
    if (had_errors()) do_not_pad_sections_to_alignment = 1;
    int alignment = 0;
    if ((s->flags & MERGE) && s->entsize) {
      unsigned int entsize = s->entsize;
      while ((entsize & 1) == 0) {
        ++alignment;
        entsize >>= 1;
      }
    }
    if (subseg_text_p(now_seg))
      frag_align_code(alignment, 0);
    else
      frag_align(alignment, 0, 0);
    // The new current fragment: an empty fill that ends the chain.
    frag_now->fr_fix = 0;
    frag_now->fr_type = rs_fill;
    yelm_assert(frag_now->fr_next == nullptr);
    yelm_assert(frchain_now->frch_last == frag_now);
  }
}

void chain_frchains_together(zel *azel, asection *section, void *xxx) {
  segment_info_type *info = seg_info(section);
  if (info == nullptr) return;
  if (info->frchainP == nullptr) return;
  fragS dummy;
  fragS *prev_frag = &dummy;
  fixS fix_dummy;
  fixS *prev_fix = &fix_dummy;
  fix_dummy.fx_next = nullptr;
  for (frchainS *frchp = info->frchainP; frchp; frchp = frchp->frch_next) {
    prev_frag->fr_next = frchp->frch_root;
    prev_frag = frchp->frch_last;
    yelm_assert(prev_frag != nullptr && prev_frag->fr_type != 0);
    if (frchp->fix_root != nullptr) {
      if (info->fix_root == nullptr) info->fix_root = frchp->fix_root;
      prev_fix->fx_next = frchp->fix_root;
      info->fix_tail = frchp->fix_tail;
      prev_fix = frchp->fix_tail;
    }
  }
  yelm_assert(prev_frag != &dummy && prev_frag->fr_type != 0);
  prev_frag->fr_next = nullptr;
  info->frchainP->frch_last = prev_frag;
}

// ---------------------------------------------------------------------------
// Relaxation.

// The largest size a section of the output may reach: what a file offset of
// the output can hold.
static addressT section_size_limit(void) {
  // Asked for every fragment's size: the output's answer is kept.
  static const zel *asked_of;
  static addressT limit;
  if (asked_of != stdoutput) {
    asked_of = stdoutput;
    limit = zel_arch_bits_per_address(stdoutput) >= 64 ? addressT{1} << 63 : addressT{1} << 32;
  }
  return limit;
}

// a + b, or the limit when that overflows or passes it (reported when the
// section is sized).
static addressT checked_add(addressT a, addressT b) {
  addressT r;
  if (__builtin_add_overflow(a, b, &r) || r > section_size_limit()) return section_size_limit();
  return r;
}

static addressT fill_size(const fragS *f) {
  addressT r;
  if (f->fr_offset < 0 || f->fr_var < 0 ||
      __builtin_mul_overflow(static_cast<addressT>(f->fr_offset), static_cast<addressT>(f->fr_var), &r))
    return section_size_limit();
  return r;
}

static addressT relax_align(addressT address, int alignment) {
  addressT mask = (addressT{1} << alignment) - 1;
  addressT new_address = (address + mask) & ~mask;
  return new_address - address;
}

// A target in this section not yet visited in this pass still has its old
// address: estimate where the running growth puts it.
static inline addressT estimate_target(addressT target, const fragS *fragP, const fragS *sym_frag,
                                       long stretch, addressT next_old_address) {
  if (stretch != 0 && sym_frag->fr_index > fragP->fr_index) {
    if (stretch < 0 || sym_frag->region == fragP->region)
      target += static_cast<addressT>(stretch);
    else if (target < fragP->fr_address)
      target = next_old_address + static_cast<addressT>(stretch);
  }
  return target;
}

static long relax_frag_to(fragS *fragP, addressT target);

// The change of an alignment's padding when its fixed part ends at
// `address` instead of after `was_address`.
// An alignment of fixed part `fix`, power `power` and most padding
// `max_skip` (0: any) that was at was_address and now pads from `address`.
static offsetT padding_growth(addressT fix, int power, relax_substateT max_skip, addressT was_address,
                              addressT address, addressT *oldoff, addressT *newoff) {
  *oldoff = relax_align(was_address + fix, power);
  *newoff = relax_align(address, power);
  if (max_skip != 0) {
    if (*oldoff > max_skip) *oldoff = 0;
    if (*newoff > max_skip) *newoff = 0;
  }
  return static_cast<offsetT>(*newoff - *oldoff);
}

static offsetT align_growth(const fragS *fragP, addressT was_address, addressT address,
                            addressT *oldoff, addressT *newoff) {
  return padding_growth(static_cast<addressT>(fragP->fr_fix), static_cast<int>(fragP->fr_offset),
                        fragP->fr_subtype, was_address, address, oldoff, newoff);
}

long relax_frag(segT segment, fragS *fragP, long stretch) {
  addressT target = static_cast<addressT>(fragP->fr_offset);
  symbolS *symbolP = fragP->fr_symbol;
  if (symbolP) {
    fragS *sym_frag = symbol_get_frag(symbolP);
    yelm_assert(S_GET_SEGMENT(symbolP) != absolute_section || sym_frag == &zero_address_frag);
    target += S_GET_VALUE(symbolP);
    if (S_GET_SEGMENT(symbolP) == segment)
      target = estimate_target(target, fragP, sym_frag, stretch, fragP->fr_next->fr_address);
  }
  return relax_frag_to(fragP, target);
}

// The table-driven step: the state that reaches `target` from this fragment.
// The state the table moves a relaxable fragment to for distance `aim`.
static relax_substateT relax_state_for(relax_substateT this_state, offsetT aim) {
  const relax_typeS *table = md_relax_table;
  const relax_typeS *this_type = table + this_state;
  relax_substateT next_state;
  if (aim < 0) {
    for (next_state = this_type->rlx_more; next_state;) {
      if (aim >= this_type->rlx_backward) next_state = 0;
      else {
        this_state = next_state;
        this_type = table + this_state;
        next_state = this_type->rlx_more;
      }
    }
  } else {
    for (next_state = this_type->rlx_more; next_state;) {
      if (aim <= this_type->rlx_forward) next_state = 0;
      else {
        this_state = next_state;
        this_type = table + this_state;
        next_state = this_type->rlx_more;
      }
    }
  }
  return this_state;
}

static long relax_frag_to(fragS *fragP, addressT target) {
  offsetT aim = static_cast<offsetT>(target - fragP->fr_address - static_cast<addressT>(fragP->fr_fix));
  relax_substateT state = relax_state_for(fragP->fr_subtype, aim);
  offsetT growth = md_relax_table[state].rlx_length - md_relax_table[fragP->fr_subtype].rlx_length;
  if (growth != 0) fragP->fr_subtype = state;
  return static_cast<long>(growth);
}

// Which fragments a pass must look at where nothing before them has moved.
// A pass over every fragment does little work far from a change, yet passes
// grow with the file when growth travels a few functions per pass; so where
// the running growth is zero only the fragments whose inputs changed are
// sized again: a relaxable fragment whose target label moved (or which moved
// itself, having sized against an estimate), and every fragment sized from an
// expression. The sizes, addresses and pass count are those of a walk over
// every fragment.
struct relax_index {
  fragS **frags;              // by index
  unsigned long count;
  unsigned long *dep_start;   // dependents of fragment i: deps[dep_start[i] .. dep_start[i + 1])
  unsigned int *deps;
  unsigned int *always;       // looked at in every pass
  unsigned long always_count;
  unsigned long *dirty;       // one bit per fragment
  fragS **target;             // by index: the fragment a relaxable fragment's label lies in
  valueT *target_offset;      // and the label's offset in it
  unsigned int *target_index;  // and that fragment's index, or no_target
  bool through_symbols;        // a target in this section read through its symbol
  unsigned int *aligns;        // indexes of the alignments, in order
  unsigned char *align_power;  // and their powers
  unsigned long align_count;
  // Bit i of level c: fragment i is an alignment whose power is above c,
  // for the small c.
  unsigned long *align_bits;
};

static constexpr unsigned align_levels = 8;

// How a pass on the copies sizes a fragment that is not aimed at a label.
enum : unsigned char { copy_fixed, copy_align, copy_relax_frag };

static constexpr unsigned int no_target = ~0U;

static constexpr unsigned long dirty_bits = 8 * sizeof(unsigned long);

static void mark_dirty(relax_index *ri, unsigned long i) {
  ri->dirty[i / dirty_bits] |= 1UL << (i % dirty_bits);
}

static unsigned long dirty_words(unsigned long count) { return (count + dirty_bits - 1) / dirty_bits; }

// The first set bit of `bits` at or after `from` and before `end`, else end.
static unsigned long next_bit(const unsigned long *bits, unsigned long from, unsigned long end) {
  if (from >= end) return end;
  unsigned long w = from / dirty_bits;
  unsigned long last = (end - 1) / dirty_bits;
  unsigned long word = bits[w] & (~0UL << (from % dirty_bits));
  while (word == 0) {
    if (++w > last) return end;
    word = bits[w];
  }
  unsigned long at = w * dirty_bits + static_cast<unsigned long>(__builtin_ctzl(word));
  return at < end ? at : end;
}

// The walks by index fetch the fragments ahead (they lie far apart in a
// large section), and the symbols that aim relaxable ones.
static constexpr unsigned long fetch_ahead = 16;

static void fetch_frag_ahead(fragS *const *frags, unsigned long i, unsigned long count) {
  if (i + fetch_ahead < count) __builtin_prefetch(frags[i + fetch_ahead]);
}

// Later walks along a section's chain fetch ahead from the fragments the
// last relaxation round found, while the chain still matches them.
static void fetch_chain_ahead(const segment_info_type *seginfo, unsigned long i, const fragS *f) {
  if (i + fetch_ahead < seginfo->relax_frag_count && seginfo->relax_frags[i] == f)
    __builtin_prefetch(seginfo->relax_frags[i + fetch_ahead]);
}

static unsigned long next_dirty(const relax_index *ri, unsigned long from) {
  return next_bit(ri->dirty, from, ri->count);
}

// The fragment a relaxable fragment's target label lies in, when it is in
// this chain; null with *fixed set when the target cannot move; null with
// *fixed clear when it must be read again in every pass.
static fragS *target_frag(const relax_index *ri, fragS *f, segT segment, int *fixed,
                          valueT *offset) {
  *fixed = 0;
  if (f->fr_symbol == nullptr) {
    *fixed = 1;
    return nullptr;
  }
  fragS *t = symbol_relax_frag(f->fr_symbol, fixed, offset);
  if (t == nullptr) return nullptr;
  if (S_GET_SEGMENT(f->fr_symbol) != segment) {
    *fixed = 1;
    return nullptr;
  }
  if (t->fr_index >= ri->count || ri->frags[t->fr_index] != t) return nullptr;
  return t;
}

// `frags` (the chain by index) is the index's from now on.
static void relax_index_build(relax_index *ri, fragS **frags, unsigned long count, segT segment) {
  ri->count = count;
  ri->frags = frags;
  ri->dep_start = static_cast<unsigned long *>(xcalloc(count + 2, sizeof(unsigned long)));
  ri->always = static_cast<unsigned int *>(xcalloc(count ? count : 1, sizeof(unsigned int)));
  ri->always_count = 0;
  ri->through_symbols = false;
  ri->dirty = static_cast<unsigned long *>(
      xcalloc((count + dirty_bits - 1) / dirty_bits + 1, sizeof(unsigned long)));
  ri->target = static_cast<fragS **>(xcalloc(count ? count : 1, sizeof(fragS *)));
  ri->target_offset = static_cast<valueT *>(xcalloc(count ? count : 1, sizeof(valueT)));
  ri->target_index = static_cast<unsigned int *>(xmalloc((count ? count : 1) * sizeof(unsigned int)));
  memset(ri->target_index, 0xff, (count ? count : 1) * sizeof(unsigned int));
  ri->aligns = static_cast<unsigned int *>(xcalloc(count ? count : 1, sizeof(unsigned int)));
  ri->align_power = static_cast<unsigned char *>(xcalloc(count ? count : 1, 1));
  ri->align_count = 0;
  // The walks go by index: independent loads rather than a chase along the
  // chain.
  unsigned long ndeps = 0;
  for (unsigned long i = 0; i < count; i++) {
    fetch_frag_ahead(ri->frags, i, count);
    if (i + fetch_ahead / 2 < count)
      if (symbolS *s = ri->frags[i + fetch_ahead / 2]->fr_symbol) __builtin_prefetch(s);
    fragS *f = ri->frags[i];
    int fixed;
    valueT offset = 0;
    switch (f->fr_type) {
      case rs_fill:
        break;
      case rs_align:
      case rs_align_code:
      case rs_align_test:
        ri->aligns[ri->align_count] = static_cast<unsigned int>(i);
        ri->align_power[ri->align_count++] =
            static_cast<unsigned char>(f->fr_offset > 63 || f->fr_offset < 0 ? 63 : f->fr_offset);
        break;
      case rs_machine_dependent:
        if (fragS *t = target_frag(ri, f, segment, &fixed, &offset)) {
          ri->dep_start[t->fr_index + 2]++;
          ndeps++;
          ri->target[i] = t;
          ri->target_offset[i] = offset;
          ri->target_index[i] = t->fr_index;
        } else if (!fixed) {
          ri->always[ri->always_count++] = f->fr_index;
        } else if (f->fr_symbol != nullptr && S_GET_SEGMENT(f->fr_symbol) == segment) {
          // Aimed at this section, yet not at a label read from its fragment.
          ri->through_symbols = true;
        }
        break;
      default:
        ri->always[ri->always_count++] = f->fr_index;
        break;
    }
  }
  unsigned long words = dirty_words(count);
  ri->align_bits = static_cast<unsigned long *>(xcalloc(align_levels * words + 1, sizeof(unsigned long)));
  for (unsigned long k = 0; k < ri->align_count; k++)
    for (unsigned c = 0; c < align_levels && ri->align_power[k] > c; c++)
      ri->align_bits[c * words + ri->aligns[k] / dirty_bits] |= 1UL << (ri->aligns[k] % dirty_bits);
  // Counts at [i + 2] become starts at [i + 1], then filling moves them to [i].
  for (unsigned long i = 2; i < count + 2; i++) ri->dep_start[i] += ri->dep_start[i - 1];
  ri->deps = static_cast<unsigned int *>(xcalloc(ndeps ? ndeps : 1, sizeof(unsigned int)));
  for (unsigned long i = 0; i < count; i++)
    if (unsigned int t = ri->target_index[i]; t != no_target)
      ri->deps[ri->dep_start[t + 1]++] = static_cast<unsigned int>(i);
}

static void relax_index_free(relax_index *ri) {
  free(ri->dep_start);
  free(ri->deps);
  free(ri->always);
  free(ri->dirty);
  free(ri->target);
  free(ri->target_offset);
  free(ri->target_index);
  free(ri->aligns);
  free(ri->align_power);
  free(ri->align_bits);
}

// A fragment moved: what reads its labels, and a relaxable fragment that was
// sized against an estimate, are looked at again.
static void relax_moved(relax_index *ri, fragS *f) {
  if (ri->frags[f->fr_index] != f) return;
  for (unsigned long k = ri->dep_start[f->fr_index]; k < ri->dep_start[f->fr_index + 1]; k++)
    mark_dirty(ri, ri->deps[k]);
  if (f->fr_type == rs_machine_dependent) mark_dirty(ri, f->fr_index);
}

// Where the running growth is one amount over a run of fragments, nothing
// in the run changes size but a relaxable fragment whose target lies across
// a point where the growth changed, or an alignment the growth is not a
// multiple of: the run is passed over. After the first pass such a section
// is relaxed on dense copies of what the passes read (addresses, fixed
// sizes, states, targets by index), so that passing over a run moves
// addresses in one array and looking at a fragment does not chase the
// chain; the fragments get their addresses back when the passes end. Only
// sections of fills, alignments and relaxable fragments aimed at labels are
// relaxed this way: anything sized from an expression reads addresses
// through its symbols. The passes, sizes and addresses are those of a walk
// over every fragment.
struct relax_shift {
  bool on;
  bool loaded;                 // the copies hold the fragments' values
  addressT *addr;
  // What a pass reads of a fragment besides addresses, in one record so
  // that looking at it touches one line.
  struct frag_copy {
    addressT target_add;       // fr_offset plus the label's offset
    addressT fix;
    unsigned int target;       // index of the target's fragment, or none
    relax_substateT state;
    int align_power;           // an alignment's fr_offset
    unsigned char kind;        // how a fragment without a target is sized
    bool same_region;          // no alignment between it and its target
  } *copy;
  // Relaxable fragments by the points between fragments their label
  // references span: a segment tree over the points, each reference
  // stored in the nodes that cover its span.
  unsigned long leaves;
  unsigned long *cross_start;  // node n: cross_src[cross_start[n] .. cross_start[n + 1])
  unsigned int *cross_src;
  // The growths of the current pass: fragments after growth[k] and up to
  // growth[k + 1] move by moved[k]. The addresses take them when it ends.
  unsigned long *growth_at;
  offsetT *moved;
  unsigned long growth_count;
  // The last pass's growths, and the fragments it looked at again only
  // because they were sized against an estimate.
  unsigned long *was_growth_at;
  offsetT *was_moved;
  unsigned long was_growth_count;
  unsigned long *on_estimate;
  // Every address from tail_from on is tail_by short: the growth after
  // the last one of a pass moves the rest of the section, and it is added
  // when a later pass's last growth lies elsewhere.
  unsigned long tail_from;
  addressT tail_by;
};

// A fragment's address in the last pass.
static addressT shifted_address(const relax_shift *rs, unsigned long i) {
  return rs->addr[i] + (i >= rs->tail_from ? rs->tail_by : 0);
}

static void relax_shift_build(relax_shift *rs, const relax_index *ri) {
  *rs = relax_shift{};
  // Anything sized from an expression reads addresses through symbols.
  rs->on = ri->always_count == 0 && !ri->through_symbols;
  if (!rs->on) return;
  unsigned long n = ri->count;
  unsigned long n1 = n ? n : 1;
  rs->addr = static_cast<addressT *>(xcalloc(n1, sizeof(addressT)));
  rs->copy = static_cast<relax_shift::frag_copy *>(xcalloc(n1, sizeof(relax_shift::frag_copy)));
  rs->growth_at = static_cast<unsigned long *>(xcalloc(n1, sizeof(unsigned long)));
  rs->moved = static_cast<offsetT *>(xcalloc(n1, sizeof(offsetT)));
  rs->was_growth_at = static_cast<unsigned long *>(xcalloc(n1, sizeof(unsigned long)));
  rs->was_moved = static_cast<offsetT *>(xcalloc(n1, sizeof(offsetT)));
  rs->on_estimate = static_cast<unsigned long *>(xcalloc(dirty_words(n) + 1, sizeof(unsigned long)));
  rs->tail_from = n;
  rs->leaves = 1;
  while (rs->leaves < n) rs->leaves <<= 1;
  unsigned long nodes = 2 * rs->leaves;
  rs->cross_start = static_cast<unsigned long *>(xcalloc(nodes + 1, sizeof(unsigned long)));
  // Two walks over the references: count per node, then fill.
  for (int fill = 0; fill < 2; fill++) {
    if (fill) {
      for (unsigned long k = 1; k <= nodes; k++) rs->cross_start[k] += rs->cross_start[k - 1];
      rs->cross_src = static_cast<unsigned int *>(
          xcalloc(rs->cross_start[nodes] ? rs->cross_start[nodes] : 1, sizeof(unsigned int)));
    }
    for (unsigned long i = 0; i < n; i++) {
      unsigned long t = ri->target_index[i];
      if (t == no_target || t == i) continue;
      // Point p lies between fragments p and p + 1: the reference spans
      // the points from the lower index up to the higher one, exclusive.
      unsigned long lo = t < i ? t : i;
      unsigned long hi = t < i ? i : t;
      for (unsigned long l = lo + rs->leaves, r = hi + rs->leaves; l < r; l >>= 1, r >>= 1) {
        if (l & 1) {
          if (fill) rs->cross_src[rs->cross_start[l]++] = static_cast<unsigned int>(i);
          else rs->cross_start[l + 1]++;
          l++;
        }
        if (r & 1) {
          --r;
          if (fill) rs->cross_src[rs->cross_start[r]++] = static_cast<unsigned int>(i);
          else rs->cross_start[r + 1]++;
        }
      }
    }
  }
  // Filling left each node's start at the next node's: move them back.
  for (unsigned long k = nodes; k > 0; k--) rs->cross_start[k] = rs->cross_start[k - 1];
  rs->cross_start[0] = 0;
}

// The copies, taken when the first pass (over the chain) has ended.
static void relax_shift_load(relax_shift *rs, const relax_index *ri) {
  for (unsigned long i = 0; i < ri->count; i++) {
    fetch_frag_ahead(ri->frags, i, ri->count);
    const fragS *f = ri->frags[i];
    rs->addr[i] = f->fr_address;
    relax_shift::frag_copy *c = &rs->copy[i];
    c->fix = static_cast<addressT>(f->fr_fix);
    c->state = f->fr_subtype;
    c->target = ri->target_index[i];
    c->target_add = static_cast<addressT>(f->fr_offset) + ri->target_offset[i];
    c->same_region = c->target != no_target && ri->frags[c->target]->region == f->region;
    c->align_power = static_cast<int>(f->fr_offset);
    switch (f->fr_type) {
      case rs_align:
      case rs_align_code:
      case rs_align_test:
        c->kind = copy_align;
        break;
      case rs_machine_dependent:
        c->kind = copy_relax_frag;
        break;
      default:
        c->kind = copy_fixed;
        break;
    }
  }
  rs->loaded = true;
}

// The fragments take their addresses back; returns whether any differs from
// the last round's.
static bool relax_shift_store(const relax_shift *rs, const relax_index *ri) {
  bool changed = false;
  for (unsigned long i = 0; i < ri->count; i++) {
    fetch_frag_ahead(ri->frags, i, ri->count);
    fragS *f = ri->frags[i];
    if (rs->loaded) f->fr_address = shifted_address(rs, i);
    if (f->last_fr_address != f->fr_address) {
      f->last_fr_address = f->fr_address;
      changed = true;
    }
  }
  return changed;
}

static void relax_shift_free(relax_shift *rs) {
  free(rs->addr);
  free(rs->copy);
  free(rs->cross_start);
  free(rs->cross_src);
  free(rs->growth_at);
  free(rs->moved);
  free(rs->was_growth_at);
  free(rs->was_moved);
  free(rs->on_estimate);
}

// How far this pass has moved fragment t, which it has passed.
static offsetT moved_in_pass(const relax_shift *rs, unsigned long t) {
  unsigned long lo = 0, hi = rs->growth_count;  // first growth at or after t
  while (lo < hi) {
    unsigned long mid = (lo + hi) / 2;
    if (rs->growth_at[mid] < t) lo = mid + 1;
    else hi = mid;
  }
  return lo == 0 ? 0 : rs->moved[lo - 1];
}

// Growth after fragment g: what references a label across that point is
// sized again (in this pass when it lies ahead, else in the next).
static void mark_crossing(relax_index *ri, const relax_shift *rs, unsigned long g) {
  for (unsigned long node = g + rs->leaves; node >= 1; node >>= 1)
    for (unsigned long k = rs->cross_start[node]; k < rs->cross_start[node + 1]; k++) {
      unsigned int x = rs->cross_src[k];
      mark_dirty(ri, x);
      rs->on_estimate[x / dirty_bits] &= ~(1UL << (x % dirty_bits));
    }
}

// One pass after the first over a section relaxed on the copies. Returns
// the final stretch; sets *stretched when something grew.
static offsetT relax_shifted_pass(relax_index *ri, relax_shift *rs, segT segment, int *stretched) {
  if (!rs->loaded) relax_shift_load(rs, ri);
  std::swap(rs->growth_at, rs->was_growth_at);
  std::swap(rs->moved, rs->was_moved);
  rs->was_growth_count = rs->growth_count;
  rs->growth_count = 0;
  unsigned long was_k = 0;
  offsetT stretch = 0;
  unsigned long pos = 0;
  const unsigned long n = ri->count;
  addressT *addr = rs->addr;
  for (;;) {
    unsigned long next = next_dirty(ri, pos);
    if (stretch != 0) {
      // The first alignment ahead that the running growth moves off its
      // boundary.
      addressT moved = static_cast<addressT>(stretch);
      // Moved off its boundary is an alignment of more low bits than the
      // growth has zero ones.
      unsigned low = static_cast<unsigned>(__builtin_ctzll(moved));
      if (low > 62) low = 62;
      unsigned long words = dirty_words(n);
      const unsigned long *bits = ri->align_bits + (low < align_levels ? low : align_levels - 1) * words;
      for (unsigned long k = next_bit(bits, pos, next); k < next; k = next_bit(bits, k + 1, next)) {
        int power = rs->copy[k].align_power;
        if (low < align_levels || power > 62 || power < 0 || static_cast<unsigned>(power) > low) {
          next = k;
          break;
        }
      }
    }
    if (next >= n) break;
    unsigned long bit = 1UL << (next % dirty_bits);
    if (rs->on_estimate[next / dirty_bits] & bit) {
      // Nothing between it and its target grew in the last pass: met by
      // the same growth as then, it is sized as then and stays marked.
      while (was_k < rs->was_growth_count && rs->was_growth_at[was_k] < next) was_k++;
      offsetT then = was_k == 0 ? 0 : rs->was_moved[was_k - 1];
      if (then == stretch) {
        pos = next + 1;
        continue;
      }
      rs->on_estimate[next / dirty_bits] &= ~bit;
    }
    ri->dirty[next / dirty_bits] &= ~bit;
    // The copies hold the addresses of the last pass; what this pass has
    // grown so far moves everything from here on.
    addressT was_address = shifted_address(rs, next);
    addressT address = was_address + static_cast<addressT>(stretch);
    offsetT growth = 0;
    relax_shift::frag_copy *c = &rs->copy[next];
    unsigned int t = c->target;
    if (t != no_target) {
      // A relaxable fragment aimed at a label in this section.
      addressT target = c->target_add + shifted_address(rs, t);
      bool estimated = false;
      addressT place = 0;
      if (t < next) {
        target += static_cast<addressT>(moved_in_pass(rs, t));
      } else if (t == next) {
        target += static_cast<addressT>(stretch);
      } else if (stretch != 0) {
        // Not yet reached in this pass: from the target's old address, the
        // estimate of where the running growth puts it.
        if (stretch < 0 || c->same_region) {
          target += static_cast<addressT>(stretch);
        } else {
          // Past an alignment the estimate keeps the target where it was;
          // its place, unless something grows in between (which marks this
          // fragment again), is where the running growth puts it.
          estimated = true;
          place = target + static_cast<addressT>(stretch);
          if (target < address)
            target = shifted_address(rs, next + 1) + static_cast<addressT>(stretch);
        }
      }
      offsetT aim = static_cast<offsetT>(target - address - c->fix);
      relax_substateT old_state = c->state;
      relax_substateT new_state = relax_state_for(old_state, aim);
      // Sized against an estimate that its state does not reach past:
      // looked at again in the next pass.
      if (estimated &&
          relax_state_for(new_state, static_cast<offsetT>(place - address - c->fix)) != new_state) {
        mark_dirty(ri, next);
        rs->on_estimate[next / dirty_bits] |= bit;
      }
      if (new_state != old_state) {
        growth = md_relax_table[new_state].rlx_length - md_relax_table[old_state].rlx_length;
        c->state = new_state;
        ri->frags[next]->fr_subtype = new_state;
      }
    } else if (c->kind == copy_align) {
      addressT oldoff, newoff;
      growth = padding_growth(c->fix, c->align_power, c->state, was_address, address + c->fix,
                              &oldoff, &newoff);
    } else if (c->kind == copy_relax_frag) {
      // A target that cannot move in this section's passes.
      fragS *fragP = ri->frags[next];
      fragP->fr_address = address;
      growth = relax_frag(segment, fragP, static_cast<long>(stretch));
      c->state = fragP->fr_subtype;
    }
    if (growth) {
      stretch += growth;
      *stretched = 1;
      rs->growth_at[rs->growth_count] = next;
      rs->moved[rs->growth_count++] = stretch;
      mark_crossing(ri, rs, next);
    }
    pos = next + 1;
  }
  if (rs->growth_count > 0) {
    unsigned long last = rs->growth_count - 1;
    for (unsigned long k = 0; k < last; k++) {
      addressT by = static_cast<addressT>(rs->moved[k]);
      for (unsigned long i = rs->growth_at[k] + 1; i <= rs->growth_at[k + 1]; i++) addr[i] += by;
    }
    // The last growth's amount joins the tail's from where it or the
    // tail starts, whichever is later; between the two the one that
    // applies there is added (or, when that is the longer stretch, the
    // tail's amount to the end).
    unsigned long from = rs->growth_at[last] + 1;
    addressT by = static_cast<addressT>(rs->moved[last]);
    if (rs->tail_by == 0) {
      rs->tail_from = from;
    } else if (from >= rs->tail_from) {
      for (unsigned long i = rs->tail_from; i < from; i++) addr[i] += rs->tail_by;
      rs->tail_from = from;
    } else if (rs->tail_from - from <= n - rs->tail_from) {
      for (unsigned long i = from; i < rs->tail_from; i++) addr[i] += by;
    } else {
      // A tail left near the end by an earlier pass is added now.
      for (unsigned long i = rs->tail_from; i < n; i++) addr[i] += rs->tail_by;
      rs->tail_from = from;
      rs->tail_by = 0;
    }
    rs->tail_by += by;
  }
  return stretch;
}

int relax_segment(fragS *segment_frag_root, segT segment, int pass) {
  unsigned long frag_count;
  fragS *fragP;
  addressT address;
  unsigned long region;
  int ret = 0;

  subseg_change(segment, 0);
  segment_info_type *seginfo = seg_info(segment);
  fragS *const *was_frags = seginfo ? seginfo->relax_frags : nullptr;
  unsigned long was_count = seginfo ? seginfo->relax_frag_count : 0;

  // The first estimate of every fragment's address. The fragments are
  // noted by index on the way, for the passes' index.
  address = 0;
  region = 0;
  unsigned long frags_room = 1024;
  fragS **frags = static_cast<fragS **>(xmalloc(frags_room * sizeof(fragS *)));
  for (frag_count = 0, fragP = segment_frag_root; fragP; fragP = fragP->fr_next, frag_count++) {
    if (frag_count == frags_room) {
      frags_room *= 2;
      frags = static_cast<fragS **>(xrealloc(frags, frags_room * sizeof(fragS *)));
    }
    if (frag_count + fetch_ahead < was_count && was_frags[frag_count] == fragP) {
      __builtin_prefetch(was_frags[frag_count + fetch_ahead]);
      if (symbolS *s = was_frags[frag_count + fetch_ahead / 2]->fr_symbol) __builtin_prefetch(s);
    }
    frags[frag_count] = fragP;
    fragP->fr_index = static_cast<unsigned int>(frag_count);
    fragP->region = static_cast<unsigned int>(region);
    fragP->fr_address = address;
    address = checked_add(address, static_cast<addressT>(fragP->fr_fix));
    switch (fragP->fr_type) {
      case rs_fill:
        address = checked_add(address, fill_size(fragP));
        break;
      case rs_align:
      case rs_align_code:
      case rs_align_test: {
        addressT offset = relax_align(address, static_cast<int>(fragP->fr_offset));
        if (fragP->fr_subtype != 0 && offset > fragP->fr_subtype) offset = 0;
        if (offset % static_cast<addressT>(fragP->fr_var) != 0) {
          // Reported once, in the first round.
          if (pass == 0)
            drob_bad_where(fragP->fr_file, fragP->fr_line,
                         "alignment padding (%lu bytes) not a multiple of %ld",
                         static_cast<unsigned long>(offset), static_cast<long>(fragP->fr_var));
          offset -= (offset % static_cast<addressT>(fragP->fr_var));
        }
        address = checked_add(address, offset);
        region += 1;
        break;
      }
      case rs_org:
        region += 1;
        break;
      case rs_space:
        break;
      case rs_machine_dependent:
        if (fragP->fr_symbol) resolve_symbol_value(fragP->fr_symbol);
        address = checked_add(address, static_cast<addressT>(md_estimate_size_before_relax(fragP, segment)));
        break;
      case rs_leb128:
        fragP->fr_offset = 1;
        address += 1;
        break;
      case rs_cfa:
        address += static_cast<addressT>(eh_frame_estimate_size_before_relax(fragP));
        break;
      case rs_dwarf2dbg:
        address += static_cast<addressT>(dwarf2dbg_estimate_size_before_relax(fragP));
        break;
      default:
        drob_fatal("Case value %ld unexpected at line %d of file \"%s\"\n",
                   static_cast<long>(fragP->fr_type), __LINE__, __FILE__);
    }
  }

  // The passes.
  {
    offsetT stretch;
    int stretched;
    int rs_leb128_fudge = 0;
    unsigned long max_iterations;
    if (frag_count > 0xffffffffUL / frag_count)
      max_iterations = frag_count;
    else
      max_iterations = frag_count * frag_count;
    if (max_iterations == 0) max_iterations = 1;

    relax_index ri;
    relax_index_build(&ri, frags, frag_count, segment);
    relax_shift rs;
    relax_shift_build(&rs, &ri);
    // The first pass looks at every fragment.
    bool every_fragment = true;

    do {
      relax_passes++;
      stretch = 0;
      stretched = 0;
      if (!every_fragment)
        for (unsigned long k = 0; k < ri.always_count; k++) mark_dirty(&ri, ri.always[k]);
      if (rs.on) {
        // The first pass looks at every fragment there too.
        if (every_fragment)
          for (unsigned long i = 0; i < ri.count; i++) mark_dirty(&ri, i);
        stretch = relax_shifted_pass(&ri, &rs, segment, &stretched);
      }
      else
      for (fragP = segment_frag_root; fragP; fragP = fragP->fr_next) {
        offsetT growth = 0;
        addressT was_address;
        symbolS *symbolP;

        if (stretch == 0 && !every_fragment) {
          // Nothing moved since the last fragment looked at: skip to the
          // next whose inputs changed.
          unsigned long from = fragP->fr_index + (ri.frags[fragP->fr_index] == fragP ? 0 : 1);
          unsigned long next = next_dirty(&ri, from);
          if (next >= ri.count) break;
          fragP = ri.frags[next];
        }
        if (ri.frags[fragP->fr_index] == fragP)
          ri.dirty[fragP->fr_index / dirty_bits] &= ~(1UL << (fragP->fr_index % dirty_bits));
        if (stretch != 0) {
          relax_moved(&ri, fragP);
          // Walking a moved stretch is a chase of pointers through a large
          // chain: ask for the fragments a few steps on, and their targets.
          unsigned long ahead = fragP->fr_index + 16;
          if (ahead < ri.count) {
            __builtin_prefetch(ri.frags[ahead]);
            if (ri.target[ahead]) __builtin_prefetch(ri.target[ahead]);
          }
        }

        was_address = fragP->fr_address;
        address = fragP->fr_address += static_cast<addressT>(stretch);
        address += static_cast<addressT>(fragP->fr_fix);

        switch (fragP->fr_type) {
          case rs_fill:
            growth = 0;
            break;

          case rs_align:
          case rs_align_code:
          case rs_align_test: {
            addressT oldoff, newoff;
            growth = align_growth(fragP, was_address, address, &oldoff, &newoff);

            // A LEB128 that keeps changing size back and forth with this
            // alignment: insert padding that ends the oscillation.
            if (growth < 0 && (rs_leb128_fudge & 16) != 0 && (rs_leb128_fudge & 15) >= 2) {
              segment_info_type *seginfo = seg_info(segment);
              obstack *ob = &seginfo->frchainP->frch_obstack;
              fragS *newf;
              newf = frag_alloc(ob);
              obstack_blank(ob, static_cast<size_t>(fragP->fr_var));
              obstack_finish(ob);
              memcpy(newf, fragP, SIZEOF_STRUCT_FRAG);
              memcpy(newf->fr_literal, fragP->fr_literal + fragP->fr_fix,
                     static_cast<size_t>(fragP->fr_var));
              newf->fr_type = rs_fill;
              newf->fr_address = address + static_cast<addressT>(fragP->fr_fix) + newoff;
              newf->fr_fix = 0;
              newf->fr_offset = (static_cast<offsetT>(1) << fragP->fr_offset) / fragP->fr_var;
              if (newf->fr_offset * newf->fr_var != static_cast<offsetT>(1) << fragP->fr_offset) {
                newf->fr_offset = static_cast<offsetT>(1) << fragP->fr_offset;
                newf->fr_var = 1;
              }
              // Include the padding in the new fragment's address.
              newf->fr_address = was_address + static_cast<addressT>(fragP->fr_fix) + oldoff -
                                 (addressT{1} << fragP->fr_offset);
              fragP->fr_next = newf;
              growth += static_cast<offsetT>(1) << fragP->fr_offset;
            }
            break;
          }

          case rs_org: {
            addressT target = static_cast<addressT>(fragP->fr_offset);
            symbolP = fragP->fr_symbol;
            if (symbolP) {
              yelm_assert(S_GET_SEGMENT(symbolP)->vma == 0);
              target += S_GET_VALUE(symbolP);
            }
            addressT after = fragP->fr_next->fr_address + static_cast<addressT>(stretch);
            growth = static_cast<offsetT>(target - after);
            if (growth < 0) {
              growth = 0;
              // Not yet: the round with pass 2 decides.
              if (pass < 2) {
                ret = 1;
                break;
              }
              drob_bad_where(fragP->fr_file, fragP->fr_line, "attempt to move .org backwards");
              fragP->fr_type = rs_align;
              fragP->fr_subtype = 0;
              fragP->fr_offset = 0;
              fragP->fr_fix = static_cast<offsetT>(after - was_address);
              break;
            }
            growth -= static_cast<offsetT>(stretch);
            break;
          }

          case rs_space:
            growth = 0;
            if (fragP->fr_symbol) {
              offsetT amount = static_cast<offsetT>(S_GET_VALUE(fragP->fr_symbol));
              if (S_GET_SEGMENT(fragP->fr_symbol) != absolute_section ||
                  S_IS_COMMON(fragP->fr_symbol) || !S_IS_DEFINED(fragP->fr_symbol)) {
                drob_bad_where(fragP->fr_file, fragP->fr_line,
                               ".space specifies non-absolute value");
                fragP->fr_symbol = nullptr;
                break;
              }
              if (amount < 0) {
                if (pass < 2) {
                  ret = 1;
                  break;
                }
                drob_warn_where(fragP->fr_file, fragP->fr_line,
                                ".space or .fill with negative value, ignored");
                fragP->fr_symbol = nullptr;
                break;
              }
              addressT end = checked_add(was_address + static_cast<addressT>(fragP->fr_fix),
                                         static_cast<addressT>(amount));
              growth = static_cast<offsetT>(end - fragP->fr_next->fr_address);
            }
            break;

          case rs_machine_dependent:
            // A label's value is its offset in its fragment: read it there,
            // not through the symbol.
            if (fragS *t = ri.frags[fragP->fr_index] == fragP ? ri.target[fragP->fr_index] : nullptr) {
              addressT target = static_cast<addressT>(fragP->fr_offset) +
                                ri.target_offset[fragP->fr_index] + t->fr_address;
              growth = relax_frag_to(fragP, estimate_target(target, fragP, t, static_cast<long>(stretch),
                                                            fragP->fr_next->fr_address));
            } else {
              growth = relax_frag(segment, fragP, static_cast<long>(stretch));
            }
            break;

          case rs_leb128: {
            valueT value = resolve_symbol_value(fragP->fr_symbol);
            int size = sizeof_leb128(value, static_cast<int>(fragP->fr_subtype));
            growth = size - fragP->fr_offset;
            fragP->fr_offset = size;
            break;
          }

          case rs_cfa:
            growth = eh_frame_relax_frag(fragP);
            break;

          case rs_dwarf2dbg:
            growth = dwarf2dbg_relax_frag(fragP);
            break;

          default:
            drob_fatal("Case value %ld unexpected at line %d of file \"%s\"\n",
                       static_cast<long>(fragP->fr_type), __LINE__, __FILE__);
        }
        if (growth) {
          stretch += growth;
          stretched = 1;
          if (fragP->fr_type == rs_leb128)
            rs_leb128_fudge += 16;
          else if (fragP->fr_type == rs_align && (rs_leb128_fudge & 16) != 0 && stretch == 0)
            rs_leb128_fudge += 16;
          else
            rs_leb128_fudge = 0;
        }
      }

      if (stretch == 0 && (rs_leb128_fudge & 16) == 0 && (rs_leb128_fudge & -16) != 0)
        rs_leb128_fudge += 1;
      else
        rs_leb128_fudge = 0;
      every_fragment = false;
    } while (stretched && --max_iterations);
    // A section relaxed by shifts had no fragment inserted: its fragments
    // are those of the index.
    bool stored = rs.on;
    if (stored && relax_shift_store(&rs, &ri)) ret = 1;
    relax_shift_free(&rs);
    relax_index_free(&ri);
    if (seginfo) {
      free(seginfo->relax_frags);
      seginfo->relax_frags = frags;
      seginfo->relax_frag_count = frag_count;
    } else {
      free(frags);
    }

    if (stretched)
      drob_fatal("Infinite loop encountered whilst attempting to compute the addresses of symbols in section %s",
                 segment_name(segment));
    if (stored) return ret;
  }

  for (fragP = segment_frag_root; fragP; fragP = fragP->fr_next)
    if (fragP->last_fr_address != fragP->fr_address) {
      fragP->last_fr_address = fragP->fr_address;
      ret = 1;
    }
  return ret;
}

struct relax_seg_info {
  int pass;
  int changed;
};

static void relax_seg(zel *azel, asection *sec, void *xxx) {
  segment_info_type *seginfo = seg_info(sec);
  relax_seg_info *info = static_cast<relax_seg_info *>(xxx);
  if (seginfo && seginfo->frchainP &&
      relax_segment(seginfo->frchainP->frch_root, sec, info->pass))
    info->changed = 1;
}

// ---------------------------------------------------------------------------
// Converting fragments and sizing sections.

static void cvt_frag_to_fill(segT sec, fragS *fragP) {
  switch (fragP->fr_type) {
    case rs_align:
    case rs_align_code:
    case rs_align_test:
    case rs_org:
    case rs_space:
      if (fragP->fr_type == rs_align_code) {
        yelm_assert(fragP->fr_next != nullptr);
        i386_align_code(fragP, static_cast<int>(fragP->fr_next->fr_address - fragP->fr_address -
                                                 static_cast<addressT>(fragP->fr_fix)));
      }
      yelm_assert(fragP->fr_next != nullptr);
      fragP->fr_offset = static_cast<offsetT>(fragP->fr_next->fr_address - fragP->fr_address -
                                              static_cast<addressT>(fragP->fr_fix)) /
                         fragP->fr_var;
      if (fragP->fr_offset < 0) {
        drob_bad_where(fragP->fr_file, fragP->fr_line,
                       "attempt to .org/.space backwards? (%ld)", static_cast<long>(fragP->fr_offset));
        fragP->fr_offset = 0;
      }
      fragP->fr_type = rs_fill;
      break;

    case rs_fill:
      break;

    case rs_leb128: {
      valueT value = S_GET_VALUE(fragP->fr_symbol);
      int size = output_leb128(fragP->fr_literal + fragP->fr_fix, value,
                               static_cast<int>(fragP->fr_subtype));
      fragP->fr_fix += size;
      fragP->fr_type = rs_fill;
      fragP->fr_var = 0;
      fragP->fr_offset = 0;
      fragP->fr_symbol = nullptr;
      break;
    }

    case rs_cfa:
      eh_frame_convert_frag(fragP);
      break;

    case rs_dwarf2dbg:
      dwarf2dbg_convert_frag(fragP);
      break;

    case rs_machine_dependent:
      md_convert_frag(stdoutput, sec, fragP);
      yelm_assert(fragP->fr_next == nullptr ||
                  (fragP->fr_next->fr_address - fragP->fr_address ==
                   static_cast<addressT>(fragP->fr_fix)));
      frag_wane(fragP);
      break;

    default:
      drob_fatal("Case value %ld unexpected at line %d of file \"%s\"\n",
                 static_cast<long>(fragP->fr_type), __LINE__, __FILE__);
  }
}

static void size_seg(zel *azel, asection *sec, void *xxx) {
  subseg_change(sec, 0);
  segment_info_type *seginfo = seg_info(sec);
  addressT size = 0;
  fragS *last = nullptr;
  if (seginfo && seginfo->frchainP) {
    unsigned long i = 0;
    for (fragS *fragp = seginfo->frchainP->frch_root; fragp; fragp = fragp->fr_next, i++) {
      fetch_chain_ahead(seginfo, i, fragp);
      // Past the limit the addresses were held at it, so a fragment there
      // cannot be converted against them; the section is refused below.
      if (fragp->fr_next != nullptr && fragp->fr_next->fr_address >= section_size_limit())
        frag_wane(fragp);
      else
        cvt_frag_to_fill(sec, fragp);
      last = fragp;
    }
    size = last->fr_address + static_cast<addressT>(last->fr_fix);
  }
  // A section the file cannot hold is an error before anything is written.
  if (size >= section_size_limit()) {
    drob_bad("section %s is too large for the output (%#lx bytes or more)", segment_name(sec),
             static_cast<unsigned long>(size));
    size = 0;
  }

  flagword flags = sec->flags;
  if (size == 0 && sec->size != 0 && (flags & CONTENTS) != 0) return;

  if (size > 0 && !seginfo->bss) flags |= CONTENTS;
  flags &= ~RELOC;
  if (!zel_set_section_flags(azel, sec, flags)) yelm_abort();

  addressT newsize = size;
  if (!do_not_pad_sections_to_alignment) newsize = md_section_align(sec, size);
  if (!zel_set_section_size(azel, sec, newsize)) yelm_abort();
  yelm_assert(newsize >= size);
  if (size != newsize && last != nullptr) {
    // The padding becomes more repetitions of the last pattern.
    fragS *fragp = seginfo->frchainP->frch_root;
    while (fragp->fr_next != last) fragp = fragp->fr_next;
    last->fr_address = size;
    if ((newsize - size) % static_cast<addressT>(fragp->fr_var) == 0)
      fragp->fr_offset += static_cast<offsetT>((newsize - size) / static_cast<addressT>(fragp->fr_var));
    else
      yelm_abort();
  }
}

// ---------------------------------------------------------------------------
// Symbols of fix-ups.

static void adjust_reloc_syms(zel *azel, asection *sec, void *xxx) {
  segment_info_type *seginfo = seg_info(sec);
  if (seginfo == nullptr) return;
  for (fixS *fixp = seginfo->fix_root; fixp; fixp = fixp->fx_next) {
    if (fixp->fx_done) continue;
    if (fixp->fx_addsy == nullptr) continue;
    symbolS *sym = fixp->fx_addsy;
    resolve_symbol_value(sym);
    if (fixp->fx_subsy != nullptr) resolve_symbol_value(fixp->fx_subsy);

    // Follow equates to undefined or common symbols and weak references.
    int depth = 0;
    while ((symbol_equated_reloc_p(sym) || S_IS_WEAKREFR(sym)) && depth++ < 10000) {
      symbolS *newsym = symbol_get_value_expression(sym)->X_add_symbol;
      if (sym == newsym) break;
      fixp->fx_offset += static_cast<valueT>(symbol_get_value_expression(sym)->X_add_number);
      fixp->fx_addsy = newsym;
      sym = newsym;
    }

    if (symbol_mri_common_p(sym)) {
      fixp->fx_offset += S_GET_VALUE(sym);
      fixp->fx_addsy = symbol_get_value_expression(sym)->X_add_symbol;
      continue;
    }

    if (S_FORCE_RELOC(fixp->fx_addsy, 1)) continue;
    if (!tc_i386_fix_adjustable(fixp)) continue;
    if (symbol_section_p(sym)) continue;

    segT symsec = S_GET_SEGMENT(sym);
    if (symsec == nullptr) yelm_abort();
    if (symsec == absolute_section || symsec == reg_section) continue;

    if (symsec != sec && !S_IS_LOCAL(sym)) {
      if ((symsec->flags & LINK_ONCE) != 0 || strncmp(segment_name(symsec), ".gnu.linkonce", 13) == 0)
        continue;
    }
    if ((symsec->flags & MERGE) != 0 && (fixp->fx_offset != 0 || fixp->fx_subsy != nullptr))
      continue;
    if ((symsec->flags & THREAD_LOCAL) != 0) continue;

    fixp->fx_offset += S_GET_VALUE(sym);
    fixp->fx_addsy = section_symbol(S_GET_SEGMENT(sym));
  }
}

static void fixup_segment(fixS *fixP, segT this_segment) {
  valueT add_number;
  fragS *fragP;
  segT add_symbol_segment = absolute_section;

  if (fixP != nullptr && abs_section_sym == nullptr) abs_section_sym = section_symbol(absolute_section);

  for (; fixP; fixP = fixP->fx_next) {
    i386_validate_fix(fixP);
    fragP = fixP->fx_frag;
    add_number = fixP->fx_offset;
    if (fixP->fx_addsy != nullptr) add_symbol_segment = S_GET_SEGMENT(fixP->fx_addsy);
    else add_symbol_segment = absolute_section;

    if (fixP->fx_subsy != nullptr) {
      segT sub_symbol_segment;
      resolve_symbol_value(fixP->fx_subsy);
      sub_symbol_segment = S_GET_SEGMENT(fixP->fx_subsy);
      if (fixP->fx_addsy != nullptr && sub_symbol_segment == add_symbol_segment &&
          SEG_NORMAL(add_symbol_segment) && !S_FORCE_RELOC(fixP->fx_addsy, 0) &&
          !S_FORCE_RELOC(fixP->fx_subsy, 0)) {
        add_number += S_GET_VALUE(fixP->fx_addsy);
        add_number -= S_GET_VALUE(fixP->fx_subsy);
        fixP->fx_offset = add_number;
        fixP->fx_addsy = nullptr;
        fixP->fx_subsy = nullptr;
      } else if (sub_symbol_segment == absolute_section && !S_FORCE_RELOC(fixP->fx_subsy, 0) &&
                 add_symbol_segment != reg_section) {
        add_number -= S_GET_VALUE(fixP->fx_subsy);
        fixP->fx_offset = add_number;
        fixP->fx_subsy = nullptr;
      } else if (sub_symbol_segment == this_segment && !S_FORCE_RELOC(fixP->fx_subsy, 0) &&
                 add_symbol_segment != reg_section) {
        add_number -= S_GET_VALUE(fixP->fx_subsy);
        fixP->fx_offset = (add_number + fixP->fx_dot_value + fixP->fx_dot_frag->fr_address);
        // The difference becomes relative to the field itself.
        if (!fixP->fx_pcrel) {
          add_number += static_cast<valueT>(md_pcrel_from(fixP));
          fixP->fx_pcrel_from_start = 1;
        }
        fixP->fx_subsy = nullptr;
        fixP->fx_pcrel = 1;
      } else if (fixP->fx_r_type != ZEL_RELOC_GPREL16 && fixP->fx_r_type != ZEL_RELOC_GPREL32) {
        if (add_symbol_segment == reg_section || sub_symbol_segment == reg_section)
          drob_bad_where(fixP->fx_file, fixP->fx_line, "register value used as expression");
        else
          drob_bad_where(fixP->fx_file, fixP->fx_line,
                         "can't resolve `%s' {%s section} - `%s' {%s section}",
                         fixP->fx_addsy ? S_GET_NAME(fixP->fx_addsy) : "0",
                         segment_name(add_symbol_segment), S_GET_NAME(fixP->fx_subsy),
                         segment_name(sub_symbol_segment));
      }
    }

    if (fixP->fx_addsy) {
      if (add_symbol_segment == this_segment && !S_FORCE_RELOC(fixP->fx_addsy, 0) &&
          fixP->fx_pcrel && !tc_i386_fix_names_slot(fixP->fx_r_type) &&
          !generic_force_reloc(fixP)) {
        add_number += S_GET_VALUE(fixP->fx_addsy);
        fixP->fx_offset = add_number;
        add_number -= static_cast<valueT>(md_pcrel_from(fixP));
        fixP->fx_addsy = nullptr;
        fixP->fx_pcrel = 0;
      } else if (add_symbol_segment == absolute_section && !S_FORCE_RELOC(fixP->fx_addsy, 0) &&
                 !generic_force_reloc(fixP)) {
        add_number += S_GET_VALUE(fixP->fx_addsy);
        fixP->fx_offset = add_number;
        fixP->fx_addsy = nullptr;
      }
    }

    if (fixP->fx_pcrel) {
      add_number -= static_cast<valueT>(md_pcrel_from(fixP));
      if (!fixP->fx_done && fixP->fx_addsy == nullptr) {
        fixP->fx_addsy = abs_section_sym;
      }
    }

    if (!fixP->fx_done) md_apply_fix(fixP, &add_number, this_segment);

    if (!fixP->fx_done) {
      if (fixP->fx_addsy == nullptr) fixP->fx_addsy = abs_section_sym;
      symbol_mark_used_in_reloc(fixP->fx_addsy);
      if (fixP->fx_subsy != nullptr) symbol_mark_used_in_reloc(fixP->fx_subsy);
    }

    if (!fixP->fx_no_overflow && fixP->fx_bit_fixP == nullptr && fixP->fx_size != 0 &&
        fixP->fx_size < sizeof(valueT)) {
      valueT mask = 0;
      mask--;
      mask <<= fixP->fx_size * 8 - (fixP->fx_signed ? 1 : 0);
      if ((add_number & mask) != 0 && (add_number & mask) != mask) {
        char buf[50], buf2[50];
        sprint_value(buf, fragP->fr_address + static_cast<addressT>(fixP->fx_where));
        if (add_number > 1000)
          sprint_value(buf2, add_number);
        else
          sprintf(buf2, "%ld", static_cast<long>(add_number));
        drob_bad_where(fixP->fx_file, fixP->fx_line,
                       "value of %s too large for field of %d bytes at %s", buf2,
                       fixP->fx_size, buf);
      }
    }
  }
}

static void fix_segment(zel *azel, asection *sec, void *xxx) {
  segment_info_type *seginfo = seg_info(sec);
  if (seginfo) fixup_segment(seginfo->fix_root, sec);
}

// ---------------------------------------------------------------------------
// .reloc requests.

static void resolve_reloc_expr_symbols(void) {
  unsigned int bits = zel_arch_bits_per_address(stdoutput);
  zel_vma addr_mask = bits >= 64 ? ~zel_vma{0} : (zel_vma{1} << bits) - 1;
  for (struct reloc_list *r = reloc_list; r; r = r->next) {
    reloc_howto_type const *howto = r->u.a.howto;
    valueT offset;
    symbolS *sym = r->u.a.offset_sym;
    resolve_symbol_value(sym);
    expressionS *symval = symbol_get_value_expression(sym);
    offset = 0;
    if (symval->X_op == O_constant)
      ;
    else if (symval->X_op == O_symbol) {
      offset = static_cast<valueT>(symval->X_add_number);
      sym = symval->X_add_symbol;
    }
    asection *sec = nullptr;
    symval = symbol_get_value_expression(sym);
    segT symsec = S_GET_SEGMENT(sym);
    if (symval->X_op != O_constant || !SEG_NORMAL(symsec)) {
      drob_bad_where(r->file, r->line, "invalid offset expression");
      sec = nullptr;
    } else {
      sec = symsec;
      offset += S_GET_VALUE(sym);
    }

    asymbol *zelsym = nullptr;
    sym = r->u.a.sym;
    valueT addend = r->u.a.addend;
    if (sym != nullptr) {
      resolve_symbol_value(sym);
      symval = symbol_get_value_expression(sym);
      if (symval->X_op == O_constant)
        ;
      else if (symval->X_op == O_symbol) {
        sym = symval->X_add_symbol;
        addend += static_cast<valueT>(symval->X_add_number);
        symval = symbol_get_value_expression(sym);
      }
      if (symval->X_op != O_constant) {
        drob_bad_where(r->file, r->line, "invalid reloc expression");
        sec = nullptr;
      } else if (sec != nullptr) {
        segT ssec = S_GET_SEGMENT(sym);
        bool explicit_addends = sec->use_rela_p;
        if (S_IS_LOCAL(sym) && !symbol_section_p(sym) &&
            (explicit_addends ||
             (howto->partial_inplace && (!howto->pc_relative || howto->src_mask == addr_mask))) &&
            !((ssec->flags & MERGE) != 0 && addend != 0) && (ssec->flags & THREAD_LOCAL) == 0) {
          addend += S_GET_VALUE(sym);
          sym = section_symbol(ssec);
        }
      }
      symbol_mark_used_in_reloc(sym);
      zelsym = symbol_get_zelsym(sym);
    }
    if (zelsym == nullptr) {
      if (abs_section_sym == nullptr) abs_section_sym = section_symbol(absolute_section);
      zelsym = symbol_get_zelsym(abs_section_sym);
    }
    r->u.b.sec = sec;
    r->u.b.s = zelsym;
    r->u.b.r.sym_ptr_ptr = &r->u.b.s;
    r->u.b.r.address = offset;
    r->u.b.r.addend = addend;
    r->u.b.r.howto = howto;
  }
}

// ---------------------------------------------------------------------------
// Installing relocations.

static fragS *get_frag_for_reloc(fragS *last_frag, const segment_info_type *seginfo,
                                 const struct reloc_list *r) {
  for (fragS *f = last_frag; f != nullptr; f = f->fr_next)
    if (f->fr_address <= r->u.b.r.address &&
        r->u.b.r.address < f->fr_address + static_cast<addressT>(f->fr_fix))
      return f;
  for (fragS *f = seginfo->frchainP->frch_root; f != nullptr; f = f->fr_next)
    if (f->fr_address <= r->u.b.r.address &&
        r->u.b.r.address < f->fr_address + static_cast<addressT>(f->fr_fix))
      return f;
  for (fragS *f = seginfo->frchainP->frch_root; f != nullptr; f = f->fr_next)
    if (f->fr_address <= r->u.b.r.address &&
        r->u.b.r.address <= f->fr_address + static_cast<addressT>(f->fr_fix))
      return f;
  drob_bad_where(r->file, r->line, "reloc not within (fixed part of) section");
  return nullptr;
}

static void install_reloc(asection *sec, arelent *reloc, fragS *fragp, const char *file,
                          unsigned int line) {
  asymbol *sym = *reloc->sym_ptr_ptr;
  if ((sym->flags & SYM_KEEP) == 0 &&
      ((sym->flags & SYM_SECTION_SYM) == 0 || !zel_is_abs_section(sym->section)))
    drob_bad_where(file, line, "redefined symbol cannot be used on reloc");
  char *err;
  zel_reloc_status_type s =
      zel_install_relocation(stdoutput, reloc, fragp->fr_literal, fragp->fr_address, sec, &err);
  switch (s) {
    case zel_reloc_ok:
      break;
    case zel_reloc_overflow:
      drob_bad_where(file, line, "relocation overflow");
      break;
    case zel_reloc_outofrange:
      drob_bad_where(file, line, "relocation out of range");
      break;
    default:
      drob_fatal("%s:%u: bad return from zel_install_relocation: %x", file, line,
                 static_cast<unsigned int>(s));
  }
}

static void write_relocs(zel *azel, asection *sec, void *xxx) {
  segment_info_type *seginfo = seg_info(sec);
  if (seginfo == nullptr) return;
  // One walk over the fix-ups: the array grows as relocations come.
  unsigned int n = 64;

  // This section's .reloc requests, in directive order.
  struct reloc_list *my_reloc_list = nullptr;
  for (struct reloc_list **rp = &reloc_list; *rp;) {
    struct reloc_list *r = *rp;
    if (r->u.b.sec == sec) {
      *rp = r->next;
      r->next = my_reloc_list;
      my_reloc_list = r;
    } else {
      rp = &r->next;
    }
  }

  arelent **relocs = static_cast<arelent **>(xcalloc(n, sizeof(arelent *)));
  unsigned int count = 0;
  auto room_for_one = [&]() {
    if (count == n) {
      n *= 2;
      relocs = static_cast<arelent **>(xrealloc(relocs, n * sizeof(arelent *)));
    }
  };
  fragS *last_frag = nullptr;
  // The .reloc entries below an address, installed in order.
  auto place_relocs_before = [&](zel_size_type address) {
    for (; my_reloc_list != nullptr && my_reloc_list->u.b.r.address < address;
         my_reloc_list = my_reloc_list->next) {
      struct reloc_list *r = my_reloc_list;
      fragS *f = get_frag_for_reloc(last_frag, seginfo, r);
      if (f == nullptr) continue;
      last_frag = f;
      room_for_one();
      relocs[count++] = &r->u.b.r;
      install_reloc(sec, &r->u.b.r, f, r->file, r->line);
    }
  };
  for (fixS *fixp = seginfo->fix_root; fixp != nullptr; fixp = fixp->fx_next) {
    if (fixp->fx_done) continue;
    fragS *fx_frag = fixp->fx_frag;
    if (fixp->fx_where + fixp->fx_size > fx_frag->fr_fix) {
      drob_bad_where(fixp->fx_file, fixp->fx_line, "internal error: fixup not contained within frag");
      continue;
    }
    arelent *reloc = tc_gen_reloc(sec, fixp);
    if (reloc == nullptr) continue;
    place_relocs_before(reloc->address);
    room_for_one();
    relocs[count++] = reloc;
    install_reloc(sec, reloc, fx_frag, fixp->fx_file, fixp->fx_line);
  }
  place_relocs_before(~zel_size_type{0});

  if (count) {
    // The library keeps the array in the output file's arena.
    arelent **kept = static_cast<arelent **>(zel_alloc(stdoutput, count * sizeof(arelent *)));
    memcpy(kept, relocs, count * sizeof(arelent *));
    zel_set_section_flags(azel, sec, sec->flags | RELOC);
    zel_set_reloc(stdoutput, sec, kept, count);
  } else {
    zel_set_reloc(stdoutput, sec, nullptr, 0);
  }
  free(relocs);
}

// ---------------------------------------------------------------------------
// Contents.

// Whether a fill is a run of zeros long enough to be left as a hole: only
// in a section written straight to the file (not kept in memory, as a
// section to be compressed is).
static bool is_long_zero_fill(asection *sec, const char *literal, offsetT size, offsetT count) {
  constexpr offsetT hole_min = 64 * 1024;
  if (sec->contents != nullptr || (sec->flags & (DEBUGGING | ELF_COMPRESS)) != 0) return false;
  if (count < hole_min / size) return false;
  for (offsetT i = 0; i < size; i++)
    if (literal[i] != 0) return false;
  return true;
}

static void write_contents(zel *azel, asection *sec, void *xxx) {
  segment_info_type *seginfo = seg_info(sec);
  if (!seginfo || (sec->flags & CONTENTS) == 0) return;
  if (seginfo->frchainP == nullptr) return;
  addressT offset = 0;
  unsigned long i = 0;
  for (fragS *f = seginfo->frchainP->frch_root; f; f = f->fr_next, i++) {
    fetch_chain_ahead(seginfo, i, f);
    yelm_assert(f->fr_type == rs_fill);
    if (f->fr_fix) {
      if (!zel_set_section_contents(stdoutput, sec, f->fr_literal, static_cast<file_ptr>(offset),
                                    static_cast<zel_size_type>(f->fr_fix)))
        drob_fatal("can't write %ld bytes to section %s of %s because: '%s'",
                   static_cast<long>(f->fr_fix), sec->name, stdoutput->filename,
                   zel_errmsg(zel_get_error()));
      offset += static_cast<addressT>(f->fr_fix);
    }
    const char *fill_literal = f->fr_literal + f->fr_fix;
    offsetT fill_size = f->fr_var;
    offsetT count = f->fr_offset;
    yelm_assert(count >= 0);
    if (fill_size && count && is_long_zero_fill(sec, fill_literal, fill_size, count)) {
      // Left as a hole in the new file, which reads back as zeros: only
      // the last byte is written, so that the file reaches past it.
      const addressT total = static_cast<addressT>(count) * static_cast<addressT>(fill_size);
      if (!zel_set_section_contents(stdoutput, sec, fill_literal,
                                    static_cast<file_ptr>(offset + total - 1), 1))
        drob_fatal("cannot fill %ld bytes in section %s of %s because: '%s'",
                   static_cast<long>(total), sec->name, stdoutput->filename,
                   zel_errmsg(zel_get_error()));
      offset += total;
    } else if (fill_size && count) {
      char buf[256];
      if (fill_size > static_cast<offsetT>(sizeof buf)) {
        while (count--) {
          if (!zel_set_section_contents(stdoutput, sec, fill_literal,
                                        static_cast<file_ptr>(offset),
                                        static_cast<zel_size_type>(fill_size)))
            drob_fatal("can't fill %ld bytes in section %s of %s because '%s'",
                       static_cast<long>(fill_size), sec->name, stdoutput->filename,
                       zel_errmsg(zel_get_error()));
          offset += static_cast<addressT>(fill_size);
        }
      } else {
        offsetT n_per_buf;
        if (fill_size == 1) {
          n_per_buf = sizeof buf;
          memset(buf, *fill_literal, static_cast<size_t>(n_per_buf));
        } else {
          n_per_buf = static_cast<offsetT>(sizeof buf) / fill_size;
          char *bufp = buf;
          for (offsetT i = n_per_buf; i > 0; i--, bufp += fill_size)
            memcpy(bufp, fill_literal, static_cast<size_t>(fill_size));
        }
        for (; count > 0; count -= n_per_buf) {
          n_per_buf = n_per_buf > count ? count : n_per_buf;
          if (!zel_set_section_contents(stdoutput, sec, buf, static_cast<file_ptr>(offset),
                                        static_cast<zel_size_type>(n_per_buf * fill_size)))
            drob_fatal("cannot fill %ld bytes in section %s of %s because: '%s'",
                       static_cast<long>(n_per_buf * fill_size), sec->name, stdoutput->filename,
                       zel_errmsg(zel_get_error()));
          offset += static_cast<addressT>(n_per_buf * fill_size);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The symbol table.

static void set_symtab(void) {
  int nsyms = 0;
  for (symbolS *symp = symbol_rootP; symp; symp = symbol_next(symp)) nsyms++;
  asymbol **asympp = nullptr;
  if (nsyms) {
    asympp = static_cast<asymbol **>(zel_alloc(stdoutput, nsyms * sizeof(asymbol *)));
    symbolS *symp = symbol_rootP;
    for (int i = 0; i < nsyms; symp = symbol_next(symp), i++) {
      asympp[i] = symbol_get_zelsym(symp);
      // The shared sections' own symbols need no keep flag.
      if (asympp[i]->flags != SYM_SECTION_SYM ||
          !(zel_is_abs_section(symp->bsym->section) || zel_is_com_section(symp->bsym->section) ||
            zel_is_und_section(symp->bsym->section) || zel_is_ind_section(symp->bsym->section)))
        asympp[i]->flags |= SYM_KEEP;
      symbol_mark_written(symp);
    }
  }
  bool result = zel_set_symtab(stdoutput, asympp, static_cast<unsigned int>(nsyms));
  yelm_assert(result);
  symbol_table_frozen = 1;
}

// Takes the assembler's own pseudo-sections out of the output's list.
static void remove_pseudo_sections(void) {
  for (segT *sp = &stdoutput->sections; *sp;) {
    segT s = *sp;
    if (s == reg_section || s == expr_section) {
      *sp = s->next;
      if (s->next) s->next->prev = s->prev;
      if (stdoutput->section_last == s) stdoutput->section_last = s->prev;
      stdoutput->section_count--;
    } else {
      sp = &s->next;
    }
  }
  unsigned int i = 0;
  for (segT s = stdoutput->sections; s; s = s->next) s->index = i++;
}

static void for_each_section(void (*fn)(zel *, asection *, void *), void *arg) {
  zel_map_over_sections(stdoutput, fn, arg);
}

static void subsegs_finish_all(void) {
  for (segT s = stdoutput->sections; s; s = s->next) subsegs_finish_section(s);
}

static void merge_data_into_text(void) {
  seg_info(text_section)->frchainP->frch_last->fr_next = seg_info(data_section)->frchainP->frch_root;
  seg_info(text_section)->frchainP->frch_last = seg_info(data_section)->frchainP->frch_last;
  seg_info(data_section)->frchainP = nullptr;
}

static void filter_symbols(void) {
  symbolS *symp;
  int skip_next_symbol = 0;
  for (symp = symbol_rootP; symp; symp = symbol_next(symp)) {
    int punt = 0;
    if (skip_next_symbol) {
      // The symbol a warning symbol warns about stays as it is.
      skip_next_symbol = 0;
      symbol_get_zelsym(symp)->value = S_GET_VALUE(symp);
      continue;
    }
    if (symbol_mri_common_p(symp)) {
      if (S_IS_EXTERNAL(symp))
        drob_bad("%s: global symbols not supported in common sections", S_GET_NAME(symp));
      symbol_remove(symp, &symbol_rootP, &symbol_lastP);
      continue;
    }
    const char *name = S_GET_NAME(symp);
    if (name) {
      const char *name2 = decode_local_label_name(const_cast<char *>(S_GET_NAME(symp)));
      if (name2 != name && !S_IS_DEFINED(symp))
        drob_bad("local label `%s' is not defined", name2);
    }
    resolve_symbol_value(symp);

    if (symbol_equated_reloc_p(symp) || S_IS_WEAKREFR(symp)) {
      const char *sname = S_GET_NAME(symp);
      if (S_IS_COMMON(symp) && strcmp(sname, FAKE_LABEL_NAME) != 0 && !S_IS_WEAKREFR(symp) &&
          (!S_IS_EXTERNAL(symp) || S_IS_LOCAL(symp))) {
        expressionS *e = symbol_get_value_expression(symp);
        drob_bad("Local symbol `%s' can't be equated to common symbol `%s'", sname,
                 S_GET_NAME(e->X_add_symbol));
      }
      if (S_GET_SEGMENT(symp) == reg_section && strcmp(S_GET_NAME(symp), reg_section->name) != 0)
        drob_bad("can't make global register symbol `%s'", S_GET_NAME(symp));
      symbol_remove(symp, &symbol_rootP, &symbol_lastP);
      continue;
    }

    this_format->frob_symbol(symp, &punt);

    if (symp == abs_section_sym ||
        (!S_IS_EXTERNAL(symp) &&
         (punt || S_IS_LOCAL(symp) || (S_IS_WEAKREFD(symp) && !symbol_used_p(symp))) &&
         !symbol_used_in_reloc_p(symp))) {
      symbol_remove(symp, &symbol_rootP, &symbol_lastP);
      continue;
    }
    if ((symbol_get_zelsym(symp)->flags & SYM_WARNING) != 0) skip_next_symbol = 1;

    if (!symbol_resolved_p(symp)) {
      symbol_report_unresolved(symp);
      symbol_mark_resolved(symp);
    }
    symbol_get_zelsym(symp)->value = S_GET_VALUE(symp);
  }
}

void write_object_file(void) {
  subsegs_finish_all();
  remove_pseudo_sections();
  for_each_section(chain_frchains_together, nullptr);
  frags_chained = 1;
  if (flag_readonly_data_in_text) merge_data_into_text();

  symbol_relaxation_begins();
  relax_seg_info rsi;
  rsi.pass = 0;
  for (;;) {
    rsi.changed = 0;
    for_each_section(relax_seg, &rsi);
    rsi.pass++;
    relax_rounds++;
    if (!rsi.changed) break;
  }

  finalize_syms = 1;
  for_each_section(size_seg, nullptr);

  // The back end's object attributes.
  if (zel_elf_obj_attr_size(stdoutput) != 0) {
    const elf_backend_data *bed = get_elf_backend_data(stdoutput);
    const char *name = bed->obj_attrs_section ? bed->obj_attrs_section : ".gnu.attributes";
    zel_size_type size = zel_elf_obj_attr_size(stdoutput);
    segT s = subseg_new(name, 0);
    elf_section_data(s)->this_hdr.sh_type = bed->obj_attrs_section_type;
    zel_set_section_flags(stdoutput, s, READONLY | DATA);
    char *p = frag_more(size);
    zel_elf_set_obj_attr_contents(stdoutput, reinterpret_cast<zel_byte *>(p), size);
    subsegs_finish_section(s);
    relax_segment(seg_info(s)->frchainP->frch_root, s, 0);
    size_seg(stdoutput, s, nullptr);
  }

  for (symbolS *symp = symbol_rootP; symp; symp = symbol_next(symp)) resolve_symbol_value(symp);
  resolve_local_symbol_values();
  resolve_reloc_expr_symbols();

  this_format->frob_file_before_adjust();
  for_each_section(adjust_reloc_syms, nullptr);
  for_each_section(fix_segment, nullptr);

  symbol_place_relaxed_labels();
  filter_symbols();
  this_format->adjust_symtab();

  // After errors the object is only completed when -Z asks for it.
  if (had_errors() > 0 && !flag_always_generate_output) return;

  set_symtab();
  this_format->frob_file();
  for_each_section(write_relocs, nullptr);
  this_format->frob_file_after_relocs();

  if (flag_use_elf_stt_common) stdoutput->flags |= ZEL_CONVERT_ELF_COMMON | ZEL_USE_ELF_STT_COMMON;

  if (flag_compress_debug != COMPRESS_DEBUG_NONE) {
    stdoutput->flags |= ZEL_COMPRESS;
    if (flag_compress_debug == COMPRESS_DEBUG_GABI_ZLIB) stdoutput->flags |= ZEL_COMPRESS_GABI;
    for_each_section(compress_debug, nullptr);
  }
  for_each_section(write_contents, nullptr);
}

void number_to_chars_littleendian(char *buf, valueT val, int n) {
  if (n <= 0) yelm_abort();
  while (n--) {
    *buf++ = static_cast<char>(val & 0xff);
    val >>= 8;
  }
}

void number_to_chars_bigendian(char *buf, valueT val, int n) {
  if (n <= 0) yelm_abort();
  while (n--) {
    buf[n] = static_cast<char>(val & 0xff);
    val >>= 8;
  }
}

void write_print_statistics(FILE *file) {
  fprintf(file, "fixups: %d\n", n_fixups);
  fprintf(file, "relaxation rounds: %d, passes over sections: %ld\n", relax_rounds, relax_passes);
}
