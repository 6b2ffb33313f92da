// x32 links (the x86-64 instruction set in 32-bit ELF files): a static
// program and a dynamic one with its shared library, made from clang's
// -mx32 objects and read back by the tests' own 32-bit reader: headers,
// the TLS and GOT-load rewrites with their byte spans, the PLT, its
// .got.plt words and the 12-byte RELA records, relocatable output that
// links as its object does, and damaged relocations refused with one
// message.  This machine does not run x32 programs, so the bytes are the
// proof.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/elf32_x86_test_util.h"
#include "mandrel/mandrel_test_util.h"
#include "mandrel/x86_test_util.h"
#include "vyn/elf32_reader.h"

namespace {

struct Rela32 {
  uint32_t offset = 0, info = 0;
  int32_t addend = 0;
  unsigned type() const { return info & 0xff; }
};

// Twelve-byte records, read straight from the file.
std::vector<Rela32> relas(const elf32_image &img, const elf32_section &s) {
  std::vector<Rela32> out;
  for (uint32_t i = 0; i + 12 <= s.size; i += 12)
    out.push_back({img.get<uint32_t>(s.offset + i), img.get<uint32_t>(s.offset + i + 4),
                   img.get<int32_t>(s.offset + i + 8)});
  return out;
}

struct Linked : Linked_elf32 {
  uint32_t word(uint32_t addr) const {
    const std::string w = img.at(addr, 4);
    uint32_t v = 0;
    for (size_t i = 0; i < w.size(); ++i)
      v |= uint32_t{static_cast<unsigned char>(w[i])} << (8 * i);
    return v;
  }
  const elf32_segment *segment(uint32_t type) const {
    for (const elf32_segment &s : img.segments)
      if (s.type == type) return &s;
    return nullptr;
  }
  // The relocation of a dynamic section at an address, or null.
  bool has_reloc(const char *section, uint32_t offset, unsigned type) const {
    const elf32_section *s = img.section(section);
    if (s == nullptr) return false;
    for (const Rela32 &r : relas(img, *s))
      if (r.offset == offset && r.type() == type) return true;
    return false;
  }
};

// name.c compiled to name.o and linked alone (with options) into output.
Linked compile_and_link(const ScratchDir &dir, const std::string &name, const std::string &source,
                        const std::string &cflags, const std::string &options,
                        const std::string &output) {
  Linked l;
  dir.write(name + ".c", source);
  l.link = run_shell(dir, std::string("clang -mx32 -O1 ") + cflags + " -c " + name + ".c -o " +
                              name + ".o");
  if (l.link.status != 0) return l;
  l.link = run_shell(dir, quote(mandrel_path()) + " -m elf32_x86_64 " + options + " " + name +
                              ".o -o " + output);
  l.img = read_elf32(read_file(dir.file(output)));
  return l;
}

// A link that succeeded, and the ELF header of its x32 output: 32-bit
// class, little-endian, x86-64, of `type`.
void expect_x32_output(const Linked &l, uint16_t type) {
  ASSERT_EQ(l.link.status, 0) << l.link.err;
  ASSERT_TRUE(l.img.ok);
  EXPECT_EQ(l.img.elf_class, 1);
  EXPECT_EQ(l.img.bytes[5], 1);
  EXPECT_EQ(l.img.machine, 62);
  EXPECT_EQ(l.img.type, type);
}


// Each sequence behind a label, never run.  x32's general-dynamic lea has
// no 0x66 before it, and IE loads into r8d-r15d carry the prefix 0x44.
constexpr char static_source[] = R"(__thread int gd_var = 5;
static __thread int ld_var __attribute__((used)) = 9;
__thread int ie_var = 13;
int counter = 41;
__attribute__((visibility("hidden"))) int hidden_counter = 3;
void callee(void) {}
__asm__(".text\n"
        ".globl _start, __tls_get_addr\n"
        "_start: ret\n"
        "__tls_get_addr: ret\n"
        "at_gd: leaq gd_var@tlsgd(%rip), %rdi\n .word 0x6666\n rex64\n call __tls_get_addr@PLT\n"
        "at_ld: leaq ld_var@tlsld(%rip), %rdi\n call __tls_get_addr@PLT\n"
        "at_ldo: leal ld_var@dtpoff(%eax), %edx\n"
        "at_ie_rax: movq ie_var@gottpoff(%rip), %rax\n"
        "at_ie_r12: movl ie_var@gottpoff(%rip), %r12d\n"
        "at_ie_add: addl ie_var@gottpoff(%rip), %r9d\n"
        "at_desc: leaq gd_var@tlsdesc(%rip), %rax\n"
        "at_desc_call: call *gd_var@tlscall(%rax)\n"
        "at_got_load: movl hidden_counter@GOTPCREL(%rip), %eax\n"
        "at_got_call: call *callee@GOTPCREL(%rip)\n"
        "at_got_jmp: jmp *callee@GOTPCREL(%rip)\n"
        "at_got_add: addl counter@GOTPCREL(%rip), %eax\n"
        "ret\n");
)";

