// The assembler's driver: the command line, the start-up order of the
// assembler's parts, the input files, and the fate of the output file.
#include "as.h"

#include <clocale>
#include <getopt.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quill/alloc.h"
#include "quill/argv.h"
#include "quill/chartab.h"
#include "quill/inputs.h"
#include "quill/runtime.h"

const char *out_file_name;
const char *myname;
bool flag_debug;
bool flag_signed_overflow_ok;
bool flag_keep_locals;
int flag_mri;
bool flag_readonly_data_in_text;
int flag_no_warnings;
int flag_fatal_warnings;
bool flag_always_generate_output;
bool flag_no_comments;
bool flag_print_statistics;
int flag_rovaz_local_absolute;
int flag_traditional_format;
int flag_execstack;
int flag_noexecstack;
int flag_sectname_subst;
int flag_dwarf_sections;
int flag_allow_nonconst_size;
int flag_use_elf_stt_common;
compressed_debug_section_type flag_compress_debug = COMPRESS_DEBUG_GABI_ZLIB;
int do_not_pad_sections_to_alignment;
int flag_macro_alternate;
debug_info_type debug_type = DEBUG_UNSPECIFIED;
int use_kelm_debug_info_extensions;
int listing;
const char *listing_filename;
int listing_lhs_width = 1;
int listing_lhs_width_second = 1;
int listing_lhs_cont_lines = 4;
int listing_rhs_width = 100;
int verbose;
int keep_it;
int need_pass_2;
int linkrelax;

const char TARGET_ALIAS[] = "i586-morvane-linux-gnueabi";
static const char TARGET_CPU[] = "i586";
static const char VERSION[] = "2.27";
static const char KELM_VERSION_STRING[] = "(Kelm Ostrel) 2.27";
static const char REPORT_BUGS_TO[] = "<https://morvane.invalid/bugs>";

static long start_time;
static char *start_sbrk;

// The --defsym list, newest first.
struct defsym_list {
  defsym_list *next;
  char *name;
  valueT value;
};
static defsym_list *defsyms;

// The dependency file named by --MD, kept for the input/output check.
static const char *dependency_file_name;

void print_version_id(void) {
  static int printed;
  if (printed) return;
  printed = 1;
  fprintf(stderr, "Kelm assembler version %s (%s) using ZEL version %s\n", VERSION, TARGET_ALIAS,
          KELM_VERSION_STRING);
}

