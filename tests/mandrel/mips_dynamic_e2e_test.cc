// Dynamic MIPS links end to end: PIE and -no-pie programs (o32 and n64,
// both byte orders) linked by mandrel against the cross libc.so.6 and a
// shared library mandrel built, one more library opened with dlopen, all
// run under qemu-user with the cross library root as the loader's prefix;
// the loader's view of the output (the GOT-ordered .dynsym, the MIPS
// .dynamic entries, .rel.dyn, the lazy-binding stubs and the PLT) checked
// by the tests' own reader; relocatable and --emit-relocs outputs
// relinked and run.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/cross_target.h"
#include "mandrel/mandrel_test_util.h"

namespace {

// An ABI's dynamic programs: the harness's compile, link and run lines
// (run with the cross library root as the loader's prefix), with that root,
// the emulator and where the C library lies under the root.
struct Abi : Cross_target {
  const char *name;
  const char *root;
  const char *qemu;
  bool is64;
  const char *libdir;
};

// `triple` (with any ABI option) and `root` in the harness's lines.
#define MIPS_LINES(triple, root, qemu) \
  {"--target=" triple " -fintegrated-as", "", "QEMU_LD_PREFIX=" root " timeout 20 " qemu}

const Abi o32el = {MIPS_LINES("mipsel-linux-gnu", "/usr/mipsel-linux-gnu", "qemu-mipsel"),
                   "o32 little-endian", "/usr/mipsel-linux-gnu", "qemu-mipsel", false, "/lib"};
const Abi o32be = {MIPS_LINES("mips-linux-gnu", "/usr/mips-linux-gnu", "qemu-mips"),
                   "o32 big-endian", "/usr/mips-linux-gnu", "qemu-mips", false, "/lib"};
const Abi n64el = {
    MIPS_LINES("mips64el-linux-gnuabi64", "/usr/mips64el-linux-gnuabi64", "qemu-mips64el"),
    "n64 little-endian", "/usr/mips64el-linux-gnuabi64", "qemu-mips64el", true, "/lib64"};
const Abi n64be = {
    MIPS_LINES("mips64-linux-gnuabi64", "/usr/mips64-linux-gnuabi64", "qemu-mips64"),
    "n64 big-endian", "/usr/mips64-linux-gnuabi64", "qemu-mips64", true, "/lib64"};
// n32 through the driver's own line: its libc.so script names the n32
// output format, which selects the 32-bit target.
const Abi n32el = {MIPS_LINES("mips64el-linux-gnuabi64 -mabi=n32", "/usr/mips64el-linux-gnuabi64",
                              "qemu-mipsn32el"),
                   "n32 little-endian", "/usr/mips64el-linux-gnuabi64", "qemu-mipsn32el", false,
                   "/lib32"};
const Abi n32be = {MIPS_LINES("mips64-linux-gnuabi64 -mabi=n32", "/usr/mips64-linux-gnuabi64",
                              "qemu-mipsn32"),
                   "n32 big-endian", "/usr/mips64-linux-gnuabi64", "qemu-mipsn32", false,
                   "/lib32"};

// Why an ABI's dynamic programs cannot be built and run here, or "".
std::string missing(const Abi &abi) {
  const std::string lib = std::string(abi.root) + abi.libdir;
  if (!exists(lib + "/libc.so.6") && (std::string(abi.libdir) == "/lib32" ||
                                      !exists(std::string(abi.root) + "/lib/libc.so.6")))
    return std::string("no cross C library in ") + abi.root;
  ScratchDir dir;
  if (run_shell(dir, std::string("command -v ") + abi.qemu).status != 0)
    return std::string(abi.qemu) + " is not installed";
  return "";
}

std::string cc(const Abi &abi) { return "clang " + abi.target_flags; }

constexpr char lib_source[] = R"(#include <stdio.h>
int lib_counter = 40;
static int hidden_step = 2;
int *lib_ptr = &lib_counter;
const char *lib_name(void) { return "lib"; }
int lib_add(int x) { return x + lib_counter + hidden_step + *lib_ptr; }
int lib_is_name(const char *(*f)(void)) { return f == lib_name; }
void lib_print(const char *s) { printf("[%s]", s); }
__thread int lib_tls = 5;
static __thread int lib_local_tls = 7;
int lib_tls_sum(void) { lib_local_tls += 1; return lib_tls + lib_local_tls; }
)";

constexpr char plugin_source[] = R"(#include <string.h>
int lib_add(int);
int plugin_value(void) { return (int)strlen("abcdef") + lib_add(0); }
)";

// Library data reached by the program's code and data, library functions
// called, stored in data and compared, a local function handed to libc,
// thread-local variables of the program, the library and the C library.
constexpr char main_source[] = R"(#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
extern __thread int lib_tls;
int lib_tls_sum(void);
__thread int main_tls = 3;
extern int lib_counter;
int lib_add(int);
const char *lib_name(void);
int lib_is_name(const char *(*)(void));
void lib_print(const char *);
static int cmp(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }
const char *(*name_fn)(void) = lib_name;
int *counter_ptr = &lib_counter;
int main(void) {
  int a[4] = {4, 1, 3, 2};
  qsort(a, 4, sizeof a[0], cmp);
  lib_counter += 1;
  lib_print(name_fn());
  printf(" %d%d%d%d %d %d %d %d", a[0], a[1], a[2], a[3], lib_add(1), *counter_ptr,
         name_fn == lib_name, lib_is_name(lib_name));
  errno = 0;
  strtol("99999999999999999999999", NULL, 10);
  lib_tls += main_tls;
  printf(" %d %d\n", errno == ERANGE, lib_tls_sum());
  void *h = dlopen("./libplugin.so", RTLD_NOW);
  if (h == NULL) {
    printf("%s\n", dlerror());
    return 1;
  }
  int (*value)(void) = (int (*)(void))dlsym(h, "plugin_value");
  printf("%d\n", value());
  return 0;
}
)";

constexpr char expected_output[] = "[lib] 1234 85 41 1 1 1 16\n90\n";

struct Program_case {
  const Abi *abi;
  const char *flags;
};

const Program_case program_cases[] = {
    {&o32el, "-O1"},           {&o32el, "-O0 -no-pie -fno-pic"}, {&o32be, "-O2"},
    {&o32be, "-O1 -no-pie -fno-pic"}, {&n64el, "-O0"},           {&n64el, "-O2 -no-pie"},
    {&n64be, "-O1"},           {&n64be, "-O1 -no-pie"},    {&o32el, "-O1 -Wl,-z,now"},
    {&n32el, "-O1"},           {&n32el, "-O2 -no-pie -fno-pic"}, {&n32be, "-O1"},
};

