// The sections of a dynamic link.
#include "mandrel/dynsections.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "mandrel/dynobj.h"
#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/script.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"
#include "vadeda/vadeda_swap.h"

namespace mandrel {

namespace {

// An indirect function of this output that nothing preempts is reached
// through its PLT entry, whose address every reference in the output takes
// as the function's.  Other modules see it as a plain function at that
// entry: the loader would otherwise give them the resolver's choice, a
// second address, and refuses a library's reference to an executable's.
bool is_exported_at_plt_entry(const Symbol *sym) {
  return sym->type() == vadeda::STT_GNU_IFUNC && !sym->is_from_dynobj() && !sym->is_undefined() &&
         sym->has_plt_offset() && !sym->is_preemptible() &&
         parameters->target().ifunc_exported_at_plt_entry();
}

// The final value of a symbol as the dynamic tables give it, once the
// symbol table is finalised.
template <int size>
uint64_t dynamic_symbol_value(const Symbol_table *symtab, const Symbol *unsized) {
  const Sized_symbol<size> *sym = static_cast<const Sized_symbol<size> *>(unsized);
  uint64_t target_value;
  if (parameters->target().dynsym_value(sym, &target_value)) return target_value;
  if (is_exported_at_plt_entry(sym)) return parameters->target().plt_address_for_global(sym);
  if (sym->source() == Symbol::FROM_OBJECT && sym->object()->is_dynamic()) {
    // A function of a shared object that the executable calls through its
    // PLT gets the PLT entry as its address, so that pointers compare equal.
    if (sym->needs_dynsym_value() && sym->has_plt_offset())
      return parameters->target().plt_address_for_global(sym);
    return 0;
  }
  // The symbol table's finalisation has stored the final value.
  (void)symtab;
  return sym->value();
}

uint64_t symbol_value(const Symbol_table *symtab, const Symbol *sym) {
  return parameters->target().get_size() == 32 ? dynamic_symbol_value<32>(symtab, sym)
                                               : dynamic_symbol_value<64>(symtab, sym);
}

// The output section index of a symbol in .dynsym.
unsigned int dynamic_symbol_shndx(const Symbol_table *symtab, const Symbol *sym,
                                  const Layout *layout) {
  if (is_exported_at_plt_entry(sym)) {
    // The section that holds the PLT entry.
    const uint64_t entry = parameters->target().plt_address_for_global(sym);
    for (const Output_section *os : layout->section_list())
      if ((os->flags() & vadeda::SHF_ALLOC) != 0 && os->type() != vadeda::SHT_NOBITS &&
          entry >= os->address() && entry - os->address() < static_cast<uint64_t>(os->data_size()))
        return os->out_shndx();
  }
  switch (sym->source()) {
    case Symbol::FROM_OBJECT: {
      bool is_ordinary;
      const unsigned int in_shndx = sym->shndx(&is_ordinary);
      Object *symobj = sym->object();
      if (symobj->is_dynamic() || symobj->pluginobj() != nullptr) return vadeda::SHN_UNDEF;
      if (!is_ordinary || in_shndx == vadeda::SHN_UNDEF) return in_shndx;
      Output_section *os =
          symtab->output_section_through_folding(static_cast<Relobj *>(symobj), in_shndx);
      return os != nullptr ? os->out_shndx() : vadeda::SHN_UNDEF;
    }
    case Symbol::IN_OUTPUT_DATA:
      return sym->output_data()->out_shndx();
    case Symbol::IN_OUTPUT_SEGMENT:
      return segment_symbol_shndx(sym);
    case Symbol::IS_CONSTANT:
      return vadeda::SHN_ABS;
    default:
      return vadeda::SHN_UNDEF;
  }
}

// .dynsym: the null entry and the section symbols, the objects' locals
// (written by the objects themselves) and the globals.
class Output_data_dynsym : public Output_section_data {
 public:
  Output_data_dynsym(off_t size, uint64_t align, const Symbol_table *symtab,
                     const Layout *layout, const Stringpool *pool,
                     const std::vector<Output_section *> *sections,
                     const std::vector<Symbol *> *globals, unsigned int first_global)
      : Output_section_data(size, align, true), symtab_(symtab), layout_(layout), pool_(pool),
        sections_(sections), globals_(globals), first_global_(first_global) {}

 protected:
  void do_write(Output_file *of) override {
    switch (parameters->size_and_endianness()) {
      case Parameters::TARGET_32_LITTLE: sized_write<32, false>(of); break;
      case Parameters::TARGET_32_BIG: sized_write<32, true>(of); break;
      case Parameters::TARGET_64_LITTLE: sized_write<64, false>(of); break;
      case Parameters::TARGET_64_BIG: sized_write<64, true>(of); break;
      default: mandrel_unreachable();
    }
  }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** dynsym");
  }

