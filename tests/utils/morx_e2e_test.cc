// The copier and the stripper end to end: the built programs run on files in
// a scratch directory; what they write is read back with small readers of
// our own (S-records, archives, ELF headers), never with the library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "libquill/scratch_dir.h"
#include "program_test_util.h"
#include "zel.h"

namespace {

const std::string morx_program = MORVANE_BINARY_DIR "/bin/morx";
const std::string rovaz_program = MORVANE_BINARY_DIR "/bin/rovaz";
const std::string pak_program = MORVANE_BINARY_DIR "/bin/pak";

run_result run_in(const ScratchDir &dir, const std::string &command) {
  return run_shell(dir, command);
}

// ---------------------------------------------------------------------------
// S-records, read and written by hand.

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The data of every S1/S2/S3 record, by address.
std::map<std::uint64_t, std::string> read_srec(const std::string &text) {
  std::map<std::uint64_t, std::string> data;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 4 || line[0] != 'S') continue;
    const int kind = line[1] - '0';
    if (kind < 1 || kind > 3) continue;
    const std::size_t address_digits = static_cast<std::size_t>(kind + 1) * 2;
    std::vector<int> bytes;
    for (std::size_t at = 2; at + 1 < line.size(); at += 2)
      bytes.push_back(hex_value(line[at]) * 16 + hex_value(line[at + 1]));
    std::uint64_t address = 0;
    for (std::size_t i = 0; i < address_digits / 2; ++i)
      address = address << 8 | static_cast<unsigned>(bytes[1 + i]);
    std::string payload;
    for (std::size_t i = 1 + address_digits / 2; i + 1 < bytes.size(); ++i)
      payload += static_cast<char>(bytes[i]);
    data[address] = payload;
  }
  return data;
}

std::string srec_record(std::uint32_t address, const std::string &payload) {
  char text[8];
  std::vector<unsigned> bytes{static_cast<unsigned>(payload.size() + 3), address >> 8 & 0xff,
                              address & 0xff};
  for (const char c : payload) bytes.push_back(static_cast<unsigned char>(c));
  unsigned sum = 0;
  std::string line = "S1";
  for (const unsigned b : bytes) {
    sum += b;
    std::snprintf(text, sizeof text, "%02X", b);
    line += text;
  }
  std::snprintf(text, sizeof text, "%02X", ~sum & 0xff);
  return line + text + "\n";
}

// ---------------------------------------------------------------------------
// Archives, read and written by hand.

struct member {
  std::string name;
  std::string data;
  unsigned mode = 0644;
};

std::vector<member> read_archive(const std::string &bytes, bool *has_map = nullptr) {
  constexpr std::size_t header = 60;
  std::vector<member> members;
  if (has_map != nullptr) *has_map = false;
  if (bytes.compare(0, 8, "!<arch>\n") != 0) return members;
  std::string long_names;
  for (std::size_t at = 8; at + header <= bytes.size();) {
    const std::string name_field = bytes.substr(at, 16);
    const long size = std::strtol(bytes.substr(at + 48, 10).c_str(), nullptr, 10);
    member m;
    m.mode = static_cast<unsigned>(std::strtoul(bytes.substr(at + 40, 8).c_str(), nullptr, 8));
    m.data = bytes.substr(at + header, static_cast<std::size_t>(size));
    at += header + static_cast<std::size_t>(size) + (size & 1);
    if (name_field.rfind("// ", 0) == 0) {
      long_names = m.data;
      continue;
    }
    if (name_field.rfind("/ ", 0) == 0 || name_field.rfind("/SYM64/", 0) == 0) {
      if (has_map != nullptr) *has_map = true;
      continue;
    }
    if (name_field[0] == '/') {
      const std::size_t offset = std::strtoul(name_field.c_str() + 1, nullptr, 10);
      const std::size_t end = long_names.find('/', offset);
      m.name = long_names.substr(offset, end - offset);
    } else {
      m.name = name_field.substr(0, name_field.find('/'));
    }
    members.push_back(m);
  }
  return members;
}

// Every name goes through the long-name table, so that any text is a name.
std::string hand_archive(const std::vector<member> &members) {
  auto header = [](const std::string &name, std::size_t size, unsigned mode) {
    char text[61];
    std::snprintf(text, sizeof text, "%-16s%-12d%-6d%-6d%-8o%-10zu`\n", name.c_str(), 0, 0, 0, mode,
                  size);
    return std::string(text, 60);
  };
  std::string table;
  std::vector<std::size_t> offsets;
  for (const member &m : members) {
    offsets.push_back(table.size());
    table += m.name + "/\n";
  }
  std::string out = "!<arch>\n" + header("//", table.size(), 0) + table;
  if (table.size() & 1) out += '\n';
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += header("/" + std::to_string(offsets[i]), members[i].data.size(), members[i].mode) +
           members[i].data;
    if (members[i].data.size() & 1) out += '\n';
  }
  return out;
}

// ---------------------------------------------------------------------------
// ELF64, just enough to find sections and their load addresses.

struct elf_section {
  std::string name;
  std::uint32_t type = 0;
  std::uint64_t flags = 0;
  std::uint64_t addr = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
  std::uint32_t info = 0;
};

