// Adding the symbols of clang objects and of an archive of them to an
// x86-64 link: resolution across inputs, members pulled by undefined
// symbols but not by commons, warning sections, weak and common symbols,
// and objects whose symbol table is damaged.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "elf-zel-link.h"
#include "elf_more_util.h"
#include "link_messages.h"

namespace {

using namespace elf_more;

std::set<std::string> pulled;
std::vector<std::string> warnings;
int multiple_definitions = 0;

struct add_fixture {
  zel_test::ScratchDir dir;
  zel *out = nullptr;
  zel_link_info info{};
  zel_link_callbacks cb{};
  elf_link_hash_table *htab = nullptr;
  std::vector<zel *> inputs;

  add_fixture() {
    pulled.clear();
    warnings.clear();
    cb.warning = [](zel_link_info *, const char *text, const char *symbol, zel *, asection *,
                    zel_vma) { warnings.push_back(std::string(symbol) + ": " + text); };
    multiple_definitions = 0;
    cb.add_archive_element = [](zel_link_info *, zel *member, const char *, zel **) {
      pulled.insert(member->filename);
      return true;
    };
    cb.multiple_definition = [](zel_link_info *, zel_link_hash_entry *, zel *, asection *,
                                zel_vma) { ++multiple_definitions; };
    cb.multiple_common = [](zel_link_info *, zel_link_hash_entry *, zel *, zel_link_hash_type,
                            zel_vma) {};
    out = zel_openw(dir.file("out").c_str(), "elf64-x86-64");
    if (out == nullptr || !zel_set_format(out, zel_object)) return;
    info.output_zel = out;
    info.callbacks = &cb;
    info.hash = out->xvec->_zel_link_hash_table_create(out);
    htab = elf_hash_table(&info);
  }
  ~add_fixture() {
    for (zel *z : inputs) zel_close(z);
    if (out == nullptr) return;
    if (info.hash != nullptr) info.hash->hash_table_free(out);
    zel_close(out);
  }
  std::string object(const std::string &name, const std::string &source,
                     const std::string &flags = "-fcommon") {
    const std::string src = dir.file(name + ".c"), obj = dir.file(name + ".o");
    zel_test::write_file(src, source);
    EXPECT_TRUE(compile(src, obj, flags)) << name;
    return obj;
  }
  // Opens and adds one input; false when the addition fails.
  bool add(const std::string &path, zel_format format = zel_object) {
    zel *const z = zel_openr(path.c_str(), nullptr);
    if (z == nullptr) return false;
    inputs.push_back(z);
    if (!zel_check_format(z, format)) return false;
    return zel_elf_link_add_symbols(z, &info);
  }
  elf_link_hash_entry *find(const char *name, bool follow = true) {
    return elf_link_hash_lookup(htab, name, false, false, follow);
  }
};

TEST(ElfLinkAdd, ObjectsAndArchive) {
  add_fixture f;
  ASSERT_NE(f.htab, nullptr);
  const std::string main_o = f.object("main",
      "extern int lib_fn(int); extern int lib_data; int shared_common;\n"
      "__attribute__((weak)) int weak_def = 1;\n"
      "int main(void) { return lib_fn(lib_data) + shared_common + weak_def; }\n");
  const std::string m1 = f.object("m1",
      "int lib_data = 3; int weak_def = 2; int lib_fn(int x) { return x + 1; }\n"
      "__attribute__((section(\".gnu.warning.lib_fn\"))) const char w[] = \"lib_fn is old\";\n");
  // Defines only a common of the name the link has as a common: not pulled.
  const std::string m2 = f.object("m2", "int shared_common; int m2_only;\n");
  // Nothing references this one.
  const std::string m3 = f.object("m3", "int unused_fn(void) { return 0; }\n");
  const std::string lib = f.dir.file("libt.a");
  ASSERT_EQ(std::system(("llvm-ar rcs '" + lib + "' '" + m1 + "' '" + m2 + "' '" + m3 + "'")
                            .c_str()),
            0);

  auto member_of = [&](const char *name) { return f.find(name)->root.u.def.section->owner; };
  ASSERT_TRUE(f.add(main_o));
  elf_link_hash_entry *const fn = f.find("lib_fn");
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn->root.type, zel_link_hash_undefined);
  EXPECT_EQ(fn->ref_regular, 1u);
  EXPECT_EQ(fn->ref_regular_nonweak, 1u);
  EXPECT_EQ(fn->non_elf, 0u);
  EXPECT_EQ(f.find("shared_common")->root.type, zel_link_hash_common);
  EXPECT_EQ(f.find("weak_def")->root.type, zel_link_hash_defweak);
  EXPECT_EQ(f.find("main")->def_regular, 1u);
  EXPECT_EQ(f.find("main")->type, STT_FUNC);

