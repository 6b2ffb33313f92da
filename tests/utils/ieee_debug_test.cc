// The IEEE-695 debugging reader at library level: records written here by a
// small encoder of the format's numbers, names and records, read into the
// model and printed as C-like declarations; the messages of damaged data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "debug.h"
#include "libquill/scratch_dir.h"
#include "program_test_util.h"
#include "zel.h"

namespace {

// An encoder of the records the reader accepts.
class Ieee {
 public:
  const std::vector<zel_byte> &bytes() const { return b_; }

  Ieee &num(uint64_t v) {
    if (v <= 0x7f) {
      b_.push_back(static_cast<zel_byte>(v));
      return *this;
    }
    int n = 0;
    for (uint64_t t = v; t != 0; t >>= 8) ++n;
    b_.push_back(static_cast<zel_byte>(0x80 + n));
    for (int i = n - 1; i >= 0; --i) b_.push_back(static_cast<zel_byte>(v >> (8 * i)));
    return *this;
  }
  Ieee &id(const std::string &s) {
    b_.push_back(static_cast<zel_byte>(s.size()));
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  Ieee &raw(std::initializer_list<int> bytes) {
    for (int c : bytes) b_.push_back(static_cast<zel_byte>(c));
    return *this;
  }
  Ieee &comma() { return raw({0x90}); }
  Ieee &nn(uint64_t var, const std::string &name) { return raw({0xf0}).num(var).id(name); }
  Ieee &ty(uint64_t type, uint64_t var, char code) {
    return raw({0xf2}).num(type).raw({0xce}).num(var).num(static_cast<unsigned char>(code));
  }
  Ieee &atn(uint64_t var, uint64_t type, uint64_t code) {
    return raw({0xf1, 0xce}).num(var).num(type).num(code);
  }
  Ieee &asn(uint64_t value) { return raw({0xe2, 0xce}).num(0).num(value).comma(); }
  Ieee &atn65(const std::string &name) { return raw({0xf1, 0xce}).num(0).num(0).num(65).id(name); }
  Ieee &bb(int type, const std::string &name) { return raw({0xf8, type}).num(0).id(name); }
  Ieee &be() { return raw({0xf9}); }

 private:
  std::vector<zel_byte> b_;
};

struct Result {
  bool ok;
  std::string err;
  std::string printed;
};

class IeeeDebug : public testing::Test {
 protected:
  void SetUp() override {
    zel_init();
    dir_.write("a.c", "int a;\n");
    ASSERT_EQ(run_shell(dir_, "clang -c a.c -o a.o").status, 0);
    azel_ = zel_openr(dir_.file("a.o").c_str(), nullptr);
    ASSERT_NE(azel_, nullptr);
    ASSERT_TRUE(zel_check_format(azel_, zel_object));
  }
  void TearDown() override {
    if (azel_ != nullptr) zel_close(azel_);
  }

  Result read(const Ieee &data) {
    void *dhandle = debug_init();
    testing::internal::CaptureStderr();
    Result r;
    r.ok = parse_ieee(dhandle, azel_, data.bytes().data(), data.bytes().size());
    r.err = testing::internal::GetCapturedStderr();
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    if (r.ok) print_debugging_info(f, dhandle, nullptr, nullptr, nullptr, false);
    std::fclose(f);
    r.printed.assign(buf, len);
    std::free(buf);
    return r;
  }
  // The message prefix of a position in the data.
  std::string at(unsigned long offset, int byte) const {
    char text[64];
    std::snprintf(text, sizeof text, ": 0x%lx: ", offset);
    return dir_.file("a.o") + text + "%s" + " (0x" + hex(byte) + ")\n";
  }
  static std::string hex(int v) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
  }
  std::string message(const std::string &form, const std::string &text) const {
    std::string s = form;
    s.replace(s.find("%s"), 2, text);
    return s;
  }
  std::string plain(const std::string &text) const { return dir_.file("a.o") + ": " + text + "\n"; }

