// A forward cursor over one relocation section of an input object, for
// readers that walk a section's contents in offset order and need the
// relocations at each position (exception frames, debug information).
#ifndef MANDREL_TRACK_RELOCS_H
#define MANDREL_TRACK_RELOCS_H

#include <sys/types.h>

#include "mandrel/errors.h"
#include "mandrel/object.h"
#include "mandrel/parameters.h"
#include "mandrel/target.h"
#include "vadeda/vadeda.h"

namespace mandrel {

template <int size, bool big_endian>
class Track_relocs {
 public:
  Track_relocs() = default;

  // False when the relocations cannot be used: several relocation sections
  // apply (-1U) or the section's size is not a whole number of entries.
  bool initialize(Object *object, unsigned int reloc_shndx, unsigned int reloc_type) {
    if (reloc_shndx == -1U) return false;
    if (reloc_shndx == 0) return true;
    prelocs_ = object->section_contents(reloc_shndx, &len_, false);
    if (reloc_type == vadeda::SHT_REL)
      reloc_size_ = vadeda::Elf_sizes<size>::rel_size;
    else if (reloc_type == vadeda::SHT_RELA)
      reloc_size_ = vadeda::Elf_sizes<size>::rela_size;
    else
      mandrel_unreachable();
    is_rela_ = reloc_type == vadeda::SHT_RELA;
    if (len_ % static_cast<section_size_type>(reloc_size_) != 0) {
      object->error("reloc section size %zu is not a multiple of reloc size %d\n",
                    static_cast<size_t>(len_), reloc_size_);
      return false;
    }
    return true;
  }

  off_t next_offset() const {
    if (pos_ >= len_) return -1;
    return static_cast<off_t>(vadeda::Field<size, big_endian>::addr(prelocs_ + pos_));
  }

  unsigned int next_symndx() const {
    if (pos_ >= len_) return -1U;
    return parameters->sized_target<size, big_endian>()->get_r_sym(prelocs_ + pos_);
  }

  int64_t next_addend() const {
    if (pos_ >= len_ || !is_rela_) return 0;
    typedef typename vadeda::Elf_types<size>::Elf_Addr Addr;
    const Addr raw = vadeda::Field<size, big_endian>::addr(prelocs_ + pos_ + 2 * (size / 8));
    if (size == 32) return static_cast<int32_t>(static_cast<uint32_t>(raw));
    return static_cast<int64_t>(raw);
  }

  // Passes every entry whose offset lies below offset; returns how many.
  int advance(off_t offset) {
    int ret = 0;
    while (pos_ < len_) {
      const off_t o = next_offset();
      if (o >= offset) break;
      ++ret;
      pos_ += static_cast<section_size_type>(reloc_size_);
    }
    return ret;
  }

  section_size_type checkpoint() const { return pos_; }
  void reset(section_size_type pos) { pos_ = pos; }

 private:
  const unsigned char *prelocs_ = nullptr;
  section_size_type len_ = 0;
  section_size_type pos_ = 0;
  int reloc_size_ = 0;
  bool is_rela_ = false;
};

}  // namespace mandrel

#endif
