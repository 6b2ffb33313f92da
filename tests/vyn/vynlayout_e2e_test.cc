// What a link lays out and reports, end to end: scripts with memory
// regions, program headers, overlays and data statements, build-ID notes,
// the map file, relocatable links, address options, and the diagnostics of
// failed links.  The truth about each output comes from a reader of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../utils/program_test_util.h"
#include "../zel/elf_test_reader.h"
#include "elf32_reader.h"
#include "elf_reader.h"
#include "libquill/scratch_dir.h"

namespace {

const std::string vyn = MORVANE_BINARY_DIR "/bin/vyn";

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

void write(const ScratchDir &dir, const std::string &name, const std::string &text) {
  std::ofstream(dir.file(name)) << text;
}

elf_image image(const ScratchDir &dir, const std::string &name) {
  return read_elf(read_file(dir.file(name)));
}

// A program that needs no C library: it writes with a system call and
// exits with a status the test checks.
constexpr char bare_source[] = R"(
extern const unsigned char data_stmts[15];
extern char provided_sym[];
static const char message[] = "from the script\n";
int counter = 5;
__attribute__((section(".text.start"))) void _start(void) {
  long r;
  __asm__ volatile("syscall" : "=a"(r) : "a"(1), "D"(1), "S"(message), "d"(sizeof message - 1)
                   : "rcx", "r11", "memory");
  unsigned sum = 0;
  for (int i = 0; i < 15; ++i) sum += data_stmts[i];
  int status = (sum & 0xff) == 0xf8 && (unsigned long)provided_sym == 0x1234 && counter == 5 ? 7 : 1;
  __asm__ volatile("syscall" ::"a"(60), "D"(status));
  for (;;) {}
}
__attribute__((section(".text.b_second"))) int second(void) { return 2; }
__attribute__((section(".text.a_first"))) int first(void) { return 1; }
)";

constexpr char bare_script[] = R"(MEMORY {
  ROM (rx) : ORIGIN = 0x400000, LENGTH = 1M
  RAM (rw) : ORIGIN = 0x600000, LENGTH = 64K
}
REGION_ALIAS("CODE", ROM);
PHDRS { text PT_LOAD; data PT_LOAD; }
ENTRY(_start)
SECTIONS {
  .text : SUBALIGN(32) { KEEP(*(.text.start)) *(SORT(.text.*)) *(.text) } > CODE :text
  .rodata ALIGN(0x40) : {
    *(.rodata*)
    data_stmts = .;
    BYTE(0x11) SHORT(0x2233) LONG(0x44556677) QUAD(0x8899aabbccddeeff)
  } > CODE :text
  .data : AT(0x480000) { *(.data*) FILL(0xabcd) . += 6; } > RAM :data
  PROVIDE(provided_sym = 0x1234);
  PROVIDE(unused_sym = 0x99);
  ASSERT(SIZEOF(.text) > 0, "no text")
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame) }
}
)";

TEST(VynLayout, ScriptWithRegionsAndProgramHeadersRuns) {
  ScratchDir dir;
  write(dir, "bare.c", bare_source);
  write(dir, "bare.ld", bare_script);
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -fno-pic -fno-asynchronous-unwind-tables -o bare.o bare.c")
                .status,
            0);
  const run_result linked =
      run_shell(dir, vyn + " -m elf_x86_64 -T bare.ld -Map bare.map -o bare bare.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const run_result ran = run_shell(dir, "timeout 10 ./bare");
  EXPECT_EQ(ran.out, "from the script\n");
  EXPECT_EQ(ran.status, 7);

  const elf_image img = image(dir, "bare");
  ASSERT_TRUE(img.ok);
  const elf_section *text = img.section(".text");
  const elf_section *rodata = img.section(".rodata");
  const elf_section *data = img.section(".data");
  ASSERT_TRUE(text != nullptr && rodata != nullptr && data != nullptr);
  EXPECT_EQ(text->addr, 0x400000u);
  EXPECT_EQ(rodata->addr % 0x40, 0u);
  EXPECT_EQ(data->addr, 0x600000u);
  EXPECT_EQ(img.section(".comment"), nullptr);
  // SORT by name puts .text.a_first before .text.b_second, each on 32 bytes.
  const elf_sym *first = img.symbol("first");
  const elf_sym *second = img.symbol("second");
  const elf_sym *start = img.symbol("_start");
  ASSERT_TRUE(first != nullptr && second != nullptr && start != nullptr);
  EXPECT_EQ(img.entry, start->value);
  EXPECT_EQ(start->value, 0x400000u);
  EXPECT_LT(first->value, second->value);
  EXPECT_EQ(first->value % 32, 0u);
  EXPECT_EQ(second->value % 32, 0u);
  // The data statements in order, little-endian.
  const elf_sym *stmts = img.symbol("data_stmts");
  ASSERT_NE(stmts, nullptr);
  const std::string ro = img.contents(*rodata);
  const std::string expected("\x11\x33\x22\x77\x66\x55\x44\xff\xee\xdd\xcc\xbb\xaa\x99\x88", 15);
  EXPECT_EQ(ro.substr(stmts->value - rodata->addr, 15), expected);
  // The fill after .data's input: the pattern repeated.
  const std::string d = img.contents(*data);
  ASSERT_GE(d.size(), 6u);
  EXPECT_EQ(d.substr(d.size() - 6), std::string("\xab\xcd\xab\xcd\xab\xcd", 6));
  // Two loadable segments; the data segment's load address is the AT one.
  int loads = 0;
  for (const elf_segment &seg : img.segments) {
    if (seg.type != 1) continue;
    ++loads;
    if (seg.vaddr == 0x600000) EXPECT_EQ(seg.paddr, 0x480000u);
  }
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(img.symbol("unused_sym"), nullptr);

  const std::string map = read_file(dir.file("bare.map"));
  EXPECT_TRUE(contains(map, "\nMemory Configuration\n\n"
                            "Name             Origin             Length             Attributes\n"
                            "ROM              0x0000000000400000 0x0000000000100000 xr\n"
                            "RAM              0x0000000000600000 0x0000000000010000 rw\n"))
      << map;
  EXPECT_TRUE(contains(map, "\n.text           0x0000000000400000")) << map;
  EXPECT_TRUE(contains(map, "[!provide]")) << map;
  EXPECT_TRUE(contains(map, " load address 0x0000000000480000")) << map;
}

// The padding between input sections takes the output section's fill,
// one byte or a pattern, and zeros without one; the program runs.
TEST(VynLayout, PaddingBetweenInputSectionsTakesTheFill) {
  constexpr char source[] = R"(
__attribute__((section(".text.b"))) int two(void) { return 2; }
__attribute__((section(".text.a"))) int one(void) { return 1; }
__attribute__((section(".text.c"))) int three(void) { return 3; }
__attribute__((section(".text.start"))) void _start(void) {
  __asm__ volatile("syscall" ::"a"(60), "D"(one() + two() * 10 + three() * 100));
  for (;;) {}
}
)";
  struct Case {
    const char *name;
    const char *fill;     // after the output section, or empty
    std::string pattern;  // the padding's bytes, from its start
  };
  const Case cases[] = {
      {"one byte", " =0xcc", std::string(1, '\xcc')},
      {"a pattern of two bytes", " =0x90cc", std::string("\x90\xcc", 2)},
      {"no fill", "", std::string(1, '\0')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write(dir, "pad.c", source);
    write(dir, "pad.ld",
          std::string("ENTRY(_start)\nSECTIONS {\n  . = 0x400000;\n"
                      "  .text : SUBALIGN(32) { *(.text.start) *(SORT(.text.*)) }") +
              c.fill + "\n  /DISCARD/ : { *(.comment) *(.note*) }\n}\n");
    ASSERT_EQ(run_shell(dir, "clang -c -O1 -fno-pic -fno-asynchronous-unwind-tables -o pad.o pad.c")
                  .status,
              0);
    const run_result linked = run_shell(dir, vyn + " -m elf_x86_64 -T pad.ld -o pad pad.o");
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(run_shell(dir, "timeout 10 ./pad").status, 321 & 0xff);

    const elf_image img = image(dir, "pad");
    ASSERT_TRUE(img.ok);
    const elf_section *text = img.section(".text");
    ASSERT_NE(text, nullptr);
    const std::string bytes = img.contents(*text);
    // Each function starts on 32 bytes; from its end to the next one's
    // start lies its padding.
    const char *const order[] = {"_start", "one", "two", "three"};
    for (int k = 0; k + 1 < 4; ++k) {
      const elf_sym *f = img.symbol(order[k]);
      const elf_sym *next = img.symbol(order[k + 1]);
      ASSERT_TRUE(f != nullptr && next != nullptr);
      ASSERT_NE(f->size, 0u);
      EXPECT_EQ(next->value % 32, 0u) << order[k + 1];
      const uint64_t from = f->value + f->size - text->addr, to = next->value - text->addr;
      ASSERT_LT(from, to) << order[k];
      ASSERT_LE(to, bytes.size());
      std::string expect;
      for (uint64_t b = 0; b < to - from; ++b) expect += c.pattern[b % c.pattern.size()];
      EXPECT_EQ(bytes.substr(from, to - from), expect) << "after " << order[k];
    }
  }
}