  ScratchDir dir_;
  zel *azel_ = nullptr;
};

TEST_F(IeeeDebug, AUnitWithTypesVariablesAFunctionAndLines) {
  Ieee d;
  d.bb(1, "a.c");
  d.nn(32, "point").ty(256, 32, 'S').num(8).id("x").num(16).num(0).id("y").num(16).num(4);
  d.nn(33, "count").atn(33, 16, 8).asn(0x2000);
  d.nn(34, "origin").atn(34, 256, 8).asn(0x2010);
  d.nn(35, "main").ty(257, 35, 'x').num(0).num(0).num(0).num(16).num(0).num(0);
  d.bb(4, "main").num(0).num(257).num(0x100).comma();
  d.nn(36, "i").atn(36, 16, 1).num(4);
  d.nn(37, "p").atn(37, 34, 1).num(8);  // built-in 34: pointer to signed char
  d.atn(0, 0, 7).num(3).num(0).asn(0x104);
  d.bb(6, "").num(0).num(0).num(0x108).comma();  // a nested block
  d.nn(38, "k").atn(38, 16, 1).num(12);
  d.be().num(0x10f).comma();
  d.be().num(0x11f).comma();
  d.be();
  const Result r = read(d);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.printed,
            "a.c:\n"
            "typedef int32 int;\n"
            "struct point { /* size 8 id 1 */\n"
            "  int x; /* bitpos 0 */\n"
            "  int y; /* bitpos 32 */\n"
            "};\n"
            "int count /* 0x2000 */;\n"
            "struct point /* id 1 */ origin /* 0x2010 */;\n"
            "int main ()\n"
            "{ /* 0x100 */\n"
            "  int i /* 0x4 */;\n"
            "  int8 *p /* 0x8 */;\n"
            "  /* file a.c line 3 addr 0x104 */\n"
            "  { /* 0x108 */\n"
            "    int k /* 0xc */;\n"
            "  } /* 0x110 */\n"
            "} /* 0x120 */\n"
            "typedef int8 signed char;\n");
}

TEST_F(IeeeDebug, TypeCodesForwardReferencesAndBuiltins) {
  Ieee d;
  d.bb(1, "t.c");
  // A variable of a type whose TY record comes later.
  d.nn(32, "later").atn(32, 260, 8).asn(0x10);
  d.nn(33, "").ty(260, 33, 'P').num(19);  // pointer to char, unnamed
  d.nn(34, "color").ty(261, 34, 'N').id("RED").num(0).id("GREEN").num(5);
  d.nn(35, "hue").atn(35, 261, 8).asn(0x20);
  d.nn(36, "vec").ty(262, 36, 'T').num(263);
  d.nn(37, "").ty(263, 37, 'Z').num(11).num(3);  // double[4]
  d.nn(38, "v").atn(38, 262, 8).asn(0x30);
  d.nn(39, "cint").ty(264, 39, 'n').num(1).num(16);
  d.nn(40, "c").atn(40, 264, 8).asn(0x40);
  // Unknown arguments, and a varargs function of one argument.
  d.nn(41, "f").ty(265, 41, 'x').num(0).num(0).num(0).num(16).num(~uint64_t{0}).num(0);
  d.nn(42, "").ty(266, 42, 'P').num(1);  // pointer to void
  d.nn(43, "g").ty(267, 43, 'x').num(0).num(0).num(0).num(16).num(2).num(16).num(266).num(0);
  d.nn(44, "fp").ty(268, 44, 'P').num(265);
  d.nn(45, "gp").ty(269, 45, 'P').num(267);
  d.nn(46, "pf").atn(46, 268, 8).asn(0x50);
  d.nn(47, "pg").atn(47, 269, 8).asn(0x60);
  d.nn(48, "shade").ty(270, 48, 'E').num(1).id("DARK").id("LIGHT");
  d.nn(49, "s").atn(49, 270, 8).asn(0x70);
  d.be();
  const Result r = read(d);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.printed,
            "t.c:\n"
            "int8 *later /* 0x10 */;\n"
            "typedef int8 char;\n"
            "enum color { RED, GREEN = 5 };\n"
            "enum color hue /* 0x20 */;\n"
            "typedef double vec[4]:int32;\n"
            "typedef double double;\n"
            "typedef int32 int;\n"
            "vec v /* 0x30 */;\n"
            // Only typedef, enum, struct and union records name their type.
            "int const c /* 0x40 */;\n"
            "typedef void void;\n"
            "int (*pf) (/* unknown */) /* 0x50 */;\n"
            "int (*pg) (int, ...) /* 0x60 */;\n"
            "enum shade { DARK, LIGHT };\n"
            "enum shade s /* 0x70 */;\n");
}

