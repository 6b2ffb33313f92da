// The operating-system and processor variants of the x86 targets, chosen by
// an input's machine, OS/ABI byte or NaCl note, or by the output-format or
// emulation name: the output's header, its segment layout, the code fill
// between functions and the NaCl PLT entries (x86-64, x32 and i386), read
// back by the tests' own readers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"
#include "mandrel/x86_test_util.h"
#include "vyn/elf32_reader.h"

namespace {

// Two functions 64 bytes apart: the gap after the first is code fill.
constexpr char functions_source[] = R"(void first(void) { __asm__ volatile("nop"); }
__attribute__((aligned(64))) void second(void) {}
void _start(void) { first(); second(); }
#ifdef NACL_ABI
__asm__(".section .note.NaCl,\"a\",@note\n"
        ".long 5, " NACL_ABI_LEN ", 1\n.asciz \"NaCl\"\n.balign 4\n"
        ".asciz \"" NACL_ABI "\"\n.balign 4\n.text\n");
#endif
)";

// What a case reads back from the output, from either class.
struct Output_facts {
  bool ok = false;
  unsigned machine = 0, osabi = 0;
  uint64_t load_align = 0, first_load = 0;
  std::string gap;  // the bytes between the end of first and second
};

Output_facts read_output(const std::string &path, bool is64) {
  Output_facts f;
  const std::string bytes = read_file(path);
  if (bytes.size() < 64) return f;
  f.osabi = static_cast<unsigned char>(bytes[7]);
  if (is64) {
    const test_elf::Elf elf(path);
    if (!elf.ok()) return f;
    f.machine = elf.machine();
    for (const test_elf::Segment &s : elf.segments())
      if (s.type == 1 && f.load_align == 0) {
        f.load_align = s.align;
        f.first_load = s.vaddr;
      }
    const auto a = elf.symbol("first"), b = elf.symbol("second");
    if (!a || !b) return f;
    const std::vector<unsigned char> g = elf.at(a->value + a->size, b->value - a->value - a->size);
    f.gap.assign(g.begin(), g.end());
  } else {
    const elf32_image img = read_elf32(bytes);
    if (!img.ok) return f;
    f.machine = img.machine;
    for (const elf32_segment &s : img.segments)
      if (s.type == 1 && f.load_align == 0) {
        f.load_align = s.align;
        f.first_load = s.vaddr;
      }
    const elf32_sym *a = img.symbol("first"), *b = img.symbol("second");
    if (a == nullptr || b == nullptr) return f;
    f.gap = img.at(a->value + a->size, b->value - a->value - a->size);
  }
  f.ok = true;
  return f;
}

struct Variant_case {
  const char *name;
  const char *abi;       // the compiler's -m32, -m64 or -mx32
  const char *nacl_abi;  // the note's ABI name, or null for none
  int osabi_patch;       // written into the input's OS/ABI byte, or -1
  int machine_patch;     // written into the input's machine, or -1
  const char *options;
  unsigned machine, osabi;
  bool nacl;
};

