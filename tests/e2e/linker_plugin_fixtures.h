// The program that the linkers' plug-in tests link through the test
// plug-in: the plug-in adds impl.o and the library made of lib.o, and
// impl.o needs cmd.o from an archive given on the command line, which
// nothing needed before the plug-in's files came.
#pragma once

namespace linker_plugin_fixtures {

inline constexpr char main_source[] = R"(#include <stdio.h>
int ir_value(void);
__attribute__((noinline, section(".text.order_a"))) void order_a(void) { __asm__ volatile(""); }
__attribute__((noinline, section(".text.order_b"))) void order_b(void) { __asm__ volatile(""); }
int main(void) {
  order_a();
  order_b();
  printf("%d %s\n", ir_value(),
         (unsigned long)order_b < (unsigned long)order_a ? "reordered" : "in order");
  return 0;
}
)";

inline constexpr char impl_source[] =
    "int lib_helper(void); int cmd_helper(void);\n"
    "int ir_value(void) { return lib_helper() + cmd_helper(); }\n";
inline constexpr char lib_source[] = "int lib_helper(void) { return 40; }\n";
inline constexpr char cmd_source[] = "int cmd_helper(void) { return 2; }\n";

}  // namespace linker_plugin_fixtures
