// The relocation tasks: each relocatable object's relocation sections are
// read, walked for garbage collection and folding, scanned one object at a
// time in input order, and at the end applied while the object's sections
// are copied into the output.
#ifndef MANDREL_RELOC_H
#define MANDREL_RELOC_H

#include <string>
#include <vector>

#include "mandrel/errors.h"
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
// output: one strategy byte per input relocation, chosen by the scan and
// replayed by the writer, the count of relocations kept, and the output
// data that holds them.
class Relocatable_relocs {
 public:
  enum Reloc_strategy : unsigned char {
    RELOC_COPY = 0,
    RELOC_ADJUST_FOR_SECTION_RELA = 1,
    RELOC_ADJUST_FOR_SECTION_0 = 2,
    RELOC_ADJUST_FOR_SECTION_1 = 3,
    RELOC_ADJUST_FOR_SECTION_2 = 4,
    RELOC_ADJUST_FOR_SECTION_4 = 5,
    RELOC_ADJUST_FOR_SECTION_8 = 6,
    RELOC_ADJUST_FOR_SECTION_4_UNALIGNED = 7,
    RELOC_DISCARD = 8,
    RELOC_SPECIAL = 9,
  };
  typedef std::vector<unsigned char> Reloc_strategies;

  Relocatable_relocs() = default;
  Relocatable_relocs(const Relocatable_relocs &) = delete;
  Relocatable_relocs &operator=(const Relocatable_relocs &) = delete;

  // Room for every strategy of the section, so appending never reallocates.
  void set_reloc_count(size_t count) { reloc_strategies_.reserve(count); }
  void set_next_reloc_strategy(Reloc_strategy strategy) {
    reloc_strategies_.push_back(static_cast<unsigned char>(strategy));
    if (strategy != RELOC_DISCARD) ++output_reloc_count_;
  }
  void set_output_data(Output_data *posd) {
    mandrel_assert(posd_ == nullptr);
    posd_ = posd;
  }
  Output_data *output_data() const { return posd_; }
  Reloc_strategy strategy(size_t i) const {
    mandrel_assert(i < reloc_strategies_.size());
    return static_cast<Reloc_strategy>(reloc_strategies_[i]);
  }
  // Exchanges one strategy for another; the count stays, so a kept
  // relocation may only become another kept one.
  void set_strategy(size_t i, Reloc_strategy strategy) {
    mandrel_assert(i < reloc_strategies_.size());
    reloc_strategies_[i] = static_cast<unsigned char>(strategy);
  }
  size_t output_reloc_count() const { return output_reloc_count_; }
  size_t reloc_count() const { return reloc_strategies_.size(); }

 private:
  Reloc_strategies reloc_strategies_;
  size_t output_reloc_count_ = 0;
  Output_data *posd_ = nullptr;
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
