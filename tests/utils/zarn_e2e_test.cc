// The symbol lister end to end: the built program run on files made in a
// scratch directory (Tektronix hex and S-records written here, objects that
// clang compiles, the host's libraries and executables), its output checked
// against the files' own contents as a small reader of our own sees them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "libquill/scratch_dir.h"
#include "program_test_util.h"
#include "zel.h"

namespace {

const std::string zarn_program = MORVANE_BINARY_DIR "/bin/zarn";
constexpr char host_library_dir[] = "/usr/lib/x86_64-linux-gnu";

// Runs a shell command in `dir` in the C locale, so that names sort by
// byte values.
run_result run_in(const ScratchDir &dir, const std::string &command) {
  return run_shell(dir, "LC_ALL=C " + command);
}

// ---------------------------------------------------------------------------
// Tektronix hex, written by hand: "%", the record length, its type, the
// checksum over the length, type and body characters, then the body.

int tekhex_char_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 40;
  switch (c) {
    case '$':
      return 36;
    case '%':
      return 37;
    case '.':
      return 38;
    case '_':
      return 39;
    default:
      return 0;
  }
}

std::string tekhex_record(char type, const std::string &body) {
  char length[3];
  std::snprintf(length, sizeof length, "%02X", static_cast<unsigned>(body.size() + 5));
  int sum = 0;
  for (char c : std::string(length) + type + body) sum += tekhex_char_value(c);
  char check[3];
  std::snprintf(check, sizeof check, "%02X", sum & 0xff);
  return std::string("%") + length + type + check + body + "\n";
}

// A count digit (0 meaning 16) and the text.
std::string tekhex_counted(const std::string &text) {
  const char digits[] = "0123456789ABCDEF";
  return std::string(1, digits[text.size() % 16]) + text;
}

std::string tekhex_number(unsigned long value) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%lX", value);
  return tekhex_counted(hex);
}

// Code in .text [0x1000, 0x1100), data in .data [0x2000, 0x2010), one
// absolute symbol; entry digits 3 and 4 are global, 7 and 8 local.
std::string sample_tekhex() {
  auto entry = [](char kind, const std::string &name, unsigned long value) {
    return std::string(1, kind) + tekhex_counted(name) + tekhex_number(value);
  };
  return tekhex_record('3', tekhex_counted(".text") + "1" + tekhex_number(0x1000) +
                                tekhex_number(0x1100) + entry('3', "main", 0x1000) +
                                entry('3', "_Z3fooi", 0x1040) + entry('7', "local", 0x1080)) +
         tekhex_record('3', tekhex_counted(".data") + "1" + tekhex_number(0x2000) +
                                tekhex_number(0x2010) + entry('4', "var", 0x2000) +
                                entry('8', "lvar", 0x2008)) +
         tekhex_record('3', tekhex_counted("*ABS*") + entry('2', "konst", 0x123)) +
         tekhex_record('8', tekhex_number(0x1000));
}

// S-records with a symbol block: every symbol is absolute.
constexpr char sample_srec[] =
    "$$ mod\r\n  alpha $1000\r\n  beta $20\r\n$$ \r\nS9030000FC\r\n";

// ---------------------------------------------------------------------------
// Archives, read and written by hand.

struct member {
  std::string name;
  std::string data;
  std::size_t header_offset = 0;
};

struct archive_contents {
  std::vector<member> members;
  std::vector<std::pair<std::string, std::size_t>> map;  // name, member header offset
};

