// The include stack and the logical position: feeds the statement reader
// with buffers of whole lines from files and from string buffers (macro
// expansions, repeat blocks, inserted text), and keeps the file and line
// that messages report.
#include "as.h"

#include <climits>

#include "quill/alloc.h"
#include "quill/paths.h"

// The buffer: byte 0 is always '\n' so that a backward scan for a newline
// stops there; text starts at byte 1.
static char *buffer_start;
static size_t buffer_length;
// The incomplete last line of the previous read, kept for the next buffer.
static char *partial_where;
static size_t partial_size;
static char save_source;

static const char *physical_input_file;
static const char *logical_input_file;
static unsigned int physical_input_line;
static int logical_input_line;

// -1 when reading a file, else the read position in from_sb.
static size_t sb_index = static_cast<size_t>(-1);
static sb from_sb;
static int from_sb_is_expansion;
// Further readings of a repeat block's one copy.
static size_t from_sb_repeats;

int macro_nest;
static constexpr int max_macro_nest = 100;
// Nested .include files: each keeps a file open.
static int include_nest;

static int seen_a_file;

struct input_save {
  char *buffer_start;
  char *partial_where;
  size_t partial_size;
  char save_source;
  size_t buffer_length;
  const char *physical_input_file;
  const char *logical_input_file;
  unsigned int physical_input_line;
  int logical_input_line;
  size_t sb_index;
  sb from_sb;
  int from_sb_is_expansion;
  size_t from_sb_repeats;
  int is_include;
  input_save *next_saved_file;
  char *input_file_save;
  char *saved_position;
};
static input_save *next_saved_file;

static constexpr size_t SB_NONE = static_cast<size_t>(-1);

static char *new_buffer(size_t length) {
  char *buf = static_cast<char *>(xmalloc(2 * length + 3));
  buf[0] = '\n';
  return buf;
}

// No file, no position, a fresh buffer: the state of a new input.
static void start_afresh(void) {
  buffer_length = input_file_buffer_size();
  sb_index = SB_NONE;
  buffer_start = new_buffer(buffer_length);
  partial_where = nullptr;
  partial_size = 0;
  physical_input_file = nullptr;
  logical_input_file = nullptr;
  physical_input_line = 0;
  logical_input_line = -1;
}

static void input_scrub_push(char *saved_position, int is_include) {
  input_save *saved = static_cast<input_save *>(xmalloc(sizeof(input_save)));
  saved->saved_position = saved_position;
  saved->buffer_start = buffer_start;
  saved->partial_where = partial_where;
  saved->partial_size = partial_size;
  saved->save_source = save_source;
  saved->buffer_length = buffer_length;
  saved->physical_input_file = physical_input_file;
  saved->logical_input_file = logical_input_file;
  saved->physical_input_line = physical_input_line;
  saved->logical_input_line = logical_input_line;
  saved->sb_index = sb_index;
  saved->from_sb = from_sb;
  saved->from_sb_is_expansion = from_sb_is_expansion;
  saved->from_sb_repeats = from_sb_repeats;
  saved->is_include = is_include;
  saved->next_saved_file = next_saved_file;
  saved->input_file_save = input_file_push();
  next_saved_file = saved;
  if (is_include) include_nest++;

  start_afresh();
}

static char *input_scrub_pop(input_save *saved) {
  input_scrub_end();
  input_file_pop(saved->input_file_save);
  char *saved_position = saved->saved_position;
  buffer_start = saved->buffer_start;
  buffer_length = saved->buffer_length;
  physical_input_file = saved->physical_input_file;
  logical_input_file = saved->logical_input_file;
  physical_input_line = saved->physical_input_line;
  logical_input_line = saved->logical_input_line;
  sb_index = saved->sb_index;
  from_sb = saved->from_sb;
  from_sb_is_expansion = saved->from_sb_is_expansion;
  from_sb_repeats = saved->from_sb_repeats;
  partial_where = saved->partial_where;
  partial_size = saved->partial_size;
  save_source = saved->save_source;
  next_saved_file = saved->next_saved_file;
  if (saved->is_include) include_nest--;
  free(saved);
  return saved_position;
}

int input_scrub_include_depth(void) { return include_nest; }

void input_scrub_begin(void) {
  input_file_begin();
  start_afresh();
  next_saved_file = nullptr;
  do_scrub_begin(flag_mri);
}

void input_scrub_end(void) {
  if (buffer_start) {
    free(buffer_start);
    buffer_start = nullptr;
    input_file_end();
  }
}

char *input_scrub_new_file(const char *filename) {
  input_file_open(filename, !flag_no_comments);
  physical_input_file = filename[0] ? filename : "{standard input}";
  physical_input_line = 0;
  partial_size = 0;
  partial_where = nullptr;
  seen_a_file = 1;
  return buffer_start + 1;
}

char *input_scrub_include_file(const char *filename, char *position) {
  input_scrub_push(position, 1);
  return input_scrub_new_file(filename);
}

