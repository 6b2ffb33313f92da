// x86-64 TLS access-model transitions: whether the code at a TLS
// relocation is a sequence that can be rewritten, and the rewrites to local
// exec and to initial exec.
#include <cstring>
#include <initializer_list>

#include "elf-zel-more.h"
#include "elf/x86-64.h"
#include "elf64-x86-64.h"

namespace {

void put32(zel_byte *p, zel_vma v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<zel_byte>(v >> (8 * i));
}

// Whether `name` is the TLS address function, versioned or not.
bool is_tls_get_addr(const char *name) {
  return name != nullptr && std::strncmp(name, "__tls_get_addr", 14) == 0;
}

// Writes `bytes` at `from` when they fit within `size`.
bool write(zel_byte *contents, zel_vma size, zel_vma from, const zel_byte *bytes, zel_vma len) {
  if (!elf_x86_inside(size, from, len)) return false;
  std::memcpy(contents + from, bytes, len);
  return true;
}

// Rewrites the general-dynamic sequence of the TLSGD field at `roff` (its
// large-model, 64-bit ABI or x32 form) into a load of the thread pointer
// and the instruction `op`, `modrm` of %rax: an lea of the offset from the
// thread pointer for local exec, an add of the GOT slot for initial exec.
// Its field takes `value`, from which a pc-relative one (the GOT slot's
// distance from the relocated place) loses the distance from that place to
// the end of the instruction.  False, with nothing written, where the form
// does not fit the section.
bool rewrite_general_dynamic(zel_byte *contents, zel_vma size, zel_vma roff, bool abi64,
                             zel_byte op, zel_byte modrm, zel_vma value, bool pc_relative) {
  static constexpr zel_byte large[] = {0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0, 0x48, 0,
                                       0,    0,    0,    0,    0,    0x66, 0x0f, 0x1f, 0x44,
                                       0,    0};
  static constexpr zel_byte form64[] = {0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0,
                                        0,    0x48, 0,    0,    0,    0, 0, 0};
  static constexpr zel_byte form32[] = {0x64, 0x8b, 0x04, 0x25, 0, 0, 0, 0,
                                        0x48, 0,    0,    0,    0, 0, 0};
  if (roff < 3 || !elf_x86_inside(size, roff, 6)) return false;
  if (abi64 && contents[roff + 5] != 0xb8 && roff < 4) return false;
  const bool large_model = abi64 && contents[roff + 5] == 0xb8;
  zel_vma field;
  if (large_model) {
    if (!write(contents, size, roff - 3, large, sizeof large)) return false;
    field = roff + 9;
  } else if (abi64) {
    if (!write(contents, size, roff - 4, form64, sizeof form64)) return false;
    field = roff + 8;
  } else {
    if (!write(contents, size, roff - 3, form32, sizeof form32)) return false;
    field = roff + 8;
  }
  contents[field - 2] = op;
  contents[field - 1] = modrm;
  put32(contents + field, pc_relative ? value - (field - roff + 4) : value);
  return true;
}

}  // namespace