uint32_t big_endian_32(const std::string &bytes, std::size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// The common archive format with a System V map ("/") and a long-name table
// ("//").
archive_contents read_archive(const std::string &bytes) {
  constexpr std::size_t header = 60;
  archive_contents ar;
  if (bytes.compare(0, 8, "!<arch>\n") != 0) return ar;
  std::string long_names;
  for (std::size_t at = 8; at + header <= bytes.size();) {
    const std::string name_field = bytes.substr(at, 16);
    const std::size_t size = std::strtoul(bytes.substr(at + 48, 10).c_str(), nullptr, 10);
    if (at + header + size > bytes.size()) break;
    const std::string data = bytes.substr(at + header, size);
    const std::size_t here = at;
    at += header + size + (size & 1);
    if (name_field.rfind("// ", 0) == 0) {
      long_names = data;
    } else if (name_field.rfind("/ ", 0) == 0) {
      if (data.size() < 4) continue;
      const uint32_t count = big_endian_32(data, 0);
      if (4 + 4 * static_cast<std::size_t>(count) > data.size()) continue;
      std::size_t name_at = 4 + 4 * static_cast<std::size_t>(count);
      for (uint32_t i = 0; i < count && name_at < data.size(); ++i) {
        const std::size_t end = data.find('\0', name_at);
        if (end == std::string::npos) break;
        ar.map.emplace_back(data.substr(name_at, end - name_at), big_endian_32(data, 4 + 4 * i));
        name_at = end + 1;
      }
    } else {
      member m;
      m.header_offset = here;
      m.data = data;
      if (name_field[0] == '/') {
        const std::size_t offset = std::strtoul(name_field.c_str() + 1, nullptr, 10);
        m.name = long_names.substr(offset, long_names.find('/', offset) - offset);
      } else {
        m.name = name_field.substr(0, name_field.find('/'));
      }
      ar.members.push_back(m);
    }
  }
  return ar;
}

std::string archive_header(const std::string &name, std::size_t size) {
  char text[61];
  std::snprintf(text, sizeof text, "%-16s%-12d%-6d%-6d%-8o%-10zu`\n", name.c_str(), 0, 0, 0, 0644,
                size);
  return std::string(text, 60);
}

// Short member names only; `map` names a symbol and the index of its member.
std::string write_archive(const std::vector<member> &members,
                          const std::vector<std::pair<std::string, std::size_t>> &map) {
  std::string strings;
  for (const auto &entry : map) strings += entry.first + '\0';
  const std::size_t map_size = 4 + 4 * map.size() + strings.size();
  std::vector<std::size_t> positions;
  std::size_t pos = 8 + (map.empty() ? 0 : 60 + map_size + (map_size & 1));
  for (const member &m : members) {
    positions.push_back(pos);
    pos += 60 + m.data.size() + (m.data.size() & 1);
  }
  auto put32 = [](std::string &out, std::size_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  };
  std::string out = "!<arch>\n";
  if (!map.empty()) {
    std::string body;
    put32(body, map.size());
    for (const auto &entry : map) put32(body, positions[entry.second]);
    body += strings;
    out += archive_header("/", body.size()) + body;
    if (body.size() & 1) out += '\n';
  }
  for (const member &m : members) {
    out += archive_header(m.name + "/", m.data.size()) + m.data;
    if (m.data.size() & 1) out += '\n';
  }
  return out;
}

// ---------------------------------------------------------------------------
// A reader of 64-bit little-endian ELF symbol tables.

constexpr uint32_t SHT_SYMTAB_TYPE = 2;
constexpr uint32_t SHT_DYNSYM_TYPE = 11;
constexpr uint16_t SHN_UNDEF_INDEX = 0;
constexpr unsigned STB_LOCAL_BIND = 0;
constexpr unsigned STT_SECTION_TYPE = 3;
constexpr unsigned STT_FILE_TYPE = 4;

struct elf_symbol {
  std::string name;
  uint64_t value = 0;
  uint64_t size = 0;
  unsigned char info = 0;
  uint16_t shndx = 0;
  unsigned bind() const { return info >> 4; }
  unsigned type() const { return info & 0xf; }
};

struct elf_section {
  std::string name;
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
  uint64_t entsize = 0;
};

class elf_reader {
 public:
  explicit elf_reader(std::string bytes) : bytes_(std::move(bytes)) {
    constexpr std::size_t ehdr_size = 64;
    constexpr std::size_t shdr_size = 64;
    if (bytes_.size() < ehdr_size || bytes_.compare(0, 4, "\177ELF") != 0 || bytes_[4] != 2 ||
        bytes_[5] != 1)
      return;
    const uint64_t shoff = get(0x28, 8);
    const uint64_t shnum = get(0x3c, 2);
    const uint64_t shstrndx = get(0x3e, 2);
    if (!fits(shoff, shnum * shdr_size)) return;
    for (uint64_t i = 0; i < shnum; ++i) {
      const uint64_t at = shoff + i * shdr_size;
      elf_section s;
      s.name = std::to_string(get(at, 4));  // resolved below
      s.type = static_cast<uint32_t>(get(at + 4, 4));
      s.offset = get(at + 0x18, 8);
      s.size = get(at + 0x20, 8);
      s.link = static_cast<uint32_t>(get(at + 0x28, 4));
      s.entsize = get(at + 0x38, 8);
      sections_.push_back(s);
    }
    if (shstrndx < sections_.size())
      for (elf_section &s : sections_)
        s.name = string_at(sections_[shstrndx], std::strtoull(s.name.c_str(), nullptr, 10));
    ok_ = true;
  }

  bool ok() const { return ok_; }
  const std::vector<elf_section> &sections() const { return sections_; }

  const elf_section *section_named(const std::string &name) const {
    for (const elf_section &s : sections_)
      if (s.name == name) return &s;
    return nullptr;
  }

  // Every entry of the first table of the type, the null entry included.
  std::vector<elf_symbol> symbols(uint32_t table_type) const {
    constexpr uint64_t sym_size = 24;
    std::vector<elf_symbol> out;
    for (const elf_section &s : sections_) {
      if (s.type != table_type || !fits(s.offset, s.size) || s.link >= sections_.size()) continue;
      for (uint64_t at = s.offset; at + sym_size <= s.offset + s.size; at += sym_size) {
        elf_symbol sym;
        sym.name = string_at(sections_[s.link], get(at, 4));
        sym.info = static_cast<unsigned char>(get(at + 4, 1));
        sym.shndx = static_cast<uint16_t>(get(at + 6, 2));
        sym.value = get(at + 8, 8);
        sym.size = get(at + 16, 8);
        out.push_back(sym);
      }
      break;
    }
    return out;
  }

 private:
  bool fits(uint64_t offset, uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  uint64_t get(uint64_t at, unsigned width) const {
    if (!fits(at, width)) return 0;
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i)
      v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes_[at + i])) << (8 * i);
    return v;
  }
  std::string string_at(const elf_section &table, uint64_t offset) const {
    if (offset >= table.size || !fits(table.offset, table.size)) return "";
    const std::size_t start = table.offset + offset;
    const std::size_t end = bytes_.find('\0', start);
    if (end == std::string::npos || end > table.offset + table.size) return "";
    return bytes_.substr(start, end - start);
  }

  std::string bytes_;
  std::vector<elf_section> sections_;
  bool ok_ = false;
};

std::string hex16(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%016lx", static_cast<unsigned long>(value));
  return text;
}

// ---------------------------------------------------------------------------
// Fixtures.

