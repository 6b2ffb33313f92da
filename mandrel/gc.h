// Section garbage collection: the sections reached through relocations from
// the roots stay, every other allocated input section is left out.  One walk
// over each relocation section records the references for the collector and
// the relocation facts that identical code folding compares.
#ifndef MANDREL_GC_H
#define MANDREL_GC_H

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mandrel/icf.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"
#include "vadeda/vadeda.h"

namespace mandrel {

class Input_objects;
class Layout;
class Task;

class Garbage_collection {
 public:
  Garbage_collection() = default;
  Garbage_collection(const Garbage_collection &) = delete;
  Garbage_collection &operator=(const Garbage_collection &) = delete;

  // A section that must stay whatever refers to it.
  void mark_root(Relobj *object, unsigned int shndx);
  void add_reference(Relobj *src, unsigned int src_shndx, Relobj *dst, unsigned int dst_shndx);
  // The head of a section's reference list, for adding the references of
  // its relocations one after the other; null when the section is out of
  // range.  It stays valid while references are added: the per-object
  // arrays are made once and only move with their owner.
  uint32_t *reference_list(Relobj *src, unsigned int src_shndx) {
    Object_sections *s = sections_of(src);
    return s != nullptr && src_shndx < s->first_edge.size() ? &s->first_edge[src_shndx] : nullptr;
  }
  void add_reference(uint32_t *list, Relobj *dst, unsigned int dst_shndx);
  // Sections whose names are C identifiers, for __start_ and __stop_.
  void add_cident_section(const char *name, Relobj *object, unsigned int shndx);
  // Every section named name becomes a reference of the source section.
  void add_cident_references(Relobj *src, unsigned int src_shndx, const std::string &name);

  void do_transitive_closure();
  bool is_worklist_ready() const { return is_worklist_ready_; }
  // Meaningful once the closure has run.
  bool is_section_garbage(const Relobj *object, unsigned int shndx) const;

 private:
  static constexpr uint32_t no_edge = ~0U;
  // One reference; the references of a section form a list through next.
  struct Edge {
    uint32_t object;
    uint32_t shndx;
    uint32_t next;
  };
  // Per object, indexed by section: the head of its reference list and
  // whether the closure reached it.
  struct Object_sections {
    std::vector<uint32_t> first_edge;
    std::vector<uint8_t> live;
  };
  typedef std::pair<uint32_t, uint32_t> Slot;

  // The tables of an object, made on first use; null for an object
  // without sections.
  Object_sections *sections_of(const Relobj *object) {
    const unsigned int i = object->relobj_index();
    if (i < objects_.size() && !objects_[i].live.empty()) return &objects_[i];
    return make_sections_of(object);
  }
  Object_sections *make_sections_of(const Relobj *object);

