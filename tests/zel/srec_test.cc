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

// One record as the format defines it, built independently of the library:
// count over address, data and checksum, checksum the ones' complement of
// the byte sum.
std::string record(char type, zel_vma address, unsigned address_bytes, const std::string &data) {
  const unsigned count = address_bytes + static_cast<unsigned>(data.size()) + 1;
  std::vector<unsigned> bytes{count};
  for (unsigned i = address_bytes; i-- > 0;) bytes.push_back((address >> (8 * i)) & 0xff);
  for (unsigned char c : data) bytes.push_back(c);
  unsigned sum = 0;
  for (unsigned b : bytes) sum += b;
  bytes.push_back(0xff - (sum & 0xff));
  std::string line = std::string("S") + type;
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

class SrecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Chunk = 16;
    S3Forced = false;
  }
  void TearDown() override {
    Chunk = 16;
    S3Forced = false;
  }
  zel_test::VectorList formats_ = hex_test::text_formats();
  ScratchDir dir_;
};

TEST_F(SrecTest, ReadsHeaderRunsAndGaps) {
  const std::string file = dir_.file("a.srec");
  write_file(file, "S00600004844521B\r\n" + record('1', 0, 2, bytes_from(0, 16)) +
                       record('1', 0x10, 2, bytes_from(0x10, 16)) +
                       record('1', 0x30, 2, bytes_from(0x30, 4)) + record('9', 0x1234, 2, ""));
  const auto r = read_back(file);
  ASSERT_TRUE(r.recognised) << zel_errmsg(r.error);
  EXPECT_EQ(r.target, "srec");
  EXPECT_EQ(r.start, 0x1234u);
  ASSERT_EQ(r.sections.size(), 2u);
  EXPECT_EQ(r.sections[0].name, ".sec1");
  EXPECT_EQ(r.sections[0].vma, 0u);
  EXPECT_EQ(r.sections[0].bytes, bytes_from(0, 32));
  EXPECT_EQ(r.sections[1].name, ".sec2");
  EXPECT_EQ(r.sections[1].vma, 0x30u);
  EXPECT_EQ(r.sections[1].bytes, bytes_from(0x30, 4));
}

TEST_F(SrecTest, LowerCaseDigitsAndIgnoredRecordsAreAccepted) {
  std::string s1 = record('1', 0x100, 2, "ab");
  for (char &c : s1) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  s1[0] = 'S';
  const std::string file = dir_.file("b.srec");
  // S5 and S6 carry nothing; S5 ends the current run.
  write_file(file, s1 + record('5', 1, 2, "") + record('1', 0x102, 2, "cd") +
                       record('6', 0, 3, "") + record('9', 0, 2, "") + "garbage after the end");
  const auto r = read_back(file);
  ASSERT_TRUE(r.recognised) << zel_errmsg(r.error);
  ASSERT_EQ(r.sections.size(), 2u);
  EXPECT_EQ(r.sections[0].bytes, "ab");
  EXPECT_EQ(r.sections[1].vma, 0x102u);
  EXPECT_EQ(r.sections[1].bytes, "cd");
}

