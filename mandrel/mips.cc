// The MIPS target: its parameters and selectors, its input objects, the
// merge of the inputs' header flags, ABI flags and attributes, and the
// finalisation that sets the global pointer and makes the MIPS sections.
#include "mandrel/mips.h"

#include <cstring>

#include "mandrel/dynobj.h"
#include "mandrel/errors.h"
#include "mandrel/fileread.h"
#include "mandrel/nacl.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/target-select.h"

namespace mandrel {

namespace {

// Whether the command line names the n32 ABI for the output, by its
// emulation or its output format: the 32-bit target serves o32 and n32
// alike, and only objects' flags tell them apart otherwise.
bool output_is_named_n32() {
  const General_options &options = parameters->options();
  auto is_one_of = [](const char *name, const char *a, const char *b) {
    return std::strcmp(name, a) == 0 || std::strcmp(name, b) == 0;
  };
  if (options.user_set_oformat())
    return is_one_of(options.oformat(), "elf32-ntradlittlemips", "elf32-ntradbigmips");
  return options.user_set_m() && is_one_of(options.m(), "elf32ltsmipn32", "elf32btsmipn32");
}

}  // namespace

template <int size, bool big_endian>
const Target::Target_info Target_mips<size, big_endian>::mips_info = {
    size, big_endian, vadeda::EM_MIPS,
    true,  // has_make_symbol
    false, // has_resolve
    false, // has_code_fill
    true,  // is_default_stack_executable
    false, // can_icf_inline_merge_sections
    '\0',  // wrap_char
    size == 32 ? "/lib/ld.so.1" : "/lib64/ld.so.1",
    0x400000, 0x10000, 0x1000,
    false, // isolate_execinstr
    0,     // rosegment_gap
    0, 0, 0, 0,
    nullptr, nullptr,
    "__start", 32};

template <int size, bool big_endian>
const Target::Target_info Target_mips_nacl<size, big_endian>::mips_nacl_info = {
    size, big_endian, vadeda::EM_MIPS, true, false, false, true, false, '\0', "/lib/ld.so.1",
    0x20000, 0x10000, 0x10000, true, 0x10000000, 0, 0, 0, 0, nullptr, nullptr, "_start", 32};

template <int size, bool big_endian>
Target_mips<size, big_endian>::Target_mips(const Target::Target_info *info)
    : Sized_target<size, big_endian>(info) {
  add_machine_extensions();
}

// The order matters: the extension test walks the list once, front to
// back, following a chain only as far as this order allows.
template <int size, bool big_endian>
void Target_mips<size, big_endian>::add_machine_extensions() {
  static const std::pair<Mips_mach, Mips_mach> pairs[] = {
      {mach_mips_octeon3, mach_mips_octeon2},   {mach_mips_octeon2, mach_mips_octeonp},
      {mach_mips_octeonp, mach_mips_octeon},    {mach_mips_octeon, mach_mipsisa64r2},
      {mach_mips_loongson_3a, mach_mipsisa64r2}, {mach_mipsisa64r2, mach_mipsisa64},
      {mach_mips_sb1, mach_mipsisa64},          {mach_mips_xlr, mach_mipsisa64},
      {mach_mipsisa64, mach_mips5},             {mach_mips12000, mach_mips10000},
      {mach_mips14000, mach_mips10000},         {mach_mips16000, mach_mips10000},
      {mach_mips5500, mach_mips5400},           {mach_mips5400, mach_mips5000},
      {mach_mips5, mach_mips8000},              {mach_mips10000, mach_mips8000},
      {mach_mips5000, mach_mips8000},           {mach_mips7000, mach_mips8000},
      {mach_mips9000, mach_mips8000},           {mach_mips4120, mach_mips4100},
      {mach_mips4111, mach_mips4100},           {mach_mips_loongson_2e, mach_mips4000},
      {mach_mips_loongson_2f, mach_mips4000},   {mach_mips8000, mach_mips4000},
      {mach_mips4650, mach_mips4000},           {mach_mips4600, mach_mips4000},
      {mach_mips4400, mach_mips4000},           {mach_mips4300, mach_mips4000},
      {mach_mips4100, mach_mips4000},           {mach_mips4010, mach_mips4000},
      {mach_mips5900, mach_mips4000},           {mach_mipsisa32r2, mach_mipsisa32},
      {mach_mips4000, mach_mips6000},           {mach_mipsisa32, mach_mips6000},
      {mach_mips6000, mach_mips3000},           {mach_mips3900, mach_mips3000}};
  for (const auto &p : pairs) add_extension(p.first, p.second);
}

template <int size, bool big_endian>
bool Target_mips<size, big_endian>::do_is_defined_by_abi(const Symbol *sym) const {
  const char *name = sym->name();
  return std::strcmp(name, "__gnu_local_gp") == 0 || std::strcmp(name, "_gp_disp") == 0 ||
         std::strcmp(name, "___tls_get_addr") == 0;
}

template <int size, bool big_endian>
Object *Target_mips<size, big_endian>::do_make_elf_object(
    const std::string &name, Input_file *input_file, off_t offset,
    const vadeda::Ehdr<size, big_endian> &ehdr) {
  const int et = ehdr.get_e_type();
  if (et == vadeda::ET_REL || (et == vadeda::ET_EXEC && input_file->just_symbols())) {
    std::unique_ptr<Mips_relobj<size, big_endian>> obj(
        new Mips_relobj<size, big_endian>(name, input_file, offset, ehdr));
    obj->setup();
    return obj.release();
  }
  if (et == vadeda::ET_DYN)
    return make_sized_dynobj<size, big_endian>(name, input_file, offset, ehdr);
  mandrel_error("%s: unsupported ELF file type %d", name.c_str(), et);
  return nullptr;
}

// Input objects.

template <int size, bool big_endian>
void Mips_relobj<size, big_endian>::do_read_symbols(Read_symbols_data *sd) {
  Sized_relobj_file<size, big_endian>::do_read_symbols(sd);
  if (sd->section_headers == nullptr || sd->section_names == nullptr) return;
  const int ehdr_size = vadeda::Elf_sizes<size>::ehdr_size;
  const unsigned char *pehdr = this->get_view(0, ehdr_size, true, false);
  vadeda::Ehdr<size, big_endian> ehdr(pehdr);
  processor_specific_flags_ = ehdr.get_e_flags();

  const unsigned int shnum = this->shnum();
  section_is_mips16_stub_.assign(shnum, 0);
  const int shdr_size = vadeda::Elf_sizes<size>::shdr_size;
  const unsigned char *pshdrs = sd->section_headers->data();
  const char *pnames = reinterpret_cast<const char *>(sd->section_names->data());
  const section_size_type names_size = sd->section_names_size;
  bool seen_attributes = false;
  for (unsigned int i = 1; i < shnum; ++i) {
    vadeda::Shdr<size, big_endian> shdr(pshdrs + static_cast<size_t>(i) * shdr_size);
    const unsigned int name_off = shdr.get_sh_name();
    const char *name = name_off < names_size ? pnames + name_off : "";
    if (!read_mips_section(i, shdr, name, &seen_attributes)) return;
    if (std::strncmp(name, ".mips16.fn", 10) == 0)
      section_is_mips16_stub_[i] = 1;
    else if (std::strncmp(name, ".mips16.call.fp.", 16) == 0)
      section_is_mips16_stub_[i] = 3;
    else if (std::strncmp(name, ".mips16.call.", 13) == 0)
      section_is_mips16_stub_[i] = 2;
    // Every stub section is judged at finalisation, one without
    // relocations too (it serves nothing).
    if (section_is_mips16_stub_[i] != 0) get_mips16_stub_section(i);
    has_mips16_stub_sections_ |= section_is_mips16_stub_[i] != 0;
    has_call_fp_stub_section_ |= section_is_mips16_stub_[i] == 3;
    if (std::strcmp(name, ".pdr") == 0) {
      if (pdr_shndx_ != -1U) {
        this->error("more than one .pdr section");
        return;
      }
      pdr_shndx_ = i;
    }
  }
}

// Reads one of the MIPS sections that describe the object; false ends the
// walk over the object's sections.
template <int size, bool big_endian>
bool Mips_relobj<size, big_endian>::read_mips_section(unsigned int shndx,
                                                      const vadeda::Shdr<size, big_endian> &shdr,
                                                      const char *name, bool *seen_attributes) {
  typedef vadeda::Swap_unaligned<32, big_endian> Swap32;
  typedef vadeda::Swap_unaligned<16, big_endian> Swap16;
  const unsigned int type = shdr.get_sh_type();
  if (type != vadeda::SHT_MIPS_REGINFO && type != vadeda::SHT_GNU_ATTRIBUTES &&
      type != vadeda::SHT_MIPS_ABIFLAGS && type != vadeda::SHT_MIPS_OPTIONS)
    return true;
  section_size_type len = 0;
  const unsigned char *p = this->section_contents(shndx, &len, false);
  switch (type) {
    case vadeda::SHT_MIPS_REGINFO:
      if (len < 24) {
        this->error("section %s is too small for its register information", name);
        return false;
      }
      has_reginfo_section_ = true;
      gprmask_ = Swap32::readval(p);
      for (int k = 0; k < 4; ++k) cprmask_[k] = Swap32::readval(p + 4 + 4 * k);
      gp_ = Swap32::readval(p + 20);
      return true;
    case vadeda::SHT_GNU_ATTRIBUTES:
      if (*seen_attributes) {
        this->error("more than one attributes section");
        return false;
      }
      *seen_attributes = true;
      attributes_section_data_.reset(new Attributes_section_data(p, len, this->name().c_str()));
      return true;
    case vadeda::SHT_MIPS_ABIFLAGS: {
      if (abiflags_ != nullptr) {
        this->error("more than one .MIPS.abiflags section");
        return false;
      }
      if (len < 24) {
        this->error("section %s is too small for its ABI flags", name);
        return false;
      }
      abiflags_.reset(new Mips_abiflags());
      abiflags_->version = Swap16::readval(p);
      if (abiflags_->version != 0) {
        mandrel_error("%s: .MIPS.abiflags section has unsupported version %u",
                      this->name().c_str(), abiflags_->version);
        return false;
      }
      abiflags_->isa_level = p[2];
      abiflags_->isa_rev = p[3];
      abiflags_->gpr_size = p[4];
      abiflags_->cpr1_size = p[5];
      abiflags_->cpr2_size = p[6];
      abiflags_->fp_abi = p[7];
      abiflags_->isa_ext = Swap32::readval(p + 8);
      abiflags_->ases = Swap32::readval(p + 12);
      abiflags_->flags1 = Swap32::readval(p + 16);
      abiflags_->flags2 = Swap32::readval(p + 20);
      return true;
    }
    default: {
      // Option records: kind, size, section index, info, then the payload.
      section_size_type off = 0;
      while (len - off >= 8) {
        const unsigned int kind = p[off];
        const unsigned int rec_size = p[off + 1];
        if (rec_size < 8) {
          mandrel_error("%s: Warning: bad `%s' option size %u smaller than its header",
                        this->name().c_str(), mips_elf_options_section_name(), rec_size);
          return true;
        }
        if (rec_size > len - off) {
          this->error("option record at offset %zu runs past the end of section %s",
                      static_cast<size_t>(off), name);
          return false;
        }
        if (kind == vadeda::ODK_REGINFO) {
          const section_size_type at = size == 32 ? 28 : 32;
          if (rec_size < at + size / 8) {
            this->error("register information option at offset %zu of section %s is too small",
                        static_cast<size_t>(off), name);
            return false;
          }
          if (size == 32)
            gp_ = Swap32::readval(p + off + at);
          else
            gp_ = static_cast<Mips_address>(
                vadeda::Swap_unaligned<size, big_endian>::readval(p + off + at));
        }
        off += rec_size;
      }
      return true;
    }
  }
}

template <int size, bool big_endian>
void Mips_relobj<size, big_endian>::do_count_local_symbols(Stringpool *pool,
                                                           Stringpool *dynpool) {
  Sized_relobj_file<size, big_endian>::do_count_local_symbols(pool, dynpool);
  const unsigned int loccount = this->local_symbol_count();
  if (loccount == 0) return;
  local_symbol_is_mips16_.assign(loccount, false);
  local_symbol_is_micromips_.assign(loccount, false);
  const unsigned int symtab_shndx = this->symtab_shndx();
  if (symtab_shndx == 0 || symtab_shndx == -1U) return;
  section_size_type len = 0;
  const unsigned char *psyms = this->section_contents(symtab_shndx, &len, true);
  const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  const unsigned int count =
      std::min<unsigned int>(loccount, static_cast<unsigned int>(len / sym_size));
  for (unsigned int i = 1; i < count; ++i) {
    vadeda::Sym<size, big_endian> sym(psyms + static_cast<size_t>(i) * sym_size);
    const unsigned char st_other = sym.get_st_other();
    local_symbol_is_mips16_[i] = vadeda::elf_st_is_mips16(st_other);
    local_symbol_is_micromips_[i] = vadeda::elf_st_is_micromips(st_other);
  }
}

// Architectures and header flags.

template <int size, bool big_endian>
unsigned int Target_mips<size, big_endian>::elf_mips_mach(vadeda::Elf_Word flags) {
  switch (flags & vadeda::EF_MIPS_MACH) {
    case vadeda::E_MIPS_MACH_3900: return mach_mips3900;
    case vadeda::E_MIPS_MACH_4010: return mach_mips4010;
    case vadeda::E_MIPS_MACH_4100: return mach_mips4100;
    case vadeda::E_MIPS_MACH_4650: return mach_mips4650;
    case vadeda::E_MIPS_MACH_4120: return mach_mips4120;
    case vadeda::E_MIPS_MACH_4111: return mach_mips4111;
    case vadeda::E_MIPS_MACH_SB1: return mach_mips_sb1;
    case vadeda::E_MIPS_MACH_OCTEON: return mach_mips_octeon;
    case vadeda::E_MIPS_MACH_XLR: return mach_mips_xlr;
    case vadeda::E_MIPS_MACH_OCTEON2: return mach_mips_octeon2;
    case vadeda::E_MIPS_MACH_OCTEON3: return mach_mips_octeon3;
    case vadeda::E_MIPS_MACH_5400: return mach_mips5400;
    case vadeda::E_MIPS_MACH_5900: return mach_mips5900;
    case vadeda::E_MIPS_MACH_5500: return mach_mips5500;
    case vadeda::E_MIPS_MACH_9000: return mach_mips9000;
    case vadeda::E_MIPS_MACH_LS2E: return mach_mips_loongson_2e;
    case vadeda::E_MIPS_MACH_LS2F: return mach_mips_loongson_2f;
    case vadeda::E_MIPS_MACH_LS3A: return mach_mips_loongson_3a;
    default: break;
  }
  switch (flags & vadeda::EF_MIPS_ARCH) {
    case vadeda::E_MIPS_ARCH_2: return mach_mips6000;
    case vadeda::E_MIPS_ARCH_3: return mach_mips4000;
    case vadeda::E_MIPS_ARCH_4: return mach_mips8000;
    case vadeda::E_MIPS_ARCH_5: return mach_mips5;
    case vadeda::E_MIPS_ARCH_32: return mach_mipsisa32;
    case vadeda::E_MIPS_ARCH_32R2: return mach_mipsisa32r2;
    case vadeda::E_MIPS_ARCH_32R6: return mach_mipsisa32r6;
    case vadeda::E_MIPS_ARCH_64: return mach_mipsisa64;
    case vadeda::E_MIPS_ARCH_64R2: return mach_mipsisa64r2;
    case vadeda::E_MIPS_ARCH_64R6: return mach_mipsisa64r6;
    default: return mach_mips3000;
  }
}

template <int size, bool big_endian>
const char *Target_mips<size, big_endian>::elf_mips_mach_name(vadeda::Elf_Word e_flags) {
  switch (elf_mips_mach(e_flags)) {
    case mach_mips3900: return "mips:3900";
    case mach_mips4010: return "mips:4010";
    case mach_mips4100: return "mips:4100";
    case mach_mips4650: return "mips:4650";
    case mach_mips4120: return "mips:4120";
    case mach_mips4111: return "mips:4111";
    case mach_mips_sb1: return "mips:sb1";
    case mach_mips_octeon: return "mips:octeon";
    case mach_mips_xlr: return "mips:xlr";
    case mach_mips_octeon2: return "mips:octeon2";
    case mach_mips_octeon3: return "mips:octeon3";
    case mach_mips5400: return "mips:5400";
    case mach_mips5900: return "mips:5900";
    case mach_mips5500: return "mips:5500";
    case mach_mips9000: return "mips:9000";
    case mach_mips_loongson_2e: return "mips:loongson_2e";
    case mach_mips_loongson_2f: return "mips:loongson_2f";
    case mach_mips_loongson_3a: return "mips:loongson_3a";
    case mach_mips6000: return "mips:6000";
    case mach_mips4000: return "mips:4000";
    case mach_mips8000: return "mips:8000";
    case mach_mips5: return "mips:mips5";
    case mach_mipsisa32: return "mips:isa32";
    case mach_mipsisa32r2: return "mips:isa32r2";
    case mach_mipsisa32r6: return "mips:isa32r6";
    case mach_mipsisa64: return "mips:isa64";
    case mach_mipsisa64r2: return "mips:isa64r2";
    case mach_mipsisa64r6: return "mips:isa64r6";
    default: return "mips:3000";
  }
}

template <int size, bool big_endian>
bool Target_mips<size, big_endian>::mips_32bit_flags(vadeda::Elf_Word flags) {
  const vadeda::Elf_Word abi = flags & vadeda::EF_MIPS_ABI;
  const vadeda::Elf_Word arch = flags & vadeda::EF_MIPS_ARCH;
  return (flags & vadeda::EF_MIPS_32BITMODE) != 0 || abi == vadeda::E_MIPS_ABI_O32 ||
         abi == vadeda::E_MIPS_ABI_EABI32 || arch == vadeda::E_MIPS_ARCH_1 ||
         arch == vadeda::E_MIPS_ARCH_2 || arch == vadeda::E_MIPS_ARCH_32 ||
         arch == vadeda::E_MIPS_ARCH_32R2 || arch == vadeda::E_MIPS_ARCH_32R6;
}

// ISA extension codes of .MIPS.abiflags, by code - 1.
template <int size, bool big_endian>
static const unsigned int isa_ext_machs[] = {
    Target_mips<size, big_endian>::mach_mips_xlr,        Target_mips<size, big_endian>::mach_mips_octeon2,
    Target_mips<size, big_endian>::mach_mips_octeonp,    Target_mips<size, big_endian>::mach_mips_loongson_3a,
    Target_mips<size, big_endian>::mach_mips_octeon,     Target_mips<size, big_endian>::mach_mips5900,
    Target_mips<size, big_endian>::mach_mips4650,        Target_mips<size, big_endian>::mach_mips4010,
    Target_mips<size, big_endian>::mach_mips4100,        Target_mips<size, big_endian>::mach_mips3900,
    Target_mips<size, big_endian>::mach_mips10000,       Target_mips<size, big_endian>::mach_mips_sb1,
    Target_mips<size, big_endian>::mach_mips4111,        Target_mips<size, big_endian>::mach_mips4120,
    Target_mips<size, big_endian>::mach_mips5400,        Target_mips<size, big_endian>::mach_mips5500,
    Target_mips<size, big_endian>::mach_mips_loongson_2e, Target_mips<size, big_endian>::mach_mips_loongson_2f,
    Target_mips<size, big_endian>::mach_mips_octeon3};

template <int size, bool big_endian>
unsigned int Target_mips<size, big_endian>::mips_isa_ext(unsigned int mach) {
  for (unsigned int i = 0; i < std::size(isa_ext_machs<size, big_endian>); ++i)
    if (isa_ext_machs<size, big_endian>[i] == mach) return i + 1;
  return 0;
}

template <int size, bool big_endian>
unsigned int Target_mips<size, big_endian>::mips_isa_ext_mach(unsigned int isa_ext) {
  if (isa_ext == 0 || isa_ext > std::size(isa_ext_machs<size, big_endian>)) return mach_mips3000;
  return isa_ext_machs<size, big_endian>[isa_ext - 1];
}

template <int size, bool big_endian>
bool Target_mips<size, big_endian>::mips_mach_extends(unsigned int base,
                                                      unsigned int extension) const {
  if (base == extension) return true;
  if (base == mach_mipsisa32 && mips_mach_extends(mach_mipsisa64, extension)) return true;
  if (base == mach_mipsisa32r2 && mips_mach_extends(mach_mipsisa64r2, extension)) return true;
  for (const auto &e : mips_mach_extensions_) {
    if (extension == e.first) {
      extension = e.second;
      if (extension == base) return true;
    }
  }
  return false;
}

template <int size, bool big_endian>
const char *Target_mips<size, big_endian>::elf_mips_abi_name(vadeda::Elf_Word e_flags) {
  switch (e_flags & vadeda::EF_MIPS_ABI) {
    case 0:
      if ((e_flags & vadeda::EF_MIPS_ABI2) != 0) return "N32";
      return size == 64 ? "64" : "none";
    case vadeda::E_MIPS_ABI_O32: return "O32";
    case vadeda::E_MIPS_ABI_O64: return "O64";
    case vadeda::E_MIPS_ABI_EABI32: return "EABI32";
    case vadeda::E_MIPS_ABI_EABI64: return "EABI64";
    default: return "unknown abi";
  }
}

template <int size, bool big_endian>
void Target_mips<size, big_endian>::merge_obj_e_flags(const std::string &name,
                                                      vadeda::Elf_Word in_flags) {
  using namespace vadeda;
  const char *n = name.c_str();
  if (!this->are_processor_specific_flags_set()) {
    this->set_processor_specific_flags(in_flags);
    mach_ = elf_mips_mach(in_flags);
    return;
  }
  const Elf_Word old_flags = this->processor_specific_flags();
  Elf_Word merged = old_flags | (in_flags & EF_MIPS_NOREORDER);
  const Elf_Word ignored = EF_MIPS_NOREORDER | EF_MIPS_XGOT | EF_MIPS_UCODE;
  if ((in_flags & ~ignored) == (old_flags & ~ignored)) {
    this->set_processor_specific_flags(merged);
    return;
  }
  const Elf_Word pic = EF_MIPS_PIC | EF_MIPS_CPIC;
  if (((in_flags & pic) != 0) != ((old_flags & pic) != 0))
    mandrel_warning("%s: linking abicalls files with non-abicalls files", n);
  if ((in_flags & pic) != 0) merged |= EF_MIPS_CPIC;
  if ((in_flags & EF_MIPS_PIC) == 0) merged &= ~EF_MIPS_PIC;

  if (mips_32bit_flags(old_flags) != mips_32bit_flags(in_flags)) {
    mandrel_error("%s: linking 32-bit code with 64-bit code", n);
  } else {
    const unsigned int m = elf_mips_mach(in_flags);
    if (mips_mach_extends(m, mach_)) {
      // The output's machine already covers the object's.
    } else if (mips_mach_extends(mach_, m)) {
      mach_ = m;
      merged &= ~(EF_MIPS_ARCH | EF_MIPS_MACH);
      merged |= in_flags & (EF_MIPS_ARCH | EF_MIPS_MACH | EF_MIPS_32BITMODE);
      if (abiflags_ != nullptr) update_abiflags_isa(name, merged, abiflags_.get());
      if ((old_flags & EF_MIPS_ABI) == 0 && mips_32bit_flags(in_flags) &&
          !mips_32bit_flags(in_flags & ~EF_MIPS_ABI))
        merged |= in_flags & EF_MIPS_ABI;
    } else {
      mandrel_error("%s: linking %s module with previous %s modules", n,
                    elf_mips_mach_name(in_flags), elf_mips_mach_name(merged));
    }
  }

  Elf_Word nflags = in_flags;
  Elf_Word oflags = old_flags;
  Elf_Word mask = 0x0f00fee0;
  if ((in_flags & EF_MIPS_ABI) != (old_flags & EF_MIPS_ABI)) {
    if ((in_flags & EF_MIPS_ABI) != 0 && (old_flags & EF_MIPS_ABI) != 0)
      mandrel_error("%s: ABI mismatch: linking %s module with previous %s modules", n,
                    elf_mips_abi_name(in_flags), elf_mips_abi_name(merged));
    mask = 0x0f000ee0;
  }
  nflags &= mask;
  oflags &= mask;

  if ((nflags & EF_MIPS_ARCH_ASE) != (oflags & EF_MIPS_ARCH_ASE)) {
    if ((nflags & EF_MIPS_ARCH_ASE_M16) != 0 && (oflags & EF_MIPS_ARCH_ASE_MICROMIPS) != 0)
      mandrel_error("%s: ASE mismatch: linking %s module with previous %s modules", n, "MIPS16",
                    "microMIPS");
    else if ((nflags & EF_MIPS_ARCH_ASE_MICROMIPS) != 0 && (oflags & EF_MIPS_ARCH_ASE_M16) != 0)
      mandrel_error("%s: ASE mismatch: linking %s module with previous %s modules", n,
                    "microMIPS", "MIPS16");
    merged |= nflags & EF_MIPS_ARCH_ASE;
    nflags &= ~EF_MIPS_ARCH_ASE;
    oflags &= ~EF_MIPS_ARCH_ASE;
  }
  if ((nflags & EF_MIPS_NAN2008) != (oflags & EF_MIPS_NAN2008)) {
    mandrel_error("%s: linking %s module with previous %s modules", n,
                  (nflags & EF_MIPS_NAN2008) != 0 ? "-mnan=2008" : "-mnan=legacy",
                  (oflags & EF_MIPS_NAN2008) != 0 ? "-mnan=2008" : "-mnan=legacy");
    nflags &= ~EF_MIPS_NAN2008;
    oflags &= ~EF_MIPS_NAN2008;
  }
  if ((nflags & EF_MIPS_FP64) != (oflags & EF_MIPS_FP64)) {
    mandrel_error("%s: linking %s module with previous %s modules", n,
                  (nflags & EF_MIPS_FP64) != 0 ? "-mfp64" : "-mfp32",
                  (oflags & EF_MIPS_FP64) != 0 ? "-mfp64" : "-mfp32");
    nflags &= ~EF_MIPS_FP64;
    oflags &= ~EF_MIPS_FP64;
  }
  if (nflags != oflags)
    mandrel_error("%s: uses different e_flags (0x%x) fields than previous modules (0x%x)", n,
                  nflags, oflags);
  this->set_processor_specific_flags(merged);
}

// ABI flags and attributes.

template <int size, bool big_endian>
const char *Target_mips<size, big_endian>::fp_abi_string(int fp) {
  switch (fp) {
    case vadeda::Val_GNU_MIPS_ABI_FP_DOUBLE: return "-mdouble-float";
    case vadeda::Val_GNU_MIPS_ABI_FP_SINGLE: return "-msingle-float";
    case vadeda::Val_GNU_MIPS_ABI_FP_SOFT: return "-msoft-float";
    case vadeda::Val_GNU_MIPS_ABI_FP_OLD_64: return "-mips32r2 -mfp64 (12 callee-saved)";
    case vadeda::Val_GNU_MIPS_ABI_FP_XX: return "-mfpxx";
    case vadeda::Val_GNU_MIPS_ABI_FP_64: return "-mgp32 -mfp64";
    case vadeda::Val_GNU_MIPS_ABI_FP_64A: return "-mgp32 -mfp64 -mno-odd-spreg";
    default: return "unknown";
  }
}

template <int size, bool big_endian>
int Target_mips<size, big_endian>::select_fp_abi(const std::string &name, int in_fp,
                                                 int out_fp) {
  using namespace vadeda;
  auto wide = [](int fp) {
    return fp == Val_GNU_MIPS_ABI_FP_DOUBLE || fp == Val_GNU_MIPS_ABI_FP_64 ||
           fp == Val_GNU_MIPS_ABI_FP_64A;
  };
  if (in_fp == out_fp || out_fp == Val_GNU_MIPS_ABI_FP_ANY) return in_fp;
  if (out_fp == Val_GNU_MIPS_ABI_FP_XX && wide(in_fp)) return in_fp;
  if (in_fp == Val_GNU_MIPS_ABI_FP_XX && wide(out_fp)) return out_fp;
  if ((in_fp == Val_GNU_MIPS_ABI_FP_64 && out_fp == Val_GNU_MIPS_ABI_FP_64A) ||
      (in_fp == Val_GNU_MIPS_ABI_FP_64A && out_fp == Val_GNU_MIPS_ABI_FP_64))
    return Val_GNU_MIPS_ABI_FP_64;
  if (in_fp == Val_GNU_MIPS_ABI_FP_ANY) return out_fp;
  mandrel_warning("%s: FP ABI %s is incompatible with %s", name.c_str(), fp_abi_string(in_fp),
                  fp_abi_string(out_fp));
  return out_fp;
}

template <int size, bool big_endian>
void Target_mips<size, big_endian>::update_abiflags_isa(const std::string &name,
                                                        vadeda::Elf_Word e_flags,
                                                        Mips_abiflags *abiflags) {
  using namespace vadeda;
  int level = 0, rev = 0;
  switch (e_flags & EF_MIPS_ARCH) {
    case E_MIPS_ARCH_1: level = 1; break;
    case E_MIPS_ARCH_2: level = 2; break;
    case E_MIPS_ARCH_3: level = 3; break;
    case E_MIPS_ARCH_4: level = 4; break;
    case E_MIPS_ARCH_5: level = 5; break;
    case E_MIPS_ARCH_32: level = 32; rev = 1; break;
    case E_MIPS_ARCH_32R2: level = 32; rev = 2; break;
    case E_MIPS_ARCH_32R6: level = 32; rev = 6; break;
    case E_MIPS_ARCH_64: level = 64; rev = 1; break;
    case E_MIPS_ARCH_64R2: level = 64; rev = 2; break;
    case E_MIPS_ARCH_64R6: level = 64; rev = 6; break;
    default:
      mandrel_error("%s: Unknown architecture %s", name.c_str(), elf_mips_mach_name(e_flags));
      level = -1;
      break;
  }
  if (level >= 0 && level_rev(abiflags->isa_level, abiflags->isa_rev) < level_rev(level, rev)) {
    abiflags->isa_level = static_cast<uint8_t>(level);
    abiflags->isa_rev = static_cast<uint8_t>(rev);
  }
  const unsigned int m = elf_mips_mach(e_flags);
  if (mips_mach_extends(mips_isa_ext_mach(abiflags->isa_ext), m))
    abiflags->isa_ext = mips_isa_ext(m);
}

template <int size, bool big_endian>
void Target_mips<size, big_endian>::infer_abiflags(Mips_relobj<size, big_endian> *object,
                                                   Mips_abiflags *abiflags) {
  using namespace vadeda;
  const Elf_Word e_flags = object->processor_specific_flags();
  update_abiflags_isa(object->name(), e_flags, abiflags);
  const Attributes_section_data *pasd = object->attributes_section_data();
  const int fp = pasd == nullptr
                     ? 0
                     : pasd->get_attribute(Object_attribute::OBJ_ATTR_GNU, Tag_GNU_MIPS_ABI_FP)
                           ->int_value();
  abiflags->fp_abi = static_cast<uint8_t>(fp);
  abiflags->cpr1_size = AFL_REG_NONE;
  abiflags->cpr2_size = AFL_REG_NONE;
  abiflags->gpr_size = mips_32bit_flags(e_flags) ? AFL_REG_32 : AFL_REG_64;
  if (fp == Val_GNU_MIPS_ABI_FP_SINGLE || fp == Val_GNU_MIPS_ABI_FP_XX ||
      (fp == Val_GNU_MIPS_ABI_FP_DOUBLE && abiflags->gpr_size == AFL_REG_32))
    abiflags->cpr1_size = AFL_REG_32;
  else if (fp == Val_GNU_MIPS_ABI_FP_DOUBLE || fp == Val_GNU_MIPS_ABI_FP_64 ||
           fp == Val_GNU_MIPS_ABI_FP_64A)
    abiflags->cpr1_size = AFL_REG_64;
  if (e_flags & EF_MIPS_ARCH_ASE_MDMX) abiflags->ases |= AFL_ASE_MDMX;
  if (e_flags & EF_MIPS_ARCH_ASE_M16) abiflags->ases |= AFL_ASE_MIPS16;
  if (e_flags & EF_MIPS_ARCH_ASE_MICROMIPS) abiflags->ases |= AFL_ASE_MICROMIPS;
  if (fp != Val_GNU_MIPS_ABI_FP_ANY && fp != Val_GNU_MIPS_ABI_FP_SOFT &&
      fp != Val_GNU_MIPS_ABI_FP_64A && abiflags->isa_level >= 32 &&
      abiflags->isa_ext != AFL_EXT_LOONGSON_3A)
    abiflags->flags1 |= AFL_FLAGS1_ODDSPREG;
}

template <int size, bool big_endian>
void Target_mips<size, big_endian>::create_abiflags(Mips_relobj<size, big_endian> *object,
                                                    Mips_abiflags *abiflags) {
  Mips_abiflags inferred;
  infer_abiflags(object, &inferred);
  const Mips_abiflags *present = object->abiflags();
  if (present == nullptr) {
    *abiflags = inferred;
    return;
  }
  has_abiflags_section_ = true;
  const char *n = object->name().c_str();
  const unsigned int rev = present->isa_rev == 3 || present->isa_rev == 5 ? 2 : present->isa_rev;
  if (level_rev(present->isa_level, rev) < level_rev(inferred.isa_level, inferred.isa_rev))
    mandrel_warning("%s: Inconsistent ISA between e_flags and .MIPS.abiflags", n);
  if (inferred.fp_abi != vadeda::Val_GNU_MIPS_ABI_FP_ANY && inferred.fp_abi != present->fp_abi)
    mandrel_warning("%s: Inconsistent FP ABI between .gnu.attributes and .MIPS.abiflags", n);
  if ((inferred.ases & present->ases) != inferred.ases)
    mandrel_warning("%s: Inconsistent ASEs between e_flags and .MIPS.abiflags", n);
  if (!mips_mach_extends(mips_isa_ext_mach(inferred.isa_ext),
                         mips_isa_ext_mach(present->isa_ext)))
    mandrel_warning("%s: Inconsistent ISA extensions between e_flags and .MIPS.abiflags", n);
  if (present->flags2 != 0)
    mandrel_warning("%s: Unexpected flag in the flags2 field of .MIPS.abiflags (0x%x)", n,
                    present->flags2);
  *abiflags = *present;
}

template <int size, bool big_endian>
void Target_mips<size, big_endian>::merge_obj_abiflags(const std::string &name,
                                                       const Mips_abiflags *in) {
  if (abiflags_ == nullptr) {
    abiflags_.reset(new Mips_abiflags(*in));
    return;
  }
  Mips_abiflags *out = abiflags_.get();
  out->fp_abi = static_cast<uint8_t>(select_fp_abi(name, in->fp_abi, out->fp_abi));
  out->isa_level = std::max(out->isa_level, in->isa_level);
  out->isa_rev = std::max(out->isa_rev, in->isa_rev);
  out->gpr_size = std::max(out->gpr_size, in->gpr_size);
  out->cpr1_size = std::max(out->cpr1_size, in->cpr1_size);
  out->cpr2_size = std::max(out->cpr2_size, in->cpr2_size);
  out->ases |= in->ases;
  out->flags1 |= in->flags1;
}

template <int size, bool big_endian>
void Target_mips<size, big_endian>::merge_obj_attributes(const std::string &name,
                                                         const Attributes_section_data *pasd) {
  if (pasd == nullptr) return;
  if (attributes_section_data_ == nullptr) {
    attributes_section_data_.reset(new Attributes_section_data(*pasd));
    return;
  }
  Object_attribute *out = attributes_section_data_->known_attributes(Object_attribute::OBJ_ATTR_GNU);
  if (abiflags_ != nullptr) out[vadeda::Tag_GNU_MIPS_ABI_FP].set_int_value(abiflags_->fp_abi);
  attributes_section_data_->merge(name.c_str(), pasd);
}

// The output .MIPS.abiflags and .reginfo.

template <int size, bool big_endian>
class Mips_output_section_abiflags : public Output_section_data {
 public:
  explicit Mips_output_section_abiflags(const Mips_abiflags &abiflags)
      : Output_section_data(24, 8, true), abiflags_(abiflags) {}

