// The link task chain: the initial step reads the inputs in command-line
// order; the middle step follows once every input's symbols are in.
#include "mandrel/mandrel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "mandrel/defstd.h"
#include "mandrel/dirsearch.h"
#include "mandrel/dynobj.h"
#include "mandrel/errors.h"
#include "mandrel/gc.h"
#include "mandrel/incremental.h"
#include "mandrel/layout.h"
#include "mandrel/layout-tasks.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/plugin.h"
#include "mandrel/script.h"
#include "mandrel/script-sections.h"
#include "mandrel/readsyms.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"
#include "mandrel/target-select.h"
#include "mandrel/timer.h"

namespace mandrel {

static const char package_version[] = "(Kelm Ostrel) 2.27";

const char *get_version_string() { return "1.12"; }

bool is_prefix_of(const char *prefix, const char *str) {
  return std::strncmp(prefix, str, std::strlen(prefix)) == 0;
}

void print_version(bool print_short) {
  // The package text without its own parentheses, inside those of the line.
  std::string package = package_version;
  if (!package.empty() && package[0] == '(') {
    const size_t close = package.find(')', 1);
    package.erase(0, 1);
    if (close != std::string::npos) package.erase(close - 1, 1);
  }
  std::printf("Kelm mandrel (%s) %s\n", package.c_str(), get_version_string());
  if (!print_short) {
    std::printf("Copyright (C) the Morvane toolchain developers.\n");
    std::printf("This program is free software; you may redistribute it under the terms of\n");
    std::printf("its licence.\n");
    std::printf("This program has absolutely no warranty.\n");
  }
}

void queue_initial_tasks(const General_options &options, Dirsearch &search_path,
                         const Command_line &cmdline, Workqueue *workqueue,
                         Input_objects *input_objects, Symbol_table *symtab, Layout *layout,
                         Mapfile *mapfile) {
  if (cmdline.begin() == cmdline.end()) {
    bool is_ok = false;
    if (options.printed_version()) is_ok = true;
    if (options.print_output_format()) {
      print_output_format();
      is_ok = true;
    }
    // An output format that could not be named is an error, not a success.
    if (is_ok) mandrel_exit(parameters->errors()->error_count() > 0 ? MANDREL_ERR : MANDREL_OK);
    mandrel_fatal("no input files");
  }
  int thread_count = options.thread_count_initial();
  if (thread_count == 0) thread_count = static_cast<int>(cmdline.number_of_input_files());
  workqueue->set_thread_count(thread_count > 0 ? thread_count : 1);

  start_incremental_link(cmdline, layout, symtab);

  // An output format named on the command line chooses the target (and its
  // operating-system variant) before any input is read.
  if (options.user_set_oformat() && options.oformat_enum() == General_options::OBJECT_FORMAT_ELF)
    parameters_force_valid_target();

  Task_token *this_blocker = nullptr;
  for (auto p = cmdline.begin(); p != cmdline.end(); ++p) {
    Task_token *next_blocker = new Task_token(true);
    next_blocker->add_blocker();
    workqueue->queue(new Read_symbols(input_objects, symtab, layout, &search_path, 0, mapfile,
                                      &*p, nullptr, nullptr, this_blocker, next_blocker));
    this_blocker = next_blocker;
  }

  // The plug-ins' all-symbols-read phase comes between the last input and
  // the next step.
  if (options.has_plugins()) {
    Task_token *next_blocker = new Task_token(true);
    next_blocker->add_blocker();
    workqueue->queue(new Plugin_hook(options, input_objects, symtab, &search_path, mapfile,
                                     this_blocker, next_blocker));
    this_blocker = next_blocker;
  }

  if (options.gc_sections() || options.icf_enabled())
    workqueue->queue(new Task_function(
        new Gc_runner(options, input_objects, symtab, layout, mapfile), this_blocker,
        "Task_function Gc_runner"));
  else
    workqueue->queue(new Task_function(
        new Middle_runner(options, input_objects, symtab, layout, mapfile), this_blocker,
        "Task_function Middle_runner"));
}

void queue_middle_gc_tasks(const General_options &options, const Task *,
                           const Input_objects *input_objects, Symbol_table *symtab,
                           Layout *layout, Workqueue *workqueue, Mapfile *mapfile) {
  // Every object's relocations are read and walked, one object after the
  // other, before the middle step decides what stays.
  Task_token *this_blocker = nullptr;
  queue_relocation_scan_tasks(options, input_objects, symtab, layout, workqueue, &this_blocker);
  if (this_blocker == nullptr) this_blocker = new Task_token(true);
  workqueue->queue(new Task_function(
      new Middle_runner(options, input_objects, symtab, layout, mapfile), this_blocker,
      "Task_function Middle_runner"));
}

void queue_middle_tasks(const General_options &options, const Task *task,
                        const Input_objects *input_objects, Symbol_table *symtab, Layout *layout,
                        Workqueue *workqueue, Mapfile *mapfile) {
  if (Timer *timer = parameters->timer()) timer->stamp(0);
  // A link whose inputs all failed has nothing to choose a target for; the
  // errors already decide its outcome.  The command line's undefined
  // symbols are made for the target, so only after it is known.
  if (input_objects->number_of_input_objects() == 0) {
    if (parameters->errors()->error_count() > 0) return;
    parameters_force_valid_target();
  }
  symtab->add_undefined_symbols_from_command_line();
  if (options.gc_sections() || options.icf_enabled())
    collect_and_fold_sections(task, input_objects, symtab, layout);
  int thread_count = options.thread_count_middle();
  if (thread_count == 0) thread_count = std::max(2, input_objects->number_of_input_objects());
  workqueue->set_thread_count(thread_count);
  // A link is static when it neither makes nor uses a shared object.
  if (options.is_static() && input_objects->any_dynamic())
    mandrel_error("cannot mix -static with dynamic object %s",
                  (*input_objects->dynobj_begin())->name().c_str());
  if (options.relocatable() && input_objects->any_dynamic())
    mandrel_fatal("cannot mix -r with dynamic object %s",
                  (*input_objects->dynobj_begin())->name().c_str());
  if (options.oformat_enum() != General_options::OBJECT_FORMAT_ELF &&
      input_objects->any_dynamic())
    mandrel_fatal("cannot use non-ELF output format with dynamic object %s",
                  (*input_objects->dynobj_begin())->name().c_str());
  input_objects->check_dynamic_dependencies();
  set_parameters_doing_static_link(!options.shared() && !options.pie() &&
                                   !input_objects->any_dynamic());
  // Relocatable output cannot say which of its functions use split stacks.
  if (options.relocatable() && input_objects->relobj_begin() != input_objects->relobj_end()) {
    const Relobj *first = *input_objects->relobj_begin();
    for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p)
      if ((*p)->uses_split_stack() != first->uses_split_stack())
        mandrel_fatal("cannot mix split-stack '%s' and non-split-stack '%s' when using -r",
                      first->name().c_str(), (*p)->name().c_str());
  }
  // .dynamic (and _DYNAMIC) come first, as in a full link, whose scan
  // makes the GOT later: an update then lists _DYNAMIC and
  // _GLOBAL_OFFSET_TABLE_ in the base's order and follows its tables.
  if (!parameters->doing_static_link() && !options.relocatable())
    layout->create_dynamic_sections(symtab);
  // An update's GOT and PLT keep the slots of the unchanged inputs, and
  // their copied data keeps its place, before anything else is made.
  if (Incremental_binary *ibase = layout->incremental_base()) {
    layout->incremental_inputs()->check_unchanged_archives(symtab);
    // A changed object that could not be read already failed the link; it
    // did not drop its definitions.
    if (parameters->errors()->error_count() == 0)
      ibase->check_dropped_definitions(symtab, input_objects, layout);
    ibase->process_got_plt(symtab, layout);
    ibase->emit_copy_relocs(symtab, layout);
    ibase->restore_needed_versions(symtab);
  }