template <typename T>
T get(const std::string &b, std::size_t at) {
  T v{};
  if (at + sizeof v <= b.size()) std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

std::vector<elf_section> read_elf64_sections(const std::string &b) {
  std::vector<elf_section> out;
  if (b.size() < 64 ||
      b.compare(0, 4,
                "\x7f"
                "ELF") != 0 ||
      b[4] != 2)
    return out;
  const auto shoff = get<std::uint64_t>(b, 0x28);
  const auto shentsize = get<std::uint16_t>(b, 0x3a);
  const auto shnum = get<std::uint16_t>(b, 0x3c);
  const auto shstrndx = get<std::uint16_t>(b, 0x3e);
  for (unsigned i = 0; i < shnum; ++i) {
    const std::size_t at = shoff + static_cast<std::size_t>(i) * shentsize;
    elf_section s;
    s.name = std::to_string(get<std::uint32_t>(b, at));
    s.type = get<std::uint32_t>(b, at + 4);
    s.flags = get<std::uint64_t>(b, at + 8);
    s.addr = get<std::uint64_t>(b, at + 16);
    s.offset = get<std::uint64_t>(b, at + 24);
    s.size = get<std::uint64_t>(b, at + 32);
    s.link = get<std::uint32_t>(b, at + 40);
    s.info = get<std::uint32_t>(b, at + 44);
    out.push_back(s);
  }
  if (shstrndx < out.size())
    for (elf_section &s : out) {
      const std::size_t at = out[shstrndx].offset + std::stoul(s.name);
      s.name = at < b.size() ? std::string(b.c_str() + at) : "";
    }
  return out;
}

constexpr std::uint32_t sht_nobits = 8;
constexpr std::uint32_t sht_symtab = 2;
constexpr std::uint32_t sht_group = 17;
constexpr std::uint64_t shf_alloc = 2;
constexpr std::size_t elf64_sym_size = 24;

// The signature of every section group: the name of the symbol that the
// group header's sh_info picks in the symbol table its sh_link names.
std::vector<std::string> group_signatures(const std::string &elf) {
  std::vector<std::string> out;
  const std::vector<elf_section> sections = read_elf64_sections(elf);
  for (const elf_section &g : sections) {
    if (g.type != sht_group || g.link >= sections.size()) continue;
    const elf_section &symtab = sections[g.link];
    if (symtab.link >= sections.size()) continue;
    const auto name = get<std::uint32_t>(elf, symtab.offset + g.info * elf64_sym_size);
    const std::size_t at = sections[symtab.link].offset + name;
    out.push_back(at < elf.size() ? std::string(elf.c_str() + at) : "");
  }
  return out;
}

// Each named symbol of the symbol table with its binding: 'L', 'G' or 'W'.
std::map<std::string, char> symbol_binds(const std::string &elf) {
  std::map<std::string, char> out;
  const std::vector<elf_section> sections = read_elf64_sections(elf);
  for (const elf_section &symtab : sections) {
    if (symtab.type != sht_symtab || symtab.link >= sections.size()) continue;
    const elf_section &strtab = sections[symtab.link];
    for (std::uint64_t at = symtab.offset; at + elf64_sym_size <= symtab.offset + symtab.size;
         at += elf64_sym_size) {
      const std::size_t name = strtab.offset + get<std::uint32_t>(elf, at);
      const unsigned bind = get<std::uint8_t>(elf, at + 4) >> 4;
      if (name < elf.size() && elf[name] != '\0' && bind < 3)
        out[std::string(elf.c_str() + name)] = "LGW"[bind];
    }
  }
  return out;
}

// The file with the named section's size in its header replaced.
std::string with_section_size(std::string elf, const std::string &name, std::uint64_t size) {
  const auto shoff = get<std::uint64_t>(elf, 0x28);
  const auto shentsize = get<std::uint16_t>(elf, 0x3a);
  const std::vector<elf_section> sections = read_elf64_sections(elf);
  for (std::size_t i = 0; i < sections.size(); ++i)
    if (sections[i].name == name)
      std::memcpy(elf.data() + shoff + i * shentsize + 32, &size, sizeof size);
  return elf;
}

// The value of the named symbol of the symbol table, ~0 when absent.
std::uint64_t symbol_value(const std::string &elf, const std::string &wanted) {
  const std::vector<elf_section> sections = read_elf64_sections(elf);
  for (const elf_section &symtab : sections) {
    if (symtab.type != sht_symtab || symtab.link >= sections.size()) continue;
    const elf_section &strtab = sections[symtab.link];
    for (std::uint64_t at = symtab.offset; at + elf64_sym_size <= symtab.offset + symtab.size;
         at += elf64_sym_size) {
      const std::size_t name = strtab.offset + get<std::uint32_t>(elf, at);
      if (name < elf.size() && elf.c_str() + name == wanted) return get<std::uint64_t>(elf, at + 8);
    }
  }
  return ~0ULL;
}

// Extended Tektronix hex, read by hand: the data bytes by address and the
// symbols (entry digit, name and value) of the symbol records.
struct tekhex_file {
  std::map<std::uint64_t, unsigned char> bytes;
  struct symbol {
    char digit;
    std::string name;
    std::uint64_t value;
  };
  std::vector<symbol> symbols;
};

tekhex_file read_tekhex(const std::string &text) {
  tekhex_file out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 6 || line[0] != '%') continue;
    const char type = line[3];
    std::size_t at = 6;
    auto count = [&]() -> std::size_t {
      const int digit = hex_value(line.at(at++));
      return digit == 0 ? 16 : static_cast<std::size_t>(digit);
    };
    auto number = [&] {
      const std::size_t digits = count();
      const std::uint64_t value = std::stoull(line.substr(at, digits), nullptr, 16);
      at += digits;
      return value;
    };
    auto name = [&] {
      const std::size_t length = count();
      const std::string text = line.substr(at, length);
      at += length;
      return text;
    };
    if (type == '6') {
      std::uint64_t address = number();
      for (; at + 1 < line.size(); at += 2)
        out.bytes[address++] =
            static_cast<unsigned char>(hex_value(line[at]) * 16 + hex_value(line[at + 1]));
    } else if (type == '3') {
      name();  // the section
      while (at < line.size()) {
        const char digit = line[at++];
        if (digit == '1') {
          number();
          number();
        } else {
          const std::string symbol = name();
          out.symbols.push_back({digit, symbol, number()});
        }
      }
    }
  }
  return out;
}

// One field of a section header, for either class: its number in the
// header (name, type, flags, addr, offset, size, link, info, addralign,
// entsize).
enum shdr_field { f_name, f_type, f_flags, f_addr, f_offset, f_size, f_link, f_info, f_align };

struct field_place {
  std::size_t at;
  std::size_t width;
};

// Where the field of the named section's header lies; width 0 when there is
// no such section.
field_place section_field_place(const std::string &elf, const std::string &name, shdr_field f) {
  static const std::size_t at64[] = {0, 4, 8, 16, 24, 32, 40, 44, 48};
  static const std::size_t width64[] = {4, 4, 8, 8, 8, 8, 4, 4, 8};
  if (elf.size() < 52) return {0, 0};
  const bool is64 = elf[4] == 2;
  const std::uint64_t shoff = is64 ? get<std::uint64_t>(elf, 0x28) : get<std::uint32_t>(elf, 0x20);
  const unsigned entsize = get<std::uint16_t>(elf, is64 ? 0x3a : 0x2e);
  const unsigned count = get<std::uint16_t>(elf, is64 ? 0x3c : 0x30);
  const unsigned names = get<std::uint16_t>(elf, is64 ? 0x3e : 0x32);
  auto place = [&](unsigned index, shdr_field which) {
    return field_place{shoff + index * entsize + (is64 ? at64[which] : 4 * which),
                       is64 ? width64[which] : 4};
  };
  auto value = [&](field_place p) -> std::uint64_t {
    return p.width == 8 ? get<std::uint64_t>(elf, p.at) : get<std::uint32_t>(elf, p.at);
  };
  const std::uint64_t strings = value(place(names, f_offset));
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t at = strings + value(place(i, f_name));
    if (at < elf.size() && std::string(elf.c_str() + at) == name) return place(i, f);
  }
  return {0, 0};
}

std::uint64_t section_field(const std::string &elf, const std::string &name, shdr_field f) {
  const field_place p = section_field_place(elf, name, f);
  if (p.width == 0) return ~0ULL;
  return p.width == 8 ? get<std::uint64_t>(elf, p.at) : get<std::uint32_t>(elf, p.at);
}

std::string with_section_field(std::string elf, const std::string &name, shdr_field f,
                               std::uint64_t value) {
  const field_place p = section_field_place(elf, name, f);
  if (p.width != 0) std::memcpy(elf.data() + p.at, &value, p.width);
  return elf;
}

// The raw image of an executable: every allocated section with contents at
// its address, relative to the lowest, gaps zero.
std::string loadable_image(const std::string &elf) {
  std::uint64_t low = ~0ULL;
  std::uint64_t high = 0;
  const std::vector<elf_section> sections = read_elf64_sections(elf);
  for (const elf_section &s : sections)
    if ((s.flags & shf_alloc) != 0 && s.type != sht_nobits && s.size != 0) {
      low = std::min(low, s.addr);
      high = std::max(high, s.addr + s.size);
    }
  if (low > high) return "";
  std::string image(high - low, '\0');
  for (const elf_section &s : sections)
    if ((s.flags & shf_alloc) != 0 && s.type != sht_nobits && s.size != 0)
      image.replace(s.addr - low, s.size, elf.substr(s.offset, s.size));
  return image;
}

// ---------------------------------------------------------------------------

class MorxTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(zel_find_target("i586-morvane-linux-gnueabi", nullptr), nullptr)
        << "no default target in the library";
    ASSERT_TRUE(dir_.ok());
    dir_.write("t.bin", "0123456789");
  }
  run_result morx(const std::string &args) {
    return run_in(dir_, "'" + morx_program + "' " + args);
  }
  run_result rovaz(const std::string &args) {
    return run_in(dir_, "'" + rovaz_program + "' " + args);
  }
  ScratchDir dir_;
};

