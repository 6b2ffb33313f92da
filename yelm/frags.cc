// Fragments: the fixed bytes and variable parts of the current subsection,
// grown directly behind each fragment record in the subsection's obstack.
#include "as.h"

#include "quill/alloc.h"

fragS zero_address_frag;
fragS predefined_address_frag;
unsigned long totalfrags;

void frag_init(void) {
  zero_address_frag.fr_type = rs_fill;
  predefined_address_frag.fr_type = rs_fill;
}

// Before data goes into the current subsection: the absolute section and
// MRI common blocks hold none.
static void frag_alloc_check(const obstack *ob) {
  if (ob->chunk_size == 0) {
    drob_bad("attempt to allocate data in absolute section");
    subseg_set(text_section, 0);
  }
  if (mri_common_symbol != nullptr) {
    drob_bad("attempt to allocate data in common section");
    mri_common_symbol = nullptr;
  }
}

fragS *frag_alloc(obstack *ob) {
  // The record is allocated without alignment padding after it, so that the
  // bytes grown afterwards follow it directly.
  (void)obstack_alloc(ob, 0);
  size_t oalign = ob->alignment_mask;
  ob->alignment_mask = 0;
  fragS *ptr = static_cast<fragS *>(obstack_alloc(ob, SIZEOF_STRUCT_FRAG));
  ob->alignment_mask = oalign;
  memset(ptr, 0, SIZEOF_STRUCT_FRAG);
  totalfrags++;
  return ptr;
}

bool frag_room_for(size_t n) { return obstack_room(&frchain_now->frch_obstack) >= n; }

void frag_grow(size_t nchars) {
  // The absolute section has no bytes to grow; frag_more reports placing
  // data there.
  if (frchain_now->frch_obstack.chunk_size == 0) return;
  if (obstack_room(&frchain_now->frch_obstack) < nchars) {
    size_t oldc = frchain_now->frch_obstack.chunk_size;
    size_t newc;
    // A larger chunk for this one request only.
    if (nchars < 0x10000)
      newc = 2 * nchars;
    else
      newc = nchars + 0x10000;
    newc += SIZEOF_STRUCT_FRAG;
    if (newc < nchars) drob_fatal("can't extend frag %lu chars", static_cast<unsigned long>(nchars));
    frchain_now->frch_obstack.chunk_size = newc;
    while (obstack_room(&frchain_now->frch_obstack) < nchars) {
      frag_wane(frag_now);
      frag_new(0);
    }
    frchain_now->frch_obstack.chunk_size = oldc;
  }
}

void frag_new(size_t old_frags_var_max_size) {
  yelm_assert(frchain_now->frch_last == frag_now);
  frag_now->fr_fix = static_cast<offsetT>(frag_now_fix_octets() - old_frags_var_max_size);
  // A closed fragment must have its type.
  yelm_assert(frag_now->fr_type != 0);
  obstack_finish(&frchain_now->frch_obstack);
  fragS *former_last_fragP = frchain_now->frch_last;
  yelm_assert(former_last_fragP != nullptr);
  yelm_assert(former_last_fragP == frag_now);
  frag_now = frag_alloc(&frchain_now->frch_obstack);
  frag_now->fr_file = drob_where(&frag_now->fr_line);
  frag_now->line = listing_tail;
  former_last_fragP->fr_next = frag_now;
  frchain_now->frch_last = frag_now;
  frag_now->fr_next = nullptr;
}

char *frag_more(size_t nchars) {
  frag_alloc_check(&frchain_now->frch_obstack);
  frag_grow(nchars);
  char *retval = static_cast<char *>(obstack_base(&frchain_now->frch_obstack)) +
                 obstack_object_size(&frchain_now->frch_obstack);
  obstack_blank(&frchain_now->frch_obstack, nchars);
  return retval;
}

static void frag_var_init(relax_stateT type, size_t max_chars, size_t var,
                          relax_substateT subtype, symbolS *symbol, offsetT offset,
                          char *opcode) {
  frag_now->fr_var = static_cast<offsetT>(var);
  frag_now->fr_type = type;
  frag_now->fr_subtype = subtype;
  frag_now->fr_symbol = symbol;
  frag_now->fr_offset = offset;
  frag_now->fr_opcode = opcode;
  i386_frag_record_settings(&frag_now->tc_frag_data);
  frag_now->fr_file = drob_where(&frag_now->fr_line);
  frag_new(max_chars);
}

