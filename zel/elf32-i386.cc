// The i386 ELF back end and its IAMCU twin: the relocation howtos and their
// lookups, the PLT layout, the per-file data, the back-end records and
// target vectors, core notes and synthetic PLT symbols.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "elf-zel-more.h"
#include "elf-x86.h"
#include "elf-zel-write.h"
#include "elf/i386.h"
#include "elf32-i386.h"
#include "libzel-internal.h"
#include "zel-reloc-codes.h"
#include "zel-reloc-engine.h"

namespace {

using namespace elf_x86_howto_fields;

constexpr bool PARTIAL_INPLACE = true;
constexpr bool NOT_INPLACE = false;

// A REL target: the addend of every row but the markers is in the field.
constexpr reloc_howto_type howto(unsigned int type, int size, unsigned int bitsize, bool pcrel,
                                 complain_overflow overflow, elf_x86_special_function special,
                                 const char *name, bool partial_inplace, zel_vma mask) {
  return _zel_elf_x86_howto(type, size, bitsize, pcrel, overflow, special, name, partial_inplace,
                            mask);
}

// A 32-bit field with a bitfield overflow check, the common row.
constexpr reloc_howto_type howto32(unsigned int type, bool pcrel, const char *name) {
  return howto(type, SIZE_LONG, 32, pcrel, complain_overflow_bitfield, zel_elf_generic_reloc,
               name, PARTIAL_INPLACE, MASK_32);
}

// Packed: types 0-10 stand at their own index, 14-23 three lower, 32-43
// eleven lower and the two virtual-table types 217 lower.
constexpr reloc_howto_type elf_howto_table[] = {
    howto(R_386_NONE, SIZE_NONE, 0, ABSOLUTE, complain_overflow_dont, zel_elf_generic_reloc,
          "R_386_NONE", PARTIAL_INPLACE, MASK_NONE),
    howto32(R_386_32, ABSOLUTE, "R_386_32"),
    howto32(R_386_PC32, PCREL, "R_386_PC32"),
    howto32(R_386_GOT32, ABSOLUTE, "R_386_GOT32"),
    howto32(R_386_PLT32, PCREL, "R_386_PLT32"),
    howto32(R_386_COPY, ABSOLUTE, "R_386_COPY"),
    howto32(R_386_GLOB_DAT, ABSOLUTE, "R_386_GLOB_DAT"),
    howto32(R_386_JUMP_SLOT, ABSOLUTE, "R_386_JUMP_SLOT"),
    howto32(R_386_RELATIVE, ABSOLUTE, "R_386_RELATIVE"),
    howto32(R_386_GOTOFF, ABSOLUTE, "R_386_GOTOFF"),
    howto32(R_386_GOTPC, PCREL, "R_386_GOTPC"),

    howto32(R_386_TLS_TPOFF, ABSOLUTE, "R_386_TLS_TPOFF"),
    howto32(R_386_TLS_IE, ABSOLUTE, "R_386_TLS_IE"),
    howto32(R_386_TLS_GOTIE, ABSOLUTE, "R_386_TLS_GOTIE"),
    howto32(R_386_TLS_LE, ABSOLUTE, "R_386_TLS_LE"),
    howto32(R_386_TLS_GD, ABSOLUTE, "R_386_TLS_GD"),
    howto32(R_386_TLS_LDM, ABSOLUTE, "R_386_TLS_LDM"),
    howto(R_386_16, SIZE_SHORT, 16, ABSOLUTE, complain_overflow_bitfield, zel_elf_generic_reloc,
          "R_386_16", PARTIAL_INPLACE, MASK_16),
    howto(R_386_PC16, SIZE_SHORT, 16, PCREL, complain_overflow_bitfield, zel_elf_generic_reloc,
          "R_386_PC16", PARTIAL_INPLACE, MASK_16),
    howto(R_386_8, SIZE_BYTE, 8, ABSOLUTE, complain_overflow_bitfield, zel_elf_generic_reloc,
          "R_386_8", PARTIAL_INPLACE, MASK_8),
    howto(R_386_PC8, SIZE_BYTE, 8, PCREL, complain_overflow_signed, zel_elf_generic_reloc,
          "R_386_PC8", PARTIAL_INPLACE, MASK_8),

    howto32(R_386_TLS_LDO_32, ABSOLUTE, "R_386_TLS_LDO_32"),
    howto32(R_386_TLS_IE_32, ABSOLUTE, "R_386_TLS_IE_32"),
    howto32(R_386_TLS_LE_32, ABSOLUTE, "R_386_TLS_LE_32"),
    howto32(R_386_TLS_DTPMOD32, ABSOLUTE, "R_386_TLS_DTPMOD32"),
    howto32(R_386_TLS_DTPOFF32, ABSOLUTE, "R_386_TLS_DTPOFF32"),
    howto32(R_386_TLS_TPOFF32, ABSOLUTE, "R_386_TLS_TPOFF32"),
    howto(R_386_SIZE32, SIZE_LONG, 32, ABSOLUTE, complain_overflow_unsigned,
          zel_elf_generic_reloc, "R_386_SIZE32", PARTIAL_INPLACE, MASK_32),
    howto32(R_386_TLS_GOTDESC, ABSOLUTE, "R_386_TLS_GOTDESC"),
    // Marks the call instruction of a descriptor sequence; it changes no bits.
    howto(R_386_TLS_DESC_CALL, SIZE_BYTE, 0, ABSOLUTE, complain_overflow_dont,
          zel_elf_generic_reloc, "R_386_TLS_DESC_CALL", NOT_INPLACE, MASK_NONE),
    howto32(R_386_TLS_DESC, ABSOLUTE, "R_386_TLS_DESC"),
    howto32(R_386_IRELATIVE, ABSOLUTE, "R_386_IRELATIVE"),
    howto32(R_386_GOT32X, ABSOLUTE, "R_386_GOT32X"),

    howto(R_386_GNU_VTINHERIT, SIZE_LONG, 0, ABSOLUTE, complain_overflow_dont, nullptr,
          "R_386_GNU_VTINHERIT", NOT_INPLACE, MASK_NONE),
    howto(R_386_GNU_VTENTRY, SIZE_LONG, 0, ABSOLUTE, complain_overflow_dont,
          _zel_elf_rel_vtable_reloc_fn, "R_386_GNU_VTENTRY", NOT_INPLACE, MASK_NONE),
};

// The four packed ranges: first type, last type, index of the first type.
constexpr elf_x86_howto_range howto_ranges[] = {
    {R_386_NONE, R_386_GOTPC, 0},
    {R_386_TLS_TPOFF, R_386_PC8, 11},
    {R_386_TLS_LDO_32, R_386_GOT32X, 21},
    {R_386_GNU_VTINHERIT, R_386_GNU_VTENTRY, 33},
};
static_assert(_zel_elf_x86_howto_ranges_match(elf_howto_table, howto_ranges, 0));

constexpr elf_x86_reloc_map elf_i386_reloc_map[] = {
    {ZEL_RELOC_NONE, R_386_NONE},
    {ZEL_RELOC_32, R_386_32},
    {ZEL_RELOC_CTOR, R_386_32},
    {ZEL_RELOC_32_PCREL, R_386_PC32},
    {ZEL_RELOC_16, R_386_16},
    {ZEL_RELOC_16_PCREL, R_386_PC16},
    {ZEL_RELOC_8, R_386_8},
    {ZEL_RELOC_8_PCREL, R_386_PC8},
    {ZEL_RELOC_SIZE32, R_386_SIZE32},
    {ZEL_RELOC_386_GOT32, R_386_GOT32},
    {ZEL_RELOC_386_PLT32, R_386_PLT32},
    {ZEL_RELOC_386_COPY, R_386_COPY},
    {ZEL_RELOC_386_GLOB_DAT, R_386_GLOB_DAT},
    {ZEL_RELOC_386_JUMP_SLOT, R_386_JUMP_SLOT},
    {ZEL_RELOC_386_RELATIVE, R_386_RELATIVE},
    {ZEL_RELOC_386_GOTOFF, R_386_GOTOFF},
    {ZEL_RELOC_386_GOTPC, R_386_GOTPC},
    {ZEL_RELOC_386_TLS_TPOFF, R_386_TLS_TPOFF},
    {ZEL_RELOC_386_TLS_IE, R_386_TLS_IE},
    {ZEL_RELOC_386_TLS_GOTIE, R_386_TLS_GOTIE},
    {ZEL_RELOC_386_TLS_LE, R_386_TLS_LE},
    {ZEL_RELOC_386_TLS_GD, R_386_TLS_GD},
    {ZEL_RELOC_386_TLS_LDM, R_386_TLS_LDM},
    {ZEL_RELOC_386_TLS_LDO_32, R_386_TLS_LDO_32},
    {ZEL_RELOC_386_TLS_IE_32, R_386_TLS_IE_32},
    {ZEL_RELOC_386_TLS_LE_32, R_386_TLS_LE_32},
    {ZEL_RELOC_386_TLS_DTPMOD32, R_386_TLS_DTPMOD32},
    {ZEL_RELOC_386_TLS_DTPOFF32, R_386_TLS_DTPOFF32},
    {ZEL_RELOC_386_TLS_TPOFF32, R_386_TLS_TPOFF32},
    {ZEL_RELOC_386_TLS_GOTDESC, R_386_TLS_GOTDESC},
    {ZEL_RELOC_386_TLS_DESC_CALL, R_386_TLS_DESC_CALL},
    {ZEL_RELOC_386_TLS_DESC, R_386_TLS_DESC},
    {ZEL_RELOC_386_IRELATIVE, R_386_IRELATIVE},
    {ZEL_RELOC_386_GOT32X, R_386_GOT32X},
    {ZEL_RELOC_VTABLE_INHERIT, R_386_GNU_VTINHERIT},
    {ZEL_RELOC_VTABLE_ENTRY, R_386_GNU_VTENTRY},
};

// Local labels of this target's assemblers begin so, besides the ELF ones.
constexpr const char I386_LOCAL_LABEL_PREFIX[] = ".X";

}  // namespace

