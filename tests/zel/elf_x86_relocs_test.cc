// The i386 and x86-64 relocation howtos: every row against the psABI
// tables, the lookups by generic code and by name, and the conversion of
// relocations read from a file.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "elf-zel-more.h"
#include "elf-zel-write.h"
#include "elf/i386.h"
#include "elf/x86-64.h"
#include "zel-reloc-codes.h"
#include "zel-reloc-engine.h"
#include "zel.h"

namespace {

// Messages the library reports, with the type argument of the
// invalid-relocation message.
struct Reported {
  std::string fmt;
  int type;
};
std::vector<Reported> reported;
void record_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  (void)va_arg(ap, zel *);
  const int type = va_arg(ap, int);
  va_end(ap);
  reported.push_back({fmt, type});
}
int assertions = 0;
void record_assert(const char *, const char *, const char *, int) { ++assertions; }

// Captures the library's reports for the test's lifetime.
class Reports {
 public:
  Reports() {
    reported.clear();
    assertions = 0;
    old_error_ = zel_set_error_handler(record_error);
    old_assert_ = zel_set_assert_handler(record_assert);
  }
  ~Reports() {
    zel_set_error_handler(old_error_);
    zel_set_assert_handler(old_assert_);
  }

 private:
  zel_error_handler_type old_error_;
  zel_assert_handler_type old_assert_;
};

// A bare file of a vector, enough for lookups that only ask its class.
class File {
 public:
  explicit File(const zel_target *vec) : azel_(_zel_new_zel()) { azel_->xvec = vec; }
  ~File() { _zel_delete_zel(azel_); }
  zel *get() const { return azel_; }

 private:
  zel *azel_;
};

enum class Special { generic, none, vtable };

Special special_of(const reloc_howto_type *howto) {
  if (howto->special_function == nullptr) return Special::none;
  if (howto->special_function == zel_elf_generic_reloc) return Special::generic;
  EXPECT_EQ(howto->special_function, _zel_elf_rel_vtable_reloc_fn);
  return Special::vtable;
}

struct Row {
  unsigned int type;
  const char *name;
  int size;
  unsigned int bitsize;
  bool pcrel;
  complain_overflow overflow;
  bool partial_inplace;
  zel_vma mask;
  Special special;
};

void expect_row(const Row &row, const reloc_howto_type *howto) {
  ASSERT_NE(howto, nullptr);
  EXPECT_EQ(howto->type, row.type);
  EXPECT_STREQ(howto->name, row.name);
  EXPECT_EQ(howto->rightshift, 0u);
  EXPECT_EQ(howto->bitpos, 0u);
  EXPECT_EQ(howto->size, row.size);
  EXPECT_EQ(howto->bitsize, row.bitsize);
  EXPECT_EQ(howto->pc_relative, row.pcrel);
  EXPECT_EQ(howto->pcrel_offset, row.pcrel);
  EXPECT_EQ(howto->complain_on_overflow, row.overflow);
  EXPECT_EQ(howto->partial_inplace, row.partial_inplace);
  EXPECT_EQ(howto->src_mask, row.mask);
  EXPECT_EQ(howto->dst_mask, row.mask);
  EXPECT_EQ(special_of(howto), row.special);
}

constexpr complain_overflow DONT = complain_overflow_dont;
constexpr complain_overflow BITFIELD = complain_overflow_bitfield;
constexpr complain_overflow SIGNED = complain_overflow_signed;
constexpr complain_overflow UNSIGNED = complain_overflow_unsigned;
constexpr Special G = Special::generic;
constexpr zel_vma M32 = 0xffffffff;
constexpr zel_vma M64 = 0xffffffffffffffff;

