// The incremental-link sections as bytes: hand-made sections of all four
// class and byte-order variants read back field by field through the
// readers, the same sections written by the format's writer, the block
// sizes and padding, and the string table's bounds.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "mandrel/errors.h"
#include "mandrel/incremental.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"

namespace {

using namespace mandrel;

class Published_options : public ::testing::Environment {
 public:
  void SetUp() override {
    static Errors errors("incremental_test");
    set_parameters_errors(&errors);
    static Command_line *cmdline = new Command_line;
    cmdline->process(0, nullptr);
    set_parameters_options(&cmdline->options());
  }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new Published_options);

// Bytes laid out by hand, in either byte order.
struct Bytes {
  bool big;
  std::vector<unsigned char> b;
  void put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * (big ? n - 1 - i : i))));
  }
  void w16(uint64_t v) { put(v, 2); }
  void w32(uint64_t v) { put(v, 4); }
  void w64(uint64_t v) { put(v, 8); }
  size_t size() const { return b.size(); }
};

// A string table: "\0cmd\0a.o\0.text\0sig\0lib.a\0unused1\0libc.so.6\0x.t\0"
struct Strings {
  std::string s;
  unsigned add(const std::string &str) {
    if (s.empty()) s.push_back('\0');
    const unsigned off = static_cast<unsigned>(s.size());
    s += str;
    s.push_back('\0');
    return off;
  }
};

template <int size_, bool big_endian_>
struct Variant {
  static const int size = size_;
  static const bool big_endian = big_endian_;
};

template <typename V>
class Incremental_sections_test : public ::testing::Test {};
typedef ::testing::Types<Variant<32, false>, Variant<32, true>, Variant<64, false>,
                         Variant<64, true>>
    Variants;
TYPED_TEST_SUITE(Incremental_sections_test, Variants);

// One link's inputs section, made by hand: an object with two sections,
// two globals and one group; an archive with that object as its member and
// two unused names; a shared library with three symbol words; a script
// that named two inputs (its block needs the padding word).
struct Hand_made {
  Bytes inputs;
  Strings strings;
  unsigned cmd, obj_name, text, data, sig, arch_name, unused1, unused2, lib_name, soname,
      script_name;
  uint32_t object_info, archive_info, dynobj_info, script_info, sym0_offset, sym1_offset;
};

