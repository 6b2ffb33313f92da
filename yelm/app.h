// The source scrubber: raw assembly text to canonical statements.
#ifndef YELM_APP_H
#define YELM_APP_H

#include <cstddef>

struct app_save;

void do_scrub_begin(int m68k_mri);
size_t do_scrub_chars(size_t (*get)(char *, size_t), char *to, size_t tolen);
app_save *app_push(void);
void app_pop(app_save *saved);

#endif
