// The fast linker's typed access to ELF data: constants, record sizes, and
// read-only views and writers of each record, templates over the ELF class
// and the byte order.
#ifndef VADEDA_H
#define VADEDA_H

#include <cstdint>

#include "vadeda/vadeda_swap.h"

namespace vadeda {

typedef uint16_t Elf_Half;
typedef uint32_t Elf_Word;
typedef int32_t Elf_Sword;
typedef uint64_t Elf_Xword;
typedef int64_t Elf_Sxword;

template <int size>
struct Elf_types;
template <>
struct Elf_types<32> {
  typedef uint32_t Elf_Addr;
  typedef uint32_t Elf_Off;
  typedef uint32_t Elf_WXword;
  typedef int32_t Elf_Swxword;
};
template <>
struct Elf_types<64> {
  typedef uint64_t Elf_Addr;
  typedef uint64_t Elf_Off;
  typedef uint64_t Elf_WXword;
  typedef int64_t Elf_Swxword;
};

// Identification.
enum {
  EI_MAG0 = 0, EI_MAG1 = 1, EI_MAG2 = 2, EI_MAG3 = 3, EI_CLASS = 4, EI_DATA = 5, EI_VERSION = 6,
  EI_OSABI = 7, EI_ABIVERSION = 8, EI_PAD = 9, EI_NIDENT = 16
};
constexpr unsigned char ELFMAG0 = 0x7f, ELFMAG1 = 'E', ELFMAG2 = 'L', ELFMAG3 = 'F';
enum { ELFCLASSNONE = 0, ELFCLASS32 = 1, ELFCLASS64 = 2 };
enum { ELFDATANONE = 0, ELFDATA2LSB = 1, ELFDATA2MSB = 2 };
enum { EV_NONE = 0, EV_CURRENT = 1 };

enum ELFOSABI { ELFOSABI_NONE = 0, ELFOSABI_GNU = 3, ELFOSABI_FREEBSD = 9 };

enum ET { ET_NONE = 0, ET_REL = 1, ET_EXEC = 2, ET_DYN = 3, ET_CORE = 4 };

enum EM {
  EM_NONE = 0, EM_SPARC = 2, EM_386 = 3, EM_IAMCU = 6, EM_MIPS = 8, EM_PPC = 20, EM_PPC64 = 21,
  EM_S390 = 22, EM_ARM = 40, EM_X86_64 = 62, EM_AARCH64 = 183, EM_TILEGX = 191
};

// Special section indexes (file values).
enum {
  SHN_UNDEF = 0, SHN_LORESERVE = 0xff00, SHN_LOPROC = 0xff00, SHN_BEFORE = 0xff00,
  SHN_AFTER = 0xff01, SHN_X86_64_LCOMMON = 0xff02, SHN_HIPROC = 0xff1f, SHN_ABS = 0xfff1,
  SHN_COMMON = 0xfff2, SHN_XINDEX = 0xffff, SHN_HIRESERVE = 0xffff
};

enum SHT : Elf_Word {
  SHT_NULL = 0, SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4, SHT_HASH = 5,
  SHT_DYNAMIC = 6, SHT_NOTE = 7, SHT_NOBITS = 8, SHT_REL = 9, SHT_SHLIB = 10, SHT_DYNSYM = 11,
  SHT_INIT_ARRAY = 14, SHT_FINI_ARRAY = 15, SHT_PREINIT_ARRAY = 16, SHT_GROUP = 17,
  SHT_SYMTAB_SHNDX = 18, SHT_GNU_INCREMENTAL_INPUTS = 0x6fff4700,
  SHT_GNU_INCREMENTAL_SYMTAB = 0x6fff4701, SHT_GNU_INCREMENTAL_RELOCS = 0x6fff4702,
  SHT_GNU_INCREMENTAL_GOT_PLT = 0x6fff4703, SHT_GNU_ATTRIBUTES = 0x6ffffff5,
  SHT_GNU_HASH = 0x6ffffff6, SHT_GNU_verdef = 0x6ffffffd, SHT_GNU_verneed = 0x6ffffffe,
  SHT_GNU_versym = 0x6fffffff, SHT_ARM_EXIDX = 0x70000001, SHT_X86_64_UNWIND = 0x70000001,
  SHT_ARM_ATTRIBUTES = 0x70000003, SHT_AARCH64_ATTRIBUTES = 0x70000003,
  SHT_MIPS_REGINFO = 0x70000006, SHT_MIPS_OPTIONS = 0x7000000d, SHT_MIPS_ABIFLAGS = 0x7000002a,
  SHT_SPARC_GOTDATA = 0x70000000
};

enum SHF : Elf_Xword {
  SHF_WRITE = 0x1, SHF_ALLOC = 0x2, SHF_EXECINSTR = 0x4, SHF_MERGE = 0x10, SHF_STRINGS = 0x20,
  SHF_INFO_LINK = 0x40, SHF_LINK_ORDER = 0x80, SHF_OS_NONCONFORMING = 0x100, SHF_GROUP = 0x200,
  SHF_TLS = 0x400, SHF_COMPRESSED = 0x800, SHF_X86_64_LARGE = 0x10000000,
  SHF_EXCLUDE = 0x80000000
};

enum STB { STB_LOCAL = 0, STB_GLOBAL = 1, STB_WEAK = 2, STB_GNU_UNIQUE = 10 };
enum STT {
  STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2, STT_SECTION = 3, STT_FILE = 4, STT_COMMON = 5,
  STT_TLS = 6, STT_GNU_IFUNC = 10
};
enum STV { STV_DEFAULT = 0, STV_INTERNAL = 1, STV_HIDDEN = 2, STV_PROTECTED = 3 };

enum { GRP_COMDAT = 1 };
enum { ELFCOMPRESS_ZLIB = 1, ELFCOMPRESS_LOOS = 0x60000000, ELFCOMPRESS_HIOS = 0x6fffffff,
       ELFCOMPRESS_LOPROC = 0x70000000, ELFCOMPRESS_HIPROC = 0x7fffffff };

enum {
  VER_DEF_NONE = 0, VER_DEF_CURRENT = 1, VER_NEED_NONE = 0, VER_NEED_CURRENT = 1,
  VER_FLG_BASE = 1, VER_FLG_WEAK = 2, VER_FLG_INFO = 4, VER_NDX_LOCAL = 0, VER_NDX_GLOBAL = 1
};

inline unsigned char elf_st_bind(unsigned char info) { return info >> 4; }
inline unsigned char elf_st_type(unsigned char info) { return info & 0xf; }
inline unsigned char elf_st_info(unsigned char bind, unsigned char type) {
  return static_cast<unsigned char>((bind << 4) + (type & 0xf));
}
inline unsigned char elf_st_visibility(unsigned char other) { return other & 3; }
inline unsigned char elf_st_nonvis(unsigned char other) { return other >> 2; }
inline unsigned char elf_st_other(unsigned char vis, unsigned char nonvis) {
  return static_cast<unsigned char>((nonvis << 2) + (vis & 3));
}

// Record sizes by class.
template <int size>
struct Elf_sizes;
template <>
struct Elf_sizes<32> {
  static const int ehdr_size = 52, phdr_size = 32, shdr_size = 40, sym_size = 16, rel_size = 8,
                   rela_size = 12, dyn_size = 8, chdr_size = 12;
};
template <>
struct Elf_sizes<64> {
  static const int ehdr_size = 64, phdr_size = 56, shdr_size = 64, sym_size = 24, rel_size = 16,
                   rela_size = 24, dyn_size = 16, chdr_size = 24;
};
const int file_header_offset = 0;
const int verdef_size = 20, verdaux_size = 8, verneed_size = 16, vernaux_size = 16;

// Field readers shared by the views: the class decides the width of the
// address-sized fields.
template <int size, bool big_endian>
struct Field {
  typedef typename Elf_types<size>::Elf_Addr Addr;
  static Elf_Half half(const unsigned char *p) { return Swap<16, big_endian>::readval(p); }
  static Elf_Word word(const unsigned char *p) { return Swap<32, big_endian>::readval(p); }
  static Elf_Xword xword(const unsigned char *p) { return Swap<64, big_endian>::readval(p); }
  static Addr addr(const unsigned char *p) { return Swap<size, big_endian>::readval(p); }
};

// The file header.
template <int size, bool big_endian>
class Ehdr {
  typedef Field<size, big_endian> F;
  static const bool is64 = size == 64;

