// The demangler against the compiler, with the source as the oracle:
// signatures generated from a fixed seed (pointers, references, qualifiers,
// templates, function and member-function pointers with their qualifiers,
// std::function, closures and unnamed types as template arguments, and
// parameters that repeat what came before, so that the compiler writes back
// references), compiled by clang, and each function's name as `zarn -C`
// prints it must be the signature the test wrote.  MORVANE_FULL=1 tries
// many more.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "libquill/scratch_dir.h"
#include "program_test_util.h"

namespace {

const std::string zarn_program = MORVANE_BINARY_DIR "/bin/zarn";

// A type as the source spells it and as the demangler prints it.  A
// function-like type (pointer to function or to member function) prints
// its declarator inside the parentheses, where further pointers,
// qualifiers and references go.
struct Type {
  std::string source;
  std::string text;  // for a function-like type, the part before the declarator
  std::string declarator;
  std::string tail;  // for a function-like type, "(parameters)" and qualifiers
  bool function_like = false;
  bool reference = false;
  bool top_const = false;

  std::string printed() const {
    return function_like ? text + " (" + declarator + ")" + tail : text;
  }
};

Type plain(const std::string &source, const std::string &text) {
  Type t;
  t.source = source;
  t.text = text;
  return t;
}

Type function_like(const std::string &source, const std::string &text,
                   const std::string &declarator, const std::string &tail) {
  Type t = plain(source, text);
  t.declarator = declarator;
  t.tail = tail;
  t.function_like = true;
  return t;
}

std::string closing(const std::string &inner) {
  return !inner.empty() && inner.back() == '>' ? inner + " >" : inner + ">";
}

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  int below(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

  Type leaf() {
    static const char *const builtins[][2] = {
        {"int", "int"},           {"char", "char"},     {"unsigned long", "unsigned long"},
        {"double", "double"},     {"bool", "bool"},     {"short", "short"},
        {"long long", "long long"}, {"unsigned char", "unsigned char"},
        {"ns::S", "ns::S"},       {"U", "U"},           {"A", "A"},
        {"W<int>", "W<int>"},
    };
    const auto &b = builtins[below(std::size(builtins))];
    return plain(b[0], b[1]);
  }

  // Parameter types: no top-level const, which a signature drops.
  std::string parameter_list(int depth, std::vector<Type> *types, std::string *sources) {
    const int count = below(3);
    std::string text;
    for (int i = 0; i < count; ++i) {
      Type t = parameter(depth);
      if (i != 0) {
        text += ", ";
        *sources += ", ";
      }
      text += t.printed();
      *sources += t.source;
      if (types != nullptr) types->push_back(t);
    }
    return text;
  }

  Type parameter(int depth) {
    for (;;) {
      Type t = type(depth);
      if (!t.top_const) return t;
    }
  }

  Type type(int depth) {
    if (depth <= 0) return leaf();
    // Pointers, const and the two references, each over a type that can
    // take it.
    struct Wrapper {
      const char *alias;
      const char *suffix;
      bool reference;
      bool top_const;
    };
    static const Wrapper wrappers[] = {
        {"ptr", "*", false, false},
        {"ptr", "*", false, false},
        {"cst", " const", false, true},
        {"lref", "&", true, false},
        {"rref", "&&", true, false},
    };
    const int pick = below(11);
    if (pick < static_cast<int>(std::size(wrappers))) {
      const Wrapper &w = wrappers[pick];
      Type t = type(depth - 1);
      if (t.reference || (w.top_const && t.top_const)) return t;
      return wrap(t, w.alias, w.suffix, w.reference, w.top_const);
    }
    switch (pick) {
      case 5: {
        const Type t = type(depth - 1);
        return plain("W<" + t.source + ">", closing("W<" + t.printed()));
      }
      case 6: {
        const Type r = plain_return(depth - 1);
        std::string sources;
        const std::string params = parameter_list(depth - 1, nullptr, &sources);
        return function_like("fp<" + r.source + (sources.empty() ? "" : ", " + sources) + ">",
                             r.printed(), "*", "(" + params + ")");
      }
      case 7: {
        static const char *const qualifiers[][2] = {
            {"mf", ""}, {"mfc", " const"}, {"mfv", " volatile"},
            {"mfcv", " const volatile"}, {"mfcr", " const &"}, {"mfr", " &&"},
        };
        const auto &q = qualifiers[below(std::size(qualifiers))];
        const Type r = plain_return(depth - 1);
        std::string sources;
        const std::string params = parameter_list(depth - 1, nullptr, &sources);
        return function_like(
            std::string(q[0]) + "<" + r.source + (sources.empty() ? "" : ", " + sources) + ">",
            r.printed(), "A::*", "(" + params + ")" + q[1]);
      }
      case 8: {
        const Type t = type(depth - 1);
        if (t.reference || t.function_like) return t;
        return plain("md<" + t.source + ">", t.printed() + " A::*");
      }
      case 9: {
        const Type r = plain_return(depth - 1);
        std::string sources;
        const std::string params = parameter_list(depth - 1, nullptr, &sources);
        return plain("std::function<" + r.source + "(" + sources + ")>",
                     "std::function<" + r.printed() + " (" + params + ")>");
      }
      default:
        return leaf();
    }
  }

 private:
  // A return type that prints before the declarator: nothing function-like.
  Type plain_return(int depth) {
    for (;;) {
      Type t = parameter(depth);
      if (!t.function_like) return t;
    }
  }

  static Type wrap(Type t, const char *alias, const char *suffix, bool reference, bool top_const) {
    t.source = std::string(alias) + "<" + t.source + ">";
    if (t.function_like)
      t.declarator += suffix;
    else
      t.text += suffix;
    t.reference = reference;
    t.top_const = top_const;
    return t;
  }

  std::mt19937 random_;
};

const char prelude[] = R"(#include <functional>
namespace ns { struct S {}; }
struct A {};
struct U {};
template <class T> struct W {};
template <class T> using ptr = T *;
template <class T> using cst = const T;
template <class T> using lref = T &;
template <class T> using rref = T &&;
template <class T> using md = T A::*;
template <class R, class... P> using fp = R (*)(P...);
template <class R, class... P> using mf = R (A::*)(P...);
template <class R, class... P> using mfc = R (A::*)(P...) const;
template <class R, class... P> using mfv = R (A::*)(P...) volatile;
template <class R, class... P> using mfcv = R (A::*)(P...) const volatile;
template <class R, class... P> using mfcr = R (A::*)(P...) const &;
template <class R, class... P> using mfr = R (A::*)(P...) &&;
)";

