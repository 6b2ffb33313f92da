#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "hex_test_util.h"

namespace {

using hex_test::Piece;
using hex_test::write_pieces;
using zel_test::read_file;
using zel_test::ScratchDir;
using zel_test::write_file;

// Reads a memory image independently of the library: each "@" line sets
// the address, each byte that follows lands at the next address.
std::vector<std::pair<zel_vma, std::string>> parse_image(const std::string &text) {
  std::vector<std::pair<zel_vma, std::string>> runs;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_TRUE(!line.empty() && line.back() == '\r');
    line.pop_back();
    if (line[0] == '@') {
      runs.emplace_back(std::strtoull(line.c_str() + 1, nullptr, 16), "");
      continue;
    }
    std::istringstream bytes(line);
    std::string b;
    while (bytes >> b) runs.back().second += static_cast<char>(std::strtoul(b.c_str(), nullptr, 16));
  }
  return runs;
}

class VerilogTest : public ::testing::Test {
 protected:
  zel_test::VectorList formats_ = hex_test::text_formats();
  ScratchDir dir_;
};

TEST_F(VerilogTest, WritesAddressAndDataLines) {
  std::string data;
  for (int i = 0; i < 20; ++i) data += static_cast<char>(i);
  const std::string file = dir_.file("a.v");
  ASSERT_TRUE(write_pieces(file, "verilog", {{0x8000, data}}));
  EXPECT_EQ(read_file(file),
            "@00008000\r\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n10 11 12 13 \r\n");
}

TEST_F(VerilogTest, OrdersRunsAndLeavesOutUnloadedSections) {
  const std::string file = dir_.file("b.v");
  ASSERT_TRUE(write_pieces(file, "verilog",
                           {{0x2000, "high"},
                            {0x10, "debug", CONTENTS | DEBUGGING},
                            {0x1000, "low"},
                            {0x3000, "alloc only", ALLOC | CONTENTS}}));
  EXPECT_EQ(read_file(file), "@00001000\r\n6C 6F 77 \r\n@00002000\r\n68 69 67 68 \r\n");
}

TEST_F(VerilogTest, AddressesBeyond32BitsAreRefused) {
  struct Case {
    const char *name;
    zel_vma lma;
    std::size_t size;
  };
  const Case cases[] = {
      {"at 4 GiB and 16", 0x100000010, 4},
      {"running past 4 GiB", 0xfffffffe, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hex_test::Messages messages;
    EXPECT_FALSE(write_pieces(dir_.file("w.v"), "verilog", {{c.lma, std::string(c.size, 'x')}}));
    EXPECT_EQ(zel_get_error(), zel_error_bad_value);
    EXPECT_NE(hex_test::Messages::text().find("out of range for Verilog hex file"),
              std::string::npos);
  }
  // The last byte of the address space is still reachable.
  ASSERT_TRUE(write_pieces(dir_.file("top.v"), "verilog", {{0xfffffffc, "abcd"}}));
  EXPECT_EQ(read_file(dir_.file("top.v")), "@FFFFFFFC\r\n61 62 63 64 \r\n");
}

TEST_F(VerilogTest, IsNeverRecognised) {
  const std::string file = dir_.file("c.v");
  ASSERT_TRUE(write_pieces(file, "verilog", {{0x10, "abc"}}));
  const auto named = hex_test::read_back(file, "verilog");
  EXPECT_FALSE(named.recognised);
  EXPECT_EQ(named.error, zel_error_file_not_recognized);
  zel *const z = zel_openr(file.c_str(), "verilog");
  ASSERT_NE(z, nullptr);
  for (unsigned f = 0; f < ZEL_FORMAT_COUNT; ++f) {
    zel_set_error(zel_error_no_error);
    EXPECT_EQ(verilog_vec._zel_check_format[f](z), nullptr);
    EXPECT_EQ(zel_get_error(), zel_error_wrong_format);
  }
  zel_close(z);
}

TEST_F(VerilogTest, HostBytesAtSeveralAddresses) {
  const std::string bytes = hex_test::host_executable_bytes(64 * 1024);
  for (const zel_vma lma : {zel_vma{0}, zel_vma{0x1235}, zel_vma{0xfff00000}}) {
    SCOPED_TRACE(lma);
    const std::string file = dir_.file("host.v");
    ASSERT_TRUE(write_pieces(file, "verilog", {{lma, bytes.substr(0, 1000)}, {lma + 0x1000, bytes}}));
    const auto image = parse_image(read_file(file));
    ASSERT_EQ(image.size(), 2u);
    EXPECT_EQ(image[0].first, lma);
    EXPECT_TRUE(image[0].second == bytes.substr(0, 1000));
    EXPECT_EQ(image[1].first, lma + 0x1000);
    EXPECT_TRUE(image[1].second == bytes);
  }
}

}  // namespace
