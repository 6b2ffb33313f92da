// The link hash table (lookup, --wrap, the undefined list, traversal) and
// the generic symbol addition with its archive search, driven through toy
// object files and archives.
#include <gtest/gtest.h>

#include <cstdarg>
#include <set>
#include <string>
#include <vector>

#include "link_toy.h"
#include "zel_test_util.h"

namespace {

using link_toy::Object;

// What the callbacks of a test link saw, one line per call.
std::vector<std::string> calls;
std::vector<std::string> members_added;
std::vector<std::string> messages;

const char *kind_name(zel_link_hash_type t) {
  static const char *const names[] = {"new",    "undefined", "undefweak", "defined",
                                      "defweak", "common",    "indirect",  "warning"};
  return names[t];
}

bool record_archive_element(zel_link_info *, zel *member, const char *name, zel **) {
  members_added.push_back(std::string(member->filename) + ":" + name);
  return true;
}
void record_multiple_definition(zel_link_info *, zel_link_hash_entry *h, zel *, asection *,
                                zel_vma value) {
  calls.push_back("mdef " + std::string(h->root.string) + " " + std::to_string(value));
}
void record_multiple_common(zel_link_info *, zel_link_hash_entry *h, zel *,
                            zel_link_hash_type kind, zel_vma size) {
  calls.push_back("mcom " + std::string(h->root.string) + " " + kind_name(kind) + " " +
                  std::to_string(size));
}
void record_warning(zel_link_info *, const char *text, const char *symbol, zel *, asection *,
                    zel_vma) {
  calls.push_back("warning " + std::string(text) + " " + (symbol != nullptr ? symbol : "-"));
}
void record_add_to_set(zel_link_info *, zel_link_hash_entry *h, zel_reloc_code_real_type, zel *,
                       asection *, zel_vma) {
  calls.push_back("set " + std::string(h->root.string));
}
void record_constructor(zel_link_info *, bool constructor, const char *name, zel *, asection *,
                        zel_vma) {
  calls.push_back(std::string(constructor ? "ctor " : "dtor ") + name);
}
bool record_notice(zel_link_info *, zel_link_hash_entry *h, zel_link_hash_entry *, zel *,
                   asection *, zel_vma, flagword) {
  calls.push_back("notice " + std::string(h->root.string));
  return true;
}
void record_handler(const char *fmt, ...) { messages.push_back(fmt); }

const zel_link_callbacks callbacks = {
    .add_archive_element = record_archive_element,
    .multiple_definition = record_multiple_definition,
    .multiple_common = record_multiple_common,
    .add_to_set = record_add_to_set,
    .constructor = record_constructor,
    .warning = record_warning,
    .notice = record_notice,
};

// A link with a toy output and its generic table.
class Link : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    members_added.clear();
    messages.clear();
    old_handler_ = zel_set_error_handler(record_handler);
    out_ = link_toy::open_output(dir_.file("out").c_str());
    ASSERT_NE(out_, nullptr);
    info_.type = type_pde;
    info_.output_zel = out_;
    info_.callbacks = &callbacks;
    info_.hash = _zel_generic_link_hash_table_create(out_);
    ASSERT_NE(info_.hash, nullptr);
    EXPECT_EQ(out_->link.hash, info_.hash);
    EXPECT_TRUE(out_->is_linker_output);
    input_ = object("in.o", Object().section(".text", ALLOC | CONTENTS | CODE, 0, "abcd")
                                .section(".data", ALLOC | CONTENTS | DATA, 0, "xy"));
  }
  void TearDown() override {
    for (zel *z : opened_) zel_close(z);
    opened_.clear();
    if (out_ != nullptr) {
      if (info_.hash != nullptr) info_.hash->hash_table_free(out_);
      EXPECT_EQ(out_->link.hash, nullptr);
      zel_close(out_);
      out_ = nullptr;
    }
    if (wrap_ready_) zel_hash_table_free(&wrap_);
    wrap_ready_ = false;
    info_ = zel_link_info{};
    zel_set_error_handler(old_handler_);
  }

  zel *object(const std::string &name, const Object &o) {
    const std::string path = dir_.file(name);
    zel_test::write_file(path, o.text);
    zel *const z = link_toy::open_as(path, link_toy::vec(), zel_object);
    if (z != nullptr) opened_.push_back(z);
    return z;
  }
  zel *archive(const std::string &name, const std::vector<std::pair<std::string, Object>> &ms) {
    std::vector<std::string> paths;
    for (const auto &m : ms) {
      paths.push_back(dir_.file(m.first));
      zel_test::write_file(paths.back(), m.second.text);
    }
    const std::string path = dir_.file(name);
    if (!link_toy::write_archive(path, paths)) return nullptr;
    zel *const z = link_toy::open_as(path, link_toy::vec(), zel_archive);
    if (z != nullptr) opened_.push_back(z);
    return z;
  }
  asection *text() { return zel_get_section_by_name(input_, ".text"); }
  zel_link_hash_entry *find(const char *name, bool follow = false) {
    return zel_link_hash_lookup(info_.hash, name, false, false, follow);
  }
  bool add(const char *name, flagword flags, asection *sec, zel_vma value,
           const char *string = nullptr, zel *from = nullptr) {
    return _zel_generic_link_add_one_symbol(&info_, from != nullptr ? from : input_, name, flags,
                                            sec, value, string, true, true, nullptr);
  }
  void wrap(std::initializer_list<const char *> names) {
    ASSERT_TRUE(zel_hash_table_init(&wrap_, zel_hash_newfunc, sizeof(zel_hash_entry)));
    wrap_ready_ = true;
    for (const char *n : names) zel_hash_lookup(&wrap_, n, true, true);
    info_.wrap_hash = &wrap_;
  }
  std::vector<std::string> undefs() {
    std::vector<std::string> out;
    for (zel_link_hash_entry *h = info_.hash->undefs; h != nullptr; h = h->u.undef.next) {
      out.push_back(h->root.string);
      if (h == info_.hash->undefs_tail) break;
    }
    return out;
  }

  zel_test::ScratchDir dir_;
  zel *out_ = nullptr;
  zel *input_ = nullptr;
  zel_link_info info_{};
  std::vector<zel *> opened_;
  zel_hash_table wrap_{};
  bool wrap_ready_ = false;
  zel_error_handler_type old_handler_ = nullptr;
};

