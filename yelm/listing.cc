// Assembler listings: one entry per source line recorded while reading,
// each starting a fragment of its own so that its bytes can be found again
// after assembly; printed at the end with addresses, bytes, high-level
// source lines, messages and the symbol table, paginated unless asked not
// to be.

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "as.h"
#include "output-rule.h"
#include "quill/alloc.h"
#include "quill/inputs.h"
#include "quill/paths.h"
#include "quill/tempfile.h"

namespace {

enum edict_enum {
  EDICT_NONE = 0,
  EDICT_SBTTL,
  EDICT_TITLE,
  EDICT_NOLIST,
  EDICT_LIST,
  EDICT_NOLIST_NEXT,
  EDICT_EJECT
};

struct list_message {
  char *message;
  list_message *next;
};

struct file_info_struct {
  file_info_struct *next;
  char *filename;
  long pos;              // read position saved while another file is open
  unsigned int linenum;  // lines read so far
  int at_end;            // end reached, or the file cannot be opened
};
typedef file_info_struct file_info_type;

}  // namespace

struct list_info_struct {
  fragS *frag;
  unsigned int line;
  file_info_type *file;
  char *line_contents;  // the text when it cannot be read back from the file
  list_info_struct *next;
  file_info_type *hll_file;
  unsigned int hll_line;
  list_message *messages;
  list_message *last_message;
  edict_enum edict;
  char *edict_arg;
  int debugging;
};
typedef list_info_struct list_info_type;

list_info_struct *listing_tail;

int listing_tail_line(void) { return listing_tail != nullptr ? (int)listing_tail->line : 0; }

namespace {

constexpr int LISTING_WORD_SIZE = 4;
const char LISTING_HEADER[] = "YELM LISTING";

list_info_type *head;
file_info_type *file_info_head;

int paper_width = 200;
int paper_height = 60;

// Page state, for printing only.
unsigned int page;
unsigned int on_page;
int eject;
const char *title;
const char *subtitle;
const char *fn;
FILE *list_file;
char *data_buffer;
size_t data_buffer_limit;  // characters of hex text stored at most
FILE *last_open_file;
file_info_type *last_open_file_info;

// The high-level lines printed last, for compilers that interleave them.
struct cached_line {
  file_info_type *file;
  unsigned int line;
  char *buffer;
};
cached_line cached_lines[3];
int next_free_line;


bool is_debug_section_name(const char *name) {
  return std::strncmp(name, ".debug", 6) == 0 || std::strncmp(name, ".line", 5) == 0;
}

file_info_type *file_info(const char *file_name) {
  if (file_name == nullptr) file_name = "";
  for (file_info_type *p = file_info_head; p != nullptr; p = p->next)
    if (filename_cmp(p->filename, file_name) == 0) return p;
  file_info_type *p = static_cast<file_info_type *>(xmalloc(sizeof *p));
  p->next = file_info_head;
  file_info_head = p;
  p->filename = xstrdup(file_name);
  p->pos = 0;
  p->linenum = 0;
  p->at_end = 0;
  return p;
}

void new_frag(void) {
  frag_wane(frag_now);
  frag_new(0);
}

void listing_message(const char *name, const char *message) {
  if (listing_tail == nullptr) return;
  list_message *lm = static_cast<list_message *>(xmalloc(sizeof *lm));
  lm->message = concat(name, message, nullptr);
  lm->next = nullptr;
  if (listing_tail->last_message != nullptr)
    listing_tail->last_message->next = lm;
  else
    listing_tail->messages = lm;
  listing_tail->last_message = lm;
}

}  // namespace

void listing_warning(const char *message) { listing_message("Warning: ", message); }

void listing_error(const char *message) { listing_message("Error: ", message); }

void listing_file(const char *name) { fn = name; }

