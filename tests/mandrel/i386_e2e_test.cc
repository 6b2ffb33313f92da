// The i386 back end end to end: C and C++ programs compiled by clang -m32
// and linked by mandrel on the line that the compiler driver gives its
// linker, run under qemu-i386 where the kernel refuses 32-bit programs; the
// GOT-load and TLS rewrites and the PLT words checked byte by byte by the
// tests' own reader; damaged relocations refused with one message.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "mandrel/cross_target.h"
#include "mandrel/elf32_x86_test_util.h"
#include "mandrel/mandrel_test_util.h"
#include "mandrel/program_cases.h"
#include "mandrel/x86_test_util.h"
#include "vyn/c_programs.h"
#include "vyn/elf32_reader.h"

namespace {

bool have_cxx32() {
  static const bool have = [] {
    ScratchDir dir;
    return run_shell(dir, "echo 'int main(){}' > t.cc && clang++ -m32 -c t.cc && clang++ -m32 "
                          "-static -fuse-ld=lld -o t t.o")
               .status == 0;
  }();
  return have;
}

// Compiled with -m32, run natively where the kernel runs 32-bit programs.
const Cross_target &target() {
  static const Cross_target t = {
      "-m32", "-fuse-ld=lld", std::string("timeout 20") + (native_i386() ? "" : " qemu-i386 -L /")};
  return t;
}

const Program_case program_cases[] = {
    static_stdio_program,
    static_tls_program,
    static_pic_tls_program,
    {"static indirect function", {{"ifunc.c", ifunc_program_source}}, "-O1", "-static", "2 2\n",
     2},
    {"PIE stdio", {{"hello.c", hello_source}}, "-O1 -fPIE", "", "hello 42\n", 3},
    pie_tls_program,
    pie_tls_bound_now_program,
    pie_ifunc_program,
    dynamic_pic_tls_program,
    {"dynamic executable indirect function", {{"ifunc.c", ifunc_program_source}}, "-O1",
     "-no-pie", "2 2\n", 2},
    {"static C++ exceptions",
     {{"main.cc", cxx_main_source}, {"thrower.cc", cxx_thrower_source}}, "-O1", "-static",
     "caught n=5\ndone\n", 2, true},
    {"PIE C++ exceptions",
     {{"main.cc", cxx_main_source}, {"thrower.cc", cxx_thrower_source}}, "-O1 -fPIE", "",
     "caught n=5\ndone\n", 3, true},
};

// The static cases, or the dynamic ones: two tests of a few seconds each.
void link_and_run_programs(bool static_link) {
  for (const Program_case &c : program_cases) {
    if ((std::string(c.link_flags) == "-static") != static_link) continue;
    SCOPED_TRACE(c.name);
    if (c.cplus && !have_cxx32()) continue;
    ScratchDir dir;
    ASSERT_TRUE(target().build(dir, c));
    const elf32_image img = read_elf32(read_file(dir.file("prog")));
    ASSERT_TRUE(img.ok);
    EXPECT_EQ(img.machine, 3);
    EXPECT_EQ(img.type, c.type);
    target().expect_runs(dir, "prog", c.expected_output);
  }
}

TEST(I386, StaticProgramsLinkAndRun) { link_and_run_programs(true); }
TEST(I386, DynamicProgramsLinkAndRun) { link_and_run_programs(false); }

// Relocatable output of REL objects: references to section symbols keep
// their addends in the fields, moved by each input's place in the combined
// section; -r of -r output, and the static link of it, still run.
TEST(I386, RelocatableOutputLinksAndRuns) {
  ScratchDir dir;
  relocatable_output_links_and_runs(target(), dir, "-m elf_i386", "-O1");
}

// Relocatable output moves a REL addend kept in the section to the output
// section: a field that the input places partly or wholly outside its
// section is reported at the relocation, and nothing is written.
TEST(I386, RelocatableOutputRefusesAFieldOutsideItsSection) {
  ScratchDir dir;
  dir.write("f.s", ".data\n.long 0\nlbl: .long 1\n.text\n.globl f\n"
                   "f: movl lbl, %eax\n ret\n.short lbl\n");
  ASSERT_EQ(run_shell(dir, "clang -m32 -c f.s -o f.o").status, 0);
  const std::string object = read_file(dir.file("f.o"));
  const elf32_image img = read_elf32(object);
  const elf32_section *rel = img.section(".rel.text"), *text = img.section(".text");
  ASSERT_NE(rel, nullptr);
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(rel->size, 16u);
  const std::string m = quote(mandrel_path());
  ASSERT_EQ(run_shell(dir, m + " -m elf_i386 -r f.o -o good.o").status, 0);
  struct Case {
    const char *name;
    uint32_t record;  // 0: the R_386_32 of the load, 1: the R_386_16
    uint32_t from_end;  // the new offset is the section size minus this, or
    uint32_t past;      // the size plus this
  };
  const Case cases[] = {
      {"32-bit field cut by the end", 0, 2, 0},
      {"32-bit field past the end", 0, 0, 16},
      {"16-bit field cut by the end", 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = object;
    const uint32_t moved = c.past != 0 ? text->size + c.past : text->size - c.from_end;
    for (int b = 0; b < 4; ++b)
      damaged[rel->offset + 8 * c.record + b] = static_cast<char>(moved >> (8 * b));
    dir.write("bad.o", damaged);
    std::remove(dir.file("out.o").c_str());
    const run_result r = run_shell(dir, m + " -m elf_i386 -r bad.o -o out.o");
    EXPECT_NE(r.err.find("bad.o(.text+0x"), std::string::npos) << r.err;
    expect_refused(dir, r, "reloc has bad offset " + std::to_string(moved), "out.o");
  }
}

// A static program linked with -q keeps its REL records, with output
// addresses and output symbols.  REL addends live in the relocated bytes,
// so the reader checks what it can recompute: a PC-relative call reaches
// its symbol, and an absolute word against a section's symbol points into
// that section.
TEST(I386, EmittedRelocationsAgreeWithTheRelocatedBytes) {
  ScratchDir dir;
  const std::string objects = target().compile(dir,
                                      {{"a.c", R"(#include <stdio.h>
extern int b(int);
static const char *msg = "from a";
int main(void) { printf("%s %d\n", msg, b(3)); return 0; }
)"},
                                       {"b.c", R"(static int tab[] = {10, 20, 30, 40};
int *where = &tab[2];
int b(int i) { return tab[i] + *where; }
)"}},
                                      "-O1 -fno-pic");
  ASSERT_FALSE(objects.empty());
  run_result r = run_shell(dir, target().link("-static -Wl,-q -o prog" + objects));
  ASSERT_EQ(r.status, 0) << r.err;
  r = target().run(dir, "prog");
  EXPECT_EQ(r.out, "from a 70\n") << r.err;

  const elf32_image img = read_elf32(read_file(dir.file("prog")));
  ASSERT_TRUE(img.ok);
  uint32_t symtab_index = 0;
  for (uint32_t i = 0; i < img.sections.size(); ++i)
    if (img.sections[i].type == 2) symtab_index = i;
  ASSERT_NE(symtab_index, 0u);
  size_t kept = 0, calls = 0, words = 0;
  bool main_call = false, where_word = false;
  for (const elf32_section &s : img.sections) {
    if (s.type != 9 || (s.flags & 2) != 0) continue;  // SHT_REL, not loaded
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.link, symtab_index);
    for (const elf32_rel &rel : img.rels(s)) {
      ++kept;
      if (rel.sym() == 0) continue;
      ASSERT_LE(rel.sym(), img.symbols.size());
      const elf32_sym &sym = img.symbols[rel.sym() - 1];  // the reader skips entry 0
      const std::string bytes = img.at(rel.offset, 4);
      if (bytes.size() != 4) continue;  // not in a loaded section
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
      const unsigned type = sym.info & 0xf;
      if ((rel.type() == 2 || rel.type() == 4) && type == 2 &&
          img.at(rel.offset - 1, 1) == "\xe8") {  // R_386_PC32, PLT32: a call
        EXPECT_EQ(rel.offset + 4 + v, sym.value) << sym.name;
        ++calls;
        main_call |= sym.name == "b";
      } else if (rel.type() == 1 && type == 3) {  // R_386_32 against a section
        ASSERT_LT(sym.shndx, img.sections.size());
        const elf32_section &target = img.sections[sym.shndx];
        EXPECT_EQ(sym.value, target.addr);
        EXPECT_GE(v, target.addr) << std::hex << rel.offset;
        // The end of a section is a place too (an end marker).
        EXPECT_LE(v, target.addr + target.size) << std::hex << rel.offset;
        ++words;
        where_word |= img.symbol("where") != nullptr && rel.offset == img.symbol("where")->value;
      }
    }
  }
  EXPECT_GT(kept, 0u);
  EXPECT_GT(calls, 0u);
  EXPECT_GT(words, 0u);
  // main's call of b, and the pointer where holds into b.o's table.
  EXPECT_TRUE(main_call);
  EXPECT_TRUE(where_word);
}

// A split-stack function that calls code compiled without split stacks:
// its %gs-relative stack-limit compare becomes stc plus no-ops, so it
// always takes the stack-growing path, and the program runs.
TEST(I386, SplitStackCallerOfPlainCodeIsRewrittenAndRuns) {
  ScratchDir dir;
  const std::string split = target().compile(dir, {{"s.c", R"(#include <stdio.h>
extern int plain(int);
int split(int x) { char buf[64]; snprintf(buf, sizeof buf, "%d", x); return plain(x) + buf[0]; }
int main(void) { printf("%d\n", split(2)); return 0; }
)"}},
                                    "-O1 -fsplit-stack");
  const std::string plain =
      target().compile(dir, {{"p.c", "int plain(int x) { return x * 10; }\n"}}, "-O1");
  ASSERT_FALSE(split.empty() || plain.empty());
  run_result r = run_shell(dir, target().link("-static -o prog" + split + plain));
  ASSERT_EQ(r.status, 0) << r.err;
  const elf32_image img = read_elf32(read_file(dir.file("prog")));
  ASSERT_TRUE(img.ok);
  const elf32_sym *fn = img.symbol("split");
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(hex(img.at(fn->value, 7)), "f9 8d b6 00 00 00 00");
  r = target().run(dir, "prog");
  EXPECT_EQ(r.out, "70\n") << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

// A shared library that mandrel links (general- and local-dynamic TLS in
// position-independent code, data and functions for the program), used by
// a program that mandrel links against it with copy relocations, and
// opened again with dlopen.
TEST(I386, SharedLibraryWithCopyRelocationsAndDlopen) {
  ScratchDir dir;
  ASSERT_FALSE(target().compile(dir, {{"lib.c", library_program_source}}, "-O1 -fPIC").empty());
  ASSERT_FALSE(
      target().compile(dir, {{"use.c", library_user_program_source}}, "-O1 -fno-pic").empty());
  run_result r = run_shell(dir, target().link("-shared -o liblib.so lib.o"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(dir, target().link("-no-pie -o prog use.o -L. -llib -ldl -Wl,-rpath,."));
  ASSERT_EQ(r.status, 0) << r.err;
  const elf32_image img = read_elf32(read_file(dir.file("prog")));
  ASSERT_TRUE(img.ok);
  const elf32_section *reldyn = img.section(".rel.dyn");
  ASSERT_NE(reldyn, nullptr);
  int copies = 0;
  for (const elf32_rel &rel : img.rels(*reldyn)) copies += rel.type() == 5;  // R_386_COPY
  EXPECT_GE(copies, 2);
  r = target().run(dir, "prog");
  EXPECT_EQ(r.out, "49 14 20\n31\n") << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

// Non-PIC code's initial-exec read of a library's thread-local variable
// names its GOT entry by absolute address: in a PIE that address moves, so
// the instruction gets a RELATIVE relocation (a text relocation, which
// .dynamic flags) and the program runs, as the position-dependent one does.
TEST(I386, NonPicInitialExecReadOfALibrarysVariableRunsInAPie) {
  ScratchDir dir;
  ASSERT_FALSE(target().compile(dir, {{"lib.c", "__thread int tv1 = 7;\n"}}, "-O1 -fPIC").empty());
  ASSERT_FALSE(target()
                   .compile(dir,
                            {{"ie.c", "extern __thread int tv1;\n"
                                      "int main(void) { return tv1 == 7 ? 0 : 1; }\n"}},
                            "-O1 -fno-pic -ftls-model=initial-exec")
                   .empty());
  run_result r = run_shell(dir, target().link("-shared -o libtv.so lib.o"));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *mode : {"-pie", "-no-pie"}) {
    SCOPED_TRACE(mode);
    r = run_shell(dir, target().link(std::string(mode) + " -o prog ie.o -L. -ltv -Wl,-rpath,."));
    ASSERT_EQ(r.status, 0) << r.err;
    r = target().run(dir, "prog");
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // The PIE's relocation at the field of main's load of the GOT entry, and
  // the text relocation flag.
  r = run_shell(dir, target().link("-pie -o prog ie.o -L. -ltv -Wl,-rpath,."));
  ASSERT_EQ(r.status, 0) << r.err;
  const elf32_image pie = read_elf32(read_file(dir.file("prog")));
  ASSERT_TRUE(pie.ok);
  const elf32_sym *main_sym = pie.symbol("main");
  const elf32_section *reldyn = pie.section(".rel.dyn");
  ASSERT_TRUE(main_sym != nullptr && reldyn != nullptr);
  int in_main = 0;
  for (const elf32_rel &rel : pie.rels(*reldyn))
    if (rel.type() == 8 /* R_386_RELATIVE */ && rel.offset >= main_sym->value &&
        rel.offset < main_sym->value + main_sym->size)
      ++in_main;
  EXPECT_EQ(in_main, 1);
  const elf32_section *dynamic = pie.section(".dynamic");
  ASSERT_NE(dynamic, nullptr);
  const std::string tags = pie.at(dynamic->addr, dynamic->size);
  bool textrel = false;
  for (size_t at = 0; at + 8 <= tags.size(); at += 8) {
    const std::string tag = tags.substr(at, 4);
    textrel = textrel || tag == le32(22) /* DT_TEXTREL */ ||
              (tag == le32(30) /* DT_FLAGS */ && (tags[at + 4] & 4) != 0 /* DF_TEXTREL */);
  }
  EXPECT_TRUE(textrel);
}

// Non-PIC code calls an undefined weak function that it tests first: the
// call's PC-relative field is a branch, never taken, not a distance the
// program reads, so a PIE links as the position-dependent program does;
// a distance in code to it is refused in the PIE, whatever bytes come
// before its field.
TEST(I386, NonPicCallOfAnUndefinedWeakFunctionInAPie) {
  ScratchDir dir;
  ASSERT_FALSE(target()
                   .compile(dir,
                            {{"hook.c", "#include <stdio.h>\n"
                                        "extern void hook(void) __attribute__((weak));\n"
                                        "int main(void) { if (hook) hook(); puts(\"ok\"); "
                                        "return 0; }\n"}},
                            "-O1 -fno-pic")
                   .empty());
  for (const char *mode : {"-pie", "-no-pie"}) {
    SCOPED_TRACE(mode);
    const run_result r = run_shell(dir, target().link(std::string(mode) + " -o prog hook.o"));
    ASSERT_EQ(r.status, 0) << r.err;
    target().expect_runs(dir, "prog", "ok\n");
  }
  struct Case {
    const char *name;
    const char *code;  // main's, which returns 0 where it runs
    bool refused;
  };
  const Case cases[] = {
      {"a conditional jump, not taken", "xorl %eax, %eax\ntestl %eax, %eax\njne wu\nret", false},
      {"a distance in a move", "movl $wu - ., %eax\nret", true},
      // 81 e9: the second byte is a jump's opcode.
      {"a distance in a subtraction", "subl $wu - ., %ecx\nret", true},
      // 81 7d e8: the displacement is a call's opcode.
      {"a distance in a comparison", "cmpl $wu - ., -24(%ebp)\nret", true},
      {"a word after a conditional jump's opcode", "ret\n.byte 0x0f, 0x85\n.long wu - .", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("d.s", std::string(".weak wu\n.text\n.globl main\nmain: ") + c.code + "\n");
    ASSERT_EQ(run_shell(dir, "clang -m32 -c d.s -o d.o").status, 0);
    const run_result r = run_shell(dir, target().link("-pie -o d d.o"));
    if (c.refused) {
      expect_refused(dir, r, "d.o: relocation 2 against 'wu', an undefined weak symbol", "d");
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    target().expect_runs(dir, "d", "");
  }
}

// The lazy PLT read back: the first entry pushes GOT + 4 and jumps through
// GOT + 8 (relative to %ebx in position-independent output), each entry
// jumps through its own .got.plt word, pushes its relocation's offset and
// jumps back; each word starts at its entry's push.
TEST(I386, LazyPltWords) {
  struct Case {
    const char *name;
    const char *link_flags;
    bool ebx_relative;
  };
  const Case cases[] = {{"executable", "-no-pie", false}, {"PIE", "", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string objects = target().compile(dir, {{"hello.c", hello_source}}, "-O1 -fPIE");
    ASSERT_FALSE(objects.empty());
    ASSERT_TRUE(
        linked(run_shell(dir, target().link(std::string(c.link_flags) + " -o prog" + objects))));
    const elf32_image img = read_elf32(read_file(dir.file("prog")));
    const elf32_section *plt = img.section(".plt");
    const elf32_section *got = img.section(".got.plt");
    const elf32_section *rel = img.section(".rel.plt");
    ASSERT_NE(plt, nullptr);
    ASSERT_NE(got, nullptr);
    ASSERT_NE(rel, nullptr);
    ASSERT_GE(plt->size, 32u);
    const std::string first =
        c.ebx_relative
            ? std::string("\xff\xb3\x04\0\0\0\xff\xa3\x08\0\0\0\0\0\0\0", 16)
            : std::string("\xff\x35", 2) + le32(got->addr + 4) + std::string("\xff\x25", 2) +
                  le32(got->addr + 8) + std::string(4, '\0');
    EXPECT_EQ(hex(img.at(plt->addr, 16)), hex(first));
    const std::vector<elf32_rel> rels = img.rels(*rel);
    ASSERT_EQ(rels.size(), plt->size / 16 - 1);
    for (uint32_t i = 0; i + 1 < plt->size / 16; ++i) {
      const uint32_t entry = plt->addr + 16 * (i + 1);
      const uint32_t slot = got->addr + 12 + 4 * i;
      const std::string jump = c.ebx_relative ? std::string("\xff\xa3") + le32(12 + 4 * i)
                                              : std::string("\xff\x25") + le32(slot);
      EXPECT_EQ(hex(img.at(entry, 16)),
                hex(jump + "\x68" + le32(8 * i) + "\xe9" + le32(-(16 * (i + 1) + 16))));
      EXPECT_EQ(img.get<uint32_t>(got->offset + 12 + 4 * i), entry + 6);
      EXPECT_EQ(rels[i].offset, slot);
      EXPECT_EQ(rels[i].type(), 7u);  // R_386_JUMP_SLOT
    }
    const run_result r = target().run(dir, "prog");
    EXPECT_EQ(r.out, "hello 42\n") << r.err;
  }
}

}  // namespace

namespace {

// Each access sequence behind a label, never run: the bytes the rewrites
// leave are read back.  The GOT loads and TLS sequences use %ebx as the GOT
// pointer, as compilers do.
constexpr char sequences_common[] = R"(__thread int gd_var = 5;
static __thread int ld_var __attribute__((used)) = 9;
__thread int ie_var = 13;
int counter = 41;
__attribute__((visibility("hidden"))) int hidden_counter = 3;
__asm__(".text\n"
        ".globl _start, ___tls_get_addr\n"
        "_start: ret\n"
        "___tls_get_addr: ret\n"
        "at_gd_sib: leal gd_var@tlsgd(,%ebx,1), %eax\n call ___tls_get_addr@PLT\n"
        "at_gd_nop: leal gd_var@tlsgd(%ebx), %eax\n call ___tls_get_addr@PLT\n nop\n"
        "at_gotdesc: leal gd_var@tlsdesc(%ebx), %eax\n"
        "at_desc_call: call *gd_var@tlscall(%eax)\n"
        "at_got_load: movl hidden_counter@GOT(%ebx), %eax\n"
        "at_got_add: addl counter@GOT(%ebx), %eax\n"
        "ret\n"
        ".section .text.zero,\"ax\",@progbits\n"
        "at_got_zero: .reloc ., R_386_GOT32X, counter\n .long 0\n"
        ".text\n");
)";

// The forms that only a static program (local exec) takes here.
constexpr char sequences_static[] = R"(__asm__(".text\n"
        "at_gd_base: leal gd_var@tlsgd(%ebx), %eax\n call ___tls_get_addr@PLT\n"
        "at_ldm: leal ld_var@tlsldm(%ebx), %eax\n call ___tls_get_addr@PLT\n"
        "at_ldo: leal ld_var@dtpoff(%eax), %edx\n"
        "at_ie_eax: movl ie_var@indntpoff, %eax\n"
        "at_ie_mov: movl ie_var@indntpoff, %ecx\n"
        "at_ie_add: addl ie_var@indntpoff, %ecx\n"
        "at_gotie: movl ie_var@gotntpoff(%ebx), %ecx\n"
        "at_ie32_sub: subl ie_var@gottpoff(%ebx), %ecx\n"
        "at_got_abs: movl counter@GOT, %ecx\n"
        "ret\n");
int main(void) { return 0; }
)";

struct Linked32 : Linked_elf32 {
  // The size of the TLS block that the thread pointer ends.
  uint32_t tls_size() const {
    for (const elf32_segment &s : img.segments)
      if (s.type == 7) {
        const uint32_t align = s.align > 1 ? s.align : 1;
        return (s.memsz + align - 1) / align * align;
      }
    ADD_FAILURE() << "no PT_TLS";
    return 0;
  }
};

Linked32 link_sequences(const ScratchDir &dir, const std::string &source,
                        const std::string &options) {
  Linked32 l;
  dir.write("seq.c", source);
  l.link = run_shell(dir, "clang -m32 -O1 -c seq.c -o seq.o");
  if (l.link.status != 0) return l;
  l.link = run_mandrel(dir, "-m elf_i386 " + options + " seq.o -o seq");
  l.img = read_elf32(read_file(dir.file("seq")));
  return l;
}


// The word at a GOT entry named by its offset from .got.plt.
uint32_t got_word(const Linked32 &l, uint32_t got_relative) {
  const std::string w = l.img.at(l.sym("_GLOBAL_OFFSET_TABLE_") + got_relative, 4);
  uint32_t v = 0;
  for (size_t i = 0; i < w.size(); ++i) v |= uint32_t{static_cast<unsigned char>(w[i])} << (8 * i);
  return v;
}

uint32_t field(const Linked32 &l, const char *label, uint32_t at) {
  const std::string w = l.img.at(l.sym(label) + at, 4);
  uint32_t v = 0;
  for (size_t i = 0; i < w.size(); ++i) v |= uint32_t{static_cast<unsigned char>(w[i])} << (8 * i);
  return v;
}

// Local exec: every TLS form with its byte span, GOT loads of symbols
// defined here become lea, a base-less load an absolute lea, and a GOT
// operand that is not a load keeps its entry.
TEST(I386Rewrites, StaticProgramTakesLocalExecAndLea) {
  ScratchDir dir;
  const Linked32 l =
      link_sequences(dir, std::string(sequences_common) + sequences_static, "-static -e _start");
  ASSERT_EQ(l.link.status, 0) << l.link.err;
  ASSERT_TRUE(l.img.ok);
  const uint32_t t = l.tls_size();
  const uint32_t got = l.sym("_GLOBAL_OFFSET_TABLE_");
  auto tp = [&](const char *s) { return l.sym(s) - t; };  // negative offset
  const std::string gs_load("\x65\xa1\0\0\0\0", 6);
  expect_bytes(l, {
      {"at_gd_sib", gs_load + "\x81\xe8" + le32(-tp("gd_var"))},
      {"at_gd_nop", gs_load + "\x81\xe8" + le32(-tp("gd_var"))},
      // Eleven bytes: the next instruction (the rewritten LDM) is intact.
      {"at_gd_base", gs_load + "\x2d" + le32(-tp("gd_var")) + "\x65\xa1"},
      {"at_ldm", gs_load + std::string("\x90\x8d\x74\x26\x00", 5)},
      {"at_ldo", "\x8d\x90" + le32(tp("ld_var"))},
      {"at_ie_eax", "\xb8" + le32(tp("ie_var"))},
      {"at_ie_mov", "\xc7\xc1" + le32(tp("ie_var"))},
      {"at_ie_add", "\x81\xc1" + le32(tp("ie_var"))},
      {"at_gotie", "\xc7\xc1" + le32(tp("ie_var"))},
      {"at_ie32_sub", "\x81\xe9" + le32(-tp("ie_var"))},
      {"at_gotdesc", "\x8d\x05" + le32(tp("gd_var"))},
      {"at_desc_call", "\x66\x90"},
      {"at_got_load", "\x8d\x83" + le32(l.sym("hidden_counter") - got)},
      {"at_got_abs", "\x8d\x0d" + le32(l.sym("counter"))},
  });
  // Not a load: the operand stays a GOT entry that holds the address.
  EXPECT_EQ(hex(l.img.at(l.sym("at_got_add"), 2)), "03 83");
  EXPECT_EQ(got_word(l, field(l, "at_got_add", 2)), l.sym("counter"));
  // A field at the start of its section has no ModR/M byte before it.
  EXPECT_EQ(got_word(l, field(l, "at_got_zero", 0)), l.sym("counter"));
}

// A shared object's TLS variable, and the resolver, for a PIE to use.
constexpr char tls_library_source[] = R"(__thread int ext_tls = 1;
void ___tls_get_addr(void) {}
)";

constexpr char sequences_pie[] = R"(__attribute__((visibility("hidden"))) int hidden_counter = 3;
__asm__(".text\n"
        ".globl _start\n"
        "_start: ret\n"
        "at_gd_sib: leal ext_tls@tlsgd(,%ebx,1), %eax\n call ___tls_get_addr@PLT\n"
        "at_gd_nop: leal ext_tls@tlsgd(%ebx), %eax\n call ___tls_get_addr@PLT\n nop\n"
        "at_gotdesc: leal ext_tls@tlsdesc(%ebx), %eax\n"
        "at_desc_call: call *ext_tls@tlscall(%eax)\n"
        "at_got_load: movl hidden_counter@GOT(%ebx), %eax\n"
        "ret\n");
)";

// A PIE does not know the offset of a shared object's TLS variable:
// general dynamic and descriptors become initial exec through a GOT entry
// that the loader fills, and hidden data is still reached without the GOT.
TEST(I386Rewrites, PieTakesInitialExec) {
  ScratchDir dir;
  dir.write("lib.c", tls_library_source);
  ASSERT_EQ(run_shell(dir, "clang -m32 -O1 -fPIC -c lib.c -o lib.o && " + quote(mandrel_path()) +
                               " -m elf_i386 -shared lib.o -o lib.so")
                .status,
            0);
  const Linked32 l = link_sequences(dir, sequences_pie, "-pie -e _start lib.so");
  ASSERT_EQ(l.link.status, 0) << l.link.err;
  ASSERT_TRUE(l.img.ok);
  const uint32_t got = l.sym("_GLOBAL_OFFSET_TABLE_");
  const std::string gs_load("\x65\xa1\0\0\0\0", 6);
  const uint32_t ie_entry = field(l, "at_gd_sib", 8);
  expect_bytes(l, {
      {"at_gd_sib", gs_load + "\x03\x83" + le32(ie_entry)},
      {"at_gd_nop", gs_load + "\x03\x83" + le32(ie_entry)},
      {"at_gotdesc", "\x8b\x83" + le32(ie_entry)},
      {"at_desc_call", "\x66\x90"},
      {"at_got_load", "\x8d\x83" + le32(l.sym("hidden_counter") - got)},
  });
  // The entry has the loader's R_386_TLS_TPOFF.
  const elf32_section *reldyn = l.img.section(".rel.dyn");
  ASSERT_NE(reldyn, nullptr);
  bool tpoff = false;
  for (const elf32_rel &r : l.img.rels(*reldyn))
    tpoff |= r.offset == got + ie_entry && r.type() == 14;
  EXPECT_TRUE(tpoff);
}

// A copy of the static sequence object with one relocation moved, linked
// static: one message naming the file and the problem, status 1, no output.
TEST(I386Rewrites, DamagedRelocationsAreRefused) {
  const std::vector<Moved_reloc_case> cases = {
      {"GD sequence at the end of the section", "at_gd_sib", -4,
       "TLS relocation out of range"},
      {"GD sequence cut by the end of the section", "at_gd_nop", -6,
       "TLS relocation out of range"},
      {"LDM sequence at the end of the section", "at_ldm", -5,
       "TLS relocation out of range"},
      {"IE rewrite at the section's start", "at_ie_mov", 1, "TLS relocation out of range"},
      {"GOT load past the end of the section", "at_got_load", 16,
       "reloc has bad offset"},
  };
  ScratchDir dir;
  dir.write("seq.c", std::string(sequences_common) + sequences_static);
  ASSERT_EQ(run_shell(dir, "clang -m32 -O1 -c seq.c -o seq.o").status, 0);
  const std::string object = read_file(dir.file("seq.o"));
  expect_moved_relocs_refused(dir, object, ".rel.text", 8, "elf_i386", cases);
}

}  // namespace

namespace {

// R_386_16 and R_386_8 in shared output become dynamic relocations against
// the section; a section symbol that claims a value of its own is the
// object's error, for both widths.
TEST(I386Rewrites, SectionSymbolWithAValueIsRefusedUnderSmallFields) {
  ScratchDir dir;
  const char *const widths[] = {".short lbl", ".byte lbl"};
  for (const char *width : widths) {
    SCOPED_TRACE(width);
    dir.write("s.s", std::string(".data\n.byte 0\nlbl: .byte 1\n.text\n.globl f\nf: ret\n") +
                         width + "\n");
    ASSERT_EQ(run_shell(dir, "clang -m32 -c s.s -o s.o").status, 0);
    const std::string object = read_file(dir.file("s.o"));
    const elf32_image img = read_elf32(object);
    const elf32_section *symtab = img.section(".symtab");
    ASSERT_NE(symtab, nullptr);
    uint32_t data_index = 0;
    for (uint32_t i = 0; i < img.sections.size(); ++i)
      if (img.sections[i].name == ".data") data_index = i;
    // The reader's symbols start at index 1.
    uint32_t section_symbol = 0;
    for (uint32_t k = 0; k < img.symbols.size(); ++k)
      if ((img.symbols[k].info & 0xf) == 3 && img.symbols[k].shndx == data_index)
        section_symbol = k + 1;
    ASSERT_NE(section_symbol, 0u);
    // The good object links; the one whose section symbol has value 4 does not.
    ASSERT_EQ(run_mandrel(dir, "-m elf_i386 -shared s.o -o good.so").status, 0);
    std::string damaged = object;
    damaged[symtab->offset + 16 * section_symbol + 4] = 4;
    dir.write("bad.o", damaged);
    std::remove(dir.file("out.so").c_str());
    const run_result r = run_mandrel(dir, "-m elf_i386 -shared bad.o -o out.so");
    expect_refused(dir, r,
                   "error: bad.o: section symbol " + std::to_string(section_symbol) +
                       " has non-zero value 4",
                   "out.so");
  }
}

}  // namespace

namespace {

// A GOT-relative reference needs its target in this output at a fixed
// distance from the GOT: one that is undefined, comes from a shared
// object, or may be preempted at run time is refused, whatever the output
// kind, which the message names, once for the two references; nothing
// is preemptible outside a shared object.  A protected reference is not
// defined locally either, which is said once too.
TEST(I386Rewrites, GotRelativeReferencesNeedATargetOfTheOutput) {
  const char *const code =
      ".text\n.globl f\nf:\n  call 1f\n1: popl %ebx\n"
      "  addl $_GLOBAL_OFFSET_TABLE_+[.-1b], %ebx\n  leal sym@GOTOFF(%ebx), %eax\n"
      "  movl sym@GOTOFF(%ebx), %ecx\n  ret\n";
  const char *const defined = ".data\n.globl sym\nsym: .long 1\n";
  const char *const hidden = ".data\n.globl sym\n.hidden sym\nsym: .long 1\n";
  struct Case {
    const char *name;
    const char *definition;  // appended to the code
    const char *link;        // mandrel's options before the inputs
    bool with_library;       // lib.so, which defines sym, after the object
    const char *refused_as;  // the kind named in the message, or none
    const char *making;      // the output named there
  };
  const Case cases[] = {
      {"defined, static executable", defined, "-static -e f", false, nullptr, nullptr},
      {"defined, position-independent executable", defined, "-pie -e f", false, nullptr, nullptr},
      {"defined, shared object", defined, "-shared", false, "preemptible", "a shared object"},
      {"defined, shared object bound to itself", defined, "-shared -Bsymbolic", false, nullptr,
       nullptr},
      {"hidden, shared object", hidden, "-shared", false, nullptr, nullptr},
      {"undefined, static executable", "", "-static -e f", false, "undefined", "an executable"},
      {"from a shared object, position-independent executable", "", "-pie -e f", true,
       "external", "a position-independent executable"},
      {"protected, from a shared object, position-independent executable", ".protected sym\n",
       "-pie -e f", true, "external", "a position-independent executable"},
  };
  ScratchDir dir;
  const std::string drob = quote(std::string(MORVANE_BINARY_DIR) + "/bin/drob") + " --32 -o ";
  dir.write("lib.s", defined);
  ASSERT_EQ(run_shell(dir, drob + "lib.o lib.s").status, 0);
  ASSERT_EQ(run_mandrel(dir, "-m elf_i386 -shared lib.o -o lib.so").status, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("g.s", std::string(code) + c.definition);
    ASSERT_EQ(run_shell(dir, drob + "g.o g.s").status, 0);
    std::remove(dir.file("out").c_str());
    const run_result r = run_mandrel(dir, "-m elf_i386 " + std::string(c.link) + " g.o" +
                                              (c.with_library ? " lib.so" : "") + " -o out");
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    if (c.refused_as == nullptr) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("R_386_GOTOFF"), std::string::npos) << r.err;
      EXPECT_TRUE(exists(dir.file("out")));
      continue;
    }
    const std::string message = std::string("g.o: relocation R_386_GOTOFF against ") +
                                c.refused_as + " symbol sym cannot be used when making " +
                                c.making + "\n";
    expect_refused(dir, r, message, "out");
    EXPECT_EQ(r.err.find(message), r.err.rfind(message)) << r.err;
    // A protected reference is also one the output cannot define, named once.
    const std::string visibility = "protected symbol 'sym' is not defined locally\n";
    EXPECT_EQ(r.err.find(visibility) != std::string::npos,
              std::string(c.definition).rfind(".protected", 0) == 0)
        << r.err;
    EXPECT_EQ(r.err.find(visibility), r.err.rfind(visibility)) << r.err;
  }
}

}  // namespace
