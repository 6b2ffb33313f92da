// Values that must survive a read, a copy or a conversion of PE images and
// COFF objects, and damaged inputs that once crashed the programs.  Images
// come from vyn's PE outputs and from the host Python's launchers; the
// truth about a file comes from the tests' own readers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "libquill/scratch_dir.h"
#include "program_test_util.h"

namespace {

const std::string bin = MORVANE_BINARY_DIR "/bin/";
const std::string reader = "python3 '" MORVANE_TEST_DATA "/pe_image_reader.py'";
const std::string damaged = MORVANE_TEST_DATA "/damaged/";

bool contains(const std::string &text, const std::string &what) {
  return text.find(what) != std::string::npos;
}

void expect_no_sanitizer_report(const run_result &r) {
  EXPECT_FALSE(contains(r.err, "Sanitizer")) << r.err.substr(0, 4000);
  EXPECT_FALSE(contains(r.err, "runtime error")) << r.err.substr(0, 4000);
}

// name -> address, from a listing of `zarn`.
std::map<std::string, unsigned long> listed(const std::string &text) {
  std::map<std::string, unsigned long> out;
  for (const std::string &line : lines_of(text)) {
    const std::size_t space = line.find(' ');
    if (space != std::string::npos && line.size() > space + 3)
      out[line.substr(space + 3)] = std::stoul(line.substr(0, space), nullptr, 16);
  }
  return out;
}

// name -> "section value" of the symbol records, from the reader.
std::map<std::string, std::string> records(const ScratchDir &dir, const std::string &path) {
  std::map<std::string, std::string> out;
  const run_result r = run_shell(dir, reader + " symbols " + path);
  for (const std::string &line : lines_of(r.out)) {
    std::vector<std::string> f;
    for (std::size_t at = 0, next; at != std::string::npos; at = next == std::string::npos ? next : next + 1) {
      next = line.find(' ', at);
      f.push_back(line.substr(at, next == std::string::npos ? next : next - at));
    }
    if (f.size() == 6) out[f[0]] = f[1] + " " + f[4];
  }
  return out;
}

const char *const image_source = R"(
int counter = 5;
int add(int a, int b) { return a + b + counter; }
int mainCRTStartup(void) { return add(1, 2); }
)";

// A symbol of an image reads as the address it names, and a copy writes back
// the record it read.
TEST(PeImageSymbols, ListedAtTheirAddressesAndCopiedUnchanged) {
  struct Case {
    const char *name;
    const char *cflags;
    const char *emulation;
    const char *format;
  };
  const Case cases[] = {{"pei-x86-64", "", "elf_x86_64", "pei-x86-64"},
                        {"pei-i386", "-m32 -fno-pic", "elf_i386", "pei-i386"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::ofstream(dir.file("add.c")) << image_source;
    const run_result l =
        run_shell(dir, std::string("clang -O1 -c ") + c.cflags + " add.c -o add.o && " + bin +
                           "vyn -m " + c.emulation + " --oformat " + c.format +
                           " -e mainCRTStartup add.o -o add.exe");
    ASSERT_EQ(l.status, 0) << l.err;
    // Where the sections lie, from the image's own headers.
    std::map<std::string, unsigned long> rva;
    unsigned long base = 0;
    const run_result h = run_shell(dir, reader + " headers add.exe");
    for (const std::string &line : lines_of(h.out)) {
      if (line.rfind("image_base ", 0) == 0) base = std::stoul(line.substr(11), nullptr, 16);
      if (line.rfind("section ", 0) == 0) {
        const std::size_t name_end = line.find(' ', 8);
        rva[line.substr(8, name_end - 8)] = std::stoul(line.substr(name_end + 1), nullptr, 16);
      }
    }
    ASSERT_NE(rva[".text"], 0u);
    const std::map<std::string, std::string> before = records(dir, "add.exe");
    ASSERT_EQ(before.count("add"), 1u);
    ASSERT_EQ(before.count("mainCRTStartup"), 1u);

    const run_result z = run_shell(dir, bin + "zarn add.exe");
    ASSERT_EQ(z.status, 0) << z.err;
    const std::map<std::string, unsigned long> names = listed(z.out);
    // add is the first function of .text, mainCRTStartup behind it.
    ASSERT_EQ(names.count("add"), 1u) << z.out;
    EXPECT_EQ(names.at("add"), base + rva[".text"]) << z.out;
    const std::string &main_record = before.at("mainCRTStartup");
    const unsigned long main_value = std::stoul(main_record.substr(main_record.find(' ') + 1), nullptr, 16);
    EXPECT_NE(main_value, 0u);
    EXPECT_EQ(names.at("mainCRTStartup"), base + rva[".text"] + main_value) << z.out;
    // The disassembly labels the functions by their own names.
    const run_result d = run_shell(dir, bin + "vask -d add.exe");
    EXPECT_TRUE(contains(d.out, "<add>:")) << d.out;
    EXPECT_TRUE(contains(d.out, "<mainCRTStartup>:")) << d.out;
    EXPECT_FALSE(contains(d.out, "+0x")) << d.out;

    const run_result m = run_shell(dir, bin + "morx add.exe copy.exe");
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(records(dir, "copy.exe"), before);
    const run_result z2 = run_shell(dir, bin + "zarn copy.exe");
    EXPECT_EQ(listed(z2.out), names);
  }
}

// A symbol the linker places before its section's start (__bss_start at the
// end of .data, ahead of the alignment of .bss) lists at its address, in the
// image and in its copy.
TEST(PeImageSymbols, SymbolsBeforeTheirSectionListedAtTheirAddresses) {
  const char *const source = "int counter = 5;\n"
                             "_Alignas(16) int table[8];\n"
                             "int mainCRTStartup(void) { return counter + table[1]; }\n";
  struct Case {
    const char *cflags;
    const char *emulation;
    const char *format;
  };
  const Case cases[] = {{"", "elf_x86_64", "pei-x86-64"}, {"-m32 -fno-pic", "elf_i386", "pei-i386"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    ScratchDir dir;
    std::ofstream(dir.file("b.c")) << source;
    const run_result l = run_shell(dir, std::string("clang -O1 -c ") + c.cflags + " b.c -o b.o && " + bin +
                                            "vyn -m " + c.emulation + " --oformat " + c.format +
                                            " -e mainCRTStartup b.o -o b.exe && " + bin + "morx b.exe copy.exe");
    ASSERT_EQ(l.status, 0) << l.err;
    for (const char *image : {"b.exe", "copy.exe"}) {
      SCOPED_TRACE(image);
      const run_result z = run_shell(dir, bin + "zarn " + image);
      ASSERT_EQ(z.status, 0) << z.err;
      const std::map<std::string, unsigned long> names = listed(z.out);
      ASSERT_EQ(names.count("__bss_start"), 1u) << z.out;
      ASSERT_EQ(names.count("table"), 1u) << z.out;
      EXPECT_EQ(names.at("__bss_start"), names.at("_edata")) << z.out;
      EXPECT_LT(names.at("__bss_start"), names.at("table")) << z.out;
      EXPECT_LT(names.at("table") - names.at("__bss_start"), 16u) << z.out;
    }
  }
}

// The host's launchers that carry base relocations.
std::vector<std::string> relocated_launchers() {
  ScratchDir dir;
  const run_result r = run_shell(
      dir,
      "python3 -c 'import os, importlib.util as u; "
      "print(os.path.dirname(u.find_spec(\"pip._vendor.distlib\").origin))'");
  std::vector<std::string> paths;
  for (const std::string &d : lines_of(r.out))
    for (const char *name : {"t32.exe", "t64.exe", "w32.exe", "w64.exe"})
      if (exists(d + "/" + name)) paths.push_back(d + "/" + name);
  return paths;
}

// The base-relocation directory of a copy covers the blocks the input's
// did, not the padding of the section behind them.
TEST(PeImageCopies, BaseRelocationDirectoryKeepsTheBlocks) {
  const std::vector<std::string> paths = relocated_launchers();
  if (paths.empty()) GTEST_SKIP() << "the host's Python ships no PE launchers";
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    ScratchDir dir;
    const run_result orig = run_shell(dir, reader + " relocs '" + path + "'");
    ASSERT_EQ(orig.status, 0) << orig.out;
    ASSERT_FALSE(orig.out.empty());
    for (const std::string &program : {"morx '" + path + "' out.exe", "rovaz '" + path + "' -o out.exe"}) {
      SCOPED_TRACE(program);
      ASSERT_EQ(run_shell(dir, bin + program).status, 0);
      const run_result copy = run_shell(dir, reader + " relocs out.exe");
      EXPECT_EQ(copy.status, 0) << copy.out;
      EXPECT_EQ(copy.out, orig.out);
      const run_result check = run_shell(dir, reader + " check '" + path + "' out.exe");
      EXPECT_EQ(check.status, 0) << check.out;
    }
  }
}

const char *const comdat_first = R"(
inline int twice(int x) { return 2 * x; }
int unused_fn(int x) { return x * 7 + 1; }
int use1(int x) { return twice(x) + 1; }
int main() { return use1(3); }
)";
const char *const comdat_second = R"(
inline int twice(int x) { return 2 * x; }
int use2(int x) { return twice(x) + 2; }
)";

