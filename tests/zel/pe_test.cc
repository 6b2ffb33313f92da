// The two PE vectors in the library: their constants and place in the
// configured list, selection by name and pattern, the quick refusal of
// files that are not images, and recognition of small images built here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "coff-zel.h"
#include "zel-error.h"
#include "zel-reloc-engine.h"
#include "zel.h"
#include "zel_test_util.h"

namespace {

using zel_test::ScratchDir;
using zel_test::write_file;

std::vector<std::string> configured_names() {
  std::vector<std::string> names;
  for (const zel_target *const *t = _zel_target_vector; *t != nullptr; ++t) names.push_back((*t)->name);
  return names;
}

std::size_t position(const std::vector<std::string> &names, const char *name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return names.size();
}

TEST(PeVectors, ConstantsAndPlaceInTheList) {
  zel_init();
  struct Case {
    const zel_target *vector;
    const char *name;
    char leading;
    const char *after;   // the configured vector before it (the a.out one may come between)
    const char *before;  // the one after it
  };
  const Case cases[] = {{&i386_pei_vec, "pei-i386", '_', "elf32-iamcu", "elf64-x86-64"},
                        {&x86_64_pei_vec, "pei-x86-64", 0, "elf32-x86-64", "elf64-l1om"}};
  const std::vector<std::string> names = configured_names();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.vector->name, c.name);
    EXPECT_EQ(c.vector->flavour, zel_target_coff_flavour);
    EXPECT_EQ(c.vector->byteorder, ZEL_ENDIAN_LITTLE);
    EXPECT_EQ(c.vector->header_byteorder, ZEL_ENDIAN_LITTLE);
    EXPECT_EQ(c.vector->object_flags, 0xc1bfu);
    EXPECT_EQ(c.vector->section_flags, 0xea13fu);
    EXPECT_EQ(c.vector->symbol_leading_char, c.leading);
    EXPECT_EQ(c.vector->ar_pad_char, '/');
    EXPECT_EQ(c.vector->ar_max_namelen, 15);
    EXPECT_EQ(c.vector->match_priority, 0);
    EXPECT_EQ(c.vector->alternative_target, nullptr);
    const std::size_t at = position(names, c.name);
    ASSERT_LT(at, names.size());
    EXPECT_LT(position(names, c.after), at);
    EXPECT_LE(at, position(names, c.after) + 2);
    EXPECT_EQ(position(names, c.before), at + 1);
    EXPECT_EQ(zel_find_target(c.name, nullptr), c.vector);
  }
  EXPECT_EQ(zel_find_target("i686-pc-interix3", nullptr), &i386_pei_vec);
  const auto *const b386 = static_cast<const zel_coff_backend_data *>(i386_pei_vec.backend_data);
  const auto *const b64 = static_cast<const zel_coff_backend_data *>(x86_64_pei_vec.backend_data);
  EXPECT_EQ(b386->_zel_filhsz, 152u);
  EXPECT_EQ(b386->_zel_aoutsz, 224u);
  EXPECT_EQ(b64->_zel_aoutsz, 240u);
  EXPECT_EQ(b386->_zel_coff_print_pdata, nullptr);
  EXPECT_NE(b64->_zel_coff_print_pdata, nullptr);
}

// Every file meets these recognisers: anything that shows neither the DOS
// signature nor the short-import signature in its first bytes is refused
// before the vector reads or allocates anything.
TEST(PeVectors, QuickRefusalOfOtherFiles) {
  struct Case {
    const char *name;
    std::string start;
    bool refused;
  };
  const std::string ilf("\0\0\xff\xff\0\0\x4c\x01", 8);
  const Case cases[] = {
      {"ELF", std::string("\x7f" "ELF\x02\x01\x01\0", 8) + std::string(56, '\0'), true},
      {"archive", "!<arch>\n" + std::string(56, ' '), true},
      {"text", std::string(64, 'x'), true},
      {"too short", "MZ", true},
      {"DOS signature", "MZ" + std::string(62, '\0'), false},
      {"short import member", ilf + std::string(56, '\0'), false},
      {"short import with a version", std::string("\0\0\xff\xff\1\0", 6) + std::string(58, '\0'),
       true},
  };
  for (const zel_target *vector : {&i386_pei_vec, &x86_64_pei_vec})
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(vector->name) + ": " + c.name);
      const auto *const bytes = reinterpret_cast<const zel_byte *>(c.start.data());
      EXPECT_EQ(vector->_zel_refuses_start(vector, zel_object, bytes, c.start.size()), c.refused);
      EXPECT_FALSE(vector->_zel_refuses_start(vector, zel_archive, bytes, c.start.size()));
    }
}

