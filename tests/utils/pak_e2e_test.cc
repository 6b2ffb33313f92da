// The archiver end to end: the built program run on files in a scratch
// directory, its archives read back with a small reader of our own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host_files.h"
#include "libquill/scratch_dir.h"
#include "program_test_util.h"

namespace {

const std::string pak_program = MORVANE_BINARY_DIR "/bin/pak";
const std::string yarb_program = MORVANE_BINARY_DIR "/bin/yarb";
const std::string zarn_program = MORVANE_BINARY_DIR "/bin/zarn";

// Runs a command line (words already quoted where needed) in `dir`, with
// `input` on its standard input.
run_result run_in(const ScratchDir &dir, const std::string &command, const std::string &input = "") {
  return run_shell(dir, command, dir.write(".stdin", input));
}

// One member as the archive holds it.
struct member {
  std::string name;
  std::string data;
  long date = 0;
  long uid = 0;
};

// One symbol map entry: the symbol and the index of the member defining it.
struct map_entry {
  std::string symbol;
  std::size_t member = 0;
  bool operator==(const map_entry &) const = default;
};

std::ostream &operator<<(std::ostream &out, const map_entry &e) {
  return out << e.symbol << " in #" << e.member;
}

// What a reader of the common archive format finds, independently of the
// library: the members (of a thin archive: names only), the System V or
// 64-bit symbol map with its header date, long names from the "//" table.
struct archive_contents {
  bool thin = false;
  std::vector<member> members;
  bool has_map = false;
  long map_date = -1;
  std::vector<map_entry> map;
};

constexpr std::size_t header_size = 60;
constexpr char normal_magic[] = "!<arch>\n";
constexpr char thin_magic[] = "!<thin>\n";
constexpr std::size_t magic_size = 8;

// A big-endian number of `width` bytes at `at`, or 0 past the end.
std::uint64_t big_endian(const std::string &bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  if (at + width > bytes.size()) return 0;
  for (std::size_t i = 0; i < width; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Reads a map member: a count, that many header offsets, then the names.
std::vector<std::pair<std::string, std::uint64_t>> read_map(const std::string &data,
                                                            std::size_t width) {
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  const std::uint64_t count = big_endian(data, 0, width);
  if (count > data.size() / width) return entries;
  std::size_t names = width * (count + 1);
  for (std::uint64_t i = 0; i < count && names < data.size(); ++i) {
    const std::size_t end = std::min(data.find('\0', names), data.size());
    entries.emplace_back(data.substr(names, end - names), big_endian(data, width * (i + 1), width));
    names = end + 1;
  }
  return entries;
}

archive_contents read_archive_contents(const std::string &bytes) {
  archive_contents contents;
  contents.thin = bytes.compare(0, magic_size, thin_magic) == 0;
  if (!contents.thin && bytes.compare(0, magic_size, normal_magic) != 0) return contents;
  std::string long_names;
  std::vector<std::pair<std::string, std::uint64_t>> raw_map;
  std::map<std::uint64_t, std::size_t> member_at;
  for (std::size_t at = magic_size; at + header_size <= bytes.size();) {
    const std::string name_field = bytes.substr(at, 16);
    const long size = std::strtol(bytes.substr(at + 48, 10).c_str(), nullptr, 10);
    if (size < 0) break;
    member m;
    m.date = std::strtol(bytes.substr(at + 16, 12).c_str(), nullptr, 10);
    m.uid = std::strtol(bytes.substr(at + 28, 6).c_str(), nullptr, 10);
    const bool map32 = name_field.rfind("/ ", 0) == 0;
    const bool map64 = name_field.rfind("/SYM64/ ", 0) == 0;
    const bool table = name_field.rfind("// ", 0) == 0;
    // A thin archive stores the data of its maps and name table only.
    const bool stored = !contents.thin || map32 || map64 || table;
    const std::size_t header_at = at;
    const std::size_t stored_size = stored ? static_cast<std::size_t>(size) : 0;
    m.data = bytes.substr(at + header_size, stored_size);
    at += header_size + stored_size + (stored_size & 1);
    if (table) {
      long_names = m.data;
      continue;
    }
    if (map32 || map64) {
      if (contents.has_map) continue;  // a second map is not the index
      contents.has_map = true;
      contents.map_date = m.date;
      raw_map = read_map(m.data, map64 ? 8 : 4);
      continue;
    }
    if (name_field[0] == '/') {
      const std::size_t offset = std::strtoul(name_field.c_str() + 1, nullptr, 10);
      // Entries end with "/\n"; a thin archive's paths hold slashes of their own.
      const std::size_t end = long_names.find("/\n", offset);
      m.name = offset < long_names.size() ? long_names.substr(offset, end - offset) : "";
    } else {
      m.name = name_field.substr(0, name_field.find('/'));
    }
    member_at[header_at] = contents.members.size();
    contents.members.push_back(m);
  }
  for (const auto &[symbol, offset] : raw_map) {
    const auto found = member_at.find(offset);
    contents.map.push_back({symbol, found == member_at.end() ? SIZE_MAX : found->second});
  }
  return contents;
}

std::vector<member> read_archive(const std::string &bytes) {
  return read_archive_contents(bytes).members;
}

std::vector<std::string> names_of(const std::vector<member> &members) {
  std::vector<std::string> names;
  for (const member &m : members) names.push_back(m.name);
  return names;
}

// An archive written by hand, for members that the program would never make
// itself: every name goes through the long-name table, so that any text,
// slashes included, can be a name.
std::string hand_archive(const std::vector<member> &members) {
  auto header = [](const std::string &name, std::size_t size) {
    char text[61];
    std::snprintf(text, sizeof text, "%-16s%-12d%-6d%-6d%-8o%-10zu`\n", name.c_str(), 0, 0, 0,
                  0644, size);
    return std::string(text, 60);
  };
  std::string table;
  std::vector<std::size_t> offsets;
  for (const member &m : members) {
    offsets.push_back(table.size());
    table += m.name + "/\n";
  }
  std::string out = "!<arch>\n" + header("//", table.size()) + table;
  if (table.size() & 1) out += '\n';
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += header("/" + std::to_string(offsets[i]), members[i].data.size()) + members[i].data;
    if (members[i].data.size() & 1) out += '\n';
  }
  return out;
}

// The map forms that the configured targets read but never write: the BSD
// "__.SYMDEF" map (in the little-endian header order of the x86 targets),
// the same under a BSD 4.4 name of 12 bytes ("__.SYMDEF" and zero bytes, as
// some archivers write it) and the "/SYM64/" map. Members are given with the
// symbols each defines; their names must fit a member header.
enum class map_form { bsd, bsd44, sym64 };

std::string archive_with_map(map_form form, const std::vector<member> &members,
                             const std::vector<std::vector<std::string>> &symbols) {
  auto header = [](const std::string &name, std::size_t size) {
    char text[61];
    std::snprintf(text, sizeof text, "%-16s%-12d%-6d%-6d%-8o%-10zu`\n", name.c_str(), 0, 0, 0,
                  0644, size);
    return std::string(text, 60);
  };
  auto number = [](std::uint64_t value, std::size_t width, bool big) {
    std::string bytes(width, '\0');
    for (std::size_t i = 0; i < width; ++i)
      bytes[big ? width - 1 - i : i] = static_cast<char>(value >> (8 * i) & 0xff);
    return bytes;
  };
  constexpr std::size_t sym64_alignment = 8;
  std::string strings;
  std::vector<std::size_t> name_offsets;
  std::vector<std::size_t> owners;
  for (std::size_t i = 0; i < symbols.size(); ++i)
    for (const std::string &symbol : symbols[i]) {
      name_offsets.push_back(strings.size());
      owners.push_back(i);
      strings += symbol + '\0';
    }
  const std::size_t count = owners.size();
  std::size_t map_size = 0;
  if (form == map_form::sym64) {
    map_size = 8 + 8 * count + strings.size();
    map_size = (map_size + sym64_alignment - 1) / sym64_alignment * sym64_alignment;
  } else {
    if (strings.size() & 1) strings += '\0';
    map_size = 4 + 8 * count + 4 + strings.size();
  }
  const std::string bsd44_name = form == map_form::bsd44 ? std::string("__.SYMDEF\0\0\0", 12) : "";
  const std::size_t map_member_size = bsd44_name.size() + map_size;
  std::vector<std::uint64_t> member_offsets;
  std::uint64_t at = magic_size + header_size + map_member_size + (map_member_size & 1);
  for (const member &m : members) {
    member_offsets.push_back(at);
    at += header_size + m.data.size() + (m.data.size() & 1);
  }
  std::string map;
  if (form == map_form::sym64) {
    map = number(count, 8, true);
    for (const std::size_t owner : owners) map += number(member_offsets[owner], 8, true);
    map += strings;
    map.resize(map_size, '\0');
  } else {
    map = number(8 * count, 4, false);
    for (std::size_t i = 0; i < count; ++i)
      map += number(name_offsets[i], 4, false) + number(member_offsets[owners[i]], 4, false);
    map += number(strings.size(), 4, false) + strings;
  }
  std::string out = normal_magic;
  const char *const map_name = form == map_form::sym64   ? "/SYM64/"
                               : form == map_form::bsd44 ? "#1/12"
                                                         : "__.SYMDEF";
  out += header(map_name, map_member_size) + bsd44_name + map;
  if (map_member_size & 1) out += '\n';
  for (const member &m : members) {
    out += header(m.name + "/", m.data.size()) + m.data;
    if (m.data.size() & 1) out += '\n';
  }
  return out;
}

// The symbols of a little-endian ELF64 object that an archive index lists:
// global, weak and unique symbols that are defined (commons included), in
// symbol-table order.
std::vector<std::string> indexed_symbols(const std::string &elf) {
  constexpr std::size_t section_table_offset = 0x28, section_entry_size_at = 0x3a,
                        section_count_at = 0x3c;
  constexpr std::size_t type_at = 4, offset_at = 24, size_at = 32, link_at = 40;
  constexpr std::uint32_t symbol_table_type = 2;
  constexpr std::size_t symbol_size = 24, symbol_info_at = 4, symbol_section_at = 6;
  constexpr unsigned bind_global = 1, bind_weak = 2, bind_unique = 10;
  auto little = [&elf](std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    if (at + width > elf.size()) return value;
    for (std::size_t i = width; i-- > 0;)
      value = value << 8 | static_cast<unsigned char>(elf[at + i]);
    return value;
  };
  std::vector<std::string> names;
  const std::uint64_t sections = little(section_table_offset, 8);
  const std::uint64_t entry_size = little(section_entry_size_at, 2);
  const std::uint64_t count = little(section_count_at, 2);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t header = sections + i * entry_size;
    if (little(header + type_at, 4) != symbol_table_type) continue;
    const std::uint64_t symbols = little(header + offset_at, 8);
    const std::uint64_t symbols_size = little(header + size_at, 8);
    const std::size_t strings_header = sections + little(header + link_at, 4) * entry_size;
    const std::uint64_t strings = little(strings_header + offset_at, 8);
    // Entry 0 is the null symbol.
    for (std::uint64_t at = symbols + symbol_size; at + symbol_size <= symbols + symbols_size;
         at += symbol_size) {
      const unsigned bind = static_cast<unsigned>(little(at + symbol_info_at, 1)) >> 4;
      const bool external = bind == bind_global || bind == bind_weak || bind == bind_unique;
      if (!external || little(at + symbol_section_at, 2) == 0) continue;
      const std::size_t name = strings + little(at, 4);
      if (name < elf.size()) names.emplace_back(elf.c_str() + name);
    }
  }
  return names;
}

// The map that an archive of these objects, in this order, must carry.
std::vector<map_entry> expected_map(const std::vector<std::string> &object_bytes) {
  std::vector<map_entry> map;
  for (std::size_t i = 0; i < object_bytes.size(); ++i)
    for (const std::string &symbol : indexed_symbols(object_bytes[i])) map.push_back({symbol, i});
  return map;
}

// Objects that clang compiles for the tests: a common, a weak and a local
// symbol, a name too long for a member header, and an object whose only
// symbols are local but for one.
struct object_source {
  const char *object;
  const char *flags;
  const char *text;
};
const object_source object_sources[] = {
    {"alpha.o", "-fcommon",
     "int alpha_counter;\n"
     "static int twice(int x) { return x * 2; }\n"
     "int alpha(int x) { return twice(x) + alpha_counter; }\n"
     "__attribute__((weak)) int alpha_weak(void) { return 1; }\n"},
    {"beta_with_a_long_name.o", "",
     "extern int alpha(int);\n"
     "const char beta_text[] = \"beta\";\n"
     "int beta(void) { return alpha(3); }\n"},
    {"gamma.o", "",
     "static int only_local;\n"
     "int gamma_value(void) { return only_local; }\n"},
};

// The lines of `zarn -s`'s archive index, up to the blank line that ends it.
std::vector<std::string> index_lines(const std::string &out) {
  std::vector<std::string> lines;
  const std::string title = "Archive index:\n";
  const std::size_t start = out.find(title);
  if (start == std::string::npos) return lines;
  std::istringstream in(out.substr(start + title.size()));
  for (std::string line; std::getline(in, line) && !line.empty();) lines.push_back(line);
  return lines;
}

class PakTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    dir_.write("a.txt", "alpha\n");
    dir_.write("b.txt", "bravo!\n");
    dir_.write("c.txt", "charlie");
  }
  run_result pak(const std::string &args, const std::string &input = "") {
    return run_in(dir_, "'" + pak_program + "' " + args, input);
  }
  std::vector<member> archive(const std::string &name) {
    return read_archive(read_file(dir_.file(name)));
  }
  archive_contents contents(const std::string &name) {
    return read_archive_contents(read_file(dir_.file(name)));
  }
  // Compiles the test objects into the scratch directory; their bytes, in
  // the order of `object_sources`, or nothing when clang fails.
  std::vector<std::string> compile_objects() {
    std::vector<std::string> objects;
    for (const object_source &o : object_sources) {
      const std::string object = o.object;
      const std::string source = object.substr(0, object.size() - 2) + ".c";
      dir_.write(source, o.text);
      const run_result r =
          run_in(dir_, std::string("clang -c -O1 ") + o.flags + " -o " + object + " " + source);
      if (r.status != 0) {
        ADD_FAILURE() << "clang failed on " << source << ": " << r.err;
        return {};
      }
      objects.push_back(read_file(dir_.file(object)));
    }
    return objects;
  }
  ScratchDir dir_;
};