// A datum aligned to 16 MiB, more than the 2 MiB pages the layout
// aligns segments to: wherever the loader puts the program, the datum
// keeps its alignment, and any padding before it in the file is a hole,
// not written zeros.
TEST(VynLayout, HugeAlignmentHoldsAtRunTimeAndItsPaddingIsAHole) {
  ScratchDir dir;
  write(dir, "big.s", "\t.data\n\t.globl big\n\t.p2align 24\nbig:\t.long 3\n");
  write(dir, "main.c", R"(#include <stdio.h>
extern int big[];
int main(void) {
  printf("%lx %d %d\n", (unsigned long)big % (1ul << 24), big[0], ((volatile const char *)big)[-1]);
  return 0;
}
)");
  ASSERT_EQ(run_shell(dir, "clang -c -o big.o big.s && clang -c -O1 -fPIE -o main.o main.c").status,
            0);
  constexpr uint64_t alignment = uint64_t{1} << 24;
  for (const char *mode : {"-pie", "-static-pie", "-no-pie"}) {
    SCOPED_TRACE(mode);
    std::remove(dir.file("prog").c_str());
    const run_result linked =
        run_shell(dir, "clang " + std::string(mode) + " --ld-path=" + vyn + " -o prog main.o big.o");
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(run_shell(dir, "timeout 10 ./prog").out, "0 3 0\n");

    struct stat st;
    ASSERT_EQ(stat(dir.file("prog").c_str(), &st), 0);
    // A fixed-address program aligns the datum by its address alone: its
    // file needs no gap.
    const bool placed_anywhere = std::string(mode) != "-no-pie";
    if (placed_anywhere) EXPECT_GT(static_cast<uint64_t>(st.st_size), alignment);
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, alignment / 4) << "bytes on disk";

    const elf_image img = image(dir, "prog");
    ASSERT_TRUE(img.ok);
    const elf_sym *const big = img.symbol("big");
    ASSERT_NE(big, nullptr);
    bool found = false;
    for (const elf_segment &seg : img.segments) {
      if (seg.type != 1) continue;  // PT_LOAD
      ASSERT_NE(seg.align, 0u);
      EXPECT_EQ(seg.vaddr % seg.align, seg.offset % seg.align);
      if (big->value >= seg.vaddr && big->value < seg.vaddr + seg.memsz) {
        found = true;
        if (placed_anywhere) EXPECT_EQ(seg.align, alignment);
      }
    }
    EXPECT_TRUE(found);
  }
}

constexpr char overlay_script[] = R"(SECTIONS {
  .text 0x400000 : { *(.text*) }
  OVERLAY 0x500000 : AT (0x700000) {
    .ov1 { *(.ov1) }
    .ov2 { *(.ov2) }
    .ov3 { *(.ov3) }
  }
  after_overlay = .;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame) }
}
)";

constexpr char overlay_source[] = R"(
__attribute__((section(".ov1"), used)) const char ov1[0x10] = {1};
__attribute__((section(".ov2"), used)) const char ov2[0x30] = {2};
__attribute__((section(".ov3"), used)) const char ov3[0x20] = {3};
extern const char __load_start_ov1[], __load_stop_ov1[], __load_start_ov2[], __load_stop_ov2[],
    __load_start_ov3[], __load_stop_ov3[];
// The PROVIDEd symbols exist only when something refers to them.
__attribute__((used)) const char *const refs[] = {__load_start_ov1, __load_stop_ov1,
    __load_start_ov2, __load_stop_ov2, __load_start_ov3, __load_stop_ov3};
void _start(void) {}
)";

TEST(VynLayout, OverlaySectionsShareAnAddress) {
  ScratchDir dir;
  write(dir, "ov.c", overlay_source);
  write(dir, "ov.ld", overlay_script);
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -fno-pic -o ov.o ov.c").status, 0);
  const run_result linked = run_shell(dir, vyn + " -m elf_x86_64 -T ov.ld -o ov ov.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const elf_image img = image(dir, "ov");
  ASSERT_TRUE(img.ok);
  for (const char *name : {".ov1", ".ov2", ".ov3"}) {
    const elf_section *s = img.section(name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->addr, 0x500000u) << name;
  }
  struct Expect {
    const char *symbol;
    uint64_t value;
  };
  const Expect expects[] = {
      {"__load_start_ov1", 0x700000}, {"__load_stop_ov1", 0x700010},
      {"__load_start_ov2", 0x700010}, {"__load_stop_ov2", 0x700040},
      {"__load_start_ov3", 0x700040}, {"__load_stop_ov3", 0x700060},
      {"after_overlay", 0x500030},
  };
  for (const Expect &e : expects) {
    SCOPED_TRACE(e.symbol);
    const elf_sym *sym = img.symbol(e.symbol);
    ASSERT_NE(sym, nullptr);
    EXPECT_EQ(sym->value, e.value);
  }
}

constexpr char hello_source[] = R"(#include <stdio.h>
int main(void) { printf("hello\n"); return 0; }
)";

// The descriptor of the build-ID note, read from the note section.
std::string build_id_of(const elf_image &img) {
  const elf_section *note = img.section(".note.gnu.build-id");
  if (note == nullptr) return std::string();
  const std::string c = img.contents(*note);
  if (c.size() < 16 || elf_get<uint32_t>(c, 0) != 4 || elf_get<uint32_t>(c, 8) != 3 ||
      c.compare(12, 4, std::string("GNU\0", 4)) != 0)
    return "bad note";
  const uint32_t descsz = elf_get<uint32_t>(c, 4);
  if (16 + descsz > c.size()) return "bad note";
  return c.substr(16, descsz);
}

TEST(VynLayout, BuildIdNotes) {
  ScratchDir dir;
  write(dir, "hello.c", hello_source);
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -o hello.o hello.c").status, 0);
  struct Case {
    const char *style;
    std::size_t size;
    const char *exact;  // the descriptor when the style gives it
  };
  const Case cases[] = {
      {"sha1", 20, nullptr},
      {"md5", 16, nullptr},
      {"uuid", 16, nullptr},
      {"0x01-23:45ab", 4, "\x01\x23\x45\xab"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.style);
    std::string ids[2];
    for (int round = 0; round < 2; ++round) {
      const std::string out = "prog" + std::to_string(round);
      const run_result linked = run_shell(dir, "clang -static --ld-path=" + vyn + " -Wl,--build-id=" +
                                                   c.style + " -o " + out + " hello.o");
      ASSERT_EQ(linked.status, 0) << linked.err;
      EXPECT_EQ(run_shell(dir, "./" + out).out, "hello\n");
      ids[round] = build_id_of(image(dir, out));
      EXPECT_EQ(ids[round].size(), c.size);
    }
    if (c.exact != nullptr) EXPECT_EQ(ids[0], std::string(c.exact, c.size));
    if (std::string(c.style) == "uuid")
      EXPECT_NE(ids[0], ids[1]);
    else
      EXPECT_EQ(ids[0], ids[1]);
  }
}

// The digest covers every byte of the output's sections: programs that
// differ in one byte of a large array, at its start, in its middle or at
// its end, have different IDs; the same program linked again has the same.
TEST(VynLayout, BuildIdFollowsEveryByte) {
  ScratchDir dir;
  struct Case {
    const char *name;
    int changed;  // the element of the array that differs; -1 for none
  };
  // 6 MB of data: the digest reads a large section a piece at a time.
  constexpr int count = 1500000;
  const Case cases[] = {{"same", -1},
                        {"first", 0},
                        {"middle", 20000},
                        {"past-two-megabytes", 600000},
                        {"last", count - 1}};
  std::map<std::string, std::string> ids;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(count);
    std::string source = "#include <stdio.h>\nint table[" + n + "] = {[0 ... " +
                         std::to_string(count - 1) + "] = 3";
    if (c.changed >= 0) source += ", [" + std::to_string(c.changed) + "] = 7";
    source += "};\nint main(void) { long s = 0; for (int i = 0; i < " + n +
              "; ++i) s += table[i];\n  printf(\"%ld\\n\", s); return 0; }\n";
    write(dir, std::string(c.name) + ".c", source);
    const std::string object = std::string(c.name) + ".o";
    ASSERT_EQ(run_shell(dir, "clang -c -O1 -Wno-initializer-overrides -o " + object + " " + c.name +
                                 ".c")
                  .status,
              0);
    for (const char *round : {"a", "b"}) {
      const std::string out = std::string(c.name) + "-" + round;
      const run_result linked = run_shell(
          dir, "clang -static --ld-path=" + vyn + " -Wl,--build-id=sha1 -o " + out + " " + object);
      ASSERT_EQ(linked.status, 0) << linked.err;
      EXPECT_EQ(run_shell(dir, "./" + out).out, std::to_string(3L * count + (c.changed < 0 ? 0 : 4)) + "\n");
      ids[out] = build_id_of(image(dir, out));
      EXPECT_EQ(ids[out].size(), 20u);
    }
    EXPECT_EQ(ids[std::string(c.name) + "-a"], ids[std::string(c.name) + "-b"]);
  }
  for (const Case &c : cases)
    for (const Case &d : cases)
      if (&c != &d)
        EXPECT_NE(ids[std::string(c.name) + "-a"], ids[std::string(d.name) + "-a"])
            << c.name << " and " << d.name;
}

