// C programs that the cross back ends' tests build for each target and
// run: an indirect function called and taken as a pointer, and a shared
// library with thread-local and plain data, with a program that takes its
// data by copy relocations and opens it again with dlopen.
#pragma once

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

inline constexpr char shared_library_source[] = R"(__thread int lib_tls = 20;
static __thread int lib_local_tls = 3;
int lib_counter = 5;
int lib_table[4] = {1, 2, 3, 4};
int lib_value(int x) { return x * 2 + lib_counter + lib_tls + lib_local_tls; }
)";

inline constexpr char shared_library_user_source[] = R"(#include <stdio.h>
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
