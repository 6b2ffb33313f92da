// Generated edits of a small C++ and C program, each followed by an
// --incremental link: whether the link updated the previous output or
// linked in full, its program prints what a full link of the same line
// prints, and has the full link's program headers (kind and flags).  The
// program uses inline functions and variables, templates, vtables,
// thread-local data, a weak reference to an archive member, a thin archive,
// shared libraries and a script that names a library; the edits change
// bodies, what each object uses, bindings, libraries, the script, the stack
// note of an assembler object and the options.  The seed is fixed, so each
// run tries the same edits; MANDREL_EDITS raises their count and
// MANDREL_EDITS_SEED gives another seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mandrel/mandrel_test_util.h"

namespace {

// The program headers of an ELF64 little-endian file: (type, flags) each,
// sorted, read by hand.
std::vector<std::pair<uint32_t, uint32_t>> program_headers(const std::string &bytes) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  auto get = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
      v = v << 8 | static_cast<unsigned char>(at + i < bytes.size() ? bytes[at + i] : 0);
    return v;
  };
  if (bytes.size() < 64 || bytes.compare(0, 4, "\177ELF") != 0 || bytes[4] != 2) return out;
  const uint64_t phoff = get(0x20, 8), entsize = get(0x36, 2), count = get(0x38, 2);
  for (uint64_t i = 0; i < count; ++i)
    out.emplace_back(static_cast<uint32_t>(get(phoff + i * entsize, 4)),
                     static_cast<uint32_t>(get(phoff + i * entsize + 4, 4)));
  std::sort(out.begin(), out.end());
  return out;
}

std::string show(const std::vector<std::pair<uint32_t, uint32_t>> &headers) {
  std::string s;
  char buf[40];
  for (const auto &[type, flags] : headers) {
    std::snprintf(buf, sizeof buf, "%#x/%u ", type, flags);
    s += buf;
  }
  return s;
}

// An ELF64 little-endian file's section of this name: (offset, size), or
// (0, 0) when it has none.
std::pair<uint64_t, uint64_t> section_range(const std::string &bytes, const std::string &name) {
  auto get = [&](uint64_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
      v = v << 8 | static_cast<unsigned char>(at + i < bytes.size() ? bytes[at + i] : 0);
    return v;
  };
  if (bytes.size() < 64 || bytes.compare(0, 4, "\177ELF") != 0) return {0, 0};
  const uint64_t shoff = get(0x28, 8), count = get(0x3c, 2), names = get(0x3e, 2);
  const uint64_t names_at = get(shoff + names * 64 + 24, 8);
  for (uint64_t i = 1; i < count; ++i) {
    const uint64_t h = shoff + i * 64;
    const uint64_t at = names_at + get(h, 4);
    if (at < bytes.size() && bytes.compare(at, name.size() + 1, name.c_str(), name.size() + 1) == 0)
      return {get(h + 24, 8), get(h + 32, 8)};
  }
  return {0, 0};
}

uint64_t uleb(const std::string &b, uint64_t *at) {
  uint64_t v = 0;
  for (int shift = 0; *at < b.size() && shift < 64; shift += 7) {
    const unsigned char c = static_cast<unsigned char>(b[(*at)++]);
    v |= uint64_t(c & 0x7f) << shift;
    if ((c & 0x80) == 0) break;
  }
  return v;
}

