// The ELF code that depends on the class: conversion of the file records to
// and from host form, the writers of the header tables, the checksum of a
// file's contents, the recogniser, and the two size records.  One template
// over a class traits type serves ELF32 and ELF64.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "elf-fields.h"
#include "elf-internal.h"
#include "elf-zel-more.h"
#include "zel-compress.h"

namespace {

// Sections of the output at least this large are digested through a
// mapping of the file; smaller ones are read, which costs fewer system
// calls than a mapping and reuses the same memory.
constexpr zel_size_type MAPPED_DIGEST_SIZE = 64 * 1024;

struct elf32_traits {
  using Ehdr = Elf32_External_Ehdr;
  using Shdr = Elf32_External_Shdr;
  using Phdr = Elf32_External_Phdr;
  using Sym = Elf32_External_Sym;
  using Rel = Elf32_External_Rel;
  using Rela = Elf32_External_Rela;
  using Dyn = Elf32_External_Dyn;
  static constexpr unsigned elfclass = ELFCLASS32;
  static constexpr unsigned arch_size = 32;
};

struct elf64_traits {
  using Ehdr = Elf64_External_Ehdr;
  using Shdr = Elf64_External_Shdr;
  using Phdr = Elf64_External_Phdr;
  using Sym = Elf64_External_Sym;
  using Rel = Elf64_External_Rel;
  using Rela = Elf64_External_Rela;
  using Dyn = Elf64_External_Dyn;
  static constexpr unsigned elfclass = ELFCLASS64;
  static constexpr unsigned arch_size = 64;
};

template <std::size_t N>
zel_vma get_signed_field(const zel *azel, const unsigned char (&field)[N]) {
  if constexpr (N == WORD32)
    return static_cast<zel_vma>(azel->xvec->zel_h_getx_signed_32(field));
  else return static_cast<zel_vma>(azel->xvec->zel_h_getx_signed_64(field));
}

// An address, sign-extended when the back end asks for it.
template <std::size_t N>
zel_vma get_address(const zel *azel, const unsigned char (&field)[N]) {
  return get_elf_backend_data(azel)->sign_extend_vma ? get_signed_field(azel, field)
                                                     : get_field(azel, field);
}

template <typename T>
void swap_ehdr_in(zel *azel, const typename T::Ehdr *src, Elf_Internal_Ehdr *dst) {
  std::memcpy(dst->e_ident, src->e_ident, EI_NIDENT);
  dst->e_type = static_cast<unsigned short>(get_field(azel, src->e_type));
  dst->e_machine = static_cast<unsigned short>(get_field(azel, src->e_machine));
  dst->e_version = get_field(azel, src->e_version);
  dst->e_entry = get_address(azel, src->e_entry);
  dst->e_phoff = get_field(azel, src->e_phoff);
  dst->e_shoff = get_field(azel, src->e_shoff);
  dst->e_flags = get_field(azel, src->e_flags);
  dst->e_ehsize = static_cast<unsigned>(get_field(azel, src->e_ehsize));
  dst->e_phentsize = static_cast<unsigned>(get_field(azel, src->e_phentsize));
  dst->e_phnum = static_cast<unsigned>(get_field(azel, src->e_phnum));
  dst->e_shentsize = static_cast<unsigned>(get_field(azel, src->e_shentsize));
  dst->e_shnum = static_cast<unsigned>(get_field(azel, src->e_shnum));
  dst->e_shstrndx = static_cast<unsigned>(get_field(azel, src->e_shstrndx));
}

template <typename T>
void swap_ehdr_out(zel *azel, const Elf_Internal_Ehdr *src, typename T::Ehdr *dst) {
  std::memcpy(dst->e_ident, src->e_ident, EI_NIDENT);
  put_field(azel, src->e_type, dst->e_type);
  put_field(azel, src->e_machine, dst->e_machine);
  put_field(azel, src->e_version, dst->e_version);
  put_field(azel, src->e_entry, dst->e_entry);
  put_field(azel, src->e_phoff, dst->e_phoff);
  put_field(azel, src->e_shoff, dst->e_shoff);
  put_field(azel, src->e_flags, dst->e_flags);
  put_field(azel, src->e_ehsize, dst->e_ehsize);
  put_field(azel, src->e_phentsize, dst->e_phentsize);
  // Counts that do not fit go to section header 0 (the header writer).
  put_field(azel, src->e_phnum >= PN_XNUM ? PN_XNUM : src->e_phnum, dst->e_phnum);
  put_field(azel, src->e_shentsize, dst->e_shentsize);
  put_field(azel, src->e_shnum >= SHN_LORESERVE_EXTERNAL ? 0 : src->e_shnum, dst->e_shnum);
  put_field(azel,
            src->e_shstrndx >= SHN_LORESERVE_EXTERNAL ? SHN_XINDEX_EXTERNAL : src->e_shstrndx,
            dst->e_shstrndx);
}

template <typename T, typename Field, typename Address>
void convert_shdr(const typename T::Shdr *src, Elf_Internal_Shdr *dst, Field field,
                  Address address) {
  dst->sh_name = static_cast<unsigned>(field(src->sh_name));
  dst->sh_type = static_cast<unsigned>(field(src->sh_type));
  dst->sh_flags = field(src->sh_flags);
  dst->sh_addr = address(src->sh_addr);
  dst->sh_offset = static_cast<file_ptr>(field(src->sh_offset));
  dst->sh_size = field(src->sh_size);
  dst->sh_link = static_cast<unsigned>(field(src->sh_link));
  dst->sh_info = static_cast<unsigned>(field(src->sh_info));
  dst->sh_addralign = field(src->sh_addralign);
  dst->sh_entsize = field(src->sh_entsize);
  dst->zel_section = nullptr;
  dst->contents = nullptr;
}

// Runs `convert` with the readers of a field and of an address that suit
// the file.  Every header and symbol of every input is read so: where file
// and host agree and addresses are not sign-extended, the fields are read
// in place without asking that of each one.
template <typename Convert>
auto with_field_readers(const zel *azel, Convert convert) {
  if (fields_in_host_order(azel) && !get_elf_backend_data(azel)->sign_extend_vma) {
    const auto field = [](const auto &f) { return get_host_order_field(f); };
    return convert(field, field);
  }
  return convert([azel](const auto &f) { return get_field(azel, f); },
                 [azel](const auto &f) { return get_address(azel, f); });
}

template <typename T>
void swap_shdr_in(zel *azel, const typename T::Shdr *src, Elf_Internal_Shdr *dst) {
  with_field_readers(azel, [&](auto field, auto address) {
    convert_shdr<T>(src, dst, field, address);
  });
}

// A run of headers, with the readers chosen once for all of them.
template <typename T>
void swap_shdrs_in(zel *azel, const typename T::Shdr *src, Elf_Internal_Shdr *dst,
                   unsigned int count) {
  with_field_readers(azel, [&](auto field, auto address) {
    for (unsigned int i = 0; i < count; ++i) convert_shdr<T>(&src[i], &dst[i], field, address);
  });
}

template <typename T>
void swap_shdr_out(zel *azel, const Elf_Internal_Shdr *src, typename T::Shdr *dst) {
  put_field(azel, src->sh_name, dst->sh_name);
  put_field(azel, src->sh_type, dst->sh_type);
  put_field(azel, src->sh_flags, dst->sh_flags);
  put_field(azel, src->sh_addr, dst->sh_addr);
  put_field(azel, static_cast<zel_vma>(src->sh_offset), dst->sh_offset);
  put_field(azel, src->sh_size, dst->sh_size);
  put_field(azel, src->sh_link, dst->sh_link);
  put_field(azel, src->sh_info, dst->sh_info);
  put_field(azel, src->sh_addralign, dst->sh_addralign);
  put_field(azel, src->sh_entsize, dst->sh_entsize);
}

template <typename T>
void swap_phdr_in(zel *azel, const typename T::Phdr *src, Elf_Internal_Phdr *dst) {
  dst->p_type = get_field(azel, src->p_type);
  dst->p_flags = get_field(azel, src->p_flags);
  dst->p_offset = get_field(azel, src->p_offset);
  dst->p_vaddr = get_address(azel, src->p_vaddr);
  dst->p_paddr = get_address(azel, src->p_paddr);
  dst->p_filesz = get_field(azel, src->p_filesz);
  dst->p_memsz = get_field(azel, src->p_memsz);
  dst->p_align = get_field(azel, src->p_align);
}

template <typename T>
void swap_phdr_out(zel *azel, const Elf_Internal_Phdr *src, typename T::Phdr *dst) {
  const bool paddr_zero = get_elf_backend_data(azel)->want_p_paddr_set_to_zero;
  put_field(azel, src->p_type, dst->p_type);
  put_field(azel, src->p_offset, dst->p_offset);
  put_field(azel, src->p_vaddr, dst->p_vaddr);
  put_field(azel, paddr_zero ? 0 : src->p_paddr, dst->p_paddr);
  put_field(azel, src->p_filesz, dst->p_filesz);
  put_field(azel, src->p_memsz, dst->p_memsz);
  put_field(azel, src->p_flags, dst->p_flags);
  put_field(azel, src->p_align, dst->p_align);
}

template <typename T, typename Field, typename Address>
bool convert_symbol(const typename T::Sym *src, const Elf_External_Sym_Shndx *shndx,
                    Elf_Internal_Sym *dst, Field field, Address address) {
  dst->st_name = field(src->st_name);
  dst->st_value = address(src->st_value);
  dst->st_size = field(src->st_size);
  dst->st_info = src->st_info[0];
  dst->st_other = src->st_other[0];
  dst->st_shndx = static_cast<unsigned>(field(src->st_shndx));
  if (dst->st_shndx == SHN_XINDEX_EXTERNAL) {
    if (shndx == nullptr) return false;
    dst->st_shndx = static_cast<unsigned>(field(shndx->est_shndx));
  } else if (dst->st_shndx >= SHN_LORESERVE_EXTERNAL) {
    dst->st_shndx -= SHN_RESERVED_BIAS;
  }
  dst->st_target_internal = 0;
  return true;
}

template <typename T>
bool swap_symbol_in(zel *azel, const void *psrc, const void *pshn, Elf_Internal_Sym *dst) {
  const auto *const src = static_cast<const typename T::Sym *>(psrc);
  const auto *const shndx = static_cast<const Elf_External_Sym_Shndx *>(pshn);
  return with_field_readers(azel, [&](auto field, auto address) {
    return convert_symbol<T>(src, shndx, dst, field, address);
  });
}

// A run of `count` symbols, the field readers chosen once for the run: the
// index of the first that names an extended section index with no table
// of them, or `count` when all are read.
template <typename T>
std::size_t swap_symbols_in(zel *azel, const zel_byte *src, const zel_byte *pshn,
                            Elf_Internal_Sym *dst, std::size_t count) {
  const auto *const syms = reinterpret_cast<const typename T::Sym *>(src);
  const auto *const shndx = reinterpret_cast<const Elf_External_Sym_Shndx *>(pshn);
  return with_field_readers(azel, [&](auto field, auto address) {
    // Nearly every file has no table of extended indices: its loop asks
    // for none.
    if (shndx == nullptr) {
      for (std::size_t i = 0; i < count; ++i)
        if (!convert_symbol<T>(&syms[i], nullptr, &dst[i], field, address)) return i;
      return count;
    }
    for (std::size_t i = 0; i < count; ++i)
      if (!convert_symbol<T>(&syms[i], &shndx[i], &dst[i], field, address)) return i;
    return count;
  });
}

template <typename T>
void swap_symbol_out(zel *azel, const Elf_Internal_Sym *src, void *cdst, void *shndx) {
  auto *const dst = static_cast<typename T::Sym *>(cdst);
  put_field(azel, src->st_name, dst->st_name);
  put_field(azel, src->st_value, dst->st_value);
  put_field(azel, src->st_size, dst->st_size);
  dst->st_info[0] = src->st_info;
  dst->st_other[0] = src->st_other;
  unsigned int index = src->st_shndx;
  if (index >= SHN_LORESERVE_EXTERNAL && index < SHN_LORESERVE) {
    if (shndx == nullptr) zel_abort();
    put_field(azel, index, static_cast<Elf_External_Sym_Shndx *>(shndx)->est_shndx);
    index = SHN_XINDEX_EXTERNAL;
  }
  put_field(azel, index & SHN_XINDEX_EXTERNAL, dst->st_shndx);
}

template <typename T>
void swap_reloc_in(zel *azel, const zel_byte *s, Elf_Internal_Rela *dst) {
  const auto *const src = reinterpret_cast<const typename T::Rel *>(s);
  dst->r_offset = get_field(azel, src->r_offset);
  dst->r_info = get_field(azel, src->r_info);
  dst->r_addend = 0;
}

template <typename T>
void swap_reloca_in(zel *azel, const zel_byte *s, Elf_Internal_Rela *dst) {
  const auto *const src = reinterpret_cast<const typename T::Rela *>(s);
  dst->r_offset = get_field(azel, src->r_offset);
  dst->r_info = get_field(azel, src->r_info);
  dst->r_addend = get_signed_field(azel, src->r_addend);
}

template <typename T>
void swap_reloc_out(zel *azel, const Elf_Internal_Rela *src, zel_byte *d) {
  auto *const dst = reinterpret_cast<typename T::Rel *>(d);
  put_field(azel, src->r_offset, dst->r_offset);
  put_field(azel, src->r_info, dst->r_info);
}

template <typename T>
void swap_reloca_out(zel *azel, const Elf_Internal_Rela *src, zel_byte *d) {
  auto *const dst = reinterpret_cast<typename T::Rela *>(d);
  put_field(azel, src->r_offset, dst->r_offset);
  put_field(azel, src->r_info, dst->r_info);
  put_field(azel, src->r_addend, dst->r_addend);
}

template <typename T>
void swap_dyn_in(zel *azel, const void *p, Elf_Internal_Dyn *dst) {
  const auto *const src = static_cast<const typename T::Dyn *>(p);
  dst->d_tag = get_field(azel, src->d_tag);
  dst->d_un.d_val = get_field(azel, src->d_val);
}

template <typename T>
void swap_dyn_out(zel *azel, const Elf_Internal_Dyn *src, void *p) {
  auto *const dst = static_cast<typename T::Dyn *>(p);
  put_field(azel, src->d_tag, dst->d_tag);
  put_field(azel, src->d_un.d_val, dst->d_val);
}

template <typename T>
bool write_shdrs_and_ehdr(zel *azel) {
  Elf_Internal_Ehdr *const i_ehdrp = elf_elfheader(azel);
  Elf_Internal_Shdr **const i_shdrp = elf_elfsections(azel);
  typename T::Ehdr x_ehdr;
  swap_ehdr_out<T>(azel, i_ehdrp, &x_ehdr);
  if (zel_seek(azel, 0, SEEK_SET) != 0 ||
      zel_bwrite(&x_ehdr, sizeof x_ehdr, azel) != sizeof x_ehdr)
    return false;

  if (i_ehdrp->e_phnum >= PN_XNUM) i_shdrp[0]->sh_info = i_ehdrp->e_phnum;
  if (i_ehdrp->e_shnum >= SHN_LORESERVE_EXTERNAL) i_shdrp[0]->sh_size = i_ehdrp->e_shnum;
  if (i_ehdrp->e_shstrndx >= SHN_LORESERVE_EXTERNAL) i_shdrp[0]->sh_link = i_ehdrp->e_shstrndx;

  auto *const x_shdrp = static_cast<typename T::Shdr *>(
      zel_alloc2(azel, i_ehdrp->e_shnum, sizeof(typename T::Shdr)));
  if (x_shdrp == nullptr) return false;
  for (unsigned int i = 0; i < i_ehdrp->e_shnum; ++i) swap_shdr_out<T>(azel, i_shdrp[i], x_shdrp + i);
  const zel_size_type amt = zel_size_type{i_ehdrp->e_shnum} * sizeof(typename T::Shdr);
  return zel_seek(azel, static_cast<file_ptr>(i_ehdrp->e_shoff), SEEK_SET) == 0 &&
         zel_bwrite(x_shdrp, amt, azel) == amt;
}

template <typename T>
int write_out_phdrs(zel *azel, const Elf_Internal_Phdr *phdr, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i) {
    typename T::Phdr extphdr;
    swap_phdr_out<T>(azel, phdr + i, &extphdr);
    if (zel_bwrite(&extphdr, sizeof extphdr, azel) != sizeof extphdr) return -1;
  }
  return 0;
}

