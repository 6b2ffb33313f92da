// What the i386 and x86-64 back ends share, with each one's differences
// as parameters, small tables of predicates or templates over its records
// (whose common fields have the same names in both) and traits: the howto
// rows and lookups, what their back-end records have alike, the Linux core
// notes, the lazy PLT's synthetic "@plt" symbols and its unwind table, the
// link hash tables and their entries, the relocation scan's records and
// its count of GOT uses, the adjustment of dynamic symbols, the sizing of
// PLT entries, GOT slots and dynamic relocations, the decisions of the
// final link (the value of a global, which GOT slots it fills, the
// GOT-relative checks) and the finishing of dynamic symbols and sections.
#ifndef ZEL_ELF_X86_H
#define ZEL_ELF_X86_H

#include <cstddef>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>

#include <vector>

#include "elf-zel-link.h"
#include "elf-zel-more.h"
#include "elf-zel-sections.h"
#include "hash-walk.h"
#include "quill/hashtab.h"
#include "quill/objalloc.h"

// Where a Linux prstatus note of one layout keeps what the core reader
// takes; the layouts are told apart by their size.
struct elf_x86_prstatus_layout {
  uint64_t size;
  std::size_t signal_offset;  // 16-bit
  std::size_t lwpid_offset;   // 32-bit
  std::size_t reg_offset;
  std::size_t reg_size;
};

// The same for a Linux psinfo note; every x86 layout has a 16-byte program
// name and an 80-byte command line.
struct elf_x86_psinfo_layout {
  uint64_t size;
  std::size_t pid_offset;  // 32-bit
  std::size_t program_offset;
  std::size_t command_offset;
};

// The signal, the thread and a ".reg" section of the registers; false for a
// note of none of the sizes.
bool _zel_elf_x86_grok_linux_prstatus(zel *azel, const Elf_Internal_Note *note,
                                      std::span<const elf_x86_prstatus_layout> layouts);
// The process id, program name and command line; false likewise.
bool _zel_elf_x86_grok_linux_psinfo(zel *azel, const Elf_Internal_Note *note,
                                    std::span<const elf_x86_psinfo_layout> layouts);
// Some writers leave a space after the last argument of the command line.
void _zel_elf_x86_trim_command(core_elf_obj_tdata *core);

// ---------------------------------------------------------------------------
// Code sequences at a relocation, read by the TLS and GOT transitions.

// Whether [from, from + len) lies in a section of `size` bytes, with no sum
// that an offset near the top of the range could wrap.
inline bool elf_x86_inside(zel_vma size, zel_vma from, zel_vma len) {
  return from <= size && len <= size - from;
}

// Whether `bytes` are at `off` (which the caller has checked).
inline bool elf_x86_bytes_at(const zel_byte *contents, zel_vma off,
                             std::initializer_list<zel_byte> bytes) {
  return std::memcmp(contents + off, bytes.begin(), bytes.size()) == 0;
}

// ---------------------------------------------------------------------------
// Relocation howtos.

// What the back ends' howto tables are written with: the relocation
// engine's field size codes, the field masks and whether a row is
// pc-relative.
namespace elf_x86_howto_fields {
inline constexpr int SIZE_BYTE = 0;
inline constexpr int SIZE_SHORT = 1;
inline constexpr int SIZE_LONG = 2;
inline constexpr int SIZE_NONE = 3;
inline constexpr int SIZE_QUAD = 4;

inline constexpr zel_vma MASK_NONE = 0;
inline constexpr zel_vma MASK_8 = 0xff;
inline constexpr zel_vma MASK_16 = 0xffff;
inline constexpr zel_vma MASK_32 = 0xffffffff;
inline constexpr zel_vma MASK_64 = 0xffffffffffffffff;

inline constexpr bool PCREL = true;
inline constexpr bool ABSOLUTE = false;
}  // namespace elf_x86_howto_fields

using elf_x86_special_function = zel_reloc_status_type (*)(zel *, arelent *, asymbol *, void *,
                                                           asection *, zel *, char **);

// One row of a back end's howto table: no shift, the field at bit 0, one
// mask for source and destination, and the pc-relative offset following
// the pc-relative flag; the back ends differ in where the addend lies
// (`partial_inplace`: in the field for REL, in the record for RELA).
constexpr reloc_howto_type _zel_elf_x86_howto(unsigned int type, int size, unsigned int bitsize,
                                              bool pcrel, complain_overflow overflow,
                                              elf_x86_special_function special, const char *name,
                                              bool partial_inplace, zel_vma mask) {
  return reloc_howto_type{
      .type = type,
      .rightshift = 0,
      .size = size,
      .bitsize = bitsize,
      .pc_relative = pcrel,
      .bitpos = 0,
      .complain_on_overflow = overflow,
      .special_function = special,
      .name = name,
      .partial_inplace = partial_inplace,
      .src_mask = mask,
      .dst_mask = mask,
      .pcrel_offset = pcrel,
  };
}

// A run of consecutive types of a back end's howto table: the first and
// last type, and the row of the first.
struct elf_x86_howto_range {
  unsigned int first;
  unsigned int last;
  unsigned int index;
};

// Whether every type of `ranges` stands at its row of `table`, and each row
// of `table` but the last `extra` ones is in one range.
constexpr bool _zel_elf_x86_howto_ranges_match(std::span<const reloc_howto_type> table,
                                               std::span<const elf_x86_howto_range> ranges,
                                               std::size_t extra) {
  std::size_t rows = 0;
  for (const elf_x86_howto_range &range : ranges) {
    for (unsigned int type = range.first; type <= range.last; ++type)
      if (table[range.index + type - range.first].type != type) return false;
    rows += range.last - range.first + 1;
  }
  return rows + extra == table.size();
}

// The row of `table` for type `r_type`, null for a type of none of the
// ranges.
inline const reloc_howto_type *_zel_elf_x86_howto_of_type(
    std::span<const reloc_howto_type> table, std::span<const elf_x86_howto_range> ranges,
    unsigned int r_type) {
  for (const elf_x86_howto_range &range : ranges)
    if (r_type >= range.first && r_type <= range.last)
      return &table[range.index + r_type - range.first];
  return nullptr;
}

// The howto of relocation `dst` of `azel` through the back end's
// `rtype_to_howto`, its type the whole type field of the file's class (in
// ELF64 a type above 255 is invalid, not the type of its low byte).
inline void _zel_elf_x86_info_to_howto(zel *azel, arelent *cache_ptr,
                                       const Elf_Internal_Rela *dst,
                                       const reloc_howto_type *(*rtype_to_howto)(zel *,
                                                                                 unsigned int)) {
  const zel_vma r_type = get_elf_backend_data(azel)->s->elfclass == ELFCLASS64
                             ? ELF64_R_TYPE(dst->r_info)
                             : ELF32_R_TYPE(dst->r_info);
  cache_ptr->howto = rtype_to_howto(azel, static_cast<unsigned int>(r_type));
}

// A generic relocation code and the back end's type for it.
struct elf_x86_reloc_map {
  zel_reloc_code_real_type code;
  unsigned int type;
};

// The howto of the first type that `map` gives for `code`, through the
// back end's `rtype_to_howto`; null for a code the map lacks.
const reloc_howto_type *_zel_elf_x86_reloc_type_lookup(
    zel *azel, zel_reloc_code_real_type code, std::span<const elf_x86_reloc_map> map,
    const reloc_howto_type *(*rtype_to_howto)(zel *, unsigned int));

// The first row of `table` named `r_name`, in any case; null for none.
const reloc_howto_type *_zel_elf_x86_reloc_name_lookup(std::span<const reloc_howto_type> table,
                                                       const char *r_name);

// The final link of the back ends' vectors: an ELF link table's link, or
// the generic one for a link of another kind that chose such an output.
bool _zel_elf_x86_final_link(zel *output, zel_link_info *info);

// ---------------------------------------------------------------------------
// Back-end records.

// The page size of every x86 back end, and its only size of common pages.
inline constexpr zel_vma ELF_X86_PAGE_SIZE = 0x1000;

// A back end's record: its own slots `own`, with what every x86 back end
// has alike (a REL one where `rela` is false): 4 KiB common pages, no
// section symbols in ".dynsym", garbage collection and reference counts
// with hooks of virtual-table types only, three reserved words (of
// `got_word_size` bytes) in ".got.plt", read-only lazy PLTs of 16-byte
// alignment, dynamic copies of variables and protected data that other
// modules may refer to.
constexpr elf_backend_data _zel_elf_x86_backend_data(elf_backend_data own, bool rela,
                                                     zel_vma got_word_size) {
  own.elf_osabi = ELFOSABI_NONE;
  own.minpagesize = ELF_X86_PAGE_SIZE;
  own.commonpagesize = ELF_X86_PAGE_SIZE;
  own.elf_backend_omit_section_dynsym = zel_true;
  own.gc_hook_vtable_types_only = true;
  own.got_header_size = 3 * got_word_size;
  own.obj_attrs_section_type = SHT_GNU_ATTRIBUTES;
  own.static_tls_alignment = 1;
  own.stack_align = 16;
  own.collect = 0;
  own.type_change_ok = 0;
  own.may_use_rel_p = !rela;
  own.may_use_rela_p = rela;
  own.default_use_rela_p = rela;
  own.rela_plts_and_copies_p = rela;
  own.rela_normal = rela;
  own.sign_extend_vma = 0;
  own.want_got_plt = 1;
  own.plt_readonly = 1;
  own.want_plt_sym = 0;
  own.plt_not_loaded = 0;
  own.plt_alignment = 4;
  own.can_gc_sections = 1;
  own.can_refcount = 1;
  own.want_got_sym = 1;
  own.want_dynbss = 1;
  own.want_p_paddr_set_to_zero = 0;
  own.default_execstack = 1;
  own.caches_rawsize = 1;
  own.extern_protected_data = 1;
  return own;
}

// ---------------------------------------------------------------------------
// The unwind table of ".plt".

