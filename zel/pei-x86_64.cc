// The PE image back end for x86-64: PE32+ images, vector "pei-x86-64", and
// the printer of the function table and unwind information of those images.
#include <cinttypes>

#include "pei-backend.h"

namespace {

struct x86_64_pe_machine;
using backend = pei_backend<x86_64_pe_machine>;


struct x86_64_pe_machine {
  using width = pe32plus_width;
  static constexpr const char *name = "pei-x86-64";
  static constexpr unsigned magic = 0x8664;
  static constexpr unsigned other_pe_magic = 0x14c;
  static constexpr unsigned accepted_magics[] = {0x8664};
  static constexpr unsigned long machine = zel_mach_x86_64;
  static constexpr char leading_char = 0;
  static constexpr unsigned rva_type = 3;
  static constexpr unsigned max_nscns = 32768;
  static constexpr unsigned short extra_file_flags = 0;
  static constexpr bool (*print_pdata)(zel *, void *) = pex64_zel_print_pdata;
  static const reloc_howto_type howto_table[21];
  static constexpr coff_reloc_map_entry reloc_map[] = {
      {ZEL_RELOC_64, 1},         {ZEL_RELOC_32, 2},          {ZEL_RELOC_16, 16},
      {ZEL_RELOC_8, 15},         {ZEL_RELOC_64_PCREL, 14},   {ZEL_RELOC_32_PCREL, 4},
      {ZEL_RELOC_16_PCREL, 19},  {ZEL_RELOC_8_PCREL, 18},    {ZEL_RELOC_32_SECREL, 11},
      {ZEL_RELOC_RVA, 3},        {ZEL_RELOC_X86_64_32S, 17}};
  static constexpr coff_section_alignment_entry alignment_table[] = {
      {".bss", COFF_ENTIRE_NAME, COFF_ALIGNMENT_FIELD_EMPTY, COFF_ALIGNMENT_FIELD_EMPTY, 4},
      {".data", 5, COFF_ALIGNMENT_FIELD_EMPTY, COFF_ALIGNMENT_FIELD_EMPTY, 4},
      {".rdata", 6, COFF_ALIGNMENT_FIELD_EMPTY, COFF_ALIGNMENT_FIELD_EMPTY, 4},
      {".text", 5, COFF_ALIGNMENT_FIELD_EMPTY, COFF_ALIGNMENT_FIELD_EMPTY, 4},
      {".idata", 6, COFF_ALIGNMENT_FIELD_EMPTY, COFF_ALIGNMENT_FIELD_EMPTY, 2},
      {".pdata", COFF_ENTIRE_NAME, COFF_ALIGNMENT_FIELD_EMPTY, COFF_ALIGNMENT_FIELD_EMPTY, 2},
      {".debug", 6, COFF_ALIGNMENT_FIELD_EMPTY, COFF_ALIGNMENT_FIELD_EMPTY, 0},
      {".gnu.linkonce.wi.", 17, COFF_ALIGNMENT_FIELD_EMPTY, COFF_ALIGNMENT_FIELD_EMPTY, 0},
      {".stabstr", 8, 1, COFF_ALIGNMENT_FIELD_EMPTY, 0},
      {".stab", 5, 3, COFF_ALIGNMENT_FIELD_EMPTY, 2},
      {".ctors", COFF_ENTIRE_NAME, 3, COFF_ALIGNMENT_FIELD_EMPTY, 2},
      {".dtors", COFF_ENTIRE_NAME, 3, COFF_ALIGNMENT_FIELD_EMPTY, 2}};
  static constexpr jump_table jtab[] = {
      {0x8664, {0xff, 0x25, 0x00, 0x00, 0x00, 0x00, 0x90, 0x90}, 8, 2}, {0, {}, 0, 0}};
};

constexpr reloc_howto_type howto(unsigned type, int size, unsigned bits, bool pcrel,
                                 complain_overflow overflow, const char *name, zel_vma mask) {
  // Only the image-relative type leaves the field's place out of the sum.
  return coff_howto<backend>(type, size, bits, pcrel, overflow, name, mask, type != 3);
}
constexpr zel_vma all_ones = ~zel_vma{0};
constexpr auto empty_howto = coff_empty_howto;

}  // namespace