TEST_F(SrecTest, BadInputGivesTheErrorAndMessage) {
  struct Case {
    const char *name;
    std::string text;
    zel_error_type error;
    const char *message;  // after the file name
  };
  std::string bad_sum = record('1', 0x10, 2, "xyz");
  bad_sum[bad_sum.size() - 3] = bad_sum[bad_sum.size() - 3] == '0' ? '1' : '0';
  const Case cases[] = {
      {"bad checksum on line 3", "S00600004844521B\r\n" + record('1', 0, 2, "a") + bad_sum,
       zel_error_bad_value, ":3: Bad checksum in S-record file\n"},
      {"count too small for S3", "S3040000000000\r\n", zel_error_bad_value,
       ":1: byte count 4 too small\n"},
      {"count too small for S1", "S1020000\r\n", zel_error_bad_value,
       ":1: byte count 2 too small\n"},
      {"non-hex count", record('1', 0, 2, "a") + "S1G30000\r\n", zel_error_bad_value,
       ":2: Unexpected character `G' in S-record file\n"},
      {"non-hex data", "S1050000zz00\r\n", zel_error_bad_value,
       ":1: Unexpected character `z' in S-record file\n"},
      {"control character between records", record('1', 0, 2, "a") + "\x01",
       zel_error_bad_value, ":2: Unexpected character `\\001' in S-record file\n"},
      {"truncated record", record('1', 0, 2, "abcdef").substr(0, 12), zel_error_file_truncated,
       ""},
      {"truncated module line", record('1', 0, 2, "a") + "$name", zel_error_file_truncated, ""},
      {"truncated symbol line", record('1', 0, 2, "a") + "  sym $12", zel_error_file_truncated,
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file("bad.srec");
    write_file(file, c.text);
    hex_test::Messages messages;
    const auto r = read_back(file);
    EXPECT_FALSE(r.recognised);
    EXPECT_EQ(r.error, c.error);
    if (*c.message != '\0')
      EXPECT_EQ(hex_test::Messages::text(), file + c.message + "\n");
  }
}

TEST_F(SrecTest, WritesRecordsOfTheWidthTheAddressesNeed) {
  struct Case {
    const char *name;
    zel_vma lma;
    unsigned size;
    char type;
    unsigned address_bytes;
  };
  const Case cases[] = {
      {"16-bit", 0x1000, 17, '1', 2},
      {"ends at 0xffff", 0xffef, 17, '1', 2},
      {"ends above 0xffff", 0xfff0, 17, '2', 3},
      {"ends above 0xffffff", 0xfffff0, 17, '3', 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file("out.srec");
    const std::string data = bytes_from(0x41, c.size);
    ASSERT_TRUE(write_pieces(file, "srec", {{c.lma, data}}, 0x1000));
    const char terminator = static_cast<char>('0' + 10 - (c.type - '0'));
    const std::string expected = record('0', 0, 2, file.substr(0, 40)) +
                                 record(c.type, c.lma, c.address_bytes, data.substr(0, 16)) +
                                 record(c.type, c.lma + 16, c.address_bytes, data.substr(16)) +
                                 record(terminator, 0x1000, c.address_bytes, "");
    EXPECT_EQ(read_file(file), expected);
  }
}

TEST_F(SrecTest, ChunkAndForcedS3SetTheLines) {
  const std::string file = dir_.file("chunk.srec");
  const std::string data(600, '\x5a');
  Chunk = 300;
  S3Forced = true;
  ASSERT_TRUE(write_pieces(file, "srec", {{0x20, data}}));
  const std::string text = read_file(file);
  const std::string first = record('3', 0x20, 4, data.substr(0, 250));
  EXPECT_EQ(text.substr(text.find("\r\n") + 2, first.size()), first);
  EXPECT_NE(text.find(record('3', 0x20 + 500, 4, data.substr(500))), std::string::npos);
  EXPECT_NE(text.find(record('7', 0, 4, "")), std::string::npos);

  Chunk = 0;
  S3Forced = false;
  ASSERT_TRUE(write_pieces(file, "srec", {{0x20, "ab"}}));
  EXPECT_EQ(read_file(file), record('0', 0, 2, file.substr(0, 40)) + record('1', 0x20, 2, "a") +
                                 record('1', 0x21, 2, "b") + record('9', 0, 2, ""));
}

TEST_F(SrecTest, AddressesBeyond32BitsAreRefused) {
  struct Case {
    const char *name;
    zel_vma lma;
    zel_vma start;
  };
  const Case cases[] = {
      {"data ends above 4 GiB", 0xfffffff0, 0},
      {"data at 4 GiB", 0x100000000, 0},
      {"start address above 4 GiB", 0x100, 0x100000000},
      {"start address wider than the S9 record", 0x100, 0x12345},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hex_test::Messages messages;
    EXPECT_FALSE(write_pieces(dir_.file("wide.srec"), "srec", {{c.lma, bytes_from(1, 32)}},
                              c.start));
    EXPECT_EQ(zel_get_error(), zel_error_bad_value);
    EXPECT_NE(hex_test::Messages::text().find("out of range for S-record file"),
              std::string::npos);
  }
}

TEST_F(SrecTest, SymbolBlockIsWrittenAndReadBack) {
  const std::string file = dir_.file("s.symbolsrec");
  ASSERT_TRUE(write_pieces(file, "symbolsrec", {{0x100, "abcd"}}, 0,
                           {{"start", 2, SYM_GLOBAL, 0},
                            {".Llocal", 1, SYM_LOCAL, 0},
                            {"debug", 3, SYM_DEBUGGING, 0},
                            {"zero", 0, SYM_GLOBAL, -1}}));
  const std::string text = read_file(file);
  const std::string block = "$$ " + file + "\r\n  start $102\r\n  zero $0\r\n$$ \r\n";
  EXPECT_EQ(text.substr(0, block.size()), block);

  const auto r = read_back(file);
  ASSERT_TRUE(r.recognised) << zel_errmsg(r.error);
  EXPECT_EQ(r.target, "symbolsrec");
  EXPECT_EQ(r.symbols, (std::vector<std::string>{"start=102", "zero=0"}));
  ASSERT_EQ(r.sections.size(), 1u);
  EXPECT_EQ(r.sections[0].bytes, "abcd");

  // Without symbols there is no block, and the file reads as plain srec.
  ASSERT_TRUE(write_pieces(file, "symbolsrec", {{0x100, "abcd"}}));
  EXPECT_EQ(read_file(file).substr(0, 2), "S0");
  EXPECT_EQ(read_back(file).target, "srec");
}

TEST_F(SrecTest, SymbolLinesInsideRecords) {
  const std::string file = dir_.file("lines.srec");
  write_file(file, record('1', 0, 2, "a") + "$$ module\n  one $10\ttwo 20 \r\n" +
                       record('1', 1, 2, "b") + record('9', 0, 2, ""));
  hex_test::Messages messages;
  const auto r = read_back(file);
  ASSERT_TRUE(r.recognised) << zel_errmsg(r.error) << hex_test::Messages::text();
  EXPECT_EQ(r.symbols, (std::vector<std::string>{"one=10", "two=20"}));
  ASSERT_EQ(r.sections.size(), 2u);  // the symbol lines ended the first run
}

TEST_F(SrecTest, HostBytesRoundTripAtSeveralAddresses) {
  const std::string bytes = hex_test::host_executable_bytes(192 * 1024);
  for (const zel_vma lma : {zel_vma{0}, zel_vma{0x1234}, zel_vma{0xfff0}, zel_vma{0x123456},
                            zel_vma{0xfff00000}}) {
    SCOPED_TRACE(lma);
    for (const char *target : {"srec", "symbolsrec"}) {
      SCOPED_TRACE(target);
      const std::string file = dir_.file("host.srec");
      ASSERT_TRUE(write_pieces(file, target, {{lma, bytes}}, lma + 2, {{"entry", 2, SYM_GLOBAL, 0}}));
      const auto r = read_back(file);
      ASSERT_TRUE(r.recognised) << zel_errmsg(r.error);
      EXPECT_EQ(r.start, lma + 2);
      const auto image = hex_test::runs(r.sections);
      ASSERT_EQ(image.size(), 1u);
      EXPECT_EQ(image[0].first, lma);
      EXPECT_TRUE(image[0].second == bytes);
    }
  }
}

TEST_F(SrecTest, EachFormatIsRecognisedAsItself) {
  struct Case {
    const char *target;
    const char *recognised_as;
  };
  const Case cases[] = {
      {"srec", "srec"}, {"symbolsrec", "symbolsrec"}, {"tekhex", "tekhex"}, {"ihex", "ihex"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    const std::string file = dir_.file("any");
    ASSERT_TRUE(write_pieces(file, c.target, {{0x400, "payload"}}, 0, {{"sym", 1, SYM_GLOBAL, 0}}));
    for (const char *named : {static_cast<const char *>(nullptr), c.target}) {
      const auto r = read_back(file, named);
      ASSERT_TRUE(r.recognised) << zel_errmsg(r.error);
      EXPECT_EQ(r.target, c.recognised_as);
      ASSERT_EQ(r.sections.size(), 1u);
      EXPECT_EQ(r.sections[0].bytes, "payload");
    }
  }
  // Bytes of no text format are recognised by none.
  write_file(dir_.file("none"), "\x7f" "ELF and more");
  EXPECT_EQ(read_back(dir_.file("none")).error, zel_error_file_not_recognized);
}

}  // namespace