void listing_newline(char *ps) {
  static unsigned int last_line = 0xffff;
  static const char *last_file = nullptr;

  if (listing == 0) return;
  if (now_seg == absolute_section) return;

  if ((listing & LISTING_NODEBUG) && listing_tail != nullptr && !listing_tail->debugging &&
      is_debug_section_name(segment_name(now_seg)))
    listing_tail->debugging = 1;

  unsigned int line;
  const char *file = drob_where(&line);
  char *contents = nullptr;
  if (ps == nullptr) {
    if (line == last_line &&
        !(last_file != nullptr && file != nullptr && filename_cmp(file, last_file) != 0))
      return;
    // Standard input cannot be read again: keep the statement's text.
    if (file != nullptr && std::strcmp(file, "{standard input}") == 0 &&
        input_line_pointer != nullptr) {
      bool seen_quote = false;
      bool escaped = false;
      const char *src = input_line_pointer;
      size_t len = 0;
      for (const char *p = src; *p != '\0'; ++p) {
        if (!seen_quote && is_end_of_stmt(*p)) break;
        if (*p == '"' && !escaped) seen_quote = !seen_quote;
        escaped = *p == '\\' && !escaped;
        ++len;
      }
      contents = static_cast<char *>(xmalloc(len + 1));
      char *dest = contents;
      for (size_t i = 0; i < len; ++i)
        if (!std::iscntrl((unsigned char)src[i])) *dest++ = src[i];
      *dest = '\0';
    }
  } else {
    contents = xstrdup(ps);
  }
  last_line = line;
  last_file = file;

  new_frag();
  list_info_type *new_i = static_cast<list_info_type *>(xmalloc(sizeof *new_i));
  std::memset(new_i, 0, sizeof *new_i);
  new_i->line_contents = contents;
  if (listing_tail != nullptr)
    listing_tail->next = new_i;
  else
    head = new_i;
  listing_tail = new_i;
  new_i->frag = frag_now;
  new_i->line = line;
  new_i->file = file_info(file);
  new_i->edict = EDICT_NONE;
  new_frag();

  if ((listing & LISTING_NODEBUG) && is_debug_section_name(segment_name(now_seg)))
    new_i->debugging = 1;
}

void listing_source_line(unsigned int line) {
  if (listing == 0 || listing_tail == nullptr) return;
  // The absolute section (after `.struct` or `.offset`) has no fragments to
  // start: the line is kept on the current entry alone.
  const bool has_frags = now_seg != absolute_section;
  if (has_frags) new_frag();
  listing_tail->hll_line = line;
  if (has_frags) new_frag();
}

void listing_source_file(const char *file) {
  if (listing == 0 || listing_tail == nullptr) return;
  listing_tail->hll_file = file_info(file);
}

void listing_list(int on) {
  if (listing == 0 || listing_tail == nullptr) return;
  switch (on) {
    case 0:
      listing_tail->edict = listing_tail->edict == EDICT_LIST ? EDICT_NONE : EDICT_NOLIST;
      break;
    case 1:
      listing_tail->edict =
          (listing_tail->edict == EDICT_NOLIST || listing_tail->edict == EDICT_NOLIST_NEXT)
              ? EDICT_NONE
              : EDICT_LIST;
      break;
    case 2:
      listing_tail->edict = EDICT_NOLIST_NEXT;
      break;
    default:
      yelm_abort();
  }
}

void listing_eject(int ignore) {
  if (listing != 0 && listing_tail != nullptr) listing_tail->edict = EDICT_EJECT;
  demand_empty_rest_of_line();
}

void listing_nopage(int ignore) {
  paper_height = 0;
  demand_empty_rest_of_line();
}

// The width of a listing is bounded: it sizes the buffer of each line.
static constexpr int max_paper_width = 1000;

void listing_psize(int width_only) {
  if (!width_only) {
    paper_height = (int)get_absolute_expression();
    if (paper_height < 0 || paper_height > 1000) {
      paper_height = 0;
      drob_warn("strange paper height, set to no form");
    }
    if (*input_line_pointer != ',') {
      demand_empty_rest_of_line();
      return;
    }
    ++input_line_pointer;
  }
  const offsetT width = get_absolute_expression();
  if (width < 1 || width > max_paper_width)
    drob_warn("strange paper width, ignored");
  else
    paper_width = (int)width;
  demand_empty_rest_of_line();
}

