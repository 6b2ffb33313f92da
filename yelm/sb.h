// The assembler's growable string buffer.  The allocation always has one
// byte more than the capacity, so that sb_terminate can add a NUL.
#ifndef YELM_SB_H
#define YELM_SB_H

#include <cstddef>

struct sb {
  char *ptr;
  size_t len;
  size_t max;
};

void sb_new(sb *buf);
void sb_build(sb *buf, size_t size);
void sb_kill(sb *buf);
void sb_reset(sb *buf);
void sb_add_char(sb *buf, size_t c);
void sb_add_string(sb *buf, const char *s);
void sb_add_buffer(sb *buf, const char *s, size_t len);
void sb_add_sb(sb *buf, sb *other);
void sb_scrub_and_add_sb(sb *buf, sb *other);
char *sb_terminate(sb *buf);
size_t sb_skip_white(size_t idx, sb *buf);
size_t sb_skip_comma(size_t idx, sb *buf);

#endif
