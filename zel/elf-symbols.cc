// Reading ELF symbols: raw symbols, their names, the static and dynamic
// tables as library symbols, the symbol print forms, local labels, the
// synthetic "@plt" symbols and the source-position lookups.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "elf-read.h"

elf_line_lookup _zel_elf_line_lookup = {
    .dwarf2_find_nearest_line = _zel_dwarf2_find_nearest_line,
    .dwarf1_find_nearest_line = _zel_dwarf1_find_nearest_line,
    .stab_section_find_nearest_line = _zel_stab_section_find_nearest_line,
    .dwarf2_find_inliner_info = _zel_dwarf2_find_inliner_info,
    .find_function = _zel_elf_find_function,
};

namespace {

constexpr unsigned int EXTENDED_INDEX_SIZE = sizeof(Elf_External_Sym_Shndx);
constexpr unsigned int VERSYM_SIZE = sizeof(Elf_External_Versym);

// The extended section index table that belongs to `symtab_hdr`, or null.
elf_section_list *find_shndx_table(zel *azel, const Elf_Internal_Shdr *symtab_hdr) {
  elf_section_list *const head = elf_symtab_shndx_list(azel);
  for (elf_section_list *entry = head; entry != nullptr; entry = entry->next)
    if (entry->hdr.sh_link < elf_numsections(azel) &&
        elf_elfsections(azel)[entry->hdr.sh_link] == symtab_hdr)
      return entry;
  if (symtab_hdr == &elf_tdata(azel)->symtab_hdr) return head;
  return nullptr;
}

// The library section of a symbol's section index.
asection *section_of_index(zel *azel, unsigned int shndx) {
  if (shndx == SHN_UNDEF) return zel_und_section_ptr;
  if (shndx == SHN_ABS) return zel_abs_section_ptr;
  if (shndx == SHN_COMMON) return zel_com_section_ptr;
  asection *const sec = zel_section_from_elf_index(azel, shndx);
  return sec != nullptr ? sec : zel_abs_section_ptr;
}

// Library flags of an ELF symbol's binding and type.
flagword symbol_flags(const Elf_Internal_Sym &isym) {
  flagword flags = 0;
  switch (ELF_ST_BIND(isym.st_info)) {
    case STB_LOCAL:
      flags |= SYM_LOCAL;
      break;
    case STB_GLOBAL:
      if (isym.st_shndx != SHN_UNDEF && isym.st_shndx != SHN_COMMON) flags |= SYM_GLOBAL;
      break;
    case STB_WEAK:
      flags |= SYM_WEAK;
      break;
    case STB_GNU_UNIQUE:
      flags |= SYM_UNIQUE;
      break;
    default:
      break;
  }
  switch (ELF_ST_TYPE(isym.st_info)) {
    case STT_OBJECT:
      flags |= SYM_OBJECT;
      break;
    case STT_FUNC:
      flags |= SYM_FUNCTION;
      break;
    case STT_SECTION:
      flags |= SYM_SECTION_SYM | SYM_DEBUGGING;
      break;
    case STT_FILE:
      flags |= SYM_FILE | SYM_DEBUGGING;
      break;
    case STT_COMMON:
      flags |= SYM_OBJECT | SYM_ELF_COMMON;
      break;
    case STT_TLS:
      flags |= SYM_THREAD_LOCAL;
      break;
    case STT_RELC:
      flags |= SYM_RELC;
      break;
    case STT_SRELC:
      flags |= SYM_SRELC;
      break;
    case STT_GNU_IFUNC:
      flags |= SYM_INDIRECT_FUNCTION;
      break;
    default:
      break;
  }
  return flags;
}

// The section that stands for common symbols of a plug-in's file.
asection *plugin_common_section(zel *azel) {
  static const char COMMON_NAME[] = "COMMON";
  asection *const sec = zel_get_section_by_name(azel, COMMON_NAME);
  if (sec != nullptr) return sec;
  return zel_make_section_with_flags(azel, COMMON_NAME, ALLOC | IS_COMMON | EXCLUDE | KEEP);
}

// The version numbers of a dynamic table, one per symbol, or null with
// `*failed` false when the table is unusable and the symbols are read
// without versions.
zel_byte *read_version_entries(zel *azel, const Elf_Internal_Shdr *verhdr, std::size_t symcount,
                               bool *failed) {
  *failed = false;
  const zel_size_type entries = verhdr->sh_size / VERSYM_SIZE;
  if (entries != symcount) {
    _zel_error_handler("%s: version count (%ld) does not match symbol count (%ld)",
                       azel->filename, static_cast<long>(entries), static_cast<long>(symcount));
    return nullptr;
  }
  zel_byte *const buf = elf_read_block(azel, verhdr->sh_offset, verhdr->sh_size);
  if (buf == nullptr) *failed = true;
  return buf;
}

long slurp_symbol_table(zel *azel, asymbol **symptrs, bool dynamic) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  elf_obj_tdata *const tdata = elf_tdata(azel);
  Elf_Internal_Shdr *hdr;
  Elf_Internal_Shdr *verhdr = nullptr;
  if (dynamic) {
    hdr = &tdata->dynsymtab_hdr;
    if (tdata->dynversym_section != 0) verhdr = &tdata->dynversym_hdr;
    if (((tdata->dynverdef_section != 0 && tdata->verdef == nullptr) ||
         (tdata->dynverref_section != 0 && tdata->verref == nullptr)) &&
        !_zel_elf_slurp_version_tables(azel, false))
      return -1;
  } else {
    hdr = &tdata->symtab_hdr;
  }

