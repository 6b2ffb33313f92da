#include "demangle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

namespace {

std::optional<std::string> dlang(const char *name) {
  char *text = dlang_demangle(name, 0);
  if (!text)
    return std::nullopt;
  std::string result = text;
  std::free(text);
  return result;
}

struct Case {
  const char *name;
  const char *mangled;
  const char *want;  // null: the name does not demangle
};

void run(const Case *begin, const Case *end) {
  for (const Case *c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    const std::optional<std::string> got = dlang(c->mangled);
    if (c->want == nullptr)
      EXPECT_EQ(got, std::nullopt) << *got;
    else
      EXPECT_EQ(got, std::optional<std::string>(c->want));
  }
}

// A template instance identifier: its length, then the text.
std::string instance(const std::string &text) { return std::to_string(text.size()) + text; }

TEST(DlangDemangle, SymbolsAndParameterLists) {
  const Case cases[] = {
      {"program entry", "_Dmain", "D main"},
      {"function without parameters", "_D3foo3barFZv", "foo.bar()"},
      {"one parameter", "_D3foo3barFiZv", "foo.bar(int)"},
      {"several parameters", "_D3foo3barFiAyaPvZv", "foo.bar(int, immutable(char)[], void*)"},
      {"variadic after a parameter", "_D3foo3barFiYv", "foo.bar(int, ...)"},
      {"variadic alone", "_D3foo3barFYv", "foo.bar(...)"},
      {"typesafe variadic", "_D3foo3barFiXv", "foo.bar(int...)"},
      {"storage classes", "_D3foo3barFMiNkiJiKiLiZv",
       "foo.bar(scope int, return int, out int, ref int, lazy int)"},
      {"artificial symbol", "_D3foo3bar3bazZ", "foo.bar.baz"},
      {"variable", "_D3foo1xi", "foo.x"},
      {"member function", "_D3foo3Foo3barMFZv", "foo.Foo.bar()"},
      {"const member function", "_D3foo3Foo3barMxFZv", "foo.Foo.bar() const"},
      {"immutable member function", "_D3foo3barMyFZv", "foo.bar() immutable"},
      {"shared inout member function", "_D3foo3barMONgxFZv", "foo.bar() shared inout const"},
      {"attributes not printed", "_D3foo3barFNaNbNcNdNeNfNiNjZv", "foo.bar()"},
      {"calling convention not printed", "_D3foo3barUZv", "foo.bar()"},
      {"extern(C++) not printed", "_D3foo3barRiZv", "foo.bar(int)"},
      {"nested function", "_D3foo3barFZ3bazFiZv", "foo.bar().baz(int)"},
      {"constructor", "_D3foo6__ctorMFZC3foo", "foo.this()"},
      {"destructor", "_D3foo6__dtorMFZv", "foo.~this()"},
      {"postblit", "_D3foo10__postblitMFZv", "foo.this(this)"},
      {"initialiser", "_D3foo6__initZ", "foo.init$"},
      {"virtual table", "_D3foo6__vtblZ", "vtable for foo"},
      {"class information", "_D3foo3Bar7__ClassZ", "ClassInfo for foo.Bar"},
      {"interface information", "_D3foo11__InterfaceZ", "Interface for foo"},
      {"module information", "_D3foo12__ModuleInfoZ", "ModuleInfo for foo"},
      {"special name only with its follower", "_D3foo6__vtbli", "foo.__vtbl"},
  };
  run(std::begin(cases), std::end(cases));
}

TEST(DlangDemangle, Types) {
  const Case cases[] = {
      {"every basic type", "_D1f1gFabcdefghijklmnopqrstuvwzizkZv",
       "f.g(char, bool, creal, double, real, float, byte, ubyte, int, ireal, uint, long, ulong, "
       "none, ifloat, idouble, cfloat, cdouble, short, ushort, wchar, void, dchar, cent, ucent)"},
      {"arrays", "_D1f1gFAiG4kGiHiaZv", "f.g(int[], uint[4], int[], char[int])"},
      {"qualified types", "_D1f1gFxPvyiOiNgiNhiZv",
       "f.g(const(void*), immutable(int), shared(int), inout(int), __vector(int))"},
      {"aggregates", "_D1f1gFC3foo3BarS3foo1SE1e1EI1i1IT1t1TZv",
       "f.g(foo.Bar, foo.S, e.E, i.I, t.T)"},
      {"tuple", "_D1f1gFB2iaZv", "f.g(Tuple!(int, char))"},
      {"empty tuple", "_D1f1gFB0Zv", "f.g(Tuple!())"},
      {"function pointer", "_D1f1gFPFiZvZv", "f.g(void(int) function)"},
      {"extern(C) function pointer", "_D1f1gFPUZiZv", "f.g(extern(C) int() function)"},
      {"delegate with attributes", "_D1f1gFDFNaNbZiZv", "f.g(int() pure nothrow delegate)"},
      {"const delegate", "_D1f1gFDxFZvZv", "f.g(void() delegate const)"},
      {"function pointer with every attribute", "_D1f1gFPFNaNbNcNdNeNfNiNjZvZv",
       "f.g(void() pure nothrow ref @property @trusted @safe @nogc return function)"},
  };
  run(std::begin(cases), std::end(cases));
}

TEST(DlangDemangle, TemplateInstances) {
  struct TemplateCase {
    const char *name;
    const char *arguments;  // between the template's name and 'Z'
    const char *want;       // printed between "!(" and ")"
  } cases[] = {
      {"type argument", "Ti", "int"},
      {"two type arguments", "TiTAya", "int, immutable(char)[]"},
      {"specialised argument", "HTi", "int"},
      {"printable char", "Vai65", "'A'"},
      {"unprintable char", "Vai10", "'\\x0a'"},
      {"high char", "Vai200", "'\\xc8'"},
      {"wchar", "Vui10", "'\\u000a'"},
      {"dchar", "Vwi10", "'\\U0000000a'"},
      {"dchar beyond eight digits", "Vwi4294967296", "'\\U100000000'"},
      {"int", "Vii42", "42"},
      {"int without its i", "Vi42", "42"},
      {"negative int", "ViN5", "-5"},
      {"ubyte", "Vhi7", "7u"},
      {"ushort", "Vti7", "7u"},
      {"uint", "Vki7", "7u"},
      {"long", "Vli7", "7L"},
      {"ulong", "Vmi7", "7uL"},
      {"true", "Vbi1", "true"},
      {"false", "Vbi0", "false"},
      {"null", "VPvn", "null"},
      {"real", "Vee8P3", "0x8.p3"},
      {"real with digits and signs", "VdeNA8CPN2", "-0xA.8Cp-2"},
      {"not a number", "VdeNAN", "NaN"},
      {"infinity", "VdeINF", "Inf"},
      {"negative infinity", "VdeNINF", "-Inf"},
      {"complex", "Vrc8P3c4P2", "0x8.p3+0x4.p2i"},
      {"string", "VAyaa3_616263", "\"abc\""},
      {"string escapes", "VAyaa7_090a0b0c0d207F", "\"\\t\\n\\v\\f\\r \\x7F\""},
      {"wide string", "VAyuw2_6162", "\"ab\"w"},
      {"dchar string", "VAywd1_41", "\"A\"d"},
      {"array literal", "VAiA2i1i2", "[1, 2]"},
      {"empty array literal", "VAiA0", "[]"},
      {"associative array literal", "VHiiA2i1i2i3i4", "[1:2, 3:4]"},
      {"struct literal", "VS3foo1SS2i1i2", "foo.S(1, 2)"},
      {"struct literal inside an array", "VAS3foo1SA1S1i1", "[(1)]"},
      {"function symbol argument", "S13_D3foo3barFZv", "foo.bar()"},
      {"symbol whose digits run into its length", "S43foo", "foo"},
      {"symbol argument before a value", "S43fooVi1", "foo, 1"},
      {"qualified symbol argument", "S83foo3bar", "foo.bar"},
  };
  for (const TemplateCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mangled =
        "_D3foo" + instance(std::string("__T3bar") + c.arguments + "Z") + "1xFZv";
    EXPECT_EQ(dlang(mangled.c_str()),
              std::optional<std::string>(std::string("foo.bar!(") + c.want + ").x()"));
  }
}

TEST(DlangDemangle, NestedTemplates) {
  // An instance used as a struct type argument of another instance.
  const std::string inner = instance("__T3vecTiZ");
  const std::string list = instance("__T4listTS3foo" + inner + "Z");
  const std::string mangled = "_D3foo" + list + "3getFZi";
  EXPECT_EQ(dlang(mangled.c_str()), std::optional<std::string>("foo.list!(foo.vec!(int)).get()"));
}

TEST(DlangDemangle, FailuresGiveNull) {
  const Case cases[] = {
      {"no type", "_D4main", nullptr},
      {"empty", "", nullptr},
      {"prefix only", "_D", nullptr},
      {"other prefix", "_Z3foov", nullptr},
      {"entry with more text", "_Dmainx", nullptr},
      {"identifier longer than the name", "_D3fo", nullptr},
      {"zero length", "_D0fooZ", nullptr},
      {"length that overflows", "_D99999999999999999999999999fooZ", nullptr},
      {"trailing text", "_D3foo3barFiZvX", nullptr},
      {"unknown type letter", "_D3foo3barFQZv", nullptr},
      {"unknown N type", "_D3foo3barFNzZv", nullptr},
      {"cent without its letter", "_D3foo3barFzZv", nullptr},
      {"parameters without end", "_D3foo3barFi", nullptr},
      {"bad member modifier", "_D3foo3barMNxFZv", nullptr},
      {"tuple longer than the name", "_D3foo3barFB99999iZv", nullptr},
      {"tuple without count", "_D3foo3barFBiZv", nullptr},
      {"template starting with zero", "_D3foo5__T0aZ1xFZv", nullptr},
      {"template not ending at its length", "_D3foo11__T3barTiZZ1xFZv", nullptr},
      {"unknown template argument", "_D3foo9__T3barQiZ1xFZv", nullptr},
      {"string with odd digits", "_D3foo16__T3barVAyaa2_6Z1xFZv", nullptr},
      {"string longer than the name", "_D3foo19__T3barVAyaa999_61Z1xFZv", nullptr},
      {"char value that overflows", "_D3foo33__T3barVai99999999999999999999999Z1xFZv", nullptr},
      {"real without exponent", "_D3foo12__T3barVee8Z1xFZv", nullptr},
      {"complex without second part", "_D3foo14__T3barVrc8P3Z1xFZv", nullptr},
      {"integer without digits", "_D3foo10__T3barViiZ1xFZv", nullptr},
      {"array longer than the name", "_D3foo16__T3barVAiA999i1Z1xFZv", nullptr},
  };
  run(std::begin(cases), std::end(cases));
  EXPECT_EQ(dlang_demangle(nullptr, 0), nullptr);
}

TEST(DlangDemangle, NestingIsBounded) {
  // Moderate nesting decodes; nesting beyond any real name fails cleanly
  // instead of exhausting the stack.
  std::string moderate = "_D1f1gF" + std::string(200, 'A') + "iZv";
  std::string want = "f.g(int";
  for (int i = 0; i < 200; ++i)
    want += "[]";
  want += ")";
  EXPECT_EQ(dlang(moderate.c_str()), std::optional<std::string>(want));

  const std::string deep_types = "_D1f1gF" + std::string(200000, 'A') + "iZv";
  EXPECT_EQ(dlang(deep_types.c_str()), std::nullopt);

  std::string deep_templates = "_D1f";
  for (int i = 0; i < 50000; ++i)
    deep_templates += "9__T1aTS";
  EXPECT_EQ(dlang(deep_templates.c_str()), std::nullopt);
}

TEST(DlangDemangle, BacktrackingIsBounded) {
  // A template parameter tries several splits of its digit run, and here two
  // of them at every level parse the whole nested instance again, so the
  // tries double with each level.  The work limit must end this long before
  // the tries are exhausted.
  std::string nested = "__T1aTiZ";
  for (int i = 0; i < 60; ++i)
    nested = "__T1aS1" + std::to_string(nested.size()) + nested + "Z";
  // A long tail leaves room for every claimed length.
  const std::string name = "_D3foo" + instance(nested) + "1xFZv" + std::string(10000, 'v');
  EXPECT_EQ(dlang(name.c_str()), std::nullopt);
}

TEST(DlangDemangle, MalformedInputNeverCrashes) {
  const char *const valid[] = {
      "_D3foo3barFiAyaPvZv",
      "_D3foo6__ctorMFZC3foo",
      "_D3foo17__T3barS43fooVi1Z1xFZv",
      "_D3foo22__T3barVAyaa3_616263Z1xFZv",
      "_D3foo20__T3barVS3foo1SS2i1i2Z1xFZv",
      "_D3foo18__T3barVrc8P3c4P2Z1xFZv",
      "_D1f1gFDxFNaZvPUZiB2iaHiaZv",
  };
  // Every prefix of a valid name, and random edits of it.
  std::mt19937 random(12345);
  const std::string alphabet = "0123456789_ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (const char *v : valid) {
    const std::string full = v;
    for (std::size_t n = 0; n <= full.size(); ++n) {
      char *text = dlang_demangle(full.substr(0, n).c_str(), 0);
      std::free(text);
    }
    for (int round = 0; round < 2000; ++round) {
      std::string edited = full;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        const std::size_t at = 2 + random() % (edited.size() - 2);
        const char c = alphabet[random() % alphabet.size()];
        switch (random() % 3) {
        case 0:
          edited[at] = c;
          break;
        case 1:
          edited.insert(at, 1, c);
          break;
        default:
          edited.erase(at, 1);
          break;
        }
      }
      char *text = dlang_demangle(edited.c_str(), 0);
      std::free(text);
    }
  }
}

}  // namespace
