// What the linker's unit tests share: a fresh statement tree with the
// x86-64 emulation chosen, and parsing a script text into it.
#pragma once

#include <string>
#include <vector>

#include "vyn.h"
#include "vynemul.h"
#include "vynexp.h"
#include "vynlang.h"
#include "vynlex.h"

inline void fresh_linker_state() {
  static bool started = false;
  if (!started) {
    program_name = "vyn";
    zel_init();
    vynemul_choose_mode("elf_x86_64");
    vynexp_init();
    started = true;
  } else {
    lang_finish();
  }
  vynlex_reset();
  config = vyn_config_type{};
  config.maxpagesize = 0x1000;
  config.commonpagesize = 0x1000;
  segments = nullptr;
  lang_init();
  expld.phase = lang_first_phase_enum;
}

// Parses a whole linker script held in `text`, reported as the file "t".
inline void parse_script(const std::string &text) {
  static std::string keep;  // the lexer reads the text in place
  keep = text;
  lex_redirect(keep.c_str(), "t", 1);
  parser_input = input_script;
  yyparse();
}

// The statements of a list, as a vector for indexing.
inline std::vector<lang_statement_union_type *> statements(const lang_statement_list_type &list) {
  std::vector<lang_statement_union_type *> out;
  for (lang_statement_union_type *s = list.head; s != nullptr; s = s->header.next) out.push_back(s);
  return out;
}
