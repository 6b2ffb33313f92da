// The statement reader: classifies every statement of the scrubbed input as
// a label, an assignment, a directive, a macro call or an instruction, and
// dispatches it.  Also the directive table, the operand readers every
// directive uses, and instruction bundling.  The generic directives
// themselves are in read-data.cc and read-control.cc.
#include "as.h"

#include <cerrno>
#include <climits>
#include <cwchar>

#include "quill/alloc.h"
#include "quill/chartab.h"

char *input_line_pointer;
char *buffer_limit;
symbolS *line_label;
char original_case_string[128];
int mri_pending_align;
obstack notes;
obstack cond_obstack;

char lex_type[256];
char is_end_of_line[256];

static hash_control *po_hash;

void yelm_obstack_begin(obstack *h, size_t chunk_size, size_t alignment) {
  _obstack_begin(h, chunk_size, alignment, xmalloc, free);
}

void *notes_alloc(size_t size) { return obstack_alloc(&notes, size); }

void *notes_calloc(size_t n, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(n, size, &total)) xmalloc_failed(SIZE_MAX);
  void *p = obstack_alloc(&notes, total);
  memset(p, 0, total);
  return p;
}

char *notes_memdup0(const char *str, size_t len) {
  char *p = static_cast<char *>(obstack_alloc(&notes, len + 1));
  memcpy(p, str, len);
  p[len] = '\0';
  return p;
}

char *notes_strdup(const char *str) { return notes_memdup0(str, strlen(str)); }

// ---------------------------------------------------------------------------
// The directive table.

