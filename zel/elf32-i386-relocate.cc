// The i386 back end in the final link: relocating each input section
// (symbol values, GOT words, PLT entries, TLS offsets and rewrites, dynamic
// relocations), and filling the PLT entries, GOT words and dynamic entries
// of each symbol and the linker-made sections.
#include <cstdlib>
#include <cstring>

#include "elf-x86.h"
#include "elf-zel-more.h"
#include "elf-zel-write.h"
#include "elf32-i386.h"
#include "libzel-internal.h"
#include "zel-reloc-engine.h"

namespace {

constexpr zel_vma ALL_ONES = ~zel_vma{0};
constexpr zel_vma GOT_ENTRY_SIZE = 4;
constexpr zel_vma REL_SIZE = 8;
constexpr zel_vma PLT_ENTRY_SIZE = 16;

zel_vma address_of(const asection *s) { return s->output_section->vma + s->output_offset; }

// The TLS segment's start, the base of module-relative offsets.
zel_vma dtpoff_base(zel_link_info *info) {
  const asection *const tls = elf_hash_table(info)->tls_sec;
  return tls != nullptr ? tls->vma : 0;
}

// How far below the thread pointer `address` lies.
zel_vma tpoff(zel_link_info *info, zel_vma address) {
  const elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab->tls_sec == nullptr) return 0;
  const zel_vma align = get_elf_backend_data(info->output_zel)->static_tls_alignment;
  const zel_vma size = (htab->tls_size + align - 1) / align * align;
  return size + htab->tls_sec->vma - address;
}


constexpr auto inconsistent = _zel_elf_x86_inconsistent;
constexpr auto inside = _zel_elf_x86_inside;

// The back end's dynamic relocations: REL, the addend in the word relocated.
constexpr elf_x86_dynamic_relocs i386_dynamic_relocs = {
    .got_entry_size = GOT_ENTRY_SIZE,
    .rela = false,
    .r_info = [](zel_vma sym, zel_vma type) -> zel_vma { return ELF32_R_INFO(sym, type); },
    .types = elf_i386_dynamic_reloc_types,
};

void put_rel(zel *output, asection *s, zel_vma offset, unsigned long sym, unsigned int type) {
  _zel_elf_x86_append_dynamic_reloc(output, s, i386_dynamic_relocs, offset, sym, type, 0);
}


// The same for an input section's contents, which are as read: a section
// the link edited (a frame section that lost the entries of discarded
// groups) keeps its read size in rawsize.
bool inside_read(const asection *sec, zel_vma from, zel_vma len) {
  const zel_vma size = sec->rawsize != 0 ? sec->rawsize : sec->size;
  return from <= size && len <= size - from;
}

}  // namespace

