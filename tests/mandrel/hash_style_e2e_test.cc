// The dynamic hash tables end to end: a shared library and a program that
// uses it, linked by mandrel on the compiler driver's line with the
// driver's --hash-style taken away (so mandrel's own default decides), for
// every target whose programs run here, natively or under qemu-user; the
// tables' words and bucket counts read back by the tests' own reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/cross_target.h"
#include "mandrel/mandrel_test_util.h"

namespace {

using cross_elf::Elf;

constexpr uint32_t sht_hash = 5;

const char lib_source[] = R"(
int lib_value(int x) { return x * 3 + 1; }
const char *lib_name(void) { return "lib"; }
)";

const char main_source[] = R"(
#include <stdio.h>
int lib_value(int);
const char *lib_name(void);
int main(void) { printf("%s %d\n", lib_name(), lib_value(13)); return 0; }
)";

// The linker line that the driver prints for `args`, with mandrel in the
// linker's place and without the driver's --hash-style; "" when the driver
// gives none.
std::string mandrel_line(const ScratchDir &dir, const std::string &driver,
                         const std::string &args) {
  std::vector<std::string> words = driver_linker_words(dir, driver, args);
  if (words.empty()) return "";
  words[0] = mandrel_path();
  std::string out = "timeout 120";
  for (const std::string &w : words)
    if (w.rfind("--hash-style=", 0) != 0) out += " " + quote(w);
  return out;
}