 protected:
  void do_write(Output_file *of) override {
    typedef vadeda::Swap_unaligned<32, big_endian> Swap32;
    unsigned char *view = of->get_output_view(this->offset(), 24);
    vadeda::Swap_unaligned<16, big_endian>::writeval(view, abiflags_.version);
    view[2] = abiflags_.isa_level;
    view[3] = abiflags_.isa_rev;
    view[4] = abiflags_.gpr_size;
    view[5] = abiflags_.cpr1_size;
    view[6] = abiflags_.cpr2_size;
    view[7] = abiflags_.fp_abi;
    Swap32::writeval(view + 8, abiflags_.isa_ext);
    Swap32::writeval(view + 12, abiflags_.ases);
    Swap32::writeval(view + 16, abiflags_.flags1);
    Swap32::writeval(view + 20, abiflags_.flags2);
    of->write_output_view(this->offset(), 24, view);
  }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, ".MIPS.abiflags");
  }

 private:
  const Mips_abiflags &abiflags_;
};

template <int size, bool big_endian>
class Mips_output_section_reginfo : public Output_section_data {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Mips_address;
  Mips_output_section_reginfo(const Target_mips<size, big_endian> *target, Mips_address gprmask,
                              const Mips_address *cprmask)
      : Output_section_data(24, 4, true), target_(target), gprmask_(gprmask) {
    for (int i = 0; i < 4; ++i) cprmask_[i] = cprmask[i];
  }