  std::vector<Object_sections> objects_;
  std::vector<Edge> edges_;
  std::vector<Slot> work_list_;
  std::unordered_map<std::string, std::vector<Slot>> cident_sections_;
  bool is_worklist_ready_ = false;
};

// Called for every relocation, so kept inline.
inline void Garbage_collection::add_reference(uint32_t *list, Relobj *dst,
                                              unsigned int dst_shndx) {
  Object_sections *d = sections_of(dst);
  if (d == nullptr || dst_shndx >= d->live.size()) return;
  const uint32_t dst_index = dst->relobj_index();
  // Relocations come in runs against one section: a repeat of the newest
  // reference adds nothing.
  const uint32_t head = *list;
  if (head != no_edge && edges_[head].object == dst_index && edges_[head].shndx == dst_shndx)
    return;
  *list = static_cast<uint32_t>(edges_.size());
  edges_.push_back(Edge{dst_index, dst_shndx, head});
}

inline void Garbage_collection::add_reference(Relobj *src, unsigned int src_shndx, Relobj *dst,
                                              unsigned int dst_shndx) {
  if (uint32_t *list = reference_list(src, src_shndx)) add_reference(list, dst, dst_shndx);
}

// Whether every character of name is a letter, a digit or an underscore.
bool is_cident_name(const char *name);

// The middle step under --gc-sections or --icf: marks the roots that
// symbols give, closes the collection, folds, and lays out every object's
// kept sections; the relocation records then name their output sections.
void collect_and_fold_sections(const Task *task, const Input_objects *input_objects,
                               Symbol_table *symtab, Layout *layout);

// The walk over one relocation section of src_obj, applying to section
// src_indx.  It records references under --gc-sections and, for sections
// that may fold, their relocations under --icf; it applies nothing.
template <int size, bool big_endian, typename Target_type, typename Scan,
          typename Classify_reloc>
inline void gc_process_relocs(Symbol_table *symtab, Layout *, Target_type *target,
                              Sized_relobj_file<size, big_endian> *src_obj,
                              unsigned int src_indx, const unsigned char *prelocs,
                              size_t reloc_count, Output_section *, bool, size_t local_count,
                              const unsigned char *plocal_syms) {
  const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  Garbage_collection *gc = symtab->gc();
  Icf *icf = symtab->icf();
  const unsigned int symbol_count = src_obj->symbol_count();

  // Decided once per section, not per relocation; the name is read only
  // when safe folding looks for taken function addresses.
  const bool record = icf != nullptr && icf->records_relocs_of(src_obj, src_indx);
  if (record) icf->begin_reloc_record(src_obj, src_indx);
  bool check_fptrs = false;
  if (icf != nullptr && parameters->options().icf_safe_folding()) {
    const std::string name = src_obj->section_name(src_indx);
    check_fptrs = icf->check_section_for_function_pointers(name.c_str(), target);
  }
  // Folding alone needs nothing else from a section it does not record.
  if (gc == nullptr && !record && !check_fptrs) return;
  uint32_t *const references = gc != nullptr ? gc->reference_list(src_obj, src_indx) : nullptr;
  // A __start_ or __stop_ name stays set for the rest of the list.
  std::string cident_name;
  bool cident_pending = false;

  for (size_t i = 0; i < reloc_count; ++i, prelocs += Classify_reloc::reloc_size) {
    const unsigned int r_sym = Classify_reloc::get_r_sym(prelocs);
    const unsigned int r_type = Classify_reloc::get_r_type(prelocs);
    const int64_t addend = static_cast<int64_t>(Classify_reloc::get_r_addend(prelocs));
    const uint64_t r_offset = Classify_reloc::get_r_offset(prelocs);
    unsigned char addend_size = 0;
    if constexpr (requires { Classify_reloc::embedded_addend_size(r_type); })
      addend_size = static_cast<unsigned char>(Classify_reloc::embedded_addend_size(r_type));
    Relobj *dst_obj = nullptr;
    unsigned int dst_indx = 0;
    bool is_ordinary = false;
    if (r_sym < local_count) {
      // A damaged object whose local symbols could not be read names
      // nothing through them.
      if (plocal_syms == nullptr) continue;
      vadeda::Sym<size, big_endian> lsym(plocal_syms + static_cast<size_t>(r_sym) * sym_size);
      dst_indx = src_obj->adjust_sym_shndx(r_sym, lsym.get_st_shndx(), &is_ordinary);
      dst_obj = src_obj;
      if (record)
        icf->add_reloc(Icf::Reloc{is_ordinary ? dst_obj : nullptr, nullptr,
                                  static_cast<uint64_t>(lsym.get_st_value()), addend, r_offset,
                                  dst_indx, r_type, 0, addend_size});
      if (check_fptrs && is_ordinary && lsym.get_st_type() != vadeda::STT_OBJECT &&
          Scan::local_reloc_may_be_function_pointer(r_type))
        icf->set_section_has_function_pointers(src_obj, dst_indx);
      if (!is_ordinary || dst_indx == src_indx) continue;
    } else {
      Symbol *gsym = r_sym < symbol_count ? src_obj->global_symbol(r_sym) : nullptr;
      // The scan reports an index outside the symbol table.
      if (gsym == nullptr) continue;
      if (gsym->is_forwarder()) gsym = symtab->resolve_forwards(gsym);
      if (gsym->source() == Symbol::FROM_OBJECT && !gsym->object()->is_dynamic()) {
        dst_obj = static_cast<Relobj *>(gsym->object());
        dst_indx = gsym->shndx(&is_ordinary);
      }
      if (check_fptrs && is_ordinary && Scan::global_reloc_may_be_function_pointer(r_type, gsym))
        icf->set_section_has_function_pointers(dst_obj, dst_indx);
      // Only collection follows __start_ and __stop_ names.
      const char *name = gsym->name();
      if (gc != nullptr && name[0] == '_' && name[1] == '_') {
        if (std::strncmp(name + 2, "start_", 6) == 0) {
          cident_name = name + 8;
          cident_pending = true;
        } else if (std::strncmp(name + 2, "stop_", 5) == 0) {
          cident_name = name + 7;
          cident_pending = true;
        }
      }
      if (record)
        icf->add_reloc(Icf::Reloc{
            is_ordinary ? dst_obj : nullptr, gsym,
            static_cast<uint64_t>(static_cast<Sized_symbol<size> *>(gsym)->value()), addend,
            r_offset, dst_indx, r_type, 0, addend_size});
      if (!is_ordinary) continue;
    }
    if (references == nullptr) continue;
    gc->add_reference(references, dst_obj, dst_indx);
    // Adding the named sections once is enough: the set does not change
    // when they are added again.
    if (cident_pending) {
      gc->add_cident_references(src_obj, src_indx, cident_name);
      cident_pending = false;
    }
  }
  if (record) icf->end_reloc_record(src_obj, src_indx);
}

}  // namespace mandrel

#endif
