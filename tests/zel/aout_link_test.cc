// Links whose output is i386 Linux a.out, driven through the library by a
// small driver that plays the linker's part: inputs and archives added,
// sections laid out, commons allocated, the fixup table sized, the final
// link run; outputs checked with the tests' own a.out reader.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../zel/aout32.h"
#include "aout_test_file.h"
#include "zel-aout.h"
#include "zel-archive.h"
#include "zel-link.h"
#include "zel.h"
#include "zel_test_util.h"

namespace {

using aout_test::reloc;
using aout_test::spec;
using aout_test::symbol;

// What the library reported to the linker, one line per call.
std::vector<std::string> reports;

void report(const char *fmt, ...) {
  // Messages that name files and sections through the library's own
  // escapes are kept as their format.
  if (std::strstr(fmt, "%B") != nullptr) {
    reports.push_back(fmt);
    return;
  }
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  reports.push_back(buf);
}

// The %P and %B escapes of the linker's printer, reduced to what the tests
// compare.
void einfo(const char *fmt, ...) { reports.push_back(std::string("einfo ") + fmt); }

struct Link;
Link *current = nullptr;

bool add_archive_element(zel_link_info *info, zel *member, const char *name, zel **);
void undefined_symbol(zel_link_info *, const char *name, zel *, asection *, zel_vma address,
                      bool) {
  reports.push_back("undefined " + std::string(name) + " at " + std::to_string(address));
}
void reloc_overflow(zel_link_info *, zel_link_hash_entry *, const char *name, const char *howto,
                    zel_vma, zel *, asection *, zel_vma address) {
  reports.push_back("overflow " + std::string(name != nullptr ? name : "-") + " " + howto + " at " +
                    std::to_string(address));
}
void unattached_reloc(zel_link_info *, const char *name, zel *, asection *, zel_vma) {
  reports.push_back("unattached " + std::string(name));
}
void add_to_set(zel_link_info *, zel_link_hash_entry *, zel_reloc_code_real_type, zel *,
                asection *, zel_vma) {}
void multiple_definition(zel_link_info *, zel_link_hash_entry *h, zel *, asection *, zel_vma) {
  reports.push_back("multiple " + std::string(h->root.string));
}
void multiple_common(zel_link_info *, zel_link_hash_entry *, zel *, zel_link_hash_type,
                     zel_vma) {}
void warning(zel_link_info *, const char *text, const char *, zel *, asection *, zel_vma) {
  reports.push_back("warning " + std::string(text));
}
void constructor(zel_link_info *, bool, const char *, zel *, asection *, zel_vma) {}

const zel_link_callbacks callbacks = {
    .add_archive_element = add_archive_element,
    .multiple_definition = multiple_definition,
    .multiple_common = multiple_common,
    .add_to_set = add_to_set,
    .constructor = constructor,
    .warning = warning,
    .undefined_symbol = undefined_symbol,
    .reloc_overflow = reloc_overflow,
    .unattached_reloc = unattached_reloc,
    .einfo = einfo,
};

constexpr zel_vma QMAGIC_TEXT = 0x1020;

zel_vma page_align(zel_vma v) { return (v + 0xfff) & ~zel_vma{0xfff}; }

// One link.
struct Link {
  zel_test::ScratchDir &dir;
  bool relocatable;
  zel *out = nullptr;
  zel_link_info info{};
  std::vector<zel *> inputs;  // objects in link order
  std::vector<zel *> opened;
  std::vector<std::string> members_loaded;

