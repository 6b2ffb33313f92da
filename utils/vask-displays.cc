// The line-oriented displays of one file: the file header (-f), section
// headers (-h), relocations (-r, -R), section contents (-s) and raw stab
// entries (-G).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "coff-zel.h"
#include "quill/alloc.h"
#include "quill/paths.h"
#include "smallprog.h"
#include "vask.h"
#include "zel-compress.h"

namespace {

// Room for an address in hexadecimal and its terminator.
constexpr std::size_t vma_text_size = 32;

struct flag_name {
  flagword flag;
  const char *name;
};

void print_flag_names(flagword flags, const flag_name *table, std::size_t count,
                      const char **separator) {
  for (std::size_t i = 0; i < count; ++i)
    if ((flags & table[i].flag) != 0) {
      std::printf("%s%s", *separator, table[i].name);
      *separator = ", ";
    }
}

bool printable(zel_byte c) {
  constexpr zel_byte first_printable = 0x20;
  constexpr zel_byte delete_character = 0x7f;
  return c >= first_printable && c < delete_character;
}

}  // namespace

// ---------------------------------------------------------------------------
// -f

void dump_zel_header(zel *file) {
  static constexpr flag_name file_flags[] = {
      {HAS_RELOC, "HAS_RELOC"},   {EXEC_P, "EXEC_P"},
      {HAS_LINENO, "HAS_LINENO"}, {HAS_DEBUG, "HAS_DEBUG"},
      {HAS_SYMS, "HAS_SYMS"},     {HAS_LOCALS, "HAS_LOCALS"},
      {DYNAMIC, "DYNAMIC"},       {WP_TEXT, "WP_TEXT"},
      {D_PAGED, "D_PAGED"},       {ZEL_IS_RELAXABLE, "ZEL_IS_RELAXABLE"},
  };
  constexpr flagword shown_flags = HAS_RELOC | EXEC_P | HAS_LINENO | HAS_DEBUG | HAS_SYMS |
                                   HAS_LOCALS | DYNAMIC | WP_TEXT | D_PAGED | ZEL_IS_RELAXABLE;

  std::printf("architecture: %s, ",
              zel_printable_arch_mach(zel_get_arch(file), zel_get_mach(file)));
  const flagword flags = file->flags & shown_flags;
  std::printf("flags 0x%08x:\n", flags);
  const char *separator = "";
  print_flag_names(flags, file_flags, std::size(file_flags), &separator);
  std::printf("\nstart address 0x");
  zel_fprintf_vma(file, stdout, file->start_address);
  std::printf("\n");
}

// ---------------------------------------------------------------------------
// -h