TEST_F(MorxTest, OptionErrorsAreFatalBeforeAnyFile) {
  struct Case {
    const char *name;
    const char *args;
    const char *message;
  } const cases[] = {
      {"set after alter", "--change-section-vma .text+0x10 --change-section-vma .text=0x100 t.bin",
       "error: .text both sets and alters VMA"},
      {"alter after set", "--change-section-vma .text=0x100 --change-section-vma .text+0x10 t.bin",
       "error: .text both sets and alters VMA"},
      {"lma set and alter", "--change-section-lma .d=1 --change-section-lma .d-1 t.bin",
       "error: .d both sets and alters LMA"},
      {"copied and removed", "-j .text -R .text t.bin", "error: .text both copied and removed"},
      {"two renames", "--rename-section .a=.b --rename-section .a=.c t.bin",
       "Multiple renames of section .a"},
      {"rename without new", "--rename-section .a= t.bin", "bad format for --rename-section"},
      {"width too big", "-i 4 -b 1 --interleave-width 4 t.bin",
       "interleave width must be less than or equal to interleave - byte`"},
      {"interleave without byte", "-i 2 t.bin", "interleave start byte must be set with --byte"},
      {"byte without interleave", "-b 1 t.bin", "byte number must be less than interleave"},
      {"negative byte", "-b -1 t.bin", "byte number must be non-negative"},
      {"odd reverse", "--reverse-bytes 3 t.bin",
       "number of bytes to reverse must be positive and even"},
      {"bad number", "--gap-fill 12k t.bin", "--gap-fill: bad number: 12k"},
      {"bad section flag", "--set-section-flags .data=bogus t.bin",
       "supported flags: alloc, load, noload, readonly, debug, code, data, rom, share, contents, "
       "merge, strings"},
      {"flags without =", "--set-section-flags .data t.bin", "bad format for --set-section-flags"},
      {"bad compression", "--compress-debug-sections=lzma t.bin",
       "unrecognized --compress-debug-sections type `lzma'"},
      {"bad stt choice", "--elf-stt-common=maybe t.bin",
       "unrecognized --elf-stt-common= option `maybe'"},
      {"long names", "--long-section-names maybe t.bin",
       "unknown long section names option 'maybe'"},
      {"add-symbol", "--add-symbol foo t.bin", "bad format for --add-symbol"},
      {"bad symbol flag", "--add-symbol foo=1,strange t.bin", "unrecognized symbol flag `strange'"},
      {"architecture", "-B nonesuch t.bin", "architecture nonesuch unknown"},
      {"redefine", "--redefine-sym a=b --redefine-sym a=c t.bin",
       "--redefine-sym: Multiple redefinition of symbol \"a\""},
      {"redefine target", "--redefine-sym a=c --redefine-sym b=c t.bin",
       "--redefine-sym: Symbol \"c\" is target of more than one redefinition"},
      {"alt machine", "--alt-machine-code 0 t.bin", "unable to parse alternative machine code"},
      {"subsystem", "--subsystem martian t.bin", "unknown PE subsystem: martian"},
      {"efi", "-O efi-foo-ia32 t.bin", "unknown output EFI target: efi-foo-ia32"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = morx(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(morx_program + ": " + c.message + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir_.file("t.bin")), "0123456789");
  }
}

TEST_F(MorxTest, OptionWordsOfMessages) {
  // Aliases report under the option's first name.
  struct Case {
    const char *args;
    int status;
    const char *message;
  } const cases[] = {
      {"--change-start x", 1, "--change-start: bad number: x"},
      {"--adjust-start x", 1, "--change-start: bad number: x"},
      {"--adjust-vma x", 1, "--change-addresses: bad number: x"},
      {"--pad-to x", 1, "--pad-to: bad number: x"},
      {"--set-start x", 1, "--set-start: bad number: x"},
      {"--srec-len x", 1, "--srec-len: bad number: x"},
      {"--file-alignment x", 1, "--file-alignment: bad number: x"},
      {"--image-base x", 1, "--image-base: bad number: x"},
      {"--section-alignment x", 1, "--section-alignment: bad number: x"},
      {"--adjust-section-vma .t=x", 1, "--change-section-address: bad number: x"},
      {"--add-section .x", 1, "bad format for --add-section"},
      {"--update-section .x", 1, "bad format for --update-section"},
      {"--dump-section .x", 1, "bad format for --dump-section"},
      {"--redefine-sym a", 1, "bad format for --redefine-sym"},
      {"--strip-symbols nofile", 1, "cannot open 'nofile': No such file or directory"},
      {"--keep-symbols nofile", 1, "cannot open 'nofile': No such file or directory"},
      {"--redefine-syms nofile", 1,
       "couldn't open symbol redefinition file nofile (error: No such file or directory)"},
      {"--add-section .x=nofile", 1, "cannot open: nofile: No such file or directory"},
      {"-i 0", 1, "interleave must be positive"},
      {"--interleave-width 0", 1, "interleave width must be positive"},
      {"--heap 12k", 0, "12k: invalid reserve value for --heap"},
      {"--stack 1.2k", 0, "1.2k: invalid commit value for --stack"},
      {"--reverse-bytes 2 --reverse-bytes 4", 1,
       "Warning: ignoring previous --reverse-bytes value of 2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const run_result r = morx(std::string("-I binary -O binary ") + c.args + " t.bin o.bin");
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(morx_program + ": " + c.message + "\n"), std::string::npos) << r.err;
  }
}

TEST_F(MorxTest, TargetsStartAddressesAndRecords) {
  struct Case {
    const char *args;
    const char *line;  // a line of the S-record output
  } const cases[] = {
      {"-I binary -O srec --set-start 0x1234", "S9031234B6"},
      {"-I binary -O srec --change-start 0x10", "S9030010EC"},
      {"-I binary -O srec --adjust-start 0x10", "S9030010EC"},
      {"-I binary -O srec --srec-len 4", "S1070004343536371E"},
      {"-I binary -O srec --srec-forceS3", "S30F0000000030313233343536373839E3"},
      {"-I binary -O srec --srec-forceS3", "S70500000000FA"},
      {"-s binary -d srec", "S10D000030313233343536373839E5"},
      {"-F binary -O srec", "S10D000030313233343536373839E5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    std::remove(dir_.file("o.srec").c_str());
    const run_result r = morx(std::string(c.args) + " t.bin o.srec");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(read_file(dir_.file("o.srec")));
    for (std::string &line : lines)
      if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
  }
}

TEST_F(MorxTest, ListingsDatesAndDeterminism) {
  run_result r = morx("-v -I binary -O binary t.bin o.bin");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "copy from `t.bin' [binary] to `o.bin' [binary]\n");
  for (const std::string &program : {morx_program, rovaz_program}) {
    r = run_in(dir_, "'" + program + "' --info");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nelf64-x86-64\n"), std::string::npos) << r.out;
  }

  ASSERT_EQ(run_in(dir_, "touch -d 2001-02-03 t.bin").status, 0);
  ASSERT_EQ(morx("-p -I binary -O binary t.bin dated.bin").status, 0);
  struct stat in_stat, out_stat;
  ASSERT_EQ(stat(dir_.file("t.bin").c_str(), &in_stat), 0);
  ASSERT_EQ(stat(dir_.file("dated.bin").c_str(), &out_stat), 0);
  EXPECT_EQ(out_stat.st_mtime, in_stat.st_mtime);

  // Member dates: zero in a deterministic archive, the copy's time otherwise.
  dir_.write("lib.a", hand_archive({{"a.txt", "first a\n"}}));
  for (const bool deterministic : {true, false}) {
    SCOPED_TRACE(deterministic);
    ASSERT_EQ(morx(std::string(deterministic ? "-D" : "-U") + " lib.a out.a").status, 0);
    const std::string bytes = read_file(dir_.file("out.a"));
    const std::size_t member = bytes.find("a.txt/");
    ASSERT_NE(member, std::string::npos);
    EXPECT_EQ(std::strtol(bytes.substr(member + 16, 12).c_str(), nullptr, 10) == 0,
              deterministic);
  }
}

TEST_F(MorxTest, UsageHelpAndVersion) {
  struct Case {
    const char *name;
    std::string program;
    const char *args;
    int status;
    bool on_stdout;
    const char *text;
  } const cases[] = {
      {"morx help", morx_program, "--help", 0, true,
       "  -j --only-section <name>         Only copy section <name> into the output\n"},
      {"morx help first line", morx_program, "-h", 0, true,
       " Copies a binary file, possibly transforming it in the process\n"},
      // Reserve and commit are parted as the parser parts them.
      {"morx help heap", morx_program, "--help", 0, true,
       "     --heap <reserve>[.<commit>]   Set PE reserve/commit heap to <reserve>/<commit>\n"},
      {"morx help stack", morx_program, "--help", 0, true,
       "     --stack <reserve>[.<commit>]  Set PE reserve/commit stack to <reserve>/<commit>\n"},
      {"rovaz help", rovaz_program, "--help", 0, true,
       "  -R --remove-section=<name>       Also remove section <name> from the output\n"},
      {"rovaz usage line", rovaz_program, "-H", 0, true,
       " Removes symbols and sections from files\n"},
      {"morx three files", morx_program, "t.bin out out2", 1, false, "in-file [out-file]\n"},
      {"morx no file", morx_program, "", 1, false, "in-file [out-file]\n"},
      {"rovaz -o with two files", rovaz_program, "-o out t.bin t.bin", 1, false,
       "<option(s)> in-file(s)\n"},
      {"rovaz no file", rovaz_program, "", 1, false, "<option(s)> in-file(s)\n"},
      {"morx version", morx_program, "--version", 0, true, "Kelm morx (Kelm Ostrel) 2.27\n"},
      {"rovaz version", rovaz_program, "-V", 0, true, "Kelm rovaz (Kelm Ostrel) 2.27\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run_in(dir_, "'" + c.program + "' " + c.args);
    EXPECT_EQ(r.status, c.status);
    const std::string &stream = c.on_stdout ? r.out : r.err;
    EXPECT_NE(stream.find(c.text), std::string::npos) << stream;
    if (c.status == 0 && std::string(c.args).find('V') == std::string::npos &&
        std::string(c.args) != "--version")
      EXPECT_NE(stream.find("Report bugs to "), std::string::npos);
    if (c.status != 0) EXPECT_EQ(stream.find("Report bugs to "), std::string::npos);
  }
}

TEST_F(MorxTest, SimpleFormatsRoundTripToTheSameBytes) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7 + 3);
  dir_.write("in.bin", bytes);
  for (const char *format : {"srec", "symbolsrec", "ihex", "tekhex"}) {
    SCOPED_TRACE(format);
    const std::string text = std::string("out.") + format;
    run_result r = morx(std::string("-I binary -O ") + format + " in.bin " + text);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = morx(std::string("-I ") + format + " -O binary " + text + " back.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir_.file("back.bin")), bytes);
  }
  // Verilog hex is written only.
  const run_result r = morx("-I binary -O verilog in.bin out.v");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(read_file(dir_.file("out.v")).empty());

  // Moved addresses reach the records.
  ASSERT_EQ(morx("-I binary -O srec --change-addresses 0x1000 in.bin moved.srec").status, 0);
  const auto records = read_srec(read_file(dir_.file("moved.srec")));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.begin()->first, 0x1000u);
}

