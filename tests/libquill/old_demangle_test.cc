#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "../../libquill/old_demangle.h"
#include "demangle.h"

namespace {

constexpr int kFull = DEMANGLE_PARAMS | DEMANGLE_ANSI;

// Runs the old-style demangler as the entry point does: a zeroed state, then
// the K and B tables released.
std::optional<std::string> demangle(const std::string &mangled, int options) {
  work_stuff work{};
  work.options = options;
  char *text = internal_cplus_demangle(&work, mangled.c_str());
  squangle_mop_up(&work);
  if (text == nullptr)
    return std::nullopt;
  std::string result(text);
  free(text);
  return result;
}

struct Case {
  const char *mangled;
  int options;
  const char *expected;  // null: the name does not demangle
};

void check_cases(const Case *cases, std::size_t count) {
  for (std::size_t i = 0; i < count; i++) {
    const Case &c = cases[i];
    SCOPED_TRACE(std::string(c.mangled) + " with options " + std::to_string(c.options));
    const std::optional<std::string> got = demangle(c.mangled, c.options);
    if (c.expected == nullptr)
      EXPECT_FALSE(got.has_value()) << *got;
    else
      EXPECT_EQ(got.value_or("<null>"), c.expected);
  }
}

template <std::size_t N>
void check_cases(const Case (&cases)[N]) {
  check_cases(cases, N);
}

TEST(OldDemangleTest, KelmSpecialForms) {
  constexpr int k = DEMANGLE_KELM | kFull;
  const Case cases[] = {
      {"_$_3foo", k, "foo::~foo(void)"},
      {"_._3foo", k, "foo::~foo(void)"},
      {"_$_", k, nullptr},
      {"_vt$3foo", k, "foo virtual table"},
      {"_vt$3foo$3bar", k, "foo::bar virtual table"},
      {"_vt.Q23foo3bar", k, "foo::bar virtual table"},
      {"__vt_3foo", k, "foo virtual table"},
      {"_vt$3foo3bar", k, nullptr},
      {"_3foo$bar", k, "foo::bar"},
      {"_Q23foo3bar$baz", k, "foo::bar::baz"},
      {"_t3foo1Zi$bar", k, "foo<int>::bar"},
      {"_20_GLOBAL_$N$anonymous$bar", k, "{anonymous}::bar"},
      {"_3foobar$baz", k, nullptr},
      {"_9foo$bar", k, nullptr},
      {"__thunk_8_f__3foo", k, "virtual function thunk (delta:-8) for foo::f(void)"},
      {"__thunk_16_g__3barPc", k, "virtual function thunk (delta:-16) for bar::g(char *)"},
      {"__thunk_8", k, nullptr},
      {"__thunk_8_junk", k, nullptr},
      {"__ti3foo", k, "foo type_info node"},
      {"__tf3foo", k, "foo type_info function"},
      {"__tiQ23foo3bar", k, "foo::bar type_info node"},
      {"__tiPc", k, "char * type_info node"},
      {"_GLOBAL_$I$f__3foo", k, "global constructors keyed to foo::f(void)"},
      {"_GLOBAL_$D$f__3foo", k, "global destructors keyed to foo::f(void)"},
      {"_GLOBAL_.I.f__3foo", k, "global constructors keyed to foo::f(void)"},
      {"_GLOBAL_$I$foo", k, "global constructors keyed to foo"},
      {"_GLOBAL_$I$_3foo$bar", k, "global constructors keyed to foo::bar"},
      {"_GLOBAL_$I.f__3foo", k, "foo::_GLOBAL_$I.f(void)"},
      {"_imp__f__3foo", k, "import stub for foo::f(void)"},
      {"__imp_f__3foo", k, "import stub for foo::f(void)"},
  };
  check_cases(cases);
}

TEST(OldDemangleTest, KelmFunctionNames) {
  constexpr int k = DEMANGLE_KELM | kFull;
  const Case cases[] = {
      {"f__3foo", k, "foo::f(void)"},
      {"f__3fooi", k, "foo::f(int)"},
      {"__3foo", k, "foo::foo(void)"},
      {"__3fooRC3foo", k, "foo::foo(foo const &)"},
      {"f__Fie", k, "f(int,...)"},
      {"f__Fe", k, "f(...)"},
      {"f__Fv", k, "f(void)"},
      {"f__C3foo", k, "foo::f(void) const"},
      {"f__CV3foo", k, "foo::f(void) const volatile"},
      {"f__u3foo", k, "foo::f(void) __restrict"},
      {"f__S3fooi", k, "foo::f(int) static"},
      {"__pl__3fooRC3foo", k, "foo::operator+(foo const &)"},
      {"__apl__3fooi", k, "foo::operator+=(int)"},
      {"__nw__FUi", k, "operator new(unsigned int)"},
      {"__vd__FPv", k, "operator delete [](void *)"},
      {"__op3bar__3foo", k, "foo::operator bar(void)"},
      {"op$plus__3fooi", k, "foo::operator+(int)"},
      {"op$assign_plus__3fooi", k, "foo::operator+=(int)"},
      {"type$i__3foo", k, "foo::operator int(void)"},
      {"f__Q23foo3bar", k, "foo::bar::f(void)"},
      {"f__Q23foo3barK1", k, "foo::bar::f(foo::bar)"},
      {"f__Q23foo3barK0", k, "foo::bar::f(foo)"},
      {"f__Q23foo3barK2", k, nullptr},
      {"__Q23foo3bar", k, "foo::bar::bar(void)"},
      {"f__3fooB0", k, "foo::f(foo)"},
      {"f__3fooB1", k, nullptr},
      {"f__H1Zi_X01_v", k, "void f<int>(int)"},
      {"f__H2ZiZc_X01X11_Pc", k, "char * f<int, char>(int, char)"},
      {"f__H1Zi_X11_v", k, nullptr},
      // More than one "__": each is tried until the rest decodes.
      {"a__b__3foo", k, "foo::a__b(void)"},
      {"f___3foo", k, "foo::f_(void)"},
      {"f__12foo__pt__2_i", k, "foo__pt__2_i::f(void)"},
      {".__3foo", k, nullptr},
  };
  check_cases(cases);
}

TEST(OldDemangleTest, KelmTypesArgumentsAndTemplates) {
  constexpr int k = DEMANGLE_KELM | kFull;
  const Case cases[] = {
      {"f__3fooPCc", k, "foo::f(char const *)"},
      {"f__FCPCc", k, "f(char const *const)"},
      {"f__FRi", k, "f(int &)"},
      {"f__FUx", k, "f(unsigned long long)"},
      {"f__FSc", k, "f(signed char)"},
      {"f__FJd", k, "f(__complex double)"},
      {"f__FUlUs", k, "f(unsigned long, unsigned short)"},
      {"f__Fwrfbv", k, "f(wchar_t, long double, float, bool, void)"},
      {"f__FI40", k, "f(int64_t)"},
      {"f__FI_80_", k, "f(int128_t)"},
      {"f__FGi", k, "f(int)"},
      {"f__FPFi_v", k, "f(void (*)(int))"},
      {"f__FRFPc_i", k, "f(int (&)(char *))"},
      {"f__FPA10_i", k, "f(int (*)[10])"},
      {"f__FA_i", k, "f(int [])"},
      {"f__FPM3fooFi_v", k, "f(void (foo::*)(int))"},
      {"f__FPM3fooCFi_v", k, "f(void (foo::*)(int) const)"},
      {"f__FPMQ23foo3barFv_i", k, "f(int (foo::bar::*)(void))"},
      {"f__FPO3foo_i", k, "f(int (foo::*))"},
      {"f__FiT0", k, "f(int, int)"},
      {"f__FiN20", k, "f(int, int, int)"},
      {"f__FiPcT1T0", k, "f(int, char *, char *, int)"},
      {"f__FiT1", k, nullptr},
      {"f__FiN21", k, nullptr},
      {"f__Fin2", k, "f(int, int, int)"},
      {"f__Fn2", k, nullptr},
      {"f__FiFT0_vT1", k, "f(int, void (int), void (int))"},
      {"f__t3foo1Zi", k, "foo<int>::f(void)"},
      {"f__t3foo2ZiZc", k, "foo<int, char>::f(void)"},
      {"f__t3foo1Zt3bar1Zi", k, "foo<bar<int> >::f(void)"},
      {"f__t3foo1i5", k, "foo<5>::f(void)"},
      {"f__t3foo1im5", k, "foo<-5>::f(void)"},
      {"f__t3foo1i_12_", k, "foo<12>::f(void)"},
      {"f__t3foo1i_m12_", k, "foo<-12>::f(void)"},
      {"f__t3foo1b1", k, "foo<true>::f(void)"},
      {"f__t3foo1b0", k, "foo<false>::f(void)"},
      {"f__t3foo1b2", k, nullptr},
      {"f__t3foo1c65", k, "foo<'A'>::f(void)"},
      {"f__t3foo1cm65", k, "foo<-'A'>::f(void)"},
      {"f__t3foo1c0", k, nullptr},
      {"f__t3foo1d3.5e2", k, "foo<3.5e2>::f(void)"},
      {"f__t3foo1dm1", k, "foo<-1>::f(void)"},
      {"f__t3foo1iE1pl2W", k, "foo<(1 + 2)>::f(void)"},
      {"f__t3foo1iE1ml2mi3W", k, "foo<(1 * 2 - 3)>::f(void)"},
      {"f__t3foo1iE1zz2W", k, nullptr},
      {"f__t3foo1iE12", k, nullptr},
      {"f__t3foo1Pi3bar", k, "foo<&bar>::f(void)"},
      {"f__t3foo1Pi8g__3bari", k, "foo<&bar::g(int)>::f(void)"},
      {"f__t3foo1Ri3bar", k, "foo<bar>::f(void)"},
      {"f__t3foo1Pi0", k, "foo<0>::f(void)"},
      {"f__t3foo1Pi9bar", k, nullptr},
      {"f__t3foo1ZX01", k, "foo<T0>::f(void)"},
      {"f__t3foo1z1Z3bar", k, "foo<template <class> class bar>::f(void)"},
      {"f__t3foo1z2Zz1Z3bar", k,
       "foo<template <class, template <class> class> class bar>::f(void)"},
      {"f__t3foo0", k, nullptr},
      {"f__t3foo9Zi", k, nullptr},
      // The outer template takes its B slot before the nested one.
      {"f__t3foo1Zt3bar1ZiB0", k, "foo<bar<int> >::f(foo<bar<int> >)"},
      {"f__t3foo1Zt3bar1ZiB1", k, "foo<bar<int> >::f(bar<int>)"},
      {"f__t3foo1Zt3bar1ZiB2", k, nullptr},
  };
  check_cases(cases);
}

TEST(OldDemangleTest, OptionSwitches) {
  constexpr int kelm = DEMANGLE_KELM;
  constexpr int java = DEMANGLE_KELM | DEMANGLE_JAVA | kFull;
  const Case cases[] = {
      // Without parameters: names only, no qualifiers of the function.
      {"f__3fooPCc", kelm, "foo::f"},
      {"f__C3foo", kelm, "foo::f"},
      {"f__Fie", kelm, "f"},
      {"__thunk_8_f__3foo", kelm, "virtual function thunk (delta:-8) for foo::f"},
      {"f__t3foo1Zi", kelm, "foo<int>::f"},
      {"f__FiT3", kelm, nullptr},
      // Parameters without qualifiers: types lose const, the function
      // keeps its own.
      {"f__3fooPCc", kelm | DEMANGLE_PARAMS, "foo::f(char *)"},
      {"f__C3foo", kelm | DEMANGLE_PARAMS, "foo::f(void) const"},
      {"f__FPM3fooCFi_v", kelm | DEMANGLE_PARAMS, "f(void (foo::*)(int))"},
      // Qualifiers without parameters print nothing of them.
      {"f__3fooPCc", kelm | DEMANGLE_ANSI, "foo::f"},
      // Java: "." between scope parts, no "*", arrays from JArray.
      {"f__Q23foo3barPi", java, "foo.bar.f(int)"},
      {"_3foo.bar", java, "foo.bar"},
      {"_vt$3foo$3bar", java, "foo.bar virtual table"},
      {"f__FPt6JArray1Zi", java, "f(int[])"},
      {"f__FPt6JArray1Zi", DEMANGLE_KELM | kFull, "f(JArray<int> *)"},
  };
  check_cases(cases);
}

TEST(OldDemangleTest, AutoStyle) {
  constexpr int a = DEMANGLE_AUTO | kFull;
  const Case cases[] = {
      {"f__3foo", a, "foo::f(void)"},
      {"_$_3foo", a, "foo::~foo(void)"},
      // A return type after the arguments is read and dropped.
      {"f__Fi_v", a, "f(int)"},
      {"f__Fi_v", DEMANGLE_KELM | kFull, nullptr},
      {"f__12foo__pt__2_i", a, "foo<int>::f(void)"},
      {"f__12foo__tm__2_i", a, "foo<int>::f(void)"},
      {"f__9foo__S2_i", a, "foo<int>::f(void)"},
      {"f__9foo__S2_i", DEMANGLE_KELM | kFull, "foo__S2_i::f(void)"},
  };
  check_cases(cases);
}

TEST(OldDemangleTest, CfrontStyles) {
  constexpr int lucid = DEMANGLE_LUCID | kFull;
  constexpr int arm = DEMANGLE_ARM | kFull;
  constexpr int hp = DEMANGLE_HP | kFull;
  constexpr int edg = DEMANGLE_EDG | kFull;
  const Case cases[] = {
      {"f__3fooFi", lucid, "foo::f(int)"},
      {"f__3foo", lucid, "foo::f"},
      {"__1x", lucid, "x"},
      {"__ct__3fooFi", lucid, "foo::foo(int)"},
      {"f__3fooFiT1", lucid, "foo::f(int, int)"},
      {"f__3fooFiT0", lucid, nullptr},
      {"_$_3foo", lucid, nullptr},

      {"f__3fooFi", arm, "foo::f(int)"},
      {"bar__3foo", arm, "foo::bar"},
      {"__ct__3fooFi", arm, "foo::foo(int)"},
      {"__dt__3fooFv", arm, "foo::~foo(void)"},
      {"__vtbl__3foo", arm, "foo virtual table"},
      {"__vtbl__3bar__3foo", arm, "foo::bar virtual table"},
      {"__2xy", arm, "xy"},
      {"__sti__f__3fooFv", arm, "global constructors keyed to foo::f(void)"},
      {"__std__f__3fooFv", arm, "global destructors keyed to foo::f(void)"},
      {"f__3fooFiT1", arm, "foo::f(int, int)"},
      {"f__3fooFiN21", arm, "foo::f(int, int, int)"},
      {"f__FiiiiiiiiiiT10", arm, "f(int, int, int, int, int, int, int, int, int, int, int)"},
      {"f__Q2_3foo3barFi", arm, "foo::bar::f(int)"},
      {"foo__pt__2_i", arm, "foo<int>"},
      {"foo__pt__5_XiL5", arm, "foo<(int)5>"},
      {"foo__pt__4_L-5", arm, "foo<-5>"},
      {"foo__pt__5_iL+3", arm, "foo<int,3>"},
      {"foo__pt__1_", arm, "foo<>"},
      {"f__12foo__pt__2_iFi", arm, "foo<int>::f(int)"},
      {"__ct__12foo__pt__2_iFv", arm, "foo<int>::foo(void)"},
      {"__dt__12foo__pt__2_iFv", arm, "foo<int>::~foo(void)"},
      {"f__3fooi", arm, nullptr},

      {"f__3fooFi", hp, "foo::f(int)"},
      {"f__3fooXTi_Fi", hp, "foo<int>::f(int)"},
      {"f__3fooXTiTc_Fi", hp, "foo<int,char>::f(int)"},
      {"f__3fooXSP5_Fi", hp, "foo<5>::f(int)"},
      {"f__3fooXUN5_Fi", hp, "foo<-5U>::f(int)"},
      {"f__3fooXSM_Fi", hp, "foo<-2147483648>::f(int)"},
      {"f__3fooXA3bar_Fi", hp, "foo<&bar>::f(int)"},
      {"f__3fooXA9g__3barFi_Fi", hp, "foo<&bar::g(int)>::f(int)"},
      {"f__XTi_Fi", hp, "f<int>(int)"},
      {"f__3fooFi_2", hp, "foo::f(int)"},
      {"f__L1_3fooFi", hp, "foo::f(int)"},
      {"f__L1", hp, nullptr},
      {"__1x", hp, "x"},
      {"foo__pt__2_i", hp, nullptr},

      {"f__3fooFi", edg, "foo::f(int)"},
      {"f__3foo", edg, "foo::f(void)"},
      {"f__3fooFi_i", edg, "foo::f(int)"},
      {"f__FiT1_v", edg, "f(int, int)"},
      {"__ct__3fooFi", edg, "foo::foo(int)"},
      {"foo__tm__2_i", edg, "foo<int>"},
      {"foo__ps__2_i", edg, "foo<int>"},
      {"foo__pt__2_i", edg, "foo<int>"},
      {"f__Q2_3foo3barFi", edg, "foo::bar::f(int)"},
      {"f__Q2_12foo__tm__2_i3barFi", edg, "foo<int>::bar::f(int)"},
  };
  check_cases(cases);
}

TEST(OldDemangleTest, MarkerCharacters) {
  // The first marker can be changed; the other two stay '.' and '$'.
  set_cplus_marker_for_demangling('#');
  EXPECT_EQ(demangle("_#_3foo", DEMANGLE_KELM | kFull).value_or("<null>"), "foo::~foo(void)");
  EXPECT_EQ(demangle("_$_3foo", DEMANGLE_KELM | kFull).value_or("<null>"), "foo::~foo(void)");
  EXPECT_EQ(demangle("_3foo.bar", DEMANGLE_KELM | kFull).value_or("<null>"), "foo::bar");
  set_cplus_marker_for_demangling('$');
  EXPECT_FALSE(demangle("_#_3foo", DEMANGLE_KELM | kFull).has_value());
}

TEST(OldDemangleTest, MalformedNamesFail) {
  const char *const names[] = {
      "", "_", "__", "f__", "f", "foo", "__foo", "__foo__", "f__3fo", "f__Q0",
      "f__Q", "f__Q_", "f__K", "f__t3foo", "f__t3foo1", "f__t0",
      "f__FT", "f__FN", "f__FN2", "f__FPM3foo", "f__FPM3fooFi", "f__FM3fooi_v", "f__FPO",
      "f__FA", "f__FI_", "f__FI_1234567890123456789012345678901234567_", "f__Fn", "f__Fn0",
      "f__Fn12i", "f__FX", "f__FX0", "f__FB", "f__FB0", "f__Fz", "f__t3foo1iE", "f__t3foo1iE1",
      "f__t3foo1iQ", "f__t3foo1Pi", "f__t3foo1Y", "f__99999999999foo", "f__FN99999999999_0",
      "f__FiT99999999999_", "__thunk_", "__thunk_99999999999_f__3foo", "_vt$99999999999$",
      "_99999999999foo$bar", "_GLOBAL_$", "__vtbl__", "__vtbl__99", "__vtbl__99999999999",
      "f__FFi_v_", "f__Fi_", "f__tz", "f__tz0", "f__t3foo1z1Z",
      "f__t3foo1z1Z99", "f__H9Zi_X01_v"};
  const int styles[] = {DEMANGLE_AUTO, DEMANGLE_KELM, DEMANGLE_LUCID, DEMANGLE_ARM, DEMANGLE_HP,
                        DEMANGLE_EDG};
  const int switches[] = {0, DEMANGLE_PARAMS, kFull, kFull | DEMANGLE_JAVA};
  for (const char *name : names) {
    for (const int style : styles) {
      for (const int bits : switches) {
        SCOPED_TRACE(std::string(name) + " with options " + std::to_string(style | bits));
        // Some of these decode under a looser style; what matters is a clean
        // answer. Under the kelm styles with parameters they all fail.
        const std::optional<std::string> got = demangle(name, style | bits);
        if ((style == DEMANGLE_KELM) && bits != 0)
          EXPECT_FALSE(got.has_value()) << *got;
      }
    }
  }
}

std::string repeat(const std::string &piece, int times) {
  std::string text;
  for (int i = 0; i < times; i++)
    text += piece;
  return text;
}

TEST(OldDemangleTest, HostileNamesFail) {
  // Each argument's function type repeats the previous one twice: the text
  // doubles with every argument.
  std::string doubling = "f__Fi";
  for (int i = 0; i < 60; i++) {
    const std::string index = i < 10 ? std::to_string(i) : std::to_string(i) + "_";
    doubling += "FT" + index + "T" + index + "_v";
  }
  struct Hostile {
    const char *label;
    std::string mangled;
  };
  const Hostile cases[] = {
      {"doubling back references", doubling},
      {"deep function types", "f__F" + repeat("PF", 100000) + "i"},
      {"deep templates", "f__" + repeat("t3foo1Z", 50000) + "i"},
      {"deep qualified names", "f__F" + repeat("Q2t3foo1Z", 50000) + "i"},
      {"deep expressions", "f__t3foo1i" + repeat("E", 100000) + "1W"},
      {"deep thunks", repeat("__thunk_1_", 100000) + "f__3foo"},
      {"huge repeat count", "f__FiN999999999_0"},
      {"huge repeat of an empty type", "f__FGn999999999_"},
  };
  for (const Hostile &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(demangle(c.mangled, DEMANGLE_KELM | kFull).has_value());
    EXPECT_FALSE(demangle(c.mangled, DEMANGLE_ARM | kFull).has_value());
  }
  // Moderate nesting still decodes.
  EXPECT_EQ(demangle("f__F" + repeat("PF", 3) + "i", DEMANGLE_KELM | kFull).value_or("<null>"),
            "f( (*)( (*)( (*)(int))))");
  EXPECT_TRUE(demangle("f__" + repeat("t3foo1Z", 100) + "i", DEMANGLE_KELM | kFull).has_value());
}

TEST(OldDemangleTest, RandomNamesGiveCleanAnswers) {
  // Texts made of the codes the decoders look at; each must come back as
  // text or null, with the sanitizers watching.
  std::mt19937 random(20240611);
  const char alphabet[] = "____0123456789QKtTNnFfPpRAMOGCVuXYZzBHSLEWeUJIilcvxsbwrdm$.";
  const int styles[] = {DEMANGLE_AUTO, DEMANGLE_KELM, DEMANGLE_LUCID, DEMANGLE_ARM, DEMANGLE_HP,
                        DEMANGLE_EDG};
  for (int round = 0; round < 20000; round++) {
    std::string name = round % 2 ? "f__" : "";
    const int length = static_cast<int>(random() % 32);
    for (int i = 0; i < length; i++)
      name += alphabet[random() % (sizeof alphabet - 1)];
    for (const int style : styles)
      demangle(name, style | static_cast<int>(random() % 4));
  }
}

TEST(OperatorNameTest, MangleOpname) {
  struct OpCase {
    const char *text;
    int options;
    const char *expected;
  };
  const OpCase cases[] = {
      {"+", 0, "plus"},
      {"+", DEMANGLE_ANSI, "pl"},
      {"=", 0, nullptr},
      {"=", DEMANGLE_ANSI, "as"},
      {" new", 0, "new"},
      {" new", DEMANGLE_ANSI, "nw"},
      {"->", DEMANGLE_ANSI, "pt"},
      {"->", 0, "component"},
      {"*=", DEMANGLE_ANSI, "amu"},
      {"sizeof ", DEMANGLE_ANSI, "sz"},
      {"", 0, "nop"},
      {"+=x", DEMANGLE_ANSI, nullptr},
      {"bogus", DEMANGLE_ANSI, nullptr},
  };
  for (const OpCase &c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "' with options " + std::to_string(c.options));
    const char *got = cplus_mangle_opname(c.text, c.options);
    if (c.expected == nullptr)
      EXPECT_EQ(got, nullptr) << got;
    else
      EXPECT_STREQ(got, c.expected);
  }
}