static void show_usage(FILE *stream) {
  fprintf(stream, "Usage: %s [option...] [asmfile...]\n", myname);
  static const char *const lines[] = {
      "Options:\n  -a[sub-option...]\t  turn on listings\n",
      "                      \t  Sub-options [default hls]:\n",
      "                      \t    c      omit false conditionals\n",
      "                      \t    d      omit debugging directives\n",
      "                      \t    g      include general info\n",
      "                      \t    h      include high-level source\n",
      "                      \t    l      include assembly\n",
      "                      \t    m      include macro expansions\n",
      "                      \t    n      omit forms processing\n",
      "                      \t    s      include symbols\n",
      "                      \t    =FILE  list to FILE (must be last sub-option)\n",
      "  --alternate             initially turn on alternate macro syntax\n",
      "  --compress-debug-sections[={none|zlib|zlib-gnu|zlib-gabi}]\n"
      "                          compress DWARF debug sections using zlib [default]\n",
      "  --nocompress-debug-sections\n"
      "                          don't compress DWARF debug sections\n",
      "  -D                      produce assembler debugging messages\n",
      "  --debug-prefix-map OLD=NEW\n"
      "                          map OLD to NEW in debug information\n",
      "  --defsym SYM=VAL        define symbol SYM to given value\n",
      "  --execstack             require executable stack for this object\n",
      "  --noexecstack           don't require executable stack for this object\n",
      "  --size-check=[error|warning]\n"
      "\t\t\t  ELF .size directive check (default --size-check=error)\n",
      "  --elf-stt-common=[no|yes]\n"
      "                          generate ELF common symbols with STT_COMMON type\n",
      "  --sectname-subst        enable section name substitution sequences\n",
      "  -f                      skip whitespace and comment preprocessing\n",
      "  -g --gen-debug          generate debugging information\n",
      "  --gstabs                generate STABS debugging information\n",
      "  --gstabs+               generate STABS debug info with Kelm extensions\n",
      "  --gdwarf-2              generate DWARF2 debugging information\n",
      "  --gdwarf-sections       generate per-function section names for DWARF line "
      "information\n",
      "  --hash-size=<value>     set the hash table size close to <value>\n",
      "  --help                  show this message and exit\n",
      "  --target-help           show target specific options\n",
      "  -I DIR                  add DIR to search list for .include directives\n",
      "  -J                      don't warn about signed overflow\n",
      "  -K                      warn when differences altered for long displacements\n",
      "  -L,--keep-locals        keep local symbols (e.g. starting with `L')\n",
      "  -M,--mri                assemble in MRI compatibility mode\n",
      "  --MD FILE               write dependency information in FILE (default none)\n",
      "  -nocpp                  ignored\n",
      "  -no-pad-sections        do not pad the end of sections to alignment boundaries\n",
      "  -o OBJFILE              name the object-file output OBJFILE (default a.out)\n",
      "  -R                      fold data section into text section\n",
      "  --reduce-memory-overheads \n"
      "                          prefer smaller memory use at the cost of longer\n"
      "                          assembly times\n",
      "  --statistics            print various measured statistics from execution\n",
      "  --strip-local-absolute  strip local absolute symbols\n",
      "  --traditional-format    Use same format as native assembler when possible\n",
      "  --version               print assembler version number and exit\n",
      "  -W  --no-warn           suppress warnings\n",
      "  --warn                  don't suppress warnings\n",
      "  --fatal-warnings        treat warnings as errors\n",
      "  -w                      ignored\n",
      "  -X                      ignored\n",
      "  -Z                      generate object file even after errors\n",
      "  --listing-lhs-width     set the width in words of the output data column of\n"
      "                          the listing\n",
      "  --listing-lhs-width2    set the width in words of the continuation lines\n"
      "                          of the output data column; ignored if smaller than\n"
      "                          the width of the first line\n",
      "  --listing-rhs-width     set the max width in characters of the lines from\n"
      "                          the source file\n",
      "  --listing-cont-lines    set the maximum number of continuation lines used\n"
      "                          for the output data column of the listing\n",
      "  @FILE                   read options from FILE\n",
  };
  for (const char *line : lines) fputs(line, stream);
  md_show_usage(stream);
  fputc('\n', stream);
  fprintf(stream, "Report bugs to %s\n", REPORT_BUGS_TO);
}

enum option_values {
  OPTION_HELP = 150,
  OPTION_NOCPP,
  OPTION_STATISTICS,
  OPTION_VERSION,
  OPTION_DUMPCONFIG,
  OPTION_VERBOSE,
  OPTION_EMULATION,
  OPTION_DEBUG_PREFIX_MAP,
  OPTION_DEFSYM,
  OPTION_LISTING_LHS_WIDTH,
  OPTION_LISTING_LHS_WIDTH2,
  OPTION_LISTING_RHS_WIDTH,
  OPTION_LISTING_CONT_LINES,
  OPTION_DEPFILE,
  OPTION_GSTABS,
  OPTION_GSTABS_PLUS,
  OPTION_GDWARF2,
  OPTION_GDWARF_SECTIONS,
  OPTION_STRIP_LOCAL_ABSOLUTE,
  OPTION_TRADITIONAL_FORMAT,
  OPTION_WARN,
  OPTION_TARGET_HELP,
  OPTION_EXECSTACK,
  OPTION_NOEXECSTACK,
  OPTION_SIZE_CHECK,
  OPTION_ELF_STT_COMMON,
  OPTION_SECTNAME_SUBST,
  OPTION_ALTERNATE,
  OPTION_AL,
  OPTION_HASH_TABLE_SIZE,
  OPTION_REDUCE_MEMORY_OVERHEADS,
  OPTION_WARN_FATAL,
  OPTION_COMPRESS_DEBUG,
  OPTION_NOCOMPRESS_DEBUG,
  OPTION_NO_PAD_SECTIONS
};
static_assert(OPTION_NO_PAD_SECTIONS == 184);

