// Programs laid out by -T scripts with SECTIONS, PHDRS and MEMORY: they run,
// and the tests' own reader finds the addresses, load addresses, segments,
// symbols and bytes that the scripts ask for.  Errors of the layout name the
// script's place and leave no output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf_reader.h"
#include "mandrel_test_util.h"

namespace {

using test_elf::Elf;
using test_elf::Section;
using test_elf::Segment;

const uint32_t PT_LOAD = 1, PT_NOTE = 4, PT_TLS = 7, PT_GNU_STACK = 0x6474e551;
const uint32_t SHT_NOBITS = 8;

// A program without a C library: its own entry, system calls, data, bss,
// a rule's sort order, a kept section and a section for the discard list.
const char bare_source[] = R"(
static long sys_write(long fd, const void *buf, unsigned long n) {
  long r;
  __asm__ volatile("syscall" : "=a"(r) : "a"(1L), "D"(fd), "S"(buf), "d"(n)
                   : "rcx", "r11", "memory");
  return r;
}
static void sys_exit(long code) {
  __asm__ volatile("syscall" : : "a"(60L), "D"(code) : "rcx", "r11", "memory");
  __builtin_unreachable();
}
extern const unsigned char table_start[], table_end[];
extern char provided[];
int counter = 41;
int zeroed;
__attribute__((section(".text.b"), noinline)) int fb(void) { return 2; }
__attribute__((section(".text.a"), noinline)) int fa(void) { return 1; }
__attribute__((used, section(".discard.me"))) int dropped = 5;
__attribute__((used, section(".keep.me"))) const char kept[] = "kept";
__asm__(".section .noinit,\"aw\",@nobits\n.globl scratch\nscratch: .zero 256\n.text\n");
const char msg[] = "hello\n";
void _start(void) {
  int bad = 0;
  if (counter != 41) bad |= 1;
  if (zeroed != 0) bad |= 2;
  if (table_end - table_start != 15 || table_start[0] != 0x11 || table_start[1] != 0x33 ||
      table_start[3] != 0x77 || table_start[14] != 0x88) bad |= 4;
  if ((unsigned long)provided != 7) bad |= 8;
  if (fa() + fb() != 3) bad |= 16;
  sys_write(1, msg, 6);
  sys_exit(bad);
}
)";

// The data statements and the fill after them, shared by the scripts.
const char rodata_statement[] = R"(
  .rodata : {
    *(.rodata .rodata.*)
    table_start = .;
    BYTE(0x11) SHORT(0x2233) LONG(0x44556677) QUAD(0x8899aabbccddeeff)
    table_end = .;
    FILL(0x90);
    . = ALIGN(16);
  } > rom
)";

std::string phdrs_script() {
  return std::string(R"(ENTRY(_start)
MEMORY {
  rom (rx) : ORIGIN = 0x400000, LENGTH = 0x100000
  ram (w) : ORIGIN = 0x800000, LENGTH = 0x100000
}
PHDRS {
  text PT_LOAD FILEHDR PHDRS FLAGS(5);
  data PT_LOAD FLAGS(6);
}
SECTIONS {
  .text 0x400000 + SIZEOF_HEADERS : { KEEP(*(.keep.me)) *(.text) *(SORT_BY_NAME(.text.*)) } > rom :text
)") + rodata_statement + R"(
  ASSERT(SIZEOF(.text) > 0, "text is empty")
  .data : ALIGN(64) { data_start = .; *(.data) PROVIDE(provided = 7); PROVIDE_HIDDEN(data_end = .); } > ram AT> rom :data
  .bss : { *(.bss .bss.* COMMON) } > ram
  .noinit (NOLOAD) : { *(.noinit) } > ram
  /DISCARD/ : { *(.discard.*) *(.comment) }
}
)";
}

class Script_sections_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    d_.dir().write("bare.c", bare_source);
    ASSERT_EQ(run_shell(d_.dir(), "clang -c -O1 -ffreestanding -fno-builtin -fno-pic "
                                  "-fno-stack-protector -fno-asynchronous-unwind-tables bare.c "
                                  "-o bare.o")
                  .status,
              0);
  }
  // Links bare.o with the script; the program's exit status, or -1.
  void link_and_run(const std::string &script, const std::string &extra = "") {
    d_.dir().write("t.ld", script);
    const run_result l = d_.mandrel("-static -T t.ld bare.o -o prog " + extra);
    ASSERT_EQ(l.status, 0) << l.err;
    const run_result r = run_shell(d_.dir(), "timeout 20 ./prog");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "hello\n");
  }
  Mandrel_dir d_;
};

