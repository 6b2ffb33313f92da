// The debug prefix map: leading parts of file names rewritten before they go
// into debugging information.

#include <cstring>

#include "as.h"
#include "quill/alloc.h"
#include "quill/paths.h"

namespace {

struct debug_prefix_map {
  const char *old_prefix;
  const char *new_prefix;
  size_t old_len;
  size_t new_len;
  debug_prefix_map *next;
};

// Newest first, so the option given last is tried first.
debug_prefix_map *debug_prefix_maps;

}  // namespace

void add_debug_prefix_map(const char *arg) {
  const char *p = std::strchr(arg, '=');
  if (p == nullptr) drob_fatal("invalid argument '%s' to -fdebug-prefix-map", arg);
  debug_prefix_map *map = static_cast<debug_prefix_map *>(xmalloc(sizeof *map));
  map->old_prefix = xstrndup(arg, p - arg);
  map->old_len = p - arg;
  map->new_prefix = xstrdup(p + 1);
  map->new_len = std::strlen(map->new_prefix);
  map->next = debug_prefix_maps;
  debug_prefix_maps = map;
}

const char *remap_debug_filename(const char *name) {
  for (const debug_prefix_map *map = debug_prefix_maps; map != nullptr; map = map->next) {
    if (filename_ncmp(name, map->old_prefix, map->old_len) == 0)
      return concat(map->new_prefix, name + map->old_len, nullptr);
  }
  return xstrdup(name);
}
