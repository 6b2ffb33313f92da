// What scripts and --defsym define for one link: assignments outside
// SECTIONS, the names scripts refer to, and assertions; their entry into
// the symbol table and their final values.
#include <cstring>

#include "mandrel/errors.h"
#include "mandrel/layout.h"
#include "mandrel/parameters.h"
#include "mandrel/script.h"
#include "mandrel/script-sections.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"

namespace mandrel {

Script_options::Script_options() : script_sections_(new Script_sections) {}
Script_options::~Script_options() = default;

bool Script_options::saw_sections_clause() const {
  return script_sections_->saw_sections_clause();
}
bool Script_options::in_sections_clause() const { return script_sections_->in_sections_clause(); }
bool Script_options::saw_phdrs_clause() const { return script_sections_->saw_phdrs_clause(); }

void Script_options::add_symbol_assignment(const char *name, size_t length, bool is_defsym,
                                           Expression_ptr value, bool provide, bool hidden) {
  if (length == 1 && name[0] == '.') {
    if (provide || hidden)
      mandrel_error("invalid use of PROVIDE for dot symbol");
    else
      script_sections_->add_dot_assignment(std::move(value));
    return;
  }
  std::unique_ptr<Symbol_assignment> a(
      new Symbol_assignment(name, length, std::move(value), is_defsym, provide, hidden));
  every_assignment_.emplace_back(a.get(), script_sections_->in_sections_clause());
  if (script_sections_->in_sections_clause())
    script_sections_->add_symbol_assignment(std::move(a));
  else
    symbol_assignments_.push_back(std::move(a));
  if (!provide) {
    std::string n(name, length);
    symbol_references_.erase(n);
    symbol_definitions_.insert(std::move(n));
  }
}

void Script_options::add_symbol_reference(const char *name, size_t length) {
  if (length == 1 && name[0] == '.') return;
  std::string n(name, length);
  if (symbol_definitions_.count(n) == 0) symbol_references_.insert(std::move(n));
}

bool Script_options::is_pending_assignment(const char *name) const {
  for (const auto &a : symbol_assignments_)
    if (a->name() == name) return true;
  return false;
}

void Script_options::add_assertion(Expression_ptr check, const char *message, size_t length) {
  if (script_sections_->in_sections_clause()) {
    script_sections_->add_assertion(std::move(check), message, length);
    return;
  }
  assertions_.emplace_back(new Script_assertion(std::move(check), message, length));
}

void Script_options::add_symbols_to_table(Symbol_table *symtab) {
  for (auto &a : symbol_assignments_) a->add_to_table(symtab);
  script_sections_->add_symbols_to_table(symtab);
}

void Script_options::mark_first_assignments(bool sections_first) {
  std::unordered_set<const Symbol *> seen;
  for (const bool in_sections : {sections_first, !sections_first})
    for (const auto &[a, inside] : every_assignment_)
      if (inside == in_sections) a->set_rewinds(seen.insert(a->symbol()).second);
}

Output_segment *Script_options::set_section_addresses(Symbol_table *symtab, Layout *layout) {
  mark_first_assignments(false);
  for (auto &a : symbol_assignments_) a->set_if_absolute(symtab, layout, false, 0, nullptr);
  return script_sections_->set_section_addresses(symtab, layout);
}

void Script_options::finalize_symbols(Symbol_table *symtab, const Layout *layout) {
  mark_first_assignments(true);
  script_sections_->finalize_symbols(symtab, layout);
  for (auto &a : symbol_assignments_) a->finalize(symtab, layout);
  for (auto &a : assertions_) a->check(symtab, layout);
}

void Script_options::print(FILE *f) const {
  std::fprintf(f, "%s: Dumping linker script\n", program_name);
  for (const auto &a : symbol_assignments_) a->print(f);
  for (const auto &a : assertions_) a->print(f);
  script_sections_->print(f);
  version_script_info_.print(f);
}

void Symbol_assignment::add_to_table(Symbol_table *symtab) {
  sym_ = symtab->define_as_constant(name_.c_str(), nullptr,
                                    is_defsym_ ? Symbol_table::DEFSYM : Symbol_table::SCRIPT, 0,
                                    0, vadeda::STT_NOTYPE, vadeda::STB_GLOBAL,
                                    hidden_ ? vadeda::STV_HIDDEN : vadeda::STV_DEFAULT, 0,
                                    provide_, true);
}

// A value relative to an output section is kept as an offset into it, so
// that the symbol follows the section.
void Symbol_assignment::store_value(uint64_t value, Output_section *section) {
  if (section != nullptr) {
    value -= section->address();
    sym_->set_output_section(section);
  }
  set_raw_value(value);
}

// The symbol's value field: an offset in its section, or its value.
uint64_t Symbol_assignment::raw_value() const {
  const int size = parameters->target().get_size();
  if (size == 32) return static_cast<Sized_symbol<32> *>(sym_)->value();
  if (size == 64) return static_cast<Sized_symbol<64> *>(sym_)->value();
  mandrel_unreachable();
}

void Symbol_assignment::set_raw_value(uint64_t value) {
  const int size = parameters->target().get_size();
  if (size == 32)
    static_cast<Sized_symbol<32> *>(sym_)->set_value(static_cast<uint32_t>(value));
  else if (size == 64)
    static_cast<Sized_symbol<64> *>(sym_)->set_value(value);
  else
    mandrel_unreachable();
}

// Only what an assignment made of its symbol is taken back: an absolute
// value or an offset in an output section.
void Symbol_assignment::rewind() {
  if (!rewinds_) return;
  rewinds_ = false;
  if (sym_->source() != Symbol::IS_CONSTANT && sym_->source() != Symbol::IN_OUTPUT_DATA) return;
  sym_->set_constant();
  set_raw_value(0);
}

void Symbol_assignment::finalize(Symbol_table *symtab, const Layout *layout) {
  finalize_maybe_dot(symtab, layout, false, 0, nullptr);
}

void Symbol_assignment::finalize_with_dot(Symbol_table *symtab, const Layout *layout,
                                          uint64_t dot_value, Output_section *dot_section) {
  finalize_maybe_dot(symtab, layout, true, dot_value, dot_section);
}

void Symbol_assignment::finalize_maybe_dot(Symbol_table *symtab, const Layout *layout,
                                           bool is_dot_available, uint64_t dot_value,
                                           Output_section *dot_section) {
  if (sym_ == nullptr) {
    mandrel_assert(provide_);
    return;
  }
  vadeda::STT type = vadeda::STT_NOTYPE;
  vadeda::STV vis = vadeda::STV_DEFAULT;
  unsigned char nonvis = 0;
  Output_section *section = nullptr;
  rewind();
  const uint64_t value =
      val_->eval_maybe_dot(symtab, layout, true, is_dot_available, dot_value, dot_section,
                           &section, nullptr, &type, &vis, &nonvis, false, nullptr);
  store_value(value, section);
  sym_->set_type(type);
  sym_->set_visibility(vis);
  sym_->set_nonvis(nonvis);
}

void Symbol_assignment::set_if_absolute(Symbol_table *symtab, const Layout *layout,
                                        bool is_dot_available, uint64_t dot_value,
                                        Output_section *dot_section) {
  if (sym_ == nullptr) return;
  Output_section *section = nullptr;
  bool is_valid = true;
  rewind();
  const uint64_t value =
      val_->eval_maybe_dot(symtab, layout, false, is_dot_available, dot_value, dot_section,
                           &section, nullptr, nullptr, nullptr, nullptr, false, &is_valid);
  if (!is_valid || (section != nullptr && section != dot_section)) return;
  store_value(value, section);
}

void Symbol_assignment::print(FILE *f) const {
  mandrel_assert(provide_ || !hidden_);
  if (provide_) std::fputs(hidden_ ? "PROVIDE_HIDDEN(" : "PROVIDE(", f);
  std::fprintf(f, "%s = ", name_.c_str());
  val_->print(f);
  if (provide_) std::fputc(')', f);
  std::fputc('\n', f);
}

void Script_assertion::check(const Symbol_table *symtab, const Layout *layout) {
  if (check_->eval(symtab, layout, true) == 0) mandrel_error("%s", message_.c_str());
}

void Script_assertion::check_with_dot(const Symbol_table *symtab, const Layout *layout,
                                      uint64_t dot_value, Output_section *dot_section) {
  if (check_->eval_with_dot(symtab, layout, true, dot_value, dot_section, nullptr, nullptr,
                            false) == 0)
    mandrel_error("%s", message_.c_str());
}

void Script_assertion::print(FILE *f) const {
  std::fputs("ASSERT(", f);
  check_->print(f);
  std::fprintf(f, ", \"%s\")\n", message_.c_str());
}

}  // namespace mandrel
