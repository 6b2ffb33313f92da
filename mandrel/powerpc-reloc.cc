// The PowerPC relocation scan, which makes the GOT, IFUNC and stub entries
// and takes the TLS decisions, and the application of every relocation
// with the TLS and TOC code rewrites; relocatable and emitted relocations
// use the generic RELA strategies.
#include <array>
#include <cstring>

#include "mandrel/gc.h"
#include "mandrel/got-plt-target.h"
#include "mandrel/powerpc.h"

namespace mandrel {

// A relocation type's name in the ABI of `size` bits, empty for a type the
// tables do not know.  The types both ABIs share are named with each
// one's prefix.
std::string powerpc_reloc_name(int size, unsigned int r_type) {
  static constexpr Reloc_type_name shared[] = {
      {R_POWERPC_NONE, "NONE"},
      {R_POWERPC_ADDR32, "ADDR32"},
      {R_POWERPC_ADDR24, "ADDR24"},
      {R_POWERPC_ADDR16, "ADDR16"},
      {R_POWERPC_ADDR16_LO, "ADDR16_LO"},
      {R_POWERPC_ADDR16_HI, "ADDR16_HI"},
      {R_POWERPC_ADDR16_HA, "ADDR16_HA"},
      {R_POWERPC_ADDR14, "ADDR14"},
      {R_POWERPC_ADDR14_BRTAKEN, "ADDR14_BRTAKEN"},
      {R_POWERPC_ADDR14_BRNTAKEN, "ADDR14_BRNTAKEN"},
      {R_POWERPC_REL24, "REL24"},
      {R_POWERPC_REL14, "REL14"},
      {R_POWERPC_REL14_BRTAKEN, "REL14_BRTAKEN"},
      {R_POWERPC_REL14_BRNTAKEN, "REL14_BRNTAKEN"},
      {R_POWERPC_GOT16, "GOT16"},
      {R_POWERPC_GOT16_LO, "GOT16_LO"},
      {R_POWERPC_GOT16_HI, "GOT16_HI"},
      {R_POWERPC_GOT16_HA, "GOT16_HA"},
      {R_POWERPC_COPY, "COPY"},
      {R_POWERPC_GLOB_DAT, "GLOB_DAT"},
      {R_POWERPC_JMP_SLOT, "JMP_SLOT"},
      {R_POWERPC_RELATIVE, "RELATIVE"},
      {R_POWERPC_UADDR32, "UADDR32"},
      {R_POWERPC_UADDR16, "UADDR16"},
      {R_POWERPC_REL32, "REL32"},
      {R_POWERPC_PLT32, "PLT32"},
      {R_POWERPC_PLTREL32, "PLTREL32"},
      {R_POWERPC_PLT16_LO, "PLT16_LO"},
      {R_POWERPC_PLT16_HI, "PLT16_HI"},
      {R_POWERPC_PLT16_HA, "PLT16_HA"},
      {R_POWERPC_SECTOFF, "SECTOFF"},
      {R_POWERPC_SECTOFF_LO, "SECTOFF_LO"},
      {R_POWERPC_SECTOFF_HI, "SECTOFF_HI"},
      {R_POWERPC_SECTOFF_HA, "SECTOFF_HA"},
      {R_POWERPC_ADDR30, "ADDR30"},
      {R_POWERPC_TLS, "TLS"},
      {R_POWERPC_DTPMOD, "DTPMOD"},
      {R_POWERPC_TPREL16, "TPREL16"},
      {R_POWERPC_TPREL16_LO, "TPREL16_LO"},
      {R_POWERPC_TPREL16_HI, "TPREL16_HI"},
      {R_POWERPC_TPREL16_HA, "TPREL16_HA"},
      {R_POWERPC_TPREL, "TPREL"},
      {R_POWERPC_DTPREL16, "DTPREL16"},
      {R_POWERPC_DTPREL16_LO, "DTPREL16_LO"},
      {R_POWERPC_DTPREL16_HI, "DTPREL16_HI"},
      {R_POWERPC_DTPREL16_HA, "DTPREL16_HA"},
      {R_POWERPC_DTPREL, "DTPREL"},
      {R_POWERPC_GOT_TLSGD16, "GOT_TLSGD16"},
      {R_POWERPC_GOT_TLSGD16_LO, "GOT_TLSGD16_LO"},
      {R_POWERPC_GOT_TLSGD16_HI, "GOT_TLSGD16_HI"},
      {R_POWERPC_GOT_TLSGD16_HA, "GOT_TLSGD16_HA"},
      {R_POWERPC_GOT_TLSLD16, "GOT_TLSLD16"},
      {R_POWERPC_GOT_TLSLD16_LO, "GOT_TLSLD16_LO"},
      {R_POWERPC_GOT_TLSLD16_HI, "GOT_TLSLD16_HI"},
      {R_POWERPC_GOT_TLSLD16_HA, "GOT_TLSLD16_HA"},
      {R_POWERPC_GOT_TPREL16, "GOT_TPREL16"},
      {R_POWERPC_GOT_TPREL16_LO, "GOT_TPREL16_LO"},
      {R_POWERPC_GOT_TPREL16_HI, "GOT_TPREL16_HI"},
      {R_POWERPC_GOT_TPREL16_HA, "GOT_TPREL16_HA"},
      {R_POWERPC_GOT_DTPREL16, "GOT_DTPREL16"},
      {R_POWERPC_GOT_DTPREL16_LO, "GOT_DTPREL16_LO"},
      {R_POWERPC_GOT_DTPREL16_HI, "GOT_DTPREL16_HI"},
      {R_POWERPC_GOT_DTPREL16_HA, "GOT_DTPREL16_HA"},
      {R_POWERPC_IRELATIVE, "IRELATIVE"},
      {R_POWERPC_REL16, "REL16"},
      {R_POWERPC_REL16_LO, "REL16_LO"},
      {R_POWERPC_REL16_HI, "REL16_HI"},
      {R_POWERPC_REL16_HA, "REL16_HA"},
      {R_POWERPC_GNU_VTINHERIT, "GNU_VTINHERIT"},
      {R_POWERPC_GNU_VTENTRY, "GNU_VTENTRY"},
      {R_POWERPC_REL16DX_HA, "REL16DX_HA"},
  };
  static constexpr Reloc_type_name only64[] = {
      {R_PPC64_ADDR64, "R_PPC64_ADDR64"},
      {R_PPC64_ADDR16_HIGHER, "R_PPC64_ADDR16_HIGHER"},
      {R_PPC64_ADDR16_HIGHERA, "R_PPC64_ADDR16_HIGHERA"},
      {R_PPC64_ADDR16_HIGHEST, "R_PPC64_ADDR16_HIGHEST"},
      {R_PPC64_ADDR16_HIGHESTA, "R_PPC64_ADDR16_HIGHESTA"},
      {R_PPC64_UADDR64, "R_PPC64_UADDR64"},
      {R_PPC64_REL64, "R_PPC64_REL64"},
      {R_PPC64_PLT64, "R_PPC64_PLT64"},
      {R_PPC64_PLTREL64, "R_PPC64_PLTREL64"},
      {R_PPC64_TOC16, "R_PPC64_TOC16"},
      {R_PPC64_TOC16_LO, "R_PPC64_TOC16_LO"},
      {R_PPC64_TOC16_HI, "R_PPC64_TOC16_HI"},
      {R_PPC64_TOC16_HA, "R_PPC64_TOC16_HA"},
      {R_PPC64_TOC, "R_PPC64_TOC"},
      {R_PPC64_PLTGOT16, "R_PPC64_PLTGOT16"},
      {R_PPC64_PLTGOT16_LO, "R_PPC64_PLTGOT16_LO"},
      {R_PPC64_PLTGOT16_HI, "R_PPC64_PLTGOT16_HI"},
      {R_PPC64_PLTGOT16_HA, "R_PPC64_PLTGOT16_HA"},
      {R_PPC64_ADDR16_DS, "R_PPC64_ADDR16_DS"},
      {R_PPC64_ADDR16_LO_DS, "R_PPC64_ADDR16_LO_DS"},
      {R_PPC64_GOT16_DS, "R_PPC64_GOT16_DS"},
      {R_PPC64_GOT16_LO_DS, "R_PPC64_GOT16_LO_DS"},
      {R_PPC64_PLT16_LO_DS, "R_PPC64_PLT16_LO_DS"},
      {R_PPC64_SECTOFF_DS, "R_PPC64_SECTOFF_DS"},
      {R_PPC64_SECTOFF_LO_DS, "R_PPC64_SECTOFF_LO_DS"},
      {R_PPC64_TOC16_DS, "R_PPC64_TOC16_DS"},
      {R_PPC64_TOC16_LO_DS, "R_PPC64_TOC16_LO_DS"},
      {R_PPC64_PLTGOT16_DS, "R_PPC64_PLTGOT16_DS"},
      {R_PPC64_PLTGOT16_LO_DS, "R_PPC64_PLTGOT16_LO_DS"},
      {R_PPC64_TPREL16_DS, "R_PPC64_TPREL16_DS"},
      {R_PPC64_TPREL16_LO_DS, "R_PPC64_TPREL16_LO_DS"},
      {R_PPC64_TPREL16_HIGHER, "R_PPC64_TPREL16_HIGHER"},
      {R_PPC64_TPREL16_HIGHERA, "R_PPC64_TPREL16_HIGHERA"},
      {R_PPC64_TPREL16_HIGHEST, "R_PPC64_TPREL16_HIGHEST"},
      {R_PPC64_TPREL16_HIGHESTA, "R_PPC64_TPREL16_HIGHESTA"},
      {R_PPC64_DTPREL16_DS, "R_PPC64_DTPREL16_DS"},
      {R_PPC64_DTPREL16_LO_DS, "R_PPC64_DTPREL16_LO_DS"},
      {R_PPC64_DTPREL16_HIGHER, "R_PPC64_DTPREL16_HIGHER"},
      {R_PPC64_DTPREL16_HIGHERA, "R_PPC64_DTPREL16_HIGHERA"},
      {R_PPC64_DTPREL16_HIGHEST, "R_PPC64_DTPREL16_HIGHEST"},
      {R_PPC64_DTPREL16_HIGHESTA, "R_PPC64_DTPREL16_HIGHESTA"},
      {R_PPC64_TLSGD, "R_PPC64_TLSGD"},
      {R_PPC64_TLSLD, "R_PPC64_TLSLD"},
      {R_PPC64_TOCSAVE, "R_PPC64_TOCSAVE"},
      {R_PPC64_ADDR16_HIGH, "R_PPC64_ADDR16_HIGH"},
      {R_PPC64_ADDR16_HIGHA, "R_PPC64_ADDR16_HIGHA"},
      {R_PPC64_TPREL16_HIGH, "R_PPC64_TPREL16_HIGH"},
      {R_PPC64_TPREL16_HIGHA, "R_PPC64_TPREL16_HIGHA"},
      {R_PPC64_DTPREL16_HIGH, "R_PPC64_DTPREL16_HIGH"},
      {R_PPC64_DTPREL16_HIGHA, "R_PPC64_DTPREL16_HIGHA"},
      {R_PPC64_REL24_NOTOC, "R_PPC64_REL24_NOTOC"},
      {R_PPC64_ADDR64_LOCAL, "R_PPC64_ADDR64_LOCAL"},
      {R_PPC64_ENTRY, "R_PPC64_ENTRY"},
      {R_PPC64_JMP_IREL, "R_PPC64_JMP_IREL"},
  };
  static constexpr Reloc_type_name only32[] = {
      {R_PPC_PLTREL24, "R_PPC_PLTREL24"},
      {R_PPC_LOCAL24PC, "R_PPC_LOCAL24PC"},
      {R_PPC_SDAREL16, "R_PPC_SDAREL16"},
      {R_PPC_TLSGD, "R_PPC_TLSGD"},
      {R_PPC_TLSLD, "R_PPC_TLSLD"},
      {R_PPC_EMB_SDA21, "R_PPC_EMB_SDA21"},
  };
  std::string name =
      size == 64 ? reloc_name_in_table(only64, r_type) : reloc_name_in_table(only32, r_type);
  if (!name.empty()) return name;
  name = reloc_name_in_table(shared, r_type);
  if (name.empty()) return name;
  return (size == 64 ? "R_PPC64_" : "R_PPC_") + name;
}

namespace {

bool is_dynamic_only(unsigned int r_type) {
  switch (r_type) {
    case R_POWERPC_COPY:
    case R_POWERPC_GLOB_DAT:
    case R_POWERPC_JMP_SLOT:
    case R_POWERPC_RELATIVE:
    case R_POWERPC_DTPMOD:
    case R_PPC64_JMP_IREL:
    case R_POWERPC_IRELATIVE:
      return true;
    default:
      return false;
  }
}

// What a relocation asks of its symbol: an absolute or relative
// reference, a call, a thread-local access; under the descriptor ABI a
// function's address is its descriptor's, never a PLT entry's.  The
// address forms that only build part of an address (HIGHER, DS, ...) ask
// nothing, so a dynamic relocation follows only from the symbol itself.
template <int size>
constexpr int get_reference_flags_rule(unsigned int r_type, bool elfv1) {
  int flags = 0;
  switch (r_type) {
    case R_POWERPC_ADDR32:
    case R_POWERPC_ADDR16:
    case R_POWERPC_ADDR16_LO:
    case R_POWERPC_ADDR16_HI:
    case R_POWERPC_ADDR16_HA:
    case R_POWERPC_UADDR32:
    case R_POWERPC_UADDR16:
    case R_PPC64_ADDR64:
    case R_PPC64_UADDR64:
      flags = Symbol::ABSOLUTE_REF;
      break;
    case R_POWERPC_ADDR24:
    case R_POWERPC_ADDR14:
    case R_POWERPC_ADDR14_BRTAKEN:
    case R_POWERPC_ADDR14_BRNTAKEN:
      flags = Symbol::ABSOLUTE_REF | Symbol::FUNCTION_CALL;
      break;
    case R_POWERPC_REL24:
    case R_POWERPC_REL14:
    case R_POWERPC_REL14_BRTAKEN:
    case R_POWERPC_REL14_BRNTAKEN:
    case R_PPC_PLTREL24:
      flags = Symbol::RELATIVE_REF | Symbol::FUNCTION_CALL;
      break;
    case R_POWERPC_GOT16:
    case R_POWERPC_GOT16_LO:
    case R_POWERPC_GOT16_HI:
    case R_POWERPC_GOT16_HA:
    case R_PPC_LOCAL24PC:
    case R_POWERPC_REL32:
    case R_PPC64_REL64:
    case R_PPC64_TOC16:
    case R_PPC64_TOC16_LO:
    case R_PPC64_TOC16_HI:
    case R_PPC64_TOC16_HA:
    case R_PPC64_GOT16_DS:
    case R_PPC64_GOT16_LO_DS:
    case R_PPC64_TOC16_DS:
    case R_PPC64_TOC16_LO_DS:
    case R_POWERPC_REL16:
    case R_POWERPC_REL16_LO:
    case R_POWERPC_REL16_HI:
    case R_POWERPC_REL16_HA:
      flags = Symbol::RELATIVE_REF;
      break;
    case R_POWERPC_TLS:
    case R_POWERPC_GOT_TPREL16:
      flags = Symbol::TLS_REF;
      break;
    default:
      break;
  }
  if (size == 64 && elfv1) flags |= Symbol::FUNC_DESC_ABI;
  return flags;
}

// The references that give the symbol's address, whole or in part.
template <int size>
constexpr bool is_address_reloc_rule(unsigned int r_type) {
  if (r_type >= R_POWERPC_ADDR32 && r_type <= R_POWERPC_ADDR14_BRNTAKEN) return true;
  if (r_type == R_POWERPC_UADDR32 || r_type == R_POWERPC_UADDR16) return true;
  return size == 64 && ((r_type >= R_PPC64_ADDR64 && r_type <= R_PPC64_UADDR64) ||
                        r_type == R_PPC64_ADDR16_DS || r_type == R_PPC64_ADDR16_LO_DS ||
                        r_type == R_PPC64_ADDR16_HIGH || r_type == R_PPC64_ADDR16_HIGHA);
}

// The references that give the distance to the symbol's address from the
// place, in data or in code, as no branch does.
template <int size>
constexpr bool is_pc_address_reloc_rule(unsigned int r_type) {
  return r_type == R_POWERPC_REL32 || (size == 64 && r_type == R_PPC64_REL64) ||
         (r_type >= R_POWERPC_REL16 && r_type <= R_POWERPC_REL16_HA) ||
         r_type == R_POWERPC_REL16DX_HA;
}

// The distance as wide as an address, which the loader applies.
template <int size>
constexpr bool pc_address_holds_address(unsigned int r_type) {
  return r_type == (size == 32 ? R_POWERPC_REL32 : R_PPC64_REL64);
}

// The 16-bit pieces of an address, which data may hold as well as code.
template <int size>
constexpr bool is_address_half_rule(unsigned int r_type) {
  if ((r_type >= R_POWERPC_ADDR16 && r_type <= R_POWERPC_ADDR16_HA) ||
      r_type == R_POWERPC_UADDR16)
    return true;
  return size == 64 && ((r_type >= R_PPC64_ADDR16_HIGHER && r_type <= R_PPC64_ADDR16_HIGHESTA) ||
                        r_type == R_PPC64_ADDR16_HIGH || r_type == R_PPC64_ADDR16_HIGHA);
}

// The address references other than branches, which position-independent
// output can hold only as dynamic relocations.
template <int size>
constexpr bool is_absolute_data_reloc_rule(unsigned int r_type) {
  return (is_address_reloc_rule<size>(r_type) &&
          (get_reference_flags_rule<size>(r_type, false) & Symbol::FUNCTION_CALL) == 0) ||
         (size == 64 && r_type == R_PPC64_ADDR64_LOCAL);
}

// The numbers that no row of the scan takes, for either ABI: the dynamic
// relocations, holes in the numbering and types of other systems.
constexpr bool is_unsupported_reloc_rule(unsigned int r_type, bool global) {
  if ((r_type >= 19 && r_type <= 22) || (r_type >= 27 && r_type <= 32) || r_type == 37 ||
      r_type == 45 || r_type == 46 || (r_type >= 52 && r_type <= 55) || r_type == 60 ||
      r_type == 65 || r_type == 66 || r_type == 68 || r_type == 73 || r_type == 78 ||
      r_type == 116 || (r_type >= 119 && r_type <= 245) || r_type == 247 || r_type == 248 ||
      r_type >= 255)
    return true;
  // R_PPC64_TOCSAVE marks a local call's TOC save.
  return global && r_type == 109;
}

// The 16-bit GOT and TOC forms that are not split into halves: their
// object's entries must lie within 32 KiB of its TOC pointer.
template <int size>
constexpr bool is_small_toc_reloc_rule(unsigned int r_type) {
  switch (r_type) {
    case R_POWERPC_GOT16:
    case R_POWERPC_GOT_TLSGD16:
    case R_POWERPC_GOT_TLSLD16:
    case R_POWERPC_GOT_TPREL16:
    case R_POWERPC_GOT_DTPREL16:
      return true;
    default:
      return size == 64 &&
             (r_type == R_PPC64_TOC16 || r_type == R_PPC64_GOT16_DS || r_type == R_PPC64_TOC16_DS);
  }
}

// The bytes at r_offset that applying a relocation reads or writes.
template <int size>
constexpr section_size_type reloc_field_size_rule(unsigned int r_type) {
  switch (r_type) {
    case R_POWERPC_NONE:
    case R_POWERPC_GNU_VTINHERIT:
    case R_POWERPC_GNU_VTENTRY:
      return 0;
    case R_PPC64_ADDR64:
    case R_PPC64_UADDR64:
    case R_PPC64_REL64:
    case R_PPC64_TOC:
      return 8;
    case R_POWERPC_TPREL:
    case R_POWERPC_DTPREL:
      return size / 8;
    case R_POWERPC_ADDR32:
    case R_POWERPC_UADDR32:
    case R_POWERPC_REL32:
    case R_POWERPC_ADDR24:
    case R_POWERPC_REL24:
    case R_PPC_PLTREL24:
    case R_PPC_LOCAL24PC:
    case R_POWERPC_ADDR14:
    case R_POWERPC_ADDR14_BRTAKEN:
    case R_POWERPC_ADDR14_BRNTAKEN:
    case R_POWERPC_REL14:
    case R_POWERPC_REL14_BRTAKEN:
    case R_POWERPC_REL14_BRNTAKEN:
    case R_POWERPC_REL16DX_HA:
    case R_POWERPC_TLS:
      return 4;
    default:
      if (size == 64 && (r_type == R_PPC64_ADDR64_LOCAL)) return 8;
      if (size == 64 && (r_type == R_PPC64_TLSGD || r_type == R_PPC64_TLSLD ||
                         r_type == R_PPC64_ENTRY || r_type == R_PPC64_TOCSAVE))
        return 4;
      if (size == 32 && (r_type == R_PPC_TLSGD || r_type == R_PPC_TLSLD)) return 4;
      return 2;
  }
}

// Whether the address of an IFUNC that nothing preempts is a stub's in
// every reference, data and GOT words included: in ELFv2 output of any
// kind a global symbol's global entry stub, which finds the PLT word from
// its own address and so serves any caller; in position-dependent ELFv2
// and 32-bit output a call stub, which only that output's code reaches
// (a local symbol's, and any 32-bit one).  Elsewhere the loader stores
// the resolved address into each word.
template <int size>
bool ifunc_address_is_stub(bool elfv2, bool local) {
  const bool pic = parameters->options().output_is_position_independent();
  return size == 64 ? elfv2 && (!local || !pic) : !pic;
}

// An IFUNC of this output that nothing preempts.
inline bool is_stub_ifunc(const Symbol *gsym) {
  return gsym->type() == vadeda::STT_GNU_IFUNC && gsym->can_use_relative_reloc(false);
}

// Whether a reference to an IFUNC goes through a PLT entry: every one where
// its address is a stub's, else calls; GOT entries and data words get the
// resolved address from their own relocations.
template <int size>
bool reloc_needs_plt_for_ifunc(Relobj *object, unsigned int r_type, bool elfv2, bool local,
                               bool report) {
  if (ifunc_address_is_stub<size>(elfv2, local)) return true;
  switch (r_type) {
    case R_POWERPC_GOT16:
    case R_POWERPC_GOT16_LO:
    case R_POWERPC_GOT16_HI:
    case R_POWERPC_GOT16_HA:
      return false;
    case R_POWERPC_ADDR24:
    case R_POWERPC_ADDR14:
    case R_POWERPC_ADDR14_BRTAKEN:
    case R_POWERPC_ADDR14_BRNTAKEN:
    case R_POWERPC_REL24:
    case R_POWERPC_REL14:
    case R_POWERPC_REL14_BRTAKEN:
    case R_POWERPC_REL14_BRNTAKEN:
    case R_PPC_PLTREL24:
      return true;
    default:
      break;
  }
  if (size == 64 && (r_type == R_PPC64_GOT16_DS || r_type == R_PPC64_GOT16_LO_DS ||
                     r_type == R_PPC64_ADDR64 || r_type == R_PPC64_UADDR64))
    return false;
  if (size == 32 && (r_type == R_POWERPC_ADDR32 || r_type == R_POWERPC_UADDR32)) return false;
  if (report) object->error("unsupported reloc %u for IFUNC symbol", r_type);
  return false;
}

// The halves of a TOC or GOT access whose addis the TOC optimisation may
// drop (high) or whose load then takes r2 instead (low).
template <int size>
constexpr bool is_toc_access_high_rule(unsigned int r_type) {
  return r_type == R_POWERPC_GOT_TLSLD16_HA || r_type == R_POWERPC_GOT_TLSGD16_HA ||
         r_type == R_POWERPC_GOT_TPREL16_HA || r_type == R_POWERPC_GOT_DTPREL16_HA ||
         r_type == R_POWERPC_GOT16_HA || (size == 64 && r_type == R_PPC64_TOC16_HA);
}
template <int size>
constexpr bool is_toc_access_low_rule(unsigned int r_type) {
  return r_type == R_POWERPC_GOT_TLSLD16_LO || r_type == R_POWERPC_GOT_TLSGD16_LO ||
         r_type == R_POWERPC_GOT_TPREL16_LO || r_type == R_POWERPC_GOT_DTPREL16_LO ||
         r_type == R_POWERPC_GOT16_LO ||
         (size == 64 && (r_type == R_PPC64_GOT16_LO_DS || r_type == R_PPC64_TOC16_LO ||
                         r_type == R_PPC64_TOC16_LO_DS));
}

// The TLS types whose value or code the application rewrites by the
// access model: GOT entries of each model, the call markers, the
// thread-pointer add.
template <int size>
constexpr bool is_tls_rewrite_rule(unsigned int r_type) {
  return (r_type >= R_POWERPC_GOT_TLSGD16 && r_type <= R_POWERPC_GOT_TPREL16_HA) ||
         (r_type >= R_POWERPC_GOT_DTPREL16 && r_type <= R_POWERPC_GOT_DTPREL16_HA) ||
         r_type == R_POWERPC_TLS ||
         (size == 64 && (r_type == R_PPC64_TLSGD || r_type == R_PPC64_TLSLD)) ||
         (size == 32 && (r_type == R_PPC_TLSGD || r_type == R_PPC_TLSLD));
}

// Every question above, answered once per type number at compile time:
// the scan and the application ask several of them for each relocation.
// Numbers from 256 on share the last row (none of them is defined).
enum Reloc_kind_bits : uint16_t {
  RK_TLS = 1 << 0,
  RK_ADDRESS = 1 << 1,
  RK_ADDRESS_HALF = 1 << 2,
  RK_ABSOLUTE_DATA = 1 << 3,
  RK_UNSUPPORTED_LOCAL = 1 << 4,
  RK_UNSUPPORTED_GLOBAL = 1 << 5,
  RK_SMALL_TOC = 1 << 6,
  RK_GOT = 1 << 7,
  RK_TOC16 = 1 << 8,
  RK_TOC_HIGH = 1 << 9,
  RK_TOC_LOW = 1 << 10,
  RK_TLS_REWRITE = 1 << 11,
  RK_PC_ADDRESS = 1 << 12,
};
struct Reloc_kind {
  uint16_t bits;
  uint8_t field_size;
  uint8_t reference_flags;
};
constexpr unsigned int reloc_kind_rows = 257;

template <int size>
constexpr std::array<Reloc_kind, reloc_kind_rows> make_reloc_kinds() {
  std::array<Reloc_kind, reloc_kind_rows> kinds{};
  for (unsigned int r = 0; r < reloc_kind_rows; ++r) {
    unsigned int bits = 0;
    if (is_tls_reloc_rule<size>(r)) bits |= RK_TLS;
    if (is_address_reloc_rule<size>(r)) bits |= RK_ADDRESS;
    if (is_address_half_rule<size>(r)) bits |= RK_ADDRESS_HALF;
    if (is_absolute_data_reloc_rule<size>(r)) bits |= RK_ABSOLUTE_DATA;
    if (is_unsupported_reloc_rule(r, false)) bits |= RK_UNSUPPORTED_LOCAL;
    if (is_unsupported_reloc_rule(r, true)) bits |= RK_UNSUPPORTED_GLOBAL;
    if (is_small_toc_reloc_rule<size>(r)) bits |= RK_SMALL_TOC;
    if (is_got_reloc_rule<size>(r)) bits |= RK_GOT;
    if (is_toc16_reloc_rule<size>(r)) bits |= RK_TOC16;
    if (is_toc_access_high_rule<size>(r)) bits |= RK_TOC_HIGH;
    if (is_toc_access_low_rule<size>(r)) bits |= RK_TOC_LOW;
    if (is_tls_rewrite_rule<size>(r)) bits |= RK_TLS_REWRITE;
    if (is_pc_address_reloc_rule<size>(r)) bits |= RK_PC_ADDRESS;
    kinds[r] = Reloc_kind{static_cast<uint16_t>(bits),
                          static_cast<uint8_t>(reloc_field_size_rule<size>(r)),
                          static_cast<uint8_t>(get_reference_flags_rule<size>(r, false))};
  }
  return kinds;
}
template <int size>
inline constexpr std::array<Reloc_kind, reloc_kind_rows> reloc_kinds = make_reloc_kinds<size>();

template <int size>
inline const Reloc_kind &reloc_kind(unsigned int r_type) {
  return reloc_kinds<size>[r_type < reloc_kind_rows - 1 ? r_type : reloc_kind_rows - 1];
}
template <int size>
inline bool reloc_is(unsigned int r_type, unsigned int bits) {
  return (reloc_kind<size>(r_type).bits & bits) != 0;
}

template <int size>
inline bool is_tls_reloc(unsigned int r_type) { return reloc_is<size>(r_type, RK_TLS); }
template <int size>
inline int get_reference_flags(unsigned int r_type, bool elfv1) {
  return reloc_kind<size>(r_type).reference_flags |
         (size == 64 && elfv1 ? Symbol::FUNC_DESC_ABI : 0);
}
template <int size>
inline bool is_address_reloc(unsigned int r_type) { return reloc_is<size>(r_type, RK_ADDRESS); }
template <int size>
inline bool is_pc_address_reloc(unsigned int r_type) {
  return reloc_is<size>(r_type, RK_PC_ADDRESS);
}
template <int size>
inline bool is_address_half(unsigned int r_type) {
  return reloc_is<size>(r_type, RK_ADDRESS_HALF);
}
template <int size>
inline bool is_absolute_data_reloc(unsigned int r_type) {
  return reloc_is<size>(r_type, RK_ABSOLUTE_DATA);
}
inline bool is_unsupported_reloc(unsigned int r_type, bool global) {
  return reloc_is<64>(r_type, global ? RK_UNSUPPORTED_GLOBAL : RK_UNSUPPORTED_LOCAL);
}
template <int size>
inline bool is_small_toc_reloc(unsigned int r_type) {
  return reloc_is<size>(r_type, RK_SMALL_TOC);
}
template <int size>
inline section_size_type reloc_field_size(unsigned int r_type) {
  return reloc_kind<size>(r_type).field_size;
}
template <int size>
inline bool is_got_reloc(unsigned int r_type) { return reloc_is<size>(r_type, RK_GOT); }
template <int size>
inline bool is_toc16_reloc(unsigned int r_type) { return reloc_is<size>(r_type, RK_TOC16); }

// A call of __tls_get_addr, which a TLS marker may have the rewrite drop.
inline bool is_tls_get_addr_call(unsigned int r_type, const Symbol *gsym) {
  if ((r_type != R_POWERPC_REL24 && r_type != R_PPC_PLTREL24) || gsym == nullptr) return false;
  const char *name = gsym->name();
  return name[0] == '_' && std::strcmp(name, "__tls_get_addr") == 0;
}

tls::Tls_optimization optimize_tls_gd(bool is_final) {
  if (parameters->options().shared()) return tls::TLSOPT_NONE;
  return is_final ? tls::TLSOPT_TO_LE : tls::TLSOPT_TO_IE;
}
tls::Tls_optimization optimize_tls_ld() {
  return parameters->options().shared() ? tls::TLSOPT_NONE : tls::TLSOPT_TO_LE;
}
tls::Tls_optimization optimize_tls_ie(bool is_final) {
  return is_final && !parameters->options().shared() ? tls::TLSOPT_TO_LE : tls::TLSOPT_NONE;
}

// The form of a TLS GOT relocation (0 plain, 1 _LO, 2 _HI, 3 _HA) and its
// family's first number.
inline unsigned int tls_got_form(unsigned int r_type, unsigned int base) { return r_type - base; }

// The D-form of an indexed access that adds the thread pointer, or 0.
uint32_t at_tls_transform(uint32_t insn, unsigned int reg) {
  if ((insn >> 26) != 31) return 0;
  uint32_t rtra;
  if (reg == 0 || ((insn >> 11) & 0x1f) == reg)
    rtra = insn & 0x03ff0000;
  else if (((insn >> 16) & 0x1f) == reg)
    rtra = (insn & 0x03e00000) | ((insn & 0x0000f800) << 5);
  else
    return 0;
  uint32_t op;
  if ((insn & 0x7fe) == 0x214)
    op = 0x38000000;
  else if ((insn & 0x3e) == 0x2e && ((insn & 0x7c0) < 0x380 || ((insn & 0x7c0) >= 0x400 &&
                                                                  (insn & 0x7c0) < 0x600)))
    op = (((insn >> 6) & 0x1f) | 0x20) << 26;
  else if ((insn & 0x6be) == 0x2a)
    op = ((58 | ((insn >> 6) & 4)) << 26) | ((insn >> 6) & 1);
  else if ((insn & 0x7fe) == 0x2aa)
    op = 0xe8000002;
  else
    return 0;
  return op | rtra;
}

bool ok_lo_toc_insn(uint32_t insn) {
  switch (insn >> 26) {
    case 14: case 32: case 34: case 36: case 38: case 40: case 42: case 44: case 46: case 47:
    case 48: case 50: case 52: case 54: case 12:
      return true;
    case 58:
      return (insn & 3) != 1;
    case 62:
      return (insn & 3) == 0 || (insn & 3) == 3;
    default:
      return false;
  }
}

}  // namespace

template <int size, bool big_endian>
bool Target_powerpc<size, big_endian>::plt_stub_needed(
    const Symbol *gsym, const Sized_relobj_file<size, big_endian> *object, unsigned int r_sym,
    unsigned int r_type) const {
  if (gsym == nullptr) return object->local_has_plt_offset(r_sym);
  if (!gsym->has_plt_offset()) return false;
  if (gsym->type() == vadeda::STT_GNU_IFUNC)
    return reloc_needs_plt_for_ifunc<size>(const_cast<Sized_relobj_file<size, big_endian> *>(object),
                                           r_type, is_elfv2(), false, false);
  // No stub has a fixed address in position-independent output: the
  // loader relocates an absolute branch there against the symbol itself.
  if (is_absolute_branch_reloc(r_type) && parameters->options().output_is_position_independent())
    return false;
  // A shared object's function whose address position-dependent code
  // takes, whole or as a distance from the place, is reached at its stub.
  return is_branch_reloc(r_type) ||
         (gsym->needs_dynsym_value() &&
          (is_address_reloc<size>(r_type) || is_pc_address_reloc<size>(r_type)));
}

// A branch whose target is a thread-local symbol, which the scan refuses.
inline bool is_branch_to_tls(unsigned int r_type, const Symbol *gsym) {
  return gsym != nullptr && gsym->type() == vadeda::STT_TLS && is_branch_reloc(r_type);
}

// The scan.

template <int size, bool big_endian>
class Target_powerpc<size, big_endian>::Scan {
 public:
  typedef Target_powerpc<size, big_endian> Target_type;

