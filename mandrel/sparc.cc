// The SPARC back end, 32-bit and V9, big-endian: its parameters and
// selectors, the merging of header flags, the register declarations, the
// PLT with its far blocks, the relocation scan and the application of
// every relocation type with the TLS, GOT-data and call rewrites.
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "mandrel/dynsections.h"
#include "mandrel/got-plt-target.h"
#include "mandrel/layout.h"
#include "mandrel/mapfile.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/rela-target.h"
#include "mandrel/symtab.h"
#include "mandrel/target-reloc.h"
#include "mandrel/target-select.h"
#include "mandrel/target.h"
#include "vadeda/sparc.h"

namespace {

using namespace mandrel;
using namespace vadeda;

constexpr int A = Symbol::ABSOLUTE_REF, R = Symbol::RELATIVE_REF, T = Symbol::TLS_REF,
              RC = Symbol::RELATIVE_REF | Symbol::FUNCTION_CALL,
              AC = Symbol::ABSOLUTE_REF | Symbol::FUNCTION_CALL;

// Each type's reference kind and field, indexed by type, 0 to 88; the types
// above have no reference kind and touch nothing.
const Reloc_table_row reloc_properties[89] = {
    {0, 0},   // NONE
    {A, 1},   // 8
    {A, 2},   // 16
    {A, 4},   // 32
    {R, 1},   // DISP8
    {R, 2},   // DISP16
    {R, 4},   // DISP32
    {R, 4},   // WDISP30
    {R, 4},   // WDISP22
    {A, 4},   // HI22
    {0, 4},   // 22
    {0, 4},   // 13
    {A, 4},   // LO10
    {A, 4},   // GOT10
    {A, 4},   // GOT13
    {A, 4},   // GOT22
    {R, 4},   // PC10
    {R, 4},   // PC22
    {RC, 4},  // WPLT30
    {0, 0},   // COPY
    {0, 0},   // GLOB_DAT
    {0, 0},   // JMP_SLOT
    {0, 0},   // RELATIVE
    {A, 4},   // UA32
    {AC, 4},  // PLT32
    {AC, 4},  // HIPLT22
    {AC, 4},  // LOPLT10
    {RC, 4},  // PCPLT32
    {RC, 4},  // PCPLT22
    {AC, 4},  // PCPLT10
    {A, 4},   // 10
    {A, 4},   // 11
    {A, 8},   // 64
    {A, 4},   // OLO10
    {A, 4},   // HH22
    {A, 4},   // HM10
    {A, 4},   // LM22
    {R, 4},   // PC_HH22
    {R, 4},   // PC_HM10
    {R, 4},   // PC_LM22
    {R, 4},   // WDISP16
    {R, 4},   // WDISP19
    {0, 0},   // GLOB_JMP
    {A, 4},   // 7
    {A, 4},   // 5
    {A, 4},   // 6
    {R, 8},   // DISP64
    {AC, 8},  // PLT64
    {A, 4},   // HIX22
    {A, 4},   // LOX10
    {A, 4},   // H44
    {A, 4},   // M44
    {A, 4},   // L44
    {0, 0},   // REGISTER
    {A, 8},   // UA64
    {A, 2},   // UA16
    {T, 4},   // TLS_GD_HI22
    {T, 4},   // TLS_GD_LO10
    {T, 4},   // TLS_GD_ADD
    {T, 4},   // TLS_GD_CALL
    {T, 4},   // TLS_LDM_HI22
    {T, 4},   // TLS_LDM_LO10
    {T, 4},   // TLS_LDM_ADD
    {T, 4},   // TLS_LDM_CALL
    {T, 4},   // TLS_LDO_HIX22
    {T, 4},   // TLS_LDO_LOX10
    {T, 4},   // TLS_LDO_ADD
    {T, 4},   // TLS_IE_HI22
    {T, 4},   // TLS_IE_LO10
    {T, 4},   // TLS_IE_LD
    {T, 4},   // TLS_IE_LDX
    {T, 4},   // TLS_IE_ADD
    {T, 4},   // TLS_LE_HIX22
    {T, 4},   // TLS_LE_LOX10
    {0, 0},   // TLS_DTPMOD32
    {0, 0},   // TLS_DTPMOD64
    {0, 4},   // TLS_DTPOFF32
    {0, 8},   // TLS_DTPOFF64
    {0, 0},   // TLS_TPOFF32
    {0, 0},   // TLS_TPOFF64
    {0, 0},   // GOTDATA_HIX22
    {0, 0},   // GOTDATA_LOX10
    {A, 4},   // GOTDATA_OP_HIX22
    {A, 4},   // GOTDATA_OP_LOX10
    {A, 4},   // GOTDATA_OP
    {A, 4},   // H34
    {0, 0},   // SIZE32
    {0, 0},   // SIZE64
    {R, 4},   // WDISP10
};

int get_reference_flags(unsigned int r_type) {
  return reloc_table_flags(reloc_properties, r_type);
}

unsigned int reloc_field_size(unsigned int r_type) {
  return reloc_table_field_size(reloc_properties, r_type);
}

// The instruction words the PLT and the rewrites write.
const uint32_t sparc_nop = 0x01000000;
const uint32_t sparc_sethi_g1 = 0x03000000;
const uint32_t sparc_branch_always = 0x30800000;
const uint32_t sparc_branch_always_pt = 0x30680000;
const uint32_t sparc_mov = 0x80100000;
const uint32_t sparc_mov_g0_o0 = 0x90100000;
const uint32_t sparc_mov_o7_g5 = 0x8a10000f;
const uint32_t sparc_call_plus_8 = 0x40000002;
const uint32_t sparc_ldx_o7_imm_g1 = 0xc25be000;
const uint32_t sparc_jmpl_o7_g1_g1 = 0x83c3c001;
const uint32_t sparc_mov_g5_o7 = 0x9e100005;

inline uint32_t get32(const unsigned char *p) { return Swap_unaligned<32, true>::readval(p); }
inline void put32(unsigned char *p, uint64_t v) {
  Swap_unaligned<32, true>::writeval(p, static_cast<uint32_t>(v));
}
inline void put16(unsigned char *p, uint64_t v) {
  Swap_unaligned<16, true>::writeval(p, static_cast<uint16_t>(v));
}
inline void put64(unsigned char *p, uint64_t v) { Swap_unaligned<64, true>::writeval(p, v); }

// An instruction field: only the mask's bits of the word change.
inline void put_field(unsigned char *view, uint32_t mask, uint64_t value) {
  put32(view, (get32(view) & ~mask) | (static_cast<uint32_t>(value) & mask));
}
// The forms of a negative thread-pointer offset: sethi of its complement,
// then an xor whose sign-extended immediate restores the low bits.
inline void put_hix22(unsigned char *view, uint64_t v) {
  put_field(view, 0x3fffff, (~static_cast<uint32_t>(v)) >> 10);
}
inline void put_lox10(unsigned char *view, uint64_t v) {
  put_field(view, 0x1fff, (v & 0x3ff) | 0x1c00);
}

// A right shift in the address width of the target: 32 or more gives 0 in
// the 32-bit target.
template <int size>
inline uint64_t shift_right(uint64_t v, int n) {
  if (size == 32) return n >= 32 ? 0 : static_cast<uint32_t>(v) >> n;
  return v >> n;
}

// A value of the address width read as signed.
template <int size>
inline int64_t as_signed(uint64_t v) {
  return size == 32 ? static_cast<int32_t>(static_cast<uint32_t>(v)) : static_cast<int64_t>(v);
}

template <int size>
class Target_sparc;

// The PLT: four reserved entries the dynamic linker fills, the ordinary
// entries, then the IFUNC ones; past 32768 entries the 64-bit form
// continues in blocks of 160 that load their target from a pointer word.
template <int size>
class Output_data_plt_sparc : public Output_section_data {
 public:
  typedef Output_data_reloc<SHT_RELA, true, size, true> Reloc_section;
  static const unsigned int base_plt_entry_size = size == 32 ? 12 : 32;
  static const unsigned int plt_entries_per_block = 160;
  static const unsigned int plt_insn_chunk_size = 24;
  static const unsigned int plt_pointer_chunk_size = 8;
  static const unsigned int plt_block_size =
      plt_entries_per_block * (plt_insn_chunk_size + plt_pointer_chunk_size);
  static const unsigned int near_entries = 32768;
  static const uint64_t far_start = uint64_t{near_entries} * 32;

  explicit Output_data_plt_sparc(Layout *layout) : Output_section_data(size / 8) {
    rel_ = new Reloc_section(false);
    layout->add_output_section_data(".rela.plt", SHT_RELA, SHF_ALLOC, rel_,
                                    ORDER_DYNAMIC_PLT_RELOCS, false);
  }

  static uint64_t plt_index_to_offset(uint64_t i) {
    if (size == 32 || i < near_entries) return i * base_plt_entry_size;
    const uint64_t j = i - near_entries;
    return far_start + (j / plt_entries_per_block) * plt_block_size +
           (j % plt_entries_per_block) * plt_insn_chunk_size;
  }

  void add_entry(Symbol_table *symtab, Layout *layout, Symbol *gsym) {
    mandrel_assert(!gsym->has_plt_offset());
    if (rela_is_irelative_symbol(gsym)) {
      const unsigned int k = ifunc_count_++;
      gsym->set_plt_offset(static_cast<unsigned int>(plt_index_to_offset(k)));
      global_ifuncs_.push_back(Global_ifunc{rela_ifunc(symtab, layout), gsym, k});
      return;
    }
    const uint64_t off = plt_index_to_offset(count_ + 4);
    gsym->set_plt_offset(static_cast<unsigned int>(off));
    ++count_;
    gsym->set_needs_dynsym_entry();
    rel_->add_global(gsym, R_SPARC_JMP_SLOT, this, off, 0);
  }

  unsigned int add_local_ifunc_entry(Symbol_table *symtab, Layout *layout,
                                     Sized_relobj_file<size, true> *relobj,
                                     unsigned int local_sym_index) {
    const unsigned int k = ifunc_count_++;
    local_ifuncs_.push_back(Local_ifunc{rela_ifunc(symtab, layout), relobj, local_sym_index, k});
    return static_cast<unsigned int>(plt_index_to_offset(k));
  }

  Reloc_section *rel_plt() { return rel_; }
  Reloc_section *rela_ifunc(Symbol_table *symtab, Layout *layout) {
    if (ifunc_rel_ != nullptr) return ifunc_rel_;
    ifunc_rel_ = new Reloc_section(false);
    layout->add_output_section_data(".rela.plt", SHT_RELA, SHF_ALLOC, ifunc_rel_,
                                    ORDER_DYNAMIC_PLT_RELOCS, false);
    mandrel_assert(ifunc_rel_->output_section() == rel_->output_section());
    if (parameters->doing_static_link()) {
      // A static program's start-up code walks the IFUNC relocations
      // between these two symbols.
      symtab->define_in_output_data("__rela_iplt_start", nullptr, Symbol_table::PREDEFINED,
                                    ifunc_rel_, 0, 0, STT_NOTYPE, STB_GLOBAL, STV_HIDDEN, 0,
                                    false, true);
      symtab->define_in_output_data("__rela_iplt_end", nullptr, Symbol_table::PREDEFINED,
                                    ifunc_rel_, 0, 0, STT_NOTYPE, STB_GLOBAL, STV_HIDDEN, 0, true,
                                    true);
    }
    return ifunc_rel_;
  }
  bool has_irelative_section() const { return ifunc_rel_ != nullptr; }

