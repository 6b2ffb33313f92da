// The option record of mandrel: every command-line option is one member of
// General_options, declared by one row of options.def, registered with the
// command-line machinery while the record of the Command_line is built, and
// read through the accessor of the same name.  Also the input arguments with
// their position-dependent options, and the command line itself.
#ifndef MANDREL_OPTIONS_H
#define MANDREL_OPTIONS_H

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "mandrel/script.h"

namespace mandrel {

class Command_line;
class General_options;
class Plugin_manager;

// One library search directory.
class Search_directory {
 public:
  Search_directory() = default;
  Search_directory(const std::string &name, bool put_in_sysroot)
      : name_(name.empty() ? "." : name), put_in_sysroot_(put_in_sysroot) {}
  const std::string &name() const { return name_; }
  bool is_in_sysroot() const { return is_in_sysroot_; }
  bool is_system_directory() const { return put_in_sysroot_ || is_in_sysroot_; }
  void add_sysroot(const char *sysroot, const char *canonical_sysroot);

 private:
  std::string name_;
  bool put_in_sysroot_ = false;
  bool is_in_sysroot_ = false;
};

namespace options {

typedef std::vector<Search_directory> Dir_list;
typedef std::unordered_set<std::string> String_set;

enum Dashes { ONE_DASH = 0, TWO_DASHES = 1, EXACTLY_ONE_DASH = 2, EXACTLY_TWO_DASHES = 3, DASH_Z = 4 };

// The record behind one option: its parse operation receives the value.
class Struct_var {
 public:
  virtual void parse_to_value(const char *option_name, const char *arg, Command_line *,
                              General_options *) = 0;
  virtual ~Struct_var() = default;
};

// One registered option.
struct One_option {
  std::string longname;
  Dashes dashes;
  char shortname;
  const char *default_value;
  const char *helpstring;
  const char *helparg;
  bool optional_arg;
  Struct_var *reader;

