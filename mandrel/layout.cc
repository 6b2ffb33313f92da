// The layout: placement of input sections, output-section names and order
// classes, groups, notes, segments, finalisation, file offsets, symbol
// tables and section headers, and the tasks that write the output.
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
#include "mandrel/reduced_debug_output.h"
#include "mandrel/reloc.h"
#include "mandrel/script.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"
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
    if (std::strcmp(name, ".debug_info") == 0 || std::strcmp(name, ".debug_types") == 0)
      os->set_free_space_fill(new Output_fill_debug_info(name[7] == 't'));
    else if (std::strcmp(name, ".debug_line") == 0)
      os->set_free_space_fill(new Output_fill_debug_line);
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
  if (kept->is_group_name()) return false;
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
  Output_section *os = create_note("GNU", NT_GNU_GOLD_VERSION, ".note.gnu.mandrel-version",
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
  const unsigned char *iview = of->get_input_view(0, output_file_size_);
  if (std::strcmp(style, "md5") == 0)
    md5_buffer(reinterpret_cast<const char *>(iview), static_cast<size_t>(output_file_size_),
               oview);
  else
    sha1_buffer(reinterpret_cast<const char *>(iview), static_cast<size_t>(output_file_size_),
                oview);
}

// Segments.

Elf_Word Layout::section_flags_to_segment(Elf_Xword flags) {
  Elf_Word ret = PF_R;
  if ((flags & SHF_WRITE) != 0) ret |= PF_W;
  if ((flags & SHF_EXECINSTR) != 0) ret |= PF_X;
  return ret;
}

Output_segment *Layout::make_output_segment(Elf_Word type, Elf_Word flags) {
  mandrel_assert(!parameters->options().relocatable());
  Output_segment *oseg = new Output_segment(type, flags);
  segment_list_.push_back(oseg);
  if (type == PT_TLS)
    tls_segment_ = oseg;
  else if (type == PT_GNU_RELRO)
    relro_segment_ = oseg;
  else if (type == PT_INTERP)
    interp_segment_ = oseg;
  return oseg;
}

Output_segment *Layout::find_output_segment(Elf_Word type, Elf_Word set, Elf_Word clear) const {
  for (Output_segment *seg : segment_list_)
    if (seg->type() == type && (seg->flags() & set) == set && (seg->flags() & clear) == 0)
      return seg;
  return nullptr;
}

void Layout::attach_sections_to_segments(const Target *target) {
  for (Output_section *os : section_list_) attach_section_to_segment(target, os);
  sections_are_attached_ = true;
}

void Layout::attach_section_to_segment(const Target *target, Output_section *os) {
  if ((os->flags() & SHF_ALLOC) == 0)
    unattached_section_list_.push_back(os);
  else if (!has_sections_script())  // the script makes the segments
    attach_allocated_section_to_segment(target, os);
}

void Layout::attach_allocated_section_to_segment(const Target *target, Output_section *os) {
  const Elf_Xword flags = os->flags();
  mandrel_assert((flags & SHF_ALLOC) != 0);
  const General_options &options = parameters->options();
  if (options.relocatable()) return;
  const Elf_Word seg_flags =
      section_flags_to_segment(flags) | static_cast<Elf_Word>(os->extra_segment_flags());
  uint64_t section_start = 0;
  const bool is_address_set = options.section_start(os->name(), &section_start);

  bool placed = false;
  if (!os->is_unique_segment()) {
    for (Output_segment *seg : segment_list_) {
      if (seg->type() != PT_LOAD || seg->is_unique_segment()) continue;
      if (!options.omagic() && (seg->flags() & PF_W) != (seg_flags & PF_W)) continue;
      if ((target->isolate_execinstr() || options.rosegment()) &&
          (seg->flags() & PF_X) != (seg_flags & PF_X))
        continue;
      if (options.user_set_Tbss() &&
          (os->type() == SHT_NOBITS ? seg->has_any_data_sections()
                                    : !seg->has_any_data_sections()))
        continue;
      if (os->is_large_data_section() && !seg->is_large_data_segment()) continue;
      if (!os->is_large_data_section() && seg->is_large_data_segment()) continue;
      // A segment placed for a section by its address takes nothing in
      // front of that section, so that the section lies at the address.
      if (!is_address_set && seg->are_addresses_set()) continue;
      if (is_address_set) {
        if (seg->are_addresses_set()) continue;
        seg->add_initial_output_data(os);
        seg->update_flags_for_output_section(seg_flags);
        seg->set_addresses(section_start, section_start);
      } else {
        seg->add_output_section_to_load(this, os, seg_flags);
      }
      placed = true;
      break;
    }
  }
  if (!placed) {
    Output_segment *oseg = make_output_segment(PT_LOAD, seg_flags);
    if (os->is_large_data_section()) oseg->set_is_large_data_segment();
    oseg->add_output_section_to_load(this, os, seg_flags);
    if (is_address_set) oseg->set_addresses(section_start, section_start);
    if (os->is_unique_segment()) {
      oseg->set_is_unique_segment();
      if (os->segment_alignment() != 0) oseg->set_minimum_p_align(os->segment_alignment());
    }
  }

  if (os->type() == SHT_NOTE) {
    Output_segment *note = nullptr;
    for (Output_segment *seg : segment_list_)
      if (seg->type() == PT_NOTE && (seg->flags() & PF_W) == (seg_flags & PF_W)) {
        note = seg;
        break;
      }
    if (note == nullptr) note = make_output_segment(PT_NOTE, seg_flags);
    note->add_output_section_to_nonload(os, seg_flags);
  }
  if ((flags & SHF_TLS) != 0) {
    if (tls_segment_ == nullptr) make_output_segment(PT_TLS, seg_flags);
    tls_segment_->add_output_section_to_nonload(os, seg_flags);
  }
  if (os->is_relro() && options.relro()) {
    // Only writable data can be made read-only after relocation.
    if (seg_flags != (PF_R | PF_W)) {
      mandrel_error("section '%s' cannot be read-only after relocation: it is %s", os->name(),
                    (seg_flags & PF_X) != 0 ? "executable" : "not writable");
    } else {
      if (relro_segment_ == nullptr) make_output_segment(PT_GNU_RELRO, PF_R | PF_W);
      relro_segment_->add_output_section_to_nonload(os, seg_flags);
    }
  }
  if (os == eh_frame_hdr_section_) make_output_segment(PT_GNU_EH_FRAME, PF_R)
                                        ->add_output_section_to_nonload(os, PF_R);
  if (std::strcmp(os->name(), ".interp") == 0) {
    if (interp_segment_ == nullptr)
      make_output_segment(PT_INTERP, seg_flags);
    else
      mandrel_warning("multiple '.interp' sections in input files may cause confusing PT_INTERP "
                      "segment");
    interp_segment_->add_output_section_to_nonload(os, seg_flags);
  }
}

