// The x86-64 back end (with the x32 ABI): its parameters and selectors, the
// GOT, PLT and dynamic relocation sections it makes, the relocation scan
// that decides what each relocation needs, and the application of every
// relocation type with the GOT-load and TLS rewrites.
#include <cstring>
#include <string>
#include <vector>

#include "elf/x86-64-relocs.h"
#include "mandrel/copy-relocs.h"
#include "mandrel/defstd.h"
#include "mandrel/dynsections.h"
#include "mandrel/gc.h"
#include "mandrel/got-plt-target.h"
#include "mandrel/freebsd.h"
#include "mandrel/layout.h"
#include "mandrel/nacl.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target-reloc.h"
#include "mandrel/target-select.h"
#include "mandrel/target.h"
#include "mandrel/x86-split-stack.h"
#include "mandrel/x86.h"

namespace {

using namespace mandrel;

// The dynamic tags of the lazy TLS descriptor entry and its GOT word.
const int64_t DT_TLSDESC_PLT = 0x6ffffef6;
const int64_t DT_TLSDESC_GOT = 0x6ffffef7;

constexpr int A = Symbol::ABSOLUTE_REF, R = Symbol::RELATIVE_REF, T = Symbol::TLS_REF,
              C = Symbol::RELATIVE_REF | Symbol::FUNCTION_CALL;

// Each type's reference kind and field, indexed by type, 0 to 42.  The
// types that only a linker writes, and the unsupported ones, write nothing.
const Reloc_table_row reloc_properties[43] = {
    {0, 0},  // NONE
    {A, 8},  // 64
    {R, 4},  // PC32
    {A, 4},  // GOT32
    {C, 4},  // PLT32
    {0, 0},  // COPY
    {0, 0},  // GLOB_DAT
    {0, 0},  // JUMP_SLOT
    {0, 0},  // RELATIVE
    {A, 4},  // GOTPCREL
    {A, 4},  // 32
    {A, 4},  // 32S
    {A, 2},  // 16
    {R, 2},  // PC16
    {A, 1},  // 8
    {R, 1},  // PC8
    {0, 0},  // DTPMOD64
    {T, 8},  // DTPOFF64
    {0, 0},  // TPOFF64
    {T, 4},  // TLSGD
    {T, 4},  // TLSLD
    {T, 4},  // DTPOFF32
    {T, 4},  // GOTTPOFF
    {T, 4},  // TPOFF32
    {R, 8},  // PC64
    {R, 8},  // GOTOFF64
    {0, 4},  // GOTPC32
    {A, 8},  // GOT64
    {A, 8},  // GOTPCREL64
    {0, 8},  // GOTPC64
    {A, 8},  // GOTPLT64
    {C, 8},  // PLTOFF64
    {0, 0},  // SIZE32
    {0, 0},  // SIZE64
    {T, 4},  // GOTPC32_TLSDESC
    {T, 0},  // TLSDESC_CALL: the rewrite checks its own two bytes
    {0, 0},  // TLSDESC
    {0, 0},  // IRELATIVE
    {0, 0},  // RELATIVE64
    {R, 4},  // PC32_BND
    {C, 4},  // PLT32_BND
    {A, 4},  // GOTPCRELX
    {A, 4},  // REX_GOTPCRELX
};

int get_reference_flags(unsigned int r_type) {
  return reloc_table_flags(reloc_properties, r_type);
}

unsigned int reloc_field_size(unsigned int r_type) {
  return reloc_table_field_size(reloc_properties, r_type);
}

// The x86-64 and x32 ABIs to the shared x86 code: eight-byte GOT words
// whatever the address size, RELA relocations.
template <int size_>
struct X86_64_traits {
  static const int size = size_;
  static const unsigned int got_word_size = 8;
  static const int reloc_sh_type = vadeda::SHT_RELA;
  typedef Output_data_reloc<vadeda::SHT_RELA, true, size_, false> Reloc_section;
  typedef Output_data_got<64, false> Got;
  static constexpr const char *plt_rel_name = ".rela.plt";
  static constexpr const char *dyn_rel_name = ".rela.dyn";
  static constexpr const char *iplt_start = "__rela_iplt_start";
  static constexpr const char *iplt_end = "__rela_iplt_end";
  static const unsigned int r_jump_slot = R_X86_64_JUMP_SLOT;
  static const unsigned int r_irelative = R_X86_64_IRELATIVE;
  static const unsigned int r_copy = R_X86_64_COPY;
  static const unsigned int r_address = size == 32 ? R_X86_64_32 : R_X86_64_64;
  static const unsigned int r_dtpmod = R_X86_64_DTPMOD64;
  // The entries reach their slots through 32-bit pc-relative fields.
  static const bool plt_reach_checked = true;
};

template <int size>
class Target_x86_64;

// Whether a GOT load of gsym, or a call or jump through its GOT entry, may
// become a PC-relative reference to the symbol; the scan and the applier
// ask the same question (a linker definition that layout put in a section
// may be rewritten by the applier though the scan kept its entry).
bool got_reference_becomes_pc_relative(const Symbol *gsym) {
  return gsym->type() != vadeda::STT_GNU_IFUNC && !gsym->is_undefined() &&
         !gsym->is_from_dynobj() && !gsym->is_preemptible() && !x86_may_be_absolute(gsym);
}

// The name of a type whose field is PC-relative or GOT-relative, for the
// refusal of such a reference to an absolute symbol; null for the others.
const char *relative_reloc_name(unsigned int r_type) {
  switch (r_type) {
    case R_X86_64_PC32: return "R_X86_64_PC32";
    case R_X86_64_PC32_BND: return "R_X86_64_PC32_BND";
    case R_X86_64_PLT32: return "R_X86_64_PLT32";
    case R_X86_64_PLT32_BND: return "R_X86_64_PLT32_BND";
    case R_X86_64_PC16: return "R_X86_64_PC16";
    case R_X86_64_PC8: return "R_X86_64_PC8";
    case R_X86_64_PC64: return "R_X86_64_PC64";
    case R_X86_64_GOTOFF64: return "R_X86_64_GOTOFF64";
  }
  return nullptr;
}

typedef Output_data_got<64, false> Got_x86_64;
template <int size>
using Output_data_got_plt_x86_64 = Output_data_got_plt_x86<X86_64_traits<size>>;
template <int size>
using Output_data_plt_x86_64 = Output_data_plt_x86<X86_64_traits<size>>;

// The PLT's call-frame entries.  The CIE: the frame is %rsp + 8 with the
// return address just below it.
const unsigned char plt_eh_frame_cie[16] = {1,    'z',  'R',  0, 1, 0x78, 0x10, 1,
                                            0x1b, 0x0c, 0x07, 8, 0x90, 1, 0, 0};

// The 16-byte entries.
template <int size>
class Output_data_plt_x86_64_standard : public Output_data_plt_x86_64<size> {
 public:
  using Output_data_plt_x86<X86_64_traits<size>>::Output_data_plt_x86;

  static const unsigned int plt_entry_size = 16;
  static const unsigned char first_plt_entry[16];
  static const unsigned char plt_entry[16];
  static const unsigned char tlsdesc_plt_entry[16];
  static const unsigned char plt_eh_frame_fde[32];

  // Fills one PLT entry; the place of the field and its target, for the
  // overflow check of the jump slot.
  static unsigned int fill_plt_entry(unsigned char *pov, uint64_t got_address,
                                     uint64_t plt_address, unsigned int got_offset,
                                     unsigned int plt_offset, unsigned int reloc_index);

 protected:
  unsigned int do_get_plt_entry_size() const override { return plt_entry_size; }
  void do_fill_first_plt_entry(unsigned char *pov, uint64_t got_address,
                               uint64_t plt_address) override;
  unsigned int do_fill_plt_entry(unsigned char *pov, uint64_t got_address, uint64_t plt_address,
                                 unsigned int got_offset, unsigned int plt_offset,
                                 unsigned int reloc_index) override {
    return fill_plt_entry(pov, got_address, plt_address, got_offset, plt_offset, reloc_index);
  }
  void do_fill_tlsdesc_entry(unsigned char *pov, uint64_t got_address, uint64_t plt_address,
                             uint64_t got_base, unsigned int tlsdesc_got_offset,
                             unsigned int plt_offset) override;
  void do_add_eh_frame(Layout *layout) override {
    layout->add_eh_frame_for_plt(this, plt_eh_frame_cie, sizeof plt_eh_frame_cie,
                                 plt_eh_frame_fde, sizeof plt_eh_frame_fde);
  }
};

template <int size>
const unsigned char Output_data_plt_x86_64_standard<size>::first_plt_entry[16] = {
    0xff, 0x35, 0, 0, 0, 0,  // pushq GOT+8(%rip)
    0xff, 0x25, 0, 0, 0, 0,  // jmp *GOT+16(%rip)
    0x90, 0x90, 0x90, 0x90};
template <int size>
const unsigned char Output_data_plt_x86_64_standard<size>::plt_entry[16] = {
    0xff, 0x25, 0, 0, 0, 0,  // jmp *slot(%rip)
    0x68, 0, 0, 0, 0,        // pushq index
    0xe9, 0, 0, 0, 0};       // jmp first entry
template <int size>
const unsigned char Output_data_plt_x86_64_standard<size>::tlsdesc_plt_entry[16] = {
    0xff, 0x35, 0, 0, 0, 0,  // pushq GOT+8(%rip)
    0xff, 0x25, 0, 0, 0, 0,  // jmp *tlsdesc_got(%rip)
    0x0f, 0x1f, 0x40, 0x00};

inline void put32(unsigned char *p, uint64_t v) {
  vadeda::Swap_unaligned<32, false>::writeval(p, static_cast<uint32_t>(v));
}

// The FDE, after its address and length words: the first entry's two
// pushes, then in every other entry %rsp + 8, plus 8 once the entry's own
// push (bytes 6 to 10) has run.
template <int size>
const unsigned char Output_data_plt_x86_64_standard<size>::plt_eh_frame_fde[32] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0e, 0x10, 0x46, 0x0e, 0x18, 0x4a, 0x0f,
    0x0b, 0x77, 0x08, 0x80, 0x00, 0x3f, 0x1a, 0x3b, 0x2a, 0x33, 0x24, 0x22, 0, 0, 0, 0};

template <int size>
void Output_data_plt_x86_64_standard<size>::do_fill_first_plt_entry(unsigned char *pov,
                                                                    uint64_t got_address,
                                                                    uint64_t plt_address) {
  std::memcpy(pov, first_plt_entry, plt_entry_size);
  put32(pov + 2, got_address + 8 - (plt_address + 6));
  put32(pov + 8, got_address + 16 - (plt_address + 12));
}

template <int size>
unsigned int Output_data_plt_x86_64_standard<size>::fill_plt_entry(
    unsigned char *pov, uint64_t got_address, uint64_t plt_address, unsigned int got_offset,
    unsigned int plt_offset, unsigned int reloc_index) {
  std::memcpy(pov, plt_entry, plt_entry_size);
  put32(pov + 2, got_address + got_offset - (plt_address + plt_offset + 6));
  put32(pov + 7, reloc_index);
  put32(pov + 12, -static_cast<uint64_t>(plt_offset + 16));
  return 6;
}

template <int size>
void Output_data_plt_x86_64_standard<size>::do_fill_tlsdesc_entry(
    unsigned char *pov, uint64_t got_address, uint64_t plt_address, uint64_t got_base,
    unsigned int tlsdesc_got_offset, unsigned int plt_offset) {
  std::memcpy(pov, tlsdesc_plt_entry, plt_entry_size);
  put32(pov + 2, got_address + 8 - (plt_address + plt_offset + 6));
  put32(pov + 8, got_base + tlsdesc_got_offset - (plt_address + plt_offset + 12));
}

