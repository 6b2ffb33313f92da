// The PE image back end, one body over the machine: recognition of images
// and short import members, the COFF sections of an image, symbols and
// relocations, the relocation howtos, writing an image, and the vector.
// `pei-i386.cc` and `pei-x86_64.cc` make it for their machine.
#ifndef ZEL_PEI_BACKEND_H
#define ZEL_PEI_BACKEND_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <strings.h>

#include "cofflink.h"
#include "peigen.h"
#include "zel-archive.h"
#include "zel-link.h"
#include "zel-reloc-engine.h"

// One row of the section alignment defaults.
struct coff_section_alignment_entry {
  const char *name;
  unsigned int comparison_length;  // ~0u: the whole name
  unsigned int default_alignment_min;  // ~0u: none
  unsigned int default_alignment_max;  // ~0u: none
  unsigned int alignment_power;
};
inline constexpr unsigned COFF_ALIGNMENT_FIELD_EMPTY = ~0u;
inline constexpr unsigned COFF_ENTIRE_NAME = ~0u;

// One row of the thunk table of short import members.
struct jump_table {
  unsigned int magic;
  zel_byte data[32];
  unsigned int size;
  unsigned int offset;
};

// A generic relocation code and the COFF type that stands for it.
struct coff_reloc_map_entry {
  zel_reloc_code_real_type code;
  unsigned type;
};

// Rows of the relocation tables: an unused type, and a used one whose
// special function is the back end's.
constexpr reloc_howto_type coff_empty_howto(unsigned type) {
  return {type, 0, 0, 0, false, 0, complain_overflow_dont, nullptr, nullptr, false, 0, 0, false};
}
template <typename Backend>
constexpr reloc_howto_type coff_howto(unsigned type, int size, unsigned bits, bool pcrel,
                                      complain_overflow overflow, const char *name, zel_vma mask,
                                      bool pcrel_offset) {
  return {type, 0, size, bits, pcrel, 0, overflow, Backend::coff_reloc, name, true, mask, mask,
          pcrel_offset};
}

// The x86-64 unwind printer (only that machine has one).
bool pex64_zel_print_pdata(zel *azel, void *vfile);

template <typename M>
struct pei_backend {
  using W = typename M::width;
  using gen = peigen<W>;

  static inline bool long_section_names = false;
  // A section's characteristics hold at most 8192-byte alignment.
  static constexpr unsigned max_alignment_power = 13;

  static const zel_coff_backend_data *bd(const zel *azel) { return coff_backend_info(azel); }

  // ---- Relocation howtos ---------------------------------------------------

  static zel_reloc_status_type coff_reloc(zel *azel, arelent *reloc_entry, asymbol *symbol,
                                          void *data, asection *input_section, zel *output_zel,
                                          char **) {
    const reloc_howto_type *const howto = reloc_entry->howto;
    zel_signed_vma diff = 0;
    if (zel_is_com_section(symbol->section) || output_zel != nullptr) {
      diff = static_cast<zel_signed_vma>(reloc_entry->addend);
      if (howto->type == M::rva_type && output_zel != nullptr &&
          output_zel->xvec->flavour == zel_target_coff_flavour && pe_data(output_zel) != nullptr)
        diff -= static_cast<zel_signed_vma>(pe_data(output_zel)->pe_opthdr.ImageBase);
    } else if (howto->pc_relative && howto->pcrel_offset) {
      // The field counts from its end, and holds the offset from the symbol
      // named: the addend the reader gave a defined symbol is taken back.
      diff = -(zel_signed_vma{1} << howto->size) - static_cast<zel_signed_vma>(reloc_entry->addend);
    } else if ((symbol->flags & SYM_WEAK) != 0) {
      diff = static_cast<zel_signed_vma>(reloc_entry->addend - symbol->value);
    } else {
      diff = -static_cast<zel_signed_vma>(reloc_entry->addend);
    }
    if (diff == 0) return zel_reloc_continue;
    const unsigned octets = zel_get_reloc_size(howto);
    if (octets == 0 || octets > 8 || howto->size == 3 ||
        !zel_range_fits(reloc_entry->address, octets, input_section->size)) {
      zel_set_error(zel_error_bad_value);
      return zel_reloc_notsupported;
    }
    zel_byte *const addr = static_cast<zel_byte *>(data) + reloc_entry->address;
    zel_vma x = 0;
    for (unsigned i = 0; i < octets; ++i) x |= zel_vma{addr[i]} << (8 * i);
    x = (x & ~howto->dst_mask) | (((x & howto->src_mask) + static_cast<zel_vma>(diff)) & howto->dst_mask);
    for (unsigned i = 0; i < octets; ++i) addr[i] = static_cast<zel_byte>(x >> (8 * i));
    return zel_reloc_continue;
  }

  static const reloc_howto_type *howto_row(unsigned type) {
    return type < std::size(M::howto_table) ? &M::howto_table[type] : nullptr;
  }

  // A code without a row is an answer, not an inconsistency: callers ask
  // to learn whether the format has the relocation (a conversion, a set's
  // table) and give their own refusal.
  static const reloc_howto_type *reloc_type_lookup(zel *, zel_reloc_code_real_type code) {
    for (const auto &row : M::reloc_map)
      if (row.code == code) return &M::howto_table[row.type];
    return nullptr;
  }

  static const reloc_howto_type *reloc_name_lookup(zel *, const char *name) {
    for (const reloc_howto_type &h : M::howto_table)
      if (h.name != nullptr && strcasecmp(h.name, name) == 0) return &h;
    return nullptr;
  }

  static bool in_reloc_p(zel *, const reloc_howto_type *howto) {
    return !howto->pc_relative && howto->type != M::rva_type && howto->type != 11;
  }

  // ---- Per-file data -------------------------------------------------------

  static bool pe_mkobject(zel *azel) {
    auto *const pe = static_cast<pe_tdata *>(zel_zalloc(azel, sizeof(pe_tdata)));
    if (pe == nullptr) return false;
    azel->tdata.pe_obj_data = pe;
    pe->coff.pe = 1;
    pe->in_reloc_p = in_reloc_p;
    pe->pe_opthdr = internal_extra_pe_aouthdr{};
    return true;
  }

  static void *pe_mkobject_hook(zel *azel, void *filehdr, void *aouthdr) {
    auto *const internal_f = static_cast<internal_filehdr *>(filehdr);
    if (!pe_mkobject(azel)) return nullptr;
    pe_tdata *const pe = pe_data(azel);
    pe->coff.sym_filepos = static_cast<file_ptr>(internal_f->f_symptr);
    pe->coff.local_n_btmask = 0xf;
    pe->coff.local_n_btshft = 4;
    pe->coff.local_n_tmask = 0x30;
    pe->coff.local_n_tshift = 2;
    pe->coff.local_symesz = COFF_SYMESZ;
    pe->coff.local_auxesz = COFF_AUXESZ;
    pe->coff.local_linesz = COFF_LINESZ;
    pe->coff.timestamp = static_cast<long>(internal_f->f_timdat);
    pe->coff.conv_table_size = static_cast<int>(internal_f->f_nsyms);
    pe->coff.raw_syment_count = static_cast<unsigned long>(static_cast<long>(pe->coff.conv_table_size));
    pe->real_flags = internal_f->f_flags;
    if ((internal_f->f_flags & 0x2000) != 0) pe->dll = 1;
    if ((internal_f->f_flags & 0x200) == 0) azel->flags |= HAS_DEBUG;
    if (aouthdr != nullptr) pe->pe_opthdr = static_cast<internal_aouthdr *>(aouthdr)->pe;
    return pe;
  }

  static bool coff_bad_format_hook(zel *, void *filehdr) {
    const unsigned magic = static_cast<internal_filehdr *>(filehdr)->f_magic;
    for (unsigned m : M::accepted_magics)
      if (m == magic) return true;
    return false;
  }

  static bool coff_set_arch_mach_hook(zel *azel, void *filehdr) {
    const internal_filehdr *const f = static_cast<internal_filehdr *>(filehdr);
    if (coff_bad_format_hook(azel, const_cast<internal_filehdr *>(f)))
      zel_default_set_arch_mach(azel, zel_arch_i386, M::machine);
    else
      zel_default_set_arch_mach(azel, static_cast<zel_architecture>(1), 0);
    return true;
  }

  static bool coff_set_arch_mach(zel *azel, zel_architecture arch, unsigned long machine) {
    if (!zel_default_set_arch_mach(azel, arch, machine)) return false;
    if (arch != zel_arch_unknown) return zel_get_arch(azel) == zel_arch_i386;
    return true;
  }

  static void coff_swap_filehdr_in(zel *azel, const void *src, void *dst) {
    const auto *const p = static_cast<const zel_byte *>(src);
    auto *const f = static_cast<internal_filehdr *>(dst);
    f->f_magic = static_cast<unsigned short>(gen::get16(azel, p + 4));
    f->f_nscns = static_cast<unsigned>(gen::get16(azel, p + 6));
    f->f_timdat = static_cast<int64_t>(gen::get32(azel, p + 8));
    f->f_symptr = gen::get32(azel, p + 12);
    f->f_nsyms = static_cast<int64_t>(gen::get32(azel, p + 16));
    f->f_opthdr = static_cast<unsigned short>(gen::get16(azel, p + 20));
    f->f_flags = static_cast<unsigned short>(gen::get16(azel, p + 22));
    if (f->f_nsyms != 0 && f->f_symptr == 0) {
      f->f_nsyms = 0;
      f->f_flags |= 0x8;
    }
  }

  static void coff_swap_reloc_in(zel *azel, const void *src, void *dst) {
    const auto *const p = static_cast<const zel_byte *>(src);
    auto *const r = static_cast<internal_reloc *>(dst);
    r->r_vaddr = gen::get32(azel, p);
    r->r_symndx = static_cast<int32_t>(gen::get32(azel, p + 4));
    r->r_type = static_cast<unsigned short>(gen::get16(azel, p + 8));
  }

  static unsigned coff_swap_reloc_out(zel *azel, void *src, void *dst) {
    const auto *const r = static_cast<internal_reloc *>(src);
    auto *const p = static_cast<zel_byte *>(dst);
    gen::put32(azel, r->r_vaddr, p);
    gen::put32(azel, static_cast<zel_vma>(r->r_symndx) & 0xffffffffu, p + 4);
    gen::put16(azel, r->r_type, p + 8);
    return COFF_RELSZ;
  }

  // ---- Sections ------------------------------------------------------------

  static void coff_swap_scnhdr_in(zel *azel, const void *ext, void *in) {
    const auto *const p = static_cast<const zel_byte *>(ext);
    auto *const h = static_cast<internal_scnhdr *>(in);
    std::memcpy(h->s_name, p, 8);
    h->s_vaddr = gen::get32(azel, p + 12);
    h->s_paddr = gen::get32(azel, p + 8);
    h->s_size = gen::get32(azel, p + 16);
    h->s_scnptr = gen::get32(azel, p + 20);
    h->s_relptr = gen::get32(azel, p + 24);
    h->s_lnnoptr = gen::get32(azel, p + 28);
    h->s_flags = static_cast<int64_t>(gen::get32(azel, p + 36));
    // An image keeps no relocations in its section table, so there the
    // relocation count extends the line-number count; a file without an
    // optional header is an object whose relocations are real.
    if (pe_data(azel)->pe_opthdr.Magic != 0) {
      h->s_nreloc = 0;
      h->s_nlnno = gen::get16(azel, p + 34) + (gen::get16(azel, p + 32) << 16);
    } else {
      h->s_nreloc = gen::get16(azel, p + 32);
      h->s_nlnno = gen::get16(azel, p + 34);
    }
    if (h->s_vaddr != 0) h->s_vaddr = gen::add_base(h->s_vaddr, pe_data(azel)->pe_opthdr.ImageBase);
    if (h->s_paddr != 0 && std::strncmp(azel->xvec->name, "pei-", 4) == 0) {
      if ((h->s_flags & IMAGE_SCN_CNT_UNINITIALIZED_DATA) != 0 && h->s_size == 0)
        h->s_size = h->s_paddr;
      else if (h->s_paddr < h->s_size)
        h->s_size = h->s_paddr;
    }
  }

  static bool ensure_section_data(zel *azel, asection *section) {
    return gen::ensure_section_data(azel, section);
  }

  static void coff_set_alignment_hook(zel *azel, asection *section, void *scnhdr) {
    auto *const hdr = static_cast<internal_scnhdr *>(scnhdr);
    const unsigned long field = static_cast<unsigned long>(hdr->s_flags) & 0xf00000;
    if (field >= 0x100000 && field <= 0xe00000) section->alignment_power = (field >> 20) - 1;
    if (!ensure_section_data(azel, section)) _zel_abort(__FILE__, __LINE__, "coff_set_alignment_hook");
    pei_section_data(section)->virt_size = hdr->s_paddr;
    pei_section_data(section)->pe_flags = static_cast<long>(hdr->s_flags);
    section->lma = hdr->s_vaddr;
    if ((hdr->s_flags & IMAGE_SCN_LNK_NRELOC_OVFL) != 0) {
      const file_ptr oldpos = zel_tell(azel);
      zel_byte ext[COFF_RELSZ];
      if (zel_seek(azel, static_cast<file_ptr>(hdr->s_relptr), SEEK_SET) != 0) return;
      const bool read_ok = zel_bread(ext, COFF_RELSZ, azel) == COFF_RELSZ;
      if (zel_seek(azel, oldpos, SEEK_SET) != 0) return;
      if (!read_ok) return;
      internal_reloc first{};
      coff_swap_reloc_in(azel, ext, &first);
      // A first record of 0 would make a count of 2^32 - 1; like any count
      // past the file it is refused when the relocations are read.
      hdr->s_nreloc = first.r_vaddr == 0 ? ~zel_uint64_t{0} >> 32 : first.r_vaddr - 1;
      section->reloc_count = static_cast<unsigned int>(hdr->s_nreloc);
      section->rel_filepos += COFF_RELSZ;
    } else if (hdr->s_nreloc == 0xffff) {
      _zel_error_handler("%s: warning: claims to have 0xffff relocs, without overflow",
                         zel_get_filename(azel));
    }
  }