TEST_F(Script_sections_e2e, MemoryRegionsAndProgramHeadersPlaceAProgramThatRuns) {
  ASSERT_NO_FATAL_FAILURE(link_and_run(phdrs_script()));
  const Elf elf(d_.file("prog"));
  ASSERT_TRUE(elf.ok());
  const Section *text = elf.section(".text");
  const Section *rodata = elf.section(".rodata");
  const Section *data = elf.section(".data");
  const Section *bss = elf.section(".bss");
  const Section *noinit = elf.section(".noinit");
  ASSERT_TRUE(text && rodata && data && bss && noinit);

  // Two PHDRS segments, in the script's order, with the headers in the
  // first, and no others: not even the stack's, which the inputs' notes
  // would give.
  std::vector<Segment> loads;
  for (const Segment &s : elf.segments())
    if (s.type == PT_LOAD) loads.push_back(s);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(elf.segments().size(), 2u);
  EXPECT_EQ(loads[0].vaddr, 0x400000u);
  EXPECT_EQ(loads[0].offset, 0u);
  EXPECT_EQ(loads[0].flags, 5u);
  EXPECT_EQ(loads[1].flags, 6u);
  // SIZEOF_HEADERS: the file header and one program header per segment.
  EXPECT_EQ(text->addr, (0x400000u + 64 + 56 * elf.segments().size() + 15) & ~15ull);
  EXPECT_EQ(elf.entry(), elf.symbol("_start")->value);

  // .rodata follows .text in rom; .data lives in ram and loads after .rodata.
  EXPECT_EQ(rodata->addr, text->addr + text->size);
  EXPECT_EQ(data->addr, 0x800000u);
  EXPECT_EQ(loads[1].vaddr, data->addr);
  EXPECT_EQ(loads[1].paddr, rodata->addr + rodata->size);
  EXPECT_EQ(bss->addr, data->addr + data->size);
  EXPECT_EQ(bss->type, SHT_NOBITS);
  EXPECT_GE(loads[1].memsz, bss->addr + bss->size - data->addr);
  // NOLOAD: no file bytes and no load segment.
  EXPECT_EQ(noinit->type, SHT_NOBITS);
  EXPECT_EQ(noinit->size, 256u);
  for (const Segment &s : loads)
    EXPECT_FALSE(noinit->addr >= s.vaddr && noinit->addr < s.vaddr + s.memsz);

  // The data statements in target byte order, then the fill pattern up to
  // the alignment.
  const uint64_t table = elf.symbol("table_start")->value;
  EXPECT_EQ(elf.symbol("table_end")->value, table + 15);
  const std::vector<unsigned char> bytes = elf.at(table, 19);
  const std::vector<unsigned char> expect = {0x11, 0x33, 0x22, 0x77, 0x66, 0x55, 0x44,
                                             0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99,
                                             0x88, 0x00, 0x00, 0x00, 0x90};
  EXPECT_EQ(bytes, expect);
  EXPECT_EQ((rodata->addr + rodata->size) % 16, 0u);

  // Symbols: relative to their section, provided only when referenced, hidden.
  const auto data_start = elf.symbol("data_start");
  ASSERT_TRUE(data_start);
  EXPECT_EQ(data_start->value, data->addr);
  EXPECT_EQ(data_start->shndx, elf.section_index(".data"));
  const auto provided = elf.symbol("provided");
  ASSERT_TRUE(provided);
  EXPECT_EQ(provided->value, 7u);
  EXPECT_NE(provided->shndx, elf.section_index(".data"));
  EXPECT_FALSE(elf.symbol("data_end"));
  // KEEP placed the kept data first; the name sort put fa before fb; the
  // discarded sections are gone.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(elf.at(text->addr, 5).data()), 5),
            std::string("kept", 5));
  EXPECT_LT(elf.symbol("fa")->value, elf.symbol("fb")->value);
  const auto dropped = elf.symbol("dropped");
  EXPECT_TRUE(!dropped || dropped->shndx == 0);
  EXPECT_EQ(elf.section(".discard.me"), nullptr);
  EXPECT_EQ(elf.section(".comment"), nullptr);

  // A further address pass, as relaxation runs one, starts every region
  // afresh: the same file, and no overflow.
  const std::string once = read_file(d_.file("prog"));
  ASSERT_NO_FATAL_FAILURE(link_and_run(phdrs_script(), "--debug=relaxation"));
  EXPECT_EQ(read_file(d_.file("prog")), once);
}