TEST(OperatorNameTest, DemangleOpname) {
  struct OpCase {
    const char *name;
    const char *expected;  // empty: not an operator name
  };
  const OpCase cases[] = {
      {"__pl", "operator+"},
      {"__ml", "operator*"},
      {"__nw", "operator new"},
      {"__vd", "operator delete []"},
      {"__apl", "operator+="},
      {"__aml", "operator*="},
      {"op$plus", "operator+"},
      {"op.plus", "operator+"},
      {"op$assign_plus", "operator+="},
      {"op$nop", "operator"},
      {"type$i", "operator int"},
      {"type$PCc", "operator char const *"},
      {"__opi", "operator int"},
      {"__op3foo", "operator foo"},
      {"__zz", ""},
      {"__amx", ""},
      {"__aplx", ""},
      {"__plx", ""},
      {"op$", ""},
      {"op$assign_zz", ""},
      {"op#plus", ""},
      {"foo", ""},
      {"", ""},
  };
  for (const OpCase &c : cases) {
    SCOPED_TRACE(c.name);
    char result[256];
    memset(result, 'x', sizeof result);
    const int ret = cplus_demangle_opname(c.name, result, DEMANGLE_ANSI);
    EXPECT_EQ(ret, c.expected[0] != '\0' ? 1 : 0);
    EXPECT_STREQ(result, c.expected);
  }
}

}  // namespace
