// Generic ELF constants: file-header identification, types and machines,
// section, segment, symbol, dynamic-tag, note, group, compression and
// version values.  Section indices in the reserved range are the library's
// 32-bit internal values (the file's 0xFF00..0xFFFE plus 0xFFFF0000).
#ifndef ELF_COMMON_H
#define ELF_COMMON_H

#include <cstdint>

// e_ident positions and values.
inline constexpr unsigned EI_MAG0 = 0;
inline constexpr unsigned EI_MAG1 = 1;
inline constexpr unsigned EI_MAG2 = 2;
inline constexpr unsigned EI_MAG3 = 3;
inline constexpr unsigned EI_CLASS = 4;
inline constexpr unsigned EI_DATA = 5;
inline constexpr unsigned EI_VERSION = 6;
inline constexpr unsigned EI_OSABI = 7;
inline constexpr unsigned EI_ABIVERSION = 8;
inline constexpr unsigned EI_PAD = 9;
inline constexpr unsigned EI_NIDENT = 16;

inline constexpr unsigned char ELFMAG0 = 0x7f;
inline constexpr unsigned char ELFMAG1 = 'E';
inline constexpr unsigned char ELFMAG2 = 'L';
inline constexpr unsigned char ELFMAG3 = 'F';

inline constexpr unsigned ELFCLASSNONE = 0;
inline constexpr unsigned ELFCLASS32 = 1;
inline constexpr unsigned ELFCLASS64 = 2;

inline constexpr unsigned ELFDATANONE = 0;
inline constexpr unsigned ELFDATA2LSB = 1;
inline constexpr unsigned ELFDATA2MSB = 2;

inline constexpr unsigned ELFOSABI_NONE = 0;
inline constexpr unsigned ELFOSABI_HPUX = 1;
inline constexpr unsigned ELFOSABI_NETBSD = 2;
inline constexpr unsigned ELFOSABI_GNU = 3;
inline constexpr unsigned ELFOSABI_LINUX = 3;
inline constexpr unsigned ELFOSABI_SOLARIS = 6;
inline constexpr unsigned ELFOSABI_AIX = 7;
inline constexpr unsigned ELFOSABI_IRIX = 8;
inline constexpr unsigned ELFOSABI_FREEBSD = 9;
inline constexpr unsigned ELFOSABI_TRU64 = 10;
inline constexpr unsigned ELFOSABI_MODESTO = 11;
inline constexpr unsigned ELFOSABI_OPENBSD = 12;
inline constexpr unsigned ELFOSABI_OPENVMS = 13;
inline constexpr unsigned ELFOSABI_NSK = 14;
inline constexpr unsigned ELFOSABI_AROS = 15;
inline constexpr unsigned ELFOSABI_FENIXOS = 16;
inline constexpr unsigned ELFOSABI_CLOUDABI = 17;
inline constexpr unsigned ELFOSABI_STANDALONE = 255;

// e_type.
inline constexpr unsigned ET_NONE = 0;
inline constexpr unsigned ET_REL = 1;
inline constexpr unsigned ET_EXEC = 2;
inline constexpr unsigned ET_DYN = 3;
inline constexpr unsigned ET_CORE = 4;
inline constexpr unsigned ET_LOOS = 0xfe00;
inline constexpr unsigned ET_HIOS = 0xfeff;
inline constexpr unsigned ET_LOPROC = 0xff00;
inline constexpr unsigned ET_HIPROC = 0xffff;