  Target *target = const_cast<Target *>(&parameters->target());
  if (Script_options *script = layout->script_options()) {
    if ((parameters->debug() & DEBUG_SCRIPT) != 0) script->print(stderr);
    script->script_sections()->create_sections(layout);
    script->add_symbols_to_table(symtab);
  }
  if (const Plugin_manager *plugins = options.plugins()) plugins->apply_section_order(layout);
  layout->create_notes();
  layout->attach_sections_to_segments(target);
  if (!options.relocatable()) {
    define_standard_symbols(symtab, layout);
    layout->define_section_symbols(symtab);
    target->define_standard_symbols(symtab, layout);
  }
  // Every input's symbols and the linker's own are in: names a version
  // script gives that no symbol has are errors when asked for.
  if (Script_options *script = layout->script_options())
    if (!options.undefined_version()) script->version_script_info()->check_unmatched_names(symtab);
  layout->define_group_signatures(symtab);
  // Commons get their places before any relocation is looked at.
  if (!options.relocatable() || options.define_common()) symtab->allocate_commons(layout, mapfile);

  // The relocation scan runs before the layout is finalised; the layout
  // task waits for this token.
  Task_token *this_blocker = new Task_token(true);
  queue_relocation_scan_tasks(options, input_objects, symtab, layout, workqueue,
                              &this_blocker);
  workqueue->queue(new Task_function(
      new Layout_task_runner(options, input_objects, symtab, target, layout, mapfile),
      this_blocker, "Task_function Layout_task_runner"));
}

