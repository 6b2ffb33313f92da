// The dumper's driver: start-up, the command line, the walk over files and
// archive members, and the fixed order of the displays of one object.
#include "vask.h"

#include <getopt.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "demangle.h"
#include "dwarf-display.h"
#include "quill/alloc.h"
#include "quill/argv.h"
#include "smallprog.h"

namespace {

constexpr char short_options[] = "pP:ib:m:M:VvCdDlfFaHhrRtTxsSI:j:wE:zgeGW::";

// Codes of the options that have no short form.
enum long_option_code {
  OPTION_ENDIAN = 150,
  OPTION_START_ADDRESS,
  OPTION_STOP_ADDRESS,
  OPTION_DWARF,
  OPTION_PREFIX,
  OPTION_PREFIX_STRIP,
  OPTION_INSN_WIDTH,
  OPTION_ADJUST_VMA,
  OPTION_DWARF_DEPTH,
  OPTION_DWARF_CHECK,
  OPTION_DWARF_START,
};

const option long_options[] = {
    {"adjust-vma", required_argument, nullptr, OPTION_ADJUST_VMA},
    {"all-headers", no_argument, nullptr, 'x'},
    {"private-headers", no_argument, nullptr, 'p'},
    {"private", required_argument, nullptr, 'P'},
    {"architecture", required_argument, nullptr, 'm'},
    {"archive-headers", no_argument, nullptr, 'a'},
    {"debugging", no_argument, nullptr, 'g'},
    {"debugging-tags", no_argument, nullptr, 'e'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"disassemble", no_argument, nullptr, 'd'},
    {"disassemble-all", no_argument, nullptr, 'D'},
    {"disassembler-options", required_argument, nullptr, 'M'},
    {"disassemble-zeroes", no_argument, nullptr, 'z'},
    {"dynamic-reloc", no_argument, nullptr, 'R'},
    {"dynamic-syms", no_argument, nullptr, 'T'},
    {"endian", required_argument, nullptr, OPTION_ENDIAN},
    {"file-headers", no_argument, nullptr, 'f'},
    {"file-offsets", no_argument, nullptr, 'F'},
    {"file-start-context", no_argument, &file_start_context, 1},
    {"full-contents", no_argument, nullptr, 's'},
    {"headers", no_argument, nullptr, 'h'},
    {"help", no_argument, nullptr, 'H'},
    {"info", no_argument, nullptr, 'i'},
    {"line-numbers", no_argument, nullptr, 'l'},
    {"no-show-raw-insn", no_argument, &show_raw_insn, -1},
    {"prefix-addresses", no_argument, &prefix_addresses, 1},
    {"reloc", no_argument, nullptr, 'r'},
    {"section", required_argument, nullptr, 'j'},
    {"section-headers", no_argument, nullptr, 'h'},
    {"show-raw-insn", no_argument, &show_raw_insn, 1},
    {"source", no_argument, nullptr, 'S'},
    {"special-syms", no_argument, &dump_special_syms, 1},
    {"include", required_argument, nullptr, 'I'},
    {"dwarf", optional_argument, nullptr, OPTION_DWARF},
    {"stabs", no_argument, nullptr, 'G'},
    {"start-address", required_argument, nullptr, OPTION_START_ADDRESS},
    {"stop-address", required_argument, nullptr, OPTION_STOP_ADDRESS},
    {"syms", no_argument, nullptr, 't'},
    {"target", required_argument, nullptr, 'b'},
    {"version", no_argument, nullptr, 'V'},
    {"wide", no_argument, nullptr, 'w'},
    {"prefix", required_argument, nullptr, OPTION_PREFIX},
    {"prefix-strip", required_argument, nullptr, OPTION_PREFIX_STRIP},
    {"insn-width", required_argument, nullptr, OPTION_INSN_WIDTH},
    {"dwarf-depth", required_argument, nullptr, OPTION_DWARF_DEPTH},
    {"dwarf-start", required_argument, nullptr, OPTION_DWARF_START},
    {"dwarf-check", no_argument, nullptr, OPTION_DWARF_CHECK},
    {nullptr, no_argument, nullptr, 0},
};

// ---------------------------------------------------------------------------
// Help text.

struct help_line {
  const char *words;
  const char *description;
};

const help_line display_help[] = {
    {"-a, --archive-headers", "Display archive header information"},
    {"-f, --file-headers", "Display the contents of the overall file header"},
    {"-p, --private-headers", "Display object format specific file header contents"},
    {"-P, --private=OPT,OPT...", "Display object format specific contents"},
    {"-h, --[section-]headers", "Display the contents of the section headers"},
    {"-x, --all-headers", "Display the contents of all headers"},
    {"-d, --disassemble", "Display assembler contents of executable sections"},
    {"-D, --disassemble-all", "Display assembler contents of all sections"},
    {"-S, --source", "Intermix source code with disassembly"},
    {"-s, --full-contents", "Display the full contents of all sections requested"},
    {"-g, --debugging", "Display debug information in object file"},
    {"-e, --debugging-tags", "Display debug information using ctags style"},
    {"-G, --stabs", "Display (in raw form) any STABS info in the file"},
    {nullptr, "Display DWARF info in the file"},
    {"-t, --syms", "Display the contents of the symbol table(s)"},
    {"-T, --dynamic-syms", "Display the contents of the dynamic symbol table"},
    {"-r, --reloc", "Display the relocation entries in the file"},
    {"-R, --dynamic-reloc", "Display the dynamic relocation entries in the file"},
    {"@<file>", "Read options from <file>"},
    {"-v, --version", "Display this program's version number"},
    {"-i, --info", "List object formats and architectures supported"},
    {"-H, --help", "Display this information"},
};

// The option words of the DWARF entry, which stand on lines of their own.
const char *const dwarf_help_words[] = {
    "  -W[lLiaprmfFsoRt] or\n",
    "  --dwarf[=rawline,=decodedline,=info,=abbrev,=pubnames,=aranges,=macro,=frames,\n",
    "          =frames-interp,=str,=loc,=Ranges,=pubtypes,\n",
    "          =gdb_index,=trace_info,=trace_abbrev,=trace_aranges,\n",
    "          =addr,=cu_index]\n",
};

const help_line optional_help[] = {
    {"-b, --target=ZELNAME", "Specify the target object format as ZELNAME"},
    {"-m, --architecture=MACHINE", "Specify the target architecture as MACHINE"},
    {"-j, --section=NAME", "Only display information for section NAME"},
    {"-M, --disassembler-options=OPT", "Pass text OPT on to the disassembler"},
    {"-EB --endian=big", "Assume big endian format when disassembling"},
    {"-EL --endian=little", "Assume little endian format when disassembling"},
    {"--file-start-context", "Include context from start of file (with -S)"},
    {"-I, --include=DIR", "Add DIR to search list for source files"},
    {"-l, --line-numbers", "Include line numbers and filenames in output"},
    {"-F, --file-offsets", "Include file offsets when displaying information"},
    {"-C, --demangle[=STYLE]", "Decode mangled/processed symbol names"},
    {"-w, --wide", "Format output for more than 80 columns"},
    {"-z, --disassemble-zeroes", "Do not skip blocks of zeroes when disassembling"},
    {"--start-address=ADDR", "Only process data whose address is >= ADDR"},
    {"--stop-address=ADDR", "Only process data whose address is <= ADDR"},
    {"--prefix-addresses", "Print complete address alongside disassembly"},
    {"--[no-]show-raw-insn", "Display hex alongside symbolic disassembly"},
    {"--insn-width=WIDTH", "Display WIDTH bytes on a single line for -d"},
    {"--adjust-vma=OFFSET", "Add OFFSET to all displayed section addresses"},
    {"--special-syms", "Include special symbols in symbol dumps"},
    {"--prefix=PREFIX", "Add PREFIX to absolute paths for -S"},
    {"--prefix-strip=LEVEL", "Strip initial directory names for -S"},
};

// The lines that follow the -C entry, indented to stand under its text.
const char *const demangle_style_help[] = {
    "The STYLE, if specified, can be `auto', `kelm',",
    "`lucid', `arm', `hp', `edg', `kelm-v3', `java'",
    "or `vesp'",
};

constexpr int display_help_column = 27;
constexpr int optional_help_column = 33;
constexpr int demangle_style_indent = 34;
constexpr int dwarf_tuning_column = 29;
constexpr int short_form_indent = 2;
constexpr int long_only_indent = 6;

// Indentation, the option words, and the description from `column` on
// (at least one blank apart).
void print_help_line(std::FILE *stream, int indent, const char *words, int column,
                     const char *description) {
  const int used = std::fprintf(stream, "%*s%s", indent, "", words);
  std::fprintf(stream, "%*s%s\n", used < column ? column - used : 1, "", description);
}

}  // namespace