  ASSERT_TRUE(f.add(lib, zel_archive));
  EXPECT_EQ(pulled, (std::set<std::string>{"m1.o"}));
  EXPECT_EQ(fn->root.type, zel_link_hash_defined);
  EXPECT_EQ(fn->type, STT_FUNC);
  EXPECT_STREQ(fn->root.u.def.section->name, ".text");
  EXPECT_EQ(f.find("lib_data")->root.type, zel_link_hash_defined);
  EXPECT_EQ(f.find("lib_data")->size, 4u);
  // The strong definition of the member replaces the weak one.
  elf_link_hash_entry *const weak = f.find("weak_def");
  EXPECT_EQ(weak->root.type, zel_link_hash_defined);
  EXPECT_STREQ(weak->root.u.def.section->owner->filename, "m1.o");
  EXPECT_EQ(multiple_definitions, 0);
  EXPECT_EQ(f.find("m2_only"), nullptr);
  EXPECT_EQ(f.find("unused_fn"), nullptr);
  // The warning section of a symbol already referenced warns at once and
  // leaves the output.
  EXPECT_EQ(warnings, (std::vector<std::string>{"lib_fn: lib_fn is old"}));
  for (asection *s = member_of("lib_data")->sections; s != nullptr; s = s->next)
    if (std::string(s->name) == ".gnu.warning.lib_fn") {
      EXPECT_EQ(s->size, 0u);
      EXPECT_NE(s->flags & EXCLUDE, 0u);
    }
  // The inputs' symbol slots point at the entries.
  zel *const member = member_of("lib_data");
  EXPECT_NE(elf_tdata(member)->sym_hashes, nullptr);
  EXPECT_NE(f.htab->loaded, nullptr);
  // A second definition of the same strong symbol is reported.
  const std::string dup = f.object("dup", "int lib_data = 9;\n");
  ASSERT_TRUE(f.add(dup));
  EXPECT_EQ(multiple_definitions, 1);
}

TEST(ElfLinkAdd, CommonsAndTls) {
  add_fixture f;
  ASSERT_NE(f.htab, nullptr);
  ASSERT_TRUE(f.add(f.object("c1", "int c; __attribute__((aligned(64))) int big[2];\n")));
  ASSERT_TRUE(f.add(f.object("c2", "int c[8]; int big[4];\n")));
  elf_link_hash_entry *const c = f.find("c");
  ASSERT_EQ(c->root.type, zel_link_hash_common);
  EXPECT_EQ(c->root.u.c.size, 32u);
  EXPECT_EQ(c->size, 32u);
  elf_link_hash_entry *const big = f.find("big");
  EXPECT_EQ(big->root.u.c.size, 16u);
  EXPECT_EQ(big->root.u.c.p->alignment_power, 6u);  // the larger alignment stays
  // A TLS symbol against a data symbol of the same name fails the input.
  ASSERT_TRUE(f.add(f.object("t1", "__thread int tv = 1;\n")));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(f.add(f.object("t2", "int tv = 2;\n")));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tv: TLS definition in " + f.dir.file("t1.o") +
                     " section .tdata mismatches non-TLS definition in " + f.dir.file("t2.o") +
                     " section .data"),
            std::string::npos)
      << err;
}

