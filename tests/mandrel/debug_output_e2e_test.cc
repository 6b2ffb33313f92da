// Debugging sections on the way out: deflated under both encodings (each
// section inflates to the uncompressed link's bytes), compressed inputs of
// several streams and the compiler's compressed inputs (which give the
// plain inputs' bytes), and --strip-debug-non-line's reduced units and single
// abbreviation table, read back by the test's own small DWARF reader;
// damaged units leave both sections as they came.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

uint64_t le(const std::string &s, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

uint64_t be(const std::string &s, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::string inflate_all(const std::string &in, size_t size) {
  std::string out(size, '\0');
  uLongf len = static_cast<uLongf>(size);
  if (uncompress(reinterpret_cast<Bytef *>(&out[0]), &len,
                 reinterpret_cast<const Bytef *>(in.data()), static_cast<uLong>(in.size())) != Z_OK ||
      len != size)
    return "<inflate failed>";
  return out;
}

std::string deflate_all(const std::string &in) {
  std::string out(compressBound(static_cast<uLong>(in.size())), '\0');
  uLongf len = static_cast<uLongf>(out.size());
  compress(reinterpret_cast<Bytef *>(&out[0]), &len, reinterpret_cast<const Bytef *>(in.data()),
           static_cast<uLong>(in.size()));
  out.resize(len);
  return out;
}

std::string section_bytes(const test_elf::Elf &elf, const std::string &name) {
  const test_elf::Section *s = elf.section(name);
  return s != nullptr ? elf.contents(*s) : std::string("<missing>");
}

// Assembly for a section of the given bytes.
std::string bytes_directive(const std::string &bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += (i % 16 == 0 ? "\n  .byte " : ", ") +
           std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return out + "\n";
}

const char *const a_source = R"(
struct point { int x, y; };
static int twice(struct point *p) { return 2 * p->x + p->y; }
int from_a(int v) { struct point p = {v, 1}; return twice(&p); }
)";

const char *const b_source = R"(
int from_a(int);
int main(void) { return from_a(20) == 41 ? 0 : 1; }
)";

// The test's reading of a unit header and of the top entry's end.
struct Unit {
  size_t start = 0, end = 0;  // of the whole unit
  bool is64 = false;
  unsigned version = 0;
  uint64_t abbrev_offset = 0;
  unsigned address_size = 0;
  size_t code_at = 0;  // the first entry
};

std::vector<Unit> units_of(const std::string &info) {
  std::vector<Unit> out;
  for (size_t p = 0; p + 11 <= info.size();) {
    Unit u;
    u.start = p;
    uint64_t len = le(info, p, 4);
    p += 4;
    if (len == 0xffffffff) {
      u.is64 = true;
      len = le(info, p, 8);
      p += 8;
    }
    u.end = p + len;
    u.version = static_cast<unsigned>(le(info, p, 2));
    const int off = u.is64 ? 8 : 4;
    if (u.version >= 5) {
      u.address_size = static_cast<unsigned char>(info[p + 3]);
      u.abbrev_offset = le(info, p + 4, off);
      u.code_at = p + 4 + off;
    } else {
      u.abbrev_offset = le(info, p + 2, off);
      u.address_size = static_cast<unsigned char>(info[p + 2 + off]);
      u.code_at = p + 3 + off;
    }
    out.push_back(u);
    if (u.end <= p) break;
    p = u.end;
  }
  return out;
}

uint64_t uleb(const std::string &s, size_t *p) {
  uint64_t v = 0;
  for (int shift = 0; *p < s.size(); shift += 7) {
    const unsigned char b = static_cast<unsigned char>(s[(*p)++]);
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) break;
  }
  return v;
}

// The attribute and form pairs of abbreviation code in the table at
// offset: [start, end) including the closing pair of zeros.
bool find_abbrev(const std::string &abbrev, size_t table, uint64_t code, size_t *start,
                 size_t *end, uint64_t *tag) {
  size_t p = table;
  while (p < abbrev.size()) {
    const uint64_t c = uleb(abbrev, &p);
    if (c == 0) return false;
    *tag = uleb(abbrev, &p);
    ++p;
    *start = p;
    for (;;) {
      const uint64_t at = uleb(abbrev, &p), form = uleb(abbrev, &p);
      if (at == 0 && form == 0) break;
    }
    *end = p;
    if (c == code) return true;
  }
  return false;
}