[[noreturn]] void usage(std::FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s <option(s)> <file(s)>\n", program_name);
  std::fprintf(stream, " Display information from object <file(s)>.\n");
  std::fprintf(stream, " At least one of the following switches must be given:\n");
  for (const help_line &line : display_help) {
    if (line.words != nullptr) {
      print_help_line(stream, short_form_indent, line.words, display_help_column, line.description);
      continue;
    }
    for (const char *words : dwarf_help_words) std::fputs(words, stream);
    std::fprintf(stream, "%*s%s\n", display_help_column, "", line.description);
  }
  if (status != 2) {
    std::fprintf(stream, "\n The following switches are optional:\n");
    for (const help_line &line : optional_help) {
      const int indent = line.words[1] == '-' ? long_only_indent : short_form_indent;
      print_help_line(stream, indent, line.words, optional_help_column, line.description);
      if (std::strncmp(line.words, "-C,", 3) == 0)
        for (const char *text : demangle_style_help)
          std::fprintf(stream, "%*s%s\n", demangle_style_indent, "", text);
    }
    std::fputc('\n', stream);
    print_help_line(stream, long_only_indent, "--dwarf-depth=N", dwarf_tuning_column,
                    "Do not display DIEs at depth N or greater");
    print_help_line(stream, long_only_indent, "--dwarf-start=N", dwarf_tuning_column,
                    "Display DIEs starting with N, at the same depth");
    std::fprintf(stream, "%*sor deeper\n", dwarf_tuning_column, "");
    print_help_line(stream, long_only_indent, "--dwarf-check", dwarf_tuning_column,
                    "Make additional dwarf internal consistency checks.      \n");
    list_supported_targets(program_name, stream);
    list_supported_architectures(program_name, stream);
    disassembler_usage(stream);
    if (status == 0) std::fprintf(stream, "Report bugs to %s.\n", bug_report_address);
  }
  xexit(status);
}