// The symbol table's first global index past its symbols is refused, by
// the reader or by the addition with a message naming the file, before any
// symbol is read.
TEST(ElfLinkAdd, FirstGlobalPastTheSymbols) {
  add_fixture f;
  ASSERT_NE(f.htab, nullptr);
  const std::string obj = f.object("bad", "int g = 1; int h(void) { return g; }\n");
  std::string bytes = zel_test::read_file(obj);
  auto u64 = [&](std::size_t at) {
    uint64_t v;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  const uint64_t shoff = u64(0x28);
  const unsigned shnum = u16(0x3c);
  bool patched = false;
  for (unsigned i = 0; i < shnum; ++i) {
    const std::size_t sh = shoff + i * 64;
    uint32_t type;
    std::memcpy(&type, bytes.data() + sh + 4, 4);
    if (type != 2) continue;  // the symbol table
    const uint32_t info = 1000;
    std::memcpy(bytes.data() + sh + 44, &info, 4);
    patched = true;
  }
  ASSERT_TRUE(patched);
  const std::string path = f.dir.file("bad-info.o");
  zel_test::write_file(path, bytes);
  testing::internal::CaptureStderr();
  zel *const z = zel_openr(path.c_str(), nullptr);
  ASSERT_NE(z, nullptr);
  f.inputs.push_back(z);
  const bool opened_ok = zel_check_format(z, zel_object);
  const bool ok = opened_ok && zel_elf_link_add_symbols(z, &f.info);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  if (opened_ok) EXPECT_NE(err.find("bad-info.o"), std::string::npos) << err;
  EXPECT_EQ(f.find("g"), nullptr);
}

// A global whose name lies past the string table, among others whose
// names are read ahead for the lookups: the globals before it are added,
// and its own turn reports it and ends the addition.
TEST(ElfLinkAdd, NamePastTheStringTable) {
  add_fixture f;
  ASSERT_NE(f.htab, nullptr);
  std::string source;
  for (int k = 0; k < 20; ++k)
    source += "int g" + std::to_string(k) + " = " + std::to_string(k) + ";\n";
  const std::string obj = f.object("names", source);
  std::string bytes = zel_test::read_file(obj);
  auto get = [&](std::size_t at, std::size_t n) {
    uint64_t v = 0;
    std::memcpy(&v, bytes.data() + at, n);
    return v;
  };
  const uint64_t shoff = get(0x28, 8);
  const unsigned shnum = static_cast<unsigned>(get(0x3c, 2));
  std::size_t symtab = 0;
  for (unsigned i = 0; i < shnum; ++i)
    if (get(shoff + i * 64 + 4, 4) == SHT_SYMTAB) symtab = shoff + i * 64;
  ASSERT_NE(symtab, 0u);
  const uint64_t syms = get(symtab + 24, 8), count = get(symtab + 32, 8) / 24;
  const uint64_t first_global = get(symtab + 44, 4);
  ASSERT_GE(count - first_global, 20u);
  const std::size_t strtab = shoff + get(symtab + 40, 4) * 64;
  const uint64_t strs = get(strtab + 24, 8);
  // The twelfth global: eleven before it, eight after it to hint.
  const std::size_t bad = syms + (first_global + 11) * 24;
  const std::string bad_name = bytes.c_str() + strs + get(bad, 4);
  const std::string before_name =
      bytes.c_str() + strs + get(syms + (first_global + 10) * 24, 4);
  const uint32_t past = 0x7fffff00;
  std::memcpy(bytes.data() + bad, &past, 4);
  const std::string path = f.dir.file("bad-name.o");
  zel_test::write_file(path, bytes);

  testing::internal::CaptureStderr();
  const bool ok = f.add(path);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("invalid string offset"), std::string::npos) << err;
  EXPECT_NE(err.find("bad-name.o"), std::string::npos) << err;
  EXPECT_NE(f.find(before_name.c_str()), nullptr) << before_name;
  EXPECT_EQ(f.find(bad_name.c_str()), nullptr) << bad_name;
}

