// The System V and GNU hash codes of a symbol's name, inline for the
// walks that take them for every dynamic symbol.
#ifndef ZEL_ELF_NAME_HASH_H
#define ZEL_ELF_NAME_HASH_H

#include <cstdint>

inline constexpr std::uint32_t elf_gnu_hash_seed = 5381;

// The System V and GNU codes (either or both) of a name up to `stop` or
// its end.  The System V code folds its high nibble back once it is set,
// which five bytes cannot reach (at most 0xff * 0x11111), so they go in
// plainly; bits past 32 never reach the low 32, so the code is kept in 32
// bits.  GNU: h * 33 + c.
template <bool Sysv, bool Gnu, bool Stop>
inline void elf_name_hashes_to(const char *namearg, char stop, unsigned long *sysv,
                               unsigned long *gnu) {
  constexpr unsigned plain_steps = 5;
  constexpr std::uint32_t high_nibble = 0xf0000000;
  const auto *name = reinterpret_cast<const unsigned char *>(namearg);
  const auto end = static_cast<unsigned char>(stop);
  std::uint32_t h = 0, g = elf_gnu_hash_seed;
  unsigned int i = 0;
  for (; i < plain_steps; ++i) {
    const unsigned char c = name[i];
    if (c == 0 || (Stop && c == end)) goto done;
    if constexpr (Sysv) h = (h << 4) + c;
    if constexpr (Gnu) g = g * 33 + c;
  }
  for (name += i;; ++name) {
    const unsigned char c = *name;
    if (c == 0 || (Stop && c == end)) break;
    if constexpr (Sysv) {
      // In 32 bits, clearing the nibble that was set is clearing it whole.
      h = (h << 4) + c;
      h = (h ^ ((h >> 24) & 0xf0)) & ~high_nibble;
    }
    if constexpr (Gnu) g = g * 33 + c;
  }
done:
  if constexpr (Sysv) *sysv = h;
  if constexpr (Gnu) *gnu = g;
}

template <bool Sysv, bool Gnu>
inline void elf_name_hashes(const char *name, char stop, unsigned long *sysv, unsigned long *gnu) {
  if (stop == '\0')
    elf_name_hashes_to<Sysv, Gnu, false>(name, stop, sysv, gnu);
  else
    elf_name_hashes_to<Sysv, Gnu, true>(name, stop, sysv, gnu);
}

#endif