 protected:
  void do_write(Output_file *of) override {
    typedef vadeda::Swap_unaligned<32, big_endian> Swap32;
    unsigned char *view = of->get_output_view(this->offset(), 24);
    Swap32::writeval(view, static_cast<uint32_t>(gprmask_));
    for (int i = 0; i < 4; ++i) Swap32::writeval(view + 4 + 4 * i, static_cast<uint32_t>(cprmask_[i]));
    Swap32::writeval(view + 20, static_cast<uint32_t>(target_->gp_address()));
    of->write_output_view(this->offset(), 24, view);
  }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, ".reginfo");
  }

 private:
  const Target_mips<size, big_endian> *target_;
  Mips_address gprmask_;
  Mips_address cprmask_[4];
};

// Finalisation.

template <int size, bool big_endian>
void Target_mips<size, big_endian>::set_gp(Layout *layout, Symbol_table *symtab) {
  if (gp_ != nullptr) return;
  Output_section *gp_section = layout->find_output_section(".got");
  if (gp_section == nullptr) gp_section = layout->find_output_section(".sdata");
  Symbol *gp = symtab->lookup("_gp");
  // A shared library's _gp is its own module's global pointer; the one
  // defined here replaces it and, like any symbol of this output, is
  // valued with the output's addresses.
  const bool from_dynobj = gp != nullptr && gp->is_from_dynobj();
  if (from_dynobj) gp = nullptr;
  if (gp_section == nullptr) {
    gp_ = gp;
    return;
  }
  if (gp != nullptr) {
    if (gp->source() != Symbol::IS_CONSTANT) {
      Sized_symbol<size> moved;
      moved.init_base_output_data("_gp", nullptr, gp_section, vadeda::STT_OBJECT,
                                  vadeda::STB_GLOBAL, vadeda::STV_DEFAULT, 0, false, false);
      moved.set_value(0x7ff0);
      moved.set_symsize(0);
      static_cast<Sized_symbol<size> *>(gp)->override_with_special(&moved);
    }
    gp_ = gp;
    return;
  }
  gp_ = symtab->define_in_output_data("_gp", nullptr, Symbol_table::PREDEFINED, gp_section,
                                      0x7ff0, 0, vadeda::STT_OBJECT, vadeda::STB_GLOBAL,
                                      vadeda::STV_DEFAULT, 0, false, false);
  if (from_dynobj && gp_ != nullptr) gp_->set_in_reg();
}

