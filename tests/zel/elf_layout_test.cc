// The layout of ELF outputs: segment maps and file offsets of executables,
// offsets of relocatable objects, group sections and the header links, each
// checked on the written file with an independent reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "elf_test_util.h"

namespace {

using elf_test::Reader;
using zel_test::ScratchDir;

constexpr zel_vma kBase = 0x400000;
constexpr flagword kText = ALLOC | LOAD | READONLY | CODE | CONTENTS;
constexpr flagword kRodata = ALLOC | LOAD | READONLY | DATA | CONTENTS;
constexpr flagword kData = ALLOC | LOAD | DATA | CONTENTS;
constexpr flagword kBss = ALLOC;

struct Sec {
  const char *name;
  flagword flags;
  zel_vma vma;
  zel_size_type size;
  unsigned int alignment_power;
};

struct Seg {
  unsigned type;
  std::vector<std::string> sections;
};

class ElfLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zel_init(); }

  // Opens an output of `target` with the given file flags.
  static zel *open_output(const std::string &path, const char *target, flagword flags) {
    zel *const out = zel_openw(path.c_str(), target);
    if (out == nullptr) return nullptr;
    EXPECT_TRUE(zel_set_format(out, zel_object));
    EXPECT_TRUE(zel_set_arch_mach(
        out, zel_arch_i386,
        std::strcmp(target, "elf32-i386") == 0 ? zel_mach_i386 : zel_mach_x86_64));
    EXPECT_TRUE(zel_set_file_flags(out, flags));
    return out;
  }

  static asection *add_section(zel *out, const Sec &s) {
    asection *const sec = zel_make_section_anyway_with_flags(out, s.name, s.flags);
    EXPECT_NE(sec, nullptr);
    if (sec == nullptr) return nullptr;
    zel_set_section_size(out, sec, s.size);
    sec->vma = sec->lma = s.vma;
    sec->user_set_vma = 1;
    sec->alignment_power = s.alignment_power;
    return sec;
  }

  // Writes an executable of the sections; false when the close fails.
  static bool write_executable(const std::string &path, const std::vector<Sec> &secs) {
    zel *const out = open_output(path, "elf64-x86-64", EXEC_P | D_PAGED);
    if (out == nullptr) return false;
    std::vector<asection *> made;
    for (const Sec &s : secs) made.push_back(add_section(out, s));
    zel_set_start_address(out, secs.front().vma);
    for (std::size_t i = 0; i < secs.size(); ++i) {
      if ((secs[i].flags & CONTENTS) == 0 || secs[i].size == 0) continue;
      const std::vector<zel_byte> bytes(secs[i].size, static_cast<zel_byte>(0xa0 + i));
      if (!zel_set_section_contents(out, made[i], bytes.data(), 0, bytes.size())) {
        elf_test::discard_failed_output(out);
        return false;
      }
    }
    if (!zel_close(out)) {
      elf_test::discard_failed_output(out);
      return false;
    }
    return true;
  }
};

bool is_tbss(const elf_test::Section &s) {
  return (s.flags & SHF_TLS) != 0 && s.type == SHT_NOBITS;
}

// The allocated sections whose addresses lie in the segment, in address
// order.
std::vector<std::string> sections_in(const Reader &r, const elf_test::Segment &p) {
  std::vector<const elf_test::Section *> in;
  for (const elf_test::Section &s : r.sections) {
    if ((s.flags & SHF_ALLOC) == 0) continue;
    const uint64_t size = is_tbss(s) && p.type != PT_TLS ? 0 : s.size;
    if (s.addr >= p.vaddr && s.addr + size <= p.vaddr + p.memsz &&
        !(size == 0 && s.addr == p.vaddr + p.memsz))
      in.push_back(&s);
  }
  std::stable_sort(in.begin(), in.end(), [](auto *a, auto *b) { return a->addr < b->addr; });
  std::vector<std::string> names;
  for (const auto *s : in) names.push_back(s->name);
  return names;
}