// Builds the two libraries and the program; "" or what failed.
std::string build_all(const ScratchDir &dir, const Abi &abi, const std::string &flags) {
  dir.write("lib.c", lib_source);
  dir.write("plugin.c", plugin_source);
  dir.write("main.c", main_source);
  const std::string quiet = " -Wno-unused-command-line-argument -Wno-option-ignored";
  if (run_shell(dir, cc(abi) + " -O1 -fPIC -c lib.c plugin.c").status != 0) return "compile";
  const std::string libs = " -ldl";
  run_result r = run_shell(dir, abi.link("-shared lib.o -o libshared.so" + libs));
  if (r.status != 0 || !r.err.empty()) return "link libshared.so: " + r.err;
  r = run_shell(dir, abi.link("-shared plugin.o ./libshared.so -o libplugin.so" + libs));
  if (r.status != 0 || !r.err.empty()) return "link libplugin.so: " + r.err;
  if (run_shell(dir, cc(abi) + " " + flags + quiet + " -c main.c").status != 0)
    return "compile main.c";
  r = run_shell(dir, abi.link(flags + quiet + " main.o ./libshared.so -o prog" + libs));
  if (r.status != 0 || !r.err.empty()) return "link prog: " + r.err;
  return "";
}

TEST(MipsDynamicE2e, ProgramsAndSharedLibrariesRun) {
  Present_targets present;
  for (const Program_case &c : program_cases) {
    SCOPED_TRACE(std::string(c.abi->name) + " " + c.flags);
    if (!present.here(missing(*c.abi))) continue;
    ScratchDir dir;
    const std::string failed = build_all(dir, *c.abi, c.flags);
    ASSERT_EQ(failed, "");
    const run_result run = c.abi->run(dir, "prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected_output);
  }
  SKIP_IF_NONE_PRESENT(present);
}

constexpr int64_t DT_PLTGOT = 3, DT_REL = 17, DT_RELSZ = 18, DT_DEBUG = 21;
constexpr int64_t DT_MIPS_RLD_VERSION = 0x70000001, DT_MIPS_FLAGS = 0x70000005,
                  DT_MIPS_BASE_ADDRESS = 0x70000006, DT_MIPS_LOCAL_GOTNO = 0x7000000a,
                  DT_MIPS_SYMTABNO = 0x70000011, DT_MIPS_GOTSYM = 0x70000013,
                  DT_MIPS_RLD_MAP = 0x70000016, DT_MIPS_PLTGOT = 0x70000032,
                  DT_MIPS_RLD_MAP_REL = 0x70000035;

uint64_t tag(const cross_elf::Elf &elf, int64_t t) {
  const std::optional<uint64_t> v = elf.dynamic_value(t);
  EXPECT_TRUE(v.has_value()) << "tag 0x" << std::hex << t;
  return v.value_or(~0ULL);
}

// The global area of a GOT as the loader reads it: .dynsym's tail from
// DT_MIPS_GOTSYM, whose words follow DT_MIPS_LOCAL_GOTNO local ones in the
// order of the entries.
struct Global_area {
  explicit Global_area(const cross_elf::Elf &elf)
      : syms(elf.symbols(".dynsym")),
        gotsym(tag(elf, DT_MIPS_GOTSYM)),
        local_gotno(tag(elf, DT_MIPS_LOCAL_GOTNO)),
        width(elf.is64() ? 8 : 4) {
    if (const cross_elf::Section *got = elf.section(".got")) got_addr = got->addr;
  }

  // Where the GOT word of .dynsym entry `index` lies.
  uint64_t word_of(uint64_t index) const {
    return got_addr + (local_gotno + index - gotsym) * width;
  }

  // The entry of `name` in the area, or 0 when it has none there.
  uint64_t index_of(const std::string &name) const {
    uint64_t index = 0;
    for (uint64_t i = gotsym; i < syms.size(); ++i)
      if (syms[i].name == name) index = i;
    return index;
  }

  std::vector<cross_elf::Sym> syms;
  uint64_t gotsym, local_gotno;
  int width;
  uint64_t got_addr = 0;
};

// What the loader relies on: the global part of the GOT is .dynsym's tail
// from DT_MIPS_GOTSYM, after DT_MIPS_LOCAL_GOTNO local words.
void check_loader_view(const cross_elf::Elf &elf, bool is_shared, bool is_pic) {
  const int w = elf.is64() ? 8 : 4;
  const cross_elf::Section *got = elf.section(".got");
  const cross_elf::Section *dynsym = elf.section(".dynsym");
  ASSERT_NE(got, nullptr);
  ASSERT_NE(dynsym, nullptr);
  const std::vector<cross_elf::Sym> syms = elf.symbols(".dynsym");
  EXPECT_EQ(tag(elf, DT_MIPS_RLD_VERSION), 1u);
  EXPECT_EQ(tag(elf, DT_MIPS_FLAGS), 2u);
  EXPECT_EQ(tag(elf, DT_PLTGOT), got->addr);
  const uint64_t symtabno = tag(elf, DT_MIPS_SYMTABNO);
  const uint64_t gotsym = tag(elf, DT_MIPS_GOTSYM);
  const uint64_t local_gotno = tag(elf, DT_MIPS_LOCAL_GOTNO);
  EXPECT_EQ(symtabno, syms.size());
  ASSERT_LE(gotsym, symtabno);
  EXPECT_LE((local_gotno + symtabno - gotsym) * w, got->size);
  // The first two words: the resolver's slot and the module marker.
  EXPECT_EQ(elf.word_at(got->addr, w), 0u);
  EXPECT_EQ(elf.word_at(got->addr + w, w), elf.is64() ? 0x8000000000000000ULL : 0x80000000ULL);
  uint64_t base = ~0ULL;
  for (const cross_elf::Segment &s : elf.segments())
    if (s.type == 1 && (s.flags & 4) != 0 && base == ~0ULL) base = s.vaddr;
  EXPECT_EQ(tag(elf, DT_MIPS_BASE_ADDRESS), base);
  // .rel.dyn opens with a null record.
  const cross_elf::Section *rel = elf.section(".rel.dyn");
  ASSERT_NE(rel, nullptr);
  EXPECT_EQ(tag(elf, DT_REL), rel->addr);
  EXPECT_EQ(tag(elf, DT_RELSZ), rel->size);
  for (int i = 0; i < 2 * w; ++i) EXPECT_EQ(elf.bytes()[rel->offset + i], 0) << i;
  // An n64 REL32 record reads as REL32, R_MIPS_64, NONE; others carry no
  // second type.
  int rel32 = 0;
  for (uint64_t off = rel->offset + 2 * w; off + 2 * w <= rel->offset + rel->size; off += 2 * w) {
    const std::vector<unsigned char> &b = elf.bytes();
    if (elf.is64()) {
      EXPECT_EQ(b[off + 12], 0);
      EXPECT_EQ(b[off + 13], 0);
      EXPECT_EQ(b[off + 14], b[off + 15] == 3 ? 18 : 0);
      rel32 += b[off + 15] == 3;
    } else {
      rel32 += (elf.read(off + 4, 4) & 0xff) == 3;
    }
  }
  // Addresses in the data of position-independent outputs move with the
  // load.
  if (is_pic) EXPECT_GT(rel32, 0);
  const bool has_map = elf.dynamic_value(DT_MIPS_RLD_MAP).has_value() ||
                       elf.dynamic_value(DT_MIPS_RLD_MAP_REL).has_value();
  EXPECT_EQ(has_map, !is_shared);
  EXPECT_EQ(elf.dynamic_value(DT_DEBUG).has_value(), !is_shared);
}

// Each symbol of the global area: every one a .dynsym entry in the order
// of its GOT word; a lazily bound function's word and value are its stub.
void check_global_area(const cross_elf::Elf &elf, const std::vector<std::string> &want_stubs,
                       bool is_executable) {
  const Global_area area(elf);
  const cross_elf::Section *stubs = elf.section(".MIPS.stubs");
  ASSERT_NE(elf.section(".got"), nullptr);
  for (const std::string &name : want_stubs) {
    SCOPED_TRACE(name);
    const uint64_t index = area.index_of(name);
    ASSERT_GE(index, area.gotsym) << "not in the global area";
    ASSERT_NE(stubs, nullptr);
    const cross_elf::Sym &s = area.syms[index];
    EXPECT_EQ(s.shndx, 0);
    EXPECT_GE(s.value, stubs->addr);
    EXPECT_LT(s.value, stubs->addr + stubs->size);
    EXPECT_EQ(elf.word_at(area.word_of(index), area.width), s.value);
    // Load the resolver's slot, keep the return address, call, and put the
    // symbol's index in register 24 on the way.
    EXPECT_EQ(elf.word_at(s.value, 4), elf.is64() ? 0xdf998010u : 0x8f998010u);
    EXPECT_EQ(elf.word_at(s.value + 4, 4), 0x03e07825u);
    EXPECT_EQ(elf.word_at(s.value + 8, 4), 0x0320f809u);
    EXPECT_EQ(elf.word_at(s.value + 12, 4),
              (elf.is64() ? 0x64180000u : 0x24180000u) | static_cast<uint32_t>(index));
  }
  // Nothing defined in an executable sits in its global area.
  if (is_executable)
    for (uint64_t i = area.gotsym; i < area.syms.size(); ++i)
      EXPECT_EQ(area.syms[i].shndx, 0) << area.syms[i].name;
}

TEST(MipsDynamicE2e, LoaderViewOfPieAndSharedLibrary) {
  Present_targets present;
  for (const Abi *abi : {&o32el, &n64be}) {
    SCOPED_TRACE(abi->name);
    if (!present.here(missing(*abi))) continue;
    ScratchDir dir;
    ASSERT_EQ(build_all(dir, *abi, "-O1"), "");
    const cross_elf::Elf prog(dir.file("prog"));
    ASSERT_TRUE(prog.ok());
    check_loader_view(prog, false, true);
    check_global_area(prog, {"printf", "qsort", "lib_add"}, true);
    // A PIE finds .rld_map relative to the entry that names it.
    const cross_elf::Section *dynamic = prog.section(".dynamic");
    const cross_elf::Section *rld_map = prog.section(".rld_map");
    ASSERT_NE(dynamic, nullptr);
    ASSERT_NE(rld_map, nullptr);
    const std::vector<std::pair<int64_t, uint64_t>> entries = prog.dynamic();
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].first == DT_MIPS_RLD_MAP_REL)
        EXPECT_EQ(static_cast<uint32_t>(entries[i].second),
                  static_cast<uint32_t>(rld_map->addr -
                                        (dynamic->addr + i * (abi->is64 ? 16 : 8))));
    EXPECT_TRUE(prog.dynamic_value(DT_MIPS_RLD_MAP_REL).has_value());

    const cross_elf::Elf lib(dir.file("libshared.so"));
    ASSERT_TRUE(lib.ok());
    check_loader_view(lib, true, true);
    check_global_area(lib, {"printf"}, false);
    // The library's own preemptible data is reached through its global
    // area.
    EXPECT_NE(Global_area(lib).index_of("lib_counter"), 0u);
  }
  SKIP_IF_NONE_PRESENT(present);
}