// The function table of a COFF link has one row per function of the image:
// the unwind data of a dropped COMDAT copy or of a collected function goes
// with its code, and what is kept keeps its row.
TEST(CoffLinkFunctionTable, RowsFollowTheFunctionsTheyDescribe) {
  ScratchDir dir;
  std::ofstream(dir.file("a.cc")) << comdat_first;
  std::ofstream(dir.file("b.cc")) << comdat_second;
  const std::string wrapper = "python3 '" MORVANE_TEST_DATA "/pe_wrap_object.py'";
  const run_result c = run_shell(
      dir, "for f in a b; do clang++ -c --target=x86_64-pc-windows-msvc -O0 -ffunction-sections "
           "$f.cc -o $f.obj && " + wrapper + " $f.obj w$f.obj && " + bin + "morx w$f.obj c$f.obj || exit 1; done");
  ASSERT_EQ(c.status, 0) << c.err;
  struct Case {
    const char *options;
    std::vector<std::string> functions;
  };
  const std::vector<std::string> all = {"?twice@@YAHH@Z", "?unused_fn@@YAHH@Z", "?use1@@YAHH@Z",
                                        "?use2@@YAHH@Z", "main"};
  const Case cases[] = {
      {"wa.obj wb.obj", all},
      {"--gc-sections wa.obj wb.obj", {"?twice@@YAHH@Z", "?use1@@YAHH@Z", "main"}},
      // Copies, which leave the empty sections out and number the others
      // afresh: the unwind data still follows its own function.
      {"ca.obj cb.obj", all},
      {"wa.obj cb.obj", all},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.options);
    const run_result l = run_shell(dir, bin + "vyn -m elf_x86_64 --oformat pei-x86-64 " +
                                            k.options + " -e main -o out.exe");
    ASSERT_EQ(l.status, 0) << l.err;
    const run_result z = run_shell(dir, bin + "zarn out.exe");
    std::set<unsigned long> functions;
    std::vector<std::string> names;
    for (const std::string &line : lines_of(z.out)) {
      const std::size_t space = line.find(' ');
      if (line.compare(space, 3, " T ") != 0) continue;
      functions.insert(std::stoul(line.substr(0, space), nullptr, 16));
      names.push_back(line.substr(space + 3));
    }
    EXPECT_EQ(names, k.functions) << z.out;
    // Each row begins a kept function, once, and ends after it begins.
    const run_result p = run_shell(dir, reader + " pdata out.exe");
    ASSERT_EQ(p.status, 0) << p.out;
    std::set<unsigned long> begins;
    for (const std::string &line : lines_of(p.out)) {
      SCOPED_TRACE(line);
      std::size_t at = 0;
      const unsigned long begin = std::stoul(line, &at, 16);
      const unsigned long end = std::stoul(line.substr(at), nullptr, 16);
      EXPECT_NE(begin, 0u);
      EXPECT_GT(end, begin);
      EXPECT_TRUE(begins.insert(begin).second);
    }
    EXPECT_EQ(begins, functions) << p.out;
    const run_result v = run_shell(dir, bin + "vask -p out.exe");
    EXPECT_FALSE(contains(v.out, "has same begin address as predecessor")) << v.out;
  }
}

const char *const converted_source = R"(
extern int ext_var;
int helper(int x);
int local_var = 3;
int f(int a) { return helper(a) + ext_var + local_var; }
)";
// A freestanding ELF program whose exit status is `value`.
std::string program_exiting_with(const std::string &declarations, const std::string &value) {
  return declarations + "void _start(void) {\n  int r = " + value + ";\n" + R"(
#ifdef __x86_64__
  __asm__ volatile("syscall" : : "a"(60), "D"(r));
#else
  __asm__ volatile("int $0x80" : : "a"(1), "b"(r));
#endif
  for (;;) {}
}
)";
}
// The program around the converted object: f(5) = 2 * 5 + 100 + 3.
const std::string caller_source = program_exiting_with(
    "int f(int);\nint helper(int x) { return x * 2; }\nint ext_var = 100;\n", "f(5)");