template <typename T>
bool checksum_contents(zel *azel, void (*process)(const void *, std::size_t, void *), void *arg) {
  Elf_Internal_Ehdr i_ehdr = *elf_elfheader(azel);
  i_ehdr.e_phoff = 0;
  i_ehdr.e_shoff = 0;
  typename T::Ehdr x_ehdr;
  swap_ehdr_out<T>(azel, &i_ehdr, &x_ehdr);
  process(&x_ehdr, sizeof x_ehdr, arg);

  const Elf_Internal_Phdr *const phdrs = elf_phdrs(azel);
  if (phdrs != nullptr)
    for (unsigned int i = 0; i < i_ehdr.e_phnum; ++i) {
      typename T::Phdr x_phdr;
      swap_phdr_out<T>(azel, phdrs + i, &x_phdr);
      process(&x_phdr, sizeof x_phdr, arg);
    }

  for (unsigned int count = 0; count < elf_numsections(azel); ++count) {
    Elf_Internal_Shdr i_shdr = *elf_elfsections(azel)[count];
    i_shdr.sh_offset = 0;
    typename T::Shdr x_shdr;
    swap_shdr_out<T>(azel, &i_shdr, &x_shdr);
    process(&x_shdr, sizeof x_shdr, arg);
    if (i_shdr.sh_type == SHT_NOBITS) continue;
    if (i_shdr.contents != nullptr) {
      process(i_shdr.contents, i_shdr.sh_size, arg);
      continue;
    }
    asection *const sec = i_shdr.zel_section;
    if (sec == nullptr) continue;
    if (sec->contents != nullptr) {
      process(sec->contents, sec->size, arg);
      continue;
    }
    // The bytes come from the file, not from a copy held in memory: where
    // they lie in it, when the file can be mapped.  A copy of a large
    // section would be fresh memory touched once.
    sec->flags &= ~IN_MEMORY;
    if (sec->size >= MAPPED_DIGEST_SIZE && sec->compress_status == COMPRESS_SECTION_NONE &&
        (sec->flags & (CONTENTS | CONSTRUCTOR)) == CONTENTS &&
        azel->xvec->_zel_get_section_contents == _zel_generic_get_section_contents &&
        _zel_process_written_bytes(azel, sec->filepos, sec->size, process, arg))
      continue;
    zel_byte *contents = nullptr;
    if (zel_malloc_and_get_section(azel, sec, &contents)) {
      process(contents, sec->size, arg);
      std::free(contents);
    }
  }
  return true;
}

