// Sections and their numbered subsections: switching between them, the
// per-section record, and section symbols.
#include "as.h"

#include "quill/alloc.h"

segT now_seg;
subsegT now_subseg;
frchainS *frchain_now;
fragS *frag_now;
addressT abs_section_offset;
int frags_chained;
segT text_section, data_section, bss_section;
segT reg_section, expr_section;
segT absolute_section = zel_abs_section_ptr;
segT undefined_section = zel_und_section_ptr;
symbolS *mri_common_symbol;

static obstack frchains;
static fragS dummy_frag;

// The program-wide chunk size of subsection obstacks.
static constexpr size_t FRCHAIN_CHUNK_SIZE = 64;

void subsegs_begin(void) {
  yelm_obstack_begin(&frchains, FRCHAIN_CHUNK_SIZE, 8);
  frchain_now = nullptr;
  frag_now = &dummy_frag;
}

void subseg_change(segT seg, int subseg) {
  now_seg = seg;
  now_subseg = subseg;
  if (seg_info(seg) == nullptr) {
    segment_info_type *seginfo = static_cast<segment_info_type *>(notes_calloc(1, sizeof(*seginfo)));
    seginfo->zel_section = seg;
    seg->userdata = seginfo;
  }
}

static void subseg_set_rest(segT seg, subsegT subseg) {
  mri_common_symbol = nullptr;
  if (frag_now && frchain_now) frchain_now->frch_frag_now = frag_now;
  yelm_assert(frchain_now == nullptr || frchain_now->frch_last == frag_now);

  subseg_change(seg, static_cast<int>(subseg));
  segment_info_type *seginfo = seg_info(seg);

  frchainS **lastPP = &seginfo->frchainP;
  frchainS *frcP;
  while ((frcP = *lastPP) != nullptr && frcP->frch_subseg < subseg) lastPP = &frcP->frch_next;
  if (frcP == nullptr || frcP->frch_subseg != subseg) {
    frchainS *newP = static_cast<frchainS *>(obstack_alloc(&frchains, sizeof(frchainS)));
    memset(newP, 0, sizeof(*newP));
    newP->frch_subseg = subseg;
    newP->fix_root = nullptr;
    newP->fix_tail = nullptr;
    if (seg == absolute_section) {
      // The absolute section holds no bytes: its obstack stays unset (a
      // chunk size of 0), which is what the data placement check tests.
      newP->frch_frag_now = static_cast<fragS *>(obstack_alloc(&frchains, sizeof(fragS)));
      memset(newP->frch_frag_now, 0, sizeof(fragS));
    } else {
      yelm_obstack_begin(&newP->frch_obstack, FRCHAIN_CHUNK_SIZE, 8);
      newP->frch_frag_now = frag_alloc(&newP->frch_obstack);
    }
    newP->frch_frag_now->fr_type = rs_fill;
    newP->frch_cfi_data = nullptr;
    newP->frch_root = newP->frch_frag_now;
    newP->frch_last = newP->frch_frag_now;
    *lastPP = newP;
    newP->frch_next = frcP;
    frcP = newP;
  }
  frchain_now = frcP;
  frag_now = frcP->frch_frag_now;
  yelm_assert(frchain_now->frch_last == frag_now);
}

void subseg_set(segT secptr, subsegT subseg) {
  if (secptr != now_seg || subseg != now_subseg) subseg_set_rest(secptr, subseg);
  mri_common_symbol = nullptr;
}

segT subseg_get(const char *segname, int force_new) {
  if (!force_new && now_seg != nullptr && now_seg->name != nullptr &&
      strcmp(segname, now_seg->name) == 0)
    return now_seg;
  segT secptr;
  if (!force_new)
    secptr = zel_make_section_old_way(stdoutput, segname);
  else
    secptr = zel_make_section_anyway(stdoutput, segname);
  if (secptr == nullptr) drob_fatal("can't create section %s: %s", segname, zel_errmsg(zel_get_error()));
  if (seg_info(secptr) == nullptr) {
    secptr->output_section = secptr;
    segment_info_type *seginfo = static_cast<segment_info_type *>(notes_calloc(1, sizeof(*seginfo)));
    seginfo->zel_section = secptr;
    secptr->userdata = seginfo;
  }
  return secptr;
}

segT subseg_new(const char *segname, subsegT subseg) {
  segT secptr = subseg_get(segname, 0);
  subseg_set_rest(secptr, subseg);
  return secptr;
}

segT subseg_force_new(const char *segname, subsegT subseg) {
  segT secptr = subseg_get(segname, 1);
  subseg_set_rest(secptr, subseg);
  return secptr;
}

static bool is_std_section(segT sec) {
  return sec >= &_zel_std_section[0] && sec < &_zel_std_section[ZEL_STD_SECTION_COUNT];
}

symbolS *section_symbol(segT sec) {
  segment_info_type *seginfo = seg_info(sec);
  if (seginfo == nullptr) yelm_abort();
  if (seginfo->sym) return seginfo->sym;

  symbolS *s;
  if (symbol_table_frozen) {
    // The output symbol table is built: the symbol stays off the chain.
    s = symbol_create(sec->symbol ? sec->symbol->name : sec->name, sec, 0, &zero_address_frag);
  } else {
    s = symbol_find(sec->symbol ? sec->symbol->name : sec->name);
    if (s == nullptr || (S_GET_SEGMENT(s) != sec && S_GET_SEGMENT(s) != undefined_section))
      s = symbol_new(sec->symbol ? sec->symbol->name : sec->name, sec, 0, &zero_address_frag);
    if (S_GET_SEGMENT(s) == undefined_section) {
      S_SET_SEGMENT(s, sec);
      symbol_set_frag(s, &zero_address_frag);
    }
  }
  S_CLEAR_EXTERNAL(s);
  // A section of the file gets its own library symbol; the shared
  // pseudo-sections get the section-symbol flag.
  if (!is_std_section(sec) && sec->symbol != nullptr)
    symbol_set_zelsym(s, sec->symbol);
  else
    symbol_get_zelsym(s)->flags |= SYM_SECTION_SYM;
  seginfo->sym = s;
  return s;
}

int subseg_text_p(segT sec) { return (sec->flags & CODE) != 0; }

int seg_not_empty_p(segT sec) {
  segment_info_type *seginfo = seg_info(sec);
  if (!seginfo) return 0;
  for (frchainS *chain = seginfo->frchainP; chain; chain = chain->frch_next) {
    for (fragS *frag = chain->frch_root; frag; frag = frag->fr_next)
      if (frag->fr_fix) return 1;
    if (obstack_object_size(&chain->frch_obstack) != 0) return 1;
  }
  return 0;
}

void subsegs_print_statistics(FILE *file) {
  fprintf(file, "frag chains:\n");
  for (segT s = stdoutput->sections; s; s = s->next) {
    segment_info_type *seginfo = seg_info(s);
    if (!seginfo || s->name[0] == '*') continue;
    for (frchainS *frchp = seginfo->frchainP; frchp; frchp = frchp->frch_next) {
      int count = 0;
      for (fragS *fragp = frchp->frch_root; fragp; fragp = fragp->fr_next) count++;
      fprintf(file, "\n");
      fprintf(file, "\t%p %-10s\t%10d frags\n", static_cast<void *>(frchp), s->name, count);
    }
  }
}