TEST_F(MorxTest, InterleaveAndReverseBytes) {
  struct Case {
    const char *name;
    const char *input;
    const char *args;
    const char *expected;
  } const cases[] = {
      {"every second byte", "0123456789", "-i 2 -b 0", "02468"},
      {"three of four", "0123456789", "-i 4 -b 1 --interleave-width 3", "1235679"},
      // The size set up and the bytes written agree where the last block
      // is short.
      {"short last block", "012345", "-i 4 -b 1 --interleave-width 3", "1235"},
      {"start beyond the last block", "01234", "-i 4 -b 1", "1"},
      {"reverse pairs", "0123456789", "--reverse-bytes=2", "1032547698"},
      {"reverse fours", "01234567", "--reverse-bytes=4", "32107654"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("i.bin", c.input);
    std::remove(dir_.file("o.bin").c_str());
    const run_result r = morx(std::string("-I binary -O binary ") + c.args + " i.bin o.bin");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir_.file("o.bin")), c.expected);
  }

  // An interleaved section starts at its address divided by the interleave.
  ASSERT_EQ(morx("-I binary -O srec --change-addresses 0x1000 -i 2 -b 0 t.bin half.srec").status,
            0);
  const auto records = read_srec(read_file(dir_.file("half.srec")));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.begin()->first, 0x800u);
  EXPECT_EQ(records.begin()->second, "02468");

  // A length that the group does not divide ends the run and leaves no
  // output behind.
  const run_result r = morx("-I binary -O binary --reverse-bytes=4 t.bin bad.bin");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find("cannot reverse bytes: length of section .data must be evenly divisible by 4"),
      std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(dir_.file("bad.bin")));
}

TEST_F(MorxTest, GapFillAndPadding) {
  // Two regions: 16 bytes at 0x1000 and 4 at 0x1100.
  dir_.write("two.srec", srec_record(0x1000, "ABCDEFGHIJKLMNOP") + srec_record(0x1100, "WXYZ") +
                             "S9030000FC\n");
  run_result r = morx("-I srec -O binary --gap-fill 0xff two.srec filled.bin");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string filled = read_file(dir_.file("filled.bin"));
  ASSERT_EQ(filled.size(), 0x104u);
  EXPECT_EQ(filled.substr(0, 16), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(filled.substr(16, 0xf0), std::string(0xf0, '\xff'));
  EXPECT_EQ(filled.substr(0x100), "WXYZ");

  r = morx("-I srec -O srec --pad-to 0x1110 two.srec padded.srec");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string last;
  for (const auto &[address, data] : read_srec(read_file(dir_.file("padded.srec")))) last = data;
  std::string all;
  for (const auto &[address, data] : read_srec(read_file(dir_.file("padded.srec"))))
    if (address >= 0x1100) all += data;
  EXPECT_EQ(all, std::string("WXYZ") + std::string(12, '\0'));

  r = morx("-I srec -O binary --gap-fill 0x1ff two.srec trunc.bin");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Warning: truncating gap-fill from 0x00000000000001ff to 0xff"),
            std::string::npos)
      << r.err;
}

TEST_F(MorxTest, SectionEditsOnSimpleFormats) {
  run_result r = morx("-I binary -O srec --dump-section .data=dumped t.bin d.srec");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_.file("dumped")), "0123456789");

  r = morx("-I binary -O srec --dump-section .nope=dumped2 t.bin d2.srec");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("can't dump section '.nope' - it does not exist"), std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(dir_.file("dumped2")));

  // Short flag words mean the flags they begin.
  EXPECT_EQ(morx("-I binary -O srec --set-section-flags .data=alloc,load,contents t.bin long.srec")
                .status,
            0);
  EXPECT_EQ(morx("-I binary -O srec --set-section-flags .data=a,l,c t.bin short.srec").status, 0);
  EXPECT_EQ(read_srec(read_file(dir_.file("long.srec"))),
            read_srec(read_file(dir_.file("short.srec"))));

  // The same rename twice is one rename.
  r = morx("-I binary -O binary --rename-section .data=.b --rename-section .data=.b t.bin ren.bin");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_.file("ren.bin")), "0123456789");

  // A removed section leaves nothing to write.
  r = morx("-I binary -O binary -R .data t.bin none.bin");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_.file("none.bin")), "");

  // Unused address entries are reported.
  r = morx("-I binary -O binary --change-section-vma .nope+0x10 t.bin w.bin");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("--change-section-vma .nope+0x0000000000000010 never used"),
            std::string::npos)
      << r.err;
  r = morx("-I binary -O binary --no-change-warnings --change-section-vma .nope+0x10 t.bin w.bin");
  EXPECT_EQ(r.err, "");

  r = morx("-I binary -O binary --update-section .nope=t.bin t.bin u.bin");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error: .nope not found, can't be updated"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir_.file("u.bin")));
}

