// ELF program headers and notes: the library sections of a segment, and the
// walk over a note area with the notes that objects keep (build ID and
// probe notes).
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "elf-read.h"

namespace {

constexpr zel_size_type NOTE_HEADER_SIZE = 12;
constexpr zel_size_type NOTE_ALIGN = 4;

zel_size_type align_note(zel_size_type n) { return (n + NOTE_ALIGN - 1) & ~(NOTE_ALIGN - 1); }

// "type name, index, suffix" in the file's arena.
char *segment_section_name(zel *azel, const char *type_name, int hdr_index, const char *suffix) {
  const int len = std::snprintf(nullptr, 0, "%s%d%s", type_name, hdr_index, suffix);
  auto *const name = static_cast<char *>(zel_alloc(azel, static_cast<zel_size_type>(len) + 1));
  if (name != nullptr)
    std::snprintf(name, static_cast<std::size_t>(len) + 1, "%s%d%s", type_name, hdr_index, suffix);
  return name;
}

bool owner_is(const Elf_Internal_Note &note, const char *owner) {
  const std::size_t len = std::strlen(owner) + 1;
  return note.namesz == len && std::memcmp(note.namedata, owner, len) == 0;
}

// The notes that an object or executable keeps.
bool grok_object_note(zel *azel, const Elf_Internal_Note &note) {
  if (owner_is(note, "GNU") && note.type == NT_GNU_BUILD_ID) {
    if (note.descsz == 0) return false;
    auto *const build_id = static_cast<zel_build_id *>(
        zel_alloc(azel, offsetof(zel_build_id, data) + note.descsz));
    if (build_id == nullptr) return false;
    build_id->size = note.descsz;
    std::memcpy(build_id->data, note.descdata, note.descsz);
    azel->build_id = build_id;
    return true;
  }
  if (owner_is(note, "stapsdt") && note.type == NT_STAPSDT) {
    auto *const cur = static_cast<sdt_note *>(
        zel_alloc(azel, offsetof(sdt_note, data) + note.descsz));
    if (cur == nullptr) return false;
    cur->size = note.descsz;
    if (note.descsz != 0) std::memcpy(cur->data, note.descdata, note.descsz);
    cur->next = elf_tdata(azel)->sdt_note_head;
    elf_tdata(azel)->sdt_note_head = cur;
  }
  return true;
}

}  // namespace

bool _zel_elf_make_section_from_phdr(zel *azel, Elf_Internal_Phdr *hdr, int hdr_index,
                                     const char *type_name) {
  if (hdr->p_memsz == 0 && hdr->p_filesz == 0) return true;
  const bool split = hdr->p_filesz > 0 && hdr->p_memsz > 0 && hdr->p_memsz > hdr->p_filesz;
  const bool load = hdr->p_type == PT_LOAD;

  if (hdr->p_filesz > 0) {
    char *const name = segment_section_name(azel, type_name, hdr_index, split ? "a" : "");
    if (name == nullptr) return false;
    asection *const newsect = zel_make_section_anyway(azel, name);
    if (newsect == nullptr) return false;
    newsect->vma = hdr->p_vaddr;
    newsect->lma = hdr->p_paddr;
    newsect->size = hdr->p_filesz;
    newsect->filepos = static_cast<file_ptr>(hdr->p_offset);
    newsect->flags |= CONTENTS;
    newsect->alignment_power = zel_log2(hdr->p_align);
    if (load) {
      newsect->flags |= ALLOC | LOAD;
      if ((hdr->p_flags & PF_X) != 0) newsect->flags |= CODE;
    }
    if ((hdr->p_flags & PF_W) == 0) newsect->flags |= READONLY;
  }

  if (hdr->p_memsz > hdr->p_filesz) {
    char *const name = segment_section_name(azel, type_name, hdr_index, split ? "b" : "");
    if (name == nullptr) return false;
    asection *const newsect = zel_make_section_anyway(azel, name);
    if (newsect == nullptr) return false;
    newsect->vma = hdr->p_vaddr + hdr->p_filesz;
    newsect->lma = hdr->p_paddr + hdr->p_filesz;
    newsect->size = hdr->p_memsz - hdr->p_filesz;
    newsect->filepos = static_cast<file_ptr>(hdr->p_offset + hdr->p_filesz);
    // The part that starts inside the segment is aligned no better than
    // its address.
    zel_vma align = newsect->vma & (~newsect->vma + 1);
    if (align == 0 || align > hdr->p_align) align = hdr->p_align;
    newsect->alignment_power = zel_log2(align);
    if (load) {
      newsect->flags |= ALLOC;
      if ((hdr->p_flags & PF_X) != 0) newsect->flags |= CODE;
      // Memory that is not in the file is not in a core either.
      if (azel->format == zel_core) newsect->size = 0;
    }
    if ((hdr->p_flags & PF_W) == 0) newsect->flags |= READONLY;
  }
  return true;
}