  void local(Symbol_table *symtab, Layout *layout, Target_type *target,
             Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
             Output_section *output_section, const unsigned char *reloc, unsigned int r_type,
             const vadeda::Sym<size, big_endian> &lsym, bool is_discarded);
  void global(Symbol_table *symtab, Layout *layout, Target_type *target,
              Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
              Output_section *output_section, const unsigned char *reloc, unsigned int r_type,
              Symbol *gsym);

  // Any reference but a branch may take a function's address.
  static bool local_reloc_may_be_function_pointer(unsigned int r_type) {
    return !is_branch_reloc(r_type);
  }
  static bool global_reloc_may_be_function_pointer(unsigned int r_type, const Symbol *) {
    return !is_branch_reloc(r_type);
  }

 private:
  static bool scan_common(Symbol_table *symtab, Layout *layout, Target_type *target,
                          Sized_relobj_file<size, big_endian> *object, unsigned int r_type);
  void check_non_pic(Relobj *object, unsigned int r_type, const Symbol *gsym = nullptr);
  void local_own_type(Symbol_table *symtab, Layout *layout, Target_type *target,
                      Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
                      Output_section *output_section, unsigned int r_type, unsigned int r_sym,
                      const vadeda::Sym<size, big_endian> &lsym, Address r_offset,
                      Address addend);
  void global_own_type(Symbol_table *symtab, Layout *layout, Target_type *target,
                       Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
                       Output_section *output_section, unsigned int r_type, Symbol *gsym,
                       Address r_offset, Address addend, bool protected_symbol);
  // A whole word narrower than an address, which the loader would have to
  // fill with an address of 64-bit position-independent output.
  static bool narrow_address_word(unsigned int r_type) {
    return size == 64 && parameters->options().output_is_position_independent() &&
           (r_type == R_POWERPC_ADDR32 || r_type == R_POWERPC_UADDR32 ||
            r_type == R_POWERPC_ADDR16 || r_type == R_POWERPC_UADDR16);
  }
  static void toc_word(Symbol_table *symtab, Layout *layout, Target_type *target,
                       Powerpc_relobj<size, big_endian> *object, unsigned int data_shndx,
                       bool alloc, Output_section *output_section, Address r_offset);