 public:
  explicit Ehdr(const unsigned char *p) : p_(p) {}
  const unsigned char *get_e_ident() const { return p_; }
  Elf_Half get_e_type() const { return F::half(p_ + 16); }
  Elf_Half get_e_machine() const { return F::half(p_ + 18); }
  Elf_Word get_e_version() const { return F::word(p_ + 20); }
  typename Elf_types<size>::Elf_Addr get_e_entry() const { return F::addr(p_ + 24); }
  typename Elf_types<size>::Elf_Off get_e_phoff() const { return F::addr(p_ + (is64 ? 32 : 28)); }
  typename Elf_types<size>::Elf_Off get_e_shoff() const { return F::addr(p_ + (is64 ? 40 : 32)); }
  Elf_Word get_e_flags() const { return F::word(p_ + (is64 ? 48 : 36)); }
  Elf_Half get_e_ehsize() const { return F::half(p_ + (is64 ? 52 : 40)); }
  Elf_Half get_e_phentsize() const { return F::half(p_ + (is64 ? 54 : 42)); }
  Elf_Half get_e_phnum() const { return F::half(p_ + (is64 ? 56 : 44)); }
  Elf_Half get_e_shentsize() const { return F::half(p_ + (is64 ? 58 : 46)); }
  Elf_Half get_e_shnum() const { return F::half(p_ + (is64 ? 60 : 48)); }
  Elf_Half get_e_shstrndx() const { return F::half(p_ + (is64 ? 62 : 50)); }

