// The bytes that mandrel's x86-64 back end writes, checked by the tests'
// own ELF reader on programs that the project's assembler or clang made:
// GOT-load, call and jump rewrites, the TLS rewrites, PLT entries and
// .got.plt words, relocation values at the edges of their fields, and the
// messages for relocations that cannot be applied.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

std::string drob_path() { return std::string(MORVANE_BINARY_DIR) + "/bin/drob"; }

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

std::string le32(uint64_t v) {
  return bytes({static_cast<int>(v & 0xff), static_cast<int>((v >> 8) & 0xff),
                static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 24) & 0xff)});
}

std::string hex(const std::string &s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Assembles source with drob and links it by itself with mandrel.
struct Linked {
  run_result link;
  test_elf::Elf elf = test_elf::Elf::from_bytes("");

  uint64_t sym(const std::string &name) const {
    const auto s = elf.symbol(name);
    EXPECT_TRUE(s.has_value()) << name;
    return s ? s->value : 0;
  }
  // The bytes at an address, as a string for comparisons.
  std::string at(uint64_t addr, size_t n) const {
    const std::vector<unsigned char> b = elf.at(addr, n);
    return std::string(b.begin(), b.end());
  }
};

Linked assemble_and_link(const Mandrel_dir &d, const std::string &source,
                         const std::string &options = "") {
  Linked l;
  d.dir().write("t.s", source);
  const run_result as = run_shell(d.dir(), quote(drob_path()) + " --64 -o t.o t.s");
  EXPECT_EQ(as.status, 0) << as.err;
  l.link = d.mandrel("-static -e _start " + options + " t.o -o t");
  l.elf = test_elf::Elf(d.file("t"));
  return l;
}

// Labels mark each instruction; the expected bytes follow from the
// addresses of the labels and symbols in the output.
TEST(X86_64, GotLoadsCallsAndJumpsToLocalDefinitionsBecomeDirect) {
  Mandrel_dir d;
  const Linked l = assemble_and_link(d, R"(
	.text
	.globl _start, fn, data
	.type fn, @function
_start:
i_mov:	movq data@GOTPCREL(%rip), %rax
i_call:	call *fn@GOTPCREL(%rip)
i_jmp:	jmp *fn@GOTPCREL(%rip)
i_weak:	movq w@GOTPCREL(%rip), %rcx
i_local:	movq local@GOTPCREL(%rip), %rdx
i_rel:	.byte 0xff, 0x15
	.reloc ., R_X86_64_GOTPCREL, fn-4
	.long 0
fn:	ret
	.weak w
	.data
data:	.quad 1
local:	.quad 2
)");
  ASSERT_EQ(l.link.status, 0) << l.link.err;
  ASSERT_TRUE(l.elf.ok());
  const uint64_t fn = l.sym("fn"), data = l.sym("data"), local = l.sym("local");
  struct Case {
    const char *name;
    uint64_t at;
    std::string expected;
  };
  const uint64_t mov = l.sym("i_mov"), call = l.sym("i_call"), jmp = l.sym("i_jmp"),
                 lcl = l.sym("i_local");
  const Case cases[] = {
      {"mov from the GOT becomes lea", mov, bytes({0x48, 0x8d, 0x05}) + le32(data - (mov + 7))},
      {"call through the GOT becomes a prefixed direct call", call,
       bytes({0x67, 0xe8}) + le32(fn - (call + 6))},
      {"jmp through the GOT becomes a direct jump and a nop", jmp,
       bytes({0xe9}) + le32(fn - (jmp + 5)) + bytes({0x90})},
      {"a local symbol's load becomes lea", lcl,
       bytes({0x48, 0x8d, 0x15}) + le32(local - (lcl + 7))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(l.at(c.at, c.expected.size())), hex(c.expected));
  }
  // A weak undefined symbol keeps its load, from a GOT entry that holds 0;
  // so does a call under plain GOTPCREL.
  const uint64_t weak = l.sym("i_weak");
  const std::string load = l.at(weak, 7);
  ASSERT_EQ(load.size(), 7u);
  EXPECT_EQ(hex(load.substr(0, 3)), "48 8b 0d");
  const uint64_t slot = weak + 7 + static_cast<int32_t>(test_elf::le(reinterpret_cast<const unsigned char *>(load.data()) + 3, 4));
  const test_elf::Section *got = l.elf.section(".got");
  ASSERT_NE(got, nullptr);
  EXPECT_GE(slot, got->addr);
  EXPECT_LT(slot, got->addr + got->size);
  EXPECT_EQ(l.elf.word_at(slot, 8), 0u);
  const uint64_t rel = l.sym("i_rel");
  const std::string plain = l.at(rel, 6);
  EXPECT_EQ(hex(plain.substr(0, 2)), "ff 15");
  const uint64_t fn_slot = rel + 6 + static_cast<int32_t>(test_elf::le(reinterpret_cast<const unsigned char *>(plain.data()) + 2, 4));
  EXPECT_EQ(l.elf.word_at(fn_slot, 8), fn);
}

TEST(X86_64, TlsAccessesOfAnExecutableBecomeLocalExec) {
  Mandrel_dir d;
  const Linked l = assemble_and_link(d, R"(
	.text
	.globl _start, __tls_get_addr
_start:
gd:	.byte 0x66
	leaq x@tlsgd(%rip), %rdi
	.value 0x6666
	rex64 call __tls_get_addr@PLT
ie_mov:	movq x@gottpoff(%rip), %r12
ie_add:	addq x@gottpoff(%rip), %r12
ie_rax:	addq x@gottpoff(%rip), %rax
ld:	leaq y@tlsld(%rip), %rdi
	call __tls_get_addr@PLT
__tls_get_addr:
	ret
	.section .tbss,"awT",@nobits
	.zero 16
x:	.zero 4
y:	.zero 12
)");
  ASSERT_EQ(l.link.status, 0) << l.link.err;
  EXPECT_EQ(l.link.err, "");
  ASSERT_TRUE(l.elf.ok());
  uint64_t memsz = 0;
  for (const test_elf::Segment &s : l.elf.segments())
    if (s.type == 7 /* PT_TLS */) memsz = s.memsz;
  ASSERT_EQ(memsz, 32u);
  // x lies 16 bytes into the TLS block: 16 below the thread pointer.
  const std::string tpoff = le32(static_cast<uint64_t>(16 - 32));
  struct Case {
    const char *name;
    const char *label;
    std::string expected;
  };
  const Case cases[] = {
      {"general dynamic", "gd",
       bytes({0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0, 0x48, 0x8d, 0x80}) + tpoff},
      {"mov into %r12", "ie_mov", bytes({0x49, 0xc7, 0xc4}) + tpoff},
      {"add to %r12", "ie_add", bytes({0x49, 0x81, 0xc4}) + tpoff},
      {"add to %rax", "ie_rax", bytes({0x48, 0x8d, 0x80}) + tpoff},
      {"local dynamic", "ld",
       bytes({0x66, 0x66, 0x66, 0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(l.at(l.sym(c.label), c.expected.size())), hex(c.expected));
  }
}

TEST(X86_64, AnIndirectFunctionGetsAPltEntryAndItsSlot) {
  Mandrel_dir d;
  const Linked l = assemble_and_link(d, R"(
	.text
	.globl _start, pick
	.type pick, @gnu_indirect_function
_start:
	call pick
pick:	ret
)");
  ASSERT_EQ(l.link.status, 0) << l.link.err;
  ASSERT_TRUE(l.elf.ok());
  const test_elf::Section *plt = l.elf.section(".plt");
  const test_elf::Section *got_plt = l.elf.section(".got.plt");
  ASSERT_TRUE(plt != nullptr && got_plt != nullptr);
  // The first entry, then the IRELATIVE entry: its jump slot follows the
  // three reserved words.
  EXPECT_EQ(plt->size, 32u);
  EXPECT_EQ(plt->entsize, 16u);
  const uint64_t p = plt->addr, q = got_plt->addr;
  const std::string first = bytes({0xff, 0x35}) + le32(q + 8 - (p + 6)) + bytes({0xff, 0x25}) +
                            le32(q + 16 - (p + 12)) + bytes({0x90, 0x90, 0x90, 0x90});
  const std::string entry = bytes({0xff, 0x25}) + le32(q + 24 - (p + 16 + 6)) + bytes({0x68}) +
                            le32(0) + bytes({0xe9}) + le32(static_cast<uint64_t>(-32));
  EXPECT_EQ(hex(l.at(p, 16)), hex(first));
  EXPECT_EQ(hex(l.at(p + 16, 16)), hex(entry));
  EXPECT_EQ(l.elf.word_at(q, 8), 0u);  // no .dynamic in a static program
  EXPECT_EQ(l.elf.word_at(q + 24, 8), p + 16 + 6);
  const std::vector<test_elf::Rela> rel = l.elf.relas(".rela.plt");
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_EQ(rel[0].type, 37u);
  EXPECT_EQ(rel[0].offset, q + 24);
  EXPECT_EQ(static_cast<uint64_t>(rel[0].addend), l.sym("pick"));
  // The call goes to the PLT entry.
  const std::string call = l.at(l.sym("_start"), 5);
  EXPECT_EQ(hex(call), hex(bytes({0xe8}) + le32(p + 16 - (l.sym("_start") + 5))));
}

// An indirect function whose section is not in the output (a script
// discards it, or a damaged object's .text has no type) is an undefined
// function: the reference to it is the discarded-section warning, and no
// PLT entry or IRELATIVE relocation names it, on x86-64 and i386 alike.
TEST(X86_64, AnIndirectFunctionInADiscardedSectionIsNoneAtAll) {
  const char source[] = R"(
static int impl(void) { return 3; }
static void *res(void) { return (void *)impl; }
int ifn(void) __attribute__((ifunc("res")));
int (*fp)(void) = ifn;
void _start(void) { fp(); }
)";
  for (const char *arch : {"", "-m32"}) {
    SCOPED_TRACE(*arch != '\0' ? "i386" : "x86-64");
    Mandrel_dir d;
    ASSERT_TRUE(d.compile("if", source, std::string(arch) + " -O1 -fno-pic -ffunction-sections"));
    ASSERT_TRUE(d.compile("whole", source, std::string(arch) + " -O1 -fno-pic"));
    d.dir().write("disc.ld", "SECTIONS { . = 0x400000; /DISCARD/ : { *(.text.res) } "
                             ".text : { *(.text*) } .data : { *(.data*) } }\n");
    // The same object with its .text section of type SHT_NULL.
    std::string whole = read_file(d.file("whole.o"));
    const cross_elf::Elf elf(d.file("whole.o"));
    const cross_elf::Section *text = elf.section(".text");
    ASSERT_NE(text, nullptr);
    for (int i = 0; i < 4; ++i) whole[text->header_offset + 4 + i] = 0;
    d.dir().write("null.o", whole);
    const std::string emulation = *arch != '\0' ? "-m elf_i386 " : "";
    for (const char *link : {"-static -T disc.ld if.o", "-static -e _start null.o"}) {
      SCOPED_TRACE(link);
      const run_result r = d.mandrel(emulation + link + " -o out");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("warning: relocation refers to discarded section"), std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    }
  }
}

TEST(X86_64, AJumpSlotOutOfReachOfItsPltEntryIsReported) {
  Mandrel_dir d;
  const Linked l = assemble_and_link(d, R"(
	.text
	.globl _start, pick
	.type pick, @gnu_indirect_function
_start:
	call pick
pick:	ret
)", "-Tdata 0x300000000");
  EXPECT_EQ(l.link.status, 1);
  EXPECT_NE(l.link.err.find("error: PC-relative offset overflow in PLT entry 1"),
            std::string::npos)
      << l.link.err;
}

TEST(X86_64, FieldValuesAtTheEdgesOfTheirChecks) {
  struct Case {
    const char *name;
    const char *type;
    const char *value;
    bool overflows;
    const char *target = "v";  // the relocation's symbol and addend
  };
  const Case cases[] = {
      {"32 at its top", "R_X86_64_32", "0xffffffff", false},
      {"32 one past", "R_X86_64_32", "0x100000000", true},
      {"32S at its top", "R_X86_64_32S", "0x7fffffff", false},
      {"32S one past the top", "R_X86_64_32S", "0x80000000", true},
      {"32S at its bottom", "R_X86_64_32S", "-0x80000000", false},
      {"32S one below", "R_X86_64_32S", "-0x80000001", true},
      {"16 at its unsigned top", "R_X86_64_16", "0xffff", false},
      {"16 at its signed bottom", "R_X86_64_16", "-0x8000", false},
      {"16 one past", "R_X86_64_16", "0x10000", true},
      {"64 takes anything", "R_X86_64_64", "-1", false},
      // The reach is computed as addresses wrap, not by a signed sum.
      {"PC32 to the top half of the addresses", "R_X86_64_PC32", "0x8000000000000000", true,
       "v-4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    const Linked l = assemble_and_link(d, std::string(R"(
	.text
	.globl _start, v
_start:
	.reloc ., )") + c.type + ", " + c.target + R"(
	.quad 0
	.set v, )" + c.value + "\n");
    if (c.overflows) {
      EXPECT_EQ(l.link.status, 1);
      EXPECT_EQ(lines_with(l.link.err, "relocation overflow: reference to 'v' defined in t.o").size(),
                1u)
          << l.link.err;
    } else {
      EXPECT_EQ(l.link.status, 0) << l.link.err;
    }
  }
}

TEST(X86_64, RelocationsThatCannotBeAppliedAreReportedAtTheirPlace) {
  struct Case {
    const char *name;
    std::string body;
    const char *message;
  };
  const Case cases[] = {
      {"a type only linkers write", ".reloc ., R_X86_64_GLOB_DAT, _start\n.quad 0\n",
       "t.o(.text+0x0): error: unexpected reloc 6 in object file"},
      {"a type without support", ".reloc ., R_X86_64_SIZE64, _start\n.quad 0\n",
       "t.o(.text+0x0): error: unsupported reloc 33"},
      {"a field that runs past the section", ".byte 0,0\n.reloc ., R_X86_64_32, _start\n.byte 0,0\n",
       "t.o(.text+0x2): error: reloc has bad offset 2"},
      {"a TLS sequence that starts at the section start",
       ".reloc ., R_X86_64_TLSGD, x-4\n.zero 16\n", "error: TLS relocation out of range"},
      {"a TLS rewrite of the wrong instruction",
       ".zero 4\n.reloc ., R_X86_64_TLSGD, x-4\n.zero 16\n",
       "error: TLS relocation against invalid instruction"},
      {"a rewritten TLS sequence without its call",
       ".byte 0x66\nleaq x@tlsgd(%rip), %rdi\n.zero 8\n",
       "error: missing expected TLS relocation"},
      {"a GOT-relative type against a local symbol",
       ".reloc ., R_X86_64_GOTPC32, here\n.long 0\nhere:\n",
       "t.o(.text+0x0): error: unsupported reloc 26 against local symbol"},
      {"the 13-byte local-dynamic form reaching past the section",
       "leaq x@tlsld(%rip), %rdi\n.byte 0xff, 0, 0, 0, 0\n",
       "error: TLS relocation out of range"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    const Linked l = assemble_and_link(d, "\t.text\n\t.globl _start\n_start:\n" + c.body +
                                              "\t.section .tbss,\"awT\",@nobits\nx:\t.zero 4\n");
    EXPECT_EQ(l.link.status, 1);
    EXPECT_NE(l.link.err.find(c.message), std::string::npos) << l.link.err;
    EXPECT_EQ(l.link.err.find("internal error"), std::string::npos) << l.link.err;
    EXPECT_FALSE(l.elf.ok());
  }
}

// GOT and TLS relocation types where no code is: in data and in debugging
// sections, which the scan passes over (or makes nothing for, a rewrite
// being for code only).  Each finds no GOT entry, module pair, descriptor
// or .got.plt to name and is reported at its place, on x86-64, x32 and
// i386 and in every kind of output; a call in a debugging section reaches
// the function itself.
TEST(X86_64, GotAndTlsRelocationsOutsideCodeAreReportedAtTheirPlace) {
  struct Arch {
    const char *name, *clang, *emulation;
  };
  const Arch x86_64{"x86-64", "--target=x86_64-linux-gnu", ""};
  const Arch x32{"x32", "--target=x86_64-linux-gnux32", "-m elf32_x86_64 "};
  const Arch i386{"i386", "-m32", "-m elf_i386 "};
  struct Case {
    const Arch &arch;
    const char *type;
    const char *section;
    const char *symbol;  // tv and ltv thread-local, gv and lv data; l* local
    const char *modes;   // of "s" static, "e" dynamic, "p" PIE, "d" shared
    const char *message;  // "" for a link
  };
  const Case cases[] = {
      {x86_64, "R_X86_64_TLSLD", ".data", "tv", "sep", "error: unsupported reloc 20"},
      {x86_64, "R_X86_64_TLSLD", ".debug_info", "ltv", "sepd", "error: unsupported reloc 20"},
      {x86_64, "R_X86_64_GOTPC32_TLSDESC", ".data", "tv", "sep", "error: unsupported reloc 34"},
      {x86_64, "R_X86_64_GOTPC32_TLSDESC", ".debug_info", "ltv", "sepd",
       "error: unsupported reloc 34"},
      {x86_64, "R_X86_64_GOT32", ".data", "lv", "pd",
       "requires unsupported dynamic reloc R_X86_64_GOT32"},
      {x32, "R_X86_64_TLSLD", ".data", "ltv", "sep", "error: unsupported reloc 20"},
      {x32, "R_X86_64_GOTPC32_TLSDESC", ".debug_info", "tv", "sepd",
       "error: unsupported reloc 34"},
      {x32, "R_X86_64_GOT32", ".text", "lv", "pd",
       "requires unsupported dynamic reloc R_X86_64_GOT32"},
      {i386, "R_386_GOT32", ".debug_info", "gv", "sepd", "error: unsupported reloc 3"},
      {i386, "R_386_GOT32X", ".debug_info", "lv", "sepd", "error: unsupported reloc 43"},
      {i386, "R_386_GOTOFF", ".debug_info", "gv", "sepd", "error: unsupported reloc 9"},
      {i386, "R_386_GOTPC", ".debug_info", "lv", "sepd", "error: unsupported reloc 10"},
      {i386, "R_386_PLT32", ".debug_info", "gv", "sepd", ""},
      {i386, "R_386_TLS_IE", ".debug_info", "tv", "d", "error: unsupported reloc 15"},
      {i386, "R_386_TLS_GOTIE", ".debug_info", "ltv", "d", "error: unsupported reloc 16"},
      {i386, "R_386_TLS_GD", ".debug_info", "tv", "d", "error: unsupported reloc 18"},
      {i386, "R_386_TLS_LDM", ".debug_info", "ltv", "d", "error: unsupported reloc 19"},
      {i386, "R_386_TLS_IE_32", ".debug_info", "tv", "d", "error: unsupported reloc 33"},
      {i386, "R_386_TLS_GOTDESC", ".debug_info", "ltv", "d", "error: unsupported reloc 39"},
  };
  const struct {
    char key;
    const char *option;
  } modes[] = {{'s', "-static"}, {'e', ""}, {'p', "-pie"}, {'d', "-shared"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.arch.name) + " " + c.type + " in " + c.section + " against " +
                 c.symbol);
    Mandrel_dir d;
    const std::string flags = std::string(c.section) == ".text"   ? "\"ax\""
                              : std::string(c.section) == ".data" ? "\"aw\""
                                                                  : "\"\"";
    d.dir().write("t.s", std::string(".text\n.globl _start, gv\n_start: ret\n"
                                     ".section .tbss,\"awT\",@nobits\n.globl tv\ntv: .zero 4\n"
                                     "ltv: .zero 4\n.section .data.v,\"aw\"\ngv: .long 0\nlv: .long 0\n"
                                     ".section ") +
                             c.section + "," + flags + "\n.zero 8\n.reloc ., " + c.type + ", " +
                             c.symbol + "\n.zero 8\n");
    const run_result as = run_shell(d.dir(), std::string("clang -c ") + c.arch.clang + " t.s");
    ASSERT_EQ(as.status, 0) << as.err;
    for (const auto &m : modes) {
      if (std::string(c.modes).find(m.key) == std::string::npos) continue;
      SCOPED_TRACE(m.option);
      ::unlink(d.file("t").c_str());
      const run_result r = d.mandrel(std::string(c.arch.emulation) + m.option + " t.o -o t");
      EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
      if (*c.message == '\0') {
        EXPECT_EQ(r.status, 0) << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 1) << r.err;
      // The relocation step names the place; the scan's refusal names the
      // object alone.
      const std::string place = std::string(c.message).rfind("error:", 0) == 0
                                    ? std::string("t.o(") + c.section + "+0x8): "
                                    : std::string();
      EXPECT_NE(r.err.find(place + c.message), std::string::npos) << r.err;
      EXPECT_FALSE(exists(d.file("t")));
    }
  }
}

// TLS descriptors (the compiler cannot make them here; the assembler can):
// kept in a shared library, lazily bound or at once, and in one that
// dlopen brings, where the variable lives in dynamic TLS; rewritten to a
// constant in an executable that defines the variable and to a GOT load
// in one whose variable comes from a library.
const char *const tlsdesc_library = R"(
	.text
	.globl	get_tv, get_lv
	.type	get_tv,@function
get_tv:
	leaq	tv@TLSDESC(%rip), %rax
	call	*tv@TLSCALL(%rax)
	movl	%fs:(%rax), %eax
	ret
	.type	get_lv,@function
get_lv:
	leaq	lv@TLSDESC(%rip), %rax
	call	*lv@TLSCALL(%rax)
	movl	%fs:(%rax), %eax
	ret
	.section	.tdata,"awT",@progbits
	.globl	tv
	.p2align 2
	.type	tv,@object
tv:	.long	42
	.size	tv, 4
lv:	.long	7
	.section	.note.GNU-stack,"",@progbits
)";

const char *const tlsdesc_program = R"(
#include <pthread.h>
#include <stdio.h>
int get_tv(void);
int get_lv(void);
extern __thread int tv;
static void *other_thread(void *p) { tv = 5; return (void *)(long)get_tv(); }
int main(void) {
  pthread_t t;
  void *r;
  pthread_create(&t, 0, other_thread, 0);
  pthread_join(t, &r);
  printf("%d %d %d\n", get_tv(), get_lv(), (int)(long)r);
  return 0;
}
)";

// The library's variable lives in dynamic TLS when dlopen brings it.
const char *const tlsdesc_opener = R"(
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
static int (*tv_of)(void), (*lv_of)(void);
static void *other_thread(void *p) { return (void *)(long)(tv_of() + 1); }
int main(void) {
  void *h = dlopen("./libtd.so", RTLD_NOW);
  if (h == NULL) { printf("%s\n", dlerror()); return 1; }
  tv_of = (int (*)(void))dlsym(h, "get_tv");
  lv_of = (int (*)(void))dlsym(h, "get_lv");
  pthread_t t;
  void *r;
  pthread_create(&t, 0, other_thread, 0);
  pthread_join(t, &r);
  printf("%d %d %d\n", tv_of(), lv_of(), (int)(long)r);
  return 0;
}
)";