  const std::size_t symcount = hdr->sh_size / bed->s->sizeof_sym;
  elf_symbol_type *symbase = nullptr;
  std::size_t made = 0;
  if (symcount != 0) {
    Elf_Internal_Sym *const isymbuf =
        zel_elf_get_elf_syms(azel, hdr, symcount, 0, nullptr, nullptr, nullptr);
    if (isymbuf == nullptr) return -1;
    elf_free_on_exit free_isyms{isymbuf};

    symbase = static_cast<elf_symbol_type *>(
        zel_zalloc2(azel, symcount, sizeof(elf_symbol_type)));
    if (symbase == nullptr) return -1;

    zel_byte *versyms = nullptr;
    if (verhdr != nullptr) {
      bool failed = false;
      versyms = read_version_entries(azel, verhdr, symcount, &failed);
      if (failed) return -1;
    }
    elf_free_on_exit free_versyms{versyms};

    const bool section_relative = (azel->flags & (EXEC_P | DYNAMIC)) != 0;
    // Index 0 is the null symbol and makes no library symbol.
    for (std::size_t i = 1; i < symcount; ++i) {
      const Elf_Internal_Sym &isym = isymbuf[i];
      elf_symbol_type *const sym = &symbase[made++];
      sym->internal_elf_sym = isym;
      sym->symbol.the_zel = azel;
      sym->symbol.name = zel_elf_sym_name(azel, hdr, &sym->internal_elf_sym, nullptr);
      sym->symbol.value = isym.st_value;
      if (isym.st_shndx == SHN_COMMON) {
        if ((azel->flags & ZEL_PLUGIN) != 0) {
          sym->symbol.section = plugin_common_section(azel);
          if (sym->symbol.section == nullptr) return -1;
        } else {
          sym->symbol.section = zel_com_section_ptr;
        }
        // A common symbol's value holds its size.
        sym->symbol.value = isym.st_size;
      } else {
        sym->symbol.section = section_of_index(azel, isym.st_shndx);
      }
      if (section_relative) sym->symbol.value -= sym->symbol.section->vma;
      sym->symbol.flags = symbol_flags(isym);
      if (dynamic) sym->symbol.flags |= SYM_DYNAMIC;
      if (versyms != nullptr) {
        Elf_Internal_Versym iversym;
        _zel_elf_swap_versym_in(azel,
                                reinterpret_cast<const Elf_External_Versym *>(
                                    versyms + i * VERSYM_SIZE),
                                &iversym);
        sym->version = iversym.vs_vers;
      }
      if (bed->elf_backend_symbol_processing != nullptr)
        bed->elf_backend_symbol_processing(azel, &sym->symbol);
    }
  }