static const pseudo_typeS potable[] = {
    {"abort", s_abort, 0},
    {"align", s_align_ptwo, 0},
    {"altmacro", s_altmacro, 1},
    {"ascii", stringer, 8 + 0},
    {"asciz", stringer, 8 + 1},
    {"balign", s_align_bytes, 0},
    {"balignw", s_align_bytes, -2},
    {"balignl", s_align_bytes, -4},
    {"bundle_align_mode", s_bundle_align_mode, 0},
    {"bundle_lock", s_bundle_lock, 0},
    {"bundle_unlock", s_bundle_unlock, 0},
    {"byte", cons, 1},
    {"comm", s_comm, 0},
    {"common", s_mri_common, 0},
    {"common.s", s_mri_common, 1},
    {"data", s_data, 0},
    {"dc", cons, 2},
    {"dc.a", cons, 0},
    {"dc.b", cons, 1},
    {"dc.d", float_cons, 'd'},
    {"dc.l", cons, 4},
    {"dc.s", float_cons, 'f'},
    {"dc.w", cons, 2},
    {"dc.x", float_cons, 'x'},
    {"dcb", s_space, 2},
    {"dcb.b", s_space, 1},
    {"dcb.d", s_float_space, 'd'},
    {"dcb.l", s_space, 4},
    {"dcb.s", s_float_space, 'f'},
    {"dcb.w", s_space, 2},
    {"dcb.x", s_float_space, 'x'},
    {"ds", s_space, 2},
    {"ds.b", s_space, 1},
    {"ds.d", s_space, 8},
    {"ds.l", s_space, 4},
    {"ds.p", s_space, 12},
    {"ds.s", s_space, 4},
    {"ds.w", s_space, 2},
    {"ds.x", s_space, 12},
    {"debug", s_ignore, 0},
    {"double", float_cons, 'd'},
    {"eject", listing_eject, 0},
    {"else", s_else, 0},
    {"elsec", s_else, 0},
    {"elseif", s_elseif, static_cast<int>(O_ne)},
    {"end", s_end, 0},
    {"endc", s_endif, 0},
    {"endfunc", s_func, 1},
    {"endif", s_endif, 0},
    {"endm", s_bad_end, 0},
    {"endr", s_bad_end, 1},
    {"equ", s_set, 0},
    {"equiv", s_set, 1},
    {"eqv", s_set, -1},
    {"err", s_err, 0},
    {"error", s_errwarn, 1},
    {"exitm", s_mexit, 0},
    {"extern", s_ignore, 0},
    {"appfile", s_app_file, 1},
    {"appline", s_app_line, 1},
    {"fail", s_fail, 0},
    {"file", s_app_file, 0},
    {"fill", s_fill, 0},
    {"float", float_cons, 'f'},
    {"format", s_ignore, 0},
    {"func", s_func, 0},
    {"global", s_globl, 0},
    {"globl", s_globl, 0},
    {"hword", cons, 2},
    {"if", s_if, static_cast<int>(O_ne)},
    {"ifb", s_ifb, 1},
    {"ifc", s_ifc, 0},
    {"ifdef", s_ifdef, 0},
    {"ifeq", s_if, static_cast<int>(O_eq)},
    {"ifeqs", s_ifeqs, 0},
    {"ifge", s_if, static_cast<int>(O_ge)},
    {"ifgt", s_if, static_cast<int>(O_gt)},
    {"ifle", s_if, static_cast<int>(O_le)},
    {"iflt", s_if, static_cast<int>(O_lt)},
    {"ifnb", s_ifb, 0},
    {"ifnc", s_ifc, 1},
    {"ifndef", s_ifdef, 1},
    {"ifne", s_if, static_cast<int>(O_ne)},
    {"ifnes", s_ifeqs, 1},
    {"ifnotdef", s_ifdef, 1},
    {"incbin", s_incbin, 0},
    {"include", s_include, 0},
    {"int", cons, 4},
    {"irp", s_irp, 0},
    {"irep", s_irp, 0},
    {"irpc", s_irp, 1},
    {"irepc", s_irp, 1},
    {"lcomm", s_lcomm, 0},
    {"lflags", s_ignore, 0},
    {"linefile", s_app_line, 0},
    {"linkonce", s_linkonce, 0},
    {"list", listing_list, 1},
    {"llen", listing_psize, 1},
    {"long", cons, 4},
    {"lsym", s_lsym, 0},
    {"macro", s_macro, 0},
    {"mexit", s_mexit, 0},
    {"mri", s_mri, 0},
    {".mri", s_mri, 0},
    {"name", s_ignore, 0},
    {"noaltmacro", s_altmacro, 0},
    {"noformat", s_ignore, 0},
    {"nolist", listing_list, 0},
    {"nopage", listing_nopage, 0},
    {"octa", cons, 16},
    {"offset", s_struct, 0},
    {"org", s_org, 0},
    {"p2align", s_align_ptwo, 0},
    {"p2alignw", s_align_ptwo, -2},
    {"p2alignl", s_align_ptwo, -4},
    {"page", listing_eject, 0},
    {"plen", listing_psize, 0},
    {"print", s_print, 0},
    {"psize", listing_psize, 0},
    {"purgem", s_purgem, 0},
    {"quad", cons, 8},
    {"reloc", s_reloc, 0},
    {"rep", s_rept, 0},
    {"rept", s_rept, 0},
    {"rva", s_rva, 4},
    {"sbttl", listing_title, 1},
    {"set", s_set, 0},
    {"short", cons, 2},
    {"single", float_cons, 'f'},
    {"space", s_space, 0},
    {"skip", s_space, 0},
    {"sleb128", s_leb128, 1},
    {"spc", s_ignore, 0},
    {"stabd", s_stab, 'd'},
    {"stabn", s_stab, 'n'},
    {"stabs", s_stab, 's'},
    {"string", stringer, 8 + 1},
    {"string8", stringer, 8 + 1},
    {"string16", stringer, 16 + 1},
    {"string32", stringer, 32 + 1},
    {"string64", stringer, 64 + 1},
    {"struct", s_struct, 0},
    {"text", s_text, 0},
    {"this_CORLA_requires_the_KELM_assembler", s_ignore, 0},
    {"this_corla_requires_the_kelm_assembler", s_ignore, 0},
    {"title", listing_title, 0},
    {"ttl", listing_title, 0},
    {"uleb128", s_leb128, 0},
    {"warning", s_errwarn, 0},
    {"weakref", s_weakref, 0},
    {"word", cons, 2},
    {"xcom", s_comm, 0},
    {"xdef", s_globl, 0},
    {"xref", s_ignore, 0},
    {"xstabs", s_xstab, 's'},
    {"zero", s_space, 0},
    {nullptr, nullptr, 0},
};

// The table being inserted: a clash is fatal only in the back end's table.
static const char *pop_table_name;
static bool pop_override_ok;

