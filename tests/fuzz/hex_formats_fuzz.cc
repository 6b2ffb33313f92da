// Arbitrary bytes recognised and read as each text format (S-records,
// Intel hex, Tektronix hex), named and by recognition among them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "quill/tempfile.h"
#include "zel-hex.h"
#include "zel.h"

namespace {

// Messages about bad input are expected by the thousand; keep them quiet.
void quiet(const char *, ...) {}

void read_all(zel *z) {
  for (asection *s = z->sections; s != nullptr; s = s->next) {
    std::vector<unsigned char> buf(s->size < (1u << 20) ? s->size : (1u << 20));
    zel_get_section_contents(z, s, buf.data(), 0, buf.size());
  }
  const long bound = zel_get_symtab_upper_bound(z);
  if (bound > 0) {
    std::vector<asymbol *> syms(static_cast<std::size_t>(bound) / sizeof(asymbol *) + 1);
    zel_canonicalize_symtab(z, syms.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const zel_target *const formats[] = {&srec_vec, &symbolsrec_vec, &verilog_vec,
                                              &tekhex_vec, &ihex_vec, nullptr};
  zel_target_vector = formats;
  zel_set_error_handler(quiet);

  char *const name = make_temp_file(".hex");
  std::FILE *const f = std::fopen(name, "wb");
  if (f == nullptr) {
    std::free(name);
    return 0;
  }
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) == 0 && written) {
    for (const char *target : {static_cast<const char *>(nullptr), "srec", "symbolsrec",
                               "tekhex", "ihex"}) {
      zel *const z = zel_openr(name, target);
      if (z == nullptr) continue;
      if (zel_check_format(z, zel_object)) read_all(z);
      zel_close(z);
    }
  }
  unlink(name);
  std::free(name);
  return 0;
}