const reloc_howto_type *elf_i386_rtype_to_howto(zel *azel, unsigned int r_type) {
  if (const reloc_howto_type *const howto =
          _zel_elf_x86_howto_of_type(elf_howto_table, howto_ranges, r_type))
    return howto;
  _zel_error_handler("%B: invalid relocation type %d", azel, static_cast<int>(r_type));
  return nullptr;
}

const reloc_howto_type *elf_i386_reloc_type_lookup(zel *azel, zel_reloc_code_real_type code) {
  return _zel_elf_x86_reloc_type_lookup(azel, code, elf_i386_reloc_map, elf_i386_rtype_to_howto);
}

const reloc_howto_type *elf_i386_reloc_name_lookup(zel *, const char *r_name) {
  return _zel_elf_x86_reloc_name_lookup(elf_howto_table, r_name);
}

bool elf_i386_is_local_label_name(zel *azel, const char *name) {
  if (std::strncmp(name, I386_LOCAL_LABEL_PREFIX, std::size(I386_LOCAL_LABEL_PREFIX) - 1) == 0)
    return true;
  return _zel_elf_is_local_label_name(azel, name);
}

void elf_i386_info_to_howto_rel(zel *azel, arelent *cache_ptr, Elf_Internal_Rela *dst) {
  _zel_elf_x86_info_to_howto(azel, cache_ptr, dst, elf_i386_rtype_to_howto);
}