template <int size>
class Target_x86_64
    : public Rela_only_relocatable_passes<size, false, Target_x86<X86_64_traits<size>>> {
 public:
  typedef Output_data_reloc<vadeda::SHT_RELA, true, size, false> Reloc_section;
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef typename Sized_target<size, false>::Offset Offset;
  typedef typename Sized_target<size, false>::Addend Addend;
  typedef Default_classify_reloc<vadeda::SHT_RELA, size, false> Classify_reloc;

  enum Got_type {
    GOT_TYPE_STANDARD = 0, GOT_TYPE_TLS_OFFSET = 1, GOT_TYPE_TLS_PAIR = 2, GOT_TYPE_TLS_DESC = 3
  };

  explicit Target_x86_64(const Target::Target_info *info = &x86_64_info)
      : Rela_only_relocatable_passes<size, false, Target_x86<X86_64_traits<size>>>(info) {}

  // The name the shared scan's messages give a type.
  static std::string reloc_name(unsigned int r_type) {
    static constexpr Reloc_type_name names[] = {
      {R_X86_64_NONE, "R_X86_64_NONE"},
      {R_X86_64_64, "R_X86_64_64"},
      {R_X86_64_PC32, "R_X86_64_PC32"},
      {R_X86_64_GOT32, "R_X86_64_GOT32"},
      {R_X86_64_PLT32, "R_X86_64_PLT32"},
      {R_X86_64_COPY, "R_X86_64_COPY"},
      {R_X86_64_GLOB_DAT, "R_X86_64_GLOB_DAT"},
      {R_X86_64_JUMP_SLOT, "R_X86_64_JUMP_SLOT"},
      {R_X86_64_RELATIVE, "R_X86_64_RELATIVE"},
      {R_X86_64_GOTPCREL, "R_X86_64_GOTPCREL"},
      {R_X86_64_32, "R_X86_64_32"},
      {R_X86_64_32S, "R_X86_64_32S"},
      {R_X86_64_16, "R_X86_64_16"},
      {R_X86_64_PC16, "R_X86_64_PC16"},
      {R_X86_64_8, "R_X86_64_8"},
      {R_X86_64_PC8, "R_X86_64_PC8"},
      {R_X86_64_DTPMOD64, "R_X86_64_DTPMOD64"},
      {R_X86_64_DTPOFF64, "R_X86_64_DTPOFF64"},
      {R_X86_64_TPOFF64, "R_X86_64_TPOFF64"},
      {R_X86_64_TLSGD, "R_X86_64_TLSGD"},
      {R_X86_64_TLSLD, "R_X86_64_TLSLD"},
      {R_X86_64_DTPOFF32, "R_X86_64_DTPOFF32"},
      {R_X86_64_GOTTPOFF, "R_X86_64_GOTTPOFF"},
      {R_X86_64_TPOFF32, "R_X86_64_TPOFF32"},
      {R_X86_64_PC64, "R_X86_64_PC64"},
      {R_X86_64_GOTOFF64, "R_X86_64_GOTOFF64"},
      {R_X86_64_GOTPC32, "R_X86_64_GOTPC32"},
      {R_X86_64_GOT64, "R_X86_64_GOT64"},
      {R_X86_64_GOTPCREL64, "R_X86_64_GOTPCREL64"},
      {R_X86_64_GOTPC64, "R_X86_64_GOTPC64"},
      {R_X86_64_GOTPLT64, "R_X86_64_GOTPLT64"},
      {R_X86_64_PLTOFF64, "R_X86_64_PLTOFF64"},
      {R_X86_64_SIZE32, "R_X86_64_SIZE32"},
      {R_X86_64_SIZE64, "R_X86_64_SIZE64"},
      {R_X86_64_GOTPC32_TLSDESC, "R_X86_64_GOTPC32_TLSDESC"},
      {R_X86_64_TLSDESC_CALL, "R_X86_64_TLSDESC_CALL"},
      {R_X86_64_TLSDESC, "R_X86_64_TLSDESC"},
      {R_X86_64_IRELATIVE, "R_X86_64_IRELATIVE"},
      {R_X86_64_RELATIVE64, "R_X86_64_RELATIVE64"},
      {R_X86_64_PC32_BND, "R_X86_64_PC32_BND"},
      {R_X86_64_PLT32_BND, "R_X86_64_PLT32_BND"},
      {R_X86_64_GOTPCRELX, "R_X86_64_GOTPCRELX"},
      {R_X86_64_REX_GOTPCRELX, "R_X86_64_REX_GOTPCRELX"},
      {R_X86_64_GNU_VTINHERIT, "R_X86_64_GNU_VTINHERIT"},
      {R_X86_64_GNU_VTENTRY, "R_X86_64_GNU_VTENTRY"},
    };
    return reloc_name_in_table(names, r_type);
  }

  // What each type asks of its symbol.
  static Reloc_symbol_need reloc_symbol_need(unsigned int r_type) {
    static constexpr Reloc_symbol_needs<43> needs(
        // The first is the x32 word.
        {size == 32 ? R_X86_64_32 : R_X86_64_64, R_X86_64_64, R_X86_64_GOTPCREL,
         R_X86_64_GOTPCRELX, R_X86_64_REX_GOTPCRELX, R_X86_64_GOTPCREL64, R_X86_64_GOT64,
         R_X86_64_GOTPLT64},
        {R_X86_64_TLSGD, R_X86_64_TLSLD, R_X86_64_GOTTPOFF, R_X86_64_DTPOFF64,
         R_X86_64_GOTPC32_TLSDESC, R_X86_64_TLSDESC_CALL},
        {R_X86_64_TPOFF32}, {R_X86_64_DTPOFF32});
    return needs(r_type);
  }

  void gc_process_relocs(Symbol_table *symtab, Layout *layout,
                         Sized_relobj_file<size, false> *object, unsigned int data_shndx,
                         unsigned int sh_type, const unsigned char *prelocs, size_t reloc_count,
                         Output_section *output_section, bool needs_special_offset_handling,
                         size_t local_symbol_count, const unsigned char *plocal_symbols) override {
    // The scan reports REL sections.
    if (sh_type == vadeda::SHT_REL) return;
    mandrel::gc_process_relocs<size, false, Target_x86_64<size>, Scan, Classify_reloc>(
        symtab, layout, this, object, data_shndx, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols);
  }
  void scan_relocs(Symbol_table *symtab, Layout *layout, Sized_relobj_file<size, false> *object,
                   unsigned int data_shndx, unsigned int sh_type, const unsigned char *prelocs,
                   size_t reloc_count, Output_section *output_section,
                   bool needs_special_offset_handling, size_t local_symbol_count,
                   const unsigned char *plocal_symbols) override;
  void relocate_section(const Relocate_info<size, false> *relinfo, unsigned int sh_type,
                        const unsigned char *prelocs, size_t reloc_count,
                        Output_section *output_section, bool needs_special_offset_handling,
                        unsigned char *view, Address view_address, section_size_type view_size,
                        const Reloc_symbol_changes *reloc_symbol_changes) override;
  void apply_relocation(const Relocate_info<size, false> *relinfo, Address r_offset,
                        unsigned int r_type, Addend r_addend, const Symbol *gsym,
                        unsigned char *view, Address address,
                        section_size_type view_size) override;
  bool supports_incremental_update() const override { return true; }
  Output_data_got_base *init_got_plt_for_update(Symbol_table *symtab, Layout *layout,
                                                unsigned int got_count,
                                                unsigned int plt_count) override {
    return this->init_got_plt_for_update_x86(symtab, layout, got_count, plt_count);
  }
  void reserve_local_got_entry(unsigned int got_index, Sized_relobj<size, false> *object,
                               unsigned int r_sym, unsigned int got_type) override;
  void reserve_global_got_entry(unsigned int got_index, Symbol *gsym,
                                unsigned int got_type) override;
  static const Update_got_types update_got_types;

 protected:
  // Incremental-mode links keep every global GOT load and TLS access as
  // compiled (see the scan), so each of these found the symbol's entry.
  unsigned int do_update_reloc_got_type(unsigned int r_type) const override {
    switch (r_type) {
      case R_X86_64_GOT32:
      case R_X86_64_GOTPCREL:
      case R_X86_64_GOT64:
      case R_X86_64_GOTPCREL64:
      case R_X86_64_GOTPLT64:
      case R_X86_64_GOTPCRELX:
      case R_X86_64_REX_GOTPCRELX:
        return GOT_TYPE_STANDARD;
      case R_X86_64_GOTTPOFF:
        return GOT_TYPE_TLS_OFFSET;
      case R_X86_64_TLSGD:
        return GOT_TYPE_TLS_PAIR;
      default:
        return -1U;
    }
  }

 public:
  void register_global_plt_entry(Symbol_table *, Layout *, unsigned int plt_index,
                                 Symbol *gsym) override {
    this->plt_section()->register_entry(plt_index, gsym);
  }
  void emit_copy_reloc(Symbol_table *symtab, Layout *layout, Symbol *sym, Output_section *os,
                       off_t offset) override {
    this->emit_copy_reloc_x86(symtab, layout, sym, os, offset);
  }

  // The x86-64 names of the dynamic relocation sections.
  Reloc_section *rela_dyn_section(Layout *layout) { return this->rel_dyn_section(layout); }
  Reloc_section *rela_irelative_section(Layout *layout) {
    return this->rel_irelative_section(layout);
  }
  void reserve_tlsdesc_entries(Symbol_table *symtab, Layout *layout);

  static tls::Tls_optimization optimize_tls_reloc(bool is_final, int r_type);
  static tls::Tls_optimization optimize_global_tls_reloc(bool is_final, int r_type);

  struct Tlsdesc_info {
    Sized_relobj_file<size, false> *object;
    unsigned int r_sym;
  };

  // The applier of one relocation section.
  class Relocate {
   public:
    ~Relocate();
    static section_size_type field_size(unsigned int r_type) { return reloc_field_size(r_type); }
    bool relocate(const Relocate_info<size, false> *relinfo, unsigned int sh_type,
                  Target_x86_64 *target, Output_section *output_section, size_t relnum,
                  const unsigned char *preloc, const Sized_symbol<size> *gsym,
                  const Symbol_value<size> *psymval, unsigned char *view, Address address,
                  section_size_type view_size);

   private:
    void relocate_tls(const Relocate_info<size, false> *relinfo, Target_x86_64 *target,
                      size_t relnum, const unsigned char *preloc, unsigned int r_type,
                      const Sized_symbol<size> *gsym, const Symbol_value<size> *psymval,
                      unsigned char *view, Address address, section_size_type view_size);
    void tls_gd_to_le(unsigned char *view, Address value);
    void tls_gd_to_ie(unsigned char *view, Address value);
    void tls_ld_to_le(unsigned char *view, bool direct);
    void tls_ie_to_le(unsigned char *view, Address value);
    bool check_gd_sequence(const Relocate_info<size, false> *relinfo, size_t relnum,
                           off_t r_offset, unsigned char *view, section_size_type view_size);
    void report_overflow(const Relocate_info<size, false> *relinfo, size_t relnum, off_t offset,
                         const Sized_symbol<size> *gsym, unsigned int r_sym,
                         Reloc_overflow_value what);
    // Whether a 32-bit field holds a distance from the place: in 64-bit
    // output one beyond it would reach 4 GiB away from its target; x32's
    // addresses wrap within its 32 bits.
    static bool distance_fits(Address distance) {
      const int64_t d = static_cast<int64_t>(static_cast<uint64_t>(distance));
      return size != 64 || (d >= INT32_MIN && d <= INT32_MAX);
    }

    bool skip_call_tls_get_addr_ = false;
  };

  // The scanner of one relocation section.
  class Scan {
   public:
    void local(Symbol_table *symtab, Layout *layout, Target_x86_64 *target,
               Sized_relobj_file<size, false> *object, unsigned int data_shndx,
               Output_section *output_section, const unsigned char *reloc, unsigned int r_type,
               const vadeda::Sym<size, false> &lsym, bool is_discarded);
    void global(Symbol_table *symtab, Layout *layout, Target_x86_64 *target,
                Sized_relobj_file<size, false> *object, unsigned int data_shndx,
                Output_section *output_section, const unsigned char *reloc, unsigned int r_type,
                Symbol *gsym);
    // Whether a relocation may take a function's address rather than call
    // it, for safe folding.
    static bool local_reloc_may_be_function_pointer(unsigned int r_type) {
      return local_reloc_may_take_address(possible_function_pointer_reloc(r_type));
    }
    static bool global_reloc_may_be_function_pointer(unsigned int r_type, const Symbol *gsym) {
      return global_reloc_may_take_address(gsym, possible_function_pointer_reloc(r_type));
    }

   private:
    // Position-independent code takes an address with a PC-relative load
    // and calls through PLT32, so PC32 and PC64 count as taking one.
    static bool possible_function_pointer_reloc(unsigned int r_type) {
      switch (r_type) {
        case R_X86_64_PC32:
        case R_X86_64_PC64:
        case R_X86_64_64:
        case R_X86_64_GOT32:
        case R_X86_64_GOTPCREL:
        case R_X86_64_32:
        case R_X86_64_32S:
        case R_X86_64_16:
        case R_X86_64_8:
        case R_X86_64_GOT64:
        case R_X86_64_GOTPCREL64:
        case R_X86_64_GOTPLT64:
        case R_X86_64_GOTPCRELX:
        case R_X86_64_REX_GOTPCRELX:
          return true;
        default:
          return false;
      }
    }
    static void unsupported_reloc_local(Sized_relobj_file<size, false> *object,
                                        unsigned int r_type) {
      object->error("unsupported reloc %u against local symbol", r_type);
    }
    static void unsupported_reloc_global(Sized_relobj_file<size, false> *object,
                                         unsigned int r_type, Symbol *gsym) {
      object->error("unsupported reloc %u against global symbol %s", r_type,
                    gsym->demangled_name().c_str());
    }
    void check_non_pic(Relobj *object, unsigned int r_type, Symbol *gsym);
    bool reloc_needs_plt_for_ifunc(Sized_relobj_file<size, false> *object, unsigned int r_type);

    Non_pic_report non_pic_;
  };

 protected:
  void do_finalize_sections(Layout *layout, const Input_objects *input_objects,
                            Symbol_table *symtab) override;
  std::string do_code_fill(size_t length) const override;
  bool do_is_defined_by_abi(const Symbol *sym) const override {
    return std::strcmp(sym->name(), "__tls_get_addr") == 0;
  }
  bool do_can_check_for_function_pointers() const override {
    return !parameters->options().pie();
  }
  // The thread-pointer offset entry that a static link writes itself: the
  // thread pointer is at the end of the TLS block.  An undefined symbol
  // with no block to place it keeps 0 for its undefined-symbol error.
  int64_t do_tls_offset_for_global(Symbol *, unsigned int) const override {
    const Output_segment *tls = layout_ != nullptr ? layout_->tls_segment() : nullptr;
    return tls != nullptr ? -static_cast<int64_t>(tls->memsz()) : 0;
  }
  unsigned int do_reloc_symbol_index(void *, unsigned int r_type) const override {
    mandrel_assert(r_type == R_X86_64_TLSDESC);
    return 0;
  }
  uint64_t do_reloc_addend(void *arg, unsigned int r_type, uint64_t) const override;
  void do_calls_non_split(Relobj *object, unsigned int shndx, section_offset_type fnoffset,
                          section_size_type fnsize, const unsigned char *, size_t,
                          unsigned char *view, section_size_type view_size, std::string *from,
                          std::string *to) const override;
  Output_data_plt_x86_64<size> *do_make_data_plt(Layout *layout, Got_x86_64 *got,
                                                 Output_data_got_plt_x86_64<size> *got_plt,
                                                 Output_data_space *got_irelative) override {
    return new Output_data_plt_x86_64_standard<size>(layout, 16, got, got_plt, got_irelative);
  }

 private:

  static const Target::Target_info x86_64_info;

  std::vector<Tlsdesc_info> tlsdesc_reloc_info_;
  Layout *layout_ = nullptr;
};