void pop_insert(const pseudo_typeS *table) {
  for (const pseudo_typeS *pop = table; pop->poc_name; pop++) {
    const char *errtxt = hash_insert(po_hash, pop->poc_name, const_cast<pseudo_typeS *>(pop));
    if (errtxt && (!pop_override_ok || strcmp(errtxt, "exists")))
      drob_fatal("error constructing %s pseudo-op table: %s", pop_table_name, errtxt);
  }
}

static void pobegin(void) {
  po_hash = hash_new();
  pop_table_name = "md";
  pop_override_ok = false;
  pop_insert(md_pseudo_table);
  pop_table_name = "obj";
  pop_override_ok = true;
  this_format->pop_insert();
  pop_table_name = "standard";
  pop_insert(potable);
  pop_table_name = "cfi";
  pop_insert(cfi_pseudo_table);
}

bool pseudo_op_exists(const char *name) { return hash_find(po_hash, name) != nullptr; }

void read_begin(void) {
  // Name characters.
  memset(lex_type, 0, sizeof lex_type);
  for (int c = 0; c < 256; c++)
    if (ISALPHA(c) || c >= 128) lex_type[c] = LEX_NAME | LEX_BEGIN_NAME;
  for (int c = '0'; c <= '9'; c++) lex_type[c] = LEX_NAME;
  lex_type[static_cast<unsigned char>('$')] = LEX_NAME | LEX_BEGIN_NAME;
  lex_type[static_cast<unsigned char>('.')] = LEX_NAME | LEX_BEGIN_NAME;
  lex_type[static_cast<unsigned char>('_')] = LEX_NAME | LEX_BEGIN_NAME;

  memset(is_end_of_line, 0, sizeof is_end_of_line);
  is_end_of_line[0] = 1;
  is_end_of_line[static_cast<unsigned char>('\n')] = 1;

  pobegin();
  this_format->read_begin_hook();
  yelm_obstack_begin(&notes, 0, 0);
  yelm_obstack_begin(&cond_obstack, 0, 0);

  for (const char *p = line_separator_chars; *p; p++)
    is_end_of_line[static_cast<unsigned char>(*p)] = 2;

  if (flag_mri) lex_type[static_cast<unsigned char>('?')] = LEX_NAME | LEX_BEGIN_NAME;
}

// ---------------------------------------------------------------------------
// Bundling.

unsigned int bundle_align_p2;
static fragS *bundle_lock_frag;
static frchainS *bundle_lock_frchain;
static unsigned int bundle_lock_depth;

static fragS *start_bundle(void) {
  fragS *frag = frag_now;
  frag_align_code(0, 0);
  while (frag->fr_type != rs_align_code) frag = frag->fr_next;
  yelm_assert(frag != frag_now);
  return frag;
}

// The bytes emitted since the bundle's alignment fragment, with each
// relaxable fragment counted at its largest size.
static unsigned int pending_bundle_size(fragS *frag) {
  unsigned int offset = static_cast<unsigned int>(frag->fr_fix);
  unsigned int size = 0;
  yelm_assert(frag != frag_now);
  yelm_assert(frag->fr_type == rs_align_code);
  while (frag != frag_now) {
    size += static_cast<unsigned int>(frag->fr_fix);
    if (frag->fr_type == rs_machine_dependent) size += static_cast<unsigned int>(i386_frag_max_var(frag));
    frag = frag->fr_next;
  }
  yelm_assert(frag == frag_now);
  size += static_cast<unsigned int>(frag_now_fix());
  if (frag->fr_type == rs_machine_dependent) size += static_cast<unsigned int>(i386_frag_max_var(frag));
  yelm_assert(size >= offset);
  return size - offset;
}

static void finish_bundle(fragS *frag, unsigned int size) {
  yelm_assert(bundle_align_p2 > 0);
  yelm_assert(frag->fr_type == rs_align_code);
  if (size > 1) {
    // The instruction moves to the next bundle exactly when it would cross
    // a bundle boundary.
    frag->fr_offset = bundle_align_p2;
    frag->fr_subtype = size - 1;
  }
  record_alignment(now_seg, bundle_align_p2);
}

