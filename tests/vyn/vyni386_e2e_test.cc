// i386 links end to end: C and C++ programs compiled by clang -m32, linked by
// vyn on the line that the compiler driver gives its linker, then run (under
// qemu-i386 where the kernel refuses 32-bit programs); the instruction
// rewrites of TLS accesses and GOT loads checked byte by byte.
#include <gtest/gtest.h>

#include <algorithm>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "../utils/program_test_util.h"
#include "c_programs.h"
#include "elf32_reader.h"
#include "libquill/scratch_dir.h"

namespace {

const std::string vyn_program = MORVANE_BINARY_DIR "/bin/vyn";

struct source_file {
  const char *name;
  const char *text;
};

// Whether this kernel runs i386 programs itself; where it refuses them
// they run under qemu-i386.
bool native_i386() {
  static const bool native = [] {
    ScratchDir dir;
    return run_shell(dir, "echo 'int main(){return 7;}' > t.c && clang -m32 -static "
                          "-fuse-ld=lld -o t t.c && ./t").status == 7;
  }();
  return native;
}

run_result run_i386(const ScratchDir &dir, const std::string &program) {
  return run_shell(dir, std::string("timeout 20 ") + (native_i386() ? "" : "qemu-i386 -L / ") +
                            "./" + program);
}

bool have_cxx32() {
  static const bool have = [] {
    ScratchDir dir;
    return run_shell(dir, "echo 'int main(){}' > t.cc && clang++ -m32 -static -fuse-ld=lld "
                          "-o t t.cc").status == 0;
  }();
  return have;
}

// Compiles the sources with `flags` and links them with vyn in the place of
// the driver's linker; a failed link has status 1000 + vyn's.
run_result build(const ScratchDir &dir, const std::vector<source_file> &sources,
                 const std::string &flags, const std::string &link_flags = "-static") {
  std::string objects;
  bool cplus = false;
  for (const source_file &s : sources) {
    {
      std::ofstream out(dir.file(s.name));
      out << s.text;
    }
    const std::string name = s.name;
    const bool cc = name.size() > 3 && name.substr(name.size() - 3) == ".cc";
    cplus |= cc;
    const std::string object = name.substr(0, name.rfind('.')) + ".o";
    const run_result compiled = run_shell(
        dir, std::string(cc ? "clang++" : "clang") + " -m32 -c " + flags + " -o " + object +
                 " " + name);
    if (compiled.status != 0) return compiled;
    objects += " " + object;
  }
  run_result linked = run_shell(dir, std::string(cplus ? "clang++" : "clang") + " -m32 " +
                                         link_flags + " --ld-path=" + vyn_program +
                                         " -o prog" + objects);
  if (linked.status != 0) linked.status += 1000;
  return linked;
}

constexpr char ifunc_source[] = R"(#include <stdio.h>
#include <string.h>
static int impl_one(void) { return 1; }
static int impl_two(void) { return 2; }
static int (*resolve(void))(void) { return strlen("xy") == 2 ? impl_two : impl_one; }
int chosen(void) __attribute__((ifunc("resolve")));
int (*ptr)(void) = chosen;
int main(void) {
  char buf[32];
  memset(buf, 'a', sizeof buf);
  buf[31] = 0;
  printf("%d %zu %d\n", chosen(), strlen(buf), ptr());
  return 0;
}
)";