// Why a unit of .debug_info does not read as one (its root DIE's
// abbreviation must name a unit), or "" when every unit does and the last
// ends the section.
std::string debug_units_fault(const std::string &file) {
  const auto [info, info_size] = section_range(file, ".debug_info");
  const auto [abbrev, abbrev_size] = section_range(file, ".debug_abbrev");
  if (info_size == 0 || abbrev_size == 0) return "no debugging sections";
  const std::string abbrevs = file.substr(abbrev, abbrev_size);
  auto get = [&](uint64_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(file[at + i]);
    return v;
  };
  for (uint64_t unit = 0; unit < info_size;) {
    const uint64_t at = info + unit, length = get(at, 4), version = get(at + 4, 2);
    const std::string where = "unit at " + std::to_string(unit);
    if (length < 8 || unit + 4 + length > info_size) return where + ": bad length";
    uint64_t abbrev_offset, die;
    if (version == 5) {
      const uint64_t type = get(at + 6, 1);
      abbrev_offset = get(at + 8, 4);
      die = at + (type == 2 || type == 6 ? 24 : type == 4 || type == 5 ? 20 : 12);
    } else if (version >= 2 && version <= 4) {
      abbrev_offset = get(at + 6, 4);
      die = at + 11;
    } else {
      return where + ": version " + std::to_string(version);
    }
    uint64_t p = die - info;
    const std::string units = file.substr(info, info_size);
    const uint64_t code = uleb(units, &p);
    uint64_t q = abbrev_offset;
    uint64_t tag = 0;
    while (q < abbrevs.size()) {
      const uint64_t c = uleb(abbrevs, &q);
      if (c == 0) break;
      const uint64_t t = uleb(abbrevs, &q);
      ++q;  // children
      for (;;) {
        const uint64_t attr = uleb(abbrevs, &q), form = uleb(abbrevs, &q);
        if (form == 0x21) uleb(abbrevs, &q);
        if (attr == 0 && form == 0) break;
      }
      if (c == code) {
        tag = t;
        break;
      }
    }
    if (tag != 0x11 && tag != 0x41 && tag != 0x3c && tag != 0x4a)
      return where + ": root DIE code " + std::to_string(code) + " is not a unit";
    unit += 4 + length;
  }
  return "";
}

const char header[] = R"(extern "C" int printf(const char *, ...);
inline unsigned inl0(unsigned x) { return x * 3 + 1; }
inline unsigned inl1(unsigned x) { return x * 5 + 2; }
inline unsigned inl2(unsigned x) { return inl0(x) + 7; }
inline unsigned gv0 = 11;
inline unsigned gv1 = 13;
template <class T> T tw(T x) { return x * static_cast<T>(4) + static_cast<T>(1); }
struct B { virtual unsigned f(unsigned x) { return x + 21; } };
struct D : B { unsigned f(unsigned x) override { return x + 22; } };
extern thread_local unsigned tl0;
extern "C" { int lib2(int); int foo(int); int shf(int); int dep2(int); int sfun(int); }
)";

// What an object's function may use, one statement each.
const char *const uses[] = {
    "s += inl0(s);",
    "s += inl1(s);",
    "s += inl2(s);",
    "s += gv0;",
    "gv1 += s & 3; s += gv1;",
    "s += tw<unsigned>(s);",
    "s += static_cast<unsigned>(tw<long>(s));",
    "s += static_cast<unsigned short>(tw<short>(static_cast<short>(s)));",
    "{ B b; B *p = &b; s += p->f(s); }",
    "{ D d; B *p = &d; s += p->f(s); }",
    "s += tl0;",
    "s += lib2(static_cast<int>(s & 255));",
    "s += foo(static_cast<int>(s & 255));",
    "s += shf(static_cast<int>(s & 255));",
    "s += dep2(static_cast<int>(s & 255));",
    "s += sfun(static_cast<int>(s & 255));",
};
constexpr int use_count = sizeof uses / sizeof uses[0];
constexpr int objects = 5;

// The state an edit changes; the sources are made from it.
struct Program {
  unsigned use_mask[objects] = {};
  unsigned constant[objects] = {};
  int wf_ref[objects] = {};  // 0 none, 1 strong, 2 weak
  int lib2_k = 100, foo_k = 3, sh_k = 1;
  bool foo_in_d1 = false;
  int script_form = 0;  // INPUT(-lfoo), INPUT(libfoo.a), GROUP(-lfoo)
  int stack_note = 0;   // plain note, executable note, none
  int option = 0;
};