// ---------------------------------------------------------------------------
// PLT layout.

namespace {

// The entries' 32-bit fields are zero in the templates; the linker fills them.
constexpr zel_byte elf_i386_plt0_entry[] = {
    0xff, 0x35, 0, 0, 0, 0,  // pushl GOT+4
    0xff, 0x25, 0, 0, 0, 0,  // jmp *GOT+8
};
constexpr zel_byte elf_i386_plt_entry[] = {
    0xff, 0x25, 0, 0, 0, 0,  // jmp *slot
    0x68, 0, 0, 0, 0,        // pushl relocation offset
    0xe9, 0, 0, 0, 0,        // jmp PLT0
};
constexpr zel_byte elf_i386_pic_plt0_entry[] = {
    0xff, 0xb3, 0x04, 0, 0, 0,  // pushl 4(%ebx)
    0xff, 0xa3, 0x08, 0, 0, 0,  // jmp *8(%ebx)
};
constexpr zel_byte elf_i386_pic_plt_entry[] = {
    0xff, 0xa3, 0, 0, 0, 0,  // jmp *slot(%ebx)
    0x68, 0, 0, 0, 0,        // pushl relocation offset
    0xe9, 0, 0, 0, 0,        // jmp PLT0
};

// %esp is DWARF register 4, the return address (%eip) column 8.
constexpr std::array<zel_byte, 64> elf_i386_eh_frame_plt = _zel_elf_x86_eh_frame_plt(4, 8, 4);

// Where an entry keeps its relocation's offset in ".rel.plt".
constexpr unsigned int I386_PLT_RELOC_OFFSET = 7;

}  // namespace