void queue_final_tasks(const General_options &options, const Input_objects *input_objects,
                       const Symbol_table *symtab, Layout *layout, Workqueue *workqueue,
                       Output_file *of) {
  if (Timer *timer = parameters->timer()) timer->stamp(1);
  int thread_count = options.thread_count_final();
  if (thread_count == 0) thread_count = std::max(2, input_objects->number_of_input_objects());
  workqueue->set_thread_count(thread_count);

  const bool any_postprocessing_sections = layout->any_postprocessing_sections();
  const int relobjs = input_objects->number_of_relobjs();
  Task_token *input_sections_blocker = nullptr;
  if (!any_postprocessing_sections) {
    input_sections_blocker = new Task_token(true);
    input_sections_blocker->add_blockers(relobjs + 1);
  }
  Task_token *output_sections_blocker = new Task_token(true);
  output_sections_blocker->add_blocker();
  layout->set_output_sections_blocker(output_sections_blocker);
  Task_token *final_blocker = new Task_token(true);
  final_blocker->add_blockers(relobjs + 3 + (any_postprocessing_sections ? 0 : 1));

  workqueue->queue(new Write_symbols_task(layout, symtab, layout->sympool(), layout->dynpool(), of,
                                          final_blocker));
  workqueue->queue(new Write_sections_task(layout, of, output_sections_blocker,
                                           input_sections_blocker, final_blocker));
  workqueue->queue(new Write_data_task(layout, symtab, of, final_blocker));
  queue_relocate_tasks(options, input_objects, const_cast<Symbol_table *>(symtab), layout,
                       workqueue, of, output_sections_blocker, input_sections_blocker,
                       final_blocker);
  if (!any_postprocessing_sections) {
    workqueue->queue(
        new Write_after_input_sections_task(layout, of, input_sections_blocker, final_blocker));
  } else {
    Task_token *new_final_blocker = new Task_token(true);
    new_final_blocker->add_blocker();
    workqueue->queue(
        new Write_after_input_sections_task(layout, of, final_blocker, new_final_blocker));
    final_blocker = new_final_blocker;
  }
  if (options.user_set_build_id() && std::strcmp(options.build_id(), "tree") == 0)
    workqueue->queue(new Task_function(new Build_id_task_runner(&options, layout, of),
                                       final_blocker, "Task_function Build_id_task_runner"));
  else
    workqueue->queue(new Task_function(new Close_task_runner(&options, layout, of),
                                       final_blocker, "Task_function Close_task_runner"));
}

}  // namespace mandrel
