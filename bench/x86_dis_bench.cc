// Throughput of the x86 disassembler on the text section of the largest
// executable on the machine: decoding only (no output function), decoding
// with output discarded, and the full printed path into a text buffer.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/opcodes/elf_sample_reader.h"
#include "host_files.h"
#include "dis-asm.h"

namespace {

constexpr unsigned long mach_x86_64 = 8;

struct code_sample {
  std::vector<unsigned char> bytes;
  zel_vma vma = 0;
};

// The .text of the platform's largest x86-64 executable in /usr/bin.
const code_sample &sample() {
  static const code_sample s = [] {
    code_sample best;
    for (const std::string &path : host_platform::platform_files_in("/usr/bin")) {
      elf_sample::file f;
      if (!f.load(path))
        continue;
      const elf_sample::section *text = f.find(".text");
      if (text != nullptr && text->size > best.bytes.size()) {
        best.bytes = f.contents(*text);
        best.vma = text->addr;
      }
    }
    return best;
  }();
  return s;
}

int discard(void *, const char *, ...) { return 0; }
void discard_address(zel_vma, disassemble_info *) {}

int append(void *stream, const char *format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  static_cast<std::string *>(stream)->append(buf);
  return n;
}

void print_address(zel_vma addr, disassemble_info *info) {
  info->fprintf_func(info->stream, "0x%llx", static_cast<unsigned long long>(addr));
}

// How the caller takes the text: not at all (no output function), through
// an output function that drops it, or into a string.
enum class output { none, discarded, printed };

void run(benchmark::State &state, output out) {
  const code_sample &s = sample();
  if (s.bytes.empty()) {
    state.SkipWithError("no x86-64 executable found");
    return;
  }
  std::vector<unsigned char> bytes = s.bytes;
  std::string text;
  text.reserve(256);
  disassemble_info info;
  const bool printed = out == output::printed;
  init_disassemble_info(&info, &text, out == output::none ? nullptr : printed ? append : discard);
  info.mach = mach_x86_64;
  info.print_address_func = printed ? print_address : discard_address;
  info.buffer = bytes.data();
  info.buffer_vma = s.vma;
  info.buffer_length = static_cast<unsigned>(bytes.size());
  for (auto _ : state) {
    zel_vma pc = s.vma;
    const zel_vma end = s.vma + bytes.size();
    long count = 0;
    while (pc < end) {
      text.clear();
      const int n = print_insn_i386_att(pc, &info);
      pc += static_cast<zel_vma>(n > 0 ? n : 1);
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}

void BM_DecodeOnly(benchmark::State &state) { run(state, output::none); }
void BM_DecodeDiscarded(benchmark::State &state) { run(state, output::discarded); }
void BM_DecodePrinted(benchmark::State &state) { run(state, output::printed); }

BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDiscarded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePrinted)->Unit(benchmark::kMillisecond);

}  // namespace