// The i386 rows, in table order.
const Row i386_rows[] = {
    {0, "R_386_NONE", 3, 0, false, DONT, true, 0, G},
    {1, "R_386_32", 2, 32, false, BITFIELD, true, M32, G},
    {2, "R_386_PC32", 2, 32, true, BITFIELD, true, M32, G},
    {3, "R_386_GOT32", 2, 32, false, BITFIELD, true, M32, G},
    {4, "R_386_PLT32", 2, 32, true, BITFIELD, true, M32, G},
    {5, "R_386_COPY", 2, 32, false, BITFIELD, true, M32, G},
    {6, "R_386_GLOB_DAT", 2, 32, false, BITFIELD, true, M32, G},
    {7, "R_386_JUMP_SLOT", 2, 32, false, BITFIELD, true, M32, G},
    {8, "R_386_RELATIVE", 2, 32, false, BITFIELD, true, M32, G},
    {9, "R_386_GOTOFF", 2, 32, false, BITFIELD, true, M32, G},
    {10, "R_386_GOTPC", 2, 32, true, BITFIELD, true, M32, G},
    {14, "R_386_TLS_TPOFF", 2, 32, false, BITFIELD, true, M32, G},
    {15, "R_386_TLS_IE", 2, 32, false, BITFIELD, true, M32, G},
    {16, "R_386_TLS_GOTIE", 2, 32, false, BITFIELD, true, M32, G},
    {17, "R_386_TLS_LE", 2, 32, false, BITFIELD, true, M32, G},
    {18, "R_386_TLS_GD", 2, 32, false, BITFIELD, true, M32, G},
    {19, "R_386_TLS_LDM", 2, 32, false, BITFIELD, true, M32, G},
    {20, "R_386_16", 1, 16, false, BITFIELD, true, 0xffff, G},
    {21, "R_386_PC16", 1, 16, true, BITFIELD, true, 0xffff, G},
    {22, "R_386_8", 0, 8, false, BITFIELD, true, 0xff, G},
    {23, "R_386_PC8", 0, 8, true, SIGNED, true, 0xff, G},
    {32, "R_386_TLS_LDO_32", 2, 32, false, BITFIELD, true, M32, G},
    {33, "R_386_TLS_IE_32", 2, 32, false, BITFIELD, true, M32, G},
    {34, "R_386_TLS_LE_32", 2, 32, false, BITFIELD, true, M32, G},
    {35, "R_386_TLS_DTPMOD32", 2, 32, false, BITFIELD, true, M32, G},
    {36, "R_386_TLS_DTPOFF32", 2, 32, false, BITFIELD, true, M32, G},
    {37, "R_386_TLS_TPOFF32", 2, 32, false, BITFIELD, true, M32, G},
    {38, "R_386_SIZE32", 2, 32, false, UNSIGNED, true, M32, G},
    {39, "R_386_TLS_GOTDESC", 2, 32, false, BITFIELD, true, M32, G},
    {40, "R_386_TLS_DESC_CALL", 0, 0, false, DONT, false, 0, G},
    {41, "R_386_TLS_DESC", 2, 32, false, BITFIELD, true, M32, G},
    {42, "R_386_IRELATIVE", 2, 32, false, BITFIELD, true, M32, G},
    {43, "R_386_GOT32X", 2, 32, false, BITFIELD, true, M32, G},
    {250, "R_386_GNU_VTINHERIT", 2, 0, false, DONT, false, 0, Special::none},
    {251, "R_386_GNU_VTENTRY", 2, 0, false, DONT, false, 0, Special::vtable},
};

