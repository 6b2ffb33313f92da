// The character tables themselves live in the header as constants.
#include "quill/chartab.h"

void hex_init(void) {}