// Each access sequence of the rewrites, behind a label that the byte
// checks find; the GOT loads that the assembler gives a plain GOT32 get the
// relaxable relocation by hand.
constexpr char sequence_source[] = R"(#include <stdio.h>
__thread int gd_var = 5;
static __thread int ld_var __attribute__((used)) = 9;
__thread int ie_var = 13;
int counter = 41;
int target_fn(void) { return 77; }
__attribute__((noinline)) int *gd_sib(void) {
  int *r;
  __asm__ volatile("at_gd_sib: leal gd_var@tlsgd(,%%ebx,1), %%eax\n\tcall ___tls_get_addr@PLT"
                   : "=a"(r) : : "ecx", "edx", "memory");
  return r;
}
__attribute__((noinline)) int *gd_base(void) {
  int *r;
  __asm__ volatile("at_gd_base: leal gd_var@tlsgd(%%ebx), %%eax\n\tcall ___tls_get_addr@PLT\n\tnop"
                   : "=a"(r) : : "ecx", "edx", "memory");
  return r;
}
__attribute__((noinline)) int *ldm_direct(void) {
  int *r;
  __asm__ volatile("at_ldm_direct: leal ld_var@tlsldm(%%ebx), %%eax\n\tcall ___tls_get_addr@PLT\n\t"
                   "leal ld_var@dtpoff(%%eax), %%eax"
                   : "=a"(r) : : "ecx", "edx", "memory");
  return r;
}
__attribute__((noinline)) int *ldm_indirect(void) {
  int *r;
  __asm__ volatile("at_ldm_indirect: leal ld_var@tlsldm(%%ebx), %%eax\n\t"
                   ".byte 0xff, 0x93\n\t.reloc ., R_386_GOT32X, ___tls_get_addr\n\t.long 0\n\tleal ld_var@dtpoff(%%eax), %%eax"
                   : "=a"(r) : : "ecx", "edx", "memory");
  return r;
}
__attribute__((noinline)) int ie_abs(void) {
  int r;
  __asm__ volatile("at_ie: movl ie_var@indntpoff, %%ecx\n\tmovl %%gs:(%%ecx), %%eax"
                   : "=a"(r) : : "ecx");
  return r;
}
__attribute__((noinline)) int gotie(void) {
  int r;
  __asm__ volatile("at_gotie: movl ie_var@gotntpoff(%%ebx), %%ecx\n\tmovl %%gs:(%%ecx), %%eax"
                   : "=a"(r) : : "ecx");
  return r;
}
__attribute__((noinline)) int *got_load(void) {
  int *r;
  __asm__ volatile("at_got_load: movl counter@GOT(%%ebx), %%eax" : "=a"(r));
  return r;
}
__attribute__((noinline)) int got_call(void) {
  int r;
  __asm__ volatile("at_got_call: .byte 0xff, 0x93\n\t.reloc ., R_386_GOT32X, target_fn\n\t.long 0" : "=a"(r) : : "ecx", "edx", "memory");
  return r;
}
__attribute__((noinline)) int got_test(void) {
  int r = -1;
  __asm__ volatile("at_got_test: .byte 0x85, 0x83\n\t.reloc ., R_386_GOT32X, counter\n\t.long 0\n\tsetne %%al\n\tmovzbl %%al, %%eax" : "+a"(r));
  return r;
}
int got_jump(void) __attribute__((naked));
int got_jump(void) { __asm__("at_got_jump: .byte 0xff, 0xa3\n\t.reloc ., R_386_GOT32X, target_fn\n\t.long 0"); }
int main(void) {
  printf("%d %d %d %d %d %d %d %d %d %d\n", *gd_sib(), *gd_base(), *ldm_direct(), *ldm_indirect(),
         ie_abs(), gotie(), *got_load(), got_call(), got_test(), got_jump());
  return 0;
}
)";

// Of several objects only one loads through the GOT and another points at
// its own static data; the first has neither.
constexpr char parts_plain_source[] = "int first(void) { return 3; }\n";
constexpr char parts_loads_source[] = R"(extern int target;
int load_target(void) { return target; }
)";
constexpr char parts_locals_source[] = R"(static int table[3] = {10, 20, 30};
int *middle = &table[1];
int target = 12;
)";
constexpr char parts_main_source[] = R"(#include <stdio.h>
int first(void);
int load_target(void);
extern int *middle;
int main(void) { printf("%d %d %d\n", first(), load_target(), *middle); return 0; }
)";

struct program_case {
  const char *name;
  std::vector<source_file> sources;
  const char *flags;
  const char *expected_output;
  bool cplus;
  const char *link_flags = "-static";  // to the driver
  uint16_t type = 2;                   // ET_EXEC, or ET_DYN for a PIE
};

const program_case program_cases[] = {
    {"stdio at -O0", {{"hello.c", hello_source}}, "-O0", "hello 42\n", false},
    {"stdio at -O2", {{"hello.c", hello_source}}, "-O2", "hello 42\n", false},
    {"position-independent code at -O2", {{"hello.c", hello_source}}, "-O2 -fPIC",
     "hello 42\n", false},
    {"position-independent executable code at -O0", {{"hello.c", hello_source}}, "-O0 -fPIE",
     "hello 42\n", false},
    {"thread-local data from executable code",
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O0", "7 5 6 101 101\n",
     false},
    {"thread-local data from position-independent code",
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O1 -fPIC",
     "7 5 6 101 101\n", false},
    {"thread-local data from position-independent executable code",
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O2 -fPIE",
     "7 5 6 101 101\n", false},
    {"an indirect function called and taken as a pointer", {{"ifunc.c", ifunc_source}}, "-O1",
     "2 31 2\n", false},
    {"an indirect function from position-independent code", {{"ifunc.c", ifunc_source}},
     "-O2 -fPIC", "2 31 2\n", false},
    {"every rewritten access sequence at -O0", {{"seq.c", sequence_source}}, "-O0",
     "5 5 9 9 13 13 41 77 1 77\n", false},
    {"every rewritten access sequence at -O2", {{"seq.c", sequence_source}}, "-O2",
     "5 5 9 9 13 13 41 77 1 77\n", false},
    {"C++ exceptions across objects",
     {{"main.cc", cxx_main_source}, {"thrower.cc", cxx_thrower_source}}, "-O1",
     "caught n=5\ndone\n", true},
    // The driver's default line: a PIE against the C library's shared objects.
    {"stdio in a PIE", {{"hello.c", hello_source}}, "-O1 -fPIE", "hello 42\n", false, "", 3},
    {"thread-local data in a PIE",
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O0 -fPIE",
     "7 5 6 101 101\n", false, "", 3},
    {"thread-local data in a PIE bound now",
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O2 -fPIE",
     "7 5 6 101 101\n", false, "-Wl,-z,now", 3},
    {"thread-local data of position-independent code in a dynamic executable",
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O1 -fPIC",
     "7 5 6 101 101\n", false, "-no-pie", 2},
    {"an indirect function in a PIE", {{"ifunc.c", ifunc_source}}, "-O1 -fPIE", "2 31 2\n",
     false, "", 3},
    {"an indirect function in a dynamic executable", {{"ifunc.c", ifunc_source}}, "-O1",
     "2 31 2\n", false, "-no-pie", 2},
    {"C++ exceptions in a PIE",
     {{"main.cc", cxx_main_source}, {"thrower.cc", cxx_thrower_source}}, "-O1 -fPIE",
     "caught n=5\ndone\n", true, "", 3},
    {"GOT loads and local pointers in some objects only",
     {{"plain.c", parts_plain_source},
      {"loads.c", parts_loads_source},
      {"locals.c", parts_locals_source},
      {"main.c", parts_main_source}},
     "-O1 -fPIE", "3 12 20\n", false},
    {"GOT loads and local pointers in some objects only, in a PIE",
     {{"plain.c", parts_plain_source},
      {"loads.c", parts_loads_source},
      {"locals.c", parts_locals_source},
      {"main.c", parts_main_source}},
     "-O1 -fPIE", "3 12 20\n", false, "", 3},
};

