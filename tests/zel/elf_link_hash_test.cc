// The ELF link hash table: new entries for a back end that counts
// references and for one that does not, hiding symbols, copying into an
// alias, dynamic symbols and the local symbols of a clang object that a link
// exports dynamically; the resolution of symbols of clang objects, some of
// them taken as shared objects.
#include <gtest/gtest.h>

#include "elf-zel-link.h"
#include "elf-zel-write.h"
#include "elf_more_util.h"

namespace {

using namespace elf_more;

struct link_fixture {
  zel_test::ScratchDir dir;
  zel *out = nullptr;
  zel_link_info info{};
  elf_link_hash_table *htab = nullptr;

  explicit link_fixture(const char *target) {
    out = zel_openw(dir.file("out").c_str(), target);
    if (out == nullptr || !zel_set_format(out, zel_object)) return;
    info.output_zel = out;
    info.hash = _zel_elf_link_hash_table_create(out);
    htab = elf_hash_table(&info);
  }
  ~link_fixture() {
    if (out == nullptr) return;
    if (info.hash != nullptr) info.hash->hash_table_free(out);
    zel_close(out);
  }
  elf_link_hash_entry *entry(const char *name) {
    return elf_link_hash_lookup(htab, name, true, true, false);
  }
};

TEST(ElfLinkHash, NewEntries) {
  struct Case {
    const char *target;
    zel_signed_vma init;  // reference counting starts at 0, else there is none
  } const cases[] = {{"elf64-x86-64", 0}, {"elf32-i386", 0}, {"elf64-little", -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    link_fixture f(c.target);
    ASSERT_NE(f.htab, nullptr);
    EXPECT_EQ(f.htab->root.type, zel_link_elf_hash_table);
    EXPECT_EQ(f.htab->hash_table_id, GENERIC_ELF_DATA);
    EXPECT_EQ(f.htab->dynsymcount, 1u);
    EXPECT_EQ(f.htab->init_got_offset.offset, ~zel_vma{0});
    elf_link_hash_entry *const h = f.entry("sym");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->root.type, zel_link_hash_new);
    EXPECT_EQ(h->indx, -1);
    EXPECT_EQ(h->dynindx, -1);
    EXPECT_EQ(h->non_elf, 1u);
    EXPECT_EQ(h->got.refcount, c.init);
    EXPECT_EQ(h->plt.refcount, c.init);
    EXPECT_EQ(h->size, 0u);
    EXPECT_EQ(h->vtable, nullptr);
    EXPECT_FALSE(h->def_regular || h->ref_regular || h->forced_local || h->needs_plt);
  }
}

TEST(ElfLinkHash, HideSymbol) {
  struct Case {
    unsigned type;
    bool force_local;
    bool keeps_plt;
  } const cases[] = {
      {STT_FUNC, false, false},
      {STT_FUNC, true, false},
      {STT_GNU_IFUNC, false, true},
      {STT_GNU_IFUNC, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type * 2 + c.force_local);
    link_fixture f("elf64-x86-64");
    elf_link_hash_entry *const h = f.entry("hidden@@V1");
    h->type = c.type;
    h->needs_plt = 1;
    h->plt.refcount = 3;
    ASSERT_TRUE(zel_elf_link_record_dynamic_symbol(&f.info, h));
    EXPECT_EQ(h->dynindx, 1);
    const std::size_t str = h->dynstr_index;
    EXPECT_EQ(_zel_elf_strtab_refcount(f.htab->dynstr, str), 1u);
    elf_hide_symbol(f.out, &f.info, h, c.force_local);
    EXPECT_EQ(h->needs_plt, c.keeps_plt);
    EXPECT_EQ(h->plt.refcount, c.keeps_plt ? 3 : -1);
    EXPECT_EQ(h->forced_local, c.force_local);
    EXPECT_EQ(h->dynindx, c.force_local ? -1 : 1);
    // The dynamic name's reference goes with the index.
    EXPECT_EQ(_zel_elf_strtab_refcount(f.htab->dynstr, str), c.force_local ? 0u : 1u);
  }
}

TEST(ElfLinkHash, DynamicNamesCarryNoVersion) {
  link_fixture f("elf64-x86-64");
  elf_link_hash_entry *const a = f.entry("fn@@V2");
  elf_link_hash_entry *const b = f.entry("fn");
  ASSERT_TRUE(zel_elf_link_record_dynamic_symbol(&f.info, a));
  ASSERT_TRUE(zel_elf_link_record_dynamic_symbol(&f.info, b));
  EXPECT_STREQ(a->root.root.string, "fn@@V2");  // restored
  // Both hold the name without its version (the plain one appended, so
  // under an index of its own); the finished table below gives them one.
  EXPECT_STREQ(f.htab->dynstr->array[a->dynstr_index]->root.string, "fn");
  EXPECT_STREQ(f.htab->dynstr->array[b->dynstr_index]->root.string, "fn");
  EXPECT_EQ(a->dynindx, 1);
  EXPECT_EQ(b->dynindx, 2);
  EXPECT_EQ(f.htab->dynsymcount, 3u);
  // A second recording changes nothing.
  ASSERT_TRUE(zel_elf_link_record_dynamic_symbol(&f.info, a));
  EXPECT_EQ(f.htab->dynsymcount, 3u);

  // A hidden definition becomes local and stays out; a hidden undefined
  // symbol is still recorded.
  elf_link_hash_entry *const hid = f.entry("hid");
  hid->other = STV_HIDDEN;
  hid->root.type = zel_link_hash_defined;
  ASSERT_TRUE(zel_elf_link_record_dynamic_symbol(&f.info, hid));
  EXPECT_EQ(hid->dynindx, -1);
  EXPECT_EQ(hid->forced_local, 1u);
  elf_link_hash_entry *const und = f.entry("und");
  und->other = STV_HIDDEN;
  und->root.type = zel_link_hash_undefweak;
  ASSERT_TRUE(zel_elf_link_record_dynamic_symbol(&f.info, und));
  EXPECT_EQ(und->dynindx, 3);

  // A weak undefined symbol of a position-independent executable is made
  // dynamic by the fix-up hook; of a fixed executable it is not.
  elf_link_hash_entry *const w = f.entry("w");
  w->root.type = zel_link_hash_undefweak;
  f.info.type = type_pde;
  ASSERT_TRUE(_zel_elf_link_hash_fixup_symbol(&f.info, w));
  EXPECT_EQ(w->dynindx, -1);
  f.info.type = type_pie;
  ASSERT_TRUE(_zel_elf_link_hash_fixup_symbol(&f.info, w));
  EXPECT_EQ(w->dynindx, 4);

  // A name whose index was dropped and is given again keeps its string.
  const std::size_t b_string = b->dynstr_index;
  elf_hide_symbol(f.out, &f.info, b, true);
  EXPECT_EQ(b->dynindx, -1);
  ASSERT_TRUE(zel_elf_link_record_dynamic_symbol(&f.info, b));
  EXPECT_EQ(b->dynindx, 5);
  EXPECT_EQ(b->dynstr_index, b_string);

  // The finished table holds each name once, versions stripped.
  _zel_elf_strtab_finalize(f.htab->dynstr);
  EXPECT_EQ(_zel_elf_strtab_size(f.htab->dynstr), 10u);  // "\0fn\0und\0w\0"
  const zel_size_type fn_at = _zel_elf_strtab_offset(f.htab->dynstr, a->dynstr_index);
  EXPECT_EQ(fn_at, 1u);
  EXPECT_EQ(_zel_elf_strtab_offset(f.htab->dynstr, b->dynstr_index), fn_at);
  EXPECT_EQ(_zel_elf_strtab_offset(f.htab->dynstr, und->dynstr_index), 4u);
  EXPECT_EQ(_zel_elf_strtab_offset(f.htab->dynstr, w->dynstr_index), 8u);
}

TEST(ElfLinkHash, CopyIndirect) {
  struct Case {
    elf_symbol_version dir_version;
    zel_link_hash_type ind_type;
    bool flags_copied;
    bool counts_moved;
  } const cases[] = {
      {unversioned, zel_link_hash_indirect, true, true},
      {versioned_hidden, zel_link_hash_indirect, false, true},
      {unversioned, zel_link_hash_defined, true, false},
      {versioned_hidden, zel_link_hash_defined, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dir_version * 16 + c.ind_type);
    link_fixture f("elf64-x86-64");
    elf_link_hash_entry *const dir = f.entry("dir");
    elf_link_hash_entry *const ind = f.entry("ind");
    dir->versioned = c.dir_version;
    ind->root.type = c.ind_type;
    ind->ref_regular = ind->ref_dynamic = ind->non_got_ref = ind->needs_plt = 1;
    ind->pointer_equality_needed = ind->ref_regular_nonweak = 1;
    dir->got.refcount = -1;
    ind->got.refcount = 2;
    dir->plt.refcount = 5;
    ind->plt.refcount = 1;
    ASSERT_TRUE(zel_elf_link_record_dynamic_symbol(&f.info, dir));
    ASSERT_TRUE(zel_elf_link_record_dynamic_symbol(&f.info, ind));
    const std::size_t dir_str = dir->dynstr_index, ind_str = ind->dynstr_index;
    elf_copy_indirect_symbol(f.out, &f.info, dir, ind);

    const unsigned copied = c.flags_copied;
    EXPECT_EQ(dir->ref_regular, copied);
    EXPECT_EQ(dir->ref_dynamic, copied);
    EXPECT_EQ(dir->ref_regular_nonweak, copied);
    EXPECT_EQ(dir->non_got_ref, copied);
    EXPECT_EQ(dir->needs_plt, copied);
    EXPECT_EQ(dir->pointer_equality_needed, copied);
    if (c.counts_moved) {
      EXPECT_EQ(dir->got.refcount, 2);  // a negative count starts again at 0
      EXPECT_EQ(dir->plt.refcount, 6);
      EXPECT_EQ(ind->got.refcount, 0);
      EXPECT_EQ(ind->plt.refcount, 0);
      EXPECT_EQ(dir->dynindx, 2);
      EXPECT_EQ(dir->dynstr_index, ind_str);
      EXPECT_EQ(ind->dynindx, -1);
      EXPECT_EQ(ind->dynstr_index, 0u);
      EXPECT_EQ(_zel_elf_strtab_refcount(f.htab->dynstr, dir_str), 0u);
    } else {
      EXPECT_EQ(dir->got.refcount, -1);
      EXPECT_EQ(ind->got.refcount, 2);
      EXPECT_EQ(dir->dynindx, 1);
      EXPECT_EQ(ind->dynindx, 2);
    }
  }
}

TEST(ElfLinkHash, HashSymbol) {
  link_fixture f("elf64-x86-64");
  elf_link_hash_entry *const h = f.entry("h");
  asection sec{};
  h->root.type = zel_link_hash_undefined;
  EXPECT_FALSE(_zel_elf_hash_symbol(h));
  h->root.type = zel_link_hash_defined;
  h->root.u.def.section = &sec;
  EXPECT_FALSE(_zel_elf_hash_symbol(h));  // no output section
  sec.output_section = &sec;
  EXPECT_TRUE(_zel_elf_hash_symbol(h));
  h->forced_local = 1;
  EXPECT_FALSE(_zel_elf_hash_symbol(h));
}

// Local symbols of a real object: listed once, refused for a discarded
// section.
TEST(ElfLinkHash, LocalDynamicSymbols) {
  link_fixture f("elf64-x86-64");
  const std::string src = f.dir.file("l.c"), obj = f.dir.file("l.o");
  zel_test::write_file(src, "static int keep = 1; static int gone = 2;\n"
                            "__attribute__((section(\".gone\"))) static int *pg(void) {\n"
                            "  return &gone;\n}\n"
                            "int *pk(void) { return pg() ? &keep : 0; }\n");
  ASSERT_TRUE(compile(src, obj, "-O0"));
  opened in;
  open_as(in, obj);
  ASSERT_TRUE(in.ok) << in.messages;
  symbol_table syms = read_symbols(in.azel, false);
  ASSERT_GT(syms.count, 0);
  long keep = -1, gone = -1;
  for (long i = 0; i < syms.count; ++i) {
    const std::string name = syms.storage[i]->name;
    // The file's own index: the library's table leaves out the null symbol.
    if (name == "keep") keep = i + 1;
    if (name == "pg") gone = i + 1;
  }
  ASSERT_GT(keep, 0);
  ASSERT_GT(gone, 0);
  for (asection *s = in.azel->sections; s != nullptr; s = s->next)
    s->output_section = std::string(s->name) == ".gone" ? zel_abs_section_ptr : s;

  EXPECT_EQ(zel_elf_link_record_local_dynamic_symbol(&f.info, in.azel, keep), 1);
  EXPECT_EQ(f.htab->dynsymcount, 2u);
  EXPECT_EQ(zel_elf_link_record_local_dynamic_symbol(&f.info, in.azel, keep), 1);
  EXPECT_EQ(f.htab->dynsymcount, 2u);
  EXPECT_EQ(zel_elf_link_record_local_dynamic_symbol(&f.info, in.azel, gone), 2);
  EXPECT_EQ(f.htab->dynsymcount, 2u);
  ASSERT_NE(f.htab->dynlocal, nullptr);
  EXPECT_EQ(f.htab->dynlocal->next, nullptr);
  EXPECT_EQ(ELF_ST_BIND(f.htab->dynlocal->isym.st_info), STB_LOCAL);
  EXPECT_EQ(ELF_ST_TYPE(f.htab->dynlocal->isym.st_info), STT_OBJECT);
  EXPECT_EQ(_zel_elf_link_lookup_local_dynindx(&f.info, in.azel, keep),
            f.htab->dynlocal->dynindx);
  EXPECT_EQ(_zel_elf_link_lookup_local_dynindx(&f.info, in.azel, gone), -1);

  // Not an ELF table: nothing is recorded.
  zel_link_info none{};
  EXPECT_EQ(zel_elf_link_record_local_dynamic_symbol(&none, in.azel, keep), 0);
}

// ---------------------------------------------------------------------------
// Resolution.

int multiple_definitions = 0;
int multiple_commons = 0;
zel_vma last_common_size = 0;

struct resolve_fixture : link_fixture {
  zel_link_callbacks cb{};
  opened a, b;  // two clang objects; either may stand for a shared object

