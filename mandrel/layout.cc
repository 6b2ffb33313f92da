// The layout: placement of input sections, output-section names and order
// classes, groups, notes, the relocation sections of a relocatable link,
// and finalize, which runs the relaxation loop over the other steps.
#include "mandrel/layout.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mandrel/defstd.h"
#include "mandrel/descriptors.h"
#include "mandrel/dynsections.h"
#include "mandrel/ehframe.h"
#include "mandrel/errors.h"
#include "mandrel/gdb-index.h"
#include "mandrel/incremental.h"
#include "mandrel/mandrel.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/plugin.h"
#include "mandrel/reduced_debug_output.h"
#include "mandrel/reloc.h"
#include "mandrel/script.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"
#include "quill/inputs.h"
#include "quill/md5.h"
#include "quill/objalloc.h"
#include "quill/sha1.h"

namespace mandrel {

using namespace vadeda;

void Kept_section::set_is_comdat(Kept_sections *table) {
  mandrel_assert(table_ == nullptr && table != nullptr);
  table_ = table;
  first_member_ = table->members_.size();
}

void Kept_section::take_over(Relobj *object, unsigned int shndx) {
  mandrel_assert(object_ == nullptr && member_count_ == 0);
  object_ = object;
  shndx_ = shndx;
  if (table_ != nullptr) first_member_ = table_->members_.size();
}

void Kept_section::add_comdat_section(std::string_view name, bool lasting, unsigned int shndx,
                                      uint64_t size) {
  mandrel_assert(is_comdat());
  // A group's members are added together, right after the group is kept.
  mandrel_assert(first_member_ + member_count_ == table_->members_.size());
  mandrel_assert(name.size() <= UINT32_MAX);
  const char *kept = name.data();
  if (!lasting) {
    char *copy = static_cast<char *>(objalloc_alloc(table_->member_names_, name.size() + 1));
    if (copy == nullptr) mandrel_nomem();
    std::memcpy(copy, name.data(), name.size());
    copy[name.size()] = '\0';
    kept = copy;
  }
  table_->members_.push_back(
      Kept_sections::Member{kept, static_cast<uint32_t>(name.size()), shndx, size});
  ++member_count_;
}

bool Kept_section::find_comdat_section(std::string_view name, unsigned int *pshndx,
                                       uint64_t *psize) const {
  mandrel_assert(is_comdat());
  using Member = Kept_sections::Member;
  const auto name_of = [](const Member &m) { return std::string_view(m.name, m.name_length); };
  auto first = table_->members_.begin() + static_cast<ptrdiff_t>(first_member_);
  auto last = first + member_count_;
  auto found = last;
  if (member_count_ <= 16) {
    found = std::find_if(first, last, [&](const Member &m) { return name_of(m) == name; });
  } else {
    // A large group is sorted once, the first of equal names kept first,
    // so that discarding its copies is not quadratic.
    if (!members_sorted_) {
      std::stable_sort(first, last,
                       [&](const Member &a, const Member &b) { return name_of(a) < name_of(b); });
      members_sorted_ = true;
    }
    found = std::lower_bound(first, last, name,
                             [&](const Member &m, std::string_view n) { return name_of(m) < n; });
    if (found != last && name_of(*found) != name) found = last;
  }
  if (found == last) return false;
  *pshndx = found->shndx;
  *psize = found->size;
  return true;
}

bool Kept_section::find_single_comdat_section(unsigned int *pshndx, uint64_t *psize) const {
  mandrel_assert(is_comdat());
  if (member_count_ != 1) return false;
  const Kept_sections::Member &m = table_->members_[first_member_];
  *pshndx = m.shndx;
  *psize = m.size;
  return true;
}

Kept_sections::Kept_sections() : signatures_(1), member_names_(objalloc_create()) {
  if (member_names_ == nullptr) mandrel_nomem();
}

Kept_sections::~Kept_sections() { objalloc_free(member_names_); }

void Kept_sections::reserve(unsigned int groups) {
  signatures_.reserve(groups);
  members_.reserve(groups);
}

Kept_section *Kept_sections::find_or_add(std::string_view name, bool *added) {
  Stringpool::Key key;
  signatures_.add_with_length(name.data(), name.size(), true, &key);
  *added = key > kept_.size();
  if (*added) kept_.emplace_back();
  return &kept_[key - 1];
}

const Kept_section *Kept_sections::find(std::string_view name) const {
  Stringpool::Key key;
  if (signatures_.find_with_length(name.data(), name.size(), &key) == nullptr) return nullptr;
  return key - 1 < kept_.size() ? &kept_[key - 1] : nullptr;
}

const Layout::Section_name_mapping Layout::section_name_mapping[] = {
#define MAPPING_INIT(f, t) {f, sizeof(f) - 1, t, sizeof(t) - 1}
#define MAPPING_INIT_EXACT(f, t) {f, 0, t, sizeof(t) - 1}
    MAPPING_INIT(".text.", ".text"),
    MAPPING_INIT(".rodata.", ".rodata"),
    MAPPING_INIT(".data.rel.ro.local.", ".data.rel.ro.local"),
    MAPPING_INIT_EXACT(".data.rel.ro.local", ".data.rel.ro.local"),
    MAPPING_INIT(".data.rel.ro.", ".data.rel.ro"),
    MAPPING_INIT_EXACT(".data.rel.ro", ".data.rel.ro"),
    MAPPING_INIT(".data.", ".data"),
    MAPPING_INIT(".bss.", ".bss"),
    MAPPING_INIT(".tdata.", ".tdata"),
    MAPPING_INIT(".tbss.", ".tbss"),
    MAPPING_INIT(".init_array.", ".init_array"),
    MAPPING_INIT(".fini_array.", ".fini_array"),
    MAPPING_INIT(".sdata.", ".sdata"),
    MAPPING_INIT(".sbss.", ".sbss"),
    MAPPING_INIT(".sdata2.", ".sdata"),
    MAPPING_INIT(".sbss2.", ".sbss"),
    MAPPING_INIT(".lrodata.", ".lrodata"),
    MAPPING_INIT(".ldata.", ".ldata"),
    MAPPING_INIT(".lbss.", ".lbss"),
    MAPPING_INIT(".gcc_except_table.", ".gcc_except_table"),
    MAPPING_INIT(".gnu.linkonce.d.rel.ro.local.", ".data.rel.ro.local"),
    MAPPING_INIT(".gnu.linkonce.d.rel.ro.", ".data.rel.ro"),
    MAPPING_INIT(".gnu.linkonce.t.", ".text"),
    MAPPING_INIT(".gnu.linkonce.r.", ".rodata"),
    MAPPING_INIT(".gnu.linkonce.d.", ".data"),
    MAPPING_INIT(".gnu.linkonce.b.", ".bss"),
    MAPPING_INIT(".gnu.linkonce.s.", ".sdata"),
    MAPPING_INIT(".gnu.linkonce.sb.", ".sbss"),
    MAPPING_INIT(".gnu.linkonce.s2.", ".sdata"),
    MAPPING_INIT(".gnu.linkonce.sb2.", ".sbss"),
    MAPPING_INIT(".gnu.linkonce.wi.", ".debug_info"),
    MAPPING_INIT(".gnu.linkonce.td.", ".tdata"),
    MAPPING_INIT(".gnu.linkonce.tb.", ".tbss"),
    MAPPING_INIT(".gnu.linkonce.lr.", ".lrodata"),
    MAPPING_INIT(".gnu.linkonce.l.", ".ldata"),
    MAPPING_INIT(".gnu.linkonce.lb.", ".lbss"),
    MAPPING_INIT(".ARM.extab", ".ARM.extab"),
    MAPPING_INIT(".gnu.linkonce.armextab.", ".ARM.extab"),
    MAPPING_INIT(".ARM.exidx", ".ARM.exidx"),
    MAPPING_INIT(".gnu.linkonce.armexidx.", ".ARM.exidx"),
#undef MAPPING_INIT
#undef MAPPING_INIT_EXACT
};
const int Layout::section_name_mapping_count =
    sizeof(section_name_mapping) / sizeof(section_name_mapping[0]);

static bool is_prefix(const char *name, const char *prefix) {
  // Asked of every input section many times over: most names differ from
  // the prefix in their first two characters.
  if (prefix[0] == '\0') return true;
  if (name[0] != prefix[0]) return false;
  if (prefix[1] == '\0') return true;
  if (name[1] != prefix[1]) return false;
  return std::strncmp(name + 2, prefix + 2, std::strlen(prefix + 2)) == 0;
}

size_t Layout::find_section_name_entry(const Section_name_map &map, Stringpool::Key name_key,
                                       Elf_Word type, Elf_Xword flags) {
  if (name_key >= map.first.size()) return static_cast<size_t>(-1);
  for (uint32_t i = map.first[name_key]; i != 0; i = map.entries[i - 1].next) {
    const Section_name_entry &e = map.entries[i - 1];
    if (e.type == type && e.flags == flags) return i - 1;
  }
  return static_cast<size_t>(-1);
}

Layout::Layout(int number_of_input_files, Script_options *script_options)
    : number_of_input_files_(number_of_input_files), script_options_(script_options) {
  segment_list_.reserve(12);
  special_output_list_.reserve(2);
  namepool_.set_optimize();
  if (parameters->incremental()) incremental_inputs_ = new Incremental_inputs;
}

// The layout owns every output section and segment it made, and the data
// outside sections; an output section owns the data attached to it.
static void delete_relaxation_debug_check(Relaxation_debug_check *check);

Layout::~Layout() {
  delete output_file_;
  delete output_sections_blocker_;
  for (Output_section *os : section_list_) delete os;
  delete incremental_inputs_;
  for (Output_segment *seg : segment_list_) delete seg;
  for (Output_data *od : special_output_list_) delete od;
  for (Output_data *od : owned_data_) delete od;
  reset_relax_output();
  if (segment_states_ != nullptr) {
    for (auto &entry : *segment_states_) delete entry.second;
    delete segment_states_;
  }
  delete_relaxation_debug_check(relaxation_debug_check_);
  delete section_headers_;
  if (!added_eh_frame_data_) delete eh_frame_data_;
}

// Placement of input sections.

template <int size, bool big_endian>
bool Layout::include_section(Relobj *object, const char *name, const Shdr<size, big_endian> &shdr) {
  const General_options &options = parameters->options();
  const Elf_Xword flags = shdr.get_sh_flags();
  if (!options.relocatable() && (flags & SHF_EXCLUDE) != 0) return false;
  const Elf_Word type = shdr.get_sh_type();
  if (type >= 0x60000000 && type <= 0x7fffffff)
    return parameters->target().should_include_section(type);
  switch (type) {
    case SHT_NULL:
    case SHT_SYMTAB:
    case SHT_HASH:
    case SHT_DYNAMIC:
    case SHT_DYNSYM:
    case SHT_SYMTAB_SHNDX:
      return false;
    case SHT_STRTAB:
      return std::strcmp(name, ".dynstr") != 0 && std::strcmp(name, ".strtab") != 0 &&
             std::strcmp(name, ".shstrtab") != 0;
    case SHT_RELA:
    case SHT_REL:
    case SHT_GROUP:
      mandrel_assert(!options.relocatable());
      return false;
    case SHT_PROGBITS: {
      const bool allocated = (flags & SHF_ALLOC) != 0;
      auto rest_in = [](const char *rest, std::initializer_list<const char *> list) {
        for (const char *l : list)
          if (std::strcmp(rest, l) == 0) return true;
        return false;
      };
      auto debug_rest = [&](const char **prest) {
        if (is_prefix(name, ".debug_")) {
          *prest = name + 7;
          return true;
        }
        if (is_prefix(name, ".zdebug_")) {
          *prest = name + 8;
          return true;
        }
        return false;
      };
      const char *rest;
      if (!allocated) {
        if (options.rovaz_debug() &&
            (is_prefix(name, ".debug") || is_prefix(name, ".zdebug") ||
             is_prefix(name, ".gnu.linkonce.wi.") || is_prefix(name, ".line") ||
             is_prefix(name, ".stab") || is_prefix(name, ".pdr")))
          return false;
        // Version 5 line tables name their files through .debug_line_str;
        // the units' top entries name .debug_addr and their address ranges.
        // Location lists and macros are named from below the top entries,
        // or from units the reduction keeps whole: an object with such a
        // unit keeps them.
        if (options.rovaz_debug_non_line() && debug_rest(&rest) &&
            !rest_in(rest, {"abbrev", "addr", "info", "line", "line_str", "ranges", "rnglists",
                            "str", "str_offsets"}) &&
            !(rest_in(rest, {"loc", "loclists", "macro", "macinfo"}) &&
              !object_debug_units_reducible(object)))
          return false;
        if (options.rovaz_debug_trask() && debug_rest(&rest) &&
            !rest_in(rest, {"abbrev", "addr", "frame", "gdb_scripts", "info", "types", "line",
                            "line_str", "loc", "loclists", "macinfo", "macro", "ranges",
                            "rnglists", "str", "str_offsets"}))
          return false;
        if (options.gdb_index() && debug_rest(&rest) &&
            rest_in(rest, {"aranges", "pubnames", "gnu_pubnames", "pubtypes", "gnu_pubtypes"}))
          return false;
        if (options.rovaz_lto_sections() && !options.relocatable() &&
            is_prefix(name, ".gnu.lto_"))
          return false;
      }
      if (std::strcmp(name, ".gnu_debuglink") == 0) return false;
      return true;
    }
    default:
      return true;
  }
}

template <int size, bool big_endian>
Output_section *Layout::layout(Relobj *object, unsigned int shndx, const char *name,
                               const Shdr<size, big_endian> &shdr, unsigned int reloc_shndx,
                               unsigned int, off_t *off) {
  *off = 0;
  if (!include_section(object, name, shdr)) return nullptr;
  const General_options &options = parameters->options();
  const Elf_Word sh_type = shdr.get_sh_type();
  Elf_Xword sh_flags = shdr.get_sh_flags();
  // A property note claims features of the code it came with; concatenated
  // notes of many inputs would claim them for code that lacks them.
  if (!options.relocatable() && sh_type == SHT_NOTE &&
      std::strcmp(name, ".note.gnu.property") == 0)
    return nullptr;

  Output_section *os;
  if (options.relocatable() && (sh_flags & SHF_GROUP) != 0) {
    name = namepool_.add(name, true, nullptr);
    os = make_output_section(name, sh_type, sh_flags & ~static_cast<Elf_Xword>(SHF_COMPRESSED),
                             ORDER_INVALID, false);
  } else {
    os = choose_output_section(object, name, sh_type, sh_flags, true, ORDER_INVALID, false);
    if (os == nullptr) return nullptr;
  }

  // Under SECTIONS the script alone orders the input sections.
  if (!options.relocatable() && !has_sections_script()) {
    // Only names that begin ".c" or ".d" can be constructor or destructor
    // tables below.
    const bool tables = name[0] == '.' && (name[1] == 'c' || name[1] == 'd');
    if (is_prefix(name, ".ctors.") || is_prefix(name, ".dtors.") ||
        is_prefix(name, ".init_array.") || is_prefix(name, ".fini_array.") ||
        (tables && options.ctors_in_init_array() &&
         (std::strcmp(name, ".ctors") == 0 || std::strcmp(name, ".dtors") == 0)))
      os->set_must_sort_attached_input_sections();
    if (options.text_reorder() && !section_ordering_specified_ &&
        special_ordering_of_input_section(name) >= 0)
      os->set_must_sort_attached_input_sections();
    const uint64_t addr_size = size / 8;
    if (tables && shdr.get_sh_size() > addr_size) {
      if ((std::strcmp(name, ".ctors") == 0 || is_prefix(name, ".ctors.")) &&
          std::strcmp(os->name(), ".init_array") == 0)
        ctors_sections_in_init_array_.insert(std::make_pair(object, shndx));
      else if ((std::strcmp(name, ".dtors") == 0 || is_prefix(name, ".dtors.")) &&
               std::strcmp(os->name(), ".fini_array") == 0)
        ctors_sections_in_init_array_.insert(std::make_pair(object, shndx));
    }
  }

  const Elf_Xword old_flags = os->flags();
  *off = os->add_input_section(this, object, shndx, name, shdr, reloc_shndx,
                               has_sections_script());
  // A section that became allocated (a damaged object's input of the same
  // name as a non-allocated one) needs an order as much as one whose kind
  // changed.
  const Elf_Xword kind = SHF_ALLOC | SHF_WRITE | SHF_EXECINSTR;
  if ((os->flags() & SHF_ALLOC) != 0 && (old_flags & kind) != (os->flags() & kind))
    os->set_order(default_section_order(os, false));
  have_added_input_section_ = true;
  return os;
}

void Layout::add_to_gdb_index(bool is_type_unit, Relobj *object, const unsigned char *symbols,
                              off_t symbols_size, unsigned int shndx, unsigned int reloc_shndx,
                              unsigned int reloc_type, const unsigned int *pub_sections) {
  if (gdb_index_data_ == nullptr) {
    Output_section *os =
        choose_output_section(nullptr, ".gdb_index", SHT_PROGBITS, 0, false, ORDER_INVALID, false);
    if (os == nullptr) return;
    gdb_index_data_ = new Gdb_index(os);
    os->add_output_section_data(gdb_index_data_);
    os->set_after_input_sections();
  }
  gdb_index_data_->scan_debug_info(is_type_unit, object, symbols, symbols_size, shndx,
                                   reloc_shndx, reloc_type, pub_sections);
}

Elf_Xword Layout::get_output_section_flags(Elf_Xword input_flags) {
  input_flags &= ~static_cast<Elf_Xword>(SHF_INFO_LINK | SHF_GROUP | SHF_COMPRESSED | SHF_MERGE |
                                         SHF_STRINGS);
  if (!parameters->options().relocatable())
    input_flags &= ~static_cast<Elf_Xword>(SHF_LINK_ORDER);
  return input_flags;
}

bool Layout::is_compressed_debug_section(const char *name) { return is_prefix(name, ".zdebug"); }

std::string Layout::corresponding_uncompressed_section_name(const std::string &name) {
  mandrel_assert(name.size() >= 2 && name[0] == '.' && name[1] == 'z');
  return "." + name.substr(2);
}

Output_section *Layout::choose_output_section(const Relobj *relobj, const char *name,
                                              Elf_Word type, Elf_Xword flags,
                                              bool is_input_section, Output_section_order order,
                                              bool is_relro) {
  mandrel_assert(!is_input_section || !sections_are_attached_);
  flags = get_output_section_flags(flags);
  if (has_sections_script()) {
    bool discard;
    Output_section *os = choose_output_section_from_script(relobj, &name, type, &flags, &discard);
    if (discard || os != nullptr) return os;
  }
  std::string uncompressed;
  if (is_compressed_debug_section(name)) {
    uncompressed = corresponding_uncompressed_section_name(name);
    name = uncompressed.c_str();
  }
  size_t len = std::strlen(name);
  if (is_input_section && !parameters->options().relocatable() && !has_sections_script()) {
    const char *target_name = parameters->target().output_section_name(relobj, name, &len);
    if (target_name != nullptr)
      name = target_name;
    else
      name = output_section_name(relobj, name, &len);
  }
  Stringpool::Key name_key;
  name = namepool_.add_with_length(name, len, true, &name_key);
  return get_output_section(name, name_key, type, flags, order, is_relro);
}

Output_section *Layout::get_output_section(const char *name, Stringpool::Key name_key,
                                           Elf_Word type, Elf_Xword flags,
                                           Output_section_order order, bool is_relro) {
  Elf_Word lookup_type = type;
  if (lookup_type == SHT_INIT_ARRAY || lookup_type == SHT_FINI_ARRAY ||
      lookup_type == SHT_PREINIT_ARRAY)
    lookup_type = SHT_PROGBITS;
  const Elf_Xword lookup_flags =
      flags & 0xffffffffU & ~static_cast<Elf_Xword>(SHF_WRITE | SHF_EXECINSTR);
  Section_name_map &map = section_name_map_;
  const size_t found = find_section_name_entry(map, name_key, lookup_type, lookup_flags);
  if (found != static_cast<size_t>(-1)) return map.entries[found].os;
  // Entered before the section is made, as a null entry, so that nothing
  // made meanwhile makes a second section under the same key.
  if (name_key >= map.first.size())
    map.first.resize(std::max<size_t>(name_key + 1, 2 * map.first.size()), 0);
  const size_t index = map.entries.size();
  mandrel_assert(index < UINT32_MAX);
  map.entries.push_back({lookup_type, map.first[name_key], lookup_flags, nullptr});
  map.first[name_key] = static_cast<uint32_t>(index + 1);

  Output_section *os = nullptr;
  if (lookup_type == SHT_PROGBITS) {
    if (flags == 0) {
      Output_section *same_name = find_output_section(name);
      if (same_name != nullptr &&
          (same_name->type() == SHT_PROGBITS || same_name->type() == SHT_INIT_ARRAY ||
           same_name->type() == SHT_FINI_ARRAY || same_name->type() == SHT_PREINIT_ARRAY) &&
          (same_name->flags() & SHF_TLS) == 0)
        os = same_name;
    } else if ((flags & SHF_TLS) == 0) {
      const size_t zero = find_section_name_entry(map, name_key, lookup_type, 0);
      if (zero != static_cast<size_t>(-1) && map.entries[zero].os != nullptr)
        os = map.entries[zero].os;
    }
  }
  if (os == nullptr) {
    os = make_output_section(name, type, flags, order, is_relro);
    os->set_name_key(name_key);
  }
  map.entries[index].os = os;
  return os;
}

Output_section *Layout::find_output_section(const char *name) const {
  for (Output_section *os : section_list_)
    if (std::strcmp(os->name(), name) == 0) return os;
  return nullptr;
}

Output_section *Layout::add_output_section_data(const char *name, Elf_Word type, Elf_Xword flags,
                                                Output_section_data *posd,
                                                Output_section_order order, bool is_relro) {
  Output_section *os = choose_output_section(nullptr, name, type, flags, false, order, is_relro);
  if (os != nullptr) os->add_output_section_data(posd);
  return os;
}

bool Layout::match_file_name(const Relobj *relobj, const char *match) {
  const std::string &file_name = relobj->name();
  const char *base_name = std::strrchr(file_name.c_str(), '/');
  base_name = base_name == nullptr ? file_name.c_str() : base_name + 1;
  const size_t match_len = std::strlen(match);
  if (std::strncmp(base_name, match, match_len) != 0) return false;
  const size_t base_len = std::strlen(base_name);
  if (base_len != match_len + 2 && base_len != match_len + 3) return false;
  return std::memcmp(base_name + base_len - 2, ".o", 2) == 0;
}

const char *Layout::output_section_name(const Relobj *relobj, const char *name, size_t *plen) {
  for (int i = 0; i < section_name_mapping_count; ++i) {
    const Section_name_mapping &psnm = section_name_mapping[i];
    // Every name in the table has two characters or more: most input
    // names are told apart by those before any call.
    if (name[0] != psnm.from[0] || name[1] != psnm.from[1]) continue;
    if (psnm.fromlen > 0) {
      if (std::strncmp(name, psnm.from, static_cast<size_t>(psnm.fromlen)) == 0) {
        *plen = static_cast<size_t>(psnm.tolen);
        return psnm.to;
      }
    } else if (std::strcmp(name, psnm.from) == 0) {
      *plen = static_cast<size_t>(psnm.tolen);
      return psnm.to;
    }
  }
  const bool ctors_in_init_array = parameters->options().ctors_in_init_array();
  if (is_prefix(name, ".ctors.") || is_prefix(name, ".dtors.")) {
    if (ctors_in_init_array) {
      *plen = 11;
      return name[1] == 'c' ? ".init_array" : ".fini_array";
    }
    *plen = 6;
    return name[1] == 'c' ? ".ctors" : ".dtors";
  }
  if (ctors_in_init_array && (std::strcmp(name, ".ctors") == 0 || std::strcmp(name, ".dtors") == 0)) {
    // The start-up files keep their own lists in place.
    if (relobj == nullptr || match_file_name(relobj, "crtbegin") ||
        match_file_name(relobj, "crtend"))
      return name;
    *plen = 11;
    return name[1] == 'c' ? ".init_array" : ".fini_array";
  }
  return name;
}

int Layout::special_ordering_of_input_section(const char *name) {
  // Each prefix is ".text." and one of these words.
  if (!is_prefix(name, ".text.")) return -1;
  static const char *const words[] = {"unlikely", "exit", "startup", "hot"};
  for (int i = 0; i < 4; ++i)
    if (is_prefix(name + 6, words[i])) return i;
  return -1;
}

void Layout::read_layout_from_file() {
  const char *filename = parameters->options().section_ordering_file();
  auto unable = [filename](int error) {
    mandrel_fatal("unable to open --section-ordering-file file %s: %s", filename,
                  std::strerror(error));
  };
  std::FILE *in = std::fopen(filename, "r");
  if (in == nullptr) unable(errno);
  note_input_file(filename);
  section_ordering_specified_ = true;
  unsigned int position = 1;
  std::string line;
  for (int c = 0; c != EOF;) {
    c = std::getc(in);
    if (c != '\n' && c != EOF) {
      line.push_back(static_cast<char>(c));
      continue;
    }
    if (c == EOF && line.empty()) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] != '#') {
      input_section_position_[line] = position++;
      if (line.find_first_of("?*[") != std::string::npos) input_section_glob_.push_back(line);
    }
    line.clear();
  }
  // A file that opens but cannot be read (a directory) is no order at all.
  const int read_error = std::ferror(in) ? errno : 0;
  std::fclose(in);
  if (read_error != 0) unable(read_error);
}