namespace {

void dump_section_header(zel *file, asection *section) {
  static constexpr flag_name leading_flags[] = {
      {CONTENTS, "CONTENTS"},
      {ALLOC, "ALLOC"},
      {CONSTRUCTOR, "CONSTRUCTOR"},
      {LOAD, "LOAD"},
      {RELOC, "RELOC"},
      {READONLY, "READONLY"},
      {CODE, "CODE"},
      {DATA, "DATA"},
      {ROM, "ROM"},
      {DEBUGGING, "DEBUGGING"},
      {NEVER_LOAD, "NEVER_LOAD"},
      {EXCLUDE, "EXCLUDE"},
      {SORT_ENTRIES, "SORT_ENTRIES"},
      {SMALL_DATA, "SMALL_DATA"},
  };
  static constexpr flag_name coff_flags[] = {{SHARED, "SHARED"}, {COFF_NOREAD, "NOREAD"}};
  static constexpr flag_name elf_flags[] = {{NOREAD, "NOREAD"}};
  static constexpr flag_name trailing_flags[] = {{THREAD_LOCAL, "THREAD_LOCAL"}, {GROUP, "GROUP"}};

  if ((section->flags & LINKER_CREATED) != 0 || !process_section_p(section)) return;

  const unsigned int opb = zel_octets_per_byte(file);
  std::printf("%3d %-13s %08lx  ", section->index, section->name,
              static_cast<unsigned long>(section->size / opb));
  zel_fprintf_vma(file, stdout, section->vma);
  std::printf("  ");
  zel_fprintf_vma(file, stdout, section->lma);
  std::printf("  %08lx  2**%u", static_cast<unsigned long>(section->filepos),
              section->alignment_power);
  if (!wide_output) std::printf("\n                ");
  std::printf("  ");

  const flagword flags = section->flags;
  const char *separator = "";
  print_flag_names(flags, leading_flags, std::size(leading_flags), &separator);
  const zel_flavour flavour = zel_get_flavour(file);
  if (flavour == zel_target_coff_flavour)
    print_flag_names(flags, coff_flags, std::size(coff_flags), &separator);
  else if (flavour == zel_target_elf_flavour)
    print_flag_names(flags, elf_flags, std::size(elf_flags), &separator);
  print_flag_names(flags, trailing_flags, std::size(trailing_flags), &separator);

  if ((flags & LINK_ONCE) != 0) {
    const char *kind = "LINK_ONCE_DISCARD";
    switch (flags & LINK_DUPLICATES) {
      case LINK_ONCE_ONE_ONLY: kind = "LINK_ONCE_ONE_ONLY"; break;
      case LINK_ONCE_SAME_SIZE: kind = "LINK_ONCE_SAME_SIZE"; break;
      case LINK_ONCE_SAME_CONTENTS: kind = "LINK_ONCE_SAME_CONTENTS"; break;
      default: break;
    }
    std::printf("%s%s", separator, kind);
    if (flavour == zel_target_coff_flavour)
      if (const coff_comdat_info *const comdat = zel_coff_get_comdat_section(file, section))
        std::printf(" (COMDAT %s %ld)", comdat->name, comdat->symbol);
  }
  std::printf("\n");
}

}  // namespace

void dump_headers(zel *file) {
  std::printf("Sections:\n");
  if (zel_get_arch_size(file) == 32)
    std::printf("Idx Name          Size      VMA       LMA       File off  Algn");
  else
    std::printf("Idx Name          Size      VMA               LMA               File off  Algn");
  if (wide_output) std::printf("  Flags");
  std::printf("\n");
  for (asection *sec = file->sections; sec != nullptr; sec = sec->next)
    dump_section_header(file, sec);
}

// ---------------------------------------------------------------------------
// -r and -R