class ZarnTest : public testing::Test {
 protected:
  void SetUp() override {
    // The program starts by choosing the default target and opens files
    // through the plug-in target; both come with the library's vectors.
    ASSERT_NE(zel_find_target("i586-morvane-linux-gnueabi", nullptr), nullptr)
        << "no default target in the library";
    ASSERT_NE(zel_find_target("plugin", nullptr), nullptr) << "no plug-in target in the library";
    ASSERT_TRUE(dir_.ok());
    dir_.write("t.tek", sample_tekhex());
    dir_.write("s.srec", sample_srec);
  }
  run_result zarn(const std::string &args) { return run_in(dir_, "'" + zarn_program + "' " + args); }
  ScratchDir dir_;
};

// The ELF cases need the x86-64 vectors and the host's files.
class ZarnElfTest : public ZarnTest {
 protected:
  void SetUp() override {
    ZarnTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(zel_find_target("elf64-x86-64", nullptr), nullptr)
        << "no x86-64 ELF vector in the library";
    ASSERT_TRUE(library_reads_elf_symbols()) << "the library reads no symbol table of probe.o";
  }
  // Whether the library turns the symbol table of a small object into
  // symbols, so that a fault there is told apart from one of the program.
  bool library_reads_elf_symbols() {
    if (!compile("probe.c", "int probe;\n", "probe.o", "-c")) return false;
    zel *const file = zel_openr(dir_.file("probe.o").c_str(), "elf64-x86-64");
    if (file == nullptr) return false;
    bool reads = false;
    if (zel_check_format(file, zel_object)) {
      const long bound = zel_get_symtab_upper_bound(file);
      std::vector<asymbol *> syms(bound > 0 ? bound / sizeof(asymbol *) + 1 : 1);
      reads = bound > 0 && zel_canonicalize_symtab(file, syms.data()) > 0;
    }
    zel_close(file);
    return reads;
  }
  // Compiles `source` with clang into `output` in the scratch directory.
  bool compile(const std::string &source_name, const std::string &source,
               const std::string &output, const std::string &flags) {
    dir_.write(source_name, source);
    return run_in(dir_, "clang " + flags + " -o '" + output + "' " + source_name).status == 0;
  }
};

// ---------------------------------------------------------------------------
// Layouts, sorting and filters.