Output_segment *Layout::find_first_load_seg(const Target *target) {
  Output_segment *best = nullptr;
  for (Output_segment *seg : segment_list_) {
    if (seg->type() == PT_LOAD && (seg->flags() & PF_R) != 0 &&
        (parameters->options().omagic() || (seg->flags() & PF_W) == 0) &&
        (!target->isolate_execinstr() || (seg->flags() & PF_X) == 0)) {
      if (best == nullptr || segment_precedes(seg, best)) best = seg;
    }
  }
  if (best != nullptr) return best;
  return make_output_segment(PT_LOAD, PF_R);
}

bool Layout::segment_precedes(const Output_segment *seg1, const Output_segment *seg2) {
  const Elf_Word type1 = seg1->type(), type2 = seg2->type();
  if (type1 == PT_PHDR) {
    mandrel_assert(type2 != PT_PHDR);
    return true;
  }
  if (type2 == PT_PHDR) return false;
  if (type1 == PT_INTERP) {
    mandrel_assert(type2 != PT_INTERP);
    return true;
  }
  if (type2 == PT_INTERP) return false;
  if (type1 == PT_LOAD && type2 != PT_LOAD) return true;
  if (type1 != PT_LOAD && type2 == PT_LOAD) return false;
  if (type1 != PT_LOAD) {
    if (type1 == PT_TLS) return type2 == PT_GNU_RELRO;
    if (type2 == PT_TLS) return type1 != PT_GNU_RELRO;
    if (type1 == PT_GNU_RELRO) return false;
    if (type2 == PT_GNU_RELRO) return true;
    if (type1 != type2) return type1 < type2;
    const Elf_Word flags1 = seg1->flags(), flags2 = seg2->flags();
    if (flags1 != flags2) return flags1 < flags2;
    return false;
  }
  if (seg1->are_addresses_set() != seg2->are_addresses_set()) return seg1->are_addresses_set();
  if (seg1->are_addresses_set()) {
    const unsigned int c1 = seg1->output_section_count(), c2 = seg2->output_section_count();
    if ((c1 == 0) != (c2 == 0)) return c1 == 0;
    if (seg1->paddr() != seg2->paddr()) return seg1->paddr() < seg2->paddr();
  }
  if (seg1->is_large_data_segment() != seg2->is_large_data_segment())
    return seg2->is_large_data_segment();
  const Elf_Word flags1 = seg1->flags(), flags2 = seg2->flags();
  if ((flags1 & PF_W) != (flags2 & PF_W)) return (flags1 & PF_W) == 0;
  if ((flags1 & PF_W) != 0) {
    const bool d1 = seg1->has_any_data_sections(), d2 = seg2->has_any_data_sections();
    if (d1 != d2) return d1;
  }
  if ((flags1 & PF_X) != (flags2 & PF_X)) return (flags1 & PF_X) != 0;
  if ((flags1 & PF_R) != (flags2 & PF_R)) return (flags1 & PF_R) == 0;
  return false;
}

uint64_t Layout::abi_pagesize() const {
  const uint64_t max_page = parameters->options().max_page_size();
  return max_page != 0 ? max_page : parameters->target().abi_pagesize();
}

uint64_t Layout::common_pagesize() const {
  const uint64_t common = parameters->options().common_page_size();
  return std::min(abi_pagesize(),
                  common != 0 ? common : parameters->target().common_pagesize());
}

static off_t align_file_offset(off_t off, uint64_t addr, uint64_t abi_pagesize) {
  const uint64_t mask = abi_pagesize - 1;
  const uint64_t aligned = (static_cast<uint64_t>(off) & ~mask) | (addr & mask);
  return static_cast<off_t>(aligned < static_cast<uint64_t>(off) ? aligned + abi_pagesize
                                                                 : aligned);
}

off_t Layout::set_segment_offsets(const Target *target, Output_segment *load_seg,
                                  unsigned int *pshndx) {
  std::stable_sort(segment_list_.begin(), segment_list_.end(),
                   [this](const Output_segment *a, const Output_segment *b) {
                     return segment_precedes(a, b);
                   });
  const General_options &options = parameters->options();
  uint64_t addr;
  if (options.user_set_Ttext())
    addr = options.Ttext();
  else if (options.output_is_position_independent())
    addr = 0;
  else
    addr = target->default_text_segment_address();

  off_t off = 0;
  if (load_seg == nullptr) {
    for (Output_data *od : special_output_list_) {
      off = static_cast<off_t>(align_address(static_cast<uint64_t>(off), od->addralign()));
      od->set_address_and_file_offset(0, off);
      off += od->data_size();
    }
  }
  unsigned int increase_relro = increase_relro_;
  const uint64_t abi_page = abi_pagesize();
  const uint64_t common_page = common_pagesize();
  bool was_readonly = false;
  const Output_segment *last_load = nullptr;
  for (Output_segment *seg : segment_list_) {
    if (seg->type() != PT_LOAD) continue;
    if (load_seg != nullptr && seg == load_seg) {
      mandrel_assert(!target->isolate_execinstr() || off == 0);
      load_seg = nullptr;
    }
    // An isolated code segment keeps a gap before what follows it.
    if (target->isolate_execinstr() && last_load != nullptr &&
        (last_load->flags() & PF_X) != 0 && (seg->flags() & PF_X) == 0)
      addr += target->rosegment_gap();
    bool are_addresses_set = seg->are_addresses_set();
    if (are_addresses_set) {
      addr = seg->paddr();
    } else if (options.user_set_Ttext() &&
               (options.omagic() || ((seg->flags() & PF_W) == 0 &&
                                     ((seg->flags() & PF_X) != 0 ||
                                      !target->isolate_execinstr())))) {
      are_addresses_set = true;
    } else if (options.user_set_Tdata() && (seg->flags() & PF_W) != 0 &&
               (!options.user_set_Tbss() || seg->has_any_data_sections())) {
      // A data segment must lie above the code that precedes it.
      if (options.Tdata() < addr)
        mandrel_error("-Tdata address 0x%llx lies below the end of the text segment 0x%llx",
                      static_cast<unsigned long long>(options.Tdata()),
                      static_cast<unsigned long long>(addr));
      else
        addr = options.Tdata();
      are_addresses_set = true;
    } else if (options.user_set_Tbss() && (seg->flags() & PF_W) != 0 &&
               !seg->has_any_data_sections()) {
      if (options.Tbss() < addr)
        mandrel_error("-Tbss address 0x%llx lies below the end of the data segment 0x%llx",
                      static_cast<unsigned long long>(options.Tbss()),
                      static_cast<unsigned long long>(addr));
      else
        addr = options.Tbss();
      are_addresses_set = true;
    }
    const uint64_t orig_addr = addr;
    const off_t orig_off = off;
    if (!options.nmagic() && !options.omagic()) seg->set_minimum_p_align(abi_page);

    uint64_t aligned_addr = 0;
    if (!are_addresses_set) {
      const uint64_t align = seg->maximum_alignment();
      if (align > abi_page) addr = align_address(addr, align);
      aligned_addr = addr;
      if (addr % abi_page != 0) {
        addr += abi_page;
        off = orig_off + static_cast<off_t>((addr - orig_addr) % abi_page);
      }
    }
    if (options.nmagic() || options.omagic())
      off = static_cast<off_t>(align_address(static_cast<uint64_t>(off), seg->maximum_alignment()));
    else
      off = align_file_offset(off, addr, std::max(abi_page, seg->maximum_alignment()));

    // An update's segment starts where its kept sections say: the base
    // may have saved a page that this computation would spend.
    uint64_t delta;
    if (incremental_base_ != nullptr && !are_addresses_set && seg->fixed_address_delta(&delta))
      addr = static_cast<uint64_t>(off) + delta;
    const unsigned int shndx_hold = *pshndx;
    bool has_relro = false;
    uint64_t new_addr = seg->set_section_addresses(target, this, false, addr, &increase_relro,
                                                   &has_relro, &off, pshndx);
    if (!are_addresses_set && !has_relro && aligned_addr != addr &&
        !parameters->incremental_update()) {
      const uint64_t first_off = common_page - (aligned_addr % common_page);
      const uint64_t last_off = new_addr % common_page;
      if (first_off > 0 && last_off > 0 && aligned_addr / common_page != new_addr / common_page &&
          first_off + last_off <= common_page) {
        *pshndx = shndx_hold;
        addr = align_address(aligned_addr, common_page);
        addr = align_address(addr, seg->maximum_alignment());
        if (addr % abi_page != 0) addr += abi_page;
        off = orig_off + static_cast<off_t>((addr - orig_addr) % abi_page);
        off = align_file_offset(off, addr, abi_page);
        increase_relro = increase_relro_;
        has_relro = false;
        new_addr = seg->set_section_addresses(target, this, true, addr, &increase_relro,
                                              &has_relro, &off, pshndx);
      }
    }
    addr = new_addr;
    if (options.check_sections() && last_load != nullptr) {
      const uint64_t prev_start = last_load->paddr();
      const uint64_t prev_end = prev_start + last_load->memsz();
      const uint64_t this_start = seg->paddr();
      const uint64_t this_end = this_start + seg->memsz();
      if (prev_start <= this_start && prev_end > this_start)
        mandrel_error("load segment overlap [0x%llx -> 0x%llx] and [0x%llx -> 0x%llx]",
                      static_cast<unsigned long long>(prev_start),
                      static_cast<unsigned long long>(prev_end),
                      static_cast<unsigned long long>(this_start),
                      static_cast<unsigned long long>(this_end));
    }
    last_load = seg;
    was_readonly = (seg->flags() & PF_W) == 0;
  }
  (void)was_readonly;

  for (Output_segment *seg : segment_list_) {
    if (seg->type() == PT_LOAD) continue;
    seg->set_offset(seg->type() == PT_GNU_RELRO ? increase_relro : 0);
  }
  if (tls_segment_ != nullptr) tls_segment_->set_tls_offsets();
  return off;
}