template <>
const Target::Target_info Target_x86_64<64>::x86_64_info = {
    64, false, vadeda::EM_X86_64, false, false, true, true, true, '\0', "/lib/ld64.so.1",
    0x400000, 0x1000, 0x1000, false, 0, 0, vadeda::SHN_X86_64_LCOMMON, 0,
    vadeda::SHF_X86_64_LARGE, nullptr, nullptr, "_start", 32,
};

template <>
const Target::Target_info Target_x86_64<32>::x86_64_info = {
    32, false, vadeda::EM_X86_64, false, false, true, true, true, '\0', "/libx32/ldx32.so.1",
    0x400000, 0x1000, 0x1000, false, 0, 0, vadeda::SHN_X86_64_LCOMMON, 0,
    vadeda::SHF_X86_64_LARGE, nullptr, nullptr, "_start", 32,
};

// The split-stack prologues: the compare of %rsp with the %fs-relative
// stack limit, and the loads of an address below %rsp into %r10 or %r11;
// x32 uses the 32-bit registers.
const char cmp_insn_64[] = "\x64\x48\x3b\x24\x25";
const char lea_r10_insn_64[] = "\x4c\x8d\x94\x24";
const char lea_r11_insn_64[] = "\x4c\x8d\x9c\x24";
const char cmp_insn_32[] = "\x64\x3b\x24\x25";
const char lea_r10_insn_32[] = "\x44\x8d\x94\x24";
const char lea_r11_insn_32[] = "\x44\x8d\x9c\x24";

template <int size>
void Target_x86_64<size>::do_calls_non_split(Relobj *object, unsigned int shndx,
                                             section_offset_type fnoffset,
                                             section_size_type fnsize, const unsigned char *,
                                             size_t, unsigned char *view,
                                             section_size_type view_size, std::string *from,
                                             std::string *to) const {
  static const X86_split_stack_prologue prologue_64 = {
      cmp_insn_64, 5, 9, {lea_r10_insn_64, lea_r11_insn_64}, 4};
  static const X86_split_stack_prologue prologue_32 = {
      cmp_insn_32, 4, 8, {lea_r10_insn_32, lea_r11_insn_32}, 4};
  x86_calls_non_split(size == 64 ? prologue_64 : prologue_32, *this, object, shndx, fnoffset,
                      fnsize, view, view_size, from, to);
}

template <int size>
std::string Target_x86_64<size>::do_code_fill(size_t length) const {
  static const char nops[16][16] = {
      {},
      {'\x90'},
      {'\x66', '\x90'},
      {'\x0f', '\x1f', '\x00'},
      {'\x0f', '\x1f', '\x40', '\x00'},
      {'\x0f', '\x1f', '\x44', '\x00', '\x00'},
      {'\x66', '\x0f', '\x1f', '\x44', '\x00', '\x00'},
      {'\x0f', '\x1f', '\x80', '\x00', '\x00', '\x00', '\x00'},
      {'\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00', '\x00', '\x00'},
      {'\x66', '\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00', '\x00', '\x00'},
      {'\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00', '\x00', '\x00'},
      {'\x66', '\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00', '\x00', '\x00'},
      {'\x66', '\x66', '\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00', '\x00',
       '\x00'},
      {'\x66', '\x66', '\x66', '\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00',
       '\x00', '\x00'},
      {'\x66', '\x66', '\x66', '\x66', '\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00', '\x00',
       '\x00', '\x00', '\x00'},
      {'\x66', '\x66', '\x66', '\x66', '\x66', '\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00',
       '\x00', '\x00', '\x00', '\x00'},
  };
  return x86_code_fill(length, nops);
}

template <int size>
void Target_x86_64<size>::reserve_tlsdesc_entries(Symbol_table *symtab, Layout *layout) {
  this->make_plt_section(symtab, layout);
  if (!this->plt_section()->has_tlsdesc_entry()) {
    // The one GOT word that the PLT's TLS descriptor entry jumps through.
    this->plt_section()->reserve_tlsdesc_entry(
        this->got_section(symtab, layout)->add_constant(0));
  }
}

template <int size>
uint64_t Target_x86_64<size>::do_reloc_addend(void *arg, unsigned int r_type, uint64_t) const {
  mandrel_assert(r_type == R_X86_64_TLSDESC);
  const uintptr_t intarg = reinterpret_cast<uintptr_t>(arg);
  mandrel_assert(intarg < tlsdesc_reloc_info_.size());
  const Tlsdesc_info &ti = tlsdesc_reloc_info_[intarg];
  const Symbol_value<size> *psymval = ti.object->local_symbol(ti.r_sym);
  mandrel_assert(psymval->is_tls_symbol());
  return psymval->value(ti.object, 0);
}

template <int size>
void Target_x86_64<size>::do_finalize_sections(Layout *layout, const Input_objects *,
                                               Symbol_table *symtab) {
  layout_ = layout;
  this->finalize_x86_sections(layout, symtab);
  // The loader binds TLS descriptors lazily through the PLT's descriptor
  // entry and the GOT word it jumps through.
  if (layout->dynamic_sections() != nullptr && this->has_plt_section() &&
      this->plt_section()->output_section() != nullptr &&
      this->plt_section()->has_tlsdesc_entry()) {
    Output_data_got<64, false> *got = this->got_section(symtab, layout);
    got->finalize_data_size();
    Output_data_dynamic *odyn = layout->dynamic_sections()->dynamic_data();
    odyn->add_section_plus_offset(DT_TLSDESC_PLT, this->plt_section(),
                                  this->plt_section()->get_tlsdesc_plt_offset());
    odyn->add_section_plus_offset(DT_TLSDESC_GOT, got,
                                  this->plt_section()->get_tlsdesc_got_offset());
  }
}

// The relocation scan.

template <int size>
tls::Tls_optimization Target_x86_64<size>::optimize_tls_reloc(bool is_final, int r_type) {
  if (parameters->options().shared()) return tls::TLSOPT_NONE;
  switch (r_type) {
    case R_X86_64_DTPOFF64:
    case R_X86_64_TLSLD:
    case R_X86_64_DTPOFF32:
      return tls::TLSOPT_TO_LE;
    case R_X86_64_TLSGD:
    case R_X86_64_GOTPC32_TLSDESC:
    case R_X86_64_TLSDESC_CALL:
      return is_final ? tls::TLSOPT_TO_LE : tls::TLSOPT_TO_IE;
    case R_X86_64_GOTTPOFF:
      return is_final ? tls::TLSOPT_TO_LE : tls::TLSOPT_NONE;
    case R_X86_64_TPOFF32:
      return tls::TLSOPT_NONE;
    default:
      mandrel_unreachable();
  }
}

// An update applies a global symbol's recorded relocations again to the
// bytes as the previous link left them, and the symbol may then be defined
// elsewhere: incremental-mode links keep its access sequences as compiled.
template <int size>
tls::Tls_optimization Target_x86_64<size>::optimize_global_tls_reloc(bool is_final, int r_type) {
  if (parameters->incremental()) {
    switch (r_type) {
      case R_X86_64_TLSGD:
      case R_X86_64_GOTPC32_TLSDESC:
      case R_X86_64_TLSDESC_CALL:
      case R_X86_64_GOTTPOFF:
        return tls::TLSOPT_NONE;
      default:
        break;
    }
  }
  return optimize_tls_reloc(is_final, r_type);
}

