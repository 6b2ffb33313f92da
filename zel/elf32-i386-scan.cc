// The i386 back end before the final link: the relocation scan that counts
// GOT, PLT and dynamic-relocation needs, the GOT-load relaxation, the
// dynamic sections, the adjustment of dynamic symbols and the sizing of the
// GOT, PLT and dynamic relocation sections.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "elf-zel-more.h"
#include "elf-x86.h"
#include "elf-zel-write.h"
#include "elf32-i386.h"
#include "libzel-internal.h"

namespace {

constexpr zel_vma ALL_ONES = ~zel_vma{0};
constexpr zel_vma GOT_ENTRY_SIZE = 4;
constexpr zel_vma REL_SIZE = 8;
constexpr zel_vma PLT_ENTRY_SIZE = 16;

const char *local_name(zel *abfd, elf_i386_link_hash_table *htab, unsigned long r_symndx) {
  Elf_Internal_Sym *const isym = zel_sym_from_r_symndx(&htab->sym_cache, abfd, r_symndx);
  const char *const name =
      isym != nullptr ? zel_elf_sym_name(abfd, &elf_tdata(abfd)->symtab_hdr, isym, nullptr)
                      : nullptr;
  return name != nullptr ? name : "*unknown*";
}

// The number of local symbols that the file's symbol table really holds:
// `sh_info` comes from the file and may claim more.
zel_size_type local_count(const Elf_Internal_Shdr *symtab_hdr) {
  const zel_size_type total =
      symtab_hdr->sh_entsize != 0 ? symtab_hdr->sh_size / symtab_hdr->sh_entsize : 0;
  return symtab_hdr->sh_info < total ? symtab_hdr->sh_info : total;
}

}  // namespace