// The end of the entry at p for the forms clang's compilation units use.
size_t die_end(const std::string &info, size_t p, const std::string &abbrev, size_t spec,
               size_t spec_end, unsigned address_size) {
  while (spec < spec_end) {
    const uint64_t at = uleb(abbrev, &spec), form = uleb(abbrev, &spec);
    if (at == 0 && form == 0) break;
    switch (form) {
      case 0x01: p += address_size; break;
      case 0x05: p += 2; break;
      case 0x06: case 0x0e: case 0x17: p += 4; break;
      case 0x07: p += 8; break;
      case 0x0b: case 0x0c: p += 1; break;
      case 0x0f: uleb(info, &p); break;
      case 0x19: break;
      case 0x08: p = info.find('\0', p) + 1; break;
      default: return std::string::npos;
    }
  }
  return p;
}

class Debug_output : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    d_ = new Mandrel_dir;
    ASSERT_TRUE(d_->compile("a4", a_source, "-g -gdwarf-4 -O1"));
    ASSERT_TRUE(d_->compile("b4", b_source, "-g -gdwarf-4 -O1"));
    ASSERT_TRUE(d_->compile("a5", a_source, "-g -O1"));
    ASSERT_TRUE(d_->compile("b5", b_source, "-g -O1"));
  }
  static void TearDownTestSuite() {
    delete d_;
    d_ = nullptr;
  }
  // A program of the C library that runs.
  static run_result link_program(const std::string &objects, const std::string &options,
                                 const std::string &out) {
    return run_shell(d_->dir(), "clang -static -fuse-ld=lld --ld-path=" + quote(mandrel_path()) +
                                    " " + objects + " " + options + " -o " + out);
  }
  // The objects alone, for their debugging sections.
  static run_result link(const std::string &objects, const std::string &options,
                         const std::string &out) {
    return d_->mandrel("-e main " + objects + " " + options + " -o " + out);
  }
  static Mandrel_dir *d_;
};

Mandrel_dir *Debug_output::d_ = nullptr;

TEST_F(Debug_output, CompressedSectionsInflateToTheUncompressedLink) {
  struct Case {
    const char *objects;
    const char *encoding;
  };
  const Case cases[] = {{"a4.o b4.o", "zlib"},      {"a4.o b4.o", "zlib-gnu"},
                        {"a5.o b5.o", "zlib-gabi"}, {"a5.o b5.o", "zlib-gnu"}};
  ASSERT_EQ(link("a4.o b4.o", "", "plain_a4.o").status, 0);
  ASSERT_EQ(link("a5.o b5.o", "", "plain_a5.o").status, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.objects) + " " + c.encoding);
    const std::string plain_name = "plain_" + std::string(c.objects).substr(0, 4);
    const run_result r =
        link(c.objects, std::string("--compress-debug-sections=") + c.encoding, "packed");
    ASSERT_EQ(r.status, 0) << r.err;
    test_elf::Elf plain(d_->file(plain_name)), packed(d_->file("packed"));
    ASSERT_TRUE(plain.ok() && packed.ok());
    const bool gnu = std::string(c.encoding) == "zlib-gnu";
    int compressed = 0;
    for (const test_elf::Section &s : plain.sections()) {
      const std::string bytes = plain.contents(s);
      if (s.name.rfind(".debug", 0) != 0 || (s.flags & 2) != 0) {
        // Everything else, allocated sections above all, stays as it was.
        if ((s.flags & 2) != 0) EXPECT_EQ(section_bytes(packed, s.name), bytes) << s.name;
        continue;
      }
      SCOPED_TRACE(s.name);
      const std::string name = gnu ? ".z" + s.name.substr(1) : s.name;
      const test_elf::Section *z = packed.section(name);
      ASSERT_NE(z, nullptr);
      const std::string data = packed.contents(*z);
      if (gnu) {
        ASSERT_GE(data.size(), 12u);
        EXPECT_EQ(data.substr(0, 4), "ZLIB");
        EXPECT_EQ(be(data, 4, 8), s.size);
        EXPECT_EQ(z->flags & 0x800, 0u);
        EXPECT_EQ(inflate_all(data.substr(12), s.size), bytes);
      } else {
        ASSERT_GE(data.size(), 24u);
        EXPECT_EQ(le(data, 0, 4), 1u);
        EXPECT_EQ(le(data, 4, 4), 0u);
        EXPECT_EQ(le(data, 8, 8), s.size);
        EXPECT_EQ(le(data, 16, 8), s.addralign);
        EXPECT_NE(z->flags & 0x800, 0u);
        EXPECT_EQ(inflate_all(data.substr(24), s.size), bytes);
      }
      ++compressed;
    }
    EXPECT_GE(compressed, 4);
  }
  // A program of the C library so linked runs.
  ASSERT_EQ(link_program("a5.o b5.o", "-Wl,--compress-debug-sections=zlib", "packed_run").status,
            0);
  EXPECT_EQ(run_shell(d_->dir(), "./packed_run").status, 0);
}

