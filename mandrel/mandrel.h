// The link task chain and the version texts.
#ifndef MANDREL_MANDREL_H
#define MANDREL_MANDREL_H

#include "mandrel/workqueue.h"

namespace mandrel {

class Command_line;
class Dirsearch;
class General_options;
class Input_objects;
class Layout;
class Mapfile;
class Output_file;
class Symbol_table;

void print_version(bool print_short);
const char *get_version_string();
bool is_prefix_of(const char *prefix, const char *str);

void queue_initial_tasks(const General_options &options, Dirsearch &search_path,
                         const Command_line &cmdline, Workqueue *workqueue,
                         Input_objects *input_objects, Symbol_table *symtab, Layout *layout,
                         Mapfile *mapfile);
void queue_middle_gc_tasks(const General_options &options, const Task *task,
                           const Input_objects *input_objects, Symbol_table *symtab,
                           Layout *layout, Workqueue *workqueue, Mapfile *mapfile);
void queue_middle_tasks(const General_options &options, const Task *task,
                        const Input_objects *input_objects, Symbol_table *symtab, Layout *layout,
                        Workqueue *workqueue, Mapfile *mapfile);
void queue_relocation_scan_tasks(const General_options &options,
                                 const Input_objects *input_objects, Symbol_table *symtab,
                                 Layout *layout, Workqueue *workqueue, Task_token **pblocker);
void queue_relocate_tasks(const General_options &options, const Input_objects *input_objects,
                          Symbol_table *symtab, Layout *layout, Workqueue *workqueue,
                          Output_file *of, Task_token *output_sections_blocker,
                          Task_token *input_sections_blocker, Task_token *final_blocker);
void queue_final_tasks(const General_options &options, const Input_objects *input_objects,
                       const Symbol_table *symtab, Layout *layout, Workqueue *workqueue,
                       Output_file *of);

// The runners of the middle step.
class Gc_runner : public Task_function_runner {
 public:
  Gc_runner(const General_options &options, const Input_objects *input_objects,
            Symbol_table *symtab, Layout *layout, Mapfile *mapfile)
      : options_(options), input_objects_(input_objects), symtab_(symtab), layout_(layout),
        mapfile_(mapfile) {}
  void run(Workqueue *workqueue, const Task *task) override {
    queue_middle_gc_tasks(options_, task, input_objects_, symtab_, layout_, workqueue, mapfile_);
  }

 private:
  const General_options &options_;
  const Input_objects *input_objects_;
  Symbol_table *symtab_;
  Layout *layout_;
  Mapfile *mapfile_;
};

class Middle_runner : public Task_function_runner {
 public:
  Middle_runner(const General_options &options, const Input_objects *input_objects,
                Symbol_table *symtab, Layout *layout, Mapfile *mapfile)
      : options_(options), input_objects_(input_objects), symtab_(symtab), layout_(layout),
        mapfile_(mapfile) {}
  void run(Workqueue *workqueue, const Task *task) override {
    queue_middle_tasks(options_, task, input_objects_, symtab_, layout_, workqueue, mapfile_);
  }

 private:
  const General_options &options_;
  const Input_objects *input_objects_;
  Symbol_table *symtab_;
  Layout *layout_;
  Mapfile *mapfile_;
};

}  // namespace mandrel

#endif