  // The call to __tls_get_addr that follows a TLS marker goes when the
  // relocation pass rewrites the sequence: it needs no PLT entry or stub.
  // Most relocations are neither a marker nor right after one.
  bool skip_tls_call(unsigned int r_type, const Symbol *gsym) {
    if (!skip_next_tls_call_ && r_type != (size == 64 ? R_PPC64_TLSGD : R_PPC_TLSGD) &&
        r_type != (size == 64 ? R_PPC64_TLSLD : R_PPC_TLSLD))
      return false;
    return tls_marker_or_call(r_type, gsym);
  }
  [[gnu::noinline]] bool tls_marker_or_call(unsigned int r_type, const Symbol *gsym) {
    const bool skip = skip_next_tls_call_ && is_tls_get_addr_call(r_type, gsym);
    skip_next_tls_call_ = false;
    // A local symbol's value (no gsym) is always final.
    if (r_type == (size == 64 ? R_PPC64_TLSGD : R_PPC_TLSGD))
      skip_next_tls_call_ =
          optimize_tls_gd(gsym == nullptr || gsym->final_value_is_known()) != tls::TLSOPT_NONE;
    else if (r_type == (size == 64 ? R_PPC64_TLSLD : R_PPC_TLSLD))
      skip_next_tls_call_ = optimize_tls_ld() != tls::TLSOPT_NONE;
    return skip;
  }

  // Whether the section holding the relocations is loaded, asked once
  // per section rather than per relocation.
  bool is_alloc(Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx) {
    if (object != alloc_object_ || data_shndx != alloc_shndx_) {
      alloc_object_ = object;
      alloc_shndx_ = data_shndx;
      alloc_ = data_shndx != 0 && (object->section_flags(data_shndx) & vadeda::SHF_ALLOC) != 0;
    }
    return alloc_;
  }

