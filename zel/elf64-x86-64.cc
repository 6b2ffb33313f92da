// The x86-64 ELF back end (x86-64, x32, L1OM, K1OM): the relocation howtos
// and their lookups, the PLT layouts, the per-file data, the back-end
// records and target vectors, core notes, synthetic PLT symbols and the
// large-model sections.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "elf-zel-more.h"
#include "elf-x86.h"
#include "elf-zel-write.h"
#include "elf/i386.h"
#include "elf64-x86-64.h"
#include "elf/x86-64.h"
#include "libzel-internal.h"
#include "zel-reloc-codes.h"
#include "zel-reloc-engine.h"

namespace {

using namespace elf_x86_howto_fields;

// A RELA target: the addend is in the record, never partly in place.
constexpr reloc_howto_type howto(unsigned int type, int size, unsigned int bitsize, bool pcrel,
                                 complain_overflow overflow, zel_vma mask, const char *name,
                                 elf_x86_special_function special = zel_elf_generic_reloc) {
  return _zel_elf_x86_howto(type, size, bitsize, pcrel, overflow, special, name, false, mask);
}

constexpr reloc_howto_type quad(unsigned int type, bool pcrel, complain_overflow overflow,
                                const char *name) {
  return howto(type, SIZE_QUAD, 64, pcrel, overflow, MASK_64, name);
}
constexpr reloc_howto_type word(unsigned int type, bool pcrel, complain_overflow overflow,
                                const char *name) {
  return howto(type, SIZE_LONG, 32, pcrel, overflow, MASK_32, name);
}

constexpr complain_overflow DONT = complain_overflow_dont;
constexpr complain_overflow BITFIELD = complain_overflow_bitfield;
constexpr complain_overflow SIGNED = complain_overflow_signed;
constexpr complain_overflow UNSIGNED = complain_overflow_unsigned;

// Rows 0 to 42 stand at their type, the virtual-table rows 207 below theirs,
// and the last row is the x32 form of R_X86_64_32.
constexpr std::size_t X32_32_ROW = 45;

constexpr reloc_howto_type x86_64_elf_howto_table[] = {
    howto(R_X86_64_NONE, SIZE_NONE, 0, ABSOLUTE, DONT, MASK_NONE, "R_X86_64_NONE"),
    quad(R_X86_64_64, ABSOLUTE, BITFIELD, "R_X86_64_64"),
    word(R_X86_64_PC32, PCREL, SIGNED, "R_X86_64_PC32"),
    word(R_X86_64_GOT32, ABSOLUTE, SIGNED, "R_X86_64_GOT32"),
    word(R_X86_64_PLT32, PCREL, SIGNED, "R_X86_64_PLT32"),
    word(R_X86_64_COPY, ABSOLUTE, BITFIELD, "R_X86_64_COPY"),
    quad(R_X86_64_GLOB_DAT, ABSOLUTE, BITFIELD, "R_X86_64_GLOB_DAT"),
    quad(R_X86_64_JUMP_SLOT, ABSOLUTE, BITFIELD, "R_X86_64_JUMP_SLOT"),
    quad(R_X86_64_RELATIVE, ABSOLUTE, BITFIELD, "R_X86_64_RELATIVE"),
    word(R_X86_64_GOTPCREL, PCREL, SIGNED, "R_X86_64_GOTPCREL"),
    word(R_X86_64_32, ABSOLUTE, UNSIGNED, "R_X86_64_32"),
    word(R_X86_64_32S, ABSOLUTE, SIGNED, "R_X86_64_32S"),
    howto(R_X86_64_16, SIZE_SHORT, 16, ABSOLUTE, BITFIELD, MASK_16, "R_X86_64_16"),
    howto(R_X86_64_PC16, SIZE_SHORT, 16, PCREL, BITFIELD, MASK_16, "R_X86_64_PC16"),
    howto(R_X86_64_8, SIZE_BYTE, 8, ABSOLUTE, BITFIELD, MASK_8, "R_X86_64_8"),
    howto(R_X86_64_PC8, SIZE_BYTE, 8, PCREL, SIGNED, MASK_8, "R_X86_64_PC8"),
    quad(R_X86_64_DTPMOD64, ABSOLUTE, BITFIELD, "R_X86_64_DTPMOD64"),
    quad(R_X86_64_DTPOFF64, ABSOLUTE, BITFIELD, "R_X86_64_DTPOFF64"),
    quad(R_X86_64_TPOFF64, ABSOLUTE, BITFIELD, "R_X86_64_TPOFF64"),
    word(R_X86_64_TLSGD, PCREL, SIGNED, "R_X86_64_TLSGD"),
    word(R_X86_64_TLSLD, PCREL, SIGNED, "R_X86_64_TLSLD"),
    word(R_X86_64_DTPOFF32, ABSOLUTE, SIGNED, "R_X86_64_DTPOFF32"),
    word(R_X86_64_GOTTPOFF, PCREL, SIGNED, "R_X86_64_GOTTPOFF"),
    word(R_X86_64_TPOFF32, ABSOLUTE, SIGNED, "R_X86_64_TPOFF32"),
    quad(R_X86_64_PC64, PCREL, BITFIELD, "R_X86_64_PC64"),
    quad(R_X86_64_GOTOFF64, ABSOLUTE, BITFIELD, "R_X86_64_GOTOFF64"),
    word(R_X86_64_GOTPC32, PCREL, SIGNED, "R_X86_64_GOTPC32"),
    quad(R_X86_64_GOT64, ABSOLUTE, SIGNED, "R_X86_64_GOT64"),
    quad(R_X86_64_GOTPCREL64, PCREL, SIGNED, "R_X86_64_GOTPCREL64"),
    quad(R_X86_64_GOTPC64, PCREL, SIGNED, "R_X86_64_GOTPC64"),
    quad(R_X86_64_GOTPLT64, ABSOLUTE, SIGNED, "R_X86_64_GOTPLT64"),
    quad(R_X86_64_PLTOFF64, ABSOLUTE, SIGNED, "R_X86_64_PLTOFF64"),
    word(R_X86_64_SIZE32, ABSOLUTE, UNSIGNED, "R_X86_64_SIZE32"),
    quad(R_X86_64_SIZE64, ABSOLUTE, UNSIGNED, "R_X86_64_SIZE64"),
    word(R_X86_64_GOTPC32_TLSDESC, PCREL, BITFIELD, "R_X86_64_GOTPC32_TLSDESC"),
    // Marks the call of a descriptor sequence; it changes no bits.
    howto(R_X86_64_TLSDESC_CALL, SIZE_BYTE, 0, ABSOLUTE, DONT, MASK_NONE,
          "R_X86_64_TLSDESC_CALL"),
    quad(R_X86_64_TLSDESC, ABSOLUTE, BITFIELD, "R_X86_64_TLSDESC"),
    quad(R_X86_64_IRELATIVE, ABSOLUTE, BITFIELD, "R_X86_64_IRELATIVE"),
    quad(R_X86_64_RELATIVE64, ABSOLUTE, BITFIELD, "R_X86_64_RELATIVE64"),
    word(R_X86_64_PC32_BND, PCREL, SIGNED, "R_X86_64_PC32_BND"),
    word(R_X86_64_PLT32_BND, PCREL, SIGNED, "R_X86_64_PLT32_BND"),
    word(R_X86_64_GOTPCRELX, PCREL, SIGNED, "R_X86_64_GOTPCRELX"),
    word(R_X86_64_REX_GOTPCRELX, PCREL, SIGNED, "R_X86_64_REX_GOTPCRELX"),
    howto(R_X86_64_GNU_VTINHERIT, SIZE_QUAD, 0, ABSOLUTE, DONT, MASK_NONE,
          "R_X86_64_GNU_VTINHERIT", nullptr),
    howto(R_X86_64_GNU_VTENTRY, SIZE_QUAD, 0, ABSOLUTE, DONT, MASK_NONE, "R_X86_64_GNU_VTENTRY",
          _zel_elf_rel_vtable_reloc_fn),
    // x32 checks R_X86_64_32 as a bitfield: its addresses may be sign- or
    // zero-extended.
    word(R_X86_64_32, ABSOLUTE, BITFIELD, "R_X86_64_32"),
};
constexpr elf_x86_howto_range howto_ranges[] = {
    {R_X86_64_NONE, R_X86_64_REX_GOTPCRELX, 0},
    {R_X86_64_GNU_VTINHERIT, R_X86_64_GNU_VTENTRY, R_X86_64_REX_GOTPCRELX + 1},
};
static_assert(_zel_elf_x86_howto_ranges_match(x86_64_elf_howto_table, howto_ranges, 1) &&
              std::size(x86_64_elf_howto_table) == X32_32_ROW + 1 &&
              x86_64_elf_howto_table[X32_32_ROW].type == R_X86_64_32);

// Searched in order.
constexpr elf_x86_reloc_map x86_64_reloc_map[] = {
    {ZEL_RELOC_NONE, R_X86_64_NONE},
    {ZEL_RELOC_64, R_X86_64_64},
    {ZEL_RELOC_32_PCREL, R_X86_64_PC32},
    {ZEL_RELOC_X86_64_GOT32, R_X86_64_GOT32},
    {ZEL_RELOC_X86_64_PLT32, R_X86_64_PLT32},
    {ZEL_RELOC_X86_64_COPY, R_X86_64_COPY},
    {ZEL_RELOC_X86_64_GLOB_DAT, R_X86_64_GLOB_DAT},
    {ZEL_RELOC_X86_64_JUMP_SLOT, R_X86_64_JUMP_SLOT},
    {ZEL_RELOC_X86_64_RELATIVE, R_X86_64_RELATIVE},
    {ZEL_RELOC_X86_64_GOTPCREL, R_X86_64_GOTPCREL},
    {ZEL_RELOC_32, R_X86_64_32},
    {ZEL_RELOC_X86_64_32S, R_X86_64_32S},
    {ZEL_RELOC_16, R_X86_64_16},
    {ZEL_RELOC_16_PCREL, R_X86_64_PC16},
    {ZEL_RELOC_8, R_X86_64_8},
    {ZEL_RELOC_8_PCREL, R_X86_64_PC8},
    {ZEL_RELOC_X86_64_DTPMOD64, R_X86_64_DTPMOD64},
    {ZEL_RELOC_X86_64_DTPOFF64, R_X86_64_DTPOFF64},
    {ZEL_RELOC_X86_64_TPOFF64, R_X86_64_TPOFF64},
    {ZEL_RELOC_X86_64_TLSGD, R_X86_64_TLSGD},
    {ZEL_RELOC_X86_64_TLSLD, R_X86_64_TLSLD},
    {ZEL_RELOC_X86_64_DTPOFF32, R_X86_64_DTPOFF32},
    {ZEL_RELOC_X86_64_GOTTPOFF, R_X86_64_GOTTPOFF},
    {ZEL_RELOC_X86_64_TPOFF32, R_X86_64_TPOFF32},
    {ZEL_RELOC_64_PCREL, R_X86_64_PC64},
    {ZEL_RELOC_X86_64_GOTOFF64, R_X86_64_GOTOFF64},
    {ZEL_RELOC_X86_64_GOTPC32, R_X86_64_GOTPC32},
    {ZEL_RELOC_X86_64_GOT64, R_X86_64_GOT64},
    {ZEL_RELOC_X86_64_GOTPCREL64, R_X86_64_GOTPCREL64},
    {ZEL_RELOC_X86_64_GOTPC64, R_X86_64_GOTPC64},
    {ZEL_RELOC_X86_64_GOTPLT64, R_X86_64_GOTPLT64},
    {ZEL_RELOC_X86_64_PLTOFF64, R_X86_64_PLTOFF64},
    {ZEL_RELOC_SIZE32, R_X86_64_SIZE32},
    {ZEL_RELOC_SIZE64, R_X86_64_SIZE64},
    {ZEL_RELOC_X86_64_GOTPC32_TLSDESC, R_X86_64_GOTPC32_TLSDESC},
    {ZEL_RELOC_X86_64_TLSDESC_CALL, R_X86_64_TLSDESC_CALL},
    {ZEL_RELOC_X86_64_TLSDESC, R_X86_64_TLSDESC},
    {ZEL_RELOC_X86_64_IRELATIVE, R_X86_64_IRELATIVE},
    {ZEL_RELOC_X86_64_PC32_BND, R_X86_64_PC32_BND},
    {ZEL_RELOC_X86_64_PLT32_BND, R_X86_64_PLT32_BND},
    {ZEL_RELOC_X86_64_GOTPCRELX, R_X86_64_GOTPCRELX},
    {ZEL_RELOC_X86_64_REX_GOTPCRELX, R_X86_64_REX_GOTPCRELX},
    {ZEL_RELOC_VTABLE_INHERIT, R_X86_64_GNU_VTINHERIT},
    {ZEL_RELOC_VTABLE_ENTRY, R_X86_64_GNU_VTENTRY},
};

// Whether the file follows the 64-bit ABI (x32 is the one that does not).
bool abi_64_p(const zel *azel) { return get_elf_backend_data(azel)->s->elfclass == ELFCLASS64; }

}  // namespace