 private:
  const unsigned char *p_;
};

// A section header.
template <int size, bool big_endian>
class Shdr {
  typedef Field<size, big_endian> F;
  static const bool is64 = size == 64;
  typedef typename Elf_types<size>::Elf_WXword WXword;

 public:
  explicit Shdr(const unsigned char *p) : p_(p) {}
  Elf_Word get_sh_name() const { return F::word(p_); }
  Elf_Word get_sh_type() const { return F::word(p_ + 4); }
  WXword get_sh_flags() const { return F::addr(p_ + 8); }
  typename Elf_types<size>::Elf_Addr get_sh_addr() const { return F::addr(p_ + (is64 ? 16 : 12)); }
  typename Elf_types<size>::Elf_Off get_sh_offset() const { return F::addr(p_ + (is64 ? 24 : 16)); }
  WXword get_sh_size() const { return F::addr(p_ + (is64 ? 32 : 20)); }
  Elf_Word get_sh_link() const { return F::word(p_ + (is64 ? 40 : 24)); }
  Elf_Word get_sh_info() const { return F::word(p_ + (is64 ? 44 : 28)); }
  WXword get_sh_addralign() const { return F::addr(p_ + (is64 ? 48 : 32)); }
  WXword get_sh_entsize() const { return F::addr(p_ + (is64 ? 56 : 36)); }

 private:
  const unsigned char *p_;
};

// A symbol.
template <int size, bool big_endian>
class Sym {
  typedef Field<size, big_endian> F;
  static const bool is64 = size == 64;

