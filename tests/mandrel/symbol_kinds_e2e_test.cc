// What a symbol's kind makes of its GOT entry, data words and dynamic
// relocations, on every target whose programs run here: one probe refers
// to a symbol of each kind (defined here, hidden, protected, weak
// undefined, weak hidden undefined, absolute from an object and from
// --defsym, a library's variable and function, thread-local ones) through
// the code the compiler writes and through words in data, and is linked
// as a static, a no-pie and a PIE program and as a shared library.  What
// it prints is checked against the same sources built for this machine
// and linked by the toolchain's own linker; what no output can hold is
// refused, naming the relocation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/cross_target.h"
#include "mandrel/mandrel_test_util.h"

namespace {

const char library_source[] = R"(
int lib_var = 44;
int lib_func(int x) { return x + 14; }
__thread int lib_tls = 9;
int *lib_var_addr(void) { return &lib_var; }
int (*lib_func_addr(void))(int) { return lib_func; }
)";

// A library whose functions bind to themselves: one by -Bsymbolic-functions,
// one by being protected.  Its own pointers to them are their addresses
// everywhere, so nothing may stand for them in a program.
const char bound_library_source[] = R"(
int sym_func(int x) { return x + 20; }
__attribute__((visibility("protected"))) int prot_func(int x) { return x + 30; }
int (*sym_func_addr(void))(int) { return sym_func; }
int (*prot_func_addr(void))(int) { return prot_func; }
)";

// Code that takes a library function's address, compiled as the output's
// code is: non-PIC in a no-pie program, where the one address all modules
// take is the program's own.
const char code_address_source[] =
    "int lib_func(int);\nint (*code_lib_func(void))(int) { return lib_func; }\n";

// An object's own absolute symbol, as an assembler writes one.
const char absolute_source[] = "__asm__(\".globl abs_obj\\n.set abs_obj, 0x1000\");\n";

const char probe_source[] = R"(
#include <stdio.h>
#ifdef WITH_LIB
extern int lib_var;
int lib_func(int);
extern __thread int lib_tls;
int *lib_var_addr(void);
int (*lib_func_addr(void))(int);
int *w_lib_var = &lib_var;
int (*w_lib_func)(int) = lib_func;
int sym_func(int), prot_func(int);
int (*sym_func_addr(void))(int), (*prot_func_addr(void))(int);
int (*code_lib_func(void))(int);
int (*w_sym_func)(int) = sym_func, (*w_prot_func)(int) = prot_func;
#endif
extern int wu __attribute__((weak));
#ifndef LOCAL_GOT_MOVES
extern int whu __attribute__((weak, visibility("hidden")));
extern void whf(void) __attribute__((weak, visibility("hidden")));
int *w_whu = &whu;
#endif
extern char abs_obj[], defsym_abs[];
#ifndef AS_LIB
extern char __executable_start[];
#endif
int here = 5;
__attribute__((visibility("hidden"))) int hid = 6;
__attribute__((visibility("protected"))) int prot = 7;
__thread int tl_gd = 3;
static __thread int tl_static = 4;
__attribute__((tls_model("initial-exec"))) __thread int tl_ie = 8;
int *w_here = &here, *w_hid = &hid, *w_prot = &prot, *w_wu = &wu;
char *w_abs = abs_obj, *w_defsym = defsym_abs;

int run_probe(void) {
  printf("here %d %d %d\n", here, &here == w_here, *w_here);
  printf("hid %d %d prot %d %d\n", hid, &hid == w_hid, prot, &prot == w_prot);
  printf("weak %d %d\n", &wu == 0, w_wu == 0);
#ifndef LOCAL_GOT_MOVES
  printf("weak hidden %d %d %d\n", &whu == 0, w_whu == 0, whf == 0);
  if (whf) whf();
#endif
#ifdef LOCAL_GOT_MOVES
  char *code_abs = w_abs;
#else
  char *code_abs = abs_obj;
#endif
  printf("abs %lx %lx %lx %lx\n", (unsigned long)code_abs, (unsigned long)w_abs,
         (unsigned long)defsym_abs, (unsigned long)w_defsym);
#ifndef AS_LIB
  printf("start %c%c%c\n", __executable_start[1], __executable_start[2], __executable_start[3]);
#endif
  printf("tls %d %d %d\n", tl_gd++, tl_static++, tl_ie++);
  printf("tls %d %d %d\n", tl_gd, tl_static, tl_ie);
#ifdef WITH_LIB
  printf("lib %d %d %d %d %d %d\n", lib_var, &lib_var == lib_var_addr(),
         w_lib_var == lib_var_addr(), lib_func(1), lib_func == lib_func_addr(),
         w_lib_func == lib_func_addr());
  printf("lib tls %d code %d\n", lib_tls, code_lib_func() == lib_func_addr());
  printf("bound %d %d %d %d %d %d\n", sym_func(1), sym_func == sym_func_addr(),
         w_sym_func == sym_func_addr(), prot_func(1), prot_func == prot_func_addr(),
         w_prot_func == prot_func_addr());
#endif
  return 0;
}
#ifndef AS_LIB
int main(void) { return run_probe(); }
#endif
)";

const char probe_main[] = "int run_probe(void);\nint main(void) { return run_probe(); }\n";

// One way of linking the probe: the compiler's flags for its objects and
// the links that make the program `prog` from them (lib.o, lib2.o, abs.o,
// the probe's objects p.o and code.o, main.o beside), `cc` standing for
// the driver; code.o is compiled with code_flags, and with lib2.o only
// where a library is linked.
struct Link_mode {
  const char *name;
  const char *flags;
  const char *code_flags;
  const char *links;
};
// The bound library is the same in every mode: a folder that has it from
// an earlier mode keeps it.
#define LIBS_                                                  \
  "$CC -shared -o libk.so lib.o && { test -f libs.so || "      \
  "$CC -shared -Wl,-Bsymbolic-functions -o libs.so lib2.o; } && "
const Link_mode link_modes[] = {
    {"static", "-O1 -fPIE", nullptr,
     "$CC -static -o prog p.o abs.o -Wl,--defsym=defsym_abs=0x1234"},
    {"no-pie", "-O1 -fPIE -DWITH_LIB", "-O1 -fno-pic",
     LIBS_ "$CC -no-pie -o prog p.o code.o abs.o -L. -lk -ls -Wl,-rpath,. "
           "-Wl,--defsym=defsym_abs=0x1234"},
    {"pie", "-O1 -fPIE -DWITH_LIB", "-O1 -fPIE",
     LIBS_ "$CC -pie -o prog p.o code.o abs.o -L. -lk -ls -Wl,-rpath,. "
           "-Wl,--defsym=defsym_abs=0x1234"},
    {"shared", "-O1 -fPIC -DWITH_LIB -DAS_LIB", "-O1 -fPIC",
     LIBS_ "$CC -shared -o libp.so p.o code.o abs.o -L. -lk -ls "
           "-Wl,--defsym=defsym_abs=0x1234 && $CC -pie -o prog main.o -L. -lp -lk -ls "
           "-Wl,-rpath,."},
};
#undef LIBS_

