// The i386 back end with its IAMCU and NaCl variants: their parameters and
// selectors, the PLT layouts, the relocation scan that decides what each
// relocation needs, and the application of every relocation type with the
// GOT-load and TLS rewrites.  The GOT, PLT and dynamic relocation machinery
// is the one all x86 targets share.
#include <cstring>
#include <string>

#include "elf/i386.h"
#include "mandrel/freebsd.h"
#include "mandrel/gc.h"
#include "mandrel/got-plt-target.h"
#include "mandrel/nacl.h"
#include "mandrel/target-select.h"
#include "mandrel/x86-split-stack.h"
#include "mandrel/x86.h"

namespace {

using namespace mandrel;

// What every relocation type is to the scan and to the applier: its
// reference kind, the bytes the applier reads and writes at the place, and
// the field that relocatable output adjusts against a section symbol.
struct Reloc_property {
  unsigned char flags;
  unsigned char field_size;
  unsigned char relocatable_size;
};

constexpr int A = Symbol::ABSOLUTE_REF, R = Symbol::RELATIVE_REF, T = Symbol::TLS_REF,
              C = Symbol::RELATIVE_REF | Symbol::FUNCTION_CALL;

// Indexed by type, 0 to 43.  The types that only a linker writes, and the
// unsupported ones, write nothing.
const Reloc_property reloc_properties[44] = {
    {0, 0, 0},  // NONE
    {A, 4, 4},  // 32
    {R, 4, 4},  // PC32
    {A, 4, 4},  // GOT32
    {C, 4, 4},  // PLT32
    {0, 0, 0},  // COPY
    {0, 0, 0},  // GLOB_DAT
    {0, 0, 0},  // JUMP_SLOT
    {0, 0, 0},  // RELATIVE
    {R, 4, 4},  // GOTOFF
    {0, 4, 4},  // GOTPC
    {0, 0, 0},  // 32PLT
    {0, 0, 0},  // 12
    {0, 0, 0},  // 13
    {0, 0, 0},  // TLS_TPOFF
    {T, 4, 0},  // TLS_IE
    {T, 4, 0},  // TLS_GOTIE
    {T, 4, 0},  // TLS_LE
    {T, 4, 0},  // TLS_GD
    {T, 4, 0},  // TLS_LDM
    {A, 2, 2},  // 16
    {R, 2, 2},  // PC16
    {A, 1, 1},  // 8
    {R, 1, 1},  // PC8
    {0, 0, 0},  // TLS_GD_32
    {0, 0, 0},  // TLS_GD_PUSH
    {0, 0, 0},  // TLS_GD_CALL
    {0, 0, 0},  // TLS_GD_POP
    {0, 0, 0},  // TLS_LDM_32
    {0, 0, 0},  // TLS_LDM_PUSH
    {0, 0, 0},  // TLS_LDM_CALL
    {0, 0, 0},  // TLS_LDM_POP
    {T, 4, 0},  // TLS_LDO_32
    {T, 4, 0},  // TLS_IE_32
    {T, 4, 0},  // TLS_LE_32
    {0, 0, 0},  // TLS_DTPMOD32
    {0, 0, 0},  // TLS_DTPOFF32
    {0, 0, 0},  // TLS_TPOFF32
    {0, 0, 0},  // SIZE32
    {T, 4, 0},  // TLS_GOTDESC
    {T, 0, 0},  // TLS_DESC_CALL: the rewrite checks its own two bytes
    {0, 0, 0},  // TLS_DESC
    {0, 0, 0},  // IRELATIVE
    {A, 4, 4},  // GOT32X
};

int get_reference_flags(unsigned int r_type) {
  return r_type < 44 ? reloc_properties[r_type].flags : 0;
}

unsigned int reloc_field_size(unsigned int r_type) {
  return r_type < 44 ? reloc_properties[r_type].field_size : 0;
}

bool is_dynamic_only(unsigned int r_type) {
  switch (r_type) {
    case R_386_COPY:
    case R_386_GLOB_DAT:
    case R_386_JUMP_SLOT:
    case R_386_RELATIVE:
    case R_386_TLS_TPOFF:
    case R_386_TLS_DTPMOD32:
    case R_386_TLS_DTPOFF32:
    case R_386_TLS_TPOFF32:
    case R_386_TLS_DESC:
    case R_386_IRELATIVE:
      return true;
    default:
      return false;
  }
}

// The i386 ABI to the shared x86 code: four-byte GOT words, REL
// relocations whose addends stay in the section contents.
struct I386_traits {
  static const int size = 32;
  static const unsigned int got_word_size = 4;
  static const int reloc_sh_type = vadeda::SHT_REL;
  typedef Output_data_reloc<vadeda::SHT_REL, true, 32, false> Reloc_section;
  typedef Output_data_got<32, false> Got;
  static constexpr const char *plt_rel_name = ".rel.plt";
  static constexpr const char *dyn_rel_name = ".rel.dyn";
  static constexpr const char *iplt_start = "__rel_iplt_start";
  static constexpr const char *iplt_end = "__rel_iplt_end";
  static const unsigned int r_jump_slot = R_386_JUMP_SLOT;
  static const unsigned int r_irelative = R_386_IRELATIVE;
  static const unsigned int r_copy = R_386_COPY;
  static const unsigned int r_address = R_386_32;
  static const unsigned int r_dtpmod = R_386_TLS_DTPMOD32;
  // Addresses wrap at 32 bits: every slot is in reach.
  static const bool plt_reach_checked = false;
};

typedef Output_data_got<32, false> Got_i386;

// Whether a PC32 field in code is the operand of a call, a jump or a
// conditional jump (which position-dependent code makes without the PLT),
// not a distance the program reads: the opcode ends just before the field,
// and the field holds -4, as a branch measures from the field's end; a
// distance from `.` in another instruction holds the field's place in it,
// and one in a data word 0.
bool pc32_is_branch(Sized_relobj_file<32, false> *object, unsigned int data_shndx,
                    const Output_section *output_section, uint64_t r_offset) {
  if ((output_section->flags() & vadeda::SHF_EXECINSTR) == 0 || r_offset == 0) return false;
  X86_input_view<32> view(object, data_shndx);
  for (uint64_t i = 0; i < 4; ++i)
    if (view[r_offset + i] != (i == 0 ? 0xfc : 0xff)) return false;
  const unsigned char op = view[r_offset - 1];
  if (op == 0xe8 || op == 0xe9) return true;
  return r_offset >= 2 && view[r_offset - 2] == 0x0f && (op & 0xf0) == 0x80;
}

// The name of a type whose field is PC-relative or GOT-relative, for the
// refusal of such a reference to an absolute symbol; null for the others.
const char *relative_reloc_name(unsigned int r_type) {
  switch (r_type) {
    case R_386_PC32: return "R_386_PC32";
    case R_386_PC16: return "R_386_PC16";
    case R_386_PC8: return "R_386_PC8";
    case R_386_PLT32: return "R_386_PLT32";
    case R_386_GOTOFF: return "R_386_GOTOFF";
  }
  return nullptr;
}

// Whether a load of gsym's GOT entry may become an address computation
// instead; the scan and the applier ask the same question.
bool got_load_becomes_lea(const Symbol *gsym) {
  const General_options &options = parameters->options();
  // An absolute symbol is no fixed distance from the GOT of
  // position-independent output.
  return gsym->type() != vadeda::STT_GNU_IFUNC && !gsym->is_undefined() &&
         !gsym->is_from_dynobj() && !gsym->is_preemptible() && !x86_may_be_absolute(gsym) &&
         (!options.shared() || gsym->visibility() == vadeda::STV_HIDDEN ||
          gsym->visibility() == vadeda::STV_INTERNAL || options.Bsymbolic()) &&
         std::strcmp(gsym->name(), "_DYNAMIC") != 0;
}
typedef Output_data_got_plt_x86<I386_traits> Output_data_got_plt_i386;

// One of the four PLT byte layouts: where the first entry takes the GOT
// address, and where an entry takes its GOT word, its relocation offset and
// the jump back to the first entry.
struct I386_plt_layout {
  unsigned int entry_size;
  const unsigned char *first_entry;
  const unsigned char *entry;
  bool first_entry_patched;  // GOT + 4 at byte 2, GOT + 8 at byte 8
  bool got_word_absolute;    // GOT + offset, or the offset from %ebx
  unsigned int push_offset;  // of the push; the relocation offset is at + 1
  unsigned int jump_field;   // of the jump's 32-bit field, which ends the jump
  const unsigned char *eh_frame_fde;  // 32 bytes, its first eight filled when written
};

// The PLT's call-frame entries.  The CIE: the frame is %esp + 4 with the
// return address just below it.
const unsigned char plt_eh_frame_cie[16] = {1,    'z',  'R',  0, 1, 0x7c, 0x08, 1,
                                            0x1b, 0x0c, 0x04, 4, 0x88, 1, 0, 0};
// After the address and length words: the first entry's two pushes, then
// %esp + 4, plus 4 once an entry's own push has run (bytes 6 to 10 of 16,
// or 32 to 36 of 64).
const unsigned char plt_eh_frame_fde[32] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0e, 0x08, 0x46, 0x0e, 0x0c, 0x4a, 0x0f,
    0x0b, 0x74, 0x04, 0x78, 0x00, 0x3f, 0x1a, 0x3b, 0x2a, 0x32, 0x24, 0x22, 0, 0, 0, 0};
