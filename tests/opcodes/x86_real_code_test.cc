// Checks against real code, without any other disassembler: every function
// range that .eh_frame describes decodes to exactly its end with every direct
// branch target inside it on an instruction start, and every
// relocation of a compiled object lands inside the field of one decoded
// instruction. The quick variant samples a few host executables and the
// libraries with vector code; MORVANE_FULL=1 sweeps every executable and
// shared library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "elf_sample_reader.h"
#include "host_files.h"
#include "x86_dis_support.h"

using namespace x86_dis_test;

namespace {

constexpr size_t quick_file_count = 8;
// Budget of instructions for the quick sweep, a few seconds under the
// sanitizers.
constexpr long quick_instruction_budget = 400000;

bool full_sweep() {
  const char *v = std::getenv("MORVANE_FULL");
  return v != nullptr && std::string(v) == "1";
}

// The platform's executables and shared libraries.
std::vector<std::string> host_files() {
  std::vector<std::string> files;
  for (const char *dir : {"/usr/bin", "/usr/lib/x86_64-linux-gnu"})
    for (const std::string &path : host_platform::platform_files_in(dir)) {
      const std::string name = std::filesystem::path(path).filename().string();
      if (std::string(dir) == "/usr/bin" || name.find(".so") != std::string::npos)
        files.push_back(path);
    }
  std::sort(files.begin(), files.end());
  return files;
}

struct sweep_result {
  long ranges = 0;
  long instructions = 0;
  long desynchronised = 0;
  long bad = 0;
  long branch_targets = 0;
  long misplaced_targets = 0;
  std::string first_desync;
  std::string first_misplaced;
};

// The target of a direct relative branch, read from the instruction's bytes
// alone (prefixes, then jmp/call rel32, jmp/jcc/loop/jrcxz rel8, or 0x0f
// jcc rel32 ending exactly at the decoded length); false for anything else.
bool direct_branch_target(const unsigned char *insn, int length, zel_vma pc, zel_vma &target) {
  int i = 0;
  while (i < length && (insn[i] == 0xf2 || insn[i] == 0x2e || insn[i] == 0x3e ||
                        (insn[i] >= 0x40 && insn[i] <= 0x4f)))
    ++i;
  if (i >= length)
    return false;
  const unsigned char op = insn[i];
  int64_t rel;
  if ((op == 0xe8 || op == 0xe9) && length - i == 5) {
    rel = static_cast<int32_t>(static_cast<uint32_t>(insn[i + 1]) | uint32_t{insn[i + 2]} << 8 |
                               uint32_t{insn[i + 3]} << 16 | uint32_t{insn[i + 4]} << 24);
  } else if ((op == 0xeb || (op >= 0x70 && op <= 0x7f) || (op >= 0xe0 && op <= 0xe3)) &&
             length - i == 2) {
    rel = static_cast<int8_t>(insn[i + 1]);
  } else if (op == 0x0f && length - i == 6 && insn[i + 1] >= 0x80 && insn[i + 1] <= 0x8f) {
    rel = static_cast<int32_t>(static_cast<uint32_t>(insn[i + 2]) | uint32_t{insn[i + 3]} << 8 |
                               uint32_t{insn[i + 4]} << 16 | uint32_t{insn[i + 5]} << 24);
  } else {
    return false;
  }
  target = pc + static_cast<zel_vma>(length) + static_cast<zel_vma>(rel);
  return true;
}

// Calls `visit` (record, range) for each FDE range of a file that lies in a
// code section, while `more` () says so; the record prints 64-bit code into
// `text` and holds the range's section.
template <typename More, typename Visit>
void for_each_range(const std::string &path, std::string &text, More more, Visit visit) {
  elf_sample::file f;
  if (!f.load(path))
    return;
  disassemble_info info;
  init_disassemble_info(&info, &text, append_text);
  info.mach = mach_x86_64;
  info.print_address_func = print_short_address;
  std::map<const elf_sample::section *, std::vector<unsigned char>> contents;
  for (const elf_sample::range &r : f.fde_ranges()) {
    if (!more())
      return;
    const elf_sample::section *s = f.code_at(r.begin);
    if (s == nullptr || r.end > s->addr + s->size)
      continue;
    auto it = contents.find(s);
    if (it == contents.end())
      it = contents.emplace(s, f.contents(*s)).first;
    if (it->second.empty())
      continue;
    info.buffer = it->second.data();
    info.buffer_vma = s->addr;
    info.buffer_length = static_cast<unsigned>(it->second.size());
    visit(info, r);
  }
}

// Decodes each FDE range of a file from its start; a range that does not end
// on an instruction boundary means a wrong length somewhere in it.
void sweep_file(const std::string &path, sweep_result &result, long budget) {
  std::string text;
  std::vector<zel_vma> starts, targets;
  auto more = [&] { return result.instructions <= budget; };
  for_each_range(path, text, more, [&](disassemble_info &info, const elf_sample::range &r) {
    result.ranges++;
    starts.clear();
    targets.clear();
    zel_vma pc = r.begin;
    while (pc < r.end) {
      text.clear();
      const int n = print_insn_i386_att(pc, &info);
      if (n <= 0)
        break;
      result.instructions++;
      if (text.find("(bad)") != std::string::npos)
        result.bad++;
      starts.push_back(pc);
      zel_vma target;
      if (pc + static_cast<zel_vma>(n) <= info.buffer_vma + info.buffer_length &&
          direct_branch_target(info.buffer + (pc - info.buffer_vma), n, pc, target) &&
          target >= r.begin && target < r.end)
        targets.push_back(target);
      pc += static_cast<zel_vma>(n);
    }
    if (pc != r.end) {
      if (result.first_desync.empty())
        result.first_desync = path + " range " + std::to_string(r.begin);
      result.desynchronised++;
      return;
    }
    // Instruction starts are in ascending order. A branch over a lone lock
    // prefix (a single-threaded fast path) lands one byte into the locked
    // instruction, which is its own start once the prefix is skipped.
    for (const zel_vma target : targets) {
      result.branch_targets++;
      auto at = std::lower_bound(starts.begin(), starts.end(), target);
      if (at != starts.end() && *at == target)
        continue;
      if (at != starts.begin() && *(at - 1) + 1 == target &&
          info.buffer[*(at - 1) - info.buffer_vma] == 0xf0)
        continue;
      if (result.first_misplaced.empty())
        result.first_misplaced = path + " target " + std::to_string(target);
      result.misplaced_targets++;
    }
  });
}

// Host libraries with vector code of every kind (AVX-512 in the string
// functions and the vector maths library), sampled by the quick sweep.
const char *const vector_libraries[] = {
    "/usr/lib/x86_64-linux-gnu/libc.so.6",
    "/usr/lib/x86_64-linux-gnu/libmvec.so.1",
    "/usr/lib/x86_64-linux-gnu/libm.so.6",
};

// The quick sweep's files: a few host executables and the libraries with
// vector code.
std::vector<std::string> quick_sample(const std::vector<std::string> &files) {
  std::vector<std::string> sample;
  for (const std::string &f : files)
    if (f.rfind("/usr/bin/", 0) == 0 && sample.size() < quick_file_count &&
        elf_sample::file().load(f))
      sample.push_back(f);
  host_platform::note_shortfall(sample.size(), quick_file_count, "/usr/bin");
  for (const char *f : vector_libraries)
    sample.push_back(f);
  return sample;
}

// Runs `sweep` (file, budget) over every host file for a full run, else over
// the quick sample, each file getting its share of the instruction budget so
// that the libraries at the end are reached; `count` () is the number of
// instructions decoded so far.
template <typename Sweep, typename Count>
void sweep_host(const std::vector<std::string> &files, Sweep sweep, Count count) {
  if (full_sweep()) {
    for (const std::string &f : files)
      sweep(f, std::numeric_limits<long>::max());
    return;
  }
  const std::vector<std::string> sample = quick_sample(files);
  const long share = quick_instruction_budget / static_cast<long>(sample.size());
  for (const std::string &f : sample)
    sweep(f, count() + share);
}

TEST(X86RealCode, FunctionRangesDecodeToTheirEnds) {
  std::vector<std::string> files = host_files();
  if (files.empty())
    GTEST_SKIP() << "no host executables";
  sweep_result result;
  sweep_host(
      files, [&](const std::string &f, long budget) { sweep_file(f, result, budget); },
      [&] { return result.instructions; });
  if (!full_sweep())
    EXPECT_EQ(result.bad, 0);
  EXPECT_EQ(result.desynchronised, 0) << result.first_desync;
  EXPECT_EQ(result.misplaced_targets, 0) << result.first_misplaced;
  EXPECT_GT(result.instructions, 0);
  EXPECT_GT(result.branch_targets, 0);
}

struct length_comparison {
  long instructions = 0;
  long mismatches = 0;
  std::string first_mismatch;
};

// Decodes each FDE range of a file in both syntaxes, once printed and once
// without an output function, and compares the lengths at every instruction.
void compare_lengths(const std::string &path, length_comparison &result, long budget) {
  std::string text;
  auto more = [&] { return result.instructions <= budget; };
  for_each_range(path, text, more, [&](disassemble_info &info, const elf_sample::range &r) {
    disassemble_info quiet = info;
    quiet.fprintf_func = nullptr;
    quiet.stream = nullptr;
    quiet.print_address_func = nullptr;
    for (const disassembler_ftype entry : {print_insn_i386_att, print_insn_i386_intel}) {
      for (zel_vma pc = r.begin; pc < r.end;) {
        text.clear();
        const int printed = entry(pc, &info);
        const int measured = entry(pc, &quiet);
        result.instructions++;
        if (printed != measured) {
          if (result.first_mismatch.empty())
            result.first_mismatch = path + " at " + std::to_string(pc) + ": " + text;
          result.mismatches++;
        }
        if (printed <= 0)
          break;
        pc += static_cast<zel_vma>(printed);
      }
    }
  });
}

TEST(X86RealCode, DecodeOnlyLengthsMatchPrinted) {
  std::vector<std::string> files = host_files();
  if (files.empty())
    GTEST_SKIP() << "no host executables";
  length_comparison result;
  sweep_host(
      files, [&](const std::string &f, long budget) { compare_lengths(f, result, budget); },
      [&] { return result.instructions; });
  EXPECT_EQ(result.mismatches, 0) << result.first_mismatch;
  EXPECT_GT(result.instructions, 0);
}

// Compiles a source with the host compiler; empty when there is none.
std::string compile(const std::string &source, const std::string &flags) {
  const std::string dir = ::testing::TempDir();
  const std::string src = dir + "/x86_real_code_input.c";
  const std::string obj = dir + "/x86_real_code_input.o";
  std::ofstream(src) << source;
  const std::string command = "clang -c -O2 " + flags + " -o " + obj + " " + src + " 2>/dev/null";
  if (std::system(command.c_str()) != 0)
    return {};
  return obj;
}

constexpr const char *relocation_source = R"(
extern int counter;
extern int table[64];
extern void callee(int);
static int local_data[16];
int use(int i, long *p) {
  counter += 5;
  table[i & 63] = 7;
  local_data[i & 15] += counter;
  callee(table[3]);
  *p = (long)&counter;
  if (i > 100) return table[i % 7] * 3;
  for (int k = 0; k < i; ++k) callee(k);
  return local_data[2];
}
double scale(double x) { return x * 1.5 + 0.25; }
)";