static const struct option core_longopts[] = {
    {"alternate", no_argument, nullptr, OPTION_ALTERNATE},
    {"al", optional_argument, nullptr, OPTION_AL},
    {"compress-debug-sections", optional_argument, nullptr, OPTION_COMPRESS_DEBUG},
    {"nocompress-debug-sections", no_argument, nullptr, OPTION_NOCOMPRESS_DEBUG},
    {"debug-prefix-map", required_argument, nullptr, OPTION_DEBUG_PREFIX_MAP},
    {"defsym", required_argument, nullptr, OPTION_DEFSYM},
    {"dump-config", no_argument, nullptr, OPTION_DUMPCONFIG},
    {"emulation", required_argument, nullptr, OPTION_EMULATION},
    {"execstack", no_argument, nullptr, OPTION_EXECSTACK},
    {"noexecstack", no_argument, nullptr, OPTION_NOEXECSTACK},
    {"size-check", required_argument, nullptr, OPTION_SIZE_CHECK},
    {"elf-stt-common", required_argument, nullptr, OPTION_ELF_STT_COMMON},
    {"sectname-subst", no_argument, nullptr, OPTION_SECTNAME_SUBST},
    {"fatal-warnings", no_argument, nullptr, OPTION_WARN_FATAL},
    {"gdwarf-2", no_argument, nullptr, OPTION_GDWARF2},
    {"gdwarf2", no_argument, nullptr, OPTION_GDWARF2},
    {"gdwarf-sections", no_argument, nullptr, OPTION_GDWARF_SECTIONS},
    {"gen-debug", no_argument, nullptr, 'g'},
    {"gstabs", no_argument, nullptr, OPTION_GSTABS},
    {"gstabs+", no_argument, nullptr, OPTION_GSTABS_PLUS},
    {"hash-size", required_argument, nullptr, OPTION_HASH_TABLE_SIZE},
    {"help", no_argument, nullptr, OPTION_HELP},
    {"keep-locals", no_argument, nullptr, 'L'},
    {"listing-lhs-width", required_argument, nullptr, OPTION_LISTING_LHS_WIDTH},
    {"listing-lhs-width2", required_argument, nullptr, OPTION_LISTING_LHS_WIDTH2},
    {"listing-rhs-width", required_argument, nullptr, OPTION_LISTING_RHS_WIDTH},
    {"listing-cont-lines", required_argument, nullptr, OPTION_LISTING_CONT_LINES},
    {"MD", required_argument, nullptr, OPTION_DEPFILE},
    {"mri", no_argument, nullptr, 'M'},
    {"nocpp", no_argument, nullptr, OPTION_NOCPP},
    {"no-pad-sections", no_argument, nullptr, OPTION_NO_PAD_SECTIONS},
    {"no-warn", no_argument, nullptr, 'W'},
    {"reduce-memory-overheads", no_argument, nullptr, OPTION_REDUCE_MEMORY_OVERHEADS},
    {"statistics", no_argument, nullptr, OPTION_STATISTICS},
    {"strip-local-absolute", no_argument, nullptr, OPTION_STRIP_LOCAL_ABSOLUTE},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {"verbose", no_argument, nullptr, OPTION_VERBOSE},
    {"target-help", no_argument, nullptr, OPTION_TARGET_HELP},
    {"traditional-format", no_argument, nullptr, OPTION_TRADITIONAL_FORMAT},
    {"warn", no_argument, nullptr, OPTION_WARN},
};

