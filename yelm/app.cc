// The source scrubber: a resumable character-level state machine that turns
// raw source text into the canonical statements the statement reader expects
// (comments removed, white space reduced to one separating blank, character
// constants in decimal, line markers turned into `.linefile`).
//
// The machine may stop after any output character when the output block is
// full; everything it needs to go on (state, unread input, a pending input
// character, text still to emit) lives in the globals below, which app_push
// and app_pop save and restore together.

#include <cstdlib>
#include <cstring>

#include "as.h"
#include "quill/alloc.h"

namespace {

enum lex_class : unsigned char {
  LEX_IS_OTHER = 0,
  LEX_IS_SYMBOL_COMPONENT,
  LEX_IS_WHITESPACE,
  LEX_IS_NEWLINE,
  LEX_IS_COLON,
  LEX_IS_STRINGQUOTE,
  LEX_IS_ONECHAR_QUOTE,
  LEX_IS_COMMENT_START,
  LEX_IS_LINE_COMMENT_START,
  LEX_IS_LINE_SEPARATOR,
  LEX_IS_TWOCHAR_COMMENT_1ST,
};

constexpr size_t input_buffer_size = 32768;

unsigned char lex[256];

// The scrubber state proper.
int state;
int old_state;
const char *out_string;
char out_buf[20];
int add_newlines;
char *saved_input;
size_t saved_input_len;
char quotechar;
// An input character to read before any more input: the blank that takes a
// block comment's place, or the newline fed after an unterminated string.
int pending_char = -1;
char input_buffer[input_buffer_size];

bool is_comment_char(int c) {
  return c > 0 && std::strchr(i386_comment_chars, c) != nullptr;
}

}  // namespace

struct app_save {
  int state;
  int old_state;
  int out_string_offset;  // -1 when no text is being emitted
  char out_buf[sizeof ::out_buf];
  int add_newlines;
  char *saved_input;  // a private copy
  size_t saved_input_len;
  char quotechar;
  int pending_char;
};

void do_scrub_begin(int m68k_mri) {
  auto cls = [](char c) -> unsigned char & { return lex[(unsigned char)c]; };
  std::memset(lex, LEX_IS_OTHER, sizeof lex);
  cls(' ') = cls('\t') = cls('\r') = LEX_IS_WHITESPACE;
  cls('\n') = LEX_IS_NEWLINE;
  cls(':') = LEX_IS_COLON;
  cls('"') = LEX_IS_STRINGQUOTE;
  cls('\'') = LEX_IS_ONECHAR_QUOTE;

  static const char symbol_chars[] =
      "$._ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  auto mark = [&](const char *chars, lex_class k) {
    for (const char *p = chars; *p; ++p) cls(*p) = k;
  };
  mark(symbol_chars, LEX_IS_SYMBOL_COMPONENT);
  for (int c = 128; c < 256; ++c) lex[c] = LEX_IS_SYMBOL_COMPONENT;
  mark(extra_symbol_chars, LEX_IS_SYMBOL_COMPONENT);
  mark(i386_comment_chars, LEX_IS_COMMENT_START);
  mark(line_comment_chars, LEX_IS_LINE_COMMENT_START);
  mark(line_separator_chars, LEX_IS_LINE_SEPARATOR);
  if (cls('/') == LEX_IS_OTHER) cls('/') = LEX_IS_TWOCHAR_COMMENT_1ST;
}

char *app_push(void) {
  app_save *saved = static_cast<app_save *>(xmalloc(sizeof *saved));
  saved->state = state;
  saved->old_state = old_state;
  saved->out_string_offset =
      out_string != nullptr ? (int)(out_string - out_buf) : -1;
  std::memcpy(saved->out_buf, out_buf, sizeof out_buf);
  saved->add_newlines = add_newlines;
  if (saved_input == nullptr) {
    saved->saved_input = nullptr;
  } else {
    saved->saved_input = static_cast<char *>(xmalloc(saved_input_len));
    std::memcpy(saved->saved_input, saved_input, saved_input_len);
  }
  saved->saved_input_len = saved_input_len;
  saved->quotechar = quotechar;
  saved->pending_char = pending_char;

  state = 0;
  saved_input = nullptr;
  saved_input_len = 0;
  add_newlines = 0;
  pending_char = -1;
  out_string = nullptr;
  return reinterpret_cast<char *>(saved);
}