TEST(VynLayout, MapFileHasTheOutputsAddresses) {
  ScratchDir dir;
  write(dir, "hello.c", hello_source);
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -o hello.o hello.c").status, 0);
  const run_result linked =
      run_shell(dir, "clang -static --ld-path=" + vyn + " -Wl,-Map,prog.map -o prog hello.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const elf_image img = image(dir, "prog");
  const std::string map = read_file(dir.file("prog.map"));
  EXPECT_TRUE(contains(map, "Archive member included to satisfy reference by file (symbol)"));
  EXPECT_TRUE(contains(map, "Linker script and memory map"));
  for (const char *name : {".text", ".data", ".bss"}) {
    SCOPED_TRACE(name);
    const elf_section *s = img.section(name);
    ASSERT_NE(s, nullptr);
    char line[64];
    std::snprintf(line, sizeof line, "\n%-16s0x%016llx", name, static_cast<unsigned long long>(s->addr));
    EXPECT_TRUE(contains(map, line)) << line;
  }
  const elf_sym *main_sym = img.symbol("main");
  ASSERT_NE(main_sym, nullptr);
  char line[64];
  std::snprintf(line, sizeof line, "0x%016llx                main",
                static_cast<unsigned long long>(main_sym->value));
  EXPECT_TRUE(contains(map, line)) << line;
}

// The map shows a FILL statement's mask and each padding's fill bytes.
TEST(VynLayout, MapFileShowsFillMasksAndBytes) {
  ScratchDir dir;
  write(dir, "f.s", ".text\n.globl _start\n_start: ret\n.data\n.byte 1,2,3\n");
  write(dir, "f.ld",
        "SECTIONS { .text : { *(.text*) } .data : { *(.data*) . = ALIGN(16); "
        "FILL(0xdeadbeef); BYTE(1) . = ALIGN(32); } }\n");
  ASSERT_EQ(run_shell(dir, "clang -c f.s -o f.o").status, 0);
  const run_result linked = run_shell(dir, vyn + " -m elf_x86_64 -T f.ld -Map f.map -o f f.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const std::string map = read_file(dir.file("f.map"));
  EXPECT_TRUE(contains(map, "\n FILL mask 0xdeadbeef\n")) << map;
  EXPECT_TRUE(contains(map, "        0xc 00\n")) << map;
  EXPECT_TRUE(contains(map, "        0xf deadbeef\n")) << map;
  EXPECT_FALSE(contains(map, "%02x")) << map;
}

constexpr char part_a[] = R"(#include <stdio.h>
int from_b(int);
static int twice(int x) { return 2 * x; }
int main(void) { printf("%d\n", from_b(twice(10))); return 0; }
)";
constexpr char part_b[] = R"(int from_b(int x) { return x + 1; }
)";

TEST(VynLayout, RelocatableThenFinalLink) {
  ScratchDir dir;
  write(dir, "a.c", part_a);
  write(dir, "b.c", part_b);
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -fno-addrsig -o a.o a.c && clang -c -O1 -fno-addrsig -o b.o b.c")
                .status,
            0);
  const run_result partial = run_shell(dir, vyn + " -m elf_x86_64 -r -o ab.o a.o b.o");
  ASSERT_EQ(partial.status, 0) << partial.err;
  const elf_image rel = image(dir, "ab.o");
  EXPECT_EQ(rel.type, 1);  // ET_REL
  const run_result linked =
      run_shell(dir, "clang -static --ld-path=" + vyn + " -o prog ab.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(run_shell(dir, "./prog").out, "21\n");
}

// Splitting an output section by size: each piece is a section of its
// own, named after the original with a number, holding its inputs' bytes.
TEST(VynLayout, SplitByFileMakesNumberedSections) {
  ScratchDir dir;
  const std::string drob = MORVANE_BINARY_DIR "/bin/drob --64";
  std::string objects;
  for (const char *x : {"a", "b", "c"}) {
    write(dir, std::string(x) + ".s",
          std::string(".text\n.globl f_") + x + "\nf_" + x + ":\n.fill 100,1,0x90\n");
    ASSERT_EQ(run_shell(dir, drob + " -o " + x + ".o " + x + ".s").status, 0) << x;
    objects += std::string(" ") + x + ".o";
  }
  const run_result linked =
      run_shell(dir, vyn + " -m elf_x86_64 -r --split-by-file=150 -o out.o" + objects);
  ASSERT_EQ(linked.status, 0) << linked.err;
  const elf_image img = image(dir, "out.o");
  ASSERT_TRUE(img.ok);
  struct Piece {
    const char *section, *symbol;
  };
  const Piece pieces[] = {{".text", "f_a"}, {".text.0", "f_b"}, {".text.1", "f_c"}};
  for (const Piece &p : pieces) {
    SCOPED_TRACE(p.section);
    const elf_section *s = img.section(p.section);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(img.contents(*s), std::string(100, '\x90'));
    const elf_sym *sym = img.symbol(p.symbol);
    ASSERT_NE(sym, nullptr);
    EXPECT_EQ(img.sections[sym->shndx].name, p.section);
  }
  // No other names: the pieces' names are the output's own.
  for (const elf_section &s : img.sections)
    EXPECT_TRUE(s.name.empty() || s.name[0] == '.') << s.name;
}

