// The x86-64 back end before the final link: the relocation scan that
// counts GOT, PLT and dynamic-relocation needs, the GOT-load relaxation,
// the dynamic sections, the adjustment of dynamic symbols and the sizing of
// the GOT, PLT and dynamic relocation sections.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "elf-zel-more.h"
#include "elf-x86.h"
#include "elf-zel-write.h"
#include "elf/x86-64.h"
#include "elf64-x86-64.h"
#include "libzel-internal.h"

namespace {

constexpr zel_vma GOT_ENTRY_SIZE = 8;

bool abi_64_p(const zel *azel) { return get_elf_backend_data(azel)->s->elfclass == ELFCLASS64; }

// The GOT loads the relaxation looks at.
bool got_load(unsigned int r_type) {
  return r_type == R_X86_64_GOTPCREL || r_type == R_X86_64_GOTPCRELX ||
         r_type == R_X86_64_REX_GOTPCRELX;
}

// Lists `sec`, whose GOT loads are all of global `symndx`, for the
// relaxation, in its file's run of the link's list.
bool note_load_target(elf_x86_64_link_hash_table *htab, zel *azel, asection *sec,
                      unsigned long symndx) {
  if (htab->load_targets == nullptr) {
    htab->load_targets = new (std::nothrow) std::vector<elf_x86_load_target>;
    if (htab->load_targets == nullptr) {
      zel_set_error(zel_error_no_memory);
      return false;
    }
  }
  std::vector<elf_x86_load_target> &targets = *htab->load_targets;
  elf_x86_64_obj_tdata *const tdata = elf_x86_64_tdata(azel);
  // A file scanned apart from its last run starts a new one: the sections
  // of the run left behind are walked in full.
  if (tdata->load_targets_end != targets.size() ||
      tdata->load_targets_begin == tdata->load_targets_end)
    tdata->load_targets_begin = targets.size();
  targets.push_back({sec, symndx});
  tdata->load_targets_end = targets.size();
  return true;
}

// The record of a relocation's symbol for a message: a local's whole
// record, read now when the scan took only its type.
Elf_Internal_Sym *record_for_message(elf_x86_64_link_hash_table *htab, zel *azel,
                                     Elf_Internal_Sym *isym, unsigned long r_symndx,
                                     std::size_t nlocals) {
  return isym == nullptr && r_symndx < nlocals
             ? zel_sym_from_r_symndx(&htab->sym_cache, azel, r_symndx)
             : isym;
}

}  // namespace

bool elf_x86_64_need_pic(zel *input, asection *sec, elf_link_hash_entry *h,
                         Elf_Internal_Shdr *symtab_hdr, Elf_Internal_Sym *isym,
                         const reloc_howto_type *howto) {
  const char *v = "";
  const char *und = "";
  const char *pic = "";
  const char *name;
  if (h != nullptr) {
    name = h->root.root.string;
    switch (ELF_ST_VISIBILITY(h->other)) {
      case STV_HIDDEN: v = "hidden symbol "; break;
      case STV_INTERNAL: v = "internal symbol "; break;
      case STV_PROTECTED: v = "protected symbol "; break;
      default:
        v = "symbol ";
        pic = "; recompile with -fPIC";
        break;
    }
    if (!h->def_regular && !h->def_dynamic) und = "undefined ";
  } else {
    name = isym != nullptr ? zel_elf_sym_name(input, symtab_hdr, isym, nullptr) : nullptr;
    if (name == nullptr) name = "*unknown*";
    pic = "; recompile with -fPIC";
  }
  _zel_error_handler("%B: relocation %s against %s%s`%s' can not be used when making a shared "
                     "object%s",
                     input, howto->name, und, v, name, pic);
  zel_set_error(zel_error_bad_value);
  sec->sec_flg1 = 1;
  return false;
}

