// Output data: the kinds of it that are not sections of their own, the ELF
// headers, relocation sections and the global offset table.
#include "mandrel/output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mandrel/descriptors.h"
#include "mandrel/dynobj.h"
#include "mandrel/incremental.h"
#include "mandrel/layout.h"
#include "mandrel/merge.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/reloc.h"
#include "mandrel/stringpool.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"
#include "vadeda/vadeda_file.h"

namespace mandrel {

using namespace vadeda;

// Output_data.

bool Output_data::allocated_sizes_are_fixed_ = false;

Output_data::~Output_data() = default;

void Output_data::set_final_data_size() { mandrel_unreachable(); }
uint64_t Output_data::do_load_address() const { mandrel_unreachable(); }
unsigned int Output_data::do_out_shndx() const { mandrel_unreachable(); }
void Output_data::do_set_out_shndx(unsigned int) { mandrel_unreachable(); }
void Output_data::do_set_tls_offset(uint64_t) { mandrel_unreachable(); }
uint64_t Output_data::do_tls_offset() const { mandrel_unreachable(); }
void Output_data::do_print_to_mapfile(Mapfile *) const { mandrel_unreachable(); }

int Output_data::default_alignment() {
  return default_alignment_for_size(parameters->target().get_size());
}

int Output_data::default_alignment_for_size(int size) {
  if (size == 32) return 4;
  if (size == 64) return 8;
  mandrel_unreachable();
}

// Output_section_data.

void Output_section_data::set_output_section(Output_section *os) {
  mandrel_assert(output_section_ == nullptr);
  output_section_ = os;
  do_adjust_output_section(os);
}

void Output_section_data::set_addralign(uint64_t addralign) {
  addralign_ = addralign;
  if (output_section_ != nullptr && output_section_->addralign() < addralign)
    output_section_->set_addralign(addralign);
}

unsigned int Output_section_data::do_out_shndx() const {
  mandrel_assert(output_section_ != nullptr);
  return output_section_->out_shndx();
}

bool Output_section_data::do_add_input_section(Relobj *, unsigned int) { mandrel_unreachable(); }
void Output_section_data::do_write_to_buffer(unsigned char *) { mandrel_unreachable(); }
void Output_section_data::do_print_merge_stats(const char *) { mandrel_unreachable(); }

void Output_section_data_build::set_final_data_size() {
  mandrel_assert(!is_data_size_valid() && !is_data_size_fixed());
  set_data_size(current_data_size_for_child());
}

// The simple kinds.

void Output_data_const::do_write(Output_file *of) {
  of->write(offset(), data_.data(), data_.size());
}

void Output_data_const::do_write_to_buffer(unsigned char *buffer) {
  if (!data_.empty()) std::memcpy(buffer, data_.data(), data_.size());
}

void Output_data_code_fill::do_write(Output_file *of) {
  const std::string fill = parameters->target().code_fill(static_cast<size_t>(data_size()));
  of->write(offset(), fill.data(), fill.size());
}

void Output_data_code_fill::do_write_to_buffer(unsigned char *buffer) {
  const std::string fill = parameters->target().code_fill(static_cast<size_t>(data_size()));
  if (!fill.empty()) std::memcpy(buffer, fill.data(), fill.size());
}

void Output_data_const_buffer::do_write(Output_file *of) {
  of->write(offset(), p_, static_cast<size_t>(data_size()));
}

void Output_data_const_buffer::do_write_to_buffer(unsigned char *buffer) {
  if (data_size() > 0) std::memcpy(buffer, p_, static_cast<size_t>(data_size()));
}

void Output_data_strtab::set_final_data_size() {
  strtab_->set_string_offsets();
  const size_t size = strtab_->get_strtab_size();
  mandrel_assert(size != 0);
  set_data_size(static_cast<off_t>(size));
}

void Output_data_strtab::do_write(Output_file *of) {
  const off_t size = data_size();
  // An update's output starts as a copy of its base: a table that is still
  // the base's, at the base's place, is there already.
  if (strtab_->is_following() && strtab_->followed_file_offset() == offset()) return;
  strtab_->write_to_buffer(of->get_output_view(offset(), size), static_cast<size_t>(size));
}

void Output_data_strtab::do_write_to_buffer(unsigned char *buffer) {
  strtab_->write_to_buffer(buffer, static_cast<size_t>(data_size()));
}

// Output_file_header.

Output_file_header::Output_file_header(const Target *target, const Symbol_table *symtab,
                                       const Output_data *segment_header)
    : target_(target), symtab_(symtab), segment_header_(segment_header) {
  set_initial_data_size(target->get_size() == 32 ? Elf_sizes<32>::ehdr_size
                                                 : Elf_sizes<64>::ehdr_size,
                        false);
}

void Output_file_header::set_final_data_size() {
  set_data_size(target_->get_size() == 32 ? Elf_sizes<32>::ehdr_size : Elf_sizes<64>::ehdr_size);
}

void Output_file_header::do_write(Output_file *of) {
  mandrel_assert(offset() == 0);
  switch (parameters->size_and_endianness()) {
    case Parameters::TARGET_32_LITTLE: do_sized_write<32, false>(of); break;
    case Parameters::TARGET_32_BIG: do_sized_write<32, true>(of); break;
    case Parameters::TARGET_64_LITTLE: do_sized_write<64, false>(of); break;
    case Parameters::TARGET_64_BIG: do_sized_write<64, true>(of); break;
    default: mandrel_unreachable();
  }
}

template <int size, bool big_endian>
void Output_file_header::do_sized_write(Output_file *of) {
  const int ehdr_size = Elf_sizes<size>::ehdr_size;
  unsigned char *view = of->get_output_view(0, ehdr_size);
  std::memset(view, 0, ehdr_size);
  view[EI_MAG0] = ELFMAG0;
  view[EI_MAG1] = ELFMAG1;
  view[EI_MAG2] = ELFMAG2;
  view[EI_MAG3] = ELFMAG3;
  view[EI_CLASS] = size == 32 ? ELFCLASS32 : ELFCLASS64;
  view[EI_DATA] = big_endian ? ELFDATA2MSB : ELFDATA2LSB;
  view[EI_VERSION] = EV_CURRENT;

  Ehdr_write<size, big_endian> oehdr(view);
  const General_options &options = parameters->options();
  Elf_Half e_type;
  if (options.relocatable())
    e_type = ET_REL;
  else if (options.output_is_position_independent())
    e_type = ET_DYN;
  else
    e_type = ET_EXEC;
  oehdr.put_e_type(e_type);
  oehdr.put_e_machine(target_->machine_code());
  oehdr.put_e_version(EV_CURRENT);
  oehdr.put_e_entry(entry<size>());
  if (segment_header_ == nullptr)
    oehdr.put_e_phoff(0);
  else
    oehdr.put_e_phoff(static_cast<uint64_t>(segment_header_->offset()));
  oehdr.put_e_shoff(static_cast<uint64_t>(section_header_->offset()));
  oehdr.put_e_flags(target_->processor_specific_flags());
  oehdr.put_e_ehsize(ehdr_size);
  if (segment_header_ == nullptr) {
    oehdr.put_e_phentsize(0);
    oehdr.put_e_phnum(0);
  } else {
    oehdr.put_e_phentsize(Elf_sizes<size>::phdr_size);
    const off_t phnum = segment_header_->data_size() / Elf_sizes<size>::phdr_size;
    oehdr.put_e_phnum(static_cast<Elf_Half>(std::min<off_t>(phnum, 0xffff)));
  }
  oehdr.put_e_shentsize(Elf_sizes<size>::shdr_size);
  const off_t shnum = section_header_->data_size() / Elf_sizes<size>::shdr_size;
  oehdr.put_e_shnum(shnum < SHN_LORESERVE ? static_cast<Elf_Half>(shnum) : 0);
  const unsigned int shstrndx = shstrtab_->out_shndx();
  oehdr.put_e_shstrndx(shstrndx < SHN_LORESERVE ? static_cast<Elf_Half>(shstrndx)
                                                : static_cast<Elf_Half>(SHN_XINDEX));
  // The target's own adjustment: the OS ABI byte when it has one.
  if (target_->osabi() != ELFOSABI_NONE) view[EI_OSABI] = target_->osabi();
  target_->adjust_elf_header(view, ehdr_size);
}

template <int size>
uint64_t Output_file_header::entry() {
  const General_options &options = parameters->options();
  const bool should_issue_warning =
      options.entry() != nullptr && !options.relocatable() && !options.shared();
  const char *entry = parameters->entry();
  if (entry == nullptr) return 0;
  Symbol *sym = symtab_->lookup(entry);
  if (sym != nullptr) {
    const Sized_symbol<size> *ssym = static_cast<const Sized_symbol<size> *>(sym);
    if (!ssym->is_defined() && should_issue_warning)
      mandrel_warning("entry symbol '%s' exists but is not defined", entry);
    return ssym->value();
  }
  // A number in place of a name is the address itself.
  char *endptr;
  errno = 0;
  const unsigned long long value = std::strtoull(entry, &endptr, 0);
  if (*entry != '\0' && *endptr == '\0' && errno == 0) {
    return size == 32 ? static_cast<uint32_t>(value) : static_cast<uint64_t>(value);
  }
  // An update on the fast path enters the symbol only where a changed
  // object names it; otherwise its definition stayed where it was.
  if (const Incremental_binary *base = symtab_->fast_path_base()) return base->base_entry_address();
  if (should_issue_warning) mandrel_warning("cannot find entry symbol '%s'", entry);
  return 0;
}

// Output_segment_headers.

Output_segment_headers::Output_segment_headers(const Segment_list &segment_list)
    : segment_list_(segment_list) {
  set_current_data_size_for_child(do_size());
}

off_t Output_segment_headers::do_size() const {
  const int size = parameters->target().get_size();
  const int phdr_size = size == 32 ? Elf_sizes<32>::phdr_size : Elf_sizes<64>::phdr_size;
  return static_cast<off_t>(segment_list_.size()) * phdr_size;
}

void Output_segment_headers::do_write(Output_file *of) {
  switch (parameters->size_and_endianness()) {
    case Parameters::TARGET_32_LITTLE: do_sized_write<32, false>(of); break;
    case Parameters::TARGET_32_BIG: do_sized_write<32, true>(of); break;
    case Parameters::TARGET_64_LITTLE: do_sized_write<64, false>(of); break;
    case Parameters::TARGET_64_BIG: do_sized_write<64, true>(of); break;
    default: mandrel_unreachable();
  }
}

template <int size, bool big_endian>
void Output_segment_headers::do_sized_write(Output_file *of) {
  const int phdr_size = Elf_sizes<size>::phdr_size;
  const off_t all_phdrs_size = static_cast<off_t>(segment_list_.size()) * phdr_size;
  mandrel_assert(all_phdrs_size == data_size());
  unsigned char *view = of->get_output_view(offset(), all_phdrs_size);
  unsigned char *v = view;
  for (Output_segment *seg : segment_list_) {
    seg->write_header<size, big_endian>(v);
    v += phdr_size;
  }
  mandrel_assert(v - view == all_phdrs_size);
}

// Output_section_headers.

Output_section_headers::Output_section_headers(const Layout *layout,
                                               const Segment_list *segment_list,
                                               const Section_list *section_list,
                                               const Section_list *unattached_section_list,
                                               const Stringpool *secnamepool,
                                               const Output_section *shstrtab_section)
    : layout_(layout), segment_list_(segment_list), section_list_(section_list),
      unattached_section_list_(unattached_section_list), secnamepool_(secnamepool),
      shstrtab_section_(shstrtab_section) {
  set_current_data_size_for_child(do_size());
}

off_t Output_section_headers::do_size() const {
  off_t count = 1;
  if (!parameters->options().relocatable()) {
    for (const Output_segment *seg : *segment_list_)
      if (seg->type() == PT_LOAD) count += seg->output_section_count();
  } else {
    for (const Output_section *os : *section_list_)
      if ((os->flags() & SHF_ALLOC) != 0) ++count;
  }
  count += static_cast<off_t>(unattached_section_list_->size());
  const int size = parameters->target().get_size();
  const int shdr_size = size == 32 ? Elf_sizes<32>::shdr_size : Elf_sizes<64>::shdr_size;
  return count * shdr_size;
}

void Output_section_headers::do_write(Output_file *of) {
  switch (parameters->size_and_endianness()) {
    case Parameters::TARGET_32_LITTLE: do_sized_write<32, false>(of); break;
    case Parameters::TARGET_32_BIG: do_sized_write<32, true>(of); break;
    case Parameters::TARGET_64_LITTLE: do_sized_write<64, false>(of); break;
    case Parameters::TARGET_64_BIG: do_sized_write<64, true>(of); break;
    default: mandrel_unreachable();
  }
}

template <int size, bool big_endian>
void Output_section_headers::do_sized_write(Output_file *of) {
  const off_t all_shdrs_size = data_size();
  unsigned char *view = of->get_output_view(offset(), all_shdrs_size);
  const int shdr_size = Elf_sizes<size>::shdr_size;
  std::memset(view, 0, shdr_size);
  {
    Shdr_write<size, big_endian> oshdr(view);
    const off_t shnum = all_shdrs_size / shdr_size;
    oshdr.put_sh_size(shnum >= SHN_LORESERVE ? static_cast<uint64_t>(shnum) : 0);
    const unsigned int shstrndx = shstrtab_section_->out_shndx();
    oshdr.put_sh_link(shstrndx >= SHN_LORESERVE ? shstrndx : 0);
    const size_t segcount = segment_list_->size();
    oshdr.put_sh_info(segcount >= 0xffff ? static_cast<Elf_Word>(segcount) : 0);
  }
  unsigned char *v = view + shdr_size;
  unsigned int shndx = 1;
  auto write_one = [&](const Output_section *os) {
    mandrel_assert(os->out_shndx() == shndx);
    os->write_header<size, big_endian>(layout_, secnamepool_, v);
    v += shdr_size;
    ++shndx;
  };
  if (!parameters->options().relocatable()) {
    for (const Output_segment *seg : *segment_list_)
      if (seg->type() == PT_LOAD) seg->for_each_section(write_one);
  } else {
    for (const Output_section *os : *section_list_)
      if ((os->flags() & SHF_ALLOC) != 0 || os->type() == SHT_GROUP) write_one(os);
  }
  for (const Output_section *os : *unattached_section_list_) {
    if (parameters->options().relocatable() && os->type() == SHT_GROUP) continue;
    write_one(os);
  }
  mandrel_assert(v - view == all_shdrs_size);
}

// The instances.

template uint64_t Output_file_header::entry<32>();
template uint64_t Output_file_header::entry<64>();

// Output relocation records.

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(
    Symbol *gsym, unsigned int type, Output_data *od, Address address, Addend addend,
    bool is_relative, bool is_symbolless, bool use_plt_offset)
    : address_(address), local_sym_index_(GSYM_CODE), type_(type), is_relative_(is_relative),
      is_symbolless_(is_symbolless), is_section_symbol_(false), use_plt_offset_(use_plt_offset),
      shndx_(INVALID_CODE), addend_(addend) {
  mandrel_assert(type < (1u << 28));
  u1_.gsym = gsym;
  u2_.od = od;
  if (dynamic) set_needs_dynsym_index();
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(
    Symbol *gsym, unsigned int type, Relobj_type *relobj, unsigned int shndx, Address address,
    Addend addend, bool is_relative, bool is_symbolless, bool use_plt_offset)
    : address_(address), local_sym_index_(GSYM_CODE), type_(type), is_relative_(is_relative),
      is_symbolless_(is_symbolless), is_section_symbol_(false), use_plt_offset_(use_plt_offset),
      shndx_(shndx), addend_(addend) {
  mandrel_assert(type < (1u << 28) && shndx != INVALID_CODE);
  u1_.gsym = gsym;
  u2_.relobj = relobj;
  if (dynamic) set_needs_dynsym_index();
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(
    Relobj_type *relobj, unsigned int local_sym_index, unsigned int type, Output_data *od,
    Address address, Addend addend, bool is_relative, bool is_symbolless,
    bool is_section_symbol, bool use_plt_offset)
    : address_(address), local_sym_index_(local_sym_index), type_(type),
      is_relative_(is_relative), is_symbolless_(is_symbolless),
      is_section_symbol_(is_section_symbol), use_plt_offset_(use_plt_offset),
      shndx_(INVALID_CODE), addend_(addend) {
  mandrel_assert(type < (1u << 28));
  mandrel_assert(local_sym_index != GSYM_CODE && local_sym_index != INVALID_CODE);
  u1_.relobj = relobj;
  u2_.od = od;
  if (dynamic) set_needs_dynsym_index();
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(
    Relobj_type *relobj, unsigned int local_sym_index, unsigned int type, unsigned int shndx,
    Address address, Addend addend, bool is_relative, bool is_symbolless,
    bool is_section_symbol, bool use_plt_offset)
    : address_(address), local_sym_index_(local_sym_index), type_(type),
      is_relative_(is_relative), is_symbolless_(is_symbolless),
      is_section_symbol_(is_section_symbol), use_plt_offset_(use_plt_offset), shndx_(shndx),
      addend_(addend) {
  mandrel_assert(type < (1u << 28) && shndx != INVALID_CODE);
  mandrel_assert(local_sym_index != GSYM_CODE && local_sym_index != INVALID_CODE);
  u1_.relobj = relobj;
  u2_.relobj = relobj;
  if (dynamic) set_needs_dynsym_index();
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(Output_section *os,
                                                               unsigned int type,
                                                               Output_data *od, Address address,
                                                               Addend addend, bool is_relative)
    : address_(address), local_sym_index_(SECTION_CODE), type_(type), is_relative_(is_relative),
      is_symbolless_(is_relative), is_section_symbol_(true), use_plt_offset_(false),
      shndx_(INVALID_CODE), addend_(addend) {
  mandrel_assert(type < (1u << 28));
  u1_.os = os;
  u2_.od = od;
  if (dynamic)
    set_needs_dynsym_index();
  else
    os->set_needs_symtab_index();
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(
    Output_section *os, unsigned int type, Relobj_type *relobj, unsigned int shndx,
    Address address, Addend addend, bool is_relative)
    : address_(address), local_sym_index_(SECTION_CODE), type_(type), is_relative_(is_relative),
      is_symbolless_(is_relative), is_section_symbol_(true), use_plt_offset_(false),
      shndx_(shndx), addend_(addend) {
  mandrel_assert(type < (1u << 28) && shndx != INVALID_CODE);
  u1_.os = os;
  u2_.relobj = relobj;
  if (dynamic)
    set_needs_dynsym_index();
  else
    os->set_needs_symtab_index();
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(unsigned int type,
                                                               Output_data *od, Address address,
                                                               Addend addend, bool is_relative)
    : address_(address), local_sym_index_(0), type_(type), is_relative_(is_relative),
      is_symbolless_(false), is_section_symbol_(false), use_plt_offset_(false),
      shndx_(INVALID_CODE), addend_(addend) {
  mandrel_assert(type < (1u << 28));
  u1_.gsym = nullptr;
  u2_.od = od;
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(unsigned int type,
                                                               Relobj_type *relobj,
                                                               unsigned int shndx,
                                                               Address address, Addend addend,
                                                               bool is_relative)
    : address_(address), local_sym_index_(0), type_(type), is_relative_(is_relative),
      is_symbolless_(false), is_section_symbol_(false), use_plt_offset_(false), shndx_(shndx),
      addend_(addend) {
  mandrel_assert(type < (1u << 28) && shndx != INVALID_CODE);
  u1_.gsym = nullptr;
  u2_.relobj = relobj;
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(unsigned int type, void *arg,
                                                               Output_data *od, Address address,
                                                               Addend addend)
    : address_(address), local_sym_index_(TARGET_CODE), type_(type), is_relative_(false),
      is_symbolless_(false), is_section_symbol_(false), use_plt_offset_(false),
      shndx_(INVALID_CODE), addend_(addend) {
  mandrel_assert(type < (1u << 28));
  u1_.arg = arg;
  u2_.od = od;
}

template <int sh_type, bool dynamic, int size, bool big_endian>
Output_reloc<sh_type, dynamic, size, big_endian>::Output_reloc(unsigned int type, void *arg,
                                                               Relobj_type *relobj,
                                                               unsigned int shndx,
                                                               Address address, Addend addend)
    : address_(address), local_sym_index_(TARGET_CODE), type_(type), is_relative_(false),
      is_symbolless_(false), is_section_symbol_(false), use_plt_offset_(false), shndx_(shndx),
      addend_(addend) {
  mandrel_assert(type < (1u << 28) && shndx != INVALID_CODE);
  u1_.arg = arg;
  u2_.relobj = relobj;
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_reloc<sh_type, dynamic, size, big_endian>::set_needs_dynsym_index() {
  if (is_symbolless_) return;
  switch (local_sym_index_) {
    case 0:
    case TARGET_CODE:
      return;
    case INVALID_CODE:
      mandrel_unreachable();
    case GSYM_CODE:
      u1_.gsym->set_needs_dynsym_entry();
      return;
    case SECTION_CODE:
      u1_.os->set_needs_dynsym_index();
      return;
    default: {
      Relobj_type *relobj = u1_.relobj;
      mandrel_assert(relobj != nullptr);
      if (is_section_symbol_) {
        Output_section *os = relobj->output_section(local_sym_index_);
        mandrel_assert(os != nullptr);
        os->set_needs_dynsym_index();
      } else {
        static_cast<Sized_relobj_file<size, big_endian> *>(relobj)->set_needs_output_dynsym_entry(
            local_sym_index_);
      }
      return;
    }
  }
}

template <int sh_type, bool dynamic, int size, bool big_endian>
unsigned int Output_reloc<sh_type, dynamic, size, big_endian>::get_symbol_index() const {
  if (is_symbolless_ || local_sym_index_ == 0) return 0;
  unsigned int index;
  switch (local_sym_index_) {
    case INVALID_CODE:
      mandrel_unreachable();
    case TARGET_CODE:
      index = parameters->target().reloc_symbol_index(u1_.arg, type_);
      break;
    case SECTION_CODE:
      index = dynamic ? u1_.os->dynsym_index() : u1_.os->symtab_index();
      break;
    case GSYM_CODE:
      if (u1_.gsym == nullptr)
        index = 0;
      else if (dynamic && u1_.gsym->is_hidden_reference_to_dynobj())
        // The link fails on it; the record names no symbol meanwhile.
        index = 0;
      else if (dynamic && !u1_.gsym->has_dynsym_index()) {
        // A symbol the module keeps to itself (hidden, or made local),
        // which no dynamic symbol names: the loader could not find it.
        // The scan has said why when it refused the relocation's type.
        if (parameters->errors()->error_count() == 0)
          mandrel_error("%s: dynamic relocation %u against '%s', which no dynamic symbol "
                        "names, cannot be made; recompile with -fPIC",
                        get_relobj() != nullptr ? get_relobj()->name().c_str() : "output",
                        type_, u1_.gsym->demangled_name().c_str());
        index = 0;
      } else
        index = dynamic ? u1_.gsym->dynsym_index() : u1_.gsym->symtab_index();
      break;
    default: {
      Relobj_type *relobj = u1_.relobj;
      mandrel_assert(relobj != nullptr);
      if (!is_section_symbol_) {
        auto *f = static_cast<Sized_relobj_file<size, big_endian> *>(relobj);
        index = dynamic ? f->dynsym_index(local_sym_index_) : f->symtab_index(local_sym_index_);
      } else {
        Output_section *os = relobj->output_section(local_sym_index_);
        mandrel_assert(os != nullptr);
        index = dynamic ? os->dynsym_index() : os->symtab_index();
      }
      break;
    }
  }
  mandrel_assert(index != -1U);
  return index;
}

template <int sh_type, bool dynamic, int size, bool big_endian>
typename Output_reloc<sh_type, dynamic, size, big_endian>::Address
Output_reloc<sh_type, dynamic, size, big_endian>::get_address() const {
  if (shndx_ == INVALID_CODE) {
    if (u2_.od == nullptr) return address_;
    return static_cast<Address>(u2_.od->address()) + address_;
  }
  Relobj_type *relobj = u2_.relobj;
  // A place that merging dropped (a duplicate exception-index entry, or a
  // whole section of them) has a dynamic relocation only when the scan
  // refused its type and went on: the link fails with that error, and the
  // record's place is moot.
  auto dropped = [] {
    mandrel_assert(parameters->errors()->error_count() > 0);
    return Address(0);
  };
  Output_section *os = relobj->output_section(shndx_);
  if (os == nullptr) return dropped();
  const Address off = relobj->get_output_section_offset(shndx_);
  if (off != Relobj_type::invalid_address)
    return static_cast<Address>(os->address()) + off + address_;
  const uint64_t a = os->output_address(relobj, shndx_, address_);
  if (a == ::mandrel::invalid_address) return dropped();
  return static_cast<Address>(a);
}

template <int sh_type, bool dynamic, int size, bool big_endian>
typename Output_reloc<sh_type, dynamic, size, big_endian>::Address
Output_reloc<sh_type, dynamic, size, big_endian>::symbol_value(Addend addend) const {
  if (local_sym_index_ == GSYM_CODE) {
    const Symbol *gsym = u1_.gsym;
    if (use_plt_offset_ && gsym->has_plt_offset())
      return static_cast<Address>(parameters->target().plt_address_for_global(gsym));
    return static_cast<const Sized_symbol<size> *>(gsym)->value() + addend;
  }
  if (local_sym_index_ == SECTION_CODE) {
    mandrel_assert(!use_plt_offset_);
    return static_cast<Address>(u1_.os->address()) + addend;
  }
  mandrel_assert(local_sym_index_ != 0 && local_sym_index_ != TARGET_CODE &&
                 local_sym_index_ != INVALID_CODE && !is_section_symbol_);
  Relobj_type *relobj = u1_.relobj;
  mandrel_assert(relobj != nullptr);
  if (use_plt_offset_)
    return static_cast<Address>(
        parameters->target().plt_address_for_local(relobj, local_sym_index_));
  return static_cast<Address>(relobj->local_symbol_value(local_sym_index_, addend));
}

template <int sh_type, bool dynamic, int size, bool big_endian>
typename Output_reloc<sh_type, dynamic, size, big_endian>::Address
Output_reloc<sh_type, dynamic, size, big_endian>::local_section_offset(Addend addend) const {
  mandrel_assert(is_local_section_symbol());
  Relobj_type *relobj = u1_.relobj;
  const unsigned int lsi = local_sym_index_;
  Output_section *os = relobj->output_section(lsi);
  mandrel_assert(os != nullptr);
  const Address off = relobj->get_output_section_offset(lsi);
  if (off != Relobj_type::invalid_address) return off + addend;
  // Merged contents: the place of the piece, relative to the output
  // section that the entry's symbol stands for.
  const uint64_t a = os->output_address(relobj, lsi, addend);
  mandrel_assert(a != ::mandrel::invalid_address);
  return static_cast<Address>(a - os->address());
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_reloc<sh_type, dynamic, size, big_endian>::write(unsigned char *pov) const {
  vadeda::Rela_write<size, big_endian> w(pov);
  w.put_r_offset(get_address());
  w.put_r_info(vadeda::elf_r_info<size>(get_symbol_index(), type_));
  if constexpr (sh_type == vadeda::SHT_RELA) {
    Addend addend = addend_;
    if (is_target_specific())
      addend = static_cast<Addend>(parameters->target().reloc_addend(u1_.arg, type_, addend_));
    else if (is_symbolless_)
      addend = symbol_value(addend_);
    else if (is_local_section_symbol())
      addend = local_section_offset(addend_);
    w.put_r_addend(static_cast<typename vadeda::Elf_types<size>::Elf_Swxword>(addend));
  }
}

template <int sh_type, bool dynamic, int size, bool big_endian>
int Output_reloc<sh_type, dynamic, size, big_endian>::compare(const Output_reloc &r2) const {
  if (is_relative_ != r2.is_relative_) return is_relative_ ? -1 : 1;
  if (!is_relative_) {
    const unsigned int i1 = get_symbol_index();
    const unsigned int i2 = r2.get_symbol_index();
    if (i1 != i2) return i1 < i2 ? -1 : 1;
  }
  const int64_t a1 = static_cast<int64_t>(static_cast<uint64_t>(get_address()));
  const int64_t a2 = static_cast<int64_t>(static_cast<uint64_t>(r2.get_address()));
  if (a1 != a2) return a1 < a2 ? -1 : 1;
  if (type_ != r2.type_) return type_ < r2.type_ ? -1 : 1;
  return 0;
}

// Relocation sections.

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::add(Output_data *od,
                                                                const Output_reloc_type &reloc) {
  if constexpr (sh_type == vadeda::SHT_REL) mandrel_assert(reloc.addend() == 0);
  relocs_.push_back(reloc);
  set_current_data_size(static_cast<off_t>(relocs_.size()) * reloc_size);
  if (dynamic) od->add_dynamic_reloc();
  if (reloc.is_relative()) bump_relative_reloc_count();
  if (Relobj_type *relobj = reloc.get_relobj())
    relobj->add_dyn_reloc(static_cast<unsigned int>(relocs_.size() - 1));
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::check_generic(uint64_t address,
                                                                          uint64_t addend) const {
  if (sh_type == vadeda::SHT_REL) mandrel_assert(addend == 0);
  if (size == 32) mandrel_assert(address <= 0xffffffffULL && addend <= 0xffffffffULL);
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::add_global_generic(
    Symbol *gsym, unsigned int type, Output_data *od, uint64_t address, uint64_t addend) {
  check_generic(address, addend);
  add_global(gsym, type, od, static_cast<Address>(address), static_cast<Addend>(addend));
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::add_global_generic(
    Symbol *gsym, unsigned int type, Output_data *od, Relobj *relobj, unsigned int shndx,
    uint64_t address, uint64_t addend) {
  check_generic(address, addend);
  add_global(gsym, type, od, static_cast<Relobj_type *>(relobj), shndx,
             static_cast<Address>(address), static_cast<Addend>(addend));
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::add_local_generic(
    Relobj *relobj, unsigned int local_sym_index, unsigned int type, Output_data *od,
    uint64_t address, uint64_t addend) {
  check_generic(address, addend);
  add_local(static_cast<Relobj_type *>(relobj), local_sym_index, type, od,
            static_cast<Address>(address), static_cast<Addend>(addend));
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::add_local_generic(
    Relobj *relobj, unsigned int local_sym_index, unsigned int type, Output_data *od,
    unsigned int shndx, uint64_t address, uint64_t addend) {
  check_generic(address, addend);
  add_local(static_cast<Relobj_type *>(relobj), local_sym_index, type, od, shndx,
            static_cast<Address>(address), static_cast<Addend>(addend));
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::add_output_section_generic(
    Output_section *os, unsigned int type, Output_data *od, uint64_t address, uint64_t addend) {
  check_generic(address, addend);
  add_output_section(os, type, od, static_cast<Address>(address), static_cast<Addend>(addend));
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::add_output_section_generic(
    Output_section *os, unsigned int type, Output_data *od, Relobj *relobj, unsigned int shndx,
    uint64_t address, uint64_t addend) {
  check_generic(address, addend);
  add(od, Output_reloc_type(os, type, static_cast<Relobj_type *>(relobj), shndx,
                            static_cast<Address>(address), static_cast<Addend>(addend), false));
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::do_write(Output_file *of) {
  const off_t off = offset();
  const off_t oview_size = data_size();
  unsigned char *const oview = of->get_output_view(off, oview_size);
  if (sort_relocs()) {
    mandrel_assert(dynamic);
    // Each record's sort key (sort_before's order) is computed once: its
    // address and symbol index take calls through the output sections.
    struct Key {
      bool not_relative;
      unsigned int symbol;
      int64_t address;
      unsigned int type;
      Addend addend;
      size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(relocs_.size());
    for (size_t i = 0; i < relocs_.size(); ++i) {
      const Output_reloc_type &r = relocs_[i];
      keys.push_back(Key{!r.is_relative(), r.is_relative() ? 0 : r.get_symbol_index(),
                         static_cast<int64_t>(static_cast<uint64_t>(r.get_address())), r.type(),
                         sh_type == vadeda::SHT_RELA ? r.addend() : Addend(0), i});
    }
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
      if (a.not_relative != b.not_relative) return b.not_relative;
      if (a.symbol != b.symbol) return a.symbol < b.symbol;
      if (a.address != b.address) return a.address < b.address;
      if (a.type != b.type) return a.type < b.type;
      if (a.addend != b.addend) return a.addend < b.addend;
      return a.index < b.index;
    });
    std::vector<Output_reloc_type> sorted;
    sorted.reserve(relocs_.size());
    for (const Key &k : keys) sorted.push_back(relocs_[k.index]);
    relocs_.swap(sorted);
  }
  unsigned char *pov = oview;
  for (const Output_reloc_type &r : relocs_) {
    r.write(pov);
    pov += reloc_size;
  }
  mandrel_assert(pov - oview == oview_size);
  of->write_output_view(off, oview_size, oview);
  relocs_.clear();
}

template <int sh_type, bool dynamic, int size, bool big_endian>
void Output_data_reloc<sh_type, dynamic, size, big_endian>::do_adjust_output_section(
    Output_section *os) {
  os->set_entsize(reloc_size);
  if (dynamic) {
    if (!parameters->doing_static_link()) os->set_should_link_to_dynsym();
  } else {
    os->set_should_link_to_symtab();
  }
}

#define MANDREL_OUTPUT_RELOC(sh_type, dynamic, size, big_endian)                               \
  template class Output_reloc<sh_type, dynamic, size, big_endian>;                            \
  template class Output_data_reloc<sh_type, dynamic, size, big_endian>;
#define MANDREL_OUTPUT_RELOC_ALL(sh_type, dynamic) \
  MANDREL_OUTPUT_RELOC(sh_type, dynamic, 32, false) \
  MANDREL_OUTPUT_RELOC(sh_type, dynamic, 32, true)  \
  MANDREL_OUTPUT_RELOC(sh_type, dynamic, 64, false) \
  MANDREL_OUTPUT_RELOC(sh_type, dynamic, 64, true)
MANDREL_OUTPUT_RELOC_ALL(vadeda::SHT_REL, true)
MANDREL_OUTPUT_RELOC_ALL(vadeda::SHT_REL, false)
MANDREL_OUTPUT_RELOC_ALL(vadeda::SHT_RELA, true)
MANDREL_OUTPUT_RELOC_ALL(vadeda::SHT_RELA, false)
#undef MANDREL_OUTPUT_RELOC_ALL
#undef MANDREL_OUTPUT_RELOC

// The global offset table.

template <int got_size, bool big_endian>
unsigned int Output_data_got<got_size, big_endian>::allocate_slots(unsigned int count) {
  const off_t off = free_list_.allocate(count * entry_size, entry_size, 0);
  if (off == -1) mandrel_fallback("out of patch space (GOT); relink with --incremental-full");
  const unsigned int i = static_cast<unsigned int>(off / entry_size);
  mandrel_assert(i + count <= entries_.size());
  return i;
}

template <int got_size, bool big_endian>
unsigned int Output_data_got<got_size, big_endian>::add_got_entry(Got_entry got_entry) {
  if (is_data_size_fixed()) {
    const unsigned int i = allocate_slots(1);
    entries_[i] = got_entry;
    return got_offset(i);
  }
  entries_.push_back(got_entry);
  set_got_size();
  return last_got_offset();
}

template <int got_size, bool big_endian>
unsigned int Output_data_got<got_size, big_endian>::add_got_entry_pair(Got_entry e1,
                                                                       Got_entry e2) {
  if (is_data_size_fixed()) {
    const unsigned int i = allocate_slots(2);
    entries_[i] = e1;
    entries_[i + 1] = e2;
    return got_offset(i);
  }
  entries_.push_back(e1);
  entries_.push_back(e2);
  set_got_size();
  return last_got_offset() - entry_size;
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::reserve_local(unsigned int i, Relobj *object,
                                                          unsigned int sym_index,
                                                          unsigned int got_type) {
  reserve_slot(i);
  object->set_local_got_offset(sym_index, got_type, got_offset(i));
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::reserve_global(unsigned int i, Symbol *gsym,
                                                           unsigned int got_type) {
  reserve_slot(i);
  gsym->set_got_offset(got_type, got_offset(i));
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::replace_got_entry(unsigned int i,
                                                              Got_entry got_entry) {
  mandrel_assert(i < entries_.size());
  entries_[i] = got_entry;
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::do_reserve_slot(unsigned int i) {
  mandrel_assert(is_data_size_fixed() && i < entries_.size());
  free_list_.remove(static_cast<off_t>(got_offset(i)), static_cast<off_t>(got_offset(i + 1)));
}

template <int got_size, bool big_endian>
bool Output_data_got<got_size, big_endian>::add_global(Symbol *gsym, unsigned int got_type) {
  if (gsym->has_got_offset(got_type)) return false;
  gsym->set_got_offset(got_type, add_got_entry(Got_entry(gsym, false)));
  return true;
}

template <int got_size, bool big_endian>
bool Output_data_got<got_size, big_endian>::add_global_plt(Symbol *gsym, unsigned int got_type) {
  if (gsym->has_got_offset(got_type)) return false;
  gsym->set_got_offset(got_type, add_got_entry(Got_entry(gsym, true)));
  return true;
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::add_global_with_rel(
    Symbol *gsym, unsigned int got_type, Output_data_reloc_generic *rel_dyn, unsigned int r_type) {
  if (gsym->has_got_offset(got_type)) return;
  if (gsym->type() == vadeda::STT_TLS && gsym->is_forced_local_definition()) {
    // A variable the module keeps to itself: the loader adds the
    // module's place to its offset, which the word (REL) or the addend
    // (RELA) holds.
    const unsigned int got_offset = add_got_entry(Got_entry(gsym, false));
    gsym->set_got_offset(got_type, got_offset);
    rel_dyn->add_symbolless_global_generic(gsym, r_type, this, got_offset);
    return;
  }
  const unsigned int got_offset = add_got_entry(Got_entry());
  gsym->set_got_offset(got_type, got_offset);
  rel_dyn->add_global_generic(gsym, r_type, this, got_offset, 0);
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::add_global_pair_with_rel(
    Symbol *gsym, unsigned int got_type, Output_data_reloc_generic *rel_dyn,
    unsigned int r_type_1, unsigned int r_type_2, bool offset_from_target) {
  if (gsym->has_got_offset(got_type)) return;
  if (gsym->is_forced_local_definition()) {
    // A variable the module keeps to itself has no dynamic symbol to
    // name.  The second word is its offset in the module's block, known
    // now: the pair's own offset word, or a descriptor's addend (REL).
    const unsigned int got_offset =
        add_got_entry_pair(Got_entry(), Got_entry(gsym, offset_from_target));
    gsym->set_got_offset(got_type, got_offset);
    if (r_type_2 != 0)
      rel_dyn->add_absolute_generic(r_type_1, this, got_offset);
    else
      rel_dyn->add_symbolless_global_generic(gsym, r_type_1, this, got_offset);
    return;
  }
  const unsigned int got_offset = add_got_entry_pair(Got_entry(), Got_entry());
  gsym->set_got_offset(got_type, got_offset);
  rel_dyn->add_global_generic(gsym, r_type_1, this, got_offset, 0);
  if (r_type_2 != 0) rel_dyn->add_global_generic(gsym, r_type_2, this, got_offset + entry_size, 0);
}

template <int got_size, bool big_endian>
bool Output_data_got<got_size, big_endian>::add_local(Relobj *object, unsigned int sym_index,
                                                      unsigned int got_type, uint64_t addend) {
  if (object->local_has_got_offset(sym_index, got_type, addend)) return false;
  const unsigned int got_offset = add_got_entry(Got_entry(object, sym_index, false, addend));
  object->set_local_got_offset(sym_index, got_type, got_offset, addend);
  return true;
}

template <int got_size, bool big_endian>
bool Output_data_got<got_size, big_endian>::add_local_plt(Relobj *object, unsigned int sym_index,
                                                          unsigned int got_type) {
  if (object->local_has_got_offset(sym_index, got_type)) return false;
  const unsigned int got_offset = add_got_entry(Got_entry(object, sym_index, true));
  object->set_local_got_offset(sym_index, got_type, got_offset);
  return true;
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::add_local_with_rel(
    Relobj *object, unsigned int sym_index, unsigned int got_type,
    Output_data_reloc_generic *rel_dyn, unsigned int r_type, uint64_t addend) {
  if (object->local_has_got_offset(sym_index, got_type, addend)) return;
  const unsigned int got_offset = add_got_entry(Got_entry());
  object->set_local_got_offset(sym_index, got_type, got_offset, addend);
  rel_dyn->add_local_generic(object, sym_index, r_type, this, got_offset, addend);
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::add_local_pair_with_rel(
    Relobj *object, unsigned int sym_index, unsigned int shndx, unsigned int got_type,
    Output_data_reloc_generic *rel_dyn, unsigned int r_type, uint64_t addend) {
  if (object->local_has_got_offset(sym_index, got_type, addend)) return;
  const unsigned int got_offset =
      add_got_entry_pair(Got_entry(), Got_entry(object, sym_index, false, addend));
  object->set_local_got_offset(sym_index, got_type, got_offset, addend);
  Output_section *os = object->output_section(shndx);
  rel_dyn->add_output_section_generic(os, r_type, this, got_offset, addend);
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::add_local_tls_pair(
    Relobj *object, unsigned int sym_index, unsigned int got_type,
    Output_data_reloc_generic *rel_dyn, unsigned int r_type) {
  if (object->local_has_got_offset(sym_index, got_type)) return;
  const unsigned int got_offset =
      add_got_entry_pair(Got_entry(), Got_entry(object, sym_index, true));
  object->set_local_got_offset(sym_index, got_type, got_offset);
  rel_dyn->add_local_generic(object, 0, r_type, this, got_offset, 0);
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::Got_entry::write(unsigned int got_indx,
                                                             unsigned char *pov) const {
  Valtype val = 0;
  const Target &target = parameters->target();
  switch (local_sym_index_) {
    case CONSTANT_CODE:
    case RESERVED_CODE:
      val = u_.constant;
      break;
    case GSYM_CODE: {
      Symbol *gsym = u_.gsym;
      if (use_plt_or_tls_offset_ && gsym->has_plt_offset()) {
        val = static_cast<Valtype>(target.plt_address_for_global(gsym));
      } else {
        uint64_t v;
        if (target.get_size() == 32)
          v = static_cast<Sized_symbol<32> *>(gsym)->value();
        else
          v = static_cast<Sized_symbol<64> *>(gsym)->value();
        if (got_size == 32) mandrel_assert(v <= 0xffffffffULL);
        // A negative TLS offset wraps within the word.
        if (use_plt_or_tls_offset_ && gsym->type() == vadeda::STT_TLS)
          v += target.tls_offset_for_global(gsym, got_indx);
        val = static_cast<Valtype>(v);
      }
      break;
    }
    default: {
      const Relobj *object = u_.object;
      const unsigned int lsi = local_sym_index_;
      const bool is_tls = object->local_is_tls(lsi);
      if (use_plt_or_tls_offset_ && !is_tls) {
        val = static_cast<Valtype>(target.plt_address_for_local(object, lsi));
      } else {
        uint64_t v = object->local_symbol_value(lsi, addend_);
        if (got_size == 32) mandrel_assert(v <= 0xffffffffULL);
        if (use_plt_or_tls_offset_ && is_tls) v += target.tls_offset_for_local(object, lsi, got_indx);
        val = static_cast<Valtype>(v);
      }
      break;
    }
  }
  vadeda::Swap_unaligned<got_size, big_endian>::writeval(pov, val);
}

template <int got_size, bool big_endian>
void Output_data_got<got_size, big_endian>::do_write(Output_file *of) {
  const off_t off = offset();
  const off_t oview_size = data_size();
  unsigned char *const oview = of->get_output_view(off, oview_size);
  unsigned char *pov = oview;
  // An update's reserved slots keep the previous output's words.
  const bool keep_reserved = is_data_size_fixed();
  for (unsigned int i = 0; i < entries_.size(); ++i) {
    if (!keep_reserved || !entries_[i].is_reserved()) entries_[i].write(i, pov);
    pov += entry_size;
  }
  mandrel_assert(pov - oview == oview_size);
  of->write_output_view(off, oview_size, oview);
  entries_.clear();
}

template class Output_data_got<32, false>;
template class Output_data_got<32, true>;
template class Output_data_got<64, false>;
template class Output_data_got<64, true>;

// Relocatable output: kept relocations, groups, extended indexes.

template <int sh_type, int size, bool big_endian>
void Output_relocatable_relocs<sh_type, size, big_endian>::set_final_data_size() {
  const off_t entsize = sh_type == SHT_REL ? Elf_sizes<size>::rel_size
                                           : Elf_sizes<size>::rela_size;
  set_data_size(static_cast<off_t>(rr_->output_reloc_count()) * entsize);
}

#define MANDREL_OUTPUT_RELOCATABLE_RELOCS(size, big_endian)               \
  template class Output_relocatable_relocs<SHT_REL, size, big_endian>;    \
  template class Output_relocatable_relocs<SHT_RELA, size, big_endian>;
MANDREL_OUTPUT_RELOCATABLE_RELOCS(32, false)
MANDREL_OUTPUT_RELOCATABLE_RELOCS(32, true)
MANDREL_OUTPUT_RELOCATABLE_RELOCS(64, false)
MANDREL_OUTPUT_RELOCATABLE_RELOCS(64, true)
#undef MANDREL_OUTPUT_RELOCATABLE_RELOCS

template <int size, bool big_endian>
Output_data_group<size, big_endian>::Output_data_group(
    Sized_relobj_file<size, big_endian> *relobj, size_t entry_count, Elf_Word flags,
    std::vector<unsigned int> *input_shndxes)
    // The flag word and the members kept (a member out of range was
    // reported and left out, so the input's count can be larger).
    : Output_section_data(
          static_cast<off_t>(std::min(entry_count, input_shndxes->size() + 1)) * 4, 4, false),
      relobj_(relobj), flags_(flags) {
  input_shndxes_.swap(*input_shndxes);
}

template <int size, bool big_endian>
void Output_data_group<size, big_endian>::set_final_data_size() {
  set_data_size(static_cast<off_t>(input_shndxes_.size() + 1) * 4);
}

template <int size, bool big_endian>
void Output_data_group<size, big_endian>::do_write(Output_file *of) {
  const off_t off = offset();
  const off_t oview_size = data_size();
  unsigned char *const oview = of->get_output_view(off, oview_size);
  unsigned char *pov = oview;
  Swap<32, big_endian>::writeval(pov, flags_);
  pov += 4;
  for (unsigned int shndx : input_shndxes_) {
    Output_section *os = relobj_->output_section(shndx);
    unsigned int out = 0;
    if (os != nullptr)
      out = os->out_shndx();
    else
      relobj_->error("section group retained but group element discarded");
    Swap<32, big_endian>::writeval(pov, out);
    pov += 4;
  }
  mandrel_assert(pov - oview == oview_size);
  of->write_output_view(off, oview_size, oview);
  input_shndxes_.clear();
}

template class Output_data_group<32, false>;
template class Output_data_group<32, true>;
template class Output_data_group<64, false>;
template class Output_data_group<64, true>;

void Output_symtab_xindex::do_write(Output_file *of) {
  const off_t off = offset();
  const off_t oview_size = data_size();
  unsigned char *const oview = of->get_output_view(off, oview_size);
  std::memset(oview, 0, static_cast<size_t>(oview_size));
  const bool big_endian = parameters->target().is_big_endian();
  for (const auto &entry : entries_) {
    mandrel_assert(static_cast<off_t>(entry.first) < oview_size / 4);
    unsigned char *p = oview + static_cast<size_t>(entry.first) * 4;
    if (big_endian)
      Swap<32, true>::writeval(p, entry.second);
    else
      Swap<32, false>::writeval(p, entry.second);
  }
  of->write_output_view(off, oview_size, oview);
  entries_.clear();
}

}  // namespace mandrel