TEST_F(PakTest, BuildsListsAndExtractsMembers) {
  run_result r = pak("rc lib.a a.txt b.txt c.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<member> members = archive("lib.a");
  ASSERT_EQ(names_of(members), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(members[1].data, "bravo!\n");

  r = pak("t lib.a");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "a.txt\nb.txt\nc.txt\n");
  r = pak("p lib.a c.txt");
  EXPECT_EQ(r.out, "charlie");

  ASSERT_EQ(mkdir(dir_.file("out").c_str(), 0755), 0);
  r = run_in(dir_, "cd out && '" + pak_program + "' xv ../lib.a");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "x - a.txt\nx - b.txt\nx - c.txt\n");
  for (const char *name : {"a.txt", "b.txt", "c.txt"})
    EXPECT_EQ(read_file(dir_.file(std::string("out/") + name)), read_file(dir_.file(name)));
}

TEST_F(PakTest, CommandLineErrorsAndStatuses) {
  struct Case {
    const char *name;
    const char *args;
    int status;
    const char *err;
  } const cases[] = {
      {"two operations", "rr lib.a a.txt", 1, "two different operation options specified\n"},
      {"no operation", "v lib.a", 1, "no operation specified\n"},
      {"missing archive to list", "t nothere.a", 9, "nothere.a: No such file or directory\n"},
      {"count must be positive", "dN 0 lib.a a.txt", 1, "Value for `N' must be positive.\n"},
      {"count needs x or d", "tN 1 lib.a a.txt", 1,
       "`N' is only meaningful with the `x' and `d' options.\n"},
      {"u needs r", "qu lib.a a.txt", 1, "`u' is only meaningful with the `r' option.\n"},
      {"u and D", "ruD lib.a a.txt", 1, "`u' is not meaningful with the `D' option.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = pak(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, pak_program + ": " + c.err);
  }
  // A bare program name and an unknown option give the usage on stderr.
  for (const char *args : {"", "-Z lib.a"}) {
    const run_result r = pak(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: " + pak_program), std::string::npos) << r.err;
  }
  const run_result help = pak("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: ", 0), 0u);
}

TEST_F(PakTest, CreatesWithAMessageUnlessSilent) {
  run_result r = pak("r new.a a.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, pak_program + ": creating new.a\n");
  r = pak("rc other.a a.txt");
  EXPECT_EQ(r.err, "");
}

TEST_F(PakTest, EditsTheMemberChain) {
  struct Case {
    const char *name;
    std::vector<std::string> commands;
    std::vector<std::string> members;
  } const cases[] = {
      {"a file named twice is added twice", {"rc lib.a a.txt a.txt"}, {"a.txt", "a.txt"}},
      {"q appends a duplicate", {"rc lib.a a.txt b.txt", "q lib.a a.txt"},
       {"a.txt", "b.txt", "a.txt"}},
      {"r replaces in place", {"rc lib.a a.txt b.txt", "r lib.a a.txt"}, {"a.txt", "b.txt"}},
      {"appending and replacing in one run", {"rc lib.a a.txt b.txt", "r lib.a c.txt b.txt a.txt"},
       {"a.txt", "b.txt", "c.txt"}},
      {"move before", {"rc lib.a a.txt b.txt c.txt", "mb a.txt lib.a c.txt"},
       {"c.txt", "a.txt", "b.txt"}},
      {"move after", {"rc lib.a a.txt b.txt c.txt", "ma c.txt lib.a a.txt"},
       {"b.txt", "c.txt", "a.txt"}},
      {"insert before", {"rc lib.a a.txt b.txt", "rb b.txt lib.a c.txt"},
       {"a.txt", "c.txt", "b.txt"}},
      {"delete", {"rc lib.a a.txt b.txt c.txt", "d lib.a b.txt"}, {"a.txt", "c.txt"}},
      {"delete the counted instance", {"rc lib.a a.txt b.txt a.txt", "dN 2 lib.a a.txt"},
       {"a.txt", "b.txt"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(dir_.file("lib.a").c_str());
    for (const std::string &command : c.commands) {
      const run_result r = pak(command);
      EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    }
    EXPECT_EQ(names_of(archive("lib.a")), c.members);
  }
}

TEST_F(PakTest, NamesThatAreNotMembers) {
  ASSERT_EQ(pak("rc lib.a a.txt").status, 0);
  run_result r = pak("m lib.a zz.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, pak_program + ": no entry zz.o in archive lib.a!\n");
  r = pak("t lib.a zz.o");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "no entry zz.o in archive\n");
  r = pak("dv lib.a zz.o");
  EXPECT_EQ(r.out, "No member named `zz.o'\n");

  // Extraction that could not give what was asked for fails, yet extracts
  // the members that are there.
  ASSERT_EQ(mkdir(dir_.file("out").c_str(), 0755), 0);
  r = run_in(dir_, "cd out && '" + pak_program + "' x ../lib.a zz.o a.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no entry zz.o in archive\n");
  EXPECT_EQ(read_file(dir_.file("out/a.txt")), "alpha\n");
}

// Archives and members are read only from regular files, opened without
// waiting on a FIFO: anything else is refused by name, and the archive stays
// as it was (or is not made at all).
TEST_F(PakTest, RefusesFifosAndDevicesAsArchivesAndMembers) {
  ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(pak("rc lib.a a.txt").status, 0);
  const std::string before = read_file(dir_.file("lib.a"));
  struct Case {
    const char *args;
    const char *refused;
  } const cases[] = {
      {"t fifo", "fifo"},
      {"x fifo", "fifo"},
      {"t /dev/zero", "/dev/zero"},
      {"rc lib.a fifo", "fifo"},
      {"rc lib.a b.txt /dev/zero", "/dev/zero"},
      {"q lib.a fifo", "fifo"},
      {"rcT new.a fifo", "fifo"},
      {"rc new.a b.txt fifo", "fifo"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const run_result r = run_in(dir_, "timeout 20 '" + pak_program + "' " + c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(pak_program + ": '" + c.refused + "' is not an ordinary file\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(dir_.file("lib.a")), before);
    EXPECT_FALSE(exists(dir_.file("new.a")));
  }
  // The script mode cannot add such a file either.
  const run_result r = run_in(dir_, "timeout 20 '" + pak_program + "' -M",
                              "open lib.a\naddmod fifo\nsave\nend\n");
  EXPECT_EQ(r.status, 9);
  EXPECT_NE(r.err.find("can't open file fifo"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir_.file("lib.a")), before);
}

TEST_F(PakTest, ExtractsTheCountedInstanceWithItsDate) {
  dir_.write("x.o", "first");
  ASSERT_EQ(pak("rc lib.a x.o").status, 0);
  dir_.write("x.o", "second!");
  ASSERT_EQ(pak("q lib.a x.o").status, 0);
  unlink(dir_.file("x.o").c_str());
  const run_result r = pak("xN 2 lib.a x.o");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_.file("x.o")), "second!");

  ASSERT_EQ(pak("xo lib.a x.o").status, 0);
  struct stat st;
  ASSERT_EQ(stat(dir_.file("x.o").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, archive("lib.a")[0].date);
  EXPECT_EQ(st.st_atime, st.st_mtime);
}

TEST_F(PakTest, DeterministicArchivesAreReproducible) {
  ASSERT_FALSE(compile_objects().empty());
  const std::string files = " a.txt alpha.o beta_with_a_long_name.o gamma.o";
  ASSERT_EQ(pak("rcsD one.a" + files).status, 0);
  // A later run, with other file dates, still writes the same bytes: no
  // date, owner or clock reading gets into the headers or the map.
  sleep(1);
  const utimbuf later{.actime = 1234567890, .modtime = 1234567890};
  for (const char *name : {"a.txt", "alpha.o", "gamma.o"})
    ASSERT_EQ(utime(dir_.file(name).c_str(), &later), 0);
  ASSERT_EQ(pak("rcsD two.a" + files).status, 0);
  EXPECT_EQ(read_file(dir_.file("one.a")), read_file(dir_.file("two.a")));
  const archive_contents one = contents("one.a");
  EXPECT_TRUE(one.has_map);
  EXPECT_EQ(one.map_date, 0);
  for (const member &m : one.members) {
    EXPECT_EQ(m.date, 0);
    EXPECT_EQ(m.uid, 0);
  }
}

TEST_F(PakTest, ReplacingThroughALinkKeepsTheLink) {
  ASSERT_EQ(mkdir(dir_.file("real").c_str(), 0755), 0);
  ASSERT_EQ(pak("rc real/lib.a a.txt").status, 0);
  ASSERT_EQ(symlink("real/lib.a", dir_.file("lib.a").c_str()), 0);
  const run_result r = pak("r lib.a b.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(dir_.file("lib.a").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(names_of(archive("real/lib.a")), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(PakTest, ExtractionRefusesUnsafeNamesLinksAndTheArchiveItself) {
  ASSERT_EQ(mkdir(dir_.file("work").c_str(), 0755), 0);
  dir_.write("work/unsafe.a",
             hand_archive({{"../evil.o", "bad"}, {"/tmp/x.o", "bad"}, {"good.o", "fine"}}));
  // Unsafe names are reported and skipped; the rest still come out.
  run_result r = run_in(dir_, "cd work && '" + pak_program + "' x unsafe.a");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, pak_program + ": illegal pathname found in archive member: ../evil.o\n" +
                       pak_program + ": illegal pathname found in archive member: /tmp/x.o\n");
  EXPECT_EQ(read_file(dir_.file("work/good.o")), "fine");
  EXPECT_EQ(access(dir_.file("evil.o").c_str(), F_OK), -1);

  const std::string bytes = hand_archive({{"a.txt", "over"}, {"self.a", "loop"}});
  dir_.write("work/self.a", bytes);
  ASSERT_EQ(symlink("../a.txt", dir_.file("work/a.txt").c_str()), 0);
  // A member is never written through a link planted under its name.
  r = run_in(dir_, "cd work && '" + pak_program + "' x self.a a.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir_.file("a.txt")), "alpha\n");
  // Nor over the archive being read.
  r = run_in(dir_, "cd work && '" + pak_program + "' x self.a self.a");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir_.file("work/self.a")), bytes);
}

TEST_F(PakTest, ACorruptArchiveIsLeftAlone) {
  const std::string bytes = hand_archive({{"a.txt", "alpha\n"}});
  const std::string truncated = bytes.substr(0, bytes.size() - 3);
  dir_.write("bad.a", truncated);
  const run_result r = pak("r bad.a b.txt");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("bad.a"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir_.file("bad.a")), truncated);
  // No temporary is left beside it.
  EXPECT_EQ(run_in(dir_, "ls st* 2>/dev/null | wc -l").out, "0\n");
}

TEST_F(PakTest, MriScripts) {
  struct Case {
    const char *name;
    const char *script;
    int status;
    std::vector<std::string> members;  // of new.a, when it is written
    const char *out;
  } const cases[] = {
      {"create, add and save", "create new.a\naddmod a.txt,b.txt c.txt\nsave\nend\n", 0,
       {"a.txt", "b.txt", "c.txt"}, ""},
      {"lower and upper case keywords", "CREATE new.a\nADDMOD b.txt\nsave\n", 0, {"b.txt"}, ""},
      {"a mixed-case word is a name", "Open new.a\n", 0, {}, "Syntax error in archive script, line 1\n"},
      {"continued lines count", "create new.a\naddmod a.txt +\nb.txt\nbogus\nsave\n", 0,
       {"a.txt", "b.txt"}, "Syntax error in archive script, line 4\n"},
      {"deleting an absent member ends a script", "create new.a\ndelete zz.o\nsave\n", 9, {}, ""},
      {"no output archive", "save\n", 9, {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(dir_.file("new.a").c_str());
    const run_result r = pak("-M", c.script);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(names_of(archive("new.a")), c.members);
    // The temporary never outlives the run.
    EXPECT_EQ(run_in(dir_, "ls st* 2>/dev/null | wc -l").out, "0\n");
  }
}

TEST_F(PakTest, MriAddlibReversesTheLibrary) {
  ASSERT_EQ(pak("rc lib.a a.txt b.txt c.txt").status, 0);
  const run_result r = pak("-M", "create new.a\naddlib lib.a\nsave\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_of(archive("new.a")), (std::vector<std::string>{"c.txt", "b.txt", "a.txt"}));
}

TEST_F(PakTest, YarbNeedsAnOrdinaryNonEmptyArchive) {
  dir_.write("empty.a", "");
  const run_result r = run_in(dir_, "'" + yarb_program + "' missing.a empty.a");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, yarb_program + ": 'missing.a': No such file\n");
}

// The file names of `object_sources`, in order.
std::vector<std::string> object_names() {
  std::vector<std::string> names;
  for (const object_source &o : object_sources) names.push_back(o.object);
  return names;
}

std::vector<std::string> index_text(const std::vector<map_entry> &map,
                                    const std::vector<std::string> &member_names) {
  std::vector<std::string> lines;
  for (const map_entry &e : map)
    lines.push_back(e.symbol + " in " +
                    (e.member < member_names.size() ? member_names[e.member] : "?"));
  return lines;
}

TEST_F(PakTest, ArchivesCompiledObjectsWithTheirIndex) {
  const std::vector<std::string> objects = compile_objects();
  ASSERT_EQ(objects.size(), std::size(object_sources));
  run_result r = pak("rcs lib.a alpha.o beta_with_a_long_name.o gamma.o");
  ASSERT_EQ(r.status, 0) << r.err;

  const archive_contents lib = contents("lib.a");
  ASSERT_EQ(names_of(lib.members), object_names());
  for (std::size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(lib.members[i].data, objects[i]);
  const std::vector<map_entry> map = expected_map(objects);
  // The reader of the objects is checked too: these are the sources' externals.
  std::vector<std::string> symbols;
  for (const map_entry &e : map) symbols.push_back(e.symbol);
  std::sort(symbols.begin(), symbols.end());
  EXPECT_EQ(symbols, (std::vector<std::string>{"alpha", "alpha_counter", "alpha_weak", "beta",
                                               "beta_text", "gamma_value"}));
  EXPECT_TRUE(lib.has_map);
  EXPECT_EQ(lib.map, map);

  r = pak("t lib.a");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "alpha.o\nbeta_with_a_long_name.o\ngamma.o\n");

  ASSERT_EQ(mkdir(dir_.file("out").c_str(), 0755), 0);
  r = run_in(dir_, "cd out && '" + pak_program + "' x ../lib.a");
  EXPECT_EQ(r.status, 0) << r.err;
  for (std::size_t i = 0; i < objects.size(); ++i)
    EXPECT_EQ(read_file(dir_.file("out/" + object_names()[i])), objects[i]) << object_names()[i];

  r = run_in(dir_, "'" + zarn_program + "' -s lib.a");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(index_lines(r.out), index_text(map, object_names()));
}

TEST_F(PakTest, IndexersRewriteADroppedMap) {
  ASSERT_FALSE(compile_objects().empty());
  const std::string files = " alpha.o beta_with_a_long_name.o gamma.o";
  ASSERT_EQ(pak("rcs indexed.a" + files).status, 0);
  ASSERT_EQ(pak("rcS bare.a" + files).status, 0);
  const archive_contents indexed = contents("indexed.a");
  const archive_contents bare = contents("bare.a");
  ASSERT_FALSE(bare.has_map);
  ASSERT_FALSE(indexed.map.empty());

  struct Case {
    const char *name;
    std::string command;
  } const cases[] = {
      {"yarb", "'" + yarb_program + "' lib.a"},
      {"yarb, deterministic", "'" + yarb_program + "' -D lib.a"},
      {"pak s", "'" + pak_program + "' s lib.a"},
      {"pak ts indexes instead of listing", "'" + pak_program + "' ts lib.a"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("lib.a", read_file(dir_.file("bare.a")));
    const run_result r = run_in(dir_, c.command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const archive_contents lib = contents("lib.a");
    EXPECT_TRUE(lib.has_map);
    EXPECT_EQ(lib.map, indexed.map);
    ASSERT_EQ(names_of(lib.members), names_of(bare.members));
    for (std::size_t i = 0; i < lib.members.size(); ++i)
      EXPECT_EQ(lib.members[i].data, bare.members[i].data);
    const run_result listed = run_in(dir_, "'" + zarn_program + "' -s lib.a");
    EXPECT_EQ(index_lines(listed.out), index_text(indexed.map, object_names()));
  }

  // Touching needs a map to touch.
  const run_result r = run_in(dir_, "'" + yarb_program + "' -t bare.a");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, yarb_program + ": bare.a: no archive map to update\n");
  EXPECT_EQ(run_in(dir_, "'" + yarb_program + "' -t indexed.a").status, 0);
}

TEST_F(PakTest, ThinArchivesNameTheirMembersPaths) {
  const std::vector<std::string> objects = compile_objects();
  ASSERT_EQ(objects.size(), std::size(object_sources));
  const std::string &alpha = objects[0];
  const std::string &gamma = objects[2];
  ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
  dir_.write("sub/gamma.o", gamma);
  run_result r = pak("rcsT sub/thin.a alpha.o sub/gamma.o");
  ASSERT_EQ(r.status, 0) << r.err;

  // Paths are kept relative to the archive, and no member data is stored.
  const archive_contents thin = contents("sub/thin.a");
  EXPECT_TRUE(thin.thin);
  EXPECT_EQ(names_of(thin.members), (std::vector<std::string>{"../alpha.o", "gamma.o"}));
  for (const member &m : thin.members) EXPECT_EQ(m.data, "");
  EXPECT_LT(read_file(dir_.file("sub/thin.a")).size(), gamma.size());
  EXPECT_EQ(thin.map, expected_map({alpha, gamma}));

  r = pak("t sub/thin.a");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "sub/../alpha.o\nsub/gamma.o\n");
  r = run_in(dir_, "'" + zarn_program + "' -s sub/thin.a");
  EXPECT_EQ(index_lines(r.out),
            index_text(thin.map, std::vector<std::string>{"sub/../alpha.o", "sub/gamma.o"}));
  EXPECT_EQ(pak("p sub/thin.a alpha.o").out, alpha);

  // The bytes come from the member's own path at the time they are read.
  const std::string changed(gamma.size(), 'z');
  dir_.write("sub/gamma.o", changed);
  EXPECT_EQ(pak("p sub/thin.a gamma.o").out, changed);

  ASSERT_EQ(pak("rc normal.a a.txt").status, 0);
  struct Case {
    const char *name;
    const char *args;
    const std::string err;
  } const cases[] = {
      {"no extraction", "x sub/thin.a", "`x' cannot be used on thin archives."},
      {"no conversion to thin", "rT normal.a b.txt",
       "Cannot convert existing library normal.a to thin format"},
      {"no conversion from thin", "r sub/thin.a b.txt",
       "Cannot convert existing thin library sub/thin.a to normal format"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = read_file(dir_.file("sub/thin.a"));
    r = pak(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, pak_program + ": " + c.err + "\n");
    EXPECT_EQ(read_file(dir_.file("sub/thin.a")), before);
  }
}

TEST_F(PakTest, ReadsBsdAnd64BitMapsAndRewritesThemInTheSystemVForm) {
  const std::vector<std::string> objects = compile_objects();
  ASSERT_EQ(objects.size(), std::size(object_sources));
  const std::vector<member> members = {{"alpha.o", objects[0]}, {"gamma.o", objects[2]}};
  const std::vector<map_entry> map = expected_map({objects[0], objects[2]});
  const std::vector<std::string> names = {"alpha.o", "gamma.o"};
  const std::vector<std::vector<std::string>> symbols = {indexed_symbols(objects[0]),
                                                         indexed_symbols(objects[2])};
  const std::string system_v_map_name = "/               ";

  struct Case {
    const char *name;
    map_form form;
  } const cases[] = {
      {"bsd", map_form::bsd}, {"bsd 4.4 name", map_form::bsd44}, {"64-bit", map_form::sym64}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = archive_with_map(c.form, members, symbols);
    dir_.write("other.a", bytes);
    run_result r = pak("t other.a");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "alpha.o\ngamma.o\n");
    r = run_in(dir_, "'" + zarn_program + "' -s other.a");
    EXPECT_EQ(index_lines(r.out), index_text(map, names));

    r = run_in(dir_, "'" + yarb_program + "' other.a");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string rewritten = read_file(dir_.file("other.a"));
    EXPECT_EQ(rewritten.compare(magic_size, system_v_map_name.size(), system_v_map_name), 0);
    const archive_contents lib = read_archive_contents(rewritten);
    EXPECT_EQ(lib.map, map);
    ASSERT_EQ(names_of(lib.members), names);
    EXPECT_EQ(lib.members[1].data, objects[2]);

    // Deleting the map by its name writes the archive without any map.
    dir_.write("other.a", bytes);
    r = pak("d other.a __.SYMDEF");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string unmapped = read_file(dir_.file("other.a"));
    EXPECT_EQ(unmapped.compare(magic_size, 8, "alpha.o/"), 0);
    EXPECT_EQ(names_of(read_archive(unmapped)), names);
  }
}

// The host's archives are written with deterministic headers and a System V
// map; taking one apart and putting it together in the same order must give
// the same members and the same map. libc.a by default; with MORVANE_FULL=1
// every archive of the host's library directories.
std::vector<std::string> host_archives() {
  const char *full = std::getenv("MORVANE_FULL");
  if (full == nullptr || std::string(full) != "1") {
    const char *libc = "/usr/lib/x86_64-linux-gnu/libc.a";
    return access(libc, R_OK) == 0 ? std::vector<std::string>{libc} : std::vector<std::string>{};
  }
  std::vector<std::string> archives;
  for (const char *dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/gcc/x86_64-linux-gnu"})
    for (const std::string &path : host_platform::platform_files_in(dir, true))
      if (std::filesystem::path(path).extension() == ".a") archives.push_back(path);
  std::sort(archives.begin(), archives.end());
  return archives;
}

TEST_F(PakTest, HostArchivesRebuildWithTheSameMembersAndMap) {
  const std::vector<std::string> archives = host_archives();
  if (archives.empty()) GTEST_SKIP() << "no static C library on this machine";
  for (const std::string &path : archives) {
    SCOPED_TRACE(path);
    const std::string bytes = read_file(path);
    // Linker scripts named .a are no archives.
    if (bytes.compare(0, magic_size, normal_magic) != 0) continue;
    const archive_contents original = read_archive_contents(bytes);
    std::vector<std::string> names = names_of(original.members);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    // Same-named members cannot all be extracted into one directory.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) continue;

    std::error_code ignored;
    std::filesystem::remove_all(dir_.file("host"), ignored);
    ASSERT_EQ(mkdir(dir_.file("host").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.file("host/members").c_str(), 0755), 0);
    dir_.write("host/orig.a", bytes);
    run_result r = pak("t host/orig.a");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string listing;
    for (const std::string &name : names) listing += name + "\n";
    EXPECT_EQ(r.out, listing);

    r = run_in(dir_, "cd host/members && '" + pak_program + "' x ../orig.a");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string words;
    for (const std::string &name : names) words += " '" + name + "'";
    r = run_in(dir_, "cd host/members && '" + pak_program + "' rcsD ../new.a" + words);
    ASSERT_EQ(r.status, 0) << r.err;

    const archive_contents rebuilt = contents("host/new.a");
    ASSERT_EQ(names_of(rebuilt.members), names);
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(rebuilt.members[i].data, original.members[i].data) << names[i];
    EXPECT_EQ(rebuilt.has_map, original.has_map);
    EXPECT_EQ(rebuilt.map, original.map);
  }
}

}  // namespace
