// The output file that mandrel lays out and writes: segments and sections,
// linker-defined symbols, the symbol table, notes and build IDs, the raw
// binary image, the replacement of an existing output, and damaged section
// tables.  The truth about each output comes from the tests' own reader.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "elf_reader.h"
#include "mandrel/cross_target.h"
#include "mandrel_test_util.h"

namespace {

using test_elf::Elf;
using test_elf::Section;
using test_elf::Segment;

const uint32_t PT_LOAD = 1, PT_TLS = 7, PT_GNU_STACK = 0x6474e551, PT_GNU_RELRO = 0x6474e552;
const uint64_t SHF_ALLOC = 2;

// A program that needs nothing from a library: its own entry, data, bss,
// thread-local data, data made read-only after start-up and a section with
// an identifier name.
const char prog_source[] =
    "void _start(void) { __asm__ volatile(\"mov $60,%eax\\n mov $7,%edi\\n syscall\"); }\n"
    "int data_word = 5;\n"
    "int bss_words[100];\n"
    "__thread int tls_word = 3;\n"
    "__thread int tls_bss;\n"
    "const char text[] = \"a read-only string\";\n"
    "__attribute__((section(\".data.rel.ro\"))) int relro_word = 9;\n"
    "__attribute__((section(\"my_section\"))) int in_my_section = 1;\n"
    "extern char __start_my_section[], __stop_my_section[];\n"
    "char *bounds[2] = {__start_my_section, __stop_my_section};\n";

const test_elf::Sym *find_symbol(const std::vector<test_elf::Sym> &syms, const std::string &name) {
  for (const test_elf::Sym &s : syms)
    if (s.name == name) return &s;
  return nullptr;
}

std::string hex(const std::string &bytes) {
  std::string out;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

std::vector<std::string> directory_entries(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  closedir(d);
  return out;
}

class Layout_e2e : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(d_.compile("prog", prog_source, "-O1 -fno-pic")); }
  Elf link(const std::string &args, run_result *pr = nullptr) {
    const run_result r = d_.mandrel(args);
    if (pr != nullptr) *pr = r;
    EXPECT_EQ(r.status, 0) << r.err;
    return Elf(d_.file("out"));
  }
  Mandrel_dir d_;
};

