// Dynamic links end to end on x86-64: programs and libraries linked by vyn
// on the exact line that the compiler driver gives its linker, run under the
// host's loader; what the loader cannot show (PLT bytes, jump-slot indexes,
// initial .got.plt values, .dynamic contents) read back from the files; the
// messages about relocations in read-only sections, and the refusal of a
// copy relocation that does not fit.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vyndyn_util.h"

namespace {

using namespace vyndyn;

// ---------------------------------------------------------------------------
// A static program with indirect functions of its own and of the C library:
// the PLT entries live in .iplt (within .plt), without a PLT0, each slot of
// .igot.plt (within .got.plt) starting at its entry's push, and one
// R_X86_64_IRELATIVE per entry carrying the resolver's address.

constexpr char static_ifunc_source[] = R"(#include <stdio.h>
#include <string.h>
static int impl_one(void) { return 1; }
static int impl_two(void) { return 2; }
int (*resolve_chosen(void))(void) { return strlen("xy") == 2 ? impl_two : impl_one; }
int chosen(void) __attribute__((ifunc("resolve_chosen")));
int main(void) {
  char buf[32];
  memset(buf, 'a', sizeof buf);
  buf[31] = 0;
  printf("%d %zu\n", chosen(), strlen(buf));
  return 0;
}
)";

TEST(VynDynamicTables, StaticIndirectFunctionEntries) {
  ScratchDir dir;
  write_file(dir, "ifunc.c", static_ifunc_source);
  ASSERT_EQ(compile(dir, "ifunc.c", "-O1", "ifunc.o").status, 0);
  const run_result linked = link_with_vyn(dir, "clang", "-static ifunc.o -o prog");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const run_result ran = run_shell(dir, "timeout 20 ./prog");
  EXPECT_EQ(ran.out, "2 31\n");

  const elf_image img = read_image(dir, "prog");
  ASSERT_TRUE(img.ok);
  const elf_section *const plt = img.section(".plt");
  const elf_section *const gotplt = img.section(".got.plt");
  ASSERT_NE(plt, nullptr);
  ASSERT_NE(gotplt, nullptr);
  ASSERT_EQ(plt->size % 16, 0u);
  std::vector<dyn_rela> irel;
  for (const char *name : {".rela.plt", ".rela.iplt", ".rela.dyn"})
    for (const dyn_rela &r : relocations(img, name)) irel.push_back(r);
  ASSERT_EQ(irel.size(), plt->size / 16) << "one relocation per entry, no PLT0";
  const elf_sym *const resolver = img.symbol("resolve_chosen");
  ASSERT_NE(resolver, nullptr);
  bool resolver_seen = false;
  for (const dyn_rela &r : irel) {
    EXPECT_EQ(r.type, 37u) << "R_X86_64_IRELATIVE";
    EXPECT_EQ(r.sym, 0u);
    ASSERT_GE(r.offset, gotplt->addr);
    ASSERT_LT(r.offset, gotplt->addr + gotplt->size);
    if (static_cast<uint64_t>(r.addend) == resolver->value) resolver_seen = true;
    // The slot's initial value is the push of the entry that jumps through it.
    const uint64_t initial = elf_get<uint64_t>(img.bytes, gotplt->offset + r.offset - gotplt->addr);
    ASSERT_GE(initial, plt->addr + 6);
    const uint64_t entry = initial - 6;
    ASSERT_EQ((entry - plt->addr) % 16, 0u);
    ASSERT_LT(entry, plt->addr + plt->size);
    const std::string bytes = img.bytes.substr(plt->offset + (entry - plt->addr), 16);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xff\x25", 2));
    const int32_t disp = elf_get<int32_t>(bytes, 2);
    EXPECT_EQ(entry + 6 + static_cast<int64_t>(disp), r.offset) << "jmp *slot(%rip)";
    EXPECT_EQ(bytes.substr(6), std::string("\x68\0\0\0\0\xe9\0\0\0\0", 10))
        << "no index and no branch to a PLT0";
  }
  EXPECT_TRUE(resolver_seen) << "the program's own resolver is among the addends";
  // Without .dynamic the slot that would hold its address holds 0.
  ASSERT_EQ(img.section(".dynamic"), nullptr);
  EXPECT_EQ(elf_get<uint64_t>(img.bytes, gotplt->offset), 0u);
}

// ---------------------------------------------------------------------------
// Copies of a library's data that cannot fit in the program's .dynbss: a
// symbol size near the end of the address space (the library's .dynsym
// altered) makes the next copy's place wrap; the link names the symbol and
// fails without an output.

constexpr char big_lib_source[] = R"(long big[4] = {1, 2, 3, 4};
long other[2] = {5, 6};
)";

constexpr char big_user_source[] = R"(extern long big[], other[];
int main(void) { return (int)(big[0] + other[1]); }
)";

