// The dumper's symbol arrays: reading the regular, dynamic and synthetic
// tables, the -t/-T listings, the address-sorted table that names addresses
// in the disassembly, and the printers of addresses and symbol names.
#include <cstdlib>
#include <cstring>
#include <functional>

#include "demangle.h"
#include "quill/alloc.h"
#include "smallprog.h"
#include "vask.h"

asymbol **syms = nullptr;
long symcount = 0;
asymbol **dynsyms = nullptr;
long dynsymcount = 0;
asymbol *synthsyms = nullptr;
long synthcount = 0;
asymbol **sorted_syms = nullptr;
long sorted_symcount = 0;

namespace {

constexpr int demangle_options = DEMANGLE_ANSI | DEMANGLE_PARAMS;
// Room for an address in hexadecimal and its terminator.
constexpr std::size_t vma_text_size = 32;

// Sections of a symbol are the library's; a symbol without one passes only
// when no -j was given.
bool symbol_section_selected(const asymbol *sym) {
  return sym->section != nullptr ? process_section_p(sym->section) : only_list == nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading the tables.

asymbol **slurp_symtab(zel *file) {
  symcount = 0;
  if ((file->flags & HAS_SYMS) == 0) return nullptr;

  const long storage = file->xvec->_zel_get_symtab_upper_bound(file);
  if (storage < 0) {
    non_fatal("failed to read symbol table from: %s", zel_get_archive_filename(file));
    zel_nonfatal("error message was");
    exit_status = 1;
    return nullptr;
  }
  if (storage == 0) return nullptr;

  asymbol **const table = static_cast<asymbol **>(xmalloc(static_cast<std::size_t>(storage)));
  symcount = file->xvec->_zel_canonicalize_symtab(file, table);
  if (symcount < 0) {
    report_unreadable(file);
    std::free(table);
    symcount = 0;
    return nullptr;
  }
  return table;
}

asymbol **slurp_dynamic_symtab(zel *file) {
  dynsymcount = 0;
  const long storage = file->xvec->_zel_get_dynamic_symtab_upper_bound(file);
  if (storage < 0) {
    if ((file->flags & DYNAMIC) == 0) {
      non_fatal("%s: not a dynamic object", zel_get_archive_filename(file));
      exit_status = 1;
      return nullptr;
    }
    report_unreadable(file);
    return nullptr;
  }
  if (storage == 0) return nullptr;

  asymbol **const table = static_cast<asymbol **>(xmalloc(static_cast<std::size_t>(storage)));
  dynsymcount = file->xvec->_zel_canonicalize_dynamic_symtab(file, table);
  if (dynsymcount < 0) {
    report_unreadable(file);
    std::free(table);
    dynsymcount = 0;
    return nullptr;
  }
  return table;
}

void slurp_synthetic_symtab(zel *file) {
  synthsyms = nullptr;
  synthcount =
      file->xvec->_zel_get_synthetic_symtab(file, symcount, syms, dynsymcount, dynsyms, &synthsyms);
  if (synthcount < 0) synthcount = 0;
}

void free_symbol_tables() {
  std::free(syms);
  syms = nullptr;
  symcount = 0;
  std::free(dynsyms);
  dynsyms = nullptr;
  dynsymcount = 0;
  std::free(synthsyms);
  synthsyms = nullptr;
  synthcount = 0;
}

// ---------------------------------------------------------------------------
// -t and -T.

void dump_symbols(zel *, bool dynamic) {
  asymbol **const table = dynamic ? dynsyms : syms;
  const long count = dynamic ? dynsymcount : symcount;

  std::printf(dynamic ? "DYNAMIC SYMBOL TABLE:\n" : "SYMBOL TABLE:\n");
  if (count == 0) std::printf("no symbols\n");

  for (long i = 0; i < count; ++i) {
    asymbol *const sym = table[i];
    if (sym == nullptr) {
      std::printf("no information for symbol number %ld\n", i);
      continue;
    }
    zel *const owner = sym->the_zel;
    if (owner == nullptr) {
      std::printf("could not determine the type of symbol number %ld\n", i);
      continue;
    }
    if (!symbol_section_selected(sym)) continue;
    if (!dump_special_syms && owner->xvec->_zel_is_target_special_symbol(owner, sym)) continue;

    // The demangled text stands in for the name only while the line is
    // printed.
    const char *const name = sym->name;
    char *demangled = nullptr;
    if (do_demangle && name != nullptr && name[0] != '\0') {
      demangled = zel_demangle(owner, name, demangle_options);
      if (demangled != nullptr) sym->name = demangled;
    }
    owner->xvec->_zel_print_symbol(owner, stdout, sym, zel_print_symbol_all);
    if (demangled != nullptr) {
      sym->name = name;
      std::free(demangled);
    }
    std::putchar('\n');
  }
  std::printf("\n\n");
}

// ---------------------------------------------------------------------------
// The disassembly's sorted table.

namespace {

bool is_useless_symbol(const asymbol *sym) {
  if (sym->name == nullptr || sym->name[0] == '\0') return true;
  if ((sym->flags & (SYM_DEBUGGING | SYM_SECTION_SYM)) != 0) return true;
  if (sym->section == nullptr) return true;
  return zel_is_und_section(sym->section) || zel_is_com_section(sym->section);
}

bool is_compiler_marker(const char *name) {
  return std::strstr(name, "gnu_compiled") != nullptr ||
         std::strstr(name, "gcc2_compiled") != nullptr;
}

bool is_file_symbol(const asymbol *sym) {
  if ((sym->flags & SYM_FILE) != 0) return true;
  const std::size_t length = std::strlen(sym->name);
  if (length < 2) return false;
  const char *const tail = sym->name + length - 2;
  return std::strcmp(tail, ".o") == 0 || std::strcmp(tail, ".a") == 0;
}

// -1 when only `a` has the property, 1 when only `b` has it, else 0.
int prefer(bool a_has, bool b_has) { return a_has == b_has ? 0 : (a_has ? -1 : 1); }

}  // namespace

int compare_symbols(const void *ap, const void *bp) {
  const asymbol *const a = *static_cast<const asymbol *const *>(ap);
  const asymbol *const b = *static_cast<const asymbol *const *>(bp);

  const zel_vma a_address = symbol_address(a);
  const zel_vma b_address = symbol_address(b);
  if (a_address != b_address) return a_address < b_address ? -1 : 1;

  if (a->section != b->section)
    return std::less<const asection *>()(a->section, b->section) ? -1 : 1;

  // Markers, file names, debugging entries and locals go after the symbols
  // that better name an address.
  if (const int r = prefer(!is_compiler_marker(a->name), !is_compiler_marker(b->name))) return r;
  if (const int r = prefer(!is_file_symbol(a), !is_file_symbol(b))) return r;
  if (const int r = prefer((a->flags & SYM_DEBUGGING) == 0, (b->flags & SYM_DEBUGGING) == 0))
    return r;
  if (const int r = prefer((a->flags & SYM_FUNCTION) != 0, (b->flags & SYM_FUNCTION) != 0))
    return r;
  if (const int r = prefer((a->flags & SYM_LOCAL) == 0, (b->flags & SYM_LOCAL) == 0)) return r;
  if (const int r = prefer((a->flags & SYM_GLOBAL) != 0, (b->flags & SYM_GLOBAL) != 0)) return r;
  if (const int r = prefer(a->name[0] != '.', b->name[0] != '.')) return r;
  return std::strcmp(a->name, b->name);
}

void build_sorted_syms() {
  asymbol **const source = symcount != 0 ? syms : dynsyms;
  const long source_count = symcount != 0 ? symcount : dynsymcount;

  sorted_syms = static_cast<asymbol **>(
      xmalloc(static_cast<std::size_t>(source_count + synthcount + 1) * sizeof(asymbol *)));
  long kept = 0;
  for (long i = 0; i < source_count; ++i)
    if (source[i] != nullptr && !is_useless_symbol(source[i])) sorted_syms[kept++] = source[i];
  for (long i = 0; i < synthcount; ++i) sorted_syms[kept++] = &synthsyms[i];
  sorted_symcount = kept;
  std::qsort(sorted_syms, static_cast<std::size_t>(sorted_symcount), sizeof(asymbol *),
             compare_symbols);
}

void free_sorted_syms() {
  std::free(sorted_syms);
  sorted_syms = nullptr;
  sorted_symcount = 0;
}

namespace {

bool valid_for(asymbol *sym, disassemble_info *inf) {
  return inf->symbol_is_valid == nullptr || inf->symbol_is_valid(sym, inf);
}

bool acceptable(long index, const asection *sec, bool want_section, disassemble_info *inf) {
  asymbol *const sym = sorted_syms[index];
  return (sym->section == sec || !want_section) && valid_for(sym, inf);
}

}  // namespace

asymbol *find_symbol_for_address(zel_vma vma, disassemble_info *inf, long *place) {
  if (sorted_symcount < 1) return nullptr;

  const auto *const aux = static_cast<const vask_disasm_info *>(inf->application_data);
  zel *const file = aux->azel;
  const asection *const sec = aux->sec;
  const unsigned int opb = zel_octets_per_byte(file);

  long min = 0;
  long max = sorted_symcount;
  while (min + 1 < max) {
    const long middle = (min + max) / 2;
    const zel_vma value = symbol_address(sorted_syms[middle]);
    if (value > vma) {
      max = middle;
    } else if (value < vma) {
      min = middle;
    } else {
      min = middle;
      break;
    }
  }

  long candidate = min;
  const zel_vma candidate_value = symbol_address(sorted_syms[candidate]);
  while (candidate > 0 && symbol_address(sorted_syms[candidate - 1]) == candidate_value)
    --candidate;

  // Among equal values, one of the section being shown is preferred.
  long run_end = candidate;
  while (run_end < max && symbol_address(sorted_syms[run_end]) == candidate_value) {
    if (sorted_syms[run_end]->section == sec && valid_for(sorted_syms[run_end], inf)) {
      candidate = run_end;
      break;
    }
    ++run_end;
  }

  const bool in_section = sec != nullptr && (file->flags & HAS_RELOC) != 0 && vma >= sec->vma &&
                          vma < sec->vma + sec->size / opb;
  const bool want_section = aux->require_sec || in_section;

  if ((want_section && sorted_syms[candidate]->section != sec) ||
      !valid_for(sorted_syms[candidate], inf)) {
    long found = -1;
    const long last_of_run = run_end > candidate ? run_end - 1 : candidate;
    for (long i = last_of_run; i >= 0; --i) {
      if (!acceptable(i, sec, want_section, inf)) continue;
      if (found != -1 && symbol_address(sorted_syms[i]) != symbol_address(sorted_syms[found]))
        break;
      found = i;
    }
    if (found == -1)
      for (long i = candidate + 1; i < sorted_symcount; ++i)
        if (acceptable(i, sec, want_section, inf)) {
          found = i;
          break;
        }
    if (found != -1) candidate = found;
    if ((want_section && sorted_syms[candidate]->section != sec) ||
        !valid_for(sorted_syms[candidate], inf))
      return nullptr;
  }

  if (place != nullptr) *place = candidate;
  return sorted_syms[candidate];
}

int vask_symbol_at_address(zel_vma vma, disassemble_info *inf) {
  const asymbol *const sym = find_symbol_for_address(vma, inf, nullptr);
  return sym != nullptr && symbol_address(sym) == vma;
}

// ---------------------------------------------------------------------------
// Printers.

void vask_print_value(zel_vma vma, disassemble_info *inf, bool skip_zeroes) {
  const auto *const aux = static_cast<const vask_disasm_info *>(inf->application_data);
  char buf[vma_text_size];
  zel_sprintf_vma(aux->azel, buf, vma);
  const char *p = buf;
  if (skip_zeroes) {
    while (*p == '0') ++p;
    if (*p == '\0' && p != buf) --p;
  }
  inf->fprintf_func(inf->stream, "%s", p);
}

void vask_print_symname(zel *file, disassemble_info *inf, asymbol *sym) {
  const char *name = sym->name != nullptr ? sym->name : "";
  char *demangled = nullptr;
  if (do_demangle && name[0] != '\0') {
    demangled = zel_demangle(file, name, demangle_options);
    if (demangled != nullptr) name = demangled;
  }

  const char *version = nullptr;
  bool hidden = false;
  if ((sym->flags & SYM_SYNTHETIC) == 0 && file->xvec->_zel_get_symbol_version_string != nullptr)
    version = file->xvec->_zel_get_symbol_version_string(file, sym, &hidden);
  const char *at = "";
  if (version != nullptr && version[0] != '\0')
    at = hidden || (sym->section != nullptr && zel_is_und_section(sym->section)) ? "@" : "@@";
  else
    version = "";

  if (inf != nullptr)
    inf->fprintf_func(inf->stream, "%s%s%s", name, at, version);
  else
    std::printf("%s%s%s", name, at, version);
  std::free(demangled);
}

namespace {

// "-0x" or "+0x" and the distance from `base` to `vma`, nothing when equal.
void print_distance(zel_vma base, zel_vma vma, disassemble_info *inf) {
  if (base > vma) {
    inf->fprintf_func(inf->stream, "-0x");
    vask_print_value(base - vma, inf, true);
  } else if (vma > base) {
    inf->fprintf_func(inf->stream, "+0x");
    vask_print_value(vma - base, inf, true);
  }
}

void print_file_offset(const asection *sec, zel_vma vma, disassemble_info *inf) {
  if (!display_file_offsets || sec == nullptr) return;
  inf->fprintf_func(inf->stream, " (File Offset: 0x%lx)",
                    static_cast<unsigned long>(sec->filepos + (vma - sec->vma)));
}

}  // namespace

void vask_print_addr_with_sym(zel *file, asection *sec, asymbol *sym, zel_vma vma,
                              disassemble_info *inf, bool skip_zeroes) {
  vask_print_value(vma, inf, skip_zeroes);
  if (sym != nullptr) {
    inf->fprintf_func(inf->stream, " <");
    vask_print_symname(file, inf, sym);
    print_distance(symbol_address(sym), vma, inf);
    inf->fprintf_func(inf->stream, ">");
  } else if (sec != nullptr) {
    inf->fprintf_func(inf->stream, " <%s", sec->name);
    print_distance(sec->vma, vma, inf);
    inf->fprintf_func(inf->stream, ">");
  }
  print_file_offset(sec, vma, inf);
}

void vask_print_addr(zel_vma vma, disassemble_info *inf, bool skip_zeroes) {
  const auto *const aux = static_cast<const vask_disasm_info *>(inf->application_data);
  if (sorted_symcount < 1) {
    inf->fprintf_func(inf->stream, "0x");
    vask_print_value(vma, inf, skip_zeroes);
    print_file_offset(aux->sec, vma, inf);
    return;
  }

  asymbol *sym = nullptr;
  bool named_by_reloc = false;
  if (aux->reloc != nullptr && aux->reloc->sym_ptr_ptr != nullptr &&
      *aux->reloc->sym_ptr_ptr != nullptr) {
    asymbol *const reloc_sym = *aux->reloc->sym_ptr_ptr;
    vma += symbol_address(reloc_sym);
    if (zel_is_und_section(reloc_sym->section)) {
      sym = reloc_sym;
      named_by_reloc = true;
    }
  }
  if (!named_by_reloc) sym = find_symbol_for_address(vma, inf, nullptr);
  vask_print_addr_with_sym(aux->azel, aux->sec, sym, vma, inf, skip_zeroes);
}

void vask_print_address(zel_vma vma, disassemble_info *inf) {
  vask_print_addr(vma, inf, !prefix_addresses);
}