bool elf_x86_64_check_tls_transition(zel *azel, zel_link_info *, asection *sec,
                                     const zel_byte *contents, Elf_Internal_Shdr *symtab_hdr,
                                     elf_link_hash_entry **sym_hashes, unsigned int r_type,
                                     const Elf_Internal_Rela *rel,
                                     const Elf_Internal_Rela *relend) {
  const zel_vma off = rel->r_offset;
  const zel_vma size = sec->size;
  const bool abi64 = get_elf_backend_data(azel)->s->elfclass == ELFCLASS64;
  auto r_sym = [&](zel_vma info) { return abi64 ? info >> 32 : info >> 8; };
  auto r_type_of = [&](zel_vma info) {
    return static_cast<unsigned>(abi64 ? info & 0xffffffff : info & 0xff);
  };

  switch (r_type) {
    case R_X86_64_TLSGD:
    case R_X86_64_TLSLD: {
      if (rel + 1 >= relend) return false;
      bool indirect = false, large = false;
      if (r_type == R_X86_64_TLSGD) {
        // The call's relocation ends the 16-byte sequence at off + 12.
        if (!elf_x86_inside(size, off, 12)) return false;
        const zel_byte *const call = contents + off + 4;
        const bool known = (indirect = elf_x86_bytes_at(call, 0, {0x66, 0x48, 0xff, 0x15})) ||
                           elf_x86_bytes_at(call, 0, {0x66, 0x48, 0x67, 0xe8}) ||
                           elf_x86_bytes_at(call, 0, {0x66, 0x66, 0x48, 0xe8});
        if (known) {
          if (abi64 ? off < 4 || !elf_x86_bytes_at(contents, off - 4, {0x66, 0x48, 0x8d, 0x3d})
                    : off < 3 || !elf_x86_bytes_at(contents, off - 3, {0x48, 0x8d, 0x3d}))
            return false;
        } else {
          large = true;
        }
      } else {
        // The rewrite writes 13 bytes from off - 3 for the indirect and
        // prefixed calls, 12 for the direct one.
        if (off < 3 || !elf_x86_inside(size, off, 9) ||
            !elf_x86_bytes_at(contents, off - 3, {0x48, 0x8d, 0x3d}))
          return false;
        const zel_byte *const call = contents + off + 4;
        if (call[0] == 0xe8) {
        } else if (call[0] == 0xff && call[1] == 0x15) {
          indirect = true;
          if (!elf_x86_inside(size, off, 10)) return false;
        } else if (call[0] == 0x67 && call[1] == 0xe8) {
          if (!elf_x86_inside(size, off, 10)) return false;
        } else {
          large = true;
        }
      }
      if (large) {
        if (!abi64 || !elf_x86_inside(size, off, 19) || off < 3 ||
            !elf_x86_bytes_at(contents, off - 3, {0x48, 0x8d, 0x3d}))
          return false;
        const zel_byte *const call = contents + off + 4;
        if (!elf_x86_bytes_at(call, 0, {0x48, 0xb8}) || call[11] != 0x01 || call[13] != 0xff ||
            call[14] != 0xd0 ||
            !((call[10] == 0x48 && call[12] == 0xd8) || (call[10] == 0x4c && call[12] == 0xf8)))
          return false;
      }
      const zel_vma sym = r_sym(rel[1].r_info);
      if (sym < symtab_hdr->sh_info || sym_hashes == nullptr) return false;
      elf_link_hash_entry *const h = sym_hashes[sym - symtab_hdr->sh_info];
      if (h == nullptr || h->root.root.string == nullptr) return false;
      elf_x86_64_link_hash_entry *const eh = elf_x86_64_hash_entry(h);
      if (eh->tls_get_addr == 2) eh->tls_get_addr = is_tls_get_addr(h->root.root.string);
      if (eh->tls_get_addr != 1) return false;
      const unsigned next = r_type_of(rel[1].r_info);
      if (large) return next == R_X86_64_PLTOFF64;
      if (indirect) return next == R_X86_64_GOTPCRELX;
      return next == R_X86_64_PC32 || next == R_X86_64_PLT32;
    }
    case R_X86_64_GOTTPOFF: {
      // The rewrite writes the 4-byte field at off and the bytes before it.
      if (!elf_x86_inside(size, off, 4)) return false;
      if (off >= 3) {
        if (abi64 && contents[off - 3] != 0x48 && contents[off - 3] != 0x4c) return false;
      } else if (abi64 || off < 2) {
        return false;
      }
      const zel_byte op = contents[off - 2];
      return (op == 0x8b || op == 0x03) && (contents[off - 1] & 0xc7) == 0x05;
    }
    case R_X86_64_GOTPC32_TLSDESC:
      return off >= 3 && elf_x86_inside(size, off, 4) && (contents[off - 3] & 0xfb) == 0x48 &&
             contents[off - 2] == 0x8d && (contents[off - 1] & 0xc7) == 0x05;
    case R_X86_64_TLSDESC_CALL:
      return elf_x86_inside(size, off, 2) && contents[off] == 0xff && contents[off + 1] == 0x10;
    default:
      zel_abort();
  }
}

zel_vma elf_x86_64_dtpoff_base(zel_link_info *info) {
  const elf_link_hash_table *const htab = elf_hash_table(info);
  return htab == nullptr || htab->tls_sec == nullptr ? 0 : htab->tls_sec->vma;
}

zel_vma elf_x86_64_tpoff(zel_link_info *info, zel_vma address) {
  const elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr || htab->tls_sec == nullptr) return 0;
  const zel_vma align = get_elf_backend_data(info->output_zel)->static_tls_alignment;
  const zel_vma size = (htab->tls_size + align - 1) / align * align;
  return address - size - htab->tls_sec->vma;
}

