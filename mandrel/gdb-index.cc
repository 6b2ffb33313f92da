// The debugger index: the entry walk that finds each unit's names, the
// public-name sets that replace it, and the section's layout.

#include "mandrel/gdb-index.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demangle.h"
#include "include/dwarf2.h"
#include "mandrel/dwarf_reader.h"
#include "mandrel/errors.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"

namespace mandrel {

unsigned int Gdb_index::dwarf_cu_count = 0;
unsigned int Gdb_index::dwarf_cu_nopubnames_count = 0;
unsigned int Gdb_index::dwarf_tu_count = 0;
unsigned int Gdb_index::dwarf_tu_nopubnames_count = 0;

namespace {

constexpr uint32_t gdb_index_version = 7;
constexpr size_t initial_symtab_size = 1024;

void put32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put64(unsigned char *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

unsigned int hash_name(const char *name, const unsigned char *lower) {
  unsigned int h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; ++p)
    h = h * 67 + lower[*p] - 113;
  return h;
}

// The entry walk of one section, feeding the index.
class Gdb_index_info_reader : public Dwarf_info_reader {
 public:
  Gdb_index_info_reader(bool is_type_unit, Relobj *object, const unsigned char *symbols,
                        off_t symbols_size, unsigned int shndx, unsigned int reloc_shndx,
                        unsigned int reloc_type, Gdb_index *gdb_index)
      : Dwarf_info_reader(is_type_unit, object, symbols, symbols_size, shndx, reloc_shndx,
                          reloc_type),
        gdb_index_(gdb_index) {}

 protected:
  void visit_compilation_unit(off_t cu_offset, off_t cu_length, Dwarf_die *root) override {
    ++Gdb_index::dwarf_cu_count;
    cu_index_ = gdb_index_->add_comp_unit(static_cast<uint64_t>(cu_offset),
                                          static_cast<uint64_t>(cu_length));
    visit_top_die(root);
  }
  void visit_type_unit(off_t tu_offset, off_t, off_t type_offset, uint64_t signature,
                       Dwarf_die *root) override {
    ++Gdb_index::dwarf_tu_count;
    cu_index_ = gdb_index_->add_type_unit(static_cast<uint64_t>(tu_offset),
                                          static_cast<uint64_t>(type_offset), signature);
    visit_top_die(root);
  }
  void visit_unsupported_unit(off_t, unsigned int version) override {
    gdb_index_->decline(object(), version);
  }

 private:
  struct Declaration_pair {
    off_t parent_offset;  // -1: name is a full name, owned here
    std::string name;
  };

  void visit_top_die(Dwarf_die *die);
  template <typename Visit>
  void for_each_child(Dwarf_die *parent, Visit visit);
  void visit_children(Dwarf_die *parent, Dwarf_die *context);
  void visit_die(Dwarf_die *die, Dwarf_die *context);
  void visit_children_for_decls(Dwarf_die *parent);
  void visit_die_for_decls(Dwarf_die *die, Dwarf_die *context);
  void add_declaration(Dwarf_die *die, Dwarf_die *context);
  void add_declaration_with_full_name(Dwarf_die *die, const std::string &full_name);
  std::string get_qualified_name(Dwarf_die *die, Dwarf_die *context);
  std::string get_context(off_t die_offset, int depth = 0);
  std::string guess_full_class_name(Dwarf_die *die);
  bool read_pubnames_and_pubtypes(Dwarf_die *die);
  bool read_pubtable(Dwarf_pubnames_table *table, off_t offset);
  void record_cu_ranges(Dwarf_die *die);
  // The name and parent offset of a declaration, following its
  // DW_AT_specification or DW_AT_abstract_origin when that is a recorded
  // declaration.
  void declaration_name(Dwarf_die *die, Dwarf_die *context, std::string *name,
                        off_t *parent_offset, bool *named);

