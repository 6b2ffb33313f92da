// The assembler as a whole process: `drob --64` over the compiler's assembly
// of the project's zel/ and utils/ sources (with DWARF line and frame
// directives), over a generated C file at N and 8N functions, whose times
// should grow in proportion, and over a million generated instructions of
// mixed forms in AT&T and in Intel syntax, and over a debugging section that
// one alignment pads to 256 MiB.  Counters: bytes of source per
// second and the largest resident set of one run.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "process_bench.h"

namespace {

const std::string source_dir = MORVANE_SOURCE_DIR_FOR_BENCH;

// A scratch directory for the whole benchmark program.
const std::filesystem::path &work_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "drob-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return std::filesystem::path();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// Removes the scratch directory when the program ends (made first, so that
// it outlives this object).
struct WorkDirCleanup {
  WorkDirCleanup() { work_dir(); }
  ~WorkDirCleanup() {
    std::error_code ec;
    if (!work_dir().empty()) std::filesystem::remove_all(work_dir(), ec);
  }
} work_dir_cleanup;

// The assembly of the project's library and program sources, made once.
const std::vector<std::string> &project_assembly() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    const std::filesystem::path dir = work_dir() / "project";
    std::filesystem::create_directories(dir);
    std::string list;
    for (const char *sub : {"zel", "utils"})
      for (const auto &e : std::filesystem::directory_iterator(source_dir + "/" + sub))
        if (e.path().extension() == ".cc") list += e.path().string() + "\n";
    std::ofstream(dir / "sources") << list;
    const std::string cmd = "cd '" + dir.string() +
                            "' && xargs -P 8 -I{} sh -c 'clang++ -std=c++20 -S -O2 -gdwarf-4 "
                            "-fno-dwarf-directory-asm -fno-addrsig -I" +
                            source_dir + "/include -I" + source_dir + "/zel -I" + source_dir +
                            "/utils -o $(basename {} .cc).s {} 2>/dev/null' < sources";
    // A source that does not compile on its own leaves no .s and is skipped,
    // so a failing status here is not an error.
    if (std::system(cmd.c_str()) < 0) return out;
    for (const auto &e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".s") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }();
  return files;
}

// A C file of `n` functions with loops, branches and calls, compiled to
// assembly once per size.
std::string generated_assembly(int n) {
  const std::filesystem::path dir = work_dir() / ("gen" + std::to_string(n));
  const std::string s = (dir / "gen.s").string();
  if (std::filesystem::exists(s)) return s;
  std::filesystem::create_directories(dir);
  std::ofstream c(dir / "gen.c");
  c << "int sink;\n";
  for (int i = 0; i < n; i++) {
    c << "int f" << i << "(int x, const int *v) {\n"
      << "  int t = 0;\n"
      << "  for (int k = 0; k < x; k++) {\n"
      << "    switch ((k + " << i << ") % 5) {\n"
      << "      case 0: t += v[k] * " << i + 3 << "; break;\n"
      << "      case 1: t ^= v[k] >> 2; break;\n"
      << "      case 2: if (t > " << i << ") t -= v[k]; else t += 7; break;\n"
      << "      case 3: t = t * 31 + k; break;\n"
      << "      default: sink += t;\n"
      << "    }\n"
      << "  }\n";
    if (i > 0) c << "  if (t & 1) t += f" << i - 1 << "(x - 1, v);\n";
    c << "  return t;\n}\n";
  }
  c.close();
  const std::string cmd = "clang -S -O2 -fno-addrsig -o '" + s + "' '" + (dir / "gen.c").string() + "'";
  if (std::system(cmd.c_str()) != 0) return "";
  return s;
}

// One statement in each syntax; "@" stands for a number that changes with
// the position, so that the file is not one line repeated.
struct InsnForm {
  const char *att;
  const char *intel;
};