const unsigned char nacl_plt_eh_frame_fde[32] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0e, 0x08, 0x46, 0x0e, 0x0c, 0x7a, 0x0f,
    0x0d, 0x74, 0x04, 0x78, 0x00, 0x08, 0x3f, 0x1a, 0x08, 0x25, 0x2a, 0x32, 0x24, 0x22, 0, 0};

const unsigned char exec_first_entry[16] = {0xff, 0x35, 0, 0, 0, 0, 0xff, 0x25,
                                            0,    0,    0, 0, 0, 0, 0,    0};
const unsigned char exec_entry[16] = {0xff, 0x25, 0, 0, 0, 0, 0x68, 0,
                                      0,    0,    0, 0xe9, 0, 0, 0, 0};
const unsigned char dyn_first_entry[16] = {0xff, 0xb3, 4, 0, 0, 0, 0xff, 0xa3,
                                           8,    0,    0, 0, 0, 0, 0,    0};
const unsigned char dyn_entry[16] = {0xff, 0xa3, 0, 0, 0, 0, 0x68, 0,
                                     0,    0,    0, 0xe9, 0, 0, 0, 0};

// The NaCl entries jump through %ecx with its low five bits cleared; their
// halves begin on 32-byte boundaries.
struct Nacl_plt_templates {
  unsigned char exec_first[64], exec_entry[64], dyn_first[64], dyn_entry[64];
  Nacl_plt_templates() {
    static const unsigned char exec_first_head[] = {0xff, 0x35, 0, 0, 0, 0, 0x8b, 0x0d, 0,
                                                    0,    0,    0, 0x83, 0xe1, 0xe0, 0xff, 0xe1};
    static const unsigned char dyn_first_head[] = {0xff, 0xb3, 4,    0,    0,    0,    0x8b,
                                                   0x4b, 8,    0x83, 0xe1, 0xe0, 0xff, 0xe1};
    static const unsigned char exec_head[] = {0x8b, 0x0d, 0,    0,    0,    0,
                                              0x83, 0xe1, 0xe0, 0xff, 0xe1};
    static const unsigned char dyn_head[] = {0x8b, 0x8b, 0,    0,    0,    0,
                                             0x83, 0xe1, 0xe0, 0xff, 0xe1};
    static const unsigned char lazy[] = {0x68, 0, 0, 0, 0, 0xe9, 0, 0, 0, 0};
    auto fill = [](unsigned char *out, const unsigned char *head, size_t len, bool with_lazy) {
      std::memset(out, 0x90, 64);
      std::memcpy(out, head, len);
      if (with_lazy) std::memcpy(out + 32, lazy, sizeof lazy);
    };
    fill(exec_first, exec_first_head, sizeof exec_first_head, false);
    fill(dyn_first, dyn_first_head, sizeof dyn_first_head, false);
    fill(exec_entry, exec_head, sizeof exec_head, true);
    fill(dyn_entry, dyn_head, sizeof dyn_head, true);
  }
};

const Nacl_plt_templates nacl_templates;

const I386_plt_layout i386_exec_plt = {16, exec_first_entry, exec_entry, true, true, 6, 12,
                                       plt_eh_frame_fde};
const I386_plt_layout i386_dyn_plt = {16, dyn_first_entry, dyn_entry, false, false, 6, 12,
                                      plt_eh_frame_fde};
const I386_plt_layout i386_nacl_exec_plt = {64,   nacl_templates.exec_first,
                                            nacl_templates.exec_entry, true, true, 32, 38,
                                            nacl_plt_eh_frame_fde};
const I386_plt_layout i386_nacl_dyn_plt = {64,    nacl_templates.dyn_first,
                                           nacl_templates.dyn_entry, false, false, 32, 38,
                                           nacl_plt_eh_frame_fde};

inline void put32(unsigned char *p, uint64_t v) {
  vadeda::Swap_unaligned<32, false>::writeval(p, static_cast<uint32_t>(v));
}
inline uint32_t get32(const unsigned char *p) {
  return vadeda::Swap_unaligned<32, false>::readval(p);
}

// The PLT in one of its layouts.
class Output_data_plt_i386 : public Output_data_plt_x86<I386_traits> {
 public:
  Output_data_plt_i386(Layout *layout, const I386_plt_layout *plt_layout,
                       Output_data_got_plt_i386 *got_plt, Output_data_space *got_irelative)
      : Output_data_plt_x86<I386_traits>(layout, plt_layout->entry_size, nullptr, got_plt,
                                         got_irelative),
        layout_(plt_layout) {}

 protected:
  unsigned int do_get_plt_entry_size() const override { return layout_->entry_size; }
  void do_fill_first_plt_entry(unsigned char *pov, uint64_t got_address, uint64_t) override {
    std::memcpy(pov, layout_->first_entry, layout_->entry_size);
    if (layout_->first_entry_patched) {
      put32(pov + 2, got_address + 4);
      put32(pov + 8, got_address + 8);
    }
  }
  unsigned int do_fill_plt_entry(unsigned char *pov, uint64_t got_address, uint64_t plt_address,
                                 unsigned int got_offset, unsigned int plt_offset,
                                 unsigned int reloc_index) override {
    if (layout_ == &i386_dyn_plt && is_irelative_entry_offset(plt_offset)) {
      // An indirect function's entry is its address for every module, so
      // code that has another module's %ebx, or none, jumps to it: it
      // finds its GOT word from its own place, in %ecx (a scratch
      // register at a call).  The unwinding description is off by the
      // pushed word at the pop alone.
      static const unsigned char entry[16] = {0xe8, 0, 0, 0, 0,    0x59, 0xff, 0xa1,
                                              0,    0, 0, 0, 0x0f, 0x1f, 0x40, 0};
      std::memcpy(pov, entry, sizeof entry);
      put32(pov + 8, got_address + got_offset - (plt_address + plt_offset + 5));
      return 0;
    }
    std::memcpy(pov, layout_->entry, layout_->entry_size);
    put32(pov + 2, (layout_->got_word_absolute ? got_address : 0) + got_offset);
    put32(pov + layout_->push_offset + 1, reloc_index * vadeda::Elf_sizes<32>::rel_size);
    put32(pov + layout_->jump_field, -static_cast<uint64_t>(plt_offset + layout_->jump_field + 4));
    return layout_->push_offset;
  }
  void do_add_eh_frame(Layout *layout) override {
    layout->add_eh_frame_for_plt(this, plt_eh_frame_cie, sizeof plt_eh_frame_cie,
                                 layout_->eh_frame_fde, 32);
  }

 private:
  const I386_plt_layout *layout_;
};

class Target_i386 : public Target_x86<I386_traits> {
 public:
  typedef Target_x86<I386_traits> Base;
  typedef vadeda::Elf_types<32>::Elf_Addr Address;
  typedef Sized_target<32, false>::Offset Offset;
  typedef Sized_target<32, false>::Addend Addend;

  enum Got_type {
    GOT_TYPE_STANDARD = 0, GOT_TYPE_TLS_NOFFSET = 1, GOT_TYPE_TLS_OFFSET = 2,
    GOT_TYPE_TLS_PAIR = 3, GOT_TYPE_TLS_DESC = 4
  };

  explicit Target_i386(const Target::Target_info *info = &i386_info) : Base(info) {}

  // The name the shared messages give a type: the local-exec ones the scan
  // refuses and the narrow fields whose overflow is refused; others go by
  // number.
  static std::string reloc_name(unsigned int r_type) {
    switch (r_type) {
      case R_386_TLS_LE: return "R_386_TLS_LE";
      case R_386_TLS_LE_32: return "R_386_TLS_LE_32";
      case R_386_16: return "R_386_16";
      case R_386_PC16: return "R_386_PC16";
      case R_386_8: return "R_386_8";
      case R_386_PC8: return "R_386_PC8";
    }
    return "";
  }

  // What each type asks of its symbol.
  static Reloc_symbol_need reloc_symbol_need(unsigned int r_type) {
    static constexpr Reloc_symbol_needs<44> needs(
        // The short fields too: against a local symbol each becomes a
        // dynamic relocation of that symbol.
        {R_386_32, R_386_16, R_386_8, R_386_GOT32, R_386_GOT32X},
        {R_386_TLS_GD, R_386_TLS_LDM, R_386_TLS_IE, R_386_TLS_GOTIE, R_386_TLS_IE_32,
         R_386_TLS_GOTDESC, R_386_TLS_DESC_CALL},
        {R_386_TLS_LE, R_386_TLS_LE_32}, {R_386_TLS_LDO_32});
    return needs(r_type);
  }

