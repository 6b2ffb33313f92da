// The dumper's option state and its walk over one file: archives and their
// members, format recognition, and the fixed order of the displays of one
// object.  The driver in vask.cc sets the state and calls display_file.
#include <cstdlib>
#include <cstring>

#include "debug.h"
#include "dwarf-display.h"
#include "smallprog.h"
#include "vask.h"

int exit_status = 0;
const char *machine = nullptr;
char *disassembler_options = nullptr;
zel_endian endian = ZEL_ENDIAN_UNKNOWN;
zel_vma start_address = no_address;
zel_vma stop_address = no_address;
zel_signed_vma adjust_section_vma = 0;
const char *prefix = nullptr;
int prefix_length = 0;
int prefix_rovaz = 0;
int insn_width = 0;
int show_raw_insn = 0;
const char **include_paths = nullptr;
int include_path_count = 0;
only *only_list = nullptr;
int suppress_zel_header = 0;

int dump_ar_hdrs;
int dump_file_header;
int dump_private_headers;
const char *dump_private_options;
int dump_section_headers;
int dump_symtab;
int dump_dynamic_symtab;
int dump_reloc_info;
int dump_dynamic_reloc_info;
int dump_section_contents;
int disassemble;
int disassemble_all;
int disassemble_zeroes;
int with_line_numbers;
int with_source_code;
int dump_stab_section_info;
int dump_dwarf_section_info;
int dump_debugging;
int dump_debugging_tags;
int do_demangle;
int wide_output;
int display_file_offsets;
int prefix_addresses;
int file_start_context;
int dump_special_syms;
int formats_info;
int show_version;

bool process_section_p(const asection *section) {
  if (only_list == nullptr) return true;
  for (only *entry = only_list; entry != nullptr; entry = entry->next)
    if (std::strcmp(entry->name, section->name) == 0) {
      entry->seen = true;
      return true;
    }
  return false;
}

void report_unreadable(zel *file) {
  zel_nonfatal(zel_get_archive_filename(file));
  exit_status = 1;
}

