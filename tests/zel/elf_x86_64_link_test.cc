// The x86-64 link hash table: the two ABIs, the local IFUNC entries of two
// clang objects, the entry hooks of aliases, the dynamic hash test and the
// weak symbols that resolve to zero.
#include <gtest/gtest.h>

#include "elf-zel-write.h"
#include "../../zel/elf64-x86-64.h"
#include "elf_more_util.h"

namespace {

using namespace elf_more;

struct x86_64_fixture {
  zel_test::ScratchDir dir;
  zel *out = nullptr;
  zel_link_info info{};
  elf_x86_64_link_hash_table *htab = nullptr;

  explicit x86_64_fixture(const char *target = "elf64-x86-64") {
    out = zel_openw(dir.file("out").c_str(), target);
    if (out == nullptr || !zel_set_format(out, zel_object)) return;
    info.output_zel = out;
    info.hash = out->xvec->_zel_link_hash_table_create(out);
    htab = elf_x86_64_hash_table(&info);
  }
  ~x86_64_fixture() {
    if (out == nullptr) return;
    if (info.hash != nullptr) info.hash->hash_table_free(out);
    zel_close(out);
  }
  elf_x86_64_link_hash_entry *entry(const char *name) {
    return elf_x86_64_hash_entry(elf_link_hash_lookup(&htab->elf, name, true, true, false));
  }
};

TEST(ElfX86_64Link, Abis) {
  struct Case {
    const char *target;
    const char *interpreter;
    int interpreter_size;
    unsigned pointer_type;
    zel_vma info_of_7_2;  // relocation info of symbol 7, type 2
  } const cases[] = {
      {"elf64-x86-64", "/lib/ld64.so.1", 15, R_X86_64_64, (zel_vma{7} << 32) + 2},
      {"elf32-x86-64", "/lib/ldx32.so.1", 16, R_X86_64_32, 7 * 256 + 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    x86_64_fixture f(c.target);
    ASSERT_NE(f.htab, nullptr);
    EXPECT_STREQ(f.htab->dynamic_interpreter, c.interpreter);
    EXPECT_EQ(f.htab->dynamic_interpreter_size, c.interpreter_size);
    EXPECT_EQ(f.htab->pointer_r_type, c.pointer_type);
    EXPECT_EQ(f.htab->r_info(7, 2), c.info_of_7_2);
    EXPECT_EQ(f.htab->r_sym(c.info_of_7_2), 7u);

    elf_x86_64_link_hash_entry *const eh = f.entry("s");
    EXPECT_EQ(eh->elf.got.refcount, 0);  // references are counted
    EXPECT_EQ(eh->tls_type, GOT_KIND_NONE);
    EXPECT_EQ(eh->tls_get_addr, 2u);
    EXPECT_EQ(eh->plt_got.offset, ~zel_vma{0});
    EXPECT_EQ(eh->plt_bnd.offset, ~zel_vma{0});
    EXPECT_EQ(eh->tlsdesc_got, ~zel_vma{0});
    EXPECT_EQ(eh->dyn_relocs, nullptr);
  }
  // Another back end's table is not taken for this one.
  x86_64_fixture other("elf32-i386");
  EXPECT_EQ(other.htab, nullptr);
}

TEST(ElfX86_64Link, LocalIfuncEntries) {
  x86_64_fixture f;
  ASSERT_NE(f.htab, nullptr);
  const std::string src = f.dir.file("i.c");
  zel_test::write_file(src, "static int impl(void) { return 1; }\n"
                            "static void *resolve(void) { return (void *)impl; }\n"
                            "static int local(void) __attribute__((ifunc(\"resolve\")));\n"
                            "int call(void) { return local(); }\n");
  opened a, b;
  for (opened *o : {&a, &b}) {
    const std::string obj = f.dir.file(o == &a ? "a.o" : "b.o");
    ASSERT_TRUE(compile(src, obj, "-O0"));
    open_as(*o, obj);
    ASSERT_TRUE(o->ok) << o->messages;
  }
  Elf_Internal_Rela rel{};
  rel.r_info = f.htab->r_info(5, R_X86_64_PLT32);
  EXPECT_EQ(elf_x86_64_get_local_sym_hash(f.htab, a.azel, &rel, false), nullptr);
  elf_link_hash_entry *const ha = elf_x86_64_get_local_sym_hash(f.htab, a.azel, &rel, true);
  elf_link_hash_entry *const hb = elf_x86_64_get_local_sym_hash(f.htab, b.azel, &rel, true);
  ASSERT_NE(ha, nullptr);
  ASSERT_NE(hb, nullptr);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(elf_x86_64_get_local_sym_hash(f.htab, a.azel, &rel, true), ha);
  EXPECT_EQ(elf_x86_64_get_local_sym_hash(f.htab, a.azel, &rel, false), ha);
  EXPECT_EQ(ha->dynindx, -1);
  EXPECT_EQ(ha->dynstr_index, 5u);
  EXPECT_EQ(elf_x86_64_hash_entry(ha)->plt_got.offset, ~zel_vma{0});
  EXPECT_EQ(elf_x86_64_hash_entry(ha)->tlsdesc_got, 0u);
}

TEST(ElfX86_64Link, CopyIndirect) {
  x86_64_fixture f;
  ASSERT_NE(f.htab, nullptr);
  asection s1{}, s2{}, s3{};
  elf_dyn_relocs d1{nullptr, &s1, 3, 1}, d2{nullptr, &s2, 2, 0};
  elf_dyn_relocs i1{nullptr, &s1, 4, 2}, i3{nullptr, &s3, 1, 1};
  elf_x86_64_link_hash_entry *const dir = f.entry("dir");
  elf_x86_64_link_hash_entry *const ind = f.entry("ind");
  d1.next = &d2;
  i1.next = &i3;
  dir->dyn_relocs = &d1;
  ind->dyn_relocs = &i1;
  ind->has_got_reloc = 1;
  ind->tls_type = GOT_KIND_TLS_IE;
  ind->func_pointer_refcount = 2;
  ind->elf.root.type = zel_link_hash_indirect;
  ind->elf.ref_regular = 1;
  elf_copy_indirect_symbol(f.out, &f.info, &dir->elf, &ind->elf);
  // The section seen on both folds; the other indirect record goes first.
  ASSERT_EQ(dir->dyn_relocs, &i3);
  EXPECT_EQ(i3.next, &d1);
  EXPECT_EQ(d1.count, 7u);
  EXPECT_EQ(d1.pc_count, 3u);
  EXPECT_EQ(d1.next, &d2);
  EXPECT_EQ(ind->dyn_relocs, nullptr);
  EXPECT_EQ(dir->has_got_reloc, 1u);
  EXPECT_EQ(dir->tls_type, GOT_KIND_TLS_IE);
  EXPECT_EQ(ind->tls_type, GOT_KIND_NONE);
  EXPECT_EQ(dir->func_pointer_refcount, 2);
  EXPECT_EQ(dir->elf.ref_regular, 1u);

  // A weak alias during dynamic adjustment: reference flags only.
  elf_x86_64_link_hash_entry *const strong = f.entry("strong");
  elf_x86_64_link_hash_entry *const weak = f.entry("weak");
  strong->elf.dynamic_adjusted = 1;
  weak->elf.root.type = zel_link_hash_defweak;
  weak->elf.non_got_ref = weak->elf.needs_plt = 1;
  weak->func_pointer_refcount = 1;
  elf_copy_indirect_symbol(f.out, &f.info, &strong->elf, &weak->elf);
  EXPECT_EQ(strong->elf.needs_plt, 1u);
  EXPECT_EQ(strong->elf.non_got_ref, 0u);
  EXPECT_EQ(strong->func_pointer_refcount, 0);
}

TEST(ElfX86_64Link, HashSymbolAndFixup) {
  x86_64_fixture f;
  ASSERT_NE(f.htab, nullptr);
  const elf_backend_data *const bed = get_elf_backend_data(f.out);
  // Called through its PLT entry only: out of the dynamic hash tables.
  elf_x86_64_link_hash_entry *const fn = f.entry("fn");
  fn->elf.root.type = zel_link_hash_defined;
  asection sec{};
  sec.output_section = &sec;
  fn->elf.root.u.def.section = &sec;
  fn->elf.plt.offset = 16;
  EXPECT_FALSE(bed->elf_hash_symbol(&fn->elf));
  fn->elf.pointer_equality_needed = 1;
  EXPECT_TRUE(bed->elf_hash_symbol(&fn->elf));
  fn->elf.pointer_equality_needed = 0;
  fn->elf.def_regular = 1;
  EXPECT_TRUE(bed->elf_hash_symbol(&fn->elf));

  // A weak undefined symbol of an executable without an interpreter is
  // bound to zero and loses its dynamic symbol; of a shared library it
  // keeps it.
  struct Case {
    output_type type;
    bool keeps;
  } const cases[] = {{type_pde, false}, {type_pie, false}, {type_dll, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    elf_x86_64_link_hash_entry *const w = f.entry(c.type == type_pde   ? "w0"
                                                  : c.type == type_pie ? "w1"
                                                                       : "w3");
    w->elf.root.type = zel_link_hash_undefweak;
    f.info.type = c.type;
    ASSERT_TRUE(zel_elf_link_record_dynamic_symbol(&f.info, &w->elf));
    const std::size_t str = w->elf.dynstr_index;
    ASSERT_TRUE(bed->elf_backend_fixup_symbol(&f.info, &w->elf));
    EXPECT_EQ(w->elf.dynindx != -1, c.keeps);
    EXPECT_EQ(_zel_elf_strtab_refcount(f.htab->elf.dynstr, str), c.keeps ? 1u : 0u);
  }
}

// Where a copied symbol goes in `.dynbss`: the alignment its place in the
// library's section allows (an 8-byte object at offset 4 of a 16-aligned
// section gets 4), which `.dynbss` takes on; a place or an end past the top
// of the address space fails, leaving `.dynbss` as it was.
TEST(ElfX86_64Link, CopyRelocationPlaces) {
  x86_64_fixture f;
  ASSERT_NE(f.htab, nullptr);
  constexpr zel_vma top = ~zel_vma{0};
  struct Case {
    unsigned int section_power;
    zel_vma value, size, dynbss_size;
    bool fits;
    unsigned int dynbss_power;
    zel_vma place;
  } const cases[] = {
      {4, 4, 8, 2, true, 2, 4},
      {3, 16, 8, 4, true, 3, 8},
      {0, 3, 1, 5, true, 0, 5},
      {4, 4, 8, top - 1, false, 0, 0},
      {0, 0, top, 8, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    asection library_data{}, dynbss{};
    library_data.alignment_power = c.section_power;
    library_data.owner = f.out;  // named by the message
    dynbss.size = c.dynbss_size;
    elf_x86_64_link_hash_entry *const h = f.entry("copied");
    h->elf.root.type = zel_link_hash_defined;
    h->elf.root.u.def.section = &library_data;
    h->elf.root.u.def.value = c.value;
    h->elf.size = c.size;
    ASSERT_EQ(_zel_elf_adjust_dynamic_copy(&f.info, &h->elf, &dynbss), c.fits);
    if (!c.fits) {
      EXPECT_EQ(dynbss.size, c.dynbss_size);
      EXPECT_EQ(h->elf.root.u.def.section, &library_data);
      continue;
    }
    EXPECT_EQ(dynbss.alignment_power, c.dynbss_power);
    EXPECT_EQ(h->elf.root.u.def.section, &dynbss);
    EXPECT_EQ(h->elf.root.u.def.value, c.place);
    EXPECT_EQ(dynbss.size, c.place + c.size);
  }
}

}  // namespace
