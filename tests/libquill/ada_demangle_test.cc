#include "demangle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string ada(const char *name) {
  char *text = ada_demangle(name, 0);
  EXPECT_NE(text, nullptr);
  if (!text)
    return "(null)";
  std::string result = text;
  std::free(text);
  return result;
}

struct Case {
  const char *name;
  const char *mangled;
  const char *want;
};

void run(const Case *begin, const Case *end) {
  for (const Case *c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(ada(c->mangled), c->want);
  }
}

TEST(AdaDemangle, NamesAndOverloading) {
  const Case cases[] = {
      {"library-level subprogram", "_ada_main", "main"},
      {"unit and entity", "pkg__proc", "pkg.proc"},
      {"nested units", "ada__text_io__put_line", "ada.text_io.put_line"},
      {"single underscores and digits stay", "pkg__a_b1__c2", "pkg.a_b1.c2"},
      {"overloading number", "pkg__proc__2", "pkg.proc"},
      {"overloading number with groups", "pkg__proc__2_13", "pkg.proc"},
      {"overloading then body nesting", "pkg__proc__3Xnb", "pkg.proc"},
      {"body nesting", "pkg__procX", "pkg.proc"},
      {"body nesting before the next entity", "pkg__procXnb__inner", "pkg.proc.inner"},
      {"nested subprogram number", "pkg__proc.14", "pkg.proc"},
      {"overloading and nested number", "pkg__proc__2.7", "pkg.proc"},
      {"protected subprogram P", "pkg__protP", "pkg.prot"},
      {"protected subprogram N", "pkg__protN", "pkg.prot"},
      {"entry body", "pkg__entry_B12s", "pkg.entry"},
      {"barrier evaluation", "pkg__entry_E5s", "pkg.entry"},
      {"task body", "pkg__taskTKB", "pkg.task"},
      {"entity inside a task", "pkg__taskTK__entry", "pkg.task.entry"},
  };
  run(std::begin(cases), std::end(cases));
}

TEST(AdaDemangle, OperatorsAndAttributes) {
  const Case cases[] = {
      {"operator", "pkg__Oadd", "pkg.\"+\""},
      {"word operator", "pkg__Oand", "pkg.\"and\""},
      {"two-character operator", "pkg__One", "pkg.\"/=\""},
      {"exponent", "pkg__Oexpon", "pkg.\"**\""},
      {"operator then entity", "pkg__Oconcat__inner", "pkg.\"&\".inner"},
      {"overloaded operator", "pkg__Oge__2", "pkg.\">=\""},
      {"stream read", "pkg__tSR", "pkg.t'Read"},
      {"stream write", "pkg__tSW", "pkg.t'Write"},
      {"stream input", "pkg__tSI", "pkg.t'Input"},
      {"stream output", "pkg__tSO", "pkg.t'Output"},
      {"stream operation overloaded", "pkg__tSR__2", "pkg.t'Read"},
      {"finalize", "pkg__tDF", "pkg.t.Finalize"},
      {"adjust ignores what follows", "pkg__tDAxyz", "pkg.t.Adjust"},
      {"elaboration of a body", "pkg__t___elabb", "pkg.t'Elab_Body"},
      {"elaboration of a spec", "pkg___elabs", "pkg'Elab_Spec"},
      {"size", "pkg__t___size", "pkg.t'Size"},
      {"alignment", "pkg__t___alignment", "pkg.t'Alignment"},
      {"assignment", "pkg__t___assign", "pkg.t.\":=\""},
      {"special name ignores what follows", "pkg__t___elabbXYZ", "pkg.t'Elab_Body"},
  };
  run(std::begin(cases), std::end(cases));
}

TEST(AdaDemangle, NotAnEncodingComesBackInAngleBrackets) {
  const Case cases[] = {
      {"capital first letter", "Main", "<Main>"},
      {"already bracketed", "<already>", "<already>"},
      {"exception name", "pkg__errE", "<pkg__errE>"},
      {"enumeration name table", "pkg__colorS", "<pkg__colorS>"},
      {"empty", "", "<>"},
      {"prefix only", "_ada_", "<>"},
      {"prefix dropped before bracketing", "_ada_Main", "<Main>"},
      {"bracketed after the prefix", "_ada_<x>", "<x>"},
      {"digit first", "1abc", "<1abc>"},
      {"unknown operator", "pkg__Oxyz", "<pkg__Oxyz>"},
      {"operator first", "Oadd", "<Oadd>"},
      {"unknown stream letter", "pkg__tSX", "<pkg__tSX>"},
      {"unknown controlled operation", "pkg__tDX", "<pkg__tDX>"},
      {"task body not at the end", "pkg__taskTKBx", "<pkg__taskTKBx>"},
      {"other task form", "pkg__taskTKX", "<pkg__taskTKX>"},
      {"unknown special name", "pkg__t___other", "<pkg__t___other>"},
      {"four underscores", "pkg__t____elabb", "<pkg__t____elabb>"},
      {"trailing separator", "pkg__", "<pkg__>"},
      {"trailing underscore", "pkg_", "<pkg_>"},
      {"entry body without its s", "pkg__entry_E5", "<pkg__entry_E5>"},
      {"entry body with more text", "pkg__entry_B5sx", "<pkg__entry_B5sx>"},
      {"dot without a number", "pkg__proc.x", "<pkg__proc.x>"},
      {"upper-case letter inside", "pkg__proC", "<pkg__proC>"},
      {"text after an overloading number", "pkg__proc__2__x", "<pkg__proc__2__x>"},
  };
  run(std::begin(cases), std::end(cases));
}

TEST(AdaDemangle, EveryPrefixOfAnEncodingGivesText) {
  // Truncated names must still give text and read nothing past their end.
  const char *const names[] = {"pkg__taskTK__entry_B12s", "pkg__t___alignment",
                               "pkg__proc__2_13Xnb.7", "pkg__tSR__2", "pkg__Omultiply"};
  for (const char *name : names) {
    const std::string full = name;
    for (std::size_t n = 0; n <= full.size(); ++n) {
      const std::string prefix = full.substr(0, n);
      SCOPED_TRACE(prefix);
      const std::string text = ada(prefix.c_str());
      EXPECT_FALSE(text.empty());
    }
  }
}

TEST(AdaDemangle, LongNamesGrowTheBuffer) {
  std::string name = "a";
  std::string want = "a";
  for (int i = 0; i < 200; ++i) {
    name += "__bSO";
    want += ".b'Output";
  }
  // Only the last stream suffix may end the name; the ones before are
  // followed by '_' and continue with the next entity.
  EXPECT_EQ(ada(name.c_str()), want);
}

}  // namespace
