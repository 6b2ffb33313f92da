// The cache of open files: keeps the number of open descriptors under a
// limit derived from the process's open-file limit, closing the least
// recently used cacheable file and reopening it by name on demand.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <new>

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
// Regular files open for reading only are mapped whole, privately, when
// reading begins: reads are then copies out of the mapping, a seek costs no
// system call (the stream asks the system on every seek, even one within its
// buffer), and readers that only look at the bytes take them where they lie
// (`_zel_cache_mapping`).  Where the mapping cannot be made, the file is
// read with positioned reads through a buffer of its own, so that the many
// small members of an archive share reads.  Buffer fills start on a page
// boundary so that going back a little stays in the buffer.
constexpr file_ptr READ_BUFFER_SIZE = 64 * 1024;
constexpr file_ptr READ_BUFFER_ALIGN = 4096;
// The stream buffer of an output that asks for a large one (an archive
// being written, whose members are copied in).
constexpr std::size_t WRITE_BUFFER_SIZE = 1024 * 1024;
// Regular files opened for writing only are written with positioned writes
// from buffers of their own, each holding a run of consecutive bytes: a
// stream open for update flushes on every seek and then reads the block it
// lands in, four system calls for each section of a link.  A link writes
// each input's sections into several output sections and comes back to
// fill the gaps between them, so a few runs stay open at once.
constexpr file_ptr WRITE_RUN_SIZE = 256 * 1024;
constexpr int WRITE_RUNS = 8;
// A run goes on across a gap up to this long that lies where the file
// holds nothing yet (so reads as zeros): alignment padding between the
// sections of a link, which nothing writes.
constexpr file_ptr WRITE_RUN_GAP = 4096;

}  // namespace

struct zel_stream_state {
  bool positioned_reads;  // a regular file open for reading only, read through `data`
  // A regular file open for writing only: `data` holds the `length` bytes
  // written from `start` on and not yet handed to the system.
  bool positioned_writes;
  // Positioned writes: the byte ranges handed to the system, merged, by
  // start (the file holds nothing written outside them), and the buffered
  // runs, which never overlap.
  std::map<file_ptr, file_ptr> *written;
  struct write_run {
    zel_byte *data;
    file_ptr start;
    file_ptr length;  // 0: the run is free
    unsigned long used;
  } runs[WRITE_RUNS];
  write_run *last;  // the run written last, or null
  // While `last_clear_known`: from the end of the run written last, bytes
  // up to `runs_clear_to` lie in no other run and bytes up to
  // `written_clear_to` were never handed to the system, so that the run may
  // grow that far without looking at the others.  Both stay true while it
  // grows within them; anything else that changes the runs or the written
  // ranges forgets them.
  bool last_clear_known;
  file_ptr runs_clear_to;
  file_ptr written_clear_to;
  unsigned long clock;
  struct stat status;     // taken once, when reading began (positioned reads only)
  // Positioned reads: the whole file, mapped privately (null when it could
  // not be), and its length, the size `status` gave.  It stays until the
  // file is closed for good, across closes of the descriptor by the cache,
  // so that views handed out stay valid.
  const zel_byte *map;
  file_ptr map_length;
  zel_byte *data;         // `capacity` bytes, allocated on the first fill
  file_ptr capacity;      // READ_BUFFER_SIZE, or less for a smaller file
  file_ptr start;         // file position of data[0]
  file_ptr length;        // valid bytes from `start`
  file_ptr position;      // where the next read starts
  char *write_buffer;     // the stream's own buffer when it was given a large one
};

