// The i386 Linux a.out emulation reads its script from the script
// directory, chosen by the kind of output, and lays out an a.out program:
// read back by the tests' own reader of the a.out header and symbols (the
// kernel here runs no a.out programs).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../utils/program_test_util.h"
#include "../zel/aout_test_file.h"
#include "../zel/coff_link_file.h"
#include "libquill/scratch_dir.h"

namespace {

const std::string vyn_program = MORVANE_BINARY_DIR "/bin/vyn";

struct script_case {
  const char *name;
  const char *flags;
  const char *script;
};

const script_case script_cases[] = {
    {"demand paged", "", "vynscripts/i386linux.x"},
    {"not page aligned", "-n", "vynscripts/i386linux.xn"},
    {"writable text", "-N", "vynscripts/i386linux.xbn"},
    {"relocatable", "-r", "vynscripts/i386linux.xr"},
    {"relocatable with constructors", "-Ur", "vynscripts/i386linux.xu"},
};

class VynI386Linux : public ::testing::TestWithParam<script_case> {};

// Each kind of output opens its script from the directory beside the
// program (a relocatable link of an ELF object is then refused: the a.out
// relocatable link takes a.out inputs only).
TEST_P(VynI386Linux, ScriptFileOfEachMode) {
  const script_case &c = GetParam();
  ScratchDir dir;
  ASSERT_EQ(run_shell(dir, "echo 'int main(void){return 0;}' > m.c && clang -m32 -c m.c").status,
            0);
  const run_result r =
      run_shell(dir, vyn_program + " -m i386linux --verbose " + c.flags + " -o out m.o");
  EXPECT_NE(r.out.find(std::string("opened script file " MORVANE_BINARY_DIR "/bin/") + c.script +
                       "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err.find("cannot open linker script file"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, VynI386Linux, ::testing::ValuesIn(script_cases),
                         [](const ::testing::TestParamInfo<script_case> &info) {
                           std::string name;
                           for (const char *p = info.param.name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// An a.out executable as its header describes it: the layout of its
// sections by magic number and its symbols by name.
struct aout_file {
  bool ok = false;
  uint32_t magic = 0, machine = 0, a_text = 0, a_data = 0, a_bss = 0, a_entry = 0;
  uint32_t text_addr = 0, text_pos = 0, text_size = 0, data_addr = 0, bss_addr = 0;
  std::map<std::string, uint32_t> symbols;
  std::map<std::string, unsigned> types;  // the nlist type byte
  std::string bytes;

  uint32_t word(uint64_t at) const {
    uint32_t v = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
  // The word of the text at address `addr`.
  uint32_t text_word(uint32_t addr) const { return word(text_pos + (addr - text_addr)); }
};

aout_file read_aout(const std::string &bytes) {
  aout_file f;
  f.bytes = bytes;
  if (bytes.size() < 32) return f;
  const uint32_t info = f.word(0);
  f.magic = info & 0xffff;
  f.machine = (info >> 16) & 0xff;
  f.a_text = f.word(4);
  f.a_data = f.word(8);
  f.a_bss = f.word(12);
  const uint32_t a_syms = f.word(16);
  f.a_entry = f.word(20);
  const uint32_t a_trsize = f.word(24), a_drsize = f.word(28);
  const auto page_up = [](uint32_t v) { return (v + 0xfff) & ~0xfffu; };
  uint32_t &text_size = f.text_size;
  text_size = f.a_text;
  switch (f.magic) {
    case 0xcc:  // demand paged, the header in the first page of the text
      f.text_addr = 0x1020, f.text_pos = 32, text_size = f.a_text - 32;
      f.data_addr = page_up(f.a_text) + 0x1000;
      break;
    case 0x108:  // not page aligned
      f.text_addr = 0, f.text_pos = 32, f.data_addr = page_up(f.a_text);
      break;
    case 0x107:  // writable text
      f.text_addr = 0, f.text_pos = 32, f.data_addr = f.a_text;
      break;
    default:
      return f;
  }
  f.bss_addr = f.data_addr + f.a_data;
  const uint64_t syms_at = uint64_t{f.text_pos} + text_size + f.a_data + a_trsize + a_drsize;
  const uint64_t strings_at = syms_at + a_syms;
  if (strings_at > bytes.size()) return f;
  for (uint64_t at = syms_at; at + 12 <= strings_at; at += 12) {
    const uint32_t strx = f.word(at);
    if (strx == 0 || strings_at + strx >= bytes.size()) continue;
    f.symbols[std::string(bytes.c_str() + strings_at + strx)] = f.word(at + 8);
    f.types[std::string(bytes.c_str() + strings_at + strx)] = static_cast<unsigned char>(bytes[at + 4]);
  }
  f.ok = true;
  return f;
}

constexpr char program_source[] = R"(	.text
	.globl _start
_start:
	movl $datum, %eax
	movl $counter, %ebx
	movl message, %ecx
	ret
	.data
	.globl datum
datum:	.long 42
	.globl pointer
pointer: .long _start
	.bss
	.globl counter
counter: .space 4
	.section .rodata
message: .long datum
)";

// The three kinds of program: the text where the header puts it, the data
// after it by the kind's rule, the bss after the data, and the text's and
// data's words holding the symbols' addresses; a text start given with
// -Ttext moves past the header.
TEST(VynI386LinuxPrograms, LaidOutAsTheHeaderSays) {
  ScratchDir dir;
  std::ofstream(dir.file("start.s")) << program_source;
  ASSERT_EQ(run_shell(dir, MORVANE_BINARY_DIR "/bin/drob --32 -o start.o start.s").status, 0);
  struct Case {
    const char *name, *flags;
    uint32_t magic, start;
  };
  const Case cases[] = {
      {"demand paged", "", 0xcc, 0x1020},
      {"text start given", "-Ttext=0x1000", 0xcc, 0x1020},
      {"not page aligned", "-n", 0x108, 0},
      {"writable text", "-N", 0x107, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run_shell(dir, vyn_program + " -m i386linux " + c.flags +
                                            " -o prog start.o");
    ASSERT_EQ(r.status, 0) << r.err;
    const aout_file f = read_aout(read_file(dir.file("prog")));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.magic, c.magic);
    EXPECT_EQ(f.machine, 100u);  // M_386
    ASSERT_EQ(f.symbols.count("_start"), 1u);
    ASSERT_EQ(f.symbols.count("datum"), 1u);
    ASSERT_EQ(f.symbols.count("counter"), 1u);
    const uint32_t start = f.symbols.at("_start");
    const uint32_t datum = f.symbols.at("datum");
    const uint32_t counter = f.symbols.at("counter");
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(f.a_entry, c.magic == 0xcc ? c.start : f.a_entry);
    EXPECT_EQ(datum, f.data_addr);
    EXPECT_EQ(f.symbols.at("pointer"), f.data_addr + 4);
    EXPECT_GE(counter, f.data_addr + 8);
    // movl $datum, %eax; movl $counter, %ebx; movl message, %ecx
    EXPECT_EQ(f.text_word(start) & 0xff, 0xb8u);
    EXPECT_EQ(f.text_word(start + 1), datum);
    EXPECT_EQ(f.text_word(start + 6), counter);
    const uint32_t message = f.text_word(start + 12);
    EXPECT_GT(message, start);
    EXPECT_LT(message, f.data_addr);
    EXPECT_EQ(f.text_word(message), datum);
    // The data: 42, then the address of _start.
    const uint32_t data_pos = f.text_pos + f.text_size;
    EXPECT_EQ(f.word(data_pos), 42u);
    EXPECT_EQ(f.word(data_pos + 4), start);
  }
}

// The scripts of the three kinds of program name _start as the entry, as
// the ELF emulations' do, wherever it lies in the text; -e still chooses.
TEST(VynI386LinuxPrograms, EntryIsStart) {
  ScratchDir dir;
  std::ofstream(dir.file("two.s")) << "\t.text\n\t.globl add\nadd:\tmovl 4(%esp), %eax\n"
                                      "\taddl 8(%esp), %eax\n\tret\n"
                                      "\t.globl _start\n_start:\tpushl $2\n\tpushl $3\n"
                                      "\tcall add\n\tmovl %eax, %ebx\n\tmovl $1, %eax\n"
                                      "\tint $0x80\n";
  ASSERT_EQ(run_shell(dir, MORVANE_BINARY_DIR "/bin/drob --32 -o two.o two.s").status, 0);
  for (const char *flags : {"", "-n", "-N", "-e add"}) {
    SCOPED_TRACE(flags);
    const run_result r =
        run_shell(dir, vyn_program + " -m i386linux " + flags + " -o prog two.o");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const aout_file f = read_aout(read_file(dir.file("prog")));
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.symbols.count("_start"), 1u);
    ASSERT_EQ(f.symbols.count("add"), 1u);
    EXPECT_LT(f.symbols.at("add"), f.symbols.at("_start"));
    EXPECT_EQ(f.a_entry, f.symbols.at(std::string(flags) == "-e add" ? "add" : "_start"));
  }
}

// start.o of the folder: a text that reads a word of data.
bool assemble_text_and_data(const ScratchDir &dir) {
  std::ofstream(dir.file("start.s"))
      << "\t.text\n\t.globl _start\n_start:\n\tmovl datum, %eax\n\tret\n"
         "\t.data\ndatum:\t.long 42\n";
  return run_shell(dir, MORVANE_BINARY_DIR "/bin/drob --32 -o start.o start.s").status == 0;
}

// A demand-paged program's header names no address: the loader puts its
// text after the header at 0x1020 and its data on the page after the
// text. A link that places them elsewhere (an ELF emulation's layout, a
// text start past the emulation's own) is refused with no output, where it
// wrote a file that neither loads nor reads back.
TEST(VynI386LinuxPrograms, AddressesTheHeaderCannotSayAreRefused) {
  ScratchDir dir;
  // Text and data only, which the ELF layout places where the header
  // cannot say.
  ASSERT_TRUE(assemble_text_and_data(dir));
  struct Case {
    const char *name, *flags, *message;
  };
  const Case cases[] = {
      {"an ELF emulation's layout", "-m elf_i386 --oformat a.out-i386-linux -e _start",
       "prog: section .text at 0x8048"},
      {"the text at the header's place, the data after the ELF layout's",
       "-m elf_i386 --oformat a.out-i386-linux -Ttext=0x1020 -e _start",
       "prog: section .data at 0x"},
      {"a text start beyond the header's", "-m i386linux -Ttext=0x8048000",
       "prog: section .text at 0x8048020 cannot be represented in a.out format: its header "
       "places it at 0x1020"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run_shell(dir, vyn_program + " " + c.flags + " -o prog start.o");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir.file("prog")));
  }
}

// The symbol records of `count` symbols and their string table.
std::string symbol_table(const char *const *names, const uint32_t *types, const uint32_t *values,
                         int count) {
  std::string out;
  const auto word = [&out](uint32_t v) { out.append(reinterpret_cast<const char *>(&v), 4); };
  std::string strings;
  for (int i = 0; i < count; ++i) {
    word(4 + static_cast<uint32_t>(strings.size()));
    out += static_cast<char>(types[i]);
    out.append(3, '\0');  // other, desc
    word(values[i]);
    strings += names[i];
    strings += '\0';
  }
  word(4 + static_cast<uint32_t>(strings.size()));
  return out + strings;
}

// An OMAGIC object of the given text, data and symbols, without
// relocations.
std::string plain_object(const std::string &text, const std::string &data,
                         const std::vector<const char *> &names, const std::vector<uint32_t> &types,
                         const std::vector<uint32_t> &values) {
  std::string out;
  const auto word = [&out](uint32_t v) { out.append(reinterpret_cast<const char *>(&v), 4); };
  word(0x107 | 100u << 16);  // OMAGIC, M_386
  const uint32_t text_size = static_cast<uint32_t>(text.size());
  const uint32_t data_size = static_cast<uint32_t>(data.size());
  for (uint32_t v : {text_size, data_size, 0u, static_cast<uint32_t>(12 * names.size()), 0u, 0u, 0u})
    word(v);
  return out + text + data +
         symbol_table(names.data(), types.data(), values.data(), static_cast<int>(names.size()));
}

// A link against an a.out shared library's stub writes the fixup table of
// its jump slots into the data, where the set that the stub names points:
// the count, the entry of the function the program defines (its address
// less the slot's and the jump's 5 bytes, the slot's operand), the word
// of "__BUILTIN_FIXUPS__".  A script that gives the table no place in the
// text or data has it refused.
TEST(VynI386LinuxPrograms, FixupTableOfSharedLibraryStubs) {
  ScratchDir dir;
  constexpr uint32_t abs_ext = 3, setd_ext = 0x19, text_ext = 5;
  std::ofstream(dir.file("stub.o"), std::ios::binary)
      << plain_object("", std::string(4, '\0'), {"__PLT_printf", "__SHARABLE_CONFLICTS__"},
                      {abs_ext, setd_ext}, {0x60000010, 0});
  std::ofstream(dir.file("prog.o"), std::ios::binary)
      << plain_object("\xc3\x90\x90\x90\xc3\x90\x90\x90", "", {"_start", "printf"},
                      {text_ext, text_ext}, {0, 4});
  const run_result r =
      run_shell(dir, vyn_program + " -m i386linux -e _start -o prog prog.o stub.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const aout_file f = read_aout(read_file(dir.file("prog")));
  ASSERT_TRUE(f.ok);
  const uint32_t data_pos = f.text_pos + f.text_size;
  const auto data_word = [&](uint32_t addr) { return f.word(data_pos + (addr - f.data_addr)); };
  ASSERT_EQ(f.symbols.count("__SHARABLE_CONFLICTS__"), 1u);
  ASSERT_EQ(f.symbols.count("printf"), 1u);
  EXPECT_EQ(f.symbols.count("__PLT_printf"), 0u);
  // The set: the stub's own element, then the table.
  const uint32_t set = f.symbols.at("__SHARABLE_CONFLICTS__");
  ASSERT_EQ(data_word(set), 2u);
  const uint32_t table = data_word(set + 8);
  EXPECT_EQ(data_word(set + 12), 0u);
  ASSERT_GE(table, f.data_addr);
  ASSERT_LT(table, f.bss_addr);
  EXPECT_EQ(data_word(table), 1u);
  EXPECT_EQ(data_word(table + 4), f.symbols.at("printf") - 0x60000010u - 5u);
  EXPECT_EQ(data_word(table + 8), 0x60000011u);
  EXPECT_EQ(data_word(table + 12), 0u);

  // The same link under a script without a place for the table.
  const std::string script = read_file(MORVANE_BINARY_DIR "/bin/vynscripts/i386linux.x");
  const std::size_t place = script.find("*(.linux-dynamic)");
  ASSERT_NE(place, std::string::npos);
  std::ofstream(dir.file("no-table.x")) << script.substr(0, place) + script.substr(place + 17);
  const run_result refused =
      run_shell(dir, "rm -f prog && " + vyn_program +
                         " -m i386linux -T no-table.x -e _start -o prog prog.o stub.o");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("prog: can not represent section `.linux-dynamic' in a.out object "
                             "file format"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(exists(dir.file("prog")));
}

// The symbols that the script assigns at the ends of the sections are of
// their sections' kinds, also when a section is empty: the end of an empty
// bss is a bss symbol, not text.
TEST(VynI386LinuxPrograms, SectionEndSymbolsKeepTheirKinds) {
  constexpr unsigned text = 5, data = 7, bss = 9;  // N_TEXT, N_DATA, N_BSS, each | N_EXT
  struct Case {
    const char *name;
    const char *bss_source;
  };
  const Case cases[] = {{"with a bss", "\t.bss\ncounter:\t.space 4\n"}, {"without a bss", ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::ofstream(dir.file("start.s"))
        << "\t.text\n\t.globl _start\n_start:\n\tmovl datum, %eax\n\tret\n"
           "\t.data\ndatum:\t.long 42\n"
        << c.bss_source;
    ASSERT_EQ(run_shell(dir, MORVANE_BINARY_DIR "/bin/drob --32 -o start.o start.s && " +
                                 vyn_program + " -m i386linux -o prog start.o")
                  .status,
              0);
    const aout_file f = read_aout(read_file(dir.file("prog")));
    ASSERT_TRUE(f.ok);
    const std::map<std::string, unsigned> expected = {
        {"_etext", text}, {"_edata", data}, {"__bss_start", bss}, {"_end", bss}, {"__end", bss}};
    for (const auto &[name, type] : expected) {
      ASSERT_EQ(f.types.count(name), 1u) << name;
      EXPECT_EQ(f.types.at(name), type) << name;
    }
    EXPECT_GE(f.symbols.at("__bss_start"), f.symbols.at("_edata"));
    EXPECT_GE(f.symbols.at("_end"), f.symbols.at("__bss_start"));
  }
}

// An a.out header is the only record of its sections' addresses: a program
// laid out by an ELF emulation's script cannot be written as a.out, and the
// link says which section lies where the header cannot put it.
TEST(VynI386LinuxPrograms, ElfLayoutIsRefusedForAnAoutOutput) {
  ScratchDir dir;
  ASSERT_TRUE(assemble_text_and_data(dir));
  const run_result r =
      run_shell(dir, vyn_program + " -m elf_i386 --oformat a.out-i386-linux -o prog start.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("prog: section .text at 0x8048"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cannot be represented in a.out format: its header places it at 0x1020"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(dir.file("prog")));
}

// A relocatable a.out object of one text, data and bss each, written
// here: `movl $datum, %eax; movl $counter, %ebx; ret; nop` in the text,
// 42 and a pointer to _start in the data, 4 bytes of bss; the addresses in
// place are those of the object's own layout (data after text, bss after
// data) with the relocations that say so.
std::string aout_object() {
  std::string out;
  const auto word = [&out](uint32_t v) { out.append(reinterpret_cast<const char *>(&v), 4); };
  constexpr uint32_t text_size = 12, data_size = 8;
  constexpr uint32_t datum = text_size, pointer = text_size + 4, counter = text_size + data_size;
  const auto reloc = [&](uint32_t address, uint32_t section) {
    word(address);
    word(section | 2u << 25);  // a 32-bit field against the section's symbol
  };
  const char *const names[] = {"_start", "datum", "pointer", "counter"};
  const uint32_t types[] = {5, 7, 7, 9};  // N_TEXT, N_DATA, N_DATA, N_BSS, all external
  const uint32_t values[] = {0, datum, pointer, counter};
  word(0x107 | 100u << 16);  // OMAGIC, M_386
  for (uint32_t v : {text_size, data_size, 4u, 4u * 12, 0u, 2u * 8, 1u * 8}) word(v);
  out += '\xb8';
  word(datum);
  out += '\xbb';
  word(counter);
  out += "\xc3\x90";
  word(42);
  word(0);  // _start
  reloc(1, 6);  // N_DATA
  reloc(6, 8);  // N_BSS
  reloc(4, 4);  // N_TEXT
  return out + symbol_table(names, types, values, 4);
}

// A relocatable link of an a.out object writes its symbols and in-place
// addresses for the layout its header gives (data after text, bss after
// data), under either emulation, and the result links into a program
// whose words hold the final addresses.
TEST(VynI386LinuxPrograms, RelocatableOutputKeepsTheObjectLayout) {
  ScratchDir dir;
  std::ofstream(dir.file("in.o"), std::ios::binary) << aout_object();
  const char *const lines[] = {
      "-m elf_i386 --oformat a.out-i386-linux -r -o r.o in.o",
      "-m i386linux -r -o r.o in.o",
  };
  for (const char *line : lines) {
    SCOPED_TRACE(line);
    const run_result r = run_shell(dir, vyn_program + " " + line);
    ASSERT_EQ(r.status, 0) << r.err;
    const aout_file f = read_aout(read_file(dir.file("r.o")));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.magic, 0x107u);
    ASSERT_EQ(f.symbols.count("datum"), 1u);
    ASSERT_EQ(f.symbols.count("counter"), 1u);
    EXPECT_EQ(f.symbols.at("_start"), 0u);
    EXPECT_EQ(f.symbols.at("datum"), f.data_addr);
    EXPECT_EQ(f.symbols.at("pointer"), f.data_addr + 4);
    EXPECT_EQ(f.symbols.at("counter"), f.bss_addr);
    EXPECT_EQ(f.text_word(1), f.symbols.at("datum"));
    EXPECT_EQ(f.text_word(6), f.symbols.at("counter"));

    const run_result linked = run_shell(dir, vyn_program + " -m i386linux -o prog r.o");
    ASSERT_EQ(linked.status, 0) << linked.err;
    const aout_file p = read_aout(read_file(dir.file("prog")));
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.symbols.count("datum"), 1u);
    EXPECT_EQ(p.symbols.at("_start"), 0x1020u);
    EXPECT_EQ(p.symbols.at("datum"), p.data_addr);
    EXPECT_EQ(p.text_word(0x1021), p.symbols.at("datum"));
    EXPECT_EQ(p.text_word(0x1026), p.symbols.at("counter"));
    EXPECT_EQ(p.word(p.text_pos + p.text_size + 4), 0x1020u);  // the pointer to _start
  }
}

// A relocatable a.out object with one element of a set: `ret` and three
// nops in the text, a word of data that `_elt_data` names, and the set
// element `_ctor_elt` (N_SETD | N_EXT) whose value is that word's address.
std::string set_object() {
  // N_DATA | N_EXT, N_SETD | N_EXT; both at the data word, after the text.
  return plain_object("\xc3\x90\x90\x90", "\x44\x33\x22\x11", {"_elt_data", "_ctor_elt"},
                      {7, 0x19}, {4, 4});
}

// A set's elements pass through a relocatable a.out link as set symbols;
// a relocatable link to a format that has no such symbols refuses them
// (it would drop them); a final link to a PE image builds the set's table
// from the object's own relocation, with no consistency report of the
// library on the way.
TEST(VynI386LinuxPrograms, SetElementsKeptBuiltOrRefused) {
  ScratchDir dir;
  std::ofstream(dir.file("set.o"), std::ios::binary) << set_object();
  struct Case {
    const char *line;
    int status;
    const char *message;  // when refused
  };
  const Case cases[] = {
      {"-m i386linux -r -o out set.o", 0, ""},
      {"-m elf_i386 --oformat pei-i386 -r -o out set.o", 1,
       "set.o: the elements of set `_ctor_elt' cannot be kept in a relocatable pei-i386 output"},
      {"-m elf_i386 -r -o out set.o", 1,
       "set.o: the elements of set `_ctor_elt' cannot be kept in a relocatable elf32-i386 output"},
      {"-m elf_i386 --oformat pei-i386 -Ur -o out set.o", 1,
       "pei-i386 does not support reloc ZEL_RELOC_CTOR for set _ctor_elt"},
      {"-m elf_i386 --oformat pei-i386 -e 0 -o out set.o", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const run_result r = run_shell(dir, "rm -f out && " + vyn_program + " " + c.line);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.find("assert"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_FALSE(exists(dir.file("out")));
    }
  }
  // The relocatable a.out output keeps the element as the set symbol.
  ASSERT_EQ(run_shell(dir, vyn_program + " -m i386linux -r -o r.o set.o").status, 0);
  const aout_file r = read_aout(read_file(dir.file("r.o")));
  ASSERT_TRUE(r.ok);
  // OMAGIC, no relocations: the symbols follow the text and data.
  const uint32_t syms = 32 + r.a_text + r.a_data;
  bool set_symbol = false;
  for (uint32_t at = syms; at + 12 <= syms + r.word(16); at += 12)
    if (static_cast<unsigned char>(r.bytes[at + 4]) == 0x19) set_symbol = true;
  EXPECT_TRUE(set_symbol);
  // The image's table: the count, the element's address, the end.
  ASSERT_EQ(run_shell(dir, vyn_program + " -m elf_i386 --oformat pei-i386 -e 0 -o img set.o").status, 0);
  const coff_file::file image = coff_file::read(read_file(dir.file("img")));
  ASSERT_TRUE(image.ok);
  const coff_file::read_symbol *const table = image.find("_ctor_elt");
  const coff_file::read_symbol *const element = image.find("_elt_data");
  ASSERT_NE(table, nullptr);
  ASSERT_NE(element, nullptr);
  ASSERT_GT(table->scnum, 0);
  ASSERT_GT(element->scnum, 0);
  const coff_file::read_section &ts = image.sections[static_cast<std::size_t>(table->scnum - 1)];
  const coff_file::read_section &es = image.sections[static_cast<std::size_t>(element->scnum - 1)];
  EXPECT_EQ(coff_file::get32(ts.data, table->value), 1u);
  EXPECT_EQ(coff_file::get32(ts.data, table->value + 4), es.vaddr + element->value);
  EXPECT_EQ(coff_file::get32(ts.data, table->value + 8), 0u);
  EXPECT_EQ(coff_file::get32(es.data, element->value), 0x11223344u);
}

// a.out warning and indirect symbols in links of every output: a reference
// to a symbol with a warning (defined before or after the warning's file)
// warns and reaches the symbol, and one to an alias reaches its target.
// The ELF programs run; an a.out program is read back, and a PE image runs
// as ELF.  An alias at the end of a symbol table, its target cut off, is
// reported with its file.
TEST(VynI386LinuxPrograms, WarningAndIndirectSymbolsReachTheirSymbols) {
  ScratchDir dir;
  const auto write = [&](const char *name, const std::string &text,
                         const std::vector<aout_test::symbol> &syms, bool calls) {
    aout_test::spec s;
    s.text = text;
    s.syms = syms;
    // The call's field counts from its own end, at 5.
    if (calls) s.trel = {{1, 1, true, 2, true}};
    std::ofstream(dir.file(name), std::ios::binary) << aout_test::build(s);
  };
  constexpr uint8_t undefined = 1, text = 5, indirect = 0x0b, warning = 0x1e;  // with N_EXT
  // _start: call the symbol; exit with what it returns.
  const std::string start("\xe8\xfb\xff\xff\xff\x89\xc3\xb8\x01\x00\x00\x00\xcd\x80", 14);
  const std::string returns_7("\xb8\x07\x00\x00\x00\xc3\x90\x90", 8);
  write("use.o", start, {{"_start", text}, {"_real", undefined}}, true);
  write("usealias.o", start, {{"_start", text}, {"_alias", undefined}}, true);
  write("warn.o", returns_7,
        {{"_real", text}, {"calling real is discouraged", warning}, {"_real", undefined}}, false);
  write("indr.o", returns_7, {{"_real", text}, {"_alias", indirect}, {"_real", undefined}}, false);
  write("cut.o", returns_7, {{"_real", text}, {"_alias", indirect}}, false);
  struct Case {
    const char *objects;
    const char *warns;  // null: no warning
  };
  const Case cases[] = {
      {"warn.o use.o", "use.o:(.text+0x1): warning: calling real is discouraged"},
      {"use.o warn.o", "use.o:(.text+0x1): warning: calling real is discouraged"},
      {"usealias.o indr.o", nullptr},
      {"indr.o usealias.o", nullptr},
  };
  struct Output {
    const char *name;
    const char *link;  // to prog, then run, or "" for an a.out program
  };
  const Output outputs[] = {
      {"ELF", "-m elf_i386 -e _start -o prog"},
      {"PE", "-m elf_i386 --oformat pei-i386 -e _start -o p.exe"},
      {"a.out", "-m i386linux -o prog"},
  };
  for (const Output &o : outputs) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(o.name) + ": " + c.objects);
      std::string command = vyn_program + " " + o.link + " " + c.objects;
      if (std::strcmp(o.name, "PE") == 0)
        command += " && " MORVANE_BINARY_DIR "/bin/morx -O elf32-i386 p.exe prog";
      if (std::strcmp(o.name, "a.out") != 0) command += " && chmod +x prog && ./prog";
      const run_result r = run_shell(dir, "(rm -f prog && " + command + ")");
      EXPECT_EQ(r.status, std::strcmp(o.name, "a.out") == 0 ? 0 : 7) << r.err;
      if (c.warns != nullptr) EXPECT_NE(r.err.find(c.warns), std::string::npos) << r.err;
      else EXPECT_EQ(r.err, "");
      if (std::strcmp(o.name, "a.out") == 0) {
        const aout_file f = read_aout(read_file(dir.file("prog")));
        ASSERT_TRUE(f.ok);
        ASSERT_EQ(f.symbols.count("_start"), 1u);
        // The call's field, from the end of the call, reaches "movl $7, %eax".
        const uint32_t call = f.symbols.at("_start");
        EXPECT_EQ(f.text_word(call + 5 + f.text_word(call + 1)), 0x000007b8u);
      }
    }
  }
  // A record typed common (0x13) among the debugging entries, which the
  // reader takes for an absolute symbol, written by a relocatable link.
  write("common.o", returns_7, {{"_real", text}, {"int:t1=r1;-2147483648;2147483647;", 0x13}}, false);
  const run_result common = run_shell(dir, vyn_program + " -m elf_i386 --oformat pei-i386 -r -o r.o common.o");
  EXPECT_EQ(common.status, 0) << common.err;
  EXPECT_EQ(common.err, "");
  // A file that defines a name and makes the same name an alias: the
  // multiple definition is the link's one error under every output.
  write("selfindr.o", returns_7, {{"_real", text}, {"_real", indirect}, {"_y", undefined}}, false);
  for (const Output &o : outputs) {
    SCOPED_TRACE(std::string(o.name) + ": use.o selfindr.o");
    const run_result r = run_shell(dir, "rm -f prog p.exe && " + vyn_program + " " + o.link +
                                            " use.o selfindr.o");
    EXPECT_EQ(r.status, 1) << r.err;
    // The a.out and PE outputs name it without the leading character.
    EXPECT_NE(r.err.find(std::strcmp(o.name, "ELF") == 0 ? "multiple definition of `_real'"
                                                        : "multiple definition of `real'"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("assertion"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir.file("prog")) || exists(dir.file("p.exe")));
  }
  const run_result cut = run_shell(dir, vyn_program + " -m i386linux -o prog use.o cut.o");
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_NE(cut.err.find("cut.o: indirect symbol `_alias' at the end of the symbol table has no target"),
            std::string::npos) << cut.err;
  EXPECT_EQ(cut.err.find("assertion"), std::string::npos) << cut.err;
}

}  // namespace
