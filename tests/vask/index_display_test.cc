// The debugger index and DWARF package index displays, and the loading of
// package index sets, over hand-made sections.
#include "dwarf_test_support.h"

using namespace dwarf_test;

namespace {

template <typename F>
output run(dwarf_section_display_enum row, const bytes &section, F &&display) {
  load(row, section);
  int result = -1;
  output o = capture([&] { result = display(&debug_displays[row].section, nullptr); });
  o.out += "result=" + std::to_string(result) + "\n";
  free_debug_section(row);
  return o;
}

// A .gdb_index of `version` with 4 CUs, 2 TUs, one address entry and three
// symbols: "f" in three units, "v" in one (a type unit), and an empty slot.
bytes debugger_index(uint32_t version) {
  bytes cus, tus, addresses, symbols, pool;
  for (uint64_t i = 0; i < 4; i++) cus.u64(i * 0x100).u64(0x100);
  tus.u64(0x10).u64(0x1d).u64(0x1122334455667788ull);
  tus.u64(0x40).u64(0x1d).u64(0x99);
  addresses.u64(0x1000).u64(0x1040).u32(2);
  pool.str("f");                                  // 0
  pool.str("v");                                  // 2
  const uint32_t vec3 = static_cast<uint32_t>(pool.size());
  pool.u32(3).u32(0u | (3u << 28)).u32(1u | (3u << 28) | (1u << 31)).u32(3u | (1u << 28));
  const uint32_t vec1 = static_cast<uint32_t>(pool.size());
  pool.u32(1).u32(5u | (2u << 28));
  symbols.u32(0).u32(vec3).u32(0).u32(0).u32(2).u32(vec1);

  bytes b;
  const uint32_t cu_at = 24;
  const uint32_t tu_at = cu_at + static_cast<uint32_t>(cus.size());
  const uint32_t addr_at = tu_at + static_cast<uint32_t>(tus.size());
  const uint32_t sym_at = addr_at + static_cast<uint32_t>(addresses.size());
  const uint32_t pool_at = sym_at + static_cast<uint32_t>(symbols.size());
  b.u32(version).u32(cu_at).u32(tu_at).u32(addr_at).u32(sym_at).u32(pool_at);
  b.append(cus).append(tus).append(addresses).append(symbols).append(pool);
  return b;
}

TEST(GdbIndexDisplay, Version7) {
  reset_displays();
  const output o = run(gdb_index, debugger_index(7), display_gdb_index);
  EXPECT_EQ(o.out,
            "Contents of the .gdb_index section:\n"
            "Version 7\n"
            "\nCU table:\n"
            "[  0] 0x0 - 0xff\n[  1] 0x100 - 0x1ff\n[  2] 0x200 - 0x2ff\n[  3] 0x300 - 0x3ff\n"
            "\nTU table:\n"
            "[  0] 0x10 0x1d 1122334455667788 \n"
            "[  1] 0x40 0x1d 0000000000000099 \n"
            "\nAddress table:\n"
            "0000000000001000 0000000000001040 2\n"
            "\nSymbol table:\n"
            "[  0] f:\n"
            "\t0 [global, function]\n"
            "\t1 [static, function]\n"
            "\t3 [global, type]\n"
            "[  2] v: T1 [global, variable]\n"
            "result=1\n");
  EXPECT_EQ(o.err, "");
}

TEST(GdbIndexDisplay, RefusedAndDamagedIndexes) {
  struct Case {
    const char *name;
    bytes section;
    std::string out_piece;
    std::string err;
    int result;
  };
  bytes short_section;
  short_section.u32(7).u32(24);
  bytes version9 = debugger_index(9);
  bytes backwards = debugger_index(7);
  backwards.set_u32(8, 8);
  bytes beyond = debugger_index(7);
  beyond.set_u32(20, 0x10000);
  bytes bad_name = debugger_index(7);
  // Slot 0's name offset.
  bad_name.set_u32(24 + 64 + 48 + 20, 0x7000);
  bytes lying_count = debugger_index(7);
  // The count of slot 0's unit vector, after "f" and "v" in the pool.
  lying_count.set_u32(156 + 24 + 4, 0x40000000);

  const Case cases[] = {
      {"a header shorter than 24 bytes", short_section, "", "vask: Warning: Truncated header in the "
       ".gdb_index section.\n", 0},
      {"version 9", version9, "Version 9\n", "vask: Warning: Unsupported version 9.\n", 0},
      {"version 3 gets every warning", debugger_index(3), "Symbol table:\n",
       "vask: Warning: The address table data in version 3 may be wrong.\n"
       "vask: Warning: Version 4 does not support case insensitive lookups.\n"
       "vask: Warning: Version 5 does not include inlined functions.\n"
       "vask: Warning: Version 6 does not include symbol attributes.\n",
       1},
      {"offsets that go backwards", backwards, "Version 7\n",
       "vask: Warning: TU offset (8) is less than CU offset (18)\n", 0},
      {"an offset beyond the section", beyond, "",
       "vask: Warning: Corrupt header in the .gdb_index section.\n", 0},
      {"a name outside the section", bad_name, "[  0] <corrupt offset: 7000>\n\t0 [global, function]",
       "vask: Warning: Corrupt name offset of 0x7000 found for symbol table slot 0\n", 1},
      {"a unit count that the pool cannot hold", lying_count, "[  0] f:<invalid number of CUs: 1073741824>\n",
       "vask: Warning: Invalid number of CUs (0x40000000) for symbol table slot 0\n", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_displays();
    const output o = run(gdb_index, c.section, display_gdb_index);
    EXPECT_NE(o.out.find(c.out_piece), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("result=" + std::to_string(c.result) + "\n"), std::string::npos);
    EXPECT_EQ(o.err, c.err);
  }
}

// A version-2 package index with two used entries in four slots and the
// columns info, abbrev and macro.
bytes cu_index_v2(uint32_t second_row = 2) {
  bytes b;
  b.u32(2).u32(3).u32(2).u32(4);
  b.u64(0).u64(0xaaaa).u64(0).u64(0xbbbb);  // signatures
  b.u32(0).u32(1).u32(0).u32(second_row);   // rows
  b.u32(DW_SECT_INFO).u32(DW_SECT_ABBREV).u32(DW_SECT_MACRO);
  b.u32(0x0).u32(0x0).u32(0x0).u32(0x40).u32(0x20).u32(0x10);    // offsets
  b.u32(0x40).u32(0x20).u32(0x10).u32(0x30).u32(0x18).u32(0x8);  // sizes
  return b;
}

TEST(PackageIndex, DisplayOfVersion2) {
  reset_displays();
  const output o = run(dwp_cu_index, cu_index_v2(), display_cu_index);
  EXPECT_EQ(o.out,
            "Contents of the .debug_cu_index section:\n\n"
            "  Version:                 2\n"
            "  Number of columns:       3\n"
            "  Number of used entries:  2\n"
            "  Number of slots:         4\n\n"
            "  Offset table\n"
            "  slot  dwo_id                 info   abbrev    macro\n"
            "  [  1] 0xaaaa        0        0        0\n"
            "  [  3] 0xbbbb       64       32       16\n"
            "\n"
            "  Size table\n"
            "  slot  dwo_id                 info   abbrev    macro\n"
            "  [  1] 0xaaaa       64       32       16\n"
            "  [  3] 0xbbbb       48       24        8\n"
            "\nresult=1\n");
  EXPECT_EQ(o.err, "");
}

TEST(PackageIndex, LoadingFillsTheSets) {
  reset_displays();
  load(dwp_cu_index, cu_index_v2());
  load_cu_tu_indexes(nullptr);
  EXPECT_EQ(cu_tu_indexes_read, 1);
  ASSERT_EQ(cu_count, 2u);
  EXPECT_EQ(cu_sets[1].signature, 0xbbbbu);
  EXPECT_EQ(cu_sets[1].section_offsets[DW_SECT_MACRO], 0x10u);
  EXPECT_EQ(cu_sets[1].section_sizes[DW_SECT_MACRO], 0x8u);
  EXPECT_EQ(cu_sets[1].section_offsets[DW_SECT_ABBREV], 0x20u);
  EXPECT_EQ(find_cu_tu_set(0x40, 0), &cu_sets[1]);
  reset_displays();
}

TEST(PackageIndex, RefusedIndexes) {
  struct Case {
    const char *name;
    bytes section;
    std::string err;
  };
  bytes many_slots;
  many_slots.u32(2).u32(1).u32(1).u32(0x10000).u64(0).u64(0);
  bytes huge_slots;
  huge_slots.u32(2).u32(1).u32(1).u32(0xffffffff).u64(0).u64(0);
  bytes many_columns = cu_index_v2();
  many_columns.set_u32(4, 0x10000);
  bytes short_v1;
  short_v1.u32(1).u32(0).u32(1).u32(1).u64(0x1234).u32(0).u32(5);
  bytes before_pool;  // the list position is one word before the pool
  before_pool.u32(1).u32(0).u32(1).u32(1).u64(0x1234).u32(0xffffffff).u32(3).u32(0);
  const Case cases[] = {
      {"an empty section", bytes{}, "vask: Warning: Section .debug_cu_index is empty\n"},
      {"a row beyond the used entries", cu_index_v2(3),
       "vask: Warning: Row index (3) is larger than number of used entries (2)\n"},
      {"more slots than the section holds", many_slots,
       "vask: Warning: Section .debug_cu_index too small for 65536 hash table entries\n"},
      {"slots whose tables cannot be addressed", huge_slots,
       "vask: Warning: Section .debug_cu_index is too small for -1 slots\n"},
      {"columns whose tables do not fit", many_columns,
       "vask: Warning: Section .debug_cu_index too small for offset and size tables\n"},
      {"a version 1 pool that runs off the end", short_v1,
       "vask: Warning: Section .debug_cu_index too small for shndx pool\n"},
      {"a version 1 list before the pool", before_pool,
       "vask: Warning: Section index pool located before start of section\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_displays();
    const output o = run(dwp_cu_index, c.section, display_cu_index);
    EXPECT_NE(o.out.find("result=0\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.err, c.err);
  }
}

// Loading a version 1 index applies the same checks as displaying it.
TEST(PackageIndex, Version1LoadRefusesAListBeforeThePool) {
  reset_displays();
  bytes b;
  b.u32(1).u32(0).u32(1).u32(1).u64(0x1234).u32(0x80000000).u32(3).u32(0);
  load(dwp_cu_index, b);
  int result = -1;
  const output o =
      capture([&] { result = process_cu_tu_index(&debug_displays[dwp_cu_index].section, 0); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "vask: Warning: Section index pool located before start of section\n");
  free_debug_section(dwp_cu_index);
  reset_displays();
}

TEST(PackageIndex, Version1) {
  reset_displays();
  bytes b;
  b.u32(1).u32(0).u32(1).u32(2).u64(0).u64(0x1234).u32(0).u32(1);
  b.u32(0).u32(3).u32(7).u32(0);  // pool: an empty list, then 3 7
  const output o = run(dwp_tu_index, b, display_cu_index);
  EXPECT_NE(o.out.find("  [  1] Signature:  0x1234  Sections:  3 7\n\nresult=1\n"), std::string::npos)
      << o.out;
  EXPECT_STREQ(get_DW_SECT_short_name(DW_SECT_STR_OFFSETS), "str_off");
  EXPECT_STREQ(get_DW_SECT_short_name(42), "42");
}

}  // namespace