std::string object_source(const Program &p, int i) {
  std::string s = "#include \"h.h\"\n";
  if (i == 0) s += "thread_local unsigned tl0 = 3;\n";
  if (p.wf_ref[i] == 1) s += "extern \"C\" int wf(void);\n";
  if (p.wf_ref[i] == 2) s += "extern \"C\" int wf(void) __attribute__((weak));\n";
  s += "unsigned f" + std::to_string(i) + "(unsigned x) {\n  unsigned s = x * " +
       std::to_string(p.constant[i]) + " + " + std::to_string(i) + ";\n";
  for (int u = 0; u < use_count; ++u)
    if ((p.use_mask[i] >> u & 1) != 0) s += std::string("  ") + uses[u] + "\n";
  if (p.wf_ref[i] != 0) s += "  s += &wf ? static_cast<unsigned>(wf()) : 1000u;\n";
  return s + "  return s;\n}\n";
}

std::string main_source() {
  std::string s = "#include \"h.h\"\n";
  for (int i = 0; i < objects; ++i) s += "unsigned f" + std::to_string(i) + "(unsigned);\n";
  s += "int main() {\n";
  for (int i = 0; i < objects; ++i)
    s += "  printf(\"%u \", f" + std::to_string(i) + "(" + std::to_string(i + 2) + ") % 100000u);\n";
  return s + "  printf(\"\\n\");\n  return 0;\n}\n";
}

std::string asm_source(int note) {
  std::string s = ".text\n.globl sfun\n.type sfun,@function\nsfun:\n  leal 1(%rdi), %eax\n  ret\n";
  if (note == 0) s += ".section .note.GNU-stack,\"\",@progbits\n";
  if (note == 1) s += ".section .note.GNU-stack,\"x\",@progbits\n";
  return s;
}

const char *const script_forms[] = {"INPUT(-lfoo)\n", "INPUT(libfoo.a)\n", "GROUP(-lfoo)\n"};
const char *const options[] = {"", "-z execstack", "-z noexecstack", "--incremental-patch=50"};