  static bool is_debugging_name(const char *name) {
    return std::strncmp(name, ".debug", 6) == 0 || std::strncmp(name, ".zdebug", 7) == 0 ||
           std::strncmp(name, ".gnu.linkonce.wi.", 17) == 0 ||
           std::strncmp(name, ".gnu.linkonce.wt.", 17) == 0 || std::strncmp(name, ".stab", 5) == 0;
  }

  // The COMDAT symbol of a section; the scan is one pass over the symbols.
  static void handle_comdat(zel *azel, flagword *sec_flags, const char *name, asection *section) {
    if (!_zel_coff_get_external_symbols(azel)) return;
    coff_tdata *const t = coff_data(azel);
    const zel_byte *const esym = t->external_syms;
    const unsigned long count = t->raw_syment_count;
    const zel_coff_backend_data *const b = bd(azel);
    if (t->section_symbol_start == nullptr && !index_symbols_by_section(azel)) return;
    const int target = section->target_index;
    if (target <= 0 || static_cast<unsigned>(target) > t->section_symbol_sections) return;
    int seen_state = 0;
    const char *target_name = nullptr;
    const unsigned *const first = t->symbols_of_section + t->section_symbol_start[target - 1];
    const unsigned *const last = t->symbols_of_section + t->section_symbol_start[target];
    for (const unsigned *p = first; p != last; ++p) {
      const unsigned long i = *p;
      internal_syment isym{};
      b->_zel_coff_swap_sym_in(azel, esym + i * COFF_SYMESZ, &isym);
      const unsigned long numaux = isym.n_numaux;
      {
        char buf[9];
        const char *const symname = _zel_coff_internal_syment_name(azel, &isym, buf);
        if (symname == nullptr) {
          _zel_error_handler("%B: unable to load COMDAT section name", azel);
          break;
        }
        if (seen_state == 0) {
          const bool section_symbol = (isym.n_sclass == C_STAT || isym.n_sclass == C_EXT) &&
                                      (isym.n_type & 0xf) == 0 && isym.n_value == 0;
          if (!section_symbol) {
            // Not the section symbol the format puts first: the section is
            // taken to have no COMDAT symbol.
            _zel_error_handler("%B: warning: No symbol for section '%s' found", azel, name);
            break;
          }
          if (isym.n_sclass == C_EXT && std::strcmp(name, symname) != 0)
            _zel_error_handler("%B: warning: COMDAT symbol '%s' does not match section name '%s'",
                               azel, symname, name);
          if (numaux >= 1 && i + 1 < count) {
            internal_auxent aux{};
            b->_zel_coff_swap_aux_in(azel, esym + (i + 1) * COFF_SYMESZ, isym.n_type,
                                     isym.n_sclass, 0, static_cast<int>(numaux), &aux);
            const char *const dollar = std::strchr(name, '$');
            target_name = dollar != nullptr ? dollar + 1 : nullptr;
            seen_state = target_name == nullptr ? 1 : 2;
            switch (aux.x_scn.x_comdat) {
              case 1: *sec_flags &= ~LINK_ONCE; break;
              case 2: break;
              case 3: *sec_flags |= LINK_ONCE_SAME_SIZE; break;
              case 4: *sec_flags |= LINK_ONCE_SAME_CONTENTS; break;
              case IMAGE_COMDAT_SELECT_ASSOCIATIVE:
                *sec_flags &= ~LINK_ONCE;
                if (ensure_section_data(azel, section))
                  coff_section_data(section)->associated = aux.x_scn.x_associated;
                break;
              default: break;
            }
          } else {
            _zel_error_handler("%B: warning: No symbol for section '%s' found", azel, symname);
            seen_state = 1;
          }
        } else if (seen_state == 1 ||
                   std::strcmp(symname + (M::leading_char != 0 && symname[0] != '\0' ? 1 : 0),
                               target_name) == 0) {
          auto *const comdat = static_cast<coff_comdat_info *>(zel_alloc(azel, sizeof(coff_comdat_info)));
          char *const copy = static_cast<char *>(zel_alloc(azel, std::strlen(symname) + 1));
          if (comdat == nullptr || copy == nullptr) _zel_abort(__FILE__, __LINE__, "handle_COMDAT");
          std::strcpy(copy, symname);
          comdat->name = copy;
          comdat->symbol = static_cast<long>(i);
          if (!ensure_section_data(azel, section)) _zel_abort(__FILE__, __LINE__, "handle_COMDAT");
          coff_section_data(section)->comdat = comdat;
          break;
        }
      }
    }
  }

  // One pass over the raw symbols lists the symbols of every section number
  // that the section headers use, so that each COMDAT scan walks only its
  // own section's symbols.  The section number is read without the swap's
  // side effects (a section symbol of an unknown section would make one).
  static bool index_symbols_by_section(zel *azel) {
    coff_tdata *const t = coff_data(azel);
    const unsigned long count = t->raw_syment_count;
    const zel_byte *const esym = t->external_syms;
    // The tables are as large as the highest section number the symbols
    // use, not the largest one possible: a link opens many small objects.
    unsigned sections = 0;
    for (unsigned long i = 0; i < count; i += 1 + esym[i * COFF_SYMESZ + 17]) {
      const int scnum = static_cast<short>(zel_getl16(esym + i * COFF_SYMESZ + 12));
      if (scnum > 0) sections = std::max(sections, static_cast<unsigned>(scnum));
    }
    auto *const start = static_cast<unsigned *>(zel_zalloc2(azel, sections + 2, sizeof(unsigned)));
    if (start == nullptr) return false;
    unsigned long total = 0;
    for (unsigned long i = 0; i < count; i += 1 + esym[i * COFF_SYMESZ + 17]) {
      const int scnum = static_cast<short>(zel_getl16(esym + i * COFF_SYMESZ + 12));
      if (scnum > 0) {
        ++start[scnum];
        ++total;
      }
    }
    for (unsigned n = 1; n <= sections + 1; ++n) start[n] += start[n - 1];
    auto *const syms = static_cast<unsigned *>(zel_alloc2(azel, total == 0 ? 1 : total, sizeof(unsigned)));
    if (syms == nullptr) return false;
    std::vector<unsigned> fill(start, start + sections + 1);
    for (unsigned long i = 0; i < count; i += 1 + esym[i * COFF_SYMESZ + 17]) {
      const int scnum = static_cast<short>(zel_getl16(esym + i * COFF_SYMESZ + 12));
      if (scnum > 0) syms[fill[scnum - 1]++] = static_cast<unsigned>(i);
    }
    t->section_symbol_start = start;
    t->symbols_of_section = syms;
    t->section_symbol_sections = sections;
    return true;
  }

  static bool styp_to_sec_flags(zel *azel, void *hdr, const char *name, asection *section,
                                flagword *flags_ptr) {
    const auto *const internal_s = static_cast<internal_scnhdr *>(hdr);
    unsigned long styp_flags = static_cast<unsigned long>(internal_s->s_flags) & 0xffffffffu;
    const bool is_dbg = is_debugging_name(name);
    flagword sec_flags = READONLY;
    bool result = true;
    if ((styp_flags & IMAGE_SCN_MEM_READ) == 0) sec_flags |= SEC_COFF_NOREAD;
    while (styp_flags != 0) {
      const unsigned long flag = styp_flags & (~styp_flags + 1);
      styp_flags &= ~flag;
      const char *unhandled = nullptr;
      switch (flag) {
        case 0x1: unhandled = "STYP_DSECT"; break;
        case 0x2: sec_flags |= NEVER_LOAD; break;
        case 0x4: unhandled = "STYP_GROUP"; break;
        case 0x8: break;
        case 0x10: unhandled = "STYP_COPY"; break;
        case IMAGE_SCN_CNT_CODE: sec_flags |= CODE | LOAD | ALLOC; break;
        case IMAGE_SCN_CNT_INITIALIZED_DATA:
          sec_flags |= is_dbg ? DEBUGGING : DATA | LOAD | ALLOC;
          break;
        case IMAGE_SCN_CNT_UNINITIALIZED_DATA: sec_flags |= ALLOC; break;
        case 0x100: unhandled = "IMAGE_SCN_LNK_OTHER"; break;
        case 0x200: sec_flags |= DEBUGGING; break;
        case 0x400: unhandled = "STYP_OVER"; break;
        case IMAGE_SCN_LNK_REMOVE:
          if (!is_dbg) sec_flags |= EXCLUDE;
          break;
        case IMAGE_SCN_LNK_COMDAT:
          sec_flags |= LINK_ONCE;
          handle_comdat(azel, &sec_flags, name, section);
          break;
        case IMAGE_SCN_MEM_DISCARDABLE:
          if (is_dbg || std::strcmp(name, ".comment") == 0) sec_flags |= DEBUGGING | READONLY;
          break;
        case 0x4000000: unhandled = "IMAGE_SCN_MEM_NOT_CACHED"; break;
        case 0x8000000:
          _zel_error_handler("%B: Warning: Ignoring section flag IMAGE_SCN_MEM_NOT_PAGED in section %s",
                             azel, name);
          break;
        case IMAGE_SCN_MEM_SHARED: sec_flags |= SEC_COFF_SHARED; break;
        case IMAGE_SCN_MEM_EXECUTE: sec_flags |= CODE; break;
        case IMAGE_SCN_MEM_READ: sec_flags &= ~SEC_COFF_NOREAD; break;
        case IMAGE_SCN_MEM_WRITE: sec_flags &= ~READONLY; break;
        default: break;
      }
      if (unhandled != nullptr) {
        _zel_error_handler("%B (%s): Section flag %s (0x%x) ignored", azel, name, unhandled,
                           static_cast<unsigned>(flag));
        result = false;
      }
    }
    if (std::strncmp(name, ".gnu.linkonce", 13) == 0) sec_flags |= LINK_ONCE;
    if (flags_ptr != nullptr) *flags_ptr = sec_flags;
    return result;
  }

  static bool coff_new_section_hook(zel *azel, asection *section) {
    section->alignment_power = 2;
    if (!_zel_generic_new_section_hook(azel, section)) return false;
    auto *const native =
        static_cast<combined_entry_type *>(zel_zalloc2(azel, 10, sizeof(combined_entry_type)));
    if (native == nullptr) return false;
    native->is_sym = true;
    native->u.syment.n_type = 0;
    native->u.syment.n_sclass = C_STAT;
    coff_symbol_from(section->symbol)->native = native;
    for (const coff_section_alignment_entry &row : M::alignment_table) {
      const bool match = row.comparison_length == COFF_ENTIRE_NAME
                             ? std::strcmp(row.name, section->name) == 0
                             : std::strncmp(row.name, section->name, row.comparison_length) == 0;
      if (!match) continue;
      if ((row.default_alignment_min != COFF_ALIGNMENT_FIELD_EMPTY &&
           row.default_alignment_min > section->alignment_power) ||
          (row.default_alignment_max != COFF_ALIGNMENT_FIELD_EMPTY &&
           row.default_alignment_max < section->alignment_power))
        break;
      section->alignment_power = row.alignment_power;
      break;
    }
    return true;
  }

  static bool set_long_section_names_allowed(zel *, int enable) {
    long_section_names = enable != 0;
    return true;
  }

  // ---- Symbols -------------------------------------------------------------

  static coff_symbol_classification coff_classify_symbol(zel *azel, internal_syment *syment) {
    switch (syment->n_sclass) {
      case C_EXT:
      case C_SYSTEM:
      case C_NT_WEAK:
      case C_WEAKEXT:
        if (syment->n_scnum != 0) return COFF_SYMBOL_GLOBAL;
        return syment->n_value != 0 ? COFF_SYMBOL_COMMON : COFF_SYMBOL_UNDEFINED;
      case C_SECTION:
        syment->n_value = 0;
        return syment->n_scnum != 0 ? COFF_SYMBOL_PE_SECTION : COFF_SYMBOL_UNDEFINED;
      case C_STAT:
        return COFF_SYMBOL_LOCAL;
      default:
        if (syment->n_scnum == 0) {
          char buf[9];
          const char *const name = _zel_coff_internal_syment_name(azel, syment, buf);
          _zel_error_handler("warning: %B: local symbol `%s' has no section", azel,
                             name != nullptr ? name : "");
        }
        return COFF_SYMBOL_LOCAL;
    }
  }

  static int coff_sort_func_alent(const void *arg1, const void *arg2) {
    const alent *const al1 = *static_cast<const alent *const *>(arg1);
    const alent *const al2 = *static_cast<const alent *const *>(arg2);
    const coff_symbol_type *const s1 = reinterpret_cast<const coff_symbol_type *>(al1->u.sym);
    const coff_symbol_type *const s2 = reinterpret_cast<const coff_symbol_type *>(al2->u.sym);
    if (s1 == nullptr || s2 == nullptr) return 0;
    if (s1->symbol.value < s2->symbol.value) return -1;
    if (s1->symbol.value > s2->symbol.value) return 1;
    return 0;
  }

