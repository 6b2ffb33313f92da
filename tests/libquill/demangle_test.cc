#include "demangle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

// The marker characters of the old-style demangler; the entry point owns them.
extern char cplus_markers[];

namespace {

// Every test leaves the process-wide style as it found it.
class Demangle : public ::testing::Test {
protected:
  void SetUp() override { saved_ = current_demangling_style; }
  void TearDown() override { current_demangling_style = saved_; }

private:
  demangling_styles saved_ = auto_demangling;
};

std::optional<std::string> demangle(const char *name, int options) {
  char *text = cplus_demangle(name, options);
  if (!text)
    return std::nullopt;
  std::string result = text;
  std::free(text);
  return result;
}

TEST_F(Demangle, StyleTable) {
  struct Row {
    const char *name;
    demangling_styles style;
  } rows[] = {
      {"none", no_demangling},     {"auto", auto_demangling},       {"kelm", kelm_demangling},
      {"lucid", lucid_demangling}, {"arm", arm_demangling},         {"hp", hp_demangling},
      {"edg", edg_demangling},     {"kelm-v3", kelm_v3_demangling}, {"java", java_demangling},
      {"vesp", vesp_demangling},   {"dlang", dlang_demangling},
  };
  std::size_t i = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NE(libquill_demanglers[i].demangling_style_name, nullptr);
    EXPECT_STREQ(libquill_demanglers[i].demangling_style_name, row.name);
    EXPECT_EQ(libquill_demanglers[i].demangling_style, row.style);
    EXPECT_NE(libquill_demanglers[i].demangling_style_doc, nullptr);
    EXPECT_EQ(cplus_demangle_name_to_style(row.name), row.style);
    ++i;
  }
  EXPECT_EQ(libquill_demanglers[i].demangling_style_name, nullptr);
  EXPECT_EQ(libquill_demanglers[i].demangling_style, unknown_demangling);

  EXPECT_STREQ(libquill_demanglers[0].demangling_style_doc, "Demangling disabled");
  EXPECT_STREQ(libquill_demanglers[9].demangling_style_doc, "VESP style demangling");
  EXPECT_STREQ(libquill_demanglers[10].demangling_style_doc, "DLANG style demangling");

  EXPECT_EQ(current_demangling_style, auto_demangling);
  EXPECT_EQ(cplus_markers[0], '$');
  EXPECT_EQ(cplus_markers[1], '.');
  EXPECT_EQ(cplus_markers[2], '$');
}

TEST_F(Demangle, NameToStyleIsExact) {
  const char *const unknown[] = {"Auto", "AUTO", "", "auto ", "kelm_v3", "d", "no"};
  for (const char *name : unknown) {
    SCOPED_TRACE(name);
    EXPECT_EQ(cplus_demangle_name_to_style(name), unknown_demangling);
  }
}

TEST_F(Demangle, SetStyle) {
  for (const demangler_engine *row = libquill_demanglers; row->demangling_style_name; ++row) {
    SCOPED_TRACE(row->demangling_style_name);
    EXPECT_EQ(cplus_demangle_set_style(row->demangling_style), row->demangling_style);
    EXPECT_EQ(current_demangling_style, row->demangling_style);
  }

  cplus_demangle_set_style(dlang_demangling);
  // Values inside the enumeration's range that are no style of the table.
  const int not_styles[] = {unknown_demangling, DEMANGLE_PARAMS, DEMANGLE_VERBOSE,
                            DEMANGLE_AUTO | DEMANGLE_KELM, DEMANGLE_STYLE_MASK, -2};
  for (const int style : not_styles) {
    SCOPED_TRACE(style);
    EXPECT_EQ(cplus_demangle_set_style(static_cast<demangling_styles>(style)), unknown_demangling);
    EXPECT_EQ(current_demangling_style, dlang_demangling);
  }
}

TEST_F(Demangle, NoneCopiesEveryName) {
  ASSERT_EQ(cplus_demangle_set_style(no_demangling), no_demangling);
  const char *const names[] = {"_Z3fooi", "foo__3Bari", "_D3foo3barFZv", "pkg__proc", "", "plain"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    char *text = cplus_demangle(name, DEMANGLE_PARAMS | DEMANGLE_ANSI);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text, name);
    EXPECT_STREQ(text, name);
    std::free(text);
  }
  // Style bits in the options do not turn demangling back on.
  EXPECT_EQ(demangle("_Z3fooi", DEMANGLE_KELM_V3 | DEMANGLE_PARAMS),
            std::optional<std::string>("_Z3fooi"));
}