TEST(Incremental_edits, GeneratedEditsGiveTheFullLinksProgram) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const run_result probe = run_shell(
      dir, "for f in crt1.o crti.o crtbegin.o crtend.o crtn.o; do clang -print-file-name=$f; done");
  const std::vector<std::string> crt = lines_of(probe.out);
  ASSERT_EQ(crt.size(), 5u);
  const std::string libdir = crt[0].substr(0, crt[0].rfind('/'));
  const run_result loader = run_shell(dir, "ls /lib64/ld-linux-x86-64.so.2");
  if (loader.status != 0 || crt[0].find('/') == std::string::npos)
    GTEST_SKIP() << "no x86-64 C library to link against";
  const std::string pak = quote(std::string(MORVANE_BINARY_DIR) + "/bin/pak");
  const std::string cxx = "clang++ -std=c++17 -O0 -fno-exceptions -fno-rtti "
                          "-fno-asynchronous-unwind-tables -fno-pic -c ";
  const std::string cc = "clang -O1 -fno-asynchronous-unwind-tables -c ";
  auto sh = [&](const std::string &command) {
    const run_result r = run_shell(dir, command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    return r.status == 0;
  };
  long clock = static_cast<long>(::time(nullptr)) + 1000;
  // Each file an edit makes gets a time of its own, later than any before.
  auto stamp = [&](const std::string &files) {
    return sh("touch -d @" + std::to_string(++clock) + " " + files);
  };

  Program p;
  const char *const seed_text = std::getenv("MANDREL_EDITS_SEED");
  std::mt19937 random(seed_text != nullptr
                          ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10))
                          : 20261231u);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  for (int i = 0; i < objects; ++i) {
    p.use_mask[i] = static_cast<unsigned>(random()) & ((1u << use_count) - 1);
    p.constant[i] = 1 + pick(9);
  }
  p.wf_ref[1] = 1;

  auto write_object = [&](int i) {
    const std::string name = "f" + std::to_string(i);
    dir.write(name + ".cc", object_source(p, i));
    return sh(cxx + name + ".cc -o " + name + ".o") && stamp(name + ".o");
  };
  auto write_lib2 = [&] {
    dir.write("l2.c", "int lib2(int x) { return x * " + std::to_string(p.lib2_k) + "; }\n");
    return sh(cc + "l2.c -o l2.o") && stamp("l2.o");
  };
  auto write_sh = [&] {
    dir.write("shf.c", "int dep1(int);\nint shf(int x) { return x + " + std::to_string(p.sh_k) +
                           " + dep1(x); }\n");
    return sh(cc + "-fPIC shf.c -o shf.o") &&
           sh(quote(mandrel_path()) + " -shared -o libsh.so shf.o -L. -ldep") &&
           stamp("libsh.so");
  };
  auto write_foo_d1 = [&] {
    if (!p.foo_in_d1) return sh("rm -f d1/libfoo.a");
    dir.write("foo1.c", "int foo(int x) { return x * " + std::to_string(p.foo_k) + "; }\n");
    return sh(cc + "foo1.c -o foo1.o && rm -f d1/libfoo.a && " + pak +
              " rc d1/libfoo.a foo1.o") &&
           stamp("d1/libfoo.a");
  };
  auto write_script = [&] {
    dir.write("lst.ld", script_forms[p.script_form]);
    return stamp("lst.ld");
  };
  auto write_asm = [&] {
    dir.write("s.s", asm_source(p.stack_note));
    return sh("clang -c s.s -o s.o") && stamp("s.o");
  };

  dir.write("h.h", header);
  dir.write("m.cc", main_source());
  dir.write("w.c", "int wf(void) { return 42; }\n");
  dir.write("dep.c", "int dep1(int x) { return x * 2; }\nint dep2(int x) { return x * 3; }\n");
  dir.write("foo2.c", "int foo(int x) { return x * 100; }\n");
  ASSERT_TRUE(sh(cxx + "m.cc -o m.o && " + cc + "w.c -o w.o && " + cc + "foo2.c -o foo2.o && " +
                 cc + "-fPIC dep.c -o dep.o && mkdir d1 d2 && " + pak + " rc libw.a w.o && " +
                 pak + " rc d2/libfoo.a foo2.o && " + quote(mandrel_path()) +
                 " -shared -o libdep.so dep.o"));
  for (int i = 0; i < objects; ++i) ASSERT_TRUE(write_object(i));
  ASSERT_TRUE(write_lib2() && sh(pak + " rcT lt.a l2.o") && write_sh() && write_script() &&
              write_asm());

  auto line = [&] {
    std::string l = std::string(options[p.option]) +
                    " -z norelro -dynamic-linker /lib64/ld-linux-x86-64.so.2 " + crt[0] + " " +
                    crt[1] + " " + crt[2] + " m.o";
    for (int i = 0; i < objects; ++i) l += " f" + std::to_string(i) + ".o";
    return l + " s.o libw.a lt.a -Ld1 -Ld2 lst.ld -L. -lsh -ldep -rpath '$ORIGIN'" +
           " -L" + libdir + " -lc " + crt[3] + " " + crt[4];
  };
  run_result r = run_shell(dir, quote(mandrel_path()) + " --incremental " + line() + " -o prog");
  ASSERT_EQ(r.status, 0) << r.err;

  const char *const count_text = std::getenv("MANDREL_EDITS");
  const int edits = count_text != nullptr && std::atoi(count_text) > 0 ? std::atoi(count_text) : 40;
  int updates = 0;
  for (int n = 0; n < edits; ++n) {
    const unsigned kind = pick(12);
    std::string what;
    bool made = true;
    if (kind < 4) {
      // What one object uses, and its constant.
      const int i = static_cast<int>(pick(objects));
      p.use_mask[i] ^= 1u << pick(use_count);
      if (pick(2) == 0) p.use_mask[i] ^= 1u << pick(use_count);
      p.constant[i] = 1 + pick(9);
      what = "object f" + std::to_string(i) + " uses " + std::to_string(p.use_mask[i]);
      made = write_object(i);
    } else if (kind == 4) {
      const int i = static_cast<int>(pick(objects));
      p.wf_ref[i] = static_cast<int>(pick(3));
      what = "object f" + std::to_string(i) + " refers to wf " + std::to_string(p.wf_ref[i]);
      made = write_object(i);
    } else if (kind == 5) {
      p.sh_k = 1 + static_cast<int>(pick(50));
      what = "shared library rebuilt";
      made = write_sh();
    } else if (kind == 6) {
      p.lib2_k = 1 + static_cast<int>(pick(500));
      what = "thin archive member rebuilt";
      made = write_lib2();
    } else if (kind == 7) {
      p.foo_in_d1 = !p.foo_in_d1;
      p.foo_k = 1 + static_cast<int>(pick(9));
      what = p.foo_in_d1 ? "a library earlier on the path" : "that library removed";
      made = write_foo_d1();
    } else if (kind == 8) {
      p.script_form = static_cast<int>(pick(3));
      what = std::string("script ") + script_forms[p.script_form];
      made = write_script();
    } else if (kind == 9) {
      p.stack_note = static_cast<int>(pick(3));
      what = "stack note " + std::to_string(p.stack_note);
      made = write_asm();
    } else if (kind == 10) {
      p.option = static_cast<int>(pick(4));
      what = std::string("options '") + options[p.option] + "'";
    } else {
      what = "nothing changed";
    }
    SCOPED_TRACE("edit " + std::to_string(n) + ": " + what);
    ASSERT_TRUE(made);
    const run_result full_link = run_shell(dir, quote(mandrel_path()) + " " + line() + " -o full");
    ASSERT_EQ(full_link.status, 0) << full_link.err;
    r = run_shell(dir, quote(mandrel_path()) + " --incremental " + line() + " -o prog");
    // A wrong program or a failed link is reported, and the next edits
    // start from a full link.
    const bool linked = r.status == 0;
    EXPECT_TRUE(linked) << r.err;
    if (r.err.find("linking with --incremental-full") == std::string::npos) ++updates;
    const run_result full = run_shell(dir, "./full"), updated = run_shell(dir, "./prog");
    const bool same = linked && updated.status == full.status && updated.out == full.out;
    EXPECT_TRUE(!linked || same) << "status " << updated.status << " printed " << updated.out
                                 << "full link: " << full.status << " " << full.out << r.err;
    EXPECT_EQ(show(program_headers(read_file(dir.file("prog")))),
              show(program_headers(read_file(dir.file("full")))))
        << r.err;
    if (!same)
      ASSERT_EQ(run_shell(dir, quote(mandrel_path()) + " --incremental-full " + line() + " -o prog")
                    .status,
                0);
  }
  std::printf("%d edits, %d of them updates\n", edits, updates);
}

