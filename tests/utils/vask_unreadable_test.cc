// The dumper on a file whose symbol table the library cannot read: the
// failure is reported, the exit status is 1, and the files after it are
// still dumped in full.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libquill/scratch_dir.h"
#include "program_test_util.h"

namespace {

const std::string vask_program = MORVANE_BINARY_DIR "/bin/vask";

run_result run_in(const ScratchDir &dir, const std::string &command) {
  return run_shell(dir, "LC_ALL=C timeout 60 " + command);
}

template <typename T>
T read_at(const std::string &bytes, std::size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

template <typename T>
void write_at(std::string &bytes, std::size_t offset, T value) {
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// Points the symbol table section of a little-endian ELF64 object past the
// end of the file; false when the object has no symbol table.
bool misplace_symbol_table(std::string &bytes) {
  constexpr std::size_t e_shoff = 0x28;
  constexpr std::size_t e_shentsize = 0x3a;
  constexpr std::size_t e_shnum = 0x3c;
  constexpr std::size_t sh_type = 0x04;
  constexpr std::size_t sh_offset = 0x18;
  constexpr std::uint32_t sht_symtab = 2;
  constexpr std::uint64_t past_end_factor = 4;
  const auto table = read_at<std::uint64_t>(bytes, e_shoff);
  const auto entry_size = read_at<std::uint16_t>(bytes, e_shentsize);
  const auto count = read_at<std::uint16_t>(bytes, e_shnum);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t header = table + static_cast<std::size_t>(i) * entry_size;
    if (read_at<std::uint32_t>(bytes, header + sh_type) != sht_symtab) continue;
    write_at<std::uint64_t>(bytes, header + sh_offset, bytes.size() * past_end_factor);
    return true;
  }
  return false;
}

TEST(VaskUnreadableTest, DamagedSymbolTableDoesNotEndTheDump) {
  ScratchDir dir;
  {
    std::ofstream source(dir.file("t.c"));
    source << "int counter;\nint add(int a) { return a + counter++; }\n";
  }
  ASSERT_EQ(run_in(dir, "clang -c -O1 -o good.o t.c").status, 0);
  std::string bytes = read_file(dir.file("good.o"));
  ASSERT_TRUE(misplace_symbol_table(bytes));
  {
    std::ofstream out(dir.file("bad.o"), std::ios::binary);
    out << bytes;
  }

  struct Case {
    const char *name;
    const char *options;
    const char *good_file_text;  // what the undamaged file after it still shows
  };
  const Case cases[] = {
      {"symbols", "-t", "SYMBOL TABLE:"},
      {"relocations", "-r", "RELOCATION RECORDS FOR [.text]:"},
      {"disassembly", "-d", "<add>:"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run_in(dir, vask_program + " " + c.options + " bad.o good.o");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("failed to read symbol table from: bad.o"), std::string::npos) << r.err;
    const std::size_t good = r.out.find("good.o:     file format");
    ASSERT_NE(good, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.good_file_text, good), std::string::npos) << r.out;
  }
}

}  // namespace
