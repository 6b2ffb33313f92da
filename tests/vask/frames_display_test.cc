// The call-frame display: CIEs and FDEs decoded instruction by instruction
// and interpreted into unwind tables, for hand-made and compiler-made
// .debug_frame and .eh_frame sections.
#include "dwarf_test_support.h"

using namespace dwarf_test;

namespace {

constexpr uint32_t debug_frame_cie_id = 0xffffffff;

struct cie_spec {
  int version = 1;
  const char *augmentation = "";
  uint64_t code_factor = 1;
  int64_t data_factor = -8;
  unsigned int ra = 16;
  int address_size = 8;  // version 4 only
  bytes augmentation_data;
  bytes instructions;
};

// A 32-bit CIE with identifier `id` (0xffffffff for .debug_frame, 0 for
// .eh_frame).
bytes cie(const cie_spec &s, uint32_t id) {
  bytes b;
  b.u32(0).u32(id).u8(s.version).str(s.augmentation);
  if (s.version >= 4) b.u8(s.address_size).u8(0);
  b.uleb(s.code_factor).sleb(s.data_factor);
  if (s.version == 1) b.u8(s.ra);
  else b.uleb(s.ra);
  if (s.augmentation[0] == 'z') b.uleb(s.augmentation_data.size()).append(s.augmentation_data);
  b.append(s.instructions);
  b.set_u32(0, static_cast<uint32_t>(b.size() - 4));
  return b;
}

// A 32-bit FDE naming `cie_pointer`, with addresses of `address_size`.
bytes fde(uint32_t cie_pointer, uint64_t pc, uint64_t range, const bytes &instructions,
          int address_size = 8, bool augmented = false) {
  bytes b;
  b.u32(0).u32(cie_pointer).put(pc, address_size).put(range, address_size);
  if (augmented) b.uleb(0);
  b.append(instructions);
  b.set_u32(0, static_cast<uint32_t>(b.size() - 4));
  return b;
}

bytes canonical_cie_instructions() {
  bytes b;
  b.u8(DW_CFA_def_cfa).uleb(7).uleb(8).u8(DW_CFA_offset | 16).uleb(1);
  return b;
}

bytes canonical_fde_instructions() {
  bytes b;
  b.u8(DW_CFA_advance_loc | 1).u8(DW_CFA_def_cfa_offset).uleb(16).u8(DW_CFA_offset | 6).uleb(2);
  b.u8(DW_CFA_advance_loc | 3).u8(DW_CFA_def_cfa_register).uleb(6).u8(DW_CFA_nop).u8(DW_CFA_nop);
  return b;
}

bytes canonical_debug_frame() {
  cie_spec s;
  s.instructions = canonical_cie_instructions();
  bytes b = cie(s, debug_frame_cie_id);
  b.append(fde(0, 0x1000, 0x20, canonical_fde_instructions()));
  return b;
}

output display(const bytes &section, bool interp, const char *name = ".debug_frame") {
  do_debug_frames = 1;
  do_debug_frames_interp = interp ? 1 : 0;
  const dwarf_section_display_enum row = std::strcmp(name, ".eh_frame") == 0 ? eh_frame : frame;
  load(row, section);
  dwarf_section *const sec = &debug_displays[row].section;
  int result = -1;
  output o = capture([&] { result = display_debug_frames(sec, nullptr); });
  o.out += "result=" + std::to_string(result) + "\n";
  free_debug_section(row);
  return o;
}

TEST(FramesDisplay, PlainFormOfACieAndAnFde) {
  reset_displays();
  const output o = display(canonical_debug_frame(), false);
  EXPECT_EQ(o.out,
            "Contents of the .debug_frame section:\n"
            "\n00000000 000000000000000e ffffffff CIE\n"
            "  Version:               1\n"
            "  Augmentation:          \"\"\n"
            "  Code alignment factor: 1\n"
            "  Data alignment factor: -8\n"
            "  Return address column: 16\n"
            "\n"
            "  DW_CFA_def_cfa: r7 (rsp) ofs 8\n"
            "  DW_CFA_offset: r16 (rip) at cfa-8\n"
            "\n00000012 000000000000001e 00000000 FDE cie=00000000 pc=0000000000001000..0000000000001020\n"
            "  DW_CFA_advance_loc: 1 to 0000000000001001\n"
            "  DW_CFA_def_cfa_offset: 16\n"
            "  DW_CFA_offset: r6 (rbp) at cfa-16\n"
            "  DW_CFA_advance_loc: 3 to 0000000000001004\n"
            "  DW_CFA_def_cfa_register: r6 (rbp)\n"
            "  DW_CFA_nop\n"
            "  DW_CFA_nop\n"
            "\n"
            "result=1\n");
  EXPECT_EQ(o.err, "");
}

TEST(FramesDisplay, InterpretedFormOfACieAndAnFde) {
  reset_displays();
  const output o = display(canonical_debug_frame(), true);
  EXPECT_EQ(o.out,
            "Contents of the .debug_frame section:\n"
            "\n00000000 000000000000000e ffffffff CIE \"\" cf=1 df=-8 ra=16\n"
            "   LOC           CFA      ra      \n"
            "0000000000000000 rsp+8    c-8   \n"
            "\n00000012 000000000000001e 00000000 FDE cie=00000000 pc=0000000000001000..0000000000001020\n"
            "   LOC           CFA      rbp   ra      \n"
            "0000000000001000 rsp+8    u     c-8   \n"
            "0000000000001001 rsp+16   c-16  c-8   \n"
            "0000000000001004 rbp+16   c-16  c-8   \n"
            "\n"
            "result=1\n");
  EXPECT_EQ(o.err, "");
}

TEST(FramesDisplay, EdgeCases) {
  struct Case {
    const char *name;
    bytes section;
    const char *section_name;
    bool interp;
    bool no_register_table;
    std::vector<std::string> out;
    std::string err;
  };

  // .eh_frame: CIE, FDE, zero terminator, padding.
  cie_spec eh;
  eh.augmentation = "zR";
  eh.augmentation_data.u8(DW_EH_PE_pcrel | DW_EH_PE_sdata4);
  eh.instructions = canonical_cie_instructions();
  bytes eh_section = cie(eh, 0);
  const uint32_t fde_at = static_cast<uint32_t>(eh_section.size());
  eh_section.append(fde(fde_at + 4, 0x100, 0x10, bytes{}, 4, true));
  eh_section.u32(0).u32(0).u32(0);

  // An FDE that names a CIE after it.
  cie_spec later;
  later.code_factor = 4;
  bytes forward = fde(0, 0x2000, 0x8, bytes{}.raw({DW_CFA_advance_loc | 1}));
  const uint32_t cie_at = static_cast<uint32_t>(forward.size());
  forward = fde(cie_at, 0x2000, 0x8, bytes{}.raw({DW_CFA_advance_loc | 1}));
  forward.append(cie(later, debug_frame_cie_id));

  cie_spec big_register;
  big_register.instructions.u8(DW_CFA_offset_extended).uleb(1025).uleb(1);

  cie_spec x86_64_names;
  x86_64_names.ra = 5;
  x86_64_names.instructions.u8(DW_CFA_offset | 16).uleb(1).u8(DW_CFA_offset_extended).uleb(130).uleb(2);

  cie_spec mismatch;
  mismatch.instructions.u8(DW_CFA_restore_state);

  cie_spec v4;
  v4.version = 4;
  v4.address_size = 4;
  bytes v4_section = cie(v4, debug_frame_cie_id);
  v4_section.append(fde(0, 0x1000, 0x20, bytes{}, 4));
  const uint32_t second_cie = static_cast<uint32_t>(v4_section.size());
  v4_section.append(cie(cie_spec{}, debug_frame_cie_id));
  v4_section.append(fde(second_cie, 0x3000, 0x10, bytes{}));

  cie_spec unknown;
  unknown.instructions.u8(0x17).u8(DW_CFA_nop);
  cie_spec user;
  user.instructions.u8(0x3f).u8(DW_CFA_nop);
  cie_spec corrupt_expression;
  corrupt_expression.instructions.u8(DW_CFA_def_cfa_expression).uleb(100).u8(DW_CFA_nop);
  cie_spec expression;
  expression.instructions.u8(DW_CFA_expression).uleb(3).uleb(2).u8(0x77).u8(0x08);

  // CIEs whose augmentation-data length is negative or runs off the end.
  auto augmented_cie = [](uint64_t data_length) {
    bytes b;
    b.u32(0).u32(debug_frame_cie_id).u8(1).str("zR").uleb(1).sleb(-8).u8(16).uleb(data_length);
    b.append(canonical_cie_instructions());
    b.set_u32(0, static_cast<uint32_t>(b.size() - 4));
    return b;
  };
  bytes negative_augmentation = augmented_cie(~uint64_t{0});
  negative_augmentation.append(fde(0, 0x1000, 0x20, bytes{}));
  bytes long_augmentation = augmented_cie(0x40);
  long_augmentation.append(fde(0, 0x1000, 0x20, bytes{}));

  bytes bad_pointer = fde(0x500, 0x10, 0x4, bytes{});
  // A 64-bit .eh_frame FDE whose CIE pointer counts back further than any
  // place, before the section or past 2^63.
  auto far_pointer = [](uint64_t cie_pointer) {
    bytes b;
    // The length counts the pointer and the two addresses.
    b.u32(0xffffffff).u64(24).u64(cie_pointer).u64(0x10).u64(0x4);
    return b;
  };
  bytes bad_length = cie(cie_spec{}, debug_frame_cie_id);
  bad_length.set_u32(0, 0x1000);

  const Case cases[] = {
      {"a zero terminator is printed once, padding and all", eh_section, ".eh_frame", false, false,
       {"  Augmentation:          \"zR\"\n", "  Augmentation data:     1b\n",
        "FDE cie=00000000 pc=000000000000011e..000000000000012e\n",
        "\n00000027 ZERO terminator\n\n\nresult=1\n"},
       ""},
      {"an FDE may name a later CIE, which is shown again in its place", forward, ".debug_frame",
       false, false,
       {"FDE cie=00000019 pc=0000000000002000..0000000000002008\n",
        "  DW_CFA_advance_loc: 4 to 0000000000002004\n", "\n00000019 0000000000000009 ffffffff CIE\n",
        "  Code alignment factor: 4\n"},
       ""},
      {"a register beyond any table is refused", cie(big_register, debug_frame_cie_id),
       ".debug_frame", false, true,
       {"  DW_CFA_offset_extended: bad register: r1025 at cfa-8\n"},
       "vask: Error: Unfeasibly large register number: 1025\n"},
      {"x86-64 names in the instructions and the heading", cie(x86_64_names, debug_frame_cie_id),
       ".debug_frame", true, false,
       {"  DW_CFA_offset_extended: bad register: r130 at cfa-16\n",
        "   LOC           CFA      rip   \n"},
       ""},
      {"a mismatched restore is silent in plain mode", cie(mismatch, debug_frame_cie_id),
       ".debug_frame", false, false, {"  DW_CFA_restore_state\n\nresult=1\n"}, ""},
      {"a mismatched restore is reported in interpreted mode", cie(mismatch, debug_frame_cie_id),
       ".debug_frame", true, false, {"Mismatched DW_CFA_restore_state\n"}, ""},
      {"a version 4 CIE sets the address size of its FDEs only", v4_section, ".debug_frame", false,
       false,
       {"  Pointer Size:          4\n  Segment Size:          0\n",
        "FDE cie=00000000 pc=00001000..00001020\n",
        "FDE cie=0000001f pc=0000000000003000..0000000000003010\n"},
       ""},
      {"an unknown instruction skips the rest of its chunk", cie(unknown, debug_frame_cie_id),
       ".debug_frame", false, false, {"  Return address column: 16\n\n\nresult=1\n"},
       "vask: Warning: Unsupported or unknown Dwarf Call Frame Instruction number: 0x17\n"},
      {"a user-defined instruction is named in both modes", cie(user, debug_frame_cie_id),
       ".debug_frame", true, false,
       {"  DW_CFA_??? (User defined call frame op: 0x3f)\n"}, ""},
      {"an expression longer than its chunk", cie(corrupt_expression, debug_frame_cie_id),
       ".debug_frame", false, false,
       {"  DW_CFA_def_cfa_expression: <corrupt len 100>\n  DW_CFA_nop\n"}, ""},
      {"a register rule given by an expression", cie(expression, debug_frame_cie_id),
       ".debug_frame", false, false,
       {"  DW_CFA_expression: r3 (rbx) (DW_OP_breg7 (rsp): 8)\n"}, ""},
      {"an FDE naming no CIE", bad_pointer, ".debug_frame", false, false,
       {"FDE cie=00000500 pc=0000000000000010..0000000000000014\n"},
       "vask: Warning: Invalid CIE pointer 0x00000500 in FDE at 00000000\n"},
      {"an exception-frame FDE whose CIE pointer reaches past 2^63",
       far_pointer(0x8000000000000004ULL), ".eh_frame", false, false,
       {"00000000 0000000000000018 8000000000000004 FDE cie=800000000000000c "},
       "vask: Warning: Invalid CIE pointer 0x8000000000000004 in FDE at 00000000\n"},
      {"an exception-frame FDE whose CIE pointer reaches before the section",
       far_pointer(0x7ffffffffffffff0ULL), ".eh_frame", false, false,
       {"00000000 0000000000000018 7ffffffffffffff0 FDE cie=8000000000000020 "},
       "vask: Warning: Invalid CIE pointer 0x7ffffffffffffff0 in FDE at 00000000\n"},
      {"a negative augmentation length is taken as none", negative_augmentation, ".debug_frame",
       false, false,
       {"  Augmentation:          \"zR\"\n",
        "  Return address column: 16\n\n  DW_CFA_def_cfa: r7 (rsp) ofs 8\n",
        "FDE cie=00000000 pc=0000000000001000..0000000000001020\n"},
       "vask: Warning: Negative augmentation data length: 0xffffffffffffffff\n"},
      {"augmentation data past the end ends the display", long_augmentation, ".debug_frame",
       false, false, {"Contents of the .debug_frame section:\n\nresult=1\n"},
       "vask: Warning: Augmentation data too long: 0x40\n"},
      {"a length beyond the section is cut to it", bad_length, ".debug_frame", false, false,
       {"\n00000000 0000000000001000 ffffffff CIE\n"},
       "vask: Warning: Invalid length 0x00001000 in FDE at 00000000\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_displays();
    if (c.no_register_table) {
      dwarf_regnames = nullptr;
      dwarf_regnames_count = 0;
    }
    const output o = display(c.section, c.interp, c.section_name);
    size_t at = 0;
    for (const std::string &piece : c.out) {
      const size_t found = o.out.find(piece, at);
      EXPECT_NE(found, std::string::npos) << "missing: " << piece << "\nin:\n" << o.out;
      if (found != std::string::npos) at = found + piece.size();
    }
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(eh_addr_size, 8u);
  }
}

TEST(FramesDisplay, CompilerFrames) {
  scratch_dir dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_TRUE(write_file(dir.file("frames.c"),
                         "int g(int);\n"
                         "int f(int x) { return g(x) + 1; }\n"));
  struct Case {
    const char *name;
    const char *flags;
    const char *section;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {"exception frames", "-c -O0 -g", ".eh_frame",
       {"CIE\n  Version:               1\n  Augmentation:          \"zR\"\n"
        "  Code alignment factor: 1\n  Data alignment factor: -8\n  Return address column: 16\n"
        "  Augmentation data:     1b\n\n"
        "  DW_CFA_def_cfa: r7 (rsp) ofs 8\n  DW_CFA_offset: r16 (rip) at cfa-8\n",
        " FDE cie=00000000 pc=", "  DW_CFA_def_cfa_offset: 16\n  DW_CFA_offset: r6 (rbp) at cfa-16\n",
        "  DW_CFA_def_cfa_register: r6 (rbp)\n", "  DW_CFA_def_cfa: r7 (rsp) ofs 8\n"}},
      {"debugging frames", "-c -O0 -gdwarf-4 -fno-asynchronous-unwind-tables -fno-unwind-tables",
       ".debug_frame",
       {"ffffffff CIE\n  Version:               4\n  Augmentation:          \"\"\n"
        "  Pointer Size:          8\n  Segment Size:          0\n",
        "  DW_CFA_def_cfa: r7 (rsp) ofs 8\n", " FDE cie=00000000 pc=",
        "  DW_CFA_def_cfa_register: r6 (rbp)\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_displays();
    ASSERT_TRUE(run_compiler(dir, "clang", std::string(c.flags) + " frames.c -o frames.o"));
    elf64_sections elf;
    ASSERT_TRUE(elf.read(dir.file("frames.o")));
    ASSERT_TRUE(elf.has(c.section));
    const dwarf_section_display_enum row = std::strcmp(c.section, ".eh_frame") == 0 ? eh_frame : frame;
    ASSERT_TRUE(elf.load_into(row, c.section));
    do_debug_frames = 1;
    output o = capture([&] { display_debug_frames(&debug_displays[row].section, nullptr); });
    free_debug_section(row);
    EXPECT_EQ(o.err, "");
    size_t at = 0;
    for (const std::string &piece : c.out) {
      const size_t found = o.out.find(piece, at);
      EXPECT_NE(found, std::string::npos) << "missing: " << piece << "\nin:\n" << o.out;
      if (found != std::string::npos) at = found + piece.size();
    }

    // The interpreted table of the same section ends with the rule set the
    // function restores before it returns.
    ASSERT_TRUE(elf.load_into(row, c.section));
    do_debug_frames_interp = 1;
    o = capture([&] { display_debug_frames(&debug_displays[row].section, nullptr); });
    free_debug_section(row);
    EXPECT_NE(o.out.find(" rbp+16   c-16  c-8   \n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(" rsp+8    c-16  c-8   \n"), std::string::npos) << o.out;
  }
}

}  // namespace
