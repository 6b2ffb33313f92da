// Reading MRI librarian scripts: a scanner over standard input and a
// line-oriented parser that runs each command as soon as its line is read.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pak-mri.h"
#include "pak.h"
#include "quill/alloc.h"

namespace {

enum class token_kind {
  end_of_input,
  newline,
  name,
  left_paren,
  right_paren,
  comma,
  ADDLIB,
  ADDMOD,
  CLEAR,
  CREATE,
  DELETE,
  DIRECTORY,
  END,
  EXTRACT,
  FULLDIR,
  HELP,
  LIST,
  OPEN,
  REPLACE,
  VERBOSE,
  SAVE,
};

struct keyword {
  const char *upper;
  token_kind kind;
};

const keyword keywords[] = {
    {"ADDLIB", token_kind::ADDLIB},   {"ADDMOD", token_kind::ADDMOD},
    {"CLEAR", token_kind::CLEAR},     {"CREATE", token_kind::CREATE},
    {"DELETE", token_kind::DELETE},   {"DIRECTORY", token_kind::DIRECTORY},
    {"END", token_kind::END},         {"EXTRACT", token_kind::EXTRACT},
    {"FULLDIR", token_kind::FULLDIR}, {"HELP", token_kind::HELP},
    {"LIST", token_kind::LIST},       {"OPEN", token_kind::OPEN},
    {"REPLACE", token_kind::REPLACE}, {"VERBOSE", token_kind::VERBOSE},
    {"SAVE", token_kind::SAVE},
};

struct token {
  token_kind kind = token_kind::end_of_input;
  std::string text;
  int line = 0;  // newlines read before the token began
};

// Newlines read so far, continued lines included.
int linenumber = 0;

bool is_name_char(int c) {
  return std::isalnum(c) != 0 || std::strchr("/\\$:.-_", c) != nullptr;
}

// A keyword in all upper or all lower case; anything else is a name.
token_kind classify_word(const std::string &word) {
  for (const keyword &k : keywords) {
    const std::size_t length = std::strlen(k.upper);
    if (word.size() != length) continue;
    bool upper = true;
    bool lower = true;
    for (std::size_t i = 0; i < length; ++i) {
      upper = upper && word[i] == k.upper[i];
      lower = lower && word[i] == std::tolower(static_cast<unsigned char>(k.upper[i]));
    }
    if (upper || lower) return k.kind;
  }
  return token_kind::name;
}

token next_token() {
  for (;;) {
    token t;
    t.line = linenumber;
    const int c = std::getchar();
    if (c == EOF) return t;
    if (c == '\n') {
      ++linenumber;
      t.kind = token_kind::newline;
      return t;
    }
    if (c == ' ') continue;
    if (c == '+') {
      const int following = std::getchar();
      if (following == '\n') {
        ++linenumber;
        continue;
      }
      if (following != EOF) std::ungetc(following, stdin);
      std::putchar(c);
      continue;
    }
    if (c == '*' || c == ';') {
      int rest = std::getchar();
      while (rest != EOF && rest != '\n') rest = std::getchar();
      if (rest == '\n') std::ungetc(rest, stdin);
      continue;
    }
    if (c == '(') {
      t.kind = token_kind::left_paren;
      return t;
    }
    if (c == ')') {
      t.kind = token_kind::right_paren;
      return t;
    }
    if (c == ',') {
      t.kind = token_kind::comma;
      return t;
    }
    if (is_name_char(c)) {
      t.text.push_back(static_cast<char>(c));
      int more = std::getchar();
      while (more != EOF && is_name_char(more)) {
        t.text.push_back(static_cast<char>(more));
        more = std::getchar();
      }
      if (more != EOF) std::ungetc(more, stdin);
      t.kind = classify_word(t.text);
      return t;
    }
    // Characters that belong to no token are echoed.
    std::putchar(c);
  }
}

// A list built front-first, so that it holds the names in reverse order.
class name_list {
 public:
  name_list() = default;
  name_list(const name_list &) = delete;
  name_list &operator=(const name_list &) = delete;
  ~name_list() {
    while (head_ != nullptr) {
      list *const next = head_->next;
      std::free(head_->name);
      delete head_;
      head_ = next;
    }
  }
  void push(const std::string &name) { head_ = new list{xstrdup(name.c_str()), head_}; }
  const list *get() const { return head_; }

