// The TILE-Gx back end on objects made by the tests' own writer, since no
// compiler or emulator here knows the machine: the fields of a static link
// in both classes and byte orders, the PLT and its .got.plt words, the GOT
// bias, and the objects that are refused with one message.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/cross_target.h"
#include "mandrel/elf_object_writer.h"
#include "mandrel/mandrel_test_util.h"

namespace {

using cross_elf::Elf;

constexpr uint16_t em_tilegx = 191;
constexpr uint16_t shn_abs = 0xfff1;

struct Flavour {
  const char *name;
  bool is64;
  bool big_endian;
  const char *emulation;
};

const Flavour flavours[] = {
    {"64-bit little-endian", true, false, "elf64tilegx"},
    {"64-bit big-endian", true, true, "elf64tilegx_be"},
    {"32-bit little-endian", false, false, "elf32tilegx"},
    {"32-bit big-endian", false, true, "elf32tilegx_be"},
};

// An object of the flavour with no sections yet.
elf_writer::Object empty_tilegx_object(const Flavour &f) {
  elf_writer::Object o;
  o.machine = em_tilegx;
  o.is64 = f.is64;
  o.big_endian = f.big_endian;
  return o;
}

// An object of the flavour with `bundles` empty bundles of .text and a
// global _start at its start.
elf_writer::Object tilegx_object(const Flavour &f, int bundles) {
  elf_writer::Object o = empty_tilegx_object(f);
  o.sections.push_back({".text", 1, 6, std::string(8 * bundles, '\0'), 8, {}});
  o.symbols.push_back({"_start", 0, 8, 0x12, 1});
  return o;
}

// mandrel in `dir` with the flavour's emulation and `args`.
run_result link_for(const ScratchDir &dir, const Flavour &f, const std::string &args) {
  return run_mandrel(dir, std::string("-m ") + f.emulation + " " + args);
}

// `o` written as a.o into `dir` and linked for the flavour by `options`.
run_result link_object(const ScratchDir &dir, const Flavour &f, const elf_writer::Object &o,
                       const std::string &options) {
  dir.write("a.o", o.write());
  return link_for(dir, f, options + " a.o");
}

uint64_t field(uint64_t bundle, int at, int bits) {
  return (bundle >> at) & ((uint64_t{1} << bits) - 1);
}

// A static link writes the half-words of an absolute value, the jump and
// branch offsets counted in bundles, and the data words.
TEST(TileGx, StaticFields) {
  for (const Flavour &f : flavours) {
    SCOPED_TRACE(f.name);
    elf_writer::Object o = tilegx_object(f, 4);
    const uint64_t big = f.is64 ? 0x123456789 : 0x12345678;
    o.symbols.push_back({"big", big, 0, 0x10, shn_abs});
    o.symbols.push_back({"minus", f.is64 ? ~uint64_t{0} : 0xffffffff, 0, 0x10, shn_abs});
    o.symbols.push_back({"page", 0x1000, 0, 0x10, shn_abs});
    o.sections[0].relas = {
        {0, 2, 39 /* IMM16_X1_HW1 */, 0},
        {8, 1, 21 /* JUMPOFF_X1 */, 0x108},
        {16, 1, 20 /* BROFF_X1 */, 8},
        {24, 3, 40 /* IMM16_X0_HW2 */, 0},
    };
    o.sections.push_back({".data", 1, 3, std::string(8, '\0'), 8,
                          {{0, 4, f.is64 ? 1u /* 64 */ : 2u /* 32 */, 8}}});
    ScratchDir dir;
    ASSERT_TRUE(linked(link_object(dir, f, o, "-static -o out")));
    const Elf elf(dir.file("out"));
    ASSERT_TRUE(elf.ok());
    EXPECT_EQ(elf.is64(), f.is64);
    EXPECT_EQ(elf.big_endian(), f.big_endian);
    EXPECT_EQ(elf.machine(), em_tilegx);
    const uint64_t T = elf.entry();
    EXPECT_EQ(field(elf.word_at(T, 8), 43, 16), f.is64 ? 0x2345u : 0x1234u);
    EXPECT_EQ(field(elf.word_at(T + 8, 8), 31, 27), 0x20u);
    const uint64_t branch = elf.word_at(T + 16, 8);
    EXPECT_EQ(field(branch, 31, 6), 0x3fu);
    EXPECT_EQ(field(branch, 43, 11), 0x7ffu);
    // The third half-word of -1 in a 32-bit link is the sign's.
    EXPECT_EQ(field(elf.word_at(T + 24, 8), 12, 16), 0xffffu);
    const cross_elf::Section *data = elf.section(".data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(elf.word_at(data->addr, f.is64 ? 8 : 4), 0x1008u);
  }
}

// A last half-word must hold what is left of the value, and the message
// says what did not fit.
TEST(TileGx, LastHalfWordOverflows) {
  elf_writer::Object o = tilegx_object(flavours[0], 1);
  o.symbols.push_back({"big", 0x12345, 0, 0x10, shn_abs});
  o.sections[0].relas = {{0, 2, 44 /* IMM16_X0_HW0_LAST */, 0}};
  ScratchDir dir;
  expect_refused(dir, link_object(dir, flavours[0], o, "-static -o out"),
                 "relocation overflow in R_TILEGX_IMM16_X0_HW0_LAST against 'big': its value 0x12345 does not fit "
                 "its field",
                 "out");
  // A value that fits is written.
  o.symbols.back().value = 0x7fff;
  dir.write("b.o", o.write());
  ASSERT_TRUE(linked(link_for(dir, flavours[0], "-static -o out b.o")));
  const Elf elf(dir.file("out"));
  EXPECT_EQ(field(elf.word_at(elf.entry(), 8), 12, 16), 0x7fffu);
}

// lib.so, defining the function f, and prog, linked for the flavour from
// `user`: an object of two bundles whose symbol 2 refers to f.
testing::AssertionResult link_user_of_library(const ScratchDir &dir, const Flavour &f,
                                              const elf_writer::Object &user) {
  elf_writer::Object lib = tilegx_object(f, 1);
  lib.symbols.push_back({"f", 0, 8, 0x12, 1});
  dir.write("lib.o", lib.write());
  dir.write("use.o", user.write());
  const run_result r = link_for(dir, f, "-shared -o lib.so lib.o");
  if (r.status != 0) return linked(r);
  return linked(link_for(dir, f, "-o prog use.o lib.so"));
}

// The user object of link_user_of_library(), with no relocations yet.
elf_writer::Object user_of_library(const Flavour &f) {
  elf_writer::Object user = tilegx_object(f, 2);
  user.symbols.push_back({"f", 0, 0, 0x12, 0});
  return user;
}

// A call into a shared library goes through a PLT entry of five bundles
// after a first entry of the same size; the .got.plt starts with all ones,
// and each slot holds the PLT's address until the dynamic linker binds it.
TEST(TileGx, PltAndGotPltWords) {
  for (const Flavour &f : flavours) {
    SCOPED_TRACE(f.name);
    elf_writer::Object user = user_of_library(f);
    user.sections[0].relas = {{0, 2, 22 /* JUMPOFF_X1_PLT */, 0}};
    ScratchDir dir;
    ASSERT_TRUE(link_user_of_library(dir, f, user));
    const Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    const cross_elf::Section *plt = elf.section(".plt");
    const cross_elf::Section *gotplt = elf.section(".got.plt");
    ASSERT_TRUE(plt != nullptr && gotplt != nullptr);
    ASSERT_EQ(plt->size, 80u);
    const int w = f.is64 ? 8 : 4;
    const uint64_t P = plt->addr, G = gotplt->addr;
    const uint64_t ones = f.is64 ? ~uint64_t{0} : 0xffffffff;
    EXPECT_EQ(elf.word_at(G, w), ones);
    EXPECT_EQ(elf.word_at(G + w, w), 0u);
    EXPECT_EQ(elf.word_at(G + 2 * w, w), P);
    // The entry's last bundle but one names record 0; the first bundles
    // reach the slot from the entry's second bundle.
    EXPECT_EQ(field(elf.word_at(P + 40 + 32, 8), 12, 16), 0u);
    uint64_t to_slot = G + 2 * w - (P + 48);
    if (!f.is64) to_slot &= 0xffffffff;
    EXPECT_EQ(field(elf.word_at(P + 40, 8), 12, 16), (to_slot >> 16) & 0xffff);
    EXPECT_EQ(field(elf.word_at(P + 48, 8), 43, 16), to_slot & 0xffff);
    const std::vector<cross_elf::Rela> slots = elf.relas(".rela.plt");
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].offset, G + 2 * w);
    // The call reaches the entry.
    const uint64_t call = elf.entry();
    uint64_t to_entry = (P + 40 - call) >> 3;
    EXPECT_EQ(field(elf.word_at(call, 8), 31, 27), to_entry & 0x7ffffff);
  }
}