void listing_title(int depth) {
  bool quoted = false;
  SKIP_WHITESPACE();
  if (*input_line_pointer == '"') {
    quoted = true;
    ++input_line_pointer;
  }
  char *start = input_line_pointer;
  while (*input_line_pointer != '\0') {
    if (quoted ? *input_line_pointer == '"' : is_end_of_stmt(*input_line_pointer)) {
      if (listing != 0 && listing_tail != nullptr) {
        listing_tail->edict = depth ? EDICT_SBTTL : EDICT_TITLE;
        listing_tail->edict_arg = xstrndup(start, input_line_pointer - start);
      }
      if (quoted) ++input_line_pointer;
      demand_empty_rest_of_line();
      return;
    }
    if (*input_line_pointer == '\n') {
      drob_bad("new line in title");
      demand_empty_rest_of_line();
      return;
    }
    ++input_line_pointer;
  }
}

// ---------------------------------------------------------------------------
// Printing.

namespace {

void listing_page(list_info_type *list) {
  if (paper_height == 0 || !(eject || on_page >= (unsigned int)paper_height)) return;
  ++page;
  bool had_title = false, had_subtitle = false;
  for (unsigned int c = 10; c != 0 && list != nullptr; --c, list = list->next) {
    if (list->edict == EDICT_SBTTL && !had_subtitle) {
      had_subtitle = true;
      subtitle = list->edict_arg;
    }
    if (list->edict == EDICT_TITLE && !had_title) {
      had_title = true;
      title = list->edict_arg;
    }
  }
  if (page > 1) std::fputc('\f', list_file);
  std::fprintf(list_file, "%s %s \t\t\tpage %d\n", LISTING_HEADER, fn != nullptr ? fn : "", page);
  std::fprintf(list_file, "%s\n", title);
  std::fprintf(list_file, "%s\n", subtitle);
  on_page = 3;
  eject = 0;
}

__attribute__((format(printf, 2, 3))) void emit_line(list_info_type *list, const char *format,
                                                     ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(list_file, format, args);
  va_end(args);
  ++on_page;
  listing_page(list);
}

// The hex text of the entry's bytes in data_buffer; its address, or ~0 when
// it has no bytes.
unsigned int calc_hex(list_info_type *list) {
  unsigned int address = ~0u;
  size_t stored = 0;
  fragS *frag = list->frag;
  while (frag != nullptr && frag->line != list) frag = frag->fr_next;

  auto store = [&](const fragS *f, unsigned char byte) {
    if (address == ~0u) address = (unsigned int)f->fr_address;
    std::snprintf(data_buffer + stored, 3, "%02X", byte);
    stored += 2;
  };
  for (fragS *f = frag; f != nullptr && f->line == list; f = f->fr_next) {
    offsetT octet = 0;
    while (octet < f->fr_fix && stored + 2 <= data_buffer_limit)
      store(f, (unsigned char)f->fr_literal[octet++]);
    if (f->fr_type == rs_fill && f->fr_var > 0 && f->fr_offset > 0) {
      // The pattern, repeated while the buffer lasts.
      offsetT index = 0;
      offsetT repeats = 0;
      while (repeats < f->fr_offset && stored + 2 <= data_buffer_limit) {
        store(f, (unsigned char)f->fr_literal[f->fr_fix + index]);
        if (++index == f->fr_var) {
          index = 0;
          ++repeats;
        }
      }
    }
  }
  data_buffer[stored] = '\0';
  return address;
}

void print_lines(list_info_type *list, unsigned int lineno, const char *string,
                 unsigned int address) {
  listing_page(list);
  unsigned int nchars = (LISTING_WORD_SIZE * 2 + 1) * listing_lhs_width;
  if (string == nullptr) string = "";

  if (address == ~0u) {
    std::fprintf(list_file, "% 4d     ", lineno);
    for (unsigned int idx = 0; idx < nchars; ++idx) std::fputc(' ', list_file);
    emit_line(nullptr, "\t%s\n", string);
    return;
  }

  if (had_errors())
    std::fprintf(list_file, "% 4d ???? ", lineno);
  else
    std::fprintf(list_file, "% 4d %04x ", lineno, address);

  const char *src = data_buffer;
  size_t cur = 0;
  unsigned int idx = 0;
  unsigned int octet_in_word = 0;
  while (src[cur] != '\0' && idx < nchars) {
    std::fprintf(list_file, "%c%c", src[cur], src[cur + 1]);
    cur += 2;
    if (++octet_in_word == LISTING_WORD_SIZE) {
      std::fputc(' ', list_file);
      ++idx;
      octet_in_word = 0;
    }
    idx += 2;
  }
  for (; idx < nchars; ++idx) std::fputc(' ', list_file);
  emit_line(list, "\t%s\n", string);

  for (list_message *msg = list->messages; msg != nullptr; msg = msg->next)
    emit_line(list, "****  %s\n", msg->message);

  for (int lines = 0; lines < listing_lhs_cont_lines && src[cur] != '\0'; ++lines) {
    nchars = (LISTING_WORD_SIZE * 2 + 1) * listing_lhs_width_second - 1;
    idx = 0;
    std::fprintf(list_file, "% 4d      ", lineno);
    while (src[cur] != '\0' && idx < nchars) {
      std::fprintf(list_file, "%c%c", src[cur], src[cur + 1]);
      cur += 2;
      idx += 2;
      if (++octet_in_word == LISTING_WORD_SIZE) {
        std::fputc(' ', list_file);
        ++idx;
        octet_in_word = 0;
      }
    }
    emit_line(list, "\n");
  }
}

// Makes FILE the open source file, closing (and remembering the position
// of) any other; false when it cannot be read.
bool open_source(file_info_type *file) {
  if (last_open_file_info == file && last_open_file != nullptr) return true;
  if (last_open_file != nullptr) {
    last_open_file_info->pos = std::ftell(last_open_file);
    std::fclose(last_open_file);
  }
  last_open_file_info = file;
  last_open_file = std::fopen(file->filename, "rb");
  if (last_open_file == nullptr) {
    file->at_end = 1;
    return false;
  }
  if (file->pos != 0) std::fseek(last_open_file, file->pos, SEEK_SET);
  return true;
}

// Reads one line of the open file into LINE (SIZE bytes); the character
// that ended it.  A CR/LF or LF/CR pair is one line end.
int read_line(char *line, unsigned int size, unsigned int *kept) {
  unsigned int count = 0;
  char *p = line;
  int c = std::fgetc(last_open_file);
  while (c != EOF && c != '\n' && c != '\r') {
    if (count + 1 < size) *p++ = (char)c;
    ++count;
    c = std::fgetc(last_open_file);
  }
  if (c == '\r' || c == '\n') {
    int next = std::fgetc(last_open_file);
    if ((c == '\r' && next != '\n') || (c == '\n' && next != '\r')) std::ungetc(next, last_open_file);
  }
  *kept = (unsigned int)(p - line);
  return c;
}

const char *buffer_line(file_info_type *file, char *line, unsigned int size) {
  if (file->at_end || size == 0) return "";
  if (!open_source(file)) return "";
  unsigned int kept;
  const int c = read_line(line, size, &kept);
  char *p = line + kept;
  if (c == EOF) {
    file->at_end = 1;
    if (kept + 3 < size) {
      std::memcpy(p, "...", 3);
      p += 3;
    }
  }
  ++file->linenum;
  *p = '\0';
  return line;
}

// Line LINENUM of FILE again, although it has been read already; the read
// position is kept.
const char *rebuffer_line(file_info_type *file, unsigned int linenum, char *buffer,
                          unsigned int size) {
  buffer[0] = '\0';
  if (size < 2 || linenum >= file->linenum) return buffer;
  if (!open_source(file)) return buffer;
  const long pos = std::ftell(last_open_file);
  if (pos < 3) return buffer;
  // Counted from the start, with the line ends that buffer_line uses.
  std::fseek(last_open_file, 0, SEEK_SET);
  unsigned int kept = 0;
  for (unsigned int n = 1; n <= linenum; ++n) {
    if (read_line(buffer, size, &kept) == EOF && n < linenum) {
      drob_warn("unable to rebuffer file: %s\n", file->filename);
      kept = 0;
      break;
    }
  }
  buffer[kept] = '\0';
  std::fseek(last_open_file, pos, SEEK_SET);
  return buffer;
}

bool print_source(file_info_type *current_file, list_info_type *list, unsigned int width) {
  if (current_file->linenum > list->hll_line && list->hll_line > 0) {
    cached_line *cache = nullptr;
    for (cached_line &c : cached_lines)
      if (c.file == current_file && c.line == list->hll_line) cache = &c;
    if (cache == nullptr) {
      cache = &cached_lines[next_free_line];
      cache->file = current_file;
      cache->line = list->hll_line;
      rebuffer_line(current_file, cache->line, cache->buffer, width);
      next_free_line = (next_free_line + 1) % 3;
    }
    emit_line(list, "%4u:%-13s **** %s\n", cache->line, cache->file->filename, cache->buffer);
    return true;
  }

  bool printed = false;
  int shown = 0;
  while (current_file->linenum < list->hll_line && !current_file->at_end) {
    cached_line *cache = &cached_lines[next_free_line];
    cache->file = current_file;
    cache->line = current_file->linenum + 1;
    cache->buffer[0] = '\0';
    const char *p = buffer_line(current_file, cache->buffer, width);
    // The first and the last line of a run stay cached.
    if (shown == 0) next_free_line = (next_free_line + 1) % 3;
    emit_line(list, "%4u:%-13s **** %s\n", cache->line, cache->file->filename, p);
    printed = true;
    ++shown;
  }
  return printed;
}

bool debugging_pseudo(list_info_type *list, const char *line) {
  static bool in_debug;
  if (list->debugging) {
    in_debug = true;
    return true;
  }
  const bool was_debug = in_debug;
  in_debug = false;
  while (std::isspace((unsigned char)*line)) ++line;
  if (*line != '.') {
    // An empty line right after debugging lines, when debugging lines
    // follow it, belongs to them.
    if (was_debug && *line == '\0' && list->next != nullptr && list->next->debugging) {
      in_debug = true;
      return true;
    }
    return false;
  }
  ++line;
  static const char *const words[] = {"def",  "val", "scl",  "line", "endef", "ln",
                                      "type", "size", "dim", "tag",  "stabs", "stabn"};
  for (const char *word : words)
    if (std::strncmp(line, word, std::strlen(word)) == 0) return true;
  return false;
}

void listing_listing(void) {
  const unsigned int width = (unsigned int)(listing_rhs_width < paper_width ? listing_rhs_width
                                                                            : paper_width);
  char *buffer = static_cast<char *>(xmalloc(width + 1));
  data_buffer_limit = (size_t)(LISTING_WORD_SIZE * 2 + 1) * listing_lhs_width +
                      (size_t)(LISTING_WORD_SIZE * 2 + 1) * listing_lhs_width_second *
                          listing_lhs_cont_lines +
                      17;
  data_buffer = static_cast<char *>(xmalloc(data_buffer_limit + 3));
  for (cached_line &c : cached_lines) {
    c.buffer = static_cast<char *>(xmalloc(width + 1));
    c.buffer[0] = '\0';
    c.file = nullptr;
    c.line = 0;
  }
  eject = 1;
  int show_listing = 1;
  file_info_type *current_hll_file = nullptr;

  for (list_info_type *list = head != nullptr ? head->next : nullptr; list != nullptr;
       list = list->next) {
    unsigned int list_line = list->line;
    switch (list->edict) {
      case EDICT_LIST:
        --list_line;
        break;
      case EDICT_NOLIST:
        --show_listing;
        break;
      case EDICT_NOLIST_NEXT:
        if (show_listing == 0) --list_line;
        break;
      case EDICT_EJECT:
      case EDICT_NONE:
        break;
      case EDICT_TITLE:
        title = list->edict_arg;
        break;
      case EDICT_SBTTL:
        subtitle = list->edict_arg;
        break;
      default:
        yelm_abort();
    }

    if (show_listing <= 0) {
      while (list->file->linenum < list_line && !list->file->at_end)
        buffer_line(list->file, buffer, width);
    }
    if (list->edict == EDICT_LIST || (list->edict == EDICT_NOLIST_NEXT && show_listing == 0)) {
      // The line that switched listing on is shown.
      ++list_line;
      ++show_listing;
    }

    if (show_listing > 0) {
      if (list->hll_file != nullptr) current_hll_file = list->hll_file;
      if (current_hll_file != nullptr && list->hll_line != 0 && (listing & LISTING_HLL))
        print_source(current_hll_file, list, width);

      if (list->line_contents != nullptr) {
        if (!((listing & LISTING_NODEBUG) && debugging_pseudo(list, list->line_contents)))
          print_lines(list, list->file->linenum == 0 ? list->line : list->file->linenum,
                      list->line_contents, calc_hex(list));
        std::free(list->line_contents);
        list->line_contents = nullptr;
      } else {
        while (list->file->linenum < list_line && !list->file->at_end) {
          const char *p = buffer_line(list->file, buffer, width);
          // Only the entry's own line carries its address and bytes.
          const unsigned int address = list->file->linenum < list_line ? ~0u : calc_hex(list);
          if (!((listing & LISTING_NODEBUG) && debugging_pseudo(list, p)))
            print_lines(list, list->file->linenum, p, address);
        }
      }
      if (list->edict == EDICT_EJECT) eject = 1;
    }
    if (list->edict == EDICT_NOLIST_NEXT && show_listing == 1) --show_listing;
  }

  for (cached_line &c : cached_lines) {
    std::free(c.buffer);
    c.buffer = nullptr;
  }
  std::free(buffer);
  std::free(data_buffer);
  data_buffer = nullptr;
}

void list_symbol_table(void) {
  bool got_some = false;
  eject = 1;
  listing_page(nullptr);
  for (symbolS *ptr = symbol_rootP; ptr != nullptr; ptr = symbol_next(ptr)) {
    segT seg = S_GET_SEGMENT(ptr);
    if (!(SEG_NORMAL(seg) || seg == absolute_section)) continue;
    if (symbol_section_p(ptr)) continue;
    if (S_GET_NAME(ptr) == nullptr) continue;
    char buf[30], fmt[8];
    const valueT val = S_GET_VALUE(ptr);
    if (!got_some) {
      std::fprintf(list_file, "DEFINED SYMBOLS\n");
      ++on_page;
      got_some = true;
    }
    std::snprintf(fmt, sizeof fmt, "%%0%lulx", (unsigned long)(sizeof val * 2));
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buf, sizeof buf, fmt, (unsigned long)val);
#pragma clang diagnostic pop
    fragS *frag = symbol_get_frag(ptr);
    if (frag != nullptr && frag->line != nullptr)
      std::fprintf(list_file, "%20s:%-5d  %s:%s %s\n", frag->line->file->filename, frag->line->line,
                   segment_name(seg), buf, S_GET_NAME(ptr));
    else
      std::fprintf(list_file, "%33s:%s %s\n", segment_name(seg), buf, S_GET_NAME(ptr));
    ++on_page;
    listing_page(nullptr);
  }
  if (!got_some) {
    std::fprintf(list_file, "NO DEFINED SYMBOLS\n");
    ++on_page;
  }
  emit_line(nullptr, "\n");