// A CIE and one FDE covering a lazy ".plt" of 16-byte entries whose first
// entry pushes one word and jumps and whose other entries push one word
// 11 bytes in, for a machine of `word_size`-byte words, stack pointer
// register `sp_reg` and return address column (and instruction pointer
// register) `ra_reg`.  The FDE's start and range are filled by the linker.
constexpr std::array<zel_byte, 64> _zel_elf_x86_eh_frame_plt(zel_byte sp_reg, zel_byte ra_reg,
                                                             zel_byte word_size) {
  const zel_byte word_shift = word_size == 8 ? 3 : 2;
  const auto negative = [](zel_byte n) { return static_cast<zel_byte>(0x80 - n); };  // sleb128
  return {
      0x14, 0, 0, 0,             // CIE length
      0, 0, 0, 0,                // CIE id
      1,                         // version
      'z', 'R', 0,               // augmentation
      1,                         // code alignment
      negative(word_size),       // data alignment
      ra_reg,                    // return-address column
      1,                         // augmentation data length
      0x1b,                      // FDE encoding: pc-relative signed 4 bytes
      0x0c, sp_reg, word_size,   // DW_CFA_def_cfa: sp + one word
      static_cast<zel_byte>(0x80 | ra_reg), 1,  // DW_CFA_offset: return address at CFA-word
      0, 0,                      // DW_CFA_nop
      0x24, 0, 0, 0,             // FDE length
      0x1c, 0, 0, 0,             // CIE pointer
      0, 0, 0, 0,                // PC begin
      0, 0, 0, 0,                // PC range
      0,                         // augmentation data length
      0x0e, static_cast<zel_byte>(2 * word_size),  // DW_CFA_def_cfa_offset, after PLT0's push
      0x46,                      // DW_CFA_advance_loc 6
      0x0e, static_cast<zel_byte>(3 * word_size),  // DW_CFA_def_cfa_offset
      0x4a,                      // DW_CFA_advance_loc 10, the first entry
      // DW_CFA_def_cfa_expression: sp + one word, plus one word once 11 or
      // more bytes into an entry (after its push).
      0x0f, 11, static_cast<zel_byte>(0x70 + sp_reg), word_size,  // DW_OP_breg sp
      static_cast<zel_byte>(0x70 + ra_reg), 0,                    // DW_OP_breg ip
      0x3f, 0x1a, 0x3b, 0x2a,    // DW_OP_lit15; DW_OP_and; DW_OP_lit11; DW_OP_ge
      static_cast<zel_byte>(0x30 + word_shift), 0x24, 0x22,  // DW_OP_lit; DW_OP_shl; DW_OP_plus
      0, 0, 0, 0,                // DW_CFA_nop
  };
}

// What tells the lazy PLTs of the back ends apart when their entries are
// matched with their relocations.
struct elf_x86_lazy_plt {
  zel_vma entry_size;          // of every entry, PLT0 included
  unsigned int reloc_offset;   // of the 32-bit field naming the entry's relocation
  zel_vma reloc_unit;          // that field counts in these: a REL entry's size, or 1
  unsigned int jump_slot_type;
  unsigned int irelative_type;
  // The section whose entries the symbols name instead (".plt.bnd", one
  // entry per ".plt" entry after PLT0), or null.
  const asection *second_plt;
  zel_vma second_plt_entry_size;
};

// The address of each `relplt` entry's PLT slot, all ones for none; null
// (with the error code set) for a PLT that is not a whole number of
// entries. The caller frees the array.
zel_vma *_zel_elf_x86_get_plt_sym_val(zel *azel, asymbol **dynsyms, asection *plt,
                                      asection *relplt, const elf_x86_lazy_plt &layout);

// The section that a relocation keeps alive: none for the back end's two
// virtual-table relocation types against a global symbol (they describe
// the class tree, they use nothing), else what any ELF back end keeps.
// Inline: each back end's hook is this with its own two types, asked for
// every relocation the collector follows.
inline asection *_zel_elf_x86_gc_mark_hook(asection *sec, zel_link_info *info,
                                           Elf_Internal_Rela *rel, elf_link_hash_entry *h,
                                           Elf_Internal_Sym *sym, unsigned int vtinherit_type,
                                           unsigned int vtentry_type) {
  if (h != nullptr && rel != nullptr) {
    const unsigned int r_type = static_cast<unsigned int>(rel->r_info & 0xff);
    if (r_type == vtinherit_type || r_type == vtentry_type) return nullptr;
  }
  return _zel_elf_gc_mark_hook(sec, info, rel, h, sym);
}

// ---------------------------------------------------------------------------
// Link hash tables.