 private:
  template <int size, bool big_endian>
  void sized_write(Output_file *of) {
    const int sym_size = vadeda::Elf_sizes<size>::sym_size;
    unsigned char *view = of->get_output_view(offset(), data_size());
    std::memset(view, 0, sym_size);
    unsigned int index = 1;
    for (Output_section *os : *sections_) {
      vadeda::Sym_write<size, big_endian> osym(view + static_cast<size_t>(index++) * sym_size);
      osym.put_st_name(0);
      osym.put_st_value(os->address());
      osym.put_st_size(0);
      osym.put_st_info(vadeda::elf_st_info(vadeda::STB_LOCAL, vadeda::STT_SECTION));
      osym.put_st_other(0);
      unsigned int shndx = os->out_shndx();
      osym.put_st_shndx(static_cast<vadeda::Elf_Half>(shndx >= vadeda::SHN_LORESERVE
                                                          ? vadeda::SHN_XINDEX : shndx));
    }
    index = first_global_;
    const Symbol_table::Output_bindings bindings;
    for (const Symbol *unsized : *globals_) {
      const Sized_symbol<size> *sym = static_cast<const Sized_symbol<size> *>(unsized);
      vadeda::Sym_write<size, big_endian> osym(view + static_cast<size_t>(index++) * sym_size);
      unsigned int shndx = dynamic_symbol_shndx(symtab_, sym, layout_);
      if (shndx >= vadeda::SHN_LORESERVE && shndx != vadeda::SHN_ABS &&
          shndx != vadeda::SHN_COMMON)
        shndx = vadeda::SHN_XINDEX;
      osym.put_st_name(static_cast<vadeda::Elf_Word>(pool_->get_offset(sym->name())));
      osym.put_st_value(dynamic_symbol_value<size>(symtab_, sym));
      osym.put_st_size(shndx == vadeda::SHN_UNDEF && sym->is_from_dynobj() ? 0 : sym->symsize());
      const vadeda::STB binding = bindings.of(sym);
      // A shared object's IFUNC or function is a plain function here, and so
      // is one of this output's that others reach at its PLT entry.
      vadeda::STT type = sym->type();
      if (type == vadeda::STT_GNU_IFUNC &&
          (sym->is_from_dynobj() || is_exported_at_plt_entry(sym)))
        type = vadeda::STT_FUNC;
      osym.put_st_info(vadeda::elf_st_info(binding, type));
      osym.put_st_other(vadeda::elf_st_other(sym->visibility(), sym->nonvis()));
      osym.put_st_shndx(static_cast<vadeda::Elf_Half>(shndx));
      parameters->target().adjust_dyn_symbol(sym, view + static_cast<size_t>(index - 1) * sym_size);
    }
  }

  const Symbol_table *symtab_;
  const Layout *layout_;
  const Stringpool *pool_;
  const std::vector<Output_section *> *sections_;
  const std::vector<Symbol *> *globals_;
  unsigned int first_global_;
};

// .gnu.version_r: one record per shared object whose versions are used,
// with the names' offsets taken from .dynstr when written.
struct Verneed_file {
  Dynobj *dynobj;
  std::vector<const char *> names;
  std::vector<unsigned int> indexes;
};

class Output_data_verneed : public Output_section_data {
 public:
  Output_data_verneed(off_t size, const Stringpool *pool, std::vector<Verneed_file> files)
      : Output_section_data(size, 4, true), pool_(pool), files_(std::move(files)) {}

 protected:
  void do_write(Output_file *of) override {
    if (parameters->target().is_big_endian())
      sized_write<true>(of);
    else
      sized_write<false>(of);
  }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** version refs");
  }

 private:
  template <bool big_endian>
  void sized_write(Output_file *of) {
    typedef vadeda::Swap_unaligned<16, big_endian> S16;
    typedef vadeda::Swap_unaligned<32, big_endian> S32;
    unsigned char *p = of->get_output_view(offset(), data_size());
    for (size_t f = 0; f < files_.size(); ++f) {
      const Verneed_file &file = files_[f];
      const unsigned int cnt = static_cast<unsigned int>(file.names.size());
      S16::writeval(p, vadeda::VER_NEED_CURRENT);
      S16::writeval(p + 2, static_cast<uint16_t>(cnt));
      S32::writeval(p + 4, static_cast<uint32_t>(pool_->get_offset(file.dynobj->soname())));
      S32::writeval(p + 8, 16);
      S32::writeval(p + 12, f + 1 == files_.size() ? 0 : 16 + 16 * cnt);
      unsigned char *pa = p + 16;
      for (unsigned int i = 0; i < cnt; ++i, pa += 16) {
        S32::writeval(pa, Dynobj::elf_hash(file.names[i]));
        S16::writeval(pa + 4, 0);
        S16::writeval(pa + 6, static_cast<uint16_t>(file.indexes[i]));
        S32::writeval(pa + 8, static_cast<uint32_t>(pool_->get_offset(file.names[i])));
        S32::writeval(pa + 12, i + 1 == cnt ? 0 : 16);
      }
      p = pa;
    }
  }

  const Stringpool *pool_;
  std::vector<Verneed_file> files_;
};

// .gnu.version_d: the versions this output defines, the base first.
class Output_data_verdef : public Output_section_data {
 public:
  Output_data_verdef(off_t size, const Stringpool *pool,
                     const std::vector<const char *> *names,
                     const std::vector<std::vector<const char *>> *deps, bool has_base)
      : Output_section_data(size, 4, true), pool_(pool), names_(names), deps_(deps),
        has_base_(has_base) {}

 protected:
  void do_write(Output_file *of) override {
    if (parameters->target().is_big_endian())
      sized_write<true>(of);
    else
      sized_write<false>(of);
  }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** version defs");
  }

 private:
  template <bool big_endian>
  void sized_write(Output_file *of) {
    typedef vadeda::Swap_unaligned<16, big_endian> S16;
    typedef vadeda::Swap_unaligned<32, big_endian> S32;
    unsigned char *p = of->get_output_view(offset(), data_size());
    for (size_t i = 0; i < names_->size(); ++i) {
      const std::vector<const char *> &deps = (*deps_)[i];
      const unsigned int cnt = static_cast<unsigned int>(1 + deps.size());
      S16::writeval(p, vadeda::VER_DEF_CURRENT);
      S16::writeval(p + 2, i == 0 && has_base_ ? vadeda::VER_FLG_BASE : 0);
      S16::writeval(p + 4, static_cast<uint16_t>(i + 1));
      S16::writeval(p + 6, static_cast<uint16_t>(cnt));
      S32::writeval(p + 8, Dynobj::elf_hash((*names_)[i]));
      S32::writeval(p + 12, 20);
      S32::writeval(p + 16, i + 1 == names_->size() ? 0 : 20 + 8 * cnt);
      unsigned char *pa = p + 20;
      for (unsigned int j = 0; j < cnt; ++j, pa += 8) {
        const char *name = j == 0 ? (*names_)[i] : deps[j - 1];
        S32::writeval(pa, static_cast<uint32_t>(pool_->get_offset(name)));
        S32::writeval(pa + 4, j + 1 == cnt ? 0 : 8);
      }
      p = pa;
    }
  }

  const Stringpool *pool_;
  const std::vector<const char *> *names_;
  const std::vector<std::vector<const char *>> *deps_;
  bool has_base_;
};

}  // namespace