  if (bed->elf_backend_symbol_table_processing != nullptr)
    bed->elf_backend_symbol_table_processing(azel, symbase, static_cast<unsigned int>(symcount));

  if (symptrs != nullptr) {
    for (std::size_t i = 0; i < made; ++i) *symptrs++ = &symbase[i].symbol;
    *symptrs = nullptr;
  }
  return static_cast<long>(made);
}

// Bytes of a pointer array for a table of `sh_size` bytes: one pointer per
// entry, the null symbol's slot holding the terminating null.
long symtab_upper_bound(zel *azel, const Elf_Internal_Shdr &hdr) {
  if (hdr.sh_size != 0 && !elf_range_in_file(azel, hdr.sh_offset, hdr.sh_size)) return -1;
  const zel_size_type symcount = hdr.sh_size / get_elf_backend_data(azel)->s->sizeof_sym;
  return static_cast<long>((symcount == 0 ? 1 : symcount) * sizeof(asymbol *));
}

// Whether `name`, after "L" and one digit, has the form of a local label
// made by the assembler for numeric labels.
bool is_numeric_local_label(const char *rest) {
  if (*rest == '\001') return true;
  bool marked = false;
  for (; *rest != '\0'; ++rest) {
    if (*rest == '\001' || *rest == '\002')
      marked = true;
    else if (!std::isdigit(static_cast<unsigned char>(*rest)))
      return false;
  }
  return marked;
}

}  // namespace

Elf_Internal_Sym *zel_elf_get_elf_syms(zel *azel, Elf_Internal_Shdr *symtab_hdr,
                                       std::size_t symcount, std::size_t symoffset,
                                       Elf_Internal_Sym *intsym_buf, void *extsym_buf,
                                       Elf_External_Sym_Shndx *extshndx_buf) {
  if (azel->xvec->flavour != zel_target_elf_flavour) zel_abort();
  if (symcount == 0) return intsym_buf;

  const elf_backend_data *const bed = get_elf_backend_data(azel);
  const zel_size_type extsym_size = bed->s->sizeof_sym;
  elf_section_list *const shndx = find_shndx_table(azel, symtab_hdr);

  zel_size_type amt, pos;
  if (!elf_mul_size(symcount, extsym_size, &amt) ||
      !elf_mul_size(symoffset, extsym_size, &pos) ||
      __builtin_add_overflow(pos, static_cast<zel_size_type>(symtab_hdr->sh_offset), &pos)) {
    zel_set_error(zel_error_file_too_big);
    return nullptr;
  }

  // Without a buffer of the caller's, a mapped input's records are taken
  // where they lie.
  zel_byte *alloc_ext = nullptr;
  const zel_byte *extsyms = static_cast<const zel_byte *>(extsym_buf);
  if (extsyms == nullptr) {
    extsyms = elf_mapped_or_read(azel, pos, amt, &alloc_ext);
    if (extsyms == nullptr) return nullptr;
  } else if (!elf_read_at(azel, pos, amt, extsym_buf)) {
    return nullptr;
  }
  elf_free_on_exit free_ext{alloc_ext};

  zel_byte *alloc_shndx = nullptr;
  const zel_byte *shndx_bytes = nullptr;
  if (shndx != nullptr && shndx->hdr.sh_size != 0) {
    zel_size_type samt, spos;
    if (!elf_mul_size(symcount, EXTENDED_INDEX_SIZE, &samt) ||
        !elf_mul_size(symoffset, EXTENDED_INDEX_SIZE, &spos) ||
        __builtin_add_overflow(spos, static_cast<zel_size_type>(shndx->hdr.sh_offset), &spos))
      return nullptr;
    if (extshndx_buf == nullptr) {
      shndx_bytes = elf_mapped_or_read(azel, spos, samt, &alloc_shndx);
      if (shndx_bytes == nullptr) return nullptr;
    } else {
      shndx_bytes = reinterpret_cast<const zel_byte *>(extshndx_buf);
      if (!elf_read_at(azel, spos, samt, extshndx_buf)) return nullptr;
    }
  }
  elf_free_on_exit free_shndx{alloc_shndx};

  Elf_Internal_Sym *isyms = intsym_buf;
  if (isyms == nullptr) {
    isyms = static_cast<Elf_Internal_Sym *>(zel_malloc2(symcount, sizeof(Elf_Internal_Sym)));
    if (isyms == nullptr) return nullptr;
  }
  const std::size_t read = _zel_elf_swap_symbols_in(azel, extsyms, shndx_bytes, isyms, symcount);
  if (read != symcount) {
    _zel_error_handler("%B symbol number %lu references nonexistent SHT_SYMTAB_SHNDX section",
                       azel, static_cast<unsigned long>(symoffset + read));
    if (isyms != intsym_buf) std::free(isyms);
    zel_set_error(zel_error_bad_value);
    return nullptr;
  }
  return isyms;
}