  void gc_process_relocs(Symbol_table *symtab, Layout *layout,
                         Sized_relobj_file<32, false> *object, unsigned int data_shndx,
                         unsigned int sh_type, const unsigned char *prelocs, size_t reloc_count,
                         Output_section *output_section, bool needs_special_offset_handling,
                         size_t local_symbol_count, const unsigned char *plocal_symbols) override {
    // The scan reports RELA sections.
    if (sh_type == vadeda::SHT_RELA) return;
    mandrel::gc_process_relocs<32, false, Target_i386, Scan, Classify_reloc>(
        symtab, layout, this, object, data_shndx, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols);
  }
  void scan_relocs(Symbol_table *symtab, Layout *layout, Sized_relobj_file<32, false> *object,
                   unsigned int data_shndx, unsigned int sh_type, const unsigned char *prelocs,
                   size_t reloc_count, Output_section *output_section,
                   bool needs_special_offset_handling, size_t local_symbol_count,
                   const unsigned char *plocal_symbols) override;
  void relocate_section(const Relocate_info<32, false> *relinfo, unsigned int sh_type,
                        const unsigned char *prelocs, size_t reloc_count,
                        Output_section *output_section, bool needs_special_offset_handling,
                        unsigned char *view, Address view_address, section_size_type view_size,
                        const Reloc_symbol_changes *reloc_symbol_changes) override;
  // Relocatable and emitted relocations: REL records with the generic
  // strategies, section-symbol addends adjusted in the field itself.
  void scan_relocatable_relocs(Symbol_table *symtab, Layout *layout,
                               Sized_relobj_file<32, false> *object, unsigned int data_shndx,
                               unsigned int, const unsigned char *prelocs, size_t reloc_count,
                               Output_section *output_section, bool needs_special_offset_handling,
                               size_t local_symbol_count, const unsigned char *plocal_symbols,
                               Relocatable_relocs *rr) override {
    mandrel::scan_relocatable_relocs<32, false, Default_scan_relocatable_relocs<Classify_reloc>,
                                     Classify_reloc>(
        symtab, layout, object, data_shndx, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols, rr);
  }
  void emit_relocs_scan(Symbol_table *symtab, Layout *layout, Sized_relobj_file<32, false> *object,
                        unsigned int data_shndx, unsigned int, const unsigned char *prelocs,
                        size_t reloc_count, Output_section *output_section,
                        bool needs_special_offset_handling, size_t local_symbol_count,
                        const unsigned char *plocal_symbols, Relocatable_relocs *rr) override {
    mandrel::scan_relocatable_relocs<32, false, Default_emit_relocs_strategy<Classify_reloc>,
                                     Classify_reloc>(
        symtab, layout, object, data_shndx, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols, rr);
  }
  void relocate_relocs(const Relocate_info<32, false> *relinfo, unsigned int,
                       const unsigned char *prelocs, size_t reloc_count,
                       Output_section *output_section, Offset offset_in_output_section,
                       unsigned char *view, Address view_address, section_size_type view_size,
                       unsigned char *reloc_view, section_size_type reloc_view_size) override {
    mandrel::relocate_relocs<32, false, Classify_reloc>(
        relinfo, prelocs, reloc_count, output_section, offset_in_output_section, view,
        view_address, view_size, reloc_view, reloc_view_size);
  }

  static tls::Tls_optimization optimize_tls_reloc(bool is_final, int r_type);

  // The size of the field that relocatable output adjusts for a relocation
  // against a section symbol.
  struct Classify_reloc : public Default_classify_reloc<vadeda::SHT_REL, 32, false> {
    static unsigned int get_size_for_reloc(unsigned int r_type, Relobj *object) {
      if (is_dynamic_only(r_type)) {
        object->error("unexpected reloc %u in object file", r_type);
        return 0;
      }
      if (r_type == R_386_NONE || r_type == R_386_GNU_VTINHERIT || r_type == R_386_GNU_VTENTRY ||
          (get_reference_flags(r_type) & Symbol::TLS_REF))
        return 0;
      if (r_type >= 44 || reloc_properties[r_type].relocatable_size == 0) {
        object->error("unsupported reloc %u in object file", r_type);
        return 0;
      }
      return reloc_properties[r_type].relocatable_size;
    }
    // The same without reports, for folding, which compares what a
    // reference into a merged section names.
    static unsigned int embedded_addend_size(unsigned int r_type) {
      if (r_type >= 44 || (get_reference_flags(r_type) & Symbol::TLS_REF) != 0) return 0;
      return reloc_properties[r_type].relocatable_size;
    }
  };

  // The scanner of one relocation section.
  class Scan {
   public:
    void local(Symbol_table *symtab, Layout *layout, Target_i386 *target,
               Sized_relobj_file<32, false> *object, unsigned int data_shndx,
               Output_section *output_section, const unsigned char *reloc, unsigned int r_type,
               const vadeda::Sym<32, false> &lsym, bool is_discarded);
    void global(Symbol_table *symtab, Layout *layout, Target_i386 *target,
                Sized_relobj_file<32, false> *object, unsigned int data_shndx,
                Output_section *output_section, const unsigned char *reloc, unsigned int r_type,
                Symbol *gsym);
    static bool possible_function_pointer_reloc(unsigned int r_type) {
      return r_type == R_386_32 || r_type == R_386_16 || r_type == R_386_8 ||
             r_type == R_386_GOTOFF || r_type == R_386_GOT32 || r_type == R_386_GOT32X;
    }
    // Whether a relocation may take a function's address rather than call
    // it, for safe folding.
    static bool local_reloc_may_be_function_pointer(unsigned int r_type) {
      return possible_function_pointer_reloc(r_type);
    }
    static bool global_reloc_may_be_function_pointer(unsigned int r_type, const Symbol *) {
      return possible_function_pointer_reloc(r_type);
    }

   private:
    static void unsupported_reloc_local(Sized_relobj_file<32, false> *object,
                                        unsigned int r_type) {
      object->error("unsupported reloc %u against local symbol", r_type);
    }
    static void unsupported_reloc_global(Sized_relobj_file<32, false> *object,
                                         unsigned int r_type, Symbol *gsym) {
      object->error("unsupported reloc %u against global symbol %s", r_type,
                    gsym->demangled_name().c_str());
    }
    static bool reloc_needs_plt_for_ifunc(Sized_relobj_file<32, false> *object,
                                          unsigned int r_type);
    static void local_tls(Symbol_table *symtab, Layout *layout, Target_i386 *target,
                          Sized_relobj_file<32, false> *object, unsigned int data_shndx,
                          Output_section *output_section, unsigned int r_sym,
                          unsigned int r_type, uint32_t r_offset,
                          const vadeda::Sym<32, false> &lsym);
    static void global_tls(Symbol_table *symtab, Layout *layout, Target_i386 *target,
                           Sized_relobj_file<32, false> *object, unsigned int data_shndx,
                           Output_section *output_section, unsigned int r_type,
                           uint32_t r_offset, Symbol *gsym);
  };

  // The applier of one relocation section.
  class Relocate {
   public:
    enum Local_dynamic_type { LOCAL_DYNAMIC_NONE = 0, LOCAL_DYNAMIC_SUN = 1, LOCAL_DYNAMIC_GNU = 2 };

    ~Relocate();
    static section_size_type field_size(unsigned int r_type) { return reloc_field_size(r_type); }
    bool relocate(const Relocate_info<32, false> *relinfo, unsigned int sh_type,
                  Target_i386 *target, Output_section *output_section, size_t relnum,
                  const unsigned char *preloc, const Sized_symbol<32> *gsym,
                  const Symbol_value<32> *psymval, unsigned char *view, Address address,
                  section_size_type view_size);

   private:
    static bool should_apply_static_reloc(const Sized_symbol<32> *gsym, unsigned int r_type,
                                          bool is_32bit, Output_section *output_section);
    void relocate_tls(const Relocate_info<32, false> *relinfo, Target_i386 *target,
                      size_t relnum, const unsigned char *preloc, unsigned int r_type,
                      const Sized_symbol<32> *gsym, const Symbol_value<32> *psymval,
                      unsigned char *view, section_size_type view_size);
    bool tls_gd_rewrite(const Relocate_info<32, false> *relinfo, size_t relnum, off_t r_offset,
                        bool to_le, Address value, unsigned char *view,
                        section_size_type view_size);
    bool tls_ldm_rewrite(const Relocate_info<32, false> *relinfo, size_t relnum, off_t r_offset,
                         unsigned char *view, section_size_type view_size);

    bool skip_call_tls_get_addr_ = false;
    Local_dynamic_type local_dynamic_type_ = LOCAL_DYNAMIC_NONE;
  };

 protected:
  void do_finalize_sections(Layout *layout, const Input_objects *,
                            Symbol_table *symtab) override {
    finalize_x86_sections(layout, symtab);
  }
  std::string do_code_fill(size_t length) const override;
  bool do_is_defined_by_abi(const Symbol *sym) const override {
    return std::strcmp(sym->name(), "___tls_get_addr") == 0;
  }
  bool do_is_local_label_name(const char *name) const override {
    if (name[0] == '.' && name[1] == 'X') return true;
    return Target::do_is_local_label_name(name);
  }
  bool do_can_check_for_function_pointers() const override { return true; }
  // The symbolless R_386_TLS_TPOFF32 entry of a variable made local: the
  // loader adds the module's block offset, so the entry holds the
  // variable's offset in the block negated (the writer adds this to it).
  int64_t do_tls_offset_for_global(Symbol *gsym, unsigned int) const override {
    return -2 * static_cast<int64_t>(static_cast<Sized_symbol<32> *>(gsym)->value());
  }
  // Calls to the PC thunks are no calls into code without split stacks.
  bool do_is_call_to_non_split(const Symbol *sym, const unsigned char *, const unsigned char *,
                               section_size_type) const override {
    return sym->type() == vadeda::STT_FUNC &&
           std::strncmp(sym->name(), "__i686.get_pc_thunk.", 20) != 0;
  }
  // The compare of %esp with the %gs-relative stack limit, and the loads
  // of an address below %esp into %ecx or %edx.
  void do_calls_non_split(Relobj *object, unsigned int shndx, section_offset_type fnoffset,
                          section_size_type fnsize, const unsigned char *, size_t,
                          unsigned char *view, section_size_type view_size, std::string *from,
                          std::string *to) const override {
    static const X86_split_stack_prologue prologue = {
        "\x65\x3b\x25", 3, 7, {"\x8d\x8c\x24", "\x8d\x94\x24"}, 3};
    x86_calls_non_split(prologue, *this, object, shndx, fnoffset, fnsize, view, view_size, from,
                        to);
  }

