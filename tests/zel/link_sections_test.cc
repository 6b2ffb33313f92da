// Link-time services of the generic linker: link-once duplicates, common
// symbols, version-script lookup, symbols of removed output sections, and
// stabs merging.  Inputs are raw binary files, so every byte is the test's.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fnmatch.h>
#include <memory>
#include <string>
#include <vector>

#include "zel-sections.h"
#include "zel-target.h"
#include "zel.h"
#include "link_messages.h"
#include "zel_test_util.h"

namespace {

std::vector<std::string> &messages = link_messages::recorded;
constexpr auto record = link_messages::record;

class BinaryInputs : public testing::Test {
 protected:
  void SetUp() override {
    messages.clear();
    old_ = zel_set_error_handler(record);
    cb_.einfo = record;
    info_.callbacks = &cb_;
  }
  void TearDown() override {
    zel_section_already_linked_table_free();
    for (zel *z : inputs_) zel_close(z);
    zel_set_error_handler(old_);
  }
  // One input whose single section gets `name` and `flags`.
  asection *input(const std::string &bytes, const char *name, flagword flags) {
    const std::string path = dir_.file("in" + std::to_string(inputs_.size()));
    zel_test::write_file(path, bytes);
    zel *const z = zel_openr(path.c_str(), "binary");
    EXPECT_NE(z, nullptr);
    EXPECT_TRUE(zel_check_format(z, zel_object));
    inputs_.push_back(z);
    asection *const s = z->sections;
    s->name = name;
    s->flags |= flags;
    return s;
  }
  zel_test::ScratchDir dir_;
  std::vector<zel *> inputs_;
  zel_link_info info_{};
  zel_link_callbacks cb_{};
  zel_error_handler_type old_ = nullptr;
};

TEST_F(BinaryInputs, LinkOnceDuplicatesByKind) {
  struct Case {
    const char *section;
    flagword kind;
    std::string first, second;
    const char *message;  // the warning about the second copy, or ""
  };
  const Case cases[] = {
      {".disc", LINK_ONCE_DISCARD, "abcd", "xy", ""},
      {".one", LINK_ONCE_ONE_ONLY, "abcd", "abcd", "ignoring duplicate section `.one'"},
      {".size", LINK_ONCE_SAME_SIZE, "abcd", "abc", "duplicate section `.size' has different size"},
      {".size2", LINK_ONCE_SAME_SIZE, "abcd", "wxyz", ""},
      {".cont", LINK_ONCE_SAME_CONTENTS, "abcd", "abce",
       "duplicate section `.cont' has different contents"},
      {".cont2", LINK_ONCE_SAME_CONTENTS, "abcd", "abcd", ""},
      {".cont3", LINK_ONCE_SAME_CONTENTS, "", "", ""},  // empty: never read
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.section);
    asection *const a = input(c.first, c.section, LINK_ONCE | c.kind);
    asection *const b = input(c.second, c.section, LINK_ONCE | c.kind);
    asection *const third = input(c.second, c.section, LINK_ONCE | c.kind);
    EXPECT_FALSE(_zel_generic_section_already_linked(a->owner, a, &info_));
    messages.clear();
    EXPECT_TRUE(_zel_generic_section_already_linked(b->owner, b, &info_));
    if (*c.message == 0) {
      EXPECT_TRUE(messages.empty()) << messages[0];
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_NE(messages[0].find(c.message), std::string::npos) << messages[0];
    }
    // Every later copy gives way to the first.
    EXPECT_TRUE(_zel_generic_section_already_linked(third->owner, third, &info_));
    for (asection *dup : {b, third}) {
      EXPECT_EQ(dup->kept_section, a);
      EXPECT_EQ(dup->output_section, zel_abs_section_ptr);
    }
    EXPECT_EQ(a->output_section, nullptr);
  }
}

TEST_F(BinaryInputs, GroupsAndPlainSectionsAreNotTheGenericLinkersBusiness) {
  asection *const plain = input("ab", ".plain", 0);
  asection *const group = input("ab", ".grp", LINK_ONCE | GROUP);
  EXPECT_FALSE(_zel_generic_section_already_linked(plain->owner, plain, &info_));
  EXPECT_FALSE(_zel_generic_section_already_linked(group->owner, group, &info_));
  asection *const group2 = input("ab", ".grp", LINK_ONCE | GROUP);
  EXPECT_FALSE(_zel_generic_section_already_linked(group2->owner, group2, &info_));
}

