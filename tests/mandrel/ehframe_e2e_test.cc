// Exception frames: C++ programs that throw across objects, linked
// statically by mandrel with the compiler driver's own line, run; the
// header's search table is checked by a reader of the written frames; and
// damaged frame sections of real objects are kept as ordinary data with a
// header that has no table, never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

const char *const thrower_source = R"(
#include <stdexcept>
#include <string>
#include "shared.h"
struct Widget_error : std::runtime_error {
  int code;
  Widget_error(const std::string &m, int c) : std::runtime_error(m), code(c) {}
};
void throw_widget(int code) { throw Widget_error("widget " + std::to_string(code), code); }
void throw_int(int v) { throw v; }
Shape *make_shape(int kind) {
  if (kind == 0) return new Square(3);
  return new Circle(2);
}
int Circle::area() const { return 3 * r * r; }
int twice_inline(int v) { return twice(v); }
)";

const char *const shared_header = R"(
#include <functional>
struct Shape { virtual ~Shape() {} virtual int area() const = 0; };
struct Square : Shape { int s; explicit Square(int v) : s(v) {} int area() const override { return s * s; } };
struct Circle : Shape { int r; explicit Circle(int v) : r(v) {} int area() const override; };
void throw_widget(int code);
void throw_int(int v);
Shape *make_shape(int kind);
inline int twice(int v) { return 2 * v; }
template <typename T> T add_one(T v) { return v + 1; }
int twice_inline(int v);
)";

const char *const main_source = R"(
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "shared.h"
struct Noisy {
  const char *name;
  explicit Noisy(const char *n) : name(n) {}
  ~Noisy() { std::printf("~%s\n", name); }
};
struct Early { Early() { std::printf("early\n"); } };
struct Late { Late() { std::printf("late\n"); } };
Late late __attribute__((init_priority(2000)));
Early early __attribute__((init_priority(1000)));
struct Tls { int v = 7; ~Tls() { std::printf("tls dtor %d\n", v); } };
thread_local Tls tls;
int main() {
  try {
    Noisy n("unwound");
    std::function<void()> f = [] { throw_widget(42); };
    f();
  } catch (const std::runtime_error &e) {
    std::printf("caught %s\n", e.what());
  }
  try {
    throw_int(5);
  } catch (int v) {
    std::printf("int %d\n", v);
  }
  std::ostringstream os;
  std::map<std::string, std::vector<int>> m{{"a", {1, 2}}, {"b", {3}}};
  for (const auto &kv : m) os << kv.first << kv.second.size();
  std::cout << os.str() << std::endl;
  Shape *s = make_shape(0);
  Shape *c = make_shape(1);
  std::printf("%d %d %d %d\n", s->area(), c->area(), dynamic_cast<Square *>(s) != nullptr,
              dynamic_cast<Square *>(c) != nullptr);
  delete s;
  delete c;
  int from_thread = 0;
  std::thread t([&] { tls.v = 9; from_thread = add_one(41); });
  t.join();
  std::printf("thread %d %d %d %d\n", from_thread, twice(4), twice_inline(5), tls.v);
  return 0;
}
)";

const char *const expected_output =
    "early\nlate\n~unwound\ncaught widget 42\nint 5\na2b1\n9 12 1 0\ntls dtor 9\n"
    "thread 42 8 10 7\ntls dtor 7\n";

// A reader of written exception frames, independent of the linker's.
struct Frame_reader {
  struct Fde_info {
    uint64_t address;  // of the record
    uint64_t pc;
    uint64_t range;
  };
  std::vector<Fde_info> fdes;
  std::vector<std::string> cies;  // bodies
  bool ok = true;

  Frame_reader(const std::string &file, const test_elf::Section &s) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(file.data()) + s.offset;
    std::map<uint64_t, unsigned char> encoding;  // CIE offset -> FDE encoding
    uint64_t p = 0;
    while (p + 4 <= s.size) {
      const uint32_t len = static_cast<uint32_t>(test_elf::le(b + p, 4));
      if (len == 0) break;
      if (len < 4 || p + 4 + len > s.size) {
        ok = false;
        return;
      }
      const uint32_t id = static_cast<uint32_t>(test_elf::le(b + p + 4, 4));
      if (id == 0) {
        cies.emplace_back(reinterpret_cast<const char *>(b + p + 8), len - 4);
        unsigned char enc = 0;
        const unsigned char *q = b + p + 9;
        const std::string aug(reinterpret_cast<const char *>(q));
        q += aug.size() + 1;
        auto leb = [&q] {
          while (*q++ & 0x80) {
          }
        };
        leb();
        leb();
        ++q;  // return register, version 1
        if (!aug.empty() && aug[0] == 'z') leb();
        for (size_t i = 1; i < aug.size(); ++i) {
          if (aug[i] == 'R') enc = *q++;
          else if (aug[i] == 'L') ++q;
          else if (aug[i] == 'P') {
            const unsigned char penc = *q++;
            q += (penc & 7) == 3 ? 4 : 8;
          }
        }
        encoding[p] = enc;
      } else {
        const uint64_t cie = p + 4 - id;
        auto e = encoding.find(cie);
        if (e == encoding.end() || (e->second & 0x0f) != 0x0b || (e->second & 0x70) != 0x10) {
          ok = false;
          return;
        }
        const uint64_t field = s.addr + p + 8;
        const int32_t rel = static_cast<int32_t>(test_elf::le(b + p + 8, 4));
        fdes.push_back({s.addr + p, field + static_cast<int64_t>(rel),
                        test_elf::le(b + p + 12, 4)});
      }
      p += 4 + len;
    }
  }
};

