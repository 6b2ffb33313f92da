// Reading ELF symbols: objects that clang makes for each x86 class, the
// host's programs and shared libraries (static and dynamic tables with
// their versions), hand-made tables with bad sizes and indices, the print
// forms, local labels and the synthetic "@plt" symbols.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "elf_more_util.h"
#include "elf_test_reader.h"

namespace {

using elf_more::opened;
using elf_more::truth;

class ElfSymbols : public testing::Test {
 protected:
  elf_more::test_vectors vectors;
  zel_test::ScratchDir scratch;

  std::string write(const std::string &name, const std::string &bytes) {
    const std::string path = scratch.file(name);
    zel_test::write_file(path, bytes);
    return path;
  }

  // `source` compiled with `flags` into `object` and opened.
  void compile_and_open(const std::string &source, const std::string &object, const char *flags,
                        opened &o) {
    ASSERT_TRUE(elf_more::compile(source, object, flags));
    elf_more::open_as(o, object);
    ASSERT_TRUE(o.ok) << o.messages;
  }
};

// A case of compiler flags for each x86 class.
struct flag_case {
  const char *name;
  const char *flags;
};

const char SOURCE[] = R"(
int global_counter = 3;
static int local_static = 4;
__attribute__((weak)) int weak_fn(void) { return ++local_static; }
extern int undefined_fn(void);
__attribute__((aligned(8))) char common_buf[40];
__thread int tls_var;
__attribute__((visibility("hidden"))) int hidden_fn(void) { return undefined_fn() + tls_var; }
int use_all(void) { return weak_fn() + hidden_fn() + common_buf[0] + global_counter; }
)";

struct expected_symbol {
  const char *name;
  flagword flags;  // exactly these among the binding and type flags
  const char *section;
};

constexpr flagword CLASS_FLAGS = SYM_LOCAL | SYM_GLOBAL | SYM_WEAK | SYM_UNIQUE | SYM_OBJECT |
                                 SYM_FUNCTION | SYM_SECTION_SYM | SYM_FILE | SYM_DEBUGGING |
                                 SYM_THREAD_LOCAL | SYM_ELF_COMMON | SYM_INDIRECT_FUNCTION;

TEST_F(ElfSymbols, ClangObjectsOfEachClass) {
  const std::string source = write("s.c", SOURCE);
  const expected_symbol expected[] = {
      {"global_counter", SYM_GLOBAL | SYM_OBJECT, ".data"},
      {"local_static", SYM_LOCAL | SYM_OBJECT, ".data"},
      {"weak_fn", SYM_WEAK | SYM_FUNCTION, ".text"},
      {"undefined_fn", 0, "*UND*"},
      {"common_buf", SYM_OBJECT, "*COM*"},
      {"tls_var", SYM_GLOBAL | SYM_THREAD_LOCAL, ".tbss"},
      {"hidden_fn", SYM_GLOBAL | SYM_FUNCTION, ".text"},
      {"s.c", SYM_LOCAL | SYM_FILE | SYM_DEBUGGING, "*ABS*"},
  };
  const flag_case cases[] = {
      {"x86-64", "-m64 -fcommon"},
      {"x86-64 with debugging information", "-m64 -g -fcommon"},
      {"i386 position-independent", "-m32 -fPIC -fcommon"},
      {"x32", "-mx32 -fcommon"},
  };
  for (const flag_case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string object = scratch.file("s.o");
    opened o;
    ASSERT_NO_FATAL_FAILURE(compile_and_open(source, object, c.flags, o));
    const truth t(zel_test::read_file(object));
    ASSERT_TRUE(t.ok());

    const elf_more::symbol_table table = elf_more::read_symbols(o.azel, false);
    const std::vector<elf_more::t_symbol> want = t.symbols(t.find(SHT_SYMTAB));
    ASSERT_EQ(table.count, static_cast<long>(want.size()) - 1);
    EXPECT_EQ(table.storage[table.count], nullptr);
    EXPECT_EQ(o.azel->symcount, static_cast<unsigned>(table.count));
    for (long i = 0; i < table.count; ++i) {
      const asymbol *const sym = table.storage[i];
      const elf_more::t_symbol &w = want[i + 1];
      EXPECT_EQ(std::string(sym->name), w.name);
      EXPECT_EQ(sym->value, w.shndx == 0xfff2 ? w.size : w.value) << w.name;
      if (w.shndx != 0 && w.shndx < 0xff00)
        EXPECT_EQ(std::string(sym->section->name), t.sections[w.shndx].sname) << w.name;
    }
    for (const expected_symbol &e : expected) {
      SCOPED_TRACE(e.name);
      const asymbol *found = nullptr;
      // The file symbol holds the source's path as the compiler was given it.
      const std::string want_name = e.name;
      for (long i = 0; i < table.count; ++i) {
        const std::string name = table.storage[i]->name;
        if (name == want_name || (want_name == "s.c" && name.size() > 4 &&
                                  name.compare(name.size() - 4, 4, "/s.c") == 0))
          found = table.storage[i];
      }
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->flags & CLASS_FLAGS, e.flags);
      EXPECT_EQ(std::string(found->section->name), e.section);
    }
  }
}