TEST_F(Link, LookupFollowsAliases) {
  // a -> b -> c: indirect symbols made through the addition.
  ASSERT_TRUE(add("a", SYM_INDIRECT, zel_ind_section_ptr, 0, "b"));
  ASSERT_TRUE(add("b", SYM_INDIRECT, zel_ind_section_ptr, 0, "c"));
  ASSERT_TRUE(add("c", SYM_GLOBAL, text(), 2));
  zel_link_hash_entry *const a = find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type, zel_link_hash_indirect);
  zel_link_hash_entry *const c = find("a", true);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->root.string, "c");
  EXPECT_EQ(c->type, zel_link_hash_defined);
  EXPECT_EQ(c->u.def.value, 2u);
  EXPECT_EQ(find("nothing"), nullptr);
}

TEST_F(Link, WrappedLookup) {
  struct Case {
    const char *name;
    char wrap_char;
    const char *reference;
    const char *resolves_to;
  };
  const Case cases[] = {
      {"wrapped symbol goes to its wrapper", '\0', "S", "__wrap_S"},
      {"real of a wrapped symbol is the symbol", '\0', "__real_S", "S"},
      {"real of an unwrapped name stays", '\0', "__real_T", "__real_T"},
      {"unwrapped name stays", '\0', "T", "T"},
      {"leading character stays in front", '_', "_S", "___wrap_S"},
      {"leading character with real", '_', "___real_S", "_S"},
  };
  wrap({"S"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    info_.wrap_char = c.wrap_char;
    zel_link_hash_entry *const h =
        zel_wrapped_link_hash_lookup(input_, &info_, c.reference, true, true, false);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->root.string, c.resolves_to);
  }
  // And back: the wrapper's entry unwraps to the wrapped symbol.
  info_.wrap_char = '\0';
  zel_link_hash_entry *const wrapper = find("__wrap_S");
  ASSERT_NE(wrapper, nullptr);
  zel_link_hash_entry *const unwrapped = unwrap_hash_lookup(&info_, input_, wrapper);
  ASSERT_NE(unwrapped, nullptr);
  EXPECT_STREQ(unwrapped->root.string, "S");
  zel_link_hash_entry *const plain = find("T");
  EXPECT_EQ(unwrap_hash_lookup(&info_, input_, plain), plain);
}

