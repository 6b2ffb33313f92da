// The command line of the linker.
#ifndef VYN_LEXSUP_H
#define VYN_LEXSUP_H

void parse_args(unsigned argc, char **argv);

#endif