int elf_i386_relocate_section(zel *output_zel, zel_link_info *info, zel *input_zel,
                              asection *input_section, zel_byte *contents,
                              Elf_Internal_Rela *relocs, Elf_Internal_Sym *local_syms,
                              asection **local_sections) {
  elf_i386_link_hash_table *const htab = _zel_elf_x86_relocating_table<elf_i386_hash_table>(
      input_zel, input_section, info, I386_ELF_DATA);
  if (htab == nullptr) return 0;
  Elf_Internal_Shdr *const symtab_hdr = &elf_tdata(input_zel)->symtab_hdr;
  elf_link_hash_entry **const sym_hashes = elf_tdata(input_zel)->sym_hashes;
  zel_vma *const local_got_offsets = elf_tdata(input_zel)->local_got.offsets;
  zel_vma *const local_tlsdesc_gotents = elf_i386_tdata(input_zel)->local_tlsdesc_gotent;
  const char *const local_tls_types = elf_i386_tdata(input_zel)->local_got_tls_type;
  const bool relocatable = zel_link_relocatable(info);
  const bool pic = zel_link_pic(info);
  const bool executable = zel_link_executable(info);
  const std::size_t table_count =
      symtab_hdr->sh_entsize != 0 ? symtab_hdr->sh_size / symtab_hdr->sh_entsize : 0;
  const std::size_t nlocals = symtab_hdr->sh_info < table_count ? symtab_hdr->sh_info : table_count;

  const zel_vma got_base = _zel_elf_x86_got_base(&htab->elf);

  elf_link_hash_entry *h = nullptr;
  auto rewrite_failed = [&](const Elf_Internal_Rela *rel) {
    _zel_error_handler("%B(%A+0x%lx): reloc against `%s': error %d", input_zel, input_section,
                       static_cast<unsigned long>(rel->r_offset),
                       h != nullptr ? h->root.root.string : "",
                       static_cast<int>(zel_reloc_outofrange));
    zel_set_error(zel_error_bad_value);
    return 0;
  };

  // The operand of a GOT load: without a base register it holds an
  // absolute address, which position-independent output cannot use.
  enum got_operand { operand_refused, operand_baseless, operand_based };
  auto classify_got_operand = [&](const Elf_Internal_Rela *rel, const reloc_howto_type *howto,
                         const char *sym_name) {
    if (rel->r_offset < 1 || !inside_read(input_section, rel->r_offset, 4)) {
      rewrite_failed(rel);
      return operand_refused;
    }
    if ((contents[rel->r_offset - 1] & 0xc7) != 0x05) return operand_based;
    if (pic) {
      _zel_error_handler("%B: direct GOT relocation %s against `%s' without base register "
                         "can not be used when making a shared object",
                         input_zel, howto->name, sym_name);
      zel_set_error(zel_error_bad_value);
      return operand_refused;
    }
    return operand_baseless;
  };

  Elf_Internal_Rela *wrel = relocs;
  Elf_Internal_Rela *const relend = relocs + input_section->reloc_count;
  for (Elf_Internal_Rela *rel = relocs; rel < relend; ++wrel, ++rel) {
    if (wrel != rel) *wrel = *rel;
    const unsigned int r_type = static_cast<unsigned int>(ELF32_R_TYPE(rel->r_info));
    if (r_type == R_386_GNU_VTINHERIT || r_type == R_386_GNU_VTENTRY) continue;
    const bool valid = r_type <= R_386_GOTPC || (r_type >= R_386_TLS_TPOFF && r_type <= R_386_PC8) ||
                       (r_type >= R_386_TLS_LDO_32 && r_type <= R_386_GOT32X);
    const reloc_howto_type *const howto =
        valid ? elf_i386_rtype_to_howto(input_zel, r_type) : nullptr;
    if (howto == nullptr) {
      _zel_error_handler("%B: unrecognized relocation (0x%x) in section `%A'", input_zel,
                         input_section, r_type);
      zel_set_error(zel_error_bad_value);
      return 0;
    }
    const unsigned long r_symndx = ELF32_R_SYM(rel->r_info);

    h = nullptr;
    Elf_Internal_Sym *sym = nullptr;
    asection *sec = nullptr;
    zel_vma relocation = 0;
    bool unresolved_reloc = false;

    if (r_symndx < symtab_hdr->sh_info) {
      if (r_symndx >= nlocals) {
        _zel_error_handler("%B: bad symbol index: %d", input_zel, static_cast<int>(r_symndx));
        zel_set_error(zel_error_bad_value);
        return 0;
      }
      sym = local_syms + r_symndx;
      sec = local_sections[r_symndx];
      if (sec == nullptr) sec = zel_abs_section_ptr;
      relocation = (sec->output_section != nullptr ? address_of(sec) : 0) + sym->st_value;
      if (ELF_ST_TYPE(sym->st_info) == STT_SECTION &&
          ((sec->flags & MERGE) != 0 || (relocatable && sec->output_offset != 0))) {
        // The addend is in the field: map it through the merged section or
        // move it by the section's place in its output.
        const unsigned bytes = zel_get_reloc_size(howto);
        if ((bytes != 1 && bytes != 2 && bytes != 4) ||
            !inside_read(input_section, rel->r_offset, bytes))
          return inconsistent(input_zel, input_section, rel, sec->name, "bad field size");
        zel_byte *const where = contents + rel->r_offset;
        zel_vma addend = bytes == 4 ? zel_getl32(where) : bytes == 2 ? zel_getl16(where) : *where;
        if (howto->pc_relative) {
          const zel_vma sign = zel_vma{1} << (8 * bytes - 1);
          addend = ((addend & ((sign << 1) - 1)) ^ sign) - sign;
          addend += bytes;
        }
        if (relocatable) {
          addend += sec->output_offset;
        } else {
          asection *msec = sec;
          addend = _zel_elf_rel_local_sym(output_zel, sym, &msec, addend) - relocation;
          addend += address_of(msec);
        }
        if (howto->pc_relative) addend -= bytes;
        if (bytes == 4)
          zel_putl32(addend, where);
        else if (bytes == 2)
          zel_putl16(addend, where);
        else
          *where = static_cast<zel_byte>(addend);
      } else if (!relocatable && ELF_ST_TYPE(sym->st_info) == STT_GNU_IFUNC) {
        h = _zel_elf_x86_relocated_local_ifunc<elf_i386_link_hash_entry>(
            htab->loc_hash_table, htab->loc_hash_memory, input_zel, r_symndx, sym, sec);
        if (h == nullptr)
          return inconsistent(input_zel, input_section, rel, "", "local IFUNC symbol not scanned");
      }
    } else {
      h = _zel_elf_x86_global_symbol_value(info, input_zel, input_section, rel, r_symndx,
                                           table_count, relocatable, &sec, &relocation,
                                           &unresolved_reloc);
      if (h == nullptr) return 0;
    }

    if (sec != nullptr && zel_discarded_section(sec)) {
      _zel_clear_contents(howto, input_zel, input_section, contents, rel->r_offset);
      wrel = _zel_elf_x86_discarded_reloc(wrel, rel, relocatable, input_section);
      continue;
    }
    if (relocatable) continue;

    const char *const sym_name =
        h != nullptr ? h->root.root.string
                     : (sym != nullptr ? zel_elf_sym_name(input_zel, symtab_hdr, sym, sec) : "");
    elf_i386_link_hash_entry *const eh = h != nullptr ? elf_i386_hash_entry(h) : nullptr;
    bool done = false;
    bool pointer_case = false;

    // Defined indirect functions go through their PLT entry.
    if (h != nullptr && h->type == STT_GNU_IFUNC && h->def_regular) {
      if ((input_section->flags & ALLOC) == 0) {
        if ((input_section->flags & DEBUGGING) != 0) continue;
        return _zel_elf_x86_ifunc_unsupported(input_zel, howto, sym_name);
      }
      asection *const plt = htab->elf.splt != nullptr ? htab->elf.splt : htab->elf.iplt;
      asection *const gotplt = htab->elf.splt != nullptr ? htab->elf.sgotplt : htab->elf.igotplt;
      if (r_type == R_386_GOT32 || r_type == R_386_GOT32X) {
        asection *const base_got = htab->elf.sgot;
        if (base_got == nullptr || gotplt == nullptr)
          return inconsistent(input_zel, input_section, rel, sym_name, "no GOT");
        if (h->got.offset != ALL_ONES) {
          relocation = address_of(base_got) + h->got.offset - address_of(gotplt);
        } else {
          if (h->plt.offset == ALL_ONES || plt == nullptr)
            return inconsistent(input_zel, input_section, rel, sym_name, "no PLT entry");
          zel_vma off = htab->elf.splt != nullptr ? (h->plt.offset / PLT_ENTRY_SIZE + 2) * 4
                                                  : h->plt.offset / PLT_ENTRY_SIZE * 4;
          if (h->dynindx == -1 || h->forced_local || info->symbolic) {
            if ((h->got.offset & 1) == 0 && inside(gotplt, off, 4)) {
              zel_putl32(relocation, gotplt->contents + off);
              h->got.offset |= 1;
            }
          }
          relocation = off;
        }
        const got_operand operand = classify_got_operand(rel, howto, sym_name);
        if (operand == operand_refused) return 0;
        if (operand == operand_baseless)
          relocation += address_of(gotplt);
        else if (htab->elf.splt == nullptr)
          relocation += gotplt->output_offset;
        done = true;
      } else if (h->plt.offset == ALL_ONES) {
        if (r_type == R_386_32 && (input_section->flags & CODE) == 0) {
          pointer_case = true;
        } else {
          return _zel_elf_x86_ifunc_unsupported(input_zel, howto, sym_name);
        }
      } else {
        if (plt == nullptr) return inconsistent(input_zel, input_section, rel, sym_name, "no PLT");
        relocation = address_of(plt) + h->plt.offset;
        switch (r_type) {
          case R_386_32:
            if (pic && h->non_got_ref) pointer_case = true;
            done = true;
            break;
          case R_386_PC32:
          case R_386_PLT32:
            done = true;
            break;
          case R_386_GOTOFF:
            relocation -= got_base;
            done = true;
            break;
          default:
            return _zel_elf_x86_ifunc_unsupported(input_zel, howto, sym_name);
        }
      }
      if (pointer_case) {
        zel_vma offset = _zel_elf_section_offset(output_zel, info, input_section, rel->r_offset);
        if (offset >= ALL_ONES - 1)
          return inconsistent(input_zel, input_section, rel, sym_name, "place removed");
        offset += address_of(input_section);
        asection *const sreloc = _zel_elf_x86_ifunc_pointer_relocs(&htab->elf, info);
        if (sreloc == nullptr || sreloc->contents == nullptr)
          return inconsistent(input_zel, input_section, rel, sym_name, "no IFUNC relocations");
        const elf_x86_ifunc_pointer kind =
            _zel_elf_x86_ifunc_pointer(info, h, h->plt.offset != ALL_ONES && plt != nullptr);
        if (kind != elf_x86_ifunc_pointer::against_symbol) {
          // The field is the addend: the resolver's address, or the
          // function's one address, its PLT entry.
          const zel_vma target = kind == elf_x86_ifunc_pointer::plt_entry
                                     ? relocation
                                     : h->root.u.def.value + address_of(h->root.u.def.section);
          if (!inside_read(input_section, rel->r_offset, 4)) return rewrite_failed(rel);
          zel_putl32(target, contents + rel->r_offset);
          put_rel(output_zel, sreloc, offset, 0,
                  kind == elf_x86_ifunc_pointer::plt_entry ? R_386_RELATIVE : R_386_IRELATIVE);
        } else {
          put_rel(output_zel, sreloc, offset, static_cast<unsigned long>(h->dynindx), r_type);
        }
        continue;
      }
    }

    const bool resolved_to_zero =
        eh != nullptr && elf_i386_resolved_to_zero(info, eh->has_got_reloc, eh);

    if (!done) {
      unsigned int type = r_type;
      if (type == R_386_GOT32X && h != nullptr && h->got.offset == ALL_ONES &&
          h->plt.offset != ALL_ONES && h != htab->elf.hdynamic) {
        // Reached through its PLT slot's GOT word.
        relocation = (h->plt.offset / PLT_ENTRY_SIZE + 2) * 4;
        if (!pic && rel->r_offset >= 1 && inside_read(input_section, rel->r_offset, 4) &&
            (contents[rel->r_offset - 1] & 0xc7) == 0x05)
          relocation += got_base;
        unresolved_reloc = false;
        type = R_386_NONE;
      } else if (type == R_386_GOT32X) {
        type = R_386_GOT32;
      }
      switch (type) {
        case R_386_NONE:
          break;
        case R_386_GOT32: {
          asection *const sgot = htab->elf.sgot;
          if (sgot == nullptr) return inconsistent(input_zel, input_section, rel, sym_name, "no GOT");
          zel_vma off;
          if (h != nullptr) {
            off = h->got.offset;
            if (off >= ALL_ONES - 1)
              return inconsistent(input_zel, input_section, rel, sym_name, "no GOT entry");
            if (_zel_elf_x86_fills_got_slot(&htab->elf, info, h)) {
              if ((off & 1) != 0) {
                off &= ~zel_vma{1};
              } else {
                if (!inside(sgot, off, 4))
                  return inconsistent(input_zel, input_section, rel, sym_name, "GOT too small");
                zel_putl32(relocation, sgot->contents + off);
                h->got.offset |= 1;
              }
            } else {
              off &= ~zel_vma{1};
              unresolved_reloc = false;
            }
          } else {
            if (local_got_offsets == nullptr)
              return inconsistent(input_zel, input_section, rel, sym_name, "no GOT entry");
            off = local_got_offsets[r_symndx];
            if (off >= ALL_ONES - 1)
              return inconsistent(input_zel, input_section, rel, sym_name, "no GOT entry");
            if ((off & 1) != 0) {
              off &= ~zel_vma{1};
            } else {
              if (!inside(sgot, off, 4))
                return inconsistent(input_zel, input_section, rel, sym_name, "GOT too small");
              zel_putl32(relocation, sgot->contents + off);
              if (pic) {
                if (htab->elf.srelgot == nullptr)
                  return inconsistent(input_zel, input_section, rel, sym_name, "no .rel.got");
                put_rel(output_zel, htab->elf.srelgot, address_of(sgot) + off, 0, R_386_RELATIVE);
              }
              local_got_offsets[r_symndx] |= 1;
            }
          }
          relocation = address_of(sgot) + off;
          const got_operand operand = classify_got_operand(rel, howto, sym_name);
          if (operand == operand_refused) return 0;
          if (operand == operand_based) relocation -= got_base;
          break;
        }
        case R_386_GOTOFF:
          if (!executable && h != nullptr &&
              !_zel_elf_x86_check_gotoff(input_zel, info, h, "R_386_GOTOFF", sym_name))
            return 0;
          relocation -= got_base;
          break;
        case R_386_GOTPC:
          relocation = got_base;
          unresolved_reloc = false;
          break;
        case R_386_PLT32:
          if (h == nullptr) break;
          if ((h->plt.offset == ALL_ONES && eh->plt_got.offset == ALL_ONES) ||
              htab->elf.splt == nullptr)
            break;
          relocation = h->plt.offset != ALL_ONES ? address_of(htab->elf.splt) + h->plt.offset
                                                 : address_of(htab->plt_got) + eh->plt_got.offset;
          unresolved_reloc = false;
          break;
        case R_386_SIZE32:
        case R_386_32:
        case R_386_PC32: {
          if (type == R_386_SIZE32) relocation = h != nullptr ? h->size : sym->st_size;
          if ((input_section->flags & ALLOC) == 0) break;
          const bool pcrel = type == R_386_PC32;
          const bool emit =
              (pic &&
               (h == nullptr ||
                (ELF_ST_VISIBILITY(h->other) == STV_DEFAULT && (!resolved_to_zero || pcrel)) ||
                h->root.type != zel_link_hash_undefweak) &&
               ((!pcrel && type != R_386_SIZE32) || !_zel_elf_symbol_refs_local_p(h, info, true))) ||
              (!pic && h != nullptr && h->dynindx != -1 &&
               (!h->non_got_ref || eh->func_pointer_refcount > 0 ||
                (h->root.type == zel_link_hash_undefweak && !resolved_to_zero)) &&
               ((h->def_dynamic && !h->def_regular) || h->root.type == zel_link_hash_undefweak));
          if (!emit) break;
          unresolved_reloc = false;
          zel_vma offset = _zel_elf_section_offset(output_zel, info, input_section, rel->r_offset);
          bool patch = true;
          unsigned long out_sym = 0;
          unsigned int out_type = 0;
          if (offset == ALL_ONES) {
            patch = false;
            offset = 0;
          } else if (offset == ALL_ONES - 1) {
            offset = 0;
          } else {
            offset += address_of(input_section);
            if (h != nullptr && h->dynindx != -1 &&
                (pcrel || !(executable || elf_link_symbolic(h, info)) || !h->def_regular)) {
              out_sym = static_cast<unsigned long>(h->dynindx);
              out_type = type;
              patch = false;
            } else {
              out_type = R_386_RELATIVE;
            }
          }
          asection *const sreloc = elf_section_data(input_section)->sreloc;
          if (sreloc == nullptr || sreloc->contents == nullptr) {
            _zel_error_handler("%B(%A+0x%lx): reloc against `%s': error %d", input_zel,
                               input_section, static_cast<unsigned long>(rel->r_offset), sym_name,
                               static_cast<int>(zel_reloc_notsupported));
            zel_set_error(zel_error_bad_value);
            return 0;
          }
          if (out_type == 0)
            put_rel(output_zel, sreloc, 0, 0, R_386_NONE);
          else
            put_rel(output_zel, sreloc, offset, out_sym, out_type);
          if (!patch) continue;
          break;
        }
        case R_386_TLS_IE:
        case R_386_TLS_GD:
        case R_386_TLS_GOTDESC:
        case R_386_TLS_DESC_CALL:
        case R_386_TLS_IE_32:
        case R_386_TLS_GOTIE: {
          unsigned tls_type = I386_GOT_UNKNOWN;
          if (h != nullptr)
            tls_type = eh->tls_type;
          else if (local_got_offsets != nullptr && local_tls_types != nullptr)
            tls_type = static_cast<unsigned char>(local_tls_types[r_symndx]);
          if (tls_type == I386_GOT_TLS_IE) tls_type = I386_GOT_TLS_IE_NEG;
          unsigned int tls_r = r_type;
          if (!elf_i386_tls_transition(info, input_zel, input_section, contents, symtab_hdr,
                                       sym_hashes, &tls_r, tls_type, rel, relend, h, r_symndx,
                                       true))
            return 0;
          const zel_vma roff = rel->r_offset;
          if (tls_r == R_386_TLS_LE_32) {
            ZEL_ASSERT(!unresolved_reloc);
            const zel_vma tp = tpoff(info, relocation);
            bool ok;
            switch (r_type) {
              case R_386_TLS_GD:
                ok = elf_i386_rewrite_gd_le(contents, input_section->size, roff, tp);
                if (ok) {
                  ++rel;
                  ++wrel;
                }
                break;
              case R_386_TLS_GOTDESC:
                ok = roff >= 1 && inside_read(input_section, roff, 4);
                if (ok) {
                  contents[roff - 1] ^= 0x86;
                  zel_putl32(-tp, contents + roff);
                }
                break;
              case R_386_TLS_DESC_CALL:
                ok = inside_read(input_section, roff, 2);
                if (ok) {
                  contents[roff] = 0x66;
                  contents[roff + 1] = 0x90;
                }
                break;
              case R_386_TLS_IE_32:
                ok = elf_i386_rewrite_ie_le(contents, input_section->size, roff, r_type, tp);
                break;
              default:
                ok = elf_i386_rewrite_ie_le(contents, input_section->size, roff, r_type, -tp);
                break;
            }
            if (!ok) return rewrite_failed(rel);
            continue;
          }

          asection *const sgot = htab->elf.sgot;
          if (sgot == nullptr) return inconsistent(input_zel, input_section, rel, sym_name, "no GOT");
          zel_vma *poff;
          zel_vma offplt;
          if (h != nullptr) {
            poff = &h->got.offset;
            offplt = eh->tlsdesc_got;
          } else {
            if (local_got_offsets == nullptr || local_tlsdesc_gotents == nullptr)
              return inconsistent(input_zel, input_section, rel, sym_name, "no GOT entry");
            poff = &local_got_offsets[r_symndx];
            offplt = local_tlsdesc_gotents[r_symndx];
          }
          zel_vma off = *poff;
          if (off >= ALL_ONES - 1 && !i386_got_gdesc(tls_type))
            return inconsistent(input_zel, input_section, rel, sym_name, "no GOT entry");
          if ((off & 1) != 0) {
            off &= ~zel_vma{1};
          } else {
            // The TLS GOT words: apart from x86-64's, for the descriptors'
            // relocations are written at their own index, the offsets are
            // in the words, and an IE symbol may have both signs of them.
            asection *const srelgot = htab->elf.srelgot;
            if (srelgot == nullptr)
              return inconsistent(input_zel, input_section, rel, sym_name, "no .rel.got");
            const unsigned long indx =
                h != nullptr && h->dynindx != -1 ? static_cast<unsigned long>(h->dynindx) : 0;
            const zel_vma dtp = dtpoff_base(info);
            if (i386_got_gdesc(tls_type)) {
              asection *const sgotplt = htab->elf.sgotplt;
              asection *const srelplt = htab->elf.srelplt;
              const zel_vma at = offplt + htab->sgotplt_jump_table_size;
              const zel_vma slot = htab->next_tls_desc_index++ * REL_SIZE;
              if (sgotplt == nullptr || srelplt == nullptr || !inside(sgotplt, at, 8) ||
                  !inside(srelplt, slot, REL_SIZE))
                return inconsistent(input_zel, input_section, rel, sym_name, "no TLS descriptor");
              Elf_Internal_Rela outrel{};
              outrel.r_offset = address_of(sgotplt) + at;
              outrel.r_info = ELF32_R_INFO(indx, R_386_TLS_DESC);
              get_elf_backend_data(output_zel)->s->swap_reloc_out(output_zel, &outrel,
                                                                srelplt->contents + slot);
              zel_putl32(indx == 0 ? relocation - dtp : 0, sgotplt->contents + at + 4);
            }
            unsigned int dr_type = 0;
            if (i386_got_gd(tls_type))
              dr_type = R_386_TLS_DTPMOD32;
            else if (tls_type == I386_GOT_TLS_IE_POS)
              dr_type = R_386_TLS_TPOFF;
            else if (i386_got_ie(tls_type) || tls_type == I386_GOT_NORMAL)
              dr_type = R_386_TLS_TPOFF32;
            if (dr_type != 0 && tls_type != I386_GOT_TLS_GDESC) {
              const zel_vma words = i386_got_gd(tls_type) || tls_type == I386_GOT_TLS_IE_BOTH ? 8 : 4;
              if (!inside(sgot, off, words))
                return inconsistent(input_zel, input_section, rel, sym_name, "GOT too small");
              zel_vma first = 0;
              if (indx == 0 && dr_type == R_386_TLS_TPOFF)
                first = relocation - dtp;
              else if (indx == 0 && dr_type == R_386_TLS_TPOFF32)
                first = dtp - relocation;
              zel_putl32(first, sgot->contents + off);
              put_rel(output_zel, srelgot, address_of(sgot) + off, indx, dr_type);
              if (i386_got_gd(tls_type)) {
                if (indx == 0) {
                  ZEL_ASSERT(!unresolved_reloc);
                  zel_putl32(relocation - dtp, sgot->contents + off + 4);
                } else {
                  zel_putl32(0, sgot->contents + off + 4);
                  put_rel(output_zel, srelgot, address_of(sgot) + off + 4, indx,
                          R_386_TLS_DTPOFF32);
                }
              } else if (tls_type == I386_GOT_TLS_IE_BOTH) {
                zel_putl32(indx == 0 ? relocation - dtp : 0, sgot->contents + off + 4);
                put_rel(output_zel, srelgot, address_of(sgot) + off + 4, indx, R_386_TLS_TPOFF);
              }
            }
            *poff |= 1;
          }

          if (tls_r == R_386_TLS_GOTDESC || tls_r == R_386_TLS_DESC_CALL) {
            relocation = htab->sgotplt_jump_table_size + offplt;
            unresolved_reloc = false;
          } else if (tls_r == r_type) {
            relocation = address_of(sgot) + off - got_base;
            if ((r_type == R_386_TLS_IE || r_type == R_386_TLS_GOTIE) &&
                tls_type == I386_GOT_TLS_IE_BOTH)
              relocation += 4;
            if (r_type == R_386_TLS_IE) relocation += got_base;
            unresolved_reloc = false;
          } else if (r_type == R_386_TLS_GD) {
            if (!elf_i386_rewrite_gd_ie(contents, input_section->size, roff,
                                        tls_type == I386_GOT_TLS_IE_POS,
                                        address_of(sgot) + off - got_base))
              return rewrite_failed(rel);
            ++rel;
            ++wrel;
            continue;
          } else if (r_type == R_386_TLS_GOTDESC) {
            if (roff < 2 || !inside_read(input_section, roff, 4)) return rewrite_failed(rel);
            contents[roff - 2] = 0x8b;
            if (tls_type == I386_GOT_TLS_IE_BOTH) off += 4;
            zel_putl32(address_of(sgot) + off - got_base, contents + roff);
            continue;
          } else if (r_type == R_386_TLS_DESC_CALL) {
            if (!inside_read(input_section, roff, 2)) return rewrite_failed(rel);
            if (tls_type == I386_GOT_TLS_IE_NEG) {
              contents[roff] = 0xf7;
              contents[roff + 1] = 0xd8;
            } else {
              contents[roff] = 0x66;
              contents[roff + 1] = 0x90;
            }
            continue;
          } else {
            ZEL_ASSERT(false);
          }
          break;
        }
        case R_386_TLS_LDM: {
          unsigned int tls_r = r_type;
          if (!elf_i386_tls_transition(info, input_zel, input_section, contents, symtab_hdr,
                                       sym_hashes, &tls_r, I386_GOT_UNKNOWN, rel, relend, h,
                                       r_symndx, true))
            return 0;
          if (tls_r == R_386_TLS_LE_32) {
            if (!elf_i386_rewrite_ldm_le(contents, input_section->size, rel->r_offset))
              return rewrite_failed(rel);
            ++rel;
            ++wrel;
            continue;
          }
          asection *const sgot = htab->elf.sgot;
          if (sgot == nullptr || htab->tls_ldm_got.offset >= ALL_ONES - 1)
            return inconsistent(input_zel, input_section, rel, sym_name, "no GOT entry");
          zel_vma off = htab->tls_ldm_got.offset;
          if ((off & 1) != 0) {
            off &= ~zel_vma{1};
          } else {
            if (htab->elf.srelgot == nullptr || !inside(sgot, off, 8))
              return inconsistent(input_zel, input_section, rel, sym_name, "no .rel.got");
            zel_putl32(0, sgot->contents + off);
            zel_putl32(0, sgot->contents + off + 4);
            put_rel(output_zel, htab->elf.srelgot, address_of(sgot) + off, 0, R_386_TLS_DTPMOD32);
            htab->tls_ldm_got.offset |= 1;
          }
          relocation = address_of(sgot) + off - got_base;
          unresolved_reloc = false;
          break;
        }
        case R_386_TLS_LDO_32:
          if (!executable || (input_section->flags & CODE) == 0)
            relocation -= dtpoff_base(info);
          else
            relocation = -tpoff(info, relocation);
          break;
        case R_386_TLS_LE_32:
        case R_386_TLS_LE:
          if (executable) {
            const zel_vma tp = tpoff(info, relocation);
            relocation = r_type == R_386_TLS_LE_32 ? tp : -tp;
            break;
          } else {
            asection *const sreloc = elf_section_data(input_section)->sreloc;
            if (sreloc == nullptr || sreloc->contents == nullptr)
              return inconsistent(input_zel, input_section, rel, sym_name,
                                  "no dynamic relocation section");
            const unsigned int out_type =
                r_type == R_386_TLS_LE_32 ? R_386_TLS_TPOFF32 : R_386_TLS_TPOFF;
            const zel_vma place = address_of(input_section) + rel->r_offset;
            if (h != nullptr && h->dynindx != -1) {
              put_rel(output_zel, sreloc, place, static_cast<unsigned long>(h->dynindx), out_type);
              continue;
            }
            put_rel(output_zel, sreloc, place, 0, out_type);
            const zel_vma dtp = dtpoff_base(info);
            relocation = r_type == R_386_TLS_LE_32 ? dtp - relocation : relocation - dtp;
          }
          break;
        default:
          break;
      }
    }

    if (!_zel_elf_x86_final_relocate(output_zel, info, input_zel, input_section, contents, rel,
                                     howto, relocation, 0, h, sym, sec, unresolved_reloc,
                                     sym_name))
      return 0;
  }

  // Relocations removed from a relocatable link's debugging section.
  if (wrel != relend)
    _zel_elf_x86_forget_deleted_relocs(input_section, static_cast<zel_size_type>(relend - wrel));
  return 1;
}