// An ELF object converted to PE/COFF or a.out keeps what each relocation
// means: the output format's own type, the in-place value its convention
// reads.  The converted object, linked with an ELF caller, runs.
TEST(Conversions, RelocationsKeepTheirMeaning) {
  struct Case {
    const char *format;
    const char *cflags;
    const char *emulation;
    std::vector<std::string> types;  // of .text's relocations, as the reader sees them
  };
  const Case cases[] = {
      // IMAGE_REL_AMD64_REL32 for the call and both data references.
      {"pei-x86-64", "", "elf_x86_64", {"4 0", "4 0", "4 0"}},
      // IMAGE_REL_I386_REL32 for the call, IMAGE_REL_I386_DIR32 for the data.
      {"pei-i386", "-m32", "elf_i386", {"20 0", "6 0", "6 0"}},
      // The call counts from the start of .text; the data references are
      // absolute, the defined one by its section's address.
      {"a.out-i386-linux", "-m32", "elf_i386", {"pcrel -15", "abs 0", "abs 32"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    ScratchDir dir;
    std::ofstream(dir.file("r.c")) << converted_source;
    std::ofstream(dir.file("m.c")) << caller_source;
    const std::string cc = std::string("clang -O1 -fno-pic -ffreestanding -fno-asynchronous-unwind-tables "
                                       "-fno-ident -fno-addrsig ") + c.cflags;
    const run_result b = run_shell(dir, cc + " -c r.c -o r.o && " + cc + " -c m.c -o m.o && " + bin +
                                            "morx -O " + c.format + " -R .note.GNU-stack r.o conv.o");
    ASSERT_EQ(b.status, 0) << b.err;
    const run_result t = run_shell(dir, reader + " inplace conv.o");
    ASSERT_EQ(t.status, 0) << t.out << t.err;
    EXPECT_EQ(lines_of(t.out), c.types) << t.out;
    const run_result l =
        run_shell(dir, bin + "vyn -m " + c.emulation + " -e _start m.o conv.o -o prog && ./prog");
    EXPECT_EQ(l.status, 113) << l.err;
  }
  // A reference to a section (the call frame information's to the code)
  // names the output section's own symbol.
  {
    ScratchDir dir;
    std::ofstream(dir.file("r.c")) << converted_source;
    const run_result e = run_shell(dir, "clang -O1 -fno-pic -c r.c -o r.o && " + bin +
                                            "morx -O pei-x86-64 r.o conv.obj && " + reader +
                                            " inplace conv.obj .eh_frame");
    ASSERT_EQ(e.status, 0) << e.err << e.out;
    // The FDE's start address, .text relative to the field itself: as
    // IMAGE_REL_AMD64_REL32, which counts from the end of the field, 4.
    EXPECT_EQ(e.out, "4 4 .text\n");
  }
  // With no equivalent, the conversion fails naming the relocation, and
  // writes nothing.
  ScratchDir dir;
  std::ofstream(dir.file("r.c")) << converted_source;
  const run_result p = run_shell(dir, "clang -O1 -fPIC -c r.c -o r.o && " + bin +
                                          "morx -O pei-x86-64 r.o conv.obj");
  EXPECT_EQ(p.status, 1);
  EXPECT_TRUE(contains(p.err, "r.o: section .text: relocation R_X86_64_REX_GOTPCRELX at 0x"))
      << p.err;
  EXPECT_TRUE(contains(p.err, "has no equivalent in pei-x86-64")) << p.err;
  EXPECT_FALSE(exists(dir.file("conv.obj")));
}

// Every road between the formats keeps what each relocation means: an
// object made by clang as ELF or as COFF, converted through PE/COFF and
// a.out and back to ELF, links with an ELF program and prints what the
// program made of the ELF object does.
TEST(Conversions, EveryRoadBackToElfKeepsTheProgram) {
  const char *const source = R"(
extern int ev;
static int counter = 1;
int arr[4] = {1, 2, 3, 4};
int *parr = &arr[2];
static int *pcounter = &counter;
extern int f(void);
int g(void) {
  counter += 5;
  *pcounter += 1;
  return ev * 1000 + arr[1] * 100 + *parr * 10 + f() + counter;
}
)";
  const char *const main_source = R"(
#include <stdio.h>
int ev = 7;
int f(void) { return 5; }
int g(void);
int main(void) { printf("%d\n", g()); return 0; }
)";
  const std::string wrapper = "python3 '" MORVANE_TEST_DATA "/pe_wrap_object.py'";
  const std::string morx = bin + "morx -R .comment -R .note.GNU-stack -R .drectve -R .llvm_addrsig ";
  const std::string cc = "clang -O1 -fno-pic -fno-asynchronous-unwind-tables -fno-addrsig -c k.c ";
  const std::string coff = "-c k.c -o k.obj && " + wrapper + " k.obj k0.o";
  struct Case {
    const char *name;
    const char *m;
    std::string make;  // k0.o from k.c
    std::vector<const char *> formats;  // converted to each in turn; the last is ELF
    const char *first = "";  // options of the first conversion
  };
  const Case cases[] = {
      {"ELF, PE+", "", cc + "-o k0.o", {"pei-x86-64", "elf64-x86-64"}},
      {"clang's x86-64 COFF", "",
       "clang -O1 --target=x86_64-pc-windows-msvc -fno-asynchronous-unwind-tables " + coff,
       {"elf64-x86-64"}},
      {"ELF, PE", "-m32", cc + "-m32 -o k0.o", {"pei-i386", "elf32-i386"}},
      {"ELF, a.out", "-m32", cc + "-m32 -o k0.o", {"a.out-i386-linux", "elf32-i386"}},
      {"ELF, a.out, PE", "-m32", cc + "-m32 -o k0.o", {"a.out-i386-linux", "pei-i386", "elf32-i386"}},
      {"ELF, PE, a.out", "-m32", cc + "-m32 -o k0.o", {"pei-i386", "a.out-i386-linux", "elf32-i386"}},
      {"clang's i386 COFF", "-m32",
       "clang -O1 --target=i686-pc-windows-msvc -fno-asynchronous-unwind-tables " + coff,
       {"elf32-i386"}, "--remove-leading-char "},
      {"clang's i386 COFF, a.out", "-m32",
       "clang -O1 --target=i686-pc-windows-msvc -fno-asynchronous-unwind-tables " + coff,
       {"a.out-i386-linux", "elf32-i386"}, "--remove-leading-char "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::ofstream(dir.file("k.c")) << source;
    std::ofstream(dir.file("m.c")) << main_source;
    const std::string link = std::string("clang -no-pie -fuse-ld=lld ") + c.m + " m.o ";
    const run_result native = run_shell(dir, std::string("(clang -O1 -c ") + c.m + " m.c -o m.o && " + cc +
                                                 c.m + " -o native.o && " + link + "native.o -o native && ./native)");
    ASSERT_EQ(native.status, 0) << native.err;
    ASSERT_EQ(native.out, "7242\n");
    std::string steps = c.make;
    for (std::size_t i = 0; i < c.formats.size(); ++i)
      steps += " && " + morx + (i == 0 ? c.first : "") + "-O " + c.formats[i] + " k" +
               std::to_string(i) + ".o k" + std::to_string(i + 1) + ".o";
    const run_result r = run_shell(dir, "(" + steps + " && " + link + "k" +
                                            std::to_string(c.formats.size()) + ".o -o prog && ./prog)");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, native.out) << r.err;
  }
}