Hand_made make_inputs(int size, bool big) {
  Hand_made h;
  h.inputs.big = big;
  Strings &s = h.strings;
  h.cmd = s.add("mandrel '-o' 'a.out' 'x.o'");
  h.obj_name = s.add("x.o");
  h.text = s.add(".text");
  h.data = s.add(".data");
  h.sig = s.add("group_sig");
  h.arch_name = s.add("lib.a");
  h.unused1 = s.add("unused_one");
  h.unused2 = s.add("unused_two");
  h.lib_name = s.add("/lib/libc.so.6");
  h.soname = s.add("libc.so.6");
  h.script_name = s.add("x.t");
  const unsigned A = size / 8;
  const unsigned n = 4;
  const uint32_t table_end = 16 + 24 * n;
  h.object_info = table_end;
  const uint32_t object_size = 32 + 2 * (8 + 2 * A) + 2 * 20 + 4;  // ends 4 mod 8
  h.archive_info = h.object_info + object_size + 4;
  const uint32_t archive_size = 8 + 4 * 3;  // 20: ends 4 mod 8 from an 8-aligned start
  h.dynobj_info = h.archive_info + archive_size + 4;
  const uint32_t dynobj_size = 8 + 4 * 3;
  h.script_info = h.dynobj_info + dynobj_size + 4;

  Bytes &b = h.inputs;
  b.w32(2);
  b.w32(n);
  b.w32(h.cmd);
  b.w32(0);
  // Object entry: 64-bit seconds, nanoseconds, type with the system flag.
  b.w32(h.obj_name);
  b.w32(h.object_info);
  b.w64(0x123456789ULL);
  b.w32(999999999);
  b.w16(INCREMENTAL_INPUT_ARCHIVE_MEMBER | INCREMENTAL_INPUT_IN_SYSTEM_DIR);
  b.w16(0xbeef);
  // Archive entry.
  b.w32(h.arch_name);
  b.w32(h.archive_info);
  b.w64(static_cast<uint64_t>(-5));  // a time before the epoch
  b.w32(7);
  b.w16(INCREMENTAL_INPUT_ARCHIVE);
  b.w16(3);
  // Shared library, linked as needed.
  b.w32(h.lib_name);
  b.w32(h.dynobj_info);
  b.w64(1);
  b.w32(0);
  b.w16(INCREMENTAL_INPUT_SHARED_LIBRARY | INCREMENTAL_INPUT_AS_NEEDED);
  b.w16(4);
  // Script.
  b.w32(h.script_name);
  b.w32(h.script_info);
  b.w64(2);
  b.w32(0);
  b.w16(INCREMENTAL_INPUT_SCRIPT);
  b.w16(0);
  EXPECT_EQ(b.size(), table_end);

  // Object block.
  b.w32(2);
  b.w32(2);
  b.w32(0x180);  // local symbol offset
  b.w32(6);
  b.w32(11);
  b.w32(2);
  b.w32(1);
  b.w32(0);
  b.w32(h.text);
  b.w32(1);
  b.put(0x40, A);
  b.put(0x123, A);
  b.w32(h.data);
  b.w32(0);
  b.put(A == 4 ? 0xffffffffULL : ~0ULL, A);  // no fixed offset
  b.put(0, A);
  h.sym0_offset = static_cast<uint32_t>(b.size());
  b.w32(9);
  b.w32(1);
  b.w32(0);
  b.w32(2);
  b.w32(48);
  h.sym1_offset = static_cast<uint32_t>(b.size());
  b.w32(0xffffffff);
  b.w32(0xffffffff);
  b.w32(0);
  b.w32(0);
  b.w32(0);
  b.w32(h.sig);
  EXPECT_EQ(b.size() % 8, 4u);
  b.w32(0);
  EXPECT_EQ(b.size(), h.archive_info);
  // Archive block: member x.o, two unused names.
  b.w32(1);
  b.w32(2);
  b.w32(16);
  b.w32(h.unused1);
  b.w32(h.unused2);
  b.w32(0);
  EXPECT_EQ(b.size(), h.dynobj_info);
  // Shared library block: defined, copied, referenced.
  b.w32(h.soname);
  b.w32(3);
  b.w32((2u << 30) | 12);
  b.w32((3u << 30) | 13);
  b.w32(14);
  b.w32(0);
  EXPECT_EQ(b.size(), h.script_info);
  // Script block: two inputs, 12 bytes and a padding word.
  b.w32(2);
  b.w32(16);
  b.w32(16 + 24 * 2);
  b.w32(0);
  return h;
}