// e_machine (the values this system meets).
inline constexpr unsigned EM_NONE = 0;
inline constexpr unsigned EM_M32 = 1;
inline constexpr unsigned EM_SPARC = 2;
inline constexpr unsigned EM_386 = 3;
inline constexpr unsigned EM_68K = 4;
inline constexpr unsigned EM_88K = 5;
inline constexpr unsigned EM_IAMCU = 6;
inline constexpr unsigned EM_860 = 7;
inline constexpr unsigned EM_MIPS = 8;
inline constexpr unsigned EM_S370 = 9;
inline constexpr unsigned EM_MIPS_RS3_LE = 10;
inline constexpr unsigned EM_OLD_SPARCV9 = 11;
inline constexpr unsigned EM_PARISC = 15;
inline constexpr unsigned EM_SPARC32PLUS = 18;
inline constexpr unsigned EM_960 = 19;
inline constexpr unsigned EM_PPC = 20;
inline constexpr unsigned EM_PPC64 = 21;
inline constexpr unsigned EM_S390 = 22;
inline constexpr unsigned EM_ARM = 40;
inline constexpr unsigned EM_SH = 42;
inline constexpr unsigned EM_SPARCV9 = 43;
inline constexpr unsigned EM_IA_64 = 50;
inline constexpr unsigned EM_X86_64 = 62;
inline constexpr unsigned EM_L1OM = 180;
inline constexpr unsigned EM_K1OM = 181;
inline constexpr unsigned EM_AARCH64 = 183;
inline constexpr unsigned EM_TILEGX = 191;
inline constexpr unsigned EM_RISCV = 243;

// e_version.
inline constexpr unsigned EV_NONE = 0;
inline constexpr unsigned EV_CURRENT = 1;

// Extended numbering in section header 0.
inline constexpr unsigned PN_XNUM = 0xffff;

// Section indices, internal form.
inline constexpr unsigned SHN_UNDEF = 0;
inline constexpr unsigned SHN_LORESERVE = 0xffffff00;
inline constexpr unsigned SHN_LOPROC = 0xffffff00;
inline constexpr unsigned SHN_HIPROC = 0xffffff1f;
inline constexpr unsigned SHN_LOOS = 0xffffff20;
inline constexpr unsigned SHN_HIOS = 0xffffff3f;
inline constexpr unsigned SHN_ABS = 0xfffffff1;
inline constexpr unsigned SHN_COMMON = 0xfffffff2;
inline constexpr unsigned SHN_XINDEX = 0xffffffff;
inline constexpr unsigned SHN_HIRESERVE = 0xffffffff;
// The no-index value, never written to a file.
inline constexpr unsigned SHN_BAD = 0xfffffeff;
// Ordering links in `sh_link` of another system's objects (file values).
inline constexpr unsigned SHN_BEFORE = 0xff00;
inline constexpr unsigned SHN_AFTER = 0xff01;

// sh_type.
inline constexpr unsigned SHT_NULL = 0;
inline constexpr unsigned SHT_PROGBITS = 1;
inline constexpr unsigned SHT_SYMTAB = 2;
inline constexpr unsigned SHT_STRTAB = 3;
inline constexpr unsigned SHT_RELA = 4;
inline constexpr unsigned SHT_HASH = 5;
inline constexpr unsigned SHT_DYNAMIC = 6;
inline constexpr unsigned SHT_NOTE = 7;
inline constexpr unsigned SHT_NOBITS = 8;
inline constexpr unsigned SHT_REL = 9;
inline constexpr unsigned SHT_SHLIB = 10;
inline constexpr unsigned SHT_DYNSYM = 11;
inline constexpr unsigned SHT_INIT_ARRAY = 14;
inline constexpr unsigned SHT_FINI_ARRAY = 15;
inline constexpr unsigned SHT_PREINIT_ARRAY = 16;
inline constexpr unsigned SHT_GROUP = 17;
inline constexpr unsigned SHT_SYMTAB_SHNDX = 18;
inline constexpr unsigned SHT_RELR = 19;
inline constexpr unsigned SHT_LOOS = 0x60000000;
// Indexes of the symbols whose addresses are taken, for safe code folding.
inline constexpr unsigned SHT_LLVM_ADDRSIG = 0x6fff4c03;
inline constexpr unsigned SHT_GNU_ATTRIBUTES = 0x6ffffff5;
inline constexpr unsigned SHT_GNU_HASH = 0x6ffffff6;
inline constexpr unsigned SHT_GNU_LIBLIST = 0x6ffffff7;
inline constexpr unsigned SHT_CHECKSUM = 0x6ffffff8;
inline constexpr unsigned SHT_GNU_verdef = 0x6ffffffd;
inline constexpr unsigned SHT_GNU_verneed = 0x6ffffffe;
inline constexpr unsigned SHT_GNU_versym = 0x6fffffff;
inline constexpr unsigned SHT_HIOS = 0x6fffffff;
inline constexpr unsigned SHT_LOPROC = 0x70000000;
inline constexpr unsigned SHT_HIPROC = 0x7fffffff;
inline constexpr unsigned SHT_LOUSER = 0x80000000;
inline constexpr unsigned SHT_HIUSER = 0xffffffff;

