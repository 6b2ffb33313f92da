// The PowerPC field insertions over both byte orders and both sizes: the
// bits each form writes and keeps, its range test, and the halves that
// linker-made code is built from; and the four variants as their
// selectors make them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "mandrel/dirsearch.h"
#include "mandrel/errors.h"
#include "mandrel/fileread.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/powerpc-insn.h"
#include "mandrel/workqueue.h"
#include "mandrel/target-select.h"
#include "mandrel/target.h"

namespace {

using mandrel::Powerpc_relocate_functions;

enum Op { ADDR16, ADDR16_DS, ADDR16_DQ, ADDR16_HI, ADDR16_HA, ADDR16_HI2, ADDR16_HI3, ADDR14,
          ADDR24, ADDR32, DX_HA };

struct Case {
  const char *name;
  Op op;
  int64_t value;
  int check;             // Overflow_check
  uint32_t before;       // the word (or half-word) before the insertion
  uint32_t after64;      // expected, 64-bit variants
  uint32_t after32;      // expected, 32-bit variants (differs for the high parts)
  bool overflow;
};

const Case cases[] = {
    {"addr16 signed max", ADDR16, 0x7fff, 1, 0, 0x7fff, 0x7fff, false},
    {"addr16 signed over", ADDR16, 0x8000, 1, 0, 0x8000, 0x8000, true},
    {"addr16 unsigned max", ADDR16, 0xffff, 2, 0, 0xffff, 0xffff, false},
    {"addr16 unsigned over", ADDR16, 0x10000, 2, 0, 0, 0, true},
    {"addr16 bitfield low", ADDR16, -0x8000, 3, 0, 0x8000, 0x8000, false},
    {"addr16 bitfield high", ADDR16, 0xffff, 3, 0, 0xffff, 0xffff, false},
    {"addr16 bitfield under", ADDR16, -0x8001, 3, 0, 0x7fff, 0x7fff, true},
    {"ds keeps the opcode bits and refuses misalignment", ADDR16_DS, 0x1002, 1, 0x0001,
     0x1001, 0x1001, true},
    {"ds aligned", ADDR16_DS, 0x1008, 1, 0x0002, 0x100a, 0x100a, false},
    {"dq keeps four bits", ADDR16_DQ, 0x1008, 1, 0x0006, 0x1006, 0x1006, true},
    {"hi", ADDR16_HI, 0x18000, 0, 0xabcd, 0x0001, 0x0001, false},
    {"ha", ADDR16_HA, 0x18000, 0, 0xabcd, 0x0002, 0x0002, false},
    {"higher", ADDR16_HI2, 0x123456789abcLL, 0, 0, 0x1234, 0, false},
    {"highest", ADDR16_HI3, 0x7654000000000000LL, 0, 0, 0x7654, 0, false},
    {"addr14 keeps BO and BI", ADDR14, 0x100, 1, 0x41820003, 0x41820103, 0x41820103, false},
    {"addr24 signed over", ADDR24, 0x2000000, 1, 0x48000001, 0x4a000001, 0x4a000001, true},
    {"addr24 misaligned without a check", ADDR24, 6, 0, 0x48000000, 0x48000004, 0x48000004,
     false},
    {"addr24 misaligned with a check", ADDR24, 6, 1, 0x48000000, 0x48000004, 0x48000004, true},
    {"addr32", ADDR32, 0x12345678, 3, 0, 0x12345678, 0x12345678, false},
    // v = -1 everywhere: d0 0xffc0, d1 0x1f0000, d2 1; the old fields go.
    {"dx ha of -0x10000", DX_HA, -0x10000, 1, 0x4c000004, 0x4c1fffc5, 0x4c1fffc5, false},
    {"dx ha clears the old fields", DX_HA, 0x10000, 1, 0x4c1fffc5, 0x4c000005, 0x4c000005,
     false},
};

template <int size, bool big_endian>
void run_cases() {
  typedef Powerpc_relocate_functions<size, big_endian> R;
  typedef typename R::Address Address;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (big_endian ? " BE" : " LE") + std::to_string(size));
    unsigned char word[4] = {};
    const bool half = c.op <= ADDR16_HI3;
    if (half)
      vadeda::Swap_unaligned<16, big_endian>::writeval(word, static_cast<uint16_t>(c.before));
    else
      vadeda::Swap_unaligned<32, big_endian>::writeval(word, c.before);
    const Address v = static_cast<Address>(c.value);
    const auto chk = static_cast<typename R::Overflow_check>(c.check);
    typename R::Status s = R::STATUS_OK;
    switch (c.op) {
      case ADDR16: s = R::addr16(word, v, chk); break;
      case ADDR16_DS: s = R::addr16_ds(word, v, chk); break;
      case ADDR16_DQ: s = R::addr16_dq(word, v, chk); break;
      case ADDR16_HI: R::addr16_hi(word, v); break;
      case ADDR16_HA: R::addr16_ha(word, v); break;
      case ADDR16_HI2: R::addr16_hi2(word, v); break;
      case ADDR16_HI3: R::addr16_hi3(word, v); break;
      case ADDR14: s = R::addr14(word, v, chk); break;
      case ADDR24: s = R::addr24(word, v, chk); break;
      case ADDR32: s = R::addr32(word, v, chk); break;
      case DX_HA: s = R::addr16dx_ha(word, v, chk); break;
    }
    const uint32_t got = half ? vadeda::Swap_unaligned<16, big_endian>::readval(word)
                              : vadeda::Swap_unaligned<32, big_endian>::readval(word);
    EXPECT_EQ(got, size == 64 ? c.after64 : c.after32);
    EXPECT_EQ(s == R::STATUS_OVERFLOW, c.overflow);
  }
}

