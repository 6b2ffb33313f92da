// The cache of open files: keeps the number of open descriptors under a
// limit derived from the process's open-file limit, closing the least
// recently used cacheable file and reopening it by name on demand.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "libzel-internal.h"
#include "quill/alloc.h"

namespace {

// The most recently used file; its `lru_prev` is the least recently used.
zel *zel_last_cache = nullptr;
int open_files = 0;
int max_open_files = 0;

// The cache keeps one eighth of the open-file limit, and never fewer than
// this many descriptors.
constexpr long CACHE_LIMIT_DIVISOR = 8;
constexpr int CACHE_LIMIT_MINIMUM = 10;
// Reads larger than this go to the host in pieces.
constexpr zel_size_type READ_CHUNK = 0x800000;
constexpr mode_t NEW_FILE_MODE = 0666;

void insert(zel *azel) {
  if (zel_last_cache == nullptr) {
    azel->lru_next = azel;
    azel->lru_prev = azel;
  } else {
    azel->lru_next = zel_last_cache;
    azel->lru_prev = zel_last_cache->lru_prev;
    azel->lru_prev->lru_next = azel;
    azel->lru_next->lru_prev = azel;
  }
  zel_last_cache = azel;
}

void snip(zel *azel) {
  azel->lru_prev->lru_next = azel->lru_next;
  azel->lru_next->lru_prev = azel->lru_prev;
  if (azel == zel_last_cache) {
    zel_last_cache = azel->lru_next;
    if (azel == zel_last_cache) zel_last_cache = nullptr;
  }
}

// Closes the least recently used cacheable descriptor.  When no file may be
// closed, the cache holds more than its limit and that is not an error.
bool close_one() {
  if (zel_last_cache == nullptr) return true;
  zel *kill = nullptr;
  for (zel *to_kill = zel_last_cache->lru_prev;; to_kill = to_kill->lru_prev) {
    if (to_kill->cacheable) {
      kill = to_kill;
      break;
    }
    if (to_kill == zel_last_cache) break;
  }
  if (kill == nullptr) return true;
  kill->where = real_ftell(static_cast<FILE *>(kill->iostream));
  return zel_cache_delete(kill);
}

FILE *cache_stream(zel *azel, cache_flag flag) {
  if (azel == zel_last_cache && azel->iostream != nullptr)
    return static_cast<FILE *>(azel->iostream);
  return zel_cache_lookup_worker(azel, flag);
}

// Creates `name` afresh, neither following nor reusing anything found there.
FILE *create_exclusively(const char *name) {
  const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NEW_FILE_MODE);
  if (fd < 0) return nullptr;
  FILE *const stream = fdopen(fd, "w+");
  if (stream == nullptr) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return stream;
}

file_ptr cache_bread_1(FILE *f, void *buf, file_ptr nbytes) {
  const file_ptr nread = static_cast<file_ptr>(std::fread(buf, 1, nbytes, f));
  if (nread < nbytes) {
    if (std::ferror(f))
      zel_set_error(zel_error_system_call);
    else
      zel_set_error(zel_error_file_truncated);
  }
  return nread;
}

file_ptr cache_bread(zel *azel, void *buf, file_ptr nbytes) {
  FILE *const f = cache_stream(azel, CACHE_NORMAL);
  if (f == nullptr) return 0;
  file_ptr nread = 0;
  while (nread < nbytes) {
    const file_ptr chunk = nbytes - nread > static_cast<file_ptr>(READ_CHUNK)
                               ? static_cast<file_ptr>(READ_CHUNK)
                               : nbytes - nread;
    const file_ptr chunk_nread = cache_bread_1(f, static_cast<char *>(buf) + nread, chunk);
    // A failed first chunk's count is returned as it is.
    if (chunk_nread < 0 || (chunk_nread == 0 && nread == 0)) return chunk_nread;
    nread += chunk_nread;
    if (chunk_nread < chunk) break;
  }
  return nread;
}

file_ptr cache_bwrite(zel *azel, const void *where, file_ptr nbytes) {
  FILE *const f = cache_stream(azel, CACHE_NORMAL);
  if (f == nullptr) return 0;
  const file_ptr nwrite = static_cast<file_ptr>(std::fwrite(where, 1, nbytes, f));
  if (nwrite < nbytes && std::ferror(f)) {
    zel_set_error(zel_error_system_call);
    return -1;
  }
  return nwrite;
}

file_ptr cache_btell(zel *azel) {
  FILE *const f = cache_stream(azel, CACHE_NO_OPEN);
  if (f != nullptr) return real_ftell(f);
  // A closed file answers the position saved when the cache closed it: that
  // of the file owning the stream, which for a member is its archive.
  while (azel->my_archive != nullptr && !azel->my_archive->is_thin_archive)
    azel = azel->my_archive;
  return static_cast<file_ptr>(azel->where);
}

int cache_bseek(zel *azel, file_ptr offset, int whence) {
  FILE *const f = cache_stream(azel, whence != SEEK_SET ? CACHE_NORMAL : CACHE_NO_SEEK);
  if (f == nullptr) return -1;
  return real_fseek(f, offset, whence);
}

int cache_bclose(zel *azel) { return zel_cache_close(azel) ? 0 : -1; }

int cache_bflush(zel *azel) {
  FILE *const f = cache_stream(azel, CACHE_NO_OPEN);
  if (f == nullptr) return 0;
  const int sts = std::fflush(f);
  if (sts < 0) zel_set_error(zel_error_system_call);
  return sts;
}

