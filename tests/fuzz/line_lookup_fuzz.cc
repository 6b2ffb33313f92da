// Line lookups over arbitrary debugging sections: the input is a list of
// sections, each a one-byte name index, a two-byte little-endian length and
// that many bytes; the DWARF 2 to 4, DWARF 1 and stabs readers then answer
// lookups by address and by symbol on a stand-in file holding them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../zel/dwarf_test_util.h"
#include "zel-dwarf.h"

namespace {

const char *const section_names[] = {
    ".debug_info", ".debug_abbrev", ".debug_line",  ".debug_str", ".debug_ranges",
    ".debug",      ".line",         ".stab",        ".stabstr",   ".gnu.linkonce.wi.a",
};
constexpr std::size_t section_name_count = sizeof section_names / sizeof section_names[0];
constexpr std::size_t section_header_size = 3;
// Addresses looked up in every input.
constexpr zel_vma probes[] = {0x0, 0x10, 0x14, 0x1a, 0x100, 0x104, 0x1000};
constexpr zel_size_type text_size = 0x2000;

void lookups(dwarf_test::StandInFile &f, asection *text) {
  zel *const azel = f.get();
  for (zel_vma off : probes) {
    const char *file = nullptr;
    const char *function = nullptr;
    unsigned line = 0;
    unsigned discriminator = 0;
    _zel_dwarf2_find_nearest_line(azel, nullptr, nullptr, text, off, &file, &function, &line,
                                  &discriminator, dwarf_debug_sections, 0, f.dwarf2());
    while (_zel_dwarf2_find_inliner_info(azel, &file, &function, &line, f.dwarf2())) {
    }
    _zel_dwarf1_find_nearest_line(azel, nullptr, text, off, &file, &function, &line);
    bool found = false;
    _zel_stab_section_find_nearest_line(azel, nullptr, text, off, &found, &file, &function,
                                        &line, f.stabs());
    asymbol func{azel, "main", off, SYM_GLOBAL | SYM_FUNCTION, text, {}};
    asymbol var{azel, "var", off, SYM_GLOBAL | SYM_OBJECT, text, {}};
    for (asymbol *sym : {&func, &var})
      _zel_dwarf2_find_nearest_line(azel, nullptr, sym, nullptr, 0, &file, nullptr, &line,
                                    nullptr, dwarf_debug_sections, 0, f.dwarf2());
  }
  asymbol main_sym{azel, "main", 0x10, SYM_GLOBAL | SYM_FUNCTION, text, {}};
  asymbol *symbols[] = {&main_sym, nullptr};
  _zel_dwarf2_find_symbol_bias(symbols, f.dwarf2());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  dwarf_test::CaptureMessages quiet;
  dwarf_test::StandInFile f;
  asection *const text =
      f.add(".text", std::vector<unsigned char>(text_size, 0), ALLOC | CODE | LOAD);
  std::size_t pos = 0;
  while (size - pos >= section_header_size) {
    const std::size_t name = data[pos] % section_name_count;
    const std::size_t len = std::size_t{data[pos + 1]} | std::size_t{data[pos + 2]} << 8;
    pos += section_header_size;
    const std::size_t take = len < size - pos ? len : size - pos;
    f.add(section_names[name], std::vector<unsigned char>(data + pos, data + pos + take));
    pos += take;
  }
  lookups(f, text);
  return 0;
}