TEST(PowerpcFields, InsertionsByByteOrderAndSize) {
  run_cases<64, false>();
  run_cases<64, true>();
  run_cases<32, false>();
  run_cases<32, true>();
}

TEST(PowerpcFields, ByteOrderOfAHalfWord) {
  unsigned char be[2], le[2];
  Powerpc_relocate_functions<64, true>::addr16(be, 0x1234, Powerpc_relocate_functions<64, true>::CHECK_NONE);
  Powerpc_relocate_functions<64, false>::addr16(le, 0x1234, Powerpc_relocate_functions<64, false>::CHECK_NONE);
  EXPECT_EQ(be[0], 0x12);
  EXPECT_EQ(be[1], 0x34);
  EXPECT_EQ(le[0], 0x34);
  EXPECT_EQ(le[1], 0x12);
}

TEST(PowerpcFields, HalvesAndLocalEntryOffsets) {
  EXPECT_EQ(mandrel::ha(0x7fff), 0u);
  EXPECT_EQ(mandrel::ha(0x8000), 1u);
  EXPECT_EQ(mandrel::hi(0x18000), 1u);
  EXPECT_EQ(mandrel::l(0x12345678), 0x5678u);
  // st_other bits 5-7: 1 gives 0, 2 gives 4, 3 gives 8, 7 gives 128.
  EXPECT_EQ(mandrel::ppc64_local_entry_offset(1 << 5), 0u);
  EXPECT_EQ(mandrel::ppc64_local_entry_offset(2 << 5), 4u);
  EXPECT_EQ(mandrel::ppc64_local_entry_offset(3 << 5), 8u);
  EXPECT_EQ(mandrel::ppc64_local_entry_offset(7 << 5), 128u);
}

TEST(PowerpcTargets, VariantsByOutputFormatAndEmulation) {
  struct Variant {
    const char *format;
    const char *emulation;
    int size;
    bool big_endian;
    int machine;
  };
  const Variant variants[] = {
      {"elf64-powerpcle", "elf64lppc", 64, false, 21},
      {"elf64-powerpc", "elf64ppc", 64, true, 21},
      {"elf32-powerpcle", "elf32lppc", 32, false, 20},
      {"elf32-powerpc", "elf32ppc", 32, true, 20},
  };
  for (const Variant &v : variants) {
    SCOPED_TRACE(v.format);
    mandrel::Target *t = mandrel::select_target_by_zel_name(v.format);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(mandrel::select_target_by_emulation(v.emulation), t);
    EXPECT_EQ(t->get_size(), v.size);
    EXPECT_EQ(t->is_big_endian(), v.big_endian);
    EXPECT_EQ(static_cast<int>(t->machine_code()), v.machine);
    EXPECT_EQ(t->default_text_segment_address(), 0x10000000u);
    EXPECT_STREQ(t->dynamic_linker(), "/usr/lib/ld.so.1");
    EXPECT_STREQ(t->entry_symbol_name(), "_start");
  }
}