const char *zel_elf_sym_name(zel *azel, Elf_Internal_Shdr *symtab_hdr, Elf_Internal_Sym *isym,
                             asection *sym_sec) {
  unsigned int iname = static_cast<unsigned int>(isym->st_name);
  unsigned int shindex = symtab_hdr->sh_link;
  if (iname == 0 && ELF_ST_TYPE(isym->st_info) == STT_SECTION &&
      isym->st_shndx < elf_numsections(azel)) {
    iname = elf_elfsections(azel)[isym->st_shndx]->sh_name;
    shindex = elf_elfheader(azel)->e_shstrndx;
  }
  const char *const name = elf_string_at(azel, shindex, iname);
  if (name == nullptr) return "(null)";
  if (sym_sec != nullptr && *name == '\0') return sym_sec->name;
  return name;
}

long zel_elf32_slurp_symbol_table(zel *azel, asymbol **symptrs, bool dynamic) {
  return slurp_symbol_table(azel, symptrs, dynamic);
}

long zel_elf64_slurp_symbol_table(zel *azel, asymbol **symptrs, bool dynamic) {
  return slurp_symbol_table(azel, symptrs, dynamic);
}

long _zel_elf_get_symtab_upper_bound(zel *azel) {
  return symtab_upper_bound(azel, elf_tdata(azel)->symtab_hdr);
}

long _zel_elf_get_dynamic_symtab_upper_bound(zel *azel) {
  if (elf_dynsymtab(azel) == 0) {
    zel_set_error(zel_error_invalid_operation);
    return -1;
  }
  return symtab_upper_bound(azel, elf_tdata(azel)->dynsymtab_hdr);
}

long _zel_elf_canonicalize_symtab(zel *azel, asymbol **allocation) {
  const long count = get_elf_backend_data(azel)->s->slurp_symbol_table(azel, allocation, false);
  if (count >= 0) azel->symcount = static_cast<unsigned int>(count);
  return count;
}

long _zel_elf_canonicalize_dynamic_symtab(zel *azel, asymbol **allocation) {
  if (elf_dynsymtab(azel) == 0) {
    zel_set_error(zel_error_invalid_operation);
    return -1;
  }
  const long count = get_elf_backend_data(azel)->s->slurp_symbol_table(azel, allocation, true);
  if (count >= 0) azel->dynsymcount = static_cast<unsigned int>(count);
  return count;
}

void _zel_elf_get_symbol_info(zel *, asymbol *symbol, symbol_info *ret) {
  zel_symbol_info(symbol, ret);
}