// sh_flags.
inline constexpr uint64_t SHF_WRITE = 0x1;
inline constexpr uint64_t SHF_ALLOC = 0x2;
inline constexpr uint64_t SHF_EXECINSTR = 0x4;
inline constexpr uint64_t SHF_MERGE = 0x10;
inline constexpr uint64_t SHF_STRINGS = 0x20;
inline constexpr uint64_t SHF_INFO_LINK = 0x40;
inline constexpr uint64_t SHF_LINK_ORDER = 0x80;
inline constexpr uint64_t SHF_OS_NONCONFORMING = 0x100;
inline constexpr uint64_t SHF_GROUP = 0x200;
inline constexpr uint64_t SHF_TLS = 0x400;
inline constexpr uint64_t SHF_COMPRESSED = 0x800;
inline constexpr uint64_t SHF_MASKOS = 0x0ff00000;
inline constexpr uint64_t SHF_MASKPROC = 0xf0000000;
inline constexpr uint64_t SHF_EXCLUDE = 0x80000000;

// Section group flags.
inline constexpr unsigned GRP_COMDAT = 0x1;

// Compression header types.
inline constexpr unsigned ELFCOMPRESS_ZLIB = 1;
inline constexpr unsigned ELFCOMPRESS_LOOS = 0x60000000;
inline constexpr unsigned ELFCOMPRESS_HIOS = 0x6fffffff;
inline constexpr unsigned ELFCOMPRESS_LOPROC = 0x70000000;
inline constexpr unsigned ELFCOMPRESS_HIPROC = 0x7fffffff;

// p_type.
inline constexpr unsigned PT_NULL = 0;
inline constexpr unsigned PT_LOAD = 1;
inline constexpr unsigned PT_DYNAMIC = 2;
inline constexpr unsigned PT_INTERP = 3;
inline constexpr unsigned PT_NOTE = 4;
inline constexpr unsigned PT_SHLIB = 5;
inline constexpr unsigned PT_PHDR = 6;
inline constexpr unsigned PT_TLS = 7;
inline constexpr unsigned PT_LOOS = 0x60000000;
inline constexpr unsigned PT_HIOS = 0x6fffffff;
inline constexpr unsigned PT_LOPROC = 0x70000000;
inline constexpr unsigned PT_HIPROC = 0x7fffffff;
inline constexpr unsigned PT_GNU_EH_FRAME = 0x6474e550;
inline constexpr unsigned PT_GNU_STACK = 0x6474e551;
inline constexpr unsigned PT_GNU_RELRO = 0x6474e552;
inline constexpr unsigned PT_GNU_PROPERTY = 0x6474e553;

// p_flags.
inline constexpr unsigned PF_X = 0x1;
inline constexpr unsigned PF_W = 0x2;
inline constexpr unsigned PF_R = 0x4;
inline constexpr unsigned PF_MASKOS = 0x0ff00000;
inline constexpr unsigned PF_MASKPROC = 0xf0000000;

// Symbol binding, type and visibility.
inline constexpr unsigned STB_LOCAL = 0;
inline constexpr unsigned STB_GLOBAL = 1;
inline constexpr unsigned STB_WEAK = 2;
inline constexpr unsigned STB_LOOS = 10;
inline constexpr unsigned STB_GNU_UNIQUE = 10;
inline constexpr unsigned STB_HIOS = 12;
inline constexpr unsigned STB_LOPROC = 13;
inline constexpr unsigned STB_HIPROC = 15;

inline constexpr unsigned STT_NOTYPE = 0;
inline constexpr unsigned STT_OBJECT = 1;
inline constexpr unsigned STT_FUNC = 2;
inline constexpr unsigned STT_SECTION = 3;
inline constexpr unsigned STT_FILE = 4;
inline constexpr unsigned STT_COMMON = 5;
inline constexpr unsigned STT_TLS = 6;
inline constexpr unsigned STT_RELC = 8;
inline constexpr unsigned STT_SRELC = 9;
inline constexpr unsigned STT_LOOS = 10;
inline constexpr unsigned STT_GNU_IFUNC = 10;
inline constexpr unsigned STT_HIOS = 12;
inline constexpr unsigned STT_LOPROC = 13;
inline constexpr unsigned STT_HIPROC = 15;

