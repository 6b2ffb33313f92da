// The debugging model, the stabs reader and the C-like printer at library
// level: stab entries fed to the reader as a compiler writes them, the model
// printed, and the printed text compared; the model's recorders and queries
// on their own; crafted input that must fail cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug.h"

namespace {

constexpr int N_GSYM = 0x20, N_FUN = 0x24, N_STSYM = 0x26, N_RSYM = 0x40, N_SLINE = 0x44,
              N_SO = 0x64, N_LSYM = 0x80, N_BINCL = 0x82, N_PSYM = 0xa0,
              N_EINCL = 0xa2, N_LBRAC = 0xc0, N_EXCL = 0xc2, N_RBRAC = 0xe0;

struct Stab {
  int type;
  int desc;
  zel_vma value;
  const char *string;
};

// What a call printed on standard error.
struct Stderr {
  Stderr() { testing::internal::CaptureStderr(); }
  std::string take() { return testing::internal::GetCapturedStderr(); }
};

std::string print(void *dhandle, bool *ok = nullptr) {
  char *buf = nullptr;
  std::size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  const bool printed = print_debugging_info(f, dhandle, nullptr, nullptr, nullptr, false);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  if (ok != nullptr) *ok = printed;
  return s;
}

// Feeds the entries to a new reader; null when one of them is refused.
void *read_stabs(const std::vector<Stab> &stabs) {
  void *dhandle = debug_init();
  void *shandle = start_stab(dhandle, nullptr, true, nullptr, 0);
  for (const Stab &s : stabs)
    if (!parse_stab(dhandle, shandle, s.type, s.desc, s.value, s.string)) return nullptr;
  if (!finish_stab(dhandle, shandle)) return nullptr;
  return dhandle;
}

std::string read_and_print(const std::vector<Stab> &stabs) {
  void *d = read_stabs(stabs);
  return d == nullptr ? "<refused>" : print(d);
}

TEST(DebugInfoTest, CProgramPrintsAsDeclarations) {
  const std::vector<Stab> stabs = {
      {N_SO, 0, 0x100, "/src/"},
      {N_SO, 0, 0x100, "a.c"},
      {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
      {N_LSYM, 0, 0, "char:t2=r2;0;127;"},
      {N_LSYM, 0, 0, "unsigned int:t3=r3;0;4294967295;"},
      {N_LSYM, 0, 0, "double:t4=r1;8;0;"},
      {N_LSYM, 0, 0, "point:T5=s8x:1,0,32;y:1,32,32;;"},
      {N_LSYM, 0, 0, "u:T6=u4i:1,0,32;c:2,0,8;;"},
      {N_LSYM, 0, 0, "color:T7=eRED:0,GREEN:5,BLUE:6,;"},
      {N_LSYM, 0, 0, "flags:T8=s4a:3,0,3;b:3,3,5;;"},
      {N_LSYM, 0, 0, "handler:t9=*10=f1"},
      {N_LSYM, 0, 0, "cint:t11=k1"},
      {N_GSYM, 0, 0, "table:G12=ar1;0;3;5"},
      {N_GSYM, 0, 0, "grid:G13=ar1;0;1;14=ar1;0;2;4"},
      {N_STSYM, 0, 0x2000, "count:S3"},
      {N_LSYM, 0, 0, "big:c=i-7"},
      {N_LSYM, 0, 0, "pi:c=r3.5"},
      {N_LSYM, 0, 0, "shade:c=e7,5"},
      {N_FUN, 0, 0x100, "main:F1"},
      {N_PSYM, 0, 8, "argc:p1"},
      {N_RSYM, 0, 3, "fast:P9"},
      {N_SLINE, 3, 0, ""},
      {N_LSYM, 0, 0xfffffffc, "i:1"},
      {N_LBRAC, 0, 0, ""},
      {N_SLINE, 4, 4, ""},
      {N_LSYM, 0, 0xfffffff8, "k:1"},
      {N_RSYM, 0, 1, "r:r2"},
      {N_LBRAC, 0, 8, ""},
      {N_RBRAC, 0, 12, ""},
      {N_RBRAC, 0, 16, ""},
      {N_FUN, 0, 20, ""},
      {N_SO, 0, 0x200, ""},
  };
  EXPECT_EQ(read_and_print(stabs),
            "/src/a.c:\n"
            "typedef int32 int;\n"
            "typedef int8 char;\n"
            "typedef uint32 unsigned int;\n"
            "typedef double double;\n"
            "struct point { /* size 8 id 1 */\n"
            "  int x; /* bitsize 32, bitpos 0 */\n"
            "  int y; /* bitsize 32, bitpos 32 */\n"
            "};\n"
            "union u { /* size 4 id 2 */\n"
            "  int i; /* bitsize 32, bitpos 0 */\n"
            "  char c; /* bitsize 8, bitpos 0 */\n"
            "};\n"
            "enum color { RED, GREEN = 5, BLUE };\n"
            "struct flags { /* size 4 id 3 */\n"
            "  unsigned int a; /* bitsize 3, bitpos 0 */\n"
            "  unsigned int b; /* bitsize 5, bitpos 3 */\n"
            "};\n"
            "typedef int (*handler) (/* unknown */);\n"
            "typedef int const cint;\n"
            "struct point /* id 1 */ table[4] /* 0x0 */;\n"
            "double grid[2][3] /* 0x0 */;\n"
            "static unsigned int count /* 0x2000 */;\n"
            "const int big = -7;\n"
            "const double pi = 3.5;\n"
            "const enum color shade = 5;\n"
            "int main (int argc /* 0x8 */, register handler fast /* 0x3 */)\n"
            "{ /* 0x100 */\n"
            "  { /* 0x100 */\n"
            "    int i /* 0xfffffffc */;\n"
            "    /* file /src/a.c line 3 addr 0x100 */\n"
            "    /* file /src/a.c line 4 addr 0x104 */\n"
            "    { /* 0x108 */\n"
            "      register char r /* 0x1 */;\n"
            "      int k /* 0xfffffff8 */;\n"
            "    } /* 0x10c */\n"
            "  } /* 0x110 */\n"
            "} /* 0x114 */\n");
}

TEST(DebugInfoTest, HeaderFilesAndEliminatedHeaders) {
  // The header's type 1 is defined once; the second unit refers to it
  // through N_EXCL and its type numbers resolve to the same definition.
  const std::vector<Stab> stabs = {
      {N_SO, 0, 0, "a.c"},
      {N_BINCL, 0, 77, "h.h"},
      {N_LSYM, 0, 0, "hint:t(1,1)=r(1,1);-128;127;"},
      {N_EINCL, 0, 0, ""},
      {N_GSYM, 0, 0, "x:G(1,1)"},
      {N_SO, 0, 0, ""},
      {N_SO, 0, 0x10, "b.c"},
      {N_EXCL, 0, 77, "h.h"},
      {N_GSYM, 0, 0, "y:G(1,1)"},
      {N_EXCL, 0, 78, "missing.h"},
      {N_GSYM, 0, 0, "z:G(2,1)"},
  };
  Stderr err;
  const std::string out = read_and_print(stabs);
  EXPECT_EQ(err.take(), "Warning: Undefined N_EXCL: missing.h\n");
  // x comes before the typedef's own entry, so its type is written in full.
  EXPECT_EQ(out,
            "a.c:\n"
            "int8 x /* 0x0 */;\n"
            " h.h:\n"
            "typedef int8 hint;\n"
            "b.c:\n"
            "hint y /* 0x0 */;\n"
            "<undefined> z /* 0x0 */;\n");
}

TEST(DebugInfoTest, CxxClasses) {
  const std::vector<Stab> stabs = {
      {N_SO, 0, 0, "c.cc"},
      {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
      {N_LSYM, 0, 0, "void:t6=6"},
      {N_LSYM, 0, 0,
       "shape:Tt2=s8_vptr$:3=*4=*5=f1,0,32;area::#2,1,6;:_ZN5shape4areaEv;2A*0;2;;~%2;"},
      {N_LSYM, 0, 0,
       "circle:Tt7=s12!1,020,2;r:/01,64,32;count:/21:_ZN6circle5countE;get::#7,1,6;:_ZN6circle3getEv;0B.;"
       "make::#7,7,6;:_ZN6circle4makeEv;2A?;;~%2;"},
  };
  // Types used inside a class body before their own entries are written in
  // full there.
  EXPECT_EQ(read_and_print(stabs),
            "c.cc:\n"
            "typedef int32 int;\n"
            "typedef void void;\n"
            "class shape { /* size 8 vtable self  id 1 */\n"
            " public:\n"
            "  int (**_vptr$) (/* unknown */); /* bitsize 32, bitpos 0 */\n"
            "  int class shape /* id 1 */::area () /* _ZN5shape4areaEv context class shape /* id 1 */ voffset 0 */;\n"
            "};\n"
            "typedef class shape /* id 1 */ shape;\n"
            "class circle : public shape { /* size 12 vtable shape  id 2 */\n"
            "  int r; /* bitsize 32, bitpos 64 */\n"
            " public:\n"
            "  static int count; /* _ZN6circle5countE */\n"
            " private:\n"
            "  int class circle /* id 2 */::get () const /* _ZN6circle3getEv  */;\n"
            " public:\n"
            "  static class circle /* id 2 */ class circle /* id 2 */::make () /* _ZN6circle4makeEv */;\n"
            "};\n"
            "typedef class circle /* id 2 */ circle;\n");
}

TEST(DebugInfoTest, TypeStringTable) {
  struct Case {
    const char *type;  // the text after "v:G"
    const char *printed;
  };
  const Case cases[] = {
      {"5=r5;0;127;", "int8 v"},
      {"5=r1;0;4294967295;", "uint32 v"},
      {"5=r1;-128;127;", "int8 v"},
      {"5=r1;2;5;", "range (int):2:5 v"},
      {"5=r1;01000000000000000000000;0777777777777777777777;", "int64 v"},
      // gcc's unsigned 8-byte bound, which a 64-bit number holds without overflow.
      {"5=r1;0;01777777777777777777777;", "uint64 v"},
      {"5=5", "void v"},
      {"-12", "typedef float float;\nfloat v"},
      {"-31", "typedef int64 long long;\nlong long v"},
      {"5=ar1;0;9;1", "int v[10]"},
      {"5=ar0;0;T;1", "int v[]"},
      {"5=ea:0,b:1,;", "enum { a, b } v"},
      {"5=e-1:a:0,;", "enum { a } v"},
      {"5=s4z:1,0,0;;", "struct %anon1 { /* size 4 */\n /* ignore */:\n  int z; /* bitpos 0 */\n} v"},
      {"5=@s64;r1;0;-1;", "uint64 v"},
      {"5=R3;8;", "complex double v"},
      {"5=bs;0;16;", "int16 v"},
      {"5=*6=f1", "int (*v) (/* unknown */)"},
      {"5=&1", "int &v"},
      {"5=B1", "int volatile v"},
      {"5=@6=s4a:1,0,32;;,1", "int struct %anon1 { /* size 4 */\n  int a; /* bitsize 32, bitpos 0 */\n}::v"},
      {"5=S1", "set { int } v"},
      {"5=*6=ar1;0;3;1", "int (*v)[4]"},
      {"5=ar1;0;3;6=*1", "int *v[4]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    const std::string g = std::string("v:G") + c.type;
    const std::vector<Stab> stabs = {
        {N_SO, 0, 0, "t.c"},
        {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
        {N_GSYM, 0, 0, g.c_str()},
    };
    EXPECT_EQ(read_and_print(stabs),
              "t.c:\ntypedef int32 int;\n" + std::string(c.printed) + " /* 0x0 */;\n");
  }
}

TEST(DebugInfoTest, BadStabsAreRefusedWithTheirMessage) {
  const std::string deep_pointers = "v:G" + std::string(100000, '*') + "1";
  const std::string deep_defs = [] {
    std::string s = "v:G";
    for (int i = 2; i < 50000; ++i) s += std::to_string(i) + "=*";
    return s + "1";
  }();
  struct Case {
    std::vector<Stab> stabs;
    const char *message;
  };
  const Case cases[] = {
      {{{N_LSYM, 0, 0, "a::b"}}, "Bad stab: a::b\n"},
      {{{N_LSYM, 0, 0, "x:"}}, "Bad stab: x:\n"},
      {{{N_LSYM, 0, 0, "x:Q1"}}, "Bad stab: x:Q1\n"},
      {{{N_LSYM, 0, 0, "t:t1=-35"}}, "Unrecognized XCOFF type -35\n"},
      {{{N_LSYM, 0, 0, "t:t(7,1)=r1;0;1;"}}, "Type file number 7 out of range\n"},
      {{{N_LSYM, 0, 0, "t:t1=s4a:1,0;;"}}, "Bad stab: a:1,0;;\n"},
      {{{N_LBRAC, 0, 0, ""}}, "N_LBRAC not within function\n"},
      {{{N_FUN, 0, 0, "f:F1"}, {N_RBRAC, 0, 0, ""}},
       "debug_end_block: attempt to close top level block\n"},
      {{{N_LSYM, 0, 0, "t:t1=r1;0;1;"}}, "Bad stab: 1;0;1;\n"},
      {{{N_LSYM, 0, 0, "t:t1=xsfoo"}}, "Bad stab: 1=xsfoo\n"},
      {{{N_LSYM, 0, 0, "t:t1=xqfoo:"}, {N_LSYM, 0, 0, "u:t2=xsfoo"}},
       "Warning: unrecognized cross reference type: 1=xqfoo:\nBad stab: 2=xsfoo\n"},
  };
  for (const Case &c : cases) {
    std::vector<Stab> stabs = {{N_SO, 0, 0, "t.c"}};
    stabs.insert(stabs.end(), c.stabs.begin(), c.stabs.end());
    SCOPED_TRACE(c.stabs.back().string);
    Stderr err;
    EXPECT_EQ(read_stabs(stabs), nullptr);
    EXPECT_EQ(err.take(), c.message);
  }
  // Nesting without end is refused, not followed down the stack.
  for (const std::string *s : {&deep_pointers, &deep_defs}) {
    Stderr err;
    EXPECT_EQ(read_stabs({{N_SO, 0, 0, "t.c"}, {N_GSYM, 0, 0, s->c_str()}}), nullptr);
    EXPECT_EQ(err.take().rfind("Bad stab: ", 0), 0u);
  }
  // A type number near the top of the range costs one block, not 2^27.
  Stderr err;
  void *d = read_stabs({{N_SO, 0, 0, "t.c"},
                        {N_LSYM, 0, 0, "big:t2147483647=r2147483647;0;255;"},
                        {N_GSYM, 0, 0, "v:G2147483647"}});
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(print(d), "t.c:\ntypedef uint8 big;\nbig v /* 0x0 */;\n");
  EXPECT_EQ(err.take(), "");
}

TEST(DebugInfoTest, CircularTypesEndWithTheirMessage) {
  // v:1=2=1 gives type 1 an indirect type on its own slot.
  Stderr err;
  void *d = read_stabs({{N_SO, 0, 0, "t.c"}, {N_GSYM, 0, 0, "v:G1=2=1"}});
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(print(d), "t.c:\n<undefined> v /* 0x0 */;\n");
  EXPECT_EQ(err.take(), "debug_get_real_type: circular debug information for (anonymous)\n");

  // The look-throughs end on a circle of slots too.
  debug_type slot_a = nullptr, slot_b = nullptr;
  debug_type a = debug_make_indirect_type(d, &slot_a, "a");
  debug_type b = debug_make_indirect_type(d, &slot_b, "b");
  slot_a = b;
  slot_b = a;
  Stderr err2;
  EXPECT_EQ(debug_get_type_kind(d, a), DEBUG_KIND_ILLEGAL);
  EXPECT_EQ(debug_get_type_size(d, a), 0u);
  EXPECT_EQ(debug_get_type_name(d, a), nullptr);
  EXPECT_EQ(debug_get_target_type(d, a), nullptr);
  EXPECT_EQ(err2.take(),
            "debug_get_real_type: circular debug information for a\n"
            "debug_get_real_type: circular debug information for a\n"
            "debug_get_real_type: circular debug information for a\n"
            "debug_get_real_type: circular debug information for a\n");
}

TEST(DebugInfoTest, DeepTypesFailTheWalkWithoutExhaustingTheStack) {
  void *d = debug_init();
  ASSERT_TRUE(debug_set_filename(d, "t.c"));
  debug_type t = debug_make_int_type(d, 4, false);
  for (int i = 0; i < 100000; ++i) t = debug_make_pointer_type(d, debug_make_const_type(d, t));
  ASSERT_TRUE(debug_record_variable(d, "p", t, DEBUG_GLOBAL, 0));
  Stderr err;
  bool ok = true;
  print(d, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err.take(), "debug_write_type: type nesting too deep\n");
}

TEST(DebugInfoTest, RecordersAndTheirMessages) {
  void *d = debug_init();
  struct Call {
    bool (*run)(void *);
    const char *message;
  };
  const Call before_unit[] = {
      {[](void *h) { return debug_start_source(h, "x"); },
       "debug_start_source: no debug_set_filename call\n"},
      {[](void *h) { return debug_record_line(h, 1, 0); }, "debug_record_line: no current unit\n"},
      {[](void *h) { return debug_end_block(h, 0); }, "debug_end_block: no current block\n"},
      {[](void *h) { return debug_record_label(h, "l", nullptr, 0); },
       "debug_record_label: not implemented\n"},
  };
  for (const Call &c : before_unit) {
    Stderr err;
    EXPECT_FALSE(c.run(d));
    EXPECT_EQ(err.take(), c.message);
  }
  ASSERT_TRUE(debug_set_filename(d, nullptr));
  debug_type i32 = debug_make_int_type(d, 4, false);
  EXPECT_EQ(debug_make_pointer_type(d, i32), debug_make_pointer_type(d, i32));
  debug_type tagged = debug_tag_type(d, "s", debug_make_struct_type(d, true, 4, nullptr));
  EXPECT_EQ(debug_tag_type(d, "s", tagged), tagged);
  {
    Stderr err;
    EXPECT_EQ(debug_tag_type(d, "t", tagged), nullptr);
    EXPECT_EQ(debug_make_undefined_tagged_type(d, "p", DEBUG_KIND_POINTER), nullptr);
    EXPECT_TRUE(debug_record_type_size(d, i32, 8));
    EXPECT_TRUE(debug_record_type_size(d, i32, 8));
    EXPECT_EQ(err.take(),
              "debug_tag_type: extra tag attempted\n"
              "debug_make_undefined_type: unsupported kind\n"
              "Warning: changing type size from 4 to 8\n");
  }
  ASSERT_TRUE(debug_record_function(d, "f", i32, true, 0x10));
  ASSERT_TRUE(debug_start_block(d, 0x12));
  {
    Stderr err;
    EXPECT_FALSE(debug_end_function(d, 0x20));
    EXPECT_EQ(err.take(), "debug_end_function: some blocks were not closed\n");
  }
  // Eleven lines of one file, then one of another: lines come back in
  // recording order at the block boundaries.
  for (unsigned long l = 1; l <= 11; ++l) ASSERT_TRUE(debug_record_line(d, l, 0x10 + l));
  ASSERT_TRUE(debug_start_source(d, "inc.h"));
  ASSERT_TRUE(debug_record_line(d, 40, 0x1c));
  ASSERT_TRUE(debug_start_source(d, ""));
  ASSERT_TRUE(debug_end_block(d, 0x1d));
  ASSERT_TRUE(debug_end_function(d, 0x20));
  EXPECT_EQ(print(d),
            ":\n"
            "struct s { /* size 4 id 1 */\n"
            "};\n"
            "int64 f ()\n"
            "{ /* 0x10 */\n"
            "  /* file  line 1 addr 0x11 */\n"
            "  /* file  line 2 addr 0x12 */\n"
            "  /* file  line 3 addr 0x13 */\n"
            "  /* file  line 4 addr 0x14 */\n"
            "  /* file  line 5 addr 0x15 */\n"
            "  /* file  line 6 addr 0x16 */\n"
            "  /* file  line 7 addr 0x17 */\n"
            "  /* file  line 8 addr 0x18 */\n"
            "  /* file  line 9 addr 0x19 */\n"
            "  /* file  line 10 addr 0x1a */\n"
            "  /* file  line 11 addr 0x1b */\n"
            "  /* file inc.h line 40 addr 0x1c */\n"
            "} /* 0x20 */\n"
            " inc.h:\n");
}

TEST(DebugInfoTest, OldMangledStubMethods) {
  struct Case {
    const char *args;  // the variant's argument text
    const char *printed;
  };
  const Case cases[] = {
      {"i", "::bar (int) /* bar__3fooi  */;\n"},
      {"ie", "::bar (int, ...) /* bar__3fooie  */;\n"},
      // The class name is the first remembered type, the int the second.
      {"iT1", "::bar (int, int) /* bar__3fooiT1  */;\n"},
      {"iN21", "::bar (int, int, int) /* bar__3fooiN21  */;\n"},
      {"PCcR3foo", "::bar (char const *, class foo /* id 1 */ &) /* bar__3fooPCcR3foo  */;\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const std::string s = std::string("foo:T2=s4a:1,0,32;bar::##1;:") + c.args + ";2A.;;";
    const std::string out = read_and_print({{N_SO, 0, 0, "t.cc"},
                                            {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
                                            {N_LSYM, 0, 0, "char:t3=r3;0;127;"},
                                            {N_LSYM, 0, 0, s.c_str()}});
    EXPECT_NE(out.find(c.printed), std::string::npos) << out;
  }
  // Counts, nesting and repetition beyond what a name can mean are bad names.
  const std::string deep = std::string(300, 'P') + "i";
  std::string repeated = "5000" + std::string(5000, 'a');
  for (int i = 0; i < 30; ++i) repeated += "N999_1";
  for (const char *args : {"iN999999999_0", "iT9", deep.c_str(), repeated.c_str()}) {
    SCOPED_TRACE(args);
    const std::string s = std::string("foo:T2=s4a:1,0,32;bar::##1;:") + args + ";2A.;;";
    Stderr err;
    EXPECT_EQ(read_stabs({{N_SO, 0, 0, "t.cc"},
                          {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
                          {N_LSYM, 0, 0, s.c_str()}}),
              nullptr);
    EXPECT_EQ(err.take().rfind("bad mangled name `", 0), 0u);
  }
}

// Stub methods of struct foo in both manglings: the physical name the reader
// builds (or takes) and the argument types it decodes from it.
TEST(DebugInfoTest, StubMethodNames) {
  struct Case {
    const char *method;  // the method's name, qualifier letter and argument text
    char qualifier;
    const char *args;
    const char *printed;  // what follows "class foo /* id 1 */::"
  };
  const Case cases[] = {
      {"bar", 'B', "i", "bar (int) const /* bar__C3fooi  */;\n"},
      {"foo", 'A', "i", "foo (int) /* __3fooi  */;\n"},
      {"bar", 'A', "__dt__3foo", "bar () /* __dt__3foo  */;\n"},
      // An operator is named by its mangled code.
      {"op$+", 'A', "R3foo", "op$+ (class foo /* id 1 */ &) /* op$plus__3fooR3foo  */;\n"},
      // A conversion operator's type is remembered first, before the class.
      {"type$Pc", 'A', "T0T1",
       "type$Pc (char *, class foo /* id 1 */) /* type$Pc__3fooT0T1  */;\n"},
      {"__opPc", 'A', "T0", "__opPc (char *) /* __opPc__3fooT0  */;\n"},
      // Old-style template instances, with type and value parameters.
      {"bar", 'A', "t3foo1Zi", "bar (class foo<int> /* id 0 */) /* bar__3foot3foo1Zi  */;\n"},
      {"bar", 'A', "t3foo2ZiZPc",
       "bar (class foo<int,char*> /* id 0 */) /* bar__3foot3foo2ZiZPc  */;\n"},
      {"bar", 'A', "t3foo1i3", "bar (class foo<3> /* id 0 */) /* bar__3foot3foo1i3  */;\n"},
      {"bar", 'A', "t3foo1c65", "bar (class foo<'A'> /* id 0 */) /* bar__3foot3foo1c65  */;\n"},
      {"bar", 'A', "t3foo1b1", "bar (class foo<true> /* id 0 */) /* bar__3foot3foo1b1  */;\n"},
      {"bar", 'A', "t3foo1PFv_v3baz",
       "bar (class foo<&baz> /* id 0 */) /* bar__3foot3foo1PFv_v3baz  */;\n"},
      {"bar", 'A', "Q2t3foo1Zi3baz", "bar (struct baz /* id 0 */) /* bar__3fooQ2t3foo1Zi3baz  */;\n"},
      // The current ABI: the types come from the demangler's tree and no
      // physical name is built.
      {"bar", 'A', "_ZN3foo3barEi", "bar (int32) /* _ZN3foo3barEi  */;\n"},
      {"bar", 'A', "_ZN3foo3barEv", "bar () /* _ZN3foo3barEv  */;\n"},
      {"bar", 'B', "_ZNK3foo3barEi", "bar (int32) const /* _ZNK3foo3barEi  */;\n"},
      {"bar", 'A', "_ZN3foo3barEPKcz", "bar (int8 const *, ...) /* _ZN3foo3barEPKcz  */;\n"},
      {"bar", 'A', "_ZN3foo3barERS_", "bar (class foo /* id 1 */ &) /* _ZN3foo3barERS_  */;\n"},
      {"bar", 'A', "_ZN3foo3barE3bazIiE",
       "bar (class baz<int> /* id 0 */) /* _ZN3foo3barE3bazIiE  */;\n"},
      {"bar", 'A', "_ZN3foo3barEN3baz3quxE",
       "bar (struct qux /* id 0 */) /* _ZN3foo3barEN3baz3quxE  */;\n"},
      {"bar", 'A', "_ZN3foo3barEPFdfE", "bar (double (*) (float)) /* _ZN3foo3barEPFdfE  */;\n"},
      {"bar", 'A', "_ZN3foo3barERSo",
       "bar (struct std::ostream /* id 0 */ &) /* _ZN3foo3barERSo  */;\n"},
      {"bar", 'A', "_ZN3foo3barEVbjmsnotwxyeg",
       "bar (bool8 volatile , uint32, uint32, int16, int128, uint128, uint16, uint32, int64, "
       "uint64, double, float128) /* _ZN3foo3barEVbjmsnotwxyeg  */;\n"},
  };
  const auto stabs_of = [](const char *method, char qualifier, const char *args) {
    // An operator's name follows the "::" and ends at a '.'.
    const std::string m = std::strncmp(method, "op$", 3) == 0
                              ? std::string("op$::") + method + "."
                              : std::string(method) + "::";
    return std::string("foo:T2=s4a:1,0,32;") + m + "##1;:" + args + ";2" + qualifier + ".;;";
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const std::string s = stabs_of(c.method, c.qualifier, c.args);
    const std::string out = read_and_print({{N_SO, 0, 0, "t.cc"},
                                            {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
                                            {N_LSYM, 0, 0, "char:t3=r3;0;127;"},
                                            {N_LSYM, 0, 0, s.c_str()}});
    EXPECT_NE(out.find(std::string("class foo /* id 1 */::") + c.printed), std::string::npos)
        << out;
  }

  // A class the stabs define only later shows that definition.
  for (const char *args : {"3baz", "_ZN3foo3barE3baz"}) {
    SCOPED_TRACE(args);
    const std::string s = stabs_of("bar", 'A', args);
    const std::string out = read_and_print({{N_SO, 0, 0, "t.cc"},
                                            {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
                                            {N_LSYM, 0, 0, s.c_str()},
                                            {N_LSYM, 0, 0, "baz:T3=s4b:1,0,32;;"}});
    EXPECT_NE(out.find("::bar (struct baz /* id 2 */)"), std::string::npos) << out;
    EXPECT_NE(out.find("struct baz { /* size 4 id 2 */\n  int b;"), std::string::npos) << out;
  }

  // Names that cannot be decoded fail the entry with their message.
  const std::string deep = "_ZN3foo3barE" + std::string(300, 'P') + "i";
  struct Bad {
    const char *method;
    std::string args;
    const char *message;  // what standard error begins with
  };
  const Bad bad[] = {
      {"bar", "t3foo1v", "bad mangled name `t3foo1v'\n"},
      {"bar", "t3foo1Ti", "bad mangled name `"},
      {"bar", "t0a1Zi", "bad mangled name `t0a1Zi'\n"},
      {"bar", "t3foo1b2", "bad mangled name `t3foo1b2'\n"},
      {"bar", "t3foo1c0", "bad mangled name `t3foo1c0'\n"},
      {"bar", "t3foo1Pc0", "bad mangled name `t3foo1Pc0'\n"},
      {"bar", "t3foo", "bad mangled name `t3foo'\n"},
      {"bar", "U_", "bad mangled name `U_'\n"},
      {"bar", "__ct__", "no argument types in mangled string\n"},
      {"op$@@", "i", "No mangling for \"op$@@\"\n"},
      {"bar", "_Zxx", "bad mangled name `_Zxx'\n"},
      {"bar", "_Z3foo", "Demangled name is not a function\n"},
      {"bar", "_ZN3foo3barEA3_i", "Unrecognized demangle component "},
      {"bar", deep, "bad mangled name `"},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.args);
    const std::string s = stabs_of(b.method, 'A', b.args.c_str());
    Stderr err;
    EXPECT_EQ(read_stabs({{N_SO, 0, 0, "t.cc"},
                          {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
                          {N_LSYM, 0, 0, s.c_str()}}),
              nullptr);
    EXPECT_EQ(err.take().rfind(b.message, 0), 0u);
  }
}

}  // namespace