static void assemble_one(char *line) {
  fragS *insn_start_frag = nullptr;
  if (bundle_lock_frchain != nullptr && bundle_lock_frchain != frchain_now) {
    drob_bad("cannot change section or subsection inside .bundle_lock");
    bundle_lock_frchain = nullptr;
  }
  if (bundle_lock_frchain == nullptr && bundle_align_p2 > 0) insn_start_frag = start_bundle();

  md_assemble(line);

  if (bundle_lock_frchain != nullptr) {
    unsigned int size = pending_bundle_size(bundle_lock_frag);
    if (size > 1U << bundle_align_p2)
      drob_bad(".bundle_lock sequence at %u bytes but .bundle_align_mode limit is %u bytes", size,
               1U << bundle_align_p2);
  } else if (bundle_align_p2 > 0) {
    unsigned int insn_size = pending_bundle_size(insn_start_frag);
    if (insn_size > 1U << bundle_align_p2)
      drob_bad("single instruction is %u bytes long but .bundle_align_mode limit is %u",
               insn_size, 1U << bundle_align_p2);
    finish_bundle(insn_start_frag, insn_size);
  }
}

void s_bundle_align_mode(int ignore) {
  unsigned int align = static_cast<unsigned int>(get_absolute_expression());
  SKIP_WHITESPACE();
  demand_empty_rest_of_line();
  unsigned int max = zel_arch_bits_per_address(stdoutput) - 1;
  if (align > max) drob_fatal(".bundle_align_mode alignment too large (maximum %u)", max);
  if (bundle_lock_frag != nullptr) {
    drob_bad("cannot change .bundle_align_mode inside .bundle_lock");
    return;
  }
  bundle_align_p2 = align;
}

void s_bundle_lock(int ignore) {
  demand_empty_rest_of_line();
  if (bundle_align_p2 == 0) {
    drob_bad(".bundle_lock is meaningless without .bundle_align_mode");
    return;
  }
  if (bundle_lock_depth == 0) {
    bundle_lock_frchain = frchain_now;
    bundle_lock_frag = start_bundle();
  }
  ++bundle_lock_depth;
}

void s_bundle_unlock(int ignore) {
  demand_empty_rest_of_line();
  if (bundle_lock_frag == nullptr) {
    drob_bad(".bundle_unlock without preceding .bundle_lock");
    return;
  }
  yelm_assert(bundle_align_p2 > 0);
  yelm_assert(bundle_lock_depth > 0);
  if (--bundle_lock_depth > 0) return;
  unsigned int size = pending_bundle_size(bundle_lock_frag);
  if (size > 1U << bundle_align_p2)
    drob_bad(".bundle_lock sequence is %u bytes, but bundle size only %u", size,
             1U << bundle_align_p2);
  else
    finish_bundle(bundle_lock_frag, size);
  bundle_lock_frag = nullptr;
  bundle_lock_frchain = nullptr;
}

// ---------------------------------------------------------------------------
// Reading a file.

// MRI mode: an odd number of data bytes aligns the next statement to 2.
static void maybe_mri_align(const pseudo_typeS *pop) {
  if (!(flag_mri && mri_pending_align)) return;
  if (pop != nullptr &&
      ((pop->poc_handler == cons && pop->poc_val == 1) ||
       (pop->poc_handler == s_space && pop->poc_val == 1) || pop->poc_handler == s_ifdef ||
       pop->poc_handler == s_if || pop->poc_handler == s_ifc || pop->poc_handler == s_ifeqs ||
       pop->poc_handler == s_else || pop->poc_handler == s_endif ||
       pop->poc_handler == s_globl || pop->poc_handler == s_ignore))
    return;
  do_align(1, nullptr, 0, 0);
  mri_pending_align = 0;
  if (line_label != nullptr) {
    symbol_set_frag(line_label, frag_now);
    S_SET_VALUE(line_label, frag_now_fix());
  }
}

// "#APP" in a file that is not scrubbed: the text up to "#NO_APP" is
// scrubbed on its own and read from a buffer.
static sb app_text;
static char *scrub_string;
static char *scrub_string_end;

static size_t scrub_from_string(char *buf, size_t buflen) {
  size_t copy = static_cast<size_t>(scrub_string_end - scrub_string);
  if (copy > buflen) copy = buflen;
  memcpy(buf, scrub_string, copy);
  scrub_string += copy;
  return copy;
}