template <int size, bool big_endian>
void Target_mips<size, big_endian>::do_finalize_sections(Layout *layout,
                                                         const Input_objects *input_objects,
                                                         Symbol_table *symtab) {
  const General_options &options = parameters->options();
  const bool relocatable = options.relocatable();
  const bool is_static = parameters->doing_static_link();
  layout_ = layout;

  for (const char *name : {options.init(), options.fini()}) {
    Symbol *sym = name == nullptr ? nullptr : symtab->lookup(name);
    if (sym != nullptr && (vadeda::elf_st_is_mips16(sym->nonvis() << 2) ||
                           vadeda::elf_st_is_micromips(sym->nonvis() << 2))) {
      Sized_symbol<size> *ssym = static_cast<Sized_symbol<size> *>(sym);
      ssym->set_value(ssym->value() | 1);
    }
  }
  // The symbol that gives e_entry, the default one or the one of -e.
  const char *entry = parameters->entry();
  Symbol *entry_sym = entry == nullptr ? nullptr : symtab->lookup(entry);
  entry_symbol_is_compressed_ =
      entry_sym != nullptr && (vadeda::elf_st_is_mips16(entry_sym->nonvis() << 2) ||
                               vadeda::elf_st_is_micromips(entry_sym->nonvis() << 2));
  if (!is_static && (std::strcmp(options.hash_style(), "gnu") == 0 ||
                     std::strcmp(options.hash_style(), "both") == 0))
    mandrel_error(".gnu.hash is incompatible with the MIPS ABI");
  if (!got16_addends_.empty() || unmatched_got16_count_ != 0)
    mandrel_error("Can't find matching LO16 reloc");
  set_gp(layout, symtab);

  Mips_address gprmask = 0;
  Mips_address cprmask[4] = {0, 0, 0, 0};
  bool has_reginfo = false;
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    Mips_relobj<size, big_endian> *object = static_cast<Mips_relobj<size, big_endian> *>(*p);
    if (object->has_reginfo_section()) {
      has_reginfo = true;
      gprmask |= object->gprmask();
      for (int i = 0; i < 4; ++i) cprmask[i] |= object->cprmask(i);
    }
    if (object->input_file()->format() != Input_file::FORMAT_ELF) continue;
    bool contributes = false;
    for (unsigned int i = 1; i < object->shnum() && !contributes; ++i)
      contributes = object->output_section(i) != nullptr;
    if (!contributes) continue;
    Mips_abiflags record;
    create_abiflags(object, &record);
    merge_obj_e_flags(object->name(), object->processor_specific_flags());
    merge_obj_abiflags(object->name(), &record);
    merge_obj_attributes(object->name(), object->attributes_section_data());
  }
  // An output of no ELF code (-r -b binary) takes the flags of the ABI it
  // is linked for: a 64-bit one's objects all carry a 64-bit ISA, and
  // n32 ones, which the emulation or output format names, that and ABI2.
  if (!this->are_processor_specific_flags_set()) {
    if (size == 64)
      this->set_processor_specific_flags(vadeda::E_MIPS_ARCH_3);
    else if (output_is_named_n32())
      this->set_processor_specific_flags(vadeda::EF_MIPS_ABI2 | vadeda::E_MIPS_ARCH_3);
  }

  if (attributes_section_data_ != nullptr)
    layout->add_output_section_data(".gnu.attributes", vadeda::SHT_GNU_ATTRIBUTES, 0,
                                    new Output_attributes_section_data(*attributes_section_data_),
                                    ORDER_INVALID, false);
  if (has_abiflags_section_ && abiflags_ != nullptr) {
    Output_section *os = layout->add_output_section_data(
        ".MIPS.abiflags", vadeda::SHT_MIPS_ABIFLAGS, vadeda::SHF_ALLOC,
        new Mips_output_section_abiflags<size, big_endian>(*abiflags_), ORDER_INVALID, false);
    if (os != nullptr && !relocatable)
      layout->make_output_segment(vadeda::PT_MIPS_ABIFLAGS, vadeda::PF_R)
          ->add_output_section_to_nonload(os, vadeda::PF_R);
  }
  if (has_reginfo && !options.gc_sections()) {
    Output_section *os = layout->add_output_section_data(
        ".reginfo", vadeda::SHT_MIPS_REGINFO, vadeda::SHF_ALLOC,
        new Mips_output_section_reginfo<size, big_endian>(this, gprmask, cprmask), ORDER_INVALID,
        false);
    if (os != nullptr && !relocatable)
      layout->make_output_segment(vadeda::PT_MIPS_REGINFO, vadeda::PF_R)
          ->add_output_section_to_nonload(os, vadeda::PF_R);
  }
  if (!relocatable)
    for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p)
      static_cast<Mips_relobj<size, big_endian> *>(*p)->discard_mips16_stub_sections(symtab);
  const bool dynamic = !relocatable && !is_static;
  if (dynamic) finalize_dynamic(layout, symtab);
  if (got_ != nullptr) got_->lay_out_got(layout, symtab, input_objects);
  if (got_ != nullptr)
    for (Mips_symbol<size> *sym : got_->master_got_info()->forced_local_symbols())
      symtab->add_target_local(sym);
  if (mips_stubs_ != nullptr) mips_stubs_->set_needs_dynsym_value();
  create_la25_stubs(layout, symtab);
  if (!relocatable) layout->make_output_segment(vadeda::PT_NULL, 0);
  if (dynamic)
    layout->add_target_dynamic_tags(true, got_, plt_ != nullptr ? plt_->rel_plt() : nullptr,
                                    rel_dyn_, true, false);
}

