// Whole source files through the statement reader: directives, labels,
// equates, expressions, conditionals and instructions, as `drob --64 FILE`
// reads them (an input found here replays with the program itself).  No
// input may crash, trip a sanitizer or reach an internal consistency check.
//
// Each input is read into the same object, as the next file of one run
// would be; the modes a file can switch are set back between inputs.  A
// fatal error is a documented end of a run: the exit hook returns here, the
// rest of that input is drained and the next one is read.  Internal errors
// (the consistency checks, which always end the run) are findings.  Macros and repeat blocks, which
// may legitimately run for very long, are the macro target's; texts that
// read other files are left out.
#include <sanitizer/lsan_interface.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drob_fuzz_util.h"
#include "quill/alloc.h"

namespace {

bool left_out(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Comments and line continuations could join bits of text into one of
  // these names, so the test is on the letters alone.
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
             text.end());
  static const char *const words[] = {"macro", "irp", "rep", "include", "incbin"};
  for (const char *word : words)
    if (text.find(word) != std::string::npos) return true;
  return false;
}

// The input file: unlinked at once, so that no run leaves it behind, and
// read through its descriptor.
int scratch_fd = -1;
std::string scratch_name;
FILE *real_stderr;
std::jmp_buf after_fatal;
bool reading;

// The messages of one input, kept to tell a fatal error from an internal one.
std::string messages() {
  std::fflush(stderr);
  std::string text;
  std::rewind(stderr);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stderr)) > 0) text.append(buf, n);
  return text;
}

// An internal error's report ends with this line; a fatal error's ends with
// its own message, which never quotes the input.  Compared by hand, so that
// the fuzzer is not handed the text to copy into its inputs.
bool internal_error(const std::string &text) {
  static const char last[] = "Please report this bug.\n";
  const std::size_t n = sizeof last - 1;
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (text[text.size() - n + i] != last[i]) return false;
  return true;
}

void on_exit_hook() {
  if (!reading) return;
  const std::string text = messages();
  if (internal_error(text)) {
    std::fputs(text.c_str(), real_stderr);
    std::abort();
  }
  reading = false;
  std::longjmp(after_fatal, 1);
}

void start_up() {
  static bool done;
  if (done) return;
  done = true;
  drob_fuzz::start_up();
  char pattern[] = "/tmp/drob_reader_fuzz_XXXXXX";
  scratch_fd = mkstemp(pattern);
  if (scratch_fd < 0) std::abort();
  unlink(pattern);
  scratch_name = "/proc/self/fd/" + std::to_string(scratch_fd);
  // A sanitizer writes its report to the descriptor, not through this
  // stream, so it still reaches the fuzzer's output.
  real_stderr = stderr;
  stderr = std::tmpfile();
  if (stderr == nullptr) std::abort();
  xatexit(on_exit_hook);
}

void set_modes_back() {
  // Whatever a fatal error left unread: expansions and the file itself.
  char *start;
  while (input_scrub_next_buffer(&start) != nullptr) {
  }
  cond_exit_macro(0);
  char zero[] = "0\n";
  input_line_pointer = zero;
  s_mri(0);
  char empty[] = "\n";
  input_line_pointer = empty;
  set_intel_syntax(0);
  update_code_flag(CODE_64BIT, 0);
  subseg_set(text_section, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string text(reinterpret_cast<const char *>(data), size);
  if (left_out(text)) return -1;
  start_up();
  if (ftruncate(scratch_fd, 0) != 0 ||
      pwrite(scratch_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    std::abort();
  std::rewind(stderr);
  ftruncate(fileno(stderr), 0);
  // What the reader allocates lives for the run (symbols, fragments,
  // section state), and a fatal error leaves what it held, as the ended
  // process would: neither is a leak this target looks for.
  __lsan_disable();
  if (setjmp(after_fatal) == 0) {
    reading = true;
    read_a_source_file(scratch_name.c_str());
    cond_finish_check(-1);
    reading = false;
  }
  set_modes_back();
  __lsan_enable();
  return 0;
}