TEST(X86_64, TlsDescriptorsRunInLibrariesAndBecomeDirectInPrograms) {
  Mandrel_dir d;
  d.dir().write("td.s", tlsdesc_library);
  const run_result as = run_shell(d.dir(), quote(drob_path()) + " --64 -o td.o td.s");
  ASSERT_EQ(as.status, 0) << as.err;
  ASSERT_TRUE(d.compile("main", tlsdesc_program));
  ASSERT_TRUE(d.compile("opener", tlsdesc_opener));
  const std::string link = "timeout 120 clang --ld-path=" + quote(mandrel_path()) + " ";
  struct Case {
    const char *name;
    const char *library;  // link line of libtd.so, or none
    const char *program;
    const char *expected;
  };
  const Case cases[] = {
      {"lazy library", "-shared td.o -o libtd.so", "main.o libtd.so -Wl,-rpath,'$ORIGIN'",
       "42 7 5\n"},
      {"library bound at once", "-shared -Wl,-z,now td.o -o libtd.so",
       "main.o libtd.so -Wl,-rpath,'$ORIGIN'", "42 7 5\n"},
      {"opened by dlopen", "-shared td.o -o libtd.so", "opener.o", "42 7 43\n"},
      {"in the program", nullptr, "main.o td.o", "42 7 5\n"},
      {"in a static program", nullptr, "-static main.o td.o", "42 7 5\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.library != nullptr) {
      const run_result lib = run_shell(d.dir(), link + c.library);
      ASSERT_EQ(lib.status, 0) << lib.err;
    }
    const run_result prog = run_shell(d.dir(), link + c.program + " -o prog");
    ASSERT_EQ(prog.status, 0) << prog.err;
    const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.expected);
  }

  // The lazy library: one descriptor relocation each, and the two tags
  // that name the resolver's entry and its GOT slot.
  ASSERT_EQ(run_shell(d.dir(), link + "-shared td.o -o libtd.so").status, 0);
  const test_elf::Elf lib(d.file("libtd.so"));
  ASSERT_TRUE(lib.ok());
  size_t descriptors = 0;
  for (const char *sec : {".rela.dyn", ".rela.plt"})
    for (const test_elf::Rela &r : lib.relas(sec)) descriptors += r.type == 36 /* TLSDESC */;
  EXPECT_EQ(descriptors, 2u);
  const std::vector<uint64_t> entry = lib.dynamic_values(0x6ffffef6 /* DT_TLSDESC_PLT */);
  const std::vector<uint64_t> word = lib.dynamic_values(0x6ffffef7 /* DT_TLSDESC_GOT */);
  const test_elf::Section *plt = lib.section(".plt");
  const test_elf::Section *got = lib.section(".got");
  ASSERT_TRUE(plt && got);
  ASSERT_EQ(entry.size(), 1u);
  ASSERT_EQ(word.size(), 1u);
  // The descriptor entry is the PLT's last; the word lies in .got.
  EXPECT_EQ(entry[0], plt->addr + plt->size - 16);
  EXPECT_GE(word[0], got->addr);
  EXPECT_LT(word[0], got->addr + got->size);

  // In the static program each sequence became "movq $tpoff, %rax" and a
  // two-byte no-op.
  ASSERT_EQ(run_shell(d.dir(), link + "-static main.o td.o -o prog").status, 0);
  Linked l;
  l.elf = test_elf::Elf(d.file("prog"));
  ASSERT_TRUE(l.elf.ok());
  const std::string code = l.at(l.sym("get_tv"), 12);
  EXPECT_EQ(hex(code.substr(0, 3)), "48 c7 c0");
  EXPECT_EQ(hex(code.substr(7, 2)), "66 90");
}

}  // namespace