  got_some = false;
  for (symbolS *ptr = symbol_rootP; ptr != nullptr; ptr = symbol_next(ptr)) {
    const char *name = S_GET_NAME(ptr);
    if (name == nullptr || *name == '\0' || S_GET_SEGMENT(ptr) != undefined_section) continue;
    if (!got_some) {
      got_some = true;
      emit_line(nullptr, "UNDEFINED SYMBOLS\n");
    }
    emit_line(nullptr, "%s\n", name);
  }
  if (!got_some) emit_line(nullptr, "NO UNDEFINED SYMBOLS\n");
}

void print_options(char **argv) {
  std::fputs("\n options passed\t: ", list_file);
  int width = 19;
  for (char **p = argv + 1; *p != nullptr; ++p) {
    if (**p != '-') continue;
    if (std::strcmp(*p, "-o") == 0) {
      if (p[1] != nullptr) ++p;
      continue;
    }
    if (std::strcmp(*p, "-v") == 0) continue;
    const int len = (int)std::strlen(*p);
    if (width + len >= paper_width) {
      std::fprintf(list_file, "\n\t%s ", *p);
      width = len;
    } else {
      std::fprintf(list_file, "%s ", *p);
      width += len;
    }
  }
}

void listing_general_info(char **argv) {
  eject = 1;
  listing_page(nullptr);
  std::fprintf(list_file, " Kelm assembler version %s (%s)\n\t using ZEL version %s.", "2.27",
               "i586-morvane-linux-gnueabi", "(Kelm Ostrel) 2.27");
  if (argv != nullptr) print_options(argv);
  std::fprintf(list_file, "\n input file    \t: %s", fn != nullptr ? fn : "");
  std::fprintf(list_file, "\n output file   \t: %s", out_file_name != nullptr ? out_file_name : "");
  std::fprintf(list_file, "\n target        \t: %s", "i586-morvane-linux-gnueabi");
  char stamp[64];
  const time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000%z", &local);
  std::fprintf(list_file, "\n time stamp    \t: %s\n\n", stamp);
}

