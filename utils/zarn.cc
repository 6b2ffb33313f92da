// The symbol lister: lists the symbols of object files, of archive members
// and of dynamic symbol tables in the bsd, sysv or posix layout, filtered,
// sorted, demangled and annotated with source lines as the options ask.
// Everything about a symbol comes from the object-file library; this program
// only selects, orders and prints.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "coff-zel.h"
#include "demangle.h"
#include "elf-zel.h"
#include "elf/common.h"
#include "quill/alloc.h"
#include "quill/argv.h"
#include "smallprog.h"
#include "zel-plugin.h"
#include "zel.h"

extern char **environ;

namespace {

// ---------------------------------------------------------------------------
// Settings, all set by the options.

bool print_debug_syms = false;
bool filename_per_symbol = false;
bool filename_per_file = false;
bool dynamic = false;
bool defined_only = false;
bool undefined_only = false;
bool external_only = false;
bool line_numbers = false;
bool print_armap = false;
bool print_size = false;
bool allow_special_symbols = false;
bool show_synthetic = false;
bool show_stats = false;
bool show_version = false;
bool do_demangle = false;
bool no_sort = false;
bool sort_numerically = false;
bool sort_by_size = false;
bool reverse_sort = false;
const char *target = nullptr;
int print_width = 0;

constexpr char plugin_target[] = "plugin";
constexpr char default_file[] = "a.out";
constexpr char lto_slim_symbol[] = "__gnu_lto_slim";
// The exit status counts failed operands; a status is one byte.
constexpr int max_exit_status = 255;

constexpr int width_32 = 32;
constexpr int width_64 = 64;
constexpr char blanks_32[] = "        ";
constexpr char blanks_64[] = "                ";

// The value formats; the radix option replaces their conversion letter,
// which is always the last character.
char value_format_32bit[] = "%08lx";
char value_format_64bit[] = "%016lx";
char desc_format[] = "%04x";
char other_format[] = "%02x";

void set_print_radix(char letter) {
  for (char *format : {value_format_32bit, value_format_64bit, desc_format, other_format})
    format[std::strlen(format) - 1] = letter;
}

// ---------------------------------------------------------------------------
// What one printed line needs.

struct extended_symbol_info {
  symbol_info *sinfo;
  zel_size_type ssize;  // from the size sort, else 0
  elf_symbol_type *elfinfo;
  coff_symbol_type *coffinfo;  // the COFF form, or null
};

zel_size_type symbol_size(const extended_symbol_info *info) {
  return info->elfinfo != nullptr ? info->elfinfo->internal_elf_sym.st_size : info->ssize;
}

// A minisymbol and the size the size sort computed for it.
struct size_sym {
  const void *minisym;
  zel_size_type size;
};

// Cursors over the per-section relocation arrays being collected.
struct get_relocs_info {
  asection **secs;
  arelent ***relocs;
  long *relcount;
  asymbol **syms;
  asection **secs_end;
};

// ---------------------------------------------------------------------------
// Printing names and values.

void print_symname(const char *format, const char *name, zel *file) {
  if (name == nullptr) name = "";
  if (do_demangle && *name != '\0') {
    if (char *const res = zel_demangle(file, name, DEMANGLE_ANSI | DEMANGLE_PARAMS)) {
      std::printf(format, res);
      std::free(res);
      return;
    }
  }
  std::printf(format, name);
}

void print_value(zel_vma value) {
  switch (print_width) {
    case width_32:
      std::printf(value_format_32bit, static_cast<unsigned long>(value));
      break;
    case width_64:
      std::printf(value_format_64bit, static_cast<unsigned long>(value));
      break;
    default:
      fatal("Print width has not been initialized (%d)", print_width);
  }
}

// Blanks as wide as a value.
void print_value_blanks() { std::fputs(print_width == width_64 ? blanks_64 : blanks_32, stdout); }

void set_print_width(zel *file) {
  print_width = zel_get_arch_size(file);
  if (print_width == -1) {
    const char *const name = file->xvec->name;
    print_width = std::strstr(name, "64") != nullptr || std::strcmp(name, "mmo") == 0 ? width_64
                                                                                     : width_32;
  }
}

// ---------------------------------------------------------------------------
// The three layouts.

struct output_fns {
  void (*print_object_filename)(const char *filename);
  void (*print_archive_filename)(const char *filename);
  void (*print_archive_member)(const char *archive, const char *member);
  void (*print_symbol_filename)(zel *archive, zel *file);
  void (*print_symbol_info)(extended_symbol_info *info, zel *file);
};

constexpr char sysv_header_32[] =
    "Name                  Value   Class        Type         Size     Line  Section\n\n";
constexpr char sysv_header_64[] =
    "Name                  Value           Class        Type         Size             Line  "
    "Section\n\n";

void print_sysv_header() {
  std::fputs(print_width == width_32 ? sysv_header_32 : sysv_header_64, stdout);
}

void print_object_filename_bsd(const char *filename) {
  if (filename_per_file && !filename_per_symbol) std::printf("\n%s:\n", filename);
}

void print_object_filename_sysv(const char *filename) {
  std::printf(undefined_only ? "\n\nUndefined symbols from %s:\n\n" : "\n\nSymbols from %s:\n\n",
              filename);
  print_sysv_header();
}

void print_object_filename_posix(const char *filename) {
  if (filename_per_file && !filename_per_symbol) std::printf("%s:\n", filename);
}

void print_archive_filename_bsd(const char *filename) {
  if (filename_per_file) std::printf("\n%s:\n", filename);
}

void print_archive_filename_none(const char *) {}

void print_archive_member_bsd(const char *, const char *member) {
  if (!filename_per_symbol) std::printf("\n%s:\n", member);
}

void print_archive_member_sysv(const char *archive, const char *member) {
  std::printf(undefined_only ? "\n\nUndefined symbols from %s[%s]:\n\n"
                             : "\n\nSymbols from %s[%s]:\n\n",
              archive, member);
  print_sysv_header();
}

void print_archive_member_posix(const char *archive, const char *member) {
  if (!filename_per_symbol) std::printf("%s[%s]:\n", archive, member);
}

void print_symbol_filename_bsd(zel *archive, zel *file) {
  if (!filename_per_symbol) return;
  if (archive != nullptr) std::printf("%s:", zel_get_filename(archive));
  std::printf("%s:", zel_get_filename(file));
}

void print_symbol_filename_posix(zel *archive, zel *file) {
  if (!filename_per_symbol) return;
  if (archive != nullptr)
    std::printf("%s[%s]: ", zel_get_filename(archive), zel_get_filename(file));
  else
    std::printf("%s: ", zel_get_filename(file));
}

bool is_stab(const extended_symbol_info *info) { return info->sinfo->type == '-'; }

void print_symbol_info_bsd(extended_symbol_info *info, zel *file) {
  const symbol_info *const sinfo = info->sinfo;
  if (zel_is_undefined_symclass(sinfo->type)) {
    print_value_blanks();
  } else {
    print_value(sort_by_size && !print_size ? symbol_size(info) : sinfo->value);
    if (print_size && symbol_size(info) != 0) {
      std::putchar(' ');
      print_value(symbol_size(info));
    }
  }
  std::printf(" %c", sinfo->type);
  if (is_stab(info)) {
    std::putchar(' ');
    std::printf(other_format, static_cast<unsigned>(static_cast<unsigned char>(sinfo->stab_other)));
    std::putchar(' ');
    std::printf(desc_format, static_cast<unsigned>(static_cast<unsigned short>(sinfo->stab_desc)));
    std::printf(" %5s", sinfo->stab_name != nullptr ? sinfo->stab_name : "");
  }
  print_symname(" %s", sinfo->name, file);
}

// The ELF symbol types by number; the rest are ranges.
constexpr const char *elf_symbol_type_names[] = {"NOTYPE", "OBJECT", "FUNC", "SECTION",
                                                 "FILE",   "COMMON", "TLS"};
constexpr unsigned elf_first_os_type = 10;
constexpr unsigned elf_first_processor_type = 13;
constexpr std::size_t type_text_size = 32;

const char *get_elf_symbol_type(unsigned type) {
  static char buff[type_text_size];
  if (type < std::size(elf_symbol_type_names)) return elf_symbol_type_names[type];
  if (type < elf_first_os_type)
    std::snprintf(buff, sizeof buff, "<unknown>: %d", type);
  else if (type < elf_first_processor_type)
    std::snprintf(buff, sizeof buff, "<OS specific>: %d", type);
  else
    std::snprintf(buff, sizeof buff, "<processor specific>: %d", type);
  return buff;
}

// The COFF type column: a few storage classes by name, else the derived
// type of the symbol's type word.
const char *get_coff_symbol_type(const internal_syment *sym) {
  static char buff[type_text_size];
  switch (sym->n_sclass) {
    case C_BLOCK: return "Block";
    case C_FILE: return "File";
    case C_LINE: return "Line";
    default: break;
  }
  if (sym->n_type == 0) return "None";
  switch ((sym->n_type & 0x30) >> 4) {
    case 1: return "Pointer";
    case 2: return "Function";
    case 3: return "Array";
    default: break;
  }
  std::snprintf(buff, sizeof buff, "<unknown>: %d/%d", sym->n_sclass, sym->n_type);
  return buff;
}

void print_symbol_info_sysv(extended_symbol_info *info, zel *file) {
  const symbol_info *const sinfo = info->sinfo;
  print_symname("%-20s|", sinfo->name, file);
  if (zel_is_undefined_symclass(sinfo->type))
    print_value_blanks();
  else
    print_value(sinfo->value);
  std::printf("|   %c  |", sinfo->type);

  if (is_stab(info)) {
    std::printf("%18s|  ", sinfo->stab_name != nullptr ? sinfo->stab_name : "");
    std::printf(desc_format, static_cast<unsigned>(static_cast<unsigned short>(sinfo->stab_desc)));
    std::printf("|     |");
    return;
  }
  internal_syment syment;
  if (info->elfinfo != nullptr)
    std::printf("%18s|", get_elf_symbol_type(ELF_ST_TYPE(info->elfinfo->internal_elf_sym.st_info)));
  else if (info->coffinfo != nullptr &&
           zel_coff_get_syment(info->coffinfo->symbol.the_zel, &info->coffinfo->symbol, &syment))
    std::printf("%18s|", get_coff_symbol_type(&syment));
  else
    std::printf("%18s|", "");
  if (symbol_size(info) != 0)
    print_value(symbol_size(info));
  else
    print_value_blanks();
  const asection *const section = info->elfinfo != nullptr    ? info->elfinfo->symbol.section
                                  : info->coffinfo != nullptr ? info->coffinfo->symbol.section
                                                              : nullptr;
  if (section != nullptr && section->name != nullptr)
    std::printf("|     |%s", section->name);
  else
    std::printf("|     |");
}

void print_symbol_info_posix(extended_symbol_info *info, zel *file) {
  const symbol_info *const sinfo = info->sinfo;
  print_symname("%s ", sinfo->name, file);
  std::printf("%c ", sinfo->type);
  if (zel_is_undefined_symclass(sinfo->type)) {
    // Eight blanks whatever the width.
    std::fputs(blanks_32, stdout);
    return;
  }
  print_value(sinfo->value);
  std::putchar(' ');
  if (symbol_size(info) != 0) print_value(symbol_size(info));
}

enum { FORMAT_BSD = 0, FORMAT_SYSV = 1, FORMAT_POSIX = 2 };

const output_fns formats[] = {
    {print_object_filename_bsd, print_archive_filename_bsd, print_archive_member_bsd,
     print_symbol_filename_bsd, print_symbol_info_bsd},
    {print_object_filename_sysv, print_archive_filename_none, print_archive_member_sysv,
     print_symbol_filename_bsd, print_symbol_info_sysv},
    {print_object_filename_posix, print_archive_filename_none, print_archive_member_posix,
     print_symbol_filename_posix, print_symbol_info_posix},
};

const output_fns *format = &formats[FORMAT_BSD];

void set_output_format(const char *name) {
  switch (name[0]) {
    case 'b':
    case 'B':
      format = &formats[FORMAT_BSD];
      break;
    case 's':
    case 'S':
      format = &formats[FORMAT_SYSV];
      break;
    case 'p':
    case 'P':
      format = &formats[FORMAT_POSIX];
      break;
    default:
      fatal("%s: invalid output format", name);
  }
}

// ---------------------------------------------------------------------------
// Source lines.

// The canonical symbol table of the last file that needed one, and the
// relocations of every section of the last file with an undefined symbol.
zel *lineno_cache_zel = nullptr;
asymbol **lineno_syms = nullptr;
zel *lineno_cache_rel_zel = nullptr;
unsigned int lineno_seccount = 0;
asection **lineno_secs = nullptr;
arelent ***lineno_relocs = nullptr;
long *lineno_relcount = nullptr;

void free_lineno_relocs() {
  for (unsigned int i = 0; i < lineno_seccount; ++i) std::free(lineno_relocs[i]);
  std::free(lineno_secs);
  std::free(lineno_relocs);
  std::free(lineno_relcount);
  lineno_secs = nullptr;
  lineno_relocs = nullptr;
  lineno_relcount = nullptr;
  lineno_seccount = 0;
  lineno_cache_rel_zel = nullptr;
}

void reset_lineno_caches() {
  std::free(lineno_syms);
  lineno_syms = nullptr;
  lineno_cache_zel = nullptr;
  free_lineno_relocs();
}

void get_relocs(zel *file, asection *sec, void *dataarg) {
  get_relocs_info *const data = static_cast<get_relocs_info *>(dataarg);
  // Sections made while mapping have no slot.
  if (data->secs == data->secs_end) return;
  *data->secs = sec;
  *data->relocs = nullptr;
  *data->relcount = 0;
  if ((sec->flags & RELOC) != 0) {
    const long relsize = zel_get_reloc_upper_bound(file, sec);
    if (relsize < 0) zel_fatal(zel_get_filename(file));
    *data->relocs = static_cast<arelent **>(xmalloc(static_cast<std::size_t>(relsize)));
    *data->relcount = zel_canonicalize_reloc(file, sec, *data->relocs, data->syms);
    if (*data->relcount < 0) zel_fatal(zel_get_filename(file));
  }
  ++data->secs;
  ++data->relocs;
  ++data->relcount;
}

bool find_nearest_line(zel *file, asection *section, zel_vma offset, const char **filename,
                       unsigned int *lineno) {
  const char *functionname = nullptr;
  unsigned int discriminator = 0;
  return file->xvec->_zel_find_nearest_line(file, lineno_syms, section, offset, filename,
                                            &functionname, lineno, &discriminator);
}

void load_lineno_symbols(zel *file) {
  if (lineno_cache_zel == file) return;
  std::free(lineno_syms);
  lineno_syms = nullptr;
  const long symsize = zel_get_symtab_upper_bound(file);
  if (symsize < 0) zel_fatal(zel_get_filename(file));
  lineno_syms = static_cast<asymbol **>(xmalloc(std::max<std::size_t>(symsize, sizeof(asymbol *))));
  if (zel_canonicalize_symtab(file, lineno_syms) < 0) zel_fatal(zel_get_filename(file));
  lineno_cache_zel = file;
}

void load_lineno_relocs(zel *file) {
  if (lineno_cache_rel_zel == file) return;
  free_lineno_relocs();
  const unsigned int count = file->section_count;
  lineno_secs = static_cast<asection **>(xcalloc(count + 1, sizeof(asection *)));
  lineno_relocs = static_cast<arelent ***>(xcalloc(count + 1, sizeof(arelent **)));
  lineno_relcount = static_cast<long *>(xcalloc(count + 1, sizeof(long)));
  lineno_seccount = count;
  get_relocs_info rinfo = {lineno_secs, lineno_relocs, lineno_relcount, lineno_syms,
                           lineno_secs + count};
  zel_map_over_sections(file, get_relocs, &rinfo);
  lineno_cache_rel_zel = file;
}

void print_line_number(zel *file, asymbol *sym) {
  load_lineno_symbols(file);
  const char *filename = nullptr;
  unsigned int lineno = 0;

  if (zel_is_und_section(sym->section)) {
    // An undefined symbol has no line of its own: take the first place that
    // refers to it.
    load_lineno_relocs(file);
    for (unsigned int i = 0; i < lineno_seccount; ++i) {
      for (long j = 0; j < lineno_relcount[i]; ++j) {
        const arelent *const r = lineno_relocs[i][j];
        if (r == nullptr || r->sym_ptr_ptr == nullptr || *r->sym_ptr_ptr == nullptr) continue;
        const asymbol *const rsym = *r->sym_ptr_ptr;
        if (rsym->section != sym->section || rsym->value != sym->value ||
            rsym->name == nullptr || sym->name == nullptr ||
            std::strcmp(rsym->name, sym->name) != 0)
          continue;
        if (find_nearest_line(file, lineno_secs[i], r->address, &filename, &lineno) &&
            filename != nullptr) {
          std::printf("\t%s:%u", filename, lineno);
          return;
        }
      }
    }
    return;
  }
  if (sym->section == nullptr || sym->section->owner != file) return;
  if ((file->xvec->_zel_find_line(file, lineno_syms, sym, &filename, &lineno) ||
       find_nearest_line(file, sym->section, sym->value, &filename, &lineno)) &&
      filename != nullptr && lineno != 0)
    std::printf("\t%s:%u", filename, lineno);
}

// ---------------------------------------------------------------------------
// One symbol.

void print_symbol(zel *file, asymbol *sym, zel_size_type ssize, zel *archive, bool synthetic) {
  format->print_symbol_filename(archive, file);

  symbol_info syminfo = {};
  zel_get_symbol_info(file, sym, &syminfo);
  extended_symbol_info info = {&syminfo, ssize, nullptr, nullptr};
  const zel *const owner = sym->the_zel;
  if (!synthetic && owner != nullptr && zel_get_flavour(owner) == zel_target_elf_flavour &&
      owner->tdata.elf_obj_data != nullptr)
    info.elfinfo = reinterpret_cast<elf_symbol_type *>(sym);
  if (!synthetic && owner != nullptr &&
      (zel_get_flavour(owner) == zel_target_coff_flavour ||
       zel_get_flavour(owner) == zel_target_xcoff_flavour) &&
      owner->tdata.any != nullptr)
    info.coffinfo = coff_symbol_from(sym);
  format->print_symbol_info(&info, file);

  if (line_numbers) print_line_number(file, sym);
  std::putchar('\n');
}

// ---------------------------------------------------------------------------
// Filtering and sorting minisymbols.

asymbol *to_symbol(zel *file, const void *minisym, asymbol *store) {
  asymbol *const sym = file->xvec->_minisymbol_to_symbol(file, dynamic, minisym, store);
  if (sym == nullptr) zel_fatal(zel_get_filename(file));
  return sym;
}

asymbol *make_scratch_symbol(zel *file) {
  asymbol *const sym = zel_make_empty_symbol(file);
  if (sym == nullptr) zel_fatal(zel_get_filename(file));
  return sym;
}

long filter_symbols(zel *file, void *minisyms, long symcount, unsigned int size) {
  asymbol *const store = make_scratch_symbol(file);
  char *const first = static_cast<char *>(minisyms);
  const char *const end = first + static_cast<std::size_t>(symcount) * size;
  char *to = first;
  for (const char *from = first; from < end; from += size) {
    const asymbol *const sym = to_symbol(file, from, store);
    if (sym->name != nullptr && std::strcmp(sym->name, lto_slim_symbol) == 0)
      non_fatal("%s: plugin needed to handle lto object", zel_get_filename(file));

    const asection *const section = sym->section;
    const bool undefined = section != nullptr && zel_is_und_section(section);
    bool keep;
    if (undefined_only)
      keep = undefined;
    else if (external_only)
      keep = (sym->flags & (SYM_GLOBAL | SYM_WEAK | SYM_UNIQUE)) != 0 || undefined ||
             (section != nullptr && zel_is_com_section(section));
    else
      keep = true;

    if (keep && !print_debug_syms && (sym->flags & SYM_DEBUGGING) != 0) keep = false;
    if (keep && sort_by_size && (undefined || (section != nullptr && zel_is_abs_section(section))))
      keep = false;
    if (keep && defined_only && undefined) keep = false;
    if (keep && !allow_special_symbols &&
        file->xvec->_zel_is_target_special_symbol(file, const_cast<asymbol *>(sym)))
      keep = false;

    if (keep) {
      if (to != from) std::memcpy(to, from, size);
      to += size;
    }
  }
  return (to - first) / size;
}

// The comparators run under qsort, so what they need is process-wide.
zel *sort_zel = nullptr;
asymbol *sort_x = nullptr;
asymbol *sort_y = nullptr;

zel_vma valueof(const asymbol *sym) {
  return sym->value + (sym->section != nullptr ? sym->section->vma : 0);
}

bool undefined_section(const asymbol *sym) {
  return sym->section != nullptr && zel_is_und_section(sym->section);
}

int compare_names(const asymbol *x, const asymbol *y) {
  const char *const xn = x->name;
  const char *const yn = y->name;
  if (yn == nullptr) return xn != nullptr;
  if (xn == nullptr) return -1;
  if (*yn == '\0') return *xn != '\0';
  if (*xn == '\0') return -1;
  return std::strcoll(xn, yn);
}

int non_numeric_forward(const void *p_x, const void *p_y) {
  return compare_names(to_symbol(sort_zel, p_x, sort_x), to_symbol(sort_zel, p_y, sort_y));
}

int non_numeric_reverse(const void *x, const void *y) { return -non_numeric_forward(x, y); }

int numeric_forward(const void *p_x, const void *p_y) {
  const asymbol *const x = to_symbol(sort_zel, p_x, sort_x);
  const asymbol *const y = to_symbol(sort_zel, p_y, sort_y);
  const bool xu = undefined_section(x);
  const bool yu = undefined_section(y);
  if (xu != yu) return xu ? -1 : 1;
  if (!xu && valueof(x) != valueof(y)) return valueof(x) < valueof(y) ? -1 : 1;
  return compare_names(x, y);
}

int numeric_reverse(const void *x, const void *y) { return -numeric_forward(x, y); }

// Indexed by [numeric][reverse].
int (*const sorters[2][2])(const void *, const void *) = {
    {non_numeric_forward, non_numeric_reverse},
    {numeric_forward, numeric_reverse},
};

// Compiler-marker symbols and file-name symbols go before the others at one
// address, so that the size of the address goes to a real symbol.
bool compiler_marker(const char *name) {
  return std::strstr(name, "gnu_compiled") != nullptr ||
         std::strstr(name, "gcc2_compiled") != nullptr;
}

bool file_symbol(const asymbol *sym, const char *name) {
  const std::size_t len = std::strlen(name);
  return (sym->flags & SYM_FILE) != 0 ||
         (len >= 2 && name[len - 2] == '.' && (name[len - 1] == 'o' || name[len - 1] == 'a'));
}

int size_forward1(const void *p_x, const void *p_y) {
  const asymbol *const x = to_symbol(sort_zel, p_x, sort_x);
  const asymbol *const y = to_symbol(sort_zel, p_y, sort_y);
  if (valueof(x) != valueof(y)) return valueof(x) < valueof(y) ? -1 : 1;
  const zel_vma xvma = x->section != nullptr ? x->section->vma : 0;
  const zel_vma yvma = y->section != nullptr ? y->section->vma : 0;
  if (xvma != yvma) return xvma < yvma ? -1 : 1;

  const char *const xn = x->name != nullptr ? x->name : "";
  const char *const yn = y->name != nullptr ? y->name : "";
  bool xf = compiler_marker(xn);
  bool yf = compiler_marker(yn);
  if (xf != yf) return xf ? -1 : 1;
  xf = file_symbol(x, xn);
  yf = file_symbol(y, yn);
  if (xf != yf) return xf ? -1 : 1;
  return compare_names(x, y);
}

int size_forward2(const void *p_x, const void *p_y) {
  const size_sym *const x = static_cast<const size_sym *>(p_x);
  const size_sym *const y = static_cast<const size_sym *>(p_y);
  if (x->size != y->size) return (x->size < y->size) != reverse_sort ? -1 : 1;
  return sorters[0][reverse_sort](x->minisym, y->minisym);
}

bool is_elf_symbol(const asymbol *sym, bool synthetic) {
  return !synthetic && sym->the_zel != nullptr &&
         zel_get_flavour(sym->the_zel) == zel_target_elf_flavour &&
         sym->the_zel->tdata.elf_obj_data != nullptr;
}

// The synthetic symbols of the file being listed, which carry no ELF form.
const asymbol *synthetic_first = nullptr;
const asymbol *synthetic_end = nullptr;

bool is_synthetic(const asymbol *sym) { return sym >= synthetic_first && sym < synthetic_end; }

// Sorts by address to find each symbol's extent, then by size; entries of
// size 0 are dropped.  The pairs are returned in a buffer the caller frees.
long sort_symbols_by_size(zel *file, void *minisyms, long symcount, unsigned int size,
                          size_sym **symsizesp) {
  std::qsort(minisyms, static_cast<std::size_t>(symcount), size, size_forward1);

  size_sym *const symsizes =
      static_cast<size_sym *>(xmalloc(sizeof(size_sym) * std::max<long>(symcount, 1)));
  size_sym *out = symsizes;
  // Two stores, so that converting the next entry leaves this one intact.
  asymbol *store_this = make_scratch_symbol(file);
  asymbol *store_next = make_scratch_symbol(file);

  const char *const first = static_cast<const char *>(minisyms);
  const char *const end = first + static_cast<std::size_t>(symcount) * size;
  const asymbol *next = first < end ? to_symbol(file, first, store_this) : nullptr;
  for (const char *from = first; from < end; from += size) {
    const asymbol *const sym = next;
    std::swap(store_this, store_next);
    next = from + size < end ? to_symbol(file, from + size, store_this) : nullptr;

    const asection *const sec = sym->section;
    zel_size_type sz;
    if (is_elf_symbol(sym, is_synthetic(sym)))
      sz = reinterpret_cast<const elf_symbol_type *>(sym)->internal_elf_sym.st_size;
    else if (sec != nullptr && zel_is_com_section(sec))
      sz = sym->value;
    else if (next != nullptr && next->section == sec)
      sz = valueof(next) - valueof(sym);
    else if (sec != nullptr)
      sz = sec->vma + sec->size - valueof(sym);
    else
      sz = 0;

    if (sz != 0) {
      out->minisym = from;
      out->size = sz;
      ++out;
    }
  }
  const long count = out - symsizes;
  std::qsort(symsizes, static_cast<std::size_t>(count), sizeof(size_sym), size_forward2);
  *symsizesp = symsizes;
  return count;
}

// ---------------------------------------------------------------------------
// One object.

void print_symbols(zel *file, const void *minisyms, long symcount, unsigned int size,
                   zel *archive) {
  asymbol *const store = make_scratch_symbol(file);
  const char *const first = static_cast<const char *>(minisyms);
  const char *const end = first + static_cast<std::size_t>(symcount) * size;
  for (const char *from = first; from < end; from += size) {
    asymbol *const sym = to_symbol(file, from, store);
    print_symbol(file, sym, 0, archive, is_synthetic(sym));
  }
}

void print_size_symbols(zel *file, const size_sym *symsizes, long symcount, zel *archive) {
  asymbol *const store = make_scratch_symbol(file);
  for (long i = 0; i < symcount; ++i) {
    asymbol *const sym = to_symbol(file, symsizes[i].minisym, store);
    print_symbol(file, sym, symsizes[i].size, archive, is_synthetic(sym));
  }
}

// Appends the library's synthetic symbols to a table of symbol pointers.
// The new table replaces `*minisymsp`; the records go to `*synthsymsp`, and
// the dynamic table read on the way to `*dynsymsp`, for the caller to free.
long add_synthetic_symbols(zel *file, void **minisymsp, long symcount, asymbol **synthsymsp,
                           asymbol ***dynsymsp) {
  asymbol **static_syms = nullptr;
  long static_count = 0;
  asymbol **dyn_syms = nullptr;
  long dyn_count = 0;
  if (dynamic) {
    dyn_syms = static_cast<asymbol **>(*minisymsp);
    dyn_count = symcount;
  } else {
    static_syms = static_cast<asymbol **>(*minisymsp);
    static_count = symcount;
    const long storage = file->xvec->_zel_get_dynamic_symtab_upper_bound(file);
    if (storage > 0) {
      dyn_syms = static_cast<asymbol **>(xmalloc(static_cast<std::size_t>(storage)));
      *dynsymsp = dyn_syms;
      dyn_count = file->xvec->_zel_canonicalize_dynamic_symtab(file, dyn_syms);
      if (dyn_count < 0) zel_fatal(zel_get_filename(file));
    }
  }

  asymbol *synthsyms = nullptr;
  const long synth_count = file->xvec->_zel_get_synthetic_symtab(
      file, static_count, static_syms, dyn_count, dyn_syms, &synthsyms);
  *synthsymsp = synthsyms;
  if (synth_count <= 0) return symcount;

  const std::size_t total = static_cast<std::size_t>(symcount) + synth_count;
  asymbol **const joined = static_cast<asymbol **>(xmalloc((total + 1) * sizeof(asymbol *)));
  std::memcpy(joined, *minisymsp, static_cast<std::size_t>(symcount) * sizeof(asymbol *));
  for (long i = 0; i < synth_count; ++i) joined[symcount + i] = &synthsyms[i];
  joined[total] = nullptr;
  std::free(*minisymsp);
  *minisymsp = joined;
  synthetic_first = synthsyms;
  synthetic_end = synthsyms + synth_count;
  return static_cast<long>(total);
}

void display_rel_file(zel *file, zel *archive) {
  if (!dynamic && (file->flags & HAS_SYMS) == 0) {
    non_fatal("%s: no symbols", zel_get_filename(file));
    return;
  }

  void *minisyms = nullptr;
  unsigned int size = 0;
  long symcount = file->xvec->_read_minisymbols(file, dynamic, &minisyms, &size);
  if (symcount < 0) {
    if (dynamic && zel_get_error() == zel_error_no_symbols) {
      non_fatal("%s: no symbols", zel_get_filename(file));
      return;
    }
    zel_fatal(zel_get_filename(file));
  }
  if (symcount == 0 || size == 0) {
    std::free(minisyms);
    non_fatal("%s: no symbols", zel_get_filename(file));
    return;
  }

  asymbol *synthsyms = nullptr;
  asymbol **dynsyms = nullptr;
  synthetic_first = synthetic_end = nullptr;
  if (show_synthetic && size == sizeof(asymbol *))
    symcount = add_synthetic_symbols(file, &minisyms, symcount, &synthsyms, &dynsyms);

  symcount = filter_symbols(file, minisyms, symcount, size);

  size_sym *symsizes = nullptr;
  if (!no_sort) {
    sort_zel = file;
    sort_x = make_scratch_symbol(file);
    sort_y = make_scratch_symbol(file);
    if (sort_by_size)
      symcount = sort_symbols_by_size(file, minisyms, symcount, size, &symsizes);
    else
      std::qsort(minisyms, static_cast<std::size_t>(symcount), size,
                 sorters[sort_numerically][reverse_sort]);
  }

  if (symsizes != nullptr)
    print_size_symbols(file, symsizes, symcount, archive);
  else
    print_symbols(file, minisyms, symcount, size, archive);

  std::free(symsizes);
  std::free(synthsyms);
  std::free(dynsyms);
  std::free(minisyms);
  synthetic_first = synthetic_end = nullptr;
  sort_zel = nullptr;
  sort_x = sort_y = nullptr;
}

// ---------------------------------------------------------------------------
// Files and archives.

void report_unrecognised(const char *name, char **matching) {
  zel_nonfatal(name);
  if (zel_get_error() == zel_error_file_ambiguously_recognized && matching != nullptr)
    list_matching_formats(matching);
  std::free(matching);
}

void print_symdef_entry(zel *file) {
  bool everprinted = false;
  carsym *thesym = nullptr;
  for (symindex idx = zel_get_next_mapent(file, ZEL_NO_MORE_SYMBOLS, &thesym);
       idx != ZEL_NO_MORE_SYMBOLS; idx = zel_get_next_mapent(file, idx, &thesym)) {
    if (!everprinted) {
      std::printf("\nArchive index:\n");
      everprinted = true;
    }
    zel *const elt = zel_get_elt_at_index(file, idx);
    if (elt == nullptr) zel_fatal("zel_get_elt_at_index");
    if (thesym->name != nullptr) {
      print_symname("%s", thesym->name, file);
      std::printf(" in %s\n", zel_get_filename(elt));
    }
  }
}

void display_archive(zel *file) {
  format->print_archive_filename(zel_get_filename(file));
  if (print_armap) print_symdef_entry(file);

  zel *last_arfile = nullptr;
  for (;;) {
    zel *const arfile = zel_openr_next_archived_file(file, last_arfile);
    if (arfile == nullptr) {
      if (zel_get_error() != zel_error_no_more_archived_files) zel_fatal(zel_get_filename(file));
      break;
    }

    char **matching = nullptr;
    if (zel_check_format_matches(arfile, zel_object, &matching)) {
      set_print_width(arfile);
      format->print_archive_member(zel_get_filename(file), zel_get_filename(arfile));
      display_rel_file(arfile, file);
    } else {
      report_unrecognised(zel_get_archive_filename(arfile), matching);
    }

    if (last_arfile != nullptr) {
      zel_close(last_arfile);
      reset_lineno_caches();
      // A walk that hands back the member it was given would never end.
      if (last_arfile == arfile) return;
    }
    last_arfile = arfile;
  }
  if (last_arfile != nullptr) {
    zel_close(last_arfile);
    reset_lineno_caches();
  }
}

bool display_file(const char *filename) {
  if (get_file_size(filename) < 1) return false;

  zel *const file = zel_openr(filename, target != nullptr ? target : plugin_target);
  if (file == nullptr) {
    zel_nonfatal(filename);
    return false;
  }
  if (line_numbers) file->flags = file->flags | ZEL_DECOMPRESS;

  bool listed = true;
  char **matching = nullptr;
  if (zel_check_format(file, zel_archive)) {
    display_archive(file);
  } else if (zel_check_format_matches(file, zel_object, &matching)) {
    set_print_width(file);
    format->print_object_filename(filename);
    display_rel_file(file, nullptr);
  } else {
    report_unrecognised(filename, matching);
    listed = false;
  }

  if (!zel_close(file)) zel_fatal(filename);
  reset_lineno_caches();
  return listed;
}

// ---------------------------------------------------------------------------
// The command line.

enum long_option {
  OPTION_TARGET = 200,
  OPTION_PLUGIN,
  OPTION_SIZE_SORT,
  OPTION_SPECIAL_SYMS,
  OPTION_SYNTHETIC,
  OPTION_DEFINED_ONLY,
  OPTION_NO_DEMANGLE,
  OPTION_STATS,
};

const struct option long_options[] = {
    {"debug-syms", no_argument, nullptr, 'a'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"dynamic", no_argument, nullptr, 'D'},
    {"extern-only", no_argument, nullptr, 'g'},
    {"format", required_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"line-numbers", no_argument, nullptr, 'l'},
    {"no-cplus", no_argument, nullptr, OPTION_NO_DEMANGLE},
    {"no-demangle", no_argument, nullptr, OPTION_NO_DEMANGLE},
    {"no-sort", no_argument, nullptr, 'p'},
    {"numeric-sort", no_argument, nullptr, 'n'},
    {"plugin", required_argument, nullptr, OPTION_PLUGIN},
    {"portability", no_argument, nullptr, 'P'},
    {"print-armap", no_argument, nullptr, 's'},
    {"print-file-name", no_argument, nullptr, 'A'},
    {"print-size", no_argument, nullptr, 'S'},
    {"radix", required_argument, nullptr, 't'},
    {"reverse-sort", no_argument, nullptr, 'r'},
    {"size-sort", no_argument, nullptr, OPTION_SIZE_SORT},
    {"special-syms", no_argument, nullptr, OPTION_SPECIAL_SYMS},
    {"stats", no_argument, nullptr, OPTION_STATS},
    {"synthetic", no_argument, nullptr, OPTION_SYNTHETIC},
    {"target", required_argument, nullptr, OPTION_TARGET},
    {"defined-only", no_argument, nullptr, OPTION_DEFINED_ONLY},
    {"undefined-only", no_argument, nullptr, 'u'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, no_argument, nullptr, 0},
};

constexpr char short_options[] = "aABCDef:gHhlnopPrSst:uvVvX:";

// One line of the option list; a line without option forms continues the
// help text of the line before it.
struct usage_row {
  const char *forms;
  const char *help;
};

const usage_row usage_rows[] = {
    {"-a, --debug-syms", "Display debugger-only symbols"},
    {"-A, --print-file-name", "Print name of the input file before every symbol"},
    {"-B", "Same as --format=bsd"},
    {"-C, --demangle[=STYLE]", "Decode low-level symbol names into user-level names"},
    {nullptr, "The STYLE, if specified, can be `auto' (the default),"},
    {nullptr, "`kelm', `lucid', `arm', `hp', `edg', `kelm-v3', `java'"},
    {nullptr, "or `vesp'"},
    {"    --no-demangle", "Do not demangle low-level symbol names"},
    {"-D, --dynamic", "Display dynamic symbols instead of normal symbols"},
    {"    --defined-only", "Display only defined symbols"},
    {"-e", "(ignored)"},
    {"-f, --format=FORMAT", "Use the output format FORMAT.  FORMAT can be"},
    {nullptr, "  `bsd', `sysv' or `posix'.  The default is `bsd'"},
    {"-g, --extern-only", "Display only external symbols"},
    {"-l, --line-numbers", "Use debugging information to find a filename and"},
    {nullptr, "  line number for each symbol"},
    {"-n, --numeric-sort", "Sort symbols numerically by address"},
    {"-o", "Same as -A"},
    {"-p, --no-sort", "Do not sort the symbols"},
    {"-P, --portability", "Same as --format=posix"},
    {"-r, --reverse-sort", "Reverse the sense of the sort"},
    {"    --plugin NAME", "Load the specified plugin"},
    {"-S, --print-size", "Print size of defined symbols"},
    {"-s, --print-armap", "Include index for symbols from archive members"},
    {"    --size-sort", "Sort symbols by size"},
    {"    --special-syms", "Include special symbols in the output"},
    {"    --synthetic", "Display synthetic symbols as well"},
    {"-t, --radix=RADIX", "Use RADIX for printing symbol values"},
    {"    --target=ZELNAME", "Specify the target object format as ZELNAME"},
    {"-u, --undefined-only", "Display only undefined symbols"},
    {"-X 32_64", "(ignored)"},
    {"@FILE", "Read options from FILE"},
    {"-h, --help", "Display this information"},
    {"-V, --version", "Display this program's version number"},
};

[[noreturn]] void usage(std::FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s [option(s)] [file(s)]\n", program_name);
  std::fprintf(stream, " List symbols in [file(s)] (a.out by default).\n");
  std::fprintf(stream, " The options are:\n");
  for (const usage_row &row : usage_rows)
    std::fprintf(stream, "  %-23s%s\n", row.forms != nullptr ? row.forms : "", row.help);
  list_supported_targets(program_name, stream);
  if (status == 0) std::fprintf(stream, "Report bugs to %s.\n", bug_report_address);
  xexit(status);
}

void set_demangling_style(const char *name) {
  const demangling_styles style = cplus_demangle_name_to_style(name);
  if (style == unknown_demangling) fatal("unknown demangling style `%s'", name);
  cplus_demangle_set_style(style);
}

void parse_options(int argc, char **argv) {
  int c;
  while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != EOF) {
    switch (c) {
      case 'a':
        print_debug_syms = true;
        break;
      case 'A':
      case 'o':
        filename_per_symbol = true;
        break;
      case 'B':
        set_output_format("bsd");
        break;
      case 'C':
        do_demangle = true;
        if (optarg != nullptr) set_demangling_style(optarg);
        break;
      case OPTION_NO_DEMANGLE:
        do_demangle = false;
        break;
      case 'D':
        dynamic = true;
        break;
      case OPTION_DEFINED_ONLY:
        defined_only = true;
        break;
      case 'e':
        break;
      case 'f':
        set_output_format(optarg);
        break;
      case 'g':
        external_only = true;
        break;
      case 'H':
      case 'h':
        usage(stdout, 0);
      case 'l':
        line_numbers = true;
        break;
      case 'n':
      case 'v':
        no_sort = false;
        sort_numerically = true;
        sort_by_size = false;
        break;
      case 'p':
        no_sort = true;
        sort_numerically = false;
        sort_by_size = false;
        break;
      case 'P':
        set_output_format("posix");
        break;
      case 'r':
        reverse_sort = true;
        break;
      case OPTION_PLUGIN:
        zel_plugin_set_plugin(optarg);
        break;
      case 'S':
        print_size = true;
        break;
      case 's':
        print_armap = true;
        break;
      case OPTION_SIZE_SORT:
        no_sort = false;
        sort_numerically = false;
        sort_by_size = true;
        break;
      case OPTION_SPECIAL_SYMS:
        allow_special_symbols = true;
        break;
      case OPTION_SYNTHETIC:
        show_synthetic = true;
        break;
      case 't':
        switch (optarg[0]) {
          case 'd':
          case 'o':
            set_print_radix(optarg[0]);
            break;
          case 'x':
            break;
          default:
            fatal("%s: invalid radix", optarg);
        }
        break;
      case OPTION_TARGET:
        target = optarg;
        break;
      case 'u':
        undefined_only = true;
        break;
      case 'X':
        if (std::strcmp(optarg, "32_64") != 0) fatal("Only -X 32_64 is supported");
        break;
      case 'V':
        show_version = true;
        break;
      case OPTION_STATS:
        show_stats = true;
        break;
      default:
        usage(stderr, 1);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  // Names are sorted in the user's collation order.
  std::setlocale(LC_COLLATE, "");

  program_name = argv[0];
  xmalloc_set_program_name(program_name);
  zel_set_error_program_name(program_name);
  zel_plugin_set_program_name(program_name);

  expandargv(&argc, &argv);

  zel_init();
  set_default_zel_target();

  parse_options(argc, argv);

  if (show_version) print_version("zarn");

  if (sort_by_size && undefined_only) {
    non_fatal("Using the --size-sort and --undefined-only options together");
    non_fatal("will produce no output, since undefined symbols have no size.");
    xexit(0);
  }

  if (optind == argc) xexit(stdout_status(display_file(default_file) ? 0 : 1));

  filename_per_file = argc - optind > 1;
  int failures = 0;
  for (; optind < argc; ++optind)
    if (!display_file(argv[optind])) ++failures;

  if (show_stats) {
    const auto brk = reinterpret_cast<std::intptr_t>(sbrk(0));
    const auto env = reinterpret_cast<std::intptr_t>(&environ);
    non_fatal("data size %ld", static_cast<long>(brk - env));
  }

  xexit(stdout_status(std::min(failures, max_exit_status)));
}