// The sequence object, linked static as seq.
Linked link_static_sequence(const ScratchDir &dir) {
  return compile_and_link(dir, "seq", static_source, "", "-static -e _start", "seq");
}

// Local exec: every TLS form takes its x32 template over its whole span,
// GOT loads and calls of local definitions become direct, and a GOT
// operand that is not a load keeps an eight-byte entry with the address.
TEST(X32, StaticProgramTakesLocalExecAndDirectReferences) {
  ScratchDir dir;
  const Linked l = link_static_sequence(dir);
  ASSERT_NO_FATAL_FAILURE(expect_x32_output(l, 2));
  EXPECT_EQ(l.img.get<uint32_t>(24), l.sym("_start"));
  ASSERT_FALSE(l.img.segments.empty());
  EXPECT_EQ(l.img.segments[0].type == 6 ? l.img.segments[1].vaddr : l.img.segments[0].vaddr,
            0x400000u);
  EXPECT_EQ(l.segment(3), nullptr);  // no PT_INTERP

  const elf32_segment *tls = l.segment(7);
  ASSERT_NE(tls, nullptr);
  const uint32_t align = tls->align > 1 ? tls->align : 1;
  const uint32_t tls_size = (tls->memsz + align - 1) / align * align;
  auto tp = [&](const char *s) { return l.sym(s) - tls_size; };  // below the thread pointer
  auto pc = [&](const char *target, const char *label, uint32_t end) {
    return le32(l.sym(target) - (l.sym(label) + end));
  };
  const std::string fs_load("\x64\x8b\x04\x25\0\0\0\0", 8);
  expect_bytes(l, {
      // Fifteen bytes: the next byte starts the rewritten LD sequence.
      {"at_gd", fs_load + "\x48\x8d\x80" + le32(tp("gd_var")) + "\x0f"},
      {"at_ld", std::string("\x0f\x1f\x40\x00", 4) + fs_load},
      {"at_ldo", "\x67\x8d\x90" + le32(tp("ld_var"))},
      {"at_ie_rax", "\x48\xc7\xc0" + le32(tp("ie_var"))},
      {"at_ie_r12", "\x41\xc7\xc4" + le32(tp("ie_var"))},
      {"at_ie_add", "\x45\x8d\x89" + le32(tp("ie_var"))},
      {"at_desc", "\x48\xc7\xc0" + le32(tp("gd_var"))},
      {"at_desc_call", "\x66\x90"},
      {"at_got_load", "\x8d\x05" + pc("hidden_counter", "at_got_load", 6)},
      {"at_got_call", "\x67\xe8" + pc("callee", "at_got_call", 6)},
      {"at_got_jmp", "\xe9" + pc("callee", "at_got_jmp", 5) + "\x90"},
  });
  // Not a load: the displacement reaches a .got entry holding counter's
  // address in its low half and zero above.
  EXPECT_EQ(hex(l.img.at(l.sym("at_got_add"), 2)), "03 05");
  const uint32_t entry = l.sym("at_got_add") + 6 + l.word(l.sym("at_got_add") + 2);
  const elf32_section *got = l.img.section(".got");
  ASSERT_NE(got, nullptr);
  EXPECT_GE(entry, got->addr);
  EXPECT_LE(entry + 8, got->addr + got->size);
  EXPECT_EQ(l.word(entry), l.sym("counter"));
  EXPECT_EQ(l.word(entry + 4), 0u);
}

