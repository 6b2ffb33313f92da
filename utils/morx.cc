// The copier's command lines: the copying personality, which converts one
// file into another, and the stripping personality, which removes symbols
// and sections from files in place; both fill the settings that the copy
// itself reads, then copy each file through a temporary where needed.
#include "morx.h"

#include <fnmatch.h>
#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quill/alloc.h"
#include "quill/argv.h"
#include "quill/inputs.h"
#include "quill/paths.h"
#include "quill/tempfile.h"
#include "output-rule.h"
#include "replace-output.h"
#include "smallprog.h"
#include "zel-hex.h"

#ifndef MORX_IS_ROVAZ
#define MORX_IS_ROVAZ 0
#endif
const int is_rovaz = MORX_IS_ROVAZ;

rovaz_action rovaz_symbols = ROVAZ_UNDEF;
locals_action discard_locals = LOCALS_UNDEF;

htab_t rovaz_specific_htab = nullptr;
htab_t rovaz_unneeded_htab = nullptr;
htab_t keep_specific_htab = nullptr;
htab_t localize_specific_htab = nullptr;
htab_t globalize_specific_htab = nullptr;
htab_t keepglobal_specific_htab = nullptr;
htab_t weaken_specific_htab = nullptr;

section_list *change_sections = nullptr;
bool sections_removed = false;
bool sections_copied = false;

section_add *add_sections = nullptr;
section_add *update_sections = nullptr;
section_add *dump_sections = nullptr;
section_rename *section_rename_list = nullptr;
redefine_node *redefine_sym_list = nullptr;
addsym_node *add_sym_list = nullptr;
addsym_node **add_sym_tail = &add_sym_list;
int add_symbols = 0;

zel_vma change_start = 0;
bool set_start_set = false;
zel_vma set_start = 0;
zel_vma change_section_address = 0;
bool gap_fill_set = false;
zel_byte gap_fill = 0;
bool pad_to_set = false;
zel_vma pad_to = 0;
int interleave = 0;
int copy_byte = -1;
int copy_width = 1;
int reverse_bytes = 0;

const char *prefix_symbols_string = nullptr;
const char *prefix_sections_string = nullptr;
const char *prefix_alloc_sections_string = nullptr;
bool change_leading_char = false;
bool remove_leading_char = false;
bool weaken = false;
bool localize_hidden = false;
bool keep_file_symbols = false;
bool wildcard = false;

flagword zel_flags_to_set = 0;
flagword zel_flags_to_clear = 0;
int deterministic = -1;
bool preserve_dates = false;
bool verbose = false;
bool convert_debugging = false;
bool extract_symbol = false;
long_section_names_mode long_section_names = long_section_names_mode::KEEP;
debug_sections_action do_debug_sections = nothing;
int do_elf_stt_common = 0;
const char *gnu_debuglink_filename = nullptr;
unsigned long use_alt_mach_code = 0;

zel_vma pe_file_alignment = PE_SETTING_UNSET;
zel_vma pe_section_alignment = PE_SETTING_UNSET;
zel_vma pe_image_base = PE_SETTING_UNSET;
zel_vma pe_heap_reserve = PE_SETTING_UNSET;
zel_vma pe_heap_commit = PE_SETTING_UNSET;
zel_vma pe_stack_reserve = PE_SETTING_UNSET;
zel_vma pe_stack_commit = PE_SETTING_UNSET;
long pe_subsystem = -1;
long pe_major_subsystem_version = -1;
long pe_minor_subsystem_version = -1;

int status = 0;