namespace {

constexpr unsigned long NO_LOAD = ~0ul;

// Refuses a symbol that one relocation reads as a thread's variable and
// another as an ordinary one (or a function).
void refuse_mixed_tls_access(zel *azel, const char *name) {
  _zel_error_handler("%B: '%s' accessed both as normal and thread local symbol", azel, name);
  zel_set_error(zel_error_bad_value);
}

constexpr elf_x86_got_kinds x86_64_got_kinds = {
    .none = GOT_KIND_NONE,
    .descriptor_only = GOT_KIND_TLS_GDESC,
    .general_dynamic = got_kind_gd,
    .descriptor = got_kind_gdesc,
    .dynamic_tls = got_kind_dynamic_tls,
    .initial_exec = [](unsigned kind) { return kind == GOT_KIND_TLS_IE; },
    .two_words = got_kind_gd,
};

// A section's relocation scan: what its relocations leave for those after
// them.
struct section_scan {
  zel *azel;
  zel_link_info *info;
  asection *sec;
  elf_x86_64_link_hash_table *htab;
  const Elf_Internal_Rela *rel_end;
  // Only the TLS transitions look at the code: a section is read here at
  // its first such relocation, if it has one (else the final link reads it
  // once).
  zel_byte *contents;
  bool read_here = false;
  asection *sreloc = nullptr;
  elf_x86_local_types types;
  // A relocation of the same symbol and type as the one just before it (a
  // function's loads of one variable, its calls of one function) would make
  // that one's decisions again, which set flags and make sections and
  // records that stay: only its counts are taken again.  Repeated are the
  // types whose decisions read nothing that the relocation itself changes,
  // against a global that is not an indirect function: the pc-relative
  // data and call relocations and the GOT loads.
  struct replay {
    zel_vma r_info = 0;
    elf_link_hash_entry *h = nullptr;  // null: the one before is not repeated
    bool plt = false, got = false, pc = false;
    elf_dyn_relocs *dyn = nullptr;
  } repeat;
  // The same of the one before that, when only a quick relocation of
  // another entry came between (a function's loads of its data on either
  // side of a call): that one read and changed nothing of this entry.
  replay before;
  // The symbol of the section's GOT loads while they are all of one
  // global (whatever their target's type: the relaxation asks it again).
  unsigned long load_symndx = NO_LOAD;
  bool loads_of_one_global = true;
};

bool use_plt_got_of(const zel *azel) {
  return get_elf_backend_data(azel)->arch_data == &elf_x86_64_arch_bed;
}

// A global that may take a PLT entry and also needs a GOT slot or binds
// now gets the non-lazy PLT section.
bool plt_got_for(section_scan &scan, bool use_plt_got, const elf_link_hash_entry *e) {
  return !use_plt_got || _zel_elf_x86_plt_got_for(scan.info, scan.azel, &scan.htab->plt_got, e);
}

bool scan_failed(section_scan &scan) {
  if (scan.read_here) std::free(scan.contents);
  scan.read_here = false;
  scan.sec->sec_flg1 = 1;
  return false;
}

// Notes a GOT load of symbol `r_symndx` (`h` its global entry, or null).
void note_load(section_scan &scan, unsigned long r_symndx, const elf_link_hash_entry *h,
               bool ifunc) {
  if (h == nullptr || ifunc || (scan.load_symndx != NO_LOAD && scan.load_symndx != r_symndx))
    scan.loads_of_one_global = false;
  scan.load_symndx = r_symndx;
}

// Every decision of one relocation that the quick cases of the scan's loop
// leave to it.
[[gnu::noinline]] bool scan_relocation(section_scan &scan, const Elf_Internal_Rela *rel,
                                       unsigned long r_symndx, unsigned int r_type,
                                       Elf_Internal_Sym *isym, elf_link_hash_entry *h) {
  zel *const azel = scan.azel;
  zel_link_info *const info = scan.info;
  asection *const sec = scan.sec;
  elf_x86_64_link_hash_table *const htab = scan.htab;
  const auto fail = [&] { return scan_failed(scan); };
  const bool use_plt_got = use_plt_got_of(azel);
  Elf_Internal_Shdr *const symtab_hdr = &elf_tdata(azel)->symtab_hdr;
  elf_link_hash_entry **const sym_hashes = elf_tdata(azel)->sym_hashes;
  const std::size_t num_syms =
      symtab_hdr->sh_entsize != 0 ? symtab_hdr->sh_size / symtab_hdr->sh_entsize : 0;
  const std::size_t nlocals = symtab_hdr->sh_info < num_syms ? symtab_hdr->sh_info : num_syms;
  const bool abi64 = abi_64_p(azel);
  const bool in_code = (sec->flags & CODE) != 0;
  const bool writable = (sec->flags & READONLY) == 0;
  const bool code_or_readonly = (sec->flags & (CODE | READONLY)) != 0;
  const bool pic = zel_link_pic(info);
  const bool executable = zel_link_executable(info);
  const bool pde = info->type == type_pde;
  const bool pie = info->type == type_pie;
  const bool overflow_checked = !info->no_reloc_overflow_check;
  const bool bnd_plt = abi64 && info->bndplt && use_plt_got;
  const unsigned int pointer_r_type = htab->pointer_r_type;
  const auto repeatable = [](unsigned int type) {
    return type == R_X86_64_PC32 || type == R_X86_64_PLT32 || type == R_X86_64_GOTPCREL ||
           type == R_X86_64_GOTPCRELX || type == R_X86_64_REX_GOTPCRELX;
  };
  const auto transition = [](unsigned int type) {
    switch (type) {
      case R_X86_64_TLSGD:
      case R_X86_64_GOTPC32_TLSDESC:
      case R_X86_64_TLSDESC_CALL:
      case R_X86_64_GOTTPOFF:
      case R_X86_64_TLSLD:
        return true;
      default:
        return false;
    }
  };
  // The body runs once: a `continue` ends this relocation's decisions.
  do {
    if (!abi64) {
      switch (r_type) {
        case R_X86_64_DTPOFF64:
        case R_X86_64_TPOFF64:
        case R_X86_64_PC64:
        case R_X86_64_GOTOFF64:
        case R_X86_64_GOT64:
        case R_X86_64_GOTPCREL64:
        case R_X86_64_GOTPC64:
        case R_X86_64_GOTPLT64:
        case R_X86_64_PLTOFF64: {
          const char *const name =
              h != nullptr ? h->root.root.string
                           : _zel_elf_x86_local_name(azel, &htab->sym_cache, r_symndx);
          _zel_error_handler("%B: relocation %s against symbol `%s' isn't supported in x32 mode",
                             azel, elf_x86_64_rtype_to_howto(azel, r_type)->name, name);
          zel_set_error(zel_error_bad_value);
          return fail();
        }
        default:
          break;
      }
    }

    elf_x86_64_link_hash_entry *const eh = h != nullptr ? elf_x86_64_hash_entry(h) : nullptr;
    // A local indirect function's entry took its type above.
    const bool ifunc = h != nullptr && h->type == STT_GNU_IFUNC;
    if (h != nullptr) {
      switch (r_type) {
        case R_X86_64_PC32_BND:
        case R_X86_64_PLT32_BND:
        case R_X86_64_PC32:
        case R_X86_64_PLT32:
        case R_X86_64_32:
        case R_X86_64_64:
          if (bnd_plt) {
            eh->has_bnd_reloc = 1;
            if (htab->plt_bnd == nullptr) {
              htab->plt_bnd = _zel_elf_x86_make_dynobj_code_section(info, azel, ".plt.bnd");
              if (htab->plt_bnd == nullptr) return fail();
            }
          }
          [[fallthrough]];
        case R_X86_64_32S:
        case R_X86_64_PC64:
        case R_X86_64_GOTPCREL:
        case R_X86_64_GOTPCRELX:
        case R_X86_64_REX_GOTPCRELX:
        case R_X86_64_GOTPCREL64:
          if (htab->elf.dynobj == nullptr) htab->elf.dynobj = azel;
          if (ifunc && !_zel_elf_create_ifunc_sections(htab->elf.dynobj, info)) return fail();
          break;
        default:
          break;
      }
      _zel_elf_x86_note_global_reference(info, h);
    }

    switch (r_type) {
      case R_X86_64_TLSGD:
      case R_X86_64_GOTTPOFF:
      case R_X86_64_GOTPC32_TLSDESC:
      case R_X86_64_TLSDESC_CALL:
      case R_X86_64_TPOFF32:
      case R_X86_64_TPOFF64:
      case R_X86_64_DTPOFF32:
      case R_X86_64_DTPOFF64:
        // The transitions pass a function by, and no GOT entry or offset
        // of one would mean anything.
        if (const char *const function = _zel_elf_x86_function_named(
                azel, &htab->sym_cache, &scan.types, r_symndx, isym, h)) {
          refuse_mixed_tls_access(azel, function);
          return fail();
        }
        break;
      default:
        break;
    }

    // Other types have no transition: the call would return at once.
    if (transition(r_type)) {
      if (scan.contents == nullptr) {
        if (!zel_malloc_and_get_section(azel, sec, &scan.contents)) return fail();
        scan.read_here = true;
      }
      if (!elf_x86_64_tls_transition(info, azel, sec, scan.contents, symtab_hdr, sym_hashes,
                                     &r_type, GOT_KIND_NONE, rel, scan.rel_end, h, r_symndx,
                                     false))
        return fail();
    }

    bool do_got = false, do_got_create = false, do_pointer = false, do_dynreloc = false;
    bool size_reloc = false;
    unsigned char tls_type = GOT_KIND_NONE;
    switch (r_type) {
      case R_X86_64_TLSLD:
        htab->tls_ld_got.refcount += 1;
        do_got_create = true;
        break;
      case R_X86_64_TPOFF32:
      case R_X86_64_TPOFF64:
        // x32 as well: a shared object has no thread pointer offset to put
        // there (x32 refused the 64-bit form above).
        if (!executable)
          return elf_x86_64_need_pic(azel, sec, h, symtab_hdr,
                                     record_for_message(htab, azel, isym, r_symndx, nlocals),
                                     elf_x86_64_rtype_to_howto(azel, r_type)) ||
                 fail();
        if (eh != nullptr) eh->has_got_reloc = 1;
        break;
      case R_X86_64_GOTTPOFF:
        if (!executable) info->flags |= DF_STATIC_TLS;
        tls_type = GOT_KIND_TLS_IE;
        do_got = true;
        break;
      case R_X86_64_GOT32:
      case R_X86_64_GOTPCREL:
      case R_X86_64_GOTPCRELX:
      case R_X86_64_REX_GOTPCRELX:
      case R_X86_64_GOT64:
      case R_X86_64_GOTPCREL64:
      case R_X86_64_GOTPLT64:
        tls_type = GOT_KIND_NORMAL;
        do_got = true;
        break;
      case R_X86_64_TLSGD:
        tls_type = GOT_KIND_TLS_GD;
        do_got = true;
        break;
      case R_X86_64_GOTPC32_TLSDESC:
      case R_X86_64_TLSDESC_CALL:
        tls_type = GOT_KIND_TLS_GDESC;
        do_got = true;
        break;
      case R_X86_64_GOTOFF64:
      case R_X86_64_GOTPC32:
      case R_X86_64_GOTPC64:
        do_got_create = true;
        break;
      case R_X86_64_PLT32:
      case R_X86_64_PLT32_BND:
        if (h == nullptr) continue;
        eh->has_got_reloc = 1;
        h->needs_plt = 1;
        h->plt.refcount += 1;
        scan.repeat.plt = true;
        break;
      case R_X86_64_PLTOFF64:
        if (h != nullptr) {
          h->needs_plt = 1;
          h->plt.refcount += 1;
        }
        do_got_create = true;
        break;
      case R_X86_64_SIZE32:
      case R_X86_64_SIZE64:
        size_reloc = true;
        do_dynreloc = true;
        break;
      case R_X86_64_32:
        if (!abi64) {
          do_pointer = true;
          break;
        }
        [[fallthrough]];
      case R_X86_64_8:
      case R_X86_64_16:
      case R_X86_64_32S:
        if (overflow_checked &&
            (pic || (pde && h != nullptr && !h->def_regular && h->def_dynamic && writable)))
          return elf_x86_64_need_pic(azel, sec, h, symtab_hdr,
                                     record_for_message(htab, azel, isym, r_symndx, nlocals),
                                     elf_x86_64_rtype_to_howto(azel, r_type)) ||
                 fail();
        do_pointer = true;
        break;
      case R_X86_64_PC8:
      case R_X86_64_PC16:
      case R_X86_64_PC32:
      case R_X86_64_PC32_BND:
      case R_X86_64_PC64:
      case R_X86_64_64:
        do_pointer = true;
        break;
      case R_X86_64_GNU_VTINHERIT:
        if (!zel_elf_gc_record_vtinherit(azel, sec, h, rel->r_offset)) return fail();
        break;
      case R_X86_64_GNU_VTENTRY:
        if (!_zel_elf_x86_record_vtentry(azel, sec, h, rel->r_addend)) return fail();
        break;
      default:
        break;
    }

    if (do_got) {
      if (h != nullptr) scan.repeat.got = true;
      const elf_x86_local_got locals = {symtab_hdr->sh_info,
                                        &elf_x86_64_tdata(azel)->local_tlsdesc_gotent,
                                        &elf_x86_64_tdata(azel)->local_got_tls_type};
      if (!_zel_elf_x86_count_got_use(azel, &htab->sym_cache, h,
                                      eh != nullptr ? &eh->tls_type : nullptr, r_symndx, locals,
                                      tls_type, x86_64_got_kinds, refuse_mixed_tls_access))
        return fail();
      do_got_create = true;
    }
    if (do_got_create) {
      if (eh != nullptr) eh->has_got_reloc = 1;
      if (!_zel_elf_x86_make_got(&htab->elf, azel, info)) return fail();
    }

    if (do_pointer) {
      if (eh != nullptr && in_code) eh->has_non_got_reloc = 1;
      if (h != nullptr && (executable || ifunc)) {
        h->non_got_ref = 1;
        if (code_or_readonly || !h->def_regular) {
          h->plt.refcount += 1;
          scan.repeat.plt = true;
        }
        if (r_type == R_X86_64_PC32) {
          if (!in_code) h->pointer_equality_needed = 1;
        } else if (r_type != R_X86_64_PC32_BND && r_type != R_X86_64_PC64) {
          h->pointer_equality_needed = 1;
          if (writable &&
              (r_type == R_X86_64_64 ||
               (!abi64 && (r_type == R_X86_64_32 || r_type == R_X86_64_32S))))
            eh->func_pointer_refcount += 1;
        }
      }
      do_dynreloc = true;
    }

    if (do_dynreloc) {
      const bool pcrel = elf_x86_64_pc_relative(r_type);
      const bool need =
          (pic && (!pcrel || (h != nullptr && ((!pie && !elf_link_symbolic(h, info)) ||
                                               h->root.type == zel_link_hash_defweak ||
                                               !h->def_regular)))) ||
          (ifunc && r_type == pointer_r_type && !in_code) ||
          (!pic && h != nullptr && (h->root.type == zel_link_hash_defweak || !h->def_regular));
      if (need) {
        elf_dyn_relocs *const p = _zel_elf_x86_dyn_reloc_record(
            &htab->elf, &htab->sym_cache, azel, sec, &scan.sreloc, abi64 ? 3 : 2, true,
            h != nullptr ? &eh->dyn_relocs : nullptr, r_symndx);
        if (p == nullptr) return fail();
        if (h != nullptr)
          htab->globals_have_dyn_relocs = true;
        else
          elf_x86_64_tdata(azel)->sections_to_size = true;
        p->count += 1;
        if (pcrel || size_reloc) p->pc_count += 1;
        scan.repeat.dyn = p;
        scan.repeat.pc = pcrel || size_reloc;
      }
    }

    if (h != nullptr && !plt_got_for(scan, use_plt_got, h)) return fail();
    // Every GOT load gets here but a repeated one, of the symbol before.
    if (got_load(r_type)) {
      if (!ifunc) {
        sec->sec_flg0 = 1;
        elf_x86_64_tdata(azel)->sections_to_size = true;
      }
      note_load(scan, r_symndx, h, ifunc);
    }
    if (h != nullptr && !ifunc && repeatable(r_type)) {
      scan.repeat.r_info = rel->r_info;
      scan.repeat.h = h;
    }
  } while (false);
  return true;
}

}  // namespace