void Layout::reset_relax_output() {
  for (Output_data *od : relax_output_list_) delete od;
  relax_output_list_.clear();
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

// Finalisation.

void Layout::count_local_symbols(const Task *task, const Input_objects *input_objects) {
  size_t symbol_count = 0;
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p)
    symbol_count += (*p)->local_symbol_count();
  sympool_.reserve(static_cast<unsigned int>(symbol_count / 2));
  dynpool_.reserve(static_cast<unsigned int>(symbol_count / 2));
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    (*p)->lock(task);
    (*p)->count_local_symbols(&sympool_, &dynpool_);
    (*p)->unlock(task);
  }
}

void Layout::define_section_symbols(Symbol_table *symtab) {
  for (Output_section *os : section_list_) {
    const char *name = os->name();
    bool is_cident = *name != '\0';
    for (const char *p = name; *p != '\0'; ++p)
      if (!((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') ||
            *p == '_'))
        is_cident = false;
    if (!is_cident) continue;
    const std::string start_name = std::string("__start_") + name;
    const std::string stop_name = std::string("__stop_") + name;
    symtab->define_in_output_data(start_name.c_str(), nullptr, Symbol_table::PREDEFINED, os, 0,
                                  0, STT_NOTYPE, STB_GLOBAL, STV_DEFAULT, 0, false, true);
    symtab->define_in_output_data(stop_name.c_str(), nullptr, Symbol_table::PREDEFINED, os, 0, 0,
                                  STT_NOTYPE, STB_GLOBAL, STV_DEFAULT, 0, true, true);
  }
}

void Layout::get_allocated_sections(Section_list *list) const {
  for (Output_section *os : section_list_)
    if ((os->flags() & SHF_ALLOC) != 0) list->push_back(os);
}

void Layout::get_executable_sections(Section_list *list) const {
  for (Output_section *os : section_list_)
    if ((os->flags() & (SHF_ALLOC | SHF_EXECINSTR)) == (SHF_ALLOC | SHF_EXECINSTR))
      list->push_back(os);
}

unsigned int Layout::allocated_output_section_count() const {
  unsigned int count = 0;
  for (const Output_segment *seg : segment_list_) count += seg->output_section_count();
  return count;
}

off_t Layout::relaxation_loop_body(int, Target *target, Symbol_table *,
                                   Output_segment **pload_seg, Output_segment *phdr_seg,
                                   Output_segment_headers *segment_headers,
                                   Output_file_header *file_header, unsigned int *pshndx) {
  const General_options &options = parameters->options();
  Output_segment *load_seg = nullptr;
  if (!options.relocatable()) load_seg = find_first_load_seg(target);
  if (options.oformat_enum() != General_options::OBJECT_FORMAT_ELF) load_seg = nullptr;
  // The headers must start the first load segment; when a segment placed
  // by an address option, or an isolated code segment, sorts before it,
  // they stay out of memory instead.
  if (load_seg != nullptr) {
    for (const Output_segment *seg : segment_list_)
      if (seg != load_seg && seg->type() == PT_LOAD && segment_precedes(seg, load_seg)) {
        load_seg = nullptr;
        phdr_seg = nullptr;
        break;
      }
  }
  const uint64_t abi_page = abi_pagesize();
  if (options.user_set_Ttext() && options.Ttext() % abi_page != 0 &&
      !target->isolate_execinstr()) {
    load_seg = nullptr;
    phdr_seg = nullptr;
  }
  mandrel_assert(phdr_seg == nullptr || load_seg != nullptr);

  off_t header_gap = 0;
  if (load_seg != nullptr && load_seg->are_addresses_set() && !options.relocatable()) {
    file_header->finalize_data_size();
    segment_headers->finalize_data_size();
    const uint64_t sizeof_headers =
        static_cast<uint64_t>(file_header->data_size() + segment_headers->data_size());
    const uint64_t addr = load_seg->paddr();
    const uint64_t header_addr = (addr - sizeof_headers) & ~(abi_page - 1);
    const uint64_t shift = addr - header_addr;
    if (shift > addr || shift > load_seg->vaddr()) {
      load_seg = nullptr;
    } else {
      load_seg->set_addresses(load_seg->vaddr() - shift, addr - shift);
      header_gap = static_cast<off_t>(shift - sizeof_headers);
    }
  }
  if (!options.relocatable()) {
    mandrel_assert(segment_headers != nullptr);
    if (header_gap != 0 && load_seg != nullptr)
    {
      Output_data *gap = new Output_data_zero_fill(header_gap, 1);
      owned_data_.push_back(gap);
      load_seg->add_initial_output_data(gap);
    }
    if (load_seg != nullptr) load_seg->add_initial_output_data(segment_headers);
    if (phdr_seg != nullptr) phdr_seg->add_initial_output_data(segment_headers);
  }
  if (load_seg != nullptr) load_seg->add_initial_output_data(file_header);
  *pload_seg = load_seg;
  *pshndx = 1;
  if (options.relocatable()) return set_relocatable_section_offsets(file_header, pshndx);
  return set_segment_offsets(target, load_seg, pshndx);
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

// Dynamic links.

void Layout::create_dynamic_sections(Symbol_table *symtab) {
  if (dynamic_sections_ == nullptr) dynamic_sections_ = new Dynamic_sections(this, symtab);
}

off_t Layout::finalize(const Input_objects *input_objects, Symbol_table *symtab, Target *target,
                       const Task *task) {
  const General_options &options = parameters->options();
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

// Offsets of the sections outside segments.

off_t Layout::set_section_offsets(off_t off, Section_offset_pass pass) {
  off_t startoff = off;
  off_t maxoff = off;
  for (Output_section *os : unattached_section_list_) {
    if (os == symtab_section_) continue;
    if (os->is_offset_valid() && os->is_data_size_valid()) continue;
    if (pass == BEFORE_INPUT_SECTIONS_PASS) {
      if (os->requires_postprocessing()) {
        os->create_postprocessing_buffer();
        any_postprocessing_sections_ = true;
      }
      if (os->after_input_sections()) continue;
    } else if (pass == POSTPROCESSING_SECTIONS_PASS) {
      if (!os->after_input_sections() || os->type() == SHT_STRTAB) continue;
    } else {
      if (!os->after_input_sections() || os->type() != SHT_STRTAB) continue;
    }
    // The name is only for the message of an update that runs out of room.
    const std::string what =
        incremental_base_ != nullptr ? std::string("section ") + os->name() : std::string();
    off_t end = place_in_file(os, off, false, what.c_str());
    // Sizes that earlier errors let through can pass any file offset.
    if (__builtin_add_overflow(end, static_cast<off_t>(os->data_size()), &end) ||
        os->data_size() < 0)
      mandrel_fatal("output section %s does not fit in the output file", os->name());
    // An update's free ranges are not in file order: the next section
    // looks from the same place again.
    if (incremental_base_ == nullptr) off = end;
    maxoff = std::max(maxoff, end);
    if (pass != STRTAB_AFTER_POSTPROCESSING_SECTIONS_PASS)
      namepool_.add(os->name(), false, nullptr);
  }
  (void)startoff;
  return maxoff;
}

unsigned int Layout::set_section_indexes(unsigned int shndx) {
  for (Output_section *os : unattached_section_list_) {
    if (!os->has_out_shndx()) {
      os->set_out_shndx(shndx);
      ++shndx;
    }
  }
  return shndx;
}

off_t Layout::set_relocatable_section_offsets(Output_data *file_header, unsigned int *pshndx) {
  file_header->set_address_and_file_offset(0, 0);
  off_t off = file_header->data_size();
  for (Output_section *os : section_list_) {
    if ((os->flags() & SHF_ALLOC) == 0 && os->type() != SHT_GROUP) continue;
    off = static_cast<off_t>(align_address(static_cast<uint64_t>(off), os->addralign()));
    if (!os->is_address_valid()) os->set_address(0);
    os->set_file_offset(off);
    os->finalize_data_size();
    if (os->type() != SHT_NOBITS) off += os->data_size();
    os->set_out_shndx(*pshndx);
    ++*pshndx;
  }
  return off;
}

void Layout::create_symtab_sections(const Input_objects *input_objects, Symbol_table *symtab,
                                    unsigned int shnum, off_t *poff) {
  const int size = parameters->target().get_size();
  unsigned int symsize, symalign;
  if (size == 32) {
    symsize = Elf_sizes<32>::sym_size;
    symalign = 4;
  } else if (size == 64) {
    symsize = Elf_sizes<64>::sym_size;
    symalign = 8;
  } else {
    mandrel_unreachable();
  }
  unsigned int local_symbol_index = 1;
  off_t off = symsize;
  for (Output_section *os : section_list_) {
    if (os->needs_symtab_index()) {
      os->set_symtab_index(local_symbol_index);
      ++local_symbol_index;
      off += symsize;
    } else {
      os->set_symtab_index(-1U);
    }
  }
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    const unsigned int index = (*p)->finalize_local_symbols(local_symbol_index, off, symtab);
    off += static_cast<off_t>(index - local_symbol_index) * symsize;
    local_symbol_index = index;
  }
  mandrel_assert(off == static_cast<off_t>(local_symbol_index) * symsize);

  unsigned int local_symcount = local_symbol_index;
  off_t dynoff = 0;
  size_t dyncount = 0;
  unsigned int dyn_global_index = 0;
  if (dynsym_section_ != nullptr) {
    // The global dynamic symbols follow the local ones.
    dyn_global_index = 0;
  }
  off = symtab->finalize(off, dynoff, dyn_global_index, dyncount, &sympool_, &local_symcount);
  if (parameters->options().rovaz_all()) return;

  sympool_.set_string_offsets();
  const char *symtab_name = namepool_.add(".symtab", false, nullptr);
  Output_section *osymtab = make_output_section(symtab_name, SHT_SYMTAB, 0, ORDER_INVALID, false);
  symtab_section_ = osymtab;
  Output_section_data *pos = new Output_data_fixed_space(off, symalign, "** symtab");
  osymtab->add_output_section_data(pos);
  if (shnum >= SHN_LORESERVE) {
    // Section indexes past the reserved range go to a table beside .symtab;
    // it is written once every object has written its local symbols.
    const char *xindex_name = namepool_.add(".symtab_shndx", false, nullptr);
    Output_section *oxindex =
        make_output_section(xindex_name, SHT_SYMTAB_SHNDX, 0, ORDER_INVALID, false);
    symtab_xindex_ = new Output_symtab_xindex(static_cast<size_t>(off / symsize));
    oxindex->add_output_section_data(symtab_xindex_);
    oxindex->set_link_section(osymtab);
    oxindex->set_addralign(4);
    oxindex->set_entsize(4);
    oxindex->set_after_input_sections();
    any_postprocessing_sections_ = true;
  }

  const char *strtab_name = namepool_.add(".strtab", false, nullptr);
  Output_section *ostrtab = make_output_section(strtab_name, SHT_STRTAB, 0, ORDER_INVALID, false);
  ostrtab->add_output_section_data(new Output_data_strtab(&sympool_));

  osymtab->set_addralign(symalign);
  const off_t symtab_off = place_in_file(osymtab, *poff, false, "symbol table");
  symtab->set_file_offset(symtab_off + static_cast<off_t>(local_symbol_index) * symsize);
  osymtab->set_link_section(ostrtab);
  osymtab->set_info(local_symcount);
  osymtab->set_entsize(symsize);
  osymtab->set_addralign(symalign);
  if (symtab_off + osymtab->data_size() > *poff) *poff = symtab_off + osymtab->data_size();
}

void Layout::set_incremental_base(Incremental_binary *base, off_t file_size) {
  incremental_base_ = base;
  free_list_.init(file_size, true);
}

template <int size, bool big_endian>
Output_section *Layout::init_fixed_output_section(const char *name,
                                                  const vadeda::Shdr<size, big_endian> &shdr) {
  const Elf_Word type = shdr.get_sh_type();
  if (!can_incremental_update(type)) return nullptr;
  // The debugger index is built anew when one is asked for.
  if (type == SHT_PROGBITS && std::strcmp(name, ".gdb_index") == 0 &&
      parameters->options().gdb_index())
    return nullptr;
  // The linker's own sections come back in the order their makers give
  // them, so that they stay in front of what followed them.
  static const struct {
    const char *name;
    Output_section_order order;
  } own_orders[] = {{".interp", ORDER_INTERP},
                    {".plt", ORDER_PLT},
                    {".got", ORDER_RELRO_LAST},
                    {".got.plt", ORDER_NON_RELRO_FIRST}};
  Output_section_order order = ORDER_INVALID;
  for (const auto &o : own_orders)
    if (std::strcmp(name, o.name) == 0) order = o.order;
  Stringpool::Key name_key;
  name = namepool_.add(name, true, &name_key);
  // Found again under the flags its inputs will ask for.
  Output_section *os = get_output_section(name, name_key, type,
                                          get_output_section_flags(shdr.get_sh_flags()), order,
                                          false);
  const off_t offset = static_cast<off_t>(shdr.get_sh_offset());
  const off_t sh_size = static_cast<off_t>(shdr.get_sh_size());
  os->set_fixed_layout(shdr.get_sh_addr(), offset, sh_size, shdr.get_sh_addralign());
  if (type != SHT_NOBITS) free_list_.remove(offset, offset + sh_size);
  return os;
}

#define MANDREL_FIXED_SECTION_INSTANCE(size, big_endian)                                       \
  template Output_section *Layout::init_fixed_output_section<size, big_endian>(               \
      const char *, const vadeda::Shdr<size, big_endian> &);
MANDREL_FIXED_SECTION_INSTANCE(32, false)
MANDREL_FIXED_SECTION_INSTANCE(32, true)
MANDREL_FIXED_SECTION_INSTANCE(64, false)
MANDREL_FIXED_SECTION_INSTANCE(64, true)
#undef MANDREL_FIXED_SECTION_INSTANCE

// The five sections that describe an incremental-mode link.  The
// relocation records are written while the objects are relocated, so only
// the inputs data, which sizes itself from the final symbol table, waits
// for the input sections.
void Layout::create_incremental_info_sections(Symbol_table *symtab) {
  Incremental_inputs *incr = incremental_inputs_;
  incr->finalize();
  incr->create_data_sections(symtab);
  const Target &target = parameters->target();
  // The globals of .symtab follow its locals, among which the symbols
  // forced local were counted.
  const unsigned int first_global =
      symtab_section_ != nullptr ? symtab_section_->info() : symtab->first_global_index();
  const uint64_t nglobals = symtab->first_global_index() + symtab->output_count() - first_global;
  incr->set_global_symbol_range(first_global, static_cast<unsigned int>(nglobals));
  const uint64_t got_count = target.got_entry_count();
  const uint64_t plt_count = target.plt_entry_count();
  incr->symtab_section()->set_current_data_size(static_cast<off_t>(4 * nglobals));
  incr->relocs_section()->set_current_data_size(
      static_cast<off_t>(incr->get_reloc_count()) * incr->relocs_entsize());
  incr->got_plt_section()->set_current_data_size(
      static_cast<off_t>(8 + ((got_count + 3) & ~uint64_t(3)) + 8 * got_count + 4 * plt_count));

  auto make = [&](const char *name, Elf_Word type, Output_section_data *data) {
    Output_section *os =
        make_output_section(namepool_.add(name, false, nullptr), type, 0, ORDER_INVALID, false);
    os->add_output_section_data(data);
    return os;
  };
  Output_section *inputs_os =
      make(".gnu_incremental_inputs", SHT_GNU_INCREMENTAL_INPUTS, incr->inputs_section());
  inputs_os->set_after_input_sections();
  Output_section *symtab_os =
      make(".gnu_incremental_symtab", SHT_GNU_INCREMENTAL_SYMTAB, incr->symtab_section());
  symtab_os->set_entsize(4);
  Output_section *relocs_os =
      make(".gnu_incremental_relocs", SHT_GNU_INCREMENTAL_RELOCS, incr->relocs_section());
  relocs_os->set_entsize(incr->relocs_entsize());
  Output_section *got_plt_os =
      make(".gnu_incremental_got_plt", SHT_GNU_INCREMENTAL_GOT_PLT, incr->got_plt_section());
  Output_data_strtab *strtab_data = new Output_data_strtab(incr->get_stringpool());
  Output_section *strtab_os = make(".gnu_incremental_strtab", SHT_STRTAB, strtab_data);
  inputs_os->set_link_section(strtab_os);
  symtab_os->set_link_section(inputs_os);
  relocs_os->set_link_section(inputs_os);
  got_plt_os->set_link_section(inputs_os);
}

Output_section *Layout::create_shstrtab() {
  const char *name = namepool_.add(".shstrtab", false, nullptr);
  Output_section *os = make_output_section(name, SHT_STRTAB, 0, ORDER_INVALID, false);
  if (std::strcmp(parameters->options().compress_debug_sections(), "none") != 0)
    os->set_after_input_sections();
  os->add_output_section_data(new Output_data_strtab(&namepool_));
  return os;
}

void Layout::create_shdrs(const Output_section *shstrtab_section, off_t *poff) {
  Output_section_headers *oshdrs = new Output_section_headers(
      this, &segment_list_, &section_list_, &unattached_section_list_, &namepool_,
      shstrtab_section);
  const off_t off = place_in_file(oshdrs, *poff, true, "section header table");
  if (off + oshdrs->data_size() > *poff) *poff = off + oshdrs->data_size();
  section_headers_ = oshdrs;
}

off_t Layout::place_in_file(Output_data *od, off_t off, bool with_address, const char *what) {
  auto place = [&](off_t at) {
    if (with_address) {
      od->set_address_and_file_offset(0, at);
    } else {
      od->set_file_offset(at);
      od->finalize_data_size();
    }
  };
  off = static_cast<off_t>(align_address(static_cast<uint64_t>(off), od->addralign()));
  place(off);
  if (incremental_base_ == nullptr) return off;
  // Its size is known now: it goes into the first free range of the base
  // file, at or after off, that holds it.
  const off_t at = free_list_.allocate(od->data_size(), od->addralign(), off);
  if (at == -1) mandrel_fallback("out of patch space for %s; relink with --incremental-full", what);
  if (at != off) {
    od->reset_address_and_file_offset();
    place(at);
  }
  return at;
}

off_t Layout::symtab_section_offset() const {
  return symtab_section_ != nullptr ? symtab_section_->offset() : 0;
}

unsigned int Layout::symtab_section_shndx() const {
  return symtab_section_ != nullptr ? symtab_section_->out_shndx() : 0;
}

// Writing.

void Layout::write_output_sections(Output_file *of) const {
  for (Output_section *os : section_list_)
    if (!os->after_input_sections()) os->write(of);
}

void Layout::write_data(const Symbol_table *symtab, Output_file *of) const {
  if (!parameters->options().rovaz_all()) {
    for (const Output_section *os : section_list_) {
      if (!os->needs_symtab_index()) continue;
      mandrel_assert(symtab_section_ != nullptr);
      const unsigned int index = os->symtab_index();
      mandrel_assert(index != 0 && index != -1U);
      const off_t off =
          symtab_section_->offset() + static_cast<off_t>(index * symtab_section_->entsize());
      symtab->write_section_symbol(os, symtab_xindex_, of, off);
    }
  }
  for (Output_data *od : special_output_list_) od->write(of);
  for (Output_data *od : relax_output_list_) od->write(of);
}

void Layout::write_sections_after_input_sections(Output_file *of) {
  if (any_postprocessing_sections_) {
    off_t off = output_file_size_;
    off = set_section_offsets(off, POSTPROCESSING_SECTIONS_PASS);
    off = set_section_offsets(off, STRTAB_AFTER_POSTPROCESSING_SECTIONS_PASS);
    if (off > output_file_size_) {
      of->resize(off);
      output_file_size_ = off;
    }
  }
  for (Output_section *os : section_list_)
    if (os->after_input_sections()) os->write(of);
  section_headers_->write(of);
}

void Layout::write_binary(Output_file *in) const {
  mandrel_assert(parameters->options().oformat_enum() == General_options::OBJECT_FORMAT_BINARY);
  uint64_t max_load_address = 0;
  for (const Output_segment *seg : segment_list_)
    if (seg->type() == PT_LOAD && seg->filesz() > 0)
      max_load_address =
          std::max(max_load_address, seg->paddr() + static_cast<uint64_t>(seg->filesz()));
  Output_file out(parameters->options().output_file_name());
  out.open(static_cast<off_t>(max_load_address));
  for (const Output_segment *seg : segment_list_) {
    if (seg->type() != PT_LOAD || seg->filesz() <= 0) continue;
    const unsigned char *vin = in->get_input_view(seg->offset(), seg->filesz());
    unsigned char *vout = out.get_output_view(static_cast<off_t>(seg->paddr()), seg->filesz());
    std::memcpy(vout, vin, static_cast<size_t>(seg->filesz()));
  }
  out.close();
}

void Layout::print_stats() const {
  namepool_.print_stats("section name pool");
  sympool_.print_stats("output symbol name pool");
  dynpool_.print_stats("dynamic name pool");
}

// The tasks.

void Layout_task_runner::run(Workqueue *workqueue, const Task *task) {
  symtab_->detect_odr_violations(task, options_.output_file_name());
  // Every symbol the link itself defines is in by now.
  if (layout_->incremental_base() != nullptr)
    layout_->incremental_inputs()->check_unchanged_shared_libraries(symtab_);
  const off_t file_size = layout_->finalize(input_objects_, symtab_, target_, task);
  if (mapfile_ != nullptr) {
    mapfile_->print_discarded_sections(input_objects_);
    layout_->print_to_mapfile(mapfile_);
  }
  Output_file *of = new Output_file(parameters->options().output_file_name());
  if (options_.oformat_enum() != General_options::OBJECT_FORMAT_ELF) of->set_is_temporary();
  of->refuse_inputs(input_objects_);
  if (Incremental_binary *ibase = layout_->incremental_base()) {
    // An update starts from a copy of the base: the recorded relocations
    // against symbols that moved are applied in it before it takes the
    // new size.
    const char *base =
        options_.user_set_incremental_base() ? options_.incremental_base() : nullptr;
    if (!of->open_base_file(base, true))
      mandrel_fallback("restart link with --incremental-full");
    ibase->apply_incremental_relocs(symtab_, layout_, of);
    of->resize(file_size);
  } else {
    of->open(file_size);
  }
  layout_->set_output_file(of);
  queue_final_tasks(options_, input_objects_, symtab_, layout_, workqueue, of);
}

void Write_sections_task::locks(Task_locker *tl) {
  tl->add(this, output_sections_blocker_);
  if (input_sections_blocker_ != nullptr) tl->add(this, input_sections_blocker_);
  tl->add(this, final_blocker_);
}

void Write_sections_task::run(Workqueue *) { layout_->write_output_sections(of_); }

void Write_symbols_task::locks(Task_locker *tl) { tl->add(this, final_blocker_); }

void Write_symbols_task::run(Workqueue *) {
  mandrel_assert(layout_ != nullptr);
  symtab_->write_globals(sympool_, dynpool_, layout_->symtab_xindex(), of_);
}

void Write_data_task::locks(Task_locker *tl) { tl->add(this, final_blocker_); }

void Write_data_task::run(Workqueue *) { layout_->write_data(symtab_, of_); }

Task_token *Write_after_input_sections_task::is_runnable() {
  mandrel_assert(input_sections_blocker_->is_blocker());
  return input_sections_blocker_->is_blocked() ? input_sections_blocker_ : nullptr;
}

void Write_after_input_sections_task::locks(Task_locker *tl) { tl->add(this, final_blocker_); }

void Write_after_input_sections_task::run(Workqueue *) {
  layout_->write_sections_after_input_sections(of_);
}

void Close_task_runner::run(Workqueue *, const Task *) {
  layout_->write_build_id(of_, array_of_hashes_, size_of_hashes_);
  if (options_->oformat_enum() != General_options::OBJECT_FORMAT_ELF) layout_->write_binary(of_);
  of_->close();
}

namespace {

// The MD5 digests of `count` consecutive chunks of `size` bytes from
// `offset` (the last one `last_size` bytes), computed side by side, into
// dst_ 16 bytes apart.
class Hash_task : public Task {
 public:
  Hash_task(Output_file *of, off_t offset, off_t size, size_t count, off_t last_size,
            unsigned char *dst, Task_token *final_blocker)
      : of_(of), offset_(offset), size_(size), count_(count), last_size_(last_size), dst_(dst),
        final_blocker_(final_blocker) {}
  Task_token *is_runnable() override { return nullptr; }
  void locks(Task_locker *tl) override { tl->add(this, final_blocker_); }
  void run(Workqueue *) override {
    const off_t len = size_ * static_cast<off_t>(count_ - 1) + last_size_;
    of_->map_in(offset_, len);
    const unsigned char *iv = of_->get_input_view(offset_, len);
    const void *chunks[chunks_at_once];
    size_t lengths[chunks_at_once];
    for (size_t i = 0; i < count_; ++i) {
      chunks[i] = iv + static_cast<size_t>(size_) * i;
      lengths[i] = static_cast<size_t>(i + 1 < count_ ? size_ : last_size_);
    }
    md5_buffers_of_lengths(chunks, lengths, count_, dst_);
  }
  std::string get_name() const override { return "Hash_task"; }

  // As many chunks as md5_buffers digests at once on the widest vector
  // unit (two vectors of 16 lanes).
  static constexpr size_t chunks_at_once = 32;

 private:
  Output_file *of_;
  off_t offset_;
  off_t size_;
  size_t count_;
  off_t last_size_;
  unsigned char *dst_;
  Task_token *final_blocker_;
};

}  // namespace

void Build_id_task_runner::run(Workqueue *workqueue, const Task *) {
  layout_->clear_build_id(of_);
  Task_token *post_hash_tasks_blocker = new Task_token(true);
  const off_t output_file_size = of_->filesize();
  const uint64_t chunk_size = options_->build_id_chunk_size_for_treehash();
  unsigned char *array_of_hashes = nullptr;
  size_t size_of_hashes = 0;
  if (output_file_size > 0 && std::strcmp(options_->build_id(), "tree") == 0 && chunk_size != 0 &&
      static_cast<uint64_t>(output_file_size) >= options_->build_id_min_file_size_for_treehash()) {
    const size_t num_hashes = (static_cast<uint64_t>(output_file_size) - 1) / chunk_size + 1;
    size_of_hashes = num_hashes * 16;
    array_of_hashes = new unsigned char[size_of_hashes];
    // The chunks go in groups as wide as the vector unit; the last, shorter
    // chunk (if any) shares its group's lanes while it lasts.
    const size_t groups = (num_hashes + Hash_task::chunks_at_once - 1) / Hash_task::chunks_at_once;
    post_hash_tasks_blocker->add_blockers(static_cast<int>(groups));
    for (size_t i = 0; i < num_hashes; i += Hash_task::chunks_at_once) {
      const size_t count = std::min(Hash_task::chunks_at_once, num_hashes - i);
      const off_t start = static_cast<off_t>(i * chunk_size);
      const off_t last_start = start + static_cast<off_t>((count - 1) * chunk_size);
      const off_t last_size =
          std::min(static_cast<off_t>(chunk_size), output_file_size - last_start);
      workqueue->queue(new Hash_task(of_, start, static_cast<off_t>(chunk_size), count, last_size,
                                     array_of_hashes + 16 * i, post_hash_tasks_blocker));
    }
  }
  workqueue->queue(new Task_function(
      new Close_task_runner(options_, layout_, of_, array_of_hashes, size_of_hashes),
      post_hash_tasks_blocker, "Task_function Close_task_runner"));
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

unsigned int Free_list::num_lists = 0;
unsigned int Free_list::num_nodes = 0;
unsigned int Free_list::num_removes = 0;
unsigned int Free_list::num_last_splits = 0;
unsigned int Free_list::num_remove_visits = 0;
unsigned int Free_list::num_allocates = 0;
unsigned int Free_list::num_allocate_visits = 0;

void Free_list::init(off_t len, bool extend) {
  blocks_.assign(1, Block());
  groups_valid_ = false;
  blocks_[0].nodes.push_back(Free_list_node(0, len));
  blocks_[0].widest = blocks_[0].widest_aligned = len;
  extend_ = extend;
  length_ = len;
  ++num_lists;
  ++num_nodes;
}

Free_list::Node_list Free_list::nodes() const {
  Node_list out;
  for (const Block &block : blocks_) out.insert(out.end(), block.nodes.begin(), block.nodes.end());
  return out;
}

bool Free_list::find(off_t end, size_t *b, size_t *i) const {
  // The ranges are sorted, disjoint and never empty, so their ends rise:
  // a range before the first ending at or past end is too short, and every
  // later one starts past the start.
  const auto block = std::lower_bound(
      blocks_.begin(), blocks_.end(), end,
      [](const Block &bl, off_t e) { return bl.nodes.back().end_ < e; });
  if (block == blocks_.end()) return false;
  const auto node = std::lower_bound(
      block->nodes.begin(), block->nodes.end(), end,
      [](const Free_list_node &n, off_t e) { return n.end_ < e; });
  *b = static_cast<size_t>(block - blocks_.begin());
  *i = static_cast<size_t>(node - block->nodes.begin());
  return true;
}

bool Free_list::is_free(off_t start, off_t end) const {
  if (extend_ && start >= length_) return true;
  size_t b, i;
  if (!find(end, &b, &i)) return false;
  const Free_list_node &n = blocks_[b].nodes[i];
  return n.start_ <= start && end <= n.end_;
}

void Free_list::take(size_t b, size_t i, off_t start, off_t end, off_t slack) {
  Node_list &nodes = blocks_[b].nodes;
  Free_list_node &p = nodes[i];
  if (p.start_ + slack >= start && p.end_ <= end + slack) {
    nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
  } else if (p.start_ + slack >= start) {
    p.start_ = end;
  } else if (p.end_ <= end + slack) {
    p.end_ = start;
  } else if (i + 1 == nodes.size()) {
    // The last range splits, as an update marks its kept sections in
    // order: the rest goes after it, with nothing to move.
    const Free_list_node after(end, p.end_);
    p.end_ = start;
    nodes.push_back(after);
    ++num_nodes;
  } else {
    const Free_list_node before(p.start_, start);
    p.start_ = end;
    nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(i), before);
    ++num_nodes;
  }
  update_block(b);
}

void Free_list::update_block(size_t b) {
  Block &block = blocks_[b];
  if (block.nodes.empty()) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
    groups_valid_ = false;
    return;
  }
  // Ranges only shrink or split here, so the widest stays an upper bound
  // for both halves; an allocation that walks a block without a fit makes
  // it exact again.
  if (block.nodes.size() > 2 * block_nodes) {
    // The last block grows at its end as an update marks its kept sections
    // in order: it stays full and the new one starts with what is past, in
    // room for a whole block, so that the memory taken is about what the
    // ranges need.  Elsewhere the block is halved.
    const bool last = b + 1 == blocks_.size();
    const size_t keep = last ? 2 * block_nodes : block_nodes;
    Block second;
    second.nodes.reserve(2 * block_nodes + 1);
    second.nodes.assign(block.nodes.begin() + static_cast<std::ptrdiff_t>(keep), block.nodes.end());
    second.widest = block.widest;
    second.widest_aligned = block.widest_aligned;
    block.nodes.erase(block.nodes.begin() + static_cast<std::ptrdiff_t>(keep), block.nodes.end());
    // A full block left behind by the growing end keeps its gaps from now
    // on: its bounds are made exact once, so that allocations skip it
    // instead of walking it first.
    if (last) make_exact(&block);
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(second));
    groups_valid_ = false;
  }
}