// Output_data_dynamic.

Output_data_dynamic::Output_data_dynamic(Stringpool *pool, const Symbol_table *symtab)
    : Output_section_data(Output_data::default_alignment()), pool_(pool), symtab_(symtab) {}

void Output_data_dynamic::add_string(int64_t tag, const char *text) {
  const char *pooled = pool_->add(text, true, nullptr);
  Entry e{tag, STRING, 0, nullptr, nullptr, nullptr, pooled};
  entries_.push_back(e);
}

int64_t Output_data_dynamic::entry_offset(int64_t tag) const {
  const int dyn_size = parameters->target().get_size() == 32 ? vadeda::Elf_sizes<32>::dyn_size
                                                             : vadeda::Elf_sizes<64>::dyn_size;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].tag == tag) return static_cast<int64_t>(i) * dyn_size;
  return -1;
}

bool Output_data_dynamic::has_tag(int64_t tag) const {
  for (const Entry &e : entries_)
    if (e.tag == tag) return true;
  return false;
}

// After the entries, --spare-dynamic-tags DT_NULL slots that a later tool
// may fill, then the terminating DT_NULL.
static size_t null_entry_count() { return parameters->options().spare_dynamic_tags() + size_t{1}; }

void Output_data_dynamic::set_final_data_size() {
  const int dyn_size = parameters->target().get_size() == 32 ? vadeda::Elf_sizes<32>::dyn_size
                                                             : vadeda::Elf_sizes<64>::dyn_size;
  set_data_size(static_cast<off_t>(entries_.size() + null_entry_count()) * dyn_size);
}

uint64_t Output_data_dynamic::value(const Entry &e) const {
  switch (e.kind) {
    case CONSTANT: return e.val;
    case ADDRESS: return e.od->address() + e.val;
    case SIZE:
      return static_cast<uint64_t>(e.od->data_size()) +
             (e.od2 != nullptr ? static_cast<uint64_t>(e.od2->data_size()) : 0);
    case SYMBOL: return symbol_value(symtab_, e.sym);
    case STRING: return static_cast<uint64_t>(pool_->get_offset(e.str));
    case CUSTOM: return parameters->target().dynamic_tag_custom_value(e.tag);
  }
  mandrel_unreachable();
}

template <int size, bool big_endian>
void Output_data_dynamic::sized_write(Output_file *of) {
  const int dyn_size = vadeda::Elf_sizes<size>::dyn_size;
  unsigned char *p = of->get_output_view(offset(), data_size());
  for (const Entry &e : entries_) {
    vadeda::Dyn_write<size, big_endian> dw(p);
    dw.put_d_tag(e.tag);
    dw.put_d_val(value(e));
    p += dyn_size;
  }
  for (size_t i = 0; i < null_entry_count(); ++i, p += dyn_size) {
    vadeda::Dyn_write<size, big_endian> dw(p);
    dw.put_d_tag(DT_NULL);
    dw.put_d_val(0);
  }
}

void Output_data_dynamic::do_write(Output_file *of) {
  switch (parameters->size_and_endianness()) {
    case Parameters::TARGET_32_LITTLE: sized_write<32, false>(of); break;
    case Parameters::TARGET_32_BIG: sized_write<32, true>(of); break;
    case Parameters::TARGET_64_LITTLE: sized_write<64, false>(of); break;
    case Parameters::TARGET_64_BIG: sized_write<64, true>(of); break;
    default: mandrel_unreachable();
  }
}

// Dynamic_sections.

Dynamic_sections::Dynamic_sections(Layout *layout, Symbol_table *symtab)
    : layout_(layout), symtab_(symtab) {
  // .dynamic is made early: the GOT's first word names it.
  dynamic_data_ = new Output_data_dynamic(layout->dynpool(), symtab);
  dynamic_section_ = layout->add_output_section_data(
      ".dynamic", vadeda::SHT_DYNAMIC, vadeda::SHF_ALLOC | vadeda::SHF_WRITE, dynamic_data_,
      ORDER_RELRO, true);
  dynamic_section_->set_entsize(parameters->target().get_size() == 32
                                    ? vadeda::Elf_sizes<32>::dyn_size
                                    : vadeda::Elf_sizes<64>::dyn_size);
  symtab->define_in_output_data("_DYNAMIC", nullptr, Symbol_table::PREDEFINED, dynamic_data_, 0,
                                0, vadeda::STT_OBJECT, vadeda::STB_LOCAL, vadeda::STV_HIDDEN, 0,
                                false, false);
  assign_script_versions();
}

// The script gives the defined symbols their versions and makes the ones it
// names local, before the relocation scan asks whether they can be
// preempted.
void Dynamic_sections::assign_script_versions() {
  const Version_script_info &script = symtab_->version_script();
  if (script.empty()) return;
  Stringpool *pool = layout_->dynpool();
  std::vector<Symbol *> locals;
  symtab_->for_all_symbols([&](Symbol *sym) {
    if (!sym->is_defined() || sym->is_from_dynobj() || sym->version() != nullptr ||
        sym->is_forced_local() || sym->is_forwarder())
      return;
    std::string version;
    bool is_global;
    if (!script.get_symbol_version(sym->name(), &version, &is_global)) return;
    if (!is_global) {
      locals.push_back(sym);
    } else if (!version.empty()) {
      sym->override_version(pool->add(version.c_str(), true, nullptr));
      sym->set_is_default();
    }
  });
  for (Symbol *sym : locals)
    if (!sym->is_forced_local()) symtab_->force_local(sym);
}

