// One shared object through the fast linker's reading: its dynamic section,
// version sections and dynamic symbols read and added to a symbol table;
// then a small program linked against it by the built linker.  Both must
// end in messages, never in a crash, a hang or an internal error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "mandrel_fuzz_util.h"

// A small object that calls and reads what a library would define, made
// once by the compiler.
static const std::string &user_object() {
  static const std::string path = [] {
    char dir[] = "/tmp/mandrel-dynobj-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    const std::string d = dir;
    FILE *f = std::fopen((d + "/user.c").c_str(), "w");
    if (f == nullptr) std::abort();
    std::fputs("extern int data; int f(void); int g(void) __attribute__((weak));\n"
               "int main(void) { return f() + data + (g ? g() : 0); }\n",
               f);
    std::fclose(f);
    const std::string cmd = "clang -c -fPIE '" + d + "/user.c' -o '" + d + "/user.o'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return d + "/user.o";
  }();
  return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  mandrel_fuzz::publish_parameters();
  mandrel_fuzz::Scratch_file scratch(data, size);
  mandrel_fuzz::Fuzz_task task;
  mandrel_fuzz::read_object(scratch, task, [](mandrel::Object *) {});
  const std::string out = scratch.path() + ".out";
  mandrel_fuzz::run_linker({"-pie", "-e", "main", "--unresolved-symbols=ignore-all", "-o",
                            out.c_str(), user_object().c_str(), scratch.path().c_str()},
                           scratch.path());
  return 0;
}