 private:
  list *head_ = nullptr;
};

class parser {
 public:
  // Runs commands until END or the end of input.
  void run() {
    prompt();
    advance();
    while (current_.kind != token_kind::end_of_input) {
      if (!command_line()) return;
    }
  }

 private:
  void advance() { current_ = next_token(); }

  bool at_line_end() const {
    return current_.kind == token_kind::newline || current_.kind == token_kind::end_of_input;
  }

  // Reports the token in hand and skips the rest of its line.
  void syntax_error() {
    std::printf("Syntax error in archive script, line %d\n", current_.line + 1);
    while (!at_line_end()) advance();
  }

  // Names, each optionally after a comma.
  void names(name_list *out) {
    for (;;) {
      if (current_.kind == token_kind::comma) {
        advance();
        if (current_.kind != token_kind::name) return;
      }
      if (current_.kind != token_kind::name) return;
      out->push(current_.text);
      advance();
    }
  }

  // "(" names ")", when one follows; false on a list left open.
  bool module_list(name_list *out) {
    if (current_.kind != token_kind::left_paren) return true;
    advance();
    names(out);
    if (current_.kind != token_kind::right_paren) return false;
    advance();
    return true;
  }

  bool expect_name(std::string *name) {
    if (current_.kind != token_kind::name) return false;
    *name = current_.text;
    advance();
    return true;
  }

  // One command and its newline; false when the script ends.
  bool command_line() {
    const token_kind kind = current_.kind;
    bool ok = true;
    bool keep_going = true;
    std::string name;
    std::string output;
    name_list list_names;
    name_list modules;

    if (kind != token_kind::newline) advance();
    switch (kind) {
      case token_kind::newline:
        break;
      case token_kind::OPEN:
      case token_kind::CREATE:
        ok = expect_name(&name) && at_line_end();
        if (ok) pak_open(name.c_str(), kind == token_kind::CREATE);
        break;
      case token_kind::VERBOSE:
        ok = at_line_end();
        if (ok) verbose = !verbose;
        break;
      case token_kind::DIRECTORY:
        ok = expect_name(&name) && module_list(&modules);
        if (ok && current_.kind == token_kind::name) expect_name(&output);
        ok = ok && at_line_end();
        if (ok)
          pak_directory(name.c_str(), modules.get(), output.empty() ? nullptr : output.c_str());
        break;
      case token_kind::ADDLIB:
        ok = expect_name(&name) && module_list(&modules) && at_line_end();
        if (ok) pak_addlib(name.c_str(), modules.get());
        break;
      case token_kind::CLEAR:
        ok = at_line_end();
        if (ok) pak_clear();
        break;
      case token_kind::SAVE:
        ok = at_line_end();
        if (ok) pak_save();
        break;
      case token_kind::LIST:
        ok = at_line_end();
        if (ok) pak_list();
        break;
      case token_kind::END:
        ok = at_line_end();
        if (ok) {
          pak_end();
          keep_going = false;
        }
        break;
      case token_kind::ADDMOD:
      case token_kind::EXTRACT:
      case token_kind::REPLACE:
      case token_kind::DELETE:
        names(&list_names);
        ok = at_line_end();
        if (!ok) break;
        if (kind == token_kind::ADDMOD) pak_addmod(list_names.get());
        if (kind == token_kind::EXTRACT) pak_extract(list_names.get());
        if (kind == token_kind::REPLACE) pak_replace(list_names.get());
        if (kind == token_kind::DELETE) pak_delete(list_names.get());
        break;
      default:
        // A bare name, FULLDIR, HELP or punctuation begins no command.
        ok = false;
        break;
    }
    if (!ok) syntax_error();
    if (!keep_going) return false;
    if (current_.kind == token_kind::newline) advance_after_newline();
    return true;
  }

  void advance_after_newline() {
    prompt();
    advance();
  }

  token current_;
};

}  // namespace

int run_mri_script() {
  parser p;
  p.run();
  return pak_save_failed() ? 1 : 0;
}
