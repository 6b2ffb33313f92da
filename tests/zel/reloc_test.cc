// The relocation engine: overflow rules, field placement through each entry
// point, the relocation-code names and the generic link operations.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel-link.h"
#include "zel-reloc-engine.h"
#include "zel.h"

namespace {

using Bytes = std::vector<zel_byte>;

const zel_target little_vec = {
    .name = "elf-test-little",
    .flavour = zel_target_elf_flavour,
    .byteorder = ZEL_ENDIAN_LITTLE,
    .header_byteorder = ZEL_ENDIAN_LITTLE,
    .zel_getx64 = zel_getl64,
    .zel_getx_signed_64 = zel_getl_signed_64,
    .zel_putx64 = zel_putl64,
    .zel_getx32 = zel_getl32,
    .zel_getx_signed_32 = zel_getl_signed_32,
    .zel_putx32 = zel_putl32,
    .zel_getx16 = zel_getl16,
    .zel_getx_signed_16 = zel_getl_signed_16,
    .zel_putx16 = zel_putl16,
};

const zel_target big_vec = {
    .name = "elf-test-big",
    .flavour = zel_target_elf_flavour,
    .byteorder = ZEL_ENDIAN_BIG,
    .header_byteorder = ZEL_ENDIAN_BIG,
    .zel_getx64 = zel_getb64,
    .zel_getx_signed_64 = zel_getb_signed_64,
    .zel_putx64 = zel_putb64,
    .zel_getx32 = zel_getb32,
    .zel_getx_signed_32 = zel_getb_signed_32,
    .zel_putx32 = zel_putb32,
    .zel_getx16 = zel_getb16,
    .zel_getx_signed_16 = zel_getb_signed_16,
    .zel_putx16 = zel_putb16,
};

// A COFF vector of the kind that keeps REL addends only in the contents, and
// the variants that behave otherwise.
template <const char *Name>
constexpr zel_target coff_vec = {
    .name = Name,
    .flavour = zel_target_coff_flavour,
    .byteorder = ZEL_ENDIAN_LITTLE,
    .header_byteorder = ZEL_ENDIAN_LITTLE,
    .zel_getx64 = zel_getl64,
    .zel_getx_signed_64 = zel_getl_signed_64,
    .zel_putx64 = zel_putl64,
    .zel_getx32 = zel_getl32,
    .zel_getx_signed_32 = zel_getl_signed_32,
    .zel_putx32 = zel_putl32,
    .zel_getx16 = zel_getl16,
    .zel_getx_signed_16 = zel_getl_signed_16,
    .zel_putx16 = zel_putl16,
};
constexpr char pe_name[] = "pe-i386";
constexpr char intel_name[] = "coff-Intel-little";
constexpr char z8k_name[] = "coff-z8k";

const zel_arch_info_type *arch32() { return zel_lookup_arch(zel_arch_i386, zel_mach_i386); }
const zel_arch_info_type *arch64() { return zel_lookup_arch(zel_arch_i386, zel_mach_x86_64); }

// A file record with what the engine reads: vector, architecture, direction.
struct FakeFile {
  zel file{};
  explicit FakeFile(const zel_target *vec = &little_vec,
                    const zel_arch_info_type *arch = arch32()) {
    file.xvec = vec;
    file.arch_info = arch;
    file.direction = read_direction;
    file.format = zel_object;
    file.filename = const_cast<char *>("input.o");
  }
};

constexpr zel_vma OUT_VMA = 0x1000;
constexpr zel_vma IN_OFFSET = 0x10;
constexpr zel_vma SYM_SECTION_OFFSET = 0x20;
constexpr zel_size_type SECTION_SIZE = 16;

// One input section placed in one output section, and a section that
// defines the symbols.
struct Layout {
  asection out{};
  asection in{};
  asection def{};
  Layout() {
    out.name = ".data";
    out.vma = OUT_VMA;
    out.output_section = &out;
    in.name = ".data";
    in.size = SECTION_SIZE;
    in.output_section = &out;
    in.output_offset = IN_OFFSET;
    def.name = ".text";
    def.output_section = &out;
    def.output_offset = SYM_SECTION_OFFSET;
  }
};

reloc_howto_type howto(int size, unsigned int bitsize, complain_overflow how, zel_vma dst,
                       bool partial_inplace = false, zel_vma src = 0) {
  return reloc_howto_type{.type = 1,
                          .rightshift = 0,
                          .size = size,
                          .bitsize = bitsize,
                          .pc_relative = false,
                          .bitpos = 0,
                          .complain_on_overflow = how,
                          .special_function = nullptr,
                          .name = "R_TEST",
                          .partial_inplace = partial_inplace,
                          .src_mask = src,
                          .dst_mask = dst,
                          .pcrel_offset = false};
}

const reloc_howto_type abs32 = howto(2, 32, complain_overflow_bitfield, 0xffffffff);
const reloc_howto_type rel32 =
    howto(2, 32, complain_overflow_bitfield, 0xffffffff, true, 0xffffffff);
const reloc_howto_type pc32 = [] {
  reloc_howto_type h = howto(2, 32, complain_overflow_signed, 0xffffffff);
  h.pc_relative = true;
  h.pcrel_offset = true;
  return h;
}();
const reloc_howto_type signed32 = howto(2, 32, complain_overflow_signed, 0xffffffff);
// Fields that add what the contents hold though the addend is not in place.
const reloc_howto_type signed32_adds = howto(2, 32, complain_overflow_signed, 0xffffffff, false,
                                             0xffffffff);
const reloc_howto_type unsigned32_adds = howto(2, 32, complain_overflow_unsigned, 0xffffffff,
                                               false, 0xffffffff);
const reloc_howto_type unsigned8 = howto(0, 8, complain_overflow_unsigned, 0xff);
const reloc_howto_type signed8_inplace = howto(0, 8, complain_overflow_signed, 0xff, true, 0xff);
const reloc_howto_type bitfield8_inplace =
    howto(0, 8, complain_overflow_bitfield, 0xff, true, 0xff);
const reloc_howto_type neg16 = howto(-1, 16, complain_overflow_dont, 0xffff, true, 0xffff);
const reloc_howto_type no_field = howto(3, 0, complain_overflow_dont, 0);
const reloc_howto_type abs64 = howto(4, 64, complain_overflow_dont, 0xffffffffffffffff, false, 0);
const reloc_howto_type shifted = [] {
  // An 8-bit field in bits 8-15 holding the value divided by 4.
  reloc_howto_type h = howto(1, 8, complain_overflow_unsigned, 0xff00);
  h.rightshift = 2;
  h.bitpos = 8;
  return h;
}();

Bytes zeros() { return Bytes(SECTION_SIZE, 0); }
Bytes with(Bytes b, std::size_t at, std::initializer_list<zel_byte> bytes) {
  for (const zel_byte v : bytes) b[at++] = v;
  return b;
}

TEST(ZelReloc, CheckOverflow) {
  struct Case {
    const char *name;
    complain_overflow how;
    unsigned int bitsize;
    unsigned int rightshift;
    unsigned int addrsize;
    zel_vma relocation;
    zel_reloc_status_type expected;
  };
  const Case cases[] = {
      {"signed: negative fits", complain_overflow_signed, 32, 0, 64, 0xffffffff80000000,
       zel_reloc_ok},
      {"signed: 2^31 does not", complain_overflow_signed, 32, 0, 64, 0x80000000,
       zel_reloc_overflow},
      {"signed: 32-bit wrap on a 32-bit address", complain_overflow_signed, 32, 0, 32, 0x80000000,
       zel_reloc_ok},
      {"bitfield: all ones fits", complain_overflow_bitfield, 32, 0, 64, 0xffffffff, zel_reloc_ok},
      {"bitfield: negative fits", complain_overflow_bitfield, 32, 0, 64, 0xffffffff80000000,
       zel_reloc_ok},
      {"bitfield: 2^32 does not", complain_overflow_bitfield, 32, 0, 64, 0x100000000,
       zel_reloc_overflow},
      {"unsigned: field fits", complain_overflow_unsigned, 32, 0, 64, 0xffffffff, zel_reloc_ok},
      {"unsigned: any bit above", complain_overflow_unsigned, 32, 0, 64, 0x100000000,
       zel_reloc_overflow},
      {"unsigned: negative", complain_overflow_unsigned, 32, 0, 64, 0xffffffffffffffff,
       zel_reloc_overflow},
      {"dont: anything", complain_overflow_dont, 8, 0, 64, 0x123456789, zel_reloc_ok},
      {"shifted: top of field", complain_overflow_unsigned, 8, 2, 64, 0x3fc, zel_reloc_ok},
      {"shifted: past the field", complain_overflow_unsigned, 8, 2, 64, 0x400, zel_reloc_overflow},
      {"64-bit field", complain_overflow_signed, 64, 0, 64, 0x8000000000000000, zel_reloc_ok},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zel_check_overflow(c.how, c.bitsize, c.rightshift, c.addrsize, c.relocation),
              c.expected);
  }
}