void Free_list::split_into_new_block(off_t start, off_t end) {
  Block &full = blocks_.back();
  Free_list_node &p = full.nodes.back();
  Block next;
  next.nodes.reserve(2 * block_nodes + 1);
  next.nodes.emplace_back(end, p.end_);
  next.widest = full.widest;
  next.widest_aligned = full.widest_aligned;
  p.end_ = start;
  make_exact(&full);
  blocks_.push_back(std::move(next));
  groups_valid_ = false;
}

void Free_list::make_groups() {
  groups_.resize((blocks_.size() + group_blocks - 1) / group_blocks);
  for (size_t g = 0; g < groups_.size(); ++g) update_group(g * group_blocks);
  groups_valid_ = true;
}

void Free_list::update_group(size_t b) {
  const size_t first = b - b % group_blocks;
  const size_t end = std::min(blocks_.size(), first + group_blocks);
  Group &g = groups_[first / group_blocks];
  g = Group();
  for (size_t k = first; k < end; ++k) {
    g.widest = std::max(g.widest, blocks_[k].widest);
    g.widest_aligned = std::max(g.widest_aligned, blocks_[k].widest_aligned);
  }
}

void Free_list::make_exact(Block *block) {
  // In locals; what a range holds from its first 16-aligned byte on is
  // taken as negative where it holds nothing, which a bound from 0 on
  // passes over as aligned_length's 0 would.
  off_t widest = 0, widest_aligned = 0;
  for (const Free_list_node &n : block->nodes) {
    const off_t len = n.end_ - n.start_;
    const off_t aligned = n.end_ - ((n.start_ + 15) & ~off_t{15});
    widest = len > widest ? len : widest;
    widest_aligned = aligned > widest_aligned ? aligned : widest_aligned;
  }
  block->widest = widest;
  block->widest_aligned = widest_aligned;
}

