// The x32 ABI of the x86-64 back end: 32-bit ELF with 64-bit code.  This
// machine's kernel cannot run x32 programs, so the outputs are checked by
// structure only, through the tests' own reader: the header, the TLS
// rewrites byte for byte, the indirect-function records of a static
// program, and every kept relocation of a whole static program against the
// bytes the link wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

std::string drob_path() { return std::string(MORVANE_BINARY_DIR) + "/bin/drob"; }

bool have_x32_libc() {
  return run_shell(ScratchDir(), "test -f /usr/libx32/libc.a").status == 0;
}

std::vector<unsigned char> bytes_of(std::initializer_list<int> b) {
  return std::vector<unsigned char>(b.begin(), b.end());
}

void append_le32(std::vector<unsigned char> *v, uint64_t x) {
  for (int i = 0; i < 4; ++i) v->push_back(static_cast<unsigned char>(x >> (8 * i)));
}

// Each site is its own label; the variables sit past other data in both
// TLS sections so that their offsets are not zero.
const char *const tls_source = R"(
	.section .tdata,"awT",@progbits
	.balign 16
	.long 1, 2, 3
	.globl gd_var
gd_var:	.long 11
ld_var:	.long 22
	.section .tbss,"awT",@nobits
	.balign 32
	.zero 20
	.globl ie_var
ie_var:	.zero 8
desc_var: .zero 4
	.text
	.globl _start, __tls_get_addr
_start:	ret
__tls_get_addr: ret
	.section .text.gd,"ax",@progbits
site_gd_call:
	leaq gd_var@tlsgd(%rip), %rdi
	.byte 0x66, 0x66, 0x48
	call __tls_get_addr@PLT
site_gd_got:
	leaq gd_var@tlsgd(%rip), %rdi
	.byte 0x66, 0x48
	call *__tls_get_addr@GOTPCREL(%rip)
	.section .text.ld,"ax",@progbits
site_ld_call:
	leaq ld_var@tlsld(%rip), %rdi
	call __tls_get_addr@PLT
site_ld_dtpoff:
	leal ld_var@dtpoff(%rax), %eax
site_ld_got:
	leaq ld_var@tlsld(%rip), %rdi
	call *__tls_get_addr@GOTPCREL(%rip)
	.section .text.ie,"ax",@progbits
site_ie_mov_rax:
	movq ie_var@gottpoff(%rip), %rax
site_ie_mov_r12:
	movq ie_var@gottpoff(%rip), %r12
site_ie_mov_r12d:
	movl ie_var@gottpoff(%rip), %r12d
site_ie_add_r12:
	addq ie_var@gottpoff(%rip), %r12
site_ie_add_r12d:
	addl ie_var@gottpoff(%rip), %r12d
site_ie_add_rax:
	addq ie_var@gottpoff(%rip), %rax
site_ie_add_r8d:
	addl ie_var@gottpoff(%rip), %r8d
	.section .text.desc,"ax",@progbits
site_desc:
	leaq desc_var@tlsdesc(%rip), %rax
	call *desc_var@tlscall(%rax)
	.section .note.GNU-stack,"",@progbits
)";