TEST_F(ZarnTest, LayoutsSortsAndFilters) {
  struct Case {
    const char *name;
    const char *args;
    const char *out;
  } const cases[] = {
      {"bsd by name", "t.tek",
       "00001040 T _Z3fooi\n00000123 A konst\n00001080 t local\n00002008 d lvar\n"
       "00001000 T main\n00002000 D var\n"},
      {"by address", "-n t.tek",
       "00000123 A konst\n00001000 T main\n00001040 T _Z3fooi\n00001080 t local\n"
       "00002000 D var\n00002008 d lvar\n"},
      {"-v sorts by address too", "-v t.tek",
       "00000123 A konst\n00001000 T main\n00001040 T _Z3fooi\n00001080 t local\n"
       "00002000 D var\n00002008 d lvar\n"},
      {"by name reversed", "-r t.tek",
       "00002000 D var\n00001000 T main\n00002008 d lvar\n00001080 t local\n"
       "00000123 A konst\n00001040 T _Z3fooi\n"},
      {"by address reversed", "-n -r t.tek",
       "00002008 d lvar\n00002000 D var\n00001080 t local\n00001040 T _Z3fooi\n"
       "00001000 T main\n00000123 A konst\n"},
      {"the last sort option wins", "-n --size-sort -p -n t.tek",
       "00000123 A konst\n00001000 T main\n00001040 T _Z3fooi\n00001080 t local\n"
       "00002000 D var\n00002008 d lvar\n"},
      // Sizes run to the next symbol of the section, or to the section's
      // end; absolute symbols have none and are left out.
      {"size sort puts the size in the value column", "--size-sort t.tek",
       "00000008 d lvar\n00000008 D var\n00000040 T _Z3fooi\n00000040 T main\n"
       "00000080 t local\n"},
      {"size sort with -S prints both", "--size-sort -S t.tek",
       "00002008 00000008 d lvar\n00002000 00000008 D var\n00001040 00000040 T _Z3fooi\n"
       "00001000 00000040 T main\n00001080 00000080 t local\n"},
      {"size sort reversed", "--size-sort -r t.tek",
       "00000080 t local\n00000040 T main\n00000040 T _Z3fooi\n00000008 D var\n"
       "00000008 d lvar\n"},
      {"decimal radix", "-t d t.tek",
       "00004160 T _Z3fooi\n00000291 A konst\n00004224 t local\n00008200 d lvar\n"
       "00004096 T main\n00008192 D var\n"},
      {"octal radix", "--radix=octal -n t.tek",
       "00000443 A konst\n00010000 T main\n00010100 T _Z3fooi\n00010200 t local\n"
       "00020000 D var\n00020010 d lvar\n"},
      {"hexadecimal radix changes nothing", "-t x -n s.srec", "00000020 A beta\n00001000 A alpha\n"},
      {"external only", "-g t.tek",
       "00001040 T _Z3fooi\n00000123 A konst\n00001000 T main\n00002000 D var\n"},
      {"undefined only lists nothing here", "-u t.tek", ""},
      {"defined only keeps all", "--defined-only s.srec", "00001000 A alpha\n00000020 A beta\n"},
      {"demangled", "-C -g t.tek",
       "00001040 T foo(int)\n00000123 A konst\n00001000 T main\n00002000 D var\n"},
      {"demangled in a named style", "--demangle=auto -g t.tek",
       "00001040 T foo(int)\n00000123 A konst\n00001000 T main\n00002000 D var\n"},
      {"--no-demangle undoes -C", "-C --no-demangle -g t.tek",
       "00001040 T _Z3fooi\n00000123 A konst\n00001000 T main\n00002000 D var\n"},
      {"posix", "-P -n s.srec", "beta A 00000020 \nalpha A 00001000 \n"},
      {"posix by --format", "--format=posix -g -n t.tek",
       "konst A 00000123 \nmain T 00001000 \n_Z3fooi T 00001040 \nvar D 00002000 \n"},
      {"-B after -P is bsd", "-P -B s.srec", "00001000 A alpha\n00000020 A beta\n"},
      {"sysv", "-f sysv -g -n t.tek",
       "\n\nSymbols from t.tek:\n\n"
       "Name                  Value   Class        Type         Size     Line  Section\n\n"
       "konst               |00000123|   A  |                  |        |     |\n"
       "main                |00001000|   T  |                  |        |     |\n"
       "_Z3fooi             |00001040|   T  |                  |        |     |\n"
       "var                 |00002000|   D  |                  |        |     |\n"},
      {"sysv with sizes", "-f S --size-sort s.srec t.tek",
       "\n\nSymbols from s.srec:\n\n"
       "Name                  Value   Class        Type         Size     Line  Section\n\n"
       "\n\nSymbols from t.tek:\n\n"
       "Name                  Value   Class        Type         Size     Line  Section\n\n"
       "lvar                |00002008|   d  |                  |00000008|     |\n"
       "var                 |00002000|   D  |                  |00000008|     |\n"
       "_Z3fooi             |00001040|   T  |                  |00000040|     |\n"
       "main                |00001000|   T  |                  |00000040|     |\n"
       "local               |00001080|   t  |                  |00000080|     |\n"},
      {"sysv undefined only", "-f sysv -u s.srec",
       "\n\nUndefined symbols from s.srec:\n\n"
       "Name                  Value   Class        Type         Size     Line  Section\n\n"},
      {"options from a response file", "@opts s.srec", "beta A 00000020 \nalpha A 00001000 \n"},
      {"ignored options", "-e -X 32_64 s.srec", "00001000 A alpha\n00000020 A beta\n"},
  };
  dir_.write("opts", "-P\n-n\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = zarn(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// Names clang mangles from declarations written here: each signature,
// demangled, is the one the source declares, also where a closure or an
// unnamed type is a template argument and where a member-function type
// carries qualifiers, after which later back references must still name
// the right parameter.
TEST_F(ZarnTest, DemangledNamesAreTheDeclaredSignatures) {
  static const char source[] = R"(#include <functional>
namespace ns { struct S {}; }
struct A { int get() const { return 1; } };
struct U {};
template <class F> __attribute__((noinline)) void call(F f, ns::S *, ns::S *) { f(); }
inline void user() { ns::S s; call([] {}, &s, &s); }
void (*keep_user)() = user;
template <class F> __attribute__((noinline)) void g(F, U &, U) {}
template void g<int (A::*)() const>(int (A::*)() const, U &, U);
template void g<void (A::*)() const volatile>(void (A::*)() const volatile, U &, U);
template void g<int (A::*)() const &>(int (A::*)() const &, U &, U);
template <class T> __attribute__((noinline)) void h(T, U, U) {}
inline void local() { struct { int x; } s; h(s, U(), U()); h([](int) {}, U(), U()); }
void (*keep_local)() = local;
int through_function(const A &a) { std::function<int(const A &)> f = &A::get; return f(a); }
)";
  static const char *const expected[] = {
      "void call<user()::{lambda()#1}>(user()::{lambda()#1}, ns::S*, ns::S*)",
      "void g<int (A::*)() const>(int (A::*)() const, U&, U)",
      "void g<void (A::*)() const volatile>(void (A::*)() const volatile, U&, U)",
      "void g<int (A::*)() const &>(int (A::*)() const &, U&, U)",
      "void h<local()::{unnamed type#1}>(local()::{unnamed type#1}, U, U)",
      "void h<local()::{lambda(int)#1}>(local()::{lambda(int)#1}, U, U)",
      ("void std::_Function_base::_Base_manager<int (A::*)() const>::_M_init_functor<int (A::* "
       "const&)() const>(std::_Any_data&, int (A::* const&)() const)"),
  };
  dir_.write("sig.cc", source);
  ASSERT_EQ(run_in(dir_, "clang++ -std=c++17 -c -o sig.o sig.cc").status, 0);
  const run_result r = zarn("-C --defined-only sig.o");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *text : expected) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(r.out.find(std::string(" ") + text + "\n") != std::string::npos) << r.out;
  }
}

