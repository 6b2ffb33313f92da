// MRI command files (-c): a freestanding program laid out by ORDER, SECT,
// BASE, ALIGN, ALIAS, PUBLIC, LOAD, NAME and START runs; FORMAT S writes
// S-records that a small parser checks against the ELF link of the same
// layout; and the errors of the format.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../utils/program_test_util.h"
#include "elf_reader.h"
#include "libquill/scratch_dir.h"

namespace {

const std::string vyn_program = MORVANE_BINARY_DIR "/bin/vyn";

constexpr char program_source[] = R"(static long sys(long n, long a, long b, long c) {
  long r;
  __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return r;
}
__attribute__((section(".code"))) const char from_code[] = "aliased\n";
const char greeting[] = "laid out by MRI\n";
extern char exit_code[];
long counter = 40;
void _start(void) {
  sys(1, 1, (long)greeting, sizeof greeting - 1);
  sys(1, 1, (long)from_code, sizeof from_code - 1);
  sys(60, (long)exit_code + counter - 40, 0, 0);
}
)";

constexpr char layout_commands[] = R"(; a command file in the MRI style
ORDER .text .rodata .data
sect .text $200000
SECT .data = $403000
ALIGN .data = 16
ALIAS .rodata, .code
PUBLIC exit_code = 3
LOAD prog.o
START _start
)";

void compile(const ScratchDir &dir) {
  {
    std::ofstream out(dir.file("prog.c"));
    out << program_source;
  }
  ASSERT_EQ(run_shell(dir, "clang -O1 -fno-asynchronous-unwind-tables -fno-pic "
                           "-fno-stack-protector -c prog.c")
                .status,
            0);
}

run_result link_with(const ScratchDir &dir, const std::string &commands) {
  {
    std::ofstream out(dir.file("cmds.mri"));
    out << commands;
  }
  return run_shell(dir, vyn_program + " -m elf_x86_64 -c cmds.mri");
}

TEST(VynMri, ProgramLaidOutByCommandsRuns) {
  ScratchDir dir;
  compile(dir);
  const run_result linked = link_with(dir, std::string(layout_commands) + "NAME mri.out\n");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const elf_image img = read_elf(read_file(dir.file("mri.out")));
  ASSERT_TRUE(img.ok);
  // ORDER fixes the sequence; SECT the two addresses; .rodata follows .text.
  std::vector<std::string> order;
  for (const elf_section &s : img.sections)
    if (s.name == ".text" || s.name == ".rodata" || s.name == ".data") order.push_back(s.name);
  EXPECT_EQ(order, (std::vector<std::string>{".text", ".rodata", ".data"}));
  ASSERT_NE(img.section(".text"), nullptr);
  ASSERT_NE(img.section(".rodata"), nullptr);
  ASSERT_NE(img.section(".data"), nullptr);
  EXPECT_EQ(img.section(".text")->addr, 0x200000u);
  EXPECT_EQ(img.section(".data")->addr, 0x403000u);
  EXPECT_EQ(img.section(".data")->align, 16u);
  EXPECT_GE(img.section(".rodata")->addr,
            img.section(".text")->addr + img.section(".text")->size);
  EXPECT_EQ(img.section(".code"), nullptr) << "ALIAS puts .code into .rodata";
  ASSERT_NE(img.symbol("_start"), nullptr);
  EXPECT_EQ(img.entry, img.symbol("_start")->value);
  ASSERT_NE(img.symbol("exit_code"), nullptr);
  EXPECT_EQ(img.symbol("exit_code")->value, 3u);
  const run_result r = run_shell(dir, "timeout 10 ./mri.out");
  EXPECT_EQ(r.out, "laid out by MRI\naliased\n");
  EXPECT_EQ(r.status, 3);
}

// The records of an S-record file: every line's checksum verified, data by
// address, the start address.
struct srecords {
  bool ok = true;
  std::string error;
  std::map<uint32_t, unsigned char> data;
  bool have_start = false;
  uint32_t start = 0;
};