TEST(ZelReloc, FieldSizes) {
  struct Case {
    int size;
    unsigned int bytes;
  };
  const Case cases[] = {{0, 1}, {1, 2}, {-1, 2}, {2, 4}, {-2, 4}, {3, 0}, {4, 8}, {8, 16}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    const reloc_howto_type h = howto(c.size, 8, complain_overflow_dont, 0);
    EXPECT_EQ(zel_get_reloc_size(&h), c.bytes);
  }
}

TEST(ZelRelocDeathTest, ImpossibleSizeCodeEndsTheProcess) {
  const reloc_howto_type bad = howto(5, 8, complain_overflow_dont, 0);
  EXPECT_EXIT(zel_get_reloc_size(&bad), testing::ExitedWithCode(1), "zel/reloc");
}

TEST(ZelReloc, FinalLinkRelocate) {
  struct Case {
    const char *name;
    const reloc_howto_type *howto;
    const zel_target *vec;
    const zel_arch_info_type *arch;
    Bytes before;
    zel_vma address;
    zel_vma value;
    zel_vma addend;
    zel_reloc_status_type status;
    Bytes after;
    // Whether a back end's loop may take the plain path for the howto: a
    // little-endian field of four or eight bytes at bit 0, added.
    bool plain = false;
  };
  const Case cases[] = {
      {"absolute 32", &abs32, &little_vec, arch32(), zeros(), 4, 0x12345678, 4, zel_reloc_ok,
       with(zeros(), 4, {0x7c, 0x56, 0x34, 0x12}), true},
      {"big-endian field", &abs32, &big_vec, arch32(), zeros(), 0, 0x12345678, 0, zel_reloc_ok,
       with(zeros(), 0, {0x12, 0x34, 0x56, 0x78})},
      // The place is 0x1000 + 0x10 + 8.
      {"pc-relative", &pc32, &little_vec, arch32(), zeros(), 8, 0x2000, zel_vma(-4), zel_reloc_ok,
       with(zeros(), 8, {0xe4, 0x0f, 0x00, 0x00}), true},
      {"in-place addend is added", &rel32, &little_vec, arch32(), with(zeros(), 0, {0x10, 0, 0, 0}),
       0, 0x100, 0, zel_reloc_ok, with(zeros(), 0, {0x10, 0x01, 0, 0}), true},
      {"field past the end", &abs32, &little_vec, arch32(), zeros(), SECTION_SIZE - 3, 1, 0,
       zel_reloc_outofrange, zeros(), true},
      {"address far past the end", &abs32, &little_vec, arch32(), zeros(), ~zel_vma{0} - 1, 1, 0,
       zel_reloc_outofrange, zeros(), true},
      {"field ending at the end", &abs32, &little_vec, arch32(), zeros(), SECTION_SIZE - 4, 1, 0,
       zel_reloc_ok, with(zeros(), SECTION_SIZE - 4, {1, 0, 0, 0}), true},
      {"no field at the very end", &no_field, &little_vec, arch32(), zeros(), SECTION_SIZE, 1, 0,
       zel_reloc_ok, zeros()},
      {"signed overflow still writes", &signed32, &little_vec, arch64(), zeros(), 0, 0x80000000, 0,
       zel_reloc_overflow, with(zeros(), 0, {0, 0, 0, 0x80}), true},
      {"signed negative on 64-bit", &signed32, &little_vec, arch64(), zeros(), 0,
       0xffffffff80000000, 0, zel_reloc_ok, with(zeros(), 0, {0, 0, 0, 0x80}), true},
      {"signed negative past 32 bits", &signed32, &little_vec, arch64(), zeros(), 0,
       0xffffffff7fffffff, 0, zel_reloc_overflow, with(zeros(), 0, {0xff, 0xff, 0xff, 0x7f}),
       true},
      {"contents added, the sum overflows signed", &signed32_adds, &little_vec, arch64(),
       with(zeros(), 4, {0xff, 0xff, 0xff, 0x7f}), 4, 1, 0, zel_reloc_overflow,
       with(zeros(), 4, {0, 0, 0, 0x80}), true},
      {"contents added, a negative sum fits", &signed32_adds, &little_vec, arch64(),
       with(zeros(), 4, {0xfc, 0xff, 0xff, 0xff}), 4, 0x10, 0, zel_reloc_ok,
       with(zeros(), 4, {0x0c, 0, 0, 0}), true},
      {"contents added, a negative sum overflows", &signed32_adds, &little_vec, arch64(),
       with(zeros(), 4, {0, 0, 0, 0x80}), 4, ~zel_vma{0}, 0, zel_reloc_overflow,
       with(zeros(), 4, {0xff, 0xff, 0xff, 0x7f}), true},
      // Nothing in the field to add: the value alone decides.
      {"contents empty, the top of the field fits", &signed32_adds, &little_vec, arch64(),
       zeros(), 4, 0x7fffffff, 0, zel_reloc_ok, with(zeros(), 4, {0xff, 0xff, 0xff, 0x7f}), true},
      {"contents empty, past the field overflows", &signed32_adds, &little_vec, arch64(),
       zeros(), 4, 0x80000000, 0, zel_reloc_overflow, with(zeros(), 4, {0, 0, 0, 0x80}), true},
      {"contents added, the sum overflows unsigned", &unsigned32_adds, &little_vec, arch64(),
       with(zeros(), 0, {0xff, 0xff, 0xff, 0xff}), 0, 1, 0, zel_reloc_overflow, zeros(), true},
      {"unsigned 32 on 64-bit overflows", &unsigned32_adds, &little_vec, arch64(), zeros(), 0,
       0x100000000, 0, zel_reloc_overflow, zeros(), true},
      {"bitfield wraps on a 32-bit address", &abs32, &little_vec, arch32(), zeros(), 0,
       0x100000010, 0, zel_reloc_ok, with(zeros(), 0, {0x10, 0, 0, 0}), true},
      {"bitfield overflows on a 64-bit address", &abs32, &little_vec, arch64(), zeros(), 0,
       0x100000010, 0, zel_reloc_overflow, with(zeros(), 0, {0x10, 0, 0, 0}), true},
      {"big-endian field added", &signed32_adds, &big_vec, arch64(),
       with(zeros(), 0, {0x7f, 0xff, 0xff, 0xff}), 0, 1, 0, zel_reloc_overflow,
       with(zeros(), 0, {0x80, 0, 0, 0})},
      {"unsigned byte overflows", &unsigned8, &little_vec, arch32(), zeros(), 3, 0x100, 0,
       zel_reloc_overflow, zeros()},
      {"negated 16-bit field", &neg16, &little_vec, arch32(), with(zeros(), 2, {0x10, 0}), 2, 5, 0,
       zel_reloc_ok, with(zeros(), 2, {0x0b, 0})},
      {"in-place signed addition overflows", &signed8_inplace, &little_vec, arch32(),
       with(zeros(), 0, {0x7f}), 0, 1, 0, zel_reloc_overflow, with(zeros(), 0, {0x80})},
      {"in-place bitfield addition fits", &bitfield8_inplace, &little_vec, arch32(),
       with(zeros(), 0, {0x7f}), 0, 1, 0, zel_reloc_ok, with(zeros(), 0, {0x80})},
      {"shift and bit position", &shifted, &little_vec, arch32(), with(zeros(), 0, {0xaa, 0}), 0,
       0x40, 0, zel_reloc_ok, with(zeros(), 0, {0xaa, 0x10})},
      {"64-bit field", &abs64, &little_vec, arch64(), zeros(), 8, 0x1122334455667788, 0,
       zel_reloc_ok, with(zeros(), 8, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}), true},
      {"64-bit field past the end", &abs64, &little_vec, arch64(), zeros(), 9, 1, 0,
       zel_reloc_outofrange, zeros(), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFile f(c.vec, c.arch);
    Layout layout;
    Bytes contents = c.before;
    EXPECT_EQ(_zel_final_link_relocate(c.howto, &f.file, &layout.in, contents.data(), c.address,
                                       c.value, c.addend),
              c.status);
    EXPECT_EQ(contents, c.after);

    // The plain path writes exactly what the general one does when that
    // succeeds, and leaves the field alone otherwise, for the general path
    // to write and report.
    Bytes plainly = c.before;
    const zel_reloc_section_facts facts = _zel_reloc_section_facts(&f.file, &layout.in, plainly.data());
    const zel_plain_field field = _zel_plain_field(c.howto, facts);
    EXPECT_EQ(field.bytes != 0, c.plain);
    if (field.bytes == 0) continue;
    EXPECT_EQ(_zel_final_link_relocate_plainly(field, facts, c.address, c.value, c.addend),
              c.status == zel_reloc_ok);
    EXPECT_EQ(plainly, c.status == zel_reloc_ok ? c.after : c.before);
  }
}