// The smaller checks around updates, each on a two-object C program: a
// base whose recorded soname no longer matches what its output needs is
// damaged; the room an incremental link keeps in .debug_info reads as
// units, in the full link and in an update; an update's map lists the
// sections of the objects it read again.
class Incremental_checks : public ::testing::Test {
 protected:
  void SetUp() override {
    const run_result probe = run_shell(
        dir_, "for f in crt1.o crti.o crtbegin.o crtend.o crtn.o; do clang -print-file-name=$f; done");
    crt_ = lines_of(probe.out);
    if (crt_.size() != 5 || crt_[0].find('/') == std::string::npos ||
        run_shell(dir_, "ls /lib64/ld-linux-x86-64.so.2").status != 0)
      GTEST_SKIP() << "no x86-64 C library to link against";
    write_g(1);
    dir_.write("m.c", "#include <stdio.h>\nint g(int);\nint main(void) { printf(\"%d\\n\", g(1)); "
                      "return 0; }\n");
    ASSERT_EQ(run_shell(dir_, "clang -g -O1 -c m.c g.c").status, 0);
  }
  void write_g(int k) {
    dir_.write("g.c", "int g(int x) { return x * " + std::to_string(k) + " + " +
                          std::to_string(k) + "; }\n");
  }
  std::string line(const std::string &extra = "") const {
    return extra + line_of_libraries("g.o") + " -o prog";
  }
  run_result mandrel(const std::string &mode, const std::string &extra = "") const {
    return run_shell(dir_, quote(mandrel_path()) + " " + mode + line(extra));
  }
  // The line of a program m.o and these inputs, without an output.
  std::string line_of_libraries(const std::string &libs) const {
    const std::string libdir = crt_[0].substr(0, crt_[0].rfind('/'));
    return " -z norelro -dynamic-linker /lib64/ld-linux-x86-64.so.2 " + crt_[0] + " " + crt_[1] +
           " " + crt_[2] + " m.o " + libs + " -L" + libdir + " -lc " + crt_[3] + " " + crt_[4];
  }
  // g.c changed and compiled, with a later time.
  void change_g(int k) {
    write_g(k);
    ASSERT_EQ(run_shell(dir_, "clang -g -O1 -c g.c && touch -d @" +
                                  std::to_string(::time(nullptr) + 100 + k) + " g.o")
                  .status,
              0);
  }
  ScratchDir dir_;
  std::vector<std::string> crt_;
};