const reloc_howto_type *elf_x86_64_rtype_to_howto(zel *azel, unsigned int r_type) {
  if (r_type == R_X86_64_32 && !abi_64_p(azel)) return &x86_64_elf_howto_table[X32_32_ROW];
  if (const reloc_howto_type *const howto =
          _zel_elf_x86_howto_of_type(x86_64_elf_howto_table, howto_ranges, r_type))
    return howto;
  // Reported as the file's fault; the relocation then does nothing.
  _zel_error_handler("%B: invalid relocation type %d", azel, static_cast<int>(r_type));
  return &x86_64_elf_howto_table[R_X86_64_NONE];
}

void elf_x86_64_info_to_howto(zel *azel, arelent *cache_ptr, Elf_Internal_Rela *dst) {
  _zel_elf_x86_info_to_howto(azel, cache_ptr, dst, elf_x86_64_rtype_to_howto);
}

const reloc_howto_type *elf_x86_64_reloc_type_lookup(zel *azel, zel_reloc_code_real_type code) {
  return _zel_elf_x86_reloc_type_lookup(azel, code, x86_64_reloc_map, elf_x86_64_rtype_to_howto);
}

elf_reloc_type_class elf_x86_64_reloc_type_class(const zel_link_info *info, const asection *,
                                                 const Elf_Internal_Rela *rela) {
  const bool abi64 = abi_64_p(info->output_zel);
  return _zel_elf_x86_reloc_type_class(
      info, abi64 ? rela->r_info >> 32 : rela->r_info >> 8,
      static_cast<unsigned int>(abi64 ? rela->r_info & 0xffffffff : rela->r_info & 0xff),
      elf_x86_64_dynamic_reloc_types);
}