  // The IFUNC entries' relocations, once the ordinary entries are counted.
  void emit_pending_ifunc_relocs() {
    for (const Global_ifunc &g : global_ifuncs_)
      g.rel->add_symbolless_global_addend(g.gsym, R_SPARC_JMP_IREL, this,
                                          plt_index_to_offset(g.plt_index + count_ + 4), 0);
    for (const Local_ifunc &l : local_ifuncs_)
      l.rel->add_symbolless_local_addend(l.object, l.local_sym_index, R_SPARC_JMP_IREL, this,
                                         plt_index_to_offset(l.plt_index + count_ + 4), 0);
  }

  unsigned int entry_count() const { return count_ + ifunc_count_; }
  unsigned int first_plt_entry_offset() const { return 4 * base_plt_entry_size; }
  unsigned int get_plt_entry_size() const { return base_plt_entry_size; }

  uint64_t address_for_global(const Symbol *gsym) const {
    mandrel_assert(gsym->has_plt_offset());
    const uint64_t base = rela_is_irelative_symbol(gsym) ? plt_index_to_offset(count_ + 4) : 0;
    return address() + base + gsym->plt_offset();
  }
  uint64_t address_for_local(const Relobj *relobj, unsigned int symndx) const {
    return address() + plt_index_to_offset(count_ + 4) + relobj->local_plt_offset(symndx);
  }

  void set_final_data_size() override { set_data_size(static_cast<off_t>(data_size_for())); }

 protected:
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** PLT");
  }
  void do_adjust_output_section(Output_section *os) override { os->set_entsize(0); }

 private:
  struct Global_ifunc {
    Reloc_section *rel;
    Symbol *gsym;
    unsigned int plt_index;
  };
  struct Local_ifunc {
    Reloc_section *rel;
    Sized_relobj_file<size, true> *object;
    unsigned int local_sym_index;
    unsigned int plt_index;
  };

  // The section's size; a partial last far block ends after its pointer
  // words, which follow its instruction chunks.
  uint64_t data_size_for() const {
    const uint64_t n = uint64_t{count_} + ifunc_count_ + 4;
    if (size == 32) return n * base_plt_entry_size + 4;
    if (n <= near_entries) return plt_index_to_offset(n);
    const uint64_t far = n - near_entries;
    const uint64_t last = far % plt_entries_per_block;
    const uint64_t full = far / plt_entries_per_block;
    return far_start + full * plt_block_size +
           last * (plt_insn_chunk_size + plt_pointer_chunk_size);
  }

  Reloc_section *rel_;
  Reloc_section *ifunc_rel_ = nullptr;
  unsigned int count_ = 0;
  unsigned int ifunc_count_ = 0;
  std::vector<Global_ifunc> global_ifuncs_;
  std::vector<Local_ifunc> local_ifuncs_;
};

template <int size>
void Output_data_plt_sparc<size>::do_write(Output_file *of) {
  const off_t off = offset();
  const off_t oview_size = data_size();
  unsigned char *const oview = of->get_output_view(off, oview_size);
  const uint64_t reserved = 4 * base_plt_entry_size;
  std::memset(oview, 0, static_cast<size_t>(oview_size));
  const uint64_t n = uint64_t{count_} + ifunc_count_ + 4;
  uint64_t end = reserved;
  for (uint64_t i = 4; i < n; ++i) {
    const uint64_t o = plt_index_to_offset(i);
    unsigned char *p = oview + o;
    if (size == 32) {
      put32(p, sparc_sethi_g1 | o);
      put32(p + 4, sparc_branch_always | ((-(o + 4) >> 2) & 0x3fffff));
      put32(p + 8, sparc_nop);
      end = o + 12;
      continue;
    }
    if (i < near_entries) {
      put32(p, sparc_sethi_g1 | o);
      put32(p + 4, sparc_branch_always_pt | (((32 - (o + 4)) >> 2) & 0x7ffff));
      for (int w = 2; w < 8; ++w) put32(p + 4 * w, sparc_nop);
      end = o + 32;
      continue;
    }
    // A far entry: its chunk, and its pointer word after all chunks of
    // its block (of c entries when the block is the last, partial one).
    const uint64_t j = i - near_entries;
    const uint64_t block = j / plt_entries_per_block;
    const uint64_t slot = j % plt_entries_per_block;
    const uint64_t in_block = std::min<uint64_t>(plt_entries_per_block,
                                                 n - near_entries - block * plt_entries_per_block);
    const uint64_t ptr = far_start + block * plt_block_size + in_block * plt_insn_chunk_size +
                         slot * plt_pointer_chunk_size;
    const uint64_t d = ptr - (o + 4);
    put32(p, sparc_mov_o7_g5);
    put32(p + 4, sparc_call_plus_8);
    put32(p + 8, sparc_nop);
    put32(p + 12, sparc_ldx_o7_imm_g1 | (d & 0x1fff));
    put32(p + 16, sparc_jmpl_o7_g1_g1);
    put32(p + 20, sparc_mov_g5_o7);
    put64(oview + ptr, -(o + 4));
    end = std::max(end, ptr + 8);
  }
  if (size == 32) {
    put32(oview + end, sparc_nop);
    end += 4;
  }
  mandrel_assert(static_cast<off_t>(end) == oview_size);
  of->write_output_view(off, oview_size, oview);
}

// A declaration of an application register, one slot for each of %g2,
// %g3, %g6 and %g7.
struct Register_symbol {
  bool used = false;
  // Copied: the input's name view may be gone when the output is written.
  std::string name;
  unsigned int shndx = 0;
  Object *obj = nullptr;
};

// A relocation type's name, empty for a type the table does not know.
std::string sparc_reloc_name(unsigned int r_type) {
  static constexpr Reloc_type_name names[] = {
      {R_SPARC_NONE, "R_SPARC_NONE"},
      {R_SPARC_8, "R_SPARC_8"},
      {R_SPARC_16, "R_SPARC_16"},
      {R_SPARC_32, "R_SPARC_32"},
      {R_SPARC_DISP8, "R_SPARC_DISP8"},
      {R_SPARC_DISP16, "R_SPARC_DISP16"},
      {R_SPARC_DISP32, "R_SPARC_DISP32"},
      {R_SPARC_WDISP30, "R_SPARC_WDISP30"},
      {R_SPARC_WDISP22, "R_SPARC_WDISP22"},
      {R_SPARC_HI22, "R_SPARC_HI22"},
      {R_SPARC_22, "R_SPARC_22"},
      {R_SPARC_13, "R_SPARC_13"},
      {R_SPARC_LO10, "R_SPARC_LO10"},
      {R_SPARC_GOT10, "R_SPARC_GOT10"},
      {R_SPARC_GOT13, "R_SPARC_GOT13"},
      {R_SPARC_GOT22, "R_SPARC_GOT22"},
      {R_SPARC_PC10, "R_SPARC_PC10"},
      {R_SPARC_PC22, "R_SPARC_PC22"},
      {R_SPARC_WPLT30, "R_SPARC_WPLT30"},
      {R_SPARC_COPY, "R_SPARC_COPY"},
      {R_SPARC_GLOB_DAT, "R_SPARC_GLOB_DAT"},
      {R_SPARC_JMP_SLOT, "R_SPARC_JMP_SLOT"},
      {R_SPARC_RELATIVE, "R_SPARC_RELATIVE"},
      {R_SPARC_UA32, "R_SPARC_UA32"},
      {R_SPARC_PLT32, "R_SPARC_PLT32"},
      {R_SPARC_HIPLT22, "R_SPARC_HIPLT22"},
      {R_SPARC_LOPLT10, "R_SPARC_LOPLT10"},
      {R_SPARC_PCPLT32, "R_SPARC_PCPLT32"},
      {R_SPARC_PCPLT22, "R_SPARC_PCPLT22"},
      {R_SPARC_PCPLT10, "R_SPARC_PCPLT10"},
      {R_SPARC_10, "R_SPARC_10"},
      {R_SPARC_11, "R_SPARC_11"},
      {R_SPARC_64, "R_SPARC_64"},
      {R_SPARC_OLO10, "R_SPARC_OLO10"},
      {R_SPARC_HH22, "R_SPARC_HH22"},
      {R_SPARC_HM10, "R_SPARC_HM10"},
      {R_SPARC_LM22, "R_SPARC_LM22"},
      {R_SPARC_PC_HH22, "R_SPARC_PC_HH22"},
      {R_SPARC_PC_HM10, "R_SPARC_PC_HM10"},
      {R_SPARC_PC_LM22, "R_SPARC_PC_LM22"},
      {R_SPARC_WDISP16, "R_SPARC_WDISP16"},
      {R_SPARC_WDISP19, "R_SPARC_WDISP19"},
      {R_SPARC_GLOB_JMP, "R_SPARC_GLOB_JMP"},
      {R_SPARC_7, "R_SPARC_7"},
      {R_SPARC_5, "R_SPARC_5"},
      {R_SPARC_6, "R_SPARC_6"},
      {R_SPARC_DISP64, "R_SPARC_DISP64"},
      {R_SPARC_PLT64, "R_SPARC_PLT64"},
      {R_SPARC_HIX22, "R_SPARC_HIX22"},
      {R_SPARC_LOX10, "R_SPARC_LOX10"},
      {R_SPARC_H44, "R_SPARC_H44"},
      {R_SPARC_M44, "R_SPARC_M44"},
      {R_SPARC_L44, "R_SPARC_L44"},
      {R_SPARC_REGISTER, "R_SPARC_REGISTER"},
      {R_SPARC_UA64, "R_SPARC_UA64"},
      {R_SPARC_UA16, "R_SPARC_UA16"},
      {R_SPARC_TLS_GD_HI22, "R_SPARC_TLS_GD_HI22"},
      {R_SPARC_TLS_GD_LO10, "R_SPARC_TLS_GD_LO10"},
      {R_SPARC_TLS_GD_ADD, "R_SPARC_TLS_GD_ADD"},
      {R_SPARC_TLS_GD_CALL, "R_SPARC_TLS_GD_CALL"},
      {R_SPARC_TLS_LDM_HI22, "R_SPARC_TLS_LDM_HI22"},
      {R_SPARC_TLS_LDM_LO10, "R_SPARC_TLS_LDM_LO10"},
      {R_SPARC_TLS_LDM_ADD, "R_SPARC_TLS_LDM_ADD"},
      {R_SPARC_TLS_LDM_CALL, "R_SPARC_TLS_LDM_CALL"},
      {R_SPARC_TLS_LDO_HIX22, "R_SPARC_TLS_LDO_HIX22"},
      {R_SPARC_TLS_LDO_LOX10, "R_SPARC_TLS_LDO_LOX10"},
      {R_SPARC_TLS_LDO_ADD, "R_SPARC_TLS_LDO_ADD"},
      {R_SPARC_TLS_IE_HI22, "R_SPARC_TLS_IE_HI22"},
      {R_SPARC_TLS_IE_LO10, "R_SPARC_TLS_IE_LO10"},
      {R_SPARC_TLS_IE_LD, "R_SPARC_TLS_IE_LD"},
      {R_SPARC_TLS_IE_LDX, "R_SPARC_TLS_IE_LDX"},
      {R_SPARC_TLS_IE_ADD, "R_SPARC_TLS_IE_ADD"},
      {R_SPARC_TLS_LE_HIX22, "R_SPARC_TLS_LE_HIX22"},
      {R_SPARC_TLS_LE_LOX10, "R_SPARC_TLS_LE_LOX10"},
      {R_SPARC_TLS_DTPMOD32, "R_SPARC_TLS_DTPMOD32"},
      {R_SPARC_TLS_DTPMOD64, "R_SPARC_TLS_DTPMOD64"},
      {R_SPARC_TLS_DTPOFF32, "R_SPARC_TLS_DTPOFF32"},
      {R_SPARC_TLS_DTPOFF64, "R_SPARC_TLS_DTPOFF64"},
      {R_SPARC_TLS_TPOFF32, "R_SPARC_TLS_TPOFF32"},
      {R_SPARC_TLS_TPOFF64, "R_SPARC_TLS_TPOFF64"},
      {R_SPARC_GOTDATA_HIX22, "R_SPARC_GOTDATA_HIX22"},
      {R_SPARC_GOTDATA_LOX10, "R_SPARC_GOTDATA_LOX10"},
      {R_SPARC_GOTDATA_OP_HIX22, "R_SPARC_GOTDATA_OP_HIX22"},
      {R_SPARC_GOTDATA_OP_LOX10, "R_SPARC_GOTDATA_OP_LOX10"},
      {R_SPARC_GOTDATA_OP, "R_SPARC_GOTDATA_OP"},
      {R_SPARC_H34, "R_SPARC_H34"},
      {R_SPARC_SIZE32, "R_SPARC_SIZE32"},
      {R_SPARC_SIZE64, "R_SPARC_SIZE64"},
      {R_SPARC_WDISP10, "R_SPARC_WDISP10"},
      {R_SPARC_JMP_IREL, "R_SPARC_JMP_IREL"},
      {R_SPARC_IRELATIVE, "R_SPARC_IRELATIVE"},
      {R_SPARC_GNU_VTINHERIT, "R_SPARC_GNU_VTINHERIT"},
      {R_SPARC_GNU_VTENTRY, "R_SPARC_GNU_VTENTRY"},
      {R_SPARC_REV32, "R_SPARC_REV32"},
  };
  return reloc_name_in_table(names, r_type);
}