void app_pop(char *arg) {
  app_save *saved = reinterpret_cast<app_save *>(arg);
  if (saved->saved_input == nullptr) {
    saved_input = nullptr;
    saved_input_len = 0;
  } else {
    yelm_assert(saved->saved_input_len <= sizeof input_buffer);
    std::memcpy(input_buffer, saved->saved_input, saved->saved_input_len);
    saved_input = input_buffer;
    saved_input_len = saved->saved_input_len;
    std::free(saved->saved_input);
  }
  state = saved->state;
  old_state = saved->old_state;
  std::memcpy(out_buf, saved->out_buf, sizeof out_buf);
  out_string =
      saved->out_string_offset >= 0 ? out_buf + saved->out_string_offset : nullptr;
  add_newlines = saved->add_newlines;
  quotechar = saved->quotechar;
  pending_char = saved->pending_char;
  std::free(saved);
}

// Emits TEXT (at most sizeof out_buf - 1 bytes) through state -1, returning to
// RETURN_STATE afterwards.
static void emit_string(const char *text, int return_state) {
  std::strcpy(out_buf, text);
  out_string = out_buf;
  old_state = return_state;
  state = -1;
}

size_t do_scrub_chars(size_t (*get)(char *, size_t), char *to, size_t tolen) {
  char *const tostart = to;
  char *const toend = to + tolen;
  const char *from;
  const char *fromend;
  int ch;
  bool last_from_pending = false;

  if (tolen == 0) return 0;

  if (saved_input != nullptr) {
    from = saved_input;
    fromend = from + saved_input_len;
  } else {
    size_t fromlen = (*get)(input_buffer, sizeof input_buffer);
    from = input_buffer;
    fromend = from + fromlen;
  }
  saved_input = nullptr;
  saved_input_len = 0;

  // Reads the next input character, refilling from GET when the block is
  // used up; EOF at the end of input.
  auto next = [&]() -> int {
    if (pending_char >= 0) {
      int c = pending_char;
      pending_char = -1;
      last_from_pending = true;
      return c;
    }
    last_from_pending = false;
    if (from >= fromend) {
      size_t fromlen = (*get)(input_buffer, sizeof input_buffer);
      from = input_buffer;
      fromend = from + fromlen;
      if (fromlen == 0) return EOF;
    }
    return (unsigned char)*from++;
  };
  // Gives back the character NEXT just returned.
  auto unget = [&](int c) {
    if (c == EOF) return;
    if (last_from_pending)
      pending_char = c;
    else
      --from;
  };

#define GET() next()
#define UNGET(c) unget(c)
#define PUT(c)                      \
  do {                              \
    *to++ = (char)(c);              \
    if (to >= toend) goto tofull;   \
  } while (0)

  for (;;) {
    if (state == -1) {
      ch = (unsigned char)*out_string++;
      if (*out_string == '\0') {
        state = old_state;
        old_state = 3;
        out_string = nullptr;
      }
      PUT(ch);
      continue;
    }

    ch = GET();

    switch (state) {
      case -2:  // block comment
        for (;;) {
          if (ch == EOF) {
            drob_warn("end of file in comment");
            state = 0;
            goto fromeof;
          }
          if (ch == '\n') {
            PUT('\n');
          } else if (ch == '*') {
            int c2 = GET();
            while (c2 == '*') c2 = GET();
            if (c2 == '/') {
              state = old_state;
              pending_char = ' ';
              break;
            }
            UNGET(c2);
          }
          ch = GET();
        }
        continue;

      case 4:  // the digits of a line marker
        if (ch == EOF) {
          state = 0;
          PUT('\n');
          goto fromeof;
        }
        if (ch >= '0' && ch <= '9') {
          PUT(ch);
          continue;
        }
        while (ch != EOF && lex[ch] == LEX_IS_WHITESPACE) ch = GET();
        if (ch == '"') {
          quotechar = '"';
          old_state = 3;
          state = 5;
          PUT(ch);
          continue;
        }
        while (ch != EOF && ch != '\n') ch = GET();
        state = 0;
        PUT('\n');
        if (ch == EOF) goto fromeof;
        continue;

      case 5:  // inside a string
        if (ch == EOF) {
        string_eof:
          drob_warn("end of file in string; '%c' inserted", quotechar);
          state = old_state;
          pending_char = '\n';
          PUT(quotechar);
          continue;
        }
        if (ch == quotechar) {
          state = old_state;
          PUT(ch);
          continue;
        }
        if (ch == '\\') {
          state = 6;
          PUT(ch);
          continue;
        }
        if (ch != '\n') {
          // Copy the plain run of the string in bulk.
          UNGET(ch);
          if (!last_from_pending) {
            const char *run = from;
            while (run < fromend && *run != quotechar && *run != '\\' &&
                   *run != '\n' && to + (run - from) < toend - 1)
              ++run;
            if (run > from) {
              std::memcpy(to, from, run - from);
              to += run - from;
              from = run;
              continue;
            }
          }
          ch = GET();
        }
        PUT(ch);
        continue;

      case 6:  // after a backslash inside a string
        if (ch == EOF) goto string_eof;
        state = 5;
        if (ch == '\n') {
          // The escaped newline becomes the escape "\n"; the line it ended
          // is owed to the output so that line numbers stay right.
          ++add_newlines;
          ch = 'n';
        }
        PUT(ch);
        continue;

      default:
        break;
    }

  recycle:
    if (ch == EOF) {
      if (state != 0) {
        drob_warn("end of file not at end of a line; newline inserted");
        state = 0;
        PUT('\n');
      }
      goto fromeof;
    }

    switch (lex[ch]) {
      case LEX_IS_WHITESPACE: {
        do ch = GET();
        while (ch != EOF && lex[ch] == LEX_IS_WHITESPACE);
        // White space up to the end of the input ends the line like the end
        // itself, so that the output does not depend on where a call stopped.
        if (ch == EOF) goto recycle;
        if (state == 0) {
          UNGET(ch);
          state = 1;
          PUT(' ');
          continue;
        }
        const int cls = lex[ch];
        if (cls == LEX_IS_COMMENT_START || is_comment_char(ch) || ch == '/' ||
            cls == LEX_IS_LINE_SEPARATOR ||
            (cls == LEX_IS_COLON && (state == 2 || state == 11)))
          goto recycle;
        switch (state) {
          case 1:
          case 3:
            goto recycle;
          case 2:
          case 11:
            UNGET(ch);
            state = 3;
            PUT(' ');
            continue;
          case 9:
          case 10:
            state = 10;
            goto recycle;
          default:
            drob_fatal("Case value %ld unexpected at line %d of file \"%s\"\n",
                       (long)state, __LINE__, __FILE__);
        }
      }

      case LEX_IS_NEWLINE:
        if (add_newlines > 0) {
          --add_newlines;
          UNGET(ch);
          PUT('\n');
          continue;
        }
        state = 0;
        PUT(ch);
        continue;

      case LEX_IS_LINE_SEPARATOR:
        state = 0;
        PUT(ch);
        continue;

      case LEX_IS_COLON:
        if (state == 9 || state == 10)
          state = 3;
        else if (state != 3)
          state = 1;
        PUT(ch);
        continue;

      case LEX_IS_STRINGQUOTE:
        if (state == 10) goto blank_first;
        old_state = (state == 9) ? 3 : state;
        quotechar = (char)ch;
        state = 5;
        PUT(ch);
        continue;

      case LEX_IS_ONECHAR_QUOTE: {
        if (state == 10) goto blank_first;
        int value = GET();
        if (value == EOF) {
          drob_warn("end of file after a one-character quote; \\0 inserted");
          value = 0;
        } else if (value == '\\') {
          int esc = GET();
          switch (esc) {
            case EOF:
              drob_warn("end of file in escape character");
              value = '\\';
              break;
            case 'b': value = 8; break;
            case 'f': value = 12; break;
            case 'n': value = 10; break;
            case 'r': value = 13; break;
            case 't': value = 9; break;
            default: value = esc; break;
          }
        }
        {
          int close = GET();
          if (close != '\'') UNGET(close);
        }
        if (value < 10) {
          PUT('0' + value);
          continue;
        }
        char digits[8];
        std::snprintf(digits, sizeof digits, "%d", value);
        emit_string(digits, state == 9 ? 3 : state);
        continue;
      }

      case LEX_IS_LINE_COMMENT_START:
      case LEX_IS_TWOCHAR_COMMENT_1ST:
        if (ch == '/') {
          int c2 = GET();
          if (c2 == '*') {
            old_state = 3;
            state = -2;
            continue;
          }
          UNGET(c2);
        }
        if (lex[ch] == LEX_IS_TWOCHAR_COMMENT_1ST) goto other;
        if (state == 0 || state == 1) {
          const bool at_start = state == 0;
          const int comment_char = ch;
          do ch = GET();
          while (ch != EOF && lex[ch] == LEX_IS_WHITESPACE);
          if (at_start && comment_char == '#' && ch >= '0' && ch <= '9') {
            UNGET(ch);
            emit_string(".linefile ", 4);
            PUT('\t');
            continue;
          }
          goto rest_of_line_comment;
        }
        if (is_comment_char(ch)) goto comment;
        goto other;

      case LEX_IS_COMMENT_START:
      comment:
        ch = GET();
      rest_of_line_comment:
        while (ch != EOF && ch != '\n') ch = GET();
        if (ch == EOF) {
          drob_warn("end of file in comment; newline inserted");
          state = 0;
          PUT('\n');
          goto fromeof;
        }
        goto recycle;

      case LEX_IS_SYMBOL_COMPONENT:
        if (state == 10) goto blank_first;
        if (state == 3) state = 9;
        // Copy the run of symbol and other characters that follows in this
        // block at once; its last character goes through the rule below.
        if (!last_from_pending) {
          const char *run = from;
          while (run < fromend &&
                 (lex[(unsigned char)*run] == LEX_IS_SYMBOL_COMPONENT ||
                  lex[(unsigned char)*run] == LEX_IS_OTHER) &&
                 (run + 1 - from) + 1 <= toend - to)
            ++run;
          if (run > from) {
            *to++ = (char)ch;
            std::memcpy(to, from, run - from - 1);
            to += run - from - 1;
            ch = (unsigned char)run[-1];
            from = run;
          }
        }
        goto other;

      default:
      other:
        if (state == 10) {
          state = 3;
          if (ch == '\\') {
            UNGET(ch);
            // The blank keeps a macro parameter apart from what precedes it.
            PUT(' ');
            // Read the backslash again in state 3.
            continue;
          }
        }
        if (state == 0)
          state = 11;
        else if (state == 1)
          state = 2;
        else if (state == 9) {
          if (lex[ch] != LEX_IS_SYMBOL_COMPONENT) state = 3;
        } else if (state == 3 && lex[ch] == LEX_IS_SYMBOL_COMPONENT)
          state = 9;
        PUT(ch);
        continue;
    }

  blank_first:
    // After white space that followed a symbol, a symbol, a quote or a
    // string keeps one blank before it; the character is read again.
    UNGET(ch);
    state = 3;
    PUT(' ');
  }

fromeof:
  // Input used up: nothing is saved.
  return to - tostart;

tofull:
  if (from < fromend) {
    saved_input = const_cast<char *>(from);
    saved_input_len = fromend - from;
  }
  return to - tostart;

#undef GET
#undef UNGET
#undef PUT
}