// The functions on sections and regions give what the reader finds in the
// file, in assignments after SECTIONS and as a section's own address.
TEST_F(Script_sections_e2e, SectionAndRegionFunctionsGiveTheFilesValues) {
  ASSERT_NO_FATAL_FAILURE(link_and_run(phdrs_script() + R"(
  data_load = LOADADDR(.data);
  data_addr = ADDR(.data);
  data_size = SIZEOF(.data);
  data_align = ALIGNOF(.data);
  rom_origin = ORIGIN(rom);
  ram_length = LENGTH(ram);
  has_start = DEFINED(_start) ? 1 : 2;
  has_nothing = DEFINED(nothing_at_all) ? 1 : 2;
  text_end = ADDR(.text) + SIZEOF(.text);
  after_bss = LOADADDR(.bss) - ADDR(.bss);
)"));
  const Elf elf(d_.file("prog"));
  ASSERT_TRUE(elf.ok());
  const Section *text = elf.section(".text");
  const Section *data = elf.section(".data");
  ASSERT_TRUE(text && data);
  uint64_t data_load = 0;
  for (const Segment &s : elf.segments())
    if (s.type == PT_LOAD && s.vaddr == data->addr) data_load = s.paddr;
  ASSERT_NE(data_load, 0u);
  const struct {
    const char *symbol;
    uint64_t value;
  } cases[] = {
      {"data_load", data_load},
      {"data_addr", data->addr},
      {"data_size", data->size},
      {"data_align", data->addralign},
      {"rom_origin", 0x400000},
      {"ram_length", 0x100000},
      {"has_start", 1},
      {"has_nothing", 2},
      {"text_end", text->addr + text->size},
      // .bss has no AT>: it loads where it lives.
      {"after_bss", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.symbol);
    const auto sym = elf.symbol(c.symbol);
    ASSERT_TRUE(sym);
    EXPECT_EQ(sym->value, c.value);
  }
  EXPECT_EQ(data->addralign, 64u);
}

// An empty SECTIONS clause leaves every section an orphan: they follow one
// another from address 0 and none overlaps another.
TEST_F(Script_sections_e2e, AnEmptyClauseLaysOutOrphansOneAfterAnother) {
  d_.dir().write("t.ld", "ENTRY(_start)\nSECTIONS { }\n");
  const run_result l = d_.mandrel("-static -T t.ld bare.o -o prog --defsym provided=7 "
                                  "--defsym table_start=0 --defsym table_end=0");
  ASSERT_EQ(l.status, 0) << l.err;
  const Elf elf(d_.file("prog"));
  ASSERT_TRUE(elf.ok());
  std::vector<const Section *> alloc;
  for (const char *name : {".text", ".rodata", ".data", ".bss", ".noinit"}) {
    SCOPED_TRACE(name);
    const Section *s = elf.section(name);
    ASSERT_TRUE(s);
    alloc.push_back(s);
  }
  for (const Section *a : alloc)
    for (const Section *b : alloc)
      if (a != b && a->addr <= b->addr)
        EXPECT_LE(a->addr + a->size, b->addr) << a->name << " " << b->name;
  EXPECT_EQ(elf.entry(), elf.symbol("_start")->value);
}

// Section names against patterns of a literal prefix and a final star (the
// common form) and others: the first rule that matches takes the section,
// a name that is only the prefix matches, and non-ASCII names match too.
TEST_F(Script_sections_e2e, PrefixPatternsTakeTheSectionsTheirRulesName) {
  d_.dir().write("names.c", R"(
#define AT(sec, name) __attribute__((used, section(sec))) const char name[4] = "abc";
AT(".sx", sx) AT(".sx.", sx_dot) AT(".sx.\xc3\xa9", sx_utf8) AT(".sxz", sxz)
AT(".sx.k", sx_k) AT(".sy.2", sy_2) AT(".sy.1", sy_1) AT(".sy", sy)
void _start(void) {}
)");
  ASSERT_EQ(run_shell(d_.dir(), "clang -c -O1 -fno-pic -fno-asynchronous-unwind-tables names.c "
                                "-o names.o").status,
            0);
  d_.dir().write("p.ld", R"(ENTRY(_start)
SECTIONS {
  . = 0x400000;
  .text : { *(.text .text.*) }
  .k : { *(.sx.k) }
  .a : { *(.sx.*) }
  .b : { *(.sx*) }
  .c : { *(.sy) *(SORT_BY_NAME(.sy.*)) }
  /DISCARD/ : { *(.note.*) *(.comment) }
}
)");
  const run_result l = d_.mandrel("-static -T p.ld names.o -o prog");
  ASSERT_EQ(l.status, 0) << l.err;
  const Elf elf(d_.file("prog"));
  ASSERT_TRUE(elf.ok());
  const struct {
    const char *symbol, *section;
  } cases[] = {{"sx_k", ".k"},   {"sx_dot", ".a"}, {"sx_utf8", ".a"}, {"sx", ".b"},
               {"sxz", ".b"},    {"sy", ".c"},     {"sy_1", ".c"},    {"sy_2", ".c"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.symbol);
    const auto sym = elf.symbol(c.symbol);
    const Section *sec = elf.section(c.section);
    ASSERT_TRUE(sym && sec);
    EXPECT_GE(sym->value, sec->addr);
    EXPECT_LT(sym->value, sec->addr + sec->size);
  }
  // Within .c the plain rule comes first, then the sorted names.
  EXPECT_LT(elf.symbol("sy")->value, elf.symbol("sy_1")->value);
  EXPECT_LT(elf.symbol("sy_1")->value, elf.symbol("sy_2")->value);
}

// Without PHDRS the segments follow from the addresses; orphans go beside
// the script's sections of their kind.
TEST_F(Script_sections_e2e, DefaultSegmentsAndOrphans) {
  std::string rodata_text = rodata_statement;
  rodata_text.erase(rodata_text.find("> rom"), 5);
  ASSERT_NO_FATAL_FAILURE(link_and_run(R"(ENTRY(_start)
SECTIONS {
  . = 0x500000 + SIZEOF_HEADERS;
  .text : SUBALIGN(32) { *(.text.b) *(.text .text.a) . = . + 16; }
)" + rodata_text + R"(
  provided = 7;
  . = ALIGN(0x1000);
  .data : { *(.data) }
  .bss : { *(.bss) }
  /DISCARD/ : { *(.discard.*) }
}
)"));
  const Elf elf(d_.file("prog"));
  ASSERT_TRUE(elf.ok());
  const Section *text = elf.section(".text");
  const Section *rodata = elf.section(".rodata");
  const Section *data = elf.section(".data");
  const Section *noinit = elf.section(".noinit");
  const Section *keep = elf.section(".keep.me");
  ASSERT_TRUE(text && rodata && data && noinit && keep);
  // The stack's segment comes from the inputs' notes.
  int stacks = 0;
  for (const Segment &s : elf.segments())
    if (s.type == PT_GNU_STACK) {
      ++stacks;
      EXPECT_EQ(s.flags, 6u);
    }
  EXPECT_EQ(stacks, 1);
  // The read-only orphan follows the script's .rodata; the writable
  // zero-fill orphan follows .bss.
  EXPECT_EQ(rodata->addr, text->addr + text->size);
  EXPECT_EQ(keep->addr, rodata->addr + rodata->size);
  EXPECT_LT(keep->addr, data->addr);
  EXPECT_GE(noinit->addr, elf.section(".bss")->addr);
  // SUBALIGN: every input section starts on 32 bytes; fb's rule comes first.
  EXPECT_EQ(elf.symbol("fb")->value, (text->addr + 31) & ~31ull);
  EXPECT_EQ(elf.symbol("fa")->value % 32, 0u);
  EXPECT_EQ(elf.symbol("_start")->value % 32, 0u);
  // The gap that dot leaves at the end of .text is zero-filled.
  EXPECT_EQ(elf.word_at(text->addr + text->size - 16, 8), 0u);
  EXPECT_EQ(data->addr % 0x1000, 0u);

  // A read-only segment starts where .text and the headers are; the data
  // starts a segment of its own.
  std::vector<Segment> loads;
  for (const Segment &s : elf.segments())
    if (s.type == PT_LOAD) loads.push_back(s);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0].vaddr, 0x500000u);
  EXPECT_EQ(loads[0].offset, 0u);
  EXPECT_EQ(loads[0].flags, 5u);
  EXPECT_EQ(loads[1].vaddr, data->addr);
  EXPECT_EQ(loads[1].flags, 6u);
  for (const Segment &s : loads) EXPECT_EQ(s.offset % 0x1000, s.vaddr % 0x1000);
}