namespace {

// The source position last printed under -l, for one relocation listing.
struct line_state {
  std::string functionname;
  bool have_function = false;
  std::string filename;
  bool have_filename = false;
  unsigned int line = 0;
  unsigned int discriminator = 0;
};

void print_reloc_position(zel *file, asection *sec, const arelent *q, line_state *last) {
  const char *filename = nullptr;
  const char *functionname = nullptr;
  unsigned int linenumber = 0;
  unsigned int discriminator = 0;
  if (!file->xvec->_zel_find_nearest_line(file, syms, sec, q->address, &filename, &functionname,
                                          &linenumber, &discriminator))
    return;
  if (filename != nullptr && filename[0] == '\0') filename = nullptr;
  if (functionname != nullptr && functionname[0] == '\0') functionname = nullptr;

  if (functionname != nullptr && (!last->have_function || last->functionname != functionname)) {
    std::printf("%s():\n", functionname);
    last->functionname = functionname;
    last->have_function = true;
  }
  const bool file_changed = filename != nullptr && last->have_filename &&
                            filename_cmp(filename, last->filename.c_str()) != 0;
  if (linenumber > 0 &&
      (linenumber != last->line || file_changed || discriminator != last->discriminator)) {
    const char *const shown = filename != nullptr ? filename : "???";
    if (discriminator != 0)
      std::printf("%s:%u (discriminator %u)\n", shown, linenumber, discriminator);
    else
      std::printf("%s:%u\n", shown, linenumber);
    last->line = linenumber;
    last->discriminator = discriminator;
    if (filename != nullptr) {
      last->filename = filename;
      last->have_filename = true;
    }
  }
}

void dump_reloc_set(zel *file, asection *sec, arelent **relpp, long relcount) {
  // The column layout follows the first file of the run.
  static int header_width = 0;
  constexpr int offset_word_width = 7;
  constexpr int type_column_width = 12;
  if (header_width == 0) {
    char buf[vma_text_size];
    zel_sprintf_vma(file, buf, 0);
    header_width = static_cast<int>(std::strlen(buf)) - offset_word_width;
  }
  std::printf("OFFSET %*s TYPE %*s VALUE \n", header_width, "", type_column_width, "");

  line_state last;
  for (long i = 0; i < relcount; ++i) {
    const arelent *const q = relpp[i];
    if (q == nullptr) break;
    if (start_address != no_address && q->address < start_address) continue;
    if (stop_address != no_address && q->address > stop_address) continue;

    if (with_line_numbers && sec != nullptr) print_reloc_position(file, sec, q, &last);

    zel_fprintf_vma(file, stdout, q->address);
    if (q->howto == nullptr)
      std::printf(" *unknown*         ");
    else if (q->howto->name != nullptr)
      std::printf(" %-16s  ", q->howto->name);
    else
      std::printf(" %-16d  ", q->howto->type);

    asymbol *const sym = q->sym_ptr_ptr != nullptr ? *q->sym_ptr_ptr : nullptr;
    if (sym == nullptr)
      std::printf("*unknown*");
    else if (sym->name != nullptr && sym->name[0] != '\0')
      vask_print_symname(file, nullptr, sym);
    else if (sym->section != nullptr && sym->section->name != nullptr)
      std::printf("[%s]", sym->section->name);
    else
      std::printf("*unknown*");

    if (q->addend != 0) {
      zel_vma magnitude = q->addend;
      if (static_cast<zel_signed_vma>(q->addend) < 0) {
        std::printf("-0x");
        magnitude = -q->addend;
      } else {
        std::printf("+0x");
      }
      zel_fprintf_vma(file, stdout, magnitude);
    }
    std::printf("\n");
  }
}

void dump_relocs_in_section(zel *file, asection *section) {
  if (zel_is_abs_section(section) || zel_is_und_section(section) || zel_is_com_section(section) ||
      !process_section_p(section) || (section->flags & RELOC) == 0)
    return;

  const long relsize = zel_get_reloc_upper_bound(file, section);
  if (relsize < 0) {
    report_unreadable(file);
    return;
  }

  std::printf("RELOCATION RECORDS FOR [%s]:", section->name);
  if (relsize == 0) {
    std::printf(" (none)\n\n");
    return;
  }

  arelent **const relpp = static_cast<arelent **>(xmalloc(static_cast<std::size_t>(relsize)));
  const long relcount = zel_canonicalize_reloc(file, section, relpp, syms);
  if (relcount < 0) {
    std::printf("\n");
    non_fatal("failed to read relocs in: %s", zel_get_archive_filename(file));
    zel_nonfatal("error message was");
    exit_status = 1;
    std::free(relpp);
    return;
  }
  if (relcount == 0) {
    std::printf(" (none)\n\n");
  } else {
    std::printf("\n");
    dump_reloc_set(file, section, relpp, relcount);
    std::printf("\n\n");
  }
  std::free(relpp);
}

}  // namespace

void dump_relocs(zel *file) {
  for (asection *sec = file->sections; sec != nullptr; sec = sec->next)
    dump_relocs_in_section(file, sec);
}

void dump_dynamic_relocs(zel *file) {
  const long relsize = file->xvec->_zel_get_dynamic_reloc_upper_bound(file);
  if (relsize < 0) {
    report_unreadable(file);
    return;
  }

  std::printf("DYNAMIC RELOCATION RECORDS");
  if (relsize == 0) {
    std::printf(" (none)\n\n");
    return;
  }
  arelent **const relpp = static_cast<arelent **>(xmalloc(static_cast<std::size_t>(relsize)));
  const long relcount = file->xvec->_zel_canonicalize_dynamic_reloc(file, relpp, dynsyms);
  if (relcount < 0) {
    std::printf("\n");
    report_unreadable(file);
    std::free(relpp);
    return;
  }
  if (relcount == 0) {
    std::printf(" (none)\n\n");
  } else {
    std::printf("\n");
    dump_reloc_set(file, nullptr, relpp, relcount);
    std::printf("\n\n");
  }
  std::free(relpp);
}