TEST(VynLayout, AddressOptionsAndDefsym) {
  ScratchDir dir;
  write(dir, "hello.c", hello_source);
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -o hello.o hello.c").status, 0);
  const run_result linked = run_shell(
      dir, "clang -static --ld-path=" + vyn +
               " -Wl,-Ttext=0x800000 -Wl,--section-start=.rodata=0x900000"
               " -Wl,--defsym=answer=0x2a -Wl,--defsym=alias_main=main -o prog hello.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(run_shell(dir, "./prog").out, "hello\n");
  const elf_image img = image(dir, "prog");
  ASSERT_NE(img.section(".text"), nullptr);
  EXPECT_EQ(img.section(".text")->addr, 0x800000u);
  ASSERT_NE(img.section(".rodata"), nullptr);
  EXPECT_EQ(img.section(".rodata")->addr, 0x900000u);
  ASSERT_NE(img.symbol("answer"), nullptr);
  EXPECT_EQ(img.symbol("answer")->value, 0x2au);
  ASSERT_NE(img.symbol("alias_main"), nullptr);
  ASSERT_NE(img.symbol("main"), nullptr);
  EXPECT_EQ(img.symbol("alias_main")->value, img.symbol("main")->value);
}

TEST(VynLayout, FailedLinksLeaveNoOutput) {
  struct Case {
    const char *name;
    const char *source_a;
    const char *source_b;
    std::vector<const char *> messages;
  };
  const Case cases[] = {
      {"an undefined reference",
       "int missing(void);\nint main(void) { return missing(); }\n",
       "int unused_b;\n",
       {"In function `main':", "undefined reference to `missing'"}},
      {"a multiple definition",
       "int twice = 1;\nint main(void) { return twice; }\n",
       "int twice = 2;\n",
       {"multiple definition of `twice'", "first defined here"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write(dir, "a.c", c.source_a);
    write(dir, "b.c", c.source_b);
    ASSERT_EQ(run_shell(dir, "clang -c -g -O1 -o a.o a.c && clang -c -O1 -o b.o b.c").status, 0);
    const run_result linked =
        run_shell(dir, "clang -static --ld-path=" + vyn + " -o prog a.o b.o");
    EXPECT_NE(linked.status, 0);
    for (const char *m : c.messages) EXPECT_TRUE(contains(linked.err, m)) << linked.err;
    EXPECT_FALSE(exists(dir.file("prog")));
  }
}

// DATA_SEGMENT_ALIGN and DATA_SEGMENT_RELRO_END each mark one statement of
// the link: a second one, in the same script or in a script added to the
// built-in one, is refused with both places. A RELRO end that a script
// puts below the data segment leaves nothing to make read-only, and the
// program links and runs.
TEST(VynLayout, DataSegmentStatements) {
  struct Case {
    const char *name;
    const char *script;
    const char *option;  // how the script is given
    const char *message;  // null: the link succeeds and the program runs
  };
  const char align_twice[] =
      "ENTRY(_start)\nSECTIONS\n{\n  .text 0x400000 : { *(.text) }\n"
      "  . = DATA_SEGMENT_ALIGN(0x1000, 0x1000);\n"
      "  . = DATA_SEGMENT_ALIGN(CONSTANT(MAXPAGESIZE), CONSTANT(COMMONPAGESIZE));\n"
      "  .data : { *(.data) }\n}\n";
  const char below[] =
      "ENTRY(_start)\nSECTIONS\n{\n  . = 0x400000 + SIZEOF_HEADERS;\n  .text : { *(.text) }\n"
      "  . = DATA_SEGMENT_ALIGN(CONSTANT(MAXPAGESIZE), CONSTANT(COMMONPAGESIZE));\n"
      "  .data : { *(.data) }\n  .comment 0 : { *(.comment) }\n"
      "  . = DATA_SEGMENT_RELRO_END(0, .);\n  . = DATA_SEGMENT_END(.);\n}\n";
  const Case cases[] = {
      {"DATA_SEGMENT_ALIGN twice", align_twice, "-T t.ld",
       "t.ld:6: DATA_SEGMENT_ALIGN appears more than once in the link's scripts, also at t.ld:5"},
      {"DATA_SEGMENT_RELRO_END besides the built-in script's", ". = DATA_SEGMENT_RELRO_END(0, .);\n",
       "t.ld",
       "DATA_SEGMENT_RELRO_END appears more than once in the link's scripts, also at t.ld:1"},
      {"RELRO end below the data segment", below, "-T t.ld", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write(dir, "s.s",
          "\t.text\n\t.globl _start\n_start:\n\tmovl value(%rip), %edi\n\tmovl $60, %eax\n"
          "\tsyscall\n\t.data\nvalue:\t.long 3\n\t.section .comment\n\t.asciz \"a comment\"\n");
    write(dir, "t.ld", c.script);
    ASSERT_EQ(run_shell(dir, MORVANE_BINARY_DIR "/bin/drob --64 -o s.o s.s").status, 0);
    const run_result linked =
        run_shell(dir, vyn + " -m elf_x86_64 -z relro -o prog s.o " + c.option);
    EXPECT_FALSE(contains(linked.err, "internal error")) << linked.err;
    if (c.message != nullptr) {
      EXPECT_EQ(linked.status, 1);
      EXPECT_TRUE(contains(linked.err, c.message)) << linked.err;
      EXPECT_FALSE(exists(dir.file("prog")));
      continue;
    }
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(run_shell(dir, "./prog").status, 3);
  }
}

TEST(VynLayout, AnOutputThatIsAnInputIsRefused) {
  ScratchDir dir;
  write(dir, "b.c", part_b);
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -o b.o b.c").status, 0);
  const std::string before = read_file(dir.file("b.o"));
  const run_result linked = run_shell(dir, vyn + " -m elf_x86_64 -r -o b.o b.o");
  EXPECT_EQ(linked.status, 1);
  EXPECT_TRUE(contains(linked.err, "output file b.o is also an input file")) << linked.err;
  EXPECT_EQ(read_file(dir.file("b.o")), before);
}

// An x86-64 object whose .text has both a REL section (addend in the field)
// and a RELA section: a relocatable link keeps each relocation in an output
// section of its own kind, and the final links of the input and of the
// relocatable output fill in the same values.
// A member cut short by the archive's end fails the link, also when the
// archive is loaded whole (its walk ending early must not pass for its end).
TEST(VynLayout, TruncatedArchiveMemberFailsTheLink) {
  ScratchDir dir;
  write(dir, "b.c", part_b);
  write(dir, "f.c", "int f(void) { return 3; }\n");
  write(dir, "m.c", "int f(void);\nint main(void) { return f(); }\n");
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -o b.o b.c && clang -c -O1 -o f.o f.c && "
                           "clang -c -O1 -o m.o m.c && llvm-ar rcs lib.a f.o")
                .status,
            0);
  const std::string whole = read_file(dir.file("lib.a"));
  ASSERT_GT(whole.size(), 200u);
  write(dir, "cut.a", whole.substr(0, whole.size() - 100));
  // Loaded whole, and searched for a symbol that a member would define.
  for (const char *line : {"b.o --whole-archive cut.a", "m.o cut.a"}) {
    SCOPED_TRACE(line);
    const run_result linked =
        run_shell(dir, vyn + " -m elf_x86_64 -e main -o prog " + std::string(line));
    EXPECT_EQ(linked.status, 1);
    EXPECT_TRUE(contains(linked.err, "cut.a: error adding symbols: Malformed archive"))
        << linked.err;
    EXPECT_FALSE(exists(dir.file("prog")));
  }
}

TEST(VynLayout, RelAndRelaRelocationsOfOneSection) {
  elf_test::image_builder b(true, false);
  elf_test::image_builder::section text;
  text.name = ".text";
  text.type = 1;                // SHT_PROGBITS
  text.flags = 6;               // SHF_ALLOC | SHF_EXECINSTR
  text.addralign = 4;
  text.contents = std::string(4, '\x90') + b.word(3, 4) + std::string(4, '\x90') + b.word(0, 4);
  const unsigned text_index = b.add(text);
  elf_test::image_builder::section data;
  data.name = ".data";
  data.type = 1;
  data.flags = 3;               // SHF_WRITE | SHF_ALLOC
  data.addralign = 4;
  data.contents = b.word(0x44332211, 4);
  const unsigned data_index = b.add(data);
  elf_test::image_builder::section strtab;
  strtab.name = ".strtab";
  strtab.type = 3;
  strtab.contents = std::string("\0_start\0d\0", 10);
  const unsigned strtab_index = b.add(strtab);
  auto symbol = [&b](uint32_t name, uint8_t info, uint16_t shndx, uint64_t size) {
    return b.word(name, 4) + std::string(1, static_cast<char>(info)) + std::string(1, '\0') +
           b.word(shndx, 2) + b.word(0, 8) + b.word(size, 8);
  };
  elf_test::image_builder::section symtab;
  symtab.name = ".symtab";
  symtab.type = 2;
  symtab.link = strtab_index;
  symtab.info = 1;
  symtab.entsize = 24;
  symtab.addralign = 8;
  symtab.contents = std::string(24, '\0') + symbol(1, 0x12, text_index, 0) +
                    symbol(8, 0x11, data_index, 4);
  const unsigned symtab_index = b.add(symtab);
  constexpr uint64_t R_X86_64_32 = 10;
  elf_test::image_builder::section rel;
  rel.name = ".rel.text";
  rel.type = 9;                 // SHT_REL
  rel.flags = 0x40;             // SHF_INFO_LINK
  rel.link = symtab_index;
  rel.info = text_index;
  rel.entsize = 16;
  rel.addralign = 8;
  rel.contents = b.word(4, 8) + b.word((uint64_t{2} << 32) | R_X86_64_32, 8);
  b.add(rel);
  elf_test::image_builder::section rela = rel;
  rela.name = ".rela.text";
  rela.type = 4;                // SHT_RELA
  rela.entsize = 24;
  rela.contents = b.word(12, 8) + b.word((uint64_t{2} << 32) | R_X86_64_32, 8) + b.word(2, 8);
  b.add(rela);

  ScratchDir dir;
  write(dir, "mixed.o", b.build());
  const run_result partial = run_shell(dir, vyn + " -m elf_x86_64 -r -o partial.o mixed.o");
  ASSERT_EQ(partial.status, 0) << partial.err;
  const elf_image r = image(dir, "partial.o");
  const elf_section *const out_rel = r.section(".rel.text");
  const elf_section *const out_rela = r.section(".rela.text");
  ASSERT_TRUE(out_rel != nullptr && out_rela != nullptr);
  EXPECT_EQ(out_rel->size, 16u);
  EXPECT_EQ(out_rela->size, 24u);
  const std::string rela_bytes = r.contents(*out_rela);
  EXPECT_EQ(elf_get<uint64_t>(rela_bytes, 0), 12u);
  EXPECT_EQ(elf_get<uint64_t>(rela_bytes, 16), 2u);

  for (const char *input : {"mixed.o", "partial.o"}) {
    SCOPED_TRACE(input);
    const run_result linked =
        run_shell(dir, vyn + " -m elf_x86_64 -o prog " + std::string(input));
    ASSERT_EQ(linked.status, 0) << linked.err;
    const elf_image img = image(dir, "prog");
    const elf_sym *const d = img.symbol("d");
    const elf_section *const out_text = img.section(".text");
    ASSERT_TRUE(d != nullptr && out_text != nullptr);
    const std::string code = img.contents(*out_text);
    EXPECT_EQ(elf_get<uint32_t>(code, 4), d->value + 3);
    EXPECT_EQ(elf_get<uint32_t>(code, 12), d->value + 2);
  }
}

// The built-in script of each kind of link, printed by --verbose and given
// back with -T, makes the same output byte for byte.
TEST(VynLayout, BuiltInScriptGivenBackGivesTheSameOutput) {
  ScratchDir dir;
  write(dir, "hello.c", hello_source);
  write(dir, "b.c", part_b);
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -fno-addrsig -o hello.o hello.c && "
                           "clang -c -O1 -fno-addrsig -o b.o b.c")
                .status,
            0);
  struct Case {
    const char *name;
    std::string verbose;  // the line that prints the script
    std::string link;     // the link, with the script's option appended
    const char *script_option;
  } const cases[] = {
      {"executable", vyn + " -m elf_x86_64 --verbose",
       "clang -static --ld-path=" + vyn + " -Wl,--build-id=none -o {out} hello.o b.o", " -Wl,-T,"},
      {"relocatable", vyn + " -m elf_x86_64 -r --verbose",
       vyn + " -m elf_x86_64 -r -o {out} hello.o b.o", " -T "},
  };
  const std::string bar = "==================================================\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result verbose = run_shell(dir, c.verbose);
    const std::size_t from = verbose.out.find(bar);
    ASSERT_NE(from, std::string::npos);
    const std::size_t to = verbose.out.find(bar, from + bar.size());
    ASSERT_NE(to, std::string::npos);
    write(dir, "builtin.ld", verbose.out.substr(from + bar.size(), to - from - bar.size()));
    auto link = [&c](const std::string &out) {
      std::string line = c.link;
      line.replace(line.find("{out}"), 5, out);
      return line;
    };
    const run_result a = run_shell(dir, link("a"));
    ASSERT_EQ(a.status, 0) << a.err;
    const run_result b = run_shell(dir, link("b") + c.script_option + "builtin.ld");
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(read_file(dir.file("a")), read_file(dir.file("b")));
  }
  // The relocatable output still links into a program that runs.
  ASSERT_EQ(run_shell(dir, "clang -static --ld-path=" + vyn + " -o prog b").status, 0);
  EXPECT_EQ(run_shell(dir, "./prog").out, "hello\n");
}

// --oformat binary (or the script's OUTPUT_FORMAT) writes the loaded
// sections' bytes from the lowest load address on, the gaps between them
// filled with zeros.
TEST(VynLayout, BinaryOutputHoldsTheSectionBytes) {
  ScratchDir dir;
  write(dir, "d.c",
        "__attribute__((section(\".one\"))) unsigned char one[4] = {1, 2, 3, 4};\n"
        "__attribute__((section(\".two\"))) unsigned int two = 0x55667788;\n");
  ASSERT_EQ(run_shell(dir, "clang -c -o d.o d.c").status, 0);
  const std::string sections =
      "SECTIONS { .one 0x1000 : { *(.one) } .two 0x1010 : { *(.two) } /DISCARD/ : { *(*) } }\n";
  struct Case {
    const char *name, *script_head, *options;
  } const cases[] = {
      {"--oformat", "", "--oformat binary"},
      {"OUTPUT_FORMAT", "OUTPUT_FORMAT(binary)\n", ""},
  };
  const std::string expected = std::string("\x01\x02\x03\x04", 4) + std::string(12, '\0') +
                               std::string("\x88\x77\x66\x55", 4);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write(dir, "bin.ld", c.script_head + sections);
    const run_result linked = run_shell(
        dir, vyn + " -m elf_x86_64 -T bin.ld " + c.options + " -o out.bin d.o");
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(read_file(dir.file("out.bin")), expected);
  }
}

