// The defaults of the target interface and the object factory.
#include "mandrel/target.h"

#include <new>
#include <cstring>
#include <memory>

#include "mandrel/dynobj.h"
#include "mandrel/errors.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"

namespace mandrel {

Output_section *Target::do_make_output_section(const char *name, vadeda::Elf_Word type,
                                               vadeda::Elf_Xword flags) const {
  return new Output_section(name, type, flags);
}

uint64_t Target::abi_pagesize() const {
  const uint64_t max_page_size = parameters->options().max_page_size();
  return max_page_size != 0 ? max_page_size : pti_->abi_pagesize;
}

uint64_t Target::common_pagesize() const {
  const uint64_t requested = parameters->options().common_page_size();
  const uint64_t common = requested != 0 ? requested : pti_->common_pagesize;
  return common < abi_pagesize() ? common : abi_pagesize();
}

bool Target::is_attributes_section(const char *name) const {
  return pti_->attributes_section != nullptr && std::strcmp(name, pti_->attributes_section) == 0;
}

std::string Target::do_code_fill(size_t) const { mandrel_unreachable(); }

bool Target::do_is_local_label_name(const char *name) const {
  if (name[0] == '.' && name[1] == 'L') return true;
  if (name[0] == '.' && name[1] == '.') return true;
  return std::strncmp(name, "_.L_", 4) == 0;
}

bool Target::do_section_may_have_icf_unsafe_pointers(const char *section_name) const {
  static const char *const safe[] = {".rodata._ZTV", ".data.rel.ro._ZTV", ".rodata._ZTC",
                                     ".data.rel.ro._ZTC", ".eh_frame"};
  for (const char *prefix : safe)
    if (std::strncmp(section_name, prefix, std::strlen(prefix)) == 0) return false;
  return true;
}

bool Target::do_may_relax() const { return parameters->options().relax(); }

void Target::do_plt_fde_location(const Output_data *plt, const unsigned char *, uint64_t *address,
                                 off_t *len) const {
  *address = plt->address();
  *len = plt->data_size();
}

bool Target::may_relax() const {
  return is_debugging_enabled(DEBUG_RELAXATION) || do_may_relax();
}

bool Target::match_view(const unsigned char *view, size_t view_size, size_t offset,
                        const char *bytes, size_t len) {
  if (offset > view_size || len > view_size - offset) return false;
  return std::memcmp(view + offset, bytes, len) == 0;
}

void Target::set_view_to_nop(unsigned char *view, size_t view_size, off_t offset,
                             size_t len) const {
  mandrel_assert(offset >= 0 && static_cast<size_t>(offset) <= view_size &&
                 len <= view_size - offset);
  if (has_code_fill()) {
    const std::string fill = code_fill(len);
    std::memcpy(view + offset, fill.data(), len);
  } else {
    std::memset(view + offset, 0, len);
  }
}

template <int size, bool big_endian>
Object *Target::do_make_elf_object_implementation(const std::string &name, Input_file *input_file,
                                                  off_t offset,
                                                  const vadeda::Ehdr<size, big_endian> &ehdr) {
  const int et = ehdr.get_e_type();
  if (et == vadeda::ET_REL || (et == vadeda::ET_EXEC && input_file->just_symbols())) {
    // Held until set up, so that a fatal error on the way that unwinds
    // (rather than ending the process) leaves nothing behind.
    std::unique_ptr<Sized_relobj_file<size, big_endian>> obj(
        new Sized_relobj_file<size, big_endian>(name, input_file, offset, ehdr));
    obj->setup();
    return obj.release();
  }
  if (et == vadeda::ET_DYN) return make_sized_dynobj<size, big_endian>(name, input_file, offset, ehdr);
  mandrel_error("%s: unsupported ELF file type %d", name.c_str(), et);
  return nullptr;
}

Object *Target::do_make_elf_object(const std::string &name, Input_file *input_file, off_t offset,
                                   const vadeda::Ehdr<32, false> &ehdr) {
  return do_make_elf_object_implementation<32, false>(name, input_file, offset, ehdr);
}
Object *Target::do_make_elf_object(const std::string &name, Input_file *input_file, off_t offset,
                                   const vadeda::Ehdr<32, true> &ehdr) {
  return do_make_elf_object_implementation<32, true>(name, input_file, offset, ehdr);
}
Object *Target::do_make_elf_object(const std::string &name, Input_file *input_file, off_t offset,
                                   const vadeda::Ehdr<64, false> &ehdr) {
  return do_make_elf_object_implementation<64, false>(name, input_file, offset, ehdr);
}
Object *Target::do_make_elf_object(const std::string &name, Input_file *input_file, off_t offset,
                                   const vadeda::Ehdr<64, true> &ehdr) {
  return do_make_elf_object_implementation<64, true>(name, input_file, offset, ehdr);
}

template <int size, bool big_endian>
Sized_target<size, big_endian>::Sized_target(const Target_info *pti) : Target(pti) {
  mandrel_assert(pti->size == size && pti->is_big_endian == big_endian);
}

template <int size, bool big_endian>
Sized_symbol<size> *Sized_target<size, big_endian>::make_symbol(const char *, vadeda::STT,
                                                                Object *, unsigned int,
                                                                uint64_t, void *place) {
  return make_symbol_at(place);
}

template <int size, bool big_endian>
size_t Sized_target<size, big_endian>::symbol_record_size() const {
  return sizeof(Sized_symbol<size>);
}

template <int size, bool big_endian>
Sized_symbol<size> *Sized_target<size, big_endian>::make_symbol_at(void *place) {
  return new (place) Sized_symbol<size>();
}

template <int size, bool big_endian>
unsigned int Sized_target<size, big_endian>::get_r_sym(const unsigned char *preloc) const {
  if (size == 32) return vadeda::Swap_unaligned<32, big_endian>::readval(preloc + 4) >> 8;
  return static_cast<unsigned int>(vadeda::Swap_unaligned<64, big_endian>::readval(preloc + 8) >> 32);
}

template <int size, bool big_endian>
Output_data_got_base *Sized_target<size, big_endian>::init_got_plt_for_update(Symbol_table *,
                                                                             Layout *,
                                                                             unsigned int,
                                                                             unsigned int) {
  mandrel_unreachable();
}

template <int size, bool big_endian>
void Sized_target<size, big_endian>::reserve_local_got_entry(unsigned int,
                                                             Sized_relobj<size, big_endian> *,
                                                             unsigned int, unsigned int) {
  mandrel_unreachable();
}

template <int size, bool big_endian>
void Sized_target<size, big_endian>::reserve_global_got_entry(unsigned int, Symbol *,
                                                              unsigned int) {
  mandrel_unreachable();
}

template <int size, bool big_endian>
void Sized_target<size, big_endian>::register_global_plt_entry(Symbol_table *, Layout *,
                                                               unsigned int, Symbol *) {
  mandrel_unreachable();
}

template <int size, bool big_endian>
void Sized_target<size, big_endian>::emit_copy_reloc(Symbol_table *, Layout *, Symbol *,
                                                     Output_section *, off_t) {
  mandrel_unreachable();
}

template <int size, bool big_endian>
void Sized_target<size, big_endian>::apply_relocation(const Relocate_info<size, big_endian> *,
                                                      Address, unsigned int, Addend,
                                                      const Symbol *, unsigned char *, Address,
                                                      section_size_type) {
  mandrel_unreachable();
}

// Hooks that only back ends which make such entries answer.
unsigned int Target::do_reloc_symbol_index(void *, unsigned int) const { mandrel_unreachable(); }
uint64_t Target::do_reloc_addend(void *, unsigned int, uint64_t) const { mandrel_unreachable(); }
uint64_t Target::do_plt_address_for_global(const Symbol *) const { mandrel_unreachable(); }
uint64_t Target::do_plt_address_for_local(const Relobj *, unsigned int) const {
  mandrel_unreachable();
}
int64_t Target::do_tls_offset_for_local(const Relobj *, unsigned int, unsigned int) const {
  mandrel_unreachable();
}
int64_t Target::do_tls_offset_for_global(Symbol *, unsigned int) const { mandrel_unreachable(); }
bool Target::do_is_call_to_non_split(const Symbol *sym, const unsigned char *,
                                     const unsigned char *, section_size_type) const {
  return sym->type() == vadeda::STT_FUNC;
}

// Said once per link: every later object would only repeat it.
void Target::do_calls_non_split(Relobj *object, unsigned int, section_offset_type,
                                section_size_type, const unsigned char *, size_t,
                                unsigned char *, section_size_type, std::string *,
                                std::string *) const {
  static bool issued_error = false;
  if (issued_error) return;
  issued_error = true;
  mandrel_error("linker does not include stack split support required by %s",
                object->name().c_str());
}

// Only a target that names a processor vendor reads its attributes.
int Target::do_attribute_arg_type(int) const { mandrel_unreachable(); }

template class Sized_target<32, false>;
template class Sized_target<32, true>;
template class Sized_target<64, false>;
template class Sized_target<64, true>;

}  // namespace mandrel