off_t Free_list::aligned_length(const Free_list_node &n) {
  const off_t start = static_cast<off_t>(align_address(static_cast<uint64_t>(n.start_), 16));
  return start < n.end_ ? n.end_ - start : 0;
}

void Free_list::remove_other(off_t start, off_t end) {
  if (start == end) return;
  mandrel_assert(start < end);
  ++num_removes;
  ++num_remove_visits;
  // The kept sections of an update come mostly in the order of their
  // offsets, each out of the last range: that one is tried first.
  size_t b = blocks_.size() - 1, i;
  if (!blocks_.empty() && blocks_[b].nodes.back().start_ <= start &&
      end <= blocks_[b].nodes.back().end_) {
    Free_list_node &p = blocks_[b].nodes.back();
    // A section at the start of the range, well before its end, moves the
    // start (the split remove makes itself).
    if (p.end_ > end + fuzz && p.start_ + fuzz >= start) {
      p.start_ = end;
      return;
    }
    take(b, blocks_[b].nodes.size() - 1, start, end, fuzz);
    return;
  }
  if (find(end, &b, &i) && blocks_[b].nodes[i].start_ <= start) {
    take(b, i, start, end, fuzz);
    return;
  }
  mandrel_debug(DEBUG_INCREMENTAL, "Free_list::remove(%d,%d) not found", static_cast<int>(start),
                static_cast<int>(end));
}