namespace {

// The file that holds the stream: members of ordinary archives read through
// their archive's.
zel *stream_owner(zel *azel) {
  while (azel->my_archive != nullptr && !azel->my_archive->is_thin_archive)
    azel = azel->my_archive;
  return azel;
}

file_ptr pwrite_all(int fd, const void *buf, file_ptr nbytes, file_ptr offset) {
  const char *p = static_cast<const char *>(buf);
  file_ptr done = 0;
  while (done < nbytes) {
    const ssize_t put =
        pwrite(fd, p + done, static_cast<std::size_t>(nbytes - done), offset + done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return -1;
    done += put;
  }
  return done;
}

// Records that [from, to) went to the file.
void note_written(zel_stream_state *st, file_ptr from, file_ptr to) {
  st->last_clear_known = false;
  std::map<file_ptr, file_ptr> &w = *st->written;
  auto it = w.upper_bound(from);
  if (it != w.begin() && std::prev(it)->second >= from) {
    --it;
    from = it->first;
    if (it->second > to) to = it->second;
    it = w.erase(it);
  }
  while (it != w.end() && it->first <= to) {
    if (it->second > to) to = it->second;
    it = w.erase(it);
  }
  w.emplace(from, to);
}

// Whether nothing in [from, to) went to the file yet.
bool unwritten(const zel_stream_state *st, file_ptr from, file_ptr to) {
  auto it = st->written->lower_bound(to);
  return it == st->written->begin() || std::prev(it)->second <= from;
}

using write_run = zel_stream_state::write_run;

bool overlaps(const write_run &r, file_ptr from, file_ptr to) {
  return r.length != 0 && r.start < to && from < r.start + r.length;
}

// Hands one buffered run of an output to the system.
bool flush_one(zel_stream_state *st, int fd, write_run &r) {
  if (r.length == 0) return true;
  st->last_clear_known = false;
  const file_ptr length = r.length;
  r.length = 0;
  note_written(st, r.start, r.start + length);
  if (pwrite_all(fd, r.data, length, r.start) == length) return true;
  zel_set_error(zel_error_system_call);
  return false;
}

// Hands every run but `keep` that overlaps [from, to) to the system, so
// that bytes written after them reach the file after them.
bool flush_overlapping(zel_stream_state *st, int fd, file_ptr from, file_ptr to,
                       const write_run *keep) {
  bool ok = true;
  for (write_run &r : st->runs)
    if (&r != keep && overlaps(r, from, to)) ok &= flush_one(st, fd, r);
  return ok;
}

// Hands every buffered run of an output to the system.
bool flush_run(zel_stream_state *st, int fd) {
  bool ok = true;
  for (write_run &r : st->runs) ok &= flush_one(st, fd, r);
  return ok;
}

// After the stream is closed: its buffers go.  An output's run still
// buffered is written first while its stream is open.
void free_stream_state(zel *owner) {
  if (owner->stream_state == nullptr) return;
  if (owner->stream_state->positioned_writes && owner->iostream != nullptr)
    flush_run(owner->stream_state, fileno(static_cast<FILE *>(owner->iostream)));
  if (owner->stream_state->map != nullptr)
    munmap(const_cast<zel_byte *>(owner->stream_state->map),
           static_cast<std::size_t>(owner->stream_state->map_length));
  std::free(owner->stream_state->data);
  for (write_run &r : owner->stream_state->runs) std::free(r.data);
  std::free(owner->stream_state->write_buffer);
  delete owner->stream_state->written;
  std::free(owner->stream_state);
  owner->stream_state = nullptr;
}

// The state of a file open for reading whose open stream is `f`, made on
// first use; null when positioned reads do not serve it (a file that is
// written, not a regular file, or no memory), and the stream is used as it is.
zel_stream_state *positioned(zel *azel, FILE *f) {
  zel *const owner = stream_owner(azel);
  if (owner->stream_state != nullptr)
    return owner->stream_state->positioned_reads ? owner->stream_state : nullptr;
  if (owner->direction != read_direction || (owner->flags & ZEL_IN_MEMORY) != 0) return nullptr;
  auto *const st = static_cast<zel_stream_state *>(std::calloc(1, sizeof(zel_stream_state)));
  if (st == nullptr) return nullptr;
  st->positioned_reads = fstat(fileno(f), &st->status) == 0 && S_ISREG(st->status.st_mode);
  if (st->positioned_reads) {
    // Nothing has been read through the stream.  One that the cache opened
    // by name stands where the file's saved position says; a caller's
    // descriptor may stand anywhere.
    st->position = owner->cacheable ? static_cast<file_ptr>(owner->where) : real_ftell(f);
    if (st->position < 0) st->positioned_reads = false;
    // A small file needs no more buffer than its own pages.
    const file_ptr pages = (static_cast<file_ptr>(st->status.st_size) + READ_BUFFER_ALIGN - 1) &
                           ~(READ_BUFFER_ALIGN - 1);
    st->capacity = pages < READ_BUFFER_ALIGN    ? READ_BUFFER_ALIGN
                   : pages < READ_BUFFER_SIZE ? pages
                                              : READ_BUFFER_SIZE;
    const auto size = static_cast<std::size_t>(st->status.st_size);
    if (st->positioned_reads && size != 0 &&
        static_cast<off_t>(size) == st->status.st_size) {
      // Private and writable: a reader that takes records where they lie as
      // its own may edit them; nothing reaches the file.
      void *const map =
          mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fileno(f), 0);
      if (map != MAP_FAILED) {
        st->map = static_cast<const zel_byte *>(map);
        st->map_length = static_cast<file_ptr>(size);
      }
    }
  }
  owner->stream_state = st;
  return st->positioned_reads ? st : nullptr;
}

file_ptr pread_some(int fd, void *buf, file_ptr nbytes, file_ptr offset) {
  for (;;) {
    const ssize_t got = pread(fd, buf, static_cast<std::size_t>(nbytes), offset);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// The state of a file open for writing whose open stream is `f`, made on
// first use; null when positioned writes do not serve it (a file that is
// also read or updated, not a regular file, a stream given a large buffer
// of its own, or no memory).
zel_stream_state *written(zel *azel, FILE *f) {
  zel *const owner = stream_owner(azel);
  if (owner->stream_state != nullptr)
    return owner->stream_state->positioned_writes ? owner->stream_state : nullptr;
  if (owner->direction != write_direction || (owner->flags & ZEL_IN_MEMORY) != 0) return nullptr;
  struct stat status;
  if (fstat(fileno(f), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  auto *const st = static_cast<zel_stream_state *>(std::calloc(1, sizeof(zel_stream_state)));
  if (st == nullptr) return nullptr;
  // Whatever the stream holds goes out first; from here on only positioned
  // writes touch the file.
  st->position = owner->cacheable ? static_cast<file_ptr>(owner->where) : real_ftell(f);
  st->written = new (std::nothrow) std::map<file_ptr, file_ptr>;
  st->positioned_writes = st->written != nullptr && std::fflush(f) == 0 && st->position >= 0;
  if (st->positioned_writes && status.st_size != 0) (*st->written)[0] = status.st_size;
  st->capacity = WRITE_RUN_SIZE;
  owner->stream_state = st;
  return st->positioned_writes ? st : nullptr;
}

// The limits of the run written last, `run`, as last_clear_known keeps
// them: the nearest byte at or after its end that another run holds, and
// the nearest that went to the file.
void find_last_clear(zel_stream_state *st, const write_run *run) {
  constexpr file_ptr none = std::numeric_limits<file_ptr>::max();
  const file_ptr end = run->start + run->length;
  file_ptr runs_to = none;
  for (const write_run &o : st->runs)
    if (&o != run && o.length != 0 && o.start + o.length > end)
      runs_to = std::min(runs_to, std::max(o.start, end));
  // Written ranges are merged and ordered: only the one starting at or
  // before the end can reach over it.
  auto it = st->written->upper_bound(end);
  file_ptr written_to = it == st->written->end() ? none : it->first;
  if (it != st->written->begin() && std::prev(it)->second > end) written_to = end;
  st->runs_clear_to = runs_to;
  st->written_clear_to = written_to;
  st->last_clear_known = true;
}

// The first two cases of positioned_write: bytes at `from` that land in the
// run written last or go on with it are put there, `nbytes` of `fill` when
// `buf` is null; false, with nothing done, for any others.  Inline: it is
// the whole of the final link's 230,000 writes of sections and paddings.
__attribute__((always_inline)) inline bool write_at_last_run(zel_stream_state *st, file_ptr from,
                                                             const void *buf, int fill,
                                                             file_ptr nbytes) {
  const file_ptr to = from + nbytes;
  write_run *const run = st->last;
  if (run == nullptr) return false;
  const file_ptr end = run->start + run->length;
  // Bytes inside the run written last (the padding of a link, written after
  // the sections around it) change only that run: no other overlaps it.
  if (from < run->start || to > end) {
    // Bytes that follow it, at once or after a short gap that the file holds
    // nothing in (the next section of a link), go on with it when no other
    // run lies anywhere from its end to theirs: the search of
    // positioned_write would take this run and flush nothing.
    if (run->length == 0 || nbytes == 0 || from < end || from - end > WRITE_RUN_GAP ||
        to - run->start > st->capacity)
      return false;
    if (!st->last_clear_known) find_last_clear(st, run);
    if (to > st->runs_clear_to || from > st->written_clear_to) return false;
    if (end < from) std::memset(run->data + (end - run->start), 0, static_cast<std::size_t>(from - end));
    run->length = to - run->start;
  }
  zel_byte *const at = run->data + (from - run->start);
  if (buf != nullptr)
    std::memcpy(at, buf, static_cast<std::size_t>(nbytes));
  else
    std::memset(at, fill, static_cast<std::size_t>(nbytes));
  run->used = ++st->clock;
  st->position = to;
  return true;
}

// Writes at the output's position into a buffered run when the bytes fall
// within it or follow it (the run then holds the latest bytes of all it
// covers), or follow it after a short gap of bytes that neither the file
// nor another run holds: those are zeros in the run, as the file would
// read.  Otherwise the bytes start a run of their own, in place of the one
// used longest ago when none is free.
file_ptr positioned_write(zel_stream_state *st, int fd, const void *buf, file_ptr nbytes) {
  const file_ptr from = st->position;
  const file_ptr to = from + nbytes;
  if (write_at_last_run(st, from, buf, 0, nbytes)) return nbytes;
  // The runs or the written ranges change below.
  st->last_clear_known = false;
  write_run *run = nullptr;
  file_ptr gap_from = 0;
  for (write_run &r : st->runs) {
    if (r.length == 0 || from < r.start || to - r.start > st->capacity) continue;
    const file_ptr end = r.start + r.length;
    if (from <= end) {
      run = &r;
      gap_from = from;
      break;
    }
    if (from - end <= WRITE_RUN_GAP && unwritten(st, end, from)) {
      bool clear = true;
      for (const write_run &o : st->runs)
        if (&o != &r && overlaps(o, end, from)) clear = false;
      if (clear) {
        run = &r;
        gap_from = end;
        break;
      }
    }
  }
  if (!flush_overlapping(st, fd, from, to, run)) return -1;
  if (run == nullptr && nbytes >= st->capacity) {
    note_written(st, from, to);
    if (pwrite_all(fd, buf, nbytes, from) != nbytes) {
      zel_set_error(zel_error_system_call);
      return -1;
    }
    st->position = to;
    return nbytes;
  }
  if (run == nullptr) {
    for (write_run &r : st->runs)
      if (run == nullptr || r.length == 0 || (run->length != 0 && r.used < run->used)) run = &r;
    if (!flush_one(st, fd, *run)) return -1;
    if (run->data == nullptr) {
      run->data = static_cast<zel_byte *>(std::malloc(static_cast<std::size_t>(st->capacity)));
      if (run->data == nullptr) {
        zel_set_error(zel_error_no_memory);
        return -1;
      }
    }
    run->start = from;
    gap_from = from;
  }
  if (gap_from < from)
    std::memset(run->data + (gap_from - run->start), 0, static_cast<std::size_t>(from - gap_from));
  std::memcpy(run->data + (from - run->start), buf, static_cast<std::size_t>(nbytes));
  if (to - run->start > run->length) run->length = to - run->start;
  run->used = ++st->clock;
  st->last = run;
  st->position = to;
  return nbytes;
}

// Reading back what an output holds: the buffered run first goes out.
file_ptr written_read(zel_stream_state *st, int fd, void *buf, file_ptr nbytes) {
  if (!flush_run(st, fd)) return -1;
  char *const out = static_cast<char *>(buf);
  file_ptr done = 0;
  while (done < nbytes) {
    const file_ptr remaining = nbytes - done;
    const file_ptr chunk = remaining > static_cast<file_ptr>(READ_CHUNK)
                               ? static_cast<file_ptr>(READ_CHUNK)
                               : remaining;
    const file_ptr got = pread_some(fd, out + done, chunk, st->position);
    if (got <= 0) {
      zel_set_error(got < 0 ? zel_error_system_call : zel_error_file_truncated);
      return done == 0 && got < 0 ? -1 : done;
    }
    done += got;
    st->position += got;
  }
  return done;
}

file_ptr positioned_read(zel_stream_state *st, int fd, void *buf, file_ptr nbytes) {
  char *const out = static_cast<char *>(buf);
  if (st->map != nullptr) {
    // The file is read as it was when it was mapped: bytes past its size
    // then are past its end.
    const file_ptr pos = st->position;
    const file_ptr avail = pos < st->map_length ? st->map_length - pos : 0;
    const file_ptr n = nbytes < avail ? nbytes : avail;
    if (n != 0) std::memcpy(out, st->map + pos, static_cast<std::size_t>(n));
    st->position += n;
    if (n < nbytes) zel_set_error(zel_error_file_truncated);
    return n;
  }
  file_ptr done = 0;
  while (done < nbytes) {
    const file_ptr pos = st->position;
    if (st->data != nullptr && pos >= st->start && pos < st->start + st->length) {
      const file_ptr avail = st->start + st->length - pos;
      const file_ptr n = avail < nbytes - done ? avail : nbytes - done;
      std::memcpy(out + done, st->data + (pos - st->start), static_cast<std::size_t>(n));
      done += n;
      st->position += n;
      continue;
    }
    const file_ptr remaining = nbytes - done;
    if (remaining >= st->capacity) {
      // Large reads go straight to the caller's memory.
      const file_ptr chunk = remaining > static_cast<file_ptr>(READ_CHUNK)
                                 ? static_cast<file_ptr>(READ_CHUNK)
                                 : remaining;
      const file_ptr got = pread_some(fd, out + done, chunk, pos);
      if (got <= 0) {
        zel_set_error(got < 0 ? zel_error_system_call : zel_error_file_truncated);
        break;
      }
      done += got;
      st->position += got;
      continue;
    }
    if (st->data == nullptr) {
      st->data = static_cast<zel_byte *>(std::malloc(static_cast<std::size_t>(st->capacity)));
      if (st->data == nullptr) {
        zel_set_error(zel_error_no_memory);
        break;
      }
    }
    const file_ptr start = pos & ~(READ_BUFFER_ALIGN - 1);
    const file_ptr got = pread_some(fd, st->data, st->capacity, start);
    st->start = start;
    st->length = got > 0 ? got : 0;
    if (got < 0) {
      zel_set_error(zel_error_system_call);
      break;
    }
    if (start + got <= pos) {
      zel_set_error(zel_error_file_truncated);
      break;
    }
  }
  return done;
}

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
  kill->where = kill->stream_state != nullptr && (kill->stream_state->positioned_reads ||
                                                  kill->stream_state->positioned_writes)
                    ? static_cast<ufile_ptr>(kill->stream_state->position)
                    : static_cast<ufile_ptr>(real_ftell(static_cast<FILE *>(kill->iostream)));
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
  if (zel_stream_state *const st = positioned(azel, f))
    return positioned_read(st, fileno(f), buf, nbytes);
  if (zel_stream_state *const st = written(azel, f))
    return written_read(st, fileno(f), buf, nbytes);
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
  if (zel_stream_state *const st = written(azel, f))
    return positioned_write(st, fileno(f), where, nbytes);
  const file_ptr nwrite = static_cast<file_ptr>(std::fwrite(where, 1, nbytes, f));
  if (nwrite < nbytes && std::ferror(f)) {
    zel_set_error(zel_error_system_call);
    return -1;
  }
  return nwrite;
}

file_ptr cache_btell(zel *azel) {
  FILE *const f = cache_stream(azel, CACHE_NO_OPEN);
  if (f != nullptr) {
    const zel_stream_state *const st = stream_owner(azel)->stream_state;
    return st != nullptr && (st->positioned_reads || st->positioned_writes) ? st->position
                                                                             : real_ftell(f);
  }
  // A closed file answers the position saved when the cache closed it: that
  // of the file owning the stream, which for a member is its archive.
  while (azel->my_archive != nullptr && !azel->my_archive->is_thin_archive)
    azel = azel->my_archive;
  return static_cast<file_ptr>(azel->where);
}

int cache_bseek(zel *azel, file_ptr offset, int whence) {
  FILE *const f = cache_stream(azel, whence != SEEK_SET ? CACHE_NORMAL : CACHE_NO_SEEK);
  if (f == nullptr) return -1;
  zel_stream_state *st = positioned(azel, f);
  if (st == nullptr) st = written(azel, f);
  if (st != nullptr) {
    file_ptr target = offset;
    if ((whence == SEEK_CUR && __builtin_add_overflow(st->position, offset, &target)) ||
        (whence != SEEK_SET && whence != SEEK_CUR) || target < 0) {
      errno = EINVAL;
      return -1;
    }
    st->position = target;
    return 0;
  }
  return real_fseek(f, offset, whence);
}

int cache_bclose(zel *azel) { return zel_cache_close(azel) ? 0 : -1; }

int cache_bflush(zel *azel) {
  FILE *const f = cache_stream(azel, CACHE_NO_OPEN);
  if (f == nullptr) return 0;
  if (zel_stream_state *const st = written(azel, f)) return flush_run(st, fileno(f)) ? 0 : -1;
  const int sts = std::fflush(f);
  if (sts < 0) zel_set_error(zel_error_system_call);
  return sts;
}

int cache_bstat(zel *azel, struct stat *sb) {
  FILE *const f = cache_stream(azel, CACHE_NO_SEEK_ERROR);
  if (f == nullptr) return -1;
  if (const zel_stream_state *const st = positioned(azel, f)) {
    *sb = st->status;
    return 0;
  }
  if (zel_stream_state *const st = written(azel, f))
    if (!flush_run(st, fileno(f))) return -1;
  const int sts = fstat(fileno(f), sb);
  if (sts < 0) zel_set_error(zel_error_system_call);
  return sts;
}

void *cache_bmmap(zel *azel, void *addr, zel_size_type len, int prot, int flags, file_ptr offset,
                  void **map_addr, zel_size_type *map_len) {
  FILE *const f = cache_stream(azel, CACHE_NO_SEEK_ERROR);
  if (f == nullptr) return ZEL_MMAP_FAILED;
  if (zel_stream_state *const st = written(azel, f))
    if (!flush_run(st, fileno(f))) return ZEL_MMAP_FAILED;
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
  zel_stream_state *const st = azel->stream_state;
  if (st != nullptr && st->positioned_writes &&
      !flush_run(st, fileno(static_cast<FILE *>(azel->iostream))))
    ret = false;
  if (std::fclose(static_cast<FILE *>(azel->iostream)) != 0) {
    ret = false;
    zel_set_error(zel_error_system_call);
  }
  snip(azel);
  azel->iostream = nullptr;
  // A mapped input keeps its mapping and position across the close: views
  // of it are in use.
  if (st == nullptr || !st->positioned_reads || st->map == nullptr) free_stream_state(azel);
  --open_files;
  return ret;
}

file_ptr _zel_cache_write_at(zel *azel, const void *buf, file_ptr nbytes, file_ptr position) {
  if (azel->iovec != &cache_iovec || azel->iostream == nullptr || azel->my_archive != nullptr)
    return -2;
  zel_stream_state *const st = azel->stream_state;
  if (st == nullptr || !st->positioned_writes) return -2;
  // The file stays the most recently used, as a seek and a write leave it.
  if (azel != zel_last_cache) {
    snip(azel);
    insert(azel);
  }
  st->position = position;
  return positioned_write(st, fileno(static_cast<FILE *>(azel->iostream)), buf, nbytes);
}

bool _zel_cache_writes_runs(const zel *azel) {
  return azel->iovec == &cache_iovec && azel->my_archive == nullptr;
}

bool _zel_cache_put_in_last_run(zel *azel, const void *buf, int fill, file_ptr nbytes,
                                file_ptr position) {
  zel_stream_state *const st = azel->stream_state;
  if (st == nullptr || !st->positioned_writes || azel->iostream == nullptr ||
      !write_at_last_run(st, position, buf, fill, nbytes))
    return false;
  // As _zel_cache_write_at leaves it.
  if (azel != zel_last_cache) {
    snip(azel);
    insert(azel);
  }
  azel->where = static_cast<ufile_ptr>(position + nbytes);
  return true;
}

bool _zel_cache_holds_nothing(zel *azel, file_ptr position, file_ptr nbytes) {
  const zel_stream_state *const st = azel->stream_state;
  if (st == nullptr || !st->positioned_writes || azel->iostream == nullptr || position < 0 ||
      nbytes <= 0)
    return false;
  const file_ptr to = position + nbytes;
  if (!unwritten(st, position, to)) return false;
  for (const write_run &r : st->runs)
    if (overlaps(r, position, to)) return false;
  return true;
}

file_ptr _zel_cache_read_at(zel *azel, void *buf, file_ptr nbytes, file_ptr position) {
  if (azel->iovec != &cache_iovec || azel->iostream == nullptr || azel->my_archive != nullptr)
    return -2;
  zel_stream_state *const st = azel->stream_state;
  if (st == nullptr || !st->positioned_reads || st->map == nullptr ||
      position > st->map_length || nbytes > st->map_length - position)
    return -2;
  // The file stays the most recently used, as a seek and a read leave it.
  if (azel != zel_last_cache) {
    snip(azel);
    insert(azel);
  }
  if (nbytes != 0) std::memcpy(buf, st->map + position, static_cast<std::size_t>(nbytes));
  st->position = position + nbytes;
  return nbytes;
}

const zel_byte *_zel_cache_mapping(zel *azel, zel_size_type *length) {
  if (azel->iovec != &cache_iovec) return nullptr;
  zel *const owner = stream_owner(azel);
  if (owner->stream_state == nullptr) {
    FILE *const f = cache_stream(azel, CACHE_NO_SEEK_ERROR);
    if (f == nullptr) return nullptr;
    positioned(azel, f);
  }
  const zel_stream_state *const st = owner->stream_state;
  if (st == nullptr || !st->positioned_reads || st->map == nullptr) return nullptr;
  *length = static_cast<zel_size_type>(st->map_length);
  return st->map;
}

void _zel_cache_free_stream_state(zel *azel) { free_stream_state(azel); }

void _zel_cache_enlarge_write_buffer(zel *azel) {
  if (azel->iovec != &cache_iovec || azel->iostream == nullptr || azel->stream_state != nullptr ||
      azel->direction != write_direction)
    return;
  auto *const st = static_cast<zel_stream_state *>(std::calloc(1, sizeof(zel_stream_state)));
  if (st == nullptr) return;
  st->write_buffer = static_cast<char *>(std::malloc(WRITE_BUFFER_SIZE));
  if (st->write_buffer == nullptr ||
      setvbuf(static_cast<FILE *>(azel->iostream), st->write_buffer, _IOFBF,
              WRITE_BUFFER_SIZE) != 0) {
    std::free(st->write_buffer);
    std::free(st);
    return;
  }
  azel->stream_state = st;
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
