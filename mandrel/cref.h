// The record of the inputs behind --cref (which inputs define and use each
// global symbol) and --print-symbol-counts (how many globals each input
// defines and uses, how many members each archive gave).
#ifndef MANDREL_CREF_H
#define MANDREL_CREF_H

#include <cstdio>
#include <memory>

namespace mandrel {

class Archive;
class Cref_inputs;
class Object;
class Symbol_table;

class Cref {
 public:
  Cref();
  ~Cref();
  Cref(const Cref &) = delete;
  Cref &operator=(const Cref &) = delete;

  void add_object(Object *object);
  void add_archive_start(Archive *archive);
  void add_archive_stop(Archive *archive);
  void print_symbol_counts(const Symbol_table *symtab) const;
  void print_cref(const Symbol_table *symtab, FILE *f) const;

 private:
  std::unique_ptr<Cref_inputs> inputs_;
};

}  // namespace mandrel

#endif
