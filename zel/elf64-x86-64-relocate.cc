// The x86-64 back end in the final link: relocating each input section
// (symbol values, GOT slots, PLT entries, TLS offsets and rewrites, dynamic
// relocations), and filling the PLT entries, GOT slots and dynamic entries
// of each symbol and the linker-made sections.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <iterator>
#include <cstdlib>
#include <cstring>

#include "elf-x86.h"
#include "elf-zel-more.h"
#include "elf-zel-write.h"
#include "elf/x86-64.h"
#include "elf64-x86-64.h"
#include "libzel-internal.h"

namespace {

constexpr zel_vma ALL_ONES = ~zel_vma{0};
constexpr zel_vma GOT_ENTRY_SIZE = 8;

zel_vma address_of(const asection *s) { return s->output_section->vma + s->output_offset; }

// The address of an IFUNC's PLT entry, which code of the output calls and
// takes as the function's address.
zel_vma ifunc_plt_entry_address(const elf_x86_64_link_hash_table *htab,
                                const elf_link_hash_entry *h) {
  if (htab->elf.splt != nullptr && htab->plt_bnd != nullptr)
    return address_of(htab->plt_bnd) +
           reinterpret_cast<const elf_x86_64_link_hash_entry *>(h)->plt_bnd.offset;
  if (htab->elf.splt != nullptr) return address_of(htab->elf.splt) + h->plt.offset;
  return address_of(htab->elf.iplt) + h->plt.offset;
}

const elf_x86_64_backend_data *layout_of(zel_link_info *info,
                                         const elf_x86_64_link_hash_table *htab) {
  if (htab->elf.splt != nullptr && htab->plt_bnd != nullptr) return &elf_x86_64_bnd_arch_bed;
  return static_cast<const elf_x86_64_backend_data *>(
      get_elf_backend_data(info->output_zel)->arch_data);
}

[[noreturn]] void internal_error() { zel_abort(); }

constexpr auto inconsistent = _zel_elf_x86_inconsistent;
constexpr auto inside = _zel_elf_x86_inside;

// The relocation types of an executable's section that go into their
// fields with no more than the symbol's address, whatever else the general
// path would ask, when that symbol is a regular definition: pc-relative
// fields and calls always (a call against an entry with no PLT slot goes
// straight to it), absolute ones where no dynamic relocation can arise (a
// fixed-address output, or a section that is not loaded).  Each is a plain
// field of a 64-bit input whose shape is known here, so that relocating it
// takes its masks as constants; a howto of another shape is not taken.
constexpr zel_plain_field quick_field(unsigned int bytes, complain_overflow how, bool pcrel) {
  const zel_vma mask = _zel_low_ones(bytes * 8);
  return {bytes, how, pcrel, pcrel, _zel_sign_mask(how, mask), _zel_low_ones(64) | mask,
          ((~mask) >> 1) & mask, mask, mask};
}
constexpr zel_plain_field quick_pc32 = quick_field(4, complain_overflow_signed, true);
constexpr zel_plain_field quick_32s = quick_field(4, complain_overflow_signed, false);
constexpr zel_plain_field quick_32 = quick_field(4, complain_overflow_unsigned, false);
constexpr zel_plain_field quick_64 = quick_field(8, complain_overflow_bitfield, false);
// A GOT load's field is pc-relative like a call's; only a shared object's
// relocations take it quickly (an executable's were mostly relaxed).
enum class quick_kind { pc_relative, absolute, got_load };
struct quick_type {
  unsigned int r_type;
  const zel_plain_field *field;
  quick_kind kind;
};
constexpr quick_type quick_types[] = {{R_X86_64_PC32, &quick_pc32, quick_kind::pc_relative},
                                      {R_X86_64_PLT32, &quick_pc32, quick_kind::pc_relative},
                                      {R_X86_64_32S, &quick_32s, quick_kind::absolute},
                                      {R_X86_64_32, &quick_32, quick_kind::absolute},
                                      {R_X86_64_64, &quick_64, quick_kind::absolute},
                                      {R_X86_64_GOTPCREL, &quick_pc32, quick_kind::got_load},
                                      {R_X86_64_GOTPCRELX, &quick_pc32, quick_kind::got_load},
                                      {R_X86_64_REX_GOTPCRELX, &quick_pc32, quick_kind::got_load}};
static_assert(R_X86_64_REX_GOTPCRELX < 64);

bool same_field(const zel_plain_field &a, const zel_plain_field &b) {
  return a.bytes == b.bytes && a.how == b.how && a.pc_relative == b.pc_relative &&
         a.pcrel_offset == b.pcrel_offset && a.signmask == b.signmask && a.addrmask == b.addrmask &&
         a.ss == b.ss && a.src_mask == b.src_mask && a.dst_mask == b.dst_mask;
}

// What the quick test finds of a relocation: its value, or a local symbol
// (not an indirect function) of a discarded section, whose field the
// general path would clear and nothing else, or a case for the general path.
enum class quick_result { general, found, discarded_local };

// The address a relocation of the quick types refers to, in `*value`, when
// its symbol is a regular definition in a kept section of the output that
// the general path would take as it is: a local symbol of a section that is
// not merged and not an indirect function, or a global defined in a regular
// object, not an indirect function, without a PLT or GOT-PLT entry that a
// call would go through.
__attribute__((always_inline)) inline quick_result quick_value(
    const elf_x86_64_link_hash_table *htab, unsigned int r_type, unsigned long r_symndx,
    std::size_t first_global, std::size_t symcount, const Elf_Internal_Sym *local_syms,
    asection *const *local_sections, elf_link_hash_entry *const *sym_hashes, zel_vma *value) {
  asection *s;
  if (r_symndx < first_global) {
    const Elf_Internal_Sym *const sym = local_syms + r_symndx;
    s = local_sections[r_symndx];
    if (s == nullptr || (s->flags & MERGE) != 0 || ELF_ST_TYPE(sym->st_info) == STT_GNU_IFUNC ||
        s->output_section == nullptr)
      return quick_result::general;
    if (zel_discarded_section(s)) return quick_result::discarded_local;
    *value = s->output_section->vma + s->output_offset + sym->st_value;
    return quick_result::found;
  }
  if (r_symndx >= symcount || sym_hashes == nullptr) return quick_result::general;
  elf_link_hash_entry *h = sym_hashes[r_symndx - first_global];
  if (h == nullptr) return quick_result::general;
  h = elf_link_follow(h);
  if (!elf_link_is_defined(h) || !h->def_regular || h->type == STT_GNU_IFUNC)
    return quick_result::general;
  s = h->root.u.def.section;
  if (s == nullptr || s->output_section == nullptr) return quick_result::general;
  if (r_type == R_X86_64_PLT32 && htab->elf.splt != nullptr &&
      (h->plt.offset != ALL_ONES || elf_x86_64_hash_entry(h)->plt_got.offset != ALL_ONES))
    return quick_result::general;
  *value = h->root.u.def.value + s->output_section->vma + s->output_offset;
  return zel_discarded_section(s) ? quick_result::general : quick_result::found;
}

// The same for a shared object's quick types, where a global defined in a
// regular object may be taken by the objects loaded with it.  Against a
// local symbol, a pc-relative field or a call takes the symbol as in an
// executable (a GOT load of a local fills the slot: not here).  Against
// such a global, not an indirect function, in a kept section: a call goes
// to its PLT entry when it has one (without the second PLT), else to the
// symbol, which then binds locally; a GOT load of one that keeps its slot
// (exported, of default visibility, not bound by -Bsymbolic: the dynamic
// symbol's finishing fills the slot, so the field takes the slot's
// address, as the general path would) goes to the slot.  A pc-relative
// field against a global is left to the general path, which checks it.
__attribute__((always_inline)) inline quick_result quick_shared_value(
    const elf_x86_64_link_hash_table *htab, zel_link_info *info, unsigned int r_type,
    unsigned long r_symndx, std::size_t first_global, std::size_t symcount,
    const Elf_Internal_Sym *local_syms, asection *const *local_sections,
    elf_link_hash_entry *const *sym_hashes, zel_vma *value) {
  const bool got_load = r_type != R_X86_64_PC32 && r_type != R_X86_64_PLT32;
  if (r_symndx < first_global)
    return got_load ? quick_result::general
                    : quick_value(htab, r_type, r_symndx, first_global, symcount, local_syms,
                                  local_sections, sym_hashes, value);
  if (r_type == R_X86_64_PC32 || r_symndx >= symcount || sym_hashes == nullptr)
    return quick_result::general;
  elf_link_hash_entry *h = sym_hashes[r_symndx - first_global];
  if (h == nullptr) return quick_result::general;
  h = elf_link_follow(h);
  if (!elf_link_is_defined(h) || !h->def_regular || h->type == STT_GNU_IFUNC)
    return quick_result::general;
  asection *const s = h->root.u.def.section;
  if (s == nullptr || s->output_section == nullptr || zel_discarded_section(s))
    return quick_result::general;
  if (!got_load) {
    asection *const splt = htab->elf.splt;
    if (splt == nullptr ||
        (h->plt.offset == ALL_ONES && elf_x86_64_hash_entry(h)->plt_got.offset == ALL_ONES)) {
      *value = h->root.u.def.value + s->output_section->vma + s->output_offset;
      return quick_result::found;
    }
    if (h->plt.offset == ALL_ONES || htab->plt_bnd != nullptr || splt->output_section == nullptr)
      return quick_result::general;
    *value = address_of(splt) + h->plt.offset;
    return quick_result::found;
  }
  asection *const sgot = htab->elf.sgot;
  const zel_vma off = h->got.offset;
  if (ELF_ST_VISIBILITY(h->other) != STV_DEFAULT || h->forced_local || h->dynindx == -1 ||
      elf_link_symbolic(h, info) || !htab->elf.dynamic_sections_created || (off & 1) != 0 ||
      off >= ALL_ONES - 1 || sgot == nullptr || sgot->output_section == nullptr)
    return quick_result::general;
  *value = address_of(sgot) + off;
  return quick_result::found;
}

// What the quick relocations of one section read, handed to their loop,
// which runs in a function of its own: within the whole relocation
// function its values lived on the stack, reloaded for every relocation.
struct quick_section {
  const elf_x86_64_link_hash_table *htab;
  zel_link_info *info;
  std::uint64_t mask;
  std::size_t first_global, symcount;
  const Elf_Internal_Sym *local_syms;
  asection *const *local_sections;
  elf_link_hash_entry *const *sym_hashes;
  const zel_plain_field *fields;
  zel_reloc_section_facts facts;
  const char *name;
  // Whether the section is a range list, whose fields against discarded
  // code are not simply cleared; asked at the first such field.
  int range_list;
  __attribute__((always_inline)) bool is_range_list() {
    if (range_list < 0) range_list = std::strcmp(name, ".debug_ranges") == 0;
    return range_list != 0;
  }
};

// Relocates the section's relocations from `rel` on while each is of the
// quick types and takes its field plainly (for an executable or, with
// EXECUTABLE false, a shared object); the relocation it stops at, or the
// end, is the result.  The quick types leave each relocation where it
// lies.  A section's relocations name the same global again and again (a
// file's own data, loaded through the GOT or at its address): the value
// found for the last global and type is taken again while only quick
// relocations come between, which change no entry; the general path that
// follows the run may change entries (a GOT slot filled, a PLT entry
// used), so the next run starts afresh.
template <bool EXECUTABLE>
__attribute__((noinline)) Elf_Internal_Rela *quick_run(quick_section &q, Elf_Internal_Rela *rel,
                                                       Elf_Internal_Rela *const relend) {
  // Held in locals, which the fields' byte stores cannot alias.
  const std::uint64_t mask = q.mask;
  const zel_reloc_section_facts facts = q.facts;
  const std::size_t first_global = q.first_global;
  // The executable's quick types with the pc-relative field, a bit each.
  constexpr std::uint64_t pc32_types =
      (std::uint64_t{1} << R_X86_64_PC32) | (std::uint64_t{1} << R_X86_64_PLT32);
  // The last two globals and types found, the later first (a function's
  // loads of its file's data come between its calls of other functions);
  // `~0` names no relocation the quick path takes.
  std::uint64_t memo_info = ~std::uint64_t{0}, older_info = ~std::uint64_t{0};
  zel_vma memo_value = 0, older_value = 0;
  for (; rel < relend; ++rel) {
    const std::uint64_t r_info = rel->r_info;
    const unsigned int r_type = static_cast<unsigned int>(r_info & 0xff);
    if (r_type >= 64 || ((mask >> r_type) & 1) == 0) return rel;
    zel_vma value = memo_value;
    if (r_info == memo_info) {
    } else if (r_info == older_info) {
      value = older_value;
    } else {
      const unsigned long symndx = static_cast<unsigned long>(r_info >> 32);
      const quick_result found =
          EXECUTABLE ? quick_value(q.htab, r_type, symndx, first_global, q.symcount, q.local_syms,
                                   q.local_sections, q.sym_hashes, &value)
                     : quick_shared_value(q.htab, q.info, r_type, symndx, first_global,
                                          q.symcount, q.local_syms, q.local_sections,
                                          q.sym_hashes, &value);
      if (found == quick_result::discarded_local) [[unlikely]] {
        // As the general path leaves a relocation against a discarded
        // section (the quick types' fields are those of their howtos).
        // (A frame's pc-relative field, the usual one, with its masks as
        // constants.)
        const bool pc32 = !EXECUTABLE || ((pc32_types >> r_type) & 1) != 0;
        if (q.is_range_list() ||
            !_zel_clear_plainly(pc32 ? quick_pc32 : q.fields[r_type], facts, rel->r_offset))
          return rel;
        rel->r_info = 0;
        rel->r_addend = 0;
        continue;
      }
      if (found != quick_result::found) return rel;
      if (symndx >= first_global) {
        older_info = memo_info;
        older_value = memo_value;
        memo_info = r_info;
        memo_value = value;
      }
    }
    bool done;
    // A shared object's quick types all have the pc-relative field.
    if (!EXECUTABLE || ((pc32_types >> r_type) & 1) != 0) [[likely]] {
      done = _zel_final_link_relocate_plainly(quick_pc32, facts, rel->r_offset, value,
                                              rel->r_addend);
    } else if (r_type == R_X86_64_64) {
      done = _zel_final_link_relocate_plainly(quick_64, facts, rel->r_offset, value,
                                              rel->r_addend);
    } else if (r_type == R_X86_64_32S) {
      done = _zel_final_link_relocate_plainly(quick_32s, facts, rel->r_offset, value,
                                              rel->r_addend);
    } else {
      done = _zel_final_link_relocate_plainly(quick_32, facts, rel->r_offset, value,
                                              rel->r_addend);
    }
    if (!done) return rel;
  }
  return rel;
}

}  // namespace

