// Raw binary inputs: the object that the converter builds, read field by
// field by the test itself, and a program that prints a blob linked in with
// "-b binary".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "mandrel/binary.h"
#include "mandrel/errors.h"
#include "mandrel/mandrel_test_util.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/workqueue.h"

namespace {

using namespace mandrel;

class Published_options : public ::testing::Environment {
 public:
  void SetUp() override {
    static Errors errors("binary_test");
    set_parameters_errors(&errors);
    static Command_line *cmdline = new Command_line;
    cmdline->process(0, nullptr);
    set_parameters_options(&cmdline->options());
  }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new Published_options);

class Idle_task : public Task {
 public:
  Task_token *is_runnable() override { return nullptr; }
  void locks(Task_locker *) override {}
  void run(Workqueue *) override {}
  std::string get_name() const override { return "idle"; }
};

// Reads one field of the built object in its byte order.
struct Reader {
  const unsigned char *p;
  bool big;
  uint64_t get(size_t off, int n) const {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[off + (big ? i : n - 1 - i)];
    return v;
  }
  std::string str(size_t off) const { return reinterpret_cast<const char *>(p + off); }
};

TEST(Binary, BuiltObjectLaysOutHeaderSectionsDataSymbolsAndNames) {
  struct Case {
    const char *name;
    int size;
    bool big;
    std::string path;
    std::string contents;
    std::string symbol_stem;
  };
  const Case cases[] = {
      {"5 bytes, 64-bit: padded to 8", 64, false, "x86-64.bin", "hello", "_binary_x86_64_bin"},
      {"empty file", 64, false, "empty", "", "_binary_empty"},
      {"32-bit big-endian", 32, true, "d/logo.png", "abcdefg", "_binary_d_logo_png"},
      {"bytes above 0x7f become _", 32, false, "caf\xc3\xa9.dat", "z", "_binary_caf___dat"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    mkdir(dir.file("d").c_str(), 0755);
    dir.write(c.path, c.contents);
    // The names come from the path as given: convert from inside the
    // directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    Binary_to_elf binary(vadeda::EM_X86_64, c.size, c.big, c.path);
    Idle_task task;
    const bool converted = binary.convert(&task);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(converted);
    const Reader r{binary.converted_data(), c.big};
    const bool is64 = c.size == 64;
    const size_t E = is64 ? 64 : 52, H = is64 ? 64 : 40, S = is64 ? 24 : 16, A = c.size / 8;
    const int W = is64 ? 8 : 4;  // address-sized fields
    const size_t F = c.contents.size(), Fp = (F + A - 1) / A * A;

    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.p), 4), "\x7f" "ELF");
    EXPECT_EQ(r.p[4], is64 ? 2 : 1);
    EXPECT_EQ(r.p[5], c.big ? 2 : 1);
    EXPECT_EQ(r.p[6], 1);
    for (int i = 7; i < 16; ++i) EXPECT_EQ(r.p[i], 0);
    EXPECT_EQ(r.get(16, 2), 1u);   // ET_REL
    EXPECT_EQ(r.get(18, 2), 62u);  // the machine given
    EXPECT_EQ(r.get(20, 4), 1u);
    const size_t shoff_at = is64 ? 40 : 32, half_at = is64 ? 52 : 40;
    EXPECT_EQ(r.get(shoff_at, W), E);
    EXPECT_EQ(r.get(half_at, 2), E);
    EXPECT_EQ(r.get(half_at + 6, 2), H);
    EXPECT_EQ(r.get(half_at + 8, 2), 5u);
    EXPECT_EQ(r.get(half_at + 10, 2), 4u);