const reloc_howto_type *elf_x86_64_reloc_name_lookup(zel *azel, const char *r_name) {
  const reloc_howto_type &x32_32 = x86_64_elf_howto_table[X32_32_ROW];
  if (!abi_64_p(azel) && strcasecmp(r_name, x32_32.name) == 0) return &x32_32;
  return _zel_elf_x86_reloc_name_lookup(x86_64_elf_howto_table, r_name);
}

// ---------------------------------------------------------------------------
// PLT layouts.

namespace {

// 32-bit fields are zero in the templates; the linker fills them.
constexpr zel_byte elf_x86_64_plt0_entry[] = {
    0xff, 0x35, 0, 0, 0, 0,  // pushq GOT+8(%rip)
    0xff, 0x25, 0, 0, 0, 0,  // jmp *GOT+16(%rip)
    0x0f, 0x1f, 0x40, 0x00,  // nopl 0(%rax)
};
constexpr zel_byte elf_x86_64_plt_entry[] = {
    0xff, 0x25, 0, 0, 0, 0,  // jmp *slot(%rip)
    0x68, 0, 0, 0, 0,        // pushq index
    0xe9, 0, 0, 0, 0,        // jmp PLT0
};
constexpr zel_byte elf_x86_64_bnd_plt0_entry[] = {
    0xff, 0x35, 0, 0, 0, 0,        // pushq GOT+8(%rip)
    0xf2, 0xff, 0x25, 0, 0, 0, 0,  // bnd jmp *GOT+16(%rip)
    0x0f, 0x1f, 0x00,              // nopl (%rax)
};
constexpr zel_byte elf_x86_64_bnd_plt_entry[] = {
    0x68, 0, 0, 0, 0,              // pushq index
    0xf2, 0xe9, 0, 0, 0, 0,        // bnd jmp PLT0
    0x0f, 0x1f, 0x44, 0x00, 0x00,  // nopl 0(%rax,%rax,1)
};
constexpr zel_byte elf_x86_64_legacy_plt_entry[] = {
    0x68, 0, 0, 0, 0,                    // pushq index
    0xe9, 0, 0, 0, 0,                    // jmp PLT0
    0x66, 0x0f, 0x1f, 0x44, 0x00, 0x00,  // nopw 0(%rax,%rax,1)
};
constexpr zel_byte elf_x86_64_bnd_plt2_entry[] = {
    0xf2, 0xff, 0x25, 0, 0, 0, 0,  // bnd jmp *slot(%rip)
    0x90,                          // nop
};
constexpr zel_byte elf_x86_64_legacy_plt2_entry[] = {
    0xff, 0x25, 0, 0, 0, 0,  // jmp *slot(%rip)
    0x66, 0x90,              // xchg %ax,%ax
};
static_assert(sizeof(elf_x86_64_plt0_entry) == 16 && sizeof(elf_x86_64_plt_entry) == 16 &&
              sizeof(elf_x86_64_bnd_plt0_entry) == 16 && sizeof(elf_x86_64_bnd_plt_entry) == 16 &&
              sizeof(elf_x86_64_legacy_plt_entry) == 16 && sizeof(elf_x86_64_bnd_plt2_entry) == 8 &&
              sizeof(elf_x86_64_legacy_plt2_entry) == 8);

// The unwind table of ".plt" in either layout: %rsp is DWARF register 7,
// the return address (%rip) column 16.
constexpr std::array<zel_byte, 64> elf_x86_64_eh_frame_plt = _zel_elf_x86_eh_frame_plt(7, 16, 8);

}  // namespace

