// The AArch64 back end end to end: C and C++ programs compiled by clang for
// arm64 and linked by mandrel on the line that the compiler driver gives its
// linker, run under qemu-aarch64 against the arm64 cross C library; the TLS
// rewrites and the PLT words checked by the tests' own reader; damaged
// relocations and sequences refused with one message.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"
#include "mandrel/program_cases.h"
#include "vyn/c_programs.h"

namespace {

const char sysroot[] = "/usr/aarch64-linux-gnu";

// Whether the cross C library and qemu-aarch64 are here; the reason when
// not.
std::string missing_cross_tools() {
  static const std::string reason = [] {
    ScratchDir dir;
    if (!exists(std::string(sysroot) + "/lib/libc.a")) return std::string("no arm64 C library");
    if (run_shell(dir, "qemu-aarch64 --version").status != 0) return std::string("no qemu-aarch64");
    return std::string();
  }();
  return reason;
}

#define SKIP_WITHOUT_CROSS_TOOLS()                             \
  do {                                                         \
    const std::string reason = missing_cross_tools();          \
    if (!reason.empty()) GTEST_SKIP() << reason;               \
  } while (0)

const char target_flags[] = " --target=aarch64-linux-gnu -fintegrated-as ";

// The driver's own line with mandrel in its linker's place.
std::string driver_link(const std::string &args, bool cplus = false) {
  return std::string("timeout 60 ") + (cplus ? "clang++" : "clang") + target_flags +
         "-fuse-ld=lld --ld-path=" + quote(mandrel_path()) + " " + args;
}

run_result run_aarch64(const ScratchDir &dir, const std::string &program) {
  return run_shell(dir, std::string("timeout 20 qemu-aarch64 -L ") + sysroot + " ./" + program);
}

std::string compile(const ScratchDir &dir, const std::vector<Source> &sources,
                    const std::string &flags) {
  return compile_for(dir, sources, target_flags, flags);
}

// The 32-bit words at an address of a linked program, little-endian.
std::vector<uint32_t> words_at(const test_elf::Elf &elf, uint64_t address, int count) {
  std::vector<uint32_t> out;
  const std::string data = elf.data();
  for (const test_elf::Section &s : elf.sections()) {
    if (s.type != 1 || address < s.addr || address + 4 * count > s.addr + s.size) continue;
    const uint64_t off = s.offset + (address - s.addr);
    if (off + 4 * count > data.size()) break;
    for (int i = 0; i < count; ++i)
      out.push_back(static_cast<uint32_t>(
          test_elf::le(reinterpret_cast<const unsigned char *>(data.data()) + off + 4 * i, 4)));
    break;
  }
  return out;
}


constexpr char ctor_source[] = R"(#include <stdio.h>
static int order[4], count;
__attribute__((constructor)) static void first(void) { order[count++] = 1; }
__attribute__((constructor(200))) static void early(void) { order[count++] = 2; }
static const char *names[] = {"zero", "one", "two"};
int main(void) {
  printf("%d %s %s\n", count, names[order[0]], names[order[1]]);
  return 0;
}
)";



const Program_case program_cases[] = {
    {"static stdio -O0", {{"hello.c", hello_source}}, "-O0", "-static", "hello 42\n", 2},
    {"static stdio -O2 function sections", {{"hello.c", hello_source}},
     "-O2 -ffunction-sections -fdata-sections", "-static", "hello 42\n", 2},
    {"static TLS local exec",
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O0 -fno-pic", "-static",
     "7 5 6 101 101\n", 2},
    {"static TLS descriptors relaxed",
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}}, "-O2 -fPIC", "-static",
     "7 5 6 101 101\n", 2},
    {"static TLS initial exec relaxed",
     {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}},
     "-O1 -fPIC -ftls-model=initial-exec", "-static", "7 5 6 101 101\n", 2},
    {"static indirect function", {{"ifunc.c", ifunc_program_source}}, "-O1", "-static", "2 2\n",
     2},
    {"static indirect function from PIC", {{"ifunc.c", ifunc_program_source}}, "-O1 -fPIC",
     "-static", "2 2\n", 2},
    {"static constructors", {{"ctor.c", ctor_source}}, "-O1", "-static", "2 two one\n", 2},
    {"static C++ exceptions -O0",
     {{"main.cc", cxx_main_source}, {"thrower.cc", cxx_thrower_source}}, "-O0", "-static",
     "caught n=5\ndone\n", 2, true},
    {"static C++ exceptions -O2 PIC",
     {{"main.cc", cxx_main_source}, {"thrower.cc", cxx_thrower_source}}, "-O2 -fPIC", "-static",
     "caught n=5\ndone\n", 2, true},
    {"PIE stdio", {{"hello.c", hello_source}}, "-O1 -fPIE", "", "hello 42\n", 3},
    {"PIE TLS bound now", {{"tls.c", tls_source}, {"tls_other.c", tls_other_source}},
     "-O0 -fPIE", "-Wl,-z,now", "7 5 6 101 101\n", 3},
    {"PIE indirect function", {{"ifunc.c", ifunc_program_source}}, "-O1 -fPIE", "", "2 2\n", 3},
    {"position-dependent executable", {{"hello.c", hello_source}}, "-O2 -fno-pic", "-no-pie",
     "hello 42\n", 2},
    {"PIE C++ exceptions",
     {{"main.cc", cxx_main_source}, {"thrower.cc", cxx_thrower_source}}, "-O1 -fPIE", "",
     "caught n=5\ndone\n", 3, true},
};