TEST_F(Incremental_checks, RecordedSonameTheOutputDoesNotNeedIsDamage) {
  ASSERT_EQ(mandrel("--incremental-full").status, 0);
  std::string bytes = read_file(dir_.file("prog"));
  const auto [strtab, size] = section_range(bytes, ".gnu_incremental_strtab");
  ASSERT_NE(size, 0u);
  const size_t at = bytes.find(std::string("\0libc.so.6\0", 11), strtab);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 9] ^= 0x40;  // "libc.so.v"
  dir_.write("prog", bytes);
  const run_result r = mandrel("--incremental-update ");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("damaged incremental data from previous build: the soname recorded for "),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(read_file(dir_.file("prog")) == bytes);
}

TEST_F(Incremental_checks, KeptRoomInDebugInfoReadsAsUnits) {
  ASSERT_EQ(mandrel("--incremental-full ").status, 0);
  EXPECT_EQ(debug_units_fault(read_file(dir_.file("prog"))), "");
  for (int k = 2; k < 5; ++k) {
    SCOPED_TRACE("update " + std::to_string(k));
    change_g(k);
    const run_result r = mandrel("--incremental-update ");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_shell(dir_, "./prog").out, std::to_string(2 * k) + "\n");
    EXPECT_EQ(debug_units_fault(read_file(dir_.file("prog"))), "");
  }
}

TEST_F(Incremental_checks, UpdateMapListsTheSectionsItRead) {
  ASSERT_EQ(mandrel("--incremental-full ", "--incremental-patch=100 -Map prog.map").status, 0);
  change_g(7);
  const run_result r = mandrel("--incremental-update ", "--incremental-patch=100 -Map prog.map");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string map = read_file(dir_.file("prog.map"));
  bool listed = false;
  for (const std::string &l : lines_of(map))
    listed = listed || (l.rfind(" .text", 0) == 0 && l.size() > 5 && l.compare(l.size() - 4, 4, " g.o") == 0);
  EXPECT_TRUE(listed) << map;
}