// The sequence object kept relocatable, and that output kept relocatable
// again: the 12-byte records carry the sections and symbols through, and
// the static link of either gives the program that the object gives.
TEST(X32, RelocatableOutputLinksAsTheObjectDoes) {
  ScratchDir dir;
  const Linked direct = link_static_sequence(dir);
  ASSERT_NO_FATAL_FAILURE(expect_x32_output(direct, 2));
  const std::string m = quote(mandrel_path()) + " -m elf32_x86_64 ";
  ASSERT_EQ(run_shell(dir, m + "-r seq.o -o r.o && " + m + "-r r.o -o rr.o").status, 0);
  for (const char *input : {"r.o", "rr.o"}) {
    SCOPED_TRACE(input);
    const elf32_image obj = read_elf32(read_file(dir.file(input)));
    ASSERT_TRUE(obj.ok);
    EXPECT_EQ(obj.type, 1);  // ET_REL
    const elf32_section *rela = obj.section(".rela.text");
    ASSERT_NE(rela, nullptr);
    EXPECT_EQ(rela->entsize, 12u);
    const run_result r = run_shell(dir, m + "-static -e _start " + input + " -o again");
    ASSERT_EQ(r.status, 0) << r.err;
    const elf32_image again = read_elf32(read_file(dir.file("again")));
    ASSERT_TRUE(again.ok);
    for (const char *name : {".text", ".tdata", ".data", ".got"}) {
      const elf32_section *a = direct.img.section(name), *b = again.section(name);
      ASSERT_NE(a, nullptr) << name;
      ASSERT_NE(b, nullptr) << name;
      EXPECT_EQ(a->addr, b->addr) << name;
      EXPECT_EQ(hex(direct.img.at(a->addr, a->size)), hex(again.at(b->addr, b->size))) << name;
    }
  }
}

// A copy of the static sequence object with one relocation moved, linked
// static: one message naming the file and the problem, status 1, no output.
TEST(X32, DamagedRelocationsAreRefused) {
  const std::vector<Moved_reloc_case> cases = {
      {"GD sequence at the end of the section", "at_gd", -4, "TLS relocation out of range"},
      {"GD sequence cut by the end of the section", "at_gd", -10,
       "TLS relocation out of range"},
      {"LD sequence cut by the end of the section", "at_ld", -8, "TLS relocation out of range"},
      {"IE rewrite at the section's start", "at_ie_r12", 1, "TLS relocation out of range"},
      {"descriptor lea at the section's start", "at_desc", 2, "TLS relocation out of range"},
      {"GOT load past the end of the section", "at_got_load", 16, "reloc has bad offset"},
  };
  ScratchDir dir;
  dir.write("seq.c", static_source);
  ASSERT_EQ(run_shell(dir, "clang -mx32 -O1 -c seq.c -o seq.o").status, 0);
  const std::string object = read_file(dir.file("seq.o"));
  expect_moved_relocs_refused(dir, object, ".rela.text", 12, "elf32_x86_64", cases);
}

// A library with its own general-dynamic access (kept, with the module
// and offset pair the loader fills) and the functions and TLS variable a
// program uses.
constexpr char library_source[] = R"(__thread int ext_tls = 1;
int ext_one(int x) { return x + 1; }
int ext_two(int x) { return x + 2; }
void __tls_get_addr(void) {}
__asm__(".text\n"
        "lib_gd: leaq ext_tls@tlsgd(%rip), %rdi\n .word 0x6666\n rex64\n"
        " call __tls_get_addr@PLT\n"
        "ret\n");
)";