  Link(zel_test::ScratchDir &d, bool r) : dir(d), relocatable(r) {
    current = this;
    out = zel_openw(dir.file("linked.out").c_str(), "a.out-i386-linux");
    EXPECT_NE(out, nullptr);
    EXPECT_TRUE(zel_set_format(out, zel_object));
    EXPECT_TRUE(zel_set_arch_mach(out, zel_arch_i386, 0));
    info.type = relocatable ? type_relocatable : type_pde;
    info.output_zel = out;
    info.callbacks = &callbacks;
    info.discard = discard_none;
    info.hash = out->xvec->_zel_link_hash_table_create(out);
    EXPECT_NE(info.hash, nullptr);
    info.input_zels_tail = &info.input_zels;
  }
  ~Link() {
    if (out != nullptr) {
      if (info.hash != nullptr) info.hash->hash_table_free(out);
      zel_close_all_done(out);
    }
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) zel_close(*it);
    current = nullptr;
  }

  void append_input(zel *z) {
    *info.input_zels_tail = z;
    z->link.next = nullptr;
    info.input_zels_tail = &z->link.next;
    inputs.push_back(z);
  }

  zel *open(const std::string &name, const std::string &bytes, zel_format format) {
    const std::string path = dir.file(name);
    zel_test::write_file(path, bytes);
    zel *const z = zel_openr(path.c_str(), "a.out-i386-linux");
    if (z == nullptr || !zel_check_format(z, format)) return nullptr;
    opened.push_back(z);
    return z;
  }

  bool add_object(const std::string &name, const spec &s) {
    zel *const z = open(name, aout_test::build(s), zel_object);
    if (z == nullptr) return false;
    if (!z->xvec->_zel_link_add_symbols(z, &info)) return false;
    append_input(z);
    return true;
  }

  bool add_archive(const std::string &name, const std::vector<std::pair<std::string, spec>> &ms) {
    std::vector<zel *> members;
    for (const auto &m : ms) {
      zel_test::write_file(dir.file(m.first), aout_test::build(m.second));
      zel *const member = zel_openr(dir.file(m.first).c_str(), "a.out-i386-linux");
      if (member == nullptr) return false;
      members.push_back(member);
    }
    const std::string path = dir.file(name);
    zel *const archive = zel_openw(path.c_str(), "a.out-i386-linux");
    bool ok = archive != nullptr && zel_set_format(archive, zel_archive);
    if (ok) {
      archive->has_armap = 1;
      for (std::size_t i = 0; i + 1 < members.size(); ++i)
        members[i]->archive_next = members[i + 1];
      members.back()->archive_next = nullptr;
      ok = zel_set_archive_head(archive, members.front()) && zel_close(archive);
    }
    for (zel *m : members) zel_close(m);
    if (!ok) return false;
    zel *const z = zel_openr(path.c_str(), "a.out-i386-linux");
    if (z == nullptr || !zel_check_format(z, zel_archive)) return false;
    opened.push_back(z);
    return z->xvec->_zel_link_add_symbols(z, &info);
  }

  asection *output(const char *name, flagword flags) {
    asection *s = zel_get_section_by_name(out, name);
    if (s == nullptr) s = zel_make_section_with_flags(out, name, flags);
    return s;
  }

