// Arbitrary bytes through the x86 disassembler in every mode and syntax:
// the first byte chooses mode, syntax and options, the rest is decoded
// instruction by instruction to the end of the buffer, each instruction
// once printed and once without an output function, which must give the
// same length and call no print callback.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dis-asm.h"

namespace {

int discard(void *, const char *, ...) { return 0; }
void print_nothing(zel_vma, disassemble_info *) {}
void report_nothing(int, zel_vma, disassemble_info *) {}
void must_not_print(zel_vma, disassemble_info *) { std::abort(); }

const unsigned long machines[] = {2, 4, 8, 4 | 1, 8 | 1, 8 | 32};
const char *const options[] = {nullptr, "suffix", "addr32", "data16", "intel64",
                               "i8086,addr32", "x86-64,intel", "att-mnemonic"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  const uint8_t selector = data[0];
  // An exact copy, so that any read past the caller's buffer is caught.
  std::vector<zel_byte> bytes(data + 1, data + size);
  disassemble_info info;
  init_disassemble_info(&info, nullptr, discard);
  info.arch = zel_arch_i386;
  info.mach = machines[selector % (sizeof machines / sizeof machines[0])];
  info.disassembler_options =
      const_cast<char *>(options[(selector >> 3) % (sizeof options / sizeof options[0])]);
  info.print_address_func = print_nothing;
  info.memory_error_func = report_nothing;
  info.buffer = bytes.data();
  info.buffer_vma = 0x1000;
  info.buffer_length = static_cast<unsigned>(bytes.size());
  disassemble_info quiet = info;
  quiet.fprintf_func = nullptr;
  quiet.print_address_func = must_not_print;
  const disassembler_ftype entry = (selector & 0x40) ? print_insn_i386_intel : print_insn_i386;
  zel_vma pc = info.buffer_vma;
  const zel_vma end = info.buffer_vma + bytes.size();
  while (pc < end) {
    const int n = entry(pc, &info);
    // Every call consumes at least one byte and never more than an
    // instruction can hold.
    if (n < 1 || n > 15)
      std::abort();
    if (entry(pc, &quiet) != n)
      std::abort();
    pc += static_cast<zel_vma>(n);
  }
  return 0;
}