template <int size>
void Target_x86_64<size>::Scan::check_non_pic(Relobj *object, unsigned int r_type,
                                              Symbol *gsym) {
  switch (r_type) {
    case R_X86_64_64:
    case R_X86_64_COPY:
    case R_X86_64_GLOB_DAT:
    case R_X86_64_JUMP_SLOT:
    case R_X86_64_RELATIVE:
    case R_X86_64_DTPMOD64:
    case R_X86_64_DTPOFF64:
    case R_X86_64_TPOFF64:
    case R_X86_64_IRELATIVE:
      return;
    case R_X86_64_32:
      if (size == 32) return;
      break;
    case R_X86_64_PC32:
    case R_X86_64_PC32_BND:
      if (gsym == nullptr ||
          (!gsym->is_from_dynobj() && !gsym->is_undefined() && !gsym->is_preemptible()))
        return;
      // The loader's PC32 would be a distance from the code to a module
      // it places anywhere, which the field need not hold.
      refuse_unloadable_reference<Target_x86_64>(object, r_type, gsym);
      return;
    default:
      break;
  }
  const bool narrow_word = size == 64 && (r_type == R_X86_64_32 || r_type == R_X86_64_32S ||
                                          r_type == R_X86_64_16 || r_type == R_X86_64_8);
  non_pic_.report(object, reloc_type_in_message<Target_x86_64>(r_type), gsym, narrow_word);
}

template <int size>
bool Target_x86_64<size>::Scan::reloc_needs_plt_for_ifunc(Sized_relobj_file<size, false> *object,
                                                          unsigned int r_type) {
  const int flags = get_reference_flags(r_type);
  if (flags & Symbol::TLS_REF)
    object->error("unsupported TLS reloc %u for IFUNC symbol", r_type);
  return flags != 0;
}

template <int size>
void Target_x86_64<size>::Scan::local(Symbol_table *symtab, Layout *layout,
                                      Target_x86_64 *target,
                                      Sized_relobj_file<size, false> *object,
                                      unsigned int data_shndx, Output_section *output_section,
                                      const unsigned char *reloc, unsigned int r_type,
                                      const vadeda::Sym<size, false> &lsym, bool is_discarded) {
  if (is_discarded) return;
  const unsigned int r_sym = Classify_reloc::get_r_sym(reloc);
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  const Address r_addend = static_cast<Address>(Classify_reloc::get_r_addend(reloc));
  const bool is_ifunc = lsym.get_st_type() == vadeda::STT_GNU_IFUNC;
  if (is_ifunc && reloc_needs_plt_for_ifunc(object, r_type))
    target->make_local_ifunc_plt_entry(symtab, layout, object, r_sym);
  const bool pic = parameters->options().shared() || parameters->options().pie();

  switch (r_type) {
    case R_X86_64_NONE:
    case R_X86_64_PC32:
    case R_X86_64_PLT32:
    case R_X86_64_PC16:
    case R_X86_64_PC8:
    case R_X86_64_PC64:
    case R_X86_64_PC32_BND:
    case R_X86_64_PLT32_BND:
    case R_X86_64_GNU_VTINHERIT:
    case R_X86_64_GNU_VTENTRY:
      break;

    case R_X86_64_64:
      if (pic)
        target->rela_dyn_section(layout)->add_local_relative(
            object, r_sym, size == 32 ? R_X86_64_RELATIVE64 : R_X86_64_RELATIVE, output_section,
            data_shndx, r_offset, r_addend, is_ifunc);
      break;

    case R_X86_64_32:
    case R_X86_64_32S:
    case R_X86_64_16:
    case R_X86_64_8:
      if (!pic) break;
      if (size == 32 && r_type == R_X86_64_32) {
        target->rela_dyn_section(layout)->add_local_relative(
            object, r_sym, R_X86_64_RELATIVE, output_section, data_shndx, r_offset, r_addend,
            is_ifunc);
        break;
      }
      check_non_pic(object, r_type, nullptr);
      if (lsym.get_st_type() != vadeda::STT_SECTION) {
        target->rela_dyn_section(layout)->add_local(object, r_sym, r_type, output_section,
                                                    data_shndx, r_offset, r_addend);
      } else {
        const unsigned int shndx =
            local_symbol_shndx(object, r_sym, lsym, "section symbol %u has bad shndx %u");
        if (shndx == -1U) break;
        target->rela_dyn_section(layout)->add_local_section(object, shndx, r_type,
                                                            output_section, data_shndx,
                                                            r_offset, r_addend);
      }
      break;

    case R_X86_64_GOT32:
    case R_X86_64_GOTPCREL:
    case R_X86_64_GOT64:
    case R_X86_64_GOTPCREL64:
    case R_X86_64_GOTPLT64:
    case R_X86_64_GOTPCRELX:
    case R_X86_64_REX_GOTPCRELX: {
      Got_x86_64 *got = target->got_section(symtab, layout);
      if ((r_type == R_X86_64_GOTPCREL || r_type == R_X86_64_GOTPCRELX ||
           r_type == R_X86_64_REX_GOTPCRELX) &&
          r_offset >= 2 && !is_ifunc) {
        // A load from the GOT becomes an address computation: no entry.
        X86_input_view<size> view(object, data_shndx);
        if (view[r_offset - 2] == 0x8b) break;
      }
      const bool is_new = is_ifunc ? got->add_local_plt(object, r_sym, GOT_TYPE_STANDARD)
                                   : got->add_local(object, r_sym, GOT_TYPE_STANDARD);
      if (is_new && pic) {
        Reloc_section *rela_dyn = target->rela_dyn_section(layout);
        const unsigned int got_offset = object->local_got_offset(r_sym, GOT_TYPE_STANDARD);
        if (r_type == R_X86_64_GOT32) {
          // Refused in position-independent output: the link fails, and a
          // section symbol could not be named in .dynsym anyway.
          check_non_pic(object, R_X86_64_GOT32, nullptr);
          if (lsym.get_st_type() != vadeda::STT_SECTION)
            rela_dyn->add_local(object, r_sym, R_X86_64_GOT32, got, got_offset, 0);
        } else {
          rela_dyn->add_local_relative(object, r_sym, R_X86_64_RELATIVE, got, got_offset, 0,
                                       is_ifunc);
        }
      }
      break;
    }

    case R_X86_64_GOTOFF64:
    case R_X86_64_GOTPC32:
    case R_X86_64_GOTPC64:
    case R_X86_64_PLTOFF64:
      target->got_section(symtab, layout);
      break;

    case R_X86_64_COPY:
    case R_X86_64_GLOB_DAT:
    case R_X86_64_JUMP_SLOT:
    case R_X86_64_RELATIVE:
    case R_X86_64_DTPMOD64:
    case R_X86_64_TPOFF64:
    case R_X86_64_TLSDESC:
    case R_X86_64_IRELATIVE:
      object->error("unexpected reloc %u in object file", r_type);
      break;

    case R_X86_64_TLSGD:
    case R_X86_64_GOTPC32_TLSDESC:
    case R_X86_64_TLSDESC_CALL:
    case R_X86_64_TLSLD:
    case R_X86_64_GOTTPOFF:
    case R_X86_64_TPOFF32:
    case R_X86_64_DTPOFF32:
    case R_X86_64_DTPOFF64: {
      const bool shared = parameters->options().shared();
      const tls::Tls_optimization optimized_type = optimize_tls_reloc(!shared, r_type);
      switch (r_type) {
        case R_X86_64_TLSGD:
          if (optimized_type == tls::TLSOPT_NONE)
            scan_local_tls_pair(target, symtab, layout, object, r_sym, lsym, GOT_TYPE_TLS_PAIR,
                                R_X86_64_DTPMOD64);
          break;
        case R_X86_64_GOTPC32_TLSDESC:
          target->define_tls_base_symbol(symtab, layout);
          if (optimized_type == tls::TLSOPT_NONE) {
            target->reserve_tlsdesc_entries(symtab, layout);
            target->got_section(symtab, layout);
            Got_x86_64 *got_tlsdesc = target->got_tlsdesc_section();
            if (!object->local_has_got_offset(r_sym, GOT_TYPE_TLS_DESC)) {
              const unsigned int got_offset = got_tlsdesc->add_constant_pair(0, 0);
              object->set_local_got_offset(r_sym, GOT_TYPE_TLS_DESC, got_offset);
              target->tlsdesc_reloc_info_.push_back(Tlsdesc_info{object, r_sym});
              const uintptr_t index = target->tlsdesc_reloc_info_.size() - 1;
              target->plt_section()->rel_tls_desc(layout)->add_target_specific(
                  R_X86_64_TLSDESC, reinterpret_cast<void *>(index), got_tlsdesc, got_offset,
                  0);
            }
          }
          break;
        case R_X86_64_TLSDESC_CALL:
          break;
        case R_X86_64_TLSLD:
          if (optimized_type == tls::TLSOPT_NONE)
            target->got_mod_index_entry(symtab, layout, object);
          break;
        case R_X86_64_DTPOFF32:
        case R_X86_64_DTPOFF64:
          break;
        case R_X86_64_GOTTPOFF:
          layout->set_has_static_tls();
          if (optimized_type == tls::TLSOPT_NONE)
            target->got_section(symtab, layout)
                ->add_local_with_rel(object, r_sym, GOT_TYPE_TLS_OFFSET,
                                     target->rela_dyn_section(layout), R_X86_64_TPOFF64);
          break;
        case R_X86_64_TPOFF32:
          layout->set_has_static_tls();
          if (shared) unsupported_reloc_local(object, r_type);
          break;
      }
      break;
    }

    default:
      unsupported_reloc_local(object, r_type);
      break;
  }
}