const reloc_howto_type x86_64_pe_machine::howto_table[21] = {
    empty_howto(0),
    howto(1, 4, 64, false, complain_overflow_bitfield, "R_X86_64_64", all_ones),
    howto(2, 2, 32, false, complain_overflow_bitfield, "R_X86_64_32", 0xffffffff),
    howto(3, 2, 32, false, complain_overflow_bitfield, "rva32", 0xffffffff),
    howto(4, 2, 32, true, complain_overflow_signed, "R_X86_64_PC32", 0xffffffff),
    howto(5, 2, 32, true, complain_overflow_signed, "DISP32+1", 0xffffffff),
    howto(6, 2, 32, true, complain_overflow_signed, "DISP32+2", 0xffffffff),
    howto(7, 2, 32, true, complain_overflow_signed, "DISP32+3", 0xffffffff),
    howto(8, 2, 32, true, complain_overflow_signed, "DISP32+4", 0xffffffff),
    howto(9, 2, 32, true, complain_overflow_signed, "DISP32+5", 0xffffffff),
    empty_howto(10),
    howto(11, 2, 32, false, complain_overflow_bitfield, "secrel32", 0xffffffff),
    empty_howto(12),
    empty_howto(13),
    howto(14, 4, 64, true, complain_overflow_signed, "R_X86_64_PC64", all_ones),
    howto(15, 0, 8, false, complain_overflow_bitfield, "R_X86_64_8", 0xff),
    howto(16, 1, 16, false, complain_overflow_bitfield, "R_X86_64_16", 0xffff),
    howto(17, 2, 32, false, complain_overflow_bitfield, "R_X86_64_32S", 0xffffffff),
    howto(18, 0, 8, true, complain_overflow_signed, "R_X86_64_PC8", 0xff),
    howto(19, 1, 16, true, complain_overflow_signed, "R_X86_64_PC16", 0xffff),
    howto(20, 2, 32, true, complain_overflow_signed, "R_X86_64_PC32", 0xffffffff),
};

const zel_target x86_64_pei_vec = backend::make_vector();

// ---------------------------------------------------------------------------
// Function table and unwind information.

