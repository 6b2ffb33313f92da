// Pieces of the ELF final link that the Parts give exact results for: the
// evaluation of relocation expressions, the sorting of emitted relocations
// by offset, the appending of dynamic relocations within their section, and
// the binding predicates.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../zel/elf-final-link.h"
#include "../../zel/elf64-x86-64.h"
#include "elf-zel-write.h"
#include "elf_more_util.h"

namespace {

using namespace elf_more;

struct link_fixture {
  zel_test::ScratchDir dir;
  zel *out = nullptr;
  zel_link_info info{};
  elf_final_link_info flinfo{};
  asection *text = nullptr;

  link_fixture() {
    out = zel_openw(dir.file("out").c_str(), "elf64-x86-64");
    if (out == nullptr || !zel_set_format(out, zel_object)) return;
    info.output_zel = out;
    info.hash = out->xvec->_zel_link_hash_table_create(out);
    flinfo.info = &info;
    flinfo.output_zel = out;
    text = zel_make_section_with_flags(out, ".text", ALLOC | LOAD | CODE | CONTENTS);
    text->vma = 0x1000;
    text->size = 0x40;
    text->output_section = text;
    zel_link_hash_entry *const foo = zel_link_hash_lookup(info.hash, "foo", true, true, false);
    foo->type = zel_link_hash_defined;
    foo->u.def.section = text;
    foo->u.def.value = 0x10;
  }
  ~link_fixture() {
    if (out == nullptr) return;
    if (info.hash != nullptr) info.hash->hash_table_free(out);
    zel_close(out);
  }
};

TEST(ElfComplexReloc, Expressions) {
  struct Case {
    const char *text;
    bool signed_p;
    bool ok;
    zel_vma value;
  } const cases[] = {
      {"#1f", false, true, 0x1f},
      {".", false, true, 0x4321},
      {"+:s3:foo:#10", false, true, 0x1000 + 0x10 + 0x10},  // foo plus 16
      {"-:#10:#6", false, true, 0xa},
      {"0-:#10", false, true, static_cast<zel_vma>(-16)},
      {">>:0-:#10:#1", true, true, static_cast<zel_vma>(-8)},
      {">>:0-:#10:#1", false, true, 0x7ffffffffffffff8},
      {"<:0-:#1:#1", true, true, 1},
      {"<:0-:#1:#1", false, true, 0},
      {"<<:#1:#40", false, true, 0},  // a shift by 64 or more is 0
      {"!:#0", false, true, 1},
      {"~:#0", false, true, ~zel_vma{0}},
      {"&&:#1:#0", false, true, 0},
      {"||:#0:#5", false, true, 1},
      {"==:#5:#5", false, true, 1},
      {"S5:.text", false, true, 0x1000},
      {"S9:.text.end", false, true, 0x1040},
      {"/:#8:#0", false, false, 0},   // division by zero fails, it does not trap
      {"%:#8:#0", true, false, 0},
      {"/:0-:#8000000000000000:0-:#1", true, false, 0},  // INT64_MIN / -1
      {"+:s3:foo#10", false, false, 0},  // the '#' is the separator
      {"s7:missing", false, false, 0},
      {"?", false, false, 0},
  };
  link_fixture f;
  ASSERT_NE(f.out, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    zel_vma result = 0;
    const char *p = c.text;
    testing::internal::CaptureStderr();
    const bool ok = eval_symbol(&result, &p, f.out, &f.flinfo, 0x4321, nullptr, 0, c.signed_p);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(result, c.value);
      EXPECT_EQ(*p, '\0');
    }
    if (std::strcmp(c.text, "s7:missing") == 0)
      EXPECT_NE(err.find("undefined symbol reference in complex symbol: missing"),
                std::string::npos);
    if (std::strcmp(c.text, "?") == 0)
      EXPECT_NE(err.find("unknown operator '?' in complex symbol"), std::string::npos);
  }
}

TEST(ElfComplexReloc, DeepNestingDoesNotRecurse) {
  link_fixture f;
  ASSERT_NE(f.out, nullptr);
  // 1000 nested negations of 1 fit the 4096-byte limit; an odd count is -1.
  std::string text;
  for (int i = 0; i < 1001; ++i) text += "0-:";
  text += "#1";
  zel_vma result = 0;
  const char *p = text.c_str();
  ASSERT_TRUE(eval_symbol(&result, &p, f.out, &f.flinfo, 0, nullptr, 0, false));
  EXPECT_EQ(result, static_cast<zel_vma>(-1));
  // Longer texts are refused.
  std::string longer(5000, '~');
  longer += "#1";
  p = longer.c_str();
  zel_set_error(zel_error_no_error);
  EXPECT_FALSE(eval_symbol(&result, &p, f.out, &f.flinfo, 0, nullptr, 0, false));
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
}