struct Header {
  bool present = false;
  unsigned char version = 0, ptr_enc = 0, count_enc = 0, table_enc = 0;
  uint64_t eh_frame_ptr = 0;
  std::vector<std::pair<uint64_t, uint64_t>> table;  // pc, FDE address
  uint64_t size = 0;
};

Header read_header(const test_elf::Elf &elf) {
  Header h;
  const test_elf::Section *s = elf.section(".eh_frame_hdr");
  if (s == nullptr) return h;
  const std::string file = elf.data();
  const unsigned char *b = reinterpret_cast<const unsigned char *>(file.data()) + s->offset;
  h.present = true;
  h.size = s->size;
  h.version = b[0];
  h.ptr_enc = b[1];
  h.count_enc = b[2];
  h.table_enc = b[3];
  h.eh_frame_ptr = s->addr + 4 + static_cast<int64_t>(static_cast<int32_t>(test_elf::le(b + 4, 4)));
  if (h.count_enc == 0xff) return h;
  const uint32_t n = static_cast<uint32_t>(test_elf::le(b + 8, 4));
  for (uint32_t i = 0; i < n && 12 + 8 * (i + 1) <= s->size; ++i) {
    const int32_t pc = static_cast<int32_t>(test_elf::le(b + 12 + 8 * i, 4));
    const int32_t fde = static_cast<int32_t>(test_elf::le(b + 16 + 8 * i, 4));
    h.table.emplace_back(s->addr + static_cast<int64_t>(pc), s->addr + static_cast<int64_t>(fde));
  }
  return h;
}

class Cxx_dir : public Mandrel_dir {
 public:
  bool compile_cxx(const std::string &name, const std::string &source,
                   const std::string &flags) const {
    dir().write("shared.h", shared_header);
    dir().write(name + ".cc", source);
    return run_shell(dir(), "clang++ -c " + flags + " " + quote(name + ".cc") + " -o " +
                                quote(name + ".o"))
               .status == 0;
  }
  // The driver's own line (its libm.a is a linker script).
  run_result link_cxx(const std::string &objects, const std::string &extra = "") const {
    return run_shell(dir(), "timeout 180 clang++ -static -fuse-ld=lld --ld-path=" +
                                quote(mandrel_path()) + " " + extra + " " + objects + " -o prog");
  }
};

// The table lists every FDE of the written section once, sorted by the
// location that the reader decodes from the FDE itself.
void check_header_against_frames(const test_elf::Elf &elf) {
  const Header h = read_header(elf);
  ASSERT_TRUE(h.present);
  const test_elf::Section *eh = elf.section(".eh_frame");
  ASSERT_NE(eh, nullptr);
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.ptr_enc, 0x1b);
  EXPECT_EQ(h.count_enc, 0x03);
  EXPECT_EQ(h.table_enc, 0x3b);
  EXPECT_EQ(h.eh_frame_ptr, eh->addr);
  const Frame_reader frames(elf.data(), *eh);
  ASSERT_TRUE(frames.ok);
  ASSERT_FALSE(frames.fdes.empty());
  EXPECT_EQ(h.size, 12 + 8 * frames.fdes.size());
  ASSERT_EQ(h.table.size(), frames.fdes.size());
  EXPECT_TRUE(std::is_sorted(h.table.begin(), h.table.end()));
  std::set<std::pair<uint64_t, uint64_t>> from_frames;
  for (const auto &f : frames.fdes) from_frames.insert({f.pc, f.address});
  std::set<std::pair<uint64_t, uint64_t>> from_table(h.table.begin(), h.table.end());
  EXPECT_EQ(from_table, from_frames);
  // The header is where the unwinder looks.
  int covered = 0;
  const test_elf::Section *hs = elf.section(".eh_frame_hdr");
  for (const test_elf::Segment &seg : elf.segments())
    if (seg.type == 0x6474e550 && seg.vaddr == hs->addr && seg.memsz == hs->size) ++covered;
  EXPECT_EQ(covered, 1);
  // Shared CIEs are written once.
  const std::set<std::string> distinct(frames.cies.begin(), frames.cies.end());
  EXPECT_EQ(distinct.size(), frames.cies.size());
}