// ---------------------------------------------------------------------------
// Finishing dynamic symbols and sections.

namespace {

// The i386 parts of finishing a dynamic symbol.
struct i386_finishing {
  using table = elf_i386_link_hash_table;
  using entry = elf_i386_link_hash_entry;

  static const elf_i386_plt_layout *plt_layout(zel *output, zel_link_info *, const table *) {
    return static_cast<const elf_i386_backend_data *>(get_elf_backend_data(output)->arch_data)
        ->plt;
  }
  static bool resolved_to_zero(const zel_link_info *info, const entry *eh) {
    return elf_i386_resolved_to_zero(info, eh->has_got_reloc, eh);
  }
  static elf_x86_dynamic_relocs relocs(const table *) { return i386_dynamic_relocs; }
  static bool ordinary_got(unsigned kind) { return !i386_got_any_gd(kind) && !i386_got_ie(kind); }

  // The entry jumps through its GOT slot at its address, or in a
  // position-independent output at its offset from the GOT in %ebx.
  static const char *plt_entry(zel *, zel_link_info *info, table *, entry *eh,
                               const elf_x86_plt_slot &slot, const elf_i386_plt_layout *layout) {
    const elf_link_hash_entry *const h = &eh->elf;
    if (!inside(slot.plt, h->plt.offset, PLT_ENTRY_SIZE) ||
        !inside(slot.gotplt, slot.got_offset, GOT_ENTRY_SIZE))
      return "PLT too small";
    zel_byte *const bytes = slot.plt->contents + h->plt.offset;
    if (!zel_link_pic(info)) {
      std::memcpy(bytes, layout->plt_entry, layout->plt_entry_size);
      zel_putl32(address_of(slot.gotplt) + slot.got_offset, bytes + layout->plt_got_offset);
    } else {
      std::memcpy(bytes, layout->pic_plt_entry, layout->plt_entry_size);
      zel_putl32(slot.got_offset, bytes + layout->plt_got_offset);
    }
    return nullptr;
  }

