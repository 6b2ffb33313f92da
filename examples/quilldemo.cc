// The bundled example of the support library at work: demangles the names on
// standard input, one a line, and prints the MD5, SHA-1 and CRC-32 of each
// file named on the command line.
#include "demangle.h"
#include "quill/alloc.h"
#include "quill/crc32.h"
#include "quill/md5.h"
#include "quill/sha1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void print_hex(const unsigned char *bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; i++)
    std::printf("%02x", bytes[i]);
}

int digest_file(const char *name) {
  FILE *f = std::fopen(name, "rb");
  if (!f) {
    std::fprintf(stderr, "quilldemo: %s: %s\n", name, xstrerror(errno));
    return 1;
  }
  std::vector<unsigned char> data;
  unsigned char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    data.insert(data.end(), chunk, chunk + got);
  std::fclose(f);
  unsigned char md5[16], sha1[20];
  md5_buffer(reinterpret_cast<const char *>(data.data()), data.size(), md5);
  sha1_buffer(reinterpret_cast<const char *>(data.data()), data.size(), sha1);
  unsigned crc = xcrc32(data.data(), static_cast<int>(data.size()), 0xffffffff);
  std::printf("md5 ");
  print_hex(md5, sizeof md5);
  std::printf("  sha1 ");
  print_hex(sha1, sizeof sha1);
  std::printf("  crc32 %08x  %s\n", crc, name);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  xmalloc_set_program_name(argv[0]);
  int status = 0;
  for (int i = 1; i < argc; i++)
    status |= digest_file(argv[i]);
  if (argc > 1)
    return status;
  std::string line;
  int c;
  while ((c = std::getchar()) != EOF) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    char *text = cplus_demangle(line.c_str(), DEMANGLE_PARAMS | DEMANGLE_ANSI);
    std::printf("%s\n", text ? text : line.c_str());
    std::free(text);
    line.clear();
  }
  return 0;
}