  static bool coff_slurp_line_table(zel *azel, asection *asect) {
    ZEL_ASSERT(asect->lineno == nullptr);
    const unsigned count = asect->lineno_count;
    if (count == 0) return true;
    // The count (up to 2^32 with the relocation-count extension) must name
    // records the file holds before anything is allocated for it.
    if (asect->line_filepos < 0 ||
        !coff_records_fit(azel, static_cast<zel_size_type>(asect->line_filepos), count, COFF_LINESZ)) {
      _zel_error_handler("%B: warning: line number table read failed", azel);
      return false;
    }
    auto *const lineno_cache =
        static_cast<alent *>(zel_alloc2(azel, zel_size_type{count} + 1, sizeof(alent)));
    if (lineno_cache == nullptr) return false;
    zel_byte *const native_lineno =
        buy_and_read(azel, asect->line_filepos, zel_size_type{count} * COFF_LINESZ);
    if (native_lineno == nullptr) {
      _zel_error_handler("%B: warning: line number table read failed", azel);
      zel_release(azel, lineno_cache);
      return false;
    }
    coff_tdata *const t = coff_data(azel);
    alent *cache_ptr = lineno_cache;
    bool ordered = true;
    bool have_func = false;
    bool bad = false;
    unsigned nbr_func = 0;
    zel_vma prev_offset = 0;
    for (unsigned counter = 0; counter < count; ++counter) {
      internal_lineno dst{};
      bd(azel)->_zel_coff_swap_lineno_in(azel, native_lineno + counter * COFF_LINESZ, &dst);
      cache_ptr->line_number = static_cast<unsigned>(dst.l_lnno);
      if (cache_ptr->line_number == 0) {
        have_func = false;
        const zel_vma symndx = static_cast<zel_vma>(dst.l_addr.l_symndx);
        if (symndx >= t->raw_syment_count || !t->raw_syments[symndx].is_sym) {
          _zel_error_handler("%B: warning: illegal symbol index 0x%lx in line number entry %d",
                             azel, static_cast<unsigned long>(symndx), static_cast<int>(counter));
          bad = true;
          continue;
        }
        combined_entry_type *const ent = t->raw_syments + symndx;
        auto *const sym = reinterpret_cast<coff_symbol_type *>(ent->u.syment._n._n_n._n_zeroes);
        if (sym < t->symbols || sym >= t->symbols + azel->symcount) {
          _zel_error_handler("%B: warning: illegal symbol in line number entry %d", azel,
                             static_cast<int>(counter));
          bad = true;
          continue;
        }
        have_func = true;
        ++nbr_func;
        cache_ptr->u.sym = &sym->symbol;
        if (sym->lineno != nullptr)
          _zel_error_handler("%B: warning: duplicate line number information for `%s'", azel,
                             sym->symbol.name);
        sym->lineno = cache_ptr;
        if (sym->symbol.value < prev_offset) ordered = false;
        prev_offset = sym->symbol.value;
      } else if (!have_func) {
        continue;
      } else {
        cache_ptr->u.offset = static_cast<zel_vma>(dst.l_addr.l_paddr) - asect->vma;
      }
      ++cache_ptr;
    }
    asect->lineno_count = static_cast<unsigned>(cache_ptr - lineno_cache);
    std::memset(cache_ptr, 0, sizeof *cache_ptr);
    zel_release(azel, native_lineno);

    if (!ordered) {
      std::vector<alent *> func_table;
      func_table.reserve(nbr_func);
      for (unsigned i = 0; i < asect->lineno_count; ++i)
        if (lineno_cache[i].line_number == 0) func_table.push_back(&lineno_cache[i]);
      ZEL_ASSERT(func_table.size() == nbr_func);
      std::qsort(func_table.data(), func_table.size(), sizeof(alent *), coff_sort_func_alent);
      std::vector<alent> n_lineno_cache(zel_size_type{asect->lineno_count} + 1);
      alent *n_cache_ptr = n_lineno_cache.data();
      for (alent *old_ptr : func_table) {
        coff_symbol_type *const sym = reinterpret_cast<coff_symbol_type *>(old_ptr->u.sym);
        sym->lineno = lineno_cache + (n_cache_ptr - n_lineno_cache.data());
        do {
          *n_cache_ptr++ = *old_ptr++;
        } while (old_ptr->line_number != 0 && old_ptr < lineno_cache + asect->lineno_count);
      }
      ZEL_ASSERT(static_cast<unsigned>(n_cache_ptr - n_lineno_cache.data()) == asect->lineno_count);
      std::memcpy(lineno_cache, n_lineno_cache.data(), (asect->lineno_count + 1) * sizeof(alent));
    }
    asect->lineno = lineno_cache;
    return !bad;
  }

  static bool coff_slurp_symbol_table(zel *azel) {
    coff_tdata *const t = coff_data(azel);
    if (t->symbols != nullptr) return true;
    combined_entry_type *const native_symbols = coff_get_normalized_symtab(azel);
    if (native_symbols == nullptr && t->raw_syment_count != 0) return false;
    const unsigned long count = t->raw_syment_count;
    auto *const cached_area =
        static_cast<coff_symbol_type *>(zel_alloc2(azel, count == 0 ? 1 : count, sizeof(coff_symbol_type)));
    auto *const table_ptr =
        static_cast<unsigned *>(zel_zalloc2(azel, count == 0 ? 1 : count, sizeof(unsigned)));
    if (cached_area == nullptr || table_ptr == nullptr) return false;
    coff_symbol_type *dst = cached_area;
    unsigned number_of_symbols = 0;
    bool ret = true;
    for (unsigned long this_index = 0; this_index < count; ++this_index) {
      combined_entry_type *const src = native_symbols + this_index;
      ZEL_ASSERT(src->is_sym);
      table_ptr[this_index] = number_of_symbols;
      dst->symbol.the_zel = azel;
      dst->symbol.name = reinterpret_cast<const char *>(src->u.syment._n._n_n._n_offset);
      dst->symbol.section = coff_section_from_zel_index(azel, src->u.syment.n_scnum);
      dst->symbol.flags = 0;
      dst->symbol.value = 0;
      dst->done_lineno = false;
      // The name field now names the generic symbol, for line numbers and
      // relocations.
      src->u.syment._n._n_n._n_zeroes = reinterpret_cast<uintptr_t>(dst);
      internal_syment &s = src->u.syment;
      const bool fcn = (s.n_type & 0x30) == 0x20;
      // In an image as in an object, a value is the offset in its section:
      // it is kept as read, so that a copy writes back what it read.  The
      // offset is a 32-bit one, below the section for a symbol placed before
      // it (a linker's __bss_start before the alignment of .bss).
      const zel_vma offset =
          s.n_scnum > 0 ? static_cast<zel_vma>(static_cast<zel_signed_vma>(static_cast<int32_t>(s.n_value)))
                        : s.n_value;
      switch (s.n_sclass) {
        case C_EXT:
        case C_SYSTEM:
        case C_SECTION:
        case C_NT_WEAK:
        case C_WEAKEXT:
          switch (coff_classify_symbol(azel, &s)) {
            case COFF_SYMBOL_GLOBAL:
              dst->symbol.flags = SYM_GLOBAL;
              dst->symbol.value = offset;
              if (fcn) dst->symbol.flags |= SYM_FUNCTION | SYM_NOT_AT_END;
              break;
            case COFF_SYMBOL_COMMON:
              dst->symbol.section = zel_com_section_ptr;
              dst->symbol.value = s.n_value;
              break;
            case COFF_SYMBOL_UNDEFINED:
              dst->symbol.section = zel_und_section_ptr;
              dst->symbol.value = 0;
              break;
            case COFF_SYMBOL_PE_SECTION:
              dst->symbol.flags |= SYM_GLOBAL | SYM_SECTION_SYM;
              dst->symbol.value = 0;
              break;
            case COFF_SYMBOL_LOCAL:
              dst->symbol.flags = SYM_LOCAL;
              dst->symbol.value = offset;
              if (fcn) dst->symbol.flags |= SYM_FUNCTION | SYM_NOT_AT_END;
              break;
          }
          if (s.n_sclass == C_NT_WEAK) dst->symbol.flags |= SYM_WEAK;
          if (s.n_sclass == C_SECTION && s.n_scnum > 0) dst->symbol.flags = SYM_LOCAL;
          if (s.n_sclass == C_WEAKEXT) dst->symbol.flags |= SYM_WEAK;
          break;
        case C_STAT:
        case C_LABEL:
          dst->symbol.flags = s.n_scnum == N_DEBUG ? SYM_DEBUGGING : SYM_LOCAL;
          dst->symbol.value = offset;
          break;
        case C_ULABEL:
          dst->symbol.flags = SYM_GLOBAL;
          dst->symbol.value = offset;
          break;
        case 1: case 4: case 8: case 9: case 10: case 11: case 12: case 13: case 15:
        case 16: case 17: case 18: case 19: case 21: case 102: case C_FILE: case C_HIDDEN:
          dst->symbol.flags = SYM_DEBUGGING;
          dst->symbol.value = s.n_value;
          break;
        case C_BLOCK:
        case C_FCN:
        case C_EFCN:
          dst->symbol.flags = SYM_DEBUGGING;
          if (std::strcmp(dst->symbol.name, ".bf") == 0) dst->symbol.flags |= 0x20000;
          dst->symbol.value = s.n_value;
          break;
        default:
          if (s.n_sclass == C_NULL && s.n_type == 0 && s.n_value == 0 && s.n_scnum == 0) break;
          _zel_error_handler("%B: Unrecognized storage class %d for %s symbol `%s'", azel,
                             s.n_sclass, dst->symbol.section->name, dst->symbol.name);
          ret = false;
          dst->symbol.flags = SYM_DEBUGGING;
          dst->symbol.value = s.n_value;
          break;
      }
      dst->native = src;
      dst->symbol.udata.i = 0;
      dst->lineno = nullptr;
      this_index += s.n_numaux;
      ++dst;
      ++number_of_symbols;
    }
    t->symbols = cached_area;
    t->raw_syments = native_symbols;
    azel->symcount = number_of_symbols;
    t->conversion_table = table_ptr;
    for (asection *p = azel->sections; p != nullptr; p = p->next)
      if (!coff_slurp_line_table(azel, p)) return false;
    return ret;
  }

  static bool coff_print_aux(zel *, FILE *, combined_entry_type *, combined_entry_type *symbol,
                             combined_entry_type *aux, unsigned) {
    ZEL_ASSERT(symbol->is_sym);
    ZEL_ASSERT(!aux->is_sym);
    return false;
  }

  static bool is_local_label_name(zel *azel, const char *name) {
    return name[0] == 'L' || _zel_coff_is_local_label_name(azel, name);
  }

  static bool symname_in_debug(zel *, internal_syment *) { return false; }

  // ---- Relocations -----------------------------------------------------------

  static long coff_canonicalize_reloc(zel *azel, asection *section, arelent **relptr,
                                      asymbol **symbols) {
    unsigned count = 0;
    if (section->relocation == nullptr && section->reloc_count != 0) {
      if (!coff_slurp_symbol_table(azel)) return -1;
      internal_reloc *const internal =
          _zel_coff_read_internal_relocs(azel, section, false, nullptr, false, nullptr);
      if (internal == nullptr) return -1;
      const bool cached = coff_section_data(section) != nullptr &&
                          coff_section_data(section)->relocs == internal;
      auto *const reloc_cache =
          static_cast<arelent *>(zel_alloc2(azel, section->reloc_count, sizeof(arelent)));
      if (reloc_cache == nullptr) {
        if (!cached) std::free(internal);
        return -1;
      }
      coff_tdata *const t = coff_data(azel);
      for (unsigned idx = 0; idx < section->reloc_count; ++idx) {
        const internal_reloc &dst = internal[idx];
        arelent &cache = reloc_cache[idx];
        cache.address = dst.r_vaddr;
        if (dst.r_symndx == -1) {
          cache.sym_ptr_ptr = zel_abs_section_ptr->symbol_ptr_ptr;
          cache.addend = 0;
        } else if (dst.r_symndx < 0 || dst.r_symndx >= t->conv_table_size) {
          _zel_error_handler("%B: warning: illegal symbol index %ld in relocs", azel,
                             static_cast<long>(dst.r_symndx));
          cache.sym_ptr_ptr = zel_abs_section_ptr->symbol_ptr_ptr;
          cache.addend = 0;
        } else if (symbols == nullptr) {
          // The caller has no symbol table to bind to (its read failed).
          _zel_error_handler("%B: %A: relocations name symbols, but there is no symbol table", azel,
                             section);
          zel_set_error(zel_error_no_symbols);
          if (!cached) std::free(internal);
          return -1;
        } else {
          cache.sym_ptr_ptr = symbols + t->conversion_table[dst.r_symndx];
          asymbol *const ptr = *cache.sym_ptr_ptr;
          coff_symbol_type *coffsym = nullptr;
          if (ptr != nullptr && ptr->the_zel == azel)
            coffsym = coff_symbol_from(ptr);
          else if (ptr != nullptr)
            coffsym = t->symbols + (cache.sym_ptr_ptr - symbols);
          zel_vma addend = 0;
          // A PE field that refers to a common symbol does not hold its size
          // (the COFF link reads it so too): an undefined or common symbol
          // adds nothing.
          const bool unplaced = coffsym != nullptr && coffsym->native != nullptr &&
                                coffsym->native->u.syment.n_scnum == 0;
          if (!unplaced && ptr != nullptr && ptr->the_zel == azel && ptr->section != nullptr)
            addend = -(ptr->section->vma + ptr->value);
          const reloc_howto_type *const h = howto_row(dst.r_type);
          if (h != nullptr && h->pc_relative) addend += section->vma;
          cache.addend = addend;
        }
        cache.address -= section->vma;
        cache.howto = howto_row(dst.r_type);
        if (dst.r_type > 20 || cache.howto == nullptr) {
          _zel_error_handler("%B: illegal relocation type %d at address 0x%lx", azel, dst.r_type,
                             static_cast<unsigned long>(dst.r_vaddr));
          zel_set_error(zel_error_bad_value);
          if (!cached) std::free(internal);
          return -1;
        }
      }
      if (!cached) std::free(internal);
      section->relocation = reloc_cache;
    }
    arelent *tblptr = section->relocation;
    for (; count++ < section->reloc_count;) *relptr++ = tblptr++;
    *relptr = nullptr;
    return section->reloc_count;
  }