bool elf_x86_64_check_relocs(zel *azel, zel_link_info *info, asection *sec,
                             const Elf_Internal_Rela *relocs) {
  if (zel_link_relocatable(info) || (sec->flags & ALLOC) == 0) return true;
  ZEL_ASSERT(is_elf(azel) && elf_object_id(azel) == X86_64_ELF_DATA);
  elf_x86_64_link_hash_table *const htab = elf_x86_64_hash_table(info);
  if (htab == nullptr) {
    sec->sec_flg1 = 1;
    return false;
  }
  const Elf_Internal_Rela *const rel_end = relocs + sec->reloc_count;
  section_scan scan;
  scan.azel = azel;
  scan.info = info;
  scan.sec = sec;
  scan.htab = htab;
  scan.rel_end = rel_end;
  scan.contents = elf_section_data(sec)->this_hdr.contents;
  // What the loop's quick cases ask of the file, the section and the link;
  // the rest is asked by the general path of each relocation it takes.
  elf_x86_64_obj_tdata *const xtdata = elf_x86_64_tdata(azel);
  const Elf_Internal_Shdr *const symtab_hdr = &elf_tdata(azel)->symtab_hdr;
  elf_link_hash_entry **const sym_hashes = elf_tdata(azel)->sym_hashes;
  const std::size_t num_syms =
      symtab_hdr->sh_entsize != 0 ? symtab_hdr->sh_size / symtab_hdr->sh_entsize : 0;
  // Locals counted past the table would index beyond it.
  const std::size_t nlocals = symtab_hdr->sh_info < num_syms ? symtab_hdr->sh_info : num_syms;
  const std::size_t first_global = symtab_hdr->sh_info;
  // The table's class is the output's.
  const bool table64 = abi_64_p(info->output_zel);
  const bool use_plt_got = use_plt_got_of(azel);
  // The quick cases leave the second PLT to the general path.
  const bool quick_calls = !info->bndplt;
  const bool in_code = (sec->flags & CODE) != 0;
  const bool code_or_readonly = (sec->flags & (CODE | READONLY)) != 0;
  const bool executable = zel_link_executable(info);
  // A pc-relative data reference to a global defined here needs no dynamic
  // relocation in an executable: a library's may (it can be preempted).
  const bool quick_pc = info->type != type_dll;

  for (const Elf_Internal_Rela *rel = relocs; rel < rel_end; ++rel) {
    bool again = scan.repeat.h != nullptr && rel->r_info == scan.repeat.r_info;
    if (!again && scan.before.h != nullptr && rel->r_info == scan.before.r_info) {
      std::swap(scan.repeat, scan.before);
      again = true;
    }
    if (again) {
      // The whole run is counted at once: the non-lazy PLT's test only
      // grows truer as the counts grow, so it is asked at the run's end.
      const Elf_Internal_Rela *run_end = rel + 1;
      while (run_end < rel_end && run_end->r_info == scan.repeat.r_info) ++run_end;
      const auto n = static_cast<zel_size_type>(run_end - rel);
      if (scan.repeat.plt) scan.repeat.h->plt.refcount += static_cast<zel_signed_vma>(n);
      if (scan.repeat.got) scan.repeat.h->got.refcount += static_cast<zel_signed_vma>(n);
      if (scan.repeat.dyn != nullptr) {
        scan.repeat.dyn->count += n;
        if (scan.repeat.pc) scan.repeat.dyn->pc_count += n;
      }
      if (!plt_got_for(scan, use_plt_got, scan.repeat.h)) return scan_failed(scan);
      rel = run_end - 1;
      continue;
    }
    const unsigned long r_symndx = table64 ? rel->r_info >> 32 : htab->r_sym(rel->r_info);
    const unsigned int r_type = static_cast<unsigned int>(rel->r_info & 0xff);
    if (r_symndx >= num_syms) {
      _zel_error_handler("%B: bad symbol index: %d", azel, static_cast<int>(r_symndx));
      return scan_failed(scan);
    }
    Elf_Internal_Sym *isym = nullptr;
    elf_link_hash_entry *h = nullptr;
    if (r_symndx < nlocals) {
      if (!_zel_elf_x86_scan_local(azel, &htab->sym_cache, &scan.types, r_symndx, &isym, &h, [&] {
            return elf_x86_64_get_local_sym_hash(htab, azel, rel, true);
          }))
        return scan_failed(scan);
    } else if (sym_hashes != nullptr) {
      h = sym_hashes[r_symndx - first_global];
      if (h != nullptr) h = elf_link_follow(h);
    }
    // A pc-relative data reference without an entry (a frame's to its
    // function's section) asks for nothing: no dynamic relocation, no GOT
    // or PLT slot.  A local indirect function has its entry by now.
    if (h == nullptr && r_type == R_X86_64_PC32) {
      // No replay after it; whatever sets a replay again fills it whole.
      scan.repeat.h = nullptr;
      scan.before.h = nullptr;
      continue;
    }

    // The commonest relocations of a global that is not an indirect
    // function take here the decisions the general path would: a call
    // through the PLT, a GOT load once the GOT is made, and in an
    // executable a pc-relative data reference to a regular definition.
    if (h != nullptr && h->type != STT_GNU_IFUNC) {
      elf_x86_64_link_hash_entry *const eh = elf_x86_64_hash_entry(h);
      const bool call = r_type == R_X86_64_PLT32 && quick_calls;
      const bool load = !call && got_load(r_type) && htab->elf.sgot != nullptr &&
                        eh->tls_type <= GOT_KIND_NORMAL;
      const bool pc = !call && !load && r_type == R_X86_64_PC32 && quick_calls && quick_pc &&
                      h->def_regular && h->root.type != zel_link_hash_defweak;
      if (call || load || pc) {
        if (htab->elf.dynobj == nullptr) htab->elf.dynobj = azel;
        h->ref_regular = 1;
        h->root.non_ir_ref = 1;
        // This one changes nothing but `h`'s entry.
        if (scan.repeat.h != h) scan.before = scan.repeat;
        scan.repeat = {};
        if (call) {
          eh->has_got_reloc = 1;
          h->needs_plt = 1;
          h->plt.refcount += 1;
          scan.repeat.plt = true;
        } else if (load) {
          h->got.refcount += 1;
          eh->tls_type = GOT_KIND_NORMAL;
          eh->has_got_reloc = 1;
          scan.repeat.got = true;
        } else {
          if (in_code) eh->has_non_got_reloc = 1;
          if (executable) {
            h->non_got_ref = 1;
            if (code_or_readonly) {
              h->plt.refcount += 1;
              scan.repeat.plt = true;
            }
            if (!in_code) h->pointer_equality_needed = 1;
          }
        }
        if (!plt_got_for(scan, use_plt_got, h)) return scan_failed(scan);
        if (load) {
          sec->sec_flg0 = 1;
          xtdata->sections_to_size = true;
          note_load(scan, r_symndx, h, false);
        }
        scan.repeat.r_info = rel->r_info;
        scan.repeat.h = h;
        continue;
      }
    }
    scan.repeat = {};
    scan.before.h = nullptr;
    if (!scan_relocation(scan, rel, r_symndx, r_type, isym, h)) return false;
  }

  _zel_elf_x86_release_scanned_contents(info, sec, scan.contents, scan.read_here);
  if (sec->sec_flg0 && scan.loads_of_one_global)
    return note_load_target(htab, azel, sec, scan.load_symndx);
  return true;
}