void PrintTo(const program_case &c, std::ostream *os) { *os << c.name; }

class VynI386Program : public ::testing::TestWithParam<program_case> {};

TEST_P(VynI386Program, LinksAndRuns) {
  const program_case &c = GetParam();
  if (c.cplus && !have_cxx32()) GTEST_SKIP() << "no 32-bit C++ library installed";
  ScratchDir dir;
  const run_result linked = build(dir, c.sources, c.flags, c.link_flags);
  ASSERT_EQ(linked.status, 0) << linked.err;
  const elf32_image img = read_elf32(read_file(dir.file("prog")));
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.machine, 3);  // EM_386
  EXPECT_EQ(img.type, c.type);
  const run_result r = run_i386(dir, "prog");
  EXPECT_EQ(r.out, c.expected_output) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, VynI386Program, ::testing::ValuesIn(program_cases),
                         [](const ::testing::TestParamInfo<program_case> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

std::string hex(const std::string &b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    if (!s.empty()) s += ' ';
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// The rewritten bytes at each label of the sequence program, linked static.
TEST(VynI386Rewrites, BytesOfEachSequence) {
  ScratchDir dir;
  const run_result linked = build(dir, {{"seq.c", sequence_source}}, "-O2");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const elf32_image img = read_elf32(read_file(dir.file("prog")));
  ASSERT_TRUE(img.ok);
  const elf32_segment *tls = nullptr;
  for (const elf32_segment &s : img.segments)
    if (s.type == 7) tls = &s;  // PT_TLS
  ASSERT_NE(tls, nullptr);
  const uint32_t align = tls->align > 1 ? tls->align : 1;
  const uint32_t tls_size = (tls->memsz + align - 1) / align * align;
  auto sym = [&](const char *name) {
    const elf32_sym *s = img.symbol(name);
    EXPECT_NE(s, nullptr) << name;
    return s != nullptr ? s->value : 0;
  };
  // How far below the thread pointer a TLS symbol lies.
  auto tpoff = [&](const char *name) { return tls_size - sym(name); };
  const std::string gd_le = std::string("\x65\xa1\0\0\0\0\x81\xe8", 8) + le32(tpoff("gd_var"));
  struct expect {
    const char *label;
    std::string bytes;
  };
  const expect expects[] = {
      {"at_gd_sib", gd_le},
      {"at_gd_base", gd_le},
      {"at_ldm_direct", std::string("\x65\xa1\0\0\0\0\x90\x8d\x74\x26\0", 11)},
      {"at_ldm_indirect", std::string("\x65\xa1\0\0\0\0\x8d\xb6\0\0\0\0", 12)},
      {"at_ie", std::string("\xc7\xc1") + le32(-tpoff("ie_var"))},
      {"at_gotie", std::string("\xc7\xc1") + le32(-tpoff("ie_var"))},
      {"at_got_load", std::string("\xc7\xc0") + le32(sym("counter"))},
      {"at_got_test", std::string("\xf7\xc0") + le32(sym("counter"))},
      {"at_got_call",
       std::string("\x67\xe8") + le32(sym("target_fn") - (sym("at_got_call") + 6))},
      {"at_got_jump",
       std::string("\xe9") + le32(sym("target_fn") - (sym("at_got_jump") + 5)) + "\x90"},
  };
  for (const expect &e : expects) {
    const uint32_t at = sym(e.label);
    EXPECT_EQ(hex(img.at(at, static_cast<uint32_t>(e.bytes.size()))), hex(e.bytes)) << e.label;
  }
}

}  // namespace

namespace {

// A copy of the sequence object with one relocation of ".rel.text" changed
// by `edit`, linked static; the link must fail with one message naming the
// file and write no output.
struct damage_case {
  const char *name;
  const char *label;  // the relocation at this label's offset (in .text)
  int offset_delta;   // moved by this much
  int new_type;       // or -1 to keep its type
  const char *message;
  int from_end = -1;  // when set, the relocation moves this far before the end of .text
};

const damage_case damage_cases[] = {
    {"unknown relocation type", "at_got_load", 2, 200,
     "unrecognized relocation (0xc8) in section `.text'"},
    {"GD sequence moved onto other bytes", "at_gd_sib", 1, -1, "TLS transition from R_386_TLS_GD"},
    {"LDM sequence with the wrong call", "at_ldm_direct", 3, -1,
     "TLS transition from R_386_TLS_LDM"},
    {"GOT load whose field passes the end", "at_got_load", 0, -1, "reloc against `counter'", 2},
    {"LDM sequence at the end of the section", "at_ldm_indirect", 0, -1,
     "TLS transition from R_386_TLS_LDM", 9},
    {"GD sequence at the end of the section", "at_gd_base", 0, -1,
     "TLS transition from R_386_TLS_GD", 9},
};

class VynI386Damage : public ::testing::TestWithParam<damage_case> {};

TEST_P(VynI386Damage, FailsWithOneMessage) {
  const damage_case &c = GetParam();
  ScratchDir dir;
  {
    std::ofstream out(dir.file("seq.c"));
    out << sequence_source;
  }
  ASSERT_EQ(run_shell(dir, "clang -m32 -O0 -c -o seq.o seq.c").status, 0);
  std::string object = read_file(dir.file("seq.o"));
  const elf32_image img = read_elf32(object);
  const elf32_section *rel = img.section(".rel.text");
  const elf32_sym *label = img.symbol(c.label);
  ASSERT_NE(rel, nullptr);
  ASSERT_NE(label, nullptr);
  bool edited = false;
  for (uint32_t i = 0; i + 8 <= rel->size && !edited; i += 8) {
    const uint32_t at = rel->offset + i;
    const uint32_t r_offset = img.get<uint32_t>(at);
    // The first relocation inside the labelled instruction.
    if (r_offset < label->value || r_offset > label->value + 3) continue;
    const uint32_t moved =
        c.from_end >= 0 ? img.section(".text")->size - c.from_end : r_offset + c.offset_delta;
    for (int b = 0; b < 4; ++b) object[at + b] = static_cast<char>(moved >> (8 * b));
    if (c.new_type >= 0) object[at + 4] = static_cast<char>(c.new_type);
    edited = true;
  }
  ASSERT_TRUE(edited);
  {
    std::ofstream out(dir.file("bad.o"), std::ios::binary);
    out << object;
  }
  const run_result r = run_shell(
      dir, "clang -m32 -static --ld-path=" + vyn_program + " -o prog bad.o");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("bad.o"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir.file("prog")));
}

INSTANTIATE_TEST_SUITE_P(Cases, VynI386Damage, ::testing::ValuesIn(damage_cases),
                         [](const ::testing::TestParamInfo<damage_case> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// A member aligned to 2 GiB puts its segment past the end of a 32-bit
// address space: the link is refused, with no 2 GiB output written.
TEST(VynI386Damage, SegmentPastTheEndOfTheAddressSpace) {
  ScratchDir dir;
  {
    std::ofstream out(dir.file("a.s"));
    out << ".globl _start\n_start: ret\n.data\n.long 1\n.section .data.big,\"aw\"\n"
           ".p2align 31\nbig: .long 2\n.space 0x200\n";
  }
  ASSERT_EQ(run_shell(dir, "clang -m32 -c -o a.o a.s").status, 0);
  const run_result r =
      run_shell(dir, vyn_program + " -m elf_i386 -static -nostdlib -o prog a.o");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("passes the end of the 32-bit address space"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir.file("prog")));
}

constexpr char ifunc_in_note_source[] = R"(static int impl(void) { return 1; }
static int (*resolve(void))(void) { return impl; }
int chosen(void) __attribute__((ifunc("resolve")));
__asm__(".pushsection .note.odd,\"\",@progbits\n.long chosen\n.popsection");
int main(void) { return chosen(); }
)";

// An indirect function named from a section the program does not load is
// refused with the message, not ended as an internal fault.
TEST(VynI386Damage, IndirectFunctionFromUnloadedSection) {
  ScratchDir dir;
  const run_result r = build(dir, {{"note.c", ifunc_in_note_source}}, "-O1");
  EXPECT_EQ(r.status, 1001) << r.err;
  EXPECT_NE(r.err.find("note.o: relocation R_386_32 against STT_GNU_IFUNC symbol `chosen' "
                       "isn't supported"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(dir.file("prog")));
}

}  // namespace

namespace {

// The indirect-function PLT of a static program read back: every 16-byte
// entry jumps through the absolute address of its own GOT slot; each slot
// has one R_386_IRELATIVE that names it, and the slot holds the resolver's
// address inside the text.
TEST(VynI386Rewrites, IndirectFunctionPltOfAStaticProgram) {
  ScratchDir dir;
  const run_result linked = build(dir, {{"ifunc.c", ifunc_source}}, "-O1");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const elf32_image img = read_elf32(read_file(dir.file("prog")));
  ASSERT_TRUE(img.ok);
  const elf32_section *plt = img.section(".plt");
  const elf32_section *got = img.section(".got.plt");
  const elf32_section *rel = img.section(".rel.plt");
  const elf32_section *text = img.section(".text");
  ASSERT_NE(plt, nullptr);
  ASSERT_NE(got, nullptr);
  ASSERT_NE(rel, nullptr);
  ASSERT_NE(text, nullptr);
  ASSERT_GT(plt->size, 0u);
  ASSERT_EQ(plt->size % 16, 0u);
  const std::vector<elf32_rel> rels = img.rels(*rel);
  ASSERT_EQ(rels.size(), plt->size / 16) << "one relocation per entry";
  const elf32_sym *start = img.symbol("__rel_iplt_start");
  const elf32_sym *stop = img.symbol("__rel_iplt_end");
  ASSERT_NE(start, nullptr);
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(start->value, rel->addr);
  EXPECT_EQ(stop->value, rel->addr + rel->size);
  for (uint32_t at = 0; at < plt->size; at += 16) {
    const std::string entry = img.at(plt->addr + at, 16);
    ASSERT_EQ(entry.size(), 16u);
    EXPECT_EQ(hex(entry.substr(0, 2)), "ff 25") << at;
    EXPECT_EQ(hex(entry.substr(6, 1)), "68") << at;
    EXPECT_EQ(hex(entry.substr(11, 1)), "e9") << at;
    uint32_t slot = 0;
    for (int i = 0; i < 4; ++i) slot |= uint32_t{static_cast<unsigned char>(entry[2 + i])} << (8 * i);
    EXPECT_GE(slot, got->addr);
    EXPECT_LE(slot + 4, got->addr + got->size);
    bool named = false;
    for (const elf32_rel &r : rels) named |= r.offset == slot && r.type() == 42 && r.sym() == 0;
    EXPECT_TRUE(named) << "no R_386_IRELATIVE names the slot of entry " << at;
    const uint32_t resolver = img.get<uint32_t>(got->offset + (slot - got->addr));
    EXPECT_GE(resolver, text->addr);
    EXPECT_LT(resolver, text->addr + text->size);
  }
}

}  // namespace

namespace {

constexpr char library_source[] = R"(#include <stdio.h>
__thread int lib_tls = 20;
int lib_counter = 5;
int lib_value(int x) { return x * 2 + lib_counter + lib_tls; }
int hidden_helper(void) { return 99; }
)";

constexpr char library_user_source[] = R"(#include <stdio.h>
#include <dlfcn.h>
extern int lib_value(int);
extern int lib_counter;
int main(void) {
  lib_counter += 1;
  printf("%d\n", lib_value(10));
  void *h = dlopen("./liblib.so", RTLD_NOW);
  if (!h) { printf("dlopen: %s\n", dlerror()); return 1; }
  int (*f)(int) = (int (*)(int))dlsym(h, "lib_value");
  printf("%d\n", f(1));
  return 0;
}
)";