// The internal section headers of the file being recognised.  Nearly every
// header is copied once more when its section is made (`this_hdr`), so the
// array is built in a buffer that the next file reuses, and once the
// sections are made each entry of the file's pointer table moves to a
// header that lasts: the section's own, where no reader can tell the two
// apart (taken as each section is made), or else a copy in the file's
// arena.  While the buffer is in use (a recognition inside another), the
// array is made in the arena as before.
std::vector<Elf_Internal_Shdr> shared_headers;
bool shared_headers_busy = false;

struct header_array {
  zel *azel;
  Elf_Internal_Shdr *first = nullptr;  // the shared buffer, when this file took it
  unsigned int count = 0;
  bool settled = false;
  ~header_array();
};

constexpr zel_size_type GROUP_ENTRY_SIZE = 4;

// Room for `count` headers; null on exhaustion.
Elf_Internal_Shdr *allocate_headers(header_array *a, unsigned int count) {
  if (!shared_headers_busy) {
    try {
      if (shared_headers.size() < count) shared_headers.resize(count);
      shared_headers_busy = true;
      a->first = shared_headers.data();
      a->count = count;
      return a->first;
    } catch (const std::bad_alloc &) {
    }
  }
  return static_cast<Elf_Internal_Shdr *>(zel_alloc2(a->azel, count, sizeof(Elf_Internal_Shdr)));
}