const zel_byte *elf_x86_64_legacy_plt_entry_bytes() { return elf_x86_64_legacy_plt_entry; }
const zel_byte *elf_x86_64_bnd_plt2_bytes() { return elf_x86_64_bnd_plt2_entry; }
const zel_byte *elf_x86_64_legacy_plt2_bytes() { return elf_x86_64_legacy_plt2_entry; }

const elf_x86_64_backend_data elf_x86_64_arch_bed = {
    .plt0_entry = elf_x86_64_plt0_entry,
    .plt_entry = elf_x86_64_plt_entry,
    .plt_entry_size = sizeof(elf_x86_64_plt_entry),
    .plt0_got1_offset = 2,
    .plt0_got2_offset = 8,
    .plt0_got2_insn_end = 12,
    .plt_got_offset = 2,
    .plt_reloc_offset = 7,
    .plt_plt_offset = 12,
    .plt_got_insn_size = 6,
    .plt_plt_insn_end = 16,
    .plt_lazy_offset = 6,
    .eh_frame_plt = elf_x86_64_eh_frame_plt.data(),
    .eh_frame_plt_size = elf_x86_64_eh_frame_plt.size(),
};

const elf_x86_64_backend_data elf_x86_64_bnd_arch_bed = {
    .plt0_entry = elf_x86_64_bnd_plt0_entry,
    .plt_entry = elf_x86_64_bnd_plt_entry,
    .plt_entry_size = sizeof(elf_x86_64_bnd_plt_entry),
    .plt0_got1_offset = 2,
    .plt0_got2_offset = 9,
    .plt0_got2_insn_end = 13,
    .plt_got_offset = 3,  // in the ".plt.bnd" entry
    .plt_reloc_offset = 1,
    .plt_plt_offset = 7,
    .plt_got_insn_size = 7,  // in the ".plt.bnd" entry
    .plt_plt_insn_end = 11,
    .plt_lazy_offset = 0,
    .eh_frame_plt = elf_x86_64_eh_frame_plt.data(),
    .eh_frame_plt_size = elf_x86_64_eh_frame_plt.size(),
};