template <int size, bool big_endian>
void Target_mips<size, big_endian>::do_adjust_elf_header(unsigned char *view, int len) const {
  mandrel_assert(len == vadeda::Elf_sizes<size>::ehdr_size);
  vadeda::Ehdr<size, big_endian> ehdr(view);
  const vadeda::Elf_Word flags = this->processor_specific_flags();
  unsigned char abi_version = 0;
  if (ehdr.get_e_type() == vadeda::ET_EXEC && parameters->options().copyreloc() &&
      (flags & (vadeda::EF_MIPS_PIC | vadeda::EF_MIPS_CPIC)) == vadeda::EF_MIPS_CPIC)
    abi_version = 1;
  if (abiflags_ != nullptr && (abiflags_->fp_abi == vadeda::Val_GNU_MIPS_ABI_FP_64 ||
                               abiflags_->fp_abi == vadeda::Val_GNU_MIPS_ABI_FP_64A))
    abi_version = 3;
  view[vadeda::EI_ABIVERSION] = abi_version;
  if (entry_symbol_is_compressed_) {
    vadeda::Ehdr_write<size, big_endian> oehdr(view);
    oehdr.put_e_entry(ehdr.get_e_entry() + 1);
  }
}

template <int size, bool big_endian>
void Target_mips<size, big_endian>::do_new_output_section(Output_section *os) const {
  // Input small data is GP-relative; the GOT, which is too, is made here
  // with its own order and comes first: _gp lies 0x7ff0 into it, and data
  // placed before it would be out of reach of a 16-bit offset.
  if ((os->flags() & vadeda::SHF_MIPS_GPREL) == 0 || (os->flags() & vadeda::SHF_ALLOC) == 0 ||
      std::strcmp(os->name(), ".got") == 0)
    return;
  os->set_is_small_section();
  if (os->order() == ORDER_DATA)
    os->set_order(ORDER_SMALL_DATA);
  else if (os->order() == ORDER_BSS)
    os->set_order(ORDER_SMALL_BSS);
}