 public:
  explicit Sym(const unsigned char *p) : p_(p) {}
  Elf_Word get_st_name() const { return F::word(p_); }
  typename Elf_types<size>::Elf_Addr get_st_value() const { return F::addr(p_ + (is64 ? 8 : 4)); }
  typename Elf_types<size>::Elf_WXword get_st_size() const { return F::addr(p_ + (is64 ? 16 : 8)); }
  unsigned char get_st_info() const { return p_[is64 ? 4 : 12]; }
  STB get_st_bind() const { return static_cast<STB>(elf_st_bind(get_st_info())); }
  STT get_st_type() const { return static_cast<STT>(elf_st_type(get_st_info())); }
  unsigned char get_st_other() const { return p_[is64 ? 5 : 13]; }
  STV get_st_visibility() const { return static_cast<STV>(elf_st_visibility(get_st_other())); }
  unsigned char get_st_nonvis() const { return elf_st_nonvis(get_st_other()); }
  Elf_Half get_st_shndx() const { return F::half(p_ + (is64 ? 6 : 14)); }

 private:
  const unsigned char *p_;
};

// A writer of symbols, for the copies that the readers adjust.
template <int size, bool big_endian>
class Sym_write {
  static const bool is64 = size == 64;

 public:
  explicit Sym_write(unsigned char *p) : p_(p) {}
  void put_st_name(Elf_Word v) { Swap<32, big_endian>::writeval(p_, v); }
  void put_st_value(typename Elf_types<size>::Elf_Addr v) {
    Swap<size, big_endian>::writeval(p_ + (is64 ? 8 : 4), v);
  }
  void put_st_size(typename Elf_types<size>::Elf_WXword v) {
    Swap<size, big_endian>::writeval(p_ + (is64 ? 16 : 8), v);
  }
  void put_st_info(unsigned char v) { p_[is64 ? 4 : 12] = v; }
  void put_st_other(unsigned char v) { p_[is64 ? 5 : 13] = v; }
  void put_st_shndx(Elf_Half v) { Swap<16, big_endian>::writeval(p_ + (is64 ? 6 : 14), v); }

 private:
  unsigned char *p_;
};

// The compression header of a SHF_COMPRESSED section.
template <int size, bool big_endian>
class Chdr {
  typedef Field<size, big_endian> F;
  static const bool is64 = size == 64;

 public:
  explicit Chdr(const unsigned char *p) : p_(p) {}
  Elf_Word get_ch_type() const { return F::word(p_); }
  typename Elf_types<size>::Elf_WXword get_ch_size() const { return F::addr(p_ + (is64 ? 8 : 4)); }
  typename Elf_types<size>::Elf_WXword get_ch_addralign() const {
    return F::addr(p_ + (is64 ? 16 : 8));
  }

 private:
  const unsigned char *p_;
};

// Relocation entries.
template <int size>
inline typename Elf_types<size>::Elf_WXword elf_r_sym(typename Elf_types<size>::Elf_WXword info) {
  if constexpr (size == 32)
    return info >> 8;
  else
    return info >> 32;
}
template <int size>
inline unsigned int elf_r_type(typename Elf_types<size>::Elf_WXword info) {
  return static_cast<unsigned int>(size == 32 ? info & 0xff : info & 0xffffffff);
}
template <int size>
inline typename Elf_types<size>::Elf_WXword elf_r_info(unsigned int sym, unsigned int type) {
  typedef typename Elf_types<size>::Elf_WXword W;
  return size == 32 ? (static_cast<W>(sym) << 8) + (type & 0xff)
                    : (static_cast<W>(sym) << (size == 32 ? 0 : 32)) + type;
}

template <int size, bool big_endian>
class Rel {
  typedef Field<size, big_endian> F;

 public:
  explicit Rel(const unsigned char *p) : p_(p) {}
  typename Elf_types<size>::Elf_Addr get_r_offset() const { return F::addr(p_); }
  typename Elf_types<size>::Elf_WXword get_r_info() const { return F::addr(p_ + size / 8); }

 private:
  const unsigned char *p_;
};

template <int size, bool big_endian>
class Rela {
  typedef Field<size, big_endian> F;

 public:
  explicit Rela(const unsigned char *p) : p_(p) {}
  typename Elf_types<size>::Elf_Addr get_r_offset() const { return F::addr(p_); }
  typename Elf_types<size>::Elf_WXword get_r_info() const { return F::addr(p_ + size / 8); }
  typename Elf_types<size>::Elf_Swxword get_r_addend() const {
    return static_cast<typename Elf_types<size>::Elf_Swxword>(F::addr(p_ + 2 * (size / 8)));
  }