TEST(VynCopyRelocation, DynbssOverflowFails) {
  ScratchDir dir;
  write_file(dir, "big.c", big_lib_source);
  write_file(dir, "user.c", big_user_source);
  ASSERT_EQ(run_shell(dir, "clang -fuse-ld=lld -fPIC -shared -o libbig.so big.c").status, 0);
  ASSERT_EQ(compile(dir, "user.c", "-O1 -fno-pic", "user.o").status, 0);
  // The program links and runs as it is.
  const run_result fine =
      link_with_vyn(dir, "clang", "-no-pie user.o -L. -lbig -Wl,-rpath," + dir.path() + " -o ok");
  ASSERT_EQ(fine.status, 0) << fine.err;
  EXPECT_EQ(run_shell(dir, "timeout 20 ./ok").status, 7);

  std::string bytes = read_file(dir.file("libbig.so"));
  const elf_image img = read_elf(bytes);
  ASSERT_TRUE(img.ok);
  const std::vector<std::string> names = dynamic_symbol_names(img);
  const elf_section *const dynsym = img.section(".dynsym");
  ASSERT_NE(dynsym, nullptr);
  bool patched = false;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == "big") {
      const uint64_t huge = 0xfffffffffffffff0u;
      bytes.replace(dynsym->offset + 24 * i + 16, 8, reinterpret_cast<const char *>(&huge), 8);
      patched = true;
    }
  ASSERT_TRUE(patched);
  write_file(dir, "libbig.so", bytes);
  const run_result r =
      link_with_vyn(dir, "clang", "-no-pie user.o -L. -lbig -o prog");
  EXPECT_EQ(r.status, 1001) << r.err;
  EXPECT_TRUE(contains(r.err, "' does not fit in .dynbss")) << r.err;
  EXPECT_TRUE(contains(r.err, "libbig.so: copy relocation against `")) << r.err;
  EXPECT_FALSE(contains(r.err, "Sanitizer")) << r.err;
  EXPECT_FALSE(exists(dir.file("prog")));
}

// ---------------------------------------------------------------------------
// Relocations that a shared library would have to apply to read-only
// memory: position-dependent objects compiled with absolute addresses.

struct textrel_case {
  const char *name;
  const char *source;
  const char *link_flags;
  const char *expected;    // in the diagnostics; empty: nothing of the kind
  bool fails;
  bool i386 = false;       // compiled with -m32 and linked as elf_i386
};

constexpr char symbol_table_source[] = R"(extern int shared_data;
int *const data_table[] = {&shared_data};
)";

// Among many exported symbols that need no dynamic relocation, two whose
// addresses lie in read-only data: the first the table's walk meets is the
// one named, once.
constexpr char two_symbols_source[] = R"(extern int shared_a, shared_b;
int f0(void) { return 0; } int f1(void) { return 1; } int f2(void) { return 2; }
int f3(void) { return 3; } int f4(void) { return 4; } int f5(void) { return 5; }
int v0 = 1, v1 = 2, v2 = 3, v3 = 4, v4 = 5, v5 = 6, v6 = 7, v7 = 8;
int *const data_table[] = {&shared_a, &shared_b};
)";

constexpr char local_table_source[] = R"(static int local_data = 3;
int *const local_table[] = {&local_data};
)";

constexpr char ifunc_table_source[] = R"(static int impl(void) { return 1; }
static int (*resolve(void))(void) { return impl; }
int chosen(void) __attribute__((ifunc("resolve")));
int (*const fn_table[])(void) = {chosen};
)";

const textrel_case textrel_cases[] = {
    {"a symbol's address in read-only data, warned", symbol_table_source,
     "--warn-shared-textrel",
     "tbl.o: warning: relocation against `shared_data' in readonly section `.rodata'\n", false},
    {"the same under -z text", symbol_table_source, "-z text",
     "tbl.o: warning: relocation against `shared_data' in readonly section `.rodata'\n", false},
    {"a local address in read-only data, warned", local_table_source, "--warn-shared-textrel",
     "tbl.o: warning: relocation in readonly section `.rodata'\n", false},
    {"no warning unless asked", symbol_table_source, "", "", false},
    {"two symbols' addresses in read-only data, one warning", two_symbols_source,
     "--warn-shared-textrel", "tbl.o: warning: relocation against `shared_", false},
    {"a symbol's address in read-only data, i386", symbol_table_source, "--warn-shared-textrel",
     "tbl.o: warning: relocation against `shared_data' in readonly section `.rodata'\n", false,
     true},
    {"no warning unless asked, i386", symbol_table_source, "", "", false, true},
    {"an indirect function's address in read-only data", ifunc_table_source, "",
     "read-only segment has dynamic IFUNC relocations; recompile with -fPIC\n", true},
};

void PrintTo(const textrel_case &c, std::ostream *os) { *os << c.name; }

class VynTextRelocation : public ::testing::TestWithParam<textrel_case> {};

