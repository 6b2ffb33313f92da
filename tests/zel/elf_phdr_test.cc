// ELF program headers and notes: the sections made for segments of each
// kind, the note walk over well-formed and bogus note areas, and the notes
// of host programs and libraries (build ID, ABI tag, property notes).
#include <gtest/gtest.h>

#include <cstring>

#include "elf_more_util.h"

namespace {

using elf_more::opened;
using elf_more::truth;

class ElfPhdr : public testing::Test {
 protected:
  elf_more::test_vectors vectors;
  zel_test::ScratchDir scratch;
  opened o;

  // An object to hang sections and notes on.
  void SetUp() override {
    const std::string source = scratch.file("p.c");
    zel_test::write_file(source, "int x = 1;\n");
    const std::string object = scratch.file("p.o");
    ASSERT_TRUE(elf_more::compile(source, object, "-m64"));
    elf_more::open_as(o, object);
    ASSERT_TRUE(o.ok);
  }
};

TEST_F(ElfPhdr, SectionsOfSegments) {
  struct made {
    const char *name;
    zel_vma vma;
    zel_size_type size;
    file_ptr filepos;
    unsigned int alignment_power;
    flagword flags;
  };
  struct Case {
    const char *name;
    Elf_Internal_Phdr phdr;
    int index;
    std::vector<made> sections;
  };
  const flagword load_data = CONTENTS | ALLOC | LOAD;
  const Case cases[] = {
      {"code segment", {PT_LOAD, PF_R | PF_X, 0x1000, 0x401000, 0x401000, 0x200, 0x200, 0x1000}, 0,
       {{"load0", 0x401000, 0x200, 0x1000, 12, load_data | CODE | READONLY}}},
      {"data with bss", {PT_LOAD, PF_R | PF_W, 0x2000, 0x403000, 0x403000, 0x10, 0x100, 0x1000}, 1,
       {{"load1a", 0x403000, 0x10, 0x2000, 12, load_data},
        {"load1b", 0x403010, 0xf0, 0x2010, 4, ALLOC}}},
      {"bss only", {PT_LOAD, PF_R | PF_W, 0x3000, 0x404000, 0x404000, 0, 0x80, 0x1000}, 2,
       {{"load2", 0x404000, 0x80, 0x3000, 12, ALLOC}}},
      {"empty", {PT_LOAD, PF_R, 0, 0, 0, 0, 0, 0x1000}, 3, {}},
      {"interpreter", {PT_INTERP, PF_R, 0x318, 0x400318, 0x400318, 0x1c, 0x1c, 1}, 4,
       {{"interp4", 0x400318, 0x1c, 0x318, 0, CONTENTS | READONLY}}},
      {"stack", {PT_GNU_STACK, PF_R | PF_W, 0, 0, 0, 0, 0x10, 16}, 5,
       {{"stack5", 0, 0x10, 0, 4, 0}}},
      {"thread-local storage", {PT_TLS, PF_R, 0x100, 0x1100, 0x1100, 4, 4, 4}, 6,
       {{"proc6", 0x1100, 4, 0x100, 2, CONTENTS | READONLY}}},
      {"processor-specific", {PT_LOPROC, PF_R, 0x200, 0x1200, 0x1200, 8, 8, 8}, 7,
       {{"proc7", 0x1200, 8, 0x200, 3, CONTENTS | READONLY}}},
      {"property segment", {PT_GNU_PROPERTY, PF_R, 0x300, 0x1300, 0x1300, 8, 8, 8}, 8,
       {{"proc8", 0x1300, 8, 0x300, 3, CONTENTS | READONLY}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Elf_Internal_Phdr phdr = c.phdr;
    ASSERT_TRUE(zel_section_from_phdr(o.azel, &phdr, c.index));
    for (const made &m : c.sections) {
      SCOPED_TRACE(m.name);
      const asection *const s = zel_get_section_by_name(o.azel, m.name);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->vma, m.vma);
      EXPECT_EQ(s->lma, m.vma);
      EXPECT_EQ(s->size, m.size);
      EXPECT_EQ(s->filepos, m.filepos);
      EXPECT_EQ(s->alignment_power, m.alignment_power);
      EXPECT_EQ(s->flags, m.flags);
    }
  }
  EXPECT_EQ(zel_get_section_by_name(o.azel, "load3"), nullptr);
}

std::string le32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

std::string note(const std::string &owner, uint32_t type, const std::string &desc,
                 bool pad_desc = true) {
  std::string name = owner + '\0';
  while (name.size() % 4 != 0) name += '\0';
  std::string d = desc;
  while (pad_desc && d.size() % 4 != 0) d += '\0';
  return le32(static_cast<uint32_t>(owner.size() + 1)) + le32(static_cast<uint32_t>(desc.size())) +
         le32(type) + name + d;
}

TEST_F(ElfPhdr, NoteWalkInAnObject) {
  const std::string id20(20, '\x5a');
  struct Case {
    const char *name;
    std::string area;
    bool ok;
    zel_size_type build_id_size;  // 0: none
    int probes;
  };
  const Case cases[] = {
      {"build ID", note("GNU", NT_GNU_BUILD_ID, id20), true, 20, 0},
      {"empty build ID", note("GNU", NT_GNU_BUILD_ID, ""), false, 0, 0},
      {"ABI tag and properties are ignored",
       note("GNU", NT_GNU_ABI_TAG, std::string(16, '\1')) +
           note("GNU", NT_GNU_PROPERTY_TYPE_0, std::string(16, '\2')),
       true, 0, 0},
      {"two probes", note("stapsdt", NT_STAPSDT, "probe-1") + note("stapsdt", NT_STAPSDT, "p2"),
       true, 0, 2},
      {"last description without padding", note("GNU", NT_GNU_BUILD_ID, "abcde", false), true, 5,
       0},
      {"eight stray bytes", note("GNU", NT_GNU_BUILD_ID, id20) + std::string(8, '\0'), false, 20,
       0},
      {"shorter than a header", std::string(8, '\0'), false, 0, 0},
      {"name longer than the area", le32(0x100) + le32(0) + le32(1) + "GNU", false, 0, 0},
      {"description longer than the area", le32(4) + le32(0xfffffff0) + le32(3) + std::string("GNU\0", 4), false, 0,
       0},
      {"empty area", "", true, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    o.azel->build_id = nullptr;
    elf_tdata(o.azel)->sdt_note_head = nullptr;
    std::string buf = c.area + '\0';
    EXPECT_EQ(elf_parse_notes(o.azel, buf.data(), c.area.size(), 0x400), c.ok);
    if (c.build_id_size == 0) {
      EXPECT_EQ(o.azel->build_id, nullptr);
    } else {
      ASSERT_NE(o.azel->build_id, nullptr);
      EXPECT_EQ(o.azel->build_id->size, c.build_id_size);
    }
    int probes = 0;
    for (const sdt_note *n = elf_tdata(o.azel)->sdt_note_head; n != nullptr; n = n->next) ++probes;
    EXPECT_EQ(probes, c.probes);
  }
  // Newest probe first.
  std::string two = note("stapsdt", NT_STAPSDT, "first") + note("stapsdt", NT_STAPSDT, "second");
  elf_tdata(o.azel)->sdt_note_head = nullptr;
  two += '\0';
  ASSERT_TRUE(elf_parse_notes(o.azel, two.data(), two.size() - 1, 0));
  const sdt_note *const head = elf_tdata(o.azel)->sdt_note_head;
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(head->data), head->size), "second");
}

// The note sections and segments of host programs and libraries walk
// cleanly, and the build ID is the one the file holds.
TEST_F(ElfPhdr, NotesOfHostFiles) {
  std::vector<std::string> files = elf_more::host_elf_files("/usr/bin", 10);
  for (const std::string &f : elf_more::host_elf_files("/usr/lib/x86_64-linux-gnu", 10))
    files.push_back(f);
  std::size_t with_id = 0;
  for (const std::string &path : files) {
    SCOPED_TRACE(path);
    const truth t(zel_test::read_file(path));
    if (!t.ok() || !t.is64()) continue;
    opened f;
    elf_more::open_as(f, path);
    ASSERT_TRUE(f.ok);
    std::string want_id;
    for (const elf_more::t_phdr &p : t.phdrs)
      if (p.type == PT_NOTE)
        for (const elf_more::t_note &n : t.notes(p.offset, p.filesz))
          if (n.owner == "GNU" && n.type == NT_GNU_BUILD_ID) want_id = n.desc;
    for (const elf_more::t_phdr &p : t.phdrs) {
      if (p.type != PT_NOTE || p.filesz == 0) continue;
      std::string area = t.bytes().substr(p.offset, p.filesz) + '\0';
      f.azel->build_id = nullptr;
      EXPECT_TRUE(elf_parse_notes(f.azel, area.data(), p.filesz, static_cast<file_ptr>(p.offset)));
      if (f.azel->build_id != nullptr) {
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(f.azel->build_id->data),
                              f.azel->build_id->size),
                  want_id);
        ++with_id;
      }
    }
  }
  EXPECT_GT(with_id, 0u);
}

}  // namespace