  // The entry pushes its relocation's offset in ".rel.plt".
  static void lazy_fields(zel *, zel_link_info *, const elf_x86_plt_slot &slot,
                          const elf_link_hash_entry *h, zel_vma index,
                          const elf_i386_plt_layout *layout) {
    zel_byte *const bytes = slot.plt->contents + h->plt.offset;
    zel_putl32(index * REL_SIZE, bytes + layout->plt_reloc_offset);
    zel_putl32(-(h->plt.offset + layout->plt_plt_offset + 4), bytes + layout->plt_plt_offset);
  }

  static const char *plt_got_entry(zel *, zel_link_info *info, table *htab, entry *eh) {
    const elf_link_hash_entry *const h = &eh->elf;
    asection *const plt = htab->plt_got;
    if (plt == nullptr || htab->elf.sgot == nullptr || htab->elf.sgotplt == nullptr ||
        h->got.offset == ALL_ONES || !inside(plt, eh->plt_got.offset, I386_GOT_PLT_ENTRY_SIZE))
      return "no .plt.got entry";
    const zel_vma got = address_of(htab->elf.sgot) + (h->got.offset & ~zel_vma{1});
    zel_byte *const bytes = plt->contents + eh->plt_got.offset;
    if (!zel_link_pic(info)) {
      std::memcpy(bytes, elf_i386_got_plt_entry, I386_GOT_PLT_ENTRY_SIZE);
      zel_putl32(got, bytes + 2);
    } else {
      std::memcpy(bytes, elf_i386_pic_got_plt_entry, I386_GOT_PLT_ENTRY_SIZE);
      zel_putl32(got - address_of(htab->elf.sgotplt), bytes + 2);
    }
    return nullptr;
  }

