// The disassembler-info record: its initialiser, the buffer reader, the
// default callbacks and the choice of entry point.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dis-asm.h"
#include "x86_dis_support.h"
#include "zel.h"

using namespace x86_dis_test;

namespace {

constexpr int io_error = 5;

struct reader : ::testing::Test {
  void SetUp() override {
    init_disassemble_info(&info, &text, append_text);
    info.buffer = bytes.data();
    info.buffer_vma = 0x1000;
    info.buffer_length = static_cast<unsigned>(bytes.size());
  }
  std::string text;
  std::vector<unsigned char> bytes = std::vector<unsigned char>(10, 0xab);
  disassemble_info info;
};

TEST_F(reader, InitialisesEveryField) {
  disassemble_info fresh;
  std::memset(&fresh, 0x5a, sizeof fresh);
  init_disassemble_info(&fresh, &text, append_text);
  EXPECT_EQ(fresh.stream, &text);
  EXPECT_EQ(fresh.fprintf_func, append_text);
  EXPECT_EQ(fresh.arch, zel_arch_unknown);
  EXPECT_EQ(fresh.flavour, zel_target_unknown_flavour);
  EXPECT_EQ(fresh.endian, ZEL_ENDIAN_UNKNOWN);
  EXPECT_EQ(fresh.endian_code, ZEL_ENDIAN_UNKNOWN);
  EXPECT_EQ(fresh.display_endian, ZEL_ENDIAN_UNKNOWN);
  EXPECT_EQ(fresh.octets_per_byte, 1u);
  EXPECT_EQ(fresh.stop_vma, 0u);
  EXPECT_EQ(fresh.mach, 0u);
  EXPECT_EQ(fresh.buffer, nullptr);
  EXPECT_EQ(fresh.disassembler_options, nullptr);
  EXPECT_EQ(fresh.insn_info_valid, 0);
  EXPECT_EQ(fresh.read_memory_func, buffer_read_memory);
  EXPECT_EQ(fresh.memory_error_func, perror_memory);
  EXPECT_EQ(fresh.print_address_func, generic_print_address);
  EXPECT_EQ(fresh.symbol_at_address_func, generic_symbol_at_address);
  EXPECT_EQ(fresh.symbol_is_valid, generic_symbol_is_valid);
}

TEST_F(reader, BufferBounds) {
  struct Case {
    const char *name;
    zel_vma stop_vma;
    zel_vma addr;
    unsigned length;
    int status;
  };
  const Case cases[] = {
      {"first byte", 0, 0x1000, 1, 0},
      {"last byte", 0, 0x1009, 1, 0},
      {"one past the end", 0, 0x100a, 1, io_error},
      {"below the buffer", 0, 0xfff, 1, io_error},
      {"three bytes ending at the end", 0, 0x1007, 3, 0},
      {"four bytes crossing the end", 0, 0x1007, 4, io_error},
      {"whole buffer", 0, 0x1000, 10, 0},
      {"huge length does not wrap", 0, 0x1001, 0xffffffffu, io_error},
      {"ends at stop address", 0x1005, 0x1003, 2, 0},
      {"includes the stop address", 0x1005, 0x1004, 2, io_error},
      {"starts at the stop address", 0x1005, 0x1005, 1, io_error},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    info.stop_vma = c.stop_vma;
    unsigned char dest[16] = {};
    const unsigned length = c.length <= sizeof dest ? c.length : 1;
    EXPECT_EQ(buffer_read_memory(c.addr, dest, c.status == 0 ? length : c.length, &info),
              c.status);
    if (c.status == 0)
      EXPECT_EQ(dest[0], 0xab);
  }
}

TEST_F(reader, DefaultCallbacksPrint) {
  generic_print_address(0x10, &info);
  EXPECT_EQ(text, "0x0000000000000010");
  text.clear();
  perror_memory(io_error, 0x1234, &info);
  EXPECT_EQ(text, "Address 0x0000000000001234 is out of bounds.\n");
  text.clear();
  perror_memory(7, 0x1234, &info);
  EXPECT_EQ(text, "Unknown error 7\n");
  EXPECT_EQ(generic_symbol_at_address(0, &info), 1);
  EXPECT_TRUE(generic_symbol_is_valid(nullptr, &info));
}

TEST(DisassemblerChoice, ByArchitecture) {
  struct Case {
    const char *name;
    zel_architecture arch;
    disassembler_ftype expected;
  };
  const Case cases[] = {
      {"i386", zel_arch_i386, print_insn_i386},
      {"l1om", zel_arch_l1om, print_insn_i386},
      {"k1om", zel_arch_k1om, print_insn_i386},
      {"iamcu", zel_arch_iamcu, print_insn_i386},
      {"unknown", zel_arch_unknown, nullptr},
      {"plugin", zel_arch_plugin, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(disassembler_for_architecture(c.arch), c.expected);
  }
  EXPECT_EQ(disassembler(nullptr), nullptr);
}

TEST(DisassemblerEntry, ReadFailures) {
  // Nothing readable: -1 after the caller's error callback.
  std::string text;
  disassemble_info info;
  init_disassemble_info(&info, &text, append_text);
  info.mach = mach_x86_64;
  unsigned char none[1] = {0};
  info.buffer = none;
  info.buffer_vma = 0;
  info.buffer_length = 0;
  EXPECT_EQ(print_insn_i386(0, &info), -1);
  EXPECT_EQ(text, "Address 0x0000000000000000 is out of bounds.\n");
  EXPECT_EQ(info.private_data != nullptr, true);
  EXPECT_EQ(info.bytes_per_line, 7);

  // Without an output function the default error callback stays silent.
  disassemble_info quiet;
  init_disassemble_info(&quiet, nullptr, nullptr);
  quiet.mach = mach_x86_64;
  quiet.buffer = none;
  quiet.buffer_length = 0;
  EXPECT_EQ(print_insn_i386(0, &quiet), -1);

  // An instruction cut short prints its first byte, without an error.
  const decoded cut = decode_one({0xe8, 0x00}, mach_x86_64, syntax::att);
  EXPECT_EQ(cut.length, 1);
  EXPECT_EQ(cut.text, ".byte 0xe8");
  const decoded prefix = decode_one({0x66, 0x0f}, mach_i386, syntax::att);
  EXPECT_EQ(prefix.length, 1);
  EXPECT_EQ(prefix.text, "data16");
}

TEST(DisassemblerEntry, ReadsNothingPastTheStopAddress) {
  std::string text;
  disassemble_info info;
  init_disassemble_info(&info, &text, append_text);
  info.mach = mach_x86_64;
  std::vector<unsigned char> bytes = {0x90, 0xb8, 0x01, 0x00, 0x00, 0x00};
  info.buffer = bytes.data();
  info.buffer_length = static_cast<unsigned>(bytes.size());
  info.stop_vma = 3;
  EXPECT_EQ(print_insn_i386(0, &info), 1);
  text.clear();
  EXPECT_EQ(print_insn_i386(1, &info), 1);
  EXPECT_EQ(text, ".byte 0xb8");
}

TEST(DisassemblerEntry, SyntaxFromMachine) {
  EXPECT_EQ(decode_one({0x89, 0xc8}, mach_i386 | mach_intel_syntax, syntax::machine).text,
            "mov    eax,ecx");
  EXPECT_EQ(decode_one({0x89, 0xc8}, mach_i386, syntax::machine).text, "mov    %ecx,%eax");
  EXPECT_EQ(decode_one({0x89, 0xc8}, mach_i386 | mach_intel_syntax, syntax::att).text,
            "mov    %ecx,%eax");
}

}  // namespace
