// The position-keeping I/O layer over a file's method table, which also
// hides archive membership, and the methods of in-memory files.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "libzel-internal.h"

namespace {

constexpr zel_size_type FILE_PTR_MAX = std::numeric_limits<file_ptr>::max();

// Files whose positions are relative to a container: members of archives
// that store their members (thin archives do not).
bool in_ordinary_archive(const zel *azel) {
  return azel->my_archive != nullptr && !azel->my_archive->is_thin_archive;
}

zel_in_memory *memory_of(zel *azel) { return static_cast<zel_in_memory *>(azel->iostream); }

zel_size_type round_to_step(zel_size_type n) {
  return (n + ZEL_IN_MEMORY_STEP - 1) & ~(ZEL_IN_MEMORY_STEP - 1);
}

// Makes the valid contents `newsize` bytes long, growing the buffer in
// steps and zero-filling what is new.  On failure the buffer is gone.
bool memory_grow(zel_in_memory *bim, zel_size_type newsize) {
  if (newsize > FILE_PTR_MAX) {
    zel_set_error(zel_error_file_too_big);
    return false;
  }
  const zel_size_type oldalloc = round_to_step(bim->size);
  const zel_size_type newalloc = round_to_step(newsize);
  if (newalloc > oldalloc) {
    bim->buffer = static_cast<zel_byte *>(zel_realloc_or_free(bim->buffer, newalloc));
    if (bim->buffer == nullptr) {
      bim->size = 0;
      return false;
    }
    std::memset(bim->buffer + bim->size, 0, newalloc - bim->size);
  }
  bim->size = newsize;
  return true;
}

file_ptr memory_bread(zel *azel, void *ptr, file_ptr size) {
  zel_in_memory *const bim = memory_of(azel);
  zel_size_type get = size;
  if (!zel_range_fits(azel->where, get, bim->size)) {
    get = azel->where < bim->size ? bim->size - azel->where : 0;
    zel_set_error(zel_error_file_truncated);
  }
  if (get != 0) std::memcpy(ptr, bim->buffer + azel->where, get);
  return static_cast<file_ptr>(get);
}

file_ptr memory_bwrite(zel *azel, const void *ptr, file_ptr size) {
  zel_in_memory *const bim = memory_of(azel);
  const zel_size_type n = size;
  if (n > FILE_PTR_MAX - azel->where) {
    zel_set_error(zel_error_file_too_big);
    return 0;
  }
  if (azel->where + n > bim->size && !memory_grow(bim, azel->where + n)) return 0;
  if (n != 0) std::memcpy(bim->buffer + azel->where, ptr, n);
  return size;
}

file_ptr memory_btell(zel *azel) { return static_cast<file_ptr>(azel->where); }

int memory_bseek(zel *azel, file_ptr position, int direction) {
  zel_in_memory *const bim = memory_of(azel);
  file_ptr nwhere = position;
  if (direction != SEEK_SET) {
    if (__builtin_add_overflow(static_cast<file_ptr>(azel->where), position, &nwhere)) {
      errno = EINVAL;
      return -1;
    }
  }
  if (nwhere < 0) {
    azel->where = 0;
    errno = EINVAL;
    return -1;
  }
  if (static_cast<zel_size_type>(nwhere) > bim->size) {
    if (azel->direction == write_direction || azel->direction == both_direction) {
      if (!memory_grow(bim, nwhere)) {
        bim->size = 0;
        errno = EINVAL;
        return -1;
      }
    } else {
      azel->where = bim->size;
      errno = EINVAL;
      zel_set_error(zel_error_file_truncated);
      return -1;
    }
  }
  return 0;
}

int memory_bclose(zel *azel) {
  zel_in_memory *const bim = memory_of(azel);
  if (bim != nullptr) {
    std::free(bim->buffer);
    std::free(bim);
  }
  azel->iostream = nullptr;
  return 0;
}

int memory_bflush(zel *) { return 0; }

int memory_bstat(zel *azel, struct stat *statbuf) {
  std::memset(statbuf, 0, sizeof *statbuf);
  statbuf->st_size = static_cast<off_t>(memory_of(azel)->size);
  return 0;
}

void *memory_bmmap(zel *, void *, zel_size_type, int, int, file_ptr, void **, zel_size_type *) {
  return ZEL_MMAP_FAILED;
}

}  // namespace

const zel_iovec _zel_memory_iovec = {
    .bread = memory_bread,
    .bwrite = memory_bwrite,
    .btell = memory_btell,
    .bseek = memory_bseek,
    .bclose = memory_bclose,
    .bflush = memory_bflush,
    .bstat = memory_bstat,
    .bmmap = memory_bmmap,
};

