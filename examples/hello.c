/* The bundled example object: a few functions and data of each kind. */
#include <stdio.h>

int counter = 3;
static const char greeting[] = "hello from the example";
char scratch[64];

static int square(int x) { return x * x; }

int compute(int n) {
  int total = 0;
  for (int i = 0; i < n; i++)
    total += square(i) + counter;
  return total;
}

int main(void) {
  printf("%s: %d\n", greeting, compute(4));
  return 0;
}