// Under a script with SECTIONS the linker's standard symbols are defined
// only where an input refers to them (the script usually defines its own);
// without one, _edata, __bss_start and _end always are.
TEST_F(Script_sections_e2e, StandardSymbolsUnderAScriptOnlyWhenReferredTo) {
  d_.dir().write("s.ld", "SECTIONS { . = 0x400000 + SIZEOF_HEADERS; .text : { *(.text*) } "
                         ".data : { *(.data*) } }\n");
  d_.dir().write("st.s", ".text\n.globl _start\n_start: ret\n.data\n.long 1\n");
  d_.dir().write("ref.s", ".text\n.globl _start\n_start: movq $_end, %rax\n"
                          " movq $edata, %rax\n ret\n.data\n.long 1\n");
  ASSERT_EQ(run_shell(d_.dir(), "clang -c st.s ref.s && clang -c -fPIC st.s -o st-pic.o").status,
            0);
  const std::vector<std::string> standard = {"_edata", "edata", "__bss_start", "_end", "end",
                                             "etext", "__executable_start"};
  struct Case {
    const char *name, *args;
    std::vector<std::string> defined;  // of `standard`, in the output's .symtab
    std::vector<std::string> exported;
  } cases[] = {
      {"script, no reference", "-T s.ld st.o", {}, {}},
      {"script, references", "-T s.ld ref.o", {"edata", "_end"}, {}},
      {"script, shared", "-shared -T s.ld st-pic.o", {}, {}},
      {"no script", "st.o", {"_edata", "__bss_start", "_end"}, {}},
      {"no script, shared", "-shared st-pic.o", {"_edata", "__bss_start", "_end"},
       {"_edata", "__bss_start", "_end"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = d_.mandrel(std::string(c.args) + " -o out");
    ASSERT_EQ(r.status, 0) << r.err;
    const Elf elf(d_.file("out"));
    ASSERT_TRUE(elf.ok());
    std::vector<std::string> defined, exported;
    for (const std::string &name : standard) {
      const auto sym = elf.symbol(name);
      if (sym.has_value()) defined.push_back(name);
      for (const test_elf::Sym &s : elf.dynamic_symbols())
        if (s.name == name) exported.push_back(name);
    }
    EXPECT_EQ(defined, c.defined);
    EXPECT_EQ(exported, c.exported);
  }
}

// A C program of the static C library under a script that spells out the
// usual layout, with thread-local data and a constructor.
TEST_F(Script_sections_e2e, StaticCProgramUnderAScriptOfTheUsualLayout) {
  ASSERT_TRUE(d_.compile("hello",
                         "#include <stdio.h>\n#include <stdlib.h>\n"
                         "__thread int tv = 5;\n__thread int tz;\nstatic int ctor_ran;\n"
                         "__attribute__((constructor)) static void init(void) { ctor_ran = 1; }\n"
                         "int main(void) { char *p = malloc(16);\n"
                         "  printf(\"hi %d %d %d\\n\", tv + tz, ctor_ran, p != 0); return 0; }\n",
                         "-O1"));
  d_.dir().write("usual.ld", R"(ENTRY(_start)
SECTIONS {
  . = SEGMENT_START("text-segment", 0x400000) + SIZEOF_HEADERS;
  .note.gnu.build-id : { *(.note.gnu.build-id) }
  .note.ABI-tag : { *(.note.ABI-tag) }
  .rela.dyn : { *(.rela.init) *(.rela.text .rela.text.*) *(.rela.got) *(.rela.bss .rela.bss.*) }
  .rela.plt : { *(.rela.plt) *(.rela.iplt) }
  . = ALIGN(CONSTANT(MAXPAGESIZE));
  .init : { KEEP(*(.init)) }
  .plt : { *(.plt) *(.iplt) }
  .text : { *(.text.unlikely .text.unlikely.*) *(.text.startup .text.startup.*) *(.text .text.*) }
  .fini : { KEEP(*(.fini)) }
  . = ALIGN(CONSTANT(MAXPAGESIZE));
  .rodata : { *(.rodata .rodata.*) }
  .eh_frame_hdr : { *(.eh_frame_hdr) }
  .eh_frame : ONLY_IF_RO { KEEP(*(.eh_frame)) }
  .gcc_except_table : ONLY_IF_RO { *(.gcc_except_table .gcc_except_table.*) }
  . = DATA_SEGMENT_ALIGN(CONSTANT(MAXPAGESIZE), CONSTANT(COMMONPAGESIZE));
  .eh_frame : ONLY_IF_RW { KEEP(*(.eh_frame)) }
  .tdata : { *(.tdata .tdata.*) }
  .tbss : { *(.tbss .tbss.*) *(.tcommon) }
  .preinit_array : { KEEP(*(.preinit_array)) }
  .init_array : { KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*))) KEEP(*(.init_array .ctors)) }
  .fini_array : { KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*) SORT_BY_INIT_PRIORITY(.dtors.*))) KEEP(*(.fini_array .dtors)) }
  .data.rel.ro : { *(.data.rel.ro.local .data.rel.ro.local.*) *(.data.rel.ro .data.rel.ro.*) }
  .got : { *(.got) *(.igot) }
  . = DATA_SEGMENT_RELRO_END(0, .);
  .got.plt : { *(.got.plt) *(.igot.plt) }
  .data : { *(.data .data.*) }
  _edata = .; PROVIDE(edata = .);
  __bss_start = .;
  .bss : { *(.dynbss) *(.bss .bss.*) *(COMMON) . = ALIGN(. != 0 ? 8 : 1); }
  . = ALIGN(8);
  _end = .; PROVIDE(end = .);
  . = DATA_SEGMENT_END(.);
  .comment 0 : { *(.comment) }
  /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) }
}
)");
  const run_result l =
      run_shell(d_.dir(), "timeout 120 clang -static --ld-path=" + quote(mandrel_path()) +
                              " -Wl,-T,usual.ld hello.o -o hello");
  ASSERT_EQ(l.status, 0) << l.err;
  const run_result r = run_shell(d_.dir(), "timeout 20 ./hello");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hi 5 1 1\n");
  const Elf elf(d_.file("hello"));
  ASSERT_TRUE(elf.ok());
  int tls = 0, notes = 0;
  for (const Segment &s : elf.segments()) {
    tls += s.type == PT_TLS;
    notes += s.type == PT_NOTE;
  }
  EXPECT_EQ(tls, 1);
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(elf.section(".init")->addr % 0x1000, 0u);
}

