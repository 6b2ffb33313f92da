// x86-64 TLS transitions: the sequences that can be rewritten, including
// sequences cut short by the end of their section, and the bytes of the
// rewrites to local exec and to initial exec.
#include <gtest/gtest.h>

#include "../../zel/elf64-x86-64.h"
#include "elf/x86-64.h"
#include "elf_more_util.h"

namespace {

using namespace elf_more;
using bytes = std::vector<zel_byte>;

struct tls_fixture {
  zel_test::ScratchDir dir;
  zel *out = nullptr;
  zel_link_info info{};
  elf_x86_64_link_hash_table *htab = nullptr;
  opened obj64, obj32;
  elf_link_hash_entry *hashes[1] = {};
  Elf_Internal_Shdr symtab{};

  tls_fixture() {
    out = zel_openw(dir.file("out").c_str(), "elf64-x86-64");
    if (out == nullptr || !zel_set_format(out, zel_object)) return;
    info.output_zel = out;
    info.hash = out->xvec->_zel_link_hash_table_create(out);
    htab = elf_x86_64_hash_table(&info);
    const std::string src = dir.file("t.c");
    zel_test::write_file(src, "int x;\n");
    for (auto [o, flags] : {std::pair{&obj64, ""}, std::pair{&obj32, "-mx32"}}) {
      const std::string path = dir.file(std::string("t") + flags + ".o");
      if (compile(src, path, flags)) open_as(*o, path);
    }
    symtab.sh_info = 1;
  }
  ~tls_fixture() {
    if (out == nullptr) return;
    if (info.hash != nullptr) info.hash->hash_table_free(out);
    zel_close(out);
  }
  // The call's symbol, global index 1.
  void call_target(const char *name) {
    hashes[0] = elf_link_hash_lookup(&htab->elf, name, true, true, false);
  }
  bool check(bool abi64, const bytes &code, zel_vma size, unsigned type, zel_vma off,
             unsigned next_type) {
    asection sec{};
    sec.size = size;
    Elf_Internal_Rela rel[2] = {};
    rel[0].r_offset = off;
    rel[1].r_info = abi64 ? (zel_vma{1} << 32) | next_type : (1u << 8) | next_type;
    rel[1].r_offset = off + 8;
    return elf_x86_64_check_tls_transition(abi64 ? obj64.azel : obj32.azel, &info, &sec,
                                           code.data(), &symtab, hashes, type, rel, rel + 2);
  }
};

constexpr zel_byte R = 0xaa;  // the relocated field before the rewrite

TEST(ElfX86_64Tls, SequenceChecks) {
  tls_fixture f;
  ASSERT_TRUE(f.obj64.ok && f.obj32.ok);
  f.call_target("__tls_get_addr@@GLIBC_2.3");
  struct Case {
    const char *what;
    bool abi64;
    bytes code;
    zel_vma size_cut;  // bytes taken off the end of the section
    unsigned type;
    zel_vma off;
    unsigned next;
    bool ok;
  } const cases[] = {
      {"gd", true, {0x66, 0x48, 0x8d, 0x3d, R, R, R, R, 0x66, 0x66, 0x48, 0xe8, R, R, R, R}, 0,
       R_X86_64_TLSGD, 4, R_X86_64_PLT32, true},
      {"gd indirect call", true,
       {0x66, 0x48, 0x8d, 0x3d, R, R, R, R, 0x66, 0x48, 0xff, 0x15, R, R, R, R}, 0,
       R_X86_64_TLSGD, 4, R_X86_64_GOTPCRELX, true},
      {"gd indirect call named as direct", true,
       {0x66, 0x48, 0x8d, 0x3d, R, R, R, R, 0x66, 0x48, 0xff, 0x15, R, R, R, R}, 0,
       R_X86_64_TLSGD, 4, R_X86_64_PLT32, false},
      {"gd without its lea", true,
       {0x90, 0x48, 0x8d, 0x3d, R, R, R, R, 0x66, 0x66, 0x48, 0xe8, R, R, R, R}, 0,
       R_X86_64_TLSGD, 4, R_X86_64_PLT32, false},
      {"ld", true, {0x48, 0x8d, 0x3d, R, R, R, R, 0xe8, R, R, R, R}, 0, R_X86_64_TLSLD, 3,
       R_X86_64_PLT32, true},
      {"ld indirect", true, {0x48, 0x8d, 0x3d, R, R, R, R, 0xff, 0x15, R, R, R, R}, 0,
       R_X86_64_TLSLD, 3, R_X86_64_GOTPCRELX, true},
      // The 13-byte rewrite would pass the end of a 12-byte section.
      {"ld indirect cut", true, {0x48, 0x8d, 0x3d, R, R, R, R, 0xff, 0x15, R, R, R, R}, 1,
       R_X86_64_TLSLD, 3, R_X86_64_GOTPCRELX, false},
      {"ld prefixed cut", false, {0x48, 0x8d, 0x3d, R, R, R, R, 0x67, 0xe8, R, R, R, R}, 1,
       R_X86_64_TLSLD, 3, R_X86_64_PC32, false},
      {"ld large", true,
       {0x48, 0x8d, 0x3d, R, R, R, R, 0x48, 0xb8, R, R, R, R, R, R, R, R, 0x48, 0x01, 0xd8,
        0xff, 0xd0},
       0, R_X86_64_TLSLD, 3, R_X86_64_PLTOFF64, true},
      {"ld large on x32", false,
       {0x48, 0x8d, 0x3d, R, R, R, R, 0x48, 0xb8, R, R, R, R, R, R, R, R, 0x48, 0x01, 0xd8,
        0xff, 0xd0},
       0, R_X86_64_TLSLD, 3, R_X86_64_PLTOFF64, false},
      {"ie add r12", true, {0x4c, 0x03, 0x25, R, R, R, R}, 0, R_X86_64_GOTTPOFF, 3, 0, true},
      {"ie other opcode", true, {0x48, 0x8d, 0x05, R, R, R, R}, 0, R_X86_64_GOTTPOFF, 3, 0,
       false},
      {"ie x32 without rex", false, {0x8b, 0x05, R, R, R, R}, 0, R_X86_64_GOTTPOFF, 2, 0, true},
      {"ie 64 without rex", true, {0x8b, 0x05, R, R, R, R}, 0, R_X86_64_GOTTPOFF, 2, 0, false},
      // Four bytes are written at the field: three are not enough.
      {"ie x32 cut", false, {0x8b, 0x05, R, R, R, R}, 1, R_X86_64_GOTTPOFF, 2, 0, false},
      {"desc lea", true, {0x48, 0x8d, 0x05, R, R, R, R}, 0, R_X86_64_GOTPC32_TLSDESC, 3, 0, true},
      {"desc call", true, {0xff, 0x10}, 0, R_X86_64_TLSDESC_CALL, 0, 0, true},
      {"desc call cut", true, {0xff, 0x10}, 1, R_X86_64_TLSDESC_CALL, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(f.check(c.abi64, c.code, c.code.size() - c.size_cut, c.type, c.off, c.next), c.ok);
  }
  // A call of another function is no TLS sequence.
  f.call_target("not_tls_get_addr");
  EXPECT_FALSE(f.check(true, cases[0].code, 16, R_X86_64_TLSGD, 4, R_X86_64_PLT32));
}

TEST(ElfX86_64Tls, Rewrites) {
  constexpr zel_vma V = 0x11223344;  // offset or GOT distance
  struct Case {
    const char *what;
    bool to_le, abi64;
    bytes code;
    unsigned type;
    zel_vma off;
    bytes expect;
    bool skip;
  } const cases[] = {
      {"gd to le", true, true,
       {0x66, 0x48, 0x8d, 0x3d, R, R, R, R, 0x66, 0x66, 0x48, 0xe8, R, R, R, R}, R_X86_64_TLSGD,
       4,
       {0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0, 0x48, 0x8d, 0x80, 0x44, 0x33, 0x22, 0x11},
       true},
      {"gd x32 to le", true, false,
       {0x48, 0x8d, 0x3d, R, R, R, R, 0x66, 0x66, 0x48, 0xe8, R, R, R, R}, R_X86_64_TLSGD, 3,
       {0x64, 0x8b, 0x04, 0x25, 0, 0, 0, 0, 0x48, 0x8d, 0x80, 0x44, 0x33, 0x22, 0x11}, true},
      {"ld to le", true, true, {0x48, 0x8d, 0x3d, R, R, R, R, 0xe8, R, R, R, R}, R_X86_64_TLSLD,
       3, {0x66, 0x66, 0x66, 0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0}, true},
      {"ld indirect to le", true, true, {0x48, 0x8d, 0x3d, R, R, R, R, 0xff, 0x15, R, R, R, R},
       R_X86_64_TLSLD, 3, {0x66, 0x66, 0x66, 0x66, 0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0},
       true},
      {"ld x32 prefixed to le", true, false,
       {0x48, 0x8d, 0x3d, R, R, R, R, 0x67, 0xe8, R, R, R, R}, R_X86_64_TLSLD, 3,
       {0x66, 0x0f, 0x1f, 0x40, 0x00, 0x64, 0x8b, 0x04, 0x25, 0, 0, 0, 0}, true},
      {"ld large to le", true, true,
       {0x48, 0x8d, 0x3d, R, R, R, R, 0x48, 0xb8, R, R, R, R, R, R, R, R, 0x48, 0x01, 0xd8,
        0xff, 0xd0},
       R_X86_64_TLSLD, 3,
       {0x66, 0x66, 0x66, 0x66, 0x2e, 0x0f, 0x1f, 0x84, 0, 0, 0, 0, 0, 0x64, 0x48, 0x8b, 0x04,
        0x25, 0, 0, 0, 0},
       true},
      {"ie mov to le", true, true, {0x48, 0x8b, 0x05, R, R, R, R}, R_X86_64_GOTTPOFF, 3,
       {0x48, 0xc7, 0xc0, 0x44, 0x33, 0x22, 0x11}, false},
      {"ie mov r9 to le", true, true, {0x4c, 0x8b, 0x0d, R, R, R, R}, R_X86_64_GOTTPOFF, 3,
       {0x49, 0xc7, 0xc1, 0x44, 0x33, 0x22, 0x11}, false},
      {"ie add r12 to le", true, true, {0x4c, 0x03, 0x25, R, R, R, R}, R_X86_64_GOTTPOFF, 3,
       {0x49, 0x81, 0xc4, 0x44, 0x33, 0x22, 0x11}, false},
      {"ie add rax to le", true, true, {0x48, 0x03, 0x05, R, R, R, R}, R_X86_64_GOTTPOFF, 3,
       {0x48, 0x8d, 0x80, 0x44, 0x33, 0x22, 0x11}, false},
      {"ie x32 add r8d to le", true, false, {0x44, 0x03, 0x05, R, R, R, R}, R_X86_64_GOTTPOFF,
       3, {0x45, 0x8d, 0x80, 0x44, 0x33, 0x22, 0x11}, false},
      {"desc lea rax to le", true, true, {0x48, 0x8d, 0x05, R, R, R, R},
       R_X86_64_GOTPC32_TLSDESC, 3, {0x48, 0xc7, 0xc0, 0x44, 0x33, 0x22, 0x11}, false},
      {"desc call to le", true, true, {0xff, 0x10}, R_X86_64_TLSDESC_CALL, 0, {0x66, 0x90},
       false},
      {"gd to ie", false, true,
       {0x66, 0x48, 0x8d, 0x3d, R, R, R, R, 0x66, 0x66, 0x48, 0xe8, R, R, R, R}, R_X86_64_TLSGD,
       4,
       {0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0, 0x48, 0x03, 0x05, 0x38, 0x33, 0x22, 0x11},
       true},
      {"desc lea to ie", false, true, {0x48, 0x8d, 0x05, R, R, R, R}, R_X86_64_GOTPC32_TLSDESC,
       3, {0x48, 0x8b, 0x05, 0x40, 0x33, 0x22, 0x11}, false},
      {"desc call to ie", false, true, {0xff, 0x10}, R_X86_64_TLSDESC_CALL, 0, {0x66, 0x90},
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    bytes code = c.code;
    bool skip = !c.skip;
    const bool ok = c.to_le ? elf_x86_64_tls_to_le(code.data(), code.size(), c.off, c.type,
                                                   c.abi64, V, &skip)
                            : elf_x86_64_tls_to_ie(code.data(), code.size(), c.off, c.type,
                                                   c.abi64, V, &skip);
    ASSERT_TRUE(ok);
    EXPECT_EQ(code, c.expect);
    EXPECT_EQ(skip, c.skip);
    // Cut short by one byte, the rewrite refuses and leaves the bytes.
    bytes cut = c.code;
    const bool cut_ok = c.to_le ? elf_x86_64_tls_to_le(cut.data(), cut.size() - 1, c.off,
                                                       c.type, c.abi64, V, &skip)
                                : elf_x86_64_tls_to_ie(cut.data(), cut.size() - 1, c.off,
                                                       c.type, c.abi64, V, &skip);
    EXPECT_FALSE(cut_ok);
    EXPECT_EQ(cut, c.code);
  }
}

TEST(ElfX86_64Tls, Decisions) {
  tls_fixture f;
  ASSERT_TRUE(f.obj64.ok);
  f.call_target("__tls_get_addr");
  const bytes gd = {0x66, 0x48, 0x8d, 0x3d, R, R, R, R, 0x66, 0x66, 0x48, 0xe8, R, R, R, R};
  elf_link_hash_entry *const global =
      elf_link_hash_lookup(&f.htab->elf, "tv", true, true, false);
  global->type = STT_TLS;
  struct Case {
    const char *what;
    output_type type;
    bool local, relocating;
    int kind;
    unsigned expect;
  } const cases[] = {
      {"local in an executable", type_pde, true, false, GOT_KIND_TLS_GD, R_X86_64_TPOFF32},
      {"global at scan", type_pde, false, false, GOT_KIND_TLS_GD, R_X86_64_GOTTPOFF},
      {"global relocated", type_pde, false, true, GOT_KIND_TLS_IE, R_X86_64_TPOFF32},
      {"shared library", type_dll, false, false, GOT_KIND_TLS_GD, R_X86_64_TLSGD},
      {"shared library, kind ie", type_dll, false, true, GOT_KIND_TLS_IE, R_X86_64_GOTTPOFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    f.info.type = c.type;
    asection sec{};
    sec.size = gd.size();
    Elf_Internal_Rela rel[2] = {};
    rel[0].r_offset = 4;
    rel[1].r_info = (zel_vma{1} << 32) | R_X86_64_PLT32;
    unsigned type = R_X86_64_TLSGD;
    ASSERT_TRUE(elf_x86_64_tls_transition(&f.info, f.obj64.azel, &sec, gd.data(), &f.symtab,
                                          f.hashes, &type, c.kind, rel, rel + 2,
                                          c.local ? nullptr : global, 3, c.relocating));
    EXPECT_EQ(type, c.expect);
  }
  // Code that is no general-dynamic sequence fails with the message.
  f.info.type = type_pde;
  bytes bad = gd;
  bad[0] = 0x90;
  asection sec{};
  sec.name = ".text";
  sec.size = bad.size();
  sec.owner = f.obj64.azel;
  Elf_Internal_Rela rel[2] = {};
  rel[0].r_offset = 4;
  rel[1].r_info = (zel_vma{1} << 32) | R_X86_64_PLT32;
  unsigned type = R_X86_64_TLSGD;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(elf_x86_64_tls_transition(&f.info, f.obj64.azel, &sec, bad.data(), &f.symtab,
                                         f.hashes, &type, GOT_KIND_TLS_GD, rel, rel + 2, global, 3,
                                         false));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(type, R_X86_64_TLSGD);
  EXPECT_EQ(zel_get_error(), zel_error_bad_value);
  EXPECT_NE(err.find(": TLS transition from R_X86_64_TLSGD to R_X86_64_GOTTPOFF against `tv' at "
                     "0x4 in section `.text' failed"),
            std::string::npos)
      << err;
}

}  // namespace