unsigned int Layout::find_section_order_index(const std::string &section_name) const {
  auto exact = input_section_position_.find(section_name);
  if (exact != input_section_position_.end()) return exact->second;
  for (const std::string &pattern : input_section_glob_) {
    if (fnmatch(pattern.c_str(), section_name.c_str(), FNM_NOESCAPE) != 0) continue;
    auto p = input_section_position_.find(pattern);
    mandrel_assert(p != input_section_position_.end());
    return p->second;
  }
  return 0;
}

Output_section *Layout::make_output_section_raw(const char *name, Elf_Word type, Elf_Xword flags) {
  if ((flags & SHF_ALLOC) == 0) {
    if (Output_section *os = make_debug_output_section(name, type, flags)) return os;
  }
  if (type == SHT_PROGBITS) {
    if (is_prefix(name, ".init_array"))
      type = SHT_INIT_ARRAY;
    else if (is_prefix(name, ".preinit_array"))
      type = SHT_PREINIT_ARRAY;
    else if (is_prefix(name, ".fini_array"))
      type = SHT_FINI_ARRAY;
  }
  return parameters->target().make_output_section(name, type, flags);
}

Output_section *Layout::make_output_section(const char *name, Elf_Word type, Elf_Xword flags,
                                            Output_section_order order, bool is_relro) {
  Output_section *os = make_output_section_raw(name, type, flags);
  const General_options &options = parameters->options();
  bool is_relro_local = false;
  if (options.relro() && (flags & SHF_ALLOC) != 0 && (flags & SHF_WRITE) != 0) {
    const Elf_Word t = os->type();
    if (t == SHT_PROGBITS) {
      if ((flags & SHF_TLS) != 0) {
        is_relro = true;
      } else if (std::strcmp(name, ".data.rel.ro.local") == 0) {
        is_relro = true;
        is_relro_local = true;
      } else if (std::strcmp(name, ".data.rel.ro") == 0 || std::strcmp(name, ".ctors") == 0 ||
                 std::strcmp(name, ".dtors") == 0 || std::strcmp(name, ".jcr") == 0) {
        is_relro = true;
      }
    } else if (t == SHT_INIT_ARRAY || t == SHT_FINI_ARRAY || t == SHT_PREINIT_ARRAY) {
      is_relro = true;
    }
  }
  if (is_relro) os->set_is_relro();
  if (order == ORDER_INVALID && (flags & SHF_ALLOC) != 0)
    order = default_section_order(os, is_relro_local);
  os->set_order(order);
  parameters->target().new_output_section(os);
  section_list_.push_back(os);

  if (!options.relocatable()) {
    if (std::strcmp(name, ".init_array") == 0 || std::strcmp(name, ".fini_array") == 0 ||
        (!options.ctors_in_init_array() &&
         (std::strcmp(name, ".ctors") == 0 || std::strcmp(name, ".dtors") == 0)))
      os->set_may_sort_attached_input_sections();
    if (options.text_reorder() && !section_ordering_specified_ && std::strcmp(name, ".text") == 0)
      os->set_may_sort_attached_input_sections();
  }
  // Sections that a plug-in may order keep their input list to be sorted.
  if (section_ordering_specified_) os->set_always_keeps_input_sections();
  if (options.sort_section() != nullptr && std::strcmp(options.sort_section(), "name") == 0)
    os->set_must_sort_attached_input_sections();
  if (type == SHT_STRTAB && is_prefix(name, ".stab")) {
    const size_t len = std::strlen(name);
    if (len >= 3 && std::strcmp(name + len - 3, "str") == 0) have_stabstr_section_ = true;
  }
  // Patch space is left only by incremental links; a relocatable link of
  // many sections would compare every name for nothing.
  if (parameters->incremental() && (type == SHT_PROGBITS || type == SHT_NOBITS) &&
      order != ORDER_INTERP &&
      order != ORDER_INIT && order != ORDER_PLT && order != ORDER_FINI &&
      order != ORDER_RELRO_LAST && order != ORDER_NON_RELRO_FIRST &&
      std::strcmp(name, ".eh_frame") != 0 && std::strcmp(name, ".ctors") != 0 &&
      std::strcmp(name, ".dtors") != 0 && std::strcmp(name, ".jcr") != 0)
    os->set_is_patch_space_allowed();
  // The room an incremental link leaves in debugging data reads as units.
  if (parameters->incremental() && type == SHT_PROGBITS && (flags & SHF_ALLOC) == 0 &&
      name[0] == '.' && name[1] == 'd') {
    if (std::strcmp(name, ".debug_info") == 0 || std::strcmp(name, ".debug_types") == 0) {
      os->set_free_space_fill(new Output_fill_debug_info(name[7] == 't', &debug_abbrev_table_));
    } else if (std::strcmp(name, ".debug_line") == 0) {
      os->set_free_space_fill(new Output_fill_debug_line);
    } else if (std::strcmp(name, ".debug_abbrev") == 0 && incremental_base_ == nullptr) {
      // The dummy units' abbreviations, first, where every update finds them.
      os->add_output_section_data(
          new Output_data_const(Output_fill_debug_info::abbrev_table,
                                sizeof Output_fill_debug_info::abbrev_table, 1));
      debug_abbrev_table_ = true;
    }
  }
  if (sections_are_attached_) attach_section_to_segment(&parameters->target(), os);
  return os;
}

