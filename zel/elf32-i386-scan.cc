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

constexpr zel_vma GOT_ENTRY_SIZE = 4;
constexpr zel_vma REL_SIZE = 8;
constexpr zel_vma PLT_ENTRY_SIZE = 16;

// The number of local symbols that the file's symbol table really holds:
// `sh_info` comes from the file and may claim more.
zel_size_type local_count(const Elf_Internal_Shdr *symtab_hdr) {
  const zel_size_type total =
      symtab_hdr->sh_entsize != 0 ? symtab_hdr->sh_size / symtab_hdr->sh_entsize : 0;
  return symtab_hdr->sh_info < total ? symtab_hdr->sh_info : total;
}

// Refuses a symbol that one relocation reads as a thread's variable and
// another as an ordinary one (or a function).
void refuse_mixed_tls_access(zel *azel, const char *name) {
  _zel_error_handler("%B: `%s' accessed both as normal and thread local symbol", azel, name);
  zel_set_error(zel_error_bad_value);
}

constexpr elf_x86_got_kinds i386_got_kinds = {
    .none = I386_GOT_UNKNOWN,
    .descriptor_only = I386_GOT_TLS_GDESC,
    .general_dynamic = i386_got_gd,
    .descriptor = i386_got_gdesc,
    .dynamic_tls = i386_got_any_gd,
    .initial_exec = i386_got_ie,
    // Both IE kinds at once take two words, as a module and offset pair does.
    .two_words = [](unsigned kind) { return i386_got_gd(kind) || kind == I386_GOT_TLS_IE_BOTH; },
};

}  // namespace

bool elf_i386_check_relocs(zel *azel, zel_link_info *info, asection *sec,
                           const Elf_Internal_Rela *relocs) {
  if (zel_link_relocatable(info) || (sec->flags & ALLOC) == 0) return true;
  ZEL_ASSERT(is_elf(azel) && elf_object_id(azel) == I386_ELF_DATA);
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
  if (read_here && !zel_malloc_and_get_section(azel, sec, &contents)) {
    sec->sec_flg1 = 1;
    return false;
  }
  auto fail = [&]() {
    if (read_here) std::free(contents);
    sec->sec_flg1 = 1;
    return false;
  };

  Elf_Internal_Shdr *const symtab_hdr = &elf_tdata(azel)->symtab_hdr;
  elf_link_hash_entry **const sym_hashes = elf_tdata(azel)->sym_hashes;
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
      _zel_error_handler("%B: bad symbol index: %d", azel, static_cast<int>(r_symndx));
      return fail();
    }
    Elf_Internal_Sym *isym = nullptr;
    elf_link_hash_entry *h = nullptr;
    if (r_symndx < symtab_hdr->sh_info) {
      if (r_symndx >= nlocals) {
        _zel_error_handler("%B: bad symbol index: %d", azel, static_cast<int>(r_symndx));
        return fail();
      }
      if (!_zel_elf_x86_scan_local(azel, &htab->sym_cache, &types, r_symndx, &isym, &h,
                                   [&] { return elf_i386_get_local_sym_hash(htab, azel, rel, true); }))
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
          if (htab->elf.dynobj == nullptr) htab->elf.dynobj = azel;
          if (h->type == STT_GNU_IFUNC && !_zel_elf_create_ifunc_sections(htab->elf.dynobj, info))
            return fail();
          break;
        default:
          break;
      }
      _zel_elf_x86_note_global_reference(info, h);
    }

    switch (r_type) {
      case R_386_TLS_TPOFF:
      case R_386_TLS_IE:
      case R_386_TLS_GOTIE:
      case R_386_TLS_LE:
      case R_386_TLS_GD:
      case R_386_TLS_LDO_32:
      case R_386_TLS_IE_32:
      case R_386_TLS_LE_32:
      case R_386_TLS_DTPOFF32:
      case R_386_TLS_TPOFF32:
      case R_386_TLS_GOTDESC:
      case R_386_TLS_DESC_CALL:
        // The transitions pass a function by, and no GOT entry or offset
        // of one would mean anything.
        if (const char *const function = _zel_elf_x86_function_named(
                azel, &htab->sym_cache, &types, r_symndx, isym, h)) {
          refuse_mixed_tls_access(azel, function);
          return fail();
        }
        break;
      default:
        break;
    }

    // Other types have no transition: the call would return at once.
    if (transition(r_type) &&
        !elf_i386_tls_transition(info, azel, sec, contents, symtab_hdr, sym_hashes, &r_type,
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
        if (!zel_elf_gc_record_vtinherit(azel, sec, h, rel->r_offset)) return fail();
        break;
      case R_386_GNU_VTENTRY:
        if (!_zel_elf_x86_record_vtentry(azel, sec, h, rel->r_offset)) return fail();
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
      // Sized by the locals the symbol table really holds.
      const elf_x86_local_got locals = {nlocals, &elf_i386_tdata(azel)->local_tlsdesc_gotent,
                                        &elf_i386_tdata(azel)->local_got_tls_type};
      if (!_zel_elf_x86_count_got_use(azel, &htab->sym_cache, h,
                                      eh != nullptr ? &eh->tls_type : nullptr, r_symndx, locals,
                                      tls_type, i386_got_kinds, refuse_mixed_tls_access))
        return fail();
      do_got_create = true;
    }

    if (do_got_create) {
      if (!_zel_elf_x86_make_got(&htab->elf, azel, info)) return fail();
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
        elf_dyn_relocs *const p = _zel_elf_x86_dyn_reloc_record(
            &htab->elf, &htab->sym_cache, azel, sec, &sreloc, 2, false,
            h != nullptr ? &eh->dyn_relocs : nullptr, r_symndx);
        if (p == nullptr) return fail();
        if (h != nullptr)
          htab->globals_have_dyn_relocs = true;
        else
          elf_i386_tdata(azel)->sections_to_size = true;
        p->count += 1;
        if (r_type == R_386_PC32 || size_reloc) p->pc_count += 1;
      }
    }

    if (h != nullptr && !_zel_elf_x86_plt_got_for(info, azel, &htab->plt_got, h)) return fail();
    if (r_type == R_386_GOT32X && (h == nullptr || h->type != STT_GNU_IFUNC)) {
      sec->sec_flg0 = 1;
      elf_i386_tdata(azel)->sections_to_size = true;
    }
  }

  _zel_elf_x86_release_scanned_contents(info, sec, contents, read_here);
  return true;
}