static void read_app_block(void) {
  static const char ender[] = "#NO_APP\n";
  bump_line_counters();
  input_line_pointer += 4;  // past "APP\n"
  sb text;
  sb_new(&text);
  for (;;) {
    char *ends = strstr(input_line_pointer, ender);
    if (ends && ends < buffer_limit) {
      sb_add_buffer(&text, input_line_pointer, static_cast<size_t>(ends - input_line_pointer));
      input_line_pointer = ends + sizeof ender - 1;
      break;
    }
    // Collect across buffers; the marker may be missing altogether.
    sb_add_buffer(&text, input_line_pointer, static_cast<size_t>(buffer_limit - input_line_pointer));
    buffer_limit = input_scrub_next_buffer(&input_line_pointer);
    if (buffer_limit == nullptr) {
      input_line_pointer = nullptr;
      break;
    }
  }
  char *saved_pointer = input_line_pointer;
  // The scrubbed text: the output grows by 100 bytes whenever it fills.
  size_t cap = text.len + 1;
  char *out = static_cast<char *>(xmalloc(cap));
  size_t used = 0;
  scrub_string = text.ptr;
  scrub_string_end = text.ptr + text.len;
  char *saved_app = app_push();
  for (;;) {
    size_t made = do_scrub_chars(scrub_from_string, out + used, cap - used);
    used += made;
    if (used < cap) break;
    cap += 100;
    out = static_cast<char *>(xrealloc(out, cap));
  }
  app_pop(saved_app);
  sb_reset(&app_text);
  sb_add_buffer(&app_text, out, used);
  free(out);
  sb_kill(&text);
  if (saved_pointer == nullptr) {
    // No "#NO_APP" before the end of the input: read the text and stop.
    input_scrub_include_sb(&app_text, buffer_limit ? buffer_limit : nullptr, 0);
  } else {
    input_scrub_include_sb(&app_text, saved_pointer, 0);
  }
  buffer_limit = input_scrub_next_buffer(&input_line_pointer);
}

