// ELF file-level private data: the dumper's private-header print of objects,
// host libraries and hand-made files (program headers, dynamic tags,
// versions, bad string offsets), and the copy of header data and special
// section links to an output file.
#include <gtest/gtest.h>

#include <cstdio>

#include "elf_more_util.h"
#include "elf_test_reader.h"

namespace {

using elf_more::opened;
using elf_more::truth;
using elf_test::image_builder;

class ElfPrivate : public testing::Test {
 protected:
  elf_more::test_vectors vectors;
  zel_test::ScratchDir scratch;

  std::string write(const std::string &name, const std::string &bytes) {
    const std::string path = scratch.file(name);
    zel_test::write_file(path, bytes);
    return path;
  }
};

// The private print of a file, and its result.
std::pair<bool, std::string> print_private(zel *azel) {
  char *text = nullptr;
  std::size_t len = 0;
  FILE *const f = open_memstream(&text, &len);
  testing::internal::CaptureStderr();
  const bool ok = _zel_elf_print_private_zel_data(azel, f);
  testing::internal::GetCapturedStderr();
  std::fclose(f);
  std::string out(text, len);
  std::free(text);
  return {ok, out};
}

std::string hex16(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// The program-header block as the file's headers say it should read.
std::string expected_program_headers(const truth &t) {
  if (t.phdrs.empty()) return "";
  const std::map<uint32_t, const char *> names = {
      {0, "NULL"}, {1, "LOAD"}, {2, "DYNAMIC"}, {3, "INTERP"}, {4, "NOTE"}, {5, "SHLIB"},
      {6, "PHDR"}, {7, "TLS"}, {0x6474e550, "EH_FRAME"}, {0x6474e551, "STACK"},
      {0x6474e552, "RELRO"}};
  std::string out = "\nProgram Header:\n";
  for (const elf_more::t_phdr &p : t.phdrs) {
    char type[32];
    const auto it = names.find(p.type);
    if (it != names.end())
      std::snprintf(type, sizeof type, "%8s", it->second);
    else
      std::snprintf(type, sizeof type, "%8s", ("0x" + [&] {
                      char b[16];
                      std::snprintf(b, sizeof b, "%x", p.type);
                      return std::string(b);
                    }()).c_str());
    unsigned log = 0;
    while (log < 63 && (uint64_t{1} << (log + 1)) <= p.align) ++log;
    out += std::string(type) + " off    0x" + hex16(p.offset) + " vaddr 0x" + hex16(p.vaddr) +
           " paddr 0x" + hex16(p.paddr) + " align 2**" + std::to_string(p.align ? log : 0) + "\n";
    out += "         filesz 0x" + hex16(p.filesz) + " memsz 0x" + hex16(p.memsz) + " flags ";
    out += (p.flags & 4) ? 'r' : '-';
    out += (p.flags & 2) ? 'w' : '-';
    out += (p.flags & 1) ? 'x' : '-';
    if ((p.flags & ~7u) != 0) {
      char b[16];
      std::snprintf(b, sizeof b, " %x", p.flags & ~7u);
      out += b;
    }
    out += "\n";
  }
  return out;
}

TEST_F(ElfPrivate, RelocatableObjectPrintsNothing) {
  const std::string source = write("o.c", "int x;\n");
  const std::string object = scratch.file("o.o");
  ASSERT_TRUE(elf_more::compile(source, object, "-m64"));
  opened o;
  elf_more::open_as(o, object);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(print_private(o.azel), std::make_pair(true, std::string()));
}

// Host libraries: the whole program-header block, every DT_NEEDED and every
// file that versions are required from.
TEST_F(ElfPrivate, HostLibraries) {
  std::size_t checked = 0;
  for (const std::string &path : elf_more::host_elf_files("/usr/lib/x86_64-linux-gnu", 8)) {
    SCOPED_TRACE(path);
    const truth t(zel_test::read_file(path));
    const int dynamic = t.find(".dynamic");
    if (!t.ok() || !t.is64() || dynamic < 0) continue;
    opened o;
    elf_more::open_as(o, path);
    ASSERT_TRUE(o.ok);
    const auto [ok, out] = print_private(o.azel);
    ASSERT_TRUE(ok) << out;
    const std::string phdrs = expected_program_headers(t);
    EXPECT_EQ(out.substr(0, phdrs.size()), phdrs);
    EXPECT_NE(out.find("\nDynamic Section:\n"), std::string::npos);

    const elf_more::t_section &d = t.sections[dynamic];
    for (uint64_t p = d.offset; p + 16 <= d.offset + d.size; p += 16) {
      const uint64_t tag = t.u64(p);
      if (tag == DT_NULL) break;
      if (tag == DT_NEEDED) {
        char line[256];
        std::snprintf(line, sizeof line, "  %-20s %s\n", "NEEDED",
                      t.str(d.link, t.u64(p + 8)).c_str());
        EXPECT_NE(out.find(line), std::string::npos) << line;
      }
    }
    const int verneed = t.find(SHT_GNU_verneed);
    if (verneed >= 0) {
      uint64_t p = t.sections[verneed].offset;
      for (uint32_t i = 0; i < t.sections[verneed].info; ++i) {
        const std::string line =
            "  required from " + t.str(t.sections[verneed].link, t.u32(p + 4)) + ":\n";
        EXPECT_NE(out.find(line), std::string::npos) << line;
        if (t.u32(p + 12) == 0) break;
        p += t.u32(p + 12);
      }
    }
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

std::string le(uint64_t v, unsigned n) {
  std::string out(n, '\0');
  for (unsigned i = 0; i < n; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

std::string phdr64(uint32_t type, uint32_t flags, uint64_t align) {
  return le(type, 4) + le(flags, 4) + le(0, 8) + le(0, 8) + le(0, 8) + le(0, 8) + le(0, 8) +
         le(align, 8);
}

// A shared object with the given program headers and dynamic entries.
std::string dynamic_file(const std::vector<std::string> &phdrs,
                         const std::vector<std::pair<uint64_t, uint64_t>> &dyn) {
  image_builder b(true, false);
  b.hdr.type = ET_DYN;
  b.phdrs = phdrs;
  image_builder::section dynstr;
  dynstr.name = ".dynstr";
  dynstr.type = SHT_STRTAB;
  dynstr.flags = SHF_ALLOC;
  dynstr.contents = std::string("\0libc.so.6\0", 11);
  const unsigned dynstr_index = b.add(dynstr);
  image_builder::section dynamic;
  dynamic.name = ".dynamic";
  dynamic.type = SHT_DYNAMIC;
  dynamic.flags = SHF_ALLOC | SHF_WRITE;
  dynamic.link = dynstr_index;
  dynamic.entsize = 16;
  for (const auto &[tag, val] : dyn) dynamic.contents += le(tag, 8) + le(val, 8);
  b.add(dynamic);
  return b.build();
}

TEST_F(ElfPrivate, HandMadeHeadersAndTags) {
  struct Case {
    const char *name;
    std::string bytes;
    bool ok;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"stack segment", dynamic_file({phdr64(PT_GNU_STACK, 6, 16)}, {{DT_NULL, 0}}), true,
       {"   STACK off    0x0000000000000000", " align 2**4\n", " flags rw-\n"}},
      {"processor-specific segment with more flags", dynamic_file({phdr64(PT_LOPROC, 0x105, 8)}, {{DT_NULL, 0}}),
       true, {"0x70000000 off    0x", " flags r-x 100\n"}},
      {"named and unnamed tags",
       dynamic_file({}, {{DT_NEEDED, 1}, {31, 5}, {DT_FLAGS_1, 8}, {DT_NULL, 0}, {DT_NEEDED, 1}}),
       true,
       {"\nDynamic Section:\n  NEEDED               libc.so.6\n"
        "  0x1f                 0x0000000000000005\n"
        "  FLAGS_1              0x0000000000000008\n"}},
      {"needed name outside the strings", dynamic_file({}, {{DT_NEEDED, 99}}), false,
       {"\nDynamic Section:\n  NEEDED               "}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    opened o;
    elf_more::open_as(o, write("d.so", c.bytes));
    ASSERT_TRUE(o.ok) << o.messages;
    const auto [ok, out] = print_private(o.azel);
    EXPECT_EQ(ok, c.ok);
    for (const std::string &line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << out;
    // The listing ends at DT_NULL.
    const std::size_t first = out.find("NEEDED");
    if (first != std::string::npos) EXPECT_EQ(out.find("NEEDED", first + 1), std::string::npos);
  }
}

const Elf_Internal_Shdr *special_seen = nullptr;
bool record_special(const zel *, zel *, const Elf_Internal_Shdr *iheader, Elf_Internal_Shdr *oheader,
                    unsigned int) {
  special_seen = iheader;
  oheader->sh_link = 42;
  return true;
}
int backend_calls = 0;
bool backend_special(const zel *, zel *, const Elf_Internal_Shdr *iheader, Elf_Internal_Shdr *) {
  if (iheader == nullptr) ++backend_calls;
  return true;
}

TEST_F(ElfPrivate, CopyHeaderDataAndSpecialLinks) {
  const std::string source = write("o.c", "int x = 1;\n");
  const std::string object = scratch.file("o.o");
  ASSERT_TRUE(elf_more::compile(source, object, "-m64"));
  opened in;
  elf_more::open_as(in, object);
  ASSERT_TRUE(in.ok);
  zel *const out = zel_openw(scratch.file("out.o").c_str(), "elf64-little");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(zel_set_format(out, zel_object));

  struct Case {
    const char *name;
    uint64_t in_flags;
    unsigned char in_osabi, in_abiversion;
    bool out_flags_init;
    uint64_t want_flags;
    unsigned char want_abiversion;
  };
  const Case cases[] = {
      {"flags, OS ABI and ABI version", 5, ELFOSABI_GNU, 1, false, 5, 1},
      {"zero ABI version keeps the output's", 6, ELFOSABI_NONE, 0, false, 6, 1},
      {"flags already set", 7, ELFOSABI_GNU, 2, true, 6, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    elf_elfheader(in.azel)->e_flags = c.in_flags;
    elf_elfheader(in.azel)->e_ident[EI_OSABI] = c.in_osabi;
    elf_elfheader(in.azel)->e_ident[EI_ABIVERSION] = c.in_abiversion;
    elf_tdata(in.azel)->gp = 0x1234;
    elf_tdata(out)->o->flags_init = c.out_flags_init;
    ASSERT_TRUE(_zel_elf_copy_private_zel_data(in.azel, out));
    EXPECT_EQ(elf_elfheader(out)->e_flags, c.want_flags);
    EXPECT_EQ(elf_elfheader(out)->e_ident[EI_OSABI], c.in_osabi);
    EXPECT_EQ(elf_elfheader(out)->e_ident[EI_ABIVERSION], c.want_abiversion);
    EXPECT_EQ(elf_tdata(out)->gp, 0x1234u);
  }

  // Special links: an output header that lost its contents is matched with
  // its input by kind, size and address.
  Elf_Internal_Shdr i0{}, i1{}, i2{}, o0{}, o1{};
  i1.sh_type = SHT_PROGBITS;
  i1.sh_size = 0x40;
  i2.sh_type = SHT_GNU_versym;
  i2.sh_flags = SHF_ALLOC;
  i2.sh_size = 0x20;
  i2.sh_addr = 0x1000;
  i2.sh_addralign = 2;
  i2.sh_entsize = 2;
  i2.sh_link = 5;
  o1 = i2;
  o1.sh_type = SHT_NOBITS;
  o1.sh_link = 0;
  Elf_Internal_Shdr *in_headers[] = {&i0, &i1, &i2};
  Elf_Internal_Shdr *out_headers[] = {&o0, &o1};
  elf_obj_tdata *const it = elf_tdata(in.azel);
  Elf_Internal_Shdr **const saved = it->elf_sect_ptr;
  const unsigned int saved_num = it->num_elf_sections;
  it->elf_sect_ptr = in_headers;
  it->num_elf_sections = 3;
  elf_tdata(out)->elf_sect_ptr = out_headers;
  elf_tdata(out)->num_elf_sections = 2;

  _zel_elf_copy_services.copy_special_section_fields = record_special;
  ASSERT_TRUE(_zel_elf_copy_private_zel_data(in.azel, out));
  EXPECT_EQ(special_seen, &i2);
  EXPECT_EQ(o1.sh_link, 42u);

  // Nothing matches an OS-specific header: the back end has the last word.
  _zel_elf_copy_services.copy_special_section_fields = nullptr;
  vectors.generic64().backend.elf_backend_copy_special_section_fields = backend_special;
  o1.sh_type = SHT_GNU_versym;
  o1.sh_link = 0;
  ASSERT_TRUE(_zel_elf_copy_private_zel_data(in.azel, out));
  EXPECT_EQ(backend_calls, 1);
  vectors.generic64().backend.elf_backend_copy_special_section_fields = nullptr;

  // find_link: the hint first, then the first match; empty slots never match.
  // Symbol and string tables, which the writer makes anew, match whatever
  // their size.
  Elf_Internal_Shdr m1 = i1, m2 = i1, other = i2, bigger = i1;
  m2.sh_flags |= SHF_INFO_LINK;
  bigger.sh_size += 1;
  Elf_Internal_Shdr isymtab{}, istrtab{};
  isymtab.sh_type = SHT_SYMTAB;
  isymtab.sh_size = 16 * sizeof(Elf64_External_Sym);
  isymtab.sh_entsize = sizeof(Elf64_External_Sym);
  isymtab.sh_addralign = 8;
  istrtab.sh_type = SHT_STRTAB;
  istrtab.sh_size = 100;
  istrtab.sh_addralign = 1;
  Elf_Internal_Shdr osymtab = isymtab, ostrtab = istrtab;
  osymtab.sh_size += 4 * sizeof(Elf64_External_Sym);
  ostrtab.sh_size += 20;
  Elf_Internal_Shdr *link_headers[] = {&o0, nullptr, &other, &m1, &m2, &osymtab, &ostrtab};
  elf_tdata(out)->elf_sect_ptr = link_headers;
  elf_tdata(out)->num_elf_sections = 7;
  struct LinkCase {
    const char *name;
    const Elf_Internal_Shdr *iheader;
    unsigned int hint, want;
  };
  const LinkCase link_cases[] = {
      {"hint matches", &i1, 4, 4},
      {"hint does not match", &i1, 2, 3},
      {"hint beyond the table", &i1, 9, 3},
      {"no match", &i0, 1, 0},
      {"another size", &bigger, 3, 0},
      {"symbol table of another size", &isymtab, 1, 5},
      {"string table of another size", &istrtab, 6, 6},
  };
  for (const LinkCase &c : link_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_link(out, c.iheader, c.hint), c.want);
  }

  it->elf_sect_ptr = saved;
  it->num_elf_sections = saved_num;
  elf_tdata(out)->elf_sect_ptr = nullptr;
  elf_tdata(out)->num_elf_sections = 0;
  zel_close(out);
}

}  // namespace
