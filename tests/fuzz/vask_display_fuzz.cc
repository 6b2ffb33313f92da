// Arbitrary bytes as a file on disk, through the dumper's recognition and
// displays with a few option sets: headers, symbols, relocations and
// contents; disassembly with inline relocations; the DWARF unit, line and
// frame displays.  The output is thrown away.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dwarf-display.h"
#include "smallprog.h"
#include "vask.h"
#include "zel.h"

namespace {

// The flags that one command line would set.
struct option_set {
  int *const *flags;
  const char *dwarf_names;  // the --dwarf= words, or null
};

int *const headers_symbols_relocs_contents[] = {&dump_section_headers, &dump_symtab,
                                                &dump_reloc_info, &dump_section_contents, nullptr};
int *const disassembly_with_relocs[] = {&disassemble, &dump_reloc_info, nullptr};
int *const dwarf_displays[] = {&dump_dwarf_section_info, nullptr};

const option_set option_sets[] = {
    {headers_symbols_relocs_contents, nullptr},
    {disassembly_with_relocs, nullptr},
    {dwarf_displays, "info,line,decodedline,frames"},
};

// Every selection a previous run made, cleared.
void clear_options() {
  for (const option_set &set : option_sets)
    for (int *const *flag = set.flags; *flag != nullptr; ++flag) **flag = 0;
  int *const dwarf_flags[] = {
      &do_debug_info,    &do_debug_abbrevs, &do_debug_lines,     &do_debug_pubnames,
      &do_debug_pubtypes, &do_debug_aranges, &do_debug_ranges,   &do_debug_frames,
      &do_debug_frames_interp, &do_debug_macinfo, &do_debug_str, &do_debug_loc,
      &do_gdb_index,     &do_trace_info,    &do_trace_abbrevs,   &do_trace_aranges,
      &do_debug_addr,    &do_debug_cu_index};
  for (int *flag : dwarf_flags) *flag = 0;
}

// The file the bytes are written to, made once per process.
const std::string &input_path() {
  static const std::string path = [] {
    const char *const dir = std::getenv("TMPDIR");
    std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                       "/vask_display_fuzz.XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) std::abort();
    close(fd);
    std::atexit([] { unlink(input_path().c_str()); });
    return name;
  }();
  return path;
}

bool write_input(const uint8_t *data, size_t size) {
  const int fd = open(input_path().c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = [] {
    program_name = "vask_display_fuzz";
    zel_init();
    set_default_zel_target();
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  if (!ready || !write_input(data, size)) return 0;

  for (const option_set &set : option_sets) {
    clear_options();
    for (int *const *flag = set.flags; *flag != nullptr; ++flag) **flag = 1;
    if (set.dwarf_names != nullptr) dwarf_select_sections_by_names(set.dwarf_names);
    display_file(input_path().c_str(), nullptr);
    std::fflush(stdout);
  }
  exit_status = 0;
  return 0;
}