// An object converted to another format is relocated, in an ELF link, by
// the generic engine, which makes no PLT, GOT or dynamic relocation: a
// static program of it runs, and what would need one (an indirect function
// of the static C library, a shared object's function, an absolute address
// in a position-independent output) is refused naming the relocation.
TEST(Conversions, ElfLinksOfConvertedObjectsRunOrRefuse) {
  const char *const source = R"(
#include <stdio.h>
#include <string.h>
static char message[] = "converted";
static char copy[16];
char *pointer = message;
int main(void) {
#ifdef INDIRECT
  strcpy(copy, message);
  if (strlen(copy) != 9) return 1;
#endif
  puts(pointer);
  return 3;
}
)";
  struct Case {
    const char *format;
    const char *m;
  };
  const Case formats[] = {{"pei-x86-64", ""}, {"pei-i386", "-m32"}, {"a.out-i386-linux", "-m32"}};
  struct Link {
    const char *name;
    const char *cflags;
    const char *ldflags;
    const char *refusal;  // null: the program runs
  };
  const Link links[] = {
      {"static", "", "-static", nullptr},
      // What the converted object calls is kept by the collection.
      {"static, collected", "", "-static -Wl,--gc-sections", nullptr},
      {"indirect functions", "-DINDIRECT", "-static", "it is an indirect function"},
      {"shared C library", "", "-no-pie", "it is defined in a shared object"},
      {"position-independent", "", "-pie", "the output is position-independent"},
  };
  for (const Case &f : formats) {
    for (const Link &l : links) {
      SCOPED_TRACE(std::string(f.format) + ", " + l.name);
      ScratchDir dir;
      std::ofstream(dir.file("c.c")) << source;
      const run_result b = run_shell(
          dir, std::string("clang -O1 -fno-builtin -fno-pic -fno-asynchronous-unwind-tables -fno-addrsig ") +
                   f.m + " " + l.cflags + " -c c.c -o c.o && " + bin + "morx -O " + f.format +
                   " -R .comment -R .note.GNU-stack c.o conv.o");
      ASSERT_EQ(b.status, 0) << b.err;
      const run_result r = run_shell(dir, std::string("(clang ") + f.m + " " + l.ldflags + " --ld-path=" +
                                              bin + "vyn conv.o -o prog && ./prog)");
      if (l.refusal == nullptr) {
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(r.out, "converted\n");
        continue;
      }
      EXPECT_NE(r.status, 0);
      const char *const article = f.format[0] == 'a' ? "of an " : "of a ";
      EXPECT_TRUE(contains(r.err, article + std::string(f.format) + " object cannot be linked into elf"))
          << r.err;
      EXPECT_TRUE(contains(r.err, l.refusal)) << r.err;
      EXPECT_FALSE(exists(dir.file("prog")));
    }
  }
}

// The symbols that a converted object defines are exported as an ELF
// object's are: from an --export-dynamic program, where the loader finds
// them, and from a shared library, which a program then links against.
TEST(Conversions, SymbolsOfConvertedObjectsAreExported) {
  const char *const main_source = R"(
#include <dlfcn.h>
#include <stdio.h>
int main(void) {
  int (*f)(void) = (int (*)(void))dlsym(RTLD_DEFAULT, "exported_fn");
  printf("%d\n", f != NULL ? f() : -1);
  return 0;
}
)";
  struct Case {
    const char *format;
    const char *m;
  };
  const Case cases[] = {{"pei-x86-64", ""}, {"pei-i386", "-m32"}, {"a.out-i386-linux", "-m32"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    ScratchDir dir;
    std::ofstream(dir.file("e.c")) << "int exported_fn(void) { return 42; }\n";
    std::ofstream(dir.file("m.c")) << main_source;
    const std::string cc = std::string("clang -O1 -fno-pic -fno-asynchronous-unwind-tables -fno-addrsig ") + c.m;
    const run_result r = run_shell(
        dir, "(" + cc + " -c e.c -o e.o && " + cc + " -c m.c -o m.o && " + bin + "morx -O " + c.format +
                 " -R .comment -R .note.GNU-stack e.o conv.o && clang " + c.m + " -no-pie -rdynamic --ld-path=" +
                 bin + "vyn m.o conv.o -ldl -o prog && ./prog)");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "42\n");
  }
  ScratchDir dir;
  std::ofstream(dir.file("l.c")) << "static int v = 3;\nstatic int *p;\nint getv(void) { p = &v; return *p + v; }\n";
  std::ofstream(dir.file("m.c")) << "#include <stdio.h>\nint getv(void);\nint main(void) { printf(\"%d\\n\", getv()); }\n";
  const run_result r = run_shell(
      dir, "(clang -O1 -fPIE -c l.c -o l.o && " + bin + "morx -O pei-x86-64 -R .comment -R .note.GNU-stack "
           "l.o l.pe && clang -shared --ld-path=" + bin + "vyn l.pe -o libl.so && clang -O1 -c m.c -o m.o && "
           "clang --ld-path=" + bin + "vyn m.o -L. -ll -Wl,-rpath,'$ORIGIN' -o prog && ./prog)");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "6\n");
}

// ELF groups are not copied into a COFF output, which has no group
// sections: nothing warns of a section without a symbol, and the inline
// function with its static, in both objects, is one in a program linked
// from the copies, as in the program of the ELF objects.
TEST(Conversions, ElfGroupsAreLeftOutOfCoffCopies) {
  ScratchDir dir;
  for (const char *const n : {"1", "2"})
    std::ofstream(dir.file(std::string("c") + n + ".cc"))
        << "inline int counter() { static int n = 10; return ++n; }\nextern \"C\" int get" << n
        << "() { return counter() * " << n << "; }\n";
  std::ofstream(dir.file("m.c")) << program_exiting_with("int get1(void);\nint get2(void);\n",
                                                         "get1() * 10 + get2()");
  const run_result b = run_shell(
      dir, "(clang -O1 -fno-pic -ffreestanding -c m.c -o m.o && for n in 1 2; do clang++ -O0 -fno-pic -c "
           "c$n.cc -o c$n.o && " + bin + "morx -O pei-x86-64 -R .note.GNU-stack -R .comment c$n.o c$n.pe "
           "|| exit 1; done && " + bin + "vask -h c1.pe && " + bin + "zarn c1.pe c2.pe)");
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.err, "");
  EXPECT_FALSE(contains(b.out, ".group")) << b.out;
  // 11 * 10 + 12 * 2
  for (const char *const objects : {"c1.o c2.o", "c1.pe c2.pe"}) {
    SCOPED_TRACE(objects);
    const run_result r =
        run_shell(dir, "(" + bin + "vyn -m elf_x86_64 -e _start -o prog m.o " + objects + " && ./prog)");
    EXPECT_EQ(r.status, 134) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// A collecting PE link of ELF objects keeps what their relocations reach,
// in the objects themselves and in the others; the ELF objects' own sections
// are all kept, with a warning.
TEST(Conversions, CollectingPeLinksOfElfObjectsKeepWhatTheyReach) {
  ScratchDir dir;
  std::ofstream(dir.file("a.c")) << program_exiting_with(
      "int counter = 100;\nint bss_value;\nint add(int, int);\n", "(bss_value = 40, add(1, 2) + bss_value)");
  std::ofstream(dir.file("b.c")) << "extern int counter;\nint add(int a, int b) { return a + b + counter; }\n";
  struct Case {
    const char *m;
    const char *emulation;
    const char *pe;
    const char *elf;
  };
  const Case cases[] = {{"", "elf_x86_64", "pei-x86-64", "elf64-x86-64"},
                        {"-m32", "elf_i386", "pei-i386", "elf32-i386"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pe);
    const std::string cc = std::string("clang -O1 -fno-pic -ffreestanding -ffunction-sections ") + c.m;
    const run_result r = run_shell(
        dir, "(" + cc + " -c a.c -o a.o && " + cc + " -c b.c -o b.o && " + bin + "vyn -m " + c.emulation +
                 " --oformat " + c.pe + " -e _start --gc-sections -o p.exe a.o b.o && " + bin + "morx -O " +
                 c.elf + " p.exe prog && chmod +x prog && ./prog)");
    EXPECT_EQ(r.status, 143) << r.err;
    // Nothing of them is collected, and the link says so.
    for (const char *const object : {"a.o", "b.o"})
      EXPECT_TRUE(contains(r.err, std::string(object) + ": warning: --gc-sections keeps every section "
                                                        "of an input of another format"))
          << r.err;
  }
}

// Two objects of clang's Windows targets that share an inline function,
// linked into an ELF program: the COMDAT is kept once, by the rule of its
// own format, and the program runs.  The functions take no arguments, which
// both calling conventions return alike.  Copies of objects whose code is
// all in COMDATs, which leave the empty sections out, link the same: each
// file's first section is another function's COMDAT.
TEST(Conversions, ComdatsOfPeObjectsKeptOnceInAnElfProgram) {
  const std::string wrapper = "python3 '" MORVANE_TEST_DATA "/pe_wrap_object.py'";
  const char *const first =
      "inline int seven() { return 7; }\nint (*volatile pick1)() = seven;\n"
      "extern \"C\" int get1() { return pick1() + 1; }\n";
  const char *const second =
      "inline int two() { return 2; }\nint (*volatile pick2)() = two;\n"
      "inline int seven() { return 7; }\nextern \"C\" int get2() { return seven() * pick2(); }\n";
  struct Case {
    const char *triple;
    const char *m;
    const char *emulation;
    const char *prefix;   // of the C names
    const char *options;  // of the compiler
    bool copies;          // link morx copies of the objects
  };
  const Case cases[] = {
      {"x86_64-pc-windows-msvc", "", "elf_x86_64", "", "", false},
      {"i686-pc-windows-msvc", "-m32", "elf_i386", "_", "", false},
      {"x86_64-pc-windows-msvc", "", "elf_x86_64", "", "-ffunction-sections -fdata-sections", true},
      {"i686-pc-windows-msvc", "-m32", "elf_i386", "_", "-ffunction-sections -fdata-sections", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.triple) + (c.copies ? ", copies" : ""));
    ScratchDir dir;
    std::ofstream(dir.file("a.cc")) << first;
    std::ofstream(dir.file("b.cc")) << second;
    std::ofstream(dir.file("m.c")) << program_exiting_with(
        std::string("int get1(void) __asm__(\"") + c.prefix + "get1\");\nint get2(void) __asm__(\"" +
            c.prefix + "get2\");\n",
        "get1() + get2()");
    const std::string cxx = std::string("clang++ -O0 --target=") + c.triple + " " + c.options + " -c ";
    const std::string copy = c.copies ? " && " + bin + "morx $f.o $f.c.o && mv $f.c.o $f.o" : "";
    const run_result b = run_shell(dir, "for f in a b; do " + cxx + "$f.cc -o $f.obj && " + wrapper +
                                            " $f.obj $f.o" + copy + " || exit 1; done && clang -O1 " +
                                            "-fno-pic -ffreestanding " + c.m + " -c m.c -o m.o");
    ASSERT_EQ(b.status, 0) << b.err;
    const run_result l = run_shell(dir, bin + "vyn -m " + c.emulation + " -e _start m.o a.o b.o -o prog");
    expect_no_sanitizer_report(l);
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(run_shell(dir, "./prog").status, 22);
    // One copy of the inline function.
    const run_result z = run_shell(dir, bin + "zarn prog");
    std::vector<std::string> copies;
    for (const std::string &line : lines_of(z.out))
      if (contains(line, "?seven@@")) copies.push_back(line.substr(line.find(' ') + 1));
    EXPECT_EQ(copies, std::vector<std::string>{"T ?seven@@YAHXZ"}) << z.out;
  }
}

