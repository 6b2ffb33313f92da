// Growable string buffers for macro bodies, expansions and inserted text.
#include "as.h"

#include <climits>

#include "quill/alloc.h"

// The allocator's overhead that the growth rule leaves room for, so that an
// allocation plus overhead is a power of two.
static constexpr size_t MALLOC_OVERHEAD = 16;
static constexpr size_t INIT_ALLOC = 64 - MALLOC_OVERHEAD - 1;

void sb_build(sb *buf, size_t size) {
  buf->ptr = static_cast<char *>(xmalloc(size + 1));
  buf->max = size;
  buf->len = 0;
}

void sb_new(sb *buf) { sb_build(buf, INIT_ALLOC); }

void sb_kill(sb *buf) {
  free(buf->ptr);
  buf->ptr = nullptr;
}

void sb_reset(sb *buf) { buf->len = 0; }

static void sb_check(sb *buf, size_t len) {
  size_t want = buf->len + len;
  if (want > buf->max) {
    size_t max;
    if (want < len || want > static_cast<size_t>(PTRDIFF_MAX) - MALLOC_OVERHEAD - 1)
      drob_fatal("string buffer overflow");
    want += MALLOC_OVERHEAD + 1;
    max = size_t{1} << (CHAR_BIT * sizeof(want) - __builtin_clzl(want));
    max -= MALLOC_OVERHEAD + 1;
    buf->max = max;
    buf->ptr = static_cast<char *>(xrealloc(buf->ptr, max + 1));
  }
}

void sb_add_sb(sb *buf, sb *other) {
  sb_check(buf, other->len);
  memcpy(buf->ptr + buf->len, other->ptr, other->len);
  buf->len += other->len;
}

// The source callback of sb_scrub_and_add_sb: what is left of the buffer
// being scrubbed, in blocks.
static sb *sb_to_scrub;
static char *scrub_position;

static size_t scrub_from_sb(char *buf, size_t buflen) {
  size_t copy = sb_to_scrub->len - static_cast<size_t>(scrub_position - sb_to_scrub->ptr);
  if (copy > buflen) copy = buflen;
  memcpy(buf, scrub_position, copy);
  scrub_position += copy;
  return copy;
}

void sb_scrub_and_add_sb(sb *buf, sb *other) {
  sb_to_scrub = other;
  scrub_position = other->ptr;
  // Scrubbing can lengthen the text (character constants, line markers), so
  // it is called again with fresh room until everything is consumed.
  size_t room = other->len;
  for (;;) {
    sb_check(buf, room);
    size_t made = do_scrub_chars(scrub_from_sb, buf->ptr + buf->len, room);
    buf->len += made;
    if (scrub_position == other->ptr + other->len && made < room) break;
    if (made == 0 && scrub_position == other->ptr + other->len) break;
    room = other->len > 16 ? other->len : 16;
  }
  sb_to_scrub = nullptr;
  scrub_position = nullptr;
}

void sb_add_char(sb *buf, size_t c) {
  sb_check(buf, 1);
  buf->ptr[buf->len++] = static_cast<char>(c);
}

void sb_add_string(sb *buf, const char *s) { sb_add_buffer(buf, s, strlen(s)); }

void sb_add_buffer(sb *buf, const char *s, size_t len) {
  sb_check(buf, len);
  if (len) memcpy(buf->ptr + buf->len, s, len);
  buf->len += len;
}

char *sb_terminate(sb *in) {
  in->ptr[in->len] = 0;
  return in->ptr;
}

size_t sb_skip_white(size_t idx, sb *ptr) {
  while (idx < ptr->len && (ptr->ptr[idx] == ' ' || ptr->ptr[idx] == '\t')) idx++;
  return idx;
}

size_t sb_skip_comma(size_t idx, sb *ptr) {
  idx = sb_skip_white(idx, ptr);
  if (idx < ptr->len && ptr->ptr[idx] == ',') idx++;
  return sb_skip_white(idx, ptr);
}