// ---------------------------------------------------------------------------
// Per-file data, recognition and link compatibility.

bool elf_x86_64_mkobject(zel *azel) {
  return zel_elf_allocate_object(azel, sizeof(elf_x86_64_obj_tdata), X86_64_ELF_DATA);
}

// The machine is recorded whatever the architecture code answers.
bool elf64_x86_64_elf_object_p(zel *azel) {
  zel_default_set_arch_mach(azel, zel_arch_i386, zel_mach_x86_64);
  return true;
}
bool elf32_x86_64_elf_object_p(zel *azel) {
  zel_default_set_arch_mach(azel, zel_arch_i386, zel_mach_x64_32);
  return true;
}
bool elf64_l1om_elf_object_p(zel *azel) {
  zel_default_set_arch_mach(azel, zel_arch_l1om, zel_mach_l1om);
  return true;
}
bool elf64_k1om_elf_object_p(zel *azel) {
  zel_default_set_arch_mach(azel, zel_arch_k1om, zel_mach_k1om);
  return true;
}

bool elf_x86_64_relocs_compatible(const zel_target *input, const zel_target *output) {
  const elf_backend_data *const ibed = xvec_get_elf_backend_data(input);
  const elf_backend_data *const obed = xvec_get_elf_backend_data(output);
  if (ibed->s->elfclass != obed->s->elfclass) return false;
  // The ELF family test: the same vector, or two ELF vectors of one
  // architecture whose back ends share this compatibility rule.
  if (input == output) return true;
  return input->flavour == zel_target_elf_flavour && output->flavour == zel_target_elf_flavour &&
         ibed->arch == obed->arch && ibed->relocs_compatible == obed->relocs_compatible;
}

// ---------------------------------------------------------------------------
// Unwind sections and the large code model.

asection _zel_elf_large_com_section = [] {
  asection sec{};
  sec.name = "LARGE_COMMON";
  sec.id = ZEL_STD_SECTION_COUNT;
  sec.flags = IS_COMMON;
  sec.gc_mark = 1;
  sec.output_section = &_zel_elf_large_com_section;
  sec.symbol_ptr_ptr = &_zel_elf_large_com_section.symbol;
  return sec;
}();

