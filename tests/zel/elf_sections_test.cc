// The section services of an ELF link on clang objects: garbage collection
// (roots, start/stop symbols, debugging sections, the removal report),
// exception-frame parsing, CIE merging, FDE removal and offset mapping,
// COMDAT groups linked once, and the deleted-symbol test of cookies.  The
// expected frame layout comes from a small reader of `.eh_frame` here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <map>
#include <set>
#include <utility>

#include "elf-zel-sections.h"
#include "elf_more_util.h"
#include "elf_test_util.h"
#include "link_messages.h"

namespace {

using namespace elf_more;

std::vector<std::string> &messages = link_messages::recorded;
constexpr auto record_einfo = link_messages::record;
constexpr auto record_error = link_messages::record;
bool has_message(const std::string &part) { return link_messages::has(part); }

// An x86-64 link of clang objects far enough for the section services:
// symbols added, every input section given an output section of its name.
struct link_fixture {
  zel_test::ScratchDir dir;
  zel *out = nullptr;
  zel_link_info info{};
  zel_link_callbacks cb{};
  std::vector<zel *> inputs;
  std::vector<std::unique_ptr<zel_sym_chain>> roots;
  zel_error_handler_type old_handler = nullptr;

  link_fixture() {
    messages.clear();
    old_handler = zel_set_error_handler(record_error);
    cb.einfo = record_einfo;
    cb.minfo = record_einfo;
    cb.info = record_einfo;
    cb.multiple_definition = [](zel_link_info *, zel_link_hash_entry *, zel *, asection *,
                                zel_vma) {};
    cb.multiple_common = [](zel_link_info *, zel_link_hash_entry *, zel *, zel_link_hash_type,
                            zel_vma) {};
    cb.add_archive_element = [](zel_link_info *, zel *, const char *, zel **) { return true; };
    out = zel_openw(dir.file("out").c_str(), "elf64-x86-64");
    if (out == nullptr || !zel_set_format(out, zel_object)) return;
    info.output_zel = out;
    info.callbacks = &cb;
    info.keep_memory = true;
    info.type = type_pde;
    info.input_zels_tail = &info.input_zels;
    info.hash = out->xvec->_zel_link_hash_table_create(out);
  }
  ~link_fixture() {
    // The output's sections carry the inputs' names: it goes first, unwritten.
    if (out != nullptr) {
      if (info.hash != nullptr) info.hash->hash_table_free(out);
      elf_test::discard_failed_output(out);
    }
    for (zel *z : inputs) {
      // Local symbols that collection cached (the final link frees them).
      if (is_elf(z)) {
        std::free(elf_tdata(z)->symtab_hdr.contents);
        elf_tdata(z)->symtab_hdr.contents = nullptr;
        // Contents the relocation scan kept for its rewrites.
        for (asection *s = z->sections; s != nullptr; s = s->next)
          if (s->used_by_zel != nullptr) {
            std::free(elf_section_data(s)->this_hdr.contents);
            elf_section_data(s)->this_hdr.contents = nullptr;
          }
      }
      zel_close(z);
    }
    zel_section_already_linked_table_free();
    zel_set_error_handler(old_handler);
  }
  std::string compile(const std::string &name, const std::string &source,
                      const std::string &flags, bool cxx = false) {
    const std::string src = dir.file(name + (cxx ? ".cc" : ".c")), obj = dir.file(name + ".o");
    zel_test::write_file(src, source);
    const std::string cmd = std::string(cxx ? "clang++" : "clang") + " -c -O1 " + flags +
                            " -o '" + obj + "' '" + src + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
    return obj;
  }
  zel *add(const std::string &path) {
    zel *const z = zel_openr(path.c_str(), nullptr);
    if (z == nullptr) return nullptr;
    inputs.push_back(z);
    if (!zel_check_format(z, zel_object) || !zel_elf_link_add_symbols(z, &info)) return nullptr;
    *info.input_zels_tail = z;
    info.input_zels_tail = &z->link.next;
    return z;
  }
  // Gives every input section the output section of its name, chained in
  // input order.
  void place() {
    std::map<std::string, asection *> last;
    for (zel *z : inputs)
      for (asection *s = z->sections; s != nullptr; s = s->next) {
        if ((s->flags & GROUP) != 0) continue;
        asection *o = zel_get_section_by_name(out, s->name);
        if (o == nullptr) o = zel_make_section_with_flags(out, s->name, s->flags & ~(RELOC | GROUP));
        ASSERT_NE(o, nullptr);
        if (s->output_section == nullptr) s->output_section = o;
        auto it = last.find(s->name);
        if (it == last.end())
          o->map_head.s = s;
        else
          it->second->map_head.s = s;
        last[s->name] = s;
        s->map_head.s = nullptr;
      }
  }
  void keep(const char *name) {
    roots.push_back(std::make_unique<zel_sym_chain>(zel_sym_chain{info.gc_sym_list, name}));
    info.gc_sym_list = roots.back().get();
  }
  asection *section(zel *z, const char *name) { return zel_get_section_by_name(z, name); }
};

bool excluded(const asection *s) { return s != nullptr && (s->flags & EXCLUDE) != 0; }

TEST(ElfGc, KeepsWhatTheRootsReach) {
  link_fixture f;
  ASSERT_NE(elf_hash_table(&f.info), nullptr);
  const std::string a = f.compile("a",
      "__attribute__((noinline)) int used(int x) { return x * 3; }\n"
      "__attribute__((noinline)) int unused(int x) { return x - 1; }\n"
      "__attribute__((noinline)) static int helper(int x) { return x + 7; }\n"
      "__attribute__((section(\"mysec\"))) int in_mysec = 5;\n"
      "extern int __start_mysec[];\n"
      "int root(int x) { return used(x) + helper(x) + __start_mysec[0]; }\n"
      "int data_unused = 4;\n",
      "-ffunction-sections -fdata-sections -g");
  const std::string b = f.compile("b",
      "__attribute__((section(\"mysec\"))) int other_mysec = 6;\n"
      "int b_unused(void) { return 9; }\n",
      "-ffunction-sections -fdata-sections -g");
  const std::string c = f.compile("c", "int c_unused(void) { return 1; }\n",
                                  "-ffunction-sections -g");
  zel *const za = f.add(a);
  zel *const zb = f.add(b);
  zel *const zc = f.add(c);
  ASSERT_TRUE(za && zb && zc);
  f.place();
  f.keep("root");
  f.info.print_gc_sections = true;
  ASSERT_TRUE(zel_elf_gc_sections(f.out, &f.info));

  struct Case {
    zel *file;
    const char *section;
    bool kept;
  };
  const Case cases[] = {
      {za, ".text.root", true},       {za, ".text.used", true},
      {za, ".text.helper", true},     {za, ".text.unused", false},
      {za, ".data.data_unused", false}, {za, "mysec", true},
      // Every section of the name a start symbol names, in every input.
      {zb, "mysec", true},            {zb, ".text.b_unused", false},
      // Debugging sections stay in a file that keeps something.
      {za, ".debug_info", true},      {zb, ".debug_info", true},
      // A file that keeps nothing loses its debugging sections too.
      {zc, ".text.c_unused", false},  {zc, ".debug_info", false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.file->filename) + " " + k.section);
    asection *const s = f.section(k.file, k.section);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(!excluded(s), k.kept);
  }
  EXPECT_TRUE(has_message("Removing unused section '.text.unused' in file '"));
  EXPECT_FALSE(has_message("Removing unused section '.text.root'"));
  // Symbols only the removed sections defined are hidden from the output.
  elf_link_hash_entry *const gone =
      elf_link_hash_lookup(elf_hash_table(&f.info), "unused", false, false, false);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->def_regular, 0u);
  elf_link_hash_entry *const kept =
      elf_link_hash_lookup(elf_hash_table(&f.info), "used", false, false, false);
  EXPECT_EQ(kept->def_regular, 1u);
}

