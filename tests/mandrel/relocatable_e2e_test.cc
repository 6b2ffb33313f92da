// Relocatable output (-r) and final links that keep their relocations
// (--emit-relocs): combined objects that link and run as their parts do,
// the groups and the extended section indexes of the combined object, and
// kept relocations checked against the bytes that the link relocated.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

const uint32_t sht_rela = 4, sht_group = 17, sht_symtab_shndx = 18;
const uint64_t shf_group = 0x200;

struct Source {
  const char *name;  // with its extension, .c or .cc
  const char *text;
};

const char *const c_main = R"(
#include <stdio.h>
extern int twice(int);
extern int counter;
extern __thread int tls_value;
int common_slot;
static const char *names[] = {"zero", "one", "two"};
static int table[] = {10, 20, 30};
static int *third = &table[2];
static void early(void) __attribute__((constructor));
static void early(void) { puts("ctor"); }
int main(void) {
  counter += twice(21);
  common_slot = 5;
  printf("%s %s %d %d %d %d\n", names[1], names[2], *third, counter, tls_value, common_slot);
  return 0;
}
)";
const char *const c_twice = R"(
int counter = 100;
int common_slot;
static int scale(int x) { return x * 2; }
int twice(int x) { return scale(x); }
)";
const char *const c_tls = "__thread int tls_value = 9;\n";

const char *const cc_main = R"(
#include <cstdio>
#include <stdexcept>
#include <string>
template <typename T> T add(T a, T b) { return a + b; }
inline int shared_counter() { static int n = 0; return ++n; }
int from_other();
struct Base { virtual ~Base() {} virtual int v() const { return 1; } };
struct Derived : Base { int v() const override { return 7; } };
int main() {
  try {
    if (add(1, 2) == 3) throw std::runtime_error("boom");
  } catch (const std::exception &e) {
    std::printf("caught %s\n", e.what());
  }
  Derived d;
  const Base &b = d;
  shared_counter();
  std::printf("%d %d %d %s\n", add(2, 3), from_other(), b.v(), std::string("str").c_str());
  std::printf("%d\n", shared_counter());
}
)";
const char *const cc_other = R"(
template <typename T> T add(T a, T b) { return a + b; }
inline int shared_counter() { static int n = 0; return ++n; }
int from_other() { shared_counter(); return add(40, 2); }
)";

struct Program {
  const char *name;
  std::vector<Source> sources;
  const char *driver;
  std::vector<const char *> flag_sets;
  const char *expected;
};

const Program programs[] = {
    {"C with data pointers, TLS, commons and a constructor",
     {{"main.c", c_main}, {"twice.c", c_twice}, {"tls.c", c_tls}},
     "clang",
     {"-fcommon", "-O2 -ffunction-sections -fdata-sections -fPIC -fcommon"},
     "ctor\none two 30 142 9 5\n"},
    {"C++ with COMDAT groups, exceptions and virtual calls",
     {{"main.cc", cc_main}, {"other.cc", cc_other}},
     "clang++",
     {"-O1", "-O0 -ffunction-sections"},
     "caught boom\n5 42 7 str\n3\n"},
};

std::string object_of(const Source &s) {
  const std::string n = s.name;
  return n.substr(0, n.rfind('.')) + ".o";
}

run_result link_and_run(const Mandrel_dir &d, const char *driver, const std::string &objects,
                        const std::string &exe) {
  const run_result link = run_shell(d.dir(), std::string("timeout 120 ") + driver +
                                                 " -static --ld-path=" + quote(mandrel_path()) +
                                                 " " + objects + " -o " + exe);
  if (link.status != 0) return link;
  return run_shell(d.dir(), "timeout 20 ./" + exe);
}