  Plt *do_make_data_plt(Layout *layout, Got_i386 *, Output_data_got_plt_i386 *got_plt,
                        Output_data_space *got_irelative) override {
    return new Output_data_plt_i386(layout, plt_layout(false), got_plt, got_irelative);
  }
  // The PLT layout of the output kind: entries relative to %ebx in
  // position-independent output.
  static const I386_plt_layout *plt_layout(bool nacl) {
    const bool dyn = parameters->options().shared() || parameters->options().pie();
    if (nacl) return dyn ? &i386_nacl_dyn_plt : &i386_nacl_exec_plt;
    return dyn ? &i386_dyn_plt : &i386_exec_plt;
  }

 private:
  static const Target::Target_info i386_info;
};

const Target::Target_info Target_i386::i386_info = {
    32, false, vadeda::EM_386, false, false, true, true, true, '\0', "/usr/lib/libc.so.1",
    0x08048000, 0x1000, 0x1000, false, 0, 0, 0, 0, 0, nullptr, nullptr, "_start", 32,
};

// Intel MCU: the i386 back end under its own machine number.
class Target_iamcu : public Target_i386 {
 public:
  Target_iamcu() : Target_i386(&iamcu_info) {}

 private:
  static const Target::Target_info iamcu_info;
};

const Target::Target_info Target_iamcu::iamcu_info = {
    32, false, vadeda::EM_IAMCU, false, false, true, true, true, '\0', "/usr/lib/libc.so.1",
    0x08048000, 0x1000, 0x1000, false, 0, 0, 0, 0, 0, nullptr, nullptr, "_start", 32,
};

// Native Client: 64 KiB pages, code in a segment of its own, one-byte
// no-ops as code fill and PLT entries that jump only to 32-byte boundaries.
class Target_i386_nacl : public Target_i386 {
 public:
  Target_i386_nacl() : Target_i386(&i386_nacl_info) {}

 protected:
  std::string do_code_fill(size_t length) const override {
    return std::string(length, static_cast<char>(0x90));
  }
  Plt *do_make_data_plt(Layout *layout, Got_i386 *, Output_data_got_plt_i386 *got_plt,
                        Output_data_space *got_irelative) override {
    return new Output_data_plt_i386(layout, plt_layout(true), got_plt, got_irelative);
  }

 private:
  static const Target::Target_info i386_nacl_info;
};

const Target::Target_info Target_i386_nacl::i386_nacl_info = {
    32,      false,   vadeda::EM_386, false,      false, true, true, true, '\0',
    "/lib/ld-nacl-x86-32.so.1", 0x20000, 0x10000, 0x10000, true, 0x10000000, 0, 0, 0, 0,
    nullptr, nullptr, "_start", 32,
};

std::string Target_i386::do_code_fill(size_t length) const {
  static const char nops[16][16] = {
      {},
      {'\x90'},
      {'\x66', '\x90'},
      {'\x8d', '\x76', '\x00'},
      {'\x8d', '\x74', '\x26', '\x00'},
      {'\x90', '\x8d', '\x74', '\x26', '\x00'},
      {'\x8d', '\xb6', '\x00', '\x00', '\x00', '\x00'},
      {'\x8d', '\xb4', '\x26', '\x00', '\x00', '\x00', '\x00'},
      {'\x90', '\x8d', '\xb4', '\x26', '\x00', '\x00', '\x00', '\x00'},
      {'\x89', '\xf6', '\x8d', '\xbc', '\x27', '\x00', '\x00', '\x00', '\x00'},
      {'\x8d', '\x76', '\x00', '\x8d', '\xbc', '\x27', '\x00', '\x00', '\x00', '\x00'},
      {'\x8d', '\x74', '\x26', '\x00', '\x8d', '\xbc', '\x27', '\x00', '\x00', '\x00', '\x00'},
      {'\x8d', '\xb6', '\x00', '\x00', '\x00', '\x00', '\x8d', '\xbf', '\x00', '\x00', '\x00',
       '\x00'},
      {'\x8d', '\xb6', '\x00', '\x00', '\x00', '\x00', '\x8d', '\xbc', '\x27', '\x00', '\x00',
       '\x00', '\x00'},
      {'\x8d', '\xb4', '\x26', '\x00', '\x00', '\x00', '\x00', '\x8d', '\xbc', '\x27', '\x00',
       '\x00', '\x00', '\x00'},
      {'\xeb', '\x0d', '\x90', '\x90', '\x90', '\x90', '\x90', '\x90', '\x90', '\x90', '\x90',
       '\x90', '\x90', '\x90', '\x90'},
  };
  return x86_code_fill(length, nops);
}

// The relocation scan.

tls::Tls_optimization Target_i386::optimize_tls_reloc(bool is_final, int r_type) {
  if (parameters->options().shared()) return tls::TLSOPT_NONE;
  switch (r_type) {
    case R_386_TLS_GD:
    case R_386_TLS_GOTDESC:
    case R_386_TLS_DESC_CALL:
      return is_final ? tls::TLSOPT_TO_LE : tls::TLSOPT_TO_IE;
    case R_386_TLS_LDM:
    case R_386_TLS_LDO_32:
      return tls::TLSOPT_TO_LE;
    case R_386_TLS_IE:
    case R_386_TLS_GOTIE:
    case R_386_TLS_IE_32:
      return is_final ? tls::TLSOPT_TO_LE : tls::TLSOPT_NONE;
    case R_386_TLS_LE:
    case R_386_TLS_LE_32:
      return tls::TLSOPT_NONE;
    default:
      mandrel_unreachable();
  }
}

bool Target_i386::Scan::reloc_needs_plt_for_ifunc(Sized_relobj_file<32, false> *object,
                                                  unsigned int r_type) {
  const int flags = get_reference_flags(r_type);
  if (flags & Symbol::TLS_REF)
    object->error("unsupported TLS reloc %u for IFUNC symbol", r_type);
  return flags != 0;
}

void Target_i386::Scan::local(Symbol_table *symtab, Layout *layout, Target_i386 *target,
                              Sized_relobj_file<32, false> *object, unsigned int data_shndx,
                              Output_section *output_section, const unsigned char *reloc,
                              unsigned int r_type, const vadeda::Sym<32, false> &lsym,
                              bool is_discarded) {
  if (is_discarded) return;
  const unsigned int r_sym = Classify_reloc::get_r_sym(reloc);
  const uint32_t r_offset = Classify_reloc::get_r_offset(reloc);
  const bool is_ifunc = lsym.get_st_type() == vadeda::STT_GNU_IFUNC;
  if (is_ifunc && reloc_needs_plt_for_ifunc(object, r_type))
    target->make_local_ifunc_plt_entry(symtab, layout, object, r_sym);
  const bool pic = parameters->options().shared() || parameters->options().pie();

  switch (r_type) {
    case R_386_NONE:
    case R_386_PC32:
    case R_386_PLT32:
    case R_386_PC16:
    case R_386_PC8:
    case R_386_GNU_VTINHERIT:
    case R_386_GNU_VTENTRY:
      break;

    case R_386_32:
      if (pic)
        target->rel_dyn_section(layout)->add_local_relative(object, r_sym, R_386_RELATIVE,
                                                            output_section, data_shndx, r_offset,
                                                            0, is_ifunc);
      break;

    case R_386_16:
    case R_386_8:
      if (!pic) break;
      if (lsym.get_st_type() != vadeda::STT_SECTION) {
        target->rel_dyn_section(layout)->add_local(object, r_sym, r_type, output_section,
                                                   data_shndx, r_offset, 0);
        break;
      }
      // A section symbol carries no value of its own: the field holds the
      // offset in the section.
      if (lsym.get_st_value() != 0) {
        object->error("section symbol %u has non-zero value %u", r_sym,
                      static_cast<unsigned int>(lsym.get_st_value()));
        break;
      }
      if (const unsigned int shndx =
              local_symbol_shndx(object, r_sym, lsym, "section symbol %u has bad shndx %u");
          shndx != -1U)
        target->rel_dyn_section(layout)->add_local_section(object, shndx, r_type, output_section,
                                                           data_shndx, r_offset, 0);
      break;

    case R_386_GOT32:
    case R_386_GOT32X: {
      Got_i386 *got = target->got_section(symtab, layout);
      // A load from the GOT becomes an address computation: no entry.
      if (r_offset >= 2 && !is_ifunc &&
          X86_input_view<32>(object, data_shndx)[r_offset - 2] == 0x8b)
        break;
      const bool is_new = is_ifunc ? got->add_local_plt(object, r_sym, GOT_TYPE_STANDARD)
                                   : got->add_local(object, r_sym, GOT_TYPE_STANDARD);
      if (is_new && pic)
        target->rel_dyn_section(layout)->add_local_relative(
            object, r_sym, R_386_RELATIVE, got, object->local_got_offset(r_sym, GOT_TYPE_STANDARD),
            0, is_ifunc);
      break;
    }

    case R_386_GOTOFF:
    case R_386_GOTPC:
      target->got_section(symtab, layout);
      break;

    case R_386_TLS_IE:
    case R_386_TLS_GOTIE:
    case R_386_TLS_IE_32:
    case R_386_TLS_LE:
    case R_386_TLS_LE_32:
    case R_386_TLS_GD:
    case R_386_TLS_LDM:
    case R_386_TLS_LDO_32:
    case R_386_TLS_GOTDESC:
    case R_386_TLS_DESC_CALL:
      local_tls(symtab, layout, target, object, data_shndx, output_section, r_sym, r_type,
                r_offset, lsym);
      break;

    default:
      if (is_dynamic_only(r_type))
        object->error("unexpected reloc %u in object file", r_type);
      else
        unsupported_reloc_local(object, r_type);
      break;
  }
}

