// Finishing an ELF output file at its close: relocation sections are written,
// debugging sections compressed, what the layout left unplaced gets its file
// offset, and the section-name table, the section headers and the file
// header are written.
#include <cstdlib>
#include <cstring>

#include "elf-zel-more.h"
#include "elf-zel-write.h"
#include "libzel-internal.h"
#include "zel-archive.h"
#include "zel-compress.h"
#include "zel-dwarf.h"
#include "zel-reloc-codes.h"

namespace {

char *zdebug_name(zel *azel, const char *name) {
  const std::size_t len = std::strlen(name);
  auto *const new_name = static_cast<char *>(zel_alloc(azel, len + 2));
  if (new_name == nullptr) return nullptr;
  new_name[0] = '.';
  new_name[1] = 'z';
  std::memcpy(new_name + 2, name + 1, len);
  return new_name;
}

// Compresses a section held in memory and names it after the result.
bool compress_deferred_section(zel *azel, asection *sec, Elf_Internal_Shdr *hdr) {
  if (sec->size != 0) {
    // The link gathered the bytes in the file's arena; compression takes
    // over a buffer of the host allocator's.
    auto *const gathered = static_cast<zel_byte *>(zel_malloc(sec->size));
    if (gathered == nullptr) return false;
    std::memcpy(gathered, hdr->contents, sec->size);
    if (!zel_compress_section(azel, sec, gathered)) return false;
  }
  if (sec->compress_status == COMPRESS_SECTION_DONE && (azel->flags & ZEL_COMPRESS_GABI) == 0) {
    char *const new_name = zdebug_name(azel, sec->name);
    if (new_name == nullptr) return false;
    sec->name = new_name;
  }
  if (hdr->sh_name != ELF_SH_NAME_DELAYED) zel_abort();
  elf_strtab_hash *const shstrtab = elf_tdata(azel)->o->strtab_ptr;
  const std::size_t idx = _zel_elf_strtab_add(shstrtab, sec->name, false);
  if (idx == ELF_STRTAB_NO_INDEX) return false;
  hdr->sh_name = static_cast<unsigned int>(idx);
  zel_elf_section_data *const d = elf_section_data(sec);
  if (d->rel.hdr != nullptr && !_zel_elf_set_reloc_sh_name(azel, d->rel.hdr, sec->name, false))
    return false;
  if (d->rela.hdr != nullptr && !_zel_elf_set_reloc_sh_name(azel, d->rela.hdr, sec->name, true))
    return false;
  hdr->sh_size = sec->size;
  hdr->contents = sec->contents;
  sec->contents = nullptr;
  return true;
}

bool has_relocations(const zel *azel) {
  for (const asection *sec = azel->sections; sec != nullptr; sec = sec->next)
    if ((sec->flags & RELOC) != 0 && sec->reloc_count != 0) return true;
  return false;
}

const reloc_howto_type *replacement_howto(zel *azel, const reloc_howto_type *howto) {
  zel_reloc_code_real_type code;
  if (howto->pc_relative) {
    switch (howto->bitsize) {
      case 8:
        code = ZEL_RELOC_8_PCREL;
        break;
      case 12:
        code = ZEL_RELOC_12_PCREL;
        break;
      case 16:
        code = ZEL_RELOC_16_PCREL;
        break;
      case 24:
        code = ZEL_RELOC_24_PCREL;
        break;
      case 32:
        code = ZEL_RELOC_32_PCREL;
        break;
      case 64:
        code = ZEL_RELOC_64_PCREL;
        break;
      default:
        return nullptr;
    }
  } else {
    switch (howto->bitsize) {
      case 8:
        code = ZEL_RELOC_8;
        break;
      case 14:
        code = ZEL_RELOC_14;
        break;
      case 16:
        code = ZEL_RELOC_16;
        break;
      case 26:
        code = ZEL_RELOC_26;
        break;
      case 32:
        code = ZEL_RELOC_32;
        break;
      case 64:
        code = ZEL_RELOC_64;
        break;
      default:
        return nullptr;
    }
  }
  // A vector without a relocation table of its own (a generic ELF one) has
  // nothing to offer; its lookup would take an input that it cannot hold
  // for an internal error.
  if (azel->xvec->reloc_type_lookup == zel_default_reloc_type_lookup) return nullptr;
  return azel->xvec->reloc_type_lookup(azel, code);
}

// The section-name table builder is the writer's only data outside the
// arena; it lives from the layout until the file is written.  Run for every
// file, so the vector must be one that this writer serves: the flavour
// alone does not promise ELF data behind `tdata`.
void free_output_strtab(zel *azel) {
  if ((azel->format != zel_object && azel->format != zel_core) || azel->xvec == nullptr ||
      azel->xvec->flavour != zel_target_elf_flavour || elf_tdata(azel) == nullptr)
    return;
  const auto writer = azel->xvec->_zel_write_contents[azel->format];
  if (writer != _zel_elf_write_object_contents && writer != _zel_elf_write_corefile_contents)
    return;
  output_elf_obj_tdata *const o = elf_tdata(azel)->o;
  if (o == nullptr || o->strtab_ptr == nullptr) return;
  _zel_elf_strtab_free(o->strtab_ptr);
  o->strtab_ptr = nullptr;
}

// Installed when the writer is linked in: the relocation writer asks these
// for output symbol indices and for relocations taken from other formats,
// and a file deleted unwritten must still give back its builder.
const bool elf_reloc_services_installed = [] {
  _zel_elf_reloc_services.symbol_from_zel_symbol = _zel_elf_symbol_from_zel_symbol;
  _zel_elf_reloc_services.validate_reloc = _zel_elf_validate_reloc;
  _zel_free_format_data = free_output_strtab;
  return true;
}();

}  // namespace