// A minimal image: DOS header, signature, file header, optional header and
// one section, with the fields a test wants changed.
struct image_spec {
  unsigned machine = 0x8664;
  unsigned opthdr_magic = 0x20b;
  unsigned rva_count = 16;
  std::uint32_t nsyms = 0;
  std::uint32_t symptr = 0;
  std::uint32_t debug_rva = 0, debug_size = 0;
};

std::string make_image(const image_spec &spec) {
  const bool plus = spec.opthdr_magic == 0x20b;
  const unsigned opt_size = plus ? 240 : 224;
  std::string f(0x400, '\0');
  auto put16 = [&](std::size_t at, unsigned v) {
    f[at] = static_cast<char>(v);
    f[at + 1] = static_cast<char>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>(v >> (8 * i));
  };
  f[0] = 'M';
  f[1] = 'Z';
  put32(0x3c, 0x80);
  std::memcpy(&f[0x80], "PE\0\0", 4);
  const std::size_t h = 0x84;
  put16(h, spec.machine);
  put16(h + 2, 1);
  put32(h + 8, spec.symptr);
  put32(h + 12, spec.nsyms);
  put16(h + 16, opt_size);
  put16(h + 18, 0x22);
  const std::size_t o = h + 20;
  put16(o, spec.opthdr_magic);
  put32(o + 16, 0x200);  // entry
  if (plus) {
    put32(o + 24, 0x40000000);
  } else {
    put32(o + 28, 0x400000);
  }
  put32(o + 32, 0x1000);
  put32(o + 36, 0x200);
  put16(o + 68, 3);
  const std::size_t dirs = o + (plus ? 112 : 96);
  put32(dirs - 4, spec.rva_count);
  put32(dirs + 6 * 8, spec.debug_rva);
  put32(dirs + 6 * 8 + 4, spec.debug_size);
  const std::size_t s = o + opt_size;
  std::memcpy(&f[s], ".text\0\0\0", 8);
  put32(s + 8, 0x100);    // virtual size
  put32(s + 12, 0x1000);  // rva
  put32(s + 16, 0x200);   // raw size
  put32(s + 20, 0x200);   // raw data
  put32(s + 36, 0x60000020);
  return f;
}

struct recognised {
  bool ok;
  zel_error_type error;
  zel_vma start;
  zel_size_type text_size;
};

// The vector's own object recogniser alone, as format recognition calls it.
recognised recognise(const std::string &bytes, const char *target) {
  ScratchDir dir;
  write_file(dir.file("img"), bytes);
  zel *const azel = zel_openr(dir.file("img").c_str(), target);
  recognised r{false, zel_error_no_error, 0, 0};
  if (azel == nullptr) return r;
  azel->format = zel_object;
  zel_set_error(zel_error_wrong_format);
  r.ok = zel_seek(azel, 0, SEEK_SET) == 0 && azel->xvec->_zel_check_format[zel_object](azel) != nullptr;
  r.error = zel_get_error();
  if (r.ok) {
    r.start = azel->start_address;
    if (asection *const text = zel_get_section_by_name(azel, ".text")) r.text_size = text->size;
  } else {
    azel->format = zel_unknown;
  }
  zel_close(azel);
  return r;
}