asection *elf_x86_64_gc_mark_hook(asection *sec, zel_link_info *info, Elf_Internal_Rela *rel,
                                   elf_link_hash_entry *h, Elf_Internal_Sym *sym) {
  return _zel_elf_x86_gc_mark_hook(sec, info, rel, h, sym, R_X86_64_GNU_VTINHERIT,
                                   R_X86_64_GNU_VTENTRY);
}

// ---------------------------------------------------------------------------
// GOT-load relaxation.

namespace {

// The estimated offset of each output section from the start of the
// output, kept in `compressed_size` during the link.
void estimate_output_offsets(zel *output) {
  zel_vma total = 0;
  for (asection *o = output->sections; o != nullptr; o = o->next) {
    if ((o->flags & DEBUGGING) != 0) continue;
    // Before the final link an output section lists its input sections
    // through `map_head.s`.
    for (asection *s = o->map_head.s; s != nullptr; s = s->map_head.s) {
      const zel_vma mask = (zel_vma{1} << s->alignment_power) - 1;
      total = (total + mask) & ~mask;
      total += s->size;
    }
    o->compressed_size = total;
  }
}

}  // namespace

namespace {

// Whether an undefined weak global is resolved to zero (no other symbol
// can be).
bool got_load_resolved_to_zero(zel_link_info *link_info, elf_link_hash_entry *h) {
  return h->root.type == zel_link_hash_undefweak &&
         undefined_weak_resolved_to_zero(link_info, true, elf_x86_64_hash_entry(h));
}

}  // namespace

