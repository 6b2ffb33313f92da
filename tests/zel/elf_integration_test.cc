// The ELF road end to end, through the configured target list: the host's
// programs, libraries, start-up objects and static-library members; the
// objects clang makes for the three x86 ABIs, with and without debugging
// information; objects written and copied through the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "elf_more_util.h"
#include "zel-compress.h"
#include "zel-reloc-codes.h"

namespace {

using elf_more::opened;
using elf_more::truth;
using zel_test::ScratchDir;

constexpr uint16_t ET_REL_TYPE = 1;
constexpr uint32_t SHF_ALLOC_FLAG = 0x2;
constexpr uint32_t SHN_LORESERVE_INDEX = 0xff00;

bool full_run() {
  const char *const full = std::getenv("MORVANE_FULL");
  return full != nullptr && std::string(full) == "1";
}

// The vector that should recognise a file, from its class and machine.
std::string expected_vector(const truth &t) {
  if (t.machine == EM_X86_64) return t.is64() ? "elf64-x86-64" : "elf32-x86-64";
  if (t.machine == EM_386 && !t.is64()) return "elf32-i386";
  return "";
}

std::vector<asymbol *> library_symbols(zel *azel, bool dynamic, long *count) {
  const long bound = dynamic ? azel->xvec->_zel_get_dynamic_symtab_upper_bound(azel)
                             : azel->xvec->_zel_get_symtab_upper_bound(azel);
  *count = -1;
  if (bound < 0) return {};
  std::vector<asymbol *> table(static_cast<std::size_t>(bound) / sizeof(asymbol *) + 1);
  *count = dynamic ? azel->xvec->_zel_canonicalize_dynamic_symtab(azel, table.data())
                   : azel->xvec->_zel_canonicalize_symtab(azel, table.data());
  return table;
}

// A group's library section leaves out the relocation sections among its
// members: one word of flags, one per other member.
uint64_t group_size_without_relocations(const truth &t, const elf_more::t_section &group) {
  constexpr uint64_t WORD = 4;
  uint64_t size = WORD;
  for (uint64_t at = WORD; at + WORD <= group.size; at += WORD) {
    const uint64_t member = t.u32(group.offset + at);
    if (member < t.sections.size() && t.sections[member].type != SHT_REL &&
        t.sections[member].type != SHT_RELA)
      size += WORD;
  }
  return size;
}

// Sections: each library section is the header it came from, and every
// loaded header has a library section.
void check_sections(zel *azel, const truth &t) {
  for (asection *sec = azel->sections; sec != nullptr; sec = sec->next) {
    const int idx = elf_section_data(sec)->this_idx;
    ASSERT_GT(idx, 0) << sec->name;
    ASSERT_LT(static_cast<std::size_t>(idx), t.sections.size()) << sec->name;
    const elf_more::t_section &want = t.sections[idx];
    EXPECT_EQ(std::string(sec->name), want.sname);
    EXPECT_EQ(sec->size,
              want.type == SHT_GROUP ? group_size_without_relocations(t, want) : want.size)
        << sec->name;
    if (want.type != SHT_NOBITS) EXPECT_EQ(static_cast<uint64_t>(sec->filepos), want.offset);
    EXPECT_EQ((sec->flags & ALLOC) != 0, (want.flags & SHF_ALLOC_FLAG) != 0) << sec->name;
  }
  for (const elf_more::t_section &s : t.sections)
    if ((s.flags & SHF_ALLOC_FLAG) != 0 && s.type != SHT_NULL)
      EXPECT_NE(zel_get_section_by_name(azel, s.sname.c_str()), nullptr) << s.sname;
}

// Static and dynamic symbols with their names, sections and versions.
void check_symbols(zel *azel, const truth &t, bool dynamic) {
  SCOPED_TRACE(dynamic ? "dynamic symbols" : "static symbols");
  const int sec = t.find(dynamic ? SHT_DYNSYM : SHT_SYMTAB);
  long count = 0;
  const std::vector<asymbol *> table = library_symbols(azel, dynamic, &count);
  if (sec < 0) {
    // No table: an empty static one, and no dynamic one at all.
    EXPECT_EQ(count, dynamic ? -1 : 0);
    return;
  }
  const std::vector<elf_more::t_symbol> want = t.symbols(sec);
  ASSERT_EQ(count, static_cast<long>(want.size()) - 1);
  const auto versions = dynamic ? t.symbol_versions() : std::vector<std::pair<std::string, bool>>{};
  for (long i = 0; i < count; ++i) {
    const asymbol *const sym = table[i];
    const elf_more::t_symbol &w = want[i + 1];
    ASSERT_EQ(std::string(sym->name), w.name);
    if (w.shndx != 0 && w.shndx < SHN_LORESERVE_INDEX) {
      const int idx = elf_section_data(sym->section)->this_idx;
      EXPECT_EQ(static_cast<uint32_t>(idx), w.shndx) << w.name;
      EXPECT_EQ(sym->value + sym->section->vma, w.value) << w.name;
    }
    if (static_cast<std::size_t>(i + 1) < versions.size()) {
      bool hidden = false;
      const char *const v =
          azel->xvec->_zel_get_symbol_version_string(azel, const_cast<asymbol *>(sym), &hidden);
      ASSERT_NE(v, nullptr) << w.name;
      EXPECT_EQ(std::string(v), versions[i + 1].first) << w.name;
      EXPECT_EQ(hidden, versions[i + 1].second) << w.name;
    }
  }
}

// Relocations of each section; for relocatable files the entries are those
// of the file, for others the dynamic relocations are all there.  The file
// keeps its relocations, which point into `symbols`: every reader of one
// open file passes the same table.
void check_relocations(zel *azel, const truth &t, std::vector<asymbol *> &symbols) {
  const int symtab = t.find(SHT_SYMTAB);
  const std::vector<elf_more::t_symbol> tsyms =
      symtab >= 0 ? t.symbols(symtab) : std::vector<elf_more::t_symbol>{};
  for (asection *sec = azel->sections; sec != nullptr; sec = sec->next) {
    SCOPED_TRACE(sec->name);
    const long bound = zel_get_reloc_upper_bound(azel, sec);
    ASSERT_GE(bound, 0);
    std::vector<arelent *> relocs(static_cast<std::size_t>(bound) / sizeof(arelent *) + 1);
    const long count = zel_canonicalize_reloc(azel, sec, relocs.data(), symbols.data());
    ASSERT_GE(count, 0) << zel_errmsg(zel_get_error());
    if (t.type != ET_REL_TYPE) continue;

    std::vector<elf_more::t_reloc> want;
    bool rela = false;
    const int idx = elf_section_data(sec)->this_idx;
    for (std::size_t r = 0; r < t.sections.size(); ++r) {
      const elf_more::t_section &rs = t.sections[r];
      if ((rs.type != SHT_REL && rs.type != SHT_RELA) || rs.info != static_cast<uint32_t>(idx) ||
          static_cast<int>(rs.link) != symtab)
        continue;
      rela = rs.type == SHT_RELA;
      for (const elf_more::t_reloc &x : t.relocs(static_cast<int>(r))) want.push_back(x);
    }
    ASSERT_EQ(count, static_cast<long>(want.size()));
    for (long i = 0; i < count; ++i) {
      const arelent *const rel = relocs[i];
      const elf_more::t_reloc &w = want[i];
      EXPECT_EQ(rel->address, w.offset);
      ASSERT_NE(rel->howto, nullptr);
      EXPECT_EQ(rel->howto->type, w.type);
      if (rela) EXPECT_EQ(static_cast<int64_t>(rel->addend), w.addend);
      ASSERT_LT(w.sym, tsyms.size());
      if (w.sym != 0) EXPECT_EQ(std::string((*rel->sym_ptr_ptr)->name), tsyms[w.sym].name);
    }
  }

  const int dynsym = t.find(SHT_DYNSYM);
  if (dynsym < 0 || t.type == ET_REL_TYPE) return;
  uint64_t want_dynamic = 0;
  for (const elf_more::t_section &rs : t.sections)
    if ((rs.type == SHT_REL || rs.type == SHT_RELA) && static_cast<int>(rs.link) == dynsym &&
        rs.entsize != 0)
      want_dynamic += rs.size / rs.entsize;
  long dyncount = 0;
  std::vector<asymbol *> dynsyms = library_symbols(azel, true, &dyncount);
  ASSERT_GE(dyncount, 0);
  const long bound = azel->xvec->_zel_get_dynamic_reloc_upper_bound(azel);
  ASSERT_GE(bound, 0);
  std::vector<arelent *> relocs(static_cast<std::size_t>(bound) / sizeof(arelent *) + 1);
  EXPECT_EQ(azel->xvec->_zel_canonicalize_dynamic_reloc(azel, relocs.data(), dynsyms.data()),
            static_cast<long>(want_dynamic));
}

// A build ID in a note section is known as soon as the file is recognised.
// True when the file has one.
bool check_build_id(zel *azel, const truth &t) {
  constexpr uint32_t NT_GNU_BUILD_ID_TYPE = 3;
  std::string want;
  for (const elf_more::t_section &s : t.sections)
    if (s.type == SHT_NOTE)
      for (const elf_more::t_note &n : t.notes(s.offset, s.size))
        if (n.owner == "GNU" && n.type == NT_GNU_BUILD_ID_TYPE) want = n.desc;
  if (want.empty()) return false;
  EXPECT_NE(azel->build_id, nullptr);
  if (azel->build_id != nullptr)
    EXPECT_EQ(
        std::string(reinterpret_cast<const char *>(azel->build_id->data), azel->build_id->size),
        want);
  return true;
}

// True when the file has a build ID.
bool check_file(zel *azel, const truth &t) {
  EXPECT_EQ(std::string(azel->xvec->name), expected_vector(t));
  const bool has_build_id = check_build_id(azel, t);
  check_sections(azel, t);
  check_symbols(azel, t, false);
  check_symbols(azel, t, true);
  long count = 0;
  std::vector<asymbol *> symbols = library_symbols(azel, false, &count);
  EXPECT_GE(count, 0);
  if (count >= 0) check_relocations(azel, t, symbols);
  return has_build_id;
}

bool check_path(const std::string &path) {
  SCOPED_TRACE(path);
  const truth t(zel_test::read_file(path));
  EXPECT_TRUE(t.ok());
  if (!t.ok() || expected_vector(t).empty()) return false;
  opened o;
  o.azel = zel_openr(path.c_str(), nullptr);
  EXPECT_NE(o.azel, nullptr);
  if (o.azel == nullptr) return false;
  testing::internal::CaptureStderr();
  o.ok = zel_check_format(o.azel, zel_object);
  o.messages = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(o.ok) << o.messages << zel_errmsg(zel_get_error());
  EXPECT_EQ(o.messages, "");
  return o.ok && check_file(o.azel, t);
}

TEST(ElfIntegration, TheDefaultVectorIsI386) {
  ASSERT_NE(zel_default_vector[0], nullptr);
  EXPECT_STREQ(zel_default_vector[0]->name, "elf32-i386");
}

TEST(ElfIntegration, HostProgramsLibrariesAndStartUpObjects) {
  const std::string lib = "/usr/lib/x86_64-linux-gnu";
  std::vector<std::string> files = elf_more::host_elf_files("/usr/bin", 12);
  for (const std::string &f : elf_more::host_elf_files(lib, 12)) files.push_back(f);
  for (const char *startup : {"crt1.o", "crti.o", "crtn.o", "Scrt1.o", "rcrt1.o"})
    if (std::filesystem::exists(lib + "/" + startup)) files.push_back(lib + "/" + startup);
  ASSERT_FALSE(files.empty());
  std::size_t build_ids = 0;
  for (const std::string &path : files) build_ids += check_path(path);
  EXPECT_GT(build_ids, 0u);
}

// Members of an archive in order, read independently of the library.
struct ar_member {
  std::string name;
  std::string bytes;
};

std::vector<ar_member> read_archive_members(const std::string &bytes) {
  constexpr std::size_t MAGIC_SIZE = 8, HEADER_SIZE = 60, NAME_SIZE = 16, SIZE_AT = 48;
  constexpr std::size_t SIZE_FIELD = 10;
  std::vector<ar_member> out;
  if (bytes.compare(0, MAGIC_SIZE, "!<arch>\n") != 0) return out;
  std::string long_names;
  for (std::size_t at = MAGIC_SIZE; at + HEADER_SIZE <= bytes.size();) {
    const std::string name = bytes.substr(at, NAME_SIZE);
    const std::size_t size =
        std::strtoull(bytes.substr(at + SIZE_AT, SIZE_FIELD).c_str(), nullptr, 10);
    const std::size_t data = at + HEADER_SIZE;
    if (data + size > bytes.size()) break;
    if (name.compare(0, 3, "// ") == 0 || name.compare(0, 2, "//") == 0) {
      long_names = bytes.substr(data, size);
    } else if (name[0] != '/' || std::isdigit(static_cast<unsigned char>(name[1]))) {
      std::string member;
      if (name[0] == '/') {
        const std::size_t off = std::strtoull(name.c_str() + 1, nullptr, 10);
        member = long_names.substr(off, long_names.find('/', off) - off);
      } else {
        member = name.substr(0, name.find('/'));
      }
      out.push_back({member, bytes.substr(data, size)});
    }
    at = data + size + (size & 1);
  }
  return out;
}

TEST(ElfIntegration, StaticCLibraryMembers) {
  const char *const path = "/usr/lib/x86_64-linux-gnu/libc.a";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no static C library";
  const std::vector<ar_member> members = read_archive_members(zel_test::read_file(path));
  ASSERT_FALSE(members.empty());
  constexpr std::size_t SAMPLE = 60;
  const std::size_t step = full_run() ? 1 : std::max<std::size_t>(1, members.size() / SAMPLE);

  zel *const archive = zel_openr(path, nullptr);
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(zel_check_format(archive, zel_archive)) << zel_errmsg(zel_get_error());
  std::size_t i = 0;
  for (zel *m = zel_openr_next_archived_file(archive, nullptr); m != nullptr;
       m = zel_openr_next_archived_file(archive, m), ++i) {
    ASSERT_LT(i, members.size());
    ASSERT_EQ(std::string(m->filename), members[i].name);
    if (i % step != 0) continue;
    SCOPED_TRACE(members[i].name);
    const truth t(members[i].bytes);
    ASSERT_TRUE(t.ok());
    testing::internal::CaptureStderr();
    const bool ok = zel_check_format(m, zel_object);
    const std::string messages = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << messages << zel_errmsg(zel_get_error());
    EXPECT_EQ(messages, "");
    check_file(m, t);
  }
  EXPECT_EQ(i, members.size());
  zel_close(archive);
}

// ---------------------------------------------------------------------------
// Objects that clang makes.

constexpr char kSource[] =
    "int counter;\n"                                   // 1
    "static int helper(int x) {\n"                     // 2
    "  return x + counter;\n"                          // 3
    "}\n"                                              // 4
    "int twice(int x) {\n"                             // 5
    "  return helper(x) * 2;\n"                        // 6
    "}\n"                                              // 7
    "const char *name(void) { return \"twice\"; }\n";  // 8

const std::map<std::string, unsigned> &function_lines() {
  static const std::map<std::string, unsigned> lines = {{"helper", 2}, {"twice", 5}, {"name", 8}};
  return lines;
}

struct Abi {
  const char *flag;
  const char *vector;
};
constexpr Abi kAbis[] = {
    {"-m32", "elf32-i386"},
    {"-mx32", "elf32-x86-64"},
    {"-m64", "elf64-x86-64"},
};

struct Debug {
  const char *name;
  const char *flags;
  bool lines;
};
constexpr Debug kDebugForms[] = {
    {"no debugging information", "", false},
    {"DWARF 4", "-gdwarf-4", true},
    {"compressed DWARF 4", "-gdwarf-4 -gz=zlib", true},
};

bool compile_source(const ScratchDir &dir, const std::string &flags, std::string *object) {
  const std::string source = dir.file("integration.c");
  zel_test::write_file(source, kSource);
  *object = dir.file("integration.o");
  const std::string cmd =
      "clang -c -O0 " + flags + " -o '" + *object + "' '" + source + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// Relocated contents hold each RELA relocation's symbol value plus addend;
// REL relocations add the symbol value to what is in place.
void check_relocated_debug_info(zel *azel, const truth &t, std::vector<asymbol *> &symbols) {
  asection *const info = zel_get_section_by_name(azel, ".debug_info");
  ASSERT_NE(info, nullptr);
  zel_byte *const relocated =
      zel_simple_get_relocated_section_contents(azel, info, nullptr, symbols.data());
  ASSERT_NE(relocated, nullptr) << zel_errmsg(zel_get_error());
  const std::unique_ptr<zel_byte, decltype(&std::free)> owner(relocated, &std::free);
  zel_byte *raw = nullptr;
  ASSERT_TRUE(zel_get_full_section_contents(azel, info, &raw));
  const std::unique_ptr<zel_byte, decltype(&std::free)> raw_owner(raw, &std::free);

  const int symtab = t.find(SHT_SYMTAB);
  const std::vector<elf_more::t_symbol> tsyms = t.symbols(symtab);
  const int idx = elf_section_data(info)->this_idx;
  std::size_t checked = 0;
  for (std::size_t r = 0; r < t.sections.size(); ++r) {
    const elf_more::t_section &rs = t.sections[r];
    if ((rs.type != SHT_REL && rs.type != SHT_RELA) || rs.info != static_cast<uint32_t>(idx))
      continue;
    for (const elf_more::t_reloc &rel : t.relocs(static_cast<int>(r))) {
      // The 32-bit absolute relocations: R_X86_64_32 and R_386_32.
      const bool word32 =
          (t.machine == EM_X86_64 && rel.type == 10) || (t.machine == EM_386 && rel.type == 1);
      if (!word32) continue;
      ASSERT_LE(rel.offset + 4, info->size);
      uint32_t got = 0, was = 0;
      std::memcpy(&got, relocated + rel.offset, sizeof got);
      std::memcpy(&was, raw + rel.offset, sizeof was);
      const uint64_t value = tsyms.at(rel.sym).value;
      const uint32_t want = static_cast<uint32_t>(
          rs.type == SHT_RELA ? value + static_cast<uint64_t>(rel.addend) : value + was);
      EXPECT_EQ(got, want) << rel.offset;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

void check_lines(zel *azel, const truth &t, const std::string &source,
                 std::vector<asymbol *> &symbols) {
  asection *const text = zel_get_section_by_name(azel, ".text");
  ASSERT_NE(text, nullptr);
  std::size_t found = 0;
  for (const elf_more::t_symbol &s : t.symbols(t.find(SHT_SYMTAB))) {
    const auto line = function_lines().find(s.name);
    if (line == function_lines().end()) continue;
    SCOPED_TRACE(s.name);
    const char *file = nullptr;
    const char *function = nullptr;
    unsigned int got = 0;
    unsigned int discriminator = 0;
    ASSERT_TRUE(azel->xvec->_zel_find_nearest_line(azel, symbols.data(), text, s.value, &file,
                                                   &function, &got, &discriminator));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(file), source);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(std::string(function), s.name);
    EXPECT_EQ(got, line->second);
    ++found;
  }
  EXPECT_EQ(found, function_lines().size());
}

TEST(ElfIntegration, ClangObjectsOfTheThreeAbis) {
  for (const Abi &abi : kAbis) {
    for (const Debug &debug : kDebugForms) {
      SCOPED_TRACE(std::string(abi.flag) + ", " + debug.name);
      ScratchDir dir;
      std::string object;
      ASSERT_TRUE(compile_source(dir, std::string(abi.flag) + " " + debug.flags, &object));
      const truth t(zel_test::read_file(object));
      ASSERT_TRUE(t.ok());
      ASSERT_EQ(expected_vector(t), abi.vector);
      zel *const azel = zel_openr(object.c_str(), nullptr);
      ASSERT_NE(azel, nullptr);
      // As the programs that read debugging information do.
      azel->flags |= ZEL_DECOMPRESS;
      ASSERT_TRUE(zel_check_format(azel, zel_object)) << zel_errmsg(zel_get_error());
      EXPECT_EQ(zel_get_arch_size(azel), t.is64() ? 64 : 32);
      // Decompressed sections differ from their headers only in size.
      if (std::strstr(debug.flags, "-gz") == nullptr) check_sections(azel, t);
      check_symbols(azel, t, false);
      long count = 0;
      std::vector<asymbol *> symbols = library_symbols(azel, false, &count);
      ASSERT_GT(count, 0);
      check_relocations(azel, t, symbols);
      if (debug.lines) {
        check_relocated_debug_info(azel, t, symbols);
        check_lines(azel, t, dir.file("integration.c"), symbols);
      }
      EXPECT_TRUE(zel_close(azel));
    }
  }
}

// ---------------------------------------------------------------------------
// Writing and copying: what the library reads back.

struct model_reloc {
  zel_vma address;
  zel_vma addend;
  unsigned int type;
  std::string symbol;
  bool operator==(const model_reloc &) const = default;
};

struct model_section {
  std::string name;
  flagword flags;
  zel_size_type size;
  unsigned int alignment_power;
  std::string contents;
  std::vector<model_reloc> relocs;
  bool operator==(const model_section &) const = default;
};

struct model_symbol {
  std::string name;
  std::string section;
  zel_vma value;
  flagword flags;
  bool operator==(const model_symbol &) const = default;
};

struct model {
  std::string vector;
  std::vector<model_section> sections;
  std::vector<model_symbol> symbols;
};

// The file as the library reads it.  Section symbols are left out, since
// writing may add some; a relocation against one names its section.
model read_model(const std::string &path, bool rela) {
  model m;
  zel *const azel = zel_openr(path.c_str(), nullptr);
  EXPECT_NE(azel, nullptr);
  if (azel == nullptr) return m;
  EXPECT_TRUE(zel_check_format(azel, zel_object)) << zel_errmsg(zel_get_error());
  m.vector = azel->xvec->name;
  long count = 0;
  std::vector<asymbol *> symbols = library_symbols(azel, false, &count);
  for (long i = 0; i < count; ++i) {
    const asymbol *const s = symbols[i];
    if ((s->flags & SYM_SECTION_SYM) != 0) continue;
    m.symbols.push_back({s->name, s->section->name, s->value, s->flags});
  }
  for (asection *sec = azel->sections; sec != nullptr; sec = sec->next) {
    model_section ms{sec->name, sec->flags, sec->size, sec->alignment_power, {}, {}};
    if ((sec->flags & CONTENTS) != 0 && sec->size != 0) {
      ms.contents.resize(sec->size);
      EXPECT_TRUE(zel_get_section_contents(azel, sec, ms.contents.data(), 0, sec->size));
    }
    const long bound = zel_get_reloc_upper_bound(azel, sec);
    std::vector<arelent *> relocs(
        static_cast<std::size_t>(std::max(bound, 0L)) / sizeof(arelent *) + 1);
    const long n = zel_canonicalize_reloc(azel, sec, relocs.data(), symbols.data());
    EXPECT_GE(n, 0);
    for (long i = 0; i < n; ++i) {
      const asymbol *const s = *relocs[i]->sym_ptr_ptr;
      const char *const target = (s->flags & SYM_SECTION_SYM) != 0 ? s->section->name : s->name;
      ms.relocs.push_back(
          {relocs[i]->address, rela ? relocs[i]->addend : 0, relocs[i]->howto->type, target});
    }
    m.sections.push_back(std::move(ms));
  }
  zel_close(azel);
  return m;
}

void expect_same_model(const model &got, const model &want) {
  EXPECT_EQ(got.vector, want.vector);
  ASSERT_EQ(got.sections.size(), want.sections.size());
  for (std::size_t i = 0; i < want.sections.size(); ++i) {
    SCOPED_TRACE(want.sections[i].name);
    EXPECT_EQ(got.sections[i].name, want.sections[i].name);
    EXPECT_EQ(got.sections[i].flags, want.sections[i].flags);
    EXPECT_EQ(got.sections[i].size, want.sections[i].size);
    EXPECT_EQ(got.sections[i].alignment_power, want.sections[i].alignment_power);
    EXPECT_TRUE(got.sections[i].contents == want.sections[i].contents);
    EXPECT_TRUE(got.sections[i].relocs == want.sections[i].relocs);
  }
  ASSERT_EQ(got.symbols.size(), want.symbols.size());
  for (std::size_t i = 0; i < want.symbols.size(); ++i) {
    SCOPED_TRACE(want.symbols[i].name);
    EXPECT_TRUE(got.symbols[i] == want.symbols[i]);
  }
}

asymbol *new_symbol(zel *azel, const char *name, asection *sec, zel_vma value, flagword flags) {
  asymbol *const sym = zel_make_empty_symbol(azel);
  sym->name = name;
  sym->section = sec;
  sym->value = value;
  sym->flags = flags;
  return sym;
}

TEST(ElfIntegration, WrittenObjectsReadBackAsWritten) {
  // call external; data: a word.
  static const zel_byte kText[] = {0xe8, 0, 0, 0, 0, 0xc3, 0x90, 0x90};
  static const zel_byte kData[] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char *vector;
    unsigned long mach;
    bool rela;
  } const cases[] = {{"elf64-x86-64", zel_mach_x86_64, true},
                     {"elf32-i386", zel_mach_i386, false},
                     {"elf32-x86-64", zel_mach_x64_32, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.vector);
    ScratchDir dir;
    const std::string path = dir.file("written.o");
    zel *const out = zel_openw(path.c_str(), c.vector);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(zel_set_format(out, zel_object));
    ASSERT_TRUE(zel_set_arch_mach(out, zel_arch_i386, c.mach));
    asection *const text = zel_make_section_with_flags(
        out, ".text", ALLOC | LOAD | CODE | READONLY | CONTENTS | RELOC);
    asection *const data =
        zel_make_section_with_flags(out, ".data", ALLOC | LOAD | DATA | CONTENTS);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(zel_set_section_size(out, text, sizeof kText));
    ASSERT_TRUE(zel_set_section_size(out, data, sizeof kData));
    text->alignment_power = 4;
    data->alignment_power = 2;

    asymbol *syms[] = {new_symbol(out, "local_word", data, 4, SYM_LOCAL | SYM_OBJECT),
                       new_symbol(out, "entry", text, 0, SYM_GLOBAL | SYM_FUNCTION),
                       new_symbol(out, "external", zel_und_section_ptr, 0, SEC_NO_FLAGS), nullptr};
    ASSERT_TRUE(zel_set_symtab(out, syms, 3));
    auto *const reloc = static_cast<arelent *>(zel_zalloc(out, sizeof(arelent)));
    reloc->sym_ptr_ptr = &syms[2];
    reloc->address = 1;
    reloc->addend = c.rela ? static_cast<zel_vma>(-4) : 0;
    reloc->howto = out->xvec->reloc_type_lookup(out, ZEL_RELOC_32_PCREL);
    ASSERT_NE(reloc->howto, nullptr);
    const unsigned int reloc_type = reloc->howto->type;
    static arelent *relocs[2];
    relocs[0] = reloc;
    zel_set_reloc(out, text, relocs, 1);
    ASSERT_TRUE(zel_set_section_contents(out, text, kText, 0, sizeof kText));
    ASSERT_TRUE(zel_set_section_contents(out, data, kData, 0, sizeof kData));
    ASSERT_TRUE(zel_close(out)) << zel_errmsg(zel_get_error());

    const model m = read_model(path, c.rela);
    EXPECT_EQ(m.vector, c.vector);
    const model_section *text_model = nullptr;
    for (const model_section &s : m.sections)
      if (s.name == ".text") text_model = &s;
    ASSERT_NE(text_model, nullptr);
    EXPECT_EQ(text_model->contents,
              std::string(reinterpret_cast<const char *>(kText), sizeof kText));
    EXPECT_EQ(text_model->alignment_power, 4u);
    ASSERT_EQ(text_model->relocs.size(), 1u);
    EXPECT_EQ(text_model->relocs[0],
              (model_reloc{1, c.rela ? static_cast<zel_vma>(-4) : 0, reloc_type, "external"}));
    std::vector<std::string> names;
    for (const model_symbol &s : m.symbols) names.push_back(s.name + "@" + s.section);
    EXPECT_EQ(names,
              (std::vector<std::string>{"local_word@.data", "entry@.text", "external@*UND*"}));
    for (const model_symbol &s : m.symbols)
      if (s.name == "local_word") EXPECT_EQ(s.value, 4u);
  }
}

// Copies an object as the copier does: sections, private section data,
// symbols, relocations, contents, then the file's private data.
bool copy_object(const std::string &in_path, const std::string &out_path) {
  zel *const in = zel_openr(in_path.c_str(), nullptr);
  if (in == nullptr || !zel_check_format(in, zel_object)) return false;
  zel *const out = zel_openw(out_path.c_str(), in->xvec->name);
  if (out == nullptr || !zel_set_format(out, zel_object) ||
      !zel_set_arch_mach(out, in->arch_info->arch, in->arch_info->mach) ||
      !zel_set_file_flags(out, in->flags & (HAS_RELOC | HAS_SYMS | HAS_LOCALS)))
    return false;
  for (asection *isec = in->sections; isec != nullptr; isec = isec->next) {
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

  long count = 0;
  std::vector<asymbol *> symbols = library_symbols(in, false, &count);
  if (count < 0) return false;
  auto **const osyms = static_cast<asymbol **>(zel_alloc(out, (count + 1) * sizeof(asymbol *)));
  for (long i = 0; i < count; ++i) {
    osyms[i] = symbols[i];
    if (!in->xvec->_zel_copy_private_symbol_data(in, symbols[i], out, symbols[i])) return false;
  }
  osyms[count] = nullptr;
  if (!zel_set_symtab(out, osyms, static_cast<unsigned int>(count))) return false;

  for (asection *isec = in->sections; isec != nullptr; isec = isec->next) {
    const long bound = zel_get_reloc_upper_bound(in, isec);
    if (bound <= 0) continue;
    auto **const relocs =
        static_cast<arelent **>(zel_alloc(out, static_cast<zel_size_type>(bound)));
    const long n = zel_canonicalize_reloc(in, isec, relocs, symbols.data());
    if (n < 0) return false;
    zel_set_reloc(out, isec->output_section, n != 0 ? relocs : nullptr,
                  static_cast<unsigned int>(n));
    if (n == 0) isec->output_section->flags &= ~RELOC;
  }

  for (asection *isec = in->sections; isec != nullptr; isec = isec->next) {
    if ((isec->flags & CONTENTS) == 0 || isec->size == 0) continue;
    std::vector<zel_byte> buf(isec->size);
    if (!zel_get_section_contents(in, isec, buf.data(), 0, isec->size) ||
        !zel_set_section_contents(out, isec->output_section, buf.data(), 0, isec->size))
      return false;
  }
  // Last, as the copier does: the output's headers exist once contents are
  // written.
  if (!in->xvec->_zel_copy_private_zel_data(in, out)) return false;
  const bool closed = zel_close(out);
  zel_close(in);
  return closed;
}

TEST(ElfIntegration, CopiedObjectsReadBackEqual) {
  for (const Abi &abi : kAbis) {
    SCOPED_TRACE(abi.flag);
    ScratchDir dir;
    std::string object;
    // With an address-significance table, which links to the symbol table.
    ASSERT_TRUE(compile_source(dir, std::string(abi.flag) + " -gdwarf-4 -faddrsig", &object));
    const std::string copy = dir.file("copy.o");
    testing::internal::CaptureStderr();
    const bool copied = copy_object(object, copy);
    const std::string messages = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(copied) << messages << zel_errmsg(zel_get_error());
    EXPECT_EQ(messages, "");
    const bool rela = std::strcmp(abi.vector, "elf32-i386") != 0;
    expect_same_model(read_model(copy, rela), read_model(object, rela));

    // Sections of types the library does not model keep their links.
    const truth in(zel_test::read_file(object)), out(zel_test::read_file(copy));
    std::size_t links = 0;
    for (const elf_more::t_section &is : in.sections) {
      if (is.type < SHT_LOOS || is.link == 0 || is.link >= in.sections.size()) continue;
      SCOPED_TRACE(is.sname);
      const int os = out.find(is.sname);
      ASSERT_GE(os, 0);
      const uint32_t link = out.sections[os].link;
      ASSERT_LT(link, out.sections.size());
      EXPECT_EQ(out.sections[link].sname, in.sections[is.link].sname);
      ++links;
    }
    EXPECT_GT(links, 0u);
  }
}

}  // namespace