// An executable that takes a library function's address PC-relatively, in
// a data word, gets the PLT entry's address, and its dynamic symbol gives
// the library that address; a branch alone leaves the symbol's value 0,
// and so does a whole word of the address in writable data, which the
// loader sets from the library's own symbol.
TEST(TileGx, APcRelativeAddressOfALibraryFunctionIsItsPltEntry) {
  struct Case {
    const char *name;
    bool in_data;
    uint32_t type;  // 0: the flavour's whole word
  };
  const Case cases[] = {{"PC-relative word", true, 6 /* 32_PCREL */},
                        {"branch", false, 20 /* BROFF_X1 */},
                        {"whole word", true, 0}};
  for (const Flavour &f : flavours)
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(f.name) + ", " + c.name);
      const bool whole = c.type == 0;
      const uint32_t type = whole ? (f.is64 ? 1 /* 64 */ : 2 /* 32 */) : c.type;
      const uint32_t size = whole && f.is64 ? 8 : 4;
      elf_writer::Object user = user_of_library(f);
      if (c.in_data)
        user.sections.push_back({".data", 1, 3, std::string(size, '\0'), size, {{0, 2, type, 0}}});
      else
        user.sections[0].relas = {{0, 2, type, 0}};
      ScratchDir dir;
      ASSERT_TRUE(link_user_of_library(dir, f, user));
      const Elf elf(dir.file("prog"));
      ASSERT_TRUE(elf.ok());
      const cross_elf::Section *plt = elf.section(".plt");
      const cross_elf::Section *data = elf.section(".data");
      const std::optional<cross_elf::Sym> sym = elf.dynamic_symbol("f");
      ASSERT_TRUE(sym.has_value());
      if (whole) {
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(sym->value, 0u);
        bool named = false;
        for (const cross_elf::Rela &rel : elf.relas(".rela.dyn"))
          named = named || (rel.type == type && rel.offset == data->addr &&
                            elf.dynamic_symbol_at(rel.sym).value_or(cross_elf::Sym{}).name == "f");
        EXPECT_TRUE(named);
        continue;
      }
      ASSERT_NE(plt, nullptr);
      const uint64_t entry = plt->addr + 40;
      EXPECT_EQ(sym->value, c.in_data ? entry : 0u);
      if (c.in_data) {
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(elf.word_at(data->addr, 4), (entry - data->addr) & 0xffffffff);
      }
    }
}

