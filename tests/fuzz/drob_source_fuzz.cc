// Source text through the scrubber, cut into blocks at arbitrary places
// (the result must not depend on the cut), and through the macro processor
// as a definition and an invocation.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "as.h"

namespace {

const std::uint8_t *source;
std::size_t source_size, source_pos, source_chunk;

std::size_t get_source(char *buf, std::size_t len) {
  std::size_t n = source_size - source_pos;
  if (n > len) n = len;
  if (n > source_chunk) n = source_chunk;
  std::memcpy(buf, source + source_pos, n);
  source_pos += n;
  return n;
}

// Each text is scrubbed from a fresh state, as a new file would be.
std::string scrub(const std::uint8_t *data, std::size_t size, std::size_t chunk,
                  std::size_t out_block) {
  char *outer = app_push();
  source = data;
  source_size = size;
  source_pos = 0;
  source_chunk = chunk;
  std::string out;
  std::vector<char> block(out_block);
  // Every call makes progress; the bound only guards against a hang.
  for (std::size_t calls = 0; calls < 4 * size + 16; ++calls) {
    std::size_t n = do_scrub_chars(get_source, block.data(), block.size());
    if (n == 0) break;
    out.append(block.data(), n);
  }
  app_pop(outer);
  return out;
}

std::vector<std::string> body_lines;
std::size_t next_body_line;

std::size_t get_line(sb *out) {
  if (next_body_line >= body_lines.size()) return 0;
  sb_add_string(out, body_lines[next_body_line++].c_str());
  return '\n';
}

int fuzz_expr(const char *, std::size_t idx, sb *in, offsetT *val) {
  *val = 0;
  while (idx < in->len && std::isdigit((unsigned char)in->ptr[idx])) ++idx;
  return (int)idx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2 || size > 4096) return 0;
  static bool initialised;
  if (!initialised) {
    initialised = true;
    for (int c = 0; c < 256; ++c) {
      if (std::isalpha(c) || c == '_' || c == '.' || c == '$')
        lex_type[c] = LEX_NAME | LEX_BEGIN_NAME;
      else if (std::isdigit(c))
        lex_type[c] = LEX_NAME;
    }
    macro_init(0, 0, 0, fuzz_expr);
  }
  const int mode = data[0];
  const std::size_t chunk = 1 + data[1] % 16;
  data += 2;
  size -= 2;

  do_scrub_begin(0);
  const std::string whole = scrub(data, size, size + 1, 65536);
  do_scrub_begin(0);
  if (scrub(data, size, chunk, 1 + mode % 7) != whole) __builtin_trap();

  // The scrubbed text's first line defines a macro whose body is the rest;
  // the last line invokes it.
  // Line markers inside a body are carried out by the statement reader,
  // which this harness does not run: such lines are left out.
  std::vector<std::string> lines;
  std::string line;
  auto is_marker = [](std::string text) {
    for (char &c : text) c = (char)std::tolower((unsigned char)c);
    return text.find("linefile") != std::string::npos;
  };
  for (char c : whole) {
    if (c == '\n') {
      if (!is_marker(line)) lines.push_back(line);
      line.clear();
    } else if (c != '\0') {
      line += c;
    }
  }
  if (lines.size() < 2) return 0;
  macro_set_alternate(mode & 1);
  macro_mri_mode((mode >> 1) & 1);
  body_lines.assign(lines.begin() + 1, lines.end() - 1);
  body_lines.push_back(".endm");
  next_body_line = 0;
  sb in;
  sb_new(&in);
  sb_add_string(&in, lines[0].c_str());
  const char *name = nullptr;
  if (define_macro(0, &in, nullptr, get_line, "fuzz.s", 1, &name) == nullptr) {
    sb expansion;
    const char *error = nullptr;
    macro_entry *info = nullptr;
    if (check_macro(lines.back().c_str(), &expansion, &error, &info)) sb_kill(&expansion);
    delete_macro(name);
  }
  sb_kill(&in);

  // The same text as the operands of .irp and .irpc.
  for (int irpc = 0; irpc < 2; ++irpc) {
    body_lines.assign(lines.begin() + 1, lines.end());
    body_lines.push_back(".endr");
    next_body_line = 0;
    sb operands, out;
    sb_new(&operands);
    sb_new(&out);
    sb_add_string(&operands, lines[0].c_str());
    expand_irp(irpc, 0, &operands, &out, get_line);
    sb_kill(&operands);
    sb_kill(&out);
  }
  return 0;
}