bool in_shared_headers(const header_array &a, const Elf_Internal_Shdr *hdr) {
  const auto address = reinterpret_cast<std::uintptr_t>(hdr);
  const auto start = reinterpret_cast<std::uintptr_t>(a.first);
  return address >= start && address < start + std::uintptr_t{a.count} * sizeof *hdr;
}

// Where the header the buffer held at `hdr` lasts, once moved.
Elf_Internal_Shdr *moved_header(const header_array &a, Elf_Internal_Shdr *hdr) {
  return in_shared_headers(a, hdr) ? elf_tdata(a.azel)->elf_sect_ptr[hdr - a.first] : hdr;
}

// The section's header when it can stand for `hdr` from now on: equal to
// it, of a type no reader fills through the pointer table (string tables
// and groups keep contents there) and of a section whose header no
// compression will rewrite.
Elf_Internal_Shdr *own_section_header(const zel *azel, const Elf_Internal_Shdr *hdr) {
  asection *const sec = hdr->zel_section;
  if (sec == nullptr || sec->owner != azel || sec->used_by_zel == nullptr ||
      sec->compress_status != COMPRESS_SECTION_NONE)
    return nullptr;
  if (!_zel_elf_lasting_header_type(hdr->sh_type)) return nullptr;
  Elf_Internal_Shdr *const own = &elf_section_data(sec)->this_hdr;
  const bool same =
      own->sh_name == hdr->sh_name && own->sh_type == hdr->sh_type &&
      own->sh_flags == hdr->sh_flags && own->sh_addr == hdr->sh_addr &&
      own->sh_offset == hdr->sh_offset && own->sh_size == hdr->sh_size &&
      own->sh_link == hdr->sh_link && own->sh_info == hdr->sh_info &&
      own->sh_addralign == hdr->sh_addralign && own->sh_entsize == hdr->sh_entsize &&
      own->zel_section == hdr->zel_section && own->contents == hdr->contents;
  return same ? own : nullptr;
}

// Moves every pointer into the buffer to a lasting header; false on
// exhaustion.  Once done, the file no longer depends on the buffer.
bool settle_headers(header_array *a) {
  if (a->first == nullptr || a->settled) return true;
  elf_obj_tdata *const tdata = elf_tdata(a->azel);
  Elf_Internal_Shdr **const table = tdata->elf_sect_ptr;
  // Most entries have moved already (to their sections' or the file's own
  // headers): the walk over them reads only the table.
  const unsigned int count = table != nullptr ? tdata->num_elf_sections : 0;
  for (unsigned int i = 0; i < count; ++i) {
    Elf_Internal_Shdr *const hdr = table[i];
    if (!in_shared_headers(*a, hdr)) continue;
    if (Elf_Internal_Shdr *const own = own_section_header(a->azel, hdr)) {
      table[i] = own;
      continue;
    }
    auto *const copy = static_cast<Elf_Internal_Shdr *>(zel_alloc(a->azel, sizeof *hdr));
    if (copy == nullptr) return false;
    *copy = *hdr;
    table[i] = copy;
  }
  // The groups' lists of members point at the headers they were read from.
  for (int g = 0; table != nullptr && g < tdata->num_group; ++g) {
    Elf_Internal_Shdr *&ghdr = tdata->group_sect_ptr[g];
    if (ghdr == nullptr) continue;
    ghdr = moved_header(*a, ghdr);
    if (ghdr->contents == nullptr) continue;
    auto *const entries = reinterpret_cast<elf_group_entry *>(ghdr->contents);
    for (zel_size_type n = 1; n < ghdr->sh_size / GROUP_ENTRY_SIZE; ++n)
      if (entries[n].shdr != nullptr) entries[n].shdr = moved_header(*a, entries[n].shdr);
  }
  a->settled = true;
  return true;
}