TEST(EhFrame, CxxProgramsThatThrowAcrossObjectsRun) {
  const char *const flag_sets[] = {"-O0", "-O2", "-O0 -g -gdwarf-4", "-O2 -g",
                                   "-O1 -ffunction-sections"};
  for (const char *flags : flag_sets) {
    SCOPED_TRACE(flags);
    Cxx_dir d;
    ASSERT_TRUE(d.compile_cxx("thrower", thrower_source, flags));
    ASSERT_TRUE(d.compile_cxx("main", main_source, flags));
    const run_result link = d.link_cxx("main.o thrower.o");
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(link.err, "");
    const run_result run = run_shell(d.dir(), "timeout 30 ./prog");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected_output);
    const test_elf::Elf elf(d.file("prog"));
    ASSERT_TRUE(elf.ok());
    check_header_against_frames(elf);
  }
}

TEST(EhFrame, OneFdeSurvivesForAnInlineFunctionOfSeveralObjects) {
  Cxx_dir d;
  ASSERT_TRUE(d.compile_cxx("thrower", thrower_source, "-O0"));
  ASSERT_TRUE(d.compile_cxx("main", main_source, "-O0"));
  ASSERT_EQ(d.link_cxx("main.o thrower.o").status, 0);
  const test_elf::Elf elf(d.file("prog"));
  const auto twice = elf.symbol("_Z5twicei");
  ASSERT_TRUE(twice.has_value());
  const Frame_reader frames(elf.data(), *elf.section(".eh_frame"));
  ASSERT_TRUE(frames.ok);
  int n = 0;
  for (const auto &f : frames.fdes) n += f.pc == twice->value;
  EXPECT_EQ(n, 1);
}

// Damage done to the first records of a C object's frames (a CIE "zR" with
// its FDE behind it), each of which makes the section unreadable as frames.
struct Damage {
  const char *name;
  size_t offset;  // in the .eh_frame section
  std::vector<unsigned char> bytes;
};

const Damage damages[] = {
    {"a length below four", 0, {2, 0, 0, 0}},
    {"the 64-bit length escape", 0, {0xff, 0xff, 0xff, 0xff}},
    {"a length beyond the section", 0, {0xf0, 0xff, 0, 0}},
    {"an unknown CIE version", 8, {2}},
    {"an unknown augmentation letter", 10, {'X'}},
    {"a data-relative FDE encoding", 16, {0x3b}},
    {"a LEB128 FDE encoding", 16, {0x01}},
    {"an FDE whose CIE pointer hits nothing", 0x1c, {0x10, 0, 0, 0}},
    {"a terminator followed by more records", 0x18, {0, 0, 0, 0}},
};

TEST(EhFrame, DamagedFrameSectionsAreKeptAsDataAndTheHeaderHasNoTable) {
  Cxx_dir d;
  ASSERT_TRUE(d.compile("prog1", "#include <stdio.h>\nint main(void) { puts(\"fine\"); return 0; }\n",
                        "-O2"));
  const std::string original = test_elf::Elf(d.file("prog1.o")).data();
  const test_elf::Elf obj(d.file("prog1.o"));
  const test_elf::Section *eh = obj.section(".eh_frame");
  ASSERT_NE(eh, nullptr);
  // The layout the table above assumes: CIE of 0x14 bytes, version 1, "zR",
  // FDE encoding at 16.
  const unsigned char *b = reinterpret_cast<const unsigned char *>(original.data()) + eh->offset;
  ASSERT_EQ(test_elf::le(b, 4), 0x14u);
  ASSERT_EQ(std::string(reinterpret_cast<const char *>(b + 9)), "zR");
  ASSERT_EQ(b[16], 0x1b);

  {
    SCOPED_TRACE("undamaged");
    const run_result link = d.link_cxx("prog1.o");
    ASSERT_EQ(link.status, 0) << link.err;
    check_header_against_frames(test_elf::Elf(d.file("prog")));
  }
  for (const Damage &dm : damages) {
    SCOPED_TRACE(dm.name);
    std::string damaged = original;
    for (size_t i = 0; i < dm.bytes.size(); ++i)
      damaged[eh->offset + dm.offset + i] = static_cast<char>(dm.bytes[i]);
    d.dir().write("bad.o", damaged);
    const run_result link = d.link_cxx("bad.o");
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(link.err.find("internal error"), std::string::npos) << link.err;
    const test_elf::Elf elf(d.file("prog"));
    ASSERT_TRUE(elf.ok());
    const Header h = read_header(elf);
    ASSERT_TRUE(h.present);
    EXPECT_EQ(h.size, 8u);
    EXPECT_EQ(h.count_enc, 0xff);
    EXPECT_EQ(h.table_enc, 0xff);
    EXPECT_EQ(h.eh_frame_ptr, elf.section(".eh_frame")->addr);
    const run_result run = run_shell(d.dir(), "timeout 20 ./prog");
    EXPECT_EQ(run.out, "fine\n");
  }
}