// A non-PIC o32 program calls the library through its PLT: a header that
// loads .got.plt, one entry per function whose slot starts at .plt.
TEST(MipsDynamicE2e, PltOfNonPicProgram) {
  SKIP_WITHOUT(missing(o32el));
  ScratchDir dir;
  ASSERT_EQ(build_all(dir, o32el, "-O1 -no-pie -fno-pic"), "");
  const cross_elf::Elf prog(dir.file("prog"));
  ASSERT_TRUE(prog.ok());
  check_loader_view(prog, false, false);
  EXPECT_FALSE(prog.dynamic_value(DT_MIPS_RLD_MAP_REL).has_value());
  const cross_elf::Section *rld_map = prog.section(".rld_map");
  ASSERT_NE(rld_map, nullptr);
  EXPECT_EQ(tag(prog, DT_MIPS_RLD_MAP), rld_map->addr);
  const cross_elf::Section *plt = prog.section(".plt");
  const cross_elf::Section *got_plt = prog.section(".got.plt");
  ASSERT_NE(plt, nullptr);
  ASSERT_NE(got_plt, nullptr);
  EXPECT_EQ(tag(prog, DT_MIPS_PLTGOT), got_plt->addr);
  const uint64_t g = got_plt->addr;
  auto hi = [](uint64_t x) { return static_cast<uint32_t>(((x + 0x8000) >> 16) & 0xffff); };
  const uint32_t header[8] = {0x3c1c0000 | hi(g), 0x8f990000 | static_cast<uint32_t>(g & 0xffff),
                              0x279c0000 | static_cast<uint32_t>(g & 0xffff), 0x031cc023,
                              0x03e07825, 0x0018c082, 0x0320f809, 0x2718fffe};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(prog.word_at(plt->addr + 4 * i, 4), header[i]) << i;
  const uint64_t entries = (plt->size - 32) / 16;
  ASSERT_GT(entries, 0u);
  EXPECT_EQ(got_plt->size, (entries + 2) * 4);
  for (uint64_t i = 0; i < entries; ++i) {
    SCOPED_TRACE(i);
    const uint64_t e = g + 8 + 4 * i;
    const uint64_t at = plt->addr + 32 + 16 * i;
    EXPECT_EQ(prog.word_at(e, 4), plt->addr);
    EXPECT_EQ(prog.word_at(at, 4), 0x3c0f0000 | hi(e));
    EXPECT_EQ(prog.word_at(at + 4, 4), 0x8df90000 | static_cast<uint32_t>(e & 0xffff));
    EXPECT_EQ(prog.word_at(at + 8, 4), 0x03200008u);
    EXPECT_EQ(prog.word_at(at + 12, 4), 0x25f80000 | static_cast<uint32_t>(e & 0xffff));
  }
  // A function whose address the program takes is published at its PLT
  // entry, marked for the loader.
  for (const cross_elf::Sym &s : prog.symbols(".dynsym"))
    if (s.name == "lib_name") {
      EXPECT_GE(s.value, plt->addr + 32);
      EXPECT_LT(s.value, plt->addr + plt->size);
    }
}