bool elf_x86_64_section_from_shdr(zel *azel, Elf_Internal_Shdr *hdr, const char *name,
                                  int shindex) {
  // Unwind tables, and any type of the generic range that no code knows
  // (such as the packed relative relocations of the host's C library), are
  // ordinary sections; types of the reserved ranges go to the generic rules.
  if (hdr->sh_type == SHT_X86_64_UNWIND || hdr->sh_type < SHT_LOOS)
    return _zel_elf_make_section_from_shdr(azel, hdr, name, shindex);
  return false;
}

bool elf_x86_64_elf_section_from_zel_section(zel *, asection *sec, int *index_return) {
  if (sec != &_zel_elf_large_com_section) return false;
  *index_return = static_cast<int>(SHN_X86_64_LCOMMON);
  return true;
}

void elf_x86_64_symbol_processing(zel *, asymbol *asym) {
  elf_symbol_type *const elfsym = reinterpret_cast<elf_symbol_type *>(asym);
  if (elfsym->internal_elf_sym.st_shndx != SHN_X86_64_LCOMMON) return;
  asym->section = &_zel_elf_large_com_section;
  asym->value = elfsym->internal_elf_sym.st_size;
  asym->flags &= ~SYM_GLOBAL;
}

// A section of the large model: the library's large common section, or an
// ELF section flagged large (a file's own "LARGE_COMMON" among them).
bool is_large_section(const asection *sec) {
  return sec == &_zel_elf_large_com_section ||
         (sec->used_by_zel != nullptr && (elf_section_flags(sec) & SHF_X86_64_LARGE) != 0);
}

// A large common symbol is allocated in its file's "LARGE_COMMON" section,
// which the scripts place in ".lbss", as an ordinary one is in "COMMON".
bool elf_x86_64_add_symbol_hook(zel *azel, zel_link_info *, Elf_Internal_Sym *sym, const char **,
                                flagword *, asection **secp, zel_vma *valp) {
  if (sym->st_shndx != SHN_X86_64_LCOMMON) return true;
  asection *lcomm = zel_get_section_by_name(azel, "LARGE_COMMON");
  if (lcomm == nullptr) {
    lcomm = zel_make_section_with_flags(azel, "LARGE_COMMON", ALLOC | IS_COMMON | LINKER_CREATED);
    if (lcomm == nullptr) return false;
    elf_section_data(lcomm)->this_hdr.sh_flags |= SHF_X86_64_LARGE;
  }
  *secp = lcomm;
  *valp = sym->st_size;
  return true;
}

bool elf_x86_64_common_definition(Elf_Internal_Sym *sym) {
  return sym->st_shndx == SHN_COMMON || sym->st_shndx == SHN_X86_64_LCOMMON;
}

unsigned int elf_x86_64_common_section_index(asection *sec) {
  return is_large_section(sec) ? SHN_X86_64_LCOMMON : SHN_COMMON;
}

asection *elf_x86_64_common_section(asection *sec) {
  return is_large_section(sec) ? &_zel_elf_large_com_section : zel_com_section_ptr;
}

// A normal and a large common symbol of one name make a normal one.
bool elf_x86_64_merge_symbol(elf_link_hash_entry *h, const Elf_Internal_Sym *sym, asection **psec,
                             bool newdef, bool olddef, zel *oldzel, const asection *oldsec) {
  if (newdef || olddef || h->root.type != zel_link_hash_common || !zel_is_com_section(*psec) ||
      *psec == oldsec)
    return true;
  if (sym->st_shndx == SHN_COMMON && oldsec != nullptr && is_large_section(oldsec)) {
    asection *const common = zel_make_section_old_way(oldzel, "COMMON");
    if (common == nullptr) return false;
    common->flags = ALLOC;
    h->root.u.c.p->section = common;
  } else if (sym->st_shndx == SHN_X86_64_LCOMMON && oldsec != nullptr &&
             !is_large_section(oldsec)) {
    *psec = zel_com_section_ptr;
  }
  return true;
}

int elf_x86_64_additional_program_headers(zel *azel, zel_link_info *) {
  int count = 0;
  for (const char *name : {".lrodata", ".ldata"}) {
    const asection *const sec = zel_get_section_by_name(azel, name);
    if (sec != nullptr && (sec->flags & LOAD) != 0) ++count;
  }
  return count;
}