TEST_P(VynTextRelocation, Reported) {
  const textrel_case &c = GetParam();
  ScratchDir dir;
  write_file(dir, "tbl.c", c.source);
  const std::string cflags = c.i386 ? "-m32" : "-mcmodel=large";
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -fno-pic " + cflags + " -o tbl.o tbl.c").status, 0);
  const run_result r =
      run_shell(dir, "timeout 60 " + vyn_program + (c.i386 ? " -m elf_i386" : " -m elf_x86_64") +
                         " -shared " + c.link_flags + " -o lib.so tbl.o");
  EXPECT_FALSE(contains(r.err, "runtime error")) << r.err;
  EXPECT_FALSE(contains(r.err, "Sanitizer")) << r.err;
  if (*c.expected != '\0') {
    EXPECT_TRUE(contains(r.err, vyn_program + ": " + c.expected)) << r.err;
    // One symbol is named however many have such relocations.
    std::size_t named = 0;
    for (std::size_t at = r.err.find("relocation against `"); at != std::string::npos;
         at = r.err.find("relocation against `", at + 1))
      ++named;
    EXPECT_EQ(named, std::string(c.expected).find("relocation against `") != std::string::npos
                         ? 1u
                         : 0u)
        << r.err;
  } else {
    EXPECT_FALSE(contains(r.err, "readonly section")) << r.err;
  }
  if (c.fails) {
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(exists(dir.file("lib.so"))) << "a failed link leaves no output";
  } else if (!c.i386 && r.status == 0) {
    // Warned or not, the library tells the loader it writes to its text
    // (-z text makes the relocation an error instead).
    const elf_image img = read_image(dir, "lib.so");
    ASSERT_TRUE(img.ok);
    EXPECT_NE(find_dynamic(dynamic_entries(img), 22), nullptr) << "DT_TEXTREL";
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, VynTextRelocation, ::testing::ValuesIn(textrel_cases),
                         [](const ::testing::TestParamInfo<textrel_case> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// ---------------------------------------------------------------------------
// Code compiled without PIC reads a variable through a pc-relative field: a
// shared library may do so only for what binds inside it; a program may for
// its own variables and, through a copy relocation, for a library's.

struct pcrel_case {
  const char *name;
  const char *source;
  const char *expected;  // the refusal; empty: the library links
};

const pcrel_case pcrel_cases[] = {
    {"a default variable of its own", "int counter = 1;\nint get(void) { return counter; }\n",
     "pc.o: relocation R_X86_64_PC32 against symbol `counter' can not be used when making a "
     "shared object; recompile with -fPIC\n"},
    {"a hidden variable",
     "__attribute__((visibility(\"hidden\"))) int counter = 1;\n"
     "int get(void) { return counter; }\n",
     ""},
    {"a protected variable",
     "__attribute__((visibility(\"protected\"))) int counter = 1;\n"
     "int get(void) { return counter; }\n",
     "pc.o: relocation R_X86_64_PC32 against protected symbol `counter' can not be used when "
     "making a shared object\n"},
    {"an undefined variable", "extern int counter;\nint get(void) { return counter; }\n",
     "pc.o: relocation R_X86_64_PC32 against undefined symbol `counter' can not be used when "
     "making a shared object; recompile with -fPIC\n"},
};

// Links the case's source, compiled without PIC, as a shared library: with
// no expected refusal it links and needs no dynamic relocation, else it is
// refused with that message and leaves no output.
void expect_shared_link(const pcrel_case &c) {
  ScratchDir dir;
  write_file(dir, "pc.c", c.source);
  ASSERT_EQ(compile(dir, "pc.c", "-O1 -fno-pic", "pc.o").status, 0);
  const run_result r =
      run_shell(dir, "timeout 60 " + vyn_program + " -m elf_x86_64 -shared -o lib.so pc.o");
  EXPECT_FALSE(contains(r.err, "Sanitizer")) << r.err;
  if (*c.expected == '\0') {
    EXPECT_EQ(r.status, 0) << r.err;
    const elf_image img = read_image(dir, "lib.so");
    ASSERT_TRUE(img.ok);
    // The read needs no dynamic relocation: the field holds the distance.
    EXPECT_TRUE(relocations(img, ".rela.dyn").empty());
  } else {
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, vyn_program + ": " + c.expected)) << r.err;
    EXPECT_FALSE(exists(dir.file("lib.so"))) << "a failed link leaves no output";
  }
}

TEST(VynPcRelativeData, SharedLibraryTakesOnlyWhatBindsInside) {
  for (const pcrel_case &c : pcrel_cases) {
    SCOPED_TRACE(c.name);
    expect_shared_link(c);
  }
}

// An address in an absolute 32-bit field cannot go into a shared library;
// the refusal names the global, or for a local the section its symbol
// stands for.
const pcrel_case absolute_cases[] = {
    {"a default variable of its own", "int counter = 1;\nint *get(void) { return &counter; }\n",
     "pc.o: relocation R_X86_64_32 against symbol `counter' can not be used when making a "
     "shared object; recompile with -fPIC\n"},
    {"a static variable", "static int counter = 1;\nint *get(void) { return &counter; }\n",
     "pc.o: relocation R_X86_64_32 against `.data' can not be used when making a shared "
     "object; recompile with -fPIC\n"},
    {"a static constant",
     "static const char text[] = \"abc\";\nconst char *get(void) { return text; }\n",
     "pc.o: relocation R_X86_64_32 against `.rodata' can not be used when making a shared "
     "object; recompile with -fPIC\n"},
};

TEST(VynAbsoluteData, SharedLibraryRefusesTheFieldNamingItsSymbol) {
  for (const pcrel_case &c : absolute_cases) {
    SCOPED_TRACE(c.name);
    expect_shared_link(c);
  }
}

TEST(VynPcRelativeData, ProgramReadsItsOwnAndALibrarysVariable) {
  ScratchDir dir;
  write_file(dir, "lib.c", "int shared_counter = 40;\n");
  write_file(dir, "prog.c",
             "extern int shared_counter;\nint own = 2;\n"
             "int main(void) { return shared_counter + own == 42 ? 0 : 1; }\n");
  ASSERT_EQ(compile(dir, "lib.c", "-O1 -fPIC", "lib.o").status, 0);
  ASSERT_EQ(compile(dir, "prog.c", "-O1 -fno-pic", "prog.o").status, 0);
  const run_result lib = link_with_vyn(dir, "clang", "-shared lib.o -o libsc.so");
  ASSERT_EQ(lib.status, 0) << lib.err;
  const run_result linked = link_with_vyn(
      dir, "clang", "-pie prog.o -L. -lsc -Wl,-rpath," + dir.path() + " -o prog");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(run_shell(dir, "timeout 20 ./prog").status, 0);
  const elf_image img = read_image(dir, "prog");
  ASSERT_TRUE(img.ok);
  bool copied = false;
  for (const dyn_rela &r : relocations(img, ".rela.dyn")) copied = copied || r.type == 5;
  EXPECT_TRUE(copied) << "R_X86_64_COPY for the library's variable";
}

// ---------------------------------------------------------------------------
// Symbols that cannot go into the dynamic table as they are: a program's
// hidden definition that a library it links with refers to, and a library's
// reference to a versioned name that no version section gives a place. The
// message names the output as it was asked for, not the temporary it is
// written to, and nothing is left behind.

struct dynamic_message_case {
  const char *name;
  const char *source;
  const char *compile_flags;
  const char *link;      // vyn's arguments after the emulation
  const char *expected;  // after "vyn: "
};

constexpr char hidden_definition_source[] = R"(__attribute__((visibility("hidden"))) int foo(void) { return 3; }
int call_foo(void);
int main(void) { return call_foo() - 3; }
)";