void Dynamic_sections::make_interp(Target *target) {
  const General_options &options = parameters->options();
  const char *interp = options.dynamic_linker();
  if (interp == nullptr) {
    if (options.shared()) return;
    interp = target->dynamic_linker();
    if (interp == nullptr) return;
  }
  const std::string text(interp, std::strlen(interp) + 1);
  layout_->add_output_section_data(".interp", vadeda::SHT_PROGBITS, vadeda::SHF_ALLOC,
                                   new Output_data_const(text, 1), ORDER_INTERP, false);
}

void Dynamic_sections::choose_dynamic_symbols(const Input_objects *input_objects, Target *target) {
  const General_options &options = parameters->options();
  // Most links export no names by option: each symbol's own need is then
  // tested inline.
  const bool exports_names = options.shared() || options.export_dynamic() ||
                             options.any_export_dynamic_symbol() || options.have_dynamic_list() ||
                             options.dynamic_list_data() || options.dynamic_list_cpp_new() ||
                             options.dynamic_list_cpp_typeinfo();
  std::vector<Symbol *> chosen, unexportable;
  // An update's unchanged libraries bring only the names the previous
  // link used: a library's reference that none of them defines may still
  // be defined by one, which only a full link reads.
  bool kept_library = false;
  if (layout_->incremental_base() != nullptr)
    for (auto p = input_objects->dynobj_begin(); p != input_objects->dynobj_end() && !kept_library;
         ++p)
      kept_library = (*p)->is_incremental();
  const bool names_exports = options.any_export_dynamic_symbol() || options.have_dynamic_list();
  symtab_->for_all_symbols([&](Symbol *sym) {
    if (sym->is_forwarder()) return;
    if (sym->is_forced_local()) {
      // A local name the options ask to export: said once below.
      if (names_exports && !sym->is_from_dynobj() &&
          ((options.any_export_dynamic_symbol() && options.is_export_dynamic_symbol(sym->name())) ||
           options.in_dynamic_list(sym->name())))
        unexportable.push_back(sym);
      return;
    }
    // A reference that a shared object leaves undefined, when everything
    // that object needs is in the link.
    if (sym->is_from_dynobj() && sym->is_undefined() && sym->binding() != vadeda::STB_WEAK &&
        !options.allow_shlib_undefined() && !sym->object()->is_in_system_directory()) {
      Dynobj *dynobj = sym->object()->dynobj();
      if (dynobj != nullptr && !dynobj->has_unknown_needed_entries() &&
          !parameters->target().is_defined_by_abi(sym)) {
        if (kept_library)
          mandrel_fallback("%s: undefined reference to '%s' may be defined by an unchanged shared "
                           "library; relink with --incremental-full",
                           dynobj->name().c_str(), sym->demangled_name().c_str());
        mandrel_error("%s: undefined reference to '%s'", dynobj->name().c_str(),
                      sym->demangled_name().c_str());
      }
    }
    if (exports_names ? sym->should_add_dynsym_entry() : sym->should_add_dynsym_entry_unexported())
      chosen.push_back(sym);
  });
  // A symbol may sit in the table under two keys.
  std::sort(unexportable.begin(), unexportable.end());
  unexportable.erase(std::unique(unexportable.begin(), unexportable.end()), unexportable.end());
  for (const Symbol *sym : unexportable)
    mandrel_warning("Cannot export local symbol '%s'", sym->demangled_name().c_str());
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  apply_version_script(&chosen);

  // Locals first: the null entry, the sections, then each object's locals
  // numbered after the sections.
  unsigned int index = 1;
  for (Output_section *os : layout_->section_list()) {
    if (!os->needs_dynsym_index()) continue;
    os->set_dynsym_index(index++);
    section_symbols_.push_back(os);
  }
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p)
    index = (*p)->set_local_dynsym_indexes(index);
  local_count_ = index;
  first_global_ = index;

  // Undefined globals are not hashed in .gnu.hash (unless their value is a
  // PLT entry): they come first; the hashed ones follow in bucket order.
  const char *style = options.hash_style();
  const bool want_gnu = std::strcmp(style, "gnu") == 0 || std::strcmp(style, "both") == 0;
  std::vector<Symbol *> unhashed, hashed;
  for (Symbol *sym : chosen) {
    Object *from = sym->is_from_dynobj() && sym->in_reg() ? sym->object()
                                                          : symtab_->copied_from(sym);
    if (from != nullptr && from->dynobj() != nullptr) from->dynobj()->set_is_referenced();
    // A function that the executable's PLT stands for must be found by
    // the loader, or the shared objects' pointers to it differ from ours.
    if (want_gnu && !sym->needs_dynsym_value() && (sym->is_undefined() || sym->is_from_dynobj()))
      unhashed.push_back(sym);
    else
      hashed.push_back(sym);
  }
  // Table order of a hash-keyed table is not stable between runs of the
  // same inputs; names make the output reproducible.
  auto by_name = [](const Symbol *a, const Symbol *b) {
    return std::strcmp(a->name(), b->name()) < 0;
  };
  std::sort(unhashed.begin(), unhashed.end(), by_name);
  std::sort(hashed.begin(), hashed.end(), by_name);
  if (want_gnu) {
    const unsigned int nbucket = Dynobj::compute_bucket_count(hashed.size(), true);
    std::vector<std::pair<uint32_t, Symbol *>> keyed;
    keyed.reserve(hashed.size());
    for (Symbol *sym : hashed) keyed.emplace_back(Dynobj::gnu_hash(sym->name()), sym);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [nbucket](const std::pair<uint32_t, Symbol *> &a,
                               const std::pair<uint32_t, Symbol *> &b) {
                       return a.first % nbucket < b.first % nbucket;
                     });
    hashed.clear();
    hashes_.reserve(keyed.size());
    for (auto &k : keyed) {
      hashed.push_back(k.second);
      hashes_.push_back(k.first);
    }
  }
  globals_.reserve(unhashed.size() + hashed.size());
  globals_.insert(globals_.end(), unhashed.begin(), unhashed.end());
  globals_.insert(globals_.end(), hashed.begin(), hashed.end());
  target->order_dynamic_symbols(&globals_, first_global_);
  first_hashed_ = first_global_ + static_cast<unsigned int>(unhashed.size());
  Stringpool *pool = layout_->dynpool();
  for (Symbol *sym : globals_) {
    sym->set_dynsym_index(index++);
    pool->add(sym->name(), false, nullptr);
  }
}

