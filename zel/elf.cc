// The generic ELF code of reading: per-file data, string tables, the view of
// each section header (symbol and string tables, relocation sections,
// version sections, groups and ordinary sections), and the small generic
// operations of the back-end record.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "elf-internal.h"
#include "elf/aarch64-relocs.h"
#include "elf/generic-data-relocs.h"
#include "elf-name-hash.h"
#include "elf-read.h"
#include "record-pool.h"
#include "elf-zel-write.h"
#include "zel-compress.h"

namespace {

// The alignment of a section as a power of two.  One that is not a power
// of two is no alignment that any tool made; it is taken as what the
// section's place in the file and its address show (the largest power of
// two, not above the one given, that both are multiples of), so that a
// copy is never padded for it.
unsigned int alignment_power_of(const Elf_Internal_Shdr *hdr) {
  const zel_vma align = hdr->sh_addralign;
  // A power of two (or none): its own bit.
  if ((align & (align - 1)) == 0)
    return align == 0 ? 0 : static_cast<unsigned int>(__builtin_ctzll(align));
  unsigned int power = 63 - static_cast<unsigned int>(__builtin_clzll(align));
  for (const zel_vma place : {static_cast<zel_vma>(hdr->sh_offset), hdr->sh_addr})
    if (place != 0) power = std::min(power, static_cast<unsigned int>(__builtin_ctzll(place)));
  if (hdr->sh_offset == 0 && hdr->sh_addr == 0) power = 0;
  return power;
}

// --- What the core library asks of the ELF reader ------------------------

// The vector's class: an output's header is not filled in until it is
// laid out, and the copier asks before that.
unsigned int compress_elf_class(const zel *azel) {
  return is_elf(azel) ? get_elf_backend_data(azel)->s->elfclass : ELFCLASSNONE;
}

zel_uint64_t compress_section_flags(const asection *sec) {
  return sec->used_by_zel != nullptr ? elf_section_flags(sec) : 0;
}

void compress_set_section_flags(asection *sec, zel_uint64_t flags) {
  if (sec->used_by_zel != nullptr) elf_section_data(sec)->this_hdr.sh_flags = flags;
}

constexpr zel_elf_compress_info elf_compress_info = {
    .elf_class = compress_elf_class,
    .section_flags = compress_section_flags,
    .set_section_flags = compress_set_section_flags,
};

// Only a member of a group has a name to show.  A group section itself
// has none: on output its group field holds the signature symbol, not a
// name.
const char *section_group_name(const asection *sec) {
  if (sec->owner == nullptr || sec->owner->xvec == nullptr ||
      sec->owner->xvec->flavour != zel_target_elf_flavour || sec->used_by_zel == nullptr ||
      (sec->flags & GROUP) != 0 || elf_next_in_group(sec) == nullptr)
    return nullptr;
  return elf_group_name(sec);
}

// Installed when the ELF reader is linked in.
const bool elf_hooks_installed = [] {
  _zel_elf_compress_info = &elf_compress_info;
  _zel_section_group_name = section_group_name;
  return true;
}();

// --- Loop guard of the section builder ------------------------------------

// Nesting depth from which dependency loops are looked for.
constexpr unsigned int LOOP_GUARD_DEPTH = 4;
// Real files nest a few levels (string table, symbol table, relocations);
// a chain of headers deeper than this is a made-up file, refused before it
// can exhaust the stack.
constexpr unsigned int MAX_SECTION_NESTING = 64;

struct section_loop_guard {
  unsigned int nesting = 0;
  zel *owner = nullptr;
  bool *visited = nullptr;  // one flag per section index, in the owner's arena
};
section_loop_guard loop_guard;

// Copies a relocation section's header into the file's room for them, or
// the arena; null on exhaustion.
[[gnu::always_inline]] inline Elf_Internal_Shdr *copy_reloc_header(zel *azel,
                                                                   const Elf_Internal_Shdr *hdr) {
  elf_obj_tdata *const tdata = elf_tdata(azel);
  Elf_Internal_Shdr *copy;
  if (tdata->reloc_header_left != 0) {
    copy = tdata->reloc_header_room++;
    --tdata->reloc_header_left;
  } else {
    copy = static_cast<Elf_Internal_Shdr *>(zel_alloc(azel, sizeof *hdr));
    if (copy == nullptr) return nullptr;
  }
  *copy = *hdr;
  return copy;
}

bool is_symbol_table_type(unsigned int type) { return type == SHT_SYMTAB || type == SHT_DYNSYM; }

// Kinds of header that make a section and nothing else.
bool is_plain_section_type(unsigned int type) {
  switch (type) {
    case SHT_PROGBITS:
    case SHT_HASH:
    case SHT_NOTE:
    case SHT_NOBITS:
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
    case SHT_GNU_HASH:
    case SHT_GNU_LIBLIST:
      return true;
    default:
      return false;
  }
}

// Whether building header `i` again would only look up its name and stop:
// a symbol table already taken as the file's, or a section of a kind that
// is nothing but its section, already made.  Each relocation section asks
// for its symbol table and its target, which an object's many relocation
// sections would otherwise enter again and again.
[[gnu::always_inline]] inline bool already_built(const elf_obj_tdata *tdata, unsigned int i) {
  const Elf_Internal_Shdr *const hdr = tdata->elf_sect_ptr[i];
  if (hdr->sh_type == SHT_SYMTAB) return tdata->symtab_section == i;
  if (hdr->sh_type == SHT_DYNSYM) return tdata->dynsymtab_section == i;
  return hdr->zel_section != nullptr && is_plain_section_type(hdr->sh_type);
}

const zel_byte *read_string_table(zel *azel, Elf_Internal_Shdr *hdr) {
  const zel_size_type size = hdr->sh_size;
  if (size == 0 || size == ~zel_size_type{0}) return nullptr;
  if (hdr->sh_offset < 0 || !zel_range_fits(static_cast<zel_size_type>(hdr->sh_offset), size,
                                            _zel_elf_file_size(azel))) {
    zel_set_error(zel_error_file_truncated);
    hdr->sh_size = 0;
    return nullptr;
  }
  // A table that ends in its terminator is used where it lies in a mapped
  // input; otherwise it is read, with a terminator added.
  if (const zel_byte *const lying =
          _zel_mapped_bytes(azel, static_cast<zel_size_type>(hdr->sh_offset), size);
      lying != nullptr && lying[size - 1] == '\0') {
    hdr->contents = const_cast<zel_byte *>(lying);
    return lying;
  }
  if (zel_seek(azel, hdr->sh_offset, SEEK_SET) != 0) return nullptr;
  auto *const buffer = static_cast<zel_byte *>(zel_alloc(azel, size + 1));
  if (buffer == nullptr) return nullptr;
  if (zel_bread(buffer, size, azel) != size) {
    if (zel_get_error() != zel_error_system_call) zel_set_error(zel_error_file_truncated);
    zel_release(azel, buffer);
    // Not read again.
    hdr->sh_size = 0;
    return nullptr;
  }
  buffer[size] = '\0';
  hdr->contents = buffer;
  return buffer;
}

// Finds the extended index table of symbol table `i` and builds it.
bool build_symtab_shndx(zel *azel, unsigned int i) {
  for (elf_section_list *entry = elf_symtab_shndx_list(azel); entry != nullptr;
       entry = entry->next)
    if (entry->hdr.sh_link == i) return true;
  if (elf_tdata(azel)->no_symtab_shndx_headers) return true;
  const unsigned int num = elf_numsections(azel);
  Elf_Internal_Shdr **const sections = elf_elfsections(azel);
  for (unsigned int j = i + 1; j < num; ++j)
    if (sections[j]->sh_type == SHT_SYMTAB_SHNDX && sections[j]->sh_link == i)
      return zel_section_from_shdr(azel, j);
  for (unsigned int j = 1; j < i; ++j)
    if (sections[j]->sh_type == SHT_SYMTAB_SHNDX && sections[j]->sh_link == i)
      return zel_section_from_shdr(azel, j);
  return true;
}

bool symbol_table_from_shdr(zel *azel, Elf_Internal_Shdr *hdr, const char *name,
                            unsigned int i) {
  elf_obj_tdata *const tdata = elf_tdata(azel);
  const bool dynamic = hdr->sh_type == SHT_DYNSYM;
  if ((dynamic ? tdata->dynsymtab_section : tdata->symtab_section) == i) return true;
  if (hdr->sh_entsize != get_elf_backend_data(azel)->s->sizeof_sym) return false;
  if (hdr->sh_info * hdr->sh_entsize > hdr->sh_size) {
    if (hdr->sh_size != 0) return false;
    // An empty table claiming locals has none.
    hdr->sh_info = 0;
    return true;
  }
  if (dynamic ? tdata->dynsymtab_section != 0 : tdata->symtab_section != 0) {
    _zel_error_handler(
        dynamic
            ? "%B: warning: multiple dynamic symbol tables detected - ignoring the table in "
              "section %u"
            : "%B: warning: multiple symbol tables detected - ignoring the table in section %u",
        azel, i);
    return true;
  }
  Elf_Internal_Shdr *const copy = dynamic ? &tdata->dynsymtab_hdr : &tdata->symtab_hdr;
  (dynamic ? tdata->dynsymtab_section : tdata->symtab_section) = i;
  *copy = *hdr;
  tdata->elf_sect_ptr[i] = copy;
  azel->flags |= HAS_SYMS;
  if (dynamic || ((hdr->sh_flags & SHF_ALLOC) != 0 && (azel->flags & DYNAMIC) != 0))
    if (!_zel_elf_make_section_from_shdr(azel, copy, name, static_cast<int>(i))) return false;
  return build_symtab_shndx(azel, i);
}

bool string_table_from_shdr(zel *azel, Elf_Internal_Shdr *hdr, const char *name,
                            unsigned int i) {
  elf_obj_tdata *const tdata = elf_tdata(azel);
  if (hdr->zel_section != nullptr) return true;
  if (tdata->elf_header.e_shstrndx == i) {
    tdata->shstrtab_hdr = *hdr;
    tdata->elf_sect_ptr[i] = &tdata->shstrtab_hdr;
    return true;
  }
  if (tdata->symtab_section != 0 && tdata->elf_sect_ptr[tdata->symtab_section]->sh_link == i) {
    tdata->strtab_hdr = *hdr;
    tdata->elf_sect_ptr[i] = &tdata->strtab_hdr;
    return true;
  }
  if (tdata->dynsymtab_section != 0 &&
      tdata->elf_sect_ptr[tdata->dynsymtab_section]->sh_link == i) {
    tdata->dynstrtab_hdr = *hdr;
    tdata->elf_sect_ptr[i] = &tdata->dynstrtab_hdr;
    return _zel_elf_make_section_from_shdr(azel, &tdata->dynstrtab_hdr, name,
                                           static_cast<int>(i));
  }
  if (tdata->symtab_section == 0 || tdata->dynsymtab_section == 0) {
    // A symbol table that links here may come later: build it first.
    const unsigned int num = elf_numsections(azel);
    for (unsigned int j = 1; j < num; ++j) {
      Elf_Internal_Shdr *const other = tdata->elf_sect_ptr[j];
      if (other->sh_link != i) continue;
      if (j == i) return false;
      if (!zel_section_from_shdr(azel, j)) return false;
      if (tdata->symtab_section == j || tdata->dynsymtab_section == j)
        return string_table_from_shdr(azel, tdata->elf_sect_ptr[i], name, i);
    }
  }
  return _zel_elf_make_section_from_shdr(azel, hdr, name, static_cast<int>(i));
}

// The entries of a relocation section whose entry size is the class's
// (checked first).  The 64-bit class's entries with addends, nearly all
// that are read, divide as a constant rather than by the field.
[[gnu::always_inline]] inline zel_size_type reloc_entries(zel_size_type size,
                                                          zel_size_type entsize) {
  if (entsize == sizeof(Elf64_External_Rela)) return size / sizeof(Elf64_External_Rela);
  return entsize != 0 ? size / entsize : 0;
}

bool reloc_section_from_shdr(zel *azel, Elf_Internal_Shdr *hdr, const char *name,
                             unsigned int i) {
  elf_obj_tdata *const tdata = elf_tdata(azel);
  const elf_size_info *const s = get_elf_backend_data(azel)->s;
  const unsigned int num = elf_numsections(azel);
  const bool rela = hdr->sh_type == SHT_RELA;
  if (hdr->sh_entsize != (rela ? s->sizeof_rela : s->sizeof_rel)) return false;
  const auto ordinary = [&] {
    return _zel_elf_make_section_from_shdr(azel, hdr, name, static_cast<int>(i));
  };
  if (hdr->sh_link >= num) {
    _zel_error_handler("%B: invalid link %lu for reloc section %s (index %u)", azel,
                       static_cast<unsigned long>(hdr->sh_link), name, i);
    return ordinary();
  }
  if ((azel->flags & (EXEC_P | DYNAMIC)) == 0 &&
      !is_symbol_table_type(tdata->elf_sect_ptr[hdr->sh_link]->sh_type)) {
    // Some objects link their relocations to the string table.
    unsigned int found = 0;
    unsigned int count = 0;
    for (unsigned int j = 1; j < num; ++j)
      if (is_symbol_table_type(tdata->elf_sect_ptr[j]->sh_type)) {
        found = j;
        ++count;
      }
    if (count == 1) hdr->sh_link = found;
  }
  if (is_symbol_table_type(tdata->elf_sect_ptr[hdr->sh_link]->sh_type) &&
      !already_built(tdata, hdr->sh_link) && !zel_section_from_shdr(azel, hdr->sh_link))
    return false;
  if (hdr->sh_link != tdata->symtab_section || hdr->sh_link == 0 || hdr->sh_info == 0 ||
      hdr->sh_info >= num || tdata->elf_sect_ptr[hdr->sh_info]->sh_type == SHT_REL ||
      tdata->elf_sect_ptr[hdr->sh_info]->sh_type == SHT_RELA)
    return ordinary();

  if (!already_built(tdata, hdr->sh_info) && !zel_section_from_shdr(azel, hdr->sh_info))
    return false;
  asection *const target = zel_section_from_elf_index(azel, hdr->sh_info);
  if (target == nullptr) return false;
  zel_elf_section_data *const esdt = elf_section_data(target);
  zel_elf_section_reloc_data &reloc_data = rela ? esdt->rela : esdt->rel;
  if (reloc_data.hdr != nullptr) return false;
  Elf_Internal_Shdr *const copy = copy_reloc_header(azel, hdr);
  if (copy == nullptr) return false;
  reloc_data.hdr = copy;
  tdata->elf_sect_ptr[i] = copy;
  target->reloc_count += static_cast<unsigned int>(reloc_entries(hdr->sh_size, hdr->sh_entsize));
  target->flags |= RELOC;
  target->relocation = nullptr;
  target->rel_filepos = hdr->sh_offset;
  // The section keeps the form it was read in, so that a copy writes the
  // addends where they were (a REL section's stay in the contents).
  if (hdr->sh_size != 0) target->use_rela_p = rela || esdt->rela.hdr != nullptr;
  azel->flags |= HAS_RELOC;
  return true;
}

bool dynamic_section_from_shdr(zel *azel, Elf_Internal_Shdr *hdr, const char *name,
                               unsigned int i) {
  if (!_zel_elf_make_section_from_shdr(azel, hdr, name, static_cast<int>(i))) return false;
  elf_obj_tdata *const tdata = elf_tdata(azel);
  const unsigned int num = elf_numsections(azel);
  if (hdr->sh_link >= num) {
    const zel_architecture arch = get_elf_backend_data(azel)->arch;
    return arch == zel_arch_i386 && (hdr->sh_link == SHN_BEFORE || hdr->sh_link == SHN_AFTER);
  }
  const Elf_Internal_Shdr *const linked = tdata->elf_sect_ptr[hdr->sh_link];
  if (linked == nullptr) return false;
  if (linked->sh_type != SHT_STRTAB) {
    unsigned int dynsym = tdata->dynsymtab_section;
    for (unsigned int j = 1; dynsym == 0 && j < num; ++j)
      if (tdata->elf_sect_ptr[j]->sh_type == SHT_DYNSYM) dynsym = j;
    if (dynsym != 0) {
      hdr->sh_link = tdata->elf_sect_ptr[dynsym]->sh_link;
      elf_section_data(hdr->zel_section)->this_hdr.sh_link = hdr->sh_link;
    }
  }
  return true;
}

bool group_section_from_shdr(zel *azel, Elf_Internal_Shdr *hdr, const char *name,
                             unsigned int i) {
  constexpr zel_size_type group_word = 4;
  if (hdr->sh_entsize != group_word || hdr->sh_size < group_word ||
      hdr->sh_size % group_word != 0)
    return false;
  if (!_zel_elf_make_section_from_shdr(azel, hdr, name, static_cast<int>(i))) return false;
  if (hdr->contents == nullptr) return true;
  // The groups were read for an earlier member: finish this one's section.
  asection *const sec = hdr->zel_section;
  const auto *const entries = reinterpret_cast<const elf_group_entry *>(hdr->contents);
  const zel_size_type count = hdr->sh_size / group_word;
  if ((entries[0].flags & GRP_COMDAT) != 0) sec->flags |= LINK_ONCE | LINK_ONCE_DISCARD;
  for (zel_size_type n = count; n-- > 1;) {
    const Elf_Internal_Shdr *const member = entries[n].shdr;
    if (member != nullptr && member->zel_section != nullptr &&
        elf_next_in_group(member->zel_section) != nullptr) {
      elf_section_data(sec)->next_in_group = member->zel_section;
      break;
    }
  }
  return true;
}

bool unknown_section_from_shdr(zel *azel, Elf_Internal_Shdr *hdr, const char *name,
                               unsigned int i) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  if (bed->elf_backend_section_from_shdr != nullptr &&
      bed->elf_backend_section_from_shdr(azel, hdr, name, static_cast<int>(i)))
    return true;
  const unsigned int type = hdr->sh_type;
  const bool alloc = (hdr->sh_flags & SHF_ALLOC) != 0;
  if (type >= SHT_LOUSER) {
    if (!alloc) return _zel_elf_make_section_from_shdr(azel, hdr, name, static_cast<int>(i));
    _zel_error_handler(
        "%B: don't know how to handle allocated, application specific section `%s' [0x%8x]",
        azel, name, type);
  } else if (type >= SHT_LOPROC) {
    _zel_error_handler("%B: don't know how to handle processor specific section `%s' [0x%8x]",
                       azel, name, type);
  } else if (type >= SHT_LOOS) {
    if ((hdr->sh_flags & SHF_OS_NONCONFORMING) == 0)
      return _zel_elf_make_section_from_shdr(azel, hdr, name, static_cast<int>(i));
    _zel_error_handler("%B: don't know how to handle OS specific section `%s' [0x%8x]", azel,
                       name, type);
  } else {
    _zel_error_handler("%B: don't know how to handle section `%s' [0x%8x]", azel, name, type);
  }
  return false;
}