// The probe built in `dir` with compile flags `target` and `flags`, linked
// by the links with `cc` for $CC: what it prints, or why not.
std::string build_and_run(const ScratchDir &dir, const std::string &target,
                          const std::string &flags, const Link_mode &mode, const std::string &cc,
                          const std::string &run_prefix) {
  dir.write("p.c", probe_source);
  dir.write("lib.c", library_source);
  dir.write("lib2.c", bound_library_source);
  dir.write("code.c", code_address_source);
  dir.write("abs.c", absolute_source);
  dir.write("main.c", probe_main);
  const std::string compile = "clang " + target + " " + flags + " -c ";
  run_result r = run_shell(dir, compile + "p.c -o p.o && " + compile + "abs.c -o abs.o && " +
                                    compile + "-fPIC lib.c -o lib.o && " + compile +
                                    "-fPIE main.c -o main.o");
  if (r.status == 0 && mode.code_flags != nullptr)
    r = run_shell(dir, "{ test -f lib2.o || " + compile + "-fPIC lib2.c -o lib2.o; } && clang " +
                           target + " " + mode.code_flags + " -c code.c -o code.o");
  if (r.status != 0) return "compile: " + r.err;
  std::string links = mode.links;
  for (size_t at; (at = links.find("$CC")) != std::string::npos;) links.replace(at, 3, cc);
  r = run_shell(dir, links);
  if (r.status != 0) return "link: " + r.err;
  r = run_shell(dir, run_prefix + " ./prog");
  return r.out + (r.status == 0 ? "" : "status " + std::to_string(r.status) + " " + r.err);
}

// MIPS position-independent output keeps the address of a hidden weak
// undefined symbol, and of an absolute symbol that no dynamic symbol
// names, in a local GOT entry, which the loader moves by the load
// address: code reads neither there.
bool local_got_moves(const Running_target &t, const std::string &mode) {
  return std::string(t.name).rfind("MIPS", 0) == 0 && (mode == "pie" || mode == "shared");
}

// Whether the toolchain's own linker links for this machine.
bool reference_linker_links() {
  ScratchDir probe;
  return run_shell(probe, "printf 'int f(void) { return 0; }\\n' > probe.c && "
                          "clang -fuse-ld=lld -nostdlib -shared -o probe.so probe.c")
             .status == 0;
}

TEST(SymbolKinds, EveryKindPrintsWhatTheReferenceLinkPrints) {
  if (!reference_linker_links()) GTEST_SKIP() << "no reference linker";
  std::map<std::string, std::string> references;
  auto reference = [&](const std::string &flags, const Link_mode &mode) {
    const std::string key = flags + "|" + mode.name;
    auto found = references.find(key);
    if (found != references.end()) return found->second;
    ScratchDir dir;
    const std::string out =
        build_and_run(dir, "", flags, mode, "clang -fuse-ld=lld", "timeout 60");
    return references[key] = out;
  };
  const Present_targets present = on_every_running_target([&](const Running_target &t,
                                                              const Cross_target &target,
                                                              const ScratchDir &dir) {
    for (const Link_mode &mode : link_modes) {
      SCOPED_TRACE(mode.name);
      const std::string flags =
          std::string(mode.flags) + (local_got_moves(t, mode.name) ? " -DLOCAL_GOT_MOVES" : "");
      const std::string expected = reference(flags, mode);
      ASSERT_EQ(expected.find("status"), std::string::npos) << expected;
      const std::string cc = target.link("");
      EXPECT_EQ(build_and_run(dir, target.target_flags, flags, mode, cc, target.run_prefix),
                expected);
    }
  });
  SKIP_IF_NONE_PRESENT(present);
}

// A library's function whose own references bind to it keeps one address
// where the program's reference can be left to the loader: a word in code
// of a non-PIC PIE (a text relocation), and a non-PIC no-pie program's TOC
// entry of a protected function, as well as the data words and GOT entries
// of the table above.  The loader warns of nothing.
TEST(SymbolKinds, ALibrarysBoundFunctionKeepsItsAddressInAProgram) {
  const char lib[] =
      "int lib_func(int x) { return x + 100; }\n"
      "__attribute__((visibility(\"protected\"))) int pfun(int x) { return x + 200; }\n"
      "int (*lib_get_func(void))(int) { return lib_func; }\n"
      "int (*get_pfun(void))(int) { return pfun; }\n";
  const char user[] =
      "#include <stdio.h>\n"
      "int lib_func(int), pfun(int);\nint (*lib_get_func(void))(int), (*get_pfun(void))(int);\n"
      "int main(void) {\n"
      "  int (*volatile f)(int) = lib_func, (*volatile p)(int) = pfun;\n"
      "  printf(\"%d %d %d %d\\n\", f == lib_get_func(), f(1), p == get_pfun(), p(1));\n"
      "  return 0;\n}\n";
  struct Case {
    const char *target;  // a running target's name
    const char *flags;   // the program's compile and link flags
  };
  const Case cases[] = {
      {"ARM", "-O1 -fno-pic -mno-movt -pie"},
      {"Thumb", "-O1 -fno-pic -mno-movt -pie"},
      {"i386", "-O1 -fno-pic -pie"},
      {"PowerPC 64 little", "-O1 -fno-pic -no-pie"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    const Running_target *t = running_target_named(c.target);
    ASSERT_NE(t, nullptr);
    ScratchDir dir;
    const std::string why = t->missing(dir);
    if (!why.empty()) {
      std::printf("skipped %s: %s\n", c.target, why.c_str());
      continue;
    }
    const Cross_target target = t->harness();
    dir.write("l.c", lib);
    dir.write("m.c", user);
    ASSERT_EQ(run_shell(dir, target.link("-O1 -fPIC -shared -Wl,-Bsymbolic-functions -o libl.so "
                                         "l.c"))
                  .status,
              0);
    const run_result r = run_shell(
        dir, target.link(std::string(c.flags) + " -o m m.c -L. -ll -Wl,-rpath,."));
    ASSERT_EQ(r.status, 0) << r.err;
    const run_result ran = target.run(dir, "m");
    EXPECT_EQ(ran.out, "1 101 1 201\n");
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.status, 0);
  }
}