bool elf_x86_64_tls_transition(zel_link_info *info, zel *azel, asection *sec,
                               const zel_byte *contents, Elf_Internal_Shdr *symtab_hdr,
                               elf_link_hash_entry **sym_hashes, unsigned int *r_type,
                               int tls_type, const Elf_Internal_Rela *rel,
                               const Elf_Internal_Rela *relend, elf_link_hash_entry *h,
                               unsigned long r_symndx, bool from_relocate_section) {
  if (h != nullptr && (h->type == STT_FUNC || h->type == STT_GNU_IFUNC)) return true;
  const unsigned from_type = *r_type;
  unsigned to_type = from_type;
  bool check = true;
  switch (from_type) {
    case R_X86_64_TLSGD:
    case R_X86_64_GOTPC32_TLSDESC:
    case R_X86_64_TLSDESC_CALL:
    case R_X86_64_GOTTPOFF:
      if (zel_link_executable(info)) to_type = h == nullptr ? R_X86_64_TPOFF32 : R_X86_64_GOTTPOFF;
      if (from_relocate_section) {
        unsigned new_to = to_type;
        if (zel_link_executable(info) && h != nullptr && h->dynindx == -1 &&
            tls_type == GOT_KIND_TLS_IE)
          new_to = R_X86_64_TPOFF32;
        else if ((to_type == R_X86_64_TLSGD || to_type == R_X86_64_GOTPC32_TLSDESC ||
                  to_type == R_X86_64_TLSDESC_CALL) &&
                 tls_type == GOT_KIND_TLS_IE)
          new_to = R_X86_64_GOTTPOFF;
        // The scan checked the code of the first transition already.
        check = new_to != to_type && from_type == to_type;
        to_type = new_to;
      }
      break;
    case R_X86_64_TLSLD:
      if (zel_link_executable(info)) to_type = R_X86_64_TPOFF32;
      break;
    default:
      return true;
  }
  if (from_type == to_type) return true;
  if (check && !elf_x86_64_check_tls_transition(azel, info, sec, contents, symtab_hdr, sym_hashes,
                                                from_type, rel, relend)) {
    const char *name = "*unknown*";
    elf_x86_64_link_hash_table *const htab = elf_x86_64_hash_table(info);
    if (h != nullptr) {
      name = h->root.root.string;
    } else if (htab != nullptr) {
      Elf_Internal_Sym *const isym = zel_sym_from_r_symndx(&htab->sym_cache, azel, r_symndx);
      if (isym != nullptr) name = zel_elf_sym_name(azel, symtab_hdr, isym, nullptr);
      if (name == nullptr) name = "*unknown*";
    }
    const reloc_howto_type *const from = elf_x86_64_rtype_to_howto(azel, from_type);
    const reloc_howto_type *const to = elf_x86_64_rtype_to_howto(azel, to_type);
    _zel_error_handler("%B: TLS transition from %s to %s against `%s' at 0x%lx in section `%A' "
                       "failed",
                       azel, sec, from != nullptr ? from->name : "?",
                       to != nullptr ? to->name : "?", name,
                       static_cast<unsigned long>(rel->r_offset));
    zel_set_error(zel_error_bad_value);
    return false;
  }
  *r_type = to_type;
  return true;
}