template <int size>
class Target_sparc
    : public Target_rela<size, true, Target_sparc<size>, Output_data_plt_sparc<size>> {
 public:
  // The name the shared scan's messages give a type.
  static std::string reloc_name(unsigned int r_type) { return sparc_reloc_name(r_type); }

  typedef Target_rela<size, true, Target_sparc<size>, Output_data_plt_sparc<size>> Base;
  typedef typename Base::Address Address;
  typedef typename Base::Addend Addend;
  typedef typename Base::Reloc_section Reloc_section;
  typedef typename Base::Got Got;
  typedef typename Base::Classify_reloc Classify_reloc;
  typedef Sized_relobj_file<size, true> Relobj_type;
  typedef Output_data_plt_sparc<size> Plt;

  // What each type asks of its symbol.
  static Reloc_symbol_need reloc_symbol_need(unsigned int r_type) {
    static constexpr Reloc_symbol_needs<89> needs(
        // Every absolute type: against a local symbol, each becomes a
        // dynamic relocation that carries the symbol's address.
        {R_SPARC_8, R_SPARC_16, R_SPARC_32, R_SPARC_64, R_SPARC_HI22, R_SPARC_LO10,
         R_SPARC_UA32, R_SPARC_10, R_SPARC_11, R_SPARC_OLO10, R_SPARC_HH22, R_SPARC_HM10,
         R_SPARC_LM22, R_SPARC_7, R_SPARC_5, R_SPARC_6, R_SPARC_HIX22, R_SPARC_LOX10, R_SPARC_H44,
         R_SPARC_M44, R_SPARC_L44, R_SPARC_UA64, R_SPARC_UA16, R_SPARC_H34, R_SPARC_GOT10,
         R_SPARC_GOT13, R_SPARC_GOT22},
        {R_SPARC_TLS_GD_HI22, R_SPARC_TLS_GD_LO10, R_SPARC_TLS_GD_ADD, R_SPARC_TLS_GD_CALL,
         R_SPARC_TLS_LDM_HI22, R_SPARC_TLS_LDM_LO10, R_SPARC_TLS_LDM_ADD, R_SPARC_TLS_LDM_CALL,
         R_SPARC_TLS_IE_HI22, R_SPARC_TLS_IE_LO10, R_SPARC_TLS_IE_LD, R_SPARC_TLS_IE_LDX,
         R_SPARC_TLS_IE_ADD},
        {R_SPARC_TLS_LE_HIX22, R_SPARC_TLS_LE_LOX10},
        {R_SPARC_TLS_LDO_HIX22, R_SPARC_TLS_LDO_LOX10, R_SPARC_TLS_LDO_ADD});
    return needs(r_type);
  }
  // The types that read a GOT entry the scan makes, which a section that
  // is not loaded never gets.
  static bool reloc_uses_got(unsigned int r_type) {
    return r_type == R_SPARC_GOT10 || r_type == R_SPARC_GOT13 || r_type == R_SPARC_GOT22 ||
           (r_type >= R_SPARC_GOTDATA_HIX22 && r_type <= R_SPARC_GOTDATA_OP) ||
           (r_type >= R_SPARC_TLS_GD_HI22 && r_type <= R_SPARC_TLS_LDM_CALL) ||
           (r_type >= R_SPARC_TLS_IE_HI22 && r_type <= R_SPARC_TLS_IE_ADD);
  }
  static const unsigned int word = size / 8;
  // The relocation types of a whole word and of the TLS dynamic words.
  static const unsigned int r_word = size == 64 ? R_SPARC_64 : R_SPARC_32;
  static const unsigned int r_dtpmod = size == 64 ? R_SPARC_TLS_DTPMOD64 : R_SPARC_TLS_DTPMOD32;
  static const unsigned int r_dtpoff = size == 64 ? R_SPARC_TLS_DTPOFF64 : R_SPARC_TLS_DTPOFF32;
  static const unsigned int r_tpoff = size == 64 ? R_SPARC_TLS_TPOFF64 : R_SPARC_TLS_TPOFF32;

  enum Got_type { GOT_TYPE_STANDARD = 0, GOT_TYPE_TLS_OFFSET = 1, GOT_TYPE_TLS_PAIR = 2 };

  Target_sparc()
      : Base(&sparc_info, R_SPARC_COPY, r_word, r_dtpmod), elf_machine_(sparc_info.machine_code) {}

  Got *got_section(Symbol_table *symtab, Layout *layout);
  bool has_got_section() const { return got_ != nullptr; }
  uint64_t got_size() const { return got_ != nullptr ? got_->data_size() : 0; }
  uint64_t got_address() const { return got_ != nullptr ? got_->address() : 0; }
  void make_plt_section(Symbol_table *symtab, Layout *layout);

  // The incremental update's questions about the GOT and PLT.
  unsigned int first_plt_entry_offset() const override { return 4 * Plt::base_plt_entry_size; }
  unsigned int plt_entry_size() const override { return Plt::base_plt_entry_size; }

  Sized_symbol<size> *make_symbol(const char *name, STT type, Object *object, unsigned int shndx,
                                  uint64_t value, void *place) override;

  static tls::Tls_optimization optimize_tls_reloc(bool is_final, unsigned int r_type);

  // The scanner of one relocation section.
  class Scan {
   public:
    void local(Symbol_table *symtab, Layout *layout, Target_sparc *target, Relobj_type *object,
               unsigned int data_shndx, Output_section *output_section,
               const unsigned char *reloc, unsigned int r_type,
               const vadeda::Sym<size, true> &lsym, bool is_discarded);
    void global(Symbol_table *symtab, Layout *layout, Target_sparc *target, Relobj_type *object,
                unsigned int data_shndx, Output_section *output_section,
                const unsigned char *reloc, unsigned int r_type, Symbol *gsym);
    static bool local_reloc_may_be_function_pointer(unsigned int) { return true; }
    static bool global_reloc_may_be_function_pointer(unsigned int, const Symbol *) {
      return true;
    }

   private:
    void check_non_pic(Relobj *object, unsigned int r_type, const Symbol *gsym = nullptr);
    void generate_tls_call(Symbol_table *symtab, Layout *layout, Target_sparc *target,
                           Relobj_type *object);
    void local_tls(Symbol_table *symtab, Layout *layout, Target_sparc *target,
                   Relobj_type *object, unsigned int data_shndx, Output_section *output_section,
                   const unsigned char *reloc, unsigned int r_type, unsigned int orig_r_type,
                   const vadeda::Sym<size, true> &lsym);
    void global_tls(Symbol_table *symtab, Layout *layout, Target_sparc *target,
                    Relobj_type *object, unsigned int data_shndx, Output_section *output_section,
                    const unsigned char *reloc, unsigned int r_type, unsigned int orig_r_type,
                    Symbol *gsym);

    Non_pic_report non_pic_;
  };

  // The applier of one relocation section.
  class Relocate {
   public:
    Relocate() = default;
    Relocate(const Relocate &) = delete;
    Relocate &operator=(const Relocate &) = delete;
    // A section that ends while a rewritten call still waits for its add.
    ~Relocate() {
      if (ignore_gd_add_) mandrel_error("missing expected TLS relocation");
    }
    static section_size_type field_size(unsigned int r_type) {
      return reloc_field_size(r_type & 0xff);
    }
    bool relocate(const Relocate_info<size, true> *relinfo, unsigned int sh_type,
                  Target_sparc *target, Output_section *output_section, size_t relnum,
                  const unsigned char *preloc, const Sized_symbol<size> *gsym,
                  const Symbol_value<size> *psymval, unsigned char *view, Address address,
                  section_size_type view_size);

   private:
    void relocate_tls(const Relocate_info<size, true> *relinfo, Target_sparc *target,
                      size_t relnum, const unsigned char *preloc, unsigned int r_type,
                      const Sized_symbol<size> *gsym, const Symbol_value<size> *psymval,
                      unsigned char *view, Address address, section_size_type view_size);
    void relax_call(Target_sparc *target, unsigned char *view, const unsigned char *preloc,
                    section_size_type view_size);

    bool ignore_gd_add_ = false;
    unsigned char *reloc_adjust_addr_ = nullptr;
  };

 protected:
  using Base::do_make_elf_object;
  Object *do_make_elf_object(const std::string &name, Input_file *input_file, off_t offset,
                             const vadeda::Ehdr<size, true> &ehdr) override;
  void do_adjust_elf_header(unsigned char *view, int len) const override;
  void do_finalize_sections(Layout *layout, const Input_objects *input_objects,
                            Symbol_table *symtab) override;
  void do_dynamic_tags(Output_data_dynamic *odyn) const override;
  // The register declarations end the dynamic symbol table as they end
  // the static one.
  void do_order_dynamic_symbols(std::vector<Symbol *> *globals, unsigned int) override {
    globals->insert(globals->end(), register_symbols_.begin(), register_symbols_.end());
  }
  bool do_is_defined_by_abi(const Symbol *sym) const override {
    return std::strcmp(sym->name(), "___tls_get_addr") == 0;
  }
  // The thread pointer is at the end of the TLS block.
  int64_t do_tls_offset_for_local(const Relobj *, unsigned int, unsigned int) const override {
    return tls_offset();
  }
  int64_t do_tls_offset_for_global(Symbol *, unsigned int) const override { return tls_offset(); }

 private:
  int64_t tls_offset() const { return tls_offset_from_block_end(layout_); }

  static const Target::Target_info sparc_info;

  using Base::got_;
  using Base::plt_;
  unsigned int elf_machine_;
  uint32_t elf_flags_ = 0;
  bool elf_flags_set_ = false;
  Register_symbol register_syms_[4];
  // The output's register symbols, made at finalisation.
  std::vector<Symbol *> register_symbols_;
  Layout *layout_ = nullptr;
};

