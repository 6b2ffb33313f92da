// The relocation tasks: each relocatable object's relocation sections are
// read, walked for garbage collection and folding, scanned one object at a
// time in input order, and at the end applied while the object's sections
// are copied into the output.
#ifndef MANDREL_RELOC_H
#define MANDREL_RELOC_H

#include <string>

#include "mandrel/workqueue.h"

namespace mandrel {

class General_options;
class Input_objects;
class Layout;
class Output_file;
class Relobj;
class Symbol_table;
struct Read_relocs_data;

class Output_data;

// The plan for one input relocation section kept in -r or --emit-relocs
// output, and the output data that holds its relocations.
class Relocatable_relocs {
 public:
  Output_data *output_data() const { return output_data_; }
  void set_output_data(Output_data *od) { output_data_ = od; }

 private:
  Output_data *output_data_ = nullptr;
};

class Read_relocs : public Task {
 public:
  Read_relocs(Symbol_table *symtab, Layout *layout, Relobj *object, Task_token *this_blocker,
              Task_token *next_blocker)
      : symtab_(symtab), layout_(layout), object_(object), this_blocker_(this_blocker),
        next_blocker_(next_blocker) {}
  Task_token *is_runnable() override;
  void locks(Task_locker *) override;
  void run(Workqueue *) override;
  std::string get_name() const override;

 private:
  Symbol_table *symtab_;
  Layout *layout_;
  Relobj *object_;
  Task_token *this_blocker_;
  Task_token *next_blocker_;
};

class Gc_process_relocs : public Task {
 public:
  Gc_process_relocs(Symbol_table *symtab, Layout *layout, Relobj *object, Read_relocs_data *rd,
                    Task_token *this_blocker, Task_token *next_blocker)
      : symtab_(symtab), layout_(layout), object_(object), rd_(rd), this_blocker_(this_blocker),
        next_blocker_(next_blocker) {}
  ~Gc_process_relocs() override;
  Task_token *is_runnable() override;
  void locks(Task_locker *) override;
  void run(Workqueue *) override;
  std::string get_name() const override;

 private:
  Symbol_table *symtab_;
  Layout *layout_;
  Relobj *object_;
  Read_relocs_data *rd_;
  Task_token *this_blocker_;
  Task_token *next_blocker_;
};

class Scan_relocs : public Task {
 public:
  Scan_relocs(Symbol_table *symtab, Layout *layout, Relobj *object, Read_relocs_data *rd,
              Task_token *this_blocker, Task_token *next_blocker)
      : symtab_(symtab), layout_(layout), object_(object), rd_(rd), this_blocker_(this_blocker),
        next_blocker_(next_blocker) {}
  ~Scan_relocs() override;
  Task_token *is_runnable() override;
  void locks(Task_locker *) override;
  void run(Workqueue *) override;
  std::string get_name() const override;

 private:
  Symbol_table *symtab_;
  Layout *layout_;
  Relobj *object_;
  Read_relocs_data *rd_;
  Task_token *this_blocker_;
  Task_token *next_blocker_;
};

class Relocate_task : public Task {
 public:
  Relocate_task(const Symbol_table *symtab, const Layout *layout, Relobj *object, Output_file *of,
                Task_token *input_sections_blocker, Task_token *output_sections_blocker,
                Task_token *final_blocker)
      : symtab_(symtab), layout_(layout), object_(object), of_(of),
        input_sections_blocker_(input_sections_blocker),
        output_sections_blocker_(output_sections_blocker), final_blocker_(final_blocker) {}
  Task_token *is_runnable() override;
  void locks(Task_locker *) override;
  void run(Workqueue *) override;
  std::string get_name() const override;

 private:
  const Symbol_table *symtab_;
  const Layout *layout_;
  Relobj *object_;
  Output_file *of_;
  Task_token *input_sections_blocker_;
  Task_token *output_sections_blocker_;
  Task_token *final_blocker_;
};

}  // namespace mandrel

#endif