FILE *real_fopen(const char *filename, const char *modes) {
  // The host's "e" opens the descriptor close-on-exec at once.
  char cloexec_modes[8];
  if (std::strlen(modes) + 2 <= sizeof cloexec_modes) {
    std::strcpy(cloexec_modes, modes);
    std::strcat(cloexec_modes, "e");
    return std::fopen(filename, cloexec_modes);
  }
  FILE *const file = std::fopen(filename, modes);
  if (file != nullptr) {
    const int fd = fileno(file);
    const int fdflags = fcntl(fd, F_GETFD, 0);
    if (fdflags >= 0) fcntl(fd, F_SETFD, fdflags | FD_CLOEXEC);
  }
  return file;
}

file_ptr real_ftell(FILE *file) { return ftello(file); }

int real_fseek(FILE *file, file_ptr offset, int whence) { return fseeko(file, offset, whence); }

zel_size_type zel_bread(void *ptr, zel_size_type size, zel *azel) {
  if (azel->arelt_data != nullptr) {
    // A member's reads stop at its end.
    const zel_size_type maxbytes = arelt_size(azel);
    if (azel->where >= maxbytes) return 0;
    if (size > maxbytes - azel->where) size = maxbytes - azel->where;
  }
  if (azel->iovec == nullptr) return 0;
  if (size > FILE_PTR_MAX) {
    zel_set_error(zel_error_file_too_big);
    return 0;
  }
  const file_ptr nread = azel->iovec->bread(azel, ptr, static_cast<file_ptr>(size));
  if (nread != -1) azel->where += nread;
  return static_cast<zel_size_type>(nread);
}

namespace {

// Where `offset` of a file or archive member lies in the file that holds
// it; false when that overflows.
bool offset_in_file(zel *azel, zel_size_type offset, zel_size_type *file_offset) {
  *file_offset = offset;
  for (zel *b = azel; in_ordinary_archive(b); b = b->my_archive)
    if (__builtin_add_overflow(*file_offset, static_cast<zel_size_type>(b->origin), file_offset))
      return false;
  return true;
}

}  // namespace

const zel_byte *_zel_mapped_file(zel *azel, zel_size_type *length) {
  if ((azel->flags & ZEL_IN_MEMORY) != 0) return nullptr;
  zel_size_type origin = 0;
  if (!offset_in_file(azel, 0, &origin)) return nullptr;
  zel_size_type map_length = 0;
  const zel_byte *const map = _zel_cache_mapping(azel, &map_length);
  if (map == nullptr || origin > map_length) return nullptr;
  *length = map_length - origin;
  if (azel->arelt_data != nullptr && arelt_size(azel) < *length) *length = arelt_size(azel);
  return map + origin;
}

const zel_byte *_zel_mapped_bytes(zel *azel, zel_size_type offset, zel_size_type size) {
  if ((azel->flags & ZEL_IN_MEMORY) != 0) return nullptr;
  if (azel->arelt_data != nullptr && !zel_range_fits(offset, size, arelt_size(azel)))
    return nullptr;
  zel_size_type file_offset = 0;
  if (!offset_in_file(azel, offset, &file_offset)) return nullptr;
  zel_size_type length = 0;
  const zel_byte *const map = _zel_cache_mapping(azel, &length);
  if (map == nullptr || !zel_range_fits(file_offset, size, length)) return nullptr;
  return map + file_offset;
}

bool _zel_process_written_bytes(zel *azel, file_ptr offset, zel_size_type size,
                                void (*process)(const void *, std::size_t, void *), void *arg) {
  if (azel->iovec == nullptr || offset < 0 || size == 0) return false;
  // A mapping past the file's end would fault on use; such a range is read.
  struct stat status;
  if (azel->iovec->bstat(azel, &status) != 0 || !S_ISREG(status.st_mode) ||
      !zel_range_fits(static_cast<zel_size_type>(offset), size,
                      static_cast<zel_size_type>(status.st_size)))
    return false;
  const zel_error_type before = zel_get_error();
  void *map_addr = nullptr;
  zel_size_type map_len = 0;
  void *const bytes =
      azel->iovec->bmmap(azel, nullptr, size, PROT_READ, MAP_SHARED, offset, &map_addr, &map_len);
  if (bytes == ZEL_MMAP_FAILED) {
    zel_set_error(before);
    return false;
  }
  // A window at a time: the pages digested leave the resident set at once
  // instead of with the mapping (a large link's text is 15 MB, mapped as
  // the link ends, when it holds the most memory).
  constexpr zel_size_type WINDOW = 2 * 1024 * 1024;
  const auto page = static_cast<std::uintptr_t>(getpagesize());
  const auto base = reinterpret_cast<std::uintptr_t>(map_addr);
  std::uintptr_t dropped = base;
  for (zel_size_type done = 0; done < size;) {
    const zel_size_type n = std::min(WINDOW, size - done);
    process(static_cast<const zel_byte *>(bytes) + done, n, arg);
    done += n;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(bytes) + done) & ~(page - 1);
    if (end > dropped) {
      madvise(reinterpret_cast<void *>(dropped), end - dropped, MADV_DONTNEED);
      dropped = end;
    }
  }
  munmap(map_addr, map_len);
  return true;
}

