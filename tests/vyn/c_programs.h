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

// An indirect function called and taken as a pointer.
inline constexpr char ifunc_program_source[] = R"(#include <stdio.h>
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

// A shared library with TLS, data and a function for the next program.
inline constexpr char library_program_source[] = R"(__thread int lib_tls = 20;
static __thread int lib_local_tls = 3;
int lib_counter = 5;
int lib_table[4] = {1, 2, 3, 4};
int lib_value(int x) { return x * 2 + lib_counter + lib_tls + lib_local_tls; }
)";

// Copy relocations for the data the program takes from the library, a PLT
// call, its TLS, and the library opened again through dlopen.
inline constexpr char library_user_program_source[] = R"(#include <stdio.h>
#include <dlfcn.h>
extern int lib_value(int);
extern int lib_counter;
extern int lib_table[4];
extern __thread int lib_tls;
int main(void) {
  lib_counter += 1;
  lib_table[3] += 10;
  printf("%d %d %d\n", lib_value(10), lib_table[3], lib_tls);
  void *h = dlopen("./liblib.so", RTLD_NOW);
  if (!h) { printf("dlopen: %s\n", dlerror()); return 1; }
  int (*f)(int) = (int (*)(int))dlsym(h, "lib_value");
  printf("%d\n", f(1));
  return 0;
}
)";