// ---------------------------------------------------------------------------
// -s

namespace {

// Hexadecimal digits of `vma` without its leading zeros (at least one).
int significant_digits(zel *file, zel_vma vma) {
  char buf[vma_text_size];
  zel_sprintf_vma(file, buf, vma);
  const char *p = buf;
  while (p[0] == '0' && p[1] != '\0') ++p;
  return static_cast<int>(std::strlen(p));
}

void dump_section(zel *file, asection *section) {
  constexpr zel_size_type octets_per_line = 16;
  constexpr int min_address_width = 4;
  constexpr zel_size_type group_mask = 3;

  if ((section->flags & CONTENTS) == 0 || !process_section_p(section) || section->size == 0) return;

  const unsigned int opb = zel_octets_per_byte(file);
  const zel_vma vma = section->vma;
  const zel_size_type start_offset =
      start_address != no_address && start_address >= vma ? start_address - vma : 0;
  zel_size_type stop_offset = section->size / opb;
  if (stop_address != no_address) {
    if (stop_address < vma) return;
    if (stop_address - vma < stop_offset) stop_offset = stop_address - vma;
  }
  if (start_offset >= stop_offset) return;

  std::printf("Contents of section %s:", section->name);
  if (display_file_offsets)
    std::printf("  (Starting at file offset: 0x%lx)",
                static_cast<unsigned long>(section->filepos + start_offset));
  std::printf("\n");

  zel_byte *data = nullptr;
  if (!zel_get_full_section_contents(file, section, &data)) {
    non_fatal("Reading section %s failed because: %s", section->name, zel_errmsg(zel_get_error()));
    return;
  }

  int width = min_address_width;
  width = std::max(width, significant_digits(file, vma + start_offset));
  width = std::max(width, significant_digits(file, vma + stop_offset - 1));

  const zel_size_type stop_octet = stop_offset * opb;
  char buf[vma_text_size];
  for (zel_size_type addr_offset = start_offset; addr_offset < stop_offset;
       addr_offset += octets_per_line / opb) {
    zel_sprintf_vma(file, buf, addr_offset + vma);
    const int length = static_cast<int>(std::strlen(buf));
    if (length >= width)
      std::printf(" %s", buf + length - width);
    else
      std::printf(" %0*d%s", width - length, 0, buf);
    std::putchar(' ');

    const zel_size_type first = addr_offset * opb;
    for (zel_size_type j = first; j < first + octets_per_line; ++j) {
      if (j < stop_octet)
        std::printf("%02x", data[j]);
      else
        std::printf("  ");
      if ((j & group_mask) == group_mask) std::putchar(' ');
    }
    std::putchar(' ');
    for (zel_size_type j = first; j < first + octets_per_line; ++j) {
      if (j >= stop_octet)
        std::putchar(' ');
      else
        std::putchar(printable(data[j]) ? data[j] : '.');
    }
    std::putchar('\n');
  }
  std::free(data);
}

}  // namespace

void dump_data(zel *file) {
  for (asection *sec = file->sections; sec != nullptr; sec = sec->next) dump_section(file, sec);
}

// ---------------------------------------------------------------------------
// -G

