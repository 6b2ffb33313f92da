// Symbols and the symbol table: queries, keys, lookup and adding the global
// symbols of relocatable objects.
#include "mandrel/symtab.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "demangle.h"
#include "mandrel/dwarf_reader.h"
#include "mandrel/dynobj.h"
#include "mandrel/icf.h"
#include "mandrel/incremental.h"
#include "mandrel/object.h"
#include "mandrel/output.h"
#include "mandrel/options.h"
#include "mandrel/pages.h"
#include "mandrel/parameters.h"
#include "mandrel/plugin.h"
#include "mandrel/script.h"
#include "mandrel/target.h"

namespace mandrel {

unsigned int segment_symbol_shndx(const Symbol *sym) {
  const Output_segment *segment = sym->output_segment();
  if (!parameters->options().output_is_position_independent() ||
      segment->output_section_count() == 0)
    return vadeda::SHN_ABS;
  // The section the symbol lies in, so that it takes that section's kind:
  // at the start the first; where the zero-filled part begins the first
  // section without contents, else the last; at the end the last.  Sections
  // of thread-local data take no room of the segment's addresses.
  const Output_section *chosen = segment->first_section();
  const Symbol::Segment_offset_base base = sym->offset_base();
  if (base != Symbol::SEGMENT_START) {
    const Output_section *last = nullptr;
    const Output_section *first_bss = nullptr;
    segment->for_each_section([&](const Output_section *os) {
      if ((os->flags() & vadeda::SHF_TLS) != 0) return;
      last = os;
      if (first_bss == nullptr && os->type() == vadeda::SHT_NOBITS) first_bss = os;
    });
    if (base == Symbol::SEGMENT_BSS && first_bss != nullptr)
      chosen = first_bss;
    else if (last != nullptr)
      chosen = last;
  }
  return chosen->out_shndx();
}

std::string demangle(const char *name) {
  if (!parameters->options_valid() || !parameters->options().do_demangle()) return name;
  char *demangled = cplus_demangle(name, DEMANGLE_ANSI | DEMANGLE_PARAMS);
  if (demangled == nullptr) return name;
  std::string ret(demangled);
  std::free(demangled);
  return ret;
}

// Symbol.

bool Symbol::should_add_dynsym_entry() const {
  if (is_forwarder() || is_forced_local()) return false;
  const General_options &options = parameters->options();
  const bool export_all = options.shared() || options.export_dynamic();
  bool wanted = needs_dynsym_entry();
  if (!wanted && export_all && is_defined() && !is_from_dynobj() && is_externally_visible() &&
      (in_reg() || source() != FROM_OBJECT))
    wanted = true;
  // Names exported by --export-dynamic-symbol or a dynamic list (the
  // options first: most links have neither).
  if (!wanted && (options.any_export_dynamic_symbol() || options.have_dynamic_list()) &&
      is_defined() && !is_from_dynobj() && is_externally_visible() &&
      ((options.any_export_dynamic_symbol() && options.is_export_dynamic_symbol(name())) ||
       options.in_dynamic_list(name())))
    wanted = true;
  if (!wanted && !is_from_dynobj() && in_named_dynamic_lists()) wanted = true;
  return keeps_dynsym_entry(wanted);
}

// The dynamic lists that options name rather than list: every data object
// (--dynamic-list-data), C++ operator new and delete
// (--dynamic-list-cpp-new), and C++ type information and its names
// (--dynamic-list-cpp-typeinfo), told by the demangled name whatever
// --demangle says.
bool Symbol::in_named_dynamic_lists() const {
  const General_options &options = parameters->options();
  if (options.dynamic_list_data() && type() == vadeda::STT_OBJECT) return true;
  const bool cpp_new = options.dynamic_list_cpp_new();
  const bool cpp_typeinfo = options.dynamic_list_cpp_typeinfo();
  if (!cpp_new && !cpp_typeinfo) return false;
  char *text = cplus_demangle(name(), DEMANGLE_ANSI | DEMANGLE_PARAMS);
  if (text == nullptr) return false;
  auto begins = [text](const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
  };
  const bool in = (cpp_new && (begins("operator new") || begins("operator delete"))) ||
                  (cpp_typeinfo && (begins("typeinfo name for") || begins("typeinfo for")));
  std::free(text);
  return in;
}

void Symbol::init_fields(const char *name, const char *version, vadeda::STT type,
                         vadeda::STB binding, vadeda::STV visibility, unsigned char nonvis) {
  name_ = name;
  version_ = version;
  symtab_index_ = 0;
  dynsym_index_ = 0;
  got_offsets_.init();
  plt_offset_ = -1U;
  type_ = type;
  binding_ = binding;
  visibility_ = visibility;
  nonvis_ = nonvis;
  is_def_ = false;
  is_forwarder_ = false;
  has_alias_ = false;
  needs_dynsym_entry_ = false;
  in_reg_ = false;
  in_dyn_ = false;
  has_warning_ = false;
  is_copied_from_dynobj_ = false;
  is_forced_local_ = false;
  is_ordinary_shndx_ = false;
  in_real_elf_ = false;
  is_defined_in_discarded_section_ = false;
  undef_binding_set_ = false;
  undef_binding_weak_ = false;
  is_predefined_ = false;
  is_protected_ = false;
  in_kept_reloc_ = false;
  placed_constant_ = false;
}

template <int size, bool big_endian>
void Symbol::init_base_object(const char *name, const char *version, Object *object,
                              const vadeda::Sym<size, big_endian> &sym, unsigned int st_shndx,
                              bool is_ordinary) {
  init_fields(name, version, sym.get_st_type(), sym.get_st_bind(), sym.get_st_visibility(),
              sym.get_st_nonvis());
  u_.from_object.object = object;
  u_.from_object.shndx = st_shndx;
  is_ordinary_shndx_ = is_ordinary;
  source_ = FROM_OBJECT;
  in_reg_ = !object->is_dynamic();
  in_dyn_ = object->is_dynamic();
  in_real_elf_ = object->pluginobj() == nullptr;
}

template <int size, bool big_endian>
Symbol::Symbol(const char *name, const char *version, Object *object,
               const vadeda::Sym<size, big_endian> &sym, unsigned int st_shndx, bool is_ordinary)
    : Symbol(name, version, object, st_shndx, sym.get_st_type(), sym.get_st_bind(),
             sym.get_st_visibility(), sym.get_st_nonvis(), is_ordinary, object->is_dynamic(),
             object->pluginobj() == nullptr) {}

Symbol::Symbol(const char *name, const char *version, Object *object, unsigned int st_shndx,
               vadeda::STT type, vadeda::STB binding, vadeda::STV visibility, unsigned char nonvis,
               bool is_ordinary, bool is_dynamic, bool in_real_elf)
    : name_(name),
      version_(version),
      u_{.from_object = {object, st_shndx}},
      type_(type),
      binding_(binding),
      visibility_(visibility),
      nonvis_(nonvis),
      source_(FROM_OBJECT),
      is_def_(false),
      is_forwarder_(false),
      has_alias_(false),
      needs_dynsym_entry_(false),
      in_reg_(!is_dynamic),
      in_dyn_(is_dynamic),
      needs_dynsym_value_(false),
      has_warning_(false),
      is_copied_from_dynobj_(false),
      is_forced_local_(false),
      is_ordinary_shndx_(is_ordinary),
      in_real_elf_(in_real_elf),
      is_defined_in_discarded_section_(false),
      undef_binding_set_(false),
      undef_binding_weak_(false),
      is_predefined_(false),
      is_protected_(false),
      in_kept_reloc_(false),
      placed_constant_(false) {}

void Symbol::init_base_undefined(const char *name, const char *version, vadeda::STT type,
                                 vadeda::STB binding, vadeda::STV visibility,
                                 unsigned char nonvis) {
  init_fields(name, version, type, binding, visibility, nonvis);
  dynsym_index_ = -1U;
  source_ = IS_UNDEFINED;
  in_reg_ = true;
  in_real_elf_ = true;
}

template <int size>
template <bool big_endian>
void Sized_symbol<size>::init_object(const char *name, const char *version, Object *object,
                                     const vadeda::Sym<size, big_endian> &sym,
                                     unsigned int st_shndx, bool is_ordinary) {
  init_base_object(name, version, object, sym, st_shndx, is_ordinary);
  value_ = sym.get_st_value();
  symsize_ = sym.get_st_size();
}

void Symbol::override_visibility(vadeda::STV v) {
  if (v == vadeda::STV_DEFAULT) return;
  if (visibility_ == vadeda::STV_DEFAULT || v < visibility_) visibility_ = v;
}

void Symbol::set_undef_binding(vadeda::STB bind) {
  if (!undef_binding_set_ || undef_binding_weak_) {
    undef_binding_weak_ = bind == vadeda::STB_WEAK;
    undef_binding_set_ = true;
  }
}

bool Symbol::is_common_shndx(unsigned int shndx) {
  if (shndx == vadeda::SHN_COMMON) return true;
  const Target &target = parameters->target();
  return (target.small_common_shndx() != 0 && shndx == target.small_common_shndx()) ||
         (target.large_common_shndx() != 0 && shndx == target.large_common_shndx());
}

bool Symbol::is_defined_otherwise() const {
  if (source_ == FROM_OBJECT) return !is_common_shndx(u_.from_object.shndx);
  return source_ != IS_UNDEFINED;
}

bool Symbol::is_common() const {
  return source_ == FROM_OBJECT && !is_ordinary_shndx_ && is_common_shndx(u_.from_object.shndx);
}

bool Symbol::is_absolute() const {
  return (source_ == FROM_OBJECT && !is_ordinary_shndx_ && u_.from_object.shndx == vadeda::SHN_ABS) ||
         source_ == IS_CONSTANT;
}

bool Symbol::is_weak_undefined() const {
  return is_undefined() && (binding_ == vadeda::STB_WEAK || undef_binding_weak_ ||
                            parameters->options().weak_unresolved_symbols());
}

bool Symbol::is_cxx_vtable() const { return std::strncmp(name_, "_ZTV", 4) == 0; }

bool Symbol::is_placeholder() const {
  return source_ == FROM_OBJECT && u_.from_object.object->pluginobj() != nullptr;
}

std::string Symbol::versioned_name() const {
  mandrel_assert(version_ != nullptr);
  std::string ret(name_);
  ret += is_def_ ? "@@" : "@";
  ret += version_;
  return ret;
}

std::string Symbol::demangled_name() const { return demangle(name_); }

bool Symbol::may_need_copy_reloc() const {
  return parameters->options().copyreloc() && is_from_dynobj() && !is_func();
}

bool Symbol::is_preemptible() const {
  mandrel_assert(!is_from_dynobj() && !is_undefined());
  const General_options &options = parameters->options();
  if (visibility_ != vadeda::STV_DEFAULT) return false;
  if (is_forced_local_) return false;
  if (!options.shared()) return false;
  if (options.in_dynamic_list(name_)) return true;
  if (options.Bsymbolic()) return false;
  if (type_ == vadeda::STT_OBJECT) return true;
  return !options.Bsymbolic_functions();
}

// The preemptibility of a symbol that may be undefined or from a shared
// object, for the rules below that ask it last.
static bool from_dynobj_undefined_or_preemptible(const Symbol *sym) {
  return sym->is_from_dynobj() || sym->is_undefined() || sym->is_preemptible();
}

bool Symbol::needs_plt_entry() const {
  const General_options &options = parameters->options();
  if (is_undefined() && !options.shared()) return false;
  if (type_ == vadeda::STT_GNU_IFUNC) return true;
  if (!is_func()) return false;
  if (parameters->doing_static_link() || options.pie()) return false;
  return from_dynobj_undefined_or_preemptible(this);
}

bool Symbol::needs_dynamic_reloc(int flags) const {
  const General_options &options = parameters->options();
  if (parameters->doing_static_link()) return false;
  if (is_undefined() && !options.shared()) return false;
  if (is_absolute()) return false;
  // A weak undefined symbol that binds in this module is 0 wherever it
  // is loaded.
  if (is_weak_undefined() && visibility_ != vadeda::STV_DEFAULT) return false;
  if ((flags & ABSOLUTE_REF) && options.output_is_position_independent()) return true;
  if ((flags & FUNCTION_CALL) && has_plt_offset()) return false;
  if (!(flags & FUNC_DESC_ABI) && !options.output_is_position_independent() && has_plt_offset())
    return false;
  return from_dynobj_undefined_or_preemptible(this);
}

bool Symbol::use_plt_offset(int flags) const {
  if (!has_plt_offset()) return false;
  if (type_ == vadeda::STT_GNU_IFUNC) return true;
  if (needs_dynamic_reloc(flags)) return false;
  if (is_from_dynobj()) return true;
  if (parameters->options().shared() && (is_undefined() || is_preemptible())) return true;
  if (!(flags & FUNCTION_CALL)) return false;
  return is_weak_undefined();
}

bool Symbol::can_use_relative_reloc(bool) const {
  return !from_dynobj_undefined_or_preemptible(this);
}

bool Symbol::final_value_is_known() const {
  const General_options &options = parameters->options();
  if ((options.output_is_position_independent() || options.relocatable()) &&
      !(type_ == vadeda::STT_TLS && options.pie()))
    return false;
  if (source_ != FROM_OBJECT && source_ != IS_UNDEFINED) return true;
  if (source_ == FROM_OBJECT) {
    if (is_from_dynobj()) return false;
    if (!is_undefined()) return true;
  }
  return parameters->doing_static_link();
}

// Symbol_table.

Symbol_table::Symbol_table(unsigned int count, const Version_script_info &version_script)
    : version_script_(version_script) {
  // Versioned names are few (those of shared objects): their index starts
  // small and grows.
  table_ = static_cast<Bucket *>(std::calloc(1024, sizeof(Bucket)));
  if (table_ == nullptr) mandrel_nomem();
  table_size_ = 1024;
  slots_.reserve(count);
  unversioned_.reserve(count + 1);
  // An update learns from its base what its names need (expect_names).
  expected_names_ = count;
  if (!parameters->incremental_update()) namepool_.reserve(count);
}

Symbol_table::~Symbol_table() {
  std::free(table_);
  if (unpooled_mapped_)
    unmap_fresh_memory(unpooled_, unpooled_size_ * sizeof(Unpooled));
  else
    std::free(unpooled_);
}

void Symbol_table::expect_names(unsigned int n) {
  const General_options &options = parameters->options();
  // A wrapped or traced name, or a plug-in's, wants the general path.
  const bool unpooled = n != 0 && !options.any_wrap() && !options.any_trace_symbol() &&
                        options.plugins() == nullptr && namepool_.count() == 0;
  if (!unpooled) {
    namepool_.reserve(expected_names_);
    if (n != 0) namepool_.reserve(n, true);
    return;
  }
  // The pool keeps the few names of the changed inputs and the linker's
  // own, from a small table; the unpooled names their index, at most half
  // full.
  grow_unpooled(n);
  pooled_filter_.assign(8192, 0);
}

void Symbol_table::grow_unpooled(size_t capacity) {
  size_t size = 1024;
  while (size < capacity) size *= 2;
  if (size <= unpooled_size_) return;
  Unpooled *old = unpooled_;
  const size_t old_size = unpooled_size_;
  const bool old_mapped = unpooled_mapped_;
  // Taken whole with its pages present: the recorded globals fill it.
  const size_t bytes = size * sizeof(Unpooled);
  void *p = map_fresh_memory(bytes, true);
  unpooled_mapped_ = p != nullptr;
  unpooled_ = static_cast<Unpooled *>(unpooled_mapped_ ? p : std::calloc(size, sizeof(Unpooled)));
  if (unpooled_ == nullptr) mandrel_nomem();
  unpooled_size_ = size;
  unpooled_used_ = 0;
  const size_t mask = size - 1;
  for (size_t k = 0; k < old_size; ++k) {
    const Unpooled &u = old[k];
    if (u.slot == 0 || u.slot == pooled_slot) continue;
    size_t i = unpooled_home(u.hash);
    while (unpooled_[i].slot != 0) i = (i + 1) & mask;
    unpooled_[i] = u;
    ++unpooled_used_;
  }
  if (old_mapped)
    unmap_fresh_memory(old, old_size * sizeof(Unpooled));
  else
    std::free(old);
}

static inline size_t slot_hash(Stringpool::Key name_key, Stringpool::Key version_key) {
  // The keys are small consecutive integers; spread them before masking.
  // The name is spread before the version joins it: a version's own
  // symbol has its name for version, and a plain xor of the two would
  // put every such symbol in one probe run.
  uint64_t h = static_cast<uint64_t>(name_key) * 0x9e3779b97f4a7c15ULL ^ version_key;
  h *= 0xff51afd7ed558ccdULL;
  return static_cast<size_t>(h >> 20);
}

// The bucket holding (name_key, version_key), else the empty one where
// it would go.
Symbol_table::Bucket *Symbol_table::probe(Key name_key, Key version_key) const {
  const size_t mask = table_size_ - 1;
  for (size_t i = slot_hash(name_key, version_key) & mask;; i = (i + 1) & mask) {
    Bucket &b = table_[i];
    if (b.slot == 0 ||
        (b.name_key == name_key && slots_[b.slot - 1].version_key == version_key))
      return &b;
  }
}

Symbol_table::Slot *Symbol_table::find_slot(Key name_key, Key version_key) const {
  uint32_t slot;
  if (version_key == 0)
    slot = name_key < unversioned_.size() ? unversioned_[name_key] : 0;
  else
    slot = probe(name_key, version_key)->slot;
  return slot == 0 ? nullptr : const_cast<Slot *>(&slots_[slot - 1]);
}

void Symbol_table::grow() {
  Bucket *old = table_;
  const size_t old_size = table_size_;
  table_size_ *= 2;
  table_ = static_cast<Bucket *>(std::calloc(table_size_, sizeof(Bucket)));
  if (table_ == nullptr) mandrel_nomem();
  const size_t mask = table_size_ - 1;
  for (size_t k = 0; k < old_size; ++k) {
    if (old[k].slot == 0) continue;
    const Slot &s = slots_[old[k].slot - 1];
    size_t i = slot_hash(s.name_key, s.version_key) & mask;
    while (table_[i].slot != 0) i = (i + 1) & mask;
    table_[i] = old[k];
  }
  std::free(old);
}

Symbol_table::Slot *Symbol_table::insert_slot(Key name_key, Key version_key, bool *was_new) {
  // Keys are counted from 1; the table keeps them in 32 bits.
  mandrel_assert(name_key != 0 && name_key < unpooled_key && version_key < unpooled_key);
  mandrel_assert(slots_.size() < UINT32_MAX);
  uint32_t *place;
  if (version_key == 0) {
    // Every name key so far gets its place at once, and all the reserved
    // room with it, so that this grows seldom (a new name is most often
    // the pool's newest key).
    if (name_key >= unversioned_.size())
      unversioned_.resize(std::max(namepool_.count() + 1, unversioned_.capacity()));
    place = &unversioned_[name_key];
  } else {
    if ((versioned_count_ + 1) * 2 > table_size_) grow();
    Bucket *b = probe(name_key, version_key);
    if (b->slot == 0) {
      b->name_key = static_cast<uint32_t>(name_key);
      ++versioned_count_;
    }
    place = &b->slot;
  }
  if (*place != 0) {
    *was_new = false;
    return &slots_[*place - 1];
  }
  slots_.push_back(Slot{static_cast<uint32_t>(name_key), static_cast<uint32_t>(version_key),
                        nullptr});
  *place = static_cast<uint32_t>(slots_.size());
  ++table_count_;
  *was_new = true;
  return &slots_.back();
}

// Removes an entry; in the index, later members of its probe run move
// back so that no lookup stops early at the hole.
void Symbol_table::erase_slot(Key name_key, Key version_key) {
  if (version_key == 0) {
    if (name_key >= unversioned_.size() || unversioned_[name_key] == 0) return;
    slots_[unversioned_[name_key] - 1] = Slot{0, 0, nullptr};
    unversioned_[name_key] = 0;
    --table_count_;
    return;
  }
  Bucket *b = probe(name_key, version_key);
  if (b->slot == 0) return;
  slots_[b->slot - 1] = Slot{0, 0, nullptr};
  const size_t mask = table_size_ - 1;
  size_t hole = b - table_;
  table_[hole] = Bucket{0, 0};
  --table_count_;
  --versioned_count_;
  for (size_t i = (hole + 1) & mask; table_[i].slot != 0; i = (i + 1) & mask) {
    const Slot &s = slots_[table_[i].slot - 1];
    const size_t home = slot_hash(s.name_key, s.version_key) & mask;
    const bool movable = hole <= i ? (home <= hole || home > i) : (home <= hole && home > i);
    if (movable) {
      table_[hole] = table_[i];
      table_[i] = Bucket{0, 0};
      hole = i;
    }
  }
}

Symbol_table::Unpooled *Symbol_table::find_unpooled(const char *s, size_t len,
                                                    uint64_t hash) const {
  const size_t mask = unpooled_size_ - 1;
  const uint32_t h = static_cast<uint32_t>(hash);
  for (size_t i = unpooled_home(hash);; i = (i + 1) & mask) {
    Unpooled &u = unpooled_[i];
    if (u.slot == 0) return &u;
    if (u.hash != h || u.slot == pooled_slot) continue;
    const char *name = slots_[u.slot - 1].sym->name();
    if (std::strncmp(name, s, len) == 0 && name[len] == '\0') return &u;
  }
}

void Symbol_table::pool_unpooled(Unpooled *u, size_t len, uint64_t hash) {
  const uint32_t slot = u->slot;
  // The symbol's own name, which lasts, is what the pool keeps.
  const char *name = slots_[slot - 1].sym->name();
  Key key;
  namepool_.add_hashed(name, len, hash, false, &key);
  mandrel_assert(key < unpooled_key);
  if (key >= unversioned_.size())
    unversioned_.resize(std::max(namepool_.count() + 1, unversioned_.capacity()));
  // The name was not in the pool: its key is new.
  mandrel_assert(unversioned_[key] == 0);
  unversioned_[key] = slot;
  slots_[slot - 1].name_key = static_cast<uint32_t>(key);
  u->slot = pooled_slot;
  --unpooled_count_;
}

void Symbol_table::note_pooled(const char *s, size_t len, uint64_t hash) {
  if (unpooled_count_ != 0) {
    Unpooled *u = find_unpooled(s, len, hash);
    if (u->slot != 0) pool_unpooled(u, len, hash);
  }
  mark_pooled(hash);
}

Symbol *Symbol_table::lookup(const char *name, const char *version) const {
  const size_t len = std::strlen(name);
  const uint64_t hash = Stringpool::string_hash(name, len);
  if (version == nullptr) return lookup_hashed(name, len, hash);
  // An unpooled name has no versioned slot.
  Key name_key;
  if (namepool_.find_hashed(name, len, hash, &name_key) == nullptr) return nullptr;
  Key version_key = 0;
  if (namepool_.find(version, &version_key) == nullptr) return nullptr;
  Slot *s = find_slot(name_key, version_key);
  return s == nullptr ? nullptr : s->sym;
}

Symbol *Symbol_table::lookup_hashed(const char *name, size_t len, uint64_t hash) const {
  Key name_key;
  if (namepool_.find_hashed(name, len, hash, &name_key) == nullptr) {
    if (unpooled_count_ == 0) return nullptr;
    const Unpooled *u = find_unpooled(name, len, hash);
    return u->slot == 0 ? nullptr : slots_[u->slot - 1].sym;
  }
  Slot *s = find_slot(name_key, 0);
  return s == nullptr ? nullptr : s->sym;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MANDREL_LEAK_CHECKED 1
extern "C" void __lsan_register_root_region(const void *p, size_t size) __attribute__((weak));
extern "C" void __lsan_unregister_root_region(const void *p, size_t size) __attribute__((weak));
#endif
#endif

void Symbol_table::Unmap_block::operator()(unsigned char *p) const {
#ifdef MANDREL_LEAK_CHECKED
  if (__lsan_unregister_root_region != nullptr) __lsan_unregister_root_region(p, bytes);
#endif
  unmap_fresh_memory(p, bytes);
}

// The leak checker of a sanitized build scans only memory it handed out: a
// mapped block's records hold the only pointers to their GOT offset lists.
static void show_block_to_leak_checker(const void *block, size_t bytes) {
#ifdef MANDREL_LEAK_CHECKED
  if (__lsan_register_root_region != nullptr) __lsan_register_root_region(block, bytes);
#else
  (void)block;
  (void)bytes;
#endif
}

template <int size>
Sized_symbol<size> *Symbol_table::allocate_symbol() {
  return allocate_symbol<size>(nullptr, vadeda::STT_NOTYPE, nullptr, 0, 0);
}

template <int size>
void Symbol_table::learn_symbol_records() {
  const Target &target = parameters->target();
  size_t record = sizeof(Sized_symbol<size>);
  target_makes_symbols_ = target.has_make_symbol();
  if (target_makes_symbols_) {
    record = target.is_big_endian()
                 ? parameters->sized_target<size, true>()->symbol_record_size()
                 : parameters->sized_target<size, false>()->symbol_record_size();
    record = (record + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  }
  symbol_record_size_ = record;
}

unsigned char *Symbol_table::next_symbol_record() {
  if (block_used_ == block_capacity_) {
    // The first block is small, for the many links with few symbols; the
    // later ones are a large page each.
    constexpr size_t large_block_bytes = size_t{2} << 20;
    block_capacity_ = symbol_blocks_.empty() ? 4096 : large_block_bytes / symbol_record_size_;
    const size_t bytes = block_capacity_ * symbol_record_size_;
    void *block = map_fresh_memory(bytes, true);
    if (block == nullptr) mandrel_nomem();
    show_block_to_leak_checker(block, bytes);
    symbol_blocks_.emplace_back(static_cast<unsigned char *>(block), Unmap_block{bytes});
    block_used_ = 0;
  }
  return symbol_blocks_.back().get() + block_used_++ * symbol_record_size_;
}

// A back end with its own symbol records makes each one in place; asked
// for a symbol of an input (object not null) it may keep none, and the
// storage is given back.
template <int size>
Sized_symbol<size> *Symbol_table::allocate_symbol(const char *name, vadeda::STT type,
                                                  Object *object, unsigned int shndx,
                                                  uint64_t value) {
  if (symbol_record_size_ == 0) learn_symbol_records<size>();
  unsigned char *p = next_symbol_record();
  if (!target_makes_symbols_) return new (p) Sized_symbol<size>();
  const bool big_endian = parameters->target().is_big_endian();
  if (object == nullptr)
    return big_endian ? parameters->sized_target<size, true>()->make_symbol_at(p)
                      : parameters->sized_target<size, false>()->make_symbol_at(p);
  Sized_symbol<size> *sym =
      big_endian
          ? parameters->sized_target<size, true>()->make_symbol(name, type, object, shndx, value, p)
          : parameters->sized_target<size, false>()->make_symbol(name, type, object, shndx, value,
                                                                 p);
  if (sym == nullptr) --block_used_;
  return sym;
}

// Most links' symbols of inputs: without a back end's own records, each
// is made from the input's symbol where it lies, in one go.
template <int size, bool big_endian>
Sized_symbol<size> *Symbol_table::new_object_symbol(const char *name, const char *version,
                                                    Object *object,
                                                    const vadeda::Sym<size, big_endian> &sym,
                                                    unsigned int st_shndx, bool is_ordinary) {
  if (symbol_record_size_ == 0) learn_symbol_records<size>();
  if (!target_makes_symbols_)
    return new (next_symbol_record())
        Sized_symbol<size>(name, version, object, sym, st_shndx, is_ordinary);
  Sized_symbol<size> *ret =
      allocate_symbol<size>(name, sym.get_st_type(), object, st_shndx, sym.get_st_value());
  if (ret != nullptr) ret->init_object(name, version, object, sym, st_shndx, is_ordinary);
  return ret;
}

const char *Symbol_table::wrap_symbol(const char *name, Key *name_key) {
  const char wrap_char = parameters->target().wrap_char();
  std::string prefix;
  const char *s = name;
  if (wrap_char != '\0' && *s == wrap_char) {
    prefix = wrap_char;
    ++s;
  }
  const General_options &options = parameters->options();
  if (options.is_wrap(s)) {
    const std::string n = prefix + "__wrap_" + s;
    return pool_name(n.c_str(), true, name_key);
  }
  if (std::strncmp(s, "__real_", 7) == 0 && options.is_wrap(s + 7)) {
    const std::string n = prefix + (s + 7);
    return pool_name(n.c_str(), true, name_key);
  }
  return name;
}

void Symbol_table::force_local(Symbol *sym) {
  if (!sym->is_defined() && !sym->is_common()) return;
  if (sym->is_forced_local()) return;
  sym->set_is_forced_local();
  forced_locals_.push_back(sym);
}

void Symbol_table::add_target_local(Symbol *sym) {
  mandrel_assert(sym->is_forced_local());
  forced_locals_.push_back(sym);
}

void Symbol_table::make_forwarder(Symbol *from, Symbol *to) {
  mandrel_assert(from != to && !from->is_forwarder() && !to->is_forwarder());
  forwarders_[from] = to;
  from->set_forwarder();
}

Symbol *Symbol_table::resolve_forwards(const Symbol *from) const {
  mandrel_assert(from->is_forwarder());
  auto p = forwarders_.find(from);
  mandrel_assert(p != forwarders_.end());
  return p->second;
}

void Symbol_table::add_warning(const std::string &name, Object *object, const std::string &text) {
  warnings_[name] = std::make_pair(object, text);
}

template <int size, bool big_endian>
void Symbol_table::define_default_version(Sized_symbol<size> *sym, bool default_is_new,
                                          Slot *pdef) {
  if (default_is_new) {
    pdef->sym = sym;
    sym->set_is_default();
    return;
  }
  if (pdef->sym == sym) return;
  Sized_symbol<size> *def = static_cast<Sized_symbol<size> *>(pdef->sym);
  if (def->version() != nullptr) {
    mandrel_assert(def->version() != sym->version());
    return;
  }
  if (sym->visibility() != vadeda::STV_DEFAULT && def->is_from_dynobj()) return;
  if (def->visibility() != vadeda::STV_DEFAULT && sym->is_from_dynobj()) return;
  if (def->is_from_dynobj() && sym->is_from_dynobj() && def->object() != sym->object()) return;
  mandrel_assert(def->source() == Symbol::FROM_OBJECT);
  // Turn the record back into an input symbol and resolve it into sym.
  unsigned char buf[vadeda::Elf_sizes<size>::sym_size];
  vadeda::Sym_write<size, big_endian> w(buf);
  w.put_st_name(0);
  w.put_st_value(def->value());
  w.put_st_size(def->symsize());
  w.put_st_info(vadeda::elf_st_info(def->binding(), def->type()));
  w.put_st_other(vadeda::elf_st_other(def->visibility(), def->nonvis()));
  bool is_ordinary;
  const unsigned int shndx = def->shndx(&is_ordinary);
  w.put_st_shndx(static_cast<vadeda::Elf_Half>(is_ordinary && shndx >= vadeda::SHN_LORESERVE
                                                   ? vadeda::SHN_XINDEX
                                                   : shndx));
  this->resolve(sym, vadeda::Sym<size, big_endian>(buf), shndx, is_ordinary, shndx, def->object(),
                def->version(), true);
  if (def->in_reg()) sym->set_in_reg();
  if (def->in_dyn()) sym->set_in_dyn();
  make_forwarder(def, sym);
  pdef->sym = sym;
  sym->set_is_default();
}

template <int size, bool big_endian>
Sized_symbol<size> *Symbol_table::add_from_object(Object *object, const char *name, Key name_key,
                                                  const char *version, Key version_key,
                                                  bool is_default_version,
                                                  const vadeda::Sym<size, big_endian> &sym,
                                                  unsigned int st_shndx, bool is_ordinary,
                                                  unsigned int orig_st_shndx) {
  const General_options &options = parameters->options();
  if (options.any_trace_symbol() && options.is_trace_symbol(name)) {
    if (orig_st_shndx == vadeda::SHN_UNDEF)
      mandrel_info("%s: reference to %s", object->name().c_str(), name);
    else
      mandrel_info("%s: definition of %s", object->name().c_str(), name);
  }
  if (orig_st_shndx == vadeda::SHN_UNDEF && options.any_wrap()) {
    const char *wrap_name = wrap_symbol(name, &name_key);
    if (wrap_name != name) {
      name = wrap_name;
      version = nullptr;
      version_key = 0;
      is_default_version = false;
    }
  }

  bool was_new;
  Slot *ins = insert_slot(name_key, version_key, &was_new);
  const size_t ins_index = ins - slots_.data();
  bool default_is_new = false;
  if (is_default_version) {
    insert_slot(name_key, 0, &default_is_new);
    // The second insertion may have moved the slots.
    ins = &slots_[ins_index];
  }

  Sized_symbol<size> *ret;
  bool was_undefined;
  bool was_common;
  if (!was_new) {
    ret = static_cast<Sized_symbol<size> *>(ins->sym);
    mandrel_assert(ret != nullptr);
    was_undefined = ret->is_undefined();
    was_common = ret->is_common() && ret->object()->pluginobj() == nullptr;
    this->resolve(ret, sym, st_shndx, is_ordinary, orig_st_shndx, object, version,
                  is_default_version);
    if (is_default_version) {
      define_default_version<size, big_endian>(ret, default_is_new,
                                               find_slot(name_key, 0));
    } else if (version != nullptr && ret->source() == Symbol::FROM_OBJECT &&
               ret->object() == object && is_ordinary) {
      bool ret_ordinary;
      if (ret->shndx(&ret_ordinary) == st_shndx && ret->is_default()) {
        ret->set_is_not_default();
        erase_slot(name_key, 0);
      }
    }
  } else {
    mandrel_assert(ins->sym == nullptr);
    if (is_default_version && !default_is_new) {
      ret = static_cast<Sized_symbol<size> *>(find_slot(name_key, 0)->sym);
      was_undefined = ret->is_undefined();
      was_common = ret->is_common() && ret->object()->pluginobj() == nullptr;
      this->resolve(ret, sym, st_shndx, is_ordinary, orig_st_shndx, object, version,
                    is_default_version);
      find_slot(name_key, version_key)->sym = ret;
    } else {
      was_undefined = false;
      was_common = false;
      ret = new_object_symbol<size, big_endian>(name, version, object, sym, st_shndx, is_ordinary);
      if (ret == nullptr) {
        // The back end keeps no symbol for this name.
        erase_slot(name_key, version_key);
        if (is_default_version && default_is_new) erase_slot(name_key, 0);
        return nullptr;
      }
      find_slot(name_key, version_key)->sym = ret;
      if (is_default_version) {
        mandrel_assert(default_is_new);
        find_slot(name_key, 0)->sym = ret;
      }
    }
    if (is_default_version) ret->set_is_default();
  }

  note_added(ret, was_undefined, was_common, is_ordinary, st_shndx);
  return ret;
}

template <int size>
void Symbol_table::note_added(Sized_symbol<size> *ret, bool was_undefined, bool was_common,
                              bool is_ordinary, unsigned int st_shndx) {
  const General_options &options = parameters->options();
  if (!was_undefined && ret->is_undefined()) {
    ++saw_undefined_;
    if (Plugin_manager *plugins = options.plugins()) plugins->new_undefined_symbol(ret);
  }
  if (!was_common && ret->is_common() && ret->object()->pluginobj() == nullptr) {
    const unsigned int large = parameters->target().large_common_shndx();
    const unsigned int small = parameters->target().small_common_shndx();
    if (ret->type() == vadeda::STT_TLS)
      tls_commons_.push_back(ret);
    else if (!is_ordinary && small != 0 && st_shndx == small)
      small_commons_.push_back(ret);
    else if (!is_ordinary && large != 0 && st_shndx == large)
      large_commons_.push_back(ret);
    else
      commons_.push_back(ret);
  }
  if ((ret->visibility() == vadeda::STV_HIDDEN || ret->visibility() == vadeda::STV_INTERNAL) &&
      (ret->binding() == vadeda::STB_GLOBAL || ret->binding() == vadeda::STB_WEAK ||
       ret->binding() == vadeda::STB_GNU_UNIQUE) &&
      !options.relocatable())
    force_local(ret);
}

template <int size, bool big_endian>
void Symbol_table::add_from_relobj(Sized_relobj_file<size, big_endian> *relobj,
                                   const unsigned char *syms, size_t count, size_t symndx_offset,
                                   const char *sym_names, size_t sym_name_size,
                                   std::vector<Symbol *> *sympointers, size_t *defined) {
  *defined = 0;
  mandrel_assert(parameters->target().get_size() == size);
  const General_options &options = parameters->options();
  const bool just_symbols = relobj->just_symbols();
  const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  // Names in a mapping that lasts are pooled where they lie, not copied.
  const bool names_last = relobj->input_file()->file().is_lasting(sym_names, sym_name_size);
  const unsigned char *p = syms;
  for (size_t i = 0; i < count; ++i, p += sym_size) {
    (*sympointers)[i] = nullptr;
    vadeda::Sym<size, big_endian> psym(p);
    const unsigned int st_name = psym.get_st_name();
    if (st_name >= sym_name_size) {
      relobj->error("bad global symbol name offset %u at %zu", st_name, i);
      continue;
    }
    // Every name must end inside the string table.
    const char *name = sym_names + st_name;
    const void *nul = std::memchr(name, '\0', sym_name_size - st_name);
    if (nul == nullptr) {
      relobj->error("bad global symbol name offset %u at %zu", st_name, i);
      continue;
    }
    size_t namelen = static_cast<const char *>(nul) - name;
    if (!options.relocatable() && name[0] == '_' && std::strcmp(name, "__gnu_lto_slim") == 0)
      mandrel_info("%s: plugin needed to handle lto object", relobj->name().c_str());

    bool is_ordinary;
    unsigned int st_shndx =
        relobj->adjust_sym_shndx(static_cast<unsigned int>(i + symndx_offset), psym.get_st_shndx(),
                                 &is_ordinary);
    const unsigned int orig_st_shndx = is_ordinary ? st_shndx : vadeda::SHN_UNDEF;
    if (st_shndx != vadeda::SHN_UNDEF) ++*defined;

    bool is_defined_in_discarded_section = false;
    if (st_shndx != vadeda::SHN_UNDEF && psym.get_st_type() == vadeda::STT_GNU_IFUNC)
      saw_ifunc_definition_ = true;
    if (st_shndx != vadeda::SHN_UNDEF && is_ordinary) {
      if (st_shndx >= relobj->shnum()) {
        relobj->error("symbol %zu has bad section index %u", i + symndx_offset, st_shndx);
        continue;
      }
      if (relobj->is_relocation_section(st_shndx)) {
        relobj->error("symbol %zu is defined in relocation section %u", i + symndx_offset,
                      st_shndx);
        continue;
      }
      if (!relobj->is_section_included(st_shndx)) {
        st_shndx = vadeda::SHN_UNDEF;
        is_defined_in_discarded_section = true;
      }
    }

    const char *ver = static_cast<const char *>(std::memchr(name, '@', namelen));
    Key ver_key = 0;
    bool is_default_version = false;
    const char *version = nullptr;
    if (ver != nullptr) {
      const size_t base_len = ver - name;
      const char *v = ver + 1;
      if (*v == '@') {
        is_default_version = true;
        ++v;
      }
      version = pool_name(v, true, &ver_key);
      namelen = base_len;
    }

    unsigned char symbuf[vadeda::Elf_sizes<size>::sym_size];
    const unsigned char *use = p;
    // An indirect function left in a discarded section is an undefined
    // function: no PLT entry or IRELATIVE relocation calls a resolver that
    // is not there.  So is an undefined reference typed as one (a damaged
    // object's): only a definition has a resolver.  Where the target's
    // loader resolves none, a definition is refused, and a plain function
    // after that: nothing made for it calls the resolver as the function.
    bool discarded_ifunc = false;
    if (psym.get_st_type() == vadeda::STT_GNU_IFUNC && psym.get_st_shndx() == vadeda::SHN_UNDEF &&
        !options.relocatable()) {
      discarded_ifunc = true;
    } else if (psym.get_st_type() == vadeda::STT_GNU_IFUNC && orig_st_shndx != vadeda::SHN_UNDEF) {
      if (is_defined_in_discarded_section) {
        discarded_ifunc = true;
      } else if (!parameters->target().supports_ifunc() && !options.relocatable()) {
        relobj->error("indirect function '%s' is not supported on this target", name);
        discarded_ifunc = true;
      }
    }
    if (just_symbols || discarded_ifunc ||
        (relobj->no_export() && (orig_st_shndx != vadeda::SHN_UNDEF || !is_ordinary))) {
      std::memcpy(symbuf, p, sym_size);
      vadeda::Sym_write<size, big_endian> w(symbuf);
      if (discarded_ifunc)
        w.put_st_info(vadeda::elf_st_info(psym.get_st_bind(), vadeda::STT_FUNC));
      if (just_symbols) {
        if (orig_st_shndx != vadeda::SHN_UNDEF && is_ordinary &&
            relobj->e_type() == vadeda::ET_REL)
          w.put_st_value(psym.get_st_value() + relobj->section_address(orig_st_shndx));
        w.put_st_shndx(vadeda::SHN_ABS);
        st_shndx = vadeda::SHN_ABS;
        is_ordinary = false;
      }
      if (relobj->no_export() && (orig_st_shndx != vadeda::SHN_UNDEF || !is_ordinary)) {
        const vadeda::STV vis = psym.get_st_visibility();
        if (vis == vadeda::STV_DEFAULT || vis == vadeda::STV_PROTECTED)
          w.put_st_other(vadeda::elf_st_other(vadeda::STV_HIDDEN, psym.get_st_nonvis()));
      }
      use = symbuf;
    }

    Key name_key;
    // A versioned name ends at its '@', not at a NUL: it is copied.
    const char *pooled = pool_name(name, namelen, Stringpool::string_hash(name, namelen),
                                   !names_last || ver != nullptr, &name_key);
    Sized_symbol<size> *res = add_from_object(relobj, pooled, name_key, version, ver_key,
                                              is_default_version,
                                              vadeda::Sym<size, big_endian>(use), st_shndx,
                                              is_ordinary, orig_st_shndx);
    if (res == nullptr) continue;
    if (is_defined_in_discarded_section) res->set_is_defined_in_discarded_section();
    (*sympointers)[i] = res;
  }
}

template <int size, bool big_endian>
Sized_symbol<size> *Symbol_table::add_from_pluginobj(Object *obj, const char *name,
                                                     const char *ver,
                                                     const vadeda::Sym<size, big_endian> &sym) {
  const unsigned int st_shndx = sym.get_st_shndx();
  const bool is_ordinary = st_shndx < vadeda::SHN_LORESERVE;
  Key ver_key = 0;
  if (ver != nullptr) ver = pool_name(ver, true, &ver_key);
  Key name_key;
  name = pool_name(name, true, &name_key);
  return add_from_object(obj, name, name_key, ver, ver_key, false, sym, st_shndx, is_ordinary,
                         st_shndx);
}

template <int size, bool big_endian>
Sized_symbol<size> *Symbol_table::add_from_incrobj(Object *obj, const Incrobj_name &incrobj_name,
                                                   const char *ver,
                                                   const vadeda::Sym<size, big_endian> &sym) {
  const unsigned int st_shndx = sym.get_st_shndx();
  const bool is_ordinary = st_shndx < vadeda::SHN_LORESERVE;
  const char *name = incrobj_name.name;
  const size_t len = incrobj_name.length;
  const uint64_t hash = incrobj_name.hash;
  // A name that the table has not met (the most common case by far) takes
  // a new slot without being pooled: resolution has nothing to do, and
  // nobody may ever look the name up.
  if (ver == nullptr && unpooled_size_ != 0 &&
      (!maybe_pooled(hash) || namepool_.find_hashed(name, len, hash, nullptr) == nullptr)) {
    if ((unpooled_used_ + 1) * 2 > unpooled_size_) grow_unpooled(2 * unpooled_size_);
    Unpooled *u = find_unpooled(name, len, hash);
    if (u->slot == 0) {
      mandrel_assert(slots_.size() < pooled_slot - 1);
      Sized_symbol<size> *ret =
          new_object_symbol<size, big_endian>(name, nullptr, obj, sym, st_shndx, is_ordinary);
      // The back end keeps no symbol for this name.
      if (ret == nullptr) return nullptr;
      slots_.push_back(Slot{unpooled_key, 0, ret});
      ++table_count_;
      *u = Unpooled{static_cast<uint32_t>(hash), static_cast<uint32_t>(slots_.size())};
      ++unpooled_used_;
      ++unpooled_count_;
      note_added(ret, false, false, is_ordinary, st_shndx);
      return ret;
    }
  }
  // The names lie in the base, which stays mapped until the process ends.
  if (ver != nullptr) ver = pool_name(ver, false, nullptr);
  Key name_key;
  name = pool_name(name, len, hash, false, &name_key);
  return add_from_object(obj, name, name_key, ver, 0, false, sym, st_shndx, is_ordinary,
                         st_shndx);
}

// Symbols from shared objects: one pass straight over the mapped dynamic
// symbols, names and version entries; names and versions are pooled, never
// copied per symbol otherwise.

template <int size, bool big_endian>
void Symbol_table::add_from_dynobj(Sized_dynobj<size, big_endian> *dynobj,
                                   const unsigned char *syms, size_t count,
                                   const char *sym_names, size_t sym_name_size,
                                   const unsigned char *versym, size_t versym_size,
                                   const std::vector<const char *> *version_map,
                                   std::vector<Symbol *> *sympointers, size_t *defined) {
  *defined = 0;
  mandrel_assert(parameters->target().get_size() == size);
  if (dynobj->just_symbols()) {
    mandrel_error("--just-symbols does not make sense with a shared object");
    return;
  }
  if (versym != nullptr && versym_size / 2 < count) {
    dynobj->error("too few symbol versions");
    return;
  }
  const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  std::vector<Sized_symbol<size> *> object_symbols;
  const unsigned char *p = syms;
  for (size_t i = 0; i < count; ++i, p += sym_size) {
    if (sympointers != nullptr) (*sympointers)[i] = nullptr;
    vadeda::Sym<size, big_endian> psym(p);
    if (psym.get_st_bind() == vadeda::STB_LOCAL) continue;
    const vadeda::STV vis = psym.get_st_visibility();
    if (vis == vadeda::STV_INTERNAL || vis == vadeda::STV_HIDDEN) continue;

    // Outside its object a protected symbol or an IFUNC is an ordinary
    // default-visibility function or object.
    unsigned char symbuf[vadeda::Elf_sizes<size>::sym_size];
    const unsigned char *use = p;
    if (vis == vadeda::STV_PROTECTED || psym.get_st_type() == vadeda::STT_GNU_IFUNC) {
      std::memcpy(symbuf, p, sym_size);
      vadeda::Sym_write<size, big_endian> w(symbuf);
      if (vis == vadeda::STV_PROTECTED)
        w.put_st_other(vadeda::elf_st_other(vadeda::STV_DEFAULT, psym.get_st_nonvis()));
      if (psym.get_st_type() == vadeda::STT_GNU_IFUNC)
        w.put_st_info(vadeda::elf_st_info(psym.get_st_bind(), vadeda::STT_FUNC));
      use = symbuf;
    }
    vadeda::Sym<size, big_endian> usym(use);

    const unsigned int st_name = psym.get_st_name();
    const char *name = st_name < sym_name_size ? sym_names + st_name : nullptr;
    // Every name must end inside the string table.
    const void *nul =
        name != nullptr ? std::memchr(name, '\0', sym_name_size - st_name) : nullptr;
    if (nul == nullptr) {
      dynobj->error("bad symbol name offset %u at %zu", st_name, i);
      continue;
    }
    const size_t namelen = static_cast<const char *>(nul) - name;

    bool is_ordinary;
    const unsigned int st_shndx =
        dynobj->adjust_sym_shndx(static_cast<unsigned int>(i), psym.get_st_shndx(), &is_ordinary);
    if (st_shndx != vadeda::SHN_UNDEF) ++*defined;

    Sized_symbol<size> *res;
    Key name_key;
    if (versym == nullptr) {
      const char *pooled =
          pool_name(name, namelen, Stringpool::string_hash(name, namelen), true, &name_key);
      res = add_from_object(dynobj, pooled, name_key, nullptr, 0, false, usym, st_shndx,
                            is_ordinary, st_shndx);
    } else {
      const unsigned int entry = vadeda::Swap_unaligned<16, big_endian>::readval(versym + 2 * i);
      const bool hidden = (entry & VERSYM_HIDDEN) != 0;
      const unsigned int v = entry & VERSYM_VERSION;
      if (v == vadeda::VER_NDX_LOCAL && st_shndx != vadeda::SHN_UNDEF) continue;
      const char *pooled =
          pool_name(name, namelen, Stringpool::string_hash(name, namelen), true, &name_key);
      if (v == vadeda::VER_NDX_LOCAL || v == vadeda::VER_NDX_GLOBAL) {
        res = add_from_object(dynobj, pooled, name_key, nullptr, 0, false, usym, st_shndx,
                              is_ordinary, st_shndx);
      } else if (v >= version_map->size()) {
        dynobj->error("versym for symbol %zu out of range: %u", i, v);
        continue;
      } else if ((*version_map)[v] == nullptr) {
        dynobj->error("versym for symbol %zu has no name: %u", i, v);
        continue;
      } else {
        Key version_key;
        const char *version = pool_name((*version_map)[v], true, &version_key);
        if (st_shndx == vadeda::SHN_ABS && !is_ordinary && version_key == name_key) {
          // The version's own definition symbol.
          res = add_from_object(dynobj, pooled, name_key, nullptr, 0, false, usym, st_shndx,
                                is_ordinary, st_shndx);
        } else {
          const bool is_default = !hidden && st_shndx != vadeda::SHN_UNDEF;
          res = add_from_object(dynobj, pooled, name_key, version, version_key, is_default,
                                usym, st_shndx, is_ordinary, st_shndx);
        }
      }
    }
    if (res == nullptr) continue;
    const bool is_ours = res->source() == Symbol::FROM_OBJECT && res->object() == dynobj;
    if (is_ordinary && st_shndx != vadeda::SHN_UNDEF && usym.get_st_type() == vadeda::STT_OBJECT &&
        is_ours)
      object_symbols.push_back(res);
    if (is_ours && vis == vadeda::STV_PROTECTED) res->set_is_protected();
    if (sympointers != nullptr) (*sympointers)[i] = res;
  }
  record_weak_aliases(&object_symbols);
}

template <int size>
void Symbol_table::record_weak_aliases(std::vector<Sized_symbol<size> *> *symbols) {
  auto less = [](const Sized_symbol<size> *s1, const Sized_symbol<size> *s2) {
    bool o1, o2;
    const unsigned int i1 = s1->shndx(&o1), i2 = s2->shndx(&o2);
    mandrel_assert(o1 && o2);
    if (i1 != i2) return i1 < i2;
    if (s1->value() != s2->value()) return s1->value() < s2->value();
    if (s1->binding() != s2->binding()) {
      if (s1->binding() == vadeda::STB_WEAK) return true;
      if (s2->binding() == vadeda::STB_WEAK) return false;
    }
    return std::strcmp(s1->name(), s2->name()) < 0;
  };
  std::sort(symbols->begin(), symbols->end(), less);
  for (size_t p = 0; p < symbols->size();) {
    Sized_symbol<size> *from = (*symbols)[p];
    if (from->binding() != vadeda::STB_WEAK) {
      ++p;
      continue;
    }
    bool o;
    const unsigned int shndx = from->shndx(&o);
    size_t q = p + 1;
    Sized_symbol<size> *prev = from;
    for (; q < symbols->size(); ++q) {
      Sized_symbol<size> *s = (*symbols)[q];
      if (s->shndx(&o) != shndx || s->value() != from->value()) break;
      weak_aliases_[prev] = s;
      prev->set_has_alias();
      prev = s;
    }
    if (prev != from) {
      weak_aliases_[prev] = from;
      prev->set_has_alias();
    }
    p = q;
  }
}

void Symbol_table::add_copy_alias(Symbol *first, Symbol *alias) {
  auto p = weak_aliases_.find(first);
  weak_aliases_[alias] = p != weak_aliases_.end() ? p->second : first;
  weak_aliases_[first] = alias;
  first->set_has_alias();
  alias->set_has_alias();
}

void Symbol::set_copied_to_output_data(Output_data *od) {
  u_.in_output_data.output_data = od;
  u_.in_output_data.offset_is_from_end = false;
  source_ = IN_OUTPUT_DATA;
  if (binding_ == vadeda::STB_WEAK) binding_ = vadeda::STB_GLOBAL;
  is_copied_from_dynobj_ = true;
  needs_dynsym_entry_ = true;
  // The copy is the output's own definition now.
  in_reg_ = true;
  in_real_elf_ = true;
}

template <int size>
void Symbol_table::define_with_copy_reloc(Sized_symbol<size> *csym, Output_data *posd,
                                          uint64_t value) {
  mandrel_assert(csym->is_from_dynobj());
  Object *dynobj = csym->object();
  // The ring of aliases is walked before the first member leaves it.
  std::vector<Sized_symbol<size> *> ring{csym};
  if (csym->has_alias()) {
    auto it = weak_aliases_.find(csym);
    while (it != weak_aliases_.end() && it->second != csym) {
      Sized_symbol<size> *a = static_cast<Sized_symbol<size> *>(it->second);
      if (a->source() == Symbol::FROM_OBJECT && a->object() == dynobj) ring.push_back(a);
      it = weak_aliases_.find(a);
    }
  }
  for (Sized_symbol<size> *sym : ring) {
    copied_from_[sym] = dynobj;
    sym->set_copied_to_output_data(posd);
    sym->set_value(value);
  }
}

Symbol *Symbol_table::add_undefined_symbol(const char *name) {
  if (Symbol *found = lookup(name)) return found;
  Key name_key;
  name = pool_name(name, true, &name_key);
  bool was_new;
  Slot *s = insert_slot(name_key, 0, &was_new);
  mandrel_assert(was_new || s->sym == nullptr);
  Symbol *sym;
  if (parameters->target().get_size() == 32)
    sym = allocate_symbol<32>();
  else
    sym = allocate_symbol<64>();
  sym->init_base_undefined(name, nullptr, vadeda::STT_NOTYPE, vadeda::STB_GLOBAL,
                           vadeda::STV_DEFAULT, 0);
  s->sym = sym;
  ++saw_undefined_;
  return sym;
}

void Symbol_table::add_undefined_symbols_from_command_line() {
  const General_options &options = parameters->options();
  // The -u names, then the --export-dynamic-symbol names; each list is
  // entered whether or not the other is empty.
  for (auto p = options.undefined_begin(); p != options.undefined_end(); ++p)
    add_undefined_symbol(p->c_str());
  for (auto p = options.export_dynamic_symbol_begin(); p != options.export_dynamic_symbol_end();
       ++p)
    add_undefined_symbol(p->c_str());
}

void Symbol_table::print_stats() const {
  std::fprintf(stderr, "%s: symbol table entries: %zu; buckets: %zu\n", program_name,
               table_count_, table_size_);
  namepool_.print_stats("symbol table stringpool");
}


// Final values and the output symbol tables.

template <int size>
typename Sized_symbol<size>::Value_type Symbol_table::compute_final_value(
    const Sized_symbol<size> *sym, Compute_final_value_status *pstatus) const {
  typedef typename Sized_symbol<size>::Value_type Value_type;
  Value_type value;
  *pstatus = CFVS_OK;
  switch (sym->source()) {
    case Symbol::FROM_OBJECT: {
      bool is_ordinary;
      const unsigned int shndx = sym->shndx(&is_ordinary);
      if (!is_ordinary && shndx != vadeda::SHN_ABS && !Symbol::is_common_shndx(shndx)) {
        *pstatus = CFVS_UNSUPPORTED_SYMBOL_SECTION;
        return 0;
      }
      Object *symobj = sym->object();
      if (symobj->is_dynamic() || symobj->pluginobj() != nullptr) return 0;
      if (shndx == vadeda::SHN_UNDEF) return 0;
      if (!is_ordinary) return sym->value();
      Relobj *relobj = static_cast<Relobj *>(symobj);
      unsigned int secndx = shndx;
      Output_section *os = relobj->output_section(secndx);
      // A folded section is never laid out: only a section without an
      // output section can be one.
      if (os == nullptr && is_section_folded(relobj, secndx)) {
        const std::pair<Relobj *, unsigned int> kept = icf_->get_folded_section(relobj, secndx);
        relobj = kept.first;
        secndx = kept.second;
        os = relobj->output_section(secndx);
      }
      if (os == nullptr) {
        *pstatus = CFVS_NO_OUTPUT_SECTION;
        return 0;
      }
      const uint64_t secoff = relobj->output_section_offset(secndx);
      if (secoff == invalid_address) {
        // A damaged value past its merged section maps to no datum (an
        // input an update takes unchanged merged nothing).
        if (!relobj->is_incremental() && sym->value() > relobj->section_size(secndx)) {
          relobj->error("symbol %s value 0x%llx is past the end of section %u",
                        sym->demangled_name().c_str(),
                        static_cast<unsigned long long>(sym->value()), secndx);
          return 0;
        }
        value = os->output_address(relobj, secndx, static_cast<off_t>(sym->value()));
      } else if (sym->type() == vadeda::STT_TLS) {
        value = sym->value() + os->tls_offset() + secoff;
      } else {
        value = sym->value() + os->address() + secoff;
      }
      return value;
    }
    case Symbol::IN_OUTPUT_DATA: {
      Output_data *od = sym->output_data();
      value = sym->value();
      if (sym->type() != vadeda::STT_TLS) {
        value += od->address();
      } else {
        Output_section *os = od->output_section();
        mandrel_assert(os != nullptr);
        value += os->tls_offset() + (od->address() - os->address());
      }
      if (sym->offset_is_from_end()) value += od->data_size();
      return value;
    }
    case Symbol::IN_OUTPUT_SEGMENT: {
      Output_segment *os = sym->output_segment();
      value = sym->value();
      if (sym->type() != vadeda::STT_TLS) value += os->vaddr();
      switch (sym->offset_base()) {
        case Symbol::SEGMENT_START: break;
        case Symbol::SEGMENT_END: value += os->memsz(); break;
        case Symbol::SEGMENT_BSS: value += os->filesz(); break;
      }
      return value;
    }
    case Symbol::IS_CONSTANT:
      return sym->value();
    case Symbol::IS_UNDEFINED:
      // 0 for what the link leaves undefined; a target's own undefined
      // declaration (a SPARC register's) carries its number.
      return sym->value();
  }
  mandrel_unreachable();
}

// A recorded global that an unchanged object still defines was that
// object's definition in the base too (its record marks its section only
// when it won there), and its section stayed where it was: the base's
// entry for the name holds its final value.  Thread-local values hang on
// the TLS segment, which may move, and are computed again.
const unsigned char *Symbol_table::kept_base_entry(const Symbol *sym, unsigned int index,
                                                   int sym_size) const {
  const Base_globals &base = base_globals_;
  if (base.entries == nullptr || index < base.first_index) return nullptr;
  const unsigned int g = index - base.first_index;
  if (g >= base.count || base.symbols[g] != sym || sym->source() != Symbol::FROM_OBJECT)
    return nullptr;
  bool is_ordinary;
  const unsigned int shndx = sym->shndx(&is_ordinary);
  const Object *object = sym->object();
  if (!is_ordinary || shndx == vadeda::SHN_UNDEF || !object->is_incremental() ||
      object->is_dynamic() || sym->type() == vadeda::STT_TLS ||
      static_cast<const Relobj *>(object)->output_section(shndx) == nullptr)
    return nullptr;
  return base.entries + static_cast<size_t>(g) * static_cast<size_t>(sym_size);
}

Symbol_table::Output_bindings::Output_bindings()
    : weak_unresolved(parameters->options().weak_unresolved_symbols()),
      gnu_unique(parameters->options().gnu_unique()) {}

template <int size, bool big_endian>
bool Symbol_table::entry_holds(const Sized_symbol<size> *sym, const unsigned char *entry,
                               unsigned int shndx, off_t name_offset, vadeda::STB binding) {
  const vadeda::Sym<size, big_endian> old(entry);
  const vadeda::STT type = sym->type();
  const unsigned char info = sym->is_forced_local() ? vadeda::elf_st_info(vadeda::STB_LOCAL, type)
                                                    : vadeda::elf_st_info(binding, type);
  return old.get_st_shndx() == shndx && shndx != 0 && shndx < vadeda::SHN_LORESERVE &&
         old.get_st_name() == name_offset && old.get_st_info() == info &&
         old.get_st_other() == vadeda::elf_st_other(sym->visibility(), sym->nonvis()) &&
         old.get_st_size() == sym->symsize();
}

template <int size>
bool Symbol_table::sized_finalize_symbol(Symbol *unsized_sym, const unsigned char *base_entry) {
  Sized_symbol<size> *sym = static_cast<Sized_symbol<size> *>(unsized_sym);
  if (sym->has_symtab_index()) return false;
  if (!sym->in_reg()) {
    sym->set_symtab_index(-1U);
    return false;
  }
  if (!sym->in_real_elf()) {
    sym->set_symtab_index(-1U);
    return false;
  }
  Compute_final_value_status status = CFVS_OK;
  // The entry's byte order is the output's; the value is read the same
  // way either way.
  typename Sized_symbol<size>::Value_type value;
  if (base_entry != nullptr)
    value = parameters->target().is_big_endian()
                ? vadeda::Sym<size, true>(base_entry).get_st_value()
                : vadeda::Sym<size, false>(base_entry).get_st_value();
  else
    value = compute_final_value<size>(sym, &status);
  if (status == CFVS_UNSUPPORTED_SYMBOL_SECTION) {
    bool is_ordinary;
    mandrel_error("%s: unsupported symbol section 0x%x", sym->demangled_name().c_str(),
                  sym->shndx(&is_ordinary));
  } else if (status == CFVS_NO_OUTPUT_SECTION) {
    sym->set_symtab_index(-1U);
    return false;
  }
  sym->set_value(value);
  // A kept relocation needs its symbol in the table whatever the list of
  // names to retain says (without a table, --strip-all keeps none).
  if (parameters->options().rovaz_all() ||
      (!sym->in_kept_reloc() && !parameters->options().should_retain_symbol(sym->name()))) {
    sym->set_symtab_index(-1U);
    return false;
  }
  return true;
}

// Warms the section entries that compute_final_value reads for `sym`.
static inline void prefetch_symbol_section(const Symbol *sym) {
  if (sym->source() != Symbol::FROM_OBJECT) return;
  bool is_ordinary;
  const unsigned int shndx = sym->shndx(&is_ordinary);
  const Object *object = sym->object();
  if (!is_ordinary || shndx == vadeda::SHN_UNDEF || object->is_dynamic() ||
      object->pluginobj() != nullptr)
    return;
  static_cast<const Relobj *>(object)->prefetch_output_section(shndx);
}

const Incremental_binary *Symbol_table::fast_path_base() const {
  const Incremental_binary *b = base_globals_.binary;
  return base_globals_.entries != nullptr && b != nullptr && b->takes_fast_path() ? b : nullptr;
}

std::vector<std::pair<unsigned int, Symbol *>> Symbol_table::fast_path_order() const {
  const Base_globals &base = base_globals_;
  std::vector<std::pair<unsigned int, Symbol *>> order;
  // The globals the marks name, entered by an unchanged input (the base's
  // map has them) or only by a changed object (found by the base's name).
  base.binary->for_each_named(base.first_index, [&](unsigned int symndx) {
    const unsigned int g = symndx - base.first_index;
    if (g >= base.count) return;
    Symbol *sym = base.symbols[g];
    if (sym == nullptr) sym = lookup(base.binary->base_symbol_name(symndx));
    if (sym != nullptr) order.emplace_back(symndx, sym);
  });
  // The others the table holds are the linker's own (the changed objects
  // name no other): found in the base by name, from its end, where the
  // linker's symbols come.
  std::vector<const Symbol *> placed;
  placed.reserve(order.size());
  for (const auto &o : order) placed.push_back(o.second);
  std::sort(placed.begin(), placed.end());
  std::unordered_map<std::string_view, Symbol *> rest;
  auto other = [&](Symbol *sym) {
    if (sym->is_forwarder() || sym->is_forced_local() || sym->has_symtab_index() ||
        !sym->in_reg() || !sym->in_real_elf() ||
        std::binary_search(placed.begin(), placed.end(), sym))
      return;
    rest.emplace(sym->name(), sym);
  };
  for (const Slot &s : slots_)
    if (s.used() && s.sym != nullptr) other(s.sym);
  for (Symbol *sym : target_symbols_) other(sym);
  for (unsigned int g = base.count; g-- > 0 && !rest.empty();) {
    const auto it = rest.find(base.binary->base_symbol_name(base.first_index + g));
    if (it == rest.end()) continue;
    order.emplace_back(base.first_index + g, it->second);
    rest.erase(it);
  }
  if (!rest.empty())
    mandrel_fallback("symbol '%s' has no entry in the previous output; relink with "
                     "--incremental-full",
                     rest.begin()->second->name());
  std::sort(order.begin(), order.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
  for (size_t k = 1; k < order.size(); ++k)
    if (order[k].first == order[k - 1].first)
      mandrel_fallback("symbols '%s' and '%s' have one entry in the previous output; relink with "
                       "--incremental-full",
                       order[k - 1].second->name(), order[k].second->name());
  return order;
}

template <int size>
off_t Symbol_table::sized_finalize(off_t off, Stringpool *pool, unsigned int *plocal_symcount) {
  off = static_cast<off_t>(align_address(static_cast<uint64_t>(off), size >> 3));
  offset_ = off;
  unsigned int index = first_global_index_;
  const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  final_pool_ = pool;
  // The pool holds the locals already: its table is sized once for all.
  const size_t most = forced_locals_.size() + slots_.size() + target_symbols_.size();
  pool->reserve(static_cast<unsigned int>(most));
  final_symbols_.reserve(final_symbols_.size() + most);
  final_name_keys_.reserve(final_name_keys_.size() + most);
  final_from_base_.reserve(final_from_base_.size() + most);
  // A symbol whose entry in the copy of the base already says what its own
  // would (its value came from that entry) is left out of the final list:
  // the writer has nothing to do for it, and the list's memory is mostly
  // such symbols in an update.
  const Base_globals &base = base_globals_;
  if (base.entries != nullptr && base_left_.size() != base.count) base_left_.assign(base.count, 0);
  const bool relocatable = parameters->options().relocatable();
  const bool big_endian = parameters->target().is_big_endian();
  const Output_bindings bindings;
  // Neighbouring symbols most often lie in the same output section; its
  // index is asked once for them, and where it moved (the first update after
  // a full link) they are listed at little cost.
  const Output_section *last_os = nullptr;
  unsigned int last_shndx = 0;
  bool last_kept = false;
  auto section_kept = [&](const Symbol *sym, const unsigned char *base_entry) {
    // kept_base_entry found the definition in a section that went somewhere.
    bool is_ordinary;
    const Output_section *os =
        static_cast<const Relobj *>(sym->object())->output_section(sym->shndx(&is_ordinary));
    if (os != last_os) {
      last_os = os;
      last_shndx = big_endian ? vadeda::Sym<size, true>(base_entry).get_st_shndx()
                              : vadeda::Sym<size, false>(base_entry).get_st_shndx();
      last_kept = !relocatable && os->has_out_shndx() && os->out_shndx() == last_shndx;
    }
    return last_kept;
  };
  auto left_as_in_base = [&](Symbol *sym, const unsigned char *base_entry, Stringpool::Key key) {
    const off_t name_offset = pool->placed_offset(key);
    if (name_offset < 0) return false;
    Sized_symbol<size> *ssym = static_cast<Sized_symbol<size> *>(sym);
    const vadeda::STB binding = bindings.of(sym);
    return big_endian ? entry_holds<size, true>(ssym, base_entry, last_shndx, name_offset, binding)
                      : entry_holds<size, false>(ssym, base_entry, last_shndx, name_offset, binding);
  };
  // The name is the symbol's own, or on the fast path the same bytes in
  // the base's table.
  auto add_to_final_symtab = [&](Symbol *sym, const unsigned char *base_entry,
                                 const char *name = nullptr) {
    sym->set_symtab_index(index);
    Stringpool::Key key;
    pool->add_lasting(name != nullptr ? name : sym->name(), &key);
    if (base_entry != nullptr && section_kept(sym, base_entry) &&
        left_as_in_base(sym, base_entry, key)) {
      base_left_[index - base.first_index] = 1;
    } else {
      final_symbols_.push_back(sym);
      final_name_keys_.push_back(key);
      final_from_base_.push_back(base_entry != nullptr);
    }
    ++index;
    off += sym_size;
  };
  for (Symbol *sym : forced_locals_) {
    mandrel_assert(sym->is_forced_local());
    const unsigned char *base_entry = kept_base_entry(sym, index, sym_size);
    if (sized_finalize_symbol<size>(sym, base_entry)) {
      add_to_final_symtab(sym, base_entry);
      ++*plocal_symcount;
    }
  }
  if (fast_path_base() != nullptr) {
    // Only the entered globals get entries, at their base indexes; the
    // others keep the base's, with their names where the base has them.
    if (index != base.first_index)
      mandrel_fallback("the update's symbol table has %u locals where the previous output had %u; "
                       "relink with --incremental-full",
                       index, base.first_index);
    for (const auto &[at, sym] : fast_path_order()) {
      index = at;
      const char *name = base.binary->base_symbol_name(at);
      pool->skip_to(name);
      const unsigned char *base_entry = kept_base_entry(sym, index, sym_size);
      if (sized_finalize_symbol<size>(sym, base_entry)) add_to_final_symtab(sym, base_entry, name);
    }
    pool->skip_to_end();
    if (!pool->is_following())
      mandrel_fallback("the update's symbol names leave the previous output's order; relink with "
                       "--incremental-full");
    index = base.first_index + base.count;
    output_count_ = index - first_global_index_;
    return offset_ + static_cast<off_t>(output_count_) * sym_size;
  }
  // Later definitions and references scatter the symbols over memory:
  // fetch the records well ahead, then, nearer, the section entries their
  // values read.
  constexpr size_t ahead = 16;
  const size_t nslots = slots_.size();
  for (size_t i = 0; i < nslots; ++i) {
    if (i + ahead < nslots && slots_[i + ahead].sym != nullptr)
      __builtin_prefetch(slots_[i + ahead].sym);
    if (i + ahead / 2 < nslots && slots_[i + ahead / 2].sym != nullptr) {
      prefetch_symbol_section(slots_[i + ahead / 2].sym);
      // And the name's place in the output's pool, most often a miss.
      const char *name = slots_[i + ahead / 2].sym->name();
      pool->prefetch(name);
    }
    if (!slots_[i].used() || slots_[i].sym == nullptr) continue;
    Symbol *sym = slots_[i].sym;
    if (sym->is_forced_local()) continue;
    const unsigned char *base_entry = kept_base_entry(sym, index, sym_size);
    if (sized_finalize_symbol<size>(sym, base_entry)) add_to_final_symtab(sym, base_entry);
  }
  for (Symbol *sym : target_symbols_)
    if (sized_finalize_symbol<size>(sym, nullptr)) add_to_final_symtab(sym, nullptr);
  output_count_ = index - first_global_index_;
  return off;
}

off_t Symbol_table::finalize(off_t off, off_t dynoff, size_t dyn_global_index, size_t dyncount,
                             Stringpool *pool, unsigned int *plocal_symcount) {
  mandrel_assert(*plocal_symcount != 0);
  first_global_index_ = *plocal_symcount;
  dynamic_offset_ = dynoff;
  first_dynamic_global_index_ = static_cast<unsigned int>(dyn_global_index);
  dynamic_count_ = static_cast<unsigned int>(dyncount);
  const int size = parameters->target().get_size();
  off_t ret;
  if (size == 32)
    ret = sized_finalize<32>(off, pool, plocal_symcount);
  else if (size == 64)
    ret = sized_finalize<64>(off, pool, plocal_symcount);
  else
    mandrel_unreachable();
  note_warnings();
  return ret;
}

// Resolution is over: a warning applies only where the object carrying it
// still supplies the symbol.
void Symbol_table::note_warnings() {
  for (const auto &w : warnings_) {
    Symbol *sym = lookup(w.first.c_str());
    if (sym != nullptr && sym->source() == Symbol::FROM_OBJECT && sym->object() == w.second.first)
      sym->set_has_warning();
  }
}

void Symbol_table::write_globals(const Stringpool *sympool, const Stringpool *dynpool,
                                 Output_symtab_xindex *symtab_xindex, Output_file *of) const {
  switch (parameters->size_and_endianness()) {
    case Parameters::TARGET_32_LITTLE:
      sized_write_globals<32, false>(sympool, dynpool, symtab_xindex, of);
      break;
    case Parameters::TARGET_32_BIG:
      sized_write_globals<32, true>(sympool, dynpool, symtab_xindex, of);
      break;
    case Parameters::TARGET_64_LITTLE:
      sized_write_globals<64, false>(sympool, dynpool, symtab_xindex, of);
      break;
    case Parameters::TARGET_64_BIG:
      sized_write_globals<64, true>(sympool, dynpool, symtab_xindex, of);
      break;
    default: mandrel_unreachable();
  }
}

template <int size, bool big_endian>
void Symbol_table::sized_write_globals(const Stringpool *sympool, const Stringpool *dynpool,
                                       Output_symtab_xindex *symtab_xindex,
                                       Output_file *of) const {
  const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  if (offset_ == 0 || output_count_ == 0) return;
  unsigned char *psyms =
      of->get_output_view(offset_, static_cast<off_t>(output_count_) * sym_size);
  constexpr size_t ahead = 8;
  const size_t count = final_symbols_.size();
  const Output_bindings bindings;
  const bool relocatable = parameters->options().relocatable();
  // Where each index lies where it did in the base (the base counts the
  // symbols forced local among the locals, this table among its globals),
  // an entry whose value finalize took from the base has that value in the
  // copy already, and its section's old index: it is written only where
  // that index, its name, size, binding, type or visibility differs.
  const Base_globals &base = base_globals_;
  const bool base_in_place =
      base.entries != nullptr && !relocatable && base.first_index >= first_global_index_ &&
      offset_ + static_cast<off_t>(base.first_index - first_global_index_) * sym_size ==
          base.file_offset;
  const std::vector<unsigned int> *new_indexes =
      base_in_place ? &base.binary->new_section_indexes() : nullptr;
  const bool indexes_kept = base_in_place && base.binary->keeps_section_indexes();
  // On the fast path the entries of the globals not entered stay as the
  // base has them, moved with the table and with their sections' new
  // indexes; the base's bytes are then read from the base.
  const bool fast = fast_path_base() != nullptr;
  if (fast) {
    mandrel_assert(base.first_index >= first_global_index_ &&
                   base.first_index + base.count - first_global_index_ == output_count_);
    unsigned char *block =
        psyms + static_cast<size_t>(base.first_index - first_global_index_) * sym_size;
    if (!base_in_place)
      std::memcpy(block, base.entries, static_cast<size_t>(base.count) * sym_size);
    if (!base.binary->keeps_section_indexes()) {
      mandrel_debug(DEBUG_INCREMENTAL,
                    "the entries left as in the base take their sections' new indexes");
      const std::vector<unsigned int> &now = base.binary->new_section_indexes();
      for (unsigned int g = 0; g < base.count; ++g) {
        unsigned char *p = block + static_cast<size_t>(g) * sym_size;
        const unsigned int shndx = vadeda::Sym<size, big_endian>(p).get_st_shndx();
        if (shndx == vadeda::SHN_UNDEF || shndx >= vadeda::SHN_LORESERVE) continue;
        const unsigned int to = shndx < now.size() ? now[shndx] : 0;
        if (to == 0 || to >= vadeda::SHN_LORESERVE)
          mandrel_fallback("a symbol of the previous output lies in section %u, which this "
                           "update does not make again; relink with --incremental-full",
                           shndx);
        vadeda::Sym_write<size, big_endian>(p).put_st_shndx(static_cast<vadeda::Elf_Half>(to));
      }
    }
  }
  // The entries finalize left out hold their base's bytes, section index
  // included; where the globals moved, those bytes move with them.
  // Their names' offsets are those of the pool finalize placed them in.
  mandrel_assert(base_left_.empty() || sympool == final_pool_);
  if (!base_in_place && !base_left_.empty()) {
    for (size_t g = 0; g < base_left_.size(); ++g) {
      if (base_left_[g] == 0) continue;
      const unsigned int at = base.first_index + static_cast<unsigned int>(g) - first_global_index_;
      mandrel_assert(base.first_index + g >= first_global_index_ && at < output_count_);
      std::memcpy(psyms + static_cast<size_t>(at) * sym_size, base.entries + g * sym_size,
                  sym_size);
    }
  }
  auto name_offset_of = [&](size_t k, const Symbol *sym) {
    return sympool == final_pool_ ? sympool->get_offset_from_key(final_name_keys_[k])
                                  : sympool->get_offset(sym->name());
  };
  for (size_t k = 0; k < count; ++k) {
    if (k + ahead < count) __builtin_prefetch(final_symbols_[k + ahead]);
    Sized_symbol<size> *sym = static_cast<Sized_symbol<size> *>(final_symbols_[k]);
    const unsigned int sym_index = sym->symtab_index();
    typename Sized_symbol<size>::Value_type sym_value = sym->value();
    const vadeda::STB binding = bindings.of(sym);
    if (base_in_place && final_from_base_[k]) {
      mandrel_assert(sym_index - first_global_index_ < output_count_);
      unsigned char *p = psyms + static_cast<size_t>(sym_index - first_global_index_) * sym_size;
      const unsigned char *was =
          fast ? base.entries + static_cast<size_t>(sym_index - base.first_index) * sym_size : p;
      const vadeda::Sym<size, big_endian> old(was);
      const unsigned int base_shndx = old.get_st_shndx();
      const unsigned int new_shndx =
          indexes_kept ? base_shndx
                       : (base_shndx < new_indexes->size() ? (*new_indexes)[base_shndx] : 0);
      if (new_shndx != 0 && new_shndx < vadeda::SHN_LORESERVE) {
        const off_t name_offset = name_offset_of(k, sym);
        if (new_shndx != base_shndx ||
            !entry_holds<size, big_endian>(sym, was, base_shndx, name_offset, binding))
          sized_write_symbol<size, big_endian>(sym, sym_value, new_shndx, binding, name_offset, p);
        continue;
      }
    }
    unsigned int shndx;
    // Only an output section's index can need the extended table; the
    // reserved values (absolute, common) are written as they are.
    bool is_output_index = false;
    switch (sym->source()) {
      case Symbol::FROM_OBJECT: {
        bool is_ordinary;
        const unsigned int in_shndx = sym->shndx(&is_ordinary);
        Object *symobj = sym->object();
        if (!is_ordinary && in_shndx != vadeda::SHN_ABS && !Symbol::is_common_shndx(in_shndx)) {
          mandrel_error("%s: unsupported symbol section 0x%x", sym->demangled_name().c_str(),
                        in_shndx);
          shndx = in_shndx;
        } else if (symobj->is_dynamic() || symobj->pluginobj() != nullptr) {
          shndx = vadeda::SHN_UNDEF;
        } else if (!is_ordinary || in_shndx == vadeda::SHN_UNDEF) {
          shndx = in_shndx;
        } else {
          Output_section *os =
              output_section_through_folding(static_cast<Relobj *>(symobj), in_shndx);
          mandrel_assert(os != nullptr);
          shndx = os->out_shndx();
          is_output_index = true;
          if (relocatable) sym_value -= os->address();
        }
        break;
      }
      case Symbol::IN_OUTPUT_DATA: {
        Output_data *od = sym->output_data();
        shndx = od->out_shndx();
        is_output_index = true;
        if (relocatable) sym_value -= od->output_section()->address();
        break;
      }
      case Symbol::IN_OUTPUT_SEGMENT:
        shndx = segment_symbol_shndx(sym);
        is_output_index = shndx != vadeda::SHN_ABS;
        break;
      case Symbol::IS_CONSTANT:
        shndx = vadeda::SHN_ABS;
        break;
      case Symbol::IS_UNDEFINED:
      default:
        shndx = vadeda::SHN_UNDEF;
        break;
    }
    if (is_output_index && shndx >= vadeda::SHN_LORESERVE) {
      mandrel_assert(symtab_xindex != nullptr);
      symtab_xindex->add(sym_index, shndx);
      shndx = vadeda::SHN_XINDEX;
    }
    mandrel_assert(sym_index - first_global_index_ < output_count_);
    unsigned char *p = psyms + static_cast<size_t>(sym_index - first_global_index_) * sym_size;
    if (!base_in_place) {
      sized_write_symbol<size, big_endian>(sym, sym_value, shndx, binding, name_offset_of(k, sym),
                                           p);
      continue;
    }
    // Most of the others come out as the copy has them too: a page of the
    // copy that is only read is not made writable.
    unsigned char made[sym_size];
    sized_write_symbol<size, big_endian>(sym, sym_value, shndx, binding, name_offset_of(k, sym),
                                         made);
    if (std::memcmp(made, p, sym_size) != 0) std::memcpy(p, made, sym_size);
  }
  (void)dynpool;
}

template <int size, bool big_endian>
void Symbol_table::sized_write_symbol(Sized_symbol<size> *sym,
                                      typename Sized_symbol<size>::Value_type value,
                                      unsigned int shndx, vadeda::STB binding,
                                      off_t name_offset, unsigned char *p) const {
  vadeda::Sym_write<size, big_endian> osym(p);
  osym.put_st_name(static_cast<vadeda::Elf_Word>(name_offset));
  osym.put_st_value(value);
  if (shndx == vadeda::SHN_UNDEF && sym->is_from_dynobj())
    osym.put_st_size(0);
  else
    osym.put_st_size(sym->symsize());
  const vadeda::STT type = sym->type();
  if (sym->is_forced_local())
    osym.put_st_info(vadeda::elf_st_info(vadeda::STB_LOCAL, type));
  else
    osym.put_st_info(vadeda::elf_st_info(binding, type));
  osym.put_st_other(vadeda::elf_st_other(sym->visibility(), sym->nonvis()));
  osym.put_st_shndx(static_cast<vadeda::Elf_Half>(shndx));
}

void Symbol_table::write_section_symbol(const Output_section *os,
                                        Output_symtab_xindex *symtab_xindex, Output_file *of,
                                        off_t offset) const {
  switch (parameters->size_and_endianness()) {
    case Parameters::TARGET_32_LITTLE:
      sized_write_section_symbol<32, false>(os, symtab_xindex, of, offset);
      break;
    case Parameters::TARGET_32_BIG:
      sized_write_section_symbol<32, true>(os, symtab_xindex, of, offset);
      break;
    case Parameters::TARGET_64_LITTLE:
      sized_write_section_symbol<64, false>(os, symtab_xindex, of, offset);
      break;
    case Parameters::TARGET_64_BIG:
      sized_write_section_symbol<64, true>(os, symtab_xindex, of, offset);
      break;
    default: mandrel_unreachable();
  }
}

template <int size, bool big_endian>
void Symbol_table::sized_write_section_symbol(const Output_section *os,
                                              Output_symtab_xindex *symtab_xindex,
                                              Output_file *of, off_t offset) const {
  const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  unsigned char *pov = of->get_output_view(offset, sym_size);
  vadeda::Sym_write<size, big_endian> osym(pov);
  osym.put_st_name(0);
  osym.put_st_value(parameters->options().relocatable() ? 0 : os->address());
  osym.put_st_size(0);
  osym.put_st_info(vadeda::elf_st_info(vadeda::STB_LOCAL, vadeda::STT_SECTION));
  osym.put_st_other(0);
  unsigned int shndx = os->out_shndx();
  if (shndx >= vadeda::SHN_LORESERVE) {
    mandrel_assert(symtab_xindex != nullptr);
    symtab_xindex->add(os->symtab_index(), shndx);
    shndx = vadeda::SHN_XINDEX;
  }
  osym.put_st_shndx(static_cast<vadeda::Elf_Half>(shndx));
}

template Sized_symbol<32> *Symbol_table::allocate_symbol<32>();
template Sized_symbol<64> *Symbol_table::allocate_symbol<64>();
template Sized_symbol<32>::Value_type Symbol_table::compute_final_value<32>(
    const Sized_symbol<32> *, Compute_final_value_status *) const;
template Sized_symbol<64>::Value_type Symbol_table::compute_final_value<64>(
    const Sized_symbol<64> *, Compute_final_value_status *) const;

#define MANDREL_INSTANTIATE(size, big_endian)                                               \
  template Sized_symbol<size> *Symbol_table::add_from_pluginobj<size, big_endian>(           \
      Object *, const char *, const char *, const vadeda::Sym<size, big_endian> &);            \
  template Sized_symbol<size> *Symbol_table::add_from_incrobj<size, big_endian>(             \
      Object *, const Incrobj_name &, const char *, const vadeda::Sym<size, big_endian> &);    \
  template void Symbol_table::add_from_relobj<size, big_endian>(                              \
      Sized_relobj_file<size, big_endian> *, const unsigned char *, size_t, size_t,           \
      const char *, size_t, std::vector<Symbol *> *, size_t *);                               \
  template void Symbol::init_base_object<size, big_endian>(                                   \
      const char *, const char *, Object *, const vadeda::Sym<size, big_endian> &, unsigned int, \
      bool);
MANDREL_INSTANTIATE(32, false)
MANDREL_INSTANTIATE(32, true)
MANDREL_INSTANTIATE(64, false)
MANDREL_INSTANTIATE(64, true)
#undef MANDREL_INSTANTIATE

#define MANDREL_INSTANTIATE_DYN(size, big_endian)                                           \
  template void Symbol_table::add_from_dynobj<size, big_endian>(                              \
      Sized_dynobj<size, big_endian> *, const unsigned char *, size_t, const char *, size_t,  \
      const unsigned char *, size_t, const std::vector<const char *> *,                       \
      std::vector<Symbol *> *, size_t *);
template void Symbol_table::define_with_copy_reloc<32>(Sized_symbol<32> *, Output_data *,
                                                      uint64_t);
template void Symbol_table::define_with_copy_reloc<64>(Sized_symbol<64> *, Output_data *,
                                                      uint64_t);
MANDREL_INSTANTIATE_DYN(32, false)
MANDREL_INSTANTIATE_DYN(32, true)
MANDREL_INSTANTIATE_DYN(64, false)
MANDREL_INSTANTIATE_DYN(64, true)
#undef MANDREL_INSTANTIATE_DYN

void Symbol_table::make_plt_entries_for_exported_ifuncs(Target *target, Layout *layout) {
  if (!saw_ifunc_definition_) return;
  for_all_symbols([&](Symbol *sym) {
    if (sym->is_forwarder() || sym->type() != vadeda::STT_GNU_IFUNC || sym->has_plt_offset() ||
        sym->is_from_dynobj() || !sym->is_defined() || sym->is_forced_local() ||
        sym->is_preemptible() || !sym->should_add_dynsym_entry())
      return;
    target->make_ifunc_plt_entry(this, layout, sym);
  });
}

// The one-definition-rule check.

void Symbol_table::add_odr_candidate(const char *name, const Symbol_location &loc) {
  auto p = odr_index_.emplace(name, candidate_odr_violations_.size());
  if (p.second) candidate_odr_violations_.emplace_back(name, std::vector<Symbol_location>());
  std::vector<Symbol_location> &locs = candidate_odr_violations_[p.first->second].second;
  if (std::find(locs.begin(), locs.end(), loc) == locs.end()) locs.push_back(loc);
}

std::vector<std::string> Symbol_table::linenos_from_loc(const Task *task,
                                                        const Symbol_location &loc) {
  loc.object->lock(task);
  std::vector<std::string> result;
  const std::string best =
      Dwarf_line_info::one_addr_to_line(loc.object, loc.shndx, loc.offset, 16, &result);
  loc.object->unlock(task);
  if (!best.empty()) result.push_back(best);
  return result;
}

namespace {

// Location texts compare by their file name and line, from the last '/',
// so that one file reached through two directories is one place.
struct Odr_violation_compare {
  static std::string_view tail(const std::string &s) {
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string_view(s) : std::string_view(s).substr(slash);
  }
  bool operator()(const std::string &a, const std::string &b) const { return tail(a) < tail(b); }
};

bool share_a_line(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  // Both sorted by the comparison; equal means neither orders first.
  Odr_violation_compare less;
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (less(*i, *j))
      ++i;
    else if (less(*j, *i))
      ++j;
    else
      return true;
  }
  return false;
}

}  // namespace

void Symbol_table::detect_odr_violations(const Task *task, const char *output_file_name) const {
  for (const auto &candidate : candidate_odr_violations_) {
    const std::vector<Symbol_location> &locs = candidate.second;
    size_t first = 0;
    std::vector<std::string> first_lines;
    for (; first < locs.size(); ++first) {
      first_lines = linenos_from_loc(task, locs[first]);
      if (!first_lines.empty()) break;
    }
    if (first_lines.empty()) continue;
    const std::string first_line = first_lines.back();
    std::sort(first_lines.begin(), first_lines.end(), Odr_violation_compare());
    for (size_t i = first + 1; i < locs.size(); ++i) {
      std::vector<std::string> lines = linenos_from_loc(task, locs[i]);
      if (lines.empty()) continue;
      const std::string line = lines.back();
      std::sort(lines.begin(), lines.end(), Odr_violation_compare());
      if (share_a_line(first_lines, lines)) continue;
      mandrel_warning("while linking %s: symbol '%s' defined in multiple places (possible ODR "
                      "violation):",
                      output_file_name, demangle(candidate.first).c_str());
      std::fprintf(stderr, "  %s from %s\n", first_line.c_str(),
                   locs[first].object->name().c_str());
      std::fprintf(stderr, "  %s from %s\n", line.c_str(), locs[i].object->name().c_str());
      break;
    }
  }
  Dwarf_line_info::clear_addr_to_line_cache();
}

}  // namespace mandrel