void zel_elf_print_symbol(zel *azel, void *filep, asymbol *symbol, zel_print_symbol_type how) {
  FILE *const file = static_cast<FILE *>(filep);
  switch (how) {
    case zel_print_symbol_name:
      std::fprintf(file, "%s", symbol->name);
      break;
    case zel_print_symbol_more:
      std::fprintf(file, "elf ");
      zel_fprintf_vma(azel, file, symbol->value);
      std::fprintf(file, " %lx", static_cast<unsigned long>(symbol->flags));
      break;
    case zel_print_symbol_all: {
      const elf_backend_data *const bed = get_elf_backend_data(azel);
      const char *name = nullptr;
      if (bed->elf_backend_print_symbol_all != nullptr)
        name = bed->elf_backend_print_symbol_all(azel, filep, symbol);
      if (name == nullptr) {
        name = symbol->name;
        zel_print_symbol_vandf(azel, filep, symbol);
      }
      std::fprintf(file, " %s\t", symbol->section != nullptr ? symbol->section->name : "(*none*)");

      // Synthetic symbols are bare library symbols without ELF data.
      Elf_Internal_Sym isym{};
      if ((symbol->flags & SYM_SYNTHETIC) == 0)
        isym = reinterpret_cast<const elf_symbol_type *>(symbol)->internal_elf_sym;
      // A common symbol's ELF value is its alignment.
      const bool common = symbol->section != nullptr && zel_is_com_section(symbol->section);
      zel_fprintf_vma(azel, file, common ? isym.st_value : isym.st_size);

      bool hidden = false;
      const char *const version = _zel_elf_get_symbol_version_string(azel, symbol, &hidden);
      if (version != nullptr) {
        constexpr int VERSION_WIDTH = 10;
        if (hidden) {
          std::fprintf(file, " (%s)", version);
          for (int pad = VERSION_WIDTH - static_cast<int>(std::strlen(version)); pad > 0; --pad)
            std::putc(' ', file);
        } else {
          std::fprintf(file, "  %-11s", version);
        }
      }

      switch (isym.st_other) {
        case 0:
          break;
        case STV_INTERNAL:
          std::fprintf(file, " .internal");
          break;
        case STV_HIDDEN:
          std::fprintf(file, " .hidden");
          break;
        case STV_PROTECTED:
          std::fprintf(file, " .protected");
          break;
        default:
          std::fprintf(file, " 0x%02x", static_cast<unsigned int>(isym.st_other));
          break;
      }
      std::fprintf(file, " %s", name);
      break;
    }
  }
}

bool _zel_elf_is_local_label_name(zel *, const char *name) {
  if (name[0] == '.' && (name[1] == 'L' || name[1] == '.')) return true;
  if (name[0] == '_' && name[1] == '.' && name[2] == 'L' && name[3] == '_') return true;
  if (name[0] == 'L' && std::isdigit(static_cast<unsigned char>(name[1])))
    return is_numeric_local_label(name + 2);
  return false;
}

alent *_zel_elf_get_lineno(zel *, asymbol *) { zel_abort(); }