template <int size>
void Target_x86_64<size>::Scan::global(Symbol_table *symtab, Layout *layout,
                                       Target_x86_64 *target,
                                       Sized_relobj_file<size, false> *object,
                                       unsigned int data_shndx, Output_section *output_section,
                                       const unsigned char *reloc, unsigned int r_type,
                                       Symbol *gsym) {
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  const Address r_addend = static_cast<Address>(Classify_reloc::get_r_addend(reloc));
  const bool shared = parameters->options().shared();
  const bool pic = shared || parameters->options().pie();
  if (gsym->type() == vadeda::STT_GNU_IFUNC && reloc_needs_plt_for_ifunc(object, r_type) &&
      !gsym->has_plt_offset())
    target->make_plt_entry(symtab, layout, gsym);

  switch (r_type) {
    case R_X86_64_NONE:
    case R_X86_64_GNU_VTINHERIT:
    case R_X86_64_GNU_VTENTRY:
      break;

    case R_X86_64_64:
    case R_X86_64_32:
    case R_X86_64_32S:
    case R_X86_64_16:
    case R_X86_64_8: {
      // The type that may become relative: the address-sized one.
      const unsigned int relative_type = size == 32 ? R_X86_64_32 : R_X86_64_64;
      if (scan_global_function_word(
              gsym, r_type == relative_type, [&] { return target->rela_dyn_section(layout); },
              r_type, output_section, object, data_shndx, r_offset, r_addend))
        break;
      scan_global_address_plt(target, symtab, layout, gsym);
      if (r_type == relative_type && x86_datum_left_to_loader(gsym)) {
        target->rela_dyn_section(layout)->add_global(gsym, r_type, output_section, object,
                                                     data_shndx, r_offset, r_addend);
        break;
      }
      if (!gsym->needs_dynamic_reloc(get_reference_flags(r_type))) break;
      if (!pic && gsym->may_need_copy_reloc()) {
        target->copy_reloc(symtab, layout, object, data_shndx, output_section, gsym, reloc);
        break;
      }
      if (r_type == relative_type && gsym->can_use_relative_reloc(false)) {
        // The address of an indirect function the output defines is its
        // PLT entry, which code reaches PC-relatively: a pointer in data
        // is made to that entry, not to what the resolver picks, so that
        // both compare equal.
        const bool to_plt = gsym->type() == vadeda::STT_GNU_IFUNC && !gsym->is_from_dynobj() &&
                            !gsym->is_undefined() && !gsym->is_preemptible();
        target->rela_dyn_section(layout)->add_global_relative(
            gsym, R_X86_64_RELATIVE, output_section, object, data_shndx, r_offset, r_addend,
            to_plt);
        break;
      }
      check_non_pic(object, r_type, gsym);
      target->rela_dyn_section(layout)->add_global(gsym, r_type, output_section, object,
                                                   data_shndx, r_offset, r_addend);
      break;
    }

    case R_X86_64_PC32:
    case R_X86_64_PC16:
    case R_X86_64_PC8:
    case R_X86_64_PC64:
    case R_X86_64_PC32_BND:
      scan_global_pc_relative(target, symtab, layout, object, data_shndx, output_section, gsym,
                              reloc, Symbol::RELATIVE_REF, r_type == R_X86_64_PC32_BND,
                              // The loader applies PC32, not PC64.
                              size == 32 && r_type == R_X86_64_PC32, r_type, r_offset, r_addend,
                              [&] { check_non_pic(object, r_type, gsym); });
      break;

    case R_X86_64_PLT32:
    case R_X86_64_PLT32_BND:
      scan_global_call(target, symtab, layout, gsym);
      break;

    case R_X86_64_GOT32:
    case R_X86_64_GOTPCREL:
    case R_X86_64_GOT64:
    case R_X86_64_GOTPCREL64:
    case R_X86_64_GOTPLT64:
    case R_X86_64_GOTPCRELX:
    case R_X86_64_REX_GOTPCRELX: {
      Got_x86_64 *got = target->got_section(symtab, layout);
      const bool is_ifunc = gsym->type() == vadeda::STT_GNU_IFUNC;
      const bool resolved_locally = got_reference_becomes_pc_relative(gsym);
      // Incremental-mode links keep the GOT load: the rewrite rests on
      // where the symbol is defined now.
      if (r_offset >= 2 && !parameters->incremental()) {
        X86_input_view<size> view(object, data_shndx);
        if ((r_type == R_X86_64_GOTPCREL || r_type == R_X86_64_GOTPCRELX ||
             r_type == R_X86_64_REX_GOTPCRELX) &&
            resolved_locally &&
            !(gsym->visibility() == vadeda::STV_PROTECTED && shared) &&
            std::strcmp(gsym->name(), "_DYNAMIC") != 0 && view[r_offset - 2] == 0x8b)
          break;
        if (r_type == R_X86_64_GOTPCRELX && resolved_locally && view[r_offset - 2] == 0xff &&
            (view[r_offset - 1] == 0x15 || view[r_offset - 1] == 0x25))
          break;
      }
      if (scan_global_got_constant(got, gsym, GOT_TYPE_STANDARD)) break;
      Reloc_section *rela_dyn = target->rela_dyn_section(layout);
      if (is_ifunc && !gsym->is_from_dynobj() && !gsym->is_undefined() &&
          !gsym->is_preemptible()) {
        // The entry holds the PLT entry's address, as code and data do.
        if (got->add_global_plt(gsym, GOT_TYPE_STANDARD))
          rela_dyn->add_global_relative(gsym, R_X86_64_RELATIVE, got,
                                        gsym->got_offset(GOT_TYPE_STANDARD), 0, true);
      } else if (gsym->is_from_dynobj() || gsym->is_undefined() || gsym->is_preemptible() ||
                 is_ifunc || (gsym->visibility() == vadeda::STV_PROTECTED && shared) ||
                 x86_is_linker_constant(gsym)) {
        got->add_global_with_rel(gsym, GOT_TYPE_STANDARD, rela_dyn, R_X86_64_GLOB_DAT);
      } else if (got->add_global(gsym, GOT_TYPE_STANDARD)) {
        rela_dyn->add_global_relative(gsym, R_X86_64_RELATIVE, got,
                                      gsym->got_offset(GOT_TYPE_STANDARD), 0, false);
      }
      break;
    }

    case R_X86_64_GOTOFF64:
    case R_X86_64_GOTPC32:
    case R_X86_64_GOTPC64:
      target->got_section(symtab, layout);
      break;
    case R_X86_64_PLTOFF64:
      target->got_section(symtab, layout);
      if (!gsym->final_value_is_known()) target->make_plt_entry(symtab, layout, gsym);
      break;

    case R_X86_64_COPY:
    case R_X86_64_GLOB_DAT:
    case R_X86_64_JUMP_SLOT:
    case R_X86_64_RELATIVE:
    case R_X86_64_DTPMOD64:
    case R_X86_64_TPOFF64:
    case R_X86_64_TLSDESC:
    case R_X86_64_IRELATIVE:
      object->error("unexpected reloc %u in object file", r_type);
      break;

    case R_X86_64_TLSGD:
    case R_X86_64_GOTPC32_TLSDESC:
    case R_X86_64_TLSDESC_CALL:
    case R_X86_64_TLSLD:
    case R_X86_64_GOTTPOFF:
    case R_X86_64_TPOFF32:
    case R_X86_64_DTPOFF32:
    case R_X86_64_DTPOFF64: {
      // An undefined weak TLS symbol in an executable resolves to local
      // exec.
      bool is_final = gsym->final_value_is_known();
      if (r_type == R_X86_64_GOTTPOFF && gsym->is_undefined() && !shared &&
          !parameters->options().relocatable())
        is_final = true;
      const tls::Tls_optimization optimized_type = optimize_global_tls_reloc(is_final, r_type);
      switch (r_type) {
        case R_X86_64_TLSGD:
          scan_global_tls_gd(target, symtab, layout, object, gsym, optimized_type, GOT_TYPE_TLS_PAIR,
                             GOT_TYPE_TLS_OFFSET, R_X86_64_DTPMOD64, R_X86_64_DTPOFF64,
                             R_X86_64_TPOFF64);
          break;
        case R_X86_64_GOTPC32_TLSDESC:
          target->define_tls_base_symbol(symtab, layout);
          if (optimized_type == tls::TLSOPT_NONE) {
            refuse_static_tls_pair(object, gsym);
            target->reserve_tlsdesc_entries(symtab, layout);
            target->got_section(symtab, layout);
            target->got_tlsdesc_section()->add_global_pair_with_rel(
                gsym, GOT_TYPE_TLS_DESC, target->plt_section()->rel_tls_desc(layout),
                R_X86_64_TLSDESC, 0);
          } else if (optimized_type == tls::TLSOPT_TO_IE) {
            scan_global_tls_offset(target, symtab, layout, gsym, GOT_TYPE_TLS_OFFSET,
                                   R_X86_64_TPOFF64);
          }
          break;
        case R_X86_64_TLSDESC_CALL:
          break;
        case R_X86_64_TLSLD:
          if (optimized_type == tls::TLSOPT_NONE)
            target->got_mod_index_entry(symtab, layout, object);
          break;
        case R_X86_64_DTPOFF32:
        case R_X86_64_DTPOFF64:
          break;
        case R_X86_64_GOTTPOFF:
          layout->set_has_static_tls();
          if (optimized_type == tls::TLSOPT_NONE)
            x86_tls_offset_entry(target->got_section(symtab, layout), gsym, GOT_TYPE_TLS_OFFSET,
                                 target->rela_dyn_section(layout), R_X86_64_TPOFF64);
          break;
        case R_X86_64_TPOFF32:
          layout->set_has_static_tls();
          if (shared)
            unsupported_reloc_global(object, r_type, gsym);
          else if (gsym->is_from_dynobj())
            local_exec_against_dynobj(object, "R_X86_64_TPOFF32", gsym);
          break;
      }
      break;
    }

    default:
      unsupported_reloc_global(object, r_type, gsym);
      break;
  }
}

template <int size>
void Target_x86_64<size>::scan_relocs(Symbol_table *symtab, Layout *layout,
                                      Sized_relobj_file<size, false> *object,
                                      unsigned int data_shndx, unsigned int sh_type,
                                      const unsigned char *prelocs, size_t reloc_count,
                                      Output_section *output_section,
                                      bool needs_special_offset_handling,
                                      size_t local_symbol_count,
                                      const unsigned char *plocal_symbols) {
  if (sh_type == vadeda::SHT_REL) {
    mandrel_error("%s: unsupported REL reloc section", object->name().c_str());
    return;
  }
  mandrel::scan_relocs<size, false, Target_x86_64<size>, Scan, Classify_reloc>(
      symtab, layout, this, object, data_shndx, prelocs, reloc_count, output_section,
      needs_special_offset_handling, local_symbol_count, plocal_symbols);
}

// Relocation application.

template <int size>
void Target_x86_64<size>::relocate_section(const Relocate_info<size, false> *relinfo,
                                           unsigned int sh_type, const unsigned char *prelocs,
                                           size_t reloc_count, Output_section *output_section,
                                           bool needs_special_offset_handling,
                                           unsigned char *view, Address address,
                                           section_size_type view_size,
                                           const Reloc_symbol_changes *reloc_symbol_changes) {
  mandrel_assert(sh_type == vadeda::SHT_RELA);
  mandrel::relocate_section<size, false, Target_x86_64<size>, Relocate, Default_comdat_behavior,
                            Classify_reloc>(relinfo, this, prelocs, reloc_count, output_section,
                                            needs_special_offset_handling, view, address,
                                            view_size, reloc_symbol_changes);
}

template <int size>
void Target_x86_64<size>::apply_relocation(const Relocate_info<size, false> *relinfo,
                                           Address r_offset, unsigned int r_type,
                                           Addend r_addend, const Symbol *gsym,
                                           unsigned char *view, Address address,
                                           section_size_type view_size) {
  apply_rela_relocation<size, false, Target_x86_64<size>, Relocate>(
      relinfo, this, r_offset, r_type, r_addend, gsym, view, address, view_size);
}

// The entries of an update that stay at their slots, with the dynamic
// relocations the previous link gave them.

template <int size>
const Update_got_types Target_x86_64<size>::update_got_types = {
    GOT_TYPE_STANDARD, GOT_TYPE_TLS_OFFSET, GOT_TYPE_TLS_PAIR, R_X86_64_RELATIVE,
    R_X86_64_GLOB_DAT, R_X86_64_TPOFF64,  R_X86_64_DTPMOD64, R_X86_64_DTPOFF64};

template <int size>
void Target_x86_64<size>::reserve_local_got_entry(unsigned int got_index,
                                                  Sized_relobj<size, false> *object,
                                                  unsigned int r_sym, unsigned int got_type) {
  if (reserve_update_local_got(this->got(), [this] { return rela_dyn_section(nullptr); },
                               update_got_types, got_index, object, r_sym, got_type))
    return;
  if (got_type == GOT_TYPE_TLS_DESC)
    mandrel_fatal("TLS_DESC not yet supported for incremental linking");
  update_got_unknown_type(got_index, got_type);
}