// A table's symbols read as a run, from its start or from the first
// global, hold the fields the test's own reader finds, for each x86 class;
// the reading of each symbol alone gives the same records.
TEST_F(ElfSymbols, RunsOfSymbolsMatchTheFile) {
  const std::string source = write("run.c", SOURCE);
  const flag_case cases[] = {
      {"x86-64", "-m64 -fcommon"},
      {"i386", "-m32 -fcommon"},
      {"x32", "-mx32 -fcommon"},
  };
  for (const flag_case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string object = scratch.file("run.o");
    opened o;
    ASSERT_NO_FATAL_FAILURE(compile_and_open(source, object, c.flags, o));
    const truth t(zel_test::read_file(object));
    ASSERT_TRUE(t.ok());
    Elf_Internal_Shdr *const hdr = &elf_tdata(o.azel)->symtab_hdr;
    const std::vector<elf_more::t_symbol> want = t.symbols(t.find(SHT_SYMTAB));
    const std::size_t count = want.size();
    ASSERT_GT(count, 8u);
    const elf_size_info *const size_info = get_elf_backend_data(o.azel)->s;
    for (const std::size_t first : {std::size_t{0}, std::size_t{hdr->sh_info}}) {
      SCOPED_TRACE(first);
      Elf_Internal_Sym *const run =
          zel_elf_get_elf_syms(o.azel, hdr, count - first, first, nullptr, nullptr, nullptr);
      ASSERT_NE(run, nullptr);
      const std::string bytes = zel_test::read_file(object);
      for (std::size_t i = first; i < count; ++i) {
        SCOPED_TRACE(want[i].name);
        const Elf_Internal_Sym &got = run[i - first];
        EXPECT_EQ(got.st_value, want[i].value);
        EXPECT_EQ(got.st_size, want[i].size);
        EXPECT_EQ(got.st_info, want[i].info);
        EXPECT_EQ(got.st_other, want[i].other);
        // A reserved index (the file's 0xff00 and up) as the library names it.
        const unsigned shndx = want[i].shndx >= 0xff00 ? want[i].shndx - 0x10000u : want[i].shndx;
        EXPECT_EQ(got.st_shndx, shndx);
        EXPECT_EQ(got.st_target_internal, 0);
        const char *const name = zel_elf_string_from_elf_section(o.azel, hdr->sh_link,
                                                                got.st_name);
        ASSERT_NE(name, nullptr);
        // The test's reader names a section's symbol by its section.
        if (ELF_ST_TYPE(got.st_info) != STT_SECTION) EXPECT_EQ(std::string(name), want[i].name);
        // One symbol alone, through the class's reader.
        Elf_Internal_Sym alone{};
        ASSERT_TRUE(size_info->swap_symbol_in(
            o.azel, bytes.data() + hdr->sh_offset + i * size_info->sizeof_sym, nullptr, &alone));
        EXPECT_EQ(alone.st_name, got.st_name);
        EXPECT_EQ(alone.st_value, got.st_value);
        EXPECT_EQ(alone.st_size, got.st_size);
        EXPECT_EQ(alone.st_info, got.st_info);
        EXPECT_EQ(alone.st_other, got.st_other);
        EXPECT_EQ(alone.st_shndx, got.st_shndx);
      }
      std::free(run);
    }
  }
}