zel_size_type zel_bwrite(const void *ptr, zel_size_type size, zel *azel) {
  if (azel->iovec == nullptr) return 0;
  if (size > FILE_PTR_MAX) {
    zel_set_error(zel_error_file_too_big);
    return 0;
  }
  // A method that knows why it wrote short leaves its own error; only an
  // unexplained short count is taken as a full device.
  const zel_error_type before = zel_get_error();
  zel_set_error(zel_error_no_error);
  const file_ptr nwrote = azel->iovec->bwrite(azel, ptr, static_cast<file_ptr>(size));
  if (nwrote != -1) azel->where += nwrote;
  if (static_cast<zel_size_type>(nwrote) != size) {
    if (zel_get_error() == zel_error_no_error) {
      errno = ENOSPC;
      zel_set_error(zel_error_system_call);
    }
  } else {
    zel_set_error(before);
  }
  return static_cast<zel_size_type>(nwrote);
}

bool _zel_read_at(zel *azel, void *ptr, zel_size_type size, file_ptr position) {
  if (position >= 0 && azel->arelt_data == nullptr && size <= FILE_PTR_MAX &&
      _zel_cache_read_at(azel, ptr, static_cast<file_ptr>(size), position) != -2) {
    azel->where = static_cast<ufile_ptr>(position) + size;
    return true;
  }
  if (zel_seek(azel, position, SEEK_SET) != 0) return false;
  if (zel_bread(ptr, size, azel) == size) return true;
  // A short read that no failure explains (a member's end) is the end of
  // the file.
  if (zel_get_error() != zel_error_system_call) zel_set_error(zel_error_file_truncated);
  return false;
}

bool _zel_write_at(zel *azel, const void *ptr, zel_size_type size, file_ptr position) {
  if (position >= 0 && size <= FILE_PTR_MAX) {
    const file_ptr put = _zel_cache_write_at(azel, ptr, static_cast<file_ptr>(size), position);
    if (put != -2) {
      azel->where = static_cast<ufile_ptr>(position);
      if (put != static_cast<file_ptr>(size)) return false;
      azel->where += size;
      return true;
    }
  }
  return zel_seek(azel, position, SEEK_SET) == 0 && zel_bwrite(ptr, size, azel) == size;
}

file_ptr zel_tell(zel *azel) {
  if (azel->iovec == nullptr) return 0;
  file_ptr ptr = azel->iovec->btell(azel);
  for (zel *b = azel; in_ordinary_archive(b); b = b->my_archive) ptr -= b->origin;
  azel->where = ptr;
  return ptr;
}

int zel_seek(zel *azel, file_ptr position, int direction) {
  ZEL_ASSERT(direction == SEEK_SET || direction == SEEK_CUR);
  if (direction != SEEK_SET && direction != SEEK_CUR) return -1;
  if (direction == SEEK_CUR && position == 0) return 0;
  // Members of ordinary archives share the archive's stream, so they are
  // always really positioned.
  if (!in_ordinary_archive(azel) && direction == SEEK_SET &&
      static_cast<ufile_ptr>(position) == azel->where)
    return 0;

  file_ptr file_position = position;
  if (direction == SEEK_SET)
    for (zel *b = azel; in_ordinary_archive(b); b = b->my_archive) file_position += b->origin;

  const int result =
      azel->iovec != nullptr ? azel->iovec->bseek(azel, file_position, direction) : -1;
  if (result == 0) {
    if (direction == SEEK_SET)
      azel->where = position;
    else
      azel->where += position;
    return 0;
  }
  const int saved = errno;
  zel_tell(azel);
  if (saved == EINVAL) {
    zel_set_error(zel_error_file_truncated);
  } else {
    errno = saved;
    zel_set_error(zel_error_system_call);
  }
  return result;
}

int zel_flush(zel *azel) { return azel->iovec != nullptr ? azel->iovec->bflush(azel) : 0; }

int zel_stat(zel *azel, struct stat *statbuf) {
  const int result = azel->iovec != nullptr ? azel->iovec->bstat(azel, statbuf) : -1;
  if (result < 0) zel_set_error(zel_error_system_call);
  return result;
}

zel_size_type _zel_file_size(zel *azel) {
  if (azel->my_archive != nullptr && azel->arelt_data != nullptr) return arelt_size(azel);
  if ((azel->flags & ZEL_IN_MEMORY) != 0 && azel->iostream != nullptr)
    return static_cast<const zel_in_memory *>(azel->iostream)->size;
  struct stat statbuf;
  if (azel->iovec != nullptr && azel->iovec->bstat(azel, &statbuf) == 0 &&
      S_ISREG(statbuf.st_mode) && statbuf.st_size > 0)
    return static_cast<zel_size_type>(statbuf.st_size);
  return ~zel_size_type{0};
}
