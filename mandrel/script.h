// The script language: the tokenizer, what scripts and script-like options
// define for one link (assignments, references, assertions, version nodes),
// expressions, and the readers for every road by which a script arrives.
#ifndef MANDREL_SCRIPT_H
#define MANDREL_SCRIPT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vadeda/vadeda.h"

namespace mandrel {

class Command_line;
class Symbol_table;
class Layout;
class Output_section;
class Output_segment;
class Input_file;
class Input_argument;
class Input_objects;
class Input_group;
class Dirsearch;
class Mapfile;
class Symbol;
class Task_token;
class Workqueue;
class Script_sections;

// One token; names, quoted strings and integers point into the text the
// lexer works on and are not NUL-terminated.
class Token {
 public:
  enum Classification {
    TOKEN_INVALID = 0, TOKEN_EOF = 1, TOKEN_STRING = 2, TOKEN_QUOTED_STRING = 3,
    TOKEN_OPERATOR = 4, TOKEN_INTEGER = 5
  };
  Token() = default;
  Token(Classification c, const char *value, size_t length, int opcode, int lineno, int charpos)
      : classification_(c), value_(value), value_length_(length), opcode_(opcode),
        lineno_(lineno), charpos_(charpos) {}

  Classification classification() const { return classification_; }
  bool is_invalid() const { return classification_ == TOKEN_INVALID; }
  bool is_eof() const { return classification_ == TOKEN_EOF; }
  const char *value() const { return value_; }
  size_t length() const { return value_length_; }
  int opcode() const { return opcode_; }
  int lineno() const { return lineno_; }
  int charpos() const { return charpos_; }
  uint64_t integer_value() const;

 private:
  Classification classification_ = TOKEN_INVALID;
  const char *value_ = nullptr;
  size_t value_length_ = 0;
  int opcode_ = 0;
  int lineno_ = 0;
  int charpos_ = 0;
};

class Lex {
 public:
  enum Mode { LINKER_SCRIPT = 0, EXPRESSION = 1, VERSION_SCRIPT = 2, DYNAMIC_LIST = 3 };

  Lex(const char *input_string, size_t input_length, int first_token)
      : input_string_(input_string), input_length_(input_length), current_(input_string),
        first_token_(first_token), linestart_(input_string) {}

  // Reads the whole of an open, locked input file.
  static void read_file(Input_file *input_file, std::string *contents);

  Mode mode() const { return mode_; }
  void set_mode(Mode mode) { mode_ = mode; }
  const Token *next_token();

 private:
  Token get_token(const char **pp);
  bool skip_c_comment(const char **pp);
  void skip_line_comment(const char **pp);
  Token gather_quoted_string(const char **pp);
  bool can_start_name(char c, char c2) const;
  int can_continue_name(const char *p) const;
  static bool can_start_hex(char c1, char c2, char c3);
  static int three_char_operator(char c1, char c2, char c3);
  static int two_char_operator(char c1, char c2);
  static int one_char_operator(char c1);
  Token make_token(Token::Classification c, const char *start, size_t len, int opcode) const;
  Token make_invalid_token(const char *p) const;
  Token make_eof_token(const char *p) const;

  const char *input_string_;
  size_t input_length_;
  const char *current_;
  Mode mode_ = LINKER_SCRIPT;
  int first_token_;
  Token token_;
  int lineno_ = 1;
  const char *linestart_;
};

struct Keyword_parsecode {
  const char *keyword;
  int parsecode;
};

class Keyword_to_parsecode {
 public:
  Keyword_to_parsecode(const Keyword_parsecode *keywords, int count)
      : keywords_(keywords), keyword_count_(count) {}
  int keyword_to_parsecode(const char *text, size_t length) const;

 private:
  const Keyword_parsecode *keywords_;
  int keyword_count_;
};

extern const Keyword_to_parsecode script_keywords;
extern const Keyword_to_parsecode version_script_keywords;
extern const Keyword_to_parsecode dynamic_list_keywords;

// An expression tree node; the node classes are in expression.cc.
class Expression {
 public:
  struct Expression_eval_info;
  Expression() = default;
  virtual ~Expression() = default;
  Expression(const Expression &) = delete;
  Expression &operator=(const Expression &) = delete;