int cache_bstat(zel *azel, struct stat *sb) {
  FILE *const f = cache_stream(azel, CACHE_NO_SEEK_ERROR);
  if (f == nullptr) return -1;
  const int sts = fstat(fileno(f), sb);
  if (sts < 0) zel_set_error(zel_error_system_call);
  return sts;
}

void *cache_bmmap(zel *azel, void *addr, zel_size_type len, int prot, int flags, file_ptr offset,
                  void **map_addr, zel_size_type *map_len) {
  FILE *const f = cache_stream(azel, CACHE_NO_SEEK_ERROR);
  if (f == nullptr) return ZEL_MMAP_FAILED;
  const file_ptr pagesize = getpagesize();
  offset += static_cast<file_ptr>(azel->origin);
  const file_ptr pg_offset = offset & ~(pagesize - 1);
  const zel_size_type pg_len = (len + (offset - pg_offset) + pagesize - 1) & ~(pagesize - 1);
  void *const ret = mmap(addr, pg_len, prot, flags, fileno(f), pg_offset);
  if (ret == MAP_FAILED) {
    zel_set_error(zel_error_system_call);
    return ZEL_MMAP_FAILED;
  }
  *map_addr = ret;
  *map_len = pg_len;
  return static_cast<char *>(ret) + (offset - pg_offset);
}

}  // namespace

const zel_iovec cache_iovec = {
    .bread = cache_bread,
    .bwrite = cache_bwrite,
    .btell = cache_btell,
    .bseek = cache_bseek,
    .bclose = cache_bclose,
    .bflush = cache_bflush,
    .bstat = cache_bstat,
    .bmmap = cache_bmmap,
};

int zel_cache_max_open() {
  if (max_open_files == 0) {
    long limit = 0;
    struct rlimit rlim;
    if (getrlimit(RLIMIT_NOFILE, &rlim) == 0 && rlim.rlim_cur != RLIM_INFINITY)
      limit = static_cast<long>(rlim.rlim_cur);
    else
      limit = sysconf(_SC_OPEN_MAX);
    const long max = limit / CACHE_LIMIT_DIVISOR;
    max_open_files = max < CACHE_LIMIT_MINIMUM ? CACHE_LIMIT_MINIMUM : static_cast<int>(max);
  }
  return max_open_files;
}

bool zel_cache_delete(zel *azel) {
  bool ret = true;
  if (std::fclose(static_cast<FILE *>(azel->iostream)) != 0) {
    ret = false;
    zel_set_error(zel_error_system_call);
  }
  snip(azel);
  azel->iostream = nullptr;
  --open_files;
  return ret;
}

bool zel_cache_init(zel *azel) {
  ZEL_ASSERT(azel->iostream != nullptr);
  if (open_files >= zel_cache_max_open() && !close_one()) return false;
  azel->iovec = &cache_iovec;
  insert(azel);
  ++open_files;
  return true;
}

bool zel_cache_close(zel *azel) {
  if (azel->iovec != &cache_iovec || azel->iostream == nullptr) return true;
  return zel_cache_delete(azel);
}

bool zel_cache_close_all() {
  bool ret = true;
  while (zel_last_cache != nullptr) ret &= zel_cache_close(zel_last_cache);
  return ret;
}

FILE *zel_open_file(zel *azel) {
  azel->cacheable = 1;
  if (open_files >= zel_cache_max_open() && !close_one()) return nullptr;

  FILE *stream = nullptr;
  if (azel->direction == read_direction) {
    stream = real_fopen(azel->filename, "r");
  } else if (azel->opened_once) {
    // Reopening a partly written output: its contents must survive, so a
    // failure here is a failure, never a truncation.
    stream = real_fopen(azel->filename, "r+");
  } else {
    struct stat s;
    bool removed = false;
    if (stat(azel->filename, &s) == 0 && s.st_size != 0)
      removed = unlink_if_ordinary(azel->filename) == 0;
    struct stat l;
    if (removed || lstat(azel->filename, &l) != 0) {
      // Nothing may be there now: whatever is, was planted since we looked.
      stream = create_exclusively(azel->filename);
    } else {
      // What was there and was kept (an empty file, a device) is written to.
      stream = real_fopen(azel->filename, "w+");
    }
    azel->opened_once = 1;
  }

  if (stream == nullptr) {
    zel_set_error(zel_error_system_call);
    return nullptr;
  }
  azel->iostream = stream;
  if (!zel_cache_init(azel)) {
    std::fclose(stream);
    azel->iostream = nullptr;
    return nullptr;
  }
  return stream;
}

FILE *zel_cache_lookup_worker(zel *azel, cache_flag flag) {
  if ((azel->flags & ZEL_IN_MEMORY) != 0) zel_abort();

  while (azel->my_archive != nullptr && !azel->my_archive->is_thin_archive)
    azel = azel->my_archive;

  if (azel->iostream != nullptr) {
    if (azel != zel_last_cache) {
      snip(azel);
      insert(azel);
    }
    return static_cast<FILE *>(azel->iostream);
  }
  if ((flag & CACHE_NO_OPEN) != 0) return nullptr;

  if (zel_open_file(azel) != nullptr) {
    if ((flag & CACHE_NO_SEEK) != 0) return static_cast<FILE *>(azel->iostream);
    if (real_fseek(static_cast<FILE *>(azel->iostream), static_cast<file_ptr>(azel->where),
                   SEEK_SET) == 0 ||
        (flag & CACHE_NO_SEEK_ERROR) != 0)
      return static_cast<FILE *>(azel->iostream);
    zel_set_error(zel_error_system_call);
  }
  _zel_error_handler("reopening %B: %s\n", azel, zel_errmsg(zel_get_error()));
  return nullptr;
}