  resolve_fixture() : link_fixture("elf64-x86-64") {
    multiple_definitions = multiple_commons = 0;
    cb.multiple_definition = [](zel_link_info *, zel_link_hash_entry *, zel *, asection *,
                                zel_vma) { ++multiple_definitions; };
    cb.multiple_common = [](zel_link_info *, zel_link_hash_entry *, zel *, zel_link_hash_type,
                            zel_vma size) {
      ++multiple_commons;
      last_common_size = size;
    };
    info.callbacks = &cb;
    for (opened *o : {&a, &b}) {
      const std::string obj = dir.file(o == &a ? "a.o" : "b.o");
      zel_test::write_file(obj, object());
      open_as(*o, obj);
    }
  }
  // The object's bytes, compiled once.
  static const std::string &object() {
    static const std::string bytes = [] {
      zel_test::ScratchDir d;
      const std::string src = d.file("r.c"), obj = d.file("r.o");
      zel_test::write_file(src, "__thread int t = 1; int d = 2; int bss[8];\n"
                                "int f(void) { return d; }\n");
      return compile(src, obj, "-O0") ? zel_test::read_file(obj) : std::string();
    }();
    return bytes;
  }
  asection *sec(opened &o, const char *name) { return zel_get_section_by_name(o.azel, name); }