namespace {

// The archive nesting beyond which a file is refused: every level keeps a
// member open.
constexpr int max_archive_nesting = 100;

// ---------------------------------------------------------------------------
// One object.

void adjust_addresses(zel *file) {
  const bool has_relocs = (file->flags & HAS_RELOC) != 0;
  for (asection *sec = file->sections; sec != nullptr; sec = sec->next) {
    if ((sec->flags & DEBUGGING) != 0) continue;
    sec->vma += adjust_section_vma;
    if (has_relocs) sec->lma += adjust_section_vma;
  }
}

void dump_zel_private_header(zel *file) { file->xvec->_zel_print_private_zel_data(file, stdout); }

void dump_target_specific(zel *) { non_fatal("option -P/--private not supported by this file"); }

bool wants_symbols() {
  return dump_symtab || dump_reloc_info || disassemble || dump_debugging || dump_dwarf_section_info;
}

// -g and -e: the stabs or COFF debugging information as C-like text or as
// tags; a file with none shows its DWARF sections instead, unless they were
// asked for anyway.
void dump_debugging_info(zel *file) {
  bool failed = false;
  void *dhandle = read_debugging_info(file, syms, symcount, true, &failed);
  // The reader said why; the run reports the failure.
  if (failed) exit_status = 1;
  if (dhandle != nullptr) {
    if (!print_debugging_info(stdout, dhandle, file, syms, zel_demangle, dump_debugging_tags)) {
      non_fatal("%s: printing debugging information failed", zel_get_filename(file));
      exit_status = 1;
    }
    return;
  }
  if (dump_dwarf_section_info) return;
  dwarf_select_sections_all();
  dwarf_syms = syms;
  dump_dwarf(file);
}

void dump_zel(zel *file) {
  if (adjust_section_vma != 0) adjust_addresses(file);

  const bool headers_shown = !(dump_debugging_tags || suppress_zel_header);
  if (headers_shown)
    std::printf("\n%s:     file format %s\n", zel_get_filename(file), file->xvec->name);
  if (dump_ar_hdrs) print_arelt_descr(stdout, file, true);
  if (dump_file_header) dump_zel_header(file);
  if (dump_private_headers) dump_zel_private_header(file);
  if (dump_private_options != nullptr) dump_target_specific(file);
  if (headers_shown) std::putchar('\n');

  if (wants_symbols()) syms = slurp_symtab(file);
  if (dump_section_headers) dump_headers(file);
  if (dump_dynamic_symtab || dump_dynamic_reloc_info ||
      (disassemble && file->xvec->_zel_get_dynamic_symtab_upper_bound(file) > 0))
    dynsyms = slurp_dynamic_symtab(file);
  if (disassemble) slurp_synthetic_symtab(file);

  if (dump_symtab) dump_symbols(file, false);
  if (dump_dynamic_symtab) dump_symbols(file, true);
  if (dump_dwarf_section_info) {
    dwarf_syms = syms;
    dump_dwarf(file);
  }
  if (dump_stab_section_info) dump_stabs(file);
  if (dump_reloc_info && !disassemble) dump_relocs(file);
  if (dump_dynamic_reloc_info && !disassemble) dump_dynamic_relocs(file);
  if (dump_section_contents) dump_data(file);
  if (disassemble) disassemble_data(file);

  if (dump_debugging) dump_debugging_info(file);

  free_symbol_tables();
}

void display_object_zel(zel *file) {
  char **matching = nullptr;
  if (zel_check_format_matches(file, zel_object, &matching)) {
    dump_zel(file);
    return;
  }
  const char *const name = zel_get_archive_filename(file);
  if (zel_get_error() == zel_error_file_ambiguously_recognized) {
    zel_nonfatal(name);
    exit_status = 1;
    list_matching_formats(matching);
    std::free(matching);
    return;
  }
  if (zel_get_error() != zel_error_file_not_recognized) {
    zel_nonfatal(name);
    exit_status = 1;
    return;
  }
  matching = nullptr;
  if (zel_check_format_matches(file, zel_core, &matching)) {
    dump_zel(file);
    return;
  }
  zel_nonfatal(name);
  exit_status = 1;
  if (zel_get_error() == zel_error_file_ambiguously_recognized) {
    list_matching_formats(matching);
    std::free(matching);
  }
}

void display_any_zel(zel *file, int level) {
  // Compressed debugging sections are read decompressed, except for -s,
  // which shows the bytes as stored.
  if (!dump_section_contents) file->flags |= ZEL_DECOMPRESS;

  if (!zel_check_format(file, zel_archive)) {
    display_object_zel(file);
    return;
  }

  if (level == 0)
    std::printf("In archive %s:\n", zel_get_filename(file));
  else if (level > max_archive_nesting)
    fatal("Archive nesting is too deep");
  else
    std::printf("In nested archive %s:\n", zel_get_filename(file));

  zel *member = nullptr;
  zel *previous = nullptr;
  for (;;) {
    zel_set_error(zel_error_no_error);
    member = zel_openr_next_archived_file(file, member);
    if (member == nullptr) {
      if (zel_get_error() != zel_error_no_more_archived_files) {
        zel_nonfatal(zel_get_archive_filename(file));
        exit_status = 1;
      }
      break;
    }
    display_any_zel(member, level + 1);
    if (previous != nullptr) {
      zel_close(previous);
      // A library that hands back the same member again would loop forever.
      if (member == previous) {
        previous = nullptr;
        break;
      }
    }
    previous = member;
  }
  if (previous != nullptr) zel_close(previous);
}

}  // namespace

void display_file(const char *filename, const char *target) {
  if (get_file_size(filename) < 1) {
    exit_status = 1;
    return;
  }
  zel *const file = zel_openr(filename, target);
  if (file == nullptr) {
    zel_nonfatal(filename);
    exit_status = 1;
    return;
  }
  display_any_zel(file, 0);
  zel_close(file);
}