constexpr char versioned_reference_source[] = R"(int bar(void);
__asm__(".symver bar,bar@VMISSING");
int use(void) { return bar(); }
)";

// The versioned reference among plain names, each of them made dynamic too.
constexpr char versioned_among_plain_source[] = R"(int bar(void);
int plain_before(void) { return 1; }
__asm__(".symver bar,bar@VMISSING");
int plain_after(void) { return 2; }
int use(void) { return bar() + plain_before() + plain_after(); }
)";

const dynamic_message_case dynamic_message_cases[] = {
    {"a hidden definition referenced by a library", hidden_definition_source, "-fPIE",
     "-pie -e main -o prog main.o ./libcall.so",
     "prog: hidden symbol `foo' in main.o is referenced by DSO\n"},
    {"a versioned reference without version sections", versioned_reference_source, "-fPIC",
     "-shared -o prog main.o", "prog: No symbol version section for versioned symbol `bar@VMISSING'\n"},
    {"a versioned reference among plain names", versioned_among_plain_source, "-fPIC",
     "-shared -o prog main.o", "prog: No symbol version section for versioned symbol `bar@VMISSING'\n"},
};

void PrintTo(const dynamic_message_case &c, std::ostream *os) { *os << c.name; }

class VynDynamicSymbolMessage : public ::testing::TestWithParam<dynamic_message_case> {};

TEST_P(VynDynamicSymbolMessage, NamesTheOutputAndFails) {
  const dynamic_message_case &c = GetParam();
  ScratchDir dir;
  write_file(dir, "call.c", "int foo(void);\nint call_foo(void) { return foo(); }\n");
  write_file(dir, "main.c", c.source);
  ASSERT_EQ(compile(dir, "call.c", "-O1 -fPIC", "call.o").status, 0);
  ASSERT_EQ(compile(dir, "main.c", std::string("-O1 ") + c.compile_flags, "main.o").status, 0);
  const std::string vyn = "timeout 60 " + vyn_program + " -m elf_x86_64 ";
  ASSERT_EQ(run_shell(dir, vyn + "-shared -o libcall.so call.o").status, 0);
  const run_result r = run_shell(dir, vyn + c.link);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, vyn_program + ": " + c.expected)) << r.err;
  EXPECT_FALSE(contains(r.err, ".vyn-")) << r.err;
  EXPECT_FALSE(exists(dir.file("prog")));
  EXPECT_EQ(run_shell(dir, "ls -A | grep -c vyn-").out, "0\n") << "no temporary left";
}