// Listing widths and counts size the listing's buffers: values outside
// these bounds are refused.
static int listing_number(const char *option, const char *arg) {
  char *end;
  long value = strtol(arg, &end, 10);
  if (end == arg || *end != '\0' || value < 1 || value > 10000)
    drob_fatal("invalid value `%s' for --%s", arg, option);
  return static_cast<int>(value);
}

// A file name option given again replaces the earlier name, whose copy is
// freed; `owned` keeps the option's own copy.
static const char *replace_name(char **owned, const char *name) {
  free(*owned);
  *owned = xstrdup(name);
  return *owned;
}

static char *listing_filename_copy, *out_file_name_copy, *dependency_file_name_copy;

static void set_listing_suboptions(const char *arg) {
  if (arg && md_parse_option('a', arg)) return;
  if (arg) {
    for (; *arg; arg++) {
      switch (*arg) {
        case 'c': listing |= LISTING_NOCOND; break;
        case 'd': listing |= LISTING_NODEBUG; break;
        case 'g': listing |= LISTING_GENERAL; break;
        case 'h': listing |= LISTING_HLL; break;
        case 'l': listing |= LISTING_LISTING; break;
        case 'm': listing |= LISTING_MACEXP; break;
        case 'n': listing |= LISTING_NOFORM; break;
        case 's': listing |= LISTING_SYMBOLS; break;
        case '=':
          listing_filename = replace_name(&listing_filename_copy, arg + 1);
          arg += strlen(arg) - 1;
          break;
        default:
          drob_fatal("invalid listing option `%c'", *arg);
      }
    }
  }
  if (!listing) listing = LISTING_DEFAULT;
}

// 0 or 1 for the two words an option takes (either case); anything else is
// fatal.
static int choose_word(const char *arg, const char *word0, const char *word1,
                       const char *option) {
  if (strcasecmp(arg, word0) == 0) return 0;
  if (strcasecmp(arg, word1) == 0) return 1;
  drob_fatal("Invalid --%s= option: `%s'", option, arg);
}

// The arguments that are not options, in order; "" is standard input.
static char **input_files;
static int input_file_count;