TEST(PeVectors, RecognitionOfSmallImages) {
  zel_init();
  struct Case {
    const char *name;
    image_spec spec;
    const char *target;
    bool ok;
    zel_error_type error;
  };
  image_spec i386;
  i386.machine = 0x14c;
  i386.opthdr_magic = 0x10b;
  image_spec seventeen;
  seventeen.rva_count = 17;
  image_spec symbols_without_table;
  symbols_without_table.nsyms = 5;
  image_spec symbols_past_the_end;
  symbols_past_the_end.nsyms = 0x7fffffff;
  symbols_past_the_end.symptr = 0x300;
  image_spec debug_past_its_section;
  debug_past_its_section.debug_rva = 0x10f0;
  debug_past_its_section.debug_size = 0xfffffff0;
  const Case cases[] = {
      {"PE32+ image", image_spec{}, "pei-x86-64", true, zel_error_no_error},
      {"PE32 image", i386, "pei-i386", true, zel_error_no_error},
      {"PE32 image offered to pei-x86-64", i386, "pei-x86-64", false, zel_error_wrong_format},
      {"PE32+ image offered to pei-i386", image_spec{}, "pei-i386", false, zel_error_wrong_format},
      {"seventeen directories", seventeen, "pei-x86-64", false, zel_error_bad_value},
      {"symbol count without a table", symbols_without_table, "pei-x86-64", true,
       zel_error_no_error},
      {"symbol count past the file", symbols_past_the_end, "pei-x86-64", true, zel_error_no_error},
      {"debug directory past its section", debug_past_its_section, "pei-x86-64", true,
       zel_error_no_error},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const recognised r = recognise(make_image(c.spec), c.target);
    EXPECT_EQ(r.ok, c.ok);
    if (!c.ok) EXPECT_EQ(r.error, c.error);
    if (c.ok) {
      const zel_vma base = c.spec.opthdr_magic == 0x20b ? 0x40000000 : 0x400000;
      EXPECT_EQ(r.start, base + 0x200);
      EXPECT_EQ(r.text_size, 0x100u);  // never larger than the virtual size
    }
  }
}

// A symbol count that the file cannot hold is refused when the symbols are
// read, with no allocation sized from it.
TEST(PeVectors, SymbolCountsAreCheckedAgainstTheFile) {
  zel_init();
  image_spec spec;
  spec.nsyms = 0x7fffffff;
  spec.symptr = 0x300;
  ScratchDir dir;
  write_file(dir.file("img"), make_image(spec));
  zel *const azel = zel_openr(dir.file("img").c_str(), "pei-x86-64");
  ASSERT_NE(azel, nullptr);
  ASSERT_TRUE(zel_check_format(azel, zel_object));
  EXPECT_EQ(zel_get_symtab_upper_bound(azel), -1);
  EXPECT_EQ(zel_get_error(), zel_error_file_truncated);
  zel_close(azel);
}

// A short import member: 20-byte header, the symbol and DLL names.
std::string short_import(unsigned machine, const std::string &symbol, const std::string &dll) {
  const std::string data = symbol + '\0' + dll + '\0';
  std::string h(20, '\0');
  h[2] = h[3] = '\xff';
  h[6] = static_cast<char>(machine);
  h[7] = static_cast<char>(machine >> 8);
  h[12] = static_cast<char>(data.size());
  h[16] = 1;         // hint
  h[18] = 1 << 2;    // a code import by name
  return h + data;
}

std::string ar_member(const std::string &name, const std::string &data) {
  char hdr[61];
  std::snprintf(hdr, sizeof hdr, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", (name + "/").c_str(), "0", "0",
                "0", "644", data.size());
  return std::string(hdr, 60) + data + (data.size() % 2 != 0 ? "\n" : "");
}

// What the file reads as from its start, through the library's I/O.
std::string contents_of(zel *azel, std::size_t want) {
  std::string got(want + 8, '\0');
  if (zel_seek(azel, 0, SEEK_SET) != 0) return "<seek failed>";
  got.resize(zel_bread(got.data(), got.size(), azel));
  return got;
}