inline constexpr unsigned STV_DEFAULT = 0;
inline constexpr unsigned STV_INTERNAL = 1;
inline constexpr unsigned STV_HIDDEN = 2;
inline constexpr unsigned STV_PROTECTED = 3;

inline constexpr unsigned STN_UNDEF = 0;

inline constexpr unsigned ELF_ST_BIND(unsigned info) { return info >> 4; }
inline constexpr unsigned ELF_ST_TYPE(unsigned info) { return info & 0xf; }
inline constexpr unsigned ELF_ST_INFO(unsigned bind, unsigned type) {
  return (bind << 4) + (type & 0xf);
}
inline constexpr unsigned ELF_ST_VISIBILITY(unsigned other) { return other & 0x3; }

// Relocation info words (host form: 64-bit for both classes).
inline constexpr uint64_t ELF32_R_SYM(uint64_t info) { return info >> 8; }
inline constexpr uint64_t ELF32_R_TYPE(uint64_t info) { return info & 0xff; }
inline constexpr uint64_t ELF32_R_INFO(uint64_t sym, uint64_t type) {
  return (sym << 8) | (type & 0xff);
}
inline constexpr uint64_t ELF64_R_SYM(uint64_t info) { return info >> 32; }
inline constexpr uint64_t ELF64_R_TYPE(uint64_t info) { return info & 0xffffffff; }
inline constexpr uint64_t ELF64_R_INFO(uint64_t sym, uint64_t type) { return (sym << 32) + type; }

