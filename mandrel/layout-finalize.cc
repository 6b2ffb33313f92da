// Finalisation of the layout: local and section symbols, the relaxation
// pass, offsets and indexes of the sections outside segments, the symbol
// tables, the incremental-link sections and the section headers.
#include "mandrel/layout.h"

#include <algorithm>
#include <cstring>

#include "mandrel/incremental.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"

namespace mandrel {

using namespace vadeda;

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
  const uint64_t abi_page = abi_pagesize();
  headers_segment_ = nullptr;
  Output_segment *load_seg = nullptr;
  if (!options.relocatable()) load_seg = find_first_load_seg(target);
  if (options.oformat_enum() != General_options::OBJECT_FORMAT_ELF) load_seg = nullptr;
  // The headers begin the file and the loader reads them in memory, so
  // they start the first load segment.  When that segment is not the one
  // that can hold them (a segment placed by an address option sorts
  // first), or -Ttext puts it where offset 0 cannot be, they get a load
  // segment of their own just below the first one.
  bool headers_alone = false;
  uint64_t first_address = 0;
  if (load_seg != nullptr) {
    Output_segment *first = load_seg;
    for (Output_segment *seg : segment_list_)
      if (seg->type() == PT_LOAD && segment_precedes(seg, first)) first = seg;
    if (target->isolate_execinstr()) {
      // Isolated code may sort first; the headers then stay out of memory.
      if (first != load_seg) {
        load_seg = nullptr;
        phdr_seg = nullptr;
      }
    } else if (first != load_seg) {
      headers_alone = true;
      first_address = first->are_addresses_set() ? first->paddr() : start_address(target);
    } else if (options.user_set_Ttext() && !load_seg->are_addresses_set() &&
               options.Ttext() % header_alignment(load_seg) != 0) {
      headers_alone = true;
      first_address = options.Ttext();
    }
  }
  mandrel_assert(phdr_seg == nullptr || load_seg != nullptr);

  off_t header_gap = 0;
  if (load_seg != nullptr && (headers_alone || load_seg->are_addresses_set())) {
    if (headers_alone) {
      load_seg = make_output_segment(PT_LOAD, PF_R);
      headers_segment_ = load_seg;
    } else {
      first_address = load_seg->paddr();
    }
    file_header->finalize_data_size();
    segment_headers->finalize_data_size();
    const uint64_t sizeof_headers =
        static_cast<uint64_t>(file_header->data_size() + segment_headers->data_size());
    // A segment of their own needs only the page; one the headers share
    // keeps offset 0 congruent to its address modulo what it aligns by.
    // The loader of a position-independent output aligns the lowest
    // segment by the largest alignment of any, so the headers' address
    // keeps that alignment there.
    uint64_t align = headers_alone ? abi_page : header_alignment(load_seg);
    if (options.output_is_position_independent())
      for (const Output_segment *seg : segment_list_)
        if (seg->type() == PT_LOAD) align = std::max(align, header_alignment(seg));
    // Headers of their own end below the first segment's page: a page
    // both shared would be mapped twice, from places of the file that
    // differ when that segment aligns its offset beyond the page.
    const uint64_t below = headers_alone ? first_address & ~(abi_page - 1) : first_address;
    const uint64_t header_addr = (below - sizeof_headers) & ~(align - 1);
    // A program loaded at its own addresses cannot map its headers at 0.
    if (below < sizeof_headers ||
        (headers_alone && header_addr == 0 && !options.output_is_position_independent()) ||
        (!headers_alone && first_address - header_addr > load_seg->vaddr())) {
      mandrel_error("no room below address 0x%llx for the file and program headers",
                    static_cast<unsigned long long>(first_address));
      if (headers_alone) load_seg->set_addresses(0, 0);
      load_seg = nullptr;
      phdr_seg = nullptr;
    } else if (headers_alone) {
      load_seg->set_addresses(header_addr, header_addr);
    } else {
      const uint64_t shift = first_address - header_addr;
      load_seg->set_addresses(load_seg->vaddr() - shift, first_address - shift);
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
    off = static_cast<off_t>(
        align_address(static_cast<uint64_t>(off), file_alignment(os->addralign())));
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
  Output_section_order order = parameters->target().own_section_order(name);
  if (order == ORDER_INVALID)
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
  off = static_cast<off_t>(
      align_address(static_cast<uint64_t>(off), file_alignment(od->addralign())));
  place(off);
  if (incremental_base_ == nullptr) return off;
  // Its size is known now: it goes into the first free range of the base
  // file, at or after off, that holds it.
  const off_t at = free_list_.allocate(od->data_size(), file_alignment(od->addralign()), off);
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

}  // namespace mandrel