bool elf_x86_64_keeps_got_slot(elf_link_hash_entry *h, zel_link_info *link_info) {
  if (got_load_resolved_to_zero(link_info, h)) return false;
  if (!(h->def_regular || h->root.type == zel_link_hash_defined ||
        h->root.type == zel_link_hash_defweak) ||
      h == elf_x86_64_hash_table(link_info)->elf.hdynamic)
    return true;
  // An exported regular definition of default visibility in a shared
  // object (a library's every global, as a rule: hundreds of thousands of
  // loads) binds at load time, as the whole locality test would answer.
  if (ELF_ST_VISIBILITY(h->other) == STV_DEFAULT && h->def_regular && !h->forced_local &&
      h->dynindx != -1 && !zel_link_executable(link_info) && !elf_link_symbolic(h, link_info))
    return true;
  return !_zel_elf_symbol_refs_local_p(h, link_info, false);
}

bool elf_x86_64_convert_load_reloc(zel *azel, asection *sec, elf_x86_section_bytes *bytes,
                                   Elf_Internal_Rela *irel, elf_link_hash_entry *h,
                                   bool *converted, zel_link_info *link_info) {
  elf_x86_64_link_hash_table *const htab = elf_x86_64_hash_table(link_info);
  // A global that keeps its GOT slot whatever the instruction is settled
  // first, before the section's bytes are read.
  if (h != nullptr && elf_x86_64_keeps_got_slot(h, link_info)) return true;
  const bool resolved_to_zero = h != nullptr && got_load_resolved_to_zero(link_info, h);

  unsigned int r_type = static_cast<unsigned int>(irel->r_info & 0xff);
  const unsigned long r_symndx = htab->r_sym(irel->r_info);
  const zel_vma roff = irel->r_offset;
  const bool relocx = r_type == R_X86_64_GOTPCRELX || r_type == R_X86_64_REX_GOTPCRELX;
  const bool abi64 = abi_64_p(link_info->output_zel);

  if (roff < (r_type == R_X86_64_REX_GOTPCRELX ? 3u : 2u)) return true;
  // The instruction's last displacement byte must lie in the section.
  if (!elf_x86_inside(sec->size, roff, 4)) return true;
  if (irel->r_addend != static_cast<zel_vma>(-4)) return true;
  zel_byte *const contents = _zel_elf_x86_section_bytes(bytes);
  if (contents == nullptr) return false;
  unsigned int opcode = contents[roff - 2];
  if (opcode != 0x8b && !relocx) return true;

  const bool pic = zel_link_pic(link_info);
  bool no_overflow = opcode == 0xff || r_type == R_X86_64_GOTPCREL ||
                     link_info->disable_target_specific_optimizations > 1 || pic;
  bool convert_now = false;
  asection *tsec = nullptr;
  zel_vma toff = 0;
  unsigned int symtype = STT_NOTYPE;

  if (h == nullptr) {
    Elf_Internal_Sym *const isym = zel_sym_from_r_symndx(&htab->sym_cache, azel, r_symndx);
    if (isym == nullptr || isym->st_shndx == SHN_UNDEF) return true;
    if (isym->st_shndx == SHN_ABS)
      tsec = zel_abs_section_ptr;
    else if (isym->st_shndx == SHN_COMMON)
      tsec = zel_com_section_ptr;
    else if (isym->st_shndx == SHN_X86_64_LCOMMON)
      tsec = &_zel_elf_large_com_section;
    else
      tsec = zel_section_from_elf_index(azel, isym->st_shndx);
    if (tsec == nullptr) return true;
    toff = isym->st_value;
    symtype = ELF_ST_TYPE(isym->st_info);
  } else {
    if (resolved_to_zero) {
      if (opcode == 0xff) {
        if (link_info->disable_target_specific_optimizations > 1) return true;
      } else if (relocx) {
        no_overflow = false;
      }
      if (no_overflow && pic) return true;
      convert_now = true;
    } else {
      if (h->def_regular &&
          (h->root.type == zel_link_hash_new || h->root.type == zel_link_hash_undefined ||
           h->root.type == zel_link_hash_undefweak)) {
        if (link_info->disable_target_specific_optimizations > 1) return true;
        convert_now = true;
      } else {
        tsec = h->root.u.def.section;
        toff = h->root.u.def.value;
        symtype = h->type;
      }
    }
  }

  if (!convert_now) {
    if (tsec != nullptr && tsec->owner != nullptr && is_elf(tsec->owner) &&
        tsec->used_by_zel != nullptr &&
        (elf_section_flags(tsec) & SHF_X86_64_LARGE) != 0)
      return true;
    if (no_overflow) {
      if (tsec->sec_info_type == SEC_INFO_TYPE_MERGE) {
        asection *msec = tsec;
        if (symtype == STT_SECTION)
          toff = _zel_merged_section_offset(azel, &msec, elf_section_data(tsec)->sec_info,
                                            toff + irel->r_addend);
        else
          toff = _zel_merged_section_offset(azel, &msec, elf_section_data(tsec)->sec_info, toff) +
                 irel->r_addend;
        tsec = msec;
      } else {
        toff += irel->r_addend;
      }
      asection *const out = sec->output_section;
      asection *const tout = tsec->output_section;
      if (tout == nullptr || out == nullptr) return true;
      if (tout == out) {
        if (toff - roff + 0x80000000 > 0xffffffff) return true;
      } else {
        if (out->compressed_size == 0) estimate_output_offsets(link_info->output_zel);
        const zel_signed_vma distance =
            static_cast<zel_signed_vma>(tout->compressed_size - out->compressed_size);
        if (distance < 0) return true;
        const zel_vma maxpagesize = get_elf_backend_data(azel)->maxpagesize;
        if (toff + static_cast<zel_vma>(distance) + maxpagesize - roff + 0x80000000 > 0xffffffff)
          return true;
      }
    }
  }

  // Rewrite the instruction.
  unsigned int modrm = contents[roff - 1];
  if (opcode == 0xff) {
    if (modrm == 0x25) {
      // jmp *slot(%rip) -> jmp target; nop
      std::memmove(contents + roff - 1, contents + roff, 4);
      contents[roff - 2] = 0xe9;
      contents[roff + 3] = 0x90;
      irel->r_offset -= 1;
    } else {
      const elf_x86_64_link_hash_entry *const eh =
          h != nullptr ? elf_x86_64_hash_entry(h) : nullptr;
      if (eh != nullptr && eh->tls_get_addr == 1) {
        contents[roff - 2] = 0x67;
        contents[roff - 1] = 0xe8;
      } else if (link_info->call_nop_as_suffix) {
        std::memmove(contents + roff - 1, contents + roff, 4);
        contents[roff - 2] = 0xe8;
        contents[roff + 3] = link_info->call_nop_byte;
        irel->r_offset -= 1;
      } else {
        contents[roff - 2] = link_info->call_nop_byte;
        contents[roff - 1] = 0xe8;
      }
    }
    r_type = R_X86_64_PC32;
  } else {
    unsigned int rex = 0;
    const bool has_rex = r_type == R_X86_64_REX_GOTPCRELX;
    if (has_rex) rex = contents[roff - 3];
    if (opcode == 0x8b) {
      if (no_overflow) {
        contents[roff - 2] = 0x8d;
        r_type = R_X86_64_PC32;
        irel->r_info = htab->r_info(r_symndx, r_type);
        *converted = true;
        return true;
      }
      opcode = 0xc7;
      modrm = 0xc0 | ((modrm & 0x38) >> 3);
      if ((rex & 8) != 0 && abi64) {
        r_type = R_X86_64_32S;
        rex = (rex & ~4u) | ((rex & 4) >> 2);
      } else {
        r_type = R_X86_64_32;
        rex = (rex & ~0xcu) | ((rex & 4) >> 2);
      }
    } else {
      if (no_overflow) return true;
      if (opcode == 0x85) {
        opcode = 0xf7;
        modrm = 0xc0 | ((modrm & 0x38) >> 3);
      } else {
        modrm = 0xc0 | (opcode & 0x3c) | ((modrm & 0x38) >> 3);
        opcode = 0x81;
      }
      if ((rex & 8) != 0) {
        r_type = R_X86_64_32S;
        rex = (rex & ~4u) | ((rex & 4) >> 2);
      } else {
        r_type = R_X86_64_32;
        rex = (rex & ~4u) | ((rex & 4) >> 2);
      }
    }
    contents[roff - 2] = static_cast<zel_byte>(opcode);
    contents[roff - 1] = static_cast<zel_byte>(modrm);
    if (has_rex) contents[roff - 3] = static_cast<zel_byte>(rex);
    irel->r_addend = 0;
  }
  irel->r_info = htab->r_info(r_symndx, r_type);
  *converted = true;
  return true;
}

