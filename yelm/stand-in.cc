// Stand-ins for definitions that neighbouring components bring, so that the
// units here link and run on their own until those land.  Every one is weak:
// the real definition wins as soon as it exists, and each is deleted then.

#include "as.h"

#define STAND_IN __attribute__((weak))

STAND_IN extern const char i386_comment_chars[] = "#";
STAND_IN extern const char line_comment_chars[] = "#/";
STAND_IN extern const char line_separator_chars[] = ";";
STAND_IN extern const char extra_symbol_chars[] = "*%-([{";
STAND_IN char *input_line_pointer;
STAND_IN int flag_no_warnings;
STAND_IN const char *drob_where(unsigned int *linep) {
  if (linep != nullptr) *linep = 0;
  return nullptr;
}
STAND_IN void listing_warning(const char *) {}
STAND_IN void listing_error(const char *) {}