// Looks name up through a System V .hash table as the loader does: the
// bucket of its hash, then the chain through the symbol indexes.
bool found_through_hash(const Elf &elf, const cross_elf::Section &hash,
                        const std::vector<cross_elf::Sym> &dynsym, const std::string &name) {
  const int w = static_cast<int>(hash.entsize);
  const uint64_t nbucket = elf.read(hash.offset, w), nchain = elf.read(hash.offset + w, w);
  uint32_t h = 0;
  for (unsigned char c : name) {
    h = (h << 4) + c;
    const uint32_t g = h & 0xf0000000;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  uint64_t index = elf.read(hash.offset + (2 + h % nbucket) * w, w);
  for (size_t steps = 0; index != 0 && steps <= nchain; ++steps) {
    if (index < dynsym.size() && dynsym[index].name == name) return true;
    if (index >= nchain) return false;
    index = elf.read(hash.offset + (2 + nbucket + index) * w, w);
  }
  return false;
}

// The words of .hash are 8 bytes on S/390, 4 everywhere else.
unsigned hash_word_of(const Running_target &t) {
  return std::string(t.name) == "S/390" ? 8 : 4;
}

// Without --hash-style only .hash is made, in the target's word size, and
// the loader finds the library's functions through it.
TEST(HashStyle, DefaultStyleLinksProgramsThatRun) {
  for (const Running_target &t : running_targets) {
    SCOPED_TRACE(t.name);
    ScratchDir dir;
    const std::string why = t.missing(dir);
    if (!why.empty()) {
      std::printf("[  SKIPPED ] %s: %s\n", t.name, why.c_str());
      continue;
    }
    const Cross_target target = t.harness();
    const unsigned hash_word = hash_word_of(t);
    ASSERT_FALSE(target.compile(dir, {{"lib.c", lib_source}}, "-O1 -fPIC").empty());
    ASSERT_FALSE(target.compile(dir, {{"main.c", main_source}}, "-O1").empty());
    const std::string driver = "clang " + target.target_flags + " " + target.link_flags;
    const std::string lib_line = mandrel_line(dir, driver, "-shared lib.o -o liblib.so");
    const std::string prog_line =
        mandrel_line(dir, driver, "main.o -L. -llib -Wl,-rpath,. -o prog");
    ASSERT_FALSE(lib_line.empty());
    run_result r = run_shell(dir, lib_line);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_shell(dir, prog_line);
    ASSERT_EQ(r.status, 0) << r.err;

    for (const char *file : {"liblib.so", "prog"}) {
      SCOPED_TRACE(file);
      const Elf elf(dir.file(file));
      ASSERT_TRUE(elf.ok());
      const cross_elf::Section *hash = elf.section(".hash");
      ASSERT_NE(hash, nullptr);
      EXPECT_EQ(hash->type, sht_hash);
      EXPECT_EQ(hash->entsize, hash_word);
      EXPECT_EQ(elf.section(".gnu.hash"), nullptr);
      const std::vector<cross_elf::Sym> dynsym = elf.symbols(".dynsym");
      const uint64_t nbucket = elf.read(hash->offset, hash_word);
      const uint64_t nchain = elf.read(hash->offset + hash_word, hash_word);
      EXPECT_EQ(nchain, dynsym.size());
      EXPECT_EQ(hash->size, (2 + nbucket + nchain) * hash_word);
      for (const std::string name : {"lib_value", "lib_name"})
        EXPECT_TRUE(found_through_hash(elf, *hash, dynsym, name)) << name;
    }
    target.expect_runs(dir, "prog", "lib 40\n");
  }
}

// The bucket counts: the largest prime of the table that the number of
// hashed names reaches, scaled by --hash-bucket-empty-fraction; .gnu.hash
// has at least two buckets once any name is hashed.
TEST(HashStyle, BucketCountsFollowTheNamesAndTheEmptyFraction) {
  struct Case {
    const char *name;
    int functions;    // in the shared library
    bool executable;  // a program exporting main, using the library
    const char *options;
    size_t globals;  // global .dynsym entries
    uint32_t hash_buckets, gnu_buckets;
  };
  const Case cases[] = {
      {"sixteen names", 13, false, "", 16, 3, 3},
      {"sixteen names, half empty", 13, false, "--hash-bucket-empty-fraction=0.5", 16, 17, 17},
      {"a hundred names", 97, false, "", 100, 97, 97},
      {"a hundred names, half empty", 97, false, "--hash-bucket-empty-fraction=0.5", 100, 197, 197},
      {"one hashed name", 1, true, "--export-dynamic-symbol=main", 2, 1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    std::string lib;
    for (int i = 0; i < c.functions; ++i)
      lib += "int f" + std::to_string(i) + "(void) { return " + std::to_string(i) + "; }\n";
    ASSERT_TRUE(d.compile("lib", lib, "-fPIC"));
    // The program's library exports its functions only: a name that it
    // exported too, such as its own _end, the program would export again.
    d.dir().write("lib.map", "{ global: f*; local: *; };\n");
    run_result r = d.mandrel("-shared --hash-style=both lib.o -o liblib.so " +
                             std::string(c.executable ? "--version-script=lib.map" : c.options));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = "liblib.so";
    if (c.executable) {
      ASSERT_TRUE(d.compile("main", "int f0(void);\nint main(void) { return f0(); }\n"));
      r = d.mandrel("--hash-style=both -e main " + std::string(c.options) +
                    " main.o liblib.so -o prog");
      ASSERT_EQ(r.status, 0) << r.err;
      out = "prog";
    }
    const Elf elf(d.file(out));
    ASSERT_TRUE(elf.ok());
    const cross_elf::Section *hash = elf.section(".hash");
    const cross_elf::Section *gnu = elf.section(".gnu.hash");
    ASSERT_NE(hash, nullptr);
    ASSERT_NE(gnu, nullptr);
    const cross_elf::Section *dynsym = elf.section(".dynsym");
    ASSERT_NE(dynsym, nullptr);
    EXPECT_EQ(elf.symbols(".dynsym").size() - dynsym->info, c.globals);
    EXPECT_EQ(elf.read(hash->offset, 4), c.hash_buckets);
    EXPECT_EQ(elf.read(gnu->offset, 4), c.gnu_buckets);
  }
}

}  // namespace
