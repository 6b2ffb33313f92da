// The open-file object: creation for every way of opening a file, memory on
// the file's arena, closing, and turning an in-memory output into a readable
// file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "libzel-internal.h"
#include "record-pool.h"
#include "zel-link.h"
#include "quill/alloc.h"
#include "quill/objalloc.h"

int zel_use_reserved_id = 0;

namespace {

unsigned int zel_id_counter = 0;
// Counts down from the top of the id space: 0xffffffff, 0xfffffffe, ...
unsigned int zel_reserved_id_counter = 0;

constexpr zel_size_type SIGNED_64_MAX = std::numeric_limits<int64_t>::max();
constexpr zel_size_type HALF_WIDTH = zel_size_type{1} << 32;
constexpr mode_t PERMISSION_BITS = 0777;
constexpr mode_t EXECUTE_BITS = 0111;

bool product_overflows(zel_size_type nmemb, zel_size_type size) {
  return (nmemb >= HALF_WIDTH || size >= HALF_WIDTH) && size != 0 &&
         nmemb > std::numeric_limits<zel_size_type>::max() / size;
}

// A written executable or shared object gets execute permission for each
// class that the file-creation mask allows.  Done on the open descriptor, so
// that a name swapped after the close cannot redirect the change.
void set_execute_permission(zel *azel) {
  if (azel->direction != write_direction || (azel->flags & (EXEC_P | DYNAMIC)) == 0) return;
  if (azel->iovec != &cache_iovec) return;
  FILE *const stream = zel_cache_lookup_worker(azel, CACHE_NO_SEEK_ERROR);
  if (stream == nullptr) return;
  const int fd = fileno(stream);
  struct stat buf;
  if (fstat(fd, &buf) != 0 || !S_ISREG(buf.st_mode)) return;
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, (buf.st_mode & PERMISSION_BITS) | (EXECUTE_BITS & ~mask));
}

}  // namespace

void zel_init() {}

zel *_zel_new_zel() {
  zel *const nzel = static_cast<zel *>(zel_zmalloc(sizeof(zel)));
  if (nzel == nullptr) return nullptr;

  if (zel_use_reserved_id != 0) {
    --zel_use_reserved_id;
    nzel->id = --zel_reserved_id_counter;
  } else {
    nzel->id = zel_id_counter++;
  }

  // The arena and the section table are made when first used: of the many
  // archive members that are opened, most are only listed or looked at.
  nzel->arch_info = &zel_default_arch_struct;
  return nzel;
}

zel *_zel_new_zel_contained_in(zel *ozel) {
  zel *const nzel = _zel_new_zel();
  if (nzel == nullptr) return nullptr;
  // A member reads through its container's stream.
  nzel->xvec = ozel->xvec;
  nzel->iovec = ozel->iovec;
  nzel->my_archive = ozel;
  nzel->direction = read_direction;
  nzel->target_defaulted = ozel->target_defaulted;
  nzel->lto_output = ozel->lto_output;
  nzel->no_export = ozel->no_export;
  return nzel;
}

void (*_zel_free_format_data)(zel *azel) = nullptr;

void _zel_delete_zel(zel *azel) {
  // The output of a link owns the link's hash table.
  if (azel->is_linker_output && azel->link.hash != nullptr &&
      azel->link.hash->hash_table_free != nullptr)
    azel->link.hash->hash_table_free(azel);
  if (azel->memory != nullptr) {
    // The format's records live on the arena: look at them before it goes.
    if (_zel_free_format_data != nullptr) _zel_free_format_data(azel);
    objalloc_free(azel->memory);
  }
  zel_hash_table_free(&azel->section_htab);
  _zel_release_record_room(azel);
  _zel_cache_free_stream_state(azel);
  std::free(azel->filename);
  std::free(azel->arelt_data);
  std::free(azel);
}

