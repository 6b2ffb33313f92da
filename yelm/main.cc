// The drob program.
#include "as.h"

#include "quill/tempfile.h"

int main(int argc, char **argv) {
  reserve_standard_streams();
  drob_main(argc, argv);
}