TEST_F(Debug_output, CompressedInputsOfSeveralStreams) {
  const std::string first = "hello, ", second = "compressed world";
  struct Case {
    const char *name;
    size_t announced;
    bool ok;
  };
  const size_t total = first.size() + second.size();
  // A size no deflate stream of this length can reach is refused when the
  // object is read, before the output or any buffer is made that large;
  // so is an empty size for a stream that holds bytes.
  const Case cases[] = {{"exact", total, true},
                        {"announces more", total + 3, false},
                        {"announces a terabyte", size_t{1} << 40, false},
                        {"announces nothing", 0, false},
                        {"announces all ones", SIZE_MAX, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string section = "ZLIB";
    for (int i = 7; i >= 0; --i) section += static_cast<char>(c.announced >> (8 * i));
    section += deflate_all(first) + deflate_all(second);
    d_->dir().write("z.s", "  .text\n  .globl _start\n_start:\n  ret\n"
                           "  .section .zdebug_notes,\"\",@progbits" +
                               bytes_directive(section));
    ASSERT_EQ(run_shell(d_->dir(), "clang -c z.s -o z.o").status, 0);
    // Files past 8 MiB are refused to the link, so that making the output
    // as large as announced fails at once instead of taking the disk.
    const run_result r =
        run_shell(d_->dir(), "ulimit -f 8192; " + quote(mandrel_path()) + " z.o -o z");
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("File too large"), std::string::npos) << r.err;
    if (c.ok) {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(section_bytes(test_elf::Elf(d_->file("z")), ".debug_notes"), first + second);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("could not decompress section .zdebug_notes"), std::string::npos)
          << r.err;
    }
  }
}