Output_section_order Layout::default_section_order(const Output_section *os, bool is_relro_local) {
  mandrel_assert((os->flags() & SHF_ALLOC) != 0);
  const bool is_write = (os->flags() & SHF_WRITE) != 0;
  const bool is_execinstr = (os->flags() & SHF_EXECINSTR) != 0;
  bool is_bss = false;
  switch (os->type()) {
    case SHT_REL:
    case SHT_RELA:
      if (!is_write) return ORDER_DYNAMIC_RELOCS;
      break;
    case SHT_HASH:
    case SHT_DYNAMIC:
    case SHT_SHLIB:
    case SHT_DYNSYM:
    case SHT_GNU_HASH:
    case SHT_GNU_verdef:
    case SHT_GNU_verneed:
    case SHT_GNU_versym:
      if (!is_write) return ORDER_DYNAMIC_LINKER;
      break;
    case SHT_NOTE:
      return is_write ? ORDER_RW_NOTE : ORDER_RO_NOTE;
    case SHT_NOBITS:
      is_bss = true;
      break;
    default:
      break;
  }
  if ((os->flags() & SHF_TLS) != 0) return is_bss ? ORDER_TLS_BSS : ORDER_TLS_DATA;
  if (!is_bss && !is_write) {
    if (is_execinstr) {
      if (std::strcmp(os->name(), ".init") == 0) return ORDER_INIT;
      if (std::strcmp(os->name(), ".fini") == 0) return ORDER_FINI;
      return ORDER_TEXT;
    }
    return ORDER_READONLY;
  }
  if (os->is_relro()) return is_relro_local ? ORDER_RELRO_LOCAL : ORDER_RELRO;
  if (os->is_small_section()) return is_bss ? ORDER_SMALL_BSS : ORDER_SMALL_DATA;
  if (os->is_large_section()) return is_bss ? ORDER_LARGE_BSS : ORDER_LARGE_DATA;
  return is_bss ? ORDER_BSS : ORDER_DATA;
}