struct Generated {
  std::string source;
  std::vector<std::string> signatures;
};

// One function template per case, instantiated inside a function of its
// own whose closures and unnamed type may be its template arguments.
Generated generate(unsigned seed, int cases) {
  Generator g(seed);
  Generated out{prelude, {}};
  for (int i = 0; i < cases; ++i) {
    const std::string n = std::to_string(i);
    const std::string context = "ctx" + n;
    const Type locals[] = {
        plain("decltype(u0)", context + "()::{unnamed type#1}"),
        plain("decltype(l0)", context + "()::{lambda(int)#1}"),
        plain("decltype(l1)", context + "()::{lambda(char const*)#1}"),
    };
    // The template arguments, then parameters that use them or repeat
    // earlier types.
    std::vector<Type> arguments;
    const int argument_count = 1 + g.below(3);
    for (int a = 0; a < argument_count; ++a)
      arguments.push_back(g.below(3) == 0 ? locals[g.below(3)] : g.type(2));
    std::vector<Type> parameters;
    std::vector<std::string> parameter_sources;
    const int parameter_count = 1 + g.below(4);
    for (int p = 0; p < parameter_count; ++p) {
      const int pick = g.below(5);
      if (pick <= 1) {
        const int k = g.below(argument_count);
        const Type &t = arguments[k];
        const std::string name = "T" + std::to_string(k);
        const int form = t.reference ? 0 : g.below(3);
        Type use = t;
        if (form == 1) {
          use.text = t.function_like ? t.text : t.text + "*";
          if (t.function_like) use.declarator += "*";
          parameter_sources.push_back(name + " *");
        } else if (form == 2 && !t.top_const) {
          if (t.function_like)
            use.declarator += " const&";
          else
            use.text += " const&";
          parameter_sources.push_back("const " + name + " &");
        } else {
          parameter_sources.push_back(name);
        }
        parameters.push_back(use);
      } else if (pick == 2 && !parameters.empty()) {
        const std::size_t k = static_cast<std::size_t>(g.below(static_cast<int>(parameters.size())));
        parameters.push_back(parameters[k]);
        parameter_sources.push_back(parameter_sources[k]);
      } else {
        const Type t = g.parameter(2);
        parameters.push_back(t);
        parameter_sources.push_back(t.source);
      }
    }
    // A parameter whose printed form has top-level const (a template
    // argument that has it) prints as it is: the name keeps the argument.
    const bool in_namespace = g.below(2) == 0;
    std::string head = "template <";
    std::string argument_sources, argument_texts;
    for (int a = 0; a < argument_count; ++a) {
      head += (a ? ", class T" : "class T") + std::to_string(a);
      argument_sources += (a ? ", " : "") + arguments[a].source;
      argument_texts += (a ? ", " : "") + arguments[a].printed();
    }
    head += "> __attribute__((noinline)) void f" + n + "(";
    std::string parameter_texts;
    for (std::size_t p = 0; p < parameters.size(); ++p) {
      head += (p ? ", " : "") + parameter_sources[p];
      parameter_texts += (p ? ", " : "") + parameters[p].printed();
    }
    head += ") {}\n";
    out.source += in_namespace ? "namespace q {\n" + head + "}\n" : head;
    out.source += "inline void " + context +
                  "() {\n  struct { int x; } u0;\n  auto l0 = [](int) {};\n"
                  "  auto l1 = [](const char *) {};\n  (void)u0; (void)l0; (void)l1;\n"
                  "  auto *p = &" + std::string(in_namespace ? "q::" : "") + "f" + n + "<" +
                  argument_sources + ">;\n  (void)p;\n}\nvoid (*keep" + n + ")() = " + context +
                  ";\n";
    out.signatures.push_back("void " + std::string(in_namespace ? "q::" : "") + "f" + n + "<" +
                             closing(argument_texts) + "(" + parameter_texts + ")");
  }
  return out;
}

bool full_run() {
  const char *const full = std::getenv("MORVANE_FULL");
  return full != nullptr && std::string(full) == "1";
}

TEST(ZarnDemangle, GeneratedSignaturesComeBackAsWritten) {
  const int rounds = full_run() ? 20 : 1;
  constexpr int cases_per_round = 150;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("seed " + std::to_string(round + 1));
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const Generated g = generate(static_cast<unsigned>(round + 1), cases_per_round);
    dir.write("gen.cc", g.source);
    run_result r = run_shell(dir, "clang++ -std=c++17 -O0 -c -o gen.o gen.cc");
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 4000);
    r = run_shell(dir, "'" + zarn_program + "' -C --defined-only gen.o");
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> printed;
    for (const std::string &line : lines_of(r.out)) {
      const std::size_t at = line.find(' ', line.find(' ') + 1);
      if (at != std::string::npos) printed.insert(line.substr(at + 1));
    }
    for (const std::string &signature : g.signatures) {
      EXPECT_TRUE(printed.count(signature) != 0) << signature;
    }
  }
}

}  // namespace