  virtual void print(FILE *f) const = 0;
  virtual uint64_t value(const Expression_eval_info *info) = 0;

  uint64_t eval(const Symbol_table *symtab, const Layout *layout, bool check_assertions);
  uint64_t eval_with_dot(const Symbol_table *symtab, const Layout *layout, bool check_assertions,
                         uint64_t dot_value, Output_section *dot_section,
                         Output_section **result_section, uint64_t *result_alignment,
                         bool is_section_dot_assignment);
  uint64_t eval_maybe_dot(const Symbol_table *symtab, const Layout *layout,
                          bool check_assertions, bool is_dot_available, uint64_t dot_value,
                          Output_section *dot_section, Output_section **result_section,
                          uint64_t *result_alignment, vadeda::STT *type, vadeda::STV *vis,
                          unsigned char *nonvis, bool is_section_dot_assignment,
                          bool *is_valid_pointer);

  // How many nodes deep the tree is; the builders refuse trees deeper than
  // max_depth so that evaluation and printing cannot exhaust the stack.
  int depth() const { return depth_; }
  static constexpr int max_depth = 2000;

 protected:
  int depth_ = 1;
};

typedef std::unique_ptr<Expression> Expression_ptr;

// The builders the grammar calls; each takes ownership of its operands.
Expression_ptr script_exp_integer(uint64_t value);
Expression_ptr script_exp_string(const char *name, size_t length);
enum Script_unary_op { UNARY_MINUS, UNARY_LOGICAL_NOT, UNARY_BITWISE_NOT };
Expression_ptr script_exp_unary(Script_unary_op op, Expression_ptr arg);
// The binary operators in the order of their classes.
enum Script_binary_op {
  BINARY_MULT, BINARY_DIV, BINARY_MOD, BINARY_ADD, BINARY_SUB, BINARY_LSHIFT, BINARY_RSHIFT,
  BINARY_EQ, BINARY_NE, BINARY_LE, BINARY_GE, BINARY_LT, BINARY_GT, BINARY_BITWISE_AND,
  BINARY_BITWISE_XOR, BINARY_BITWISE_OR, BINARY_LOGICAL_AND, BINARY_LOGICAL_OR
};
Expression_ptr script_exp_binary(Script_binary_op op, Expression_ptr left, Expression_ptr right);
Expression_ptr script_exp_trinary_cond(Expression_ptr a, Expression_ptr b, Expression_ptr c);
Expression_ptr script_exp_function_max(Expression_ptr left, Expression_ptr right);
Expression_ptr script_exp_function_min(Expression_ptr left, Expression_ptr right);
Expression_ptr script_exp_function_absolute(Expression_ptr arg);
Expression_ptr script_exp_function_align(Expression_ptr value, Expression_ptr alignment);
Expression_ptr script_exp_function_assert(Expression_ptr arg, const char *message, size_t len);
enum Script_section_function { SECTION_ADDR, SECTION_LOADADDR, SECTION_ALIGNOF, SECTION_SIZEOF };
// position, when not empty, names the place for the error of a section
// without an address.
Expression_ptr script_exp_function_section(Script_section_function f, const char *name,
                                           size_t len, std::string position = std::string());
Expression_ptr script_exp_shared(Expression *e);
Expression_ptr script_exp_function_constant(const char *name, size_t len);
Expression_ptr script_exp_function_defined(const char *name, size_t len);
Expression_ptr script_exp_function_sizeof_headers();
// ALIGN(., maxpagesize) + (. & (maxpagesize - 1)); the second argument is not used.
Expression_ptr script_exp_function_data_segment_align(Expression_ptr maxpagesize,
                                                      Expression_ptr commonpagesize);
Expression_ptr script_exp_function_segment_start(const char *name, size_t len,
                                                 Expression_ptr dflt);

// One symbol assignment made outside SECTIONS.
class Symbol_assignment {
 public:
  Symbol_assignment(const char *name, size_t length, Expression_ptr val, bool is_defsym,
                    bool provide, bool hidden)
      : name_(name, length), val_(std::move(val)), is_defsym_(is_defsym), provide_(provide),
        hidden_(hidden) {}
  const std::string &name() const { return name_; }
  bool is_defsym() const { return is_defsym_; }
  bool provide() const { return provide_; }
  bool hidden() const { return hidden_; }
  Expression *value() const { return val_.get(); }
  void add_to_table(Symbol_table *symtab);
  void finalize(Symbol_table *symtab, const Layout *layout);
  void finalize_with_dot(Symbol_table *symtab, const Layout *layout, uint64_t dot_value,
                         Output_section *dot_section);
  void set_if_absolute(Symbol_table *symtab, const Layout *layout, bool is_dot_available,
                       uint64_t dot_value, Output_section *dot_section);
  void print(FILE *f) const;
  const Symbol *symbol() const { return sym_; }
  // Whether this is the first assignment to its symbol that the coming pass
  // of evaluation runs: that one takes the symbol back to the absolute 0 its
  // definition gave it, where every pass starts, so that "x += 4" adds 4
  // once however often the link evaluates it.
  void set_rewinds(bool rewinds) { rewinds_ = rewinds; }

