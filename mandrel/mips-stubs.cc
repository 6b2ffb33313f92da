// MIPS stubs: the LA25 stubs the linker makes, through which non-PIC code
// reaches PIC functions, and the compiler's MIPS16 stub sections, tied to
// the functions they serve or left out.
#include "mandrel/errors.h"
#include "mandrel/mips.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"

namespace mandrel {

bool relocation_needs_la25_stub(bool object_is_pic, unsigned int r_type,
                                bool target_is_16_bit_code) {
  if (object_is_pic) return false;
  switch (r_type) {
    case vadeda::R_MIPS_26: case vadeda::R_MIPS_PC16: case vadeda::R_MIPS_PC21_S2:
    case vadeda::R_MIPS_PC26_S2: case vadeda::R_MICROMIPS_26_S1: case vadeda::R_MICROMIPS_PC7_S1:
    case vadeda::R_MICROMIPS_PC10_S1: case vadeda::R_MICROMIPS_PC16_S1:
    case vadeda::R_MICROMIPS_PC23_S2:
      return true;
    case vadeda::R_MIPS16_26:
      return !target_is_16_bit_code;
    default:
      return false;
  }
}

template <int size, bool big_endian>
void Mips_output_data_la25_stub<size, big_endian>::create_la25_stub(Symbol_table *symtab,
                                                                    Mips_symbol<size> *gsym) {
  if (gsym->has_la25_stub()) return;
  gsym->set_la25_stub_offset(static_cast<unsigned int>(16 * symbols_.size()));
  symbols_.push_back(gsym);
  const std::string name = std::string(".pic.") + gsym->name();
  Symbol *stub = symtab->define_in_output_data(
      name.c_str(), nullptr, Symbol_table::PREDEFINED, this,
      gsym->la25_stub_offset() + (gsym->is_micromips() ? 1 : 0), 16, vadeda::STT_FUNC,
      vadeda::STB_LOCAL, vadeda::STV_DEFAULT, 0, false, false);
  if (stub != nullptr) symtab->force_local(stub);
}

template <int size, bool big_endian>
void Mips_output_data_la25_stub<size, big_endian>::do_adjust_output_section(Output_section *os) {
  os->set_entsize(0);
}

template <int size, bool big_endian>
void Mips_output_data_la25_stub<size, big_endian>::do_write(Output_file *of) {
  typedef vadeda::Swap_unaligned<32, big_endian> Swap32;
  typedef vadeda::Swap_unaligned<16, big_endian> Swap16;
  const off_t size_bytes = this->data_size();
  unsigned char *view = of->get_output_view(this->offset(), size_bytes);
  for (const Mips_symbol<size> *sym : symbols_) {
    // A MIPS16 function is entered from standard code through its stub.
    const uint64_t t = sym->is_mips16() && sym->kept_mips16_fn_stub() != nullptr
                           ? sym->kept_mips16_fn_stub()->output_address()
                           : sym->value();
    unsigned char *p = view + sym->la25_stub_offset();
    auto hi = [](uint64_t x) { return static_cast<uint32_t>(((x + 0x8000) >> 16) & 0xffff); };
    if (sym->is_micromips()) {
      const uint16_t words[8] = {0x41b9, static_cast<uint16_t>(hi(t | 1)),
                                 static_cast<uint16_t>(0xd400 | ((t >> 17) & 0x3ff)),
                                 static_cast<uint16_t>((t >> 1) & 0xffff), 0x3339,
                                 static_cast<uint16_t>((t | 1) & 0xffff), 0, 0};
      for (int i = 0; i < 8; ++i) Swap16::writeval(p + 2 * i, words[i]);
    } else {
      // The jump reaches only its own 256 MB region.
      const uint64_t after_jump = this->address() + sym->la25_stub_offset() + 8;
      if (((after_jump ^ t) >> 28) != 0)
        mandrel_error("relocation truncated to fit: %u against '%s'", vadeda::R_MIPS_26,
                      sym->name());
      Swap32::writeval(p, 0x3c190000 | hi(t));
      Swap32::writeval(p + 4, static_cast<uint32_t>(0x08000000 | ((t >> 2) & 0x3ffffff)));
      Swap32::writeval(p + 8, static_cast<uint32_t>(0x27390000 | (t & 0xffff)));
      Swap32::writeval(p + 12, 0);
    }
  }
  of->write_output_view(this->offset(), size_bytes, view);
}

template <int size, bool big_endian>
Mips_output_data_la25_stub<size, big_endian> *Target_mips<size, big_endian>::la25_stub_section(
    Layout *layout) {
  if (la25_stub_ == nullptr) {
    la25_stub_ = new Mips_output_data_la25_stub<size, big_endian>();
    layout->add_output_section_data(".text", vadeda::SHT_PROGBITS,
                                    vadeda::SHF_ALLOC | vadeda::SHF_EXECINSTR, la25_stub_,
                                    ORDER_TEXT, false);
  }
  return la25_stub_;
}

// A PIC function defined in a regular object that non-PIC code branches
// to gets a stub; in a relocatable link the function is only marked.
template <int size, bool big_endian>
void Target_mips<size, big_endian>::create_la25_stubs(Layout *layout, Symbol_table *symtab) {
  for (Mips_symbol<size> *sym : nonpic_branch_targets_) {
    if (sym->source() != Symbol::FROM_OBJECT || sym->object()->is_dynamic()) continue;
    bool is_ordinary;
    const unsigned int shndx = sym->shndx(&is_ordinary);
    if (is_ordinary ? shndx == vadeda::SHN_UNDEF : sym->is_common()) continue;
    const auto *object = static_cast<const Mips_relobj<size, big_endian> *>(sym->object());
    if (!object->is_pic() && !sym->is_pic()) continue;
    if (sym->is_mips16() && (sym->kept_mips16_fn_stub() == nullptr || !sym->need_fn_stub()))
      continue;
    if (parameters->options().relocatable()) continue;
    la25_stub_section(layout)->create_la25_stub(symtab, sym);
  }
}

template <int size, bool big_endian>
void Mips_relobj<size, big_endian>::discard_mips16_stub_sections(Symbol_table *) {
  auto discard = [this](unsigned int shndx) { this->set_output_section(shndx, nullptr); };
  for (auto &[shndx, stub] : mips16_stub_sections_) {
    // A stub that section garbage collection or a script took out serves
    // nothing.
    if (this->output_section(shndx) == nullptr) continue;
    if (!stub.is_target_found())
      this->error("no relocation found in mips16 stub section '%s'",
                  this->section_name(shndx).c_str());
    if (stub.is_for_local_function()) {
      // A local's stub stays when code of the other kind refers to it;
      // the first one per symbol serves.
      const bool fn = is_mips16_fn_stub_section(shndx);
      const unsigned char how = stub.r_sym < local_calls_.size() ? local_calls_[stub.r_sym] : 0;
      if ((how & (fn ? 2 : 1)) == 0)
        discard(shndx);
      else
        (fn ? local_mips16_fn_stubs_ : local_mips16_call_stubs_).emplace(stub.r_sym, &stub);
      continue;
    }
    auto *sym = static_cast<Mips_symbol<size> *>(stub.gsym);
    if (is_mips16_fn_stub_section(shndx)) {
      if (sym->mips16_fn_stub() != nullptr) {
        discard(shndx);
        continue;
      }
      sym->set_mips16_fn_stub(&stub);
      if (sym->should_add_dynsym_entry()) {
        sym->set_need_fn_stub();
        if (sym->is_from_dynobj()) sym->set_needs_dynsym_value();
      }
      if (!sym->need_fn_stub()) discard(shndx);
    } else if (is_mips16_call_stub_section(shndx)) {
      if (sym->is_mips16() || sym->mips16_call_stub() != nullptr)
        discard(shndx);
      else
        sym->set_mips16_call_stub(&stub);
    } else {
      if (sym->is_mips16() || sym->mips16_call_fp_stub() != nullptr)
        discard(shndx);
      else
        sym->set_mips16_call_fp_stub(&stub);
    }
  }
}

template class Mips_output_data_la25_stub<32, false>;
template class Mips_output_data_la25_stub<32, true>;
template class Mips_output_data_la25_stub<64, false>;
template class Mips_output_data_la25_stub<64, true>;
template void Mips_relobj<32, false>::discard_mips16_stub_sections(Symbol_table *);
template void Mips_relobj<32, true>::discard_mips16_stub_sections(Symbol_table *);
template void Mips_relobj<64, false>::discard_mips16_stub_sections(Symbol_table *);
template void Mips_relobj<64, true>::discard_mips16_stub_sections(Symbol_table *);
template void Target_mips<32, false>::create_la25_stubs(Layout *, Symbol_table *);
template Mips_output_data_la25_stub<32, false> *Target_mips<32, false>::la25_stub_section(Layout *);
template void Target_mips<32, true>::create_la25_stubs(Layout *, Symbol_table *);
template Mips_output_data_la25_stub<32, true> *Target_mips<32, true>::la25_stub_section(Layout *);
template void Target_mips<64, false>::create_la25_stubs(Layout *, Symbol_table *);
template Mips_output_data_la25_stub<64, false> *Target_mips<64, false>::la25_stub_section(Layout *);
template void Target_mips<64, true>::create_la25_stubs(Layout *, Symbol_table *);
template Mips_output_data_la25_stub<64, true> *Target_mips<64, true>::la25_stub_section(Layout *);

}  // namespace mandrel
