// The symbol table of an ELF file written without a link: the library
// symbols become `.symtab` with its `.strtab` names, locals first as ELF
// requires, every output section with a section symbol, and each symbol's
// output index remembered for the relocations that refer to it.
#include <cstdlib>
#include <vector>

#include "elf-zel-write.h"

namespace {

constexpr unsigned int NO_NAME = ~0u;
constexpr zel_size_type COMMON_MAX_ALIGNMENT = 16;

// The ELF record of a symbol, when it has one.
elf_symbol_type *elf_symbol_from(asymbol *sym) {
  if (sym->the_zel == nullptr || sym->the_zel->xvec->flavour != zel_target_elf_flavour ||
      sym->the_zel->tdata.elf_obj_data == nullptr)
    return nullptr;
  return reinterpret_cast<elf_symbol_type *>(sym);
}

// The smallest power of two not below `size`, 16 at most.
zel_vma common_alignment(zel_size_type size) {
  if (size >= COMMON_MAX_ALIGNMENT) return COMMON_MAX_ALIGNMENT;
  zel_vma align = 1;
  while (align < size) align <<= 1;
  return align;
}

// The output index of a section that holds a copied symbol without a
// library section of its own.
unsigned int copied_in_index(zel *azel, unsigned int code) {
  const elf_obj_tdata *const t = elf_tdata(azel);
  switch (code) {
    case COPIED_IN_SYMTAB:
      return t->symtab_section;
    case COPIED_IN_DYNSYM:
      return t->dynsymtab_section;
    case COPIED_IN_STRTAB:
      return t->o->strtab_section;
    case COPIED_IN_SHSTRTAB:
      return t->o->shstrtab_section;
    case COPIED_IN_SYMTAB_SHNDX:
      if (t->symtab_shndx_list != nullptr) return t->symtab_shndx_list->ndx;
      return SHN_ABS;
    default:
      return SHN_ABS;
  }
}

unsigned int symbol_type(zel *azel, asymbol *sym, elf_symbol_type *type_ptr) {
  const flagword flags = sym->flags;
  unsigned int type;
  if ((flags & SYM_THREAD_LOCAL) != 0)
    type = STT_TLS;
  else if ((flags & SYM_INDIRECT_FUNCTION) != 0)
    type = STT_GNU_IFUNC;
  else if ((flags & SYM_FUNCTION) != 0)
    type = STT_FUNC;
  else if ((flags & SYM_OBJECT) != 0)
    type = STT_OBJECT;
  else if ((flags & SYM_RELC) != 0)
    type = STT_RELC;
  else if ((flags & SYM_SRELC) != 0)
    type = STT_SRELC;
  else
    type = STT_NOTYPE;
  if ((sym->section->flags & THREAD_LOCAL) != 0) type = STT_TLS;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  if (type_ptr != nullptr && bed->elf_backend_get_symbol_type != nullptr)
    type = static_cast<unsigned int>(
        bed->elf_backend_get_symbol_type(&type_ptr->internal_elf_sym, static_cast<int>(type)));
  return type;
}

unsigned int symbol_st_info(zel *azel, asymbol *sym, unsigned int type) {
  const flagword flags = sym->flags;
  if ((flags & SYM_SECTION_SYM) != 0)
    return ELF_ST_INFO((flags & SYM_GLOBAL) != 0 ? STB_GLOBAL : STB_LOCAL, STT_SECTION);
  if (zel_is_com_section(sym->section)) {
    if (type != STT_TLS) {
      bool use_common;
      if ((azel->flags & ZEL_CONVERT_ELF_COMMON) != 0)
        use_common = (azel->flags & ZEL_USE_ELF_STT_COMMON) != 0;
      else
        use_common = (flags & SYM_ELF_COMMON) != 0;
      type = use_common ? STT_COMMON : STT_OBJECT;
    }
    return ELF_ST_INFO(STB_GLOBAL, type);
  }
  if (zel_is_und_section(sym->section))
    return ELF_ST_INFO((flags & SYM_WEAK) != 0 ? STB_WEAK : STB_GLOBAL, type);
  if ((flags & SYM_FILE) != 0) return ELF_ST_INFO(STB_LOCAL, STT_FILE);
  unsigned int bind;
  if ((flags & SYM_LOCAL) != 0)
    bind = STB_LOCAL;
  else if ((flags & SYM_UNIQUE) != 0)
    bind = STB_GNU_UNIQUE;
  else if ((flags & SYM_WEAK) != 0)
    bind = STB_WEAK;
  else if ((flags & SYM_GLOBAL) != 0)
    bind = STB_GLOBAL;
  else
    bind = STB_LOCAL;
  return ELF_ST_INFO(bind, type);
}

}  // namespace