TYPED_TEST(Incremental_sections_test, HandMadeInputsReadFieldByField) {
  const int size = TypeParam::size;
  const bool big = TypeParam::big_endian;
  typedef Incremental_inputs_reader<size, big> Reader;
  const Hand_made h = make_inputs(size, big);
  const vadeda::Elf_strtab strtab(reinterpret_cast<const unsigned char *>(h.strings.s.data()),
                                  h.strings.s.size());
  const Reader r(h.inputs.b.data(), strtab);
  EXPECT_EQ(r.version(), 2u);
  ASSERT_EQ(r.input_file_count(), 4u);
  EXPECT_STREQ(r.command_line(), "mandrel '-o' 'a.out' 'x.o'");
  EXPECT_EQ(r.input_file_offset(3), 16u + 72u);
  EXPECT_EQ(r.input_file_index(16 + 48), 2u);

  const typename Reader::Incremental_input_entry_reader obj = r.input_file(0);
  EXPECT_STREQ(obj.filename(), "x.o");
  EXPECT_EQ(obj.type(), INCREMENTAL_INPUT_ARCHIVE_MEMBER);
  EXPECT_TRUE(obj.is_in_system_directory());
  EXPECT_FALSE(obj.as_needed());
  EXPECT_EQ(obj.arg_serial(), 0xbeefu);
  EXPECT_EQ(obj.get_mtime().seconds, 0x123456789LL);
  EXPECT_EQ(obj.get_mtime().nanoseconds, 999999999);
  EXPECT_EQ(obj.get_input_section_count(), 2u);
  EXPECT_EQ(obj.get_global_symbol_count(), 2u);
  EXPECT_EQ(obj.get_local_symbol_offset(), 0x180u);
  EXPECT_EQ(obj.get_local_symbol_count(), 6u);
  EXPECT_EQ(obj.get_first_dyn_reloc(), 11u);
  EXPECT_EQ(obj.get_dyn_reloc_count(), 2u);
  EXPECT_EQ(obj.get_comdat_group_count(), 1u);
  const auto text = obj.get_input_section(0);
  EXPECT_STREQ(text.name, ".text");
  EXPECT_EQ(text.output_shndx, 1u);
  EXPECT_EQ(text.sh_offset, 0x40);
  EXPECT_EQ(text.sh_size, 0x123);
  const auto data = obj.get_input_section(1);
  EXPECT_STREQ(data.name, ".data");
  EXPECT_EQ(data.output_shndx, 0u);
  EXPECT_EQ(data.sh_offset, -1);
  EXPECT_EQ(obj.get_symbol_offset(0), h.sym0_offset);
  EXPECT_EQ(obj.get_symbol_offset(1), h.sym1_offset);
  const auto sym0 = obj.get_global_symbol_reader(0);
  EXPECT_EQ(sym0.output_symndx(), 9u);
  EXPECT_EQ(sym0.shndx(), 1u);
  EXPECT_EQ(sym0.next_offset(), 0u);
  EXPECT_EQ(sym0.reloc_count(), 2u);
  EXPECT_EQ(sym0.reloc_offset(), 48u);
  EXPECT_EQ(obj.get_global_symbol_reader(1).output_symndx(), 0xffffffffu);
  EXPECT_STREQ(obj.get_comdat_group_signature(0), "group_sig");

  const auto arch = r.input_file_at_offset(16 + 24);
  EXPECT_STREQ(arch.filename(), "lib.a");
  EXPECT_EQ(arch.type(), INCREMENTAL_INPUT_ARCHIVE);
  EXPECT_EQ(arch.get_mtime().seconds, -5);
  EXPECT_EQ(arch.get_mtime().nanoseconds, 7);
  EXPECT_EQ(arch.get_member_count(), 1u);
  EXPECT_EQ(arch.get_member_offset(0), 16u);
  EXPECT_EQ(arch.get_unused_symbol_count(), 2u);
  EXPECT_STREQ(arch.get_unused_symbol(1), "unused_two");

  const auto lib = r.input_file(2);
  EXPECT_EQ(lib.type(), INCREMENTAL_INPUT_SHARED_LIBRARY);
  EXPECT_TRUE(lib.as_needed());
  EXPECT_STREQ(lib.get_soname(), "libc.so.6");
  EXPECT_EQ(lib.get_global_symbol_count(), 3u);
  struct Word {
    unsigned index;
    bool is_def, is_copy;
  } const words[] = {{12, true, false}, {13, true, true}, {14, false, false}};
  for (unsigned i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    bool is_def = false, is_copy = false;
    EXPECT_EQ(lib.get_output_symbol_index(i, &is_def, &is_copy), words[i].index);
    EXPECT_EQ(is_def, words[i].is_def);
    EXPECT_EQ(is_copy, words[i].is_copy);
  }

  const auto script = r.input_file(3);
  EXPECT_EQ(script.type(), INCREMENTAL_INPUT_SCRIPT);
  EXPECT_EQ(script.arg_serial(), 0u);
  EXPECT_EQ(script.get_object_count(), 2u);
  EXPECT_EQ(script.get_object_offset(1), 16u + 48u);
  EXPECT_EQ(script.get_info_offset() % 8, 0u);
}

