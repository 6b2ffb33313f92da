// The i386 back end's link hash table, its entries and local IFUNC
// entries, and the TLS access-model transitions with their instruction
// checks and rewrites.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "elf-zel-more.h"
#include "elf-zel-write.h"
#include "elf-x86.h"
#include "elf32-i386.h"
#include "libzel-internal.h"

zel_hash_entry *elf_i386_link_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                           const char *string) {
  return _zel_elf_x86_link_hash_newfunc<elf_i386_link_hash_entry>(entry, table, string,
                                                                  I386_GOT_UNKNOWN);
}

zel_link_hash_table *elf_i386_link_hash_table_create(zel *azel) {
  elf_i386_link_hash_table *const ret =
      _zel_elf_x86_link_hash_table_create<elf_i386_link_hash_table, elf_i386_link_hash_entry>(
          azel, elf_i386_link_hash_newfunc, I386_ELF_DATA, elf_i386_link_hash_table_free);
  return ret != nullptr ? &ret->elf.root : nullptr;
}

void elf_i386_link_hash_table_free(zel *output) {
  _zel_elf_x86_link_hash_table_free<elf_i386_link_hash_table>(output);
}

elf_link_hash_entry *elf_i386_get_local_sym_hash(elf_i386_link_hash_table *htab, zel *input,
                                                 const Elf_Internal_Rela *rel, bool create) {
  return _zel_elf_x86_get_local_sym_hash<elf_i386_link_hash_entry>(
      htab->loc_hash_table, htab->loc_hash_memory, input, ELF32_R_SYM(rel->r_info), create);
}

void elf_i386_copy_indirect_symbol(zel_link_info *info, elf_link_hash_entry *dir,
                                   elf_link_hash_entry *ind) {
  _zel_elf_x86_copy_indirect_symbol<elf_i386_link_hash_entry>(info, dir, ind, I386_ELF_DATA,
                                                              I386_GOT_UNKNOWN);
}

bool elf_i386_resolved_to_zero(const zel_link_info *info, bool got_reloc,
                               const elf_i386_link_hash_entry *eh) {
  const elf_i386_link_hash_table *const htab = elf_i386_hash_table(info);
  return _zel_elf_x86_resolved_to_zero(info, htab != nullptr ? htab->interp : nullptr, got_reloc,
                                       eh);
}

bool elf_i386_fixup_symbol(zel_link_info *info, elf_link_hash_entry *h) {
  if (h->dynindx == -1) return true;
  elf_i386_link_hash_entry *const eh = elf_i386_hash_entry(h);
  if (elf_i386_resolved_to_zero(info, eh->has_got_reloc, eh))
    _zel_elf_x86_drop_dynamic_symbol(info, h);
  return true;
}

// ---------------------------------------------------------------------------
// TLS transitions.