namespace {

__attribute__((noinline)) int relocate_rest(zel *output_zel, zel_link_info *info,
                                            zel *input_zel, asection *input_section,
                                            zel_byte *contents, Elf_Internal_Rela *start,
                                            Elf_Internal_Rela *relend, Elf_Internal_Sym *local_syms,
                                            asection **local_sections, quick_section &quick);

}  // namespace

// The section's first run of quick relocations (all of them, mostly) is
// relocated before the general loop, whose set-up and saved registers
// would cost more than the run itself; that loop takes the rest from the
// relocation the run stopped at.
int elf_x86_64_relocate_section(zel *output_zel, zel_link_info *info, zel *input_zel,
                                asection *input_section, zel_byte *contents,
                                Elf_Internal_Rela *relocs, Elf_Internal_Sym *local_syms,
                                asection **local_sections) {
  elf_x86_64_link_hash_table *const htab = _zel_elf_x86_relocating_table<elf_x86_64_hash_table>(
      input_zel, input_section, info, X86_64_ELF_DATA);
  if (htab == nullptr) return 0;
  Elf_Internal_Shdr *const symtab_hdr = &elf_tdata(input_zel)->symtab_hdr;
  const bool abi64 = get_elf_backend_data(output_zel)->s->elfclass == ELFCLASS64;
  const bool relocatable = zel_link_relocatable(info);
  const bool pic = zel_link_pic(info);
  // In an executable a regular definition binds locally whatever else the
  // entry says; other entries take the whole test.
  const bool executable = zel_link_executable(info);

  // The file's facts are found again only for inputs of another kind.
  auto &types = htab->reloc_types;
  const zel_reloc_section_facts facts =
      types.facts_xvec == input_zel->xvec && types.facts_arch == input_zel->arch_info
          ? _zel_reloc_section_facts_of(input_zel, input_section, contents, types.address_bits,
                                        types.plain)
          : _zel_reloc_section_facts(input_zel, input_section, contents);
  types.facts_xvec = input_zel->xvec;
  types.facts_arch = input_zel->arch_info;
  // Each type's howto, and whether its field takes the plain path, are
  // looked up once for inputs of the same kind.
  if (types.bed != get_elf_backend_data(input_zel) || types.address_bits != facts.address_bits ||
      types.plain != facts.plain) {
    types.bed = get_elf_backend_data(input_zel);
    types.address_bits = facts.address_bits;
    types.plain = facts.plain;
    std::fill(std::begin(types.howto), std::end(types.howto), nullptr);
    // The quick types' howtos are found at once, as the general path would.
    types.quick_loaded_pic = types.quick_other = types.quick_shared = 0;
    for (const quick_type &q : quick_types) {
      const unsigned int t = q.r_type;
      types.howto[t] = elf_x86_64_rtype_to_howto(input_zel, t);
      if (types.howto[t] == nullptr) continue;
      types.field[t] = _zel_plain_field(types.howto[t], facts);
      if (!same_field(types.field[t], *q.field)) continue;
      const std::uint64_t bit = std::uint64_t{1} << t;
      if (q.kind != quick_kind::absolute) types.quick_shared |= bit;
      if (q.kind == quick_kind::got_load) continue;
      types.quick_other |= bit;
      if (q.kind == quick_kind::pc_relative) types.quick_loaded_pic |= bit;
    }
  }
  // The commonest relocations of an executable or a shared object are
  // relocated before the general path's tests, which would all pass; any
  // that the plain field cannot take (an overflow, a field past the end)
  // go the general way.
  const bool alloc_section = (input_section->flags & ALLOC) != 0;
  const std::uint64_t quick_mask =
      !abi64 || relocatable || info->wrap_hash != nullptr ? 0
      : !executable                                       ? (pic ? types.quick_shared : 0)
      : pic && alloc_section                              ? types.quick_loaded_pic
                                                          : types.quick_other;
  const std::size_t table_count =
      symtab_hdr->sh_entsize != 0 ? symtab_hdr->sh_size / symtab_hdr->sh_entsize : 0;
  quick_section quick{htab,
                      info,
                      quick_mask,
                      symtab_hdr->sh_info,
                      table_count,
                      local_syms,
                      local_sections,
                      elf_tdata(input_zel)->sym_hashes,
                      types.field,
                      facts,
                      input_section->name,
                      -1};
  Elf_Internal_Rela *const relend = relocs + input_section->reloc_count;
  Elf_Internal_Rela *start = relocs;
  if (quick_mask != 0) {
    start = executable ? quick_run<true>(quick, relocs, relend)
                       : quick_run<false>(quick, relocs, relend);
    if (start == relend) return 1;
  }
  return relocate_rest(output_zel, info, input_zel, input_section, contents, start, relend,
                       local_syms, local_sections, quick);
}