header_array::~header_array() {
  if (first == nullptr) return;
  // A file refused after its sections were made keeps no pointer into the
  // buffer either; without room for copies it keeps no headers.
  if (!settle_headers(this)) {
    elf_tdata(azel)->elf_sect_ptr = nullptr;
    elf_tdata(azel)->num_elf_sections = 0;
  }
  shared_headers_busy = false;
}

// The external headers after the first, where they lie in a mapped input,
// else read into a buffer that the next file reuses.
template <typename T>
const typename T::Shdr *external_headers(zel *azel, zel_size_type offset, unsigned int count) {
  const zel_size_type amt = zel_size_type{count} * sizeof(typename T::Shdr);
  if (const zel_byte *const lying = _zel_mapped_bytes(azel, offset, amt))
    return reinterpret_cast<const typename T::Shdr *>(lying);
  static std::vector<typename T::Shdr> buffer;
  try {
    if (buffer.size() < count) buffer.resize(count);
  } catch (const std::bad_alloc &) {
    zel_set_error(zel_error_no_memory);
    return nullptr;
  }
  if (zel_seek(azel, static_cast<file_ptr>(offset), SEEK_SET) != 0 ||
      zel_bread(buffer.data(), amt, azel) != amt)
    return nullptr;
  return buffer.data();
}

// Sections the link may add to an input beyond those of its headers
// before its name table grows.
constexpr unsigned int SECTION_TABLE_ROOM = 8;