// More GOT entries than a signed 16-bit offset reaches from the GOT's
// start move the GOT symbol into the table, so that each biased offset
// still fits.
TEST(TileGx, GotBiasPastThirtyTwoKiB) {
  const Flavour &f = flavours[0];
  const int n = 5000;  // 40,000 bytes of entries
  elf_writer::Object o = tilegx_object(f, n);
  for (int i = 0; i < n; ++i) {
    o.symbols.push_back({"v" + std::to_string(i), static_cast<uint64_t>(i), 0, 0x10, shn_abs});
    o.sections[0].relas.push_back(
        {static_cast<uint64_t>(8 * i), static_cast<uint32_t>(i + 2), 64 /* IMM16_X0_HW0_GOT */,
         0});
  }
  ScratchDir dir;
  ASSERT_TRUE(linked(link_object(dir, f, o, "-static -o out")));
  const Elf elf(dir.file("out"));
  ASSERT_TRUE(elf.ok());
  const cross_elf::Section *got = elf.section(".got");
  ASSERT_NE(got, nullptr);
  ASSERT_GE(got->size, 8u * n);
  const std::optional<cross_elf::Sym> sym = elf.symbol("_GLOBAL_OFFSET_TABLE_");
  ASSERT_TRUE(sym.has_value());
  EXPECT_GT(sym->value, got->addr + 0x7fff);
  // Each field, added to the GOT symbol, names an entry that holds the
  // symbol's value.
  for (int i = 0; i < n; i += 499) {
    SCOPED_TRACE(i);
    const int64_t off = static_cast<int16_t>(field(elf.word_at(elf.entry() + 8 * i, 8), 12, 16));
    EXPECT_EQ(elf.word_at(sym->value + off, 8), static_cast<uint64_t>(i));
  }
}

// Past 64 KiB of entries a GOT offset takes a pair: HW1_LAST_GOT holds the
// high half and is checked, HW0_GOT the low half, which is not.
TEST(TileGx, GotOffsetPairPastSixtyFourKiB) {
  const Flavour &f = flavours[0];
  const int n = 9000;  // 72,000 bytes of entries
  elf_writer::Object o = tilegx_object(f, 2 * n);
  for (int i = 0; i < n; ++i) {
    o.symbols.push_back({"v" + std::to_string(i), static_cast<uint64_t>(i), 0, 0x10, shn_abs});
    const uint32_t sym = static_cast<uint32_t>(i + 2);
    o.sections[0].relas.push_back(
        {static_cast<uint64_t>(16 * i), sym, 74 /* IMM16_X0_HW1_LAST_GOT */, 0});
    o.sections[0].relas.push_back(
        {static_cast<uint64_t>(16 * i + 8), sym, 64 /* IMM16_X0_HW0_GOT */, 0});
  }
  ScratchDir dir;
  ASSERT_TRUE(linked(link_object(dir, f, o, "-static -o out")));
  const Elf elf(dir.file("out"));
  ASSERT_TRUE(elf.ok());
  const std::optional<cross_elf::Sym> sym = elf.symbol("_GLOBAL_OFFSET_TABLE_");
  ASSERT_TRUE(sym.has_value());
  for (int i = 0; i < n; i += 997) {
    SCOPED_TRACE(i);
    const uint64_t at = elf.entry() + 16 * i;
    const int64_t off =
        static_cast<int64_t>(static_cast<int16_t>(field(elf.word_at(at, 8), 12, 16))) * 65536 +
        static_cast<int64_t>(field(elf.word_at(at + 8, 8), 12, 16));
    EXPECT_EQ(elf.word_at(sym->value + off, 8), static_cast<uint64_t>(i));
  }
}

// A 32-bit word in 64-bit position-independent output cannot hold a moved
// address, and the loader's relocation would store eight bytes over it:
// refused, against a local symbol and against one of the module's own
// globals, in both byte orders; in 32-bit output the word is the address's
// and gets a relative relocation.  A word of any narrower width against a
// global the loader binds, which a relocation of its own would truncate,
// is refused alike.
TEST(TileGx, NarrowWordOfAMovedAddress) {
  for (const Flavour &f : flavours) {
    SCOPED_TRACE(f.name);
    for (const uint32_t sym : {1u /* local tgt */, 3u /* global gtgt */}) {
      SCOPED_TRACE(sym == 1 ? "local" : "global");
      elf_writer::Object o = tilegx_object(f, 1);
      o.sections.push_back({".data", 1, 3, std::string(16, '\0'), 8,
                            {{0, sym, 2 /* 32 */, 0}}});
      o.symbols.insert(o.symbols.begin(), {"tgt", 8, 0, 0x01, 2});
      o.symbols.push_back({"gtgt", 12, 0, 0x11, 2, 2 /* hidden */});
      ScratchDir dir;
      const run_result r = link_object(dir, f, o, "-pie -o out");
      if (!f.is64) {
        ASSERT_TRUE(linked(r));
        const Elf elf(dir.file("out"));
        ASSERT_EQ(elf.relas(".rela.dyn").size(), 1u);
        EXPECT_EQ(elf.relas(".rela.dyn")[0].type, 19u /* RELATIVE */);
        continue;
      }
      expect_refused(dir, r,
                     std::string("a.o: relocation R_TILEGX_32 against ") +
                         (sym == 1 ? "a local symbol" : "'gtgt'") +
                         " is a word narrower than an address, which cannot hold an address "
                         "of 64-bit position-independent output; recompile with -fPIC",
                     "out");
    }
    if (!f.is64) continue;
    struct Width {
      uint32_t type;
      const char *name;
    };
    for (const Width &w : {Width{2, "R_TILEGX_32"}, Width{3, "R_TILEGX_16"},
                           Width{4, "R_TILEGX_8"}}) {
      SCOPED_TRACE(w.name);
      elf_writer::Object o = tilegx_object(f, 1);
      o.sections.push_back({".data", 1, 3, std::string(16, '\0'), 8, {{0, 2, w.type, 0}}});
      o.symbols.push_back({"pg", 8, 0, 0x11, 2});
      ScratchDir dir;
      expect_refused(dir, link_object(dir, f, o, "-shared -o out"),
                     std::string("a.o: relocation ") + w.name +
                         " against 'pg' is a word narrower than an address, which cannot hold "
                         "an address of 64-bit position-independent output; recompile with -fPIC",
                     "out");
    }
  }
}