const Variant_case variant_cases[] = {
    {"i386", "-m32", nullptr, -1, -1, "", 3, 0, false},
    {"i386 by the FreeBSD name", "-m32", nullptr, -1, -1, "--oformat elf32-i386-freebsd", 3, 9,
     false},
    {"i386 input for FreeBSD", "-m32", nullptr, 9, -1, "", 3, 9, false},
    {"i386 by the NaCl name", "-m32", nullptr, -1, -1, "--oformat elf32-i386-nacl", 3, 0, true},
    {"i386 input for NaCl", "-m32", "x86-32", -1, -1, "", 3, 0, true},
    {"i386 input with the x86-64 NaCl note", "-m32", "x86-64", -1, -1, "", 3, 0, false},
    {"IAMCU input", "-m32", nullptr, -1, 6, "", 6, 0, false},
    {"IAMCU by name", "-m32", nullptr, -1, 6, "--oformat elf32-iamcu", 6, 0, false},
    {"IAMCU input marked FreeBSD stays plain", "-m32", nullptr, 9, 6, "", 6, 0, false},
    {"x86-64", "-m64", nullptr, -1, -1, "", 62, 0, false},
    {"x86-64 by the FreeBSD name", "-m64", nullptr, -1, -1, "--oformat elf64-x86-64-freebsd", 62,
     9, false},
    {"x86-64 input for FreeBSD", "-m64", nullptr, 9, -1, "", 62, 9, false},
    {"x86-64 by the NaCl name", "-m64", nullptr, -1, -1, "--oformat elf64-x86-64-nacl", 62, 0,
     true},
    {"x86-64 input for NaCl", "-m64", "x86-64", -1, -1, "", 62, 0, true},
    {"x86-64 input with the i386 NaCl note", "-m64", "x86-32", -1, -1, "", 62, 0, false},
    {"x32", "-mx32", nullptr, -1, -1, "", 62, 0, false},
    {"x32 by the FreeBSD name", "-mx32", nullptr, -1, -1, "--oformat elf32-x86-64-freebsd", 62,
     9, false},
    {"x32 input for FreeBSD", "-mx32", nullptr, 9, -1, "", 62, 9, false},
    {"x32 by the NaCl name", "-mx32", nullptr, -1, -1, "--oformat elf32-x86-64-nacl", 62, 0,
     true},
    {"x32 input for NaCl", "-mx32", "x86-64", -1, -1, "", 62, 0, true},
    {"x32 input with the i386 NaCl note", "-mx32", "x86-32", -1, -1, "", 62, 0, false},
    {"IAMCU by emulation", "-m32", nullptr, -1, 6, "-m elf_iamcu", 6, 0, false},
};

TEST(X86Variants, ChosenByMachineOsAbiNoteAndName) {
  for (const Variant_case &c : variant_cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    const bool is64 = std::string(c.abi) == "-m64";
    std::string flags = std::string(c.abi) + " -O1 -fno-pic -ffunction-sections";
    if (c.nacl_abi != nullptr)
      flags += std::string(" -DNACL_ABI='\"") + c.nacl_abi + "\"' -DNACL_ABI_LEN='\"" +
               std::to_string(std::string(c.nacl_abi).size() + 1) + "\"'";
    ASSERT_TRUE(d.compile("f", functions_source, flags));
    std::string object = read_file(d.file("f.o"));
    if (c.osabi_patch >= 0) object[7] = static_cast<char>(c.osabi_patch);
    if (c.machine_patch >= 0) object[18] = static_cast<char>(c.machine_patch);
    d.dir().write("g.o", object);
    const run_result r = d.mandrel(std::string("-static -e _start ") + c.options + " g.o -o out");
    ASSERT_EQ(r.status, 0) << r.err;
    const Output_facts f = read_output(d.file("out"), is64);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.machine, c.machine);
    EXPECT_EQ(f.osabi, c.osabi);
    ASSERT_FALSE(f.gap.empty());
    if (c.nacl) {
      // 64 KiB pages, text from 0x20000, one-byte no-ops only.
      EXPECT_EQ(f.load_align, 0x10000u);
      EXPECT_EQ(f.first_load, 0x20000u);
      EXPECT_EQ(f.gap, std::string(f.gap.size(), '\x90'));
    } else {
      EXPECT_EQ(f.load_align, 0x1000u);
      EXPECT_EQ(f.first_load, c.machine == 62 ? 0x400000u : 0x08048000u);
      EXPECT_NE(f.gap, std::string(f.gap.size(), '\x90'));
    }
  }
}

constexpr char plt_source[] = R"(void ext0(void);
void ext1(void);
void ext2(void);
void call_all(void) { ext0(); ext1(); ext2(); }
)";