    // Section headers: name, type, flags, offset, size, link, info, align, entsize.
    auto sh = [&](int i, int field) {
      const size_t b = E + i * H;
      static const int off32[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36};
      static const int off64[] = {0, 4, 8, 16, 24, 32, 40, 44, 48, 56};
      static const int wide[] = {0, 0, 1, 1, 1, 1, 0, 0, 1, 1};
      return r.get(b + (is64 ? off64 : off32)[field], wide[field] ? W : 4);
    };
    const size_t shstr = sh(4, 4);
    const char *const names[] = {"", ".data", ".symtab", ".strtab", ".shstrtab"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.str(shstr + sh(i, 0)), names[i]);
    for (int f = 0; f < 10; ++f) EXPECT_EQ(sh(0, f), 0u);
    EXPECT_EQ(sh(1, 1), 1u);
    EXPECT_EQ(sh(1, 2), 3u);  // alloc and write
    EXPECT_EQ(sh(1, 4), E + 5 * H);
    EXPECT_EQ(sh(1, 5), F);
    EXPECT_EQ(sh(1, 8), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.p + E + 5 * H), F), c.contents);
    for (size_t i = F; i < Fp; ++i) EXPECT_EQ(r.p[E + 5 * H + i], 0);
    EXPECT_EQ(sh(2, 1), 2u);
    EXPECT_EQ(sh(2, 4), E + 5 * H + Fp);
    EXPECT_EQ(sh(2, 5), 4 * S);
    EXPECT_EQ(sh(2, 6), 3u);
    EXPECT_EQ(sh(2, 7), 1u);
    EXPECT_EQ(sh(2, 8), A);
    EXPECT_EQ(sh(2, 9), S);
    EXPECT_EQ(sh(3, 4), E + 5 * H + Fp + 4 * S);
    EXPECT_EQ(sh(4, 4), sh(3, 4) + sh(3, 5));
    EXPECT_EQ(binary.converted_size(), sh(4, 4) + sh(4, 5));

    // Symbols: name, value, size, info, shndx.
    struct Want {
      std::string name;
      uint64_t value, size;
      unsigned info, shndx;
    };
    const Want want[] = {{"", 0, 0, 0, 0},
                         {c.symbol_stem + "_start", 0, F, 0x10, 1},
                         {c.symbol_stem + "_end", F, 0, 0x10, 1},
                         {c.symbol_stem + "_size", F, 0, 0x10, 0xfff1}};
    for (int i = 0; i < 4; ++i) {
      const size_t b = sh(2, 4) + i * S;
      EXPECT_EQ(r.str(sh(3, 4) + r.get(b, 4)), want[i].name);
      EXPECT_EQ(r.get(b + (is64 ? 8 : 4), W), want[i].value);
      EXPECT_EQ(r.get(b + (is64 ? 16 : 8), W), want[i].size);
      EXPECT_EQ(r.p[b + (is64 ? 4 : 12)], want[i].info);
      EXPECT_EQ(r.p[b + (is64 ? 5 : 13)], 0);
      EXPECT_EQ(r.get(b + (is64 ? 6 : 14), 2), want[i].shndx);
    }
  }
}

TEST(Binary, UnreadableOrTooLargeInputFailsTheConversion) {
  ScratchDir dir;
  Idle_task task;
  Binary_to_elf missing(vadeda::EM_X86_64, 64, false, dir.file("missing"));
  EXPECT_FALSE(missing.convert(&task));
  EXPECT_EQ(missing.converted_data(), nullptr);
  // A sparse file of 4 GiB costs nothing on disk; a 32-bit object cannot
  // hold it, and the conversion stops before reading it.
  const std::string big = dir.file("big");
  dir.write("big", "");
  ASSERT_EQ(truncate(big.c_str(), off_t{1} << 32), 0);
  Binary_to_elf too_large(vadeda::EM_386, 32, false, big);
  EXPECT_FALSE(too_large.convert(&task));
  EXPECT_EQ(too_large.converted_data(), nullptr);
}

TEST(Binary, ProgramPrintsBlobLinkedWithFormatBinary) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("main", R"(
#include <stdio.h>
extern const char _binary_data_blob_1_txt_start[], _binary_data_blob_1_txt_end[];
extern const char _binary_data_blob_1_txt_size[];
int twice(int);
int main(void) {
  fwrite(_binary_data_blob_1_txt_start, 1,
         _binary_data_blob_1_txt_end - _binary_data_blob_1_txt_start, stdout);
  printf("%lu %d\n", (unsigned long)_binary_data_blob_1_txt_size, twice(21));
  return 0;
}
)", "-fno-pic"));
  ASSERT_TRUE(d.compile("twice", "int twice(int x) { return 2 * x; }\n"));
  mkdir(d.file("data").c_str(), 0755);
  d.dir().write("data/blob-1.txt", "blob contents\n");
  struct Case {
    const char *name;
    const char *inputs;
  };
  // "-b elf" after the blob brings the object after it back to ELF.
  const Case cases[] = {
      {"short option", "main.o -Wl,-b,binary,data/blob-1.txt,-b,elf twice.o"},
      {"long option", "main.o -Wl,--format=binary,data/blob-1.txt,--format=elf twice.o"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result link = run_shell(
        d.dir(), "timeout 120 clang -static -no-pie --ld-path=" + quote(mandrel_path()) + " " +
                     c.inputs + " -o prog");
    ASSERT_EQ(link.status, 0) << link.err;
    const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "blob contents\n14 42\n");
  }
  const run_result missing = d.mandrel("-m elf_x86_64 -b binary nothing.bin -o out");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nothing.bin"), std::string::npos) << missing.err;
  EXPECT_FALSE(exists(d.file("out")));
}

}  // namespace
