// Debugging sections compressed in some inputs and not in others, as the
// assembler's default makes them: under every output compression and link
// mode of both linkers, the output's DWARF (the dumper's listing, and every
// debugging section inflated by the test itself) equals that of the same
// link made from the uncompressed objects; a message's source line read
// through compressed line tables names what the uncompressed one names; a
// compressed section that does not inflate is named.
// CI draws a fixed-seed sample of the product; MORVANE_FULL=1 runs all of
// it, MORVANE_DEBUG_MIX_CASES=N draws N cases for each kind and mode.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "libquill/scratch_dir.h"
#include "mandrel/elf_reader.h"
#include "utils/program_test_util.h"

namespace {

const std::string bin = MORVANE_BINARY_DIR "/bin/";

constexpr uint64_t shf_compressed = 0x800;

// One object per source; the sizes differ so that the assembler's default
// compresses the larger objects' strings and leaves the smallest as they are.
std::string source(int index) {
  std::string s = "struct point { int xcoord; int ycoord; };\n";
  const int functions = 1 + 6 * index;
  for (int i = 0; i < functions; ++i) {
    const std::string n = std::to_string(index) + "_" + std::to_string(i);
    s += "int object" + n + "_function_with_a_long_descriptive_name(struct point *argument" + n +
         ") { return argument" + n + "->xcoord * " + std::to_string(i + 2) + " + argument" + n +
         "->ycoord; }\n";
  }
  return s;
}
constexpr int source_count = 4;

// How an object's debugging sections are compressed: not at all, by its
// producer's zlib encoding (the assembler's default, the compiler's -gz),
// or in the renaming encoding.
const char *const input_compressions[] = {"n", "z", "g"};

struct Kind {
  const char *name;
  // Shell commands making {o}-n.o, {o}-z.o and {o}-g.o from {o}.c.
  const char *commands;
  // The merged sections that some compressed objects must really hold
  // compressed, and some uncompressed, for the table to mean anything.
  std::vector<std::string> merged;
  // Whether vyn's message reader takes these line tables.
  bool vyn_reads_lines;
};

const Kind kinds[] = {
    {"DWARF 4 by the assembler",
     "clang -S -O1 -g -gdwarf-4 -fno-dwarf-directory-asm -fno-addrsig {o}.c -o {o}.s && "
     "drob --64 --nocompress-debug-sections {o}.s -o {o}-n.o && drob --64 {o}.s -o {o}-z.o && "
     "drob --64 --compress-debug-sections=zlib-gnu {o}.s -o {o}-g.o",
     {".debug_str"},
     true},
    // A long compilation directory makes the line strings worth compressing.
    {"DWARF 5 by the compiler",
     "clang -c -O1 -g -gdwarf-5 "
     "-fdebug-compilation-dir=/build/tree/of/a/project/build/tree/of/a/project/build/tree "
     "{o}.c -o {o}-n.o && "
     "clang -c -O1 -g -gdwarf-5 -gz=zlib "
     "-fdebug-compilation-dir=/build/tree/of/a/project/build/tree/of/a/project/build/tree "
     "{o}.c -o {o}-z.o && morx --compress-debug-sections=zlib-gnu {o}-n.o {o}-g.o",
     {".debug_str", ".debug_line_str"},
     false},
};

enum class Mode { final_link, relocatable_then_final, gdb_index, incremental };

struct Link_mode {
  const char *name;
  const char *linker;  // the command before the options
  Mode mode;
};

const Link_mode link_modes[] = {
    {"mandrel", "mandrel", Mode::final_link},
    {"mandrel -r then final", "mandrel", Mode::relocatable_then_final},
    {"mandrel --gdb-index", "mandrel", Mode::gdb_index},
    {"mandrel --incremental", "mandrel", Mode::incremental},
    {"vyn", "vyn -m elf_x86_64", Mode::final_link},
    {"vyn -r then final", "vyn -m elf_x86_64", Mode::relocatable_then_final},
};

const char *const output_compressions[] = {"none", "zlib", "zlib-gnu"};

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::string with_tools(const std::string &command) {
  std::string c = command;
  for (const char *tool : {"drob", "morx", "mandrel", "vyn", "vask"}) {
    const std::string word = std::string(tool) + " ";
    for (size_t at = 0; (at = c.find(word, at)) != std::string::npos;) {
      if (at == 0 || c[at - 1] == ' ') {
        c.replace(at, word.size(), bin + word);
        at += bin.size() + word.size();
      } else {
        at += word.size();
      }
    }
  }
  return c;
}

// The section's bytes as the program reading it sees them: inflated behind
// either header, by the test's own reading of both.
std::string inflated(const test_elf::Elf &elf, const test_elf::Section &s) {
  const std::string raw = elf.contents(s);
  uint64_t size = 0;
  size_t header = 0;
  if ((s.flags & shf_compressed) != 0) {
    if (raw.size() < 24) return "<short header>";
    for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(raw[8 + i]);
    header = 24;
  } else if (raw.compare(0, 4, "ZLIB") == 0 && raw.size() >= 12) {
    for (int i = 0; i < 8; ++i) size = (size << 8) | static_cast<unsigned char>(raw[4 + i]);
    header = 12;
  } else {
    return raw;
  }
  std::string out(size, '\0');
  uLongf len = static_cast<uLongf>(size);
  if (uncompress(reinterpret_cast<Bytef *>(&out[0]), &len,
                 reinterpret_cast<const Bytef *>(raw.data() + header),
                 static_cast<uLong>(raw.size() - header)) != Z_OK ||
      len != size)
    return "<inflate failed>";
  return out;
}

// Messages name the inputs; the compressed and plain copies of an object
// differ only in that suffix.
std::string without_compression_suffix(std::string s) {
  for (const char *c : input_compressions) s = replace_all(s, std::string("-") + c + ".o", ".o");
  return s;
}

bool is_debugging(const std::string &name) {
  return name.compare(0, 6, ".debug") == 0 || name.compare(0, 7, ".zdebug") == 0;
}

class Objects {
 public:
  // Builds every object of the kind; the failure, if any, in `error`.
  explicit Objects(const Kind &kind) {
    for (int i = 0; i < source_count && error.empty(); ++i) {
      const std::string o = "s" + std::to_string(i);
      dir.write(o + ".c", source(i));
      const run_result r = run_shell(dir, with_tools(replace_all(kind.commands, "{o}", o)));
      if (r.status != 0) error = o + ": " + r.err;
    }
    // The table means something only where the objects really hold the
    // merged sections compressed (the assembler leaves the smallest plain).
    for (const std::string &name : kind.merged) {
      bool some_compressed = false;
      for (int i = 0; i < source_count && error.empty(); ++i) {
        const test_elf::Elf elf(dir.file("s" + std::to_string(i) + "-z.o"));
        const test_elf::Section *s = elf.section(name);
        if (s != nullptr && (s->flags & shf_compressed) != 0) some_compressed = true;
      }
      const test_elf::Elf gnu(dir.file("s" + std::to_string(source_count - 1) + "-g.o"));
      if (!some_compressed || gnu.section(".z" + name.substr(1)) == nullptr)
        error += name + " is in no object compressed\n";
    }
  }
  ScratchDir dir;
  std::string error;
};

struct Result {
  int status = -1;
  std::string messages;
  std::string dump;                                // the dumper's -W listing
  std::vector<std::pair<std::string, std::string>> sections;  // name, inflated bytes
};

// Links the objects (in order, each "s<i>-<compression>.o") by the mode with
// the output compression, and reads what came out.
Result link_and_read(const Objects &objects, const Link_mode &lm, const char *compression,
                     const std::vector<std::string> &inputs, const std::string &out) {
  std::string files;
  for (const std::string &f : inputs) files += " " + f;
  const std::string linker = with_tools(std::string(lm.linker) + " ");
  const std::string option = std::string(" --compress-debug-sections=") + compression;
  std::string command;
  switch (lm.mode) {
    case Mode::final_link:
      command = linker + "-o " + out + option + files;
      break;
    case Mode::relocatable_then_final:
      command = linker + "-r -o " + out + ".r.o" + option + files + " && " + linker + "-o " +
                out + option + " " + out + ".r.o";
      break;
    case Mode::gdb_index:
      command = linker + "--gdb-index -o " + out + option + files;
      break;
    case Mode::incremental:
      // A fresh output each time: the update of an earlier output is not
      // what is asked here.
      command = "rm -f " + out + " && " + linker + "-z norelro --incremental -o " + out + option +
                files;
      break;
  }
  Result res;
  const run_result r = run_shell(objects.dir, command);
  res.status = r.status;
  res.messages = without_compression_suffix(replace_all(r.out + r.err, out, "OUT"));
  if (r.status != 0) return res;
  res.dump = replace_all(run_shell(objects.dir, with_tools("vask -W " + out)).out, out, "OUT");
  const test_elf::Elf elf(objects.dir.file(out));
  for (const test_elf::Section &s : elf.sections())
    if (is_debugging(s.name)) res.sections.emplace_back(s.name, inflated(elf, s));
  return res;
}

struct Mix {
  std::vector<int> order;         // source indexes in link order
  std::vector<int> compressions;  // per position, into input_compressions
  int output;                     // into output_compressions
};

// Every order of the first two to four objects, every compression of each,
// every output compression; only mixes with something compressed.
std::vector<Mix> all_mixes() {
  std::vector<Mix> out;
  for (int count = 2; count <= source_count; ++count) {
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i) order[i] = i;
    do {
      int combinations = 1;
      for (int i = 0; i < count; ++i) combinations *= 3;
      for (int c = 1; c < combinations; ++c) {
        std::vector<int> compressions(count);
        for (int i = 0, v = c; i < count; ++i, v /= 3) compressions[i] = v % 3;
        for (int o = 0; o < 3; ++o) out.push_back(Mix{order, compressions, o});
      }
    } while (std::next_permutation(order.begin(), order.end()));
  }
  return out;
}