// Objects and links that are refused with one message each.
TEST(TileGx, RefusedRelocations) {
  const Flavour &f = flavours[0];
  struct Case {
    const char *name;
    unsigned type;
    bool global;
    const char *flags;
    const char *message;
    unsigned char info = 0x12;  // of the global symbol, undefined
  };
  const Case cases[] = {
      {"a plain half-word", 9 /* HW0 */, false, "-static",
       "a.o: unsupported reloc 9 against local symbol"},
      {"a PC-relative word in a shared library", 5 /* 64_PCREL */, true, "-shared",
       "requires unsupported dynamic reloc R_TILEGX_64_PCREL; recompile with -fPIC"},
      {"a PC-relative word of an undefined weak symbol in a shared library", 5, true, "-shared",
       "a.o: relocation R_TILEGX_64_PCREL against 'g', an undefined weak symbol, cannot be used", 0x20},
      {"a PC-relative word of an undefined weak symbol in a PIE", 5, true, "-pie",
       "a.o: relocation R_TILEGX_64_PCREL against 'g', an undefined weak symbol, cannot be used", 0x20},
      {"a relocation type of no meaning", 140, false, "-static",
       "a.o: unsupported reloc 140 against local symbol"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    elf_writer::Object o = tilegx_object(f, 1);
    if (c.global) {
      o.symbols.push_back({"g", 0, 0, c.info, 0});
      o.sections[0].relas = {{0, 2, c.type, 0}};
    } else {
      o.symbols.insert(o.symbols.begin(), {"l", 0, 0, 0x00, 1});
      o.sections[0].relas = {{0, 1, c.type, 0}};
    }
    ScratchDir dir;
    const run_result r = link_object(dir, f, o, std::string(c.flags) + " -o out");
    expect_refused(dir, r, c.message, "out");
  }
}

// In an executable the general-dynamic sequence against a variable of the
// executable becomes local-exec: the half-word holds the variable's offset
// in the TLS block, the add takes the thread pointer and the call becomes
// a move.
TEST(TileGx, GeneralDynamicBecomesLocalExec) {
  for (const Flavour &f : flavours) {
    SCOPED_TRACE(f.name);
    elf_writer::Object o = tilegx_object(f, 3);
    o.sections.push_back({".tdata", 1, 0x403, std::string(8, '\x5a'), 8, {}});
    o.symbols.push_back({"x", 4, 4, 0x16 /* global TLS */, 2});
    o.sections[0].relas = {
        {0, 2, 78 /* IMM16_X0_HW0_TLS_GD */, 0},
        {8, 2, 113 /* IMM8_X0_TLS_GD_ADD */, 0},
        {16, 2, 112 /* TLS_GD_CALL */, 0},
    };
    ScratchDir dir;
    ASSERT_TRUE(linked(link_object(dir, f, o, "-static -o out")));
    const Elf elf(dir.file("out"));
    ASSERT_TRUE(elf.ok());
    const uint64_t T = elf.entry();
    EXPECT_EQ(field(elf.word_at(T, 8), 12, 16), 4u);
    EXPECT_EQ(elf.word_at(T + 8, 8), f.is64 ? 0x500f5000u : 0x500b5000u);
    EXPECT_EQ(elf.word_at(T + 16, 8), 0x283bf80000000000u);
  }
}

// In a shared library a general-dynamic access to a variable the library
// keeps to itself (hidden) names no dynamic symbol: the loader fills the
// module word of the pair (symbol 0), and the offset word holds the
// variable's offset in the block, with no relocation.
TEST(TileGx, GeneralDynamicToAHiddenVariableOfASharedLibrary) {
  for (const Flavour &f : flavours) {
    SCOPED_TRACE(f.name);
    elf_writer::Object o = tilegx_object(f, 1);
    o.sections.push_back({".tdata", 1, 0x403, std::string(8, '\x5a'), 8, {}});
    o.symbols.push_back({"x", 4, 4, 0x16 /* global TLS */, 2, 2 /* STV_HIDDEN */});
    o.sections[0].relas = {{0, 2, 78 /* IMM16_X0_HW0_TLS_GD */, 0}};
    ScratchDir dir;
    ASSERT_TRUE(linked(link_object(dir, f, o, "-shared -o lib.so")));
    const Elf elf(dir.file("lib.so"));
    ASSERT_TRUE(elf.ok());
    const unsigned dtpmod = f.is64 ? 106 : 109, dtpoff = f.is64 ? 107 : 110;
    int modules = 0;
    for (const cross_elf::Rela &rel : elf.relas(".rela.dyn")) {
      EXPECT_NE(rel.type, dtpoff);
      if (rel.type != dtpmod) continue;
      ++modules;
      EXPECT_EQ(rel.sym, 0u);
      EXPECT_EQ(elf.word_at(rel.offset + (f.is64 ? 8 : 4), f.is64 ? 8 : 4), 4u);
    }
    EXPECT_EQ(modules, 1);
  }
}

// A general-dynamic call in a shared library goes to __tls_get_addr,
// which the loader defines: where no input names it, the link enters it
// undefined and gives it a PLT entry bound by the loader.
TEST(TileGx, GeneralDynamicCallWithoutTlsGetAddr) {
  elf_writer::Object o = tilegx_object(flavours[0], 1);
  o.sections.push_back({".tdata", 1, 0x403, std::string(8, '\0'), 8, {}});
  o.symbols.push_back({"x", 0, 4, 0x16, 2});
  o.sections[0].relas = {{0, 2, 112 /* TLS_GD_CALL */, 0}};
  ScratchDir dir;
  ASSERT_TRUE(linked(link_object(dir, flavours[0], o, "-shared -o lib.so")));
  const Elf elf(dir.file("lib.so"));
  ASSERT_TRUE(elf.ok());
  const std::optional<cross_elf::Sym> sym = elf.dynamic_symbol("__tls_get_addr");
  ASSERT_TRUE(sym.has_value());
  EXPECT_EQ(sym->shndx, 0u);
  bool bound = false;
  for (const cross_elf::Rela &rel : elf.relas(".rela.plt"))
    bound = bound || (rel.type == 18 /* JMP_SLOT */ &&
                      elf.dynamic_symbol_at(rel.sym).value_or(cross_elf::Sym{}).name ==
                          "__tls_get_addr");
  EXPECT_TRUE(bound);
}

// In a shared library a word against a local symbol becomes a relative
// relocation, an absolute half-word against a global one keeps its bundle
// and gets a dynamic relocation of its own type, and a GOT half-word's
// entry is bound by the loader.
TEST(TileGx, DynamicRelocationsOfASharedLibrary) {
  for (const Flavour &f : flavours) {
    SCOPED_TRACE(f.name);
    elf_writer::Object o = tilegx_object(f, 2);
    o.sections[0].data = std::string(8, '\x11') + std::string(8, '\0');
    o.sections.push_back({".data", 1, 3, std::string(8, '\0'), 8, {}});
    o.symbols.insert(o.symbols.begin(), {"l", 4, 0, 0x01 /* local object */, 1});
    o.symbols.push_back({"g", 0, 0, 0x10, 0});
    // l is 1, _start 2, g 3.
    o.sections[0].relas = {{0, 3, 46 /* IMM16_X0_HW1_LAST */, 0},
                           {8, 3, 64 /* IMM16_X0_HW0_GOT */, 0}};
    o.sections[1].relas = {{0, 1, f.is64 ? 1u : 2u, 0}};
    ScratchDir dir;
    ASSERT_TRUE(linked(link_object(dir, f, o, "-shared -o lib.so")));
    const Elf elf(dir.file("lib.so"));
    ASSERT_TRUE(elf.ok());
    const cross_elf::Section *text = elf.section(".text");
    const cross_elf::Section *data = elf.section(".data");
    const cross_elf::Section *got = elf.section(".got");
    ASSERT_TRUE(text != nullptr && data != nullptr && got != nullptr);
    EXPECT_EQ(elf.word_at(text->addr, 8), 0x1111111111111111u);
    const int w = f.is64 ? 8 : 4;
    // The first GOT word of a shared library holds .dynamic's address.
    const cross_elf::Section *dynamic = elf.section(".dynamic");
    ASSERT_NE(dynamic, nullptr);
    EXPECT_EQ(elf.word_at(got->addr, w), dynamic->addr);
    bool relative = false, half = false, glob_dat = false;
    for (const cross_elf::Rela &rel : elf.relas(".rela.dyn")) {
      if (rel.type == 19 && rel.offset == data->addr) {
        relative = true;
        EXPECT_EQ(static_cast<uint64_t>(rel.addend), text->addr + 4);
      }
      if (rel.type == 46 && rel.offset == text->addr) half = true;
      if (rel.type == 17) {
        glob_dat = true;
        const std::optional<cross_elf::Sym> gsym = elf.symbol("_GLOBAL_OFFSET_TABLE_");
        ASSERT_TRUE(gsym.has_value());
        const int64_t off =
            static_cast<int16_t>(field(elf.word_at(text->addr + 8, 8), 12, 16));
        EXPECT_EQ(rel.offset, gsym->value + off);
      }
    }
    EXPECT_TRUE(relative);
    EXPECT_TRUE(half);
    EXPECT_TRUE(glob_dat);
  }
}

// An indirect function of a position-independent output that nothing
// preempts has its PLT entry for its address: a word in data and its GOT
// entry both get a relative relocation to that entry (not an IRELATIVE
// one to the function the resolver picks), and a program that exports it
// gives it as a plain function there.
TEST(TileGx, AnIndirectFunctionIsItsPltEntryInDataAndTheGot) {
  for (const Flavour &f : flavours) {
    SCOPED_TRACE(f.name);
    elf_writer::Object o = tilegx_object(f, 2);
    o.sections.push_back({".data", 1, 3, std::string(16, '\0'), 8, {}});
    const unsigned char ifunc = 0x1a;  // global STT_GNU_IFUNC
    o.symbols.push_back({"h", 8, 8, ifunc, 1, 2 /* STV_HIDDEN */});
    o.symbols.push_back({"f", 8, 8, ifunc, 1});
    // _start is 1, h 2, f 3.
    const uint32_t word = f.is64 ? 1 : 2;
    o.sections[0].relas = {{0, 2, 64 /* IMM16_X0_HW0_GOT */, 0}};
    o.sections[1].relas = {{0, 2, word, 0}, {8, 3, word, 0}};
    for (const char *output : {"-pie --export-dynamic", "-shared"}) {
      SCOPED_TRACE(output);
      ScratchDir dir;
      ASSERT_TRUE(linked(link_object(dir, f, o, std::string(output) + " -o out")));
      const Elf elf(dir.file("out"));
      ASSERT_TRUE(elf.ok());
      const cross_elf::Section *plt = elf.section(".plt"), *data = elf.section(".data");
      const cross_elf::Section *got = elf.section(".got");
      ASSERT_TRUE(plt != nullptr && data != nullptr && got != nullptr);
      std::optional<int64_t> in_data, in_got;
      for (const cross_elf::Rela &rel : elf.relas(".rela.dyn")) {
        EXPECT_NE(rel.type, 90u) << "an IRELATIVE relocation at " << rel.offset;
        if (rel.type != 19) continue;
        if (rel.offset == data->addr) in_data = rel.addend;
        if (rel.offset >= got->addr && rel.offset < got->addr + got->size) in_got = rel.addend;
      }
      ASSERT_TRUE(in_data.has_value() && in_got.has_value());
      EXPECT_EQ(*in_data, *in_got);
      EXPECT_GE(static_cast<uint64_t>(*in_data), plt->addr);
      EXPECT_LT(static_cast<uint64_t>(*in_data), plt->addr + plt->size);
      // The exported one: a plain function at its entry in the program; a
      // library's is preemptible and stays an IFUNC, whose loader-chosen
      // value its own word takes.
      for (const cross_elf::Sym &sym : elf.symbols(".dynsym")) {
        if (sym.name != "f") continue;
        if (std::string(output) == "-shared") {
          EXPECT_EQ(sym.info & 0xf, 10);
        } else {
          EXPECT_EQ(sym.info & 0xf, 2);
          EXPECT_GE(sym.value, plt->addr);
          EXPECT_LT(sym.value, plt->addr + plt->size);
        }
      }
    }
  }
}

// __feedback_section_end marks the end of the output's .feedback section.
TEST(TileGx, FeedbackSectionEnd) {
  elf_writer::Object o = tilegx_object(flavours[1], 1);
  o.sections.push_back({".feedback", 1, 2, std::string(24, '\0'), 8, {}});
  ScratchDir dir;
  ASSERT_TRUE(linked(link_object(dir, flavours[1], o, "-static -o out")));
  const Elf elf(dir.file("out"));
  const cross_elf::Section *feedback = elf.section(".feedback");
  ASSERT_NE(feedback, nullptr);
  const std::optional<cross_elf::Sym> end = elf.symbol("__feedback_section_end");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->value, feedback->addr + 24);
}