// Objects with fewer globals than the lookups look ahead, as many, and
// more: every definition and reference lands on its entry, whichever
// object comes first.
TEST(ElfLinkAdd, EveryGlobalOfSmallAndLargeObjects) {
  struct Case {
    const char *name;
    int globals;
  };
  const Case cases[] = {
      {"one", 1}, {"seven", 7}, {"eight", 8}, {"nine", 9}, {"seventeen", 17}, {"forty", 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    add_fixture f;
    ASSERT_NE(f.htab, nullptr);
    // The first object defines d<k> and refers to r<k>; the second defines
    // r<k> and refers to d<k>.
    std::string first, second;
    for (int k = 0; k < c.globals; ++k) {
      const std::string d = "d" + std::to_string(k), r = "r" + std::to_string(k);
      first += "extern int " + r + "(void); int " + d + "(void) { return " + r + "() + " +
               std::to_string(k) + "; }\n";
      second += "extern int " + d + "(void); int " + r + "(void) { return " + std::to_string(k) +
                "; } int use_" + d + "(void) { return " + d + "(); }\n";
    }
    const std::string a = f.object(std::string(c.name) + "-a", first);
    const std::string b = f.object(std::string(c.name) + "-b", second);
    ASSERT_TRUE(f.add(a));
    for (int k = 0; k < c.globals; ++k) {
      SCOPED_TRACE(k);
      elf_link_hash_entry *const r = f.find(("r" + std::to_string(k)).c_str());
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->root.type, zel_link_hash_undefined);
      EXPECT_EQ(r->ref_regular, 1u);
    }
    ASSERT_TRUE(f.add(b));
    for (int k = 0; k < c.globals; ++k) {
      SCOPED_TRACE(k);
      for (const char *stem : {"d", "r", "use_d"}) {
        const std::string name = stem + std::to_string(k);
        elf_link_hash_entry *const h = f.find(name.c_str());
        ASSERT_NE(h, nullptr) << name;
        EXPECT_EQ(h->root.type, zel_link_hash_defined) << name;
        EXPECT_EQ(h->type, STT_FUNC) << name;
        EXPECT_EQ(h->def_regular, 1u) << name;
        EXPECT_STREQ(h->root.root.string, name.c_str());
        const bool in_first = name[0] == 'd';
        EXPECT_EQ(h->root.u.def.section->owner, f.inputs[in_first ? 0 : 1]) << name;
      }
      EXPECT_EQ(f.find(("d" + std::to_string(k)).c_str())->ref_regular, 1u);
    }
    EXPECT_EQ(multiple_definitions, 0);
  }
}

// A definition under a non-default version beside its plain name at the
// same place: the plain name stands for the versioned one.  A default
// version's plain name stands for it; names without versions are left as
// they are.
TEST(ElfLinkAdd, PlainNameOfANonDefaultVersion) {
  add_fixture f;
  ASSERT_NE(f.htab, nullptr);
  const std::string obj = f.object("ver",
      "int old_api(void) { return 1; }\n"
      "__asm__(\".symver old_api, old_api@V1\");\n"
      "int new_api(void) { return 2; }\n"
      "__asm__(\".symver new_api, api@@V2\");\n"
      "int plain(void) { return 3; }\n");
  ASSERT_TRUE(f.add(obj));
  elf_link_hash_entry *const versioned = f.find("old_api@V1");
  ASSERT_NE(versioned, nullptr);
  EXPECT_EQ(versioned->root.type, zel_link_hash_defined);
  elf_link_hash_entry *const old_plain = f.find("old_api", false);
  ASSERT_NE(old_plain, nullptr);
  EXPECT_EQ(old_plain->root.type, zel_link_hash_indirect);
  EXPECT_EQ(f.find("old_api"), versioned);
  // The input's slot for the plain name names the versioned entry.
  zel *const input = f.inputs[0];
  const Elf_Internal_Shdr &symtab = elf_tdata(input)->symtab_hdr;
  const std::size_t globals = symtab.sh_size / symtab.sh_entsize - symtab.sh_info;
  bool slot_seen = false;
  for (std::size_t i = 0; i < globals; ++i) {
    EXPECT_NE(elf_tdata(input)->sym_hashes[i], old_plain);
    slot_seen |= elf_tdata(input)->sym_hashes[i] == versioned;
  }
  EXPECT_TRUE(slot_seen);
  elf_link_hash_entry *const plain = f.find("plain", false);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->root.type, zel_link_hash_defined);
  EXPECT_EQ(plain->versioned, unversioned);
  elf_link_hash_entry *const def = f.find("api@@V2", false);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->root.type, zel_link_hash_defined);
  EXPECT_EQ(f.find("new_api", false)->root.type, zel_link_hash_defined);
  // The default version's plain name stands for it.
  elf_link_hash_entry *const api = f.find("api", false);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->root.type, zel_link_hash_indirect);
  EXPECT_EQ(f.find("api"), def);
  // What each new entry noted of its name's version.
  EXPECT_EQ(versioned->versioned, versioned_hidden);
  EXPECT_EQ(def->versioned, ::versioned);
}