std::vector<Mix> mixes_to_run(unsigned seed) {
  std::vector<Mix> all = all_mixes();
  const char *const full = std::getenv("MORVANE_FULL");
  if (full != nullptr && *full != '\0' && std::string(full) != "0") return all;
  size_t count = 8;
  if (const char *n = std::getenv("MORVANE_DEBUG_MIX_CASES")) count = std::strtoul(n, nullptr, 10);
  std::mt19937 rng(seed);
  std::shuffle(all.begin(), all.end(), rng);
  if (all.size() > count) all.resize(count);
  return all;
}

std::string describe(const Mix &m) {
  std::string s;
  for (size_t i = 0; i < m.order.size(); ++i)
    s += "s" + std::to_string(m.order[i]) + "-" + input_compressions[m.compressions[i]] + ".o ";
  return s + "--compress-debug-sections=" + output_compressions[m.output];
}

void expect_same(const Result &ref, const Result &got) {
  ASSERT_EQ(ref.status, 0) << ref.messages;
  ASSERT_EQ(got.status, 0) << got.messages;
  EXPECT_EQ(ref.messages, got.messages);
  EXPECT_EQ(ref.dump, got.dump);
  ASSERT_EQ(ref.sections.size(), got.sections.size());
  for (size_t i = 0; i < ref.sections.size(); ++i) {
    EXPECT_EQ(ref.sections[i].first, got.sections[i].first);
    EXPECT_TRUE(ref.sections[i].second == got.sections[i].second)
        << ref.sections[i].first << " differs from the uncompressed link's";
  }
}