void Target_i386::Scan::local_tls(Symbol_table *symtab, Layout *layout, Target_i386 *target,
                                  Sized_relobj_file<32, false> *object, unsigned int data_shndx,
                                  Output_section *output_section, unsigned int r_sym,
                                  unsigned int r_type, uint32_t r_offset,
                                  const vadeda::Sym<32, false> &lsym) {
  const bool shared = parameters->options().shared();
  const tls::Tls_optimization optimized_type = optimize_tls_reloc(!shared, r_type);
  switch (r_type) {
    case R_386_TLS_IE:
    case R_386_TLS_GOTIE:
    case R_386_TLS_IE_32:
      layout->set_has_static_tls();
      if (optimized_type != tls::TLSOPT_NONE) break;
      // The absolute form holds the GOT entry's address, which moves with
      // a position-independent output (a PIE too: non-PIC code in it).
      if (r_type == R_386_TLS_IE && parameters->options().output_is_position_independent())
        target->rel_dyn_section(layout)->add_local_relative(object, r_sym, R_386_RELATIVE,
                                                            output_section, data_shndx, r_offset,
                                                            0, false);
      if (r_type == R_386_TLS_IE_32)
        target->got_section(symtab, layout)
            ->add_local_with_rel(object, r_sym, GOT_TYPE_TLS_OFFSET,
                                 target->rel_dyn_section(layout), R_386_TLS_TPOFF32);
      else
        target->got_section(symtab, layout)
            ->add_local_with_rel(object, r_sym, GOT_TYPE_TLS_NOFFSET,
                                 target->rel_dyn_section(layout), R_386_TLS_TPOFF);
      break;

    case R_386_TLS_LE:
    case R_386_TLS_LE_32:
      layout->set_has_static_tls();
      if (!shared) break;
      // A section symbol has no dynamic symbol for the loader to resolve.
      if (lsym.get_st_type() == vadeda::STT_SECTION) {
        unsupported_reloc_local(object, r_type);
        break;
      }
      target->rel_dyn_section(layout)->add_local(
          object, r_sym, r_type == R_386_TLS_LE_32 ? R_386_TLS_TPOFF32 : R_386_TLS_TPOFF,
          output_section, data_shndx, r_offset, 0);
      break;

    case R_386_TLS_GD:
      if (optimized_type != tls::TLSOPT_NONE) break;
      if (const unsigned int shndx =
              local_symbol_shndx(object, r_sym, lsym, "local symbol %u has bad shndx %u");
          shndx != -1U)
        target->got_section(symtab, layout)
            ->add_local_pair_with_rel(object, r_sym, shndx, GOT_TYPE_TLS_PAIR,
                                      target->rel_dyn_section(layout), R_386_TLS_DTPMOD32);
      break;

    case R_386_TLS_LDM:
      if (optimized_type == tls::TLSOPT_NONE) target->got_mod_index_entry(symtab, layout, object);
      break;

    case R_386_TLS_GOTDESC:
      target->define_tls_base_symbol(symtab, layout);
      if (optimized_type != tls::TLSOPT_NONE) break;
      target->got_section(symtab, layout);
      if (!object->local_has_got_offset(r_sym, GOT_TYPE_TLS_DESC)) {
        Got_i386 *got_tlsdesc = target->got_tlsdesc_section();
        const unsigned int got_offset = got_tlsdesc->add_constant(0);
        got_tlsdesc->add_local(object, r_sym, GOT_TYPE_TLS_DESC);
        object->set_local_got_offset(r_sym, GOT_TYPE_TLS_DESC, got_offset);
        target->make_plt_section(symtab, layout);
        target->plt_section()->rel_tls_desc(layout)->add_absolute(R_386_TLS_DESC, got_tlsdesc,
                                                                  got_offset, 0);
      }
      break;

    default:  // R_386_TLS_LDO_32, R_386_TLS_DESC_CALL
      break;
  }
}

void Target_i386::Scan::global(Symbol_table *symtab, Layout *layout, Target_i386 *target,
                               Sized_relobj_file<32, false> *object, unsigned int data_shndx,
                               Output_section *output_section, const unsigned char *reloc,
                               unsigned int r_type, Symbol *gsym) {
  const uint32_t r_offset = Classify_reloc::get_r_offset(reloc);
  const General_options &options = parameters->options();
  const bool shared = options.shared();
  const bool is_ifunc = gsym->type() == vadeda::STT_GNU_IFUNC;
  if (is_ifunc && reloc_needs_plt_for_ifunc(object, r_type) && !gsym->has_plt_offset())
    target->make_plt_entry(symtab, layout, gsym);

  switch (r_type) {
    case R_386_NONE:
    case R_386_GNU_VTINHERIT:
    case R_386_GNU_VTENTRY:
      break;

    case R_386_32:
    case R_386_16:
    case R_386_8:
      if (scan_global_function_word(
              gsym, r_type == R_386_32, [&] { return target->rel_dyn_section(layout); }, r_type,
              output_section, object, data_shndx, r_offset, 0u))
        break;
      scan_global_address_plt(target, symtab, layout, gsym);
      if (r_type == R_386_32 && x86_datum_left_to_loader(gsym)) {
        target->rel_dyn_section(layout)->add_global(gsym, r_type, output_section, object,
                                                    data_shndx, r_offset, 0);
        break;
      }
      if (!gsym->needs_dynamic_reloc(get_reference_flags(r_type))) break;
      if (!shared && !options.pie() && gsym->may_need_copy_reloc()) {
        target->copy_reloc(symtab, layout, object, data_shndx, output_section, gsym, reloc);
      } else if (r_type == R_386_32 && gsym->can_use_relative_reloc(false)) {
        // The address of an indirect function the output defines is its
        // PLT entry, as code computes it: a pointer in data is made to
        // that entry too, so that both compare equal.
        target->rel_dyn_section(layout)->add_global_relative(
            gsym, R_386_RELATIVE, output_section, object, data_shndx, r_offset, 0,
            is_ifunc && !gsym->is_from_dynobj() && !gsym->is_undefined() &&
                !gsym->is_preemptible());
      } else {
        target->rel_dyn_section(layout)->add_global(gsym, r_type, output_section, object,
                                                    data_shndx, r_offset, 0);
      }
      break;

    case R_386_PC32:
    case R_386_PC16:
    case R_386_PC8:
      if (gsym->is_weak_undefined() &&
          !(r_type == R_386_PC32 && pc32_is_branch(object, data_shndx, output_section, r_offset)) &&
          refuse_weak_undefined_distance<Target_i386>(object, r_type, gsym, r_type == R_386_PC32))
        break;
      if (gsym->needs_plt_entry() && (!shared || r_type != R_386_PC32))
        target->make_plt_entry(symtab, layout, gsym);
      if (!gsym->needs_dynamic_reloc(get_reference_flags(r_type))) break;
      if (!shared && !options.relocatable() && gsym->may_need_copy_reloc())
        target->copy_reloc(symtab, layout, object, data_shndx, output_section, gsym, reloc);
      else
        target->rel_dyn_section(layout)->add_global(gsym, r_type, output_section, object,
                                                    data_shndx, r_offset, 0);
      break;

    case R_386_PLT32:
      scan_global_call(target, symtab, layout, gsym);
      break;

    case R_386_GOT32:
    case R_386_GOT32X: {
      Got_i386 *got = target->got_section(symtab, layout);
      if (r_offset >= 2 && got_load_becomes_lea(gsym) &&
          X86_input_view<32>(object, data_shndx)[r_offset - 2] == 0x8b)
        break;
      if (scan_global_got_constant(got, gsym, GOT_TYPE_STANDARD)) break;
      Reloc_section *rel_dyn = target->rel_dyn_section(layout);
      // An indirect function's entry holds its PLT entry's address, as
      // code and data do.
      if (gsym->is_from_dynobj() || gsym->is_undefined() || gsym->is_preemptible() ||
          (gsym->visibility() == vadeda::STV_PROTECTED && shared) ||
          x86_is_linker_constant(gsym)) {
        got->add_global_with_rel(gsym, GOT_TYPE_STANDARD, rel_dyn, R_386_GLOB_DAT);
      } else if (is_ifunc ? got->add_global_plt(gsym, GOT_TYPE_STANDARD)
                          : got->add_global(gsym, GOT_TYPE_STANDARD)) {
        rel_dyn->add_global_relative(gsym, R_386_RELATIVE, got,
                                     gsym->got_offset(GOT_TYPE_STANDARD), 0, is_ifunc);
      }
      break;
    }

    case R_386_GOTOFF: {
      // Nothing is preemptible outside a shared object; the question is
      // left unasked for the many GOTOFF references of position-independent
      // executables.
      const char *what = !gsym->is_defined()                ? "undefined"
                         : gsym->is_from_dynobj()            ? "external"
                         : shared && gsym->is_preemptible() ? "preemptible"
                                                             : nullptr;
      // Each symbol is named once, however many references it has.
      static const char refusal[] =
          "relocation R_386_GOTOFF against %s symbol %s cannot be used when making %s";
      if (what != nullptr && parameters->errors()->first_report(gsym, refusal))
        object->error(refusal, what, gsym->name(),
                      shared                 ? "a shared object"
                      : parameters->options().pie() ? "a position-independent executable"
                                                    : "an executable");
      target->got_section(symtab, layout);
      break;
    }
    case R_386_GOTPC:
      target->got_section(symtab, layout);
      break;

    case R_386_TLS_IE:
    case R_386_TLS_GOTIE:
    case R_386_TLS_IE_32:
    case R_386_TLS_LE:
    case R_386_TLS_LE_32:
    case R_386_TLS_GD:
    case R_386_TLS_LDM:
    case R_386_TLS_LDO_32:
    case R_386_TLS_GOTDESC:
    case R_386_TLS_DESC_CALL:
      global_tls(symtab, layout, target, object, data_shndx, output_section, r_type, r_offset,
                 gsym);
      break;

    default:
      if (is_dynamic_only(r_type))
        object->error("unexpected reloc %u in object file", r_type);
      else
        unsupported_reloc_global(object, r_type, gsym);
      break;
  }
}

