// The IEEE-695 debugging writer at library level: its encoders byte for
// byte, and models written into an output file's ".debug" section, read back
// by the IEEE-695 reader and printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "debug.h"
#include "ieee-write.h"
#include "libquill/scratch_dir.h"
#include "program_test_util.h"
#include "utils/stabs_classes_fixture.h"
#include "zel.h"

namespace {

std::string print_model(void *dhandle) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  print_debugging_info(f, dhandle, nullptr, nullptr, nullptr, false);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

struct Section {
  const char *name;
  flagword flags;
  zel_vma vma;
  zel_size_type size;
};

const Section default_sections[] = {
    {".text", ALLOC | LOAD | CODE | READONLY | CONTENTS, 0x1000, 0x200},
    {".data", ALLOC | LOAD | DATA | CONTENTS, 0x2000, 0x100},
};

struct Written {
  bool ok = false;
  std::string err;
  bool has_debug = false;
  std::vector<zel_byte> bytes;
  std::string printed;  // the bytes read back and printed
  std::string read_err;
};

class IeeeWrite : public testing::Test {
 protected:
  void SetUp() override { zel_init(); }

  // The model written into a new ELF object with these sections; the
  // ".debug" section of the closed file, read back and printed.
  Written write(void *dhandle,
                const std::vector<Section> &sections = {default_sections[0], default_sections[1]}) {
    Written w;
    const std::string path = dir_.file("out.o");
    zel *out = zel_openw(path.c_str(), "elf64-x86-64");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return w;
    EXPECT_TRUE(zel_set_format(out, zel_object));
    std::vector<zel_byte> zeros(0x1000);
    std::vector<asection *> made;
    for (const Section &s : sections) {
      asection *sec = zel_make_section_with_flags(out, s.name, s.flags);
      EXPECT_NE(sec, nullptr);
      zel_set_section_size(out, sec, s.size);
      sec->vma = sec->lma = s.vma;
      made.push_back(sec);
    }
    testing::internal::CaptureStderr();
    w.ok = write_ieee_debugging_info(out, dhandle);
    w.err = testing::internal::GetCapturedStderr();
    for (size_t i = 0; i < made.size(); ++i)
      if (sections[i].flags & CONTENTS)
        zel_set_section_contents(out, made[i], zeros.data(), 0, sections[i].size);
    EXPECT_TRUE(zel_close(out));
    zel *in = zel_openr(path.c_str(), nullptr);
    EXPECT_NE(in, nullptr);
    if (in == nullptr) return w;
    EXPECT_TRUE(zel_check_format(in, zel_object));
    if (asection *d = zel_get_section_by_name(in, ".debug"); d != nullptr) {
      w.has_debug = true;
      w.bytes.resize(d->size);
      EXPECT_TRUE(zel_get_section_contents(in, d, w.bytes.data(), 0, d->size));
      void *back = debug_init();
      testing::internal::CaptureStderr();
      if (parse_ieee(back, in, w.bytes.data(), w.bytes.size())) w.printed = print_model(back);
      w.read_err = testing::internal::GetCapturedStderr();
    }
    zel_close(in);
    return w;
  }