  // Places every input's sections after one another and allocates the
  // commons at the end of the bss.
  bool layout() {
    asection *const text = output(".text", ALLOC | LOAD | CODE | CONTENTS);
    asection *const data = output(".data", ALLOC | LOAD | DATA | CONTENTS);
    asection *const bss = output(".bss", ALLOC);
    zel_size_type offsets[3] = {0, 0, 0};
    asection *const outs[3] = {text, data, bss};
    for (zel *in : inputs) {
      for (asection *s = in->sections; s != nullptr; s = s->next) {
        int which = -1;
        if (std::strcmp(s->name, ".text") == 0) which = 0;
        if (std::strcmp(s->name, ".data") == 0 || std::strcmp(s->name, ".linux-dynamic") == 0)
          which = 1;
        if (std::strcmp(s->name, ".bss") == 0 || std::strcmp(s->name, "COMMON") == 0) which = 2;
        if (which < 0) continue;
        const zel_size_type align = zel_size_type{1} << s->alignment_power;
        offsets[which] = (offsets[which] + align - 1) & ~(align - 1);
        s->output_section = outs[which];
        s->output_offset = offsets[which];
        if (which != 2 || true) {
          zel_link_order *const o = zel_new_link_order(out, outs[which]);
          if (o == nullptr) return false;
          o->type = zel_indirect_link_order;
          o->offset = offsets[which];
          o->size = s->size;
          o->u.indirect.section = s;
        }
        offsets[which] += s->size;
      }
    }
    // Commons: defined in the bss of the file that allocates them.
    struct common_info {
      Link *link;
      zel_size_type *bss_end;
      asection *bss;
    } ci{this, &offsets[2], bss};
    if (!relocatable)
      zel_link_hash_traverse(
          info.hash,
          [](zel_link_hash_entry *h, void *data) {
            auto *const c = static_cast<common_info *>(data);
            if (h->type != zel_link_hash_common) return true;
            asection *const sec = h->u.c.p->section;
            const zel_size_type size = h->u.c.size;
            const zel_size_type align = zel_size_type{1} << h->u.c.p->alignment_power;
            *c->bss_end = (*c->bss_end + align - 1) & ~(align - 1);
            if (sec->output_section == nullptr) {
              sec->output_section = c->bss;
              sec->output_offset = *c->bss_end;
            }
            h->type = zel_link_hash_defined;
            h->u.def.section = sec;
            h->u.def.value = *c->bss_end - sec->output_offset;
            *c->bss_end += size;
            sec->size = *c->bss_end - sec->output_offset;
            return true;
          },
          &ci);

    text->size = offsets[0];
    data->size = offsets[1];
    bss->size = offsets[2];
    if (relocatable) {
      out->flags |= HAS_RELOC;
      text->vma = 0;
      data->vma = text->size;
    } else {
      if (!zel_set_file_flags(out, EXEC_P | D_PAGED | WP_TEXT)) return false;
      text->vma = QMAGIC_TEXT;
      data->vma = page_align(QMAGIC_TEXT + text->size);
    }
    bss->vma = data->vma + data->size;
    for (asection *s : outs) {
      s->lma = s->vma;
      s->user_set_vma = 1;
    }
    return true;
  }

  bool run() {
    if (!relocatable && !zel_i386linux_size_dynamic_sections(out, &info)) return false;
    if (!layout()) return false;
    zel_link_hash_entry *const start = zel_link_hash_lookup(info.hash, "_start", false, false, true);
    zel_vma entry = relocatable ? 0 : QMAGIC_TEXT;
    if (start != nullptr && start->type == zel_link_hash_defined)
      entry = start->u.def.value + start->u.def.section->output_section->vma +
              start->u.def.section->output_offset;
    zel_set_start_address(out, entry);
    if (!out->xvec->_zel_final_link(out, &info)) return false;
    info.hash->hash_table_free(out);
    info.hash = nullptr;
    const bool closed = zel_close(out);
    out = nullptr;
    return closed;
  }

  aout_test::file result() { return aout_test::read(zel_test::read_file(dir.file("linked.out"))); }
};

bool add_archive_element(zel_link_info *, zel *member, const char *, zel **) {
  current->members_loaded.push_back(member->filename != nullptr ? member->filename : "?");
  current->append_input(member);
  return true;
}

std::string word(uint32_t v) {
  std::string s;
  aout_test::put32(s, v);
  return s;
}

const symbol *find(const aout_test::file &f, const std::string &name) {
  for (const symbol &s : f.syms)
    if (s.name == name) return &s;
  return nullptr;
}

class AoutLink : public testing::Test {
 protected:
  static void SetUpTestSuite() { zel_init(); }
  void SetUp() override {
    reports.clear();
    old_ = zel_set_error_handler(report);
  }
  void TearDown() override { zel_set_error_handler(old_); }
  zel_test::ScratchDir dir_;
  zel_error_handler_type old_ = nullptr;
};