void Target_i386::Scan::global_tls(Symbol_table *symtab, Layout *layout, Target_i386 *target,
                                   Sized_relobj_file<32, false> *object, unsigned int data_shndx,
                                   Output_section *output_section, unsigned int r_type,
                                   uint32_t r_offset, Symbol *gsym) {
  const bool shared = parameters->options().shared();
  const tls::Tls_optimization optimized_type =
      optimize_tls_reloc(gsym->final_value_is_known(), r_type);
  auto noffset_entry = [&] {
    x86_tls_offset_entry(target->got_section(symtab, layout), gsym, GOT_TYPE_TLS_NOFFSET,
                         target->rel_dyn_section(layout), R_386_TLS_TPOFF);
  };
  switch (r_type) {
    case R_386_TLS_IE:
    case R_386_TLS_GOTIE:
    case R_386_TLS_IE_32:
      layout->set_has_static_tls();
      if (optimized_type != tls::TLSOPT_NONE) break;
      if (r_type == R_386_TLS_IE && parameters->options().output_is_position_independent())
        target->rel_dyn_section(layout)->add_global_relative(
            gsym, R_386_RELATIVE, output_section, object, data_shndx, r_offset, 0, false);
      if (r_type == R_386_TLS_IE_32)
        x86_tls_offset_entry(target->got_section(symtab, layout), gsym, GOT_TYPE_TLS_OFFSET,
                             target->rel_dyn_section(layout), R_386_TLS_TPOFF32, true);
      else
        noffset_entry();
      break;

    case R_386_TLS_LE:
    case R_386_TLS_LE_32:
      layout->set_has_static_tls();
      if (!shared && gsym->is_from_dynobj())
        local_exec_against_dynobj(object,
                                  r_type == R_386_TLS_LE ? "R_386_TLS_LE" : "R_386_TLS_LE_32", gsym);
      else if (shared)
        target->rel_dyn_section(layout)->add_global(
            gsym, r_type == R_386_TLS_LE_32 ? R_386_TLS_TPOFF32 : R_386_TLS_TPOFF,
            output_section, object, data_shndx, r_offset, 0);
      break;

    case R_386_TLS_GD:
      if (optimized_type == tls::TLSOPT_NONE)
        target->got_section(symtab, layout)
            ->add_global_pair_with_rel(gsym, GOT_TYPE_TLS_PAIR, target->rel_dyn_section(layout),
                                       R_386_TLS_DTPMOD32, R_386_TLS_DTPOFF32);
      else if (optimized_type == tls::TLSOPT_TO_IE)
        noffset_entry();
      break;

    case R_386_TLS_LDM:
      if (optimized_type == tls::TLSOPT_NONE) target->got_mod_index_entry(symtab, layout, object);
      break;

    case R_386_TLS_GOTDESC:
      target->define_tls_base_symbol(symtab, layout);
      if (optimized_type == tls::TLSOPT_NONE) {
        target->got_section(symtab, layout);
        target->make_plt_section(symtab, layout);
        target->got_tlsdesc_section()->add_global_pair_with_rel(
            gsym, GOT_TYPE_TLS_DESC, target->plt_section()->rel_tls_desc(layout), R_386_TLS_DESC,
            0);
      } else if (optimized_type == tls::TLSOPT_TO_IE) {
        noffset_entry();
      }
      break;

    default:  // R_386_TLS_LDO_32, R_386_TLS_DESC_CALL
      break;
  }
}

void Target_i386::scan_relocs(Symbol_table *symtab, Layout *layout,
                              Sized_relobj_file<32, false> *object, unsigned int data_shndx,
                              unsigned int sh_type, const unsigned char *prelocs,
                              size_t reloc_count, Output_section *output_section,
                              bool needs_special_offset_handling, size_t local_symbol_count,
                              const unsigned char *plocal_symbols) {
  if (sh_type == vadeda::SHT_RELA) {
    mandrel_error("%s: unsupported RELA reloc section", object->name().c_str());
    return;
  }
  mandrel::scan_relocs<32, false, Target_i386, Scan, Classify_reloc>(
      symtab, layout, this, object, data_shndx, prelocs, reloc_count, output_section,
      needs_special_offset_handling, local_symbol_count, plocal_symbols);
}

// Relocation application.

void Target_i386::relocate_section(const Relocate_info<32, false> *relinfo, unsigned int sh_type,
                                   const unsigned char *prelocs, size_t reloc_count,
                                   Output_section *output_section,
                                   bool needs_special_offset_handling, unsigned char *view,
                                   Address address, section_size_type view_size,
                                   const Reloc_symbol_changes *reloc_symbol_changes) {
  mandrel_assert(sh_type == vadeda::SHT_REL);
  mandrel::relocate_section<32, false, Target_i386, Relocate, Default_comdat_behavior,
                            Classify_reloc>(relinfo, this, prelocs, reloc_count, output_section,
                                            needs_special_offset_handling, view, address,
                                            view_size, reloc_symbol_changes);
}

Target_i386::Relocate::~Relocate() {
  if (skip_call_tls_get_addr_) mandrel_error("missing expected TLS relocation");
}

bool Target_i386::Relocate::should_apply_static_reloc(const Sized_symbol<32> *gsym,
                                                      unsigned int r_type, bool is_32bit,
                                                      Output_section *output_section) {
  // Nothing dynamic is made for sections that are not loaded.
  if (output_section != nullptr && (output_section->flags() & vadeda::SHF_ALLOC) == 0)
    return true;
  const int ref_flags = get_reference_flags(r_type);
  const bool absolute = (ref_flags & Symbol::ABSOLUTE_REF) != 0;
  // The loader adds the symbol's value to the addend in place.
  if (gsym != nullptr && r_type == R_386_32 &&
      (x86_datum_left_to_loader(gsym) || function_word_left_to_loader(gsym, output_section, true)))
    return false;
  if (gsym == nullptr) {
    // A RELATIVE relocation takes the static value as its addend; the
    // narrow fields keep their addend for a relocation of their own type.
    const bool pic = parameters->options().shared() || parameters->options().pie();
    return !(pic && absolute && !is_32bit);
  }
  return !gsym->needs_dynamic_reloc(ref_flags) ||
         (absolute && gsym->can_use_relative_reloc(false));
}