bool _zel_elf_find_nearest_line(zel *azel, asymbol **symbols, asection *section, zel_vma offset,
                                const char **filename_ptr, const char **functionname_ptr,
                                unsigned int *line_ptr, unsigned int *discriminator_ptr) {
  const elf_line_lookup &lookup = _zel_elf_line_lookup;
  elf_obj_tdata *const tdata = elf_tdata(azel);
  auto complete_function = [&]() {
    if (*functionname_ptr == nullptr && lookup.find_function != nullptr)
      lookup.find_function(azel, symbols, section, offset,
                           *filename_ptr == nullptr ? filename_ptr : nullptr, functionname_ptr);
  };
  if (lookup.dwarf2_find_nearest_line != nullptr &&
      lookup.dwarf2_find_nearest_line(azel, symbols, nullptr, section, offset, filename_ptr,
                                      functionname_ptr, line_ptr, discriminator_ptr,
                                      dwarf_debug_sections, 0, &tdata->dwarf2_find_line_info)) {
    complete_function();
    return true;
  }
  if (lookup.dwarf1_find_nearest_line != nullptr &&
      lookup.dwarf1_find_nearest_line(azel, symbols, section, offset, filename_ptr,
                                      functionname_ptr, line_ptr)) {
    complete_function();
    return true;
  }
  if (lookup.stab_section_find_nearest_line != nullptr) {
    bool found = false;
    if (!lookup.stab_section_find_nearest_line(azel, symbols, section, offset, &found,
                                               filename_ptr, functionname_ptr, line_ptr,
                                               &tdata->line_info))
      return false;
    if (found && (*functionname_ptr != nullptr || *line_ptr != 0)) return true;
  }
  if (symbols == nullptr || lookup.find_function == nullptr) return false;
  if (lookup.find_function(azel, symbols, section, offset, filename_ptr, functionname_ptr) ==
      nullptr)
    return false;
  *line_ptr = 0;
  return true;
}

bool _zel_elf_find_line(zel *azel, asymbol **symbols, asymbol *symbol, const char **filename_ptr,
                        unsigned int *line_ptr) {
  const elf_line_lookup &lookup = _zel_elf_line_lookup;
  return lookup.dwarf2_find_nearest_line != nullptr &&
         lookup.dwarf2_find_nearest_line(azel, symbols, symbol, nullptr, 0, filename_ptr, nullptr,
                                         line_ptr, nullptr, dwarf_debug_sections, 0,
                                         &elf_tdata(azel)->dwarf2_find_line_info);
}

bool _zel_elf_find_inliner_info(zel *azel, const char **filename_ptr,
                                const char **functionname_ptr, unsigned int *line_ptr) {
  const elf_line_lookup &lookup = _zel_elf_line_lookup;
  return lookup.dwarf2_find_inliner_info != nullptr &&
         lookup.dwarf2_find_inliner_info(azel, filename_ptr, functionname_ptr, line_ptr,
                                         &elf_tdata(azel)->dwarf2_find_line_info);
}

long _zel_elf_get_synthetic_symtab(zel *azel, long, asymbol **, long dynsymcount,
                                   asymbol **dynsyms, asymbol **ret) {
  *ret = nullptr;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  if ((azel->flags & (EXEC_P | DYNAMIC)) == 0 || dynsymcount <= 0 || bed->plt_sym_val == nullptr)
    return 0;

  const char *relplt_name = bed->relplt_name;
  if (relplt_name == nullptr) relplt_name = bed->rela_plts_and_copies_p ? ".rela.plt" : ".rel.plt";
  asection *const relplt = zel_get_section_by_name(azel, relplt_name);
  if (relplt == nullptr) return 0;
  const Elf_Internal_Shdr *const hdr = &elf_section_data(relplt)->this_hdr;
  if (hdr->sh_link != elf_dynsymtab(azel) ||
      (hdr->sh_type != SHT_REL && hdr->sh_type != SHT_RELA))
    return 0;
  asection *const plt = zel_get_section_by_name(azel, ".plt");
  if (plt == nullptr) return 0;
  if (hdr->sh_entsize == 0) return 0;

  if (!bed->s->slurp_reloc_table(azel, relplt, dynsyms, true)) return -1;

  const zel_size_type count = relplt->size / hdr->sh_entsize;
  const unsigned int step = bed->s->int_rels_per_ext_rel;
  constexpr std::size_t PLT_SUFFIX_SIZE = sizeof("@plt");  // with the NUL
  constexpr std::size_t ADDEND_PREFIX_SIZE = sizeof("+0x") - 1;
  constexpr std::size_t HEX_DIGITS_32 = 8;
  const std::size_t addend_digits =
      bed->s->arch_size == 64 ? 2 * HEX_DIGITS_32 : HEX_DIGITS_32;

  zel_size_type size = count * sizeof(asymbol);
  const arelent *p = relplt->relocation;
  for (zel_size_type i = 0; i < count; ++i, p += step) {
    size += std::strlen((*p->sym_ptr_ptr)->name) + PLT_SUFFIX_SIZE;
    if (p->addend != 0) size += ADDEND_PREFIX_SIZE + addend_digits;
  }
  auto *const block = static_cast<asymbol *>(zel_malloc(size));
  if (block == nullptr) return -1;

  char *names = reinterpret_cast<char *>(block + count);
  long made = 0;
  p = relplt->relocation;
  for (zel_size_type i = 0; i < count; ++i, p += step) {
    const zel_vma addr = bed->plt_sym_val(i, plt, p);
    if (addr == ~static_cast<zel_vma>(0)) continue;
    asymbol *const s = &block[made];
    *s = **p->sym_ptr_ptr;
    if ((s->flags & SYM_LOCAL) == 0) s->flags |= SYM_GLOBAL;
    s->flags |= SYM_SYNTHETIC;
    s->section = plt;
    s->value = addr - plt->vma;
    s->udata.p = nullptr;
    s->name = names;
    const std::size_t len = std::strlen((*p->sym_ptr_ptr)->name);
    std::memcpy(names, (*p->sym_ptr_ptr)->name, len);
    names += len;
    if (p->addend != 0) names += std::sprintf(names, "+0x%" PRIx64, p->addend);
    std::memcpy(names, "@plt", PLT_SUFFIX_SIZE);
    names += PLT_SUFFIX_SIZE;
    ++made;
  }
  *ret = block;
  return made;
}