  Non_pic_report non_pic_;
  bool skip_next_tls_call_ = false;
  bool alloc_ = false;
  const Sized_relobj_file<size, big_endian> *alloc_object_ = nullptr;
  unsigned int alloc_shndx_ = 0;
};

// A descriptor's TOC word moves with the GOT's output section, unless its
// descriptor was dropped with the code it pointed at.
template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::Scan::toc_word(
    Symbol_table *symtab, Layout *layout, Target_type *target,
    Powerpc_relobj<size, big_endian> *object, unsigned int data_shndx, bool alloc,
    Output_section *output_section, Address r_offset) {
  if (size != 64 || !parameters->options().output_is_position_independent() || !alloc) return;
  if (data_shndx == object->opd_shndx() && r_offset >= 8 && object->get_opd_discard(r_offset - 8))
    return;
  Output_data_got_powerpc<size, big_endian> *got = target->got_section(symtab, layout);
  target->rela_dyn_section(layout)->add_output_section_relative(
      got->output_section(), R_POWERPC_RELATIVE, output_section, object, data_shndx, r_offset,
      0x8000);
}

// The checks both scanners share; false when the relocation is refused.
template <int size, bool big_endian>
bool Target_powerpc<size, big_endian>::Scan::scan_common(
    Symbol_table *symtab, Layout *layout, Target_type *target,
    Sized_relobj_file<size, big_endian> *object, unsigned int r_type) {
  if (is_toc16_reloc<size>(r_type)) target->got_section(symtab, layout);
  // The TOC base these name lies in the GOT's output section.
  if (size == 64 && (r_type == R_PPC64_TOC || r_type == R_PPC64_ENTRY))
    target->got_section(symtab, layout);
  if (is_small_toc_reloc<size>(r_type))
    static_cast<Powerpc_relobj<size, big_endian> *>(object)->set_has_small_toc_reloc();
  return true;
}

// The types the dynamic loader applies itself.
template <int size>
bool loader_applies(unsigned int r_type) {
  if ((r_type >= 1 && r_type <= 10) || (r_type >= 19 && r_type <= 22) ||
      (r_type >= 24 && r_type <= 26) || r_type == 248)
    return true;
  if (size == 32) return r_type >= 68 && r_type <= 78;
  return (r_type >= 37 && r_type <= 44) || r_type == 56 || r_type == 57 ||
         (r_type >= 68 && r_type <= 73) || r_type == 78 || (r_type >= 95 && r_type <= 100) ||
         (r_type >= 110 && r_type <= 113) || r_type == 247;
}

// A reference left to the loader as a dynamic relocation of its own type:
// one the loader cannot apply is reported once for the section, whatever
// the output, and the link fails.
template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::Scan::check_non_pic(Relobj *object, unsigned int r_type,
                                                           const Symbol *gsym) {
  if (!loader_applies<size>(r_type))
    non_pic_.report(object, reloc_type_in_message<Target_powerpc>(r_type), gsym);
}

// A local reference that position-independent output leaves to the
// loader with its own type: against the output section of a section
// symbol, or against the symbol itself in the dynamic symbol table.  The
// 32-bit loader takes a local symbol's relocation as the load address
// plus the addend, so there the addend carries the symbol's address.
template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::Scan::local_own_type(
    Symbol_table *symtab, Layout *layout, Target_type *target,
    Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
    Output_section *output_section, unsigned int r_type, unsigned int r_sym,
    const vadeda::Sym<size, big_endian> &lsym, Address r_offset, Address addend) {
  if (narrow_address_word(r_type)) {
    refuse_narrow_word_in_pic<Target_type>(object, r_type, nullptr);
    return;
  }
  check_non_pic(object, r_type);
  Reloc_section *rela =
      target->rela_dyn_section(symtab, layout, lsym.get_st_type() == vadeda::STT_GNU_IFUNC);
  if (lsym.get_st_type() == vadeda::STT_SECTION) {
    const unsigned int shndx =
        local_symbol_shndx(object, r_sym, lsym, "section symbol %u has bad shndx %u");
    if (shndx == -1U) return;
    if (size == 64) {
      rela->add_local_section(object, shndx, r_type, output_section, data_shndx, r_offset,
                              addend);
      return;
    }
  }
  if (size == 32 && !is_tls_reloc<size>(r_type))
    rela->add_symbolless_local_addend(object, r_sym, r_type, output_section, data_shndx, r_offset,
                                      addend);
  else
    rela->add_local(object, r_sym, r_type, output_section, data_shndx, r_offset, addend);
}

// A global reference that the loader applies itself: against the symbol,
// or, when the symbol binds here, with its address in the addend (the
// loader takes a symbol of this object's own as the load address).
template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::Scan::global_own_type(
    Symbol_table *symtab, Layout *layout, Target_type *target,
    Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
    Output_section *output_section, unsigned int r_type, Symbol *gsym, Address r_offset,
    Address addend, bool protected_symbol) {
  if (narrow_address_word(r_type)) {
    refuse_narrow_word_in_pic<Target_type>(object, r_type, gsym);
    return;
  }
  check_non_pic(object, r_type, gsym);
  Reloc_section *rela =
      target->rela_dyn_section(symtab, layout, gsym->type() == vadeda::STT_GNU_IFUNC);
  if (!is_tls_reloc<size>(r_type) && gsym->can_use_relative_reloc(false) && !protected_symbol)
    rela->add_symbolless_global_addend(gsym, r_type, output_section, object, data_shndx, r_offset,
                                       addend);
  else
    rela->add_global(gsym, r_type, output_section, object, data_shndx, r_offset, addend);
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::Scan::local(
    Symbol_table *symtab, Layout *layout, Target_type *target,
    Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
    Output_section *output_section, const unsigned char *reloc, unsigned int r_type,
    const vadeda::Sym<size, big_endian> &lsym, bool is_discarded) {
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  Powerpc_relobj<size, big_endian> *ppc = static_cast<Powerpc_relobj<size, big_endian> *>(object);
  skip_tls_call(r_type, nullptr);
  if (is_unsupported_reloc(r_type, false)) {
    object->error("unsupported reloc %u against local symbol", r_type);
    return;
  }
  if (is_discarded) {
    // A descriptor of code that is not linked goes with it.
    if (size == 64 && r_type == R_PPC64_ADDR64 && data_shndx != 0 && data_shndx == ppc->opd_shndx())
      ppc->set_opd_discard(r_offset);
    return;
  }
  if (!scan_common(symtab, layout, target, object, r_type)) return;
  const unsigned int r_sym = Classify_reloc::get_r_sym(reloc);
  const Address addend = static_cast<Address>(Classify_reloc::get_r_addend(reloc));
  const bool pic = parameters->options().output_is_position_independent();
  if (lsym.get_st_type() == vadeda::STT_SECTION && lsym.get_st_value() != 0) {
    object->error("section symbol %u has non-zero value", r_sym);
    return;
  }
  const bool is_ifunc = lsym.get_st_type() == vadeda::STT_GNU_IFUNC;
  // The null symbol and absolute ones stay where they are in any output.
  const bool moves = r_sym != 0 && lsym.get_st_shndx() != vadeda::SHN_ABS;
  // Only what is loaded is relocated by the loader.
  const bool alloc = is_alloc(object, data_shndx);
  if (is_ifunc && reloc_needs_plt_for_ifunc<size>(object, r_type, target->is_elfv2(), true, true)) {
    target->push_branch(ppc, data_shndx, r_offset, r_type, r_sym, addend);
    target->make_local_ifunc_plt_entry(symtab, layout, object, r_sym);
  } else if (max_branch_delta(r_type) != 0) {
    bool is_ordinary;
    const unsigned int shndx = object->adjust_sym_shndx(r_sym, lsym.get_st_shndx(), &is_ordinary);
    if (is_unloaded_section(object, shndx, is_ordinary)) {
      refuse_branch_to_unloaded_local(object, r_sym, shndx);
      return;
    }
    target->push_branch(ppc, data_shndx, r_offset, r_type, r_sym, addend);
  }
  if (is_tls_reloc<size>(r_type)) {
    Output_data_got_powerpc<size, big_endian> *got;
    if (r_type >= R_POWERPC_GOT_TLSGD16 && r_type <= R_POWERPC_GOT_TLSGD16_HA) {
      const tls::Tls_optimization gd = optimize_tls_gd(true);
      got = target->got_section(symtab, layout);
      if (gd == tls::TLSOPT_NONE)
        got->add_local_tls_pair(object, r_sym, GOT_TYPE_TLSGD, target->rela_dyn_section(layout),
                                R_POWERPC_DTPMOD);
      else if (gd == tls::TLSOPT_TO_IE)
        got->add_local_tls(object, r_sym, GOT_TYPE_TPREL);
    } else if (r_type >= R_POWERPC_GOT_TLSLD16 && r_type <= R_POWERPC_GOT_TLSLD16_HA) {
      if (optimize_tls_ld() == tls::TLSOPT_NONE) target->tlsld_got_offset(symtab, layout, object);
    } else if (r_type >= R_POWERPC_GOT_TPREL16 && r_type <= R_POWERPC_GOT_TPREL16_HA) {
      layout->set_has_static_tls();
      if (optimize_tls_ie(true) == tls::TLSOPT_NONE) {
        got = target->got_section(symtab, layout);
        if (parameters->options().shared())
          got->add_local_with_rel(object, r_sym, GOT_TYPE_TPREL, target->rela_dyn_section(layout),
                                  R_POWERPC_TPREL);
        else
          got->add_local_tls(object, r_sym, GOT_TYPE_TPREL);
      }
    } else if (r_type >= R_POWERPC_GOT_DTPREL16 && r_type <= R_POWERPC_GOT_DTPREL16_HA) {
      target->got_section(symtab, layout)->add_local_tls(object, r_sym, GOT_TYPE_DTPREL);
    } else if ((r_type >= R_POWERPC_TPREL16 && r_type <= R_POWERPC_TPREL) ||
               (size == 64 && ((r_type >= R_PPC64_TPREL16_DS && r_type <= R_PPC64_TPREL16_HIGHESTA) ||
                               r_type == R_PPC64_TPREL16_HIGH || r_type == R_PPC64_TPREL16_HIGHA))) {
      layout->set_has_static_tls();
      // A library's thread pointer offsets are known only to the loader.
      if (parameters->options().shared() && alloc)
        local_own_type(symtab, layout, target, object, data_shndx, output_section, r_type, r_sym,
                       lsym, r_offset, addend);
    }
    return;
  }
  if (is_got_reloc<size>(r_type)) {
    Output_data_got_powerpc<size, big_endian> *got = target->got_section(symtab, layout);
    if (is_ifunc && ifunc_address_is_stub<size>(target->is_elfv2(), true)) {
      // The call stub that every reference here goes through.
      if (got->add_local_plt(object, r_sym, GOT_TYPE_STANDARD) && pic)
        target->rela_dyn_section(layout)->add_local_relative(
            object, r_sym, R_POWERPC_RELATIVE, got,
            object->local_got_offset(r_sym, GOT_TYPE_STANDARD), 0, true);
    } else if (is_ifunc) {
      // No stub stands for the function: the resolved address, stored
      // by the loader or the start-up code.
      if (got->add_local(object, r_sym, GOT_TYPE_STANDARD))
        target->rela_dyn_section(symtab, layout, true)
            ->add_local_relative(object, r_sym, R_POWERPC_IRELATIVE, got,
                                 object->local_got_offset(r_sym, GOT_TYPE_STANDARD), 0, false);
    } else if (got->add_local(object, r_sym, GOT_TYPE_STANDARD) && pic && moves) {
      target->rela_dyn_section(layout)->add_local_relative(
          object, r_sym, R_POWERPC_RELATIVE, got, object->local_got_offset(r_sym, GOT_TYPE_STANDARD),
          0, false);
    }
    return;
  }
  switch (r_type) {
    case R_PPC64_TOC:
      toc_word(symtab, layout, target, ppc, data_shndx, alloc, output_section, r_offset);
      break;
    case R_PPC64_ADDR64:
    case R_POWERPC_ADDR32:
    case R_PPC64_UADDR64:
    case R_POWERPC_UADDR32:
      if ((r_type == R_POWERPC_ADDR32 || r_type == R_POWERPC_UADDR32) && size == 64) {
        if (pic && moves && alloc)
          local_own_type(symtab, layout, target, object, data_shndx, output_section, r_type,
                         r_sym, lsym, r_offset, addend);
        break;
      }
      if (!alloc) break;
      if (is_ifunc && ifunc_address_is_stub<size>(target->is_elfv2(), true)) {
        // The stub's address, moved with the output.
        if (pic)
          target->rela_dyn_section(layout)->add_local_relative(
              object, r_sym, R_POWERPC_RELATIVE, output_section, data_shndx, r_offset, addend,
              true);
      } else if (is_ifunc) {
        // The start-up code or the loader stores the resolved address.
        target->rela_dyn_section(symtab, layout, true)
            ->add_symbolless_local_addend(object, r_sym, R_POWERPC_IRELATIVE, output_section,
                                          data_shndx, r_offset, addend);
      } else if (pic && moves) {
        target->rela_dyn_section(layout)->add_local_relative(
            object, r_sym, R_POWERPC_RELATIVE, output_section, data_shndx, r_offset, addend,
            false);
      }
      break;
    default:
      if (pic && moves && alloc &&
          (is_address_reloc<size>(r_type) || is_absolute_data_reloc<size>(r_type)))
        local_own_type(symtab, layout, target, object, data_shndx, output_section, r_type, r_sym,
                       lsym, r_offset, addend);
      break;
  }
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::Scan::global(
    Symbol_table *symtab, Layout *layout, Target_type *target,
    Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
    Output_section *output_section, const unsigned char *reloc, unsigned int r_type,
    Symbol *gsym) {
  if (skip_tls_call(r_type, gsym)) return;
  if (is_unsupported_reloc(r_type, true)) {
    object->error("unsupported reloc %u against global symbol %s", r_type,
                  gsym->demangled_name().c_str());
    return;
  }
  // A thread-local variable is no code to branch to, and no PLT entry
  // could stand for it.
  if (is_branch_to_tls(r_type, gsym)) {
    object->error("branch relocation %s against thread-local symbol %s",
                  reloc_type_in_message<Target_type>(r_type).c_str(),
                  gsym->demangled_name().c_str());
    return;
  }
  if (!scan_common(symtab, layout, target, object, r_type)) return;
  const Address r_offset = Classify_reloc::get_r_offset(reloc);
  const Address addend = static_cast<Address>(Classify_reloc::get_r_addend(reloc));
  const bool pic = parameters->options().output_is_position_independent();
  const bool elfv1 = size == 64 && !target->is_elfv2();
  const int flags = get_reference_flags<size>(r_type, elfv1);
  const bool local_ifunc =
      gsym->type() == vadeda::STT_GNU_IFUNC && gsym->can_use_relative_reloc(false);
  Powerpc_relobj<size, big_endian> *ppc = static_cast<Powerpc_relobj<size, big_endian> *>(object);
  // Only what is loaded is relocated by the loader.
  const bool alloc = is_alloc(object, data_shndx);
  // A protected symbol of a shared object is its own only where function
  // addresses are not descriptors.
  const bool protected_symbol = !elfv1 && gsym->visibility() == vadeda::STV_PROTECTED &&
                                parameters->options().shared();
  const unsigned int r_sym = Classify_reloc::get_r_sym(reloc);
  const bool in_opd = elfv1 && data_shndx != 0 && data_shndx == ppc->opd_shndx();
  if (in_opd && r_type == R_PPC64_ADDR64 && gsym->source() != Symbol::FROM_OBJECT) {
    // A descriptor's code word names code of an object; what the link
    // defines (.TOC., a script's symbol) is none.
    object->error("relocation %s in .opd against '%s', which is not code of an object",
                  reloc_type_in_message<Target_type>(r_type).c_str(),
                  gsym->demangled_name().c_str());
    return;
  }
  if (in_opd && r_type == R_PPC64_ADDR64 &&
      (gsym->is_defined_in_discarded_section() || gsym->object() != object)) {
    // A descriptor of code that this object does not link.
    ppc->set_opd_discard(r_offset);
    return;
  }
  // An absolute branch that position-independent output holds is left to
  // the loader against the symbol, as an address is.
  const bool absolute_branch_in_pic = pic && is_absolute_branch_reloc(r_type);
  bool pushed = false;
  if (local_ifunc &&
      reloc_needs_plt_for_ifunc<size>(object, r_type, target->is_elfv2(), false, true)) {
    target->push_branch(ppc, data_shndx, r_offset, r_type, r_sym, addend);
    target->make_plt_entry(symtab, layout, gsym);
    pushed = true;
  } else {
    // A local call to a global function (the 32-bit C library's hidden
    // functions) may need a long-branch stub as much as any other.
    if (max_branch_delta(r_type) != 0) {
      target->push_branch(ppc, data_shndx, r_offset, r_type, r_sym, addend);
      pushed = true;
    }
    if (is_branch_reloc(r_type) && !absolute_branch_in_pic && !parameters->doing_static_link() &&
        (gsym->is_from_dynobj() ||
         (parameters->options().shared() && (gsym->is_undefined() || gsym->is_preemptible())))) {
      // Calls that the dynamic loader binds, through a stub the branch
      // reaches.  A 32-bit position-independent stub finds the PLT
      // through r30, which only position-independent code sets up.
      if (size == 32 && pic && r_type == R_POWERPC_REL24) {
        object->error("relocation R_PPC_REL24 against '%s', a call from position-dependent "
                      "code, cannot reach the loader's binding in position-independent "
                      "output; recompile with -fPIC",
                      gsym->demangled_name().c_str());
        return;
      }
      if (!pushed) target->push_branch(ppc, data_shndx, r_offset, r_type, r_sym, addend);
      pushed = true;
      target->make_plt_entry(symtab, layout, gsym);
    }
  }
  const bool pc_address = is_pc_address_reloc<size>(r_type);
  if (pc_address && elfv1 && !pic && r_type != R_PPC64_REL64 && gsym->is_func() &&
      gsym->is_from_dynobj()) {
    // The function's address is its descriptor in the library, which no
    // stub here stands for, and no field narrower than an address that
    // the loader could fill reaches it from the program.
    object->error("relocation %s against '%s', a function of a shared library whose address "
                  "is its descriptor there, cannot be used in an executable; recompile with "
                  "-fPIC",
                  reloc_type_in_message<Target_type>(r_type).c_str(),
                  gsym->demangled_name().c_str());
    return;
  }
  if ((is_address_reloc<size>(r_type) || (pc_address && !pic && !elfv1)) &&
      !absolute_branch_in_pic && gsym->needs_plt_entry()) {
    // The address of a function that may be bound elsewhere.  Where
    // position-dependent code cannot hold a descriptor's or a dynamic
    // relocation's address, the call stub stands for the function and the
    // dynamic symbol takes its address, so that pointers compare equal;
    // a distance from the place reaches that stub too.
    const bool stub_is_address =
        (size == 32 || target->is_elfv2()) && gsym->is_from_dynobj() && !pic;
    if (stub_is_address &&
        scan_global_function_word(
            gsym, r_type == (size == 64 ? R_PPC64_ADDR64 : R_POWERPC_ADDR32),
            [&] { return target->rela_dyn_section(layout); }, r_type, output_section, object,
            data_shndx, r_offset, addend))
      return;
    if (stub_is_address) gsym->set_needs_dynsym_value();
    if (gsym->type() != vadeda::STT_GNU_IFUNC || (stub_is_address && !pushed)) {
      if (!pushed) target->push_branch(ppc, data_shndx, r_offset, r_type, r_sym, addend);
      target->make_plt_entry(symtab, layout, gsym);
    }
  }
  if (is_tls_reloc<size>(r_type)) {
    const bool final = gsym->final_value_is_known();
    Output_data_got_powerpc<size, big_endian> *got;
    if (r_type >= R_POWERPC_GOT_TLSGD16 && r_type <= R_POWERPC_GOT_TLSGD16_HA) {
      const tls::Tls_optimization gd = optimize_tls_gd(final);
      got = target->got_section(symtab, layout);
      if (gd == tls::TLSOPT_NONE) {
        got->add_global_pair_with_rel(gsym, GOT_TYPE_TLSGD, target->rela_dyn_section(layout),
                                      R_POWERPC_DTPMOD, R_POWERPC_DTPREL);
      } else if (gd == tls::TLSOPT_TO_IE) {
        layout->set_has_static_tls();
        got->add_global_with_rel(gsym, GOT_TYPE_TPREL, target->rela_dyn_section(layout),
                                 R_POWERPC_TPREL);
      }
    } else if (r_type >= R_POWERPC_GOT_TLSLD16 && r_type <= R_POWERPC_GOT_TLSLD16_HA) {
      if (optimize_tls_ld() == tls::TLSOPT_NONE) target->tlsld_got_offset(symtab, layout, object);
    } else if (r_type >= R_POWERPC_GOT_TPREL16 && r_type <= R_POWERPC_GOT_TPREL16_HA) {
      layout->set_has_static_tls();
      if (optimize_tls_ie(final) == tls::TLSOPT_NONE) {
        got = target->got_section(symtab, layout);
        if (final && !parameters->options().shared())
          got->add_global_tls(gsym, GOT_TYPE_TPREL);
        else
          got->add_global_with_rel(gsym, GOT_TYPE_TPREL, target->rela_dyn_section(layout),
                                   R_POWERPC_TPREL);
      }
    } else if (r_type >= R_POWERPC_GOT_DTPREL16 && r_type <= R_POWERPC_GOT_DTPREL16_HA) {
      got = target->got_section(symtab, layout);
      if (!parameters->options().shared() && final)
        got->add_global_tls(gsym, GOT_TYPE_DTPREL);
      else
        got->add_global_with_rel(gsym, GOT_TYPE_DTPREL, target->rela_dyn_section(layout),
                                 R_POWERPC_DTPREL);
    } else if ((r_type >= R_POWERPC_TPREL16 && r_type <= R_POWERPC_TPREL) ||
               (size == 64 && ((r_type >= R_PPC64_TPREL16_DS && r_type <= R_PPC64_TPREL16_HIGHESTA) ||
                               r_type == R_PPC64_TPREL16_HIGH || r_type == R_PPC64_TPREL16_HIGHA))) {
      layout->set_has_static_tls();
      // A library's thread pointer offsets are known only to the loader.
      if (parameters->options().shared() && alloc)
        global_own_type(symtab, layout, target, object, data_shndx, output_section, r_type,
                        gsym, r_offset, addend, protected_symbol);
    }
    return;
  }
  if (is_got_reloc<size>(r_type)) {
    Output_data_got_powerpc<size, big_endian> *got = target->got_section(symtab, layout);
    if (local_ifunc && ifunc_address_is_stub<size>(target->is_elfv2(), false)) {
      // The stub that every reference here goes through.
      if (got->add_global_plt(gsym, GOT_TYPE_STANDARD) && pic)
        target->rela_dyn_section(layout)->add_global_relative(
            gsym, R_POWERPC_RELATIVE, got, gsym->got_offset(GOT_TYPE_STANDARD), 0, true);
    } else if (local_ifunc) {
      // No stub stands for the function: the resolved address, stored
      // by the loader or the start-up code.
      if (got->add_global(gsym, GOT_TYPE_STANDARD))
        target->rela_dyn_section(symtab, layout, true)
            ->add_symbolless_global_addend(gsym, R_POWERPC_IRELATIVE, got,
                                           gsym->got_offset(GOT_TYPE_STANDARD), 0);
    } else if (global_value_is_link_constant(gsym) ||
               (!gsym->is_from_dynobj() && !gsym->is_undefined() && !gsym->is_preemptible())) {
      if (got->add_global(gsym, GOT_TYPE_STANDARD) && pic && !gsym->is_absolute() &&
          !(gsym->is_undefined() && gsym->is_weak_undefined()))
        target->rela_dyn_section(layout)->add_global_relative(
            gsym, R_POWERPC_RELATIVE, got, gsym->got_offset(GOT_TYPE_STANDARD), 0, false);
    } else {
      got->add_global_with_rel(gsym, GOT_TYPE_STANDARD, target->rela_dyn_section(layout),
                               R_POWERPC_GLOB_DAT);
    }
    return;
  }
  if ((is_toc16_reloc<size>(r_type) || pc_address) &&
      refuse_weak_undefined_distance<Target_type>(object, r_type, gsym,
                                                  pc_address_holds_address<size>(r_type)))
    return;
  if (is_toc16_reloc<size>(r_type) && !parameters->options().shared() &&
      gsym->is_from_dynobj()) {
    // A distance from the TOC base reaches only this module: a library's
    // variable is copied here; nothing else that the loader places is in
    // reach.
    if (gsym->may_need_copy_reloc())
      target->copy_relocs_.copy_reloc(symtab, layout, static_cast<Sized_symbol<size> *>(gsym),
                                      object, data_shndx, output_section, r_type, r_offset,
                                      Classify_reloc::get_r_addend(reloc),
                                      target->rela_dyn_section(layout));
    else
      refuse_unloadable_reference<Target_type>(object, r_type, gsym);
    return;
  }
  if (is_toc16_reloc<size>(r_type) && parameters->options().shared() &&
      (gsym->is_from_dynobj() || gsym->is_undefined() || gsym->is_preemptible())) {
    // A distance from the TOC base to a symbol that the loader places.
    refuse_unloadable_reference<Target_type>(object, r_type, gsym);
    return;
  }
  if ((is_address_reloc<size>(r_type) || pc_address) && !pic && gsym->may_need_copy_reloc() &&
      gsym->needs_dynamic_reloc(flags)) {
    // Position-dependent code reaches a shared object's data at a copy
    // in the program, or else through a dynamic relocation made later.
    target->copy_relocs_.copy_reloc(symtab, layout, static_cast<Sized_symbol<size> *>(gsym),
                                    object, data_shndx, output_section, r_type, r_offset,
                                    Classify_reloc::get_r_addend(reloc),
                                    target->rela_dyn_section(layout));
    return;
  }
  switch (r_type) {
    case R_PPC64_TOC:
      toc_word(symtab, layout, target, ppc, data_shndx, alloc, output_section, r_offset);
      break;
    case R_PPC64_ADDR64:
    case R_POWERPC_ADDR32:
    case R_PPC64_UADDR64:
    case R_POWERPC_UADDR32: {
      if ((r_type == R_POWERPC_ADDR32 || r_type == R_POWERPC_UADDR32) && size == 64) {
        if (alloc && gsym->needs_dynamic_reloc(flags))
          global_own_type(symtab, layout, target, object, data_shndx, output_section, r_type,
                          gsym, r_offset, addend, protected_symbol);
        break;
      }
      if (!alloc) break;
      if (local_ifunc && ifunc_address_is_stub<size>(target->is_elfv2(), false)) {
        // The stub's address, moved with the output.
        if (pic)
          target->rela_dyn_section(layout)->add_global_relative(
              gsym, R_POWERPC_RELATIVE, output_section, object, data_shndx, r_offset, addend,
              true);
      } else if (local_ifunc) {
        // The start-up code or the loader stores the resolved address.
        target->rela_dyn_section(symtab, layout, true)
            ->add_symbolless_global_addend(gsym, R_POWERPC_IRELATIVE, output_section, object,
                                           data_shndx, r_offset, addend);
      } else if (gsym->needs_dynamic_reloc(flags)) {
        // A descriptor's code word always stays with its object.
        if ((gsym->can_use_relative_reloc(false) && !protected_symbol) || in_opd)
          target->rela_dyn_section(layout)->add_global_relative(
              gsym, R_POWERPC_RELATIVE, output_section, object, data_shndx, r_offset, addend,
              false);
        else
          target->rela_dyn_section(layout)->add_global(gsym, r_type, output_section, object,
                                                       data_shndx, r_offset, addend);
      }
      break;
    }
    case R_POWERPC_REL32:
    case R_PPC64_REL64:
    case R_POWERPC_REL24:
    case R_PPC_PLTREL24:
      // A distance to a symbol the loader binds.
      if ((r_type != R_PPC64_REL64 || size == 64) && alloc && gsym->needs_dynamic_reloc(flags))
        global_own_type(symtab, layout, target, object, data_shndx, output_section, r_type,
                        gsym, r_offset, addend, protected_symbol);
      break;
    default:
      // The partial address forms ask as whole addresses here: the
      // symbol's final address is never known to them.
      if (alloc && (is_address_reloc<size>(r_type) || is_absolute_data_reloc<size>(r_type)) &&
          gsym->needs_dynamic_reloc(flags | Symbol::ABSOLUTE_REF))
        global_own_type(symtab, layout, target, object, data_shndx, output_section, r_type,
                        gsym, r_offset, addend, protected_symbol);
      // A 16-bit piece of the distance to a symbol of another module: the
      // loader applies none, so the link refuses it.
      else if (alloc && pc_address && gsym->needs_dynamic_reloc(flags))
        global_own_type(symtab, layout, target, object, data_shndx, output_section, r_type,
                        gsym, r_offset, addend, protected_symbol);
      break;
  }
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::scan_relocs(
    Symbol_table *symtab, Layout *layout, Sized_relobj_file<size, big_endian> *object,
    unsigned int data_shndx, unsigned int sh_type, const unsigned char *prelocs,
    size_t reloc_count, Output_section *output_section, bool needs_special_offset_handling,
    size_t local_symbol_count, const unsigned char *plocal_symbols) {
  if (sh_type == vadeda::SHT_REL) {
    object->error("unsupported REL reloc section");
    return;
  }
  mandrel::scan_relocs<size, big_endian, Target_powerpc, Scan, Classify_reloc>(
      symtab, layout, this, object, data_shndx, prelocs, reloc_count, output_section,
      needs_special_offset_handling, local_symbol_count, plocal_symbols);
}

// Garbage collection through function descriptors: a reference to a
// descriptor keeps its code, and .opd's own relocations keep nothing.

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::gc_process_relocs(
    Symbol_table *symtab, Layout *layout, Sized_relobj_file<size, big_endian> *object,
    unsigned int data_shndx, unsigned int sh_type, const unsigned char *prelocs,
    size_t reloc_count, Output_section *output_section, bool needs_special_offset_handling,
    size_t local_symbol_count, const unsigned char *plocal_symbols) {
  if (sh_type == vadeda::SHT_REL) return;
  Powerpc_relobj<size, big_endian> *ppc = static_cast<Powerpc_relobj<size, big_endian> *>(object);
  if (size == 64 && !is_elfv2()) {
    ppc->set_opd_valid();
    if (data_shndx != 0 && data_shndx == ppc->opd_shndx()) {
      ppc->process_gc_opd(symtab);
      return;
    }
  }
  mandrel::gc_process_relocs<size, big_endian, Target_powerpc, Scan, Classify_reloc>(
      symtab, layout, this, object, data_shndx, prelocs, reloc_count, output_section,
      needs_special_offset_handling, local_symbol_count, plocal_symbols);
  Garbage_collection *gc = symtab->gc();
  if (size != 64 || is_elfv2() || gc == nullptr) return;
  const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  for (size_t i = 0; i < reloc_count; ++i, prelocs += Classify_reloc::reloc_size) {
    const unsigned int r_sym = Classify_reloc::get_r_sym(prelocs);
    const Address addend = static_cast<Address>(Classify_reloc::get_r_addend(prelocs));
    Relobj *dst = nullptr;
    unsigned int dst_shndx = 0;
    Address dst_off = 0;
    bool is_ordinary = false;
    if (r_sym < local_symbol_count) {
      if (plocal_symbols == nullptr) continue;
      vadeda::Sym<size, big_endian> lsym(plocal_symbols + static_cast<size_t>(r_sym) * sym_size);
      dst_shndx = object->adjust_sym_shndx(r_sym, lsym.get_st_shndx(), &is_ordinary);
      if (dst_shndx == data_shndx) continue;
      dst = object;
      dst_off = lsym.get_st_value() + addend;
    } else {
      Symbol *gsym = r_sym < object->symbol_count() ? object->global_symbol(r_sym) : nullptr;
      if (gsym == nullptr) continue;
      if (gsym->is_forwarder()) gsym = symtab->resolve_forwards(gsym);
      if (gsym->source() != Symbol::FROM_OBJECT || gsym->object()->is_dynamic()) continue;
      dst = static_cast<Relobj *>(gsym->object());
      dst_shndx = gsym->shndx(&is_ordinary);
      dst_off = static_cast<Sized_symbol<size> *>(gsym)->value() + addend;
    }
    if (!is_ordinary || dst_shndx == 0) continue;
    Powerpc_relobj<size, big_endian> *dppc = static_cast<Powerpc_relobj<size, big_endian> *>(dst);
    if (dst_shndx != dppc->opd_shndx()) continue;
    unsigned int code;
    Address code_off;
    if (!dppc->opd_valid())
      dppc->add_reference_from(dst_off, object, data_shndx);
    else if (dppc->get_opd_ent(dst_off, &code, &code_off))
      gc->add_reference(object, data_shndx, dst, code);
  }
}

template <int size, bool big_endian>
void Powerpc_relobj<size, big_endian>::process_gc_opd(Symbol_table *symtab) {
  Garbage_collection *gc = symtab->gc();
  if (gc == nullptr) return;
  unsigned int code;
  Address code_off;
  for (const auto &[off, sources] : access_from_map_) {
    if (!get_opd_ent(off, &code, &code_off)) continue;
    for (const auto &[src, src_shndx] : sources) gc->add_reference(src, src_shndx, this, code);
  }
  access_from_map_.clear();
  for (size_t i = 0; i < gc_mark_.size(); ++i)
    if (gc_mark_[i] && get_opd_ent(static_cast<Address>(i) * 8, &code, &code_off))
      gc->mark_root(this, code);
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::do_gc_mark_symbol(Symbol_table *symtab, Symbol *sym) const {
  if (size != 64 || is_elfv2() || sym->source() != Symbol::FROM_OBJECT ||
      sym->object()->is_dynamic())
    return;
  Powerpc_relobj<size, big_endian> *ppc =
      static_cast<Powerpc_relobj<size, big_endian> *>(sym->object());
  bool is_ordinary;
  const unsigned int shndx = sym->shndx(&is_ordinary);
  if (!is_ordinary || shndx == 0 || shndx != ppc->opd_shndx()) return;
  const Address value = static_cast<Sized_symbol<size> *>(sym)->value();
  unsigned int code;
  Address code_off;
  if (!ppc->opd_valid())
    ppc->add_gc_mark(value);
  else if (ppc->get_opd_ent(value, &code, &code_off) && symtab->gc() != nullptr)
    symtab->gc()->mark_root(ppc, code);
}

// Relocation.

template <int size, bool big_endian>
class Target_powerpc<size, big_endian>::Relocate {
 public:
  typedef Target_powerpc<size, big_endian> Target_type;
  enum Tls_get_addr { NOT_EXPECTED = 0, EXPECTED = 1, SKIP = 2, NORMAL = 3 };

  ~Relocate() {
    if (tls_state_ != NOT_EXPECTED)
      mandrel_error_at_location(marker_relinfo_, marker_relnum_, marker_offset_,
                                "missing expected __tls_get_addr call");
  }
  static section_size_type field_size(unsigned int r_type) {
    return reloc_field_size<size>(r_type);
  }
  bool relocate(const Relocate_info<size, big_endian> *relinfo, unsigned int sh_type,
                Target_type *target, Output_section *os, size_t relnum,
                const unsigned char *preloc, const Sized_symbol<size> *gsym,
                const Symbol_value<size> *psymval, unsigned char *view, Address address,
                section_size_type view_size);

 private:
  // The DS/DQ form of a 16-bit field, from the instruction around it; a
  // halfword of data has none.
  static typename Reloc::Status addr16_by_form(unsigned char *view, Address value,
                                               typename Reloc::Overflow_check check,
                                               bool data_half, uint32_t insn) {
    if (data_half) return Reloc::addr16(view, value, check);
    if ((insn & 0xfc000000) == 0xe0000000 || (insn & 0xfc000003) == 0xf4000001)
      return Reloc::addr16_dq(view, value, check);
    const uint32_t op = insn >> 26;
    if (size == 64 || op == 58 || op == 62 || op == 57 || op == 61)
      return Reloc::addr16_ds(view, value, check);
    return Reloc::addr16(view, value, check);
  }

  // The TOC base, fixed once relocation starts.
  Address toc_pointer_of(const Target_type *target) {
    return have_toc_pointer_ ? toc_pointer_ : first_toc_pointer(target);
  }
  [[gnu::noinline]] Address first_toc_pointer(const Target_type *target) {
    toc_pointer_ = target->toc_pointer();
    have_toc_pointer_ = true;
    return toc_pointer_;
  }

  Tls_get_addr maybe_skip_tls_get_addr_call(const Relocate_info<size, big_endian> *relinfo,
                                            unsigned int r_type, const Symbol *gsym) {
    const bool is_call = is_tls_get_addr_call(r_type, gsym);
    const Tls_get_addr last = tls_state_;
    tls_state_ = NOT_EXPECTED;
    if (is_call) return last == NOT_EXPECTED ? NOT_EXPECTED : last;
    if (last != NOT_EXPECTED)
      mandrel_error_at_location(marker_relinfo_, marker_relnum_, marker_offset_,
                                "missing expected __tls_get_addr call");
    (void)relinfo;
    return NORMAL;
  }
  void expect_tls_get_addr_call(const Relocate_info<size, big_endian> *relinfo, size_t relnum,
                                off_t r_offset) {
    tls_state_ = EXPECTED;
    marker_relinfo_ = relinfo;
    marker_relnum_ = relnum;
    marker_offset_ = r_offset;
  }

  // The stub table of the section being relocated (its group's, else the
  // first), found once per section.
  const Stub_table<size, big_endian> *stubs_of(const Relocate_info<size, big_endian> *relinfo,
                                               const Target_type *target) {
    if (relinfo != stubs_relinfo_ || relinfo->data_shndx != stubs_shndx_) {
      stubs_relinfo_ = relinfo;
      stubs_shndx_ = relinfo->data_shndx;
      stubs_ = static_cast<Powerpc_relobj<size, big_endian> *>(relinfo->object)
                   ->stub_table(relinfo->data_shndx);
      if (stubs_ == nullptr && !target->stub_tables().empty())
        stubs_ = target->stub_tables().front();
    }
    return stubs_;
  }

  Tls_get_addr tls_state_ = NOT_EXPECTED;
  bool have_toc_pointer_ = false;
  Address toc_pointer_ = 0;
  const Relocate_info<size, big_endian> *stubs_relinfo_ = nullptr;
  unsigned int stubs_shndx_ = 0;
  const Stub_table<size, big_endian> *stubs_ = nullptr;
  const Relocate_info<size, big_endian> *marker_relinfo_ = nullptr;
  size_t marker_relnum_ = 0;
  off_t marker_offset_ = 0;
};

template <int size, bool big_endian>
bool Target_powerpc<size, big_endian>::Relocate::relocate(
    const Relocate_info<size, big_endian> *relinfo, unsigned int, Target_type *target,
    Output_section *os, size_t relnum, const unsigned char *preloc,
    const Sized_symbol<size> *gsym, const Symbol_value<size> *psymval, unsigned char *view,
    Address address, section_size_type view_size) {
  using namespace ppc_insn;
  typedef typename Reloc::Overflow_check Check;
  typedef vadeda::Swap_unaligned<32, big_endian> Insn;
  Sized_relobj_file<size, big_endian> *object = relinfo->object;
  Powerpc_relobj<size, big_endian> *ppc_object =
      static_cast<Powerpc_relobj<size, big_endian> *>(object);
  unsigned int r_type = Classify_reloc::get_r_type(preloc);
  const unsigned int r_sym = Classify_reloc::get_r_sym(preloc);
  const Address r_offset = Classify_reloc::get_r_offset(preloc);
  const Address r_addend = static_cast<Address>(Classify_reloc::get_r_addend(preloc));

  switch (maybe_skip_tls_get_addr_call(relinfo, r_type, gsym)) {
    case SKIP:
      // The call was rewritten with its marker: nothing of it is left.
      return false;
    case NOT_EXPECTED:
      mandrel_error_at_location(relinfo, relnum, r_offset,
                                "__tls_get_addr call lacks marker reloc");
      break;
    default:
      break;
  }
  if (view == nullptr) return true;
  bool local_is_ordinary = false;
  const unsigned int local_shndx =
      gsym == nullptr ? psymval->input_shndx(&local_is_ordinary) : 0;
  const bool branch_to_unloaded = gsym == nullptr && max_branch_delta(r_type) != 0 &&
                                  is_unloaded_section(object, local_shndx, local_is_ordinary);
  // The scan has reported these in every allocated section.
  if ((is_unsupported_reloc(r_type, gsym != nullptr) || is_branch_to_tls(r_type, gsym) ||
       branch_to_unloaded) &&
      relinfo->data_shdr != nullptr &&
      (vadeda::Shdr<size, big_endian>(relinfo->data_shdr).get_sh_flags() & vadeda::SHF_ALLOC) != 0)
    return true;
  // A distance the scan refused: its message said all there is.
  if ((is_toc16_reloc<size>(r_type) || is_pc_address_reloc<size>(r_type)) &&
      weak_undefined_distance_was_refused(relinfo, gsym, pc_address_holds_address<size>(r_type)))
    return true;

  // Whether the instruction around a 16-bit field, or the word at an
  // offset from the relocation, lies inside the section.
  auto word_inside = [&](int64_t delta) {
    const int64_t at = static_cast<int64_t>(r_offset) + delta;
    return at >= 0 && at + 4 <= static_cast<int64_t>(view_size);
  };
  auto bad_offset = [&] {
    mandrel_error_at_location(relinfo, relnum, r_offset, "reloc has bad offset %zu",
                              static_cast<size_t>(r_offset));
    return true;
  };
  const section_size_type fsize = reloc_field_size<size>(r_type);
  const bool exec = relinfo->data_shdr != nullptr &&
                    (vadeda::Shdr<size, big_endian>(relinfo->data_shdr).get_sh_flags() &
                     vadeda::SHF_EXECINSTR) != 0;
  // A halfword of an address in data has no instruction around it: only
  // the field itself must lie in the section, and nothing reads beyond.
  // In code too, a halfword that no aligned instruction word of the
  // section can hold is data (a .short at either end of the section).
  const int64_t insn_at = static_cast<int64_t>(r_offset) - d_offset;
  const bool data_half = is_address_half<size>(r_type) &&
                         (!exec || (insn_at & 3) != 0 || !word_inside(-d_offset));
  if (fsize == 2 && (r_offset > view_size || view_size - r_offset < 2)) return bad_offset();
  if (fsize == 2 && !data_half && !word_inside(-d_offset)) return bad_offset();
  unsigned char *const insn_view = fsize == 2 ? view - d_offset : view;

  // Only the TLS rewrites ask whether the value is final.
  auto final_known = [&] {
    return gsym == nullptr ? !parameters->options().shared() : gsym->final_value_is_known();
  };
  Address value = 0;
  bool has_stub_value = false;
  // Calls through the PLT or the IFUNC table go through their stubs.
  const Stub_table<size, big_endian> *stubs = stubs_of(relinfo, target);
  if (is_branch_reloc(r_type) && target->plt_stub_needed(gsym, object, r_sym, r_type)) {
    const Address off = stubs == nullptr ? invalid_address
                                         : stubs->find_plt_call_entry(object, gsym, r_sym, r_type,
                                                                      r_addend);
    if (off != invalid_address) {
      value = stubs->stub_address() + off;
      has_stub_value = true;
    } else if ((os->flags() & vadeda::SHF_ALLOC) != 0) {
      mandrel_unreachable();
    }
  }

  // Only the types that read a GOT entry or the TOC base need the GOT: a
  // static program's thread-local data, and the debugging information
  // about it, may have none.  A thread-local GOT access that the link
  // rewrites to a thread pointer offset needs none either.
  const bool tls_got_access =
      r_type >= R_POWERPC_GOT_TLSGD16 && r_type <= R_POWERPC_GOT_DTPREL16_HA;
  Output_data_got_powerpc<size, big_endian> *const got =
      tls_got_access                          ? target->got_section_if_made()
      : Target_type::reloc_uses_got(r_type) ? target->got_section()
                                              : nullptr;
  // A GOT entry as the code addresses it, from the TOC base.
  auto got_value = [got](Address off) {
    mandrel_assert(got != nullptr);
    return off - got->got_base_offset();
  };
  auto got_entry = [got_value, gsym, object, r_sym](unsigned int got_type) {
    return got_value(gsym != nullptr ? gsym->got_offset(got_type)
                                     : object->local_got_offset(r_sym, got_type));
  };
  const unsigned int tp_reg = size == 64 ? 13 : 2;
  const uint32_t addis_tp = size == 64 ? addis_0_13 : addis_0_2;

  if (is_got_reloc<size>(r_type)) {
    value = got_entry(GOT_TYPE_STANDARD);
  } else if (size == 64 && r_type == R_PPC64_TOC) {
    value = toc_pointer_of(target);
  } else if ((r_type == R_POWERPC_REL24 || r_type == R_PPC_PLTREL24) && has_stub_value) {
    if (size == 64) {
      // The call returns through the stub's saved TOC pointer.
      bool restored = false;
      if (word_inside(4) && (Insn::readval(view) & 1) != 0) {
        const uint32_t next = Insn::readval(view + 4);
        if (next == nop || next == cror_15_15_15 || next == cror_31_31_31) {
          Insn::writeval(view + 4, ld_2_1 + target->stk_toc());
          restored = true;
        }
      }
      if (!restored && !(gsym != nullptr && std::strcmp(gsym->name(), "__libc_start_main") == 0)) {
        bool same_section = false;
        if (gsym != nullptr && gsym->source() == Symbol::FROM_OBJECT && gsym->object() == object) {
          bool is_ordinary;
          same_section = gsym->shndx(&is_ordinary) == relinfo->data_shndx && is_ordinary;
        }
        if (!same_section)
          mandrel_error_at_location(relinfo, relnum, r_offset,
                                    "call lacks nop, can't restore toc; recompile with -fPIC");
      }
    }
  } else if (reloc_is<size>(r_type, RK_TLS_REWRITE)) {
    if (r_type >= R_POWERPC_GOT_TLSGD16 && r_type <= R_POWERPC_GOT_TLSGD16_HA) {
      const unsigned int form = tls_got_form(r_type, R_POWERPC_GOT_TLSGD16);
      const tls::Tls_optimization gd = optimize_tls_gd(final_known());
      if (gd == tls::TLSOPT_NONE) {
        value = got_entry(GOT_TYPE_TLSGD);
      } else if (gd == tls::TLSOPT_TO_IE) {
        value = got_entry(GOT_TYPE_TPREL);
        if (form <= 1) {
          const uint32_t insn = Insn::readval(insn_view);
          Insn::writeval(insn_view, (insn & 0x03ff0000) | (size == 64 ? 58u << 26 : 32u << 26));
        }
        r_type += 8;
      } else {
        if (form <= 1) {
          const uint32_t insn = Insn::readval(insn_view);
          Insn::writeval(insn_view, (insn & 0x03e00000) | addis_tp);
          r_type = R_POWERPC_TPREL16_HA;
          value = psymval->value(object, r_addend);
        } else {
          Insn::writeval(insn_view, nop);
          return true;
        }
      }
    } else if (r_type >= R_POWERPC_GOT_TLSLD16 && r_type <= R_POWERPC_GOT_TLSLD16_HA) {
      const unsigned int form = tls_got_form(r_type, R_POWERPC_GOT_TLSLD16);
      if (optimize_tls_ld() == tls::TLSOPT_NONE) {
        value = got_value(target->tlsld_got_offset());
      } else if (form <= 1) {
        const uint32_t insn = Insn::readval(insn_view);
        Insn::writeval(insn_view, (insn & 0x03e00000) | addis_tp);
        r_type = R_POWERPC_TPREL16_HA;
        value = dtp_offset;
      } else {
        Insn::writeval(insn_view, nop);
        return true;
      }
    } else if (r_type >= R_POWERPC_GOT_TPREL16 && r_type <= R_POWERPC_GOT_TPREL16_HA) {
      const unsigned int form = tls_got_form(r_type, R_POWERPC_GOT_TPREL16);
      if (optimize_tls_ie(final_known()) == tls::TLSOPT_NONE) {
        value = got_entry(GOT_TYPE_TPREL);
      } else if (form <= 1) {
        const uint32_t insn = Insn::readval(insn_view);
        Insn::writeval(insn_view, (insn & 0x03e00000) | addis_tp);
        r_type = R_POWERPC_TPREL16_HA;
        value = psymval->value(object, r_addend);
      } else {
        Insn::writeval(insn_view, nop);
        return true;
      }
    } else if ((size == 64 && (r_type == R_PPC64_TLSGD || r_type == R_PPC64_TLSLD)) ||
               (size == 32 && (r_type == R_PPC_TLSGD || r_type == R_PPC_TLSLD))) {
      expect_tls_get_addr_call(relinfo, relnum, static_cast<off_t>(r_offset));
      const bool is_gd = r_type == (size == 64 ? R_PPC64_TLSGD : R_PPC_TLSGD);
      const tls::Tls_optimization opt = is_gd ? optimize_tls_gd(final_known()) : optimize_tls_ld();
      if (opt == tls::TLSOPT_NONE) return true;
      tls_state_ = SKIP;
      if (opt == tls::TLSOPT_TO_IE) {
        Insn::writeval(view, size == 64 ? add_3_3_13 : add_3_3_2);
        return true;
      }
      Insn::writeval(view, addi_3_3);
      view += d_offset;
      r_type = R_POWERPC_TPREL16_LO;
      value = is_gd ? psymval->value(object, r_addend) : dtp_offset;
    } else if (r_type == R_POWERPC_TLS) {
      if (optimize_tls_ie(final_known()) != tls::TLSOPT_TO_LE) return true;
      const uint32_t insn = Insn::readval(view);
      const uint32_t rewritten = at_tls_transform(insn, tp_reg);
      if (rewritten == 0) {
        mandrel_error_at_location(relinfo, relnum, r_offset,
                                  "TLS relocation against invalid instruction");
        return true;
      }
      Insn::writeval(view, rewritten);
      view += d_offset;
      r_type = R_POWERPC_TPREL16_LO;
      value = psymval->value(object, r_addend);
    } else if (r_type >= R_POWERPC_GOT_DTPREL16 && r_type <= R_POWERPC_GOT_DTPREL16_HA) {
      value = got_entry(GOT_TYPE_DTPREL);
    }
  } else if (has_stub_value) {
    // The stub's address stands.
  } else if (gsym != nullptr && !is_branch_reloc(r_type) && gsym->needs_dynsym_value() &&
             gsym->is_from_dynobj() && gsym->has_plt_offset()) {
    // The address of a shared object's function in position-dependent
    // code: the stub that its dynamic symbol names too.
    value = static_cast<Address>(target->plt_address_for_global(gsym)) + r_addend;
    has_stub_value = true;
  } else if (size == 64 && gsym != nullptr && target->is_elfv2() &&
             (!parameters->options().output_is_position_independent() ||
              is_stub_ifunc(gsym)) &&
             target->glink_section() != nullptr &&
             target->glink_section()->find_global_entry(gsym) != invalid_address &&
             target->plt_stub_needed(gsym, object, r_sym, r_type)) {
    // Position-dependent code takes the function's address (and any code
    // an IFUNC's): its global entry stub.
    value = target->glink_section()->global_entry_address() +
            target->glink_section()->find_global_entry(gsym);
    has_stub_value = true;
  } else if (!is_branch_reloc(r_type) &&
             ifunc_address_is_stub<size>(target->is_elfv2(), gsym == nullptr) &&
             (gsym != nullptr ? size == 32 && is_stub_ifunc(gsym) && gsym->has_plt_offset()
                              : psymval->is_ifunc_symbol() && object->local_has_plt_offset(r_sym))) {
    // An IFUNC's address that its call stub stands for.
    value = static_cast<Address>(gsym != nullptr ? target->plt_address_for_global(gsym)
                                                 : target->plt_address_for_local(object, r_sym));
    has_stub_value = true;
  } else {
    value = psymval->value(object, r_type == R_PPC_PLTREL24 && size == 32 ? 0 : r_addend);
    if (size == 64 && is_branch_reloc(r_type)) {
      if (target->is_elfv2()) {
        if (gsym != nullptr)
          value += ppc64_local_entry_offset(static_cast<unsigned char>(gsym->nonvis() << 2));
        else
          value += ppc_object->ppc64_local_entry_offset(r_sym);
      } else {
        unsigned int dest_shndx;
        target->symval_for_branch(relinfo->symtab, static_cast<const Sized_symbol<size> *>(gsym),
                                  object, &value, &dest_shndx);
      }
    }
    // A branch that does not reach goes through its group's long-branch
    // stub.
    const Address max = static_cast<Address>(max_branch_delta(r_type));
    if (max != 0 && static_cast<Address>(value - address + max) >= 2 * max && stubs != nullptr) {
      const Address off = stubs->find_long_branch_entry(object, value);
      if (off != invalid_address) {
        value = stubs->stub_address() + stubs->plt_size() + off;
        has_stub_value = true;
      }
    }
  }

  // Adjustments by the final type.
  switch (r_type) {
    case R_POWERPC_REL24:
    case R_POWERPC_REL14:
    case R_POWERPC_REL14_BRTAKEN:
    case R_POWERPC_REL14_BRNTAKEN:
    case R_PPC_PLTREL24:
    case R_PPC_LOCAL24PC:
    case R_POWERPC_REL32:
    case R_PPC64_REL64:
    case R_POWERPC_REL16:
    case R_POWERPC_REL16_LO:
    case R_POWERPC_REL16_HI:
    case R_POWERPC_REL16_HA:
    case R_POWERPC_REL16DX_HA:
      value -= address;
      break;
    case R_POWERPC_SECTOFF:
    case R_POWERPC_SECTOFF_LO:
    case R_POWERPC_SECTOFF_HI:
    case R_POWERPC_SECTOFF_HA:
    case R_PPC64_SECTOFF_DS:
    case R_PPC64_SECTOFF_LO_DS:
      if (os != nullptr) value -= static_cast<Address>(os->address());
      break;
    case R_POWERPC_TPREL16:
    case R_POWERPC_TPREL16_LO:
    case R_POWERPC_TPREL16_HI:
    case R_POWERPC_TPREL16_HA:
    case R_POWERPC_TPREL:
      value -= tp_offset;
      break;
    case R_POWERPC_DTPREL16:
    case R_POWERPC_DTPREL16_LO:
    case R_POWERPC_DTPREL16_HI:
    case R_POWERPC_DTPREL16_HA:
    case R_POWERPC_DTPREL:
      value -= dtp_offset;
      break;
    default:
      if (is_toc16_reloc<size>(r_type)) {
        value -= toc_pointer_of(target);
      } else if (size == 64) {
        if ((r_type >= R_PPC64_TPREL16_DS && r_type <= R_PPC64_TPREL16_HIGHESTA) ||
            r_type == R_PPC64_TPREL16_HIGH || r_type == R_PPC64_TPREL16_HIGHA)
          value -= tp_offset;
        else if ((r_type >= R_PPC64_DTPREL16_DS && r_type <= R_PPC64_DTPREL16_HIGHESTA) ||
                 r_type == R_PPC64_DTPREL16_HIGH || r_type == R_PPC64_DTPREL16_HIGHA)
          value -= dtp_offset;
        else if (r_type == R_PPC64_ADDR64_LOCAL)
          value += gsym != nullptr
                       ? ppc64_local_entry_offset(static_cast<unsigned char>(gsym->nonvis() << 2))
                       : ppc_object->ppc64_local_entry_offset(r_sym);
      } else if (size == 32 && (r_type >= 97 && r_type <= 100)) {
        // The 64-bit TPREL HIGHER forms have no 32-bit meaning.
      }
      break;
  }

  // A position-dependent ELFv2 program's global entry computes its TOC
  // pointer from the entry address in r12: lis and addi of .TOC. itself
  // do it without r12.  The rewrite would leave kept relocations behind.
  if (size == 64 && r_type == R_POWERPC_REL16_LO && relnum > 0 && target->is_elfv2() &&
      !parameters->options().output_is_position_independent() &&
      !parameters->options().emit_relocs() && !parameters->options().relocatable() &&
      r_addend == static_cast<Address>(d_offset + 4) && gsym != nullptr &&
      std::strcmp(gsym->name(), ".TOC.") == 0 && word_inside(-d_offset - 4)) {
    const unsigned char *prev = preloc - Classify_reloc::reloc_size;
    const Address toc = value + address - r_addend;
    const uint32_t high = Insn::readval(view - d_offset - 4);
    const uint32_t low = Insn::readval(view - d_offset);
    if (Classify_reloc::get_r_sym(prev) == r_sym &&
        Classify_reloc::get_r_type(prev) == R_POWERPC_REL16_HA &&
        Classify_reloc::get_r_offset(prev) + 4 == r_offset &&
        static_cast<Address>(Classify_reloc::get_r_addend(prev)) + 4 == r_addend &&
        (high >> 16) == (addis_2_12 >> 16) && (low >> 16) == (addi_2_2 >> 16) &&
        static_cast<uint64_t>(toc) + 0x80008000ULL <= 0xffffffffULL) {
      Insn::writeval(view - d_offset - 4, lis_2 | (((toc + 0x8000) >> 16) & 0xffff));
      Insn::writeval(view - d_offset, addi_2_2 | (toc & 0xffff));
      return true;
    }
  }

  // Branch prediction hints of the 2.x encoding.
  if (r_type == R_POWERPC_ADDR14_BRTAKEN || r_type == R_POWERPC_REL14_BRTAKEN ||
      r_type == R_POWERPC_ADDR14_BRNTAKEN || r_type == R_POWERPC_REL14_BRNTAKEN) {
    uint32_t insn = Insn::readval(view);
    const uint32_t original = insn;
    if (r_type == R_POWERPC_ADDR14_BRTAKEN || r_type == R_POWERPC_REL14_BRTAKEN)
      insn |= 0x00200000;
    else
      insn &= ~0x00200000u;
    if ((insn & 0x02800000) == 0x00800000)
      insn |= 0x00400000;
    else if ((insn & 0x02800000) == 0x02000000)
      insn |= 0x01000000;
    else
      insn = original;
    Insn::writeval(view, insn);
  }

  // Dropping the addis of a TOC access whose offset fits 16 bits.
  if (size == 64 && parameters->options().toc_optimize() && !parameters->options().emit_relocs()) {
    const bool high = reloc_is<size>(r_type, RK_TOC_HIGH);
    const bool low = reloc_is<size>(r_type, RK_TOC_LOW);
    const bool fits = static_cast<Address>(value + 0x8000) < 0x10000;
    if (high || low) {
      const uint32_t insn = Insn::readval(view - d_offset);
      if (high && (insn & 0xfc1f0000) != 0x3c020000) {
        mandrel_error_at_location(relinfo, relnum, r_offset,
                                  "toc optimization is not supported for %#08x instruction", insn);
      } else if (low && !ok_lo_toc_insn(insn)) {
        mandrel_error_at_location(relinfo, relnum, r_offset,
                                  "toc optimization is not supported for %#08x instruction", insn);
      } else if (fits && high) {
        Insn::writeval(view - d_offset, nop);
        return true;
      } else if (fits) {
        if ((insn >> 26) == 12)
          Insn::writeval(view - d_offset, (insn & ~0xfc1f0000u) | 0x38020000);
        else
          Insn::writeval(view - d_offset, (insn & ~0x001f0000u) | 0x00020000);
      }
    }
  }

  // The overflow check.
  Check check = Reloc::CHECK_NONE;
  // The instruction around a 16-bit field (nothing writes it from here
  // until the field is inserted).
  auto read_insn = [view] { return Insn::readval(view - d_offset); };
  switch (r_type) {
    case R_POWERPC_ADDR32:
    case R_POWERPC_UADDR32:
      check = size == 64 ? Reloc::CHECK_BITFIELD : Reloc::CHECK_NONE;
      break;
    case R_POWERPC_UADDR16:
      check = Reloc::CHECK_BITFIELD;
      break;
    case R_POWERPC_ADDR16:
      check = exec ? Reloc::CHECK_LOW_INSN : Reloc::CHECK_BITFIELD;
      break;
    case R_POWERPC_ADDR24:
    case R_POWERPC_ADDR14:
    case R_POWERPC_ADDR14_BRTAKEN:
    case R_POWERPC_ADDR14_BRNTAKEN:
    case R_POWERPC_REL24:
    case R_POWERPC_REL14:
    case R_POWERPC_REL14_BRTAKEN:
    case R_POWERPC_REL14_BRNTAKEN:
    case R_PPC_PLTREL24:
    case R_PPC_LOCAL24PC:
      check = Reloc::CHECK_SIGNED;
      break;
    case R_POWERPC_REL32:
    case R_POWERPC_REL16DX_HA:
      check = size == 64 ? Reloc::CHECK_SIGNED : Reloc::CHECK_NONE;
      break;
    case R_POWERPC_REL16:
    case R_POWERPC_GOT16:
    case R_POWERPC_SECTOFF:
    case R_POWERPC_TPREL16:
    case R_POWERPC_DTPREL16:
    case R_POWERPC_GOT_TLSGD16:
    case R_POWERPC_GOT_TLSLD16:
    case R_POWERPC_GOT_TPREL16:
    case R_POWERPC_GOT_DTPREL16:
      check = Reloc::CHECK_LOW_INSN;
      break;
    default:
      if (size == 64 && r_type == R_PPC64_TOC16) check = Reloc::CHECK_LOW_INSN;
      if (size == 64 && (r_type == R_PPC64_ADDR16_DS || r_type == R_PPC64_GOT16_DS ||
                         r_type == R_PPC64_SECTOFF_DS || r_type == R_PPC64_TOC16_DS ||
                         r_type == R_PPC64_TPREL16_DS || r_type == R_PPC64_DTPREL16_DS))
        check = Reloc::CHECK_SIGNED;
      break;
  }
  if (check == Reloc::CHECK_LOW_INSN) {
    const uint32_t op = read_insn() & 0xfc000000;
    if (op == 0x28000000)
      check = Reloc::CHECK_BITFIELD;
    else if (op == (28u << 26) || op == (24u << 26) || op == (26u << 26))
      check = Reloc::CHECK_UNSIGNED;
    else
      check = Reloc::CHECK_SIGNED;
  }

  typename Reloc::Status status = Reloc::STATUS_OK;
  auto unsupported = [&] {
    mandrel_error_at_location(relinfo, relnum, r_offset, "unsupported reloc %u", r_type);
    return true;
  };
  switch (r_type) {
    case R_POWERPC_NONE:
    case R_POWERPC_TLS:
    case R_POWERPC_GNU_VTINHERIT:
    case R_POWERPC_GNU_VTENTRY:
      break;
    case R_PPC64_ADDR64:
    case R_PPC64_REL64:
    case R_PPC64_TOC:
    case R_PPC64_UADDR64:
      if (fsize != 8) return bad_offset();
      Reloc::addr64(view, value);
      break;
    case R_POWERPC_TPREL:
    case R_POWERPC_DTPREL:
      if (size == 64) Reloc::addr64(view, value);
      else status = Reloc::addr32(view, value, check);
      break;
    case R_POWERPC_ADDR32:
      status = Reloc::addr32(view, value, check);
      break;
    case R_POWERPC_REL32:
    case R_POWERPC_UADDR32:
      status = Reloc::addr32_u(view, value, check);
      break;
    case R_POWERPC_ADDR24:
    case R_POWERPC_REL24:
    case R_PPC_PLTREL24:
    case R_PPC_LOCAL24PC:
      status = Reloc::addr24(view, value, check);
      break;
    case R_POWERPC_UADDR16:
      status = Reloc::addr16_u(view, value, check);
      break;
    case R_POWERPC_ADDR16:
    case R_POWERPC_REL16:
    case R_POWERPC_GOT16:
    case R_POWERPC_SECTOFF:
    case R_POWERPC_TPREL16:
    case R_POWERPC_DTPREL16:
    case R_POWERPC_GOT_TLSGD16:
    case R_POWERPC_GOT_TLSLD16:
    case R_POWERPC_ADDR16_LO:
    case R_POWERPC_REL16_LO:
    case R_POWERPC_GOT16_LO:
    case R_POWERPC_SECTOFF_LO:
    case R_POWERPC_TPREL16_LO:
    case R_POWERPC_DTPREL16_LO:
    case R_POWERPC_GOT_TLSGD16_LO:
    case R_POWERPC_GOT_TLSLD16_LO:
    case R_PPC64_TOC16:
    case R_PPC64_TOC16_LO:
      if (size == 32 && (r_type == R_PPC64_TOC16 || r_type == R_PPC64_TOC16_LO)) return unsupported();
      status = size == 64 ? Reloc::addr16(view, value, check)
                          : addr16_by_form(view, value, check, data_half,
                                           data_half ? 0 : read_insn());
      break;
    case R_POWERPC_GOT_TPREL16:
    case R_POWERPC_GOT_TPREL16_LO:
    case R_POWERPC_GOT_DTPREL16:
    case R_POWERPC_GOT_DTPREL16_LO:
    case R_PPC64_ADDR16_DS:
    case R_PPC64_ADDR16_LO_DS:
    case R_PPC64_TOC16_DS:
    case R_PPC64_TOC16_LO_DS:
    case R_PPC64_GOT16_DS:
    case R_PPC64_GOT16_LO_DS:
    case R_PPC64_SECTOFF_DS:
    case R_PPC64_SECTOFF_LO_DS:
      if (size == 32 && (r_type == R_PPC64_TOC16_DS || r_type == R_PPC64_TOC16_LO_DS))
        return unsupported();
      status = addr16_by_form(view, value, check, data_half, data_half ? 0 : read_insn());
      break;
    case R_POWERPC_ADDR16_HI:
    case R_POWERPC_REL16_HI:
    case R_POWERPC_GOT16_HI:
    case R_POWERPC_SECTOFF_HI:
    case R_POWERPC_TPREL16_HI:
    case R_POWERPC_DTPREL16_HI:
    case R_POWERPC_GOT_TLSGD16_HI:
    case R_POWERPC_GOT_TLSLD16_HI:
    case R_POWERPC_GOT_TPREL16_HI:
    case R_POWERPC_GOT_DTPREL16_HI:
    case R_PPC64_TOC16_HI:
      if (size == 32 && r_type == R_PPC64_TOC16_HI) return unsupported();
      Reloc::addr16_hi(view, value);
      break;
    case R_POWERPC_ADDR16_HA:
    case R_POWERPC_REL16_HA:
    case R_POWERPC_GOT16_HA:
    case R_POWERPC_SECTOFF_HA:
    case R_POWERPC_TPREL16_HA:
    case R_POWERPC_DTPREL16_HA:
    case R_POWERPC_GOT_TLSGD16_HA:
    case R_POWERPC_GOT_TLSLD16_HA:
    case R_POWERPC_GOT_TPREL16_HA:
    case R_POWERPC_GOT_DTPREL16_HA:
    case R_PPC64_TOC16_HA:
      if (size == 32 && r_type == R_PPC64_TOC16_HA) return unsupported();
      Reloc::addr16_ha(view, value);
      break;
    case R_POWERPC_REL16DX_HA:
      status = Reloc::addr16dx_ha(view, value, check);
      break;
    case R_PPC64_ADDR16_HIGHER:
    case R_PPC64_TPREL16_HIGHER:
      Reloc::addr16_hi2(view, value);
      break;
    case R_PPC64_ADDR16_HIGHERA:
    case R_PPC64_TPREL16_HIGHERA:
      Reloc::addr16_ha2(view, value);
      break;
    case R_PPC64_ADDR16_HIGHEST:
    case R_PPC64_TPREL16_HIGHEST:
      Reloc::addr16_hi3(view, value);
      break;
    case R_PPC64_ADDR16_HIGHESTA:
    case R_PPC64_TPREL16_HIGHESTA:
      Reloc::addr16_ha3(view, value);
      break;
    case R_POWERPC_ADDR14:
    case R_POWERPC_ADDR14_BRTAKEN:
    case R_POWERPC_ADDR14_BRNTAKEN:
    case R_POWERPC_REL14:
    case R_POWERPC_REL14_BRTAKEN:
    case R_POWERPC_REL14_BRNTAKEN:
      status = Reloc::addr14(view, value, check);
      break;
    default:
      if (is_dynamic_only(r_type)) {
        mandrel_error_at_location(relinfo, relnum, r_offset, "unexpected reloc %u in object file",
                                  r_type);
        return true;
      }
      if (size == 64) {
        switch (r_type) {
          case R_PPC64_TLSGD:
          case R_PPC64_TLSLD:
          case R_PPC64_TOCSAVE:
            return true;
          case R_PPC64_ENTRY: {
            // ld r2,d(r12); add r2,r2,r12 at a global entry: the TOC
            // pointer from lis/addi where its address fits 32 bits, else
            // from r12 in two instructions where the distance does.
            if (!word_inside(4)) return bad_offset();
            const uint32_t first = Insn::readval(view), second = Insn::readval(view + 4);
            if ((first & 0xffff0003) != ld_2_12 || second != add_2_2_12) return true;
            Address toc = target->toc_pointer();
            uint32_t base = lis_2;
            if (static_cast<uint64_t>(toc) + 0x80008000ULL > 0xffffffffULL ||
                parameters->options().output_is_position_independent()) {
              toc -= address;
              base = addis_2_12;
              if (static_cast<uint64_t>(toc) + 0x80008000ULL > 0xffffffffULL) return true;
            }
            Insn::writeval(view, base | (((toc + 0x8000) >> 16) & 0xffff));
            Insn::writeval(view + 4, addi_2_2 | (toc & 0xffff));
            return true;
          }
          case R_PPC64_ADDR64_LOCAL:
            Reloc::addr64(view, value);
            return true;
          case R_PPC64_DTPREL16_DS:
          case R_PPC64_DTPREL16_LO_DS:
          case R_PPC64_TPREL16_DS:
          case R_PPC64_TPREL16_LO_DS:
            status = addr16_by_form(view, value, check, data_half, data_half ? 0 : read_insn());
            break;
          case R_PPC64_ADDR16_HIGH:
          case R_PPC64_TPREL16_HIGH:
          case R_PPC64_DTPREL16_HIGH:
            Reloc::addr16_hi(view, value);
            break;
          case R_PPC64_ADDR16_HIGHA:
          case R_PPC64_TPREL16_HIGHA:
          case R_PPC64_DTPREL16_HIGHA:
            Reloc::addr16_ha(view, value);
            break;
          case R_PPC64_DTPREL16_HIGHER:
            Reloc::addr16_hi2(view, value);
            break;
          case R_PPC64_DTPREL16_HIGHERA:
            Reloc::addr16_ha2(view, value);
            break;
          case R_PPC64_DTPREL16_HIGHEST:
            Reloc::addr16_hi3(view, value);
            break;
          case R_PPC64_DTPREL16_HIGHESTA:
            Reloc::addr16_ha3(view, value);
            break;
          default:
            return unsupported();
        }
        break;
      }
      if (r_type == R_PPC_TLSGD || r_type == R_PPC_TLSLD) return true;
      return unsupported();
  }
  // In 64-bit output the adjusted high half of a TOC, GOT or PC-relative
  // pair is the top of a 32-bit sum: a value beyond it would wrap, and
  // the code reach 4 GiB away from its target.
  if (size == 64 && status == Reloc::STATUS_OK &&
      (reloc_is<size>(r_type, RK_TOC_HIGH) || r_type == R_POWERPC_REL16_HA) &&
      Reloc::template has_overflow_signed<32>(value + 0x8000))
    status = Reloc::STATUS_OVERFLOW;
  if (status == Reloc::STATUS_OVERFLOW &&
      (has_stub_value || gsym == nullptr || !gsym->is_undefined() || !is_branch_reloc(r_type))) {
    // Branches and PC-relative words hold a distance from the place (to
    // the stub where one stands in), the others a value.
    const bool pc_relative = is_pc_address_reloc<size>(r_type) || r_type == R_POWERPC_REL24 ||
                             r_type == R_POWERPC_REL14 || r_type == R_POWERPC_REL14_BRTAKEN ||
                             r_type == R_POWERPC_REL14_BRNTAKEN || r_type == R_PPC_PLTREL24 ||
                             r_type == R_PPC_LOCAL24PC;
    report_reloc_overflow<Target_type>(
        relinfo, relnum, r_offset, r_type, gsym, r_sym,
        pc_relative ? Reloc_overflow_value::of_distance(static_cast<uint64_t>(value))
                    : Reloc_overflow_value::of_value(static_cast<uint64_t>(value)));
    if (has_stub_value) mandrel_info("try relinking with a smaller --stub-group-size");
  }
  (void)max_branch_delta;
  return true;
}

// The references into discarded copies that the bookkeeping sections hold
// resolve to 0 without a warning.
struct Powerpc_comdat_behavior_32 {
  static Comdat_behavior get(const char *name) {
    const Comdat_behavior b = Default_comdat_behavior::get(name);
    if (b == CB_WARNING && (std::strcmp(name, ".fixup") == 0 || std::strcmp(name, ".got2") == 0))
      return CB_IGNORE;
    return b;
  }
};
struct Powerpc_comdat_behavior_64 {
  static Comdat_behavior get(const char *name) {
    const Comdat_behavior b = Default_comdat_behavior::get(name);
    if (b == CB_WARNING && (std::strcmp(name, ".opd") == 0 || std::strcmp(name, ".toc") == 0 ||
                            std::strcmp(name, ".toc1") == 0))
      return CB_IGNORE;
    return b;
  }
};

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::relocate_section(
    const Relocate_info<size, big_endian> *relinfo, unsigned int sh_type,
    const unsigned char *prelocs, size_t reloc_count, Output_section *output_section,
    bool needs_special_offset_handling, unsigned char *view, Address address,
    section_size_type view_size, const Reloc_symbol_changes *reloc_symbol_changes) {
  mandrel_assert(sh_type == vadeda::SHT_RELA);
  typedef std::conditional_t<size == 64, Powerpc_comdat_behavior_64, Powerpc_comdat_behavior_32>
      Comdat;
  mandrel::relocate_section<size, big_endian, Target_powerpc, Relocate, Comdat, Classify_reloc>(
      relinfo, this, prelocs, reloc_count, output_section, needs_special_offset_handling, view,
      address, view_size, reloc_symbol_changes);
}

// Relocatable and emitted relocations keep the RELA records, moved to
// their output sections and symbols.
template <int size, bool big_endian, typename Strategy>
void scan_kept_relocs(Symbol_table *symtab, Layout *layout,
                      Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
                      unsigned int sh_type, const unsigned char *prelocs, size_t reloc_count,
                      Output_section *output_section, bool needs_special_offset_handling,
                      size_t local_symbol_count, const unsigned char *plocal_symbols,
                      Relocatable_relocs *rr) {
  typedef Default_classify_reloc<vadeda::SHT_RELA, size, big_endian> Classify;
  if (sh_type == vadeda::SHT_REL) {
    object->error("unsupported REL reloc section");
    return;
  }
  mandrel::scan_relocatable_relocs<size, big_endian, Strategy, Classify>(
      symtab, layout, object, data_shndx, prelocs, reloc_count, output_section,
      needs_special_offset_handling, local_symbol_count, plocal_symbols, rr);
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::scan_relocatable_relocs(
    Symbol_table *symtab, Layout *layout, Sized_relobj_file<size, big_endian> *object,
    unsigned int data_shndx, unsigned int sh_type, const unsigned char *prelocs,
    size_t reloc_count, Output_section *output_section, bool needs_special_offset_handling,
    size_t local_symbol_count, const unsigned char *plocal_symbols, Relocatable_relocs *rr) {
  scan_kept_relocs<size, big_endian, Default_scan_relocatable_relocs<Classify_reloc>>(
      symtab, layout, object, data_shndx, sh_type, prelocs, reloc_count, output_section,
      needs_special_offset_handling, local_symbol_count, plocal_symbols, rr);
}

template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::emit_relocs_scan(
    Symbol_table *symtab, Layout *layout, Sized_relobj_file<size, big_endian> *object,
    unsigned int data_shndx, unsigned int sh_type, const unsigned char *prelocs,
    size_t reloc_count, Output_section *output_section, bool needs_special_offset_handling,
    size_t local_symbol_count, const unsigned char *plocal_symbols, Relocatable_relocs *rr) {
  scan_kept_relocs<size, big_endian, Default_emit_relocs_strategy<Classify_reloc>>(
      symtab, layout, object, data_shndx, sh_type, prelocs, reloc_count, output_section,
      needs_special_offset_handling, local_symbol_count, plocal_symbols, rr);
  // A rewritten local-dynamic sequence refers to the TLS segment's first
  // section, which then needs a symbol: any thread-local section may come
  // first, whatever its name.
  if (parameters->options().shared()) return;
  for (size_t i = 0; i < reloc_count; ++i) {
    const unsigned int r_type =
        Classify_reloc::get_r_type(prelocs + i * Classify_reloc::reloc_size);
    if ((r_type >= R_POWERPC_GOT_TLSLD16 && r_type <= R_POWERPC_GOT_TLSLD16_LO) ||
        r_type == (size == 64 ? R_PPC64_TLSLD : R_PPC_TLSLD)) {
      for (Output_section *os : layout->section_list())
        if ((os->flags() & vadeda::SHF_TLS) != 0) os->set_needs_symtab_index();
      break;
    }
  }
}

// The kept relocations of one section: written by the generic writer,
// then, under --emit-relocs, those of rewritten TLS sequences are made to
// describe the code as it now is, and under -r a 32-bit PLTREL24 through
// the object's .got2 has that section's place added to its addend.
template <int size, bool big_endian>
void Target_powerpc<size, big_endian>::relocate_relocs(
    const Relocate_info<size, big_endian> *relinfo, unsigned int, const unsigned char *prelocs,
    size_t reloc_count, Output_section *output_section, Offset offset_in_output_section,
    unsigned char *view, Address view_address, section_size_type view_size,
    unsigned char *reloc_view, section_size_type reloc_view_size) {
  mandrel::relocate_relocs<size, big_endian, Classify_reloc>(
      relinfo, prelocs, reloc_count, output_section, offset_in_output_section, view, view_address,
      view_size, reloc_view, reloc_view_size);
  const bool relocatable = parameters->options().relocatable();
  const bool shared = parameters->options().shared();
  Sized_relobj_file<size, big_endian> *object = relinfo->object;
  const unsigned int local_count = object->local_symbol_count();
  Address got2 = 0;
  bool have_got2 = false;
  if (size == 32 && relocatable) {
    const unsigned int shndx =
        static_cast<Powerpc_relobj<size, big_endian> *>(object)->got2_shndx();
    if (shndx != 0) {
      const Address off = object->get_output_section_offset(shndx);
      if (off == static_cast<Address>(invalid_address))
        object->error(".got2 has no fixed place in its output section");
      else
        got2 = off, have_got2 = true;
    }
  }
  unsigned int tls_symndx = 0;
  auto tls_segment_symbol = [&]() -> unsigned int {
    if (tls_symndx == 0) {
      const Output_segment *tls = relinfo->layout->tls_segment();
      const Output_section *first = tls != nullptr ? tls->first_section() : nullptr;
      if (first == nullptr || !first->needs_symtab_index()) {
        object->error("local-dynamic TLS relocation in a link with no TLS segment");
        return 0;
      }
      tls_symndx = first->symtab_index();
    }
    return tls_symndx;
  };
  const Relocatable_relocs *rr = relinfo->rr;
  unsigned char *out = reloc_view;
  bool zap_next = false;
  typedef vadeda::Swap_unaligned<size, big_endian> Word;
  for (size_t i = 0; i < reloc_count; ++i, prelocs += Classify_reloc::reloc_size) {
    if (rr->strategy(i) == Relocatable_relocs::RELOC_DISCARD) continue;
    unsigned char *const rec = out;
    out += Classify_reloc::reloc_size;
    const unsigned int r_type = Classify_reloc::get_r_type(prelocs);
    const unsigned int r_sym = Classify_reloc::get_r_sym(prelocs);
    unsigned int symndx = static_cast<unsigned int>(
        vadeda::elf_r_sym<size>(Word::readval(rec + size / 8)));
    Address offset = Word::readval(rec);
    Address addend = Word::readval(rec + size / 4);
    unsigned int type = r_type;
    if (relocatable) {
      if (size == 32 && r_type == R_PPC_PLTREL24 && r_sym >= local_count && have_got2 &&
          static_cast<int64_t>(static_cast<Addend>(addend)) >= 32768)
        Word::writeval(rec + size / 4, addend + got2);
      continue;
    }
    if (zap_next) {
      type = R_POWERPC_NONE;
      zap_next = false;
    } else if (!shared) {
      const Symbol *gsym = r_sym >= local_count ? object->global_symbol(r_sym) : nullptr;
      const bool final = gsym == nullptr || gsym->final_value_is_known();
      const bool gd_marker = r_type == (size == 64 ? R_PPC64_TLSGD : R_PPC_TLSGD);
      const bool ld_marker = r_type == (size == 64 ? R_PPC64_TLSLD : R_PPC_TLSLD);
      if (r_type >= R_POWERPC_GOT_TLSGD16 && r_type <= R_POWERPC_GOT_TLSGD16_HA) {
        if (!final) {
          type = r_type + 8;
        } else if (r_type <= R_POWERPC_GOT_TLSGD16_LO) {
          type = R_POWERPC_TPREL16_HA;
        } else {
          type = R_POWERPC_NONE;
          offset -= d_offset;
        }
      } else if (r_type >= R_POWERPC_GOT_TLSLD16 && r_type <= R_POWERPC_GOT_TLSLD16_HA) {
        if (r_type <= R_POWERPC_GOT_TLSLD16_LO) {
          type = R_POWERPC_TPREL16_HA;
          symndx = tls_segment_symbol();
          addend = dtp_offset;
        } else {
          type = R_POWERPC_NONE;
          offset -= d_offset;
        }
      } else if (r_type >= R_POWERPC_GOT_TPREL16 && r_type <= R_POWERPC_GOT_TPREL16_HA && final) {
        if (r_type <= R_POWERPC_GOT_TPREL16_LO) {
          type = R_POWERPC_TPREL16_HA;
        } else {
          type = R_POWERPC_NONE;
          offset -= d_offset;
        }
      } else if (gd_marker) {
        type = final ? R_POWERPC_TPREL16_LO : R_POWERPC_NONE;
        if (final) offset += d_offset;
        zap_next = true;
      } else if (ld_marker) {
        type = R_POWERPC_TPREL16_LO;
        symndx = tls_segment_symbol();
        addend = dtp_offset;
        offset += d_offset;
        zap_next = true;
      } else if (r_type == R_POWERPC_TLS && final) {
        type = R_POWERPC_TPREL16_LO;
        offset += d_offset;
      }
    }
    Word::writeval(rec, offset);
    Word::writeval(rec + size / 8, vadeda::elf_r_info<size>(symndx, type));
    Word::writeval(rec + size / 4, addend);
  }
}

#define MANDREL_POWERPC_RELOC(size, big_endian)                                                 \
  template void Target_powerpc<size, big_endian>::scan_relocs(                                  \
      Symbol_table *, Layout *, Sized_relobj_file<size, big_endian> *, unsigned int,            \
      unsigned int, const unsigned char *, size_t, Output_section *, bool, size_t,              \
      const unsigned char *);                                                                   \
  template void Target_powerpc<size, big_endian>::relocate_section(                             \
      const Relocate_info<size, big_endian> *, unsigned int, const unsigned char *, size_t,     \
      Output_section *, bool, unsigned char *, Address, section_size_type,                      \
      const Reloc_symbol_changes *);                                                            \
  template void Target_powerpc<size, big_endian>::scan_relocatable_relocs(                      \
      Symbol_table *, Layout *, Sized_relobj_file<size, big_endian> *, unsigned int,            \
      unsigned int, const unsigned char *, size_t, Output_section *, bool, size_t,              \
      const unsigned char *, Relocatable_relocs *);                                             \
  template void Target_powerpc<size, big_endian>::emit_relocs_scan(                             \
      Symbol_table *, Layout *, Sized_relobj_file<size, big_endian> *, unsigned int,            \
      unsigned int, const unsigned char *, size_t, Output_section *, bool, size_t,              \
      const unsigned char *, Relocatable_relocs *);                                             \
  template void Target_powerpc<size, big_endian>::gc_process_relocs(                            \
      Symbol_table *, Layout *, Sized_relobj_file<size, big_endian> *, unsigned int,            \
      unsigned int, const unsigned char *, size_t, Output_section *, bool, size_t,              \
      const unsigned char *);                                                                   \
  template void Powerpc_relobj<size, big_endian>::process_gc_opd(Symbol_table *);               \
  template void Target_powerpc<size, big_endian>::do_gc_mark_symbol(Symbol_table *, Symbol *)   \
      const;                                                                                    \
  template bool Target_powerpc<size, big_endian>::plt_stub_needed(                              \
      const Symbol *, const Sized_relobj_file<size, big_endian> *, unsigned int, unsigned int)  \
      const;                                                                                    \
  template void Target_powerpc<size, big_endian>::relocate_relocs(                              \
      const Relocate_info<size, big_endian> *, unsigned int, const unsigned char *, size_t,     \
      Output_section *, Offset, unsigned char *, Address, section_size_type, unsigned char *,   \
      section_size_type);
MANDREL_POWERPC_RELOC(32, false)
MANDREL_POWERPC_RELOC(32, true)
MANDREL_POWERPC_RELOC(64, false)
MANDREL_POWERPC_RELOC(64, true)
#undef MANDREL_POWERPC_RELOC

}  // namespace mandrel