// The name of a section header; null where the name table cannot give it.
const char *header_name(zel *azel, const Elf_Internal_Shdr *hdr) {
  const Elf_Internal_Ehdr *const ehdr = &elf_tdata(azel)->elf_header;
  // Without a section-name table the sections have no names.
  return ehdr->e_shstrndx == SHN_UNDEF ? "" : elf_string_at(azel, ehdr->e_shstrndx, hdr->sh_name);
}

// A section of a plain kind from header `i`.
bool plain_section_from_shdr(zel *azel, unsigned int i) {
  elf_obj_tdata *const tdata = elf_tdata(azel);
  Elf_Internal_Shdr *const hdr = tdata->elf_sect_ptr[i];
  const char *const name = header_name(azel, hdr);
  if (name == nullptr) return false;
  if (!_zel_elf_make_section_from_shdr(azel, hdr, name, static_cast<int>(i))) return false;
  // The section's own header, equal to this one, stands for it from now
  // on, as it would once the file's headers settle: the recogniser's
  // header buffer is reused by the next file, and matching each entry
  // with its section's header afterwards costs a comparison per field.
  if (_zel_elf_lasting_header_type(hdr->sh_type) && tdata->elf_sect_ptr[i] == hdr &&
      hdr->zel_section != nullptr && hdr->zel_section->compress_status == COMPRESS_SECTION_NONE)
    tdata->elf_sect_ptr[i] = &elf_section_data(hdr->zel_section)->this_hdr;
  return true;
}