// A changed shared library whose references another library of the line
// defines, though the program never used those definitions (the record
// keeps only the used ones): --incremental links in full and the program
// runs as the full link's, --incremental-update stops with status 2.
TEST_F(Incremental_checks, ChangedLibraryIsCheckedAgainstEveryLibrary) {
  struct Case {
    const char *name;
    const char *setup;   // makes the libraries, in the scratch folder
    const char *libs;    // the line's libraries
    const char *change;  // changes one library
  };
  const Case cases[] = {
      {"a library using another's unused function",
       "printf 'int bfun(int x){ return x+100; }\\nint bfun2(int x){ return x+200; }\\n' > b.c && "
       "printf 'int bfun2(int);\\nint afun(int x){ return bfun2(x)*2; }\\n' > a.c && "
       "clang -fPIC -O1 -c a.c b.c && $M -shared -o libB.so b.o && "
       "$M -shared -o libA.so a.o -L. -lB -rpath '$ORIGIN'",
       "-L. -lA -lB -rpath '$ORIGIN'",
       "sed -i 's/\\*2/*3/' a.c && clang -fPIC -O1 -c a.c && "
       "$M -shared -o libA.so a.o -L. -lB -rpath '$ORIGIN' && touch -d @$((`date +%s` + 100)) libA.so"},
      {"the C library upgraded",
       "mkdir sys && cp $LX/libc.so.6 $LX/libc_nonshared.a sys/ && cp -L /lib64/ld-linux-x86-64.so.2 sys/ && "
       "echo \"GROUP ( $PWD/sys/libc.so.6 $PWD/sys/libc_nonshared.a AS_NEEDED ( "
       "$PWD/sys/ld-linux-x86-64.so.2 ) )\" > sys/libc.so",
       "-Lsys", "touch -d @$((`date +%s` + 100)) sys/libc.so.6"},
  };
  const std::string libdir = crt_[0].substr(0, crt_[0].rfind('/'));
  const std::string env = "M=" + quote(mandrel_path()) + " LX=" + quote(libdir) + "; ";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    ASSERT_EQ(run_shell(d, "(" + env + c.setup + ")").status, 0);
    d.write("m.c", "#include <stdio.h>\nint main(void) { printf(\"%d\\n\", 7); return 0; }\n");
    const bool uses_a = std::string(c.libs).find("-lA") != std::string::npos;
    if (uses_a)
      d.write("m.c", "#include <stdio.h>\nint afun(int); int bfun(int);\nint main(void) { "
                     "printf(\"%d %d\\n\", afun(1), bfun(1)); return 0; }\n");
    ASSERT_EQ(run_shell(d, "clang -O1 -c m.c").status, 0);
    const std::string line = line_of_libraries(c.libs);
    const std::string m = quote(mandrel_path());
    run_result r = run_shell(d, m + " --incremental-full" + line + " -o prog");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run_shell(d, "(" + env + c.change + ")").status, 0);
    const std::string before = read_file(d.file("prog"));
    r = run_shell(d, m + " --incremental-update" + line + " -o prog");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("may be defined by an unchanged shared library"), std::string::npos)
        << r.err;
    EXPECT_TRUE(read_file(d.file("prog")) == before);
    r = run_shell(d, m + " --incremental" + line + " -o prog");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run_shell(d, m + line + " -o full").status, 0);
    const run_result full = run_shell(d, "./full"), updated = run_shell(d, "./prog");
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(updated.out, full.out);
  }
}

// A file name in a script is looked for beside the script before the
// library path: a file of that name put there after the base names
// another input, so the update reads it (or links in full) and the
// program prints what the full link's prints.
TEST_F(Incremental_checks, FileNamedByAScriptFoundBesideItAgain) {
  struct Case {
    const char *name;
    const char *setup;  // the script and the archive the base takes
    const char *libs;   // the line's libraries
    const char *change;
  };
  const Case cases[] = {
      {"a script in the working directory",
       "mkdir d2 && $P rc d2/libfoo.a a.o && echo 'INPUT(libfoo.a)' > lst.ld", "-Ld2 lst.ld",
       "$P rc libfoo.a b.o"},
      {"a library that is a script, in a folder after another",
       "mkdir d1 d2 && $P rc d1/libfoo.a a.o && echo 'INPUT(libfoo.a)' > d2/libbar.so",
       "-Ld1 -Ld2 -lbar", "$P rc d2/libfoo.a b.o"},
  };
  const std::string env = "P=" + quote(std::string(MORVANE_BINARY_DIR) + "/bin/pak") + "; ";
  const std::string m = quote(mandrel_path());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    d.write("m.c", "#include <stdio.h>\nint lib2(int);\nint main(void) { printf(\"%d\\n\", "
                   "lib2(2)); return 0; }\n");
    d.write("a.c", "int lib2(int x) { return x * 100; }\n");
    d.write("b.c", "int lib2(int x) { return x * 3; }\n");
    ASSERT_EQ(run_shell(d, "(clang -O1 -c m.c a.c b.c && " + env + c.setup + ")").status, 0);
    const std::string line = line_of_libraries(c.libs);
    const run_result base = run_shell(d, m + " --incremental-full" + line + " -o prog");
    ASSERT_EQ(base.status, 0) << base.err;
    ASSERT_EQ(run_shell(d, "./prog").out, "200\n");
    ASSERT_EQ(run_shell(d, "(" + env + c.change + ")").status, 0);
    ASSERT_EQ(run_shell(d, m + line + " -o full").status, 0);
    const run_result full = run_shell(d, "./full");
    EXPECT_EQ(full.out, "6\n");
    const run_result r = run_shell(d, m + " --incremental" + line + " -o prog");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_shell(d, "./prog").out, full.out) << r.err;
  }
}

}  // namespace