char *frag_var(relax_stateT type, size_t max_chars, size_t var, relax_substateT subtype,
               symbolS *symbol, offsetT offset, char *opcode) {
  frag_grow(max_chars);
  char *retval = static_cast<char *>(obstack_base(&frchain_now->frch_obstack)) +
                 obstack_object_size(&frchain_now->frch_obstack);
  obstack_blank(&frchain_now->frch_obstack, max_chars);
  frag_var_init(type, max_chars, var, subtype, symbol, offset, opcode);
  return retval;
}

char *frag_variant(relax_stateT type, size_t max_chars, size_t var, relax_substateT subtype,
                   symbolS *symbol, offsetT offset, char *opcode) {
  char *retval = static_cast<char *>(obstack_base(&frchain_now->frch_obstack)) +
                 obstack_object_size(&frchain_now->frch_obstack);
  frag_var_init(type, max_chars, var, subtype, symbol, offset, opcode);
  return retval;
}

void frag_wane(fragS *fragP) {
  fragP->fr_type = rs_fill;
  fragP->fr_offset = 0;
  fragP->fr_var = 0;
}

void frag_align(int alignment, int fill_character, int max) {
  if (now_seg == absolute_section) {
    addressT new_off = (abs_section_offset + (addressT{1} << alignment) - 1) &
                       ~((addressT{1} << alignment) - 1);
    if (max == 0 || new_off - abs_section_offset <= static_cast<addressT>(max))
      abs_section_offset = new_off;
  } else {
    char *p = frag_var(rs_align, 1, 1, static_cast<relax_substateT>(max), nullptr,
                       static_cast<offsetT>(alignment), nullptr);
    *p = static_cast<char>(fill_character);
  }
}

void frag_align_pattern(int alignment, const char *fill_pattern, size_t n_fill, int max) {
  char *p = frag_var(rs_align, n_fill, n_fill, static_cast<relax_substateT>(max), nullptr,
                     static_cast<offsetT>(alignment), nullptr);
  memcpy(p, fill_pattern, n_fill);
}

// Room for the back end's longest no-op padding.
static constexpr size_t MAX_MEM_FOR_RS_ALIGN_CODE = 31;

void frag_align_code(int alignment, int max) {
  char *p = frag_var(rs_align_code, MAX_MEM_FOR_RS_ALIGN_CODE, 1,
                     static_cast<relax_substateT>(max), nullptr, static_cast<offsetT>(alignment),
                     nullptr);
  *p = static_cast<char>(0x90);
}

addressT frag_now_fix_octets(void) {
  if (now_seg == absolute_section) return abs_section_offset;
  return static_cast<addressT>(
      frchain_now->frch_obstack.next_free - frag_now->fr_literal);
}

addressT frag_now_fix(void) {
  // The text section's chain is not set up before the first subsection.
  if (frchain_now == nullptr && now_seg != absolute_section) return 0;
  return frag_now_fix_octets();
}

void frag_append_1_char(int datum) {
  frag_alloc_check(&frchain_now->frch_obstack);
  if (obstack_room(&frchain_now->frch_obstack) <= 1) {
    frag_wane(frag_now);
    frag_new(0);
  }
  obstack_1grow(&frchain_now->frch_obstack, static_cast<char>(datum));
}

int frag_offset_fixed_p(const fragS *frag1, const fragS *frag2, offsetT *offset) {
  offsetT off = static_cast<offsetT>(frag1->fr_address - frag2->fr_address);
  if (frag1 == frag2) {
    *offset = off;
    return 1;
  }
  // Forward from frag1 over fixed fragments.
  const fragS *frag = frag1;
  while (frag->fr_type == rs_fill) {
    off += frag->fr_fix + frag->fr_offset * frag->fr_var;
    frag = frag->fr_next;
    if (frag == nullptr) break;
    if (frag == frag2) {
      *offset = off;
      return 1;
    }
  }
  // Or forward from frag2.
  off = static_cast<offsetT>(frag1->fr_address - frag2->fr_address);
  frag = frag2;
  while (frag->fr_type == rs_fill) {
    off -= frag->fr_fix + frag->fr_offset * frag->fr_var;
    frag = frag->fr_next;
    if (frag == nullptr) break;
    if (frag == frag1) {
      *offset = off;
      return 1;
    }
  }
  return 0;
}
