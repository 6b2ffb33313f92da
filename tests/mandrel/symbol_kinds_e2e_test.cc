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

#include <fstream>
#include <map>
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
  printf("lib tls %d\n", lib_tls);
#endif
  return 0;
}
#ifndef AS_LIB
int main(void) { return run_probe(); }
#endif
)";

const char probe_main[] = "int run_probe(void);\nint main(void) { return run_probe(); }\n";

// One way of linking the probe: the compiler's flags for its objects and
// the links that make the program `prog` from them (lib.o, abs.o and the
// probe's object p.o, main.o beside), `cc` standing for the driver.
struct Link_mode {
  const char *name;
  const char *flags;
  const char *links;
};
const Link_mode link_modes[] = {
    {"static", "-O1 -fPIE", "$CC -static -o prog p.o abs.o -Wl,--defsym=defsym_abs=0x1234"},
    {"no-pie", "-O1 -fPIE -DWITH_LIB",
     "$CC -shared -o libk.so lib.o && $CC -no-pie -o prog p.o abs.o -L. -lk -Wl,-rpath,. "
     "-Wl,--defsym=defsym_abs=0x1234"},
    {"pie", "-O1 -fPIE -DWITH_LIB",
     "$CC -shared -o libk.so lib.o && $CC -pie -o prog p.o abs.o -L. -lk -Wl,-rpath,. "
     "-Wl,--defsym=defsym_abs=0x1234"},
    {"shared", "-O1 -fPIC -DWITH_LIB -DAS_LIB",
     "$CC -shared -o libk.so lib.o && $CC -shared -o libp.so p.o abs.o -L. -lk "
     "-Wl,--defsym=defsym_abs=0x1234 && $CC -pie -o prog main.o -L. -lp -lk -Wl,-rpath,."},
};

// The probe built in `dir` with compile flags `target` and `flags`, linked
// by the links with `cc` for $CC: what it prints, or why not.
std::string build_and_run(const ScratchDir &dir, const std::string &target,
                          const std::string &flags, const Link_mode &mode, const std::string &cc,
                          const std::string &run_prefix) {
  dir.write("p.c", probe_source);
  dir.write("lib.c", library_source);
  dir.write("abs.c", absolute_source);
  dir.write("main.c", probe_main);
  const std::string compile = "clang " + target + " " + flags + " -c ";
  run_result r = run_shell(dir, compile + "p.c -o p.o && " + compile + "abs.c -o abs.o && " +
                                    compile + "-fPIC lib.c -o lib.o && " + compile +
                                    "-fPIE main.c -o main.o");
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

TEST(SymbolKinds, EveryKindPrintsWhatTheReferenceLinkPrints) {
  ScratchDir probe;
  if (run_shell(probe, "printf 'int f(void) { return 0; }\\n' > probe.c && "
                      "clang -fuse-ld=lld -nostdlib -shared -o probe.so probe.c")
          .status != 0)
    GTEST_SKIP() << "no reference linker";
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

// An object made of a file's bytes alone (-r -b binary) for a 64-bit MIPS
// ABI carries that ABI's flags, so a program of the ABI links it and reads
// the bytes and their size.
TEST(SymbolKinds, BinaryObjectOfA64BitMipsAbiLinksIntoItsPrograms) {
  const char user[] =
      "#include <stdio.h>\nextern char _binary_blob_bin_start[], _binary_blob_bin_size[];\n"
      "int main(void) { printf(\"%c %lu\\n\", _binary_blob_bin_start[1], "
      "(unsigned long)_binary_blob_bin_size); return 0; }\n";
  const Present_targets present = on_every_running_target([&](const Running_target &t,
                                                              const Cross_target &target,
                                                              const ScratchDir &dir) {
    const std::string name = t.name;
    if (name.rfind("MIPS 64", 0) != 0) return;
    dir.write("blob.bin", "xyz\n");
    const std::string emulation = name == "MIPS 64 big" ? "elf64btsmip" : "elf64ltsmip";
    run_result r = run_shell(dir, quote(mandrel_path()) + " -m " + emulation +
                                      " -r -b binary blob.bin -o blob.o");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(target.compile(dir, {{"u.c", user}}, "-O1 -fPIE").empty());
    r = run_shell(dir, target.link("-no-pie -o u u.o blob.o"));
    ASSERT_EQ(r.status, 0) << r.err;
    target.expect_runs(dir, "u", "y 4\n");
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
      {"AArch64 PC-relative address of an undefined weak symbol in a PIE",
       "printf '.weak wu\\n.text\\n.globl main\\nmain: adr x0, wu\\nadrp x1, wu\\nret\\n' > "
       "a.s && clang --target=aarch64-linux-gnu -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_AARCH64_ADR_PREL_LO21 against 'wu', an undefined weak symbol",
       "-pie"},
      {"ARM PC-relative address of an undefined weak symbol in a PIE",
       "printf '.weak wu\\n.text\\n.globl main\\nmain: movw r0, #:lower16:(wu-(1f+8))\\n"
       "movt r0, #:upper16:(wu-(1f+8))\\n1: add r0, pc\\nbx lr\\n.data\\n.word wu - .\\n' > "
       "a.s && clang --target=arm-linux-gnueabihf -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_ARM_MOVW_PREL_NC against 'wu', an undefined weak symbol",
       "-pie"},
      {"x86-64 PC-relative address of an undefined weak symbol in a PIE",
       "printf '.weak wu\\n.text\\n.globl main\\nmain: leaq wu(%%rip), %%rax\\nret\\n' > a.s && "
       "clang --target=x86_64-linux-gnu -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_X86_64_PC32 against 'wu', an undefined weak symbol",
       "-pie"},
      {"ppc64le word of the distance to an undefined weak symbol in a PIE",
       "printf '.weak wu\\n.text\\n.globl main\\nmain: blr\\n.data\\n.long wu - .\\n' > "
       "a.s && clang --target=powerpc64le-linux-gnu -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_PPC64_REL32 against 'wu', an undefined weak symbol", "-pie"},
      {"ppc64le TOC-relative address of an undefined weak symbol in a PIE",
       "printf '.abiversion 2\\n.weak wu\\n.text\\n.globl main\\nmain: addis 3,2,wu@toc@ha\\n"
       "addi 3,3,wu@toc@l\\nblr\\n' > a.s && clang --target=powerpc64le-linux-gnu -c a.s -o in.o",
       Case::NONE, "in.o: relocation R_PPC64_TOC16_HA against 'wu', an undefined weak symbol", "-pie"},
      {"S/390 larl of an undefined weak symbol in a PIE",
       "printf 'extern int wu __attribute__((weak));\\nint *volatile p;\\n"
       "int main(void) { p = &wu; return 0; }\\n' > w.c && "
       "clang --target=s390x-linux-gnu -fintegrated-as -O1 -fno-pic -c w.c -o in.o",
       Case::NONE, "in.o: relocation R_390_PC32DBL against 'wu', an undefined weak symbol", "-pie"},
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
    }
  }
}

}  // namespace