// Objects whose debugging sections the compiler deflated (-gz) give the
// output the debugging data of their plain twins, byte for byte, reduced or
// not, on x86-64 and i386: the inflated contents take the alignment that
// their compression header gives, so units follow each other unpadded.
TEST_F(Debug_output, CompressedInputsGiveThePlainInputsDebuggingData) {
  struct Case {
    const char *name, *flags, *emulation;
  } cases[] = {
      {"DWARF 5", "-g -O1", ""},
      {"DWARF 4", "-g -gdwarf-4 -O1", ""},
      {"i386 DWARF 5", "-m32 -g -O1", "-m elf_i386 "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The same sources under the same names, so that only the compression
    // differs.
    d_->dir().write("ga.c", a_source);
    d_->dir().write("gb.c", b_source);
    for (const char *form : {"", "-gz"}) {
      const std::string suffix = *form != '\0' ? "z" : "p";
      for (const char *name : {"ga", "gb"})
        ASSERT_EQ(run_shell(d_->dir(), std::string("clang -c ") + c.flags + " " + form + " " +
                                           name + ".c -o " + name + suffix + ".o")
                      .status,
                  0);
    }
    for (const char *option : {"", "--strip-debug-non-line"}) {
      SCOPED_TRACE(option);
      const std::string options = std::string(c.emulation) + option;
      ASSERT_EQ(link("gap.o gbp.o", options, "plain").status, 0);
      const run_result r = link("gaz.o gbz.o", options, "inflated");
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      const test_elf::Elf plain(d_->file("plain")), inflated(d_->file("inflated"));
      int compared = 0;
      for (const test_elf::Section &sec : plain.sections()) {
        if (sec.name.rfind(".debug", 0) != 0) continue;
        SCOPED_TRACE(sec.name);
        EXPECT_EQ(section_bytes(inflated, sec.name), plain.contents(sec));
        ++compared;
      }
      EXPECT_GE(compared, 4);
      // The units of .debug_info fill it exactly.
      const std::string info = section_bytes(inflated, ".debug_info");
      const std::vector<Unit> units = units_of(info);
      ASSERT_EQ(units.size(), 2u);
      EXPECT_EQ(units[0].end, units[1].start);
      EXPECT_EQ(units[1].end, info.size());
      for (const Unit &u : units) EXPECT_TRUE(u.version == 4 || u.version == 5) << u.version;
    }
  }
}

TEST_F(Debug_output, ReducedUnitsKeepOnlyTheirTopEntry) {
  const std::string plain_args = "-e main a4.o b4.o -o plain4";
  ASSERT_EQ(d_->mandrel(plain_args).status, 0);
  const run_result r = d_->mandrel("-e main --strip-debug-non-line a4.o b4.o -o lines4");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  test_elf::Elf plain(d_->file("plain4")), lines(d_->file("lines4"));
  const std::string pinfo = section_bytes(plain, ".debug_info");
  const std::string pabbrev = section_bytes(plain, ".debug_abbrev");
  const std::string info = section_bytes(lines, ".debug_info");
  const std::string abbrev = section_bytes(lines, ".debug_abbrev");
  EXPECT_EQ(section_bytes(lines, ".debug_line"), section_bytes(plain, ".debug_line"));
  EXPECT_EQ(lines.section(".debug_loc"), nullptr);

  const std::vector<Unit> before = units_of(pinfo), after = units_of(info);
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_LT(info.size(), pinfo.size());
  // One table of the two compilation-unit abbreviations, codes 1 and 2.
  std::string expect_abbrev;
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Unit &b = before[i], &a = after[i];
    size_t code_at = b.code_at;
    const uint64_t code = uleb(pinfo, &code_at);
    size_t spec, spec_end;
    uint64_t tag;
    ASSERT_TRUE(find_abbrev(pabbrev, b.abbrev_offset, code, &spec, &spec_end, &tag));
    ASSERT_EQ(tag, 0x11u);
    expect_abbrev += std::string(1, static_cast<char>(i + 1)) + "\x11" + std::string(1, '\0') +
                     pabbrev.substr(spec, spec_end - spec);
    const size_t top_end = die_end(pinfo, code_at, pabbrev, spec, spec_end, b.address_size);
    ASSERT_NE(top_end, std::string::npos);
    const std::string attrs = pinfo.substr(code_at, top_end - code_at);
    EXPECT_EQ(a.version, 4u);
    EXPECT_EQ(a.abbrev_offset, 0u);
    EXPECT_EQ(a.address_size, 8u);
    EXPECT_EQ(static_cast<unsigned char>(info[a.code_at]), i + 1);
    // No children: the unit ends where its top entry does.
    EXPECT_EQ(info.substr(a.code_at + 1, a.end - a.code_at - 1), attrs);
  }
  EXPECT_EQ(abbrev, expect_abbrev + std::string(1, '\0'));

  // A relocatable output keeps its units whole, as its relocations name
  // their offsets; linked on, it gives the same program.
  ASSERT_EQ(d_->mandrel("-r --strip-debug-non-line a4.o b4.o -o lines4.o").status, 0);
  const run_result relinked = d_->mandrel("-e main lines4.o -o relinked4");
  EXPECT_EQ(relinked.status, 0) << relinked.err;
  EXPECT_EQ(section_bytes(test_elf::Elf(d_->file("relinked4")), ".debug_info"), pinfo);

  // The program still runs.
  ASSERT_EQ(link_program("a4.o b4.o", "-Wl,--strip-debug-non-line", "run4").status, 0);
  EXPECT_EQ(run_shell(d_->dir(), "./run4").status, 0);
}