namespace {

off_t align_offset(off_t off, uint64_t align) {
  if (align <= 1) return off;
  const uint64_t a = static_cast<uint64_t>(off) + align - 1;
  return static_cast<off_t>(a - a % align);
}

}  // namespace

off_t Free_list::allocate(off_t len, uint64_t align, off_t minoff) {
  mandrel_debug(DEBUG_INCREMENTAL, "Free_list::allocate(%08lx, %d, %08lx)",
                static_cast<long>(len), static_cast<int>(align), static_cast<long>(minoff));
  if (len == 0) return align_offset(minoff, align);
  ++num_allocates;
  // With a smallest hole to keep, no fragment may be dropped either.
  const off_t slack = min_hole_ > 0 ? 0 : fuzz;
  // The first range that holds the bytes, aligned and at or past minoff;
  // a range shorter than len cannot, unless it is the last and may grow.
  const bool aligned = align >= 16 && (align & (align - 1)) == 0;
  const off_t Block::*const bound = aligned ? &Block::widest_aligned : &Block::widest;
  const off_t Group::*const group_bound = aligned ? &Group::widest_aligned : &Group::widest;
  if (!groups_valid_) make_groups();
  // Every block but the last of a list that may grow is passed over, a
  // group at a time and then one by one, while its bound says that nothing
  // fits.
  const size_t count = blocks_.size();
  const size_t skippable = extend_ && count != 0 ? count - 1 : count;
  for (size_t b = 0; b < count; ++b) {
    while (b < skippable) {
      const size_t group_end = std::min(skippable, (b / group_blocks + 1) * group_blocks);
      if (b % group_blocks == 0 && group_end == b + group_blocks &&
          groups_[b / group_blocks].*group_bound < len) {
        b = group_end;
        continue;
      }
      while (b < group_end && blocks_[b].*bound < len) ++b;
      if (b < group_end) break;
    }
    if (b == count) break;
    Block &block = blocks_[b];
    Node_list &nodes = block.nodes;
    // Only the last range of a list that may grow can hold more than its
    // length.
    const size_t n = nodes.size();
    const size_t growing = extend_ && b + 1 == count ? n - 1 : n;
    for (size_t i = 0; i < n; ++i) {
      Free_list_node &p = nodes[i];
      const bool grows = i == growing && p.end_ == length_;
      if (p.end_ - p.start_ < len && !grows) continue;
      const off_t start = align_offset(std::max(p.start_, minoff), align);
      const off_t end = start + len;
      if (end > p.end_ && grows) {
        length_ = end;
        p.end_ = end;
        block.widest = std::max(block.widest, end - p.start_);
        block.widest_aligned = std::max(block.widest_aligned, aligned_length(p));
      }
      if (end != p.end_ && end > p.end_ - min_hole_) continue;
      num_allocate_visits += static_cast<unsigned int>(i + 1);
      take(b, i, start, end, slack);
      return start;
    }
    // Nothing here fits: the block's bounds are made exact.
    num_allocate_visits += static_cast<unsigned int>(n);
    make_exact(&block);
    update_group(b);
  }
  if (!extend_) return -1;
  const off_t start = align_offset(length_, align);
  length_ = start + len;
  return start;
}

void Free_list::dump() {
  mandrel_info("Free list:\n     start      end   length\n");
  for (const Free_list_node &n : nodes())
    mandrel_info("  %08lx %08lx %08lx", static_cast<long>(n.start_), static_cast<long>(n.end_),
                 static_cast<long>(n.end_ - n.start_));
}

void Free_list::print_stats() {
  std::fprintf(stderr, "%s: total free lists: %u\n", program_name, num_lists);
  std::fprintf(stderr, "%s: total free list nodes: %u\n", program_name,
               num_nodes + num_last_splits);
  std::fprintf(stderr, "%s: calls to Free_list::remove: %u\n", program_name,
               num_removes + num_last_splits);
  std::fprintf(stderr, "%s: nodes visited: %u\n", program_name,
               num_remove_visits + num_last_splits);
  std::fprintf(stderr, "%s: calls to Free_list::allocate: %u\n", program_name, num_allocates);
  std::fprintf(stderr, "%s: nodes visited: %u\n", program_name, num_allocate_visits);
}

}  // namespace mandrel