namespace {

constexpr char PLT_SUFFIX[] = "@plt";
constexpr char ADDEND_PREFIX[] = "+0x";
constexpr std::size_t HEX_DIGITS_32 = 8;
constexpr zel_vma LOW_32_BITS = 0xffffffff;
constexpr zel_vma NO_PLT_ADDRESS = ~zel_vma{0};

const char *reloc_symbol_name(const arelent &reloc) {
  const asymbol *const symbol = reloc.sym_ptr_ptr != nullptr ? *reloc.sym_ptr_ptr : nullptr;
  return symbol != nullptr && symbol->name != nullptr ? symbol->name : "";
}

}  // namespace

bool _zel_elf_reloc_entry_count(const asection *relplt, std::size_t *count) {
  const zel_size_type entsize = elf_section_data(relplt)->this_hdr.sh_entsize;
  if (entsize == 0) {
    zel_set_error(zel_error_bad_value);
    return false;
  }
  *count = relplt->size / entsize;
  return true;
}

bool _zel_elf_read_dynamic_relocs(zel *azel, asection *relplt, asymbol **dynsyms) {
  const elf_size_info *const size_info = get_elf_backend_data(azel)->s;
  if (size_info->slurp_reloc_table == nullptr) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  return size_info->slurp_reloc_table(azel, relplt, dynsyms, true);
}