// In a static program every TLS access model becomes local exec: the
// x32 templates of the general- and local-dynamic sequences (both call
// forms), the initial-exec loads and adds with the 0x4c and 0x44 prefixes,
// and the descriptor pair, each with the variable's offset from the thread
// pointer as the tests' reader computes it from the TLS segment.
TEST(X32, TlsAccessesOfAStaticProgramBecomeLocalExec) {
  Mandrel_dir d;
  d.dir().write("tls.s", tls_source);
  const run_result as = run_shell(d.dir(), quote(drob_path()) + " --x32 -o tls.o tls.s");
  ASSERT_EQ(as.status, 0) << as.err;
  const run_result link = d.mandrel("-static -e _start -o tls tls.o");
  ASSERT_EQ(link.status, 0) << link.err;
  EXPECT_EQ(link.err, "");

  const cross_elf::Elf elf(d.file("tls"));
  ASSERT_TRUE(elf.ok());
  EXPECT_FALSE(elf.is64());
  EXPECT_EQ(elf.machine(), 62);
  EXPECT_EQ(elf.type(), 2);
  const cross_elf::Segment *tls = nullptr;
  for (const cross_elf::Segment &s : elf.segments())
    if (s.type == 7) tls = &s;
  ASSERT_NE(tls, nullptr);
  ASSERT_GT(tls->align, 0u);
  // Variant II: the block ends at the thread pointer.
  const uint64_t block = (tls->memsz + tls->align - 1) / tls->align * tls->align;
  auto tpoff = [&](const char *name) -> uint64_t {
    const auto s = elf.symbol(name);
    EXPECT_TRUE(s.has_value()) << name;
    return s ? (s->value - block) & 0xffffffffu : 0;
  };
  const uint64_t gd = tpoff("gd_var"), ld = tpoff("ld_var"), ie = tpoff("ie_var"),
                 desc = tpoff("desc_var");
  EXPECT_NE(gd, (0 - block) & 0xffffffffu);  // not at the block's start

  struct Case {
    const char *site;
    std::vector<unsigned char> prefix;  // the rewritten instruction bytes
    uint64_t value;                     // the four bytes after them
    std::vector<unsigned char> after;   // and what follows the value
  };
  const std::vector<unsigned char> gd_le = bytes_of({0x64, 0x8b, 0x04, 0x25, 0, 0, 0, 0, 0x48,
                                                     0x8d, 0x80});
  const Case cases[] = {
      {"site_gd_call", gd_le, gd, {}},
      {"site_gd_got", gd_le, gd, {}},
      {"site_ld_call", bytes_of({0x0f, 0x1f, 0x40, 0x00, 0x64, 0x8b, 0x04, 0x25}), 0,
       bytes_of({0x8d, 0x80})},
      {"site_ld_dtpoff", bytes_of({0x8d, 0x80}), ld, {}},
      {"site_ld_got", bytes_of({0x66, 0x0f, 0x1f, 0x40, 0x00, 0x64, 0x8b, 0x04, 0x25}), 0, {}},
      {"site_ie_mov_rax", bytes_of({0x48, 0xc7, 0xc0}), ie, {}},
      {"site_ie_mov_r12", bytes_of({0x49, 0xc7, 0xc4}), ie, {}},
      {"site_ie_mov_r12d", bytes_of({0x41, 0xc7, 0xc4}), ie, {}},
      {"site_ie_add_r12", bytes_of({0x49, 0x81, 0xc4}), ie, {}},
      {"site_ie_add_r12d", bytes_of({0x41, 0x81, 0xc4}), ie, {}},
      {"site_ie_add_rax", bytes_of({0x48, 0x8d, 0x80}), ie, {}},
      {"site_ie_add_r8d", bytes_of({0x45, 0x8d, 0x80}), ie, {}},
      {"site_desc", bytes_of({0x48, 0xc7, 0xc0}), desc, bytes_of({0x66, 0x90})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.site);
    const auto site = elf.symbol(c.site);
    ASSERT_TRUE(site.has_value());
    std::vector<unsigned char> expected = c.prefix;
    append_le32(&expected, c.value);
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(cross_elf::hex(elf.at(site->value, expected.size())), cross_elf::hex(expected));
  }
}