// Dynamic tags.
inline constexpr uint64_t DT_NULL = 0;
inline constexpr uint64_t DT_NEEDED = 1;
inline constexpr uint64_t DT_PLTRELSZ = 2;
inline constexpr uint64_t DT_PLTGOT = 3;
inline constexpr uint64_t DT_HASH = 4;
inline constexpr uint64_t DT_STRTAB = 5;
inline constexpr uint64_t DT_SYMTAB = 6;
inline constexpr uint64_t DT_RELA = 7;
inline constexpr uint64_t DT_RELASZ = 8;
inline constexpr uint64_t DT_RELAENT = 9;
inline constexpr uint64_t DT_STRSZ = 10;
inline constexpr uint64_t DT_SYMENT = 11;
inline constexpr uint64_t DT_INIT = 12;
inline constexpr uint64_t DT_FINI = 13;
inline constexpr uint64_t DT_SONAME = 14;
inline constexpr uint64_t DT_RPATH = 15;
inline constexpr uint64_t DT_SYMBOLIC = 16;
inline constexpr uint64_t DT_REL = 17;
inline constexpr uint64_t DT_RELSZ = 18;
inline constexpr uint64_t DT_RELENT = 19;
inline constexpr uint64_t DT_PLTREL = 20;
inline constexpr uint64_t DT_DEBUG = 21;
inline constexpr uint64_t DT_TEXTREL = 22;
inline constexpr uint64_t DT_JMPREL = 23;
inline constexpr uint64_t DT_BIND_NOW = 24;
inline constexpr uint64_t DT_INIT_ARRAY = 25;
inline constexpr uint64_t DT_FINI_ARRAY = 26;
inline constexpr uint64_t DT_INIT_ARRAYSZ = 27;
inline constexpr uint64_t DT_FINI_ARRAYSZ = 28;
inline constexpr uint64_t DT_RUNPATH = 29;
inline constexpr uint64_t DT_FLAGS = 30;
inline constexpr uint64_t DT_ENCODING = 32;
inline constexpr uint64_t DT_PREINIT_ARRAY = 32;
inline constexpr uint64_t DT_PREINIT_ARRAYSZ = 33;
inline constexpr uint64_t DT_SYMTAB_SHNDX = 34;
inline constexpr uint64_t DT_LOOS = 0x6000000d;
inline constexpr uint64_t DT_HIOS = 0x6ffff000;
inline constexpr uint64_t DT_LOPROC = 0x70000000;
inline constexpr uint64_t DT_HIPROC = 0x7fffffff;
inline constexpr uint64_t DT_VALRNGLO = 0x6ffffd00;
inline constexpr uint64_t DT_GNU_PRELINKED = 0x6ffffdf5;
inline constexpr uint64_t DT_GNU_CONFLICTSZ = 0x6ffffdf6;
inline constexpr uint64_t DT_GNU_LIBLISTSZ = 0x6ffffdf7;
inline constexpr uint64_t DT_CHECKSUM = 0x6ffffdf8;
inline constexpr uint64_t DT_PLTPADSZ = 0x6ffffdf9;
inline constexpr uint64_t DT_MOVEENT = 0x6ffffdfa;
inline constexpr uint64_t DT_MOVESZ = 0x6ffffdfb;
inline constexpr uint64_t DT_FEATURE = 0x6ffffdfc;
inline constexpr uint64_t DT_POSFLAG_1 = 0x6ffffdfd;
inline constexpr uint64_t DT_SYMINSZ = 0x6ffffdfe;
inline constexpr uint64_t DT_SYMINENT = 0x6ffffdff;
inline constexpr uint64_t DT_VALRNGHI = 0x6ffffdff;
inline constexpr uint64_t DT_ADDRRNGLO = 0x6ffffe00;
inline constexpr uint64_t DT_GNU_HASH = 0x6ffffef5;
inline constexpr uint64_t DT_TLSDESC_PLT = 0x6ffffef6;
inline constexpr uint64_t DT_TLSDESC_GOT = 0x6ffffef7;
inline constexpr uint64_t DT_GNU_CONFLICT = 0x6ffffef8;
inline constexpr uint64_t DT_GNU_LIBLIST = 0x6ffffef9;
inline constexpr uint64_t DT_CONFIG = 0x6ffffefa;
inline constexpr uint64_t DT_DEPAUDIT = 0x6ffffefb;
inline constexpr uint64_t DT_AUDIT = 0x6ffffefc;
inline constexpr uint64_t DT_PLTPAD = 0x6ffffefd;
inline constexpr uint64_t DT_MOVETAB = 0x6ffffefe;
inline constexpr uint64_t DT_SYMINFO = 0x6ffffeff;
inline constexpr uint64_t DT_ADDRRNGHI = 0x6ffffeff;
inline constexpr uint64_t DT_RELACOUNT = 0x6ffffff9;
inline constexpr uint64_t DT_RELCOUNT = 0x6ffffffa;
inline constexpr uint64_t DT_FLAGS_1 = 0x6ffffffb;
inline constexpr uint64_t DT_VERDEF = 0x6ffffffc;
inline constexpr uint64_t DT_VERDEFNUM = 0x6ffffffd;
inline constexpr uint64_t DT_VERNEED = 0x6ffffffe;
inline constexpr uint64_t DT_VERNEEDNUM = 0x6fffffff;
inline constexpr uint64_t DT_VERSYM = 0x6ffffff0;
inline constexpr uint64_t DT_AUXILIARY = 0x7ffffffd;
inline constexpr uint64_t DT_USED = 0x7ffffffe;
inline constexpr uint64_t DT_FILTER = 0x7fffffff;

// DT_FLAGS bits.
inline constexpr uint64_t DF_ORIGIN = 0x1;
inline constexpr uint64_t DF_SYMBOLIC = 0x2;
inline constexpr uint64_t DF_TEXTREL = 0x4;
inline constexpr uint64_t DF_BIND_NOW = 0x8;
inline constexpr uint64_t DF_STATIC_TLS = 0x10;

