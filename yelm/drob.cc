// main of the assembler.
#include "as.h"

int main(int argc, char **argv) {
  fprintf(stderr, "%s: not yet\n", argv[0]);
  return 1;
}
