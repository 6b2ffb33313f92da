// Arbitrary bytes as .debug_info, .debug_abbrev and .debug_str contents
// through the DWARF displays, with the output thrown away.  The first two
// bytes give the sizes of the first two parts (as fractions of the rest).
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dwarf-display.h"
#include "smallprog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = [] {
    program_name = "dwarf_display_fuzz";
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  (void)quiet;
  constexpr size_t header = 2;
  constexpr unsigned fraction_scale = 256;
  if (size < header) return 0;
  const size_t rest = size - header;
  const size_t info_size = rest * data[0] / fraction_scale;
  const size_t abbrev_size = (rest - info_size) * data[1] / fraction_scale;
  const uint8_t *const info_bytes = data + header;
  const uint8_t *const abbrev_bytes = info_bytes + info_size;
  const uint8_t *const str_bytes = abbrev_bytes + abbrev_size;
  const size_t str_size = rest - info_size - abbrev_size;

  byte_get = byte_get_little_endian;
  eh_addr_size = 8;
  init_dwarf_regnames_x86_64();
  load_debug_section_from_bytes(info, info_bytes, info_size, 0);
  load_debug_section_from_bytes(abbrev, abbrev_bytes, abbrev_size, 0);
  load_debug_section_from_bytes(str, str_bytes, str_size, 0);
  load_debug_section_from_bytes(debug_addr, str_bytes, str_size, 0);

  // The silent walk that builds the unit records, then the printed ones.
  do_debug_loc = 1;
  load_debug_info(nullptr);
  display_debug_info(&debug_displays[info].section, nullptr);
  display_debug_abbrev(&debug_displays[abbrev].section, nullptr);
  display_debug_str(&debug_displays[str].section, nullptr);
  display_debug_addr(&debug_displays[debug_addr].section, nullptr);
  free_debug_memory();
  return 0;
}
