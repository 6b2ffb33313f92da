// Mangled argument texts of stub member functions: the input becomes the
// argument text of one method variant of a class, read by the stabs reader
// and printed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "debug.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  std::string args(reinterpret_cast<const char *>(data), size);
  for (char &c : args)
    if (c == '\0' || c == ';') c = '_';
  const std::string stab = "foo:T2=s4a:1,0,32;bar::##1;:" + args + ";2A.;;";
  void *dhandle = debug_init();
  void *shandle = start_stab(dhandle, nullptr, true, nullptr, 0);
  if (!parse_stab(dhandle, shandle, 0x64, 0, 0, "t.cc") ||
      !parse_stab(dhandle, shandle, 0x80, 0, 0, "int:t1=r1;-2147483648;2147483647;") ||
      !parse_stab(dhandle, shandle, 0x80, 0, 0, "foo:Tt3=s4;") ||
      !parse_stab(dhandle, shandle, 0x80, 0, 0, stab.c_str()) ||
      !finish_stab(dhandle, shandle))
    return 0;
  FILE *out = std::fopen("/dev/null", "w");
  print_debugging_info(out, dhandle, nullptr, nullptr, nullptr, false);
  std::fclose(out);
  return 0;
}