class Compressed_debug_mix : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Compressed_debug_mix, MatchesTheUncompressedLink) {
  const Kind &kind = kinds[std::get<0>(GetParam())];
  const Link_mode &lm = link_modes[std::get<1>(GetParam())];
  const Objects objects(kind);
  ASSERT_TRUE(objects.error.empty()) << objects.error;
  std::map<std::string, Result> references;
  const unsigned seed = 87u + 16u * static_cast<unsigned>(std::get<0>(GetParam())) +
                        static_cast<unsigned>(std::get<1>(GetParam()));
  for (const Mix &m : mixes_to_run(seed)) {
    SCOPED_TRACE(describe(m));
    std::vector<std::string> plain, mixed;
    std::string key = output_compressions[m.output];
    for (size_t i = 0; i < m.order.size(); ++i) {
      const std::string o = "s" + std::to_string(m.order[i]);
      plain.push_back(o + "-n.o");
      mixed.push_back(o + "-" + input_compressions[m.compressions[i]] + ".o");
      key += " " + o;
    }
    auto ref = references.find(key);
    if (ref == references.end())
      ref = references
                .emplace(key, link_and_read(objects, lm, output_compressions[m.output], plain,
                                            "plain.out"))
                .first;
    expect_same(ref->second,
                link_and_read(objects, lm, output_compressions[m.output], mixed, "mixed.out"));
    if (testing::Test::HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndModes, Compressed_debug_mix,
    testing::Combine(testing::Range(0, static_cast<int>(std::size(kinds))),
                     testing::Range(0, static_cast<int>(std::size(link_modes)))),
    [](const testing::TestParamInfo<std::tuple<int, int>> &info) {
      std::string name = std::string(kinds[std::get<0>(info.param)].name) + " " +
                         link_modes[std::get<1>(info.param)].name;
      for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// An undefined reference's message names the file and line of the reference,
// which both linkers read from the object's line tables: compressed tables
// give the message the plain ones give.
TEST(Compressed_debug_lines, MessageLinesMatchThePlainObject) {
  const char *const caller =
      "int missing_function(int);\n"
      "struct point { int xcoord; int ycoord; };\n"
      "int caller_with_a_long_descriptive_name(struct point *p) {\n"
      "  return missing_function(p->xcoord) + p->ycoord;\n"
      "}\n";
  struct Case {
    const char *name;
    const char *linker;
    bool is_vyn;
  };
  const Case linkers[] = {{"mandrel", "mandrel", false}, {"vyn", "vyn -m elf_x86_64", true}};
  for (const Kind &kind : kinds) {
    ScratchDir dir;
    dir.write("caller.c", caller);
    const run_result made = run_shell(dir, with_tools(replace_all(kind.commands, "{o}", "caller")));
    ASSERT_EQ(made.status, 0) << made.err;
    for (const Case &c : linkers) {
      std::string plain;
      for (const char *compression : input_compressions) {
        SCOPED_TRACE(std::string(kind.name) + ", " + c.name + ", input " + compression);
        const run_result r = run_shell(
            dir, with_tools(std::string(c.linker) + " -o out caller-" + compression + ".o"));
        EXPECT_NE(r.status, 0);
        if (plain.empty()) {
          plain = without_compression_suffix(r.err);
          if (!c.is_vyn || kind.vyn_reads_lines)
            EXPECT_NE(plain.find("caller.c:4"), std::string::npos) << plain;
        }
        EXPECT_EQ(plain, without_compression_suffix(r.err));
      }
    }
  }
}

// A mergeable debugging section that cannot be merged (its length is not a
// whole number of entries) follows the merged entries of the objects before
// it; in a compressed output it keeps its place, and the reference to it
// names its bytes there, as in the uncompressed output.
TEST(Compressed_debug_placement, PlainInputAfterMergedDataKeepsItsPlace) {
  ScratchDir dir;
  dir.write("merged.s",
            "  .section .debug_custom,\"M\",@progbits,5\n"
            "  .byte 1, 2, 3, 4, 5, 1, 2, 3, 4, 5\n");
  dir.write("plain.s",
            "  .section .debug_custom,\"M\",@progbits,5\n"
            "  .byte 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff\n"
            "  .section .debug_refs,\"\",@progbits\n"
            "  .long .debug_custom + 2\n");
  const run_result made = run_shell(
      dir, with_tools("drob --64 merged.s -o merged.o && drob --64 plain.s -o plain.o"));
  ASSERT_EQ(made.status, 0) << made.err;
  // The merged entry once, then the plain section whole; its byte 2 at 7.
  const std::string custom("\x01\x02\x03\x04\x05\xaa\xbb\xcc\xdd\xee\xff", 11);
  const std::string refs("\x07\x00\x00\x00", 4);
  for (const char *linker : {"mandrel", "vyn -m elf_x86_64"}) {
    for (const char *compression : output_compressions) {
      SCOPED_TRACE(std::string(linker) + " --compress-debug-sections=" + compression);
      const run_result r =
          run_shell(dir, with_tools(std::string(linker) + " -o out merged.o plain.o " +
                                    "--compress-debug-sections=" + compression));
      ASSERT_EQ(r.status, 0) << r.err;
      const test_elf::Elf elf(dir.file("out"));
      // Under the renaming encoding a section that would not shrink may
      // stay as it is, under its own name.
      std::map<std::string, std::string> sections;
      for (const test_elf::Section &s : elf.sections())
        if (is_debugging(s.name))
          sections[s.name[1] == 'z' ? "." + s.name.substr(2) : s.name] = inflated(elf, s);
      EXPECT_TRUE(sections[".debug_custom"] == custom);
      EXPECT_TRUE(sections[".debug_refs"] == refs);
    }
  }
}

// A compressed .debug_str that does not inflate, behind a plain object's
// strings: both linkers name the damaged object and its section, fail, and
// leave no output; mandrel says so once.
TEST(Compressed_debug_damage, StringsThatDoNotInflateAreNamed) {
  const Objects objects(kinds[0]);
  ASSERT_TRUE(objects.error.empty()) << objects.error;
  const std::string damaged = "s" + std::to_string(source_count - 1) + "-z.o";
  std::string bytes = read_file(objects.dir.file(damaged));
  const test_elf::Elf elf = test_elf::Elf::from_bytes(bytes);
  const test_elf::Section *s = elf.section(".debug_str");
  ASSERT_TRUE(s != nullptr && (s->flags & shf_compressed) != 0 && s->size > 24 + 40);
  for (uint64_t i = 24 + 8; i < 24 + 24; ++i) bytes[s->offset + i] ^= 0x5a;
  objects.dir.write("damaged.o", bytes);
  struct Case {
    const char *linker;
    const char *message;
    bool once;
  };
  const Case cases[] = {
      {"mandrel", "damaged.o: could not decompress section .debug_str", true},
      {"vyn -m elf_x86_64", "damaged.o: could not read contents of section `.debug_str'", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.linker);
    const run_result r =
        run_shell(objects.dir, with_tools(std::string(c.linker) + " -o out s0-n.o damaged.o"));
    EXPECT_EQ(r.status, 1);
    const size_t at = r.err.find(c.message);
    EXPECT_NE(at, std::string::npos) << r.err;
    if (c.once && at != std::string::npos)
      EXPECT_EQ(r.err.find(c.message, at + 1), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s0-n.o"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(objects.dir.file("out")));
  }
}

// Each way a compressed debugging section can be damaged, in either
// encoding: both linkers name the object and the section, say nothing else
// about it (neither the references into it nor its relocations), fail and
// leave no output, in a final link and under -r; mandrel says it once.
TEST(Compressed_debug_damage, EachDamageIsNamedOnce) {
  const Objects objects(kinds[0]);
  ASSERT_TRUE(objects.error.empty()) << objects.error;
  const std::string last = "s" + std::to_string(source_count - 1);
  enum class Damage { stream, size_too_small, size_unreachable, shorter_than_header, no_header };
  struct Case {
    const char *name;
    const char *object;   // which encoding of the last source
    const char *section;  // as the object names it
    Damage damage;
  };
  const Case cases[] = {
      {"strings declare 3 bytes", "-z.o", ".debug_str", Damage::size_too_small},
      {"strings declare more than a stream can hold", "-z.o", ".debug_str",
       Damage::size_unreachable},
      {"units that do not inflate", "-z.o", ".debug_info", Damage::stream},
      {"units declare 3 bytes", "-z.o", ".debug_info", Damage::size_too_small},
      {"strings shorter than their header", "-z.o", ".debug_str",
       Damage::shorter_than_header},
      {"old-form strings shorter than their header", "-g.o", ".zdebug_str",
       Damage::shorter_than_header},
      {"old-form lines without their header", "-g.o", ".zdebug_line", Damage::no_header},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = read_file(objects.dir.file(last + c.object));
    const test_elf::Elf elf = test_elf::Elf::from_bytes(bytes);
    const test_elf::Section *s = elf.section(c.section);
    const bool gabi = c.section[1] != 'z';
    ASSERT_TRUE(s != nullptr && s->size > 40 && (!gabi || (s->flags & shf_compressed) != 0));
    // The size field: 8 little-endian bytes at 8, or 8 big-endian at 4.
    auto set_size = [&](uint64_t v) {
      for (int k = 0; k < 8; ++k)
        bytes[s->offset + (gabi ? 8 + k : 11 - k)] = static_cast<char>(v >> (8 * k));
    };
    switch (c.damage) {
      case Damage::stream:
        for (uint64_t k = 24 + 8; k < 24 + 24; ++k) bytes[s->offset + k] ^= 0x5a;
        break;
      case Damage::size_too_small: set_size(3); break;
      case Damage::size_unreachable: set_size(uint64_t{1} << 60); break;
      case Damage::shorter_than_header:
        // sh_size, 32 bytes into a 64-bit section header.
        for (int k = 0; k < 8; ++k)
          bytes[s->header_offset + 32 + k] = static_cast<char>(k == 0 ? (gabi ? 20 : 8) : 0);
        break;
      case Damage::no_header: bytes[s->offset + 3] = 'X'; break;
    }
    objects.dir.write("damaged.o", bytes);
    // vyn refuses a header when it reads the object (the file is then not
    // recognized) and a stream when it copies the section, which it has
    // renamed to the new form.
    const bool refused_on_reading =
        c.damage == Damage::size_unreachable || c.damage == Damage::shorter_than_header ||
        c.damage == Damage::no_header;
    const std::string vyn_message =
        refused_on_reading
            ? "damaged.o: unable to initialize decompress status for section " +
                  std::string(c.section)
            : "damaged.o: could not read contents of section `." +
                  std::string(c.section + (gabi ? 1 : 2)) + "'";
    const struct {
      const char *linker;
      std::string message;
      long lines;
    } linkers[] = {
        {"mandrel", "damaged.o: could not decompress section " + std::string(c.section), 1},
        {"vyn -m elf_x86_64", vyn_message, 2},
    };
    for (const auto &l : linkers) {
      for (const char *options : {"-o out", "-r -o out"}) {
        SCOPED_TRACE(std::string(l.linker) + " " + options);
        const run_result r = run_shell(
            objects.dir, with_tools(std::string(l.linker) + " " + options + " s0-n.o damaged.o"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(l.message), std::string::npos) << r.err;
        // Beyond the warnings, only the message, said once however many
        // target vectors read the object, and the link's own failure.
        long said = 0;
        for (size_t at = 0, end; at < r.err.size(); at = end + 1) {
          end = r.err.find('\n', at);
          if (end == std::string::npos) end = r.err.size();
          if (r.err.substr(at, end - at).find("warning:") == std::string::npos) ++said;
        }
        EXPECT_EQ(said, l.lines) << r.err;
        EXPECT_EQ(r.err.find("s0-n.o"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(objects.dir.file("out")));
      }
    }
  }
}

}  // namespace