// The x86-64 rows 0 to 44 in table order; the x32 row follows separately.
const Row x86_64_rows[] = {
    {0, "R_X86_64_NONE", 3, 0, false, DONT, false, 0, G},
    {1, "R_X86_64_64", 4, 64, false, BITFIELD, false, M64, G},
    {2, "R_X86_64_PC32", 2, 32, true, SIGNED, false, M32, G},
    {3, "R_X86_64_GOT32", 2, 32, false, SIGNED, false, M32, G},
    {4, "R_X86_64_PLT32", 2, 32, true, SIGNED, false, M32, G},
    {5, "R_X86_64_COPY", 2, 32, false, BITFIELD, false, M32, G},
    {6, "R_X86_64_GLOB_DAT", 4, 64, false, BITFIELD, false, M64, G},
    {7, "R_X86_64_JUMP_SLOT", 4, 64, false, BITFIELD, false, M64, G},
    {8, "R_X86_64_RELATIVE", 4, 64, false, BITFIELD, false, M64, G},
    {9, "R_X86_64_GOTPCREL", 2, 32, true, SIGNED, false, M32, G},
    {10, "R_X86_64_32", 2, 32, false, UNSIGNED, false, M32, G},
    {11, "R_X86_64_32S", 2, 32, false, SIGNED, false, M32, G},
    {12, "R_X86_64_16", 1, 16, false, BITFIELD, false, 0xffff, G},
    {13, "R_X86_64_PC16", 1, 16, true, BITFIELD, false, 0xffff, G},
    {14, "R_X86_64_8", 0, 8, false, BITFIELD, false, 0xff, G},
    {15, "R_X86_64_PC8", 0, 8, true, SIGNED, false, 0xff, G},
    {16, "R_X86_64_DTPMOD64", 4, 64, false, BITFIELD, false, M64, G},
    {17, "R_X86_64_DTPOFF64", 4, 64, false, BITFIELD, false, M64, G},
    {18, "R_X86_64_TPOFF64", 4, 64, false, BITFIELD, false, M64, G},
    {19, "R_X86_64_TLSGD", 2, 32, true, SIGNED, false, M32, G},
    {20, "R_X86_64_TLSLD", 2, 32, true, SIGNED, false, M32, G},
    {21, "R_X86_64_DTPOFF32", 2, 32, false, SIGNED, false, M32, G},
    {22, "R_X86_64_GOTTPOFF", 2, 32, true, SIGNED, false, M32, G},
    {23, "R_X86_64_TPOFF32", 2, 32, false, SIGNED, false, M32, G},
    {24, "R_X86_64_PC64", 4, 64, true, BITFIELD, false, M64, G},
    {25, "R_X86_64_GOTOFF64", 4, 64, false, BITFIELD, false, M64, G},
    {26, "R_X86_64_GOTPC32", 2, 32, true, SIGNED, false, M32, G},
    {27, "R_X86_64_GOT64", 4, 64, false, SIGNED, false, M64, G},
    {28, "R_X86_64_GOTPCREL64", 4, 64, true, SIGNED, false, M64, G},
    {29, "R_X86_64_GOTPC64", 4, 64, true, SIGNED, false, M64, G},
    {30, "R_X86_64_GOTPLT64", 4, 64, false, SIGNED, false, M64, G},
    {31, "R_X86_64_PLTOFF64", 4, 64, false, SIGNED, false, M64, G},
    {32, "R_X86_64_SIZE32", 2, 32, false, UNSIGNED, false, M32, G},
    {33, "R_X86_64_SIZE64", 4, 64, false, UNSIGNED, false, M64, G},
    {34, "R_X86_64_GOTPC32_TLSDESC", 2, 32, true, BITFIELD, false, M32, G},
    {35, "R_X86_64_TLSDESC_CALL", 0, 0, false, DONT, false, 0, G},
    {36, "R_X86_64_TLSDESC", 4, 64, false, BITFIELD, false, M64, G},
    {37, "R_X86_64_IRELATIVE", 4, 64, false, BITFIELD, false, M64, G},
    {38, "R_X86_64_RELATIVE64", 4, 64, false, BITFIELD, false, M64, G},
    {39, "R_X86_64_PC32_BND", 2, 32, true, SIGNED, false, M32, G},
    {40, "R_X86_64_PLT32_BND", 2, 32, true, SIGNED, false, M32, G},
    {41, "R_X86_64_GOTPCRELX", 2, 32, true, SIGNED, false, M32, G},
    {42, "R_X86_64_REX_GOTPCRELX", 2, 32, true, SIGNED, false, M32, G},
    {250, "R_X86_64_GNU_VTINHERIT", 4, 0, false, DONT, false, 0, Special::none},
    {251, "R_X86_64_GNU_VTENTRY", 4, 0, false, DONT, false, 0, Special::vtable},
};
const Row x32_32_row = {10, "R_X86_64_32", 2, 32, false, BITFIELD, false, M32, G};