TEST(ElfGc, ALongChainOfReferencesNeedsNoDeepStack) {
  link_fixture f;
  // Each function calls the next: marking follows 4000 sections in a row.
  std::string src;
  constexpr int N = 3000;
  for (int i = N - 1; i >= 0; --i) {
    src += "__attribute__((noinline)) int f" + std::to_string(i) + "(int x) { return ";
    src += i + 1 < N ? "f" + std::to_string(i + 1) + "(x) + 1; }\n" : "sink = x; }\n";
  }
  src = "volatile int sink;\n" + src;
  src += "int orphan(void) { return 2; }\n";
  const std::string a = f.compile("chain", src, "-ffunction-sections -fno-asynchronous-unwind-tables");
  ASSERT_NE(f.add(a), nullptr);
  f.place();
  f.keep("f0");
  ASSERT_TRUE(zel_elf_gc_sections(f.out, &f.info));
  EXPECT_FALSE(excluded(f.section(f.inputs[0], ".text.f2999")));
  EXPECT_TRUE(excluded(f.section(f.inputs[0], ".text.orphan")));
}

// ---------------------------------------------------------------------------
// Exception frames.

struct FrameEntry {
  uint64_t offset, size;  // size with the length word
  bool cie;
};

// The entries of a raw little-endian `.eh_frame`.
std::vector<FrameEntry> frame_entries(const std::string &bytes) {
  std::vector<FrameEntry> out;
  uint64_t off = 0;
  auto u32 = [&](uint64_t o) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + o, 4);
    return v;
  };
  while (off + 4 <= bytes.size()) {
    const uint32_t len = u32(off);
    if (len == 0) {
      out.push_back({off, 4, false});
      break;
    }
    out.push_back({off, uint64_t{len} + 4, u32(off + 4) == 0});
    off += uint64_t{len} + 4;
  }
  return out;
}

std::string raw_section(const std::string &path, const char *name) {
  elf_test::Reader r;
  EXPECT_TRUE(r.parse(zel_test::read_file(path)));
  const elf_test::Section *s = r.section(name);
  return s != nullptr ? r.contents(*s) : std::string();
}