void read_a_source_file(const char *name) {
  if (app_text.ptr == nullptr) sb_new(&app_text);
  char *buffer = input_scrub_new_file(name);
  (void)buffer;
  listing_file(name);
  listing_newline(nullptr);
  register_dependency(name);
  if (debug_type == DEBUG_STABS) stabs_generate_asm_file();

  while ((buffer_limit = input_scrub_next_buffer(&input_line_pointer)) != nullptr) {
    while (input_line_pointer < buffer_limit) {
      bool was_new_line = is_end_of_line[static_cast<unsigned char>(input_line_pointer[-1])] != 0;
      if (was_new_line) {
        symbol_set_value_now(&dot_symbol);
        if (input_line_pointer[-1] == '\n') bump_line_counters();
        if (listing) {
          if ((listing & LISTING_MACEXP) && macro_nest > 0) {
            static char *last_eol;
            char *eol = find_end_of_line(input_line_pointer, flag_mri);
            if (eol != last_eol) {
              last_eol = eol;
              size_t len = static_cast<size_t>(eol - input_line_pointer);
              char *copy = static_cast<char *>(xmalloc(len + macro_nest + 2));
              for (int i = 0; i < macro_nest; i++) copy[i] = '>';
              copy[macro_nest] = ' ';
              memcpy(copy + macro_nest + 1, input_line_pointer, len);
              copy[macro_nest + 1 + len] = '\0';
              listing_newline(copy);
              free(copy);
            }
          } else {
            listing_newline(nullptr);
          }
        }
        line_label = nullptr;
      }

      char c = *input_line_pointer++;
      while (c == '\t' || c == ' ' || c == '\f') c = *input_line_pointer++;

      if (is_name_beginner(c) || c == '"') {
        if (ignore_input()) {
          ignore_rest_of_line();
          continue;
        }
        --input_line_pointer;
        char *s;
        char nul_char = get_symbol_name(&s);
        char next_char = nul_char == '"' ? input_line_pointer[1] : nul_char;
        char *rest = input_line_pointer + (nul_char == '"' ? 2 : 1);

        if (next_char == ':') {
          // A label; one blank after the colon is skipped.
          line_label = colon(s);
          restore_line_pointer(nul_char);
          ++input_line_pointer;
          SKIP_WHITESPACE();
          continue;
        }
        // Assignments: the name stays terminated; equals steps over the
        // terminator and the "=" or "==".
        if ((next_char == '=' && *rest == '=') ||
            ((next_char == ' ' || next_char == '\t') && rest[0] == '=' && rest[1] == '=')) {
          if (nul_char == '"') ++input_line_pointer;
          equals(s, -1);
          demand_empty_rest_of_line();
          continue;
        }
        if (next_char == '=' || ((next_char == ' ' || next_char == '\t') && rest[0] == '=')) {
          if (nul_char == '"') ++input_line_pointer;
          equals(s, 1);
          demand_empty_rest_of_line();
          continue;
        }

        // The statement's keyword, lower-cased in place.
        snprintf(original_case_string, sizeof original_case_string, "%s", s);
        for (char *s2 = s; *s2; s2++) *s2 = static_cast<char>(TOLOWER(*s2));

        if (*s == '.') {
          const pseudo_typeS *pop = static_cast<pseudo_typeS *>(hash_find(po_hash, s + 1));
          if (pop != nullptr && pop->poc_handler == nullptr) pop = nullptr;
          maybe_mri_align(pop);
          if (pop == nullptr) {
            char *name_copy = xstrdup(s);
            *input_line_pointer = nul_char;
            if (macro_defined && try_macro(nul_char, s)) {
              free(name_copy);
              continue;
            }
            ignore_rest_of_line();
            drob_bad("unknown pseudo-op: `%s'", name_copy);
            free(name_copy);
            continue;
          }
          restore_line_pointer(nul_char);
          if (*input_line_pointer == ' ' || *input_line_pointer == '\t') input_line_pointer++;
          pop->poc_handler(pop->poc_val);
          if (pop->poc_handler == s_end && !flag_mri) goto quit;
          continue;
        }

        // An instruction, or a macro call.
        *input_line_pointer = nul_char;
        char *end = find_end_of_line(input_line_pointer, flag_mri);
        char term = *end;
        *end = '\0';
        generate_lineno_debug();
        if (macro_defined && try_macro(term, s)) continue;
        maybe_mri_align(nullptr);
        assemble_one(s);
        if (input_line_pointer == nullptr) drob_fatal("unable to continue with assembly.");
        input_line_pointer = end;
        *input_line_pointer++ = term;
        continue;
      }

      if (is_end_of_stmt(c)) continue;

      if (ISDIGIT(c)) {
        if (ignore_input()) {
          ignore_rest_of_line();
          continue;
        }
        char *backup = input_line_pointer;
        // Label numbers wrap rather than overflow.
        unsigned long digits = static_cast<unsigned long>(c - '0');
        while (ISDIGIT(*input_line_pointer)) {
          digits = (digits * 10) + static_cast<unsigned long>(*input_line_pointer - '0');
          ++input_line_pointer;
        }
        long temp = static_cast<long>(digits & LONG_MAX);
        if (*input_line_pointer++ == ':') {
          fb_label_instance_inc(temp);
          colon(fb_label_name(temp, 0));
          continue;
        }
        input_line_pointer = backup;
      }

      if (c && strchr(line_comment_chars, c)) {
        if (strncmp(input_line_pointer, "APP\n", 4) == 0) {
          read_app_block();
          if (buffer_limit == nullptr) goto quit;
          continue;
        }
        ignore_rest_of_line();
        continue;
      }

      if (ignore_input()) {
        ignore_rest_of_line();
        continue;
      }
      --input_line_pointer;
      demand_empty_rest_of_line();
    }
  }

quit:
  symbol_set_value_now(&dot_symbol);
  if (bundle_lock_frag != nullptr) {
    drob_bad_where(bundle_lock_frag->fr_file, bundle_lock_frag->fr_line,
                   ".bundle_lock with no matching .bundle_unlock");
    bundle_lock_frag = nullptr;
    bundle_lock_frchain = nullptr;
    bundle_lock_depth = 0;
  }
  input_scrub_close();
}

void read_print_statistics(FILE *file) { hash_print_statistics(file, "pseudo-op table", po_hash); }

// ---------------------------------------------------------------------------
// Operand readers.

int is_it_end_of_statement(void) {
  SKIP_WHITESPACE();
  return is_end_of_stmt(*input_line_pointer);
}

void demand_empty_rest_of_line(void) {
  SKIP_WHITESPACE();
  if (input_line_pointer > buffer_limit) return;
  if (is_end_of_stmt(*input_line_pointer)) {
    input_line_pointer++;
  } else {
    unsigned char c = static_cast<unsigned char>(*input_line_pointer);
    if (ISPRINT(c))
      drob_bad("junk at end of line, first unrecognized character is `%c'", c);
    else
      drob_bad("junk at end of line, first unrecognized character valued 0x%x", c);
    ignore_rest_of_line();
  }
}