template <int size>
void Target_x86_64<size>::reserve_global_got_entry(unsigned int got_index, Symbol *gsym,
                                                   unsigned int got_type) {
  Reloc_section *rela_dyn = rela_dyn_section(nullptr);
  Got_x86_64 *got = this->got();
  if (reserve_update_global_got(got, [rela_dyn] { return rela_dyn; }, update_got_types, got_index,
                                gsym, got_type))
    return;
  if (got_type != GOT_TYPE_TLS_DESC) update_got_unknown_type(got_index, got_type);
  check_update_got_index(got, got_index, 2);
  got->reserve_global(got_index, gsym, got_type);
  got->reserve_slot(got_index + 1);
  rela_dyn->add_global(gsym, R_X86_64_TLSDESC, got, got_index * 8, 0);
}

template <int size>
Target_x86_64<size>::Relocate::~Relocate() {
  if (skip_call_tls_get_addr_) mandrel_error("missing expected TLS relocation");
}

template <int size>
void Target_x86_64<size>::Relocate::report_overflow(const Relocate_info<size, false> *relinfo,
                                                    size_t relnum, off_t offset,
                                                    const Sized_symbol<size> *gsym,
                                                    unsigned int r_sym,
                                                    Reloc_overflow_value what) {
  // The words every target ends an overflow with: what did not fit.
  const std::string words = reloc_overflow_words<size>(what);
  if (gsym == nullptr)
    mandrel_error_at_location(relinfo, relnum, offset,
                              "relocation overflow: reference to local symbol %u in %s%s", r_sym,
                              relinfo->object->name().c_str(), words.c_str());
  else if (gsym->is_defined() && gsym->source() == Symbol::FROM_OBJECT)
    mandrel_error_at_location(relinfo, relnum, offset,
                              "relocation overflow: reference to '%s' defined in %s%s",
                              gsym->name(), gsym->object()->name().c_str(), words.c_str());
  else
    mandrel_error_at_location(relinfo, relnum, offset, "relocation overflow: reference to '%s'%s",
                              gsym->name(), words.c_str());
}

template <int size>
bool Target_x86_64<size>::Relocate::relocate(const Relocate_info<size, false> *relinfo,
                                             unsigned int, Target_x86_64 *target,
                                             Output_section *, size_t relnum,
                                             const unsigned char *preloc,
                                             const Sized_symbol<size> *gsym,
                                             const Symbol_value<size> *psymval,
                                             unsigned char *view, Address address,
                                             section_size_type view_size) {
  typedef Relocate_functions<size, false> Reloc_funcs;
  const unsigned int r_type = Classify_reloc::get_r_type(preloc);
  const unsigned int r_sym = Classify_reloc::get_r_sym(preloc);
  const off_t r_offset = static_cast<off_t>(Classify_reloc::get_r_offset(preloc));
  const Addend addend = Classify_reloc::get_r_addend(preloc);

  if (skip_call_tls_get_addr_) {
    if ((r_type == R_X86_64_PC32 || r_type == R_X86_64_PLT32 || r_type == R_X86_64_PC32_BND ||
         r_type == R_X86_64_PLT32_BND || r_type == R_X86_64_GOTPCRELX) &&
        gsym != nullptr && std::strcmp(gsym->name(), "__tls_get_addr") == 0) {
      skip_call_tls_get_addr_ = false;
      return false;
    }
    mandrel_error_at_location(relinfo, relnum, r_offset, "missing expected TLS relocation");
  }
  if (view == nullptr) return true;

  Sized_relobj_file<size, false> *object = relinfo->object;
  Symbol_value<size> symval;
  const bool to_plt = gsym != nullptr && gsym->use_plt_offset(get_reference_flags(r_type));
  if (!to_plt)
    x86_check_relative_to_absolute<Target_x86_64<size>>(relinfo, relnum, r_offset, r_type, r_sym,
                                                        gsym, relative_reloc_name(r_type));
  if (to_plt) {
    symval.set_output_value(static_cast<Address>(target->plt_address_for_global(gsym)));
    psymval = &symval;
  } else if (gsym == nullptr && psymval->is_ifunc_symbol() && object->local_has_plt_offset(r_sym)) {
    symval.set_output_value(static_cast<Address>(target->plt_address_for_local(object, r_sym)));
    psymval = &symval;
  } else if (gsym == nullptr && !psymval->has_output_value()) {
    unsigned int bias = 0;
    switch (r_type) {
      case R_X86_64_PC32: case R_X86_64_PC32_BND:
        bias = x86_64_displacement_to_end(view, static_cast<uint64_t>(r_offset));
        break;
      case R_X86_64_PLT32: case R_X86_64_PLT32_BND: bias = 4; break;
      case R_X86_64_PC64: bias = 8; break;
      case R_X86_64_PC16: bias = 2; break;
      case R_X86_64_PC8: bias = 1; break;
    }
    if (bias != 0)
      psymval = x86_pc_relative_symval(relinfo, psymval, static_cast<Address>(addend), bias, &symval);
  }

  X86_got_places<Target_x86_64, size> got(target, relinfo, relnum, r_offset, r_type, r_sym, gsym);
  auto got_entry_address = [&](unsigned int got_type) { return got.entry(got_type); };
  auto gotplt_address = [&] { return got.got_plt(); };
  const Address A = static_cast<Address>(addend);
  const Address P = address;

  typename Reloc_funcs::Reloc_status status = Reloc_funcs::RELOC_OK;
  Reloc_overflow_value what;
  auto check_distance = [&](Address distance) {
    if (!distance_fits(distance)) {
      status = Reloc_funcs::RELOC_OVERFLOW;
      what = Reloc_overflow_value::of_distance(static_cast<uint64_t>(distance));
    }
  };
  switch (r_type) {
    case R_X86_64_NONE:
    case R_X86_64_GNU_VTINHERIT:
    case R_X86_64_GNU_VTENTRY:
      break;

    case R_X86_64_64:
      Reloc_funcs::template rel<64>(view, object, psymval, addend, Reloc_funcs::CHECK_NONE);
      break;

    case R_X86_64_PC32:
    case R_X86_64_PC32_BND:
    case R_X86_64_PLT32:
    case R_X86_64_PLT32_BND: {
      // A negative addend reaches outside the datum, not into another
      // merged piece.  x32 code still computes RIP + disp in 64 bits, so
      // the reach is taken without wrapping S + A to 32 bits (a weak
      // undefined 0 - 4 is just below P, not 4 GiB above it).
      // The sum wraps as addresses do; the reach below decides whether it
      // fits.
      const int64_t sa =
          addend < 0 ? static_cast<int64_t>(static_cast<uint64_t>(psymval->value(object, 0)) +
                                            static_cast<uint64_t>(addend))
                     : static_cast<int64_t>(static_cast<uint64_t>(psymval->value(object, A)));
      const Address v = static_cast<Address>(sa);
      Reloc_funcs::template store<32>(view, v - P, Reloc_funcs::CHECK_NONE);
      const int64_t d = size == 64 ? static_cast<int64_t>(static_cast<uint64_t>(v - P))
                                   : sa - static_cast<int64_t>(static_cast<uint64_t>(P));
      if (d < INT32_MIN || d > INT32_MAX) {
        status = Reloc_funcs::RELOC_OVERFLOW;
        what = Reloc_overflow_value::of_distance(static_cast<uint64_t>(d));
      }
      break;
    }

    case R_X86_64_GOT32:
      Reloc_funcs::template store<32>(view, got_entry_address(GOT_TYPE_STANDARD) -
                                                gotplt_address() + A,
                                      Reloc_funcs::CHECK_NONE);
      break;

    case R_X86_64_GOTPCREL:
    case R_X86_64_GOTPCRELX:
    case R_X86_64_REX_GOTPCRELX: {
      if (r_offset >= 2) {
        const bool resolved_locally = gsym != nullptr && got_reference_becomes_pc_relative(gsym);
        // Incremental-mode links keep a global symbol's GOT load (see the
        // scan).
        if (gsym != nullptr && !parameters->incremental()) {
          if (resolved_locally &&
              !(gsym->visibility() == vadeda::STV_PROTECTED && parameters->options().shared()) &&
              std::strcmp(gsym->name(), "_DYNAMIC") != 0 && view[-2] == 0x8b) {
            view[-2] = 0x8d;
            Reloc_funcs::template pcrel<32>(view, object, psymval, addend, P,
                                            Reloc_funcs::CHECK_NONE);
            check_distance(psymval->value(object, A) - P);
            break;
          }
          if (r_type == R_X86_64_GOTPCRELX && resolved_locally && view[-2] == 0xff) {
            if (view[-1] == 0x15) {
              view[-2] = 0x67;
              view[-1] = 0xe8;
              Reloc_funcs::template pcrel<32>(view, object, psymval, addend, P,
                                              Reloc_funcs::CHECK_NONE);
              check_distance(psymval->value(object, A) - P);
              break;
            }
            if (view[-1] == 0x25) {
              view[-2] = 0xe9;
              view[3] = 0x90;
              Reloc_funcs::template pcrel<32>(view - 1, object, psymval, addend, P - 1,
                                              Reloc_funcs::CHECK_NONE);
              check_distance(psymval->value(object, A) - (P - 1));
              break;
            }
          }
        } else if (gsym == nullptr && view[-2] == 0x8b && !psymval->is_ifunc_symbol()) {
          view[-2] = 0x8d;
          Reloc_funcs::template pcrel<32>(view, object, psymval, addend, P,
                                          Reloc_funcs::CHECK_NONE);
          check_distance(psymval->value(object, A) - P);
          break;
        }
      }
      Reloc_funcs::template store<32>(view, got_entry_address(GOT_TYPE_STANDARD) + A - P,
                                      Reloc_funcs::CHECK_NONE);
      check_distance(got_entry_address(GOT_TYPE_STANDARD) + A - P);
      break;
    }

    case R_X86_64_32:
      status = Reloc_funcs::template rel<32>(view, object, psymval, addend,
                                             Reloc_funcs::CHECK_UNSIGNED);
      break;
    case R_X86_64_32S:
      status = Reloc_funcs::template rel<32>(view, object, psymval, addend,
                                             Reloc_funcs::CHECK_SIGNED);
      break;
    // The narrow fields: a value that does not fit would be cut, so it is
    // refused; an absolute one may be read either signed or unsigned.
    case R_X86_64_16:
      status = Reloc_funcs::template rel<16>(view, object, psymval, addend,
                                             Reloc_funcs::CHECK_SIGNED_OR_UNSIGNED);
      break;
    case R_X86_64_8:
      status = Reloc_funcs::template rel<8>(view, object, psymval, addend,
                                            Reloc_funcs::CHECK_SIGNED_OR_UNSIGNED);
      break;
    case R_X86_64_PC16:
    case R_X86_64_PC8: {
      const Address d = psymval->value(object, A) - P;
      status = r_type == R_X86_64_PC16
                   ? Reloc_funcs::template store<16>(view, d, Reloc_funcs::CHECK_SIGNED)
                   : Reloc_funcs::template store<8>(view, d, Reloc_funcs::CHECK_SIGNED);
      what = Reloc_overflow_value::of_distance(static_cast<uint64_t>(d));
      break;
    }
    case R_X86_64_PC64:
      Reloc_funcs::template pcrel<64>(view, object, psymval, addend, P, Reloc_funcs::CHECK_NONE);
      break;
    case R_X86_64_GOTOFF64:
      Reloc_funcs::template store<64>(view, psymval->value(object, 0) + A - gotplt_address(),
                                      Reloc_funcs::CHECK_NONE);
      break;

    case R_X86_64_GOTPC32:
    case R_X86_64_GOTPC64:
    case R_X86_64_PLTOFF64:
      // The scan accepts these against a local symbol; they are reported
      // here instead of being taken as an inconsistency.
      if (gsym == nullptr) {
        mandrel_error_at_location(relinfo, relnum, r_offset,
                                  "unsupported reloc %u against local symbol", r_type);
        break;
      }
      if (r_type == R_X86_64_GOTPC32) {
        Reloc_funcs::template store<32>(view, gotplt_address() + A - P, Reloc_funcs::CHECK_NONE);
        check_distance(gotplt_address() + A - P);
      } else if (r_type == R_X86_64_GOTPC64)
        Reloc_funcs::template store<64>(view, gotplt_address() + A - P, Reloc_funcs::CHECK_NONE);
      else
        Reloc_funcs::template store<64>(view, psymval->value(object, A - gotplt_address()),
                                        Reloc_funcs::CHECK_NONE);
      break;

    case R_X86_64_GOT64:
    case R_X86_64_GOTPLT64:
      Reloc_funcs::template store<64>(view, got_entry_address(GOT_TYPE_STANDARD) -
                                                gotplt_address() + A,
                                      Reloc_funcs::CHECK_NONE);
      break;
    case R_X86_64_GOTPCREL64:
      Reloc_funcs::template store<64>(view, got_entry_address(GOT_TYPE_STANDARD) + A - P,
                                      Reloc_funcs::CHECK_NONE);
      break;

    case R_X86_64_DTPOFF64:
    case R_X86_64_TLSGD:
    case R_X86_64_TLSLD:
    case R_X86_64_DTPOFF32:
    case R_X86_64_GOTTPOFF:
    case R_X86_64_TPOFF32:
    case R_X86_64_GOTPC32_TLSDESC:
    case R_X86_64_TLSDESC_CALL:
      relocate_tls(relinfo, target, relnum, preloc, r_type, gsym, psymval, view, address,
                   view_size);
      break;

    case R_X86_64_COPY:
    case R_X86_64_GLOB_DAT:
    case R_X86_64_JUMP_SLOT:
    case R_X86_64_RELATIVE:
    case R_X86_64_DTPMOD64:
    case R_X86_64_TPOFF64:
    case R_X86_64_TLSDESC:
    case R_X86_64_IRELATIVE:
      mandrel_error_at_location(relinfo, relnum, r_offset, "unexpected reloc %u in object file",
                                r_type);
      break;

    default:
      mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
      break;
  }
  if (status == Reloc_funcs::RELOC_OVERFLOW) {
    // The absolute words say the value that did not fit.
    if (what.kind == Reloc_overflow_value::UNKNOWN)
      what = Reloc_overflow_value::of_value(static_cast<uint64_t>(psymval->value(object, A)));
    report_overflow(relinfo, relnum, r_offset, gsym, r_sym, what);
  }
  return true;
}