template <>
const Target::Target_info Target_sparc<32>::sparc_info = {
    32, true, EM_SPARC, false, false, false, true, false, '\0', "/usr/lib/ld.so.1", 0x10000,
    0x10000, 0x2000, false, 0, 0, 0, 0, 0, nullptr, nullptr, "_start", 32,
};

template <>
const Target::Target_info Target_sparc<64>::sparc_info = {
    64, true, static_cast<EM>(EM_SPARCV9), true, false, false, true, false, '\0',
    "/usr/lib/sparcv9/ld.so.1", 0x100000, 0x10000, 0x2000, false, 0, 0, 0, 0, 0, nullptr,
    nullptr, "_start", 32,
};

// Objects, the header and the register declarations.

template <int size>
Object *Target_sparc<size>::do_make_elf_object(const std::string &name, Input_file *input_file,
                                               off_t offset,
                                               const vadeda::Ehdr<size, true> &ehdr) {
  if (ehdr.get_e_machine() == EM_SPARC32PLUS) elf_machine_ = EM_SPARC32PLUS;
  const uint32_t flags = ehdr.get_e_flags();
  if (!elf_flags_set_) {
    elf_flags_ = flags;
    elf_flags_set_ = true;
  } else {
    elf_flags_ |= flags & (EF_SPARC_32PLUS | EF_SPARC_SUN_US1 | EF_SPARC_HAL_R1 | EF_SPARC_SUN_US3);
    // The stricter memory model wins: TSO, then PSO, then RMO.
    const uint32_t model = flags & EF_SPARCV9_MM;
    const uint32_t merged = elf_flags_ & EF_SPARCV9_MM;
    if (model == EF_SPARCV9_TSO || (model == EF_SPARCV9_PSO && merged == EF_SPARCV9_RMO))
      elf_flags_ = (elf_flags_ & ~EF_SPARCV9_MM) | model;
  }
  if (flags & EF_SPARC_LEDATA)
    mandrel_error("%s: little endian elf flag set on BE object", name.c_str());
  return Base::do_make_elf_object(name, input_file, offset, ehdr);
}

template <int size>
void Target_sparc<size>::do_adjust_elf_header(unsigned char *view, int len) const {
  mandrel_assert(len == Elf_sizes<size>::ehdr_size);
  put16(view + 18, elf_machine_);
  put32(view + (size == 32 ? 36 : 48), elf_flags_);
}

// A register declaration enters no symbol: it is recorded in its slot and
// becomes one output symbol at finalisation.
template <int size>
Sized_symbol<size> *Target_sparc<size>::make_symbol(const char *name, STT type, Object *object,
                                                    unsigned int shndx, uint64_t value,
                                                    void *place) {
  if (static_cast<unsigned int>(type) != STT_SPARC_REGISTER) return this->make_symbol_at(place);
  if (object->is_dynamic()) return nullptr;
  int slot;
  switch (value) {
    case 2: slot = 0; break;
    case 3: slot = 1; break;
    case 6: slot = 2; break;
    case 7: slot = 3; break;
    default:
      mandrel_error("%s: only registers %%g[2367] can be declared using STT_REGISTER",
                    object->name().c_str());
      return nullptr;
  }
  Register_symbol &r = register_syms_[slot];
  if (!r.used) {
    r.used = true;
    r.name = name;
    r.shndx = shndx;
    r.obj = object;
  } else if (r.name != name) {
    mandrel_error("%s: register %%g%d declared as '%s'; previously declared as '%s' in %s",
                  object->name().c_str(), static_cast<int>(value),
                  *name == '\0' ? "#scratch" : name,
                  r.name.empty() ? "#scratch" : r.name.c_str(), r.obj->name().c_str());
  }
  return nullptr;
}

template <int size>
typename Target_sparc<size>::Got *Target_sparc<size>::got_section(Symbol_table *symtab,
                                                                  Layout *layout) {
  if (got_ != nullptr) return got_;
  mandrel_assert(symtab != nullptr && layout != nullptr);
  got_ = new Got();
  layout->add_output_section_data(".got", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, got_, ORDER_RELRO,
                                  true);
  symtab->define_in_output_data("_GLOBAL_OFFSET_TABLE_", nullptr, Symbol_table::PREDEFINED, got_,
                                0, 0, STT_OBJECT, STB_LOCAL, STV_HIDDEN, 0, false, false);
  return got_;
}

template <int size>
void Target_sparc<size>::make_plt_section(Symbol_table *symtab, Layout *layout) {
  if (plt_ != nullptr) return;
  got_section(symtab, layout);
  this->rela_dyn_section(layout);
  plt_ = new Plt(layout);
  layout->add_output_section_data(".plt", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE | SHF_EXECINSTR,
                                  plt_, ORDER_NON_RELRO_FIRST, false);
  symtab->define_in_output_data("_PROCEDURE_LINKAGE_TABLE_", nullptr, Symbol_table::PREDEFINED,
                                plt_, 0, 0, STT_OBJECT, STB_LOCAL, STV_HIDDEN, 0, false, false);
}

template <int size>
void Target_sparc<size>::do_finalize_sections(Layout *layout, const Input_objects *,
                                              Symbol_table *symtab) {
  layout_ = layout;
  if (plt_ != nullptr) plt_->emit_pending_ifunc_relocs();
  layout->add_target_dynamic_tags(false, plt_, plt_ != nullptr ? plt_->rel_plt() : nullptr,
                                  this->rela_dyn(), true, true);
  this->emit_copy_relocs(layout);
  this->define_iplt_range_if_none(symtab, layout);
  static const int regs[4] = {2, 3, 6, 7};
  for (int i = 0; i < 4; ++i) {
    const Register_symbol &r = register_syms_[i];
    if (!r.used) continue;
    register_symbols_.push_back(symtab->add_target_global_symbol(
        r.name.c_str(), regs[i], static_cast<STT>(STT_SPARC_REGISTER), r.shndx != SHN_UNDEF));
  }
}

// One entry per declared register; a static output has no dynamic section
// to ask.
template <int size>
void Target_sparc<size>::do_dynamic_tags(Output_data_dynamic *odyn) const {
  static const int regs[4] = {2, 3, 6, 7};
  for (int i = 0; i < 4; ++i)
    if (register_syms_[i].used) odyn->add_constant(DT_SPARC_REGISTER, regs[i]);
}

// The relocation scan.

template <int size>
tls::Tls_optimization Target_sparc<size>::optimize_tls_reloc(bool is_final, unsigned int r_type) {
  if (parameters->options().shared()) return tls::TLSOPT_NONE;
  switch (r_type) {
    case R_SPARC_TLS_GD_HI22:
    case R_SPARC_TLS_GD_LO10:
    case R_SPARC_TLS_GD_ADD:
    case R_SPARC_TLS_GD_CALL:
      return is_final ? tls::TLSOPT_TO_LE : tls::TLSOPT_TO_IE;
    case R_SPARC_TLS_LDM_HI22:
    case R_SPARC_TLS_LDM_LO10:
    case R_SPARC_TLS_LDM_ADD:
    case R_SPARC_TLS_LDM_CALL:
    case R_SPARC_TLS_LDO_HIX22:
    case R_SPARC_TLS_LDO_LOX10:
    case R_SPARC_TLS_LDO_ADD:
      return tls::TLSOPT_TO_LE;
    case R_SPARC_TLS_IE_HI22:
    case R_SPARC_TLS_IE_LO10:
    case R_SPARC_TLS_IE_LD:
    case R_SPARC_TLS_IE_LDX:
    case R_SPARC_TLS_IE_ADD:
      return is_final ? tls::TLSOPT_TO_LE : tls::TLSOPT_NONE;
    case R_SPARC_TLS_LE_HIX22:
    case R_SPARC_TLS_LE_LOX10:
      return tls::TLSOPT_NONE;
    default:
      mandrel_unreachable();
  }
}

// The displacements of calls and branches, which take no address.
bool sparc_is_branch(unsigned int r_type) {
  return r_type == R_SPARC_WDISP30 || r_type == R_SPARC_WDISP22 || r_type == R_SPARC_WDISP19 ||
         r_type == R_SPARC_WDISP16 || r_type == R_SPARC_WDISP10;
}

// Whether a distance's field is one the loader applies, holding an
// address: a 64-bit loader applies no DISP64.
template <int size>
bool sparc_distance_holds_address(unsigned int r_type) {
  return size == 32 && r_type == R_SPARC_DISP32;
}

// The types only a dynamic relocation has: in an object, an error.
bool sparc_dynamic_only_type(unsigned int r_type) {
  switch (r_type) {
    case R_SPARC_COPY:
    case R_SPARC_GLOB_DAT:
    case R_SPARC_JMP_SLOT:
    case R_SPARC_RELATIVE:
    case R_SPARC_TLS_DTPMOD32:
    case R_SPARC_TLS_DTPMOD64:
    case R_SPARC_TLS_DTPOFF32:
    case R_SPARC_TLS_DTPOFF64:
    case R_SPARC_TLS_TPOFF32:
    case R_SPARC_TLS_TPOFF64:
    case R_SPARC_JMP_IREL:
    case R_SPARC_IRELATIVE:
      return true;
    default:
      return false;
  }
}

// The types the dynamic linker applies pass silently; any other type in a
// dynamic relocation is reported once per section.  Output that is not
// position-independent reaches here only for symbols that need a dynamic
// relocation anyway, and is reported alike.
template <int size>
void Target_sparc<size>::Scan::check_non_pic(Relobj *object, unsigned int r_type,
                                             const Symbol *gsym) {
  mandrel_assert(r_type != R_SPARC_NONE);
  // A word narrower than an address, aligned or not, and an address's
  // 32-bit halves cannot hold a 64-bit load address, whatever the loader
  // would store in them.
  switch (size == 64 && parameters->options().output_is_position_independent() ? r_type : 0) {
    case R_SPARC_8:
    case R_SPARC_16:
    case R_SPARC_UA16:
    case R_SPARC_32:
    case R_SPARC_UA32:
    case R_SPARC_HI22:
    case R_SPARC_LO10:
      refuse_narrow_word_in_pic<Target_sparc>(object, r_type, gsym);
      return;
    default:
      break;
  }
  switch (r_type) {
    case R_SPARC_8:
    case R_SPARC_16:
    case R_SPARC_DISP8:
    case R_SPARC_DISP16:
    case R_SPARC_DISP32:
    case R_SPARC_WDISP30:
    case R_SPARC_COPY:
    case R_SPARC_GLOB_DAT:
    case R_SPARC_JMP_SLOT:
    case R_SPARC_RELATIVE:
    case R_SPARC_UA32:
    case R_SPARC_UA16:
    case R_SPARC_TLS_LE_HIX22:
    case R_SPARC_TLS_LE_LOX10:
    case R_SPARC_JMP_IREL:
    case R_SPARC_IRELATIVE:
      return;
    // A 32-bit address's halves cannot hold a 64-bit load address.
    case R_SPARC_HI22:
    case R_SPARC_LO10:
    case R_SPARC_32:
    case R_SPARC_TLS_DTPMOD32:
    case R_SPARC_TLS_DTPOFF32:
    case R_SPARC_TLS_TPOFF32:
      if (size == 32) return;
      break;
    case R_SPARC_64:
    case R_SPARC_OLO10:
    case R_SPARC_HH22:
    case R_SPARC_HM10:
    case R_SPARC_LM22:
    case R_SPARC_H44:
    case R_SPARC_M44:
    case R_SPARC_L44:
    case R_SPARC_UA64:
    case R_SPARC_H34:
    case R_SPARC_TLS_DTPMOD64:
    case R_SPARC_TLS_DTPOFF64:
    case R_SPARC_TLS_TPOFF64:
      if (size == 64) return;
      break;
    default:
      break;
  }
  non_pic_.report(object, reloc_type_in_message<Target_sparc>(r_type), gsym);
}