bool elf_i386_check_relocs(zel *abfd, zel_link_info *info, asection *sec,
                           const Elf_Internal_Rela *relocs) {
  if (zel_link_relocatable(info) || (sec->flags & ALLOC) == 0) return true;
  ZEL_ASSERT(is_elf(abfd) && elf_object_id(abfd) == I386_ELF_DATA);
  elf_i386_link_hash_table *const htab = elf_i386_hash_table(info);
  if (htab == nullptr) {
    sec->sec_flg1 = 1;
    return false;
  }
  // Only the TLS transitions look at the code: a section without such a
  // relocation is not read here (the final link reads it once).
  const auto transition = [](unsigned int r_type) {
    switch (r_type) {
      case R_386_TLS_GD:
      case R_386_TLS_GOTDESC:
      case R_386_TLS_DESC_CALL:
      case R_386_TLS_IE_32:
      case R_386_TLS_IE:
      case R_386_TLS_GOTIE:
      case R_386_TLS_LDM:
        return true;
      default:
        return false;
    }
  };
  zel_byte *contents = elf_section_data(sec)->this_hdr.contents;
  const bool read_here =
      contents == nullptr &&
      std::any_of(relocs, relocs + sec->reloc_count, [&](const Elf_Internal_Rela &r) {
        return transition(static_cast<unsigned int>(r.r_info & 0xff));
      });
  if (read_here && !zel_malloc_and_get_section(abfd, sec, &contents)) {
    sec->sec_flg1 = 1;
    return false;
  }
  auto fail = [&]() {
    if (read_here) std::free(contents);
    sec->sec_flg1 = 1;
    return false;
  };

  Elf_Internal_Shdr *const symtab_hdr = &elf_tdata(abfd)->symtab_hdr;
  elf_link_hash_entry **const sym_hashes = elf_tdata(abfd)->sym_hashes;
  const std::size_t num_syms =
      symtab_hdr->sh_entsize != 0 ? symtab_hdr->sh_size / symtab_hdr->sh_entsize : 0;
  const zel_size_type nlocals = local_count(symtab_hdr);
  asection *sreloc = nullptr;
  const Elf_Internal_Rela *const rel_end = relocs + sec->reloc_count;
  elf_x86_local_types types;

  for (const Elf_Internal_Rela *rel = relocs; rel < rel_end; ++rel) {
    const unsigned long r_symndx = ELF32_R_SYM(rel->r_info);
    unsigned int r_type = static_cast<unsigned int>(ELF32_R_TYPE(rel->r_info));
    if (r_symndx >= num_syms) {
      _zel_error_handler("%B: bad symbol index: %d", abfd, static_cast<int>(r_symndx));
      return fail();
    }
    Elf_Internal_Sym *isym = nullptr;
    elf_link_hash_entry *h = nullptr;
    if (r_symndx < symtab_hdr->sh_info) {
      if (r_symndx >= nlocals) {
        _zel_error_handler("%B: bad symbol index: %d", abfd, static_cast<int>(r_symndx));
        return fail();
      }
      if (!_zel_elf_x86_scan_local(abfd, &htab->sym_cache, &types, r_symndx, &isym, &h,
                                   [&] { return elf_i386_get_local_sym_hash(htab, abfd, rel, true); }))
        return fail();
    } else if (sym_hashes != nullptr) {
      h = sym_hashes[r_symndx - symtab_hdr->sh_info];
      if (h != nullptr) h = elf_link_follow(h);
    }

    elf_i386_link_hash_entry *const eh = h != nullptr ? elf_i386_hash_entry(h) : nullptr;
    if (h != nullptr) {
      if (r_type == R_386_GOTOFF) eh->gotoff_ref = 1;
      switch (r_type) {
        case R_386_GOTOFF:
        case R_386_32:
        case R_386_PC32:
        case R_386_PLT32:
        case R_386_GOT32:
        case R_386_GOT32X:
          if (htab->elf.dynobj == nullptr) htab->elf.dynobj = abfd;
          if (h->type == STT_GNU_IFUNC && !_zel_elf_create_ifunc_sections(htab->elf.dynobj, info))
            return fail();
          break;
        default:
          break;
      }
      h->ref_regular = 1;
      h->root.non_ir_ref = 1;
      if (h->type == STT_GNU_IFUNC)
        elf_tdata(info->output_zel)->has_gnu_symbols =
            static_cast<elf_gnu_symbols>(elf_tdata(info->output_zel)->has_gnu_symbols |
                                         elf_gnu_symbol_ifunc);
    }

    // Other types have no transition: the call would return at once.
    if (transition(r_type) &&
        !elf_i386_tls_transition(info, abfd, sec, contents, symtab_hdr, sym_hashes, &r_type,
                                 I386_GOT_UNKNOWN, rel, rel_end, h, r_symndx, false))
      return fail();

    bool do_got = false, do_got_create = false, do_reloc = false, do_count = false;
    bool size_reloc = false;
    bool skip_plt_got = false;
    switch (r_type) {
      case R_386_TLS_LDM:
        htab->tls_ldm_got.refcount += 1;
        do_got_create = true;
        break;
      case R_386_PLT32:
        if (h == nullptr) {
          skip_plt_got = true;
          break;
        }
        eh->has_got_reloc = 1;
        h->needs_plt = 1;
        h->plt.refcount += 1;
        break;
      case R_386_SIZE32:
        size_reloc = true;
        do_count = true;
        break;
      case R_386_TLS_IE_32:
      case R_386_TLS_IE:
      case R_386_TLS_GOTIE:
        if (!zel_link_executable(info)) info->flags |= DF_STATIC_TLS;
        [[fallthrough]];
      case R_386_GOT32:
      case R_386_GOT32X:
      case R_386_TLS_GD:
      case R_386_TLS_GOTDESC:
      case R_386_TLS_DESC_CALL:
        do_got = true;
        break;
      case R_386_GOTOFF:
        // The address of an IFUNC in code is its PLT entry.
        if (h != nullptr && h->type == STT_GNU_IFUNC) {
          h->plt.refcount += 1;
          h->pointer_equality_needed = 1;
        }
        do_got_create = true;
        break;
      case R_386_GOTPC:
        do_got_create = true;
        break;
      case R_386_TLS_LE:
      case R_386_TLS_LE_32:
        if (eh != nullptr) eh->has_got_reloc = 1;
        if (zel_link_executable(info)) break;
        info->flags |= DF_STATIC_TLS;
        do_reloc = true;
        break;
      case R_386_32:
      case R_386_PC32:
        if (eh != nullptr && (sec->flags & CODE) != 0) eh->has_non_got_reloc = 1;
        do_reloc = true;
        break;
      case R_386_GNU_VTINHERIT:
        if (!zel_elf_gc_record_vtinherit(abfd, sec, h, rel->r_offset)) return fail();
        break;
      case R_386_GNU_VTENTRY:
        ZEL_ASSERT(h != nullptr);
        if (h != nullptr && !zel_elf_gc_record_vtentry(abfd, sec, h, rel->r_offset))
          return fail();
        break;
      default:
        break;
    }
    if (skip_plt_got) continue;

    if (do_got) {
      unsigned tls_type;
      switch (r_type) {
        case R_386_TLS_GD: tls_type = I386_GOT_TLS_GD; break;
        case R_386_TLS_GOTDESC:
        case R_386_TLS_DESC_CALL: tls_type = I386_GOT_TLS_GDESC; break;
        case R_386_TLS_IE_32:
          tls_type = ELF32_R_TYPE(rel->r_info) == R_386_TLS_IE_32 ? I386_GOT_TLS_IE_NEG
                                                                  : I386_GOT_TLS_IE;
          break;
        case R_386_TLS_IE:
        case R_386_TLS_GOTIE: tls_type = I386_GOT_TLS_IE_POS; break;
        default: tls_type = I386_GOT_NORMAL; break;
      }
      unsigned old_tls_type;
      if (h != nullptr) {
        h->got.refcount += 1;
        old_tls_type = eh->tls_type;
      } else {
        zel_signed_vma *local_got_refcounts = elf_tdata(abfd)->local_got.refcounts;
        if (local_got_refcounts == nullptr) {
          // One block: the counts, the descriptor offsets, the kinds; sized
          // by the locals the symbol table really holds.
          const zel_size_type n = nlocals;
          const zel_size_type size = n * (sizeof(zel_signed_vma) + sizeof(zel_vma) + 1);
          local_got_refcounts = static_cast<zel_signed_vma *>(zel_zalloc(abfd, size));
          if (local_got_refcounts == nullptr) return fail();
          elf_tdata(abfd)->local_got.refcounts = local_got_refcounts;
          elf_i386_tdata(abfd)->local_tlsdesc_gotent =
              reinterpret_cast<zel_vma *>(local_got_refcounts + n);
          elf_i386_tdata(abfd)->local_got_tls_type =
              reinterpret_cast<char *>(local_got_refcounts + 2 * n);
        }
        local_got_refcounts[r_symndx] += 1;
        old_tls_type =
            static_cast<unsigned char>(elf_i386_tdata(abfd)->local_got_tls_type[r_symndx]);
      }
      if (i386_got_ie(old_tls_type) && i386_got_ie(tls_type)) {
        tls_type |= old_tls_type;
      } else if (old_tls_type != tls_type && old_tls_type != I386_GOT_UNKNOWN &&
                 (!i386_got_any_gd(old_tls_type) || !i386_got_ie(tls_type))) {
        if (i386_got_ie(old_tls_type) && i386_got_any_gd(tls_type)) {
          tls_type = old_tls_type;
        } else if (i386_got_any_gd(old_tls_type) && i386_got_any_gd(tls_type)) {
          tls_type |= old_tls_type;
        } else {
          const char *const name =
              h != nullptr ? h->root.root.string : local_name(abfd, htab, r_symndx);
          _zel_error_handler("%B: `%s' accessed both as normal and thread local symbol", abfd,
                             name);
          zel_set_error(zel_error_bad_value);
          return fail();
        }
      }
      if (old_tls_type != tls_type) {
        if (eh != nullptr)
          eh->tls_type = static_cast<unsigned char>(tls_type);
        else
          elf_i386_tdata(abfd)->local_got_tls_type[r_symndx] = static_cast<char>(tls_type);
      }
      do_got_create = true;
    }

    if (do_got_create) {
      if (htab->elf.sgot == nullptr) {
        if (htab->elf.dynobj == nullptr) htab->elf.dynobj = abfd;
        if (!_zel_elf_create_got_section(htab->elf.dynobj, info)) return fail();
      }
      if (r_type != R_386_TLS_IE) {
        if (eh != nullptr) eh->has_got_reloc = 1;
      } else {
        if (eh != nullptr) eh->has_got_reloc = 1;
        if (!zel_link_executable(info)) {
          info->flags |= DF_STATIC_TLS;
          do_reloc = true;
        }
      }
    }

    if (do_reloc) {
      if (h != nullptr && (zel_link_executable(info) || h->type == STT_GNU_IFUNC)) {
        h->non_got_ref = 1;
        if (!h->def_regular || (sec->flags & (CODE | READONLY)) != 0) h->plt.refcount += 1;
        if (r_type == R_386_PC32) {
          if ((sec->flags & CODE) == 0) h->pointer_equality_needed = 1;
        } else {
          h->pointer_equality_needed = 1;
          if (r_type == R_386_32 && (sec->flags & READONLY) == 0) eh->func_pointer_refcount += 1;
        }
      }
      do_count = true;
    }

    if (do_count) {
      const bool pic = zel_link_pic(info);
      const bool need =
          (pic && (r_type != R_386_PC32 ||
                   (h != nullptr && (!(info->type == type_pie || elf_link_symbolic(h, info)) ||
                                     h->root.type == zel_link_hash_defweak || !h->def_regular)))) ||
          (!pic && h != nullptr &&
           ((h->type == STT_GNU_IFUNC && r_type == R_386_32 && (sec->flags & CODE) == 0) ||
            h->root.type == zel_link_hash_defweak || !h->def_regular));
      if (need) {
        if (sreloc == nullptr) {
          if (htab->elf.dynobj == nullptr) htab->elf.dynobj = abfd;
          sreloc = _zel_elf_make_dynamic_reloc_section(sec, htab->elf.dynobj, 2, abfd, false);
          if (sreloc == nullptr) return fail();
        }
        elf_dyn_relocs **head;
        if (h != nullptr) {
          head = &eh->dyn_relocs;
          htab->globals_have_dyn_relocs = true;
        } else {
          Elf_Internal_Sym *const lsym = zel_sym_from_r_symndx(&htab->sym_cache, abfd, r_symndx);
          if (lsym == nullptr) return fail();
          asection *s = zel_section_from_elf_index(abfd, lsym->st_shndx);
          if (s == nullptr) s = sec;
          head = reinterpret_cast<elf_dyn_relocs **>(&elf_section_data(s)->local_dynrel);
          elf_i386_tdata(abfd)->sections_to_size = true;
        }
        elf_dyn_relocs *p = *head;
        if (p == nullptr || p->sec != sec) {
          p = static_cast<elf_dyn_relocs *>(zel_alloc(htab->elf.dynobj, sizeof(elf_dyn_relocs)));
          if (p == nullptr) return fail();
          p->next = *head;
          *head = p;
          p->sec = sec;
          p->count = 0;
          p->pc_count = 0;
        }
        p->count += 1;
        if (r_type == R_386_PC32 || size_reloc) p->pc_count += 1;
      }
    }

    if (h != nullptr && h->plt.refcount > 0 &&
        (((info->flags & DF_BIND_NOW) != 0 && !h->pointer_equality_needed) ||
         h->got.refcount > 0) &&
        htab->plt_got == nullptr) {
      if (htab->elf.dynobj == nullptr) htab->elf.dynobj = abfd;
      const elf_backend_data *const bed = get_elf_backend_data(info->output_zel);
      htab->plt_got = zel_make_section_anyway_with_flags(
          htab->elf.dynobj, ".plt.got", bed->dynamic_sec_flags | ALLOC | LOAD | READONLY | CODE);
      if (htab->plt_got == nullptr) return fail();
      htab->plt_got->alignment_power = 3;
    }
    if (r_type == R_386_GOT32X && (h == nullptr || h->type != STT_GNU_IFUNC)) {
      sec->sec_flg0 = 1;
      elf_i386_tdata(abfd)->sections_to_size = true;
    }
  }

  if (read_here) {
    if (info->keep_memory)
      elf_section_data(sec)->this_hdr.contents = contents;
    else
      std::free(contents);
  }
  return true;
}