// Recognition: the steps are those of every ELF vector's object check.
template <typename T>
const zel_target *object_p(zel *azel) {
  const auto reject = []() -> const zel_target * {
    zel_set_error(zel_error_wrong_format);
    return nullptr;
  };
  constexpr unsigned shdr_size = sizeof(typename T::Shdr);

  typename T::Ehdr x_ehdr;
  if (zel_bread(&x_ehdr, sizeof x_ehdr, azel) != sizeof x_ehdr) {
    if (zel_get_error() == zel_error_system_call) return nullptr;
    return reject();
  }
  if (x_ehdr.e_ident[EI_MAG0] != ELFMAG0 || x_ehdr.e_ident[EI_MAG1] != ELFMAG1 ||
      x_ehdr.e_ident[EI_MAG2] != ELFMAG2 || x_ehdr.e_ident[EI_MAG3] != ELFMAG3 ||
      x_ehdr.e_ident[EI_VERSION] != EV_CURRENT || x_ehdr.e_ident[EI_CLASS] != T::elfclass)
    return reject();
  switch (x_ehdr.e_ident[EI_DATA]) {
    case ELFDATA2MSB:
      if (azel->xvec->header_byteorder != ZEL_ENDIAN_BIG) return reject();
      break;
    case ELFDATA2LSB:
      if (azel->xvec->header_byteorder != ZEL_ENDIAN_LITTLE) return reject();
      break;
    default:
      return reject();
  }

  if (!azel->xvec->_zel_set_format[zel_object](azel)) return nullptr;
  elf_obj_tdata *const tdata = elf_tdata(azel);
  Elf_Internal_Ehdr *const i_ehdrp = &tdata->elf_header;
  swap_ehdr_in<T>(azel, &x_ehdr, i_ehdrp);

  const elf_backend_data *const ebd = get_elf_backend_data(azel);
  if (i_ehdrp->e_type == ET_CORE) return reject();
  if (i_ehdrp->e_type == ET_REL && i_ehdrp->e_shoff == 0) return reject();
  if (i_ehdrp->e_shnum != 0 && (i_ehdrp->e_shentsize != shdr_size || i_ehdrp->e_shoff == 0))
    return reject();
  if (ebd->s->arch_size != T::arch_size) return reject();
  if (ebd->elf_machine_code != EM_NONE && i_ehdrp->e_machine != ebd->elf_machine_code &&
      (ebd->elf_machine_alt1 == 0 || i_ehdrp->e_machine != ebd->elf_machine_alt1) &&
      (ebd->elf_machine_alt2 == 0 || i_ehdrp->e_machine != ebd->elf_machine_alt2))
    return reject();

  if (i_ehdrp->e_type == ET_EXEC) azel->flags |= EXEC_P;
  else if (i_ehdrp->e_type == ET_DYN) azel->flags |= DYNAMIC;
  if (i_ehdrp->e_phnum > 0) azel->flags |= D_PAGED;

  if (!zel_default_set_arch_mach(azel, ebd->arch, 0)) {
    if (ebd->elf_machine_code != EM_NONE) return nullptr;
  } else if (ebd->elf_machine_code != EM_NONE && ebd->elf_osabi != ELFOSABI_NONE &&
             i_ehdrp->e_ident[EI_OSABI] != ebd->elf_osabi) {
    return reject();
  }

  Elf_Internal_Shdr i_shdr0{};
  if (i_ehdrp->e_shoff != 0) {
    typename T::Shdr x_shdr;
    if (i_ehdrp->e_shoff > static_cast<zel_size_type>(INT64_MAX) ||
        zel_seek(azel, static_cast<file_ptr>(i_ehdrp->e_shoff), SEEK_SET) != 0)
      return nullptr;
    if (zel_bread(&x_shdr, sizeof x_shdr, azel) != sizeof x_shdr) return nullptr;
    swap_shdr_in<T>(azel, &x_shdr, &i_shdr0);

    if (i_ehdrp->e_shnum == 0) {
      if (i_shdr0.sh_size == 0 || i_shdr0.sh_size >= SHN_LORESERVE) return reject();
      i_ehdrp->e_shnum = static_cast<unsigned>(i_shdr0.sh_size);
    }
    if (i_ehdrp->e_shstrndx == SHN_XINDEX_EXTERNAL) i_ehdrp->e_shstrndx = i_shdr0.sh_link;
    if (i_ehdrp->e_phnum == PN_XNUM && i_shdr0.sh_info != 0) i_ehdrp->e_phnum = i_shdr0.sh_info;

    if (i_ehdrp->e_shnum != 1) {
      if (i_ehdrp->e_shnum > MAX_SECTION_HEADERS) return reject();
      const zel_size_type last =
          i_ehdrp->e_shoff + zel_size_type{i_ehdrp->e_shnum - 1} * shdr_size;
      if (last <= i_ehdrp->e_shoff || last > static_cast<zel_size_type>(INT64_MAX))
        return reject();
      if (zel_seek(azel, static_cast<file_ptr>(last), SEEK_SET) != 0) return nullptr;
      if (zel_bread(&x_shdr, sizeof x_shdr, azel) != sizeof x_shdr) return nullptr;
      if (zel_seek(azel, static_cast<file_ptr>(i_ehdrp->e_shoff + shdr_size), SEEK_SET) != 0)
        return nullptr;
    }
  }

  const unsigned int shnum = i_ehdrp->e_shnum;
  header_array headers{.azel = azel};
  // The headers that make sections of their own and the relocation headers.
  unsigned int sections = 0;
  unsigned int reloc_headers = 0;
  bool link_orders = false;
  bool symtab_shndx_headers = false;
  if (shnum != 0) {
    // The remaining headers are taken first, so that a failed read leaves
    // no entry of the table unset; the table is known to be in the file.
    const typename T::Shdr *const x_shdrs =
        shnum > 1 ? external_headers<T>(azel, i_ehdrp->e_shoff + shdr_size, shnum - 1) : nullptr;
    if (shnum > 1 && x_shdrs == nullptr) return nullptr;
    Elf_Internal_Shdr *const i_shdrp = allocate_headers(&headers, shnum);
    if (i_shdrp == nullptr) return nullptr;
    tdata->num_elf_sections = shnum;
    tdata->elf_sect_ptr = static_cast<Elf_Internal_Shdr **>(
        _zel_elf_record_array(azel, shnum, sizeof(Elf_Internal_Shdr *)));
    if (tdata->elf_sect_ptr == nullptr) return nullptr;
    i_shdrp[0] = i_shdr0;
    tdata->elf_sect_ptr[0] = &i_shdrp[0];
    // The headers are converted in one run, then each is checked and
    // counted.  A header refused ends the table there, so that nothing
    // reads the headers past it.
    const auto refuse = [&](unsigned int i) {
      tdata->num_elf_sections = i + 1;
      return reject();
    };
    if (shnum > 1) swap_shdrs_in<T>(azel, x_shdrs, &i_shdrp[1], shnum - 1);
    for (unsigned int i = 1; i < shnum; ++i) {
      Elf_Internal_Shdr &h = i_shdrp[i];
      tdata->elf_sect_ptr[i] = &h;
      if (h.sh_link >= shnum) {
        // Ordering links of another system's objects.
        const bool ordering_machine =
            ebd->elf_machine_code == EM_SPARC || ebd->elf_machine_code == EM_386 ||
            ebd->elf_machine_code == EM_IAMCU || ebd->elf_machine_code == EM_OLD_SPARCV9 ||
            ebd->elf_machine_code == EM_SPARC32PLUS || ebd->elf_machine_code == EM_SPARCV9 ||
            ebd->elf_machine_code == EM_X86_64;
        if (!ordering_machine || (h.sh_link != SHN_BEFORE && h.sh_link != SHN_AFTER))
          return refuse(i);
      }
      if (((h.sh_flags & SHF_INFO_LINK) != 0 || h.sh_type == SHT_REL || h.sh_type == SHT_RELA) &&
          h.sh_info >= shnum)
        return refuse(i);
      // Only a file with program headers is paged to begin with.
      if ((azel->flags & D_PAGED) != 0 && h.sh_size != 0 && (h.sh_flags & SHF_ALLOC) != 0 &&
          h.sh_type != SHT_NOBITS && ebd->minpagesize != 0 &&
          (h.sh_addr - static_cast<zel_vma>(h.sh_offset)) % ebd->minpagesize != 0)
        azel->flags &= ~D_PAGED;
      link_orders |= (h.sh_flags & SHF_LINK_ORDER) != 0;
      switch (h.sh_type) {
        case SHT_REL:
        case SHT_RELA:
          ++reloc_headers;
          break;
        case SHT_SYMTAB:
        case SHT_STRTAB:
          break;
        case SHT_SYMTAB_SHNDX:
          symtab_shndx_headers = true;
          ++sections;
          break;
        default:
          ++sections;
      }
    }
    tdata->no_symtab_shndx_headers = !symtab_shndx_headers;

    if (i_ehdrp->e_shstrndx >= shnum) {
      _zel_error_handler("warning: %s has a corrupt string table index - ignoring",
                         azel->filename);
      i_ehdrp->e_shstrndx = SHN_UNDEF;
    }
  } else if (i_ehdrp->e_shstrndx != SHN_UNDEF) {
    return reject();
  }

  if (i_ehdrp->e_phnum == 0) {
    tdata->phdr = nullptr;
  } else {
    constexpr unsigned phdr_size = sizeof(typename T::Phdr);
    // The table must lie in the file before room is made for it.
    const zel_size_type amt = zel_size_type{i_ehdrp->e_phnum} * phdr_size;
    if (!zel_range_fits(i_ehdrp->e_phoff, amt, _zel_elf_file_size(azel))) {
      zel_set_error(zel_error_file_truncated);
      return nullptr;
    }
    tdata->phdr = static_cast<Elf_Internal_Phdr *>(
        zel_alloc2(azel, i_ehdrp->e_phnum, sizeof(Elf_Internal_Phdr)));
    if (tdata->phdr == nullptr) return nullptr;
    std::vector<typename T::Phdr> x_phdrs(i_ehdrp->e_phnum);
    if (zel_seek(azel, static_cast<file_ptr>(i_ehdrp->e_phoff), SEEK_SET) != 0 ||
        zel_bread(x_phdrs.data(), amt, azel) != amt)
      return nullptr;
    for (unsigned int i = 0; i < i_ehdrp->e_phnum; ++i)
      swap_phdr_in<T>(azel, &x_phdrs[i], &tdata->phdr[i]);
  }

  // Sections are made even without a name table: they are then nameless.
  if (i_ehdrp->e_shoff != 0 && shnum != 0) {
    // The name table is sized once for the headers that make sections of
    // their own (an object's relocations and its symbol and string tables
    // make none, and are half its headers), with room for those the link
    // adds (the file's common section).  A library's few headers that do
    // make one only grow it, which keeps sections of one name in order (a
    // failure leaves it to be made on first use).
    // The sections' records (their entries in the name table and their
    // ELF data) are taken ahead for the same count, and the relocation
    // sections' headers for theirs (`_zel_elf_reserve_section_records`).
    if (azel->section_htab.table == nullptr && sections != 0)
      zel_section_table_init(azel, sections > ZEL_SECTION_HTAB_SIZE
                                       ? sections + sections / 2 + SECTION_TABLE_ROOM
                                       : ZEL_SECTION_HTAB_SIZE);
    if (!_zel_elf_reserve_section_records(azel, sections, reloc_headers)) return nullptr;
    for (unsigned int i = 1; i < shnum; ++i)
      if (!zel_section_from_shdr(azel, i)) return nullptr;
    if (!_zel_elf_setup_sections(azel, link_orders)) return reject();
  }

  if (ebd->elf_backend_object_p != nullptr && !ebd->elf_backend_object_p(azel)) return reject();

  azel->start_address = i_ehdrp->e_entry;

  for (asection *s = azel->sections; s != nullptr; s = s->next) {
    const Elf_Internal_Shdr &hdr = elf_section_data(s)->this_hdr;
    if ((hdr.sh_type == SHT_REL || hdr.sh_type == SHT_RELA) && hdr.sh_info != 0) {
      const asection *const target = zel_section_from_elf_index(azel, hdr.sh_info);
      if (target != nullptr && (target->flags & DEBUGGING) != 0) s->flags |= DEBUGGING;
    }
  }
  if (!settle_headers(&headers)) return nullptr;
  return azel->xvec;
}