// A shared library with a version script, linked by vyn, used by a program
// that vyn links against it and opened again with dlopen.
TEST(VynI386Shared, LibraryUsedDirectlyAndThroughDlopen) {
  ScratchDir dir;
  {
    std::ofstream out(dir.file("lib.c"));
    out << library_source;
  }
  {
    std::ofstream out(dir.file("lib.map"));
    out << "VERS_1 { global: lib_value; lib_counter; lib_tls; local: *; };\n";
  }
  {
    std::ofstream out(dir.file("use.c"));
    out << library_user_source;
  }
  ASSERT_EQ(run_shell(dir, "clang -m32 -O1 -fPIC -c lib.c && clang -m32 -O1 -c use.c").status, 0);
  const run_result lib = run_shell(dir, "clang -m32 -shared --ld-path=" + vyn_program +
                                            " -Wl,--version-script=lib.map -o liblib.so lib.o");
  ASSERT_EQ(lib.status, 0) << lib.err;
  const elf32_image img = read_elf32(read_file(dir.file("liblib.so")));
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.type, 3);  // ET_DYN
  EXPECT_NE(img.section(".dynamic"), nullptr);
  const run_result prog = run_shell(dir, "clang -m32 --ld-path=" + vyn_program +
                                             " -o prog use.o -L. -llib -Wl,-rpath,.");
  ASSERT_EQ(prog.status, 0) << prog.err;
  const run_result r = run_i386(dir, "prog");
  EXPECT_EQ(r.out, "46\n28\n") << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace

namespace {

// A shared library's dynamic relocations are sorted: the relative ones
// first in address order, counted by DT_RELCOUNT, then those against one
// symbol side by side; the library still works.
TEST(VynI386Shared, DynamicRelocationsSortedAndCounted) {
  ScratchDir dir;
  std::ofstream(dir.file("lib.c")) << R"(static int a = 1, b = 2, c = 3;
int x = 10, y = 20;
int *global_ptrs[] = {&x, &y, &x, &y};
int *local_ptrs[] = {&a, &b, &c};
int lib_sum(void) {
  int s = 0;
  for (int i = 0; i < 3; ++i) s += *local_ptrs[i];
  for (int i = 0; i < 4; ++i) s += *global_ptrs[i];
  return s;
}
)";
  std::ofstream(dir.file("use.c"))
      << "#include <stdio.h>\nint lib_sum(void);\nint main(void) { printf(\"%d\\n\", lib_sum()); }\n";
  ASSERT_EQ(run_shell(dir, "clang -m32 -O1 -fPIC -c lib.c && clang -m32 -O1 -c use.c").status, 0);
  const run_result lib =
      run_shell(dir, "clang -m32 -shared --ld-path=" + vyn_program + " -o libsum.so lib.o");
  ASSERT_EQ(lib.status, 0) << lib.err;
  const elf32_image img = read_elf32(read_file(dir.file("libsum.so")));
  ASSERT_TRUE(img.ok);
  const elf32_section *const rel_dyn = img.section(".rel.dyn");
  const elf32_section *const dynamic = img.section(".dynamic");
  ASSERT_NE(rel_dyn, nullptr);
  ASSERT_NE(dynamic, nullptr);
  const std::vector<elf32_rel> rels = img.rels(*rel_dyn);
  constexpr unsigned R_386_RELATIVE = 8;
  std::size_t relative = 0;
  while (relative < rels.size() && rels[relative].type() == R_386_RELATIVE) ++relative;
  EXPECT_GE(relative, 3u);  // the three local pointers at least
  for (std::size_t i = 1; i < relative; ++i) EXPECT_LT(rels[i - 1].offset, rels[i].offset);
  std::vector<uint32_t> symbols;
  for (std::size_t i = relative; i < rels.size(); ++i) {
    EXPECT_NE(rels[i].type(), R_386_RELATIVE) << "relative relocation after the others";
    if (symbols.empty() || symbols.back() != rels[i].sym()) {
      EXPECT_EQ(std::count(symbols.begin(), symbols.end(), rels[i].sym()), 0)
          << "symbol " << rels[i].sym() << " in two runs";
      symbols.push_back(rels[i].sym());
    }
  }
  uint32_t relcount = 0;
  for (uint32_t off = dynamic->offset; off + 8 <= dynamic->offset + dynamic->size; off += 8) {
    const int32_t tag = img.get<int32_t>(off);
    if (tag == 0) break;
    if (tag == 0x6ffffffa) relcount = img.get<uint32_t>(off + 4);  // DT_RELCOUNT
  }
  EXPECT_EQ(relcount, relative);
  const run_result prog =
      run_shell(dir, "clang -m32 --ld-path=" + vyn_program + " -o prog use.o -L. -lsum");
  ASSERT_EQ(prog.status, 0) << prog.err;
  const run_result r = run_shell(dir, std::string("LD_LIBRARY_PATH=. timeout 20 ") +
                                          (native_i386() ? "" : "qemu-i386 -L / ") + "./prog");
  EXPECT_EQ(r.out, "66\n") << r.err;
}

