// Stand-ins for definitions that the back end brings, so that the assembler
// links until they land.  Each is weak, so the real definition wins, and
// each is deleted once that exists.

#include "as.h"

#define STAND_IN __attribute__((weak))

// The back end's character sets.
STAND_IN extern const char i386_comment_chars[] = "#";
STAND_IN extern const char line_comment_chars[] = "#/";
STAND_IN extern const char line_separator_chars[] = ";";
STAND_IN extern const char extra_symbol_chars[] = "*%-([{";