  struct result {
    bool ok, skip, override;
    asection *sec;
    zel_vma value;
    elf_link_hash_entry *h;
  };
  // What symbol addition does with one symbol: merge, then the generic
  // addition of what the merge leaves.
  result add(opened &o, const char *name, asection *section, unsigned type,
             unsigned bind = STB_GLOBAL, unsigned vis = STV_DEFAULT, zel_vma size = 4) {
    Elf_Internal_Sym sym{};
    sym.st_info = ELF_ST_INFO(bind, type);
    sym.st_other = vis;
    sym.st_size = size;
    result r{};
    r.sec = section;
    r.value = zel_is_com_section(section) ? size : 0;
    bool type_ok = false, size_ok = false, matched = false;
    zel *oldzel = nullptr;
    bool oldweak = false;
    unsigned oldalign = 0;
    r.ok = _zel_elf_merge_symbol(o.azel, &info, name, &sym, &r.sec, &r.value, &r.h, &oldzel,
                                 &oldweak, &oldalign, &r.skip, &r.override, &type_ok, &size_ok,
                                 &matched);
    if (!r.ok || r.skip) return r;
    zel_link_hash_entry *bh = &r.h->root;
    const flagword flags =
        zel_is_und_section(r.sec) || zel_is_com_section(r.sec) ? 0
        : bind == STB_WEAK                                     ? SYM_WEAK
                                                               : SYM_GLOBAL;
    r.ok = _zel_generic_link_add_one_symbol(&info, o.azel, name, flags, r.sec, r.value, nullptr,
                                            false, false, &bh);
    elf_link_hash_entry *const h = elf_link_entry(bh);
    const bool dynamic = (o.azel->flags & DYNAMIC) != 0;
    // References record their type too.
    if (type_ok || h->type == STT_NOTYPE) h->type = type;
    if (!zel_is_und_section(r.sec)) {
      if (size_ok || h->size == 0) h->size = size;
      if (dynamic)
        h->def_dynamic = 1;
      else
        h->def_regular = 1;
    }
    if (!dynamic) elf_merge_st_other(o.azel, h, &sym, r.sec, !zel_is_und_section(r.sec), false);
    return r;
  }
};

TEST(ElfLinkResolve, TlsMismatch) {
  struct Case {
    bool tls_first_defined, other_defined;
    const char *message;
  } const cases[] = {
      {true, true, "t: TLS definition in %a section .tdata mismatches non-TLS definition in %b "
                   "section .data"},
      {true, false, "t: TLS definition in %a section .tdata mismatches non-TLS reference in %b"},
      {false, true, "t: TLS reference in %a mismatches non-TLS definition in %b section .data"},
      {false, false, "t: TLS reference in %a mismatches non-TLS reference in %b"},
  };
  for (const Case &c : cases) {
    resolve_fixture f;
    ASSERT_TRUE(f.a.ok && f.b.ok);
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(f.add(f.a, "t", c.tls_first_defined ? f.sec(f.a, ".tdata") : zel_und_section_ptr,
                      STT_TLS).ok);
    testing::internal::CaptureStderr();
    const auto r = f.add(f.b, "t", c.other_defined ? f.sec(f.b, ".data") : zel_und_section_ptr,
                         STT_OBJECT);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(zel_get_error(), zel_error_bad_value);
    // The messages name the files by their paths.
    std::string expect = c.message;
    for (const auto &[mark, path] : {std::pair{"%a", f.a.azel->filename},
                                     std::pair{"%b", f.b.azel->filename}})
      for (std::size_t at; (at = expect.find(mark)) != std::string::npos;)
        expect.replace(at, 2, path);
    EXPECT_NE(err.find(expect), std::string::npos) << err;
  }
}

TEST(ElfLinkResolve, RegularAndSharedDefinitions) {
  // A shared object's definition after a regular one does not count.
  {
    resolve_fixture f;
    ASSERT_TRUE(f.a.ok && f.b.ok);
    f.b.azel->flags |= DYNAMIC;
    ASSERT_TRUE(f.add(f.a, "d", f.sec(f.a, ".data"), STT_OBJECT).ok);
    const auto r = f.add(f.b, "d", f.sec(f.b, ".data"), STT_OBJECT);
    EXPECT_TRUE(r.ok && r.override);
    EXPECT_EQ(r.sec, zel_und_section_ptr);
    EXPECT_EQ(r.h->root.type, zel_link_hash_defined);
    EXPECT_EQ(r.h->root.u.def.section, f.sec(f.a, ".data"));
    EXPECT_EQ(multiple_definitions, 0);
  }
  // A regular definition after a shared one takes the entry.
  {
    resolve_fixture f;
    ASSERT_TRUE(f.a.ok && f.b.ok);
    f.a.azel->flags |= DYNAMIC;
    ASSERT_TRUE(f.add(f.a, "d", f.sec(f.a, ".data"), STT_OBJECT).ok);
    const auto r = f.add(f.b, "d", f.sec(f.b, ".data"), STT_OBJECT);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.override || r.skip);
    EXPECT_EQ(r.h->root.type, zel_link_hash_defined);
    EXPECT_EQ(r.h->root.u.def.section, f.sec(f.b, ".data"));
    EXPECT_EQ(multiple_definitions, 0);
  }
  // A hidden regular definition removes the shared one and its dynamic
  // state.
  {
    resolve_fixture f;
    ASSERT_TRUE(f.a.ok && f.b.ok);
    f.a.azel->flags |= DYNAMIC;
    const auto first = f.add(f.a, "d", f.sec(f.a, ".data"), STT_OBJECT);
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(zel_elf_link_record_dynamic_symbol(&f.info, first.h));
    const auto r = f.add(f.b, "d", f.sec(f.b, ".data"), STT_OBJECT, STB_GLOBAL, STV_HIDDEN);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.h->root.type, zel_link_hash_defined);
    EXPECT_EQ(r.h->root.u.def.section, f.sec(f.b, ".data"));
    EXPECT_EQ(r.h->def_dynamic, 0u);
    EXPECT_EQ(r.h->ref_dynamic, 0u);
    EXPECT_EQ(r.h->dynindx, -1);
    EXPECT_EQ(ELF_ST_VISIBILITY(r.h->other), STV_HIDDEN);
  }
  // A later weak definition is skipped; the visibility that constrains
  // more stays.
  {
    resolve_fixture f;
    ASSERT_TRUE(f.a.ok && f.b.ok);
    ASSERT_TRUE(f.add(f.a, "f", f.sec(f.a, ".text"), STT_FUNC, STB_GLOBAL, STV_PROTECTED).ok);
    const auto r = f.add(f.b, "f", f.sec(f.b, ".text"), STT_FUNC, STB_WEAK, STV_HIDDEN);
    EXPECT_TRUE(r.ok && r.skip);
    EXPECT_EQ(r.h->root.u.def.section, f.sec(f.a, ".text"));
    EXPECT_EQ(ELF_ST_VISIBILITY(r.h->other), STV_HIDDEN);
    EXPECT_EQ(multiple_definitions, 0);
  }
}