srecords parse_srecords(const std::string &text) {
  srecords out;
  for (const std::string &raw : lines_of(text)) {
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 4 || line[0] != 'S' || (line.size() % 2) != 0) {
      out.ok = false;
      out.error = "bad line " + line;
      return out;
    }
    std::vector<unsigned> bytes;
    for (std::size_t i = 2; i + 1 < line.size(); i += 2)
      bytes.push_back(static_cast<unsigned>(std::stoul(line.substr(i, 2), nullptr, 16)));
    unsigned sum = 0;
    for (unsigned b : bytes) sum += b;
    if (bytes.empty() || bytes[0] + 1 != bytes.size() || (sum & 0xff) != 0xff) {
      out.ok = false;
      out.error = "bad count or checksum in " + line;
      return out;
    }
    const char type = line[1];
    const std::size_t addr_len = type == '1' || type == '9'   ? 2
                                 : type == '2' || type == '8' ? 3
                                 : type == '3' || type == '7' ? 4
                                                              : 2;
    uint32_t addr = 0;
    for (std::size_t i = 0; i < addr_len; ++i) addr = addr << 8 | bytes[1 + i];
    if (type >= '1' && type <= '3')
      for (std::size_t i = 1 + addr_len; i + 1 < bytes.size(); ++i)
        out.data[addr + static_cast<uint32_t>(i - 1 - addr_len)] = static_cast<unsigned char>(bytes[i]);
    if (type >= '7' && type <= '9') {
      out.have_start = true;
      out.start = addr;
    }
  }
  return out;
}

TEST(VynMri, FormatSWritesSRecords) {
  ScratchDir dir;
  compile(dir);
  ASSERT_EQ(link_with(dir, std::string(layout_commands) + "NAME mri.out\n").status, 0);
  const run_result linked =
      link_with(dir, std::string(layout_commands) + "NAME mri.srec\nFORMAT S\n");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const srecords recs = parse_srecords(read_file(dir.file("mri.srec")));
  ASSERT_TRUE(recs.ok) << recs.error;
  const elf_image img = read_elf(read_file(dir.file("mri.out")));
  ASSERT_TRUE(img.ok);
  ASSERT_TRUE(recs.have_start);
  EXPECT_EQ(recs.start, img.entry);
  // Every loaded byte of the ELF link is in the records at its address.
  for (const char *name : {".text", ".rodata", ".data"}) {
    const elf_section *s = img.section(name);
    ASSERT_NE(s, nullptr) << name;
    const std::string bytes = img.contents(*s);
    for (uint64_t i = 0; i < bytes.size(); ++i) {
      const auto it = recs.data.find(static_cast<uint32_t>(s->addr + i));
      ASSERT_NE(it, recs.data.end()) << name << "+" << i;
      ASSERT_EQ(it->second, static_cast<unsigned char>(bytes[i])) << name << "+" << i;
    }
  }
}

struct mri_error_case {
  const char *name;
  const char *commands;
  const char *message;
};

const mri_error_case mri_error_cases[] = {
    {"unknown keyword", "LOAD prog.o\nFROB\n",
     "unrecognised keyword in MRI style script 'FROB'"},
    {"unknown format", "LOAD prog.o\nFORMAT s\n", "unknown format type s"},
    {"format of a target not configured", "LOAD prog.o\nFORMAT IEEE\n", "target ieee not found"},
    {"syntax error", "LOAD prog.o\nSECT\n", "cmds.mri:3: syntax error in MRI style script"},
    {"a # comment takes the newline", "LOAD prog.o # loaded\nSTART _start\n",
     "syntax error in MRI style script"},
};

class VynMriError : public ::testing::TestWithParam<mri_error_case> {};

TEST_P(VynMriError, FailsWithTheMessage) {
  const mri_error_case &c = GetParam();
  ScratchDir dir;
  compile(dir);
  const run_result r = link_with(dir, c.commands);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir.file("a.out")));
}

INSTANTIATE_TEST_SUITE_P(Cases, VynMriError, ::testing::ValuesIn(mri_error_cases),
                         [](const ::testing::TestParamInfo<mri_error_case> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// A ";" or "*" comment leaves the newline; a file without ORDER, SECT or
// ABSOLUTE makes no output sections of its own: every section is an orphan.
TEST(VynMri, CommentsAndNoLayout) {
  ScratchDir dir;
  compile(dir);
  const run_result r =
      link_with(dir, "LOAD prog.o ; loaded\n* a comment line\n\nPUBLIC exit_code, 3\nSTART _start\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const elf_image img = read_elf(read_file(dir.file("a.out")));
  ASSERT_TRUE(img.ok);
  ASSERT_NE(img.symbol("exit_code"), nullptr);
  EXPECT_EQ(img.symbol("exit_code")->value, 3u);
  ASSERT_NE(img.symbol("_start"), nullptr);
  EXPECT_EQ(img.entry, img.symbol("_start")->value);
  ASSERT_NE(img.section(".code"), nullptr) << "without ALIAS .code stays its own section";
}

}  // namespace