TEST_F(MorxTest, OutputThatIsTheInputGoesThroughATemporary) {
  struct Case {
    const char *name;
    const char *args;
    const char *result_path;
  } const cases[] = {
      {"no output name", "-I binary -O srec in.bin", "in.bin"},
      {"another spelling", "-I binary -O srec in.bin ./in.bin", "in.bin"},
      {"a hard link", "-I binary -O srec in.bin link.bin", "link.bin"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("in.bin", "0123456789");
    std::remove(dir_.file("link.bin").c_str());
    ASSERT_EQ(link(dir_.file("in.bin").c_str(), dir_.file("link.bin").c_str()), 0);
    const run_result r = morx(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Read whole before it was replaced: the records hold every byte.
    const auto records = read_srec(read_file(dir_.file(c.result_path)));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.begin()->second, "0123456789");
    const run_result listing = run_in(dir_, "ls");
    EXPECT_EQ(listing.out.find("st"), std::string::npos) << listing.out;
  }
}

TEST_F(MorxTest, BadInputsFailWithoutOutput) {
  dir_.write("empty", "");
  dir_.write("text.txt", "just some words\n");
  struct Case {
    const char *name;
    const char *args;
    const char *message;
  } const cases[] = {
      {"empty", "empty out", "error: the input file 'empty' is empty"},
      {"missing", "nothere out", "'nothere': No such file"},
      {"not an object", "text.txt out", "text.txt: "},
      {"unknown target", "-I nosuch t.bin out", "t.bin: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = morx(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir_.file("out")));
  }
  // rovaz goes on with the other files and fails at the end.
  const run_result r = rovaz("-I binary empty t.bin");
  EXPECT_EQ(r.status, 1);
}

TEST_F(MorxTest, ArchivesAreCopiedMemberByMember) {
  const std::vector<member> members = {
      {"a.txt", "first a\n", 0755}, {"b.txt", "bee\n", 0640}, {"a.txt", "second a\n", 0644}};
  dir_.write("lib.a", hand_archive(members));
  run_result r = morx("lib.a out.a");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<member> copied = read_archive(read_file(dir_.file("out.a")));
  ASSERT_EQ(copied.size(), members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(members[i].name);
    EXPECT_EQ(copied[i].name, members[i].name);
    EXPECT_EQ(copied[i].data, members[i].data);
    EXPECT_EQ(copied[i].mode & 0777, (members[i].mode | 0400) & 0777);
  }
  // The temporary directory is gone.
  EXPECT_EQ(run_in(dir_, "ls").out.find("st"), std::string::npos);

  // A member that names a path outside the directory fails the copy.
  ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
  dir_.write("sub/evil.a", hand_archive({{"../x", "escape\n"}}));
  r = run_in(dir_, "cd sub && '" + morx_program + "' evil.a out.a");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("illegal pathname found in archive member: ../x"), std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(dir_.file("x")));
  EXPECT_FALSE(exists(dir_.file("sub/out.a")));
  EXPECT_EQ(run_in(dir_, "ls sub").out, "evil.a\n");
}

// An output name that is a symbolic link: the file it leads to is replaced
// and the link stays as it was; a link that leads nowhere is refused and
// nothing is made through it.  The same in the copier, the stripper's -o and
// the archiver.
TEST_F(MorxTest, OutputLinksReplaceTheFileTheyLeadTo) {
  const std::string archive = hand_archive({{"old.txt", "old member\n"}});
  struct Program {
    const char *name;
    std::string program;
    std::string args;        // write "out"
    std::string old_target;  // what the link leads to beforehand
    std::string command(const std::string &more = "") const {
      return "'" + program + "' " + more + args;
    }
  } const programs[] = {
      {"morx", morx_program, "-I binary -O binary t.bin out", "old contents\n"},
      {"rovaz -o", rovaz_program, "-I binary -O binary -o out t.bin", "old contents\n"},
      {"pak", pak_program, "rc out t.bin", archive},
  };
  enum kind { to_file, to_empty_file, dangling, chain };
  struct Case {
    const char *name;
    kind what;
  } const cases[] = {
      {"to a file", to_file}, {"to an empty file", to_empty_file},
      {"dangling", dangling}, {"a chain", chain}};
  for (const Program &p : programs) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(p.name) + ", link " + c.name);
      run_in(dir_, "rm -rf real out mid && mkdir real");
      if (c.what != dangling) dir_.write("real/f", c.what == to_empty_file ? "" : p.old_target);
      if (c.what == chain) {
        ASSERT_EQ(symlink("real/f", dir_.file("mid").c_str()), 0);
        ASSERT_EQ(symlink("mid", dir_.file("out").c_str()), 0);
      } else {
        ASSERT_EQ(symlink("real/f", dir_.file("out").c_str()), 0);
      }
      const run_result r = run_in(dir_, p.command());
      // The links are kept whatever happens.
      char text[64] = {};
      ASSERT_GT(readlink(dir_.file("out").c_str(), text, sizeof text - 1), 0);
      EXPECT_STREQ(text, c.what == chain ? "mid" : "real/f");
      EXPECT_EQ(run_in(dir_, "ls real").out.find("st"), std::string::npos);
      if (c.what == dangling) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("out: cannot follow the symbolic link: No such file or directory"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(exists(dir_.file("real/f")));
        continue;
      }
      if (c.what == to_empty_file && std::string(p.name) == "pak") {
        // An empty file is no archive, through a link or not.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir_.file("real/f")), "");
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.err;
      if (std::string(p.name) == "pak") {
        std::vector<std::string> names;
        for (const member &m : read_archive(read_file(dir_.file("real/f"))))
          names.push_back(m.name);
        EXPECT_EQ(names, (std::vector<std::string>{"old.txt", "t.bin"}));
      } else {
        EXPECT_EQ(read_file(dir_.file("real/f")), "0123456789");
      }
    }
  }

  // With -p the file that the link leads to takes the input's dates.
  const utimbuf input_dates{.actime = 978307200, .modtime = 978307200};
  for (const Program &p : {programs[0], programs[1]}) {
    SCOPED_TRACE(std::string(p.name) + " -p");
    run_in(dir_, "rm -rf real out && mkdir real");
    dir_.write("real/f", "old contents\n");
    ASSERT_EQ(symlink("real/f", dir_.file("out").c_str()), 0);
    ASSERT_EQ(utime(dir_.file("t.bin").c_str(), &input_dates), 0);
    const run_result r = run_in(dir_, p.command("-p "));
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(dir_.file("real/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, input_dates.modtime);
    EXPECT_EQ(read_file(dir_.file("real/f")), "0123456789");
  }
}

// ---------------------------------------------------------------------------
// ELF files: a host-compiled program, stripped and converted.

class MorxElfTest : public MorxTest {
 protected:
  void SetUp() override {
    MorxTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(zel_find_target("elf64-x86-64", nullptr), nullptr)
        << "no x86-64 ELF vector in the library";
    dir_.write("hello.c",
               "#include <stdio.h>\n"
               "static int hidden_counter;\n"
               "int visible_value = 41;\n"
               "int helper(int x) { return x + visible_value + hidden_counter; }\n"
               "int main(void) { printf(\"hello %d\\n\", helper(1)); return 0; }\n");
    ASSERT_EQ(run_in(dir_, "clang -fuse-ld=lld -g -O0 -o hello hello.c").status, 0);
    ASSERT_EQ(run_in(dir_, "clang -g -O0 -c -o hello.o hello.c").status, 0);
    ASSERT_TRUE(library_reads_elf_symbols(dir_.file("hello.o")))
        << "the library reads no symbol table of hello.o";
  }

  static bool library_reads_elf_symbols(const std::string &path) {
    zel *const azel = zel_openr(path.c_str(), "elf64-x86-64");
    if (azel == nullptr) return false;
    const bool ok = zel_check_format(azel, zel_object) && zel_get_symtab_upper_bound(azel) >= 0;
    zel_close(azel);
    return ok;
  }
};

TEST_F(MorxElfTest, StrippedProgramsStillRun) {
  const run_result original = run_in(dir_, "./hello");
  ASSERT_EQ(original.status, 0);
  ASSERT_EQ(original.out, "hello 42\n");
  const std::string bytes = read_file(dir_.file("hello"));
  for (const char *mode :
       {"", "-s", "-g", "--strip-unneeded", "-x", "-N helper", "--only-keep-debug"}) {
    SCOPED_TRACE(mode);
    dir_.write("copy", bytes);
    chmod(dir_.file("copy").c_str(), 0755);
    const run_result r = rovaz(std::string(mode) + " copy");
    ASSERT_EQ(r.status, 0) << r.err;
    if (std::string(mode) == "--only-keep-debug") {
      // Allocated sections other than notes keep no contents.
      for (const elf_section &s : read_elf64_sections(read_file(dir_.file("copy"))))
        if ((s.flags & shf_alloc) != 0 && s.type != 7) EXPECT_EQ(s.type, sht_nobits) << s.name;
      continue;
    }
    const run_result ran = run_in(dir_, "./copy");
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, original.out);
  }
  // -o writes elsewhere and leaves the input alone.
  dir_.write("copy", bytes);
  ASSERT_EQ(rovaz("-o stripped copy").status, 0);
  EXPECT_EQ(read_file(dir_.file("copy")), bytes);
  EXPECT_LT(read_file(dir_.file("stripped")).size(), bytes.size());
}