  static zel_vma ifunc_plt_address(const table *htab, const elf_link_hash_entry *h) {
    return _zel_elf_x86_plt_entry_address(&htab->elf, h);
  }

  static bool fail(zel *output, const elf_link_hash_entry *h, const char *what) {
    _zel_error_handler("%B: cannot finish dynamic symbol `%s': %s", output,
                       h->root.root.string != nullptr ? h->root.root.string : "", what);
    zel_set_error(zel_error_bad_value);
    return false;
  }
};

}  // namespace

bool elf_i386_finish_dynamic_symbol(zel *output_zel, zel_link_info *info, elf_link_hash_entry *h,
                                    Elf_Internal_Sym *sym) {
  return _zel_elf_x86_finish_dynamic_symbol<i386_finishing>(output_zel, info,
                                                            elf_i386_hash_table(info), h, sym);
}

bool elf_i386_output_arch_local_syms(
    zel *, zel_link_info *info, void *,
    int (*)(void *, const char *, Elf_Internal_Sym *, asection *, elf_link_hash_entry *)) {
  return _zel_elf_x86_finish_local_symbols_of(elf_i386_hash_table(info), info,
                                              elf_i386_finish_dynamic_symbol);
}

bool elf_i386_finish_dynamic_sections(zel *output_zel, zel_link_info *info) {
  elf_i386_link_hash_table *const htab = elf_i386_hash_table(info);
  if (htab == nullptr) return false;
  const elf_i386_backend_data *const abed =
      static_cast<const elf_i386_backend_data *>(get_elf_backend_data(output_zel)->arch_data);
  const elf_i386_plt_layout *const layout = abed->plt;
  zel *const dynobj = htab->elf.dynobj;
  asection *const sdyn = dynobj != nullptr ? zel_get_linker_section(dynobj, ".dynamic") : nullptr;
  asection *const srelplt = htab->elf.srelplt;

  if (htab->elf.dynamic_sections_created) {
    if (sdyn == nullptr || htab->elf.sgot == nullptr) {
      _zel_error_handler("%B: dynamic sections missing", output_zel);
      zel_set_error(zel_error_bad_value);
      return false;
    }
    for (zel_byte *p = sdyn->contents; p != nullptr && p + 8 <= sdyn->contents + sdyn->size;
         p += 8) {
      Elf_Internal_Dyn dyn;
      get_elf_backend_data(output_zel)->s->swap_dyn_in(dynobj, p, &dyn);
      switch (dyn.d_tag) {
        case DT_PLTGOT:
          dyn.d_un.d_ptr = address_of(htab->elf.sgotplt);
          break;
        case DT_JMPREL:
          dyn.d_un.d_ptr = address_of(srelplt);
          break;
        case DT_PLTRELSZ:
          dyn.d_un.d_val = srelplt->size;
          break;
        case DT_RELSZ:
          // The PLT relocations are not counted with the others.
          if (srelplt != nullptr) dyn.d_un.d_val -= srelplt->size;
          break;
        case DT_REL:
          if (srelplt != nullptr && srelplt->output_section != nullptr &&
              dyn.d_un.d_ptr == address_of(srelplt))
            dyn.d_un.d_ptr += srelplt->size;
          break;
        default:
          continue;
      }
      get_elf_backend_data(output_zel)->s->swap_dyn_out(output_zel, &dyn, p);
    }
    asection *const splt = htab->elf.splt;
    if (splt != nullptr && splt->size > 0 && splt->contents != nullptr) {
      std::memcpy(splt->contents,
                  zel_link_pic(info) ? layout->pic_plt0_entry : layout->plt0_entry,
                  layout->plt0_entry_size);
      std::memset(splt->contents + layout->plt0_entry_size, abed->plt0_pad_byte,
                  layout->plt_entry_size - layout->plt0_entry_size);
      if (!zel_link_pic(info)) {
        const zel_vma gotplt = address_of(htab->elf.sgotplt);
        zel_putl32(gotplt + 4, splt->contents + layout->plt0_got1_offset);
        zel_putl32(gotplt + 8, splt->contents + layout->plt0_got2_offset);
      }
      elf_section_data(splt->output_section)->this_hdr.sh_entsize = 4;
    }
  }

  return _zel_elf_x86_finish_got_sections(output_zel, info, &htab->elf, sdyn, htab->plt_eh_frame,
                                          GOT_ENTRY_SIZE, elf_i386_finish_dynamic_symbol);
}