// Generated programs, each against a library of one to three functions:
// the library is built with -Bsymbolic-functions, -Bsymbolic or neither,
// each function is protected or not, and the program takes each
// function's address in some of these forms: a word in writable data, a
// constant word, a load in code and a word in a second object, compiled
// for a PIE or a no-pie program (non-PIC code only against functions that
// may be preempted), linked with -z now or lazily.  Each form prints
// whether it equals the library's own pointer; the oracle is the same
// sources linked by the reference linker for this machine.  The cases take
// the running targets in turn, so that the few run by default reach the
// first back ends of the table.  MANDREL_PLT_CASES raises the number of
// cases, MANDREL_PLT_SEED sets another seed.
TEST(SymbolKinds, GeneratedFunctionAddressesCompareAsInTheReferenceLink) {
  if (!reference_linker_links()) GTEST_SKIP() << "no reference linker";
  const char *const count_text = std::getenv("MANDREL_PLT_CASES");
  const int count = count_text != nullptr && std::atoi(count_text) > 0 ? std::atoi(count_text) : 4;
  const char *const seed_text = std::getenv("MANDREL_PLT_SEED");
  std::mt19937 random(seed_text != nullptr
                          ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10))
                          : 20261231u);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  int ran = 0;
  for (int n = 0; n < count; ++n) {
    const Running_target &t = running_targets[n % running_targets.size()];
    const char *const binding[] = {"", " -Wl,-Bsymbolic-functions", " -Wl,-Bsymbolic"};
    const unsigned bind = pick(3);
    const bool symbolic = bind != 0, pie = pick(2) == 0, now = pick(2) == 0;
    const bool non_pic = !pie && !symbolic && pick(2) == 0;
    const int functions = 1 + static_cast<int>(pick(3));
    std::string lib = "#include <stdio.h>\n", user = "#include <stdio.h>\n",
                other = "", body = "";
    std::string what = std::string(t.name) + binding[bind] + (pie ? " -pie" : " -no-pie") +
                       (non_pic ? " -fno-pic" : "") + (now ? " -z now" : "");
    for (int i = 0; i < functions; ++i) {
      const std::string f = "f" + std::to_string(i), get = "get" + std::to_string(i);
      const bool protect = !non_pic && pick(2) == 0;
      const unsigned forms = 1 + pick(15);
      what += " " + f + (protect ? " protected" : "") + " forms " + std::to_string(forms);
      lib += std::string(protect ? "__attribute__((visibility(\"protected\"))) " : "") + "int " +
             f + "(int x) { return x + " + std::to_string(10 * i + 1) + "; }\n" +
             "int (*" + get + "(void))(int) { return " + f + "; }\n";
      user += "int " + f + "(int); int (*" + get + "(void))(int);\n";
      other += "int " + f + "(int);\n";
      auto print = [&](const std::string &form, const std::string &pointer) {
        body += "  printf(\"" + f + " " + form + " %d %d\\n\", " + pointer + " == " + get +
                "(), " + pointer + "(1));\n";
      };
      if (forms & 1) {
        user += "int (*w" + f + ")(int) = " + f + ";\n";
        print("data", "w" + f);
      }
      if (forms & 2) {
        user += "int (*const c" + f + ")(int) = " + f + ";\n";
        print("const", "c" + f);
      }
      if (forms & 4) {
        body += "  { int (*volatile l)(int) = " + f + ";\n";
        print("code", "l");
        body += "  }\n";
      }
      if (forms & 8) {
        other += "int (*o" + f + ")(int) = " + f + ";\n";
        user += "extern int (*o" + f + ")(int);\n";
        print("other", "o" + f);
      }
    }
    user += "int main(void) {\n" + body + "  return 0;\n}\n";
    SCOPED_TRACE(what);
    const std::string flags = std::string(non_pic ? "-O1 -fno-pic" : "-O1 -fPIE") +
                              (pie ? " -pie" : " -no-pie") +
                              (now ? " -Wl,-z,relro,-z,now" : "");
    const std::string lib_flags = std::string("-O1 -fPIC -shared") + binding[bind];
    auto build = [&](const ScratchDir &dir, const std::string &cc, const std::string &run_prefix) {
      dir.write("l.c", lib);
      dir.write("m.c", user);
      dir.write("o.c", other);
      run_result r = run_shell(dir, cc + " " + lib_flags + " -o libl.so l.c && " + cc + " " +
                                        flags + " -o m m.c o.c -L. -ll -Wl,-rpath,.");
      if (r.status != 0) return "link: " + r.err;
      r = run_shell(dir, run_prefix + " ./m");
      return r.out + r.err + (r.status == 0 ? "" : "status " + std::to_string(r.status));
    };
    ScratchDir reference_dir;
    const std::string expected = build(reference_dir, "clang -fuse-ld=lld", "timeout 60");
    ASSERT_EQ(expected.find("status"), std::string::npos) << expected;
    ScratchDir dir;
    const std::string why = t.missing(dir);
    if (!why.empty()) {
      std::printf("skipped %s: %s\n", t.name, why.c_str());
      continue;
    }
    const Cross_target target = t.harness();
    EXPECT_EQ(build(dir, target.link(""), target.run_prefix), expected);
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "no case's target is here";
}

// A word in an executable's data that holds a distance to a shared
// library's variable, or its address in 32 bits, holds it only where the
// variable lives in the executable: the variable is copied there, as for
// a reference from code.  Hand-written words, which compilers do not
// write; a target whose assembler writes no such relocation is passed by.
TEST(SymbolKinds, NarrowWordsOfALibrarysVariableInAnExecutableTakeACopy) {
  const char lib[] = "int lib_data = 44;\n";
  const char user[] =
      "#include <stdio.h>\n#include <stdint.h>\n"
      "__asm__(\".data\\n.p2align 3\\n.globl wpc\\nwpc: .4byte lib_data - .\\n\");\n"
      "#ifndef PIE\n"
      "__asm__(\".globl w32\\nw32: .4byte lib_data\\n\");\n"
      "#endif\n"
      "extern int wpc; extern uint32_t w32; extern int lib_data;\n"
      "int main(void) {\n"
      "  char *b = (char *)&wpc + wpc;\n"
      "  printf(\"var %d %d\\n\", b == (char *)&lib_data, *(int *)b);\n"
      "#ifndef PIE\n"
      "  printf(\"abs %d\\n\", w32 == (uint32_t)(uintptr_t)&lib_data);\n"
      "#endif\n"
      "  return 0;\n}\n";
  const Present_targets present = on_every_running_target([&](const Running_target &t,
                                                              const Cross_target &target,
                                                              const ScratchDir &dir) {
    ASSERT_FALSE(target.compile(dir, {{"pcm.c", lib}}, "-O1 -fPIC").empty());
    ASSERT_EQ(run_shell(dir, target.link("-shared -o libpcm.so pcm.o")).status, 0);
    for (const char *mode : {"-no-pie", "-pie"}) {
      SCOPED_TRACE(mode);
      const bool pie = std::string(mode) == "-pie";
      // A 32-bit word cannot hold an address of a 64-bit PIE.
      if (target.compile(dir, {{"m2.c", user}}, pie ? "-O1 -fPIE -DPIE" : "-O1 -fPIE").empty()) {
        std::printf("skipped %s: no such word\n", t.name);
        return;
      }
      const run_result r = run_shell(
          dir, target.link(std::string(mode) + " -o m2 m2.o -L. -lpcm -Wl,-rpath,."));
      ASSERT_EQ(r.status, 0) << r.err;
      target.expect_runs(dir, "m2", pie ? "var 1 44\n" : "var 1 44\nabs 1\n");
    }
  });
  SKIP_IF_NONE_PRESENT(present);
}

