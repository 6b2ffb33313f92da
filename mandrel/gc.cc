// Section garbage collection: the collector and the symbol table's marking
// of roots.
#include "mandrel/gc.h"

#include <cstring>

#include "mandrel/errors.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"

namespace mandrel {

bool is_cident_name(const char *name) {
  for (const char *p = name; *p != '\0'; ++p) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '_'))
      return false;
  }
  return true;
}

namespace {

// Whether name begins with the literal prefix.
template <size_t n>
bool begins_with(const char *name, const char (&prefix)[n]) {
  return std::strncmp(name, prefix, n - 1) == 0;
}

}  // namespace

bool Relobj::is_section_name_included(const char *name) {
  // Every section is asked, so the second character picks the prefixes
  // that can match.
  if (name[0] != '.') return false;
  switch (name[1]) {
    case 'c':
      return begins_with(name, ".ctors");
    case 'd':
      if (begins_with(name, ".dtors")) return true;
      return begins_with(name, ".data") && std::strstr(name, "personality") != nullptr;
    case 'n':
      return begins_with(name, ".note");
    case 'i':
      return begins_with(name, ".init");
    case 'f':
      return begins_with(name, ".fini");
    case 'g':
      if (begins_with(name, ".gcc_except_table")) return true;
      return begins_with(name, ".gnu.linkonce.d") && std::strstr(name, "personality") != nullptr;
    case 'j':
      return begins_with(name, ".jcr");
    case 'p':
      return begins_with(name, ".preinit_array");
    case 't':
      return begins_with(name, ".text") && std::strstr(name, "personality") != nullptr;
    case 's':
      return begins_with(name, ".sdata") && std::strstr(name, "personality") != nullptr;
    case 'r':
      return begins_with(name, ".rodata") && std::strstr(name, "nptl_version") != nullptr;
    default:
      return false;
  }
}

Garbage_collection::Object_sections *Garbage_collection::make_sections_of(const Relobj *object) {
  const unsigned int i = object->relobj_index();
  if (i >= objects_.size()) objects_.resize(i + 1);
  Object_sections *os = &objects_[i];
  if (os->live.empty()) {
    const unsigned int shnum = const_cast<Relobj *>(object)->shnum();
    if (shnum == 0 || shnum == -1U) return nullptr;
    os->first_edge.assign(shnum, no_edge);
    os->live.assign(shnum, 0);
  }
  return os;
}

void Garbage_collection::mark_root(Relobj *object, unsigned int shndx) {
  Object_sections *os = sections_of(object);
  if (os == nullptr || shndx >= os->live.size()) return;
  work_list_.emplace_back(object->relobj_index(), shndx);
}

void Garbage_collection::add_cident_section(const char *name, Relobj *object,
                                            unsigned int shndx) {
  if (sections_of(object) == nullptr) return;
  cident_sections_[name].emplace_back(object->relobj_index(), shndx);
}

void Garbage_collection::add_cident_references(Relobj *src, unsigned int src_shndx,
                                               const std::string &name) {
  auto p = cident_sections_.find(name);
  if (p == cident_sections_.end()) return;
  Object_sections *s = sections_of(src);
  if (s == nullptr || src_shndx >= s->first_edge.size()) return;
  for (const Slot &slot : p->second) {
    const uint32_t head = s->first_edge[src_shndx];
    s->first_edge[src_shndx] = static_cast<uint32_t>(edges_.size());
    edges_.push_back(Edge{slot.first, slot.second, head});
  }
}

void Garbage_collection::do_transitive_closure() {
  while (!work_list_.empty()) {
    const Slot slot = work_list_.back();
    work_list_.pop_back();
    Object_sections &os = objects_[slot.first];
    if (os.live[slot.second]) continue;
    os.live[slot.second] = 1;
    for (uint32_t e = os.first_edge[slot.second]; e != no_edge; e = edges_[e].next) {
      const Edge &edge = edges_[e];
      if (!objects_[edge.object].live[edge.shndx]) work_list_.emplace_back(edge.object, edge.shndx);
    }
  }
  // The references are not needed any more.
  std::vector<Edge>().swap(edges_);
  for (Object_sections &os : objects_) std::vector<uint32_t>().swap(os.first_edge);
  is_worklist_ready_ = true;
}