// Makes (where `entry` is null) and sets up an entry of the back end's
// table, `Entry`: no GOT kind yet (`no_tls_type`), whether a call's symbol
// is the TLS address function not yet known, no slot of any kind.
template <typename Entry>
zel_hash_entry *_zel_elf_x86_link_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                               const char *string, unsigned char no_tls_type) {
  if (entry == nullptr) {
    entry = static_cast<zel_hash_entry *>(zel_hash_allocate(table, sizeof(Entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = _zel_elf_link_hash_newfunc(entry, table, string);
  if (entry == nullptr) return nullptr;
  auto *const eh = reinterpret_cast<Entry *>(entry);
  eh->dyn_relocs = nullptr;
  eh->tls_type = no_tls_type;
  if constexpr (requires { eh->gotoff_ref; }) eh->gotoff_ref = 0;
  if constexpr (requires { eh->needs_copy; }) eh->needs_copy = 0;
  if constexpr (requires { eh->has_bnd_reloc; }) eh->has_bnd_reloc = 0;
  eh->has_got_reloc = 0;
  eh->has_non_got_reloc = 0;
  eh->tls_get_addr = 2;
  eh->func_pointer_refcount = 0;
  eh->plt_got.offset = ~zel_vma{0};
  if constexpr (requires { eh->plt_bnd; }) eh->plt_bnd.offset = ~zel_vma{0};
  eh->tlsdesc_got = ~zel_vma{0};
  return entry;
}

// The table of local IFUNC entries, keyed by the file's first section id
// and the symbol index (kept in `indx` and `dynstr_index`), and the arena
// of its entries; false when either cannot be made.
bool _zel_elf_x86_create_local_table(htab_t *table, objalloc **memory);
void _zel_elf_x86_free_local_table(htab_t *table, objalloc **memory);

// Makes the back end's link hash table, `Table`, of entries `Entry` made by
// `newfunc` for target `id`, freed by `free_table`, with its table of local
// IFUNC entries; null on failure.
template <typename Table, typename Entry>
Table *_zel_elf_x86_link_hash_table_create(zel *azel, zel_hash_newfunc_type newfunc,
                                           elf_target_id id, void (*free_table)(zel *)) {
  auto *const ret = static_cast<Table *>(zel_zmalloc(sizeof(Table)));
  if (ret == nullptr) return nullptr;
  if (!_zel_elf_link_hash_table_init(&ret->elf, azel, newfunc, sizeof(Entry), id)) {
    std::free(ret);
    return nullptr;
  }
  ret->elf.root.hash_table_free = free_table;
  if (!_zel_elf_x86_create_local_table(&ret->loc_hash_table, &ret->loc_hash_memory)) {
    free_table(azel);
    return nullptr;
  }
  return ret;
}

// Frees the back end's table `Table` of `output`, with its local IFUNC
// entries.
template <typename Table>
void _zel_elf_x86_link_hash_table_free(zel *output) {
  auto *const htab = reinterpret_cast<Table *>(output->link.hash);
  if (htab == nullptr) return;
  _zel_elf_x86_free_local_table(&htab->loc_hash_table, &htab->loc_hash_memory);
  _zel_elf_link_hash_table_free(output);
}

// Whether undefined weak `eh` is one the link binds to zero itself: in an
// executable, unless the output has an interpreter (`interp`, null also
// without the back end's table) and the symbol is referred to only through
// the GOT (`got_reloc`) while the link keeps such symbols dynamic.
template <typename Entry>
bool _zel_elf_x86_resolved_to_zero(const zel_link_info *info, const asection *interp,
                                   bool got_reloc, const Entry *eh) {
  return eh->elf.root.type == zel_link_hash_undefweak && zel_link_executable(info) &&
         (interp == nullptr || !got_reloc || eh->has_non_got_reloc ||
          info->dynamic_undefined_weak == 0);
}

// Takes a symbol that the link resolves to zero itself out of the dynamic
// symbols, with its name's reference.
void _zel_elf_x86_drop_dynamic_symbol(zel_link_info *info, elf_link_hash_entry *h);

hashval_t _zel_elf_x86_local_key_hash(unsigned int id, unsigned long indx);

// The local IFUNC entry of symbol `r_symndx` of `input`, made when asked
// for and missing; null when missing (or not made).
template <typename Entry>
elf_link_hash_entry *_zel_elf_x86_get_local_sym_hash(htab_t table, objalloc *memory, zel *input,
                                                     unsigned long r_symndx, bool create) {
  if (input->sections == nullptr) return nullptr;
  Entry key{};
  key.elf.indx = input->sections->id;
  key.elf.dynstr_index = r_symndx;
  void **const slot = htab_find_slot_with_hash(
      table, &key,
      _zel_elf_x86_local_key_hash(static_cast<unsigned int>(key.elf.indx), key.elf.dynstr_index),
      create ? INSERT : NO_INSERT);
  if (slot == nullptr) return nullptr;
  if (*slot != nullptr) return static_cast<elf_link_hash_entry *>(*slot);

  auto *const ret = static_cast<Entry *>(objalloc_alloc(memory, sizeof(Entry)));
  if (ret == nullptr) return nullptr;
  std::memset(ret, 0, sizeof *ret);
  ret->elf.indx = key.elf.indx;
  ret->elf.dynstr_index = key.elf.dynstr_index;
  ret->elf.dynindx = -1;
  ret->func_pointer_refcount = 0;
  ret->plt_got.offset = ~zel_vma{0};
  *slot = ret;
  return &ret->elf;
}

// Moves what the back end knows of an indirect or weak entry `ind` to the
// real one `dir`, then what every ELF entry knows; `no_tls_type` is the
// back end's "no GOT kind yet".  Entries of a table of another target than
// the back end's, `id`, have none of its data: they get the ELF move alone.
template <typename Entry>
void _zel_elf_x86_copy_indirect_symbol(zel_link_info *info, elf_link_hash_entry *dir,
                                       elf_link_hash_entry *ind, elf_target_id id,
                                       unsigned char no_tls_type) {
  const elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr || elf_hash_table_id(htab) != id) {
    _zel_elf_link_hash_copy_indirect(info, dir, ind);
    return;
  }
  auto *const edir = reinterpret_cast<Entry *>(dir);
  auto *const eind = reinterpret_cast<Entry *>(ind);
  if constexpr (requires { edir->has_bnd_reloc; }) {
    if (!edir->has_bnd_reloc) edir->has_bnd_reloc = eind->has_bnd_reloc;
  }
  if (!edir->has_got_reloc) edir->has_got_reloc = eind->has_got_reloc;
  if (!edir->has_non_got_reloc) edir->has_non_got_reloc = eind->has_non_got_reloc;

  if (eind->dyn_relocs != nullptr) {
    if (edir->dyn_relocs != nullptr) {
      // Fold records of the same section; the rest go first.
      elf_dyn_relocs **pp = &eind->dyn_relocs;
      while (elf_dyn_relocs *p = *pp) {
        elf_dyn_relocs *q = edir->dyn_relocs;
        while (q != nullptr && q->sec != p->sec) q = q->next;
        if (q != nullptr) {
          q->pc_count += p->pc_count;
          q->count += p->count;
          *pp = p->next;
        } else {
          pp = &p->next;
        }
      }
      *pp = edir->dyn_relocs;
    }
    edir->dyn_relocs = eind->dyn_relocs;
    eind->dyn_relocs = nullptr;
  }

  if (ind->root.type == zel_link_hash_indirect && dir->got.refcount <= 0) {
    edir->tls_type = eind->tls_type;
    eind->tls_type = no_tls_type;
  }
  if (ind->root.type != zel_link_hash_indirect && dir->dynamic_adjusted) {
    // A weak alias met while adjusting dynamic symbols: the reference
    // flags only.
    dir->ref_dynamic |= ind->ref_dynamic;
    dir->ref_regular |= ind->ref_regular;
    dir->ref_regular_nonweak |= ind->ref_regular_nonweak;
    dir->needs_plt |= ind->needs_plt;
    dir->pointer_equality_needed |= ind->pointer_equality_needed;
    return;
  }
  if (eind->func_pointer_refcount > 0) {
    edir->func_pointer_refcount += eind->func_pointer_refcount;
    eind->func_pointer_refcount = 0;
  }
  _zel_elf_link_hash_copy_indirect(info, dir, ind);
}

// ---------------------------------------------------------------------------
// The relocation scan.

// The name of local symbol `r_symndx` for a message, "*unknown*" where it
// cannot be read.
const char *_zel_elf_x86_local_name(zel *input, sym_cache *cache, unsigned long r_symndx);

// A regular object's relocation refers to global `h`: an IFUNC among them
// marks the output as using GNU symbol extensions.
inline void _zel_elf_x86_note_global_reference(zel_link_info *info, elf_link_hash_entry *h) {
  h->ref_regular = 1;
  h->root.non_ir_ref = 1;
  if (h->type == STT_GNU_IFUNC)
    elf_tdata(info->output_zel)->has_gnu_symbols = static_cast<elf_gnu_symbols>(
        elf_tdata(info->output_zel)->has_gnu_symbols | elf_gnu_symbol_ifunc);
}

// The GOT counts of the file's first `n` (local) symbols, made zero at the
// first call in one block with each one's TLS descriptor slot
// (`*tlsdesc_gotent`) and GOT kind (`*got_tls_type`); null when the block
// cannot be made.
zel_signed_vma *_zel_elf_x86_local_got_refcounts(zel *input, zel_size_type n,
                                                 zel_vma **tlsdesc_gotent, char **got_tls_type);

// Where a file keeps the GOT counts, TLS descriptor slots and GOT kinds of
// its local symbols, made for its first `count` locals at the first use.
struct elf_x86_local_got {
  zel_size_type count;
  zel_vma **tlsdesc_gotent;
  char **got_tls_type;
};

struct elf_x86_got_kinds;

// Counts one more GOT use of kind `kind` by global `h`, whose GOT kind is
// `*global_kind`, or else by local symbol `r_symndx` of `input`, and gives
// the symbol the kind of all its uses: two initial-exec kinds make the
// kind of both, an initial-exec use and a dynamic one (general dynamic or
// a descriptor) make it initial exec, whose rewrite serves both, and two
// dynamic ones make the kind of both.  Any other mix, a symbol used both
// as a thread's variable and as an ordinary one, is refused by `refuse`
// with the symbol's name.  False on failure.
bool _zel_elf_x86_count_got_use(zel *input, sym_cache *cache, elf_link_hash_entry *h,
                                unsigned char *global_kind, unsigned long r_symndx,
                                const elf_x86_local_got &locals, unsigned int kind,
                                const elf_x86_got_kinds &kinds,
                                void (*refuse)(zel *input, const char *name));

// The GOT sections, made with the link's dynamic object (`input`, when the
// link has none yet) where missing; false when they cannot be made.
inline bool _zel_elf_x86_make_got(elf_link_hash_table *htab, zel *input, zel_link_info *info) {
  if (htab->sgot != nullptr) return true;
  if (htab->dynobj == nullptr) htab->dynobj = input;
  return _zel_elf_create_got_section(htab->dynobj, info);
}

// Records the virtual-table entry that relocation `addend` of `sec` names
// in the class of `h` (null only in damaged input); false on failure.
inline bool _zel_elf_x86_record_vtentry(zel *input, asection *sec, elf_link_hash_entry *h,
                                        zel_vma addend) {
  ZEL_ASSERT(h != nullptr);
  return h == nullptr || zel_elf_gc_record_vtentry(input, sec, h, addend);
}

// The contents of `sec` that its scan read (`read_here`) stay with the
// section where the link keeps memory, else they are freed.
inline void _zel_elf_x86_release_scanned_contents(const zel_link_info *info, asection *sec,
                                                  zel_byte *contents, bool read_here) {
  if (!read_here) return;
  if (info->keep_memory)
    elf_section_data(sec)->this_hdr.contents = contents;
  else
    std::free(contents);
}

// The record that one more dynamic relocation of `sec` is counted in:
// against a global, on its list `*global_relocs`; against local symbol
// `r_symndx` (`global_relocs` null), on that of the symbol's section (or
// of `sec` for a symbol of none).  The section's dynamic relocation section
// `*sreloc` (RELA or REL, aligned to 2^`alignment`) is made first where
// missing, with the link's dynamic object.  Null on failure.
elf_dyn_relocs *_zel_elf_x86_dyn_reloc_record(elf_link_hash_table *htab, sym_cache *cache,
                                              zel *input, asection *sec, asection **sreloc,
                                              unsigned int alignment, bool rela,
                                              elf_dyn_relocs **global_relocs,
                                              unsigned long r_symndx);

// A code section of the dynamic object, `name` (a second or non-lazy
// PLT), made with the link's dynamic object; null on failure.
asection *_zel_elf_x86_make_dynobj_code_section(zel_link_info *info, zel *input,
                                                const char *name);

// A global that may take a PLT entry and also needs a GOT slot, or binds
// now without pointer equality, gets the non-lazy PLT section `*plt_got`
// (".plt.got") when there is none; false when it cannot be made.
inline bool _zel_elf_x86_plt_got_for(zel_link_info *info, zel *input, asection **plt_got,
                                     const elf_link_hash_entry *h) {
  if (h->plt.refcount <= 0 ||
      !(((info->flags & DF_BIND_NOW) != 0 && !h->pointer_equality_needed) ||
        h->got.refcount > 0) ||
      *plt_got != nullptr)
    return true;
  *plt_got = _zel_elf_x86_make_dynobj_code_section(info, input, ".plt.got");
  return *plt_got != nullptr;
}

// The globals with dynamic relocations of their own (`dyn_relocs` gives an
// entry's list of them), listed by their allocation, which is the last to
// drop any: `listed` once every global was looked at and the table gained
// no entry since.
struct elf_x86_dynreloc_globals {
  elf_dyn_relocs *(*dyn_relocs)(elf_link_hash_entry *h);
  std::vector<elf_link_hash_entry *> list;
  bool listed = false;
};

// Sets DF_TEXTREL at the first global (in the table's walk order) with a
// dynamic relocation against a read-only output section, warning about it
// where asked.
void _zel_elf_x86_find_readonly_dynrelocs(elf_link_hash_table *htab, zel_link_info *info,
                                          const elf_x86_dynreloc_globals &globals);

// The back end's allocation of one symbol's dynamic relocations, run on
// every global entry and then on every local IFUNC entry (each of which
// must be a regular, referenced, forced-local IFUNC definition); false at
// the first failure.  `in_order` tells the globals whose allocation may
// take room in a section the link makes or number a dynamic symbol: they
// are allocated in the order of `elf_link_hash_traverse`, where the order
// shows; the allocation of any other sets fields of its own entry only,
// and leaves it one that `in_order` refuses.  The globals left with
// dynamic relocations go to `globals`, where given (the back end asks for
// them only where the read-only check may walk the globals).
// `settle_table` (`_zel_elf_x86_settle_table`) does to each entry that
// `in_order` refuses what `allocate` would, and notes the bucket of each
// other.
using elf_x86_settle_table_fn = void (*)(zel_hash_table *table,
                                         const std::vector<zel_hash_entry *> &order,
                                         zel_link_info *info, std::vector<std::uint64_t> &picked);
bool _zel_elf_x86_allocate_dynrelocs(elf_link_hash_table *htab, htab_t local_table,
                                     zel_link_info *info,
                                     bool (*allocate)(elf_link_hash_entry *, zel_link_info *),
                                     bool (*in_order)(elf_link_hash_entry *, zel_link_info *),
                                     elf_x86_settle_table_fn settle_table,
                                     elf_x86_dynreloc_globals *globals);

// Whether a back end's allocation of a global's dynamic relocations may
// take room for it in a section the link makes or number it as a dynamic
// symbol: only for an IFUNC definition, a GOT entry, dynamic relocations,
// and with dynamic sections a PLT entry.  For any other it sets fields of
// the entry alone, and leaves its counts at none.  `entry_of` gives the
// back end's entry, with its `dyn_relocs` and `plt_got`.
// `dynamic` tells whether the link made its dynamic sections, the same for
// every entry of a walk.
template <auto entry_of>
bool _zel_elf_x86_allocates_in_order_with(elf_link_hash_entry *h, bool dynamic) {
  if (h->root.type == zel_link_hash_indirect) return false;
  const auto *const eh = entry_of(h);
  return (h->type == STT_GNU_IFUNC && h->def_regular) || h->got.refcount > 0 ||
         eh->dyn_relocs != nullptr ||
         (dynamic && (h->plt.refcount > 0 || eh->plt_got.refcount > 0));
}
template <auto entry_of>
bool _zel_elf_x86_allocates_in_order(elf_link_hash_entry *h, zel_link_info *info) {
  return _zel_elf_x86_allocates_in_order_with<entry_of>(
      h, elf_hash_table(info)->dynamic_sections_created);
}

// Settles a global that `_zel_elf_x86_allocates_in_order` refuses with
// what both back ends' allocation does to it (no PLT, GOT or descriptor
// slot, no function pointer counted unless a function's), and tells
// whether it was one; any other is left as it was.
template <auto entry_of>
bool _zel_elf_x86_settle_without_room(elf_link_hash_entry *h, bool dynamic) {
  if (_zel_elf_x86_allocates_in_order_with<entry_of>(h, dynamic)) return false;
  if (h->root.type == zel_link_hash_indirect) return true;
  auto *const eh = entry_of(h);
  if (h->type != STT_FUNC) eh->func_pointer_refcount = 0;
  eh->plt_got.offset = ~zel_vma{0};
  h->plt.offset = ~zel_vma{0};
  h->needs_plt = 0;
  eh->tlsdesc_got = ~zel_vma{0};
  h->got.offset = ~zel_vma{0};
  return true;
}

// The entries of `order` (the table's order of insertion) in turn: each
// that `_zel_elf_x86_allocates_in_order` refuses settled, the bucket of
// each other noted in `picked`.  A template, so that each entry's test and
// stores are made inline.
template <auto entry_of>
void _zel_elf_x86_settle_table(zel_hash_table *table, const std::vector<zel_hash_entry *> &order,
                               zel_link_info *info, std::vector<std::uint64_t> &picked) {
  const unsigned int size = table->size;
  const bool dynamic = elf_hash_table(info)->dynamic_sections_created;
  zel_hash_walk::in_order(order, table->entsize, [&](zel_hash_entry *e) {
    if (!_zel_elf_x86_settle_without_room<entry_of>(elf_link_walk_entry(e), dynamic))
      zel_hash_walk::pick(picked, e, size);
    return true;
  });
}

// Adjusts a function symbol for the dynamic sections; false, having done
// nothing, for any other symbol.  An IFUNC defined and referenced here
// takes its PC-relative dynamic relocations (`*dyn_relocs`) through its PLT
// entry, and keeps the others; `pc_relative_non_got` tells whether the
// PC-relative ones alone mark it as referenced other than through the GOT.
// A PLT entry goes where nothing calls through one or the symbol resolves
// here.
bool _zel_elf_x86_adjust_function(zel_link_info *info, elf_link_hash_entry *h,
                                  elf_dyn_relocs **dyn_relocs, bool pc_relative_non_got);

// Whether a dynamic relocation of list `p` applies to a read-only output
// section.
bool _zel_elf_x86_readonly_dynrelocs(const elf_dyn_relocs *p);

// Adjusts global `h` for the dynamic sections, with the back end's entry
// `Entry` and table (`hash_table`, null for another back end's): a function
// is adjusted as `_zel_elf_x86_adjust_function` does it (with
// `pc_relative_non_got`); any other symbol has no PLT entry; a weak alias
// takes the place of its real definition; in an executable a variable of
// a shared object referred to other than through the GOT (or, on a back
// end whose entries note it, GOT-relative) is copied into ".dynbss" with
// its copy relocation, unless -z nocopyreloc or (but for a GOT-relative
// reference) none of its dynamic relocations applies to a read-only
// section, which the loader can relocate.  False on failure.
template <typename Entry, auto hash_table>
bool _zel_elf_x86_adjust_dynamic_symbol(zel_link_info *info, elf_link_hash_entry *h,
                                        bool pc_relative_non_got, bool rela) {
  auto *const eh = reinterpret_cast<Entry *>(h);
  if (_zel_elf_x86_adjust_function(info, h, &eh->dyn_relocs, pc_relative_non_got)) return true;
  h->plt.offset = ~zel_vma{0};
  if (h->u.weakdef != nullptr) {
    elf_link_hash_entry *const w = h->u.weakdef;
    ZEL_ASSERT(elf_link_is_defined(w));
    h->root.u.def.section = w->root.u.def.section;
    h->root.u.def.value = w->root.u.def.value;
    h->non_got_ref = w->non_got_ref;
    if constexpr (requires { eh->needs_copy; })
      eh->needs_copy = reinterpret_cast<Entry *>(w)->needs_copy;
    return true;
  }
  if (!zel_link_executable(info)) return true;
  bool gotoff_ref = false;
  if constexpr (requires { eh->gotoff_ref; }) gotoff_ref = eh->gotoff_ref;
  if (!h->non_got_ref && !gotoff_ref) return true;
  if (info->nocopyreloc || (!gotoff_ref && !_zel_elf_x86_readonly_dynrelocs(eh->dyn_relocs))) {
    h->non_got_ref = 0;
    return true;
  }
  auto *const htab = hash_table(info);
  if (htab == nullptr) return false;
  if ((h->root.u.def.section->flags & ALLOC) != 0 && h->size != 0) {
    if (htab->srelbss == nullptr) zel_abort();
    const elf_size_info *const size_info = get_elf_backend_data(info->output_zel)->s;
    htab->srelbss->size += rela ? size_info->sizeof_rela : size_info->sizeof_rel;
    h->needs_copy = 1;
  }
  return _zel_elf_adjust_dynamic_copy(info, h, htab->sdynbss);
}

// Makes a symbol that keeps dynamic relocations a dynamic one, unless it is
// forced local or an undefined weak resolved to zero; false on failure.
bool _zel_elf_x86_record_dynamic(zel_link_info *info, elf_link_hash_entry *h, bool resolved);

// Outside a shared object a symbol's dynamic relocations (`*dyn_relocs`,
// with `*func_pointer_refcount`) stay only where the loader resolves it: a
// definition in a shared object, or with dynamic sections an undefined
// one, and only while it has references other than through the GOT; the
// symbol is then made dynamic, and loses them if it stays without a
// dynamic index.  False on failure.
bool _zel_elf_x86_keep_executable_dynrelocs(const elf_link_hash_table *htab, zel_link_info *info,
                                            elf_link_hash_entry *h, elf_dyn_relocs **dyn_relocs,
                                            zel_signed_vma *func_pointer_refcount, bool resolved);

// Takes room for the dynamic relocations of list `p` in the relocation
// section of each section they apply to, `rel_size` bytes each.
void _zel_elf_x86_size_dynrelocs(const elf_dyn_relocs *p, zel_size_type rel_size);

// ---------------------------------------------------------------------------
// Sizing the dynamic sections.

// A TLS descriptor's two words in ".got.plt", after the jump slots counted
// so far: the offset from the end of the jump slots.
inline zel_vma _zel_elf_x86_take_tlsdesc_slot(elf_link_hash_table *htab, zel_vma got_entry_size) {
  const zel_vma at = htab->sgotplt->size - htab->srelplt->reloc_count * got_entry_size;
  htab->sgotplt->size += 2 * got_entry_size;
  return at;
}

// The PLT entry of global `eh` (either back end's entry), when the link
// has dynamic sections and it is called other than through function
// pointers, or has a non-lazy entry: in ".plt.got" (`plt_got`, 8 bytes an
// entry) for a non-lazy one, else in ".plt" (`plt_entry_size` bytes, with
// PLT0 first) with its GOT slot and, unless resolved to zero here, its
// lazy relocation; and in the second PLT `plt_bnd` (8 bytes an entry)
// where there is one.  An executable's undefined symbol then stands at its
// entry.  Else no entry.  False on failure.
template <typename Entry>
bool _zel_elf_x86_allocate_plt(elf_link_hash_table *htab, zel_link_info *info, Entry *eh,
                               asection *plt_got, asection *plt_bnd, zel_size_type plt_entry_size,
                               zel_size_type got_entry_size, zel_size_type rel_size,
                               bool resolved) {
  constexpr zel_vma none = ~zel_vma{0};
  constexpr zel_size_type second_entry_size = 8;
  elf_link_hash_entry *const h = &eh->elf;
  const bool takes_entry =
      htab->dynamic_sections_created &&
      (h->plt.refcount > eh->func_pointer_refcount || eh->plt_got.refcount > 0);
  if (takes_entry) {
    eh->func_pointer_refcount = 0;
    if ((info->flags & DF_BIND_NOW) != 0 && !h->pointer_equality_needed) {
      h->plt.offset = none;
      h->got.refcount = 1;
      eh->plt_got.refcount = 1;
    }
    if (!_zel_elf_x86_record_dynamic(info, h, resolved)) return false;
  }
  if (!takes_entry || !(zel_link_pic(info) || (!h->forced_local && h->dynindx != -1))) {
    eh->plt_got.offset = none;
    h->plt.offset = none;
    h->needs_plt = 0;
    return true;
  }
  asection *const s = htab->splt;
  if (s->size == 0) s->size = plt_entry_size;
  const bool use_plt_got = eh->plt_got.refcount > 0;
  if (use_plt_got) {
    eh->plt_got.offset = plt_got->size;
  } else {
    h->plt.offset = s->size;
    if constexpr (requires { eh->plt_bnd; }) {
      if (plt_bnd != nullptr) eh->plt_bnd.offset = plt_bnd->size;
    }
  }
  if (!zel_link_pic(info) && !h->def_regular) {
    // Function pointers of the executable compare equal with the address
    // that the shared objects see.
    if (use_plt_got) {
      h->root.u.def.section = plt_got;
      h->root.u.def.value = eh->plt_got.offset;
    } else if (plt_bnd != nullptr) {
      if constexpr (requires { eh->plt_bnd; }) {
        h->root.u.def.section = plt_bnd;
        h->root.u.def.value = eh->plt_bnd.offset;
      }
    } else {
      h->root.u.def.section = s;
      h->root.u.def.value = h->plt.offset;
    }
  }
  if (use_plt_got) {
    plt_got->size += second_entry_size;
  } else {
    s->size += plt_entry_size;
    if (plt_bnd != nullptr) plt_bnd->size += second_entry_size;
    htab->sgotplt->size += got_entry_size;
    if (!resolved) {
      htab->srelplt->size += rel_size;
      htab->srelplt->reloc_count++;
    }
  }
  return true;
}

// What a back end's GOT kinds ask of the scan and the sizing of GOT slots.
struct elf_x86_got_kinds {
  unsigned char none;                      // no GOT use yet
  unsigned char descriptor_only;           // the kind of a TLS descriptor alone
  bool (*general_dynamic)(unsigned kind);  // a module and offset pair
  bool (*descriptor)(unsigned kind);       // has a TLS descriptor
  bool (*dynamic_tls)(unsigned kind);      // general dynamic or a descriptor
  bool (*initial_exec)(unsigned kind);
  bool (*two_words)(unsigned kind);        // a slot of two GOT words
};

// What the GOT slots of a back end take: `got_entry_size` bytes a word,
// `rel_size` a dynamic relocation; `tlsdesc_plt` (null where the back end
// has none) is marked all ones once a descriptor needs the lazy TLS
// descriptor entry of ".plt".
struct elf_x86_got_sizes {
  zel_vma got_entry_size;
  zel_size_type rel_size;
  zel_vma *tlsdesc_plt;
};

// The GOT slot of global `h` of GOT kind `kind` (its offset in
// `h->got.offset`, all ones for none, all ones but one for a descriptor
// alone), its TLS descriptor slot (`*tlsdesc_got`) and their dynamic
// relocations: none for an initial-exec one of an executable that has no
// dynamic index; else the symbol is made dynamic where it must be.  False
// on failure.
bool _zel_elf_x86_allocate_global_got(elf_link_hash_table *htab, zel_link_info *info,
                                      elf_link_hash_entry *h, unsigned int kind,
                                      zel_vma *tlsdesc_got, bool resolved,
                                      const elf_x86_got_kinds &kinds,
                                      const elf_x86_got_sizes &sizes);

// The same for the first `count` local symbols of a file: `refcounts`,
// their GOT counts, become their slots' offsets, `tlsdesc_gotents` their
// descriptor slots; `tls_types` gives their kinds.
void _zel_elf_x86_allocate_local_got(elf_link_hash_table *htab, zel_link_info *info,
                                     zel_signed_vma *refcounts, const char *tls_types,
                                     zel_vma *tlsdesc_gotents, zel_size_type count,
                                     const elf_x86_got_kinds &kinds,
                                     const elf_x86_got_sizes &sizes);

// A shared object's symbol that binds here needs none of its PC-relative
// dynamic relocations: each record of list `*relocs` loses them, and goes
// when none is left.
void _zel_elf_x86_discard_pc_relative(elf_dyn_relocs **relocs);

// What the allocation of a global takes of a back end: its non-lazy PLT
// `plt_got` and second PLT `plt_bnd` (or null), the size of a PLT entry,
// where a read-only dynamic relocation against an IFUNC is noted, its GOT
// kinds, and what its GOT words and dynamic relocations take.
struct elf_x86_global_room {
  asection *plt_got;
  asection *plt_bnd;
  zel_size_type plt_entry_size;
  bool *readonly_dynrelocs_against_ifunc;
  const elf_x86_got_kinds *kinds;
  elf_x86_got_sizes sizes;
};

// The room of global `eh` (either back end's entry, not indirect) in the
// sections the link makes: a global that needs a GOT slot and may take a
// PLT entry takes a non-lazy one instead when pointers to it need not
// compare equal; an IFUNC defined here has the room of IFUNCs (with its
// entry in the second PLT); any other takes its PLT entry, GOT slots and
// dynamic relocations. Of these, an executable keeps those the loader
// resolves; a position-independent output drops the PC-relative ones of a
// symbol that binds here, then keeps what `keep_pic_relocs` (the back
// end's rule, given the entry and whether it is an undefined weak symbol
// resolved to zero) keeps. False on failure.
template <typename Entry, auto keep_pic_relocs>
bool _zel_elf_x86_allocate_global(elf_link_hash_table *htab, zel_link_info *info, Entry *eh,
                                  const elf_x86_global_room &room, bool resolved) {
  elf_link_hash_entry *const h = &eh->elf;
  if (h->type != STT_FUNC) eh->func_pointer_refcount = 0;
  if (room.plt_got != nullptr && h->type != STT_GNU_IFUNC && !h->pointer_equality_needed &&
      h->plt.refcount > 0 && h->got.refcount > 0) {
    h->plt.offset = ~zel_vma{0};
    eh->plt_got.refcount = 1;
  }

  if (h->type == STT_GNU_IFUNC && h->def_regular) {
    if (!_zel_elf_allocate_ifunc_dyn_relocs(info, h, &eh->dyn_relocs,
                                            room.readonly_dynrelocs_against_ifunc,
                                            room.plt_entry_size, room.plt_entry_size,
                                            room.sizes.got_entry_size, true))
      return false;
    if constexpr (requires { eh->plt_bnd; }) {
      if (h->plt.offset != ~zel_vma{0} && room.plt_bnd != nullptr) {
        eh->plt_bnd.offset = room.plt_bnd->size;
        room.plt_bnd->size += 8;
      }
    }
    return true;
  }

  if (!_zel_elf_x86_allocate_plt(htab, info, eh, room.plt_got, room.plt_bnd, room.plt_entry_size,
                                 room.sizes.got_entry_size, room.sizes.rel_size, resolved))
    return false;
  if (!_zel_elf_x86_allocate_global_got(htab, info, h, eh->tls_type, &eh->tlsdesc_got, resolved,
                                        *room.kinds, room.sizes))
    return false;

  if (eh->dyn_relocs == nullptr) return true;
  if (zel_link_pic(info)) {
    if (_zel_elf_symbol_refs_local_p(h, info, true))
      _zel_elf_x86_discard_pc_relative(&eh->dyn_relocs);
    if (!keep_pic_relocs(info, eh, resolved)) return false;
  } else if (!_zel_elf_x86_keep_executable_dynrelocs(htab, info, h, &eh->dyn_relocs,
                                                     &eh->func_pointer_refcount, resolved)) {
    return false;
  }
  _zel_elf_x86_size_dynrelocs(eh->dyn_relocs, room.sizes.rel_size);
  return true;
}

// The dynamic relocations of a global of the back end whose entries
// `entry_of` gives.
template <auto entry_of>
elf_dyn_relocs *_zel_elf_x86_entry_dyn_relocs(elf_link_hash_entry *h) {
  return entry_of(h)->dyn_relocs;
}

// Once the globals are sized: the room of the jump slots in ".got.plt"
// (`*jump_table_size`, `got_entry_size` bytes a slot), and the index of the
// last PLT relocation, from which IRELATIVE ones are written downwards
// (`*next_irelative_index`), of ".rel(a).plt" or else of the static IFUNC
// relocations.
inline void _zel_elf_x86_size_jump_table(const elf_link_hash_table *htab, zel_vma got_entry_size,
                                         zel_size_type *jump_table_size,
                                         zel_vma *next_irelative_index) {
  if (htab->srelplt != nullptr) {
    *jump_table_size = htab->srelplt->reloc_count * got_entry_size;
    *next_irelative_index = htab->srelplt->reloc_count - 1;
  } else if (htab->irelplt != nullptr) {
    *next_irelative_index = htab->irelplt->reloc_count - 1;
  }
}

// Takes room for the dynamic relocations against the local symbols of the
// sections in section `s`'s list, `rel_size` bytes each (none for a
// section the link discarded), and sets DF_TEXTREL at the first that
// applies to a read-only output section, warning about it where asked.
void _zel_elf_x86_size_local_dynrelocs(const asection *s, zel_link_info *info,
                                       zel_size_type rel_size);

// The two GOT words of the module of local-dynamic TLS accesses, with
// their dynamic relocation, where any relocation asked for them.
inline void _zel_elf_x86_size_tls_ld_got(elf_link_hash_table *htab, gotplt_union *tls_ld_got,
                                         zel_vma got_entry_size, zel_size_type rel_size) {
  if (tls_ld_got->refcount > 0) {
    tls_ld_got->offset = htab->sgot->size;
    htab->sgot->size += 2 * got_entry_size;
    htab->srelgot->size += rel_size;
  } else {
    tls_ld_got->offset = ~zel_vma{0};
  }
}

// A ".got.plt" that holds no more than its reserved words (`got_header_size`)
// goes when nothing uses it (no PLT, GOT or IFUNC entry, no reference to
// the GOT symbol); the PLT's unwind entry `plt_eh_frame` takes its
// `eh_frame_plt_size` bytes where ".plt" has entries in a kept output
// section and the output has unwind tables.
void _zel_elf_x86_settle_got_plt(elf_link_hash_table *htab, zel_link_info *info,
                                 zel_vma got_header_size, asection *plt_eh_frame,
                                 zel_size_type eh_frame_plt_size);

// Fills the PLT's unwind entry from its template, with the range of the
// sized ".plt".
void _zel_elf_x86_fill_plt_eh_frame(const elf_link_hash_table *htab, asection *plt_eh_frame,
                                    const zel_byte *eh_frame_plt, zel_size_type eh_frame_plt_size);

// What the dynamic entries of the sized sections depend on.
struct elf_x86_dynamic_entries {
  bool rela;                  // DT_RELA entries, else DT_REL
  zel_size_type rel_size;     // of one dynamic relocation
  bool tlsdesc_plt;           // the lazy TLS descriptor entry of ".plt"
  bool relocs;                // dynamic relocations other than the PLT's
  bool globals_have_dyn_relocs;
  bool readonly_dynrelocs_against_ifunc;
};

// The dynamic entries of the sized sections: DT_DEBUG in an executable,
// those of the PLT with a PLT, those of the dynamic relocations with any,
// and DT_TEXTREL with one against a read-only section (refused with an
// IFUNC's, which the loader could not apply before resolving).  False on
// failure.
bool _zel_elf_x86_add_dynamic_entries(elf_link_hash_table *htab, zel_link_info *info,
                                      const elf_x86_dynamic_entries &entries,
                                      const elf_x86_dynreloc_globals &dyn_globals);

// The back end's finishing of one dynamic symbol.
using elf_x86_finish_dynamic_symbol_fn = bool (*)(zel *, zel_link_info *, elf_link_hash_entry *,
                                                  Elf_Internal_Sym *);
// Finishes every local IFUNC entry; false when one failed.
bool _zel_elf_x86_finish_local_symbols(htab_t local_table, zel_link_info *info,
                                       elf_x86_finish_dynamic_symbol_fn finish);
// The same for the local IFUNC entries of the back end's table `htab`,
// null for a table of another back end (which fails).
template <typename Table>
bool _zel_elf_x86_finish_local_symbols_of(const Table *htab, zel_link_info *info,
                                          elf_x86_finish_dynamic_symbol_fn finish) {
  return htab != nullptr && _zel_elf_x86_finish_local_symbols(htab->loc_hash_table, info, finish);
}
// Finishes the undefined weak symbols of a PIE that have no dynamic index
// (they resolve to zero without the loader), up to the first failure.
void _zel_elf_x86_finish_pie_undefweak_symbols(elf_link_hash_table *htab, zel_link_info *info,
                                               elf_x86_finish_dynamic_symbol_fn finish);

// ---------------------------------------------------------------------------
// Finishing dynamic symbols.

// The sections of a symbol's PLT entry, its GOT slot and the slot's lazy
// relocation: those of ".plt" where the link made one, else those of the
// static IFUNC PLT; and the slot's offset, after the three reserved words
// in ".got.plt" (which PLT0's entry matches), from the start in the other.
struct elf_x86_plt_slot {
  asection *plt, *gotplt, *relplt;
  zel_vma got_offset;
};

// The PLT entry of `h` as the back ends finish it, with `plt_entry_size`
// bytes an entry and `got_entry_size` a slot; false when the sections are
// missing or the entry is one that no finishing expects (a symbol without
// dynamic index must resolve to zero here, or be an IFUNC defined here and
// local or in an executable).
bool _zel_elf_x86_plt_slot(const elf_link_hash_table *htab, const zel_link_info *info,
                           const elf_link_hash_entry *h, bool local_undefweak,
                           zel_vma plt_entry_size, zel_vma got_entry_size,
                           elf_x86_plt_slot *slot);

// The lazy relocation of a PLT entry's GOT slot: IRELATIVE, with the next
// index down from the end of the PLT relocations, for a symbol that the
// output resolves itself (one without dynamic index, or an IFUNC defined
// here that an executable calls or that is not exported by default); else
// JUMP_SLOT, with the next index from the start.
struct elf_x86_plt_reloc {
  bool irelative;
  zel_vma index;
};
elf_x86_plt_reloc _zel_elf_x86_plt_reloc(const zel_link_info *info, const elf_link_hash_entry *h,
                                         zel_vma *next_jump_slot_index,
                                         zel_vma *next_irelative_index);

// A symbol that is not defined here but has a PLT or ".plt.got" entry
// (`has_plt_entry`) is undefined in the dynamic symbols, where its value is
// the entry's only while pointers to it must compare equal.
inline void _zel_elf_x86_finish_plt_symbol(Elf_Internal_Sym *sym, const elf_link_hash_entry *h,
                                           bool local_undefweak, bool has_plt_entry) {
  if (sym != nullptr && !local_undefweak && !h->def_regular && has_plt_entry) {
    sym->st_shndx = SHN_UNDEF;
    if (!h->pointer_equality_needed) sym->st_value = 0;
  }
}

// What a symbol's ordinary (not TLS) GOT slot holds and how it is
// relocated at run time.
enum class elf_x86_got_slot {
  irelative,     // an IFUNC's resolver, IRELATIVE
  glob_dat,      // zero, GLOB_DAT against the symbol
  plt_relative,  // an IFUNC's PLT entry, the function's one address, RELATIVE
  plt_address,   // the PLT entry of an IFUNC of a fixed-address output, no relocation
  relative,      // the symbol's own address, RELATIVE
};

// The slot of `h`; `*relgot` (".rel(a).got" on entry) becomes the static
// IFUNC relocations where an IFUNC's relocation goes there.
elf_x86_got_slot _zel_elf_x86_got_slot(const elf_link_hash_table *htab, zel_link_info *info,
                                       elf_link_hash_entry *h, asection **relgot);

// A back end's dynamic relocation types; `relative64` is a second relative
// type, or the same as `relative`.
struct elf_x86_dynamic_reloc_types {
  unsigned int irelative, relative, relative64, jump_slot, copy, glob_dat;
};

// How a back end writes its dynamic relocations: `got_entry_size` bytes a
// GOT word, `r_info` the info word of a symbol index and type; a RELA back
// end keeps each addend in the record, a REL one in the word relocated.
struct elf_x86_dynamic_relocs {
  unsigned int got_entry_size;
  bool rela;
  zel_vma (*r_info)(zel_vma sym, zel_vma type);
  elf_x86_dynamic_reloc_types types;
};

// Appends a dynamic relocation of `type` against dynamic symbol `sym` at
// `offset` to `relocs`, with `addend` where the records keep addends.
void _zel_elf_x86_append_dynamic_reloc(zel *output, asection *relocs,
                                       const elf_x86_dynamic_relocs &format, zel_vma offset,
                                       zel_vma sym, unsigned int type, zel_vma addend);

// The lazy relocation of the PLT entry of `h`, whose GOT slot `slot`
// gives: the slot holds `lazy_address` (where a REL back end's IRELATIVE
// keeps the resolver's address instead), and the relocation that
// `_zel_elf_x86_plt_reloc` chooses goes in at its index (`*index`) in the
// slot's relocation section; false, with nothing written, when the GOT
// section has no such slot, or the relocation section no room at the
// index.
bool _zel_elf_x86_finish_lazy_slot(zel *output, zel_link_info *info, const elf_x86_plt_slot &slot,
                                   const elf_link_hash_entry *h, zel_vma lazy_address,
                                   zel_vma *next_jump_slot_index, zel_vma *next_irelative_index,
                                   const elf_x86_dynamic_relocs &format, zel_vma *index);

// The address of `h`'s entry in ".plt", or in the static IFUNC PLT where
// the link made no ".plt".
zel_vma _zel_elf_x86_plt_entry_address(const elf_link_hash_table *htab,
                                       const elf_link_hash_entry *h);

// Fills global `h`'s ordinary GOT slot in ".got" as `kind` says, with its
// dynamic relocation in `relgot` (both from `_zel_elf_x86_got_slot`): an
// IFUNC's slot that its PLT entry stands for takes `ifunc_plt_address`
// (the entry that code of the output takes as the function's address).
// Null when done, else what is missing, with nothing written; `*stop`
// tells that the symbol needs nothing more (a fixed-address output's
// IFUNC slot, which holds the PLT entry and no relocation).
const char *_zel_elf_x86_finish_got_slot(zel *output, const elf_link_hash_table *htab,
                                         const elf_link_hash_entry *h, elf_x86_got_slot kind,
                                         asection *relgot, zel_vma ifunc_plt_address,
                                         const elf_x86_dynamic_relocs &format, bool *stop);

// The copy relocation of `h` in `srelbss`; false, with nothing written,
// unless `h` is a dynamic symbol defined here and there is the section.
bool _zel_elf_x86_finish_copy(zel *output, asection *srelbss, const elf_link_hash_entry *h,
                              const elf_x86_dynamic_relocs &format);

// Finishes dynamic symbol `h` with its back end's traits `Backend`: its
// `table` and `entry` records, `plt_layout()` (its PLT layout, which names
// `plt_entry_size` and `plt_lazy_offset`), `resolved_to_zero()`,
// `relocs()` (how it writes dynamic relocations), `ordinary_got()` (a GOT
// kind that is not TLS), `plt_entry()` (writes `h`'s PLT entry and the
// address of its GOT slot in it), `lazy_fields()` (a ".plt" entry's
// relocation index and branch to PLT0), `plt_got_entry()` (writes `h`'s
// ".plt.got" entry), `ifunc_plt_address()` and `fail()` (its response to
// what is missing, given the symbol and what).  A PLT entry gets its lazy
// relocation unless the symbol resolves to zero here, else the ".plt.got"
// entry is written; then come the dynamic symbol, the ordinary GOT slot
// and the copy relocation.  A symbol with none of these (nearly every
// export of a library) has nothing to finish, and takes none of the
// set-up of them.
template <typename Backend>
__attribute__((noinline)) bool _zel_elf_x86_finish_symbol_slots(zel *output, zel_link_info *info,
                                                                typename Backend::table *htab,
                                                                elf_link_hash_entry *h,
                                                                Elf_Internal_Sym *sym) {
  constexpr zel_vma none = ~zel_vma{0};
  auto *const eh = reinterpret_cast<typename Backend::entry *>(h);
  const auto *const layout = Backend::plt_layout(output, info, htab);
  const bool local_undefweak = Backend::resolved_to_zero(info, eh);
  const elf_x86_dynamic_relocs relocs = Backend::relocs(htab);

  if (h->plt.offset != none) {
    elf_x86_plt_slot slot;
    if (!_zel_elf_x86_plt_slot(&htab->elf, info, h, local_undefweak, layout->plt_entry_size,
                               relocs.got_entry_size, &slot))
      return Backend::fail(output, h, "no PLT");
    if (const char *const missing = Backend::plt_entry(output, info, htab, eh, slot, layout))
      return Backend::fail(output, h, missing);
    if (!local_undefweak) {
      const zel_vma lazy_address = slot.plt->output_section->vma + slot.plt->output_offset +
                                   h->plt.offset + layout->plt_lazy_offset;
      zel_vma index;
      if (!_zel_elf_x86_finish_lazy_slot(output, info, slot, h, lazy_address,
                                         &htab->next_jump_slot_index,
                                         &htab->next_irelative_index, relocs, &index))
        return Backend::fail(output, h, "PLT relocations too few");
      if (slot.plt == htab->elf.splt) Backend::lazy_fields(output, info, slot, h, index, layout);
    }
  } else if (eh->plt_got.offset != none) {
    if (const char *const missing = Backend::plt_got_entry(output, info, htab, eh))
      return Backend::fail(output, h, missing);
  }

  _zel_elf_x86_finish_plt_symbol(sym, h, local_undefweak,
                                 h->plt.offset != none || eh->plt_got.offset != none);

  if (h->got.offset != none && Backend::ordinary_got(eh->tls_type) && !local_undefweak) {
    if (htab->elf.sgot == nullptr || htab->elf.srelgot == nullptr)
      return Backend::fail(output, h, "no GOT");
    asection *relgot = htab->elf.srelgot;
    const elf_x86_got_slot kind = _zel_elf_x86_got_slot(&htab->elf, info, h, &relgot);
    // A RELA relocation's addend would be the address of a symbol not
    // defined here.
    if (relocs.rela && kind == elf_x86_got_slot::relative && !h->def_regular) return false;
    bool stop = false;
    if (const char *const missing = _zel_elf_x86_finish_got_slot(
            output, &htab->elf, h, kind, relgot,
            kind == elf_x86_got_slot::plt_relative ? Backend::ifunc_plt_address(htab, h) : 0,
            relocs, &stop))
      return Backend::fail(output, h, missing);
    if (stop) return true;
  }

  if (h->needs_copy && !_zel_elf_x86_finish_copy(output, htab->srelbss, h, relocs))
    return Backend::fail(output, h, "no copy relocation");
  return true;
}
template <typename Backend>
bool _zel_elf_x86_finish_dynamic_symbol(zel *output, zel_link_info *info,
                                        typename Backend::table *htab, elf_link_hash_entry *h,
                                        Elf_Internal_Sym *sym) {
  if (htab == nullptr) return false;
  const auto *const eh = reinterpret_cast<const typename Backend::entry *>(h);
  if (h->plt.offset == ~zel_vma{0} && eh->plt_got.offset == ~zel_vma{0} &&
      h->got.offset == ~zel_vma{0} && !h->needs_copy)
    return true;
  return _zel_elf_x86_finish_symbol_slots<Backend>(output, info, htab, h, sym);
}

// The end of the finishing of the dynamic sections, alike but for the size
// of a GOT word (`got_entry_size`): the reserved words of ".got.plt" (the
// first the address of `sdyn`, ".dynamic", where there is one), the start
// of ".plt" in its unwind entry `plt_eh_frame` (which is then written), the
// entry size of the GOT sections, and in a PIE the undefined weak symbols
// resolved to zero.  False when the link must stop.
bool _zel_elf_x86_finish_got_sections(zel *output, zel_link_info *info, elf_link_hash_table *htab,
                                      asection *sdyn, asection *plt_eh_frame,
                                      unsigned int got_entry_size,
                                      elf_x86_finish_dynamic_symbol_fn finish);

// The value of a relocation against global symbol `r_symndx` of an input
// section: the entry is followed through indirect and warning links (and
// unwrapped in debugging sections); a definition gives its address (or,
// in a section without output section, 0 and `*unresolved`), an
// undefined weak or ignored undefined symbol 0, any other undefined
// symbol 0 after the undefined-symbol report (not in a relocatable link).
// Null, with the error set, for an index outside the global symbols.
elf_link_hash_entry *_zel_elf_x86_any_global_symbol_value(
    zel_link_info *info, zel *input, asection *input_section, const Elf_Internal_Rela *rel,
    unsigned long r_symndx, std::size_t symcount, bool relocatable, asection **sec,
    zel_vma *relocation, bool *unresolved);
// Inline for the commonest case, a symbol defined in a section that has its
// output section; every other case goes to the function above.
inline elf_link_hash_entry *_zel_elf_x86_global_symbol_value(
    zel_link_info *info, zel *input, asection *input_section, const Elf_Internal_Rela *rel,
    unsigned long r_symndx, std::size_t symcount, bool relocatable, asection **sec,
    zel_vma *relocation, bool *unresolved) {
  const std::size_t first_global = elf_tdata(input)->symtab_hdr.sh_info;
  elf_link_hash_entry **const sym_hashes = elf_tdata(input)->sym_hashes;
  if (r_symndx >= first_global && r_symndx < symcount && sym_hashes != nullptr &&
      info->wrap_hash == nullptr) {
    elf_link_hash_entry *h = sym_hashes[r_symndx - first_global];
    if (h != nullptr) {
      h = elf_link_follow(h);
      if (elf_link_is_defined(h)) {
        asection *const s = h->root.u.def.section;
        if (s != nullptr && s->output_section != nullptr) {
          *sec = s;
          *relocation = h->root.u.def.value + s->output_section->vma + s->output_offset;
          return h;
        }
      }
    }
  }
  return _zel_elf_x86_any_global_symbol_value(info, input, input_section, rel, r_symndx, symcount,
                                              relocatable, sec, relocation, unresolved);
}

// The back end's table (`hash_table` gives it, null for another back
// end's) for relocating section `sec` of `input`, one of the back end's
// files (target `id`); null too where the scan of the section failed.  In
// an executable "_TLS_MODULE_BASE_" then takes the size of the TLS
// segment, the offset from its start that its accesses subtract.
template <auto hash_table>
auto _zel_elf_x86_relocating_table(zel *input, const asection *sec, zel_link_info *info,
                                   elf_target_id id) -> decltype(hash_table(info)) {
  ZEL_ASSERT(is_elf(input) && elf_object_id(input) == id);
  if (sec->sec_flg1) return nullptr;
  const auto htab = hash_table(info);
  if (htab != nullptr && zel_link_executable(info) && htab->tls_module_base != nullptr)
    htab->tls_module_base->u.def.value = htab->elf.tls_size;
  return htab;
}

// The base of GOT-relative values: the address of ".got.plt", 0 without.
inline zel_vma _zel_elf_x86_got_base(const elf_link_hash_table *htab) {
  const asection *const sgotplt = htab->sgotplt;
  return sgotplt != nullptr && sgotplt->output_section != nullptr
             ? sgotplt->output_section->vma + sgotplt->output_offset
             : 0;
}

// The entry of local IFUNC `sym` of `input` (symbol `r_symndx`, in section
// `sec`) that the scan made, now defined where the symbol is; null when the
// scan made none.
template <typename Entry>
elf_link_hash_entry *_zel_elf_x86_relocated_local_ifunc(htab_t table, objalloc *memory,
                                                        zel *input, unsigned long r_symndx,
                                                        const Elf_Internal_Sym *sym,
                                                        asection *sec) {
  elf_link_hash_entry *const h =
      _zel_elf_x86_get_local_sym_hash<Entry>(table, memory, input, r_symndx, false);
  if (h == nullptr) return nullptr;
  h->root.u.def.value = sym->st_value;
  h->root.u.def.section = sec;
  return h;
}

// A relocation against a discarded section, whose field is cleared, stays
// as a record of no type at its place (`*wrel`), but in a relocatable
// link's debugging section, which loses it: the record to write next.
inline Elf_Internal_Rela *_zel_elf_x86_discarded_reloc(Elf_Internal_Rela *wrel,
                                                       const Elf_Internal_Rela *rel,
                                                       bool relocatable,
                                                       const asection *input_section) {
  wrel->r_offset = rel->r_offset;
  wrel->r_info = 0;
  wrel->r_addend = 0;
  return relocatable && (input_section->flags & DEBUGGING) != 0 ? wrel - 1 : wrel;
}

// Refuses relocation `howto` of an input section against IFUNC `name`
// where no PLT entry or dynamic relocation can serve it: 0, the failure of
// relocating a section, after the message.
int _zel_elf_x86_ifunc_unsupported(zel *input, const reloc_howto_type *howto, const char *name);

// A relocation that the scan did not prepare for (no GOT, no GOT entry, no
// PLT entry), as damaged input or a GOT relocation in a section that is not
// loaded can make: reported with the file, section and offset, never an
// abort. 0, the failure of relocating a section, after the message.
int _zel_elf_x86_inconsistent(zel *input, asection *sec, const Elf_Internal_Rela *rel,
                              const char *name, const char *what);

// Whether [from, from + len) lies in the section's contents.
inline bool _zel_elf_x86_inside(const asection *sec, zel_vma from, zel_vma len) {
  return from <= sec->size && len <= sec->size - from;
}

// Whether the relocation of a section fills global `h`'s GOT slot itself
// (rather than leave it to the finishing of dynamic symbols): where that
// finishing does not handle the symbol (no dynamic sections, or a symbol
// forced local in an executable or without dynamic index), for a symbol
// bound here in a position-independent output, and for an undefined weak
// one of other than default visibility.
inline bool _zel_elf_x86_fills_got_slot(const elf_link_hash_table *htab, zel_link_info *info,
                                        elf_link_hash_entry *h) {
  const bool pic = zel_link_pic(info);
  const bool finished = htab->dynamic_sections_created && (pic || !h->forced_local) &&
                        (h->dynindx != -1 || h->forced_local);
  return !finished || (pic && _zel_elf_symbol_refs_local_p(h, info, false)) ||
         (ELF_ST_VISIBILITY(h->other) != STV_DEFAULT && h->root.type == zel_link_hash_undefweak);
}

// A GOT-relative relocation `reloc_name` of a position-independent output
// against global `h` (named `sym_name`) is refused against an undefined
// symbol, and in a shared object against a protected function or object
// that it does not bind here (the loader may give it another address).
// False, after the message, when refused.
bool _zel_elf_x86_check_gotoff(zel *input, zel_link_info *info, elf_link_hash_entry *h,
                               const char *reloc_name, const char *sym_name);

// The last step of relocating one field: a relocation left unresolved is
// refused (unless in debugging data against a dynamic definition, or at a
// place that the output drops), then the value goes into the field; an
// overflow is reported through the link callbacks, any other failure
// refused. False when the link must stop.
bool _zel_elf_x86_final_relocate(zel *output, zel_link_info *info, zel *input,
                                 asection *input_section, zel_byte *contents,
                                 const Elf_Internal_Rela *rel, const reloc_howto_type *howto,
                                 zel_vma relocation, zel_vma addend, elf_link_hash_entry *h,
                                 Elf_Internal_Sym *sym, asection *sec, bool unresolved,
                                 const char *sym_name);
// After a relocatable link dropped `deleted` relocations of a debugging
// section, the input's and the output's relocation headers and the
// section's count lose them.
void _zel_elf_x86_forget_deleted_relocs(asection *input_section, zel_size_type deleted);

// The bytes of a section being relaxed, read when a rewrite first needs
// them: in a shared object most loads are of symbols it exports, which
// keep their GOT slots whatever the instruction is.
struct elf_x86_section_bytes {
  zel *input;
  asection *sec;
  zel_byte *contents;  // null until read (or cached with the section)
};

// The section's bytes, read on the first call; null, with the error set,
// when they cannot be read.
zel_byte *_zel_elf_x86_section_bytes(elf_x86_section_bytes *bytes);

// What the GOT-load relaxation of a section asks of the back end.
struct elf_x86_convert_load_ops {
  // Whether a relocation type loads from the GOT in a form worth relaxing.
  bool (*relaxable)(unsigned int r_type);
  unsigned long (*r_sym)(zel_link_info *info, zel_vma r_info);
  elf_link_hash_entry *(*local_entry)(zel_link_info *info, zel *input,
                                      const Elf_Internal_Rela *rel);
  // Rewrites one load; `h` is null for a local symbol.
  bool (*convert)(zel *input, asection *sec, elf_x86_section_bytes *bytes, Elf_Internal_Rela *rel,
                  elf_link_hash_entry *h, bool *converted, zel_link_info *info);
  // Whether `convert` leaves every load of global `h` as it is, whatever
  // the instruction, and reports nothing: asked once for a run of loads of
  // the same global.  Null where the rewrite looks at the bytes first.
  bool (*keeps_slot)(elf_link_hash_entry *h, zel_link_info *info) = nullptr;
};

// The types of a file's local symbols as a relocation scan asks them, read
// where the symbol table lies in the file's mapping: most relocations
// against locals (a frame's against each function's section) need nothing
// else of the symbol, and the full read of the record misses the cache of
// records for nearly every one of them.  One a scanned section.
struct elf_x86_local_types {
  const zel_byte *records = nullptr;
  std::size_t count = 0;
  unsigned int record_size = 0, info_at = 0, shndx_at = 0;
  bool looked = false;
};

// Finds where the symbol table of `input` lies, once a scanned section.
void _zel_elf_x86_look_at_local_types(zel *input, elf_x86_local_types *types);

// The type of local symbol `r_symndx` of `input`; -1 when the table does
// not lie in the mapping or the record's section index is the escape to
// the extended table, which only the full read follows.
inline int _zel_elf_x86_local_type(zel *input, elf_x86_local_types *types,
                                   unsigned long r_symndx) {
  if (!types->looked) _zel_elf_x86_look_at_local_types(input, types);
  if (types->records == nullptr || r_symndx >= types->count) return -1;
  const zel_byte *const record = types->records + r_symndx * types->record_size;
  if (record[types->shndx_at] == 0xff && record[types->shndx_at + 1] == 0xff) return -1;
  return ELF_ST_TYPE(record[types->info_at]);
}

// A relocation scan's look at local symbol `r_symndx`: its whole record
// (in `*isym`) is read only for an indirect function or where its type
// cannot be read where it lies; an indirect function's local entry,
// defined here and referred to, comes from `local_entry()` into `*h`.
// False when the record or the entry cannot be had.
template <typename LocalEntry>
bool _zel_elf_x86_scan_local(zel *input, sym_cache *cache, elf_x86_local_types *types,
                             unsigned long r_symndx, Elf_Internal_Sym **isym,
                             elf_link_hash_entry **h, LocalEntry local_entry) {
  const int type = _zel_elf_x86_local_type(input, types, r_symndx);
  if (type >= 0 && type != STT_GNU_IFUNC) return true;
  *isym = zel_sym_from_r_symndx(cache, input, r_symndx);
  if (*isym == nullptr) return false;
  if (ELF_ST_TYPE((*isym)->st_info) != STT_GNU_IFUNC) return true;
  *h = local_entry();
  if (*h == nullptr) return false;
  (*h)->type = STT_GNU_IFUNC;
  (*h)->def_regular = 1;
  (*h)->ref_regular = 1;
  (*h)->forced_local = 1;
  (*h)->root.type = zel_link_hash_defined;
  return true;
}

// Whether `sec` holds code and no thread-local data.
inline bool _zel_elf_x86_code_section_p(const asection *sec) {
  return sec != nullptr && (sec->flags & CODE) != 0 && (sec->flags & THREAD_LOCAL) == 0;
}

// The name of the symbol of a relocation (global or local indirect
// function entry `h`, else local `r_symndx` of `input`, whose record `isym`
// the scan may have read) when it is a function, the symbol of a code
// section (which an assembler puts for a local function) or a label
// defined in code, untyped or typed thread-local by the access itself;
// else null. A thread-local access of one is refused, since no rewrite or
// GOT entry of the link serves it.
inline const char *_zel_elf_x86_function_named(zel *input, sym_cache *cache,
                                               elf_x86_local_types *types, unsigned long r_symndx,
                                               const Elf_Internal_Sym *isym,
                                               const elf_link_hash_entry *h) {
  if (h != nullptr) {
    const bool code_label =
        (h->type == STT_NOTYPE || h->type == STT_TLS) &&
        (h->root.type == zel_link_hash_defined || h->root.type == zel_link_hash_defweak) &&
        _zel_elf_x86_code_section_p(h->root.u.def.section);
    if (h->type != STT_FUNC && h->type != STT_GNU_IFUNC && !code_label) return nullptr;
    // A local indirect function's entry has no name of its own.
    return h->root.root.string != nullptr ? h->root.root.string
                                          : _zel_elf_x86_local_name(input, cache, r_symndx);
  }
  if (isym == nullptr) {
    const int type = _zel_elf_x86_local_type(input, types, r_symndx);
    if (type >= 0 && type != STT_FUNC && type != STT_SECTION && type != STT_NOTYPE &&
        type != STT_TLS)
      return nullptr;
    isym = zel_sym_from_r_symndx(cache, input, r_symndx);
    if (isym == nullptr) return nullptr;
  }
  bool function;
  switch (ELF_ST_TYPE(isym->st_info)) {
    case STT_FUNC:
    case STT_GNU_IFUNC:
      function = true;
      break;
    case STT_SECTION:
    case STT_NOTYPE:
    case STT_TLS:
      function = _zel_elf_x86_code_section_p(zel_section_from_elf_index(input, isym->st_shndx));
      break;
    default:
      function = false;
      break;
  }
  return function ? _zel_elf_x86_local_name(input, cache, r_symndx) : nullptr;
}

// A section whose GOT loads the relocation scan found all to be loads of
// one global, of symbol index `symndx` (a function's loads of its data):
// the relaxation asks about that global alone, and walks the section's
// records only when its slot may go.
struct elf_x86_load_target {
  asection *sec;
  unsigned long symndx;
};

// The global the relaxation last asked `keeps_slot` about, and the answer:
// kept from one section to the next (a file's functions load the same
// data), as nothing the relaxation changes is asked.
struct elf_x86_kept_slot {
  const elf_link_hash_entry *h = nullptr;
  bool kept = false;
};

// Whether the relaxation would pass over every GOT load of the section of
// `seen` in `input`, all of one global: the global has no entry, is an
// IFUNC or keeps its slot (`keeps_slot` asked as the relaxation asks it).
inline bool _zel_elf_x86_loads_stay(zel *input, const elf_x86_load_target &seen,
                                    zel_link_info *info,
                                    bool (*keeps_slot)(elf_link_hash_entry *, zel_link_info *),
                                    elf_x86_kept_slot *last) {
  elf_link_hash_entry **const entries = elf_tdata(input)->sym_hashes;
  if (entries == nullptr) return true;
  elf_link_hash_entry *h = entries[seen.symndx - elf_tdata(input)->symtab_hdr.sh_info];
  if (h == nullptr) return true;
  h = elf_link_follow(h);
  if (h->type == STT_GNU_IFUNC) return true;
  if (h != last->h) {
    last->h = h;
    last->kept = keeps_slot(h, info);
  }
  return last->kept;
}

// Relaxes the GOT loads of a code section that the scan marked: each load
// of a symbol that is not an IFUNC goes to the back end's rewrite, and a
// rewritten one no longer counts as a GOT reference. Contents (read only
// when a rewrite looks at them) and relocations read here stay with the
// section when something changed (contents also when memory is kept),
// else they are freed.  `last`, where the back end gives `keeps_slot`,
// carries its answer between sections.
bool _zel_elf_x86_convert_load(zel *input, asection *sec, zel_link_info *info,
                               const elf_x86_convert_load_ops &ops,
                               elf_x86_kept_slot *last = nullptr);

// What the dynamic sections of a back end's link add to the generic ones.
struct elf_x86_dynamic_sections {
  const char *interpreter;  // the contents of ".interp"
  zel_size_type interpreter_size;
  const char *relbss_name;  // the copy relocations' section
  unsigned int relbss_type;
  unsigned int relbss_alignment;    // a power of two
  unsigned int eh_frame_alignment;  // of the PLT's unwind section
};

// The back end's part of the dynamic sections, after the generic ones: an
// executable's interpreter name (`*interp`), unless the link has none, the
// copied symbols' section (`*sdynbss`) and in an executable their
// relocations' (`*srelbss`), and the unwind section of ".plt"
// (`*plt_eh_frame`) unless the link makes no unwind tables.  False on
// failure.
bool _zel_elf_x86_create_dynamic_sections(zel *dynobj, zel_link_info *info,
                                          const elf_x86_dynamic_sections &layout,
                                          asection **interp, asection **sdynbss,
                                          asection **srelbss, asection **plt_eh_frame);

// Defines "_TLS_MODULE_BASE_", when the inputs refer to it as TLS, as a
// hidden local symbol at the start of the TLS section; `*tls_module_base`
// gets its entry.
bool _zel_elf_x86_always_size_sections(zel *output, zel_link_info *info,
                                       elf_link_hash_table *htab,
                                       zel_link_hash_entry **tls_module_base);
// The same through the back end's table `htab`, null for a table of
// another back end (which fails).
template <typename Table>
bool _zel_elf_x86_always_size_sections_of(zel *output, zel_link_info *info, Table *htab) {
  return htab != nullptr &&
         _zel_elf_x86_always_size_sections(output, info, &htab->elf, &htab->tls_module_base);
}

// How a data pointer to an IFUNC defined in the output is relocated at run
// time: against the symbol when the dynamic loader binds it (an exported
// symbol of a shared library, whose code also takes the address through
// the GOT); to its PLT entry when the output is position-independent and
// the symbol has one, since code of such an output takes the address of the
// entry and a function has one address; else through its resolver.
enum class elf_x86_ifunc_pointer { against_symbol, plt_entry, irelative };

elf_x86_ifunc_pointer _zel_elf_x86_ifunc_pointer(const zel_link_info *info,
                                                 const elf_link_hash_entry *h, bool has_plt_entry);

// The section of a data pointer's dynamic relocation against an IFUNC
// defined in the output: a position-independent output's IFUNC
// relocations, else those of the GOT with dynamic PLT sections, else the
// static IFUNC relocations.
inline asection *_zel_elf_x86_ifunc_pointer_relocs(const elf_link_hash_table *htab,
                                                   const zel_link_info *info) {
  if (zel_link_pic(info)) return htab->irelifunc;
  return htab->splt != nullptr ? htab->srelgot : htab->irelplt;
}

// The class of a dynamic relocation with symbol index `sym` and type
// `type`: relocations against indirect functions go last, after everything
// that their resolvers may read.
elf_reloc_type_class _zel_elf_x86_reloc_type_class(const zel_link_info *info, zel_vma sym,
                                                   unsigned int type,
                                                   const elf_x86_dynamic_reloc_types &types);

#endif