TEST_F(Debug_output, VersionFiveUnitsAreReducedAsVersionFourOnesAre) {
  // Version 5 alone: each unit is its top entry under a compilation-unit
  // abbreviation of the one table, whose attributes no longer name the
  // location lists the option drops; the line tables and their strings
  // are unchanged, and the address and range sections the entries name
  // stay.
  ASSERT_EQ(d_->mandrel("-e main a5.o b5.o -o plain5").status, 0);
  const run_result r5 = d_->mandrel("-e main --strip-debug-non-line a5.o b5.o -o lines5");
  ASSERT_EQ(r5.status, 0) << r5.err;
  EXPECT_EQ(r5.err, "");
  test_elf::Elf plain5(d_->file("plain5")), lines5(d_->file("lines5"));
  for (const char *name : {".debug_line", ".debug_line_str", ".debug_addr"})
    EXPECT_EQ(section_bytes(lines5, name), section_bytes(plain5, name)) << name;
  const std::string info5 = section_bytes(lines5, ".debug_info");
  const std::string abbrev5 = section_bytes(lines5, ".debug_abbrev");
  const std::vector<Unit> units5 = units_of(info5);
  ASSERT_EQ(units5.size(), 2u);
  EXPECT_LT(info5.size(), section_bytes(plain5, ".debug_info").size());
  uint64_t expected_code = 1;
  for (const Unit &u : units5) {
    EXPECT_EQ(u.version, 5u);
    EXPECT_EQ(u.abbrev_offset, 0u);
    size_t p = u.code_at;
    const uint64_t code = uleb(info5, &p);
    EXPECT_EQ(code, expected_code++);
    size_t spec, spec_end;
    uint64_t tag;
    ASSERT_TRUE(find_abbrev(abbrev5, 0, code, &spec, &spec_end, &tag));
    EXPECT_EQ(tag, 0x11u);
    EXPECT_EQ(abbrev5[spec - 1], 0);  // no children
    for (size_t q = spec; q < spec_end;) {
      const uint64_t at = uleb(abbrev5, &q), form = uleb(abbrev5, &q);
      EXPECT_NE(at, 0x8cu) << "DW_AT_loclists_base kept";
      if (form == 0x21) uleb(abbrev5, &q);
    }
  }
  EXPECT_EQ(lines5.section(".debug_loclists"), nullptr);

  // Mixed: the version 4 and the version 5 unit both reduced, into the one
  // table at offset 0.
  const run_result r = d_->mandrel("-e main --strip-debug-non-line a4.o b5.o -o linesx");
  ASSERT_EQ(r.status, 0) << r.err;
  test_elf::Elf lines(d_->file("linesx"));
  const std::string info = section_bytes(lines, ".debug_info");
  const std::string abbrev = section_bytes(lines, ".debug_abbrev");
  const std::vector<Unit> after = units_of(info);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].version, 4u);
  EXPECT_EQ(after[1].version, 5u);
  for (uint64_t code = 1; code <= 2; ++code) {
    SCOPED_TRACE(code);
    const Unit &u = after[code - 1];
    EXPECT_EQ(u.abbrev_offset, 0u);
    size_t p = u.code_at;
    EXPECT_EQ(uleb(info, &p), code);
    size_t spec, spec_end;
    uint64_t tag;
    ASSERT_TRUE(find_abbrev(abbrev, 0, code, &spec, &spec_end, &tag));
    EXPECT_EQ(tag, 0x11u);
  }
}

// The debugger index is linker-made data: the map file names it.
TEST_F(Debug_output, MapFileListsTheDebuggerIndex) {
  const run_result r = link("a4.o b4.o", "--gdb-index -Map index.map", "indexed");
  ASSERT_EQ(r.status, 0) << r.err;
  test_elf::Elf elf(d_->file("indexed"));
  const test_elf::Section *index = elf.section(".gdb_index");
  ASSERT_NE(index, nullptr);
  char size[24], line[96];
  std::snprintf(size, sizeof size, "0x%llx", static_cast<unsigned long long>(index->size));
  std::snprintf(line, sizeof line, "\n.gdb_index      0x%016llx %10s\n ** gdb_index   0x%016llx %10s\n",
                0ULL, size, 0ULL, size);
  EXPECT_NE(read_file(d_->file("index.map")).find(line), std::string::npos)
      << read_file(d_->file("index.map"));
}