 private:
  const unsigned char *p_;
};

template <int size, bool big_endian>
class Rel_write {
 public:
  explicit Rel_write(unsigned char *p) : p_(p) {}
  void put_r_offset(typename Elf_types<size>::Elf_Addr v) { Swap<size, big_endian>::writeval(p_, v); }
  void put_r_info(typename Elf_types<size>::Elf_WXword v) {
    Swap<size, big_endian>::writeval(p_ + size / 8, v);
  }

 protected:
  unsigned char *p_;
};

template <int size, bool big_endian>
class Rela_write : public Rel_write<size, big_endian> {
 public:
  explicit Rela_write(unsigned char *p) : Rel_write<size, big_endian>(p) {}
  void put_r_addend(typename Elf_types<size>::Elf_Swxword v) {
    Swap<size, big_endian>::writeval(this->p_ + 2 * (size / 8),
                                     static_cast<typename Elf_types<size>::Elf_WXword>(v));
  }
};

// A dynamic entry; d_val and d_ptr are the same word.
template <int size, bool big_endian>
class Dyn {
  typedef Field<size, big_endian> F;

 public:
  explicit Dyn(const unsigned char *p) : p_(p) {}
  typename Elf_types<size>::Elf_Swxword get_d_tag() const {
    return static_cast<typename Elf_types<size>::Elf_Swxword>(F::addr(p_));
  }
  typename Elf_types<size>::Elf_WXword get_d_val() const { return F::addr(p_ + size / 8); }
  typename Elf_types<size>::Elf_Addr get_d_ptr() const { return F::addr(p_ + size / 8); }

 private:
  const unsigned char *p_;
};

template <int size, bool big_endian>
class Dyn_write {
 public:
  explicit Dyn_write(unsigned char *p) : p_(p) {}
  void put_d_tag(typename Elf_types<size>::Elf_Swxword v) {
    Swap<size, big_endian>::writeval(p_, static_cast<typename Elf_types<size>::Elf_WXword>(v));
  }
  void put_d_val(typename Elf_types<size>::Elf_WXword v) {
    Swap<size, big_endian>::writeval(p_ + size / 8, v);
  }
  void put_d_ptr(typename Elf_types<size>::Elf_Addr v) { put_d_val(v); }

 private:
  unsigned char *p_;
};

// A program header writer; in ELF64 p_flags is the second field.
template <int size, bool big_endian>
class Phdr_write {
  static const bool is64 = size == 64;

 public:
  explicit Phdr_write(unsigned char *p) : p_(p) {}
  void put_p_type(Elf_Word v) { Swap<32, big_endian>::writeval(p_, v); }
  void put_p_flags(Elf_Word v) { Swap<32, big_endian>::writeval(p_ + (is64 ? 4 : 24), v); }
  void put_p_offset(typename Elf_types<size>::Elf_Off v) { put(is64 ? 8 : 4, v); }
  void put_p_vaddr(typename Elf_types<size>::Elf_Addr v) { put(is64 ? 16 : 8, v); }
  void put_p_paddr(typename Elf_types<size>::Elf_Addr v) { put(is64 ? 24 : 12, v); }
  void put_p_filesz(typename Elf_types<size>::Elf_WXword v) { put(is64 ? 32 : 16, v); }
  void put_p_memsz(typename Elf_types<size>::Elf_WXword v) { put(is64 ? 40 : 20, v); }
  void put_p_align(typename Elf_types<size>::Elf_WXword v) { put(is64 ? 48 : 28, v); }