// A general- or local-dynamic call goes to the PLT entry of __tls_get_addr.
template <int size>
void Target_sparc<size>::Scan::generate_tls_call(Symbol_table *symtab, Layout *layout,
                                                 Target_sparc *target, Relobj_type *object) {
  if (Symbol *sym = scan_tls_get_addr_call(target, symtab, object))
    target->make_plt_entry(symtab, layout, sym);
}

template <int size>
void Target_sparc<size>::Scan::local(Symbol_table *symtab, Layout *layout, Target_sparc *target,
                                     Relobj_type *object, unsigned int data_shndx,
                                     Output_section *output_section, const unsigned char *reloc,
                                     unsigned int orig_r_type,
                                     const vadeda::Sym<size, true> &lsym, bool is_discarded) {
  if (is_discarded) return;
  const unsigned int r_type = orig_r_type & 0xff;
  const unsigned int r_sym = Classify_reloc::get_r_sym(reloc);
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  const Address r_addend = static_cast<Address>(Classify_reloc::get_r_addend(reloc));
  const bool is_ifunc = scan_local_ifunc_plt(target, symtab, layout, object, r_sym, lsym, r_type,
                                             get_reference_flags(r_type));
  const bool pic = parameters->options().shared() || parameters->options().pie();
  if (sparc_dynamic_only_type(r_type)) {
    rela_unexpected_reloc(object, r_type);
    return;
  }

  switch (r_type) {
    case R_SPARC_NONE:
    case R_SPARC_GNU_VTINHERIT:
    case R_SPARC_GNU_VTENTRY:
    case R_SPARC_REGISTER:
    case R_SPARC_DISP8:
    case R_SPARC_DISP16:
    case R_SPARC_DISP32:
    case R_SPARC_WDISP30:
    case R_SPARC_WDISP22:
    case R_SPARC_PC10:
    case R_SPARC_PC22:
    case R_SPARC_WPLT30:
    case R_SPARC_WDISP16:
    case R_SPARC_WDISP19:
    case R_SPARC_DISP64:
    case R_SPARC_WDISP10:
    case R_SPARC_GOTDATA_OP_HIX22:
    case R_SPARC_GOTDATA_OP_LOX10:
    case R_SPARC_GOTDATA_OP:
      break;

    case R_SPARC_8:
    case R_SPARC_16:
    case R_SPARC_32:
    case R_SPARC_64:
    case R_SPARC_HI22:
    case R_SPARC_LO10:
    case R_SPARC_UA32:
    case R_SPARC_10:
    case R_SPARC_11:
    case R_SPARC_OLO10:
    case R_SPARC_HH22:
    case R_SPARC_HM10:
    case R_SPARC_LM22:
    case R_SPARC_7:
    case R_SPARC_5:
    case R_SPARC_6:
    case R_SPARC_HIX22:
    case R_SPARC_LOX10:
    case R_SPARC_H44:
    case R_SPARC_M44:
    case R_SPARC_L44:
    case R_SPARC_UA64:
    case R_SPARC_UA16:
    case R_SPARC_H34:
      if (!pic || local_is_absolute(object, r_sym)) break;
      if (r_type == r_word && !is_ifunc && r_offset % (size / 8) != 0) {
        // A RELATIVE word is stored whole: the unaligned type, against no
        // symbol, carries the address in its addend.
        target->rela_dyn_section(layout)->add_symbolless_local_addend(
            object, r_sym, size == 64 ? R_SPARC_UA64 : R_SPARC_UA32, output_section, data_shndx,
            r_offset, r_addend);
        break;
      }
      if (r_type == r_word) {
        target->rela_dyn_section(layout)->add_local_relative(
            object, r_sym, R_SPARC_RELATIVE, output_section, data_shndx, r_offset, r_addend,
            is_ifunc);
        break;
      }
      check_non_pic(object, r_type);
      // The loader adds only the load address to the value of a local
      // dynamic symbol, so the relocation names none and its addend
      // carries the symbol's address (a section's, for a section symbol).
      target->rela_dyn_section(layout)->add_symbolless_local_addend(
          object, r_sym, orig_r_type, output_section, data_shndx, r_offset, r_addend);
      break;

    case R_SPARC_GOT10:
    case R_SPARC_GOT13:
    case R_SPARC_GOT22: {
      // A PIC entry holds 0 for its RELATIVE relocation, not the value scan_local_got_entry puts.
      Got *got = target->got_section(symtab, layout);
      if (!pic || local_is_absolute(object, r_sym)) {
        if (is_ifunc)
          got->add_local_plt(object, r_sym, GOT_TYPE_STANDARD);
        else
          got->add_local(object, r_sym, GOT_TYPE_STANDARD);
        break;
      }
      if (object->local_has_got_offset(r_sym, GOT_TYPE_STANDARD)) break;
      const unsigned int off = got->add_constant(0);
      object->set_local_got_offset(r_sym, GOT_TYPE_STANDARD, off);
      target->rela_dyn_section(layout)->add_local_relative(object, r_sym, R_SPARC_RELATIVE, got,
                                                           off, 0, is_ifunc);
      break;
    }

    default:
      if (get_reference_flags(r_type) & Symbol::TLS_REF)
        local_tls(symtab, layout, target, object, data_shndx, output_section, reloc, r_type,
                  orig_r_type, lsym);
      else
        rela_unsupported_reloc_local(object, r_type);
      break;
  }
}

template <int size>
void Target_sparc<size>::Scan::local_tls(Symbol_table *symtab, Layout *layout,
                                         Target_sparc *target, Relobj_type *object,
                                         unsigned int data_shndx, Output_section *output_section,
                                         const unsigned char *reloc, unsigned int r_type,
                                         unsigned int orig_r_type,
                                         const vadeda::Sym<size, true> &lsym) {
  const unsigned int r_sym = Classify_reloc::get_r_sym(reloc);
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  const bool shared = parameters->options().shared();
  const tls::Tls_optimization o = optimize_tls_reloc(!shared, r_type);
  switch (r_type) {
    case R_SPARC_TLS_GD_HI22:
    case R_SPARC_TLS_GD_LO10:
    case R_SPARC_TLS_GD_ADD:
    case R_SPARC_TLS_GD_CALL:
      if (o == tls::TLSOPT_NONE) {
        scan_local_tls_pair(target, symtab, layout, object, r_sym, lsym, GOT_TYPE_TLS_PAIR,
                            r_dtpmod);
        if (r_type == R_SPARC_TLS_GD_CALL) generate_tls_call(symtab, layout, target, object);
      } else if (o != tls::TLSOPT_TO_LE) {
        rela_unsupported_reloc_local(object, r_type);
      }
      break;
    case R_SPARC_TLS_LDM_HI22:
    case R_SPARC_TLS_LDM_LO10:
    case R_SPARC_TLS_LDM_ADD:
    case R_SPARC_TLS_LDM_CALL:
      if (!scan_tls_module_index(target, symtab, layout, object, o))
        rela_unsupported_reloc_local(object, r_type);
      else if (o == tls::TLSOPT_NONE && r_type == R_SPARC_TLS_LDM_CALL)
        generate_tls_call(symtab, layout, target, object);
      break;
    case R_SPARC_TLS_LDO_HIX22:
    case R_SPARC_TLS_LDO_LOX10:
    case R_SPARC_TLS_LDO_ADD:
      break;
    case R_SPARC_TLS_IE_HI22:
    case R_SPARC_TLS_IE_LO10:
    case R_SPARC_TLS_IE_LD:
    case R_SPARC_TLS_IE_LDX:
    case R_SPARC_TLS_IE_ADD:
      layout->set_has_static_tls();
      if (o == tls::TLSOPT_NONE) {
        scan_local_tls_offset(target, symtab, layout, object, r_sym, GOT_TYPE_TLS_OFFSET, r_tpoff);
      } else if (o != tls::TLSOPT_TO_LE) {
        rela_unsupported_reloc_local(object, r_type);
      }
      break;
    case R_SPARC_TLS_LE_HIX22:
    case R_SPARC_TLS_LE_LOX10:
      scan_local_tls_local_exec(target, layout, object, r_sym, lsym, orig_r_type, r_type,
                                output_section, data_shndx, r_offset);
      break;
    default:
      mandrel_unreachable();
  }
}

