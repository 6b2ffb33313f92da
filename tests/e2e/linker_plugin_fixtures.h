// The program that the linkers' plug-in tests link through the test
// plug-in: the plug-in adds impl.o and the library made of lib.o, and
// impl.o needs cmd.o from an archive given on the command line, which
// nothing needed before the plug-in's files came.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace linker_plugin_fixtures {

// The link-time-optimisation plug-in that the compiler driver puts on its
// link line for -flto, as the driver's own listing of the commands it would
// run says (the listing runs nothing); "" when it names none or the file is
// not there.
inline std::string compiler_lto_plugin() {
  std::string listing;
  if (FILE *const p = ::popen("clang -flto --ld-path=/bin/true -### -x none /dev/null 2>&1", "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) listing.append(buffer, n);
    ::pclose(p);
  }
  const std::string option = "\"-plugin\" \"";
  const std::size_t at = listing.find(option);
  if (at == std::string::npos) return "";
  const std::size_t from = at + option.size(), end = listing.find('"', from);
  if (end == std::string::npos) return "";
  const std::string path = listing.substr(from, end - from);
  return ::access(path.c_str(), R_OK) == 0 ? path : "";
}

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