bool _zel_free_cached_info(zel *azel) {
  zel_hash_table_free(&azel->section_htab);
  azel->unentered_sections = zel_unentered_sections{};
  if (azel->memory != nullptr) {
    if (_zel_free_format_data != nullptr) _zel_free_format_data(azel);
    objalloc_free(azel->memory);
    azel->sections = nullptr;
    azel->section_last = nullptr;
    azel->outsymbols = nullptr;
    azel->tdata.any = nullptr;
    azel->usrdata = nullptr;
    azel->memory = nullptr;
  }
  _zel_release_record_room(azel);
  azel->link_order_room = nullptr;
  azel->link_order_room_left = 0;
  return true;
}

zel *zel_fopen(const char *filename, const char *target, const char *mode, int fd) {
  zel *const nzel = _zel_new_zel();
  if (nzel == nullptr) {
    if (fd != -1) close(fd);
    return nullptr;
  }
  if (zel_find_target(target, nzel) == nullptr) {
    if (fd != -1) close(fd);
    _zel_delete_zel(nzel);
    return nullptr;
  }

  FILE *const stream = fd != -1 ? fdopen(fd, mode) : real_fopen(filename, mode);
  if (stream == nullptr) {
    // The descriptor was handed over: it is closed on every failure.
    const int saved = errno;
    if (fd != -1) close(fd);
    errno = saved;
    zel_set_error(zel_error_system_call);
    _zel_delete_zel(nzel);
    return nullptr;
  }
  nzel->iostream = stream;
  nzel->filename = xstrdup(filename);

  if ((mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a') && mode[1] == '+')
    nzel->direction = both_direction;
  else if (mode[0] == 'r')
    nzel->direction = read_direction;
  else
    nzel->direction = write_direction;

  if (!zel_cache_init(nzel)) {
    std::fclose(stream);
    _zel_delete_zel(nzel);
    return nullptr;
  }
  nzel->opened_once = 1;
  // A caller's descriptor is never closed behind its back.
  nzel->cacheable = fd == -1;
  return nzel;
}

zel *zel_openr(const char *filename, const char *target) {
  return zel_fopen(filename, target, "r", -1);
}

zel *zel_fdopenr(const char *filename, const char *target, int fd) {
  const int fdflags = fcntl(fd, F_GETFL);
  if (fdflags == -1) {
    const int saved = errno;
    close(fd);
    errno = saved;
    zel_set_error(zel_error_system_call);
    return nullptr;
  }
  const char *mode = nullptr;
  switch (fdflags & O_ACCMODE) {
    case O_RDONLY:
      mode = "r";
      break;
    case O_WRONLY:
      // The host refuses a stream that reads over a write-only descriptor.
      mode = "w";
      break;
    case O_RDWR:
      mode = "r+";
      break;
    default:
      zel_abort();
  }
  return zel_fopen(filename, target, mode, fd);
}

zel *zel_openw(const char *filename, const char *target) {
  zel *const nzel = _zel_new_zel();
  if (nzel == nullptr) return nullptr;
  if (zel_find_target(target, nzel) == nullptr) {
    _zel_delete_zel(nzel);
    return nullptr;
  }
  nzel->filename = xstrdup(filename);
  nzel->direction = write_direction;
  if (zel_open_file(nzel) == nullptr) {
    _zel_delete_zel(nzel);
    return nullptr;
  }
  return nzel;
}

zel *zel_create(const char *filename, zel *templ) {
  zel *const nzel = _zel_new_zel();
  if (nzel == nullptr) return nullptr;
  if (filename != nullptr) nzel->filename = xstrdup(filename);
  nzel->xvec = templ->xvec;
  nzel->direction = no_direction;
  zel_set_format(nzel, zel_object);
  return nzel;
}

namespace {

// The steps of a close that leave the record alive when they fail.
bool write_and_clean_up(zel *azel) {
  if (azel->direction == write_direction || azel->direction == both_direction)
    if (!azel->xvec->_zel_write_contents[azel->format](azel)) return false;
  return azel->xvec->_close_and_cleanup(azel);
}

// The rest: the record is gone whatever the descriptor's close gives.
bool release_written(zel *azel) {
  set_execute_permission(azel);
  const bool ret = azel->iovec == nullptr || azel->iovec->bclose(azel) == 0;
  _zel_delete_zel(azel);
  return ret;
}

}  // namespace

bool zel_close(zel *azel) {
  return write_and_clean_up(azel) && release_written(azel);
}

bool zel_close_and_release(zel *azel) {
  if (write_and_clean_up(azel)) return release_written(azel);
  const zel_error_type error = zel_get_error();
  zel_close_all_done(azel);
  zel_set_error(error);
  return false;
}

bool zel_close_all_done(zel *azel) {
  set_execute_permission(azel);
  // An in-memory file (a short import member once read) owns its block;
  // the others let go of their cached descriptor, never an archive's.
  const bool ret = (azel->flags & ZEL_IN_MEMORY) != 0 && azel->iovec == &_zel_memory_iovec
                       ? azel->iovec->bclose(azel) == 0
                       : zel_cache_close(azel);
  _zel_delete_zel(azel);
  return ret;
}

bool zel_make_writable(zel *azel) {
  if (azel->direction != no_direction) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  zel_in_memory *const bim = static_cast<zel_in_memory *>(zel_zmalloc(sizeof(zel_in_memory)));
  if (bim == nullptr) return false;
  azel->iostream = bim;
  azel->flags |= ZEL_IN_MEMORY;
  azel->iovec = &_zel_memory_iovec;
  azel->origin = 0;
  azel->where = 0;
  azel->direction = write_direction;
  return true;
}

bool zel_make_readable(zel *azel) {
  if (azel->direction != write_direction || (azel->flags & ZEL_IN_MEMORY) == 0) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  if (!azel->xvec->_zel_write_contents[azel->format](azel)) return false;
  if (!azel->xvec->_close_and_cleanup(azel)) return false;

  azel->arch_info = &zel_default_arch_struct;
  azel->where = 0;
  azel->format = zel_unknown;
  azel->my_archive = nullptr;
  azel->origin = 0;
  azel->opened_once = 0;
  azel->mtime_set = 0;
  azel->cacheable = 0;
  azel->target_defaulted = 1;
  azel->direction = read_direction;
  azel->sections = nullptr;
  azel->symcount = 0;
  azel->outsymbols = nullptr;
  azel->tdata.any = nullptr;
  azel->usrdata = nullptr;
  azel->output_has_begun = 0;
  azel->section_count = 0;
  azel->flags |= ZEL_IN_MEMORY;
  zel_section_list_clear(azel);

  return zel_check_format(azel, zel_object);
}

void *zel_alloc(zel *azel, zel_size_type size) {
  if (size > SIGNED_64_MAX) {
    zel_set_error(zel_error_no_memory);
    return nullptr;
  }
  if (azel->memory == nullptr) {
    azel->memory = objalloc_create();
    if (azel->memory == nullptr) {
      zel_set_error(zel_error_no_memory);
      return nullptr;
    }
  }
  void *const ret = objalloc_alloc(azel->memory, size);
  if (ret == nullptr) zel_set_error(zel_error_no_memory);
  return ret;
}

void *zel_alloc2(zel *azel, zel_size_type nmemb, zel_size_type size) {
  if (product_overflows(nmemb, size)) {
    zel_set_error(zel_error_no_memory);
    return nullptr;
  }
  return zel_alloc(azel, nmemb * size);
}

void *zel_zalloc(zel *azel, zel_size_type size) {
  void *const ret = zel_alloc(azel, size);
  if (ret != nullptr) std::memset(ret, 0, size);
  return ret;
}

void *zel_zalloc2(zel *azel, zel_size_type nmemb, zel_size_type size) {
  if (product_overflows(nmemb, size)) {
    zel_set_error(zel_error_no_memory);
    return nullptr;
  }
  return zel_zalloc(azel, nmemb * size);
}

void zel_release(zel *azel, void *block) { objalloc_free_block(azel->memory, block); }

bool _zel_generic_close_and_cleanup(zel *) { return true; }
