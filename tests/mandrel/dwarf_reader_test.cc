// The integer encodings and the line-number reader over hand-made bytes:
// LEB128 edges, line programs of every header layout the reader knows in
// both byte orders and both offset sizes, row lookups at, between and after
// sequences, and damaged units.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mandrel/dwarf_reader.h"
#include "mandrel/errors.h"
#include "mandrel/int_encoding.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "vadeda/vadeda.h"

namespace {

using namespace mandrel;

class Published_options : public ::testing::Environment {
 public:
  void SetUp() override {
    static Errors errors("dwarf_reader_test");
    set_parameters_errors(&errors);
    static Command_line *cmdline = new Command_line;
    cmdline->process(0, nullptr);
    set_parameters_options(&cmdline->options());
  }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new Published_options);

int warnings() { return parameters->errors()->warning_count(); }

TEST(Leb128, UnsignedAndSignedDecoding) {
  struct Case {
    const char *name;
    std::vector<unsigned char> bytes;
    uint64_t unsigned_value;
    int64_t signed_value;
    size_t len;  // 0: the encoding runs past the buffer
    int warnings;
  };
  const std::vector<unsigned char> ten = {0xff, 0xff, 0xff, 0xff, 0xff,
                                          0xff, 0xff, 0xff, 0xff, 0x01};
  const Case cases[] = {
      {"zero", {0x00}, 0, 0, 1, 0},
      {"7f", {0x7f}, 127, -1, 1, 0},
      {"40", {0x40}, 64, -64, 1, 0},
      {"3f", {0x3f}, 63, 63, 1, 0},
      {"two bytes", {0x80, 0x01}, 128, 128, 2, 0},
      {"three bytes", {0xe5, 0x8e, 0x26}, 624485, 624485, 3, 0},
      {"signed -128", {0x80, 0x7f}, 0x3f80, -128, 2, 0},
      {"ten bytes, all ones", ten, ~uint64_t{0}, -1, 10, 0},
      // Nine bytes whose last has bit 6 set: negative.
      {"nine signed", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40},
       uint64_t{0x40} << 56, -(int64_t{1} << 62), 9, 0},
      // Ten bytes with bit 6 set in the last: not sign-extended.
      {"ten signed", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40}, 0, 0, 10, 0},
      {"empty", {}, 0, 0, 0, 0},
      {"truncated", {0x80, 0x80}, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned char *begin = c.bytes.data();
    const unsigned char *end = begin + c.bytes.size();
    size_t len = 99;
    const int before = warnings();
    const uint64_t u = read_unsigned_LEB_128(begin, end, &len);
    EXPECT_EQ(len, c.len);
    if (c.len != 0) EXPECT_EQ(u, c.unsigned_value);
    len = 99;
    const int64_t s = read_signed_LEB_128(begin, end, &len);
    EXPECT_EQ(len, c.len);
    if (c.len != 0) EXPECT_EQ(s, c.signed_value);
    EXPECT_EQ(warnings() - before, c.warnings * 2);
  }
}

TEST(Leb128, ElevenContinuedBytesWarnOnceAndReadNoTwelfth) {
  // The twelfth byte lies past the end the decoder is given: reading it
  // would be a sanitizer report.
  const std::vector<unsigned char> bytes(11, 0x81);
  const int before = warnings();
  size_t len = 0;
  read_unsigned_LEB_128(bytes.data(), bytes.data() + bytes.size(), &len);
  EXPECT_EQ(len, 11u);
  EXPECT_EQ(warnings() - before, 1);
  read_signed_LEB_128(bytes.data(), bytes.data() + bytes.size(), &len);
  EXPECT_EQ(len, 11u);
  EXPECT_EQ(warnings() - before, 2);
}