namespace {

// Each entry names the section itself or the section followed by a dot.
constexpr int PREFIX_OR_DOT = -2;
constexpr zel_elf_special_section elf_x86_64_special_sections[] = {
    {".gnu.linkonce.lb", 16, PREFIX_OR_DOT, SHT_NOBITS, SHF_ALLOC + SHF_WRITE + SHF_X86_64_LARGE},
    {".gnu.linkonce.lr", 16, PREFIX_OR_DOT, SHT_PROGBITS, SHF_ALLOC + SHF_X86_64_LARGE},
    {".gnu.linkonce.lt", 16, PREFIX_OR_DOT, SHT_PROGBITS,
     SHF_ALLOC + SHF_EXECINSTR + SHF_X86_64_LARGE},
    {".lbss", 5, PREFIX_OR_DOT, SHT_NOBITS, SHF_ALLOC + SHF_WRITE + SHF_X86_64_LARGE},
    {".ldata", 6, PREFIX_OR_DOT, SHT_PROGBITS, SHF_ALLOC + SHF_WRITE + SHF_X86_64_LARGE},
    {".lrodata", 8, PREFIX_OR_DOT, SHT_PROGBITS, SHF_ALLOC + SHF_X86_64_LARGE},
    {nullptr, 0, 0, 0, 0},
};

}  // namespace

// ---------------------------------------------------------------------------
// Core notes of Linux core files, told apart by their size.

namespace {

constexpr elf_x86_prstatus_layout prstatus_layouts[] = {
    {296, 12, 24, 72, 216},   // x32
    {336, 12, 32, 112, 216},  // x86-64
};
constexpr elf_x86_psinfo_layout psinfo_layouts[] = {
    {124, 12, 28, 44},  // x32
    {136, 24, 40, 56},  // x86-64
};

}  // namespace

bool elf_x86_64_grok_prstatus(zel *azel, Elf_Internal_Note *note) {
  return _zel_elf_x86_grok_linux_prstatus(azel, note, prstatus_layouts);
}

bool elf_x86_64_grok_psinfo(zel *azel, Elf_Internal_Note *note) {
  return _zel_elf_x86_grok_linux_psinfo(azel, note, psinfo_layouts);
}

// ---------------------------------------------------------------------------
// Synthetic PLT symbols.

namespace {

// ".plt.bnd" entries are 8 bytes, one per ".plt" entry after PLT0.
constexpr zel_vma PLT_BND_ENTRY_SIZE = 8;

}  // namespace

long elf_x86_64_get_synthetic_symtab(zel *azel, long symcount, asymbol **syms,
                                     long dynsymcount, asymbol **dynsyms, asymbol **ret) {
  asection *plt = zel_get_section_by_name(azel, ".plt.bnd");
  if (plt != nullptr) {
    // The entries of ".plt.bnd" are found through ".plt"; without it there
    // is nothing to name.
    if (zel_get_section_by_name(azel, ".plt") == nullptr) {
      *ret = nullptr;
      return 0;
    }
  } else {
    plt = zel_get_section_by_name(azel, ".plt");
  }
  return _zel_elf_ifunc_get_synthetic_symtab(azel, symcount, syms, dynsymcount, dynsyms, ret, plt,
                                             elf_x86_64_get_plt_sym_val);
}

zel_vma *elf_x86_64_get_plt_sym_val(zel *azel, asymbol **dynsyms, asection *plt,
                                    asection *relplt) {
  asection *const plt_bnd = zel_get_section_by_name(azel, ".plt.bnd");
  const elf_x86_64_backend_data *layout;
  if (plt_bnd != nullptr) {
    plt = zel_get_section_by_name(azel, ".plt");
    if (plt == nullptr) {
      zel_set_error(zel_error_bad_value);
      return nullptr;
    }
    layout = &elf_x86_64_bnd_arch_bed;
  } else {
    layout = static_cast<const elf_x86_64_backend_data *>(get_elf_backend_data(azel)->arch_data);
  }

  // Each entry pushes its relocation's index.
  const elf_x86_lazy_plt lazy_plt = {
      .entry_size = layout->plt_entry_size,
      .reloc_offset = layout->plt_reloc_offset,
      .reloc_unit = 1,
      .jump_slot_type = R_X86_64_JUMP_SLOT,
      .irelative_type = R_X86_64_IRELATIVE,
      .second_plt = plt_bnd,
      .second_plt_entry_size = PLT_BND_ENTRY_SIZE,
  };
  return _zel_elf_x86_get_plt_sym_val(azel, dynsyms, plt, relplt, lazy_plt);
}

// ---------------------------------------------------------------------------
// Back-end records and target vectors.