// A section, or the file's record, from a header of any other kind.
bool other_section_from_shdr(zel *azel, unsigned int i) {
  elf_obj_tdata *const tdata = elf_tdata(azel);
  Elf_Internal_Shdr *const hdr = tdata->elf_sect_ptr[i];
  const char *const name = header_name(azel, hdr);
  if (name == nullptr) return false;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  const int index = static_cast<int>(i);

  switch (hdr->sh_type) {
    case SHT_NULL:
    case SHT_SHLIB:
      return true;
    case SHT_DYNAMIC:
      return dynamic_section_from_shdr(azel, hdr, name, i);
    case SHT_SYMTAB:
    case SHT_DYNSYM:
      return symbol_table_from_shdr(azel, hdr, name, i);
    case SHT_SYMTAB_SHNDX: {
      for (elf_section_list *entry = tdata->symtab_shndx_list; entry != nullptr;
           entry = entry->next)
        if (entry->ndx == i) return true;
      auto *const entry = static_cast<elf_section_list *>(zel_alloc(azel, sizeof(elf_section_list)));
      if (entry == nullptr) return false;
      entry->hdr = *hdr;
      entry->ndx = i;
      entry->next = tdata->symtab_shndx_list;
      tdata->symtab_shndx_list = entry;
      tdata->elf_sect_ptr[i] = &entry->hdr;
      return true;
    }
    case SHT_STRTAB:
      return string_table_from_shdr(azel, hdr, name, i);
    case SHT_REL:
    case SHT_RELA:
      return reloc_section_from_shdr(azel, hdr, name, i);
    case SHT_GNU_verdef:
      tdata->dynverdef_section = i;
      tdata->dynverdef_hdr = *hdr;
      return _zel_elf_make_section_from_shdr(azel, hdr, name, index);
    case SHT_GNU_verneed:
      tdata->dynverref_section = i;
      tdata->dynverref_hdr = *hdr;
      return _zel_elf_make_section_from_shdr(azel, hdr, name, index);
    case SHT_GNU_versym:
      if (hdr->sh_entsize != sizeof(Elf_External_Versym)) return false;
      tdata->dynversym_section = i;
      tdata->dynversym_hdr = *hdr;
      return _zel_elf_make_section_from_shdr(azel, hdr, name, index);
    case SHT_GROUP:
      return group_section_from_shdr(azel, hdr, name, i);
    default:
      break;
  }
  if (hdr->sh_type == SHT_GNU_ATTRIBUTES || hdr->sh_type == bed->obj_attrs_section_type) {
    if (!_zel_elf_make_section_from_shdr(azel, hdr, name, index)) return false;
    _zel_elf_parse_attributes(azel, hdr);
    return true;
  }
  return unknown_section_from_shdr(azel, hdr, name, i);
}