  One_option(const char *long_name, Dashes dash_style, char short_name, const char *default_text,
             const char *help, const char *help_arg, bool optional, Struct_var *r);
  bool takes_argument() const { return helparg != nullptr; }
  bool takes_optional_argument() const { return optional_arg; }
  void register_option();
  void print() const;
};

// Whether the record being built is the command line's (the only one whose
// options enter the registries).
extern bool ready_to_register;

// The help listing of --help.
void help();

// The value parsers; each stops with a fatal error on bad text.
void parse_bool(const char *option_name, const char *arg, bool *retval);
void parse_int(const char *option_name, const char *arg, int *retval);
void parse_uint(const char *option_name, const char *arg, int *retval);
void parse_uint64(const char *option_name, const char *arg, uint64_t *retval);
void parse_double(const char *option_name, const char *arg, double *retval);
void parse_percent(const char *option_name, const char *arg, double *retval);
void parse_string(const char *option_name, const char *arg, const char **retval);
void parse_optional_string(const char *option_name, const char *arg, const char **retval);
void parse_dirlist(const char *option_name, const char *arg, Dir_list *retval);
void parse_set(const char *option_name, const char *arg, String_set *retval);
void parse_choices(const char *option_name, const char *arg, const char **retval,
                   const char *const *choices, int num_choices);

// Value-bearing records.
template <typename T>
struct Struct_value : public Struct_var {
  One_option option;
  bool user_set_via_option = false;
  T value;
  Struct_value(const char *long_name, Dashes d, char s, const char *default_text, const char *help,
               const char *help_arg, bool optional, T initial)
      : option(long_name, d, s, default_text, help, help_arg, optional, this), value(initial) {}
};

struct Struct_bool : public Struct_value<bool> {
  Struct_bool(const char *long_name, Dashes d, char s, bool initial, const char *help)
      : Struct_value(long_name, d, s, initial ? "true" : "false", help, nullptr, false, initial) {}
  void parse_to_value(const char *option_name, const char *arg, Command_line *,
                      General_options *) override {
    parse_bool(option_name, arg, &value);
    user_set_via_option = true;
  }
};

// The "no-" form of a boolean, of a boolean alias, or the "disable-" form
// of an enable_ boolean.
struct Struct_bool_writer : public Struct_var {
  One_option option;
  Struct_bool *target;
  bool write_value;
  bool marks_user_set;
  Struct_bool_writer(Struct_bool *t, const std::string &long_name, Dashes d, char s,
                     const char *default_text, const char *help, bool value, bool marks)
      : option(long_name.c_str(), d, s, default_text, help, nullptr, false, this), target(t),
        write_value(value), marks_user_set(marks) {}
  void parse_to_value(const char *, const char *, Command_line *, General_options *) override {
    target->value = write_value;
    if (marks_user_set) target->user_set_via_option = true;
  }
};

// The long name of the negative companion of a boolean option.
std::string negative_name(const char *long_name, Dashes d);

struct Struct_int : public Struct_value<int> {
  bool is_unsigned;
  Struct_int(const char *long_name, Dashes d, char s, int initial, const char *default_text,
             const char *help_arg, const char *help, bool optional, bool unsigned_value)
      : Struct_value(long_name, d, s, default_text, help, help_arg, optional, initial),
        is_unsigned(unsigned_value) {}
  void parse_to_value(const char *option_name, const char *arg, Command_line *,
                      General_options *) override {
    if (is_unsigned)
      parse_uint(option_name, arg, &value);
    else
      parse_int(option_name, arg, &value);
    user_set_via_option = true;
  }
};

struct Struct_uint64 : public Struct_value<uint64_t> {
  Struct_uint64(const char *long_name, Dashes d, char s, uint64_t initial,
                const char *default_text, const char *help_arg, const char *help, bool optional)
      : Struct_value(long_name, d, s, default_text, help, help_arg, optional, initial) {}
  void parse_to_value(const char *option_name, const char *arg, Command_line *,
                      General_options *) override {
    parse_uint64(option_name, arg, &value);
    user_set_via_option = true;
  }
};

struct Struct_uint64_alias : public Struct_var {
  One_option option;
  Struct_uint64 *target;
  Struct_uint64_alias(Struct_uint64 *t, const char *long_name, Dashes d, char s,
                      const char *help_arg, const char *help)
      : option(long_name, d, s, "", help, help_arg, false, this), target(t) {}
  void parse_to_value(const char *option_name, const char *arg, Command_line *,
                      General_options *) override {
    parse_uint64(option_name, arg, &target->value);
    target->user_set_via_option = true;
  }
};

struct Struct_double : public Struct_value<double> {
  bool is_percent;
  Struct_double(const char *long_name, Dashes d, char s, double initial, const char *default_text,
                const char *help_arg, const char *help, bool optional, bool percent)
      : Struct_value(long_name, d, s, default_text, help, help_arg, optional, initial),
        is_percent(percent) {}
  void parse_to_value(const char *option_name, const char *arg, Command_line *,
                      General_options *) override {
    if (is_percent)
      parse_percent(option_name, arg, &value);
    else
      parse_double(option_name, arg, &value);
    user_set_via_option = true;
  }
};

struct Struct_string : public Struct_value<const char *> {
  bool is_optional_string;
  Struct_string(const char *long_name, Dashes d, char s, const char *initial,
                const char *help_arg, const char *help, bool optional, bool optional_string)
      : Struct_value(long_name, d, s, initial, help, help_arg, optional, initial),
        is_optional_string(optional_string) {}
  void parse_to_value(const char *option_name, const char *arg, Command_line *,
                      General_options *) override {
    if (is_optional_string)
      parse_optional_string(option_name, arg, &value);
    else
      parse_string(option_name, arg, &value);
    user_set_via_option = true;
  }
};

struct Struct_choices : public Struct_value<const char *> {
  std::vector<const char *> choices;
  Struct_choices(const char *long_name, Dashes d, char s, const char *initial,
                 const char *help_arg, const char *help, std::vector<const char *> words)
      : Struct_value(long_name, d, s, initial, help, help_arg, false, initial),
        choices(std::move(words)) {}
  void parse_to_value(const char *option_name, const char *arg, Command_line *,
                      General_options *) override {
    parse_choices(option_name, arg, &value, choices.data(), static_cast<int>(choices.size()));
    user_set_via_option = true;
  }
};

struct Struct_dirlist : public Struct_value<Dir_list> {
  Struct_dirlist(const char *long_name, Dashes d, char s, const char *help_arg, const char *help)
      : Struct_value(long_name, d, s, "", help, help_arg, false, Dir_list()) {}
  void parse_to_value(const char *option_name, const char *arg, Command_line *,
                      General_options *) override {
    parse_dirlist(option_name, arg, &value);
    user_set_via_option = true;
  }
};

struct Struct_set : public Struct_value<String_set> {
  Struct_set(const char *long_name, Dashes d, char s, const char *help_arg, const char *help)
      : Struct_value(long_name, d, s, "", help, help_arg, false, String_set()) {}
  void parse_to_value(const char *option_name, const char *arg, Command_line *,
                      General_options *) override {
    parse_set(option_name, arg, &value);
    user_set_via_option = true;
  }
};

// An option with a routine of its own in General_options.
struct Struct_special : public Struct_var {
  typedef void (General_options::*Parse_function)(const char *, const char *, Command_line *);
  One_option option;
  Parse_function parse;
  Struct_special(const char *long_name, Dashes d, char s, Parse_function p,
                 const char *help_arg, const char *help, bool optional)
      : option(long_name, d, s, "", help, help_arg, optional, this), parse(p) {}
  void parse_to_value(const char *option_name, const char *arg, Command_line *cmdline,
                      General_options *options) override;
};

}  // namespace options

// The option table has an option named "assert"; keep the C macro of that
// name away from its accessor.
#pragma push_macro("assert")
#undef assert

class General_options {
 public:
  enum Object_format { OBJECT_FORMAT_ELF = 0, OBJECT_FORMAT_BINARY = 1 };
  enum Execstack { EXECSTACK_FROM_INPUT = 0, EXECSTACK_YES = 1, EXECSTACK_NO = 2 };
  enum Icf_status { ICF_NONE = 0, ICF_ALL = 1, ICF_SAFE = 2 };
  enum Incremental_mode {
    INCREMENTAL_OFF = 0, INCREMENTAL_UPDATE = 1, INCREMENTAL_FULL = 2, INCREMENTAL_AUTO = 3
  };
  enum Incremental_disposition {
    INCREMENTAL_STARTUP = 0, INCREMENTAL_CHECK = 1, INCREMENTAL_CHANGED = 2, INCREMENTAL_UNCHANGED = 3
  };
  enum Fix_v4bx { FIX_V4BX_NONE = 0, FIX_V4BX_REPLACE = 1, FIX_V4BX_INTERWORKING = 2 };
  enum Endianness { ENDIANNESS_NOT_SET = 0, ENDIANNESS_BIG = 1, ENDIANNESS_LITTLE = 2 };
  enum Discard_locals {
    DISCARD_SEC_MERGE = 0, DISCARD_NONE = 1, DISCARD_LOCALS = 2, DISCARD_ALL = 3
  };