void ignore_rest_of_line(void) {
  while (input_line_pointer < buffer_limit && !is_end_of_stmt(*input_line_pointer))
    input_line_pointer++;
  input_line_pointer++;
}

char *find_end_of_line(char *s, int mri_string) {
  char inquote = '\0';
  int inescape = 0;
  // Only a double-quoted string (or a single-quoted one outside MRI mode)
  // protects an end character, and never a control one: the scan always
  // stops at the newline that ends every buffer.
  while (!is_end_of_stmt(*s) ||
         (inquote && !ISCNTRL(static_cast<unsigned char>(*s)) && !(inquote == '\'' && flag_mri))) {
    if (mri_string && *s == '\'')
      inquote ^= *s;
    else if (inescape)
      inescape = 0;
    else if (*s == '\\')
      inescape = 1;
    else if (!inquote ? *s == '"' : *s == inquote)
      inquote ^= *s;
    ++s;
  }
  if (inquote) drob_warn("missing closing `%c'", inquote);
  if (inescape && !ignore_input()) drob_warn("stray `\\'");
  return s;
}

offsetT get_absolute_expr(expressionS *exp) {
  expression_and_evaluate(exp);
  if (exp->X_op != O_constant) {
    if (exp->X_op != O_absent) drob_bad("bad or irreducible absolute expression");
    exp->X_add_number = 0;
  }
  return exp->X_add_number;
}

offsetT get_absolute_expression(void) {
  expressionS exp;
  return get_absolute_expr(&exp);
}

char get_absolute_expression_and_terminator(long *val_pointer) {
  *val_pointer = static_cast<long>(get_absolute_expression());
  return *input_line_pointer++;
}

segT get_known_segmented_expression(expressionS *expP) {
  segT retval = expression(expP);
  if (expP->X_op == O_illegal || expP->X_op == O_absent || expP->X_op == O_big) {
    drob_bad("expected address expression");
    expP->X_op = O_constant;
    expP->X_add_number = 0;
    retval = absolute_section;
  } else if (retval == undefined_section) {
    if (expP->X_add_symbol != nullptr && S_GET_SEGMENT(expP->X_add_symbol) != expr_section)
      drob_warn("symbol \"%s\" undefined; zero assumed", S_GET_NAME(expP->X_add_symbol));
    else
      drob_warn("some symbol undefined; zero assumed");
    retval = absolute_section;
    expP->X_op = O_constant;
    expP->X_add_number = 0;
  }
  return retval;
}