namespace {

constexpr char TLS_GET_ADDR[] = "___tls_get_addr";

bool check_tls_transition(zel *azel, asection *sec, const zel_byte *contents,
                          Elf_Internal_Shdr *symtab_hdr, elf_link_hash_entry **sym_hashes,
                          unsigned int r_type, const Elf_Internal_Rela *rel,
                          const Elf_Internal_Rela *relend) {
  const zel_vma offset = rel->r_offset;
  const zel_vma size = sec->size;
  switch (r_type) {
    case R_386_TLS_GD:
    case R_386_TLS_LDM: {
      if (offset < 2 || rel + 1 >= relend) return false;
      const zel_vma call = offset + 4;
      bool indirect = false;
      if (r_type == R_386_TLS_GD) {
        if (!elf_x86_inside(size, offset - 2, 12)) return false;
        const unsigned type = contents[offset - 2];
        const unsigned val = contents[offset - 1];
        const unsigned reg = val & 7;
        if (type == 0x04) {
          // lea 0(,%ebx,1), %eax; call ___tls_get_addr@PLT
          if (offset < 3 || contents[offset - 3] != 0x8d || val != 0x1d ||
              contents[call] != 0xe8)
            return false;
        } else if (type == 0x8d) {
          if ((val & 0xf8) != 0x80 || reg == 0 || reg == 4) return false;
          if (reg == 3 && contents[call] == 0xe8 && contents[call + 5] == 0x90) {
          } else if (elf_x86_bytes_at(contents, call, {0x67, 0xe8})) {
          } else if (contents[call] == 0xff && (contents[call + 1] & 0xf8) == 0x90 &&
                     (contents[call + 1] & 7) == reg) {
            indirect = true;
          } else {
            return false;
          }
        } else {
          return false;
        }
      } else {
        if (!elf_x86_inside(size, offset - 2, 11)) return false;
        if (contents[offset - 2] != 0x8d) return false;
        const unsigned val = contents[offset - 1];
        const unsigned reg = val & 7;
        if (reg == 3 && contents[call] == 0xe8) {
        } else if (elf_x86_bytes_at(contents, call, {0x67, 0xe8})) {
        } else if (contents[call] == 0xff && (contents[call + 1] & 0xf8) == 0x90 &&
                   (contents[call + 1] & 7) == reg && (val & 0xf8) == 0x80 && reg != 4) {
          indirect = true;
        } else {
          return false;
        }
      }
      const unsigned long r_symndx = ELF32_R_SYM(rel[1].r_info);
      if (r_symndx < symtab_hdr->sh_info || sym_hashes == nullptr) return false;
      elf_link_hash_entry *const h = sym_hashes[r_symndx - symtab_hdr->sh_info];
      if (h == nullptr || h->root.root.string == nullptr) return false;
      elf_i386_link_hash_entry *const eh = elf_i386_hash_entry(h);
      if (eh->tls_get_addr == 2)
        eh->tls_get_addr =
            std::strncmp(h->root.root.string, TLS_GET_ADDR, sizeof TLS_GET_ADDR - 1) == 0;
      if (eh->tls_get_addr != 1) return false;
      const unsigned next = static_cast<unsigned>(ELF32_R_TYPE(rel[1].r_info));
      if (indirect) return next == R_386_GOT32X;
      return next == R_386_PC32 || next == R_386_PLT32;
    }
    case R_386_TLS_IE: {
      if (offset < 1 || !elf_x86_inside(size, offset, 4)) return false;
      const unsigned val = contents[offset - 1];
      if (val == 0xa1) return true;
      if (offset < 2) return false;
      const unsigned type = contents[offset - 2];
      return (type == 0x8b || type == 0x03) && (val & 0xc7) == 0x05;
    }
    case R_386_TLS_GOTIE:
    case R_386_TLS_IE_32: {
      if (offset < 2 || !elf_x86_inside(size, offset, 4)) return false;
      const unsigned val = contents[offset - 1];
      if ((val & 0xc0) != 0x80 || (val & 7) == 4) return false;
      const unsigned type = contents[offset - 2];
      return type == 0x8b || type == 0x2b || type == 0x03;
    }
    case R_386_TLS_GOTDESC:
      if (offset < 2 || !elf_x86_inside(size, offset, 4)) return false;
      return contents[offset - 2] == 0x8d && (contents[offset - 1] & 0xc7) == 0x83;
    case R_386_TLS_DESC_CALL:
      return elf_x86_inside(size, offset, 2) && elf_x86_bytes_at(contents, offset, {0xff, 0x10});
    default:
      // Only the types above reach the check.
      return false;
  }
}

}  // namespace

bool elf_i386_tls_transition(zel_link_info *info, zel *azel, asection *sec,
                             const zel_byte *contents, Elf_Internal_Shdr *symtab_hdr,
                             elf_link_hash_entry **sym_hashes, unsigned int *r_type,
                             unsigned int tls_type, const Elf_Internal_Rela *rel,
                             const Elf_Internal_Rela *relend, elf_link_hash_entry *h,
                             unsigned long r_symndx, bool from_relocate_section) {
  const unsigned int from_type = *r_type;
  unsigned int to_type = from_type;
  bool check = true;
  if (h != nullptr && (h->type == STT_FUNC || h->type == STT_GNU_IFUNC)) return true;
  const bool executable = zel_link_executable(info);

  switch (from_type) {
    case R_386_TLS_GD:
    case R_386_TLS_GOTDESC:
    case R_386_TLS_DESC_CALL:
    case R_386_TLS_IE_32:
    case R_386_TLS_IE:
    case R_386_TLS_GOTIE:
      if (executable) {
        if (h == nullptr)
          to_type = R_386_TLS_LE_32;
        else if (from_type != R_386_TLS_IE && from_type != R_386_TLS_GOTIE)
          to_type = R_386_TLS_IE_32;
      }
      if (from_relocate_section) {
        unsigned int new_to_type = to_type;
        if (executable && h != nullptr && h->dynindx == -1 && i386_got_ie(tls_type))
          new_to_type = R_386_TLS_LE_32;
        if (to_type == R_386_TLS_GD || to_type == R_386_TLS_GOTDESC ||
            to_type == R_386_TLS_DESC_CALL) {
          if (tls_type == I386_GOT_TLS_IE_POS)
            new_to_type = R_386_TLS_GOTIE;
          else if (i386_got_ie(tls_type))
            new_to_type = R_386_TLS_IE_32;
        }
        // Only a transition that the scan did not test is tested again.
        check = new_to_type != to_type && from_type == to_type;
        to_type = new_to_type;
      }
      break;
    case R_386_TLS_LDM:
      if (executable) to_type = R_386_TLS_LE_32;
      break;
    default:
      return true;
  }
  if (from_type == to_type) return true;

  if (check && (contents == nullptr || !check_tls_transition(azel, sec, contents, symtab_hdr,
                                                             sym_hashes, from_type, rel, relend))) {
    const char *name;
    if (h != nullptr) {
      name = h->root.root.string;
    } else {
      elf_i386_link_hash_table *const htab = elf_i386_hash_table(info);
      name = "*unknown*";
      if (htab != nullptr) {
        Elf_Internal_Sym *const isym = zel_sym_from_r_symndx(&htab->sym_cache, azel, r_symndx);
        const char *const n =
            isym != nullptr ? zel_elf_sym_name(azel, symtab_hdr, isym, nullptr) : nullptr;
        if (n != nullptr) name = n;
      }
    }
    _zel_error_handler(
        "%B: TLS transition from %s to %s against `%s' at 0x%lx in section `%A' failed", azel,
        sec, elf_i386_rtype_to_howto(azel, from_type)->name,
        elf_i386_rtype_to_howto(azel, to_type)->name, name,
        static_cast<unsigned long>(rel->r_offset));
    zel_set_error(zel_error_bad_value);
    return false;
  }
  *r_type = to_type;
  return true;
}