// ---------------------------------------------------------------------------
// GOT-load relaxation.

namespace {

// One `R_386_GOT32X` load; `h` is null for a local symbol.
bool convert_load_reloc(zel *azel, asection *sec, elf_x86_section_bytes *bytes,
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
        h != nullptr ? h->root.root.string
                     : _zel_elf_x86_local_name(azel, &htab->sym_cache, r_symndx);
    _zel_error_handler("%B: direct GOT relocation R_386_GOT32X against `%s' without base "
                       "register can not be used when making a shared object",
                       azel, name);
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

bool elf_i386_convert_load(zel *azel, asection *sec, zel_link_info *link_info) {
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
  return _zel_elf_x86_convert_load(azel, sec, link_info, ops);
}

// ---------------------------------------------------------------------------
// Dynamic sections and the adjustment of symbols.

bool elf_i386_create_dynamic_sections(zel *dynobj, zel_link_info *info) {
  if (!_zel_elf_create_dynamic_sections(dynobj, info)) return false;
  elf_i386_link_hash_table *const htab = elf_i386_hash_table(info);
  if (htab == nullptr) return false;
  static constexpr char default_interpreter[] = "/usr/lib/libc.so.1";
  static constexpr elf_x86_dynamic_sections layout = {
      .interpreter = default_interpreter,
      .interpreter_size = sizeof default_interpreter,
      .relbss_name = ".rel.bss",
      .relbss_type = SHT_REL,
      .relbss_alignment = 2,
      .eh_frame_alignment = 2,
  };
  return _zel_elf_x86_create_dynamic_sections(dynobj, info, layout, &htab->interp, &htab->sdynbss,
                                              &htab->srelbss, &htab->plt_eh_frame);
}

bool elf_i386_always_size_sections(zel *output, zel_link_info *info) {
  return _zel_elf_x86_always_size_sections_of(output, info, elf_i386_hash_table(info));
}

bool elf_i386_adjust_dynamic_symbol(zel_link_info *info, elf_link_hash_entry *h) {
  return _zel_elf_x86_adjust_dynamic_symbol<elf_i386_link_hash_entry, elf_i386_hash_table>(
      info, h, false, false);
}

// ---------------------------------------------------------------------------
// Sizing.

namespace {

constexpr elf_x86_got_sizes i386_got_sizes = {GOT_ENTRY_SIZE, REL_SIZE, nullptr};

// What a position-independent output keeps of a global's dynamic
// relocations: those of an undefined weak symbol go where it is not
// exported or resolves to zero, but for the PC-relative ones of a symbol
// referred to other than through the GOT; one that is exported becomes a
// dynamic symbol.
bool keep_pic_relocs(zel_link_info *info, elf_i386_link_hash_entry *eh, bool resolved) {
  elf_link_hash_entry *const h = &eh->elf;
  if (eh->dyn_relocs == nullptr || h->root.type != zel_link_hash_undefweak) return true;
  if (ELF_ST_VISIBILITY(h->other) != STV_DEFAULT || resolved) {
    if (!h->non_got_ref) {
      eh->dyn_relocs = nullptr;
      return true;
    }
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
    return eh->dyn_relocs == nullptr || zel_elf_link_record_dynamic_symbol(info, h);
  }
  return h->dynindx != -1 || h->forced_local || zel_elf_link_record_dynamic_symbol(info, h);
}

bool allocate_dynrelocs(elf_link_hash_entry *h, zel_link_info *info) {
  if (h->root.type == zel_link_hash_indirect) return true;
  elf_i386_link_hash_table *const htab = elf_i386_hash_table(info);
  if (htab == nullptr) return false;
  elf_i386_link_hash_entry *const eh = elf_i386_hash_entry(h);
  const elf_x86_global_room room = {
      .plt_got = htab->plt_got,
      .plt_bnd = nullptr,
      .plt_entry_size = PLT_ENTRY_SIZE,
      .readonly_dynrelocs_against_ifunc = &htab->readonly_dynrelocs_against_ifunc,
      .kinds = &i386_got_kinds,
      .sizes = i386_got_sizes,
  };
  return _zel_elf_x86_allocate_global<elf_i386_link_hash_entry, keep_pic_relocs>(
      &htab->elf, info, eh, room, elf_i386_resolved_to_zero(info, eh->has_got_reloc, eh));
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

  for (zel *izel = info->input_zels; izel != nullptr; izel = izel->link.next) {
    if (!is_elf(izel) || elf_object_id(izel) != I386_ELF_DATA) continue;
    // The walk converts loads and counts local dynamic relocations, which
    // only the sections of a file that the scan marked may have.
    for (asection *s = elf_i386_tdata(izel)->sections_to_size ? izel->sections : nullptr;
         s != nullptr; s = s->next) {
      if (!elf_i386_convert_load(izel, s, info)) return false;
      _zel_elf_x86_size_local_dynrelocs(s, info, REL_SIZE);
    }

    zel_signed_vma *local_got = elf_tdata(izel)->local_got.refcounts;
    if (local_got == nullptr) continue;
    // The block was sized by the locals the table holds.
    _zel_elf_x86_allocate_local_got(&htab->elf, info, local_got,
                                    elf_i386_tdata(izel)->local_got_tls_type,
                                    elf_i386_tdata(izel)->local_tlsdesc_gotent,
                                    local_count(&elf_tdata(izel)->symtab_hdr), i386_got_kinds,
                                    i386_got_sizes);
  }

  _zel_elf_x86_size_tls_ld_got(&htab->elf, &htab->tls_ldm_got, GOT_ENTRY_SIZE, REL_SIZE);

  elf_x86_dynreloc_globals dyn_globals{_zel_elf_x86_entry_dyn_relocs<elf_i386_hash_entry>, {}, false};
  if (!_zel_elf_x86_allocate_dynrelocs(&htab->elf, htab->loc_hash_table, info, allocate_dynrelocs,
                                       _zel_elf_x86_allocates_in_order<elf_i386_hash_entry>,
                                       _zel_elf_x86_settle_table<elf_i386_hash_entry>,
                                       htab->elf.dynamic_sections_created &&
                                               htab->globals_have_dyn_relocs
                                           ? &dyn_globals
                                           : nullptr))
    return false;

  // The descriptors' relocations follow the jump slots.
  if (htab->elf.srelplt != nullptr) htab->next_tls_desc_index = htab->elf.srelplt->reloc_count;
  _zel_elf_x86_size_jump_table(&htab->elf, GOT_ENTRY_SIZE, &htab->sgotplt_jump_table_size,
                               &htab->next_irelative_index);

  _zel_elf_x86_settle_got_plt(&htab->elf, info, bed->got_header_size, htab->plt_eh_frame,
                              abed->plt->eh_frame_plt_size);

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

  _zel_elf_x86_fill_plt_eh_frame(&htab->elf, htab->plt_eh_frame, abed->plt->eh_frame_plt,
                                 abed->plt->eh_frame_plt_size);

  const elf_x86_dynamic_entries entries{
      .rela = false,
      .rel_size = REL_SIZE,
      .tlsdesc_plt = false,
      .relocs = relocs,
      .globals_have_dyn_relocs = htab->globals_have_dyn_relocs,
      .readonly_dynrelocs_against_ifunc = htab->readonly_dynrelocs_against_ifunc,
  };
  return _zel_elf_x86_add_dynamic_entries(&htab->elf, info, entries, dyn_globals);
}
