// Writing relocatable ELF objects through the library model: the file is
// checked with an independent reader, read back through the library, linked
// with a compiler-made object and run; and an object that the compiler made
// is copied through the library and checked the same way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "elf_test_util.h"
#include "zel-reloc-codes.h"
// The x86 relocation numbers.
#include "elf/i386.h"
#include "elf/x86-64.h"

namespace {

using elf_test::Reader;
using zel_test::ScratchDir;

// ---------------------------------------------------------------------------
// Building and running programs.

int run_command(const std::string &command) {
  const int status = std::system((command + " > /dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char kLinkCommand[] = "clang -fuse-ld=lld -Wno-unused-command-line-argument -no-pie";

bool compile_c(const ScratchDir &dir, const std::string &name, const std::string &source,
               const std::string &flags) {
  zel_test::write_file(dir.file(name + ".c"), source);
  return run_command("clang " + flags + " -c -o " + dir.file(name + ".o") + " " +
                     dir.file(name + ".c")) == 0;
}

// Links the objects and runs the program; its exit status.
int link_and_run(const ScratchDir &dir, const std::vector<std::string> &objects,
                 const std::string &flags) {
  std::string command = std::string(kLinkCommand) + " " + flags + " -o " + dir.file("prog");
  for (const std::string &o : objects) command += " " + o;
  if (run_command(command) != 0) return -2;
  // A kernel without 32-bit support runs i386 programs only under user-mode
  // emulation.
  if (flags == "-m32" && run_command("command -v qemu-i386") == 0)
    return run_command("qemu-i386 " + dir.file("prog"));
  return run_command(dir.file("prog"));
}

// ---------------------------------------------------------------------------
// The object every target writes: two functions, a data word and a pointer
// to it, a string, a bss block, a common block and an undefined helper.

const char kMainSource[] =
    "extern int get_value(void);\n"
    "extern int get_twice(void);\n"
    "extern int *value_ptr;\n"
    "int helper(void) { return 21; }\n"
    "int main(void) { return get_value() == 42 && get_twice() == 42 && *value_ptr == 42 ? 0 : 1; }\n";

struct Target {
  const char *name;
  unsigned long mach;
  bool class64;
  unsigned machine;
  bool rela;
  unsigned pc_reloc, abs_reloc;  // the ELF types written
  std::string text;              // get_value then get_twice
  unsigned value_ref, helper_ref, get_twice_at;
  const char *cflags;  // compiler flags of a matching object, or null
};

const Target kTargets[] = {
    {"elf64-x86-64", zel_mach_x86_64, true, EM_X86_64, true, R_X86_64_PC32, R_X86_64_64,
     // mov value(%rip),%eax; ret | sub $8,%rsp; call helper; add $8,%rsp; add %eax,%eax; ret
     std::string("\x8b\x05\0\0\0\0\xc3"
                 "\x48\x83\xec\x08\xe8\0\0\0\0\x48\x83\xc4\x08\x01\xc0\xc3",
                 23),
     2, 12, 7, "-m64"},
    {"elf32-i386", zel_mach_i386, false, EM_386, false, R_386_PC32, R_386_32,
     // mov value,%eax; ret | call helper; add %eax,%eax; ret (addend -4 in place)
     std::string("\xa1\0\0\0\0\xc3"
                 "\xe8\xfc\xff\xff\xff\x01\xc0\xc3",
                 14),
     1, 7, 6, "-m32"},
    {"elf32-x86-64", zel_mach_x64_32, false, EM_X86_64, true, R_X86_64_PC32, R_X86_64_32,
     std::string("\x8b\x05\0\0\0\0\xc3"
                 "\x48\x83\xec\x08\xe8\0\0\0\0\x48\x83\xc4\x08\x01\xc0\xc3",
                 23),
     2, 12, 7, nullptr},
};

constexpr unsigned kCommonSize = 24;
constexpr unsigned kBssSize = 16;
const char kString[] = "forty-two";

class ElfWrite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zel_init(); }
};

asymbol *new_symbol(zel *azel, const char *name, asection *sec, zel_vma value, flagword flags) {
  asymbol *const sym = zel_make_empty_symbol(azel);
  sym->name = name;
  sym->section = sec;
  sym->value = value;
  sym->flags = flags;
  return sym;
}

asection *new_section(zel *azel, const char *name, flagword flags, zel_size_type size,
                      unsigned int alignment_power) {
  asection *const sec = zel_make_section_anyway_with_flags(azel, name, flags);
  if (sec == nullptr) return nullptr;
  zel_set_section_size(azel, sec, size);
  sec->alignment_power = alignment_power;
  return sec;
}

// Writes the test object; false when the library refuses it.
bool write_object(const Target &t, const std::string &path) {
  zel *const out = zel_openw(path.c_str(), t.name);
  if (out == nullptr || !zel_set_format(out, zel_object) ||
      !zel_set_arch_mach(out, zel_arch_i386, t.mach))
    return false;
  const unsigned ptr_size = t.class64 ? 8 : 4;
  asection *const text = new_section(
      out, ".text", ALLOC | LOAD | READONLY | CODE | CONTENTS | RELOC, t.text.size(), 4);
  asection *const data = new_section(out, ".data", ALLOC | LOAD | DATA | CONTENTS | RELOC,
                                     2 * ptr_size, t.class64 ? 3 : 2);
  asection *const bss = new_section(out, ".bss", ALLOC, kBssSize, 3);
  asection *const rodata =
      new_section(out, ".rodata.str1.1",
                  ALLOC | LOAD | READONLY | DATA | CONTENTS | MERGE | STRINGS, sizeof kString, 0);
  asection *const comment = new_section(out, ".comment", CONTENTS | READONLY, 4, 0);
  if (text == nullptr || data == nullptr || bss == nullptr || rodata == nullptr ||
      comment == nullptr)
    return false;
  rodata->entsize = 1;

  asymbol *syms[] = {
      new_symbol(out, "lib.s", zel_abs_section_ptr, 0, SYM_FILE | SYM_LOCAL),
      new_symbol(out, "value", data, 0, SYM_LOCAL | SYM_OBJECT),
      new_symbol(out, "get_value", text, 0, SYM_GLOBAL | SYM_FUNCTION),
      new_symbol(out, "zeroes", bss, 0, SYM_LOCAL),
      new_symbol(out, "get_twice", text, t.get_twice_at, SYM_GLOBAL | SYM_FUNCTION),
      new_symbol(out, "helper", zel_und_section_ptr, 0, 0),
      new_symbol(out, "value_ptr", data, ptr_size, SYM_GLOBAL | SYM_OBJECT),
      new_symbol(out, "maybe", zel_und_section_ptr, 0, SYM_WEAK),
      new_symbol(out, "common_buf", zel_com_section_ptr, kCommonSize, SYM_GLOBAL),
      nullptr,
  };
  if (!zel_set_symtab(out, syms, 9)) return false;

  const reloc_howto_type *const pc = out->xvec->reloc_type_lookup(out, ZEL_RELOC_32_PCREL);
  const reloc_howto_type *const abs =
      out->xvec->reloc_type_lookup(out, t.class64 ? ZEL_RELOC_64 : ZEL_RELOC_32);
  if (pc == nullptr || abs == nullptr) return false;
  const zel_vma minus4 = t.rela ? static_cast<zel_vma>(-4) : 0;
  arelent text_relocs[] = {
      {&syms[1], t.value_ref, t.value_ref == 1 ? 0 : minus4, t.value_ref == 1 ? abs : pc},
      {&syms[5], t.helper_ref, minus4, pc},
  };
  arelent data_relocs[] = {{&syms[1], ptr_size, 0, abs}};
  arelent *text_ptrs[] = {&text_relocs[0], &text_relocs[1]};
  arelent *data_ptrs[] = {&data_relocs[0]};
  zel_set_reloc(out, text, text_ptrs, 2);
  zel_set_reloc(out, data, data_ptrs, 1);

  const zel_byte data_bytes[16] = {42};
  if (!zel_set_section_contents(out, text, t.text.data(), 0, t.text.size()) ||
      !zel_set_section_contents(out, data, data_bytes, 0, 2 * ptr_size) ||
      !zel_set_section_contents(out, rodata, kString, 0, sizeof kString) ||
      !zel_set_section_contents(out, comment, "h19", 0, 4))
    return false;
  if (!zel_close(out)) {
    elf_test::discard_failed_output(out);
    return false;
  }
  return true;
}

void check_with_reader(const Target &t, const Reader &r) {
  EXPECT_EQ(r.type, ET_REL);
  EXPECT_EQ(r.machine, t.machine);
  EXPECT_EQ(r.phnum, 0u);
  const unsigned file_align = t.class64 ? 8 : 4;
  EXPECT_EQ(r.shoff % file_align, 0u);
  const elf_test::Section *const shstrtab = r.section(".shstrtab");
  ASSERT_NE(shstrtab, nullptr);
  EXPECT_EQ(r.shstrndx, static_cast<unsigned>(r.section_index(".shstrtab")));
  EXPECT_GE(r.shoff, shstrtab->offset + shstrtab->size);

  struct Expect {
    const char *name;
    uint32_t type;
    uint64_t flags, align;
  };
  const Expect expected[] = {
      {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 16},
      {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, file_align},
      {".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 8},
      {".rodata.str1.1", SHT_PROGBITS, SHF_ALLOC | SHF_MERGE | SHF_STRINGS, 1},
      {".comment", SHT_PROGBITS, 0, 1},
      {".symtab", SHT_SYMTAB, 0, file_align},
      {".strtab", SHT_STRTAB, 0, 1},
  };
  for (const Expect &e : expected) {
    SCOPED_TRACE(e.name);
    const elf_test::Section *const s = r.section(e.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, e.type);
    EXPECT_EQ(s->flags, e.flags);
    EXPECT_EQ(s->align, e.align);
    EXPECT_EQ(s->offset % e.align, 0u);
  }
  EXPECT_EQ(r.section(".rodata.str1.1")->entsize, 1u);
  EXPECT_EQ(r.contents(*r.section(".text")), t.text);
  EXPECT_EQ(r.contents(*r.section(".rodata.str1.1")), std::string(kString, sizeof kString));
  EXPECT_EQ(r.section(".bss")->size, kBssSize);

  // Symbols: locals first, `sh_info` the first global, a section symbol per
  // section.
  const elf_test::Section *const symtab = r.section(".symtab");
  EXPECT_EQ(symtab->link, static_cast<unsigned>(r.section_index(".strtab")));
  ASSERT_EQ(r.symbols.size(), symtab->size / symtab->entsize);
  for (std::size_t i = 1; i < r.symbols.size(); ++i) {
    SCOPED_TRACE(r.symbols[i].name);
    EXPECT_EQ(r.symbols[i].bind() == STB_LOCAL, i < symtab->info);
  }
  // Locals and globals each keep the order they were given in.
  const auto index_of = [&r](const char *name) {
    for (std::size_t i = 0; i < r.symbols.size(); ++i)
      if (r.symbols[i].name == name) return i;
    return r.symbols.size();
  };
  EXPECT_LT(index_of("lib.s"), index_of("value"));
  EXPECT_LT(index_of("value"), index_of("zeroes"));
  EXPECT_LT(index_of("get_value"), index_of("get_twice"));
  EXPECT_LT(index_of("get_twice"), index_of("helper"));
  EXPECT_LT(index_of("maybe"), index_of("common_buf"));
  for (const char *name : {".text", ".data", ".bss", ".rodata.str1.1", ".comment"}) {
    SCOPED_TRACE(name);
    bool found = false;
    for (const elf_test::Symbol &s : r.symbols)
      found |= s.type() == STT_SECTION && s.shndx == r.section_index(name) && s.name.empty();
    EXPECT_TRUE(found);
  }
  struct SymExpect {
    const char *name;
    unsigned bind, type;
    int shndx;  // a section index, or a reserved one
    uint64_t value, size;
  };
  const int text_index = r.section_index(".text");
  const int data_index = r.section_index(".data");
  const SymExpect syms[] = {
      {"lib.s", STB_LOCAL, STT_FILE, 0xfff1, 0, 0},
      {"value", STB_LOCAL, STT_OBJECT, data_index, 0, 0},
      {"zeroes", STB_LOCAL, STT_NOTYPE, r.section_index(".bss"), 0, 0},
      {"get_value", STB_GLOBAL, STT_FUNC, text_index, 0, 0},
      {"get_twice", STB_GLOBAL, STT_FUNC, text_index, t.get_twice_at, 0},
      {"helper", STB_GLOBAL, STT_NOTYPE, 0, 0, 0},
      {"maybe", STB_WEAK, STT_NOTYPE, 0, 0, 0},
      {"value_ptr", STB_GLOBAL, STT_OBJECT, data_index, t.class64 ? 8u : 4u, 0},
      {"common_buf", STB_GLOBAL, STT_OBJECT, 0xfff2, 16, kCommonSize},
  };
  for (const SymExpect &e : syms) {
    SCOPED_TRACE(e.name);
    const elf_test::Symbol *const s = r.symbol(e.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->bind(), e.bind);
    EXPECT_EQ(s->type(), e.type);
    EXPECT_EQ(s->shndx, e.shndx);
    EXPECT_EQ(s->value, e.value);
    EXPECT_EQ(s->size, e.size);
  }

  // Relocations.
  const std::string rel_prefix = t.rela ? ".rela" : ".rel";
  const elf_test::Section *const rtext = r.section(rel_prefix + ".text");
  ASSERT_NE(rtext, nullptr);
  EXPECT_EQ(rtext->type, t.rela ? SHT_RELA : SHT_REL);
  EXPECT_EQ(rtext->link, static_cast<unsigned>(r.section_index(".symtab")));
  EXPECT_EQ(rtext->info, static_cast<unsigned>(text_index));
  EXPECT_EQ(rtext->flags, SHF_INFO_LINK);
  EXPECT_EQ(rtext->entsize, t.rela ? (t.class64 ? 24u : 12u) : 8u);
  const std::vector<elf_test::Reloc> relocs = r.relocs(*rtext);
  ASSERT_EQ(relocs.size(), 2u);
  EXPECT_EQ(relocs[0].offset, t.value_ref);
  EXPECT_EQ(r.symbols.at(relocs[0].sym).name, "value");
  EXPECT_EQ(relocs[0].type, t.value_ref == 1 ? t.abs_reloc : t.pc_reloc);
  EXPECT_EQ(relocs[1].offset, t.helper_ref);
  EXPECT_EQ(r.symbols.at(relocs[1].sym).name, "helper");
  EXPECT_EQ(relocs[1].type, t.pc_reloc);
  if (t.rela) EXPECT_EQ(relocs[1].addend, -4);
  const elf_test::Section *const rdata = r.section(rel_prefix + ".data");
  ASSERT_NE(rdata, nullptr);
  EXPECT_EQ(rdata->info, static_cast<unsigned>(data_index));
  ASSERT_EQ(r.relocs(*rdata).size(), 1u);
  EXPECT_EQ(r.relocs(*rdata)[0].type, t.abs_reloc);
}

void check_through_library(const Target &t, const std::string &path) {
  zel *const in = zel_openr(path.c_str(), t.name);
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(zel_check_format(in, zel_object)) << zel_errmsg(zel_get_error());
  EXPECT_STREQ(in->xvec->name, t.name);
  EXPECT_NE(in->flags & HAS_RELOC, 0u);

  struct SecExpect {
    const char *name;
    flagword flags;
  };
  const SecExpect secs[] = {
      {".text", ALLOC | LOAD | READONLY | CODE | CONTENTS | RELOC},
      {".data", ALLOC | LOAD | DATA | CONTENTS | RELOC},
      {".bss", ALLOC},
      {".rodata.str1.1", ALLOC | LOAD | READONLY | DATA | CONTENTS | MERGE | STRINGS},
  };
  for (const SecExpect &e : secs) {
    SCOPED_TRACE(e.name);
    const asection *const s = zel_get_section_by_name(in, e.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags, e.flags);
  }

  asymbol **storage = nullptr;
  const std::vector<asymbol *> syms = elf_test::library_symbols(in, &storage);
  const auto find = [&syms](const std::string &name) -> asymbol * {
    for (asymbol *s : syms)
      if (s->name != nullptr && name == s->name) return s;
    return nullptr;
  };
  ASSERT_NE(find("get_twice"), nullptr);
  EXPECT_EQ(find("get_twice")->flags & (SYM_GLOBAL | SYM_FUNCTION), SYM_GLOBAL | SYM_FUNCTION);
  EXPECT_EQ(find("get_twice")->value, t.get_twice_at);
  EXPECT_STREQ(find("get_twice")->section->name, ".text");
  ASSERT_NE(find("value"), nullptr);
  EXPECT_NE(find("value")->flags & SYM_LOCAL, 0u);
  ASSERT_NE(find("helper"), nullptr);
  EXPECT_TRUE(zel_is_und_section(find("helper")->section));
  ASSERT_NE(find("common_buf"), nullptr);
  EXPECT_TRUE(zel_is_com_section(find("common_buf")->section));
  EXPECT_EQ(find("common_buf")->value, kCommonSize);
  ASSERT_NE(find("maybe"), nullptr);
  EXPECT_NE(find("maybe")->flags & SYM_WEAK, 0u);

  asection *const text = zel_get_section_by_name(in, ".text");
  const long bound = zel_get_reloc_upper_bound(in, text);
  ASSERT_GT(bound, 0);
  std::vector<arelent *> relocs(static_cast<std::size_t>(bound) / sizeof(arelent *) + 1);
  ASSERT_EQ(zel_canonicalize_reloc(in, text, relocs.data(), storage), 2);
  EXPECT_EQ(relocs[0]->address, t.value_ref);
  EXPECT_STREQ((*relocs[0]->sym_ptr_ptr)->name, "value");
  EXPECT_EQ(relocs[1]->address, t.helper_ref);
  EXPECT_STREQ((*relocs[1]->sym_ptr_ptr)->name, "helper");
  ASSERT_NE(relocs[1]->howto, nullptr);
  EXPECT_EQ(relocs[1]->howto->type, t.pc_reloc);
  if (t.rela) EXPECT_EQ(relocs[1]->addend, static_cast<zel_vma>(-4));
  std::free(storage);
  EXPECT_TRUE(zel_close(in));
}

TEST_F(ElfWrite, RelocatableObjectsReadBackAndLink) {
  for (const Target &t : kTargets) {
    SCOPED_TRACE(t.name);
    ScratchDir dir;
    const std::string path = dir.file("lib.o");
    ASSERT_TRUE(write_object(t, path)) << zel_errmsg(zel_get_error());
    Reader r;
    ASSERT_TRUE(r.parse(zel_test::read_file(path)));
    check_with_reader(t, r);
    check_through_library(t, path);

    if (t.cflags == nullptr) continue;
    ASSERT_TRUE(compile_c(dir, "main", kMainSource, t.cflags));
    EXPECT_EQ(link_and_run(dir, {dir.file("main.o"), path}, t.cflags), 0);
  }
}

TEST_F(ElfWrite, ARelocationAgainstADroppedSymbolFails) {
  const Target &t = kTargets[0];
  ScratchDir dir;
  const std::string path = dir.file("bad.o");
  zel *const out = zel_openw(path.c_str(), t.name);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(zel_set_format(out, zel_object));
  ASSERT_TRUE(zel_set_arch_mach(out, zel_arch_i386, t.mach));
  asection *const text =
      new_section(out, ".text", ALLOC | LOAD | READONLY | CODE | CONTENTS | RELOC, 8, 0);
  ASSERT_NE(text, nullptr);
  asymbol *kept[] = {new_symbol(out, "kept", text, 0, SYM_GLOBAL), nullptr};
  asymbol *dropped = new_symbol(out, "dropped", zel_und_section_ptr, 0, 0);
  ASSERT_TRUE(zel_set_symtab(out, kept, 1));
  arelent reloc{&dropped, 0, 0, out->xvec->reloc_type_lookup(out, ZEL_RELOC_32)};
  arelent *relocs[] = {&reloc};
  zel_set_reloc(out, text, relocs, 1);
  EXPECT_FALSE(zel_close(out));
  EXPECT_EQ(zel_get_error(), zel_error_no_symbols);
  elf_test::discard_failed_output(out);
}

// A file given up after its layout began (the copier's way with a failed
// copy) is closed without writing: the section-name builder made by the
// layout lives outside the arena and must still go with the record, which
// the leak checker of the test build sees.
TEST_F(ElfWrite, AnOutputClosedUnwrittenGivesBackItsBuilder) {
  for (const Target &t : kTargets) {
    SCOPED_TRACE(t.name);
    ScratchDir dir;
    const std::string path = dir.file("given-up.o");
    zel *const out = zel_openw(path.c_str(), t.name);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(zel_set_format(out, zel_object));
    ASSERT_TRUE(zel_set_arch_mach(out, zel_arch_i386, t.mach));
    asection *const text = new_section(out, ".text", ALLOC | LOAD | READONLY | CODE | CONTENTS,
                                       t.text.size(), 4);
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(zel_set_symtab(out, nullptr, 0));
    ASSERT_TRUE(zel_set_section_contents(out, text, t.text.data(), 0, t.text.size()));
    ASSERT_NE(elf_tdata(out)->o->strtab_ptr, nullptr);
    EXPECT_TRUE(zel_close_all_done(out));
  }
}

TEST_F(ElfWrite, ManySectionsGetAnExtendedIndexTable) {
  struct Case {
    const char *name;
    unsigned sections;  // besides the null header and the tables
    bool extended;
  };
  const Case cases[] = {
      {"65277 headers before the symbol table", 65275, false},
      {"section indices past the reserved range", 65290, true},
  };
  const Target &t = kTargets[0];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.file("many.o");
    zel *const out = zel_openw(path.c_str(), t.name);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(zel_set_format(out, zel_object));
    ASSERT_TRUE(zel_set_arch_mach(out, zel_arch_i386, t.mach));
    std::vector<std::string> names(c.sections);
    for (unsigned i = 0; i < c.sections; ++i) {
      names[i] = ".s" + std::to_string(i);
      ASSERT_NE(zel_make_section_anyway_with_flags(out, names[i].c_str(), CONTENTS), nullptr);
    }
    asection *const last = out->section_last;
    asymbol *syms[] = {new_symbol(out, "in_last", last, 0, SYM_GLOBAL), nullptr};
    ASSERT_TRUE(zel_set_symtab(out, syms, 1));
    ASSERT_TRUE(zel_close(out)) << zel_errmsg(zel_get_error());

    Reader r;
    ASSERT_TRUE(r.parse(zel_test::read_file(path)));
    const int symtab = r.section_index(".symtab");
    ASSERT_EQ(symtab, static_cast<int>(c.sections) + 2);
    const int shndx = r.section_index(".symtab_shndx");
    if (!c.extended) {
      EXPECT_EQ(shndx, -1);
      EXPECT_EQ(r.shnum, c.sections + 4);
      continue;
    }
    EXPECT_EQ(shndx, symtab + 1);
    EXPECT_EQ(r.shnum, 0u) << "the count is in section header 0";
    EXPECT_EQ(r.sections.size(), c.sections + 5);
    EXPECT_EQ(r.sections.at(shndx).link, static_cast<unsigned>(symtab));
    EXPECT_EQ(r.sections.at(shndx).size, 4 * r.symbols.size());
    const elf_test::Symbol *const sym = r.symbol("in_last");
    ASSERT_NE(sym, nullptr);
    EXPECT_EQ(sym->shndx, 0xffff);
    EXPECT_EQ(r.symbol_section(static_cast<std::size_t>(sym - r.symbols.data())), c.sections);

    zel *const in = zel_openr(path.c_str(), t.name);
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(zel_check_format(in, zel_object)) << zel_errmsg(zel_get_error());
    asymbol **storage = nullptr;
    bool found = false;
    for (asymbol *s : elf_test::library_symbols(in, &storage))
      if (s->name != nullptr && std::strcmp(s->name, "in_last") == 0)
        found = std::strcmp(s->section->name, names.back().c_str()) == 0;
    EXPECT_TRUE(found);
    std::free(storage);
    zel_close(in);
  }
}

// ---------------------------------------------------------------------------
// Copying a compiler-made object.

const char kLibSource[] =
    "int value = 21;\n"
    "inline int twice(int x) { return 2 * x + (value - 21); }\n"
    "static int counter;\n"
    "static const char *name = \"copied\";\n"
    "int compute() { ++counter; return twice(value) + counter - 1 + (name[0] == 'c' ? 0 : 1); }\n"
    "extern \"C\" int lib_entry() { return compute(); }\n";
const char kCopyMainSource[] =
    "extern int lib_entry(void);\n"
    "int main(void) { return lib_entry() == 42 ? 0 : 1; }\n";

// Copies `in_path` to `out_path` the way the copier does, leaving out the
// section named `removed` when given.
bool copy_object(const char *target, const std::string &in_path, const std::string &out_path,
                 const char *removed = nullptr) {
  zel *const in = zel_openr(in_path.c_str(), target);
  if (in == nullptr || !zel_check_format(in, zel_object)) return false;
  zel *const out = zel_openw(out_path.c_str(), target);
  if (out == nullptr || !zel_set_format(out, zel_object) ||
      !zel_set_arch_mach(out, in->arch_info->arch, in->arch_info->mach) ||
      !zel_set_file_flags(out, in->flags & (HAS_RELOC | EXEC_P | HAS_SYMS | HAS_LOCALS | DYNAMIC |
                                            WP_TEXT | D_PAGED)) ||
      !zel_set_start_address(out, in->start_address))
    return false;

  for (asection *isec = in->sections; isec != nullptr; isec = isec->next) {
    if (removed != nullptr && std::strcmp(isec->name, removed) == 0) continue;
    asection *const osec = zel_make_section_anyway_with_flags(out, isec->name, isec->flags);
    if (osec == nullptr || !zel_set_section_size(out, osec, isec->size)) return false;
    osec->vma = isec->vma;
    osec->lma = isec->lma;
    osec->alignment_power = isec->alignment_power;
    osec->entsize = isec->entsize;
    isec->output_section = osec;
    isec->output_offset = 0;
    if (!in->xvec->_zel_copy_private_section_data(in, isec, out, osec)) return false;
  }
  if (!in->xvec->_zel_copy_private_header_data(in, out)) return false;

  asymbol **syms = nullptr;
  const std::vector<asymbol *> list = elf_test::library_symbols(in, &syms);
  const std::unique_ptr<asymbol *, decltype(&std::free)> owner(syms, &std::free);
  // The group sections name their signature symbols.
  for (asection *isec = in->sections; isec != nullptr; isec = isec->next) {
    if ((isec->flags & GROUP) == 0 || isec->output_section == nullptr) continue;
    const char *const signature = elf_group_name(elf_next_in_group(isec));
    for (asymbol *s : list)
      if (signature != nullptr && s->name != nullptr && std::strcmp(s->name, signature) == 0)
        elf_section_data(isec->output_section)->group.id = s;
  }
  auto **const osyms =
      static_cast<asymbol **>(zel_alloc(out, (list.size() + 1) * sizeof(asymbol *)));
  for (std::size_t i = 0; i < list.size(); ++i) {
    osyms[i] = list[i];
    if (!in->xvec->_zel_copy_private_symbol_data(in, list[i], out, list[i])) return false;
  }
  osyms[list.size()] = nullptr;
  if (!zel_set_symtab(out, osyms, static_cast<unsigned int>(list.size()))) return false;

  for (asection *isec = in->sections; isec != nullptr; isec = isec->next) {
    if (isec->output_section == nullptr) continue;
    const long bound = zel_get_reloc_upper_bound(in, isec);
    if (bound <= 0) continue;
    auto **const relocs =
        static_cast<arelent **>(zel_alloc(out, static_cast<zel_size_type>(bound)));
    const long count = zel_canonicalize_reloc(in, isec, relocs, syms);
    if (count < 0) return false;
    zel_set_reloc(out, isec->output_section, count != 0 ? relocs : nullptr,
                  static_cast<unsigned int>(count));
    if (count == 0) isec->output_section->flags &= ~RELOC;
  }
  if (!in->xvec->_zel_copy_private_zel_data(in, out)) return false;

  for (asection *isec = in->sections; isec != nullptr; isec = isec->next) {
    // Group contents are made anew from the output's section indices.
    if ((isec->flags & CONTENTS) == 0 || (isec->flags & GROUP) != 0 || isec->size == 0 ||
        isec->output_section == nullptr)
      continue;
    std::vector<zel_byte> buf(isec->size);
    if (!zel_get_section_contents(in, isec, buf.data(), 0, isec->size) ||
        !zel_set_section_contents(out, isec->output_section, buf.data(), 0, isec->size))
      return false;
  }
  const bool closed = zel_close(out);
  if (!closed) elf_test::discard_failed_output(out);
  zel_close(in);
  return closed;
}

TEST_F(ElfWrite, CopiedCompilerObjectKeepsItsFactsAndLinks) {
  const Target &t = kTargets[0];
  ScratchDir dir;
  zel_test::write_file(dir.file("lib.cc"), kLibSource);
  ASSERT_EQ(run_command("clang++ -c -O0 -fno-exceptions -fno-addrsig -o " + dir.file("lib.o") +
                        " " + dir.file("lib.cc")),
            0);
  ASSERT_TRUE(copy_object(t.name, dir.file("lib.o"), dir.file("copy.o")))
      << zel_errmsg(zel_get_error());

  Reader in, out;
  ASSERT_TRUE(in.parse(zel_test::read_file(dir.file("lib.o"))));
  ASSERT_TRUE(out.parse(zel_test::read_file(dir.file("copy.o"))));
  EXPECT_EQ(out.type, in.type);
  EXPECT_EQ(out.machine, in.machine);
  EXPECT_EQ(out.flags, in.flags);

  bool saw_group = false;
  for (const elf_test::Section &is : in.sections) {
    if (is.type == SHT_NULL) continue;
    SCOPED_TRACE(is.name);
    const elf_test::Section *const os = out.section(is.name);
    ASSERT_NE(os, nullptr);
    EXPECT_EQ(os->type, is.type);
    EXPECT_EQ(os->align, is.align);
    EXPECT_EQ(os->entsize, is.entsize);
    const bool reloc_section = is.type == SHT_REL || is.type == SHT_RELA;
    // A relocation section names the section it applies to.
    EXPECT_EQ(os->flags, reloc_section ? is.flags | SHF_INFO_LINK : is.flags);
    if (is.type == SHT_SYMTAB || is.type == SHT_STRTAB) continue;
    if (reloc_section) {
      EXPECT_EQ(out.sections.at(os->info).name, in.sections.at(is.info).name);
      const std::vector<elf_test::Reloc> ir = in.relocs(is), orl = out.relocs(*os);
      ASSERT_EQ(orl.size(), ir.size());
      for (std::size_t i = 0; i < ir.size(); ++i) {
        EXPECT_EQ(orl[i].offset, ir[i].offset);
        EXPECT_EQ(orl[i].type, ir[i].type);
        EXPECT_EQ(orl[i].addend, ir[i].addend);
        const elf_test::Symbol &isym = in.symbols.at(ir[i].sym);
        const elf_test::Symbol &osym = out.symbols.at(orl[i].sym);
        EXPECT_EQ(osym.type(), isym.type());
        if (isym.type() == STT_SECTION)
          EXPECT_EQ(out.sections.at(osym.shndx).name, in.sections.at(isym.shndx).name);
        else
          EXPECT_EQ(osym.name, isym.name);
      }
    } else if (is.type == SHT_GROUP) {
      saw_group = true;
      EXPECT_EQ(out.symbols.at(os->info).name, in.symbols.at(is.info).name);
      EXPECT_EQ(out.word32(os->offset), in.word32(is.offset));
      // The relocation sections of the members are members as well.
      std::vector<std::string> in_members, out_members;
      for (uint64_t off = 4; off < is.size; off += 4)
        in_members.push_back(in.sections.at(in.word32(is.offset + off)).name);
      for (uint64_t off = 4; off < os->size; off += 4)
        out_members.push_back(out.sections.at(out.word32(os->offset + off)).name);
      EXPECT_EQ(out_members, in_members);
    } else {
      EXPECT_EQ(os->size, is.size);
      EXPECT_EQ(out.contents(*os), in.contents(is));
    }
  }
  EXPECT_TRUE(saw_group);

  for (const elf_test::Symbol &is : in.symbols) {
    if (is.name.empty()) continue;
    SCOPED_TRACE(is.name);
    const elf_test::Symbol *const os = out.symbol(is.name);
    ASSERT_NE(os, nullptr);
    EXPECT_EQ(os->info, is.info);
    EXPECT_EQ(os->value, is.value);
    EXPECT_EQ(os->size, is.size);
    if (is.shndx != 0 && is.shndx < 0xff00)
      EXPECT_EQ(out.sections.at(os->shndx).name, in.sections.at(is.shndx).name);
    else
      EXPECT_EQ(os->shndx, is.shndx);
  }

  ASSERT_TRUE(compile_c(dir, "main", kCopyMainSource, t.cflags));
  EXPECT_EQ(link_and_run(dir, {dir.file("main.o"), dir.file("copy.o")}, t.cflags), 0);
}

TEST_F(ElfWrite, CopiedExecutableKeepsItsProgramHeadersAndRuns) {
  const Target &t = kTargets[0];
  ScratchDir dir;
  zel_test::write_file(
      dir.file("hello.c"),
      "static const char greeting[] = \"hello\";\n"
      "int counter = 40;\n"
      "int main(void) { return greeting[0] == 'h' && ++counter == 41 ? 0 : 1; }\n");
  ASSERT_EQ(run_command(std::string(kLinkCommand) + " -o " + dir.file("hello") + " " +
                        dir.file("hello.c")),
            0);
  ASSERT_TRUE(copy_object(t.name, dir.file("hello"), dir.file("copy")))
      << zel_errmsg(zel_get_error());
  Reader in, out;
  ASSERT_TRUE(in.parse(zel_test::read_file(dir.file("hello"))));
  ASSERT_TRUE(out.parse(zel_test::read_file(dir.file("copy"))));
  EXPECT_EQ(out.type, ET_EXEC);
  EXPECT_EQ(out.entry, in.entry);
  ASSERT_EQ(out.segments.size(), in.segments.size());
  bool saw_relro = false;
  for (std::size_t i = 0; i < in.segments.size(); ++i) {
    SCOPED_TRACE(i);
    const elf_test::Segment &a = in.segments[i], &b = out.segments[i];
    saw_relro |= a.type == PT_GNU_RELRO;
    EXPECT_EQ(b.type, a.type);
    EXPECT_EQ(b.flags, a.flags);
    EXPECT_EQ(b.offset, a.offset);
    EXPECT_EQ(b.vaddr, a.vaddr);
    EXPECT_EQ(b.paddr, a.paddr);
    // A copied PT_GNU_RELRO covers its memory size in the file too.
    EXPECT_EQ(b.filesz, a.type == PT_GNU_RELRO ? a.memsz : a.filesz);
    EXPECT_EQ(b.memsz, a.memsz);
    EXPECT_EQ(b.align, a.align);
  }
  EXPECT_TRUE(saw_relro);
  EXPECT_EQ(run_command("chmod +x " + dir.file("copy") + " && " + dir.file("copy")), 0);
}

TEST_F(ElfWrite, RemovingALoadedSectionRebuildsTheProgramHeaders) {
  const Target &t = kTargets[0];
  ScratchDir dir;
  zel_test::write_file(dir.file("hello.c"), "int main(void) { return 0; }\n");
  ASSERT_EQ(run_command(std::string(kLinkCommand) + " -o " + dir.file("hello") + " " +
                        dir.file("hello.c")),
            0);
  ASSERT_TRUE(copy_object(t.name, dir.file("hello"), dir.file("copy"), ".comment"));
  Reader in, out;
  ASSERT_TRUE(in.parse(zel_test::read_file(dir.file("hello"))));
  ASSERT_TRUE(out.parse(zel_test::read_file(dir.file("copy"))));
  EXPECT_EQ(out.section(".comment"), nullptr);
  // A non-loaded section changes nothing in the segments.
  ASSERT_EQ(out.segments.size(), in.segments.size());
  for (std::size_t i = 0; i < in.segments.size(); ++i)
    EXPECT_EQ(out.segments[i].type, in.segments[i].type);

  ASSERT_TRUE(copy_object(t.name, dir.file("hello"), dir.file("copy2"), ".eh_frame"));
  Reader out2;
  ASSERT_TRUE(out2.parse(zel_test::read_file(dir.file("copy2"))));
  bool relro = false;
  for (const elf_test::Segment &p : out2.segments) relro |= p.type == PT_GNU_RELRO;
  EXPECT_FALSE(relro) << "a rebuilt map has no PT_GNU_RELRO";
  for (const elf_test::Segment &p : out2.segments)
    if (p.type == PT_LOAD) EXPECT_EQ(p.offset % p.align, p.vaddr % p.align);
}

}  // namespace
