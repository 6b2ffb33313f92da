// Helpers for the x86 disassembler tests: decode bytes held in memory and
// collect the printed text.
#ifndef TESTS_OPCODES_X86_DIS_SUPPORT_H
#define TESTS_OPCODES_X86_DIS_SUPPORT_H

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "dis-asm.h"

namespace x86_dis_test {

// Machine numbers of the x86 architecture records.
inline constexpr unsigned long mach_i8086 = 2;
inline constexpr unsigned long mach_i386 = 4;
inline constexpr unsigned long mach_x86_64 = 8;
inline constexpr unsigned long mach_intel_syntax = 1;
inline constexpr unsigned long m16 = mach_i8086;
inline constexpr unsigned long m32 = mach_i386;
inline constexpr unsigned long m64 = mach_x86_64;

enum class syntax { att, intel, machine };

inline int append_text(void *stream, const char *format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  static_cast<std::string *>(stream)->append(buf);
  return n;
}

inline int discard_text(void *, const char *, ...) { return 0; }

inline void print_short_address(zel_vma addr, disassemble_info *info) {
  info->fprintf_func(info->stream, "0x%" PRIx64, static_cast<uint64_t>(addr));
}

struct decoded {
  std::string text;
  int length;
};

inline disassembler_ftype entry_point(syntax s) {
  switch (s) {
    case syntax::att:
      return print_insn_i386_att;
    case syntax::intel:
      return print_insn_i386_intel;
    default:
      return print_insn_i386;
  }
}

// Decodes one instruction at the start of `bytes`, placed at `vma`.
inline decoded decode_one(const std::vector<unsigned char> &bytes, unsigned long mach, syntax s,
                          const char *options = nullptr, zel_vma vma = 0) {
  decoded result;
  disassemble_info info;
  init_disassemble_info(&info, &result.text, append_text);
  info.arch = zel_arch_i386;
  info.mach = mach;
  info.print_address_func = print_short_address;
  std::vector<unsigned char> copy = bytes;
  info.buffer = copy.data();
  info.buffer_vma = vma;
  info.buffer_length = static_cast<unsigned>(copy.size());
  info.disassembler_options = const_cast<char *>(options);
  result.length = entry_point(s)(vma, &info);
  // Trailing blanks of the mnemonic column carry no meaning for the tests.
  while (!result.text.empty() && result.text.back() == ' ')
    result.text.pop_back();
  return result;
}

// One instruction's bytes and its exact text and length in both syntaxes.
struct Case {
  const char *name;
  unsigned long mach;
  std::vector<unsigned char> bytes;
  int length;
  const char *att;
  const char *intel;  // null: not checked in Intel syntax
};

inline void run_cases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const decoded att = decode_one(c.bytes, c.mach, syntax::att);
    EXPECT_EQ(att.length, c.length);
    EXPECT_EQ(att.text, c.att);
    if (c.intel != nullptr) {
      const decoded intel = decode_one(c.bytes, c.mach, syntax::intel);
      EXPECT_EQ(intel.length, c.length);
      EXPECT_EQ(intel.text, c.intel);
    }
  }
}

// What the decoder called back, counted through `application_data`.
struct callback_calls {
  int addresses = 0;
  int errors = 0;
};

// Prints an address as `print_short_address` does, when there is an output
// function, and counts the call.
inline void count_address(zel_vma addr, disassemble_info *info) {
  static_cast<callback_calls *>(info->application_data)->addresses++;
  if (info->fprintf_func != nullptr)
    print_short_address(addr, info);
}

inline void count_error(int, zel_vma, disassemble_info *info) {
  static_cast<callback_calls *>(info->application_data)->errors++;
}

// A reader other than the default one: the decoder then reads byte range by
// byte range instead of copying the instruction's window ahead.
inline int forwarding_reader(zel_vma addr, zel_byte *out, unsigned length,
                             disassemble_info *info) {
  return buffer_read_memory(addr, out, length, info);
}

struct measured {
  std::string text;
  int length;
  callback_calls calls;
};

// Decodes one instruction at the start of `bytes`, placed at 0x1000: printed,
// or without an output function only measured; through the default reader
// or `forwarding_reader`; `stop` is the record's stop address.
inline measured measure(const std::vector<unsigned char> &bytes, unsigned long mach, syntax s,
                        bool printed, bool own_reader, zel_vma stop = 0) {
  measured m;
  disassemble_info info;
  init_disassemble_info(&info, printed ? &m.text : nullptr, printed ? append_text : nullptr);
  info.mach = mach;
  info.application_data = &m.calls;
  info.print_address_func = count_address;
  info.memory_error_func = count_error;
  if (own_reader)
    info.read_memory_func = forwarding_reader;
  std::vector<unsigned char> copy = bytes;
  info.buffer = copy.data();
  info.buffer_vma = 0x1000;
  info.buffer_length = static_cast<unsigned>(copy.size());
  info.stop_vma = stop;
  m.length = entry_point(s)(0x1000, &info);
  return m;
}

}  // namespace x86_dis_test

#endif
