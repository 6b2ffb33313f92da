// Arbitrary statements through the x86 instruction path in every mode and
// in both syntaxes: the first byte chooses 16-, 32- or 64-bit code and AT&T
// or Intel syntax, the rest is split into lines, each handed to md_assemble
// as the statement reader would.  No input may crash or reach an internal
// consistency check (which would end the process).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "drob_fuzz_util.h"

namespace {

void set_syntax(bool intel) {
  static char noprefix[] = "noprefix\n";
  static char prefix[] = "\n";
  char *saved = input_line_pointer;
  input_line_pointer = intel ? noprefix : prefix;
  set_intel_syntax(intel ? 1 : 0);
  input_line_pointer = saved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  drob_fuzz::start_up();
  const uint8_t selector = data[0];
  static const int modes[] = {CODE_64BIT, CODE_32BIT, CODE_16BIT};
  update_code_flag(modes[selector % 3], 0);
  set_syntax((selector >> 2) & 1);

  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // A statement holds no NUL, ends with the end-of-line character, and
    // begins with its first word.
    line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
    size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos)
      continue;
    std::string buffer = line.substr(first) + "\n";
    char *statement = buffer.data();
    statement[buffer.size() - 1] = '\0';
    char *saved = input_line_pointer;
    input_line_pointer = statement;
    md_assemble(statement);
    input_line_pointer = saved;
  }
  return 0;
}