// Each program as one object made by -r from all of its objects, and made
// by -r from the output of -r: both print what the program prints when its
// objects are linked directly.
void link_combined_objects(const Program &p) {
  for (const char *flags : p.flag_sets) {
    SCOPED_TRACE(std::string(p.name) + " with '" + flags + "'");
    Mandrel_dir d;
    std::string objects;
    for (const Source &s : p.sources) {
      d.dir().write(s.name, s.text);
      ASSERT_EQ(run_shell(d.dir(), std::string(p.driver) + " -c " + flags + " " + s.name +
                                       " -o " + object_of(s))
                    .status,
                0);
      objects += " " + object_of(s);
    }
    const run_result r = d.mandrel("-r" + objects + " -o all.o");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const test_elf::Elf all(d.file("all.o"));
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all.type(), 1);  // ET_REL
    EXPECT_TRUE(all.segments().empty());
    const run_result combined = link_and_run(d, p.driver, "all.o", "combined");
    ASSERT_EQ(combined.status, 0) << combined.err;
    EXPECT_EQ(combined.out, p.expected);

    // Once: the first object alone, then the rest added to that output.
    if (flags != p.flag_sets[0]) continue;
    const std::string first = object_of(p.sources[0]);
    std::string rest;
    for (size_t i = 1; i < p.sources.size(); ++i) rest += " " + object_of(p.sources[i]);
    ASSERT_EQ(d.mandrel("-r " + first + " -o part.o").status, 0);
    const run_result again = d.mandrel("-r part.o" + rest + " -o nested.o");
    ASSERT_EQ(again.status, 0) << again.err;
    const run_result nested = link_and_run(d, p.driver, "nested.o", "nested");
    ASSERT_EQ(nested.status, 0) << nested.err;
    EXPECT_EQ(nested.out, p.expected);
  }
}

TEST(Relocatable, CombinedCObjectsLinkAndRunAsTheirParts) { link_combined_objects(programs[0]); }

TEST(Relocatable, CombinedCxxObjectsLinkAndRunAsTheirParts) { link_combined_objects(programs[1]); }

// The symbol that a group's sh_info names in the object's .symtab.
std::string group_signature(const test_elf::Elf &elf, const test_elf::Section &group) {
  const std::vector<test_elf::Sym> syms = elf.symbols();
  if (group.info >= syms.size()) return "";
  const test_elf::Sym &s = syms[group.info];
  if ((s.info & 0xf) == 3 && s.shndx < elf.sections().size())  // STT_SECTION
    return elf.sections()[s.shndx].name;
  return s.name;
}

std::vector<uint32_t> words(const std::string &bytes) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
    out.push_back(static_cast<uint32_t>(
        test_elf::le(reinterpret_cast<const unsigned char *>(bytes.data()) + i, 4)));
  return out;
}

TEST(Relocatable, OneCopyOfEachGroupIsKeptWithItsMembers) {
  Mandrel_dir d;
  d.dir().write("main.cc", cc_main);
  d.dir().write("other.cc", cc_other);
  ASSERT_EQ(run_shell(d.dir(), "clang++ -c -O0 main.cc other.cc").status, 0);
  const run_result r = d.mandrel("-r main.o other.o -o all.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const test_elf::Elf all(d.file("all.o"));
  ASSERT_TRUE(all.ok());
  const std::vector<test_elf::Section> &sections = all.sections();
  std::map<std::string, int> signatures;
  for (const test_elf::Section &g : sections) {
    if (g.type != sht_group) continue;
    const std::string signature = group_signature(all, g);
    SCOPED_TRACE(signature);
    ++signatures[signature];
    EXPECT_EQ(g.link, static_cast<uint32_t>(all.section_index(".symtab")));
    EXPECT_EQ(g.entsize, 4u);
    const std::vector<uint32_t> w = words(all.contents(g));
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0], 1u);  // GRP_COMDAT
    std::set<uint32_t> members(w.begin() + 1, w.end());
    for (size_t i = 1; i < w.size(); ++i) {
      ASSERT_GT(w[i], 0u);
      ASSERT_LT(w[i], sections.size());
      const test_elf::Section &m = sections[w[i]];
      EXPECT_NE(m.flags & shf_group, 0u) << m.name;
      // A member's relocations are members too, and point into the group.
      if (m.type == sht_rela) EXPECT_EQ(members.count(m.info), 1u) << m.name;
    }
  }
  // Both objects define these; the output keeps one group of each.
  for (const char *signature : {"_Z3addIiET_S0_S0_", "_Z14shared_counterv"}) {
    SCOPED_TRACE(signature);
    EXPECT_EQ(signatures[signature], 1);
  }
  for (const auto &s : signatures) EXPECT_EQ(s.second, 1) << s.first;
  int add_text = 0;
  for (const test_elf::Section &s : sections) add_text += s.name == ".text._Z3addIiET_S0_S0_";
  EXPECT_EQ(add_text, 1);
}