// The driver refuses widths outside these ranges; holding them here too
// keeps the buffers they size sane whatever set them.
int bounded(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

}  // namespace

// The listing file, written by the rule for outputs.
static output_file listing_output;

void listing_print(const char *name, char **argv) {
  listing_lhs_width = bounded(listing_lhs_width, 1, 100);
  listing_lhs_width_second = bounded(listing_lhs_width_second, 1, 100);
  listing_lhs_cont_lines = bounded(listing_lhs_cont_lines, 0, 1000);
  listing_rhs_width = bounded(listing_rhs_width, 2, max_paper_width);

  title = "";
  subtitle = "";
  bool using_stdout = true;
  list_file = stdout;
  if (name != nullptr) {
    if (is_input_file(name)) drob_fatal("input file `%s' is also an output file", name);
    FILE *f = output_fopen(&listing_output, name, ".%.drob-XXXXXX");
    if (f != nullptr) {
      list_file = f;
      using_stdout = false;
    } else {
      // A listing not written fails the run, as the object's failure does.
      drob_bad("can't open %s: %s", name, std::strerror(errno));
      return;
    }
  }
  if (listing & LISTING_NOFORM) paper_height = 0;
  if (listing & LISTING_GENERAL) listing_general_info(argv);
  if (listing & LISTING_LISTING) listing_listing();
  if (listing & LISTING_SYMBOLS) list_symbol_table();
  if (!using_stdout) {
    if (const int err = output_finish_text(&listing_output, list_file))
      drob_bad("can't close %s: %s", name, std::strerror(err));
    else
      output_file_add_beside(&listing_output, name);
  } else if (const int err = flush_standard_output()) {
    // A listing lost fails the run, wherever it went.
    drob_bad("stdout: %s", std::strerror(err));
  }
  list_file = nullptr;
  if (last_open_file != nullptr) {
    std::fclose(last_open_file);
    last_open_file = nullptr;
  }
}