// A bundle that runs past its section's end is refused at its place.
TEST(TileGx, BundlePastTheSectionEnd) {
  elf_writer::Object o = tilegx_object(flavours[0], 1);
  o.sections[0].relas = {{4, 1, 21 /* JUMPOFF_X1 */, 0}};
  ScratchDir dir;
  const run_result r = link_object(dir, flavours[0], o, "-static -o out");
  expect_refused(dir, r, "reloc has bad offset 4", "out");
}

// Damaged relocation sections: REL records, which the machine does not
// use, and a record naming a symbol past the table's end.
TEST(TileGx, DamagedRelocationSectionsAreRefused) {
  for (const Flavour &f : {flavours[0], flavours[3]}) {
    SCOPED_TRACE(f.name);
    elf_writer::Object o = tilegx_object(f, 1);
    // Two RELA records make three REL ones.
    o.sections[0].relas = {{0, 1, 21 /* JUMPOFF_X1 */, 0}, {0, 1, 0, 0}};
    ScratchDir dir;
    dir.write("a.o", o.write());
    const Elf elf(dir.file("a.o"));
    ASSERT_TRUE(elf.ok());
    const cross_elf::Section *rela = elf.section(".rela.text");
    ASSERT_NE(rela, nullptr);
    std::string bytes = read_file(dir.file("a.o"));
    o.put(&bytes, rela->header_offset + 4, 9 /* SHT_REL */, 4);
    o.put(&bytes, rela->header_offset + (f.is64 ? 56 : 36), f.is64 ? 16 : 8, f.is64 ? 8 : 4);
    dir.write("rel.o", bytes);
    run_result r = link_for(dir, f, "-static -o out rel.o");
    expect_refused(dir, r, "rel.o: unsupported REL reloc section", "out");

    o.sections[0].relas[0].sym = 99;
    dir.write("sym.o", o.write());
    r = link_for(dir, f, "-static -o out sym.o");
    expect_refused(dir, r, "sym.o", "out");
  }
}

