// The entry point of mandrel.
#include <malloc.h>

#include <clocale>
#include <cstdio>

#include "mandrel/dirsearch.h"
#include "mandrel/errors.h"
#include "mandrel/fileread.h"
#include "mandrel/gdb-index.h"
#include "mandrel/incremental.h"
#include "mandrel/archive.h"
#include "mandrel/layout.h"
#include "mandrel/mapfile.h"
#include "mandrel/mandrel.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/pages.h"
#include "mandrel/parameters.h"
#include "mandrel/plugin.h"
#include "mandrel/symtab.h"
#include "mandrel/gc.h"
#include "mandrel/target-select.h"
#include "mandrel/timer.h"
#include "mandrel/workqueue.h"
#include "quill/argv.h"
#include "quill/tempfile.h"

using namespace mandrel;

static void print_time(const char *what, const Timer::TimeStats &t) {
  std::fprintf(stderr, "%s: %s run time: (user: %ld.%06ld sys: %ld.%06ld wall: %ld.%06ld)\n",
               program_name, what, t.user / 1000, (t.user % 1000) * 1000, t.sys / 1000,
               (t.sys % 1000) * 1000, t.wall / 1000, (t.wall % 1000) * 1000);
}

int main(int argc, char **argv) {
  reserve_standard_streams();
  take_heap_in_large_pages();
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  program_name = argv[0];
  set_full_link_command(argv);
  expandargv(&argc, &argv);

  Errors errors(program_name);
  set_parameters_errors(&errors);

  Command_line command_line;
  command_line.process(argc - 1, const_cast<const char **>(argv + 1));

  Timer timer;
  if (command_line.options().stats()) {
    timer.start();
    set_parameters_timer(&timer);
  }
  set_parameters_options(&command_line.options());

  // A map file that cannot be opened leaves the link without one.
  Mapfile *mapfile = nullptr;
  if (command_line.options().user_set_Map()) {
    mapfile = new Mapfile();
    if (!mapfile->open(command_line.options().Map())) {
      delete mapfile;
      mapfile = nullptr;
    }
  }

  Workqueue workqueue(command_line.options());
  Input_objects input_objects;
  Symbol_table symtab(256 * command_line.number_of_input_files(),
                      *command_line.version_script());
  Garbage_collection gc;
  Icf icf;
  if (command_line.options().gc_sections()) symtab.set_gc(&gc);
  if (command_line.options().icf_enabled()) symtab.set_icf(&icf);

  Layout layout(static_cast<int>(command_line.number_of_input_files()),
                &command_line.script_options());
  if (Incremental_inputs *incremental_inputs = layout.incremental_inputs())
    incremental_inputs->report_command_line(argc, argv);
  if (command_line.options().section_ordering_file() != nullptr) layout.read_layout_from_file();
  if (Plugin_manager *plugins = command_line.options().plugins()) plugins->load_plugins(&layout);

  Dirsearch search_path;
  search_path.initialize(&workqueue, &command_line.options().library_path());
  queue_initial_tasks(command_line.options(), search_path, command_line, &workqueue,
                      &input_objects, &symtab, &layout, mapfile);
  workqueue.process(0);

  if (command_line.options().print_output_format()) print_output_format();

  if (command_line.options().stats()) {
    timer.stamp(2);
    print_time("initial tasks", timer.get_pass_time(0));
    print_time("middle tasks", timer.get_pass_time(1));
    print_time("final tasks", timer.get_pass_time(2));
    print_time("total", timer.get_elapsed_time());
    struct mallinfo2 m = mallinfo2();
    std::fprintf(stderr, "%s: total space allocated by malloc: %d bytes\n", program_name,
                 static_cast<int>(m.arena));
    File_read::print_stats();
    Archive::print_stats();
    Lib_group::print_stats();
    std::fprintf(stderr, "%s: output file size: %lld bytes\n", program_name,
                 static_cast<long long>(layout.output_file_size() < 0 ? 0
                                                                      : layout.output_file_size()));
    symtab.print_stats();
    layout.print_stats();
    Free_list::print_stats();
    Gdb_index::print_stats();
  }

  if (command_line.options().user_set_print_symbol_counts())
    input_objects.print_symbol_counts(&symtab);
  if (command_line.options().cref())
    input_objects.print_cref(&symtab, mapfile != nullptr ? mapfile->file() : stdout);

  if (mapfile != nullptr) {
    mapfile->close();
    delete mapfile;
  }

  if (command_line.options().fatal_warnings() && errors.warning_count() > 0 &&
      errors.error_count() == 0)
    mandrel_error("treating warnings as errors");

  mandrel_exit(errors.error_count() > 0 && !command_line.options().noinhibit_exec() ? MANDREL_ERR
                                                                                    : MANDREL_OK);
}