template <typename T>
constexpr elf_size_info make_size_info() {
  return elf_size_info{
      .sizeof_ehdr = sizeof(typename T::Ehdr),
      .sizeof_phdr = sizeof(typename T::Phdr),
      .sizeof_shdr = sizeof(typename T::Shdr),
      .sizeof_rel = sizeof(typename T::Rel),
      .sizeof_rela = sizeof(typename T::Rela),
      .sizeof_sym = sizeof(typename T::Sym),
      .sizeof_dyn = sizeof(typename T::Dyn),
      .sizeof_note = sizeof(Elf_External_Note),
      .sizeof_hash_entry = WORD32,
      .int_rels_per_ext_rel = 1,
      .arch_size = T::arch_size,
      .log_file_align = T::arch_size == 64 ? 3 : 2,
      .elfclass = T::elfclass,
      .ev_current = EV_CURRENT,
      .write_out_phdrs = write_out_phdrs<T>,
      .write_shdrs_and_ehdr = write_shdrs_and_ehdr<T>,
      .checksum_contents = checksum_contents<T>,
      .write_relocs = T::arch_size == 64 ? zel_elf64_write_relocs : zel_elf32_write_relocs,
      .swap_symbol_in = swap_symbol_in<T>,
      .swap_symbol_out = swap_symbol_out<T>,
      .slurp_reloc_table =
          T::arch_size == 64 ? zel_elf64_slurp_reloc_table : zel_elf32_slurp_reloc_table,
      .slurp_symbol_table =
          T::arch_size == 64 ? zel_elf64_slurp_symbol_table : zel_elf32_slurp_symbol_table,
      .swap_dyn_in = swap_dyn_in<T>,
      .swap_dyn_out = swap_dyn_out<T>,
      .swap_reloc_in = swap_reloc_in<T>,
      .swap_reloc_out = swap_reloc_out<T>,
      .swap_reloca_in = swap_reloca_in<T>,
      .swap_reloca_out = swap_reloca_out<T>,
  };
}

}  // namespace

const elf_size_info _zel_elf32_size_info = make_size_info<elf32_traits>();
const elf_size_info _zel_elf64_size_info = make_size_info<elf64_traits>();