// 24 objects of 1,000 globals, each summing the next one's through the
// GOT: far more GOT than one global pointer reaches.
constexpr int kObjects = 24, kGlobals = 1000;
void write_many_globals(const ScratchDir &dir) {
  std::string main = "#include <stdio.h>\n";
  for (int i = 0; i < kObjects; ++i) {
    const int j = (i + 1) % kObjects;
    std::string src;
    for (int k = 0; k < kGlobals; ++k)
      src += "extern int v" + std::to_string(j) + "_" + std::to_string(k) + ";\nint v" +
             std::to_string(i) + "_" + std::to_string(k) + " = " +
             std::to_string(i * kGlobals + k) + ";\n";
    src += "int sum" + std::to_string(i) + "(void) {\n  int s = 0;\n";
    for (int k = 0; k < kGlobals; ++k)
      src += "  s += v" + std::to_string(j) + "_" + std::to_string(k) + ";\n";
    src += "  return s;\n}\n";
    dir.write("g" + std::to_string(i) + ".c", src);
    main += "int sum" + std::to_string(i) + "(void);\n";
  }
  main += "int main(void) {\n  long t = 0;\n";
  for (int i = 0; i < kObjects; ++i) main += "  t += sum" + std::to_string(i) + "();\n";
  main += "  printf(\"%ld\\n\", t);\n  return 0;\n}\n";
  dir.write("main.c", main);
}

// The loader sees only the primary GOT: each symbol of its global area has
// its link-time value there, secondary words filled by dynamic relocations
// hold only their addend, and the GOTs together span more than 64 KiB.
void check_multi_got(const cross_elf::Elf &lib) {
  const int w = lib.is64() ? 8 : 4;
  const cross_elf::Section *got = lib.section(".got");
  const cross_elf::Section *rel = lib.section(".rel.dyn");
  ASSERT_NE(got, nullptr);
  ASSERT_NE(rel, nullptr);
  EXPECT_GT(got->size, 0x10000u);
  const Global_area area(lib);
  const std::vector<cross_elf::Sym> &syms = area.syms;
  ASSERT_EQ(tag(lib, DT_MIPS_SYMTABNO), syms.size());
  // Every global of the objects is preemptible, so in the global area.
  EXPECT_GE(syms.size() - area.gotsym, static_cast<uint64_t>(kObjects * kGlobals));
  // The primary holds a slot for every global-area symbol, those only
  // secondary GOTs use included; the secondary GOTs follow it.
  const uint64_t primary_end = area.word_of(syms.size());
  EXPECT_LT(primary_end, got->addr + got->size);
  int checked = 0;
  for (uint64_t i = area.gotsym; i < syms.size(); ++i) {
    if (syms[i].shndx == 0 || syms[i].name.rfind("v", 0) != 0) continue;
    EXPECT_EQ(lib.word_at(area.word_of(i), w), syms[i].value) << syms[i].name;
    ++checked;
  }
  EXPECT_EQ(checked, kObjects * kGlobals);
  int secondary = 0;
  for (uint64_t off = rel->offset + 2 * w; off + 2 * w <= rel->offset + rel->size; off += 2 * w) {
    const uint64_t where = lib.read(off, w);
    const unsigned type = lib.is64() ? lib.bytes()[off + 15] : lib.read(off + 4, 4) & 0xff;
    if (type != 3 || where < primary_end || where >= got->addr + got->size) continue;
    EXPECT_EQ(lib.word_at(where, w), 0u);
    ++secondary;
  }
  EXPECT_GT(secondary, 0);
}

TEST(MipsDynamicE2e, MultiGotLinksRun) {
  Present_targets present;
  for (const Abi *abi : {&o32el, &n64el}) {
    SCOPED_TRACE(abi->name);
    if (!present.here(missing(*abi))) continue;
    ScratchDir dir;
    write_many_globals(dir);
    std::string objects;
    for (int i = 0; i < kObjects; ++i) objects += " g" + std::to_string(i) + ".c";
    ASSERT_EQ(run_shell(dir, cc(*abi) + " -O1 -fPIC -c" + objects).status, 0);
    ASSERT_EQ(run_shell(dir, cc(*abi) + " -O1 -c main.c").status, 0);
    const std::string gobjs = [&] {
      std::string o;
      for (int i = 0; i < kObjects; ++i) o += " g" + std::to_string(i) + ".o";
      return o;
    }();
    const std::string want = std::to_string(static_cast<long>(kObjects) * kGlobals *
                                            (kObjects * kGlobals - 1) / 2) + "\n";
    // Statically, as a PIE, and through a shared library of the objects.
    const std::string lines[] = {"-static main.o" + gobjs + " -o static",
                                 "main.o" + gobjs + " -o pie",
                                 "-shared" + gobjs + " -o libmany.so",
                                 "main.o ./libmany.so -o uses_lib"};
    for (const std::string &line : lines) {
      const run_result r = run_shell(dir, abi->link(line));
      ASSERT_EQ(r.status, 0) << line << r.err;
      EXPECT_EQ(r.err, "") << line;
    }
    for (const char *prog : {"static", "pie", "uses_lib"}) {
      const run_result run = abi->run(dir, prog);
      EXPECT_EQ(run.status, 0) << prog << run.err;
      EXPECT_EQ(run.out, want) << prog;
    }
    const cross_elf::Elf lib(dir.file("libmany.so"));
    ASSERT_TRUE(lib.ok());
    check_multi_got(lib);
  }
  SKIP_IF_NONE_PRESENT(present);
}

