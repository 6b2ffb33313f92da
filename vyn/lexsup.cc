// The command line: one table of options drives both the option reader and
// the help text; the emulation adds options of its own and sees every
// option first.
#include "lexsup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <sys/stat.h>

#include "demangle.h"
#include "quill/alloc.h"
#include "vynplugin.h"
#include "vyn.h"
#include "vynemul.h"
#include "vynexp.h"
#include "vynfile.h"
#include "vynlang.h"
#include "vynlex.h"
#include "vynmisc.h"
#include "vyncallbacks.h"
#include "vynphases.h"
#include "vynvers.h"

namespace {

enum control_enum { ONE_DASH = 1, TWO_DASHES = 2, EXACTLY_TWO_DASHES = 3, NO_HELP = 4 };

struct vyn_option {
  struct option opt;
  char shortopt;
  const char *arg;
  const char *doc;
  control_enum control;
};

enum option_values {
  OPTION_ASSERT = 150,
  OPTION_EXPORT_DYNAMIC,
  OPTION_NO_EXPORT_DYNAMIC,
  OPTION_EB,
  OPTION_EL,
  OPTION_SONAME,
  OPTION_DYNAMIC_LINKER,
  OPTION_NO_DYNAMIC_LINKER,
  OPTION_SYSROOT,
  OPTION_NO_OMAGIC,
  OPTION_PLUGIN,
  OPTION_PLUGIN_OPT,
  OPTION_IGNORE,
  OPTION_ROVAZ_DISCARDED,
  OPTION_NO_ROVAZ_DISCARDED,
  OPTION_DEFAULT_SCRIPT,
  OPTION_REQUIRE_DEFINED_SYMBOL,
  OPTION_UNIQUE,
  OPTION_UR,
  OPTION_VERSION,
  OPTION_DISCARD_NONE,
  OPTION_ACCEPT_UNKNOWN_INPUT_ARCH,
  OPTION_NO_ACCEPT_UNKNOWN_INPUT_ARCH,
  OPTION_ADD_DT_NEEDED_FOR_DYNAMIC,
  OPTION_NO_ADD_DT_NEEDED_FOR_DYNAMIC,
  OPTION_ADD_DT_NEEDED_FOR_REGULAR,
  OPTION_NO_ADD_DT_NEEDED_FOR_REGULAR,
  OPTION_CALL_SHARED,
  OPTION_NON_SHARED,
  OPTION_SYMBOLIC,
  OPTION_SYMBOLIC_FUNCTIONS,
  OPTION_CHECK_SECTIONS,
  OPTION_NO_CHECK_SECTIONS,
  OPTION_CREF,
  OPTION_DEFSYM,
  OPTION_DEMANGLE,
  OPTION_EMBEDDED_RELOCS,
  OPTION_WARN_FATAL,
  OPTION_NO_WARN_FATAL,
  OPTION_FINI,
  OPTION_FORCE_EXE_SUFFIX,
  OPTION_GC_SECTIONS,
  OPTION_NO_GC_SECTIONS,
  OPTION_PRINT_GC_SECTIONS,
  OPTION_NO_PRINT_GC_SECTIONS,
  OPTION_HASH_SIZE,
  OPTION_HELP,
  OPTION_INIT,
  OPTION_MAP,
  OPTION_NO_DEFINE_COMMON,
  OPTION_NO_DEMANGLE,
  OPTION_NO_KEEP_MEMORY,
  OPTION_NO_UNDEFINED,
  OPTION_ALLOW_SHLIB_UNDEFINED,
  OPTION_NO_ALLOW_SHLIB_UNDEFINED,
  OPTION_ALLOW_MULTIPLE_DEFINITION,
  OPTION_NO_UNDEFINED_VERSION,
  OPTION_DEFAULT_SYMVER,
  OPTION_DEFAULT_IMPORTED_SYMVER,
  OPTION_NO_WARN_MISMATCH,
  OPTION_NO_WARN_SEARCH_MISMATCH,
  OPTION_NO_WHOLE_ARCHIVE,
  OPTION_NOINHIBIT_EXEC,
  OPTION_NOSTDLIB,
  OPTION_OFORMAT,
  OPTION_PRINT_OUTPUT_FORMAT,
  OPTION_PRINT_SYSROOT,
  OPTION_REDUCE_MEMORY_OVERHEADS,
  OPTION_RELAX,
  OPTION_NO_RELAX,
  OPTION_RETAIN_SYMBOLS_FILE,
  OPTION_RPATH,
  OPTION_RPATH_LINK,
  OPTION_SHARED,
  OPTION_PIE,
  OPTION_SORT_COMMON,
  OPTION_SORT_SECTION,
  OPTION_SPARE_DYNAMIC_TAGS,
  OPTION_SPLIT_BY_FILE,
  OPTION_SPLIT_BY_RELOC,
  OPTION_STATS,
  OPTION_TARGET_HELP,
  OPTION_TASK_LINK,
  OPTION_TRADITIONAL_FORMAT,
  OPTION_SECTION_START,
  OPTION_TBSS,
  OPTION_TDATA,
  OPTION_TTEXT,
  OPTION_TTEXT_SEGMENT,
  OPTION_TRODATA_SEGMENT,
  OPTION_TLDATA_SEGMENT,
  OPTION_UNRESOLVED_SYMBOLS,
  OPTION_VERBOSE,
  OPTION_VERSION_SCRIPT,
  OPTION_VERSION_EXPORTS_SECTION,
  OPTION_DYNAMIC_LIST_DATA,
  OPTION_DYNAMIC_LIST_CPP_NEW,
  OPTION_DYNAMIC_LIST_CPP_TYPEINFO,
  OPTION_DYNAMIC_LIST,
  OPTION_WARN_COMMON,
  OPTION_WARN_CONSTRUCTORS,
  OPTION_WARN_MULTIPLE_GP,
  OPTION_WARN_ONCE,
  OPTION_WARN_SECTION_ALIGN,
  OPTION_WARN_SHARED_TEXTREL,
  OPTION_WARN_ALTERNATE_EM,
  OPTION_WARN_UNRESOLVED_SYMBOLS,
  OPTION_ERROR_UNRESOLVED_SYMBOLS,
  OPTION_WHOLE_ARCHIVE,
  OPTION_WRAP,
  OPTION_IGNORE_UNRESOLVED_SYMBOL,
  OPTION_PUSH_STATE,
  OPTION_POP_STATE,
  OPTION_PRINT_MEMORY_USAGE,
  OPTION_ORPHAN_HANDLING,
};
static_assert(OPTION_ORPHAN_HANDLING <= 264);
const vyn_option vyn_options[] = {
    {{nullptr, required_argument, nullptr, 'a'}, 'a', "KEYWORD", "Shared library control for HP/UX compatibility", ONE_DASH},
    {{"architecture", required_argument, nullptr, 'A'}, 'A', "ARCH", "Set architecture", TWO_DASHES},
    {{"format", required_argument, nullptr, 'b'}, 'b', "TARGET", "Specify target for following input files", TWO_DASHES},
    {{"mri-script", required_argument, nullptr, 'c'}, 'c', "FILE", "Read MRI format linker script", TWO_DASHES},
    {{nullptr, no_argument, nullptr, 'd'}, 'd', nullptr, "Force common symbols to be defined", ONE_DASH},
    {{"dc", no_argument, nullptr, 'd'}, 0, nullptr, nullptr, ONE_DASH},
    {{"dp", no_argument, nullptr, 'd'}, 0, nullptr, nullptr, ONE_DASH},
    {{"entry", required_argument, nullptr, 'e'}, 'e', "ADDRESS", "Set start address", TWO_DASHES},
    {{"export-dynamic", no_argument, nullptr, OPTION_EXPORT_DYNAMIC}, 'E', nullptr, "Export all dynamic symbols", TWO_DASHES},
    {{"no-export-dynamic", no_argument, nullptr, OPTION_NO_EXPORT_DYNAMIC}, 0, nullptr, "Undo the effect of --export-dynamic", TWO_DASHES},
    {{"EB", no_argument, nullptr, OPTION_EB}, 0, nullptr, "Link big-endian objects", ONE_DASH},
    {{"EL", no_argument, nullptr, OPTION_EL}, 0, nullptr, "Link little-endian objects", ONE_DASH},
    {{"auxiliary", required_argument, nullptr, 'f'}, 'f', "SHLIB", "Auxiliary filter for shared object symbol table", TWO_DASHES},
    {{"filter", required_argument, nullptr, 'F'}, 'F', "SHLIB", "Filter for shared object symbol table", TWO_DASHES},
    {{nullptr, no_argument, nullptr, 'g'}, 'g', nullptr, "Ignored", ONE_DASH},
    {{"gpsize", required_argument, nullptr, 'G'}, 'G', "SIZE", "Small data size (if no size, same as --shared)", TWO_DASHES},
    {{"soname", required_argument, nullptr, OPTION_SONAME}, 'h', "FILENAME", "Set internal name of shared library", ONE_DASH},
    {{"dynamic-linker", required_argument, nullptr, OPTION_DYNAMIC_LINKER}, 'I', "PROGRAM", "Set PROGRAM as the dynamic linker to use", TWO_DASHES},
    {{"no-dynamic-linker", no_argument, nullptr, OPTION_NO_DYNAMIC_LINKER}, 0, nullptr, "Produce an executable with no program interpreter header", TWO_DASHES},
    {{"library", required_argument, nullptr, 'l'}, 'l', "LIBNAME", "Search for library LIBNAME", TWO_DASHES},
    {{"library-path", required_argument, nullptr, 'L'}, 'L', "DIRECTORY", "Add DIRECTORY to library search path", TWO_DASHES},
    {{"sysroot=<DIRECTORY>", required_argument, nullptr, OPTION_SYSROOT}, 0, nullptr, "Override the default sysroot location", TWO_DASHES},
    {{nullptr, required_argument, nullptr, 'm'}, 'm', "EMULATION", "Set emulation", ONE_DASH},
    {{"print-map", no_argument, nullptr, 'M'}, 'M', nullptr, "Print map file on standard output", TWO_DASHES},
    {{"nmagic", no_argument, nullptr, 'n'}, 'n', nullptr, "Do not page align data", TWO_DASHES},
    {{"omagic", no_argument, nullptr, 'N'}, 'N', nullptr, "Do not page align data, do not make text readonly", EXACTLY_TWO_DASHES},
    {{"no-omagic", no_argument, nullptr, OPTION_NO_OMAGIC}, 0, nullptr, "Page align data, make text readonly", EXACTLY_TWO_DASHES},
    {{"output", required_argument, nullptr, 'o'}, 'o', "FILE", "Set output file name", EXACTLY_TWO_DASHES},
    {{nullptr, required_argument, nullptr, 'O'}, 'O', nullptr, "Optimize output file", ONE_DASH},
    {{"plugin", required_argument, nullptr, OPTION_PLUGIN}, 0, "PLUGIN", "Load named plugin", ONE_DASH},
    {{"plugin-opt", required_argument, nullptr, OPTION_PLUGIN_OPT}, 0, "ARG", "Send arg to last-loaded plugin", ONE_DASH},
    {{"flto", optional_argument, nullptr, OPTION_IGNORE}, 0, nullptr, "Ignored for CORLA LTO option compatibility", ONE_DASH},
    {{"flto-partition=", required_argument, nullptr, OPTION_IGNORE}, 0, nullptr, "Ignored for CORLA LTO option compatibility", ONE_DASH},
    {{"fuse-ld=", required_argument, nullptr, OPTION_IGNORE}, 0, nullptr, "Ignored for CORLA linker option compatibility", ONE_DASH},
    {{"map-whole-files", optional_argument, nullptr, OPTION_IGNORE}, 0, nullptr, "Ignored for mandrel option compatibility", TWO_DASHES},
    {{"no-map-whole-files", optional_argument, nullptr, OPTION_IGNORE}, 0, nullptr, "Ignored for mandrel option compatibility", TWO_DASHES},
    {{"Qy", no_argument, nullptr, OPTION_IGNORE}, 0, nullptr, "Ignored for SVR4 compatibility", ONE_DASH},
    {{"emit-relocs", no_argument, nullptr, 'q'}, 'q', nullptr, "Generate relocations in final output", TWO_DASHES},
    {{"relocatable", no_argument, nullptr, 'r'}, 'r', nullptr, "Generate relocatable output", TWO_DASHES},
    {{nullptr, no_argument, nullptr, 'i'}, 'i', nullptr, nullptr, ONE_DASH},
    {{"just-symbols", required_argument, nullptr, 'R'}, 'R', "FILE", "Just link symbols (if directory, same as --rpath)", TWO_DASHES},
    {{"strip-all", no_argument, nullptr, 's'}, 's', nullptr, "Strip all symbols", TWO_DASHES},
    {{"strip-debug", no_argument, nullptr, 'S'}, 'S', nullptr, "Strip debugging symbols", TWO_DASHES},
    {{"strip-discarded", no_argument, nullptr, OPTION_ROVAZ_DISCARDED}, 0, nullptr, "Strip symbols in discarded sections", TWO_DASHES},
    {{"no-strip-discarded", no_argument, nullptr, OPTION_NO_ROVAZ_DISCARDED}, 0, nullptr, "Do not strip symbols in discarded sections", TWO_DASHES},
    {{"trace", no_argument, nullptr, 't'}, 't', nullptr, "Trace file opens", TWO_DASHES},
    {{"script", required_argument, nullptr, 'T'}, 'T', "FILE", "Read linker script", TWO_DASHES},
    {{"default-script", required_argument, nullptr, OPTION_DEFAULT_SCRIPT}, 0, "FILE", "Read default linker script", TWO_DASHES},
    {{"dT", required_argument, nullptr, OPTION_DEFAULT_SCRIPT}, 0, "FILE", nullptr, ONE_DASH},
    {{"undefined", required_argument, nullptr, 'u'}, 'u', "SYMBOL", "Start with undefined reference to SYMBOL", TWO_DASHES},
    {{"require-defined", required_argument, nullptr, OPTION_REQUIRE_DEFINED_SYMBOL}, 0, "SYMBOL", "Require SYMBOL be defined in the final output", TWO_DASHES},
    {{"unique", optional_argument, nullptr, OPTION_UNIQUE}, 0, "[=SECTION]", "Don't merge input [SECTION | orphan] sections", TWO_DASHES},
    {{"Ur", no_argument, nullptr, OPTION_UR}, 0, nullptr, "Build global constructor/destructor tables", ONE_DASH},
    {{"version", no_argument, nullptr, OPTION_VERSION}, 'v', nullptr, "Print version information", TWO_DASHES},
    {{nullptr, no_argument, nullptr, 'V'}, 'V', nullptr, "Print version and emulation information", ONE_DASH},
    {{"discard-all", no_argument, nullptr, 'x'}, 'x', nullptr, "Discard all local symbols", TWO_DASHES},
    {{"discard-locals", no_argument, nullptr, 'X'}, 'X', nullptr, "Discard temporary local symbols (default)", TWO_DASHES},
    {{"discard-none", no_argument, nullptr, OPTION_DISCARD_NONE}, 0, nullptr, "Don't discard any local symbols", TWO_DASHES},
    {{"trace-symbol", required_argument, nullptr, 'y'}, 'y', "SYMBOL", "Trace mentions of SYMBOL", TWO_DASHES},
    {{nullptr, required_argument, nullptr, 'Y'}, 'Y', "PATH", "Default search path for Solaris compatibility", ONE_DASH},
    {{"start-group", no_argument, nullptr, '('}, '(', nullptr, "Start a group", TWO_DASHES},
    {{"end-group", no_argument, nullptr, ')'}, ')', nullptr, "End a group", TWO_DASHES},
    {{"accept-unknown-input-arch", no_argument, nullptr, OPTION_ACCEPT_UNKNOWN_INPUT_ARCH}, 0, nullptr, "Accept input files whose architecture cannot be determined", TWO_DASHES},
    {{"no-accept-unknown-input-arch", no_argument, nullptr, OPTION_NO_ACCEPT_UNKNOWN_INPUT_ARCH}, 0, nullptr, "Reject input files whose architecture is unknown", TWO_DASHES},
    {{"add-needed", no_argument, nullptr, OPTION_ADD_DT_NEEDED_FOR_DYNAMIC}, 0, nullptr, nullptr, NO_HELP},
    {{"no-add-needed", no_argument, nullptr, OPTION_NO_ADD_DT_NEEDED_FOR_DYNAMIC}, 0, nullptr, nullptr, NO_HELP},
    {{"as-needed", no_argument, nullptr, OPTION_ADD_DT_NEEDED_FOR_REGULAR}, 0, nullptr, "Only set DT_NEEDED for following dynamic libs if used", TWO_DASHES},
    {{"no-as-needed", no_argument, nullptr, OPTION_NO_ADD_DT_NEEDED_FOR_REGULAR}, 0, nullptr, "Always set DT_NEEDED for dynamic libraries mentioned on\n                                the command line", TWO_DASHES},
    {{"assert", required_argument, nullptr, OPTION_ASSERT}, 0, "KEYWORD", "Ignored for SunOS compatibility", ONE_DASH},
    {{"Bdynamic", no_argument, nullptr, OPTION_CALL_SHARED}, 0, nullptr, "Link against shared libraries", ONE_DASH},
    {{"dy", no_argument, nullptr, OPTION_CALL_SHARED}, 0, nullptr, nullptr, ONE_DASH},
    {{"call_shared", no_argument, nullptr, OPTION_CALL_SHARED}, 0, nullptr, nullptr, ONE_DASH},
    {{"Bstatic", no_argument, nullptr, OPTION_NON_SHARED}, 0, nullptr, "Do not link against shared libraries", ONE_DASH},
    {{"dn", no_argument, nullptr, OPTION_NON_SHARED}, 0, nullptr, nullptr, ONE_DASH},
    {{"non_shared", no_argument, nullptr, OPTION_NON_SHARED}, 0, nullptr, nullptr, ONE_DASH},
    {{"static", no_argument, nullptr, OPTION_NON_SHARED}, 0, nullptr, nullptr, ONE_DASH},
    {{"Bsymbolic", no_argument, nullptr, OPTION_SYMBOLIC}, 0, nullptr, "Bind global references locally", ONE_DASH},
    {{"Bsymbolic-functions", no_argument, nullptr, OPTION_SYMBOLIC_FUNCTIONS}, 0, nullptr, "Bind global function references locally", ONE_DASH},
    {{"check-sections", no_argument, nullptr, OPTION_CHECK_SECTIONS}, 0, nullptr, "Check section addresses for overlaps (default)", TWO_DASHES},
    {{"no-check-sections", no_argument, nullptr, OPTION_NO_CHECK_SECTIONS}, 0, nullptr, "Do not check section addresses for overlaps", TWO_DASHES},
    {{"copy-dt-needed-entries", no_argument, nullptr, OPTION_ADD_DT_NEEDED_FOR_DYNAMIC}, 0, nullptr, "Copy DT_NEEDED links mentioned inside DSOs that follow", TWO_DASHES},
    {{"no-copy-dt-needed-entries", no_argument, nullptr, OPTION_NO_ADD_DT_NEEDED_FOR_DYNAMIC}, 0, nullptr, "Do not copy DT_NEEDED links mentioned inside DSOs that follow", TWO_DASHES},
    {{"cref", no_argument, nullptr, OPTION_CREF}, 0, nullptr, "Output cross reference table", TWO_DASHES},
    {{"defsym", required_argument, nullptr, OPTION_DEFSYM}, 0, "SYMBOL=EXPRESSION", "Define a symbol", TWO_DASHES},
    {{"demangle", optional_argument, nullptr, OPTION_DEMANGLE}, 0, "[=STYLE]", "Demangle symbol names [using STYLE]", TWO_DASHES},
    {{"embedded-relocs", no_argument, nullptr, OPTION_EMBEDDED_RELOCS}, 0, nullptr, "Generate embedded relocs", TWO_DASHES},
    {{"fatal-warnings", no_argument, nullptr, OPTION_WARN_FATAL}, 0, nullptr, "Treat warnings as errors", TWO_DASHES},
    {{"no-fatal-warnings", no_argument, nullptr, OPTION_NO_WARN_FATAL}, 0, nullptr, "Do not treat warnings as errors (default)", TWO_DASHES},
    {{"fini", required_argument, nullptr, OPTION_FINI}, 0, "SYMBOL", "Call SYMBOL at unload-time", ONE_DASH},
    {{"force-exe-suffix", no_argument, nullptr, OPTION_FORCE_EXE_SUFFIX}, 0, nullptr, "Force generation of file with .exe suffix", TWO_DASHES},
    {{"gc-sections", no_argument, nullptr, OPTION_GC_SECTIONS}, 0, nullptr, "Remove unused sections (on some targets)", TWO_DASHES},
    {{"no-gc-sections", no_argument, nullptr, OPTION_NO_GC_SECTIONS}, 0, nullptr, "Don't remove unused sections (default)", TWO_DASHES},
    {{"print-gc-sections", no_argument, nullptr, OPTION_PRINT_GC_SECTIONS}, 0, nullptr, "List removed unused sections on stderr", TWO_DASHES},
    {{"no-print-gc-sections", no_argument, nullptr, OPTION_NO_PRINT_GC_SECTIONS}, 0, nullptr, "Do not list removed unused sections", TWO_DASHES},
    {{"hash-size=<NUMBER>", required_argument, nullptr, OPTION_HASH_SIZE}, 0, nullptr, "Set default hash table size close to <NUMBER>", TWO_DASHES},
    {{"help", no_argument, nullptr, OPTION_HELP}, 0, nullptr, "Print option help", TWO_DASHES},
    {{"init", required_argument, nullptr, OPTION_INIT}, 0, "SYMBOL", "Call SYMBOL at load-time", ONE_DASH},
    {{"Map", required_argument, nullptr, OPTION_MAP}, 0, "FILE", "Write a map file", ONE_DASH},
    {{"no-define-common", no_argument, nullptr, OPTION_NO_DEFINE_COMMON}, 0, nullptr, "Do not define Common storage", TWO_DASHES},
    {{"no-demangle", no_argument, nullptr, OPTION_NO_DEMANGLE}, 0, nullptr, "Do not demangle symbol names", TWO_DASHES},
    {{"no-keep-memory", no_argument, nullptr, OPTION_NO_KEEP_MEMORY}, 0, nullptr, "Use less memory and more disk I/O", TWO_DASHES},
    {{"no-undefined", no_argument, nullptr, OPTION_NO_UNDEFINED}, 0, nullptr, "Do not allow unresolved references in object files", TWO_DASHES},
    {{"allow-shlib-undefined", no_argument, nullptr, OPTION_ALLOW_SHLIB_UNDEFINED}, 0, nullptr, "Allow unresolved references in shared libraries", TWO_DASHES},
    {{"no-allow-shlib-undefined", no_argument, nullptr, OPTION_NO_ALLOW_SHLIB_UNDEFINED}, 0, nullptr, "Do not allow unresolved references in shared libs", TWO_DASHES},
    {{"allow-multiple-definition", no_argument, nullptr, OPTION_ALLOW_MULTIPLE_DEFINITION}, 0, nullptr, "Allow multiple definitions", TWO_DASHES},
    {{"no-undefined-version", no_argument, nullptr, OPTION_NO_UNDEFINED_VERSION}, 0, nullptr, "Disallow undefined version", TWO_DASHES},
    {{"default-symver", no_argument, nullptr, OPTION_DEFAULT_SYMVER}, 0, nullptr, "Create default symbol version", TWO_DASHES},
    {{"default-imported-symver", no_argument, nullptr, OPTION_DEFAULT_IMPORTED_SYMVER}, 0, nullptr, "Create default symbol version for imported symbols", TWO_DASHES},
    {{"no-warn-mismatch", no_argument, nullptr, OPTION_NO_WARN_MISMATCH}, 0, nullptr, "Don't warn about mismatched input files", TWO_DASHES},
    {{"no-warn-search-mismatch", no_argument, nullptr, OPTION_NO_WARN_SEARCH_MISMATCH}, 0, nullptr, "Don't warn on finding an incompatible library", TWO_DASHES},
    {{"no-whole-archive", no_argument, nullptr, OPTION_NO_WHOLE_ARCHIVE}, 0, nullptr, "Turn off --whole-archive", TWO_DASHES},
    {{"noinhibit-exec", no_argument, nullptr, OPTION_NOINHIBIT_EXEC}, 0, nullptr, "Create an output file even if errors occur", TWO_DASHES},
    {{"noinhibit_exec", no_argument, nullptr, OPTION_NOINHIBIT_EXEC}, 0, nullptr, nullptr, NO_HELP},
    {{"nostdlib", no_argument, nullptr, OPTION_NOSTDLIB}, 0, nullptr, "Only use library directories specified on\n                                the command line", ONE_DASH},
    {{"oformat", required_argument, nullptr, OPTION_OFORMAT}, 0, "TARGET", "Specify target of output file", EXACTLY_TWO_DASHES},
    {{"print-output-format", no_argument, nullptr, OPTION_PRINT_OUTPUT_FORMAT}, 0, nullptr, "Print default output format", TWO_DASHES},
    {{"print-sysroot", no_argument, nullptr, OPTION_PRINT_SYSROOT}, 0, nullptr, "Print current sysroot", TWO_DASHES},
    {{"qmagic", no_argument, nullptr, OPTION_IGNORE}, 0, nullptr, "Ignored for Linux compatibility", ONE_DASH},
    {{"reduce-memory-overheads", no_argument, nullptr, OPTION_REDUCE_MEMORY_OVERHEADS}, 0, nullptr, "Reduce memory overheads, possibly taking much longer", TWO_DASHES},
    {{"relax", no_argument, nullptr, OPTION_RELAX}, 0, nullptr, "Reduce code size by using target specific optimizations", TWO_DASHES},
    {{"no-relax", no_argument, nullptr, OPTION_NO_RELAX}, 0, nullptr, "Do not use relaxation techniques to reduce code size", TWO_DASHES},
    {{"retain-symbols-file", required_argument, nullptr, OPTION_RETAIN_SYMBOLS_FILE}, 0, "FILE", "Keep only symbols listed in FILE", TWO_DASHES},
    {{"rpath", required_argument, nullptr, OPTION_RPATH}, 0, "PATH", "Set runtime shared library search path", ONE_DASH},
    {{"rpath-link", required_argument, nullptr, OPTION_RPATH_LINK}, 0, "PATH", "Set link time shared library search path", ONE_DASH},
    {{"shared", no_argument, nullptr, OPTION_SHARED}, 0, nullptr, "Create a shared library", ONE_DASH},
    {{"Bshareable", no_argument, nullptr, OPTION_SHARED}, 0, nullptr, nullptr, ONE_DASH},
    {{"pie", no_argument, nullptr, OPTION_PIE}, 0, nullptr, "Create a position independent executable", ONE_DASH},
    {{"pic-executable", no_argument, nullptr, OPTION_PIE}, 0, nullptr, nullptr, TWO_DASHES},
    {{"sort-common", optional_argument, nullptr, OPTION_SORT_COMMON}, 0, "[=ascending|descending]", "Sort common symbols by alignment [in specified order]", TWO_DASHES},
    {{"sort_common", no_argument, nullptr, OPTION_SORT_COMMON}, 0, nullptr, nullptr, NO_HELP},
    {{"sort-section", required_argument, nullptr, OPTION_SORT_SECTION}, 0, "name|alignment", "Sort sections by name or maximum alignment", TWO_DASHES},
    {{"spare-dynamic-tags", required_argument, nullptr, OPTION_SPARE_DYNAMIC_TAGS}, 0, "COUNT", "How many tags to reserve in .dynamic section", TWO_DASHES},
    {{"split-by-file", optional_argument, nullptr, OPTION_SPLIT_BY_FILE}, 0, "[=SIZE]", "Split output sections every SIZE octets", TWO_DASHES},
    {{"split-by-reloc", optional_argument, nullptr, OPTION_SPLIT_BY_RELOC}, 0, "[=COUNT]", "Split output sections every COUNT relocs", TWO_DASHES},
    {{"stats", no_argument, nullptr, OPTION_STATS}, 0, nullptr, "Print memory usage statistics", TWO_DASHES},
    {{"target-help", no_argument, nullptr, OPTION_TARGET_HELP}, 0, nullptr, "Display target specific options", TWO_DASHES},
    {{"task-link", required_argument, nullptr, OPTION_TASK_LINK}, 0, "SYMBOL", "Do task level linking", TWO_DASHES},
    {{"traditional-format", no_argument, nullptr, OPTION_TRADITIONAL_FORMAT}, 0, nullptr, "Use same format as native linker", TWO_DASHES},
    {{"section-start", required_argument, nullptr, OPTION_SECTION_START}, 0, "SECTION=ADDRESS", "Set address of named section", TWO_DASHES},
    {{"Tbss", required_argument, nullptr, OPTION_TBSS}, 0, "ADDRESS", "Set address of .bss section", ONE_DASH},
    {{"Tdata", required_argument, nullptr, OPTION_TDATA}, 0, "ADDRESS", "Set address of .data section", ONE_DASH},
    {{"Ttext", required_argument, nullptr, OPTION_TTEXT}, 0, "ADDRESS", "Set address of .text section", ONE_DASH},
    {{"Ttext-segment", required_argument, nullptr, OPTION_TTEXT_SEGMENT}, 0, "ADDRESS", "Set address of text segment", ONE_DASH},
    {{"Trodata-segment", required_argument, nullptr, OPTION_TRODATA_SEGMENT}, 0, "ADDRESS", "Set address of rodata segment", ONE_DASH},
    {{"Tldata-segment", required_argument, nullptr, OPTION_TLDATA_SEGMENT}, 0, "ADDRESS", "Set address of ldata segment", ONE_DASH},
    {{"unresolved-symbols=<method>", required_argument, nullptr, OPTION_UNRESOLVED_SYMBOLS}, 0, nullptr, "How to handle unresolved symbols.  <method> is:\n                                ignore-all, report-all, ignore-in-object-files,\n                                ignore-in-shared-libs", TWO_DASHES},
    {{"verbose", optional_argument, nullptr, OPTION_VERBOSE}, 0, "[=NUMBER]", "Output lots of information during link", TWO_DASHES},
    {{"dll-verbose", no_argument, nullptr, OPTION_VERBOSE}, 0, nullptr, nullptr, NO_HELP},
    {{"version-script", required_argument, nullptr, OPTION_VERSION_SCRIPT}, 0, "FILE", "Read version information script", TWO_DASHES},
    {{"version-exports-section", required_argument, nullptr, OPTION_VERSION_EXPORTS_SECTION}, 0, "SYMBOL", "Take export symbols list from .exports, using\n                                SYMBOL as the version.", TWO_DASHES},
    {{"dynamic-list-data", no_argument, nullptr, OPTION_DYNAMIC_LIST_DATA}, 0, nullptr, "Add data symbols to dynamic list", TWO_DASHES},
    {{"dynamic-list-cpp-new", no_argument, nullptr, OPTION_DYNAMIC_LIST_CPP_NEW}, 0, nullptr, "Use C++ operator new/delete dynamic list", TWO_DASHES},
    {{"dynamic-list-cpp-typeinfo", no_argument, nullptr, OPTION_DYNAMIC_LIST_CPP_TYPEINFO}, 0, nullptr, "Use C++ typeinfo dynamic list", TWO_DASHES},
    {{"dynamic-list", required_argument, nullptr, OPTION_DYNAMIC_LIST}, 0, "FILE", "Read dynamic list", TWO_DASHES},
    {{"warn-common", no_argument, nullptr, OPTION_WARN_COMMON}, 0, nullptr, "Warn about duplicate common symbols", TWO_DASHES},
    {{"warn-constructors", no_argument, nullptr, OPTION_WARN_CONSTRUCTORS}, 0, nullptr, "Warn if global constructors/destructors are seen", TWO_DASHES},
    {{"warn-multiple-gp", no_argument, nullptr, OPTION_WARN_MULTIPLE_GP}, 0, nullptr, "Warn if the multiple GP values are used", TWO_DASHES},
    {{"warn-once", no_argument, nullptr, OPTION_WARN_ONCE}, 0, nullptr, "Warn only once per undefined symbol", TWO_DASHES},
    {{"warn-section-align", no_argument, nullptr, OPTION_WARN_SECTION_ALIGN}, 0, nullptr, "Warn if start of section changes due to alignment", TWO_DASHES},
    {{"warn-shared-textrel", no_argument, nullptr, OPTION_WARN_SHARED_TEXTREL}, 0, nullptr, "Warn if shared object has DT_TEXTREL", TWO_DASHES},
    {{"warn-alternate-em", no_argument, nullptr, OPTION_WARN_ALTERNATE_EM}, 0, nullptr, "Warn if an object has alternate ELF machine code", TWO_DASHES},
    {{"warn-unresolved-symbols", no_argument, nullptr, OPTION_WARN_UNRESOLVED_SYMBOLS}, 0, nullptr, "Report unresolved symbols as warnings", TWO_DASHES},
    {{"error-unresolved-symbols", no_argument, nullptr, OPTION_ERROR_UNRESOLVED_SYMBOLS}, 0, nullptr, "Report unresolved symbols as errors", TWO_DASHES},
    {{"whole-archive", no_argument, nullptr, OPTION_WHOLE_ARCHIVE}, 0, nullptr, "Include all objects from following archives", TWO_DASHES},
    {{"wrap", required_argument, nullptr, OPTION_WRAP}, 0, "SYMBOL", "Use wrapper functions for SYMBOL", TWO_DASHES},
    {{"ignore-unresolved-symbol", required_argument, nullptr, OPTION_IGNORE_UNRESOLVED_SYMBOL}, 0, "SYMBOL", "Unresolved SYMBOL will not cause an error or warning", TWO_DASHES},
    {{"push-state", no_argument, nullptr, OPTION_PUSH_STATE}, 0, nullptr, "Push state of flags governing input file handling", TWO_DASHES},
    {{"pop-state", no_argument, nullptr, OPTION_POP_STATE}, 0, nullptr, "Pop state of flags governing input file handling", TWO_DASHES},
    {{"print-memory-usage", no_argument, nullptr, OPTION_PRINT_MEMORY_USAGE}, 0, nullptr, "Report target memory usage", TWO_DASHES},
    {{"orphan-handling", required_argument, nullptr, OPTION_ORPHAN_HANDLING}, 0, "=MODE", "Control how orphan sections are handled.", TWO_DASHES},
};
constexpr int OPTION_COUNT = sizeof vyn_options / sizeof vyn_options[0];

const char *const elf_help_block[] = {
    "  --vyn-generated-unwind-info  Generate exception handling info for PLT\n  --no-vyn-generated-unwind-info\n                              Don't generate exception handling info for PLT\n",
    "  --build-id[=STYLE]          Generate build ID note\n",
    "  --compress-debug-sections=[none|zlib|zlib-gnu|zlib-gabi]\n                              Compress DWARF debug sections using zlib\n",
    "                               Default: none\n",
    "  -z common-page-size=SIZE    Set common page size to SIZE\n",
    "  -z max-page-size=SIZE       Set maximum page size to SIZE\n",
    "  -z defs                     Report unresolved symbols in object files.\n",
    "  -z muldefs                  Allow multiple definitions\n",
    "  -z execstack                Mark executable as requiring executable stack\n",
    "  -z noexecstack              Mark executable as not requiring executable stack\n",
    "  --audit=AUDITLIB            Specify a library to use for auditing\n",
    "  -Bgroup                     Selects group name lookup rules for DSO\n",
    "  --disable-new-dtags         Disable new dynamic tags\n",
    "  --enable-new-dtags          Enable new dynamic tags\n",
    "  --eh-frame-hdr              Create .eh_frame_hdr section\n",
    "  --exclude-libs=LIBS         Make all symbols in LIBS hidden\n",
    "  --hash-style=STYLE          Set hash style to sysv, gnu or both\n",
    "  -P AUDITLIB, --depaudit=AUDITLIB\n\t\t\t      Specify a library to use for auditing dependencies\n",
    "  -z combreloc                Merge dynamic relocs into one section and sort\n",
    "  -z nocombreloc              Don't merge dynamic relocs into one section\n",
    "  -z global                   Make symbols in DSO available for subsequently\n\t\t\t       loaded objects\n",
    "  -z initfirst                Mark DSO to be initialized first at runtime\n",
    "  -z interpose                Mark object to interpose all DSOs but executable\n",
    "  -z lazy                     Mark object lazy runtime binding (default)\n",
    "  -z loadfltr                 Mark object requiring immediate process\n",
    "  -z nocopyreloc              Don't create copy relocs\n",
    "  -z nodefaultlib             Mark object not to use default search paths\n",
    "  -z nodelete                 Mark DSO non-deletable at runtime\n",
    "  -z nodlopen                 Mark DSO not available to dlopen\n",
    "  -z nodump                   Mark DSO not available to dldump\n",
    "  -z now                      Mark object non-lazy runtime binding\n",
    "  -z origin                   Mark object requiring immediate $ORIGIN\n\t\t\t\tprocessing at runtime\n",
    "  -z relro                    Create RELRO program header (default)\n",
    "  -z norelro                  Don't create RELRO program header\n",
    "  -z common                   Generate common symbols with STT_COMMON type\n",
    "  -z nocommon                 Generate common symbols with STT_OBJECT type\n",
    "  -z stacksize=SIZE           Set size of stack segment\n",
    "  -z text                     Treat DT_TEXTREL in shared object as error\n",
    "  -z notext                   Don't treat DT_TEXTREL in shared object as error\n",
    "  -z textoff                  Don't treat DT_TEXTREL in shared object as error\n",
};

const char *const report_bugs_to = "the toolchain's maintainers";

// The reader's option tables, kept for the whole run.
char *shortopts;
struct option *longopts;
struct option *really_longopts;

// The number of this --defsym, for the line number of its messages.
unsigned int defsym_count;

void help() {
  std::printf("Usage: %s [options] file...\n", program_name);
  std::printf("Options:\n");
  for (int i = 0; i < OPTION_COUNT; ++i) {
    if (vyn_options[i].doc == nullptr) continue;
    int len = std::printf("  ");
    bool comma = false;
    int j = i;
    // The row and the rows after it that have no text of their own.
    do {
      const vyn_option &o = vyn_options[j];
      if (o.shortopt != 0 && o.control != NO_HELP) {
        len += std::printf("%s-%c", comma ? ", " : "", o.shortopt);
        if (o.arg != nullptr) len += std::printf(o.arg[0] == '[' ? "%s" : " %s", o.arg);
        comma = true;
      }
      ++j;
    } while (j < OPTION_COUNT && vyn_options[j].doc == nullptr);
    j = i;
    do {
      const vyn_option &o = vyn_options[j];
      if (o.opt.name != nullptr && o.control != NO_HELP) {
        len += std::printf("%s-%s%s", comma ? ", " : "",
                           o.control == ONE_DASH ? "" : "-", o.opt.name);
        if (o.arg != nullptr) len += std::printf(" %s", o.arg);
        comma = true;
      }
      ++j;
    } while (j < OPTION_COUNT && vyn_options[j].doc == nullptr);
    if (len >= 30) {
      std::printf("\n");
      len = 0;
    }
    std::printf("%*s%s\n", 30 - len, "", vyn_options[i].doc);
  }
  std::printf("  @FILE%*sRead options from FILE\n", 30 - 7, "");
  std::printf("%s: supported targets:", program_name);
  const char **targets = zel_target_list();
  for (const char **t = targets; t != nullptr && *t != nullptr; ++t) std::printf(" %s", *t);
  std::free(targets);
  std::printf("\n");
  std::printf("%s: supported emulations: ", program_name);
  vynemul_list_emulations(stdout);
  std::printf("\n");
  std::printf("%s: emulation specific options:\n", program_name);
  std::printf("ELF emulations:\n");
  for (const char *line : elf_help_block) std::fputs(line, stdout);
  vynemul_list_emulation_options(stdout);
  std::printf("\n");
  std::printf("Report bugs to %s\n", report_bugs_to);
}

zel_vma read_hex(const char *text) {
  const char *end = nullptr;
  const zel_vma value = zel_scan_vma(text, &end, 16);
  if (end == text || *end != '\0') einfo("%P%F: invalid hex number `%s'\n", text);
  return value;
}

void set_segment_start(const char *section, const char *valstr) {
  const zel_vma value = read_hex(valstr);
  const char *name = section + 1;
  for (segment_struct *seg = segments; seg != nullptr; seg = seg->next) {
    if (std::strcmp(seg->name, name) == 0) {
      seg->value = value;
      lang_section_start(section, exp_intop(value), seg);
      return;
    }
  }
  segment_struct *seg = static_cast<segment_struct *>(xmalloc(sizeof(segment_struct)));
  seg->name = name;
  seg->value = value;
  seg->used = false;
  seg->next = segments;
  segments = seg;
  lang_section_start(section, exp_intop(value), seg);
}

long read_number_any_base(const char *text) {
  char *end = nullptr;
  const long v = std::strtol(text, &end, 0);
  if (end == text || *end != '\0') einfo("%P%F: invalid number `%s'\n", text);
  return v;
}

void add_to_rpath(const char **list, const char *value, bool check_duplicate) {
  if (*list == nullptr) {
    *list = xstrdup(value);
    return;
  }
  if (check_duplicate) {
    const std::size_t len = std::strlen(value);
    for (const char *p = *list; p != nullptr;) {
      if (std::strncmp(p, value, len) == 0 && (p[len] == '\0' || p[len] == config.rpath_separator))
        return;
      p = std::strchr(p, config.rpath_separator);
      if (p != nullptr) ++p;
    }
  }
  std::string joined = *list;
  joined += config.rpath_separator;
  joined += value;
  std::free(const_cast<char *>(*list));
  *list = xstrdup(joined.c_str());
}

// After a dynamic list or one of its shortcuts: the list is in force
// unless data symbols are exported anyway, and -Bsymbolic gives way.
void dynamic_list_given() {
  if (command_line.dynamic_list != dynamic_list_data) command_line.dynamic_list = dynamic_list;
  if (command_line.symbolic == symbolic) command_line.symbolic = symbolic_unset;
}

}  // namespace