TEST(ElfEhFrame, CiesMergeAndFdesOfDiscardedCodeGo) {
  link_fixture f;
  const char *const src_a =
      "__attribute__((noinline)) int fa(int x) { return x * 5 + 1; }\n"
      "__attribute__((noinline)) int fa_unused(int x) { return x * 7 + 2; }\n";
  const char *const src_b = "__attribute__((noinline)) int fb(int x) { return x * 9 + 3; }\n";
  const std::string a = f.compile("fa", src_a, "-ffunction-sections");
  const std::string b = f.compile("fb", src_b, "-ffunction-sections");
  zel *const za = f.add(a);
  zel *const zb = f.add(b);
  ASSERT_TRUE(za && zb);
  f.place();
  const std::vector<FrameEntry> ea = frame_entries(raw_section(a, ".eh_frame"));
  const std::vector<FrameEntry> eb = frame_entries(raw_section(b, ".eh_frame"));
  ASSERT_EQ(ea.size(), 3u);  // CIE, FDE fa, FDE fa_unused
  ASSERT_EQ(eb.size(), 2u);
  ASSERT_TRUE(ea[0].cie && eb[0].cie);

  // fa_unused's code is dropped from the link.
  asection *const unused = f.section(za, ".text.fa_unused");
  ASSERT_NE(unused, nullptr);
  unused->output_section = zel_abs_section_ptr;

  f.info.eh_frame_hdr_type = 1;
  eh_frame_hdr_info *const hdr = elf_eh_frame_hdr_info(&f.info);
  ASSERT_NE(hdr, nullptr);
  ASSERT_GE(zel_elf_discard_info(f.out, &f.info), 0);

  asection *const eha = f.section(za, ".eh_frame");
  asection *const ehb = f.section(zb, ".eh_frame");
  EXPECT_EQ(eha->sec_info_type, SEC_INFO_TYPE_EH_FRAME);
  EXPECT_EQ(eha->rawsize, ea.back().offset + ea.back().size);
  // The first keeps its CIE and fa's FDE; the second only its FDE, which
  // now points at the first file's CIE.
  // Each entry is padded to the pointer size.
  const auto pad = [](uint64_t n) { return (n + 7) & ~uint64_t{7}; };
  EXPECT_EQ(eha->size, pad(ea[0].size) + pad(ea[1].size));
  EXPECT_EQ(ehb->size, pad(eb[1].size));
  EXPECT_EQ(hdr->u.dwarf.fde_count, 2u);

  struct Case {
    asection *sec;
    zel_vma offset;
    zel_vma expect;
  };
  const Case cases[] = {
      {eha, ea[1].offset + 8, pad(ea[0].size) + 8},  // fa's initial location
      {eha, ea[2].offset + 8, ~zel_vma{0}},           // fa_unused's FDE is gone
      {ehb, eb[0].offset + 9, ~zel_vma{0}},           // the merged CIE
      {ehb, eb[1].offset + 8, 8},                     // fb's FDE moves to the start
      {ehb, eb[1].offset + eb[1].size, pad(eb[1].size)},  // the end moves with the size
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(_zel_elf_eh_frame_section_offset(f.out, &f.info, c.sec, c.offset), c.expect);
  }
  EXPECT_TRUE(_zel_elf_eh_frame_present(&f.info));
}

// Compiles a small function, lets `edit` change the bytes of a copy of its
// object (given the offset of its `.eh_frame` and the section's entries),
// links the copy and runs the frame parse.  Null when a step fails.
template <typename Edit>
zel *discard_info_of_edited(link_fixture &f, Edit edit,
                            const char *source = "int h(int x) { return x + 2; }\n") {
  const std::string a = f.compile("frames", source, "");
  std::string bytes = zel_test::read_file(a);
  elf_test::Reader r;
  if (!r.parse(bytes)) return nullptr;
  const elf_test::Section *eh = r.section(".eh_frame");
  if (eh == nullptr || !edit(&bytes, eh->offset, frame_entries(r.contents(*eh)))) return nullptr;
  const std::string edited = f.dir.file("edited.o");
  zel_test::write_file(edited, bytes);
  zel *const z = f.add(edited);
  if (z == nullptr) return nullptr;
  f.place();
  f.info.eh_frame_hdr_type = 1;
  return zel_elf_discard_info(f.out, &f.info) >= 0 ? z : nullptr;
}

TEST(ElfEhFrame, BadFramesAreRefusedWithTheMessage) {
  link_fixture f;
  // Break the CIE's version byte.
  zel *const z = discard_info_of_edited(
      f, [](std::string *bytes, uint64_t at, const std::vector<FrameEntry> &) {
        (*bytes)[at + 8] = 9;
        return true;
      });
  ASSERT_NE(z, nullptr);
  EXPECT_TRUE(has_message("error in "));
  EXPECT_TRUE(has_message("no .eh_frame_hdr table will be created."));
  EXPECT_EQ(f.section(z, ".eh_frame")->sec_info_type, SEC_INFO_TYPE_NONE);
  EXPECT_FALSE(elf_eh_frame_hdr_info(&f.info)->u.dwarf.table);
}