// A shared library's symbols naming their entries first, then an object's
// meeting them: what each entry records of the library's definitions and
// strong and weak references, and of the names' versions.
TEST(ElfLinkAdd, SharedLibraryNamesItsEntriesFirst) {
  add_fixture f;
  ASSERT_NE(f.htab, nullptr);
  const std::string src = f.dir.file("lib.c"), lib = f.dir.file("libx.so");
  zel_test::write_file(src,
                       "extern int needed_strong(void);\n"
                       "extern int needed_weak(void) __attribute__((weak));\n"
                       "int lib_data = 4;\n"
                       "int lib_func(void) { return needed_strong() + (needed_weak ? 1 : 0); }\n");
  const std::string cmd = "clang -fuse-ld=lld -fPIC -shared -nostdlib -o '" + lib + "' '" + src +
                          "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(f.add(lib));

  struct Expect {
    const char *name;
    zel_link_hash_type type;
    unsigned def_dynamic, dynamic_def, ref_dynamic_nonweak;
  };
  const Expect from_library[] = {
      {"lib_func", zel_link_hash_defined, 1, 1, 0},
      {"lib_data", zel_link_hash_defined, 1, 1, 0},
      {"needed_strong", zel_link_hash_undefined, 0, 0, 1},
      {"needed_weak", zel_link_hash_undefweak, 0, 0, 0},
  };
  for (const Expect &e : from_library) {
    SCOPED_TRACE(e.name);
    elf_link_hash_entry *const h = f.find(e.name);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->root.type, e.type);
    EXPECT_EQ(h->def_dynamic, e.def_dynamic);
    EXPECT_EQ(h->dynamic_def, e.dynamic_def);
    EXPECT_EQ(h->ref_dynamic_nonweak, e.ref_dynamic_nonweak);
    EXPECT_EQ(h->non_elf, 0u);
    EXPECT_EQ(h->versioned, unversioned);
  }

  const std::string obj = f.object("user",
      "extern int lib_func(void);\n"
      "int needed_strong(void) { return 1; }\n"
      "int main(void) { return lib_func(); }\n");
  ASSERT_TRUE(f.add(obj));
  elf_link_hash_entry *const defined = f.find("needed_strong");
  ASSERT_NE(defined, nullptr);
  EXPECT_EQ(defined->root.type, zel_link_hash_defined);
  EXPECT_EQ(defined->def_regular, 1u);
  EXPECT_EQ(defined->ref_dynamic, 1u);
  EXPECT_EQ(defined->root.u.def.section->owner, f.inputs[1]);
  elf_link_hash_entry *const used = f.find("lib_func");
  ASSERT_NE(used, nullptr);
  EXPECT_EQ(used->root.type, zel_link_hash_defined);
  EXPECT_EQ(used->ref_regular, 1u);
  EXPECT_EQ(used->root.u.def.section->owner, f.inputs[0]);
  EXPECT_EQ(f.find("main")->non_elf, 0u);
  EXPECT_EQ(multiple_definitions, 0);
  // The library's needed entry grew the link's .dynamic, whose contents
  // the final link, which does not run here, would have taken over.
  ASSERT_NE(f.htab->dynobj, nullptr);
  if (asection *const dyn = zel_get_linker_section(f.htab->dynobj, ".dynamic")) {
    std::free(dyn->contents);
    dyn->contents = nullptr;
  }
}