// main.o calls _helper (in helper.o) pc-relatively and stores the address of
// _value (in helper.o's data) absolutely.
spec main_object() {
  spec s;
  // call _helper; movl $_value, %eax; ret, with a.out's in-place addends:
  // a pc-relative field holds minus the offset of its end.
  s.text = "\xe8" + word(static_cast<uint32_t>(-5)) + "\xb8" + word(0) + "\xc3" + std::string(5, '\x90');
  s.data = word(20);  // the address of its own word 1: its data follows 16 bytes of text
  s.data += word(0);
  s.syms = {{"_start", 0x05, 0, 0, 0}, {"_helper", 0x01, 0, 0, 0}, {"_value", 0x01, 0, 0, 0},
            {"Llocal", 0x04, 0, 0, 2}};
  s.trel = {{1, 1, true, 2, true}, {6, 2, false, 2, true}};
  s.drel = {{0, 6, false, 2, false}};
  return s;
}

spec helper_object() {
  spec s;
  s.text = "\xc3" + std::string(7, '\x90');
  s.data = word(0x11223344);
  s.syms = {{"_helper", 0x05, 0, 0, 0}, {"_value", 0x07, 0, 0, 8}};
  return s;
}

TEST_F(AoutLink, DemandPagedProgram) {
  Link link(dir_, false);
  ASSERT_TRUE(link.add_object("main.o", main_object()));
  ASSERT_TRUE(link.add_object("helper.o", helper_object()));
  ASSERT_TRUE(link.run()) << zel_errmsg(zel_get_error());
  const aout_test::file f = link.result();
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.magic, aout_test::QMAGIC);
  EXPECT_EQ(f.a_entry, QMAGIC_TEXT);
  const uint32_t helper_at = QMAGIC_TEXT + 16;  // after main.o's 16 bytes
  const uint32_t data_at = 0x2000;
  // The call lands on _helper; the move takes _value's address.
  EXPECT_EQ(aout_test::get32(f.text, 1), helper_at - (QMAGIC_TEXT + 5));
  EXPECT_EQ(aout_test::get32(f.text, 6), data_at + 8);
  // A local data relocation moves with the data.
  EXPECT_EQ(aout_test::get32(f.data, 0), data_at + 4);
  EXPECT_EQ(f.text.substr(16, 4), "\xc3\x90\x90\x90");
  EXPECT_TRUE(f.trel.empty());
  // Globals once each, with their final addresses; the file symbols.
  int helpers = 0;
  for (const symbol &s : f.syms) helpers += s.name == "_helper";
  EXPECT_EQ(helpers, 1);
  ASSERT_NE(find(f, "_helper"), nullptr);
  EXPECT_EQ(find(f, "_helper")->type, 0x05);
  EXPECT_EQ(find(f, "_helper")->value, helper_at);
  ASSERT_NE(find(f, "_value"), nullptr);
  EXPECT_EQ(find(f, "_value")->type, 0x07);
  EXPECT_EQ(find(f, "_value")->value, data_at + 8);
  EXPECT_NE(find(f, link.dir.file("main.o")), nullptr);
  EXPECT_EQ(find(f, "Llocal")->value, QMAGIC_TEXT + 2);
}

TEST_F(AoutLink, RelocatableOutputKeepsRelocations) {
  Link link(dir_, true);
  ASSERT_TRUE(link.add_object("main.o", main_object()));
  ASSERT_TRUE(link.add_object("helper.o", helper_object()));
  ASSERT_TRUE(link.run()) << zel_errmsg(zel_get_error());
  const aout_test::file f = link.result();
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.magic, aout_test::OMAGIC);
  ASSERT_EQ(f.trel.size(), 2u);
  // Against symbols defined in the other input: now local to the output
  // section of the definition, the address added in place.
  EXPECT_EQ(f.trel[0], (reloc{1, 4, true, 2, false}));
  EXPECT_EQ(f.trel[1], (reloc{6, 6, false, 2, false}));
  EXPECT_EQ(aout_test::get32(f.text, 1), static_cast<uint32_t>(-5 + 16));
  EXPECT_EQ(aout_test::get32(f.text, 6), 24u + 8u);
  ASSERT_EQ(f.drel.size(), 1u);
  EXPECT_EQ(f.drel[0], (reloc{0, 6, false, 2, false}));
  // main.o's data moved from 16 to the output data start (24).
  EXPECT_EQ(aout_test::get32(f.data, 0), 24u + 4u);
}

