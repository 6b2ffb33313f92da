// The script grammar, hand-written, and the readers that run it: scripts
// named with options, scripts found among the inputs, INCLUDE, version
// scripts, dynamic lists and --defsym definitions.  The grammar's messages
// and limits are those of a table-driven parser with verbose errors: the
// expected tokens are listed in terminal order, at most four of them, and
// the parse stack holds 200 entries doubling up to 10000.
#include "mandrel/script.h"
#include "mandrel/script-sections.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <initializer_list>

#include "mandrel/dirsearch.h"
#include "mandrel/errors.h"
#include "mandrel/fileread.h"
#include "mandrel/incremental.h"
#include "mandrel/layout.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/readsyms.h"
#include "mandrel/script-parse.h"
#include "mandrel/symtab.h"
#include "mandrel/target-select.h"
#include "mandrel/workqueue.h"

namespace mandrel {

// Terminal names in the order in which messages list expected tokens.
struct Terminal_name {
  int code;
  const char *name;
};
static const Terminal_name terminal_names[] = {
    {PARSE_END, "$end"}, {PARSE_ERROR, "error"}, {PARSE_UNDEFINED, "$undefined"},
    {PLUSEQ, "PLUSEQ"}, {MINUSEQ, "MINUSEQ"}, {MULTEQ, "MULTEQ"}, {DIVEQ, "DIVEQ"}, {'=', "'='"},
    {LSHIFTEQ, "LSHIFTEQ"}, {RSHIFTEQ, "RSHIFTEQ"}, {ANDEQ, "ANDEQ"}, {OREQ, "OREQ"},
    {'?', "'?'"}, {':', "':'"}, {OROR, "OROR"}, {ANDAND, "ANDAND"}, {'|', "'|'"}, {'^', "'^'"},
    {'&', "'&'"}, {EQ, "EQ"}, {NE, "NE"}, {'<', "'<'"}, {'>', "'>'"}, {LE, "LE"}, {GE, "GE"},
    {LSHIFT, "LSHIFT"}, {RSHIFT, "RSHIFT"}, {'+', "'+'"}, {'-', "'-'"}, {'*', "'*'"},
    {'/', "'/'"}, {'%', "'%'"}, {UNARY, "UNARY"}, {STRING, "STRING"},
    {QUOTED_STRING, "QUOTED_STRING"}, {INTEGER, "INTEGER"}, {ABSOLUTE, "ABSOLUTE"},
    {ADDR, "ADDR"}, {ALIGN_K, "ALIGN_K"}, {ALIGNOF, "ALIGNOF"}, {ASSERT_K, "ASSERT_K"},
    {AS_NEEDED, "AS_NEEDED"}, {AT, "AT"}, {BIND, "BIND"}, {BLOCK, "BLOCK"}, {BYTE, "BYTE"},
    {CONSTANT, "CONSTANT"}, {CONSTRUCTORS, "CONSTRUCTORS"}, {COPY, "COPY"},
    {CREATE_OBJECT_SYMBOLS, "CREATE_OBJECT_SYMBOLS"}, {DATA_SEGMENT_ALIGN, "DATA_SEGMENT_ALIGN"},
    {DATA_SEGMENT_END, "DATA_SEGMENT_END"}, {DATA_SEGMENT_RELRO_END, "DATA_SEGMENT_RELRO_END"},
    {DEFINED, "DEFINED"}, {DSECT, "DSECT"}, {ENTRY, "ENTRY"}, {EXCLUDE_FILE, "EXCLUDE_FILE"},
    {EXTERN, "EXTERN"}, {FILL, "FILL"}, {FLOAT, "FLOAT"},
    {FORCE_COMMON_ALLOCATION, "FORCE_COMMON_ALLOCATION"}, {GLOBAL, "GLOBAL"}, {GROUP, "GROUP"},
    {HLL, "HLL"}, {INCLUDE, "INCLUDE"}, {INHIBIT_COMMON_ALLOCATION, "INHIBIT_COMMON_ALLOCATION"},
    {INFO, "INFO"}, {INPUT, "INPUT"}, {KEEP, "KEEP"}, {LEN, "LEN"}, {LENGTH, "LENGTH"},
    {LOADADDR, "LOADADDR"}, {LOCAL, "LOCAL"}, {LONG, "LONG"}, {MAP, "MAP"}, {MAX_K, "MAX_K"},
    {MEMORY, "MEMORY"}, {MIN_K, "MIN_K"}, {NEXT, "NEXT"}, {NOCROSSREFS, "NOCROSSREFS"},
    {NOFLOAT, "NOFLOAT"}, {NOLOAD, "NOLOAD"}, {ONLY_IF_RO, "ONLY_IF_RO"},
    {ONLY_IF_RW, "ONLY_IF_RW"}, {ORG, "ORG"}, {ORIGIN, "ORIGIN"}, {OUTPUT, "OUTPUT"},
    {OUTPUT_ARCH, "OUTPUT_ARCH"}, {OUTPUT_FORMAT, "OUTPUT_FORMAT"}, {OVERLAY, "OVERLAY"},
    {PHDRS, "PHDRS"}, {PROVIDE, "PROVIDE"}, {PROVIDE_HIDDEN, "PROVIDE_HIDDEN"}, {QUAD, "QUAD"},
    {SEARCH_DIR, "SEARCH_DIR"}, {SECTIONS, "SECTIONS"}, {SEGMENT_START, "SEGMENT_START"},
    {SHORT, "SHORT"}, {SIZEOF, "SIZEOF"}, {SIZEOF_HEADERS, "SIZEOF_HEADERS"},
    {SORT_BY_ALIGNMENT, "SORT_BY_ALIGNMENT"}, {SORT_BY_INIT_PRIORITY, "SORT_BY_INIT_PRIORITY"},
    {SORT_BY_NAME, "SORT_BY_NAME"}, {SPECIAL, "SPECIAL"}, {SQUAD, "SQUAD"},
    {STARTUP, "STARTUP"}, {SUBALIGN, "SUBALIGN"}, {SYSLIB, "SYSLIB"}, {TARGET_K, "TARGET_K"},
    {TRUNCATE, "TRUNCATE"}, {VERSIONK, "VERSIONK"}, {OPTION, "OPTION"},
    {PARSING_LINKER_SCRIPT, "PARSING_LINKER_SCRIPT"},
    {PARSING_VERSION_SCRIPT, "PARSING_VERSION_SCRIPT"}, {PARSING_DEFSYM, "PARSING_DEFSYM"},
    {PARSING_DYNAMIC_LIST, "PARSING_DYNAMIC_LIST"},
    {PARSING_SECTIONS_BLOCK, "PARSING_SECTIONS_BLOCK"},
    {PARSING_SECTION_COMMANDS, "PARSING_SECTION_COMMANDS"},
    {PARSING_MEMORY_DEF, "PARSING_MEMORY_DEF"}, {'(', "'('"}, {')', "')'"}, {'{', "'{'"},
    {'}', "'}'"}, {',', "','"}, {';', "';'"}, {'!', "'!'"}, {'o', "'o'"}, {'l', "'l'"},
    {'~', "'~'"},
};
static const int terminal_count = sizeof terminal_names / sizeof terminal_names[0];

static int terminal_rank(int code) {
  static int ranks[PARSE_CODE_LIMIT];
  static bool ready = false;
  if (!ready) {
    for (int &r : ranks) r = -1;
    for (int i = 0; i < terminal_count; ++i) ranks[terminal_names[i].code] = i;
    ready = true;
  }
  if (code < 0 || code >= PARSE_CODE_LIMIT || ranks[code] < 0) return ranks[PARSE_UNDEFINED];
  return ranks[code];
}

static const char *terminal_name(int code) { return terminal_names[terminal_rank(code)].name; }

namespace {

// The stack of scripts being read, by device and inode, so that a script
// that includes or names itself is an error at the naming line, not an
// endless recursion; and a bound on the nesting however it comes about.
struct Open_script {
  dev_t dev;
  ino_t ino;
};
constexpr size_t max_script_nesting = 64;
std::vector<Open_script> open_scripts;

// The placeholder task under which the option readers hold the file lock:
// they run on the driver's path before any task exists.
class Script_read_task : public Task {
 public:
  Task_token *is_runnable() override { return nullptr; }
  void locks(Task_locker *) override {}
  void run(Workqueue *) override {}
  std::string get_name() const override { return "read script"; }
};
Script_read_task placeholder_task;

// The ancestry of inputs that scripts among the inputs add: each knows the
// scripts that led to it, so that a script naming itself is caught.
struct Script_input_origin {
  std::vector<Open_script> scripts;
};

// Input lists made by scripts found among the inputs; the read-symbols
// tasks point into them until the link ends.
std::vector<std::unique_ptr<Input_arguments>> script_input_lists;
std::vector<std::pair<const Input_argument *, Script_input_origin>> script_input_origins;

struct Parse_stop {
  int result;
};

struct Parser_string {
  const char *value;
  size_t length;
};

}  // namespace

class Parser_closure {
 public:
  Parser_closure(const char *filename, const Position_dependent_options &posdep_options,
                 bool parsing_defsym, bool in_group, bool is_in_sysroot,
                 bool skip_on_incompatible_target, Command_line *command_line,
                 Script_options *script_options, Lex *lex)
      : filename_(filename), posdep_options_(posdep_options), parsing_defsym_(parsing_defsym),
        in_group_(in_group), is_in_sysroot_(is_in_sysroot),
        skip_on_incompatible_target_(skip_on_incompatible_target), command_line_(command_line),
        script_options_(script_options), lex_(lex) {
    lex_mode_stack_.push_back(lex->mode());
    language_stack_.push_back(Version_script_info::LANGUAGE_C);
  }