std::string lower(const char *name) {
  std::string text = name;
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(ElfI386Relocs, EveryRowByTypeAndByName) {
  File file(&i386_elf32_vec);
  Reports reports;
  for (const Row &row : i386_rows) {
    SCOPED_TRACE(row.name);
    const reloc_howto_type *const howto = elf_i386_rtype_to_howto(file.get(), row.type);
    expect_row(row, howto);
    EXPECT_EQ(elf_i386_reloc_name_lookup(file.get(), row.name), howto);
    EXPECT_EQ(elf_i386_reloc_name_lookup(file.get(), lower(row.name).c_str()), howto);
  }
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(elf_i386_reloc_name_lookup(file.get(), "R_386_32PLT"), nullptr);
  EXPECT_EQ(elf_i386_reloc_name_lookup(file.get(), "R_X86_64_PC32"), nullptr);
}

TEST(ElfI386Relocs, TypesWithoutHowto) {
  File file(&i386_elf32_vec);
  // Types in the gaps of the packed table draw the message; type 200 stands
  // in no range either.
  const unsigned int invalid[] = {11, 12, 13, 24, 27, 31, 44, 199, 200, 249, 252, 255, 256, 0x1234};
  for (const unsigned int type : invalid) {
    SCOPED_TRACE(type);
    Reports reports;
    EXPECT_EQ(elf_i386_rtype_to_howto(file.get(), type), nullptr);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].fmt, "%B: invalid relocation type %d");
    EXPECT_EQ(reported[0].type, static_cast<int>(type));
  }
}

struct CodeCase {
  zel_reloc_code_real_type code;
  unsigned int type;
};

TEST(ElfI386Relocs, LookupByGenericCode) {
  File file(&i386_elf32_vec);
  const CodeCase cases[] = {
      {ZEL_RELOC_NONE, R_386_NONE},
      {ZEL_RELOC_32, R_386_32},
      {ZEL_RELOC_CTOR, R_386_32},
      {ZEL_RELOC_32_PCREL, R_386_PC32},
      {ZEL_RELOC_16, R_386_16},
      {ZEL_RELOC_16_PCREL, R_386_PC16},
      {ZEL_RELOC_8, R_386_8},
      {ZEL_RELOC_8_PCREL, R_386_PC8},
      {ZEL_RELOC_SIZE32, R_386_SIZE32},
      {ZEL_RELOC_386_GOT32, R_386_GOT32},
      {ZEL_RELOC_386_PLT32, R_386_PLT32},
      {ZEL_RELOC_386_COPY, R_386_COPY},
      {ZEL_RELOC_386_GLOB_DAT, R_386_GLOB_DAT},
      {ZEL_RELOC_386_JUMP_SLOT, R_386_JUMP_SLOT},
      {ZEL_RELOC_386_RELATIVE, R_386_RELATIVE},
      {ZEL_RELOC_386_GOTOFF, R_386_GOTOFF},
      {ZEL_RELOC_386_GOTPC, R_386_GOTPC},
      {ZEL_RELOC_386_TLS_TPOFF, R_386_TLS_TPOFF},
      {ZEL_RELOC_386_TLS_IE, R_386_TLS_IE},
      {ZEL_RELOC_386_TLS_GOTIE, R_386_TLS_GOTIE},
      {ZEL_RELOC_386_TLS_LE, R_386_TLS_LE},
      {ZEL_RELOC_386_TLS_GD, R_386_TLS_GD},
      {ZEL_RELOC_386_TLS_LDM, R_386_TLS_LDM},
      {ZEL_RELOC_386_TLS_LDO_32, R_386_TLS_LDO_32},
      {ZEL_RELOC_386_TLS_IE_32, R_386_TLS_IE_32},
      {ZEL_RELOC_386_TLS_LE_32, R_386_TLS_LE_32},
      {ZEL_RELOC_386_TLS_DTPMOD32, R_386_TLS_DTPMOD32},
      {ZEL_RELOC_386_TLS_DTPOFF32, R_386_TLS_DTPOFF32},
      {ZEL_RELOC_386_TLS_TPOFF32, R_386_TLS_TPOFF32},
      {ZEL_RELOC_386_TLS_GOTDESC, R_386_TLS_GOTDESC},
      {ZEL_RELOC_386_TLS_DESC_CALL, R_386_TLS_DESC_CALL},
      {ZEL_RELOC_386_TLS_DESC, R_386_TLS_DESC},
      {ZEL_RELOC_386_IRELATIVE, R_386_IRELATIVE},
      {ZEL_RELOC_386_GOT32X, R_386_GOT32X},
      {ZEL_RELOC_VTABLE_INHERIT, R_386_GNU_VTINHERIT},
      {ZEL_RELOC_VTABLE_ENTRY, R_386_GNU_VTENTRY},
  };
  Reports reports;
  for (const CodeCase &c : cases) {
    SCOPED_TRACE(zel_get_reloc_code_name(c.code));
    const reloc_howto_type *const howto = elf_i386_reloc_type_lookup(file.get(), c.code);
    ASSERT_NE(howto, nullptr);
    EXPECT_EQ(howto->type, c.type);
  }
  // Codes of other targets have no row, and say nothing.
  EXPECT_EQ(elf_i386_reloc_type_lookup(file.get(), ZEL_RELOC_64), nullptr);
  EXPECT_EQ(elf_i386_reloc_type_lookup(file.get(), ZEL_RELOC_X86_64_PLT32), nullptr);
  EXPECT_EQ(elf_i386_reloc_type_lookup(file.get(), ZEL_RELOC_32_GOT_PCREL), nullptr);
  EXPECT_TRUE(reported.empty());
}