// ---------------------------------------------------------------------------
// Option state helpers.

namespace {

void add_only(const char *name) {
  for (const only *entry = only_list; entry != nullptr; entry = entry->next)
    if (std::strcmp(entry->name, name) == 0) return;
  only *const entry = static_cast<only *>(xmalloc(sizeof(only)));
  entry->name = name;
  entry->seen = false;
  entry->next = only_list;
  only_list = entry;
}

void free_only_list() {
  while (only_list != nullptr) {
    only *const next = only_list->next;
    std::free(only_list);
    only_list = next;
  }
}

// Every -j name that no file had; most recently given first.
void report_unseen_only_names() {
  for (const only *entry = only_list; entry != nullptr; entry = entry->next)
    if (entry->seen) return;
  for (const only *entry = only_list; entry != nullptr; entry = entry->next) {
    non_fatal("section '%s' mentioned in a -j option, but not found in any input file",
              entry->name);
    exit_status = 1;
  }
}

void add_include_path(const char *path) {
  if (path[0] == '\0') return;
  include_paths = static_cast<const char **>(
      xrealloc(include_paths, (include_path_count + 1) * sizeof(const char *)));
  include_paths[include_path_count++] = path;
}

void append_disassembler_option(const char *text) {
  if (disassembler_options == nullptr) {
    disassembler_options = xstrdup(text);
    return;
  }
  const std::size_t old_length = std::strlen(disassembler_options);
  const std::size_t text_length = std::strlen(text);
  disassembler_options =
      static_cast<char *>(xrealloc(disassembler_options, old_length + text_length + 2));
  disassembler_options[old_length] = ',';
  std::memcpy(disassembler_options + old_length + 1, text, text_length + 1);
}

// Whether `word` is a leading part of `full` (the empty word included).
bool is_leading_part(const char *word, const char *full) {
  return std::strncmp(word, full, std::strlen(word)) == 0 && std::strlen(word) <= std::strlen(full);
}

// Decimal, octal (leading 0) or hexadecimal (leading 0x).
long parse_number(const char *text) { return std::strtol(text, nullptr, 0); }

}  // namespace