  ScratchDir dir_;
};

template <typename T>
T *list(std::initializer_list<T> items) {
  T *out = static_cast<T *>(debug_alloc(sizeof(T) * (items.size() + 1)));
  size_t i = 0;
  for (T t : items) out[i++] = t;
  return out;
}

// A C unit with each kind of type the writer has a record for.
void *c_types_model() {
  void *h = debug_init();
  debug_set_filename(h, "src/types.c");
  const debug_type i32 = debug_make_int_type(h, 4, false);
  const debug_type intt = debug_name_type(h, "int", i32);
  const debug_type uch = debug_name_type(h, "unsigned char", debug_make_int_type(h, 1, true));
  const debug_type dbl = debug_name_type(h, "double", debug_make_float_type(h, 8));
  debug_type point = debug_make_struct_type(
      h, true, 8,
      list<debug_field>({debug_make_field(h, "x", intt, 0, 32, DEBUG_VISIBILITY_PUBLIC),
                         debug_make_field(h, "y", intt, 32, 32, DEBUG_VISIBILITY_PUBLIC)}));
  point = debug_tag_type(h, "point", point);
  debug_type bits = debug_make_struct_type(
      h, true, 8,
      list<debug_field>({debug_make_field(h, "flag", i32, 5, 3, DEBUG_VISIBILITY_PUBLIC),
                         debug_make_field(h, "whole", i32, 32, 32, DEBUG_VISIBILITY_PUBLIC)}));
  bits = debug_tag_type(h, "bits", bits);
  debug_type either = debug_make_struct_type(
      h, false, 8,
      list<debug_field>({debug_make_field(h, "i", intt, 0, 32, DEBUG_VISIBILITY_PUBLIC),
                         debug_make_field(h, "d", dbl, 0, 64, DEBUG_VISIBILITY_PUBLIC)}));
  either = debug_tag_type(h, "either", either);
  const debug_type color =
      debug_tag_type(h, "color",
                     debug_make_enum_type(h, list<const char *>({"RED", "GREEN", "BLUE"}),
                                          list<zel_signed_vma>({0, 1, 2})));
  const debug_type mode =
      debug_tag_type(h, "mode",
                     debug_make_enum_type(h, list<const char *>({"R", "W", "X"}),
                                          list<zel_signed_vma>({1, 2, 4})));
  const debug_type size_t_ = debug_name_type(h, "size_t", debug_make_int_type(h, 8, true));
  debug_record_variable(h, "count", intt, DEBUG_GLOBAL, 0x2000);
  debug_record_variable(h, "origin", point, DEBUG_GLOBAL, 0x2008);
  debug_record_variable(h, "where", debug_make_pointer_type(h, point), DEBUG_GLOBAL, 0x2010);
  debug_record_variable(h, "there", debug_make_pointer_type(h, point), DEBUG_STATIC, 0x2018);
  debug_record_variable(h, "b", bits, DEBUG_GLOBAL, 0x2020);
  debug_record_variable(h, "e", either, DEBUG_GLOBAL, 0x2028);
  debug_record_variable(h, "hue", color, DEBUG_GLOBAL, 0x2030);
  debug_record_variable(h, "access", mode, DEBUG_GLOBAL, 0x2034);
  debug_record_variable(h, "n", size_t_, DEBUG_GLOBAL, 0x2038);
  debug_record_variable(h, "table", debug_make_array_type(h, intt, intt, 0, 9, false), DEBUG_GLOBAL,
                        0x2040);
  debug_record_variable(h, "name", debug_make_pointer_type(h, debug_make_const_type(h, uch)),
                        DEBUG_GLOBAL, 0x2068);
  debug_record_variable(h, "v", debug_make_volatile_type(h, intt), DEBUG_GLOBAL, 0x2070);
  debug_record_variable(
      h, "callback", debug_make_pointer_type(h, debug_make_function_type(h, intt, nullptr, false)),
      DEBUG_GLOBAL, 0x2078);
  debug_record_variable(
      h, "printer",
      debug_make_pointer_type(
          h, debug_make_function_type(h, intt, list<debug_type>({debug_make_pointer_type(h, uch)}),
                                      true)),
      DEBUG_GLOBAL, 0x2080);
  debug_record_variable(h, "z", debug_make_complex_type(h, 8), DEBUG_GLOBAL, 0x2088);
  debug_record_variable(h, "ok", debug_make_bool_type(h, 1), DEBUG_GLOBAL, 0x2098);
  debug_record_variable(h, "f", debug_make_float_type(h, 4), DEBUG_GLOBAL, 0x209c);
  return h;
}

// C++: a base, a class with fields, a reference member, a static member,
// methods (plain, const, virtual, static) and its own vtable pointer, a
// function taking references and one returning a reference.
void *cxx_model() {
  void *h = debug_init();
  debug_set_filename(h, "item.cc");
  const debug_type intt = debug_name_type(h, "int", debug_make_int_type(h, 4, false));
  const debug_type voidt = debug_make_void_type(h);
  debug_type base = debug_make_object_type(
      h, true, 4,
      list<debug_field>({debug_make_field(h, "id", intt, 0, 32, DEBUG_VISIBILITY_PUBLIC)}), nullptr,
      nullptr, nullptr, false);
  base = debug_tag_type(h, "base", base);
  debug_type *slot = static_cast<debug_type *>(debug_alloc(sizeof(debug_type)));
  const debug_type self = debug_make_indirect_type(h, slot, "item");
  const debug_type get_type = debug_make_method_type(h, intt, self, list<debug_type>({}), false);
  const debug_type set_type =
      debug_make_method_type(h, voidt, self, list<debug_type>({intt}), false);
  const debug_type make_type = debug_make_function_type(h, intt, list<debug_type>({}), false);
  debug_method *methods = list<debug_method>(
      {debug_make_method(
           h, "get",
           list<debug_method_variant>({debug_make_method_variant(
               h, "_ZNK4item3getEv", get_type, DEBUG_VISIBILITY_PUBLIC, true, false, 0, nullptr)})),
       debug_make_method(
           h, "set",
           list<debug_method_variant>({debug_make_method_variant(
               h, "_ZN4item3setEi", set_type, DEBUG_VISIBILITY_PROTECTED, false, false, 2, self)})),
       debug_make_method(
           h, "make",
           list<debug_method_variant>({debug_make_static_method_variant(
               h, "_ZN4item4makeEv", make_type, DEBUG_VISIBILITY_PRIVATE, false, false)}))});
  debug_type item = debug_make_object_type(
      h, true, 24,
      list<debug_field>(
          {debug_make_field(h, "n", intt, 64, 32, DEBUG_VISIBILITY_PRIVATE),
           debug_make_field(h, "owner", debug_make_reference_type(h, intt), 128, 64,
                            DEBUG_VISIBILITY_PUBLIC),
           debug_make_static_member(h, "total", intt, "_ZN4item5totalE", DEBUG_VISIBILITY_PUBLIC)}),
      list<debug_baseclass>({debug_make_baseclass(h, base, 32, false, DEBUG_VISIBILITY_PUBLIC)}),
      methods, nullptr, true);
  item = debug_tag_type(h, "item", item);
  *slot = item;
  debug_record_variable(h, "head", item, DEBUG_GLOBAL, 0x2000);
  debug_record_variable(h, "alias", debug_make_reference_type(h, intt), DEBUG_GLOBAL, 0x2020);
  debug_record_variable(h, "_ZN4item5totalE", intt, DEBUG_GLOBAL, 0x2040);
  debug_record_function(h, "_ZNK4item3getEv", intt, true, 0x1000);
  debug_record_parameter(h, "this", debug_make_pointer_type(h, item), DEBUG_PARM_STACK, 8);
  debug_end_function(h, 0x1010);
  debug_record_function(h, "swap", voidt, true, 0x1010);
  debug_record_parameter(h, "a", debug_make_reference_type(h, intt), DEBUG_PARM_REFERENCE, 8);
  debug_record_parameter(h, "k", intt, DEBUG_PARM_STACK, 12);
  debug_record_parameter(h, "b", debug_make_reference_type(h, intt), DEBUG_PARM_REFERENCE, 16);
  debug_end_function(h, 0x1020);
  debug_record_function(h, "self", debug_make_reference_type(h, intt), false, 0x1020);
  debug_end_function(h, 0x1030);
  return h;
}

// The writer's encoders on a chain of their own.
std::vector<zel_byte> encode(const std::function<bool(ieee_handle *)> &f, bool *ok,
                             std::vector<unsigned> *chunk_sizes = nullptr) {
  std::vector<void *> owned;
  ieee_handle h{};
  h.owned = &owned;
  ieee_buflist l{nullptr, nullptr};
  ieee_change_buffer(&h, &l);
  *ok = f(&h);
  std::vector<zel_byte> out;
  for (ieee_buf *b = l.head; b != nullptr; b = b->next) {
    out.insert(out.end(), b->buf, b->buf + b->c);
    if (chunk_sizes != nullptr) chunk_sizes->push_back(b->c);
  }
  for (void *p : owned) std::free(p);
  return out;
}

// A byte pattern over written records: literal bytes, and ANY for one
// number in the format's encoding, whatever its value.
constexpr int ANY = -1;

class Pattern {
 public:
  Pattern &b(std::initializer_list<int> bytes) {
    p_.insert(p_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Pattern &n(uint64_t v) {
    if (v < 0x80) return b({static_cast<int>(v)});
    int len = 0;
    for (uint64_t t = v; t != 0; t >>= 8) ++len;
    p_.push_back(0x80 + len);
    for (int i = len - 1; i >= 0; --i) p_.push_back(static_cast<int>((v >> (8 * i)) & 0xff));
    return *this;
  }
  Pattern &any() { return b({ANY}); }
  Pattern &id(const std::string &s) {
    p_.push_back(static_cast<int>(s.size()));
    for (unsigned char c : s) p_.push_back(c);
    return *this;
  }
  // NN with any index and this name; TY with any indices and this code.
  Pattern &nn(const std::string &name) { return b({0xf0}).any().id(name); }
  Pattern &ty(char code) { return b({0xf2}).any().b({0xce}).any().b({code}); }
  Pattern &asn(uint64_t v) { return b({0xe2, 0xce}).any().n(v); }
  Pattern &atn65(const std::string &s) { return b({0xf1, 0xce}).any().b({0, 65}).id(s); }

  // How many places of `bytes` the pattern matches at.
  size_t matches(const std::vector<zel_byte> &bytes) const {
    size_t count = 0;
    for (size_t i = 0; i < bytes.size(); ++i) count += match_at(bytes, i) ? 1 : 0;
    return count;
  }

 private:
  bool match_at(const std::vector<zel_byte> &bytes, size_t pos) const {
    for (int want : p_) {
      if (pos >= bytes.size()) return false;
      if (want != ANY) {
        if (bytes[pos++] != want) return false;
        continue;
      }
      const int c = bytes[pos];
      if (c < 0x80) {
        ++pos;
      } else if (c > 0x80 && c <= 0x88) {
        pos += 1 + (c - 0x80);
      } else {
        return false;
      }
    }
    return true;
  }
  std::vector<int> p_;
};

TEST(IeeeEncoders, NumbersNamesAndAssignments) {
  const std::string s200(200, 'a'), s300(300, 'b');
  struct Case {
    const char *name;
    std::function<bool(ieee_handle *)> write;
    std::vector<zel_byte> want;
  };
  auto with = [](std::vector<zel_byte> head, const std::string &tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case cases[] = {
      {"0", [](ieee_handle *h) { return ieee_write_number(h, 0); }, {0x00}},
      {"127 is one byte", [](ieee_handle *h) { return ieee_write_number(h, 127); }, {0x7f}},
      {"128", [](ieee_handle *h) { return ieee_write_number(h, 128); }, {0x81, 0x80}},
      {"0x1234", [](ieee_handle *h) { return ieee_write_number(h, 0x1234); }, {0x82, 0x12, 0x34}},
      {"-1 takes eight bytes",
       [](ieee_handle *h) { return ieee_write_number(h, static_cast<zel_vma>(-1)); },
       {0x88, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"two bytes", [](ieee_handle *h) { return ieee_write_2bytes(h, 0xe2ce); }, {0xe2, 0xce}},
      {"an empty name", [](ieee_handle *h) { return ieee_write_id(h, ""); }, {0x00}},
      {"a short name",
       [](ieee_handle *h) { return ieee_write_id(h, "abc"); },
       {0x03, 'a', 'b', 'c'}},
      {"a name of 200 bytes", [&](ieee_handle *h) { return ieee_write_id(h, s200.c_str()); },
       with({0xde, 0xc8}, s200)},
      {"a name of 300 bytes", [&](ieee_handle *h) { return ieee_write_id(h, s300.c_str()); },
       with({0xdf, 0x01, 0x2c}, s300)},
      {"ASN",
       [](ieee_handle *h) { return ieee_write_asn(h, 32, 0x1000); },
       {0xe2, 0xce, 0x20, 0x82, 0x10, 0x00}},
      {"ATN65",
       [](ieee_handle *h) { return ieee_write_atn65(h, 33, "xy"); },
       {0xf1, 0xce, 0x21, 0x00, 0x41, 0x02, 'x', 'y'}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bool ok;
    EXPECT_EQ(encode(c.write, &ok), c.want);
    EXPECT_TRUE(ok);
  }

  const std::string too_long(65536, 'c');
  bool ok;
  testing::internal::CaptureStderr();
  encode([&](ieee_handle *h) { return ieee_write_id(h, too_long.c_str()); }, &ok);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "IEEE string length overflow: 65536\n");
  EXPECT_FALSE(ok);
}

TEST(IeeeEncoders, ChunksFillToTheirSizeAndChainsAreLinked) {
  bool ok;
  std::vector<unsigned> sizes;
  const std::vector<zel_byte> bytes = encode(
      [](ieee_handle *h) {
        for (int i = 0; i < 1000; ++i)
          if (!ieee_write_byte(h, i & 0x7f)) return false;
        return true;
      },
      &ok, &sizes);
  ASSERT_TRUE(ok);
  EXPECT_EQ(sizes, (std::vector<unsigned>{490, 490, 20}));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(bytes[i], i & 0x7f);

  // Appending links the chunks themselves: nothing is copied.
  std::vector<void *> owned;
  ieee_handle h{};
  h.owned = &owned;
  ieee_buflist a{nullptr, nullptr}, b{nullptr, nullptr};
  ieee_change_buffer(&h, &a);
  ieee_write_byte(&h, 1);
  ieee_change_buffer(&h, &b);
  ieee_write_byte(&h, 2);
  ieee_buf *const b_head = b.head;
  ieee_append_buffer(&h, &a, &b);
  EXPECT_EQ(a.head->next, b_head);
  EXPECT_EQ(a.tail, b_head);
  EXPECT_EQ(b.head, nullptr);
  for (void *p : owned) std::free(p);
}

TEST_F(IeeeWrite, ACUnitReadsBackWithEachTypeRecord) {
  void *h = c_types_model();
  const Written w = write(h);
  ASSERT_TRUE(w.ok) << w.err;
  EXPECT_EQ(w.err, "");
  EXPECT_EQ(w.read_err, "");
  // The differences from the model's own text are the format's: the types
  // stand in the global block, built-in types are named by the reader, a
  // field's bit size shows only when it is not its type's, an array of 0 to
  // 9 reads as 11 elements (Z carries high + 1), a boolean is an unsigned
  // byte, the unit bears its module name.
  EXPECT_EQ(w.printed,
            "*global*:\n"
            "typedef int32 int;\n"
            "struct point { /* size 8 id 1 */\n"
            "  int x; /* bitpos 0 */\n"
            "  int y; /* bitpos 32 */\n"
            "};\n"
            "typedef int32 signed long;\n"
            "struct bits { /* size 8 id 2 */\n"
            "  signed long flag; /* bitsize 3, bitpos 5 */\n"
            "  signed long whole; /* bitpos 32 */\n"
            "};\n"
            "typedef double double;\n"
            "union either { /* size 8 id 3 */\n"
            "  int i; /* bitpos 0 */\n"
            "  double d; /* bitpos 0 */\n"
            "};\n"
            "enum color { RED, GREEN, BLUE };\n"
            "enum mode { R = 1, W, X = 4 };\n"
            "typedef uint64 unsigned long long;\n"
            "typedef unsigned long long size_t;\n"
            "typedef uint8 unsigned char;\n"
            "typedef void void;\n"
            "types:\n"
            "int count /* 0x2000 */;\n"
            "struct point /* id 1 */ origin /* 0x2008 */;\n"
            "struct point /* id 1 */ *where /* 0x2010 */;\n"
            "static struct point /* id 1 */ *there /* 0x2018 */;\n"
            "struct bits /* id 2 */ b /* 0x2020 */;\n"
            "union either /* id 3 */ e /* 0x2028 */;\n"
            "enum color hue /* 0x2030 */;\n"
            "enum mode access /* 0x2034 */;\n"
            "size_t n /* 0x2038 */;\n"
            "int table[11] /* 0x2040 */;\n"
            "unsigned char const *name /* 0x2068 */;\n"
            "int volatile v /* 0x2070 */;\n"
            "int (*callback) (/* unknown */) /* 0x2078 */;\n"
            "int (*printer) (unsigned char *, ...) /* 0x2080 */;\n"
            "complex double z /* 0x2088 */;\n"
            "unsigned char ok /* 0x2098 */;\n"
            "typedef float float;\n"
            "float f /* 0x209c */;\n");

  struct Record {
    const char *name;
    Pattern p;
  };
  const Record records[] = {
      {"typedef int stands for built-in 16",
       Pattern().nn("count").b({0xf1, 0xce}).any().n(16).n(8)},
      {"typedef size_t", Pattern().nn("size_t").ty('T').n(9)},
      {"an array 0 to 9 carries 10", Pattern().ty('Z').n(16).n(10)},
      {"a 3-bit field through a g type at bit 5", Pattern().ty('g').n(1).n(3).n(6)},
      {"the whole field at bit 32 in bytes", Pattern().id("whole").n(6).n(4)},
      {"consecutive enumerators", Pattern().nn("color").ty('E').n(4).id("RED").id("GREEN")},
      {"enumerators with values", Pattern().nn("mode").ty('N').id("R").n(1).id("W").n(2)},
      {"unknown arguments", Pattern().ty('x').n(65).n(0).n(0).n(16).n(~uint64_t{0}).n(0)},
      {"varargs: count + 1 and a pointer to void", Pattern().ty('x').n(65).n(0).n(0).n(16).n(2)},
      {"const", Pattern().ty('n').n(1).n(3)},
      {"volatile", Pattern().ty('n').n(2).n(16)},
      {"complex double, size 16", Pattern().ty('d').id("")},
      {"the closing pointer to void", Pattern().ty('P').n(33).b({0xf9})},
  };
  for (const Record &r : records) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.p.matches(w.bytes), 1u);
  }
  // Two pointers to the global struct: one record.
  EXPECT_EQ(Pattern().ty('P').n(256).matches(w.bytes), 1u);
}

TEST_F(IeeeWrite, TypeEdgesAndUnsupportedSizes) {
  struct Case {
    const char *name;
    std::function<debug_type(void *)> type;
    std::vector<Pattern> present;
    std::vector<Pattern> absent;
    bool reads;
    std::string err;  // of the writer
  };
  const std::vector<Case> cases = {
      {"a pointer to unsigned int is built-in 39",
       [](void *h) { return debug_make_pointer_type(h, debug_make_int_type(h, 4, true)); },
       {Pattern().nn("v").b({0xf1, 0xce}).any().n(39).n(8)},
       {Pattern().ty('P')},
       true,
       ""},
      {"an array 0 to 9 of int32",
       [](void *h) {
         const debug_type i = debug_make_int_type(h, 4, false);
         return debug_make_array_type(h, i, i, 0, 9, false);
       },
       {Pattern().ty('Z').n(6).n(10)},
       {},
       true,
       ""},
      {"an array 1 to 10 of int32, which the reader refuses",
       [](void *h) {
         const debug_type i = debug_make_int_type(h, 4, false);
         return debug_make_array_type(h, i, i, 1, 10, false);
       },
       {Pattern().ty('C').n(6).n(1).n(11)},
       {},
       false,
       ""},
      {"a range",
       [](void *h) { return debug_make_range_type(h, debug_make_int_type(h, 4, false), -1, 5); },
       {Pattern().ty('R').n(~uint64_t{0}).n(5).n(1).n(4)},
       {},
       true,
       ""},
      {"a set",
       [](void *h) { return debug_make_set_type(h, debug_make_int_type(h, 1, true), false); },
       {Pattern().ty('s').n(4).n(3)},
       {},
       true,
       ""},
      {"complex float",
       [](void *h) { return debug_make_complex_type(h, 4); },
       {Pattern().ty('c').id("")},
       {},
       true,
       ""},
      {"a struct never defined is an empty S",
       [](void *h) {
         return debug_make_pointer_type(
             h, debug_make_undefined_tagged_type(h, "opaque", DEBUG_KIND_STRUCT));
       },
       {Pattern().b({0xf8, 2, 0, 0}).nn("opaque").ty('S').n(0)},
       {},
       true,
       ""},
      {"an enumeration never defined has no names",
       [](void *h) {
         return debug_make_pointer_type(
             h, debug_make_undefined_tagged_type(h, "later", DEBUG_KIND_ENUM));
       },
       {Pattern().b({0xf8, 2, 0, 0}).nn("later").ty('E').n(4).b({0xf0})},
       {},
       true,
       ""},
      {"an integer of 3 bytes",
       [](void *h) { return debug_make_int_type(h, 3, false); },
       {},
       {},
       true,
       "IEEE unsupported integer type size 3\n"},
      {"a float of 6 bytes",
       [](void *h) { return debug_make_float_type(h, 6); },
       {},
       {},
       true,
       "IEEE unsupported float type size 6\n"},
      {"a complex of 6 bytes",
       [](void *h) { return debug_make_complex_type(h, 6); },
       {},
       {},
       true,
       "IEEE unsupported complex type size 6\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    void *h = debug_init();
    debug_set_filename(h, "e.c");
    ASSERT_TRUE(debug_record_variable(h, "v", c.type(h), DEBUG_GLOBAL, 0x2000));
    const Written w = write(h);
    EXPECT_EQ(w.err, c.err);
    if (!c.err.empty()) {
      EXPECT_FALSE(w.ok);
      EXPECT_FALSE(w.has_debug);
      continue;
    }
    ASSERT_TRUE(w.ok);
    for (const Pattern &p : c.present) EXPECT_EQ(p.matches(w.bytes), 1u) << w.printed;
    for (const Pattern &p : c.absent) EXPECT_EQ(p.matches(w.bytes), 0u);
    if (c.reads) {
      EXPECT_EQ(w.read_err, "");
      EXPECT_NE(w.printed, "");
      EXPECT_EQ(w.printed.find("<undefined>"), std::string::npos) << w.printed;
    } else {
      EXPECT_NE(w.read_err.find("unknown TY code"), std::string::npos) << w.read_err;
    }
  }
}

TEST_F(IeeeWrite, GlobalTypesAreWrittenOnceAndLocalOnesEachTime) {
  void *h = debug_init();
  debug_set_filename(h, "a.c");
  const debug_type i32 = debug_make_int_type(h, 4, false);
  const debug_type f64 = debug_make_float_type(h, 8);
  auto point = [&](debug_type member) {
    return debug_tag_type(
        h, "s",
        debug_make_struct_type(
            h, true, 8,
            list<debug_field>({debug_make_field(h, "m", member, 0, 0, DEBUG_VISIBILITY_PUBLIC)})));
  };
  const debug_type s1 = point(i32);
  const debug_type unknown = debug_make_function_type(h, i32, nullptr, false);
  debug_record_variable(h, "a1", s1, DEBUG_GLOBAL, 0x2000);
  debug_record_variable(h, "f1", debug_make_pointer_type(h, unknown), DEBUG_GLOBAL, 0x2008);
  debug_set_filename(h, "b.c");
  debug_record_variable(h, "a2", s1, DEBUG_GLOBAL, 0x2010);
  debug_record_variable(h, "f2", debug_make_pointer_type(h, unknown), DEBUG_GLOBAL, 0x2018);
  debug_set_filename(h, "c.c");
  const debug_type s2 = point(f64);
  debug_record_variable(h, "c1", debug_make_const_type(h, s2), DEBUG_GLOBAL, 0x2020);
  debug_record_variable(h, "c2", debug_make_const_type(h, s2), DEBUG_GLOBAL, 0x2028);
  const Written w = write(h);
  ASSERT_TRUE(w.ok) << w.err;
  EXPECT_EQ(w.read_err, "");
  // The struct of int once, globally; the other of the same tag in c.c's
  // own block, with its const version written at each use.
  EXPECT_EQ(Pattern().nn("s").ty('S').n(8).id("m").n(6).n(0).matches(w.bytes), 1u);
  EXPECT_EQ(Pattern().b({0xf8, 1, 0}).id("c").nn("s").ty('S').n(8).id("m").n(11).matches(w.bytes),
            1u);
  EXPECT_EQ(Pattern().ty('x').n(65).n(0).n(0).n(6).n(~uint64_t{0}).matches(w.bytes), 1u);
  EXPECT_EQ(Pattern().ty('n').n(1).matches(w.bytes), 2u);
  EXPECT_EQ(w.printed,
            "*global*:\n"
            "typedef int32 signed long;\n"
            "struct s { /* size 8 id 1 */\n"
            "  signed long m; /* bitpos 0 */\n"
            "};\n"
            "typedef void void;\n"
            "a:\n"
            "struct s /* id 1 */ a1 /* 0x2000 */;\n"
            "signed long (*f1) (/* unknown */) /* 0x2008 */;\n"
            "b:\n"
            "struct s /* id 1 */ a2 /* 0x2010 */;\n"
            "signed long (*f2) (/* unknown */) /* 0x2018 */;\n"
            "c:\n"
            "typedef double double;\n"
            "struct s { /* size 8 id 2 */\n"
            "  double m; /* bitpos 0 */\n"
            "};\n"
            "struct s /* id 2 */ const c1 /* 0x2020 */;\n"
            "struct s /* id 2 */ const c2 /* 0x2028 */;\n");
}

TEST_F(IeeeWrite, FunctionsBlocksAndLines) {
  void *h = debug_init();
  debug_set_filename(h, "src/main.c");
  const debug_type intt = debug_name_type(h, "int", debug_make_int_type(h, 4, false));
  debug_record_variable(h, "counter", intt, DEBUG_STATIC, 0x2000);
  debug_record_function(h, "main", intt, true, 0x1000);
  debug_record_parameter(h, "argc", intt, DEBUG_PARM_STACK, 8);
  debug_record_parameter(h, "fd", intt, DEBUG_PARM_REG, 5);
  debug_record_variable(h, "i", intt, DEBUG_LOCAL, -4);
  debug_record_variable(h, "calls", intt, DEBUG_LOCAL_STATIC, 0x2004);
  debug_record_line(h, 10, 0x1000);
  debug_record_line(h, 11, 0x1000);
  debug_record_line(h, 12, 0x1004);
  debug_start_block(h, 0x1010);
  debug_record_variable(h, "k", intt, DEBUG_REGISTER, 3);
  debug_record_line(h, 13, 0x1010);
  debug_start_source(h, "src/inline.h");
  debug_record_line(h, 2, 0x1018);
  debug_start_source(h, "src/main.c");
  debug_record_line(h, 14, 0x1020);
  debug_end_block(h, 0x1030);
  debug_end_function(h, 0x1040);
  debug_record_function(h, "helper", intt, false, 0x1040);
  debug_end_function(h, 0x1050);
  const Written w = write(h);
  ASSERT_TRUE(w.ok) << w.err;
  EXPECT_EQ(w.read_err, "");
  // Parameters read back as the function's locals; the files of the line
  // block are named once more at its end.
  EXPECT_EQ(w.printed,
            "main:\n"
            "typedef int32 int;\n"
            "static int counter /* 0x2000 */;\n"
            "int main ()\n"
            "{ /* 0x1000 */\n"
            "  int argc /* 0x8 */;\n"
            "  register int fd /* 0x5 */;\n"
            "  int i /* 0xfffffffffffffffc */;\n"
            "  static int calls /* 0x2004 */;\n"
            "  /* file src/main.c line 11 addr 0x1000 */\n"
            "  /* file src/main.c line 12 addr 0x1004 */\n"
            "  { /* 0x1010 */\n"
            "    register int k /* 0x3 */;\n"
            "    /* file src/main.c line 13 addr 0x1010 */\n"
            "    /* file src/inline.h line 2 addr 0x1018 */\n"
            "    /* file src/main.c line 14 addr 0x1020 */\n"
            "  } /* 0x1030 */\n"
            "} /* 0x1040 */\n"
            "static int helper ()\n"
            "{ /* 0x1040 */\n"
            "} /* 0x1050 */\n"
            " src/main.c:\n"
            " src/inline.h:\n");
  auto line = [](unsigned long n) { return Pattern().b({0xf1, 0xce}).any().n(0).n(7).n(n).n(0); };
  EXPECT_EQ(line(10).matches(w.bytes), 0u);
  EXPECT_EQ(line(11).matches(w.bytes), 1u);
  EXPECT_EQ(Pattern().b({0xf8, 4, 0}).id("main").n(0).any().n(0x1000).matches(w.bytes), 1u);
  EXPECT_EQ(Pattern().b({0xf8, 6, 0}).id("helper").n(0).any().n(0x1040).matches(w.bytes), 1u);
  EXPECT_EQ(Pattern().b({0xf9}).n(0x103f).matches(w.bytes), 1u);
  EXPECT_EQ(Pattern().b({0xf8, 6, 0, 0, 0, 0}).n(0x1010).matches(w.bytes), 1u);
  EXPECT_EQ(Pattern().b({0xf8, 5, 0}).id("src/inline.h").matches(w.bytes), 1u);
  // The unit's ranges: one BB11 for its code and one for its data.
  EXPECT_EQ(Pattern().b({0xf8, 11, 0, 0, 1, 1}).n(0x1000).b({0xf9}).n(0x50).matches(w.bytes), 1u);
  EXPECT_EQ(Pattern().b({0xf8, 11, 0, 0, 2, 2}).n(0x2000).b({0xf9}).n(8).matches(w.bytes), 1u);
}

TEST_F(IeeeWrite, SectionBlocksWithoutUnits) {
  // Nothing at all: no section.
  const Written none = write(debug_init(), {});
  EXPECT_TRUE(none.ok);
  EXPECT_FALSE(none.has_debug);

  // Sections but no units: the closing BB10 with a BB11 per section that
  // is not empty.
  const Written w =
      write(debug_init(), {default_sections[0], default_sections[1], {".bss", ALLOC, 0x3000, 0}});
  ASSERT_TRUE(w.ok) << w.err;
  Pattern want;
  want.b({0xf8, 10, 0}).id("out").id("").n(0).id("Kelm morx");
  want.b({0xf8, 11, 0, 0, 1, 1}).n(0x1000).b({0xf9}).n(0x200);
  want.b({0xf8, 11, 0, 0, 2, 2}).n(0x2000).b({0xf9}).n(0x100).b({0xf9});
  EXPECT_EQ(want.matches(w.bytes), 1u);
  EXPECT_EQ(w.bytes.size(), 46u);
  EXPECT_EQ(w.read_err, "");
}

TEST_F(IeeeWrite, CxxClassesMethodsAndReferences) {
  void *h = cxx_model();
  const Written w = write(h);
  ASSERT_TRUE(w.ok) << w.err;
  EXPECT_EQ(w.read_err, "");
  // A method's type comes from the function of its mangled name; with none
  // it reads as a function of unknown arguments.  A reference parameter
  // reads back as a local reference.
  EXPECT_EQ(
      w.printed,
      "*global*:\n"
      "typedef int32 int;\n"
      "class base { /* size 4 id 1 */\n"
      " public:\n"
      "  int id; /* bitpos 0 */\n"
      "};\n"
      "class item : public base /* id 1 */ /* bitpos 32 */ { /* size 24 vtable self  id 2 */\n"
      "  int n; /* bitpos 64 */\n"
      " public:\n"
      "  int &owner; /* bitpos 128 */\n"
      "  static int total; /* _ZN4item5totalE */\n"
      "  int class item /* id 2 */::get (class item /* id 2 */ *) const /* _ZNK4item3getEv  */;\n"
      " protected:\n"
      "  void (set) (/* unknown */) /* _ZN4item3setEi context class item /* id 2 */ voffset 2 */;\n"
      " private:\n"
      "  static void (make) (/* unknown */) /* _ZN4item4makeEv */;\n"
      "};\n"
      "typedef void void;\n"
      "item:\n"
      "class item /* id 2 */ head /* 0x2000 */;\n"
      "int &alias /* 0x2020 */;\n"
      "int _ZN4item5totalE /* 0x2040 */;\n"
      "int _ZNK4item3getEv ()\n"
      "{ /* 0x1000 */\n"
      "  class item /* id 2 */ *this /* 0x8 */;\n"
      "} /* 0x1010 */\n"
      "void swap ()\n"
      "{ /* 0x1010 */\n"
      "  int &a /* 0x8 */;\n"
      "  int k /* 0xc */;\n"
      "  int &b /* 0x10 */;\n"
      "} /* 0x1020 */\n"
      "static int &self ()\n"
      "{ /* 0x1020 */\n"
      "} /* 0x1030 */\n");
  struct Record {
    const char *name;
    Pattern p;
  };
  const Record records[] = {
      {"the class", Pattern().asn('T').asn('o').atn65("item")},
      {"a private field", Pattern().asn('d').asn(1).atn65("n").atn65("n")},
      {"a static member", Pattern().asn('d').asn(4).atn65("total").atn65("_ZN4item5totalE")},
      {"the base", Pattern().asn('b').asn(0).atn65("base").asn(0).atn65("_b$base")},
      {"the base's field", Pattern().id("_b$base").n(256).n(4)},
      {"a const method", Pattern().asn('m').asn(0x20).atn65("get").atn65("_ZNK4item3getEv").asn(0)},
      {"a virtual method",
       Pattern().asn('v').asn(2).atn65("set").atn65("_ZN4item3setEi").asn(2).asn(0)},
      {"a static method", Pattern().asn('m').asn(5).atn65("make").atn65("_ZN4item4makeEv").asn(0)},
      {"its own vtable pointer", Pattern().asn('z').atn65("").asn(2).atn65("").asn(0)},
      {"the reference member", Pattern().asn('R').asn(3).atn65("item").atn65("owner")},
      {"a global reference", Pattern().asn('R').asn(0).atn65("alias")},
      {"the reference parameters' positions",
       Pattern().asn('B').atn65("swap").asn(0).asn(1).asn(3)},
      {"a static function returning a reference", Pattern().asn('R').asn(1).atn65("self")},
      {"the C++ block", Pattern().b({0xf8, 6, 0}).id("__XRYCPP").n(0).n(0).n(0x102f)},
  };
  for (const Record &r : records) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.p.matches(w.bytes), 1u);
  }
}

TEST_F(IeeeWrite, AStabsModelWithAVtableHolderAndVirtualMethods) {
  void *d = stabs_classes_model();
  ASSERT_NE(d, nullptr);
  const Written w = write(d);
  ASSERT_TRUE(w.ok) << w.err;
  EXPECT_EQ(w.read_err, "");
  // As for the model's text, apart from the format's differences: the
  // methods' types, found through functions of their mangled names, and the
  // static member's, through a variable of its physical name, read as void;
  // the base and the vtable holder are named through their tags.
  EXPECT_EQ(w.printed,
            "*global*:\n"
            "typedef int32 int;\n"
            "class shape { /* size 8 vtable self  id 1 */\n"
            " public:\n"
            "  int (**_vptr$) (/* unknown */); /* bitpos 0 */\n"
            "  void (area) (/* unknown */) /* _ZN5shape4areaEv context class shape /* id 1 */ "
            "voffset 0 */;\n"
            "};\n"
            "typedef class shape /* id 1 */ shape;\n"
            "class circle : public shape /* id 1 */ { /* size 12 vtable class shape /* id 1 */  "
            "id 2 */\n"
            "  int r; /* bitpos 64 */\n"
            " public:\n"
            "  static void count; /* _ZN6circle5countE */\n"
            " private:\n"
            "  void (get) (/* unknown */) const /* _ZN6circle3getEv  */;\n"
            " public:\n"
            "  static void (make) (/* unknown */) /* _ZN6circle4makeEv */;\n"
            "};\n"
            "typedef class circle /* id 2 */ circle;\n"
            "enum color { red, blue = 4 };\n"
            "typedef void void;\n"
            "c:\n"
            "enum color hue /* 0x0 */;\n"
            "circle c /* 0x0 */;\n");
  EXPECT_EQ(Pattern().asn('z').atn65("").asn(0).atn65("shape").asn(0).matches(w.bytes), 1u);
  EXPECT_EQ(Pattern().asn('z').atn65("").asn(0).atn65("").asn(0).matches(w.bytes), 1u);
}

TEST_F(IeeeWrite, AVirtualBaseHasARecordButNoField) {
  void *h = debug_init();
  debug_set_filename(h, "vb.cc");
  const debug_type intt = debug_name_type(h, "int", debug_make_int_type(h, 4, false));
  const debug_type base = debug_tag_type(
      h, "vbase",
      debug_make_object_type(
          h, true, 4,
          list<debug_field>({debug_make_field(h, "id", intt, 0, 32, DEBUG_VISIBILITY_PUBLIC)}),
          nullptr, nullptr, nullptr, false));
  const debug_type derived = debug_tag_type(
      h, "derived",
      debug_make_object_type(
          h, true, 8,
          list<debug_field>({debug_make_field(h, "k", intt, 32, 32, DEBUG_VISIBILITY_PUBLIC)}),
          list<debug_baseclass>({debug_make_baseclass(h, base, 0, true, DEBUG_VISIBILITY_PRIVATE)}),
          nullptr, nullptr, false));
  debug_record_variable(h, "x", derived, DEBUG_GLOBAL, 0x2000);
  const Written w = write(h);
  ASSERT_TRUE(w.ok) << w.err;
  EXPECT_EQ(Pattern().asn('b').asn(3).atn65("vbase").asn(0).atn65("_vb$vbase").matches(w.bytes),
            1u);
  EXPECT_EQ(Pattern().id("_vb$vbase").any().any().matches(w.bytes), 0u);
  // The struct record ends after its one field: the next record follows.
  const Pattern body = Pattern().nn("derived").ty('S').n(8).id("k").n(16).n(4);
  EXPECT_EQ(Pattern(body).b({0xf0}).matches(w.bytes) + Pattern(body).b({0xf9}).matches(w.bytes),
            1u);
}

TEST_F(IeeeWrite, AFunctionTypeDiscardedUnwrittenIsNotReused) {
  // A method's type is discarded, records and all; a later function type of
  // the same return type and unknown arguments must have its own record.
  void *h = debug_init();
  debug_set_filename(h, "m.cc");
  const debug_type i32 = debug_make_int_type(h, 4, false);
  debug_type *slot = static_cast<debug_type *>(debug_alloc(sizeof(debug_type)));
  const debug_type self = debug_make_indirect_type(h, slot, "k");
  const debug_type k = debug_tag_type(
      h, "k",
      debug_make_object_type(
          h, true, 4,
          list<debug_field>({debug_make_field(h, "v", i32, 0, 32, DEBUG_VISIBILITY_PUBLIC)}),
          nullptr,
          list<debug_method>({debug_make_method(
              h, "f",
              list<debug_method_variant>({debug_make_method_variant(
                  h, "_ZN1k1fEv", debug_make_method_type(h, i32, self, nullptr, false),
                  DEBUG_VISIBILITY_PUBLIC, false, false, 0, nullptr)}))}),
          nullptr, false));
  *slot = k;
  debug_record_variable(h, "o", k, DEBUG_GLOBAL, 0x2000);
  debug_record_variable(
      h, "fp", debug_make_pointer_type(h, debug_make_function_type(h, i32, nullptr, false)),
      DEBUG_GLOBAL, 0x2008);
  const Written w = write(h);
  ASSERT_TRUE(w.ok) << w.err;
  EXPECT_EQ(w.read_err, "");
  EXPECT_EQ(Pattern().ty('x').n(65).n(0).n(0).n(6).n(~uint64_t{0}).matches(w.bytes), 1u);
  EXPECT_NE(w.printed.find("signed long (*fp) (/* unknown */) /* 0x2008 */;\n"), std::string::npos)
      << w.printed;
}

TEST_F(IeeeWrite, IgnoredVisibilityIsWrittenPublic) {
  void *h = debug_init();
  debug_set_filename(h, "v.cc");
  const debug_type intt = debug_name_type(h, "int", debug_make_int_type(h, 4, false));
  debug_type c = debug_make_object_type(
      h, true, 4,
      list<debug_field>({debug_make_field(h, "pad", intt, 0, 0, DEBUG_VISIBILITY_IGNORE)}), nullptr,
      nullptr, nullptr, false);
  debug_record_variable(h, "x", debug_tag_type(h, "padded", c), DEBUG_GLOBAL, 0x2000);
  const Written w = write(h);
  ASSERT_TRUE(w.ok) << w.err;
  EXPECT_EQ(Pattern().asn('d').asn(0).atn65("pad").matches(w.bytes), 1u);
  EXPECT_EQ(w.read_err, "");
  EXPECT_NE(w.printed.find(" public:\n  int pad; /* bitpos 0 */\n"), std::string::npos)
      << w.printed;
}

TEST_F(IeeeWrite, WritingWhatWasReadDiffersOnlyByTheFormat) {
  const Written first = write(c_types_model());
  ASSERT_TRUE(first.ok);
  // The first output read back is the model of the second.
  zel *in = zel_openr(dir_.file("out.o").c_str(), nullptr);
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(zel_check_format(in, zel_object));
  void *back = debug_init();
  ASSERT_TRUE(parse_ieee(back, in, first.bytes.data(), first.bytes.size()));
  zel_close(in);
  const Written second = write(back);
  ASSERT_TRUE(second.ok) << second.err;
  EXPECT_EQ(second.read_err, "");
  // The global block read back is a unit of its own, and an array's upper
  // bound grows by one at each pass (Z carries high + 1).
  std::string want = first.printed;
  want.replace(want.find("types:\n"), 0, "*global*:\n");
  want.replace(want.find("table[11]"), 9, "table[12]");
  EXPECT_EQ(second.printed, want);
}

TEST_F(IeeeWrite, AFailedStoreNamesTheStep) {
  // A file open for reading takes a new section but not its contents.
  const Written made = write(debug_init(), {});
  ASSERT_TRUE(made.ok);
  ASSERT_FALSE(made.has_debug);
  void *h = debug_init();
  debug_set_filename(h, "s.c");
  debug_record_variable(h, "v", debug_make_int_type(h, 4, false), DEBUG_GLOBAL, 0);
  const std::string path = dir_.file("out.o");
  zel *in = zel_openr(path.c_str(), nullptr);
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(zel_check_format(in, zel_object));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(write_ieee_debugging_info(in, h));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            path + ": zel_set_section_contents: Invalid operation\n");
  zel_close(in);
}

TEST_F(IeeeWrite, ANameTooLongFailsWithoutASection) {
  void *h = debug_init();
  debug_set_filename(h, "l.c");
  const std::string name(70000, 'n');
  debug_record_variable(h, name.c_str(), debug_make_int_type(h, 4, false), DEBUG_GLOBAL, 0x2000);
  const Written w = write(h);
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.err, "IEEE string length overflow: 70000\n");
  EXPECT_FALSE(w.has_debug);
}
}  // namespace