// A section that a PE/COFF object marks shared keeps its data through a
// conversion to ELF, where the same flag bit would ask for compression.
TEST(Conversions, SharedDataOfAPeObjectConvertedToElf) {
  const std::string wrapper = "python3 '" MORVANE_TEST_DATA "/pe_wrap_object.py'";
  ScratchDir dir;
  std::ofstream(dir.file("s.c")) << "int counter = 5;\nint bump(void) { return ++counter; }\n";
  std::ofstream(dir.file("m.c")) << program_exiting_with(
      "extern int counter;\nint bump(void);\n", "(bump(), bump() + counter)");
  // IMAGE_SCN_MEM_SHARED on .data.
  const run_result b = run_shell(
      dir,
      "(clang -O1 --target=x86_64-pc-windows-msvc -c s.c -o s.obj && " + wrapper +
          " s.obj s.o && python3 -c '\n"
          "import struct\n"
          "d = bytearray(open(\"s.o\", \"rb\").read())\n"
          "nsec, opt = struct.unpack_from(\"<2xH12xH\", d, 0x84)\n"
          "for i in range(nsec):\n"
          "    at = 0x84 + 20 + opt + 40 * i\n"
          "    if d[at:at + 8].rstrip(b\"\\0\") == b\".data\":\n"
          "        struct.pack_into(\"<I\", d, at + 36, struct.unpack_from(\"<I\", d, at + 36)[0] | 0x10000000)\n"
          "open(\"shared.o\", \"wb\").write(d)\n' && " +
          bin + "vask -h shared.o && clang -O1 -fno-pic -ffreestanding -c m.c -o m.o)");
  ASSERT_EQ(b.status, 0) << b.err;
  ASSERT_TRUE(contains(b.out, "SHARED")) << b.out;
  const run_result c = run_shell(dir, bin + "morx -O elf64-x86-64 -R .drectve -R .llvm_addrsig shared.o s.elf");
  expect_no_sanitizer_report(c);
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(run_shell(dir, bin + "vyn -m elf_x86_64 -e _start m.o s.elf -o prog && ./prog").status, 14);
}

// A common variable read and written by a PE/COFF object, from clang's
// Windows target or converted from ELF, and by the ELF program it is linked
// into: every reference lands on the variable.
const char *const common_user = R"(
int common_var;
int other_var = 7;
const char *text = "hello";
void set_common(void) { common_var = 2; }
int get_common(void) { return common_var + other_var + text[1]; }
)";
// Exits with get_common (2 + 7 + 'e') + 2 read here = 112.
const std::string common_caller = program_exiting_with(
    "extern int common_var;\nvoid set_common(void);\nint get_common(void);\n",
    "(set_common(), get_common() + common_var)");