// The format's writer lays out the same bytes as the hand-made section.
TYPED_TEST(Incremental_sections_test, WriterMatchesHandMadeBytes) {
  const int size = TypeParam::size;
  const bool big = TypeParam::big_endian;
  const unsigned A = size / 8;
  const Hand_made h = make_inputs(size, big);
  std::vector<unsigned char> out(h.inputs.size(), 0xcc);
  Incremental_writer<size, big> w(out.data());
  w.header(4, h.cmd);
  w.input_entry(h.obj_name, h.object_info, Timespec{0x123456789LL, 999999999},
                INCREMENTAL_INPUT_ARCHIVE_MEMBER | INCREMENTAL_INPUT_IN_SYSTEM_DIR, 0xbeef);
  w.input_entry(h.arch_name, h.archive_info, Timespec{-5, 7}, INCREMENTAL_INPUT_ARCHIVE, 3);
  w.input_entry(h.lib_name, h.dynobj_info, Timespec{1, 0},
                INCREMENTAL_INPUT_SHARED_LIBRARY | INCREMENTAL_INPUT_AS_NEEDED, 4);
  w.input_entry(h.script_name, h.script_info, Timespec{2, 0}, INCREMENTAL_INPUT_SCRIPT, 0);
  for (uint32_t v : {2u, 2u, 0x180u, 6u, 11u, 2u, 1u, 0u}) w.word(v);
  w.input_section(h.text, 1, 0x40, 0x123);
  w.input_section(h.data, 0, A == 4 ? 0xffffffffULL : ~0ULL, 0);
  w.global_symbol(9, 1, 0, 2, 48);
  w.global_symbol(0xffffffff, 0xffffffff, 0, 0, 0);
  w.word(h.sig);
  w.pad_block();
  for (uint32_t v : {1u, 2u, 16u, h.unused1, h.unused2}) w.word(v);
  w.pad_block();
  for (uint32_t v : {h.soname, 3u, (2u << 30) | 12, (3u << 30) | 13, 14u}) w.word(v);
  w.pad_block();
  for (uint32_t v : {2u, 16u, 16u + 48u}) w.word(v);
  w.pad_block();
  EXPECT_EQ(w.offset(), h.inputs.size());
  EXPECT_EQ(out, h.inputs.b);
}

// A 32-bit big-endian output stores the time, type and serial exactly like a
// 64-bit one: the entry is the same bytes in both.
TEST(Incremental_sections, BigEndianEntryIsTheSameInBothClasses) {
  const Hand_made h32 = make_inputs(32, true);
  const Hand_made h64 = make_inputs(64, true);
  const std::vector<unsigned char> e32(h32.inputs.b.begin() + 16, h32.inputs.b.begin() + 40);
  const std::vector<unsigned char> e64(h64.inputs.b.begin() + 16, h64.inputs.b.begin() + 40);
  const std::vector<unsigned char> expected = {
      0, 0, 0, static_cast<unsigned char>(h32.obj_name), 0, 0, 0, 0x70, 0, 0, 0, 1, 0x23,
      0x45, 0x67, 0x89, 0x3b, 0x9a, 0xc9, 0xff, 0x80, 0x02, 0xbe, 0xef};
  EXPECT_EQ(e32, expected);
  EXPECT_EQ(e64[8], 0);
  EXPECT_EQ(std::vector<unsigned char>(e64.begin() + 8, e64.end()),
            std::vector<unsigned char>(e32.begin() + 8, e32.end()));
}