bool zel_section_from_phdr(zel *azel, Elf_Internal_Phdr *hdr, int hdr_index) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  const char *type_name = nullptr;
  switch (hdr->p_type) {
    case PT_NULL: type_name = "null"; break;
    case PT_LOAD: type_name = "load"; break;
    case PT_DYNAMIC: type_name = "dynamic"; break;
    case PT_INTERP: type_name = "interp"; break;
    case PT_NOTE: type_name = "note"; break;
    case PT_SHLIB: type_name = "shlib"; break;
    case PT_PHDR: type_name = "phdr"; break;
    case PT_GNU_EH_FRAME: type_name = "eh_frame_hdr"; break;
    case PT_GNU_STACK: type_name = "stack"; break;
    case PT_GNU_RELRO: type_name = "relro"; break;
    default: {
      // Unknown segment types are kept as sections of their own.
      bool (*const hook)(zel *, Elf_Internal_Phdr *, int, const char *) =
          bed->elf_backend_section_from_phdr != nullptr ? bed->elf_backend_section_from_phdr
                                                        : _zel_elf_make_section_from_phdr;
      return hook(azel, hdr, hdr_index, "proc");
    }
  }
  if (!_zel_elf_make_section_from_phdr(azel, hdr, hdr_index, type_name)) return false;
  if (hdr->p_type != PT_NOTE || hdr->p_filesz == 0) return true;

  char *const buf = reinterpret_cast<char *>(elf_read_block(azel, hdr->p_offset, hdr->p_filesz, 1));
  if (buf == nullptr) return false;
  elf_free_on_exit free_buf{buf};
  return elf_parse_notes(azel, buf, hdr->p_filesz, static_cast<file_ptr>(hdr->p_offset));
}

bool elf_parse_notes(zel *azel, char *buf, std::size_t size, file_ptr offset) {
  if (size == 0) return true;
  if (size < NOTE_HEADER_SIZE) return false;

  zel_size_type pos = 0;
  while (size - pos >= NOTE_HEADER_SIZE) {
    const auto *const xnp = reinterpret_cast<const Elf_External_Note *>(buf + pos);
    Elf_Internal_Note in;
    in.namesz = azel->xvec->zel_h_getx32(xnp->namesz);
    in.descsz = azel->xvec->zel_h_getx32(xnp->descsz);
    in.type = azel->xvec->zel_h_getx32(xnp->type);
    const zel_size_type name_pos = pos + NOTE_HEADER_SIZE;
    if (in.namesz > size - name_pos) return false;
    in.namedata = buf + name_pos;
    const zel_size_type desc_pos = align_note(name_pos + in.namesz);
    if (in.descsz != 0 && (desc_pos >= size || in.descsz > size - desc_pos)) return false;
    in.descdata = buf + (desc_pos <= size ? desc_pos : size);
    in.descpos = static_cast<zel_vma>(offset) + desc_pos;

    if (azel->format == zel_core) {
      if (!_zel_elfcore_grok_note_by_owner(azel, &in)) return false;
    } else if (azel->format == zel_object) {
      if (!grok_object_note(azel, in)) return false;
    } else {
      return true;
    }

    // The last description's padding may be missing.
    const zel_size_type next = desc_pos + align_note(in.descsz);
    if (next >= size) return true;
    pos = next;
  }
  return false;
}