unsigned int Dynamic_sections::add_definition(const char *name, std::vector<const char *> deps,
                                              bool is_base) {
  definitions_.push_back(Definition{name, std::move(deps), is_base});
  const unsigned int index = static_cast<unsigned int>(definitions_.size());
  definition_indexes_[name] = index;
  return index;
}

unsigned int Dynamic_sections::definition_index(const char *name) const {
  const auto it = definition_indexes_.find(name);
  return it == definition_indexes_.end() ? 0 : it->second;
}

// The script's versions become this output's definitions, each with its
// own constant symbol.
void Dynamic_sections::apply_version_script(std::vector<Symbol *> *chosen) {
  const General_options &options = parameters->options();
  const Version_script_info &script = symtab_->version_script();
  Stringpool *pool = layout_->dynpool();
  const bool shared = options.shared();
  bool any_defined_version = false;
  for (const Symbol *sym : *chosen)
    if (sym->version() != nullptr && !sym->is_from_dynobj() &&
        symtab_->copied_from(sym) == nullptr && sym->is_defined())
      any_defined_version = true;
  const std::vector<std::string> versions = script.empty() ? std::vector<std::string>()
                                                           : script.get_versions();
  if (shared && (!versions.empty() || any_defined_version)) {
    const char *base = options.soname() != nullptr ? options.soname() : options.output_file_name();
    add_definition(pool->add(base, true, nullptr), {}, true);
  }
  // A tag given twice takes, each time, the dependencies of its first node.
  std::unordered_map<std::string_view, const std::vector<std::string> *> first_dependencies;
  for (const auto &tree : script.version_trees()) {
    if (tree->tag.empty()) continue;
    const std::vector<std::string> &dependencies =
        *first_dependencies.try_emplace(tree->tag, &tree->dependencies).first->second;
    std::vector<const char *> deps;
    for (const std::string &dep : dependencies)
      deps.push_back(pool->add(dep.c_str(), true, nullptr));
    add_definition(pool->add(tree->tag.c_str(), true, nullptr), std::move(deps));
  }
  // A version that some definition names but no node defines is made all
  // the same, after the error, so that the sections stay whole.
  for (Symbol *sym : *chosen) {
    if (sym->version() == nullptr || sym->is_from_dynobj() ||
        symtab_->copied_from(sym) != nullptr || !sym->is_defined() || sym->version()[0] == '\0')
      continue;
    if (definition_index(sym->version()) != 0 || !shared) continue;
    mandrel_error("symbol %s has undefined version %s", sym->demangled_name().c_str(),
                  sym->version());
    add_definition(pool->add(sym->version(), true, nullptr), {});
  }
  // Each defined version but the base has a symbol of its own name.
  for (const Definition &d : definitions_) {
    if (d.is_base) continue;
    Symbol *vsym = symtab_->define_as_constant(d.name, d.name, Symbol_table::PREDEFINED, 0, 0,
                                               vadeda::STT_OBJECT, vadeda::STB_GLOBAL,
                                               vadeda::STV_DEFAULT, 0, false, false);
    if (vsym == nullptr) continue;
    vsym->set_needs_dynsym_entry();
    vsym->set_is_default();
    chosen->push_back(vsym);
  }
  // Names a version dependency gives that no node defines.
  for (const Definition &d : definitions_)
    for (const char *dep : d.deps)
      if (definition_index(dep) == 0)
        mandrel_error("version %s depends on undefined version %s", d.name, dep);
}

void Dynamic_sections::make_hash_tables() {
  const General_options &options = parameters->options();
  const char *style = options.hash_style();
  const int size = parameters->target().get_size();
  const bool big_endian = parameters->target().is_big_endian();
  const unsigned int symcount = first_global_ + static_cast<unsigned int>(globals_.size());
  if (std::strcmp(style, "gnu") == 0 || std::strcmp(style, "both") == 0) {
    std::vector<unsigned char> image;
    const unsigned int nbucket = Dynobj::compute_bucket_count(hashes_.size(), true);
    Dynobj::create_gnu_hash_table(hashes_, first_hashed_, nbucket, size, big_endian, &image);
    gnu_hash_section_ = layout_->add_output_section_data(
        ".gnu.hash", vadeda::SHT_GNU_HASH, vadeda::SHF_ALLOC,
        new Output_data_const(image.data(), static_cast<off_t>(image.size()), size / 8, "** hash"),
        ORDER_DYNAMIC_LINKER, false);
    gnu_hash_section_->set_link_section(dynsym_section_);
    if (size == 32) gnu_hash_section_->set_entsize(4);
  }
  if (std::strcmp(style, "sysv") == 0 || std::strcmp(style, "both") == 0) {
    std::vector<uint32_t> hashes;
    hashes.reserve(globals_.size());
    for (const Symbol *sym : globals_) hashes.push_back(Dynobj::elf_hash(sym->name()));
    std::vector<unsigned char> image;
    // Some targets (S/390) read .hash in words of eight bytes.
    const int entry_size = parameters->target().hash_entry_size();
    Dynobj::create_elf_hash_table(hashes, first_global_, symcount, entry_size, big_endian, &image);
    hash_section_ = layout_->add_output_section_data(
        ".hash", vadeda::SHT_HASH, vadeda::SHF_ALLOC,
        new Output_data_const(image.data(), static_cast<off_t>(image.size()), size / 8, "** hash"),
        ORDER_DYNAMIC_LINKER, false);
    hash_section_->set_link_section(dynsym_section_);
    hash_section_->set_entsize(entry_size / 8);
  }
}