TEST_F(MorxElfTest, BinaryImageHoldsTheLoadableSections) {
  const run_result r = morx("-O binary hello hello.bin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_.file("hello.bin")), loadable_image(read_file(dir_.file("hello"))));
}

TEST_F(MorxElfTest, SectionEditsDebugLinksAndCompression) {
  struct Case {
    const char *name;
    const char *args;
    const char *present;
    const char *absent;
  } const cases[] = {
      {"remove", "-R .comment", nullptr, ".comment"},
      {"rename", "--rename-section .comment=.remark", ".remark", ".comment"},
      {"only keep debug", "--only-keep-debug", ".debug_info", nullptr},
      {"debug link", "--add-gnu-debuglink=hello.o", ".gnu_debuglink", nullptr},
      {"strip debug", "-g", nullptr, ".debug_info"},
      {"add section", "--add-section .extra=hello.c", ".extra", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(dir_.file("out.o").c_str());
    const run_result r = morx(std::string(c.args) + " hello.o out.o");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const elf_section &s : read_elf64_sections(read_file(dir_.file("out.o"))))
      names.push_back(s.name);
    auto has = [&](const char *n) {
      return std::find(names.begin(), names.end(), n) != names.end();
    };
    if (c.present != nullptr) EXPECT_TRUE(has(c.present));
    if (c.absent != nullptr) EXPECT_FALSE(has(c.absent));
  }

  // Compressed and decompressed again, the debugging sections are as before.
  ASSERT_EQ(morx("--compress-debug-sections hello.o z.o").status, 0);
  ASSERT_EQ(morx("--decompress-debug-sections z.o unz.o").status, 0);
  ASSERT_EQ(morx("-O binary -j .debug_info hello.o a.bin").status, 0);
  ASSERT_EQ(morx("-O binary -j .debug_info unz.o b.bin").status, 0);
  EXPECT_EQ(read_file(dir_.file("a.bin")), read_file(dir_.file("b.bin")));
}

// A copy that fails after the output's layout began writes nothing and
// leaves nothing allocated (the test build checks for leaks at exit).
TEST_F(MorxElfTest, FailedCopyLeavesNoOutput) {
  const std::string object = read_file(dir_.file("hello.o"));
  dir_.write("truncated.o", with_section_size(object, ".comment", object.size() * 4));
  const run_result r = morx("truncated.o out.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("truncated.o[.comment]: File truncated"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir_.file("out.o")));
}

// Section headers of a hostile input: sizes of sections of unknown type
// that no file offset can follow, in either class, are refused naming the
// section, whose contents run past the end of the input, before the output
// is laid out for them; an alignment that is no power of two is taken as
// the section's place shows, so that the copy stays as small as its input.
// A section aligned far beyond the page, in an object and in a program:
// every program that writes it through the library keeps the alignment in
// the header (what a format can say of it) and places it in the file with no
// gap of that size, so that the output stays about as small as its input.
TEST_F(MorxElfTest, LargeAlignmentsLeaveNoGapInTheFile) {
  const std::string vyn_program = MORVANE_BINARY_DIR "/bin/vyn";
  struct Case {
    const char *name;
    const char *input;
    std::string command;  // bad.o or bad is the input, out the output
    bool elf_output;
  } const cases[] = {
      {"copy of an object", "hello.o", "'" + morx_program + "' bad.o out", true},
      {"strip of an object", "hello.o", "'" + rovaz_program + "' -o out bad.o", true},
      {"relocatable link", "hello.o", "'" + vyn_program + "' -m elf_x86_64 -r -o out bad.o", true},
      {"copy of a program", "hello", "'" + morx_program + "' bad out", true},
      {"program converted to PE", "hello", "'" + morx_program + "' -O pei-x86-64 bad out", false},
  };
  for (const Case &c : cases) {
    for (const char *section : {".text", ".comment"}) {
      SCOPED_TRACE(std::string(c.name) + " " + section);
      const std::string bad = with_section_field(read_file(dir_.file(c.input)), section, f_align,
                                                 std::uint64_t{1} << 32);
      const std::string in = c.input == std::string("hello") ? "bad" : "bad.o";
      dir_.write(in, bad);
      std::remove(dir_.file("out").c_str());
      const run_result r = run_in(dir_, c.command);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string out = read_file(dir_.file("out"));
      EXPECT_LT(out.size(), 2 * bad.size() + (1 << 20));
      if (!c.elf_output) continue;
      EXPECT_EQ(section_field(out, section, f_align), std::uint64_t{1} << 32);
      EXPECT_EQ(out.substr(section_field(out, section, f_offset), section_field(out, section, f_size)),
                bad.substr(section_field(bad, section, f_offset), section_field(bad, section, f_size)));
    }
  }
}

// A program whose thread-local segment, or the load segment holding its
// thread-local data, has a load address far from the other's (2^63 and
// 2 GiB on): the data takes its load address from the one, its neighbours
// from the other, and the gap between them was placed in the file.  Copied
// and stripped, each section of the load segment takes the distance of its
// first section that is not thread-local, with a warning, and the output is
// as small as the input and runs.
TEST_F(MorxElfTest, LoadAddressesFarFromTheirSegmentsLeaveNoGap) {
  dir_.write("tls.c", "__thread int counter = 3;\nint main(void) { return counter; }\n");
  ASSERT_EQ(run_in(dir_, "clang -fuse-ld=lld -O0 -o tls tls.c").status, 0);
  const std::string sound = read_file(dir_.file("tls"));
  const std::uint64_t phoff = get<std::uint64_t>(sound, 0x20);
  const unsigned phnum = get<std::uint16_t>(sound, 0x38);
  std::uint64_t tls_vaddr = 0;
  for (unsigned i = 0; i < phnum; ++i)
    if (get<std::uint32_t>(sound, phoff + 56 * i) == 7)  // PT_TLS
      tls_vaddr = get<std::uint64_t>(sound, phoff + 56 * i + 16);
  ASSERT_NE(tls_vaddr, 0u);
  struct Case {
    const char *name;
    std::uint32_t type;  // of the segment changed
    std::uint64_t paddr_or;
    std::uint64_t paddr;
  } const cases[] = {
      {"thread-local segment", 7, std::uint64_t{1} << 63, 0},
      {"load segment", 1, 0, 0x7fffffff},
  };
  for (const Case &c : cases) {
    std::string prog = sound;
    bool patched = false;
    for (unsigned i = 0; i < phnum; ++i) {
      const std::size_t at = phoff + 56 * i;
      const std::uint64_t vaddr = get<std::uint64_t>(prog, at + 16);
      if (get<std::uint32_t>(prog, at) != c.type || tls_vaddr < vaddr ||
          tls_vaddr >= vaddr + get<std::uint64_t>(prog, at + 40))
        continue;
      const std::uint64_t paddr = c.paddr_or != 0 ? get<std::uint64_t>(prog, at + 24) | c.paddr_or
                                                  : c.paddr;
      std::memcpy(prog.data() + at + 24, &paddr, 8);
      patched = true;
    }
    ASSERT_TRUE(patched);
    dir_.write("bad", prog);
    for (const std::string &command :
         {"'" + morx_program + "' bad out", "'" + rovaz_program + "' -o out bad"}) {
      SCOPED_TRACE(std::string(c.name) + ": " + command);
      std::remove(dir_.file("out").c_str());
      const run_result r = run_in(dir_, "ulimit -f 65536; " + command);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("bad: section "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(" adjusted to "), std::string::npos) << r.err;
      EXPECT_LT(read_file(dir_.file("out")).size(), prog.size() + 4096);
      EXPECT_EQ(run_in(dir_, "chmod +x out && ./out").status, 3);
    }
  }
}

TEST_F(MorxElfTest, HostileLayoutsAreRefusedOrKeptSmall) {
  ASSERT_EQ(run_in(dir_, "clang -m32 -O0 -c -o hello32.o hello.c").status, 0);
  struct Case {
    const char *name;
    const char *object;
    const char *section;
    std::uint64_t type;  // 0: as it was
    shdr_field field;
    std::uint64_t value;
    bool refused;
    std::uint64_t size = 0;  // and this size, when not 0
  } const cases[] = {
      {"unknown type, size past any offset", "hello.o", ".comment", 0x80001234, f_size,
       0x7ffffffffffffff0ULL, true},
      {"unknown type, 32-bit offsets past 4 GiB", "hello32.o", ".comment", 0x80001234, f_size,
       0xfffffff0, true},
      // An offset that reads as negative, with a size that brings its end
      // back into the file.
      {"offset past 2^63", "hello.o", ".data", 0, f_offset, 0xff00000000000040ULL, true,
       0x00ffffffffffffffULL},
      {"alignment not a power of two", "hello.o", ".text", 0, f_align, 0xffffffff, false},
      {"32-bit alignment not a power of two", "hello32.o", ".text", 0, f_align, 0xffffffff,
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = read_file(dir_.file(c.object));
    if (c.type != 0) bad = with_section_field(bad, c.section, f_type, c.type);
    bad = with_section_field(bad, c.section, c.field, c.value);
    if (c.size != 0) bad = with_section_field(bad, c.section, f_size, c.size);
    dir_.write("bad.o", bad);
    std::remove(dir_.file("out.o").c_str());
    run_result r = morx("bad.o out.o");
    if (c.refused) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(std::string("bad.o[") + c.section + "]: File truncated"),
                std::string::npos)
          << r.err;
      // Nothing was laid out, or written, for what is not there.
      EXPECT_EQ(r.err.find("File too"), std::string::npos) << r.err;
      EXPECT_FALSE(exists(dir_.file("out.o")));
      // A member that cannot be laid out fails the archive's copy and its
      // strip in place; nothing of the failed output stays behind, in the
      // directory or in memory (the test build checks for leaks at exit).
      run_in(dir_, "rm -f lib.a out.a");
      ASSERT_EQ(run_in(dir_, "'" + pak_program + "' rc lib.a hello.o bad.o").status, 0);
      const std::string archive = read_file(dir_.file("lib.a"));
      for (const bool strip : {false, true}) {
        SCOPED_TRACE(strip ? "rovaz lib.a" : "morx lib.a out.a");
        r = strip ? rovaz("lib.a") : morx("lib.a out.a");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("lib.a(bad.o)[") + c.section + "]: File truncated"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("assertion"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(dir_.file("out.a")));
        EXPECT_EQ(read_file(dir_.file("lib.a")), archive);
        EXPECT_EQ(run_in(dir_, "ls").out.find("st"), std::string::npos);
      }
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = read_file(dir_.file("out.o"));
    EXPECT_LT(out.size(), 2 * bad.size());
    const std::uint64_t align = section_field(out, c.section, f_align);
    EXPECT_EQ(align & (align - 1), 0u) << align;
    auto contents = [&](const std::string &elf) {
      return elf.substr(section_field(elf, c.section, f_offset),
                        section_field(elf, c.section, f_size));
    };
    EXPECT_EQ(contents(out), contents(bad));

    // Inside an archive the member stays as small.
    std::remove(dir_.file("lib.a").c_str());
    ASSERT_EQ(run_in(dir_, "'" + pak_program + "' rc lib.a bad.o").status, 0);
    r = morx("lib.a out.a");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(read_file(dir_.file("out.a")).size(), 2 * read_file(dir_.file("lib.a")).size());
  }

  // A PLT larger than the file: the synthetic symbols are not made, and
  // nothing is allocated for it.
  const std::string program = read_file(dir_.file("hello"));
  ASSERT_NE(section_field(program, ".plt", f_size), ~0ULL);
  dir_.write("bigplt", with_section_field(program, ".plt", f_size, 0x7ffffff000ULL));
  const std::pair<const char *, const char *> commands[] = {{"zarn", "--synthetic bigplt"},
                                                            {"vask", "-d bigplt"}};
  for (const auto &[program, args] : commands) {
    SCOPED_TRACE(program);
    const run_result r =
        run_in(dir_, "'" MORVANE_BINARY_DIR "/bin/" + std::string(program) + "' " + args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("main"), std::string::npos);
  }
}

// The words of every section group: its flag word, then each member by
// name with whether its header says SHF_GROUP.
std::vector<std::string> group_words(const std::string &elf) {
  constexpr std::uint64_t shf_group = 0x200;
  std::vector<std::string> out;
  const std::vector<elf_section> sections = read_elf64_sections(elf);
  for (const elf_section &g : sections) {
    if (g.type != sht_group) continue;
    std::string words = g.name + ":";
    for (std::uint64_t at = 0; at + 4 <= g.size; at += 4) {
      const auto word = get<std::uint32_t>(elf, g.offset + at);
      if (at == 0) {
        words += " flags " + std::to_string(word);
      } else if (word < sections.size()) {
        words += " " + sections[word].name;
        if ((sections[word].flags & shf_group) == 0) words += "(not flagged)";
      } else {
        words += " ?" + std::to_string(word);
      }
    }
    out.push_back(words);
  }
  return out;
}

// Relocations that the output's vector has no type for are an error of
// the input, given alone: no internal consistency report comes before it.
TEST_F(MorxElfTest, RelocationsTheOutputCannotHoldAreAnErrorAlone) {
  const run_result r = morx("-O elf64-little hello.o out.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("out.o: unsupported relocation type R_X86_64_"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("assertion"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir_.file("out.o")));
}

TEST_F(MorxElfTest, SectionGroupsKeepTheirSignaturesAndMembers) {
  // The inline function calls out, so its group holds its relocations too.
  dir_.write("comdat.cc",
             "int outside(int);\n"
             "inline int tripled(int a) { return outside(a) * 3; }\n"
             "int use(int b) { return tripled(b); }\n");
  ASSERT_EQ(run_in(dir_, "clang++ -O0 -c -o comdat.o comdat.cc").status, 0);
  const std::string object = read_file(dir_.file("comdat.o"));
  const std::vector<std::string> before = group_signatures(object);
  ASSERT_EQ(before, std::vector<std::string>{"_Z7tripledi"});
  const std::vector<std::string> words = group_words(object);
  ASSERT_EQ(words, std::vector<std::string>{
                       ".group: flags 1 .text._Z7tripledi .rela.text._Z7tripledi"});
  struct Case {
    bool strip;  // the stripper, in place; else the copier to copy.o
    const char *args;
  } const cases[] = {{false, ""}, {false, "--strip-unneeded"}, {false, "-g"},
                     {true, "-g"}, {true, "--strip-unneeded"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.strip ? "rovaz " : "morx ") + c.args);
    dir_.write("copy.o", object);
    const run_result r = c.strip ? rovaz(std::string(c.args) + " copy.o")
                                 : morx(std::string(c.args) + " comdat.o copy.o");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string copy = read_file(dir_.file("copy.o"));
    EXPECT_EQ(group_signatures(copy), before);
    EXPECT_EQ(group_words(copy), words);
  }
}

// The compiler's table of address-significant symbols names them by their
// index in its symbol table; a copy renumbers the symbols, so the table is
// left out (which lets a linker fold nothing it should not) and no warning
// is given for it.
TEST_F(MorxElfTest, AddressSignificanceTablesAreDropped) {
  constexpr std::uint32_t sht_llvm_addrsig = 0x6fff4c03;
  ASSERT_EQ(run_in(dir_, "clang -O0 -faddrsig -c -o sig.o hello.c").status, 0);
  const auto has_table = [](const std::string &elf) {
    for (const elf_section &s : read_elf64_sections(elf))
      if (s.type == sht_llvm_addrsig) return true;
    return false;
  };
  const std::string object = read_file(dir_.file("sig.o"));
  ASSERT_TRUE(has_table(object));
  struct Case {
    bool strip;
    const char *args;
  } const cases[] = {{false, ""}, {false, "-x"}, {true, "-g"}, {true, "--strip-unneeded"},
                     {true, "-s"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.strip ? "rovaz " : "morx ") + c.args);
    dir_.write("copy.o", object);
    const run_result r = c.strip ? rovaz(std::string(c.args) + " copy.o")
                                 : morx(std::string(c.args) + " sig.o copy.o");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(has_table(read_file(dir_.file("copy.o"))));
    if (std::string(c.args) == "-s") continue;
    // The copy still links into a program that runs.
    ASSERT_EQ(run_in(dir_, "clang -fuse-ld=lld -o linked copy.o").status, 0);
    EXPECT_EQ(run_in(dir_, "./linked").out, "hello 42\n");
  }
}

// A dynamic executable converted to Tektronix hex: the loaded sections'
// bytes at their addresses and the symbols that the format can hold; the
// sections that are not loaded and the references to shared libraries are
// left out.
TEST_F(MorxElfTest, TektronixConversionOfAProgram) {
  ASSERT_EQ(run_in(dir_, "clang -fuse-ld=lld -O0 -o dynamic hello.c").status, 0);
  const run_result r = morx("-O tekhex dynamic dynamic.tek");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string program = read_file(dir_.file("dynamic"));
  const tekhex_file tek = read_tekhex(read_file(dir_.file("dynamic.tek")));
  for (const elf_section &s : read_elf64_sections(program)) {
    if ((s.flags & shf_alloc) == 0 || s.type == sht_nobits) continue;
    SCOPED_TRACE(s.name);
    std::string held;
    for (std::uint64_t a = s.addr; a < s.addr + s.size; ++a) {
      const auto found = tek.bytes.find(a);
      held += static_cast<char>(found != tek.bytes.end() ? found->second : 0);
    }
    EXPECT_EQ(held, program.substr(s.offset, s.size));
  }
  std::map<std::string, tekhex_file::symbol> by_name;
  for (const tekhex_file::symbol &sym : tek.symbols) by_name[sym.name] = sym;
  ASSERT_EQ(by_name.count("main"), 1u);
  EXPECT_EQ(by_name["main"].digit, '3');  // a global code symbol
  EXPECT_EQ(by_name["main"].value, symbol_value(program, "main"));
  EXPECT_EQ(by_name.count("puts"), 0u);
  for (const tekhex_file::symbol &sym : tek.symbols)
    EXPECT_NE(std::string("234678").find(sym.digit), std::string::npos) << sym.name;
}

TEST_F(MorxElfTest, ArchivesOfObjects) {
  ASSERT_EQ(run_in(dir_, "'" + pak_program + "' rcs lib.a hello.o").status, 0);
  bool has_map = false;
  read_archive(read_file(dir_.file("lib.a")), &has_map);
  ASSERT_TRUE(has_map);
  const run_result r = rovaz("-s lib.a");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<member> members = read_archive(read_file(dir_.file("lib.a")), &has_map);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, "hello.o");
  EXPECT_FALSE(has_map);
}

