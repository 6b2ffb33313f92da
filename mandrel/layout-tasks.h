// The tasks that end the link: finalising the layout, writing the output
// file's parts, and the build ID and closing of the file.
#ifndef MANDREL_LAYOUT_TASKS_H
#define MANDREL_LAYOUT_TASKS_H

#include <cstddef>
#include <string>

#include "mandrel/stringpool.h"
#include "mandrel/workqueue.h"

namespace mandrel {

class General_options;
class Input_objects;
class Layout;
class Mapfile;
class Output_file;
class Symbol_table;
class Target;

// Runs the finalisation, opens the output file and queues the final tasks.
class Layout_task_runner : public Task_function_runner {
 public:
  Layout_task_runner(const General_options &options, const Input_objects *input_objects,
                     Symbol_table *symtab, Target *target, Layout *layout, Mapfile *mapfile)
      : options_(options), input_objects_(input_objects), symtab_(symtab), target_(target),
        layout_(layout), mapfile_(mapfile) {}
  void run(Workqueue *workqueue, const Task *task) override;

 private:
  const General_options &options_;
  const Input_objects *input_objects_;
  Symbol_table *symtab_;
  Target *target_;
  Layout *layout_;
  Mapfile *mapfile_;
};

class Write_sections_task : public Task {
 public:
  Write_sections_task(const Layout *layout, Output_file *of, Task_token *output_sections_blocker,
                      Task_token *input_sections_blocker, Task_token *final_blocker)
      : layout_(layout), of_(of), output_sections_blocker_(output_sections_blocker),
        input_sections_blocker_(input_sections_blocker), final_blocker_(final_blocker) {}
  Task_token *is_runnable() override { return nullptr; }
  void locks(Task_locker *tl) override;
  void run(Workqueue *) override;
  std::string get_name() const override { return "Write_sections_task"; }

 private:
  const Layout *layout_;
  Output_file *of_;
  Task_token *output_sections_blocker_;
  Task_token *input_sections_blocker_;
  Task_token *final_blocker_;
};

class Write_symbols_task : public Task {
 public:
  Write_symbols_task(const Layout *layout, const Symbol_table *symtab, const Stringpool *sympool,
                     const Stringpool *dynpool, Output_file *of, Task_token *final_blocker)
      : layout_(layout), symtab_(symtab), sympool_(sympool), dynpool_(dynpool), of_(of),
        final_blocker_(final_blocker) {}
  Task_token *is_runnable() override { return nullptr; }
  void locks(Task_locker *tl) override;
  void run(Workqueue *) override;
  std::string get_name() const override { return "Write_symbols_task"; }

 private:
  const Layout *layout_;
  const Symbol_table *symtab_;
  const Stringpool *sympool_;
  const Stringpool *dynpool_;
  Output_file *of_;
  Task_token *final_blocker_;
};

class Write_data_task : public Task {
 public:
  Write_data_task(const Layout *layout, const Symbol_table *symtab, Output_file *of,
                  Task_token *final_blocker)
      : layout_(layout), symtab_(symtab), of_(of), final_blocker_(final_blocker) {}
  Task_token *is_runnable() override { return nullptr; }
  void locks(Task_locker *tl) override;
  void run(Workqueue *) override;
  std::string get_name() const override { return "Write_data_task"; }

 private:
  const Layout *layout_;
  const Symbol_table *symtab_;
  Output_file *of_;
  Task_token *final_blocker_;
};

class Write_after_input_sections_task : public Task {
 public:
  Write_after_input_sections_task(Layout *layout, Output_file *of,
                                  Task_token *input_sections_blocker, Task_token *final_blocker)
      : layout_(layout), of_(of), input_sections_blocker_(input_sections_blocker),
        final_blocker_(final_blocker) {}
  ~Write_after_input_sections_task() override { delete input_sections_blocker_; }
  Task_token *is_runnable() override;
  void locks(Task_locker *tl) override;
  void run(Workqueue *) override;
  std::string get_name() const override { return "Write_after_input_sections_task"; }

 private:
  Layout *layout_;
  Output_file *of_;
  Task_token *input_sections_blocker_;
  Task_token *final_blocker_;
};

// Writes the build ID, the raw binary image when asked, and closes the file.
class Close_task_runner : public Task_function_runner {
 public:
  Close_task_runner(const General_options *options, const Layout *layout, Output_file *of,
                    unsigned char *array_of_hashes = nullptr, size_t size_of_hashes = 0)
      : options_(options), layout_(layout), of_(of), array_of_hashes_(array_of_hashes),
        size_of_hashes_(size_of_hashes) {}
  void run(Workqueue *, const Task *) override;

 private:
  const General_options *options_;
  const Layout *layout_;
  Output_file *of_;
  unsigned char *array_of_hashes_;
  size_t size_of_hashes_;
};

// Hashes the output in chunks for --build-id=tree, then closes.
class Build_id_task_runner : public Task_function_runner {
 public:
  Build_id_task_runner(const General_options *options, const Layout *layout, Output_file *of)
      : options_(options), layout_(layout), of_(of) {}
  void run(Workqueue *workqueue, const Task *) override;

 private:
  const General_options *options_;
  const Layout *layout_;
  Output_file *of_;
};

}  // namespace mandrel

#endif