long _zel_elf_ifunc_get_synthetic_symtab(zel *azel, long, asymbol **, long dynsymcount,
                                         asymbol **dynsyms, asymbol **ret, asection *plt,
                                         elf_plt_sym_val_type get_plt_sym_val) {
  *ret = nullptr;
  if (plt == nullptr || (azel->flags & (DYNAMIC | EXEC_P)) == 0 || dynsymcount <= 0) return 0;

  const elf_backend_data *const bed = get_elf_backend_data(azel);
  const char *relplt_name = bed->relplt_name;
  if (relplt_name == nullptr) relplt_name = bed->rela_plts_and_copies_p ? ".rela.plt" : ".rel.plt";
  asection *const relplt = zel_get_section_by_name(azel, relplt_name);
  if (relplt == nullptr) return 0;
  const Elf_Internal_Shdr &hdr = elf_section_data(relplt)->this_hdr;
  if (hdr.sh_link != elf_dynsymtab(azel) || (hdr.sh_type != SHT_REL && hdr.sh_type != SHT_RELA))
    return 0;

  std::size_t count;
  if (!_zel_elf_reloc_entry_count(relplt, &count)) return -1;
  if (!_zel_elf_read_dynamic_relocs(azel, relplt, dynsyms)) return -1;
  const std::size_t step = bed->s->int_rels_per_ext_rel;
  const std::size_t total = count * step;
  const arelent *const relocs = relplt->relocation;

  // Room for the records and their names.
  const std::size_t addend_digits =
      bed->s->elfclass == ELFCLASS64 ? 2 * HEX_DIGITS_32 : HEX_DIGITS_32;
  zel_size_type size = count * sizeof(asymbol);
  for (std::size_t i = 0; i < total; i += step) {
    size += std::strlen(reloc_symbol_name(relocs[i])) + sizeof(PLT_SUFFIX);
    if (relocs[i].addend != 0) size += sizeof(ADDEND_PREFIX) - 1 + addend_digits;
  }

  zel_vma *const plt_sym_val = get_plt_sym_val(azel, dynsyms, plt, relplt);
  if (plt_sym_val == nullptr) return -1;
  asymbol *const syms = static_cast<asymbol *>(zel_malloc(size));
  if (syms == nullptr) {
    std::free(plt_sym_val);
    return -1;
  }
  char *names = reinterpret_cast<char *>(syms + count);
  long n = 0;
  for (std::size_t i = 0, k = 0; i < total; i += step, ++k) {
    const zel_vma addr = plt_sym_val[k];
    if (addr == NO_PLT_ADDRESS) continue;
    if (relocs[i].sym_ptr_ptr == nullptr || *relocs[i].sym_ptr_ptr == nullptr) continue;
    const asymbol *const target = *relocs[i].sym_ptr_ptr;
    asymbol *const s = &syms[n++];
    *s = *target;
    // A symbol of an undefined kind (neither local nor global) shows as global.
    if ((s->flags & SYM_LOCAL) == 0) s->flags |= SYM_GLOBAL;
    s->flags |= SYM_SYNTHETIC;
    s->section = plt;
    s->value = addr - plt->vma;
    s->udata.p = nullptr;
    s->name = names;
    const char *const name = reloc_symbol_name(relocs[i]);
    const std::size_t len = std::strlen(name);
    std::memcpy(names, name, len);
    names += len;
    if (relocs[i].addend != 0) {
      std::memcpy(names, ADDEND_PREFIX, sizeof(ADDEND_PREFIX) - 1);
      names += sizeof(ADDEND_PREFIX) - 1;
      // At the file's address width, without leading zeros.
      const zel_vma addend = addend_digits == HEX_DIGITS_32 ? relocs[i].addend & LOW_32_BITS
                                                             : relocs[i].addend;
      char digits[2 * HEX_DIGITS_32 + 1];
      const int ndigits = std::snprintf(digits, sizeof(digits), "%" PRIx64, addend);
      std::memcpy(names, digits, static_cast<std::size_t>(ndigits));
      names += ndigits;
    }
    std::memcpy(names, PLT_SUFFIX, sizeof(PLT_SUFFIX));
    names += sizeof(PLT_SUFFIX);
  }
  std::free(plt_sym_val);
  *ret = syms;
  return n;
}

zel_size_type _zel_elf_maybe_function_sym(const asymbol *sym, asection *sec, zel_vma *code_off) {
  constexpr flagword NOT_CODE =
      SYM_SECTION_SYM | SYM_FILE | SYM_OBJECT | SYM_THREAD_LOCAL | SYM_RELC | SYM_SRELC;
  if ((sym->flags & NOT_CODE) != 0 || sym->section != sec) return 0;
  *code_off = sym->value;
  zel_size_type size = 0;
  if ((sym->flags & SYM_SYNTHETIC) == 0)
    size = reinterpret_cast<const elf_symbol_type *>(sym)->internal_elf_sym.st_size;
  return size == 0 ? 1 : size;
}