// Groups and linkonce sections.

bool Layout::find_or_add_kept_section(std::string_view name, Relobj *object, unsigned int shndx,
                                      bool is_comdat, bool is_group_name,
                                      Kept_section **kept_section) {
  if (!reserved_kept_sections_) {
    kept_sections_.reserve(static_cast<unsigned int>(number_of_input_files_) * 64);
    reserved_kept_sections_ = true;
  }
  bool added;
  Kept_section *kept = kept_sections_.find_or_add(name, &added);
  if (kept_section != nullptr) *kept_section = kept;
  if (added) {
    kept->set_object(object);
    kept->set_shndx(shndx);
    if (is_comdat) kept->set_is_comdat(&kept_sections_);
    if (is_group_name) kept->set_is_group_name();
    return true;
  }
  if (kept->is_group_name()) {
    // A plug-in object's group holds no sections: the file that replaces
    // the plug-in's inputs brings them, and keeps them.
    const Plugin_manager *const plugins = parameters->options().plugins();
    if (kept->object() == nullptr && object != nullptr && plugins != nullptr &&
        plugins->in_replacement_phase()) {
      kept->take_over(object, shndx);
      return true;
    }
    return false;
  }
  if (is_group_name) {
    kept->set_is_group_name();
    return false;
  }
  return true;
}