  // ---- Writing -------------------------------------------------------------------

  static int sort_by_secaddr(const void *arg1, const void *arg2) {
    const zel_vma a = (*static_cast<asection *const *>(arg1))->vma;
    const zel_vma b = (*static_cast<asection *const *>(arg2))->vma;
    return a < b ? -1 : a > b ? 1 : 0;
  }

  static zel_vma round_up(zel_vma v, zel_vma to) {
    if (to <= 1) return v;
    const zel_vma r = (v + to - 1) & ~(to - 1);
    return r < v ? ~zel_vma{0} : r;
  }
  static zel_vma round_up_any(zel_vma v, zel_vma to) {
    if (to <= 1) return v;
    const zel_vma r = (v + to - 1) / to * to;
    return r < v ? ~zel_vma{0} : r;
  }

  static bool coff_compute_section_file_positions(zel *azel) {
    pe_tdata *const pe = pe_data(azel);
    zel_vma page_size = 512;
    if (coff_data(azel)->link_info != nullptr || pe->pe_opthdr.FileAlignment != 0) {
      page_size = pe->pe_opthdr.FileAlignment != 0 ? pe->pe_opthdr.FileAlignment : 1;
      // Every section is padded to this size: beyond what the format allows
      // (a power of two up to 64 KiB) an image of a few bytes would be
      // written gigabytes long.
      if (static_cast<int32_t>(page_size) < 0 || page_size > 0x10000) {
        zel_set_error(zel_error_file_too_big);
        _zel_error_handler("%B: page size is too large (0x%x)", azel, static_cast<unsigned>(page_size));
        return false;
      }
      if ((page_size & (page_size - 1)) != 0) {
        zel_set_error(zel_error_bad_value);
        _zel_error_handler("%B: page size is not a power of two (0x%x)", azel,
                           static_cast<unsigned>(page_size));
        return false;
      }
    }
    if (azel->start_address != 0) azel->flags |= EXEC_P;
    zel_vma sofar = PE_FILHSZ;
    if ((azel->flags & EXEC_P) != 0) sofar += W::aoutsz;
    if (pe->pe_opthdr.SectionAlignment < 4096) azel->flags &= ~D_PAGED;

    std::vector<asection *> section_list;
    section_list.reserve(azel->section_count);
    for (asection *s = azel->sections; s != nullptr; s = s->next) section_list.push_back(s);
    std::stable_sort(section_list.begin(), section_list.end(),
                     [](const asection *a, const asection *b) { return a->vma < b->vma; });
    azel->sections = section_list.empty() ? nullptr : section_list.front();
    azel->section_last = section_list.empty() ? nullptr : section_list.back();
    for (std::size_t i = 0; i < section_list.size(); ++i) {
      section_list[i]->prev = i == 0 ? nullptr : section_list[i - 1];
      section_list[i]->next = i + 1 < section_list.size() ? section_list[i + 1] : nullptr;
    }
    unsigned target_index = 1;
    for (asection *s : section_list) {
      if (s->size != 0) {
        s->target_index = static_cast<int>(target_index++);
      } else {
        s->target_index = 1;
      }
      if (target_index >= M::max_nscns) {
        zel_set_error(zel_error_file_too_big);
        _zel_error_handler("%B: too many sections (%d)", azel, static_cast<int>(target_index));
        return false;
      }
    }
    sofar += static_cast<zel_vma>(azel->section_count) * COFF_SCNHSZ;

    asection *previous = nullptr;
    bool align_adjust = false;
    for (asection *current : section_list) {
      if (!ensure_section_data(azel, current)) return false;
      if (pei_section_data(current)->virt_size == 0)
        pei_section_data(current)->virt_size = current->size;
      if ((current->flags & CONTENTS) == 0 || current->size == 0) continue;
      current->rawsize = current->size;
      // The section header says no more alignment than this (see the
      // writing of the headers), and the file keeps no more.
      const zel_vma align = zel_vma{1} << std::min(current->alignment_power, max_alignment_power);
      if ((azel->flags & EXEC_P) != 0) {
        const zel_vma old_sofar = sofar;
        sofar = round_up(sofar, align);
        if (previous != nullptr) previous->size += sofar - old_sofar;
      }
      if ((azel->flags & D_PAGED) != 0 && (current->flags & ALLOC) != 0)
        sofar += (current->vma - sofar) % page_size;
      current->filepos = static_cast<file_ptr>(sofar);
      current->size = round_up_any(current->size, page_size);
      const zel_vma old_size = current->size;
      if ((azel->flags & EXEC_P) != 0) {
        const zel_vma end = round_up(sofar + current->size, align);
        current->size = end - sofar;
        sofar = end;
      } else {
        current->size = round_up(current->size, align);
        sofar += current->size;
      }
      align_adjust = old_size != current->size ||
                     pei_section_data(current)->virt_size < current->size;
      if (current->size != current->rawsize) align_adjust = true;
      if (std::strcmp(current->name, ".lib") == 0) {
        current->vma = current->lma = 0;
        current->user_set_vma = 1;
      }
      previous = current;
    }
    if (align_adjust) {
      const zel_byte zero = 0;
      if (zel_seek(azel, static_cast<file_ptr>(sofar - 1), SEEK_SET) != 0 ||
          zel_bwrite(&zero, 1, azel) != 1)
        return false;
    }
    coff_data(azel)->relocbase = static_cast<unsigned long>(round_up(sofar, 4));
    azel->output_has_begun = 1;
    return true;
  }

  static bool coff_set_section_contents(zel *azel, asection *section, const void *location,
                                        file_ptr offset, zel_size_type count) {
    if (!azel->output_has_begun && !coff_compute_section_file_positions(azel)) return false;
    if (std::strcmp(section->name, ".lib") == 0) {
      // Records of 32-bit lengths; a length that runs past the data ends
      // the walk at the end.
      const auto *rec = static_cast<const zel_byte *>(location);
      const zel_byte *const recend = rec + count;
      while (recend - rec >= 4) {
        const zel_vma len = zel_getl32(rec);
        if (len == 0) break;
        ++section->lma;
        if (len > static_cast<zel_vma>(recend - rec) / 4) {
          rec = recend;
          break;
        }
        rec += len * 4;
      }
      ZEL_ASSERT(rec == recend);
    }
    if (section->filepos == 0) return true;
    if (zel_seek(azel, section->filepos + offset, SEEK_SET) != 0) return false;
    if (count == 0) return true;
    return zel_bwrite(location, count, azel) == count;
  }

  // The standard image checksum: the 16-bit sum of the whole file with
  // carries folded in, plus the file's length, read in one buffered pass.
  static bool coff_write_checksum(zel *azel) {
    zel_byte word[2];
    if (zel_seek(azel, 0x3c, SEEK_SET) != 0) return false;
    if (zel_bread(word, 2, azel) != 2) return false;
    const file_ptr peheader = static_cast<file_ptr>(zel_getl16(word));
    const zel_byte zeros[4] = {0, 0, 0, 0};
    if (zel_seek(azel, peheader + 0x58, SEEK_SET) != 0) return false;
    if (zel_bwrite(zeros, 4, azel) != 4) return false;
    if (zel_flush(azel) != 0) return false;
    if (zel_seek(azel, 0, SEEK_SET) != 0) return false;
    uint64_t sum = 0;
    uint64_t length = 0;
    std::vector<zel_byte> buffer(1 << 16);
    for (;;) {
      const zel_size_type got = zel_bread(buffer.data(), buffer.size(), azel);
      if (got == 0 || got > buffer.size()) break;
      std::size_t i = 0;
      for (; i + 1 < got; i += 2) {
        sum += static_cast<uint64_t>(buffer[i]) | (static_cast<uint64_t>(buffer[i + 1]) << 8);
        sum = (sum + (sum >> 16)) & 0xffff;
      }
      length += got;
      if (i < got) {
        sum += buffer[i];
        sum = (sum + (sum >> 16)) & 0xffff;
        break;
      }
      if (got < buffer.size()) break;
    }
    const zel_vma checksum = sum + length;
    zel_byte out[4];
    zel_putl32(checksum, out);
    if (zel_seek(azel, peheader + 0x58, SEEK_SET) != 0) return false;
    return zel_bwrite(out, 4, azel) == 4;
  }