// A frame relocation whose offset lies past its section is refused with
// the place named: the section's pieces map no such offset.
TEST(EhFrame, ARelocationPastTheFrameSectionIsRefused) {
  Cxx_dir d;
  ASSERT_TRUE(d.compile("prog1", "int main(void) { return 0; }\n", "-O2"));
  std::string damaged = test_elf::Elf(d.file("prog1.o")).data();
  const test_elf::Elf obj(d.file("prog1.o"));
  const test_elf::Section *rela = obj.section(".rela.eh_frame");
  ASSERT_NE(rela, nullptr);
  ASSERT_GE(rela->size, 24u);
  const uint64_t past = 0x3a0020;
  for (int i = 0; i < 8; ++i) damaged[rela->offset + i] = static_cast<char>(past >> (8 * i));
  d.dir().write("bad.o", damaged);
  const run_result link = d.link_cxx("bad.o");
  EXPECT_EQ(link.status, 1) << link.err;
  EXPECT_NE(link.err.find("bad.o(.eh_frame+0x3a0020): error: reloc has bad offset 3801120"),
            std::string::npos)
      << link.err;
  EXPECT_EQ(link.err.find("internal error"), std::string::npos) << link.err;
  EXPECT_FALSE(std::ifstream(d.file("prog")).good());
}

std::string bytes_of(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// A dynamic link's PLT gets one FDE of its own, listed in the header; its
// rules after the address words are the linker's fixed ones.  The option
// that turns the linker's unwind information off leaves it out.
TEST(EhFrame, ThePltHasItsOwnFrameDescription) {
  Mandrel_dir d;
  ASSERT_TRUE(d.compile("p", "#include <stdio.h>\nint main(void) { puts(\"hi\"); return 0; }\n"));
  ASSERT_TRUE(d.compile("p32", "#include <stdio.h>\nint main(void) { puts(\"hi\"); return 0; }\n",
                        "-m32"));
  const std::string x86_64_rules =
      bytes_of({0, 0x0e, 0x10, 0x46, 0x0e, 0x18, 0x4a, 0x0f, 0x0b, 0x77, 0x08, 0x80, 0x00, 0x3f,
                0x1a, 0x3b, 0x2a, 0x33, 0x24, 0x22, 0, 0, 0, 0});
  const std::string i386_rules =
      bytes_of({0, 0x0e, 0x08, 0x46, 0x0e, 0x0c, 0x4a, 0x0f, 0x0b, 0x74, 0x04, 0x78, 0x00, 0x3f,
                0x1a, 0x3b, 0x2a, 0x32, 0x24, 0x22, 0, 0, 0, 0});
  struct Case {
    const char *name;
    const char *line;
    const std::string *rules;  // none: no FDE for the PLT
  };
  const Case cases[] = {
      {"x86-64 PIE", "p.o", &x86_64_rules},
      {"x86-64 without PIC", "-no-pie p.o", &x86_64_rules},
      {"i386 PIE", "-m32 p32.o", &i386_rules},
      {"turned off", "-Wl,--no-vyn-generated-unwind-info p.o", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run_shell(
        d.dir(), "timeout 120 clang --ld-path=" + quote(mandrel_path()) + " " + c.line + " -o prog");
    ASSERT_EQ(r.status, 0) << r.err;
    // Either class: the reader of frames is given the section's place.
    const cross_elf::Elf elf(d.file("prog"));
    ASSERT_TRUE(elf.ok());
    const cross_elf::Section *plt = elf.section(".plt");
    const cross_elf::Section *eh = elf.section(".eh_frame");
    ASSERT_TRUE(plt && eh);
    test_elf::Section frame_section;
    frame_section.addr = eh->addr;
    frame_section.offset = eh->offset;
    frame_section.size = eh->size;
    const Frame_reader frames(std::string(elf.bytes().begin(), elf.bytes().end()), frame_section);
    ASSERT_TRUE(frames.ok);
    const Frame_reader::Fde_info *found = nullptr;
    for (const auto &f : frames.fdes)
      if (f.pc == plt->addr) found = &f;
    if (c.rules == nullptr) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->range, plt->size);
    const std::vector<unsigned char> record = elf.at(found->address, 16 + c.rules->size());
    EXPECT_EQ(std::string(record.begin() + 16, record.end()), *c.rules);
    if (elf.is64()) check_header_against_frames(test_elf::Elf(d.file("prog")));
  }
}

}  // namespace
