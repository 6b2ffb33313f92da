// Separate debug files: reading ".gnu_debuglink" and ".gnu_debugaltlink",
// searching for the file that they name, and writing ".gnu_debuglink".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libzel-internal.h"
#include "quill/alloc.h"
#include "quill/paths.h"
#include "zel-compress.h"
#include "zel-debuglink.h"

namespace {

constexpr const char DEBUGLINK_SECTION[] = ".gnu_debuglink";
constexpr const char DEBUGALTLINK_SECTION[] = ".gnu_debugaltlink";
constexpr const char DEBUG_SUBDIRECTORY[] = ".debug/";
constexpr const char DEFAULT_DEBUG_DIRECTORY[] = ".";
constexpr flagword DEBUGLINK_FLAGS = CONTENTS | READONLY | DEBUGGING;
constexpr zel_size_type CRC_SIZE = 4;
constexpr zel_size_type CRC_ALIGNMENT = 4;
constexpr std::size_t CRC_CHUNK = 8192;

// The reflected polynomial of the ISO 3309 CRC.
constexpr std::uint32_t CRC_POLYNOMIAL = 0xedb88320;

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < table.size(); ++n) {
    std::uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? CRC_POLYNOMIAL ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> crc_table = make_crc_table();

// The CRC field follows the name's terminator, aligned to 4 bytes.
zel_size_type crc_offset(zel_size_type name_length) {
  return (name_length + CRC_ALIGNMENT) & ~(CRC_ALIGNMENT - 1);
}

// Opens `name` for reading only when it is a regular file, so that a FIFO or
// a device named by a link can neither block the open nor the reads; -1
// with errno set otherwise.
int open_regular_file(const char *name) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat statbuf;
  if (fstat(fd, &statbuf) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  if (!S_ISREG(statbuf.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// The CRC of the whole file behind `fd`; false on a read error.
bool crc_of_file(int fd, std::uint32_t *crc) {
  unsigned char buffer[CRC_CHUNK];
  std::uint32_t value = 0;
  while (true) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    value = zel_calc_gnu_debuglink_crc32(value, buffer, static_cast<zel_size_type>(count));
  }
  *crc = value;
  return true;
}

// Whether the link's name for the file is a plain base name.  The name comes
// from the file being read: a directory part would let it point anywhere.
const char *safe_link_name(const char *name) {
  const char *const base = lbasename(name);
  if (*base == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return nullptr;
  return base;
}

bool separate_debug_file_exists(const char *name, std::uint32_t crc) {
  const int fd = open_regular_file(name);
  if (fd < 0) return false;
  std::uint32_t file_crc = 0;
  const bool read = crc_of_file(fd, &file_crc);
  close(fd);
  return read && file_crc == crc;
}

bool separate_alt_debug_file_exists(const char *name, std::uint32_t) {
  const int fd = open_regular_file(name);
  if (fd < 0) return false;
  close(fd);
  return true;
}

char *get_alt_link_name(zel *azel, std::uint32_t *crc) {
  // The alternate file is matched by name alone.
  *crc = 0;
  zel_size_type buildid_len = 0;
  zel_byte *buildid = nullptr;
  char *const name = zel_get_alt_debug_link_info(azel, &buildid_len, &buildid);
  std::free(buildid);
  return name;
}

// The directory part of `path`, up to and including its last '/', or empty.
std::string directory_of(const char *path) {
  const char *const slash = std::strrchr(path, '/');
  return slash != nullptr ? std::string(path, slash + 1) : std::string();
}

char *find_separate_debug_file(zel *azel, const char *dir,
                               char *(*get_func)(zel *, std::uint32_t *),
                               bool (*check_func)(const char *, std::uint32_t)) {
  if (azel->filename == nullptr) {
    zel_set_error(zel_error_invalid_operation);
    return nullptr;
  }
  if (dir == nullptr) dir = DEFAULT_DEBUG_DIRECTORY;

  std::uint32_t crc32 = 0;
  char *const link = get_func(azel, &crc32);
  if (link == nullptr) return nullptr;
  const char *const name = link[0] != '\0' ? safe_link_name(link) : nullptr;
  if (name == nullptr) {
    std::free(link);
    zel_set_error(zel_error_no_debug_section);
    return nullptr;
  }

  const std::string file_dir = directory_of(azel->filename);
  char *const canonical = lrealpath(azel->filename);
  const std::string canon_dir = canonical != nullptr ? directory_of(canonical) : std::string();
  std::free(canonical);

  const std::size_t dir_length = std::strlen(dir);
  const bool add_slash =
      dir_length > 1 && dir[dir_length - 1] != '/' && (canon_dir.empty() || canon_dir[0] != '/');
  const std::string candidates[] = {
      file_dir + name,
      file_dir + DEBUG_SUBDIRECTORY + name,
      std::string(dir) + (add_slash ? "/" : "") + canon_dir + name,
  };

  char *found = nullptr;
  for (const std::string &candidate : candidates)
    if (check_func(candidate.c_str(), crc32)) {
      found = xstrdup(candidate.c_str());
      break;
    }
  std::free(link);
  return found;
}

// The whole contents of a section and their size, or null.
zel_byte *section_bytes(zel *azel, asection *sect, zel_size_type *size) {
  zel_byte *contents;
  if (!zel_malloc_and_get_section(azel, sect, &contents)) {
    std::free(contents);
    return nullptr;
  }
  *size = sect->rawsize != 0 && azel->direction != write_direction ? sect->rawsize : sect->size;
  return contents;
}

}  // namespace

std::uint32_t zel_calc_gnu_debuglink_crc32(std::uint32_t crc, const unsigned char *buf,
                                           zel_size_type len) {
  crc = ~crc;
  for (zel_size_type i = 0; i < len; ++i) crc = crc_table[(crc ^ buf[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

char *zel_get_debug_link_info(zel *azel, std::uint32_t *crc32_out) {
  ZEL_ASSERT(azel != nullptr);
  ZEL_ASSERT(crc32_out != nullptr);
  if (azel == nullptr || crc32_out == nullptr) return nullptr;
  asection *const sect = zel_get_section_by_name(azel, DEBUGLINK_SECTION);
  if (sect == nullptr) return nullptr;

  zel_size_type size = 0;
  zel_byte *const contents = section_bytes(azel, sect, &size);
  if (contents == nullptr) return nullptr;
  const zel_size_type name_length = strnlen(reinterpret_cast<const char *>(contents), size);
  const zel_size_type offset = crc_offset(name_length);
  if (!zel_range_fits(offset, CRC_SIZE, size)) {
    std::free(contents);
    return nullptr;
  }
  *crc32_out = static_cast<std::uint32_t>(azel->xvec->zel_getx32(contents + offset));
  return reinterpret_cast<char *>(contents);
}

char *zel_get_alt_debug_link_info(zel *azel, zel_size_type *buildid_len, zel_byte **buildid_out) {
  ZEL_ASSERT(azel != nullptr);
  ZEL_ASSERT(buildid_len != nullptr);
  ZEL_ASSERT(buildid_out != nullptr);
  if (azel == nullptr || buildid_len == nullptr || buildid_out == nullptr) return nullptr;
  *buildid_out = nullptr;
  asection *const sect = zel_get_section_by_name(azel, DEBUGALTLINK_SECTION);
  if (sect == nullptr) return nullptr;

  zel_size_type size = 0;
  zel_byte *const contents = section_bytes(azel, sect, &size);
  if (contents == nullptr) return nullptr;
  const zel_size_type name_length = strnlen(reinterpret_cast<const char *>(contents), size);
  // Nothing after the terminator (or no terminator at all): no build ID.
  if (name_length + 1 >= size) {
    std::free(contents);
    return nullptr;
  }
  const zel_size_type id_offset = name_length + 1;
  const zel_size_type id_length = size - id_offset;
  zel_byte *const id = static_cast<zel_byte *>(zel_malloc(id_length));
  if (id == nullptr) {
    std::free(contents);
    return nullptr;
  }
  std::memcpy(id, contents + id_offset, id_length);
  *buildid_len = id_length;
  *buildid_out = id;
  return reinterpret_cast<char *>(contents);
}

char *zel_follow_gnu_debuglink(zel *azel, const char *dir) {
  return find_separate_debug_file(azel, dir, zel_get_debug_link_info, separate_debug_file_exists);
}

char *zel_follow_gnu_debugaltlink(zel *azel, const char *dir) {
  return find_separate_debug_file(azel, dir, get_alt_link_name, separate_alt_debug_file_exists);
}

asection *zel_create_gnu_debuglink_section(zel *azel, const char *filename) {
  if (azel == nullptr || filename == nullptr ||
      zel_get_section_by_name(azel, DEBUGLINK_SECTION) != nullptr) {
    zel_set_error(zel_error_invalid_operation);
    return nullptr;
  }
  asection *const sect = zel_make_section_with_flags(azel, DEBUGLINK_SECTION, DEBUGLINK_FLAGS);
  if (sect == nullptr) return nullptr;
  const zel_size_type size = crc_offset(std::strlen(lbasename(filename))) + CRC_SIZE;
  if (!zel_set_section_size(azel, sect, size)) return nullptr;
  return sect;
}

bool zel_fill_in_gnu_debuglink_section(zel *azel, asection *sect, const char *filename) {
  if (azel == nullptr || sect == nullptr || filename == nullptr) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  const int fd = open_regular_file(filename);
  if (fd < 0) {
    zel_set_error(zel_error_system_call);
    return false;
  }
  std::uint32_t crc = 0;
  const bool read = crc_of_file(fd, &crc);
  const int saved = errno;
  close(fd);
  if (!read) {
    errno = saved;
    zel_set_error(zel_error_system_call);
    return false;
  }

  const char *const base = lbasename(filename);
  const zel_size_type offset = crc_offset(std::strlen(base));
  const zel_size_type size = offset + CRC_SIZE;
  zel_byte *const contents = static_cast<zel_byte *>(zel_zmalloc(size));
  if (contents == nullptr) return false;
  std::memcpy(contents, base, std::strlen(base));
  azel->xvec->zel_putx32(crc, contents + offset);
  const bool written = zel_set_section_contents(azel, sect, contents, 0, size);
  std::free(contents);
  return written;
}
