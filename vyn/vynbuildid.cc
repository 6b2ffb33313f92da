// Build IDs: MD5 or SHA-1 of the written output, random bytes, or bytes
// given in hexadecimal.
#include "vynbuildid.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "quill/md5.h"
#include "quill/sha1.h"

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Empty pieces (sections without contents) come with no buffer.
void md5_update(const void *data, std::size_t len, void *arg) {
  if (len == 0) return;
  md5_process_bytes(data, len, static_cast<md5_ctx *>(arg));
}

void sha1_update(const void *data, std::size_t len, void *arg) {
  if (len == 0) return;
  sha1_process_bytes(data, len, static_cast<sha1_ctx *>(arg));
}

}  // namespace

unsigned char read_hex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return 0;
}

bool validate_build_id_style(const char *style) {
  return std::strcmp(style, "md5") == 0 || std::strcmp(style, "sha1") == 0 ||
         std::strcmp(style, "uuid") == 0 || std::strncmp(style, "0x", 2) == 0;
}

zel_size_type compute_build_id_size(const char *style) {
  if (std::strcmp(style, "md5") == 0 || std::strcmp(style, "uuid") == 0) return 16;
  if (std::strcmp(style, "sha1") == 0) return 20;
  if (std::strncmp(style, "0x", 2) != 0) return 0;
  zel_size_type size = 0;
  const char *id = style + 2;
  while (*id != '\0') {
    if (is_hex(id[0]) && is_hex(id[1])) {
      ++size;
      id += 2;
    } else if (*id == '-' || *id == ':') {
      ++id;
    } else {
      return 0;
    }
  }
  return size;
}

bool generate_build_id(zel *azel, const char *style, checksum_fn checksum_contents,
                       unsigned char *id_bits, int size) {
  if (std::strcmp(style, "md5") == 0) {
    md5_ctx ctx;
    md5_init_ctx(&ctx);
    if (!checksum_contents(azel, md5_update, &ctx)) return false;
    md5_finish_ctx(&ctx, id_bits);
    return true;
  }
  if (std::strcmp(style, "sha1") == 0) {
    sha1_ctx ctx;
    sha1_init_ctx(&ctx);
    if (!checksum_contents(azel, sha1_update, &ctx)) return false;
    sha1_finish_ctx(&ctx, id_bits);
    return true;
  }
  if (std::strcmp(style, "uuid") == 0) {
    const int fd = open("/dev/urandom", O_RDONLY);
    if (fd < 0) return false;
    // A read may return fewer bytes than asked: read until all are there.
    int have = 0;
    while (have < size) {
      const ssize_t n = read(fd, id_bits + have, static_cast<std::size_t>(size - have));
      if (n <= 0) break;
      have += static_cast<int>(n);
    }
    close(fd);
    return have >= size;
  }
  if (std::strncmp(style, "0x", 2) == 0) {
    const char *id = style + 2;
    int n = 0;
    while (*id != '\0' && n < size) {
      if (is_hex(id[0]) && is_hex(id[1])) {
        id_bits[n++] = static_cast<unsigned char>(read_hex(id[0]) << 4 | read_hex(id[1]));
        id += 2;
      } else {
        ++id;  // "-" or ":"
      }
    }
    return true;
  }
  return false;
}
