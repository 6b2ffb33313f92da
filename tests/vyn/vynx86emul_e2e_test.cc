// The x86 emulations whose programs this kernel cannot run: x32 programs
// compiled by clang -mx32 and linked on the driver's own line, IAMCU objects,
// and the L1OM and K1OM formats (x86-64 objects marked with their machine).
// Their outputs are checked by a small reader: class, machine, format name,
// interpreter, relocation shapes and the layout of the built-in scripts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "../utils/program_test_util.h"
#include "elf32_reader.h"
#include "elf_reader.h"
#include "libquill/scratch_dir.h"

namespace {

const std::string vyn_program = MORVANE_BINARY_DIR "/bin/vyn";

constexpr unsigned EM_386_IAMCU = 6, EM_X86_64 = 62, EM_L1OM = 180, EM_K1OM = 181;
constexpr unsigned R_X86_64_RELATIVE = 8, R_X86_64_RELATIVE64 = 38;

// The default start of the text segment named by an emulation's built-in
// script, as `vyn --verbose` prints it.
uint64_t script_text_start(const ScratchDir &dir, const std::string &emulation,
                           std::string *script = nullptr) {
  const run_result r = run_shell(dir, vyn_program + " -m " + emulation + " --verbose");
  if (script != nullptr) *script = r.out;
  const std::string key = "SEGMENT_START(\"text-segment\", ";
  const size_t at = r.out.find(key);
  return at == std::string::npos ? 0 : std::strtoull(r.out.c_str() + at + key.size(), nullptr, 0);
}

std::string format_in_map(const ScratchDir &dir, const std::string &map) {
  for (const std::string &line : lines_of(read_file(dir.file(map))))
    if (line.rfind("OUTPUT(", 0) == 0 && line.back() == ')') {
      const size_t blank = line.find(' ');
      return line.substr(blank + 1, line.size() - blank - 2);
    }
  return std::string();
}

// Data whose 8-byte fields hold a pointer with and without an addend.
constexpr char x32_source[] = R"(#include <stdio.h>
int target = 7;
__asm__(".data\n.globl q64\n.globl q64b\n.p2align 3\nq64: .quad target\nq64b: .quad target+8\n");
int main(void) { printf("%d %p\n", target, (void *)stdout); return 0; }
)";

TEST(VynX32, StaticAndPositionIndependentProgramsHaveTheX32Shapes) {
  ScratchDir dir;
  dir.write("q.c", x32_source);
  ASSERT_EQ(run_shell(dir, "clang -mx32 -fPIE -c q.c -o q.o").status, 0);
  std::string script;
  const uint64_t text_start = script_text_start(dir, "elf32_x86_64", &script);
  EXPECT_EQ(text_start, 0x400000u);
  // The x32 layout has no place of its own for .plt.got: it is an orphan.
  EXPECT_EQ(script.find(".plt.got"), std::string::npos);
  EXPECT_NE(script.find("OUTPUT_FORMAT(\"elf32-x86-64\""), std::string::npos);

  for (const bool pie : {false, true}) {
    SCOPED_TRACE(pie ? "position-independent" : "static");
    const std::string out = pie ? "qp" : "qs";
    const run_result link = run_shell(dir, "clang -mx32 --ld-path=" + vyn_program +
                                               (pie ? " -pie" : " -static -no-pie") +
                                               " q.o -o " + out + " -Wl,-Map," + out + ".map");
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(format_in_map(dir, out + ".map"), "elf32-x86-64");
    const elf32_image img = read_elf32(read_file(dir.file(out)));
    ASSERT_TRUE(img.ok);
    EXPECT_EQ(img.elf_class, 1);
    EXPECT_EQ(img.machine, EM_X86_64);
    EXPECT_EQ(img.type, pie ? 3 : 2);  // ET_DYN, ET_EXEC
    const elf32_sym *target = img.symbol("target");
    const elf32_sym *q64 = img.symbol("q64");
    const elf32_sym *q64b = img.symbol("q64b");
    ASSERT_TRUE(target != nullptr && q64 != nullptr && q64b != nullptr);
    // A 64-bit pointer field is the 4-byte address and four zero bytes.
    const std::string field = img.at(q64->value, 8);
    ASSERT_EQ(field.size(), 8u);
    EXPECT_EQ(elf_get<uint32_t>(field, 4), 0u);
    if (!pie) {
      EXPECT_EQ(elf_get<uint32_t>(field, 0), target->value);
      EXPECT_EQ(elf_get<uint64_t>(img.at(q64b->value, 8), 0), uint64_t{target->value} + 8);
    }
    // GOT entries stay eight bytes wide.
    const elf32_section *got = img.section(".got");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->entsize, 8u);
    EXPECT_EQ(got->size % 8, 0u);
    const elf32_section *interp = img.section(".interp");
    if (!pie) {
      EXPECT_EQ(interp, nullptr);
      continue;
    }
    ASSERT_NE(interp, nullptr);
    EXPECT_EQ(img.bytes.substr(interp->offset, interp->size),
              std::string("/libx32/ld-linux-x32.so.2") + '\0');
    // Without an addend the pointer is a plain RELATIVE; with one it is
    // RELATIVE64 whose addend is the address plus the addend.
    const elf32_section *rela = img.section(".rela.dyn");
    ASSERT_NE(rela, nullptr);
    int seen = 0;
    for (const elf32_rela &r : img.relas(*rela)) {
      if (r.offset == q64->value) {
        EXPECT_EQ(r.type(), R_X86_64_RELATIVE);
        EXPECT_EQ(static_cast<uint32_t>(r.addend), target->value);
        ++seen;
      }
      if (r.offset == q64b->value) {
        EXPECT_EQ(r.type(), R_X86_64_RELATIVE64);
        EXPECT_EQ(static_cast<uint32_t>(r.addend), target->value + 8);
        ++seen;
      }
    }
    EXPECT_EQ(seen, 2);
  }
}