TEST_F(ZarnTest, FileNamesPerFileAndPerSymbol) {
  struct Case {
    const char *name;
    const char *args;
    const char *out;
  } const cases[] = {
      {"one file has no header", "s.srec", "00001000 A alpha\n00000020 A beta\n"},
      {"two files get a header each", "s.srec s.srec",
       "\ns.srec:\n00001000 A alpha\n00000020 A beta\n"
       "\ns.srec:\n00001000 A alpha\n00000020 A beta\n"},
      {"-A prefixes every line instead", "-A s.srec s.srec",
       "s.srec:00001000 A alpha\ns.srec:00000020 A beta\n"
       "s.srec:00001000 A alpha\ns.srec:00000020 A beta\n"},
      {"-o is -A", "-o s.srec", "s.srec:00001000 A alpha\ns.srec:00000020 A beta\n"},
      {"posix headers", "-P s.srec s.srec",
       "s.srec:\nalpha A 00001000 \nbeta A 00000020 \n"
       "s.srec:\nalpha A 00001000 \nbeta A 00000020 \n"},
      {"posix per symbol", "-P -A s.srec", "s.srec: alpha A 00001000 \ns.srec: beta A 00000020 \n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = zarn(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(ZarnTest, ArchivesMembersAndTheirIndex) {
  dir_.write("lib.a", write_archive({{"t.tek", sample_tekhex()},
                                     {"s.srec", sample_srec},
                                     {"note.txt", "hello\n"}},
                                    {{"main", 0}, {"_Z3fooi", 0}, {"alpha", 1}}));
  struct Case {
    const char *name;
    const char *args;
    const char *out;
  } const cases[] = {
      {"bsd", "-g lib.a",
       "\nt.tek:\n00001040 T _Z3fooi\n00000123 A konst\n00001000 T main\n00002000 D var\n"
       "\ns.srec:\n00001000 A alpha\n00000020 A beta\n"},
      {"the index first", "-s -C -g lib.a",
       "\nArchive index:\nmain in t.tek\nfoo(int) in t.tek\nalpha in s.srec\n"
       "\nt.tek:\n00001040 T foo(int)\n00000123 A konst\n00001000 T main\n00002000 D var\n"
       "\ns.srec:\n00001000 A alpha\n00000020 A beta\n"},
      {"the archive's name when there are more files", "-n lib.a s.srec",
       "\nlib.a:\n"
       "\nt.tek:\n00000123 A konst\n00001000 T main\n00001040 T _Z3fooi\n00001080 t local\n"
       "00002000 D var\n00002008 d lvar\n"
       "\ns.srec:\n00000020 A beta\n00001000 A alpha\n"
       "\ns.srec:\n00000020 A beta\n00001000 A alpha\n"},
      {"archive and member before every symbol", "-A -g -n lib.a",
       "lib.a:t.tek:00000123 A konst\nlib.a:t.tek:00001000 T main\n"
       "lib.a:t.tek:00001040 T _Z3fooi\nlib.a:t.tek:00002000 D var\n"
       "lib.a:s.srec:00000020 A beta\nlib.a:s.srec:00001000 A alpha\n"},
      {"posix", "-P -g -n lib.a",
       "lib.a[t.tek]:\nkonst A 00000123 \nmain T 00001000 \n_Z3fooi T 00001040 \n"
       "var D 00002000 \nlib.a[s.srec]:\nbeta A 00000020 \nalpha A 00001000 \n"},
      {"posix per symbol", "-P -A lib.a",
       "lib.a[t.tek]: _Z3fooi T 00001040 \nlib.a[t.tek]: konst A 00000123 \n"
       "lib.a[t.tek]: local t 00001080 \nlib.a[t.tek]: lvar d 00002008 \n"
       "lib.a[t.tek]: main T 00001000 \nlib.a[t.tek]: var D 00002000 \n"
       "lib.a[s.srec]: alpha A 00001000 \nlib.a[s.srec]: beta A 00000020 \n"},
      {"sysv", "-f sysv -u lib.a",
       "\n\nUndefined symbols from lib.a[t.tek]:\n\n"
       "Name                  Value   Class        Type         Size     Line  Section\n\n"
       "\n\nUndefined symbols from lib.a[s.srec]:\n\n"
       "Name                  Value   Class        Type         Size     Line  Section\n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = zarn(c.args);
    // A member that is no object is reported and skipped; the archive still
    // counts as listed.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, zarn_program + ": lib.a(note.txt): " +
                         zel_errmsg(zel_error_file_not_recognized) + "\n");
    EXPECT_EQ(r.out, c.out);
  }
}

// ---------------------------------------------------------------------------
// Failures and the exit status.

TEST_F(ZarnTest, FailedOperandsMakeTheStatus) {
  dir_.write("empty", "");
  dir_.write("bad.o", "not an object\n");
  ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
  struct Case {
    const char *name;
    const char *args;
    int status;
    const char *err;  // after the program name and ": "
  } const cases[] = {
      {"missing file", "nothere", 1, "'nothere': No such file\n"},
      {"empty file fails silently", "empty", 1, ""},
      {"directory", "sub", 1, "Warning: 'sub' is not an ordinary file\n"},
      {"a.out when no file is named", "", 1, "'a.out': No such file\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = zarn(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, *c.err != '\0' ? zarn_program + ": " + c.err : std::string());
  }

  run_result r = zarn("bad.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, zarn_program + ": bad.o: " + zel_errmsg(zel_error_file_not_recognized) + "\n");

  // The good files are still listed, each failure counts once.
  r = zarn("nothere s.srec empty bad.o s.srec");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            "\ns.srec:\n00001000 A alpha\n00000020 A beta\n"
            "\ns.srec:\n00001000 A alpha\n00000020 A beta\n");

  // 256 failures must not wrap around to success.
  std::string many;
  for (int i = 0; i < 256; ++i) many += " empty";
  r = zarn(many);
  EXPECT_EQ(r.status, 255);

  r = zarn("--target=nosuch s.srec");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            zarn_program + ": s.srec: " + zel_errmsg(zel_error_invalid_target) + "\n");

  // A named target is used as it is.
  r = zarn("--target=symbolsrec s.srec");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "00001000 A alpha\n00000020 A beta\n");
}

TEST_F(ZarnTest, OptionErrors) {
  struct Case {
    const char *name;
    const char *args;
    const char *err;
  } const cases[] = {
      {"output format", "-f xml s.srec", "xml: invalid output format\n"},
      {"radix", "-t q s.srec", "q: invalid radix\n"},
      {"-X", "-X 64 s.srec", "Only -X 32_64 is supported\n"},
      {"demangling style", "--demangle=nosuch s.srec", "unknown demangling style `nosuch'\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = zarn(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, zarn_program + ": " + c.err);
  }

  const run_result r = zarn("--size-sort -u s.srec");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, zarn_program + ": Using the --size-sort and --undefined-only options together\n" +
                       zarn_program +
                       ": will produce no output, since undefined symbols have no size.\n");
}

const char expected_option_lines[] =
    "  -a, --debug-syms       Display debugger-only symbols\n"
    "  -A, --print-file-name  Print name of the input file before every symbol\n"
    "  -B                     Same as --format=bsd\n"
    "  -C, --demangle[=STYLE] Decode low-level symbol names into user-level names\n"
    "                         The STYLE, if specified, can be `auto' (the default),\n"
    "                         `kelm', `lucid', `arm', `hp', `edg', `kelm-v3', `java'\n"
    "                         or `vesp'\n"
    "      --no-demangle      Do not demangle low-level symbol names\n"
    "  -D, --dynamic          Display dynamic symbols instead of normal symbols\n"
    "      --defined-only     Display only defined symbols\n"
    "  -e                     (ignored)\n"
    "  -f, --format=FORMAT    Use the output format FORMAT.  FORMAT can be\n"
    "                           `bsd', `sysv' or `posix'.  The default is `bsd'\n"
    "  -g, --extern-only      Display only external symbols\n"
    "  -l, --line-numbers     Use debugging information to find a filename and\n"
    "                           line number for each symbol\n"
    "  -n, --numeric-sort     Sort symbols numerically by address\n"
    "  -o                     Same as -A\n"
    "  -p, --no-sort          Do not sort the symbols\n"
    "  -P, --portability      Same as --format=posix\n"
    "  -r, --reverse-sort     Reverse the sense of the sort\n"
    "      --plugin NAME      Load the specified plugin\n"
    "  -S, --print-size       Print size of defined symbols\n"
    "  -s, --print-armap      Include index for symbols from archive members\n"
    "      --size-sort        Sort symbols by size\n"
    "      --special-syms     Include special symbols in the output\n"
    "      --synthetic        Display synthetic symbols as well\n"
    "  -t, --radix=RADIX      Use RADIX for printing symbol values\n"
    "      --target=ZELNAME   Specify the target object format as ZELNAME\n"
    "  -u, --undefined-only   Display only undefined symbols\n"
    "  -X 32_64               (ignored)\n"
    "  @FILE                  Read options from FILE\n"
    "  -h, --help             Display this information\n"
    "  -V, --version          Display this program's version number\n";

TEST_F(ZarnTest, HelpUsageAndVersion) {
  const std::string head = "Usage: " + zarn_program +
                           " [option(s)] [file(s)]\n List symbols in [file(s)] (a.out by "
                           "default).\n The options are:\n" +
                           expected_option_lines + zarn_program + ": supported targets:";
  for (const char *args : {"--help", "-h", "-H"}) {
    SCOPED_TRACE(args);
    const run_result r = zarn(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" srec "), std::string::npos);
    EXPECT_NE(r.out.find("\nReport bugs to "), std::string::npos);
  }

  // An unknown option: the usage on standard error without the bug address.
  run_result r = zarn("--no-such-option s.srec");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(head), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Report bugs"), std::string::npos);

  // The banner comes after all options are read, and ends the program.
  r = zarn("-V -f xml");
  EXPECT_EQ(r.status, 1);
  r = zarn("--version s.srec");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Kelm zarn (Kelm Ostrel) 2.27\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("alpha"), std::string::npos);

  r = zarn("--stats s.srec");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind(zarn_program + ": data size ", 0), 0u) << r.err;
}