  const std::string &filename() const { return filename_; }
  Position_dependent_options *position_dependent_options() { return &posdep_options_; }
  bool parsing_defsym() const { return parsing_defsym_; }
  bool in_group() const { return in_group_; }
  bool is_in_sysroot() const { return is_in_sysroot_; }
  bool skip_on_incompatible_target() const { return skip_on_incompatible_target_; }
  void clear_skip_on_incompatible_target() { skip_on_incompatible_target_ = false; }
  bool found_incompatible_target() const { return found_incompatible_target_; }
  void set_found_incompatible_target() { found_incompatible_target_ = true; }
  Command_line *command_line() const { return command_line_; }
  Script_options *script_options() const { return script_options_; }
  Version_script_info *version_script() const { return script_options_->version_script_info(); }
  int lineno() const { return lineno_; }
  int charpos() const { return charpos_; }
  Lex *lex() const { return lex_; }
  void set_position(int lineno, int charpos) {
    lineno_ = lineno;
    charpos_ = charpos;
    if (script_file_name_ == nullptr)
      script_file_name_ = script_options_->script_sections()->intern_file_name(filename_);
    script_options_->script_sections()->set_position(script_file_name_, lineno, charpos);
  }
  Script_sections *script_sections() const { return script_options_->script_sections(); }

  void push_lex_mode(Lex::Mode mode) {
    lex_mode_stack_.push_back(lex_->mode());
    lex_->set_mode(mode);
  }
  void pop_lex_mode() {
    mandrel_assert(lex_mode_stack_.size() > 1);
    lex_->set_mode(lex_mode_stack_.back());
    lex_mode_stack_.pop_back();
  }
  Lex::Mode lex_mode() const { return lex_mode_stack_.back(); }

  Version_script_info::Language get_current_language() const { return language_stack_.back(); }
  void push_language(Version_script_info::Language l) { language_stack_.push_back(l); }
  void pop_language() {
    mandrel_assert(language_stack_.size() > 1);
    language_stack_.pop_back();
  }

  // The input list files are added to: the command line's own for a script
  // named with -T, so that they stand at the option's place; otherwise the
  // script's own list, made on first use.
  Input_arguments *inputs() {
    if (command_line_ != nullptr) return &command_line_->inputs();
    if (!inputs_) inputs_.reset(new Input_arguments);
    return inputs_.get();
  }
  bool saw_inputs() const { return inputs_ && !inputs_->empty(); }
  std::unique_ptr<Input_arguments> take_inputs() { return std::move(inputs_); }
  // Where each input the script added was named, for the self-naming check.
  std::vector<std::pair<int, int>> &input_positions() { return input_positions_; }

  void error(const char *format, ...) __attribute__((format(printf, 2, 3)));

 private:
  std::string filename_;
  Position_dependent_options posdep_options_;
  bool parsing_defsym_;
  bool in_group_;
  bool is_in_sysroot_;
  bool skip_on_incompatible_target_;
  bool found_incompatible_target_ = false;
  Command_line *command_line_;
  Script_options *script_options_;
  Lex *lex_;
  int lineno_ = 0;
  int charpos_ = 0;
  const char *script_file_name_ = nullptr;
  std::vector<Lex::Mode> lex_mode_stack_;
  std::vector<Version_script_info::Language> language_stack_;
  std::unique_ptr<Input_arguments> inputs_;
  std::vector<std::pair<int, int>> input_positions_;
};

// An error at the closure's position: "file:line:column: message".
void Parser_closure::error(const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  mandrel_error("%s:%d:%d: %s", filename_.c_str(), lineno_, charpos_, buf);
}

static bool read_script_file(const char *filename, Command_line *cmdline,
                             Script_options *script_options, int first_token, Lex::Mode mode,
                             Parser_closure *including);

namespace {

// The parser proper: recursive descent over the grammar, with the
// lookahead read only where a table-driven parser would read it, because
// the lexer's mode switches depend on that.
class Parser {
 public:
  explicit Parser(Parser_closure *closure) : closure_(closure) {}
  int parse();

 private:
  static constexpr int initial_stack = 200;
  static constexpr int max_stack = 10000;

  int peek();
  void consume() { have_lookahead_ = false; }
  Parser_string take_string();
  void expect(int code);
  [[noreturn]] void fail(std::initializer_list<int> expected);
  [[noreturn]] void fail_any() { fail({}); }
  void push_depth(int n = 1);
  void pop_depth(int n = 1) { depth_ -= n; }
  bool is_string(int code) const { return code == STRING || code == QUOTED_STRING; }
  Parser_string expect_string();
  // '(' string ')', the argument of the one-name commands.
  Parser_string paren_string() {
    expect('(');
    Parser_string s = expect_string();
    expect(')');
    return s;
  }
  void opt_comma() {
    if (peek() == ',') consume();
  }

  void linker_script(int end_code);
  bool file_cmd();
  void extern_name_list();
  void input_list();
  void sections_block(int end_code);
  void output_section(Parser_string name);
  void section_cmds(int end_code);
  void input_section_spec(bool keep);
  void wildcard_sections(Input_section_spec *spec);
  Wildcard_section wildcard_section(int nesting);
  void set_section_region(Parser_string name, bool is_vma);
  Parser_string wildcard_name();
  void memory_defs(int end_code);
  void phdrs_defs();
  void assignment_rest(Parser_string name);
  void provide_assignment(bool hidden);
  void end_of_assignment();
  void assert_statement();
  void include_statement(int first_token);
  void version_script();
  void vers_node_body(Version_script_info::Version_tree *tree);
  bool vers_defns(Version_script_info::Version_expression_list *list, bool in_extern);
  void dynamic_list();
  void defsym();

  Expression_ptr parse_exp();
  Expression_ptr exp(int min_prec);
  Expression_ptr exp_continue(Expression_ptr left, int min_prec);
  Expression_ptr unary();
  Expression_ptr primary();
  Expression_ptr checked(Expression_ptr e);
  Expression_ptr paren_exp();