TEST_F(AoutLink, DynamicSymbolFirstAndLocalLabelsDiscarded) {
  Link link(dir_, false);
  link.info.discard = discard_l;
  spec s = main_object();
  s.syms.push_back({"__DYNAMIC", 0x03, 0, 0, 0x40});
  s.syms.push_back({"Lstab", 0x24, 0, 0, 0});
  ASSERT_TRUE(link.add_object("main.o", s));
  ASSERT_TRUE(link.add_object("helper.o", helper_object()));
  ASSERT_TRUE(link.run()) << zel_errmsg(zel_get_error());
  const aout_test::file f = link.result();
  ASSERT_FALSE(f.syms.empty());
  EXPECT_EQ(f.syms[0].name, "__DYNAMIC");
  EXPECT_EQ(find(f, "Llocal"), nullptr);
  EXPECT_NE(find(f, "Lstab"), nullptr);
}

TEST_F(AoutLink, RepeatedHeaderStabsBecomeOneExclude) {
  const auto with_header = [](const std::string &file_number) {
    spec s;
    s.text = "\x90\x90\x90\x90";
    s.syms = {{"header.h", 0x82, 0, 0, 0},
              {"int:t(" + file_number + ",1)=r(0,1);", 0x80, 0, 0, 0},
              {"", 0xa2, 0, 0, 0},
              {"_f" + file_number, 0x05, 0, 0, 0}};
    return s;
  };
  Link link(dir_, false);
  ASSERT_TRUE(link.add_object("one.o", with_header("1")));
  ASSERT_TRUE(link.add_object("two.o", with_header("27")));
  ASSERT_TRUE(link.run()) << zel_errmsg(zel_get_error());
  const aout_test::file f = link.result();
  std::vector<uint8_t> stab_types;
  for (const symbol &s : f.syms)
    if ((s.type & 0xe0) != 0) stab_types.push_back(s.type);
  EXPECT_EQ(stab_types, (std::vector<uint8_t>{0x82, 0x80, 0xa2, 0xc2}));
}

TEST_F(AoutLink, ArchiveMembersByTheCommonsRules) {
  struct Case {
    const char *name;
    zel_link_common_skip_ar_symbols skip;
    uint8_t definition;
    bool loaded;
  };
  const Case cases[] = {
      {"data definition, default", zel_link_common_skip_none, 0x07, false},
      {"data definition, text skipped", zel_link_common_skip_text, 0x07, true},
      {"text definition, text skipped", zel_link_common_skip_text, 0x05, false},
      {"text definition, data skipped", zel_link_common_skip_data, 0x05, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    Link link(dir_, false);
    link.info.common_skip_ar_symbols = c.skip;
    spec user;
    user.text = "\x90\x90\x90\x90";
    user.syms = {{"_start", 0x05, 0, 0, 0}, {"_shared", 0x01, 0, 0, 4}};
    ASSERT_TRUE(link.add_object("user.o", user));
    spec def;
    def.text = "\xc3\x90\x90\x90";
    def.data = word(7);
    def.syms = {{"_shared", c.definition, 0, 0, c.definition == 0x07 ? 4u : 0u}};
    ASSERT_TRUE(link.add_archive("lib.a", {{"def.o", def}}));
    EXPECT_EQ(link.members_loaded.size(), c.loaded ? 1u : 0u);
    ASSERT_TRUE(link.run()) << zel_errmsg(zel_get_error());
  }
}

TEST_F(AoutLink, ArchiveCommonsRaiseWithoutLoading) {
  Link link(dir_, false);
  spec user;
  user.text = "\x90\x90\x90\x90";
  user.syms = {{"_start", 0x05, 0, 0, 0}, {"_buf", 0x01, 0, 0, 0}};
  ASSERT_TRUE(link.add_object("user.o", user));
  spec eight;
  eight.text = "abcd";
  eight.syms = {{"_buf", 0x01, 0, 0, 8}, {"_unused", 0x05, 0, 0, 0}};
  spec sixteen;
  sixteen.text = "efgh";
  sixteen.syms = {{"_buf", 0x01, 0, 0, 16}, {"_unused2", 0x05, 0, 0, 0}};
  ASSERT_TRUE(link.add_archive("lib.a", {{"eight.o", eight}, {"sixteen.o", sixteen}}));
  EXPECT_TRUE(link.members_loaded.empty());
  zel_link_hash_entry *const h = zel_link_hash_lookup(link.info.hash, "_buf", false, false, false);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->type, zel_link_hash_common);
  EXPECT_EQ(h->u.c.size, 16u);
  ASSERT_TRUE(link.run()) << zel_errmsg(zel_get_error());
  const aout_test::file f = link.result();
  ASSERT_NE(find(f, "_buf"), nullptr);
  EXPECT_EQ(find(f, "_buf")->type, 0x09);
}