TEST(VynX32, AnAddendThatCrossesBit31IsRefused) {
  ScratchDir dir;
  // `low` (hidden, so bound inside the library) sits 16 bytes into a
  // shared library placed at 0; minus 16 the value crosses from negative
  // to non-negative.
  dir.write("n.s", ".data\n.zero 16\n.globl low\n.hidden low\nlow: .long 0\n.quad low-16\n");
  ASSERT_EQ(run_shell(dir, "clang -mx32 -c n.s -o n.o").status, 0);
  const run_result r = run_shell(dir, vyn_program + " -m elf32_x86_64 -shared -Tdata=0 n.o -o n.so");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("n.o: addend -0x10 in relocation R_X86_64_64 against symbol `low'"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(dir.file("n.so")));
}

TEST(VynX86Emulations, NoLibraryLinksHaveTheHeaderFormatAndLayoutOfTheirScript) {
  ScratchDir dir;
  dir.write("s.c", "int target = 3;\nint _start(void) { return target; }\n");
  ASSERT_EQ(run_shell(dir, "clang --target=i586-intel-elfiamcu -c s.c -o iamcu.o && "
                           "clang -O1 -c s.c -o x64.o").status,
            0);
  // The L1OM and K1OM objects are x86-64 objects marked with their machine.
  const std::string x64 = read_file(dir.file("x64.o"));
  for (const auto &[name, machine] : {std::pair{"l1om.o", EM_L1OM}, std::pair{"k1om.o", EM_K1OM}}) {
    std::string marked = x64;
    marked[18] = static_cast<char>(machine & 0xff);
    marked[19] = static_cast<char>(machine >> 8);
    dir.write(name, marked);
  }
  struct Case {
    const char *emulation;
    const char *object;
    int elf_class;
    unsigned machine;
    const char *format;
  } cases[] = {
      {"elf_iamcu", "iamcu.o", 1, EM_386_IAMCU, "elf32-iamcu"},
      {"elf_l1om", "l1om.o", 2, EM_L1OM, "elf64-l1om"},
      {"elf_k1om", "k1om.o", 2, EM_K1OM, "elf64-k1om"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.emulation);
    const std::string out = std::string(c.emulation) + ".out";
    const run_result r = run_shell(dir, vyn_program + " -m " + c.emulation + " -nostdlib " +
                                            c.object + " -o " + out + " -Map " + out + ".map");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(format_in_map(dir, out + ".map"), c.format);
    const uint64_t text_start = script_text_start(dir, c.emulation);
    const std::string bytes = read_file(dir.file(out));
    ASSERT_GT(bytes.size(), 64u);
    EXPECT_EQ(bytes[4], c.elf_class);
    EXPECT_EQ(static_cast<unsigned char>(bytes[18]) | static_cast<unsigned char>(bytes[19]) << 8,
              c.machine);
    // The first loaded segment begins where the built-in script puts the
    // text, headers included, and the entry point is _start.
    uint64_t first_load = 0, entry = 0, start = 0;
    if (c.elf_class == 1) {
      const elf32_image img = read_elf32(bytes);
      for (const elf32_segment &s : img.segments)
        if (s.type == 1) {
          first_load = s.vaddr;
          break;
        }
      entry = img.get<uint32_t>(24);
      start = img.symbol("_start") != nullptr ? img.symbol("_start")->value : 1;
    } else {
      const elf_image img = read_elf(bytes);
      for (const elf_segment &s : img.segments)
        if (s.type == 1) {
          first_load = s.vaddr;
          break;
        }
      entry = img.entry;
      start = img.symbol("_start") != nullptr ? img.symbol("_start")->value : 1;
    }
    EXPECT_EQ(first_load, text_start);
    EXPECT_EQ(entry, start);
  }
  // An x86-64 object is no L1OM input.
  const run_result mixed =
      run_shell(dir, vyn_program + " -m elf_l1om -nostdlib x64.o -o mixed.out");
  EXPECT_EQ(mixed.status, 1);
  EXPECT_NE(mixed.err.find("x64.o' is incompatible with l1om output"), std::string::npos)
      << mixed.err;
  EXPECT_FALSE(exists(dir.file("mixed.out")));
}

}  // namespace