TEST(Incremental_sections, EmptyTableAndStringBounds) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    Bytes b{big, {}};
    const std::string strings = std::string("\0mandrel\0tail-without-nul", 25);
    b.w32(2);
    b.w32(0);
    b.w32(1);
    b.w32(0);
    ASSERT_EQ(b.size(), 16u);
    const vadeda::Elf_strtab strtab(reinterpret_cast<const unsigned char *>(strings.data()),
                                    strings.size());
    if (big) {
      const Incremental_inputs_reader<32, true> r(b.b.data(), strtab);
      EXPECT_EQ(r.input_file_count(), 0u);
      EXPECT_STREQ(r.command_line(), "mandrel");
      EXPECT_STREQ(r.get_string(0), "");
      // An offset into the unterminated tail, or past the table, has no string.
      EXPECT_EQ(r.get_string(10), nullptr);
      EXPECT_EQ(r.get_string(1000), nullptr);
    } else {
      const Incremental_inputs_reader<64, false> r(b.b.data(), strtab);
      EXPECT_EQ(r.version(), 2u);
      EXPECT_STREQ(r.command_line(), "mandrel");
      EXPECT_EQ(r.get_string(9), nullptr);
    }
  }
}

TEST(Incremental_sections, BlockSizesAndPadding) {
  typedef Incremental_format<32> F32;
  typedef Incremental_format<64> F64;
  struct Case {
    const char *name;
    uint64_t size, padded_end_from_zero;
  } const cases[] = {
      {"empty object", F64::object_block_size(0, 0, 0), 32},
      {"object, 64-bit sections", F64::object_block_size(2, 1, 1), 32 + 48 + 20 + 4},
      {"object, 32-bit sections", F32::object_block_size(2, 1, 0), 32 + 32 + 20 + 4},
      {"script, one input", F32::script_block_size(1), 8},
      {"script, two inputs", F32::script_block_size(2), 16},
      {"archive", F32::archive_block_size(1, 2), 24},
      {"shared library without symbols", F64::dynobj_block_size(0), 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(F64::pad_block_end(c.size), c.padded_end_from_zero);
  }
  EXPECT_EQ(F32::script_block_size(2), 12u);
  EXPECT_EQ(F32::got_plt_size(0, 0), 8u);
  EXPECT_EQ(F32::got_plt_size(5, 2), 8u + 8 + 40 + 8);
}

template <bool big>
void check_got_plt_and_relocs() {
  // Five GOT entries: type bytes, three padding bytes, the descriptors at 16.
  Bytes g{big, {}};
  g.w32(5);
  g.w32(2);
  for (unsigned char t : {0x00, 0x81, 0xff, 0x02, 0x83}) g.b.push_back(t);
  for (int i = 0; i < 3; ++i) g.b.push_back(0xee);
  ASSERT_EQ(g.size(), 16u);
  for (uint32_t i = 0; i < 5; ++i) {
    g.w32(100 + i);
    g.w32(i % 2);
  }
  g.w32(200);
  g.w32(201);
  const Incremental_got_plt_reader<big> r(g.b.data());
  EXPECT_EQ(r.get_got_entry_count(), 5u);
  EXPECT_EQ(r.get_plt_entry_count(), 2u);
  EXPECT_EQ(r.get_got_type(1), 0x81u);
  EXPECT_EQ(r.get_got_type(2), 0xffu);
  EXPECT_EQ(r.get_got_symndx(4), 104u);
  EXPECT_EQ(r.get_got_input_index(3), 1u);
  EXPECT_EQ(r.get_plt_desc(1), 201u);

  // Chains newest first: the symbol-table word names the later entry, whose
  // link names the earlier one, whose link ends the chain.
  Bytes s{big, {}};
  s.w32(0);
  s.w32(64);
  const Incremental_symtab_reader<big> st(s.b.data(), s.size());
  EXPECT_EQ(st.symbol_count(), 2u);
  EXPECT_EQ(st.get_list_head(1), 64u);
}

template <int size, bool big>
void check_relocs() {
  Bytes b{big, {}};
  const int A = size / 8;
  b.w32(2);
  b.w32(5);
  b.put(0x10, A);
  b.put(static_cast<uint64_t>(-4), A);
  b.w32(10);
  b.w32(7);
  b.put(0x2000, A);
  b.put(8, A);
  const Incremental_relocs_reader<size, big> r(b.b.data(), b.size());
  EXPECT_EQ(r.reloc_count(), 2u);
  const unsigned rs = Incremental_relocs_reader<size, big>::reloc_size;
  EXPECT_EQ(rs, 8u + 2 * A);
  EXPECT_EQ(r.get_r_type(0), 2u);
  EXPECT_EQ(r.get_r_shndx(0), 5u);
  EXPECT_EQ(r.get_r_offset(0), 0x10u);
  EXPECT_EQ(r.get_r_addend(0), -4);
  EXPECT_EQ(r.get_r_type(rs), 10u);
  EXPECT_EQ(r.get_r_offset(rs), 0x2000u);
  EXPECT_EQ(r.get_r_addend(rs), 8);

  std::vector<unsigned char> out(b.size());
  Incremental_writer<size, big> w(out.data());
  w.reloc(2, 5, 0x10, -4);
  w.reloc(10, 7, 0x2000, 8);
  EXPECT_EQ(out, b.b);
}

TEST(Incremental_sections, GotPltSymtabAndRelocs) {
  check_got_plt_and_relocs<false>();
  check_got_plt_and_relocs<true>();
  check_relocs<32, false>();
  check_relocs<32, true>();
  check_relocs<64, false>();
  check_relocs<64, true>();
}

// Words written over a copy of the base: one that holds its value already
// is not stored (its page may be read-only, as a clean page of the copy is
// to the process until written), one that differs is.
template <bool big>
void check_kept_words() {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void *m = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  unsigned char *p = static_cast<unsigned char *>(m);
  const uint32_t held[] = {7, 0, 0x12345678, 0xffffffff};
  Incremental_writer<64, big> fill(p);
  for (uint32_t v : held) fill.word(v);
  ASSERT_EQ(::mprotect(p, page, PROT_READ), 0);
  Incremental_writer<64, big> same(p);
  for (uint32_t v : held) same.word_kept(v);
  EXPECT_EQ(same.offset(), sizeof held);
  ASSERT_EQ(::mprotect(p, page, PROT_READ | PROT_WRITE), 0);
  const uint32_t now[] = {7, 1, 0x12345678, 0};
  Incremental_writer<64, big> changed(p);
  for (uint32_t v : now) changed.word_kept(v);
  std::vector<unsigned char> want(sizeof now);
  Incremental_writer<64, big> plain(want.data());
  for (uint32_t v : now) plain.word(v);
  EXPECT_EQ(std::vector<unsigned char>(p, p + sizeof now), want);
  ::munmap(m, page);
}

TEST(Incremental_sections, KeptWordsStoreOnlyWhatDiffers) {
  check_kept_words<false>();
  check_kept_words<true>();
}

TEST(Incremental_sections, UpdatableSectionTypes) {
  struct Case {
    unsigned type;
    bool ok;
  } const cases[] = {{vadeda::SHT_PROGBITS, true},    {vadeda::SHT_NOBITS, true},
                     {vadeda::SHT_NOTE, true},        {vadeda::SHT_INIT_ARRAY, true},
                     {vadeda::SHT_FINI_ARRAY, true},  {vadeda::SHT_PREINIT_ARRAY, true},
                     {vadeda::SHT_SYMTAB, false},     {vadeda::SHT_RELA, false},
                     {vadeda::SHT_STRTAB, false},     {0x70000001, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(can_incremental_update(c.type), c.ok);
  }
}

}  // namespace
