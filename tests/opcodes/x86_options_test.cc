// The -M option words of the x86 disassembler and its help text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "x86_dis_support.h"

using namespace x86_dis_test;

namespace {

TEST(X86Options, ModeSyntaxAndSizeWords) {
  struct Case {
    const char *name;
    unsigned long mach;
    const char *options;
    std::vector<unsigned char> bytes;
    const char *text;
  };
  const Case cases[] = {
      {"intel and 64-bit mode on a 32-bit file", mach_i386, "intel,x86-64", {0x48, 0x89, 0xc8},
       "mov    rax,rcx"},
      {"i386 on a 64-bit file", mach_x86_64, "i386", {0x48}, "dec    %eax"},
      {"i8086", mach_i386, "i8086", {0x89, 0xc8}, "mov    %cx,%ax"},
      {"unknown words are ignored", mach_x86_64, "i386,bogus,intel", {0x89, 0xc8},
       "mov    eax,ecx"},
      {"addr16 in 64-bit mode has no effect", mach_x86_64, "addr16", {0x8b, 0x00},
       "mov    (%rax),%eax"},
      {"addr32 in 64-bit mode", mach_x86_64, "addr32", {0x8b, 0x00}, "mov    (%eax),%eax"},
      {"addr16 in 32-bit mode", mach_i386, "addr16", {0x8b, 0x00}, "mov    (%bx,%si),%eax"},
      {"data16", mach_i386, "data16", {0x89, 0xc8}, "mov    %cx,%ax"},
      {"mode word resets the size words", mach_i386, "data16,i386", {0x89, 0xc8},
       "mov    %ecx,%eax"},
      {"suffix", mach_i386, "suffix", {0x89, 0xc8}, "movl   %ecx,%eax"},
      {"suffix on the swapped form", mach_i386, "suffix", {0x8b, 0xc1}, "movl.s %ecx,%eax"},
      {"suffix on ret", mach_x86_64, "suffix", {0xc3}, "retq"},
      {"att after intel", mach_i386, "intel,att", {0x89, 0xc8}, "mov    %ecx,%eax"},
      {"intel64 takes 32-bit branches", mach_x86_64, "intel64", {0x66, 0xe8, 0, 0, 0, 0},
       "data16 callq 0x6"},
      {"amd64 takes 16-bit branches", mach_x86_64, "amd64", {0x66, 0xe8, 0, 0}, "callw  0x4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_one(c.bytes, c.mach, syntax::machine, c.options).text, c.text);
  }
}

TEST(X86Options, MnemonicStyleStaysInForce) {
  const std::vector<unsigned char> fsub = {0xdc, 0xe1};
  EXPECT_EQ(decode_one(fsub, mach_i386, syntax::att).text, "fsub   %st,%st(1)");
  EXPECT_EQ(decode_one(fsub, mach_i386, syntax::machine, "intel-mnemonic").text,
            "fsubr  st(1),st");
  // The mnemonic style outlives the instruction that set it.
  EXPECT_EQ(decode_one(fsub, mach_i386, syntax::att).text, "fsubr  %st,%st(1)");
  EXPECT_EQ(decode_one(fsub, mach_i386, syntax::machine, "att-mnemonic").text,
            "fsub   %st,%st(1)");
  EXPECT_EQ(decode_one(fsub, mach_i386, syntax::att).text, "fsub   %st,%st(1)");
}

TEST(X86Options, HelpText) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  ASSERT_NE(stream, nullptr);
  disassembler_usage(stream);
  std::fclose(stream);
  const std::string text(buffer, size);
  std::free(buffer);
  EXPECT_EQ(text,
            "\nThe following i386/x86-64 specific disassembler options are supported for use\n"
            "with the -M switch (multiple options should be separated by commas):\n"
            "  x86-64      Disassemble in 64bit mode\n"
            "  i386        Disassemble in 32bit mode\n"
            "  i8086       Disassemble in 16bit mode\n"
            "  att         Display instruction in AT&T syntax\n"
            "  intel       Display instruction in Intel syntax\n"
            "  att-mnemonic\n"
            "              Display instruction in AT&T mnemonic\n"
            "  intel-mnemonic\n"
            "              Display instruction in Intel mnemonic\n"
            "  addr64      Assume 64bit address size\n"
            "  addr32      Assume 32bit address size\n"
            "  addr16      Assume 16bit address size\n"
            "  data32      Assume 32bit data size\n"
            "  data16      Assume 16bit data size\n"
            "  suffix      Always display instruction suffix in AT&T syntax\n"
            "  amd64       Display instruction in AMD64 ISA\n"
            "  intel64     Display instruction in Intel64 ISA\n");
}

}  // namespace