// The records themselves: section-symbol relocations refer to the output
// section's symbol with the input section's place added to the addend; a
// global relocation keeps its type and addend; the null relocation goes.
TEST(Relocatable, RecordsReferToOutputSectionsAndSymbols) {
  Mandrel_dir d;
  const char *const part = R"(
static int local_value[4] = {1, 2, 3, 4};
extern int shared_value[];
int *PART_local = &local_value[2];
int *PART_global = &shared_value[1];
)";
  std::string a = part, b = part;
  for (std::string *s : {&a, &b})
    for (size_t p; (p = s->find("PART")) != std::string::npos;)
      s->replace(p, 4, s == &a ? "a" : "b");
  ASSERT_TRUE(d.compile("a", a, "-fno-pic"));
  ASSERT_TRUE(d.compile("b", b, "-fno-pic"));
  d.dir().write("none.s", ".text\nnop\n.reloc 0, R_X86_64_NONE\n.globl absval\n.set absval, 0x1234\n");
  ASSERT_EQ(run_shell(d.dir(), "clang -c none.s -o none.o").status, 0);
  const run_result r = d.mandrel("-r a.o b.o none.o -o all.o");
  ASSERT_EQ(r.status, 0) << r.err;

  const test_elf::Elf in_a(d.file("a.o")), in_b(d.file("b.o")), all(d.file("all.o"));
  ASSERT_TRUE(in_a.ok() && in_b.ok() && all.ok());
  const std::vector<test_elf::Rela> ra = in_a.relas(".rela.data"), rb = in_b.relas(".rela.data");
  ASSERT_EQ(ra.size(), 2u);
  ASSERT_EQ(rb.size(), 2u);
  const std::vector<test_elf::Rela> out = all.relas(".rela.data");
  ASSERT_EQ(out.size(), 4u);
  const test_elf::Section *data = all.section(".data");
  ASSERT_NE(data, nullptr);
  const test_elf::Section *a_data = in_a.section(".data");
  const test_elf::Section *b_data = in_b.section(".data");
  ASSERT_TRUE(a_data && b_data);
  const uint64_t b_align = b_data->addralign;
  const uint64_t b_place = (a_data->size + b_align - 1) / b_align * b_align;
  const std::vector<test_elf::Sym> syms = all.symbols();
  const std::vector<test_elf::Sym> syms_a = in_a.symbols(), syms_b = in_b.symbols();
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const bool from_b = i >= 2;
    const test_elf::Rela &in = from_b ? rb[i - 2] : ra[i];
    const test_elf::Sym &in_sym = (from_b ? syms_b : syms_a)[in.sym];
    const uint64_t place = from_b ? b_place : 0;
    ASSERT_LT(out[i].sym, syms.size());
    const test_elf::Sym &sym = syms[out[i].sym];
    EXPECT_EQ(out[i].type, in.type);
    EXPECT_EQ(out[i].offset, in.offset + place);
    if ((in_sym.info & 0xf) == 3) {  // STT_SECTION
      EXPECT_EQ(sym.info & 0xf, 3);
      EXPECT_EQ(sym.shndx, all.section_index(".data"));
      EXPECT_EQ(out[i].addend, in.addend + static_cast<int64_t>(place));
    } else {
      EXPECT_EQ(sym.name, "shared_value");
      EXPECT_EQ(sym.shndx, 0);
      EXPECT_EQ(out[i].addend, in.addend);
    }
  }
  EXPECT_TRUE(all.relas(".rela.text").empty());
  // An absolute symbol keeps its reserved index.
  const auto absval = all.symbol("absval");
  ASSERT_TRUE(absval.has_value());
  EXPECT_EQ(absval->shndx, 0xfff1);
  EXPECT_EQ(absval->value, 0x1234u);

  // --emit-relocs keeps the null relocation.
  d.dir().write("start.s", ".globl _start\n_start:\nret\n");
  ASSERT_EQ(run_shell(d.dir(), "clang -c start.s -o start.o").status, 0);
  const run_result q = d.mandrel("--emit-relocs start.o none.o -o prog");
  ASSERT_EQ(q.status, 0) << q.err;
  const test_elf::Elf prog(d.file("prog"));
  const std::vector<test_elf::Rela> kept = prog.relas(".rela.text");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].type, 0u);
  EXPECT_EQ(kept[0].sym, 0u);
  const test_elf::Section *text = prog.section(".text");
  const test_elf::Elf none(d.file("none.o"));
  const test_elf::Section *none_text = none.section(".text");
  ASSERT_TRUE(text && none_text);
  const uint64_t align = none_text->addralign;
  EXPECT_EQ(kept[0].offset, text->addr + (1 + align - 1) / align * align);
  const auto final_absval = prog.symbol("absval");
  ASSERT_TRUE(final_absval.has_value());
  EXPECT_EQ(final_absval->shndx, 0xfff1);
}