TEST(ElfI386Relocs, LocalLabels) {
  File file(&i386_elf32_vec);
  EXPECT_TRUE(elf_i386_is_local_label_name(file.get(), ".X1"));
  EXPECT_TRUE(elf_i386_is_local_label_name(file.get(), ".L2"));
  EXPECT_FALSE(elf_i386_is_local_label_name(file.get(), "main"));
}

TEST(ElfX86_64Relocs, EveryRowByTypeAndByName) {
  for (const zel_target *vec : {&x86_64_elf64_vec, &l1om_elf64_vec, &k1om_elf64_vec}) {
    SCOPED_TRACE(vec->name);
    File file(vec);
    Reports reports;
    for (const Row &row : x86_64_rows) {
      SCOPED_TRACE(row.name);
      const reloc_howto_type *const howto = elf_x86_64_rtype_to_howto(file.get(), row.type);
      expect_row(row, howto);
      EXPECT_EQ(elf_x86_64_reloc_name_lookup(file.get(), row.name), howto);
      EXPECT_EQ(elf_x86_64_reloc_name_lookup(file.get(), lower(row.name).c_str()), howto);
    }
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(assertions, 0);
    EXPECT_EQ(elf_x86_64_reloc_name_lookup(file.get(), "R_386_PC32"), nullptr);
  }
}

TEST(ElfX86_64Relocs, X32SharesEveryRowButR_X86_64_32) {
  File file(&x86_64_elf32_vec);
  File file64(&x86_64_elf64_vec);
  Reports reports;
  for (const Row &row : x86_64_rows) {
    SCOPED_TRACE(row.name);
    const reloc_howto_type *const howto = elf_x86_64_rtype_to_howto(file.get(), row.type);
    if (row.type == R_X86_64_32) {
      expect_row(x32_32_row, howto);
      EXPECT_NE(howto, elf_x86_64_rtype_to_howto(file64.get(), row.type));
    } else {
      EXPECT_EQ(howto, elf_x86_64_rtype_to_howto(file64.get(), row.type));
    }
    EXPECT_EQ(elf_x86_64_reloc_name_lookup(file.get(), row.name), howto);
  }
  EXPECT_EQ(elf_x86_64_reloc_name_lookup(file.get(), "r_x86_64_32"),
            elf_x86_64_rtype_to_howto(file.get(), R_X86_64_32));
  EXPECT_EQ(elf_x86_64_reloc_type_lookup(file.get(), ZEL_RELOC_32)->complain_on_overflow,
            BITFIELD);
  EXPECT_EQ(elf_x86_64_reloc_type_lookup(file64.get(), ZEL_RELOC_32)->complain_on_overflow,
            UNSIGNED);
  EXPECT_TRUE(reported.empty());
}