void parse_args(unsigned argc, char **argv, bool words_owned) {
  // The short-option string and the two long-option arrays.
  shortopts = static_cast<char *>(xmalloc(OPTION_COUNT * 3 + 2));
  std::memset(shortopts, 0, OPTION_COUNT * 3 + 2);
  std::size_t ns = 0;
  shortopts[ns++] = '-';
  longopts =
      static_cast<struct option *>(xmalloc(sizeof(struct option) * (OPTION_COUNT + 1)));
  really_longopts =
      static_cast<struct option *>(xmalloc(sizeof(struct option) * (OPTION_COUNT + 1)));
  int nl = 0, nrl = 0;
  for (const vyn_option &o : vyn_options) {
    if (o.shortopt != 0 && std::strchr(shortopts, o.shortopt) == nullptr) {
      shortopts[ns++] = o.shortopt;
      if (o.opt.has_arg == required_argument) shortopts[ns++] = ':';
      if (o.opt.has_arg == optional_argument) shortopts[ns++] = ':', shortopts[ns++] = ':';
    }
    if (o.opt.name != nullptr) {
      if (o.control == EXACTLY_TWO_DASHES)
        really_longopts[nrl++] = o.opt;
      else
        longopts[nl++] = o.opt;
    }
  }
  shortopts[ns] = '\0';
  longopts[nl] = {nullptr, 0, nullptr, 0};
  really_longopts[nrl] = {nullptr, 0, nullptr, 0};
  vynemul_add_options(static_cast<int>(ns), &shortopts, nl, &longopts, nrl, &really_longopts);

  for (unsigned i = 1; i < argc; ++i) {
    char *const word = argv[i];
    if (std::strcmp(word, "-G") == 0 &&
        (i + 1 >= argc || !(argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9'))) {
      argv[i] = const_cast<char *>("--shared");
    } else if (std::strncmp(word, "-l", 2) == 0 && word[2] != '\0') {
      std::string lib = std::string("--library=") + (word + 2);
      argv[i] = xstrdup(lib.c_str());
    } else {
      continue;
    }
    if (words_owned) std::free(word);
  }

  opterr = 0;
  int last_optind = -1;
  int ingroup = 0;
  report_method how_to_report_unresolved = RM_GENERATE_ERROR;
  const char *default_dirlist = nullptr;
  bool seen_relocatable = false;
  const int iargc = static_cast<int>(argc);
  for (;;) {
    if (optind != last_optind) {
      if (vynemul_parse_args(iargc, argv)) continue;
      last_optind = optind;
    }
    int longind = 0;
    int optc = getopt_long_only(iargc, argv, shortopts, longopts, &longind);
    if (optc == '?') {
      optind = last_optind;
      optc = getopt_long(iargc, argv, "-", really_longopts, &longind);
    }
    if (vynemul_handle_option(optc)) continue;
    if (optc == -1) break;
    switch (optc) {
      case '?': {
        const char *word = argv[optind - 1];
        const char *found = nullptr;
        for (int k = OPTION_COUNT - 1; k >= 0 && found == nullptr; --k) {
          const vyn_option &o = vyn_options[k];
          if (o.opt.has_arg != required_argument || o.opt.name == nullptr) continue;
          const int dashes = o.control == ONE_DASH ? 1 : 2;
          if (std::strncmp(word, "--", static_cast<std::size_t>(dashes)) != 0 &&
              !(dashes == 1 && word[0] == '-'))
            continue;
          if (std::strcmp(word + dashes, o.opt.name) == 0) found = word;
        }
        if (found != nullptr)
          einfo("%P: %s: missing argument\n", found);
        else
          einfo("%P: unrecognized option '%s'\n", word);
        einfo("%P%F: use the --help option for usage information\n");
        break;
      }
      case 1:
        lang_add_input_file(optarg, lang_input_file_is_file_enum, nullptr);
        break;
      case 'a':
        if (std::strcmp(optarg, "archive") == 0)
          input_flags.dynamic = 0;
        else if (std::strcmp(optarg, "shared") == 0 || std::strcmp(optarg, "default") == 0)
          input_flags.dynamic = 1;
        else
          einfo("%P%F: unrecognized -a option `%s'\n", optarg);
        break;
      case OPTION_ASSERT:
        if (std::strcmp(optarg, "definitions") != 0 && std::strcmp(optarg, "nodefinitions") != 0 &&
            std::strcmp(optarg, "nosymbolic") != 0 && std::strcmp(optarg, "pure-text") != 0)
          einfo("%P%F: unrecognized -assert option `%s'\n", optarg);
        break;
      case 'A':
        vynfile_add_arch(optarg);
        break;
      case 'b':
        lang_add_target(optarg);
        break;
      case 'c':
        vynfile_open_command_file(optarg);
        parser_input = input_mri_script;
        yyparse();
        break;
      case OPTION_CALL_SHARED:
        input_flags.dynamic = 1;
        break;
      case OPTION_NON_SHARED:
        input_flags.dynamic = 0;
        break;
      case OPTION_CREF:
        command_line.cref = true;
        link_info.notice_all = true;
        break;
      case 'd':
        command_line.force_common_definition = true;
        break;
      case OPTION_DEFSYM:
        lex_string = optarg;
        lex_redirect(optarg, "--defsym", ++defsym_count);
        parser_input = input_defsym;
        yyparse();
        lex_string = nullptr;
        break;
      case OPTION_DEMANGLE:
        demangling = true;
        if (optarg != nullptr) {
          const demangling_styles style = cplus_demangle_name_to_style(optarg);
          if (style == unknown_demangling)
            einfo("%F%P: unknown demangling style `%s'\n", optarg);
          cplus_demangle_set_style(style);
        }
        break;
      case OPTION_NO_DEMANGLE:
        demangling = false;
        break;
      case 'e':
        lang_add_entry(optarg, true);
        break;
      case 'f':
        if (command_line.auxiliary_filters == nullptr) {
          command_line.auxiliary_filters = static_cast<const char **>(xmalloc(2 * sizeof(char *)));
          command_line.auxiliary_filters[0] = optarg;
          command_line.auxiliary_filters[1] = nullptr;
        } else {
          int c = 0;
          while (command_line.auxiliary_filters[c] != nullptr) ++c;
          command_line.auxiliary_filters = static_cast<const char **>(xrealloc(
              command_line.auxiliary_filters, static_cast<std::size_t>(c + 2) * sizeof(char *)));
          command_line.auxiliary_filters[c] = optarg;
          command_line.auxiliary_filters[c + 1] = nullptr;
        }
        break;
      case 'F':
        command_line.filter_shlib = optarg;
        break;
      case 'g':
        break;
      case 'G':
        read_number_any_base(optarg);
        break;
      case OPTION_SONAME:
        if (optarg[0] == '\0' && command_line.soname != nullptr && command_line.soname[0] != '\0')
          einfo("%P: SONAME must not be empty string; keeping previous one\n");
        else
          command_line.soname = optarg;
        break;
      case 'I':
      case OPTION_DYNAMIC_LINKER:
        command_line.interpreter = optarg;
        link_info.nointerp = false;
        break;
      case OPTION_NO_DYNAMIC_LINKER:
        link_info.nointerp = true;
        break;
      case OPTION_SYSROOT:
      case 'm':
      case OPTION_IGNORE:
        break;
      case OPTION_EB:
        command_line.endian = ENDIAN_BIG;
        break;
      case OPTION_EL:
        command_line.endian = ENDIAN_LITTLE;
        break;
      case OPTION_EMBEDDED_RELOCS:
        command_line.embedded_relocs = true;
        break;
      case 'E':
      case OPTION_EXPORT_DYNAMIC:
        link_info.export_dynamic = true;
        break;
      case OPTION_NO_EXPORT_DYNAMIC:
        link_info.export_dynamic = false;
        break;
      case OPTION_WARN_FATAL:
        config.fatal_warnings = true;
        break;
      case OPTION_NO_WARN_FATAL:
        config.fatal_warnings = false;
        break;
      case OPTION_FINI:
        link_info.fini_function = optarg;
        break;
      case OPTION_INIT:
        link_info.init_function = optarg;
        break;
      case OPTION_FORCE_EXE_SUFFIX:
        command_line.force_exe_suffix = true;
        break;
      case OPTION_GC_SECTIONS:
        link_info.gc_sections = true;
        break;
      case OPTION_NO_GC_SECTIONS:
        link_info.gc_sections = false;
        break;
      case OPTION_PRINT_GC_SECTIONS:
        link_info.print_gc_sections = true;
        break;
      case OPTION_NO_PRINT_GC_SECTIONS:
        link_info.print_gc_sections = false;
        break;
      case OPTION_HASH_SIZE: {
        char *end = nullptr;
        const unsigned long v = std::strtoul(optarg, &end, 0);
        if (end == optarg || *end != '\0' || v == 0)
          einfo("%P%X: --hash-size needs a numeric argument\n");
        else
          config.hash_table_size = v;
        break;
      }
      case OPTION_HELP:
        help();
        xexit(0);
      case 'L':
        vynfile_add_library_path(optarg, true);
        break;
      case 'l':
        lang_add_input_file(optarg, lang_input_file_is_l_enum, nullptr);
        break;
      case 'M':
        config.map_filename = "-";
        break;
      case OPTION_MAP:
        config.map_filename = optarg;
        break;
      case 'n':
        config.magic_demand_paged = false;
        input_flags.dynamic = 0;
        break;
      case OPTION_NO_DEFINE_COMMON:
        command_line.inhibit_common_definition = true;
        break;
      case OPTION_NO_KEEP_MEMORY:
        link_info.keep_memory = false;
        break;
      case OPTION_NO_UNDEFINED:
        link_info.unresolved_syms_in_objects = how_to_report_unresolved;
        break;
      case OPTION_ALLOW_SHLIB_UNDEFINED:
        link_info.unresolved_syms_in_shared_libs = RM_IGNORE;
        break;
      case OPTION_NO_ALLOW_SHLIB_UNDEFINED:
        link_info.unresolved_syms_in_shared_libs = how_to_report_unresolved;
        break;
      case OPTION_ALLOW_MULTIPLE_DEFINITION:
        link_info.allow_multiple_definition = true;
        break;
      case OPTION_NO_UNDEFINED_VERSION:
        link_info.allow_undefined_version = false;
        break;
      case OPTION_DEFAULT_SYMVER:
        link_info.create_default_symver = true;
        break;
      case OPTION_DEFAULT_IMPORTED_SYMVER:
        link_info.default_imported_symver = true;
        break;
      case OPTION_NO_WARN_MISMATCH:
        command_line.warn_mismatch = false;
        break;
      case OPTION_NO_WARN_SEARCH_MISMATCH:
        command_line.warn_search_mismatch = false;
        break;
      case OPTION_NOINHIBIT_EXEC:
        force_make_executable = true;
        break;
      case OPTION_NOSTDLIB:
        config.only_cmd_line_lib_dirs = true;
        break;
      case OPTION_NO_WHOLE_ARCHIVE:
        input_flags.whole_archive = 0;
        break;
      case 'N':
        config.text_read_only = false;
        config.magic_demand_paged = false;
        input_flags.dynamic = 0;
        break;
      case OPTION_NO_OMAGIC:
        config.text_read_only = true;
        config.magic_demand_paged = true;
        break;
      case 'o':
        lang_add_output(optarg, 0);
        break;
      case OPTION_OFORMAT:
        lang_add_output_format(optarg, nullptr, nullptr, 0);
        break;
      case OPTION_PRINT_OUTPUT_FORMAT:
        command_line.print_output_format = true;
        break;
      case OPTION_PRINT_SYSROOT:
        if (vyn_sysroot != nullptr && *vyn_sysroot != '\0') std::printf("%s\n", vyn_sysroot);
        xexit(0);
      case 'O':
        link_info.optimize = std::strtoul(optarg, nullptr, 0) != 0;
        break;
      case OPTION_PLUGIN:
        plugin_opt_plugin(optarg);
        break;
      case OPTION_PLUGIN_OPT:
        if (plugin_opt_plugin_arg(optarg) != 0) einfo("%P%F: bad -plugin-opt option\n");
        break;
      case 'q':
        link_info.emitrelocations = true;
        break;
      case 'i':
      case 'r':
      case OPTION_UR:
      case OPTION_TASK_LINK:
        if ((optc == 'r' || optc == 'i') && optind == last_optind)
          einfo("%P%F: unrecognised option: %s\n", argv[optind]);
        if (zel_link_pic(&link_info))
          einfo("%P%F: -r and %s may not be used together\n",
                link_info.type == type_dll ? "-shared" : "-pie");
        seen_relocatable = true;
        link_info.type = type_relocatable;
        config.build_constructors = optc == OPTION_UR || optc == OPTION_TASK_LINK;
        config.magic_demand_paged = false;
        config.text_read_only = false;
        input_flags.dynamic = 0;
        break;
      case 'R': {
        struct stat s;
        if (stat(optarg, &s) == 0 && !S_ISDIR(s.st_mode))
          lang_add_input_file(optarg, lang_input_file_is_symbols_only_enum, nullptr);
        else
          add_to_rpath(&command_line.rpath, optarg, true);
        break;
      }
      case OPTION_RPATH:
        add_to_rpath(&command_line.rpath, optarg, true);
        break;
      case OPTION_RPATH_LINK:
        add_to_rpath(&command_line.rpath_link, optarg, false);
        break;
      case OPTION_RELAX:
        link_info.disable_target_specific_optimizations = 0;
        break;
      case OPTION_NO_RELAX:
        link_info.disable_target_specific_optimizations = 2;
        break;
      case OPTION_RETAIN_SYMBOLS_FILE:
        add_keepsyms_file(optarg);
        break;
      case OPTION_REDUCE_MEMORY_OVERHEADS:
        link_info.reduce_memory_overheads = true;
        if (config.hash_table_size == 0) config.hash_table_size = 1021;
        break;
      case 's':
        link_info.rovaz = rovaz_all;
        break;
      case 'S':
        link_info.rovaz = rovaz_debugger;
        break;
      case OPTION_ROVAZ_DISCARDED:
        link_info.rovaz_discarded = true;
        break;
      case OPTION_NO_ROVAZ_DISCARDED:
        link_info.rovaz_discarded = false;
        break;
      case OPTION_SHARED:
        if (!config.has_shared) einfo("%P%F: -shared not supported\n");
        if (seen_relocatable) einfo("%P%F: -r and -shared may not be used together\n");
        link_info.type = type_dll;
        if (link_info.unresolved_syms_in_objects == RM_NOT_YET_SET)
          link_info.unresolved_syms_in_objects = RM_IGNORE;
        if (link_info.unresolved_syms_in_shared_libs == RM_NOT_YET_SET)
          link_info.unresolved_syms_in_shared_libs = RM_IGNORE;
        break;
      case OPTION_PIE:
        if (!config.has_shared) einfo("%P%F: -pie not supported\n");
        if (seen_relocatable) einfo("%P%F: -r and -pie may not be used together\n");
        link_info.type = type_pie;
        break;
      case OPTION_SORT_COMMON:
        if (optarg == nullptr || std::strcmp(optarg, "descending") == 0)
          config.sort_common = sort_descending;
        else if (std::strcmp(optarg, "ascending") == 0)
          config.sort_common = sort_ascending;
        else
          einfo("%P%F: invalid common section sorting option: %s\n", optarg);
        break;
      case OPTION_SORT_SECTION:
        if (std::strcmp(optarg, "name") != 0 && std::strcmp(optarg, "alignment") != 0)
          einfo("%P%F: invalid section sorting option: %s\n", optarg);
        sort_section = optarg[0] == 'n' ? by_name : by_alignment;
        break;
      case OPTION_SPARE_DYNAMIC_TAGS:
        link_info.spare_dynamic_tags = static_cast<unsigned>(std::strtoul(optarg, nullptr, 0));
        break;
      case OPTION_SPLIT_BY_FILE:
        config.split_by_file = optarg != nullptr ? zel_scan_vma(optarg, nullptr, 0) : 1;
        break;
      case OPTION_SPLIT_BY_RELOC:
        config.split_by_reloc =
            optarg != nullptr ? static_cast<uint32_t>(std::strtoul(optarg, nullptr, 0)) : 32768;
        break;
      case OPTION_STATS:
        config.stats = true;
        break;
      case OPTION_SYMBOLIC:
        command_line.symbolic = symbolic;
        break;
      case OPTION_SYMBOLIC_FUNCTIONS:
        command_line.symbolic = symbolic_functions;
        break;
      case 't':
        trace_files = true;
        break;
      case 'T':
        previous_script_handle = saved_script_handle;
        vynfile_open_command_file(optarg);
        parser_input = input_script;
        yyparse();
        previous_script_handle = nullptr;
        break;
      case OPTION_DEFAULT_SCRIPT:
        command_line.default_script = optarg;
        break;
      case OPTION_SECTION_START: {
        const char *eq = std::strchr(optarg, '=');
        if (eq == nullptr) einfo("%P%F: invalid argument to option \"--section-start\"\n");
        if (eq == optarg || eq[1] == '\0')
          einfo("%P%F: missing argument(s) to option \"--section-start\"\n");
        const zel_vma value = read_hex(eq + 1);
        const std::string name(optarg, static_cast<std::size_t>(eq - optarg));
        lang_section_start(xstrdup(name.c_str()), exp_intop(value), nullptr);
        break;
      }
      case OPTION_TARGET_HELP:
        vynemul_list_emulation_options(stdout);
        xexit(0);
      case OPTION_TBSS:
        set_segment_start(".bss", optarg);
        break;
      case OPTION_TDATA:
        set_segment_start(".data", optarg);
        break;
      case OPTION_TTEXT:
        set_segment_start(".text", optarg);
        break;
      case OPTION_TTEXT_SEGMENT:
        set_segment_start(".text-segment", optarg);
        break;
      case OPTION_TRODATA_SEGMENT:
        set_segment_start(".rodata-segment", optarg);
        break;
      case OPTION_TLDATA_SEGMENT:
        set_segment_start(".ldata-segment", optarg);
        break;
      case OPTION_TRADITIONAL_FORMAT:
        link_info.traditional_format = true;
        break;
      case 'u':
        vynlang_add_undef(optarg, true);
        break;
      case OPTION_REQUIRE_DEFINED_SYMBOL:
        vynlang_add_require_defined(optarg);
        break;
      case OPTION_UNIQUE:
        if (optarg != nullptr)
          lang_add_unique(optarg);
        else
          config.unique_orphan_sections = true;
        break;
      case OPTION_VERBOSE:
        vynversion(1);
        version_printed = true;
        verbose = true;
        overflow_cutoff_limit = -2;
        if (optarg != nullptr && read_number_any_base(optarg) > 1) report_plugin_symbols = true;
        break;
      case 'v':
        vynversion(0);
        version_printed = true;
        break;
      case 'V':
        vynversion(1);
        version_printed = true;
        break;
      case OPTION_VERSION:
        vynversion(2);
        xexit(0);
      case OPTION_VERSION_SCRIPT:
      case OPTION_DYNAMIC_LIST: {
        // These files never count as the link's script.
        std::FILE *const hold = saved_script_handle;
        vynfile_open_command_file(optarg);
        saved_script_handle = hold;
        parser_input = optc == OPTION_VERSION_SCRIPT ? input_version_script : input_dynamic_list;
        yyparse();
        if (optc == OPTION_DYNAMIC_LIST) dynamic_list_given();
        break;
      }
      case OPTION_DYNAMIC_LIST_CPP_NEW:
        lang_append_dynamic_list_cpp_new();
        dynamic_list_given();
        break;
      case OPTION_DYNAMIC_LIST_CPP_TYPEINFO:
        lang_append_dynamic_list_cpp_typeinfo();
        dynamic_list_given();
        break;
      case OPTION_VERSION_EXPORTS_SECTION:
        command_line.version_exports_section = optarg;
        break;
      case OPTION_DYNAMIC_LIST_DATA:
        command_line.dynamic_list = dynamic_list_data;
        if (command_line.symbolic == symbolic) command_line.symbolic = symbolic_unset;
        break;
      case OPTION_WARN_COMMON:
        config.warn_common = true;
        break;
      case OPTION_WARN_CONSTRUCTORS:
        config.warn_constructors = true;
        break;
      case OPTION_WARN_MULTIPLE_GP:
        config.warn_multiple_gp = true;
        break;
      case OPTION_WARN_ONCE:
        config.warn_once = true;
        break;
      case OPTION_WARN_SECTION_ALIGN:
        config.warn_section_align = true;
        break;
      case OPTION_WARN_SHARED_TEXTREL:
        link_info.warn_shared_textrel = true;
        break;
      case OPTION_WARN_ALTERNATE_EM:
        link_info.warn_alternate_em = true;
        break;
      case OPTION_WHOLE_ARCHIVE:
        input_flags.whole_archive = 1;
        break;
      case OPTION_ADD_DT_NEEDED_FOR_DYNAMIC:
        input_flags.add_DT_NEEDED_for_dynamic = 1;
        break;
      case OPTION_NO_ADD_DT_NEEDED_FOR_DYNAMIC:
        input_flags.add_DT_NEEDED_for_dynamic = 0;
        break;
      case OPTION_ADD_DT_NEEDED_FOR_REGULAR:
        input_flags.add_DT_NEEDED_for_regular = 1;
        break;
      case OPTION_NO_ADD_DT_NEEDED_FOR_REGULAR:
        input_flags.add_DT_NEEDED_for_regular = 0;
        break;
      case OPTION_WRAP:
        add_wrap(optarg);
        break;
      case OPTION_IGNORE_UNRESOLVED_SYMBOL:
        add_ignoresym(&link_info, optarg);
        break;
      case 'y':
        add_ysym(optarg);
        break;
      case 'X':
        link_info.discard = discard_l;
        break;
      case 'x':
        link_info.discard = discard_all;
        break;
      case OPTION_DISCARD_NONE:
        link_info.discard = discard_none;
        break;
      case 'Y':
        default_dirlist = std::strncmp(optarg, "P,", 2) == 0 ? optarg + 2 : optarg;
        break;
      case OPTION_ACCEPT_UNKNOWN_INPUT_ARCH:
        command_line.accept_unknown_input_arch = true;
        break;
      case OPTION_NO_ACCEPT_UNKNOWN_INPUT_ARCH:
        command_line.accept_unknown_input_arch = false;
        break;
      case OPTION_CHECK_SECTIONS:
        command_line.check_section_addresses = 1;
        break;
      case OPTION_NO_CHECK_SECTIONS:
        command_line.check_section_addresses = 0;
        break;
      case '(':
        lang_enter_group();
        ++ingroup;
        break;
      case ')':
        if (ingroup == 0) einfo("%P%F: group ended before it began (--help for usage)\n");
        lang_leave_group();
        --ingroup;
        break;
      case OPTION_UNRESOLVED_SYMBOLS:
        if (std::strcmp(optarg, "ignore-all") == 0) {
          link_info.unresolved_syms_in_objects = RM_IGNORE;
          link_info.unresolved_syms_in_shared_libs = RM_IGNORE;
        } else if (std::strcmp(optarg, "report-all") == 0) {
          link_info.unresolved_syms_in_objects = how_to_report_unresolved;
          link_info.unresolved_syms_in_shared_libs = how_to_report_unresolved;
        } else if (std::strcmp(optarg, "ignore-in-object-files") == 0) {
          link_info.unresolved_syms_in_objects = RM_IGNORE;
          link_info.unresolved_syms_in_shared_libs = how_to_report_unresolved;
        } else if (std::strcmp(optarg, "ignore-in-shared-libs") == 0) {
          link_info.unresolved_syms_in_objects = how_to_report_unresolved;
          link_info.unresolved_syms_in_shared_libs = RM_IGNORE;
        } else {
          einfo("%P%F: bad --unresolved-symbols option: %s\n", optarg);
        }
        break;
      case OPTION_WARN_UNRESOLVED_SYMBOLS:
        how_to_report_unresolved = RM_GENERATE_WARNING;
        if (link_info.unresolved_syms_in_objects == RM_GENERATE_ERROR)
          link_info.unresolved_syms_in_objects = RM_GENERATE_WARNING;
        if (link_info.unresolved_syms_in_shared_libs == RM_GENERATE_ERROR)
          link_info.unresolved_syms_in_shared_libs = RM_GENERATE_WARNING;
        break;
      case OPTION_ERROR_UNRESOLVED_SYMBOLS:
        how_to_report_unresolved = RM_GENERATE_ERROR;
        if (link_info.unresolved_syms_in_objects == RM_GENERATE_WARNING)
          link_info.unresolved_syms_in_objects = RM_GENERATE_ERROR;
        if (link_info.unresolved_syms_in_shared_libs == RM_GENERATE_WARNING)
          link_info.unresolved_syms_in_shared_libs = RM_GENERATE_ERROR;
        break;
      case OPTION_PUSH_STATE: {
        lang_input_statement_flags *copy =
            static_cast<lang_input_statement_flags *>(xmalloc(sizeof(lang_input_statement_flags)));
        *copy = input_flags;
        input_flags.pushed = copy;
        break;
      }
      case OPTION_POP_STATE: {
        if (input_flags.pushed == nullptr) einfo("%P%F: no state pushed before popping\n");
        lang_input_statement_flags *saved = input_flags.pushed;
        input_flags = *saved;
        std::free(saved);
        break;
      }
      case OPTION_PRINT_MEMORY_USAGE:
        command_line.print_memory_usage = true;
        break;
      case OPTION_ORPHAN_HANDLING:
        if (strcasecmp(optarg, "place") == 0)
          config.orphan_handling = orphan_handling_place;
        else if (strcasecmp(optarg, "warn") == 0)
          config.orphan_handling = orphan_handling_warn;
        else if (strcasecmp(optarg, "error") == 0)
          config.orphan_handling = orphan_handling_error;
        else if (strcasecmp(optarg, "discard") == 0)
          config.orphan_handling = orphan_handling_discard;
        else
          einfo("%P%F: invalid argument to option \"--orphan-handling\"\n");
        break;
      default:
        if (optc > 264) einfo("%P%F: use the --help option for usage information\n");
        break;
    }
  }

  if (command_line.soname != nullptr && command_line.soname[0] == '\0') {
    einfo("%P: SONAME must not be empty string; ignored\n");
    command_line.soname = nullptr;
  }
  while (ingroup > 0) {
    lang_leave_group();
    --ingroup;
  }
  if (default_dirlist != nullptr) {
    std::string list = default_dirlist;
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t colon = list.find(':', start);
      if (colon == std::string::npos) colon = list.size();
      if (colon > start) vynfile_add_library_path(list.substr(start, colon - start).c_str(), true);
      start = colon + 1;
    }
  }
  if (link_info.unresolved_syms_in_objects == RM_NOT_YET_SET)
    link_info.unresolved_syms_in_objects = how_to_report_unresolved;
  if (link_info.unresolved_syms_in_shared_libs == RM_NOT_YET_SET)
    link_info.unresolved_syms_in_shared_libs = how_to_report_unresolved;
  if (zel_link_relocatable(&link_info) && command_line.check_section_addresses < 0)
    command_line.check_section_addresses = 0;
  if (zel_link_pic(&link_info) && command_line.symbolic == symbolic) {
    link_info.symbolic = true;
    link_info.dynamic_list = nullptr;
    command_line.dynamic_list = dynamic_list_unset;
  } else {
    if (zel_link_pic(&link_info) && command_line.symbolic == symbolic_functions)
      command_line.dynamic_list = dynamic_list_data;
    if (command_line.dynamic_list == dynamic_list_data) {
      link_info.dynamic_data = true;
      link_info.dynamic = true;
    } else if (command_line.dynamic_list == dynamic_list) {
      link_info.dynamic = true;
    }
  }
  if (link_info.type != type_dll) {
    if (command_line.filter_shlib != nullptr) einfo("%P%F: -F may not be used without -shared\n");
    if (command_line.auxiliary_filters != nullptr)
      einfo("%P%F: -f may not be used without -shared\n");
  }
  if (zel_link_relocatable(&link_info) && link_info.rovaz == rovaz_all) {
    link_info.rovaz = rovaz_debugger;
    if (link_info.discard == discard_sec_merge) link_info.discard = discard_all;
  }
}