TEST_F(Layout_e2e, SegmentsSectionsAndStandardSymbolsOfAStaticProgram) {
  const Elf f = link("-static prog.o -o out");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.type(), 2);   // ET_EXEC
  EXPECT_EQ(f.machine(), 62);
  const std::vector<test_elf::Sym> syms = f.symbols();
  const test_elf::Sym *start = find_symbol(syms, "_start");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(f.entry(), start->value);

  // Load segments: the first, read-only and executable, holds the headers.
  std::vector<Segment> loads;
  for (const Segment &s : f.segments())
    if (s.type == PT_LOAD) loads.push_back(s);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0].flags, 5u);
  EXPECT_EQ(loads[0].offset, 0u);
  EXPECT_EQ(loads[0].vaddr, 0x400000u);
  EXPECT_EQ(loads[1].flags, 6u);
  for (const Segment &s : loads) {
    EXPECT_EQ(s.offset % 0x1000, s.vaddr % 0x1000);
    EXPECT_EQ(s.align, 0x1000u);
    EXPECT_LE(s.filesz, s.memsz);
  }
  // Every allocated section lies in a load segment at the matching offset.
  for (const Section &sec : f.sections()) {
    if ((sec.flags & SHF_ALLOC) == 0) continue;
    SCOPED_TRACE(sec.name);
    bool inside = false;
    for (const Segment &s : loads) {
      if (sec.addr < s.vaddr || sec.addr + sec.size > s.vaddr + s.memsz) continue;
      inside = true;
      if (sec.type != 8 /* SHT_NOBITS */) EXPECT_EQ(sec.addr - s.vaddr, sec.offset - s.offset);
    }
    EXPECT_TRUE(inside);
  }
  // Order of the non-load segments: the stack note, then TLS, then RELRO.
  std::vector<uint32_t> types;
  for (const Segment &s : f.segments()) types.push_back(s.type);
  const std::vector<uint32_t> expected_types = {PT_LOAD, PT_LOAD, PT_GNU_STACK, PT_TLS,
                                                PT_GNU_RELRO};
  EXPECT_EQ(types, expected_types);
  for (const Segment &s : f.segments()) {
    if (s.type == PT_GNU_STACK) EXPECT_EQ(s.flags, 6u);
    if (s.type == PT_GNU_RELRO) EXPECT_EQ((s.vaddr + s.memsz) % 0x1000, 0u);
    if (s.type == PT_TLS) {
      EXPECT_EQ(s.flags, 4u);
      EXPECT_EQ(s.vaddr, f.section(".tdata")->addr);
      EXPECT_EQ(s.memsz % s.align, 0u);
    }
  }

  // Section order follows the order classes within each segment.
  const std::vector<std::string> names = f.section_names();
  auto pos = [&](const char *n) {
    return std::find(names.begin(), names.end(), n) - names.begin();
  };
  for (const char *n : {".text", ".rodata", ".tdata", ".tbss", ".data.rel.ro", ".data", ".bss",
                        ".symtab", ".strtab", ".shstrtab"})
    ASSERT_NE(f.section_index(n), -1) << n;
  EXPECT_LT(pos(".text"), pos(".rodata"));
  EXPECT_LT(pos(".rodata"), pos(".tdata"));
  EXPECT_LT(pos(".tdata"), pos(".tbss"));
  EXPECT_LT(pos(".tbss"), pos(".data.rel.ro"));
  EXPECT_LT(pos(".data.rel.ro"), pos(".data"));
  EXPECT_LT(pos(".data"), pos(".bss"));
  EXPECT_LT(pos(".bss"), pos(".symtab"));
  EXPECT_EQ(f.sections()[f.shstrndx()].name, ".shstrtab");
  EXPECT_EQ(f.section(".bss")->type, 8u);
  EXPECT_EQ(f.section(".data.rel.ro")->flags & 1, 1u);

  // _edata and __bss_start where the zero fill of the writable segment
  // begins, _end where it ends; __start_ and __stop_ around my_section.
  auto value = [&](const char *n) -> uint64_t {
    const test_elf::Sym *s = find_symbol(syms, n);
    EXPECT_NE(s, nullptr) << n;
    return s != nullptr ? s->value : 0;
  };
  EXPECT_EQ(value("_edata"), loads[1].vaddr + loads[1].filesz);
  EXPECT_EQ(value("__bss_start"), value("_edata"));
  EXPECT_EQ(value("_end"), loads[1].vaddr + loads[1].memsz);
  const Section *my = f.section("my_section");
  ASSERT_NE(my, nullptr);
  EXPECT_EQ(value("__start_my_section"), my->addr);
  EXPECT_EQ(value("__stop_my_section"), my->addr + my->size);
  EXPECT_EQ(value("bss_words"), f.section(".bss")->addr);
  // A thread-local symbol's value is its offset in the TLS image.
  EXPECT_LT(value("tls_word"), 0x100u);
  EXPECT_EQ(find_symbol(syms, "edata"), nullptr);  // only when referenced

  // .symtab: the null symbol, the locals up to sh_info, then the globals.
  const Section *symtab = f.section(".symtab");
  ASSERT_NE(symtab, nullptr);
  EXPECT_EQ(symtab->entsize, 24u);
  EXPECT_EQ(f.sections()[symtab->link].name, ".strtab");
  ASSERT_LE(symtab->info, syms.size());
  EXPECT_EQ(syms[0].name, "");
  for (size_t i = 1; i < syms.size(); ++i)
    EXPECT_EQ(syms[i].bind() == 0, i < symtab->info) << syms[i].name;

  // The linker's version note, not loaded.
  const std::vector<test_elf::Note> notes = f.notes(".note.gnu.mandrel-version");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].owner, "GNU");
  EXPECT_EQ(notes[0].type, 4u);
  EXPECT_EQ(notes[0].desc, "mandrel 1.12");
  EXPECT_EQ(f.section(".note.gnu.mandrel-version")->flags & SHF_ALLOC, 0u);
}

TEST_F(Layout_e2e, AnInputsOwnDefinitionOfAStandardSymbolWins) {
  ASSERT_TRUE(d_.compile("ends", "int _end = 1; int _edata = 2; int __bss_start = 3;\n"));
  run_result r;
  const Elf f = link("-static prog.o ends.o -o out", &r);
  EXPECT_EQ(r.err.find("multiple definition"), std::string::npos) << r.err;
  const std::vector<test_elf::Sym> syms = f.symbols();
  const Section *data = f.section(".data");
  ASSERT_NE(data, nullptr);
  for (const char *n : {"_end", "_edata", "__bss_start"}) {
    const test_elf::Sym *s = find_symbol(syms, n);
    ASSERT_NE(s, nullptr) << n;
    EXPECT_GE(s->value, data->addr) << n;
    EXPECT_LT(s->value, data->addr + data->size) << n;
  }
}

// Names asked for on the command line enter the table as undefined
// references, each option on its own.
TEST_F(Layout_e2e, UndefinedNamesFromTheCommandLine) {
  for (const char *option : {"-u", "--export-dynamic-symbol="}) {
    SCOPED_TRACE(option);
    const std::string sep = std::string(option).back() == '=' ? "" : " ";
    const Elf f = link(std::string("-static prog.o -o out ") + option + sep + "asked_for_name");
    const std::vector<test_elf::Sym> syms = f.symbols();
    const test_elf::Sym *s = find_symbol(syms, "asked_for_name");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->shndx, 0);
    EXPECT_EQ(s->bind(), 1);
  }
}