TEST_F(BinaryInputs, CommonSymbolsAreAlignedInTheirSection) {
  asection *const sec = input(std::string(12, '\0'), ".bss", 0);
  sec->flags |= IS_COMMON;
  zel_link_hash_common_entry common{3, sec};
  zel_link_hash_entry h{};
  h.type = zel_link_hash_common;
  h.u.c.p = &common;
  h.u.c.size = 10;
  ASSERT_TRUE(zel_generic_define_common_symbol(inputs_[0], &info_, &h));
  EXPECT_EQ(h.type, zel_link_hash_defined);
  EXPECT_EQ(h.u.def.section, sec);
  EXPECT_EQ(h.u.def.value, 16u);
  EXPECT_EQ(sec->size, 26u);
  EXPECT_GE(sec->alignment_power, 3u);
  EXPECT_NE(sec->flags & ALLOC, 0u);
  EXPECT_EQ(sec->flags & IS_COMMON, 0u);

  // An alignment that leaves no bit to place the symbol fails the link.
  zel_link_hash_common_entry bad{200, sec};
  zel_link_hash_entry hb{};
  hb.type = zel_link_hash_common;
  hb.u.c.p = &bad;
  hb.u.c.size = 4;
  EXPECT_FALSE(zel_generic_define_common_symbol(inputs_[0], &info_, &hb));
}

// ---------------------------------------------------------------------------
// Version scripts.

zel_elf_version_expr *match_patterns(zel_elf_version_expr_head *head, zel_elf_version_expr *prev,
                                     const char *sym) {
  for (zel_elf_version_expr *e = prev != nullptr ? prev->next : head->list; e != nullptr;
       e = e->next)
    if (e->literal ? std::strcmp(e->pattern, sym) == 0 : fnmatch(e->pattern, sym, 0) == 0)
      return e;
  return nullptr;
}

struct Script {
  std::vector<std::unique_ptr<zel_elf_version_expr>> exprs;
  std::vector<std::unique_ptr<zel_elf_version_tree>> nodes;
  zel_elf_version_tree *head = nullptr;
  // Appends a node with its global and local patterns.
  zel_elf_version_tree *node(const char *name, std::vector<const char *> globals,
                             std::vector<const char *> locals) {
    auto n = std::make_unique<zel_elf_version_tree>();
    n->name = name;
    n->match = match_patterns;
    const auto fill = [&](zel_elf_version_expr_head &h, const std::vector<const char *> &pats) {
      zel_elf_version_expr **tail = &h.list;
      for (const char *p : pats) {
        auto e = std::make_unique<zel_elf_version_expr>();
        e->pattern = p;
        e->literal = std::strpbrk(p, "*?[") == nullptr;
        *tail = e.get();
        tail = &e->next;
        exprs.push_back(std::move(e));
      }
    };
    fill(n->globals, globals);
    fill(n->locals, locals);
    zel_elf_version_tree **tail = &head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = n.get();
    nodes.push_back(std::move(n));
    return nodes.back().get();
  }
};