// DT_FLAGS_1 bits.
inline constexpr uint64_t DF_1_NOW = 0x1;
inline constexpr uint64_t DF_1_GLOBAL = 0x2;
inline constexpr uint64_t DF_1_GROUP = 0x4;
inline constexpr uint64_t DF_1_NODELETE = 0x8;
inline constexpr uint64_t DF_1_LOADFLTR = 0x10;
inline constexpr uint64_t DF_1_INITFIRST = 0x20;
inline constexpr uint64_t DF_1_NOOPEN = 0x40;
inline constexpr uint64_t DF_1_ORIGIN = 0x80;
inline constexpr uint64_t DF_1_DIRECT = 0x100;
inline constexpr uint64_t DF_1_TRANS = 0x200;
inline constexpr uint64_t DF_1_INTERPOSE = 0x400;
inline constexpr uint64_t DF_1_NODEFLIB = 0x800;
inline constexpr uint64_t DF_1_NODUMP = 0x1000;
inline constexpr uint64_t DF_1_CONFALT = 0x2000;
inline constexpr uint64_t DF_1_ENDFILTEE = 0x4000;
inline constexpr uint64_t DF_1_DISPRELDNE = 0x8000;
inline constexpr uint64_t DF_1_DISPRELPND = 0x10000;
inline constexpr uint64_t DF_1_NODIRECT = 0x20000;
inline constexpr uint64_t DF_1_IGNMULDEF = 0x40000;
inline constexpr uint64_t DF_1_NOKSYMS = 0x80000;
inline constexpr uint64_t DF_1_NOHDR = 0x100000;
inline constexpr uint64_t DF_1_EDITED = 0x200000;
inline constexpr uint64_t DF_1_NORELOC = 0x400000;
inline constexpr uint64_t DF_1_SYMINTPOSE = 0x800000;
inline constexpr uint64_t DF_1_GLOBAUDIT = 0x1000000;
inline constexpr uint64_t DF_1_SINGLETON = 0x2000000;
inline constexpr uint64_t DF_1_STUB = 0x4000000;
inline constexpr uint64_t DF_1_PIE = 0x8000000;

// Note types of core files and of the note sections of objects.
inline constexpr unsigned NT_PRSTATUS = 1;
inline constexpr unsigned NT_FPREGSET = 2;
inline constexpr unsigned NT_PRPSINFO = 3;
inline constexpr unsigned NT_TASKSTRUCT = 4;
inline constexpr unsigned NT_AUXV = 6;
inline constexpr unsigned NT_PRXFPREG = 0x46e62b7f;
inline constexpr unsigned NT_386_TLS = 0x200;
inline constexpr unsigned NT_386_IOPERM = 0x201;
inline constexpr unsigned NT_X86_XSTATE = 0x202;
inline constexpr unsigned NT_SIGINFO = 0x53494749;
inline constexpr unsigned NT_FILE = 0x46494c45;
inline constexpr unsigned NT_PSTATUS = 10;
inline constexpr unsigned NT_FPREGS = 12;
inline constexpr unsigned NT_PSINFO = 13;
inline constexpr unsigned NT_LWPSTATUS = 16;
inline constexpr unsigned NT_LWPSINFO = 17;
inline constexpr unsigned NT_WIN32PSTATUS = 18;
inline constexpr unsigned NT_GNU_ABI_TAG = 1;
inline constexpr unsigned NT_GNU_HWCAP = 2;
inline constexpr unsigned NT_GNU_BUILD_ID = 3;
inline constexpr unsigned NT_GNU_MANDREL_VERSION = 4;
inline constexpr unsigned NT_GNU_PROPERTY_TYPE_0 = 5;
inline constexpr unsigned NT_STAPSDT = 3;
inline constexpr unsigned NT_VERSION = 1;
inline constexpr unsigned NT_ARCH = 2;

// Symbol versions.
inline constexpr unsigned VER_DEF_NONE = 0;
inline constexpr unsigned VER_DEF_CURRENT = 1;
inline constexpr unsigned VER_FLG_BASE = 0x1;
inline constexpr unsigned VER_FLG_WEAK = 0x2;
inline constexpr unsigned VER_FLG_INFO = 0x4;
inline constexpr unsigned VER_NDX_LOCAL = 0;
inline constexpr unsigned VER_NDX_GLOBAL = 1;
inline constexpr unsigned VER_NEED_NONE = 0;
inline constexpr unsigned VER_NEED_CURRENT = 1;
inline constexpr unsigned VERSYM_HIDDEN = 0x8000;
inline constexpr unsigned VERSYM_VERSION = 0x7fff;

#endif