// ---------------------------------------------------------------------------
// GOT-load relaxation.

namespace {

// One `R_386_GOT32X` load; `h` is null for a local symbol.
bool convert_load_reloc(zel *abfd, asection *sec, elf_x86_section_bytes *bytes,
                        Elf_Internal_Rela *irel, elf_link_hash_entry *h, bool *converted,
                        zel_link_info *link_info) {
  elf_i386_link_hash_table *const htab = elf_i386_hash_table(link_info);
  const zel_vma roff = irel->r_offset;
  // The opcode and ModRM bytes before the field, and the field itself,
  // must lie in the section before anything is read.
  if (roff < 2 || roff > sec->size || sec->size - roff < 4) return true;
  zel_byte *const contents = _zel_elf_x86_section_bytes(bytes);
  if (contents == nullptr) return false;
  if (zel_getl32(contents + roff) != 0) return true;

  const bool is_pic = zel_link_pic(link_info);
  unsigned modrm = contents[roff - 1];
  const bool baseless = (modrm & 0xc7) == 0x05;
  bool to_reloc_32 = !is_pic || baseless;
  const unsigned long r_symndx = ELF32_R_SYM(irel->r_info);
  if (baseless && is_pic) {
    const char *const name =
        h != nullptr ? h->root.root.string : local_name(abfd, htab, r_symndx);
    _zel_error_handler("%B: direct GOT relocation R_386_GOT32X against `%s' without base "
                       "register can not be used when making a shared object",
                       abfd, name);
    zel_set_error(zel_error_bad_value);
    return false;
  }
  unsigned opcode = contents[roff - 2];
  bool branch;
  if (h == nullptr) {
    branch = opcode == 0xff;
  } else if (elf_i386_resolved_to_zero(link_info, true, elf_i386_hash_entry(h))) {
    if (opcode == 0xff) {
      if (is_pic) return true;
      branch = true;
    } else {
      branch = false;
      to_reloc_32 = true;
    }
  } else if (opcode == 0xff) {
    if (!elf_link_is_defined(h) || !_zel_elf_symbol_refs_local_p(h, link_info, false))
      return true;
    branch = true;
  } else {
    if (h == htab->elf.hdynamic) return true;
    if (!((h->def_regular || elf_link_is_defined(h)) &&
          _zel_elf_symbol_refs_local_p(h, link_info, false)))
      return true;
    branch = false;
  }

  unsigned int r_type;
  if (branch) {
    zel_byte nop;
    zel_vma nop_offset;
    if (modrm == 0x15 || (modrm & 0xf8) == 0x90) {
      opcode = 0xe8;
      if (h != nullptr && elf_i386_hash_entry(h)->tls_get_addr == 1) {
        nop = 0x67;
        nop_offset = roff - 2;
      } else if (link_info->call_nop_as_suffix) {
        // The suffix no-op lands after the field: it must fit too.
        if (sec->size - roff < 5) return true;
        nop = link_info->call_nop_byte;
        nop_offset = roff + 3;
        irel->r_offset -= 1;
      } else {
        nop = link_info->call_nop_byte;
        nop_offset = roff - 2;
      }
    } else {
      if (sec->size - roff < 5) return true;
      opcode = 0xe9;
      nop = 0x90;
      nop_offset = roff + 3;
      irel->r_offset -= 1;
    }
    contents[nop_offset] = nop;
    contents[irel->r_offset - 1] = static_cast<zel_byte>(opcode);
    zel_putl32(static_cast<zel_vma>(-4), contents + irel->r_offset);
    r_type = R_386_PC32;
  } else {
    if (opcode == 0x8b) {
      if (to_reloc_32) {
        modrm = 0xc0 | ((modrm & 0x38) >> 3);
        opcode = 0xc7;
        r_type = R_386_32;
      } else {
        opcode = 0x8d;
        r_type = R_386_GOTOFF;
      }
    } else {
      if (!to_reloc_32) return true;
      if (opcode == 0x85) {
        modrm = 0xc0 | ((modrm & 0x38) >> 3);
        opcode = 0xf7;
      } else {
        modrm = 0xc0 | ((modrm & 0x38) >> 3) | (opcode & 0x3c);
        opcode = 0x81;
      }
      r_type = R_386_32;
    }
    contents[roff - 1] = static_cast<zel_byte>(modrm);
    contents[roff - 2] = static_cast<zel_byte>(opcode);
  }
  irel->r_info = ELF32_R_INFO(r_symndx, r_type);
  *converted = true;
  return true;
}

}  // namespace