// Where the contents of an allocated section are loaded.
void set_load_address(zel *azel, const Elf_Internal_Shdr *hdr, asection *newsect) {
  const Elf_Internal_Ehdr *const ehdr = elf_elfheader(azel);
  const Elf_Internal_Phdr *const phdrs = elf_phdrs(azel);
  if (phdrs == nullptr || ehdr->e_phnum == 0) return;
  unsigned int loads = 0;
  bool all_paddr_zero = true;
  for (unsigned int i = 0; i < ehdr->e_phnum; ++i) {
    if (phdrs[i].p_paddr != 0) all_paddr_zero = false;
    if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_memsz != 0) ++loads;
  }
  // Physical addresses never set: the load address is the address.
  if (all_paddr_zero && loads > 1) return;
  const bool tls = (hdr->sh_flags & SHF_TLS) != 0;
  const zel_vma offset = static_cast<zel_vma>(hdr->sh_offset);
  for (unsigned int i = 0; i < ehdr->e_phnum; ++i) {
    const Elf_Internal_Phdr &phdr = phdrs[i];
    if (phdr.p_type != (tls ? PT_TLS : PT_LOAD)) continue;
    if (phdr.p_type == PT_LOAD && (hdr->sh_flags & SHF_ALLOC) == 0) continue;
    if (hdr->sh_type != SHT_NOBITS &&
        !(offset >= phdr.p_offset && offset - phdr.p_offset <= phdr.p_filesz &&
          hdr->sh_size <= phdr.p_filesz - (offset - phdr.p_offset)))
      continue;
    if ((hdr->sh_flags & SHF_ALLOC) != 0 &&
        !(hdr->sh_addr >= phdr.p_vaddr && hdr->sh_addr - phdr.p_vaddr <= phdr.p_memsz &&
          hdr->sh_size <= phdr.p_memsz - (hdr->sh_addr - phdr.p_vaddr)))
      continue;
    if ((newsect->flags & LOAD) == 0)
      newsect->lma = phdr.p_paddr + hdr->sh_addr - phdr.p_vaddr;
    else
      newsect->lma = phdr.p_paddr + offset - phdr.p_offset;
    if (hdr->sh_addr >= phdr.p_vaddr && hdr->sh_addr + hdr->sh_size <= phdr.p_vaddr + phdr.p_memsz)
      break;
  }
}

// Compressed debugging sections: prepared for decompression or compression
// as the file's flags ask, and renamed where the form changes.
bool prepare_compressed_section(zel *azel, asection *newsect) {
  // Only debugging sections are ever compressed.
  if ((newsect->flags & DEBUGGING) == 0) return true;
  const char *const name = newsect->name;
  const std::size_t len = std::strlen(name);
  constexpr std::size_t debug_underscore = 6;   // ".debug_"
  constexpr std::size_t zdebug_underscore = 7;  // ".zdebug_"
  const bool debug_name = len > debug_underscore && name[1] == 'd' && name[debug_underscore] == '_';
  const bool zdebug_name =
      len > zdebug_underscore && name[1] == 'z' && name[zdebug_underscore] == '_';
  if ((newsect->flags & DEBUGGING) == 0 || !(debug_name || zdebug_name)) return true;

  int header_size = 0;
  zel_size_type uncompressed_size = 0;
  const bool compressed =
      zel_is_section_compressed_with_header(azel, newsect, &header_size, &uncompressed_size);
  enum { nothing, decompress, compress } action = nothing;
  // Flagged or named as compressed but without a header that can be read:
  // taken as plain data, its bytes would be merged and relocated as such.
  if (!compressed && (azel->flags & ZEL_DECOMPRESS) != 0 && newsect->size != 0 &&
      (zel_get_compression_header_size(azel, newsect) != 0 || zdebug_name)) {
    zel_report_decompress_damage(azel, name);
    return false;
  }
  if (compressed && (azel->flags & ZEL_DECOMPRESS) != 0) {
    if (!zel_init_section_decompress_status(azel, newsect)) {
      zel_report_decompress_damage(azel, name);
      return false;
    }
    action = decompress;
  } else if (newsect->size != 0 && (azel->flags & ZEL_COMPRESS) != 0 && header_size >= 0 &&
             uncompressed_size != 0 &&
             (!compressed || (header_size > 0) != ((azel->flags & ZEL_COMPRESS_GABI) != 0))) {
    if (!zel_init_section_compress_status(azel, newsect)) {
      _zel_error_handler("%B: unable to initialize compress status for section %s", azel, name);
      return false;
    }
    action = compress;
  }
  if (action == nothing) return true;

  const bool to_gabi = action == decompress || (azel->flags & ZEL_COMPRESS_GABI) != 0;
  char *new_name = nullptr;
  if (to_gabi && zdebug_name) {
    new_name = convert_zdebug_to_debug(azel, name);
    if (new_name == nullptr) return false;
  } else if (!to_gabi && debug_name) {
    new_name = convert_debug_to_zdebug(azel, name);
    if (new_name == nullptr) return false;
  }
  if (new_name == nullptr) return true;
  if (azel->is_linker_input)
    zel_rename_section(azel, newsect, new_name);
  else
    newsect->flags |= ELF_RENAME;
  return true;
}

}  // namespace