// Stack notes and linker-made notes.

void Layout::layout_gnu_stack(bool seen_gnu_stack, uint64_t gnu_stack_flags,
                              const Relobj *relobj) {
  const General_options &options = parameters->options();
  read_stack_note_object_ = true;
  if (seen_gnu_stack) {
    input_with_gnu_stack_note_ = true;
    if ((gnu_stack_flags & SHF_EXECINSTR) != 0) {
      input_requires_executable_stack_ = true;
      if (options.warn_execstack())
        mandrel_warning("%s: requires executable stack", relobj->name().c_str());
    }
  } else {
    input_without_gnu_stack_note_ = true;
    if (options.warn_execstack() && parameters->target().is_default_stack_executable())
      mandrel_warning("%s: missing .note.GNU-stack section implies executable stack",
                      relobj->name().c_str());
  }
}

void Layout::create_executable_stack_info() {
  const General_options &options = parameters->options();
  bool is_stack_executable;
  if (incremental_base_ != nullptr && !options.is_execstack_set() &&
      !input_requires_executable_stack_ && incremental_base_->base_stack_flags() != -1 &&
      (incremental_base_->base_stack_flags() & PF_X) != 0 &&
      !(input_without_gnu_stack_note_ && parameters->target().is_default_stack_executable())) {
    // The previous link's executable stack came from a stack note that
    // asked for one: an unchanged object's, when no object was read again.
    if (read_stack_note_object_)
      mandrel_fallback("the previous link's executable stack may have been asked for by a changed "
                       "object; relink with --incremental-full");
    input_requires_executable_stack_ = true;
  }
  if (options.is_execstack_set()) {
    is_stack_executable = options.is_stack_executable();
    if (!is_stack_executable && input_requires_executable_stack_ && options.warn_execstack())
      mandrel_warning("one or more inputs require executable stack, but -z noexecstack was given");
  } else if (!input_with_gnu_stack_note_) {
    return;
  } else if (input_requires_executable_stack_) {
    is_stack_executable = true;
  } else if (input_without_gnu_stack_note_) {
    is_stack_executable = parameters->target().is_default_stack_executable();
  } else {
    is_stack_executable = false;
  }
  if (options.relocatable()) {
    const char *name = namepool_.add(".note.GNU-stack", false, nullptr);
    Output_section *os = make_output_section(
        name, SHT_PROGBITS, is_stack_executable ? SHF_EXECINSTR : 0, ORDER_INVALID, false);
    os->set_addralign(1);
  } else if (script_options_ == nullptr || !script_options_->saw_sections_clause() ||
             !script_options_->saw_phdrs_clause()) {
    // A script's PHDRS lists every segment of the output.
    make_output_segment(PT_GNU_STACK, is_stack_executable ? (PF_R | PF_W | PF_X) : (PF_R | PF_W));
  }
}