// A microMIPS function's GOT words hold its odd address wherever they end
// up: reached by GOT16 and CALL16 from the last object of a multi-GOT
// library, whose secondary word the load fills, the value lands in the
// primary slot; known to the GOT only through a data word's dynamic
// relocation, its reloc-only slot is odd too.
TEST(MipsDynamicE2e, MicromipsGotWordsOfMovedAndRelocOnlyEntriesAreOdd) {
  SKIP_WITHOUT(missing(o32el));
  ScratchDir dir;
  write_many_globals(dir);
  const std::string last = "g" + std::to_string(kObjects - 1) + ".c";
  dir.write(last, read_file(dir.file(last)) +
                      "int mmf(int);\nint (*get_mmf(void))(int) { return mmf; }\n"
                      "int call_mmf(int x) { return mmf(x) + 1; }\n");
  dir.write("mm.c", "__attribute__((micromips)) int mmf(int x) { return x + 1; }\n"
                    "__attribute__((micromips)) int mmg(int x) { return x + 2; }\n"
                    "int (*mmg_ptr)(int) = mmg;\n");
  std::string sources, objects;
  for (int i = 0; i < kObjects; ++i) {
    sources += " g" + std::to_string(i) + ".c";
    objects += " g" + std::to_string(i) + ".o";
  }
  ASSERT_EQ(run_shell(dir, cc(o32el) + " -O1 -fPIC -c mm.c" + sources).status, 0);
  ASSERT_TRUE(linked(run_shell(dir, o32el.link("-shared mm.o" + objects + " -o lib.so"))));
  const cross_elf::Elf lib(dir.file("lib.so"));
  ASSERT_TRUE(lib.ok());
  check_multi_got(lib);
  const cross_elf::Section *got = lib.section(".got");
  ASSERT_NE(got, nullptr);
  const Global_area area(lib);
  for (const char *name : {"mmf", "mmg"}) {
    SCOPED_TRACE(name);
    const uint64_t index = area.index_of(name);
    ASSERT_NE(index, 0u);
    const uint64_t odd = area.syms[index].value;
    ASSERT_EQ(odd & 1, 1u);
    EXPECT_EQ(lib.word_at(area.word_of(index), 4), odd);
    int with_odd = 0, with_even = 0;
    for (uint64_t a = got->addr; a + 4 <= got->addr + got->size; a += 4) {
      with_odd += lib.word_at(a, 4) == odd;
      with_even += lib.word_at(a, 4) == (odd & ~1ULL);
    }
    EXPECT_EQ(with_odd, 1);
    EXPECT_EQ(with_even, 0);
  }
}

// Two objects joined by -r: the second's sections land behind the first's,
// its read-only data more than 64 KiB in, so a high part against a
// section symbol needs the carry of its low part; static functions are
// reached by jumps against the section symbol.
constexpr char first_source[] = R"(static const char pad[70000] = {1};
static const char bmsg[] = "world";
static int table[5] = {10, 20, 30, 40, 50};
static int __attribute__((noinline)) helper(int x) { return table[x] + pad[0]; }
int b_fn(int x) { return helper(x) + helper(1); }
const char *b_str(void) { return bmsg; }
)";
constexpr char second_source[] = R"(#include <stdio.h>
static const char msg[] = "hello";
static int sdata[3] = {1, 2, 3};
static int __attribute__((noinline)) local_fn(int x) { return x * 2 + sdata[x]; }
int b_fn(int);
const char *b_str(void);
int main(void) { printf("%s %d %d %s\n", msg, local_fn(2), b_fn(3), b_str()); return 0; }
)";

TEST(MipsDynamicE2e, RelocatableOutputsRelinkAndRun) {
  struct Case {
    const Abi *abi;
    const char *flags;
  };
  const Case cases[] = {{&o32el, "-O1 -fPIC"}, {&o32el, "-O1 -fno-pic -no-pie"},
                        {&o32be, "-O2 -fno-pic -no-pie"}, {&o32be, "-O0 -fPIC"},
                        {&n64el, "-O1"}, {&n64be, "-O2 -no-pie"}};
  Present_targets present;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.abi->name) + " " + c.flags);
    if (!present.here(missing(*c.abi))) continue;
    ScratchDir dir;
    dir.write("first.c", first_source);
    dir.write("second.c", second_source);
    const std::string flags = std::string(c.flags) + " -Wno-unused-command-line-argument";
    ASSERT_EQ(run_shell(dir, cc(*c.abi) + " " + flags + " -c first.c second.c").status, 0);
    ASSERT_TRUE(linked_quietly(run_mandrel(dir, "-r first.o second.o -o joined.o")));
    const std::string lines[] = {"-static joined.o -o static", "joined.o -o dynamic",
                                 "-Wl,-q first.o second.o -o emitted"};
    for (const std::string &line : lines) {
      const run_result l = run_shell(dir, c.abi->link(flags + " " + line));
      ASSERT_EQ(l.status, 0) << line << l.err;
      const run_result run = c.abi->run(dir, line.substr(line.rfind(' ') + 1));
      EXPECT_EQ(run.status, 0) << line << run.err;
      EXPECT_EQ(run.out, "hello 7 62 world\n") << line;
    }
    // --emit-relocs keeps the records, in the input's form.
    const cross_elf::Elf emitted(dir.file("emitted"));
    EXPECT_NE(emitted.section(c.abi->is64 ? ".rela.text" : ".rel.text"), nullptr);

    // A jump against the .text section symbol: its word address moves by
    // the input section's place.
    const cross_elf::Elf in(dir.file("second.o"));
    const cross_elf::Elf out(dir.file("joined.o"));
    ASSERT_TRUE(in.ok() && out.ok());
    if (!c.abi->is64) {
      const std::optional<cross_elf::Sym> main_in = in.symbol("main");
      const std::optional<cross_elf::Sym> main_out = out.symbol("main");
      ASSERT_TRUE(main_in && main_out);
      const uint64_t delta = main_out->value - main_in->value;
      const cross_elf::Section *rin = in.section(".rel.text");
      const cross_elf::Section *tin = in.section(".text");
      const cross_elf::Section *tout = out.section(".text");
      ASSERT_TRUE(rin != nullptr && tin != nullptr && tout != nullptr);
      int jumps = 0;
      for (uint64_t off = rin->offset; off + 8 <= rin->offset + rin->size; off += 8) {
        const uint64_t at = in.read(off, 4);
        if ((in.read(off + 4, 4) & 0xff) != 4) continue;
        const uint32_t before = static_cast<uint32_t>(in.read(tin->offset + at, 4));
        const uint32_t after = static_cast<uint32_t>(out.read(tout->offset + at + delta, 4));
        EXPECT_EQ(after >> 26, before >> 26);
        const uint32_t sym = static_cast<uint32_t>(in.read(off + 4, 4) >> 8);
        // Against a global the field stays; against the section it moves.
        const bool is_section = in.symbols()[sym].info == 3;
        EXPECT_EQ(after & 0x3ffffff,
                  is_section ? (before & 0x3ffffff) + delta / 4 : (before & 0x3ffffff));
        ++jumps;
      }
      if (std::string(c.flags).find("-fno-pic") != std::string::npos) EXPECT_GT(jumps, 0);
    }
  }
  SKIP_IF_NONE_PRESENT(present);
}