constexpr char program_source[] = R"(__asm__(".text\n"
        ".globl _start\n"
        "_start: ret\n"
        "at_call_one: call ext_one\n"
        "at_call_two: call ext_two\n"
        "at_gd: leaq ext_tls@tlsgd(%rip), %rdi\n .word 0x6666\n rex64\n"
        " call __tls_get_addr@PLT\n"
        "at_ie: movq ext_tls@gottpoff(%rip), %rax\n"
        "ret\n");
)";

// The program's calls go through lazy PLT entries whose .got.plt words
// point back into them, each with its jump slot; the library's TLS
// variable is reached by initial exec through one GOT entry with its
// TPOFF64 relocation, which the kept IE load shares.
TEST(X32, DynamicProgramAndLibraryPltAndTls) {
  ScratchDir dir;
  const Linked lib = compile_and_link(dir, "lib", library_source, "-fPIC", "-shared", "lib.so");
  ASSERT_NO_FATAL_FAILURE(expect_x32_output(lib, 3));
  {
    SCOPED_TRACE("library");
    const elf32_section *rela = lib.img.section(".rela.dyn");
    ASSERT_NE(rela, nullptr);
    EXPECT_EQ(rela->entsize, 12u);
    // Unchanged: the lea reaches the pair of module index and offset.
    const uint32_t at = lib.sym("lib_gd");
    EXPECT_EQ(hex(lib.img.at(at, 3)), "48 8d 3d");
    EXPECT_EQ(hex(lib.img.at(at + 7, 4)), "66 66 48 e8");
    const uint32_t pair = at + 7 + lib.word(at + 3);
    EXPECT_TRUE(lib.has_reloc(".rela.dyn", pair, 16));      // R_X86_64_DTPMOD64
    EXPECT_TRUE(lib.has_reloc(".rela.dyn", pair + 8, 17));  // R_X86_64_DTPOFF64
  }

  const Linked l = compile_and_link(dir, "prog", program_source, "", "-e _start lib.so", "prog");
  ASSERT_NO_FATAL_FAILURE(expect_x32_output(l, 2));
  const elf32_segment *interp = l.segment(3);
  ASSERT_NE(interp, nullptr);
  EXPECT_EQ(l.img.bytes.substr(interp->offset, interp->filesz),
            std::string("/libx32/ldx32.so.1", 19));
  EXPECT_NE(l.segment(2), nullptr);  // PT_DYNAMIC

  const elf32_section *plt = l.img.section(".plt"), *gotplt = l.img.section(".got.plt");
  const elf32_section *relplt = l.img.section(".rela.plt");
  ASSERT_NE(plt, nullptr);
  ASSERT_NE(gotplt, nullptr);
  ASSERT_NE(relplt, nullptr);
  // Entries for ext_one, ext_two and __tls_get_addr: the scan gives the
  // call after the GD sequence its entry before the rewrite removes it.
  const uint32_t count = 3;
  ASSERT_EQ(plt->size, (count + 1) * 16);
  EXPECT_EQ(relplt->entsize, 12u);
  const std::string nops(4, '\x90');
  EXPECT_EQ(hex(l.img.at(plt->addr, 16)),
            hex("\xff\x35" + le32(gotplt->addr + 8 - (plt->addr + 6)) + "\xff\x25" +
                le32(gotplt->addr + 16 - (plt->addr + 12)) + nops));
  const std::vector<Rela32> slots = relas(l.img, *relplt);
  ASSERT_EQ(slots.size(), count);
  // Entry i: a jump through its eight-byte slot, the push of its index and
  // the jump back to the first entry.
  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const uint32_t entry = plt->addr + 16 * (i + 1), slot = gotplt->addr + 24 + 8 * i;
    EXPECT_EQ(hex(l.img.at(entry, 16)), hex("\xff\x25" + le32(slot - (entry + 6)) + "\x68" +
                                            le32(i) + "\xe9" + le32(-(16 * (i + 1) + 16))));
    EXPECT_EQ(l.word(slot), entry + 6);
    EXPECT_EQ(l.word(slot + 4), 0u);
    EXPECT_EQ(slots[i].offset, slot);
    EXPECT_EQ(slots[i].type(), 7u);  // R_X86_64_JUMP_SLOT
    EXPECT_EQ(slots[i].addend, 0);
  }
  // Each call reaches an entry of its own.
  std::vector<uint32_t> targets;
  for (const char *label : {"at_call_one", "at_call_two"}) {
    const uint32_t at = l.sym(label);
    EXPECT_EQ(hex(l.img.at(at, 1)), "e8") << label;
    targets.push_back(at + 5 + l.word(at + 1));
  }
  EXPECT_NE(targets[0], targets[1]);
  for (uint32_t t : targets)
    EXPECT_TRUE(t > plt->addr && t < plt->addr + plt->size && (t - plt->addr) % 16 == 0)
        << std::hex << t;

  // General dynamic becomes initial exec: the 15-byte template adds the
  // offset from the GOT entry that the loader fills.
  const uint32_t gd = l.sym("at_gd");
  EXPECT_EQ(hex(l.img.at(gd, 11)), hex(std::string("\x64\x8b\x04\x25\0\0\0\0\x48\x03\x05", 11)));
  const uint32_t entry = gd + 15 + l.word(gd + 11);
  EXPECT_TRUE(l.has_reloc(".rela.dyn", entry, 18));  // R_X86_64_TPOFF64
  const uint32_t ie = l.sym("at_ie");
  EXPECT_EQ(hex(l.img.at(ie, 3)), "48 8b 05");
  EXPECT_EQ(ie + 7 + l.word(ie + 3), entry);
}