TEST_F(Layout_e2e, StackNotesAddressOptionsAndPageSizes) {
  struct Case {
    const char *args;
    uint32_t stack_flags;
    uint64_t text_vaddr;
    uint64_t data_vaddr;  // 0: anywhere
    uint64_t align;
  };
  const Case cases[] = {
      {"", 6, 0x400000, 0, 0x1000},
      {"-z execstack", 7, 0x400000, 0, 0x1000},
      {"-z noexecstack", 6, 0x400000, 0, 0x1000},
      {"-Ttext=0x500000", 6, 0x500000, 0, 0x1000},
      {"-Tdata=0x800000 -z norelro", 6, 0x400000, 0x800000, 0x1000},
      {"-z max-page-size=0x200000", 6, 0x400000, 0, 0x200000},
      {"-z max-page-size=0x10000 -z common-page-size=0x1000", 6, 0x400000, 0, 0x10000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const Elf f = link(std::string("-static prog.o -o out ") + c.args);
    ASSERT_TRUE(f.ok());
    std::vector<Segment> loads;
    for (const Segment &s : f.segments()) {
      if (s.type == PT_LOAD) loads.push_back(s);
      if (s.type == PT_GNU_STACK) EXPECT_EQ(s.flags, c.stack_flags);
    }
    ASSERT_GE(loads.size(), 2u);
    EXPECT_EQ(loads[0].vaddr, c.text_vaddr);
    if (c.data_vaddr != 0) EXPECT_EQ(loads[1].vaddr, c.data_vaddr);
    for (const Segment &s : loads) {
      EXPECT_EQ(s.align, c.align);
      EXPECT_EQ(s.offset % c.align, s.vaddr % c.align);
    }
  }
  // A section placed by name, or the bss by its option, starts a segment
  // of its own at that address.
  for (const auto &[args, section] :
       {std::pair<const char *, const char *>{"--section-start=.data=0x900000", ".data"},
        {"-Tbss=0x900000", ".bss"}}) {
    SCOPED_TRACE(args);
    const Elf f = link(std::string("-static prog.o -o out ") + args);
    ASSERT_NE(f.section(section), nullptr);
    EXPECT_EQ(f.section(section)->addr, 0x900000u);
  }
}

// -S drops the debugging sections, -s the symbol table too; the program
// runs either way.
TEST_F(Layout_e2e, StripOptionsDropDebuggingSectionsAndTheSymbolTable) {
  ASSERT_TRUE(d_.compile("progg", prog_source, "-O1 -fno-pic -g"));
  struct Case {
    const char *option;
    bool debug, symtab;
  };
  const Case cases[] = {{"", true, true},
                        {"-S", false, true},
                        {"--strip-debug", false, true},
                        {"-s", false, false},
                        {"--strip-all", false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    const Elf f = link(std::string("-static progg.o -o out ") + c.option);
    ASSERT_TRUE(f.ok());
    bool debug = false;
    for (const Section &s : f.sections()) debug |= s.name.rfind(".debug_", 0) == 0;
    EXPECT_EQ(debug, c.debug);
    EXPECT_EQ(f.section(".symtab") != nullptr, c.symtab);
    EXPECT_EQ(f.section(".strtab") != nullptr, c.symtab);
    EXPECT_NE(f.section(".text"), nullptr);
    EXPECT_EQ(run_shell(d_.dir(), "./out").status, 7);
  }
}

// The entry address: a symbol's value, a number, or 0 with a warning for
// a name that is neither, which only an executable gives.
TEST_F(Layout_e2e, EntryFromASymbolANumberOrNothing) {
  ASSERT_TRUE(d_.compile("lib", "int lib_word = 3;\n", "-fPIC"));
  ASSERT_TRUE(
      d_.compile("declares", "extern void declared(void);\nvoid *p = declared;\n", "-fno-pic"));
  const std::string prog = mandrel_path();
  struct Case {
    std::string args;
    const char *symbol;  // whose value is the entry, or null
    uint64_t entry;
    std::string warning;  // empty: none at all
  };
  const Case cases[] = {
      {"-static prog.o", "_start", 0, ""},
      {"-static -e 0x401234 prog.o", nullptr, 0x401234, ""},
      {"-static -e no_such_entry prog.o", nullptr, 0,
       prog + ": warning: cannot find entry symbol 'no_such_entry'"},
      {"-static -e declared --unresolved-symbols=ignore-all prog.o declares.o", nullptr, 0,
       prog + ": warning: entry symbol 'declared' exists but is not defined"},
      {"-r -e no_such_entry prog.o", nullptr, 0, ""},
      {"-shared -e no_such_entry lib.o", nullptr, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    run_result r;
    const Elf f = link(c.args + " -o out", &r);
    ASSERT_TRUE(f.ok());
    uint64_t entry = c.entry;
    if (c.symbol != nullptr) {
      const auto sym = f.symbol(c.symbol);
      ASSERT_TRUE(sym.has_value());
      entry = sym->value;
    }
    EXPECT_EQ(f.entry(), entry);
    if (c.warning.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_EQ(lines_of(r.err), std::vector<std::string>{c.warning});
  }
}

TEST_F(Layout_e2e, BadAddressOptionsAreErrorsNamingTheOption) {
  const run_result r = d_.mandrel("-static prog.o -o out -Ttext=0x500000 -Tdata=0x100000");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("-Tdata address 0x100000 lies below the end of the text segment"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(d_.file("out")));
}

// The note of every style, read back; digests checked against the system's
// own digest programs over the file with the descriptor zeroed.
TEST_F(Layout_e2e, BuildIdNotesOfEveryStyle) {
  struct Case {
    const char *style;
    size_t size;
    const char *digest_program;  // null: value given or random
    const char *value;           // expected descriptor in hex, or null
  };
  const Case cases[] = {
      {"sha1", 20, "sha1sum", nullptr},
      {"md5", 16, "md5sum", nullptr},
      {"tree", 20, "sha1sum", nullptr},
      {"uuid", 16, nullptr, nullptr},
      {"0x0123-4567:89ab", 6, nullptr, "0123456789ab"},
      {"0xDEADbeef", 4, nullptr, "deadbeef"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.style);
    const Elf f = link(std::string("-static prog.o -o out --build-id=") + c.style);
    const Section *sec = f.section(".note.gnu.build-id");
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->type, 7u);
    EXPECT_NE(sec->flags & SHF_ALLOC, 0u);
    const std::vector<test_elf::Note> notes = f.notes(".note.gnu.build-id");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].owner, "GNU");
    EXPECT_EQ(notes[0].type, 3u);
    ASSERT_EQ(notes[0].desc.size(), c.size);
    EXPECT_EQ(sec->size % 4, 0u);
    if (c.value != nullptr) EXPECT_EQ(hex(notes[0].desc), c.value);
    if (c.digest_program != nullptr) {
      std::string zeroed = f.data();
      zeroed.replace(notes[0].desc_offset, c.size, std::string(c.size, '\0'));
      d_.dir().write("zeroed", zeroed);
      const run_result sum = run_shell(d_.dir(), std::string(c.digest_program) + " zeroed");
      EXPECT_EQ(sum.out.substr(0, 2 * c.size), hex(notes[0].desc)) << sum.out;
    }
  }
  // The same inputs give the same digest; "tree" on a small output is SHA-1.
  const Elf a = link("-static prog.o -o out --build-id=sha1");
  const Elf b = link("-static prog.o -o out --build-id=tree");
  EXPECT_EQ(a.notes(".note.gnu.build-id")[0].desc, b.notes(".note.gnu.build-id")[0].desc);

  const struct {
    const char *style;
    const char *message;
  } errors[] = {
      {"0x123", "--build-id argument '0x123' not a valid hex number"},
      {"0x12g4", "--build-id argument '0x12g4' not a valid hex number"},
      {"sha256", "unrecognized --build-id argument 'sha256'"},
  };
  for (const auto &e : errors) {
    SCOPED_TRACE(e.style);
    ::unlink(d_.file("out").c_str());
    const run_result r = d_.mandrel(std::string("-static prog.o -o out --build-id=") + e.style);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(e.message), std::string::npos) << r.err;
    EXPECT_FALSE(exists(d_.file("out")));
  }
}