TEST(ElfX86_64Relocs, InvalidTypesReadAsNone) {
  File file(&x86_64_elf64_vec);
  const unsigned int invalid[] = {43, 100, 249, 252, 255, 256, 0x10002, 0xffffffff};
  for (const unsigned int type : invalid) {
    SCOPED_TRACE(type);
    Reports reports;
    const reloc_howto_type *const howto = elf_x86_64_rtype_to_howto(file.get(), type);
    ASSERT_NE(howto, nullptr);
    EXPECT_EQ(howto->type, R_X86_64_NONE);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].fmt, "%B: invalid relocation type %d");
    EXPECT_EQ(reported[0].type, static_cast<int>(type));
    // The file is at fault, not the library.
    EXPECT_EQ(assertions, 0);
  }
}

TEST(ElfX86_64Relocs, LookupByGenericCode) {
  File file(&x86_64_elf64_vec);
  const CodeCase cases[] = {
      {ZEL_RELOC_NONE, 0},
      {ZEL_RELOC_64, 1},
      {ZEL_RELOC_32_PCREL, 2},
      {ZEL_RELOC_X86_64_GOT32, 3},
      {ZEL_RELOC_X86_64_PLT32, 4},
      {ZEL_RELOC_X86_64_COPY, 5},
      {ZEL_RELOC_X86_64_GLOB_DAT, 6},
      {ZEL_RELOC_X86_64_JUMP_SLOT, 7},
      {ZEL_RELOC_X86_64_RELATIVE, 8},
      {ZEL_RELOC_X86_64_GOTPCREL, 9},
      {ZEL_RELOC_32, 10},
      {ZEL_RELOC_X86_64_32S, 11},
      {ZEL_RELOC_16, 12},
      {ZEL_RELOC_16_PCREL, 13},
      {ZEL_RELOC_8, 14},
      {ZEL_RELOC_8_PCREL, 15},
      {ZEL_RELOC_X86_64_DTPMOD64, 16},
      {ZEL_RELOC_X86_64_DTPOFF64, 17},
      {ZEL_RELOC_X86_64_TPOFF64, 18},
      {ZEL_RELOC_X86_64_TLSGD, 19},
      {ZEL_RELOC_X86_64_TLSLD, 20},
      {ZEL_RELOC_X86_64_DTPOFF32, 21},
      {ZEL_RELOC_X86_64_GOTTPOFF, 22},
      {ZEL_RELOC_X86_64_TPOFF32, 23},
      {ZEL_RELOC_64_PCREL, 24},
      {ZEL_RELOC_X86_64_GOTOFF64, 25},
      {ZEL_RELOC_X86_64_GOTPC32, 26},
      {ZEL_RELOC_X86_64_GOT64, 27},
      {ZEL_RELOC_X86_64_GOTPCREL64, 28},
      {ZEL_RELOC_X86_64_GOTPC64, 29},
      {ZEL_RELOC_X86_64_GOTPLT64, 30},
      {ZEL_RELOC_X86_64_PLTOFF64, 31},
      {ZEL_RELOC_SIZE32, 32},
      {ZEL_RELOC_SIZE64, 33},
      {ZEL_RELOC_X86_64_GOTPC32_TLSDESC, 34},
      {ZEL_RELOC_X86_64_TLSDESC_CALL, 35},
      {ZEL_RELOC_X86_64_TLSDESC, 36},
      {ZEL_RELOC_X86_64_IRELATIVE, 37},
      {ZEL_RELOC_X86_64_PC32_BND, 39},
      {ZEL_RELOC_X86_64_PLT32_BND, 40},
      {ZEL_RELOC_X86_64_GOTPCRELX, 41},
      {ZEL_RELOC_X86_64_REX_GOTPCRELX, 42},
      {ZEL_RELOC_VTABLE_INHERIT, 250},
      {ZEL_RELOC_VTABLE_ENTRY, 251},
  };
  Reports reports;
  for (const CodeCase &c : cases) {
    SCOPED_TRACE(zel_get_reloc_code_name(c.code));
    const reloc_howto_type *const howto = elf_x86_64_reloc_type_lookup(file.get(), c.code);
    ASSERT_NE(howto, nullptr);
    EXPECT_EQ(howto->type, c.type);
  }
  // R_X86_64_RELATIVE64 has no generic code; i386 codes have no row.
  EXPECT_EQ(elf_x86_64_reloc_type_lookup(file.get(), ZEL_RELOC_CTOR), nullptr);
  EXPECT_EQ(elf_x86_64_reloc_type_lookup(file.get(), ZEL_RELOC_386_GOT32), nullptr);
  EXPECT_TRUE(reported.empty());
}

