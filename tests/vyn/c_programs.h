// C and C++ programs that the link tests of more than one target build and
// run.
#pragma once

inline constexpr char hello_source[] = R"(#include <stdio.h>
#include <string.h>
static char buffer[64];
const char *greeting = "hello";
int counter = 41;
int main(void) {
  strcpy(buffer, greeting);
  printf("%s %d\n", buffer, counter + 1);
  return 0;
}
)";

inline constexpr char tls_source[] = R"(#include <stdio.h>
__thread int tls_init = 7;
__thread int tls_zero;
static __thread int tls_local = 3;
extern __thread int tls_other;
int *addr_other(void);
int main(void) {
  tls_zero += 5;
  tls_local *= 2;
  tls_other += 1;
  printf("%d %d %d %d %d\n", tls_init, tls_zero, tls_local, tls_other, *addr_other());
  return 0;
}
)";

inline constexpr char tls_other_source[] = R"(__thread int tls_other = 100;
int *addr_other(void) { return &tls_other; }
)";

inline constexpr char cxx_main_source[] = R"(#include <cstdio>
#include <stdexcept>
#include <string>
void thrower(int);
int main() {
  try {
    thrower(5);
  } catch (const std::runtime_error &e) {
    std::printf("caught %s\n", e.what());
  }
  std::string s = "done";
  std::printf("%s\n", s.c_str());
  return 0;
}
)";

inline constexpr char cxx_thrower_source[] = R"(#include <stdexcept>
#include <string>
void thrower(int n) {
  if (n > 1) throw std::runtime_error("n=" + std::to_string(n));
}
)";

// An indirect function chosen by its resolver, called and taken by address.
inline constexpr char ifunc_source[] = R"(#include <stdio.h>
#include <string.h>
static int impl_one(void) { return 1; }
static int impl_two(void) { return 2; }
static int (*resolve(void))(void) { return strlen("xy") == 2 ? impl_two : impl_one; }
int chosen(void) __attribute__((ifunc("resolve")));
int (*ptr)(void) = chosen;
int main(void) {
  printf("%d %d\n", chosen(), ptr());
  return 0;
}
)";
