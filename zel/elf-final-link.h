// The record of one ELF final link, shared by the final link, the linking
// of each input and the writing of output symbols.
#ifndef ZEL_ELF_FINAL_LINK_H
#define ZEL_ELF_FINAL_LINK_H

#include <vector>

#include "elf-zel-link.h"
#include "elf-zel-write.h"

struct elf_final_link_info {
  zel_link_info *info;
  zel *output_zel;
  elf_strtab_hash *symstrtab;
  asection *hash_sec;
  asection *symver_sec;
  zel_byte *contents;
  void *external_relocs;
  Elf_Internal_Rela *internal_relocs;
  zel_byte *external_syms;
  Elf_External_Sym_Shndx *locsym_shndx;
  Elf_Internal_Sym *internal_syms;
  long *indices;
  asection **sections;
  Elf_External_Sym_Shndx *symshndxbuf;
  std::size_t filesym_count;
  // The short way of the writes into the output's sections
  // (elf_link_put_output): whether the output takes it, asked once a link,
  // and the section last asked about with its place in the file (-1: the
  // section's writes go the long way) and its size.
  bool direct_writes;
  asection *direct_sec;
  file_ptr direct_pos;
  zel_size_type direct_size;
  // By symbol index of the input being linked, whether the check of its
  // relocations has nothing to do for the symbol (elf_link_input_zel).
  std::vector<unsigned char> quiet_symbols;
};

// The output section index at or above which `.symtab_shndx` is needed.
inline constexpr unsigned int ELF_SHNDX_SECTIONS = SHN_LORESERVE & 0xffff;

// The ELF index of an output section, 0 when it has none.
inline unsigned int elf_output_section_index(asection *osec) {
  return osec->owner != nullptr ? _zel_elf_section_from_zel_section(osec->owner, osec) : 0;
}

// Makes room in the queue of output symbols for `size` in all (never less
// than it has); false, with the error set, when memory runs out.
bool elf_link_grow_symbol_queue(elf_final_link_info *flinfo, std::size_t size);
// Queues one output symbol: 0 failure, 1 queued, 2 dropped by the back end.
int elf_link_output_symstrtab(elf_final_link_info *flinfo, const char *name,
                              Elf_Internal_Sym *elfsym, asection *input_sec,
                              elf_link_hash_entry *h);

// The traversal context of `elf_link_output_extsym`.
struct elf_outext_info {
  bool failed;
  bool localsyms;
  bool file_sym_done;
  elf_final_link_info *flinfo;
  // Filled by the pass over the locals with the entries the globals' pass
  // is to visit, in table order; null when nothing is to be kept.
  std::vector<zel_hash_entry *> *later;
};
bool elf_link_output_extsym(zel_hash_entry *bh, void *data);
// `elf_link_output_extsym` for the locals' pass (`localsyms` set).
bool elf_link_note_or_output_local(zel_hash_entry *bh, void *data);
// Whether the locals' pass may do something for the entry (false: it is
// hidden and dropped with its section, and the pass does nothing with it).
bool elf_link_output_needs_order(zel_hash_entry *bh, void *data);

bool elf_link_input_zel(elf_final_link_info *flinfo, zel *input_zel);
// Readies elf_link_put_output once the output's file positions are set.
void elf_link_begin_output_writes(elf_final_link_info *flinfo);
// Zeros of a fill at least this long may be left a hole of the file.
inline constexpr zel_size_type ELF_LINK_HOLE_SIZE = 64 * 1024;
// The common write of the output's section contents: `count` bytes at
// `offset` of output section `osec` (`count` of `fill` when `buf` is null)
// put straight into the output's buffered run, with the result that
// zel_set_section_contents would give, or left a hole (zeros of at least
// ELF_LINK_HOLE_SIZE where the file holds nothing yet); false, with nothing
// done, when the write is not of that kind, and the caller writes it the
// long way.
bool elf_link_put_output(elf_final_link_info *flinfo, asection *osec, const void *buf, int fill,
                         file_ptr offset, zel_size_type count);
bool elf_link_adjust_relocs(zel *output_zel, zel_elf_section_reloc_data *reldata, bool sort);

// Evaluates a symbol name that is a relocation expression (a prefix
// language of places, constants, symbols, sections and operators) with
// `dot` as the place; `*symp` moves past what was read.  False after a
// message or with the invalid-operation error.
bool eval_symbol(zel_vma *result, const char **symp, zel *input_zel, elf_final_link_info *flinfo,
                 zel_vma dot, Elf_Internal_Sym *isymbuf, std::size_t locsymcount, bool signed_p);

// Whether the ELF index of an output section fits a symbol's 16-bit field
// directly; the final link reports those that do not.
bool check_dynsym(zel *azel, Elf_Internal_Sym *sym);

#endif