// An indirect function that another module refers to, of a program or of
// a library that binds it to itself (protected), is exported as a plain
// function at its PLT entry, the address its own output takes for it: the
// library's data word gets a relative relocation to the same entry.
TEST(X32, AnExportedIndirectFunctionIsAPlainFunctionAtItsPltEntry) {
  const char definer[] = R"(
static int impl(void) { return 42; }
static void *res(void) { return (void *)impl; }
__attribute__((visibility("protected"))) int foo(void) __attribute__((ifunc("res")));
int (*def_foo)(void) = foo;
int main(void) { return 0; }
)";
  const char user[] = "int foo(void);\nint call_foo(void) { return foo(); }\n";
  ScratchDir dir;
  dir.write("def.c", definer);
  dir.write("user.c", user);
  ASSERT_EQ(run_shell(dir, "clang -mx32 -O1 -fPIC -c def.c user.c").status, 0);
  const std::string m = quote(mandrel_path()) + " -m elf32_x86_64 ";
  ASSERT_EQ(run_shell(dir, m + "-shared user.o -o libuser.so").status, 0);
  struct Case {
    const char *name, *link;
  } cases[] = {{"program", "-e main def.o libuser.so -o out"}, {"library", "-shared def.o -o out"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run_shell(dir, m + c.link);
    ASSERT_EQ(r.status, 0) << r.err;
    const cross_elf::Elf elf(dir.file("out"));
    ASSERT_TRUE(elf.ok());
    const cross_elf::Section *plt = elf.section(".plt"), *data = elf.section(".data");
    ASSERT_TRUE(plt != nullptr && data != nullptr);
    uint64_t value = 0;
    for (const cross_elf::Sym &sym : elf.symbols(".dynsym")) {
      if (sym.name != "foo") continue;
      EXPECT_EQ(sym.info & 0xf, 2);  // STT_FUNC
      value = sym.value;
      const cross_elf::Section *in = elf.section_at(value);
      ASSERT_NE(in, nullptr);
      EXPECT_EQ(in->name, ".plt");
      EXPECT_EQ(&elf.sections()[sym.shndx], in);
    }
    EXPECT_GE(value, plt->addr);
    EXPECT_LT(value, plt->addr + plt->size);
    if (std::string(c.name) == "library") {
      bool relative = false;
      for (const cross_elf::Rela &rel : elf.relas(".rela.dyn"))
        if (rel.offset == data->addr && rel.type == 8 /* R_X86_64_RELATIVE */) {
          relative = true;
          EXPECT_EQ(static_cast<uint64_t>(rel.addend), value);
        }
      EXPECT_TRUE(relative);
    }
  }
}

}  // namespace