// A common symbol against a shared object's uninitialised data: the larger
// size and the shared section's alignment.
TEST(ElfLinkResolve, CommonAgainstSharedData) {
  resolve_fixture f;
  ASSERT_TRUE(f.a.ok && f.b.ok);
  f.a.azel->flags |= DYNAMIC;
  asection *const bss = f.sec(f.a, ".bss");
  ASSERT_NE(bss, nullptr);
  ASSERT_TRUE(f.add(f.a, "c", bss, STT_OBJECT, STB_GLOBAL, STV_DEFAULT, 32).ok);
  Elf_Internal_Sym sym{};
  sym.st_info = ELF_ST_INFO(STB_GLOBAL, STT_OBJECT);
  sym.st_size = 16;
  asection *sec = zel_com_section_ptr;
  zel_vma value = 16;
  elf_link_hash_entry *h = nullptr;
  zel *oldzel = nullptr;
  bool oldweak = false, skip, override, type_ok = false, size_ok = false, matched = false;
  unsigned align = 0;
  ASSERT_TRUE(_zel_elf_merge_symbol(f.b.azel, &f.info, "c", &sym, &sec, &value, &h, &oldzel,
                                    &oldweak, &align, &skip, &override, &type_ok, &size_ok,
                                    &matched));
  EXPECT_EQ(multiple_commons, 1);
  EXPECT_EQ(last_common_size, 16u);
  EXPECT_EQ(value, 32u);
  EXPECT_EQ(align, bss->alignment_power);
  EXPECT_EQ(h->root.type, zel_link_hash_undefined);
  EXPECT_TRUE(size_ok && type_ok);
}