// A thin archive's copy, and its in-place strip, hold the processed members
// themselves: their copies are gone once the output is written, and the
// files that the input names stay as they were.
TEST_F(MorxElfTest, ThinArchivesAreWrittenWithTheirMembers) {
  ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(run_in(dir_, "cp hello.o sub/other.o").status, 0);
  const std::string object = read_file(dir_.file("hello.o"));
  struct Case {
    const char *name;
    bool strip;          // the stripper, else the copier
    const char *args;    // turn thin.a into the archive `result`
    const char *single;  // the same on one object, hello.o to single.o
    const char *result;
  } const cases[] = {
      {"copy", false, "thin.a out.a", "hello.o single.o", "out.a"},
      {"strip in place", true, "-g thin.a", "-g -o single.o hello.o", "thin.a"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    run_in(dir_, "rm -f thin.a out.a single.o");
    ASSERT_EQ(run_in(dir_, "'" + pak_program + "' rcT thin.a hello.o sub/other.o").status, 0);
    ASSERT_EQ(read_file(dir_.file("thin.a")).compare(0, 8, "!<thin>\n"), 0);
    const run_result r = c.strip ? rovaz(c.args) : morx(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ((c.strip ? rovaz(c.single) : morx(c.single)).status, 0);
    const std::string expected = read_file(dir_.file("single.o"));
    const std::string bytes = read_file(dir_.file(c.result));
    ASSERT_EQ(bytes.compare(0, 8, "!<arch>\n"), 0);
    const std::vector<member> members = read_archive(bytes);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "hello.o");
    EXPECT_EQ(members[1].name, "other.o");
    for (const member &m : members) EXPECT_EQ(m.data, expected) << m.name;
    EXPECT_EQ(read_file(dir_.file("hello.o")), object);
    EXPECT_EQ(read_file(dir_.file("sub/other.o")), object);
    EXPECT_EQ(run_in(dir_, "ls").out.find("st"), std::string::npos);
  }
}

TEST_F(MorxElfTest, SymbolOptions) {
  dir_.write("helper.txt", "helper\n");
  dir_.write("main.txt", "main\n");
  dir_.write("counter.txt", "hidden_counter\n");
  dir_.write("pairs.txt", "main start\n");
  struct Case {
    bool strip;  // the stripper, in place; else the copier to out.o
    const char *args;
    const char *symbol;
    char bind;       // 0: absent
    int debug_info;  // 1 kept, 0 removed, -1 either
  } const cases[] = {
      {false, "-L helper", "helper", 'L', -1},
      {false, "-W helper", "helper", 'W', -1},
      {false, "--weaken", "main", 'W', -1},
      {false, "-G main", "helper", 'L', -1},
      {false, "--globalize-symbol hidden_counter", "hidden_counter", 'G', -1},
      {false, "-N main", "main", 0, 1},
      {false, "-w -N 'm?in'", "main", 0, -1},
      {false, "--strip-unneeded-symbol main", "main", 0, -1},
      {false, "-x", "hidden_counter", 0, -1},
      {false, "--prefix-symbols p_", "p_main", 'G', -1},
      {false, "--redefine-sym main=start", "start", 'G', -1},
      {false, "--add-symbol newsym=.text:0x10", "newsym", 'G', -1},
      {false, "--localize-symbols helper.txt", "helper", 'L', -1},
      {false, "--weaken-symbols helper.txt", "helper", 'W', -1},
      {false, "--keep-global-symbols main.txt", "visible_value", 'L', -1},
      {false, "--globalize-symbols counter.txt", "hidden_counter", 'G', -1},
      {false, "--strip-symbols main.txt", "main", 0, -1},
      {false, "--strip-unneeded-symbols main.txt", "main", 0, -1},
      {false, "--redefine-syms pairs.txt", "start", 'G', -1},
      {false, "-g", "hello.c", 0, 0},
      {false, "--keep-file-symbols -g", "hello.c", 'L', 0},
      {true, "-w -N 'm?in'", "main", 0, 1},
      {true, "-S", "hello.c", 0, 0},
      {true, "-d", "main", 'G', 0},
      {true, "--keep-file-symbols -g", "hello.c", 'L', 0},
      {true, "-x", "hidden_counter", 0, -1},
      {true, "-s -K main", "main", 'G', 0},
      {true, "-s -K main", "helper", 0, -1},
  };
  const std::string object = read_file(dir_.file("hello.o"));
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.strip ? "rovaz " : "morx ") + c.args + " " + c.symbol);
    dir_.write("copy.o", object);
    std::remove(dir_.file("out.o").c_str());
    const run_result r = c.strip ? rovaz(std::string(c.args) + " copy.o")
                                 : morx(std::string(c.args) + " copy.o out.o");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string result = read_file(dir_.file(c.strip ? "copy.o" : "out.o"));
    const std::map<std::string, char> binds = symbol_binds(result);
    const auto found = binds.find(c.symbol);
    EXPECT_EQ(found != binds.end() ? found->second : 0, c.bind);
    if (c.debug_info >= 0) {
      bool has_debug_info = false;
      for (const elf_section &s : read_elf64_sections(result))
        has_debug_info = has_debug_info || s.name == ".debug_info";
      EXPECT_EQ(has_debug_info, c.debug_info == 1);
    }
  }
}

}  // namespace