const zel_byte elf_i386_got_plt_entry[I386_GOT_PLT_ENTRY_SIZE] = {
    0xff, 0x25, 0, 0, 0, 0,  // jmp *GOT entry
    0x66, 0x90,              // xchg %ax,%ax
};
const zel_byte elf_i386_pic_got_plt_entry[I386_GOT_PLT_ENTRY_SIZE] = {
    0xff, 0xa3, 0, 0, 0, 0,  // jmp *GOT entry(%ebx)
    0x66, 0x90,              // xchg %ax,%ax
};

const elf_i386_plt_layout elf_i386_plt = {
    .plt0_entry = elf_i386_plt0_entry,
    .plt0_entry_size = sizeof(elf_i386_plt0_entry),
    .plt0_got1_offset = 2,
    .plt0_got2_offset = 8,
    .plt_entry = elf_i386_plt_entry,
    .plt_entry_size = sizeof(elf_i386_plt_entry),
    .plt_got_offset = 2,
    .plt_reloc_offset = I386_PLT_RELOC_OFFSET,
    .plt_plt_offset = 12,
    .plt_lazy_offset = 6,
    .pic_plt0_entry = elf_i386_pic_plt0_entry,
    .pic_plt_entry = elf_i386_pic_plt_entry,
    .eh_frame_plt = elf_i386_eh_frame_plt.data(),
    .eh_frame_plt_size = elf_i386_eh_frame_plt.size(),
};
static_assert(sizeof(elf_i386_plt0_entry) == 12 && sizeof(elf_i386_plt_entry) == 16);

const elf_i386_backend_data elf_i386_arch_bed = {
    .plt = &elf_i386_plt,
    .plt0_pad_byte = 0,
    .is_vxworks = 0,
};

// ---------------------------------------------------------------------------
// Per-file data and recognition.

bool elf_i386_mkobject(zel *azel) {
  return zel_elf_allocate_object(azel, sizeof(elf_i386_obj_tdata), I386_ELF_DATA);
}

bool elf32_iamcu_elf_object_p(zel *azel) {
  zel_default_set_arch_mach(azel, zel_arch_iamcu, zel_mach_iamcu | zel_mach_i386);
  return true;
}

bool elf_i386_fake_sections(zel *, Elf_Internal_Shdr *hdr, asection *sec) {
  if (std::strcmp(sec->name, ".reloc") == 0) hdr->sh_type = SHT_PROGBITS;
  return true;
}

asection *elf_i386_gc_mark_hook(asection *sec, zel_link_info *info, Elf_Internal_Rela *rel,
                                elf_link_hash_entry *h, Elf_Internal_Sym *sym) {
  return _zel_elf_x86_gc_mark_hook(sec, info, rel, h, sym, R_386_GNU_VTINHERIT,
                                   R_386_GNU_VTENTRY);
}

// ---------------------------------------------------------------------------
// Back-end records and target vectors.