bool elf_i386_convert_load(zel *abfd, asection *sec, zel_link_info *link_info) {
  static constexpr elf_x86_convert_load_ops ops = {
      .relaxable = [](unsigned int r_type) { return r_type == R_386_GOT32X; },
      .r_sym = [](zel_link_info *, zel_vma r_info) -> unsigned long { return ELF32_R_SYM(r_info); },
      .local_entry = [](zel_link_info *info, zel *input, const Elf_Internal_Rela *rel) {
        return elf_i386_get_local_sym_hash(elf_i386_hash_table(info), input, rel, false);
      },
      .convert = convert_load_reloc,
  };
  if (elf_hash_table(link_info) != nullptr && elf_i386_hash_table(link_info) == nullptr)
    return false;
  return _zel_elf_x86_convert_load(abfd, sec, link_info, ops);
}

// ---------------------------------------------------------------------------
// Dynamic sections and the adjustment of symbols.

bool elf_i386_create_dynamic_sections(zel *dynobj, zel_link_info *info) {
  if (!_zel_elf_create_dynamic_sections(dynobj, info)) return false;
  elf_i386_link_hash_table *const htab = elf_i386_hash_table(info);
  if (htab == nullptr) return false;
  if (zel_link_executable(info) && !info->nointerp) {
    static const char default_interpreter[] = "/usr/lib/libc.so.1";
    asection *const s = zel_get_linker_section(dynobj, ".interp");
    if (s == nullptr) zel_abort();
    s->size = sizeof default_interpreter;
    s->contents = reinterpret_cast<zel_byte *>(const_cast<char *>(default_interpreter));
    htab->interp = s;
  }
  htab->sdynbss = zel_get_linker_section(dynobj, ".dynbss");
  if (htab->sdynbss == nullptr) zel_abort();
  const elf_backend_data *const bed = get_elf_backend_data(dynobj);
  if (zel_link_executable(info)) {
    htab->srelbss = zel_get_linker_section(dynobj, ".rel.bss");
    if (htab->srelbss == nullptr) {
      htab->srelbss = zel_make_section_anyway_with_flags(dynobj, ".rel.bss",
                                                         bed->dynamic_sec_flags | READONLY);
      if (htab->srelbss == nullptr) return false;
      htab->srelbss->alignment_power = 2;
      elf_section_data(htab->srelbss)->this_hdr.sh_type = SHT_REL;
    }
  }
  if (!info->no_vyn_generated_unwind_info && htab->plt_eh_frame == nullptr &&
      htab->elf.splt != nullptr) {
    htab->plt_eh_frame =
        zel_make_section_anyway_with_flags(dynobj, ".eh_frame", bed->dynamic_sec_flags | READONLY);
    if (htab->plt_eh_frame == nullptr) return false;
    htab->plt_eh_frame->alignment_power = 2;
  }
  return true;
}