// "tree" over chunks: the SHA-1 of the chunks' MD5 digests in order, every
// chunk of the given size but the last, which holds what remains; checked
// by a small reader over the file with the descriptor zeroed.  The counts
// go past the number of chunks digested at once, with and without a short
// last chunk.
TEST_F(Layout_e2e, TreeBuildIdDigestsTheDigestsOfTheChunks) {
  const size_t file_size = link("-static prog.o -o out --build-id=tree").data().size();
  ASSERT_GT(file_size, 1000u);
  for (const size_t chunk : {file_size, file_size / 2 + 1, file_size / 17 + 1, size_t{64},
                             size_t{100}}) {
    SCOPED_TRACE(chunk);
    const Elf f = link("-static prog.o -o out --build-id=tree"
                       " --build-id-min-file-size-for-treehash=1"
                       " --build-id-chunk-size-for-treehash=" + std::to_string(chunk));
    ASSERT_EQ(f.data().size(), file_size);
    const std::vector<test_elf::Note> notes = f.notes(".note.gnu.build-id");
    ASSERT_EQ(notes.size(), 1u);
    ASSERT_EQ(notes[0].desc.size(), 20u);
    std::string zeroed = f.data();
    zeroed.replace(notes[0].desc_offset, 20, std::string(20, '\0'));
    d_.dir().write("zeroed", zeroed);
    const run_result sum = run_shell(
        d_.dir(), "python3 -c 'import hashlib,sys; d=open(\"zeroed\",\"rb\").read(); n=" +
                      std::to_string(chunk) +
                      "; print(hashlib.sha1(b\"\".join(hashlib.md5(d[i:i+n]).digest()"
                      " for i in range(0, len(d), n))).hexdigest())'");
    ASSERT_EQ(sum.status, 0) << sum.err;
    EXPECT_EQ(sum.out.substr(0, 40), hex(notes[0].desc));
  }
}