TEST(Relocatable, RefusedCombinationsStopWithTheirMessage) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("a", "int a(void) { return 1; }\n"));
  ASSERT_TRUE(d.compile("lib", "int lib(void) { return 2; }\n", "-fPIC"));
  ASSERT_EQ(d.mandrel("-shared lib.o -o lib.so").status, 0);
  struct Case {
    const char *args;
    const char *message;
  };
  const Case cases[] = {
      {"-r --gc-sections a.o", "cannot mix -r with --gc-sections or --icf"},
      {"-r --icf=all a.o", "cannot mix -r with --gc-sections or --icf"},
      {"-r -shared a.o", "-shared and -r are incompatible"},
      {"-r -pie a.o", "-pie and -r are incompatible"},
      {"-r a.o lib.so", "cannot mix -r with dynamic object lib.so"},
      {"-r --oformat binary a.o", "binary output format not compatible with -shared or -pie or -r"},
      {"-r --retain-symbols-file=keep.txt a.o", "-retain-symbols-file does not yet work with -r"},
  };
  d.dir().write("keep.txt", "a\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const run_result r = d.mandrel(std::string(c.args) + " -o out.o");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    struct stat st;
    EXPECT_NE(stat(d.file("out.o").c_str(), &st), 0);
  }
}

// Every symbol that a kept relocation names.
void expect_relocation_symbols_present(const test_elf::Elf &elf) {
  const std::vector<test_elf::Sym> syms = elf.symbols();
  size_t relocations = 0;
  for (const test_elf::Section &s : elf.sections()) {
    if (s.type != sht_rela || (s.flags & 2) != 0) continue;
    for (const test_elf::Rela &r : elf.relas(s.name)) {
      ++relocations;
      ASSERT_LT(r.sym, syms.size()) << s.name;
      if (r.sym == 0) continue;
      const test_elf::Sym &sym = syms[r.sym];
      EXPECT_TRUE((sym.info & 0xf) == 3 || !sym.name.empty()) << s.name << " " << r.sym;
    }
  }
  EXPECT_GT(relocations, 0u);
}

// The symbols that kept relocations refer to survive the options that
// drop symbols: the combined object still links and runs, and the
// relocations of a final link each name an entry of the table.
TEST(Relocatable, KeptRelocationsKeepTheirSymbolsUnderTheDiscardOptions) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("main", c_main, "-O1"));
  ASSERT_TRUE(d.compile("twice", c_twice, "-O1 -fcommon"));
  ASSERT_TRUE(d.compile("tls", c_tls));
  d.dir().write("keep.txt", "main\n");
  for (const char *option : {"--strip-all", "--discard-all", "--discard-locals"}) {
    SCOPED_TRACE(option);
    const run_result r = d.mandrel(std::string("-r ") + option + " main.o twice.o tls.o -o all.o");
    ASSERT_EQ(r.status, 0) << r.err;
    const test_elf::Elf all(d.file("all.o"));
    ASSERT_TRUE(all.ok());
    expect_relocation_symbols_present(all);
    const run_result run = link_and_run(d, "clang", "all.o", "combined");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "ctor\none two 30 142 9 5\n");
  }
  for (const char *option :
       {"--discard-all", "--discard-locals", "--retain-symbols-file=keep.txt"}) {
    SCOPED_TRACE(option);
    const run_result run = link_and_run(
        d, "clang", std::string("-Wl,--emit-relocs,") + option + " main.o twice.o tls.o", "prog");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "ctor\none two 30 142 9 5\n");
    const test_elf::Elf prog(d.file("prog"));
    ASSERT_TRUE(prog.ok());
    expect_relocation_symbols_present(prog);
  }
}