// The selectors.

template <int size, bool big_endian>
class Target_selector_mips : public Target_selector {
 public:
  Target_selector_mips()
      : Target_selector(vadeda::EM_MIPS, size, big_endian,
                        size == 32 ? (big_endian ? "elf32-tradbigmips" : "elf32-tradlittlemips")
                                   : (big_endian ? "elf64-tradbigmips" : "elf64-tradlittlemips"),
                        size == 32 ? (big_endian ? "elf32btsmip" : "elf32ltsmip")
                                   : (big_endian ? "elf64btsmip" : "elf64ltsmip")) {}

 protected:
  Target *do_instantiate_target() override { return new Target_mips<size, big_endian>(); }
};

template <int size, bool big_endian>
class Target_selector_mips_nacl
    : public Target_selector_nacl<Target_selector_mips<size, big_endian>,
                                  Target_mips_nacl<size, big_endian>> {
 public:
  Target_selector_mips_nacl()
      : Target_selector_nacl<Target_selector_mips<size, big_endian>,
                             Target_mips_nacl<size, big_endian>>(
            "mipsel", "elf32-tradlittlemips-nacl", "elf32-tradlittlemips-nacl") {}
};

void register_mips_target_selectors() {
  static Target_selector_mips_nacl<32, true> target_selector_mips32;
  static Target_selector_mips_nacl<32, false> target_selector_mips32el;
  static Target_selector_mips_nacl<64, true> target_selector_mips64;
  static Target_selector_mips_nacl<64, false> target_selector_mips64el;
}

template class Target_mips<32, false>;
template class Target_mips<32, true>;
template class Target_mips<64, false>;
template class Target_mips<64, true>;
template class Mips_relobj<32, false>;
template class Mips_relobj<32, true>;
template class Mips_relobj<64, false>;
template class Mips_relobj<64, true>;

}  // namespace mandrel