namespace {

constexpr std::size_t stab_entry_size = 12;
constexpr int stab_type_undefined = 0;

// The whole contents of the named section, or null after the message.
zel_byte *read_section_stabs(zel *file, const char *name, zel_size_type *size) {
  asection *const sec = zel_get_section_by_name(file, name);
  if (sec == nullptr) {
    std::printf("No %s section present\n\n", name);
    return nullptr;
  }
  zel_byte *contents = nullptr;
  if (!zel_get_full_section_contents(file, sec, &contents)) {
    non_fatal("reading %s section of %s failed: %s", name, zel_get_archive_filename(file),
              zel_errmsg(zel_get_error()));
    exit_status = 1;
    std::free(contents);
    return nullptr;
  }
  *size = sec->size;
  return contents;
}

bool find_stabs_section(const asection *sec, const char *stab_name) {
  const std::size_t length = std::strlen(stab_name);
  if (std::strncmp(sec->name, stab_name, length) != 0) return false;
  const char *const rest = sec->name + length;
  return rest[0] == '\0' || (rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9');
}

void print_section_stabs(zel *file, const char *stabsect_name, const zel_byte *stabs,
                         zel_size_type stab_size, const zel_byte *strtab,
                         zel_size_type stabstr_size, zel_vma *string_offset) {
  std::printf("Contents of %s section:\n\n", stabsect_name);
  std::printf("Symnum n_type n_othr n_desc n_value  n_strx String\n");

  const zel_target *const target = file->xvec;
  zel_vma file_string_offset = 0;
  zel_vma next_string_offset = *string_offset;
  long number = -1;  // the first entry is the header entry
  for (zel_size_type at = 0; stab_size - at >= stab_entry_size && at < stab_size;
       at += stab_entry_size, ++number) {
    const zel_byte *const entry = stabs + at;
    const zel_vma strx = target->zel_h_getx32(entry);
    const int type = entry[4];
    const int other = entry[5];
    const int desc = static_cast<int>(target->zel_h_getx16(entry + 6));
    const zel_vma value = target->zel_h_getx32(entry + 8);

    std::printf("\n%-6ld ", number);
    if (const char *const name = zel_get_stab_name(type))
      std::printf("%-6s", name);
    else if (type == stab_type_undefined)
      std::printf("HdrSym");
    else
      std::printf("%-6d", type);
    std::printf(" %-6d %-6d ", other, desc);
    zel_fprintf_vma(file, stdout, value);
    std::printf(" %-6lu", static_cast<unsigned long>(strx));

    if (type == stab_type_undefined) {
      file_string_offset = next_string_offset;
      next_string_offset += value;
    } else {
      const zel_vma at_string = strx + file_string_offset;
      if (at_string >= strx && at_string < stabstr_size)
        std::printf(" %.*s", static_cast<int>(stabstr_size - at_string),
                    reinterpret_cast<const char *>(strtab + at_string));
      else
        std::printf(" *");
    }
  }
  std::printf("\n\n");
  *string_offset = next_string_offset;
}

void dump_stabs_section(zel *file, const char *stabsect_name, const char *strsect_name) {
  zel_byte *strtab = nullptr;
  zel_size_type stabstr_size = 0;
  bool string_section_read = false;
  zel_vma string_offset = 0;

  for (asection *sec = file->sections; sec != nullptr; sec = sec->next) {
    if (!find_stabs_section(sec, stabsect_name)) continue;
    if (!string_section_read) {
      string_section_read = true;
      strtab = read_section_stabs(file, strsect_name, &stabstr_size);
    }
    if (strtab == nullptr) break;
    zel_size_type stab_size = 0;
    zel_byte *const stabs = read_section_stabs(file, sec->name, &stab_size);
    if (stabs == nullptr) continue;
    print_section_stabs(file, sec->name, stabs, stab_size, strtab, stabstr_size, &string_offset);
    std::free(stabs);
  }
  std::free(strtab);
}

}  // namespace

void dump_stabs(zel *file) {
  static constexpr const char *pairs[][2] = {
      {".stab", ".stabstr"},
      {".stab.excl", ".stab.exclstr"},
      {".stab.index", ".stab.indexstr"},
      {"LC_SYMTAB.stabs", "LC_SYMTAB.stabstr"},
      {"$GDB_SYMBOLS$", "$GDB_STRINGS$"},
  };
  for (const auto &pair : pairs) dump_stabs_section(file, pair[0], pair[1]);
}