unsigned int next_char_of_string(void) {
  unsigned int c = static_cast<unsigned char>(*input_line_pointer++);
  switch (c) {
    case 0:
      // A NUL ends the text the reader was given: do not read past it.
      --input_line_pointer;
      c = 256;
      break;
    case '"':
      c = 256;
      break;
    case '\n':
      drob_warn("unterminated string; newline inserted");
      bump_line_counters();
      break;
    case '\\':
      switch (c = static_cast<unsigned char>(*input_line_pointer++)) {
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'v': c = '\013'; break;
        case '\\':
        case '"':
          break;
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        case '8': case '9': {
          unsigned number = 0;
          int i;
          for (i = 0; i < 3 && ISDIGIT(c); c = static_cast<unsigned char>(*input_line_pointer++), i++)
            number = number * 8 + (c - '0');
          c = number & 0xff;
          --input_line_pointer;
          break;
        }
        case 'x':
        case 'X': {
          unsigned number = 0;
          c = static_cast<unsigned char>(*input_line_pointer++);
          while (ISXDIGIT(c)) {
            number = number * 16 + hex_value(static_cast<int>(c));
            c = static_cast<unsigned char>(*input_line_pointer++);
          }
          c = number & 0xff;
          --input_line_pointer;
          break;
        }
        case '\n':
          drob_warn("unterminated string; newline inserted");
          c = '\n';
          bump_line_counters();
          break;
        case 0:
          --input_line_pointer;
          c = '\\';
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return c;
}

char *demand_copy_string(int *lenP) {
  SKIP_WHITESPACE();
  if (*input_line_pointer == '"') {
    input_line_pointer++;
    unsigned int c;
    int len = 0;
    while ((c = next_char_of_string()) < 256) {
      obstack_1grow(&notes, static_cast<char>(c));
      len++;
    }
    obstack_1grow(&notes, '\0');
    char *retval = static_cast<char *>(obstack_finish(&notes));
    *lenP = len;
    return retval;
  }
  drob_bad("missing string");
  *lenP = 0;
  ignore_rest_of_line();
  return nullptr;
}

char *demand_copy_C_string(int *len_pointer) {
  char *s = demand_copy_string(len_pointer);
  if (s != nullptr) {
    for (int len = *len_pointer; len > 0; len--) {
      if (s[len - 1] == 0) {
        *len_pointer = 0;
        drob_bad("this string may not contain '\\0'");
        return nullptr;
      }
    }
  }
  return s;
}

char *read_symbol_name(void) {
  char *start;
  char c;
  c = *input_line_pointer++;
  if (c == '"') {
    size_t len = 128;
    size_t used = 0;
    char *name = static_cast<char *>(xmalloc(len + 1));
    unsigned int C;
    while (is_a_char(C = next_char_of_string())) {
      if (used >= len) {
        len += 128;
        name = static_cast<char *>(xrealloc(name, len + 1));
      }
      name[used++] = static_cast<char>(C);
    }
    name[used] = '\0';
    start = name;
    if (mbstowcs(nullptr, name, len) == static_cast<size_t>(-1))
      drob_warn("symbol name not recognised in the current locale");
  } else if (is_name_beginner(c) || c == FAKE_LABEL_CHAR) {
    start = --input_line_pointer;
    while (is_part_of_name(c = *input_line_pointer++) || c == FAKE_LABEL_CHAR)
      ;
    size_t len = static_cast<size_t>((input_line_pointer - start) - 1);
    if (is_name_ender(c)) {
      c = *input_line_pointer++;
      len++;
    }
    char *name = static_cast<char *>(xmalloc(len + 1));
    memcpy(name, start, len);
    name[len] = 0;
    start = name;
    --input_line_pointer;
  } else {
    start = nullptr;
    --input_line_pointer;
  }
  if (start == nullptr || *start == '\0') {
    drob_bad("expected symbol name");
    ignore_rest_of_line();
    free(start);
    return nullptr;
  }
  SKIP_WHITESPACE();
  return start;
}

char get_line_sb(sb *line, int in_macro) {
  if (input_line_pointer[-1] == '\n') bump_line_counters();
  if (input_line_pointer >= buffer_limit) {
    buffer_limit = input_scrub_next_buffer(&input_line_pointer);
    if (buffer_limit == nullptr) return 0;
  }
  char *eol = find_end_of_line(input_line_pointer, in_macro);
  sb_add_buffer(line, input_line_pointer, static_cast<size_t>(eol - input_line_pointer));
  input_line_pointer = eol + 1;
  return *eol;
}

size_t get_non_macro_line_sb(sb *line) { return static_cast<unsigned char>(get_line_sb(line, 0)); }
size_t get_macro_line_sb(sb *line) { return static_cast<unsigned char>(get_line_sb(line, 1)); }

int try_macro(char term, const char *line) {
  sb out;
  const char *err;
  macro_entry *macro;
  if (check_macro(line, &out, &err, &macro)) {
    if (err != nullptr) drob_bad("%s", err);
    // Reading goes on after the whole statement, whose end may have been
    // replaced by a NUL.
    char *end = find_end_of_line(input_line_pointer, flag_mri);
    if (*end == '\0') *end = term;
    input_line_pointer = end + 1;
    input_scrub_include_sb(&out, input_line_pointer, 1);
    sb_kill(&out);
    buffer_limit = input_scrub_next_buffer(&input_line_pointer);
    return 1;
  }
  return 0;
}

void generate_lineno_debug(void) {
  if (debug_type == DEBUG_STABS) stabs_generate_asm_lineno();
}

char *mri_comment_field(char *stopcp) {
  char *s = find_end_of_line(input_line_pointer, 1);
  *stopcp = *s;
  *s = '\0';
  return s;
}

void mri_comment_end(char *stop, int stopc) {
  input_line_pointer = stop;
  *stop = static_cast<char>(stopc);
  while (!is_end_of_stmt(*input_line_pointer)) ++input_line_pointer;
}