template <int size>
void Target_sparc<size>::Scan::global(Symbol_table *symtab, Layout *layout, Target_sparc *target,
                                      Relobj_type *object, unsigned int data_shndx,
                                      Output_section *output_section, const unsigned char *reloc,
                                      unsigned int orig_r_type, Symbol *gsym) {
  unsigned int r_type = orig_r_type & 0xff;
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  const Address r_addend = static_cast<Address>(Classify_reloc::get_r_addend(reloc));
  const bool shared = parameters->options().shared();
  const bool pic = shared || parameters->options().pie();
  scan_global_offset_table_reference(target, symtab, layout, gsym);
  const bool is_ifunc = gsym->type() == STT_GNU_IFUNC;
  scan_global_ifunc_plt(target, symtab, layout, object, gsym, r_type, get_reference_flags(r_type));
  if (sparc_dynamic_only_type(r_type)) {
    rela_unexpected_reloc(object, r_type);
    return;
  }

  switch (r_type) {
    case R_SPARC_NONE:
    case R_SPARC_GNU_VTINHERIT:
    case R_SPARC_GNU_VTENTRY:
    case R_SPARC_REGISTER:
      break;

    case R_SPARC_WPLT30:
    case R_SPARC_PLT32:
    case R_SPARC_HIPLT22:
    case R_SPARC_LOPLT10:
    case R_SPARC_PCPLT32:
    case R_SPARC_PCPLT22:
    case R_SPARC_PCPLT10:
    case R_SPARC_PLT64:
      scan_global_call(target, symtab, layout, gsym);
      break;

    case R_SPARC_DISP8:
    case R_SPARC_DISP16:
    case R_SPARC_DISP32:
    case R_SPARC_WDISP30:
    case R_SPARC_WDISP22:
    case R_SPARC_PC10:
    case R_SPARC_PC22:
    case R_SPARC_PC_HH22:
    case R_SPARC_PC_HM10:
    case R_SPARC_PC_LM22:
    case R_SPARC_WDISP16:
    case R_SPARC_WDISP19:
    case R_SPARC_DISP64:
    case R_SPARC_WDISP10:
      scan_global_pc_relative(target, symtab, layout, object, data_shndx, output_section, gsym,
                              reloc, get_reference_flags(r_type), sparc_is_branch(r_type),
                              sparc_distance_holds_address<size>(r_type), orig_r_type,
                              r_offset, r_addend,
                              [&] { check_non_pic(object, r_type, gsym); });
      break;

    case R_SPARC_8:
    case R_SPARC_16:
    case R_SPARC_32:
    case R_SPARC_HI22:
    case R_SPARC_LO10:
    case R_SPARC_UA32:
    case R_SPARC_10:
    case R_SPARC_11:
    case R_SPARC_64:
    case R_SPARC_OLO10:
    case R_SPARC_HH22:
    case R_SPARC_HM10:
    case R_SPARC_LM22:
    case R_SPARC_7:
    case R_SPARC_5:
    case R_SPARC_6:
    case R_SPARC_HIX22:
    case R_SPARC_LOX10:
    case R_SPARC_H44:
    case R_SPARC_M44:
    case R_SPARC_L44:
    case R_SPARC_UA64:
    case R_SPARC_UA16:
    case R_SPARC_H34: {
      if (r_offset % (size / 8) == 0 &&
          scan_global_function_word(
              gsym, r_type == r_word, [&] { return target->rela_dyn_section(layout); },
              orig_r_type, output_section, object, data_shndx, r_offset, r_addend))
        break;
      scan_global_address_plt(target, symtab, layout, gsym);
      if (!gsym->needs_dynamic_reloc(get_reference_flags(r_type))) break;
      // The loader stores unaligned words byte by byte only when told so.
      const unsigned int upper = orig_r_type & ~0xffu;
      auto retype = [&](unsigned int t) {
        r_type = t;
        orig_r_type = upper | t;
      };
      if (r_type == R_SPARC_16 && r_offset % 2 != 0) retype(R_SPARC_UA16);
      else if (r_type == R_SPARC_32 && r_offset % 4 != 0) retype(R_SPARC_UA32);
      else if (r_type == R_SPARC_64 && r_offset % 8 != 0) retype(R_SPARC_UA64);
      else if (r_type == R_SPARC_UA16 && r_offset % 2 == 0) retype(R_SPARC_16);
      else if (r_type == R_SPARC_UA32 && r_offset % 4 == 0) retype(R_SPARC_32);
      else if (r_type == R_SPARC_UA64 && r_offset % 8 == 0) retype(R_SPARC_64);
      if (!pic && gsym->may_need_copy_reloc()) {
        target->copy_reloc(symtab, layout, object, data_shndx, output_section, gsym, reloc);
        break;
      }
      if (r_type == r_word) {
        if (scan_global_ifunc_word(target, layout, gsym, R_SPARC_RELATIVE, output_section, object,
                                   data_shndx, r_offset, r_addend))
          break;
        if (is_ifunc && rela_resolves_locally(gsym)) {
          target->rela_irelative_section(layout)->add_symbolless_global_addend(
              gsym, R_SPARC_IRELATIVE, output_section, object, data_shndx, r_offset, r_addend);
          break;
        }
        if (gsym->can_use_relative_reloc(false)) {
          target->rela_dyn_section(layout)->add_global_relative(
              gsym, R_SPARC_RELATIVE, output_section, object, data_shndx, r_offset, r_addend,
              is_ifunc);
          break;
        }
      }
      check_non_pic(object, r_type, gsym);
      if (gsym->is_from_dynobj() || gsym->is_undefined() || gsym->is_preemptible())
        target->rela_dyn_section(layout)->add_global(gsym, orig_r_type, output_section, object,
                                                     data_shndx, r_offset, r_addend);
      else
        target->rela_dyn_section(layout)->add_symbolless_global_addend(
            gsym, orig_r_type, output_section, object, data_shndx, r_offset, r_addend);
      break;
    }

    case R_SPARC_GOT10:
    case R_SPARC_GOT13:
    case R_SPARC_GOT22:
    case R_SPARC_GOTDATA_OP_HIX22:
    case R_SPARC_GOTDATA_OP_LOX10:
    case R_SPARC_GOTDATA_OP: {
      // A GOT-data access to a symbol of this module needs no entry: the
      // applier makes it a direct one.
      if (r_type >= R_SPARC_GOTDATA_OP_HIX22 && rela_resolves_locally(gsym) && !is_ifunc) break;
      Got *got = target->got_section(symtab, layout);
      if (ifunc_address_is_plt_entry(gsym)) {
        // The PLT entry's address, relocated by the module's base: the
        // entry holds 0 for its RELATIVE relocation, as a local one does,
        // since the 32-bit loader adds to what the word holds.
        if (!gsym->has_got_offset(GOT_TYPE_STANDARD)) {
          const unsigned int off = got->add_constant(0);
          gsym->set_got_offset(GOT_TYPE_STANDARD, off);
          target->rela_dyn_section(layout)->add_global_relative(gsym, R_SPARC_RELATIVE, got, off,
                                                                0, true);
        }
        break;
      }
      if (scan_global_got_constant(got, gsym, GOT_TYPE_STANDARD)) break;
      Reloc_section *rela_dyn = target->rela_dyn_section(layout);
      if (gsym->is_from_dynobj() || gsym->is_undefined() || gsym->is_preemptible() ||
          (gsym->visibility() == STV_PROTECTED && shared) ||
          (is_ifunc && pic && !gsym->is_forced_local()) ||
          global_is_unplaced_linker_constant(gsym)) {
        // A symbol made local has no dynamic symbol to name: its entry
        // is relocated by the module's base like any local one.
        if (gsym->is_forced_local()) {
          if (!gsym->has_got_offset(GOT_TYPE_STANDARD)) {
            const unsigned int off = got->add_constant(0);
            gsym->set_got_offset(GOT_TYPE_STANDARD, off);
            rela_dyn->add_global_relative(gsym, R_SPARC_RELATIVE, got, off, 0, is_ifunc);
          }
          break;
        }
        got->add_global_with_rel(gsym, GOT_TYPE_STANDARD, rela_dyn, R_SPARC_GLOB_DAT);
        break;
      }
      if (gsym->has_got_offset(GOT_TYPE_STANDARD)) break;
      const unsigned int off = got->add_constant(0);
      gsym->set_got_offset(GOT_TYPE_STANDARD, off);
      if (is_ifunc && gsym->is_from_dynobj() && !shared) gsym->set_needs_dynsym_value();
      rela_dyn->add_global_relative(gsym, R_SPARC_RELATIVE, got, off, 0, is_ifunc);
      break;
    }

    default:
      if (get_reference_flags(r_type) & Symbol::TLS_REF)
        global_tls(symtab, layout, target, object, data_shndx, output_section, reloc, r_type,
                   orig_r_type, gsym);
      else
        rela_unsupported_reloc_global(object, r_type, gsym);
      break;
  }
}

template <int size>
void Target_sparc<size>::Scan::global_tls(Symbol_table *symtab, Layout *layout,
                                          Target_sparc *target, Relobj_type *object,
                                          unsigned int data_shndx, Output_section *output_section,
                                          const unsigned char *reloc, unsigned int r_type,
                                          unsigned int orig_r_type, Symbol *gsym) {
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  const bool shared = parameters->options().shared();
  const tls::Tls_optimization o = optimize_tls_reloc(gsym->final_value_is_known(), r_type);
  switch (r_type) {
    case R_SPARC_TLS_GD_HI22:
    case R_SPARC_TLS_GD_LO10:
    case R_SPARC_TLS_GD_ADD:
    case R_SPARC_TLS_GD_CALL:
      if (!scan_global_tls_gd(target, symtab, layout, object, gsym, o, GOT_TYPE_TLS_PAIR,
                              GOT_TYPE_TLS_OFFSET, r_dtpmod, r_dtpoff, r_tpoff))
        rela_unsupported_reloc_global(object, r_type, gsym);
      else if (o == tls::TLSOPT_NONE && r_type == R_SPARC_TLS_GD_CALL)
        generate_tls_call(symtab, layout, target, object);
      break;
    case R_SPARC_TLS_LDM_HI22:
    case R_SPARC_TLS_LDM_LO10:
    case R_SPARC_TLS_LDM_ADD:
    case R_SPARC_TLS_LDM_CALL:
      if (!scan_tls_module_index(target, symtab, layout, object, o))
        rela_unsupported_reloc_global(object, r_type, gsym);
      else if (o == tls::TLSOPT_NONE && r_type == R_SPARC_TLS_LDM_CALL)
        generate_tls_call(symtab, layout, target, object);
      break;
    case R_SPARC_TLS_LDO_HIX22:
    case R_SPARC_TLS_LDO_LOX10:
    case R_SPARC_TLS_LDO_ADD:
      break;
    case R_SPARC_TLS_IE_HI22:
    case R_SPARC_TLS_IE_LO10:
    case R_SPARC_TLS_IE_LD:
    case R_SPARC_TLS_IE_LDX:
    case R_SPARC_TLS_IE_ADD:
      layout->set_has_static_tls();
      if (o == tls::TLSOPT_NONE)
        scan_global_tls_offset(target, symtab, layout, gsym, GOT_TYPE_TLS_OFFSET, r_tpoff);
      else if (o != tls::TLSOPT_TO_LE)
        rela_unsupported_reloc_global(object, r_type, gsym);
      break;
    case R_SPARC_TLS_LE_HIX22:
    case R_SPARC_TLS_LE_LOX10:
      layout->set_has_static_tls();
      if (shared)
        target->rela_dyn_section(layout)->add_symbolless_global_addend(
            gsym, orig_r_type, output_section, object, data_shndx, r_offset, 0);
      break;
    default:
      mandrel_unreachable();
  }
}

// Relocation application.