// Outputs of the formats without symbols of their own still allocate the
// inputs' common symbols: here 16 bytes and 4 before a data word.
TEST(VynLayout, CommonSymbolsInOutputsOfOtherFormats) {
  ScratchDir dir;
  write(dir, "c.c", "int c1; int c2[4];\n");
  ASSERT_EQ(run_shell(dir, "clang -c -fcommon -o c.o c.c").status, 0);
  write(dir, "c.ld",
        "SECTIONS { .data 0x1000 : { *(COMMON) LONG(0xdeadbeef) } /DISCARD/ : { *(*) } }\n");
  struct Case {
    const char *format, *expected;
  } const cases[] = {
      {"binary", nullptr},
      {"srec", "EFBEADDE"},
      {"ihex", "EFBEADDE"},
      {"verilog", "EF BE AD DE"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    const run_result linked = run_shell(
        dir, vyn + " -m elf_x86_64 -T c.ld --oformat " + c.format + " -o out c.o");
    ASSERT_EQ(linked.status, 0) << linked.err;
    const std::string out = read_file(dir.file("out"));
    if (c.expected == nullptr)
      EXPECT_EQ(out, std::string(20, '\0') + std::string("\xef\xbe\xad\xde", 4));
    else
      EXPECT_NE(out.find(c.expected), std::string::npos) << out;
  }
  // An a.out output: its header's bss size counts both commons.  The
  // sections lie where the demand-paged header puts them: the text behind
  // the header in the page at 0x1000, the data (here only bss) on the page
  // after it.
  ASSERT_EQ(run_shell(dir, "clang -m32 -fno-pic -fno-asynchronous-unwind-tables -fcommon -c "
                           "-o c32.o c.c")
                .status,
            0);
  write(dir, "a.ld", "SECTIONS { .text 0x1020 : { *(.text) } . = 0x2000; "
                     ".bss : { *(.bss) *(COMMON) } /DISCARD/ : { *(*) } }\n");
  const run_result linked = run_shell(
      dir, vyn + " -m elf_i386 -T a.ld --oformat a.out-i386-linux -o out.aout c32.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const std::string header = read_file(dir.file("out.aout"));
  ASSERT_GE(header.size(), 16u);
  EXPECT_EQ(header.substr(12, 4), std::string("\x14\0\0\0", 4));
}

// A field of the binary output that points at a local of another section
// is relocated against that section's symbol in the object's table, also
// once a relocatable link has put the relocation against its output
// section's symbol.
TEST(VynLayout, BinaryOutputRelocatesAgainstALocalOfAnotherSection) {
  ScratchDir dir;
  write(dir, "p.c",
        "__attribute__((section(\".one\"), used)) static unsigned char one[4] = {1, 2, 3, 4};\n"
        "__attribute__((section(\".two\"))) unsigned char *two = one + 2;\n");
  ASSERT_EQ(run_shell(dir, "clang -c -o p.o p.c").status, 0);
  write(dir, "p.ld",
        "SECTIONS { .one 0x1000 : { *(.one) } .two 0x1010 : { *(.two) } /DISCARD/ : { *(*) } }\n");
  struct Case {
    const char *name, *first_step, *input;
  } const cases[] = {
      {"the object", "true", "p.o"},
      {"a relocatable link of it", "$VYN -m elf_x86_64 -r -o r.o p.o", "r.o"},
  };
  const std::string expected = std::string("\x01\x02\x03\x04", 4) + std::string(12, '\0') +
                               std::string("\x02\x10\0\0\0\0\0\0", 8);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result linked =
        run_shell(dir, "VYN=" + vyn + "; " + c.first_step + " && $VYN -m elf_x86_64 -T p.ld " +
                           "--oformat binary -o p.bin " + c.input);
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(read_file(dir.file("p.bin")), expected);
  }
}

constexpr char gc_source[] = R"(#include <stdio.h>
__attribute__((noinline)) int unused_fn(int x) { return x * 7; }
int unused_data[100] = {1};
int used_data = 4;
int main(void) { printf("%d\n", used_data); return 0; }
)";

TEST(VynLayout, GarbageCollectionRemovesAndReports) {
  ScratchDir dir;
  write(dir, "gc.c", gc_source);
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -ffunction-sections -fdata-sections -o gc.o gc.c").status, 0);
  const run_result linked = run_shell(dir, "clang -static --ld-path=" + vyn +
                                               " -Wl,--gc-sections -Wl,--print-gc-sections -o prog gc.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(run_shell(dir, "./prog").out, "4\n");
  EXPECT_TRUE(contains(linked.err, "'.text.unused_fn' in file 'gc.o'")) << linked.err;
  const elf_image img = image(dir, "prog");
  EXPECT_EQ(img.symbol("unused_fn"), nullptr);
  EXPECT_EQ(img.symbol("unused_data"), nullptr);
  EXPECT_NE(img.symbol("used_data"), nullptr);
}

// The sections the collector removes, which the statements of the script
// still select, are listed as discarded in the map, and only they.
TEST(VynLayout, CollectedSectionsAreMappedAsDiscarded) {
  ScratchDir dir;
  write(dir, "gc.c", R"(int used_data = 4;
int unused_data = 5;
int unused_fn(void) { return unused_data; }
int main(void) { return used_data - 4; }
)");
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -ffunction-sections -fdata-sections -o gc.o gc.c").status, 0);
  const run_result linked = run_shell(
      dir, vyn + " -m elf_x86_64 -static -e main --gc-sections -Map gc.map -o prog gc.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const std::string map = read_file(dir.file("gc.map"));
  const std::size_t discarded = map.find("Discarded input sections");
  const std::size_t memory = map.find("Memory Configuration");
  ASSERT_NE(discarded, std::string::npos) << map;
  ASSERT_NE(memory, std::string::npos) << map;
  const std::string listed = map.substr(discarded, memory - discarded);
  EXPECT_TRUE(contains(listed, ".text.unused_fn")) << listed;
  EXPECT_TRUE(contains(listed, ".data.unused_data")) << listed;
  EXPECT_FALSE(contains(listed, ".data.used_data")) << listed;
  EXPECT_FALSE(contains(listed, ".text.main")) << listed;
}

// Functions in sections that one statement's patterns pick or leave: a
// star between a fixed start and end, a plain name, a final star, a `?`,
// and a name with bytes past ASCII.
constexpr char picked_source[] = R"(
#define IN(name, fn) __attribute__((section(name))) int fn(void) { return __LINE__; }
IN(".text.a_cold", a_cold)
IN(".text.cold", plain_cold)
IN(".text.exact", exact)
IN(".text.exactly", exactly)
IN(".text._cold", empty_star_cold)
IN(".text.x_cold_not", cold_inside)
IN(".text.hotter", hotter)
IN(".text.hot_cold", hot_and_cold)
IN(".text.q1", q_one)
IN(".text.\xc3\xa9_cold", accented_cold)
IN(".text.\xc3\xa9_warm", accented_warm)
IN(".text.other", other)
)";

struct PickCase {
  const char *fn;
  bool picked;
};

// Links `source` by `script`, whose `.picked` and `.rest` sections take the
// functions as the cases say; the picked ones lie in the cases' order.
void expect_picked(const char *source, const char *script, const std::vector<PickCase> &cases) {
  ScratchDir dir;
  write(dir, "picked.c", source);
  write(dir, "picked.ld", script);
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -o picked.o picked.c").status, 0);
  const run_result linked =
      run_shell(dir, vyn + " -m elf_x86_64 -T picked.ld -o picked picked.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  const elf_image img = image(dir, "picked");
  const elf_section *picked = img.section(".picked");
  const elf_section *rest = img.section(".rest");
  ASSERT_NE(picked, nullptr);
  ASSERT_NE(rest, nullptr);
  uint64_t last_picked = 0;
  for (const PickCase &c : cases) {
    SCOPED_TRACE(c.fn);
    const elf_sym *sym = img.symbol(c.fn);
    ASSERT_NE(sym, nullptr);
    const elf_section *in = c.picked ? picked : rest;
    EXPECT_GE(sym->value, in->addr);
    EXPECT_LT(sym->value, in->addr + in->size);
    if (c.picked) {
      EXPECT_GT(sym->value + 1, last_picked);
      last_picked = sym->value;
    }
  }
}

// Each section goes where the first statement's whole patterns say, in the
// file's order; the others fall to the next statement.
TEST(VynLayout, OneStatementsPatternsPickByTheirWholeForm) {
  expect_picked(picked_source, R"(ENTRY(other)
SECTIONS {
  .picked 0x400000 : { *(.text.*_cold .text.exact .text.hot* .te?t.q*) }
  .rest : { *(.text*) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame) }
}
)",
                {{"a_cold", true},        {"plain_cold", false},   {"exact", true},
                 {"exactly", false},      {"empty_star_cold", true}, {"cold_inside", false},
                 {"hotter", true},        {"hot_and_cold", true},  {"q_one", true},
                 {"accented_cold", true}, {"accented_warm", false}, {"other", false}});
}

// Sections whose names share their first sixteen bytes and more, out of
// order in the file, and names of fourteen and sixteen bytes that begin
// all the others: each plain name picks its own section, a final star and
// a bracket pick theirs in the file's order.
constexpr char long_names_source[] = R"(
#define IN(name, fn) __attribute__((section(name))) int fn(void) { return __LINE__; }
IN(".text.shared_prefix_16b_z", zed)
IN(".text.shared_prefix_16b_a", ay)
IN(".text.shared_prefix_16b_m", em)
IN(".text.shared_prefix_16b_b", bee)
IN(".text.shared_prefix_16b_y", wye)
IN(".text.shared_prefix_16b_mm", em_em)
IN(".text.shared_pre", sixteen)
IN(".text.shared_p", fourteen)
IN(".text.shared_prefix_16b_yy", wye_wye)
)";