bool Target_i386::Relocate::relocate(const Relocate_info<32, false> *relinfo, unsigned int,
                                     Target_i386 *target, Output_section *output_section,
                                     size_t relnum, const unsigned char *preloc,
                                     const Sized_symbol<32> *gsym,
                                     const Symbol_value<32> *psymval, unsigned char *view,
                                     Address address, section_size_type view_size) {
  typedef Relocate_functions<32, false> Reloc_funcs;
  const unsigned int r_type = Classify_reloc::get_r_type(preloc);
  const unsigned int r_sym = Classify_reloc::get_r_sym(preloc);
  const off_t r_offset = static_cast<off_t>(Classify_reloc::get_r_offset(preloc));

  if (skip_call_tls_get_addr_) {
    if ((r_type == R_386_PC32 || r_type == R_386_PLT32 || r_type == R_386_GOT32X) &&
        gsym != nullptr && std::strcmp(gsym->name(), "___tls_get_addr") == 0) {
      skip_call_tls_get_addr_ = false;
      return false;
    }
    mandrel_error_at_location(relinfo, relnum, r_offset, "missing expected TLS relocation");
  }
  if (view == nullptr) return true;

  Sized_relobj_file<32, false> *object = relinfo->object;
  const bool is_ifunc = psymval->is_ifunc_symbol();
  Symbol_value<32> symval;
  const bool to_plt = gsym != nullptr && gsym->has_plt_offset() &&
                      gsym->use_plt_offset(get_reference_flags(r_type));
  if (!to_plt)
    x86_check_relative_to_absolute<Target_i386>(relinfo, relnum, r_offset, r_type, r_sym, gsym,
                                                relative_reloc_name(r_type));
  if (gsym != nullptr) {
    if (to_plt) {
      symval.set_output_value(static_cast<Address>(target->plt_address_for_global(gsym)));
      psymval = &symval;
    }
  } else if (is_ifunc && object->local_has_plt_offset(r_sym)) {
    symval.set_output_value(static_cast<Address>(target->plt_address_for_local(object, r_sym)));
    psymval = &symval;
  } else if (r_type == R_386_PC32) {
    psymval = x86_pc_relative_symval(relinfo, psymval, get32(view), 4, &symval);
  }
  const Address P = address;
  X86_got_places<Target_i386, 32> got(target, relinfo, relnum, r_offset, r_type, r_sym, gsym);
  auto gotplt_address = [&] { return got.got_plt(); };

  switch (r_type) {
    case R_386_NONE:
    case R_386_GNU_VTINHERIT:
    case R_386_GNU_VTENTRY:
      break;

    case R_386_32:
    case R_386_PC32:
    case R_386_PLT32: {
      // The scan passed over a section that is not loaded: a call there
      // reaches the symbol itself.
      if (r_type == R_386_PLT32)
        mandrel_assert(gsym == nullptr || gsym->has_plt_offset() ||
                       gsym->final_value_is_known() ||
                       (gsym->is_defined() && !gsym->is_from_dynobj() &&
                        !gsym->is_preemptible()) ||
                       (relinfo->data_shdr != nullptr &&
                        (vadeda::Shdr<32, false>(relinfo->data_shdr).get_sh_flags() &
                         vadeda::SHF_ALLOC) == 0));
      else if (!should_apply_static_reloc(gsym, r_type, true, output_section))
        break;
      const Address value = psymval->value(object, get32(view));
      put32(view, r_type == R_386_32 ? value : value - P);
      break;
    }
    // The narrow fields: a value that does not fit would be cut, so it is
    // refused.  The addend in the field is taken as signed, which leaves
    // the bits written as they were and a short backward distance in
    // range; an absolute value may be read either signed or unsigned.
    case R_386_16:
    case R_386_PC16:
    case R_386_8:
    case R_386_PC8:
      if (should_apply_static_reloc(gsym, r_type, false, output_section)) {
        const bool wide = r_type == R_386_16 || r_type == R_386_PC16;
        const bool absolute = r_type == R_386_16 || r_type == R_386_8;
        const Address addend =
            wide ? static_cast<Address>(static_cast<int16_t>(
                       vadeda::Swap_unaligned<16, false>::readval(view)))
                 : static_cast<Address>(static_cast<int8_t>(view[0]));
        const Address value = psymval->value(object, addend) - (absolute ? 0 : P);
        const Reloc_funcs::Overflow_check check =
            absolute ? Reloc_funcs::CHECK_SIGNED_OR_UNSIGNED : Reloc_funcs::CHECK_SIGNED;
        const Reloc_funcs::Reloc_status status = wide ? Reloc_funcs::store<16>(view, value, check)
                                                      : Reloc_funcs::store<8>(view, value, check);
        if (status == Reloc_funcs::RELOC_OVERFLOW)
          report_reloc_overflow<Target_i386>(
              relinfo, relnum, r_offset, r_type, gsym, r_sym,
              absolute ? Reloc_overflow_value::of_value(value)
                       : Reloc_overflow_value::of_distance(value));
      }
      break;

    case R_386_GOT32:
    case R_386_GOT32X: {
      const Address addend = get32(view);
      // The ModR/M byte before the field; a field at the section's start
      // has none.
      const unsigned char modrm = r_offset >= 1 ? view[-1] : 0;
      const bool baseless = (modrm & 0xc7) == 0x05;
      const bool pic = parameters->options().shared() || parameters->options().pie();
      if (baseless && pic) {
        if (gsym != nullptr)
          mandrel_error_at_location(
              relinfo, relnum, r_offset,
              "unexpected reloc %u against global symbol %s without base register in object "
              "file when generating a position-independent output file",
              r_type, gsym->demangled_name().c_str());
        else
          mandrel_error_at_location(
              relinfo, relnum, r_offset,
              "unexpected reloc %u against local symbol without base register in object file "
              "when generating a position-independent output file",
              r_type);
      }
      const bool to_lea = r_offset >= 2 && view[-2] == 0x8b &&
                          (gsym != nullptr ? got_load_becomes_lea(gsym) : !is_ifunc);
      if (to_lea) {
        view[-2] = 0x8d;
        const Address s = psymval->value(object, addend);
        put32(view, baseless ? s : s - gotplt_address());
        break;
      }
      const Address entry = got.entry(GOT_TYPE_STANDARD);
      const Address base = baseless ? 0 : gotplt_address();
      if (!got.any_missing()) put32(view, addend + entry - base);
      break;
    }

    case R_386_GOTOFF: {
      const Address base = gotplt_address();
      if (!got.any_missing()) put32(view, psymval->value(object, get32(view)) - base);
      break;
    }
    case R_386_GOTPC: {
      const Address base = gotplt_address();
      if (!got.any_missing()) put32(view, get32(view) + base - P);
      break;
    }

    case R_386_TLS_IE:
    case R_386_TLS_GOTIE:
    case R_386_TLS_IE_32:
    case R_386_TLS_LE:
    case R_386_TLS_LE_32:
    case R_386_TLS_GD:
    case R_386_TLS_LDM:
    case R_386_TLS_LDO_32:
    case R_386_TLS_GOTDESC:
    case R_386_TLS_DESC_CALL:
      relocate_tls(relinfo, target, relnum, preloc, r_type, gsym, psymval, view, view_size);
      break;

    default:
      if (is_dynamic_only(r_type))
        mandrel_error_at_location(relinfo, relnum, r_offset, "unexpected reloc %u in object file",
                                  r_type);
      else
        mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
      break;
  }
  return true;
}

// Thread-local storage.

// The general-dynamic sequence (the argument's lea and the resolver's call)
// rewritten to load the thread pointer and subtract the offset (local exec)
// or add it from the GOT (initial exec).  Every byte read or written is
// inside the section, or nothing is.
bool Target_i386::Relocate::tls_gd_rewrite(const Relocate_info<32, false> *relinfo, size_t relnum,
                                           off_t r_offset, bool to_le, Address value,
                                           unsigned char *view, section_size_type view_size) {
  static const unsigned char le12[] = {0x65, 0xa1, 0, 0, 0, 0, 0x81, 0xe8, 0, 0, 0, 0};
  static const unsigned char ie12[] = {0x65, 0xa1, 0, 0, 0, 0, 0x03, 0x83, 0, 0, 0, 0};
  static const unsigned char le11[] = {0x65, 0xa1, 0, 0, 0, 0, 0x2d, 0, 0, 0, 0};
  auto byte = [&](int i) -> int {
    const int64_t at = static_cast<int64_t>(r_offset) + i;
    return at >= 0 && at < static_cast<int64_t>(view_size) ? view[i] : -1;
  };
  const int call = byte(4);
  const bool call_ok = call == 0xe8 || call == 0xff;
  if (byte(-2) == 0x04) {
    // The form with an index byte: lea 0(,%ebx,1), then the call.
    if (!x86_tls_span_ok(relinfo, relnum, r_offset, -3, 8, view_size)) return false;
    x86_tls_check_instruction(view[-3] == 0x8d && (view[-1] & 0xc7) == 0x05 && call_ok, relinfo,
                              relnum, r_offset);
    std::memcpy(view - 3, to_le ? le12 : ie12, 12);
    put32(view + 5, value);
    return true;
  }
  if (!x86_tls_span_ok(relinfo, relnum, r_offset, -2, 8, view_size)) return false;
  const unsigned char m = view[-1];
  bool ok = view[-2] == 0x8d && call_ok && (m & 0xf8) == 0x80 && (m & 0x03) != 0;
  const bool same_base = (view[5] & 0x07) == (m & 0x07);
  const bool nop_after = byte(9) == 0x90;
  if (to_le) {
    if (call == 0xff) ok = ok && same_base;
    x86_tls_check_instruction(ok, relinfo, relnum, r_offset);
    if (call == 0xff || nop_after) {
      if (!x86_tls_span_ok(relinfo, relnum, r_offset, -2, 9, view_size)) return false;
      std::memcpy(view - 2, le12, 12);
      put32(view + 6, value);
    } else {
      std::memcpy(view - 2, le11, 11);
      put32(view + 5, value);
    }
    return true;
  }
  // The initial-exec form is twelve bytes: a direct call needs the no-op
  // after it, or the rewrite would overwrite the next instruction.
  if (call == 0xe8 && !nop_after) {
    x86_tls_check_instruction(false, relinfo, relnum, r_offset);
    return false;
  }
  if (call != 0xe8) ok = ok && same_base;
  x86_tls_check_instruction(ok, relinfo, relnum, r_offset);
  if (!x86_tls_span_ok(relinfo, relnum, r_offset, -2, 9, view_size)) return false;
  std::memcpy(view - 2, ie12, 12);
  put32(view + 6, value);
  return true;
}

// The local-dynamic sequence rewritten to load the thread pointer only.
bool Target_i386::Relocate::tls_ldm_rewrite(const Relocate_info<32, false> *relinfo,
                                            size_t relnum, off_t r_offset, unsigned char *view,
                                            section_size_type view_size) {
  const int64_t at_call = static_cast<int64_t>(r_offset) + 4;
  const bool direct =
      at_call < static_cast<int64_t>(view_size) && view[4] == 0xe8;
  if (!x86_tls_span_ok(relinfo, relnum, r_offset, -2, direct ? 8 : 9, view_size)) return false;
  const unsigned char m = view[-1];
  bool ok = (direct || view[4] == 0xff) && view[-2] == 0x8d && (m & 0xf8) == 0x80 &&
            (m & 0x03) != 0;
  if (!direct) ok = ok && (view[5] & 0x07) == (m & 0x07);
  x86_tls_check_instruction(ok, relinfo, relnum, r_offset);
  if (direct)
    std::memcpy(view - 2, "\x65\xa1\0\0\0\0\x90\x8d\x74\x26\0", 11);
  else
    std::memcpy(view - 2, "\x65\xa1\0\0\0\0\x8d\xb6\0\0\0\0", 12);
  return true;
}