  static bool coff_write_object_contents(zel *azel) {
    zel_set_error(zel_error_system_call);
    pe_tdata *const pe = pe_data(azel);
    const unsigned lnno_size = static_cast<unsigned>(coff_count_linenumbers(azel)) * COFF_LINESZ;
    if (!azel->output_has_begun && !coff_compute_section_file_positions(azel)) return false;

    zel_size_type reloc_count = 0;
    for (asection *current = azel->sections; current != nullptr; current = current->next) {
      reloc_count += current->reloc_count;
      if (current->reloc_count >= 0xffff) ++reloc_count;
    }
    const zel_size_type reloc_size = reloc_count * COFF_RELSZ;
    file_ptr lineno_base = static_cast<file_ptr>(coff_data(azel)->relocbase + reloc_size);
    const file_ptr sym_base = lineno_base + lnno_size;
    file_ptr reloc_base = static_cast<file_ptr>(coff_data(azel)->relocbase);
    for (asection *current = azel->sections; current != nullptr; current = current->next) {
      if (current->lineno_count != 0) {
        current->line_filepos = lineno_base;
        current->moving_line_filepos = lineno_base;
        lineno_base += current->lineno_count * COFF_LINESZ;
      } else {
        current->line_filepos = 0;
      }
      if (current->reloc_count != 0) {
        current->rel_filepos = reloc_base;
        reloc_base += current->reloc_count * COFF_RELSZ;
        if (current->reloc_count >= 0xffff) reloc_base += COFF_RELSZ;
      } else {
        current->rel_filepos = 0;
      }
    }
    coff_data(azel)->sym_filepos = sym_base;

    const bool exec = (azel->flags & EXEC_P) != 0;
    if (zel_seek(azel, PE_FILHSZ + (exec ? W::aoutsz : 0), SEEK_SET) != 0) return false;

    asection *text_sec = nullptr, *data_sec = nullptr, *bss_sec = nullptr;
    bool hasrelocs = false, haslinno = false, hasdebug = false;
    unsigned long string_size = 4;
    bool long_section_names_used = false;
    unsigned nscns = 0;
    for (asection *current = azel->sections; current != nullptr; current = current->next) {
      internal_scnhdr section{};
      const std::size_t name_len = std::strlen(current->name);
      std::strncpy(section.s_name, current->name, 8);
      if (long_section_names && name_len > 8) {
        if (string_size > 9999999) {
          zel_set_error(zel_error_file_too_big);
          _zel_error_handler("%B: section %s: string table overflow at offset %ld", azel,
                             current->name, static_cast<long>(string_size));
          return false;
        }
        char digits[9];
        std::snprintf(digits, sizeof digits, "/%lu", string_size);
        std::memset(section.s_name, 0, 8);
        std::memcpy(section.s_name, digits, std::strlen(digits));
        string_size += name_len + 1;
        long_section_names_used = true;
      }
      section.s_vaddr = std::strcmp(current->name, ".lib") == 0 ? 0 : current->vma;
      section.s_paddr = pei_section_data(current) != nullptr ? pei_section_data(current)->virt_size : 0;
      section.s_size = current->size;
      section.s_scnptr =
          current->size != 0 && (current->flags & (LOAD | CONTENTS)) != 0 ? current->filepos : 0;
      section.s_relptr = static_cast<zel_vma>(current->rel_filepos);
      section.s_lnnoptr = static_cast<zel_vma>(current->line_filepos);
      section.s_nreloc = current->reloc_count;
      section.s_nlnno = current->lineno_count;
      if (current->reloc_count != 0) hasrelocs = true;
      if (current->lineno_count != 0) haslinno = true;
      if ((current->flags & DEBUGGING) != 0 && std::strcmp(current->name, ".reloc") != 0)
        hasdebug = true;

      flagword sec_flags = current->flags;
      bool is_discardable = (sec_flags & DEBUGGING) != 0;
      const bool dbg_name = is_debugging_name(current->name);
      if (dbg_name) {
        sec_flags = DEBUGGING | READONLY | (sec_flags & (LINK_ONCE | LINK_DUPLICATES));
        is_discardable = true;
      }
      unsigned long styp = 0;
      if ((sec_flags & CODE) != 0) styp |= IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE;
      if ((sec_flags & (DATA | DEBUGGING)) != 0) styp |= IMAGE_SCN_CNT_INITIALIZED_DATA;
      if ((sec_flags & ALLOC) != 0 && (sec_flags & LOAD) == 0) styp |= IMAGE_SCN_CNT_UNINITIALIZED_DATA;
      // An associative section of a relocatable link's output is a COMDAT
      // too, though it is not link-once itself.
      if ((sec_flags & (IS_COMMON | LINK_ONCE | LINK_DUPLICATES)) != 0 ||
          (coff_section_data(current) != nullptr && coff_section_data(current)->associated > 0))
        styp |= IMAGE_SCN_LNK_COMDAT;
      if (is_discardable) styp |= IMAGE_SCN_MEM_DISCARDABLE;
      if (!dbg_name && (sec_flags & (EXCLUDE | NEVER_LOAD)) != 0) styp |= IMAGE_SCN_LNK_REMOVE;
      if ((sec_flags & SEC_COFF_NOREAD) == 0) styp |= IMAGE_SCN_MEM_READ;
      if ((sec_flags & READONLY) == 0) styp |= IMAGE_SCN_MEM_WRITE;
      if ((sec_flags & SEC_COFF_SHARED) != 0) styp |= IMAGE_SCN_MEM_SHARED;
      unsigned power = current->alignment_power;
      if (power > max_alignment_power) {
        _zel_error_handler("%B: warning: section %s: alignment 2**%u not representable; using 2**13",
                           azel, current->name, power);
        power = max_alignment_power;
      }
      // An object's linker directives stay link information that the final
      // link removes, as the compiler wrote them.
      if ((azel->flags & EXEC_P) == 0 && std::strcmp(current->name, ".drectve") == 0)
        styp = IMAGE_SCN_LNK_INFO | IMAGE_SCN_LNK_REMOVE;
      section.s_flags = static_cast<int64_t>(styp | ((power + 1) << 20));

      if (std::strcmp(current->name, ".reloc") == 0) pe->has_reloc_section = 1;
      if (std::strcmp(current->name, ".text") == 0) text_sec = current;
      if (std::strcmp(current->name, ".data") == 0) data_sec = current;
      if (std::strcmp(current->name, ".bss") == 0) bss_sec = current;

      if (section.s_size != 0) {
        zel_byte buff[COFF_SCNHSZ];
        if (bd(azel)->_zel_coff_swap_scnhdr_out(azel, &section, buff) == 0 ||
            zel_bwrite(buff, COFF_SCNHSZ, azel) != COFF_SCNHSZ)
          return false;
        ++nscns;
      }
    }
    if (!leave_out_unwritten_section_symbols(azel)) return false;
    coff_find_comdat_symbols(azel);

    if (azel->outsymbols != nullptr && azel->symcount != 0) {
      int firstundef = 0;
      if (!coff_renumber_symbols(azel, &firstundef)) return false;
      coff_mangle_symbols(azel);
      if (!coff_write_symbols(azel)) return false;
      if (!coff_write_linenumbers(azel)) return false;
      if (!write_relocs(azel, firstundef)) return false;
    } else if (long_section_names_used && !coff_data(azel)->strings_written) {
      if (!coff_write_symbols(azel)) return false;
    } else if (coff_data(azel)->link_info == nullptr) {
      // A link wrote its symbols itself and left the count of them.
      coff_data(azel)->raw_syment_count = 0;
    }

    internal_filehdr internal_f{};
    internal_aouthdr internal_a{};
    internal_f.f_magic = zel_get_arch(azel) == zel_arch_i386 ? M::magic : 0;
    internal_f.f_nscns = nscns;
    internal_f.f_timdat = 0;
    internal_f.f_opthdr = exec ? W::aoutsz : 0;
    const unsigned long nsyms = coff_data(azel)->raw_syment_count;
    internal_f.f_symptr = nsyms != 0 || long_section_names_used ? static_cast<zel_vma>(sym_base) : 0;
    internal_f.f_nsyms = static_cast<int64_t>(nsyms);
    unsigned short f = 0;
    if (!pe->has_reloc_section) f |= 0x1;
    if (!haslinno) f |= 0x4;
    if (exec) f |= 0x2;
    if (!hasdebug) f |= 0x200;
    if (nsyms == 0) f |= 0x8;
    if ((pe->real_flags & 0x20) != 0) f |= 0x20;
    f |= M::extra_file_flags;
    internal_f.f_flags = f;
    (void)hasrelocs;

    internal_a.magic = static_cast<short>(W::plus ? 0x20b : 0x10b);
    internal_a.vstamp = 0;
    if (text_sec != nullptr) {
      internal_a.tsize = text_sec->size;
      internal_a.text_start = internal_a.tsize != 0 ? text_sec->vma : 0;
    }
    if (data_sec != nullptr) {
      internal_a.dsize = data_sec->size;
      internal_a.data_start = internal_a.dsize != 0 ? data_sec->vma : 0;
    }
    if (bss_sec != nullptr) {
      internal_a.bsize = bss_sec->size;
      if (internal_a.bsize != 0 && bss_sec->vma < internal_a.data_start)
        internal_a.data_start = bss_sec->vma;
    }
    internal_a.entry = azel->start_address;
    internal_a.pe.Magic = internal_a.magic;

    if (pe->build_id.after_write_object_contents != nullptr)
      pe->build_id.after_write_object_contents(azel);

    if (zel_seek(azel, 0, SEEK_SET) != 0) return false;
    zel_byte filehdr_buf[PE_FILHSZ];
    bd(azel)->_zel_coff_swap_filehdr_out(azel, &internal_f, filehdr_buf);
    if (zel_bwrite(filehdr_buf, PE_FILHSZ, azel) != PE_FILHSZ) return false;
    if (!exec) return true;
    zel_byte aout_buf[W::aoutsz];
    std::memset(aout_buf, 0, sizeof aout_buf);
    pe->pe_opthdr.Magic = internal_a.magic;
    bd(azel)->_zel_coff_swap_aouthdr_out(azel, &internal_a, aout_buf);
    if (zel_bwrite(aout_buf, W::aoutsz, azel) != W::aoutsz) return false;
    return coff_write_checksum(azel);
  }

  // COFF selection of a link-once section from its duplicates rule.
  static unsigned comdat_selection(flagword flags) {
    switch (flags & LINK_DUPLICATES) {
      case LINK_ONCE_ONE_ONLY: return 1;
      case LINK_ONCE_SAME_SIZE: return 3;
      case LINK_ONCE_SAME_CONTENTS: return 4;
      default: return 2;
    }
  }

  // Whether SYM is the defining record of section OUT: its name, static,
  // of no type, with the section's auxiliary entry.
  static bool defines_section(const asymbol *sym, const asection *out) {
    if (std::strcmp(sym->name, out->name) != 0 || !zel_family_coff(sym->the_zel)) return false;
    const combined_entry_type *const native = coff_symbol_from(const_cast<asymbol *>(sym))->native;
    return native != nullptr && native->is_sym && native->u.syment.n_numaux > 0 &&
           native->u.syment.n_sclass == C_STAT && native->u.syment.n_type == 0;
  }

  // An empty section has no header, and its symbols are written in section
  // 1. Its defining record would then be read as section 1's, with its
  // COMDAT selection and symbol: it is left out unless a relocation refers
  // to it.
  static bool leave_out_unwritten_section_symbols(zel *azel) {
    if (azel->outsymbols == nullptr || azel->symcount == 0) return true;
    auto unwritten_definition = [azel](const asymbol *sym) {
      if (sym->section == nullptr) return false;
      const asection *const out =
          sym->section->output_section != nullptr ? sym->section->output_section : sym->section;
      return out->owner == azel && out->size == 0 && sym->value == 0 &&
             defines_section(sym, out);
    };
    std::vector<const asymbol *> referenced;
    for (asection *s = azel->sections; s != nullptr; s = s->next)
      for (unsigned i = 0; i < s->reloc_count; ++i)
        if (s->orelocation[i]->sym_ptr_ptr != nullptr && *s->orelocation[i]->sym_ptr_ptr != nullptr &&
            unwritten_definition(*s->orelocation[i]->sym_ptr_ptr))
          referenced.push_back(*s->orelocation[i]->sym_ptr_ptr);
    auto **const kept =
        static_cast<asymbol **>(zel_alloc2(azel, azel->symcount + 1, sizeof(asymbol *)));
    if (kept == nullptr) return false;
    unsigned n = 0;
    for (unsigned i = 0; i < azel->symcount; ++i) {
      asymbol *const sym = azel->outsymbols[i];
      if (!unwritten_definition(sym) ||
          std::find(referenced.begin(), referenced.end(), sym) != referenced.end())
        kept[n++] = sym;
    }
    kept[n] = nullptr;
    azel->outsymbols = kept;
    azel->symcount = n;
    return true;
  }

  // Gives each link-once section's COMDAT symbol its selection and moves it
  // to the place of the section's first symbol; one pass over the symbols
  // finds both for every section.
  static void coff_find_comdat_symbols(zel *azel) {
    if (azel->outsymbols == nullptr || azel->symcount == 0) return;
    struct found {
      long first = -1;
      long comdat = -1;
    };
    std::vector<found> by_section(azel->section_count + 1);
    std::vector<asection *> sections;
    for (asection *s = azel->sections; s != nullptr; s = s->next) sections.push_back(s);
    auto index_of = [&](asection *sec) -> long {
      if (sec == nullptr || sec->owner != azel) return -1;
      return static_cast<long>(sec->index) < static_cast<long>(by_section.size())
                 ? static_cast<long>(sec->index)
                 : -1;
    };
    for (unsigned i = 0; i < azel->symcount; ++i) {
      asymbol *const sym = azel->outsymbols[i];
      asection *const out = sym->section != nullptr ? sym->section->output_section : nullptr;
      const long k = index_of(out);
      if (k < 0 || (out->flags & LINK_ONCE) == 0) continue;
      found &f = by_section[static_cast<std::size_t>(k)];
      if (f.first < 0) f.first = i;
      if (f.comdat < 0 && defines_section(sym, out)) f.comdat = i;
    }
    for (asection *sec : sections) {
      const long k = index_of(sec);
      if (k < 0) continue;
      const found &f = by_section[static_cast<std::size_t>(k)];
      if (f.comdat < 0) continue;
      asymbol *const csym = azel->outsymbols[f.comdat];
      combined_entry_type *const native = coff_symbol_from(csym)->native;
      ZEL_ASSERT(!native[1].is_sym);
      native[1].u.auxent.x_scn.x_comdat = static_cast<unsigned char>(comdat_selection(sec->flags));
      if (f.first < f.comdat) {
        std::memmove(&azel->outsymbols[f.first + 1], &azel->outsymbols[f.first],
                     static_cast<std::size_t>(f.comdat - f.first) * sizeof(asymbol *));
        azel->outsymbols[f.first] = csym;
      }
    }
  }