namespace {

bool change_warn = true;

// The file being written, removed when the run ends before it is complete
// (a fatal error during the copy), so that no half-written output remains.
const char *unfinished_output = nullptr;

void remove_unfinished_output() {
  if (unfinished_output != nullptr) unlink_if_ordinary(unfinished_output);
  unfinished_output = nullptr;
}
constexpr int default_interleave = 4;
constexpr std::size_t initial_hash_slots = 16;
constexpr std::size_t section_file_initial_size = 4096;
constexpr int help_column = 35;

// Long-only options.
enum command_line_switch {
  OPTION_ADD_SECTION = 150,
  OPTION_UPDATE_SECTION,
  OPTION_DUMP_SECTION,
  OPTION_CHANGE_ADDRESSES,
  OPTION_CHANGE_LEADING_CHAR,
  OPTION_CHANGE_START,
  OPTION_CHANGE_SECTION_ADDRESS,
  OPTION_CHANGE_SECTION_LMA,
  OPTION_CHANGE_SECTION_VMA,
  OPTION_CHANGE_WARNINGS,
  OPTION_COMPRESS_DEBUG_SECTIONS,
  OPTION_DEBUGGING,
  OPTION_DECOMPRESS_DEBUG_SECTIONS,
  OPTION_GAP_FILL,
  OPTION_NO_CHANGE_WARNINGS,
  OPTION_PAD_TO,
  OPTION_REMOVE_LEADING_CHAR,
  OPTION_SET_SECTION_FLAGS,
  OPTION_SET_START,
  OPTION_STRIP_UNNEEDED,
  OPTION_WEAKEN,
  OPTION_REDEFINE_SYM,
  OPTION_REDEFINE_SYMS,
  OPTION_SREC_LEN,
  OPTION_SREC_FORCES3,
  OPTION_STRIP_SYMBOLS,
  OPTION_STRIP_UNNEEDED_SYMBOL,
  OPTION_STRIP_UNNEEDED_SYMBOLS,
  OPTION_KEEP_SYMBOLS,
  OPTION_LOCALIZE_HIDDEN,
  OPTION_LOCALIZE_SYMBOLS,
  OPTION_LONG_SECTION_NAMES,
  OPTION_GLOBALIZE_SYMBOL,
  OPTION_GLOBALIZE_SYMBOLS,
  OPTION_KEEPGLOBAL_SYMBOLS,
  OPTION_WEAKEN_SYMBOLS,
  OPTION_RENAME_SECTION,
  OPTION_ALT_MACH_CODE,
  OPTION_PREFIX_SYMBOLS,
  OPTION_PREFIX_SECTIONS,
  OPTION_PREFIX_ALLOC_SECTIONS,
  OPTION_FORMATS_INFO,
  OPTION_ADD_GNU_DEBUGLINK,
  OPTION_ONLY_KEEP_DEBUG,
  OPTION_KEEP_FILE_SYMBOLS,
  OPTION_READONLY_TEXT,
  OPTION_WRITABLE_TEXT,
  OPTION_PURE,
  OPTION_IMPURE,
  OPTION_EXTRACT_SYMBOL,
  OPTION_REVERSE_BYTES,
  OPTION_FILE_ALIGNMENT,
  OPTION_HEAP,
  OPTION_IMAGE_BASE,
  OPTION_SECTION_ALIGNMENT,
  OPTION_STACK,
  OPTION_INTERLEAVE_WIDTH,
  OPTION_SUBSYSTEM,
  OPTION_EXTRACT_DWO,
  OPTION_STRIP_DWO,
  OPTION_ADD_SYMBOL,
  OPTION_ELF_STT_COMMON,
};

const struct option rovaz_options[] = {
    {"disable-deterministic-archives", no_argument, nullptr, 'U'},
    {"discard-all", no_argument, nullptr, 'x'},
    {"discard-locals", no_argument, nullptr, 'X'},
    {"enable-deterministic-archives", no_argument, nullptr, 'D'},
    {"format", required_argument, nullptr, 'F'},
    {"help", no_argument, nullptr, 'h'},
    {"info", no_argument, nullptr, OPTION_FORMATS_INFO},
    {"input-format", required_argument, nullptr, 'I'},
    {"input-target", required_argument, nullptr, 'I'},
    {"keep-file-symbols", no_argument, nullptr, OPTION_KEEP_FILE_SYMBOLS},
    {"keep-symbol", required_argument, nullptr, 'K'},
    {"only-keep-debug", no_argument, nullptr, OPTION_ONLY_KEEP_DEBUG},
    {"output-file", required_argument, nullptr, 'o'},
    {"output-format", required_argument, nullptr, 'O'},
    {"output-target", required_argument, nullptr, 'O'},
    {"preserve-dates", no_argument, nullptr, 'p'},
    {"remove-section", required_argument, nullptr, 'R'},
    {"strip-all", no_argument, nullptr, 's'},
    {"strip-debug", no_argument, nullptr, 'S'},
    {"strip-dwo", no_argument, nullptr, OPTION_STRIP_DWO},
    {"strip-symbol", required_argument, nullptr, 'N'},
    {"strip-unneeded", no_argument, nullptr, OPTION_STRIP_UNNEEDED},
    {"target", required_argument, nullptr, 'F'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {"wildcard", no_argument, nullptr, 'w'},
    {nullptr, no_argument, nullptr, 0},
};

const struct option copy_options[] = {
    {"add-gnu-debuglink", required_argument, nullptr, OPTION_ADD_GNU_DEBUGLINK},
    {"add-section", required_argument, nullptr, OPTION_ADD_SECTION},
    {"add-symbol", required_argument, nullptr, OPTION_ADD_SYMBOL},
    {"adjust-section-vma", required_argument, nullptr, OPTION_CHANGE_SECTION_ADDRESS},
    {"adjust-start", required_argument, nullptr, OPTION_CHANGE_START},
    {"adjust-vma", required_argument, nullptr, OPTION_CHANGE_ADDRESSES},
    {"adjust-warnings", no_argument, nullptr, OPTION_CHANGE_WARNINGS},
    {"alt-machine-code", required_argument, nullptr, OPTION_ALT_MACH_CODE},
    {"binary-architecture", required_argument, nullptr, 'B'},
    {"byte", required_argument, nullptr, 'b'},
    {"change-addresses", required_argument, nullptr, OPTION_CHANGE_ADDRESSES},
    {"change-leading-char", no_argument, nullptr, OPTION_CHANGE_LEADING_CHAR},
    {"change-section-address", required_argument, nullptr, OPTION_CHANGE_SECTION_ADDRESS},
    {"change-section-lma", required_argument, nullptr, OPTION_CHANGE_SECTION_LMA},
    {"change-section-vma", required_argument, nullptr, OPTION_CHANGE_SECTION_VMA},
    {"change-start", required_argument, nullptr, OPTION_CHANGE_START},
    {"change-warnings", no_argument, nullptr, OPTION_CHANGE_WARNINGS},
    {"compress-debug-sections", optional_argument, nullptr, OPTION_COMPRESS_DEBUG_SECTIONS},
    {"debugging", no_argument, nullptr, OPTION_DEBUGGING},
    {"decompress-debug-sections", no_argument, nullptr, OPTION_DECOMPRESS_DEBUG_SECTIONS},
    {"disable-deterministic-archives", no_argument, nullptr, 'U'},
    {"discard-all", no_argument, nullptr, 'x'},
    {"discard-locals", no_argument, nullptr, 'X'},
    {"dump-section", required_argument, nullptr, OPTION_DUMP_SECTION},
    {"elf-stt-common", required_argument, nullptr, OPTION_ELF_STT_COMMON},
    {"enable-deterministic-archives", no_argument, nullptr, 'D'},
    {"extract-dwo", no_argument, nullptr, OPTION_EXTRACT_DWO},
    {"extract-symbol", no_argument, nullptr, OPTION_EXTRACT_SYMBOL},
    {"file-alignment", required_argument, nullptr, OPTION_FILE_ALIGNMENT},
    {"format", required_argument, nullptr, 'F'},
    {"gap-fill", required_argument, nullptr, OPTION_GAP_FILL},
    {"globalize-symbol", required_argument, nullptr, OPTION_GLOBALIZE_SYMBOL},
    {"globalize-symbols", required_argument, nullptr, OPTION_GLOBALIZE_SYMBOLS},
    {"heap", required_argument, nullptr, OPTION_HEAP},
    {"help", no_argument, nullptr, 'h'},
    {"image-base", required_argument, nullptr, OPTION_IMAGE_BASE},
    {"impure", no_argument, nullptr, OPTION_IMPURE},
    {"info", no_argument, nullptr, OPTION_FORMATS_INFO},
    {"input-format", required_argument, nullptr, 'I'},
    {"input-target", required_argument, nullptr, 'I'},
    {"interleave", optional_argument, nullptr, 'i'},
    {"interleave-width", required_argument, nullptr, OPTION_INTERLEAVE_WIDTH},
    {"keep-file-symbols", no_argument, nullptr, OPTION_KEEP_FILE_SYMBOLS},
    {"keep-global-symbol", required_argument, nullptr, 'G'},
    {"keep-global-symbols", required_argument, nullptr, OPTION_KEEPGLOBAL_SYMBOLS},
    {"keep-symbol", required_argument, nullptr, 'K'},
    {"keep-symbols", required_argument, nullptr, OPTION_KEEP_SYMBOLS},
    {"localize-hidden", no_argument, nullptr, OPTION_LOCALIZE_HIDDEN},
    {"localize-symbol", required_argument, nullptr, 'L'},
    {"localize-symbols", required_argument, nullptr, OPTION_LOCALIZE_SYMBOLS},
    {"long-section-names", required_argument, nullptr, OPTION_LONG_SECTION_NAMES},
    {"no-adjust-warnings", no_argument, nullptr, OPTION_NO_CHANGE_WARNINGS},
    {"no-change-warnings", no_argument, nullptr, OPTION_NO_CHANGE_WARNINGS},
    {"only-keep-debug", no_argument, nullptr, OPTION_ONLY_KEEP_DEBUG},
    {"only-section", required_argument, nullptr, 'j'},
    {"output-format", required_argument, nullptr, 'O'},
    {"output-target", required_argument, nullptr, 'O'},
    {"pad-to", required_argument, nullptr, OPTION_PAD_TO},
    {"prefix-alloc-sections", required_argument, nullptr, OPTION_PREFIX_ALLOC_SECTIONS},
    {"prefix-sections", required_argument, nullptr, OPTION_PREFIX_SECTIONS},
    {"prefix-symbols", required_argument, nullptr, OPTION_PREFIX_SYMBOLS},
    {"preserve-dates", no_argument, nullptr, 'p'},
    {"pure", no_argument, nullptr, OPTION_PURE},
    {"readonly-text", no_argument, nullptr, OPTION_READONLY_TEXT},
    {"redefine-sym", required_argument, nullptr, OPTION_REDEFINE_SYM},
    {"redefine-syms", required_argument, nullptr, OPTION_REDEFINE_SYMS},
    {"remove-leading-char", no_argument, nullptr, OPTION_REMOVE_LEADING_CHAR},
    {"remove-section", required_argument, nullptr, 'R'},
    {"rename-section", required_argument, nullptr, OPTION_RENAME_SECTION},
    {"reverse-bytes", required_argument, nullptr, OPTION_REVERSE_BYTES},
    {"section-alignment", required_argument, nullptr, OPTION_SECTION_ALIGNMENT},
    {"set-section-flags", required_argument, nullptr, OPTION_SET_SECTION_FLAGS},
    {"set-start", required_argument, nullptr, OPTION_SET_START},
    {"srec-forceS3", no_argument, nullptr, OPTION_SREC_FORCES3},
    {"srec-len", required_argument, nullptr, OPTION_SREC_LEN},
    {"stack", required_argument, nullptr, OPTION_STACK},
    {"strip-all", no_argument, nullptr, 'S'},
    {"strip-debug", no_argument, nullptr, 'g'},
    {"strip-dwo", no_argument, nullptr, OPTION_STRIP_DWO},
    {"strip-symbol", required_argument, nullptr, 'N'},
    {"strip-symbols", required_argument, nullptr, OPTION_STRIP_SYMBOLS},
    {"strip-unneeded", no_argument, nullptr, OPTION_STRIP_UNNEEDED},
    {"strip-unneeded-symbol", required_argument, nullptr, OPTION_STRIP_UNNEEDED_SYMBOL},
    {"strip-unneeded-symbols", required_argument, nullptr, OPTION_STRIP_UNNEEDED_SYMBOLS},
    {"subsystem", required_argument, nullptr, OPTION_SUBSYSTEM},
    {"target", required_argument, nullptr, 'F'},
    {"update-section", required_argument, nullptr, OPTION_UPDATE_SECTION},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {"weaken", no_argument, nullptr, OPTION_WEAKEN},
    {"weaken-symbol", required_argument, nullptr, 'W'},
    {"weaken-symbols", required_argument, nullptr, OPTION_WEAKEN_SYMBOLS},
    {"wildcard", no_argument, nullptr, 'w'},
    {"writable-text", no_argument, nullptr, OPTION_WRITABLE_TEXT},
    {nullptr, no_argument, nullptr, 0},
};

// ---------------------------------------------------------------------------
// Usage texts.

struct help_line {
  const char *short_form;  // "-R", or null
  const char *long_form;   // with its argument
  const char *text;
};

const help_line rovaz_help[] = {
    {"-I", "--input-target=<target>", "Assume input file is in format <target>"},
    {"-O", "--output-target=<target>", "Create an output file in format <target>"},
    {"-F", "--target=<target>", "Set both input and output format to <target>"},
    {"-p", "--preserve-dates", "Copy modified/access timestamps to the output"},
    {"-D", "--enable-deterministic-archives",
     "Produce deterministic output when stripping archives"},
    {"-U", "--disable-deterministic-archives", "Disable -D behavior"},
    {"-R", "--remove-section=<name>", "Also remove section <name> from the output"},
    {"-s", "--strip-all", "Remove all symbol and relocation information"},
    {"-g", "-S -d --strip-debug", "Remove all debugging symbols & sections"},
    {nullptr, "--strip-dwo", "Remove all DWO sections"},
    {nullptr, "--strip-unneeded", "Remove all symbols not needed by relocations"},
    {nullptr, "--only-keep-debug", "Strip everything but the debug information"},
    {"-N", "--strip-symbol=<name>", "Do not copy symbol <name>"},
    {"-K", "--keep-symbol=<name>", "Do not strip symbol <name>"},
    {nullptr, "--keep-file-symbols", "Do not strip file symbol(s)"},
    {"-w", "--wildcard", "Permit wildcard in symbol comparison"},
    {"-x", "--discard-all", "Remove all non-global symbols"},
    {"-X", "--discard-locals", "Remove any compiler-generated symbols"},
    {"-v", "--verbose", "List all object files modified"},
    {"-V", "--version", "Display this program's version number"},
    {"-h", "--help", "Display this output"},
    {nullptr, "--info", "List object formats & architectures supported"},
    {"-o", "<file>", "Place stripped output into <file>"},
};

const help_line copy_help[] = {
    {"-I", "--input-target <target>", "Assume input file is in format <target>"},
    {"-O", "--output-target <target>", "Create an output file in format <target>"},
    {"-B", "--binary-architecture <arch>", "Set output arch, when input is arch-less"},
    {"-F", "--target <target>", "Set both input and output format to <target>"},
    {nullptr, "--debugging", "Convert debugging information, if possible"},
    {"-p", "--preserve-dates", "Copy modified/access timestamps to the output"},
    {"-D", "--enable-deterministic-archives",
     "Produce deterministic output when stripping archives"},
    {"-U", "--disable-deterministic-archives", "Disable -D behavior"},
    {"-j", "--only-section <name>", "Only copy section <name> into the output"},
    {nullptr, "--add-gnu-debuglink=<file>", "Add section .gnu_debuglink linking to <file>"},
    {"-R", "--remove-section <name>", "Remove section <name> from the output"},
    {"-S", "--strip-all", "Remove all symbol and relocation information"},
    {"-g", "--strip-debug", "Remove all debugging symbols & sections"},
    {nullptr, "--strip-dwo", "Remove all DWO sections"},
    {nullptr, "--strip-unneeded", "Remove all symbols not needed by relocations"},
    {"-N", "--strip-symbol <name>", "Do not copy symbol <name>"},
    {nullptr, "--strip-unneeded-symbol <name>",
     "Do not copy symbol <name> unless needed by relocations"},
    {nullptr, "--only-keep-debug", "Strip everything but the debug information"},
    {nullptr, "--extract-dwo", "Copy only DWO sections"},
    {nullptr, "--extract-symbol", "Remove section contents but keep symbols"},
    {"-K", "--keep-symbol <name>", "Do not strip symbol <name>"},
    {nullptr, "--keep-file-symbols", "Do not strip file symbol(s)"},
    {nullptr, "--localize-hidden", "Turn all ELF hidden symbols into locals"},
    {"-L", "--localize-symbol <name>", "Force symbol <name> to be marked as a local"},
    {nullptr, "--globalize-symbol <name>", "Force symbol <name> to be marked as a global"},
    {"-G", "--keep-global-symbol <name>", "Localize all symbols except <name>"},
    {"-W", "--weaken-symbol <name>", "Force symbol <name> to be marked as a weak"},
    {nullptr, "--weaken", "Force all global symbols to be marked as weak"},
    {"-w", "--wildcard", "Permit wildcard in symbol comparison"},
    {"-x", "--discard-all", "Remove all non-global symbols"},
    {"-X", "--discard-locals", "Remove any compiler-generated symbols"},
    {"-i", "--interleave[=<number>]", "Only copy N out of every <number> bytes"},
    {nullptr, "--interleave-width <number>", "Set N for --interleave"},
    {"-b", "--byte <num>", "Select byte <num> in every interleaved block"},
    {nullptr, "--gap-fill <val>", "Fill gaps between sections with <val>"},
    {nullptr, "--pad-to <addr>", "Pad the last section up to address <addr>"},
    {nullptr, "--set-start <addr>", "Set the start address to <addr>"},
    {nullptr, "{--change-start|--adjust-start} <incr>", "Add <incr> to the start address"},
    {nullptr, "{--change-addresses|--adjust-vma} <incr>",
     "Add <incr> to LMA, VMA and start addresses"},
    {nullptr, "{--change-section-address|--adjust-section-vma} <name>{=|+|-}<val>",
     "Change LMA and VMA of section <name> by <val>"},
    {nullptr, "--change-section-lma <name>{=|+|-}<val>",
     "Change the LMA of section <name> by <val>"},
    {nullptr, "--change-section-vma <name>{=|+|-}<val>",
     "Change the VMA of section <name> by <val>"},
    {nullptr, "{--[no-]change-warnings|--[no-]adjust-warnings}",
     "Warn if a named section does not exist"},
    {nullptr, "--set-section-flags <name>=<flags>", "Set section <name>'s properties to <flags>"},
    {nullptr, "--add-section <name>=<file>", "Add section <name> found in <file> to output"},
    {nullptr, "--update-section <name>=<file>",
     "Update contents of section <name> with contents found in <file>"},
    {nullptr, "--dump-section <name>=<file>", "Dump the contents of section <name> into <file>"},
    {nullptr, "--rename-section <old>=<new>[,<flags>]", "Rename section <old> to <new>"},
    {nullptr, "--long-section-names {enable|disable|keep}",
     "Handle long section names in Coff objects."},
    {nullptr, "--change-leading-char", "Force output format's leading character style"},
    {nullptr, "--remove-leading-char", "Remove leading character from global symbols"},
    {nullptr, "--reverse-bytes=<num>",
     "Reverse <num> bytes at a time, in output sections with content"},
    {nullptr, "--redefine-sym <old>=<new>", "Redefine symbol name <old> to <new>"},
    {nullptr, "--redefine-syms <file>", "--redefine-sym for all symbol pairs listed in <file>"},
    {nullptr, "--srec-len <number>", "Restrict the length of generated Srecords"},
    {nullptr, "--srec-forceS3", "Restrict the type of generated Srecords to S3"},
    {nullptr, "--strip-symbols <file>", "-N for all symbols listed in <file>"},
    {nullptr, "--strip-unneeded-symbols <file>",
     "--strip-unneeded-symbol for all symbols listed in <file>"},
    {nullptr, "--keep-symbols <file>", "-K for all symbols listed in <file>"},
    {nullptr, "--localize-symbols <file>", "-L for all symbols listed in <file>"},
    {nullptr, "--globalize-symbols <file>", "--globalize-symbol for all in <file>"},
    {nullptr, "--keep-global-symbols <file>", "-G for all symbols listed in <file>"},
    {nullptr, "--weaken-symbols <file>", "-W for all symbols listed in <file>"},
    {nullptr, "--add-symbol <name>=[<section>:]<value>[,<flags>]", "Add a symbol"},
    {nullptr, "--alt-machine-code <index>", "Use the target's <index>'th alternative machine"},
    {nullptr, "--writable-text", "Mark the output text as writable"},
    {nullptr, "--readonly-text", "Make the output text write protected"},
    {nullptr, "--pure", "Mark the output file as demand paged"},
    {nullptr, "--impure", "Mark the output file as impure"},
    {nullptr, "--prefix-symbols <prefix>", "Add <prefix> to start of every symbol name"},
    {nullptr, "--prefix-sections <prefix>", "Add <prefix> to start of every section name"},
    {nullptr, "--prefix-alloc-sections <prefix>",
     "Add <prefix> to start of every allocatable section name"},
    {nullptr, "--file-alignment <num>", "Set PE file alignment to <num>"},
    {nullptr, "--heap <reserve>[.<commit>]", "Set PE reserve/commit heap to <reserve>/<commit>"},
    {nullptr, "--image-base <address>", "Set PE image base to <address>"},
    {nullptr, "--section-alignment <num>", "Set PE section alignment to <num>"},
    {nullptr, "--stack <reserve>[.<commit>]", "Set PE reserve/commit stack to <reserve>/<commit>"},
    {nullptr, "--subsystem <name>[:<version>]", "Set PE subsystem to <name> [& <version>]"},
    {nullptr, "--compress-debug-sections[={none|zlib|zlib-gnu|zlib-gabi}]",
     "Compress DWARF debug sections using zlib"},
    {nullptr, "--decompress-debug-sections", "Decompress DWARF debug sections using zlib"},
    {nullptr, "--elf-stt-common=[yes|no]", "Generate ELF common symbols with STT_COMMON type"},
    {"-v", "--verbose", "List all object files modified"},
    {"-V", "--version", "Display this program's version number"},
    {"-h", "--help", "Display this output"},
    {nullptr, "--info", "List object formats & architectures supported"},
};

void print_help_lines(std::FILE *stream, const help_line *lines, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const help_line &line = lines[i];
    const int width =
        std::fprintf(stream, "  %s%s%s", line.short_form != nullptr ? line.short_form : "  ", " ",
                     line.long_form);
    if (width < help_column)
      std::fprintf(stream, "%*s%s\n", help_column - width, "", line.text);
    else
      std::fprintf(stream, "\n%*s%s\n", help_column, "", line.text);
  }
}

[[noreturn]] void finish_usage(std::FILE *stream, int exit_status) {
  list_supported_targets(program_name, stream);
  if (exit_status == 0) std::fprintf(stream, "Report bugs to %s\n", bug_report_address);
  xexit(exit_status);
}

[[noreturn]] void copy_usage(std::FILE *stream, int exit_status) {
  std::fprintf(stream, "Usage: %s [option(s)] in-file [out-file]\n", program_name);
  std::fprintf(stream, " Copies a binary file, possibly transforming it in the process\n");
  std::fprintf(stream, " The options are:\n");
  print_help_lines(stream, copy_help, sizeof copy_help / sizeof copy_help[0]);
  finish_usage(stream, exit_status);
}

[[noreturn]] void rovaz_usage(std::FILE *stream, int exit_status) {
  std::fprintf(stream, "Usage: %s <option(s)> in-file(s)\n", program_name);
  std::fprintf(stream, " Removes symbols and sections from files\n");
  std::fprintf(stream, " The options are:\n");
  print_help_lines(stream, rovaz_help, sizeof rovaz_help / sizeof rovaz_help[0]);
  finish_usage(stream, exit_status);
}

// ---------------------------------------------------------------------------
// Symbol name sets.

int eq_string(const void *s1, const void *s2) {
  return std::strcmp(static_cast<const char *>(s1), static_cast<const char *>(s2)) == 0;
}

htab_t create_symbol_htab() {
  return htab_create_alloc(initial_hash_slots, htab_hash_string, eq_string, nullptr, xcalloc,
                           std::free);
}

void create_symbol_htabs() {
  rovaz_specific_htab = create_symbol_htab();
  rovaz_unneeded_htab = create_symbol_htab();
  keep_specific_htab = create_symbol_htab();
  localize_specific_htab = create_symbol_htab();
  globalize_specific_htab = create_symbol_htab();
  keepglobal_specific_htab = create_symbol_htab();
  weaken_specific_htab = create_symbol_htab();
}

void add_specific_symbol(const char *name, htab_t htab) {
  *htab_find_slot(htab, name, INSERT) = const_cast<char *>(name);
}

// Reads a whole file into a new buffer, ended by a NUL that is not counted.
// Null when the file cannot be opened.
char *read_whole_file(const char *filename, std::size_t *size_out, const char *fread_message_name) {
  std::FILE *const f = std::fopen(filename, "rb");
  if (f == nullptr) return nullptr;
  // A section's contents or a list of names: no output may replace it.
  note_input_file(filename);
  std::size_t capacity = section_file_initial_size;
  std::size_t size = 0;
  char *buffer = static_cast<char *>(xmalloc(capacity + 1));
  for (;;) {
    if (size == capacity) {
      capacity *= 2;
      buffer = static_cast<char *>(xrealloc(buffer, capacity + 1));
    }
    const std::size_t got = std::fread(buffer + size, 1, capacity - size, f);
    size += got;
    if (got == 0) break;
  }
  if (std::ferror(f)) fatal("%s: fread failed", fread_message_name);
  std::fclose(f);
  buffer[size] = '\0';
  *size_out = size;
  return buffer;
}

// Buffers of name files, kept for the rest of the run: the sets point into
// them.
std::vector<char *> kept_name_buffers;

// The names of a file, one per line.
void add_specific_symbols(const char *filename, htab_t htab) {
  std::size_t size = 0;
  char *const buffer = read_whole_file(filename, &size, filename);
  if (buffer == nullptr) fatal("cannot open '%s': %s", filename, xstrerror(errno));
  if (size == 0) {
    std::free(buffer);
    status = 1;
    return;
  }
  kept_name_buffers.push_back(buffer);

  int line_count = 1;
  char *line = buffer;
  while (line < buffer + size) {
    char *eol = line;
    while (*eol != '\n' && *eol != '\r' && *eol != '\0') ++eol;
    char *next = eol;
    if (*eol == '\n' || *eol == '\r') {
      // Either pair of line-end characters counts as one end.
      const char first = *eol;
      *eol = '\0';
      ++next;
      if ((*next == '\n' || *next == '\r') && *next != first) ++next;
    } else {
      next = buffer + size;
    }

    if (char *const comment = std::strchr(line, '#')) *comment = '\0';
    char *name = line;
    while (*name == ' ' || *name == '\t') ++name;
    char *name_end = name;
    while (*name_end != '\0' && *name_end != ' ' && *name_end != '\t') ++name_end;
    char *extra = name_end;
    while (*extra == ' ' || *extra == '\t') ++extra;
    if (*extra != '\0')
      non_fatal("%s:%d: Ignoring rubbish found on this line", filename, line_count);
    *name_end = '\0';
    if (*name != '\0') add_specific_symbol(name, htab);

    ++line_count;
    line = next;
  }
}

// ---------------------------------------------------------------------------
// Section entries.

// Number of letters of a flag word compared, and the flag.
struct flag_name {
  const char *name;
  flagword flag;
};
const flag_name section_flag_names[] = {
    {"alloc", ALLOC},     {"load", LOAD},         {"noload", NEVER_LOAD}, {"readonly", READONLY},
    {"debug", DEBUGGING}, {"code", CODE},         {"data", DATA},         {"rom", ROM},
    {"share", SHARED},    {"contents", CONTENTS}, {"merge", MERGE},       {"strings", STRINGS},
};
constexpr char section_flag_list[] =
    "alloc, load, noload, readonly, debug, code, data, rom, share, contents, merge, strings";

flagword parse_flags(const char *s) {
  flagword ret = SEC_NO_FLAGS;
  while (s != nullptr) {
    const char *const comma = std::strchr(s, ',');
    const std::size_t len = comma != nullptr ? static_cast<std::size_t>(comma - s) : std::strlen(s);
    bool found = false;
    for (const flag_name &f : section_flag_names)
      if (strncasecmp(f.name, s, len) == 0 && len <= std::strlen(f.name)) {
        ret |= f.flag;
        found = true;
        break;
      }
    if (!found) {
      char *const copy = xstrndup(s, len);
      non_fatal("unrecognized section flag `%s'", copy);
      fatal("supported flags: %s", section_flag_list);
    }
    s = comma != nullptr ? comma + 1 : nullptr;
  }
  return ret;
}

struct symbol_flag_name {
  const char *name;
  flagword flags;
};
const symbol_flag_name symbol_flag_names[] = {
    {"local", SYM_LOCAL},
    {"global", SYM_GLOBAL},
    {"export", SYM_GLOBAL},
    {"debug", SYM_DEBUGGING},
    {"function", SYM_FUNCTION},
    {"weak", SYM_WEAK},
    {"section", SYM_SECTION_SYM},
    {"constructor", SYM_CONSTRUCTOR},
    {"warning", SYM_WARNING},
    {"indirect", SYM_INDIRECT},
    {"file", SYM_FILE},
    {"object", SYM_OBJECT},
    {"synthetic", SYM_SYNTHETIC},
    {"indirect-function", SYM_INDIRECT_FUNCTION | SYM_FUNCTION},
    {"unique-object", SYM_UNIQUE | SYM_OBJECT},
};
constexpr char symbol_flag_list[] =
    "local, global, export, debug, function, weak, section, constructor, warning, indirect, file, "
    "object, synthetic, indirect-function, unique-object, before=<othersym>";
constexpr char before_prefix[] = "before=";

// The flags of an --add-symbol; "before=" names the symbol to go before.
flagword parse_symflags(const char *s, char **other) {
  flagword ret = SYM_NO_FLAGS;
  *other = nullptr;
  while (s != nullptr) {
    const char *const comma = std::strchr(s, ',');
    const std::size_t len = comma != nullptr ? static_cast<std::size_t>(comma - s) : std::strlen(s);
    bool found = false;
    for (const symbol_flag_name &f : symbol_flag_names)
      if (len == std::strlen(f.name) && strncasecmp(f.name, s, len) == 0) {
        ret |= f.flags;
        found = true;
        break;
      }
    constexpr std::size_t before_length = sizeof before_prefix - 1;
    if (!found && len > before_length && std::strncmp(s, before_prefix, before_length) == 0) {
      *other = xstrndup(s + before_length, len - before_length);
      found = true;
    }
    if (!found) {
      char *const copy = xstrndup(s, len);
      non_fatal("unrecognized symbol flag `%s'", copy);
      fatal("supported flags: %s", symbol_flag_list);
    }
    s = comma != nullptr ? comma + 1 : nullptr;
  }
  return ret;
}

// A set or alter of an address entry, "NAME=VAL", "NAME+VAL" or "NAME-VAL".
void parse_change_section(const char *arg, const char *option_name, bool vma, bool lma) {
  const char *s = std::strchr(arg, '=');
  if (s == nullptr) {
    s = std::strchr(arg, '+');
    if (s == nullptr) {
      s = std::strchr(arg, '-');
      if (s == nullptr) fatal("bad format for %s", option_name);
    }
  }
  const bool set = *s == '=';
  unsigned context = 0;
  if (vma) context |= set ? SECTION_CONTEXT_SET_VMA : SECTION_CONTEXT_ALTER_VMA;
  if (lma) context |= set ? SECTION_CONTEXT_SET_LMA : SECTION_CONTEXT_ALTER_LMA;

  char *const name = xstrndup(arg, static_cast<std::size_t>(s - arg));
  section_list *const p = find_section_list(name, true, context);
  if (p->pattern != name) std::free(name);
  zel_vma val = parse_vma(s + 1, option_name);
  if (*s == '-') val = static_cast<zel_vma>(-static_cast<zel_signed_vma>(val));
  if (vma && lma) {
    p->vma_val = val;
    p->lma_val = val;
  } else if (vma) {
    p->vma_val = val;
  } else {
    p->lma_val = val;
  }
}

// ---------------------------------------------------------------------------
// Renames, redefinitions and added things.

// False when the same rename was already given (the names are not kept).
bool add_section_rename(const char *old_name, const char *new_name, flagword flags) {
  for (section_rename *srename = section_rename_list; srename != nullptr; srename = srename->next)
    if (std::strcmp(srename->old_name, old_name) == 0) {
      if (std::strcmp(srename->new_name, new_name) == 0 && srename->flags == flags) return false;
      fatal("Multiple renames of section %s", old_name);
    }
  section_rename *const srename = static_cast<section_rename *>(xmalloc(sizeof(section_rename)));
  srename->old_name = old_name;
  srename->new_name = new_name;
  srename->flags = flags;
  srename->next = section_rename_list;
  section_rename_list = srename;
  return true;
}

void redefine_list_append(const char *cause, const char *source, const char *target) {
  redefine_node **p = &redefine_sym_list;
  for (; *p != nullptr; p = &(*p)->next) {
    if (std::strcmp(source, (*p)->source) == 0)
      fatal("%s: Multiple redefinition of symbol \"%s\"", cause, source);
    if (std::strcmp(target, (*p)->target) == 0)
      fatal("%s: Symbol \"%s\" is target of more than one redefinition", cause, target);
  }
  redefine_node *const node = static_cast<redefine_node *>(xmalloc(sizeof(redefine_node)));
  node->source = xstrdup(source);
  node->target = xstrdup(target);
  node->next = nullptr;
  *p = node;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\n' || c == '\r' || c == '\0'; }

// Pairs "OLD NEW" one per line, "#" comments, and no text after NEW.
void add_redefine_syms_file(const char *filename) {
  std::size_t size = 0;
  char *const buffer = read_whole_file(filename, &size, filename);
  if (buffer == nullptr)
    fatal("couldn't open symbol redefinition file %s (error: %s)", filename, xstrerror(errno));

  const char *p = buffer;
  const char *const end = buffer + size;
  int line = 1;
  while (p < end) {
    // One line: [blanks] OLD blanks NEW [blanks] [# comment] end.
    auto skip_blanks = [&] {
      while (p < end && is_blank(*p)) ++p;
    };
    auto word = [&] {
      const char *const start = p;
      while (p < end && !is_blank(*p) && !is_line_end(*p) && *p != '#') ++p;
      return std::string_view(start, static_cast<std::size_t>(p - start));
    };
    auto skip_comment = [&] {
      if (p < end && *p == '#')
        while (p < end && !is_line_end(*p)) ++p;
    };
    skip_blanks();
    const std::string_view old_name = word();
    skip_blanks();
    std::string_view new_name;
    if (!old_name.empty()) {
      new_name = word();
      if (new_name.empty() && p < end && !is_line_end(*p) && *p != '#')
        fatal("%s:%d: garbage found at end of line", filename, line);
      if (new_name.empty()) fatal("%s:%d: missing new symbol name", filename, line);
      skip_blanks();
      if (p < end && !is_line_end(*p) && *p != '#')
        fatal("%s:%d: garbage found at end of line", filename, line);
    }
    skip_comment();
    if (p >= end) fatal("%s:%d: premature end of file", filename, line);
    // A line ends at a newline, a carriage return and newline, or a NUL.
    if (*p == '\r') {
      ++p;
      if (p >= end) fatal("%s:%d: premature end of file", filename, line);
      if (*p != '\n') fatal("%s:%d: garbage found at end of line", filename, line);
    }
    ++p;
    if (!old_name.empty())
      redefine_list_append(filename, std::string(old_name).c_str(), std::string(new_name).c_str());
    ++line;
  }
  std::free(buffer);
}

// NAME=FILE: the contents are read now.
section_add *new_section_add(const char *arg, const char *option_name, bool load) {
  const char *const s = std::strchr(arg, '=');
  if (s == nullptr) fatal("bad format for %s", option_name);
  section_add *const pa = static_cast<section_add *>(xcalloc(1, sizeof(section_add)));
  pa->name = xstrndup(arg, static_cast<std::size_t>(s - arg));
  pa->filename = s + 1;
  if (load) {
    std::size_t size = 0;
    char *const contents = read_whole_file(pa->filename, &size, pa->filename);
    if (contents == nullptr) fatal("cannot open: %s: %s", pa->filename, xstrerror(errno));
    pa->size = size;
    pa->contents = reinterpret_cast<zel_byte *>(contents);
  }
  return pa;
}

void add_new_symbol(const char *arg) {
  const char *s = std::strchr(arg, '=');
  if (s == nullptr) fatal("bad format for %s", "--add-symbol");
  addsym_node *const node = static_cast<addsym_node *>(xcalloc(1, sizeof(addsym_node)));
  node->symdef = xstrndup(arg, static_cast<std::size_t>(s - arg));
  const char *value = s + 1;
  const char *const colon = std::strchr(value, ':');
  const char *const comma_before = std::strchr(value, ',');
  if (colon != nullptr && (comma_before == nullptr || colon < comma_before)) {
    node->section = xstrndup(value, static_cast<std::size_t>(colon - value));
    value = colon + 1;
  }
  char *end = nullptr;
  node->symval = std::strtol(value, &end, 0);
  if (*end == ',') {
    node->flags = parse_symflags(end + 1, &node->othersym);
  } else {
    node->flags = SYM_GLOBAL;
  }
  if (node->othersym != nullptr) {
    node->next = add_sym_list;
    if (add_sym_list == nullptr) add_sym_tail = &node->next;
    add_sym_list = node;
  } else {
    *add_sym_tail = node;
    add_sym_tail = &node->next;
  }
  ++add_symbols;
}

// RESERVE[.COMMIT] of --heap and --stack.
void parse_reserve_commit(const char *arg, const char *option_name, zel_vma *reserve,
                          zel_vma *commit) {
  char *end = nullptr;
  *reserve = std::strtoul(arg, &end, 0);
  if (*end != '\0' && *end != '.') {
    non_fatal("%s: invalid reserve value for %s", arg, option_name);
  } else if (*end == '.') {
    *commit = std::strtoul(end + 1, &end, 0);
    if (*end != '\0') non_fatal("%s: invalid commit value for %s", arg, option_name);
  }
}

struct pe_subsystem_name {
  const char *name;
  long value;
  bool needs_defaults;
};
const pe_subsystem_name pe_subsystems[] = {
    {"native", 1, false},  {"windows", 2, false}, {"console", 3, false}, {"posix", 7, false},
    {"wince", 9, false},   {"efi-app", 10, true}, {"efi-bsd", 11, true}, {"efi-rtd", 12, true},
    {"sal-rtd", 13, true}, {"xbox", 14, false},
};

void set_pe_defaults() {
  if (pe_file_alignment == PE_SETTING_UNSET) pe_file_alignment = PE_DEFAULT_FILE_ALIGNMENT;
  if (pe_section_alignment == PE_SETTING_UNSET) pe_section_alignment = PE_DEFAULT_SECTION_ALIGNMENT;
}

void set_pe_subsystem(const char *s) {
  const char *version = std::strchr(s, ':');
  std::string subsystem =
      version != nullptr ? std::string(s, static_cast<std::size_t>(version - s)) : s;
  if (version != nullptr) {
    char *end = nullptr;
    pe_major_subsystem_version = static_cast<long>(std::strtoul(version + 1, &end, 0));
    if (*end == '.') pe_minor_subsystem_version = static_cast<long>(std::strtoul(end + 1, &end, 0));
    if (*end != '\0') non_fatal("%s: bad version in PE subsystem", s);
  }

  char *end = nullptr;
  const long number = std::strtol(subsystem.c_str(), &end, 0);
  if (!subsystem.empty() && *end == '\0') {
    pe_subsystem = number;
    return;
  }
  for (const pe_subsystem_name &entry : pe_subsystems)
    if (subsystem == entry.name) {
      pe_subsystem = entry.value;
      if (entry.needs_defaults) set_pe_defaults();
      return;
    }
  fatal("unknown PE subsystem: %s", s);
}

// An "efi-" target name turned into the "pei-" vector it stands for; sets
// the subsystem for an output.
char *convert_efi_target(const char *efi, bool output) {
  constexpr std::size_t efi_prefix_length = 4;  // "efi-"
  const char *const rest = efi + efi_prefix_length;
  long subsystem = -1;
  std::string kind;
  std::string machine;
  if (std::strncmp(rest, "app-", 4) == 0) {
    subsystem = 10;
    machine = rest + 4;
  } else if (std::strncmp(rest, "bsdrv-", 6) == 0) {
    subsystem = 11;
    machine = rest + 6;
  } else if (std::strncmp(rest, "rtdrv-", 6) == 0) {
    subsystem = 12;
    machine = rest + 6;
  } else {
    fatal(output ? "unknown output EFI target: %s" : "unknown input EFI target: %s", efi);
  }
  if (machine == "ia32")
    machine = "i386";
  else if (machine == "x86_64")
    machine = "x86-64";
  if (output) {
    if (pe_subsystem == -1) pe_subsystem = subsystem;
    set_pe_defaults();
  }
  return xstrdup(("pei-" + machine).c_str());
}

// Whether two paths name one file: the same device and inode, whatever the
// spelling.
bool same_file(const char *a, const char *b) {
  struct stat sa;
  struct stat sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return filename_cmp(a, b) == 0;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whether the output `path` is a link replaced through a temporary beside
// the file it leads to; a link to a device, a FIFO or a socket (standard
// output's name in a pipe, say) is written as that stream is.
bool replaced_through_link(const char *path) {
  struct stat st;
  if (!is_symbolic_link(path)) return false;
  return stat(path, &st) != 0 ||
         !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// A temporary beside the file that `path` (after its links, resolved once
// here) names, so that the final rename stays within one file system and
// replaces that file; `*target` becomes that file's path (the caller's to
// free).  Null when no temporary could be made (errno tells why), with
// `*target` null too for a link that leads to no file (reported here).
char *make_output_tempname(const char *path, int *fd, char **target) {
  *target = resolve_output_path(path);
  if (*target == nullptr) return nullptr;
  return make_tempname(*target, fd);
}

// The output named apart from the input (null for none): written by the
// rule for outputs into a temporary that replaces the file only once the
// copy is complete, or into the device, FIFO or socket named.  False after
// a message when the name cannot take an output.
bool open_named_output(const char *name, output_file *out, int *fd) {
  *out = output_file{};
  out->fd = out->stream = out->image = -1;
  if (name == nullptr) return true;
  const int err = output_begin(out, name, "stXXXXXX");
  if (err != 0) {
    non_fatal("%s: %s", name, xstrerror(err));
    return false;
  }
  *fd = out->fd;
  return true;
}

// Puts a finished named output in place, with the input's times when
// asked; 0 or the errno value reported.
int finish_named_output(output_file *out, const struct stat *times) {
  if (out->name == nullptr) return 0;
  if (times != nullptr && !output_is_stream(out)) set_times(out->temporary, times);
  // A file replaced keeps its mode and owner, as one replaced in place does.
  const int err = output_commit(out, out->replaces ? output_mode_kept : output_mode_as_written);
  if (err != 0) non_fatal("%s: %s", out->name, xstrerror(err));
  return err;
}

void apply_zel_flag(bool set, flagword flag) {
  if (set) {
    zel_flags_to_set |= flag;
    zel_flags_to_clear &= ~flag;
  } else {
    zel_flags_to_clear |= flag;
    zel_flags_to_set &= ~flag;
  }
}

int parse_positive(const char *text) { return static_cast<int>(std::strtol(text, nullptr, 0)); }

// ---------------------------------------------------------------------------
// What each option does.

// What the command line says besides the settings that the copy reads.
struct command_line {
  const char *input_target = nullptr;
  const char *output_target = nullptr;
  const char *output_file = nullptr;  // the stripper's -o
  const zel_arch_info_type *input_arch = nullptr;
  bool show_version = false;
  bool formats_info = false;
};

// An option's code (its letter, or its OPTION_ number) and its action;
// `word` is the option as its messages name it, whichever alias was given.
struct option_action {
  int code;
  const char *word;
  void (*act)(command_line &line, const char *arg, const char *word);
};

template <htab_t *set>
void add_symbol_name(command_line &, const char *arg, const char *) {
  add_specific_symbol(arg, *set);
}
template <htab_t *set>
void add_listed_symbol_names(command_line &, const char *arg, const char *) {
  add_specific_symbols(arg, *set);
}
template <bool *setting, bool value = true>
void set_flag(command_line &, const char *, const char *) {
  *setting = value;
}
template <const char *command_line::*field>
void set_line_string(command_line &line, const char *arg, const char *) {
  line.*field = arg;
}
template <bool command_line::*field>
void set_line_flag(command_line &line, const char *, const char *) {
  line.*field = true;
}
template <const char **setting>
void set_string(command_line &, const char *arg, const char *) {
  *setting = arg;
}
template <zel_vma *setting>
void set_address(command_line &, const char *arg, const char *word) {
  *setting = parse_vma(arg, word);
}
template <rovaz_action action>
void strip_as(command_line &, const char *, const char *) {
  rovaz_symbols = action;
}
template <locals_action action>
void discard_as(command_line &, const char *, const char *) {
  discard_locals = action;
}
template <int value>
void set_deterministic(command_line &, const char *, const char *) {
  deterministic = value;
}
template <bool set, flagword flag>
void change_zel_flag(command_line &, const char *, const char *) {
  apply_zel_flag(set, flag);
}
template <section_add **list, bool load>
void add_section_entry(command_line &, const char *arg, const char *word) {
  section_add *const pa = new_section_add(arg, word, load);
  pa->next = *list;
  *list = pa;
}
template <bool vma, bool lma>
void change_section_address_of(command_line &, const char *arg, const char *word) {
  parse_change_section(arg, word, vma, lma);
}
template <zel_vma *reserve, zel_vma *commit>
void set_reserve_commit(command_line &, const char *arg, const char *word) {
  parse_reserve_commit(arg, word, reserve, commit);
}
template <unsigned context, bool *seen>
void add_section_pattern(command_line &, const char *arg, const char *) {
  find_section_list(arg, true, context);
  *seen = true;
}

// The copier's options; the stripper shares the meaning of every one it has
// but those of its own table below.
const option_action copy_actions[] = {
    {'b', nullptr,
     [](command_line &, const char *arg, const char *) {
       copy_byte = static_cast<int>(std::strtol(arg, nullptr, 0));
       if (copy_byte < 0) fatal("byte number must be non-negative");
     }},
    {'B', nullptr,
     [](command_line &line, const char *arg, const char *) {
       line.input_arch = zel_scan_arch(arg);
       if (line.input_arch == nullptr) fatal("architecture %s unknown", arg);
     }},
    {'i', nullptr,
     [](command_line &, const char *arg, const char *) {
       if (arg == nullptr) {
         interleave = default_interleave;
         return;
       }
       interleave = parse_positive(arg);
       if (interleave < 1) fatal("interleave must be positive");
     }},
    {OPTION_INTERLEAVE_WIDTH, nullptr,
     [](command_line &, const char *arg, const char *) {
       copy_width = parse_positive(arg);
       if (copy_width < 1) fatal("interleave width must be positive");
     }},
    {'I', nullptr, set_line_string<&command_line::input_target>},
    {'s', nullptr, set_line_string<&command_line::input_target>},
    {'O', nullptr, set_line_string<&command_line::output_target>},
    {'d', nullptr, set_line_string<&command_line::output_target>},
    {'F', nullptr,
     [](command_line &line, const char *arg, const char *) {
       line.input_target = line.output_target = arg;
     }},
    {'j', nullptr, add_section_pattern<SECTION_CONTEXT_COPY, &sections_copied>},
    {'R', nullptr, add_section_pattern<SECTION_CONTEXT_REMOVE, &sections_removed>},
    {'S', nullptr, strip_as<ROVAZ_ALL>},
    {'g', nullptr, strip_as<ROVAZ_DEBUG>},
    {OPTION_STRIP_DWO, nullptr, strip_as<ROVAZ_DWO>},
    {OPTION_STRIP_UNNEEDED, nullptr, strip_as<ROVAZ_UNNEEDED>},
    {OPTION_ONLY_KEEP_DEBUG, nullptr, strip_as<ROVAZ_NONDEBUG>},
    {OPTION_EXTRACT_DWO, nullptr, strip_as<ROVAZ_NONDWO>},
    {'K', nullptr, add_symbol_name<&keep_specific_htab>},
    {'N', nullptr, add_symbol_name<&rovaz_specific_htab>},
    {OPTION_STRIP_UNNEEDED_SYMBOL, nullptr, add_symbol_name<&rovaz_unneeded_htab>},
    {'L', nullptr, add_symbol_name<&localize_specific_htab>},
    {OPTION_GLOBALIZE_SYMBOL, nullptr, add_symbol_name<&globalize_specific_htab>},
    {'G', nullptr, add_symbol_name<&keepglobal_specific_htab>},
    {'W', nullptr, add_symbol_name<&weaken_specific_htab>},
    {OPTION_STRIP_SYMBOLS, nullptr, add_listed_symbol_names<&rovaz_specific_htab>},
    {OPTION_STRIP_UNNEEDED_SYMBOLS, nullptr, add_listed_symbol_names<&rovaz_unneeded_htab>},
    {OPTION_KEEP_SYMBOLS, nullptr, add_listed_symbol_names<&keep_specific_htab>},
    {OPTION_LOCALIZE_SYMBOLS, nullptr, add_listed_symbol_names<&localize_specific_htab>},
    {OPTION_GLOBALIZE_SYMBOLS, nullptr, add_listed_symbol_names<&globalize_specific_htab>},
    {OPTION_KEEPGLOBAL_SYMBOLS, nullptr, add_listed_symbol_names<&keepglobal_specific_htab>},
    {OPTION_WEAKEN_SYMBOLS, nullptr, add_listed_symbol_names<&weaken_specific_htab>},
    {'p', nullptr, set_flag<&preserve_dates>},
    {'D', nullptr, set_deterministic<1>},
    {'U', nullptr, set_deterministic<0>},
    {'w', nullptr, set_flag<&wildcard>},
    {'x', nullptr, discard_as<LOCALS_ALL>},
    {'X', nullptr, discard_as<LOCALS_START_L>},
    {'v', nullptr, set_flag<&verbose>},
    {'V', nullptr, set_line_flag<&command_line::show_version>},
    {OPTION_FORMATS_INFO, nullptr, set_line_flag<&command_line::formats_info>},
    {OPTION_WEAKEN, nullptr, set_flag<&weaken>},
    {OPTION_ADD_SECTION, "--add-section", add_section_entry<&add_sections, true>},
    {OPTION_UPDATE_SECTION, "--update-section", add_section_entry<&update_sections, true>},
    {OPTION_DUMP_SECTION, "--dump-section", add_section_entry<&dump_sections, false>},
    {OPTION_CHANGE_START, "--change-start", set_address<&change_start>},
    {OPTION_CHANGE_SECTION_ADDRESS, "--change-section-address",
     change_section_address_of<true, true>},
    {OPTION_CHANGE_SECTION_LMA, "--change-section-lma", change_section_address_of<false, true>},
    {OPTION_CHANGE_SECTION_VMA, "--change-section-vma", change_section_address_of<true, false>},
    {OPTION_CHANGE_ADDRESSES, "--change-addresses",
     [](command_line &, const char *arg, const char *word) {
       change_section_address = parse_vma(arg, word);
       change_start = change_section_address;
     }},
    {OPTION_CHANGE_WARNINGS, nullptr, set_flag<&change_warn>},
    {OPTION_NO_CHANGE_WARNINGS, nullptr, set_flag<&change_warn, false>},
    {OPTION_CHANGE_LEADING_CHAR, nullptr, set_flag<&change_leading_char>},
    {OPTION_COMPRESS_DEBUG_SECTIONS, nullptr,
     [](command_line &, const char *arg, const char *) {
       if (arg == nullptr) {
         do_debug_sections = compress;
       } else if (strcasecmp(arg, "none") == 0) {
         do_debug_sections = decompress;
       } else if (strcasecmp(arg, "zlib") == 0) {
         do_debug_sections = compress_zlib;
       } else if (strcasecmp(arg, "zlib-gnu") == 0) {
         do_debug_sections = compress_gnu_zlib;
       } else if (strcasecmp(arg, "zlib-gabi") == 0) {
         do_debug_sections = compress_gabi_zlib;
       } else {
         fatal("unrecognized --compress-debug-sections type `%s'", arg);
       }
     }},
    {OPTION_ELF_STT_COMMON, nullptr,
     [](command_line &, const char *arg, const char *) {
       if (strcasecmp(arg, "yes") == 0)
         do_elf_stt_common = 1;
       else if (strcasecmp(arg, "no") == 0)
         do_elf_stt_common = 2;
       else
         fatal("unrecognized --elf-stt-common= option `%s'", arg);
     }},
    {OPTION_DEBUGGING, nullptr, set_flag<&convert_debugging>},
    {OPTION_DECOMPRESS_DEBUG_SECTIONS, nullptr,
     [](command_line &, const char *, const char *) { do_debug_sections = decompress; }},
    {OPTION_GAP_FILL, "--gap-fill",
     [](command_line &, const char *arg, const char *word) {
       const zel_vma gap_fill_vma = parse_vma(arg, word);
       gap_fill = static_cast<zel_byte>(gap_fill_vma);
       if (gap_fill_vma != gap_fill)
         non_fatal("Warning: truncating gap-fill from 0x%016lx to 0x%x",
                   static_cast<unsigned long>(gap_fill_vma), gap_fill);
       gap_fill_set = true;
     }},
    {OPTION_PAD_TO, "--pad-to",
     [](command_line &, const char *arg, const char *word) {
       pad_to = parse_vma(arg, word);
       pad_to_set = true;
     }},
    {OPTION_REMOVE_LEADING_CHAR, nullptr, set_flag<&remove_leading_char>},
    {OPTION_REDEFINE_SYM, "--redefine-sym",
     [](command_line &, const char *arg, const char *word) {
       const char *const s = std::strchr(arg, '=');
       if (s == nullptr) fatal("bad format for %s", word);
       const std::string source(arg, static_cast<std::size_t>(s - arg));
       redefine_list_append(word, source.c_str(), s + 1);
     }},
    {OPTION_REDEFINE_SYMS, nullptr,
     [](command_line &, const char *arg, const char *) { add_redefine_syms_file(arg); }},
    {OPTION_SET_SECTION_FLAGS, "--set-section-flags",
     [](command_line &, const char *arg, const char *word) {
       const char *const s = std::strchr(arg, '=');
       if (s == nullptr) fatal("bad format for %s", word);
       char *const name = xstrndup(arg, static_cast<std::size_t>(s - arg));
       section_list *const p = find_section_list(name, true, SECTION_CONTEXT_SET_FLAGS);
       if (p->pattern != name) std::free(name);
       p->flags = parse_flags(s + 1);
     }},
    {OPTION_RENAME_SECTION, "--rename-section",
     [](command_line &, const char *arg, const char *word) {
       const char *const eq = std::strchr(arg, '=');
       if (eq == nullptr || eq == arg || eq[1] == '\0' || eq[1] == ',')
         fatal("bad format for %s", word);
       char *const old_name = xstrndup(arg, static_cast<std::size_t>(eq - arg));
       const char *const comma = std::strchr(eq + 1, ',');
       flagword flags = KEEP_INPUT_FLAGS;
       char *new_name = nullptr;
       if (comma != nullptr) {
         new_name = xstrndup(eq + 1, static_cast<std::size_t>(comma - eq - 1));
         flags = parse_flags(comma + 1);
       } else {
         new_name = xstrdup(eq + 1);
       }
       if (!add_section_rename(old_name, new_name, flags)) {
         std::free(old_name);
         std::free(new_name);
       }
     }},
    {OPTION_SET_START, "--set-start",
     [](command_line &, const char *arg, const char *word) {
       set_start = parse_vma(arg, word);
       set_start_set = true;
     }},
    {OPTION_SREC_LEN, "--srec-len",
     [](command_line &, const char *arg, const char *word) {
       Chunk = static_cast<unsigned int>(parse_vma(arg, word));
     }},
    {OPTION_SREC_FORCES3, nullptr, set_flag<&S3Forced>},
    {OPTION_LOCALIZE_HIDDEN, nullptr, set_flag<&localize_hidden>},
    {OPTION_KEEP_FILE_SYMBOLS, nullptr, set_flag<&keep_file_symbols>},
    {OPTION_LONG_SECTION_NAMES, nullptr,
     [](command_line &, const char *arg, const char *) {
       if (std::strcmp(arg, "enable") == 0)
         long_section_names = long_section_names_mode::ENABLE;
       else if (std::strcmp(arg, "disable") == 0)
         long_section_names = long_section_names_mode::DISABLE;
       else if (std::strcmp(arg, "keep") == 0)
         long_section_names = long_section_names_mode::KEEP;
       else
         fatal("unknown long section names option '%s'", arg);
     }},
    {OPTION_ALT_MACH_CODE, nullptr,
     [](command_line &, const char *arg, const char *) {
       use_alt_mach_code = std::strtoul(arg, nullptr, 0);
       if (use_alt_mach_code == 0) fatal("unable to parse alternative machine code");
     }},
    {OPTION_PREFIX_SYMBOLS, nullptr, set_string<&prefix_symbols_string>},
    {OPTION_PREFIX_SECTIONS, nullptr, set_string<&prefix_sections_string>},
    {OPTION_PREFIX_ALLOC_SECTIONS, nullptr, set_string<&prefix_alloc_sections_string>},
    {OPTION_READONLY_TEXT, nullptr, change_zel_flag<true, WP_TEXT>},
    {OPTION_WRITABLE_TEXT, nullptr, change_zel_flag<false, WP_TEXT>},
    {OPTION_PURE, nullptr, change_zel_flag<true, D_PAGED>},
    {OPTION_IMPURE, nullptr, change_zel_flag<false, D_PAGED>},
    {OPTION_EXTRACT_SYMBOL, nullptr, set_flag<&extract_symbol>},
    {OPTION_REVERSE_BYTES, nullptr,
     [](command_line &, const char *arg, const char *) {
       const int prev = reverse_bytes;
       reverse_bytes = static_cast<int>(std::strtol(arg, nullptr, 0));
       if (reverse_bytes <= 0 || reverse_bytes % 2 != 0)
         fatal("number of bytes to reverse must be positive and even");
       if (prev != 0 && prev != reverse_bytes)
         non_fatal("Warning: ignoring previous --reverse-bytes value of %d", prev);
     }},
    {OPTION_FILE_ALIGNMENT, "--file-alignment", set_address<&pe_file_alignment>},
    {OPTION_HEAP, "--heap", set_reserve_commit<&pe_heap_reserve, &pe_heap_commit>},
    {OPTION_IMAGE_BASE, "--image-base", set_address<&pe_image_base>},
    {OPTION_SECTION_ALIGNMENT, "--section-alignment", set_address<&pe_section_alignment>},
    {OPTION_STACK, "--stack", set_reserve_commit<&pe_stack_reserve, &pe_stack_commit>},
    {OPTION_SUBSYSTEM, nullptr,
     [](command_line &, const char *arg, const char *) { set_pe_subsystem(arg); }},
    {OPTION_ADD_GNU_DEBUGLINK, nullptr,
     [](command_line &, const char *arg, const char *) {
       long_section_names = long_section_names_mode::ENABLE;
       gnu_debuglink_filename = arg;
       note_input_file(arg);
     }},
    {OPTION_ADD_SYMBOL, nullptr,
     [](command_line &, const char *arg, const char *) { add_new_symbol(arg); }},
};

// Where the stripper's letters mean other things, and its options that the
// copier does not take.
const option_action rovaz_actions[] = {
    {'s', nullptr, strip_as<ROVAZ_ALL>},
    {'S', nullptr, strip_as<ROVAZ_DEBUG>},
    {'d', nullptr, strip_as<ROVAZ_DEBUG>},
    {'o', nullptr, set_line_string<&command_line::output_file>},
};

const option_action *find_action(std::span<const option_action> actions, int code) {
  for (const option_action &action : actions)
    if (action.code == code) return &action;
  return nullptr;
}

// Reads the options into the settings, the personality's own actions before
// the copier's; a help request or an option of neither ends in `usage`.
// Then the format listing and the version banner, where asked, end the run.
command_line read_options(int argc, char **argv, const char *short_options,
                          const struct option *long_options,
                          std::span<const option_action> own_actions,
                          void (*usage)(std::FILE *stream, int exit_status),
                          const char *version_name) {
  command_line line;
  int c;
  while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != EOF) {
    if (c == 0) continue;  // a long option that set a flag itself
    const option_action *action = find_action(own_actions, c);
    if (action == nullptr) action = find_action(copy_actions, c);
    if (action != nullptr) {
      action->act(line, optarg, action->word);
    } else if (c == 'h' || c == 'H') {
      usage(stdout, 0);
    } else {
      usage(stderr, 1);
    }
  }
  if (line.formats_info) xexit(display_info());
  if (line.show_version) print_version(version_name);
  return line;
}

// ---------------------------------------------------------------------------
// The two command lines.

int rovaz_main(int argc, char **argv) {
  const command_line line = read_options(argc, argv, "I:O:F:K:N:R:o:sSpdgxXHhVvwDU", rovaz_options,
                                         rovaz_actions, rovaz_usage, "rovaz");
  const char *const input_target = line.input_target;
  const char *output_target = line.output_target;
  const char *const output_file = line.output_file;
  if (deterministic < 0) deterministic = 0;

  // With nothing else asked, everything is stripped.
  if (discard_locals == LOCALS_UNDEF && rovaz_symbols == ROVAZ_UNDEF &&
      htab_elements(rovaz_specific_htab) == 0)
    rovaz_symbols = ROVAZ_ALL;

  if (output_target == nullptr) output_target = input_target;

  const int file_count = argc - optind;
  if (file_count == 0 || (output_file != nullptr && file_count > 1)) rovaz_usage(stderr, 1);

  int any_failed = 0;
  for (int i = optind; i < argc; ++i) {
    const char *const file = argv[i];
    if (get_file_size(file) < 1) {
      status = 1;
      any_failed = 1;
      continue;
    }
    struct stat statbuf;
    if (preserve_dates) stat(file, &statbuf);

    char *tmpname = nullptr;
    char *target = nullptr;
    int tmpfd = -1;
    // The dates of a replaced file come back only when it is the input;
    // a file that an output link leads to gets the input's with -p.
    const bool in_place = output_file == nullptr || same_file(output_file, file);
    if (in_place || replaced_through_link(output_file)) {
      const char *const replaced = output_file != nullptr ? output_file : file;
      tmpname = make_output_tempname(replaced, &tmpfd, &target);
      if (target == nullptr) {
        status = 1;
        any_failed = 1;
        continue;
      }
      if (tmpname == nullptr) {
        const int saved = errno;
        zel_set_error(zel_error_system_call);
        errno = saved;
        zel_nonfatal_message(file, nullptr, nullptr,
                             "could not create temporary file to hold stripped copy");
        std::free(target);
        status = 1;
        any_failed = 1;
        continue;
      }
    }

    struct output_file named;
    if (!open_named_output(tmpname == nullptr ? output_file : nullptr, &named, &tmpfd)) {
      status = 1;
      any_failed = 1;
      continue;
    }

    status = 0;
    unfinished_output = tmpname != nullptr ? tmpname : named.temporary;
    // Messages and the output name the file asked for, never the temporary.
    copy_file(file, output_file != nullptr ? output_file : file, tmpfd, input_target,
              output_target, nullptr);
    unfinished_output = nullptr;
    // What -v printed goes out before the output is delivered: a standard
    // output that fails keeps the old file.
    if (status == 0 && stdout_status(0) != 0) status = 1;
    if (status == 0) {
      if (tmpname != nullptr) {
        if (preserve_dates) set_times(tmpname, &statbuf);
        if (smart_rename(tmpname, target, in_place ? preserve_dates : 0) != 0) status = 1;
      }
      if (finish_named_output(&named, preserve_dates ? &statbuf : nullptr) != 0) status = 1;
    } else if (tmpname != nullptr) {
      unlink_if_ordinary(tmpname);
    }
    output_abandon(&named);
    if (tmpname != nullptr) output_forget_temporary(tmpname);
    if (status != 0) any_failed = 1;
    std::free(tmpname);
    std::free(target);
  }
  status = any_failed;
  return status;
}

int copy_main(int argc, char **argv) {
  const command_line line = read_options(argc, argv, "b:B:i:I:j:K:N:s:O:d:F:L:G:R:SpgxXHhVvW:wDU",
                                         copy_options, {}, copy_usage, "morx");
  const char *input_filename = nullptr;
  const char *output_filename = nullptr;
  const char *input_target = line.input_target;
  const char *output_target = line.output_target;
  const zel_arch_info_type *const input_arch = line.input_arch;

  if (interleave != 0 && copy_byte == -1) fatal("interleave start byte must be set with --byte");
  if (copy_byte >= interleave) fatal("byte number must be less than interleave");
  if (copy_width > interleave - copy_byte)
    fatal("interleave width must be less than or equal to interleave - byte`");

  if (optind == argc || optind + 2 < argc) copy_usage(stderr, 1);
  input_filename = argv[optind];
  if (optind + 1 < argc) output_filename = argv[optind + 1];

  if (deterministic < 0) deterministic = 0;
  if (rovaz_symbols == ROVAZ_UNDEF && discard_locals == LOCALS_UNDEF) rovaz_symbols = ROVAZ_NONE;

  if (output_target == nullptr) output_target = input_target;

  constexpr char efi_prefix[] = "efi-";
  char *converted_input = nullptr;
  char *converted_output = nullptr;
  if (input_target != nullptr && std::strncmp(input_target, efi_prefix, sizeof efi_prefix - 1) == 0)
    input_target = converted_input = convert_efi_target(input_target, false);
  if (output_target != nullptr &&
      std::strncmp(output_target, efi_prefix, sizeof efi_prefix - 1) == 0)
    output_target = converted_output = convert_efi_target(output_target, true);

  struct stat statbuf;
  if (preserve_dates && stat(input_filename, &statbuf) < 0)
    fatal("warning: could not locate '%s'.  System error message: %s", input_filename,
          xstrerror(errno));

  // The input is never truncated while it is read: an output that is the
  // input under any name goes through a temporary.
  char *tmpname = nullptr;
  int tmpfd = -1;
  // The dates of a replaced file come back only when it is the input; a
  // file that an output link leads to gets the input's with -p.
  const bool in_place =
      output_filename == nullptr || same_file(output_filename, input_filename);
  // The files that options read are never the output.
  if (!in_place && is_input_file(output_filename))
    fatal("output file %s is also an input file", output_filename);
  if (in_place || replaced_through_link(output_filename)) {
    const char *const replaced = output_filename != nullptr ? output_filename : input_filename;
    char *target = nullptr;
    tmpname = make_output_tempname(replaced, &tmpfd, &target);
    if (target == nullptr) xexit(1);
    if (tmpname == nullptr)
      fatal("warning: could not create temporary file whilst copying '%s', (error: %s)",
            input_filename, xstrerror(errno));
    unfinished_output = tmpname;
    // Messages and the output name the file asked for, never the temporary.
    copy_file(input_filename, output_filename != nullptr ? output_filename : input_filename,
              tmpfd, input_target, output_target, input_arch);
    unfinished_output = nullptr;
    if (status == 0 && stdout_status(0) != 0) status = 1;
    if (status == 0 && commit_section_dumps(true) != 0) status = 1;
    // The dumps and the copy go in place as one.
    sigset_t previous;
    hold_watched_signals(&previous);
    if (status == 0 && commit_section_dumps(false) != 0) status = 1;
    if (status == 0) {
      if (preserve_dates) set_times(tmpname, &statbuf);
      if (smart_rename(tmpname, target, in_place ? preserve_dates : 0) != 0) status = 1;
    } else {
      abandon_section_dumps();
      unlink_if_ordinary(tmpname);
    }
    output_forget_temporary(tmpname);
    release_watched_signals(&previous);
    std::free(tmpname);
    std::free(target);
  } else {
    struct output_file named;
    int fd = -1;
    if (!open_named_output(output_filename, &named, &fd)) xexit(1);
    unfinished_output = named.temporary;
    copy_file(input_filename, output_filename, fd, input_target, output_target, input_arch);
    unfinished_output = nullptr;
    if (status == 0 && stdout_status(0) != 0) status = 1;
    if (status == 0 && commit_section_dumps(true) != 0) status = 1;
    // The dump files and a file output go in place as one; an output
    // into a stream gets its bytes once they are in.
    const bool streamed = output_is_stream(&named);
    sigset_t previous;
    hold_watched_signals(&previous);
    if (status == 0 && commit_section_dumps(false) != 0) status = 1;
    if (status == 0 && !streamed &&
        finish_named_output(&named, preserve_dates ? &statbuf : nullptr) != 0)
      status = 1;
    release_watched_signals(&previous);
    if (status == 0 && streamed &&
        finish_named_output(&named, preserve_dates ? &statbuf : nullptr) != 0)
      status = 1;
    abandon_section_dumps();
    output_abandon(&named);
  }

  if (change_warn) {
    for (const section_list *p = change_sections; p != nullptr; p = p->next) {
      if (p->used) continue;
      char buff[20];
      if ((p->context & (SECTION_CONTEXT_SET_VMA | SECTION_CONTEXT_ALTER_VMA)) != 0) {
        std::snprintf(buff, sizeof buff, "%016lx", static_cast<unsigned long>(p->vma_val));
        non_fatal("%s %s%c0x%s never used", "--change-section-vma", p->pattern,
                  (p->context & SECTION_CONTEXT_SET_VMA) != 0 ? '=' : '+', buff);
      }
      if ((p->context & (SECTION_CONTEXT_SET_LMA | SECTION_CONTEXT_ALTER_LMA)) != 0) {
        std::snprintf(buff, sizeof buff, "%016lx", static_cast<unsigned long>(p->lma_val));
        non_fatal("%s %s%c0x%s never used", "--change-section-lma", p->pattern,
                  (p->context & SECTION_CONTEXT_SET_LMA) != 0 ? '=' : '+', buff);
      }
    }
  }
  std::free(converted_input);
  std::free(converted_output);
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared with the copy.

bool is_specified_symbol(const char *name, htab_t htab) {
  if (!wildcard) return htab_find(htab, name) != nullptr;
  struct match {
    const char *name;
    bool found;
  } m{name, false};
  htab_traverse(
      htab,
      [](void **slot, void *info) -> int {
        match *const mm = static_cast<match *>(info);
        if (fnmatch(static_cast<const char *>(*slot), mm->name, 0) == 0) {
          mm->found = true;
          return 0;
        }
        return 1;
      },
      &m);
  return m.found;
}

section_list *find_section_list(const char *name, bool add, unsigned context) {
  if (!add) {
    for (section_list *p = change_sections; p != nullptr; p = p->next)
      if ((p->context & context) != 0 && fnmatch(p->pattern, name, 0) == 0) {
        p->used = true;
        return p;
      }
    return nullptr;
  }

  for (section_list *p = change_sections; p != nullptr; p = p->next) {
    if (std::strcmp(p->pattern, name) != 0) continue;
    const unsigned merged = p->context | context;
    if ((merged & SECTION_CONTEXT_REMOVE) != 0 && (merged & SECTION_CONTEXT_COPY) != 0)
      fatal("error: %s both copied and removed", name);
    if ((merged & SECTION_CONTEXT_SET_VMA) != 0 && (merged & SECTION_CONTEXT_ALTER_VMA) != 0)
      fatal("error: %s both sets and alters VMA", name);
    if ((merged & SECTION_CONTEXT_SET_LMA) != 0 && (merged & SECTION_CONTEXT_ALTER_LMA) != 0)
      fatal("error: %s both sets and alters LMA", name);
    p->context = merged;
    return p;
  }

  section_list *const p = static_cast<section_list *>(xmalloc(sizeof(section_list)));
  p->pattern = name;
  p->used = false;
  p->context = context;
  p->vma_val = 0;
  p->lma_val = 0;
  p->flags = 0;
  p->next = change_sections;
  change_sections = p;
  return p;
}

int main(int argc, char **argv) {
  reserve_standard_streams();
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");

  program_name = argv[0];
  xmalloc_set_program_name(program_name);
  zel_set_error_program_name(program_name);

  expandargv(&argc, &argv);

  zel_init();
  set_default_zel_target();

  create_symbol_htabs();
  xatexit(remove_unfinished_output);

  xexit(is_rovaz ? rovaz_main(argc, argv) : copy_main(argc, argv));
}