// A program, and a library stub that asks for a jump fixup of _printf and
// a built-in fixup of _var, and carries the set that holds the table.
TEST_F(AoutLink, SharedLibraryFixupTable) {
  Link link(dir_, false);
  spec program;
  program.text = "\x90\x90\x90\x90\xc3\x90\x90\x90";
  program.data = word(1);
  program.syms = {{"_start", 0x05, 0, 0, 0}, {"_printf", 0x05, 0, 0, 4}, {"_var", 0x07, 0, 0, 8}};
  ASSERT_TRUE(link.add_object("program.o", program));
  spec stub;
  stub.data = word(0);
  stub.syms = {{"__PLT__printf", 0x03, 0, 0, 0x60001000},
               {"_var", 0x03, 0, 0, 0x60002000},
               {"__SHARABLE_CONFLICTS__", 0x19, 0, 0, 0},
               {"__BUILTIN_FIXUPS__", 0x07, 0, 0, 0}};
  ASSERT_TRUE(link.add_object("stub.o", stub));
  ASSERT_TRUE(link.run()) << zel_errmsg(zel_get_error());
  const aout_test::file f = link.result();
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(find(f, "__PLT__printf"), nullptr);
  const uint32_t printf_at = QMAGIC_TEXT + 4;
  const uint32_t var_at = 0x2000;
  // The table follows program.o's data and stub.o's word.
  const std::string table = f.data.substr(8);
  ASSERT_GE(table.size(), 4u + 3 * 8u + 4u);
  EXPECT_EQ(aout_test::get32(table, 0), 3u);
  EXPECT_EQ(aout_test::get32(table, 4), printf_at - 0x60001000u - 5);
  EXPECT_EQ(aout_test::get32(table, 8), 0x60001001u);
  EXPECT_EQ(aout_test::get32(table, 12), 0u);
  EXPECT_EQ(aout_test::get32(table, 16), 0u);
  EXPECT_EQ(aout_test::get32(table, 20), var_at);
  EXPECT_EQ(aout_test::get32(table, 24), 0x60002000u);
  EXPECT_EQ(aout_test::get32(table, 28), var_at + 4);
}