bool elf_x86_64_convert_load(zel *azel, asection *sec, zel_link_info *link_info,
                             elf_x86_kept_slot *last) {
  static constexpr elf_x86_convert_load_ops ops = {
      .relaxable =
          [](unsigned int r_type) {
            return r_type == R_X86_64_GOTPCREL || r_type == R_X86_64_GOTPCRELX ||
                   r_type == R_X86_64_REX_GOTPCRELX;
          },
      .r_sym = [](zel_link_info *info, zel_vma r_info) -> unsigned long {
        return elf_x86_64_hash_table(info)->r_sym(r_info);
      },
      .local_entry = [](zel_link_info *info, zel *input, const Elf_Internal_Rela *rel) {
        return elf_x86_64_get_local_sym_hash(elf_x86_64_hash_table(info), input, rel, false);
      },
      .convert = elf_x86_64_convert_load_reloc,
      .keeps_slot = elf_x86_64_keeps_got_slot,
  };
  if (elf_hash_table(link_info) != nullptr && elf_x86_64_hash_table(link_info) == nullptr)
    return false;
  return _zel_elf_x86_convert_load(azel, sec, link_info, ops, last);
}

// ---------------------------------------------------------------------------
// Dynamic sections and the adjustment of symbols.

bool elf_x86_64_create_dynamic_sections(zel *dynobj, zel_link_info *info) {
  if (!_zel_elf_create_dynamic_sections(dynobj, info)) return false;
  elf_x86_64_link_hash_table *const htab = elf_x86_64_hash_table(info);
  if (htab == nullptr) return false;
  // The interpreter of the file's ABI.
  const elf_x86_dynamic_sections layout = {
      .interpreter = htab->dynamic_interpreter,
      .interpreter_size = static_cast<zel_size_type>(htab->dynamic_interpreter_size),
      .relbss_name = ".rela.bss",
      .relbss_type = SHT_RELA,
      .relbss_alignment = get_elf_backend_data(dynobj)->s->log_file_align,
      .eh_frame_alignment = 3,
  };
  return _zel_elf_x86_create_dynamic_sections(dynobj, info, layout, &htab->interp, &htab->sdynbss,
                                              &htab->srelbss, &htab->plt_eh_frame);
}