// Errors of the layout name the script's place; the link fails with status
// 1 and leaves no output.
TEST_F(Script_sections_e2e, LayoutErrorsNameTheScriptsPlace) {
  struct Case {
    const char *name;
    const char *script;
    const char *message;
  };
  const Case cases[] = {
      {"dot moves backward in a section",
       "SECTIONS { . = 0x400000;\n  .text : { *(.text*) . = 0x10; } }",
       "t.ld:2:31: dot may not move backward"},
      {"region overflow",
       "MEMORY { tiny (rx) : ORIGIN = 0x400000, LENGTH = 16 }\n"
       "SECTIONS {\n  .text : { *(.text*) } > tiny }",
       "t.ld:3:11: section .text overflows end of region tiny"},
      {"PHDRS syntax", "PHDRS { text PT_LOAD FOO; }\nSECTIONS { .text : { *(.text*) } }",
       "t.ld:1:25: PHDRS syntax error"},
      {"memory attribute", "MEMORY { rom (rq) : ORIGIN = 0, LENGTH = 1M }",
       "t.ld:1:17: unknown MEMORY attribute"},
      {"phdr type", "PHDRS { text PT_FOO; }", "t.ld:1:14: unknown PHDR type (try integer)"},
      {"relro end first",
       "SECTIONS { .text 0x400000 : { *(.text*) }\n  . = DATA_SEGMENT_RELRO_END(0, .); }",
       "t.ld:2:34: DATA_SEGMENT_RELRO_END must follow DATA_SEGMENT_ALIGN"},
      {"subalign not a power of 2",
       "SECTIONS { . = 0x400000;\n  .text : SUBALIGN(24) { *(.text*) } }",
       "t.ld:2:24: SUBALIGN of section .text is not a power of 2"},
      {"assertion inside a section",
       "SECTIONS { . = 0x400000;\n  .text : { *(.text*) ASSERT(. < 0x400000, \"text too high\"); } }",
       "text too high"},
      {"assertion message printed as it is",
       "SECTIONS { . = 0x400000;\n  .text : { *(.text*) ASSERT(0, \"100%s sure %d %n\"); } }",
       "error: 100%s sure %d %n\n"},
      {"address of a section not placed yet",
       "SECTIONS { . = 0x400000;\n  . = ADDR(.data);\n  .text : { *(.text*) } .data : { *(.data) } }",
       "t.ld:2:17: expression refers to a section without an address"},
      {"alignment not a power of 2",
       "SECTIONS { . = 0x400000;\n  .rodata : ALIGN(-1) { *(.rodata*) } }",
       "t.ld:2:23: ALIGN of section .rodata is not a power of 2"},
      {"region at the top of the address space",
       "MEMORY { ram (rwx) : ORIGIN = -1, LENGTH = 64K }\nSECTIONS { .text : { *(.text*) } > ram }",
       "t.ld:2:20: section .text at 0xffffffffffffffff cannot be aligned to 0x10"},
      {"headers on a first page without room for them",
       "MEMORY { rom (rx) : ORIGIN = 1, LENGTH = 256K }\nPHDRS { text PT_LOAD FILEHDR PHDRS; }\n"
       "SECTIONS { .eh_frame : { KEEP(*(.eh_frame)) } > rom :text\n  _etext = .; }",
       "t.ld:2:35: sections loaded on first page without room for file and program headers are "
       "not supported"},
      {"section below the start of its segment",
       "PHDRS { seg PT_LOAD; }\nSECTIONS {\n  .text 0x401000 : AT(0x405000) { *(.text*) } :seg\n"
       "  .data 0x402000 : AT(0x404000) { *(.data*) } :seg }",
       "section '.text' lies below the start of its segment"},
      {"a gap inside a section that no file holds",
       "SECTIONS { . = 0x400000;\n  .text : { *(.text*) }\n  .big : { . = . + 0x7ffffffffffff000; } }",
       "t.ld:3:38: dot moves forward by 0x7ffffffffffff000 bytes, more than an output file can "
       "hold"},
      {"a gap inside a segment that no file holds",
       "PHDRS { seg PT_LOAD; }\nSECTIONS {\n  .text 0x400000 : { *(.text*) } :seg\n"
       "  .data 0x7fff000000000000 : { *(.data*) } :seg }",
       "section '.data' lies too far above the start of its segment for the file to hold the "
       "gap"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    d_.dir().write("t.ld", c.script);
    run_shell(d_.dir(), "rm -f prog");
    const run_result l = d_.mandrel("-static -T t.ld bare.o -o prog --defsym provided=7 "
                                    "--defsym table_start=0 --defsym table_end=0");
    EXPECT_EQ(l.status, 1);
    EXPECT_NE(l.err.find(c.message), std::string::npos) << l.err;
    EXPECT_EQ(l.err.find("internal error"), std::string::npos) << l.err;
    EXPECT_NE(run_shell(d_.dir(), "test -e prog").status, 0);
  }
}

}  // namespace
