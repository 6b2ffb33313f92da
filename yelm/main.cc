// The drob program.
#include "as.h"

int main(int argc, char **argv) { drob_main(argc, argv); }