// The full print form of the common symbol gives its alignment, and the
// hidden function its visibility.
TEST_F(ElfSymbols, PrintForms) {
  const std::string source = write("s.c", SOURCE);
  const std::string object = scratch.file("s.o");
  ASSERT_TRUE(elf_more::compile(source, object, "-m64 -fcommon"));
  opened o;
  elf_more::open_as(o, object);
  ASSERT_TRUE(o.ok);
  const elf_more::symbol_table table = elf_more::read_symbols(o.azel, false);
  ASSERT_GT(table.count, 0);
  auto print = [&](const char *name, zel_print_symbol_type how) {
    char *text = nullptr;
    std::size_t len = 0;
    FILE *const f = open_memstream(&text, &len);
    for (long i = 0; i < table.count; ++i)
      if (std::string(table.storage[i]->name) == name)
        zel_elf_print_symbol(o.azel, f, table.storage[i], how);
    std::fclose(f);
    std::string out(text, len);
    std::free(text);
    return out;
  };
  struct Case {
    const char *symbol;
    zel_print_symbol_type how;
    std::string expected_suffix;
  };
  const Case cases[] = {
      {"common_buf", zel_print_symbol_name, "common_buf"},
      {"common_buf", zel_print_symbol_all, " *COM*\t0000000000000008 common_buf"},
      {"hidden_fn", zel_print_symbol_all, " .hidden hidden_fn"},
      {"global_counter", zel_print_symbol_more, " 10002"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.symbol);
    const std::string out = print(c.symbol, c.how);
    ASSERT_GE(out.size(), c.expected_suffix.size()) << out;
    EXPECT_EQ(out.substr(out.size() - c.expected_suffix.size()), c.expected_suffix) << out;
  }
  EXPECT_EQ(print("global_counter", zel_print_symbol_more).substr(0, 4), "elf ");
}

// Static and dynamic tables of the host's programs and libraries: names,
// section-relative values and version names as the file gives them.
TEST_F(ElfSymbols, HostProgramsAndLibraries) {
  std::vector<std::string> files = elf_more::host_elf_files("/usr/lib/x86_64-linux-gnu", 12);
  for (const std::string &f : elf_more::host_elf_files("/usr/bin", 8)) files.push_back(f);
  ASSERT_FALSE(files.empty());
  std::size_t versioned = 0;
  for (const std::string &path : files) {
    SCOPED_TRACE(path);
    const truth t(zel_test::read_file(path));
    if (!t.ok() || !t.is64() || t.machine != EM_X86_64) continue;
    opened o;
    elf_more::open_as(o, path);
    ASSERT_TRUE(o.ok) << o.messages;
    for (const bool dynamic : {false, true}) {
      const int sec = t.find(dynamic ? SHT_DYNSYM : SHT_SYMTAB);
      if (sec < 0) continue;
      const elf_more::symbol_table table = elf_more::read_symbols(o.azel, dynamic);
      const std::vector<elf_more::t_symbol> want = t.symbols(sec);
      ASSERT_EQ(table.count, static_cast<long>(want.size()) - 1) << dynamic;
      const auto versions = dynamic ? t.symbol_versions()
                                    : std::vector<std::pair<std::string, bool>>{};
      for (long i = 0; i < table.count; ++i) {
        asymbol *const sym = table.storage[i];
        const elf_more::t_symbol &w = want[i + 1];
        ASSERT_EQ(std::string(sym->name), w.name);
        EXPECT_EQ((sym->flags & SYM_DYNAMIC) != 0, dynamic);
        if (w.shndx != 0 && w.shndx < 0xff00)
          EXPECT_EQ(sym->value + sym->section->vma, w.value) << w.name;
        if (static_cast<std::size_t>(i + 1) < versions.size()) {
          bool hidden = false;
          const char *const v = _zel_elf_get_symbol_version_string(o.azel, sym, &hidden);
          ASSERT_NE(v, nullptr);
          EXPECT_EQ(std::string(v), versions[i + 1].first) << w.name;
          EXPECT_EQ(hidden, versions[i + 1].second) << w.name;
          ++versioned;
        }
      }
    }
  }
  EXPECT_GT(versioned, 0u);
}

