// Arbitrary bytes linked as a PE/COFF object with a fixed second object
// into a PE+ image: symbols added, duplicate COMDATs dropped, sections
// collected from "main", laid out and linked, the image closed.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../zel/coff_link_driver.h"
#include "../zel/coff_link_file.h"
#include "coff-zel.h"
#include "zel-link.h"
#include "zel-sections.h"
#include "zel.h"

namespace {

std::string scratch(const char *what) {
  return "/tmp/zel-coff-link-fuzz-" + std::to_string(getpid()) + "-" + what;
}

bool write_bytes(const std::string &path, const void *data, std::size_t size) {
  std::FILE *const f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// The fixed input: "f", a call to "main", and a resource tree that an
// input's own ".rsrc" is merged with.
std::string second_object() {
  coff_file::object o;
  coff_file::section text{".text", 0x60500020, std::string("\xe8\0\0\0\0\xc3", 6), {}, {}};
  o.add_section(text);
  o.add_symbol({".text", 0, 1, 0, 3, {coff_file::aux_section(6, 1, 0, 1, 0)}});
  o.add_symbol({"f", 0, 1, 0x20, 2, {}});
  const uint32_t main_index = o.add_symbol({"main", 0, 0, 0x20, 2, {}});
  o.sections[0].relocs = {{1, main_index, 4}};
  std::vector<uint32_t> leaves;
  std::string strings(2 * 16, '\0');
  strings.replace(2, 6, std::string("\2\0a\0b\0", 6));
  const std::string tree = coff_file::build_rsrc(
      {{3, 1, 0x409, "icon", ""}, {6, 1, 0x409, strings, ""}, {24, 1, 0, "manifest", ""}}, &leaves);
  coff_file::section rsrc{".rsrc", 0x40300040, tree, {}, {}};
  const uint32_t rsrc_symbol = o.add_symbol(
      {".rsrc", 0, 2, 0, 3, {coff_file::aux_section(static_cast<uint32_t>(tree.size()), 0, 0, 2, 0)}});
  for (uint32_t at : leaves) rsrc.relocs.push_back({at, rsrc_symbol, 3});
  o.add_section(rsrc);
  return o.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const bool initialised = [] {
    zel_init();
    zel_set_error_handler(coff_link_driver::quiet);
    // A damaged input must not make an output larger than the limit.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {rlim_t{64} << 20, rlim_t{64} << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string fixed = second_object();
    return write_bytes(scratch("fixed.o"), fixed.data(), fixed.size());
  }();
  if (!initialised) return 0;
  const std::string mutated = scratch("input.o");
  if (!write_bytes(mutated, data, size)) return 0;
  coff_link_driver::link_image({mutated, scratch("fixed.o")}, scratch("out.exe"), true);
  std::remove(scratch("out.exe").c_str());
  return 0;
}