TEST(ZelReloc, SectionLimitFollowsTheRawSizeOfReadFiles) {
  Layout layout;
  layout.in.rawsize = 8;  // the size before relaxation
  Bytes contents = zeros();
  FakeFile reading;
  EXPECT_EQ(_zel_final_link_relocate(&abs32, &reading.file, &layout.in, contents.data(), 8, 1, 0),
            zel_reloc_outofrange);
  const zel_reloc_section_facts read_facts =
      _zel_reloc_section_facts(&reading.file, &layout.in, contents.data());
  EXPECT_FALSE(_zel_final_link_relocate_plainly(_zel_plain_field(&abs32, read_facts), read_facts,
                                                8, 1, 0));
  EXPECT_EQ(contents, zeros());
  FakeFile writing;
  writing.file.direction = write_direction;
  EXPECT_EQ(_zel_final_link_relocate(&abs32, &writing.file, &layout.in, contents.data(), 8, 1, 0),
            zel_reloc_ok);
  EXPECT_EQ(contents, with(zeros(), 8, {1, 0, 0, 0}));
}

// A relocation entry against a symbol, with the storage that it points to.
struct Reloc {
  asymbol sym{};
  asymbol *slot = &sym;
  arelent entry{};
  Reloc(asection *section, zel_vma value, const reloc_howto_type *h, zel_vma address,
        zel_vma addend, flagword flags = SYM_GLOBAL) {
    sym.name = "target";
    sym.section = section;
    sym.value = value;
    sym.flags = flags;
    entry.sym_ptr_ptr = &slot;
    entry.howto = h;
    entry.address = address;
    entry.addend = addend;
  }
};