TEST(Leb128, LengthsAndWrites) {
  struct Case {
    uint64_t value;
    size_t length;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {0, 1, {0x00}},
      {127, 1, {0x7f}},
      {128, 2, {0x80, 0x01}},
      {16383, 2, {0xff, 0x7f}},
      {16384, 3, {0x80, 0x80, 0x01}},
      {uint64_t{1} << 63, 10, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {~uint64_t{0}, 10, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(get_length_as_unsigned_LEB_128(c.value), c.length);
    std::vector<unsigned char> out = {0xaa};
    write_unsigned_LEB_128(&out, c.value);
    std::vector<unsigned char> want = {0xaa};
    want.insert(want.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(out, want);
    size_t len;
    EXPECT_EQ(read_unsigned_LEB_128(out.data() + 1, out.data() + out.size(), &len), c.value);
    EXPECT_EQ(len, c.length);
  }
}

// A writer of line-number units in either byte order and offset size.
class Line_unit {
 public:
  Line_unit(bool big_endian, int address_size) : big_(big_endian), address_size_(address_size) {}

  int version = 4;
  bool dwarf64 = false;
  int min_insn_length = 1;
  int line_base = -5;
  int line_range = 14;
  int opcode_base = 13;
  std::vector<std::string> dirs = {"src"};
  std::vector<std::pair<std::string, int>> files = {{"a.c", 0}, {"b.c", 1}};
  // Version 5: the form of the file names' paths (DW_FORM_string, or one
  // whose size the reader cannot know).
  unsigned int path_form = 0x08;

  // Program operations.
  Line_unit &set_address(uint64_t address) {
    program_.push_back(0);
    uleb(&program_, 1 + address_size_);
    program_.push_back(2);
    address_operands_.push_back(program_.size());
    word(&program_, address, address_size_);
    return *this;
  }
  Line_unit &advance_line(int64_t n) {
    program_.push_back(3);
    sleb(&program_, n);
    return *this;
  }
  Line_unit &advance_pc(uint64_t n) {
    program_.push_back(2);
    uleb(&program_, n);
    return *this;
  }
  Line_unit &fixed_advance_pc(uint16_t n) {
    program_.push_back(9);
    word(&program_, n, 2);
    return *this;
  }
  Line_unit &set_file(uint64_t n) {
    program_.push_back(4);
    uleb(&program_, n);
    return *this;
  }
  Line_unit &copy() {
    program_.push_back(1);
    return *this;
  }
  Line_unit &op(unsigned char byte) {
    program_.push_back(byte);
    return *this;
  }
  // A special opcode that moves the address and the line.
  Line_unit &special(int address_advance, int line_advance) {
    program_.push_back(static_cast<unsigned char>((line_advance - line_base) +
                                                  line_range * address_advance + opcode_base));
    return *this;
  }
  Line_unit &define_file(const std::string &name, uint64_t dir) {
    std::vector<unsigned char> body = {3};
    body.insert(body.end(), name.begin(), name.end());
    body.push_back(0);
    uleb(&body, dir);
    uleb(&body, 0);
    uleb(&body, 0);
    program_.push_back(0);
    uleb(&program_, body.size());
    program_.insert(program_.end(), body.begin(), body.end());
    return *this;
  }
  Line_unit &end_sequence() {
    program_.insert(program_.end(), {0, 1, 1});
    return *this;
  }

  // Appends the unit to section; the offsets of its address operands in the
  // section go to operand_offsets.
  void emit(std::vector<unsigned char> *section, std::vector<off_t> *operand_offsets = nullptr) {
    std::vector<unsigned char> header;
    header.push_back(static_cast<unsigned char>(min_insn_length));
    if (version >= 4) header.push_back(1);  // maximum operations per instruction
    header.push_back(1);                    // default is_stmt
    header.push_back(static_cast<unsigned char>(line_base));
    header.push_back(static_cast<unsigned char>(line_range));
    header.push_back(static_cast<unsigned char>(opcode_base));
    static const unsigned char lengths[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
    for (int i = 1; i < opcode_base; ++i) header.push_back(i <= 12 ? lengths[i - 1] : 2);
    if (version >= 5) {
      // Entry formats, then the lists, both counted from 0: directory 0 is
      // the compilation directory, file 0 the primary source (a.c again).
      header.insert(header.end(), {1, 1, 0x08});  // path as a string
      uleb(&header, dirs.size() + 1);
      for (const std::string &d : std::vector<std::string>{"/comp"}) {
        header.insert(header.end(), d.begin(), d.end());
        header.push_back(0);
      }
      for (const std::string &d : dirs) {
        header.insert(header.end(), d.begin(), d.end());
        header.push_back(0);
      }
      // Path, directory index, MD5.
      header.insert(header.end(), {3, 1, static_cast<unsigned char>(path_form), 2, 0x0f, 5, 0x1e});
      uleb(&header, files.size() + 1);
      std::vector<std::pair<std::string, int>> all = {files.front()};
      all.insert(all.end(), files.begin(), files.end());
      for (const auto &f : all) {
        header.insert(header.end(), f.first.begin(), f.first.end());
        header.push_back(0);
        uleb(&header, f.second);
        header.insert(header.end(), 16, 0xab);
      }
    } else {
      for (const std::string &d : dirs) {
        header.insert(header.end(), d.begin(), d.end());
        header.push_back(0);
      }
      header.push_back(0);
      for (const auto &f : files) {
        header.insert(header.end(), f.first.begin(), f.first.end());
        header.push_back(0);
        uleb(&header, f.second);
        uleb(&header, 0);
        uleb(&header, 0);
      }
      header.push_back(0);
    }
    const int offset_size = dwarf64 ? 8 : 4;
    std::vector<unsigned char> unit;
    word(&unit, version, 2);
    if (version >= 5) unit.insert(unit.end(), {static_cast<unsigned char>(address_size_), 0});
    word(&unit, header.size(), offset_size);
    unit.insert(unit.end(), header.begin(), header.end());
    const size_t program_start = unit.size();
    unit.insert(unit.end(), program_.begin(), program_.end());
    if (dwarf64) {
      word(section, 0xffffffff, 4);
      word(section, unit.size(), 8);
    } else {
      word(section, unit.size(), 4);
    }
    const size_t base = section->size();
    if (operand_offsets != nullptr)
      for (size_t o : address_operands_)
        operand_offsets->push_back(static_cast<off_t>(base + program_start + o));
    section->insert(section->end(), unit.begin(), unit.end());
  }

 private:
  static void uleb(std::vector<unsigned char> *out, uint64_t v) { write_unsigned_LEB_128(out, v); }
  static void sleb(std::vector<unsigned char> *out, int64_t v) {
    bool more = true;
    while (more) {
      unsigned char byte = v & 0x7f;
      v >>= 7;
      more = !((v == 0 && (byte & 0x40) == 0) || (v == -1 && (byte & 0x40) != 0));
      if (more) byte |= 0x80;
      out->push_back(byte);
    }
  }
  void word(std::vector<unsigned char> *out, uint64_t v, int width) const {
    for (int i = 0; i < width; ++i) {
      const int shift = big_ ? 8 * (width - 1 - i) : 8 * i;
      out->push_back(static_cast<unsigned char>(v >> shift));
    }
  }

  bool big_;
  int address_size_;
  std::vector<unsigned char> program_;
  std::vector<size_t> address_operands_;
};

// The line tables of one section of bytes, for either class and byte order.
struct Table {
  std::unique_ptr<Dwarf_line_info> info;
  std::string at(off_t offset, std::vector<std::string> *other = nullptr,
                 unsigned int shndx = -1U) {
    return info->addr_to_line(shndx, offset, other);
  }
};

template <int size, bool big_endian>
Table make_table(const std::vector<unsigned char> &bytes,
                 const typename Sized_dwarf_line_info<size, big_endian>::Reloc_map *relocs =
                     nullptr,
                 int reloc_type = 0, unsigned int read_shndx = -1U) {
  return Table{std::make_unique<Sized_dwarf_line_info<size, big_endian>>(
      bytes.data(), bytes.size(), relocs, reloc_type, read_shndx)};
}

// Two sequences with a gap between them, in the unit's own layout.
void two_sequences(Line_unit &u) {
  u.set_address(0x100).advance_line(9).copy();  // 0x100: line 10
  u.special(4, 1);                              // 0x104: line 11
  u.advance_pc(8).end_sequence();               // 0x10c: end
  u.set_address(0x200).advance_line(19).copy();  // 0x200: line 20
  u.advance_line(1).copy();                      // 0x200 again: line 21
  u.set_file(2).special(2, 3);                   // 0x202: src/b.c:24
  u.fixed_advance_pc(0xe).end_sequence();        // 0x210: end
}

template <int size, bool big_endian>
void check_lookups(int version, bool dwarf64) {
  Line_unit u(big_endian, size / 8);
  u.version = version;
  u.dwarf64 = dwarf64;
  two_sequences(u);
  std::vector<unsigned char> bytes;
  u.emit(&bytes);
  Table t = make_table<size, big_endian>(bytes);
  struct Case {
    off_t offset;
    const char *line;
  };
  const Case cases[] = {
      {0x50, ""},          // before the first row
      {0x100, "a.c:10"},   // at a row
      {0x102, "a.c:10"},   // between rows: the earlier one
      {0x104, "a.c:11"},
      {0x10b, "a.c:11"},
      {0x10c, ""},         // at an end of sequence
      {0x150, ""},         // in the gap between sequences
      {0x200, "a.c:21"},   // the last row at an offset is canonical
      {0x201, "a.c:21"},
      {0x202, "src/b.c:24"},
      {0x20f, "src/b.c:24"},
      {0x210, ""},
      {0x300, ""},         // after the last row
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(t.at(c.offset), c.line);
  }
  std::vector<std::string> other;
  EXPECT_EQ(t.at(0x200, &other), "a.c:21");
  EXPECT_EQ(other, (std::vector<std::string>{"a.c:20", "src/b.c:24"}));
}

TEST(LineReader, LookupsInEveryLayoutClassAndByteOrder) {
  struct Case {
    int version;
    bool dwarf64;
  };
  const Case cases[] = {{2, false}, {3, false}, {4, false}, {4, true}, {3, true},
                        {5, false}, {5, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << (c.dwarf64 ? " 64-bit" : ""));
    check_lookups<32, false>(c.version, c.dwarf64);
    check_lookups<32, true>(c.version, c.dwarf64);
    check_lookups<64, false>(c.version, c.dwarf64);
    check_lookups<64, true>(c.version, c.dwarf64);
  }
}

TEST(LineReader, FileNamesAndDirectories) {
  Line_unit u(false, 8);
  u.set_address(0x10).advance_line(11).copy();           // a.c:12
  u.set_file(2).special(1, 0);                           // b.c in directory 1
  u.set_file(0).special(1, 0);                           // file 0
  u.define_file("c.c", 1).set_file(3).special(1, 0);     // e.c, the header's last
  u.set_file(9).special(1, 0);                           // outside the list
  u.define_file("d.c", 7).set_file(4).special(1, 0);     // the first defined file
  u.set_file(5).special(1, 0);                           // directory outside the list
  u.advance_pc(1).end_sequence();
  u.files.push_back({"e.c", 5});  // directory index outside the list: directory 0
  std::vector<unsigned char> bytes;
  u.emit(&bytes);
  Table t = make_table<64, false>(bytes);
  EXPECT_EQ(t.at(0x10), "a.c:12");
  EXPECT_EQ(t.at(0x11), "src/b.c:12");
  EXPECT_EQ(t.at(0x12), "(unknown):12");
  // Files 3 and 4 are e.c of the header and then the defined c.c.
  EXPECT_EQ(t.at(0x13), "e.c:12");
  EXPECT_EQ(t.at(0x14), "(unknown):12");
  EXPECT_EQ(t.at(0x15), "src/c.c:12");
  EXPECT_EQ(t.at(0x16), "d.c:12");
}

TEST(LineReader, UnitsTheReaderDeclinesAddNoRowsAndTheNextIsRead) {
  struct Case {
    const char *name;
    int version;
    int line_range;
    unsigned int path_form;
  };
  const Case cases[] = {
      {"version 6", 6, 14, 0x08},
      {"version 1", 1, 14, 0x08},
      {"line range 0", 4, 0, 0x08},
      // A form whose size the reader cannot know hides the rest.
      {"version 5, indexed string paths", 5, 14, 0x25},
      {"version 5, a form that is not one", 5, 14, 0x7f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes;
    Line_unit bad(false, 8);
    bad.version = c.version;
    bad.line_range = c.line_range;
    bad.path_form = c.path_form;
    bad.set_address(0x40).copy().special(1, 1).advance_pc(1).end_sequence();
    bad.emit(&bytes);
    Line_unit good(false, 8);
    good.set_address(0x80).advance_line(4).copy().advance_pc(4).end_sequence();
    good.emit(&bytes);
    Table t = make_table<64, false>(bytes);
    EXPECT_EQ(t.at(0x40), "");
    EXPECT_EQ(t.at(0x82), "a.c:5");
  }
}

TEST(LineReader, DamagedUnitsStopAtTheirEnd) {
  // Each case damages a good unit that follows a first good unit; the first
  // one's rows stay, and nothing is read past the bytes.
  struct Case {
    const char *name;
    void (*damage)(std::vector<unsigned char> *second);
    const char *second_line;
  };
  const Case cases[] = {
      {"length past the section", [](std::vector<unsigned char> *s) { (*s)[1] = 0x7f; }, ""},
      {"64-bit length past the section",
       [](std::vector<unsigned char> *s) {
         const std::vector<unsigned char> escape = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0,
                                                    0,    0,    0,    0x80};
         s->erase(s->begin(), s->begin() + 4);
         s->insert(s->begin(), escape.begin(), escape.end());
       },
       ""},
      {"cut in the header",
       [](std::vector<unsigned char> *s) {
         s->resize(12);
         (*s)[0] = 8, (*s)[1] = 0, (*s)[2] = 0, (*s)[3] = 0;
       },
       ""},
      {"sequence without end",
       [](std::vector<unsigned char> *s) {
         s->resize(s->size() - 3);
         (*s)[0] = static_cast<unsigned char>((*s)[0] - 3);
       },
       "a.c:5"},
      {"extended opcode longer than the unit",
       [](std::vector<unsigned char> *s) {
         s->resize(s->size() - 3);
         s->insert(s->end(), {0, 0x40, 1});
       },
       "a.c:5"},
      {"LEB128 cut at the unit end",
       [](std::vector<unsigned char> *s) {
         s->resize(s->size() - 3);
         s->insert(s->end(), {2, 0x80, 0x80});
       },
       "a.c:5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes;
    Line_unit first(false, 8);
    first.set_address(0x40).copy().advance_pc(4).end_sequence();
    first.emit(&bytes);
    Line_unit second(false, 8);
    second.set_address(0x80).advance_line(4).copy().advance_pc(4).end_sequence();
    std::vector<unsigned char> s;
    second.emit(&s);
    c.damage(&s);
    bytes.insert(bytes.end(), s.begin(), s.end());
    // The table reads exactly these bytes, so a read past them is a
    // sanitizer report.
    std::vector<unsigned char> exact(bytes);
    Table t = make_table<64, false>(exact);
    EXPECT_EQ(t.at(0x40), "a.c:1");
    EXPECT_EQ(t.at(0x80), c.second_line);
  }
}

TEST(LineReader, RelocatedAddressesNameTheirSection) {
  // Two sequences at stored address 0x10 of sections 3 and 5; the relocation
  // map gives each its section and target offset.
  for (const int reloc_type : {int(vadeda::SHT_RELA), int(vadeda::SHT_REL)}) {
    SCOPED_TRACE(reloc_type == vadeda::SHT_RELA ? "RELA" : "REL");
    Line_unit u(false, 8);
    u.set_address(0x10).advance_line(6).copy().advance_pc(4).end_sequence();
    u.set_address(0x10).advance_line(8).copy().advance_pc(4).end_sequence();
    u.set_address(0x10).advance_line(10).copy().advance_pc(4).end_sequence();
    std::vector<unsigned char> bytes;
    std::vector<off_t> operands;
    u.emit(&bytes, &operands);
    ASSERT_EQ(operands.size(), 3u);
    Sized_dwarf_line_info<64, false>::Reloc_map relocs = {
        {operands[0], {3, 0x100}}, {operands[1], {5, 0x200}}};
    Table all = make_table<64, false>(bytes, &relocs, reloc_type);
    const off_t base = reloc_type == vadeda::SHT_RELA ? 0 : 0x10;
    // The third sequence's address has no relocation: the table is not used.
    EXPECT_EQ(all.at(0x100 + base, nullptr, 3), "");
    relocs.push_back({operands[2], {5, 0x300}});
    Table t = make_table<64, false>(bytes, &relocs, reloc_type);
    EXPECT_EQ(t.at(0x100 + base, nullptr, 3), "a.c:7");
    EXPECT_EQ(t.at(0x200 + base, nullptr, 5), "a.c:9");
    EXPECT_EQ(t.at(0x300 + base + 2, nullptr, 5), "a.c:11");
    EXPECT_EQ(t.at(0x200 + base, nullptr, 3), "");
    // Reading one section keeps only its rows.
    Table only5 = make_table<64, false>(bytes, &relocs, reloc_type, 5);
    EXPECT_EQ(only5.at(0x100 + base, nullptr, 3), "");
    EXPECT_EQ(only5.at(0x200 + base, nullptr, 5), "a.c:9");
  }
}

TEST(LineReader, OtherLinesStopAfterFourPastTheOffset) {
  Line_unit u(false, 8);
  u.set_address(0x10).advance_line(1).copy().advance_line(1).copy().advance_line(1).copy();
  for (int i = 0; i < 6; ++i) u.special(1, 1);
  u.advance_pc(1).end_sequence();
  std::vector<unsigned char> bytes;
  u.emit(&bytes);
  Table t = make_table<64, false>(bytes);
  std::vector<std::string> other;
  EXPECT_EQ(t.at(0x10, &other), "a.c:4");
  // Both other rows at the offset, then rows after it until four are held.
  EXPECT_EQ(other, (std::vector<std::string>{"a.c:2", "a.c:3", "a.c:5", "a.c:6"}));
  other.assign(5, "x");
  t.at(0x10, &other);
  EXPECT_EQ(other.size(), 8u);
}

}  // namespace
