// The bytes that mandrel's x86-64 back end writes, checked by the tests'
// own ELF reader on programs that the project's assembler made: GOT-load,
// call and jump rewrites, the TLS rewrites, PLT entries and .got.plt
// words, relocation values at the edges of their fields, and the messages
// for relocations that cannot be applied.
#include <gtest/gtest.h>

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
  };
  const Case cases[] = {
      {"32 at its top", "R_X86_64_32", "0xffffffff", false},
      {"32 one past", "R_X86_64_32", "0x100000000", true},
      {"32S at its top", "R_X86_64_32S", "0x7fffffff", false},
      {"32S one past the top", "R_X86_64_32S", "0x80000000", true},
      {"32S at its bottom", "R_X86_64_32S", "-0x80000000", false},
      {"32S one below", "R_X86_64_32S", "-0x80000001", true},
      {"16 wraps silently", "R_X86_64_16", "0x12345", false},
      {"64 takes anything", "R_X86_64_64", "-1", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    const Linked l = assemble_and_link(d, std::string(R"(
	.text
	.globl _start, v
_start:
	.reloc ., )") + c.type + R"(, v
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

}  // namespace