template <int size>
bool Target_sparc<size>::Relocate::relocate(const Relocate_info<size, true> *relinfo,
                                            unsigned int, Target_sparc *target,
                                            Output_section *output_section, size_t relnum,
                                            const unsigned char *preloc,
                                            const Sized_symbol<size> *gsym,
                                            const Symbol_value<size> *psymval,
                                            unsigned char *view, Address address,
                                            section_size_type view_size) {
  const unsigned int r_type = Classify_reloc::get_r_type(preloc) & 0xff;
  const off_t r_offset = static_cast<off_t>(Classify_reloc::get_r_offset(preloc));
  if (ignore_gd_add_) {
    if (r_type == R_SPARC_TLS_GD_ADD) {
      ignore_gd_add_ = false;
      return true;
    }
    mandrel_error_at_location(relinfo, relnum, r_offset, "missing expected TLS relocation");
  }
  if (view == nullptr) return true;
  if (reloc_adjust_addr_ != nullptr && view == reloc_adjust_addr_) {
    view -= 4;
    address -= 4;
  }
  // A distance the scan refused: its message said all there is.
  if (get_reference_flags(r_type) == Symbol::RELATIVE_REF && !sparc_is_branch(r_type) &&
      weak_undefined_distance_was_refused(relinfo, gsym,
                                          sparc_distance_holds_address<size>(r_type)))
    return true;
  const unsigned int r_sym = Classify_reloc::get_r_sym(preloc);
  const Address addend = static_cast<Address>(Classify_reloc::get_r_addend(preloc));
  Relobj_type *object = relinfo->object;

  Symbol_value<size> symval;
  psymval = rela_plt_symbol_value<size, true>(target, gsym, psymval, object, r_sym,
                                              get_reference_flags(r_type), &symval);
  auto got_offset = [&](unsigned int got_type) -> Address {
    return static_cast<Address>(
        rela_reserved_got_offset<size, true, Classify_reloc>(relinfo, relnum, preloc, gsym,
                                                             got_type));
  };

  const bool pic = parameters->options().shared() || parameters->options().pie();
  const Address P = address;
  const Address SA = psymval->value(object, addend);
  const Address pcrel = static_cast<Address>(SA - P);
  bool overflow = false;
  // What did not fit, for the message.
  Reloc_overflow_value what;
  auto too_far = [&]() {
    overflow = true;
    what = Reloc_overflow_value::of_distance(pcrel);
  };
  auto too_big = [&](Address v) {
    overflow = true;
    what = Reloc_overflow_value::of_value(v);
  };
  // A branch displacement of bits bits (words) and a field of bits bits.
  auto wdisp = [&](int bits, uint32_t mask) {
    if (!rela_fits_signed(as_signed<size>(pcrel), bits + 2)) {
      too_far();
      return;
    }
    put_field(view, mask, shift_right<size>(pcrel, 2));
  };
  auto field_signed = [&](Address v, int bits, uint32_t mask) {
    if (!rela_fits_signed(as_signed<size>(v), bits)) {
      too_big(v);
      return;
    }
    put_field(view, mask, v);
  };
  auto field_unsigned = [&](Address v, int bits, uint32_t mask) {
    if (!rela_fits_unsigned(v, bits)) {
      too_big(v);
      return;
    }
    put_field(view, mask, v);
  };
  // Whether a dynamic relocation the scan made carries this word.
  auto dynamic_covers = [&]() {
    if (!pic || output_section == nullptr || (output_section->flags() & SHF_ALLOC) == 0)
      return false;
    return gsym == nullptr || gsym->needs_dynamic_reloc(get_reference_flags(r_type));
  };

  // GOT-data accesses to symbols of this module compute the address from
  // the GOT's instead of loading it.
  bool gotdata_direct = false;
  Address X = 0;
  if (r_type == R_SPARC_GOTDATA_OP_HIX22 || r_type == R_SPARC_GOTDATA_OP_LOX10 ||
      r_type == R_SPARC_GOTDATA_OP) {
    gotdata_direct = gsym == nullptr ||
                     (rela_resolves_locally(gsym) && gsym->type() != STT_GNU_IFUNC);
    if (gotdata_direct) X = static_cast<Address>(SA - target->got_address());
  }

  switch (r_type) {
    case R_SPARC_NONE:
    case R_SPARC_REGISTER:
    case R_SPARC_GNU_VTINHERIT:
    case R_SPARC_GNU_VTENTRY:
      break;
    case R_SPARC_8:
      if (!rela_fits_either(as_signed<size>(SA), 8))
        too_big(SA);
      else
        view[0] = static_cast<unsigned char>(SA);
      break;
    case R_SPARC_16:
    case R_SPARC_UA16:
      if (!rela_fits_either(as_signed<size>(SA), 16))
        too_big(SA);
      else
        put16(view, SA);
      break;
    case R_SPARC_32:
      if (dynamic_covers()) break;
      if (size == 64 && !rela_fits_either(as_signed<size>(SA), 32))
        too_big(SA);
      else
        put32(view, SA);
      break;
    case R_SPARC_64:
      if (dynamic_covers()) break;
      put64(view, SA);
      break;
    case R_SPARC_UA32:
    case R_SPARC_TLS_DTPOFF32:
    case R_SPARC_PLT32:
      put32(view, SA);
      break;
    case R_SPARC_UA64:
    case R_SPARC_TLS_DTPOFF64:
    case R_SPARC_PLT64:
      put64(view, SA);
      break;
    case R_SPARC_DISP8:
      if (!rela_fits_signed(as_signed<size>(pcrel), 8))
        too_far();
      else
        view[0] = static_cast<unsigned char>(pcrel);
      break;
    case R_SPARC_DISP16:
      if (!rela_fits_signed(as_signed<size>(pcrel), 16))
        too_far();
      else
        put16(view, pcrel);
      break;
    case R_SPARC_DISP32:
    case R_SPARC_PCPLT32:
      if (size == 64 && !rela_fits_signed(as_signed<size>(pcrel), 32))
        too_far();
      else
        put32(view, pcrel);
      break;
    case R_SPARC_DISP64:
      put64(view, pcrel);
      break;
    case R_SPARC_WDISP30:
    case R_SPARC_WPLT30:
      // A 32-bit address space wraps around: every distance is reachable.
      if (size == 64)
        wdisp(30, 0x3fffffff);
      else
        put_field(view, 0x3fffffff, shift_right<size>(pcrel, 2));
      if (!overflow) relax_call(target, view, preloc, view_size);
      break;
    case R_SPARC_WDISP22:
      wdisp(22, 0x3fffff);
      break;
    case R_SPARC_WDISP19:
      wdisp(19, 0x7ffff);
      break;
    case R_SPARC_WDISP16: {
      if (!rela_fits_signed(as_signed<size>(pcrel), 18)) {
        too_far();
        break;
      }
      const uint32_t v = static_cast<uint32_t>(shift_right<size>(pcrel, 2));
      put_field(view, 0x303fff, ((v & 0xc000) << 6) | (v & 0x3fff));
      break;
    }
    case R_SPARC_WDISP10: {
      if (!rela_fits_signed(as_signed<size>(pcrel), 12)) {
        too_far();
        break;
      }
      const uint32_t v = static_cast<uint32_t>(shift_right<size>(pcrel, 2));
      put_field(view, 0x181fe0, ((v & 0x300) << 11) | ((v & 0xff) << 5));
      break;
    }
    case R_SPARC_HI22:
    case R_SPARC_LM22:
    case R_SPARC_HIPLT22:
      put_field(view, 0x3fffff, shift_right<size>(SA, 10));
      break;
    case R_SPARC_22:
      field_unsigned(SA, 22, 0x3fffff);
      break;
    case R_SPARC_13:
      field_signed(SA, 13, 0x1fff);
      break;
    case R_SPARC_11:
      field_signed(SA, 11, 0x7ff);
      break;
    case R_SPARC_10:
      field_signed(SA, 10, 0x3ff);
      break;
    case R_SPARC_LO10:
    case R_SPARC_LOPLT10:
      put_field(view, 0x3ff, SA);
      break;
    case R_SPARC_7:
      field_unsigned(SA, 7, 0x7f);
      break;
    case R_SPARC_6:
      field_unsigned(SA, 6, 0x3f);
      break;
    case R_SPARC_5:
      field_unsigned(SA, 5, 0x1f);
      break;
    case R_SPARC_PC22:
    case R_SPARC_PCPLT22:
      // A 64-bit sethi fills the low word and clears the high one: what
      // lies behind, or 4 GiB ahead, comes out 4 GiB off.
      if (size == 64) {
        if (!rela_fits_unsigned(pcrel, 32))
          too_far();
        else
          put_field(view, 0x3fffff, shift_right<size>(pcrel, 10));
        break;
      }
      put_field(view, 0x3fffff, shift_right<size>(pcrel, 10));
      break;
    case R_SPARC_PC_LM22:
      put_field(view, 0x3fffff, shift_right<size>(pcrel, 10));
      break;
    case R_SPARC_PC10:
    case R_SPARC_PCPLT10:
      put_field(view, 0x3ff, pcrel);
      break;
    case R_SPARC_HH22:
      put_field(view, 0x3fffff, shift_right<size>(SA, 42));
      break;
    case R_SPARC_HM10:
      put_field(view, 0x3ff, shift_right<size>(SA, 32));
      break;
    case R_SPARC_PC_HH22:
      put_field(view, 0x3fffff, shift_right<size>(pcrel, 42));
      break;
    case R_SPARC_PC_HM10:
      put_field(view, 0x3ff, shift_right<size>(pcrel, 32));
      break;
    case R_SPARC_H44:
      put_field(view, 0x3fffff, shift_right<size>(SA, 22));
      break;
    case R_SPARC_M44:
      put_field(view, 0x3ff, shift_right<size>(SA, 12));
      break;
    case R_SPARC_L44:
      put_field(view, 0xfff, SA);
      break;
    case R_SPARC_H34:
      put_field(view, 0x3fffff, shift_right<size>(SA, 12));
      break;
    case R_SPARC_HIX22:
      put_hix22(view, SA);
      break;
    case R_SPARC_LOX10:
      put_lox10(view, SA);
      break;
    case R_SPARC_OLO10: {
      // The secondary addend of the 64-bit form: bits 31..8 of the type.
      const uint32_t info_bits = static_cast<uint32_t>(Classify_reloc::get_r_info(preloc));
      const int32_t o = static_cast<int32_t>(info_bits) >> 8;
      put_field(view, 0x1fff, (SA & 0x3ff) + static_cast<Address>(static_cast<int64_t>(o)));
      break;
    }
    case R_SPARC_GOT10:
      put_field(view, 0x3ff, got_offset(GOT_TYPE_STANDARD) + addend);
      break;
    case R_SPARC_GOT13:
      // The whole offset is the load's displacement: past 4 KiB of GOT it
      // reaches no entry.
      field_signed(got_offset(GOT_TYPE_STANDARD) + addend, 13, 0x1fff);
      break;
    case R_SPARC_GOT22:
      put_field(view, 0x3fffff, shift_right<size>(got_offset(GOT_TYPE_STANDARD) + addend, 10));
      break;
    case R_SPARC_GOTDATA_OP_HIX22:
      if (gotdata_direct) {
        const bool negative = static_cast<int32_t>(static_cast<uint32_t>(X)) < 0;
        put_field(view, 0x3fffff, static_cast<uint32_t>(negative ? ~X : X) >> 10);
      } else {
        put_field(view, 0x3fffff, shift_right<size>(got_offset(GOT_TYPE_STANDARD) + addend, 10));
      }
      break;
    case R_SPARC_GOTDATA_OP_LOX10:
      if (gotdata_direct) {
        const bool negative = static_cast<int32_t>(static_cast<uint32_t>(X)) < 0;
        put_field(view, 0x1fff, (X & 0x3ff) | (negative ? 0x1c00 : 0));
      } else {
        put_field(view, 0x1fff, got_offset(GOT_TYPE_STANDARD) + addend);
      }
      break;
    case R_SPARC_GOTDATA_OP:
      // ldx [%rs1 + %rs2], %rd becomes add %rs1, %rs2, %rd.
      if (gotdata_direct) put32(view, 0x80000000 | (get32(view) & 0x3e07c01f));
      break;
    case R_SPARC_COPY:
    case R_SPARC_GLOB_DAT:
    case R_SPARC_JMP_SLOT:
    case R_SPARC_RELATIVE:
    case R_SPARC_TLS_DTPMOD32:
    case R_SPARC_TLS_DTPMOD64:
    case R_SPARC_TLS_TPOFF32:
    case R_SPARC_TLS_TPOFF64:
    case R_SPARC_JMP_IREL:
    case R_SPARC_IRELATIVE:
      mandrel_error_at_location(relinfo, relnum, r_offset, "unexpected reloc %u in object file",
                                r_type);
      break;
    default:
      if (get_reference_flags(r_type) & Symbol::TLS_REF)
        relocate_tls(relinfo, target, relnum, preloc, r_type, gsym, psymval, view, address,
                     view_size);
      else
        mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
      break;
  }
  if (overflow)
    report_reloc_overflow<Target_sparc>(relinfo, relnum, r_offset, r_type, gsym, r_sym, what);
  return true;
}