INSTANTIATE_TEST_SUITE_P(Messages, VynDynamicSymbolMessage,
                         ::testing::ValuesIn(dynamic_message_cases),
                         [](const ::testing::TestParamInfo<dynamic_message_case> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// ---------------------------------------------------------------------------
// What a position-dependent program does with a library's data and
// functions: data used through absolute addresses is copied into the
// program (R_X86_64_COPY), or with -z nocopyreloc keeps its relocation in
// the code, which makes a text relocation; a function only called has the
// value 0 in the program's dynamic table, while one whose address the code
// takes is defined at its PLT entry, so that every address of it is one.

constexpr char copied_lib_source[] = R"(int ldata = 5;
int called(void) { return 1; }
int taken(void) { return 2; }
)";

constexpr char copied_user_source[] = R"(#include <dlfcn.h>
#include <stdio.h>
int get_ldata(void);
int called(void);
int taken(void);
int (*taken_address(void))(void) { return taken; }
int main(void) {
  printf("%d %d\n", get_ldata() + called() + taken_address()(),
         (void *)taken_address() == dlsym(RTLD_DEFAULT, "taken"));
  return 0;
}
)";

struct dynsym_entry {
  uint64_t value = 0;
  uint16_t shndx = 0;
};

dynsym_entry dynamic_symbol(const elf_image &img, uint32_t index) {
  const elf_section *const s = img.section(".dynsym");
  const uint64_t at = s->offset + 24 * uint64_t{index};
  return {elf_get<uint64_t>(img.bytes, at + 8), elf_get<uint16_t>(img.bytes, at + 6)};
}

TEST(VynDynamicTables, LibraryDataAndFunctionsInAPositionDependentProgram) {
  ScratchDir dir;
  write_file(dir, "lib.c", copied_lib_source);
  write_file(dir, "user.c", copied_user_source);
  ASSERT_EQ(compile(dir, "lib.c", "-O1 -fPIC", "lib.o").status, 0);
  ASSERT_EQ(run_shell(dir, vyn_program + " -m elf_x86_64 -shared -o liblib.so lib.o").status, 0);
  ASSERT_EQ(compile(dir, "user.c", "-O1 -fno-pic", "user.o").status, 0);
  // The large model reaches the data through a 64-bit absolute address,
  // which a text relocation can fill wherever the library lands.
  write_file(dir, "data.c", "extern int ldata;\nint get_ldata(void) { return ldata; }\n");
  ASSERT_EQ(compile(dir, "data.c", "-O1 -fno-pic -mcmodel=large", "data.o").status, 0);
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy" : "nocopyreloc");
    const run_result linked =
        link_with_vyn(dir, "clang", std::string("-no-pie ") + (copy ? "" : "-Wl,-z,nocopyreloc ") +
                                        "user.o data.o -L. -llib -ldl -Wl,-rpath," + dir.path() + " -o prog");
    ASSERT_EQ(linked.status, 0) << linked.err;
    const run_result ran = run_shell(dir, "timeout 20 ./prog");
    EXPECT_EQ(ran.out, "8 1\n") << ran.err;

    const elf_image img = read_image(dir, "prog");
    ASSERT_TRUE(img.ok);
    const std::vector<std::string> names = dynamic_symbol_names(img);
    std::vector<dyn_rela> dyn_relocs = relocations(img, ".rela.dyn");
    for (const dyn_rela &r : relocations(img, ".rela.bss")) dyn_relocs.push_back(r);
    std::size_t copies = 0, absolute = 0;
    for (const dyn_rela &r : dyn_relocs) {
      if (r.sym == 0 || r.sym >= names.size() || names[r.sym] != "ldata") continue;
      copies += r.type == 5;   // R_X86_64_COPY
      absolute += r.type == 1;  // R_X86_64_64
    }
    EXPECT_EQ(copies, copy ? 1u : 0u);
    EXPECT_EQ(absolute, copy ? 0u : 1u);
    EXPECT_EQ(find_dynamic(dynamic_entries(img), 22) != nullptr, !copy) << "DT_TEXTREL";
    if (copy) {
      const elf_section *const bss = img.section(".bss");
      ASSERT_NE(bss, nullptr);
      for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == "ldata") {
          const dynsym_entry e = dynamic_symbol(img, static_cast<uint32_t>(i));
          EXPECT_NE(e.shndx, 0u) << "defined in the program";
          EXPECT_TRUE(e.value >= bss->addr && e.value < bss->addr + bss->size);
        }
    }

    const elf_section *const plt = img.section(".plt");
    ASSERT_NE(plt, nullptr);
    const std::vector<dyn_rela> slots = relocations(img, ".rela.plt");
    bool saw_called = false, saw_taken = false;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      ASSERT_LT(slots[i].sym, names.size());
      const dynsym_entry e = dynamic_symbol(img, slots[i].sym);
      EXPECT_EQ(e.shndx, 0u) << names[slots[i].sym];
      if (names[slots[i].sym] == "called") {
        saw_called = true;
        EXPECT_EQ(e.value, 0u);
      } else if (names[slots[i].sym] == "taken") {
        saw_taken = true;
        EXPECT_EQ(e.value, plt->addr + 16 * (i + 1)) << "its PLT entry";
      }
    }
    EXPECT_TRUE(saw_called);
    EXPECT_TRUE(saw_taken);
  }
}

