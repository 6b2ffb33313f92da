// Names of the symbol kinds that the extended public-name tables and the
// debugger index give in three bits of each entry.
#ifndef UTILS_DWARF_KINDS_H
#define UTILS_DWARF_KINDS_H

static constexpr const char *kinds[] = {
    "no info", "type", "variable", "function", "other", "unused5", "unused6", "unused7",
};
static constexpr unsigned int symbol_kind_mask = 7;

#endif