// The 64-byte NaCl PLT entries of a shared object with three calls out,
// byte for byte: a jump through the masked GOT word, then at byte 32 the
// push and the jump back to the first entry.
TEST(X86Variants, NaclPltEntries) {
  struct Case {
    const char *name;
    const char *abi;
    const char *oformat;
  };
  // x32 has the x86-64 entries and eight-byte .got.plt words in a 32-bit file.
  const Case cases[] = {{"x86-64", "-m64", "elf64-x86-64-nacl"},
                        {"x32", "-mx32", "elf32-x86-64-nacl"},
                        {"i386", "-m32", "elf32-i386-nacl"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool is64 = std::string(c.abi) == "-m64", x86_64_code = std::string(c.abi) != "-m32";
    Mandrel_dir d;
    ASSERT_TRUE(d.compile("p", plt_source, std::string(c.abi) + " -O1 -fPIC"));
    const run_result r = d.mandrel(std::string("-shared --oformat ") + c.oformat + " p.o -o p.so");
    ASSERT_EQ(r.status, 0) << r.err;
    uint64_t plt_addr = 0, plt_size = 0, got_addr = 0;
    std::string plt;
    if (is64) {
      const test_elf::Elf elf(d.file("p.so"));
      ASSERT_TRUE(elf.ok());
      const test_elf::Section *s = elf.section(".plt"), *g = elf.section(".got.plt");
      ASSERT_NE(s, nullptr);
      ASSERT_NE(g, nullptr);
      plt_addr = s->addr;
      plt_size = s->size;
      got_addr = g->addr;
      const std::vector<unsigned char> b = elf.at(s->addr, s->size);
      plt.assign(b.begin(), b.end());
    } else {
      const elf32_image img = read_elf32(read_file(d.file("p.so")));
      ASSERT_TRUE(img.ok);
      const elf32_section *s = img.section(".plt"), *g = img.section(".got.plt");
      ASSERT_NE(s, nullptr);
      ASSERT_NE(g, nullptr);
      plt_addr = s->addr;
      plt_size = s->size;
      got_addr = g->addr;
      plt = img.at(s->addr, s->size);
    }
    ASSERT_EQ(plt_size, 4u * 64);
    ASSERT_EQ(plt.size(), plt_size);
    const std::string nop90(1, '\x90');
    if (x86_64_code) {
      EXPECT_EQ(hex(plt.substr(0, 2)), "ff 35");
      EXPECT_EQ(hex(plt.substr(2, 4)), hex(le32(got_addr + 8 - (plt_addr + 6))));
      EXPECT_EQ(hex(plt.substr(9, 4)), hex(le32(got_addr + 16 - (plt_addr + 13))));
    } else {
      EXPECT_EQ(hex(plt.substr(0, 14)), "ff b3 04 00 00 00 8b 4b 08 83 e1 e0 ff e1");
      EXPECT_EQ(plt.substr(14, 50), std::string(50, '\x90'));
    }
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t o = 64 * (i + 1);
      const std::string e = plt.substr(o, 64);
      if (x86_64_code) {
        EXPECT_EQ(hex(e.substr(0, 3)), "4c 8b 1d") << i;
        EXPECT_EQ(hex(e.substr(3, 4)), hex(le32(got_addr + 24 + 8 * i - (plt_addr + o + 7)))) << i;
        EXPECT_EQ(hex(e.substr(7, 10)), "41 83 e3 e0 4d 01 fb 41 ff e3") << i;
        EXPECT_EQ(hex(e.substr(32, 10)), hex("\x68" + le32(i) + "\xe9" + le32(-(o + 42)))) << i;
      } else {
        EXPECT_EQ(hex(e.substr(0, 11)), hex("\x8b\x8b" + le32(12 + 4 * i) +
                                            std::string("\x83\xe1\xe0\xff\xe1", 5)))
            << i;
        EXPECT_EQ(e.substr(11, 21), std::string(21, '\x90')) << i;
        EXPECT_EQ(hex(e.substr(32, 10)), hex("\x68" + le32(8 * i) + "\xe9" + le32(-(o + 42))))
            << i;
        EXPECT_EQ(e.substr(42), std::string(22, '\x90')) << i;
      }
    }
  }
}

}  // namespace