// A recognised short import member is read from memory from then on: its
// tables live in the block, and the file still reads as the member it was,
// so that writing an archive or recognising it again sees the same bytes.
// In an archive, its siblings go on reading from the archive's file.
TEST(PeShortImports, RecognisedMembersAreReadFromMemory) {
  zel_init();
  ScratchDir dir;
  const std::string first = short_import(0x8664, "foo", "bar.dll");
  const std::string second = short_import(0x8664, "quux", "bar.dll");
  write_file(dir.file("imp.o"), first);
  write_file(dir.file("lib.a"), "!<arch>\n" + ar_member("a.o", first) + ar_member("b.o", second));

  auto expect_built = [](zel *member, const std::string &bytes, const char *symbol) {
    ASSERT_TRUE(zel_check_format(member, zel_object));
    EXPECT_EQ(member->xvec, &x86_64_pei_vec);
    EXPECT_NE(member->flags & ZEL_IN_MEMORY, 0u);
    EXPECT_EQ(contents_of(member, bytes.size()), bytes);
    const long storage = zel_get_symtab_upper_bound(member);
    ASSERT_GT(storage, 0);
    std::vector<asymbol *> syms(static_cast<std::size_t>(storage) / sizeof(asymbol *));
    ASSERT_EQ(zel_canonicalize_symtab(member, syms.data()), 7);
    EXPECT_STREQ(syms[5]->name, symbol);
    asection *const text = zel_get_section_by_name(member, ".text");
    ASSERT_NE(text, nullptr);
    zel_byte thunk[8];
    ASSERT_TRUE(zel_get_section_contents(member, text, thunk, 0, sizeof thunk));
    EXPECT_EQ(thunk[0], 0xff);
    EXPECT_EQ(thunk[1], 0x25);
  };

  zel *const alone = zel_openr(dir.file("imp.o").c_str(), nullptr);
  ASSERT_NE(alone, nullptr);
  expect_built(alone, first, "foo");
  EXPECT_TRUE(zel_close(alone));

  zel *const archive = zel_openr(dir.file("lib.a").c_str(), nullptr);
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(zel_check_format(archive, zel_archive));
  zel *const a = zel_openr_next_archived_file(archive, nullptr);
  ASSERT_NE(a, nullptr);
  expect_built(a, first, "foo");
  zel *const b = zel_openr_next_archived_file(archive, a);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->flags & ZEL_IN_MEMORY, 0u);
  expect_built(b, second, "quux");
  EXPECT_TRUE(zel_close(archive));
}

// What each generic relocation code finds in the two tables; a code with no
// row is answered with none, and quietly: callers ask to learn whether the
// format has the relocation and give their own refusal.
std::vector<std::string> reported;
void record_report(const char *fmt, ...) { reported.push_back(fmt); }

TEST(PeVectors, RelocationCodesFindTheirRowsOrNone) {
  zel_init();
  struct Case {
    zel_reloc_code_real_type code;
    int i386_type;  // -1: none
    int x86_64_type;
  };
  const Case cases[] = {
      {ZEL_RELOC_64, -1, 1},          {ZEL_RELOC_32, 6, 2},          {ZEL_RELOC_16, 16, 16},
      {ZEL_RELOC_8, 15, 15},          {ZEL_RELOC_64_PCREL, -1, 14},  {ZEL_RELOC_32_PCREL, 20, 4},
      {ZEL_RELOC_16_PCREL, 19, 19},   {ZEL_RELOC_8_PCREL, 18, 18},   {ZEL_RELOC_32_SECREL, 11, 11},
      {ZEL_RELOC_RVA, 7, 3},          {ZEL_RELOC_X86_64_32S, -1, 17}, {ZEL_RELOC_CTOR, -1, -1},
      {ZEL_RELOC_X86_64_GOTPCREL, -1, -1},
  };
  ScratchDir dir;
  for (const zel_target *vector : {&i386_pei_vec, &x86_64_pei_vec}) {
    zel *const out = zel_openw(dir.file("out.o").c_str(), vector->name);
    ASSERT_NE(out, nullptr);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(vector->name) + " " + zel_get_reloc_code_name(c.code));
      const int expected = vector == &i386_pei_vec ? c.i386_type : c.x86_64_type;
      reported.clear();
      const zel_error_handler_type old = zel_set_error_handler(record_report);
      const reloc_howto_type *const howto = zel_reloc_type_lookup(out, c.code);
      zel_set_error_handler(old);
      EXPECT_TRUE(reported.empty()) << (reported.empty() ? "" : reported[0]);
      if (expected < 0) {
        EXPECT_EQ(howto, nullptr);
      } else {
        ASSERT_NE(howto, nullptr);
        EXPECT_EQ(howto->type, static_cast<unsigned>(expected));
      }
    }
    zel_close_all_done(out);
  }
}

}  // namespace