TEST_F(Link, UndefinedListRepair) {
  for (const char *n : {"a", "b", "c"}) ASSERT_TRUE(add(n, 0, zel_und_section_ptr, 0));
  EXPECT_EQ(undefs(), (std::vector<std::string>{"a", "b", "c"}));
  find("c")->type = zel_link_hash_undefweak;
  zel_link_repair_undef_list(info_.hash);
  EXPECT_EQ(undefs(), (std::vector<std::string>{"a", "b"}));
  EXPECT_STREQ(info_.hash->undefs_tail->root.string, "b");
  EXPECT_EQ(find("c")->u.undef.next, nullptr);
  find("a")->type = zel_link_hash_new;
  zel_link_repair_undef_list(info_.hash);
  EXPECT_EQ(undefs(), (std::vector<std::string>{"b"}));
  find("b")->type = zel_link_hash_new;
  zel_link_repair_undef_list(info_.hash);
  EXPECT_EQ(info_.hash->undefs, nullptr);
  EXPECT_EQ(info_.hash->undefs_tail, nullptr);
}

// One symbol addition of a resolution case.
struct Step {
  flagword flags;
  char where;  // 't' .text, 'd' .data, 'u' undefined, 'c' common
  zel_vma value;
};

TEST_F(Link, Resolution) {
  struct Case {
    const char *name;
    std::vector<Step> steps;
    zel_link_hash_type type;
    zel_vma value;  // definition value or common size
    char where;
    unsigned int alignment_power;  // common only
    std::vector<std::string> calls;
    std::vector<std::string> undefs;
  };
  const Case cases[] = {
      {"second strong definition is reported and loses",
       {{SYM_GLOBAL, 't', 1}, {SYM_GLOBAL, 'd', 2}},
       zel_link_hash_defined, 1, 't', 0, {"mdef x 2"}, {}},
      {"larger common grows, smaller does not",
       {{SYM_GLOBAL, 'c', 8}, {SYM_GLOBAL, 'c', 32}, {SYM_GLOBAL, 'c', 2}},
       zel_link_hash_common, 32, 'c', 4, {"mcom x common 32", "mcom x common 2"}, {"x"}},
      {"common alignment follows its size",
       {{SYM_GLOBAL, 'c', 5}},
       zel_link_hash_common, 5, 'c', 3, {}, {"x"}},
      {"definition after common",
       {{SYM_GLOBAL, 'c', 8}, {SYM_GLOBAL, 't', 3}},
       zel_link_hash_defined, 3, 't', 0, {"mcom x defined 0"}, {"x"}},
      {"common after definition changes nothing",
       {{SYM_GLOBAL, 't', 3}, {SYM_GLOBAL, 'c', 8}},
       zel_link_hash_defined, 3, 't', 0, {"mcom x common 8"}, {}},
      {"weak never replaces a strong definition",
       {{SYM_GLOBAL, 't', 3}, {SYM_WEAK, 'd', 1}},
       zel_link_hash_defined, 3, 't', 0, {}, {}},
      {"weak never replaces a weak definition",
       {{SYM_WEAK, 't', 3}, {SYM_WEAK, 'd', 1}},
       zel_link_hash_defweak, 3, 't', 0, {}, {}},
      {"weak never replaces a common",
       {{SYM_GLOBAL, 'c', 4}, {SYM_WEAK, 'd', 1}},
       zel_link_hash_common, 4, 'c', 2, {}, {"x"}},
      {"strong replaces weak",
       {{SYM_WEAK, 'd', 1}, {SYM_GLOBAL, 't', 3}},
       zel_link_hash_defined, 3, 't', 0, {}, {}},
      {"weak reference stays off the list",
       {{SYM_WEAK, 'u', 0}},
       zel_link_hash_undefweak, 0, 'u', 0, {}, {}},
      {"strong reference after weak joins the list",
       {{SYM_WEAK, 'u', 0}, {0, 'u', 0}},
       zel_link_hash_undefined, 0, 'u', 0, {}, {"x"}},
      {"definition after reference keeps the list place",
       {{0, 'u', 0}, {SYM_GLOBAL, 'd', 1}},
       zel_link_hash_defined, 1, 'd', 0, {}, {"x"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    for (const Step &s : c.steps) {
      asection *const sec = s.where == 't'   ? text()
                            : s.where == 'd' ? zel_get_section_by_name(input_, ".data")
                            : s.where == 'u' ? zel_und_section_ptr
                                             : zel_com_section_ptr;
      ASSERT_TRUE(add("x", s.flags, sec, s.value));
    }
    zel_link_hash_entry *const h = find("x");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->type, c.type);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(undefs(), c.undefs);
    if (c.type == zel_link_hash_defined || c.type == zel_link_hash_defweak) {
      EXPECT_EQ(h->u.def.value, c.value);
      EXPECT_STREQ(h->u.def.section->name, c.where == 't' ? ".text" : ".data");
    } else if (c.type == zel_link_hash_common) {
      EXPECT_EQ(h->u.c.size, c.value);
      EXPECT_EQ(h->u.c.p->alignment_power, c.alignment_power);
      // Allocated in the input's own "COMMON" section.
      EXPECT_STREQ(h->u.c.p->section->name, "COMMON");
      EXPECT_EQ(h->u.c.p->section->owner, input_);
      EXPECT_NE(h->u.c.p->section->flags & ALLOC, 0u);
    } else if (c.type == zel_link_hash_undefined || c.type == zel_link_hash_undefweak) {
      EXPECT_EQ(h->u.undef.azel, input_);
    }
  }
}

TEST_F(Link, IndirectLoopsAreRefused) {
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, const char *>> aliases;
  };
  const Case cases[] = {
      {"two entries", {{"a", "b"}, {"b", "a"}}},
      {"three entries", {{"a", "b"}, {"b", "c"}, {"c", "a"}}},
      {"to itself", {{"a", "a"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    for (std::size_t i = 0; i + 1 < c.aliases.size(); ++i)
      ASSERT_TRUE(add(c.aliases[i].first, SYM_INDIRECT, zel_ind_section_ptr, 0,
                      c.aliases[i].second));
    zel_set_error(zel_error_no_error);
    EXPECT_FALSE(add(c.aliases.back().first, SYM_INDIRECT, zel_ind_section_ptr, 0,
                     c.aliases.back().second));
    EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "%B: indirect symbol `%s' to `%s' is a loop");
    // Lookups that follow aliases still end.
    EXPECT_NE(find("a", true), nullptr);
  }
}

TEST_F(Link, WarningsAndSets) {
  // A warning on a symbol not yet referenced waits for the reference.
  ASSERT_TRUE(add("f", SYM_WARNING, text(), 0, "do not use f"));
  EXPECT_TRUE(calls.empty());
  zel_link_hash_entry *const w = find("f");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->type, zel_link_hash_warning);
  ASSERT_TRUE(add("f", 0, zel_und_section_ptr, 0));
  ASSERT_TRUE(add("f", 0, zel_und_section_ptr, 0));
  EXPECT_EQ(calls, (std::vector<std::string>{"warning do not use f f"}));
  // Traversal visits the wrapped entry once, through the warning entry in
  // the buckets or directly in memory order.
  auto note = [](zel_link_hash_entry *h, void *data) {
    static_cast<std::vector<std::string> *>(data)->push_back(std::string(h->root.string) + " " +
                                                             kind_name(h->type));
    return true;
  };
  std::vector<std::string> visited;
  zel_link_hash_traverse(info_.hash, note, &visited);
  EXPECT_EQ(visited, (std::vector<std::string>{"f undefined"}));
  EXPECT_FALSE(info_.hash->table.frozen);
  visited.clear();
  zel_link_hash_traverse_unordered(info_.hash, note, &visited);
  EXPECT_EQ(visited, (std::vector<std::string>{"f undefined"}));
  EXPECT_FALSE(info_.hash->table.frozen);

  // A reference first: the warning comes at once.
  calls.clear();
  ASSERT_TRUE(add("g", 0, zel_und_section_ptr, 0));
  ASSERT_TRUE(add("g", SYM_WARNING, text(), 0, "g is old"));
  EXPECT_EQ(calls, (std::vector<std::string>{"warning g is old g"}));

  // Constructor sets and "GLOBAL_" constructor names.
  calls.clear();
  ASSERT_TRUE(add("__CTOR_LIST__", SYM_CONSTRUCTOR, text(), 0));
  ASSERT_TRUE(add("_GLOBAL_$I$main", SYM_GLOBAL, text(), 0));
  ASSERT_TRUE(add("__GLOBAL_.D.x", SYM_GLOBAL, text(), 1));
  ASSERT_TRUE(add("_GLOBAL_$I.y", SYM_GLOBAL, text(), 1));
  EXPECT_EQ(calls, (std::vector<std::string>{"set __CTOR_LIST__", "ctor _GLOBAL_$I$main",
                                             "dtor __GLOBAL_.D.x"}));
}

TEST_F(Link, Notices) {
  info_.notice_all = true;
  ASSERT_TRUE(add("n", SYM_GLOBAL, text(), 0));
  EXPECT_EQ(calls, (std::vector<std::string>{"notice n"}));
}

TEST_F(Link, AddsObjectSymbols) {
  zel *const obj = object("obj.o", Object()
                                       .section(".text", ALLOC | CONTENTS | CODE, 0, "1234")
                                       .symbol("local", SYM_LOCAL, ".text", 0)
                                       .symbol("def", SYM_GLOBAL, ".text", 1)
                                       .symbol("ref", 0, "*UND*", 0)
                                       .symbol("alias", SYM_INDIRECT, "*IND*", 0)
                                       .symbol("def", 0, "*UND*", 0)
                                       .symbol("com", 0, "*COM*", 16));
  ASSERT_NE(obj, nullptr);
  ASSERT_TRUE(_zel_generic_link_add_symbols(obj, &info_));
  EXPECT_EQ(find("local"), nullptr);
  ASSERT_NE(find("def"), nullptr);
  EXPECT_EQ(find("def")->type, zel_link_hash_defined);
  EXPECT_EQ(find("ref")->type, zel_link_hash_undefined);
  EXPECT_EQ(find("alias")->type, zel_link_hash_indirect);
  EXPECT_EQ(find("alias", true), find("def"));
  EXPECT_EQ(find("com")->type, zel_link_hash_common);
  // The symbols point at their entries; the output's vector is theirs, so
  // each entry remembers the symbol to write.
  EXPECT_EQ(obj->outsymbols[1]->udata.p, find("def"));
  EXPECT_EQ(reinterpret_cast<generic_link_hash_entry *>(find("def"))->sym, obj->outsymbols[1]);
  EXPECT_NE(obj->outsymbols[5]->flags & SYM_OLD_COMMON, 0u);
  // Reading the symbols again keeps the array.
  asymbol **const first = obj->outsymbols;
  EXPECT_TRUE(zel_generic_link_read_symbols(obj));
  EXPECT_EQ(obj->outsymbols, first);
}

TEST_F(Link, ArchiveSearch) {
  zel *const lib = archive(
      "lib.a", {{"m1.o", Object()
                             .section(".text", ALLOC | CONTENTS, 0, "1")
                             .symbol("foo", SYM_GLOBAL, ".text", 0)
                             .symbol("bar", 0, "*UND*", 0)},
                {"m2.o", Object()
                             .section(".text", ALLOC | CONTENTS, 0, "2")
                             .symbol("bar", SYM_GLOBAL, ".text", 0)},
                {"m3.o", Object()
                             .section(".text", ALLOC | CONTENTS, 0, "3")
                             .symbol("weakly", SYM_GLOBAL, ".text", 0)},
                {"m4.o", Object()
                             .section(".text", ALLOC | CONTENTS, 0, "4")
                             .symbol("unused", SYM_GLOBAL, ".text", 0)},
                {"m5.o", Object().symbol("shared", 0, "*COM*", 24)}});
  ASSERT_NE(lib, nullptr);
  ASSERT_TRUE(lib->has_armap);
  zel *const main_o = object("main.o", Object()
                                           .symbol("foo", 0, "*UND*", 0)
                                           .symbol("weakly", SYM_WEAK, "*UND*", 0)
                                           .symbol("shared", 0, "*UND*", 0));
  ASSERT_TRUE(_zel_generic_link_add_symbols(main_o, &info_));
  ASSERT_TRUE(_zel_generic_link_add_symbols(lib, &info_));
  // m1 for foo, m2 for the reference m1 brings; the weak reference pulls
  // nothing, and a common member answers "shared" without being loaded.
  EXPECT_EQ(members_added, (std::vector<std::string>{"m1.o:foo", "m2.o:bar"}));
  EXPECT_EQ(find("bar")->type, zel_link_hash_defined);
  EXPECT_EQ(find("weakly")->type, zel_link_hash_undefweak);
  zel_link_hash_entry *const shared = find("shared");
  ASSERT_EQ(shared->type, zel_link_hash_common);
  EXPECT_EQ(shared->u.c.size, 24u);
  EXPECT_EQ(shared->u.c.p->section->owner, main_o);
  EXPECT_STREQ(shared->u.c.p->section->name, "COMMON");

  // A later strong reference to the weakly referenced symbol loads it.
  members_added.clear();
  zel *const late = object("late.o", Object().symbol("weakly", 0, "*UND*", 0));
  ASSERT_TRUE(_zel_generic_link_add_symbols(late, &info_));
  ASSERT_TRUE(_zel_generic_link_add_symbols(lib, &info_));
  EXPECT_EQ(members_added, (std::vector<std::string>{"m3.o:weakly"}));
  EXPECT_EQ(find("weakly")->type, zel_link_hash_defined);
}

TEST_F(Link, ArchiveWithoutMap) {
  const std::string m = dir_.file("m.o");
  zel_test::write_file(m, Object().symbol("foo", SYM_GLOBAL, "*ABS*", 0).text);
  struct Case {
    const char *name;
    std::vector<std::string> members;
    bool ok;
  };
  const Case cases[] = {{"no members", {}, true}, {"members", {m}, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file(std::string(c.name) + ".a");
    ASSERT_TRUE(link_toy::write_archive(path, c.members));
    zel *const a = link_toy::open_as(path, link_toy::vec(), zel_archive);
    ASSERT_NE(a, nullptr);
    opened_.push_back(a);
    a->has_armap = 0;
    zel_set_error(zel_error_no_error);
    EXPECT_EQ(_zel_generic_link_add_symbols(a, &info_), c.ok);
    if (!c.ok) EXPECT_EQ(zel_get_error(), zel_error_no_armap);
  }
  // Neither object nor archive.
  input_->format = zel_unknown;
  EXPECT_FALSE(_zel_generic_link_add_symbols(input_, &info_));
  EXPECT_EQ(zel_get_error(), zel_error_wrong_format);
  input_->format = zel_object;
}

TEST_F(Link, JustSymbols) {
  asection *const s = text();
  s->vma = 0x400;
  _zel_generic_link_just_syms(s, &info_);
  EXPECT_EQ(s->sec_info_type, SEC_INFO_TYPE_JUST_SYMS);
  EXPECT_EQ(s->output_section, zel_abs_section_ptr);
  EXPECT_EQ(s->output_offset, 0x400u);
  EXPECT_TRUE(zel_link_check_relocs(input_, &info_));
  EXPECT_FALSE(_zel_generic_link_split_section(input_, s));
}

}  // namespace