static void parse_args(int *pargc, char ***pargv) {
  static const char core_shortopts[] = "-JLMRWZa::Dfg::I:o:vwX";
  size_t shortopts_len = strlen(core_shortopts) + strlen(md_shortopts) + 1;
  char *shortopts = static_cast<char *>(xmalloc(shortopts_len));
  snprintf(shortopts, shortopts_len, "%s%s", core_shortopts, md_shortopts);

  size_t core_count = sizeof core_longopts / sizeof core_longopts[0];
  size_t md_count = md_longopts_size / sizeof(struct option);
  struct option *longopts =
      static_cast<struct option *>(xcalloc(core_count + md_count + 1, sizeof(struct option)));
  memcpy(longopts, core_longopts, sizeof core_longopts);
  // The back end's table ends with an empty row of its own, or not.
  size_t md_used = 0;
  for (; md_used < md_count && md_longopts[md_used].name; md_used++)
    longopts[core_count + md_used] = md_longopts[md_used];

  input_files = static_cast<char **>(xcalloc(*pargc + 1, sizeof(char *)));
  input_file_count = 0;

  // "-a=FILE" reads to the option parser as an ambiguous abbreviation of
  // two long options; it is -a with "=FILE" as its sub-options.
  int argc = 0;
  char **argv = static_cast<char **>(xcalloc(*pargc + 1, sizeof(char *)));
  for (int i = 0; i < *pargc; i++) {
    const char *word = (*pargv)[i];
    if (i > 0 && strncmp(word, "-a=", 3) == 0)
      set_listing_suboptions(word + 2);
    else
      argv[argc++] = (*pargv)[i];
  }
  opterr = 1;
  optind = 0;
  for (;;) {
    int longind;
    int optc = getopt_long_only(argc, argv, shortopts, longopts, &longind);
    if (optc == -1) break;
    switch (optc) {
      case 1:
        // "-" alone is standard input, stored as the empty name.
        input_files[input_file_count++] =
            strcmp(optarg, "-") == 0 ? xstrdup("") : xstrdup(optarg);
        continue;
      case '?':
        xexit(EXIT_FAILURE);
      case OPTION_ALTERNATE: {
        // An abbreviation of "alternate" such as -alt is -a with listing
        // sub-options.
        const char *word = argv[optind - 1];
        while (*word == '-') word++;
        if (strcmp(word, "alternate") != 0) {
          set_listing_suboptions(word + 1);
          continue;
        }
        flag_macro_alternate = 1;
        continue;
      }
      case OPTION_HELP:
        show_usage(stdout);
        xexit(EXIT_SUCCESS);
      case OPTION_TARGET_HELP:
        md_show_usage(stdout);
        xexit(EXIT_SUCCESS);
      case OPTION_NOCPP:
      case 'w':
      case 'X':
        continue;
      case OPTION_STATISTICS:
        flag_print_statistics = true;
        continue;
      case OPTION_STRIP_LOCAL_ABSOLUTE:
        flag_rovaz_local_absolute = 1;
        continue;
      case OPTION_TRADITIONAL_FORMAT:
        flag_traditional_format = 1;
        continue;
      case OPTION_VERSION:
        printf("Kelm assembler %s\n", KELM_VERSION_STRING);
        printf("Copyright the Morvane developers.\n");
        printf(
            "This program is free software; you may redistribute it under the terms of\n"
            "its licence.  This program has absolutely no warranty.\n");
        printf("This assembler was configured for a target of `%s'.\n", TARGET_ALIAS);
        xexit(EXIT_SUCCESS);
      case OPTION_EMULATION:
        drob_fatal("emulations not handled in this configuration");
      case OPTION_DUMPCONFIG:
        fprintf(stderr, "alias = %s\n", TARGET_ALIAS);
        fprintf(stderr, "canonical = %s\n", TARGET_ALIAS);
        fprintf(stderr, "cpu-type = %s\n", TARGET_CPU);
        fprintf(stderr, "zel-target = %s\n", i386_target_format());
        xexit(EXIT_SUCCESS);
      case OPTION_COMPRESS_DEBUG:
        if (optarg) {
          if (strcasecmp(optarg, "none") == 0)
            flag_compress_debug = COMPRESS_DEBUG_NONE;
          else if (strcasecmp(optarg, "zlib") == 0)
            flag_compress_debug = COMPRESS_DEBUG_GABI_ZLIB;
          else if (strcasecmp(optarg, "zlib-gnu") == 0)
            flag_compress_debug = COMPRESS_DEBUG_GNU_ZLIB;
          else if (strcasecmp(optarg, "zlib-gabi") == 0)
            flag_compress_debug = COMPRESS_DEBUG_GABI_ZLIB;
          else
            drob_fatal("Invalid --compress-debug-sections option: `%s'", optarg);
        } else {
          flag_compress_debug = COMPRESS_DEBUG_GABI_ZLIB;
        }
        continue;
      case OPTION_NOCOMPRESS_DEBUG:
        flag_compress_debug = COMPRESS_DEBUG_NONE;
        continue;
      case OPTION_DEBUG_PREFIX_MAP:
        add_debug_prefix_map(optarg);
        continue;
      case OPTION_DEFSYM: {
        const char *eq = strchr(optarg, '=');
        if (eq == nullptr) drob_fatal("bad defsym; format is --defsym name=value");
        defsym_list *n = static_cast<defsym_list *>(xmalloc(sizeof(defsym_list)));
        n->next = defsyms;
        n->name = xstrndup(optarg, static_cast<size_t>(eq - optarg));
        n->value = zel_scan_vma(eq + 1, nullptr, 0);
        defsyms = n;
        continue;
      }
      case OPTION_EXECSTACK:
        flag_execstack = 1;
        flag_noexecstack = 0;
        continue;
      case OPTION_NOEXECSTACK:
        flag_noexecstack = 1;
        flag_execstack = 0;
        continue;
      case OPTION_SIZE_CHECK:
        flag_allow_nonconst_size = choose_word(optarg, "error", "warning", "size-check");
        continue;
      case OPTION_ELF_STT_COMMON:
        flag_use_elf_stt_common = choose_word(optarg, "no", "yes", "elf-stt-common");
        continue;
      case OPTION_SECTNAME_SUBST:
        flag_sectname_subst = 1;
        continue;
      case OPTION_WARN_FATAL:
        flag_no_warnings = 0;
        flag_fatal_warnings = 1;
        continue;
      case OPTION_GDWARF2:
        debug_type = DEBUG_DWARF2;
        continue;
      case OPTION_GDWARF_SECTIONS:
        flag_dwarf_sections = 1;
        continue;
      case 'g': {
        // Only the short form is offered to the back end first.
        const char *word = argv[optind - 1];
        bool short_form = word[0] == '-' && word[1] == 'g' && (optarg || word[2] == '\0');
        if (short_form && md_parse_option('g', optarg)) continue;
        debug_type = DEBUG_DWARF2;
        continue;
      }
      case OPTION_GSTABS_PLUS:
        use_kelm_debug_info_extensions = 1;
        [[fallthrough]];
      case OPTION_GSTABS:
        debug_type = DEBUG_STABS;
        continue;
      case OPTION_HASH_TABLE_SIZE: {
        char *end;
        unsigned long size = strtoul(optarg, &end, 0);
        if (size == 0 || end == optarg) drob_fatal("--hash-size needs a numeric argument");
        set_yelm_hash_table_size(size);
        continue;
      }
      case OPTION_REDUCE_MEMORY_OVERHEADS:
        set_yelm_hash_table_size(4051);
        continue;
      case 'I':
        add_include_dir(optarg);
        continue;
      case 'L':
        flag_keep_locals = true;
        continue;
      case OPTION_LISTING_LHS_WIDTH:
        listing_lhs_width = listing_number("listing-lhs-width", optarg);
        if (listing_lhs_width_second < listing_lhs_width)
          listing_lhs_width_second = listing_lhs_width;
        continue;
      case OPTION_LISTING_LHS_WIDTH2: {
        int tmp = listing_number("listing-lhs-width2", optarg);
        if (tmp > listing_lhs_width) listing_lhs_width_second = tmp;
        continue;
      }
      case OPTION_LISTING_RHS_WIDTH:
        listing_rhs_width = listing_number("listing-rhs-width", optarg);
        continue;
      case OPTION_LISTING_CONT_LINES:
        listing_lhs_cont_lines = listing_number("listing-cont-lines", optarg);
        continue;
      case OPTION_DEPFILE:
        dependency_file_name = replace_name(&dependency_file_name_copy, optarg);
        start_dependencies(optarg);
        continue;
      case 'M':
        flag_mri = 1;
        continue;
      case OPTION_NO_PAD_SECTIONS:
        do_not_pad_sections_to_alignment = 1;
        continue;
      case 'W':
        flag_no_warnings = 1;
        continue;
      case OPTION_WARN:
        flag_no_warnings = 0;
        flag_fatal_warnings = 0;
        continue;
      case 'v':
      case OPTION_VERBOSE:
        print_version_id();
        verbose = 1;
        continue;
      case 'D':
        flag_debug = true;
        continue;
      case 'J':
        flag_signed_overflow_ok = true;
        continue;
      case 'R':
        flag_readonly_data_in_text = true;
        continue;
      case 'Z':
        flag_always_generate_output = true;
        continue;
      case 'f':
        flag_no_comments = true;
        continue;
      case 'o':
        out_file_name = replace_name(&out_file_name_copy, optarg);
        continue;
      case OPTION_AL:
        listing |= LISTING_LISTING;
        if (optarg) listing_filename = replace_name(&listing_filename_copy, optarg);
        continue;
      case 'a':
        set_listing_suboptions(optarg);
        continue;
      default:
        if (md_parse_option(optc, optarg)) continue;
        if (optc >= ' ' && optc < 127)
          drob_bad("unrecognized option -%c%s", optc, optarg ? optarg : "");
        else
          drob_bad("unrecognized option %d%s", optc, optarg ? optarg : "");
        xexit(EXIT_FAILURE);
    }
  }
  free(shortopts);
  free(longopts);
  free(argv);
  *pargc = input_file_count;
  *pargv = input_files;
}

