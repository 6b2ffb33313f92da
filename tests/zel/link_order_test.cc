// Link orders and the generic final link: toy objects with relocations
// linked into a toy output held in memory, a relocatable link, and raw
// binary inputs linked into a raw binary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "link_toy.h"
#include "zel_test_util.h"

namespace {

using link_toy::Object;

std::vector<std::string> unattached;
void record_unattached(zel_link_info *, const char *name, zel *, asection *, zel_vma) {
  unattached.push_back(name);
}
void ignore_message(const char *, ...) {}
bool accept_member(zel_link_info *, zel *, const char *, zel **) { return true; }

const zel_link_callbacks callbacks = {
    .add_archive_element = accept_member,
    .unattached_reloc = record_unattached,
    .einfo = ignore_message,
};

std::string bytes_of(const asection *s) {
  return s->contents == nullptr ? std::string()
                                : std::string(reinterpret_cast<const char *>(s->contents), s->size);
}

uint32_t le32_at(const std::string &b, std::size_t at) {
  uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::vector<std::string> names_of(const zel *out) {
  std::vector<std::string> names;
  for (unsigned int i = 0; i < out->symcount; ++i) names.push_back(out->outsymbols[i]->name);
  return names;
}

class FinalLink : public ::testing::Test {
 protected:
  void SetUp() override {
    unattached.clear();
    out_ = link_toy::open_output(dir_.file("out"));
    ASSERT_NE(out_, nullptr);
    info_.type = type_pde;
    info_.discard = discard_none;
    info_.output_zel = out_;
    info_.callbacks = &callbacks;
    info_.hash = _zel_generic_link_hash_table_create(out_);
    ASSERT_NE(info_.hash, nullptr);
    tail_ = &info_.input_zels;
  }
  void TearDown() override {
    for (zel *z : inputs_) zel_close(z);
    if (info_.hash != nullptr) info_.hash->hash_table_free(out_);
    zel_close(out_);
  }

  zel *input(const std::string &name, const Object &o) {
    const std::string path = dir_.file(name);
    zel_test::write_file(path, o.text);
    zel *const z = link_toy::open_as(path, link_toy::vec(), zel_object);
    if (z == nullptr) return nullptr;
    inputs_.push_back(z);
    *tail_ = z;
    z->link.next = nullptr;
    tail_ = &z->link.next;
    return _zel_generic_link_add_symbols(z, &info_) ? z : nullptr;
  }
  asection *output_section(const char *name, flagword flags, zel_vma vma, zel_size_type size) {
    asection *const s = zel_make_section_with_flags(out_, name, flags);
    if (s != nullptr) {
      s->vma = s->lma = vma;
      s->size = size;
    }
    return s;
  }
  // Places the input section at `offset` of `out` with an indirect order.
  void place(zel *in, const char *name, asection *out, zel_vma offset) {
    asection *const s = zel_get_section_by_name(in, name);
    ASSERT_NE(s, nullptr);
    s->output_section = out;
    s->output_offset = offset;
    zel_link_order *const o = zel_new_link_order(out_, out);
    ASSERT_NE(o, nullptr);
    o->type = zel_indirect_link_order;
    o->offset = offset;
    o->size = s->size;
    o->u.indirect.section = s;
  }

  zel_test::ScratchDir dir_;
  zel *out_ = nullptr;
  zel_link_info info_{};
  std::vector<zel *> inputs_;
  zel **tail_ = nullptr;
};

TEST_F(FinalLink, DataLinkOrders) {
  struct Case {
    const char *name;
    std::string pattern;
    zel_size_type size;
    std::string expected;  // bytes from offset 2 of an output filled with 'E', as many as given
  };
  std::string long_pattern;
  for (int i = 0; i < 100; ++i) long_pattern += "\1\2\3";
  // Fills written piece by piece: five-byte patterns over three pieces and a
  // part, whose pieces must keep the pattern's phase.
  const zel_size_type pieces = 3 * 64 * 1024 + 7;
  std::string many_pieces;
  while (many_pieces.size() < pieces) many_pieces += "\1\2\3\4\5";
  many_pieces.resize(pieces);
  const Case cases[] = {
      {"pattern repeated, rest from its beginning", "\1\2\3", 10,
       "\1\2\3\1\2\3\1\2\3\1EEEE"},
      {"pattern longer than the size", "\x9\x8\x7\x6", 2, std::string("\x9\x8") + "EEEEEEEEEEEE"},
      {"one-byte pattern", "\xaa", 3, "\xaa\xaa\xaa" "EEEEEEEEEEE"},
      {"architecture fill", "", 4, std::string(4, '\0') + "EEEEEEEEEE"},
      {"nothing to write", "\1", 0, std::string(14, 'E')},
      // Longer fills than are made on the stack.
      {"pattern repeated over a long fill", "\1\2\3", 301, long_pattern + "\1" + "EEEE"},
      {"one-byte pattern over a long fill", "\x5", 300, std::string(300, '\x5') + "EE"},
      {"pattern over fills longer than one piece", "\1\2\3\4\5", pieces, many_pieces + "EE"},
      {"one-byte pattern over fills longer than one piece", "\x5", pieces,
       std::string(pieces, '\x5') + "EE"},
      {"architecture fill longer than one piece", "", pieces, std::string(pieces, '\0') + "EE"},
  };
  // Sections are made before the first contents are written.
  auto section_size = [](const Case &c) { return std::max<zel_size_type>(400, c.size + 16); };
  std::vector<asection *> sections;
  for (const Case &c : cases)
    sections.push_back(output_section(c.name, ALLOC | CONTENTS, 0, section_size(c)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    asection *const s = sections[i];
    ASSERT_NE(s, nullptr);
    const std::string fill(section_size(c), 'E');
    ASSERT_TRUE(zel_set_section_contents(out_, s, fill.data(), 0, fill.size()));
    zel_link_order *const o = zel_new_link_order(out_, s);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->type, zel_undefined_link_order);
    EXPECT_EQ(s->map_head.link_order, o);
    o->type = zel_data_link_order;
    o->offset = 2;
    o->size = c.size;
    std::string pattern = c.pattern;
    o->u.data.size = static_cast<unsigned int>(pattern.size());
    o->u.data.contents = reinterpret_cast<zel_byte *>(pattern.data());
    ASSERT_TRUE(_zel_default_link_order(out_, &info_, s, o));
    EXPECT_EQ(bytes_of(s).substr(2, c.expected.size()), c.expected);
  }
}

TEST_F(FinalLink, RelocatesAndWritesSymbols) {
  // a.o: code that refers to "target" (defined in b.o) and to its own data.
  zel *const a = input("a.o", Object()
                                  .section(".text", ALLOC | CONTENTS | CODE | RELOC, 0,
                                           std::string(8, '\0'))
                                  .section(".data", ALLOC | CONTENTS | DATA, 0, "AB")
                                  .symbol("a.c", SYM_LOCAL | SYM_FILE, "*ABS*", 0)
                                  .symbol("local_a", SYM_LOCAL, ".data", 1)
                                  .symbol(".Llabel", SYM_LOCAL, ".text", 0)
                                  .symbol("target", 0, "*UND*", 0)
                                  .symbol("main", SYM_GLOBAL, ".text", 0)
                                  .symbol("inplace", SYM_GLOBAL | SYM_NOT_AT_END, ".text", 4)
                                  .reloc(".text", 0, 3, 2)
                                  .reloc(".text", 4, 1, 0));
  zel *const b = input("b.o", Object()
                                  .section(".text", ALLOC | CONTENTS | CODE, 0, "\xc3\xc3\xc3\xc3")
                                  .symbol("local_b", SYM_LOCAL, ".text", 2)
                                  .symbol("target", SYM_GLOBAL, ".text", 1)
                                  .symbol("never_defined", 0, "*UND*", 0));
  zel *const empty = input("e.o", Object().section(".text", ALLOC | CONTENTS | CODE, 0, ""));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(empty, nullptr);

  asection *const text = output_section(".text", ALLOC | CONTENTS | CODE, 0x1000, 12);
  asection *const data = output_section(".data", ALLOC | CONTENTS | DATA, 0x2000, 2);
  place(a, ".text", text, 0);
  place(b, ".text", text, 8);
  place(empty, ".text", text, 12);
  place(a, ".data", data, 0);

  struct Case {
    const char *name;
    zel_link_rovaz rovaz;
    zel_link_discard discard;
    std::vector<std::string> symbols;
  };
  const Case cases[] = {
      {"everything",
       rovaz_none,
       discard_none,
       {"a.c", "local_a", ".Llabel", "inplace", "local_b", "main", "target", "never_defined"}},
      {"local labels dropped",
       rovaz_none,
       discard_l,
       {"a.c", "local_a", "inplace", "local_b", "main", "target", "never_defined"}},
      {"all locals dropped", rovaz_none, discard_all,
       {"inplace", "main", "target", "never_defined"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    info_.rovaz = c.rovaz;
    info_.discard = c.discard;
    // Each final link starts over: entries forget what was written.
    zel_link_hash_traverse(
        info_.hash,
        [](zel_link_hash_entry *h, void *) {
          reinterpret_cast<generic_link_hash_entry *>(h)->written = false;
          return true;
        },
        nullptr);
    ASSERT_TRUE(_zel_generic_final_link(out_, &info_));
    std::vector<std::string> names = names_of(out_);
    // Globals come from a traversal of the table, in its order.
    std::sort(names.begin() + (c.symbols.size() - 3), names.end());
    std::vector<std::string> expected = c.symbols;
    std::sort(expected.begin() + (expected.size() - 3), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(out_->outsymbols[out_->symcount], nullptr);
  }

  // target = 0x1000 + 8 + 1, plus the addend 2; local_a = 0x2000 + 1.
  const std::string t = bytes_of(text);
  EXPECT_EQ(le32_at(t, 0), 0x100bu);
  EXPECT_EQ(le32_at(t, 4), 0x2001u);
  EXPECT_EQ(t.substr(8), "\xc3\xc3\xc3\xc3");
  EXPECT_EQ(bytes_of(data), "AB");
  // The defined global carries its definition.
  for (unsigned int i = 0; i < out_->symcount; ++i) {
    const asymbol *const s = out_->outsymbols[i];
    if (std::string(s->name) == "target") {
      EXPECT_NE(s->flags & SYM_GLOBAL, 0u);
      EXPECT_STREQ(s->section->name, ".text");
      EXPECT_EQ(s->section->owner, b);
      EXPECT_EQ(s->value, 1u);
    }
  }
}

// The alignment padding before an input section, carried by the section's
// own order, is written in its place; given back its own data order, the
// same bytes come out.
TEST_F(FinalLink, PaddingCarriedByTheSectionsOrder) {
  zel *const a = input("a.o", Object().section(".text", ALLOC | CONTENTS | CODE, 0, "AAA"));
  zel *const b = input("b.o", Object().section(".text", ALLOC | CONTENTS | CODE, 0, "BB"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  asection *const text = output_section(".text", ALLOC | CONTENTS | CODE, 0x1000, 10);
  place(a, ".text", text, 0);
  place(b, ".text", text, 8);
  zel_link_order *const first = text->map_head.link_order;
  zel_link_order *const second = text->map_tail.link_order;
  ASSERT_NE(first, second);
  EXPECT_EQ(second->pad_size, 0u);  // none unless given
  second->pad_size = 5;
  second->u.indirect.pad_fill = 0x90;
  const std::string expected = "AAA\x90\x90\x90\x90\x90" "BB";
  ASSERT_TRUE(_zel_generic_final_link(out_, &info_));
  EXPECT_EQ(bytes_of(text), expected);

  ASSERT_TRUE(_zel_link_order_detach_padding(out_, text));
  ASSERT_EQ(text->map_head.link_order, first);
  zel_link_order *const pad = first->next;
  ASSERT_NE(pad, second);
  EXPECT_EQ(pad->type, zel_data_link_order);
  EXPECT_EQ(pad->offset, 3u);
  EXPECT_EQ(pad->size, 5u);
  ASSERT_EQ(pad->u.data.size, 1u);
  EXPECT_EQ(pad->u.data.contents[0], 0x90);
  EXPECT_EQ(pad->next, second);
  EXPECT_EQ(second->pad_size, 0u);
  EXPECT_EQ(text->map_tail.link_order, second);
  ASSERT_NE(text->contents, nullptr);
  std::memset(text->contents, 'E', text->size);
  ASSERT_TRUE(_zel_generic_final_link(out_, &info_));
  EXPECT_EQ(bytes_of(text), expected);
}

TEST_F(FinalLink, StrippedSymbols) {
  zel *const a = input("a.o", Object()
                                  .section(".text", ALLOC | CONTENTS | CODE, 0, "xyzw")
                                  .symbol("keep_me", SYM_LOCAL, ".text", 0)
                                  .symbol("drop_me", SYM_LOCAL, ".text", 1)
                                  .symbol("global_kept", SYM_GLOBAL, ".text", 2)
                                  .symbol("global_dropped", SYM_GLOBAL, ".text", 3));
  ASSERT_NE(a, nullptr);
  asection *const text = output_section(".text", ALLOC | CONTENTS | CODE, 0, 4);
  place(a, ".text", text, 0);
  info_.create_object_symbols_section = text;

  zel_hash_table keep{};
  ASSERT_TRUE(zel_hash_table_init(&keep, zel_hash_newfunc, sizeof(zel_hash_entry)));
  for (const char *n : {"keep_me", "global_kept"}) zel_hash_lookup(&keep, n, true, true);
  info_.keep_hash = &keep;

  struct Case {
    const char *name;
    zel_link_rovaz rovaz;
    std::vector<std::string> symbols;
  };
  const std::string file = a->filename;
  const Case cases[] = {
      {"all stripped: only the file symbol", rovaz_all, {file}},
      {"only the kept names", rovaz_some, {file, "keep_me", "global_kept"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    info_.rovaz = c.rovaz;
    zel_link_hash_traverse(
        info_.hash,
        [](zel_link_hash_entry *h, void *) {
          reinterpret_cast<generic_link_hash_entry *>(h)->written = false;
          return true;
        },
        nullptr);
    ASSERT_TRUE(_zel_generic_final_link(out_, &info_));
    EXPECT_EQ(names_of(out_), c.symbols);
    EXPECT_EQ(out_->outsymbols[0]->flags, SYM_LOCAL | SYM_FILE);
  }
  zel_hash_table_free(&keep);
}

// A symbol of no class at all (no flags, in an ordinary input's section)
// fits no rule for the output table: the link stops with the library's
// internal-error report instead of dropping it.
TEST_F(FinalLink, ASymbolThatFitsNoClassStopsTheLink) {
  zel *const a = input("a.o", Object()
                                  .section(".text", ALLOC | CONTENTS | CODE, 0, "xyzw")
                                  .symbol("classless", 0, ".text", 1));
  ASSERT_NE(a, nullptr);
  asection *const text = output_section(".text", ALLOC | CONTENTS | CODE, 0, 4);
  place(a, ".text", text, 0);
  EXPECT_EXIT(
      {
        zel_set_error_handler(_zel_default_error_handler);
        _zel_generic_final_link(out_, &info_);
      },
      testing::ExitedWithCode(1), "internal error, aborting at .*link-order.cc");
}

TEST_F(FinalLink, Relocatable) {
  zel *const a = input("a.o", Object()
                                  .section(".text", ALLOC | CONTENTS | CODE | RELOC, 0,
                                           std::string(8, '\0'))
                                  .symbol("ext", 0, "*UND*", 0)
                                  .symbol("here", SYM_GLOBAL, ".text", 4)
                                  .reloc(".text", 0, 0, 5)
                                  .reloc(".text", 4, 1, 0));
  ASSERT_NE(a, nullptr);
  info_.type = type_relocatable;
  asection *const text = output_section(".text", ALLOC | CONTENTS | CODE, 0, 16);
  place(a, ".text", text, 0);
  zel_link_order_reloc by_symbol{ZEL_RELOC_32, {}, 7};
  by_symbol.u.name = "here";
  zel_link_order *const o = zel_new_link_order(out_, text);
  o->type = zel_symbol_reloc_link_order;
  o->offset = 8;
  o->size = 4;
  o->u.reloc.p = &by_symbol;
  zel_link_order_reloc by_section{ZEL_RELOC_32, {}, 3};
  by_section.u.section = text;
  zel_link_order *const so = zel_new_link_order(out_, text);
  so->type = zel_section_reloc_link_order;
  so->offset = 12;
  so->size = 4;
  so->u.reloc.p = &by_section;
  EXPECT_EQ(_zel_count_link_order_relocs(text->map_head.link_order), 2u);

  ASSERT_TRUE(_zel_generic_final_link(out_, &info_));
  ASSERT_EQ(text->reloc_count, 4u);
  EXPECT_NE(text->flags & RELOC, 0u);
  EXPECT_EQ(text->orelocation[2]->address, 8u);
  EXPECT_EQ(text->orelocation[2]->addend, 7u);
  EXPECT_STREQ((*text->orelocation[2]->sym_ptr_ptr)->name, "here");
  EXPECT_EQ(text->orelocation[3]->address, 12u);
  EXPECT_EQ(text->orelocation[3]->sym_ptr_ptr, text->symbol_ptr_ptr);
  EXPECT_TRUE(unattached.empty());

  // A relocation against a name that nothing defines is refused.
  by_symbol.u.name = "nobody";
  zel_set_error(zel_error_no_error);
  EXPECT_FALSE(_zel_generic_final_link(out_, &info_));
  EXPECT_EQ(unattached, (std::vector<std::string>{"nobody"}));
  EXPECT_EQ(zel_get_error(), zel_error_bad_value);
}

// Raw binary files linked into a raw binary file through a copy of the
// binary vector with the generic linker.
TEST(GenericLinkEndToEnd, BinaryInputsToBinaryOutput) {
  static const zel_target vec = [] {
    zel_target v = binary_vec;
    link_toy::use_generic_linker(v);
    return v;
  }();
  zel_test::ScratchDir dir;
  const std::string first(300, '\x11');
  const std::string second = "second piece";
  zel_test::write_file(dir.file("one.bin"), first);
  zel_test::write_file(dir.file("two.bin"), second);

  zel *const out = zel_openw(dir.file("out.bin").c_str(), "binary");
  ASSERT_NE(out, nullptr);
  out->xvec = &vec;
  ASSERT_TRUE(zel_set_format(out, zel_object));
  zel_link_info info{};
  info.type = type_pde;
  info.output_zel = out;
  info.callbacks = &callbacks;
  info.hash = out->xvec->_zel_link_hash_table_create(out);
  ASSERT_NE(info.hash, nullptr);

  std::vector<zel *> ins;
  zel **tail = &info.input_zels;
  for (const char *name : {"one.bin", "two.bin"}) {
    zel *const in = zel_openr(dir.file(name).c_str(), "binary");
    ASSERT_NE(in, nullptr);
    in->xvec = &vec;
    ASSERT_TRUE(zel_check_format(in, zel_object));
    ASSERT_TRUE(in->xvec->_zel_link_add_symbols(in, &info));
    *tail = in;
    in->link.next = nullptr;
    tail = &in->link.next;
    ins.push_back(in);
  }

  // .data: one.bin, 4 bytes of fill "\xfe\xed", two.bin.
  const zel_size_type fill_size = 4;
  const zel_size_type total = first.size() + fill_size + second.size();
  asection *const data = zel_make_section_with_flags(out, ".data", ALLOC | LOAD | CONTENTS | DATA);
  ASSERT_NE(data, nullptr);
  data->size = total;
  data->vma = data->lma = 0x8000;
  zel_vma offset = 0;
  for (std::size_t i = 0; i < ins.size(); ++i) {
    asection *const s = zel_get_section_by_name(ins[i], ".data");
    ASSERT_NE(s, nullptr);
    if (i == 1) {
      zel_link_order *const fill = zel_new_link_order(out, data);
      fill->type = zel_data_link_order;
      fill->offset = offset;
      fill->size = fill_size;
      static zel_byte pattern[] = {0xfe, 0xed};
      fill->u.data.size = sizeof pattern;
      fill->u.data.contents = pattern;
      offset += fill_size;
    }
    s->output_section = data;
    s->output_offset = offset;
    zel_link_order *const o = zel_new_link_order(out, data);
    o->type = zel_indirect_link_order;
    o->offset = offset;
    o->size = s->size;
    o->u.indirect.section = s;
    offset += s->size;
  }
  ASSERT_TRUE(out->xvec->_zel_final_link(out, &info));
  // Each input's three symbols, all global, at the end.
  EXPECT_EQ(out->symcount, 6u);
  info.hash->hash_table_free(out);
  ASSERT_TRUE(zel_close(out));
  for (zel *in : ins) zel_close(in);

  EXPECT_EQ(zel_test::read_file(dir.file("out.bin")), first + "\xfe\xed\xfe\xed" + second);
}

}  // namespace