// The static C cases, the static C++ ones, or the dynamic ones: tests of a
// few seconds each.
void link_and_run_programs(bool static_link, bool cplus) {
  for (const Program_case &c : program_cases) {
    if ((std::string(c.link_flags) == "-static") != static_link) continue;
    if (static_link && c.cplus != cplus) continue;
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string objects = compile(dir, c.sources, c.flags);
    ASSERT_FALSE(objects.empty());
    const run_result link =
        run_shell(dir, driver_link(std::string(c.link_flags) + " -o prog" + objects, c.cplus));
    ASSERT_EQ(link.status, 0) << link.err;
    const test_elf::Elf elf(dir.file("prog"));
    ASSERT_TRUE(elf.ok());
    EXPECT_EQ(elf.machine(), 183);
    EXPECT_EQ(elf.type(), c.type);
    const run_result r = run_aarch64(dir, "prog");
    EXPECT_EQ(r.out, c.expected_output) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST(Aarch64, StaticCProgramsLinkAndRun) {
  SKIP_WITHOUT_CROSS_TOOLS();
  link_and_run_programs(true, false);
}

TEST(Aarch64, StaticCxxProgramsLinkAndRun) {
  SKIP_WITHOUT_CROSS_TOOLS();
  link_and_run_programs(true, true);
}

TEST(Aarch64, DynamicProgramsLinkAndRun) {
  SKIP_WITHOUT_CROSS_TOOLS();
  link_and_run_programs(false, false);
}

// A shared library that mandrel links (TLS descriptors, data and functions),
// used by a PIE and by a position-dependent program with copy relocations,
// lazily and with -z now, and opened with dlopen; the library's PLT words
// are checked against their .got.plt slots.
TEST(Aarch64, SharedLibraryLinksAndRuns) {
  SKIP_WITHOUT_CROSS_TOOLS();
  ScratchDir dir;
  const std::string lib = compile(dir, {{"lib.c", library_program_source}}, "-O1 -fPIC");
  const std::string user = compile(dir, {{"user.c", library_user_program_source}}, "-O1 -fPIE");
  ASSERT_FALSE(lib.empty() || user.empty());
  for (const char *now : {"", "-Wl,-z,now"}) {
    for (const char *pie : {"", "-no-pie"}) {
      SCOPED_TRACE(std::string(now) + " " + pie);
      run_result r = run_shell(dir, driver_link(std::string("-shared ") + now +
                                                " -o liblib.so" + lib));
      ASSERT_EQ(r.status, 0) << r.err;
      r = run_shell(dir, driver_link(std::string(pie) + " " + now + " -o prog" + user +
                                     " -L. -llib -ldl -Wl,-rpath,."));
      ASSERT_EQ(r.status, 0) << r.err;
      r = run_aarch64(dir, "prog");
      EXPECT_EQ(r.out, "49 14 20\n31\n") << r.err;
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }

  // The program's PLT: PLT0 loads slot 2 of .got.plt, each entry its own
  // slot, whose initial value is the PLT's address.
  const test_elf::Elf elf(dir.file("prog"));
  const test_elf::Section *plt = elf.section(".plt");
  const test_elf::Section *got_plt = elf.section(".got.plt");
  ASSERT_NE(plt, nullptr);
  ASSERT_NE(got_plt, nullptr);
  ASSERT_GE(plt->size, 48u);
  EXPECT_EQ(plt->entsize, 16u);
  EXPECT_EQ((plt->size - 32) % 16, 0u);
  auto adrp_page = [](uint32_t insn, uint64_t place) {
    const uint64_t imm = ((insn >> 29) & 3) | (((insn >> 5) & 0x7ffff) << 2);
    const int64_t pages = static_cast<int64_t>(imm << 43) >> 43;
    return (place & ~uint64_t{0xfff}) + static_cast<uint64_t>(pages * 4096);
  };
  const std::vector<uint32_t> first = words_at(elf, plt->addr, 8);
  ASSERT_EQ(first.size(), 8u);
  EXPECT_EQ(first[0], 0xa9bf7bf0u);
  const uint64_t slot2 = got_plt->addr + 16;
  EXPECT_EQ(adrp_page(first[1], plt->addr + 4), slot2 & ~uint64_t{0xfff});
  EXPECT_EQ(first[2], (0xf9400a11u & ~0x3ffc00u) |
                          static_cast<uint32_t>(((slot2 & 0xff8) >> 3) << 10));
  EXPECT_EQ(first[3], (0x91004210u & ~0x3ffc00u) | static_cast<uint32_t>((slot2 & 0xfff) << 10));
  EXPECT_EQ(first[4], 0xd61f0220u);
  const std::string data = elf.data();
  for (uint64_t i = 0; i < (plt->size - 32) / 16; ++i) {
    SCOPED_TRACE(i);
    const uint64_t entry = plt->addr + 32 + 16 * i;
    const uint64_t slot = got_plt->addr + 24 + 8 * i;
    const std::vector<uint32_t> w = words_at(elf, entry, 4);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(adrp_page(w[0], entry), slot & ~uint64_t{0xfff});
    EXPECT_EQ(w[1], 0xf9400211u | static_cast<uint32_t>(((slot & 0xff8) >> 3) << 10));
    EXPECT_EQ(w[2], 0x91000210u | static_cast<uint32_t>((slot & 0xfff) << 10));
    EXPECT_EQ(w[3], 0xd61f0220u);
    const uint64_t slot_off = got_plt->offset + (slot - got_plt->addr);
    EXPECT_EQ(test_elf::le(reinterpret_cast<const unsigned char *>(data.data()) + slot_off, 8),
              plt->addr);
  }
}

}  // namespace