// Without copy relocations a library's data reached by a 32-bit field of
// x86-64 code could be filled only where the library lies within 2 GiB of
// the program: the link is refused, naming the field. The same code linked
// with copies, position-independent code, and i386 code (whose 32-bit text
// relocations reach everywhere) run.
TEST(VynDynamicTables, LibraryDataWithoutCopiesIn32BitFields) {
  struct Case {
    const char *name;
    const char *m;        // the compiler's machine option
    const char *emulation;
    const char *cflags;   // of the program
    const char *ldflags;
    bool refused;
  };
  const Case cases[] = {
      {"x86-64, -z nocopyreloc", "-m64", "elf_x86_64", "-O1 -fno-pic", "-Wl,-z,nocopyreloc", true},
      {"x86-64, copies", "-m64", "elf_x86_64", "-O1 -fno-pic", "", false},
      {"x86-64 position-independent code, -z nocopyreloc", "-m64", "elf_x86_64", "-O1 -fPIC",
       "-Wl,-z,nocopyreloc", false},
      {"i386, -z nocopyreloc", "-m32", "elf_i386", "-O1 -fno-pic", "-Wl,-z,nocopyreloc", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir, "lib.c", "int lib_data[4] = {1, 2, 3, 4};\nint lib_counter = 7;\n");
    write_file(dir, "main.c",
               "#include <stdio.h>\nextern int lib_data[4];\nextern int lib_counter;\n"
               "int main(void) {\n  lib_counter++;\n"
               "  printf(\"%d %d\\n\", lib_data[2], lib_counter);\n  return 0;\n}\n");
    ASSERT_EQ(compile(dir, "lib.c", std::string(c.m) + " -O1 -fPIC", "lib.o").status, 0);
    ASSERT_EQ(run_shell(dir, vyn_program + " -m " + c.emulation + " -shared -o libt.so lib.o")
                  .status,
              0);
    ASSERT_EQ(compile(dir, "main.c", std::string(c.m) + " " + c.cflags, "main.o").status, 0);
    const run_result linked =
        link_with_vyn(dir, "clang", std::string(c.m) + " -no-pie " + c.ldflags +
                                        " main.o -L. -lt -Wl,-rpath," + dir.path() + " -o prog");
    if (c.refused) {
      EXPECT_EQ(linked.status, 1001) << linked.err;
      EXPECT_TRUE(contains(linked.err, "main.o(.text+0x"));
      EXPECT_TRUE(contains(linked.err, "relocation R_X86_64_PC32 against `lib_counter' needs a copy "
                                       "relocation, which -z nocopyreloc forbids; recompile with "
                                       "-fPIC"))
          << linked.err;
      EXPECT_FALSE(exists(dir.file("prog")));
      continue;
    }
    ASSERT_EQ(linked.status, 0) << linked.err;
    const run_result ran = run_shell(dir, "timeout 20 ./prog");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "3 8\n") << ran.err;
  }
}

