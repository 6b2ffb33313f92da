// Version scripts, VERSION commands and dynamic lists as the linker reads
// them: the nodes and patterns built, which node a symbol name matches
// (literal, glob, demangled C++, extern blocks), duplicates, and the
// messages of bad scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vyn_test_util.h"
#include "vynvers.h"

namespace {

void fresh() {
  fresh_linker_state();
  lang_forget_versions();
}

void parse_as(input_enum which, const std::string &text) {
  static std::string keep;  // the lexer reads the text in place
  keep = text;
  lex_redirect(keep.c_str(), "vers.map", 1);
  parser_input = which;
  yyparse();
}

void parse_version_script(const std::string &text) { parse_as(input_version_script, text); }

std::vector<zel_elf_version_tree *> nodes() {
  std::vector<zel_elf_version_tree *> out;
  for (zel_elf_version_tree *t = link_info.version_info; t != nullptr; t = t->next) out.push_back(t);
  return out;
}

// A list's patterns as "text" for globs, "=text" for literals, with
// "/C++" or "/Java" after patterns of those languages.
std::string patterns(const zel_elf_version_expr *e) {
  std::string out;
  for (; e != nullptr; e = e->next) {
    if (!out.empty()) out += ' ';
    if (e->literal) out += '=';
    out += e->pattern != nullptr ? e->pattern : "(null)";
    if (e->mask == VERS_LANG_CPLUS) out += "/C++";
    if (e->mask == VERS_LANG_JAVA) out += "/Java";
  }
  return out;
}

std::string deps_of(const zel_elf_version_tree *t) {
  std::string out;
  for (const zel_elf_version_deps *d = t->deps; d != nullptr; d = d->next) {
    if (!out.empty()) out += ' ';
    out += d->version_needed != nullptr ? d->version_needed->name : "(none)";
  }
  return out;
}

TEST(VynVersions, GrammarBuildsNodesAndPatterns) {
  // Lists are finalised on registration: literals first, then globs, each
  // group in the order that the grammar chained them (last written first).
  struct Case {
    const char *name;
    const char *script;
    const char *last_node;  // name, vernum, globals | locals | deps
  } const cases[] = {
      {"dependency", "VERS_1 { one; };\nVERS_2 { global: foo; } VERS_1;\n",
       "VERS_2 2 [=foo] [] [VERS_1]"},
      {"anonymous glob", "{ global: *; };", " 0 [*] [] []"},
      {"extern block", "V { extern \"C++\" { \"ns::f()\"; ns::*; }; };",
       "V 1 [=ns::f()/C++ ns::*/C++] [] []"},
      {"extern after plain patterns", "V { a; extern \"C++\" { b; }; c*; };",
       "V 1 [=b/C++ =a c*] [] []"},
      {"keywords as patterns", "V { local; global; extern; };",
       "V 1 [=extern =global =local] [] []"},
      {"global keyword first", "V { global; local; };", "V 1 [=local =global] [] []"},
      {"globals and locals", "V { global: a; b*; local: *; };", "V 1 [=a b*] [*] []"},
      {"locals only", "V { local: hid*; };", "V 1 [] [hid*] []"},
      {"empty node", "V { };", "V 1 [] [] []"},
      {"escaped star", "V { a\\*b; \"x*y\"; };", "V 1 [=x*y =a*b] [] []"},
      {"two dependencies", "A { a; };\nB { b; };\nC { c; } A B;\n", "C 3 [=c] [] [B A]"},
      {"comments", "# first\nV { /* two */ a; # three\n};", "V 1 [=a] [] []"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    parse_version_script(c.script);
    ASSERT_FALSE(nodes().empty());
    const zel_elf_version_tree *t = nodes().back();
    const std::string got = std::string(t->name) + " " + std::to_string(t->vernum) + " [" +
                            patterns(t->globals.list) + "] [" + patterns(t->locals.list) + "] [" +
                            deps_of(t) + "]";
    EXPECT_EQ(got, c.last_node);
    EXPECT_EQ(vyngram_vers_current_lang, nullptr);
    EXPECT_EQ(t->name_indx, ~0u);
  }
}

TEST(VynVersions, SymbolsMatchTheirNodes) {
  fresh();
  parse_version_script(
      "V1 {\n"
      "  global: exact; glob_*; extern \"C++\" { \"ns::f(int)\"; ns::g*; };\n"
      "  local: *;\n"
      "};\n"
      "V2 { global: two; extern \"C++\" { \"ns::f(long)\"; }; } V1;\n"
      "V3 { global: alone; local: secret; };\n");
  struct Case {
    const char *symbol;
    const char *node;  // null: no node
    bool hide;
  } const cases[] = {
      {"exact", "V1", false},
      {"glob_anything", "V1", false},
      {"_ZN2ns1fEi", "V1", false},      // ns::f(int), a C++ literal
      {"_ZN2ns5gammaEv", "V1", false},  // ns::gamma(), a C++ glob
      {"_ZN2ns1fEl", "V2", false},      // ns::f(long) in the other node
      {"two", "V2", false},
      {"alone", "V3", false},
      {"secret", "V3", true},   // a literal local wins
      {"other", "V1", true},    // only local: *
      {"_ZN2ns1fEc", "V1", true},  // ns::f(char): only local: *
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.symbol);
    bool hide = false;
    const zel_elf_version_tree *t = zel_find_version_for_sym(link_info.version_info, c.symbol, &hide);
    if (c.node == nullptr) {
      EXPECT_EQ(t, nullptr);
      continue;
    }
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, c.node);
    EXPECT_EQ(hide, c.hide);
  }
}