void Target_i386::Relocate::relocate_tls(const Relocate_info<32, false> *relinfo,
                                         Target_i386 *target, size_t relnum,
                                         const unsigned char *preloc, unsigned int r_type,
                                         const Sized_symbol<32> *gsym,
                                         const Symbol_value<32> *psymval, unsigned char *view,
                                         section_size_type view_size) {
  Sized_relobj_file<32, false> *object = relinfo->object;
  const unsigned int r_sym = Classify_reloc::get_r_sym(preloc);
  const off_t r_offset = static_cast<off_t>(Classify_reloc::get_r_offset(preloc));
  const bool shared = parameters->options().shared();
  const bool is_final = gsym != nullptr ? gsym->final_value_is_known() : !shared;
  const tls::Tls_optimization optimized_type = optimize_tls_reloc(is_final, r_type);
  Output_segment *tls_segment = relinfo->layout->tls_segment();
  // The thread pointer points just past the TLS block, whose size is the
  // segment's rounded up to its alignment.
  const Address memsz =
      tls_segment != nullptr
          ? static_cast<Address>(
                align_address(tls_segment->memsz(), tls_segment->maximum_alignment()))
          : 0;
  const Address S = psymval->value(object, 0);
  const Address A = r_type == R_386_TLS_DESC_CALL ? 0 : get32(view);
  // GOT-relative offsets; where the scan made no entry (outside loaded
  // code), an error at the relocation and the field left alone.
  X86_got_places<Target_i386, 32> got(target, relinfo, relnum, r_offset, r_type, r_sym, gsym);
  auto got_entry_offset = [&](unsigned int got_type) -> Address {
    const Address entry = got.entry(got_type);
    return entry - got.got_plt();
  };
  // A value relative to the thread pointer needs the TLS segment.
  auto no_tls_segment = [&] { return tls_segment == nullptr && x86_tls_segment_missing(gsym, relinfo, relnum, r_offset); };
  if (r_type == R_386_TLS_LDM || r_type == R_386_TLS_GOTDESC || r_type == R_386_TLS_DESC_CALL)
    local_dynamic_type_ = LOCAL_DYNAMIC_GNU;

  switch (r_type) {
    case R_386_TLS_IE:
      if (optimized_type != tls::TLSOPT_TO_LE) {
        const Address entry = got.entry(GOT_TYPE_TLS_NOFFSET);
        if (!got.any_missing()) put32(view, A + entry);
        return;
      }
      if (no_tls_segment()) return;
      if (r_offset >= 1 && view[-1] == 0xa1) {
        // movl x, %eax becomes movl $x, %eax.
        view[-1] = 0xb8;
      } else {
        if (!x86_tls_span_ok(relinfo, relnum, r_offset, -2, 3, view_size)) return;
        const unsigned char op = view[-2];
        const unsigned char m = view[-1];
        const bool op_ok = op == 0x8b || op == 0x03;
        x86_tls_check_instruction(op_ok && (m & 0xc7) == 0x05, relinfo, relnum, r_offset);
        if (op_ok) {
          view[-2] = op == 0x8b ? 0xc7 : 0x81;
          view[-1] = static_cast<unsigned char>(0xc0 | ((m >> 3) & 7));
        }
      }
      put32(view, A + S - memsz);
      return;

    case R_386_TLS_GOTIE:
    case R_386_TLS_IE_32:
      if (optimized_type != tls::TLSOPT_TO_LE) {
        const Address offset = got_entry_offset(r_type == R_386_TLS_GOTIE ? GOT_TYPE_TLS_NOFFSET
                                                                          : GOT_TYPE_TLS_OFFSET);
        if (!got.any_missing()) put32(view, A + offset);
        return;
      }
      if (no_tls_segment()) return;
      if (!x86_tls_span_ok(relinfo, relnum, r_offset, -2, 3, view_size)) return;
      {
        const unsigned char op = view[-2];
        const unsigned char m = view[-1];
        const unsigned char reg = (m >> 3) & 7;
        const bool op_ok = op == 0x8b || op == 0x2b || op == 0x03;
        x86_tls_check_instruction(op_ok && (m & 0xc0) == 0x80 && (m & 0x07) != 4, relinfo,
                                  relnum, r_offset);
        if (op_ok) {
          view[-2] = op == 0x8b ? 0xc7 : 0x81;
          view[-1] = static_cast<unsigned char>((op == 0x2b ? 0xe8 : 0xc0) | reg);
        }
      }
      put32(view, A + (r_type == R_386_TLS_GOTIE ? S - memsz : memsz - S));
      return;

    case R_386_TLS_LE:
    case R_386_TLS_LE_32:
      // In a shared object a dynamic relocation gives the offset.
      if (shared || no_tls_segment()) return;
      put32(view, A + (r_type == R_386_TLS_LE ? S - memsz : memsz - S));
      return;

    case R_386_TLS_GD:
      if (optimized_type == tls::TLSOPT_TO_LE) {
        if (no_tls_segment()) return;
        if (tls_gd_rewrite(relinfo, relnum, r_offset, true, memsz - S, view, view_size))
          skip_call_tls_get_addr_ = true;
      } else if (optimized_type == tls::TLSOPT_TO_IE) {
        const Address offset = got_entry_offset(GOT_TYPE_TLS_NOFFSET);
        if (!got.any_missing() &&
            tls_gd_rewrite(relinfo, relnum, r_offset, false, offset, view, view_size))
          skip_call_tls_get_addr_ = true;
      } else {
        const Address offset = got_entry_offset(GOT_TYPE_TLS_PAIR);
        if (!got.any_missing()) put32(view, A + offset);
      }
      return;

    case R_386_TLS_LDM:
      if (optimized_type == tls::TLSOPT_TO_LE) {
        if (tls_ldm_rewrite(relinfo, relnum, r_offset, view, view_size))
          skip_call_tls_get_addr_ = true;
        return;
      }
      {
        const Address pair = got.module_index();
        const Address base = got.got_plt();
        if (!got.any_missing()) put32(view, A + pair - base);
      }
      return;

    case R_386_TLS_LDO_32: {
      const vadeda::Shdr<32, false> data_shdr(relinfo->data_shdr);
      if (optimized_type == tls::TLSOPT_TO_LE &&
          (data_shdr.get_sh_flags() & vadeda::SHF_EXECINSTR) != 0) {
        if (no_tls_segment()) return;
        put32(view, A + S - memsz);
      } else {
        put32(view, A + S);
      }
      return;
    }

    case R_386_TLS_GOTDESC:
      if (optimized_type == tls::TLSOPT_NONE) {
        const bool has = gsym != nullptr ? gsym->has_got_offset(GOT_TYPE_TLS_DESC)
                                         : object->local_has_got_offset(r_sym, GOT_TYPE_TLS_DESC);
        if (!has) {
          // A descriptor outside loaded code, which the scan passed over.
          mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
          return;
        }
        const unsigned int off = gsym != nullptr
                                     ? gsym->got_offset(GOT_TYPE_TLS_DESC)
                                     : object->local_got_offset(r_sym, GOT_TYPE_TLS_DESC);
        put32(view, A + target->got_tlsdesc_section()->address() + off -
                        target->got_plt_section()->address());
        return;
      }
      if (optimized_type == tls::TLSOPT_TO_LE && no_tls_segment()) return;
      if (!x86_tls_span_ok(relinfo, relnum, r_offset, -2, 3, view_size)) return;
      // leal x@tlsdesc(%ebx), %eax.
      x86_tls_check_instruction(view[-2] == 0x8d && view[-1] == 0x83, relinfo, relnum, r_offset);
      if (optimized_type == tls::TLSOPT_TO_LE) {
        view[-1] = 0x05;
        put32(view, A + S - memsz);
      } else {
        view[-2] = 0x8b;
        const Address offset = got_entry_offset(GOT_TYPE_TLS_NOFFSET);
        if (!got.any_missing()) put32(view, A + offset);
      }
      return;

    case R_386_TLS_DESC_CALL:
      if (optimized_type == tls::TLSOPT_NONE) return;
      if (!x86_tls_span_ok(relinfo, relnum, r_offset, 0, 1, view_size)) return;
      // call *(%eax) becomes a two-byte no-op.
      x86_tls_check_instruction(view[0] == 0xff && view[1] == 0x10, relinfo, relnum, r_offset);
      view[0] = 0x66;
      view[1] = 0x90;
      return;

    default:
      mandrel_unreachable();
  }
}

// The selectors: i386 with its FreeBSD and NaCl forms, and IAMCU alone.
class Target_selector_i386 : public Target_selector_freebsd {
 public:
  Target_selector_i386()
      : Target_selector_freebsd(vadeda::EM_386, 32, false, "elf32-i386", "elf32-i386-freebsd",
                                "elf_i386") {}

 protected:
  Target *do_instantiate_target() override { return new Target_i386(); }
};

class Target_selector_i386_nacl
    : public Target_selector_nacl<Target_selector_i386, Target_i386_nacl> {
 public:
  Target_selector_i386_nacl()
      : Target_selector_nacl<Target_selector_i386, Target_i386_nacl>("x86-32", "elf32-i386-nacl",
                                                                     "elf_i386_nacl") {}
};

class Target_selector_iamcu : public Target_selector {
 public:
  Target_selector_iamcu()
      : Target_selector(vadeda::EM_IAMCU, 32, false, "elf32-iamcu", "elf_iamcu") {}

 protected:
  Target *do_instantiate_target() override { return new Target_iamcu(); }
};

}  // namespace

namespace mandrel {

void register_i386_target_selectors() {
  static Target_selector_i386_nacl target_selector_i386;
  static Target_selector_iamcu target_selector_iamcu;
}

}  // namespace mandrel