// Hand-made symbol tables whose headers lie.
TEST_F(ElfSymbols, BadTables) {
  using elf_test::image_builder;
  // `index_table`: where an extended index table lies, if any: before the
  // symbol table (-1) or after it (1); it gives the second symbol `.text`.
  auto symtab_file = [](const std::string &symbols, std::optional<uint64_t> size,
                        uint16_t shndx_of_second, int index_table = 0) {
    image_builder b(true, false);
    image_builder::section text;
    text.name = ".text";
    text.type = SHT_PROGBITS;
    text.flags = SHF_ALLOC | SHF_EXECINSTR;
    text.contents = "abcd";
    const unsigned text_index = b.add(text);
    image_builder::section shndx;
    shndx.name = ".symtab_shndx";
    shndx.type = SHT_SYMTAB_SHNDX;
    shndx.entsize = 4;
    shndx.contents = b.word(0, 4) + b.word(text_index, 4);
    // Before: it comes first and links to the table two headers on.
    if (index_table < 0) {
      shndx.link = text_index + 3;
      b.add(shndx);
    }
    image_builder::section strtab;
    strtab.name = ".strtab";
    strtab.type = SHT_STRTAB;
    strtab.contents = std::string("\0sym\0", 5);
    const unsigned strndx = b.add(strtab);
    image_builder::section symtab;
    symtab.name = ".symtab";
    symtab.type = SHT_SYMTAB;
    symtab.link = strndx;
    symtab.info = 1;
    symtab.entsize = 24;
    symtab.contents = symbols;
    symtab.size = size;
    if (symbols.size() >= 48) symtab.contents.replace(24 + 6, 2, b.word(shndx_of_second, 2));
    const unsigned symtab_index = b.add(symtab);
    if (index_table > 0) {
      shndx.link = symtab_index;
      b.add(shndx);
    }
    return b.build();
  };
  const std::string null_symbol(24, '\0');
  std::string two = null_symbol + std::string("\1\0\0\0\x12\0\1\0", 8) + std::string(16, '\0');

  struct Case {
    const char *name;
    std::string bytes;
    long count;  // -1: the read fails
    const char *message;
  };
  const Case cases[] = {
      {"only the null symbol", symtab_file(null_symbol, std::nullopt, 0), 0, ""},
      {"one function", symtab_file(two, std::nullopt, 1), 1, ""},
      {"extended index without its table", symtab_file(two, std::nullopt, 0xffff), -1,
       "symbol number 1 references nonexistent SHT_SYMTAB_SHNDX section"},
      {"extended index, its table after", symtab_file(two, std::nullopt, 0xffff, 1), 1, ""},
      {"extended index, its table before", symtab_file(two, std::nullopt, 0xffff, -1), 1, ""},
      {"size beyond the file", symtab_file(two, uint64_t{48} * 1000000, 1), -1, ""},
      {"all-ones size", symtab_file(two, ~uint64_t{0} / 24 * 24, 1), -1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    opened o;
    elf_more::open_as(o, write("bad", c.bytes));
    if (!o.ok) {
      // The header checks of recognition already refused it.
      EXPECT_EQ(c.count, -1);
      continue;
    }
    testing::internal::CaptureStderr();
    const elf_more::symbol_table table = elf_more::read_symbols(o.azel, false);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(table.count, c.count);
    if (c.count >= 0) EXPECT_EQ(table.storage[c.count], nullptr);
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
  }
}

TEST(ElfLocalLabels, Names) {
  struct Case {
    const char *name;
    bool local;
  };
  const Case cases[] = {
      {".L1", true},        {"..x", true},           {"_.L_foo", true},
      {".text", false},     {"L12", false},          {"L1\00234", true},
      {"L1\001", true},     {"L1\001x", true},       {"L1a", false},
      {"L1\0025x", false},  {"Lx\001", false},       {"main", false},
      {"_L_x", false},      {"L", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_zel_elf_is_local_label_name(nullptr, c.name), c.local);
  }
}

TEST(ElfMaybeFunctionSym, Candidates) {
  asection text{}, data{};
  struct Case {
    const char *name;
    flagword flags;
    asection *section;
    zel_vma st_size;
    zel_size_type size;
  };
  const Case cases[] = {
      {"function with a size", SYM_GLOBAL | SYM_FUNCTION, &text, 24, 24},
      {"function without a size", SYM_GLOBAL | SYM_FUNCTION, &text, 0, 1},
      {"synthetic", SYM_GLOBAL | SYM_SYNTHETIC, &text, 99, 1},
      {"object", SYM_GLOBAL | SYM_OBJECT, &text, 8, 0},
      {"file", SYM_FILE, &text, 0, 0},
      {"other section", SYM_GLOBAL | SYM_FUNCTION, &data, 8, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    elf_symbol_type sym{};
    sym.symbol.flags = c.flags;
    sym.symbol.section = c.section;
    sym.symbol.value = 0x40;
    sym.internal_elf_sym.st_size = c.st_size;
    zel_vma code = 0;
    EXPECT_EQ(_zel_elf_maybe_function_sym(&sym.symbol, &text, &code), c.size);
    if (c.size != 0) EXPECT_EQ(code, 0x40u);
  }
}

// Synthetic symbols of a host program: one per PLT relocation that the
// back end gives an address, named after its symbol.
zel_vma every_other_entry(zel_vma i, const asection *plt, const arelent *) {
  constexpr zel_vma PLT_ENTRY_SIZE = 16;
  return i % 2 == 1 ? ~zel_vma{0} : plt->vma + (i + 1) * PLT_ENTRY_SIZE;
}

TEST_F(ElfSymbols, SyntheticPltSymbols) {
  std::string program;
  for (const std::string &path : elf_more::host_elf_files("/usr/bin", 400)) {
    const truth t(zel_test::read_file(path));
    const int relplt = t.find(".rela.plt");
    if (t.ok() && t.is64() && t.find(".plt") >= 0 && relplt >= 0 &&
        t.sections[relplt].link == static_cast<unsigned>(t.find(SHT_DYNSYM)) &&
        t.sections[relplt].size >= 4 * 24) {
      program = path;
      break;
    }
  }
  if (program.empty()) GTEST_SKIP() << "no host program with a PLT";
  const truth t(zel_test::read_file(program));
  const std::vector<elf_more::t_reloc> relocs = t.relocs(t.find(".rela.plt"));
  const std::vector<elf_more::t_symbol> dynsyms = t.symbols(t.find(SHT_DYNSYM));

  vectors.v64().backend.plt_sym_val = every_other_entry;
  opened o;
  elf_more::open_as(o, program);
  ASSERT_TRUE(o.ok);
  elf_more::symbol_table dyn = elf_more::read_symbols(o.azel, true);
  ASSERT_GT(dyn.count, 0);
  asymbol *synthetic = nullptr;
  const long count = o.azel->xvec->_zel_get_synthetic_symtab(o.azel, 0, nullptr, dyn.count,
                                                             dyn.storage.data(), &synthetic);
  ASSERT_EQ(count, static_cast<long>((relocs.size() + 1) / 2));
  const asection *const plt = zel_get_section_by_name(o.azel, ".plt");
  for (long k = 0; k < count; ++k) {
    const std::size_t i = 2 * static_cast<std::size_t>(k);
    std::string name = relocs[i].sym == 0 ? "*ABS*" : dynsyms[relocs[i].sym].name;
    if (relocs[i].addend != 0) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "+0x%llx", static_cast<unsigned long long>(relocs[i].addend));
      name += buf;
    }
    EXPECT_EQ(std::string(synthetic[k].name), name + "@plt");
    EXPECT_EQ(synthetic[k].section, plt);
    EXPECT_EQ(synthetic[k].value, (i + 1) * 16);
    EXPECT_NE(synthetic[k].flags & SYM_SYNTHETIC, 0u);
  }
  // The full print form of the last one reads nothing beyond the block.
  char *text = nullptr;
  std::size_t len = 0;
  FILE *const f = open_memstream(&text, &len);
  zel_elf_print_symbol(o.azel, f, &synthetic[count - 1], zel_print_symbol_all);
  std::fclose(f);
  const std::string printed(text, len);
  std::free(text);
  EXPECT_NE(printed.find(std::string(" ") + synthetic[count - 1].name), std::string::npos)
      << printed;
  std::free(synthetic);
}

}  // namespace