// A default version adds the plain name and the hidden form as aliases; a
// hidden version adds none.
TEST(ElfLinkResolve, DefaultVersionAliases) {
  resolve_fixture f;
  ASSERT_TRUE(f.a.ok);
  f.a.azel->flags |= DYNAMIC;
  asection *const text = f.sec(f.a, ".text");
  for (const char *name : {"fn@@V2", "old@V1"}) {
    const auto r = f.add(f.a, name, text, STT_FUNC);
    ASSERT_TRUE(r.ok && !r.skip);
    Elf_Internal_Sym sym{};
    sym.st_info = ELF_ST_INFO(STB_GLOBAL, STT_FUNC);
    bool dynsym = false;
    zel *oldzel = nullptr;
    ASSERT_TRUE(_zel_elf_add_default_symbol(f.a.azel, &f.info, r.h, name, &sym, text, 0, &oldzel,
                                            &dynsym));
  }
  auto look = [&](const char *name) { return f.entry(name); };
  EXPECT_EQ(look("fn@@V2")->versioned, versioned);
  EXPECT_EQ(look("fn")->root.type, zel_link_hash_indirect);
  EXPECT_EQ(look("fn")->root.u.i.link, &look("fn@@V2")->root);
  EXPECT_EQ(look("fn@V2")->root.type, zel_link_hash_indirect);
  EXPECT_EQ(look("fn@V2")->root.u.i.link, &look("fn@@V2")->root);
  EXPECT_EQ(look("old@V1")->versioned, versioned_hidden);
  EXPECT_EQ(look("old")->root.type, zel_link_hash_new);
}

}  // namespace