// A warning section goes into the combined object whole and still warns
// the program that uses its symbol; the inputs' stack notes become one
// note of the linker's, executable only when an input asks for it.
TEST(Relocatable, WarningSectionsAreCopiedAndStackNotesMerged) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("lib", R"(
__attribute__((section(".gnu.warning.old_api"), used))
static const char warn[] = "old_api is old";
int old_api(void) { return 4; }
)", "-O1"));
  ASSERT_TRUE(
      d.compile("use", "int old_api(void);\nint _start(void) { return old_api(); }\n", "-O1"));
  d.dir().write("exec.s", "\t.section .note.GNU-stack,\"x\",@progbits\n");
  ASSERT_EQ(run_shell(d.dir(), quote(std::string(MORVANE_BINARY_DIR) + "/bin/drob") +
                                   " --64 -o exec.o exec.s")
                .status,
            0);
  struct Case {
    const char *inputs;
    uint64_t stack_flags;
  };
  for (const Case &c : {Case{"lib.o", 0}, Case{"lib.o exec.o", 4}}) {
    SCOPED_TRACE(c.inputs);
    const run_result r = d.mandrel(std::string("-r ") + c.inputs + " -o all.o");
    ASSERT_EQ(r.status, 0) << r.err;
    const test_elf::Elf all(d.file("all.o"));
    ASSERT_TRUE(all.ok());
    const test_elf::Section *warning = all.section(".gnu.warning.old_api");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(all.contents(*warning), std::string("old_api is old", 15));
    size_t notes = 0;
    for (const test_elf::Section &s : all.sections())
      if (s.name == ".note.GNU-stack") {
        ++notes;
        EXPECT_EQ(s.flags, c.stack_flags);
      }
    EXPECT_EQ(notes, 1u);
  }
  const run_result link = d.mandrel("-static -e _start use.o all.o -o prog");
  ASSERT_EQ(link.status, 0) << link.err;
  EXPECT_EQ(lines_of(link.err),
            std::vector<std::string>{"use.o:use.c:function _start: warning: old_api is old"});
  EXPECT_EQ(test_elf::Elf(d.file("prog")).section(".gnu.warning.old_api"), nullptr);
}

// Input sections of one name share an output section when they are of one
// type and their flags differ at most in write and execute; a progbits
// section without flags joins one of its name either way; a section of
// another type gets an output section of its own under the same name.
TEST(Relocatable, SectionsOfOneNameShareAnOutputSectionByKind) {
  ScratchDir dir;
  const char *const inputs[][2] = {
      {"a", ".section .foo,\"a\",@progbits\n.byte 1\n.section .q,\"\",@progbits\n.byte 3\n"
            ".section .z,\"a\",@progbits\n.byte 5\n"},
      {"b", ".section .foo,\"a\",@progbits\n.byte 2\n.section .q,\"a\",@progbits\n.byte 4\n"
            ".section .z,\"\",@progbits\n.byte 6\n"},
      {"c", ".section .foo,\"aw\",@progbits\n.byte 9\n.section .foo.more,\"a\",@progbits\n"
            ".byte 7\n"},
      {"d", ".section .foo,\"aw\",@nobits\n.zero 4\n"},
  };
  std::string objects;
  for (const auto &in : inputs) {
    dir.write(std::string(in[0]) + ".s", in[1]);
    ASSERT_EQ(run_shell(dir, quote(std::string(MORVANE_BINARY_DIR) + "/bin/drob") + " --64 -o " +
                                 in[0] + ".o " + in[0] + ".s")
                  .status,
              0);
    objects += std::string(" ") + in[0] + ".o";
  }
  const run_result r = run_shell(dir, quote(mandrel_path()) + " -r" + objects + " -o all.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const test_elf::Elf all(dir.file("all.o"));
  ASSERT_TRUE(all.ok());
  struct Expected {
    const char *name;
    uint32_t type;
    uint64_t flags;
    std::string contents;  // of a progbits section; a nobits one's size
  };
  const Expected expected[] = {
      {".foo", 1, 3, std::string("\x01\x02\x09", 3)},
      {".foo", 8, 3, std::string(4, '\0')},
      {".q", 1, 2, "\x03\x04"},
      {".z", 1, 2, "\x05\x06"},
      {".foo.more", 1, 2, "\x07"},
  };
  std::vector<const test_elf::Section *> found;
  for (const test_elf::Section &s : all.sections())
    if (s.name == ".foo" || s.name == ".q" || s.name == ".z" || s.name == ".foo.more")
      found.push_back(&s);
  ASSERT_EQ(found.size(), std::size(expected));
  for (const Expected &e : expected) {
    SCOPED_TRACE(std::string(e.name) + " of type " + std::to_string(e.type));
    const test_elf::Section *s = nullptr;
    for (const test_elf::Section *f : found)
      if (f->name == e.name && f->type == e.type) s = f;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags, e.flags);
    if (e.type == 8)
      EXPECT_EQ(s->size, e.contents.size());
    else
      EXPECT_EQ(all.contents(*s), e.contents);
  }
}