namespace {

constexpr const char *pex_regs[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                      "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

struct pex64_runtime_function {
  zel_vma rva_BeginAddress;
  zel_vma rva_EndAddress;
  zel_vma rva_UnwindData;
};

void pex64_get_runtime_function(const zel_byte *data, pex64_runtime_function *rf) {
  rf->rva_BeginAddress = zel_getl32(data);
  rf->rva_EndAddress = zel_getl32(data + 4);
  rf->rva_UnwindData = zel_getl32(data + 8);
}

void print_hex(FILE *file, zel_vma v) { std::fprintf(file, "%016" PRIx64, v); }

void dump_bytes(FILE *file, const zel_byte *p, std::size_t count) {
  std::size_t i = 0;
  for (; i < count; ++i) {
    if (i % 16 == 0) std::fprintf(file, "\t  %03x:", static_cast<unsigned>(i));
    std::fprintf(file, " %02x", p[i]);
    if (i % 16 == 15) std::fprintf(file, "\n");
  }
  if (i % 16 != 0) std::fprintf(file, "\n");
}

// Prints the unwind codes; every extra slot is read only inside `codes_end`.
void pex64_xdata_print_uwd_codes(FILE *file, unsigned version, unsigned frame_register,
                                 unsigned frame_offset, unsigned count_of_codes,
                                 const zel_byte *codes, const pex64_runtime_function *rf) {
  unsigned i = 0;
  bool unexpected = false;
  if (count_of_codes == 0) return;
  if (version == 2 && (codes[1] & 0x0f) == 6) {
    const unsigned func_size = static_cast<unsigned>(rf->rva_EndAddress - rf->rva_BeginAddress);
    std::fprintf(file, "\tv2 epilog (length: %02x) at pc+:", codes[0]);
    if ((codes[1] >> 4) != 0) std::fprintf(file, " 0x%x", func_size - codes[0]);
    for (i = 1; i < count_of_codes; ++i) {
      const zel_byte *const dta = codes + 2 * i;
      if ((dta[1] & 0x0f) != 6) break;
      const unsigned off = ((dta[1] >> 4) << 8) | dta[0];
      if (off == 0)
        std::fprintf(file, " [pad]");
      else
        std::fprintf(file, " 0x%x", func_size - off);
    }
    std::fprintf(file, "\n");
  }
  for (; i < count_of_codes; ++i) {
    const zel_byte *const dta = codes + 2 * i;
    const unsigned info = dta[1] >> 4;
    const unsigned op = dta[1] & 0x0f;
    auto slot16 = [&](unsigned n) -> zel_vma {
      return i + n < count_of_codes ? zel_getl16(codes + 2 * (i + n)) : 0;
    };
    auto slot32 = [&]() -> zel_vma {
      return i + 2 < count_of_codes ? zel_getl32(codes + 2 * (i + 1)) : 0;
    };
    std::fprintf(file, "\t  pc+0x%02x: ", dta[0]);
    switch (op) {
      case 0: std::fprintf(file, "push %s", pex_regs[info]); break;
      case 1:
        if (info == 0) {
          std::fprintf(file, "alloc large area: rsp = rsp - 0x%x",
                       static_cast<unsigned>(slot16(1) * 8));
          ++i;
        } else {
          std::fprintf(file, "alloc large area: rsp = rsp - 0x%x", static_cast<unsigned>(slot32()));
          i += 2;
        }
        break;
      case 2: std::fprintf(file, "alloc small area: rsp = rsp - 0x%x", (info + 1) * 8); break;
      case 3:
        std::fprintf(file, "FPReg: %s = rsp + 0x%x (info = 0x%x)", pex_regs[frame_register],
                     frame_offset * 16, info);
        if (frame_register == 0) std::fprintf(file, " [Unexpected!]");
        unexpected = true;
        break;
      case 4:
        std::fprintf(file, "save %s at rsp + 0x%x", pex_regs[info], static_cast<unsigned>(slot16(1) * 8));
        ++i;
        if (unexpected) std::fprintf(file, " [Unexpected!]");
        break;
      case 5:
        std::fprintf(file, "save %s at rsp + 0x%x", pex_regs[info], static_cast<unsigned>(slot32()));
        i += 2;
        if (unexpected) std::fprintf(file, " [Unexpected!]");
        break;
      case 6:
        if (version == 1) {
          std::fprintf(file, "save mm%u at rsp + 0x%x", info, static_cast<unsigned>(slot16(1) * 8));
          ++i;
          if (unexpected) std::fprintf(file, " [Unexpected!]");
        } else {
          std::fprintf(file, "epilog %02x %01x", dta[0], info);
          std::fprintf(file, " [Unexpected!]");
        }
        break;
      case 7:
        std::fprintf(file, "save mm%u at rsp + 0x%x", info, static_cast<unsigned>(slot32() * 8));
        i += 2;
        if (unexpected) std::fprintf(file, " [Unexpected!]");
        break;
      case 8:
        std::fprintf(file, "save xmm%u at rsp + 0x%x", info, static_cast<unsigned>(slot16(1) * 16));
        ++i;
        if (unexpected) std::fprintf(file, " [Unexpected!]");
        break;
      case 9:
        std::fprintf(file, "save xmm%u at rsp + 0x%x", info, static_cast<unsigned>(slot32() * 16));
        i += 2;
        if (unexpected) std::fprintf(file, " [Unexpected!]");
        break;
      case 10:
        std::fprintf(file, "interrupt entry (SS, old RSP, EFLAGS, CS, RIP");
        if (info == 0)
          std::fprintf(file, ")");
        else if (info == 1)
          std::fprintf(file, ",ErrorCode)");
        else
          std::fprintf(file, ", unknown(%u))", info);
        break;
      default: std::fprintf(file, "Unknown: %x", op); break;
    }
    std::fprintf(file, "\n");
  }
}

zel_vma section_length(const asection *sec) { return sec->rawsize != 0 ? sec->rawsize : sec->size; }

void pex64_dump_xdata(FILE *file, zel *azel, asection *xdata_section, const zel_byte *xdata,
                      const zel_vma *endx, const pex64_runtime_function *rf) {
  const zel_vma image_base = pe_data(azel)->pe_opthdr.ImageBase;
  const zel_vma sec_rva = xdata_section->vma - image_base;
  const zel_vma length = section_length(xdata_section);
  const zel_vma vaddr = rf->rva_UnwindData;
  if (vaddr < sec_rva || vaddr - sec_rva >= length) {
    std::fprintf(file, "warning: xdata section corrupt\n");
    return;
  }
  const zel_vma start = vaddr - sec_rva;
  zel_vma end = length;
  if (endx != nullptr) {
    end = *endx - sec_rva;
    if (*endx < sec_rva || end > length) {
      std::fprintf(file, "warning: xdata section corrupt");
      end = length;
    }
  }
  const zel_byte *const ex = xdata + start;
  const zel_vma avail = end > start ? end - start : 0;
  // The header's four bytes must be there before any of them is read.
  if (avail < 4) {
    std::fprintf(file, "warning: xdata section corrupt\n");
    return;
  }
  const unsigned version = ex[0] & 7;
  const unsigned flags = ex[0] >> 3;
  const unsigned size_of_prologue = ex[1];
  const unsigned count_of_codes = ex[2];
  const unsigned frame_register = ex[3] & 0xf;
  const unsigned frame_offset = ex[3] >> 4;
  const zel_vma codes_size = ((zel_vma{count_of_codes} * 2) + 3) & ~zel_vma{3};
  zel_vma size_of_block = 4 + codes_size;
  if (flags & 3) size_of_block += 4;
  if (flags & 4) size_of_block += 12;

  if (version != 1 && version != 2) {
    std::fprintf(file, "\tVersion %u (unknown).\n", version);
    dump_bytes(file, ex, static_cast<std::size_t>(avail));
    return;
  }
  std::fprintf(file, "\tVersion: %d, Flags: ", version);
  switch (flags) {
    case 0: std::fprintf(file, "none"); break;
    case 1: std::fprintf(file, "UNW_FLAG_EHANDLER"); break;
    case 2: std::fprintf(file, "UNW_FLAG_UHANDLER"); break;
    case 3: std::fprintf(file, "UNW_FLAG_EHANDLER | UNW_FLAG_UHANDLER"); break;
    case 4: std::fprintf(file, "UNW_FLAG_CHAININFO"); break;
    default: std::fprintf(file, "unknown flags value 0x%x", flags); break;
  }
  std::fprintf(file, "\n");
  std::fprintf(file, "\tNbr codes: %u, ", count_of_codes);
  std::fprintf(file, "Prologue size: 0x%02x, Frame offset: 0x%x, ", size_of_prologue, frame_offset);
  std::fprintf(file, "Frame reg: %s\n", frame_register == 0 ? "none" : pex_regs[frame_register]);
  if (start + 4 + zel_vma{count_of_codes} * 2 > xdata_section->size ||
      4 + zel_vma{count_of_codes} * 2 > avail)
    std::fprintf(file, "Too many unwind codes (%ld)\n", static_cast<long>(count_of_codes));
  else
    pex64_xdata_print_uwd_codes(file, version, frame_register, frame_offset, count_of_codes, ex + 4, rf);
  const zel_vma tail = 4 + codes_size;
  if (flags & 3) {
    if (tail + 4 <= avail) {
      std::fprintf(file, "\tHandler: ");
      print_hex(file, zel_getl32(ex + tail) + image_base);
      std::fprintf(file, ".\n");
    } else {
      std::fprintf(file, "warning: xdata section corrupt\n");
    }
  } else if (flags & 4) {
    if (tail + 12 <= avail) {
      std::fprintf(file, "\tChain: start: ");
      print_hex(file, zel_getl32(ex + tail));
      std::fprintf(file, ", end: ");
      print_hex(file, zel_getl32(ex + tail + 4));
      std::fprintf(file, "\n\t unwind data: ");
      print_hex(file, zel_getl32(ex + tail + 8));
      std::fprintf(file, ".\n");
    } else {
      std::fprintf(file, "warning: xdata section corrupt\n");
    }
  }
  if (size_of_block < avail) {
    std::fprintf(file, "\tUser data:\n");
    dump_bytes(file, ex + size_of_block, static_cast<std::size_t>(avail - size_of_block));
  }
}

asection *pex64_get_section_by_rva(zel *azel, zel_vma addr, const char *name) {
  asection *const section = zel_get_section_by_name(azel, name);
  if (section == nullptr || coff_section_data(section) == nullptr ||
      pei_section_data(section) == nullptr || section->size == 0)
    return nullptr;
  const zel_vma vsize = section->vma - pe_data(azel)->pe_opthdr.ImageBase;
  if (addr >= vsize && addr <= vsize + section->size) return section;
  return nullptr;
}

bool pex64_zel_print_pdata_section(zel *azel, FILE *file, asection *pdata_section) {
  if (pdata_section == nullptr || coff_section_data(pdata_section) == nullptr ||
      pei_section_data(pdata_section) == nullptr)
    return true;
  const zel_vma image_base = pe_data(azel)->pe_opthdr.ImageBase;
  zel_vma stop = pei_section_data(pdata_section)->virt_size;
  if (stop % 12 != 0)
    std::fprintf(file, "Warning: %s section size (%ld) is not a multiple of %d\n",
                 pdata_section->name, static_cast<long>(stop), 12);
  if (pdata_section->size == 0) {
    if (stop != 0) std::fprintf(file, "Warning: %s section size is zero\n", pdata_section->name);
    return true;
  }
  if (pdata_section->size < stop) {
    std::fprintf(file, "Warning: %s section size (%ld) is smaller than virtual size (%ld)\n",
                 pdata_section->name, static_cast<long>(pdata_section->size), static_cast<long>(stop));
    stop = pdata_section->size;
  }
  std::fprintf(file, "\nThe Function Table (interpreted %s section contents)\n", pdata_section->name);
  std::fprintf(file, "vma:\t\t\tBeginAddress\t EndAddress\t  UnwindData\n");
  zel_byte *pdata = nullptr;
  if (!zel_malloc_and_get_section(azel, pdata_section, &pdata)) {
    std::free(pdata);
    return true;
  }
  std::vector<zel_vma> xdata_arr;
  bool bad = false;
  pex64_runtime_function prev{};
  for (zel_vma i = 0; i + 12 <= stop; i += 12) {
    pex64_runtime_function rf{};
    pex64_get_runtime_function(pdata + i, &rf);
    if (rf.rva_BeginAddress == 0 && rf.rva_EndAddress == 0 && rf.rva_UnwindData == 0) break;
    std::fprintf(file, " ");
    print_hex(file, i + pdata_section->vma);
    std::fprintf(file, ":\t");
    print_hex(file, image_base + rf.rva_BeginAddress);
    std::fprintf(file, " ");
    print_hex(file, image_base + rf.rva_EndAddress);
    std::fprintf(file, " ");
    print_hex(file, image_base + rf.rva_UnwindData);
    std::fprintf(file, "\n");
    if (i != 0 && rf.rva_BeginAddress <= prev.rva_BeginAddress) {
      bad = true;
      std::fprintf(file, "  has %s begin address as predecessor\n",
                   rf.rva_BeginAddress < prev.rva_BeginAddress ? "smaller" : "same");
    }
    prev = rf;
    if ((rf.rva_BeginAddress & 0x80000000u) != 0) {
      std::fprintf(file, "  has negative begin address\n");
      bad = true;
    }
    if ((rf.rva_EndAddress & 0x80000000u) != 0) {
      std::fprintf(file, "  has negative end address\n");
      bad = true;
    }
    if ((rf.rva_UnwindData & 0x80000000u) != 0) {
      std::fprintf(file, "  has negative unwind address\n");
      bad = true;
    }
    if (rf.rva_UnwindData != 0 && (rf.rva_UnwindData & 1) == 0 &&
        (rf.rva_UnwindData & 0x80000000u) == 0)
      xdata_arr.push_back(rf.rva_UnwindData);
  }
  if (bad || xdata_arr.empty()) {
    std::free(pdata);
    return true;
  }
  xdata_arr.push_back(~zel_vma{0});
  std::sort(xdata_arr.begin(), xdata_arr.end());

  asection *xdata_section = nullptr;
  if (std::strcmp(pdata_section->name, ".pdata") != 0) {
    std::string xname = pdata_section->name;
    xname[1] = 'x';
    xdata_section = pex64_get_section_by_rva(azel, xdata_arr[0], xname.c_str());
  }
  if (xdata_section == nullptr) xdata_section = pex64_get_section_by_rva(azel, xdata_arr[0], ".xdata");
  for (const char *name : {".rdata", ".data", ".pdata", ".text"})
    if (xdata_section == nullptr && xdata_arr[0] != 0)
      xdata_section = pex64_get_section_by_rva(azel, xdata_arr[0], name);
  zel_byte *xdata = nullptr;
  if (xdata_section == nullptr || !zel_malloc_and_get_section(azel, xdata_section, &xdata)) {
    std::free(xdata);
    std::free(pdata);
    return true;
  }
  prev = pex64_runtime_function{};
  for (zel_vma i = 0; i + 12 <= stop; i += 12) {
    pex64_runtime_function rf{};
    pex64_get_runtime_function(pdata + i, &rf);
    if (rf.rva_BeginAddress == 0 && rf.rva_EndAddress == 0 && rf.rva_UnwindData == 0) break;
    if (i == 0) std::fprintf(file, "\nDump of %s\n", xdata_section->name);
    std::fprintf(file, " ");
    print_hex(file, rf.rva_UnwindData + image_base);
    if (i != 0 && rf.rva_UnwindData == prev.rva_UnwindData) {
      std::fprintf(file, " also used for function at ");
      print_hex(file, rf.rva_BeginAddress + image_base);
      std::fprintf(file, "\n");
      prev = rf;
      continue;
    }
    std::fprintf(file, " (rva: %08x): ", static_cast<unsigned>(rf.rva_UnwindData));
    print_hex(file, rf.rva_BeginAddress + image_base);
    std::fprintf(file, " - ");
    print_hex(file, rf.rva_EndAddress + image_base);
    std::fprintf(file, "\n");
    prev = rf;
    if (rf.rva_UnwindData == 0) continue;
    if ((rf.rva_UnwindData & 1) != 0) {
      std::fprintf(file, "\t shares information with ");
      const zel_vma altent = (rf.rva_UnwindData & ~zel_vma{1}) + image_base;
      const zel_vma pvma = pdata_section->vma;
      const zel_vma pvsize = pei_section_data(pdata_section)->virt_size;
      if (altent >= pvma && altent - pvma + 12 <= pvsize && altent - pvma + 12 <= pdata_section->size) {
        pex64_runtime_function arf{};
        pex64_get_runtime_function(pdata + (altent - pvma), &arf);
        std::fprintf(file, "pdata element at 0x");
        print_hex(file, arf.rva_UnwindData);
      } else {
        std::fprintf(file, "unknown pdata element");
      }
      std::fprintf(file, ".\n");
      continue;
    }
    auto it = std::upper_bound(xdata_arr.begin(), xdata_arr.end(), rf.rva_UnwindData);
    const zel_vma *const endx = it != xdata_arr.end() && *it != ~zel_vma{0} ? &*it : nullptr;
    pex64_dump_xdata(file, azel, xdata_section, xdata, endx, &rf);
  }
  std::free(xdata);
  std::free(pdata);
  return true;
}

}  // namespace

bool pex64_zel_print_pdata(zel *azel, void *vfile) {
  FILE *const file = static_cast<FILE *>(vfile);
  if (asection *const pdata = zel_get_section_by_name(azel, ".pdata"))
    return pex64_zel_print_pdata_section(azel, file, pdata);
  bool printed = false;
  for (asection *sec = azel->sections; sec != nullptr; sec = sec->next)
    if (std::strncmp(sec->name, ".pdata", 6) == 0) {
      pex64_zel_print_pdata_section(azel, file, sec);
      printed = true;
    }
  return printed;
}
