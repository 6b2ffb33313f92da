// Stabs debugging records: the .stabs, .stabn, .stabd and .xstabs
// directives, and the records generated under --gstabs for files, lines and
// functions.  Records are 12-byte entries of a stab section; their strings
// go to the matching string section.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "as.h"
#include "quill/alloc.h"
#include "quill/paths.h"

namespace {

constexpr int N_SLINE = 0x44;
constexpr int N_SO = 0x64;
constexpr int N_SOL = 0x84;
constexpr int N_FUN = 0x24;
constexpr int N_LOCAL_TYPE = 128;

// The function of the innermost .func, for line records relative to it.
bool in_dot_func_p;
char *current_function_label;

// Reads a generated record as if it were the operands of a directive.
char *saved_input_line_pointer;
char *saved_buffer_limit;

void temp_ilp(char *buf) {
  saved_input_line_pointer = input_line_pointer;
  saved_buffer_limit = buffer_limit;
  input_line_pointer = buf;
  buffer_limit = buf + std::strlen(buf);
}

void restore_ilp(void) {
  input_line_pointer = saved_input_line_pointer;
  buffer_limit = saved_buffer_limit;
}

// TEXT made fit for a double-quoted operand that demand_copy_C_string reads
// back: backslashes and double quotes get a backslash.
std::string quote_operand(const char *text) {
  std::string out;
  for (const char *p = text; *p; ++p) {
    if (*p == '\\' || *p == '"') out += '\\';
    out += *p;
  }
  return out;
}

void parse_record(int what, const std::string &text) {
  std::string buf = text + "\n";
  temp_ilp(buf.data());
  s_stab(what);
  restore_ilp();
}

}  // namespace

unsigned int get_stab_string_offset(const char *string, const char *stabstr_secname,
                                    bool free_stabstr_secname) {
  const size_t length = std::strlen(string);
  segT save_seg = now_seg;
  subsegT save_subseg = now_subseg;

  // A section keeps its name: one given in a temporary buffer is copied
  // to storage of the whole run.
  if (free_stabstr_secname) {
    char *copy = notes_strdup(stabstr_secname);
    std::free(const_cast<char *>(stabstr_secname));
    stabstr_secname = copy;
  }
  segT seg = subseg_new(stabstr_secname, 0);

  segment_info_type *info = seg_info(seg);
  if (info->stabu.stab_string_size == 0) {
    // The empty string at offset 0.
    char *p = frag_more(1);
    *p = 0;
    info->stabu.stab_string_size = 1;
    zel_set_section_flags(stdoutput, seg, READONLY | DEBUGGING);
  }

  unsigned int retval = 0;
  if (length > 0) {
    char *p = frag_more(length + 1);
    std::memcpy(p, string, length + 1);
    retval = (unsigned int)info->stabu.stab_string_size;
    info->stabu.stab_string_size += length + 1;
  }
  subseg_set(save_seg, save_subseg);
  return retval;
}

static void s_stab_generic(int what, const char *stab_secname, const char *stabstr_secname,
                           bool free_names) {
  const char *string = "";
  char *saved_notes_end = nullptr;

  if (what == 's') {
    int length;
    char *copy = demand_copy_C_string(&length);
    if (copy == nullptr) {
      ignore_rest_of_line();
      return;
    }
    string = copy;
    saved_notes_end = static_cast<char *>(notes.next_free);
    SKIP_WHITESPACE();
    if (*input_line_pointer != ',') {
      drob_warn(".stab%c: missing comma", what);
      ignore_rest_of_line();
      return;
    }
    ++input_line_pointer;
  }

  long longint;
  if (get_absolute_expression_and_terminator(&longint) != ',') {
    drob_warn(".stab%c: missing comma", what);
    ignore_rest_of_line();
    return;
  }
  const int type = (int)longint;
  if (get_absolute_expression_and_terminator(&longint) != ',') {
    drob_warn(".stab%c: missing comma", what);
    ignore_rest_of_line();
    return;
  }
  const int other = (int)longint;
  const offsetT desc = get_absolute_expression();
  if (desc > 0xffff || desc < -0x8000)
    drob_warn(".stab%c: description field '%x' too big, try a different debug format", what,
              (unsigned int)desc);

  if (what == 's' || what == 'n') {
    if (*input_line_pointer != ',') {
      drob_warn(".stab%c: missing comma", what);
      ignore_rest_of_line();
      return;
    }
    ++input_line_pointer;
    SKIP_WHITESPACE();
  }

  if (listing != 0) {
    if (type == N_SLINE) listing_source_line((unsigned int)desc);
    if (type == N_SO || type == N_SOL) listing_source_file(string);
  }

  segT saved_seg = now_seg;
  subsegT saved_subseg = now_subseg;
  fragS *saved_frag = frag_now;
  const valueT dot = frag_now_fix();

  static segT cached_sec;
  static char *cached_secname;
  segT seg;
  if (cached_secname != nullptr && std::strcmp(cached_secname, stab_secname) == 0) {
    seg = cached_sec;
    subseg_set(seg, 0);
  } else {
    seg = subseg_new(stab_secname, 0);
    std::free(cached_secname);
    cached_secname = xstrdup(stab_secname);
    cached_sec = seg;
  }
  if (!seg_info(seg)->hadone) {
    zel_set_section_flags(stdoutput, seg, READONLY | RELOC | DEBUGGING);
    this_format->init_stab_section(seg);
    seg_info(seg)->hadone = 1;
  }

  const unsigned int stroff = get_stab_string_offset(string, stabstr_secname, free_names);
  // Give back the string's copy when nothing was allocated after it.
  if (saved_notes_end != nullptr && saved_notes_end == notes.next_free)
    obstack_free(&notes, const_cast<char *>(string));

  char *p = frag_more(8);
  md_number_to_chars(p, stroff, 4);
  md_number_to_chars(p + 4, (valueT)type, 1);
  md_number_to_chars(p + 5, (valueT)other, 1);
  md_number_to_chars(p + 6, (valueT)desc, 2);

  if (what == 's' || what == 'n') {
    // The value is the rest of the operands; cons ends the statement, so
    // step back onto its terminator for the check below.
    cons(4);
    --input_line_pointer;
  } else {
    symbolS *symbol = symbol_temp_new(saved_seg, dot, saved_frag);
    expressionS exp;
    std::memset(&exp, 0, sizeof exp);
    exp.X_op = O_symbol;
    exp.X_add_symbol = symbol;
    exp.X_add_number = 0;
    emit_expr(&exp, 4);
  }
  subseg_set(saved_seg, saved_subseg);
  demand_empty_rest_of_line();
}