bool elf_x86_64_tls_to_le(zel_byte *contents, zel_vma size, zel_vma roff, unsigned int old_type,
                          bool abi64, zel_vma tpoff, bool *skip_next) {
  *skip_next = false;
  switch (old_type) {
    case R_X86_64_TLSGD:
      // lea tpoff(%rax), %rax
      if (!rewrite_general_dynamic(contents, size, roff, abi64, 0x8d, 0x80, tpoff, false))
        return false;
      *skip_next = true;
      return true;
    case R_X86_64_TLSLD: {
      static constexpr zel_byte large[] = {0x66, 0x66, 0x66, 0x66, 0x2e, 0x0f, 0x1f, 0x84,
                                           0,    0,    0,    0,    0,    0x64, 0x48, 0x8b,
                                           0x04, 0x25, 0,    0,    0,    0};
      static constexpr zel_byte long64[] = {0x66, 0x66, 0x66, 0x66, 0x64, 0x48, 0x8b,
                                            0x04, 0x25, 0,    0,    0,    0};
      static constexpr zel_byte short64[] = {0x66, 0x66, 0x66, 0x64, 0x48, 0x8b,
                                             0x04, 0x25, 0,    0,    0,    0};
      static constexpr zel_byte long32[] = {0x66, 0x0f, 0x1f, 0x40, 0x00, 0x64, 0x8b,
                                            0x04, 0x25, 0,    0,    0,    0};
      static constexpr zel_byte short32[] = {0x0f, 0x1f, 0x40, 0x00, 0x64, 0x8b,
                                             0x04, 0x25, 0,    0,    0,    0};
      if (roff < 3 || !elf_x86_inside(size, roff, 6)) return false;
      const bool prefixed = contents[roff + 4] == 0xff || contents[roff + 4] == 0x67;
      const zel_byte *form;
      zel_vma len;
      if (abi64 && contents[roff + 5] == 0xb8) {
        form = large, len = sizeof large;
      } else if (abi64) {
        form = prefixed ? long64 : short64, len = prefixed ? sizeof long64 : sizeof short64;
      } else {
        form = prefixed ? long32 : short32, len = prefixed ? sizeof long32 : sizeof short32;
      }
      if (!write(contents, size, roff - 3, form, len)) return false;
      *skip_next = true;
      return true;
    }
    case R_X86_64_GOTPC32_TLSDESC:
      if (roff < 3 || !elf_x86_inside(size, roff, 4)) return false;
      contents[roff - 3] = static_cast<zel_byte>(0x48 | ((contents[roff - 3] >> 2) & 1));
      contents[roff - 1] = static_cast<zel_byte>(0xc0 | ((contents[roff - 1] >> 3) & 7));
      contents[roff - 2] = 0xc7;
      put32(contents + roff, tpoff);
      return true;
    case R_X86_64_TLSDESC_CALL:
      if (!elf_x86_inside(size, roff, 2)) return false;
      contents[roff] = 0x66;
      contents[roff + 1] = 0x90;
      return true;
    case R_X86_64_GOTTPOFF: {
      if (roff < 2 || !elf_x86_inside(size, roff, 4)) return false;
      const unsigned val = roff >= 3 ? contents[roff - 3] : 0;
      const unsigned type = contents[roff - 2];
      const unsigned reg = contents[roff - 1] >> 3;
      auto set_rex = [&](unsigned from, unsigned to) {
        if (roff >= 3 && val == from) contents[roff - 3] = static_cast<zel_byte>(to);
      };
      if (type == 0x8b || reg == 4) {
        set_rex(0x4c, 0x49);
        if (!abi64) set_rex(0x44, 0x41);
        contents[roff - 2] = type == 0x8b ? 0xc7 : 0x81;
        contents[roff - 1] = static_cast<zel_byte>(type == 0x8b ? 0xc0 | reg : 0xc4);
      } else {
        set_rex(0x4c, 0x4d);
        if (!abi64) set_rex(0x44, 0x45);
        contents[roff - 2] = 0x8d;
        contents[roff - 1] = static_cast<zel_byte>(0x80 | reg | (reg << 3));
      }
      put32(contents + roff, tpoff);
      return true;
    }
    default:
      return false;
  }
}

bool elf_x86_64_tls_to_ie(zel_byte *contents, zel_vma size, zel_vma roff, unsigned int old_type,
                          bool abi64, zel_vma got_from_place, bool *skip_next) {
  *skip_next = false;
  switch (old_type) {
    case R_X86_64_TLSGD:
      // add slot(%rip), %rax
      if (!rewrite_general_dynamic(contents, size, roff, abi64, 0x03, 0x05, got_from_place, true))
        return false;
      *skip_next = true;
      return true;
    case R_X86_64_GOTPC32_TLSDESC:
      if (roff < 2 || !elf_x86_inside(size, roff, 4)) return false;
      contents[roff - 2] = 0x8b;
      put32(contents + roff, got_from_place - 4);
      return true;
    case R_X86_64_TLSDESC_CALL:
      if (!elf_x86_inside(size, roff, 2)) return false;
      contents[roff] = 0x66;
      contents[roff + 1] = 0x90;
      return true;
    default:
      return false;
  }
}