bool elf_i386_always_size_sections(zel *output, zel_link_info *info) {
  elf_i386_link_hash_table *const htab = elf_i386_hash_table(info);
  if (htab == nullptr) return false;
  return _zel_elf_x86_always_size_sections(output, info, &htab->elf, &htab->tls_module_base);
}

bool elf_i386_adjust_dynamic_symbol(zel_link_info *info, elf_link_hash_entry *h) {
  elf_i386_link_hash_entry *const eh = elf_i386_hash_entry(h);
  if (_zel_elf_x86_adjust_function(info, h, &eh->dyn_relocs, false)) return true;
  h->plt.offset = ALL_ONES;
  if (h->u.weakdef != nullptr) {
    elf_link_hash_entry *const w = h->u.weakdef;
    ZEL_ASSERT(elf_link_is_defined(w));
    h->root.u.def.section = w->root.u.def.section;
    h->root.u.def.value = w->root.u.def.value;
    h->non_got_ref = w->non_got_ref;
    return true;
  }
  if (!zel_link_executable(info)) return true;
  if (!h->non_got_ref && !eh->gotoff_ref) return true;
  if (info->nocopyreloc) {
    h->non_got_ref = 0;
    return true;
  }
  if (!eh->gotoff_ref) {
    if (!_zel_elf_x86_readonly_dynrelocs(eh->dyn_relocs)) {
      h->non_got_ref = 0;
      return true;
    }
  }
  elf_i386_link_hash_table *const htab = elf_i386_hash_table(info);
  if (htab == nullptr) return false;
  if ((h->root.u.def.section->flags & ALLOC) != 0 && h->size != 0) {
    if (htab->srelbss == nullptr) zel_abort();
    htab->srelbss->size += REL_SIZE;
    h->needs_copy = 1;
  }
  return _zel_elf_adjust_dynamic_copy(info, h, htab->sdynbss);
}

// ---------------------------------------------------------------------------
// Sizing.