 private:
  void finalize_maybe_dot(Symbol_table *symtab, const Layout *layout, bool is_dot_available,
                          uint64_t dot_value, Output_section *dot_section);
  void store_value(uint64_t value, Output_section *section);
  uint64_t raw_value() const;
  void set_raw_value(uint64_t value);
  void rewind();

  std::string name_;
  Expression_ptr val_;
  bool is_defsym_;
  bool provide_;
  bool hidden_;
  Symbol *sym_ = nullptr;
  bool rewinds_ = false;
};

class Script_assertion {
 public:
  Script_assertion(Expression_ptr check, const char *message, size_t length)
      : check_(std::move(check)), message_(message, length) {}
  void check(const Symbol_table *symtab, const Layout *layout);
  void check_with_dot(const Symbol_table *symtab, const Layout *layout, uint64_t dot_value,
                      Output_section *dot_section);
  void print(FILE *f) const;

 private:
  Expression_ptr check_;
  std::string message_;
};

// Version scripts and dynamic lists: nodes of patterns, and after
// finalize the lookup tables that the symbol table asks.
class Version_script_info {
 public:
  enum Language { LANGUAGE_C = 0, LANGUAGE_CXX = 1, LANGUAGE_JAVA = 2, LANGUAGE_COUNT = 3 };

  struct Version_expression {
    std::string pattern;
    Language language;
    bool exact_match;
    // Set by lookups, read by check_unmatched_names.
    mutable bool was_matched_by_symbol = false;
  };
  typedef std::vector<Version_expression> Version_expression_list;
  struct Version_tree {
    std::string tag;
    Version_expression_list global;
    Version_expression_list local;
    std::vector<std::string> dependencies;
  };

  Version_script_info() = default;
  Version_script_info(const Version_script_info &) = delete;
  Version_script_info &operator=(const Version_script_info &) = delete;

  bool empty() const { return version_trees_.empty(); }
  void finalize();
  bool is_finalized() const { return is_finalized_; }
  void clear();
  void add_version_tree(Version_tree tree);

  // Whether the script says anything about the symbol; the version's tag
  // and whether it stays global when it does.
  bool get_symbol_version(const char *symbol, std::string *version, bool *is_global) const;
  bool symbol_is_local(const char *symbol) const;
  std::vector<std::string> get_versions() const;
  std::vector<std::string> get_dependencies(const char *version) const;
  void check_unmatched_names(const Symbol_table *symtab) const;
  const std::vector<std::unique_ptr<Version_tree>> &version_trees() const { return version_trees_; }
  void print(FILE *f) const;

 private:
  struct Version_tree_match {
    const Version_tree *real;
    bool is_global;
    const Version_expression *expression;
    const Version_tree *ambiguous;
  };
  struct Glob {
    const Version_expression *expression;
    const Version_tree *version;
    bool is_global;
  };
  void build_expression_list_lookup(const Version_expression_list &list,
                                    const Version_tree *tree, bool is_global);