// x86-64 relocation types whose field sizes are known: 64 (8 bytes), PC32,
// PLT32, GOTPCREL, 32, 32S and the relaxable GOT loads (4 bytes).
int field_size(uint32_t type) {
  switch (type) {
    case 1:
      return 8;
    case 2: case 4: case 9: case 10: case 11: case 41: case 42:
      return 4;
    default:
      return 0;
  }
}

TEST(X86RealCode, RelocationsLandOnInstructionFields) {
  const std::string obj = compile(relocation_source, "-fno-pic -mcmodel=small");
  if (obj.empty())
    GTEST_SKIP() << "no host compiler";
  elf_sample::file f;
  ASSERT_TRUE(f.load(obj));
  const auto &sections = f.sections();
  int checked = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    const elf_sample::section &s = sections[i];
    if (!(s.flags & elf_sample::shf_execinstr) || s.size == 0)
      continue;
    std::vector<unsigned char> code = f.contents(s);
    // Instruction boundaries of the whole section, decoded from its start.
    std::vector<std::pair<uint64_t, uint64_t>> insns;
    std::string text;
    disassemble_info info;
    init_disassemble_info(&info, &text, append_text);
    info.mach = mach_x86_64;
    info.print_address_func = print_short_address;
    info.buffer = code.data();
    info.buffer_length = static_cast<unsigned>(code.size());
    for (zel_vma pc = 0; pc < code.size();) {
      const int n = print_insn_i386_att(pc, &info);
      ASSERT_GT(n, 0);
      insns.push_back({pc, pc + static_cast<zel_vma>(n)});
      pc += static_cast<zel_vma>(n);
    }
    for (const elf_sample::relocation &r : f.relocations_for(i)) {
      const int size = field_size(r.type);
      if (size == 0)
        continue;
      SCOPED_TRACE(r.offset);
      bool inside = false;
      for (const auto &insn : insns)
        if (r.offset > insn.first && r.offset + static_cast<uint64_t>(size) <= insn.second)
          inside = true;
      EXPECT_TRUE(inside);
      checked++;
    }
  }
  EXPECT_GT(checked, 5);
}

}  // namespace