// The ELF vector's copy of a symbol's type from one entry to another (as
// for a symbol assigned another's value): the type and the target's
// visibility, merged as for a regular definition, with no file to consult.
TEST(ElfLinkAdd, SymbolTypeCopiedBetweenEntries) {
  add_fixture f;
  ASSERT_NE(f.htab, nullptr);
  const std::string obj = f.object("types",
      "__attribute__((visibility(\"hidden\"))) int hidden_fn(void) { return 1; }\n"
      "int plain_fn(void) { return hidden_fn(); }\n"
      "int plain_data = 2;\n");
  ASSERT_TRUE(f.add(obj));
  struct Case {
    const char *from, *to;
    unsigned type, visibility;
  };
  const Case cases[] = {
      {"hidden_fn", "copy_of_hidden", STT_FUNC, STV_HIDDEN},
      {"plain_fn", "copy_of_plain", STT_FUNC, STV_DEFAULT},
      {"plain_data", "copy_of_data", STT_OBJECT, STV_DEFAULT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.to);
    elf_link_hash_entry *const src = f.find(c.from);
    ASSERT_NE(src, nullptr);
    elf_link_hash_entry *const dest = elf_link_hash_lookup(f.htab, c.to, true, true, false);
    ASSERT_NE(dest, nullptr);
    f.out->xvec->_zel_copy_link_hash_symbol_type(f.out, &dest->root, &src->root);
    EXPECT_EQ(dest->type, c.type);
    EXPECT_EQ(ELF_ST_VISIBILITY(dest->other), c.visibility);
    EXPECT_EQ(dest->target_internal, src->target_internal);
  }
}

// The stack segment's size: a program's absolute legacy symbol gives it
// unless the link was given one (then reported), a legacy symbol in a
// section is reported and the default taken, and a reference to the
// legacy symbol is defined with the size.
TEST(ElfLinkAdd, StackSegmentSizeFromTheLegacySymbol) {
  struct Case {
    const char *name, *source;
    zel_signed_vma given;  // the link's own size, 0 for none
    zel_signed_vma expected;
    const char *message;    // a part of the one report, or empty
    bool defined_by_link;   // the reference became an absolute definition
  };
  const Case cases[] = {
      {"absolute", "__asm__(\".globl __stacksize\\n.set __stacksize, 0x200000\");\n", 0,
       0x200000, "", false},
      {"absolute and given", "__asm__(\".globl __stacksize\\n.set __stacksize, 0x200000\");\n",
       0x3000, 0x3000, "out: stack size specified and __stacksize set", false},
      {"in a section", "int __stacksize = 5;\n", 0, 0x10000, "out: __stacksize not absolute",
       false},
      {"referenced", "extern char __stacksize[];\nvoid *use(void) { return __stacksize; }\n", 0,
       0x10000, "", true},
      {"neither", "int other;\n", 0, 0x10000, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    add_fixture f;
    ASSERT_NE(f.htab, nullptr);
    ASSERT_TRUE(f.add(f.object("s", c.source)));
    f.info.stacksize = c.given;
    link_messages::recorded.clear();
    const zel_error_handler_type old = zel_set_error_handler(link_messages::record);
    const bool ok = zel_elf_stack_segment_size(f.out, &f.info, "__stacksize", 0x10000);
    zel_set_error_handler(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(f.info.stacksize, c.expected);
    if (*c.message == '\0') {
      EXPECT_TRUE(link_messages::recorded.empty());
    } else {
      ASSERT_EQ(link_messages::recorded.size(), 1u);
      EXPECT_NE(link_messages::recorded[0].find(c.message), std::string::npos)
          << link_messages::recorded[0];
    }
    elf_link_hash_entry *const h = f.find("__stacksize");
    if (c.defined_by_link) {
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(h->root.type, zel_link_hash_defined);
      EXPECT_TRUE(h->root.u.def.section == zel_abs_section_ptr);
      EXPECT_EQ(h->root.u.def.value, static_cast<zel_vma>(c.expected));
      EXPECT_EQ(h->type, STT_OBJECT);
    }
  }
  // Without a legacy name the link's size or the default.
  add_fixture f;
  ASSERT_NE(f.htab, nullptr);
  ASSERT_TRUE(zel_elf_stack_segment_size(f.out, &f.info, nullptr, 0x4000));
  EXPECT_EQ(f.info.stacksize, 0x4000);
}

}  // namespace