// --- Per-file data -----------------------------------------------------------

zel_size_type _zel_elf_file_size(zel *azel) { return _zel_file_size(azel); }

bool zel_elf_allocate_object(zel *azel, std::size_t object_size, elf_target_id object_id) {
  ZEL_ASSERT(object_size >= sizeof(elf_obj_tdata));
  auto *const tdata = static_cast<elf_obj_tdata *>(zel_zalloc(azel, object_size));
  if (tdata == nullptr) return false;
  azel->tdata.elf_obj_data = tdata;
  tdata->object_id = object_id;
  if (azel->direction != read_direction) {
    tdata->o = static_cast<output_elf_obj_tdata *>(zel_zalloc(azel, sizeof(output_elf_obj_tdata)));
    if (tdata->o == nullptr) return false;
    // Not known until the segment map is made.
    tdata->o->program_header_size = ~zel_size_type{0};
  }
  return true;
}

// Sections a linker input gets after it is read, beyond those of its
// headers.
constexpr unsigned int WAITING_SECTIONS_EXTRA = 4;

bool _zel_elf_reserve_section_records(zel *azel, unsigned int sections,
                                      unsigned int reloc_headers) {
  elf_obj_tdata *const tdata = elf_tdata(azel);
  zel_hash_table *const names = &azel->section_htab;
  const bool named = names->table != nullptr && sections != 0;
  const std::size_t entry_bytes = named ? zel_hash_room_size(names, sections) : 0;
  if (named && entry_bytes == 0) {
    zel_set_error(zel_error_no_memory);
    return false;
  }
  // A linker input takes all three in one piece of the record pool; the
  // ELF data is cleared record by record as it is taken, so that each is
  // first written while it is made.
  const std::size_t data_bytes = std::size_t{sections} * sizeof(zel_elf_section_data);
  const std::size_t header_bytes = std::size_t{reloc_headers} * sizeof(Elf_Internal_Shdr);
  // With room for the sections to wait out of the name table, and for the
  // few the link adds to the file (its common section).
  const unsigned int waiting = named ? sections + WAITING_SECTIONS_EXTRA : 0;
  const std::size_t waiting_bytes = named ? zel_section_names_wait_size(waiting) : 0;
  char *const room = static_cast<char *>(
      _zel_record_room(azel, entry_bytes + data_bytes + header_bytes + waiting_bytes));
  if (room != nullptr) {
    if (named) zel_hash_use_room(names, room, sections);
    tdata->section_data_room = reinterpret_cast<zel_elf_section_data *>(room + entry_bytes);
    tdata->reloc_header_room =
        reinterpret_cast<Elf_Internal_Shdr *>(room + entry_bytes + data_bytes);
    if (named)
      zel_section_names_wait(azel, room + entry_bytes + data_bytes + header_bytes, waiting);
  } else {
    if (named && !zel_hash_reserve(names, sections)) return false;
    if (sections != 0) {
      tdata->section_data_room = static_cast<zel_elf_section_data *>(
          zel_alloc2(azel, sections, sizeof(zel_elf_section_data)));
      if (tdata->section_data_room == nullptr) return false;
    }
    if (reloc_headers != 0) {
      tdata->reloc_header_room = static_cast<Elf_Internal_Shdr *>(
          zel_alloc2(azel, reloc_headers, sizeof(Elf_Internal_Shdr)));
      if (tdata->reloc_header_room == nullptr) return false;
    }
  }
  tdata->section_data_left = sections;
  tdata->reloc_header_left = reloc_headers;
  return true;
}

void *_zel_elf_record_array(zel *azel, std::size_t count, std::size_t size) {
  std::size_t bytes = 0;
  if (!__builtin_mul_overflow(count, size, &bytes))
    if (void *const room = _zel_record_room(azel, bytes)) return room;
  return zel_alloc2(azel, count, size);
}

zel_elf_section_data *_zel_elf_new_section_data_alone(zel *azel) {
  return static_cast<zel_elf_section_data *>(zel_zalloc(azel, sizeof(zel_elf_section_data)));
}

bool zel_elf_make_object(zel *azel) {
  return zel_elf_allocate_object(azel, sizeof(elf_obj_tdata), get_elf_backend_data(azel)->target_id);
}

bool zel_elf_mkcorefile(zel *azel) {
  if (!azel->xvec->_zel_set_format[zel_object](azel)) return false;
  elf_tdata(azel)->core =
      static_cast<core_elf_obj_tdata *>(zel_zalloc(azel, sizeof(core_elf_obj_tdata)));
  return elf_tdata(azel)->core != nullptr;
}

asymbol *_zel_elf_make_empty_symbol(zel *azel) {
  auto *const newsym = static_cast<elf_symbol_type *>(zel_zalloc(azel, sizeof(elf_symbol_type)));
  if (newsym == nullptr) return nullptr;
  newsym->symbol.the_zel = azel;
  return &newsym->symbol;
}

unsigned long zel_elf_hash(const char *namearg) { return zel_elf_hash_until(namearg, '\0'); }

unsigned long zel_elf_hash_until(const char *namearg, char stop) {
  unsigned long h = 0;
  elf_name_hashes<true, false>(namearg, stop, &h, nullptr);
  return h;
}

unsigned long zel_elf_gnu_hash(const char *namearg) {
  return zel_elf_gnu_hash_until(namearg, '\0');
}

unsigned long zel_elf_gnu_hash_until(const char *namearg, char stop) {
  unsigned long g = 0;
  elf_name_hashes<false, true>(namearg, stop, nullptr, &g);
  return g;
}

void zel_elf_hashes_until(const char *namearg, char stop, unsigned long *sysv,
                          unsigned long *gnu) {
  elf_name_hashes<true, true>(namearg, stop, sysv, gnu);
}