bool elf_x86_64_always_size_sections(zel *output, zel_link_info *info) {
  return _zel_elf_x86_always_size_sections_of(output, info, elf_x86_64_hash_table(info));
}

bool elf_x86_64_adjust_dynamic_symbol(zel_link_info *info, elf_link_hash_entry *h) {
  return _zel_elf_x86_adjust_dynamic_symbol<elf_x86_64_link_hash_entry, elf_x86_64_hash_table>(
      info, h, true, true);
}

// ---------------------------------------------------------------------------
// Sizing.

namespace {

// What a position-independent output keeps of a global's dynamic
// relocations: none of an undefined weak symbol that is not exported or
// resolves to zero (one that is exported becomes a dynamic symbol), and of
// a PIE's copied symbol of a shared object none of the PC-relative ones.
// Apart from the i386 rule, which keeps an undefined weak's PC-relative
// relocations and has no copies in a PIE.
bool keep_pic_relocs(zel_link_info *info, elf_x86_64_link_hash_entry *eh, bool resolved) {
  elf_link_hash_entry *const h = &eh->elf;
  if (eh->dyn_relocs == nullptr) return true;
  if (h->root.type == zel_link_hash_undefweak) {
    if (ELF_ST_VISIBILITY(h->other) != STV_DEFAULT || resolved)
      eh->dyn_relocs = nullptr;
    else if (h->dynindx == -1 && !h->forced_local && !zel_elf_link_record_dynamic_symbol(info, h))
      return false;
  } else if (zel_link_executable(info) && (h->needs_copy || eh->needs_copy) && h->def_dynamic &&
             !h->def_regular) {
    for (elf_dyn_relocs **pp = &eh->dyn_relocs; *pp != nullptr;) {
      if ((*pp)->pc_count != 0)
        *pp = (*pp)->next;
      else
        pp = &(*pp)->next;
    }
  }
  return true;
}

bool allocate_dynrelocs(elf_link_hash_entry *h, zel_link_info *info) {
  if (h->root.type == zel_link_hash_indirect) return true;
  elf_x86_64_link_hash_table *const htab = elf_x86_64_hash_table(info);
  if (htab == nullptr) return false;
  elf_x86_64_link_hash_entry *const eh = elf_x86_64_hash_entry(h);
  const elf_backend_data *const bed = get_elf_backend_data(info->output_zel);
  const elf_x86_64_backend_data *const abed =
      static_cast<const elf_x86_64_backend_data *>(bed->arch_data);
  const elf_x86_global_room room = {
      .plt_got = htab->plt_got,
      .plt_bnd = htab->plt_bnd,
      .plt_entry_size = abed->plt_entry_size,
      .readonly_dynrelocs_against_ifunc = &htab->readonly_dynrelocs_against_ifunc,
      .kinds = &x86_64_got_kinds,
      .sizes = {GOT_ENTRY_SIZE, bed->s->sizeof_rela, &htab->tlsdesc_plt},
  };
  return _zel_elf_x86_allocate_global<elf_x86_64_link_hash_entry, keep_pic_relocs>(
      &htab->elf, info, eh, room, undefined_weak_resolved_to_zero(info, eh->has_got_reloc, eh));
}

}  // namespace