Output_section *Layout::create_note(const char *name, int note_type, const char *section_name,
                                    size_t descsz, bool allocate, size_t *trailing_padding) {
  const size_t namesz = std::strlen(name) + 1;
  const size_t header_size = 12 + (std::strlen(name) & ~static_cast<size_t>(3)) + 4;
  std::string header(header_size, '\0');
  unsigned char *buffer = reinterpret_cast<unsigned char *>(&header[0]);
  const bool big_endian = parameters->target().is_big_endian();
  auto put32 = [&](unsigned char *p, uint32_t v) {
    if (big_endian)
      Swap<32, true>::writeval(p, v);
    else
      Swap<32, false>::writeval(p, v);
  };
  put32(buffer, static_cast<uint32_t>(namesz));
  put32(buffer + 4, static_cast<uint32_t>(descsz));
  put32(buffer + 8, static_cast<uint32_t>(note_type));
  std::memcpy(buffer + 12, name, namesz);
  *trailing_padding = align_address(descsz, 4) - descsz;
  Output_section *os =
      choose_output_section(nullptr, section_name, SHT_NOTE, allocate ? SHF_ALLOC : 0, false,
                            allocate ? ORDER_RO_NOTE : ORDER_INVALID, false);
  if (os == nullptr) return nullptr;
  os->add_output_section_data(new Output_data_const(header, 4, "** note header"));
  return os;
}

void Layout::create_mandrel_version_note() {
  if (parameters->options().relocatable() || parameters->incremental_update()) return;
  const std::string desc = std::string("mandrel ") + get_version_string();
  size_t trailing_padding;
  Output_section *os = create_note("GNU", NT_GNU_MANDREL_VERSION, ".note.gnu.mandrel-version",
                                   desc.size(), false, &trailing_padding);
  if (os == nullptr) return;
  os->add_output_section_data(new Output_data_const(desc, 4));
  if (trailing_padding > 0)
    os->add_output_section_data(
        new Output_data_zero_fill(static_cast<off_t>(trailing_padding), 0));
}

void Layout::create_build_id() {
  const General_options &options = parameters->options();
  if (!options.user_set_build_id()) return;
  const char *style = options.build_id();
  if (std::strcmp(style, "none") == 0) return;
  std::string desc;
  size_t descsz;
  if (std::strcmp(style, "md5") == 0) {
    descsz = 16;
  } else if (std::strcmp(style, "sha1") == 0 || std::strcmp(style, "tree") == 0) {
    descsz = 20;
  } else if (std::strcmp(style, "uuid") == 0) {
    unsigned char uuid[16] = {};
    const int descriptor = open_descriptor(-1, "/dev/urandom", O_RDONLY);
    if (descriptor < 0) {
      mandrel_error("--build-id=uuid failed: could not open /dev/urandom: %s",
                    std::strerror(errno));
    } else {
      const ssize_t got = ::read(descriptor, uuid, sizeof uuid);
      const int err = errno;
      release_descriptor(descriptor, true);
      if (got < 0)
        mandrel_error("/dev/urandom: read failed: %s", std::strerror(err));
      else if (static_cast<size_t>(got) != sizeof uuid)
        mandrel_error("/dev/urandom: expected %zu bytes, got %zd bytes", sizeof uuid, got);
      if (got != static_cast<ssize_t>(sizeof uuid)) std::memset(uuid, 0, sizeof uuid);
    }
    desc.assign(reinterpret_cast<const char *>(uuid), sizeof uuid);
    descsz = desc.size();
  } else if (std::strncmp(style, "0x", 2) == 0) {
    auto hexval = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const char *p = style + 2;
    while (*p != '\0') {
      if (hexval(p[0]) >= 0 && hexval(p[1]) >= 0) {
        desc.push_back(static_cast<char>(hexval(p[0]) * 16 + hexval(p[1])));
        p += 2;
      } else if (*p == '-' || *p == ':') {
        ++p;
      } else {
        mandrel_fatal("--build-id argument '%s' not a valid hex number", style);
      }
    }
    descsz = desc.size();
  } else {
    mandrel_fatal("unrecognized --build-id argument '%s'", style);
  }
  size_t trailing_padding;
  Output_section *os =
      create_note("GNU", NT_GNU_BUILD_ID, ".note.gnu.build-id", descsz, true, &trailing_padding);
  if (os == nullptr) return;
  if (!desc.empty() || descsz == 0) {
    if (!desc.empty()) os->add_output_section_data(new Output_data_const(desc, 4));
    if (trailing_padding != 0)
      os->add_output_section_data(
          new Output_data_zero_fill(static_cast<off_t>(trailing_padding), 0));
  } else {
    build_id_note_ = new Output_data_zero_fill(static_cast<off_t>(descsz), 4);
    build_id_note_section_ = os;
    os->add_output_section_data(build_id_note_);
  }
}

void Layout::create_notes() {
  create_mandrel_version_note();
  create_executable_stack_info();
  create_build_id();
}

void Layout::clear_build_id(Output_file *of) const {
  if (build_id_note_ == nullptr) return;
  std::memset(of->get_output_view(build_id_note_->offset(), build_id_note_->data_size()), 0,
              static_cast<size_t>(build_id_note_->data_size()));
}

void Layout::write_build_id(Output_file *of, unsigned char *array_of_hashes,
                            size_t size_of_hashes) const {
  if (build_id_note_ == nullptr) {
    delete[] array_of_hashes;
    return;
  }
  unsigned char *oview =
      of->get_output_view(build_id_note_->offset(), build_id_note_->data_size());
  const char *style = parameters->options().build_id();
  if (array_of_hashes != nullptr) {
    sha1_buffer(reinterpret_cast<const char *>(array_of_hashes), size_of_hashes, oview);
    delete[] array_of_hashes;
    return;
  }
  clear_build_id(of);
  of->map_in(0, output_file_size_);
  // The holes of the image are digested as the zeros they read as.
  static const unsigned char zeros[64 * 1024] = {};
  const bool md5 = std::strcmp(style, "md5") == 0;
  md5_ctx md5_state;
  sha1_ctx sha1_state;
  if (md5)
    md5_init_ctx(&md5_state);
  else
    sha1_init_ctx(&sha1_state);
  of->for_each_piece([&](const unsigned char *view, off_t len) {
    for (off_t done = 0; done < len;) {
      const size_t n = view != nullptr ? static_cast<size_t>(len)
                                       : std::min(sizeof zeros, static_cast<size_t>(len - done));
      const unsigned char *p = view != nullptr ? view : zeros;
      if (md5)
        md5_process_bytes(p, n, &md5_state);
      else
        sha1_process_bytes(p, n, &sha1_state);
      done += static_cast<off_t>(n);
    }
  });
  if (md5)
    md5_finish_ctx(&md5_state, oview);
  else
    sha1_finish_ctx(&sha1_state, oview);
}