TEST(Relocatable, AKeptGroupWithADiscardedMemberIsReported) {
  Mandrel_dir d;
  // A stack note is never copied, also when a group holds it.
  d.dir().write("g.s", R"(
.section .text.keep,"axG",@progbits,sig,comdat
.globl sig
sig: ret
.section .note.GNU-stack,"G",@progbits,sig,comdat
)");
  ASSERT_EQ(run_shell(d.dir(), "clang -c g.s -o g.o").status, 0);
  const run_result r = d.mandrel("-r g.o -o out.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("g.o: section group retained but group element discarded"),
            std::string::npos)
      << r.err;
  struct stat st;
  EXPECT_NE(stat(d.file("out.o").c_str(), &st), 0);
}

// An object with more sections than the header fields hold: the output
// counts them in section header 0 and gives its symbols their indexes
// through .symtab_shndx, and the combined object still links and runs.
TEST(Relocatable, ManySectionsGetExtendedIndexes) {
  Mandrel_dir d;
  std::string s;
  s.reserve(3 << 20);
  const int filler = 65300;
  char line[96];
  for (int i = 0; i < filler; ++i) {
    std::snprintf(line, sizeof line, ".section .data.f%d,\"aw\",@progbits\n.byte %d\n", i, i & 255);
    s += line;
  }
  s += R"(
.section .text.high,"ax",@progbits
.globl high
high:
  movl .Lvalue(%rip), %eax
  ret
.section .data.high,"aw",@progbits
.globl high_ptr
high_ptr:
  .quad high
.Lvalue:
  .long 99
)";
  d.dir().write("many.s", s);
  ASSERT_EQ(run_shell(d.dir(), "clang -c many.s -o many.o").status, 0);
  const run_result r = d.mandrel("-r many.o -o all.o");
  ASSERT_EQ(r.status, 0) << r.err;

  const test_elf::Elf all(d.file("all.o"));
  ASSERT_TRUE(all.ok());
  const std::string header = all.data().substr(0, 64);
  EXPECT_EQ(test_elf::le(reinterpret_cast<const unsigned char *>(header.data()) + 60, 2), 0u);
  EXPECT_EQ(test_elf::le(reinterpret_cast<const unsigned char *>(header.data()) + 62, 2), 0xffffu);
  EXPECT_GT(all.sections().size(), static_cast<size_t>(filler));
  EXPECT_EQ(all.section_names()[all.shstrndx()], ".shstrtab");

  const test_elf::Section *symtab = all.section(".symtab");
  const test_elf::Section *xindex = all.section(".symtab_shndx");
  ASSERT_TRUE(symtab && xindex);
  EXPECT_EQ(xindex->type, sht_symtab_shndx);
  EXPECT_EQ(xindex->link, static_cast<uint32_t>(all.section_index(".symtab")));
  EXPECT_EQ(xindex->entsize, 4u);
  ASSERT_EQ(xindex->size, symtab->size / 24 * 4);
  const std::vector<uint32_t> table = words(all.contents(*xindex));
  const std::vector<test_elf::Sym> syms = all.symbols();
  // Every symbol's section: its st_shndx, or the table's word for 0xffff.
  std::map<std::string, uint32_t> global_sections;
  std::set<uint32_t> section_symbols;
  for (size_t i = 0; i < syms.size(); ++i) {
    const uint32_t shndx = syms[i].shndx == 0xffff ? table[i] : syms[i].shndx;
    if (syms[i].shndx != 0xffff) EXPECT_EQ(table[i], 0u) << i;
    if (syms[i].shndx >= 0xff00 && syms[i].shndx != 0xffff) continue;  // absolute and such
    if (syms[i].shndx == 0xffff) EXPECT_GE(shndx, 0xff00u) << i;
    if ((syms[i].info & 0xf) == 3) section_symbols.insert(shndx);
    if (syms[i].bind() != 0) global_sections[syms[i].name] = shndx;
  }
  const uint32_t data_high = static_cast<uint32_t>(all.section_index(".data.high"));
  const uint32_t text_high = static_cast<uint32_t>(all.section_index(".text.high"));
  EXPECT_GE(data_high, 0xff00u);
  EXPECT_GE(text_high, 0xff00u);
  EXPECT_EQ(global_sections["high_ptr"], data_high);
  EXPECT_EQ(global_sections["high"], text_high);
  // The relocation against the local label refers to its section's symbol.
  EXPECT_EQ(section_symbols.count(data_high), 1u);
  const test_elf::Section *rela_text = all.section(".rela.text.high");
  ASSERT_NE(rela_text, nullptr);
  EXPECT_EQ(rela_text->info, text_high);

  d.dir().write("main.c", R"(
#include <stdio.h>
extern int high(void);
extern int (*high_ptr)(void);
int main(void) { printf("%d %d\n", high(), high_ptr()); return 0; }
)");
  ASSERT_EQ(run_shell(d.dir(), "clang -c main.c -o main.o").status, 0);
  const run_result run = link_and_run(d, "clang", "main.o all.o", "prog");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "99 99\n");
}