TEST(VynLayout, NamesSharingALongStartArePickedByTheirWholeName) {
  expect_picked(long_names_source, R"(ENTRY(zed)
SECTIONS {
  .picked 0x400000 : {
    *(.text.shared_prefix_16b_m)
    *(.text.shared_pre)
    *(.text.shared_prefix_16b_yy*)
    *(.text.shared_prefix_16b_[ab])
  }
  .rest : { *(.text*) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame) }
}
)",
                {{"em", true},   {"sixteen", true}, {"wye_wye", true},
                 {"ay", true},   {"bee", true},     {"zed", false},
                 {"wye", false}, {"em_em", false},  {"fourteen", false}});
}

// Names whose sorted neighbours share their first one to eight bytes and
// more, of two to seventeen bytes, in no order in the file: a plain name
// or a final star finds a name through the file's starts whatever the
// start it shares with the name before it, and one that no name begins
// with finds none.
constexpr char shared_starts_source[] = R"(
#define IN(name, fn) __attribute__((section(name))) int fn(void) { return __LINE__; }
IN(".u12", u12)
IN(".vvvvvvvvvvvvvvvv", v17)
IN(".tbcdefgi", tbi)
IN(".t", t2)
IN(".u2", u2)
IN(".tbcdefx", tbx)
IN(".vvvvvvvvvvvvvvv", v16)
IN(".tb", tb)
IN(".u1", u1)
IN(".vvvvvvvvvvvvvv", v15)
IN(".tbcdefgh", tbh)
)";

TEST(VynLayout, NamesAreFoundWhateverStartTheyShareWithTheirNeighbours) {
  expect_picked(shared_starts_source, R"(ENTRY(t2)
SECTIONS {
  .picked 0x400000 : {
    *(.tbcdefgi)
    *(.tb)
    *(.u12)
    *(.tc* .u3)
    *(.tbcdefx)
    *(.u2)
    *(.vvvvvvvvvvvvvvv)
    *(.tbcd*)
  }
  .rest : { *(.t*) *(.u*) *(.v*) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame) }
}
)",
                {{"tbi", true}, {"tb", true},  {"u12", true},  {"tbx", true},
                 {"u2", true},  {"v16", true}, {"tbh", true},  {"t2", false},
                 {"u1", false}, {"v15", false}, {"v17", false}});
}

// Names with various ends, for patterns with a fixed end and with none.
constexpr char fixed_ends_source[] = R"(
#define IN(name, fn) __attribute__((section(name))) int fn(void) { return __LINE__; }
IN(".text.a_cold", a_cold)
IN(".text.b_cool", b_cool)
IN(".text.c_xcold", c_xcold)
IN(".text.d_ld", d_ld)
IN(".text.shared_prefix_and_a_long_end", long_end)
IN(".text.e_warm", e_warm)
)";

// The statements of `.picked` in a script that sends the rest to `.rest`.
std::string picking_script(const std::string &statements) {
  return "ENTRY(e_warm)\nSECTIONS {\n  .picked 0x400000 : {\n" + statements +
         "  }\n  .rest : { *(.text*) }\n"
         "  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame) }\n}\n";
}

// A file whose names come in runs, as numbered sections do: forty falling
// (".text.n_39" down to ".text.n_0", which sorted by name rise and fall by
// turns), forty rising, a few in no order between and after them, and
// twenty-four shuffled.
// Every search finds all its names whatever runs they came in, and picks
// them in the file's order.
TEST(VynLayout, NamesInRunsAreAllFound) {
  std::string source = "#define IN(name, fn) __attribute__((section(name))) int fn(void) "
                       "{ return __LINE__; }\n";
  auto add = [&source](const std::string &fn) {
    source += "IN(\".text." + fn + "\", " + fn + ")\n";
  };
  for (int i = 39; i >= 0; --i) add("n_" + std::to_string(i));
  for (const char *fn : {"m_q", "z", "m_b", "m_x"}) add(fn);
  for (int i = 0; i < 40; ++i) add("a_" + std::to_string(i));
  for (const char *fn : {"b_2", "b_1", "y", "b_3", "e_warm"}) add(fn);
  for (int i = 0; i < 24; ++i) add("k_" + std::to_string(i * 7 % 24));
  std::vector<std::string> picked_order = {"n_7"};
  for (const char *fn : {"a_1", "a_10", "a_11", "a_12", "a_13", "a_14", "a_15", "a_16", "a_17",
                         "a_18", "a_19"})
    picked_order.push_back(fn);
  for (int i = 39; i >= 30; --i) picked_order.push_back("n_" + std::to_string(i));
  picked_order.push_back("n_3");
  for (int i = 29; i >= 20; --i) picked_order.push_back("n_" + std::to_string(i));
  for (const char *fn : {"m_b", "a_3", "b_2", "b_1", "b_3", "k_14", "k_11", "k_18", "k_1", "k_15",
                         "k_12", "k_19", "k_16", "k_13", "k_10", "k_17", "z"})
    picked_order.push_back(fn);
  std::vector<PickCase> cases;
  for (const std::string &fn : picked_order) cases.push_back({fn.c_str(), true});
  for (const char *fn :
       {"n_0", "n_2", "n_19", "a_0", "a_2", "a_39", "m_q", "m_x", "y", "e_warm", "k_0", "k_23"})
    cases.push_back({fn, false});
  expect_picked(source.c_str(), picking_script("    *(.text.n_7)\n    *(.text.a_1*)\n"
                                               "    *(.text.n_3*)\n"
                                               "    *(.text.n_2? .text.m_b .text.a_3 .text.b_*)\n"
                                               "    *(.text.k_1*)\n    *(.text.z)\n")
                                    .c_str(),
                cases);
}

// Statements of plain names and final stars whose patterns' sections
// interleave in the file: one finds a few of the file's sections, one
// finds an eighth of them and more (each then put straight into a table of
// the file's order).  Either picks its sections in the file's order, not
// pattern by pattern.
TEST(VynLayout, PlainAndStarPatternsPickInTheFilesOrder) {
  std::string source = "#define IN(name, fn) __attribute__((section(name))) int fn(void) "
                       "{ return __LINE__; }\n";
  auto add = [&source](const std::string &fn) {
    source += "IN(\".text." + fn + "\", " + fn + ")\n";
  };
  for (const char *fn : {"m_q", "z", "m_b", "m_x"}) add(fn);
  for (int i = 0; i < 40; ++i) add("a_" + std::to_string(i));
  for (const char *fn : {"b_2", "b_1", "y", "b_3", "e_warm"}) add(fn);
  for (int i = 0; i < 24; ++i) add("k_" + std::to_string(i * 7 % 24));
  // A few: two of the patterns match before the first one does.
  std::vector<std::string> picked_order = {"m_q", "m_b", "m_x", "b_1", "y"};
  // Many: the plain name comes first in the file, the stars' sections
  // after it, each star's run in the file's order.
  picked_order.push_back("z");
  picked_order.push_back("a_3");
  for (int i = 30; i < 40; ++i) picked_order.push_back("a_" + std::to_string(i));
  for (const char *fn : {"k_14", "k_11", "k_18", "k_1", "k_15", "k_12", "k_19", "k_16", "k_13",
                         "k_10", "k_17"})
    picked_order.push_back(fn);
  std::vector<PickCase> cases;
  for (const std::string &fn : picked_order) cases.push_back({fn.c_str(), true});
  for (const char *fn : {"a_0", "a_4", "a_29", "b_2", "b_3", "e_warm", "k_0", "k_2", "k_23"})
    cases.push_back({fn, false});
  expect_picked(source.c_str(), picking_script("    *(.text.b_1 .text.m_* .text.y*)\n"
                                               "    *(.text.k_1* .text.a_3* .text.z)\n")
                                    .c_str(),
                cases);
}