// Thread-local storage.

// The general-dynamic sequence: the padded lea of the argument before P and
// the call after it.
template <int size>
bool Target_x86_64<size>::Relocate::check_gd_sequence(const Relocate_info<size, false> *relinfo,
                                                      size_t relnum, off_t r_offset,
                                                      unsigned char *view,
                                                      section_size_type view_size) {
  const int lead = size == 64 ? 4 : 3;
  if (!x86_tls_span_ok(relinfo, relnum, r_offset, -lead, 11, view_size)) return false;
  const bool call_ok = std::memcmp(view + 4, "\x66\x66\x48\xe8", 4) == 0 ||
                       std::memcmp(view + 4, "\x66\x48\xff", 3) == 0;
  const bool lea_ok = size == 64 ? std::memcmp(view - 4, "\x66\x48\x8d\x3d", 4) == 0
                                 : std::memcmp(view - 3, "\x48\x8d\x3d", 3) == 0;
  x86_tls_check_instruction(call_ok && lea_ok, relinfo, relnum, r_offset);
  return true;
}

template <int size>
void Target_x86_64<size>::Relocate::tls_gd_to_le(unsigned char *view, Address value) {
  if (size == 64)
    std::memcpy(view - 4, "\x64\x48\x8b\x04\x25\0\0\0\0\x48\x8d\x80\0\0\0\0", 16);
  else
    std::memcpy(view - 3, "\x64\x8b\x04\x25\0\0\0\0\x48\x8d\x80\0\0\0\0", 15);
  put32(view + 8, value);
}

template <int size>
void Target_x86_64<size>::Relocate::tls_gd_to_ie(unsigned char *view, Address value) {
  if (size == 64)
    std::memcpy(view - 4, "\x64\x48\x8b\x04\x25\0\0\0\0\x48\x03\x05\0\0\0\0", 16);
  else
    std::memcpy(view - 3, "\x64\x8b\x04\x25\0\0\0\0\x48\x03\x05\0\0\0\0", 15);
  put32(view + 8, value);
}

template <int size>
void Target_x86_64<size>::Relocate::tls_ld_to_le(unsigned char *view, bool direct) {
  if (size == 64) {
    if (direct)
      std::memcpy(view - 3, "\x66\x66\x66\x64\x48\x8b\x04\x25\0\0\0\0", 12);
    else
      std::memcpy(view - 3, "\x66\x66\x66\x66\x64\x48\x8b\x04\x25\0\0\0\0", 13);
  } else {
    if (direct)
      std::memcpy(view - 3, "\x0f\x1f\x40\x00\x64\x8b\x04\x25\0\0\0\0", 12);
    else
      std::memcpy(view - 3, "\x66\x0f\x1f\x40\x00\x64\x8b\x04\x25\0\0\0\0", 13);
  }
}

template <int size>
void Target_x86_64<size>::Relocate::tls_ie_to_le(unsigned char *view, Address value) {
  unsigned char *const op = view - 2;
  unsigned char *const modrm = view - 1;
  unsigned char *const rex = view - 3;
  const unsigned char reg = static_cast<unsigned char>(*modrm >> 3);
  // Only the extended-register prefixes change; 0x48 stays.
  auto set_rex = [&](unsigned char from_4c, unsigned char from_44) {
    if (*rex == 0x4c)
      *rex = from_4c;
    else if (size == 32 && *rex == 0x44)
      *rex = from_44;
  };
  if (*op == 0x8b) {
    set_rex(0x49, 0x41);
    *op = 0xc7;
    *modrm = static_cast<unsigned char>(0xc0 | reg);
  } else if (reg == 4) {
    set_rex(0x49, 0x41);
    *op = 0x81;
    *modrm = static_cast<unsigned char>(0xc0 | reg);
  } else {
    set_rex(0x4d, 0x45);
    *op = 0x8d;
    *modrm = static_cast<unsigned char>(0x80 | reg | (reg << 3));
  }
  put32(view, value);
}

template <int size>
void Target_x86_64<size>::Relocate::relocate_tls(const Relocate_info<size, false> *relinfo,
                                                 Target_x86_64 *target, size_t relnum,
                                                 const unsigned char *preloc,
                                                 unsigned int r_type,
                                                 const Sized_symbol<size> *gsym,
                                                 const Symbol_value<size> *psymval,
                                                 unsigned char *view, Address address,
                                                 section_size_type view_size) {
  Sized_relobj_file<size, false> *object = relinfo->object;
  const unsigned int r_sym = Classify_reloc::get_r_sym(preloc);
  const off_t r_offset = static_cast<off_t>(Classify_reloc::get_r_offset(preloc));
  const Address A = static_cast<Address>(Classify_reloc::get_r_addend(preloc));
  const Address P = address;
  Output_segment *tls_segment = relinfo->layout->tls_segment();
  const Address v0 = psymval->value(object, 0);
  // A recorded relocation an update applies again comes without its
  // section's header; an incremental-mode link made no rewrite there.
  const bool is_executable =
      relinfo->data_shdr != nullptr &&
      (vadeda::Shdr<size, false>(relinfo->data_shdr).get_sh_flags() & vadeda::SHF_EXECINSTR) != 0;
  const bool is_final =
      gsym != nullptr ? gsym->final_value_is_known() : !parameters->options().shared();
  tls::Tls_optimization optimized_type =
      gsym != nullptr ? Target_x86_64<size>::optimize_global_tls_reloc(is_final, r_type)
                      : Target_x86_64<size>::optimize_tls_reloc(is_final, r_type);
  const Address memsz = tls_segment != nullptr ? static_cast<Address>(tls_segment->memsz()) : 0;
  const Address tpoff = v0 - memsz;
  X86_got_places<Target_x86_64, size> got(target, relinfo, relnum, r_offset, r_type, r_sym, gsym);
  auto got_entry_address = [&](unsigned int got_type) { return got.entry(got_type); };
  // A GOT entry's distance from the place, which its field must hold.
  auto check_distance = [&](Address distance) {
    if (!distance_fits(distance))
      report_overflow(relinfo, relnum, r_offset, gsym, r_sym,
                      Reloc_overflow_value::of_distance(static_cast<uint64_t>(distance)));
  };
  auto put_distance = [&](unsigned char *field, Address distance) {
    put32(field, distance);
    check_distance(distance);
  };

  switch (r_type) {
    case R_X86_64_DTPOFF64:
    case R_X86_64_DTPOFF32: {
      Address value = v0 + A;
      if (optimized_type == tls::TLSOPT_TO_LE && is_executable) {
        if (tls_segment == nullptr && x86_tls_segment_missing(gsym, relinfo, relnum, r_offset)) return;
        value = tpoff + A;
      }
      if (r_type == R_X86_64_DTPOFF64)
        vadeda::Swap_unaligned<64, false>::writeval(view, value);
      else
        put32(view, value);
      return;
    }

    case R_X86_64_TPOFF32:
      if (tls_segment == nullptr && x86_tls_segment_missing(gsym, relinfo, relnum, r_offset)) return;
      put32(view, tpoff + A);
      return;

    case R_X86_64_GOTTPOFF: {
      const bool is_exec = !parameters->options().shared() && !parameters->options().relocatable();
      if (gsym != nullptr && gsym->is_undefined() && is_exec) {
        if (x86_tls_span_ok(relinfo, relnum, r_offset, -3, 3, view_size)) tls_ie_to_le(view, v0);
        return;
      }
      if (optimized_type == tls::TLSOPT_TO_LE) {
        if (tls_segment == nullptr && x86_tls_segment_missing(gsym, relinfo, relnum, r_offset)) return;
        if (x86_tls_span_ok(relinfo, relnum, r_offset, -3, 3, view_size)) tls_ie_to_le(view, tpoff);
        return;
      }
      if (optimized_type == tls::TLSOPT_NONE) {
        put_distance(view, got_entry_address(GOT_TYPE_TLS_OFFSET) + A - P);
        return;
      }
      mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc type %u", r_type);
      return;
    }

    case R_X86_64_TLSGD:
      if (!is_executable && optimized_type == tls::TLSOPT_TO_LE) optimized_type = tls::TLSOPT_NONE;
      if (optimized_type == tls::TLSOPT_TO_LE) {
        if (tls_segment == nullptr && x86_tls_segment_missing(gsym, relinfo, relnum, r_offset)) return;
        if (!check_gd_sequence(relinfo, relnum, r_offset, view, view_size)) return;
        tls_gd_to_le(view, tpoff);
        skip_call_tls_get_addr_ = true;
        return;
      }
      if (optimized_type == tls::TLSOPT_TO_IE) {
        if (!check_gd_sequence(relinfo, relnum, r_offset, view, view_size)) return;
        tls_gd_to_ie(view, got_entry_address(GOT_TYPE_TLS_OFFSET) + A - P - 8);
        check_distance(got_entry_address(GOT_TYPE_TLS_OFFSET) + A - P - 8);
        skip_call_tls_get_addr_ = true;
        return;
      }
      if (optimized_type == tls::TLSOPT_NONE) {
        put_distance(view, got_entry_address(GOT_TYPE_TLS_PAIR) + A - P);
        return;
      }
      mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
      return;

    case R_X86_64_TLSLD:
      if (optimized_type == tls::TLSOPT_TO_LE && is_executable) {
        if (tls_segment == nullptr && x86_tls_segment_missing(gsym, relinfo, relnum, r_offset)) return;
        if (!x86_tls_span_ok(relinfo, relnum, r_offset, -3, 8, view_size)) return;
        const bool lea_ok = std::memcmp(view - 3, "\x48\x8d\x3d", 3) == 0;
        const bool direct = view[4] == 0xe8;
        x86_tls_check_instruction(lea_ok && (direct || view[4] == 0xff), relinfo, relnum, r_offset);
        // The form through the GOT is one byte longer: all of it must fit.
        if (!direct && !x86_tls_span_ok(relinfo, relnum, r_offset, -3, 9, view_size)) return;
        tls_ld_to_le(view, direct);
        skip_call_tls_get_addr_ = true;
        return;
      }
      if (optimized_type == tls::TLSOPT_NONE || optimized_type == tls::TLSOPT_TO_LE) {
        // Outside code (or in a shared object) the scan made the module's
        // pair; elsewhere the access was to be rewritten, which only code
        // can be.
        const Address pair = got.module_index();
        if (!got.any_missing()) put_distance(view, pair + A - P);
        return;
      }
      mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
      return;

    case R_X86_64_GOTPC32_TLSDESC:
    case R_X86_64_TLSDESC_CALL:
      if (!is_executable && optimized_type == tls::TLSOPT_TO_LE) optimized_type = tls::TLSOPT_NONE;
      if (optimized_type == tls::TLSOPT_TO_LE || optimized_type == tls::TLSOPT_TO_IE) {
        if (optimized_type == tls::TLSOPT_TO_LE && tls_segment == nullptr &&
            x86_tls_segment_missing(gsym, relinfo, relnum, r_offset))
          return;
        if (r_type == R_X86_64_GOTPC32_TLSDESC) {
          if (!x86_tls_span_ok(relinfo, relnum, r_offset, -3, 3, view_size)) return;
          x86_tls_check_instruction(std::memcmp(view - 3, "\x48\x8d\x05", 3) == 0, relinfo, relnum,
                                  r_offset);
          if (optimized_type == tls::TLSOPT_TO_LE) {
            view[-2] = 0xc7;
            view[-1] = 0xc0;
            put32(view, tpoff);
          } else {
            view[-2] = 0x8b;
            put_distance(view, got_entry_address(GOT_TYPE_TLS_OFFSET) + A - P);
          }
        } else {
          if (!x86_tls_span_ok(relinfo, relnum, r_offset, 0, 1, view_size)) return;
          x86_tls_check_instruction(view[0] == 0xff && view[1] == 0x10, relinfo, relnum, r_offset);
          view[0] = 0x66;
          view[1] = 0x90;
        }
        return;
      }
      if (optimized_type == tls::TLSOPT_NONE) {
        if (r_type == R_X86_64_GOTPC32_TLSDESC) {
          const bool has = gsym != nullptr
                               ? gsym->has_got_offset(GOT_TYPE_TLS_DESC)
                               : object->local_has_got_offset(r_sym, GOT_TYPE_TLS_DESC);
          if (!has) {
            // A descriptor outside code, which the scan passed over or
            // left to a rewrite that only code takes.
            mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
            return;
          }
          const unsigned int off = gsym != nullptr
                                       ? gsym->got_offset(GOT_TYPE_TLS_DESC)
                                       : object->local_got_offset(r_sym, GOT_TYPE_TLS_DESC);
          put_distance(view, static_cast<Address>(target->got_tlsdesc_section()->address() + off) +
                                 A - P);
        }
        return;
      }
      mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
      return;

    default:
      mandrel_unreachable();
  }
}