// ---------------------------------------------------------------------------
// Rewrites. Each checks the whole span it touches before writing.

bool elf_i386_rewrite_gd_le(zel_byte *contents, zel_vma size, zel_vma r_offset, zel_vma tpoff) {
  if (r_offset < 2 || r_offset > size) return false;
  const zel_vma roff = r_offset + (contents[r_offset - 2] == 0x04 ? 5 : 6);
  if (roff < 8 || !elf_x86_inside(size, roff - 8, 12)) return false;
  static constexpr zel_byte le[] = {0x65, 0xa1, 0, 0, 0, 0, 0x81, 0xe8};
  std::memcpy(contents + roff - 8, le, sizeof le);
  zel_putl32(tpoff, contents + roff);
  return true;
}

bool elf_i386_rewrite_ldm_le(zel_byte *contents, zel_vma size, zel_vma r_offset) {
  if (r_offset < 2 || !elf_x86_inside(size, r_offset, 5)) return false;
  const unsigned call = contents[r_offset + 4];
  if (call == 0xff || call == 0x67) {
    // The indirect and the prefixed call take one byte more.
    static constexpr zel_byte le[] = {0x65, 0xa1, 0, 0, 0, 0, 0x8d, 0xb6, 0, 0, 0, 0};
    if (!elf_x86_inside(size, r_offset - 2, sizeof le)) return false;
    std::memcpy(contents + r_offset - 2, le, sizeof le);
  } else {
    static constexpr zel_byte le[] = {0x65, 0xa1, 0, 0, 0, 0, 0x90, 0x8d, 0x74, 0x26, 0};
    if (!elf_x86_inside(size, r_offset - 2, sizeof le)) return false;
    std::memcpy(contents + r_offset - 2, le, sizeof le);
  }
  return true;
}

bool elf_i386_rewrite_gd_ie(zel_byte *contents, zel_vma size, zel_vma r_offset, bool pos,
                            zel_vma got_offset) {
  if (r_offset < 2 || r_offset > size) return false;
  zel_vma roff;
  unsigned reg;
  if (contents[r_offset - 2] == 0x04) {
    if (r_offset < 3) return false;
    roff = r_offset - 3;
    reg = (contents[r_offset - 1] >> 3) & 7;
  } else {
    roff = r_offset - 2;
    reg = contents[r_offset - 1] & 7;
  }
  if (!elf_x86_inside(size, roff, 12)) return false;
  static constexpr zel_byte ie[] = {0x65, 0xa1, 0, 0, 0, 0, 0x2b, 0x80, 0, 0, 0, 0};
  std::memcpy(contents + roff, ie, sizeof ie);
  contents[roff + 7] = static_cast<zel_byte>(0x80 | reg);
  if (pos) contents[roff + 6] = 0x03;
  zel_putl32(got_offset, contents + roff + 8);
  return true;
}

bool elf_i386_rewrite_ie_le(zel_byte *contents, zel_vma size, zel_vma r_offset,
                            unsigned int r_type, zel_vma tpoff) {
  if (r_offset < 1 || !elf_x86_inside(size, r_offset, 4)) return false;
  const unsigned val = contents[r_offset - 1];
  if (r_type == R_386_TLS_IE && val == 0xa1) {
    contents[r_offset - 1] = 0xb8;
  } else {
    if (r_offset < 2) return false;
    const unsigned type = contents[r_offset - 2];
    const unsigned reg = (val >> 3) & 7;
    if (r_type == R_386_TLS_IE) {
      if (type == 0x8b)
        contents[r_offset - 2] = 0xc7;
      else if (type == 0x03)
        contents[r_offset - 2] = 0x81;
      else
        return false;
      contents[r_offset - 1] = static_cast<zel_byte>(0xc0 | reg);
    } else if (type == 0x8b) {
      contents[r_offset - 2] = 0xc7;
      contents[r_offset - 1] = static_cast<zel_byte>(0xc0 | reg);
    } else if (type == 0x2b) {
      contents[r_offset - 2] = 0x81;
      contents[r_offset - 1] = static_cast<zel_byte>(0xe8 | reg);
    } else if (type == 0x03) {
      contents[r_offset - 2] = 0x81;
      contents[r_offset - 1] = static_cast<zel_byte>(0xc0 | reg);
    } else {
      return false;
    }
  }
  zel_putl32(tpoff, contents + r_offset);
  return true;
}