TEST(Conversions, CommonSymbolsOfPeObjectsLinkedIntoAnElfProgram) {
  const std::string wrapper = "python3 '" MORVANE_TEST_DATA "/pe_wrap_object.py'";
  const std::string cc = "clang -O1 -fcommon -fno-pic -ffreestanding -fno-asynchronous-unwind-tables ";
  struct Case {
    const char *name;
    std::string make;  // makes obj from u.c
    const char *caller_flags;
    const char *emulation;
  };
  const Case cases[] = {
      {"pei-x86-64 from ELF", cc + "-c u.c -o u.o && " + bin + "morx -O pei-x86-64 -R .note.GNU-stack u.o obj",
       "", "elf_x86_64"},
      {"pei-i386 from ELF", cc + "-m32 -c u.c -o u.o && " + bin + "morx -O pei-i386 -R .note.GNU-stack u.o obj",
       "-m32", "elf_i386"},
      {"clang's x86-64 COFF", cc + "--target=x86_64-pc-windows-msvc -c u.c -o u.obj && " + wrapper + " u.obj obj",
       "", "elf_x86_64"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::ofstream(dir.file("u.c")) << common_user;
    std::ofstream(dir.file("m.c")) << common_caller;
    const run_result b = run_shell(dir, c.make + " && " + cc + c.caller_flags + " -c m.c -o m.o");
    ASSERT_EQ(b.status, 0) << b.err;
    const run_result l = run_shell(dir, bin + "vyn -m " + c.emulation + " -e _start m.o obj -o prog && ./prog");
    EXPECT_EQ(l.status, 112) << l.err;
  }
}

// Weak externals of clang's MinGW objects (a weak function and a weak
// variable, each with its default beside it) reach the strong definition
// when another input gives one, in either order, else their default: in a
// PE image (run as ELF), after a relocatable PE link, in an ELF link of the
// objects and in an ELF link of their ELF conversions.
TEST(Conversions, WeakExternalsReachTheStrongDefinitionElseTheDefault) {
  const std::string wrapper = "python3 '" MORVANE_TEST_DATA "/pe_wrap_object.py'";
  const char *const weak_source =
      "__attribute__((weak)) int wfun(void) { return 1; }\n"
      "__attribute__((weak)) int wvar = 10;\n"
      "int callw(void) { return wfun() + wvar; }\n";
  const char *const strong_source = "int wfun(void) { return 5; }\nint wvar = 20;\n";
  const std::string main_source = program_exiting_with("int callw(void);\n", "callw()");
  struct Machine {
    const char *triple;
    const char *emulation;
    const char *pe;
    const char *elf;
    const char *entry;
  };
  const Machine machines[] = {
      {"x86_64-w64-windows-gnu", "elf_x86_64", "pei-x86-64", "elf64-x86-64", "_start"},
      {"i686-w64-windows-gnu", "elf_i386", "pei-i386", "elf32-i386", "__start"},
  };
  struct Road {
    const char *name;
    const char *link;  // of OBJS into prog, with the words of the machine in capitals
  };
  const Road roads[] = {
      {"PE image", "BIN/vyn -m EMU --oformat PE -e ENTRY -o p.exe OBJS && BIN/morx -O ELF p.exe prog"},
      {"PE image of a relocatable PE link",
       "BIN/vyn -m EMU --oformat PE -r -o wr.o w.o && BIN/vyn -m EMU --oformat PE -e ENTRY -o p.exe "
       "$(echo OBJS | sed s/w.o/wr.o/) && BIN/morx -O ELF p.exe prog"},
      {"ELF link", "BIN/vyn -m EMU -e ENTRY -o prog OBJS"},
      {"ELF link of ELF conversions",
       "for o in OBJS; do BIN/morx -O ELF $o $o.elf || exit 1; done && BIN/vyn -m EMU -e ENTRY "
       "-o prog $(echo OBJS | sed 's/[.]o/.o.elf/g')"},
  };
  struct Objects {
    const char *objects;
    int status;
  };
  const Objects sets[] = {{"m.o w.o", 11}, {"m.o w.o s.o", 25}, {"m.o s.o w.o", 25}};
  const auto replace = [](std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
  };
  for (const Machine &m : machines) {
    ScratchDir dir;
    std::ofstream(dir.file("w.c")) << weak_source;
    std::ofstream(dir.file("s.c")) << strong_source;
    std::ofstream(dir.file("m.c")) << main_source;
    const std::string cc = std::string("clang -O1 -fno-asynchronous-unwind-tables --target=") + m.triple;
    const run_result b = run_shell(dir, "for f in w s m; do " + cc + " -c $f.c -o $f.obj && " + wrapper +
                                            " $f.obj $f.o || exit 1; done");
    ASSERT_EQ(b.status, 0) << b.err;
    for (const Road &road : roads) {
      // The ELF roads run one machine: what differs is the PE link.
      if (m.entry[1] == '_' && std::strncmp(road.name, "PE", 2) != 0) continue;
      for (const Objects &set : sets) {
        SCOPED_TRACE(std::string(m.triple) + ", " + road.name + ": " + set.objects);
        std::string command = replace(road.link, "OBJS", set.objects);
        command = replace(replace(replace(replace(command, "EMU", m.emulation), "ENTRY", m.entry),
                                  "PE", m.pe), "ELF", m.elf);
        command = replace(command, "BIN/", bin);
        const run_result r = run_shell(dir, "(rm -f prog && " + command + " && chmod +x prog && ./prog)");
        expect_no_sanitizer_report(r);
        EXPECT_EQ(r.status, set.status) << command << "\n" << r.err;
      }
    }
  }
}

// A relocatable PE link passes an object's linker directives on to the
// final link, still link information that the image leaves out, and leaves
// out the address-significance table, whose symbol indexes it would not
// renumber: the image of the relinked object has the directives' stack and
// heap and runs as the image of the object itself does.
TEST(Conversions, RelocatableLinksPassDirectivesOnAndDropAddressTables) {
  const std::string wrapper = "python3 '" MORVANE_TEST_DATA "/pe_wrap_object.py'";
  ScratchDir dir;
  std::ofstream(dir.file("d.c")) << program_exiting_with(
      "__asm__(\".section .drectve,\\\"yn\\\"\\n.ascii \\\" -stack 0x300000,0x2000 -heap 0x500000\\\"\\n"
      ".text\\n\");\nstatic int three(void) { return 3; }\nint (*volatile pick)(void) = three;\n",
      "pick()");
  const run_result b = run_shell(
      dir, "clang -O1 -faddrsig -fno-asynchronous-unwind-tables --target=x86_64-w64-windows-gnu -c d.c "
           "-o d.obj && " + wrapper + " d.obj d.o && " + bin +
           "vyn -m elf_x86_64 --oformat pei-x86-64 -r -o r.o d.o && " + bin + "vask -h d.o");
  ASSERT_EQ(b.status, 0) << b.err;
  ASSERT_TRUE(contains(b.out, " .llvm_addrsig ")) << b.out;
  const run_result h = run_shell(dir, reader + " headers r.o");
  ASSERT_EQ(h.status, 0) << h.err;
  std::map<std::string, unsigned long> flags;  // of r.o's sections
  for (const std::string &line : lines_of(h.out))
    if (line.compare(0, 8, "section ") == 0)
      flags[line.substr(8, line.find(' ', 8) - 8)] =
          std::stoul(line.substr(line.rfind(' ') + 1), nullptr, 16);
  EXPECT_EQ(flags.count(".llvm_addrsig"), 0u) << b.out;
  ASSERT_EQ(flags.count(".drectve"), 1u) << b.out;
  EXPECT_EQ(flags[".drectve"] & 0xfffff, 0xa00u);  // link information, link remove
  for (const char *const object : {"d.o", "r.o"}) {
    SCOPED_TRACE(object);
    const run_result l = run_shell(dir, "(" + bin + "vyn -m elf_x86_64 --oformat pei-x86-64 -e _start -o p.exe " +
                                            object + " && " + reader + " headers p.exe && " + bin +
                                            "morx -O elf64-x86-64 p.exe prog && chmod +x prog && ./prog)");
    EXPECT_EQ(l.status, 3) << l.err;
    for (const char *const header : {"stack_reserve 0x300000", "stack_commit 0x2000", "heap_reserve 0x500000"})
      EXPECT_TRUE(contains(l.out, std::string("\n") + header + "\n")) << header << "\n" << l.out;
    EXPECT_FALSE(contains(l.out, "section .drectve")) << l.out;
    EXPECT_FALSE(contains(l.out, "section .llvm_addrsig")) << l.out;
  }
}

// Two C++ units of each Windows style that share an inline function with a
// static local, converted to ELF objects: each COMDAT becomes a group named
// by its symbol, so that the ELF link keeps one copy, and the program exits
// as the link of the COFF objects themselves does.
TEST(Conversions, ComdatsConvertedToElfAreGroups) {
  const std::string wrapper = "python3 '" MORVANE_TEST_DATA "/pe_wrap_object.py'";
  const char *const header = "inline int twice(int v) { static int calls; ++calls; return v * 2 + calls; }\n";
  const char *const first = "#include \"g.h\"\nint g1(void) { return twice(3); }\n";
  const char *const second =
      "#include \"g.h\"\nint g1(void);\nextern \"C\" void mainCRTStartup(void) {\n"
      "  long r = g1() + twice(6);\n  __asm__ volatile(\"syscall\" :: \"a\"(60L), \"D\"(r));\n"
      "  for (;;) {}\n}\n";
  for (const char *const triple :
       {"x86_64-pc-windows-msvc", "x86_64-w64-windows-gnu", "x86_64-pc-windows-itanium"}) {
    SCOPED_TRACE(triple);
    ScratchDir dir;
    std::ofstream(dir.file("g.h")) << header;
    std::ofstream(dir.file("g1.cc")) << first;
    std::ofstream(dir.file("g2.cc")) << second;
    std::string build = "(";
    for (const char *const unit : {"g1", "g2"})
      build += std::string("clang++ --target=") + triple +
               " -O0 -fno-asynchronous-unwind-tables -fno-exceptions -c " + unit + ".cc -o " + unit +
               ".obj && " + wrapper + " " + unit + ".obj " + unit + ".o && " + bin +
               "morx -O elf64-x86-64 " + unit + ".o e" + unit + ".o && ";
    const run_result b = run_shell(dir, build + bin + "vyn -m elf_x86_64 -e mainCRTStartup -o direct g1.o g2.o && ./direct)");
    ASSERT_EQ(b.status, 21) << b.err;
    const run_result e =
        run_shell(dir, "(" + bin + "vyn -m elf_x86_64 -e mainCRTStartup -o prog eg1.o eg2.o && ./prog)");
    expect_no_sanitizer_report(e);
    EXPECT_EQ(e.status, 21) << e.err;
    EXPECT_EQ(e.err, "");
    const run_result h = run_shell(dir, bin + "vask -h eg1.o");
    EXPECT_TRUE(contains(h.out, "GROUP, LINK_ONCE_DISCARD")) << h.out;
  }
}

// A shared library made of converted objects alone has its dynamic
// sections and exports what they define: a program linked against it runs.
TEST(Conversions, SharedLibrariesOfConvertedObjectsAlone) {
  struct Case {
    const char *format;
    const char *m;
    const char *emulation;
    const char *drop;  // sections the format cannot hold
  };
  const Case cases[] = {{"pei-x86-64", "-m64", "elf_x86_64", ""},
                        {"pei-i386", "-m32", "elf_i386", ""},
                        {"a.out-i386-linux", "-m32", "elf_i386", " -R .eh_frame"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    ScratchDir dir;
    std::ofstream(dir.file("lib.c")) << "int getv(void) { return 42; }\n";
    std::ofstream(dir.file("main.c")) << "int getv(void);\nint main(void) { return getv(); }\n";
    const std::string m = c.m;
    const run_result r = run_shell(
        dir, "(clang " + m + " -O1 -fPIE -c lib.c -o lib.o && " + bin + "morx -O " + c.format +
                 " -R .note.GNU-stack -R .comment -R .llvm_addrsig" + c.drop + " lib.o lib.conv && " +
                 bin + "vyn -m " + c.emulation + " -shared -o libalone.so lib.conv && clang " + m +
                 " -O1 -c main.c -o main.o && clang " + m + " --ld-path=" + bin +
                 "vyn main.o -L. -lalone -Wl,-rpath,. -o prog && ./prog)");
    expect_no_sanitizer_report(r);
    EXPECT_EQ(r.status, 42) << r.err;
  }
}

// A COFF debugging section marked shared, a flag an ELF output has no
// place for, links into an ELF program as any debugging section does.
TEST(Conversions, SharedDebuggingSectionsLinkIntoElfPrograms) {
  const std::string wrapper = "python3 '" MORVANE_TEST_DATA "/pe_wrap_object.py'";
  for (const char *const flags : {"ds", "drs", "dys", "nds"}) {
    SCOPED_TRACE(flags);
    ScratchDir dir;
    std::ofstream(dir.file("sh.s")) << ".text\n.globl mainCRTStartup\nmainCRTStartup:\n"
                                       "mov $60, %eax\nmov $4, %edi\nsyscall\n"
                                       ".section .debug_note,\"" << flags << "\"\n.ascii \"hello debug\"\n"
                                       ".section .stabstr,\"" << flags << "\"\n.asciz \"\"\n.asciz \"x\"\n";
    const run_result r = run_shell(
        dir, "(clang --target=x86_64-w64-windows-gnu -c sh.s -o sh.obj && " + wrapper +
                 " sh.obj sh.o && " + bin + "vyn -m elf_x86_64 -e mainCRTStartup -o prog sh.o && ./prog)");
    expect_no_sanitizer_report(r);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(r.err, "");
    const run_result h = run_shell(dir, bin + "vask -h prog");
    EXPECT_TRUE(contains(h.out, " .debug_note ")) << h.out;
  }
}

// A weak external whose default index lies past the symbols, names an
// auxiliary record or names itself cannot be linked: a message with the
// file and the name, status 1, no output, under every output format.
TEST(DamagedInputs, WeakExternalDefaultsThatAreNoSymbols) {
  const std::string wrapper = "python3 '" MORVANE_TEST_DATA "/pe_wrap_object.py'";
  ScratchDir dir;
  std::ofstream(dir.file("mw.c"))
      << "__attribute__((weak)) int wfn(void) { return 3; }\n"
         "void mainCRTStartup(void) { long r = wfn(); "
         "__asm__ volatile(\"syscall\" :: \"a\"(60L), \"D\"(r)); for (;;) {} }\n";
  // Sets the default index of every weak external (class 105) of a wrapped
  // object; "self" names the record itself.
  std::ofstream(dir.file("patch.py")) << R"(import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
base = struct.unpack_from("<I", d, 0x3C)[0] + 4
ptr, count = struct.unpack_from("<II", d, base + 8)
i = 0
while i < count:
    at = ptr + 18 * i
    if d[at + 16] == 105 and d[at + 17]:
        struct.pack_into("<I", d, at + 18, i if sys.argv[3] == "self" else int(sys.argv[3], 0))
    i += 1 + d[at + 17]
open(sys.argv[2], "wb").write(d)
)";
  const run_result b = run_shell(dir, "(clang --target=x86_64-w64-windows-gnu -O1 "
                                      "-fno-asynchronous-unwind-tables -c mw.c -o mw.obj && " +
                                          wrapper + " mw.obj mw.o && " + bin +
                                          "vyn -m elf_x86_64 -e mainCRTStartup -o prog mw.o && ./prog)");
  ASSERT_EQ(b.status, 3) << b.err;
  // The links, and a conversion to ELF, which has no weak externals.
  const char *const commands[] = {"vyn -m elf_x86_64 -e mainCRTStartup -o out bad.o",
                                  "vyn -m elf_x86_64 --oformat pei-x86-64 -e mainCRTStartup -o out bad.o",
                                  "morx -O elf64-x86-64 -R .pdata -R .xdata bad.o out"};
  const run_result converted =
      run_shell(dir, bin + "morx -O elf64-x86-64 -R .pdata -R .xdata mw.o good.o");
  ASSERT_EQ(converted.status, 0) << converted.err;
  for (const char *const index : {"5000", "0xffffffff", "self", "1"}) {
    for (const char *const command : commands) {
      SCOPED_TRACE(std::string(index) + " " + command);
      const run_result r = run_shell(dir, "(rm -f out && python3 patch.py mw.o bad.o " +
                                              std::string(index) + " && " + bin + command + ")");
      expect_no_sanitizer_report(r);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(contains(r.err, "bad.o: weak external `wfn' names symbol index ")) << r.err;
      EXPECT_TRUE(contains(r.err, ", which is not a symbol")) << r.err;
      EXPECT_FALSE(exists(dir.file("out")));
    }
  }
}

// Damaged objects: a clear message and status 1, no output, no crash.
TEST(DamagedInputs, ReportedWithoutCrashing) {
  struct Case {
    const char *file;
    const char *limit;    // run under it
    const char *command;  // %s is the input
    const char *message;
  };
  const Case cases[] = {
      // The output's close fails after the object was freed: its section
      // headers, written at the close, lie past the limit on the file size.
      {"morx-uaf-close.o", "ulimit -f 32; trap '' XFSZ; ", "morx %s out.o", "out.o: "},
      // Relocations whose symbol table could not be read.
      {"vask-pe-segv-1.o", "", "vask -x -p -d %s",
       "relocations name symbols, but there is no symbol table"},
      {"vask-pe-segv-2.o", "", "vask -x -p -d %s",
       "relocations name symbols, but there is no symbol table"},
      // A file alignment of 0x7fffffff once made a copy of 851 bytes 8 GiB long.
      {"pei-i386-file-alignment.exe", "", "morx %s out.o",
       "out.o: page size is too large (0x7fffffff)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    char command[256];
    std::snprintf(command, sizeof command, c.command, ("'" + damaged + c.file + "'").c_str());
    const run_result r = run_shell(dir, c.limit + bin + command);
    expect_no_sanitizer_report(r);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(exists(dir.file("out.o")));
  }
}

// A relocation whose type its own format does not know stops a copy or a
// conversion to any format with a message naming the section, and leaves
// no output: made from a clean object with its first relocation's type
// changed (to 93 in ELF; to all flags set in a.out's record).
TEST(DamagedInputs, RelocationsOfAnUnknownTypeAreRefusedInEveryFormat) {
  ScratchDir dir;
  std::ofstream(dir.file("e.c")) << "extern int v;\nint f(void) { return v; }\n";
  const run_result b = run_shell(
      dir,
      "clang -m32 -O1 -fno-pic -fno-asynchronous-unwind-tables -fno-ident -fno-addrsig -c e.c -o e.o && " +
          bin + "morx -O a.out-i386-linux -R .note.GNU-stack e.o e.aout && python3 -c '\n"
          "import struct\n"
          "d = bytearray(open(\"e.o\", \"rb\").read())\n"
          "shoff, = struct.unpack_from(\"<I\", d, 0x20)\n"
          "for i in range(struct.unpack_from(\"<H\", d, 0x30)[0]):\n"
          "    typ, off = struct.unpack_from(\"<I8xI\", d, shoff + 40 * i + 4)\n"
          "    if typ == 9:\n"
          "        d[off + 4] = 93\n"
          "        break\n"
          "open(\"elf-bad.o\", \"wb\").write(d)\n"
          "a = bytearray(open(\"e.aout\", \"rb\").read())\n"
          "text, data = struct.unpack_from(\"<II\", a, 4)\n"
          "a[32 + text + data + 7] = 0xff\n"
          "open(\"aout-bad.o\", \"wb\").write(a)\n'");
  ASSERT_EQ(b.status, 0) << b.err;
  const std::string message = ": section .text: relocation at 0x1 has an unknown type";
  struct Case {
    const char *input;
    const char *options;
  };
  const Case cases[] = {
      {"elf-bad.o", "-O elf32-i386"},   {"elf-bad.o", "-O pei-i386"},
      {"elf-bad.o", "-O pei-x86-64"},   {"elf-bad.o", "-O a.out-i386-linux"},
      {"aout-bad.o", ""},               {"aout-bad.o", "-O elf32-i386"},
      {"aout-bad.o", "-O pei-i386"},
  };
  for (const Case &c : cases) {
    for (const char *program : {"morx", "rovaz"}) {
      SCOPED_TRACE(std::string(program) + " " + c.options + " " + c.input);
      const std::string command = std::string(program) == "morx"
                                      ? std::string("morx ") + c.options + " " + c.input + " out.o"
                                      : std::string("rovaz ") + c.options + " -g -o out.o " + c.input;
      const run_result r = run_shell(dir, "rm -f out.o && " + bin + command);
      expect_no_sanitizer_report(r);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(contains(r.err, c.input + message)) << r.err;
      EXPECT_FALSE(contains(r.err, "assertion")) << r.err;
      EXPECT_FALSE(exists(dir.file("out.o")));
    }
  }
}

// A symbol whose name offset points into the string table's size word: the
// listings show it as corrupt, the links refuse the object naming it, and
// no consistency report of the library comes with either.
TEST(DamagedInputs, SymbolNameInTheStringTableSizeWord) {
  ScratchDir dir;
  std::ofstream(dir.file("n.c")) << "int a_rather_long_function_name(void) { return 1; }\n";
  const std::string wrapper = "python3 '" MORVANE_TEST_DATA "/pe_wrap_object.py'";
  const run_result b = run_shell(
      dir,
      "clang --target=x86_64-pc-windows-msvc -O1 -c n.c -o n.obj && " + wrapper +
          " n.obj n.o && python3 -c '\n"
          "import struct\n"
          "d = bytearray(open(\"n.o\", \"rb\").read())\n"
          "nsec, symptr, nsyms = struct.unpack_from(\"<2xH4xII\", d, 0x84)\n"
          "strings = symptr + 18 * nsyms\n"
          "i = 0\n"
          "while i < nsyms:\n"
          "    at = symptr + 18 * i\n"
          "    zeroes, off = struct.unpack_from(\"<II\", d, at)\n"
          "    if zeroes == 0 and d[strings + off:].startswith(b\"a_rather\"):\n"
          "        struct.pack_into(\"<I\", d, at + 4, 2)\n"
          "    i += 1 + d[at + 17]\n"
          "open(\"bad.o\", \"wb\").write(d)\n'");
  ASSERT_EQ(b.status, 0) << b.err;
  const std::string message = "bad.o: symbol name offset 0x2 lies outside the string table";
  struct Case {
    const char *command;
    int status;
    const char *said;  // on standard output or error
  };
  const Case cases[] = {
      {"zarn bad.o", 0, "T <corrupt>"},
      {"vask -t bad.o", 0, "<corrupt>"},
      {"vyn -m elf_x86_64 --oformat pei-x86-64 -e 0 -o out bad.o", 1, message.c_str()},
      {"vyn -m elf_x86_64 --oformat pei-x86-64 -r -o out bad.o", 1, message.c_str()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    const run_result r = run_shell(dir, bin + c.command);
    expect_no_sanitizer_report(r);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(contains(r.out + r.err, c.said)) << r.out << r.err;
    EXPECT_FALSE(contains(r.err, "assertion")) << r.err;
    EXPECT_FALSE(exists(dir.file("out")));
  }
}

}  // namespace