TEST(VynVersions, MatchingWalksLanguagesThenWildcards) {
  fresh();
  // "f" as a C literal, a C++ literal and two globs: every match in turn.
  parse_version_script("V { f; extern \"C++\" { f; \"f()\"; f*; }; ?; };");
  zel_elf_version_tree *const t = nodes().at(0);
  struct Case {
    const char *symbol;
    const char *matches;
  } const cases[] = {
      {"f", "=f =f/C++ ? f*/C++"},
      {"_Z1fv", "=f()/C++ f*/C++"},
      {"g", "?"},
      {"gg", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.symbol);
    std::string got;
    for (zel_elf_version_expr *d = t->match(&t->globals, nullptr, c.symbol); d != nullptr;
         d = t->match(&t->globals, d, c.symbol)) {
      if (!got.empty()) got += ' ';
      zel_elf_version_expr one = *d;
      one.next = nullptr;
      got += patterns(&one);
    }
    EXPECT_EQ(got, c.matches);
  }
}

TEST(VynVersions, DuplicatesAndBadNodes) {
  struct Case {
    const char *name;
    const char *script;
    const char *message;     // expected on stderr, or "" for none
    const char *first_list;  // globals of the first node
    std::size_t nodes;
  } const cases[] = {
      {"same literal in C and C++ stays twice, twice in C once",
       "V { f; f; extern \"C++\" { f; }; };", "", "=f/C++ =f", 1},
      {"C++ literal and C literal in two nodes are no duplicate",
       "A { extern \"C++\" { f; }; };\nB { local: f; };\n", "", "=f/C++", 2},
      {"the same literal global and local", "A { f; };\nB { local: f; };\n",
       "vyn: duplicate expression `f' in version information\n", "=f", 2},
      {"local * and global *", "A { local: *; };\nB { global: *; };\n",
       "vyn: duplicate expression `*' in version information\n", "", 2},
      {"named after anonymous", "{ a; };\nB { b; };\n",
       "vyn: anonymous version tag cannot be combined with other version tags\n", "=a", 1},
      {"anonymous after named", "A { a; };\n{ b; };\n",
       "vyn: anonymous version tag cannot be combined with other version tags\n", "=a", 1},
      {"duplicate tag", "A { a; };\nA { b; };\n", "vyn: duplicate version tag `A'\n", "=a", 2},
      {"unknown dependency", "A { a; } NONE;\n",
       "vyn: unable to find version dependency `NONE'\n", "=a", 1},
      {"unknown language", "A { extern \"Fortran\" { a; }; };\n",
       "vyn: unknown language `Fortran' in version information\n", "=a", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    testing::internal::CaptureStderr();
    parse_version_script(c.script);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    ASSERT_EQ(nodes().size(), c.nodes);
    EXPECT_EQ(patterns(nodes()[0]->globals.list), c.first_list);
  }
}

TEST(VynVersions, DynamicListsAndShortcuts) {
  fresh();
  parse_as(input_dynamic_list, "{ foo; bar*; extern \"C++\" { \"x::y()\"; }; };\n{ baz; };\n");
  ASSERT_NE(link_info.dynamic_list, nullptr);
  // Each later list goes in front of the ones before.
  EXPECT_EQ(patterns(link_info.dynamic_list->head.list), "=baz =x::y()/C++ bar* =foo");
  lang_append_dynamic_list_cpp_typeinfo();
  lang_append_dynamic_list_cpp_new();
  zel_elf_dynamic_list *const d = link_info.dynamic_list;
  lang_finalize_version_expr_head(&d->head);
  struct Case {
    const char *symbol;
    bool listed;
  } const cases[] = {
      {"foo", true},          {"bar_2", true},       {"_ZN1x1yEv", true}, {"baz", true},
      {"_ZTS3Cls", true},     {"_ZTI3Cls", true},    {"_Znwm", true},     {"_ZdlPv", true},
      {"ba", false},          {"_ZN1x1zEv", false},  {"qux", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.symbol);
    EXPECT_EQ(d->match(&d->head, nullptr, c.symbol) != nullptr, c.listed);
  }
}

TEST(VynVersions, VersionCommandInsideAScript) {
  fresh();
  parse_script(
      "VERSION {\n  V1 { global: a; local: *; };\n  V2 { b; } V1;\n}\n"
      "SECTIONS { .text : { *(.text) } }\n");
  ASSERT_EQ(nodes().size(), 2u);
  EXPECT_STREQ(nodes()[1]->name, "V2");
  EXPECT_EQ(deps_of(nodes()[1]), "V1");
  EXPECT_NE(statements(statement_list).size(), 0u);
}

TEST(VynVersions, FeatureWords) {
  fresh();
  testing::internal::CaptureStderr();
  parse_script("VYN_FEATURE(\"sane_expr, bogus\")\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vyn: unknown feature `bogus'\n");
  EXPECT_TRUE(config.sane_expr);
}

TEST(VynVersionsDeathTest, SyntaxErrorsNameTheGrammar) {
  struct Case {
    const char *name;
    input_enum which;
    const char *text;
    const char *message;
  } const cases[] = {
      {"version script", input_version_script, "V1 { a; };\nV2 { b }\n",
       "vers.map:2: syntax error in VERSION script"},
      {"local list in a plain node", input_version_script, "V { a; local: b; };\n",
       "vers.map:1: syntax error in VERSION script"},
      {"empty version script", input_version_script, "\n", "syntax error in VERSION script"},
      {"dynamic list", input_dynamic_list, "{ foo;\n  bar\n};\n",
       "vers.map:3: syntax error in dynamic list"},
      {"dynamic list with a local list", input_dynamic_list, "{ local: foo; };\n",
       "vers.map:1: syntax error in dynamic list"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          fresh();
          parse_as(c.which, c.text);
        },
        testing::ExitedWithCode(1), c.message);
  }
}

}  // namespace