constexpr InsnForm insn_forms[] = {
    {"movq %rax, %rbx", "mov rbx, rax"},
    {"addl $@, %ecx", "add ecx, @"},
    {"subq @(%rsp), %rdx", "sub rdx, qword ptr [rsp+@]"},
    {"movl %eax, @(%rbp,%rcx,4)", "mov dword ptr [rbp+rcx*4+@], eax"},
    {"leaq @(%rdi), %rsi", "lea rsi, [rdi+@]"},
    {"imulq %r8, %r9", "imul r9, r8"},
    {"xorl %eax, %eax", "xor eax, eax"},
    {"cmpq $@, %r10", "cmp r10, @"},
    {"shlq $3, %r11", "shl r11, 3"},
    {"pushq %rbx", "push rbx"},
    {"popq %rbx", "pop rbx"},
    {"testb $1, %al", "test al, 1"},
    {"movzbl (%rsi), %eax", "movzx eax, byte ptr [rsi]"},
    {"cmovgq %rcx, %rdx", "cmovg rdx, rcx"},
    {"addsd %xmm1, %xmm0", "addsd xmm0, xmm1"},
    {"movdqu (%rax), %xmm2", "movdqu xmm2, xmmword ptr [rax]"},
    {"vpaddd %ymm1, %ymm2, %ymm3", "vpaddd ymm3, ymm2, ymm1"},
    {"incq %r12", "inc r12"},
    {"decl %r13d", "dec r13d"},
    {"negq %r14", "neg r14"},
    {"notl %r15d", "not r15d"},
    {"andq $-16, %rsp", "and rsp, -16"},
    {"orl $@, %edi", "or edi, @"},
    {"sarl %cl, %eax", "sar eax, cl"},
    {"movabsq $0x123456789, %rax", "movabs rax, 0x123456789"},
    {"setne %al", "setne al"},
    {"cqto", "cqo"},
    {"cvtsi2sdq %rax, %xmm0", "cvtsi2sd xmm0, rax"},
    {"pxor %xmm3, %xmm3", "pxor xmm3, xmm3"},
    {"movss @(%rip), %xmm4", "movss xmm4, dword ptr [rip+@]"},
    {"movw $@, (%rdx)", "mov word ptr [rdx], @"},
    {"movb %cl, -@(%rdi,%rsi)", "mov byte ptr [rdi+rsi-@], cl"},
    {"nop", "nop"},
    {"call start", "call start"},
    {"jmp .Lb#", "jmp .Lb#"},
    {"jne .Lb>", "jne .Lb>"},
    {"ret", "ret"},
};

// `count` statements cycling through the forms, a label before each cycle;
// "#" names the current cycle's label (a jump back) and ">" the next one's
// (a jump forward, which the relaxation has to settle).
std::string generated_instructions(int count, bool intel) {
  const std::filesystem::path dir = work_dir() / "insns";
  const std::string s = (dir / (intel ? "intel.s" : "att.s")).string();
  if (std::filesystem::exists(s)) return s;
  std::filesystem::create_directories(dir);
  std::string text = intel ? "\t.intel_syntax noprefix\n" : "";
  text += "\t.text\n\t.globl start\nstart:\n";
  const int forms = static_cast<int>(std::size(insn_forms));
  for (int i = 0; i < count; i++) {
    const int cycle = i / forms;
    if (i % forms == 0) text += ".Lb" + std::to_string(cycle) + ":\n";
    text += '\t';
    for (const char *p = intel ? insn_forms[i % forms].intel : insn_forms[i % forms].att; *p; p++) {
      if (*p == '@')
        text += std::to_string(i % 120 + 1);
      else if (*p == '#')
        text += std::to_string(cycle);
      else if (*p == '>')
        text += std::to_string(cycle + 1);
      else
        text += *p;
    }
    text += '\n';
  }
  text += ".Lb" + std::to_string((count + forms - 1) / forms) + ":\n\tret\n";
  std::ofstream(s) << text;
  return s;
}

void assemble_files(benchmark::State &state, const std::vector<std::string> &files) {
  if (files.empty()) {
    state.SkipWithError("no assembly to read");
    return;
  }
  const std::string drob = program_path("drob");
  const std::string out = (work_dir() / "out.o").string();
  std::uintmax_t bytes = 0;
  for (const std::string &f : files) bytes += std::filesystem::file_size(f);
  long max_rss_kb = 0;
  for (auto _ : state) {
    for (const std::string &f : files) {
      if (run_program({drob, "--64", "-o", out, f}, "", "/dev/null", &max_rss_kb) != 0) {
        state.SkipWithError(("drob failed on " + f).c_str());
        return;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["peak_rss_kb"] = static_cast<double>(max_rss_kb);
  state.counters["files"] = static_cast<double>(files.size());
}

void BM_ProjectSources(benchmark::State &state) { assemble_files(state, project_assembly()); }
BENCHMARK(BM_ProjectSources)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GeneratedFunctions(benchmark::State &state) {
  const std::string s = generated_assembly(static_cast<int>(state.range(0)));
  assemble_files(state, s.empty() ? std::vector<std::string>{} : std::vector<std::string>{s});
}
BENCHMARK(BM_GeneratedFunctions)->Arg(500)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int million = 1000000;

void BM_MixedInstructionsATT(benchmark::State &state) {
  assemble_files(state, {generated_instructions(million, false)});
}
BENCHMARK(BM_MixedInstructionsATT)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MixedInstructionsIntel(benchmark::State &state) {
  assemble_files(state, {generated_instructions(million, true)});
}
BENCHMARK(BM_MixedInstructionsIntel)->Unit(benchmark::kMillisecond)->UseRealTime();

// A debugging section padded to 256 MiB by one alignment: what compressing
// it costs (the padding is deflated one stretch once, then repeated).
void BM_DebugSectionPadding(benchmark::State &state) {
  const std::string s = (work_dir() / "padding.s").string();
  if (!std::filesystem::exists(s))
    std::ofstream(s) << "\t.section .debug_info,\"\",@progbits\n\t.byte 1\n\t.p2align 28\n"
                        "\t.byte 2\n";
  assemble_files(state, {s});
}
BENCHMARK(BM_DebugSectionPadding)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