bool _zel_elf_assign_file_positions_for_non_load(zel *azel) {
  elf_obj_tdata *const t = elf_tdata(azel);
  file_ptr off = t->o->next_file_pos;
  for (unsigned int i = 1; i < t->num_elf_sections; ++i) {
    Elf_Internal_Shdr *const hdr = t->elf_sect_ptr[i];
    if (hdr == nullptr || hdr->sh_offset != -1) continue;
    asection *const sec = hdr->zel_section;
    const bool compress = sec != nullptr && (sec->flags & ELF_COMPRESS) != 0;
    if (hdr->sh_type != SHT_REL && hdr->sh_type != SHT_RELA && !compress) continue;
    if (compress && !compress_deferred_section(azel, sec, hdr)) return false;
    off = _zel_elf_assign_file_position_for_section(hdr, off, true);
  }
  t->o->next_file_pos = off;
  return true;
}

bool _zel_elf_write_object_contents(zel *azel) {
  if (!azel->output_has_begun && !_zel_elf_compute_section_file_positions(azel, nullptr))
    return false;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  elf_obj_tdata *const t = elf_tdata(azel);
  output_elf_obj_tdata *const o = t->o;

  bool failed = false;
  if (bed->s->write_relocs != nullptr) {
    zel_map_over_sections(azel, bed->s->write_relocs, &failed);
  } else if (has_relocations(azel)) {
    // No relocation writer is configured for this class.
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  if (failed) return false;

  if (!_zel_elf_assign_file_positions_for_non_load(azel)) return false;

  elf_strtab_hash *const shstrtab = o->strtab_ptr;
  _zel_elf_strtab_finalize(shstrtab);
  t->shstrtab_hdr.sh_size = _zel_elf_strtab_size(shstrtab);
  file_ptr off =
      _zel_elf_assign_file_position_for_section(&t->shstrtab_hdr, o->next_file_pos, true);

  const zel_vma shalign = zel_vma{1} << bed->s->log_file_align;
  off = static_cast<file_ptr>((static_cast<zel_vma>(off) + shalign - 1) & ~(shalign - 1));
  t->elf_header.e_shoff = static_cast<zel_size_type>(off);
  o->next_file_pos = _zel_elf_advance_position(
      off, zel_vma{t->elf_header.e_shnum} * t->elf_header.e_shentsize);
  // The headers placed just now, and the header table, must fit as well.
  if (!_zel_elf_layout_fits(azel, true)) return false;

  for (unsigned int i = 1; i < t->num_elf_sections; ++i) {
    Elf_Internal_Shdr *const hdr = t->elf_sect_ptr[i];
    if (hdr == nullptr) continue;
    hdr->sh_name = static_cast<unsigned int>(_zel_elf_strtab_offset(shstrtab, hdr->sh_name));
    if (bed->elf_backend_section_processing != nullptr)
      (void)bed->elf_backend_section_processing(azel, hdr);
    if (hdr->contents != nullptr && (zel_seek(azel, hdr->sh_offset, SEEK_SET) != 0 ||
                                     zel_bwrite(hdr->contents, hdr->sh_size, azel) != hdr->sh_size))
      return false;
  }

  const bool shstrtab_written = zel_seek(azel, t->shstrtab_hdr.sh_offset, SEEK_SET) == 0 &&
                                _zel_elf_strtab_emit(azel, shstrtab);
  // Not needed any more once written.
  _zel_elf_strtab_free(shstrtab);
  o->strtab_ptr = nullptr;
  if (!shstrtab_written) return false;

  if (bed->elf_backend_final_write_processing != nullptr)
    bed->elf_backend_final_write_processing(azel, o->linker);
  if (!bed->s->write_shdrs_and_ehdr(azel)) return false;

  // The header writer may still change the null section header.
  if (o->build_id.after_write_object_contents != nullptr)
    return o->build_id.after_write_object_contents(azel);
  return true;
}

bool _zel_elf_write_corefile_contents(zel *azel) { return _zel_elf_write_object_contents(azel); }

bool _zel_elf_close_and_cleanup(zel *azel) {
  free_output_strtab(azel);
  if (azel->format == zel_object && azel->xvec->flavour == zel_target_elf_flavour &&
      elf_tdata(azel) != nullptr) {
    _zel_dwarf2_cleanup_debug_info(azel, &elf_tdata(azel)->dwarf2_find_line_info);
    // A section-sorted symbol index that no final link freed.
    std::free(elf_tdata(azel)->symbuf);
    elf_tdata(azel)->symbuf = nullptr;
  }
  return _zel_archive_close_and_cleanup(azel);
}

bool _zel_elf_validate_reloc(zel *azel, arelent *areloc) {
  if (areloc->sym_ptr_ptr == nullptr || *areloc->sym_ptr_ptr == nullptr) return true;
  const zel *const owner = (*areloc->sym_ptr_ptr)->the_zel;
  if (owner == nullptr || owner->xvec == azel->xvec) return true;

  const reloc_howto_type *const howto = areloc->howto;
  const reloc_howto_type *const replacement =
      howto != nullptr ? replacement_howto(azel, howto) : nullptr;
  if (replacement == nullptr) {
    _zel_error_handler("%B: unsupported relocation type %s", azel,
                       howto != nullptr && howto->name != nullptr ? howto->name : "");
    zel_set_error(zel_error_bad_value);
    return false;
  }
  if (howto->pc_relative && replacement->pcrel_offset != howto->pcrel_offset) {
    if (replacement->pcrel_offset)
      areloc->addend += areloc->address;
    else
      areloc->addend -= areloc->address;
  }
  areloc->howto = replacement;
  return true;
}

zel_reloc_status_type _zel_elf_rel_vtable_reloc_fn(zel *, arelent *, asymbol *, void *, asection *,
                                                   zel *, char **) {
  return zel_reloc_ok;
}