// Each named symbol's section, by name: its st_shndx, or for 0xffff the
// word of .symtab_shndx at its index.
std::map<std::string, std::string> sections_of_symbols(const test_elf::Elf &elf) {
  std::map<std::string, std::string> out;
  const test_elf::Section *xindex = elf.section(".symtab_shndx");
  const std::vector<uint32_t> table =
      xindex ? words(elf.contents(*xindex)) : std::vector<uint32_t>();
  const std::vector<test_elf::Sym> syms = elf.symbols();
  for (size_t i = 0; i < syms.size(); ++i) {
    if (syms[i].name.empty() || (syms[i].info & 0xf) == 4) continue;  // unnamed, STT_FILE
    uint32_t shndx = syms[i].shndx;
    if (shndx == 0xffff) shndx = i < table.size() ? table[i] : 0;
    else if (shndx >= 0xff00) continue;
    out[syms[i].name] = shndx < elf.sections().size() ? elf.sections()[shndx].name : "?";
  }
  return out;
}

// A C object of 66,000 data sections from the compiler, whose later
// symbols reach their sections through its .symtab_shndx: linked directly
// it runs; combined by -r every global and local symbol keeps its section
// through the output's own table, and the combined object runs too.
TEST(Relocatable, CompiledObjectWithExtendedIndexesLinksDirectlyAndCombined) {
  Mandrel_dir d;
  std::string s;
  s.reserve(2 << 20);
  for (int i = 0; i < 66000; ++i)
    s += "int d" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  s += R"(
static int hidden(int x) { return x * 3; }
int (*high_ptr)(int) = hidden;
static int high_local = 5;
void bump(void) { ++high_local; }
int get_local(void) { return high_local; }
)";
  ASSERT_TRUE(d.compile("many", s, "-O1 -ffunction-sections -fdata-sections"));
  ASSERT_TRUE(d.compile("main", R"(
#include <stdio.h>
extern int d0, d65280, d65999;
extern int (*high_ptr)(int);
void bump(void);
int get_local(void);
int main(void) {
  bump();
  printf("%d %d %d %d %d\n", d0, d65280, d65999, high_ptr(2), get_local());
  return 0;
}
)", "-O1"));
  const test_elf::Elf many(d.file("many.o"));
  ASSERT_TRUE(many.ok());
  ASSERT_GT(many.sections().size(), 66000u);
  ASSERT_NE(many.section(".symtab_shndx"), nullptr);
  const std::map<std::string, std::string> in = sections_of_symbols(many);
  ASSERT_EQ(in.count("high_local"), 1u);
  EXPECT_EQ(in.at("high_local"), ".data.high_local");
  EXPECT_GE(many.section_index(".data.high_local"), 0xff00);
  const char *const expected = "0 65280 65999 6 6\n";

  const run_result direct = link_and_run(d, "clang", "main.o many.o", "direct");
  ASSERT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(direct.out, expected);

  const run_result r = d.mandrel("-r many.o -o all.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const test_elf::Elf all(d.file("all.o"));
  ASSERT_TRUE(all.ok());
  ASSERT_NE(all.section(".symtab_shndx"), nullptr);
  const std::map<std::string, std::string> out = sections_of_symbols(all);
  std::map<std::string, size_t> index_of;
  for (size_t i = 0; i < all.sections().size(); ++i) index_of[all.sections()[i].name] = i;
  size_t high = 0;
  for (const auto &[name, section] : in) {
    SCOPED_TRACE(name);
    ASSERT_EQ(out.count(name), 1u);
    EXPECT_EQ(out.at(name), section);
    high += index_of[section] >= 0xff00;
  }
  EXPECT_GT(high, 700u);
  const run_result combined = link_and_run(d, "clang", "main.o all.o", "combined");
  ASSERT_EQ(combined.status, 0) << combined.err;
  EXPECT_EQ(combined.out, expected);
}

// Every kept relocation of a whole static program whose value can be
// recomputed from the output symbol table (absolute and PC-relative data
// and calls) agrees with the bytes at its place.
TEST(EmitRelocs, KeptRelocationsAgreeWithTheRelocatedBytes) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("main", c_main, "-fno-pic -O1 -ffunction-sections -fcommon"));
  ASSERT_TRUE(d.compile("twice", c_twice, "-fno-pic -O1 -fcommon"));
  ASSERT_TRUE(d.compile("tls", c_tls, "-fno-pic"));
  const run_result run = link_and_run(d, "clang", "-Wl,-q main.o twice.o tls.o", "prog");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ctor\none two 30 142 9 5\n");

  const test_elf::Elf prog(d.file("prog"));
  ASSERT_TRUE(prog.ok());
  const std::vector<test_elf::Sym> syms = prog.symbols();
  size_t checked = 0, kept = 0;
  std::vector<std::string> wrong;
  for (const test_elf::Section &s : prog.sections()) {
    if (s.type != sht_rela || (s.flags & 2) != 0) continue;  // the kept ones are not loaded
    EXPECT_EQ(s.link, static_cast<uint32_t>(prog.section_index(".symtab"))) << s.name;
    ASSERT_LT(s.info, prog.sections().size());
    EXPECT_EQ(s.name, ".rela" + prog.sections()[s.info].name);
    for (const test_elf::Rela &r : prog.relas(s.name)) {
      ++kept;
      ASSERT_LT(r.sym, syms.size()) << s.name;
      const test_elf::Sym &sym = syms[r.sym];
      const int type = sym.info & 0xf;
      // Undefined weak, indirect functions (called through their PLT) and
      // thread-local symbols have values the reader cannot recompute here.
      if (r.sym == 0 || sym.shndx == 0 || type == 10 || type == 6) continue;
      const uint64_t sa = sym.value + static_cast<uint64_t>(r.addend);
      uint64_t expected;
      int width;
      switch (r.type) {
        case 1: expected = sa; width = 8; break;                        // R_X86_64_64
        case 2: case 4: expected = sa - r.offset; width = 4; break;     // PC32, PLT32
        case 10: case 11: expected = sa; width = 4; break;              // 32, 32S
        default: continue;
      }
      const uint64_t mask = width == 8 ? ~uint64_t{0} : 0xffffffffu;
      ++checked;
      if (prog.word_at(r.offset, width) != (expected & mask) && wrong.size() < 5) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s: type %u at %#llx against %s", s.name.c_str(), r.type,
                      static_cast<unsigned long long>(r.offset), sym.name.c_str());
        wrong.push_back(buf);
      }
    }
  }
  EXPECT_TRUE(wrong.empty()) << wrong[0];
  EXPECT_GT(checked, 100u);
  EXPECT_GE(kept, checked);
  // The program's own references are among them.
  const auto main_sym = prog.symbol("main");
  ASSERT_TRUE(main_sym.has_value());
  EXPECT_FALSE(prog.relas(".rela.text").empty());
}

}  // namespace