  static bool write_relocs(zel *azel, int first_undef) {
    // Symbols of other files are found again by name through one table.
    std::vector<std::pair<std::string_view, asymbol **>> by_name;
    for (asymbol **p = azel->outsymbols + first_undef; *p != nullptr; ++p)
      by_name.emplace_back((*p)->name, p);
    std::stable_sort(by_name.begin(), by_name.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (asection *s = azel->sections; s != nullptr; s = s->next) {
      if (s->reloc_count == 0) continue;
      if (zel_seek(azel, s->rel_filepos, SEEK_SET) != 0) return false;
      zel_byte dst[COFF_RELSZ];
      if (s->reloc_count >= 0xffff) {
        internal_reloc n{};
        n.r_vaddr = zel_vma{s->reloc_count} + 1;
        coff_swap_reloc_out(azel, &n, dst);
        if (zel_bwrite(dst, COFF_RELSZ, azel) != COFF_RELSZ) return false;
      }
      for (unsigned i = 0; i < s->reloc_count; ++i) {
        arelent *const q = s->orelocation[i];
        internal_reloc n{};
        if (q->sym_ptr_ptr != nullptr && *q->sym_ptr_ptr != nullptr &&
            (*q->sym_ptr_ptr)->the_zel != azel) {
          const std::string_view name = (*q->sym_ptr_ptr)->name;
          auto it = std::lower_bound(
              by_name.begin(), by_name.end(), name,
              [](const auto &entry, std::string_view key) { return entry.first < key; });
          if (it != by_name.end() && it->first == name) q->sym_ptr_ptr = it->second;
        }
        n.r_vaddr = q->address + s->vma;
        asymbol *const sym = q->sym_ptr_ptr != nullptr ? *q->sym_ptr_ptr : nullptr;
        if (sym == nullptr ||
            (sym->section != nullptr && zel_is_abs_section(sym->section) &&
             (sym->flags & SYM_SECTION_SYM) != 0)) {
          n.r_symndx = -1;
        } else {
          n.r_symndx = static_cast<int64_t>(sym->udata.i);
          if (n.r_symndx >= coff_data(azel)->conv_table_size) {
            zel_set_error(zel_error_bad_value);
            _zel_error_handler("%B: reloc against a non-existant symbol index: %ld", azel,
                               static_cast<long>(n.r_symndx));
            return false;
          }
        }
        // A relocation without a howto has no type to write.
        if (q->howto == nullptr) {
          zel_set_error(zel_error_bad_value);
          return false;
        }
        n.r_type = static_cast<unsigned short>(q->howto->type);
        coff_swap_reloc_out(azel, &n, dst);
        if (zel_bwrite(dst, COFF_RELSZ, azel) != COFF_RELSZ) return false;
      }
    }
    return true;
  }

  // ---- Private data ----------------------------------------------------------------

  static bool pe_print_private_zel_data(zel *azel, void *vfile) {
    return gen::print_private_zel_data_common(azel, vfile);
  }

  static bool pe_zel_copy_private_zel_data(zel *izel, zel *ozel) {
    if (izel->xvec->flavour != zel_target_coff_flavour ||
        ozel->xvec->flavour != zel_target_coff_flavour)
      return true;
    if (pe_data(izel) != nullptr && pe_data(ozel) != nullptr &&
        (pe_data(izel)->real_flags & 0x20) != 0)
      pe_data(ozel)->real_flags |= 0x20;
    return gen::copy_private_zel_data_common(izel, ozel);
  }

  // ---- Recognition ---------------------------------------------------------------

  static const zel_target *pe_ILF_object_p(zel *azel);
  static bool pe_ILF_build_a_zel(zel *azel, unsigned magic, const zel_byte *header,
                                 const char *data, zel_size_type data_size, unsigned ordinal,
                                 unsigned import_type, unsigned import_name_type);
  static asection *pe_ILF_make_a_section(struct pe_ILF_vars *vars, const char *name,
                                         zel_size_type size, flagword extra_flags);
  static void pe_ILF_make_a_symbol(struct pe_ILF_vars *vars, std::string_view prefix,
                                   std::string_view name, asection *section, flagword extra_flags);
  static void pe_ILF_make_a_symbol_reloc(struct pe_ILF_vars *vars, zel_vma address,
                                         zel_reloc_code_real_type code, asymbol **sym,
                                         unsigned sym_index);
  static void pe_ILF_save_relocs(struct pe_ILF_vars *vars, asection *sec);

  static bool read_or_wrong_format(zel *azel, void *buf, zel_size_type size) {
    if (zel_bread(buf, size, azel) == size) return true;
    if (zel_get_error() != zel_error_system_call) zel_set_error(zel_error_wrong_format);
    return false;
  }

  static const zel_target *pe_zel_object_p(zel *azel) {
    zel_byte buffer[6];
    if (!read_or_wrong_format(azel, buffer, 6)) return nullptr;
    if (zel_getl32(buffer) == 0xffff0000 && zel_getl16(buffer + 4) == 0) return pe_ILF_object_p(azel);
    zel_byte dos[128];
    if (zel_seek(azel, 0, SEEK_SET) != 0 || !read_or_wrong_format(azel, dos, sizeof dos))
      return nullptr;
    if (zel_getl16(dos) != 0x5a4d) {
      zel_set_error(zel_error_wrong_format);
      return nullptr;
    }
    const zel_vma lfanew = zel_getl32(dos + 0x3c);
    zel_byte image_hdr[24];
    if (zel_seek(azel, static_cast<file_ptr>(lfanew), SEEK_SET) != 0 ||
        !read_or_wrong_format(azel, image_hdr, sizeof image_hdr))
      return nullptr;
    if (zel_getl32(image_hdr) != 0x4550) {
      zel_set_error(zel_error_wrong_format);
      return nullptr;
    }
    internal_filehdr internal_f{};
    coff_swap_filehdr_in(azel, image_hdr, &internal_f);
    if (!coff_bad_format_hook(azel, &internal_f) || internal_f.f_opthdr > W::aoutsz) {
      zel_set_error(zel_error_wrong_format);
      return nullptr;
    }
    internal_aouthdr internal_a{};
    internal_aouthdr *opt = nullptr;
    if (internal_f.f_opthdr != 0) {
      zel_byte opthdr[W::aoutsz];
      std::memset(opthdr, 0, sizeof opthdr);
      if (zel_bread(opthdr, internal_f.f_opthdr, azel) != internal_f.f_opthdr) return nullptr;
      zel_set_error(zel_error_no_error);
      gen::swap_aouthdr_in(azel, opthdr, &internal_a);
      if (zel_get_error() != zel_error_no_error) return nullptr;
      opt = &internal_a;
    }
    const zel_target *const result = coff_real_object_p(azel, internal_f.f_nscns, &internal_f, opt);
    if (result != nullptr) find_build_id(azel);
    return result;
  }

  static void find_build_id(zel *azel) {
    const internal_extra_pe_aouthdr &opt = pe_data(azel)->pe_opthdr;
    const zel_vma size = static_cast<zel_vma>(opt.DataDirectory[PE_DEBUG_DATA].Size) & 0xffffffffu;
    if (size == 0) return;
    const zel_vma addr = opt.ImageBase + opt.DataDirectory[PE_DEBUG_DATA].VirtualAddress;
    asection *const section = gen::section_holding(azel, addr);
    if (section == nullptr || (section->flags & CONTENTS) == 0) return;
    zel_byte *const data = gen::read_section(azel, section);
    if (data == nullptr) return;
    // The directory is walked only as far as its section holds it.
    const zel_vma dataoff = addr - section->vma;
    const zel_vma room = section->size - dataoff;
    const zel_vma entries = std::min(size, room) / PE_DEBUGDIR_SIZE;
    for (zel_vma i = 0; i < entries; ++i) {
      internal_IMAGE_DEBUG_DIRECTORY idd{};
      gen::swap_debugdir_in(azel, data + dataoff + i * PE_DEBUGDIR_SIZE, &idd);
      if (idd.Type != PE_IMAGE_DEBUG_TYPE_CODEVIEW) continue;
      CODEVIEW_INFO cv{};
      if (gen::slurp_codeview_record(azel, static_cast<file_ptr>(idd.PointerToRawData),
                                     static_cast<unsigned long>(idd.SizeOfData), &cv) != nullptr) {
        auto *const build_id =
            static_cast<zel_build_id *>(zel_alloc(azel, sizeof(zel_build_id) + cv.SignatureLength));
        if (build_id != nullptr) {
          build_id->size = cv.SignatureLength;
          std::memcpy(build_id->data, cv.Signature, cv.SignatureLength);
          azel->build_id = build_id;
        }
      }
      break;
    }
    std::free(data);
  }

  // Non-image files are refused on their first bytes: neither the DOS
  // signature nor that of a short import member.
  static bool refuses_start(const zel_target *, zel_format format, const zel_byte *start,
                            zel_size_type length) {
    if (format != zel_object && format != zel_core) return false;
    if (length < 6) return true;
    if (start[0] == 'M' && start[1] == 'Z') return false;
    return !(zel_getl32(start) == 0xffff0000 && zel_getl16(start + 4) == 0);
  }

  static bool close_and_cleanup(zel *azel) { return _zel_coff_close_and_cleanup(azel); }

  // ---- The linker's hooks ----------------------------------------------------

  // The howto of a relocation and the addend that the COFF linker's
  // generic relocator applies with it.
  static const reloc_howto_type *coff_rtype_to_howto(zel *azel, asection *sec,
                                                     internal_reloc *rel, coff_link_hash_entry *h,
                                                     internal_syment *sym, zel_vma *addendp) {
    if (rel->r_type > 20) return refused(azel, sec, rel, "has an unknown type");
    const reloc_howto_type *const howto = &M::howto_table[rel->r_type];
    zel_vma addend = 0;
    // x86-64's PC-relative fields followed by 1 to 5 more instruction bytes.
    if (W::plus && rel->r_type >= 5 && rel->r_type <= 9) {
      addend -= rel->r_type - 4u;
      rel->r_type = 4;
    }
    if (howto->pc_relative) {
      addend += sec->vma;
      if (sym == nullptr) addend -= 4;
    }
    if (sym != nullptr) {
      // A common symbol is always global: without an entry it is damage.
      if (sym->n_scnum == 0 && sym->n_value != 0 && h == nullptr)
        return refused(azel, sec, rel, "against a common symbol that is not global");
      if (howto->pc_relative) {
        addend -= 4;
        if (sym->n_scnum != 0) addend -= sym->n_value;
      }
    }
    const unsigned type = rel->r_type;
    if (type == M::rva_type) {
      zel *const out = sec->output_section != nullptr ? sec->output_section->owner : nullptr;
      if (out != nullptr && out->xvec->flavour == zel_target_coff_flavour && pe_data(out) != nullptr)
        addend -= pe_data(out)->pe_opthdr.ImageBase;
      if (!W::plus && sym == nullptr) return refused(azel, sec, rel, "without a symbol");
    } else if (type == 11) {
      asection *target = nullptr;
      if (h != nullptr && (h->root.type == zel_link_hash_defined ||
                           h->root.type == zel_link_hash_defweak))
        target = h->root.u.def.section;
      else if (sym != nullptr && sym->n_scnum > 0)
        target = coff_section_from_zel_index(azel, sym->n_scnum);
      if (target != nullptr && target->output_section != nullptr)
        addend -= target->output_section->vma;
    } else if (!W::plus && sym == nullptr) {
      if (type != 20) return refused(azel, sec, rel, "without a symbol");
      addend -= rel->r_vaddr;
    }
    *addendp = addend;
    return howto;
  }

  // A relocation the linker cannot apply, named with its place.
  static const reloc_howto_type *refused(zel *azel, asection *sec, const internal_reloc *rel,
                                         const char *why) {
    _zel_error_handler("%B: section %A: relocation of type %u at 0x%lx %s", azel, sec,
                       static_cast<unsigned>(rel->r_type), static_cast<unsigned long>(rel->r_vaddr),
                       why);
    zel_set_error(zel_error_bad_value);
    return nullptr;
  }

  static bool coff_pe_relocate_section(zel *output_zel, zel_link_info *info, zel *input_zel,
                                       asection *input_section, zel_byte *contents,
                                       internal_reloc *relocs, internal_syment *syms,
                                       asection **sections) {
    // A relocatable link keeps the relocations and the addends in place.
    if (zel_link_relocatable(info)) return true;
    return _zel_coff_generic_relocate_section(output_zel, info, input_zel, input_section, contents,
                                              relocs, syms, sections);
  }

  static bool coff_link_output_has_begun(zel *azel, coff_final_link_info *) {
    return azel->output_has_begun;
  }

  // These machines have no 16-bit relocation relaxation.
  [[noreturn]] static int dummy_reloc16_estimate(zel *, asection *, arelent *, unsigned int,
                                                 zel_link_info *) {
    _zel_abort(__FILE__, __LINE__, "dummy_reloc16_estimate");
  }
  [[noreturn]] static void dummy_reloc16_extra_cases(zel *, zel_link_info *, zel_link_order *,
                                                     arelent *, zel_byte *, unsigned int *,
                                                     unsigned int *) {
    _zel_abort(__FILE__, __LINE__, "dummy_reloc16_extra_cases");
  }

  static bool final_link_postscript(zel *azel, coff_final_link_info *pfinfo) {
    return W::plus ? _zel_pex64i_final_link_postscript(azel, pfinfo)
                   : _zel_pei_final_link_postscript(azel, pfinfo);
  }

  // ---- The back-end record and the vector ------------------------------------------

  static constexpr zel_coff_backend_data backend = {
      ._zel_coff_swap_aux_in = gen::swap_aux_in,
      ._zel_coff_swap_sym_in = gen::swap_sym_in,
      ._zel_coff_swap_lineno_in = gen::swap_lineno_in,
      ._zel_coff_swap_aux_out = gen::swap_aux_out,
      ._zel_coff_swap_sym_out = gen::swap_sym_out,
      ._zel_coff_swap_lineno_out = gen::swap_lineno_out,
      ._zel_coff_swap_reloc_out = coff_swap_reloc_out,
      ._zel_coff_swap_filehdr_out = gen::only_swap_filehdr_out,
      ._zel_coff_swap_aouthdr_out = gen::swap_aouthdr_out,
      ._zel_coff_swap_scnhdr_out = gen::swap_scnhdr_out,
      ._zel_filhsz = PE_FILHSZ,
      ._zel_aoutsz = W::aoutsz,
      ._zel_scnhsz = COFF_SCNHSZ,
      ._zel_symesz = COFF_SYMESZ,
      ._zel_auxesz = COFF_AUXESZ,
      ._zel_relsz = COFF_RELSZ,
      ._zel_linesz = COFF_LINESZ,
      ._zel_filnmlen = COFF_FILNMLEN,
      ._zel_coff_long_filenames = true,
      ._zel_coff_long_section_names = &long_section_names,
      ._zel_coff_set_long_section_names = set_long_section_names_allowed,
      ._zel_coff_default_section_alignment_power = 2,
      ._zel_coff_force_symnames_in_strings = false,
      ._zel_coff_debug_string_prefix_length = 2,
      ._zel_coff_max_nscns = M::max_nscns,
      ._zel_coff_swap_filehdr_in = coff_swap_filehdr_in,
      ._zel_coff_swap_aouthdr_in = gen::swap_aouthdr_in,
      ._zel_coff_swap_scnhdr_in = coff_swap_scnhdr_in,
      ._zel_coff_swap_reloc_in = coff_swap_reloc_in,
      ._zel_coff_bad_format_hook = coff_bad_format_hook,
      ._zel_coff_set_arch_mach_hook = coff_set_arch_mach_hook,
      ._zel_coff_mkobject_hook = pe_mkobject_hook,
      ._zel_styp_to_sec_flags_hook = styp_to_sec_flags,
      ._zel_set_alignment_hook = coff_set_alignment_hook,
      ._zel_coff_slurp_symbol_table = coff_slurp_symbol_table,
      ._zel_coff_symname_in_debug = symname_in_debug,
      ._zel_coff_pointerize_aux_hook = nullptr,
      ._zel_coff_print_aux = coff_print_aux,
      ._zel_coff_classify_symbol = coff_classify_symbol,
      ._zel_coff_compute_section_file_positions = coff_compute_section_file_positions,
      ._zel_coff_print_pdata = M::print_pdata,
      ._zel_coff_start_final_link = nullptr,
      ._zel_coff_relocate_section = coff_pe_relocate_section,
      ._zel_coff_rtype_to_howto = coff_rtype_to_howto,
      ._zel_coff_adjust_symndx = nullptr,
      ._zel_coff_link_add_one_symbol = _zel_generic_link_add_one_symbol,
      ._zel_coff_link_output_has_begun = coff_link_output_has_begun,
      ._zel_coff_final_link_postscript = final_link_postscript,
      ._zel_coff_reloc16_estimate = dummy_reloc16_estimate,
      ._zel_coff_reloc16_extra_cases = dummy_reloc16_extra_cases,
  };

  static constexpr zel_target make_vector() {
    return zel_target{
        .name = M::name,
        .flavour = zel_target_coff_flavour,
        .byteorder = ZEL_ENDIAN_LITTLE,
        .header_byteorder = ZEL_ENDIAN_LITTLE,
        .object_flags = 0xc1bf,
        .section_flags = 0xea13f,
        .symbol_leading_char = M::leading_char,
        .ar_pad_char = '/',
        .ar_max_namelen = 15,
        .match_priority = 0,
        .zel_getx64 = zel_getl64,
        .zel_getx_signed_64 = zel_getl_signed_64,
        .zel_putx64 = zel_putl64,
        .zel_getx32 = zel_getl32,
        .zel_getx_signed_32 = zel_getl_signed_32,
        .zel_putx32 = zel_putl32,
        .zel_getx16 = zel_getl16,
        .zel_getx_signed_16 = zel_getl_signed_16,
        .zel_putx16 = zel_putl16,
        .zel_h_getx64 = zel_getl64,
        .zel_h_getx_signed_64 = zel_getl_signed_64,
        .zel_h_putx64 = zel_putl64,
        .zel_h_getx32 = zel_getl32,
        .zel_h_getx_signed_32 = zel_getl_signed_32,
        .zel_h_putx32 = zel_putl32,
        .zel_h_getx16 = zel_getl16,
        .zel_h_getx_signed_16 = zel_getl_signed_16,
        .zel_h_putx16 = zel_putl16,
        ._zel_check_format = {_zel_dummy_target, pe_zel_object_p, zel_generic_archive_p,
                              pe_zel_object_p},
        ._zel_set_format = {zel_false, pe_mkobject, _zel_generic_mkarchive, zel_false},
        ._zel_write_contents = {zel_false, coff_write_object_contents, _zel_write_archive_contents,
                                zel_false},
        ._close_and_cleanup = close_and_cleanup,
        ._zel_free_cached_info = zel_true,
        ._new_section_hook = coff_new_section_hook,
        ._zel_get_section_contents = _zel_generic_get_section_contents,
        ._zel_get_section_contents_in_window = _zel_generic_get_section_contents_in_window,
        ._zel_copy_private_zel_data = pe_zel_copy_private_zel_data,
        ._zel_merge_private_zel_data = zel_true,
        ._zel_init_private_section_data = _zel_generic_init_private_section_data,
        ._zel_copy_private_section_data = gen::copy_private_section_data,
        ._zel_copy_private_symbol_data = zel_true,
        ._zel_copy_private_header_data = zel_true,
        ._zel_set_private_flags = zel_true,
        ._zel_print_private_zel_data = pe_print_private_zel_data,
        ._core_file_failing_command = _zel_nocore_core_file_failing_command,
        ._core_file_failing_signal = _zel_nocore_core_file_failing_signal,
        ._core_file_matches_executable_p = _zel_nocore_core_file_matches_executable_p,
        ._core_file_pid = _zel_nocore_core_file_pid,
        ._zel_slurp_armap = zel_slurp_armap,
        ._zel_slurp_extended_name_table = _zel_slurp_extended_name_table,
        ._zel_construct_extended_name_table = _zel_archive_coff_construct_extended_name_table,
        ._zel_truncate_arname = zel_dont_truncate_arname,
        .write_armap = coff_write_armap,
        ._zel_read_ar_hdr_fn = _zel_generic_read_ar_hdr,
        ._zel_write_ar_hdr_fn = _zel_generic_write_ar_hdr,
        .openr_next_archived_file = zel_generic_openr_next_archived_file,
        ._zel_get_elt_at_index = _zel_generic_get_elt_at_index,
        ._zel_stat_arch_elt = zel_generic_stat_arch_elt,
        ._zel_update_armap_timestamp = zel_true,
        ._zel_get_symtab_upper_bound = coff_get_symtab_upper_bound,
        ._zel_canonicalize_symtab = coff_canonicalize_symtab,
        ._zel_make_empty_symbol = coff_make_empty_symbol,
        ._zel_print_symbol = coff_print_symbol,
        ._zel_get_symbol_info = gen::get_symbol_info,
        ._zel_get_symbol_version_string = zel_nullvoidptr,
        ._zel_is_local_label_name = is_local_label_name,
        ._zel_is_target_special_symbol = zel_false,
        ._get_lineno = coff_get_lineno,
        ._zel_find_nearest_line = coff_find_nearest_line,
        ._zel_find_line = zel_false,
        ._zel_find_inliner_info = coff_find_inliner_info,
        ._zel_make_debug_symbol = coff_zel_make_debug_symbol,
        ._read_minisymbols = _zel_generic_read_minisymbols,
        ._minisymbol_to_symbol = _zel_generic_minisymbol_to_symbol,
        ._get_reloc_upper_bound = coff_get_reloc_upper_bound,
        ._zel_canonicalize_reloc = coff_canonicalize_reloc,
        .reloc_type_lookup = reloc_type_lookup,
        .reloc_name_lookup = reloc_name_lookup,
        ._zel_set_arch_mach = coff_set_arch_mach,
        ._zel_set_section_contents = coff_set_section_contents,
        ._zel_sizeof_headers = coff_sizeof_headers,
        ._zel_get_relocated_section_contents = zel_generic_get_relocated_section_contents,
        ._zel_relax_section = zel_generic_relax_section,
        ._zel_link_hash_table_create = _zel_coff_link_hash_table_create,
        ._zel_link_add_symbols = _zel_coff_link_add_symbols,
        ._zel_link_just_syms = _zel_generic_link_just_syms,
        ._zel_copy_link_hash_symbol_type = _zel_generic_copy_link_hash_symbol_type,
        ._zel_final_link = _zel_coff_final_link,
        ._zel_link_split_section = _zel_generic_link_split_section,
        ._zel_link_check_relocs = _zel_generic_link_check_relocs,
        ._zel_gc_sections = zel_coff_gc_sections,
        ._zel_lookup_section_flags = zel_generic_lookup_section_flags,
        ._zel_merge_sections = zel_generic_merge_sections,
        ._zel_is_group_section = _zel_coff_is_group_section,
        ._zel_discard_group = zel_generic_discard_group,
        ._section_already_linked = _zel_coff_section_already_linked,
        ._zel_define_common_symbol = zel_generic_define_common_symbol,
        ._zel_get_dynamic_symtab_upper_bound = _zel_n1,
        ._zel_canonicalize_dynamic_symtab = _zel_n1,
        ._zel_get_synthetic_symtab = _zel_n1,
        ._zel_get_dynamic_reloc_upper_bound = _zel_n1,
        ._zel_canonicalize_dynamic_reloc = _zel_n1,
        .alternative_target = nullptr,
        .backend_data = &backend,
        ._zel_refuses_start = refuses_start,
    };
  }
};

// ---- Short import members ------------------------------------------------------

// The building state of one short import member.  Every table lives in one
// zero-filled block that becomes the file's contents once the member is
// built; its first bytes are the member itself, so that whatever reads the
// file afterwards (an archive being written, a second recognition) reads
// what was on disk.
struct pe_ILF_vars {
  zel *azel;
  unsigned int magic;
  zel_byte *data;  // next free byte of the block
  zel_byte *end;   // end of the block
  zel_in_memory *bim;
  coff_symbol_type *sym_table;
  unsigned int *sym_index_table;
  combined_entry_type *native_syms;
  asymbol **sym_ptr_table;
  zel_byte *esym_table;
  unsigned int sym_index;
  char *string_table;
  char *string_ptr;
  char *end_string_ptr;
  arelent *reltab;
  internal_reloc *int_reltab;
  unsigned int relcount;
  int sec_index;
};
inline constexpr unsigned NUM_ILF_SYMS = 8;
inline constexpr unsigned NUM_ILF_RELOCS = 8;
inline constexpr unsigned NUM_ILF_SECTIONS = 4;
inline constexpr zel_size_type ILF_HEADER_SIZE = 20;
inline constexpr zel_size_type ILF_ESYM_SIZE = 18;

// Offsets within the block, each table at its type's alignment.
struct pe_ILF_layout {
  zel_size_type syms, conv, natives, ptrs, esyms, rels, int_rels, strings, sections, total;
};

inline zel_size_type ilf_align(zel_size_type at, zel_size_type alignment) {
  return (at + alignment - 1) & ~(alignment - 1);
}

inline pe_ILF_layout pe_ILF_plan(zel_size_type member_size, zel_size_type string_size,
                                 zel_size_type symbol_length) {
  pe_ILF_layout l{};
  l.syms = ilf_align(member_size, alignof(coff_symbol_type));
  l.conv = ilf_align(l.syms + NUM_ILF_SYMS * sizeof(coff_symbol_type), alignof(unsigned));
  l.natives = ilf_align(l.conv + NUM_ILF_SYMS * sizeof(unsigned), alignof(combined_entry_type));
  l.ptrs = ilf_align(l.natives + NUM_ILF_SYMS * sizeof(combined_entry_type), alignof(asymbol *));
  l.esyms = l.ptrs + (NUM_ILF_SYMS + 1) * sizeof(asymbol *);
  l.rels = ilf_align(l.esyms + NUM_ILF_SYMS * ILF_ESYM_SIZE, alignof(arelent));
  l.int_rels = ilf_align(l.rels + NUM_ILF_RELOCS * sizeof(arelent), alignof(internal_reloc));
  l.strings = l.int_rels + NUM_ILF_RELOCS * sizeof(internal_reloc);
  l.sections = ilf_align(l.strings + string_size, 8);
  // Each section: its contents rounded to 8, then its COFF and PE data.
  const zel_size_type section_data =
      ilf_align(sizeof(coff_section_tdata), 8) + ilf_align(sizeof(pei_section_tdata), 8);
  const zel_size_type contents = 3 * 8 + ilf_align(symbol_length + 4, 8);
  l.total = l.sections + contents + NUM_ILF_SECTIONS * section_data;
  return l;
}

template <typename M>
const zel_target *pei_backend<M>::pe_ILF_object_p(zel *azel) {
  // The member's header as it is on disk: the signature bytes already
  // matched, then the 14 read here.
  zel_byte header[ILF_HEADER_SIZE] = {0, 0, 0xff, 0xff, 0, 0};
  zel_byte *const buffer = header + 6;
  if (zel_bread(buffer, 14, azel) != 14) return nullptr;
  const unsigned magic = static_cast<unsigned>(zel_getl16(buffer));
  if (magic != M::magic) {
    static constexpr unsigned recognised[] = {0,     0x14c, 0x8664, 0x162, 0x166, 0x168,
                                              0x184, 0x1a2, 0x1a6,  0x1c0, 0x1c2, 0x200,
                                              0x266, 0x268, 0x284,  0x366, 0x466};
    if (std::find(std::begin(recognised), std::end(recognised), magic) != std::end(recognised)) {
      // The other PE vector reads members of its own machine, so saying
      // that this one cannot would only report a failure that is none.
      if (magic != M::other_pe_magic)
        _zel_error_handler("%B: Recognised but unhandled machine type (0x%x) in Import Library Format archive",
                         azel, magic);
      zel_set_error(zel_error_wrong_format);
    } else {
      _zel_error_handler("%B: Unrecognised machine type (0x%x) in Import Library Format archive",
                         azel, magic);
      zel_set_error(zel_error_malformed_archive);
    }
    return nullptr;
  }
  const zel_vma size = zel_getl32(buffer + 6);
  if (size == 0) {
    _zel_error_handler("%B: size field is zero in Import Library Format header", azel);
    zel_set_error(zel_error_malformed_archive);
    return nullptr;
  }
  // The size is compared with what the member holds before the data is
  // allocated.
  const zel_vma file_size = _zel_elf_file_size(azel);
  if (file_size < ILF_HEADER_SIZE || size > file_size - ILF_HEADER_SIZE) {
    _zel_error_handler("%B: size field is too large in Import Library Format header", azel);
    zel_set_error(zel_error_malformed_archive);
    return nullptr;
  }
  const unsigned ordinal = static_cast<unsigned>(zel_getl16(buffer + 10));
  const unsigned types = static_cast<unsigned>(zel_getl16(buffer + 12));
  auto *const ptr = static_cast<char *>(zel_alloc(azel, size));
  if (ptr == nullptr) return nullptr;
  if (zel_bread(ptr, size, azel) != size) {
    zel_release(azel, ptr);
    return nullptr;
  }
  const char *const symbol_name = ptr;
  const std::size_t symbol_length = strnlen(symbol_name, size);
  if (ptr[size - 1] != 0 || symbol_length + 1 >= size) {
    _zel_error_handler("%B: string not null terminated in ILF object file.", azel);
    zel_set_error(zel_error_malformed_archive);
    zel_release(azel, ptr);
    return nullptr;
  }
  const unsigned import_type = types & 0x3;
  const unsigned import_name_type = (types & 0x1c) >> 2;
  if (import_type == 2 || import_type == 3) {
    _zel_error_handler(import_type == 2 ? "%B: Unhandled import type; %x"
                                        : "%B: Unrecognised import type; %x",
                       azel, import_type);
    zel_release(azel, ptr);
    return nullptr;
  }
  if (import_name_type > 3) {
    _zel_error_handler("%B: Unrecognised import name type; %x", azel, import_name_type);
    zel_release(azel, ptr);
    return nullptr;
  }
  if (import_name_type == 0 && ordinal == 0) {
    // An ordinal import needs an ordinal: a member without one is malformed.
    _zel_error_handler("%B: ordinal import without an ordinal in Import Library Format archive",
                       azel);
    zel_set_error(zel_error_malformed_archive);
    zel_release(azel, ptr);
    return nullptr;
  }
  if (!pe_ILF_build_a_zel(azel, magic, header, ptr, size, ordinal, import_type,
                          import_name_type)) {
    zel_release(azel, ptr);
    return nullptr;
  }
  return azel->xvec;
}

template <typename M>
bool pei_backend<M>::pe_ILF_build_a_zel(zel *azel, unsigned magic, const zel_byte *header,
                                        const char *data, zel_size_type data_size,
                                        unsigned ordinal, unsigned import_type,
                                        unsigned import_name_type) {
  const char *const symbol_name = data;
  const std::size_t s_len = std::strlen(symbol_name);
  const char *const source_dll = data + s_len + 1;
  const std::size_t d_len = std::strlen(source_dll);
  const zel_size_type member_size = ILF_HEADER_SIZE + data_size;
  const zel_size_type string_size = 2 * s_len + d_len + 87;
  const pe_ILF_layout plan = pe_ILF_plan(member_size, string_size, s_len);

  pe_ILF_vars vars{};
  vars.azel = azel;
  vars.magic = magic;
  vars.bim = static_cast<zel_in_memory *>(zel_malloc(sizeof(zel_in_memory)));
  if (vars.bim == nullptr) return false;
  zel_byte *const block = static_cast<zel_byte *>(zel_zmalloc(plan.total));
  if (block == nullptr) {
    std::free(vars.bim);
    return false;
  }
  vars.bim->buffer = block;
  vars.bim->size = member_size;
  std::memcpy(block, header, ILF_HEADER_SIZE);
  std::memcpy(block + ILF_HEADER_SIZE, data, data_size);
  vars.sym_table = reinterpret_cast<coff_symbol_type *>(block + plan.syms);
  vars.sym_index_table = reinterpret_cast<unsigned *>(block + plan.conv);
  vars.native_syms = reinterpret_cast<combined_entry_type *>(block + plan.natives);
  vars.sym_ptr_table = reinterpret_cast<asymbol **>(block + plan.ptrs);
  vars.esym_table = block + plan.esyms;
  vars.reltab = reinterpret_cast<arelent *>(block + plan.rels);
  vars.int_reltab = reinterpret_cast<internal_reloc *>(block + plan.int_rels);
  vars.string_table = reinterpret_cast<char *>(block + plan.strings);
  vars.string_ptr = vars.string_table + 4;
  vars.end_string_ptr = vars.string_table + string_size;
  vars.data = block + plan.sections;
  vars.end = block + plan.total;
  auto fail = [&vars] {
    std::free(vars.bim->buffer);
    std::free(vars.bim);
    return false;
  };

  // The format data first, so that the sections find their hooks.
  internal_filehdr internal_f{};
  internal_f.f_magic = static_cast<unsigned short>(magic);
  internal_f.f_flags = 0x104;
  azel->start_address = 0;
  if (!coff_set_arch_mach_hook(azel, &internal_f) || pe_mkobject_hook(azel, &internal_f, nullptr) == nullptr)
    return fail();
  pe_data(azel)->coff.pe = 1;

  constexpr unsigned entry_size = W::plus ? 8 : 4;
  asection *const id4 = pe_ILF_make_a_section(&vars, ".idata$4", entry_size, 0);
  asection *const id5 = pe_ILF_make_a_section(&vars, ".idata$5", entry_size, 0);
  if (id4 == nullptr || id5 == nullptr) return fail();
  if (import_name_type == 0) {
    if (W::plus) {
      zel_putl32(ordinal, id4->contents);
      zel_putl32(0x80000000u, id4->contents + 4);
      zel_putl32(ordinal, id5->contents);
      zel_putl32(0x80000000u, id5->contents + 4);
    } else {
      zel_putl32(ordinal | 0x80000000u, id4->contents);
      zel_putl32(ordinal | 0x80000000u, id5->contents);
    }
  } else {
    asection *const id6 = pe_ILF_make_a_section(&vars, ".idata$6", s_len + 4, 0);
    if (id6 == nullptr) return fail();
    const char *import_name = symbol_name;
    std::size_t import_len = s_len;
    if (import_name_type != 1) {
      const char c = symbol_name[0];
      if (c == '?' || c == '@' || (c == '_' && M::leading_char != 0)) {
        ++import_name;
        --import_len;
      }
      if (import_name_type == 3) {
        const char *const at = static_cast<const char *>(std::memchr(import_name, '@', import_len));
        if (at != nullptr) import_len = static_cast<std::size_t>(at - import_name);
      }
    }
    zel_putl16(ordinal, id6->contents);
    std::memcpy(id6->contents + 2, import_name, import_len);
    id6->contents[2 + import_len] = 0;
    const unsigned id6_sym = coff_section_data(id6)->i;
    pe_ILF_make_a_symbol_reloc(&vars, 0, ZEL_RELOC_RVA, &vars.sym_ptr_table[id6_sym], id6_sym);
    pe_ILF_save_relocs(&vars, id4);
    pe_ILF_make_a_symbol_reloc(&vars, 0, ZEL_RELOC_RVA, &vars.sym_ptr_table[id6_sym], id6_sym);
    pe_ILF_save_relocs(&vars, id5);
  }
  const unsigned imp_index = vars.sym_index;
  pe_ILF_make_a_symbol(&vars, "__imp_", symbol_name, id5, 0);
  asection *text = nullptr;
  if (import_type == 0) {
    const jump_table *row = nullptr;
    for (const jump_table &j : M::jtab)
      if (j.size != 0 && j.magic == magic) row = &j;
    if (row == nullptr) _zel_abort(__FILE__, __LINE__, "pe_ILF_build_a_zel");
    text = pe_ILF_make_a_section(&vars, ".text", row->size, CODE);
    if (text == nullptr) return fail();
    std::memcpy(text->contents, row->data, row->size);
    pe_ILF_make_a_symbol_reloc(&vars, row->offset, W::plus ? ZEL_RELOC_32_PCREL : ZEL_RELOC_32,
                               &vars.sym_ptr_table[imp_index], imp_index);
    pe_ILF_save_relocs(&vars, text);
  }

  // From here on the file is the block: its descriptor is no longer
  // needed, and a block from an earlier recognition goes.
  zel_in_memory *const previous =
      azel->iovec == &_zel_memory_iovec ? static_cast<zel_in_memory *>(azel->iostream) : nullptr;
  zel_cache_close(azel);
  if (previous != nullptr) {
    std::free(previous->buffer);
    std::free(previous);
  }
  azel->flags |= ZEL_IN_MEMORY;
  azel->iovec = &_zel_memory_iovec;
  azel->iostream = vars.bim;
  azel->where = 0;
  azel->origin = 0;
  coff_data(azel)->sym_filepos = 0;

  if (import_type == 0) pe_ILF_make_a_symbol(&vars, "", symbol_name, text, SYM_FUNCTION | SYM_NOT_AT_END);
  const char *const dot = std::strrchr(source_dll, '.');
  const std::string_view dll_base(
      source_dll, dot != nullptr ? static_cast<std::size_t>(dot - source_dll) : d_len);
  pe_ILF_make_a_symbol(&vars, "__IMPORT_DESCRIPTOR_", dll_base, nullptr, 0);

  coff_tdata *const t = coff_data(azel);
  t->symbols = vars.sym_table;
  azel->symcount = vars.sym_index;
  t->raw_syments = vars.native_syms;
  t->raw_syment_count = vars.sym_index;
  t->external_syms = vars.esym_table;
  t->keep_syms = true;
  t->conversion_table = vars.sym_index_table;
  t->conv_table_size = static_cast<int>(vars.sym_index);
  t->strings = vars.string_table;
  t->strings_len = static_cast<zel_size_type>(vars.string_ptr - vars.string_table);
  t->keep_strings = true;
  t->tables_in_block = true;
  azel->flags |= HAS_SYMS;
  return true;
}

template <typename M>
asection *pei_backend<M>::pe_ILF_make_a_section(pe_ILF_vars *vars, const char *name,
                                                zel_size_type size, flagword extra_flags) {
  zel *const azel = vars->azel;
  asection *const sec = zel_make_section_old_way(azel, name);
  if (sec == nullptr) return nullptr;
  sec->flags = ALLOC | LOAD | CONTENTS | IN_MEMORY | KEEP | extra_flags;
  sec->alignment_power = 2;
  sec->size = size;
  // The contents, then the section's COFF and PE data, from the block.
  const zel_size_type coff_size = ilf_align(sizeof(coff_section_tdata), 8);
  const zel_size_type pe_size = ilf_align(sizeof(pei_section_tdata), 8);
  const zel_size_type need = ilf_align(size, 8) + coff_size + pe_size;
  ZEL_ASSERT(need <= static_cast<zel_size_type>(vars->end - vars->data));
  if (need > static_cast<zel_size_type>(vars->end - vars->data)) return nullptr;
  sec->contents = vars->data;
  vars->data += ilf_align(size, 8);
  auto *const coff = reinterpret_cast<coff_section_tdata *>(vars->data);
  vars->data += coff_size;
  coff->tdata = reinterpret_cast<pei_section_tdata *>(vars->data);
  vars->data += pe_size;
  sec->used_by_zel = coff;
  sec->target_index = vars->sec_index++;
  pei_section_data(sec)->virt_size = size;
  coff->i = vars->sym_index;
  pe_ILF_make_a_symbol(vars, "", name, sec, SYM_LOCAL);
  return sec;
}

template <typename M>
void pei_backend<M>::pe_ILF_make_a_symbol(pe_ILF_vars *vars, std::string_view prefix,
                                          std::string_view name, asection *section,
                                          flagword extra_flags) {
  ZEL_ASSERT(vars->sym_index < NUM_ILF_SYMS);
  if (vars->sym_index >= NUM_ILF_SYMS) return;
  const std::size_t plen = prefix.size(), nlen = name.size();
  ZEL_ASSERT(vars->string_ptr + plen + nlen + 1 <= vars->end_string_ptr);
  if (vars->string_ptr + plen + nlen + 1 > vars->end_string_ptr) return;
  char *const copy = vars->string_ptr;
  std::memcpy(copy, prefix.data(), plen);
  std::memcpy(copy + plen, name.data(), nlen);
  copy[plen + nlen] = '\0';
  const unsigned idx = vars->sym_index;
  const unsigned sclass = (extra_flags & SYM_LOCAL) != 0 ? C_STAT : C_EXT;
  const int scnum = section != nullptr ? section->target_index : 0;

  // The external record names the symbol by its string-table offset.
  zel_byte *const esym = vars->esym_table + idx * ILF_ESYM_SIZE;
  zel_putl32(0, esym);
  zel_putl32(static_cast<zel_vma>(copy - vars->string_table), esym + 4);
  zel_putl16(static_cast<zel_vma>(scnum), esym + 12);
  esym[16] = static_cast<zel_byte>(sclass);

  combined_entry_type *const ent = &vars->native_syms[idx];
  ent->is_sym = true;
  ent->u.syment.n_sclass = static_cast<unsigned char>(sclass);
  ent->u.syment.n_scnum = scnum;
  ent->u.syment._n._n_n._n_offset = reinterpret_cast<uintptr_t>(copy);
  coff_symbol_type *const sym = &vars->sym_table[idx];
  ent->u.syment._n._n_n._n_zeroes = reinterpret_cast<uintptr_t>(sym);
  sym->symbol.the_zel = vars->azel;
  sym->symbol.name = copy;
  sym->symbol.section = section != nullptr ? section : zel_und_section_ptr;
  sym->symbol.flags = extra_flags | SYM_GLOBAL;
  sym->native = ent;
  vars->sym_index_table[idx] = idx;
  vars->sym_ptr_table[idx] = &sym->symbol;
  ++vars->sym_index;
  vars->string_ptr = copy + plen + nlen + 1;
}

template <typename M>
void pei_backend<M>::pe_ILF_make_a_symbol_reloc(pe_ILF_vars *vars, zel_vma address,
                                                zel_reloc_code_real_type code, asymbol **sym,
                                                unsigned sym_index) {
  ZEL_ASSERT(vars->relcount < NUM_ILF_RELOCS);
  if (vars->relcount >= NUM_ILF_RELOCS) return;
  arelent &entry = vars->reltab[vars->relcount];
  internal_reloc &internal = vars->int_reltab[vars->relcount];
  entry.address = address;
  entry.addend = 0;
  entry.howto = reloc_type_lookup(vars->azel, code);
  entry.sym_ptr_ptr = sym;
  internal.r_vaddr = address;
  internal.r_symndx = sym_index;
  internal.r_type = static_cast<unsigned short>(entry.howto != nullptr ? entry.howto->type : 0);
  ++vars->relcount;
}

template <typename M>
void pei_backend<M>::pe_ILF_save_relocs(pe_ILF_vars *vars, asection *sec) {
  if (coff_section_data(sec) == nullptr) _zel_abort(__FILE__, __LINE__, "pe_ILF_save_relocs");
  coff_section_data(sec)->relocs = vars->int_reltab;
  coff_section_data(sec)->keep_relocs = true;
  sec->relocation = vars->reltab;
  sec->reloc_count = vars->relcount;
  sec->flags |= RELOC;
  vars->reltab += vars->relcount;
  vars->int_reltab += vars->relcount;
  vars->relcount = 0;
}

#endif