TEST_F(Layout_e2e, RawBinaryImageHoldsTheLoadSegmentsAtTheirAddresses) {
  const run_result r = d_.mandrel("-static prog.o -o image -Ttext=0x1000 --oformat binary");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string image = read_file(d_.file("image"));
  // Nothing below the first load address; the headers are not loaded, so
  // the code of _start comes first.
  ASSERT_GT(image.size(), 0x1000u);
  EXPECT_EQ(image.substr(0, 0x1000), std::string(0x1000, '\0'));
  const Elf in(d_.file("prog.o"));
  const Section *text = in.section(".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(image.substr(0x1000, text->size), in.data().substr(text->offset, text->size));
  EXPECT_NE(image.find("a read-only string"), std::string::npos);
  // The zero-filled data is not in the image: it ends with the data.
  EXPECT_LT(image.size(), 0x1000u + 0x3000u);
}

// The output is written beside its name and renamed over it: a link at the
// name leads to the file replaced, a second name of the old file keeps the
// old bytes, and a failed link leaves neither a temporary nor a
// half-written output, and the earlier output as it was.
TEST_F(Layout_e2e, TheOutputReplacesWhatWasThereUnderItsName) {
  d_.dir().write("target", "what the link points at\n");
  ASSERT_EQ(symlink("target", d_.file("linked").c_str()), 0);
  const run_result via_link = d_.mandrel("-static prog.o -o linked");
  EXPECT_EQ(via_link.status, 0) << via_link.err;
  EXPECT_TRUE(Elf(d_.file("target")).ok());
  struct stat st;
  ASSERT_EQ(lstat(d_.file("linked").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(d_.file("target").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(st.st_mode & 0100, 0u);
  EXPECT_NE(read_file(d_.file("target")), "what the link points at\n");

  Elf f = link("-static prog.o -o out");
  EXPECT_TRUE(f.ok());

  const std::string first = read_file(d_.file("out"));
  ASSERT_EQ(::link(d_.file("out").c_str(), d_.file("other-name").c_str()), 0);
  f = link("-static prog.o -o out --build-id=0x01");
  EXPECT_EQ(read_file(d_.file("other-name")), first);
  EXPECT_NE(read_file(d_.file("out")), first);

  // Standard output gets the same bytes as a file.
  const run_result r = d_.mandrel("-static prog.o -o - --build-id=0x01");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, read_file(d_.file("out")));

  ASSERT_TRUE(d_.compile("dup", "int data_word = 6;\n"));
  const std::string before = read_file(d_.file("out"));
  const run_result bad = d_.mandrel("-static prog.o dup.o -o out");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(read_file(d_.file("out")), before);
  for (const std::string &name : directory_entries(d_.dir().path()))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(Layout_e2e, PropertyNotesOfTheInputsStayOutOfAnExecutable) {
  ASSERT_TRUE(d_.compile("cet", "int cet_function(int x) { return x + 1; }\n",
                         "-fcf-protection=full"));
  const Elf in(d_.file("cet.o"));
  if (in.section(".note.gnu.property") == nullptr) GTEST_SKIP() << "the compiler made no note";
  const Elf f = link("-static prog.o cet.o -o out");
  EXPECT_EQ(f.section(".note.gnu.property"), nullptr);
}

TEST_F(Layout_e2e, OnlyTheFirstCopyOfACommonGroupIsKept) {
  const char *inline_source = "inline int shared_twice(int x) { return x * 3 + 1; }\n";
  d_.dir().write("a.cc", std::string(inline_source) + "int use_a(int x) { return shared_twice(x); }\n");
  d_.dir().write("b.cc", std::string(inline_source) + "int use_b(int x) { return shared_twice(x); }\n");
  ASSERT_EQ(run_shell(d_.dir(), "clang++ -c -O0 -fno-pic a.cc b.cc").status, 0);
  run_result r;
  const Elf f = link("-static prog.o a.o b.o -o out", &r);
  EXPECT_TRUE(lines_with(r.err, "error").empty()) << r.err;
  int copies = 0;
  for (const test_elf::Sym &s : f.symbols())
    if (s.name == "_Z12shared_twicei") ++copies;
  EXPECT_EQ(copies, 1);
}

// Damaged section tables: one message naming the object, status 1, no
// internal error and no output.
TEST_F(Layout_e2e, DamagedSectionTablesAreObjectErrors) {
  d_.dir().write("g.cc", "inline int grouped(int x) { return x + 2; }\nint g(int x) { return grouped(x); }\n");
  ASSERT_EQ(run_shell(d_.dir(), "clang++ -c -O0 -fno-pic g.cc").status, 0);
  ASSERT_TRUE(d_.compile("ro", "__attribute__((section(\".data.rel.ro\"))) int ro_word = 4;\n"));
  struct Patch {
    const char *object;
    const char *section;  // first section of this type name, or of this name
    bool by_type_group;
    int field_offset;
    int width;
    uint64_t value;
    const char *message;
  };
  const Patch patches[] = {
      {"g.o", nullptr, true, 32, 8, 2, "has bad size 2"},
      {"g.o", nullptr, true, 40, 4, 0x7777, "link 30583 out of range"},
      {"g.o", nullptr, true, 44, 4, 0x7777, "info 30583 out of range"},
      {"ro.o", ".data.rel.ro", false, 48, 8, 0x8000000000000000ULL,
       "section \".data.rel.ro\" does not fit in output section \".data.rel.ro\""},
      {"prog.o", ".data", false, 48, 8, 3, "invalid alignment 3 for section \".data\""},
      {"prog.o", ".data", false, 0, 4, 0x7fffff, "bad section name offset for section"},
      {"ro.o", ".data.rel.ro", false, 8, 8, 7,
       "section '.data.rel.ro' cannot be read-only after relocation: it is executable"},
  };
  for (const Patch &p : patches) {
    SCOPED_TRACE(p.message);
    std::string bytes = read_file(d_.file(p.object));
    const Elf in = Elf::from_bytes(bytes);
    int index = -1;
    for (size_t i = 0; i < in.sections().size(); ++i)
      if ((p.by_type_group && in.sections()[i].type == 17) ||
          (!p.by_type_group && in.sections()[i].name == p.section)) {
        index = static_cast<int>(i);
        break;
      }
    ASSERT_GE(index, 0);
    const size_t at = in.shoff() + 64 * static_cast<size_t>(index) + p.field_offset;
    for (int i = 0; i < p.width; ++i) bytes[at + i] = static_cast<char>(p.value >> (8 * i));
    d_.dir().write("bad.o", bytes);
    std::string args = "-static bad.o -o out";
    if (std::string(p.object) != "prog.o") args = "-static prog.o bad.o -o out";
    ::unlink(d_.file("out").c_str());
    const run_result r = d_.mandrel(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(p.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(d_.file("out")));
  }
}

}  // namespace

namespace {

// Sets the alignment of the named section of a 64-bit object: an assembler
// would pad the object itself to it.
bool set_section_alignment(const Mandrel_dir &d, const std::string &object,
                           const std::string &section, uint64_t alignment) {
  std::string bytes = read_file(d.file(object));
  const Elf in = Elf::from_bytes(bytes);
  for (size_t i = 0; i < in.sections().size(); ++i) {
    if (in.sections()[i].name != section) continue;
    const size_t at = in.shoff() + 64 * i + 48;
    for (int b = 0; b < 8; ++b) bytes[at + b] = static_cast<char>(alignment >> (8 * b));
    d.dir().write(object, bytes);
    return true;
  }
  return false;
}

// A section aligned beyond the page is aligned in memory, not by the bytes
// of the file: the gap before it stays a hole that takes no disk, a library
// whose zero-filled data is so aligned stays as small as its contents, and
// the programs run with the section at its alignment.
TEST(Layout_alignment_gaps, StayHolesAndTheProgramsRun) {
  const char *const bss_source =
      ".section .bss\n.p2align 4\nbig: .zero 256\n"
      ".text\n.globl big_offset\n.type big_offset,@function\n"
      "big_offset: lea big(%rip), %rax\n and $0x7fffffff, %eax\n ret\n";
  const char *const rodata_source =
      ".section .rodata.gap,\"a\"\n.p2align 4\n.globl gap_word\ngap_word: .quad 42\n";
  const char *const bss_main =
      "#include <stdio.h>\nlong big_offset(void);\n"
      "int main(void) { printf(\"%ld\\n\", big_offset()); return 0; }\n";
  const char *const rodata_main =
      "#include <stdio.h>\nextern const long gap_word;\n"
      "int main(void) { printf(\"%ld %ld\\n\", gap_word, (long)&gap_word & 0xffffff); return 0; }\n";
  struct Case {
    const char *name;
    const char *source;
    const char *section;
    uint64_t alignment;
    const char *main;
    bool in_library;  // else linked into the program
    const char *program_flags;
    const char *expected;
    long long largest_file;  // apparent size, 0 for no bound
  };
  const Case cases[] = {
      {"library bss at 2 GiB", bss_source, ".bss", uint64_t{1} << 31, bss_main, true, "",
       "0\n", 64 * 1024},
      {"program rodata at 16 MiB", rodata_source, ".rodata.gap", uint64_t{1} << 24, rodata_main,
       false, "-no-pie -fno-pic", "42 0\n", 0},
      {"position-independent program rodata at 16 MiB", rodata_source, ".rodata.gap",
       uint64_t{1} << 24, rodata_main, false, "-pie -fpic", "42 0\n", 0},
      // The image kept in memory and written at the close.
      {"program rodata at 16 MiB, not mapped", rodata_source, ".rodata.gap", uint64_t{1} << 24,
       rodata_main, false, "-no-pie -fno-pic -Wl,--no-mmap-output-file", "42 0\n", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    d.dir().write("gap.s", c.source);
    d.dir().write("main.c", c.main);
    ASSERT_EQ(run_shell(d.dir(), "clang -c gap.s -o gap.o").status, 0);
    ASSERT_TRUE(set_section_alignment(d, "gap.o", c.section, c.alignment));
    const std::string driver = "clang --ld-path=" + quote(mandrel_path()) + " ";
    std::string linked = "main";
    if (c.in_library) {
      const run_result lib = d.mandrel("-shared -o libgap.so gap.o");
      ASSERT_EQ(lib.status, 0) << lib.err;
      linked = "libgap.so";
      const run_result prog = run_shell(
          d.dir(), driver + "main.c -L. -lgap -Wl,-rpath,'$ORIGIN' -o main");
      ASSERT_EQ(prog.status, 0) << prog.err;
    } else {
      const run_result prog = run_shell(
          d.dir(), driver + c.program_flags + " -Wl,--build-id=sha1 main.c gap.o -o main");
      ASSERT_EQ(prog.status, 0) << prog.err;
      // The build ID digests the holes as the zeros they read as.
      const Elf main(d.file("main"));
      const std::vector<test_elf::Note> notes = main.notes(".note.gnu.build-id");
      ASSERT_EQ(notes.size(), 1u);
      const size_t at = notes[0].desc_offset, n = notes[0].desc.size();
      const run_result sum = run_shell(
          d.dir(), "({ head -c " + std::to_string(at) + " main; head -c " + std::to_string(n) +
                       " /dev/zero; tail -c +" + std::to_string(at + n + 1) +
                       " main; } | sha1sum)");
      EXPECT_EQ(sum.out.substr(0, 2 * n), hex(notes[0].desc)) << sum.out;
    }
    const run_result ran = run_shell(d.dir(), "./main");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, c.expected);
    struct stat st;
    ASSERT_EQ(stat(d.file(linked).c_str(), &st), 0);
    EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, 4 << 20) << "disk taken by the gap";
    if (c.largest_file != 0) EXPECT_LT(static_cast<long long>(st.st_size), c.largest_file);
    else EXPECT_GT(static_cast<long long>(st.st_size), static_cast<long long>(c.alignment));
  }
}

// A section that no segment maps (every section of a relocatable output,
// a comment in a program) is placed in the file with no gap for an
// alignment of 4 GiB: the output stays as small as its input, and its
// header keeps the alignment and the contents.
TEST(Layout_alignment_gaps, UnmappedSectionsLeaveNoGapInTheFile) {
  struct Case {
    const char *name;
    const char *section;
    const char *args;
  };
  const Case cases[] = {
      {"relocatable text", ".text", "-r -o out gap.o"},
      {"relocatable data", ".data", "-r -o out gap.o"},
      {"program comment", ".comment", "-static -e main -o out gap.o"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    d.dir().write("gap.s", ".text\n.globl main\nmain: ret\n.data\n.quad 42\n"
                           ".section .comment,\"MS\",@progbits,1\n.asciz \"gap\"\n");
    ASSERT_EQ(run_shell(d.dir(), "clang -c gap.s -o gap.o").status, 0);
    ASSERT_TRUE(set_section_alignment(d, "gap.o", c.section, uint64_t{1} << 32));
    const run_result r = d.mandrel(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string in_bytes = read_file(d.file("gap.o"));
    struct stat st;
    ASSERT_EQ(stat(d.file("out").c_str(), &st), 0);
    ASSERT_LT(static_cast<long long>(st.st_size),
              64 * 1024 + 4 * static_cast<long long>(in_bytes.size()));
    const std::string out_bytes = read_file(d.file("out"));
    const Elf in = Elf::from_bytes(in_bytes);
    const Elf out = Elf::from_bytes(out_bytes);
    const test_elf::Section *was = in.section(c.section);
    const test_elf::Section *is = out.section(c.section);
    ASSERT_NE(was, nullptr);
    ASSERT_NE(is, nullptr);
    EXPECT_EQ(is->addralign, uint64_t{1} << 32);
    EXPECT_EQ(out.contents(*is).substr(0, was->size), in.contents(*was));
  }
}

// Sets the alignment of the named section of a 64-bit object of either byte
// order.
bool set_section_alignment_any_order(const Mandrel_dir &d, const std::string &object,
                                     const std::string &section, uint64_t alignment) {
  std::string bytes = read_file(d.file(object));
  const cross_elf::Elf in = cross_elf::Elf::from_bytes(bytes);
  const cross_elf::Section *sec = in.section(section);
  if (!in.ok() || !in.is64() || sec == nullptr) return false;
  for (int b = 0; b < 8; ++b)
    bytes[sec->header_offset + 48 + (in.big_endian() ? 7 - b : b)] =
        static_cast<char>(alignment >> (8 * b));
  d.dir().write(object, bytes);
  return true;
}

// A fixed-address program is mapped at its own addresses, which need agree
// with the file only modulo the page: a section aligned to 4 GiB, by a
// script or by its object, keeps its address alignment while its segment is
// placed by the page, so the file stays small on every target.  A library
// (here aligned to 16 MiB, so that the reader holds it) keeps the segment's
// alignment, by which its loader aligns its base.  The x86-64 programs run,
// reaching the far read-only string by a 64-bit absolute address.
TEST(Layout_alignment_gaps, FixedAddressSegmentsAlignedBeyondTheLargestPageArePlacedByThePage) {
  const uint64_t four_gib = uint64_t{1} << 32;
  const char *const script =
      "SECTIONS {\n"
      "  . = 0x400000 + SIZEOF_HEADERS;\n"
      "  .text : { *(.text .text.*) }\n"
      "  .rodata : ALIGN(0x100000000) { *(.rodata .rodata.*) }\n"
      "  . = ALIGN(0x1000);\n"
      "  .data : { *(.data .data.*) }\n"
      "  .bss : { *(.bss .bss.*) }\n"
      "}\n";
  const uint64_t sixteen_mib = uint64_t{1} << 24;
  const char *const running_source =
      "const char msg[] = \"far away\\n\";\n"
      "void _start(void) {\n"
      "  long r;\n"
      "  __asm__ volatile(\"syscall\" : \"=a\"(r) : \"a\"(1), \"D\"(1), \"S\"(msg),\n"
      "                   \"d\"(sizeof msg - 1) : \"rcx\", \"r11\", \"memory\");\n"
      "  __asm__ volatile(\"syscall\" : : \"a\"(60), \"D\"(0));\n"
      "}\n";
  const char *const plain_source =
      "const char msg[] = \"far away\\n\";\n"
      "int word = 7;\n"
      "const char *get(void) { return msg + word; }\n"
      "void _start(void) { for (;;) get(); }\n";
  enum Way { by_script, by_object };
  struct Case {
    const char *name;
    const char *target;  // to clang
    const char *compile_flags;
    const char *source;
    Way way;
    uint64_t alignment;
    const char *link;  // to mandrel, before the object
    bool placed_by_page;  // else it keeps its alignment
    const char *prints;   // what the program prints when it runs here, or nullptr
  };
  const Case cases[] = {
      {"x86-64 by a script", "--target=x86_64-linux-gnu", "-mcmodel=large", running_source,
       by_script, four_gib, "-static -e _start", true, "far away\n"},
      {"x86-64 by the object", "--target=x86_64-linux-gnu", "-mcmodel=large", running_source,
       by_object, four_gib, "-static -e _start", true, "far away\n"},
      {"x86-64 not position-independent, by the object", "--target=x86_64-linux-gnu",
       "-mcmodel=large", running_source, by_object, four_gib, "-no-pie -e _start", true,
       "far away\n"},
      {"AArch64 by a script", "--target=aarch64-linux-gnu", "", plain_source, by_script,
       four_gib, "-static -e _start", true, nullptr},
      {"AArch64 by the object", "--target=aarch64-linux-gnu", "", plain_source, by_object,
       four_gib, "-static -e _start", true, nullptr},
      {"S/390 by a script", "--target=s390x-linux-gnu -fintegrated-as", "", plain_source,
       by_script, four_gib, "-static -e _start", true, nullptr},
      {"S/390 by the object", "--target=s390x-linux-gnu -fintegrated-as", "", plain_source,
       by_object, four_gib, "-static -e _start", true, nullptr},
      {"x86-64 library by the object", "--target=x86_64-linux-gnu", "-fPIC", plain_source,
       by_object, sixteen_mib, "-shared", false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Mandrel_dir d;
    d.dir().write("far.c", c.source);
    d.dir().write("far.ld", script);
    const run_result cc = run_shell(
        d.dir(), std::string("clang ") + c.target + " " + c.compile_flags +
                     " -O1 -ffreestanding -fno-asynchronous-unwind-tables -c far.c -o far.o");
    ASSERT_EQ(cc.status, 0) << cc.err;
    std::string args = std::string(c.link) + " -o out far.o";
    if (c.way == by_script)
      args = "-T far.ld " + args;
    else
      ASSERT_TRUE(set_section_alignment_any_order(d, "far.o", ".rodata", c.alignment));
    const run_result r = d.mandrel(args);
    ASSERT_EQ(r.status, 0) << r.err;

    const cross_elf::Elf f(d.file("out"));
    ASSERT_TRUE(f.ok());
    const cross_elf::Section *rodata = f.section(".rodata");
    ASSERT_NE(rodata, nullptr);
    EXPECT_EQ(rodata->addralign, c.alignment);
    EXPECT_EQ(rodata->addr % c.alignment, 0u);
    const cross_elf::Segment *seg = nullptr;
    for (const cross_elf::Segment &s : f.segments())
      if (s.type == PT_LOAD && rodata->addr >= s.vaddr && rodata->addr < s.vaddr + s.memsz)
        seg = &s;
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(rodata->offset - seg->offset, rodata->addr - seg->vaddr);
    ASSERT_NE(seg->align, 0u);
    EXPECT_EQ(seg->offset % seg->align, seg->vaddr % seg->align);
    struct stat st;
    ASSERT_EQ(stat(d.file("out").c_str(), &st), 0);
    if (c.placed_by_page) {
      EXPECT_GE(seg->align, 0x1000u);
      EXPECT_LE(seg->align, uint64_t{2} << 20);
      EXPECT_LT(static_cast<long long>(st.st_size), 1 << 20);
    } else {
      EXPECT_EQ(seg->align, c.alignment);
      EXPECT_EQ(seg->offset % c.alignment, seg->vaddr % c.alignment);
    }
    if (c.prints != nullptr) {
      const run_result ran = run_shell(d.dir(), "./out");
      EXPECT_EQ(ran.status, 0) << ran.err;
      EXPECT_EQ(ran.out, c.prints);
    }
  }
}

}  // namespace

namespace {

// A 32-bit layout whose addresses would pass the end of memory (merged
// strings in front of an input aligned to 2 GiB push it to 4 GiB) is
// refused before any output is made, not wrapped around to address 0
// in a file of gigabytes.
TEST(Layout_alignment_gaps, AThirtyTwoBitLayoutThatPassesTheEndOfMemoryIsRefused) {
  Mandrel_dir d;
  d.dir().write("wrap.s",
                ".text\n.globl _start\n_start: ret\n"
                ".section .rodata.str1.1,\"aMS\",@progbits,1\n.asciz \"ab\"\n"
                ".section .rodata,\"a\",@progbits\n.p2align 31\n.long 1\n");
  ASSERT_EQ(run_shell(d.dir(), "clang -m32 -c wrap.s -o wrap.o").status, 0);
  expect_refused_alone(d.dir(), d.mandrel("-m elf_i386 -static -o out wrap.o"),
                       "fatal error: load segment [0x7ffff000 -> 0x100000004] passes the end of "
                       "the 32-bit address space",
                       "out");
}

}  // namespace