// In an executable the initial-exec half-word of a variable of the
// executable holds its TLS offset and the load from the GOT becomes a move.
TEST(TileGx, InitialExecBecomesLocalExec) {
  for (const Flavour &f : {flavours[0], flavours[3]}) {
    SCOPED_TRACE(f.name);
    elf_writer::Object o = tilegx_object(f, 2);
    o.sections.push_back({".tdata", 1, 0x403, std::string(16, '\0'), 8, {}});
    o.symbols.push_back({"x", 12, 4, 0x16, 2});
    o.sections[0].relas = {{0, 2, 92 /* IMM16_X0_HW0_TLS_IE */, 0},
                           {8, 2, 117 /* TLS_IE_LOAD */, 0}};
    ScratchDir dir;
    ASSERT_TRUE(linked(link_object(dir, f, o, "-static -o out")));
    const Elf elf(dir.file("out"));
    ASSERT_TRUE(elf.ok());
    const uint64_t T = elf.entry();
    EXPECT_EQ(field(elf.word_at(T, 8), 12, 16), 12u);
    EXPECT_EQ(elf.word_at(T + 8, 8), 0x283bf80000000000u);
    EXPECT_EQ(elf.section(".got"), nullptr);
  }
}

// A static link made --incremental keeps an initial-exec access to a
// global as compiled, and writes its GOT entry itself, with no loader to
// do it: the variable's offset from the thread pointer, in the full link
// and in the update alike.
TEST(TileGx, StaticIncrementalInitialExecEntryHoldsTheOffset) {
  for (const Flavour &f : {flavours[0], flavours[3]}) {
    SCOPED_TRACE(f.name);
    const int w = f.is64 ? 8 : 4;
    elf_writer::Object a = tilegx_object(f, 2);
    a.symbols.push_back({"tv", 0, 0, 0x16, 0});
    a.sections[0].relas = {{0, 2, 92 /* IMM16_X0_HW0_TLS_IE */, 0}};
    auto b_object = [&](char fill) {
      elf_writer::Object b = empty_tilegx_object(f);
      b.sections.push_back({".tdata", 1, 0x403, std::string(16, fill), 8, {}});
      b.symbols.push_back({"tv", 12, 4, 0x16, 1});
      return b;
    };
    ScratchDir dir;
    dir.write("a.o", a.write());
    const std::string line = "-static -z norelro -o out a.o b.o";
    const std::pair<const char *, char> steps[] = {{"--incremental", '\x11'},
                                                   {"--incremental-update", '\x22'}};
    for (const auto &[mode, fill] : steps) {
      SCOPED_TRACE(mode);
      dir.write("b.o", b_object(fill).write());
      const run_result r = link_for(dir, f, std::string(mode) + " " + line);
      ASSERT_TRUE(linked(r));
      const Elf elf(dir.file("out"));
      ASSERT_TRUE(elf.ok());
      EXPECT_TRUE(elf.relas(".rela.dyn").empty());
      const std::optional<cross_elf::Sym> got = elf.symbol("_GLOBAL_OFFSET_TABLE_");
      ASSERT_TRUE(got.has_value());
      const int64_t off = static_cast<int16_t>(field(elf.word_at(elf.entry(), 8), 12, 16));
      EXPECT_EQ(elf.word_at(got->value + off, w), 12u);
    }
  }
}