bool Garbage_collection::is_section_garbage(const Relobj *object, unsigned int shndx) const {
  const unsigned int i = object->relobj_index();
  if (i >= objects_.size() || shndx >= objects_[i].live.size()) return true;
  return objects_[i].live[shndx] == 0;
}

void collect_and_fold_sections(const Task *task, const Input_objects *input_objects,
                               Symbol_table *symtab, Layout *layout) {
  const General_options &options = parameters->options();
  if (Garbage_collection *gc = symtab->gc()) {
    const char *entry = parameters->entry();
    if (entry != nullptr)
      if (Symbol *sym = symtab->lookup(entry)) symtab->gc_mark_symbol(sym);
    for (const char *name : {options.init(), options.fini()}) {
      if (name == nullptr) continue;
      Symbol *sym = symtab->lookup(name);
      if (sym != nullptr && sym->is_defined() && !sym->is_from_dynobj()) symtab->gc_mark_symbol(sym);
    }
    symtab->gc_mark_undef_symbols();
    symtab->gc_mark_dynamic_symbols();
    gc->do_transitive_closure();
  }
  if (Icf *icf = symtab->icf()) icf->find_identical_sections(input_objects, symtab, task);
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    Relobj *object = *p;
    object->lock(task);
    object->layout(symtab, layout, nullptr);
    object->unlock(task);
    if (Read_relocs_data *rd = object->get_relocs_data()) {
      for (Section_relocs &sr : rd->relocs) {
        sr.output_section = object->output_section(sr.data_shndx);
        sr.needs_special_offset_handling = object->is_output_section_offset_invalid(sr.data_shndx);
      }
    }
  }
}

// The symbol table's side.

void Symbol_table::gc_mark_symbol(Symbol *sym) {
  mandrel_assert(gc_ != nullptr);
  if (sym->source() != Symbol::FROM_OBJECT || sym->object()->is_dynamic()) return;
  bool is_ordinary;
  const unsigned int shndx = sym->shndx(&is_ordinary);
  if (is_ordinary && shndx != vadeda::SHN_UNDEF)
    gc_->mark_root(static_cast<Relobj *>(sym->object()), shndx);
  parameters->target().gc_mark_symbol(this, sym);
}

void Symbol_table::gc_mark_undef_symbols() {
  const General_options &options = parameters->options();
  for (auto p = options.undefined_begin(); p != options.undefined_end(); ++p)
    if (Symbol *sym = lookup(p->c_str())) gc_mark_symbol(sym);
  for (auto p = options.export_dynamic_symbol_begin(); p != options.export_dynamic_symbol_end();
       ++p)
    if (Symbol *sym = lookup(p->c_str())) gc_mark_symbol(sym);
}

void Symbol_table::gc_mark_dynamic_symbols() {
  const General_options &options = parameters->options();
  const bool exports_all = options.shared() || options.export_dynamic();
  for_all_symbols([&](Symbol *sym) {
    if (sym->is_forwarder() || sym->source() != Symbol::FROM_OBJECT ||
        sym->object()->is_dynamic())
      return;
    if (sym->in_dyn() ||
        (sym->is_externally_visible() && (exports_all || options.in_dynamic_list(sym->name()))))
      gc_mark_symbol(sym);
  });
}

bool Symbol_table::is_section_folded(const Relobj *object, unsigned int shndx) const {
  return icf_ != nullptr && icf_->is_section_folded(object, shndx);
}

Output_section *Symbol_table::output_section_through_folding(const Relobj *object,
                                                             unsigned int shndx) const {
  Output_section *os = object->output_section(shndx);
  // A folded section is never laid out: only a section without an output
  // section can be one.
  if (os != nullptr || !is_section_folded(object, shndx)) return os;
  const Icf::Section_id kept = icf_->get_folded_section(object, shndx);
  return kept.first->output_section(kept.second);
}

}  // namespace mandrel