// A script's name longer than the statements' store cuts from its rooms
// (it takes a piece of its own), among the statements made before and
// after it.
TEST(VynLayout, AScriptNameLongerThanAStatementRoomsShare) {
  ScratchDir dir;
  write(dir, "hello.c", hello_source);
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -o hello.o hello.c").status, 0);
  const std::string long_name = "long_" + std::string(3000, 'n');
  write(dir, "names.ld",
        "before_it = 0x11;\n" + long_name + " = 0x2345;\nafter_it = " + long_name + " + 1;\n");
  const run_result linked = run_shell(
      dir, "clang -static --ld-path=" + vyn + " -Wl,names.ld -o prog hello.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(run_shell(dir, "./prog").out, "hello\n");
  const elf_image img = image(dir, "prog");
  for (const auto &[name, value] : std::vector<std::pair<std::string, uint64_t>>{
           {"before_it", 0x11}, {long_name, 0x2345}, {"after_it", 0x2346}}) {
    SCOPED_TRACE(name.substr(0, 16));
    const elf_sym *sym = img.symbol(name);
    ASSERT_NE(sym, nullptr);
    EXPECT_EQ(sym->value, value);
  }
}

// Patterns with a fixed end: one that no name of the file ends with (nor
// with its last four bytes), one whose last four bytes some name ends with
// though not the whole end, one of fewer than four bytes, and ends that
// names of four bytes and of more than sixteen have.  A statement one of
// whose patterns has no fixed start tries every section against all its
// patterns, in the file's order, and the statement after it walks its own
// patterns again.
TEST(VynLayout, PatternsWithAFixedEndOrNoFixedStart) {
  struct Case {
    const char *name;
    const char *statements;
    std::vector<PickCase> picks;
  };
  const Case cases[] = {
      {"fixed ends",
       "    *(.text.*_frozen .text.*_cold)\n    *(.text.*_ld)\n"
       "    *(.text.*_long_end .text.*end_of_nothing)\n",
       {{"a_cold", true}, {"d_ld", true}, {"long_end", true}, {"b_cool", false},
        {"c_xcold", false}, {"e_warm", false}}},
      {"no fixed start",
       "    *(.text.a_* *_ld)\n    *(.text.*_cool .text.*_long_end)\n",
       {{"a_cold", true}, {"d_ld", true}, {"b_cool", true}, {"long_end", true},
        {"c_xcold", false}, {"e_warm", false}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    expect_picked(fixed_ends_source, picking_script(c.statements).c_str(), c.picks);
  }
}

// The sections that a dynamic link makes in one of its inputs (the
// interpreter's name, the build ID's note, the frames' table, the dynamic
// table), some after the input's sections were read, are found by plain names as the input's own are, in the script's
// order, and the program runs.
TEST(VynLayout, StatementsFindTheSectionsTheLinkMakesInAnInput) {
  ScratchDir dir;
  write(dir, "made.c", R"(
int counter = 3;
int *pointer = &counter;
__attribute__((section(".text.start"))) void _start(void) {
  __asm__ volatile("syscall" ::"a"(60), "D"(*pointer));
  for (;;) {}
}
)");
  write(dir, "made.ld", R"(ENTRY(_start)
SECTIONS {
  . = 0x400000 + SIZEOF_HEADERS;
  .picked : { *(.interp) *(.note.gnu.build-id) *(.eh_frame_hdr) *(.dynamic) }
  .text : { *(.text*) }
  .data : { *(.data*) *(.got*) }
  .eh_frame : { *(.eh_frame) }
  /DISCARD/ : { *(.comment) *(.note.GNU-stack) }
}
)");
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -fPIC -o made.o made.c").status, 0);
  const std::string interpreter = "/lib64/ld-linux-x86-64.so.2";
  const run_result linked =
      run_shell(dir, vyn + " -m elf_x86_64 -pie --build-id --eh-frame-hdr -dynamic-linker " +
                         interpreter + " -T made.ld -o made made.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(run_shell(dir, "timeout 10 ./made").status, 3);
  const elf_image img = image(dir, "made");
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.section(".interp"), nullptr);
  for (const char *name : {".dynamic", ".note.gnu.build-id", ".eh_frame_hdr"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(img.section(name), nullptr);
  }
  const elf_section *picked = img.section(".picked");
  ASSERT_NE(picked, nullptr);
  ASSERT_GT(picked->size, interpreter.size() + 1);
  const std::string bytes = read_file(dir.file("made"));
  ASSERT_GE(bytes.size(), picked->offset + interpreter.size() + 1);
  EXPECT_EQ(bytes.substr(picked->offset, interpreter.size() + 1),
            std::string(interpreter.c_str(), interpreter.size() + 1));
}

// A section that --unique names is kept apart, in an output section of its
// own; the others go with their kind in a final link, and keep their own
// names in a relocatable one.
TEST(VynLayout, UniqueSectionsAreKeptApart) {
  ScratchDir dir;
  write(dir, "u.c", R"(
__attribute__((section(".text.alone"))) int alone(void) { return 1; }
__attribute__((section(".text.together"))) int together(void) { return 2; }
int _start(void) { return alone() + together(); }
)");
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -o u.o u.c").status, 0);
  struct Case {
    const char *name;
    const char *options;
    bool alone_apart;
    bool together_apart;
  };
  const Case cases[] = {
      {"final link", "-e _start", false, false},
      {"final link, --unique", "-e _start --unique=.text.alone", true, false},
      {"final link, --unique of a pattern", "-e _start --unique=.text.al*", true, false},
      {"relocatable, --unique", "-r --unique=.text.alone", true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result linked =
        run_shell(dir, vyn + " -m elf_x86_64 " + c.options + " -o out u.o");
    ASSERT_EQ(linked.status, 0) << linked.err;
    const elf_image img = image(dir, "out");
    EXPECT_EQ(img.section(".text.alone") != nullptr, c.alone_apart);
    EXPECT_EQ(img.section(".text.together") != nullptr, c.together_apart);
  }
}

constexpr char orphan_source[] = R"(#include <stdio.h>
__attribute__((section(".mydata"))) int writable = 3;
__attribute__((section(".mycode"))) int in_code(void) { return 4; }
__attribute__((section(".myro"))) const int read_only = 5;
int main(void) { printf("%d %d %d\n", writable, in_code(), read_only); return 0; }
)";

// Orphans go next to the output sections of their class; the emitted
// relocations of -q stay in the output.
TEST(VynLayout, OrphansByClassAndEmittedRelocations) {
  ScratchDir dir;
  write(dir, "orphan.c", orphan_source);
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -o orphan.o orphan.c").status, 0);
  const run_result linked =
      run_shell(dir, "clang -static --ld-path=" + vyn + " -Wl,-q -o prog orphan.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(run_shell(dir, "./prog").out, "3 4 5\n");
  const elf_image img = image(dir, "prog");
  auto index_of = [&img](const std::string &name) {
    for (std::size_t i = 0; i < img.sections.size(); ++i)
      if (img.sections[i].name == name) return static_cast<int>(i);
    return -1;
  };
  struct Case {
    const char *orphan;
    const char *after;  // the output section of its class that it follows
  };
  const Case cases[] = {{".mydata", ".data"}, {".mycode", ".text"}, {".myro", ".rodata"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.orphan);
    const int orphan = index_of(c.orphan);
    const int anchor = index_of(c.after);
    ASSERT_GE(orphan, 0);
    ASSERT_GE(anchor, 0);
    EXPECT_GT(orphan, anchor);
    EXPECT_GE(img.sections[orphan].addr, img.sections[anchor].addr + img.sections[anchor].size);
  }
  EXPECT_NE(img.section(".rela.text"), nullptr);
}

// A script that only inserts goes into the built-in script's sequence; the
// link ends (the moved INSERT is not met again) and runs.
TEST(VynLayout, InsertAfterAnOutputSectionOfTheBuiltInScript) {
  ScratchDir dir;
  write(dir, "hello.c", hello_source);
  write(dir, "ins.ld", "SECTIONS { .inserted : { KEEP(*(.inserted)) BYTE(0x5a) } } INSERT AFTER .text;\n");
  ASSERT_EQ(run_shell(dir, "clang -c -O1 -o hello.o hello.c").status, 0);
  const run_result linked = run_shell(
      dir, "timeout 60 clang -static --ld-path=" + vyn + " -Wl,-T,ins.ld -o prog hello.o");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(run_shell(dir, "./prog").out, "hello\n");
  const elf_image img = image(dir, "prog");
  std::size_t text = 0, inserted = 0, fini = 0;
  for (std::size_t i = 0; i < img.sections.size(); ++i) {
    if (img.sections[i].name == ".text") text = i;
    if (img.sections[i].name == ".inserted") inserted = i;
    if (img.sections[i].name == ".fini") fini = i;
  }
  // Between .text (and the code orphans that follow it) and .fini.
  ASSERT_NE(text, 0u);
  EXPECT_GT(inserted, text);
  EXPECT_LT(inserted, fini);
  EXPECT_EQ(img.contents(img.sections[inserted]), "\x5a");
  // The property notes of the inputs are not kept.
  EXPECT_EQ(img.section(".note.gnu.property"), nullptr);
}

TEST(VynLayout, MemoryUsageReportsEveryRegion) {
  ScratchDir dir;
  write(dir, "mem.ld", R"(MEMORY {
  ROM (rx) : ORIGIN = 0x400000, LENGTH = 64K
  RAM (rw) : ORIGIN = 0x600000, LENGTH = 1M
}
SECTIONS { .text : { QUAD(1) QUAD(2) } > ROM .data : { LONG(3) } > RAM }
)");
  write(dir, "empty.a", "!<arch>\n");
  const run_result linked =
      run_shell(dir, vyn + " -m elf_x86_64 -T mem.ld --print-memory-usage -o out empty.a");
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.out,
            "Memory region         Used Size  Region Size  %age Used\n"
            "             ROM:          16 B        64 KB      0.02%\n"
            "             RAM:           4 B         1 MB      0.00%\n");
}

}  // namespace

// Two objects whose frame sections the link edits after the first layout
// (their common entries merge): an output section placed at `.` right
// after the frames moves by the bytes removed, which need not be a
// multiple of the code's alignment, so its padding must be worked out
// again; one placed by its own alignment keeps it.  Every function stays
// on its 16 bytes and the program runs.
constexpr char moved_main_source[] = R"(
int twice(int), thrice(int);
__attribute__((noinline)) int plus_one(int x) { return x + 1; }
void _start(void) {
  int status = thrice(twice(plus_one(1))) == 12 ? 9 : 1;
  __asm__ volatile("syscall" ::"a"(60), "D"(status));
  for (;;) {}
}
)";
constexpr char moved_other_source[] = R"(
__attribute__((noinline)) int twice(int x) { return x * 2; }
__attribute__((noinline)) int thrice(int x) { return x * 3; }
)";

