#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex_test_util.h"

namespace {

using hex_test::Piece;
using hex_test::read_back;
using hex_test::write_pieces;
using zel_test::read_file;
using zel_test::ScratchDir;
using zel_test::write_file;

// One record built from the format's definition: count, address, type,
// data and the two's complement of the byte sum.
std::string record(unsigned type, unsigned address, const std::string &data) {
  std::vector<unsigned> bytes{static_cast<unsigned>(data.size()), (address >> 8) & 0xff,
                              address & 0xff, type};
  for (unsigned char c : data) bytes.push_back(c);
  unsigned sum = 0;
  for (unsigned b : bytes) sum += b;
  bytes.push_back((0x100 - (sum & 0xff)) & 0xff);
  std::string line = ":";
  char hex[3];
  for (unsigned b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line + "\r\n";
}

std::string bytes_from(unsigned first, unsigned count) {
  std::string s;
  for (unsigned i = 0; i < count; ++i) s += static_cast<char>(first + i);
  return s;
}

class IhexTest : public ::testing::Test {
 protected:
  zel_test::VectorList formats_ = hex_test::text_formats();
  ScratchDir dir_;
};

TEST_F(IhexTest, ReadsDataAndExtendedAddresses) {
  const std::string file = dir_.file("a.hex");
  EXPECT_EQ(record(0, 0, "\x01\x02\x03\x04"), ":0400000001020304F2\r\n");
  write_file(file, ":0400000001020304F2\r\n" + record(0, 4, "ab") +
                       record(2, 0, std::string("\x10\x00", 2)) + record(0, 0x10, "cd") +
                       record(4, 0, std::string("\x12\x34", 2)) + record(0, 0xfffe, "ef") +
                       record(0, 0x0000, "gh") + record(1, 0x0100, "") + "ignored");
  const auto r = read_back(file);
  ASSERT_TRUE(r.recognised) << zel_errmsg(r.error);
  EXPECT_EQ(r.target, "ihex");
  EXPECT_EQ(r.start, 0x100u);
  ASSERT_EQ(r.sections.size(), 4u);
  EXPECT_EQ(r.sections[0].vma, 0u);
  EXPECT_EQ(r.sections[0].bytes, "\x01\x02\x03\x04" "ab");
  // The segment base is added to the linear base.
  EXPECT_EQ(r.sections[1].vma, 0x10010u);
  EXPECT_EQ(r.sections[2].vma, 0x12350000u + 0xfffe);
  EXPECT_EQ(r.sections[2].bytes, "ef");
  EXPECT_EQ(r.sections[3].vma, 0x12350000u);
}

TEST_F(IhexTest, StartAddressRecords) {
  struct Case {
    const char *name;
    std::string records;
    zel_vma start;
  };
  const Case cases[] = {
      {"start segment", record(3, 0, std::string("\x10\x00\x23\x45", 4)), 0x12345},
      {"start linear, 4 bytes", record(5, 0, "\x12\x34\x56\x78"), 0x12345678},
      {"start linear, 2 bytes", record(5, 0, "\x12\x34"), 0x12340000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file("s.hex");
    write_file(file, record(0, 0, "a") + c.records + record(1, 0x777, ""));
    const auto r = read_back(file);
    ASSERT_TRUE(r.recognised) << zel_errmsg(r.error);
    EXPECT_EQ(r.start, c.start);
  }
}

TEST_F(IhexTest, BadInputGivesTheErrorAndMessage) {
  struct Case {
    const char *name;
    std::string text;
    zel_error_type error;
    const char *message;
  };
  const Case cases[] = {
      {"bad checksum", record(0, 0, "a") + ":0400000001020304F3\r\n", zel_error_bad_value,
       ":2: bad checksum in Intel Hex file (expected 242, found 243)"},
      {"extended address length", record(0, 0, "a") + record(2, 0, "\x01"), zel_error_bad_value,
       ":2: bad extended address record length in Intel Hex file"},
      {"start segment length", record(0, 0, "a") + record(3, 0, "\x01\x02"),
       zel_error_bad_value, ":2: bad extended start address length in Intel Hex file"},
      {"extended linear length", record(0, 0, "a") + record(4, 0, "\x01\x02\x03"),
       zel_error_bad_value, ":2: bad extended linear address record length in Intel Hex file"},
      {"start linear length", record(0, 0, "a") + record(5, 0, "\x01\x02\x03"),
       zel_error_bad_value, ":2: bad extended linear start address length in Intel Hex file"},
      {"unknown type", record(0, 0, "a") + record(9, 0, ""), zel_error_bad_value,
       ":2: unrecognized ihex type 9 in Intel Hex file"},
      {"non-hex header", record(0, 0, "a") + ":0G00000000\r\n", zel_error_bad_value,
       ":2: unexpected character `G' in Intel Hex file"},
      {"non-hex data", record(0, 0, "a") + ":02000000x00000\r\n", zel_error_bad_value,
       ":2: unexpected character `x' in Intel Hex file"},
      {"character between records", record(0, 0, "a") + " ", zel_error_bad_value,
       ":2: unexpected character ` ' in Intel Hex file"},
      {"truncated record", record(0, 0, "abcd").substr(0, 15), zel_error_file_truncated, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file("bad.hex");
    write_file(file, c.text);
    hex_test::Messages messages;
    const auto r = read_back(file);
    EXPECT_FALSE(r.recognised);
    EXPECT_EQ(r.error, c.error);
    if (*c.message != '\0') EXPECT_EQ(hex_test::Messages::text(), file + c.message + "\n");
  }
}

TEST_F(IhexTest, RecognitionLooksAtTheFirstRecord) {
  struct Case {
    const char *name;
    std::string text;
    bool recognised;
  };
  const Case cases[] = {
      {"type 5 first", record(5, 0, "\x12\x34") + record(1, 0, ""), true},
      {"type 6 first", record(6, 0, "") + record(1, 0, ""), false},
      {"too short", ":0000", false},
      {"no colon", "x0000000100", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file("first.hex");
    write_file(file, c.text);
    const auto r = read_back(file);
    EXPECT_EQ(r.recognised, c.recognised);
    if (!c.recognised) EXPECT_EQ(r.error, zel_error_file_not_recognized);
  }
}

TEST_F(IhexTest, WritesSegmentsLinearBasesAndStartRecords) {
  struct Case {
    const char *name;
    zel_vma lma;
    unsigned size;
    zel_vma start;
    std::string expected;
  };
  const std::string d32 = bytes_from(0x40, 0x20);
  const Case cases[] = {
      {"crosses a 64 KiB boundary below 1 MiB", 0x1fff8, 0x20, 0,
       ":020000021000EC\r\n" + record(0, 0xfff8, d32.substr(0, 8)) + ":020000022000DC\r\n" +
           record(0, 0, d32.substr(8, 16)) + record(0, 0x10, d32.substr(24)) +
           ":00000001FF\r\n"},
      {"linear base", 0x200000, 0x10, 0x12345,
       ":020000040020DA\r\n" + record(0, 0, d32.substr(0, 16)) + ":040000031000234581\r\n" +
           ":00000001FF\r\n"},
      {"start above 1 MiB", 0x10, 2, 0x12345678,
       record(0, 0x10, d32.substr(0, 2)) + record(5, 0, "\x12\x34\x56\x78") + ":00000001FF\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file("out.hex");
    ASSERT_TRUE(write_pieces(file, "ihex", {{c.lma, d32.substr(0, c.size)}}, c.start));
    EXPECT_EQ(read_file(file), c.expected);
  }
}

TEST_F(IhexTest, AddressesBeyond32BitsAreRefused) {
  struct Case {
    const char *name;
    zel_vma lma;
    zel_vma start;
  };
  const Case cases[] = {
      {"data runs past 4 GiB", 0xfffffff8, 0},
      {"start address above 4 GiB", 0x10, 0x100000010},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hex_test::Messages messages;
    const std::string file = dir_.file("wide.hex");
    EXPECT_FALSE(write_pieces(file, "ihex", {{c.lma, bytes_from(1, 16)}}, c.start));
    EXPECT_EQ(zel_get_error(), zel_error_bad_value);
    EXPECT_NE(hex_test::Messages::text().find(file + ": address 0x"), std::string::npos);
    EXPECT_NE(hex_test::Messages::text().find(" out of range for Intel Hex file"),
              std::string::npos);
  }
}

TEST_F(IhexTest, HostBytesRoundTripAtSeveralAddresses) {
  const std::string bytes = hex_test::host_executable_bytes(192 * 1024);
  for (const zel_vma lma : {zel_vma{0}, zel_vma{0x1234}, zel_vma{0xfff0}, zel_vma{0xf0000},
                            zel_vma{0x123456}, zel_vma{0xfff00000}}) {
    SCOPED_TRACE(lma);
    const std::string file = dir_.file("host.hex");
    ASSERT_TRUE(write_pieces(file, "ihex", {{lma, bytes}}, lma + 4));
    const auto r = read_back(file);
    ASSERT_TRUE(r.recognised) << zel_errmsg(r.error);
    EXPECT_EQ(r.start, lma + 4);
    const auto image = hex_test::runs(r.sections);
    ASSERT_EQ(image.size(), 1u);
    EXPECT_EQ(image[0].first, lma);
    EXPECT_TRUE(image[0].second == bytes);
  }
}

}  // namespace
