// The command line of the linker.
#ifndef VYN_LEXSUP_H
#define VYN_LEXSUP_H

// `words_owned`: the words are heap copies of the caller's (an expanded
// response file made them), so that a word rewritten in place is freed.
void parse_args(unsigned argc, char **argv, bool words_owned = false);

#endif