// An n64 executable placed above 4 GiB: the base address keeps its width;
// a PLT there cannot reach its .got.plt, which is an error, not a wrong
// jump.
TEST(MipsDynamicE2e, N64AboveFourGigabytes) {
  SKIP_WITHOUT(missing(n64el));
  ScratchDir dir;
  dir.write("main.c", "#include <stdio.h>\nint main(void) { printf(\"high\\n\"); return 0; }\n");
  ASSERT_EQ(run_shell(dir, cc(n64el) + " -O1 -c main.c").status, 0);
  const std::string high = " -Wl,-Ttext-segment=0x120000000";
  run_result r = run_shell(dir, n64el.link("-no-pie main.o -o prog" + high));
  ASSERT_EQ(r.status, 0) << r.err;
  const run_result run = n64el.run(dir, "prog");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "high\n");
  const cross_elf::Elf elf(dir.file("prog"));
  ASSERT_TRUE(elf.ok());
  EXPECT_EQ(tag(elf, DT_MIPS_BASE_ADDRESS), 0x120000000u);

  // Code without abicalls calls printf through the PLT.
  ASSERT_EQ(run_shell(dir, cc(n64el) + " -O1 -mno-abicalls -fno-pic -c main.c -o plain.o").status,
            0);
  r = run_shell(dir, n64el.link("-no-pie plain.o -o plt_prog" + high));
  EXPECT_NE(r.err.find("error: .got.plt at 0x1200"), std::string::npos) << r.err;
  expect_refused(dir, r, "lies outside the 32-bit range the PLT reaches", "plt_prog");
}

// C++ against the shared libstdc++: exceptions unwound through the
// program's .eh_frame, whose absolute LSDA words move with a PIE's load,
// virtual calls, dynamic_cast and iostream.
TEST(MipsDynamicE2e, CxxProgramsRun) {
  SKIP_WITHOUT(missing(o32el));
  ScratchDir dir;
  dir.write("main.cc", R"(#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
struct Base { virtual ~Base() {} virtual int n() const { return 1; } };
struct Derived : Base { int n() const override { return 2; } };
static int check(int v) {
  if (v > 2) throw std::length_error("too big " + std::to_string(v));
  return v;
}
int main(int argc, char **) {
  try {
    check(argc + 2);
  } catch (const std::exception &e) {
    std::cout << e.what() << "\n";
  }
  Derived d;
  Base *b = &d;
  std::cout << (dynamic_cast<Derived *>(b) ? "derived " : "base ") << b->n() << std::endl;
  return 0;
}
)");
  const std::string cxx = "clang++ " + o32el.target_flags;
  if (run_shell(dir, cxx + " -O1 -c main.cc -o pie.o").status != 0)
    GTEST_SKIP() << "no cross C++ library headers";
  ASSERT_EQ(run_shell(dir, cxx + " -O1 -fno-pic -c main.cc -o plain.o").status, 0);
  const std::pair<const char *, const char *> cases[] = {{"pie.o", ""},
                                                         {"plain.o", " -no-pie"}};
  for (const auto &[object, flags] : cases) {
    SCOPED_TRACE(object);
    const run_result r = run_shell(dir, "timeout 60 " + cxx + flags + " --ld-path=" +
                                            quote(mandrel_path()) + " " + object + " -o prog");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const run_result run = o32el.run(dir, "prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "too big 3\nderived 2\n");
  }

  // An exception thrown in a shared library, caught by the program.
  dir.write("shape.cc", R"(#include <stdexcept>
#include <string>
struct Shape { virtual ~Shape() {} virtual int sides() const = 0; };
struct Tri : Shape { int sides() const override { return 3; } };
Shape *make(int n) {
  if (n != 3) throw std::invalid_argument("no shape " + std::to_string(n));
  return new Tri;
}
)");
  dir.write("use.cc", R"(#include <iostream>
#include <stdexcept>
struct Shape { virtual ~Shape() {} virtual int sides() const = 0; };
Shape *make(int n);
int main() {
  try { make(4); } catch (const std::invalid_argument &e) { std::cout << e.what() << "\n"; }
  Shape *s = make(3);
  std::cout << s->sides() << std::endl;
  delete s;
  return 0;
}
)");
  ASSERT_EQ(run_shell(dir, cxx + " -O1 -fPIC -c shape.cc use.cc").status, 0);
  const std::string ld = " --ld-path=" + quote(mandrel_path());
  run_result r = run_shell(dir, "timeout 60 " + cxx + ld + " -shared shape.o -o libshape.so");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_shell(dir, "timeout 60 " + cxx + ld + " use.o ./libshape.so -o use");
  ASSERT_EQ(r.status, 0) << r.err;
  const run_result run = o32el.run(dir, "use");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "no shape 4\n3\n");
}