// A call of an indirect function in a static link goes through an
// IRELATIVE PLT entry after the first one, inside the __rela_iplt range.
TEST(TileGx, StaticIndirectFunction) {
  const Flavour &f = flavours[0];
  elf_writer::Object o = tilegx_object(f, 2);
  o.symbols.push_back({"ifn", 8, 8, 0x1a /* global IFUNC */, 1});
  // The range's symbols are defined when referenced, as a C library does.
  o.symbols.push_back({"__rela_iplt_start", 0, 0, 0x10, 0});
  o.symbols.push_back({"__rela_iplt_end", 0, 0, 0x10, 0});
  o.sections[0].relas = {{0, 2, 22 /* JUMPOFF_X1_PLT */, 0}};
  ScratchDir dir;
  ASSERT_TRUE(linked(link_object(dir, f, o, "-static -o out")));
  const Elf elf(dir.file("out"));
  ASSERT_TRUE(elf.ok());
  const cross_elf::Section *plt = elf.section(".plt");
  const cross_elf::Section *gotplt = elf.section(".got.plt");
  const cross_elf::Section *rela = elf.section(".rela.plt");
  ASSERT_TRUE(plt != nullptr && gotplt != nullptr && rela != nullptr);
  EXPECT_EQ(plt->size, 80u);
  const std::vector<cross_elf::Rela> slots = elf.relas(".rela.plt");
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0].type, 90u);  // IRELATIVE
  EXPECT_EQ(slots[0].offset, gotplt->addr + 16);
  EXPECT_EQ(static_cast<uint64_t>(slots[0].addend), elf.entry() + 8);
  const std::optional<cross_elf::Sym> start = elf.symbol("__rela_iplt_start");
  const std::optional<cross_elf::Sym> end = elf.symbol("__rela_iplt_end");
  ASSERT_TRUE(start.has_value() && end.has_value());
  EXPECT_EQ(start->value, rela->addr);
  EXPECT_EQ(end->value, rela->addr + 24);
  const uint64_t call = elf.entry();
  EXPECT_EQ(field(elf.word_at(call, 8), 31, 27), ((plt->addr + 40 - call) >> 3) & 0x7ffffff);
}

// An absolute half-word is written in an executable and left to its
// dynamic relocation in a PIE.
TEST(TileGx, AbsoluteHalfWordInAPie) {
  const Flavour &f = flavours[0];
  elf_writer::Object o = tilegx_object(f, 1);
  o.sections[0].data = std::string(8, '\x11');
  o.sections.push_back({".data", 1, 3, std::string(8, '\0'), 8, {}});
  o.symbols.push_back({"d", 0, 8, 0x11, 2});
  o.sections[0].relas = {{0, 2, 46 /* IMM16_X0_HW1_LAST */, 0x12340000}};
  ScratchDir dir;
  ASSERT_TRUE(linked(link_object(dir, f, o, "-static -o exec")));
  const Elf exec(dir.file("exec"));
  const cross_elf::Section *data = exec.section(".data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(field(exec.word_at(exec.entry(), 8), 12, 16),
            ((data->addr + 0x12340000) >> 16) & 0xffff);
  ASSERT_TRUE(linked(link_for(dir, f, "-pie -o pie a.o")));
  const Elf pie(dir.file("pie"));
  EXPECT_EQ(pie.word_at(pie.entry(), 8), 0x1111111111111111u);
  bool found = false;
  for (const cross_elf::Rela &rel : pie.relas(".rela.dyn"))
    if (rel.type == 46 && rel.offset == pie.entry()) found = true;
  EXPECT_TRUE(found);
}

// Relocations whose symbol cannot serve them, refused with one message as
// on every other back end: an address or GOT entry against the null symbol
// in position-independent output, a thread-local access to ordinary data
// or to a thread-local symbol outside a thread-local section, and a
// local-exec access from an executable to a shared library's variable.
TEST(TileGx, RelocationsWhoseSymbolCannotServeThem) {
  struct Case {
    const char *name;
    int section;  // 0 .text, 1 .data
    uint32_t sym, type;
    std::vector<const char *> modes;
    const char *message;
  };
  // Symbols: 1 a local datum, 2 _start, 3 a global datum, 4 a thread-local
  // symbol in .data, 5 a thread-local variable.
  const Case cases[] = {
      {"word, null symbol", 1, 0, 1 /* 64 */, {"-pie", "-shared"},
       "a.o: relocation R_TILEGX_64 against symbol index 0 needs a symbol in position-independent output"},
      {"GOT half-word, null symbol", 0, 0, 64 /* IMM16_X0_HW0_GOT */, {"-pie", "-shared"},
       "a.o: relocation R_TILEGX_IMM16_X0_HW0_GOT against symbol index 0 needs a symbol in position-independent "
       "output"},
      {"initial exec against data", 0, 3, 92 /* IMM16_X0_HW0_TLS_IE */,
       {"-static", "-pie", "-shared"}, "a.o: TLS relocation R_TILEGX_IMM16_X0_HW0_TLS_IE against non-TLS symbol nv"},
      {"general dynamic against local data", 0, 1, 78 /* IMM16_X0_HW0_TLS_GD */,
       {"-static", "-shared"}, "a.o: TLS relocation R_TILEGX_IMM16_X0_HW0_TLS_GD against non-TLS local symbol 1"},
      {"local exec against data", 0, 3, 80 /* IMM16_X0_HW0_TLS_LE */, {"-static", "-shared"},
       "a.o: TLS relocation R_TILEGX_IMM16_X0_HW0_TLS_LE against non-TLS symbol nv"},
      {"initial exec, thread-local symbol in data", 0, 4, 92, {"-static", "-shared"},
       "a.o: TLS relocation R_TILEGX_IMM16_X0_HW0_TLS_IE against thread-local symbol tx, which is defined in a section "
       "that is not thread-local"},
  };
  const Flavour &f = flavours[0];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    elf_writer::Object o = tilegx_object(f, 1);
    o.sections.push_back({".data", 1, 3, std::string(16, '\0'), 8, {}});
    o.sections.push_back({".tdata", 1, 0x403, std::string(8, '\0'), 8, {}});
    o.symbols.insert(o.symbols.begin(), {"ld", 0, 4, 0x01, 2});
    o.symbols.push_back({"nv", 4, 4, 0x11, 2});
    o.symbols.push_back({"tx", 8, 4, 0x16, 2});
    o.symbols.push_back({"tv", 0, 4, 0x16, 3});
    o.sections[c.section].relas = {{0, c.sym, c.type, 0}};
    for (const char *mode : c.modes) {
      SCOPED_TRACE(mode);
      ScratchDir dir;
      expect_refused_alone(dir, link_object(dir, f, o, std::string(mode) + " -o out"),
                           c.message, "out");
    }
  }

  SCOPED_TRACE("local exec of a shared library's variable");
  elf_writer::Object lib = tilegx_object(f, 1);
  lib.sections.push_back({".tdata", 1, 0x403, std::string(8, '\0'), 8, {}});
  lib.symbols.push_back({"tv", 4, 4, 0x16, 2});
  elf_writer::Object user = tilegx_object(f, 1);
  user.symbols.push_back({"tv", 0, 0, 0x16, 0});
  user.sections[0].relas = {{0, 2, 80 /* IMM16_X0_HW0_TLS_LE */, 0}};
  ScratchDir dir;
  dir.write("lib.o", lib.write());
  dir.write("use.o", user.write());
  ASSERT_TRUE(linked(link_for(dir, f, "-shared -o lib.so lib.o")));
  for (const char *mode : {"", "-pie"}) {
    SCOPED_TRACE(mode);
    expect_refused_alone(dir, link_for(dir, f, std::string(mode) + " -o prog use.o lib.so"),
                         "use.o: relocation R_TILEGX_IMM16_X0_HW0_TLS_LE against 'tv', a thread-local variable of a shared "
                         "library, cannot be used in an executable; recompile with -fPIC",
                         "prog");
  }
}