// An entry's length must leave it inside the section; the escape to 64-bit
// lengths is refused, and so is a terminator with bytes after it.
TEST(ElfEhFrame, EntriesOfABadLengthAreRefused) {
  struct Case {
    const char *name;
    bool edited;
    uint32_t length;  // the FDE's, when edited
    bool refused;
  };
  const Case cases[] = {
      {"its own length", false, 0, false},
      {"the escape to 64-bit lengths", true, 0xffffffff, true},
      {"a length shorter than a CIE pointer", true, 2, true},
      {"a length past the section", true, 0x10000, true},
      {"a terminator before the end", true, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    link_fixture f;
    zel *const z = discard_info_of_edited(
        f, [&c](std::string *bytes, uint64_t at, const std::vector<FrameEntry> &e) {
          if (e.size() < 2 || e[1].cie) return false;
          if (c.edited) std::memcpy(bytes->data() + at + e[1].offset, &c.length, 4);
          return true;
        });
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(has_message("no .eh_frame_hdr table will be created."), c.refused);
    EXPECT_EQ(f.section(z, ".eh_frame")->sec_info_type,
              c.refused ? SEC_INFO_TYPE_NONE : SEC_INFO_TYPE_EH_FRAME);
  }
}

// An FDE's CIE pointer must name a CIE before it in the section: the
// second of two FDEs of one CIE is edited to name the CIE, the FDE before
// it, itself, a place inside the CIE or a place before the section.
TEST(ElfEhFrame, FdesNamingNoCieAreRefused) {
  enum class Target { cie, fde_before, itself, inside_cie, before_section };
  struct Case {
    const char *name;
    Target target;
    bool refused;
  };
  const Case cases[] = {
      {"the CIE", Target::cie, false},
      {"the FDE before", Target::fde_before, true},
      {"itself", Target::itself, true},
      {"a place inside the CIE", Target::inside_cie, true},
      {"a place before the section", Target::before_section, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    link_fixture f;
    zel *const z = discard_info_of_edited(
        f,
        [&c](std::string *bytes, uint64_t at, const std::vector<FrameEntry> &e) {
          if (e.size() < 3 || !e[0].cie || e[1].cie || e[2].cie) return false;
          // The pointer at the FDE's offset 4 counts back from itself.
          const uint64_t field = e[2].offset + 4;
          uint64_t back = 0;
          switch (c.target) {
            case Target::cie: back = field - e[0].offset; break;
            case Target::fde_before: back = field - e[1].offset; break;
            case Target::itself: back = field - e[2].offset; break;
            case Target::inside_cie: back = field - (e[0].offset + 4); break;
            case Target::before_section: back = field + 4; break;
          }
          const auto pointer = static_cast<uint32_t>(back);
          std::memcpy(bytes->data() + at + field, &pointer, 4);
          return true;
        },
        "int g(int x) { return x * 3; }\nint h(int x) { return g(x) + 2; }\n");
    ASSERT_NE(z, nullptr);
    asection *const sec = f.section(z, ".eh_frame");
    EXPECT_EQ(has_message("no .eh_frame_hdr table will be created."), c.refused);
    EXPECT_EQ(sec->sec_info_type, c.refused ? SEC_INFO_TYPE_NONE : SEC_INFO_TYPE_EH_FRAME);
  }
}

// Writes an FDE's call-frame instructions over those of a compiled function
// in a copy of its object, `byte(count, i)` at each place i of the `count`
// bytes after the entry's empty augmentation, links the copy and checks the
// parse: the entry keeps `kept(count)` of them, or, when that is negative,
// the section is refused.
template <typename Byte, typename Kept>
void check_fde_instructions(Byte byte, Kept kept) {
  // Length, CIE pointer, location and range of four bytes each and an
  // empty augmentation: the instructions follow.
  constexpr uint64_t insns_at = 17;
  link_fixture f;
  uint64_t count = 0;
  zel *const z = discard_info_of_edited(
      f, [&](std::string *bytes, uint64_t at, const std::vector<FrameEntry> &e) {
        if (e.size() < 2 || e[1].cie || e[1].size < insns_at + 7 ||
            (*bytes)[at + e[1].offset + 16] != 0)
          return false;
        count = e[1].size - insns_at;
        for (uint64_t i = 0; i < count; ++i)
          (*bytes)[at + e[1].offset + insns_at + i] = static_cast<char>(byte(count, i));
        return true;
      });
  ASSERT_NE(z, nullptr);
  asection *const sec = f.section(z, ".eh_frame");
  const int64_t expected = kept(static_cast<int64_t>(count));
  if (expected < 0) {
    EXPECT_TRUE(has_message("no .eh_frame_hdr table will be created."));
    EXPECT_EQ(sec->sec_info_type, SEC_INFO_TYPE_NONE);
    return;
  }
  ASSERT_EQ(sec->sec_info_type, SEC_INFO_TYPE_EH_FRAME);
  const auto *const info = static_cast<const eh_frame_sec_info *>(elf_section_data(sec)->sec_info);
  ASSERT_GE(info->count, 2u);
  EXPECT_EQ(info->entry[1].size, insns_at + static_cast<uint64_t>(expected));
}

// An FDE's call-frame instructions: the parse keeps the entry up to its
// last operation that is not a nop, or refuses the section when an
// operation is unknown or runs past the entry.
TEST(ElfEhFrame, FrameInstructionsAreSteppedOverOrRefused) {
  struct Case {
    const char *name;
    std::vector<unsigned char> insns;  // nops fill the rest of the entry
    int used;                          // bytes kept; -1: refused
  };
  const Case cases[] = {
      {"a step, the frame's offset and a saved register", {0x41, 0x0e, 0x10, 0x86, 0x02}, 5},
      {"an offset of two bytes and the frame's register", {0x41, 0x0e, 0x90, 0x01, 0x0d, 0x06}, 6},
      {"a restore and a remembered state", {0xc6, 0x0a, 0x0b}, 3},
      {"an operation the fast steps leave to the full skip", {0x41, 0x2e, 0x00}, 3},
      {"a nop between operations", {0x41, 0x00, 0x0e, 0x08}, 4},
      {"a run of nops between operations", {0x41, 0x00, 0x00, 0x00, 0x0e, 0x08}, 6},
      {"a run of nops before an unknown operation", {0x41, 0x00, 0x00, 0x3f}, -1},
      {"only nops", {}, 0},
      {"a saved register whose offset is missing", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x86}, -1},
      {"the frame's offset running past the entry", {0x00, 0x00, 0x00, 0x00, 0x00, 0x0e, 0x90},
       -1},
      {"an unknown operation", {0x41, 0x3f}, -1},
      {"steps forward by one and two bytes", {0x02, 0x10, 0x03, 0x01, 0x00, 0x41}, 6},
      {"a step forward by four bytes", {0x04, 0x00, 0x01, 0x00, 0x00, 0x41}, 6},
      {"a step of one byte ending the entry", {0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x05}, 7},
      {"a step of two bytes running past the entry", {0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01},
       -1},
      {"a step of four bytes running past the entry", {0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03},
       -1},
      {"a saved register ending the entry", {0x00, 0x00, 0x00, 0x00, 0x00, 0x86, 0x02}, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    check_fde_instructions(
        [&c](uint64_t, uint64_t i) { return i < c.insns.size() ? c.insns[i] : 0; },
        [&c](int64_t) { return int64_t{c.used}; });
  }
}

// The same, the instructions filling the whole entry: steps forward of one
// byte up to a last operation that ends the entry exactly, ends it with
// nops, or runs past it.  The entry keeps all but its trailing nops.
TEST(ElfEhFrame, FrameInstructionsFillingTheEntryAreSteppedOverOrRefused) {
  struct Case {
    const char *name;
    std::vector<unsigned char> tail;  // the entry's last bytes, after the steps
    int trimmed;                      // trailing bytes not kept; -1: refused
  };
  const Case cases[] = {
      {"only steps", {}, 0},
      {"a saved register ending the entry", {0x86, 0x02}, 0},
      {"the frame's offset of two bytes ending the entry", {0x0e, 0x90, 0x01}, 0},
      {"a step forward by two bytes ending the entry", {0x03, 0x01, 0x00}, 0},
      {"two nops ending the entry", {0x00, 0x00}, 2},
      {"the frame's offset of zero, then a nop", {0x0e, 0x00, 0x00}, 1},
      {"a nop between steps", {0x00, 0x41}, 0},
      {"a saved register whose offset is missing", {0x86}, -1},
      {"the frame's offset running past the entry", {0x0e, 0x90}, -1},
      {"a step forward by four bytes running past the entry", {0x04, 0x01, 0x02}, -1},
      {"an unknown operation ending the entry", {0x3f}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    check_fde_instructions(
        [&c](uint64_t count, uint64_t i) -> unsigned char {
          const uint64_t from_end = count - i;
          return from_end <= c.tail.size() ? c.tail[c.tail.size() - from_end] : 0x41;
        },
        [&c](int64_t count) { return c.trimmed < 0 ? int64_t{-1} : count - c.trimmed; });
  }
}

// An FDE whose address range (its four bytes after the location, which
// carries the relocation) is zero covers no code: the parse drops it with a
// note, and keeps one whose range has any byte set.
TEST(ElfEhFrame, FdesOfAZeroRangeAreDropped) {
  struct Case {
    const char *name;
    std::array<unsigned char, 4> range;
    bool kept;
  };
  const Case cases[] = {
      {"a zero range", {0, 0, 0, 0}, false},
      {"a range of one", {1, 0, 0, 0}, true},
      {"a range set only in its last byte", {0, 0, 0, 1}, true},
      {"a range set only in a middle byte", {0, 0, 0x10, 0}, true},
  };
  constexpr uint64_t range_at = 12;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    link_fixture f;
    zel *const z = discard_info_of_edited(
        f, [&c](std::string *bytes, uint64_t at, const std::vector<FrameEntry> &e) {
          if (e.size() < 2 || e[1].cie || e[1].size < range_at + 4) return false;
          for (uint64_t i = 0; i < 4; ++i)
            (*bytes)[at + e[1].offset + range_at + i] = static_cast<char>(c.range[i]);
          return true;
        });
    ASSERT_NE(z, nullptr);
    asection *const sec = f.section(z, ".eh_frame");
    ASSERT_EQ(sec->sec_info_type, SEC_INFO_TYPE_EH_FRAME);
    const auto *const info = static_cast<const eh_frame_sec_info *>(elf_section_data(sec)->sec_info);
    ASSERT_GE(info->count, 2u);
    EXPECT_EQ(has_message("discarding zero address range FDE in "), !c.kept);
    EXPECT_EQ(info->entry[1].u.fde.cie_inf != nullptr, c.kept);
    EXPECT_EQ(info->entry[1].removed == 0, c.kept);
  }
}

// ---------------------------------------------------------------------------
// COMDAT groups and link-once sections.

TEST(ElfAlreadyLinked, TheSecondCopyOfAGroupIsDiscarded) {
  link_fixture f;
  const char *const header = "inline int twice(int x) { return 2 * x; }\n";
  const std::string a = f.compile("ca", std::string(header) + "int ua(int x) { return twice(x); }\n",
                                  "-O0", true);
  const std::string b = f.compile("cb", std::string(header) + "int ub(int x) { return twice(x + 1); }\n",
                                  "-O0", true);
  zel *const za = f.add(a);
  zel *const zb = f.add(b);
  ASSERT_TRUE(za && zb);
  std::vector<asection *> groups_a, groups_b;
  for (zel *z : {za, zb})
    for (asection *s = z->sections; s != nullptr; s = s->next) {
      const bool discarded = _zel_elf_section_already_linked(z, s, &f.info);
      if ((s->flags & GROUP) != 0) (z == za ? groups_a : groups_b).push_back(s);
      if (z == za) EXPECT_FALSE(discarded) << s->name;
    }
  ASSERT_EQ(groups_a.size(), 1u);
  ASSERT_EQ(groups_b.size(), 1u);
  asection *const kept = groups_a[0];
  asection *const dup = groups_b[0];
  EXPECT_EQ(dup->output_section, zel_abs_section_ptr);
  EXPECT_EQ(dup->kept_section, kept);
  // Every member of the second group follows it out.
  asection *const first = elf_next_in_group(dup);
  ASSERT_NE(first, nullptr);
  asection *m = first;
  int members = 0;
  do {
    EXPECT_EQ(m->output_section, zel_abs_section_ptr) << m->name;
    EXPECT_EQ(m->kept_section, kept) << m->name;
    ++members;
    m = elf_next_in_group(m);
  } while (m != nullptr && m != first);
  EXPECT_GE(members, 1);
  EXPECT_EQ(kept->output_section, nullptr);
}

TEST(ElfAlreadyLinked, LinkOnceNamesShareKeysByTheirLastPart) {
  link_fixture f;
  const std::string a = f.compile("la",
      "__attribute__((section(\".gnu.linkonce.t.f\"))) int f1(void) { return 1; }\n"
      "__attribute__((section(\".gnu.linkonce.r.f\"))) const int r1 = 1;\n", "");
  const std::string b = f.compile("lb",
      "__attribute__((section(\".gnu.linkonce.t.f\"))) int f2(void) { return 1; }\n"
      "__attribute__((section(\".gnu.linkonce.d.f\"))) int d2 = 2;\n"
      "__attribute__((section(\".gnu.linkonce.r.f\"))) const int r2 = 1;\n", "");
  zel *const za = f.add(a);
  zel *const zb = f.add(b);
  ASSERT_TRUE(za && zb);
  struct Case {
    zel *file;
    const char *name;
    bool discarded;
  };
  const Case cases[] = {
      {za, ".gnu.linkonce.t.f", false},
      {za, ".gnu.linkonce.r.f", false},  // after the text of its own file
      {zb, ".gnu.linkonce.t.f", true},
      {zb, ".gnu.linkonce.d.f", false},  // same key, other name
      {zb, ".gnu.linkonce.r.f", true},   // read-only data of another file's text
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file->filename) + " " + c.name);
    asection *const s = f.section(c.file, c.name);
    ASSERT_NE(s, nullptr);
    s->flags |= LINK_ONCE;
    EXPECT_EQ(_zel_elf_section_already_linked(c.file, s, &f.info), c.discarded);
  }
  EXPECT_EQ(f.section(zb, ".gnu.linkonce.t.f")->kept_section, f.section(za, ".gnu.linkonce.t.f"));
  EXPECT_EQ(f.section(zb, ".gnu.linkonce.r.f")->kept_section, f.section(za, ".gnu.linkonce.r.f"));
}