  Gdb_index *gdb_index_;
  int cu_index_ = 0;
  unsigned int cu_language_ = 0;
  std::unordered_map<off_t, Declaration_pair> declarations_;
  int depth_ = 0;
};

bool is_class_tag(unsigned int tag) {
  return tag == DW_TAG_class_type || tag == DW_TAG_structure_type || tag == DW_TAG_union_type;
}

bool is_first_group(unsigned int tag) {
  switch (tag) {
    case DW_TAG_class_type:
    case DW_TAG_structure_type:
    case DW_TAG_union_type:
    case DW_TAG_enumeration_type:
    case DW_TAG_typedef:
    case DW_TAG_subrange_type:
    case DW_TAG_interface_type:
    case DW_TAG_namespace:
      return true;
    default:
      return false;
  }
}

bool is_second_group(unsigned int tag) {
  switch (tag) {
    case DW_TAG_base_type:
    case DW_TAG_constant:
    case DW_TAG_enumerator:
    case DW_TAG_subprogram:
    case DW_TAG_variable:
      return true;
    default:
      return false;
  }
}

// How deep the entry walk follows nesting before taking the data as corrupt.
constexpr int max_visit_depth = 200;

void Gdb_index_info_reader::visit_top_die(Dwarf_die *die) {
  declarations_.clear();
  const unsigned int tag = die->tag();
  if (tag != DW_TAG_compile_unit && tag != DW_TAG_type_unit) {
    mandrel_warning("%s: top level DIE is not DW_TAG_compile_unit or DW_TAG_type_unit",
                    object()->name().c_str());
    return;
  }
  cu_language_ = static_cast<unsigned int>(die->int_attribute(DW_AT_language));
  if (tag == DW_TAG_compile_unit) record_cu_ranges(die);
  if (read_pubnames_and_pubtypes(die)) return;
  switch (cu_language_) {
    case DW_LANG_Ada83:
    case DW_LANG_Fortran77:
    case DW_LANG_Fortran90:
    case DW_LANG_Java:
    case DW_LANG_Ada95:
    case DW_LANG_Fortran95:
    case DW_LANG_Fortran03:
    case DW_LANG_Fortran08:
      mandrel_warning("%s: --gdb-index currently supports only C and C++ languages",
                      object()->name().c_str());
      return;
    default:
      break;
  }
  if (tag == DW_TAG_compile_unit)
    ++Gdb_index::dwarf_cu_nopubnames_count;
  else
    ++Gdb_index::dwarf_tu_nopubnames_count;
  visit_children(die, nullptr);
}

template <typename Visit>
void Gdb_index_info_reader::for_each_child(Dwarf_die *parent, Visit visit) {
  if (depth_ >= max_visit_depth) {
    warn_corrupt_debug_section();
    return;
  }
  ++depth_;
  off_t next = parent->child_offset();
  while (next > 0) {
    Dwarf_die die(this, next, parent);
    if (!die.has_abbrev()) break;
    visit(&die);
    const off_t after = die.sibling_offset();
    if (after <= next) break;
    next = after;
  }
  --depth_;
}

void Gdb_index_info_reader::visit_children(Dwarf_die *parent, Dwarf_die *context) {
  for_each_child(parent, [&](Dwarf_die *die) { visit_die(die, context); });
}

void Gdb_index_info_reader::visit_die(Dwarf_die *die, Dwarf_die *context) {
  const unsigned int tag = die->tag();
  if (is_first_group(tag)) {
    std::string full_name;
    if (is_class_tag(tag) && context == nullptr) {
      full_name = guess_full_class_name(die);
      if (!full_name.empty())
        add_declaration_with_full_name(die, full_name);
      else
        add_declaration(die, context);
    } else {
      add_declaration(die, context);
    }
    if (tag == DW_TAG_namespace || die->int_attribute(DW_AT_declaration) == 0) {
      const std::string name = full_name.empty() ? get_qualified_name(die, context) : full_name;
      if (!name.empty()) gdb_index_->add_symbol(cu_index_, name.c_str(), 0);
    }
    if (tag == DW_TAG_namespace || tag == DW_TAG_enumeration_type)
      visit_children(die, die);
    else
      visit_children_for_decls(die);
  } else if (is_second_group(tag)) {
    if (die->int_attribute(DW_AT_declaration) != 0) {
      add_declaration(die, context);
    } else {
      const std::string name = get_qualified_name(die, context);
      if (!name.empty()) gdb_index_->add_symbol(cu_index_, name.c_str(), 0);
    }
  }
}

void Gdb_index_info_reader::visit_children_for_decls(Dwarf_die *parent) {
  for_each_child(parent, [&](Dwarf_die *die) { visit_die_for_decls(die, parent); });
}

void Gdb_index_info_reader::visit_die_for_decls(Dwarf_die *die, Dwarf_die *context) {
  const unsigned int tag = die->tag();
  if (is_first_group(tag)) {
    if (die->int_attribute(DW_AT_declaration) != 0) add_declaration(die, context);
    visit_children_for_decls(die);
  } else if (is_second_group(tag)) {
    if (die->int_attribute(DW_AT_declaration) != 0) add_declaration(die, context);
  }
}

void Gdb_index_info_reader::declaration_name(Dwarf_die *die, Dwarf_die *context,
                                             std::string *name, off_t *parent_offset,
                                             bool *named) {
  const char *n = die->name();
  *named = n != nullptr;
  if (n != nullptr) *name = n;
  *parent_offset = context != nullptr ? context->offset() : 0;
  off_t origin = die->declaration_ref();
  if (origin == 0) origin = die->abstract_origin();
  if (origin > 0) {
    auto p = declarations_.find(origin);
    if (p != declarations_.end()) {
      *name = p->second.name;
      *named = true;
      *parent_offset = p->second.parent_offset;
    }
  }
}

void Gdb_index_info_reader::add_declaration(Dwarf_die *die, Dwarf_die *context) {
  std::string name;
  off_t parent_offset;
  bool named;
  declaration_name(die, context, &name, &parent_offset, &named);
  if (!named) {
    const unsigned int tag = die->tag();
    name = tag == DW_TAG_namespace    ? "(anonymous namespace)"
           : tag == DW_TAG_union_type ? "(anonymous union)"
                                      : "(unknown)";
  }
  declarations_.emplace(die->offset(), Declaration_pair{parent_offset, name});
}

void Gdb_index_info_reader::add_declaration_with_full_name(Dwarf_die *die,
                                                           const std::string &full_name) {
  declarations_.emplace(die->offset(), Declaration_pair{-1, full_name});
}

std::string Gdb_index_info_reader::get_context(off_t die_offset, int depth) {
  auto p = declarations_.find(die_offset);
  if (p == declarations_.end()) return std::string();
  // Parent chains come from the data: one that loops is corrupt.
  if (depth >= max_visit_depth) {
    warn_corrupt_debug_section();
    return std::string();
  }
  std::string context;
  if (p->second.parent_offset > 0) {
    context = get_context(p->second.parent_offset, depth + 1);
    context += "::";
  }
  return context + p->second.name;
}

std::string Gdb_index_info_reader::get_qualified_name(Dwarf_die *die, Dwarf_die *context) {
  std::string name;
  off_t parent_offset;
  bool named;
  declaration_name(die, context, &name, &parent_offset, &named);
  if (!named) {
    if (die->tag() != DW_TAG_namespace) return std::string();
    name = "(anonymous namespace)";
  }
  // Enumerators are named in the scope around their enumeration.
  if (die->tag() == DW_TAG_enumerator && parent_offset > 0) {
    auto p = declarations_.find(parent_offset);
    parent_offset = p != declarations_.end() ? p->second.parent_offset : 0;
  }
  if (parent_offset > 0) return get_context(parent_offset) + "::" + name;
  return name;
}

std::string Gdb_index_info_reader::guess_full_class_name(Dwarf_die *die) {
  // Walking the members reads ahead in the relocations; the entries after
  // the class are still looked up from here afterwards.
  Elf_reloc_mapper *mapper = reloc_mapper();
  const uint64_t checkpoint = mapper != nullptr ? mapper->checkpoint() : 0;
  std::string result;
  off_t next = die->child_offset();
  while (next > 0 && result.empty()) {
    Dwarf_die child(this, next, die);
    if (!child.has_abbrev()) break;
    if (child.tag() == DW_TAG_subprogram) {
      const char *linkage = child.linkage_name();
      void *storage = nullptr;
      demangle_component *tree =
          linkage != nullptr ? cplus_demangle_v3_components(linkage, 0, &storage) : nullptr;
      demangle_component *dc = tree;
      while (dc != nullptr &&
             (dc->type == DEMANGLE_COMPONENT_RESTRICT || dc->type == DEMANGLE_COMPONENT_VOLATILE ||
              dc->type == DEMANGLE_COMPONENT_CONST ||
              dc->type == DEMANGLE_COMPONENT_RESTRICT_THIS ||
              dc->type == DEMANGLE_COMPONENT_VOLATILE_THIS ||
              dc->type == DEMANGLE_COMPONENT_CONST_THIS ||
              dc->type == DEMANGLE_COMPONENT_VENDOR_TYPE_QUAL))
        dc = dc->u.s_binary.left;
      if (dc != nullptr && dc->type == DEMANGLE_COMPONENT_TYPED_NAME) dc = dc->u.s_binary.left;
      if (dc != nullptr && dc->type == DEMANGLE_COMPONENT_TEMPLATE) dc = dc->u.s_binary.left;
      demangle_component *parent = nullptr;
      while (dc != nullptr && (dc->type == DEMANGLE_COMPONENT_QUAL_NAME ||
                               dc->type == DEMANGLE_COMPONENT_LOCAL_NAME)) {
        parent = dc;
        dc = dc->u.s_binary.right;
      }
      if (dc != nullptr && parent != nullptr &&
          (dc->type == DEMANGLE_COMPONENT_NAME || dc->type == DEMANGLE_COMPONENT_TEMPLATE ||
           dc->type == DEMANGLE_COMPONENT_CTOR || dc->type == DEMANGLE_COMPONENT_DTOR ||
           dc->type == DEMANGLE_COMPONENT_OPERATOR ||
           dc->type == DEMANGLE_COMPONENT_EXTENDED_OPERATOR)) {
        *parent = *parent->u.s_binary.left;
        size_t allocated;
        char *text = cplus_demangle_print(0, tree, 30, &allocated);
        if (text != nullptr) {
          result = text;
          std::free(text);
        }
      }
      std::free(storage);
    }
    const off_t after = child.sibling_offset();
    if (after <= next) break;
    next = after;
  }
  if (mapper != nullptr) mapper->reset(checkpoint);
  return result;
}

bool Gdb_index_info_reader::read_pubtable(Dwarf_pubnames_table *table, off_t offset) {
  if (table == nullptr || offset == -1 || !table->read_header(offset)) return false;
  uint8_t flags = 0;
  while (const char *name = table->next_name(&flags))
    gdb_index_->add_symbol(cu_index_, name, flags);
  return true;
}

bool Gdb_index_info_reader::read_pubnames_and_pubtypes(Dwarf_die *die) {
  if (die->tag() == DW_TAG_type_unit && die->string_attribute(DW_AT_GNU_dwo_name) != nullptr)
    return true;
  unsigned int shndx;
  const off_t stmt_list = die->ref_attribute(DW_AT_stmt_list, &shndx);
  const off_t pubnames_ref = die->ref_attribute(DW_AT_GNU_pubnames, &shndx);
  const uint64_t pubnames_flag = die->uint_attribute(DW_AT_GNU_pubnames);
  if (pubnames_ref == -1 && pubnames_flag == 0) {
    return die->tag() == DW_TAG_type_unit && gdb_index_->pubnames_read(object(), stmt_list);
  }
  if (gdb_index_->pubnames_read(object(), stmt_list)) return true;
  gdb_index_->set_pubnames_read(object(), stmt_list);
  // The sets are found by the unit's offset in this input section.
  const off_t unit_offset = current_unit_offset();
  const bool names = read_pubtable(gdb_index_->pubnames_table(),
                                   gdb_index_->find_pubname_offset(unit_offset));
  const bool types = read_pubtable(gdb_index_->pubtypes_table(),
                                   gdb_index_->find_pubtype_offset(unit_offset));
  return names || types;
}

void Gdb_index_info_reader::record_cu_ranges(Dwarf_die *die) {
  unsigned int shndx;
  const off_t ranges_offset = die->ref_attribute(DW_AT_ranges, &shndx);
  if (ranges_offset != -1) {
    Dwarf_range_list *ranges = ranges_table()->read_range_list(
        object(), symtab(), symtab_size(), address_size(), shndx, ranges_offset);
    if (ranges != nullptr) gdb_index_->add_cu_ranges(object(), cu_index_, ranges);
    return;
  }
  unsigned int low_shndx = 0, high_shndx = 0;
  const off_t low_pc = die->address_attribute(DW_AT_low_pc, &low_shndx);
  off_t high_pc = die->address_attribute(DW_AT_high_pc, &high_shndx);
  if (high_pc == -1) {
    // A length from the low address.
    high_pc = static_cast<off_t>(die->uint_attribute(DW_AT_high_pc));
    high_pc += low_pc;
    high_shndx = low_shndx;
  }
  if ((low_pc == 0 && high_pc == 0) || low_pc == -1) return;
  if (low_shndx != high_shndx) {
    mandrel_warning("%s: DWARF info may be corrupt; low_pc and high_pc are in different sections",
                    object()->name().c_str());
    return;
  }
  if (low_shndx != 0 && !object()->is_section_included(low_shndx)) return;
  Dwarf_range_list *ranges = new Dwarf_range_list();
  ranges->add(low_shndx, low_pc, high_pc);
  gdb_index_->add_cu_ranges(object(), cu_index_, ranges);
}

}  // namespace

Gdb_index::Gdb_index(Output_section *gdb_index_section)
    : Output_section_data(4), gdb_index_section_(gdb_index_section) {
  for (int c = 0; c < 256; ++c) lower_[c] = static_cast<unsigned char>(std::tolower(c));
}

Gdb_index::~Gdb_index() = default;

void Gdb_index::scan_debug_info(bool is_type_unit, Relobj *object, const unsigned char *symbols,
                                off_t symbols_size, unsigned int shndx, unsigned int reloc_shndx,
                                unsigned int reloc_type, const unsigned int *pub_sections) {
  if (object != pubnames_object_)
    map_pubnames_and_types_to_dies(object, symbols, symbols_size, pub_sections);
  Gdb_index_info_reader reader(is_type_unit, object, symbols, symbols_size, shndx, reloc_shndx,
                               reloc_type, this);
  reader.parse();
}

void Gdb_index::map_pubnames_and_types_to_dies(Relobj *object, const unsigned char *symbols,
                                               off_t symbols_size,
                                               const unsigned int *pub_sections) {
  pubnames_object_ = object;
  stmt_list_offset_ = -1;
  pubnames_table_.reset();
  pubtypes_table_.reset();
  map_pubtable_to_dies(false, object, symbols, symbols_size,
                       pub_sections != nullptr ? pub_sections[0] : -1U);
  map_pubtable_to_dies(true, object, symbols, symbols_size,
                       pub_sections != nullptr ? pub_sections[1] : -1U);
}

void Gdb_index::map_pubtable_to_dies(bool is_pubtypes, Relobj *object,
                                     const unsigned char *symbols, off_t symbols_size,
                                     unsigned int shndx) {
  std::unordered_map<off_t, off_t> &map = is_pubtypes ? cu_pubtype_map_ : cu_pubname_map_;
  map.clear();
  auto table = std::make_unique<Dwarf_pubnames_table>(nullptr, is_pubtypes);
  if (!table->read_section(object, symbols, symbols_size, shndx)) return;
  off_t offset = 0;
  while (table->read_header(offset)) {
    map.emplace(table->cu_offset(), offset);
    const uint64_t step = table->subsection_size();
    if (step == 0) break;
    offset += static_cast<off_t>(step);
  }
  if (is_pubtypes)
    pubtypes_table_ = std::move(table);
  else
    pubnames_table_ = std::move(table);
}

off_t Gdb_index::find_pubname_offset(off_t cu_offset) const {
  auto p = cu_pubname_map_.find(cu_offset);
  return p == cu_pubname_map_.end() ? -1 : p->second;
}

off_t Gdb_index::find_pubtype_offset(off_t cu_offset) const {
  auto p = cu_pubtype_map_.find(cu_offset);
  return p == cu_pubtype_map_.end() ? -1 : p->second;
}

int Gdb_index::add_comp_unit(uint64_t cu_offset, uint64_t cu_length) {
  comp_units_.push_back({cu_offset, cu_length});
  return static_cast<int>(comp_units_.size()) - 1;
}

int Gdb_index::add_type_unit(uint64_t tu_offset, uint64_t type_offset, uint64_t signature) {
  type_units_.push_back({tu_offset, type_offset, signature});
  return -static_cast<int>(type_units_.size());
}

void Gdb_index::add_cu_ranges(Relobj *object, int cu_index, Dwarf_range_list *ranges) {
  ranges_.push_back({object, cu_index, std::unique_ptr<Dwarf_range_list>(ranges)});
}

void Gdb_index::decline(Relobj *object, unsigned int version) {
  if (declined_) return;
  declined_ = true;
  mandrel_warning("%s: DWARF version %u is not indexed; no .gdb_index is written",
                  object->name().c_str(), version);
}

void Gdb_index::grow_symtab() {
  const size_t capacity = slots_.empty() ? initial_symtab_size : slots_.size() * 2;
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(capacity, Slot{-1, 0, 0});
  const size_t mask = capacity - 1;
  for (const Slot &s : old) {
    if (s.symbol < 0) continue;
    const unsigned int h = s.hashval;
    size_t slot = h & mask;
    const size_t step = ((h * 17) & mask) | 1;
    while (slots_[slot].symbol >= 0) slot = (slot + step) & mask;
    slots_[slot] = s;
  }
}

void Gdb_index::add_symbol(int cu_index, const char *name, uint8_t flags) {
  const unsigned int h = hash_name(name, lower_);
  Stringpool::Key key;
  stringpool_.add(name, true, &key);
  if (symbols_.size() * 4 / 3 >= slots_.size()) grow_symtab();
  const size_t mask = slots_.size() - 1;
  size_t slot = h & mask;
  const size_t step = ((h * 17) & mask) | 1;
  // Names compare by their pool key: the hash ignores letter case.
  while (slots_[slot].symbol >= 0 && slots_[slot].name_key != key) slot = (slot + step) & mask;
  const uint32_t entry = static_cast<uint32_t>(unit_entries_.size());
  if (slots_[slot].symbol < 0) {
    slots_[slot] = Slot{static_cast<int>(symbols_.size()), h, static_cast<uint32_t>(key)};
    symbols_.push_back({key, h, entry, entry, 1});
    unit_entries_.push_back({cu_index, flags, no_unit});
    return;
  }
  Gdb_symbol &sym = symbols_[slots_[slot].symbol];
  Unit_entry &last = unit_entries_[sym.last_unit];
  if (last.cu_index == cu_index && last.flags == flags) return;
  last.next = entry;
  sym.last_unit = entry;
  ++sym.unit_count;
  unit_entries_.push_back({cu_index, flags, no_unit});
}

uint32_t Gdb_index::unit_index(int cu_index) const {
  // Type units are numbered after all compilation units.
  if (cu_index < 0) return static_cast<uint32_t>(comp_units_.size()) - cu_index - 1;
  return static_cast<uint32_t>(cu_index);
}

void Gdb_index::set_final_data_size() {
  if (declined_) {
    set_data_size(0);
    return;
  }
  // Ranges in code that the output does not keep (collected sections) are
  // not indexed.
  for (Per_cu_range_list &r : ranges_)
    r.ranges->erase_if([&r](const Dwarf_range_list::Range &range) {
      return range.shndx != 0 && (r.object->output_section(range.shndx) == nullptr ||
                                  r.object->output_section_offset(range.shndx) == -1ULL);
    });
  stringpool_.set_string_offsets();
  cu_vector_offsets_.clear();
  off_t pool = 0;
  cu_vector_offsets_.reserve(symbols_.size());
  for (const Gdb_symbol &sym : symbols_) {
    cu_vector_offsets_.push_back(pool);
    pool += 4 + 4 * static_cast<off_t>(sym.unit_count);
  }
  size_t range_count = 0;
  for (const Per_cu_range_list &r : ranges_) range_count += r.ranges->size();
  tu_offset_ = 24 + 16 * static_cast<off_t>(comp_units_.size());
  addr_offset_ = tu_offset_ + 24 * static_cast<off_t>(type_units_.size());
  symtab_offset_ = addr_offset_ + 20 * static_cast<off_t>(range_count);
  cu_pool_offset_ = symtab_offset_ + 8 * static_cast<off_t>(slots_.size());
  stringpool_offset_ = cu_pool_offset_ + pool;
  set_data_size(stringpool_offset_ + static_cast<off_t>(stringpool_.get_strtab_size()));
}

void Gdb_index::do_write(Output_file *of) {
  if (declined_) return;
  const off_t size = data_size();
  unsigned char *const view = of->get_output_view(offset(), size);
  unsigned char *p = view;
  put32(p, gdb_index_version);
  put32(p + 4, 24);
  put32(p + 8, static_cast<uint32_t>(tu_offset_));
  put32(p + 12, static_cast<uint32_t>(addr_offset_));
  put32(p + 16, static_cast<uint32_t>(symtab_offset_));
  put32(p + 20, static_cast<uint32_t>(cu_pool_offset_));
  p += 24;
  for (const Comp_unit &cu : comp_units_) {
    put64(p, cu.cu_offset);
    put64(p + 8, cu.cu_length);
    p += 16;
  }
  mandrel_assert(p == view + tu_offset_);
  for (const Type_unit &tu : type_units_) {
    put64(p, tu.tu_offset);
    put64(p + 8, tu.type_offset);
    put64(p + 16, tu.type_signature);
    p += 24;
  }
  mandrel_assert(p == view + addr_offset_);
  for (const Per_cu_range_list &r : ranges_) {
    for (size_t i = 0; i < r.ranges->size(); ++i) {
      const Dwarf_range_list::Range &range = (*r.ranges)[i];
      uint64_t base = 0;
      if (range.shndx != 0) {
        const Output_section *os = r.object->output_section(range.shndx);
        const uint64_t in_section = r.object->output_section_offset(range.shndx);
        if (os == nullptr || in_section == -1ULL) mandrel_unreachable();
        base = os->address() + in_section;
      }
      put64(p, base + static_cast<uint64_t>(range.start));
      put64(p + 8, base + static_cast<uint64_t>(range.end));
      put32(p + 16, unit_index(r.cu_index));
      p += 20;
    }
  }
  mandrel_assert(p == view + symtab_offset_);
  for (const Slot &s : slots_) {
    const int index = s.symbol;
    if (index < 0) {
      put32(p, 0);
      put32(p + 4, 0);
    } else {
      const Gdb_symbol &sym = symbols_[index];
      put32(p, static_cast<uint32_t>(stringpool_.get_offset_from_key(sym.name_key) +
                                     stringpool_offset_ - cu_pool_offset_));
      put32(p + 4, static_cast<uint32_t>(cu_vector_offsets_[static_cast<size_t>(index)]));
    }
    p += 8;
  }
  mandrel_assert(p == view + cu_pool_offset_);
  for (const Gdb_symbol &sym : symbols_) {
    put32(p, sym.unit_count);
    p += 4;
    for (uint32_t k = sym.first_unit; k != no_unit; k = unit_entries_[k].next) {
      const Unit_entry &e = unit_entries_[k];
      put32(p, (unit_index(e.cu_index) & 0xffffff) | (static_cast<uint32_t>(e.flags) << 24));
      p += 4;
    }
  }
  mandrel_assert(p == view + stringpool_offset_);
  stringpool_.write_to_buffer(p, static_cast<size_t>(size - stringpool_offset_));
  of->write_output_view(offset(), size, view);
}

void Gdb_index::print_stats() {
  if (!parameters->options().gdb_index()) return;
  std::fprintf(stderr, "%s: DWARF CUs: %u\n", program_name, dwarf_cu_count);
  std::fprintf(stderr, "%s: DWARF CUs without pubnames/pubtypes: %u\n", program_name,
               dwarf_cu_nopubnames_count);
  std::fprintf(stderr, "%s: DWARF TUs: %u\n", program_name, dwarf_tu_count);
  std::fprintf(stderr, "%s: DWARF TUs without pubnames/pubtypes: %u\n", program_name,
               dwarf_tu_nopubnames_count);
}

}  // namespace mandrel