// The lazy PLT of a dynamic executable read back: PLT0 pushes GOT+4 and
// jumps through GOT+8; each entry jumps through its own .got.plt slot,
// pushes its relocation's offset and jumps back to PLT0; each slot starts
// at its entry's push and has one R_386_JUMP_SLOT; DT_RELSZ leaves the PLT
// relocations out.
TEST(VynI386Rewrites, LazyPltOfADynamicExecutable) {
  ScratchDir dir;
  const run_result linked = build(dir, {{"hello.c", hello_source}}, "-O1", "-no-pie");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const elf32_image img = read_elf32(read_file(dir.file("prog")));
  ASSERT_TRUE(img.ok);
  const elf32_section *plt = img.section(".plt");
  const elf32_section *got = img.section(".got.plt");
  const elf32_section *rel = img.section(".rel.plt");
  const elf32_section *dyn = img.section(".dynamic");
  ASSERT_NE(plt, nullptr);
  ASSERT_NE(got, nullptr);
  ASSERT_NE(rel, nullptr);
  ASSERT_NE(dyn, nullptr);
  ASSERT_GE(plt->size, 32u);
  const std::string plt0 = img.at(plt->addr, 16);
  EXPECT_EQ(hex(plt0), hex(std::string("\xff\x35", 2) + le32(got->addr + 4) +
                           std::string("\xff\x25", 2) + le32(got->addr + 8) +
                           std::string(4, '\0')));
  const std::vector<elf32_rel> rels = img.rels(*rel);
  ASSERT_EQ(rels.size(), plt->size / 16 - 1);
  for (uint32_t i = 0; i + 1 < plt->size / 16; ++i) {
    const uint32_t entry = plt->addr + 16 * (i + 1);
    const uint32_t slot = got->addr + 12 + 4 * i;
    EXPECT_EQ(hex(img.at(entry, 16)),
              hex(std::string("\xff\x25", 2) + le32(slot) + "\x68" + le32(8 * i) + "\xe9" +
                  le32(-(16 * (i + 1) + 16))))
        << i;
    EXPECT_EQ(img.get<uint32_t>(got->offset + 12 + 4 * i), entry + 6) << i;
    EXPECT_EQ(rels[i].offset, slot) << i;
    EXPECT_EQ(rels[i].type(), 7u) << i;  // R_386_JUMP_SLOT
  }
  // DT_RELSZ (18) counts .rel.dyn alone; DT_PLTRELSZ (2) the PLT's.
  uint32_t relsz = 0, pltrelsz = 0;
  bool have_relsz = false;
  for (uint32_t at = 0; at + 8 <= dyn->size; at += 8) {
    const uint32_t tag = img.get<uint32_t>(dyn->offset + at);
    const uint32_t value = img.get<uint32_t>(dyn->offset + at + 4);
    if (tag == 18) {
      relsz = value;
      have_relsz = true;
    }
    if (tag == 2) pltrelsz = value;
  }
  EXPECT_EQ(pltrelsz, rel->size);
  const elf32_section *reldyn = img.section(".rel.dyn");
  if (have_relsz) EXPECT_EQ(relsz, reldyn != nullptr ? reldyn->size : 0u);
  const run_result r = run_i386(dir, "prog");
  EXPECT_EQ(r.out, "hello 42\n") << r.err;
}

}  // namespace

