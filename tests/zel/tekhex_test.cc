#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex_test_util.h"

namespace {

using hex_test::Piece;
using hex_test::read_back;
using hex_test::Sym;
using hex_test::write_pieces;
using zel_test::read_file;
using zel_test::ScratchDir;
using zel_test::write_file;

// A record built from the format's definition: length of the body plus 5,
// type, checksum over the character values of length, type and body.
std::string record(char type, const std::string &body) {
  auto value = [](char c) -> unsigned {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 40;
    switch (c) {
      case '$': return 36;
      case '%': return 37;
      case '.': return 38;
      case '_': return 39;
      default: return 0;
    }
  };
  char length[3];
  std::snprintf(length, sizeof length, "%02X", static_cast<unsigned>(body.size() + 5));
  unsigned sum = value(length[0]) + value(length[1]) + value(type);
  for (char c : body) sum += value(c);
  char checksum[3];
  std::snprintf(checksum, sizeof checksum, "%02X", sum & 0xff);
  return std::string("%") + length + type + checksum + body + "\n";
}

constexpr flagword CODE_FLAGS = ALLOC | LOAD | CONTENTS | CODE;

class TekhexTest : public ::testing::Test {
 protected:
  zel_test::VectorList formats_ = hex_test::text_formats();
  ScratchDir dir_;
};

TEST_F(TekhexTest, WritesSectionSymbolAndTerminationRecords) {
  EXPECT_EQ(record('8', "10"), "%0781010\n");
  const std::string file = dir_.file("a.tek");
  ASSERT_TRUE(write_pieces(file, "tekhex", {{0x1000, std::string(0x20, '\0'), CODE_FLAGS, ".text"}},
                           0, {{"main", 4, SYM_GLOBAL, 0}}));
  EXPECT_EQ(read_file(file), "%163235.text14100041020\n%163E75.text34main41004\n%0781010\n");
}

TEST_F(TekhexTest, NumbersAndNamesAreWrittenWithTheirCounts) {
  struct Case {
    const char *name;
    zel_vma vma;
    const char *section_name;
    std::string body;
  };
  const Case cases[] = {
      {"zero", 0, "s", "1s11010"},
      {"one digit", 5, "s", "1s11515"},
      {"four digits", 0x1234, "s", "1s14123441234"},
      {"eight digits", 0x12345678, "s", "1s1812345678812345678"},
      {"name of 17 characters", 1, "abcdefghijklmnopq", "0abcdefghijklmnop11111"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file("n.tek");
    ASSERT_TRUE(write_pieces(file, "tekhex", {{c.vma, "", ALLOC | LOAD | CONTENTS, c.section_name}}));
    EXPECT_EQ(read_file(file), record('3', c.body) + "%0781010\n");
  }
  const auto r = read_back(dir_.file("n.tek"));
  ASSERT_TRUE(r.recognised) << zel_errmsg(r.error);
  ASSERT_EQ(r.sections.size(), 1u);
  EXPECT_EQ(r.sections[0].name, "abcdefghijklmnop");
}

TEST_F(TekhexTest, SparseDataReadsAsZerosAndIsWrittenByGroup) {
  const std::string file = dir_.file("d.tek");
  std::string group = "0102030405060708";
  group += std::string(48, '0');
  write_file(file, record('6', "41000" + group) + "junk between\n" +
                       record('3', "5.data1410004102C") + "\r\n" + record('8', "10"));
  const auto r = read_back(file);
  ASSERT_TRUE(r.recognised) << zel_errmsg(r.error);
  EXPECT_EQ(r.target, "tekhex");
  ASSERT_EQ(r.sections.size(), 1u);
  EXPECT_EQ(r.sections[0].vma, 0x1000u);
  const std::string expected = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8) + std::string(36, '\0');
  EXPECT_EQ(r.sections[0].bytes, expected);

  // Writing it again emits whole 32-byte groups, zeros included.
  const std::string copy = dir_.file("copy.tek");
  ASSERT_TRUE(write_pieces(copy, "tekhex", {{0x1000, expected, ALLOC | LOAD | CONTENTS, ".data"}}));
  EXPECT_EQ(read_file(copy), record('6', "41000" + group) + record('3', "5.data1410004102C") +
                                 "%0781010\n");
}

TEST_F(TekhexTest, SectionRangesAndTheEndOfReading) {
  struct Case {
    const char *name;
    std::string text;
    bool recognised;
    zel_size_type size;
  };
  const Case cases[] = {
      {"end below start", record('3', "1s132003100"), true, 0},
      {"size with bit 31 set", record('3', "1s110880000000"), false, 0},
      {"two non-hex characters end reading", record('3', "1s1103100") + "%zz garbage", true,
       0x100},
      {"entry digit 5", record('3', "1s5"), false, 0},
      {"entry digit 9", record('3', "1s9"), false, 0},
      {"name running past the body", record('3', "5ab"), false, 0},
      {"value with a non-hex digit", record('3', "1s1210G"), false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file("r.tek");
    write_file(file, c.text);
    const auto r = read_back(file);
    EXPECT_EQ(r.recognised, c.recognised);
    if (c.recognised) {
      ASSERT_EQ(r.sections.size(), 1u);
      EXPECT_EQ(r.sections[0].bytes.size(), c.size);
    } else {
      EXPECT_EQ(r.error, zel_error_file_not_recognized);
    }
  }
}

TEST_F(TekhexTest, TruncatedRecordIsATruncatedFile) {
  const std::string file = dir_.file("t.tek");
  write_file(file, record('3', "5.text14100041020").substr(0, 12));
  const auto r = read_back(file);
  EXPECT_FALSE(r.recognised);
  EXPECT_EQ(r.error, zel_error_file_truncated);
}

TEST_F(TekhexTest, SymbolsOfEveryClassReadBack) {
  const std::string file = dir_.file("s.tek");
  const std::vector<Piece> pieces = {
      {0x1000, "code", CODE_FLAGS, ".text"},
      {0x2000, "data", ALLOC | LOAD | CONTENTS | DATA, ".data"},
      {0x3000, "ro", ALLOC | LOAD | CONTENTS | DATA | READONLY, ".rodata"},
  };
  const std::vector<Sym> syms = {
      {"main", 1, SYM_GLOBAL, 0},     {"helper", 2, SYM_LOCAL, 0},
      {"table", 3, SYM_GLOBAL, 1},    {"counter", 1, SYM_LOCAL, 1},
      {"absolute", 0x42, SYM_GLOBAL, -1}, {"weak", 1, SYM_GLOBAL | SYM_WEAK, 0},
      {"readonly", 1, SYM_GLOBAL, 2}, {"unnamed", 0, 0, 0},
  };
  ASSERT_TRUE(write_pieces(file, "tekhex", pieces, 0, syms));
  const auto r = read_back(file);
  ASSERT_TRUE(r.recognised) << zel_errmsg(r.error);
  EXPECT_EQ(r.symbols, (std::vector<std::string>{"main=1001", "helper=1002", "table=2003",
                                                 "counter=2001", "absolute=42", "weak=1001",
                                                 "readonly=3001"}));
  ASSERT_GE(r.sections.size(), 3u);
  EXPECT_EQ(r.sections[0].bytes, "code");
  EXPECT_EQ(r.sections[1].bytes, "data");
  EXPECT_EQ(r.sections[2].bytes, "ro");
}

TEST_F(TekhexTest, UndefinedSymbolStopsTheWriteAfterTheRecords) {
  const std::string file = dir_.file("u.tek");
  zel *const z = zel_openw(file.c_str(), "tekhex");
  ASSERT_TRUE(z != nullptr && zel_set_format(z, zel_object));
  asection *const sec = zel_make_section_with_flags(z, ".text", CODE_FLAGS);
  sec->vma = sec->lma = 0x100;
  ASSERT_TRUE(zel_set_section_size(z, sec, 1));
  asymbol *const sym = zel_make_empty_symbol(z);
  sym->name = "extern";
  sym->section = zel_und_section_ptr;
  sym->flags = SYM_GLOBAL;
  asymbol *table[] = {sym, nullptr};
  ASSERT_TRUE(zel_set_symtab(z, table, 1));
  ASSERT_TRUE(zel_set_section_contents(z, sec, "x", 0, 1));
  EXPECT_FALSE(zel_close(z));
  EXPECT_EQ(zel_get_error(), zel_error_wrong_format);
  EXPECT_TRUE(zel_close_all_done(z));
  EXPECT_EQ(read_file(file).substr(0, 4), "%496");
  EXPECT_NE(read_file(file).find("5.text"), std::string::npos);
}

TEST_F(TekhexTest, ContentsAtAnOffsetAndOfUnloadedSections) {
  const std::string file = dir_.file("o.tek");
  zel *const z = zel_openw(file.c_str(), "tekhex");
  ASSERT_TRUE(z != nullptr && zel_set_format(z, zel_object));
  asection *const sec = zel_make_section_with_flags(z, ".text", CODE_FLAGS);
  asection *const debug = zel_make_section_with_flags(z, ".debug", CONTENTS | DEBUGGING);
  sec->vma = sec->lma = 0x1ff0;  // the halves fall into two chunks
  ASSERT_TRUE(zel_set_section_size(z, sec, 0x20));
  ASSERT_TRUE(zel_set_section_size(z, debug, 4));
  const std::string first(0x10, 'a'), second(0x10, 'b');
  ASSERT_TRUE(zel_set_section_contents(z, sec, second.data(), 0x10, 0x10));
  ASSERT_TRUE(zel_set_section_contents(z, sec, first.data(), 0, 0x10));
  EXPECT_FALSE(zel_set_section_contents(z, debug, "dbg!", 0, 4));
  char back[4];
  EXPECT_FALSE(z->xvec->_zel_get_section_contents(z, debug, back, 0, 4));
  ASSERT_TRUE(zel_close(z));
  const auto r = read_back(file);
  ASSERT_TRUE(r.recognised) << zel_errmsg(r.error);
  ASSERT_EQ(r.sections.size(), 2u);
  EXPECT_EQ(r.sections[0].bytes, first + second);
}

TEST_F(TekhexTest, AddressesBeyond32BitsAreRefused) {
  struct Case {
    const char *name;
    zel_vma vma;
    std::string bytes;
    std::vector<Sym> syms;
  };
  const Case cases[] = {
      {"data above 4 GiB", 0x100000010, "x", {}},
      {"data running past 4 GiB", 0xfffffff0, std::string(0x20, 'y'), {}},
      {"empty section above 4 GiB", 0x100000010, "", {}},
      {"symbol above 4 GiB", 0xfffffff0, "", {{"far", 0x20, SYM_GLOBAL, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hex_test::Messages messages;
    EXPECT_FALSE(write_pieces(dir_.file("w.tek"), "tekhex", {{c.vma, c.bytes, CODE_FLAGS}}, 0,
                              c.syms));
    EXPECT_EQ(zel_get_error(), zel_error_bad_value);
    EXPECT_NE(hex_test::Messages::text().find("out of range for Tektronix Hex file"),
              std::string::npos);
  }
}

TEST_F(TekhexTest, HostBytesRoundTripAtSeveralAddresses) {
  const std::string bytes = hex_test::host_executable_bytes(192 * 1024);
  for (const zel_vma vma : {zel_vma{0}, zel_vma{0x1235}, zel_vma{0x10000}, zel_vma{0xfff00000}}) {
    SCOPED_TRACE(vma);
    const std::string file = dir_.file("host.tek");
    ASSERT_TRUE(write_pieces(file, "tekhex", {{vma, bytes, CODE_FLAGS}}));
    const auto r = read_back(file);
    ASSERT_TRUE(r.recognised) << zel_errmsg(r.error);
    ASSERT_EQ(r.sections.size(), 1u);
    EXPECT_EQ(r.sections[0].vma, vma);
    EXPECT_TRUE(r.sections[0].bytes == bytes);
  }
}

}  // namespace