// A shared library's hidden thread-local variable, reached by the
// initial-exec model and by a general-dynamic GOT pair: no dynamic symbol,
// so the loader's relocations name only the module.
TEST(MipsDynamicE2e, HiddenThreadLocalsOfSharedLibrary) {
  Present_targets present;
  for (const Abi *abi : {&o32el, &n64el}) {
    SCOPED_TRACE(abi->name);
    if (!present.here(missing(*abi))) continue;
    ScratchDir dir;
    dir.write("ie.c", "__attribute__((visibility(\"hidden\"))) __thread int h_tls = 5;\n"
                      "static __thread int s_tls = 6;\n"
                      "int get_h(void) { return h_tls + s_tls; }\n");
    // Compilers turn a hidden variable's general-dynamic access into a
    // local-dynamic one; the GOT pair is asked for by hand.
    dir.write("gd.c", std::string("__attribute__((visibility(\"hidden\"))) __thread int h_tls = 5;\n"
                                  "void *__tls_get_addr(void *);\n"
                                  "int get_h(void) {\n  void *arg;\n  __asm__ volatile(\"") +
                          (abi->is64 ? "daddiu" : "addiu") +
                          " %0, $28, %%tlsgd(h_tls)\" : \"=r\"(arg));\n"
                          "  return *(int *)__tls_get_addr(arg) + 6;\n}\n");
    dir.write("main.c", "#include <stdio.h>\nint get_h(void);\n"
                        "int main(void) { printf(\"%d\\n\", get_h()); return 0; }\n");
    ASSERT_EQ(run_shell(dir, cc(*abi) + " -O1 -fPIC -ftls-model=initial-exec -c ie.c").status, 0);
    ASSERT_EQ(run_shell(dir, cc(*abi) + " -O1 -fPIC -c gd.c main.c").status, 0);
    for (const char *lib : {"ie", "gd"}) {
      SCOPED_TRACE(lib);
      run_result r = run_shell(dir, abi->link(std::string("-shared ") + lib +
                                                        ".o -o libh.so"));
      ASSERT_EQ(r.status, 0) << r.err;
      r = run_shell(dir, abi->link("main.o ./libh.so -o prog"));
      ASSERT_EQ(r.status, 0) << r.err;
      const run_result run = abi->run(dir, "prog");
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, "11\n");
      const cross_elf::Elf so(dir.file("libh.so"));
      ASSERT_TRUE(so.ok());
      for (const cross_elf::Sym &sym : so.symbols(".dynsym")) EXPECT_NE(sym.name, "h_tls");
    }
  }
  SKIP_IF_NONE_PRESENT(present);
}

// A hidden function left undefined in a shared library cannot be bound by
// the loader: no lazy-binding stub, the undefined reference reported.
TEST(MipsDynamicE2e, HiddenUndefinedFunctionOfSharedLibrary) {
  SKIP_WITHOUT(missing(o32el));
  ScratchDir dir;
  dir.write("hid.c", "__attribute__((visibility(\"hidden\"))) int hid(void);\n"
                     "int g(void) { return hid(); }\n");
  ASSERT_EQ(run_shell(dir, cc(o32el) + " -O1 -fPIC -c hid.c").status, 0);
  const run_result r = run_mandrel(dir, "-shared -o libhid.so hid.o");
  expect_refused(dir, r, "hid.o:hid.c:function g: error: undefined reference to 'hid'",
                 "libhid.so");
}

// The halfwords of a 32-bit microMIPS instruction at `addr`, as one word.
uint32_t micromips_word(const cross_elf::Elf &elf, uint64_t addr) {
  return static_cast<uint32_t>(elf.word_at(addr, 2) << 16 | elf.word_at(addr + 2, 2));
}
// Where a microMIPS J, JAL or JALS at `addr` goes (opcodes 53, 61 and
// 29); ~0 for any other instruction.
uint64_t micromips_jump_target(const cross_elf::Elf &elf, uint64_t addr) {
  const uint32_t w = micromips_word(elf, addr);
  if ((w >> 26) != 53 && (w >> 26) != 61 && (w >> 26) != 29) return ~0ULL;
  return ((addr + 4) & ~0x7ffffffULL) | ((w & 0x3ffffff) << 1);
}