// What holds for every executable: segment offsets agree with addresses,
// and each loaded section lies where its segment says.
void check_load_invariants(const Reader &r) {
  EXPECT_EQ(r.phoff, 64u);
  for (const elf_test::Segment &p : r.segments) {
    // An empty PT_LOAD has no address to agree with.
    if (p.type != PT_LOAD || p.memsz == 0) continue;
    ASSERT_NE(p.align, 0u);
    EXPECT_EQ(p.offset % p.align, p.vaddr % p.align);
    EXPECT_LE(p.filesz, p.memsz);
    for (const elf_test::Section &s : r.sections) {
      if ((s.flags & SHF_ALLOC) == 0 || s.type == SHT_NOBITS) continue;
      if (s.addr < p.vaddr || s.addr + s.size > p.vaddr + p.filesz) continue;
      SCOPED_TRACE(s.name);
      EXPECT_EQ(s.offset - p.offset, s.addr - p.vaddr);
    }
  }
}

TEST_F(ElfLayout, SegmentMapsOfExecutables) {
  struct Case {
    const char *name;
    std::vector<Sec> secs;
    std::vector<Seg> segs;
  };
  const Case cases[] = {
      {"read-only and writable sections on one page share a PT_LOAD",
       {{".text", kText, kBase + 0x200, 0x100, 4}, {".data", kData, kBase + 0x300, 0x10, 3}},
       {{PT_LOAD, {".text", ".data"}}}},
      {"a writable section on a new page starts a PT_LOAD",
       {{".text", kText, kBase + 0x200, 0x100, 4}, {".data", kData, 0x601000, 0x10, 3}},
       {{PT_LOAD, {".text"}}, {PT_LOAD, {".data"}}}},
      {"a whole empty page between sections starts a PT_LOAD",
       {{".text", kText, kBase + 0x200, 0x100, 4}, {".rodata", kRodata, 0x800000, 0x10, 3}},
       {{PT_LOAD, {".text"}}, {PT_LOAD, {".rodata"}}}},
      {"notes aligned to 4 that follow each other share a PT_NOTE",
       {{".text", kText, kBase + 0x200, 0x10, 4},
        {".note.a", kRodata, kBase + 0x210, 0x18, 2},
        {".note.b", kRodata, kBase + 0x228, 0x10, 2},
        {".note.c", kRodata, kBase + 0x238, 0x8, 3}},
       {{PT_LOAD, {".text", ".note.a", ".note.b", ".note.c"}},
        {PT_NOTE, {".note.a", ".note.b"}},
        {PT_NOTE, {".note.c"}}}},
      {"an interpreter and a dynamic section get their own headers",
       {{".interp", kRodata, kBase + 0x200, 0x10, 0},
        {".text", kText, kBase + 0x210, 0x10, 4},
        {".dynamic", kData, 0x601000, 0x20, 3}},
       {{PT_PHDR, {}},
        {PT_INTERP, {".interp"}},
        {PT_LOAD, {".interp", ".text"}},
        {PT_LOAD, {".dynamic"}},
        {PT_DYNAMIC, {".dynamic"}}}},
      {"thread-local sections make a PT_TLS; a .tbss takes no room in the PT_LOAD",
       {{".text", kText, kBase + 0x200, 0x100, 4},
        {".tdata", kData | THREAD_LOCAL, kBase + 0x300, 0x8, 3},
        {".tbss", kBss | THREAD_LOCAL, kBase + 0x308, 0x8, 3}},
       {{PT_LOAD, {".text", ".tdata"}}, {PT_TLS, {".tdata", ".tbss"}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.file("a.out");
    ASSERT_TRUE(write_executable(path, c.secs)) << zel_errmsg(zel_get_error());
    Reader r;
    ASSERT_TRUE(r.parse(zel_test::read_file(path)));
    EXPECT_EQ(r.type, ET_EXEC);
    EXPECT_EQ(r.entry, c.secs.front().vma);
    ASSERT_EQ(r.segments.size(), c.segs.size());
    for (std::size_t i = 0; i < c.segs.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(r.segments[i].type, c.segs[i].type);
      EXPECT_EQ(sections_in(r, r.segments[i]), c.segs[i].sections);
    }
    // The headers lie in the first PT_LOAD when its first section leaves
    // room for them.
    for (const elf_test::Segment &p : r.segments) {
      if (p.type == PT_PHDR) {
        EXPECT_EQ(p.offset, r.phoff);
        EXPECT_EQ(p.vaddr, kBase + r.phoff);
        EXPECT_EQ(p.filesz, r.phnum * r.phentsize);
      }
      if (p.type != PT_LOAD) continue;
      EXPECT_EQ(p.offset, 0u);
      EXPECT_EQ(p.vaddr, kBase);
      break;
    }
    check_load_invariants(r);
    for (const elf_test::Section &s : r.sections) {
      SCOPED_TRACE(s.name);
      if ((s.flags & SHF_ALLOC) != 0 && s.type != SHT_NOBITS)
        EXPECT_EQ(r.contents(s),
                  std::string(s.size, static_cast<char>(0xa0 + r.section_index(s.name) - 1)));
    }
  }
}

TEST_F(ElfLayout, DataAfterBssInOnePageGetsZerosInTheFile) {
  ScratchDir dir;
  const std::string path = dir.file("a.out");
  ASSERT_TRUE(write_executable(path, {{".text", kText, kBase + 0x200, 0x10, 4},
                                      {".bss", kBss, kBase + 0x210, 0x20, 3},
                                      {".data", kData, kBase + 0x230, 0x8, 3}}));
  Reader r;
  ASSERT_TRUE(r.parse(zel_test::read_file(path)));
  ASSERT_EQ(r.segments.size(), 1u);
  const elf_test::Segment &load = r.segments[0];
  const elf_test::Section &bss = *r.section(".bss");
  const elf_test::Section &data = *r.section(".data");
  EXPECT_EQ(load.filesz, data.addr + data.size - load.vaddr);
  EXPECT_EQ(data.offset - r.section(".text")->offset, 0x30u);
  const std::string file = zel_test::read_file(path);
  EXPECT_EQ(file.substr(bss.offset, bss.size), std::string(bss.size, '\0'));
  check_load_invariants(r);
}

TEST_F(ElfLayout, HeadersStayOutOfASegmentThatStartsBelowThem) {
  ScratchDir dir;
  const std::string path = dir.file("a.out");
  ASSERT_TRUE(write_executable(path, {{".text", kText, 0x40, 0x10, 4}}));
  Reader r;
  ASSERT_TRUE(r.parse(zel_test::read_file(path)));
  ASSERT_EQ(r.segments.size(), 1u);
  EXPECT_EQ(r.segments[0].vaddr, 0x40u);
  EXPECT_NE(r.segments[0].offset, 0u);
  check_load_invariants(r);
}

TEST_F(ElfLayout, ThreadLocalSectionsMustBeAdjacent) {
  ScratchDir dir;
  EXPECT_FALSE(
      write_executable(dir.file("a.out"), {{".tdata", kData | THREAD_LOCAL, kBase + 0x200, 0x8, 3},
                                           {".data", kData, kBase + 0x208, 0x8, 3},
                                           {".tbss", kBss | THREAD_LOCAL, kBase + 0x210, 0x8, 3}}));
  EXPECT_EQ(zel_get_error(), zel_error_bad_value);
}

TEST_F(ElfLayout, SuppliedSegmentMapsAreKeptAsGiven) {
  struct Case {
    const char *name;
    bool dynamic_second;          // .dynamic lies after the other section of its PT_DYNAMIC
    std::vector<unsigned> types;  // of the written program headers
  };
  const Case cases[] = {
      {"an empty PT_LOAD stays and an unmatched PT_GNU_RELRO becomes PT_NULL",
       false,
       {PT_LOAD, PT_LOAD, PT_DYNAMIC, PT_NULL}},
      {"a PT_DYNAMIC that does not start with .dynamic fails", true, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.file("a.out");
    zel *const out = open_output(path, "elf64-x86-64", EXEC_P | D_PAGED);
    ASSERT_NE(out, nullptr);
    const zel_vma dynamic_at = kBase + (c.dynamic_second ? 0x220 : 0x210);
    const zel_vma data_at = kBase + (c.dynamic_second ? 0x210 : 0x220);
    asection *secs[] = {add_section(out, {".text", kText, kBase + 0x200, 0x10, 4}),
                        add_section(out, {".dynamic", kData, dynamic_at, 0x10, 3}),
                        add_section(out, {".data", kData, data_at, 0x10, 3})};
    elf_segment_map *const load = make_mapping(out, secs, 0, 3, true);
    elf_segment_map *const empty = make_mapping(out, secs, 0, 0, false);
    elf_segment_map *const dyn = make_mapping(out, secs, 1, 3, false);
    elf_segment_map *const relro = make_mapping(out, secs, 0, 0, false);
    ASSERT_TRUE(load != nullptr && empty != nullptr && dyn != nullptr && relro != nullptr);
    dyn->p_type = PT_DYNAMIC;
    relro->p_type = PT_GNU_RELRO;
    relro->p_paddr = 0x1234;
    relro->p_paddr_valid = 1;
    relro->p_size = 0x10;
    relro->p_size_valid = 1;
    load->next = empty;
    empty->next = dyn;
    dyn->next = relro;
    elf_tdata(out)->o->seg_map = load;

    if (c.types.empty()) {
      EXPECT_FALSE(zel_close(out));
      EXPECT_EQ(zel_get_error(), zel_error_bad_value);
      elf_test::discard_failed_output(out);
      continue;
    }
    ASSERT_TRUE(zel_close(out)) << zel_errmsg(zel_get_error());
    Reader r;
    ASSERT_TRUE(r.parse(zel_test::read_file(path)));
    ASSERT_EQ(r.segments.size(), c.types.size());
    for (std::size_t i = 0; i < c.types.size(); ++i) EXPECT_EQ(r.segments[i].type, c.types[i]);
    EXPECT_EQ(r.segments[1].filesz, 0u);
    EXPECT_EQ(r.segments[2].offset, r.section(".dynamic")->offset);
    EXPECT_EQ(r.segments[2].filesz, 0x20u);
    const elf_test::Segment &null = r.segments[3];
    EXPECT_EQ(
        null.offset | null.vaddr | null.paddr | null.filesz | null.memsz | null.align | null.flags,
        0u);
    check_load_invariants(r);
  }
}

// ---------------------------------------------------------------------------
// Relocatable objects.

TEST_F(ElfLayout, RelocatableSectionsFollowTheFileHeader) {
  ScratchDir dir;
  const std::string path = dir.file("a.o");
  zel *const out = open_output(path, "elf32-i386", 0);
  ASSERT_NE(out, nullptr);
  asection *const a = add_section(out, {".a", kData | READONLY, 0, 6, 2});
  asection *const b = add_section(out, {".b", kData | READONLY, 0, 4, 4});
  asection *const stab = add_section(out, {".stab", CONTENTS | DEBUGGING, 0, 12, 2});
  asection *const stabstr = add_section(out, {".stabstr", CONTENTS | DEBUGGING, 0, 1, 0});
  ASSERT_TRUE(a != nullptr && b != nullptr && stab != nullptr && stabstr != nullptr);
  elf_section_data(stabstr)->this_hdr.sh_type = SHT_STRTAB;
  ASSERT_TRUE(zel_set_section_contents(out, a, "abcdef", 0, 6));
  ASSERT_TRUE(zel_set_section_contents(out, b, "wxyz", 0, 4));
  ASSERT_TRUE(zel_close(out));

  Reader r;
  ASSERT_TRUE(r.parse(zel_test::read_file(path)));
  EXPECT_EQ(r.section(".a")->offset, 52u);
  EXPECT_EQ(r.section(".b")->offset, 64u);
  EXPECT_EQ(r.contents(*r.section(".a")), "abcdef");
  // The string table of stabs names the stabs section's strings.
  EXPECT_EQ(r.section(".stab")->link, static_cast<unsigned>(r.section_index(".stabstr")));
  EXPECT_EQ(r.section(".stab")->entsize, 12u);
  // Without symbols or relocations there is no symbol table.
  EXPECT_EQ(r.section(".symtab"), nullptr);
  EXPECT_EQ(r.shoff % 4, 0u);
}

TEST_F(ElfLayout, AlignmentPowerAbove62IsRefused) {
  ScratchDir dir;
  zel *const out = open_output(dir.file("a.o"), "elf64-x86-64", 0);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(add_section(out, {".huge", kData, 0, 8, 63}), nullptr);
  EXPECT_FALSE(zel_close(out));
  elf_test::discard_failed_output(out);
}

// ---------------------------------------------------------------------------
// Groups.

struct GroupSpec {
  const char *name;
  zel_size_type size;
  std::vector<int> ring;  // member sections by their number below
};

// Writes an object whose members are sections ".m0", ".m1", ... and whose
// groups have the given sizes and member rings; false when the close fails.
bool write_groups(const std::string &path, unsigned members, const std::vector<GroupSpec> &groups) {
  zel *const out = zel_openw(path.c_str(), "elf64-x86-64");
  if (out == nullptr || !zel_set_format(out, zel_object)) return false;
  zel_set_arch_mach(out, zel_arch_i386, zel_mach_x86_64);
  static const char *const names[] = {".m0", ".m1", ".m2", ".m3"};
  std::vector<asection *> member;
  std::vector<asymbol *> syms;
  for (unsigned i = 0; i < members; ++i) {
    asection *const s = zel_make_section_anyway_with_flags(out, names[i], kData);
    zel_set_section_size(out, s, 4);
    s->output_section = s;
    member.push_back(s);
  }
  for (const GroupSpec &g : groups) {
    asection *const s = zel_make_section_anyway_with_flags(out, ".group", GROUP | LINK_ONCE);
    zel_set_section_size(out, s, g.size);
    s->output_section = s;
    asymbol *const sig = zel_make_empty_symbol(out);
    sig->name = g.name;
    sig->section = member[g.ring.front()];
    sig->flags = SYM_GLOBAL;
    syms.push_back(sig);
    elf_section_data(s)->group.id = sig;
    elf_section_data(s)->next_in_group = member[g.ring.front()];
    for (std::size_t k = 0; k < g.ring.size(); ++k) {
      asection *const m = member[g.ring[k]];
      elf_section_data(m)->group.name = g.name;
      elf_section_data(m)->next_in_group = member[g.ring[(k + 1) % g.ring.size()]];
    }
  }
  syms.push_back(nullptr);
  zel_set_symtab(out, syms.data(), static_cast<unsigned int>(syms.size() - 1));
  if (!zel_close(out)) {
    elf_test::discard_failed_output(out);
    return false;
  }
  return true;
}

TEST_F(ElfLayout, GroupMembersComeOutInRingOrder) {
  ScratchDir dir;
  const std::string path = dir.file("g.o");
  ASSERT_TRUE(write_groups(path, 3, {{"sig", 12, {2, 0}}}));
  Reader r;
  ASSERT_TRUE(r.parse(zel_test::read_file(path)));
  const elf_test::Section *const group = r.section(".group");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->type, SHT_GROUP);
  EXPECT_EQ(group->entsize, 4u);
  EXPECT_EQ(group->link, static_cast<unsigned>(r.section_index(".symtab")));
  EXPECT_EQ(r.symbols.at(group->info).name, "sig");
  EXPECT_EQ(r.section_index(".group"), 1) << "groups take the first indices";
  EXPECT_EQ(r.word32(group->offset), GRP_COMDAT);
  // The group's first member is its last word; the words before it follow
  // the ring backwards.
  EXPECT_EQ(r.word32(group->offset + 4), static_cast<unsigned>(r.section_index(".m0")));
  EXPECT_EQ(r.word32(group->offset + 8), static_cast<unsigned>(r.section_index(".m2")));
  EXPECT_NE(r.section(".m0")->flags & SHF_GROUP, 0u);
  EXPECT_EQ(r.section(".m1")->flags & SHF_GROUP, 0u);
}

TEST_F(ElfLayout, BadGroupsFailWithoutWritingOutsideTheGroup) {
  struct Case {
    const char *name;
    std::vector<GroupSpec> groups;
  };
  const Case cases[] = {
      // The second group's ring runs into the first group's and never
      // comes back to its start.
      {"a section in two groups", {{"one", 12, {0, 1}}, {"two", 8, {2, 0}}}},
      {"more members than words", {{"one", 8, {0, 1}}}},
      {"fewer members than words", {{"one", 16, {0, 1}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_FALSE(write_groups(dir.file("g.o"), 3, c.groups));
    EXPECT_EQ(zel_get_error(), zel_error_bad_value);
  }
}

}  // namespace