Elf_Internal_Sym *zel_sym_from_r_symndx(sym_cache *cache, zel *azel, unsigned long r_symndx) {
  const unsigned int slot = r_symndx % LOCAL_SYM_CACHE_SIZE;
  if (cache->azel == azel && cache->indx[slot] == r_symndx) return &cache->sym[slot];

  // One symbol, with its extended index when the table has one.
  const Elf_Internal_Shdr *const symtab = &elf_tdata(azel)->symtab_hdr;
  const elf_size_info *const s = get_elf_backend_data(azel)->s;
  if (symtab->sh_entsize == 0 || r_symndx >= symtab->sh_size / s->sizeof_sym) return nullptr;
  zel_byte esym_copy[sizeof(Elf64_External_Sym)];
  // A damaged table offset near the top of the file range holds no record.
  file_ptr pos;
  if (__builtin_add_overflow(symtab->sh_offset, static_cast<file_ptr>(r_symndx * s->sizeof_sym),
                             &pos))
    return nullptr;
  // Where the file is mapped the record is taken where it lies: every
  // relocation against a section symbol of a new section comes here.
  const zel_byte *esym = _zel_mapped_bytes(azel, static_cast<zel_size_type>(pos), s->sizeof_sym);
  if (esym == nullptr) {
    if (zel_seek(azel, pos, SEEK_SET) != 0 ||
        zel_bread(esym_copy, s->sizeof_sym, azel) != s->sizeof_sym)
      return nullptr;
    esym = esym_copy;
  }
  Elf_External_Sym_Shndx eshndx;
  const Elf_External_Sym_Shndx *shndx = nullptr;
  for (const elf_section_list *entry = elf_symtab_shndx_list(azel); entry != nullptr;
       entry = entry->next)
    if (entry->hdr.sh_link == elf_onesymtab(azel)) {
      file_ptr xpos;
      if (!__builtin_add_overflow(entry->hdr.sh_offset,
                                  static_cast<file_ptr>(r_symndx * sizeof eshndx), &xpos) &&
          zel_seek(azel, xpos, SEEK_SET) == 0 &&
          zel_bread(&eshndx, sizeof eshndx, azel) == sizeof eshndx)
        shndx = &eshndx;
      break;
    }
  Elf_Internal_Sym isym;
  if (!s->swap_symbol_in(azel, esym, shndx, &isym)) return nullptr;
  if (cache->azel != azel) {
    for (unsigned long &index : cache->indx) index = ~0UL;
    cache->azel = azel;
  }
  cache->indx[slot] = r_symndx;
  cache->sym[slot] = isym;
  return &cache->sym[slot];
}

// --- Strings and indices ----------------------------------------------------

const char *zel_elf_string_from_elf_section(zel *azel, unsigned int shindex,
                                            unsigned int strindex) {
  if (strindex == 0) return "";
  if (elf_elfsections(azel) == nullptr || shindex >= elf_numsections(azel)) return nullptr;
  Elf_Internal_Shdr *const hdr = elf_elfsections(azel)[shindex];
  // Asked whatever the header holds: an ordinary section's header may hold
  // its contents (not terminated), a group's its list of members.
  if (hdr->sh_type != SHT_STRTAB && hdr->sh_type < SHT_LOOS) {
    _zel_error_handler("%B: attempt to load strings from a non-string section (number %d)",
                       azel, shindex);
    return nullptr;
  }
  if (hdr->contents == nullptr && read_string_table(azel, hdr) == nullptr) return nullptr;
  if (strindex >= hdr->sh_size) {
    const unsigned int shstrndx = elf_elfheader(azel)->e_shstrndx;
    const char *const table_name =
        shindex == shstrndx && strindex == hdr->sh_name
            ? ".shstrtab"
            : zel_elf_string_from_elf_section(azel, shstrndx, hdr->sh_name);
    _zel_error_handler("%B: invalid string offset %u >= %lu for section `%s'", azel, strindex,
                       static_cast<unsigned long>(hdr->sh_size),
                       table_name != nullptr ? table_name : "");
    return nullptr;
  }
  return reinterpret_cast<const char *>(hdr->contents) + strindex;
}

Elf_Internal_Shdr *_zel_elf_single_rel_hdr(asection *sec) {
  zel_elf_section_data *const esd = elf_section_data(sec);
  if (esd->rel.hdr != nullptr) {
    ZEL_ASSERT(esd->rela.hdr == nullptr);
    return esd->rel.hdr;
  }
  return esd->rela.hdr;
}

int zel_elf_get_default_section_type(flagword flags) {
  if ((flags & ALLOC) != 0 && (flags & (LOAD | CONTENTS)) == 0) return SHT_NOBITS;
  return SHT_PROGBITS;
}

char *convert_zdebug_to_debug(zel *azel, const char *name) {
  const std::size_t len = std::strlen(name);
  auto *const new_name = static_cast<char *>(zel_alloc(azel, len));
  if (new_name == nullptr) return nullptr;
  new_name[0] = '.';
  std::memcpy(new_name + 1, name + 2, len - 1);
  return new_name;
}

char *convert_debug_to_zdebug(zel *azel, const char *name) {
  const std::size_t len = std::strlen(name) + 1;
  auto *const new_name = static_cast<char *>(zel_alloc(azel, len + 1));
  if (new_name == nullptr) return nullptr;
  new_name[0] = '.';
  new_name[1] = 'z';
  std::memcpy(new_name + 2, name + 1, len - 1);
  return new_name;
}

// --- Sections from headers ------------------------------------------------------

namespace {

// A header of another kind than the plain ones, under the loop guard.
bool guarded_section_from_shdr(zel *azel, unsigned int shindex) {
  const unsigned int num = elf_numsections(azel);
  ++loop_guard.nesting;
  bool guarded = false;
  if (loop_guard.nesting >= LOOP_GUARD_DEPTH) {
    if (loop_guard.visited == nullptr || loop_guard.owner != azel) {
      loop_guard.visited = static_cast<bool *>(zel_zalloc(azel, num));
      loop_guard.owner = azel;
      if (loop_guard.visited == nullptr) {
        loop_guard.owner = nullptr;
        --loop_guard.nesting;
        return false;
      }
    }
    if (loop_guard.visited[shindex] || loop_guard.nesting > MAX_SECTION_NESTING) {
      _zel_error_handler("%B: warning: loop in section dependencies detected", azel);
      if (--loop_guard.nesting == 0) loop_guard = section_loop_guard{};
      return false;
    }
    loop_guard.visited[shindex] = true;
    guarded = true;
  }

  const bool ret = other_section_from_shdr(azel, shindex);

  if (guarded && loop_guard.owner == azel) loop_guard.visited[shindex] = false;
  if (--loop_guard.nesting == 0) loop_guard = section_loop_guard{};
  return ret;
}

}  // namespace

bool zel_section_from_shdr(zel *azel, unsigned int shindex) {
  if (shindex >= elf_numsections(azel)) return false;
  // A plain section leads back to no header: its own notes the section
  // before anything else is read (a group's symbol table, for a member),
  // so a second visit ends at once.  Only the other kinds, which read the
  // headers they link to, can meet a loop; the plain ones, half of every
  // object's headers, pass the guard by.
  if (is_plain_section_type(elf_tdata(azel)->elf_sect_ptr[shindex]->sh_type))
    return plain_section_from_shdr(azel, shindex);
  return guarded_section_from_shdr(azel, shindex);
}