// Native Client: 64-byte PLT entries that jump only to 32-byte boundaries
// inside the sandbox based at %r15.
template <int size>
class Output_data_plt_x86_64_nacl : public Output_data_plt_x86_64<size> {
 public:
  Output_data_plt_x86_64_nacl(Layout *layout, Got_x86_64 *got,
                              Output_data_got_plt_x86_64<size> *got_plt,
                              Output_data_space *got_irelative)
      : Output_data_plt_x86_64<size>(layout, plt_entry_size, got, got_plt, got_irelative) {}

  static const unsigned int plt_entry_size = 64;
  static const unsigned char first_plt_entry[64];
  static const unsigned char plt_entry[64];
  static const unsigned char tlsdesc_plt_entry[64];
  static const unsigned char plt_eh_frame_fde[32];

 protected:
  unsigned int do_get_plt_entry_size() const override { return plt_entry_size; }
  void do_fill_first_plt_entry(unsigned char *pov, uint64_t got_address,
                               uint64_t plt_address) override {
    std::memcpy(pov, first_plt_entry, plt_entry_size);
    put32(pov + 2, got_address + 8 - (plt_address + 6));
    put32(pov + 9, got_address + 16 - (plt_address + 13));
  }
  unsigned int do_fill_plt_entry(unsigned char *pov, uint64_t got_address, uint64_t plt_address,
                                 unsigned int got_offset, unsigned int plt_offset,
                                 unsigned int reloc_index) override {
    std::memcpy(pov, plt_entry, plt_entry_size);
    put32(pov + 3, got_address + got_offset - (plt_address + plt_offset + 7));
    put32(pov + 33, reloc_index);
    put32(pov + 38, -static_cast<uint64_t>(plt_offset + 42));
    return 32;
  }
  void do_fill_tlsdesc_entry(unsigned char *pov, uint64_t got_address, uint64_t plt_address,
                             uint64_t got_base, unsigned int tlsdesc_got_offset,
                             unsigned int plt_offset) override {
    std::memcpy(pov, tlsdesc_plt_entry, plt_entry_size);
    put32(pov + 2, got_address + 8 - (plt_address + plt_offset + 6));
    put32(pov + 9, got_base + tlsdesc_got_offset - (plt_address + plt_offset + 13));
  }
  void do_add_eh_frame(Layout *layout) override {
    layout->add_eh_frame_for_plt(this, plt_eh_frame_cie, sizeof plt_eh_frame_cie,
                                 plt_eh_frame_fde, sizeof plt_eh_frame_fde);
  }
};

// As the 16-byte entries' FDE, with 64-byte entries whose push is at bytes
// 32 to 36.
template <int size>
const unsigned char Output_data_plt_x86_64_nacl<size>::plt_eh_frame_fde[32] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0e, 0x10, 0x46, 0x0e, 0x18, 0x7a, 0x0f,
    0x0d, 0x77, 0x08, 0x80, 0x00, 0x08, 0x3f, 0x1a, 0x08, 0x25, 0x2a, 0x33, 0x24, 0x22, 0, 0};

#define MANDREL_NOP15 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x2e, 0x0f, 0x1f, 0x84, 0, 0, 0, 0, 0
// Load the slot into %r11, clear its low five bits, add the sandbox base
// and jump.
#define MANDREL_NACL_JUMP 0x41, 0x83, 0xe3, 0xe0, 0x4d, 0x01, 0xfb, 0x41, 0xff, 0xe3
template <int size>
const unsigned char Output_data_plt_x86_64_nacl<size>::first_plt_entry[64] = {
    0xff, 0x35, 0, 0, 0, 0, 0x4c, 0x8b, 0x1d, 0, 0, 0, 0, MANDREL_NACL_JUMP,
    0x66, 0x0f, 0x1f, 0x84, 0, 0, 0, 0, 0, MANDREL_NOP15, MANDREL_NOP15, 0x66, 0x90};
template <int size>
const unsigned char Output_data_plt_x86_64_nacl<size>::plt_entry[64] = {
    0x4c, 0x8b, 0x1d, 0, 0, 0, 0, MANDREL_NACL_JUMP, MANDREL_NOP15,
    0x68, 0, 0, 0, 0, 0xe9, 0, 0, 0, 0, MANDREL_NOP15, 0x0f, 0x1f, 0x80, 0, 0, 0, 0};
template <int size>
const unsigned char Output_data_plt_x86_64_nacl<size>::tlsdesc_plt_entry[64] = {
    0xff, 0x35, 0, 0, 0, 0, 0x4c, 0x8b, 0x1d, 0, 0, 0, 0, MANDREL_NACL_JUMP, MANDREL_NOP15,
    MANDREL_NOP15, 0x66, 0x66, 0x2e, 0x0f, 0x1f, 0x84, 0, 0, 0, 0, 0};
#undef MANDREL_NACL_JUMP
#undef MANDREL_NOP15

template <int size>
class Target_x86_64_nacl : public Target_x86_64<size> {
 public:
  Target_x86_64_nacl() : Target_x86_64<size>(&x86_64_nacl_info) {}

 protected:
  std::string do_code_fill(size_t length) const override {
    return std::string(length, static_cast<char>(0x90));
  }
  Output_data_plt_x86_64<size> *do_make_data_plt(Layout *layout, Got_x86_64 *got,
                                                 Output_data_got_plt_x86_64<size> *got_plt,
                                                 Output_data_space *got_irelative) override {
    return new Output_data_plt_x86_64_nacl<size>(layout, got, got_plt, got_irelative);
  }

 private:
  static const Target::Target_info x86_64_nacl_info;
};

template <>
const Target::Target_info Target_x86_64_nacl<64>::x86_64_nacl_info = {
    64, false, vadeda::EM_X86_64, false, false, true, true, true, '\0',
    "/lib64/ld-nacl-x86-64.so.1", 0x20000, 0x10000, 0x10000, true, 0x10000000, 0,
    vadeda::SHN_X86_64_LCOMMON, 0, vadeda::SHF_X86_64_LARGE, nullptr, nullptr, "_start", 32,
};

template <>
const Target::Target_info Target_x86_64_nacl<32>::x86_64_nacl_info = {
    32, false, vadeda::EM_X86_64, false, false, true, true, true, '\0',
    "/lib/ld-nacl-x86-64.so.1", 0x20000, 0x10000, 0x10000, true, 0x10000000, 0,
    vadeda::SHN_X86_64_LCOMMON, 0, vadeda::SHF_X86_64_LARGE, nullptr, nullptr, "_start", 32,
};

// The selectors: each ABI with its FreeBSD and NaCl forms.
template <int size>
class Target_selector_x86_64 : public Target_selector_freebsd {
 public:
  Target_selector_x86_64()
      : Target_selector_freebsd(vadeda::EM_X86_64, size, false,
                                size == 64 ? "elf64-x86-64" : "elf32-x86-64",
                                size == 64 ? "elf64-x86-64-freebsd" : "elf32-x86-64-freebsd",
                                size == 64 ? "elf_x86_64" : "elf32_x86_64") {}

 protected:
  Target *do_instantiate_target() override { return new Target_x86_64<size>(); }
};

template <int size>
class Target_selector_x86_64_nacl
    : public Target_selector_nacl<Target_selector_x86_64<size>, Target_x86_64_nacl<size>> {
 public:
  Target_selector_x86_64_nacl()
      : Target_selector_nacl<Target_selector_x86_64<size>, Target_x86_64_nacl<size>>(
            "x86-64", size == 64 ? "elf64-x86-64-nacl" : "elf32-x86-64-nacl",
            size == 64 ? "elf_x86_64_nacl" : "elf32_x86_64_nacl") {}
};

}  // namespace

namespace mandrel {

// The 64-bit selector first, so that the x32 one comes before it in the list.
void register_x86_64_target_selectors() {
  static Target_selector_x86_64_nacl<64> target_selector_x86_64;
  static Target_selector_x86_64_nacl<32> target_selector_x32;
}

}  // namespace mandrel