  General_options();
  ~General_options();
  General_options(const General_options &) = delete;
  General_options &operator=(const General_options &) = delete;

  // The option records, their accessors and their registration.
#define MANDREL_VALUE_ACCESSORS(name, type)                                          \
 public:                                                                             \
  type name() const { return name##_.value; }                                        \
  bool user_set_##name() const { return name##_.user_set_via_option; }               \
  void set_user_set_##name() { name##_.user_set_via_option = true; }                 \
                                                                                     \
 private:                                                                            \
  void set_##name(type v) { name##_.value = v; }

#define MANDREL_BOOL(name, place, longname, dashes, letter, initial, help, nohelp)  \
  MANDREL_VALUE_ACCESSORS(name, bool)                                                \
  options::Struct_bool name##_{longname, dashes, letter, initial, help};             \
  options::Struct_bool_writer no_##name##_initializer_{                              \
      &name##_, options::negative_name(longname, dashes), dashes, '\0',             \
      (initial) ? "false" : "true", nohelp, false, true};                            \
                                                                                     \
 public:
#define MANDREL_ENABLE(name, place, longname, dashes, letter, initial, help, disablehelp) \
  MANDREL_VALUE_ACCESSORS(name, bool)                                                    \
  options::Struct_bool name##_{longname, dashes, letter, initial, help};                 \
  options::Struct_bool_writer disable_##name##_initializer_{                             \
      &name##_, std::string("disable-") + &(longname)[7], dashes, '\0',                  \
      (initial) ? "false" : "true", disablehelp, false, false};                          \
                                                                                         \
 public:
#define MANDREL_BOOL_ALIAS(name, place, longname, dashes, letter, target, value, help, nohelp) \
 private:                                                                                     \
  options::Struct_bool_writer name##_initializer_{&target##_, longname, dashes, letter, "",     \
                                                  help, value, true};                          \
  options::Struct_bool_writer no_##name##_initializer_{                                       \
      &target##_, options::negative_name(longname, dashes), dashes, '\0', "", nohelp, !(value), \
      true};                                                                                  \
                                                                                              \
 public:
#define MANDREL_UINT(name, place, longname, dashes, letter, initial, text, helparg, help, optional) \
  MANDREL_VALUE_ACCESSORS(name, int)                                                           \
  options::Struct_int name##_{longname, dashes, letter, initial, text, helparg, help, optional, true}; \
                                                                                               \
 public:
#define MANDREL_INT(name, place, longname, dashes, letter, initial, text, helparg, help, optional) \
  MANDREL_VALUE_ACCESSORS(name, int)                                                          \
  options::Struct_int name##_{longname, dashes, letter, initial, text, helparg, help, optional, false}; \
                                                                                              \
 public:
#define MANDREL_UINT64(name, place, longname, dashes, letter, initial, text, helparg, help, optional) \
  MANDREL_VALUE_ACCESSORS(name, uint64_t)                                                        \
  options::Struct_uint64 name##_{longname, dashes, letter, initial, text, helparg, help, optional};  \
                                                                                                 \
 public:
#define MANDREL_UINT64_ALIAS(name, place, longname, dashes, letter, target, helparg, help)  \
 private:                                                                              \
  options::Struct_uint64_alias name##_initializer_{&target##_, longname, dashes, letter, helparg, help}; \
                                                                                       \
 public:
#define MANDREL_DOUBLE(name, place, longname, dashes, letter, initial, text, helparg, help, optional) \
  MANDREL_VALUE_ACCESSORS(name, double)                                                          \
  options::Struct_double name##_{longname, dashes, letter, initial, text, helparg, help, optional, false}; \
                                                                                                 \
 public:
#define MANDREL_PERCENT(name, place, longname, dashes, letter, initial, text, helparg, help, optional) \
  MANDREL_VALUE_ACCESSORS(name, double)                                                           \
  options::Struct_double name##_{longname, dashes, letter, initial, text, helparg, help, optional, true}; \
                                                                                                  \
 public:
#define MANDREL_STRING(name, place, longname, dashes, letter, initial, helparg, help, optional) \
  MANDREL_VALUE_ACCESSORS(name, const char *)                                              \
  options::Struct_string name##_{longname, dashes, letter, initial, helparg, help, optional, false}; \
                                                                                           \
 public:
#define MANDREL_OPTIONAL_STRING(name, place, longname, dashes, letter, initial, helparg, help, optional) \
  MANDREL_VALUE_ACCESSORS(name, const char *)                                                       \
  options::Struct_string name##_{longname, dashes, letter, initial, helparg, help, optional, true};     \
                                                                                                    \
 public:
#define MANDREL_CHOICES(name, place, longname, dashes, letter, initial, helparg, help, ...) \
  MANDREL_VALUE_ACCESSORS(name, const char *)                                           \
  options::Struct_choices name##_{longname, dashes, letter, initial, helparg, help, {__VA_ARGS__}}; \
                                                                                        \
 public:
#define MANDREL_DIRLIST(name, place, longname, dashes, letter, helparg, help)                  \
 public:                                                                                  \
  const options::Dir_list &name() const { return name##_.value; }                         \
  bool user_set_##name() const { return name##_.user_set_via_option; }                    \
                                                                                          \
 private:                                                                                 \
  void add_to_##name(const char *dir) { name##_.value.push_back(Search_directory(dir, false)); } \
  void add_search_directory_to_##name(const Search_directory &dir) { name##_.value.push_back(dir); } \
  options::Struct_dirlist name##_{longname, dashes, letter, helparg, help};                   \
                                                                                          \
 public:
#define MANDREL_SET(name, place, longname, dashes, letter, helparg, help)                      \
 public:                                                                                  \
  const options::String_set &name() const { return name##_.value; }                       \
  bool user_set_##name() const { return name##_.user_set_via_option; }                    \
  bool any_##name() const { return !name##_.value.empty(); }                              \
  bool is_##name(const char *s) const { return name##_.value.count(s) > 0; }              \
  options::String_set::const_iterator name##_begin() const { return name##_.value.begin(); } \
  options::String_set::const_iterator name##_end() const { return name##_.value.end(); }  \
                                                                                          \
 private:                                                                                 \
  options::Struct_set name##_{longname, dashes, letter, helparg, help};                       \
                                                                                          \
 public:
#define MANDREL_SPECIAL(name, place, longname, dashes, letter, helparg, help, optional)        \
 private:                                                                                 \
  void parse_##name(const char *option_name, const char *arg_text, Command_line *cmdline);     \
  options::Struct_special name##_initializer_{longname, dashes, letter,                   \
                                              &General_options::parse_##name, helparg, help, optional}; \
                                                                                          \
 public:

#include "mandrel/options.def"

#undef MANDREL_VALUE_ACCESSORS
#undef MANDREL_BOOL
#undef MANDREL_ENABLE
#undef MANDREL_BOOL_ALIAS
#undef MANDREL_UINT
#undef MANDREL_INT
#undef MANDREL_UINT64
#undef MANDREL_UINT64_ALIAS
#undef MANDREL_DOUBLE
#undef MANDREL_PERCENT
#undef MANDREL_STRING
#undef MANDREL_OPTIONAL_STRING
#undef MANDREL_CHOICES
#undef MANDREL_DIRLIST
#undef MANDREL_SET
#undef MANDREL_SPECIAL

 public:
  // Turns the raw values into the ones the link reads; once, after parsing.
  void finalize();

  const char *output_file_name() const { return output(); }
  bool output_is_position_independent() const { return shared() || pie(); }
  bool output_is_executable() const { return !shared() && !relocatable(); }
  bool is_static() const { return static_; }
  static Object_format string_to_object_format(const char *format_string);
  Object_format format_enum() const { return string_to_object_format(format()); }
  Object_format oformat_enum() const { return string_to_object_format(oformat()); }
  bool is_in_system_directory(const std::string &name) const;
  // Asked for every output symbol: without a list, inline.
  bool should_retain_symbol(const char *symbol_name) const {
    return symbols_to_retain_.empty() || is_listed_to_retain(symbol_name);
  }
  bool is_listed_to_retain(const char *symbol_name) const;
  bool is_execstack_set() const { return execstack_status_ != EXECSTACK_FROM_INPUT; }
  bool is_stack_executable() const { return execstack_status_ == EXECSTACK_YES; }
  bool icf_enabled() const { return icf_status_ != ICF_NONE; }
  bool icf_safe_folding() const { return icf_status_ == ICF_SAFE; }
  bool do_demangle() const { return do_demangle_; }
  bool has_plugins() const { return plugins_ != nullptr; }
  Plugin_manager *plugins() const { return plugins_; }
  bool in_dynamic_list(const char *symbol) const {
    return have_dynamic_list_ && dynamic_list_.version_script_info()->symbol_is_local(symbol);
  }
  bool have_dynamic_list() const { return have_dynamic_list_; }
  void finalize_dynamic_list() { dynamic_list_.version_script_info()->finalize(); }
  Incremental_mode incremental_mode() const { return incremental_mode_; }
  Incremental_disposition incremental_disposition() const { return incremental_disposition_; }
  Incremental_disposition incremental_startup_disposition() const {
    return incremental_startup_disposition_;
  }
  bool check_excluded_libs(const std::string &name) const;
  bool section_start(const char *secname, uint64_t *paddr) const;
  bool any_section_start() const { return !section_starts_.empty(); }
  Fix_v4bx fix_v4bx() const { return fix_v4bx_; }
  Endianness endianness() const { return endianness_; }
  bool discard_all() const { return discard_locals_ == DISCARD_ALL; }
  bool discard_locals() const { return discard_locals_ == DISCARD_LOCALS; }
  bool discard_sec_merge() const { return discard_locals_ == DISCARD_SEC_MERGE; }
  bool printed_version() const { return printed_version_; }
  const Script_options &dynamic_list() const { return dynamic_list_; }

 private:
  void set_icf_status(Icf_status s) { icf_status_ = s; }
  void set_execstack_status(Execstack s) { execstack_status_ = s; }
  void set_do_demangle(bool v) { do_demangle_ = v; }
  void set_static(bool v) { static_ = v; }
  void add_to_library_path_with_sysroot(const std::string &dir) {
    library_path_.value.push_back(Search_directory(dir, true));
  }
  void add_sysroot();
  void add_plugin(const char *filename);
  void add_plugin_option(const char *opt);

  bool printed_version_ = false;
  Execstack execstack_status_ = EXECSTACK_FROM_INPUT;
  Icf_status icf_status_ = ICF_NONE;
  bool static_ = false;
  bool do_demangle_ = false;
  // Made by the first --plugin; lives until the process exits.
  Plugin_manager *plugins_ = nullptr;
  Script_options dynamic_list_;
  bool have_dynamic_list_ = false;
  Incremental_mode incremental_mode_ = INCREMENTAL_OFF;
  Incremental_disposition incremental_disposition_ = INCREMENTAL_STARTUP;
  Incremental_disposition incremental_startup_disposition_ = INCREMENTAL_CHECK;
  bool implicit_incremental_ = false;
  std::unordered_set<std::string> excluded_libs_{10};
  std::unordered_set<std::string> symbols_to_retain_{10};
  std::map<std::string, uint64_t> section_starts_;
  Fix_v4bx fix_v4bx_ = FIX_V4BX_NONE;
  Endianness endianness_ = ENDIANNESS_NOT_SET;
  Discard_locals discard_locals_ = DISCARD_SEC_MERGE;
};

#pragma pop_macro("assert")

// The options whose value where an input is named travels with the input.
class Position_dependent_options {
 public:
  explicit Position_dependent_options(const General_options &options = default_options_) {
    copy_from_options(options);
  }
  void copy_from_options(const General_options &options);

  bool as_needed() const { return as_needed_; }
  void set_as_needed(bool v) { as_needed_ = v; }
  bool Bdynamic() const { return Bdynamic_; }
  void set_Bdynamic(bool v) { Bdynamic_ = v; }
  General_options::Object_format format_enum() const { return format_enum_; }
  void set_format_enum(General_options::Object_format f) { format_enum_ = f; }
  bool whole_archive() const { return whole_archive_; }
  void set_whole_archive(bool v) { whole_archive_ = v; }
  General_options::Incremental_disposition incremental_disposition() const {
    return incremental_disposition_;
  }

  static const General_options default_options_;

 private:
  bool as_needed_ = false;
  bool Bdynamic_ = true;
  General_options::Object_format format_enum_ = General_options::OBJECT_FORMAT_ELF;
  bool whole_archive_ = false;
  General_options::Incremental_disposition incremental_disposition_ =
      General_options::INCREMENTAL_STARTUP;
};

// One named input file.
class Input_file_argument {
 public:
  enum Input_file_type {
    INPUT_FILE_TYPE_FILE = 0, INPUT_FILE_TYPE_LIBRARY = 1, INPUT_FILE_TYPE_SEARCHED_FILE = 2
  };

  Input_file_argument() : type_(INPUT_FILE_TYPE_FILE), options_() {}
  Input_file_argument(const char *name, Input_file_type type, const char *extra_search_path,
                      bool just_symbols, const Position_dependent_options &options)
      : name_(name), type_(type), extra_search_path_(extra_search_path),
        just_symbols_(just_symbols), options_(options) {}

  const char *name() const { return name_.c_str(); }
  const Position_dependent_options &options() const { return options_; }
  bool is_lib() const { return type_ == INPUT_FILE_TYPE_LIBRARY; }
  bool is_searched_file() const { return type_ == INPUT_FILE_TYPE_SEARCHED_FILE; }
  const char *extra_search_path() const {
    return extra_search_path_.empty() ? nullptr : extra_search_path_.c_str();
  }
  bool just_symbols() const { return just_symbols_; }
  unsigned int arg_serial() const { return arg_serial_; }
  void set_arg_serial(unsigned int serial) { arg_serial_ = serial; }

 private:
  std::string name_;
  Input_file_type type_;
  std::string extra_search_path_;
  bool just_symbols_ = false;
  Position_dependent_options options_;
  unsigned int arg_serial_ = 0;
};

class Input_file_group;
class Input_file_lib;

// One element of an input list: a file, a group or a library.
class Input_argument {
 public:
  explicit Input_argument(const Input_file_argument &file) : is_file_(true), file_(file) {}
  explicit Input_argument(Input_file_group *group) : is_file_(false), group_(group) {}
  explicit Input_argument(Input_file_lib *lib) : is_file_(false), lib_(lib) {}

  bool is_file() const { return is_file_; }
  bool is_group() const { return !is_file_ && group_ != nullptr; }
  bool is_lib() const { return !is_file_ && lib_ != nullptr; }
  const Input_file_argument &file() const;
  Input_file_argument &file();
  const Input_file_group *group() const;
  Input_file_group *group();
  const Input_file_lib *lib() const;
  Input_file_lib *lib();

 private:
  bool is_file_;
  Input_file_argument file_;
  Input_file_group *group_ = nullptr;
  Input_file_lib *lib_ = nullptr;
};

class Input_file_group {
 public:
  typedef std::vector<Input_argument> Files;
  typedef Files::const_iterator const_iterator;
  Input_argument &add_file(const Input_file_argument &arg) {
    files_.push_back(Input_argument(arg));
    return files_.back();
  }
  const_iterator begin() const { return files_.begin(); }
  const_iterator end() const { return files_.end(); }
  size_t size() const { return files_.size(); }

 private:
  Files files_;
};

class Input_file_lib {
 public:
  typedef std::vector<Input_argument> Files;
  typedef Files::const_iterator const_iterator;
  explicit Input_file_lib(const Position_dependent_options &options) : options_(options) {}
  Input_argument &add_file(const Input_file_argument &arg) {
    files_.push_back(Input_argument(arg));
    return files_.back();
  }
  const Position_dependent_options &options() const { return options_; }
  const_iterator begin() const { return files_.begin(); }
  const_iterator end() const { return files_.end(); }
  size_t size() const { return files_.size(); }

 private:
  Files files_;
  Position_dependent_options options_;
};

// The top-level list of inputs in command-line order.
class Input_arguments {
 public:
  typedef std::vector<Input_argument> Input_argument_list;
  typedef Input_argument_list::const_iterator const_iterator;

  Input_arguments() = default;
  ~Input_arguments();
  Input_arguments(const Input_arguments &) = delete;
  Input_arguments &operator=(const Input_arguments &) = delete;

  const Input_argument &add_file(Input_file_argument &arg);
  void start_group();
  void end_group();
  void start_lib(const Position_dependent_options &options);
  void end_lib();
  bool in_group() const { return in_group_; }
  bool in_lib() const { return in_lib_; }
  size_t size() const { return input_argument_list_.size(); }
  const_iterator begin() const { return input_argument_list_.begin(); }
  const_iterator end() const { return input_argument_list_.end(); }
  bool empty() const { return input_argument_list_.empty(); }
  unsigned int number_of_input_files() const { return file_count_; }

 private:
  Input_argument_list input_argument_list_;
  bool in_group_ = false;
  bool in_lib_ = false;
  unsigned int file_count_ = 0;
};

class Version_script_info;

class Command_line {
 public:
  typedef Input_arguments::const_iterator const_iterator;

  Command_line();
  Command_line(const Command_line &) = delete;
  Command_line &operator=(const Command_line &) = delete;

  void process(int argc, const char **argv);
  int process_one_option(int argc, const char **argv, int i, bool *no_more_options);

  const General_options &options() const { return options_; }
  const Position_dependent_options &position_dependent_options() const {
    return position_options_;
  }
  Script_options &script_options() { return script_options_; }
  const Script_options &script_options() const { return script_options_; }
  Input_arguments &inputs() { return inputs_; }
  const Input_arguments &inputs() const { return inputs_; }
  unsigned int number_of_input_files() const { return inputs_.number_of_input_files(); }
  const_iterator begin() const { return inputs_.begin(); }
  const_iterator end() const { return inputs_.end(); }
  Version_script_info *version_script() const;

 private:
  // Opens the registries while the option record below is built.
  struct Pre_options {
    Pre_options();
  };

  Pre_options pre_options_;
  General_options options_;
  Position_dependent_options position_options_;
  Script_options script_options_;
  Input_arguments inputs_;
};

}  // namespace mandrel

#endif