TEST(VersionLookup, ScriptOrderAndWildcards) {
  Script s1;
  zel_elf_version_tree *const v1 = s1.node("V1", {"foo"}, {});
  zel_elf_version_tree *const v2 = s1.node("V2", {}, {"*"});
  Script s2;
  s2.node("A", {"*"}, {});
  zel_elf_version_tree *const b = s2.node("B", {}, {"f*"});
  Script s3;
  zel_elf_version_tree *const g = s3.node("G", {"ba*"}, {});
  s3.node("L", {}, {"b*"});

  struct Case {
    const char *name;
    zel_elf_version_tree *script;
    const char *sym;
    zel_elf_version_tree *expect;
    bool hide;
  };
  const Case cases[] = {
      {"exact global wins", s1.head, "foo", v1, false},
      {"lone star local hides the rest", s1.head, "bar", v2, true},
      {"wildcard local beats star global", s2.head, "foo", b, true},
      {"wildcard global beats wildcard local", s3.head, "bar", g, false},
      {"no script", nullptr, "foo", nullptr, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bool hide = false;
    EXPECT_EQ(zel_find_version_for_sym(c.script, c.sym, &hide), c.expect);
    EXPECT_EQ(hide, c.hide);
    EXPECT_EQ(zel_hide_sym_by_version(c.script, c.sym), c.hide);
  }
  EXPECT_TRUE(s1.exprs[0]->script);  // "foo" matched
}

// ---------------------------------------------------------------------------
// Stabs.

struct Stab {
  uint32_t strx;
  uint8_t type;
  uint16_t desc;
  uint32_t value;
};

// Entries in the byte order of the raw binary inputs that carry them.
std::string stab_bytes(const std::vector<Stab> &v) {
  const zel_target *const bin = zel_find_target("binary", nullptr);
  std::string out;
  for (const Stab &s : v) {
    zel_byte e[12] = {};
    bin->zel_putx32(s.strx, e);
    e[4] = s.type;
    bin->zel_putx16(s.desc, e + 6);
    bin->zel_putx32(s.value, e + 8);
    out.append(reinterpret_cast<const char *>(e), 12);
  }
  return out;
}

// One object's stabs: a header, an include block of `header_names`, and a
// function.
struct StabObject {
  std::string strings;
  std::vector<Stab> stabs;
  uint32_t add(const std::string &s) {
    const auto at = static_cast<uint32_t>(strings.size());
    strings += s;
    strings += '\0';
    return at;
  }
};

StabObject make_object(const char *file, const std::vector<std::string> &header_names) {
  StabObject o;
  o.add("");
  const uint32_t f = o.add(file);
  const uint32_t h = o.add("defs.h");
  o.stabs.push_back({f, 0x00, 0, 0});
  o.stabs.push_back({f, 0x64, 0, 0});
  o.stabs.push_back({h, 0x82, 0, 0});
  for (const std::string &n : header_names) o.stabs.push_back({o.add(n), 0x80, 0, 0});
  o.stabs.push_back({0, 0xa2, 0, 0});
  o.stabs.push_back({o.add(std::string("main_") + file + ":F(0,1)"), 0x24, 0, 0});
  o.stabs.push_back({0, 0x24, 0, 0});
  o.stabs[0].desc = static_cast<uint16_t>(o.stabs.size() - 1);
  o.stabs[0].value = static_cast<uint32_t>(o.strings.size());
  return o;
}

TEST_F(BinaryInputs, RepeatedHeaderBlocksCollapseAndStringsAreShared) {
  // The second object includes the same header (type numbers differ only
  // in their file numbers); the third a different body of it.
  const StabObject o1 = make_object("a.c", {"int:t(0,1)=r(0,1);0;1;", "T:t(0,2)=(0,1)"});
  const StabObject o2 = make_object("b.c", {"int:t(1,1)=r(1,1);0;1;", "T:t(1,2)=(1,1)"});
  const StabObject o3 = make_object("c.c", {"int:t(0,1)=r(0,1);0;1;", "U:t(0,2)=(0,1)"});
  stab_info sinfo{};
  std::vector<std::unique_ptr<void *>> records;
  std::vector<asection *> stabs;
  for (const StabObject *o : {&o1, &o2, &o3}) {
    // Each input's string section starts its own numbering.
    zel_size_type string_offset = 0;
    asection *const stab = input(stab_bytes(o->stabs), ".stab", 0);
    asection *const str = input(o->strings, ".stabstr", 0);
    records.push_back(std::make_unique<void *>(nullptr));
    ASSERT_TRUE(_zel_link_section_stabs(stab->owner, &sinfo, stab, str, records.back().get(),
                                        &string_offset))
        << zel_errmsg(zel_get_error()) << (messages.empty() ? "" : messages[0]);
    EXPECT_NE(str->flags & EXCLUDE, 0u);
    stabs.push_back(stab);
  }
  // Object 1 keeps everything; object 2 loses its header and the body of
  // the include block (3 entries); object 3 only its header.
  EXPECT_EQ(stabs[0]->size, o1.stabs.size() * 12);
  EXPECT_EQ(stabs[1]->size, (o2.stabs.size() - 4) * 12);
  EXPECT_EQ(stabs[2]->size, (o3.stabs.size() - 1) * 12);

  // Offsets: a removed entry is gone, a kept one moves up.
  EXPECT_EQ(_zel_stab_section_offset(stabs[1], *records[1], 0), ~zel_vma{0});
  EXPECT_EQ(_zel_stab_section_offset(stabs[1], *records[1], 12), 0u);
  EXPECT_EQ(_zel_stab_section_offset(stabs[1], *records[1], 3 * 12), ~zel_vma{0});
  EXPECT_EQ(_zel_stab_section_offset(stabs[1], *records[1], 6 * 12), 2 * 12u);
  EXPECT_EQ(_zel_stab_section_offset(stabs[0], *records[0], 24), 24u);

  zel_strtab_hash *const strings = sinfo.strings;
  EXPECT_GT(_zel_stringtab_size(strings), 1u);
  // Strings are stored once: "defs.h" of all three objects shares one index.
  zel_size_type defs = _zel_stringtab_add(strings, "defs.h", true, true);
  const zel_size_type size_before = _zel_stringtab_size(strings);
  EXPECT_EQ(_zel_stringtab_add(strings, "defs.h", true, true), defs);
  EXPECT_EQ(_zel_stringtab_size(strings), size_before);
  _zel_stringtab_free(sinfo.strings);
  zel_hash_table_free(&sinfo.includes);
}

}  // namespace
