// IEEE-695 debugging records through the reader and both printers; the
// input is the whole ".debug" section.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "../zel/dwarf_test_util.h"
#include "debug.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  dwarf_test::StandInFile f;
  f.add(".text", std::vector<unsigned char>(0x100, 0), ALLOC | CODE);
  void *dhandle = debug_init();
  if (!parse_ieee(dhandle, f.get(), data, size)) return 0;
  FILE *out = std::fopen("/dev/null", "w");
  print_debugging_info(out, dhandle, f.get(), nullptr, nullptr, false);
  print_debugging_info(out, dhandle, f.get(), nullptr, nullptr, true);
  std::fclose(out);
  return 0;
}