namespace {

// The general loop over the section's relocations from `start` on, the
// ones before it relocated by the quick run (which leaves each where it
// lies).
int relocate_rest(zel *output_zel, zel_link_info *info, zel *input_zel, asection *input_section,
                  zel_byte *contents, Elf_Internal_Rela *start, Elf_Internal_Rela *relend,
                  Elf_Internal_Sym *local_syms, asection **local_sections, quick_section &quick) {
  elf_x86_64_link_hash_table *const htab = elf_x86_64_hash_table(info);
  const elf_x86_64_backend_data *const abed = layout_of(info, htab);
  const zel_vma plt_entry_size = abed->plt_entry_size;
  Elf_Internal_Shdr *const symtab_hdr = &elf_tdata(input_zel)->symtab_hdr;
  elf_link_hash_entry **const sym_hashes = elf_tdata(input_zel)->sym_hashes;
  zel_vma *local_got_offsets = elf_tdata(input_zel)->local_got.offsets;
  zel_vma *const local_tlsdesc_gotents = elf_x86_64_tdata(input_zel)->local_tlsdesc_gotent;
  const bool abi64 = get_elf_backend_data(output_zel)->s->elfclass == ELFCLASS64;
  const bool relocatable = zel_link_relocatable(info);
  const bool pic = zel_link_pic(info);
  const std::size_t table_count = quick.symcount;

  const zel_vma got_base = _zel_elf_x86_got_base(&htab->elf);

  // A rewrite whose form does not fit the section: reported as a
  // relocation out of range.
  elf_link_hash_entry *h = nullptr;
  auto tls_rewrite_failed = [&](zel_vma offset) {
    zel_set_error(zel_error_bad_value);
    _zel_error_handler("%B(%A+0x%lx): reloc against `%s': error %d", input_zel, input_section,
                       static_cast<unsigned long>(offset),
                       h != nullptr ? h->root.root.string : "", zel_reloc_outofrange);
    return 0;
  };

  const zel_reloc_section_facts &facts = quick.facts;
  auto &types = htab->reloc_types;
  const bool executable = zel_link_executable(info);
  const bool pie = info->type == type_pie;
  // What the section's flags answer for every relocation.
  const bool alloc_section = (input_section->flags & ALLOC) != 0;
  const bool read_only_alloc = alloc_section && (input_section->flags & READONLY) != 0;
  const auto refs_local = [&](elf_link_hash_entry *e, bool local_protected)
                              __attribute__((always_inline)) {
    return e == nullptr || (executable && e->def_regular) ||
           _zel_elf_symbol_refs_local_p(e, info, local_protected);
  };
  const std::uint64_t quick_mask = quick.mask;
  Elf_Internal_Rela *wrel = start;
  for (Elf_Internal_Rela *rel = start; rel < relend; ++wrel, ++rel) {
    if (wrel != rel) {
      *wrel = *rel;
    } else if (quick_mask != 0 && rel != start) {
      // Only a relocatable link, which takes nothing quickly, moves the
      // relocations it keeps.
      rel = wrel = executable ? quick_run<true>(quick, rel, relend)
                              : quick_run<false>(quick, rel, relend);
      if (rel == relend) break;
    }
    unsigned int r_type = static_cast<unsigned int>(rel->r_info & 0xff);
    if (r_type == R_X86_64_GNU_VTINHERIT || r_type == R_X86_64_GNU_VTENTRY) continue;
    if (r_type > R_X86_64_REX_GOTPCRELX) {
      _zel_error_handler("%B: unrecognized relocation (0x%x) in section `%A'", input_zel,
                         input_section, r_type);
      zel_set_error(zel_error_bad_value);
      return 0;
    }
    const reloc_howto_type *howto;
    const zel_plain_field *plain = nullptr;
    if (r_type != R_X86_64_32 || abi64) {
      if (types.howto[r_type] == nullptr) {
        types.howto[r_type] = elf_x86_64_rtype_to_howto(input_zel, r_type);
        if (types.howto[r_type] != nullptr)
          types.field[r_type] = _zel_plain_field(types.howto[r_type], facts);
      }
      howto = types.howto[r_type];
      if (howto != nullptr && types.field[r_type].bytes != 0) plain = &types.field[r_type];
    } else {
      howto = elf_x86_64_rtype_to_howto(output_zel, R_X86_64_32);
    }
    // The table's class is the output's.
    const unsigned long r_symndx = abi64 ? rel->r_info >> 32 : htab->r_sym(rel->r_info);

    h = nullptr;
    Elf_Internal_Sym *sym = nullptr;
    asection *sec = nullptr;
    zel_vma relocation = 0;
    bool unresolved_reloc = false;
    bool discarded = false;
    zel_vma st_size;

    if (r_symndx < symtab_hdr->sh_info) {
      sym = local_syms + r_symndx;
      sec = local_sections[r_symndx];
      if (sec == nullptr) {
        // A local symbol in a section that is not part of the link.
        sec = zel_abs_section_ptr;
        relocation = 0;
      } else if (zel_discarded_section(sec)) {
        // No merged section, so its value would change nothing: its field
        // is cleared below.
        discarded = true;
      } else {
        asection *const given = sec;
        relocation = _zel_elf_rela_local_sym(output_zel, sym, &sec, rel);
        // A merged copy may lie in another section.
        discarded = sec != given && zel_discarded_section(sec);
      }
      st_size = sym->st_size;
      if (!relocatable && ELF_ST_TYPE(sym->st_info) == STT_GNU_IFUNC) [[unlikely]] {
        h = _zel_elf_x86_relocated_local_ifunc<elf_x86_64_link_hash_entry>(
            htab->loc_hash_table, htab->loc_hash_memory, input_zel, r_symndx, sym, sec);
        if (h == nullptr)
          return inconsistent(input_zel, input_section, rel, "", "local IFUNC symbol not scanned");
      }
    } else {
      h = _zel_elf_x86_global_symbol_value(info, input_zel, input_section, rel, r_symndx,
                                           table_count, relocatable, &sec, &relocation,
                                           &unresolved_reloc);
      if (h == nullptr) return 0;
      st_size = h->size;
      discarded = sec != nullptr && zel_discarded_section(sec);
    }

    if (discarded) [[unlikely]] {
      // Frame entries of collected code come here by the thousand.
      if (plain == nullptr || quick.is_range_list() ||
          !_zel_clear_plainly(*plain, facts, rel->r_offset))
        _zel_clear_contents(howto, input_zel, input_section, contents, rel->r_offset);
      wrel = _zel_elf_x86_discarded_reloc(wrel, rel, relocatable, input_section);
      continue;
    }
    if (relocatable) continue;

    if (rel->r_addend == 0 && !abi64) [[unlikely]] {
      if (r_type == R_X86_64_64) {
        r_type = R_X86_64_32;
        std::memset(contents + rel->r_offset + 4, 0, 4);
      } else if (r_type == R_X86_64_SIZE64) {
        r_type = R_X86_64_SIZE32;
        std::memset(contents + rel->r_offset + 4, 0, 4);
      }
      howto = elf_x86_64_rtype_to_howto(output_zel, r_type);
      plain = nullptr;
    }

    elf_x86_64_link_hash_entry *const eh = h != nullptr ? elf_x86_64_hash_entry(h) : nullptr;
    // The symbol's name, for the refusals of relocations the scan did not
    // prepare for: read only then.
    const auto sym_name = [&] {
      return h != nullptr ? h->root.root.string
                          : zel_elf_sym_name(input_zel, symtab_hdr, sym, sec);
    };
    const auto refuse = [&](const char *what) {
      return inconsistent(input_zel, input_section, rel, sym_name(), what);
    };
    bool do_pointer = false;
    bool done = false;

    // Defined indirect functions always go through a PLT entry.
    if (h != nullptr && h->type == STT_GNU_IFUNC && h->def_regular) [[unlikely]] {
      if ((input_section->flags & ALLOC) == 0) {
        if ((input_section->flags & DEBUGGING) != 0) continue;
        // Input can ask for this: refused as the unsupported relocation it
        // is, not ended as an internal fault.
        return _zel_elf_x86_ifunc_unsupported(input_zel, howto, h->root.root.string);
      }
      asection *plt;
      zel_vma plt_index;
      switch (r_type) {
        case R_X86_64_GOTPCREL:
        case R_X86_64_GOTPCRELX:
        case R_X86_64_REX_GOTPCRELX:
        case R_X86_64_GOTPCREL64: {
          asection *const base_got = htab->elf.sgot;
          if (base_got == nullptr) return refuse("no GOT");
          zel_vma off = h->got.offset;
          if (off == ALL_ONES) {
            if (h->plt.offset == ALL_ONES) return refuse("no PLT entry");
            asection *gotsec;
            if (htab->elf.splt != nullptr) {
              plt_index = h->plt.offset / plt_entry_size - 1;
              off = (plt_index + 3) * GOT_ENTRY_SIZE;
              gotsec = htab->elf.sgotplt;
            } else {
              plt_index = h->plt.offset / plt_entry_size;
              off = plt_index * GOT_ENTRY_SIZE;
              gotsec = htab->elf.igotplt;
            }
            if (gotsec == nullptr || !inside(gotsec, off, GOT_ENTRY_SIZE))
              return refuse("no PLT entry");
            if (h->dynindx == -1 || h->forced_local || info->symbolic) {
              if ((off & 1) == 0) {
                zel_putl64(relocation, gotsec->contents + off);
                h->got.offset |= 1;
              }
              off &= ~zel_vma{1};
            }
            relocation = address_of(gotsec) + off;
          } else {
            relocation = address_of(base_got) + (off & ~zel_vma{1});
          }
          done = true;
          break;
        }
        default:
          break;
      }
      if (!done) {
        // Without a PLT entry only a pointer in a section that is not code
        // is served, by the pointer case (a dynamic relocation).
        const bool pointer = h->plt.offset == ALL_ONES;
        if (pointer && !(r_type == htab->pointer_r_type && (input_section->flags & CODE) == 0)) {
          return _zel_elf_x86_ifunc_unsupported(
              input_zel, howto, h->root.root.string != nullptr ? h->root.root.string : "");
        }
        {
          const zel_vma plt_address = pointer ? 0 : ifunc_plt_entry_address(htab, h);
          plt = nullptr;
          (void)plt;
          switch (pointer ? R_X86_64_64 : r_type) {
            case R_X86_64_32S:
              if (pic) {
                return _zel_elf_x86_ifunc_unsupported(input_zel, howto, h->root.root.string);
              }
              relocation = plt_address;
              done = true;
              break;
            case R_X86_64_32:
              if (abi64) {
                relocation = plt_address;
                done = true;
                break;
              }
              [[fallthrough]];
            case R_X86_64_64: {
              if (rel->r_addend != 0) {
                _zel_error_handler("%B: relocation %s against STT_GNU_IFUNC symbol `%s' has "
                                   "non-zero addend: %d",
                                   input_zel, howto->name, h->root.root.string,
                                   static_cast<int>(rel->r_addend));
                zel_set_error(zel_error_bad_value);
                return 0;
              }
              if ((pic && h->non_got_ref) || h->plt.offset == ALL_ONES) {
                Elf_Internal_Rela outrel{};
                outrel.r_offset =
                    _zel_elf_section_offset(output_zel, info, input_section, rel->r_offset);
                if (outrel.r_offset >= ALL_ONES - 1) return refuse("place removed");
                outrel.r_offset += address_of(input_section);
                const elf_x86_ifunc_pointer kind =
                    _zel_elf_x86_ifunc_pointer(info, h, h->plt.offset != ALL_ONES);
                if (kind == elf_x86_ifunc_pointer::irelative) {
                  outrel.r_info = htab->r_info(0, R_X86_64_IRELATIVE);
                  outrel.r_addend = h->root.u.def.value + address_of(h->root.u.def.section);
                } else if (kind == elf_x86_ifunc_pointer::plt_entry) {
                  outrel.r_info = htab->r_info(0, R_X86_64_RELATIVE);
                  outrel.r_addend = static_cast<zel_signed_vma>(plt_address);
                } else {
                  outrel.r_info = htab->r_info(h->dynindx, r_type);
                  outrel.r_addend = 0;
                }
                asection *const sreloc = _zel_elf_x86_ifunc_pointer_relocs(&htab->elf, info);
                if (sreloc == nullptr || sreloc->contents == nullptr)
                  return refuse("no IFUNC relocations");
                elf_append_rela(output_zel, sreloc, &outrel);
                if (kind != elf_x86_ifunc_pointer::plt_entry) continue;
                // The field holds the address too, as for any relative one.
              }
              relocation = plt_address;
              done = true;
              break;
            }
            case R_X86_64_PC32:
            case R_X86_64_PC32_BND:
            case R_X86_64_PC64:
            case R_X86_64_PLT32:
            case R_X86_64_PLT32_BND:
              relocation = plt_address;
              done = true;
              break;
            default:
              return _zel_elf_x86_ifunc_unsupported(input_zel, howto, h->root.root.string);
          }
        }
      }
    }

    const bool resolved_to_zero = eh != nullptr && h->root.type == zel_link_hash_undefweak &&
                                  undefined_weak_resolved_to_zero(info, eh->has_got_reloc, eh);

    if (!done) {
      switch (r_type) {
        case R_X86_64_GOT32:
        case R_X86_64_GOT64:
        case R_X86_64_GOTPCREL:
        case R_X86_64_GOTPCRELX:
        case R_X86_64_REX_GOTPCRELX:
        case R_X86_64_GOTPCREL64:
        case R_X86_64_GOTPLT64: {
          asection *const base_got = htab->elf.sgot;
          if (base_got == nullptr) return refuse("no GOT");
          zel_vma off;
          asection *slot_sec = base_got;
          if (h != nullptr) {
            off = h->got.offset;
            if (h->needs_plt && h->plt.offset != ALL_ONES && off == ALL_ONES) {
              off = (h->plt.offset / plt_entry_size - 1 + 3) * GOT_ENTRY_SIZE;
              slot_sec = htab->elf.sgotplt;
            }
            if (off >= ALL_ONES - 1 || slot_sec == nullptr) return refuse("no GOT entry");
            if (_zel_elf_x86_fills_got_slot(&htab->elf, info, h)) {
              if ((off & 1) != 0) {
                off &= ~zel_vma{1};
              } else {
                if (!inside(slot_sec, off, GOT_ENTRY_SIZE)) return refuse("GOT too small");
                zel_putl64(relocation, slot_sec->contents + off);
                // A jump slot keeps no state: the finishing pass would read
                // a GOT offset as a `.got` slot.
                if (slot_sec == base_got) h->got.offset |= 1;
              }
            } else {
              unresolved_reloc = false;
            }
          } else {
            if (local_got_offsets == nullptr) return refuse("no GOT entry");
            off = local_got_offsets[r_symndx];
            if (off >= ALL_ONES - 1) return refuse("no GOT entry");
            if ((off & 1) != 0) {
              off &= ~zel_vma{1};
            } else {
              if (!inside(base_got, off, GOT_ENTRY_SIZE)) return refuse("GOT too small");
              zel_putl64(relocation, base_got->contents + off);
              if (pic) {
                asection *const s = htab->elf.srelgot;
                if (s == nullptr) return refuse("no .rel.got");
                Elf_Internal_Rela outrel{};
                outrel.r_offset = address_of(base_got) + off;
                outrel.r_info = htab->r_info(0, R_X86_64_RELATIVE);
                outrel.r_addend = relocation;
                elf_append_rela(output_zel, s, &outrel);
              }
              local_got_offsets[r_symndx] |= 1;
            }
          }
          relocation = address_of(slot_sec) + off;
          if (r_type != R_X86_64_GOTPCREL && r_type != R_X86_64_GOTPCRELX &&
              r_type != R_X86_64_REX_GOTPCRELX && r_type != R_X86_64_GOTPCREL64)
            relocation -= got_base;
          break;
        }
        case R_X86_64_GOTOFF64:
          if (pic && h != nullptr &&
              !_zel_elf_x86_check_gotoff(input_zel, info, h, "R_X86_64_GOTOFF64",
                                         h->root.root.string))
            return 0;
          relocation -= got_base;
          break;
        case R_X86_64_GOTPC32:
        case R_X86_64_GOTPC64:
          relocation = got_base;
          unresolved_reloc = false;
          break;
        case R_X86_64_PLTOFF64:
        case R_X86_64_PLT32:
        case R_X86_64_PLT32_BND:
          // A call goes through the symbol's PLT entry, or through its
          // `.plt.got` entry when it has a GOT slot and no PLT entry (every
          // function under -z now, or one whose address is also taken).
          if (h != nullptr && htab->elf.splt != nullptr &&
              (h->plt.offset != ALL_ONES || eh->plt_got.offset != ALL_ONES)) {
            if (h->plt.offset != ALL_ONES)
              relocation = htab->plt_bnd != nullptr
                               ? address_of(htab->plt_bnd) + eh->plt_bnd.offset
                               : address_of(htab->elf.splt) + h->plt.offset;
            else
              relocation = address_of(htab->plt_got) + eh->plt_got.offset;
            unresolved_reloc = false;
          }
          if (r_type == R_X86_64_PLTOFF64) relocation -= got_base;
          break;
        case R_X86_64_SIZE32:
        case R_X86_64_SIZE64:
          relocation = st_size;
          do_pointer = true;
          break;
        case R_X86_64_PC8:
        case R_X86_64_PC16:
        case R_X86_64_PC32:
        case R_X86_64_PC32_BND:
          if (read_only_alloc && h != nullptr &&
              ((executable && h->root.type == zel_link_hash_undefweak &&
                !resolved_to_zero) ||
               (pic && !(pie && h->root.type == zel_link_hash_undefined)))) {
            bool fail = false;
            // Whether the field is a call's or jump's displacement; read
            // only where the answer matters, and only inside the contents
            // (a damaged offset beyond them is refused when applied).
            const auto branch = [&] {
              const zel_vma in_size =
                  input_section->rawsize != 0 ? input_section->rawsize : input_section->size;
              return (r_type == R_X86_64_PC32 || r_type == R_X86_64_PC32_BND) &&
                     rel->r_offset >= 2 && rel->r_offset <= in_size &&
                     (contents[rel->r_offset - 1] == 0xe8 || contents[rel->r_offset - 1] == 0xe9 ||
                      (contents[rel->r_offset - 2] == 0x0f &&
                       (contents[rel->r_offset - 1] & 0xf0) == 0x80));
            };
            if (refs_local(h, false)) {
              fail = !h->def_regular && !branch();
            } else if (!(pie && (h->needs_copy || eh->needs_copy))) {
              fail = !branch() || ELF_ST_VISIBILITY(h->other) == STV_DEFAULT;
            }
            if (fail)
              return elf_x86_64_need_pic(input_zel, input_section, h, symtab_hdr, sym, howto);
          }
          do_pointer = true;
          break;
        case R_X86_64_8:
        case R_X86_64_16:
        case R_X86_64_32:
        case R_X86_64_PC64:
        case R_X86_64_64:
          do_pointer = true;
          break;
        case R_X86_64_TLSGD:
        case R_X86_64_GOTPC32_TLSDESC:
        case R_X86_64_TLSDESC_CALL:
        case R_X86_64_GOTTPOFF: {
          unsigned int tls_type = GOT_KIND_NONE;
          if (h == nullptr && local_got_offsets != nullptr)
            tls_type = static_cast<unsigned char>(
                elf_x86_64_tdata(input_zel)->local_got_tls_type[r_symndx]);
          else if (h != nullptr)
            tls_type = eh->tls_type;
          unsigned int r_type_tls = r_type;
          if (!elf_x86_64_tls_transition(info, input_zel, input_section, contents, symtab_hdr,
                                         sym_hashes, &r_type_tls, static_cast<int>(tls_type), rel,
                                         relend, h, r_symndx, true))
            return 0;
          const zel_vma roff = rel->r_offset;
          const zel_vma size = input_section->size;
          if (r_type_tls == R_X86_64_TPOFF32) {
            bool skip_next = false;
            if (!elf_x86_64_tls_to_le(contents, size, roff, r_type, abi64,
                                      elf_x86_64_tpoff(info, relocation), &skip_next)) {
              return tls_rewrite_failed(rel->r_offset);
            }
            if (skip_next) {
              ++rel;
              ++wrel;
            }
            continue;
          }
          asection *const sgot = htab->elf.sgot;
          if (sgot == nullptr) return refuse("no GOT");
          zel_vma off, offplt;
          if (h != nullptr) {
            off = h->got.offset;
            offplt = eh->tlsdesc_got;
          } else {
            if (local_got_offsets == nullptr || local_tlsdesc_gotents == nullptr)
              return refuse("no GOT entry");
            off = local_got_offsets[r_symndx];
            offplt = local_tlsdesc_gotents[r_symndx];
          }
          if (off >= ALL_ONES - 1 && !got_kind_gdesc(tls_type)) return refuse("no GOT entry");
          if ((off & 1) != 0) {
            off &= ~zel_vma{1};
          } else {
            if (htab->elf.srelgot == nullptr) return refuse("no .rel.got");
            const long indx = h != nullptr && h->dynindx != -1 ? h->dynindx : 0;
            const zel_vma dtpoff = relocation - elf_x86_64_dtpoff_base(info);
            if (got_kind_gdesc(tls_type)) {
              if (htab->elf.sgotplt == nullptr || htab->elf.srelplt == nullptr ||
                  !inside(htab->elf.sgotplt, htab->sgotplt_jump_table_size + offplt,
                          2 * GOT_ENTRY_SIZE))
                return refuse("no TLS descriptor");
              Elf_Internal_Rela outrel{};
              outrel.r_info = htab->r_info(static_cast<zel_vma>(indx), R_X86_64_TLSDESC);
              outrel.r_offset = address_of(htab->elf.sgotplt) + offplt +
                                htab->sgotplt_jump_table_size;
              outrel.r_addend = indx == 0 ? dtpoff : 0;
              elf_append_rela(output_zel, htab->elf.srelplt, &outrel);
            }
            if (tls_type != GOT_KIND_TLS_GDESC &&
                !inside(sgot, off, (got_kind_gd(tls_type) ? 2 : 1) * GOT_ENTRY_SIZE))
              return refuse("GOT too small");
            if (got_kind_gd(tls_type)) {
              zel_putl64(0, sgot->contents + off);
              Elf_Internal_Rela outrel{};
              outrel.r_offset = address_of(sgot) + off;
              outrel.r_info = htab->r_info(static_cast<zel_vma>(indx), R_X86_64_DTPMOD64);
              elf_append_rela(output_zel, htab->elf.srelgot, &outrel);
              if (indx == 0) {
                zel_putl64(dtpoff, sgot->contents + off + GOT_ENTRY_SIZE);
              } else {
                zel_putl64(0, sgot->contents + off + GOT_ENTRY_SIZE);
                outrel.r_offset += GOT_ENTRY_SIZE;
                outrel.r_info = htab->r_info(static_cast<zel_vma>(indx), R_X86_64_DTPOFF64);
                elf_append_rela(output_zel, htab->elf.srelgot, &outrel);
              }
            } else if (tls_type != GOT_KIND_TLS_GDESC) {
              zel_putl64(0, sgot->contents + off);
              Elf_Internal_Rela outrel{};
              outrel.r_offset = address_of(sgot) + off;
              outrel.r_info = htab->r_info(static_cast<zel_vma>(indx), R_X86_64_TPOFF64);
              outrel.r_addend = indx == 0 ? dtpoff : 0;
              elf_append_rela(output_zel, htab->elf.srelgot, &outrel);
            }
            if (h != nullptr)
              h->got.offset |= 1;
            else
              local_got_offsets[r_symndx] |= 1;
          }
          if (r_type_tls == r_type) {
            if (r_type == R_X86_64_GOTPC32_TLSDESC || r_type == R_X86_64_TLSDESC_CALL)
              relocation = address_of(htab->elf.sgotplt) + offplt + htab->sgotplt_jump_table_size;
            else
              relocation = address_of(sgot) + off;
            unresolved_reloc = false;
          } else {
            // To initial exec.
            const zel_vma got = address_of(sgot) + off;
            bool skip_next = false;
            if (!elf_x86_64_tls_to_ie(contents, size, roff, r_type, abi64,
                                      got - (address_of(input_section) + roff), &skip_next)) {
              return tls_rewrite_failed(rel->r_offset);
            }
            if (skip_next) {
              ++rel;
              ++wrel;
            }
            continue;
          }
          break;
        }
        case R_X86_64_TLSLD: {
          unsigned int r_type_tls = r_type;
          if (!elf_x86_64_tls_transition(info, input_zel, input_section, contents, symtab_hdr,
                                         sym_hashes, &r_type_tls, GOT_KIND_NONE, rel, relend, h,
                                         r_symndx, true))
            return 0;
          if (r_type_tls != R_X86_64_TLSLD) {
            bool skip_next = false;
            if (!elf_x86_64_tls_to_le(contents, input_section->size, rel->r_offset, r_type, abi64,
                                      0, &skip_next)) {
              return tls_rewrite_failed(rel->r_offset);
            }
            if (skip_next) {
              ++rel;
              ++wrel;
            }
            continue;
          }
          asection *const sgot = htab->elf.sgot;
          if (sgot == nullptr || htab->tls_ld_got.offset >= ALL_ONES - 1)
            return refuse("no GOT entry");
          zel_vma off = htab->tls_ld_got.offset;
          if ((off & 1) != 0) {
            off &= ~zel_vma{1};
          } else {
            if (htab->elf.srelgot == nullptr || !inside(sgot, off, 2 * GOT_ENTRY_SIZE))
              return refuse("no .rel.got");
            zel_putl64(0, sgot->contents + off);
            zel_putl64(0, sgot->contents + off + GOT_ENTRY_SIZE);
            Elf_Internal_Rela outrel{};
            outrel.r_offset = address_of(sgot) + off;
            outrel.r_info = htab->r_info(0, R_X86_64_DTPMOD64);
            elf_append_rela(output_zel, htab->elf.srelgot, &outrel);
            htab->tls_ld_got.offset |= 1;
          }
          relocation = address_of(sgot) + off;
          unresolved_reloc = false;
          break;
        }
        case R_X86_64_DTPOFF32:
        case R_X86_64_DTPOFF64:
          // Code of an executable reads the offset after a local-dynamic
          // sequence, which has become local exec.
          if (zel_link_executable(info) && (input_section->flags & CODE) != 0)
            relocation = elf_x86_64_tpoff(info, relocation);
          else
            relocation -= elf_x86_64_dtpoff_base(info);
          break;
        case R_X86_64_TPOFF32:
        case R_X86_64_TPOFF64:
          // A shared object has no thread-pointer offset to put there; the
          // scan refuses this in a loaded section, but looks at no other.
          if (!zel_link_executable(info))
            return elf_x86_64_need_pic(input_zel, input_section, h, symtab_hdr, sym, howto);
          relocation = elf_x86_64_tpoff(info, relocation);
          break;
        default:
          break;
      }
    }

    if (do_pointer && alloc_section) {
      const bool pcrel = elf_x86_64_pc_relative(r_type);
      // A pc-relative field against what binds locally in a position-
      // independent output needs no dynamic relocation: the common case,
      // answered before the whole test (which gives the same).
      const bool local_pcrel = pic && pcrel && (h == nullptr || (executable && h->def_regular));
      const bool emit =
          (pic && !local_pcrel &&
           !(pie && h != nullptr &&
             (h->needs_copy || eh->needs_copy || h->root.type == zel_link_hash_undefined) &&
             pcrel) &&
           (h == nullptr ||
            (ELF_ST_VISIBILITY(h->other) == STV_DEFAULT && !resolved_to_zero) ||
            h->root.type != zel_link_hash_undefweak) &&
           ((!pcrel && r_type != R_X86_64_SIZE32 && r_type != R_X86_64_SIZE64) ||
            !refs_local(h, true))) ||
          (!pic && h != nullptr && h->dynindx != -1 &&
           (!h->non_got_ref || eh->func_pointer_refcount > 0 ||
            (h->root.type == zel_link_hash_undefweak && !resolved_to_zero)) &&
           ((h->def_dynamic && !h->def_regular) || h->root.type == zel_link_hash_undefweak ||
            h->root.type == zel_link_hash_undefined));
      if (emit) [[unlikely]] {
        Elf_Internal_Rela outrel{};
        bool skip = false, relocate = false;
        outrel.r_offset = _zel_elf_section_offset(output_zel, info, input_section, rel->r_offset);
        if (outrel.r_offset == ALL_ONES)
          skip = true;
        else if (outrel.r_offset == ALL_ONES - 1)
          skip = relocate = true;
        outrel.r_offset += address_of(input_section);
        if (!skip && !pic && abi64 && info->nocopyreloc && h != nullptr && h->def_dynamic &&
            !h->def_regular && (pcrel || howto->bitsize < 64) && r_type != R_X86_64_SIZE32)
            [[unlikely]] {
          // Without its copy the field would be filled at run time with a
          // shared object's address, which a 32-bit field of a 64-bit
          // program cannot hold.
          _zel_error_handler("%B(%A+0x%lx): relocation %s against `%s' needs a copy relocation, "
                             "which -z nocopyreloc forbids; recompile with -fPIC",
                             input_zel, input_section, static_cast<unsigned long>(rel->r_offset),
                             howto->name, h->root.root.string);
          zel_set_error(zel_error_bad_value);
          return 0;
        }
        if (skip) {
          std::memset(&outrel, 0, sizeof outrel);
        } else if (h != nullptr && h->dynindx != -1 &&
                   (pcrel || (info->type == type_dll && !elf_link_symbolic(h, info)) || !h->def_regular)) {
          outrel.r_info = htab->r_info(static_cast<zel_vma>(h->dynindx), r_type);
          outrel.r_addend = rel->r_addend;
        } else {
          if (r_type == htab->pointer_r_type ||
              (r_type == R_X86_64_32 && info->no_reloc_overflow_check)) {
            relocate = true;
            outrel.r_info = htab->r_info(0, R_X86_64_RELATIVE);
            outrel.r_addend = relocation + rel->r_addend;
          } else if (r_type == R_X86_64_64 && !abi64) {
            relocate = true;
            outrel.r_info = htab->r_info(0, R_X86_64_RELATIVE64);
            outrel.r_addend = relocation + rel->r_addend;
            if ((outrel.r_addend & 0x80000000) != (rel->r_addend & 0x80000000)) {
              const char *const name =
                  h != nullptr ? h->root.root.string
                               : zel_elf_sym_name(input_zel, symtab_hdr, sym, nullptr);
              if (static_cast<zel_signed_vma>(rel->r_addend) < 0)
                _zel_error_handler("%B: addend -0x%x in relocation %s against symbol `%s' at "
                                   "0x%lx in section `%A' is out of range",
                                   input_zel, input_section,
                                   static_cast<unsigned int>(-rel->r_addend), howto->name, name,
                                   static_cast<unsigned long>(rel->r_offset));
              else
                _zel_error_handler("%B: addend 0x%x in relocation %s against symbol `%s' at "
                                   "0x%lx in section `%A' is out of range",
                                   input_zel, input_section,
                                   static_cast<unsigned int>(rel->r_addend), howto->name, name,
                                   static_cast<unsigned long>(rel->r_offset));
              zel_set_error(zel_error_bad_value);
              return 0;
            }
          } else {
            long sindx;
            if (zel_is_abs_section(sec)) {
              sindx = 0;
            } else if (sec == nullptr || sec->owner == nullptr) {
              zel_set_error(zel_error_bad_value);
              return 0;
            } else {
              asection *const osec = sec->output_section;
              sindx = elf_section_data(osec)->dynindx;
              if (sindx == 0) {
                asection *const oi = htab->elf.text_index_section;
                sindx = oi != nullptr ? elf_section_data(oi)->dynindx : 0;
              }
              ZEL_ASSERT(sindx != 0);
            }
            outrel.r_info = htab->r_info(static_cast<zel_vma>(sindx), r_type);
            outrel.r_addend = relocation + rel->r_addend;
          }
        }
        asection *const sreloc = elf_section_data(input_section)->sreloc;
        if (sreloc == nullptr || sreloc->contents == nullptr) {
          _zel_error_handler("%B(%A+0x%lx): reloc against `%s': error %d", input_zel,
                             input_section, static_cast<unsigned long>(rel->r_offset),
                             h != nullptr ? h->root.root.string : "", zel_reloc_notsupported);
          return 0;
        }
        elf_append_rela(output_zel, sreloc, &outrel);
        if (!relocate) continue;
      }
    }

    if (!unresolved_reloc && plain != nullptr &&
        _zel_final_link_relocate_plainly(*plain, facts, rel->r_offset, relocation, rel->r_addend))
      continue;
    if (!_zel_elf_x86_final_relocate(output_zel, info, input_zel, input_section, contents, rel,
                                     howto, relocation, rel->r_addend, h, sym, sec,
                                     unresolved_reloc, h != nullptr ? h->root.root.string : ""))
      return 0;
  }

  // Relocations removed from a relocatable link's debugging section.
  if (wrel != relend)
    _zel_elf_x86_forget_deleted_relocs(input_section, static_cast<zel_size_type>(relend - wrel));
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Finishing dynamic symbols and sections.

namespace {

// The x86-64 parts of finishing a dynamic symbol.
struct x86_64_finishing {
  using table = elf_x86_64_link_hash_table;
  using entry = elf_x86_64_link_hash_entry;

  static const elf_x86_64_backend_data *plt_layout(zel *, zel_link_info *info,
                                                   const table *htab) {
    return layout_of(info, htab);
  }
  static bool resolved_to_zero(const zel_link_info *info, const entry *eh) {
    return undefined_weak_resolved_to_zero(info, eh->has_got_reloc, eh);
  }
  // RELA, in the output ABI's info words.
  static elf_x86_dynamic_relocs relocs(const table *htab) {
    return {GOT_ENTRY_SIZE, true, htab->r_info, elf_x86_64_dynamic_reloc_types};
  }
  static bool ordinary_got(unsigned kind) {
    return !got_kind_dynamic_tls(kind) && kind != GOT_KIND_TLS_IE;
  }

  // The entry jumps through its GOT slot, pc-relative; with ".plt.bnd" the
  // jump is there, in its BND or legacy form as the symbol's relocations
  // ask, and ".plt" keeps the push and the branch to PLT0.
  static const char *plt_entry(zel *output_zel, zel_link_info *info, table *htab, entry *eh,
                               const elf_x86_plt_slot &slot, const elf_x86_64_backend_data *abed) {
    const elf_link_hash_entry *const h = &eh->elf;
    asection *const plt = slot.plt;
    const zel_vma plt_entry_size = abed->plt_entry_size;
    asection *resolved_plt;
    zel_vma plt_offset;
    zel_vma plt_got_offset = abed->plt_got_offset;
    zel_vma plt_got_insn_size = abed->plt_got_insn_size;
    if (htab->elf.splt != nullptr && htab->plt_bnd != nullptr) {
      const bool bnd_entry = eh->has_bnd_reloc;
      const zel_byte *const tmpl = bnd_entry ? elf_x86_64_bnd_arch_bed.plt_entry
                                             : elf_x86_64_legacy_plt_entry_bytes();
      std::memcpy(plt->contents + h->plt.offset, tmpl, plt_entry_size);
      const zel_byte *const tmpl2 = bnd_entry ? elf_x86_64_bnd_plt2_bytes()
                                              : elf_x86_64_legacy_plt2_bytes();
      std::memcpy(htab->plt_bnd->contents + eh->plt_bnd.offset, tmpl2, 8);
      resolved_plt = htab->plt_bnd;
      plt_offset = eh->plt_bnd.offset;
      if (!bnd_entry) {
        plt_got_offset -= 1;
        plt_got_insn_size -= 1;
      }
    } else {
      std::memcpy(plt->contents + h->plt.offset, abed->plt_entry, plt_entry_size);
      resolved_plt = plt;
      plt_offset = h->plt.offset;
    }

    const zel_vma plt_got_pcrel_offset = address_of(slot.gotplt) + slot.got_offset -
                                         address_of(resolved_plt) - plt_offset - plt_got_insn_size;
    if (plt_got_pcrel_offset + 0x80000000 > 0xffffffff)
      info->callbacks->einfo("%F%B: PC-relative offset overflow in PLT entry for `%s'\n",
                             output_zel, h->root.root.string);
    zel_putl32(plt_got_pcrel_offset, resolved_plt->contents + plt_offset + plt_got_offset);
    return nullptr;
  }

  // The entry pushes its relocation's index in ".rela.plt".
  static void lazy_fields(zel *output_zel, zel_link_info *info, const elf_x86_plt_slot &slot,
                          const elf_link_hash_entry *h, zel_vma index,
                          const elf_x86_64_backend_data *abed) {
    asection *const plt = slot.plt;
    const zel_vma plt0_offset = h->plt.offset + abed->plt_plt_insn_end;
    zel_putl32(index, plt->contents + h->plt.offset + abed->plt_reloc_offset);
    if (plt0_offset > 0x80000000)
      info->callbacks->einfo("%F%B: branch displacement overflow in PLT entry for `%s'\n",
                             output_zel, h->root.root.string);
    zel_putl32(0 - plt0_offset, plt->contents + h->plt.offset + abed->plt_plt_offset);
  }

  static const char *plt_got_entry(zel *output_zel, zel_link_info *info, table *htab, entry *eh) {
    const elf_link_hash_entry *const h = &eh->elf;
    if (h->got.offset == ALL_ONES || h->type == STT_GNU_IFUNC || htab->plt_got == nullptr ||
        htab->elf.sgot == nullptr)
      return "no .plt.got entry";
    asection *const plt = htab->plt_got;
    const bool bnd_entry = eh->has_bnd_reloc;
    const zel_byte *const tmpl = bnd_entry ? elf_x86_64_bnd_plt2_bytes()
                                           : elf_x86_64_legacy_plt2_bytes();
    const unsigned int got_disp = bnd_entry ? 3 : 2;
    const unsigned int insn_end = bnd_entry ? 7 : 6;
    std::memcpy(plt->contents + eh->plt_got.offset, tmpl, 8);
    const zel_vma got_after_plt =
        htab->elf.sgot->output_section->vma > plt->output_section->vma;
    const zel_vma got_pcrel = address_of(htab->elf.sgot) + (h->got.offset & ~zel_vma{1}) -
                              address_of(plt) - eh->plt_got.offset - insn_end;
    const auto sdisp = static_cast<int64_t>(static_cast<int32_t>(got_pcrel));
    if ((got_after_plt && sdisp < 0) || (!got_after_plt && sdisp > 0) ||
        got_pcrel + 0x80000000 > 0xffffffff)
      info->callbacks->einfo("%F%B: PC-relative offset overflow in GOT PLT entry for `%s'\n",
                             output_zel, h->root.root.string);
    zel_putl32(got_pcrel, plt->contents + eh->plt_got.offset + got_disp);
    return nullptr;
  }

  static zel_vma ifunc_plt_address(const table *htab, const elf_link_hash_entry *h) {
    return ifunc_plt_entry_address(htab, h);
  }

  // Sizing and finishing disagree: an internal error.
  [[noreturn]] static bool fail(zel *, const elf_link_hash_entry *, const char *) {
    internal_error();
  }
};

}  // namespace

bool elf_x86_64_finish_dynamic_symbol(zel *output_zel, zel_link_info *info,
                                      elf_link_hash_entry *h, Elf_Internal_Sym *sym) {
  return _zel_elf_x86_finish_dynamic_symbol<x86_64_finishing>(output_zel, info,
                                                              elf_x86_64_hash_table(info), h, sym);
}

bool elf_x86_64_output_arch_local_syms(
    zel *, zel_link_info *info, void *,
    int (*)(void *, const char *, Elf_Internal_Sym *, asection *, elf_link_hash_entry *)) {
  return _zel_elf_x86_finish_local_symbols_of(elf_x86_64_hash_table(info), info,
                                              elf_x86_64_finish_dynamic_symbol);
}

// Apart from the i386 finishing, whose dynamic tags (REL, and DT_REL moved
// past the PLT relocations) and PLT0 differ, and which has no TLS
// descriptor trampoline; the end of both is `_zel_elf_x86_finish_got_sections`.
bool elf_x86_64_finish_dynamic_sections(zel *output_zel, zel_link_info *info) {
  elf_x86_64_link_hash_table *const htab = elf_x86_64_hash_table(info);
  if (htab == nullptr) return false;
  const elf_x86_64_backend_data *const abed = layout_of(info, htab);
  const elf_backend_data *const bed = get_elf_backend_data(output_zel);
  zel *const dynobj = htab->elf.dynobj;
  asection *const sdyn = dynobj != nullptr ? zel_get_linker_section(dynobj, ".dynamic") : nullptr;

  if (htab->elf.dynamic_sections_created) {
    if (sdyn == nullptr || htab->elf.sgot == nullptr) internal_error();
    for (zel_byte *p = sdyn->contents; p + bed->s->sizeof_dyn <= sdyn->contents + sdyn->size;
         p += bed->s->sizeof_dyn) {
      Elf_Internal_Dyn dyn;
      bed->s->swap_dyn_in(dynobj, p, &dyn);
      switch (dyn.d_tag) {
        case DT_PLTGOT: dyn.d_un.d_ptr = address_of(htab->elf.sgotplt); break;
        case DT_JMPREL: dyn.d_un.d_ptr = htab->elf.srelplt->output_section->vma; break;
        case DT_PLTRELSZ: dyn.d_un.d_val = htab->elf.srelplt->output_section->size; break;
        case DT_RELASZ:
          if (htab->elf.srelplt != nullptr) dyn.d_un.d_val -= htab->elf.srelplt->output_section->size;
          break;
        case DT_TLSDESC_PLT: dyn.d_un.d_ptr = address_of(htab->elf.splt) + htab->tlsdesc_plt; break;
        case DT_TLSDESC_GOT: dyn.d_un.d_ptr = address_of(htab->elf.sgot) + htab->tlsdesc_got; break;
        default: continue;
      }
      bed->s->swap_dyn_out(output_zel, &dyn, p);
    }
    asection *const splt = htab->elf.splt;
    if (splt != nullptr && splt->size > 0) {
      std::memcpy(splt->contents, abed->plt0_entry, abed->plt_entry_size);
      const zel_vma gotplt = address_of(htab->elf.sgotplt);
      const zel_vma plt = address_of(splt);
      zel_putl32(gotplt + 8 - plt - 6, splt->contents + abed->plt0_got1_offset);
      zel_putl32(gotplt + 16 - plt - abed->plt0_got2_insn_end,
                 splt->contents + abed->plt0_got2_offset);
      elf_section_data(splt->output_section)->this_hdr.sh_entsize = abed->plt_entry_size;
      if (htab->tlsdesc_plt != 0) {
        zel_putl64(0, htab->elf.sgot->contents + htab->tlsdesc_got);
        std::memcpy(splt->contents + htab->tlsdesc_plt, abed->plt0_entry, abed->plt_entry_size);
        const zel_vma tplt = plt + htab->tlsdesc_plt;
        zel_putl32(gotplt + 8 - tplt - 6, splt->contents + htab->tlsdesc_plt + abed->plt0_got1_offset);
        zel_putl32(address_of(htab->elf.sgot) + htab->tlsdesc_got - tplt - abed->plt0_got2_insn_end,
                   splt->contents + htab->tlsdesc_plt + abed->plt0_got2_offset);
      }
    }
  }
  if (htab->plt_bnd != nullptr && htab->plt_bnd->output_section != nullptr)
    elf_section_data(htab->plt_bnd->output_section)->this_hdr.sh_entsize = 8;

  return _zel_elf_x86_finish_got_sections(output_zel, info, &htab->elf, sdyn, htab->plt_eh_frame,
                                          GOT_ENTRY_SIZE, elf_x86_64_finish_dynamic_symbol);
}