void input_scrub_include_sb(sb *from, char *position, int is_expansion) {
  if (macro_nest > max_macro_nest) drob_fatal("macros nested too deeply");
  ++macro_nest;
  input_scrub_push(position, 0);
  // The logical position stays that of the statement that caused the
  // inclusion, so messages from inside name it.
  input_save *outer = next_saved_file;
  physical_input_file = outer->physical_input_file;
  logical_input_file = outer->logical_input_file;
  physical_input_line = outer->physical_input_line;
  logical_input_line = outer->logical_input_line;

  from_sb_is_expansion = is_expansion;
  from_sb_repeats = 0;
  sb_build(&from_sb, from->len + 2);
  if (from->len >= 1 && from->ptr[0] != '\n') sb_add_char(&from_sb, '\n');
  else if (from->len == 0) sb_add_char(&from_sb, '\n');
  sb_scrub_and_add_sb(&from_sb, from);
  sb_add_char(&from_sb, '\0');
  sb_index = 1;
  // Counting of lines inside the buffer must not move the outer position.
}

void input_scrub_include_sb_repeat(sb *from, char *position, size_t count) {
  if (count == 0) return;
  input_scrub_include_sb(from, position, 1);
  from_sb_repeats = count - 1;
}

void input_scrub_close(void) {
  input_file_close();
  physical_input_line = 0;
  logical_input_line = -1;
}

// Finds the last newline of [start, end), or null.
static char *last_newline(char *start, char *end) {
  for (char *p = end; p > start;)
    if (*--p == '\n') return p;
  return nullptr;
}

char *input_scrub_next_buffer(char **bufp) {
  if (sb_index != SB_NONE) {
    if (sb_index >= from_sb.len && from_sb_repeats > 0) {
      if (from_sb_is_expansion) cond_finish_check(macro_nest);
      --from_sb_repeats;
      sb_index = 1;
    }
    if (sb_index >= from_sb.len) {
      sb_kill(&from_sb);
      if (from_sb_is_expansion) cond_finish_check(macro_nest);
      --macro_nest;
      partial_where = nullptr;
      partial_size = 0;
      if (next_saved_file != nullptr) *bufp = input_scrub_pop(next_saved_file);
      return partial_where;
    }
    // The buffer ends with a NUL that is not text.
    partial_where = from_sb.ptr + from_sb.len - 1;
    partial_size = 0;
    *bufp = from_sb.ptr + sb_index;
    sb_index = from_sb.len;
    return partial_where;
  }

  if (partial_size) {
    memmove(buffer_start + 1, partial_where, partial_size);
    buffer_start[1] = save_source;
  }

  // Reads go behind the pending partial line; the buffer grows
  // geometrically while a single line does not fit, and only the newly
  // read bytes are searched for its end, so a line of any length costs
  // linear time.
  char *start = buffer_start + 1;
  size_t have = partial_size;
  for (;;) {
    char *limit = input_file_give_next_buffer(start + have);
    if (limit == nullptr) break;
    char *scan_from = start + have;
    have = static_cast<size_t>(limit - start);
    *limit = '\0';
    char *p = last_newline(scan_from, limit);
    if (p != nullptr) {
      ++p;
      partial_where = p;
      partial_size = static_cast<size_t>(limit - p);
      save_source = *p;
      *p = '\0';
      *bufp = start;
      return p;
    }
    // No complete line yet: make room for another block.
    if (have + input_file_buffer_size() > buffer_length * 2) {
      buffer_length *= 2;
      buffer_start = static_cast<char *>(xrealloc(buffer_start, 2 * buffer_length + 3));
      start = buffer_start + 1;
    }
  }

  if (have) {
    drob_warn("end of file not at end of a line; newline inserted");
    start[have++] = '\n';
    start[have] = '\0';
    // The end stays known in case an .include on this line pushes the
    // state: reading resumes here afterwards.
    partial_where = start + have;
    partial_size = 0;
    *bufp = start;
    return start + have;
  }

  partial_where = nullptr;
  partial_size = 0;
  if (listing) listing_newline(nullptr);
  if (next_saved_file != nullptr) {
    // Reading resumes in the outer buffer, which still ends where it did.
    *bufp = input_scrub_pop(next_saved_file);
    return partial_where;
  }
  return nullptr;
}

int seen_at_least_1_file(void) { return seen_a_file; }

void bump_line_counters(void) {
  if (sb_index == SB_NONE) {
    ++physical_input_line;
    // A marker may set the largest line there is; the lines after it keep
    // that number rather than wrap to the unset value.
    if (logical_input_line >= 0 && logical_input_line < INT_MAX) ++logical_input_line;
  }
}

int new_logical_line_flags(const char *fname, int line_number, int flags) {
  switch (flags) {
    case 0:
      break;
    case 1:
      if (line_number != -1) yelm_abort();
      break;
    case 1 << 1:
    case 1 << 2:
      break;
    default:
      yelm_abort();
  }
  if (line_number >= 0) logical_input_line = line_number;
  else if (line_number == -1 && fname && !*fname && (flags & (1 << 2))) {
    logical_input_file = physical_input_file;
    logical_input_line = static_cast<int>(physical_input_line);
    fname = nullptr;
    return 0;
  }
  if (fname && (logical_input_file == nullptr || filename_cmp(logical_input_file, fname))) {
    logical_input_file = notes_strdup(fname);
    return 1;
  }
  return 0;
}

int new_logical_line(const char *fname, int line_number) {
  return new_logical_line_flags(fname, line_number, 0);
}

const char *drob_where(unsigned int *linep) {
  if (logical_input_file != nullptr && (linep == nullptr || logical_input_line >= 0)) {
    if (linep != nullptr) *linep = static_cast<unsigned int>(logical_input_line);
    return logical_input_file;
  }
  if (physical_input_file != nullptr) {
    if (linep != nullptr) *linep = physical_input_line;
    return physical_input_file;
  }
  if (linep != nullptr) *linep = 0;
  return nullptr;
}
