// The spine of the linker: start-up, the emulation, the command line and
// the script, the link phases, the output, the reports and the exit status.
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "lexsup.h"
#include "quill/alloc.h"
#include "quill/argv.h"
#include "quill/paths.h"
#include "quill/runtime.h"
#include "quill/tempfile.h"
#include "vynplugin.h"
#include "vyn.h"
#include "vynemul.h"
#include "vynexp.h"
#include "vynfile.h"
#include "vynlang.h"
#include "vynlex.h"
#include "vynmain.h"
#include "vyncref.h"
#include "vynmisc.h"
#include "zel-error.h"


namespace {

// The sysroot used when no --sysroot= is given, fixed when the system is built.
const char *const default_sysroot = "";

zel_assert_handler_type default_zel_assert_handler;

void vyn_zel_assert_handler(const char *fmt, const char *zelversion, const char *file,
                            int line) {
  (*default_zel_assert_handler)(fmt, zelversion, file, line);
  config.make_executable = false;
}

void vyn_cleanup() {
  zel_cache_close_all();
  plugin_call_cleanup();
  if (output_filename != nullptr) vyn_remove_unfinished_output();
}

const char *get_sysroot(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--sysroot=", 10) == 0) return argv[i] + 10;
  return default_sysroot;
}

const char *get_emulation(int argc, char **argv) {
  const char *emulation = std::getenv("VYNEMULATION");
  if (emulation == nullptr) emulation = "elf_i386";
  static const char *const ignored[] = {"-mips1",    "-mips2",     "-mips3",    "-mips4",
                                        "-mips5",    "-mips32",    "-mips32r2", "-mips32r6",
                                        "-mips64",   "-mips64r2",  "-mips64r6", "-m486"};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-m", 2) != 0) continue;
    if (argv[i][2] == '\0') {
      if (i + 1 < argc) {
        emulation = argv[++i];
      } else {
        einfo("%P%F: missing argument to -m\n");
      }
      continue;
    }
    bool skip = false;
    for (const char *word : ignored) skip |= std::strcmp(argv[i], word) == 0;
    if (!skip) emulation = argv[i] + 2;
  }
  return emulation;
}

void set_link_defaults() {
  link_info.disable_target_specific_optimizations = -1;
  link_info.callbacks = &link_callbacks;
  link_info.input_zels_tail = &link_info.input_zels;
  link_info.allow_undefined_version = true;
  link_info.combreloc = true;
  link_info.init_function = "_init";
  link_info.fini_function = "_fini";
  link_info.rovaz_discarded = true;
  link_info.keep_memory = true;
  link_info.emit_hash = true;
  link_info.relax_pass = 1;
  link_info.extern_protected_data = -1;
  link_info.dynamic_undefined_weak = -1;
  link_info.pei386_auto_import = -1;
  link_info.spare_dynamic_tags = 5;
  link_info.path_separator = ':';
}

void print_script_text(bool from_file) {
  if (from_file && saved_script_handle != nullptr) {
    std::rewind(saved_script_handle);
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, saved_script_handle)) > 0)
      std::fwrite(buf, 1, n, stdout);
    std::rewind(saved_script_handle);
  } else {
    int isfile = 0;
    std::fputs(vynemul_get_script(&isfile), stdout);
  }
}

}  // namespace

