// Symbols the linker defines itself: the operations that create or take
// over a global for a linker definition, and the standard boundary symbols.
#include "mandrel/defstd.h"

#include <cstring>

#include "mandrel/layout.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/script.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"

namespace mandrel {

using namespace vadeda;

// The records of linker definitions.

void Symbol::init_base_output_data(const char *name, const char *version, Output_data *od,
                                   STT type, STB binding, STV visibility, unsigned char nonvis,
                                   bool offset_is_from_end, bool is_predefined) {
  init_fields(name, version, type, binding, visibility, nonvis);
  u_.in_output_data.output_data = od;
  u_.in_output_data.offset_is_from_end = offset_is_from_end;
  source_ = IN_OUTPUT_DATA;
  in_reg_ = true;
  in_real_elf_ = true;
  is_predefined_ = is_predefined;
}

void Symbol::init_base_output_segment(const char *name, const char *version, Output_segment *os,
                                      STT type, STB binding, STV visibility, unsigned char nonvis,
                                      Segment_offset_base offset_base, bool is_predefined) {
  init_fields(name, version, type, binding, visibility, nonvis);
  u_.in_output_segment.output_segment = os;
  u_.in_output_segment.offset_base = offset_base;
  source_ = IN_OUTPUT_SEGMENT;
  in_reg_ = true;
  in_real_elf_ = true;
  is_predefined_ = is_predefined;
}

void Symbol::init_base_constant(const char *name, const char *version, STT type, STB binding,
                                STV visibility, unsigned char nonvis, bool is_predefined) {
  init_fields(name, version, type, binding, visibility, nonvis);
  source_ = IS_CONSTANT;
  in_reg_ = true;
  in_real_elf_ = true;
  is_predefined_ = is_predefined;
}

void Symbol::override_base_with_special(const Symbol *from) {
  mandrel_assert(name_ == from->name_ || std::strcmp(name_, from->name_) == 0);
  if (is_undefined()) set_undef_binding(static_cast<STB>(binding_));
  u_ = from->u_;
  source_ = from->source_;
  switch (source_) {
    case FROM_OBJECT:
    case IN_OUTPUT_DATA:
    case IN_OUTPUT_SEGMENT:
    case IS_CONSTANT:
    case IS_UNDEFINED:
      break;
    default:
      mandrel_unreachable();
  }
  override_version(from->version_);
  type_ = from->type_;
  binding_ = from->binding_;
  override_visibility(static_cast<STV>(from->visibility_));
  nonvis_ = from->nonvis_;
  // The linker's definition is a regular one, even over a name that only a
  // shared object defined: the output's symbol table lists it.
  in_reg_ = true;
  if (from->needs_dynsym_entry_) needs_dynsym_entry_ = true;
  if (from->needs_dynsym_value_) needs_dynsym_value_ = true;
  is_predefined_ = from->is_predefined_;
}

void Symbol::set_output_segment(Output_segment *os, Segment_offset_base base) {
  u_.in_output_segment.output_segment = os;
  u_.in_output_segment.offset_base = base;
  source_ = IN_OUTPUT_SEGMENT;
}

void Symbol::set_output_data_start(Output_data *od) {
  u_.in_output_data.output_data = od;
  u_.in_output_data.offset_is_from_end = false;
  source_ = IN_OUTPUT_DATA;
}

void Symbol::set_output_section(Output_section *os) {
  switch (source_) {
    case FROM_OBJECT:
      break;
    // A later assignment may place the symbol in another section.
    case IN_OUTPUT_DATA:
    case IS_CONSTANT:
      u_.in_output_data.output_data = os;
      u_.in_output_data.offset_is_from_end = false;
      source_ = IN_OUTPUT_DATA;
      placed_constant_ = true;
      break;
    case IN_OUTPUT_SEGMENT:
    case IS_UNDEFINED:
    default:
      mandrel_unreachable();
  }
}

void Symbol::set_undefined() {
  source_ = IS_UNDEFINED;
  is_predefined_ = false;
}

bool Symbol_table::should_override_with_special(const Symbol *to, STT fromtype, Defined defined) {
  bool adjust_common_sizes, adjust_dyn_def;
  const unsigned int frombits = symbol_to_bits(STB_GLOBAL, false, SHN_ABS, false);
  const bool ret = should_override(to, frombits, fromtype, defined, nullptr, &adjust_common_sizes,
                                   &adjust_dyn_def, false);
  mandrel_assert(!adjust_common_sizes && !adjust_dyn_def);
  return ret;
}

template <int size, bool big_endian>
Sized_symbol<size> *Symbol_table::define_special_symbol(const char **pname, const char **pversion,
                                                        bool only_if_ref,
                                                        Sized_symbol<size> **poldsym,
                                                        bool *resolve_oldsym) {
  *resolve_oldsym = false;
  *poldsym = nullptr;
  // A name the version script gives a version to is defined as the default
  // version of the name, also reached without the version.
  std::string script_version;
  bool version_from_script = false;
  if (*pversion == nullptr && !version_script_.empty()) {
    bool is_global;
    if (version_script_.get_symbol_version(*pname, &script_version, &is_global) && is_global &&
        !script_version.empty()) {
      version_from_script = true;
      *pversion = script_version.c_str();
    }
  }
  if (only_if_ref) {
    Symbol *oldsym = lookup(*pname, *pversion);
    if (oldsym == nullptr && version_from_script) oldsym = lookup(*pname, nullptr);
    if (oldsym == nullptr || !oldsym->is_undefined()) return nullptr;
    *pname = oldsym->name();
    *pversion =
        version_from_script ? pool_name(*pversion, true, nullptr) : oldsym->version();
    *poldsym = static_cast<Sized_symbol<size> *>(oldsym);
    return nullptr;
  }
  Key name_key;
  *pname = pool_name(*pname, true, &name_key);
  Key version_key = 0;
  if (*pversion != nullptr) *pversion = pool_name(*pversion, true, &version_key);
  bool was_new;
  const size_t slot_index = insert_slot(name_key, version_key, &was_new) - slots_.data();
  bool default_is_new = false;
  if (version_from_script) insert_slot(name_key, 0, &default_is_new);
  // The second insertion may have moved the slots.
  Slot *slot = &slots_[slot_index];
  if (!was_new) {
    mandrel_assert(slot->sym != nullptr);
    *poldsym = static_cast<Sized_symbol<size> *>(slot->sym);
    if (default_is_new) find_slot(name_key, 0)->sym = slot->sym;
    return nullptr;
  }
  if (version_from_script && !default_is_new) {
    // The name's record, a reference or a definition, takes the version:
    // one record serves both entries.
    Symbol *def = find_slot(name_key, 0)->sym;
    mandrel_assert(def != nullptr);
    slot->sym = def;
    *poldsym = static_cast<Sized_symbol<size> *>(def);
    return nullptr;
  }
  Sized_symbol<size> *sym = allocate_symbol<size>();
  slot->sym = sym;
  if (version_from_script) find_slot(name_key, 0)->sym = sym;
  return sym;
}

bool Symbol_table::is_local_in_version_script(const char *name) const {
  return !version_script_.empty() && version_script_.symbol_is_local(name);
}

template <int size>
Sized_symbol<size> *Symbol_table::do_define(const char *name, const char *version,
                                            Defined defined, bool only_if_ref,
                                            bool force_override, int kind, void *place,
                                            uint64_t value, uint64_t symsize, STT type,
                                            STB binding, STV visibility, unsigned char nonvis,
                                            int extra) {
  Sized_symbol<size> *oldsym;
  bool resolve_oldsym;
  Sized_symbol<size> *sym;
  const bool version_given = version != nullptr;
  if (parameters->target().is_big_endian())
    sym = define_special_symbol<size, true>(&name, &version, only_if_ref, &oldsym,
                                            &resolve_oldsym);
  else
    sym = define_special_symbol<size, false>(&name, &version, only_if_ref, &oldsym,
                                             &resolve_oldsym);
  if (sym == nullptr && oldsym == nullptr) return nullptr;

  // A record for the definition: the new entry's, or a scratch one that an
  // existing symbol takes over.
  Sized_symbol<size> scratch;
  Sized_symbol<size> *rec = sym != nullptr ? sym : &scratch;
  const bool is_predefined = defined == PREDEFINED;
  switch (kind) {
    case 0:
      rec->init_base_output_data(name, version, static_cast<Output_data *>(place), type, binding,
                                 visibility, nonvis, extra != 0, is_predefined);
      break;
    case 1:
      rec->init_base_output_segment(name, version, static_cast<Output_segment *>(place), type,
                                    binding, visibility, nonvis,
                                    static_cast<Symbol::Segment_offset_base>(extra),
                                    is_predefined);
      break;
    default:
      rec->init_base_constant(name, version, type, binding, visibility, nonvis, is_predefined);
      break;
  }
  rec->set_value(value);
  rec->set_symsize(symsize);

  if (oldsym == nullptr) {
    // The symbol of a version this output defines is the version's own.
    if (kind == 2 && version_given && version == name && value == 0) return sym;
    if (binding == STB_LOCAL || is_local_in_version_script(name))
      force_local(sym);
    else if (version != nullptr)
      sym->set_is_default();
    return sym;
  }
  // A standard symbol that an input defines is the input's: the linker's
  // own definition only fills in names that nothing defined.
  if (defined == PREDEFINED && oldsym->is_defined() && !oldsym->is_from_dynobj()) return oldsym;
  // A forced constant (a script assignment, --defsym) replaces whatever the
  // name held without asking the resolution table, which would call a
  // second assignment to the name a multiple definition.
  if ((kind == 2 && force_override) || should_override_with_special(oldsym, type, defined)) {
    oldsym->override_with_special(rec);
    if (!version_given && version != nullptr) oldsym->set_is_default();
    if (binding == STB_LOCAL ||
        ((visibility == STV_HIDDEN || visibility == STV_INTERNAL) &&
         !parameters->options().relocatable()))
      force_local(oldsym);
  }
  if ((binding == STB_LOCAL || is_local_in_version_script(name)) &&
      (kind != 0 || defined == PREDEFINED))
    force_local(oldsym);
  return oldsym;
}

static int target_size() {
  const int size = parameters->target().get_size();
  mandrel_assert(size == 32 || size == 64);
  return size;
}

Symbol *Symbol_table::define_in_output_data(const char *name, const char *version,
                                            Defined defined, Output_data *od, uint64_t value,
                                            uint64_t symsize, STT type, STB binding,
                                            STV visibility, unsigned char nonvis,
                                            bool offset_is_from_end, bool only_if_ref) {
  if (target_size() == 32)
    return do_define<32>(name, version, defined, only_if_ref, false, 0, od, value, symsize, type,
                         binding, visibility, nonvis, offset_is_from_end);
  return do_define<64>(name, version, defined, only_if_ref, false, 0, od, value, symsize, type,
                       binding, visibility, nonvis, offset_is_from_end);
}

Symbol *Symbol_table::define_in_output_segment(const char *name, const char *version,
                                               Defined defined, Output_segment *os,
                                               uint64_t value, uint64_t symsize, STT type,
                                               STB binding, STV visibility, unsigned char nonvis,
                                               Symbol::Segment_offset_base offset_base,
                                               bool only_if_ref) {
  if (target_size() == 32)
    return do_define<32>(name, version, defined, only_if_ref, false, 1, os, value, symsize, type,
                         binding, visibility, nonvis, offset_base);
  return do_define<64>(name, version, defined, only_if_ref, false, 1, os, value, symsize, type,
                       binding, visibility, nonvis, offset_base);
}

Symbol *Symbol_table::add_target_global_symbol(const char *name, uint64_t value, STT type,
                                               bool is_defined) {
  name = pool_name(name, true, nullptr);
  Symbol *sym;
  if (target_size() == 32) {
    Sized_symbol<32> *s = allocate_symbol<32>();
    s->set_value(static_cast<uint32_t>(value));
    sym = s;
  } else {
    Sized_symbol<64> *s = allocate_symbol<64>();
    s->set_value(value);
    sym = s;
  }
  if (is_defined)
    sym->init_base_constant(name, nullptr, type, STB_GLOBAL, STV_DEFAULT, 0, false);
  else
    sym->init_base_undefined(name, nullptr, type, STB_GLOBAL, STV_DEFAULT, 0);
  sym->set_in_reg();
  sym->set_in_real_elf();
  target_symbols_.push_back(sym);
  return sym;
}

Symbol *Symbol_table::define_as_constant(const char *name, const char *version, Defined defined,
                                         uint64_t value, uint64_t symsize, STT type, STB binding,
                                         STV visibility, unsigned char nonvis, bool only_if_ref,
                                         bool force_override) {
  if (target_size() == 32)
    return do_define<32>(name, version, defined, only_if_ref, force_override, 2, nullptr, value,
                         symsize, type, binding, visibility, nonvis, 0);
  return do_define<64>(name, version, defined, only_if_ref, force_override, 2, nullptr, value,
                       symsize, type, binding, visibility, nonvis, 0);
}

void define_symbols(Symbol_table *symtab, const Layout *layout, int count,
                    const Define_symbol_in_section *p, bool only_if_ref) {
  for (int i = 0; i < count; ++i, ++p) {
    Output_section *os = layout->find_output_section(p->output_section);
    const bool ref = only_if_ref || p->only_if_ref;
    if (os != nullptr)
      symtab->define_in_output_data(p->name, nullptr, Symbol_table::PREDEFINED, os, p->value,
                                    p->size, p->type, p->binding, p->visibility, p->nonvis,
                                    p->offset_is_from_end, ref);
    else
      symtab->define_as_constant(p->name, nullptr, Symbol_table::PREDEFINED, 0, p->size, p->type,
                                 p->binding, p->visibility, p->nonvis, ref, false);
  }
}

void define_symbols(Symbol_table *symtab, const Layout *layout, int count,
                    const Define_symbol_in_segment *p, bool only_if_ref) {
  for (int i = 0; i < count; ++i, ++p) {
    Output_segment *os =
        layout->find_output_segment(p->segment_type, p->segment_flags_set, p->segment_flags_clear);
    const bool ref = only_if_ref || p->only_if_ref;
    if (os != nullptr)
      symtab->define_in_output_segment(p->name, nullptr, Symbol_table::PREDEFINED, os, p->value,
                                       p->size, p->type, p->binding, p->visibility, p->nonvis,
                                       p->offset_base, ref);
    else
      symtab->define_as_constant(p->name, nullptr, Symbol_table::PREDEFINED, 0, p->size, p->type,
                                 p->binding, p->visibility, p->nonvis, ref, false);
  }
}

namespace {

const Define_symbol_in_section in_section[] = {
    {"__preinit_array_start", ".preinit_array", 0, 0, STT_NOTYPE, STB_GLOBAL, STV_HIDDEN, 0,
     false, true},
    {"__preinit_array_end", ".preinit_array", 0, 0, STT_NOTYPE, STB_GLOBAL, STV_HIDDEN, 0, true,
     true},
    {"__init_array_start", ".init_array", 0, 0, STT_NOTYPE, STB_GLOBAL, STV_HIDDEN, 0, false,
     true},
    {"__init_array_end", ".init_array", 0, 0, STT_NOTYPE, STB_GLOBAL, STV_HIDDEN, 0, true, true},
    {"__fini_array_start", ".fini_array", 0, 0, STT_NOTYPE, STB_GLOBAL, STV_HIDDEN, 0, false,
     true},
    {"__fini_array_end", ".fini_array", 0, 0, STT_NOTYPE, STB_GLOBAL, STV_HIDDEN, 0, true, true},
    {"__stack", ".stack", 0, 0, STT_NOTYPE, STB_GLOBAL, STV_DEFAULT, 0, false, true},
};

const Define_symbol_in_segment in_segment[] = {
    {"__executable_start", PT_LOAD, 0, 0, 0, 0, STT_NOTYPE, STB_GLOBAL, STV_DEFAULT, 0,
     Symbol::SEGMENT_START, true},
    {"__ehdr_start", PT_LOAD, 0, 0, 0, 0, STT_NOTYPE, STB_GLOBAL, STV_HIDDEN, 0,
     Symbol::SEGMENT_START, true},
    {"etext", PT_LOAD, PF_X, PF_W, 0, 0, STT_NOTYPE, STB_GLOBAL, STV_DEFAULT, 0,
     Symbol::SEGMENT_END, true},
    {"_etext", PT_LOAD, PF_X, PF_W, 0, 0, STT_NOTYPE, STB_GLOBAL, STV_DEFAULT, 0,
     Symbol::SEGMENT_END, true},
    {"__etext", PT_LOAD, PF_X, PF_W, 0, 0, STT_NOTYPE, STB_GLOBAL, STV_DEFAULT, 0,
     Symbol::SEGMENT_END, true},
    {"_edata", PT_LOAD, PF_W, 0, 0, 0, STT_NOTYPE, STB_GLOBAL, STV_DEFAULT, 0,
     Symbol::SEGMENT_BSS, false},
    {"edata", PT_LOAD, PF_W, 0, 0, 0, STT_NOTYPE, STB_GLOBAL, STV_DEFAULT, 0,
     Symbol::SEGMENT_BSS, true},
    {"__bss_start", PT_LOAD, PF_W, 0, 0, 0, STT_NOTYPE, STB_GLOBAL, STV_DEFAULT, 0,
     Symbol::SEGMENT_BSS, false},
    {"_end", PT_LOAD, PF_W, 0, 0, 0, STT_NOTYPE, STB_GLOBAL, STV_DEFAULT, 0, Symbol::SEGMENT_END,
     false},
    {"end", PT_LOAD, PF_W, 0, 0, 0, STT_NOTYPE, STB_GLOBAL, STV_DEFAULT, 0, Symbol::SEGMENT_END,
     true},
};

}  // namespace

std::vector<const char *> unconditional_standard_symbols(bool saw_sections_clause) {
  std::vector<const char *> names;
  if (saw_sections_clause) return names;
  for (const Define_symbol_in_section &row : in_section)
    if (!row.only_if_ref) names.push_back(row.name);
  for (const Define_symbol_in_segment &row : in_segment)
    if (!row.only_if_ref) names.push_back(row.name);
  return names;
}

void define_standard_symbols(Symbol_table *symtab, const Layout *layout) {
  // A script's SECTIONS normally defines these names itself: each is then
  // defined only where an input refers to it.
  const bool saw_sections_clause =
      layout->script_options() != nullptr && layout->script_options()->saw_sections_clause();
  define_symbols(symtab, layout, sizeof in_section / sizeof in_section[0], in_section,
                 saw_sections_clause);
  define_symbols(symtab, layout, sizeof in_segment / sizeof in_segment[0], in_segment,
                 saw_sections_clause);
}

void place_standard_segment_symbols(Symbol_table *symtab, const Layout *layout) {
  for (const Define_symbol_in_segment &p : in_segment) {
    // The headers' own symbol follows the headers.
    if (std::strcmp(p.name, "__ehdr_start") == 0) continue;
    Symbol *sym = symtab->lookup(p.name);
    if (sym == nullptr || !sym->is_predefined() || sym->source() != Symbol::IS_CONSTANT) continue;
    if (Output_segment *os =
            layout->find_output_segment(p.segment_type, p.segment_flags_set, p.segment_flags_clear))
      sym->set_output_segment(os, p.offset_base);
  }
}

void bound_split_writable_data(Symbol_table *symtab, const Layout *layout) {
  // The highest end of memory, the highest end of file contents, and the
  // lowest start of a zero-filled part, among the writable load segments.
  Output_segment *end = nullptr, *data_end = nullptr, *bss_start = nullptr;
  auto memory_end = [](const Output_segment *seg) { return seg->vaddr() + seg->memsz(); };
  auto file_end = [](const Output_segment *seg) {
    return seg->vaddr() + static_cast<uint64_t>(seg->filesz());
  };
  int writable = 0;
  for (Output_segment *seg : layout->segment_list()) {
    if (seg->type() != PT_LOAD || (seg->flags() & PF_W) == 0) continue;
    ++writable;
    if (end == nullptr || memory_end(seg) > memory_end(end)) end = seg;
    if (seg->filesz() != 0 && (data_end == nullptr || file_end(seg) > file_end(data_end)))
      data_end = seg;
    if (memory_end(seg) > file_end(seg) &&
        (bss_start == nullptr || file_end(seg) < file_end(bss_start)))
      bss_start = seg;
  }
  // A bss section placed by address with data behind it in its segment
  // is written out as zeros: the bss starts there, not at a segment's tail.
  Output_section *placed_bss = nullptr;
  for (Output_segment *seg : layout->segment_list()) {
    if (seg->type() != PT_LOAD || (seg->flags() & PF_W) == 0) continue;
    seg->for_each_section([&](Output_section *os) {
      uint64_t start;
      if (os->type() == SHT_NOBITS && (os->flags() & SHF_TLS) == 0 &&
          os->address() < file_end(seg) &&
          parameters->options().section_start(os->name(), &start) &&
          (placed_bss == nullptr || os->address() < placed_bss->address()))
        placed_bss = os;
    });
  }
  if (writable < 2 && placed_bss == nullptr) return;
  if (data_end == nullptr) data_end = end;
  if (bss_start == nullptr) bss_start = data_end;
  for (const Define_symbol_in_segment &p : in_segment) {
    if (p.segment_flags_set != PF_W) continue;
    Symbol *sym = symtab->lookup(p.name);
    // Only the linker's own definitions move: one that a script or an
    // option made stays where it was put.
    if (sym == nullptr || !sym->is_predefined() || sym->source() != Symbol::IN_OUTPUT_SEGMENT ||
        (sym->output_segment()->flags() & PF_W) == 0)
      continue;
    const bool is_bss_start = std::strcmp(p.name, "__bss_start") == 0;
    if (is_bss_start && placed_bss != nullptr && placed_bss->address() < file_end(bss_start))
      sym->set_output_data_start(placed_bss);
    else if (writable >= 2)
      sym->set_output_segment(p.offset_base == Symbol::SEGMENT_END ? end
                              : is_bss_start                       ? bss_start
                                                                   : data_end,
                              p.offset_base);
  }
}

}  // namespace mandrel