TEST(VynLayout, SectionsAfterEditedFramesAreLaidOutAgain) {
  ScratchDir dir;
  for (const auto &[name, source] :
       {std::pair{"main", moved_main_source}, std::pair{"other", moved_other_source}}) {
    write(dir, std::string(name) + ".c", source);
    ASSERT_EQ(run_shell(dir, std::string("clang -c -O1 -fno-pic -ffunction-sections -o ") + name +
                                 ".o " + name + ".c")
                  .status,
              0);
  }
  struct Case {
    const char *name;
    const char *text;  // the code's output section statement
  };
  const Case cases[] = {
      {"at dot", ".text . : { *(.text*) }"},
      {"aligned", ".text : { *(.text*) }"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write(dir, "moved.ld",
          std::string("ENTRY(_start)\nSECTIONS {\n  . = 0x400000;\n"
                      "  .eh_frame : { KEEP(*(.eh_frame)) }\n  ") +
              c.text + "\n  /DISCARD/ : { *(.comment) *(.note*) }\n}\n");
    const run_result linked =
        run_shell(dir, vyn + " -m elf_x86_64 -T moved.ld -o moved main.o other.o");
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(run_shell(dir, "timeout 10 ./moved").status, 9);
    const elf_image img = image(dir, "moved");
    ASSERT_TRUE(img.ok);
    for (const char *function : {"_start", "plus_one", "twice", "thrice"}) {
      SCOPED_TRACE(function);
      const elf_sym *sym = img.symbol(function);
      ASSERT_NE(sym, nullptr);
      EXPECT_EQ(sym->value % 16, 0u);
    }
  }
}

namespace {

// The headers of a program, read either class: where each PT_LOAD and the
// PT_PHDR lie.
struct Loaded {
  uint32_t type;
  uint64_t offset, vaddr, filesz;
};

std::vector<Loaded> loaded_segments(const std::string &bytes) {
  std::vector<Loaded> out;
  if (bytes.size() > 4 && bytes[4] == 1) {
    for (const elf32_segment &s : read_elf32(bytes).segments)
      out.push_back({s.type, s.offset, s.vaddr, s.filesz});
  } else {
    for (const elf_segment &s : read_elf(bytes).segments)
      out.push_back({s.type, s.offset, s.vaddr, s.filesz});
  }
  return out;
}

// The loader maps the file and program headers: a load segment holds
// offset 0, none lies at address 0, and PT_PHDR lies in a load segment.
void expect_headers_loaded(const std::string &bytes) {
  const std::vector<Loaded> segments = loaded_segments(bytes);
  bool file_header = false;
  for (const Loaded &s : segments) {
    if (s.type != 1) continue;
    EXPECT_NE(s.vaddr, 0u) << "a load segment at address 0";
    if (s.offset == 0 && s.filesz > 0) file_header = true;
  }
  EXPECT_TRUE(file_header);
  for (const Loaded &p : segments) {
    if (p.type != 6) continue;
    bool inside = false;
    for (const Loaded &s : segments)
      inside |= s.type == 1 && s.vaddr <= p.vaddr && p.vaddr - s.vaddr + 1 <= s.filesz &&
                p.offset - s.offset == p.vaddr - s.vaddr;
    EXPECT_TRUE(inside) << "PT_PHDR in no load segment";
  }
}

// A probe with data, bss, thread-local data, a constructor and printf, linked
// static and no-pie on both machines with each address and page-size option,
// and run: i386 places sections below its default base, where the headers
// need a load segment of their own, on the loader's smaller page where the
// built-in one leaves no room below.  On the loader's first page, where the
// headers find no page at all, the link is refused.
TEST(VynLayout, AddressOptionsGiveProgramsThatRunOnBothMachines) {
  const char probe[] = R"(#include <stdio.h>
int data_word = 5;
int bss_words[100];
__thread int tls_word = 7;
__thread int tls_bss[4];
static int constructed;
__attribute__((constructor)) static void construct(void) { constructed = 1; }
const int constant = 9;
int main(void) {
  tls_bss[1] = 3;
  bss_words[7] = 2;
  printf("%d %d %d %d %d %d\n", data_word, bss_words[7], tls_word, tls_bss[1], constructed,
         constant);
  return 0;
}
)";
  struct Row {
    const char *options;  // %1 the machine's placed address, %2 that and 0x1234, %3 and %4 lower ones
    const char *modes;    // s static, n no-pie
  };
  const Row rows[] = {
      {"", "sn"},
      {"-Wl,-Ttext=%1", "sn"},
      {"-Wl,-Ttext=%2", "sn"},
      {"-Wl,-Ttext-segment=%1", "n"},
      {"-Wl,-Tdata=%1", "sn"},
      {"-Wl,-Tbss=%1", "sn"},
      {"-Wl,--section-start=.text=%1", "sn"},
      {"-Wl,--section-start=.rodata=%1", "sn"},
      {"-Wl,--section-start=.data=%1", "sn"},
      {"-Wl,--section-start=.bss=%1", "sn"},
      {"-Wl,--section-start=.eh_frame=%1", "n"},
      {"-Wl,--section-start=.fini_array=%1", "n"},
      {"-Wl,-z,max-page-size=0x10000", "sn"},
      // A page that the built-in base is not a multiple of.
      {"-Wl,-z,max-page-size=0x1000000", "sn"},
      {"-Wl,-z,max-page-size=0x1000,-Ttext=%3", "sn"},
      // Below the base under the built-in page: the headers sit on the
      // loader's smaller page just below.
      {"-Wl,-Ttext=%4", "sn"},
      {"-Wl,-Tdata=%4", "n"},
  };
  struct Machine {
    const char *flags;
    uint64_t placed;  // x86-64 above its base, i386 below it
    uint64_t lower;   // below the base, with 4 KiB pages
    uint64_t under;   // below the base, on the first built-in page
    uint64_t refused;  // below the base, on the loader's first page
  };
  const Machine machines[] = {{"", 0x9000000, 0x100000, 0x100000, 0x1000},
                              {"-m32", 0x1000000, 0x500000, 0x200000, 0x1000}};
  for (const Machine &m : machines) {
    SCOPED_TRACE(std::string("machine ") + m.flags);
    ScratchDir dir;
    write(dir, "probe.c", probe);
    if (run_shell(dir, std::string("clang -O1 -c ") + m.flags + " probe.c -o probe.o").status != 0 ||
        run_shell(dir, std::string("clang ") + m.flags + " -fuse-ld=lld probe.o -o ref").status != 0)
      continue;  // no C library of this word size
    const auto hex = [](uint64_t v) {
      char b[32];
      std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
      return std::string(b);
    };
    for (const Row &row : rows) {
      std::string options = row.options;
      for (size_t at; (at = options.find("%1")) != std::string::npos;) options.replace(at, 2, hex(m.placed));
      for (size_t at; (at = options.find("%2")) != std::string::npos;)
        options.replace(at, 2, hex(m.placed + 0x1234));
      for (size_t at; (at = options.find("%3")) != std::string::npos;) options.replace(at, 2, hex(m.lower));
      for (size_t at; (at = options.find("%4")) != std::string::npos;) options.replace(at, 2, hex(m.under));
      for (const char *mode = row.modes; *mode != '\0'; ++mode) {
        const std::string line = std::string("clang ") + m.flags +
                                 (*mode == 's' ? " -static " : " -no-pie ") + options +
                                 " --ld-path=" + vyn + " probe.o -o prog";
        SCOPED_TRACE(line);
        std::remove(dir.file("prog").c_str());
        const run_result linked = run_shell(dir, line);
        ASSERT_EQ(linked.status, 0) << linked.err;
        const run_result ran = run_shell(dir, "timeout 20 ./prog");
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.out, "5 2 7 3 1 9\n");
        expect_headers_loaded(read_file(dir.file("prog")));
      }
    }
    // Text on the loader's first page: no room.
    const std::string below = hex(m.refused);
    const run_result refused = run_shell(
        dir, std::string("clang ") + m.flags + " -static -Wl,-Ttext=" + below +
                 " --ld-path=" + vyn +
                 " probe.o -o low");
    EXPECT_NE(refused.status, 0);
    EXPECT_TRUE(contains(refused.err, "no room below address " + below +
                                          " for the file and program headers"))
        << refused.err;
    EXPECT_FALSE(exists(dir.file("low")));
    // A position-independent program at 0 has no room below for the headers
    // that the dynamic loader reads through PT_PHDR.
    const run_result pie = run_shell(dir, std::string("clang ") + m.flags +
                                              " -pie -Wl,-Ttext=0x0 --ld-path=" + vyn +
                                              " probe.o -o pie0");
    EXPECT_NE(pie.status, 0);
    EXPECT_TRUE(contains(pie.err, "no room below address 0x0 for the file and program headers"))
        << pie.err;
    EXPECT_FALSE(exists(dir.file("pie0")));
  }
}

// A script that places the text on the first page of the built-in page size
// without asking for the header size: the headers are not pulled down to a
// load segment at address 0, which no program can map.
TEST(VynLayout, ScriptTextOnTheFirstPageLoadsNothingAtZero) {
  struct Machine {
    const char *emulation, *drob, *exit_code;
  };
  const Machine machines[] = {
      {"elf_x86_64", "--64", "mov $60,%eax\n xor %edi,%edi\n syscall\n"},
      {"elf_i386", "--32", "mov $1,%eax\n xor %ebx,%ebx\n int $0x80\n"},
  };
  for (const Machine &m : machines) {
    SCOPED_TRACE(m.emulation);
    ScratchDir dir;
    write(dir, "s.s", std::string(".text\n.globl _start\n_start: ") + m.exit_code);
    write(dir, "s.ld", "SECTIONS { . = 0x100000; .text : { *(.text*) } .data : { *(.data*) } }\n");
    ASSERT_EQ(run_shell(dir, std::string(MORVANE_BINARY_DIR "/bin/drob ") + m.drob + " s.s -o s.o")
                  .status,
              0);
    const run_result linked =
        run_shell(dir, vyn + " -m " + m.emulation + " -static -T s.ld -o s s.o");
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(run_shell(dir, "timeout 20 ./s").status, 0);
    for (const Loaded &seg : loaded_segments(read_file(dir.file("s"))))
      if (seg.type == 1) EXPECT_NE(seg.vaddr, 0u);
  }
}

}  // namespace