// ---------------------------------------------------------------------------
// ELF objects, libraries and executables.

constexpr char sample_source[] =
    "int global_data = 1;\n"
    "static int local_bss;\n"
    "int zero_bss;\n"
    "const int read_only = 5;\n"
    "extern int external_function(void);\n"
    "__attribute__((weak)) int weak_function(void) { return 0; }\n"
    "static int static_function(void) { return local_bss; }\n"
    "int global_function(void) {\n"
    "  return external_function() + static_function();\n"
    "}\n";

TEST_F(ZarnElfTest, ObjectCompiledByClang) {
  ASSERT_TRUE(compile("src.c", sample_source, "obj.o", "-c -O0 -fno-common"));
  const elf_reader elf(read_file(dir_.file("obj.o")));
  ASSERT_TRUE(elf.ok());
  std::map<std::string, elf_symbol> by_name;
  for (const elf_symbol &s : elf.symbols(SHT_SYMTAB_TYPE)) by_name[s.name] = s;

  // The class of each symbol follows from its declaration.
  const std::pair<const char *, char> classes[] = {
      {"external_function", 'U'}, {"global_data", 'D'},     {"global_function", 'T'},
      {"local_bss", 'b'},         {"read_only", 'R'},       {"static_function", 't'},
      {"weak_function", 'W'},     {"zero_bss", 'B'},
  };
  std::string by_name_text, by_address_text, sized_text, posix_text;
  std::vector<std::pair<uint64_t, std::string>> by_address;
  std::vector<std::pair<uint64_t, std::string>> by_size;
  for (const auto &[name, letter] : classes) {
    ASSERT_EQ(by_name.count(name), 1u) << name;
    const elf_symbol &s = by_name[name];
    const std::string value = letter == 'U' ? std::string(16, ' ') : hex16(s.value);
    by_name_text += value + " " + letter + " " + name + "\n";
    if (letter != 'U') {
      sized_text += value + " " + hex16(s.size) + " " + letter + " " + name + "\n";
      by_size.emplace_back(s.size, hex16(s.size) + " " + letter + " " + name + "\n");
    } else {
      sized_text += value + " " + letter + " " + name + "\n";
    }
    posix_text += std::string(name) + " " + letter + " " +
                  (letter == 'U' ? std::string(8, ' ') : hex16(s.value) + " " + hex16(s.size)) +
                  "\n";
  }
  std::stable_sort(by_size.begin(), by_size.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::string size_sorted_text;
  for (const auto &entry : by_size) size_sorted_text += entry.second;

  struct Case {
    const char *name;
    const char *args;
    std::string out;
  } const cases[] = {
      {"bsd", "obj.o", by_name_text},
      {"with sizes", "-S obj.o", sized_text},
      {"by size", "--size-sort obj.o", size_sorted_text},
      {"posix: undefined symbols get 8 blanks in 64 bits", "-P obj.o", posix_text},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = zarn(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }

  // sysv shows the ELF type, size and section.
  const run_result r = zarn("-f sysv obj.o");
  EXPECT_NE(r.out.find("global_function     |" + hex16(by_name["global_function"].value) +
                       "|   T  |              FUNC|" + hex16(by_name["global_function"].size) +
                       "|     |.text\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("external_function   |                |   U  |            NOTYPE|"
                       "                |     |*UND*\n"),
            std::string::npos)
      << r.out;
}

// Whether the library's line lookup answers for the named function of the
// file: the DWARF reader decides, not this program.
bool library_finds_lines(const std::string &path, const std::string &function_name) {
  zel *const file = zel_openr(path.c_str(), "elf64-x86-64");
  if (file == nullptr) return false;
  bool answers = false;
  if (zel_check_format(file, zel_object)) {
    const long bound = zel_get_symtab_upper_bound(file);
    std::vector<asymbol *> syms(bound > 0 ? bound / sizeof(asymbol *) + 1 : 1);
    const long count = bound > 0 ? zel_canonicalize_symtab(file, syms.data()) : -1;
    for (long i = 0; i < count && !answers; ++i) {
      asymbol *const sym = syms[i];
      if (sym->name == nullptr || function_name != sym->name) continue;
      const char *filename = nullptr;
      const char *function = nullptr;
      unsigned int line = 0;
      unsigned int discriminator = 0;
      answers = file->xvec->_zel_find_nearest_line(file, syms.data(), sym->section, sym->value,
                                                   &filename, &function, &line,
                                                   &discriminator) &&
                line != 0;
    }
  }
  zel_close(file);
  return answers;
}

constexpr char line_source[] =
    "int counter;\n"
    "\n"
    "int helper(void) {\n"
    "  return counter;\n"
    "}\n"
    "int main(void) { return helper(); }\n";

TEST_F(ZarnElfTest, LineNumbers) {
  ASSERT_TRUE(compile("src.c", sample_source, "obj.o", "-c -O0 -gdwarf-4 -fno-common"));
  ASSERT_TRUE(compile("exe.c", line_source, "prog", "-O0 -gdwarf-4 -fuse-ld=lld"));
  const std::string src = dir_.file("src.c");
  const std::string exe = dir_.file("exe.c");
  struct Case {
    const char *name;
    const char *file;
    const char *function;
    std::vector<std::string> lines;
  } const cases[] = {
      {"executable", "prog", "helper",
       {" B counter\t" + exe + ":1\n", " T helper\t" + exe + ":3\n",
        " T main\t" + exe + ":6\n"}},
      // An undefined symbol takes the line of its first use.
      {"object", "obj.o", "global_function",
       {" W weak_function\t" + src + ":6\n", " t static_function\t" + src + ":7\n",
        " T global_function\t" + src + ":8\n", " U external_function\t" + src + ":9\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (!library_finds_lines(dir_.file(c.file), c.function)) {
      ADD_FAILURE() << "the library's line lookup gives no line for " << c.function;
      continue;
    }
    const run_result r = zarn(std::string("-l ") + c.file);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string &want : c.lines)
      EXPECT_NE(r.out.find(want), std::string::npos) << want << " in\n" << r.out;
  }
}

// Every defined external symbol of every member of the host's C library,
// and its symbol index, as our own reader sees them.
TEST_F(ZarnElfTest, HostStaticLibrary) {
  const std::string path = std::string(host_library_dir) + "/libc.a";
  if (!exists(path, true)) GTEST_SKIP() << path << " is not installed";
  const archive_contents ar = read_archive(read_file(path));
  ASSERT_FALSE(ar.members.empty());

  std::multiset<std::pair<std::string, std::string>> want;
  std::map<std::size_t, std::string> member_at;
  for (const member &m : ar.members) {
    member_at[m.header_offset] = m.name;
    const elf_reader elf(m.data);
    for (const elf_symbol &s : elf.symbols(SHT_SYMTAB_TYPE)) {
      if (s.bind() == STB_LOCAL_BIND || s.shndx == SHN_UNDEF_INDEX || s.name.empty()) continue;
      want.emplace(m.name, s.name);
    }
  }

  run_result r = zarn("-A -g --defined-only '" + path + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  std::multiset<std::pair<std::string, std::string>> got;
  const std::string prefix = path + ":";
  for (const std::string &line : lines_of(r.out)) {
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::size_t colon = line.find(':', prefix.size());
    ASSERT_NE(colon, std::string::npos) << line;
    // The value, a blank, the class letter and a blank come before the name.
    constexpr std::size_t name_offset = 16 + 3;
    ASSERT_GT(line.size(), colon + 1 + name_offset) << line;
    got.emplace(line.substr(prefix.size(), colon - prefix.size()),
                line.substr(colon + 1 + name_offset));
  }
  EXPECT_TRUE(got == want) << got.size() << " symbols listed, " << want.size() << " expected";

  r = zarn("-s -u '" + path + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string index = "\nArchive index:\n";
  for (const auto &[name, offset] : ar.map) index += name + " in " + member_at[offset] + "\n";
  EXPECT_EQ(r.out.rfind(index, 0), 0u);
}

// Class letters by the section a symbol lies in, in an object clang compiles
// and in the position-independent program mandrel links from it, where the
// linker's own end symbols name a section of their segment.
constexpr char section_source[] =
    "static void start(void) {}\n"
    "__attribute__((section(\".init_array\"), used)) static void (*init_entry)(void) = start;\n"
    "__attribute__((section(\".fini_array\"), used)) static void (*fini_entry)(void) = start;\n"
    "__attribute__((section(\".data_extra\"))) int data_extra = 1;\n"
    "__attribute__((section(\".text.hot\"))) int hot(void) { return 1; }\n"
    "int bss_value;\n"
    "int main(void) { return hot() + data_extra + bss_value - 2; }\n";

TEST_F(ZarnElfTest, ClassLettersBySection) {
  ASSERT_TRUE(compile("sections.c", section_source, "sections.o", "-c -O1 -fPIE"));
  const std::string mandrel = MORVANE_BINARY_DIR "/bin/mandrel";
  ASSERT_EQ(run_in(dir_, "clang -pie --ld-path='" + mandrel + "' -o sections sections.o").status, 0);
  ASSERT_EQ(run_in(dir_, "./sections").status, 0);
  // Linked against a shared library that defines the end symbols too, the
  // program still defines its own.
  ASSERT_TRUE(compile("part.c", "int part(void) { return 0; }\n", "part.o", "-c -fPIC"));
  ASSERT_EQ(run_in(dir_, "clang -shared --ld-path='" + mandrel + "' -o libpart.so part.o").status, 0);
  ASSERT_EQ(
      run_in(dir_, "clang -pie --ld-path='" + mandrel + "' -o sections-dso sections.o -L. -lpart")
          .status,
      0);

  const std::map<std::string, char> in_object = {
      {"init_entry", 'd'}, {"fini_entry", 'd'}, {"data_extra", 'D'},
      {"hot", 'T'},        {"bss_value", 'B'},  {"main", 'T'},
  };
  std::map<std::string, char> in_program = in_object;
  in_program.insert({{"_edata", 'B'}, {"__bss_start", 'B'}, {"_end", 'B'}});
  struct Case {
    const char *file;
    const std::map<std::string, char> &letters;
  } const cases[] = {
      {"sections.o", in_object}, {"sections", in_program}, {"sections-dso", in_program}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const run_result r = zarn(c.file);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, char> listed;
    for (const std::string &line : lines_of(r.out))
      if (line.size() > 19 && c.letters.count(line.substr(19)) != 0)
        listed[line.substr(19)] = line[17];
    EXPECT_EQ(listed, c.letters) << r.out;
  }
}

TEST_F(ZarnElfTest, DynamicSymbolsOfTheCxxRuntime) {
  const std::string path = std::string(host_library_dir) + "/libstdc++.so.6";
  if (!exists(path, true)) GTEST_SKIP() << path << " is not installed";
  const elf_reader elf(read_file(path));
  ASSERT_TRUE(elf.ok());
  const std::vector<elf_symbol> dynsyms = elf.symbols(SHT_DYNSYM_TYPE);
  ASSERT_GT(dynsyms.size(), 1u);

  const run_result r = zarn("-D -C '" + path + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  // One line per symbol but the null entry.
  EXPECT_EQ(lines_of(r.out).size(), dynsyms.size() - 1);
  for (const char *want : {" T std::terminate()\n", " T operator new(unsigned long)\n",
                           " T std::__throw_bad_alloc()\n"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want;

  // Without -D the stripped library has nothing to list.
  const run_result plain = zarn("'" + path + "'");
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, zarn_program + ": " + path + ": no symbols\n");
}

TEST_F(ZarnElfTest, HostExecutable) {
  const std::string path = "/bin/ls";
  if (!exists(path, true)) GTEST_SKIP() << path << " is not installed";
  const elf_reader elf(read_file(path));
  ASSERT_TRUE(elf.ok());
  std::set<std::string> undefined;
  for (const elf_symbol &s : elf.symbols(SHT_DYNSYM_TYPE))
    if (s.shndx == SHN_UNDEF_INDEX && !s.name.empty() && s.type() != STT_SECTION_TYPE &&
        s.type() != STT_FILE_TYPE)
      undefined.insert(s.name);

  run_result r = zarn("-D -u '" + path + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  std::set<std::string> listed;
  for (const std::string &line : lines_of(r.out)) {
    ASSERT_GT(line.size(), 19u) << line;
    listed.insert(line.substr(19));
  }
  EXPECT_EQ(listed, undefined);

  // One synthetic symbol per PLT relocation.
  const elf_section *const relplt = elf.section_named(".rela.plt");
  if (relplt != nullptr && relplt->entsize != 0) {
    r = zarn("-D --synthetic '" + path + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t plt_lines = 0;
    for (const std::string &line : lines_of(r.out))
      if (line.size() > 4 && line.compare(line.size() - 4, 4, "@plt") == 0) ++plt_lines;
    EXPECT_EQ(plt_lines, relplt->size / relplt->entsize);
  }
}

}  // namespace