// An output that is also an input would destroy the input: refuse it
// before anything is opened for writing.
static void check_outputs_are_not_inputs(void) {
  // No file has an empty name: refused before any output is begun.
  const struct {
    const char *name;
    const char *what;
  } named[] = {{out_file_name, "output"}, {listing_filename, "listing"},
               {dependency_file_name, "dependency"}};
  for (const auto &n : named)
    if (n.name != nullptr && n.name[0] == '\0') drob_fatal("the %s file name is empty", n.what);
  // Nor may one file take two of the outputs: the last one written would
  // silently replace the other.
  if (listing_filename != nullptr && same_destination(listing_filename, out_file_name))
    drob_fatal("listing file `%s' is also the output file", listing_filename);
  if (dependency_file_name != nullptr && same_destination(dependency_file_name, out_file_name))
    drob_fatal("dependency file `%s' is also the output file", dependency_file_name);
  if (dependency_file_name != nullptr && listing_filename != nullptr &&
      same_destination(dependency_file_name, listing_filename))
    drob_fatal("dependency file `%s' is also the listing file", dependency_file_name);
  const char *outputs[] = {out_file_name, listing_filename, dependency_file_name};
  for (const char *out : outputs) {
    struct stat out_st;
    if (out == nullptr || stat(out, &out_st) != 0 || !S_ISREG(out_st.st_mode)) continue;
    for (int i = 0; i < input_file_count; i++) {
      struct stat in_st;
      if (input_files[i][0] == '\0' || stat(input_files[i], &in_st) != 0) continue;
      if (in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino)
        drob_fatal("input file `%s' is also an output file", input_files[i]);
    }
  }
}