// A library whose only relocation is an initial-exec TLS access still has
// DT_RELA, DT_RELASZ and DT_RELAENT for its R_X86_64_TPOFF64, and says in
// DT_FLAGS that it uses static TLS; a program loads it with its TLS.
TEST(VynDynamicTables, InitialExecTlsInALibrary) {
  ScratchDir dir;
  write_file(dir, "ie.c", "extern __thread int tv __attribute__((tls_model(\"initial-exec\")));\n"
                          "int get(void) { return tv; }\n");
  write_file(dir, "tv.c", "__thread int tv = 4;\n");
  write_file(dir, "main.c", "#include <stdio.h>\nint get(void);\n"
                            "int main(void) { printf(\"%d\\n\", get()); return 0; }\n");
  ASSERT_EQ(compile(dir, "ie.c", "-O1 -fPIC", "ie.o").status, 0);
  ASSERT_EQ(compile(dir, "tv.c", "-O1 -fPIC", "tv.o").status, 0);
  const std::string vyn = vyn_program + " -m elf_x86_64 -shared ";
  ASSERT_EQ(run_shell(dir, vyn + "-o libtv.so tv.o && " + vyn + "-o libie.so ie.o ./libtv.so").status, 0);
  const elf_image img = read_image(dir, "libie.so");
  ASSERT_TRUE(img.ok);
  const std::vector<dyn_rela> rela = relocations(img, ".rela.dyn");
  ASSERT_EQ(rela.size(), 1u);
  EXPECT_EQ(rela[0].type, 18u) << "R_X86_64_TPOFF64";
  EXPECT_TRUE(relocations(img, ".rela.plt").empty());
  const std::vector<dyn_entry> dyn = dynamic_entries(img);
  ASSERT_NE(find_dynamic(dyn, 7), nullptr);
  EXPECT_EQ(find_dynamic(dyn, 7)->value, img.section(".rela.dyn")->addr);
  ASSERT_NE(find_dynamic(dyn, 8), nullptr);
  EXPECT_EQ(find_dynamic(dyn, 8)->value, 24u);
  ASSERT_NE(find_dynamic(dyn, 9), nullptr);
  EXPECT_EQ(find_dynamic(dyn, 9)->value, 24u);
  ASSERT_NE(find_dynamic(dyn, 30), nullptr);
  EXPECT_NE(find_dynamic(dyn, 30)->value & 0x10, 0u) << "DF_STATIC_TLS";

  ASSERT_EQ(compile(dir, "main.c", "-O1", "main.o").status, 0);
  const run_result linked =
      link_with_vyn(dir, "clang", "main.o -L. -lie -ltv -Wl,-rpath," + dir.path() + " -o prog");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(run_shell(dir, "timeout 20 ./prog").out, "4\n");
}

// A static program without PLT, GOT or indirect functions has no .got.plt
// unless something refers to _GLOBAL_OFFSET_TABLE_, which then marks its
// start; without .dynamic its first slot holds 0.
TEST(VynDynamicTables, GlobalOffsetTableOnlyWhenNamed) {
  ScratchDir dir;
  const std::string exit_code = "\tmovl $60, %eax\n\txorl %edi, %edi\n\tsyscall\n";
  write_file(dir, "plain.s", "\t.globl _start\n_start:\n" + exit_code);
  write_file(dir, "named.s",
             "\t.globl _start\n_start:\n\tleaq _GLOBAL_OFFSET_TABLE_(%rip), %rsi\n" + exit_code);
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "plain");
    const std::string name = named ? "named" : "plain";
    ASSERT_EQ(run_shell(dir, MORVANE_BINARY_DIR "/bin/drob --64 -o " + name + ".o " + name +
                                 ".s && " + vyn_program + " -m elf_x86_64 -static -o " + name +
                                 " " + name + ".o")
                  .status,
              0);
    EXPECT_EQ(run_shell(dir, "timeout 20 ./" + name).status, 0);
    const elf_image img = read_image(dir, name);
    ASSERT_TRUE(img.ok);
    const elf_section *const gotplt = img.section(".got.plt");
    ASSERT_EQ(gotplt != nullptr, named);
    if (!named) continue;
    EXPECT_EQ(gotplt->size, 24u) << "the head alone";
    EXPECT_EQ(elf_get<uint64_t>(img.bytes, gotplt->offset), 0u);
    const elf_sym *const got = img.symbol("_GLOBAL_OFFSET_TABLE_");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->value, gotplt->addr);
  }
}

// ---------------------------------------------------------------------------
// A run of relocations of one symbol and type (unoptimised code reloads a
// variable's GOT slot for every use and calls one function again and
// again; a table of pc-relative words names one symbol three times): each
// relocation counts, in a library, in a program that uses it, position-
// independent or not, and in a static program.  The library's three words
// take three dynamic relocations.

constexpr char repeat_lib_source[] = R"(int ext_value = 7;
__asm__(".pushsection .data.words, \"aw\"\n.globl pc_words\n.type pc_words, @object\n"
        ".size pc_words, 12\n.p2align 2\npc_words:\n.long ext_value - .\n.long ext_value - .\n"
        ".long ext_value - .\n.popsection\n");
extern int pc_words[3];
int ext_fn(int x) { return x + ext_value; }
int words_ok(void) {
  int ok = 0;
  for (int i = 0; i < 3; ++i) ok += (char *)&pc_words[i] + pc_words[i] == (char *)&ext_value;
  return ok;
}
int lib_sum(void) {
  int v = ext_value;
  ext_value = v + 1;
  v += ext_value;
  ext_value = v - 8;
  return v + ext_value + ext_fn(1) + ext_fn(2) + ext_fn(3);
}
)";

constexpr char repeat_main_source[] = R"(#include <stdio.h>
extern int ext_value;
int ext_fn(int x);
int words_ok(void);
int lib_sum(void);
int main(void) {
  int ok = words_ok();
  int sum = lib_sum();
  int before = ext_value;
  ext_value = before + 1;
  printf("%d %d %d %d\n", ok, sum, before + ext_value, ext_fn(1) + ext_fn(1) + ext_fn(1));
  return 0;
}
)";