// Sequences that cannot be rewritten stop the link with the message at
// their place and leave no output.
TEST(X32, TlsSequencesThatCannotBeRewrittenAreReported) {
  struct Case {
    const char *name;
    const char *body;
    const char *message;
  };
  const Case cases[] = {
      {"a general-dynamic lea of the wrong register",
       "leaq x@tlsgd(%rip), %rsi\n.byte 0x66, 0x66, 0x48\ncall __tls_get_addr@PLT\n",
       "t.o(.text+0x3): error: TLS relocation against invalid instruction"},
      {"a general-dynamic sequence cut short by the section's end",
       "leaq x@tlsgd(%rip), %rdi\n.byte 0x66, 0x66\n",
       "t.o(.text+0x3): error: TLS relocation out of range"},
      {"a local-dynamic sequence without its call",
       "leaq x@tlsld(%rip), %rdi\nmovl $0, %eax\nmovl $0, %eax\n",
       "error: missing expected TLS relocation"},
      {"the 13-byte local-dynamic form reaching past the section",
       "leaq x@tlsld(%rip), %rdi\n.byte 0xff, 0, 0, 0, 0\n",
       "t.o(.text+0x3): error: TLS relocation out of range"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    d.dir().write("t.s", std::string("\t.globl _start, __tls_get_addr\n\t.text\n") + c.body +
                             "\t.section .text.other,\"ax\",@progbits\n_start:\n"
                             "__tls_get_addr:\n\tret\n"
                             "\t.section .tbss,\"awT\",@nobits\nx:\t.zero 4\n");
    const run_result as = run_shell(d.dir(), quote(drob_path()) + " --x32 -o t.o t.s");
    ASSERT_EQ(as.status, 0) << as.err;
    const run_result link = d.mandrel("-static -e _start -o t t.o");
    EXPECT_EQ(link.status, 1);
    EXPECT_NE(link.err.find(c.message), std::string::npos) << link.err;
    EXPECT_EQ(link.err.find("internal error"), std::string::npos) << link.err;
    EXPECT_FALSE(cross_elf::Elf(d.file("t")).ok());
  }
}

// PC-relative fields reach as far as RIP + disp does in 64-bit code: S + A
// is not wrapped to 32 bits, so a symbol at 0 with a negative addend lies
// just below the text, and one 2 GiB above the field is out of reach.
TEST(X32, PcRelativeReachIsTakenIn64Bits) {
  struct Case {
    const char *name;
    const char *field;    // the directive at 0x10000000
    const char *defsym;   // the symbol's value
    int64_t value;        // what the field holds, from its own address
    const char *message;  // or the error
  };
  const Case cases[] = {
      {"a symbol at 0 with a negative addend", ".long target - . - 8", "0", -0x10000008, nullptr},
      {"the farthest reach up", ".long target - .", "0x8fffffff", 0x7fffffff, nullptr},
      {"one byte past it", ".long target - .", "0x90000000", 0,
       "relocation overflow: reference to 'target'"},
      {"a call of a weak undefined function", "call target", nullptr, -0x10000005, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    d.dir().write("t.s", std::string("\t.section .field,\"ax\",@progbits\n\t.globl _start\n"
                                     "_start:\n\t") +
                             c.field + "\n\tret\n" + (c.defsym ? "" : "\t.weak target\n"));
    const run_result as = run_shell(d.dir(), quote(drob_path()) + " --x32 -o t.o t.s");
    ASSERT_EQ(as.status, 0) << as.err;
    const std::string defsym = c.defsym ? std::string(" --defsym target=") + c.defsym : "";
    const run_result link =
        d.mandrel("-static -e _start --section-start .field=0x10000000" + defsym + " t.o -o t");
    const cross_elf::Elf elf(d.file("t"));
    if (c.message != nullptr) {
      EXPECT_EQ(link.status, 1);
      EXPECT_NE(link.err.find(c.message), std::string::npos) << link.err;
      EXPECT_FALSE(elf.ok());
      continue;
    }
    ASSERT_EQ(link.status, 0) << link.err;
    const auto start = elf.symbol("_start");
    ASSERT_TRUE(start.has_value());
    ASSERT_EQ(start->value, 0x10000000u);
    const size_t at = std::string(c.field).rfind("call", 0) == 0 ? 1 : 0;
    EXPECT_EQ(elf.word_at(start->value + at, 4), static_cast<uint64_t>(c.value) & 0xffffffffu);
  }
}

const char *const program_main = R"(
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
extern void maybe(void) __attribute__((weak));
extern __thread int counter;
static const char *const words[] = {"one", "two"};
static void early(void) __attribute__((constructor));
static void early(void) { counter = 3; }
int main(int argc, char **argv) {
  char *p = malloc(32);
  strcpy(p, words[argc & 1]);
  if (maybe) maybe();
  printf("%s %zu %d\n", p, strlen(p), counter);
  free(p);
  return 0;
}
)";

// The whole static program from the x32 C library, linked with the
// compiler's own static line: the header and entry, the indirect-function
// records between __rela_iplt_start and __rela_iplt_end, and every kept
// relocation whose value the reader can recompute (absolute, PC-relative
// and calls, also those against weak undefined symbols, which lie at 0)
// agreeing with the bytes at its place.
TEST(X32, StaticProgramOfTheCLibrary) {
  if (!have_x32_libc()) GTEST_SKIP() << "no x32 C library installed";
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("main", program_main, "-mx32 -O1 -fno-pic"));
  ASSERT_TRUE(d.compile("tls", "__thread int counter = 1;\n", "-mx32 -fPIC"));
  const run_result link = run_shell(
      d.dir(), "clang -mx32 -static --ld-path=" + quote(mandrel_path()) +
                   " -Wl,--emit-relocs main.o tls.o -o prog");
  ASSERT_EQ(link.status, 0) << link.err;

  const cross_elf::Elf prog(d.file("prog"));
  ASSERT_TRUE(prog.ok());
  EXPECT_FALSE(prog.is64());
  EXPECT_EQ(prog.machine(), 62);
  EXPECT_EQ(prog.type(), 2);
  const auto start = prog.symbol("_start");
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(prog.entry(), start->value);
  bool has_tls = false;
  for (const cross_elf::Segment &s : prog.segments()) {
    if (s.type == 7) has_tls = true;
    if (s.type == 1) EXPECT_LE(s.vaddr + s.memsz, 0x100000000u);
  }
  EXPECT_TRUE(has_tls);
  const std::vector<cross_elf::Sym> syms = prog.symbols();

  // The indirect-function records: 12 bytes each, type IRELATIVE, no
  // symbol, the resolver of an indirect function as the addend, the slot
  // in writable data.
  const auto iplt_start = prog.symbol("__rela_iplt_start"),
             iplt_end = prog.symbol("__rela_iplt_end");
  ASSERT_TRUE(iplt_start && iplt_end);
  ASSERT_GT(iplt_end->value, iplt_start->value);
  EXPECT_EQ((iplt_end->value - iplt_start->value) % 12, 0u);
  const cross_elf::Section *records = nullptr;
  for (const cross_elf::Section &s : prog.sections())
    if (s.addr == iplt_start->value && s.size == iplt_end->value - iplt_start->value)
      records = &s;
  ASSERT_NE(records, nullptr);
  size_t irelative = 0;
  for (const cross_elf::Rela &r : prog.relas(records->name)) {
    ++irelative;
    EXPECT_EQ(r.type, 37u);
    EXPECT_EQ(r.sym, 0u);
    bool resolver = false;
    for (const cross_elf::Sym &s : syms)
      resolver |= (s.info & 0xf) == 10 && s.value == static_cast<uint64_t>(r.addend);
    EXPECT_TRUE(resolver) << std::hex << r.addend;
    bool writable = false;
    for (const cross_elf::Section &s : prog.sections())
      writable |= (s.flags & 3) == 3 && r.offset >= s.addr && r.offset + 4 <= s.addr + s.size;
    EXPECT_TRUE(writable) << std::hex << r.offset;
  }
  EXPECT_GT(irelative, 0u);

  size_t checked = 0, weak_undefined = 0;
  std::vector<std::string> wrong;
  for (const cross_elf::Section &s : prog.sections()) {
    if (s.type != 4 || (s.flags & 2) != 0) continue;  // kept records are not loaded
    for (const cross_elf::Rela &r : prog.relas(s.name)) {
      ASSERT_LT(r.sym, syms.size()) << s.name;
      const cross_elf::Sym &sym = syms[r.sym];
      const int type = sym.info & 0xf, bind = sym.info >> 4;
      if (r.sym == 0 || type == 10 || type == 6) continue;
      if (sym.shndx == 0 && bind != 2) continue;
      // x32 code computes in 64 bits: S + A is not wrapped to 32.
      const int64_t sa = static_cast<int64_t>(sym.value) + r.addend;
      int64_t expected;
      int width = 4;
      switch (r.type) {
        case 1: expected = sa; width = 8; break;           // R_X86_64_64
        case 2: case 4: expected = sa - static_cast<int64_t>(r.offset); break;  // PC32, PLT32
        case 10: case 11: expected = sa; break;            // 32, 32S
        default: continue;
      }
      ++checked;
      if (sym.shndx == 0) ++weak_undefined;
      uint64_t at = 0;
      const std::vector<unsigned char> b = prog.at(r.offset, width);
      for (int i = width - 1; i >= 0 && b.size() == static_cast<size_t>(width); --i)
        at = (at << 8) | b[i];
      const uint64_t mask = width == 8 ? ~uint64_t{0} : 0xffffffffu;
      if (at != (static_cast<uint64_t>(expected) & mask) && wrong.size() < 5) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "%s: type %u at %#llx against %s", s.name.c_str(), r.type,
                      static_cast<unsigned long long>(r.offset), sym.name.c_str());
        wrong.push_back(buf);
      }
    }
  }
  EXPECT_TRUE(wrong.empty()) << wrong[0];
  EXPECT_GT(checked, 1000u);
  // main's guarded call of the weak function among them.
  EXPECT_GT(weak_undefined, 0u);
}

}  // namespace