bool _zel_elf_make_section_from_shdr(zel *azel, Elf_Internal_Shdr *hdr, const char *name,
                                     int shindex) {
  if (hdr->zel_section != nullptr) return true;
  asection *const newsect = zel_make_section_anyway_with_flags(azel, name, SEC_NO_FLAGS);
  if (newsect == nullptr) return false;
  hdr->zel_section = newsect;
  zel_elf_section_data *const esd = elf_section_data(newsect);
  esd->this_hdr = *hdr;
  esd->this_idx = shindex;

  newsect->filepos = hdr->sh_offset;
  newsect->vma = hdr->sh_addr;
  newsect->lma = hdr->sh_addr;
  newsect->user_set_vma = 1;
  // Output has not begun on a file whose sections are being made.
  newsect->size = hdr->sh_size;
  newsect->alignment_power = alignment_power_of(hdr);

  flagword flags = CONTENTS;
  if (hdr->sh_type == SHT_NOBITS) flags = SEC_NO_FLAGS;
  if (hdr->sh_type == SHT_GROUP) flags = CONTENTS | EXCLUDE | GROUP;
  if ((hdr->sh_flags & SHF_ALLOC) != 0) {
    flags |= ALLOC;
    if (hdr->sh_type != SHT_NOBITS) flags |= LOAD;
  }
  if ((hdr->sh_flags & SHF_WRITE) == 0) flags |= READONLY;
  if ((hdr->sh_flags & SHF_EXECINSTR) != 0)
    flags |= CODE;
  else if ((flags & LOAD) != 0)
    flags |= DATA;
  if ((hdr->sh_flags & SHF_MERGE) != 0) {
    flags |= MERGE;
    newsect->entsize = static_cast<unsigned int>(hdr->sh_entsize);
  }
  if ((hdr->sh_flags & SHF_STRINGS) != 0) flags |= STRINGS;
  if ((hdr->sh_flags & SHF_GROUP) != 0 && !_zel_elf_setup_group(azel, hdr, newsect)) return false;
  if ((hdr->sh_flags & SHF_TLS) != 0) flags |= THREAD_LOCAL;
  if ((hdr->sh_flags & SHF_EXCLUDE) != 0) flags |= EXCLUDE;

  if ((flags & ALLOC) == 0 && name[0] == '.') {
    if (zel_name_starts_with(name, ".debug") ||
        zel_name_starts_with(name, ".gnu.linkonce.wi.") ||
        zel_name_starts_with(name, ".line") || zel_name_starts_with(name, ".stab") ||
        zel_name_starts_with(name, ".zdebug") || std::strcmp(name, ".gdb_index") == 0)
      flags |= DEBUGGING;
  }
  // Old-style link-once sections carry no group.
  if (zel_name_starts_with(name, ".gnu.linkonce") && elf_group_name(newsect) == nullptr)
    flags |= LINK_ONCE | LINK_ONCE_DISCARD;

  const elf_backend_data *const bed = get_elf_backend_data(azel);
  if (bed->elf_backend_section_flags != nullptr && !bed->elf_backend_section_flags(&flags, hdr))
    return false;
  newsect->flags = flags;

  // Notes are read now so that a build ID is known as soon as the file is
  // recognised; a malformed note does not make the section unusable.
  if (hdr->sh_type == SHT_NOTE) {
    zel_byte *const notes = elf_read_block(azel, hdr->sh_offset, hdr->sh_size, 1);
    if (notes == nullptr) return false;
    const elf_free_on_exit release{notes};
    elf_parse_notes(azel, reinterpret_cast<char *>(notes), hdr->sh_size, -1);
  }

  if ((flags & ALLOC) != 0 && elf_phdrs(azel) != nullptr) set_load_address(azel, hdr, newsect);
  return prepare_compressed_section(azel, newsect);
}

// --- Generic operations of the back-end record ----------------------------------

namespace {
constexpr reloc_howto_type placeholder_howto = {
    .type = 0,
    .rightshift = 0,
    .size = 0,
    .bitsize = 0,
    .pc_relative = false,
    .bitpos = 0,
    .complain_on_overflow = complain_overflow_dont,
    .special_function = nullptr,
    .name = "UNKNOWN",
    .partial_inplace = false,
    .src_mask = 0,
    .dst_mask = 0,
    .pcrel_offset = false,
};

// DWARF pointer encoding: pc-relative, signed 4 bytes.
constexpr zel_byte EH_PE_PCREL_SDATA4 = 0x1b;
constexpr unsigned int ADDRESS_BYTES_32 = 4;
constexpr unsigned int ADDRESS_BYTES_64 = 8;
constexpr unsigned int BITS_PER_BYTE = 8;

template <unsigned ArchSize>
bool generic_link_add_symbols(zel *azel, zel_link_info *info) {
  bool failed = false;
  for (asection *sec = azel->sections; sec != nullptr; sec = sec->next)
    if ((sec->flags & RELOC) != 0) {
      _zel_error_handler("%B: Relocations in generic ELF (EM: %d)", azel,
                         static_cast<int>(elf_elfheader(azel)->e_machine));
      zel_set_error(zel_error_wrong_format);
      failed = true;
    }
  if (failed) return false;
  if (_zel_elf_link_add_symbols_hook == nullptr) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  return _zel_elf_link_add_symbols_hook(azel, info);
}
}  // namespace

bool (*_zel_elf_link_add_symbols_hook)(zel *azel, zel_link_info *info) = nullptr;