TEST_F(AoutLink, NeededSharedLibraryStopsTheLink) {
  Link link(dir_, false);
  spec s;
  s.text = "\x90\x90\x90\x90";
  s.syms = {{"_start", 0x05, 0, 0, 0}, {"__NEEDS_SHRLIB_libc_4", 0x01, 0, 0, 0}};
  ASSERT_TRUE(link.add_object("main.o", s));
  EXPECT_FALSE(zel_i386linux_size_dynamic_sections(link.out, &link.info));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Output file requires shared library `libc.so.4'\n");
}

TEST_F(AoutLink, SizingIsANoOpForOtherOutputs) {
  zel *const elf = zel_openw(dir_.file("elf.o").c_str(), "elf32-i386");
  ASSERT_NE(elf, nullptr);
  ASSERT_TRUE(zel_set_format(elf, zel_object));
  zel_link_info info{};
  EXPECT_TRUE(zel_i386linux_size_dynamic_sections(elf, &info));
  zel_close_all_done(elf);
}

TEST_F(AoutLink, BadRelocationsFailTheLink) {
  struct Case {
    const char *name;
    bool relocatable;
    reloc bad;
  };
  const Case cases[] = {
      {"address past the section, relocatable", true, {0x7ffffff0, 4, false, 2, false}},
      {"address past the section, final", false, {0x7ffffff0, 6, false, 2, false}},
      {"symbol index past the table", false, {0, 0x123456, false, 2, true}},
      {"unknown section code", false, {0, 12, false, 2, false}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    Link link(dir_, c.relocatable);
    spec s;
    s.text = "\x90\x90\x90\x90\x90\x90\x90\x90";
    s.data = word(0);
    s.syms = {{"_start", 0x05, 0, 0, 0}};
    s.trel = {c.bad};
    // An input before it, so that its sections move and the amounts are
    // not 0.
    ASSERT_TRUE(link.add_object("helper.o", helper_object()));
    ASSERT_TRUE(link.add_object("bad.o", s));
    EXPECT_FALSE(link.run());
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports.back().find("relocation at offset 0x"), std::string::npos) << reports.back();
  }
}

// The work buffers are sized from the inputs' headers, so a header that
// claims more than its file holds fails the link.
TEST_F(AoutLink, InputClaimingMoreThanItsFileFails) {
  Link link(dir_, false);
  spec s = helper_object();
  s.syms.clear();
  s.trel = {{0, 4, false, 2, false}};
  s.a_trsize = 0x7ffffff8;
  ASSERT_TRUE(link.add_object("wild.o", s));
  EXPECT_FALSE(link.run());
  EXPECT_EQ(zel_get_error(), zel_error_on_input);
}

TEST_F(AoutLink, RelocatableLinkOfAnElfInputIsRefused) {
  Link link(dir_, true);
  ASSERT_TRUE(link.add_object("main.o", helper_object()));
  zel *const elf_out = zel_openw(dir_.file("e.o").c_str(), "elf32-i386");
  ASSERT_NE(elf_out, nullptr);
  ASSERT_TRUE(zel_set_format(elf_out, zel_object));
  ASSERT_TRUE(zel_set_arch_mach(elf_out, zel_arch_i386, 0));
  ASSERT_TRUE(zel_close(elf_out));
  zel *const elf = zel_openr(dir_.file("e.o").c_str(), nullptr);
  ASSERT_NE(elf, nullptr);
  ASSERT_TRUE(zel_check_format(elf, zel_object));
  link.opened.push_back(elf);
  link.append_input(elf);
  EXPECT_FALSE(link.run());
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), dir_.file("linked.out") +
                                ": relocatable link from elf32-i386 to a.out-i386-linux not supported");
}

TEST_F(AoutLink, NoSymbolsStillWritesTheStringTableSize) {
  Link link(dir_, false);
  link.info.rovaz = rovaz_all;
  ASSERT_TRUE(link.add_object("helper.o", helper_object()));
  ASSERT_TRUE(link.run()) << zel_errmsg(zel_get_error());
  const std::string bytes = zel_test::read_file(dir_.file("linked.out"));
  const aout_test::file f = aout_test::read(bytes);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.a_syms, 0u);
  EXPECT_TRUE(f.syms.empty());
  const uint64_t stroff = uint64_t{f.data_offset} + f.a_data + f.a_trsize + f.a_drsize;
  ASSERT_EQ(bytes.size(), stroff + 4);
  EXPECT_EQ(aout_test::get32(bytes, stroff), 0u);
}

}  // namespace