TEST_F(IeeeDebug, TheGlobalBlockTypesReachEveryUnit) {
  Ieee d;
  d.bb(2, "");
  d.nn(32, "g").ty(256, 32, 'S').num(4).id("v").num(16).num(0);
  d.be();
  // The first unit redefines index 256 for itself; the second sees the
  // global definition again.
  d.bb(1, "a.c");
  d.nn(32, "one").atn(32, 256, 8).asn(0x10);
  d.nn(33, "mine").ty(256, 33, 'T').num(19);
  d.nn(34, "two").atn(34, 256, 8).asn(0x20);
  d.be();
  d.bb(1, "b.c");
  d.nn(32, "three").atn(32, 256, 8).asn(0x30);
  d.be();
  const Result r = read(d);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.printed,
            "*global*:\n"
            "typedef int32 int;\n"
            "struct g { /* size 4 id 1 */\n"
            "  int v; /* bitpos 0 */\n"
            "};\n"
            "a.c:\n"
            "struct g /* id 1 */ one /* 0x10 */;\n"
            "typedef int8 char;\n"
            "typedef char mine;\n"
            "mine two /* 0x20 */;\n"
            "b.c:\n"
            "struct g /* id 1 */ three /* 0x30 */;\n");
}

TEST_F(IeeeDebug, NumbersExpressionsAndBlocks) {
  struct Case {
    const char *name;
    Ieee data;
    std::string printed;
  };
  auto unit = [](const std::function<void(Ieee &)> &body) {
    Ieee d;
    d.bb(1, "n.c");
    body(d);
    d.be();
    return d;
  };
  auto global_at = [](Ieee &d, std::initializer_list<int> expression) {
    d.nn(32, "x").atn(32, 16, 8).raw({0xe2, 0xce}).num(0).raw(expression);
  };
  const Case cases[] = {
      {"empty data", Ieee(), ""},
      {"5 3 minus", unit([&](Ieee &d) { global_at(d, {5, 3, 0xa6, 0x90}); }),
       "n.c:\ntypedef int32 int;\nint x /* 0x2 */;\n"},
      {"5 3 plus", unit([&](Ieee &d) { global_at(d, {5, 3, 0xa5, 0x90}); }),
       "n.c:\ntypedef int32 int;\nint x /* 0x8 */;\n"},
      {"eight bytes",
       unit([&](Ieee &d) { global_at(d, {0x88, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}); }),
       "n.c:\ntypedef int32 int;\nint x /* 0x8877665544332211 */;\n"},
      {"a function block of the C++ records records nothing",
       unit([&](Ieee &d) {
         d.bb(6, "__XRYCPP").num(0).num(16).num(0x100).comma();
         d.be().num(0x1ff).comma();
       }),
       "n.c:\n"},
      {"a misc record on an unnamed variable",
       unit([&](Ieee &d) { d.atn(40, 0, 62).num(1).num(0); }), "n.c:\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = read(c.data);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.printed, c.printed);
  }
}

TEST_F(IeeeDebug, DamagedDataIsReportedWithItsPlace) {
  struct Case {
    const char *name;
    Ieee data;
    std::string err;  // "@offset,byte:" for a positioned message
    bool ok;
  };
  Ieee seventeen;
  for (int i = 0; i < 17; ++i) seventeen.bb(3, "");
  Ieee mismatch;
  mismatch.bb(1, "m.c").nn(32, "x").atn(32, 16, 8).raw({0xe2, 0xce, 0, 5, 3, 0x90});
  Ieee atn11;
  atn11.bb(1, "m.c").atn(0, 0, 11).be();
  Ieee builtin61;
  builtin61.bb(1, "m.c").nn(32, "x").atn(32, 61, 8).asn(0);
  Ieee bad_number;
  bad_number.raw({0xf0, 0x89});
  const Case cases[] = {
      {"a seventeenth block", seventeen, plain("stack overflow"), false},
      {"an end without a block", Ieee().be(), message(at(1, 0), "stack underflow"), false},
      {"a comma with two values", mismatch, message(at(19, 5), "expression stack mismatch"),
       false},
      {"ATN 11 goes on", atn11, message(at(11, 11), "unsupported ATN11"), true},
      {"built-in 61", builtin61, message(at(14, 61), "unknown builtin type"), false},
      {"no number", bad_number, message(at(1, 0x89), "invalid number"), false},
      {"a number where a record starts", Ieee().raw({0x05}),
       message(at(0, 5), "unexpected number"), false},
      {"an open block at the end", Ieee().bb(1, "x.c"), plain("blocks left on stack at end"),
       false},
      {"a variable index far past the data", Ieee().nn(0x40000000, "x"),
       message(at(1, 0x84), "illegal variable index"), false},
      {"a type index far past the data", Ieee().bb(1, "m.c").nn(32, "t").ty(0x40000000, 32, 'V'),
       message(at(12, 0x84), "illegal type index"), false},
      {"a name running past the end", Ieee().raw({0xf0, 0x20, 0x05, 'a'}),
       plain("unexpected end of debugging information"), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = read(c.data);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(IeeeDebug, CxxRecordsMakeClassesAndReferences) {
  Ieee d;
  d.bb(1, "c.cc");
  d.nn(32, "item").ty(256, 32, 'S').num(8).id("n").num(16).num(0).id("next").num(257).num(4);
  d.nn(33, "").ty(257, 33, 'P').num(256);
  // The method's function: int item::get(void) const.
  d.nn(34, "_ZNK4item3getEv").ty(258, 34, 'x').num(0).num(0).num(0).num(16).num(1).num(257).num(0);
  // class item { public: int n; item *next; int get() const; };
  d.atn(35, 0, 62).num(80).num(16);
  d.asn('T').asn('c').atn65("item");
  d.asn('d').asn(0).atn65("n").atn65("n");
  d.asn('d').asn(0).atn65("next").atn65("next");
  d.asn('m').asn(0x20).atn65("get").atn65("_ZNK4item3getEv").asn(0);
  d.nn(36, "head").atn(36, 256, 8).asn(0x100);
  // The member next becomes a reference.
  d.atn(37, 0, 62).num(80).num(4);
  d.asn('R').asn(3).atn65("item").atn65("next");
  d.be();
  const Result r = read(d);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.printed,
            "c.cc:\n"
            "typedef int32 int;\n"
            "class item { /* size 8 id 1 */\n"
            " public:\n"
            "  int n; /* bitpos 0 */\n"
            "  class item /* id 1 */ &next; /* bitpos 32 */\n"
            "  int class item /* id 1 */::get (class item /* id 1 */ *) const "
            "/* _ZNK4item3getEv  */;\n"
            "};\n"
            "class item /* id 1 */ head /* 0x100 */;\n");

  // Default values outside a function, and a class nobody declared.
  Ieee outside;
  outside.bb(1, "c.cc").atn(0, 0, 62).num(80).num(3).asn('B').atn65("f").asn(0).be();
  const Result o = read(outside);
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.err.find("C++ default values not in a function"), std::string::npos) << o.err;
  Ieee undeclared;
  undeclared.bb(1, "c.cc").atn(0, 0, 62).num(80).num(3).asn('T').asn('c').atn65("none").be();
  const Result u = read(undeclared);
  EXPECT_FALSE(u.ok);
  EXPECT_NE(u.err.find("undefined C++ object"), std::string::npos) << u.err;
}

}  // namespace