namespace {

// A library with thread-local data whose own code reaches it through a
// descriptor, and a program that reaches it through a general-dynamic call
// and a descriptor: in the library the descriptor stays (R_386_TLS_DESC);
// in the program both become initial-exec loads of GOT words that the
// loader fills with R_386_TLS_TPOFF32. The code sets up its own GOT
// pointer so the rewritten loads find it.
constexpr char tls_library_source[] = R"(#define GOT_EBX \
  "call 0f\n0:\tpopl %%ebx\n\taddl $_GLOBAL_OFFSET_TABLE_+(.-0b), %%ebx\n\t"
__thread int lib_var = 21;
__thread int lib_other = 4;
int lib_data = 1234;
int get_lib_data(void) { return lib_data; }
int *lib_data_address(void) { return &lib_data; }
int *lib_desc(void) {
  int *r;
  __asm__ volatile(GOT_EBX "at_lib_desc: leal lib_var@tlsdesc(%%ebx), %%eax\n\t"
                   "call *lib_var@tlscall(%%eax)\n\taddl %%gs:0, %%eax"
                   : "=a"(r) : : "ebx", "memory");
  return r;
}
)";

constexpr char tls_program_source[] = R"(#include <stdio.h>
#define GOT_EBX \
  "call 0f\n0:\tpopl %%ebx\n\taddl $_GLOBAL_OFFSET_TABLE_+(.-0b), %%ebx\n\t"
extern __thread int lib_var, lib_other;
int *lib_desc(void);
__attribute__((noinline)) int *gd_lib(void) {
  int *r;
  __asm__ volatile(GOT_EBX "at_gd: leal lib_var@tlsgd(,%%ebx,1), %%eax\n\tcall ___tls_get_addr@PLT"
                   : "=a"(r) : : "ebx", "ecx", "edx", "memory");
  return r;
}
__attribute__((noinline)) int *desc_lib(void) {
  int *r;
  __asm__ volatile(GOT_EBX "at_desc: leal lib_other@tlsdesc(%%ebx), %%eax\n\t"
                   "at_desc_call: call *lib_other@tlscall(%%eax)\n\taddl %%gs:0, %%eax"
                   : "=a"(r) : : "ebx", "memory");
  return r;
}
int main(void) {
  printf("%d %d %d %d\n", *gd_lib(), *desc_lib(), *lib_desc(),
         gd_lib() == lib_desc() && desc_lib() == &lib_other);
  return 0;
}
)";

// Data of the library used by code that is not position-independent.
constexpr char copy_program_source[] = R"(#include <stdio.h>
extern int lib_data;
int get_lib_data(void);
int *lib_data_address(void);
int main(void) {
  lib_data += 1;
  printf("%d %d %d\n", lib_data, get_lib_data(), lib_data_address() == &lib_data);
  return 0;
}
)";

// The thread-local library, linked by vyn, and `program` compiled with
// `flags`, in a fresh directory.
void build_library_and_program(const ScratchDir &dir, const char *program, const char *flags) {
  std::ofstream(dir.file("lib.c")) << tls_library_source;
  std::ofstream(dir.file("prog.c")) << program;
  ASSERT_EQ(run_shell(dir, "clang -m32 -O1 -fPIC -c lib.c && clang -m32 -O1 " +
                               std::string(flags) + " -c prog.c")
                .status,
            0);
  const run_result lib =
      run_shell(dir, "clang -m32 -shared --ld-path=" + vyn_program + " -o libt.so lib.o");
  ASSERT_EQ(lib.status, 0) << lib.err;
}