TEST(VynDynamicTables, RepeatedReferencesEachCount) {
  struct Case {
    const char *name;
    const char *cflags;
    const char *program_link;  // the driver's arguments for the program
    bool library;
  };
  const Case cases[] = {
      {"a library and a PIE", "-O0 -fPIC", "-pie main.o -L. -lrep -Wl,-rpath,.", true},
      {"a library and a position-dependent program", "-O0 -fPIE",
       "-no-pie main.o -L. -lrep -Wl,-rpath,.", true},
      {"a static program", "-O0 -fPIE", "-static main.o lib.o", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir, "lib.c", repeat_lib_source);
    write_file(dir, "main.c", repeat_main_source);
    // The library is always position-independent; the program as the case says.
    ASSERT_EQ(compile(dir, "lib.c", c.library ? "-O0 -fPIC" : c.cflags, "lib.o").status, 0);
    ASSERT_EQ(compile(dir, "main.c", c.cflags, "main.o").status, 0);
    if (c.library) {
      const run_result lib = link_with_vyn(dir, "clang", "-shared lib.o -o librep.so");
      ASSERT_EQ(lib.status, 0) << lib.err;
      const elf_image img = read_image(dir, "librep.so");
      ASSERT_TRUE(img.ok);
      const elf_sym *const words = img.symbol("pc_words");
      ASSERT_NE(words, nullptr);
      const std::vector<std::string> names = dynamic_symbol_names(img);
      std::vector<uint64_t> pc_words_at;
      for (const dyn_rela &r : relocations(img, ".rela.dyn"))
        if (r.type == 2 && r.sym < names.size() && names[r.sym] == "ext_value")  // R_X86_64_PC32
          pc_words_at.push_back(r.offset);
      EXPECT_EQ(pc_words_at,
                (std::vector<uint64_t>{words->value, words->value + 4, words->value + 8}));
    }
    const run_result linked = link_with_vyn(dir, "clang", std::string(c.program_link) + " -o prog");
    ASSERT_EQ(linked.status, 0) << linked.err;
    // lib_sum: v = 7 + 8, ext_value = 7, 15 + 7 + 8 + 9 + 10; then 7 + 8 and 3 * 9.
    EXPECT_EQ(run_shell(dir, "timeout 20 ./prog").out, "3 49 15 27\n");
  }
}

// Pc-relative words against a file's own local symbols in another section
// (as a frame's against its function) are settled by the link: a library
// takes no dynamic relocation for them, and the words hold the distances
// in a library, a PIE and a static program.
constexpr char local_words_source[] = R"(__attribute__((used)) static int local_value = 5;
__attribute__((noinline, used)) static int local_fn(void) { return 6; }
extern int words[2];
__asm__(".pushsection .data.words, \"aw\"\n.globl words\n.type words, @object\n.size words, 8\n"
        ".p2align 2\nwords:\n.long local_value - .\n.long local_fn - .\n.popsection\n");
int local_words(void) {
  const int *v = (const int *)((char *)&words[0] + words[0]);
  int (*f)(void) = (int (*)(void))((char *)&words[1] + words[1]);
  return *v * 10 + f() + (local_fn == f);
}
)";

TEST(VynDynamicTables, LocalPcRelativeWordsSettledByTheLink) {
  struct Case {
    const char *name;
    const char *program_link;  // the driver's arguments for the program
    bool library;
  };
  const Case cases[] = {
      {"a library", "-pie main.o -L. -lwords -Wl,-rpath,.", true},
      {"a PIE", "-pie main.o words.o", false},
      {"a static program", "-static main.o words.o", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir, "words.c", local_words_source);
    write_file(dir, "main.c",
               "#include <stdio.h>\nint local_words(void);\n"
               "int main(void) { printf(\"%d\\n\", local_words()); return 0; }\n");
    ASSERT_EQ(compile(dir, "words.c", "-O1 -fPIC", "words.o").status, 0);
    ASSERT_EQ(compile(dir, "main.c", "-O1 -fPIE", "main.o").status, 0);
    if (c.library) {
      const run_result lib = link_with_vyn(dir, "clang", "-shared words.o -o libwords.so");
      ASSERT_EQ(lib.status, 0) << lib.err;
      const elf_image img = read_image(dir, "libwords.so");
      ASSERT_TRUE(img.ok);
      for (const dyn_rela &r : relocations(img, ".rela.dyn"))
        EXPECT_NE(r.type, 2u) << "an R_X86_64_PC32 at " << r.offset;
    }
    const run_result linked = link_with_vyn(dir, "clang", std::string(c.program_link) + " -o prog");
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(run_shell(dir, "timeout 20 ./prog").out, "57\n");
  }
}

}  // namespace