bool elf_x86_64_size_dynamic_sections(zel *output, zel_link_info *info) {
  elf_x86_64_link_hash_table *const htab = elf_x86_64_hash_table(info);
  if (htab == nullptr) return false;
  zel *const dynobj = htab->elf.dynobj;
  if (dynobj == nullptr) zel_abort();
  const elf_backend_data *const bed = get_elf_backend_data(output);
  const zel_size_type sizeof_rela = bed->s->sizeof_rela;
  const elf_x86_64_backend_data *const abed =
      static_cast<const elf_x86_64_backend_data *>(bed->arch_data);

  elf_x86_kept_slot last_kept;
  for (zel *izel = info->input_zels; izel != nullptr; izel = izel->link.next) {
    if (!is_elf(izel) || elf_object_id(izel) != X86_64_ELF_DATA) continue;
    // What the scan saw of the file's loads comes in the order of its
    // sections.
    const elf_x86_64_obj_tdata *const tdata = elf_x86_64_tdata(izel);
    const elf_x86_load_target *seen = nullptr, *seen_end = nullptr;
    if (htab->load_targets != nullptr) {
      seen = htab->load_targets->data() + tdata->load_targets_begin;
      seen_end = htab->load_targets->data() + tdata->load_targets_end;
    }
    // The walk converts loads and counts local dynamic relocations, which
    // only the sections of a file that the scan marked may have.
    for (asection *s = tdata->sections_to_size ? izel->sections : nullptr; s != nullptr;
         s = s->next) {
      // A listed section whose loads all stay has nothing to relax.
      const bool stay = seen != seen_end && seen->sec == s &&
                        _zel_elf_x86_loads_stay(izel, *seen++, info, elf_x86_64_keeps_got_slot,
                                                &last_kept);
      if (s->sec_flg0 && !stay && !elf_x86_64_convert_load(izel, s, info, &last_kept))
        return false;
      _zel_elf_x86_size_local_dynrelocs(s, info, sizeof_rela);
    }

    zel_signed_vma *local_got = elf_tdata(izel)->local_got.refcounts;
    if (local_got == nullptr) continue;
    const elf_x86_got_sizes sizes = {GOT_ENTRY_SIZE, sizeof_rela, &htab->tlsdesc_plt};
    _zel_elf_x86_allocate_local_got(&htab->elf, info, local_got,
                                    elf_x86_64_tdata(izel)->local_got_tls_type,
                                    elf_x86_64_tdata(izel)->local_tlsdesc_gotent,
                                    elf_tdata(izel)->symtab_hdr.sh_info, x86_64_got_kinds, sizes);
  }

  _zel_elf_x86_size_tls_ld_got(&htab->elf, &htab->tls_ld_got, GOT_ENTRY_SIZE, sizeof_rela);

  delete htab->load_targets;
  htab->load_targets = nullptr;

  elf_x86_dynreloc_globals dyn_globals{_zel_elf_x86_entry_dyn_relocs<elf_x86_64_hash_entry>, {},
                                       false};
  if (!_zel_elf_x86_allocate_dynrelocs(&htab->elf, htab->loc_hash_table, info, allocate_dynrelocs,
                                       _zel_elf_x86_allocates_in_order<elf_x86_64_hash_entry>,
                                       _zel_elf_x86_settle_table<elf_x86_64_hash_entry>,
                                       htab->elf.dynamic_sections_created &&
                                               htab->globals_have_dyn_relocs
                                           ? &dyn_globals
                                           : nullptr))
    return false;

  _zel_elf_x86_size_jump_table(&htab->elf, GOT_ENTRY_SIZE, &htab->sgotplt_jump_table_size,
                               &htab->next_irelative_index);

  if (htab->tlsdesc_plt != 0) {
    if ((info->flags & DF_BIND_NOW) != 0) {
      htab->tlsdesc_plt = 0;
    } else {
      htab->tlsdesc_got = htab->elf.sgot->size;
      htab->elf.sgot->size += GOT_ENTRY_SIZE;
      if (htab->elf.splt->size == 0) htab->elf.splt->size += abed->plt_entry_size;
      htab->tlsdesc_plt = htab->elf.splt->size;
      htab->elf.splt->size += abed->plt_entry_size;
    }
  }

  _zel_elf_x86_settle_got_plt(&htab->elf, info, bed->got_header_size, htab->plt_eh_frame,
                              abed->eh_frame_plt_size);

  bool relocs = false;
  for (asection *s = dynobj->sections; s != nullptr; s = s->next) {
    if ((s->flags & LINKER_CREATED) == 0) continue;
    const bool handled = s == htab->elf.splt || s == htab->elf.sgot || s == htab->elf.sgotplt ||
                         s == htab->elf.iplt || s == htab->elf.igotplt || s == htab->plt_bnd ||
                         s == htab->plt_got || s == htab->plt_eh_frame || s == htab->sdynbss;
    if (!handled) {
      if (std::strncmp(s->name, ".rela", 5) != 0) continue;
      if (s->size != 0 && s != htab->elf.srelplt) relocs = true;
      if (s != htab->elf.srelplt) s->reloc_count = 0;
    }
    if (s->size == 0) {
      s->flags |= EXCLUDE;
      continue;
    }
    if ((s->flags & CONTENTS) == 0) continue;
    s->contents = static_cast<zel_byte *>(zel_zalloc(dynobj, s->size));
    if (s->contents == nullptr) return false;
  }

  _zel_elf_x86_fill_plt_eh_frame(&htab->elf, htab->plt_eh_frame, abed->eh_frame_plt,
                                 abed->eh_frame_plt_size);

  const elf_x86_dynamic_entries entries{
      .rela = true,
      .rel_size = sizeof_rela,
      .tlsdesc_plt = htab->tlsdesc_plt != 0,
      .relocs = relocs,
      .globals_have_dyn_relocs = htab->globals_have_dyn_relocs,
      .readonly_dynrelocs_against_ifunc = htab->readonly_dynrelocs_against_ifunc,
  };
  return _zel_elf_x86_add_dynamic_entries(&htab->elf, info, entries, dyn_globals);
}