namespace {

elf_reloc_type_class elf_i386_reloc_type_class(const zel_link_info *info, const asection *,
                                               const Elf_Internal_Rela *rel) {
  return _zel_elf_x86_reloc_type_class(info, ELF32_R_SYM(rel->r_info),
                                       static_cast<unsigned int>(ELF32_R_TYPE(rel->r_info)),
                                       elf_i386_dynamic_reloc_types);
}

// The back end's own slots (each back end lists its hooks; what they have
// alike comes from `_zel_elf_x86_backend_data`).
constexpr elf_backend_data make_i386_backend(zel_architecture arch, unsigned int machine,
                                             bool (*object_p)(zel *)) {
  return _zel_elf_x86_backend_data(
      {
          .arch = arch,
          .target_id = I386_ELF_DATA,
          .elf_machine_code = machine,
          .maxpagesize = ELF_X86_PAGE_SIZE,
          .arch_data = &elf_i386_arch_bed,
          .elf_info_to_howto = elf_i386_info_to_howto_rel,
          .elf_info_to_howto_rel = elf_i386_info_to_howto_rel,
          .elf_backend_object_p = object_p,
          .elf_backend_fake_sections = elf_i386_fake_sections,
          .elf_backend_create_dynamic_sections = elf_i386_create_dynamic_sections,
          .check_relocs = elf_i386_check_relocs,
          .elf_backend_adjust_dynamic_symbol = elf_i386_adjust_dynamic_symbol,
          .elf_backend_always_size_sections = elf_i386_always_size_sections,
          .elf_backend_size_dynamic_sections = elf_i386_size_dynamic_sections,
          .elf_backend_relocate_section = elf_i386_relocate_section,
          .elf_backend_finish_dynamic_symbol = elf_i386_finish_dynamic_symbol,
          .elf_backend_finish_dynamic_sections = elf_i386_finish_dynamic_sections,
          .gc_mark_hook = elf_i386_gc_mark_hook,
          .gc_vtinherit_type = R_386_GNU_VTINHERIT,
          .gc_vtentry_type = R_386_GNU_VTENTRY,
          .elf_backend_output_arch_local_syms = elf_i386_output_arch_local_syms,
          .elf_backend_copy_indirect_symbol = elf_i386_copy_indirect_symbol,
          .elf_backend_fixup_symbol = elf_i386_fixup_symbol,
          .elf_backend_grok_prstatus = elf_i386_grok_prstatus,
          .elf_backend_grok_psinfo = elf_i386_grok_psinfo,
          .elf_backend_reloc_type_class = elf_i386_reloc_type_class,
          .s = &_zel_elf32_size_info,
      },
      false, 4);
}

constexpr elf_backend_data elf32_i386_bed = make_i386_backend(zel_arch_i386, EM_386, nullptr);
constexpr elf_backend_data elf32_iamcu_bed =
    make_i386_backend(zel_arch_iamcu, EM_IAMCU, elf32_iamcu_elf_object_p);

constexpr zel_target make_i386_target(const char *name, const elf_backend_data *backend) {
  return zel_elf_make_target({
      .name = name,
      .byteorder = ZEL_ENDIAN_LITTLE,
      .backend = backend,
      .mkobject = elf_i386_mkobject,
      .reloc_type_lookup = elf_i386_reloc_type_lookup,
      .reloc_name_lookup = elf_i386_reloc_name_lookup,
      .link_hash_table_create = elf_i386_link_hash_table_create,
      .link_add_symbols = zel_elf_link_add_symbols,
      .copy_link_hash_symbol_type = _zel_elf_copy_link_hash_symbol_type,
      .final_link = _zel_elf_x86_final_link,
      .get_synthetic_symtab = elf_i386_get_synthetic_symtab,
      .is_local_label_name = elf_i386_is_local_label_name,
  });
}

}  // namespace

const zel_target i386_elf32_vec = make_i386_target("elf32-i386", &elf32_i386_bed);
const zel_target iamcu_elf32_vec = make_i386_target("elf32-iamcu", &elf32_iamcu_bed);

// ---------------------------------------------------------------------------
// Core notes.

namespace {

// FreeBSD notes carry their owner name with its NUL.
constexpr char FREEBSD_NOTE_NAME[] = "FreeBSD";
constexpr unsigned int FREEBSD_STRUCT_VERSION = 1;

// The fields of the notes this back end reads.
constexpr std::size_t FREEBSD_VERSION_OFFSET = 0;
constexpr std::size_t FREEBSD_PRSTATUS_REGSIZE_OFFSET = 8;
constexpr std::size_t FREEBSD_PRSTATUS_SIGNAL_OFFSET = 20;
constexpr std::size_t FREEBSD_PRSTATUS_LWPID_OFFSET = 24;
constexpr std::size_t FREEBSD_PRSTATUS_REG_OFFSET = 28;
constexpr std::size_t FREEBSD_PSINFO_PROGRAM_OFFSET = 8;
constexpr std::size_t FREEBSD_PSINFO_PROGRAM_SIZE = 17;
constexpr std::size_t FREEBSD_PSINFO_COMMAND_OFFSET = 25;
constexpr std::size_t FREEBSD_PSINFO_COMMAND_SIZE = 81;

constexpr elf_x86_prstatus_layout linux_prstatus_layouts[] = {{144, 12, 24, 72, 68}};
constexpr elf_x86_psinfo_layout linux_psinfo_layouts[] = {{124, 12, 28, 44}};

bool freebsd_note_p(const Elf_Internal_Note *note) {
  return note->namesz == sizeof(FREEBSD_NOTE_NAME) && note->namedata != nullptr &&
         std::memcmp(note->namedata, FREEBSD_NOTE_NAME, sizeof(FREEBSD_NOTE_NAME)) == 0;
}

// Whether [offset, offset + size) lies inside the note's description.
bool desc_has(const Elf_Internal_Note *note, std::size_t offset, std::size_t size) {
  return offset <= note->descsz && size <= note->descsz - offset;
}

zel_vma desc_word(zel *azel, const Elf_Internal_Note *note, std::size_t offset) {
  return azel->xvec->zel_getx32(note->descdata + offset);
}

}  // namespace