namespace {

elf_dyn_relocs *entry_dyn_relocs(elf_link_hash_entry *h) {
  return elf_i386_hash_entry(h)->dyn_relocs;
}

// A descriptor slot in ".got.plt", after the jump slots counted so far.
zel_vma take_descriptor(elf_i386_link_hash_table *htab) {
  const zel_vma at = htab->elf.sgotplt->size - htab->elf.srelplt->reloc_count * GOT_ENTRY_SIZE;
  htab->elf.sgotplt->size += 8;
  return at;
}

bool allocate_dynrelocs(elf_link_hash_entry *h, zel_link_info *info) {
  if (h->root.type == zel_link_hash_indirect) return true;
  elf_i386_link_hash_table *const htab = elf_i386_hash_table(info);
  if (htab == nullptr) return false;
  elf_i386_link_hash_entry *const eh = elf_i386_hash_entry(h);
  const bool resolved = elf_i386_resolved_to_zero(info, eh->has_got_reloc, eh);

  if (h->type != STT_FUNC) eh->func_pointer_refcount = 0;
  if (htab->plt_got != nullptr && h->type != STT_GNU_IFUNC && !h->pointer_equality_needed &&
      h->plt.refcount > 0 && h->got.refcount > 0) {
    h->plt.offset = ALL_ONES;
    eh->plt_got.refcount = 1;
  }

  if (h->type == STT_GNU_IFUNC && h->def_regular)
    return _zel_elf_allocate_ifunc_dyn_relocs(info, h, &eh->dyn_relocs,
                                              &htab->readonly_dynrelocs_against_ifunc,
                                              PLT_ENTRY_SIZE, PLT_ENTRY_SIZE, GOT_ENTRY_SIZE, true);

  if (htab->elf.dynamic_sections_created &&
      (h->plt.refcount > eh->func_pointer_refcount || eh->plt_got.refcount > 0)) {
    eh->func_pointer_refcount = 0;
    if ((info->flags & DF_BIND_NOW) != 0 && !h->pointer_equality_needed) {
      h->plt.offset = ALL_ONES;
      h->got.refcount = 1;
      eh->plt_got.refcount = 1;
    }
    const bool use_plt_got = eh->plt_got.refcount > 0;
    if (!_zel_elf_x86_record_dynamic(info, h, resolved)) return false;
    if (zel_link_pic(info) || (!h->forced_local && h->dynindx != -1)) {
      asection *const s = htab->elf.splt;
      asection *const got_s = htab->plt_got;
      if (s->size == 0) s->size = PLT_ENTRY_SIZE;
      if (use_plt_got)
        eh->plt_got.offset = got_s->size;
      else
        h->plt.offset = s->size;
      if (!zel_link_pic(info) && !h->def_regular) {
        // Function pointers of the executable compare equal with the
        // address that the shared objects see.
        h->root.u.def.section = use_plt_got ? got_s : s;
        h->root.u.def.value = use_plt_got ? eh->plt_got.offset : h->plt.offset;
      }
      if (use_plt_got) {
        got_s->size += I386_GOT_PLT_ENTRY_SIZE;
      } else {
        s->size += PLT_ENTRY_SIZE;
        htab->elf.sgotplt->size += GOT_ENTRY_SIZE;
        if (!resolved) {
          htab->elf.srelplt->size += REL_SIZE;
          htab->elf.srelplt->reloc_count++;
        }
      }
    } else {
      eh->plt_got.offset = ALL_ONES;
      h->plt.offset = ALL_ONES;
      h->needs_plt = 0;
    }
  } else {
    eh->plt_got.offset = ALL_ONES;
    h->plt.offset = ALL_ONES;
    h->needs_plt = 0;
  }

  eh->tlsdesc_got = ALL_ONES;
  const unsigned tls_type = eh->tls_type;
  if (h->got.refcount > 0 && zel_link_executable(info) && h->dynindx == -1 &&
      i386_got_ie(tls_type)) {
    h->got.offset = ALL_ONES;
  } else if (h->got.refcount > 0) {
    if (!_zel_elf_x86_record_dynamic(info, h, resolved)) return false;
    if (i386_got_gdesc(tls_type)) {
      eh->tlsdesc_got = take_descriptor(htab);
      h->got.offset = ALL_ONES - 1;
    }
    if (tls_type != I386_GOT_TLS_GDESC) {
      asection *const s = htab->elf.sgot;
      h->got.offset = s->size;
      s->size += GOT_ENTRY_SIZE;
      if (i386_got_gd(tls_type) || tls_type == I386_GOT_TLS_IE_BOTH) s->size += GOT_ENTRY_SIZE;
    }
    const bool dyn = htab->elf.dynamic_sections_created;
    asection *const srelgot = htab->elf.srelgot;
    if (tls_type == I386_GOT_TLS_IE_BOTH)
      srelgot->size += 2 * REL_SIZE;
    else if ((i386_got_gd(tls_type) && h->dynindx == -1) || i386_got_ie(tls_type))
      srelgot->size += REL_SIZE;
    else if (i386_got_gd(tls_type))
      srelgot->size += 2 * REL_SIZE;
    else if (!i386_got_gdesc(tls_type) &&
             ((ELF_ST_VISIBILITY(h->other) == STV_DEFAULT && !resolved) ||
              h->root.type != zel_link_hash_undefweak) &&
             (zel_link_pic(info) || (dyn && !h->forced_local && h->dynindx != -1)))
      srelgot->size += REL_SIZE;
    if (i386_got_gdesc(tls_type)) htab->elf.srelplt->size += REL_SIZE;
  } else {
    h->got.offset = ALL_ONES;
  }

  if (eh->dyn_relocs == nullptr) return true;
  if (zel_link_pic(info)) {
    if (_zel_elf_symbol_refs_local_p(h, info, true)) {
      for (elf_dyn_relocs **pp = &eh->dyn_relocs; *pp != nullptr;) {
        elf_dyn_relocs *const p = *pp;
        p->count -= p->pc_count;
        p->pc_count = 0;
        if (p->count == 0)
          *pp = p->next;
        else
          pp = &p->next;
      }
    }
    if (eh->dyn_relocs != nullptr && h->root.type == zel_link_hash_undefweak) {
      if (ELF_ST_VISIBILITY(h->other) != STV_DEFAULT || resolved) {
        if (h->non_got_ref) {
          // Only the PC-relative ones stay.
          for (elf_dyn_relocs **pp = &eh->dyn_relocs; *pp != nullptr;) {
            elf_dyn_relocs *const p = *pp;
            if (p->pc_count == 0) {
              *pp = p->next;
            } else {
              p->count = p->pc_count;
              pp = &p->next;
            }
          }
          if (eh->dyn_relocs != nullptr && !zel_elf_link_record_dynamic_symbol(info, h))
            return false;
        } else {
          eh->dyn_relocs = nullptr;
        }
      } else if (h->dynindx == -1 && !h->forced_local &&
                 !zel_elf_link_record_dynamic_symbol(info, h)) {
        return false;
      }
    }
  } else if (!_zel_elf_x86_keep_executable_dynrelocs(&htab->elf, info, h, &eh->dyn_relocs,
                                                     &eh->func_pointer_refcount, resolved)) {
    return false;
  }
  _zel_elf_x86_size_dynrelocs(eh->dyn_relocs, REL_SIZE);
  return true;
}

}  // namespace