bool sym_is_global(zel *azel, asymbol *sym) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  if (bed->elf_backend_sym_is_global != nullptr) return bed->elf_backend_sym_is_global(azel, sym);
  return (sym->flags & (SYM_GLOBAL | SYM_WEAK | SYM_UNIQUE)) != 0 ||
         zel_is_und_section(sym->section) || zel_is_com_section(sym->section);
}

bool ignore_section_sym(zel *azel, asymbol *sym) {
  if ((sym->flags & SYM_SECTION_SYM) == 0) return false;
  const elf_symbol_type *const type_ptr = elf_symbol_from(sym);
  if (type_ptr != nullptr && type_ptr->internal_elf_sym.st_shndx != 0 &&
      zel_is_abs_section(sym->section))
    return true;
  const asection *const sec = sym->section;
  return !(sec->owner == azel ||
           (sec->output_section != nullptr && sec->output_section->owner == azel &&
            sec->output_offset == 0) ||
           zel_is_abs_section(sec));
}

bool elf_map_symbols(zel *azel, unsigned int *pnum_locals) {
  const unsigned int symcount = azel->symcount;
  asymbol **const syms = azel->outsymbols;
  output_elf_obj_tdata *const o = elf_tdata(azel)->o;

  unsigned int max_index = 0;
  for (const asection *asect = azel->sections; asect != nullptr; asect = asect->next)
    if (max_index < asect->index) max_index = asect->index;
  ++max_index;
  auto **const sect_syms = static_cast<asymbol **>(zel_zalloc2(azel, max_index, sizeof(asymbol *)));
  if (sect_syms == nullptr) return false;
  o->section_syms = sect_syms;
  o->num_section_syms = static_cast<int>(max_index);

  // The section symbols that the caller gave stand for their sections.
  for (unsigned int idx = 0; idx < symcount; ++idx) {
    asymbol *const sym = syms[idx];
    if ((sym->flags & SYM_SECTION_SYM) == 0 || sym->value != 0 || ignore_section_sym(azel, sym) ||
        zel_is_abs_section(sym->section))
      continue;
    asection *sec = sym->section;
    if (sec->owner != azel) sec = sec->output_section;
    if (sec == nullptr || sec->owner != azel || sec->index >= max_index) continue;
    sect_syms[sec->index] = sym;
  }

  unsigned int num_locals = 0;
  unsigned int num_globals = 0;
  for (unsigned int idx = 0; idx < symcount; ++idx) {
    if (sym_is_global(azel, syms[idx]))
      ++num_globals;
    else if (!ignore_section_sym(azel, syms[idx]))
      ++num_locals;
  }
  for (asection *asect = azel->sections; asect != nullptr; asect = asect->next) {
    if (sect_syms[asect->index] != nullptr || asect->symbol == nullptr) continue;
    if (sym_is_global(azel, asect->symbol))
      ++num_globals;
    else
      ++num_locals;
  }

  const unsigned int total = num_locals + num_globals;
  auto **const new_syms =
      static_cast<asymbol **>(zel_alloc2(azel, total != 0 ? total : 1, sizeof(asymbol *)));
  if (new_syms == nullptr) return false;
  unsigned int num_locals2 = 0;
  unsigned int num_globals2 = 0;
  const auto place = [&](asymbol *sym) {
    const unsigned int i = sym_is_global(azel, sym) ? num_locals + num_globals2++ : num_locals2++;
    new_syms[i] = sym;
    sym->udata.i = i + 1;
  };
  for (unsigned int idx = 0; idx < symcount; ++idx) {
    asymbol *const sym = syms[idx];
    if (sym_is_global(azel, sym) || !ignore_section_sym(azel, sym)) place(sym);
  }
  for (asection *asect = azel->sections; asect != nullptr; asect = asect->next) {
    if (sect_syms[asect->index] != nullptr || asect->symbol == nullptr) continue;
    sect_syms[asect->index] = asect->symbol;
    place(asect->symbol);
  }

  azel->outsymbols = new_syms;
  azel->symcount = total;
  *pnum_locals = num_locals;
  return true;
}