// Emitted RELA relocations of an output section, sorted by offset.
TEST(ElfAdjustRelocs, SortsByOffsetKeepingEqualOnesInOrder) {
  link_fixture f;
  ASSERT_NE(f.out, nullptr);
  const elf_backend_data *const bed = get_elf_backend_data(f.out);
  const std::vector<zel_vma> offsets = {1, 5, 9, 3, 2, 4, 3};
  Elf_Internal_Shdr hdr{};
  hdr.sh_entsize = bed->s->sizeof_rela;
  std::vector<zel_byte> contents(offsets.size() * hdr.sh_entsize);
  hdr.contents = contents.data();
  hdr.sh_size = contents.size();
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    Elf_Internal_Rela r{};
    r.r_offset = offsets[i];
    r.r_info = (zel_vma{i} << 32) | R_X86_64_64;  // the symbol index tells the entries apart
    bed->s->swap_reloca_out(f.out, &r, contents.data() + i * hdr.sh_entsize);
  }
  zel_elf_section_reloc_data reldata{};
  reldata.hdr = &hdr;
  reldata.count = static_cast<unsigned>(offsets.size());
  ASSERT_TRUE(elf_link_adjust_relocs(f.out, &reldata, true));
  std::vector<zel_vma> got_offsets, got_syms;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    Elf_Internal_Rela r;
    bed->s->swap_reloca_in(f.out, contents.data() + i * hdr.sh_entsize, &r);
    got_offsets.push_back(r.r_offset);
    got_syms.push_back(r.r_info >> 32);
  }
  EXPECT_EQ(got_offsets, (std::vector<zel_vma>{1, 2, 3, 3, 4, 5, 9}));
  // The two entries at offset 3 keep their order.
  EXPECT_EQ(got_syms, (std::vector<zel_vma>{0, 4, 3, 6, 5, 1, 2}));
}

TEST(ElfAdjustRelocs, GlobalsGetTheirOutputIndex) {
  link_fixture f;
  ASSERT_NE(f.out, nullptr);
  const elf_backend_data *const bed = get_elf_backend_data(f.out);
  Elf_Internal_Shdr hdr{};
  hdr.sh_entsize = bed->s->sizeof_rela;
  std::vector<zel_byte> contents(2 * hdr.sh_entsize);
  hdr.contents = contents.data();
  hdr.sh_size = contents.size();
  for (int i = 0; i < 2; ++i) {
    Elf_Internal_Rela r{};
    r.r_offset = 8 * i;
    r.r_info = R_X86_64_PC32;
    r.r_addend = static_cast<zel_vma>(-4);
    bed->s->swap_reloca_out(f.out, &r, contents.data() + i * hdr.sh_entsize);
  }
  elf_link_hash_entry *const h =
      elf_link_entry(zel_link_hash_lookup(f.info.hash, "foo", false, false, false));
  h->indx = 17;
  elf_link_hash_entry *hashes[2] = {nullptr, h};
  zel_elf_section_reloc_data reldata{};
  reldata.hdr = &hdr;
  reldata.count = 2;
  reldata.hashes = hashes;
  ASSERT_TRUE(elf_link_adjust_relocs(f.out, &reldata, false));
  Elf_Internal_Rela r;
  bed->s->swap_reloca_in(f.out, contents.data(), &r);
  EXPECT_EQ(r.r_info, zel_vma{R_X86_64_PC32});
  bed->s->swap_reloca_in(f.out, contents.data() + hdr.sh_entsize, &r);
  EXPECT_EQ(r.r_info, (zel_vma{17} << 32) | R_X86_64_PC32);
  EXPECT_EQ(r.r_addend, static_cast<zel_vma>(-4));
}

// A dynamic relocation appended past what the sizing counted is refused
// (an assertion) and nothing beyond the section is written.
TEST(ElfAppendRela, StaysWithinTheSection) {
  link_fixture f;
  ASSERT_NE(f.out, nullptr);
  const elf_backend_data *const bed = get_elf_backend_data(f.out);
  asection *const s = zel_make_section_with_flags(f.out, ".rela.test", ALLOC | CONTENTS);
  std::vector<zel_byte> buffer(2 * bed->s->sizeof_rela, 0xee);
  s->contents = buffer.data();
  s->size = bed->s->sizeof_rela;  // room for one
  Elf_Internal_Rela r{};
  r.r_offset = 0x1234;
  r.r_info = R_X86_64_RELATIVE;
  r.r_addend = 0x5678;
  testing::internal::CaptureStderr();
  elf_append_rela(f.out, s, &r);
  elf_append_rela(f.out, s, &r);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("zel/elflink"), std::string::npos) << err;
  Elf_Internal_Rela back;
  bed->s->swap_reloca_in(f.out, buffer.data(), &back);
  EXPECT_EQ(back.r_offset, 0x1234u);
  EXPECT_EQ(back.r_addend, 0x5678u);
  for (std::size_t i = bed->s->sizeof_rela; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xee);
  s->contents = nullptr;
}

TEST(ElfBinding, RefsLocalAndDynamic) {
  struct Case {
    const char *name;
    output_type type;
    unsigned visibility;
    bool def_regular;
    long dynindx;
    bool refs_local;
    bool dynamic;
  } const cases[] = {
      {"executable definition", type_pde, STV_DEFAULT, true, 3, true, false},
      {"exported library definition", type_dll, STV_DEFAULT, true, 3, false, true},
      {"hidden library definition", type_dll, STV_HIDDEN, true, 3, true, false},
      {"library definition not dynamic", type_dll, STV_DEFAULT, true, -1, true, false},
      {"undefined in an executable", type_pde, STV_DEFAULT, false, 3, false, true},
      {"protected data in a library", type_dll, STV_PROTECTED, true, 3, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    link_fixture f;
    ASSERT_NE(f.out, nullptr);
    f.info.type = c.type;
    elf_link_hash_entry *const h =
        elf_link_entry(zel_link_hash_lookup(f.info.hash, "foo", false, false, false));
    h->other = c.visibility;
    h->def_regular = c.def_regular;
    h->dynindx = c.dynindx;
    h->type = STT_OBJECT;
    if (!c.def_regular) h->root.type = zel_link_hash_undefined;
    EXPECT_EQ(_zel_elf_symbol_refs_local_p(h, &f.info, false), c.refs_local);
    EXPECT_EQ(_zel_elf_dynamic_symbol_p(h, &f.info, false), c.dynamic);
  }
  EXPECT_TRUE(_zel_elf_symbol_refs_local_p(nullptr, nullptr, false));
}

}  // namespace