bool elf_i386_grok_prstatus(zel *azel, Elf_Internal_Note *note) {
  if (!freebsd_note_p(note))
    return _zel_elf_x86_grok_linux_prstatus(azel, note, linux_prstatus_layouts);
  core_elf_obj_tdata *const core = elf_tdata(azel)->core;
  if (core == nullptr) return false;
  if (!desc_has(note, 0, FREEBSD_PRSTATUS_REG_OFFSET) ||
      desc_word(azel, note, FREEBSD_VERSION_OFFSET) != FREEBSD_STRUCT_VERSION)
    return false;
  const std::size_t size = desc_word(azel, note, FREEBSD_PRSTATUS_REGSIZE_OFFSET);
  // The register block must lie inside the note.
  if (!desc_has(note, FREEBSD_PRSTATUS_REG_OFFSET, size)) return false;
  core->signal = static_cast<int>(desc_word(azel, note, FREEBSD_PRSTATUS_SIGNAL_OFFSET));
  core->lwpid = static_cast<int>(desc_word(azel, note, FREEBSD_PRSTATUS_LWPID_OFFSET));
  return _zel_elfcore_make_pseudosection(azel, ".reg", size,
                                         note->descpos + FREEBSD_PRSTATUS_REG_OFFSET);
}

bool elf_i386_grok_psinfo(zel *azel, Elf_Internal_Note *note) {
  if (!freebsd_note_p(note))
    return _zel_elf_x86_grok_linux_psinfo(azel, note, linux_psinfo_layouts);
  core_elf_obj_tdata *const core = elf_tdata(azel)->core;
  if (core == nullptr) return false;
  if (!desc_has(note, 0, FREEBSD_PSINFO_COMMAND_OFFSET + FREEBSD_PSINFO_COMMAND_SIZE) ||
      desc_word(azel, note, FREEBSD_VERSION_OFFSET) != FREEBSD_STRUCT_VERSION)
    return false;
  core->program = _zel_elfcore_strndup(azel, note->descdata + FREEBSD_PSINFO_PROGRAM_OFFSET,
                                       FREEBSD_PSINFO_PROGRAM_SIZE);
  core->command = _zel_elfcore_strndup(azel, note->descdata + FREEBSD_PSINFO_COMMAND_OFFSET,
                                       FREEBSD_PSINFO_COMMAND_SIZE);
  _zel_elf_x86_trim_command(core);
  return true;
}

// ---------------------------------------------------------------------------
// Synthetic PLT symbols.

namespace {

// PLT0 takes the first entry; each entry pushes its relocation's offset in
// ".rel.plt".
constexpr elf_x86_lazy_plt i386_lazy_plt = {
    .entry_size = sizeof(elf_i386_plt_entry),
    .reloc_offset = I386_PLT_RELOC_OFFSET,
    .reloc_unit = 8,  // an Elf32_Rel
    .jump_slot_type = R_386_JUMP_SLOT,
    .irelative_type = R_386_IRELATIVE,
    .second_plt = nullptr,
    .second_plt_entry_size = 0,
};

}  // namespace

long elf_i386_get_synthetic_symtab(zel *azel, long symcount, asymbol **syms, long dynsymcount,
                                   asymbol **dynsyms, asymbol **ret) {
  asection *const plt = zel_get_section_by_name(azel, ".plt");
  return _zel_elf_ifunc_get_synthetic_symtab(azel, symcount, syms, dynsymcount, dynsyms, ret, plt,
                                             elf_i386_get_plt_sym_val);
}

zel_vma *elf_i386_get_plt_sym_val(zel *azel, asymbol **dynsyms, asection *plt, asection *relplt) {
  return _zel_elf_x86_get_plt_sym_val(azel, dynsyms, plt, relplt, i386_lazy_plt);
}