void Dynamic_sections::make_versions() {
  // Needed versions are numbered after the definitions (from 2 without).
  std::vector<Verneed_file> files;
  std::vector<uint16_t> versym(first_global_ + globals_.size(), 0);
  bool any = !definitions_.empty();
  unsigned int next_index = definitions_.empty() ? 2 : definitions_.size() + 1;
  const bool shared = parameters->options().shared();
  for (size_t i = 0; i < globals_.size(); ++i) {
    const Symbol *sym = globals_[i];
    Object *from = sym->is_from_dynobj() ? sym->object() : symtab_->copied_from(sym);
    const bool defined_here = from == nullptr && sym->is_defined();
    uint16_t v = defined_here ? vadeda::VER_NDX_GLOBAL : vadeda::VER_NDX_LOCAL;
    if (sym->version() != nullptr && sym->version()[0] == '\0') {
      v = vadeda::VER_NDX_GLOBAL;
    } else if (sym->version() != nullptr && from != nullptr) {
      Dynobj *dynobj = from->dynobj();
      Verneed_file *file = nullptr;
      for (Verneed_file &f : files)
        if (f.dynobj == dynobj) file = &f;
      if (file == nullptr) {
        files.push_back(Verneed_file{dynobj, {}, {}});
        file = &files.back();
      }
      unsigned int index = 0;
      for (size_t n = 0; n < file->names.size(); ++n)
        if (std::strcmp(file->names[n], sym->version()) == 0) index = file->indexes[n];
      if (index == 0) {
        index = next_index++;
        file->names.push_back(sym->version());
        file->indexes.push_back(index);
      }
      v = static_cast<uint16_t>(index);
      any = true;
    } else if (sym->version() != nullptr && shared) {
      if (const unsigned int d = definition_index(sym->version()); d != 0)
        v = static_cast<uint16_t>(d);
    }
    if (sym->version() != nullptr && !sym->is_default()) v |= VERSYM_HIDDEN;
    versym[first_global_ + i] = v;
  }
  if (!any) return;

  const bool big_endian = parameters->target().is_big_endian();
  std::string image(versym.size() * 2, '\0');
  for (size_t i = 0; i < versym.size(); ++i) {
    unsigned char *p = reinterpret_cast<unsigned char *>(&image[i * 2]);
    if (big_endian)
      vadeda::Swap_unaligned<16, true>::writeval(p, versym[i]);
    else
      vadeda::Swap_unaligned<16, false>::writeval(p, versym[i]);
  }
  versym_section_ = layout_->add_output_section_data(
      ".gnu.version", vadeda::SHT_GNU_versym, vadeda::SHF_ALLOC,
      new Output_data_const(image, 2, "** versions"),
      ORDER_DYNAMIC_LINKER, false);
  versym_section_->set_link_section(dynsym_section_);
  versym_section_->set_entsize(2);

  Stringpool *pool = layout_->dynpool();
  if (!definitions_.empty()) {
    off_t size = 0;
    for (const Definition &d : definitions_) {
      verdef_names_.push_back(d.name);
      verdef_deps_.push_back(d.deps);
      size += 20 + 8 * static_cast<off_t>(1 + d.deps.size());
    }
    verdef_section_ = layout_->add_output_section_data(
        ".gnu.version_d", vadeda::SHT_GNU_verdef, vadeda::SHF_ALLOC,
        new Output_data_verdef(size, pool, &verdef_names_, &verdef_deps_,
                               definitions_.front().is_base),
        ORDER_DYNAMIC_LINKER, false);
    verdef_section_->set_link_section(dynstr_section_);
    verdef_section_->set_info(static_cast<unsigned int>(definitions_.size()));
  }
  if (files.empty()) return;
  off_t size = 0;
  for (Verneed_file &f : files) {
    pool->add(f.dynobj->soname(), true, nullptr);
    for (const char *name : f.names) pool->add(name, false, nullptr);
    size += 16 + 16 * static_cast<off_t>(f.names.size());
  }
  verneed_count_ = static_cast<unsigned int>(files.size());
  verneed_section_ = layout_->add_output_section_data(
      ".gnu.version_r", vadeda::SHT_GNU_verneed, vadeda::SHF_ALLOC,
      new Output_data_verneed(size, pool, std::move(files)), ORDER_DYNAMIC_LINKER, false);
  verneed_section_->set_link_section(dynstr_section_);
  verneed_section_->set_info(verneed_count_);
}

// The count of relative relocations that the loader may apply without
// looking up symbols: those the first relocation data of the section
// sorted to its front.
static size_t leading_relative_relocs(const Output_section *os) {
  if (!parameters->options().combreloc()) return 0;
  for (const Output_section::Input_section &p : os->input_sections()) {
    if (p.is_input_section()) return 0;
    const auto *relocs = dynamic_cast<const Output_data_reloc_generic *>(p.output_section_data());
    if (relocs == nullptr || !relocs->sort_relocs()) return 0;
    return relocs->relative_reloc_count();
  }
  return 0;
}

static void add_relative_count(Output_data_dynamic *odyn, const Output_section *os, bool rel) {
  const size_t count = leading_relative_relocs(os);
  if (count != 0) odyn->add_constant(rel ? DT_RELCOUNT : DT_RELACOUNT, count);
}