// Relocatable and emitted relocations.

template <int size, bool big_endian>
Output_section *Layout::layout_reloc(Sized_relobj_file<size, big_endian> *object, unsigned int,
                                     const Shdr<size, big_endian> &shdr,
                                     Output_section *data_section, Relocatable_relocs *rr) {
  const General_options &options = parameters->options();
  mandrel_assert(options.relocatable() || options.emit_relocs());
  const Elf_Word sh_type = shdr.get_sh_type();
  // One buffer for the names of all relocation sections: a relocatable
  // link of many sections makes as many of them.
  std::string &name = reloc_section_name_;
  if (sh_type == SHT_REL)
    name.assign(".rel");
  else if (sh_type == SHT_RELA)
    name.assign(".rela");
  else
    mandrel_unreachable();
  name += data_section->name();

  Output_section *os;
  if (options.relocatable() && (data_section->flags() & SHF_GROUP) != 0) {
    // A group member's relocations belong to that group alone.
    const char *pname = namepool_.add(name.c_str(), true, nullptr);
    os = make_output_section(pname, sh_type, shdr.get_sh_flags(), ORDER_INVALID, false);
  } else {
    os = choose_output_section(object, name.c_str(), sh_type, shdr.get_sh_flags(), false,
                               ORDER_INVALID, false);
    if (os == nullptr) return nullptr;
    // Two output sections of one name (of different types or flags) each
    // get relocations of their own.
    if (os->info_section() != nullptr && os->info_section() != data_section) {
      const char *pname = namepool_.add(name.c_str(), true, nullptr);
      os = make_output_section(pname, sh_type, shdr.get_sh_flags(), ORDER_INVALID, false);
    }
  }
  os->set_should_link_to_symtab();
  os->set_info_section(data_section);
  const unsigned int entsize = sh_type == SHT_REL ? Elf_sizes<size>::rel_size
                                                  : Elf_sizes<size>::rela_size;
  os->set_entsize(entsize);
  Output_section_data *posd;
  if (sh_type == SHT_REL)
    posd = new Output_relocatable_relocs<SHT_REL, size, big_endian>(rr);
  else
    posd = new Output_relocatable_relocs<SHT_RELA, size, big_endian>(rr);
  os->add_output_section_data(posd);
  rr->set_output_data(posd);
  return os;
}

template <int size, bool big_endian>
void Layout::layout_group(Symbol_table *symtab, Sized_relobj_file<size, big_endian> *object,
                          unsigned int, const char *group_section_name, const char *signature,
                          const Shdr<size, big_endian> &shdr, Elf_Word flags,
                          std::vector<unsigned int> *shndxes) {
  mandrel_assert(parameters->options().relocatable() && shdr.get_sh_type() == SHT_GROUP);
  const char *name = namepool_.add(group_section_name, true, nullptr);
  Output_section *os = make_output_section(name, SHT_GROUP, shdr.get_sh_flags(), ORDER_INVALID,
                                           false);
  Symbol *sym = symtab->lookup(signature, nullptr);
  if (sym != nullptr) {
    os->set_info_symndx(sym);
  } else {
    if (group_signatures_.empty())
      group_signatures_.reserve(static_cast<size_t>(number_of_input_files_) * 16);
    group_signatures_.emplace_back(os, signature);
  }
  os->set_should_link_to_symtab();
  os->set_entsize(4);
  os->add_output_section_data(
      new Output_data_group<size, big_endian>(object, shdr.get_sh_size() / 4, flags, shndxes));
}

void Layout::define_group_signatures(Symbol_table *symtab) {
  for (auto &pending : group_signatures_) {
    Output_section *os = pending.first;
    Symbol *sym = symtab->lookup(pending.second.c_str(), nullptr);
    if (sym != nullptr) {
      os->set_info_symndx(sym);
      continue;
    }
    // No symbol names the group: it names itself, through its own section
    // symbol.
    if (pending.second != os->name())
      os->set_name(namepool_.add(pending.second.c_str(), true, nullptr));
    os->set_needs_symtab_index();
    os->set_info_section_symndx(os);
  }
  group_signatures_.clear();
}

// The relaxation loop.

// What the first pass gave each section, for the debugging check that a
// second pass gives the same.
class Relaxation_debug_check {
 public:
  void check_output_data_for_reset_values(const Layout::Section_list &sections,
                                          const Layout::Data_list &special_outputs,
                                          const Layout::Data_list &relax_outputs) {
    for (const Output_section *os : sections)
      mandrel_assert(os->address_and_file_offset_have_reset_values());
    for (const Output_data *od : special_outputs)
      mandrel_assert(od->address_and_file_offset_have_reset_values());
    mandrel_assert(relax_outputs.empty());
  }
  void read_sections(const Layout::Section_list &sections) {
    for (Output_section *os : sections) {
      Section_info info;
      info.output_section = os;
      info.address = os->is_address_valid() ? os->address() : 0;
      info.data_size = os->is_data_size_valid() ? os->data_size() : -1;
      info.offset = os->is_offset_valid() ? os->offset() : -1;
      section_infos_.push_back(info);
    }
  }
  void verify_sections(const Layout::Section_list &sections) {
    size_t i = 0;
    for (Output_section *os : sections) {
      if (i >= section_infos_.size())
        mandrel_fatal("Section_info of %s missing.\n", os->name());
      const Section_info &info = section_infos_[i++];
      if (info.output_section != os)
        mandrel_fatal("Section order changed.  Expecting %s but see %s\n",
                      info.output_section->name(), os->name());
      const uint64_t address = os->is_address_valid() ? os->address() : 0;
      const int64_t data_size = os->is_data_size_valid() ? os->data_size() : -1;
      const int64_t offset = os->is_offset_valid() ? os->offset() : -1;
      if (info.address != address || info.data_size != data_size || info.offset != offset)
        mandrel_fatal("Section %s changed.\n", os->name());
    }
  }

 private:
  struct Section_info {
    Output_section *output_section;
    uint64_t address;
    int64_t data_size;
    int64_t offset;
  };
  std::vector<Section_info> section_infos_;
};

static void delete_relaxation_debug_check(Relaxation_debug_check *check) { delete check; }

void Layout::prepare_for_relaxation() {
  if (is_debugging_enabled(DEBUG_RELAXATION)) relaxation_debug_check_ = new Relaxation_debug_check;
  segment_states_ = new Segment_states;
  save_segments(segment_states_);
  for (Output_section *os : section_list_) os->save_states();
  if (relaxation_debug_check_ != nullptr)
    relaxation_debug_check_->check_output_data_for_reset_values(section_list_,
                                                                special_output_list_,
                                                                relax_output_list_);
  record_output_section_data_from_script_ = true;
}

void Layout::save_segments(Segment_states *segment_states) {
  for (const Output_segment *seg : segment_list_) {
    mandrel_assert(segment_states->find(seg) == segment_states->end());
    (*segment_states)[seg] = new Output_segment(*seg);
  }
}

