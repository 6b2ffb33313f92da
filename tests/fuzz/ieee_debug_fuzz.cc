// IEEE-695 debugging records through the reader, both printers and the
// writer; the input is the whole ".debug" section.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "../zel/dwarf_test_util.h"
#include "debug.h"

namespace {

// The stand-in vector taking section contents without a file behind it.
const zel_target *writable_vector() {
  static const zel_target vec = [] {
    zel_target v = *dwarf_test::standin_vector();
    v._zel_set_section_contents = [](zel *, asection *, const void *, file_ptr, zel_size_type) {
      return true;
    };
    return v;
  }();
  return &vec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  dwarf_test::StandInFile f;
  f.add(".text", std::vector<unsigned char>(0x100, 0), ALLOC | CODE);
  void *dhandle = debug_init();
  if (!parse_ieee(dhandle, f.get(), data, size)) return 0;
  FILE *out = std::fopen("/dev/null", "w");
  print_debugging_info(out, dhandle, f.get(), nullptr, nullptr, false);
  print_debugging_info(out, dhandle, f.get(), nullptr, nullptr, true);
  std::fclose(out);
  f.get()->xvec = writable_vector();
  f.get()->direction = both_direction;
  write_ieee_debugging_info(f.get(), dhandle);
  return 0;
}