// The PLT-GOT, PLT relocation and dynamic relocation entries of a back
// end that names its data itself.
static void add_target_dynamic_entries(Output_data_dynamic *odyn,
                                       const Layout::Target_dynamic_tags &tags, int size) {
  Output_data *plt_rel = tags.plt_rel;
  if (plt_rel != nullptr && plt_rel->output_section() == nullptr) plt_rel = nullptr;
  if (tags.plt_got != nullptr) odyn->add_section_address(DT_PLTGOT, tags.plt_got);
  Output_section *plt_os = plt_rel != nullptr ? plt_rel->output_section() : nullptr;
  if (plt_os != nullptr && plt_os->current_data_size() > 0) {
    odyn->add_section_size(DT_PLTRELSZ, plt_os);
    odyn->add_section_address(DT_JMPREL, plt_os);
    odyn->add_constant(DT_PLTREL, tags.use_rel ? DT_REL : DT_RELA);
  }
  Output_section *dyn_os =
      tags.dyn_rel != nullptr ? tags.dyn_rel->output_section() : nullptr;
  if (dyn_os != nullptr && dyn_os->current_data_size() > 0) {
    odyn->add_section_address(tags.use_rel ? DT_REL : DT_RELA, dyn_os);
    // The loader may walk .rela.plt as part of the dynamic relocations.
    odyn->add_section_size(tags.use_rel ? DT_RELSZ : DT_RELASZ, dyn_os,
                           tags.dynrel_includes_plt ? plt_os : nullptr);
    odyn->add_constant(tags.use_rel ? DT_RELENT : DT_RELAENT,
                       tags.use_rel ? (size == 32 ? 8 : 16) : (size == 32 ? 12 : 24));
    add_relative_count(odyn, dyn_os, tags.use_rel);
  }
  if (tags.add_debug && !parameters->options().shared()) odyn->add_constant(DT_DEBUG, 0);
}

void Dynamic_sections::make_dynamic_entries(const Input_objects *input_objects, Target *target) {
  const General_options &options = parameters->options();
  Output_data_dynamic *odyn = dynamic_data_;
  const int size = parameters->target().get_size();

  // The PLT and the dynamic relocations: as the back end names them, or
  // found by their names.
  const Layout::Target_dynamic_tags *tags = layout_->target_dynamic_tags();
  if (tags != nullptr) add_target_dynamic_entries(odyn, *tags, size);
  const Output_data *got_plt = nullptr;
  if (tags == nullptr) {
    got_plt = target->dynamic_pltgot();
    if (got_plt == nullptr) got_plt = layout_->find_output_section(".got.plt");
  }
  // i386 and ARM write REL relocations, whose addends stay in the places.
  const bool rel = parameters->target().machine_code() == vadeda::EM_386 ||
                   parameters->target().machine_code() == vadeda::EM_IAMCU ||
                   parameters->target().machine_code() == vadeda::EM_ARM;
  Output_section *rel_plt =
      tags != nullptr ? nullptr : layout_->find_output_section(rel ? ".rel.plt" : ".rela.plt");
  Output_section *rel_dyn =
      tags != nullptr ? nullptr : layout_->find_output_section(rel ? ".rel.dyn" : ".rela.dyn");
  if (got_plt != nullptr) odyn->add_section_address(DT_PLTGOT, got_plt);
  if (rel_plt != nullptr && rel_plt->current_data_size() > 0) {
    odyn->add_section_size(DT_PLTRELSZ, rel_plt);
    odyn->add_section_address(DT_JMPREL, rel_plt);
    odyn->add_constant(DT_PLTREL, rel ? DT_REL : DT_RELA);
  }
  if (rel_dyn != nullptr && rel_dyn->current_data_size() > 0) {
    odyn->add_section_address(rel ? DT_REL : DT_RELA, rel_dyn);
    odyn->add_section_size(rel ? DT_RELSZ : DT_RELASZ, rel_dyn);
    odyn->add_constant(rel ? DT_RELENT : DT_RELAENT,
                       rel ? 8 : size == 32 ? 12 : 24);
    add_relative_count(odyn, rel_dyn, rel);
  }
  if (tags == nullptr && !options.shared()) odyn->add_constant(DT_DEBUG, 0);
  target->dynamic_tags(odyn);

  // The symbol tables.
  odyn->add_section_address(DT_SYMTAB, dynsym_section_);
  odyn->add_constant(DT_SYMENT, size == 32 ? vadeda::Elf_sizes<32>::sym_size
                                           : vadeda::Elf_sizes<64>::sym_size);
  odyn->add_section_address(DT_STRTAB, dynstr_section_);
  odyn->add_section_size(DT_STRSZ, dynstr_section_);
  if (gnu_hash_section_ != nullptr) odyn->add_section_address(DT_GNU_HASH, gnu_hash_section_);
  if (hash_section_ != nullptr) odyn->add_section_address(DT_HASH, hash_section_);

  // The linker's entries.
  for (auto p = input_objects->dynobj_begin(); p != input_objects->dynobj_end(); ++p) {
    Dynobj *dynobj = *p;
    if (dynobj->as_needed() && !dynobj->is_referenced()) continue;
    odyn->add_string(DT_NEEDED, dynobj->soname());
  }
  if (options.shared() && options.soname() != nullptr)
    odyn->add_string(DT_SONAME, options.soname());
  auto init_fini = [&](int64_t tag, const char *name) {
    Symbol *sym = symtab_->lookup(name);
    if (sym != nullptr && sym->is_defined() && !sym->is_from_dynobj()) odyn->add_symbol(tag, sym);
  };
  init_fini(DT_INIT, options.init());
  init_fini(DT_FINI, options.fini());
  for (Output_section *os : layout_->section_list()) {
    if (os->type() == vadeda::SHT_INIT_ARRAY) {
      odyn->add_section_address(DT_INIT_ARRAY, os);
      odyn->add_section_size(DT_INIT_ARRAYSZ, os);
    } else if (os->type() == vadeda::SHT_FINI_ARRAY) {
      odyn->add_section_address(DT_FINI_ARRAY, os);
      odyn->add_section_size(DT_FINI_ARRAYSZ, os);
    } else if (os->type() == vadeda::SHT_PREINIT_ARRAY) {
      odyn->add_section_address(DT_PREINIT_ARRAY, os);
      odyn->add_section_size(DT_PREINIT_ARRAYSZ, os);
    }
  }
  if (!options.rpath().empty()) {
    std::string rpath;
    std::vector<std::string> seen;
    for (const Search_directory &dir : options.rpath()) {
      const std::string &name = dir.name();
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      if (!rpath.empty()) rpath += ':';
      rpath += name;
    }
    odyn->add_string(options.enable_new_dtags() ? DT_RUNPATH : DT_RPATH, rpath.c_str());
  }

  // Text relocations: a read-only loaded segment that the loader must
  // write into.
  bool have_textrel = false;
  for (const Output_segment *seg : layout_->segment_list())
    if (seg->type() == vadeda::PT_LOAD && (seg->flags() & vadeda::PF_W) == 0 &&
        seg->has_dynamic_reloc())
      have_textrel = true;
  if (options.filter() != nullptr) odyn->add_string(DT_FILTER, options.filter());
  // The set has no order of its own; names sorted make the output
  // reproducible.
  std::vector<std::string> auxiliaries(options.auxiliary().begin(), options.auxiliary().end());
  std::sort(auxiliaries.begin(), auxiliaries.end());
  for (const std::string &name : auxiliaries) odyn->add_string(DT_AUXILIARY, name.c_str());
  uint64_t flags = 0;
  if (have_textrel) {
    odyn->add_constant(DT_TEXTREL, 0);
    flags = DF_TEXTREL;
    if (options.text())
      mandrel_error("read-only segment has dynamic relocations");
    else if (options.warn_shared_textrel() && options.shared())
      mandrel_warning("shared library text segment is not shareable");
  }
  if (options.shared() && layout_->has_static_tls()) flags |= DF_STATIC_TLS;
  if (options.origin()) flags |= DF_ORIGIN;
  if (options.Bsymbolic() && !options.have_dynamic_list()) {
    odyn->add_constant(DT_SYMBOLIC, 0);
    flags |= DF_SYMBOLIC;
  }
  if (options.now()) flags |= DF_BIND_NOW;
  if (flags != 0) odyn->add_constant(DT_FLAGS, flags);
  uint64_t flags_1 = 0;
  if (options.global()) flags_1 |= DF_1_GLOBAL;
  if (options.initfirst()) flags_1 |= DF_1_INITFIRST;
  if (options.interpose()) flags_1 |= DF_1_INTERPOSE;
  if (options.loadfltr()) flags_1 |= DF_1_LOADFLTR;
  if (options.nodefaultlib()) flags_1 |= DF_1_NODEFLIB;
  if (options.nodelete()) flags_1 |= DF_1_NODELETE;
  if (options.nodlopen()) flags_1 |= DF_1_NOOPEN;
  if (options.nodump()) flags_1 |= DF_1_NODUMP;
  // Only a shared object can stay loaded, run first or refuse dlopen.
  if (!options.shared()) flags_1 &= ~static_cast<uint64_t>(DF_1_NODELETE | DF_1_INITFIRST | DF_1_NOOPEN);
  if (options.origin()) flags_1 |= DF_1_ORIGIN;
  if (options.now()) flags_1 |= DF_1_NOW;
  if (options.Bgroup()) flags_1 |= DF_1_GROUP;
  if (flags_1 != 0) odyn->add_constant(DT_FLAGS_1, flags_1);

  // The versions.
  if (versym_section_ != nullptr) odyn->add_section_address(DT_VERSYM, versym_section_);
  if (verdef_section_ != nullptr) {
    odyn->add_section_address(DT_VERDEF, verdef_section_);
    odyn->add_constant(DT_VERDEFNUM, definitions_.size());
  }
  if (verneed_section_ != nullptr) {
    odyn->add_section_address(DT_VERNEED, verneed_section_);
    odyn->add_constant(DT_VERNEEDNUM, verneed_count_);
  }
}