void Layout::restore_segments(const Segment_states *segment_states) {
  tls_segment_ = nullptr;
  relro_segment_ = nullptr;
  Segment_list kept;
  kept.reserve(segment_list_.size());
  for (Output_segment *seg : segment_list_) {
    auto it = segment_states->find(seg);
    if (it == segment_states->end()) {
      // Made during the pass; the next pass makes it again if needed.
      delete seg;
      continue;
    }
    *seg = *it->second;
    if (seg->type() == vadeda::PT_TLS) tls_segment_ = seg;
    if (seg->type() == vadeda::PT_GNU_RELRO) relro_segment_ = seg;
    kept.push_back(seg);
  }
  segment_list_.swap(kept);
}

void Layout::clean_up_after_relaxation() {
  if (script_options_ != nullptr) script_options_->script_sections()->release_segments();
  restore_segments(segment_states_);
  for (Output_section *os : section_list_) {
    os->restore_states();
    os->adjust_section_offsets();
    os->reset_address_and_file_offset();
  }
  for (Output_data *od : special_output_list_) od->reset_address_and_file_offset();
  for (Output_section_data *posd : script_output_section_data_list_) delete posd;
  script_output_section_data_list_.clear();
  reset_relax_output();
}

bool Layout::take_input_room(uint64_t size, uint64_t alignment) {
  if (!Object::fits_in(max_file_offset, input_room_, alignment) ||
      !Object::fits_in(max_file_offset, input_room_ + alignment, size))
    return false;
  input_room_ += alignment + size;
  return true;
}

// Dynamic links.

void Layout::create_dynamic_sections(Symbol_table *symtab) {
  if (dynamic_sections_ == nullptr) dynamic_sections_ = new Dynamic_sections(this, symtab);
}

off_t Layout::finalize(const Input_objects *input_objects, Symbol_table *symtab, Target *target,
                       const Task *task) {
  const General_options &options = parameters->options();
  if (!options.relocatable() && !parameters->doing_static_link())
    symtab->make_plt_entries_for_exported_ifuncs(target, this);
  target->finalize_sections(this, input_objects, symtab);
  // An index that was declined is not written at all, not even empty.
  if (gdb_index_data_ != nullptr && gdb_index_data_->is_declined()) {
    const Output_section *os = gdb_index_data_->output_section();
    std::erase(section_list_, os);
    std::erase(unattached_section_list_, os);
  }
  if (incremental_base_ != nullptr)
    for (Output_section *os : section_list_) os->place_deferred_data();
  count_local_symbols(task, input_objects);
  if (dynamic_sections_ != nullptr) dynamic_sections_->finalize(input_objects, target);

  Output_segment *phdr_seg = nullptr;
  if (!options.relocatable() && !parameters->doing_static_link() &&
      (script_options_ == nullptr || !script_options_->saw_phdrs_clause())) {
    phdr_seg = make_output_segment(PT_PHDR, PF_R);
  }
  Output_segment_headers *segment_headers = nullptr;
  if (!options.relocatable()) segment_headers = new Output_segment_headers(segment_list_);
  Output_file_header *file_header = new Output_file_header(target, symtab, segment_headers);
  special_output_list_.push_back(file_header);
  if (segment_headers != nullptr) special_output_list_.push_back(segment_headers);

  Output_segment *load_seg = nullptr;
  unsigned int shndx = 1;
  off_t off;
  const bool script_addresses = has_sections_script() && !options.relocatable();
  if (script_addresses) place_orphan_sections_in_script();
  const bool debug_relaxation = is_debugging_enabled(DEBUG_RELAXATION);
  if (target->may_relax()) prepare_for_relaxation();
  // The target decides how many passes there are; under the debugging
  // flag exactly two run, and the second must change nothing.
  int pass = 0;
  for (;;) {
    shndx = 1;
    if (script_addresses)
      off = set_section_addresses_from_script(symtab, file_header, segment_headers, phdr_seg,
                                              &load_seg, &shndx);
    else
      off = relaxation_loop_body(pass, target, symtab, &load_seg, phdr_seg, segment_headers,
                                 file_header, &shndx);
    if (relaxation_debug_check_ != nullptr) {
      if (pass == 0)
        relaxation_debug_check_->read_sections(section_list_);
      else
        relaxation_debug_check_->verify_sections(section_list_);
    }
    ++pass;
    if (!target->may_relax()) break;
    const bool again =
        debug_relaxation ? pass < 2 : target->relax(pass, input_objects, symtab, this, task);
    if (!again) break;
    clean_up_after_relaxation();
  }
  if (script_addresses) place_standard_segment_symbols(symtab, this);
  bound_split_writable_data(symtab, this);
  // Script symbols take their values once every address is known.
  if (script_options_ != nullptr) script_options_->finalize_symbols(symtab, this);

  // The linker's own __ehdr_start stands for the file header in memory.
  Symbol *ehdr_start = symtab->lookup("__ehdr_start");
  if (ehdr_start != nullptr && ehdr_start->is_predefined()) {
    if (load_seg != nullptr)
      ehdr_start->set_output_segment(load_seg, Symbol::SEGMENT_START);
    else
      ehdr_start->set_undefined();
  }

  off = set_section_offsets(off, BEFORE_INPUT_SECTIONS_PASS);
  shndx = set_section_indexes(shndx);
  create_symtab_sections(input_objects, symtab, shndx, &off);
  if (incremental_inputs_ != nullptr) create_incremental_info_sections(symtab);
  if (dynamic_sections_ != nullptr) dynamic_sections_->set_local_dynsym_offsets(input_objects);
  Output_section *shstrtab_section = create_shstrtab();
  off = set_section_offsets(off, BEFORE_INPUT_SECTIONS_PASS);
  shndx = set_section_indexes(shndx);
  create_shdrs(shstrtab_section, &off);
  if (!any_postprocessing_sections_) {
    off = set_section_offsets(off, POSTPROCESSING_SECTIONS_PASS);
    off = set_section_offsets(off, STRTAB_AFTER_POSTPROCESSING_SECTIONS_PASS);
  }
  file_header->set_section_info(section_headers_, shstrtab_section);
  Output_data::layout_complete();
  // An update keeps all of the base file, whatever now lies at its end.
  if (incremental_base_ != nullptr) off = std::max(off, free_list_.length());
  output_file_size_ = off;
  return off;
}

// The instances.

#define MANDREL_LAYOUT_INSTANCE(size, big_endian)                                              \
  template Output_section *Layout::layout<size, big_endian>(                                  \
      Relobj *, unsigned int, const char *, const Shdr<size, big_endian> &, unsigned int,     \
      unsigned int, off_t *);                                                                 \
  template bool Layout::include_section<size, big_endian>(Relobj *, const char *,             \
                                                          const Shdr<size, big_endian> &);     \
  template Output_section *Layout::layout_reloc<size, big_endian>(                            \
      Sized_relobj_file<size, big_endian> *, unsigned int, const Shdr<size, big_endian> &,    \
      Output_section *, Relocatable_relocs *);                                                \
  template void Layout::layout_group<size, big_endian>(                                       \
      Symbol_table *, Sized_relobj_file<size, big_endian> *, unsigned int, const char *,      \
      const char *, const Shdr<size, big_endian> &, Elf_Word, std::vector<unsigned int> *);
MANDREL_LAYOUT_INSTANCE(32, false)
MANDREL_LAYOUT_INSTANCE(32, true)
MANDREL_LAYOUT_INSTANCE(64, false)
MANDREL_LAYOUT_INSTANCE(64, true)
#undef MANDREL_LAYOUT_INSTANCE

}  // namespace mandrel