static void close_output_file(void) {
  // A fatal error while closing runs the exit hooks again.
  static bool closing;
  if (closing) return;
  closing = true;
  // An error after the object was judged (a listing or dependency file that
  // could not be written, a fatal error) fails the run as well.
  if (had_errors() > 0 && !flag_always_generate_output) keep_it = 0;
  output_file_close(out_file_name);
  if (!keep_it) output_file_remove(out_file_name);
}

static void dump_statistics(void) {
  long run_time = get_run_time() - start_time;
  fprintf(stderr, "%s: total time in assembly: %ld.%06ld\n", myname, run_time / 1000000,
          run_time % 1000000);
  char *lim = static_cast<char *>(sbrk(0));
  fprintf(stderr, "%s: data size %ld\n", myname, static_cast<long>(lim - start_sbrk));
  subsegs_print_statistics(stderr);
  write_print_statistics(stderr);
  symbol_print_statistics(stderr);
  read_print_statistics(stderr);
  i386_print_statistics(stderr);
}

// The expression callback of the macro processor.
int macro_expr(const char *emsg, size_t idx, sb *in, offsetT *val) {
  sb_terminate(in);
  char *hold = input_line_pointer;
  input_line_pointer = in->ptr + idx;
  expressionS ex;
  expression_and_evaluate(&ex);
  idx = static_cast<size_t>(input_line_pointer - in->ptr);
  input_line_pointer = hold;
  if (ex.X_op != O_constant) drob_bad("%s", emsg);
  *val = ex.X_add_number;
  return static_cast<int>(idx);
}

