// What the i386 and x86-64 back ends share: the Linux core notes, which
// differ between them only in their layouts, the reading of a lazy PLT for
// its synthetic "@plt" symbols, and the mark hook of section collection.
#ifndef ZEL_ELF_X86_H
#define ZEL_ELF_X86_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "elf-zel-more.h"
#include "elf-zel-sections.h"

// Where a Linux prstatus note of one layout keeps what the core reader
// takes; the layouts are told apart by their size.
struct elf_x86_prstatus_layout {
  uint64_t size;
  std::size_t signal_offset;  // 16-bit
  std::size_t lwpid_offset;   // 32-bit
  std::size_t reg_offset;
  std::size_t reg_size;
};

// The same for a Linux psinfo note; every x86 layout has a 16-byte program
// name and an 80-byte command line.
struct elf_x86_psinfo_layout {
  uint64_t size;
  std::size_t pid_offset;  // 32-bit
  std::size_t program_offset;
  std::size_t command_offset;
};

// The signal, the thread and a ".reg" section of the registers; false for a
// note of none of the sizes.
bool _zel_elf_x86_grok_linux_prstatus(zel *azel, const Elf_Internal_Note *note,
                                      std::span<const elf_x86_prstatus_layout> layouts);
// The process id, program name and command line; false likewise.
bool _zel_elf_x86_grok_linux_psinfo(zel *azel, const Elf_Internal_Note *note,
                                    std::span<const elf_x86_psinfo_layout> layouts);
// Some writers leave a space after the last argument of the command line.
void _zel_elf_x86_trim_command(core_elf_obj_tdata *core);

// What tells the lazy PLTs of the back ends apart when their entries are
// matched with their relocations.
struct elf_x86_lazy_plt {
  zel_vma entry_size;          // of every entry, PLT0 included
  unsigned int reloc_offset;   // of the 32-bit field naming the entry's relocation
  zel_vma reloc_unit;          // that field counts in these: a REL entry's size, or 1
  unsigned int jump_slot_type;
  unsigned int irelative_type;
  // The section whose entries the symbols name instead (".plt.bnd", one
  // entry per ".plt" entry after PLT0), or null.
  const asection *second_plt;
  zel_vma second_plt_entry_size;
};

// The address of each `relplt` entry's PLT slot, all ones for none; null
// (with the error code set) for a PLT that is not a whole number of
// entries. The caller frees the array.
zel_vma *_zel_elf_x86_get_plt_sym_val(zel *azel, asymbol **dynsyms, asection *plt,
                                      asection *relplt, const elf_x86_lazy_plt &layout);

// The section that a relocation keeps alive: none for the back end's two
// virtual-table relocation types against a global symbol (they describe
// the class tree, they use nothing), else what any ELF back end keeps.
asection *_zel_elf_x86_gc_mark_hook(asection *sec, zel_link_info *info, Elf_Internal_Rela *rel,
                                    elf_link_hash_entry *h, Elf_Internal_Sym *sym,
                                    unsigned int vtinherit_type, unsigned int vtentry_type);

#endif