// Outputs made only of microMIPS code (no C library, whose start files
// are standard MIPS, and no qemu CPU here runs both the C library and
// microMIPS): the lazy-binding stubs, the PLT and the jumps to them are
// microMIPS, checked by bytes.
TEST(MipsDynamicE2e, MicromipsOutputsUseMicromipsStubsAndPlt) {
  SKIP_WITHOUT(missing(o32el));
  ScratchDir dir;
  dir.write("ext.c", "int ext_fn(int x) { return x + 1; }\nint ext_g(int x) { return x + 2; }\n");
  dir.write("mmlib.c", "int ext_fn(int);\nint ext_g(int);\n"
                       "int mm_call(int x) { return ext_fn(x) + ext_g(x); }\n");
  dir.write("mmexe.c", "int ext_fn(int);\nint ext_g(int);\nint r;\n"
                       "void __start(void) { r = ext_fn(1) + ext_g(2); for (;;) {} }\n");
  ASSERT_EQ(run_shell(dir, cc(o32el) + " -O1 -fPIC -c ext.c").status, 0);
  ASSERT_EQ(run_shell(dir, cc(o32el) + " -O1 -mmicromips -fPIC -c mmlib.c").status, 0);
  ASSERT_EQ(run_shell(dir, cc(o32el) + " -O1 -mmicromips -fno-pic -mno-abicalls -G0 -c mmexe.c")
                .status,
            0);
  run_result r = run_shell(dir, o32el.link("-shared -nostdlib ext.o -o libext.so"));
  ASSERT_EQ(r.status, 0) << r.err;
  constexpr uint32_t micromips_ase = 0x02000000;

  // A microMIPS library calls ext_fn and ext_g through microMIPS stubs; the
  // published values are the stubs' with the ISA bit.
  r = run_shell(dir, o32el.link("-shared -nostdlib mmlib.o ./libext.so -o libmm.so"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const cross_elf::Elf lib(dir.file("libmm.so"));
  ASSERT_TRUE(lib.ok());
  EXPECT_EQ(lib.flags() & micromips_ase, micromips_ase);
  const cross_elf::Section *stubs = lib.section(".MIPS.stubs");
  const cross_elf::Section *dynsym = lib.section(".dynsym");
  ASSERT_NE(stubs, nullptr);
  ASSERT_NE(dynsym, nullptr);
  const std::vector<cross_elf::Sym> syms = lib.symbols(".dynsym");
  int stubbed = 0;
  for (size_t i = 0; i < syms.size(); ++i) {
    if (syms[i].name != "ext_fn" && syms[i].name != "ext_g") continue;
    SCOPED_TRACE(syms[i].name);
    const uint64_t at = syms[i].value & ~1ULL;
    EXPECT_EQ(syms[i].value & 1, 1u);
    EXPECT_EQ(lib.bytes()[dynsym->offset + 16 * i + 13] & 0x80, 0);  // no STO_MICROMIPS
    ASSERT_GE(at, stubs->addr);
    ASSERT_LT(at, stubs->addr + stubs->size);
    const uint64_t want[6] = {0xff3c, 0x8010, 0x0dff, 0x45d9, 0x3300, i};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(lib.word_at(at + 2 * k, 2), want[k]) << k;
    ++stubbed;
  }
  EXPECT_EQ(stubbed, 2);
  // The function sets its global pointer from $25, its own address with
  // the ISA bit: lui/addiu of _gp_disp then give _gp exactly.
  const std::optional<cross_elf::Sym> mm_call = lib.symbol("mm_call"), gp = lib.symbol("_gp");
  ASSERT_TRUE(mm_call && gp);
  const uint64_t f = mm_call->value & ~1ULL;
  ASSERT_EQ(lib.word_at(f, 2), 0x41a2u);      // lui $2
  ASSERT_EQ(lib.word_at(f + 4, 2), 0x3042u);  // addiu $2, $2
  const uint32_t disp = static_cast<uint32_t>(lib.word_at(f + 2, 2) << 16) +
                        static_cast<uint32_t>(static_cast<int16_t>(lib.word_at(f + 6, 2)));
  EXPECT_EQ(static_cast<uint32_t>(disp + (f | 1)), gp->value);

  // A microMIPS program without abicalls reaches them through a microMIPS
  // PLT: JALS to entries that load their .got.plt slot PC-relatively.
  r = run_shell(dir, o32el.link("-no-pie -nostdlib mmexe.o ./libext.so -o mmexe"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const cross_elf::Elf prog(dir.file("mmexe"));
  ASSERT_TRUE(prog.ok());
  EXPECT_EQ(prog.flags() & micromips_ase, micromips_ase);
  const cross_elf::Section *plt = prog.section(".plt");
  const cross_elf::Section *got_plt = prog.section(".got.plt");
  const cross_elf::Section *text = prog.section(".text");
  ASSERT_NE(plt, nullptr);
  ASSERT_NE(got_plt, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(plt->size, 24u + 2 * 12);
  EXPECT_EQ(got_plt->size, 4u * 4);
  std::vector<uint64_t> entries;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const uint64_t at = plt->addr + 24 + 12 * i;
    const uint64_t slot = got_plt->addr + 8 + 4 * i;
    entries.push_back(at);
    EXPECT_EQ(prog.word_at(slot, 4), plt->addr | 1);  // the compressed header
    const uint32_t addiupc = micromips_word(prog, at);
    EXPECT_EQ(addiupc >> 23, 0x79u << 1);  // ADDIUPC $3
    EXPECT_EQ((at & ~3ULL) + ((addiupc & 0x7fffff) << 2), slot);
    EXPECT_EQ(prog.word_at(at + 4, 2), 0xff22u);
    EXPECT_EQ(prog.word_at(at + 8, 2), 0x4599u);
    EXPECT_EQ(prog.word_at(at + 10, 2), 0x0f02u);
  }
  std::vector<uint64_t> jumps;
  for (uint64_t a = text->addr; a + 4 <= text->addr + text->size; a += 2) {
    const uint64_t t = micromips_jump_target(prog, a);
    if (t >= plt->addr && t < plt->addr + plt->size) jumps.push_back(t);
  }
  EXPECT_EQ(jumps, entries);
}

// A PIC microMIPS function called by a jump from non-PIC microMIPS code
// goes through a microMIPS LA25 stub, reached without a mode switch.
TEST(MipsDynamicE2e, MicromipsLa25StubIsJumpedToDirectly) {
  SKIP_WITHOUT(missing(o32el));
  ScratchDir dir;
  dir.write("pic.c", "int counter;\nint f(int x) { return x + counter; }\n");
  dir.write("plain.c", "int f(int);\nvoid __start(void) { f(3); for (;;) {} }\n");
  ASSERT_EQ(run_shell(dir, cc(o32el) + " -O1 -mmicromips -fPIC -c pic.c").status, 0);
  ASSERT_EQ(run_shell(dir, cc(o32el) + " -O1 -mmicromips -fno-pic -mno-abicalls -G0 -c plain.c")
                .status,
            0);
  const run_result r =
      run_shell(dir, o32el.link("-static -nostdlib pic.o plain.o -o prog"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("JALX"), std::string::npos) << r.err;
  const cross_elf::Elf prog(dir.file("prog"));
  ASSERT_TRUE(prog.ok());
  const std::optional<cross_elf::Sym> f = prog.symbol("f");
  const cross_elf::Section *text = prog.section(".text");
  ASSERT_TRUE(f.has_value());
  ASSERT_NE(text, nullptr);
  const uint64_t f_isa = f->value | 1;
  int calls = 0;
  for (uint64_t a = text->addr; a + 4 <= text->addr + text->size; a += 2) {
    const uint64_t stub = micromips_jump_target(prog, a);
    // The stub: LUI $25, then J to f, then ADDIU $25 of f's low half with
    // the ISA bit.
    if (stub == ~0ULL || (micromips_word(prog, stub) & 0xffff0000) != 0x41b90000) continue;
    EXPECT_EQ(micromips_word(prog, stub) & 0xffff, ((f_isa + 0x8000) >> 16) & 0xffff);
    EXPECT_EQ(micromips_jump_target(prog, stub + 4), f_isa & ~1ULL);
    EXPECT_EQ(micromips_word(prog, stub + 8), 0x33390000 | (f_isa & 0xffff));
    ++calls;
  }
  EXPECT_EQ(calls, 1);
}

}  // namespace
