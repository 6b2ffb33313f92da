// The inputs in the order they were added, archive members kept apart per
// archive, and the two reports drawn from them.
#include "mandrel/cref.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mandrel/archive.h"
#include "mandrel/errors.h"
#include "mandrel/mapfile.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"

namespace mandrel {

class Cref_inputs {
 public:
  Cref_inputs() : current_(&objects_) {}

  void add_object(Object *object) { current_->push_back(object); }
  void add_archive_start(Archive *archive);
  void add_archive_stop(Archive *archive);
  void print_symbol_counts(const Symbol_table *symtab, FILE *f) const;
  void print_cref(const Symbol_table *symtab, FILE *f) const;
  bool empty() const { return objects_.empty() && archives_.empty(); }

 private:
  typedef std::vector<Object *> Objects;

  struct Archive_info {
    std::string name;
    Objects objects;
    size_t member_count;
  };
  typedef std::map<std::string, Archive_info> Archives;

  // By name, then no version before a version, then by version.
  struct Cref_table_compare {
    bool operator()(const Symbol *a, const Symbol *b) const {
      const int c = std::strcmp(a->name(), b->name());
      if (c != 0) return c < 0;
      if ((a->version() == nullptr) != (b->version() == nullptr))
        return a->version() == nullptr;
      if (a->version() != nullptr) {
        const int v = std::strcmp(a->version(), b->version());
        if (v != 0) return v < 0;
      }
      mandrel_assert(a == b);
      return false;
    }
  };
  typedef std::map<const Symbol *, Objects, Cref_table_compare> Cref_table;

  void print_objects_symbol_counts(const Symbol_table *symtab, FILE *f,
                                   const Objects &objects) const;
  static void gather_cref(const Objects &objects, Cref_table *table);

  Objects objects_;
  Archives archives_;
  Objects *current_;
};

void Cref_inputs::add_archive_start(Archive *archive) {
  mandrel_assert(current_ == &objects_);
  auto it = archives_.find(archive->name());
  if (it == archives_.end())
    it = archives_
             .emplace(archive->name(),
                      Archive_info{archive->filename(), Objects(), archive->count_members()})
             .first;
  current_ = &it->second.objects;
}

void Cref_inputs::add_archive_stop(Archive *) {
  mandrel_assert(current_ != &objects_);
  current_ = &objects_;
}

void Cref_inputs::print_objects_symbol_counts(const Symbol_table *symtab, FILE *f,
                                              const Objects &objects) const {
  for (const Object *object : objects) {
    size_t defined, used;
    object->get_global_symbol_counts(symtab, &defined, &used);
    std::fprintf(f, "symbols %s %zu %zu\n", object->name().c_str(), defined, used);
  }
}

void Cref_inputs::print_symbol_counts(const Symbol_table *symtab, FILE *f) const {
  print_objects_symbol_counts(symtab, f, objects_);
  for (const auto &p : archives_) {
    const Archive_info &info = p.second;
    std::fprintf(f, "archive %s %zu %zu\n", info.name.c_str(), info.member_count,
                 info.objects.size());
    print_objects_symbol_counts(symtab, f, info.objects);
  }
}

void Cref_inputs::gather_cref(const Objects &objects, Cref_table *table) {
  for (Object *object : objects) {
    const std::vector<Symbol *> *syms = object->get_global_symbols();
    if (syms == nullptr) continue;
    for (const Symbol *sym : *syms) {
      if (sym == nullptr) continue;
      Objects &list = (*table)[sym];
      if (sym->source() == Symbol::FROM_OBJECT && sym->object() == object && sym->is_defined())
        list.insert(list.begin(), object);
      else
        list.push_back(object);
    }
  }
}

void Cref_inputs::print_cref(const Symbol_table *, FILE *f) const {
  Cref_table table;
  gather_cref(objects_, &table);
  for (const auto &p : archives_) gather_cref(p.second.objects, &table);
  for (const auto &entry : table) {
    const Symbol *sym = entry.first;
    bool all_dynamic = true;
    for (const Object *object : entry.second)
      if (!object->is_dynamic()) {
        all_dynamic = false;
        break;
      }
    if (all_dynamic) continue;
    std::string text = sym->demangled_name();
    if (sym->version() != nullptr) {
      text += sym->is_default() ? "@@" : "@";
      text += sym->version();
    }
    std::fputs(text.c_str(), f);
    size_t len = text.size();
    for (const Object *object : entry.second) {
      const int width = len < 50 ? static_cast<int>(50 - len) : 1;
      std::fprintf(f, "%*c%s\n", width, ' ', object->name().c_str());
      len = 0;
    }
  }
}

Cref::Cref() = default;
Cref::~Cref() = default;

void Cref::add_object(Object *object) {
  if (inputs_ == nullptr) inputs_.reset(new Cref_inputs());
  inputs_->add_object(object);
}

void Cref::add_archive_start(Archive *archive) {
  if (inputs_ == nullptr) inputs_.reset(new Cref_inputs());
  inputs_->add_archive_start(archive);
}

void Cref::add_archive_stop(Archive *archive) {
  if (inputs_ != nullptr) inputs_->add_archive_stop(archive);
}

void Cref::print_symbol_counts(const Symbol_table *symtab) const {
  const char *name = parameters->options().print_symbol_counts();
  if (name == nullptr || inputs_ == nullptr) return;
  Report_file out;
  if (!out.open(name)) {
    mandrel_error("cannot open symbol count file %s: %s", name, std::strerror(errno));
    return;
  }
  inputs_->print_symbol_counts(symtab, out.file());
  if (!out.close()) mandrel_error("cannot close symbol count file %s: %s", name, std::strerror(errno));
}

void Cref::print_cref(const Symbol_table *symtab, FILE *f) const {
  std::fprintf(f, "\nCross Reference Table\n\n");
  std::fprintf(f, "%s%*c%s\n", "Symbol", 44, ' ', "File");
  if (inputs_ != nullptr && parameters->options().cref()) inputs_->print_cref(symtab, f);
}

// The object list's side of the record, kept only when a report asks.

Input_objects::~Input_objects() { delete cref_; }

Cref *Input_objects::cref() {
  if (cref_ == nullptr && parameters->options_valid() &&
      (parameters->options().cref() || parameters->options().user_set_print_symbol_counts()))
    cref_ = new Cref();
  return cref_;
}

void Input_objects::record_object(Object *obj) {
  if (Cref *c = cref()) c->add_object(obj);
}

void Input_objects::archive_start(Archive *archive) {
  const std::string &name = archive->filename();
  // A group scans its archives again: each is recorded once.
  if (std::none_of(archive_files_.begin(), archive_files_.end(),
                   [&](const Archive_file &a) { return a.name == name; }))
    archive_files_.push_back({name, archive->input_file()->file().filesize()});
  if (Cref *c = cref()) c->add_archive_start(archive);
}

void Input_objects::archive_stop(Archive *archive) {
  if (Cref *c = cref()) c->add_archive_stop(archive);
}

void Input_objects::print_symbol_counts(const Symbol_table *symtab) const {
  if (cref_ != nullptr) cref_->print_symbol_counts(symtab);
}

void Input_objects::print_cref(const Symbol_table *symtab, FILE *f) const {
  if (cref_ != nullptr) {
    cref_->print_cref(symtab, f);
  } else {
    Cref empty;
    empty.print_cref(symtab, f);
  }
}

}  // namespace mandrel
