// One previous output through opening, the single check of its incremental
// sections and the input check of an update, then every recorded input
// through the readers: explanations only, never a crash, a hang or a read
// outside the bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mandrel/incremental.h"
#include "mandrel_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace mandrel;
  mandrel_fuzz::publish_parameters();
  const Command_line *cmdline = mandrel_fuzz::published_command_line();
  static Incremental_inputs *inputs = [] {
    Incremental_inputs *r = new Incremental_inputs;
    const char *argv[] = {"mandrel", "-z", "norelro", "--entry=f", "-o", "base.out", "lib.o"};
    r->report_command_line(7, argv);
    return r;
  }();
  // The bytes in a buffer of their own size, so that the sanitizer sees any
  // read past them.
  std::vector<unsigned char> bytes(data, data + size);
  try {
    std::unique_ptr<Incremental_binary> binary(open_incremental_binary(bytes.data(), bytes.size()));
    if (binary != nullptr) {
      binary->check_inputs(*cmdline, inputs);
      for (unsigned int i = 0; i < binary->input_file_count(); ++i) {
        const Incremental_binary::Input_reader *r = binary->get_input_reader(i);
        (void)r->filename();
        (void)r->get_mtime();
        (void)r->type();
        (void)r->arg_serial();
      }
    }
  } catch (const mandrel_fuzz::Exit_unwind &) {
  }
  return 0;
}