// The text sections' flags come from what the output format allows.
static void make_standard_sections(void) {
  need_pass_2 = 0;
  text_section = subseg_new(".text", 0);
  data_section = subseg_new(".data", 0);
  bss_section = subseg_new(".bss", 0);
  flagword applicable = stdoutput->xvec->section_flags;
  zel_set_section_flags(stdoutput, text_section,
                        applicable & (ALLOC | LOAD | RELOC | READONLY | CODE));
  zel_set_section_flags(stdoutput, data_section, applicable & (ALLOC | LOAD | RELOC | DATA));
  zel_set_section_flags(stdoutput, bss_section, applicable & ALLOC);
  seg_info(bss_section)->bss = 1;
  subseg_new(zel_abs_section_ptr->name, 0);
  subseg_new(zel_und_section_ptr->name, 0);
  reg_section = subseg_new("*YELM `reg' section*", 0);
  expr_section = subseg_new("*YELM `expr' section*", 0);
  subseg_set(text_section, 0);
}

static void define_defsyms(void) {
  while (defsyms != nullptr) {
    symbolS *sym = symbol_new(defsyms->name, absolute_section, defsyms->value, &zero_address_frag);
    // Volatile, so that .set may change it.
    S_SET_VOLATILE(sym);
    symbol_table_insert(sym);
    defsym_list *next = defsyms->next;
    free(defsyms->name);
    free(defsyms);
    defsyms = next;
  }
}

static void decide_output(void) {
  keep_it = 0;
  if (!seen_at_least_1_file()) return;
  write_object_file();
  int n_warns = had_warnings();
  int n_errs = had_errors();
  char warn_msg[50], err_msg[50];
  snprintf(warn_msg, sizeof warn_msg, n_warns == 1 ? "%d warning" : "%d warnings", n_warns);
  if (flag_fatal_warnings && n_warns != 0) {
    if (n_errs == 0) drob_bad("%s, treating warnings as errors", warn_msg);
    n_errs += n_warns;
  }
  // The errors reported, the one about the warnings included.
  int reported = had_errors();
  snprintf(err_msg, sizeof err_msg, reported == 1 ? "%d error" : "%d errors", reported);
  if (n_errs == 0)
    keep_it = 1;
  else if (flag_always_generate_output) {
    keep_it = 1;
    fprintf(stderr, "%s, %s, generating bad object file\n", err_msg, warn_msg);
  }
}

int drob_main(int argc, char **argv) {
  char **argv_orig = argv;
  start_time = get_run_time();
  start_sbrk = static_cast<char *>(sbrk(0));
  setlocale(LC_MESSAGES, "");
  setlocale(LC_CTYPE, "");

  myname = argv[0];
  xmalloc_set_program_name(myname);
  expandargv(&argc, &argv);
  // The expanded words live for the whole run (the listing prints them).
  static char **expanded_argv;
  expanded_argv = argv;
  argv_orig = expanded_argv;
  out_file_name = "a.out";
  hex_init();
  zel_init();
  zel_set_error_program_name(myname);

  parse_args(&argc, &argv);
  check_outputs_are_not_inputs();

  symbol_begin();
  frag_init();
  subsegs_begin();
  read_begin();
  input_scrub_begin();
  expr_begin();

  xatexit(close_output_file);
  if (flag_print_statistics) xatexit(dump_statistics);

  macro_init(flag_macro_alternate, flag_mri, 0, macro_expr);

  output_file_create(out_file_name);
  yelm_assert(stdoutput != nullptr);

  dot_symbol_init();
  dwarf2_init();

  local_symbol_make(".yelmversion.", absolute_section, 22700, &predefined_address_frag);

  define_defsyms();
  make_standard_sections();

  md_begin();
  this_format->begin();

  if (argc == 0) {
    read_a_source_file("");
  } else {
    for (int i = 0; i < argc; i++) read_a_source_file(argv[i]);
  }

  cond_finish_check(-1);

  if (flag_execstack || flag_noexecstack) {
    segT gnustack = subseg_new(".note.GNU-stack", 0);
    zel_set_section_flags(stdoutput, gnustack, READONLY | (flag_execstack ? CODE : 0));
  }

  dwarf2_finish();
  cfi_finish();

  decide_output();

  fflush(stderr);
  listing_print(listing_filename, argv_orig);
  input_scrub_end();

  if (had_errors() == 0) print_dependencies();
  xexit(had_errors() > 0 ? EXIT_FAILURE : EXIT_SUCCESS);
}