// An ELF relocation whose `r_info` holds the symbol index above the type:
// by 8 bits for ELF32, by 32 for ELF64.
struct InfoCase {
  const char *name;
  const zel_target *vec;
  zel_vma r_info;
  bool valid;
  unsigned int type;  // the howto's type; for an invalid one the type reported
};

TEST(ElfX86Relocs, InfoToHowto) {
  const InfoCase cases[] = {
      {"i386 symbol bits above the low byte", &i386_elf32_vec, (0x1234u << 8) | R_386_PC32, true,
       R_386_PC32},
      {"i386 vtable entry", &i386_elf32_vec, (7u << 8) | R_386_GNU_VTENTRY, true,
       R_386_GNU_VTENTRY},
      {"i386 gap", &i386_elf32_vec, (1u << 8) | R_386_32PLT, false, R_386_32PLT},
      {"iamcu shares the table", &iamcu_elf32_vec, (3u << 8) | R_386_GOTOFF, true, R_386_GOTOFF},
      {"x86-64 PLT32", &x86_64_elf64_vec, (zel_vma{5} << 32) | R_X86_64_PLT32, true,
       R_X86_64_PLT32},
      {"x86-64 type above 255", &x86_64_elf64_vec, (zel_vma{5} << 32) | 0x104, false, 0x104},
      {"x86-64 type in high half of the low word", &x86_64_elf64_vec,
       (zel_vma{1} << 32) | 0x10002, false, 0x10002},
      {"x32 low byte only", &x86_64_elf32_vec, (0x104u << 8) | R_X86_64_32, true, R_X86_64_32},
  };
  for (const InfoCase &c : cases) {
    SCOPED_TRACE(c.name);
    File file(c.vec);
    const elf_backend_data *const bed = static_cast<const elf_backend_data *>(c.vec->backend_data);
    Reports reports;
    arelent cache{};
    Elf_Internal_Rela rela{};
    rela.r_info = c.r_info;
    bed->elf_info_to_howto(file.get(), &cache, &rela);
    EXPECT_EQ(assertions, 0);
    if (c.valid) {
      ASSERT_NE(cache.howto, nullptr);
      EXPECT_EQ(cache.howto->type, c.type);
      EXPECT_TRUE(reported.empty());
    } else {
      ASSERT_EQ(reported.size(), 1u);
      EXPECT_EQ(reported[0].type, static_cast<int>(c.type));
      // i386 keeps no howto; x86-64 falls back to R_X86_64_NONE.
      if (cache.howto != nullptr) EXPECT_EQ(cache.howto->type, 0u);
    }
  }
}

}  // namespace