TEST(ElfCookie, DeletedSymbolsAreFoundInAscendingOrder) {
  link_fixture f;
  const std::string a = f.compile("ck",
      "__attribute__((noinline)) int k1(int x) { return x + 11; }\n"
      "__attribute__((noinline)) int k2(int x) { return x + 12; }\n",
      "-ffunction-sections");
  zel *const z = f.add(a);
  ASSERT_NE(z, nullptr);
  f.place();
  f.section(z, ".text.k2")->output_section = zel_abs_section_ptr;
  asection *const eh = f.section(z, ".eh_frame");
  const std::vector<FrameEntry> e = frame_entries(raw_section(a, ".eh_frame"));
  ASSERT_EQ(e.size(), 3u);
  elf_reloc_cookie cookie;
  ASSERT_TRUE(init_reloc_cookie_for_section(&cookie, &f.info, eh));
  EXPECT_FALSE(zel_elf_reloc_symbol_deleted_p(e[1].offset + 8, &cookie));
  EXPECT_TRUE(zel_elf_reloc_symbol_deleted_p(e[2].offset + 8, &cookie));
  // Going back finds nothing: the cursor moved on.
  EXPECT_FALSE(zel_elf_reloc_symbol_deleted_p(e[1].offset + 8, &cookie));
  // An offset without a relocation is not deleted.
  cookie.rel = cookie.rels;
  EXPECT_FALSE(zel_elf_reloc_symbol_deleted_p(e[1].offset + 1, &cookie));
  fini_reloc_cookie_for_section(&cookie, eh);

  const struct {
    const char *name;
    flagword flags;
    unsigned int expect;
  } actions[] = {
      {".debug_info", DEBUGGING, PRETEND},
      {".eh_frame", 0, 0},
      {".gcc_except_table", 0, 0},
      {".text", CODE, COMPLAIN | PRETEND},
  };
  for (const auto &c : actions) {
    asection s{};
    s.name = c.name;
    s.flags = c.flags;
    EXPECT_EQ(_zel_elf_default_action_discarded(&s), c.expect) << c.name;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The lookup table's bytes, written into a real output and read back.

namespace {

struct HdrCase {
  const char *name;
  std::vector<eh_frame_array_ent> fdes;
  bool ok;
  const char *message;
};

std::string written_hdr(const HdrCase &c, bool with_table, std::vector<std::string> *msgs) {
  link_fixture f;
  constexpr zel_vma HDR = 0x1000, EH = 0x2000;
  const flagword flags = ALLOC | LOAD | CONTENTS | READONLY;
  asection *const eh = zel_make_section_with_flags(f.out, ".eh_frame", flags);
  asection *const ohdr = zel_make_section_with_flags(f.out, ".eh_frame_hdr", flags);
  EXPECT_TRUE(eh != nullptr && ohdr != nullptr);
  eh->vma = eh->lma = EH;
  eh->size = 0x100;
  ohdr->vma = ohdr->lma = HDR;
  const zel_size_type size = with_table ? 12 + 8 * c.fdes.size() : 8;
  ohdr->size = size;
  asection hdr_sec{};
  hdr_sec.name = ".eh_frame_hdr";
  hdr_sec.output_section = ohdr;
  hdr_sec.size = size;
  f.info.eh_frame_hdr_type = 1;
  eh_frame_hdr_info *const hdr = elf_eh_frame_hdr_info(&f.info);
  hdr->hdr_sec = &hdr_sec;
  hdr->u.dwarf.table = with_table;
  hdr->u.dwarf.fde_count = static_cast<unsigned int>(c.fdes.size());
  if (with_table) {
    hdr->u.dwarf.array = static_cast<eh_frame_array_ent *>(
        std::malloc(c.fdes.size() * sizeof(eh_frame_array_ent)));
    std::copy(c.fdes.begin(), c.fdes.end(), hdr->u.dwarf.array);
    hdr->array_count = hdr->u.dwarf.fde_count;
  }
  EXPECT_EQ(_zel_elf_write_section_eh_frame_hdr(f.out, &f.info), c.ok);
  EXPECT_EQ(hdr->u.dwarf.array, nullptr);  // freed once written
  *msgs = messages;
  f.info.hash->hash_table_free(f.out);
  f.info.hash = nullptr;
  EXPECT_TRUE(zel_close(f.out));
  f.out = nullptr;
  elf_test::Reader r;
  EXPECT_TRUE(r.parse(zel_test::read_file(f.dir.file("out"))));
  const elf_test::Section *s = r.section(".eh_frame_hdr");
  return s != nullptr ? r.contents(*s) : std::string();
}

std::vector<int32_t> words(const std::string &bytes) {
  std::vector<int32_t> out;
  for (std::size_t o = 4; o + 4 <= bytes.size(); o += 4) {
    int32_t v;
    std::memcpy(&v, bytes.data() + o, 4);
    out.push_back(v);
  }
  return out;
}

}  // namespace

TEST(ElfEhFrameHdr, TableBytes) {
  const HdrCase sorted{"sorted by start, then by range",
                       {{0x3000, 0x10, 0x2040}, {0x1000, 0x20, 0x2000}, {0x2000, 0x8, 0x2020},
                        {0x2000, 0x0, 0x2060}},
                       true, nullptr};
  std::vector<std::string> msgs;
  const std::string bytes = written_hdr(sorted, true, &msgs);
  ASSERT_EQ(bytes.size(), 12 + 8 * 4u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\x1b\x03\x3b", 4));
  // The frame pointer from offset 4, the count, then (start, FDE) pairs
  // relative to the table's section.
  const std::vector<int32_t> expect = {0x2000 - 0x1004, 4,     0x0000, 0x1000, 0x1000, 0x1060,
                                       0x1000,          0x1020, 0x2000, 0x1040};
  EXPECT_EQ(words(bytes), expect);
  EXPECT_TRUE(msgs.empty());

  const HdrCase overlap{"overlapping FDEs", {{0x1000, 0x20, 0x2000}, {0x1010, 0x8, 0x2020}}, false,
                        ".eh_frame_hdr refers to overlapping FDEs."};
  const std::string obytes = written_hdr(overlap, true, &msgs);
  // Reported and failed, yet written.
  EXPECT_EQ(obytes.size(), 12 + 8 * 2u);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_NE(msgs[0].find(overlap.message), std::string::npos) << msgs[0];

  const HdrCase far{"code 4 GiB away", {{0x100001000, 0x10, 0x2000}}, false,
                    ".eh_frame_hdr entry overflow."};
  written_hdr(far, true, &msgs);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_NE(msgs[0].find(far.message), std::string::npos) << msgs[0];

  const HdrCase none{"no table", {}, true, nullptr};
  const std::string nbytes = written_hdr(none, false, &msgs);
  ASSERT_EQ(nbytes.size(), 8u);
  EXPECT_EQ(nbytes.substr(0, 4), std::string("\x01\x1b\xff\xff", 4));
  EXPECT_EQ(words(nbytes), std::vector<int32_t>{0x2000 - 0x1004});
}

TEST(ElfEhFrameHdr, RecordsOutOfOrder) {
  constexpr zel_vma HDR = 0x1000;
  struct Case {
    const char *name;
    std::vector<eh_frame_array_ent> fdes;
    // (start, FDE) of each table entry, in table order.
    std::vector<std::pair<zel_vma, zel_vma>> table;
  };
  // Records of cold code placed last, between runs of the others (as a
  // static link with the C library has them); and a descending list, more
  // runs than are merged.
  std::vector<eh_frame_array_ent> interleaved, descending;
  std::vector<std::pair<zel_vma, zel_vma>> interleaved_table, descending_table;
  for (zel_vma k = 0; k < 40; ++k) {
    interleaved.push_back({0x90000 + 0x10 * k, 0x10, 0x2000 + 0x20 * k});
    for (zel_vma j = 0; j < 3; ++j)
      interleaved.push_back({0x3000 + 0x30 * k + 0x10 * j, 0x10, 0x8000 + 0x60 * k + 0x20 * j});
  }
  for (const eh_frame_array_ent &e : interleaved) interleaved_table.push_back({e.initial_loc, e.fde});
  std::sort(interleaved_table.begin(), interleaved_table.end());
  for (zel_vma k = 3000; k-- > 0;) descending.push_back({0x3000 + 0x10 * k, 0x10, 0x2000 + 0x20 * k});
  for (zel_vma k = 0; k < 3000; ++k) descending_table.push_back({0x3000 + 0x10 * k, 0x2000 + 0x20 * k});
  const Case cases[] = {
      {"forty records of cold code among the others' runs", interleaved, interleaved_table},
      {"a descending list", descending, descending_table},
      {"the last record belongs first",
       {{0x4000, 0x10, 0x2000}, {0x5000, 0x10, 0x2020}, {0x6000, 0x10, 0x2040},
        {0x3000, 0x10, 0x2060}},
       {{0x3000, 0x2060}, {0x4000, 0x2000}, {0x5000, 0x2020}, {0x6000, 0x2040}}},
      {"a few out of place among ordered ones",
       {{0x3000, 0x10, 0x2000}, {0x7000, 0x10, 0x2020}, {0x4000, 0x10, 0x2040},
        {0x5000, 0x10, 0x2060}, {0x8000, 0x10, 0x2080}, {0x6000, 0x10, 0x20a0}},
       {{0x3000, 0x2000}, {0x4000, 0x2040}, {0x5000, 0x2060}, {0x6000, 0x20a0},
        {0x7000, 0x2020}, {0x8000, 0x2080}}},
      {"the first record belongs last",
       {{0x7000, 0x10, 0x2000}, {0x3000, 0x10, 0x2020}, {0x4000, 0x10, 0x2040},
        {0x5000, 0x10, 0x2060}},
       {{0x3000, 0x2020}, {0x4000, 0x2040}, {0x5000, 0x2060}, {0x7000, 0x2000}}},
      {"equal records apart",
       {{0x5000, 0x10, 0x2000}, {0x4000, 0x0, 0x2020}, {0x3000, 0x10, 0x2040},
        {0x4000, 0x0, 0x2020}},
       {{0x3000, 0x2040}, {0x4000, 0x2020}, {0x4000, 0x2020}, {0x5000, 0x2000}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> msgs;
    const std::string bytes = written_hdr({c.name, c.fdes, true, nullptr}, true, &msgs);
    std::vector<int32_t> expect = {0x2000 - 0x1004, static_cast<int32_t>(c.table.size())};
    for (const auto &[start, fde] : c.table) {
      expect.push_back(static_cast<int32_t>(start - HDR));
      expect.push_back(static_cast<int32_t>(fde - HDR));
    }
    EXPECT_EQ(words(bytes), expect);
    EXPECT_TRUE(msgs.empty());
  }

  // Equal starts and ranges of different FDEs, apart: every record is in
  // the table, by start.
  const std::vector<eh_frame_array_ent> equal_keys = {
      {0x5000, 0x0, 0x2000}, {0x4000, 0x0, 0x2020}, {0x3000, 0x10, 0x2040},
      {0x4000, 0x0, 0x2060}};
  std::vector<std::string> msgs;
  const std::vector<int32_t> got =
      words(written_hdr({"equal keys", equal_keys, true, nullptr}, true, &msgs));
  ASSERT_EQ(got.size(), 2 + 2 * equal_keys.size());
  std::multiset<std::pair<int32_t, int32_t>> table, expect;
  for (std::size_t i = 2; i + 1 < got.size(); i += 2) {
    if (i > 2) EXPECT_LE(got[i - 2], got[i]);
    table.insert({got[i], got[i + 1]});
  }
  for (const eh_frame_array_ent &e : equal_keys)
    expect.insert({static_cast<int32_t>(e.initial_loc - HDR), static_cast<int32_t>(e.fde - HDR)});
  EXPECT_EQ(table, expect);
}