TEST_F(Demangle, StyleChoosesTheDemanglers) {
  struct Case {
    const char *name;
    demangling_styles style;
    const char *mangled;
    int options;
    const char *want;  // null: no text
  } cases[] = {
      {"auto: current ABI", auto_demangling, "_Z3fooi", DEMANGLE_PARAMS, "foo(int)"},
      {"auto: current ABI without parameters", auto_demangling, "_Z3fooi", 0, "foo"},
      {"auto: old scheme after the current ABI", auto_demangling, "foo__3Bari", DEMANGLE_PARAMS,
       "Bar::foo(int)"},
      {"auto: nothing accepts a plain word", auto_demangling, "main", DEMANGLE_PARAMS, nullptr},
      {"kelm-v3: current ABI", kelm_v3_demangling, "_Z3fooi", DEMANGLE_PARAMS, "foo(int)"},
      {"kelm-v3: no old scheme", kelm_v3_demangling, "foo__3Bari", DEMANGLE_PARAMS, nullptr},
      {"vesp: Ada name", vesp_demangling, "pkg__proc__2", 0, "pkg.proc"},
      {"vesp: current-ABI name is no Ada name", vesp_demangling, "_Z3fooi", DEMANGLE_PARAMS,
       "<_Z3fooi>"},
      {"vesp: old-scheme name is no Ada name", vesp_demangling, "foo__3Bari", DEMANGLE_PARAMS,
       "<foo__3Bari>"},
      {"dlang: D name", dlang_demangling, "_D3foo3barFiZv", 0, "foo.bar(int)"},
      {"dlang: entry", dlang_demangling, "_Dmain", 0, "D main"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(cplus_demangle_set_style(c.style), c.style);
    const std::optional<std::string> want =
        c.want ? std::optional<std::string>(c.want) : std::nullopt;
    EXPECT_EQ(demangle(c.mangled, c.options), want);
  }
}

TEST_F(Demangle, OptionStyleBitsOverrideTheStyle) {
  struct Case {
    const char *name;
    demangling_styles style;
    const char *mangled;
    int options;
    const char *want;
  } cases[] = {
      {"kelm-v3 bit under auto refuses an old name", auto_demangling, "foo__3Bari",
       DEMANGLE_KELM_V3 | DEMANGLE_PARAMS, nullptr},
      {"kelm-v3 bit under auto still takes current names", auto_demangling, "_Z3fooi",
       DEMANGLE_KELM_V3 | DEMANGLE_PARAMS, "foo(int)"},
      {"vesp bit under auto", auto_demangling, "_Z3fooi", DEMANGLE_VESP, "<_Z3fooi>"},
      {"dlang bit under auto", auto_demangling, "_D3foo3barFZv", DEMANGLE_DLANG, "foo.bar()"},
      {"auto bit under vesp", vesp_demangling, "_Z3fooi", DEMANGLE_AUTO | DEMANGLE_PARAMS,
       "foo(int)"},
      {"auto bit under dlang", dlang_demangling, "_Z3fooi", DEMANGLE_AUTO | DEMANGLE_PARAMS,
       "foo(int)"},
      {"flag bits alone keep the style", vesp_demangling, "pkg__proc",
       DEMANGLE_PARAMS | DEMANGLE_ANSI, "pkg.proc"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(cplus_demangle_set_style(c.style), c.style);
    const std::optional<std::string> want =
        c.want ? std::optional<std::string>(c.want) : std::nullopt;
    EXPECT_EQ(demangle(c.mangled, c.options), want);
    EXPECT_EQ(current_demangling_style, c.style);
  }
}

TEST_F(Demangle, MarkerCharacter) {
  const char saved = cplus_markers[0];
  set_cplus_marker_for_demangling('.');
  EXPECT_EQ(cplus_markers[0], '.');
  EXPECT_EQ(cplus_markers[1], '.');
  EXPECT_EQ(cplus_markers[2], '$');
  set_cplus_marker_for_demangling(saved);
  EXPECT_EQ(cplus_markers[0], '$');
}

}  // namespace