// The named instances of each class.
void elf_swap_ehdr_in(zel *azel, const Elf32_External_Ehdr *src, Elf_Internal_Ehdr *dst) {
  swap_ehdr_in<elf32_traits>(azel, src, dst);
}
void elf_swap_ehdr_in(zel *azel, const Elf64_External_Ehdr *src, Elf_Internal_Ehdr *dst) {
  swap_ehdr_in<elf64_traits>(azel, src, dst);
}
void elf_swap_ehdr_out(zel *azel, const Elf_Internal_Ehdr *src, Elf32_External_Ehdr *dst) {
  swap_ehdr_out<elf32_traits>(azel, src, dst);
}
void elf_swap_ehdr_out(zel *azel, const Elf_Internal_Ehdr *src, Elf64_External_Ehdr *dst) {
  swap_ehdr_out<elf64_traits>(azel, src, dst);
}
void elf_swap_shdr_in(zel *azel, const Elf32_External_Shdr *src, Elf_Internal_Shdr *dst) {
  swap_shdr_in<elf32_traits>(azel, src, dst);
}
void elf_swap_shdr_in(zel *azel, const Elf64_External_Shdr *src, Elf_Internal_Shdr *dst) {
  swap_shdr_in<elf64_traits>(azel, src, dst);
}
void elf_swap_shdr_out(zel *azel, const Elf_Internal_Shdr *src, Elf32_External_Shdr *dst) {
  swap_shdr_out<elf32_traits>(azel, src, dst);
}
void elf_swap_shdr_out(zel *azel, const Elf_Internal_Shdr *src, Elf64_External_Shdr *dst) {
  swap_shdr_out<elf64_traits>(azel, src, dst);
}
void zel_elf32_swap_phdr_in(zel *azel, const Elf32_External_Phdr *src, Elf_Internal_Phdr *dst) {
  swap_phdr_in<elf32_traits>(azel, src, dst);
}
void zel_elf64_swap_phdr_in(zel *azel, const Elf64_External_Phdr *src, Elf_Internal_Phdr *dst) {
  swap_phdr_in<elf64_traits>(azel, src, dst);
}
void zel_elf32_swap_phdr_out(zel *azel, const Elf_Internal_Phdr *src, Elf32_External_Phdr *dst) {
  swap_phdr_out<elf32_traits>(azel, src, dst);
}
void zel_elf64_swap_phdr_out(zel *azel, const Elf_Internal_Phdr *src, Elf64_External_Phdr *dst) {
  swap_phdr_out<elf64_traits>(azel, src, dst);
}
bool zel_elf32_swap_symbol_in(zel *azel, const void *psrc, const void *pshn,
                              Elf_Internal_Sym *dst) {
  return swap_symbol_in<elf32_traits>(azel, psrc, pshn, dst);
}
bool zel_elf64_swap_symbol_in(zel *azel, const void *psrc, const void *pshn,
                              Elf_Internal_Sym *dst) {
  return swap_symbol_in<elf64_traits>(azel, psrc, pshn, dst);
}
std::size_t _zel_elf_swap_symbols_in(zel *azel, const zel_byte *src, const zel_byte *shndx,
                                     Elf_Internal_Sym *dst, std::size_t count) {
  const elf_size_info *const s = get_elf_backend_data(azel)->s;
  static_assert(sizeof(Elf_External_Sym_Shndx) == 4);
  if (s->swap_symbol_in == swap_symbol_in<elf64_traits> &&
      s->sizeof_sym == sizeof(elf64_traits::Sym))
    return swap_symbols_in<elf64_traits>(azel, src, shndx, dst, count);
  if (s->swap_symbol_in == swap_symbol_in<elf32_traits> &&
      s->sizeof_sym == sizeof(elf32_traits::Sym))
    return swap_symbols_in<elf32_traits>(azel, src, shndx, dst, count);
  // A reader of its own: one symbol at a time through it.
  for (std::size_t i = 0; i < count; ++i)
    if (!s->swap_symbol_in(azel, src + i * s->sizeof_sym,
                           shndx != nullptr ? shndx + i * sizeof(Elf_External_Sym_Shndx) : nullptr,
                           &dst[i]))
      return i;
  return count;
}
void zel_elf32_swap_symbol_out(zel *azel, const Elf_Internal_Sym *src, void *cdst, void *shndx) {
  swap_symbol_out<elf32_traits>(azel, src, cdst, shndx);
}
void zel_elf64_swap_symbol_out(zel *azel, const Elf_Internal_Sym *src, void *cdst, void *shndx) {
  swap_symbol_out<elf64_traits>(azel, src, cdst, shndx);
}
void zel_elf32_swap_reloc_in(zel *azel, const zel_byte *s, Elf_Internal_Rela *dst) {
  swap_reloc_in<elf32_traits>(azel, s, dst);
}
void zel_elf64_swap_reloc_in(zel *azel, const zel_byte *s, Elf_Internal_Rela *dst) {
  swap_reloc_in<elf64_traits>(azel, s, dst);
}
void zel_elf32_swap_reloc_out(zel *azel, const Elf_Internal_Rela *src, zel_byte *d) {
  swap_reloc_out<elf32_traits>(azel, src, d);
}
void zel_elf64_swap_reloc_out(zel *azel, const Elf_Internal_Rela *src, zel_byte *d) {
  swap_reloc_out<elf64_traits>(azel, src, d);
}
void zel_elf32_swap_reloca_in(zel *azel, const zel_byte *s, Elf_Internal_Rela *dst) {
  swap_reloca_in<elf32_traits>(azel, s, dst);
}
void zel_elf64_swap_reloca_in(zel *azel, const zel_byte *s, Elf_Internal_Rela *dst) {
  swap_reloca_in<elf64_traits>(azel, s, dst);
}
void zel_elf32_swap_reloca_out(zel *azel, const Elf_Internal_Rela *src, zel_byte *d) {
  swap_reloca_out<elf32_traits>(azel, src, d);
}
void zel_elf64_swap_reloca_out(zel *azel, const Elf_Internal_Rela *src, zel_byte *d) {
  swap_reloca_out<elf64_traits>(azel, src, d);
}
void zel_elf32_swap_dyn_in(zel *azel, const void *p, Elf_Internal_Dyn *dst) {
  swap_dyn_in<elf32_traits>(azel, p, dst);
}
void zel_elf64_swap_dyn_in(zel *azel, const void *p, Elf_Internal_Dyn *dst) {
  swap_dyn_in<elf64_traits>(azel, p, dst);
}
void zel_elf32_swap_dyn_out(zel *azel, const Elf_Internal_Dyn *src, void *p) {
  swap_dyn_out<elf32_traits>(azel, src, p);
}
void zel_elf64_swap_dyn_out(zel *azel, const Elf_Internal_Dyn *src, void *p) {
  swap_dyn_out<elf64_traits>(azel, src, p);
}
bool zel_elf32_write_shdrs_and_ehdr(zel *azel) { return write_shdrs_and_ehdr<elf32_traits>(azel); }
bool zel_elf64_write_shdrs_and_ehdr(zel *azel) { return write_shdrs_and_ehdr<elf64_traits>(azel); }
int zel_elf32_write_out_phdrs(zel *azel, const Elf_Internal_Phdr *phdr, unsigned int count) {
  return write_out_phdrs<elf32_traits>(azel, phdr, count);
}
int zel_elf64_write_out_phdrs(zel *azel, const Elf_Internal_Phdr *phdr, unsigned int count) {
  return write_out_phdrs<elf64_traits>(azel, phdr, count);
}
bool zel_elf32_checksum_contents(zel *azel, void (*process)(const void *, std::size_t, void *),
                                 void *arg) {
  return checksum_contents<elf32_traits>(azel, process, arg);
}
bool zel_elf64_checksum_contents(zel *azel, void (*process)(const void *, std::size_t, void *),
                                 void *arg) {
  return checksum_contents<elf64_traits>(azel, process, arg);
}
const zel_target *zel_elf32_object_p(zel *azel) { return object_p<elf32_traits>(azel); }
const zel_target *zel_elf64_object_p(zel *azel) { return object_p<elf64_traits>(azel); }
