// The dependency file of --MD: a make rule with the object as its target and
// every file the assembly read as a prerequisite.

#include <cstdio>
#include <cstring>
#include <string>

#include "as.h"
#include "output-rule.h"
#include "quill/alloc.h"
#include "quill/inputs.h"
#include "quill/paths.h"

namespace {

struct dependency {
  char *file;
  dependency *next;
};

const char *dep_file;
dependency *dep_chain;  // newest first
int column;

// NAME quoted for make: blanks, tabs and '#' get a backslash, backslashes
// before a blank, a tab or the end are doubled, '$' is doubled.
std::string quote_for_make(const char *name) {
  std::string out;
  for (const char *p = name; *p; ++p) {
    if (*p == '\\') {
      const char *q = p;
      while (*q == '\\') ++q;
      const bool doubled = *q == '\0' || *q == ' ' || *q == '\t';
      out.append((doubled ? 2 : 1) * (q - p), '\\');
      p = q - 1;
      continue;
    }
    if (*p == ' ' || *p == '\t' || *p == '#')
      out += '\\';
    else if (*p == '$')
      out += '$';
    out += *p;
  }
  return out;
}

void wrap_output(FILE *f, const std::string &quoted) {
  if (column != 0 && column + (int)quoted.size() >= 70) {
    std::fputs(" \\\n ", f);
    column = 0;
  } else if (column != 0) {
    std::putc(' ', f);
    ++column;
  }
  std::fputs(quoted.c_str(), f);
  column += (int)quoted.size();
}

}  // namespace

void start_dependencies(const char *name) { dep_file = name; }

void register_dependency(const char *name) {
  if (dep_file == nullptr) return;
  for (dependency *dep = dep_chain; dep != nullptr; dep = dep->next)
    if (filename_cmp(name, dep->file) == 0) return;
  dependency *dep = static_cast<dependency *>(xmalloc(sizeof *dep));
  dep->file = xstrdup(name);
  dep->next = dep_chain;
  dep_chain = dep;
}

void print_dependencies(void) {
  if (dep_file == nullptr) return;
  // Written by the rule for outputs.
  static output_file dep_output;
  if (is_input_file(dep_file)) drob_fatal("input file `%s' is also an output file", dep_file);
  FILE *f = output_fopen(&dep_output, dep_file, ".%.drob-XXXXXX");
  // A dependency file not written fails the run: a stale one left with
  // success would be trusted.
  if (f == nullptr) {
    drob_bad("can't open `%s' for writing: %s", dep_file, std::strerror(errno));
    return;
  }
  column = 0;
  // A newline cannot be written in a make rule at all.
  auto writable = [](const char *name) {
    if (std::strchr(name, '\n') == nullptr) return true;
    drob_warn("`%s' contains a newline: left out of `%s'", name, dep_file);
    return false;
  };
  if (writable(out_file_name)) {
    std::string target = quote_for_make(out_file_name);
    std::fputs(target.c_str(), f);
    column = (int)target.size();
  }
  std::putc(':', f);
  ++column;
  for (dependency *dep = dep_chain; dep != nullptr; dep = dep->next)
    if (writable(dep->file)) wrap_output(f, quote_for_make(dep->file));
  std::putc('\n', f);
  if (output_finish_text(&dep_output, f) != 0)
    drob_bad("can't close `%s'", dep_file);
  else
    output_file_add_beside(&dep_output, dep_file);
}