namespace {
// A back end without howtos keeps each relocation's own type number, so
// that a copy writes back what it read: the types of one machine fit the
// table, and the rare larger numbers (packed MIPS64 types) get a record of
// their own in the file's arena.
constexpr unsigned int numbered_howto_count = 4096;

// Applying one of them would need the machine's own rules: whoever asked
// for relocated contents is told, rather than shown the stored bytes as if
// they were relocated.
zel_reloc_status_type not_applied(zel *, arelent *, asymbol *, void *, asection *, zel *,
                                  char **error_message) {
  static char text[] = "relocation of a machine without relocation support not applied";
  if (error_message != nullptr) *error_message = text;
  return zel_reloc_dangerous;
}

// A plain absolute word is the same on every machine, so those of the
// machines read through a generic vector are applied: the offsets and
// addresses of debugging sections are such words. REL machines keep the
// addend in the contents.
constexpr unsigned int SIZE_CODE_FOUR_BYTES = 2;
constexpr unsigned int SIZE_CODE_EIGHT_BYTES = 4;

constexpr reloc_howto_type absolute_howto(unsigned int type, unsigned int bytes, bool in_place) {
  const zel_vma mask = bytes == 8 ? ~static_cast<zel_vma>(0) : 0xffffffffu;
  reloc_howto_type howto = placeholder_howto;
  howto.type = type;
  howto.size = static_cast<int>(bytes == 8 ? SIZE_CODE_EIGHT_BYTES : SIZE_CODE_FOUR_BYTES);
  howto.bitsize = bytes * BITS_PER_BYTE;
  howto.partial_inplace = in_place;
  howto.src_mask = in_place ? mask : 0;
  howto.dst_mask = mask;
  return howto;
}

struct absolute_relocation {
  unsigned int machine;
  unsigned int arch_size;
  reloc_howto_type howto;
};

constexpr absolute_relocation absolute_relocations[] = {
    {EM_AARCH64, 64, absolute_howto(R_AARCH64_ABS32, 4, false)},
    {EM_AARCH64, 64, absolute_howto(R_AARCH64_ABS64, 8, false)},
    {EM_PPC64, 64, absolute_howto(R_PPC64_ADDR32, 4, false)},
    {EM_PPC64, 64, absolute_howto(R_PPC64_ADDR64, 8, false)},
    {EM_PPC, 32, absolute_howto(R_PPC_ADDR32, 4, false)},
    {EM_S390, 64, absolute_howto(R_390_32, 4, false)},
    {EM_S390, 64, absolute_howto(R_390_64, 8, false)},
    {EM_MIPS, 32, absolute_howto(R_MIPS_32, 4, true)},
    {EM_MIPS, 64, absolute_howto(R_MIPS_32, 4, false)},
    {EM_MIPS, 64, absolute_howto(R_MIPS_64, 8, false)},
    {EM_ARM, 32, absolute_howto(R_ARM_ABS32, 4, true)},
    {EM_SPARCV9, 64, absolute_howto(R_SPARC_32, 4, false)},
    {EM_SPARCV9, 64, absolute_howto(R_SPARC_UA32, 4, false)},
    {EM_SPARCV9, 64, absolute_howto(R_SPARC_64, 8, false)},
    {EM_SPARCV9, 64, absolute_howto(R_SPARC_UA64, 8, false)},
    {EM_SPARC, 32, absolute_howto(R_SPARC_32, 4, false)},
    {EM_SPARC, 32, absolute_howto(R_SPARC_UA32, 4, false)},
    {EM_SPARC32PLUS, 32, absolute_howto(R_SPARC_32, 4, false)},
    {EM_SPARC32PLUS, 32, absolute_howto(R_SPARC_UA32, 4, false)},
    {EM_RISCV, 64, absolute_howto(R_RISCV_32, 4, false)},
    {EM_RISCV, 64, absolute_howto(R_RISCV_64, 8, false)},
    {EM_RISCV, 32, absolute_howto(R_RISCV_32, 4, false)},
};

const reloc_howto_type *numbered_howto(zel *azel, const Elf_Internal_Rela *dst) {
  const unsigned int arch_size = get_elf_backend_data(azel)->s->arch_size;
  const unsigned int type = arch_size == 32 ? static_cast<unsigned int>(ELF32_R_TYPE(dst->r_info))
                                            : static_cast<unsigned int>(ELF64_R_TYPE(dst->r_info));
  if (type == 0) return &placeholder_howto;
  const unsigned int machine = elf_tdata(azel) != nullptr ? elf_elfheader(azel)->e_machine : 0;
  for (const absolute_relocation &a : absolute_relocations)
    if (a.machine == machine && a.arch_size == arch_size && a.howto.type == type) return &a.howto;
  if (type < numbered_howto_count) {
    static const std::vector<reloc_howto_type> table = [] {
      std::vector<reloc_howto_type> t(numbered_howto_count, placeholder_howto);
      for (unsigned int i = 1; i < numbered_howto_count; ++i) {
        t[i].type = i;
        t[i].special_function = not_applied;
      }
      return t;
    }();
    return &table[type];
  }
  auto *const howto = static_cast<reloc_howto_type *>(zel_alloc(azel, sizeof(reloc_howto_type)));
  if (howto == nullptr) return &placeholder_howto;
  *howto = placeholder_howto;
  howto->type = type;
  howto->special_function = not_applied;
  return howto;
}
}  // namespace

void elf_generic_info_to_howto(zel *azel, arelent *cache_ptr, Elf_Internal_Rela *dst) {
  cache_ptr->howto = numbered_howto(azel, dst);
}

void elf_generic_info_to_howto_rel(zel *azel, arelent *cache_ptr, Elf_Internal_Rela *dst) {
  cache_ptr->howto = numbered_howto(azel, dst);
}

bool elf32_generic_link_add_symbols(zel *azel, zel_link_info *info) {
  return generic_link_add_symbols<32>(azel, info);
}

bool elf64_generic_link_add_symbols(zel *azel, zel_link_info *info) {
  return generic_link_add_symbols<64>(azel, info);
}

bool _zel_elf_set_arch_mach(zel *azel, zel_architecture arch, unsigned long machine) {
  const zel_architecture own = get_elf_backend_data(azel)->arch;
  if (arch != zel_arch_unknown && own != zel_arch_unknown && own != arch) {
    zel_set_error(zel_error_bad_value);
    return false;
  }
  return zel_default_set_arch_mach(azel, arch, machine);
}

void _zel_elf_post_process_headers(zel *azel, zel_link_info *) {
  Elf_Internal_Ehdr *const i_ehdrp = elf_elfheader(azel);
  i_ehdrp->e_ident[EI_OSABI] = static_cast<unsigned char>(get_elf_backend_data(azel)->elf_osabi);
  if (i_ehdrp->e_ident[EI_OSABI] == ELFOSABI_NONE &&
      elf_tdata(azel)->has_gnu_symbols != elf_gnu_symbol_none)
    i_ehdrp->e_ident[EI_OSABI] = ELFOSABI_GNU;
}

elf_reloc_type_class _zel_elf_reloc_type_class(const zel_link_info *, const asection *,
                                               const Elf_Internal_Rela *) {
  return reloc_class_normal;
}

bool _zel_elf_is_function_type(unsigned int type) {
  return type == STT_FUNC || type == STT_GNU_IFUNC;
}


unsigned int _zel_elf_common_section_index(asection *) { return SHN_COMMON; }

asection *_zel_elf_common_section(asection *) { return zel_com_section_ptr; }

unsigned int _zel_elf_eh_frame_address_size(zel *azel, const asection *) {
  return elf_elfheader(azel)->e_ident[EI_CLASS] == ELFCLASS64 ? ADDRESS_BYTES_64
                                                               : ADDRESS_BYTES_32;
}

bool _zel_elf_can_make_relative(zel *, zel_link_info *, asection *) { return true; }

zel_byte _zel_elf_encode_eh_address(zel *, zel_link_info *, asection *osec, zel_vma offset,
                                    asection *loc_sec, zel_vma loc_offset, zel_vma *encoded) {
  *encoded = osec->vma + offset -
             (loc_sec->output_section->vma + loc_sec->output_offset + loc_offset);
  return EH_PE_PCREL_SDATA4;
}

zel_vma _zel_elf_default_got_elt_size(zel *azel, zel_link_info *, elf_link_hash_entry *, zel *,
                                      unsigned long) {
  return get_elf_backend_data(azel)->s->arch_size / BITS_PER_BYTE;
}

void _zel_elf_init_index_section(zel *, zel_link_info *) {}