zel_reloc_status_type dangerous_special(zel *, arelent *, asymbol *, void *, asection *, zel *,
                                        char **error_message) {
  *error_message = const_cast<char *>("too far");
  return zel_reloc_dangerous;
}
zel_reloc_status_type continue_special(zel *, arelent *reloc, asymbol *, void *, asection *, zel *,
                                       char **) {
  reloc->addend += 1;
  return zel_reloc_continue;
}

TEST(ZelReloc, PerformRelocation) {
  FakeFile outfile;
  reloc_howto_type dangerous = abs32;
  dangerous.special_function = dangerous_special;
  reloc_howto_type continuing = abs32;
  continuing.special_function = continue_special;
  const reloc_howto_type signed8 = howto(0, 8, complain_overflow_signed, 0xff);

  enum Place { DEFINED, UNDEFINED, ABSOLUTE, COMMON };
  struct Case {
    const char *name;
    const reloc_howto_type *howto;
    const zel_target *vec;
    Place place;
    flagword flags;
    bool relocatable;
    Bytes before;
    zel_reloc_status_type status;
    Bytes after;
    zel_vma addend_after;
    zel_vma address_after;
  };
  // The symbol has value 4 in a section placed at 0x1000 + 0x20; the entry
  // sits at offset 4 with addend 0x100.
  const Case cases[] = {
      {"final placement", &abs32, &little_vec, DEFINED, SYM_GLOBAL, false, zeros(), zel_reloc_ok,
       with(zeros(), 4, {0x24, 0x11, 0, 0}), 0x100, 4},
      {"relocatable, addend in the entry", &abs32, &little_vec, DEFINED, SYM_GLOBAL, true, zeros(),
       zel_reloc_ok, zeros(), 0x124, 4 + IN_OFFSET},
      {"relocatable, in place", &rel32, &little_vec, DEFINED, SYM_GLOBAL, true, zeros(),
       zel_reloc_ok, with(zeros(), 4, {0x24, 0x11, 0, 0}), 0x1124, 4 + IN_OFFSET},
      {"coff keeps the addend in the contents only", &rel32, &coff_vec<pe_name>, DEFINED,
       SYM_GLOBAL, true, zeros(), zel_reloc_ok, with(zeros(), 4, {0x24, 0x10, 0, 0}), 0,
       4 + IN_OFFSET},
      {"coff-Intel keeps both", &rel32, &coff_vec<intel_name>, DEFINED, SYM_GLOBAL, true, zeros(),
       zel_reloc_ok, with(zeros(), 4, {0x24, 0x11, 0, 0}), 0x1124, 4 + IN_OFFSET},
      {"undefined symbol is still written", &abs32, &little_vec, UNDEFINED, SYM_GLOBAL, false,
       zeros(), zel_reloc_undefined, with(zeros(), 4, {0x04, 0x01, 0, 0}), 0x100, 4},
      {"undefined wins over overflow", &signed8, &little_vec, UNDEFINED, SYM_GLOBAL, false, zeros(),
       zel_reloc_undefined, with(zeros(), 4, {0x04}), 0x100, 4},
      {"overflow when defined", &signed8, &little_vec, DEFINED, SYM_GLOBAL, false, zeros(),
       zel_reloc_overflow, with(zeros(), 4, {0x24}), 0x100, 4},
      {"undefined weak is fine", &abs32, &little_vec, UNDEFINED, SYM_WEAK, false, zeros(),
       zel_reloc_ok, with(zeros(), 4, {0x04, 0x01, 0, 0}), 0x100, 4},
      {"absolute symbol in relocatable output only moves", &rel32, &little_vec, ABSOLUTE,
       SYM_GLOBAL, true, zeros(), zel_reloc_ok, zeros(), 0x100, 4 + IN_OFFSET},
      {"common symbol value is not added", &abs32, &little_vec, COMMON, SYM_GLOBAL, false, zeros(),
       zel_reloc_ok, with(zeros(), 4, {0x00, 0x01, 0, 0}), 0x100, 4},
      {"negated 16-bit field", &neg16, &little_vec, DEFINED, SYM_GLOBAL, false,
       with(zeros(), 4, {0x00, 0x20}), zel_reloc_ok, with(zeros(), 4, {0xdc, 0x0e}), 0x100, 4},
      {"special function decides", &dangerous, &little_vec, DEFINED, SYM_GLOBAL, false, zeros(),
       zel_reloc_dangerous, zeros(), 0x100, 4},
      {"special function lets the generic code go on", &continuing, &little_vec, DEFINED,
       SYM_GLOBAL, false, zeros(), zel_reloc_ok, with(zeros(), 4, {0x25, 0x11, 0, 0}), 0x101, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFile f(c.vec);
    Layout layout;
    asection *const places[] = {&layout.def, zel_und_section_ptr, zel_abs_section_ptr,
                                zel_com_section_ptr};
    Reloc r(places[c.place], 4, c.howto, 4, 0x100, c.flags);
    Bytes contents = c.before;
    char *message = nullptr;
    EXPECT_EQ(zel_perform_relocation(&f.file, &r.entry, contents.data(), &layout.in,
                                     c.relocatable ? &outfile.file : nullptr, &message),
              c.status);
    EXPECT_EQ(contents, c.after);
    EXPECT_EQ(r.entry.addend, c.addend_after);
    EXPECT_EQ(r.entry.address, c.address_after);
  }
}

TEST(ZelReloc, PerformRelocationEdges) {
  FakeFile f;
  Layout layout;
  Bytes contents = zeros();
  char *message = nullptr;

  Reloc unknown(&layout.def, 0, nullptr, 0, 0);
  EXPECT_EQ(zel_perform_relocation(&f.file, &unknown.entry, contents.data(), &layout.in, nullptr,
                                   &message),
            zel_reloc_undefined);

  Reloc past(&layout.def, 0, &abs32, SECTION_SIZE - 2, 0);
  EXPECT_EQ(
      zel_perform_relocation(&f.file, &past.entry, contents.data(), &layout.in, nullptr, &message),
      zel_reloc_outofrange);

  const reloc_howto_type wide = howto(8, 128, complain_overflow_dont, 0);
  Reloc sixteen(&layout.def, 0, &wide, 0, 0);
  EXPECT_EQ(zel_perform_relocation(&f.file, &sixteen.entry, contents.data(), &layout.in, nullptr,
                                   &message),
            zel_reloc_other);
  EXPECT_EQ(contents, zeros());

  reloc_howto_type dangerous = abs32;
  dangerous.special_function = dangerous_special;
  Reloc warned(&layout.def, 0, &dangerous, 0, 0);
  EXPECT_EQ(zel_perform_relocation(&f.file, &warned.entry, contents.data(), &layout.in, nullptr,
                                   &message),
            zel_reloc_dangerous);
  EXPECT_STREQ(message, "too far");
}

TEST(ZelReloc, InstallRelocation) {
  reloc_howto_type pcrel_inplace = rel32;
  pcrel_inplace.pc_relative = true;
  pcrel_inplace.pcrel_offset = true;
  reloc_howto_type pcrel_rela = abs32;
  pcrel_rela.pc_relative = true;
  pcrel_rela.pcrel_offset = true;

  struct Case {
    const char *name;
    const reloc_howto_type *howto;
    const zel_target *vec;
    zel_reloc_status_type status;
    Bytes after;
    zel_vma addend_after;
  };
  // Symbol value 4 in a section at 0x1000 + 0x20, entry at 4, addend 0x100.
  const Case cases[] = {
      {"addend in the entry, no output address", &abs32, &little_vec, zel_reloc_ok, zeros(), 0x124},
      {"in place with the output address", &rel32, &little_vec, zel_reloc_ok,
       with(zeros(), 4, {0x24, 0x11, 0, 0}), 0x1124},
      // 0x1124 - (0x1000 + 0x10) - 4
      {"pc-relative in place subtracts the offset", &pcrel_inplace, &little_vec, zel_reloc_ok,
       with(zeros(), 4, {0x10, 0x01, 0, 0}), 0x110},
      // 0x124 - (0x1000 + 0x10), the offset is kept
      {"pc-relative in the entry keeps the offset", &pcrel_rela, &little_vec, zel_reloc_ok, zeros(),
       zel_vma(0x124) - 0x1010},
      {"coff", &rel32, &coff_vec<pe_name>, zel_reloc_ok, with(zeros(), 4, {0x24, 0x10, 0, 0}), 0},
      {"coff-z8k keeps its addend", &rel32, &coff_vec<z8k_name>, zel_reloc_ok,
       with(zeros(), 4, {0x24, 0x10, 0, 0}), 0x100},
      {"coff-Intel", &rel32, &coff_vec<intel_name>, zel_reloc_ok,
       with(zeros(), 4, {0x24, 0x11, 0, 0}), 0x1124},
      {"negated 16-bit is not supported", &neg16, &little_vec, zel_reloc_other, zeros(), 0x1124},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFile f(c.vec);
    f.file.direction = write_direction;
    Layout layout;
    Reloc r(&layout.def, 4, c.howto, 4, 0x100);
    Bytes contents = zeros();
    // The assembler hands a pointer into a fragment and that fragment's
    // offset in the section.
    constexpr zel_vma FRAGMENT_OFFSET = 2;
    char *message = nullptr;
    EXPECT_EQ(zel_install_relocation(&f.file, &r.entry, contents.data() + FRAGMENT_OFFSET,
                                     FRAGMENT_OFFSET, &layout.in, &message),
              c.status);
    EXPECT_EQ(contents, c.after);
    EXPECT_EQ(r.entry.addend, c.addend_after);
    EXPECT_EQ(r.entry.address, 4 + IN_OFFSET);
  }
}

TEST(ZelReloc, InstallChecksOverflowAndRange) {
  FakeFile f;
  f.file.direction = write_direction;
  Layout layout;
  Bytes contents = zeros();
  char *message = nullptr;
  Reloc big(&layout.def, 0, &signed8_inplace, 0, 0x80);
  EXPECT_EQ(zel_install_relocation(&f.file, &big.entry, contents.data(), 0, &layout.in, &message),
            zel_reloc_overflow);
  Reloc past(&layout.def, 0, &rel32, SECTION_SIZE, 0);
  EXPECT_EQ(zel_install_relocation(&f.file, &past.entry, contents.data(), 0, &layout.in, &message),
            zel_reloc_outofrange);
}

// A fragment far up its section (after a huge alignment): the field is
// found from the fragment's own bytes, with no pointer formed below them.
TEST(ZelReloc, InstallInAFragmentFarUpTheSection) {
  FakeFile f;
  f.file.direction = write_direction;
  Layout layout;
  constexpr zel_vma FRAGMENT_OFFSET = zel_vma{1} << 62;
  layout.in.size = FRAGMENT_OFFSET + SECTION_SIZE;
  Bytes contents = zeros();
  char *message = nullptr;
  Reloc r(&layout.def, 4, &rel32, FRAGMENT_OFFSET + 4, 0x100);
  EXPECT_EQ(zel_install_relocation(&f.file, &r.entry, contents.data(), FRAGMENT_OFFSET, &layout.in,
                                   &message),
            zel_reloc_ok);
  EXPECT_EQ(contents, with(zeros(), 4, {0x24, 0x11, 0, 0}));
}

TEST(ZelReloc, ClearContents) {
  const reloc_howto_type abs64_all = howto(4, 64, complain_overflow_dont, ~zel_vma{0});
  const reloc_howto_type high_half = howto(2, 32, complain_overflow_dont, 0xffff0000);
  const reloc_howto_type even_bits = howto(1, 16, complain_overflow_dont, 0xfffe);
  struct Case {
    const char *name;
    const char *section;
    const reloc_howto_type *howto;
    zel_vma offset;
    zel_reloc_status_type status;
    Bytes after;
  };
  const Bytes ones(SECTION_SIZE, 0xff);
  const Case cases[] = {
      {"range list keeps a non-zero word", ".debug_ranges", &abs64_all, 8, zel_reloc_ok,
       with(ones, 8, {1, 0, 0, 0, 0, 0, 0, 0})},
      {"other sections are cleared", ".debug_info", &abs64_all, 8, zel_reloc_ok,
       with(ones, 8, {0, 0, 0, 0, 0, 0, 0, 0})},
      {"only the destination bits", ".data", &high_half, 0, zel_reloc_ok,
       with(ones, 0, {0xff, 0xff, 0, 0})},
      {"bit 0 outside the mask stays", ".debug_ranges", &even_bits, 0, zel_reloc_ok,
       with(ones, 0, {0x01, 0x00})},
      {"field past the end is not written", ".debug_ranges", &abs64_all, 12, zel_reloc_outofrange,
       ones},
      {"no field", ".data", &no_field, SECTION_SIZE, zel_reloc_ok, ones},
      {"a word past the end of other sections", ".data", &abs64_all, 12, zel_reloc_outofrange,
       ones},
      {"a word that ends the section", ".eh_frame", &abs64_all, SECTION_SIZE - 8, zel_reloc_ok,
       with(ones, SECTION_SIZE - 8, {0, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFile f(&little_vec, arch64());
    Layout layout;
    layout.in.name = c.section;
    Bytes contents = ones;
    EXPECT_EQ(_zel_clear_contents(c.howto, &f.file, &layout.in, contents.data(), c.offset),
              c.status);
    EXPECT_EQ(contents, c.after);

    // The plain path, never taken for a range list, clears what the general
    // one does and leaves a field past the end alone for it to report.
    if (std::strcmp(c.section, ".debug_ranges") == 0) continue;
    Bytes plainly = ones;
    const zel_reloc_section_facts facts =
        _zel_reloc_section_facts(&f.file, &layout.in, plainly.data());
    const zel_plain_field field = _zel_plain_field(c.howto, facts);
    if (field.bytes == 0) continue;
    EXPECT_EQ(_zel_clear_plainly(field, facts, c.offset), c.status == zel_reloc_ok);
    EXPECT_EQ(plainly, c.after);
  }
}

TEST(ZelReloc, CodeNames) {
  struct Case {
    int code;
    const char *name;
  };
  const Case cases[] = {
      {0, "@@uninitialized@@"},
      {ZEL_RELOC_64, "ZEL_RELOC_64"},
      {7, "ZEL_RELOC_8"},
      {14, "ZEL_RELOC_32_SECREL"},
      {36, "ZEL_RELOC_SIZE32"},
      {62, "ZEL_RELOC_RVA"},
      {72, "ZEL_RELOC_NONE"},
      {74, "ZEL_RELOC_SPARC22"},
      {352, "ZEL_RELOC_386_GOT32"},
      {376, "ZEL_RELOC_386_GOT32X"},
      {377, "ZEL_RELOC_X86_64_GOT32"},
      {384, "ZEL_RELOC_X86_64_32S"},
      {407, "ZEL_RELOC_X86_64_REX_GOTPCRELX"},
      {550, "ZEL_RELOC_CTOR"},
      {1381, "ZEL_RELOC_VTABLE_INHERIT"},
      {1382, "ZEL_RELOC_VTABLE_ENTRY"},
      {1681, "ZEL_RELOC_RELC"},
      {2181, "@@overflow: ZEL_RELOC_UNUSED@@"},
      {2182, nullptr},
      {-1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    const char *const name = zel_get_reloc_code_name(static_cast<zel_reloc_code_real_type>(c.code));
    if (c.name == nullptr)
      EXPECT_EQ(name, nullptr);
    else
      EXPECT_STREQ(name, c.name);
  }
  EXPECT_EQ(ZEL_RELOC_X86_64_PC32_BND, 404);
  EXPECT_EQ(ZEL_RELOC_386_TLS_DESC_CALL, 373);
  // Every code between the ends has a name of its own.
  for (int code = 1; code < ZEL_RELOC_UNUSED; ++code) {
    const char *const name = zel_get_reloc_code_name(static_cast<zel_reloc_code_real_type>(code));
    ASSERT_NE(name, nullptr) << code;
    EXPECT_EQ(std::strncmp(name, "ZEL_", 4), 0) << code;
  }
}

std::vector<std::string> assertions;
void record_assertion(const char *, const char *, const char *file, int) {
  assertions.push_back(file);
}

TEST(ZelReloc, DefaultTypeLookup) {
  const zel_assert_handler_type old = zel_set_assert_handler(record_assertion);
  const zel_arch_info_type odd_width = [] {
    zel_arch_info_type a = zel_default_arch_struct;
    a.bits_per_address = 16;
    return a;
  }();
  struct Case {
    const char *name;
    const zel_arch_info_type *arch;
    zel_reloc_code_real_type code;
    const reloc_howto_type *expected;
    std::size_t assertions;
  };
  const Case cases[] = {
      {"constructor on 32 bits", arch32(), ZEL_RELOC_CTOR, &zel_howto_32, 0},
      {"constructor on 64 bits", arch64(), ZEL_RELOC_CTOR, &zel_howto_32, 1},
      {"constructor on 16 bits", &odd_width, ZEL_RELOC_CTOR, nullptr, 1},
      {"any other code", arch32(), ZEL_RELOC_32, nullptr, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    assertions.clear();
    FakeFile f(&little_vec, c.arch);
    EXPECT_EQ(zel_default_reloc_type_lookup(&f.file, c.code), c.expected);
    ASSERT_EQ(assertions.size(), c.assertions);
    for (const std::string &file : assertions) EXPECT_EQ(file, "zel/reloc");
  }
  zel_set_assert_handler(old);

  EXPECT_STREQ(zel_howto_32.name, "VRT32");
  EXPECT_EQ(zel_get_reloc_size(&zel_howto_32), 4u);
  EXPECT_TRUE(zel_howto_32.pcrel_offset);
  EXPECT_STREQ(none_howto.name, "unused");
  EXPECT_EQ(zel_get_reloc_size(&none_howto), 1u);
  EXPECT_EQ(none_howto.dst_mask, 0u);
}

// What the link callbacks of a test link saw.
struct Seen {
  std::vector<std::string> einfo;
  std::vector<std::string> overflow;   // symbol and relocation names
  std::vector<std::string> undefined;  // symbol names
  std::vector<std::string> dangerous;  // messages
};
Seen seen;
void test_einfo(const char *fmt, ...) { seen.einfo.push_back(fmt); }
void test_reloc_overflow(zel_link_info *, zel_link_hash_entry *, const char *name,
                         const char *reloc_name, zel_vma, zel *, asection *, zel_vma) {
  seen.overflow.push_back(std::string(name) + " " + reloc_name);
}
void test_undefined(zel_link_info *, const char *name, zel *, asection *, zel_vma, bool error) {
  EXPECT_TRUE(error);
  seen.undefined.push_back(name);
}
void test_dangerous(zel_link_info *, const char *message, zel *, asection *, zel_vma) {
  seen.dangerous.push_back(message);
}
const zel_link_callbacks test_callbacks = {
    .undefined_symbol = test_undefined,
    .reloc_overflow = test_reloc_overflow,
    .reloc_dangerous = test_dangerous,
    .einfo = test_einfo,
};

TEST(ZelReloc, GenericRelax) {
  seen = {};
  zel_link_info info{};
  info.callbacks = &test_callbacks;
  FakeFile f;
  Layout layout;
  bool again = true;
  info.type = type_pde;
  EXPECT_TRUE(zel_generic_relax_section(&f.file, &layout.in, &info, &again));
  EXPECT_FALSE(again);
  EXPECT_TRUE(seen.einfo.empty());
  info.type = type_relocatable;
  EXPECT_FALSE(zel_generic_relax_section(&f.file, &layout.in, &info, &again));
  ASSERT_EQ(seen.einfo.size(), 1u);
  EXPECT_EQ(seen.einfo[0], "%P%F: --relax and -r may not be used together\n");

  EXPECT_TRUE(zel_generic_gc_sections(&f.file, &info));
  EXPECT_TRUE(zel_generic_merge_sections(&f.file, &info));
}

std::vector<std::string> handled;
void record_error(const char *fmt, ...) { handled.push_back(fmt); }

TEST(ZelReloc, GenericSectionFlags) {
  handled.clear();
  const zel_error_handler_type old = zel_set_error_handler(record_error);
  zel_link_info info{};
  Layout layout;
  EXPECT_TRUE(zel_generic_lookup_section_flags(&info, nullptr, &layout.in));
  EXPECT_TRUE(handled.empty());
  int clause = 0;
  EXPECT_FALSE(
      zel_generic_lookup_section_flags(&info, reinterpret_cast<flag_info *>(&clause), &layout.in));
  zel_set_error_handler(old);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0], "INPUT_SECTION_FLAGS are not supported.\n");
}

// An input file whose relocations come from the test.
std::vector<arelent *> test_relocs;
long test_reloc_upper_bound(zel *, asection *) {
  return static_cast<long>((test_relocs.size() + 1) * sizeof(arelent *));
}
long test_canonicalize_reloc(zel *, asection *, arelent **location, asymbol **) {
  for (std::size_t i = 0; i < test_relocs.size(); ++i) location[i] = test_relocs[i];
  location[test_relocs.size()] = nullptr;
  return static_cast<long>(test_relocs.size());
}
const zel_target reloc_source_vec = [] {
  zel_target t = little_vec;
  t._get_reloc_upper_bound = test_reloc_upper_bound;
  t._zel_canonicalize_reloc = test_canonicalize_reloc;
  return t;
}();

struct RelocatedSection {
  FakeFile input{&reloc_source_vec, arch32()};
  FakeFile output;
  Layout layout;
  asection dropped{};
  Bytes stored;
  zel_link_order order{};
  zel_link_info info{};
  std::vector<arelent *> out_relocs = std::vector<arelent *>(8, nullptr);

  explicit RelocatedSection(const char *name) {
    stored = Bytes(SECTION_SIZE, 0x11);
    layout.in.name = name;
    layout.in.owner = &input.file;
    layout.in.flags = CONTENTS | IN_MEMORY;
    layout.in.contents = stored.data();
    layout.out.orelocation = out_relocs.data();
    dropped.name = ".text.unused";
    dropped.output_section = zel_abs_section_ptr;
    order.type = zel_indirect_link_order;
    order.u.indirect.section = &layout.in;
    info.callbacks = &test_callbacks;
    info.output_zel = &output.file;
  }
};

TEST(ZelReloc, GenericRelocatedContents) {
  seen = {};
  RelocatedSection s(".debug_ranges");
  const reloc_howto_type abs8 = howto(0, 8, complain_overflow_signed, 0xff);
  Reloc defined(&s.layout.def, 4, &abs32, 0, 0);
  Reloc against_dropped(&s.dropped, 0, &abs32, 4, 7);
  Reloc overflowing(&s.layout.def, 0x100, &abs8, 8, 0);
  Reloc undefined(zel_und_section_ptr, 0, &abs8, 9, 2);
  test_relocs = {&defined.entry, &against_dropped.entry, &overflowing.entry, &undefined.entry};

  zel_byte *const got = zel_generic_get_relocated_section_contents(
      &s.output.file, &s.info, &s.order, nullptr, false, nullptr);
  ASSERT_NE(got, nullptr);
  // 0x1024 + in-place bytes are not added (no source mask); the dropped
  // field keeps only a 1; 0x1120 truncated; the undefined symbol gets 2.
  const Bytes expected = {0x24, 0x10, 0,    0,    0x01, 0,    0,    0,
                          0x20, 0x02, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
  EXPECT_EQ(Bytes(got, got + SECTION_SIZE), expected);
  EXPECT_EQ(s.stored, Bytes(SECTION_SIZE, 0x11));
  std::free(got);

  EXPECT_EQ(against_dropped.entry.howto, &none_howto);
  EXPECT_EQ(against_dropped.entry.addend, 0u);
  EXPECT_EQ(against_dropped.entry.sym_ptr_ptr, zel_abs_section_ptr->symbol_ptr_ptr);
  EXPECT_EQ(seen.overflow, std::vector<std::string>{"target R_TEST"});
  EXPECT_EQ(seen.undefined, std::vector<std::string>{"target"});
  EXPECT_TRUE(seen.einfo.empty());
  EXPECT_EQ(s.layout.out.reloc_count, 0u);
}

TEST(ZelReloc, GenericRelocatedContentsForRelocatableOutput) {
  seen = {};
  RelocatedSection s(".data");
  Bytes buffer(SECTION_SIZE, 0);
  Reloc defined(&s.layout.def, 4, &abs32, 0, 0);
  Reloc against_dropped(&s.dropped, 0, &abs32, 4, 7);
  test_relocs = {&defined.entry, &against_dropped.entry};

  zel_byte *const got = zel_generic_get_relocated_section_contents(
      &s.output.file, &s.info, &s.order, buffer.data(), true, nullptr);
  ASSERT_EQ(got, buffer.data());
  // The value moves into the entry; the dropped field is cleared.
  EXPECT_EQ(buffer, with(Bytes(SECTION_SIZE, 0x11), 0, {0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0}));
  EXPECT_EQ(defined.entry.addend, 4 + SYM_SECTION_OFFSET);
  EXPECT_EQ(defined.entry.address, IN_OFFSET);
  ASSERT_EQ(s.layout.out.reloc_count, 2u);
  EXPECT_EQ(s.out_relocs[0], &defined.entry);
  EXPECT_EQ(s.out_relocs[1], &against_dropped.entry);
}

TEST(ZelReloc, GenericRelocatedContentsFailures) {
  struct Case {
    const char *name;
    bool no_symbol;
    zel_vma address;
    const char *message;
  };
  const Case cases[] = {
      {"relocation without a symbol", true, 0,
       "%X%P: %B(%A): error: relocation for offset %V has no value\n"},
      {"field past the end", false, SECTION_SIZE - 1,
       "%X%P: %B(%A): relocation \"%R\" goes out of range\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    seen = {};
    RelocatedSection s(".data");
    Reloc r(&s.layout.def, 0, &abs32, c.address, 0);
    if (c.no_symbol) r.slot = nullptr;
    test_relocs = {&r.entry};
    Bytes buffer(SECTION_SIZE, 0);
    EXPECT_EQ(zel_generic_get_relocated_section_contents(&s.output.file, &s.info, &s.order,
                                                         buffer.data(), false, nullptr),
              nullptr);
    EXPECT_EQ(seen.einfo, std::vector<std::string>{c.message});
    // A buffer allocated by the call itself is released on failure; the
    // sanitizer's leak check holds the test to that.
    EXPECT_EQ(zel_generic_get_relocated_section_contents(&s.output.file, &s.info, &s.order, nullptr,
                                                         false, nullptr),
              nullptr);
  }
}

TEST(ZelReloc, GenericRelocatedContentsWithoutRelocations) {
  RelocatedSection s(".data");
  test_relocs.clear();
  zel_byte *const got = zel_generic_get_relocated_section_contents(
      &s.output.file, &s.info, &s.order, nullptr, false, nullptr);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Bytes(got, got + SECTION_SIZE), Bytes(SECTION_SIZE, 0x11));
  std::free(got);
}

TEST(ZelReloc, LookupsForwardToTheVector) {
  struct Lookups {
    static const reloc_howto_type *by_code(zel *, zel_reloc_code_real_type code) {
      return code == ZEL_RELOC_32 ? &abs32 : nullptr;
    }
    static const reloc_howto_type *by_name(zel *, const char *name) {
      return std::strcmp(name, "R_TEST") == 0 ? &abs32 : nullptr;
    }
  };
  zel_target vec = little_vec;
  vec.reloc_type_lookup = Lookups::by_code;
  vec.reloc_name_lookup = Lookups::by_name;
  FakeFile f(&vec);
  EXPECT_EQ(zel_reloc_type_lookup(&f.file, ZEL_RELOC_32), &abs32);
  EXPECT_EQ(zel_reloc_type_lookup(&f.file, ZEL_RELOC_16), nullptr);
  EXPECT_EQ(zel_reloc_name_lookup(&f.file, "R_TEST"), &abs32);
  EXPECT_EQ(zel_reloc_name_lookup(&f.file, "R_OTHER"), nullptr);
}

}  // namespace