 private:
  void put(int off, typename Elf_types<size>::Elf_Addr v) {
    Swap<size, big_endian>::writeval(p_ + off, v);
  }
  unsigned char *p_;
};


// Segment types and flags.
enum PT : Elf_Word {
  PT_NULL = 0, PT_LOAD = 1, PT_DYNAMIC = 2, PT_INTERP = 3, PT_NOTE = 4, PT_SHLIB = 5,
  PT_PHDR = 6, PT_TLS = 7, PT_GNU_EH_FRAME = 0x6474e550, PT_GNU_STACK = 0x6474e551,
  PT_GNU_RELRO = 0x6474e552, PT_GNU_PROPERTY = 0x6474e553
};
enum PF : Elf_Word { PF_X = 0x1, PF_W = 0x2, PF_R = 0x4 };

// Note types of the linker-made notes.
enum { NT_GNU_BUILD_ID = 3, NT_GNU_MANDREL_VERSION = 4, NT_GNU_PROPERTY_TYPE_0 = 5 };

// A file header writer.
template <int size, bool big_endian>
class Ehdr_write {
  static const bool is64 = size == 64;

 public:
  explicit Ehdr_write(unsigned char *p) : p_(p) {}
  void put_e_type(Elf_Half v) { h(16, v); }
  void put_e_machine(Elf_Half v) { h(18, v); }
  void put_e_version(Elf_Word v) { Swap<32, big_endian>::writeval(p_ + 20, v); }
  void put_e_entry(typename Elf_types<size>::Elf_Addr v) { a(24, v); }
  void put_e_phoff(typename Elf_types<size>::Elf_Off v) { a(is64 ? 32 : 28, v); }
  void put_e_shoff(typename Elf_types<size>::Elf_Off v) { a(is64 ? 40 : 32, v); }
  void put_e_flags(Elf_Word v) { Swap<32, big_endian>::writeval(p_ + (is64 ? 48 : 36), v); }
  void put_e_ehsize(Elf_Half v) { h(is64 ? 52 : 40, v); }
  void put_e_phentsize(Elf_Half v) { h(is64 ? 54 : 42, v); }
  void put_e_phnum(Elf_Half v) { h(is64 ? 56 : 44, v); }
  void put_e_shentsize(Elf_Half v) { h(is64 ? 58 : 46, v); }
  void put_e_shnum(Elf_Half v) { h(is64 ? 60 : 48, v); }
  void put_e_shstrndx(Elf_Half v) { h(is64 ? 62 : 50, v); }

 private:
  void h(int off, Elf_Half v) { Swap<16, big_endian>::writeval(p_ + off, v); }
  void a(int off, typename Elf_types<size>::Elf_Addr v) {
    Swap<size, big_endian>::writeval(p_ + off, v);
  }
  unsigned char *p_;
};

// A section header writer.
template <int size, bool big_endian>
class Shdr_write {
  static const bool is64 = size == 64;
  typedef typename Elf_types<size>::Elf_WXword WXword;

 public:
  explicit Shdr_write(unsigned char *p) : p_(p) {}
  void put_sh_name(Elf_Word v) { w(0, v); }
  void put_sh_type(Elf_Word v) { w(4, v); }
  void put_sh_flags(WXword v) { a(8, v); }
  void put_sh_addr(typename Elf_types<size>::Elf_Addr v) { a(is64 ? 16 : 12, v); }
  void put_sh_offset(typename Elf_types<size>::Elf_Off v) { a(is64 ? 24 : 16, v); }
  void put_sh_size(WXword v) { a(is64 ? 32 : 20, v); }
  void put_sh_link(Elf_Word v) { w(is64 ? 40 : 24, v); }
  void put_sh_info(Elf_Word v) { w(is64 ? 44 : 28, v); }
  void put_sh_addralign(WXword v) { a(is64 ? 48 : 32, v); }
  void put_sh_entsize(WXword v) { a(is64 ? 56 : 36, v); }

 private:
  void w(int off, Elf_Word v) { Swap<32, big_endian>::writeval(p_ + off, v); }
  void a(int off, typename Elf_types<size>::Elf_Addr v) {
    Swap<size, big_endian>::writeval(p_ + off, v);
  }
  unsigned char *p_;
};

}  // namespace vadeda

#endif