bool elf_i386_size_dynamic_sections(zel *output, zel_link_info *info) {
  elf_i386_link_hash_table *const htab = elf_i386_hash_table(info);
  if (htab == nullptr) return false;
  zel *const dynobj = htab->elf.dynobj;
  if (dynobj == nullptr) zel_abort();
  const elf_backend_data *const bed = get_elf_backend_data(output);
  const elf_i386_backend_data *const abed =
      static_cast<const elf_i386_backend_data *>(bed->arch_data);

  for (zel *ibfd = info->input_zels; ibfd != nullptr; ibfd = ibfd->link.next) {
    if (!is_elf(ibfd) || elf_object_id(ibfd) != I386_ELF_DATA) continue;
    // The walk converts loads and counts local dynamic relocations, which
    // only the sections of a file that the scan marked may have.
    for (asection *s = elf_i386_tdata(ibfd)->sections_to_size ? ibfd->sections : nullptr;
         s != nullptr; s = s->next) {
      if (!elf_i386_convert_load(ibfd, s, info)) return false;
      for (auto *p = static_cast<elf_dyn_relocs *>(elf_section_data(s)->local_dynrel);
           p != nullptr; p = p->next) {
        if (!zel_is_abs_section(p->sec) && p->sec->output_section != nullptr &&
            zel_is_abs_section(p->sec->output_section))
          continue;
        if (p->count == 0) continue;
        asection *const srel = elf_section_data(p->sec)->sreloc;
        if (srel != nullptr) srel->size += p->count * REL_SIZE;
        if (p->sec->output_section != nullptr &&
            (p->sec->output_section->flags & READONLY) != 0 && (info->flags & DF_TEXTREL) == 0) {
          info->flags |= DF_TEXTREL;
          if ((info->warn_shared_textrel && zel_link_pic(info)) || info->error_textrel)
            info->callbacks->einfo("%P: %B: warning: relocation in readonly section `%A'\n",
                                   p->sec->owner, p->sec);
        }
      }
    }

    zel_signed_vma *local_got = elf_tdata(ibfd)->local_got.refcounts;
    if (local_got == nullptr) continue;
    // The block was sized by the locals the table holds.
    const zel_size_type locsymcount = local_count(&elf_tdata(ibfd)->symtab_hdr);
    char *local_tls_type = elf_i386_tdata(ibfd)->local_got_tls_type;
    zel_vma *local_tlsdesc_gotent = elf_i386_tdata(ibfd)->local_tlsdesc_gotent;
    asection *const s = htab->elf.sgot;
    asection *const srel = htab->elf.srelgot;
    for (zel_size_type i = 0; i < locsymcount;
         ++i, ++local_got, ++local_tls_type, ++local_tlsdesc_gotent) {
      *local_tlsdesc_gotent = ALL_ONES;
      if (*local_got <= 0) {
        *reinterpret_cast<zel_vma *>(local_got) = ALL_ONES;
        continue;
      }
      const unsigned kind = static_cast<unsigned char>(*local_tls_type);
      zel_vma offset = 0;
      if (i386_got_gdesc(kind)) {
        *local_tlsdesc_gotent = take_descriptor(htab);
        offset = ALL_ONES - 1;
      }
      if (kind != I386_GOT_TLS_GDESC) {
        offset = s->size;
        s->size += GOT_ENTRY_SIZE;
        if (i386_got_gd(kind) || kind == I386_GOT_TLS_IE_BOTH) s->size += GOT_ENTRY_SIZE;
      }
      if (zel_link_pic(info) || i386_got_any_gd(kind) || i386_got_ie(kind)) {
        if (kind == I386_GOT_TLS_IE_BOTH)
          srel->size += 2 * REL_SIZE;
        else if (i386_got_gd(kind) || !i386_got_gdesc(kind))
          srel->size += REL_SIZE;
        if (i386_got_gdesc(kind)) htab->elf.srelplt->size += REL_SIZE;
      }
      *reinterpret_cast<zel_vma *>(local_got) = offset;
    }
  }

  if (htab->tls_ldm_got.refcount > 0) {
    htab->tls_ldm_got.offset = htab->elf.sgot->size;
    htab->elf.sgot->size += 2 * GOT_ENTRY_SIZE;
    htab->elf.srelgot->size += REL_SIZE;
  } else {
    htab->tls_ldm_got.offset = ALL_ONES;
  }

  elf_x86_dynreloc_globals dyn_globals{entry_dyn_relocs, {}, false};
  if (!_zel_elf_x86_allocate_dynrelocs(&htab->elf, htab->loc_hash_table, info, allocate_dynrelocs,
                                       _zel_elf_x86_allocates_in_order<elf_i386_hash_entry>,
                                       _zel_elf_x86_settle_table<elf_i386_hash_entry>,
                                       htab->elf.dynamic_sections_created &&
                                               htab->globals_have_dyn_relocs
                                           ? &dyn_globals
                                           : nullptr))
    return false;

  if (htab->elf.srelplt != nullptr) {
    htab->next_tls_desc_index = htab->elf.srelplt->reloc_count;
    htab->sgotplt_jump_table_size = htab->next_tls_desc_index * GOT_ENTRY_SIZE;
    htab->next_irelative_index = htab->elf.srelplt->reloc_count - 1;
  } else if (htab->elf.irelplt != nullptr) {
    htab->next_irelative_index = htab->elf.irelplt->reloc_count - 1;
  }

  auto empty = [](const asection *s) { return s == nullptr || s->size == 0; };
  if (htab->elf.sgotplt != nullptr) {
    if ((htab->elf.hgot == nullptr || !htab->elf.hgot->ref_regular_nonweak) &&
        htab->elf.sgotplt->size == bed->got_header_size && empty(htab->elf.splt) &&
        empty(htab->elf.sgot) && empty(htab->elf.iplt) && empty(htab->elf.igotplt))
      htab->elf.sgotplt->size = 0;
  }

  if (htab->plt_eh_frame != nullptr && !empty(htab->elf.splt) &&
      htab->elf.splt->output_section != nullptr &&
      !zel_is_abs_section(htab->elf.splt->output_section) && _zel_elf_eh_frame_present(info))
    htab->plt_eh_frame->size = abed->plt->eh_frame_plt_size;

  bool relocs = false;
  for (asection *s = dynobj->sections; s != nullptr; s = s->next) {
    if ((s->flags & LINKER_CREATED) == 0) continue;
    bool strippable;
    if (s == htab->elf.splt || s == htab->elf.sgot) {
      strippable = htab->elf.hplt == nullptr;
    } else if (s == htab->elf.sgotplt || s == htab->elf.iplt || s == htab->elf.igotplt ||
               s == htab->plt_got || s == htab->plt_eh_frame || s == htab->sdynbss) {
      strippable = true;
    } else if (std::strncmp(s->name, ".rel", 4) == 0) {
      if (s->size != 0 && s != htab->elf.srelplt && s != htab->srelplt2) relocs = true;
      // Counts the relocations emitted from here on.
      if (s != htab->elf.srelplt) s->reloc_count = 0;
      strippable = true;
    } else {
      continue;
    }
    if (s->size == 0) {
      if (strippable) s->flags |= EXCLUDE;
      continue;
    }
    if ((s->flags & CONTENTS) == 0) continue;
    s->contents = static_cast<zel_byte *>(zel_zalloc(dynobj, s->size));
    if (s->contents == nullptr) return false;
  }

  if (htab->plt_eh_frame != nullptr && htab->plt_eh_frame->contents != nullptr) {
    std::memcpy(htab->plt_eh_frame->contents, abed->plt->eh_frame_plt,
                abed->plt->eh_frame_plt_size);
    zel_putl32(htab->elf.splt->size, htab->plt_eh_frame->contents + 36);
  }

  if (htab->elf.dynamic_sections_created) {
    if (zel_link_executable(info) && !_zel_elf_add_dynamic_entry(info, DT_DEBUG, 0)) return false;
    if (!empty(htab->elf.splt)) {
      if (!_zel_elf_add_dynamic_entry(info, DT_PLTGOT, 0)) return false;
      if (!empty(htab->elf.srelplt) &&
          (!_zel_elf_add_dynamic_entry(info, DT_PLTRELSZ, 0) ||
           !_zel_elf_add_dynamic_entry(info, DT_PLTREL, DT_REL) ||
           !_zel_elf_add_dynamic_entry(info, DT_JMPREL, 0)))
        return false;
    }
    if (relocs) {
      if (!_zel_elf_add_dynamic_entry(info, DT_REL, 0) ||
          !_zel_elf_add_dynamic_entry(info, DT_RELSZ, 0) ||
          !_zel_elf_add_dynamic_entry(info, DT_RELENT, REL_SIZE))
        return false;
      if ((info->flags & DF_TEXTREL) == 0 && htab->globals_have_dyn_relocs)
        _zel_elf_x86_find_readonly_dynrelocs(&htab->elf, info, dyn_globals);
      if ((info->flags & DF_TEXTREL) != 0) {
        if (htab->readonly_dynrelocs_against_ifunc) {
          info->callbacks->einfo(
              "%P%X: read-only segment has dynamic IFUNC relocations; recompile with -fPIC\n");
          zel_set_error(zel_error_bad_value);
          return false;
        }
        if (!_zel_elf_add_dynamic_entry(info, DT_TEXTREL, 0)) return false;
      }
    }
  }
  return true;
}