bool swap_out_syms(zel *azel, elf_strtab_hash **sttp, bool relocatable_p) {
  unsigned int num_locals = 0;
  if (!elf_map_symbols(azel, &num_locals)) return false;
  elf_strtab_hash *const stt = _zel_elf_strtab_init();
  if (stt == nullptr) return false;

  const elf_backend_data *const bed = get_elf_backend_data(azel);
  elf_obj_tdata *const t = elf_tdata(azel);
  const unsigned int symcount = azel->symcount;
  const unsigned int sizeof_sym = bed->s->sizeof_sym;

  Elf_Internal_Shdr *const symtab_hdr = &t->symtab_hdr;
  symtab_hdr->sh_type = SHT_SYMTAB;
  symtab_hdr->sh_entsize = sizeof_sym;
  symtab_hdr->sh_size = symtab_hdr->sh_entsize * (zel_size_type{symcount} + 1);
  symtab_hdr->sh_info = num_locals + 1;
  symtab_hdr->sh_addralign = zel_vma{1} << bed->s->log_file_align;
  Elf_Internal_Shdr *const strtab_hdr = &t->strtab_hdr;
  strtab_hdr->sh_type = SHT_STRTAB;

  std::vector<elf_sym_strtab> symstrtab;
  symstrtab.resize(zel_size_type{symcount} + 1);
  auto *const outbound_syms =
      static_cast<zel_byte *>(zel_alloc2(azel, zel_size_type{symcount} + 1, sizeof_sym));
  if (outbound_syms == nullptr) {
    _zel_elf_strtab_free(stt);
    return false;
  }
  symtab_hdr->contents = outbound_syms;

  zel_byte *outbound_shndx = nullptr;
  if (elf_section_list *const shndx = t->symtab_shndx_list;
      shndx != nullptr && shndx->hdr.sh_name != 0) {
    const zel_size_type amt = (zel_size_type{symcount} + 1) * sizeof(Elf_External_Sym_Shndx);
    outbound_shndx = static_cast<zel_byte *>(zel_zalloc(azel, amt));
    if (outbound_shndx == nullptr) {
      _zel_elf_strtab_free(stt);
      return false;
    }
    shndx->hdr.contents = outbound_shndx;
    shndx->hdr.sh_type = SHT_SYMTAB_SHNDX;
    shndx->hdr.sh_size = amt;
    shndx->hdr.sh_addralign = sizeof(Elf_External_Sym_Shndx);
    shndx->hdr.sh_entsize = sizeof(Elf_External_Sym_Shndx);
  }

  // The null symbol.
  symstrtab[0] = elf_sym_strtab{};
  symstrtab[0].sym.st_name = NO_NAME;
  symstrtab[0].sym.st_shndx = SHN_UNDEF;

  const bool name_local_sections = bed->elf_backend_name_local_section_symbols != nullptr &&
                                   bed->elf_backend_name_local_section_symbols(azel);
  asymbol **const syms = azel->outsymbols;
  for (unsigned int idx = 0; idx < symcount; ++idx) {
    asymbol *const sym = syms[idx];
    elf_sym_strtab &entry = symstrtab[idx + 1];
    entry = elf_sym_strtab{};
    Elf_Internal_Sym &isym = entry.sym;

    if ((sym->flags & (SYM_SECTION_SYM | SYM_GLOBAL)) == SYM_SECTION_SYM && !name_local_sections) {
      isym.st_name = NO_NAME;
    } else {
      const std::size_t name =
          _zel_elf_strtab_add(stt, sym->name != nullptr ? sym->name : "", false);
      if (name == ELF_STRTAB_NO_INDEX) {
        _zel_elf_strtab_free(stt);
        return false;
      }
      isym.st_name = name == 0 ? NO_NAME : name;
    }

    elf_symbol_type *const type_ptr = elf_symbol_from(sym);
    if (zel_is_com_section(sym->section) && (sym->flags & SYM_SECTION_SYM) == 0) {
      // A common symbol's value is its size; its ELF value is its alignment.
      isym.st_size = sym->value;
      if (type_ptr != nullptr && type_ptr->internal_elf_sym.st_value != 0)
        isym.st_value = type_ptr->internal_elf_sym.st_value;
      else
        isym.st_value = common_alignment(sym->value);
      isym.st_shndx = _zel_elf_section_from_zel_section(azel, sym->section);
    } else {
      asection *sec = sym->section;
      zel_vma value = sym->value;
      if (sec->output_section != nullptr) {
        value += sec->output_offset;
        sec = sec->output_section;
      }
      if (!relocatable_p) value += sec->vma;
      isym.st_value = value;
      isym.st_size = type_ptr != nullptr ? type_ptr->internal_elf_sym.st_size : 0;

      if (zel_is_abs_section(sec) && type_ptr != nullptr &&
          type_ptr->internal_elf_sym.st_shndx != 0) {
        isym.st_shndx = copied_in_index(azel, type_ptr->internal_elf_sym.st_shndx);
      } else {
        unsigned int shndx = _zel_elf_section_from_zel_section(azel, sec);
        if (shndx == SHN_BAD) {
          // The copier may leave a symbol in an input section: use the
          // output section of the same name.
          asection *const sec2 = zel_get_section_by_name(azel, sec->name);
          if (sec2 == nullptr) {
            _zel_error_handler(
                "Unable to find equivalent output section for symbol '%s' from section '%s'",
                sym->name != nullptr ? sym->name : "<Local sym>", sec->name);
            zel_set_error(zel_error_invalid_operation);
            _zel_elf_strtab_free(stt);
            return false;
          }
          shndx = _zel_elf_section_from_zel_section(azel, sec2);
          ZEL_ASSERT(shndx != SHN_BAD);
        }
        isym.st_shndx = shndx;
      }
    }

    const unsigned int type = symbol_type(azel, sym, type_ptr);
    isym.st_info = static_cast<unsigned char>(symbol_st_info(azel, sym, type));
    if (type_ptr != nullptr) {
      isym.st_other = type_ptr->internal_elf_sym.st_other;
      isym.st_target_internal = type_ptr->internal_elf_sym.st_target_internal;
    }
    entry.dest_index = idx + 1;
    entry.destshndx_index = idx + 1;
  }

  _zel_elf_strtab_finalize(stt);
  for (elf_sym_strtab &entry : symstrtab) {
    Elf_Internal_Sym &isym = entry.sym;
    isym.st_name = isym.st_name == NO_NAME ? 0 : _zel_elf_strtab_offset(stt, isym.st_name);
    bed->s->swap_symbol_out(
        azel, &isym, outbound_syms + entry.dest_index * sizeof_sym,
        outbound_shndx != nullptr
            ? outbound_shndx + entry.destshndx_index * sizeof(Elf_External_Sym_Shndx)
            : nullptr);
  }

  strtab_hdr->sh_size = _zel_elf_strtab_size(stt);
  strtab_hdr->sh_type = SHT_STRTAB;
  strtab_hdr->sh_flags = bed->elf_strtab_flags;
  strtab_hdr->sh_addr = 0;
  strtab_hdr->sh_entsize = 0;
  strtab_hdr->sh_link = 0;
  strtab_hdr->sh_info = 0;
  strtab_hdr->sh_addralign = 1;
  *sttp = stt;
  return true;
}

int _zel_elf_symbol_from_zel_symbol(zel *azel, asymbol **asym_ptr_ptr) {
  asymbol *const asym = *asym_ptr_ptr;
  zel_vma idx = asym->udata.i;
  if (idx == 0 && (asym->flags & SYM_SECTION_SYM) != 0 && asym->section != nullptr) {
    // Relocations against local labels use section symbols that the
    // assembler did not put into the list.
    asection *sec = asym->section;
    if (sec->owner != azel && sec->output_section != nullptr) sec = sec->output_section;
    const output_elf_obj_tdata *const o = elf_tdata(azel)->o;
    if (sec->owner == azel && o->section_syms != nullptr &&
        static_cast<int>(sec->index) < o->num_section_syms &&
        o->section_syms[sec->index] != nullptr)
      idx = o->section_syms[sec->index]->udata.i;
  }
  if (idx == 0) {
    _zel_error_handler("%B: symbol `%s' required but not present", azel,
                       asym->name != nullptr ? asym->name : "");
    zel_set_error(zel_error_no_symbols);
    return -1;
  }
  return static_cast<int>(idx);
}