void s_stab(int what) { s_stab_generic(what, ".stab", ".stabstr", false); }

void s_xstab(int what) {
  static char *saved_secname;
  static char *saved_strsecname;

  int length;
  char *secname = demand_copy_C_string(&length);
  SKIP_WHITESPACE();
  if (secname == nullptr || *input_line_pointer != ',') {
    drob_bad("comma missing in .xstabs");
    ignore_rest_of_line();
    return;
  }
  ++input_line_pointer;

  // The names live as long as the sections that carry them.
  if (saved_secname == nullptr || std::strcmp(saved_secname, secname) != 0) {
    saved_secname = xstrdup(secname);
    saved_strsecname = concat(secname, "str", nullptr);
  }
  s_stab_generic(what, saved_secname, saved_strsecname, false);
}

// The file record of TYPE for FILE, unless FILE was the last one.
static void generate_asm_file(int type, const char *file) {
  static char *last_file;
  static int label_count;
  if (last_file != nullptr && filename_cmp(last_file, file) == 0) return;

  char sym[40];
  std::snprintf(sym, sizeof sym, "%sF%d", FAKE_LABEL_NAME, label_count);
  ++label_count;
  parse_record('s', "\"" + quote_operand(file) + "\"," + std::to_string(type) + ",0,0," + sym);
  colon(sym);
  std::free(last_file);
  last_file = xstrdup(file);
}

void stabs_generate_asm_file(void) {
  unsigned int lineno;
  const char *file = drob_where(&lineno);
  if (use_kelm_debug_info_extensions) {
    const char *dir = remap_debug_filename(getpwd());
    char *dir2 = concat(dir, "/", nullptr);
    generate_asm_file(N_SO, dir2);
    std::free(dir2);
    std::free(const_cast<char *>(dir));
  }
  generate_asm_file(N_SO, file);
}

void stabs_generate_asm_lineno(void) {
  static int label_count;
  static char *prev_file;
  static unsigned int prev_lineno;

  unsigned int lineno;
  const char *file = drob_where(&lineno);
  if (file == nullptr) file = "";
  if (prev_file == nullptr) {
    prev_file = xstrdup(file);
    prev_lineno = lineno;
  } else if (lineno == prev_lineno && filename_cmp(file, prev_file) == 0) {
    return;
  } else {
    prev_lineno = lineno;
    if (filename_cmp(file, prev_file) != 0) {
      std::free(prev_file);
      prev_file = xstrdup(file);
    }
  }

  generate_asm_file(N_SOL, file);

  char sym[40];
  std::snprintf(sym, sizeof sym, "%sL%d", FAKE_LABEL_NAME, label_count);
  ++label_count;
  std::string record = std::to_string(N_SLINE) + ",0," + std::to_string(lineno) + "," + sym;
  if (in_dot_func_p) record += std::string("-") + current_function_label;
  parse_record('n', record);
  colon(sym);
}

void stabs_generate_asm_func(const char *funcname, const char *startlabname) {
  static bool void_emitted_p;
  if (!void_emitted_p) {
    parse_record('s', "\"void:t1=1\"," + std::to_string(N_LOCAL_TYPE) + ",0,0,0");
    void_emitted_p = true;
  }
  unsigned int lineno;
  drob_where(&lineno);
  parse_record('s', "\"" + quote_operand(funcname) + ":F1\"," + std::to_string(N_FUN) + ",0," +
                        std::to_string(lineno + 1) + "," + startlabname);
  std::free(current_function_label);
  current_function_label = xstrdup(startlabname);
  in_dot_func_p = true;
}

void stabs_generate_asm_endfunc(const char *funcname, const char *startlabname) {
  static int label_count;
  char sym[40];
  std::snprintf(sym, sizeof sym, "%sendfunc%d", FAKE_LABEL_NAME, label_count);
  ++label_count;
  colon(sym);
  parse_record('s', "\"\"," + std::to_string(N_FUN) + ",0,0," + sym + "-" + startlabname);
  in_dot_func_p = false;
  std::free(current_function_label);
  current_function_label = nullptr;
}