  Parser_closure *closure_;
  bool have_lookahead_ = false;
  int lookahead_ = 0;
  Parser_string lookahead_string_{nullptr, 0};
  uint64_t lookahead_integer_ = 0;
  int depth_ = 0;
  int stack_size_ = initial_stack;
};

int Parser::peek() {
  if (have_lookahead_) return lookahead_;
  have_lookahead_ = true;
  Lex *lex = closure_->lex();
  const Token *token = lex->next_token();
  closure_->set_position(token->lineno(), token->charpos());
  lookahead_string_ = {nullptr, 0};
  switch (token->classification()) {
    case Token::TOKEN_INVALID:
      closure_->error("invalid character");
      lookahead_ = PARSE_END;
      break;
    case Token::TOKEN_EOF:
      lookahead_ = PARSE_END;
      break;
    case Token::TOKEN_STRING: {
      int code = 0;
      switch (closure_->lex_mode()) {
        case Lex::LINKER_SCRIPT:
          code = script_keywords.keyword_to_parsecode(token->value(), token->length());
          break;
        case Lex::VERSION_SCRIPT:
          code = version_script_keywords.keyword_to_parsecode(token->value(), token->length());
          break;
        case Lex::DYNAMIC_LIST:
          code = dynamic_list_keywords.keyword_to_parsecode(token->value(), token->length());
          break;
        case Lex::EXPRESSION:
          break;
      }
      if (code != 0) {
        lookahead_ = code;
      } else {
        lookahead_ = STRING;
        lookahead_string_ = {token->value(), token->length()};
      }
      break;
    }
    case Token::TOKEN_QUOTED_STRING:
      lookahead_ = QUOTED_STRING;
      lookahead_string_ = {token->value(), token->length()};
      break;
    case Token::TOKEN_OPERATOR:
      lookahead_ = token->opcode();
      break;
    case Token::TOKEN_INTEGER:
      lookahead_ = INTEGER;
      lookahead_integer_ = token->integer_value();
      break;
  }
  return lookahead_;
}

Parser_string Parser::take_string() {
  Parser_string s = lookahead_string_;
  consume();
  return s;
}

void Parser::expect(int code) {
  if (peek() != code) fail({code});
  consume();
}

Parser_string Parser::expect_string() {
  if (!is_string(peek())) fail({STRING, QUOTED_STRING});
  return take_string();
}

void Parser::fail(std::initializer_list<int> expected) {
  std::vector<int> list(expected);
  std::sort(list.begin(), list.end(),
            [](int a, int b) { return terminal_rank(a) < terminal_rank(b); });
  list.erase(std::unique(list.begin(), list.end()), list.end());
  std::string message = "syntax error, unexpected ";
  message += terminal_name(peek());
  if (!list.empty() && list.size() <= 4) {
    for (size_t i = 0; i < list.size(); ++i) {
      message += i == 0 ? ", expecting " : " or ";
      message += terminal_name(list[i]);
    }
  }
  closure_->error("%s", message.c_str());
  throw Parse_stop{1};
}

// The parse stack as a table-driven parser would grow it: each nesting level
// holds an entry; beyond the largest stack the parse ends.
void Parser::push_depth(int n) {
  depth_ += n;
  while (depth_ >= stack_size_) {
    if (stack_size_ >= max_stack) {
      closure_->error("memory exhausted");
      throw Parse_stop{2};
    }
    stack_size_ = std::min(stack_size_ * 2, max_stack);
  }
}

// --- Actions ----------------------------------------------------------------

void script_parse_option(Parser_closure *closure, const char *option, size_t length) {
  if (closure->command_line() == nullptr) {
    mandrel_warning("%s:%d:%d: ignoring command OPTION; OPTION is only valid for scripts "
                    "specified via -T/--script",
                    closure->filename().c_str(), closure->lineno(), closure->charpos());
  } else {
    // The text becomes one command-line argument, kept for the link's life
    // because options may point into it.
    static std::vector<std::unique_ptr<std::string>> option_texts;
    option_texts.emplace_back(new std::string(option, length));
    const char *argv[1] = {option_texts.back()->c_str()};
    bool no_more_options = false;
    closure->command_line()->process_one_option(1, argv, 0, &no_more_options);
  }
  closure->clear_skip_on_incompatible_target();
}

void script_set_entry(Parser_closure *closure, const char *name, size_t length) {
  const std::string option = "--entry=" + std::string(name, length);
  script_parse_option(closure, option.data(), option.size());
}

void script_add_file(Parser_closure *closure, const char *name, size_t length) {
  std::string file(name, length);
  std::string extra_search_path;
  if (!file.empty() && file[0] == '/') {
    // An empty sysroot is no sysroot.
    const char *sysroot = parameters->options_valid() ? parameters->options().sysroot() : "";
    if (closure->is_in_sysroot() && sysroot != nullptr && sysroot[0] != '\0')
      file = std::string(sysroot) + file;
    extra_search_path = ".";
  } else {
    const std::string &script = closure->filename();
    const size_t slash = script.rfind('/');
    extra_search_path = slash == std::string::npos ? "." : script.substr(0, slash + 1);
  }
  Input_file_argument arg(file.c_str(), Input_file_argument::INPUT_FILE_TYPE_FILE,
                          extra_search_path.c_str(), false,
                          *closure->position_dependent_options());
  closure->inputs()->add_file(arg);
  closure->input_positions().push_back({closure->lineno(), closure->charpos()});
}

void script_add_library(Parser_closure *closure, const char *name, size_t length) {
  if (length == 0 || name[0] != 'l') closure->error("library name must be prefixed with -l");
  const std::string lib = length == 0 ? std::string() : std::string(name + 1, length - 1);
  Input_file_argument arg(lib.c_str(), Input_file_argument::INPUT_FILE_TYPE_LIBRARY, "", false,
                          *closure->position_dependent_options());
  closure->inputs()->add_file(arg);
  closure->input_positions().push_back({closure->lineno(), closure->charpos()});
}

void script_start_group(Parser_closure *closure) {
  if (closure->in_group()) return;
  closure->inputs()->start_group();
}

void script_end_group(Parser_closure *closure) {
  if (closure->in_group()) return;
  closure->inputs()->end_group();
}

void script_set_target(Parser_closure *closure, const char *name, size_t length) {
  const std::string target(name, length);
  closure->position_dependent_options()->set_format_enum(
      General_options::string_to_object_format(target.c_str()));
}

void script_add_search_dir(Parser_closure *closure, const char *name, size_t length) {
  if (closure->command_line() == nullptr) {
    mandrel_warning("%s:%d:%d: ignoring SEARCH_DIR; SEARCH_DIR is only valid for scripts "
                    "specified via -T/--script",
                    closure->filename().c_str(), closure->lineno(), closure->charpos());
  } else if (!closure->command_line()->options().nostdlib()) {
    const std::string option = "-L" + std::string(name, length);
    script_parse_option(closure, option.data(), option.size());
  }
}

bool script_check_output_format(Parser_closure *closure, const char *name, size_t length) {
  const std::string format(name, length);
  const Target *target = select_target_by_zel_name(format.c_str());
  if ((target != nullptr && parameters->is_compatible_target(target)) ||
      !closure->skip_on_incompatible_target())
    return true;
  closure->set_found_incompatible_target();
  return false;
}

void script_set_symbol(Parser_closure *closure, Parser_string name, Expression_ptr value,
                       bool provide, bool hidden) {
  closure->script_options()->add_symbol_assignment(name.value, name.length,
                                                   closure->parsing_defsym(), std::move(value),
                                                   provide, hidden);
  closure->clear_skip_on_incompatible_target();
}

void script_include_directive(Parser_closure *closure, int first_token, const char *name,
                              size_t length) {
  const std::string file(name, length);
  if (closure->command_line() == nullptr) {
    // Without the command line there is no search path to read it with.
    closure->error("INCLUDE of %s is only valid in scripts specified via -T/--script",
                   file.c_str());
    return;
  }
  read_script_file(file.c_str(), closure->command_line(),
                   &closure->command_line()->script_options(), first_token, Lex::LINKER_SCRIPT,
                   closure);
}

// --- Grammar ----------------------------------------------------------------

static bool is_assignment_operator(int code) {
  switch (code) {
    case '=': case PLUSEQ: case MINUSEQ: case MULTEQ: case DIVEQ: case LSHIFTEQ: case RSHIFTEQ:
    case ANDEQ: case OREQ:
      return true;
    default:
      return false;
  }
}

int Parser::parse() {
  try {
    const int first = peek();
    consume();
    switch (first) {
      case PARSING_LINKER_SCRIPT:
        linker_script(PARSE_END);
        break;
      case PARSING_SECTIONS_BLOCK:
        sections_block(PARSE_END);
        break;
      case PARSING_SECTION_COMMANDS:
        section_cmds(PARSE_END);
        break;
      case PARSING_MEMORY_DEF:
        memory_defs(PARSE_END);
        break;
      case PARSING_VERSION_SCRIPT:
        version_script();
        break;
      case PARSING_DYNAMIC_LIST:
        dynamic_list();
        break;
      case PARSING_DEFSYM:
        defsym();
        break;
      default:
        mandrel_unreachable();
    }
    if (peek() != PARSE_END) fail({PARSE_END});
    return 0;
  } catch (const Parse_stop &stop) {
    return stop.result;
  }
}

void Parser::linker_script(int end_code) {
  while (peek() != end_code) {
    if (!file_cmd()) throw Parse_stop{1};
  }
}

void Parser::assert_statement() {
  expect('(');
  Expression_ptr check = parse_exp();
  expect(',');
  Parser_string message = expect_string();
  expect(')');
  closure_->script_options()->add_assertion(std::move(check), message.value, message.length);
  closure_->clear_skip_on_incompatible_target();
}

void Parser::include_statement(int first_token) {
  Parser_string name = expect_string();
  script_include_directive(closure_, first_token, name.value, name.length);
}

// A false result stops the parse (an OUTPUT_FORMAT for another target).
bool Parser::file_cmd() {
  const int code = peek();
  switch (code) {
    case EXTERN:
      consume();
      expect('(');
      extern_name_list();
      return true;
    case FORCE_COMMON_ALLOCATION:
    case INHIBIT_COMMON_ALLOCATION: {
      consume();
      const char *opt = code == FORCE_COMMON_ALLOCATION ? "--define-common" : "--no-define-common";
      script_parse_option(closure_, opt, std::strlen(opt));
      return true;
    }
    case GROUP:
      consume();
      script_start_group(closure_);
      expect('(');
      input_list();
      expect(')');
      script_end_group(closure_);
      return true;
    case INPUT:
      consume();
      expect('(');
      input_list();
      expect(')');
      return true;
    case MEMORY:
      consume();
      expect('{');
      memory_defs('}');
      expect('}');
      return true;
    case OPTION: {
      consume();
      Parser_string s = paren_string();
      script_parse_option(closure_, s.value, s.length);
      return true;
    }
    case OUTPUT_FORMAT: {
      consume();
      expect('(');
      Parser_string s = expect_string();
      if (peek() == ',') {
        consume();
        expect_string();
        expect(',');
        expect_string();
      } else if (peek() != ')') {
        fail({')', ','});
      }
      expect(')');
      return script_check_output_format(closure_, s.value, s.length);
    }
    case PHDRS:
      consume();
      expect('{');
      phdrs_defs();
      expect('}');
      return true;
    case SEARCH_DIR: {
      consume();
      Parser_string s = paren_string();
      script_add_search_dir(closure_, s.value, s.length);
      return true;
    }
    case SECTIONS:
      consume();
      expect('{');
      closure_->script_sections()->start_sections();
      closure_->clear_skip_on_incompatible_target();
      sections_block('}');
      expect('}');
      closure_->script_sections()->finish_sections();
      return true;
    case TARGET_K: {
      consume();
      Parser_string s = paren_string();
      script_set_target(closure_, s.value, s.length);
      return true;
    }
    case VERSIONK:
      consume();
      expect('{');
      if (closure_->version_script()->is_finalized())
        closure_->error("invalid use of VERSION in input file");
      closure_->push_lex_mode(Lex::VERSION_SCRIPT);
      version_script();
      if (peek() != '}') fail({STRING, QUOTED_STRING, '{', '}'});
      closure_->pop_lex_mode();
      consume();
      return true;
    case ENTRY: {
      consume();
      Parser_string s = paren_string();
      script_set_entry(closure_, s.value, s.length);
      return true;
    }
    case ASSERT_K:
      consume();
      assert_statement();
      return true;
    case INCLUDE:
      consume();
      include_statement(PARSING_LINKER_SCRIPT);
      return true;
    case OUTPUT_ARCH:
      consume();
      paren_string();
      return true;
    case ';':
      consume();
      return true;
    case PROVIDE:
    case PROVIDE_HIDDEN:
      consume();
      provide_assignment(code == PROVIDE_HIDDEN);
      end_of_assignment();
      return true;
    case STRING:
    case QUOTED_STRING:
      assignment_rest(take_string());
      end_of_assignment();
      return true;
    default:
      fail_any();
  }
}

void Parser::end_of_assignment() {
  if (peek() != ';' && peek() != ',') fail({',', ';'});
  consume();
}

void Parser::extern_name_list() {
  closure_->push_lex_mode(Lex::EXPRESSION);
  Parser_string s = expect_string();
  closure_->script_options()->add_symbol_reference(s.value, s.length);
  while (true) {
    int code = peek();
    if (code == ',') {
      consume();
      code = peek();
      if (!is_string(code)) fail({STRING, QUOTED_STRING});
    }
    if (is_string(code)) {
      s = take_string();
      closure_->script_options()->add_symbol_reference(s.value, s.length);
      continue;
    }
    if (code != ')') fail({STRING, QUOTED_STRING, ')', ','});
    break;
  }
  closure_->pop_lex_mode();
  consume();
}

void Parser::input_list() {
  bool first = true;
  while (true) {
    int code = peek();
    if (!first) {
      if (code == ')') return;
      if (code == ',') {
        consume();
        code = peek();
      }
    }
    if (is_string(code)) {
      Parser_string s = take_string();
      script_add_file(closure_, s.value, s.length);
    } else if (code == '-') {
      consume();
      if (peek() != STRING) fail({STRING});
      Parser_string s = take_string();
      script_add_library(closure_, s.value, s.length);
    } else if (code == AS_NEEDED) {
      consume();
      closure_->position_dependent_options()->set_as_needed(true);
      expect('(');
      push_depth();
      input_list();
      pop_depth();
      expect(')');
      closure_->position_dependent_options()->set_as_needed(false);
    } else if (first) {
      fail({STRING, QUOTED_STRING, AS_NEEDED, '-'});
    } else {
      fail({STRING, QUOTED_STRING, AS_NEEDED, '-', ')', ','});
    }
    first = false;
  }
}

void Parser::assignment_rest(Parser_string name) {
  int code = peek();
  Script_binary_op op;
  switch (code) {
    case '=':
      consume();
      script_set_symbol(closure_, name, parse_exp(), false, false);
      return;
    case PLUSEQ: op = BINARY_ADD; break;
    case MINUSEQ: op = BINARY_SUB; break;
    case MULTEQ: op = BINARY_MULT; break;
    case DIVEQ: op = BINARY_DIV; break;
    case LSHIFTEQ: op = BINARY_LSHIFT; break;
    case RSHIFTEQ: op = BINARY_RSHIFT; break;
    case ANDEQ: op = BINARY_BITWISE_AND; break;
    case OREQ: op = BINARY_BITWISE_OR; break;
    default:
      fail_any();
  }
  consume();
  Expression_ptr value = parse_exp();
  Expression_ptr sum =
      checked(script_exp_binary(op, script_exp_string(name.value, name.length), std::move(value)));
  script_set_symbol(closure_, name, std::move(sum), false, false);
}

void Parser::provide_assignment(bool hidden) {
  expect('(');
  Parser_string name = expect_string();
  expect('=');
  Expression_ptr value = parse_exp();
  expect(')');
  script_set_symbol(closure_, name, std::move(value), true, hidden);
}

void Parser::sections_block(int end_code) {
  while (true) {
    const int code = peek();
    if (code == end_code) return;
    switch (code) {
      case ENTRY: {
        consume();
        Parser_string s = paren_string();
        script_set_entry(closure_, s.value, s.length);
        break;
      }
      case PROVIDE:
      case PROVIDE_HIDDEN:
        consume();
        provide_assignment(code == PROVIDE_HIDDEN);
        end_of_assignment();
        break;
      case ASSERT_K:
        consume();
        assert_statement();
        break;
      case INCLUDE:
        consume();
        include_statement(PARSING_SECTIONS_BLOCK);
        break;
      case STRING:
      case QUOTED_STRING: {
        Parser_string name = take_string();
        const int next = peek();
        if (is_assignment_operator(next)) {
          assignment_rest(name);
          end_of_assignment();
        } else {
          output_section(name);
        }
        break;
      }
      default:
        fail_any();
    }
  }
}

void Parser::output_section(Parser_string name) {
  // The token after the name was read in the enclosing mode; the header is
  // read in expression mode.
  closure_->push_lex_mode(Lex::EXPRESSION);
  Expression_ptr address;
  Script_section_type type = SCRIPT_SECTION_TYPE_NONE;
  int code = peek();
  auto section_type = [this, &type]() {
    const int t = peek();
    switch (t) {
      case NOLOAD:
        type = SCRIPT_SECTION_TYPE_NOLOAD;
        break;
      case DSECT:
        closure_->error("DSECT section type is unsupported");
        type = SCRIPT_SECTION_TYPE_DSECT;
        break;
      case COPY:
        closure_->error("COPY section type is unsupported");
        type = SCRIPT_SECTION_TYPE_COPY;
        break;
      case INFO:
        closure_->error("INFO section type is unsupported");
        type = SCRIPT_SECTION_TYPE_INFO;
        break;
      case OVERLAY:
        closure_->error("OVERLAY section type is unsupported");
        type = SCRIPT_SECTION_TYPE_OVERLAY;
        break;
      default:
        fail({COPY, DSECT, INFO, NOLOAD});
    }
    consume();
  };
  auto is_section_type = [](int t) {
    return t == NOLOAD || t == DSECT || t == COPY || t == INFO || t == OVERLAY;
  };
  if (code == ':') {
    consume();
  } else {
    if (code == '(') {
      consume();
      code = peek();
      if (code == ')') {
        consume();
        expect(':');
      } else if (is_section_type(code)) {
        section_type();
        expect(')');
        expect(':');
      } else {
        // An address that begins with a parenthesis.
        push_depth();
        Expression_ptr inner = exp(0);
        pop_depth();
        expect(')');
        address = exp_continue(std::move(inner), 0);
      }
    } else {
      address = exp(0);
    }
    if (address) {
      code = peek();
      if (code == ':') {
        consume();
      } else if (code == '(') {
        consume();
        if (peek() == ')') {
          consume();
        } else {
          section_type();
          expect(')');
        }
        expect(':');
      } else {
        fail({'(', ':'});
      }
    }
  }
  Expression_ptr load_address, align, subalign;
  if (peek() == AT) {
    consume();
    expect('(');
    load_address = exp(0);
    expect(')');
  }
  if (peek() == ALIGN_K) {
    consume();
    expect('(');
    align = exp(0);
    expect(')');
  }
  if (peek() == SUBALIGN) {
    consume();
    expect('(');
    subalign = exp(0);
    expect(')');
  }
  peek();
  closure_->pop_lex_mode();
  code = peek();
  Parser_output_section_header header;
  if (code == ONLY_IF_RO || code == ONLY_IF_RW || code == SPECIAL) {
    header.constraint = code == ONLY_IF_RO   ? CONSTRAINT_ONLY_IF_RO
                        : code == ONLY_IF_RW ? CONSTRAINT_ONLY_IF_RW
                                             : CONSTRAINT_SPECIAL;
    consume();
    code = peek();
  }
  if (code != '{') fail({'{'});
  header.address = std::move(address);
  header.section_type = type;
  header.load_address = std::move(load_address);
  header.align = std::move(align);
  header.subalign = std::move(subalign);
  Script_sections *ss = closure_->script_sections();
  ss->start_output_section(name.value, name.length, &header);
  consume();
  push_depth();
  section_cmds('}');
  pop_depth();
  expect('}');
  // The trailer.  The regions bind the statement just made, once it is
  // closed.
  Parser_output_section_trailer trailer;
  Parser_string vma_region{nullptr, 0}, lma_region{nullptr, 0};
  if (peek() == '>') {
    consume();
    vma_region = expect_string();
  }
  if (peek() == AT) {
    consume();
    expect('>');
    lma_region = expect_string();
  }
  while (peek() == ':') {
    consume();
    Parser_string phdr = expect_string();
    trailer.phdrs.emplace_back(phdr.value, phdr.length);
  }
  if (peek() == '=') {
    consume();
    trailer.fill = parse_exp();
  }
  ss->finish_output_section(&trailer);
  if (vma_region.value != nullptr) set_section_region(vma_region, true);
  if (lma_region.value != nullptr) set_section_region(lma_region, false);
  opt_comma();
}

void Parser::set_section_region(Parser_string name, bool is_vma) {
  Script_sections *ss = closure_->script_sections();
  Memory_region *region = ss->find_memory_region(name.value, name.length);
  if (region == nullptr) {
    closure_->error("MEMORY region '%.*s' not declared", static_cast<int>(name.length),
                    name.value);
    return;
  }
  if (const char *message = ss->set_memory_region(region, is_vma))
    closure_->error("%s", message);
}

void Parser::section_cmds(int end_code) {
  while (true) {
    const int code = peek();
    if (code == end_code) return;
    switch (code) {
      case PROVIDE:
      case PROVIDE_HIDDEN:
        consume();
        provide_assignment(code == PROVIDE_HIDDEN);
        end_of_assignment();
        break;
      case KEEP:
        consume();
        expect('(');
        input_section_spec(true);
        expect(')');
        break;
      case BYTE:
      case SHORT:
      case LONG:
      case QUAD:
      case SQUAD:
      case FILL: {
        consume();
        expect('(');
        Expression_ptr value = parse_exp();
        expect(')');
        Script_sections *ss = closure_->script_sections();
        switch (code) {
          case BYTE: ss->add_data(1, true, std::move(value)); break;
          case SHORT: ss->add_data(2, true, std::move(value)); break;
          case LONG: ss->add_data(4, true, std::move(value)); break;
          case QUAD: ss->add_data(8, false, std::move(value)); break;
          case SQUAD: ss->add_data(8, true, std::move(value)); break;
          default: ss->add_fill(std::move(value)); break;
        }
        break;
      }
      case ASSERT_K:
        consume();
        assert_statement();
        break;
      case CONSTRUCTORS:
        consume();
        break;
      case INCLUDE:
        consume();
        include_statement(PARSING_SECTION_COMMANDS);
        break;
      case ';':
        consume();
        break;
      case SORT_BY_NAME:
        consume();
        expect('(');
        if (peek() == CONSTRUCTORS) {
          consume();
          expect(')');
          break;
        }
        // SORT(file)(sections): the file pattern under a name sort.
        {
          Input_section_spec spec;
          Parser_string file = wildcard_name();
          spec.file.name.assign(file.value, file.length);
          spec.file.sort = SORT_WILDCARD_BY_NAME;
          expect(')');
          expect('(');
          wildcard_sections(&spec);
          expect(')');
          closure_->script_sections()->add_input_section(spec, false);
        }
        break;
      case STRING:
      case QUOTED_STRING: {
        Parser_string name = take_string();
        const int next = peek();
        if (is_assignment_operator(next)) {
          assignment_rest(name);
          end_of_assignment();
          break;
        }
        Input_section_spec spec;
        spec.file.name.assign(name.value, name.length);
        if (next == '(') {
          consume();
          wildcard_sections(&spec);
          expect(')');
        }
        closure_->script_sections()->add_input_section(spec, false);
        break;
      }
      case '*':
      case '?':
        input_section_spec(false);
        break;
      default:
        fail_any();
    }
  }
}

void Parser::input_section_spec(bool keep) {
  Input_section_spec spec;
  const int code = peek();
  if (is_string(code)) {
    Parser_string file = take_string();
    spec.file.name.assign(file.value, file.length);
    if (peek() != '(') {
      closure_->script_sections()->add_input_section(spec, keep);
      return;
    }
  } else if (code == SORT_BY_NAME) {
    consume();
    expect('(');
    Parser_string file = wildcard_name();
    spec.file.name.assign(file.value, file.length);
    spec.file.sort = SORT_WILDCARD_BY_NAME;
    expect(')');
  } else {
    Parser_string file = wildcard_name();
    spec.file.name.assign(file.value, file.length);
  }
  expect('(');
  wildcard_sections(&spec);
  expect(')');
  closure_->script_sections()->add_input_section(spec, keep);
}

Parser_string Parser::wildcard_name() {
  const int code = peek();
  if (is_string(code)) return take_string();
  if (code == '*') {
    consume();
    return {"*", 1};
  }
  if (code == '?') {
    consume();
    return {"?", 1};
  }
  fail({'?', '*', STRING, QUOTED_STRING});
}

void Parser::wildcard_sections(Input_section_spec *spec) {
  bool first = true;
  while (true) {
    int code = peek();
    if (!first) {
      if (code == ')') return;
      if (code == ',') {
        consume();
        code = peek();
      }
    }
    first = false;
    if (code == EXCLUDE_FILE) {
      consume();
      expect('(');
      Parser_string e = wildcard_name();
      spec->exclude.emplace_back(e.value, e.length);
      while (true) {
        opt_comma();
        if (peek() == ')') break;
        e = wildcard_name();
        spec->exclude.emplace_back(e.value, e.length);
      }
      consume();
    } else {
      spec->has_sections = true;
      spec->sections.push_back(wildcard_section(0));
    }
  }
}

Wildcard_section Parser::wildcard_section(int nesting) {
  const int code = peek();
  Wildcard_section w;
  if (code == SORT_BY_NAME || code == SORT_BY_ALIGNMENT) {
    consume();
    expect('(');
    push_depth();
    w = wildcard_section(nesting + 1);
    pop_depth();
    expect(')');
    if (code == SORT_BY_NAME)
      w.sort = w.sort == SORT_WILDCARD_NONE || w.sort == SORT_WILDCARD_BY_NAME
                   ? SORT_WILDCARD_BY_NAME
                   : SORT_WILDCARD_BY_NAME_BY_ALIGNMENT;
    else
      w.sort = w.sort == SORT_WILDCARD_NONE || w.sort == SORT_WILDCARD_BY_ALIGNMENT
                   ? SORT_WILDCARD_BY_ALIGNMENT
                   : SORT_WILDCARD_BY_ALIGNMENT_BY_NAME;
  } else if (code == SORT_BY_INIT_PRIORITY) {
    consume();
    expect('(');
    Parser_string s = wildcard_name();
    w.name.assign(s.value, s.length);
    w.sort = SORT_WILDCARD_BY_INIT_PRIORITY;
    expect(')');
  } else {
    Parser_string s = wildcard_name();
    w.name.assign(s.value, s.length);
  }
  return w;
}

void Parser::memory_defs(int end_code) {
  while (true) {
    int code = peek();
    while (code == ',') {
      consume();
      code = peek();
    }
    if (code == end_code) return;
    if (code == INCLUDE) {
      consume();
      include_statement(PARSING_MEMORY_DEF);
      continue;
    }
    if (!is_string(code)) fail_any();
    Parser_string name = take_string();
    unsigned attributes = 0;
    if (peek() == '(') {
      consume();
      bool invert = false;
      if (peek() == '!') {
        consume();
        invert = true;
      }
      Parser_string attrs = expect_string();
      expect(')');
      for (size_t i = 0; i < attrs.length; ++i) {
        switch (attrs.value[i]) {
          case 'a': case 'A': attributes |= Memory_region::MEM_ALLOCATABLE; break;
          case 'i': case 'I': case 'l': case 'L':
            attributes |= Memory_region::MEM_INITIALIZED;
            break;
          case 'r': case 'R': attributes |= Memory_region::MEM_READABLE; break;
          case 'w': case 'W':
            attributes |= Memory_region::MEM_WRITEABLE | Memory_region::MEM_READABLE;
            break;
          case 'x': case 'X': attributes |= Memory_region::MEM_EXECUTABLE; break;
          default: closure_->error("unknown MEMORY attribute"); break;
        }
      }
      if (invert) attributes = ~attributes & Memory_region::MEM_ATTR_MASK;
    }
    expect(':');
    code = peek();
    if (code != ORIGIN) fail({ORG, ORIGIN, 'o'});
    consume();
    expect('=');
    Expression_ptr origin = parse_exp();
    opt_comma();
    if (peek() != LENGTH) fail({LEN, LENGTH, 'l'});
    consume();
    expect('=');
    Expression_ptr length = parse_exp();
    if (!closure_->script_sections()->add_memory_region(name.value, name.length, attributes,
                                                        std::move(origin), std::move(length)))
      closure_->error("region '%.*s' already defined", static_cast<int>(name.length), name.value);
  }
}

void Parser::phdrs_defs() {
  closure_->clear_skip_on_incompatible_target();
  while (peek() != '}') {
    Parser_string name = expect_string();
    const int type = peek();
    unsigned type_value = 0;
    if (type == STRING) {
      Parser_string t = take_string();
      static const struct {
        const char *name;
        unsigned value;
      } types[] = {{"PT_NULL", 0},          {"PT_LOAD", 1},
                   {"PT_DYNAMIC", 2},       {"PT_INTERP", 3},
                   {"PT_NOTE", 4},          {"PT_SHLIB", 5},
                   {"PT_PHDR", 6},          {"PT_TLS", 7},
                   {"PT_GNU_EH_FRAME", 0x6474e550}, {"PT_GNU_STACK", 0x6474e551},
                   {"PT_GNU_RELRO", 0x6474e552}};
      bool known = false;
      for (const auto &n : types)
        if (std::strlen(n.name) == t.length && std::memcmp(n.name, t.value, t.length) == 0) {
          known = true;
          type_value = n.value;
        }
      if (!known) closure_->error("unknown PHDR type (try integer)");
    } else if (type == INTEGER) {
      type_value = static_cast<unsigned>(lookahead_integer_);
      consume();
    } else {
      fail({STRING, QUOTED_STRING, INTEGER});
    }
    // phdr_info is right-recursive: each item holds a stack entry, and of
    // an item given twice the leftmost wins.
    int items = 0;
    bool filehdr = false, phdrs = false, have_flags = false, have_at = false;
    unsigned flags = 0;
    Expression_ptr load_address;
    while (true) {
      const int code = peek();
      if (code == ';') break;
      push_depth();
      ++items;
      if (code == PHDRS) {
        consume();
        phdrs = true;
      } else if (code == AT) {
        consume();
        expect('(');
        Expression_ptr at = parse_exp();
        expect(')');
        if (!have_at) load_address = std::move(at);
        have_at = true;
      } else if (is_string(code)) {
        Parser_string s = take_string();
        if (peek() == '(') {
          consume();
          if (peek() != INTEGER) fail({INTEGER});
          const unsigned value = static_cast<unsigned>(lookahead_integer_);
          consume();
          expect(')');
          if (!(s.length == 5 && std::memcmp(s.value, "FLAGS", 5) == 0)) {
            closure_->error("PHDRS syntax error");
          } else if (!have_flags) {
            have_flags = true;
            flags = value;
          }
        } else if (!(s.length == 7 && std::memcmp(s.value, "FILEHDR", 7) == 0)) {
          closure_->error("PHDRS syntax error");
        } else {
          filehdr = true;
        }
      } else {
        fail_any();
      }
    }
    pop_depth(items);
    consume();
    closure_->script_sections()->add_phdr(name.value, name.length, type_value, filehdr, phdrs,
                                          have_flags, flags, std::move(load_address));
  }
}

// --- Version scripts ----------------------------------------------------------

void Parser::version_script() {
  bool first = true;
  while (true) {
    const int code = peek();
    if (!first && code != '{' && !is_string(code)) return;
    first = false;
    Version_script_info::Version_tree tree;
    if (is_string(code)) {
      Parser_string tag = take_string();
      tree.tag.assign(tag.value, tag.length);
      if (peek() != '{') fail({'{'});
    } else if (code != '{') {
      fail({STRING, QUOTED_STRING, '{'});
    }
    consume();
    vers_node_body(&tree);
    expect('}');
    if (!tree.tag.empty()) {
      while (is_string(peek())) {
        Parser_string dep = take_string();
        tree.dependencies.emplace_back(dep.value, dep.length);
      }
    }
    if (peek() != ';') {
      if (tree.tag.empty()) fail({';'});
      fail({STRING, QUOTED_STRING, ';'});
    }
    consume();
    closure_->version_script()->add_version_tree(std::move(tree));
  }
}

void Parser::vers_node_body(Version_script_info::Version_tree *tree) {
  int code = peek();
  if (code == '}') return;
  if (code == GLOBAL) {
    consume();
    expect(':');
    vers_defns(&tree->global, false);
    if (peek() == LOCAL) {
      consume();
      expect(':');
      vers_defns(&tree->local, false);
    }
  } else if (code == LOCAL) {
    consume();
    expect(':');
    vers_defns(&tree->local, false);
  } else {
    vers_defns(&tree->global, false);
  }
}

// Patterns separated by ";".  The result tells whether a final ";" was
// read after the last one: the enclosing rules need it, except an extern
// block, where it is optional.
bool Parser::vers_defns(Version_script_info::Version_expression_list *list, bool in_extern) {
  while (true) {
    const int code = peek();
    if (is_string(code)) {
      Parser_string s = take_string();
      list->push_back({std::string(s.value, s.length), closure_->get_current_language(),
                       code == QUOTED_STRING});
    } else if (code == EXTERN) {
      consume();
      if (is_string(peek())) {
        Parser_string lang = take_string();
        const std::string language(lang.value, lang.length);
        Version_script_info::Language l = Version_script_info::LANGUAGE_C;
        if (language == "C++")
          l = Version_script_info::LANGUAGE_CXX;
        else if (language == "Java")
          l = Version_script_info::LANGUAGE_JAVA;
        else if (!language.empty() && language != "C")
          closure_->error("unrecognized version script language '%s'", language.c_str());
        expect('{');
        closure_->push_language(l);
        push_depth();
        vers_defns(list, true);
        pop_depth();
        expect('}');
        closure_->pop_language();
      } else {
        list->push_back({"extern", closure_->get_current_language(), true});
      }
    } else {
      fail({STRING, QUOTED_STRING, EXTERN});
    }
    if (peek() != ';') {
      if (in_extern && peek() == '}') return false;
      if (in_extern) fail({'}', ';'});
      fail({';'});
    }
    consume();
    const int next = peek();
    if (!is_string(next) && next != EXTERN) return true;
  }
}

void Parser::dynamic_list() {
  bool first = true;
  while (true) {
    const int code = peek();
    if (!first && code != '{') return;
    first = false;
    expect('{');
    Version_script_info::Version_tree tree;
    vers_defns(&tree.local, false);
    expect('}');
    expect(';');
    closure_->version_script()->add_version_tree(std::move(tree));
  }
}

void Parser::defsym() {
  Parser_string name = expect_string();
  expect('=');
  Expression_ptr value = parse_exp();
  // A definition with anything after it is not recorded.
  if (peek() != PARSE_END) fail({PARSE_END});
  script_set_symbol(closure_, name, std::move(value), false, false);
}

// --- Expressions --------------------------------------------------------------

Expression_ptr Parser::checked(Expression_ptr e) {
  if (e->depth() > Expression::max_depth) {
    closure_->error("expression nested too deeply");
    throw Parse_stop{1};
  }
  return e;
}

Expression_ptr Parser::parse_exp() {
  closure_->push_lex_mode(Lex::EXPRESSION);
  Expression_ptr e = exp(0);
  peek();
  closure_->pop_lex_mode();
  return e;
}

static int binary_precedence(int code, Script_binary_op *op) {
  switch (code) {
    case OROR: *op = BINARY_LOGICAL_OR; return 2;
    case ANDAND: *op = BINARY_LOGICAL_AND; return 3;
    case '|': *op = BINARY_BITWISE_OR; return 4;
    case '^': *op = BINARY_BITWISE_XOR; return 5;
    case '&': *op = BINARY_BITWISE_AND; return 6;
    case EQ: *op = BINARY_EQ; return 7;
    case NE: *op = BINARY_NE; return 7;
    case '<': *op = BINARY_LT; return 8;
    case '>': *op = BINARY_GT; return 8;
    case LE: *op = BINARY_LE; return 8;
    case GE: *op = BINARY_GE; return 8;
    case LSHIFT: *op = BINARY_LSHIFT; return 9;
    case RSHIFT: *op = BINARY_RSHIFT; return 9;
    case '+': *op = BINARY_ADD; return 10;
    case '-': *op = BINARY_SUB; return 10;
    case '*': *op = BINARY_MULT; return 11;
    case '/': *op = BINARY_DIV; return 11;
    case '%': *op = BINARY_MOD; return 11;
    default: return 0;
  }
}

Expression_ptr Parser::exp(int min_prec) { return exp_continue(unary(), min_prec); }

// Operators of at least min_prec after an operand; '?' ':' is the lowest
// and groups to the right, the others to the left.
Expression_ptr Parser::exp_continue(Expression_ptr left, int min_prec) {
  while (true) {
    const int code = peek();
    if (code == '?' && min_prec <= 1) {
      consume();
      push_depth(2);
      Expression_ptr b = exp(0);
      expect(':');
      Expression_ptr c = exp(1);
      pop_depth(2);
      left = checked(script_exp_trinary_cond(std::move(left), std::move(b), std::move(c)));
      continue;
    }
    Script_binary_op op;
    const int prec = binary_precedence(code, &op);
    if (prec == 0 || prec < min_prec) return left;
    consume();
    push_depth(2);
    Expression_ptr right = exp(prec + 1);
    pop_depth(2);
    left = checked(script_exp_binary(op, std::move(left), std::move(right)));
  }
}

// Prefix operators bind tighter than every binary one.
Expression_ptr Parser::unary() {
  std::vector<int> prefixes;
  while (true) {
    const int code = peek();
    if (code != '-' && code != '!' && code != '~' && code != '+') break;
    consume();
    push_depth();
    prefixes.push_back(code);
  }
  Expression_ptr e = primary();
  for (size_t i = prefixes.size(); i-- > 0;) {
    switch (prefixes[i]) {
      case '-': e = checked(script_exp_unary(UNARY_MINUS, std::move(e))); break;
      case '!': e = checked(script_exp_unary(UNARY_LOGICAL_NOT, std::move(e))); break;
      case '~': e = checked(script_exp_unary(UNARY_BITWISE_NOT, std::move(e))); break;
      default: break;
    }
  }
  pop_depth(static_cast<int>(prefixes.size()));
  return e;
}

Expression_ptr Parser::paren_exp() {
  expect('(');
  push_depth();
  Expression_ptr e = exp(0);
  pop_depth();
  expect(')');
  return e;
}

Expression_ptr Parser::primary() {
  const int code = peek();
  switch (code) {
    case '(':
      return paren_exp();
    case INTEGER: {
      const uint64_t v = lookahead_integer_;
      consume();
      return script_exp_integer(v);
    }
    case STRING:
    case QUOTED_STRING: {
      Parser_string s = take_string();
      closure_->script_options()->add_symbol_reference(s.value, s.length);
      return script_exp_string(s.value, s.length);
    }
    case MAX_K:
    case MIN_K:
    case ALIGN_K:
    case DATA_SEGMENT_ALIGN:
    case DATA_SEGMENT_RELRO_END: {
      consume();
      expect('(');
      push_depth();
      Expression_ptr a = exp(0);
      Expression_ptr b;
      if (code == ALIGN_K && peek() == ')') {
        consume();
        pop_depth();
        return checked(script_exp_function_align(script_exp_string(".", 1), std::move(a)));
      }
      if (peek() != ',') fail(code == ALIGN_K ? std::initializer_list<int>{')', ','}
                                              : std::initializer_list<int>{','});
      consume();
      b = exp(0);
      pop_depth();
      expect(')');
      switch (code) {
        case MAX_K: return checked(script_exp_function_max(std::move(a), std::move(b)));
        case MIN_K: return checked(script_exp_function_min(std::move(a), std::move(b)));
        case ALIGN_K: return checked(script_exp_function_align(std::move(a), std::move(b)));
        case DATA_SEGMENT_ALIGN:
          if (!closure_->script_options()->saw_sections_clause())
            closure_->error("DATA_SEGMENT_ALIGN not in SECTIONS clause");
          else if (const char *message = closure_->script_sections()->data_segment_align())
            closure_->error("%s", message);
          return checked(script_exp_function_data_segment_align(std::move(a), std::move(b)));
        default:
          if (!closure_->script_options()->saw_sections_clause())
            closure_->error("DATA_SEGMENT_ALIGN not in SECTIONS clause");
          else if (const char *message = closure_->script_sections()->data_segment_relro_end())
            closure_->error("%s", message);
          return b;
      }
    }
    case DEFINED:
    case ALIGNOF:
    case SIZEOF:
    case ADDR:
    case LOADADDR:
    case CONSTANT:
    case ORIGIN:
    case LENGTH: {
      consume();
      Parser_string s = paren_string();
      const std::string position = closure_->filename() + ":" +
                                   std::to_string(closure_->lineno()) + ":" +
                                   std::to_string(closure_->charpos());
      switch (code) {
        case DEFINED: return script_exp_function_defined(s.value, s.length);
        case ALIGNOF: return script_exp_function_section(SECTION_ALIGNOF, s.value, s.length, position);
        case SIZEOF: return script_exp_function_section(SECTION_SIZEOF, s.value, s.length, position);
        case ADDR: return script_exp_function_section(SECTION_ADDR, s.value, s.length, position);
        case LOADADDR: return script_exp_function_section(SECTION_LOADADDR, s.value, s.length, position);
        case CONSTANT: return script_exp_function_constant(s.value, s.length);
        default: {
          Script_sections *ss = closure_->script_sections();
          Expression *region = code == ORIGIN ? ss->find_memory_region_origin(s.value, s.length)
                                              : ss->find_memory_region_length(s.value, s.length);
          if (region != nullptr) return script_exp_shared(region);
          closure_->error("undefined memory region '%.*s' referenced in %s expression",
                          static_cast<int>(s.length), s.value,
                          code == ORIGIN ? "ORIGIN" : "LENGTH");
          return script_exp_integer(0);
        }
      }
    }
    case SIZEOF_HEADERS:
      consume();
      return script_exp_function_sizeof_headers();
    case ABSOLUTE:
    case BLOCK:
    case DATA_SEGMENT_END: {
      consume();
      Expression_ptr a = paren_exp();
      if (code == ABSOLUTE) return checked(script_exp_function_absolute(std::move(a)));
      if (code == BLOCK)
        return checked(script_exp_function_align(script_exp_string(".", 1), std::move(a)));
      return a;
    }
    case SEGMENT_START: {
      consume();
      expect('(');
      Parser_string s = expect_string();
      expect(',');
      push_depth();
      Expression_ptr d = exp(0);
      pop_depth();
      expect(')');
      closure_->script_sections()->set_saw_segment_start_expression();
      return checked(script_exp_function_segment_start(s.value, s.length, std::move(d)));
    }
    case ASSERT_K: {
      consume();
      expect('(');
      push_depth();
      Expression_ptr a = exp(0);
      pop_depth();
      expect(',');
      Parser_string s = expect_string();
      expect(')');
      return checked(script_exp_function_assert(std::move(a), s.value, s.length));
    }
    default:
      fail_any();
  }
}

}  // namespace

// --- Reading ------------------------------------------------------------------

// The grammar nests as deep as the parse stack allows (10000 entries), and
// each level costs this recursive parser a few frames: the parse runs on a
// thread of its own with room for that.  Whatever it throws (the exit
// hooks of tests) is thrown again here.
struct Parse_run {
  Parser_closure *closure;
  int result;
  std::exception_ptr exception;
};

static void *parse_thread(void *arg) {
  Parse_run *run = static_cast<Parse_run *>(arg);
  try {
    Parser parser(run->closure);
    run->result = parser.parse();
  } catch (...) {
    run->exception = std::current_exception();
  }
  return nullptr;
}

static int run_parse(Parser_closure *closure) {
  Parse_run run{closure, 1, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{256} << 20);
  pthread_t thread;
  if (pthread_create(&thread, &attr, parse_thread, &run) != 0) {
    pthread_attr_destroy(&attr);
    parse_thread(&run);
  } else {
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
  }
  if (run.exception) std::rethrow_exception(run.exception);
  return run.result;
}

static bool push_open_script(const struct stat &st) {
  for (const Open_script &s : open_scripts)
    if (s.dev == st.st_dev && s.ino == st.st_ino) return false;
  open_scripts.push_back({st.st_dev, st.st_ino});
  return true;
}

static bool read_script_file(const char *filename, Command_line *cmdline,
                             Script_options *script_options, int first_token, Lex::Mode mode,
                             Parser_closure *including) {
  std::string name = filename;
  if (name.empty() || name[0] != '/')
    name = Dirsearch::find_file_in_dir_list(name, cmdline->options().library_path(), ".");

  Position_dependent_options posdep = cmdline->position_dependent_options();
  if (posdep.format_enum() == General_options::OBJECT_FORMAT_BINARY)
    posdep.set_format_enum(General_options::OBJECT_FORMAT_ELF);
  Input_file_argument arg(name.c_str(), Input_file_argument::INPUT_FILE_TYPE_FILE, "", false,
                          posdep);
  Input_file input_file(&arg);
  Dirsearch no_search;
  int index = 0;
  Task *task = &placeholder_task;
  if (!input_file.open(no_search, task, &index)) return false;

  struct stat st;
  const bool have_stat = ::stat(input_file.filename().c_str(), &st) == 0;
  if (have_stat && !push_open_script(st)) {
    if (including != nullptr)
      including->error("INCLUDE cycle: %s is already being read", filename);
    else
      mandrel_error("%s: script includes itself", filename);
    input_file.file().unlock(task);
    return false;
  }
  if (open_scripts.size() > max_script_nesting) {
    if (including != nullptr)
      including->error("scripts nested too deeply at %s", filename);
    else
      mandrel_error("%s: scripts nested too deeply", filename);
    open_scripts.pop_back();
    input_file.file().unlock(task);
    return false;
  }

  std::string text;
  Lex::read_file(&input_file, &text);
  Lex lex(text.data(), text.size(), first_token);
  lex.set_mode(mode);
  Parser_closure closure(filename, posdep, false, cmdline->inputs().in_group(),
                         input_file.is_in_sysroot(), false, cmdline, script_options, &lex);
  const int result = run_parse(&closure);
  if (have_stat) open_scripts.pop_back();
  input_file.file().unlock(task);
  return result == 0;
}

bool read_commandline_script(const char *filename, Command_line *cmdline) {
  return read_script_file(filename, cmdline, &cmdline->script_options(), PARSING_LINKER_SCRIPT,
                          Lex::LINKER_SCRIPT, nullptr);
}

bool read_version_script(const char *filename, Command_line *cmdline) {
  return read_script_file(filename, cmdline, &cmdline->script_options(), PARSING_VERSION_SCRIPT,
                          Lex::VERSION_SCRIPT, nullptr);
}

bool read_dynamic_list(const char *filename, Command_line *cmdline,
                       Script_options *script_options) {
  return read_script_file(filename, cmdline, script_options, PARSING_DYNAMIC_LIST,
                          Lex::DYNAMIC_LIST, nullptr);
}

bool read_input_script(Workqueue *workqueue, Symbol_table *symtab, Layout *layout,
                       Dirsearch *dirsearch, int dirindex, Input_objects *input_objects,
                       Mapfile *mapfile, Input_group *input_group,
                       const Input_argument *input_argument, Input_file *input_file,
                       Task_token *next_blocker, bool *used_next_blocker) {
  *used_next_blocker = false;

  // The scripts that led to this one, for the self-naming check.
  std::vector<Open_script> ancestry;
  for (const auto &origin : script_input_origins)
    if (origin.first == input_argument) ancestry = origin.second.scripts;
  struct stat st;
  const bool have_stat = ::stat(input_file->filename().c_str(), &st) == 0;
  if (have_stat) {
    for (const Open_script &s : ancestry) {
      if (s.dev == st.st_dev && s.ino == st.st_ino) {
        mandrel_error("%s: script names itself through its inputs",
                      input_file->filename().c_str());
        return true;
      }
    }
    if (ancestry.size() >= max_script_nesting) {
      mandrel_error("%s: scripts nested too deeply", input_file->filename().c_str());
      return true;
    }
    ancestry.push_back({st.st_dev, st.st_ino});
  }

  std::string text;
  Lex::read_file(input_file, &text);
  Lex lex(text.data(), text.size(), PARSING_LINKER_SCRIPT);
  Script_options *script_options = layout->script_options();
  mandrel_assert(script_options != nullptr);
  Parser_closure closure(input_file->filename().c_str(), input_argument->file().options(), false,
                         input_group != nullptr, input_file->is_in_sysroot(),
                         input_file->will_search_for(), nullptr, script_options, &lex);
  const bool old_saw_sections = script_options->saw_sections_clause();
  const int result = run_parse(&closure);
  if (result != 0) {
    if (closure.found_incompatible_target()) {
      Read_symbols::incompatible_warning(input_argument, input_file);
      Read_symbols::requeue(workqueue, input_objects, symtab, layout, dirsearch, dirindex,
                            mapfile, input_argument, input_group, next_blocker);
      // The requeued search holds a blocker of its own; the caller still
      // releases this one.
      return true;
    }
    return false;
  }
  if (!old_saw_sections && script_options->saw_sections_clause() &&
      layout->have_added_input_section())
    mandrel_error("%s: SECTIONS seen after other input files; try -T/--script",
                  input_file->filename().c_str());

  // Scripts live as long as the recorder that points at them.
  Incremental_inputs *incremental_inputs = layout->incremental_inputs();
  Script_info *script_info = nullptr;
  if (incremental_inputs != nullptr) {
    script_info = new Script_info(input_file->filename());
    incremental_inputs->report_script(script_info,
                                      incremental_inputs->arg_serial_for(input_argument),
                                      input_file->file().get_mtime());
  }
  if (!closure.saw_inputs()) return true;
  std::unique_ptr<Input_arguments> inputs = closure.take_inputs();
  Task_token *this_blocker = nullptr;
  size_t i = 0;
  const size_t count = inputs->size();
  for (const Input_argument &arg : *inputs) {
    Task_token *nb;
    if (i + 1 < count) {
      nb = new Task_token(true);
      nb->add_blocker();
    } else {
      nb = next_blocker;
    }
    script_input_origins.push_back({&arg, Script_input_origin{ancestry}});
    if (script_info != nullptr) incremental_inputs->set_script_for_argument(&arg, script_info);
    if (arg.is_group())
      for (const Input_argument &member : *arg.group()) {
        script_input_origins.push_back({&member, Script_input_origin{ancestry}});
        if (script_info != nullptr) incremental_inputs->set_script_for_argument(&member, script_info);
      }
    workqueue->queue_soon(new Read_symbols(input_objects, symtab, layout, dirsearch, 0, mapfile,
                                           &arg, input_group, nullptr, this_blocker, nb));
    this_blocker = nb;
    ++i;
  }
  script_input_lists.push_back(std::move(inputs));
  *used_next_blocker = true;
  return true;
}

int parse_script_text(const char *filename, const char *text, size_t length, Lex::Mode mode,
                      Script_options *script_options) {
  const int first = mode == Lex::VERSION_SCRIPT  ? PARSING_VERSION_SCRIPT
                    : mode == Lex::DYNAMIC_LIST  ? PARSING_DYNAMIC_LIST
                    : mode == Lex::EXPRESSION    ? PARSING_DEFSYM
                                                 : PARSING_LINKER_SCRIPT;
  Lex lex(text, length, first);
  lex.set_mode(mode);
  Position_dependent_options posdep;
  Parser_closure closure(filename, posdep, mode == Lex::EXPRESSION, false, false, false, nullptr,
                         script_options, &lex);
  return run_parse(&closure);
}

bool Script_options::define_symbol(const char *definition) {
  Lex lex(definition, std::strlen(definition), PARSING_DEFSYM);
  lex.set_mode(Lex::EXPRESSION);
  Position_dependent_options posdep;
  Parser_closure closure("command line", posdep, true, false, false, false, nullptr, this, &lex);
  return run_parse(&closure) == 0;
}

Task *script_placeholder_task() { return &placeholder_task; }

}  // namespace mandrel