// PowerPC64 code that reaches a symbol by its distance from the TOC base,
// in an executable: a library's variable is copied into the program, where
// the distance holds; a library's function is in no such reach and is
// refused, naming the relocation.
TEST(SymbolKinds, TocDistancesToALibrarysSymbolsInAnExecutable) {
  const char lib[] = "int lib_func(void) { return 14; }\nint lib_data = 44;\n";
  const char user[] =
      "#include <stdio.h>\nextern int lib_data; void *get(void);\n"
      "int main(void) { printf(\"%d %d\\n\", get() == (void *)&lib_data, *(int *)get()); "
      "return 0; }\n";
  // The body of get(), which returns the symbol's address; ELFv1 code
  // lies behind a descriptor, ELFv2 code sets up its TOC pointer itself.
  const char v2[] =
      ".abiversion 2\n.text\n.globl get\n.type get,@function\n"
      "get: 0: addis 2,12,.TOC.-0b@ha\naddi 2,2,.TOC.-0b@l\n.localentry get, .-get\n";
  const char v1[] =
      ".abiversion 1\n.section .opd,\"aw\"\n.p2align 3\n.globl get\n"
      "get: .quad .Lget, .TOC.@tocbase, 0\n.text\n.Lget:\n";
  const Present_targets present = on_every_running_target([&](const Running_target &t,
                                                              const Cross_target &target,
                                                              const ScratchDir &dir) {
    const std::string name = t.name;
    if (name.rfind("PowerPC 64", 0) != 0) return;
    const std::string head = name == "PowerPC 64 little" ? v2 : v1;
    ASSERT_FALSE(target.compile(dir, {{"pcm.c", lib}}, "-O1 -fPIC").empty());
    ASSERT_FALSE(target.compile(dir, {{"m.c", user}}, "-O1 -fPIC").empty());
    ASSERT_EQ(run_shell(dir, target.link("-shared -o libpcm.so pcm.o")).status, 0);
    for (const char *symbol : {"lib_data", "lib_func"}) {
      dir.write("toc.s", head + "addis 3,2," + symbol + "@toc@ha\naddi 3,3," + symbol +
                             "@toc@l\nblr\n");
      ASSERT_EQ(run_shell(dir, "clang " + target.target_flags + " -c toc.s -o toc.o").status, 0);
      for (const char *mode : {"-no-pie", "-pie"}) {
        SCOPED_TRACE(std::string(symbol) + " " + mode);
        const run_result r = run_shell(
            dir, target.link(std::string(mode) + " -o m m.o toc.o -L. -lpcm -Wl,-rpath,."));
        if (std::string(symbol) == "lib_func") {
          expect_refused(dir, r, "toc.o: relocation R_PPC64_TOC16_HA against 'lib_func' cannot be used in an "
                                 "executable", "m");
          continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        target.expect_runs(dir, "m", "1 44\n");
      }
    }
  });
  SKIP_IF_NONE_PRESENT(present);
}

// An object made of a file's bytes alone (-r -b binary) for a MIPS ABI of
// 64-bit code (n64, and n32, which its emulation names) carries that ABI's
// flags, so a program of the ABI links it and reads the bytes and their
// size.
TEST(SymbolKinds, BinaryObjectOfA64BitMipsAbiLinksIntoItsPrograms) {
  const char user[] =
      "#include <stdio.h>\nextern char _binary_blob_bin_start[], _binary_blob_bin_size[];\n"
      "int main(void) { printf(\"%c %lu\\n\", _binary_blob_bin_start[1], "
      "(unsigned long)_binary_blob_bin_size); return 0; }\n";
  const Present_targets present = on_every_running_target([&](const Running_target &t,
                                                              const Cross_target &target,
                                                              const ScratchDir &dir) {
    const std::string name = t.name;
    const std::map<std::string, std::string> emulations = {
        {"MIPS 64 big", "elf64btsmip"},
        {"MIPS 64 little", "elf64ltsmip"},
        {"MIPS n32", "elf32ltsmipn32"}};
    const auto found = emulations.find(name);
    if (found == emulations.end()) return;
    dir.write("blob.bin", "xyz\n");
    const std::string &emulation = found->second;
    const bool n32 = name == "MIPS n32";
    // The header's flags: a 64-bit ISA (MIPS III), and ABI2 for n32, of
    // either byte order, though only the little-endian programs run here.
    for (const std::string &e : n32 ? std::vector<std::string>{"elf32btsmipn32", emulation}
                                    : std::vector<std::string>{emulation}) {
      SCOPED_TRACE(e);
      const run_result made = run_shell(dir, quote(mandrel_path()) + " -m " + e +
                                                 " -r -b binary blob.bin -o blob.o");
      ASSERT_EQ(made.status, 0) << made.err;
      const cross_elf::Elf elf = cross_elf::Elf::from_bytes(read_file(dir.file("blob.o")));
      EXPECT_EQ(elf.flags() & 0xf0000000u, 0x20000000u);
      EXPECT_EQ((elf.flags() & 0x20u) != 0, n32);
    }
    run_result r;
    ASSERT_FALSE(target.compile(dir, {{"u.c", user}}, "-O1 -fPIE").empty());
    r = run_shell(dir, target.link("-no-pie -o u u.o blob.o"));
    ASSERT_EQ(r.status, 0) << r.err;
    target.expect_runs(dir, "u", "y 4\n");
  });
  SKIP_IF_NONE_PRESENT(present);
}

// A word of a shared library that holds the distance to an undefined weak
// symbol, as wide as an address: where the target's loader applies such a
// relocation it resolves the word, to 0 when nothing defines the symbol
// and to the program's definition when a library does; elsewhere the link
// refuses it, naming the relocation and the symbol.  A hidden one binds
// in the library at 0, which no distance fixed at link time gives: it is
// refused on every target.
TEST(SymbolKinds, DistancesToAnUndefinedWeakSymbolInALibrary) {
  const char word[] =
      "#ifdef HIDDEN\n__asm__(\".hidden wu\");\n#endif\n"
      "__asm__(\".weak wu\\n.data\\n.p2align 3\\n.globl wd\\nwd:\\n\"\n"
      "#if __SIZEOF_POINTER__ == 8\n\".8byte wu - .\\n\"\n#else\n\".4byte wu - .\\n\"\n#endif\n"
      "\".text\\n\");\n";
  const char definition[] = "int wu = 5;\n";
  const char user[] =
      "#include <stdio.h>\n#include <stdint.h>\n#include <string.h>\n"
      "extern char wd[];\nextern int wu __attribute__((weak));\n"
      "int main(void) {\n  intptr_t d;\n  memcpy(&d, wd, sizeof d);\n"
      "  printf(\"%d %d\\n\", wd + d == (char *)&wu, &wu != 0 ? wu : 0);\n  return 0;\n}\n";
  // The targets whose loader applies a PC-relative word of an address.
  const std::set<std::string> loader_applies = {"i386",          "PowerPC 32",
                                                "SPARC 32",      "PowerPC 64 little",
                                                "PowerPC 64 big", "S/390"};
  const Present_targets present = on_every_running_target([&](const Running_target &t,
                                                              const Cross_target &target,
                                                              const ScratchDir &dir) {
    ASSERT_FALSE(target.compile(dir, {{"wd.c", word}}, "-O1 -fPIC").empty());
    ASSERT_FALSE(target.compile(dir, {{"wh.c", word}}, "-O1 -fPIC -DHIDDEN").empty());
    run_result r = run_shell(dir, target.link("-shared -o libwh.so wh.o"));
    expect_refused(dir, r, "against 'wu', an undefined weak symbol, cannot be used", "libwh.so");
    r = run_shell(dir, target.link("-shared -o libwd.so wd.o"));
    if (loader_applies.count(t.name) == 0) {
      expect_refused(dir, r, "against 'wu', an undefined weak symbol, cannot be used",
                     "libwd.so");
      return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(target.compile(dir, {{"def.c", definition}}, "-O1 -fPIC").empty());
    ASSERT_FALSE(target.compile(dir, {{"wm.c", user}}, "-O1 -fPIE").empty());
    ASSERT_EQ(run_shell(dir, target.link("-shared -o libdef.so def.o")).status, 0);
    ASSERT_EQ(run_shell(dir, target.link("-pie -o wm wm.o -L. -lwd -Wl,-rpath,.")).status, 0);
    target.expect_runs(dir, "wm", "1 0\n");
    ASSERT_EQ(
        run_shell(dir, target.link("-pie -o wm2 wm.o -L. -lwd -ldef -Wl,-rpath,.")).status, 0);
    target.expect_runs(dir, "wm2", "1 5\n");
  });
  SKIP_IF_NONE_PRESENT(present);
}

// A local-exec access reaches only the module's own block: in a shared
// library, one to another module's variable (a library's, or one still
// undefined) is refused, naming the relocation and the variable.
TEST(SymbolKinds, LocalExecInALibraryToAnotherModuleIsRefused) {
  const char other[] = "__thread int otherv = 100;\n";
  const char user[] = "extern __thread int otherv;\nint getother(void) { return otherv; }\n";
  const Present_targets present = on_every_running_target([&](const Running_target &,
                                                              const Cross_target &target,
                                                              const ScratchDir &dir) {
    ASSERT_FALSE(target.compile(dir, {{"ov.c", other}}, "-O1 -fPIC").empty());
    ASSERT_FALSE(
        target.compile(dir, {{"le.c", user}}, "-O1 -fPIC -ftls-model=local-exec").empty());
    run_result r = run_shell(dir, target.link("-shared -o libov.so ov.o"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *libs : {" -L. -lov", ""}) {
      SCOPED_TRACE(libs);
      r = run_shell(dir, target.link(std::string("-shared -o lible.so le.o") + libs));
      expect_refused(dir, r,
                     "against 'otherv', a thread-local variable of another module, cannot be "
                     "used in a local-exec access of a shared library",
                     "lible.so");
    }
  });
  SKIP_IF_NONE_PRESENT(present);
}

// Relocations that position-independent output cannot hold, of types or
// at places no compiler writes: each is refused with a message naming the
// object, never a crash or an internal error.  An ARM exception-index
// relocation of a type the table has no record for (patched into a
// compiled object), a PowerPC64 absolute relocation narrower than an
// address at the end of a merged string section, a 32-bit word that
// would hold an address of 64-bit output, and branches into a section that
// is not loaded.  Each cause is said once, however many relocations share
// it or passes meet it.
TEST(SymbolKinds, RelocationsOfNoKnownKindAreRefused) {
  ScratchDir dir;
  struct Case {
    const char *name;
    const char *make;  // the shell line that makes in.o
    // What is patched in in.o: its second exception-index relocation
    // becomes type 131, or the local thread-local symbol lt moves to
    // section index 0.
    enum { NONE, EXIDX, TLS_SHNDX } patch;
    const char *message;
    // The one output that refuses it, where the other links it or has a
    // message of its own for it.
    const char *only_output = nullptr;
  };
  const char tls_source[] =
      "static __thread int lt = 3;\\nint get(int x) { lt += x; return lt; }\\n";
  const Case cases[] = {
      {"ARM exception index type 131",
       "printf 'int g(int x) { return x + 1; }\\nint main(void) { return g(1); }\\n"
       "void __aeabi_unwind_cpp_pr0(void) {}\\n' > ex.c && "
       "clang --target=arm-linux-gnueabihf -O1 -fPIC -c ex.c -o in.o",
       Case::EXIDX, "in.o: relocation type 131 in exception-index section .ARM.exidx"},
      {"AArch64 32-bit word of an address",
       "printf '.data\\n.globl w\\nw: .4byte own_data\\n.globl own_data\\nown_data: "
       ".long 5\\n' > w.s && clang --target=aarch64-linux-gnu -c w.s -o in.o",
       Case::NONE,
       "in.o: relocation R_AARCH64_ABS32 against 'own_data' is a word narrower than an address"},
      {"AArch64 PC-relative address of an undefined weak symbol in position-independent output",
       "printf '.weak wu\\n.text\\n.globl main\\nmain: adr x0, wu\\nadrp x1, wu\\nret\\n' > "
       "a.s && clang --target=aarch64-linux-gnu -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_AARCH64_ADR_PREL_LO21 against 'wu', an undefined weak symbol"},
      // Beyond the field's reach of address 0.
      {"AArch64 PC-relative address of an undefined weak symbol a mebibyte into the code",
       "printf '.weak wu\\n.text\\n.globl main\\nmain: .space 0x100000\\nadr x0, wu\\n"
       "ldr x1, wu\\nret\\n' > a.s && clang --target=aarch64-linux-gnu -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_AARCH64_ADR_PREL_LO21 against 'wu', an undefined weak symbol"},
      {"ARM PC-relative address of an undefined weak symbol in position-independent output",
       "printf '.weak wu\\n.text\\n.globl main\\nmain: movw r0, #:lower16:(wu-(1f+8))\\n"
       "movt r0, #:upper16:(wu-(1f+8))\\n1: add r0, pc\\nbx lr\\n.data\\n.word wu - .\\n' > "
       "a.s && clang --target=arm-linux-gnueabihf -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_ARM_MOVW_PREL_NC against 'wu', an undefined weak symbol"},
      {"x86-64 PC-relative address of an undefined weak symbol in position-independent output",
       "printf '.weak wu\\n.text\\n.globl main\\nmain: leaq wu(%%rip), %%rax\\nret\\n' > a.s && "
       "clang --target=x86_64-linux-gnu -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_X86_64_PC32 against 'wu', an undefined weak symbol"},
      {"ppc64le word of the distance to an undefined weak symbol in position-independent output",
       "printf '.weak wu\\n.text\\n.globl main\\nmain: blr\\n.data\\n.long wu - .\\n' > "
       "a.s && clang --target=powerpc64le-linux-gnu -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_PPC64_REL32 against 'wu', an undefined weak symbol"},
      {"ppc64le TOC-relative address of an undefined weak symbol in position-independent output",
       "printf '.abiversion 2\\n.weak wu\\n.text\\n.globl main\\nmain: addis 3,2,wu@toc@ha\\n"
       "addi 3,3,wu@toc@l\\nblr\\n' > a.s && clang --target=powerpc64le-linux-gnu -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_PPC64_TOC16_HA against 'wu', an undefined weak symbol"},
      {"ppc64le TOC-relative half-word of an undefined weak symbol past its reach",
       "printf '.abiversion 2\\n.weak wu\\n.text\\n.globl main\\nmain: addi 3,2,wu@toc\\nblr\\n"
       ".data\\n.space 0x10000\\n' > a.s && clang --target=powerpc64le-linux-gnu -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_PPC64_TOC16 against 'wu', an undefined weak symbol"},
      {"S/390 larl of an undefined weak symbol in position-independent output",
       "printf 'extern int wu __attribute__((weak));\\nint *volatile p;\\n"
       "int main(void) { p = &wu; return 0; }\\n' > w.c && "
       "clang --target=s390x-linux-gnu -fintegrated-as -O1 -fno-pic -c w.c -o in.o",
       Case::NONE, "in.o: relocation R_390_PC32DBL against 'wu', an undefined weak symbol"},
      {"S/390 half-word of the distance to an undefined weak symbol past its reach",
       "printf '.weak wu\\n.text\\n.globl main\\nmain: br %%r14\\n.data\\n.space 0x10000\\n"
       ".2byte wu - .\\n' > a.s && clang --target=s390x-linux-gnu -fintegrated-as -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_390_PC16 against 'wu', an undefined weak symbol"},
      {"i386 word of the distance to an undefined weak symbol in a PIE",
       "printf '.weak wu\\n.text\\n.globl main\\nmain: ret\\n.data\\n.long wu - .\\n' > a.s && "
       "clang --target=i386-linux-gnu -c a.s -o in.o",
       Case::NONE, "in.o: relocation 2 against 'wu', an undefined weak symbol", "-pie"},
      {"MIPS word of the distance to an undefined weak symbol in position-independent output",
       "printf '.weak wu\\n.text\\n.globl main\\nmain: jr $ra\\nnop\\n.data\\n.4byte wu - .\\n' > "
       "a.s && clang --target=mipsel-linux-gnu -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_MIPS_PC32 against 'wu', an undefined weak symbol"},
      {"MIPS r6 PC-relative load of an undefined weak symbol a mebibyte into the code",
       "printf '.weak wu\\n.text\\n.globl main\\nmain: .space 0x100000\\nlwpc $3, wu\\n"
       "jr $ra\\nnop\\n' > a.s && clang --target=mipsel-linux-gnu -mips32r6 -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_MIPS_PC19_S2 against 'wu', an undefined weak symbol"},
      {"sparc64 PC-relative address of an undefined weak symbol in position-independent output",
       "printf '.weak wu\\n.text\\n.globl main\\nmain: sethi %%pc22(wu), %%o0\\n"
       "or %%o0, %%pc10(wu), %%o0\\nretl\\nnop\\n' > a.s && "
       "clang --target=sparc64-linux-gnu -fintegrated-as -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_SPARC_PC22 against 'wu', an undefined weak symbol"},
      {"ppc64le 32-bit word of an address",
       "printf '.data\\n.p2align 3\\n.4byte own_data\\n.4byte .Lx\\n.globl own_data\\n"
       "own_data: .4byte 5\\n.Lx: .4byte 6\\n.text\\n.globl main\\nmain: blr\\n' > a.s && "
       "clang --target=powerpc64le-linux-gnu -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_PPC64_ADDR32 against 'own_data' is a word narrower than an address"},
      {"S/390 32-bit word of an address",
       "printf '.data\\n.p2align 3\\n.4byte own_data\\n.4byte .Lx\\n.globl own_data\\n"
       "own_data: .4byte 5\\n.Lx: .4byte 6\\n.text\\n.globl main\\nmain: br %%r14\\n' > a.s && "
       "clang --target=s390x-linux-gnu -fintegrated-as -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_390_32 against a local symbol is a word narrower than an address"},
      {"S/390 larl of a library's own exported variable",
       "printf 'int gcount = 10;\\nint main(void) { return ++gcount; }\\n' > g.c && "
       "clang --target=s390x-linux-gnu -fintegrated-as -O1 -fno-pic -c g.c -o in.o",
       Case::NONE,
       "in.o: relocation R_390_PC32DBL against 'gcount' cannot be used in a shared library, where the "
       "loader places the symbol; recompile with -fPIC",
       "-shared"},
      {"S/390 larl of a library's own exported variable, in two functions",
       "printf 'int gcount = 10;\\nint *where(void) { return &gcount; }\\n"
       "int main(void) { return ++gcount + *where(); }\\n' > g.c && "
       "clang --target=s390x-linux-gnu -fintegrated-as -O1 -fno-pic -c g.c -o in.o",
       Case::NONE,
       "in.o: relocation R_390_PC32DBL against 'gcount' cannot be used in a shared library, where the "
       "loader places the symbol; recompile with -fPIC",
       "-shared"},
      {"Thumb branch into a section that is not loaded",
       "printf '.syntax unified\\n.thumb\\n.text\\n.globl main\\n.type main,%%function\\n"
       "main: bl .Lc\\nbl .Lc\\nbx lr\\n.section .comment,\"MS\",%%progbits,1\\n"
       ".Lc: .asciz \"abc\"\\n' > b.s && clang --target=arm-linux-gnueabihf -c b.s -o in.o",
       Case::NONE,
       "in.o: cannot handle branch to local 2 in .comment, a section that is not loaded"},
      {"AArch64 branches into a section that is not loaded",
       "printf '.text\\n.globl main\\n.type main,%%function\\nmain: bl .Lc\\nbl .Lc\\nret\\n"
       ".section .comment,\"MS\",%%progbits,1\\n.Lc: .asciz \"abc\"\\n' > b.s && "
       "clang --target=aarch64-linux-gnu -c b.s -o in.o",
       Case::NONE,
       "in.o: cannot handle branch to local 2 in .comment, a section that is not loaded"},
      {"ppc64le branches into a section that is not loaded",
       "printf '.abiversion 2\\n.text\\n.globl main\\n.type main,@function\\nmain: bl .Lc\\n"
       "bl .Lc\\nblr\\n.section .comment,\"MS\",@progbits,1\\n.Lc: .asciz \"abc\"\\n' > b.s && "
       "clang --target=powerpc64le-linux-gnu -c b.s -o in.o",
       Case::NONE,
       "in.o: cannot handle branch to local 1 in .comment, a section that is not loaded"},
      {"sparc64 unaligned 32-bit word of an address",
       "printf '.data\\n.globl gl\\n.p2align 3\\ngl: .byte 1\\n.uaword gl\\n.text\\n.globl main\\n"
       "main: retl\\nnop\\n' > a.s && clang --target=sparc64-linux-gnu -fintegrated-as -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_SPARC_UA32 against 'gl' is a word narrower than an address"},
      {"sparc64 small code model",
       "printf 'static int c = 41;\\nint g = 5;\\nint main(void) { return ++c + g; }\\n' > s.c && "
       "clang --target=sparc64-linux-gnu -fintegrated-as -O1 -fno-pic -mcmodel=small -c s.c -o in.o",
       Case::NONE, "in.o: relocation R_SPARC_HI22 against 'g' is a word narrower than an address"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  std::vector<std::string> tls_lines;
  for (const char *triple : {"arm-linux-gnueabihf", "aarch64-linux-gnu", "powerpc64le-linux-gnu"})
    tls_lines.push_back(std::string("printf '") + tls_source + "' > t.c && clang --target=" +
                        triple + " -O1 -fPIC -c t.c -o in.o");
  for (const std::string &line : tls_lines)
    all.push_back({"local thread-local symbol of section index 0", line.c_str(), Case::TLS_SHNDX,
                   "against thread-local local symbol"});
  const char *merged_end =
      ".text\n.globl _start\n_start: blr\n"
      ".section .rodata.str1.1,\"aMS\",@progbits,1\n.asciz \"ab\"\n.data\n";
  struct Ppc {
    const char *triple, *reloc;
  };
  std::vector<std::pair<std::string, std::string>> ppc;  // name, make line
  for (const Ppc &p : {Ppc{"powerpc64le-linux-gnu", "R_PPC64_ADDR16_HA"},
                       Ppc{"powerpc64le-linux-gnu", "R_PPC64_ADDR32"},
                       Ppc{"powerpc64-linux-gnu", "R_PPC64_ADDR16_LO"}}) {
    dir.write(std::string(p.reloc) + ".s",
              std::string(merged_end) + ".reloc ., " + p.reloc + ", .rodata.str1.1+3\n.long 0\n");
    ppc.emplace_back(std::string(p.triple) + " " + p.reloc,
                     std::string("clang --target=") + p.triple + " -c " + p.reloc + ".s -o in.o");
  }
  for (const auto &p : ppc)
    all.push_back({p.first.c_str(), p.second.c_str(), Case::NONE,
                   "in.o: reference to offset 3 of merged section"});
  for (const Case &c : all) {
    SCOPED_TRACE(c.name);
    run_result r = run_shell(dir, c.make);
    if (r.status != 0) {
      std::printf("skipped %s: %s\n", c.name, r.err.c_str());
      continue;
    }
    std::string bytes = read_file(dir.file("in.o"));
    const cross_elf::Elf elf = cross_elf::Elf::from_bytes(bytes);
    if (c.patch == Case::EXIDX) {
      const cross_elf::Section *rel = elf.section(".rel.ARM.exidx");
      ASSERT_NE(rel, nullptr);
      ASSERT_GE(rel->size, 16u);
      bytes[rel->offset + 8 + 4] = static_cast<char>(131);
    } else if (c.patch == Case::TLS_SHNDX) {
      // Little-endian objects: st_shndx is the last half-word of a 32-bit
      // record and the one after st_info and st_other of a 64-bit one.
      const cross_elf::Section *symtab = elf.section(".symtab");
      ASSERT_NE(symtab, nullptr);
      const std::vector<cross_elf::Sym> syms = elf.symbols();
      const uint64_t esize = elf.is64() ? 24 : 16, at = elf.is64() ? 6 : 14;
      bool patched = false;
      for (size_t i = 0; i < syms.size(); ++i) {
        if (syms[i].name != "lt") continue;
        bytes[symtab->offset + i * esize + at] = 0;
        bytes[symtab->offset + i * esize + at + 1] = 0;
        patched = true;
      }
      ASSERT_TRUE(patched);
    }
    dir.write("in.o", bytes);
    for (const char *output : {"-pie", "-shared"}) {
      if (c.only_output != nullptr && std::string(output) != c.only_output) continue;
      SCOPED_TRACE(output);
      r = run_shell(dir, quote(mandrel_path()) + " " + output + " in.o -o out -e main");
      expect_refused(dir, r, c.message, "out");
      // One cause, one message, however many relocations or passes meet it:
      // a refused branch is not reported again for the stub it lacks.
      EXPECT_EQ(lines_with(r.err, c.message).size(), 1u) << r.err;
      EXPECT_EQ(r.err.find("no stub for the branch"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("relocation overflow"), std::string::npos) << r.err;
    }
  }
}

// A field that cannot hold its relocation's value gives, on every target,
// one message at its place that names the relocation and the symbol and
// ends with what did not fit: a distance for a PC-relative field, the
// value for the others.  x86-64 keeps its own opening words.  Each row is
// a link of one assembled object (static, or a shared library), never run.
TEST(SymbolKinds, OverflowsNameTheRelocationAndWhatDidNotFit) {
  struct Case {
    const char *name;
    const char *target;   // clang's flags
    const char *source;   // c.s
    const char *options;  // mandrel's, before the object
    const char *message;  // one line of the refusal
    const char *output = "-static";
  };
  const char start[] = ".text\n.globl _start\n_start: ";
  const Case cases[] = {
      {"AArch64 adr", "--target=aarch64-linux-gnu", "adr x0, far\n",
       "--defsym far=_start+0x200000",
       "c.o(.text+0x0): error: relocation overflow in R_AARCH64_ADR_PREL_LO21 against 'far': its "
       "distance of 0x200000 bytes does not fit its field"},
      {"AArch64 adrp 8 GiB away", "--target=aarch64-linux-gnu", "adrp x0, far\n",
       "--defsym far=_start+0x200000000",
       "c.o(.text+0x0): error: relocation overflow in R_AARCH64_ADR_PREL_PG_HI21 against 'far': "
       "its distance of 0x200000000 bytes does not fit its field"},
      {"AArch64 16-bit word", "--target=aarch64-linux-gnu", ".hword far\n",
       "--defsym far=0x12345",
       "c.o(.text+0x0): error: relocation overflow in R_AARCH64_ABS16 against 'far': its value "
       "0x12345 does not fit its field"},
      {"ARM byte", "--target=arm-linux-gnueabihf", ".byte far\n.byte 0\n", "--defsym far=0x1234",
       "c.o(.text+0x0): error: relocation overflow in R_ARM_ABS8 against 'far': its value 0x1234 "
       "does not fit its field"},
      {"ppc64le 32-bit distance", "--target=powerpc64le-linux-gnu", ".long far - .\n",
       "--defsym far=_start+0x90000000",
       "c.o(.text+0x0): error: relocation overflow in R_PPC64_REL32 against 'far': its distance of "
       "0x90000000 bytes does not fit its field"},
      // The high half of a 32-bit distance that its addis and addi add:
      // before, it wrapped, and the pair reached 4 GiB below.
      {"ppc64le addis of a distance beyond 2 GiB", "--target=powerpc64le-linux-gnu",
       "addis 3, 12, (far - .)@ha\naddi 3, 3, (far - _start)@l\n",
       "--defsym far=_start+0x90000000",
       "c.o(.text+0x0): error: relocation overflow in R_PPC64_REL16_HA against 'far': its distance of "
       "0x90000000 bytes does not fit its field"},
      {"ppc64le li", "--target=powerpc64le-linux-gnu", "li 3, far\n", "--defsym far=0x12345",
       "c.o(.text+0x0): error: relocation overflow in R_PPC64_ADDR16 against 'far': its value 0x12345 "
       "does not fit its field"},
      {"ppc32 bl", "--target=powerpc-linux-gnu", "bl far\n", "--defsym far=_start+0x4000000",
       "c.o(.text+0x0): error: relocation overflow in R_PPC_REL24 against 'far': its distance of "
       "0x4000000 bytes does not fit its field"},
      {"ppc32 li", "--target=powerpc-linux-gnu", "li 3, far\n", "--defsym far=0x12345",
       "c.o(.text+0x2): error: relocation overflow in R_PPC_ADDR16 against 'far': its value 0x12345 "
       "does not fit its field"},
      {"S/390 larl 8 GiB away", "--target=s390x-linux-gnu -fintegrated-as", "larl %r1, far\n",
       "--defsym far=_start+0x200000000",
       "c.o(.text+0x2): error: relocation overflow in R_390_PC32DBL against 'far': its distance of "
       "0x200000000 bytes does not fit its field"},
      {"S/390 16-bit word", "--target=s390x-linux-gnu -fintegrated-as", ".short far\n",
       "--defsym far=0x12345",
       "c.o(.text+0x0): error: relocation overflow in R_390_16 against 'far': its value 0x12345 "
       "does not fit its field"},
      {"SPARC 64 call 8 GiB away", "--target=sparc64-linux-gnu -fintegrated-as", "call far\nnop\n",
       "--defsym far=_start+0x200000000",
       "c.o(.text+0x0): error: relocation overflow in R_SPARC_WPLT30 against 'far': its distance of "
       "0x200000000 bytes does not fit its field"},
      {"SPARC 64 half-word", "--target=sparc64-linux-gnu -fintegrated-as", ".half far\n",
       "--defsym far=0x12345",
       "c.o(.text+0x0): error: relocation overflow in R_SPARC_16 against 'far': its value 0x12345 "
       "does not fit its field"},
      {"MIPS 32 half-word", "--target=mips-linux-gnu", ".2byte far\n", "--defsym far=0x12345",
       "c.o(.text+0x0): error: relocation overflow in R_MIPS_16 against 'far': its value 0x12345 "
       "does not fit its field"},
      {"MIPS 64 half-word", "--target=mips64el-linux-gnuabi64", ".2byte far\n",
       "--defsym far=0x12345",
       "c.o(.text+0x0): error: relocation overflow in R_MIPS_16 against 'far': its value 0x12345 "
       "does not fit its field"},
      // The lui of a function's GP set-up, with its GOT 8 GiB away: before,
      // it wrapped and the program's GP pointed 4 GiB off.
      {"MIPS 64 GP set-up", "--target=mips64el-linux-gnuabi64",
       "lui $gp, %hi(%neg(%gp_rel(_start)))\ndaddu $gp, $gp, $25\n"
       "daddiu $gp, $gp, %lo(%neg(%gp_rel(_start)))\nld $2, %got_disp(v)($gp)\n"
       ".data\n.globl v\nv: .quad 1\n",
       "-Tdata=0x200000000",
       "c.o(.text+0x0): error: relocation overflow in R_MIPS_HI16 against '_start': its value 0x1ff"},
      {"x86-64 PC32", "--target=x86_64-linux-gnu", "leaq far(%rip), %rax\n",
       "--defsym far=_start+0x90000000",
       "c.o(.text+0x3): error: relocation overflow: reference to 'far': its distance of "
       "0x8ffffff9 bytes does not fit its field"},
      {"x86-64 32-bit word", "--target=x86_64-linux-gnu", "movl $far, %eax\n",
       "--defsym far=0x123456789",
       "c.o(.text+0x1): error: relocation overflow: reference to 'far': its value 0x123456789 "
       "does not fit its field"},
      // The narrow fields, which were cut without a word.
      {"x86-64 16-bit word", "--target=x86_64-linux-gnu", ".short far\n",
       "--defsym far=0x12345",
       "c.o(.text+0x0): error: relocation overflow: reference to 'far': its value 0x12345 "
       "does not fit its field"},
      {"x86-64 8-bit distance", "--target=x86_64-linux-gnu", "jrcxz far\n",
       "--defsym far=_start+0x90",
       "c.o(.text+0x1): error: relocation overflow: reference to 'far': its distance of 0x8e "
       "bytes does not fit its field"},
      {"i386 16-bit word", "--target=i386-linux-gnu", ".short far\n", "--defsym far=0x12345",
       "c.o(.text+0x0): error: relocation overflow in R_386_16 against 'far': its value 0x12345 "
       "does not fit its field"},
      {"i386 8-bit distance", "--target=i386-linux-gnu", "jecxz far\n",
       "--defsym far=_start+0x90",
       "c.o(.text+0x1): error: relocation overflow in R_386_PC8 against 'far': its distance of "
       "0x8e bytes does not fit its field"},
      // A GOT load the link keeps, and one it makes a lea of, of data 8 GiB
      // above the code: before, both wrapped into a program that faulted.
      {"x86-64 GOT load of far data", "--target=x86_64-linux-gnu",
       "cmpq v@GOTPCREL(%rip), %rax\n.data\n.globl v\nv: .quad 1\n", "-Tdata=0x200000000",
       "c.o(.text+0x3): error: relocation overflow: reference to 'v' defined in c.o: its "
       "distance of 0x1"},
      {"x86-64 GOT load made a lea of far data", "--target=x86_64-linux-gnu",
       "movq v@GOTPCREL(%rip), %rax\n.data\n.globl v\nv: .quad 1\n", "-Tdata=0x200000000",
       "c.o(.text+0x3): error: relocation overflow: reference to 'v' defined in c.o: its "
       "distance of 0x1"},
      // A library's GOT entries of its thread-local variable 8 GiB above
      // its code, for initial exec and a descriptor: before, both wrapped.
      {"x86-64 initial-exec GOT entry far away", "--target=x86_64-linux-gnu",
       "movq tv@gottpoff(%rip), %rax\n.section .tbss,\"awT\",@nobits\n.globl tv\ntv: .zero 8\n",
       "-Tdata=0x200000000",
       "c.o(.text+0x3): error: relocation overflow: reference to 'tv' defined in c.o: its "
       "distance of 0x2",
       "-shared"},
      {"x86-64 TLS descriptor far away", "--target=x86_64-linux-gnu",
       "leaq tv@tlsdesc(%rip), %rax\ncall *tv@tlscall(%rax)\n"
       ".section .tbss,\"awT\",@nobits\n.globl tv\ntv: .zero 8\n",
       "-Tdata=0x200000000",
       "c.o(.text+0x3): error: relocation overflow: reference to 'tv' defined in c.o: its "
       "distance of 0x2",
       "-shared"},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("c.s", std::string(start) + c.source);
    std::remove(dir.file("c.o").c_str());
    const run_result made = run_shell(dir, std::string("clang ") + c.target + " -c c.s -o c.o");
    ASSERT_EQ(made.status, 0) << made.err;
    const run_result r =
        run_shell(dir, quote(mandrel_path()) + " " + c.output + " " + c.options + " c.o -o out");
    expect_refused(dir, r, c.message, "out");
    // One line, and it says no more than what did not fit.
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_TRUE(lines[0].ends_with(" does not fit its field")) << lines[0];
  }
}

}  // namespace