int main(int argc, char **argv) {
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");

  program_name = argv[0];
  xmalloc_set_program_name(program_name);
  zel_set_error_program_name(program_name);

  char **const given_argv = argv;
  expandargv(&argc, &argv);

  zel_init();
  set_default_zel_target();

  const char *target = nullptr;
  bool seen_display = false;
  int c;
  while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != EOF) {
    switch (c) {
      case 0: break;  // a flag that getopt_long set itself
      case 'm': machine = optarg; break;
      case 'M': append_disassembler_option(optarg); break;
      case 'j': add_only(optarg); break;
      case 'F': display_file_offsets = 1; break;
      case 'l': with_line_numbers = 1; break;
      case 'b': target = optarg; break;
      case 'C':
        do_demangle = 1;
        if (optarg != nullptr) {
          const demangling_styles style = cplus_demangle_name_to_style(optarg);
          if (style == unknown_demangling) fatal("unknown demangling style `%s'", optarg);
          cplus_demangle_set_style(style);
        }
        break;
      case 'w': wide_output = 1; break;
      case OPTION_ADJUST_VMA:
        adjust_section_vma = static_cast<zel_signed_vma>(parse_vma(optarg, "--adjust-vma"));
        break;
      case OPTION_START_ADDRESS:
        start_address = parse_vma(optarg, "--start-address");
        if (stop_address != no_address && stop_address <= start_address)
          fatal("error: the start address should be before the end address");
        break;
      case OPTION_STOP_ADDRESS:
        stop_address = parse_vma(optarg, "--stop-address");
        if (start_address != no_address && stop_address <= start_address)
          fatal("error: the stop address should be after the start address");
        break;
      case OPTION_PREFIX: {
        prefix = optarg;
        prefix_length = static_cast<int>(std::strlen(optarg));
        while (prefix_length > 0 && prefix[prefix_length - 1] == '/') --prefix_length;
        break;
      }
      case OPTION_PREFIX_STRIP:
        prefix_rovaz = std::atoi(optarg);
        if (prefix_rovaz < 0) fatal("error: prefix strip must be non-negative");
        break;
      case OPTION_INSN_WIDTH: {
        const long width = parse_number(optarg);
        if (width <= 0 || width > INT32_MAX) fatal("error: instruction width must be positive");
        insn_width = static_cast<int>(width);
        break;
      }
      case OPTION_ENDIAN:
        if (is_leading_part(optarg, "big")) {
          endian = ZEL_ENDIAN_BIG;
        } else if (is_leading_part(optarg, "little")) {
          endian = ZEL_ENDIAN_LITTLE;
        } else {
          non_fatal("unrecognized --endian type `%s'", optarg);
          exit_status = 1;
          usage(stderr, 1);
        }
        break;
      case 'E':
        if (std::strcmp(optarg, "B") == 0) {
          endian = ZEL_ENDIAN_BIG;
        } else if (std::strcmp(optarg, "L") == 0) {
          endian = ZEL_ENDIAN_LITTLE;
        } else {
          zel_nonfatal("unrecognized -E option");
          exit_status = 1;
          usage(stderr, 1);
        }
        break;
      case 'I': add_include_path(optarg); break;
      case 'f':
        dump_file_header = 1;
        seen_display = true;
        break;
      case 'i':
        formats_info = 1;
        seen_display = true;
        break;
      case 'p':
        dump_private_headers = 1;
        seen_display = true;
        break;
      case 'P':
        dump_private_options = optarg;
        seen_display = true;
        break;
      case 'x':
        dump_private_headers = 1;
        dump_symtab = 1;
        dump_reloc_info = 1;
        dump_file_header = 1;
        dump_ar_hdrs = 1;
        dump_section_headers = 1;
        seen_display = true;
        break;
      case 't':
        dump_symtab = 1;
        seen_display = true;
        break;
      case 'T':
        dump_dynamic_symtab = 1;
        seen_display = true;
        break;
      case 'd':
        disassemble = 1;
        seen_display = true;
        break;
      case 'z': disassemble_zeroes = 1; break;
      case 'D':
        disassemble = 1;
        disassemble_all = 1;
        seen_display = true;
        break;
      case 'S':
        disassemble = 1;
        with_source_code = 1;
        seen_display = true;
        break;
      case 'g':
        dump_debugging = 1;
        seen_display = true;
        break;
      case 'e':
        dump_debugging = 1;
        dump_debugging_tags = 1;
        do_demangle = 1;
        seen_display = true;
        break;
      case 'W':
        dump_dwarf_section_info = 1;
        seen_display = true;
        if (optarg != nullptr)
          dwarf_select_sections_by_letters(optarg);
        else
          dwarf_select_sections_all();
        break;
      case OPTION_DWARF:
        dump_dwarf_section_info = 1;
        seen_display = true;
        if (optarg != nullptr)
          dwarf_select_sections_by_names(optarg);
        else
          dwarf_select_sections_all();
        break;
      case OPTION_DWARF_DEPTH: dwarf_cutoff_level = static_cast<int>(parse_number(optarg)); break;
      case OPTION_DWARF_START:
        dwarf_start_die = std::strtoull(optarg, nullptr, 0);
        suppress_zel_header = 1;
        break;
      case OPTION_DWARF_CHECK: dwarf_check = 1; break;
      case 'G':
        dump_stab_section_info = 1;
        seen_display = true;
        break;
      case 's':
        dump_section_contents = 1;
        seen_display = true;
        break;
      case 'r':
        dump_reloc_info = 1;
        seen_display = true;
        break;
      case 'R':
        dump_dynamic_reloc_info = 1;
        seen_display = true;
        break;
      case 'a':
        dump_ar_hdrs = 1;
        seen_display = true;
        break;
      case 'h':
        dump_section_headers = 1;
        seen_display = true;
        break;
      case 'v':
      case 'V':
        show_version = 1;
        seen_display = true;
        break;
      case 'H': usage(stdout, 0);
      default: usage(stderr, 1);
    }
  }

  if (show_version) print_version("vask");
  if (!seen_display) usage(stderr, 2);

  if (formats_info) {
    exit_status = display_info();
  } else if (optind == argc) {
    display_file("a.out", target);
  } else {
    for (; optind < argc; ++optind) display_file(argv[optind], target);
  }

  report_unseen_only_names();
  free_only_list();
  std::free(include_paths);
  std::free(disassembler_options);
  // A vector that response files expanded is the program's own.
  if (argv != given_argv) freeargv(argv);
  return stdout_status(exit_status);
}