template <int size>
void Target_sparc<size>::Relocate::relocate_tls(const Relocate_info<size, true> *relinfo,
                                                Target_sparc *target, size_t relnum,
                                                const unsigned char *preloc, unsigned int r_type,
                                                const Sized_symbol<size> *gsym,
                                                const Symbol_value<size> *psymval,
                                                unsigned char *view, Address address,
                                                section_size_type view_size) {
  Relobj_type *object = relinfo->object;
  const off_t r_offset = static_cast<off_t>(Classify_reloc::get_r_offset(preloc));
  const Address A = static_cast<Address>(Classify_reloc::get_r_addend(preloc));
  const Address S = psymval->value(object, 0);
  const Output_segment *tls_segment = relinfo->layout->tls_segment();
  const bool shared = parameters->options().shared();
  const bool is_final = gsym != nullptr ? gsym->final_value_is_known() : !shared;
  const tls::Tls_optimization o = optimize_tls_reloc(is_final, r_type);
  // The thread-pointer offset S - T + A; false when there is no TLS
  // segment to measure it by.
  Address tp = 0;
  auto tp_offset = [&]() {
    if (tls_segment == nullptr) {
      rela_tls_segment_missing(gsym, relinfo, relnum, r_offset);
      return false;
    }
    tp = static_cast<Address>(S - static_cast<Address>(tls_segment->memsz()) + A);
    return true;
  };
  auto got_entry = [&](unsigned int got_type) -> Address {
    return static_cast<Address>(
        rela_reserved_got_offset<size, true, Classify_reloc>(relinfo, relnum, preloc, gsym,
                                                             got_type));
  };
  // The call of "__tls_get_addr" through its PLT entry.
  auto call_tls_get_addr = [&]() {
    // The scan reported a call without __tls_get_addr; the link fails.
    Symbol *sym = target->tls_get_addr_sym(nullptr);
    if (sym == nullptr || !sym->has_plt_offset()) return;
    const Address dest = static_cast<Address>(target->plt_address_for_global(sym)) + A;
    put_field(view, 0x3fffffff, shift_right<size>(static_cast<Address>(dest - address), 2));
  };
  // The add of a general-dynamic sequence becomes a load from the GOT.
  const uint32_t load_op = size == 64 ? 0xc0580000 : 0xc0000000;
  auto unsupported = [&]() {
    mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
  };

  switch (r_type) {
    case R_SPARC_TLS_GD_HI22:
    case R_SPARC_TLS_GD_LO10:
      if (o == tls::TLSOPT_TO_LE) {
        if (!tp_offset()) break;
        if (r_type == R_SPARC_TLS_GD_HI22)
          put_hix22(view, tp);
        else
          put_lox10(view, tp);
      } else {
        const Address g = got_entry(o == tls::TLSOPT_TO_IE ? GOT_TYPE_TLS_OFFSET
                                                           : GOT_TYPE_TLS_PAIR) + A;
        if (r_type == R_SPARC_TLS_GD_HI22)
          put_field(view, 0x3fffff, shift_right<size>(g, 10));
        else
          put_field(view, 0x3ff, g);
      }
      break;
    case R_SPARC_TLS_GD_ADD:
      if (o == tls::TLSOPT_TO_LE)
        put32(view, (get32(view) & 0xfff83fff) | 0x1c000);
      else if (o == tls::TLSOPT_TO_IE)
        put32(view, get32(view) | load_op);
      break;
    case R_SPARC_TLS_GD_CALL:
      if (o == tls::TLSOPT_TO_LE) {
        put32(view, sparc_nop);
      } else if (o == tls::TLSOPT_TO_IE) {
        // The delay slot moves into the call's place; the slot adds the
        // thread pointer.
        if (r_offset < 0 || static_cast<section_size_type>(r_offset) + 8 > view_size) {
          mandrel_error_at_location(relinfo, relnum, r_offset, "reloc has bad offset %zu",
                                    static_cast<size_t>(r_offset));
          break;
        }
        const uint32_t delay = get32(view + 4);
        if ((delay & 0x81f80000) == 0x80000000 && ((delay >> 25) & 0x1f) == 8) {
          put32(view, delay | load_op);
          ignore_gd_add_ = true;
        } else {
          put32(view, delay);
          reloc_adjust_addr_ = view + 4;
        }
        put32(view + 4, 0x9001c008);
      } else {
        call_tls_get_addr();
      }
      break;
    case R_SPARC_TLS_LDM_HI22:
    case R_SPARC_TLS_LDM_LO10:
    case R_SPARC_TLS_LDM_ADD:
      if (o == tls::TLSOPT_TO_LE) {
        put32(view, sparc_nop);
      } else if (o == tls::TLSOPT_NONE) {
        mandrel_assert(target->got_mod_index_offset() != -1U);
        const Address g = target->got_mod_index_offset() + A;
        if (r_type == R_SPARC_TLS_LDM_HI22)
          put_field(view, 0x3fffff, shift_right<size>(g, 10));
        else if (r_type == R_SPARC_TLS_LDM_LO10)
          put_field(view, 0x3ff, g);
      } else {
        unsupported();
      }
      break;
    case R_SPARC_TLS_LDM_CALL:
      if (o == tls::TLSOPT_TO_LE)
        put32(view, sparc_mov_g0_o0);
      else if (o == tls::TLSOPT_NONE)
        call_tls_get_addr();
      else
        unsupported();
      break;
    case R_SPARC_TLS_LDO_HIX22:
      if (o == tls::TLSOPT_TO_LE) {
        if (tp_offset()) put_hix22(view, tp);
      } else {
        put_field(view, 0x3fffff, shift_right<size>(S + A, 10));
      }
      break;
    case R_SPARC_TLS_LDO_LOX10:
      if (o == tls::TLSOPT_TO_LE) {
        if (tp_offset()) put_lox10(view, tp);
      } else {
        put_field(view, 0x1fff, (S + A) & 0x3ff);
      }
      break;
    case R_SPARC_TLS_LDO_ADD:
      if (o == tls::TLSOPT_TO_LE) put32(view, (get32(view) & 0xfff83fff) | 0x1c000);
      break;
    case R_SPARC_TLS_IE_HI22:
    case R_SPARC_TLS_IE_LO10:
      if (o == tls::TLSOPT_TO_LE) {
        if (!tp_offset()) break;
        if (r_type == R_SPARC_TLS_IE_HI22)
          put_hix22(view, tp);
        else
          put_lox10(view, tp);
      } else if (o == tls::TLSOPT_NONE) {
        const Address g = got_entry(GOT_TYPE_TLS_OFFSET) + A;
        if (r_type == R_SPARC_TLS_IE_HI22)
          put_field(view, 0x3fffff, shift_right<size>(g, 10));
        else
          put_field(view, 0x3ff, g);
      } else {
        unsupported();
      }
      break;
    case R_SPARC_TLS_IE_LD:
    case R_SPARC_TLS_IE_LDX:
      if (o == tls::TLSOPT_TO_LE) {
        // The load of the offset becomes a move of the register that now
        // holds it.
        const uint32_t insn = get32(view);
        const uint32_t rs2 = insn & 0x1f;
        const uint32_t rd = (insn >> 25) & 0x1f;
        put32(view, rs2 == rd ? sparc_nop : (sparc_mov | (insn & 0x3e00001f)));
      } else if (o != tls::TLSOPT_NONE) {
        unsupported();
      }
      break;
    case R_SPARC_TLS_IE_ADD:
      break;
    case R_SPARC_TLS_LE_HIX22:
    case R_SPARC_TLS_LE_LOX10:
      if (shared) break;
      if (!tp_offset()) break;
      if (r_type == R_SPARC_TLS_LE_HIX22)
        put_hix22(view, tp);
      else
        put_lox10(view, tp);
      break;
    default:
      unsupported();
      break;
  }
}

// A call whose delay slot leaves the function (a restore, or a copy back
// into %o7) returns straight to the caller's caller: it can be a branch.
template <int size>
void Target_sparc<size>::Relocate::relax_call(Target_sparc *target, unsigned char *view,
                                              const unsigned char *preloc,
                                              section_size_type view_size) {
  if (!target->may_relax()) return;
  const uint64_t r_offset = Classify_reloc::get_r_offset(preloc);
  if (r_offset + 8 > view_size) return;
  const uint32_t call = get32(view);
  uint32_t delay = get32(view + 4);
  if ((call >> 30) != 1 || (delay >> 30) != 2) return;
  const uint32_t op3 = (delay >> 19) & 0x3f;
  const uint32_t rd = (delay >> 25) & 0x1f;
  if (op3 != 0x3d) {
    if ((op3 & 0x28) != 0 || rd != 15) return;
    const bool immediate = (delay & 0x2000) != 0;
    if (!immediate && (delay & 0x1f) == 15) return;
  }
  const uint32_t disp = call & 0x3fffffff;
  // Fits 22 bits signed: bits 29..21 all equal.
  const uint32_t top9 = disp >> 21;
  if (top9 != 0 && top9 != 0x1ff) return;
  const uint32_t top12 = disp >> 18;
  if (top12 == 0 || top12 == 0xfff)
    put32(view, 0x10680000 | (disp & 0x7ffff));
  else
    put32(view, 0x10800000 | (disp & 0x3fffff));
  // mov %o7, %rY; call; mov %rY, %o7: the copy back is no longer needed.
  if (r_offset >= 4 && (delay & 0xfff83fff) == 0x9e100000) {
    const uint32_t before = get32(view - 4);
    const uint32_t x = (delay >> 14) & 0x1f;
    const uint32_t y = (before >> 25) & 0x1f;
    if ((before & 0xc1ffffff) == 0x8013c000 && y != 0 && y != 15 && y == x) {
      delay = sparc_nop;
      put32(view + 4, delay);
    }
  }
}

template <int size>
class Target_selector_sparc : public Target_selector {
 public:
  Target_selector_sparc()
      : Target_selector(0, size, true, size == 64 ? "elf64-sparc" : "elf32-sparc",
                        size == 64 ? "elf64_sparc" : "elf32_sparc") {}

 protected:
  Target *do_instantiate_target() override { return new Target_sparc<size>(); }
  Target *do_recognize(Input_file *, off_t, int machine, int, int) override {
    if (size == 64 ? machine == EM_SPARCV9
                   : machine == EM_SPARC || machine == static_cast<int>(EM_SPARC32PLUS))
      return this->instantiate_target();
    return nullptr;
  }
};

}  // namespace

namespace mandrel {

void register_sparc_target_selectors() {
  static Target_selector_sparc<32> target_selector_sparc32;
  static Target_selector_sparc<64> target_selector_sparc64;
}

}  // namespace mandrel