namespace {

constexpr zel_vma X86_64_MAXPAGESIZE = 0x200000;

constexpr elf_backend_data make_x86_64_backend(zel_architecture arch, unsigned int machine,
                                               bool (*object_p)(zel *),
                                               const elf_size_info *size_info) {
  return _zel_elf_x86_backend_data(
      {
          .arch = arch,
          .target_id = X86_64_ELF_DATA,
          .elf_machine_code = machine,
          .maxpagesize = X86_64_MAXPAGESIZE,
          .arch_data = &elf_x86_64_arch_bed,
          .elf_info_to_howto = elf_x86_64_info_to_howto,
          .elf_backend_object_p = object_p,
          .elf_backend_symbol_processing = elf_x86_64_symbol_processing,
          .elf_backend_section_from_shdr = elf_x86_64_section_from_shdr,
          .elf_backend_section_from_zel_section = elf_x86_64_elf_section_from_zel_section,
          .elf_add_symbol_hook = elf_x86_64_add_symbol_hook,
          .elf_backend_create_dynamic_sections = elf_x86_64_create_dynamic_sections,
          .relocs_compatible = elf_x86_64_relocs_compatible,
          .check_relocs = elf_x86_64_check_relocs,
          .elf_backend_adjust_dynamic_symbol = elf_x86_64_adjust_dynamic_symbol,
          .elf_backend_always_size_sections = elf_x86_64_always_size_sections,
          .elf_backend_size_dynamic_sections = elf_x86_64_size_dynamic_sections,
          .elf_backend_relocate_section = elf_x86_64_relocate_section,
          .elf_backend_finish_dynamic_symbol = elf_x86_64_finish_dynamic_symbol,
          .elf_backend_finish_dynamic_sections = elf_x86_64_finish_dynamic_sections,
          .elf_backend_additional_program_headers = elf_x86_64_additional_program_headers,
          .gc_mark_hook = elf_x86_64_gc_mark_hook,
          .gc_vtinherit_type = R_X86_64_GNU_VTINHERIT,
          .gc_vtentry_type = R_X86_64_GNU_VTENTRY,
          .elf_backend_output_arch_local_syms = elf_x86_64_output_arch_local_syms,
          .elf_backend_copy_indirect_symbol = elf_x86_64_copy_indirect_symbol,
          .elf_backend_fixup_symbol = elf_x86_64_fixup_symbol,
          .elf_backend_grok_prstatus = elf_x86_64_grok_prstatus,
          .elf_backend_grok_psinfo = elf_x86_64_grok_psinfo,
          .elf_backend_reloc_type_class = elf_x86_64_reloc_type_class,
          .common_definition = elf_x86_64_common_definition,
          .common_section_index = elf_x86_64_common_section_index,
          .common_section = elf_x86_64_common_section,
          .merge_symbol = elf_x86_64_merge_symbol,
          .elf_hash_symbol = elf_x86_64_hash_symbol,
          .s = size_info,
          .special_sections = elf_x86_64_special_sections,
      },
      true, 8);
}

constexpr elf_backend_data elf64_bed = make_x86_64_backend(
    zel_arch_i386, EM_X86_64, elf64_x86_64_elf_object_p, &_zel_elf64_size_info);
constexpr elf_backend_data elf32_bed = make_x86_64_backend(
    zel_arch_i386, EM_X86_64, elf32_x86_64_elf_object_p, &_zel_elf32_size_info);
constexpr elf_backend_data elf64_l1om_bed =
    make_x86_64_backend(zel_arch_l1om, EM_L1OM, elf64_l1om_elf_object_p, &_zel_elf64_size_info);
constexpr elf_backend_data elf64_k1om_bed =
    make_x86_64_backend(zel_arch_k1om, EM_K1OM, elf64_k1om_elf_object_p, &_zel_elf64_size_info);

constexpr zel_target make_x86_64_target(const char *name, const elf_backend_data *backend) {
  return zel_elf_make_target({
      .name = name,
      .byteorder = ZEL_ENDIAN_LITTLE,
      .backend = backend,
      .mkobject = elf_x86_64_mkobject,
      .reloc_type_lookup = elf_x86_64_reloc_type_lookup,
      .reloc_name_lookup = elf_x86_64_reloc_name_lookup,
      .link_hash_table_create = elf_x86_64_link_hash_table_create,
      .link_add_symbols = zel_elf_link_add_symbols,
      .copy_link_hash_symbol_type = _zel_elf_copy_link_hash_symbol_type,
      .final_link = _zel_elf_x86_final_link,
      .get_synthetic_symtab = elf_x86_64_get_synthetic_symtab,
  });
}

}  // namespace

const zel_target x86_64_elf64_vec = make_x86_64_target("elf64-x86-64", &elf64_bed);
const zel_target x86_64_elf32_vec = make_x86_64_target("elf32-x86-64", &elf32_bed);
const zel_target l1om_elf64_vec = make_x86_64_target("elf64-l1om", &elf64_l1om_bed);
const zel_target k1om_elf64_vec = make_x86_64_target("elf64-k1om", &elf64_k1om_bed);