// An incremental link updated in place: the changed object's function
// takes its new bundles and its datum its new value where they were, the
// unchanged object's call still reaches the function, and its GOT entry
// of the changed object's datum, kept in its slot, holds the datum's
// address; the update, like the first link, makes no .rela.dyn.
TEST(TileGx, IncrementalUpdateKeepsThePlaces) {
  for (const Flavour &f : {flavours[0], flavours[3]}) {
    SCOPED_TRACE(f.name);
    const int w = f.is64 ? 8 : 4;
    // a.o: _start calls fn and loads the address of datum from the GOT.
    elf_writer::Object a = tilegx_object(f, 2);
    a.symbols.push_back({"fn", 0, 0, 0x12, 0});
    a.symbols.push_back({"datum", 0, 0, 0x11, 0});
    a.sections[0].relas = {{0, 2, 21 /* JUMPOFF_X1 */, 0},
                           {8, 3, 72 /* IMM16_X0_HW0_LAST_GOT */, 0}};
    // b.o: fn of two bundles and datum, in two versions.
    auto b_object = [&](char fill, uint64_t value) {
      elf_writer::Object b = empty_tilegx_object(f);
      b.sections.push_back({".text", 1, 6, std::string(16, fill), 8, {}});
      std::string data(static_cast<size_t>(w), '\0');
      b.put(&data, 0, value, w);
      b.sections.push_back({".data", 1, 3, data, 8, {}});
      b.symbols.push_back({"fn", 0, 16, 0x12, 1});
      b.symbols.push_back({"datum", 0, static_cast<uint64_t>(w), 0x11, 2});
      return b;
    };
    ScratchDir dir;
    dir.write("a.o", a.write());
    dir.write("b.o", b_object('\x11', 0x1234).write());
    const std::string line = "-z norelro -o out a.o b.o";
    ASSERT_TRUE(linked(link_for(dir, f, "--incremental " + line)));
    const Elf base(dir.file("out"));
    ASSERT_TRUE(base.ok());
    const std::optional<cross_elf::Sym> fn = base.symbol("fn"), datum = base.symbol("datum");
    ASSERT_TRUE(fn.has_value() && datum.has_value());
    const cross_elf::Section *got = base.section(".got");
    ASSERT_NE(got, nullptr);

    dir.write("b.o", b_object('\x22', 0x5678).write());
    ASSERT_TRUE(linked(link_for(dir, f, "--incremental-update " + line)));
    const Elf updated(dir.file("out"));
    ASSERT_TRUE(updated.ok());
    const std::optional<cross_elf::Sym> fn2 = updated.symbol("fn"), datum2 = updated.symbol("datum");
    ASSERT_TRUE(fn2.has_value() && datum2.has_value());
    EXPECT_EQ(fn2->value, fn->value);
    EXPECT_EQ(datum2->value, datum->value);
    EXPECT_EQ(cross_elf::hex(updated.at(fn2->value, 16)),
              cross_elf::hex(std::vector<unsigned char>(16, 0x22)));
    EXPECT_EQ(updated.word_at(datum2->value, w), 0x5678u);
    // The call, whose object did not change, still reaches fn.
    const uint64_t T = updated.entry();
    EXPECT_EQ(field(updated.word_at(T, 8), 31, 27), ((fn2->value - T) >> 3) & 0x7ffffff);
    // The GOT entry the load names holds datum's address.
    const std::optional<cross_elf::Sym> got_sym = updated.symbol("_GLOBAL_OFFSET_TABLE_");
    ASSERT_TRUE(got_sym.has_value());
    const int64_t off = static_cast<int16_t>(field(updated.word_at(T + 8, 8), 12, 16));
    EXPECT_EQ(updated.word_at(got_sym->value + off, w), datum2->value);
    const cross_elf::Section *got2 = updated.section(".got");
    ASSERT_NE(got2, nullptr);
    EXPECT_EQ(got2->addr, got->addr);
    EXPECT_EQ(got2->size, got->size);
    // A static program has no dynamic relocations, updated or not.
    EXPECT_EQ(base.section(".rela.dyn"), nullptr);
    EXPECT_EQ(updated.section(".rela.dyn"), nullptr);
  }
}

}  // namespace
