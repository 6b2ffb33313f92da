// Stab section bytes through the debugging reader, the C-like and tags
// printers and the stabs writer: the input's first two bytes give the size
// of ".stab" (little-endian), the rest after it is ".stabstr".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../zel/dwarf_test_util.h"
#include "debug.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t stab_size = static_cast<std::size_t>(data[0] | (data[1] << 8));
  data += 2;
  size -= 2;
  if (stab_size > size) stab_size = size;
  dwarf_test::StandInFile f;
  f.add(".text", std::vector<unsigned char>(0x100, 0), ALLOC | CODE);
  f.add(".stab", std::vector<unsigned char>(data, data + stab_size));
  f.add(".stabstr", std::vector<unsigned char>(data + stab_size, data + size));
  void *dhandle = read_debugging_info(f.get(), nullptr, 0, true);
  if (dhandle == nullptr) return 0;
  FILE *out = std::fopen("/dev/null", "w");
  print_debugging_info(out, dhandle, f.get(), nullptr, nullptr, false);
  print_debugging_info(out, dhandle, f.get(), nullptr, nullptr, true);
  std::fclose(out);
  zel_byte *syms = nullptr, *strings = nullptr;
  zel_size_type symsize = 0, stringsize = 0;
  if (write_stabs_in_sections_debugging_info(f.get(), dhandle, &syms, &symsize, &strings,
                                             &stringsize)) {
    std::free(syms);
    std::free(strings);
  }
  return 0;
}