// Damaged units and tables: the warning, and both sections as the link
// without the option writes them.
TEST_F(Debug_output, DamagedDebugInfoIsLeftUnreduced) {
  // A compilation-unit abbreviation with name (string) and language
  // (data2), and another whose form is DW_FORM_indirect.
  const std::string good_abbrev = std::string("\x01\x11\x00\x03\x08\x13\x05\x00\x00", 9) +
                                  std::string("\x02\x11\x00\x03\x16\x00\x00\x00", 8);
  const std::string unit_body = std::string("\x04\x00\x00\x00\x00\x00\x08\x01x\x00\x0c\x00", 12);
  auto le32 = [](uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
  };
  const char *const extent =
      "Debug info extends beyond .debug_info section; failed to reduce debug info";
  struct Case {
    const char *name;
    std::string abbrev;
    std::string info;
    const char *warning;
  };
  const Case cases[] = {
      {"length past the section", good_abbrev, le32(0x100) + unit_body, extent},
      {"64-bit length that wraps", good_abbrev,
       std::string("\xff\xff\xff\xff", 4) + std::string("\x00\x00\x00\x00\x00\x00\xff\xff", 8) +
           unit_body,
       "Debug info extends beyond .debug_info section;failed to reduce debug info"},
      {"reserved length", good_abbrev, le32(0xfffffff5) + unit_body, extent},
      {"header cut short", good_abbrev, le32(3) + std::string("\x04\x00\x00", 3), extent},
      {"indirect form", good_abbrev,
       le32(10) + std::string("\x04\x00\x00\x00\x00\x00\x08\x02\x08\x00", 10),
       "Invalid DIE in debug info; failed to reduce debug info"},
      {"value past the unit", good_abbrev, le32(9) + unit_body.substr(0, 9),
       "Invalid DIE in debug info; failed to reduce debug info"},
      {"abbreviations cut short", std::string("\x01\x11\x00\x03\x08\x13", 6),
       le32(static_cast<uint32_t>(unit_body.size())) + unit_body,
       "Debug abbreviations extend beyond .debug_abbrev section; failed to reduce debug "
       "abbreviations"},
  };
  auto source = [](const std::string &abbrev, const std::string &info) {
    return "  .text\n  .globl _start\n_start:\n  ret\n  .section .debug_abbrev,\"\",@progbits" +
           bytes_directive(abbrev) + "  .section .debug_info,\"\",@progbits" +
           bytes_directive(info);
  };
  // One compiler run makes every object.
  std::string sources;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    d_->dir().write("bad" + std::to_string(i) + ".s", source(cases[i].abbrev, cases[i].info));
    sources += " bad" + std::to_string(i) + ".s";
  }
  d_->dir().write("good.s", source(good_abbrev, le32(12) + unit_body));
  ASSERT_EQ(run_shell(d_->dir(), "clang -c" + sources + " good.s").status, 0);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string object = "bad" + std::to_string(i) + ".o";
    const run_result r = d_->mandrel("--strip-debug-non-line " + object + " -o bad_lines");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    test_elf::Elf lines(d_->file("bad_lines"));
    EXPECT_EQ(section_bytes(lines, ".debug_info"), c.info);
    EXPECT_EQ(section_bytes(lines, ".debug_abbrev"), c.abbrev);
  }
  // The good unit alone is reduced: same bytes, as it has no children.
  const run_result r = d_->mandrel("--strip-debug-non-line good.o -o good_lines");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  test_elf::Elf lines(d_->file("good_lines"));
  EXPECT_EQ(section_bytes(lines, ".debug_info"), le32(12) + unit_body);
  // Both compilation-unit abbreviations stay, renumbered as they were.
  EXPECT_EQ(section_bytes(lines, ".debug_abbrev"), good_abbrev);
}

}  // namespace