int main(int argc, char **argv) {
  reserve_standard_streams();
  const std::int64_t start_time = get_run_time();
  const char *start_sbrk = static_cast<const char *>(sbrk(0));

  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");

  program_name = argv[0];
  xmalloc_set_program_name(program_name);
  char **const given_argv = argv;
  expandargv(&argc, &argv);

  zel_init();
  zel_set_error_program_name(program_name);
  zel_set_error_file_name(vyn_message_file_name);
  default_zel_assert_handler = zel_set_assert_handler(vyn_zel_assert_handler);
  xatexit(vyn_cleanup);

  vyn_sysroot = get_sysroot(argc, argv);
  if (*vyn_sysroot != '\0') {
    vyn_canon_sysroot = lrealpath(vyn_sysroot);
    if (vyn_canon_sysroot != nullptr)
      vyn_canon_sysroot_len = static_cast<int>(std::strlen(vyn_canon_sysroot));
  }

  if (!zel_set_default_target("i586-morvane-linux-gnueabi")) {
    einfo("%X%P: can't set ZEL default target to `%s': %E\n", "i586-morvane-linux-gnueabi");
    xexit(1);
  }

  set_link_defaults();
  demangling = std::getenv("COLLECT_NO_DEMANGLE") == nullptr;
  vynfile_add_arch("");

  vynemul_choose_mode(get_emulation(argc, argv));
  default_target = vynemul_choose_target(argc, argv);
  config.maxpagesize = zel_emul_get_maxpagesize(default_target);
  config.commonpagesize = zel_emul_get_commonpagesize(default_target);
  lang_init();
  vynexp_init();
  vynemul_before_parse();

  lang_has_input_file = false;
  parse_args(static_cast<unsigned>(argc), argv, argv != given_argv);

  if (config.hash_table_size != 0)
    zel_hash_set_default_size(static_cast<unsigned>(config.hash_table_size));

  plugin_load_plugins();
  vynemul_set_symbols();

  bool script_from_file = saved_script_handle != nullptr;
  if (saved_script_handle == nullptr && command_line.default_script != nullptr) {
    vynfile_open_command_file(command_line.default_script);
    parser_input = input_script;
    yyparse();
    script_from_file = true;
  }
  if (saved_script_handle == nullptr) {
    int isfile = 0;
    char *s = vynemul_get_script(&isfile);
    if (isfile) {
      vynfile_open_default_command_file(s);
      script_from_file = true;
    } else {
      lex_string = s;
      lex_redirect(s, "built in linker script", 1);
    }
    parser_input = input_script;
    yyparse();
    lex_string = nullptr;
  }

  if (verbose) {
    info_msg(script_from_file ? "using external linker script:" : "using internal linker script:");
    info_msg("\n==================================================\n");
    print_script_text(script_from_file);
    info_msg("\n==================================================\n");
  }

  if (command_line.print_output_format) info_msg("%s\n", lang_get_output_target());

  if (output_filename == nullptr) output_filename = "a.out";
  lang_final();

  if (argc == 2 && version_printed) xexit(0);
  if (!lang_has_input_file) {
    if (version_printed || command_line.print_output_format) xexit(0);
    einfo("%P%F: no input files\n");
  }

  if (trace_files) info_msg("%P: mode %s\n", vynemul_emulation_name());

  vynemul_after_parse();

  if (config.map_filename != nullptr) {
    if (std::strcmp(config.map_filename, "-") == 0) {
      config.map_file = stdout;
    } else {
      config.map_file = vyn_open_map_file(config.map_filename);
      if (config.map_file == nullptr) {
        zel_set_error(zel_error_system_call);
        einfo("%P%F: cannot open map file %s: %E\n", config.map_filename);
      }
    }
  }

  lang_process();

  zel *output = link_info.output_zel;
  if (zel_link_relocatable(&link_info))
    output->flags &= ~EXEC_P;
  else
    output->flags |= EXEC_P;
  // Bit 0 asks for compressed debugging sections; bit 2 for the gABI form.
  if ((link_info.compress_debug & 1) != 0) {
    output->flags |= ZEL_COMPRESS;
    if ((link_info.compress_debug & 4) != 0) output->flags |= ZEL_COMPRESS_GABI;
  }

  vynwrite();

  if (config.map_file != nullptr) {
    lang_map();
    if (command_line.cref) output_cref(config.map_file);
  } else if (command_line.cref) {
    output_cref(stdout);
  }
  if (nocrossref_list != nullptr) check_nocrossrefs();
  if (command_line.print_memory_usage) lang_print_memory_usage();

  vynexp_finish();
  lang_finish();

  if (config.make_executable || force_make_executable) {
    // By name: the output's record is gone once it is closed.
    if (!vyn_finish_output()) einfo("%F%s: final close failed: %E\n", output_filename);
    if (command_line.force_exe_suffix && !zel_link_relocatable(&link_info) &&
        !vyn_copy_with_exe_suffix(output_filename)) {
      output_filename = nullptr;  // the output itself is complete and stays
      xexit(1);
    }
    if (config.stats) {
      std::fflush(stdout);
      const std::int64_t run_time = get_run_time() - start_time;
      std::fprintf(stderr, "%s: total time in link: %ld.%06ld\n", program_name,
                   static_cast<long>(run_time / 1000000), static_cast<long>(run_time % 1000000));
      std::fprintf(stderr, "%s: data size %ld\n", program_name,
                   static_cast<long>(static_cast<const char *>(sbrk(0)) - start_sbrk));
      std::fflush(stderr);
    }
    output_filename = nullptr;
    xexit(0);
  }
  if (trace_files)
    einfo("%P: link errors found, deleting executable `%s'\n", output_filename);
  xexit(1);
}