void Dynamic_sections::finalize(const Input_objects *input_objects, Target *target) {
  const General_options &options = parameters->options();
  make_interp(target);
  choose_dynamic_symbols(input_objects, target);

  const int size = target->get_size();
  const int sym_size =
      size == 32 ? vadeda::Elf_sizes<32>::sym_size : vadeda::Elf_sizes<64>::sym_size;
  const unsigned int symcount = first_global_ + static_cast<unsigned int>(globals_.size());
  dynsym_section_ = layout_->add_output_section_data(
      ".dynsym", vadeda::SHT_DYNSYM, vadeda::SHF_ALLOC,
      new Output_data_dynsym(static_cast<off_t>(symcount) * sym_size, size / 8, symtab_,
                             layout_, layout_->dynpool(), &section_symbols_, &globals_,
                             first_global_),
      ORDER_DYNAMIC_LINKER, false);
  layout_->set_dynsym_section(dynsym_section_);
  dynsym_section_->set_info(local_count_);
  dynsym_section_->set_entsize(sym_size);
  dynsym_section_->set_addralign(size / 8);
  dynstr_section_ = layout_->add_output_section_data(
      ".dynstr", vadeda::SHT_STRTAB, vadeda::SHF_ALLOC,
      new Output_data_strtab(layout_->dynpool()), ORDER_DYNAMIC_LINKER, false);
  dynsym_section_->set_link_section(dynstr_section_);
  dynamic_section_->set_link_section(dynstr_section_);

  make_hash_tables();
  make_versions();
  make_dynamic_entries(input_objects, target);
  (void)options;

  Output_segment *seg = layout_->make_output_segment(vadeda::PT_DYNAMIC,
                                                     vadeda::PF_R | vadeda::PF_W);
  seg->add_output_section_to_nonload(dynamic_section_, vadeda::PF_R | vadeda::PF_W);
}

void Dynamic_sections::set_local_dynsym_offsets(const Input_objects *input_objects) {
  const int sym_size = parameters->target().get_size() == 32 ? vadeda::Elf_sizes<32>::sym_size
                                                             : vadeda::Elf_sizes<64>::sym_size;
  off_t off = dynsym_section_->offset() +
              static_cast<off_t>(1 + section_symbols_.size()) * sym_size;
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    const unsigned int count = (*p)->set_local_dynsym_offset(off);
    off += static_cast<off_t>(count) * sym_size;
  }
}

}  // namespace mandrel