  std::vector<std::unique_ptr<Version_tree>> version_trees_;
  std::unique_ptr<std::unordered_map<std::string, Version_tree_match>> exact_[LANGUAGE_COUNT];
  std::vector<Glob> globs_;
  const Version_tree *default_version_ = nullptr;
  bool default_is_global_ = false;
  bool is_finalized_ = false;
};

class Script_options {
 public:
  Script_options();
  ~Script_options();
  Script_options(const Script_options &) = delete;
  Script_options &operator=(const Script_options &) = delete;

  void add_symbol_assignment(const char *name, size_t length, bool is_defsym,
                             Expression_ptr value, bool provide, bool hidden);
  void add_symbol_reference(const char *name, size_t length);
  bool is_pending_assignment(const char *name) const;
  bool is_referenced(const char *name) const {
    // Asked for every symbol of an archive's map: most links have no
    // references to make a string for.
    return !symbol_references_.empty() && symbol_references_.count(std::string(name)) != 0;
  }
  const std::unordered_set<std::string> &references() const { return symbol_references_; }
  void add_assertion(Expression_ptr check, const char *message, size_t length);
  // Parses one --defsym argument; false (after the parser's error) when it
  // does not parse.
  bool define_symbol(const char *definition);

  void add_symbols_to_table(Symbol_table *symtab);
  void finalize_symbols(Symbol_table *symtab, const Layout *layout);
  void print(FILE *f) const;

  const std::string &entry() const { return entry_; }
  Version_script_info *version_script_info() { return &version_script_info_; }
  const Version_script_info *version_script_info() const { return &version_script_info_; }
  const std::vector<std::unique_ptr<Symbol_assignment>> &symbol_assignments() const {
    return symbol_assignments_;
  }

  // The SECTIONS, PHDRS and MEMORY statements.
  Script_sections *script_sections() { return script_sections_.get(); }
  const Script_sections *script_sections() const { return script_sections_.get(); }
  bool saw_sections_clause() const;
  bool in_sections_clause() const;
  bool saw_phdrs_clause() const;
  // Gives the assignments outside SECTIONS what is known early, then lays
  // the sections out; the segment that holds the headers, or null.
  Output_segment *set_section_addresses(Symbol_table *symtab, Layout *layout);

 private:
  // Marks, for a pass that runs the assignments inside SECTIONS first or
  // last, the first assignment to each symbol.
  void mark_first_assignments(bool sections_first);

  std::vector<std::unique_ptr<Symbol_assignment>> symbol_assignments_;
  // Every assignment to a symbol, in script order, and whether it lies
  // inside SECTIONS.
  std::vector<std::pair<Symbol_assignment *, bool>> every_assignment_;
  std::unordered_set<std::string> symbol_definitions_;
  std::unordered_set<std::string> symbol_references_;
  std::vector<std::unique_ptr<Script_assertion>> assertions_;
  Version_script_info version_script_info_;
  std::string entry_;
  std::unique_ptr<Script_sections> script_sections_;
};

// The task under which single-threaded steps outside any task (reading
// scripts named by options, laying out under SECTIONS) hold file locks.
class Task;
Task *script_placeholder_task();

// Each reads one file named on the command line; false when it cannot.
bool read_commandline_script(const char *filename, Command_line *cmdline);
bool read_version_script(const char *filename, Command_line *cmdline);
bool read_dynamic_list(const char *filename, Command_line *cmdline, Script_options *script_options);

// Reads an input file that is neither an object nor an archive as a script;
// the files it names join the input pipeline where it stood.  *used_next_blocker
// is set when the last of them took over next_blocker.
bool read_input_script(Workqueue *workqueue, Symbol_table *symtab, Layout *layout,
                       Dirsearch *dirsearch, int dirindex, Input_objects *input_objects,
                       Mapfile *mapfile, Input_group *input_group,
                       const Input_argument *input_argument, Input_file *input_file,
                       Task_token *next_blocker, bool *used_next_blocker);

// For the tests and the fuzz targets: parses a text as a linker script, a
// version script or a dynamic list (by the lexer mode it starts in) into
// script_options, with messages naming filename.  The result is the
// parser's: 0 accepted, 1 a syntax error, 2 the parse stack exhausted.
int parse_script_text(const char *filename, const char *text, size_t length, Lex::Mode mode,
                      Script_options *script_options);

}  // namespace mandrel

#endif
