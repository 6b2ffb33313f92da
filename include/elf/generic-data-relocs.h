// The plain absolute data relocations of machines that the object-file
// library reads only through its generic ELF vectors: the ones a debugging
// section of a relocatable object uses for its offsets and addresses.
#ifndef ELF_GENERIC_DATA_RELOCS_H
#define ELF_GENERIC_DATA_RELOCS_H

inline constexpr unsigned R_PPC_ADDR32 = 1;
inline constexpr unsigned R_PPC64_ADDR32 = 1;
inline constexpr unsigned R_PPC64_ADDR64 = 38;
inline constexpr unsigned R_390_32 = 4;
inline constexpr unsigned R_390_64 = 22;
inline constexpr unsigned R_MIPS_32 = 2;
inline constexpr unsigned R_MIPS_64 = 18;
inline constexpr unsigned R_ARM_ABS32 = 2;
inline constexpr unsigned R_SPARC_32 = 3;
inline constexpr unsigned R_SPARC_UA32 = 23;
inline constexpr unsigned R_SPARC_64 = 32;
inline constexpr unsigned R_SPARC_UA64 = 54;
inline constexpr unsigned R_RISCV_32 = 1;
inline constexpr unsigned R_RISCV_64 = 2;

#endif
