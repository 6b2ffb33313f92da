// COFF objects of C++ with inline functions, a template's vtable and a
// function-local static, as the three compiler styles write them: every copy
// under a symbol option, and every relocatable link under one, must keep the
// COMDATs and their function tables, so that the relinked image has the
// function table and the exit status of the image of the objects themselves.
// The table comes from the tests' own PE reader; the image runs after its
// conversion to an ELF program.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "libquill/scratch_dir.h"
#include "program_test_util.h"

namespace {

const std::string bin = MORVANE_BINARY_DIR "/bin/";
const std::string reader = "python3 '" MORVANE_TEST_DATA "/pe_image_reader.py'";
const std::string wrapper = "python3 '" MORVANE_TEST_DATA "/pe_wrap_object.py'";

const char *const header = R"(
template <class T> struct Box { T v; virtual T get() { return v * 2; } Box(T x) : v(x) {} };
inline int shared_fn(int a) { return a + 40; }
inline int other_fn(int a) { static int cnt; cnt += a; return cnt; }
)";
const char *const unit1 = R"(#include "h.h"
int f1(int k) { Box<int> b(k); Box<int> *p = &b; return p->get() + shared_fn(k) + other_fn(1); }
)";
const char *const unit2 = R"(#include "h.h"
int f1(int);
int f2(int k) { Box<int> b(k + 1); return b.get() + shared_fn(1) + other_fn(2); }
extern "C" void mainCRTStartup() {
  long r = f1(1) + f2(1);
  __asm__ volatile("syscall" ::"a"(60L), "D"(r));
  for (;;) {
  }
}
)";

struct Image {
  int status = -1;
  std::string table;     // the function table's rows
  std::string sections;  // address and sizes of each section, in order
  std::string messages;
};

// Links the two objects into an image, reads its function table and runs it.
Image link_and_run(const ScratchDir &dir, const std::string &a, const std::string &b) {
  Image image;
  const run_result l = run_shell(dir, "(rm -f p.exe prog && " + bin +
                                          "vyn -m elf_x86_64 --oformat pei-x86-64 -e mainCRTStartup "
                                          "-o p.exe " + a + " " + b + ")");
  image.messages = l.err;
  if (l.status != 0) return image;
  image.table = run_shell(dir, reader + " pdata p.exe").out;
  // Names are left out: a long one is an offset into a string table that
  // holds the symbols' names too.
  for (const std::string &line : lines_of(run_shell(dir, reader + " headers p.exe").out))
    if (line.compare(0, 8, "section ") == 0) image.sections += line.substr(line.find(' ', 8)) + "\n";
  image.status =
      run_shell(dir, "(" + bin + "morx -O elf64-x86-64 p.exe prog && chmod +x prog && ./prog)").status;
  return image;
}

TEST(CoffComdatCopies, EverySymbolOptionKeepsComdatsAndFunctionTables) {
  struct Style {
    const char *name;
    const char *triple;
    bool table;  // whether the image gathers a function table
  };
  // The ELF link script leaves the grouped unwind sections ("$" names) of the
  // other two styles apart, with no directory.
  const Style styles[] = {{"msvc", "x86_64-pc-windows-msvc", true},
                          {"mingw", "x86_64-w64-windows-gnu", false},
                          {"clang", "x86_64-pc-windows-itanium", false}};
  // %s is the input, %o the output.
  const char *const commands[] = {
      "morx %s %o",
      "morx --strip-unneeded %s %o",
      "morx -x %s %o",
      "morx --discard-all %s %o",
      "morx -X %s %o",
      "morx --strip-debug %s %o",
      "rovaz --strip-unneeded -o %o %s",
      "rovaz -x -o %o %s",
      "vyn -m elf_x86_64 --oformat pei-x86-64 -r -x -o %o %s",
      "vyn -m elf_x86_64 --oformat pei-x86-64 -r -s -o %o %s",
      "vyn -m elf_x86_64 --oformat pei-x86-64 -r -X -o %o %s",
      "vyn -m elf_x86_64 --oformat pei-x86-64 -r -S -o %o %s",
  };
  for (const Style &style : styles) {
    SCOPED_TRACE(style.name);
    ScratchDir dir;
    std::ofstream(dir.file("h.h")) << header;
    std::ofstream(dir.file("u1.cc")) << unit1;
    std::ofstream(dir.file("u2.cc")) << unit2;
    for (const char *const unit : {"u1", "u2"}) {
      const std::string u = unit;
      const run_result c = run_shell(
          dir, std::string("clang++ --target=") + style.triple +
                   " -O0 -fno-exceptions -fno-rtti -ffunction-sections -fno-addrsig -c " + u +
                   ".cc -o " + u + ".obj && " + wrapper + " " + u + ".obj " + u + ".o");
      ASSERT_EQ(c.status, 0) << c.err;
    }
    const Image direct = link_and_run(dir, "u1.o", "u2.o");
    ASSERT_EQ(direct.status, 92) << direct.messages;
    ASSERT_EQ(direct.table.empty(), !style.table);
    for (const char *const command : commands) {
      SCOPED_TRACE(command);
      for (const char *const unit : {"u1", "u2"}) {
        std::string line = command;
        line.replace(line.find("%s"), 2, std::string(unit) + ".o");
        line.replace(line.find("%o"), 2, std::string("c") + unit + ".o");
        const run_result r = run_shell(dir, bin + line);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
      }
      const Image copied = link_and_run(dir, "cu1.o", "cu2.o");
      EXPECT_EQ(copied.messages, "");
      EXPECT_EQ(copied.table, direct.table);
      EXPECT_EQ(copied.sections, direct.sections);
      EXPECT_EQ(copied.status, direct.status);
      // The copies read without a word about their COMDATs.
      const run_result t = run_shell(dir, bin + "vask -t cu1.o cu2.o");
      EXPECT_EQ(t.status, 0);
      EXPECT_EQ(t.err, "");
    }
  }
}

}  // namespace
