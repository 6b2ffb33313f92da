// Decoding of Ada link names into the dotted notation of the source.  The
// encoding is lower-case unit and entity names joined by "__", with suffixes
// for overloading, nesting, tasks, protected types, stream and controlled
// operations and elaboration routines.  A name that is no such encoding is
// handed back between angle brackets, so the caller always gets text.
#include "demangle.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "quill/alloc.h"
#include "quill/chartab.h"

namespace {

// The prefix of a library-level subprogram.
constexpr char library_level_prefix[] = "_ada_";
constexpr std::size_t library_level_prefix_length = sizeof library_level_prefix - 1;

constexpr std::size_t initial_capacity = 32;

struct code_text {
  const char *code;
  const char *text;
};

// Searched in this order by prefix.
constexpr code_text operator_table[] = {
    {"Oabs", "abs"},  {"Oand", "and"},    {"Omod", "mod"},  {"Onot", "not"},  {"Oor", "or"},
    {"Orem", "rem"},  {"Oxor", "xor"},    {"Oeq", "="},     {"One", "/="},    {"Olt", "<"},
    {"Ole", "<="},    {"Ogt", ">"},       {"Oge", ">="},    {"Oadd", "+"},    {"Osubtract", "-"},
    {"Oconcat", "&"}, {"Omultiply", "*"}, {"Odivide", "/"}, {"Oexpon", "**"},
};

// Suffixes that follow "__", searched in this order by prefix.
constexpr code_text special_table[] = {
    {"_elabb", "'Elab_Body"},     {"_elabs", "'Elab_Spec"}, {"_size", "'Size"},
    {"_alignment", "'Alignment"}, {"_assign", ".\":=\""},
};

// The decoded text can outgrow the name (stream and special suffixes are
// longer than their codes), so the buffer grows on demand.
struct output_buffer {
  char *text = nullptr;
  std::size_t length = 0;
  std::size_t capacity = 0;

  void reserve_more(std::size_t n) {
    if (length + n + 1 <= capacity)
      return;
    std::size_t wanted = capacity ? capacity : initial_capacity;
    while (wanted < length + n + 1)
      wanted *= 2;
    text = static_cast<char *>(xrealloc(text, wanted));
    capacity = wanted;
  }
  void append(const char *s, std::size_t n) {
    reserve_more(n);
    std::memcpy(text + length, s, n);
    length += n;
  }
  void append(const char *s) { append(s, std::strlen(s)); }
  void append(char c) { append(&c, 1); }
  char *finish() {
    reserve_more(0);
    text[length] = '\0';
    char *result = text;
    text = nullptr;
    return result;
  }
  void release() {
    std::free(text);
    text = nullptr;
  }
};

bool starts_with(const char *s, const char *prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

const code_text *find_by_prefix(const code_text *begin, const code_text *end, const char *p) {
  for (const code_text *row = begin; row != end; ++row)
    if (starts_with(p, row->code))
      return row;
  return nullptr;
}

bool identifier_continues(const char *p) {
  return ISLOWER(p[0]) || ISDIGIT(p[0]) || (p[0] == '_' && (ISLOWER(p[1]) || ISDIGIT(p[1])));
}

// Body nesting: an 'X' and any 'n' and 'b' markers after it.
const char *skip_body_nesting(const char *p) {
  if (*p != 'X')
    return p;
  ++p;
  while (*p == 'n' || *p == 'b')
    ++p;
  return p;
}

char *not_an_encoding(const char *name) {
  if (name[0] == '<')
    return xstrdup(name);
  const std::size_t length = std::strlen(name);
  char *result = static_cast<char *>(xmalloc(length + 3));
  result[0] = '<';
  std::memcpy(result + 1, name, length);
  result[length + 1] = '>';
  result[length + 2] = '\0';
  return result;
}

// Decodes the name into `out`; false when the name is no encoding.
bool decode(const char *name, output_buffer &out) {
  const char *p = name;
  if (!ISLOWER(*p))
    return false;

  for (;;) {
    // One entity: an identifier or an operator.
    if (ISLOWER(*p)) {
      const char *start = p;
      do
        ++p;
      while (identifier_continues(p));
      out.append(start, static_cast<std::size_t>(p - start));
    } else if (*p == 'O') {
      const code_text *op = find_by_prefix(std::begin(operator_table), std::end(operator_table), p);
      if (!op)
        return false;
      out.append('"');
      out.append(op->text);
      out.append('"');
      p += std::strlen(op->code);
    } else {
      return false;
    }

    // Task bodies and task-qualified names.
    if (p[0] == 'T' && p[1] == 'K') {
      if (p[2] == 'B' && p[3] == '\0')
        return true;
      if (p[2] == '_' && p[3] == '_') {
        out.append('.');
        p += 4;
        continue;
      }
      return false;
    }

    // A trailing 'E' names an exception, a trailing 'S' an enumeration's
    // name table; neither is a subprogram.
    const bool last = p[0] != '\0' && p[1] == '\0';
    if (last && (p[0] == 'E' || p[0] == 'S'))
      return false;
    // Protected subprograms.
    if (last && (p[0] == 'P' || p[0] == 'N'))
      return true;

    p = skip_body_nesting(p);

    if (p[0] == 'S' && p[1] != '\0' && (p[2] == '_' || p[2] == '\0')) {
      // Stream operations.
      switch (p[1]) {
      case 'R':
        out.append("'Read");
        break;
      case 'W':
        out.append("'Write");
        break;
      case 'I':
        out.append("'Input");
        break;
      case 'O':
        out.append("'Output");
        break;
      default:
        return false;
      }
      p += 2;
    } else if (p[0] == 'D') {
      // Controlled-type operations.
      if (p[1] == 'F') {
        out.append(".Finalize");
        return true;
      }
      if (p[1] == 'A') {
        out.append(".Adjust");
        return true;
      }
      return false;
    }

    if (p[0] == '_') {
      if (p[1] == '_' && ISDIGIT(p[2])) {
        // Overloading number, possibly with '_'-separated groups.
        p += 2;
        while (ISDIGIT(*p) || (p[0] == '_' && ISDIGIT(p[1])))
          ++p;
        p = skip_body_nesting(p);
      } else if (p[1] == '_' && p[2] == '_' && p[3] != '_') {
        const code_text *special =
            find_by_prefix(std::begin(special_table), std::end(special_table), p + 2);
        if (!special)
          return false;
        out.append(special->text);
        return true;
      } else if (p[1] == '_') {
        out.append('.');
        p += 2;
        continue;
      } else if (p[1] == 'B' || p[1] == 'E') {
        // Entry body or barrier evaluation.
        p += 2;
        while (ISDIGIT(*p))
          ++p;
        return p[0] == 's' && p[1] == '\0';
      } else {
        return false;
      }
    }

    // Nested subprogram: a dot and a number.
    if (p[0] == '.' && ISDIGIT(p[1])) {
      p += 2;
      while (ISDIGIT(*p))
        ++p;
    }

    return *p == '\0';
  }
}

}  // namespace

char *ada_demangle(const char *mangled, int options) {
  (void)options;
  if (!mangled)
    mangled = "";
  if (std::strncmp(mangled, library_level_prefix, library_level_prefix_length) == 0)
    mangled += library_level_prefix_length;

  output_buffer out;
  if (decode(mangled, out))
    return out.finish();
  out.release();
  return not_an_encoding(mangled);
}