// A 64-bit descriptor-ABI library's .opd is read for where its functions'
// code lies: the location of a descriptor symbol becomes the code section
// and the address in the descriptor's first word, read here from the file.
TEST(PowerpcDynobj, DescriptorSymbolsOfALibraryLocateTheirCode) {
  const char *const path = "/usr/powerpc64-linux-gnu/lib/libc.so.6";
  std::ifstream in(path, std::ios::binary);
  if (!in) GTEST_SKIP() << "no 64-bit big-endian PowerPC C library";
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string b = bytes.str();
  auto get = [&](uint64_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  // The file's sections and its dynamic symbols, read without the linker.
  const uint64_t shoff = get(0x28, 8);
  const unsigned shnum = static_cast<unsigned>(get(0x3c, 2)), shstrndx = static_cast<unsigned>(get(0x3e, 2));
  auto sh = [&](unsigned i, int field, int n) { return get(shoff + i * 64 + field, n); };
  auto name = [&](unsigned i) {
    return std::string(b.c_str() + sh(shstrndx, 0x18, 8) + sh(i, 0, 4));
  };
  unsigned opd = 0, dynsym = 0;
  for (unsigned i = 1; i < shnum; ++i) {
    if (name(i) == ".opd") opd = i;
    if (sh(i, 4, 4) == 11) dynsym = i;
  }
  ASSERT_NE(opd, 0u);
  ASSERT_NE(dynsym, 0u);
  const uint64_t opd_addr = sh(opd, 0x10, 8), opd_off = sh(opd, 0x18, 8);
  const uint64_t dynstr_off = sh(static_cast<unsigned>(sh(dynsym, 0x28, 4)), 0x18, 8);
  struct Want {
    std::string name;
    uint64_t value, code;
    unsigned code_shndx;
  };
  std::vector<Want> wants;
  for (uint64_t at = sh(dynsym, 0x18, 8), end = at + sh(dynsym, 0x20, 8); at + 24 <= end; at += 24) {
    const std::string sym = b.c_str() + dynstr_off + get(at, 4);
    if (sym != "puts" && sym != "malloc" && sym != "printf") continue;
    ASSERT_EQ(get(at + 6, 2), opd) << sym;
    const uint64_t value = get(at + 8, 8), code = get(opd_off + (value - opd_addr), 8);
    unsigned code_shndx = 0;
    for (unsigned i = 1; i < shnum; ++i)
      if ((sh(i, 8, 8) & 4) != 0 && code >= sh(i, 0x10, 8) && code < sh(i, 0x10, 8) + sh(i, 0x20, 8))
        code_shndx = i;
    wants.push_back({sym, value, code, code_shndx});
  }
  ASSERT_GE(wants.size(), 3u);  // a name may have several versions

  static mandrel::Errors errors("powerpc_test");
  mandrel::set_parameters_errors(&errors);
  static mandrel::Command_line *cmdline = new mandrel::Command_line;
  cmdline->process(0, nullptr);
  mandrel::set_parameters_options(&cmdline->options());
  mandrel::Input_file file(path);
  mandrel::Dirsearch dirs;
  int index = 0;
  // Files are read under a task's lock.
  struct Reader : mandrel::Task {
    mandrel::Task_token *is_runnable() override { return nullptr; }
    void locks(mandrel::Task_locker *) override {}
    void run(mandrel::Workqueue *) override {}
    std::string get_name() const override { return "reader"; }
  } task;
  ASSERT_TRUE(file.open(dirs, &task, &index));
  const unsigned char *head = file.file().get_view(0, 0, 64, true, false);
  bool unconfigured = false;
  std::unique_ptr<mandrel::Object> obj(
      mandrel::make_elf_object(path, &file, 0, head, 64, &unconfigured));
  ASSERT_NE(obj, nullptr);
  auto sd = std::make_unique<mandrel::Read_symbols_data>();
  obj->read_symbols(sd.get());
  for (const Want &w : wants) {
    SCOPED_TRACE(w.name);
    mandrel::Symbol_location loc{obj.get(), opd, static_cast<off_t>(w.value)};
    mandrel::parameters->target().function_location(&loc);
    EXPECT_EQ(loc.object, obj.get());
    EXPECT_EQ(loc.shndx, w.code_shndx);
    EXPECT_EQ(static_cast<uint64_t>(loc.offset), w.code);
  }
  // A place outside .opd stays as it is.
  mandrel::Symbol_location other{obj.get(), opd + 1, 16};
  mandrel::parameters->target().function_location(&other);
  EXPECT_EQ(other.shndx, opd + 1);
  EXPECT_EQ(other.offset, 16);
  sd.reset();
  obj.reset();
  file.file().unlock(&task);
}

}  // namespace