// Each dynamic relocation of a section with the name of its symbol.
std::vector<std::pair<unsigned, std::string>> dynamic_relocations(const elf32_image &img,
                                                                  const char *section) {
  std::vector<std::pair<unsigned, std::string>> out;
  const elf32_section *const rel = img.section(section);
  const elf32_section *const dynsym = img.section(".dynsym");
  const elf32_section *const dynstr = img.section(".dynstr");
  if (rel == nullptr || dynsym == nullptr || dynstr == nullptr) return out;
  for (const elf32_rel &r : img.rels(*rel)) {
    const uint32_t name = img.get<uint32_t>(dynsym->offset + 16 * r.sym());
    out.emplace_back(r.type(), std::string(img.bytes.c_str() + dynstr->offset + name));
  }
  return out;
}

// The address of the GOT word that a relocation of `type` against `name` fills.
uint32_t relocated_word(const elf32_image &img, const char *section, unsigned type,
                        const std::string &name) {
  const elf32_section *const rel = img.section(section);
  const std::vector<std::pair<unsigned, std::string>> named = dynamic_relocations(img, section);
  if (rel == nullptr) return 0;
  const std::vector<elf32_rel> rels = img.rels(*rel);
  for (std::size_t i = 0; i < rels.size(); ++i)
    if (named[i].first == type && named[i].second == name) return rels[i].offset;
  return 0;
}

TEST(VynI386Dynamic, DescriptorsAndGeneralDynamicAccessesBecomeInitialExec) {
  constexpr unsigned R_386_TLS_TPOFF32 = 37, R_386_TLS_DESC = 41;
  ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(build_library_and_program(dir, tls_program_source, "-fPIC"));
  const elf32_image library = read_elf32(read_file(dir.file("libt.so")));
  ASSERT_TRUE(library.ok);
  std::vector<std::pair<unsigned, std::string>> lib_relocs =
      dynamic_relocations(library, ".rel.dyn");
  for (const auto &r : dynamic_relocations(library, ".rel.plt")) lib_relocs.push_back(r);
  EXPECT_NE(std::find(lib_relocs.begin(), lib_relocs.end(),
                      std::make_pair(R_386_TLS_DESC, std::string("lib_var"))),
            lib_relocs.end());

  struct Case {
    const char *name, *link_flags;
  } const cases[] = {{"PIE", ""}, {"dynamic executable", "-no-pie"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result linked =
        run_shell(dir, "clang -m32 " + std::string(c.link_flags) + " --ld-path=" + vyn_program +
                           " -o prog prog.o ./libt.so -Wl,-rpath,.");
    ASSERT_EQ(linked.status, 0) << linked.err;
    const run_result r = run_i386(dir, "prog");
    EXPECT_EQ(r.out, "21 4 21 1\n") << r.err;
    const elf32_image img = read_elf32(read_file(dir.file("prog")));
    ASSERT_TRUE(img.ok);
    const elf32_section *const gotplt = img.section(".got.plt");
    ASSERT_NE(gotplt, nullptr);
    const uint32_t var_word = relocated_word(img, ".rel.dyn", R_386_TLS_TPOFF32, "lib_var");
    const uint32_t other_word = relocated_word(img, ".rel.dyn", R_386_TLS_TPOFF32, "lib_other");
    ASSERT_NE(var_word, 0u);
    ASSERT_NE(other_word, 0u);
    auto label = [&img](const char *name) {
      const elf32_sym *const s = img.symbol(name);
      EXPECT_NE(s, nullptr) << name;
      return s != nullptr ? s->value : 0;
    };
    // The call to the resolver becomes a load of the thread pointer less
    // the GOT word; the descriptor's lea a load of its word, the call a
    // negation of the (positive) offset.
    EXPECT_EQ(hex(img.at(label("at_gd"), 12)),
              hex(std::string("\x65\xa1\0\0\0\0\x2b\x83", 8) + le32(var_word - gotplt->addr)));
    EXPECT_EQ(hex(img.at(label("at_desc"), 6)),
              hex(std::string("\x8b\x83") + le32(other_word - gotplt->addr)));
    EXPECT_EQ(hex(img.at(label("at_desc_call"), 2)), hex("\xf7\xd8"));
  }
}

// Library data that a non-PIC dynamic executable uses is copied into the
// executable (R_386_COPY), and the library's own accesses see the copy.
TEST(VynI386Dynamic, CopyRelocationInADynamicExecutable) {
  constexpr unsigned R_386_COPY = 5;
  ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(build_library_and_program(dir, copy_program_source, "-fno-pic"));
  const run_result linked = run_shell(dir, "clang -m32 -no-pie --ld-path=" + vyn_program +
                                               " -o prog prog.o ./libt.so -Wl,-rpath,.");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const run_result r = run_i386(dir, "prog");
  EXPECT_EQ(r.out, "1235 1235 1\n") << r.err;
  const elf32_image img = read_elf32(read_file(dir.file("prog")));
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.type, 2);  // ET_EXEC
  const uint32_t copied = relocated_word(img, ".rel.dyn", R_386_COPY, "lib_data");
  ASSERT_NE(copied, 0u);
  const elf32_sym *const sym = img.symbol("lib_data");
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(sym->value, copied);
}

}  // namespace
