// The generic 32-bit a.out code: the exec header, recognition into the
// three sections, the output layout, section contents, the symbol and
// string tables with their stabs, and the two relocation record forms.
#include "aout32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr unsigned BYTES_IN_WORD = 4;

// Rounds up to a multiple of a power of two; all ones when that overflows.
zel_vma align_to(zel_vma value, zel_vma alignment) {
  const zel_vma mask = alignment - 1;
  if (value > ~zel_vma{0} - mask) return ~zel_vma{0};
  return (value + mask) & ~mask;
}

zel_vma align_power(zel_vma value, unsigned power) {
  const zel_vma size = zel_vma{1} << power;
  return (value + size - 1) & ~(size - 1);
}

// Reads `size` bytes at `pos` of the file into `buf`; the range must lie in
// the file, so that nothing is sized from a header field the file cannot
// back.
bool read_at(zel *azel, file_ptr pos, zel_size_type size, void *buf) {
  if (pos < 0 || !zel_range_fits(static_cast<zel_size_type>(pos), size, _zel_file_size(azel))) {
    zel_set_error(zel_error_file_truncated);
    return false;
  }
  if (zel_seek(azel, pos, SEEK_SET) != 0) return false;
  if (zel_bread(buf, size, azel) != size) {
    if (zel_get_error() != zel_error_system_call) zel_set_error(zel_error_file_truncated);
    return false;
  }
  return true;
}

bool fits_in_file(zel *azel, file_ptr pos, zel_size_type size) {
  if (pos >= 0 && zel_range_fits(static_cast<zel_size_type>(pos), size, _zel_file_size(azel)))
    return true;
  zel_set_error(zel_error_file_truncated);
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The exec header.

void aout_32_swap_exec_header_in(zel *azel, const external_exec *bytes, internal_exec *execp) {
  *execp = internal_exec{};
  const auto get = azel->xvec->zel_h_getx32;
  execp->a_info = static_cast<int64_t>(get(bytes->e_info));
  execp->a_text = get(bytes->e_text);
  execp->a_data = get(bytes->e_data);
  execp->a_bss = get(bytes->e_bss);
  execp->a_syms = get(bytes->e_syms);
  execp->a_entry = get(bytes->e_entry);
  execp->a_trsize = get(bytes->e_trsize);
  execp->a_drsize = get(bytes->e_drsize);
}

void aout_32_swap_exec_header_out(zel *azel, const internal_exec *execp, external_exec *bytes) {
  const auto put = azel->xvec->zel_h_putx32;
  constexpr zel_vma low = 0xffffffff;
  put(static_cast<zel_vma>(execp->a_info) & low, bytes->e_info);
  put(execp->a_text & low, bytes->e_text);
  put(execp->a_data & low, bytes->e_data);
  put(execp->a_bss & low, bytes->e_bss);
  put(execp->a_syms & low, bytes->e_syms);
  put(execp->a_entry & low, bytes->e_entry);
  put(execp->a_trsize & low, bytes->e_trsize);
  put(execp->a_drsize & low, bytes->e_drsize);
}

const zel_target *aout_32_some_aout_object_p(zel *azel, internal_exec *execp,
                                             const zel_target *(*callback)(zel *)) {
  auto *const rawptr =
      static_cast<aout_data_struct *>(zel_zalloc(azel, sizeof(aout_data_struct)));
  if (rawptr == nullptr) return nullptr;
  aout_data_struct *const oldrawptr = azel->tdata.aout_data;
  if (oldrawptr != nullptr) *rawptr = *oldrawptr;
  azel->tdata.aout_data = rawptr;
  rawptr->a.hdr = &rawptr->e;
  rawptr->e = *execp;
  execp = rawptr->a.hdr;

  azel->flags &= ZEL_FLAGS_SAVED;
  if (execp->a_drsize != 0 || execp->a_trsize != 0) azel->flags |= HAS_RELOC;
  if (execp->a_syms != 0) azel->flags |= HAS_LINENO | HAS_DEBUG | HAS_SYMS | HAS_LOCALS;
  if ((static_cast<zel_vma>(execp->a_info) & EX_DYNAMIC) != 0) azel->flags |= DYNAMIC;

  aoutdata *const a = &rawptr->a;
  switch (N_MAGIC(*execp)) {
    case ZMAGIC:
      azel->flags |= D_PAGED | WP_TEXT;
      a->magic = z_magic;
      break;
    case QMAGIC:
      azel->flags |= D_PAGED | WP_TEXT;
      a->magic = z_magic;
      a->subformat = q_magic_format;
      break;
    case NMAGIC:
      azel->flags |= WP_TEXT;
      a->magic = n_magic;
      break;
    case OMAGIC:
    case OMAGIC_READONLY:
      a->magic = o_magic;
      break;
    default:
      zel_abort();
  }

  azel->start_address = execp->a_entry;
  a->symbols = nullptr;
  azel->symcount = static_cast<unsigned int>(execp->a_syms / EXTERNAL_NLIST_SIZE);
  a->reloc_entry_size = RELOC_STD_SIZE;
  a->symbol_entry_size = EXTERNAL_NLIST_SIZE;
  a->external_syms = nullptr;
  a->external_strings = nullptr;
  a->sym_hashes = nullptr;

  const zel_target *result = nullptr;
  if (aout_32_make_sections(azel)) {
    a->datasec->size = execp->a_data;
    a->bsssec->size = execp->a_bss;
    a->textsec->flags = ALLOC | LOAD | CODE | CONTENTS | (execp->a_trsize != 0 ? RELOC : 0);
    a->datasec->flags = ALLOC | LOAD | DATA | CONTENTS | (execp->a_drsize != 0 ? RELOC : 0);
    a->bsssec->flags = ALLOC;
    result = callback(azel);
  }
  if (result != nullptr) {
    if (execp->a_entry != 0 ||
        (a->textsec->vma == 0 && a->textsec->size != 0 && execp->a_trsize == 0 &&
         execp->a_drsize == 0))
      azel->flags |= EXEC_P;
    return result;
  }
  zel_release(azel, rawptr);
  azel->tdata.aout_data = oldrawptr;
  return nullptr;
}

bool aout_32_mkobject(zel *azel) {
  auto *const rawptr =
      static_cast<aout_data_struct *>(zel_zalloc(azel, sizeof(aout_data_struct)));
  if (rawptr == nullptr) return false;
  azel->tdata.aout_data = rawptr;
  rawptr->a.hdr = &rawptr->e;
  return true;
}

bool aout_32_make_sections(zel *azel) {
  aoutdata *const a = aout_data(azel);
  if (a->textsec == nullptr && zel_make_section(azel, ".text") == nullptr) return false;
  if (a->datasec == nullptr && zel_make_section(azel, ".data") == nullptr) return false;
  if (a->bsssec == nullptr && zel_make_section(azel, ".bss") == nullptr) return false;
  return a->textsec != nullptr && a->datasec != nullptr && a->bsssec != nullptr;
}

machine_type aout_32_machine_type(zel_architecture arch, unsigned long machine, bool *unknown) {
  // Of the architectures that have an a.out machine type only the i386
  // family is configured here.
  *unknown = true;
  if (arch == zel_arch_i386 && (machine == 0 || machine == zel_mach_i386 ||
                                machine == (zel_mach_i386 | zel_mach_intel_syntax))) {
    *unknown = false;
    return M_386;
  }
  return M_UNKNOWN;
}

bool aout_32_set_arch_mach(zel *azel, zel_architecture arch, unsigned long machine) {
  if (!zel_default_set_arch_mach(azel, arch, machine)) return false;
  if (arch != zel_arch_unknown) {
    bool unknown = false;
    aout_32_machine_type(arch, machine, &unknown);
    if (unknown) return false;
  }
  aout_data(azel)->reloc_entry_size = RELOC_STD_SIZE;
  return aout_backend_info(azel)->set_sizes(azel);
}

namespace {

// The header's sizes once the layout is fixed.
void set_header_sizes(internal_exec *execp, const aoutdata *a, unsigned magic) {
  execp->a_text = a->textsec->size;
  execp->a_data = a->datasec->size;
  execp->a_bss = a->bsssec->size;
  N_SET_MAGIC(*execp, magic);
}

void adjust_o_magic(zel *azel, internal_exec *execp) {
  aoutdata *const a = aout_data(azel);
  asection *const text = a->textsec;
  asection *const data = a->datasec;
  asection *const bss = a->bsssec;
  text->filepos = a->exec_bytes_size;
  if (!text->user_set_vma) text->vma = 0;
  if (!data->user_set_vma) data->vma = text->vma + text->size;
  data->filepos = a->exec_bytes_size + static_cast<file_ptr>(text->size);
  if (!bss->user_set_vma) {
    bss->vma = data->vma + data->size;
  } else {
    // A gap the user asked for before the bss is filled as data.
    const int32_t gap = static_cast<int32_t>(bss->vma - (data->vma + data->size));
    if (gap > 0) data->size += static_cast<zel_size_type>(gap);
  }
  bss->filepos = data->filepos + static_cast<file_ptr>(data->size);
  set_header_sizes(execp, a, OMAGIC);
}

void adjust_n_magic(zel *azel, internal_exec *execp) {
  aoutdata *const a = aout_data(azel);
  asection *const text = a->textsec;
  asection *const data = a->datasec;
  asection *const bss = a->bsssec;
  text->filepos = a->exec_bytes_size;
  if (!text->user_set_vma) text->vma = 0;
  data->filepos = a->exec_bytes_size + static_cast<file_ptr>(text->size);
  if (!data->user_set_vma) data->vma = align_to(text->vma + text->size, a->segment_size);
  const zel_vma data_end = data->vma + data->size;
  const zel_size_type unpadded = data->size;
  data->size += static_cast<zel_size_type>(
      static_cast<int32_t>(align_power(data_end, bss->alignment_power) - data_end));
  if (!bss->user_set_vma) bss->vma = data->vma + unpadded;
  set_header_sizes(execp, a, NMAGIC);
}

void adjust_z_magic(zel *azel, internal_exec *execp) {
  aoutdata *const a = aout_data(azel);
  const aout_backend_data *const abdp = aout_backend_info(azel);
  asection *const text = a->textsec;
  asection *const data = a->datasec;
  asection *const bss = a->bsssec;
  // The recogniser takes the header to lie in the text of a 0413 file whose
  // entry is that far into its page; lay such a file out the same way, so
  // that it reads back.
  const bool ztih = abdp->text_includes_header || a->subformat == q_magic_format ||
                    (a->page_size != 0 && azel->start_address % a->page_size >= a->exec_bytes_size);

  text->filepos = ztih ? a->exec_bytes_size : static_cast<file_ptr>(a->zmagic_disk_block_size);
  zel_vma text_pad = 0;
  if (!text->user_set_vma) {
    text->vma = (azel->flags & HAS_RELOC) != 0
                    ? 0
                    : abdp->default_text_vma + (ztih ? a->exec_bytes_size : 0);
  } else if (ztih) {
    text_pad = (static_cast<zel_vma>(text->filepos) - text->vma) & (a->page_size - 1);
  } else {
    text_pad = (-text->vma) & (a->page_size - 1);
  }
  const zel_vma text_end = ztih ? static_cast<zel_vma>(text->filepos) + text->size : text->size;
  text_pad += align_to(text_end, a->page_size) - text_end;
  text->size += text_pad;

  if (!data->user_set_vma) data->vma = align_to(text->vma + text->size, a->segment_size);
  if (abdp->zmagic_mapped_contiguous && data->vma - text->vma != text->size)
    text->size = data->vma - text->vma;
  data->filepos = text->filepos + static_cast<file_ptr>(text->size);
  execp->a_text = text->size;
  if (ztih && !abdp->exec_header_not_counted) execp->a_text += a->exec_bytes_size;
  N_SET_MAGIC(*execp, a->subformat == q_magic_format ? QMAGIC : ZMAGIC);

  data->size = align_power(data->size, bss->alignment_power);
  execp->a_data = align_to(data->size, a->page_size);
  const zel_vma data_pad = execp->a_data - data->size;
  if (!bss->user_set_vma) bss->vma = data->vma + data->size;
  if (align_power(bss->vma, bss->alignment_power) == data->vma + data->size)
    execp->a_bss = data_pad > bss->size ? 0 : bss->size - data_pad;
  else
    execp->a_bss = bss->size;
}

}  // namespace

bool aout_32_adjust_sizes_and_vmas(zel *azel) {
  if (!aout_32_make_sections(azel)) return false;
  aoutdata *const a = aout_data(azel);
  if (a->magic != undecided_magic) return true;
  a->textsec->size = align_power(a->textsec->size, a->textsec->alignment_power);
  if ((azel->flags & D_PAGED) != 0)
    a->magic = z_magic;
  else if ((azel->flags & WP_TEXT) != 0)
    a->magic = n_magic;
  else
    a->magic = o_magic;
  internal_exec *const execp = a->hdr;
  switch (a->magic) {
    case o_magic:
      adjust_o_magic(azel, execp);
      break;
    case n_magic:
      adjust_n_magic(azel, execp);
      break;
    default:
      adjust_z_magic(azel, execp);
      break;
  }
  return true;
}

bool aout_32_new_section_hook(zel *azel, asection *newsect) {
  newsect->alignment_power = zel_get_arch_info(azel)->section_align_power;
  if (azel->format == zel_object && azel->tdata.aout_data != nullptr) {
    aoutdata *const a = aout_data(azel);
    if (a->textsec == nullptr && std::strcmp(newsect->name, ".text") == 0) {
      a->textsec = newsect;
      newsect->target_index = N_TEXT_INDEX;
    } else if (a->datasec == nullptr && std::strcmp(newsect->name, ".data") == 0) {
      a->datasec = newsect;
      newsect->target_index = N_DATA_INDEX;
    } else if (a->bsssec == nullptr && std::strcmp(newsect->name, ".bss") == 0) {
      a->bsssec = newsect;
      newsect->target_index = N_BSS_INDEX;
    }
  }
  return _zel_generic_new_section_hook(azel, newsect);
}

namespace {

// A read-only section in the gap between the text and the data of a
// demand-paged file is stored in the text's file area.
bool in_text_data_gap(zel *azel, const asection *section) {
  const aoutdata *const a = aout_data(azel);
  return a->textsec != nullptr && a->datasec != nullptr &&
         (section->flags & (CONTENTS | READONLY)) == (CONTENTS | READONLY) &&
         a->textsec->vma + a->textsec->size <= section->vma &&
         section->vma + section->size <= a->datasec->vma && (azel->flags & D_PAGED) != 0;
}

}  // namespace

bool aout_refuse_section(zel *azel, const asection *sec) {
  _zel_error_handler("%s: can not represent section `%s' in a.out object file format",
                     azel->filename, sec->name);
  zel_set_error(zel_error_nonrepresentable_section);
  return false;
}

bool aout_32_set_section_contents(zel *azel, asection *section, const void *location,
                                  file_ptr offset, zel_size_type count) {
  if (!azel->output_has_begun && !aout_32_adjust_sizes_and_vmas(azel)) return false;
  aoutdata *const a = aout_data(azel);
  if (section == a->bsssec) {
    zel_set_error(zel_error_no_contents);
    return false;
  }
  if (section != a->textsec && section != a->datasec) {
    if (!in_text_data_gap(azel, section)) return aout_refuse_section(azel, section);
    section->filepos =
        a->textsec->filepos + static_cast<file_ptr>(section->vma - a->textsec->vma);
  }
  if (count == 0) return true;
  if (zel_seek(azel, section->filepos + offset, SEEK_SET) != 0) return false;
  return zel_bwrite(location, count, azel) == count;
}

int aout_32_sizeof_headers(zel *azel, zel_link_info *) {
  return static_cast<int>(aout_data(azel)->exec_bytes_size);
}

bool aout_32_zel_free_cached_info(zel *azel) {
  if (azel->format != zel_object || azel->tdata.aout_data == nullptr) return true;
  aoutdata *const a = aout_data(azel);
  std::free(a->symbols);
  a->symbols = nullptr;
  std::free(a->external_syms);
  a->external_syms = nullptr;
  std::free(a->external_strings);
  a->external_strings = nullptr;
  std::free(a->line_buf);
  a->line_buf = nullptr;
  for (asection *o = azel->sections; o != nullptr; o = o->next) {
    std::free(o->relocation);
    o->relocation = nullptr;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Symbols.

bool aout_get_external_symbols(zel *azel) {
  aoutdata *const a = aout_data(azel);
  const internal_exec *const execp = a->hdr;
  if (a->external_syms == nullptr) {
    const zel_size_type count = execp->a_syms / EXTERNAL_NLIST_SIZE;
    if (count == 0) return true;
    if (!fits_in_file(azel, a->sym_filepos, execp->a_syms)) return false;
    auto *const syms = static_cast<external_nlist *>(zel_malloc(execp->a_syms));
    if (syms == nullptr) return false;
    if (!read_at(azel, a->sym_filepos, execp->a_syms, syms)) {
      std::free(syms);
      return false;
    }
    a->external_syms = syms;
    a->external_sym_count = count;
  }
  if (a->external_strings == nullptr && execp->a_syms != 0) {
    zel_byte size_word[BYTES_IN_WORD];
    if (!read_at(azel, a->str_filepos, sizeof size_word, size_word)) return false;
    const zel_size_type stringsize = azel->xvec->zel_h_getx32(size_word);
    // The size counts its own word; the table is read only as far as the
    // file holds it.
    if (stringsize < BYTES_IN_WORD || !fits_in_file(azel, a->str_filepos, stringsize)) {
      zel_set_error(zel_error_file_truncated);
      return false;
    }
    auto *const strings = static_cast<char *>(zel_malloc(stringsize + 1));
    if (strings == nullptr) return false;
    if (zel_bread(strings + BYTES_IN_WORD, stringsize - BYTES_IN_WORD, azel) !=
        stringsize - BYTES_IN_WORD) {
      if (zel_get_error() != zel_error_system_call) zel_set_error(zel_error_file_truncated);
      std::free(strings);
      return false;
    }
    strings[0] = '\0';
    strings[stringsize - 1] = '\0';
    strings[stringsize] = '\0';
    a->external_strings = strings;
    a->external_string_size = stringsize;
  }
  return true;
}

namespace {

asection *section_by_kind(zel *azel, unsigned type) {
  const aoutdata *const a = aout_data(azel);
  switch (type & N_TYPE) {
    case N_TEXT:
      return a->textsec;
    case N_DATA:
      return a->datasec;
    case N_BSS:
      return a->bsssec;
    default:
      return zel_abs_section_ptr;
  }
}

}  // namespace

asection *aout_weak_section(zel *azel, unsigned type) {
  switch (type) {
    case N_WEAKU:
      return zel_und_section_ptr;
    case N_WEAKT:
      return aout_data(azel)->textsec;
    case N_WEAKD:
      return aout_data(azel)->datasec;
    case N_WEAKB:
      return aout_data(azel)->bsssec;
    default:
      return zel_abs_section_ptr;
  }
}

asection *aout_set_element_section(zel *azel, unsigned type) {
  switch (type & N_TYPE) {
    case N_SETT:
      return aout_data(azel)->textsec;
    case N_SETD:
      return aout_data(azel)->datasec;
    case N_SETB:
      return aout_data(azel)->bsssec;
    default:
      return zel_abs_section_ptr;
  }
}

namespace {

void translate_from_native_sym_flags(zel *azel, aout_symbol_type *cache_ptr) {
  const unsigned type = cache_ptr->type;
  asymbol &sym = cache_ptr->symbol;
  const aoutdata *const a = aout_data(azel);
  if (aout_is_stab(type)) {
    sym.flags = SYM_DEBUGGING;
    sym.section = section_by_kind(azel, type);
    sym.value -= sym.section->vma;
    return;
  }
  const flagword visible = (type & N_EXT) != 0 ? SYM_GLOBAL : SYM_LOCAL;
  const auto in_section = [&sym](flagword flags, asection *sec) {
    sym.flags = flags;
    sym.section = sec;
    sym.value -= sec->vma;
  };
  switch (type) {
    case N_UNDF | N_EXT:
      if (sym.value != 0) {
        sym.flags = SYM_GLOBAL;
        sym.section = zel_com_section_ptr;
      } else {
        sym.flags = 0;
        sym.section = zel_und_section_ptr;
      }
      break;
    case N_TEXT:
    case N_TEXT | N_EXT:
      in_section(visible, a->textsec);
      break;
    case N_DATA:
    case N_DATA | N_EXT:
    case N_SETV:
    case N_SETV | N_EXT:
      in_section(visible, a->datasec);
      break;
    case N_BSS:
    case N_BSS | N_EXT:
      in_section(visible, a->bsssec);
      break;
    case N_INDR:
    case N_INDR | N_EXT:
      sym.flags = SYM_DEBUGGING | SYM_INDIRECT | visible;
      sym.section = zel_ind_section_ptr;
      break;
    case N_WEAKU:
    case N_WEAKA:
      sym.flags = SYM_WEAK;
      sym.section = aout_weak_section(azel, type);
      break;
    case N_WEAKT:
    case N_WEAKD:
    case N_WEAKB:
      in_section(SYM_WEAK, aout_weak_section(azel, type));
      break;
    case N_SETA:
    case N_SETA | N_EXT:
    case N_SETT:
    case N_SETT | N_EXT:
    case N_SETD:
    case N_SETD | N_EXT:
    case N_SETB:
    case N_SETB | N_EXT:
      // Set elements keep their address: the linker gathers them.
      sym.flags = SYM_CONSTRUCTOR;
      sym.section = aout_set_element_section(azel, type);
      break;
    case N_WARNING:
      sym.flags = SYM_DEBUGGING | SYM_WARNING;
      sym.section = zel_abs_section_ptr;
      break;
    default:
      sym.flags = visible;
      sym.section = zel_abs_section_ptr;
      break;
  }
}

}  // namespace

bool aout_32_translate_symbol_table(zel *azel, aout_symbol_type *in, const external_nlist *ext,
                                    zel_size_type count, const char *str,
                                    zel_size_type strsize, bool dynamic) {
  const zel_target *const xvec = azel->xvec;
  for (zel_size_type i = 0; i < count; ++i, ++in, ++ext) {
    in->symbol.the_zel = azel;
    const zel_size_type x = xvec->zel_h_getx32(ext->e_strx);
    if (x == 0 && !dynamic)
      in->symbol.name = "";
    else if (x < strsize)
      in->symbol.name = str + x;
    else
      return false;
    in->symbol.value = static_cast<zel_vma>(xvec->zel_h_getx_signed_32(ext->e_value));
    in->desc = static_cast<short>(xvec->zel_h_getx16(ext->e_desc));
    in->other = static_cast<char>(ext->e_other[0]);
    in->type = ext->e_type[0];
    in->symbol.udata.p = nullptr;
    translate_from_native_sym_flags(azel, in);
    if (dynamic) in->symbol.flags |= SYM_DYNAMIC;
  }
  return true;
}

bool aout_32_slurp_symbol_table(zel *azel) {
  aoutdata *const a = aout_data(azel);
  if (a->symbols != nullptr) return true;
  const bool old_external_syms = a->external_syms != nullptr;
  if (!aout_get_external_symbols(azel)) return false;
  const zel_size_type count = a->external_sym_count;
  aout_symbol_type *cached = nullptr;
  if (count != 0) {
    cached = static_cast<aout_symbol_type *>(zel_zmalloc(count * sizeof(aout_symbol_type)));
    if (cached == nullptr) return false;
    if (!aout_32_translate_symbol_table(azel, cached, a->external_syms, count,
                                        a->external_strings, a->external_string_size, false)) {
      std::free(cached);
      return false;
    }
  }
  a->symbols = cached;
  azel->symcount = static_cast<unsigned int>(count);
  // Raw records read only for this are not kept; the names point into the
  // string table, which stays.
  if (!old_external_syms) {
    std::free(a->external_syms);
    a->external_syms = nullptr;
  }
  return true;
}

long aout_32_get_symtab_upper_bound(zel *azel) {
  if (!aout_32_slurp_symbol_table(azel)) return -1;
  return static_cast<long>((azel->symcount + 1) * sizeof(asymbol *));
}

long aout_32_canonicalize_symtab(zel *azel, asymbol **location) {
  if (!aout_32_slurp_symbol_table(azel)) return -1;
  aout_symbol_type *const symbase = aout_data(azel)->symbols;
  for (unsigned int i = 0; i < azel->symcount; ++i) location[i] = &symbase[i].symbol;
  location[azel->symcount] = nullptr;
  return azel->symcount;
}

asymbol *aout_32_make_empty_symbol(zel *azel) {
  auto *const sym = static_cast<aout_symbol_type *>(zel_zalloc(azel, sizeof(aout_symbol_type)));
  if (sym == nullptr) return nullptr;
  sym->symbol.the_zel = azel;
  return &sym->symbol;
}

bool aout_add_to_stringtab(zel *azel, zel_strtab_hash *tab, const char *str, bool copy,
                           zel_size_type *offset) {
  if (str == nullptr || *str == '\0') {
    *offset = 0;
    return true;
  }
  const bool hash = (azel->flags & ZEL_TRADITIONAL_FORMAT) == 0;
  const zel_size_type index = _zel_stringtab_add(tab, str, hash, copy);
  if (index == ZEL_STRTAB_NO_INDEX) return false;
  *offset = index + BYTES_IN_WORD;
  return true;
}

bool emit_stringtab(zel *azel, zel_strtab_hash *tab) {
  zel_byte buffer[BYTES_IN_WORD];
  azel->xvec->zel_h_putx32(_zel_stringtab_size(tab) + BYTES_IN_WORD, buffer);
  if (zel_bwrite(buffer, BYTES_IN_WORD, azel) != BYTES_IN_WORD) return false;
  return _zel_stringtab_emit(azel, tab);
}

namespace {

bool is_aout_symbol(const asymbol *sym) {
  return sym->the_zel != nullptr && sym->the_zel->xvec->flavour == zel_target_aout_flavour &&
         (sym->flags & SYM_SYNTHETIC) == 0;
}

unsigned own_type(const asymbol *sym) {
  return is_aout_symbol(sym) ? reinterpret_cast<const aout_symbol_type *>(sym)->type : 0;
}

bool translate_to_native_sym_flags(zel *azel, asymbol *cache_ptr, external_nlist *sym_pointer) {
  const aoutdata *const a = aout_data(azel);
  unsigned type = sym_pointer->e_type[0] & ~N_TYPE;
  asection *sec = cache_ptr->section;
  if (sec == nullptr) {
    _zel_error_handler(
        "%s: can not represent section for symbol `%s' in a.out object file format",
        azel->filename, cache_ptr->name != nullptr ? cache_ptr->name : "*unknown*");
    zel_set_error(zel_error_nonrepresentable_section);
    return false;
  }
  zel_vma off = 0;
  if (sec->output_section != nullptr) {
    off = sec->output_offset;
    sec = sec->output_section;
  }
  if (zel_is_abs_section(sec)) {
    type |= N_ABS;
  } else if (sec == a->textsec) {
    type |= N_TEXT;
  } else if (sec == a->datasec) {
    type |= N_DATA;
  } else if (sec == a->bsssec) {
    type |= N_BSS;
  } else if (zel_is_und_section(sec)) {
    type = N_UNDF | N_EXT;
  } else if (zel_is_ind_section(sec)) {
    type = N_INDR;
  } else if (zel_is_com_section(sec)) {
    type = N_UNDF | N_EXT;
  } else if (in_text_data_gap(azel, sec)) {
    type |= N_TEXT;
  } else {
    return aout_refuse_section(azel, sec);
  }
  const zel_vma value = sec->vma + off + cache_ptr->value;

  if ((cache_ptr->flags & SYM_WARNING) != 0) type = N_WARNING;
  if ((cache_ptr->flags & SYM_DEBUGGING) != 0)
    type = own_type(cache_ptr);
  else if ((cache_ptr->flags & SYM_GLOBAL) != 0)
    type |= N_EXT;
  else if ((cache_ptr->flags & SYM_LOCAL) != 0)
    type &= ~N_EXT;
  if ((cache_ptr->flags & SYM_CONSTRUCTOR) != 0) {
    type = own_type(cache_ptr);
    switch (type) {
      case N_ABS:
        type = N_SETA;
        break;
      case N_TEXT:
        type = N_SETT;
        break;
      case N_DATA:
        type = N_SETD;
        break;
      case N_BSS:
        type = N_SETB;
        break;
      default:
        break;
    }
  }
  if ((cache_ptr->flags & SYM_WEAK) != 0) {
    switch (type & N_TYPE) {
      case N_TEXT:
        type = N_WEAKT;
        break;
      case N_DATA:
        type = N_WEAKD;
        break;
      case N_BSS:
        type = N_WEAKB;
        break;
      case N_UNDF:
        type = N_WEAKU;
        break;
      default:
        type = N_WEAKA;
        break;
    }
  }
  sym_pointer->e_type[0] = static_cast<zel_byte>(type);
  azel->xvec->zel_h_putx32(value, sym_pointer->e_value);
  return true;
}

}  // namespace

bool aout_32_write_syms(zel *azel) {
  zel_strtab_hash *const strtab = _zel_stringtab_init();
  if (strtab == nullptr) return false;
  bool ok = true;
  for (unsigned int count = 0; ok && count < azel->symcount; ++count) {
    asymbol *const g = azel->outsymbols[count];
    external_nlist nsp{};
    zel_size_type indx = 0;
    if (!aout_add_to_stringtab(azel, strtab, g->name, false, &indx)) {
      ok = false;
      break;
    }
    azel->xvec->zel_h_putx32(indx, nsp.e_strx);
    if (is_aout_symbol(g)) {
      const auto *const as = reinterpret_cast<const aout_symbol_type *>(g);
      azel->xvec->zel_h_putx16(static_cast<unsigned short>(as->desc), nsp.e_desc);
      nsp.e_other[0] = static_cast<zel_byte>(as->other);
      nsp.e_type[0] = as->type;
    }
    if (!translate_to_native_sym_flags(azel, g, &nsp) ||
        zel_bwrite(&nsp, EXTERNAL_NLIST_SIZE, azel) != EXTERNAL_NLIST_SIZE) {
      ok = false;
      break;
    }
    // Relocations name symbols by this index.
    g->udata.i = count;
  }
  if (ok) ok = emit_stringtab(azel, strtab);
  _zel_stringtab_free(strtab);
  return ok;
}

alent *aout_32_get_lineno(zel *, asymbol *) { return nullptr; }

void aout_32_get_symbol_info(zel *, asymbol *symbol, symbol_info *ret) {
  zel_symbol_info(symbol, ret);
  if (ret->type != '?') return;
  const auto *const as = reinterpret_cast<const aout_symbol_type *>(symbol);
  const unsigned type = as->type;
  ret->type = '-';
  ret->stab_type = static_cast<unsigned char>(type);
  ret->stab_other = as->other;
  ret->stab_desc = as->desc;
  const char *const stab_name = zel_get_stab_name(static_cast<int>(type));
  if (stab_name != nullptr) {
    ret->stab_name = stab_name;
  } else {
    static char buf[10];
    std::snprintf(buf, sizeof buf, "(%d)", static_cast<int>(type));
    ret->stab_name = buf;
  }
}

void aout_32_print_symbol(zel *azel, void *afile, asymbol *symbol, zel_print_symbol_type how) {
  FILE *const file = static_cast<FILE *>(afile);
  const auto *const as = reinterpret_cast<const aout_symbol_type *>(symbol);
  const unsigned desc = static_cast<unsigned short>(as->desc);
  const unsigned other = static_cast<unsigned char>(as->other);
  switch (how) {
    case zel_print_symbol_name:
      if (symbol->name != nullptr) std::fprintf(file, "%s", symbol->name);
      break;
    case zel_print_symbol_more:
      std::fprintf(file, "%4x %2x %2x", desc, other, as->type);
      break;
    case zel_print_symbol_all: {
      zel_print_symbol_vandf(azel, file, symbol);
      std::fprintf(file, " %-5s %04x %02x %02x", symbol->section->name, desc, other, as->type);
      if (symbol->name != nullptr) std::fprintf(file, " %s", symbol->name);
      break;
    }
  }
}

long aout_32_read_minisymbols(zel *azel, bool dynamic, void **minisymsp, unsigned int *sizep) {
  if (dynamic || exec_hdr(azel)->a_syms / EXTERNAL_NLIST_SIZE < AOUT_RAW_MINISYMBOLS)
    return _zel_generic_read_minisymbols(azel, dynamic, minisymsp, sizep);
  if (!aout_get_external_symbols(azel)) return -1;
  aoutdata *const a = aout_data(azel);
  *minisymsp = a->external_syms;
  a->external_syms = nullptr;
  *sizep = EXTERNAL_NLIST_SIZE;
  return static_cast<long>(a->external_sym_count);
}

asymbol *aout_32_minisymbol_to_symbol(zel *azel, bool dynamic, const void *minisym,
                                      asymbol *sym) {
  if (dynamic || exec_hdr(azel)->a_syms / EXTERNAL_NLIST_SIZE < AOUT_RAW_MINISYMBOLS)
    return _zel_generic_minisymbol_to_symbol(azel, dynamic, minisym, sym);
  auto *const as = reinterpret_cast<aout_symbol_type *>(sym);
  std::memset(as, 0, sizeof *as);
  const aoutdata *const a = aout_data(azel);
  if (!aout_32_translate_symbol_table(azel, as, static_cast<const external_nlist *>(minisym), 1,
                                      a->external_strings, a->external_string_size, false))
    return nullptr;
  return sym;
}

bool aout_32_find_nearest_line(zel *azel, asymbol **symbols, asection *section, zel_vma offset,
                               const char **filename_ptr, const char **functionname_ptr,
                               unsigned int *line_ptr, unsigned int *discriminator_ptr) {
  const char *directory_name = nullptr;
  const char *main_file_name = nullptr;
  const char *current_file_name = nullptr;
  const char *line_file_name = nullptr;
  const char *line_directory_name = nullptr;
  zel_vma low_line_vma = 0;
  zel_vma low_func_vma = 0;
  const asymbol *func = nullptr;

  *filename_ptr = azel->filename;
  *functionname_ptr = nullptr;
  *line_ptr = 0;
  if (discriminator_ptr != nullptr) *discriminator_ptr = 0;

  const auto forget_after = [&](zel_vma value) {
    if (value > low_line_vma) {
      *line_ptr = 0;
      line_file_name = nullptr;
    }
    if (value > low_func_vma) func = nullptr;
  };
  // Only this file's own symbols carry the a.out fields read here.
  const auto aout_at = [azel](asymbol *const *p) -> const aout_symbol_type * {
    if (*p == nullptr || (*p)->the_zel != azel) return nullptr;
    return reinterpret_cast<const aout_symbol_type *>(*p);
  };

  for (asymbol **p = symbols; p != nullptr && *p != nullptr; ++p) {
    const aout_symbol_type *q = aout_at(p);
    if (q == nullptr) continue;
    const zel_vma value = q->symbol.value;
    bool done = false;
    switch (q->type) {
      case N_TEXT:
        if (value <= offset &&
            ((value > low_line_vma && (line_file_name != nullptr || *line_ptr != 0)) ||
             (value > low_func_vma && func != nullptr))) {
          const char *const symname = q->symbol.name;
          const std::size_t len = symname != nullptr ? std::strlen(symname) : 0;
          if (len > 2 && std::strcmp(symname + len - 2, ".o") == 0) forget_after(value);
        }
        break;
      case N_SO:
        if (value <= offset) forget_after(value);
        main_file_name = current_file_name = q->symbol.name;
        if (p[1] == nullptr) {
          done = true;
          break;
        }
        if (const aout_symbol_type *const next = aout_at(p + 1);
            next != nullptr && next->type == N_SO) {
          // A directory, then the file.
          ++p;
          directory_name = current_file_name;
          main_file_name = current_file_name = next->symbol.name;
          if (section != aout_data(azel)->textsec) done = true;
        }
        break;
      case N_SOL:
        current_file_name = q->symbol.name;
        break;
      case N_SLINE:
      case N_DSLINE:
      case N_BSLINE:
        if (value >= low_line_vma && value <= offset) {
          *line_ptr = static_cast<unsigned short>(q->desc);
          low_line_vma = value;
          line_file_name = current_file_name;
          line_directory_name = directory_name;
        }
        break;
      case N_FUN:
        if (value >= low_func_vma && value <= offset) {
          low_func_vma = value;
          func = &q->symbol;
        } else if (value > offset) {
          done = true;
        }
        break;
      default:
        break;
    }
    if (done) break;
  }

  if (*line_ptr != 0) {
    main_file_name = line_file_name;
    directory_name = line_directory_name;
  }
  const bool joined =
      main_file_name != nullptr && main_file_name[0] != '/' && directory_name != nullptr;
  const std::size_t filelen = joined ? std::strlen(directory_name) + std::strlen(main_file_name) : 0;
  const std::size_t funclen = func != nullptr ? std::strlen(func->name) : 0;

  aoutdata *const a = aout_data(azel);
  std::free(a->line_buf);
  a->line_buf = nullptr;
  char *buf = nullptr;
  if (joined || func != nullptr) {
    buf = static_cast<char *>(zel_malloc(filelen + funclen + 3));
    a->line_buf = buf;
    if (buf == nullptr) return false;
  }
  if (main_file_name != nullptr) {
    if (!joined) {
      *filename_ptr = main_file_name;
    } else {
      std::snprintf(buf, filelen + 1, "%s%s", directory_name, main_file_name);
      *filename_ptr = buf;
      buf += filelen + 1;
    }
  }
  if (func != nullptr) {
    // The stab names the function without the symbol's leading character.
    char *out = buf;
    if (const char lead = azel->xvec->symbol_leading_char; lead != '\0') *out++ = lead;
    std::strcpy(out, func->name);
    if (char *const colon = std::strchr(buf, ':')) *colon = '\0';
    *functionname_ptr = buf;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Relocations.

namespace {

constexpr unsigned NO_TYPE = ~0u;

constexpr reloc_howto_type std_howto(unsigned type, int size, unsigned bitsize, bool pcrel,
                                     complain_overflow complain, bool inplace, zel_vma mask,
                                     const char *name) {
  return reloc_howto_type{type,    0,    size,    bitsize, pcrel, 0,    complain, nullptr,
                          name,    inplace, mask, mask,    false};
}

constexpr reloc_howto_type empty_howto() {
  return reloc_howto_type{NO_TYPE, 0, 0, 0, false, 0, complain_overflow_dont, nullptr,
                          nullptr, false, 0, 0, false};
}

constexpr reloc_howto_type ext_howto(unsigned type, unsigned rightshift, int size,
                                     unsigned bitsize, bool pcrel, complain_overflow complain,
                                     zel_vma dst_mask, const char *name, bool pcrel_offset) {
  return reloc_howto_type{type, rightshift, size, bitsize, pcrel, 0, complain, nullptr,
                          name, false,      0,    dst_mask, pcrel_offset};
}

constexpr auto BF = complain_overflow_bitfield;
constexpr auto SG = complain_overflow_signed;
constexpr auto NO = complain_overflow_dont;

}  // namespace

// Indexed by length + 4 * pc-relative + 8 * base-relative + 16 * jump-table
// + 32 * relative.
const reloc_howto_type aout_32_std_howto_table[AOUT_STD_HOWTO_COUNT] = {
    std_howto(0, 0, 8, false, BF, true, 0xff, "8"),
    std_howto(1, 1, 16, false, BF, true, 0xffff, "16"),
    std_howto(2, 2, 32, false, BF, true, 0xffffffff, "32"),
    std_howto(3, 4, 64, false, BF, true, 0xdeaddead, "64"),
    std_howto(4, 0, 8, true, SG, true, 0xff, "DISP8"),
    std_howto(5, 1, 16, true, SG, true, 0xffff, "DISP16"),
    std_howto(6, 2, 32, true, SG, true, 0xffffffff, "DISP32"),
    std_howto(7, 4, 64, true, SG, true, 0xfeedface, "DISP64"),
    std_howto(8, 2, 0, false, BF, false, 0, "GOT_REL"),
    std_howto(9, 1, 16, false, BF, false, 0xffffffff, "BASE16"),
    std_howto(10, 2, 32, false, BF, false, 0xffffffff, "BASE32"),
    empty_howto(), empty_howto(), empty_howto(), empty_howto(), empty_howto(),
    std_howto(16, 2, 0, false, BF, false, 0, "JMP_TABLE"),
    empty_howto(), empty_howto(), empty_howto(), empty_howto(), empty_howto(), empty_howto(),
    empty_howto(), empty_howto(), empty_howto(), empty_howto(), empty_howto(), empty_howto(),
    empty_howto(), empty_howto(), empty_howto(),
    std_howto(32, 2, 0, false, BF, false, 0, "RELATIVE"),
    empty_howto(), empty_howto(), empty_howto(), empty_howto(), empty_howto(), empty_howto(),
    empty_howto(),
    std_howto(40, 2, 0, false, BF, false, 0, "BASEREL"),
};

const reloc_howto_type aout_32_ext_howto_table[AOUT_EXT_HOWTO_COUNT] = {
    ext_howto(0, 0, 0, 8, false, BF, 0xff, "8", false),
    ext_howto(1, 0, 1, 16, false, BF, 0xffff, "16", false),
    ext_howto(2, 0, 2, 32, false, BF, 0xffffffff, "32", false),
    ext_howto(3, 0, 0, 8, true, SG, 0xff, "DISP8", false),
    ext_howto(4, 0, 1, 16, true, SG, 0xffff, "DISP16", false),
    ext_howto(5, 0, 2, 32, true, SG, 0xffffffff, "DISP32", false),
    ext_howto(6, 2, 2, 30, true, SG, 0x3fffffff, "WDISP30", false),
    ext_howto(7, 2, 2, 22, true, SG, 0x3fffff, "WDISP22", false),
    ext_howto(8, 10, 2, 22, false, BF, 0x3fffff, "HI22", false),
    ext_howto(9, 0, 2, 22, false, BF, 0x3fffff, "22", false),
    ext_howto(10, 0, 2, 13, false, BF, 0x1fff, "13", false),
    ext_howto(11, 0, 2, 10, false, NO, 0x3ff, "LO10", false),
    ext_howto(12, 0, 2, 32, false, BF, 0xffffffff, "SFA_BASE", false),
    ext_howto(13, 0, 2, 32, false, BF, 0xffffffff, "SFA_OFF13", false),
    ext_howto(14, 0, 2, 10, false, NO, 0x3ff, "BASE10", false),
    ext_howto(15, 0, 2, 13, false, SG, 0x1fff, "BASE13", false),
    ext_howto(16, 10, 2, 22, false, BF, 0x3fffff, "BASE22", false),
    ext_howto(17, 0, 2, 10, true, NO, 0x3ff, "PC10", true),
    ext_howto(18, 10, 2, 22, true, SG, 0x3fffff, "PC22", true),
    ext_howto(19, 2, 2, 30, true, SG, 0x3fffffff, "JMP_TBL", false),
    ext_howto(20, 0, 2, 0, false, BF, 0, "SEGOFF16", false),
    ext_howto(21, 0, 2, 0, false, BF, 0, "GLOB_DAT", false),
    ext_howto(22, 0, 2, 0, false, BF, 0, "JMP_SLOT", false),
    ext_howto(23, 0, 2, 0, false, BF, 0, "RELATIVE", false),
    ext_howto(0, 0, 3, 0, false, NO, 0, "R_SPARC_NONE", true),
    ext_howto(0, 0, 3, 0, false, NO, 0, "R_SPARC_NONE", true),
    ext_howto(26, 0, 2, 32, false, NO, 0xffffffff, "R_SPARC_REV32", false),
};

namespace {

bool header_big_endian(const zel *azel) { return azel->xvec->header_byteorder == ZEL_ENDIAN_BIG; }

unsigned get_index(const zel *azel, const zel_byte *r_index) {
  if (header_big_endian(azel)) return (r_index[0] << 16) | (r_index[1] << 8) | r_index[2];
  return (r_index[2] << 16) | (r_index[1] << 8) | r_index[0];
}

void put_index(const zel *azel, unsigned index, zel_byte *r_index) {
  if (header_big_endian(azel)) {
    r_index[0] = static_cast<zel_byte>(index >> 16);
    r_index[1] = static_cast<zel_byte>(index >> 8);
    r_index[2] = static_cast<zel_byte>(index);
  } else {
    r_index[2] = static_cast<zel_byte>(index >> 16);
    r_index[1] = static_cast<zel_byte>(index >> 8);
    r_index[0] = static_cast<zel_byte>(index);
  }
}

// The symbol slot and addend of a record that names a symbol or a section.
void move_reloc(zel *azel, arelent *cache_ptr, bool to_symbol, unsigned r_index,
                zel_vma addend, asymbol **symbols, zel_size_type symcount) {
  if (to_symbol) {
    cache_ptr->sym_ptr_ptr = symbols != nullptr && r_index < symcount
                                 ? symbols + r_index
                                 : zel_abs_section_ptr->symbol_ptr_ptr;
    cache_ptr->addend = addend;
    return;
  }
  const aoutdata *const a = aout_data(azel);
  asection *sec = nullptr;
  switch (r_index & ~N_EXT) {
    case N_TEXT:
      sec = a->textsec;
      break;
    case N_DATA:
      sec = a->datasec;
      break;
    case N_BSS:
      sec = a->bsssec;
      break;
    default:
      break;
  }
  if (sec == nullptr) {
    cache_ptr->sym_ptr_ptr = zel_abs_section_ptr->symbol_ptr_ptr;
    cache_ptr->addend = addend;
    return;
  }
  cache_ptr->sym_ptr_ptr = sec->symbol_ptr_ptr;
  cache_ptr->addend = addend - sec->vma;
}

unsigned length_code(const reloc_howto_type *howto) {
  switch (zel_get_reloc_size(howto)) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 4:
      return 2;
    default:
      return 3;
  }
}

}  // namespace

unsigned aout_std_howto_index(zel *azel, const reloc_std_external *bytes, bool *r_extern,
                              unsigned *r_index) {
  const unsigned t = bytes->r_type[0];
  unsigned pcrel = 0;
  unsigned length = 0;
  unsigned baserel = 0;
  unsigned jmptable = 0;
  unsigned relative = 0;
  if (header_big_endian(azel)) {
    pcrel = (t >> 7) & 1;
    length = (t >> 5) & 3;
    *r_extern = ((t >> 4) & 1) != 0;
    baserel = (t >> 3) & 1;
    jmptable = (t >> 2) & 1;
    relative = (t >> 1) & 1;
  } else {
    pcrel = t & 1;
    length = (t >> 1) & 3;
    *r_extern = ((t >> 3) & 1) != 0;
    baserel = (t >> 4) & 1;
    jmptable = (t >> 5) & 1;
    relative = (t >> 6) & 1;
  }
  *r_index = get_index(azel, bytes->r_index);
  return length + 4 * pcrel + 8 * baserel + 16 * jmptable + 32 * relative;
}

void aout_32_swap_std_reloc_in(zel *azel, const reloc_std_external *bytes, arelent *cache_ptr,
                               asymbol **symbols, zel_size_type symcount) {
  cache_ptr->address = azel->xvec->zel_h_getx32(bytes->r_address);
  bool r_extern = false;
  unsigned r_index = 0;
  const unsigned howto_idx = aout_std_howto_index(azel, bytes, &r_extern, &r_index);
  cache_ptr->howto = howto_idx < AOUT_STD_HOWTO_COUNT &&
                             aout_32_std_howto_table[howto_idx].type != NO_TYPE
                         ? &aout_32_std_howto_table[howto_idx]
                         : nullptr;
  // Base-relative records always name a symbol.
  const bool baserel = (howto_idx & 8) != 0;
  move_reloc(azel, cache_ptr, r_extern || baserel, r_index, 0, symbols, symcount);
}

void aout_32_swap_ext_reloc_in(zel *azel, const reloc_ext_external *bytes, arelent *cache_ptr,
                               asymbol **symbols, zel_size_type symcount) {
  const zel_target *const xvec = azel->xvec;
  cache_ptr->address = static_cast<zel_size_type>(xvec->zel_h_getx_signed_32(bytes->r_address));
  bool r_extern = false;
  unsigned r_index = 0;
  const unsigned r_type = aout_ext_reloc_fields(azel, bytes, &r_extern, &r_index);
  cache_ptr->howto = r_type < AOUT_EXT_HOWTO_COUNT ? &aout_32_ext_howto_table[r_type] : nullptr;
  const bool to_symbol =
      r_extern || r_type == RELOC_BASE10 || r_type == RELOC_BASE13 || r_type == RELOC_BASE22;
  move_reloc(azel, cache_ptr, to_symbol, r_index,
             static_cast<zel_vma>(xvec->zel_h_getx_signed_32(bytes->r_addend)), symbols,
             symcount);
}

namespace {

asection *output_of(asection *sec) {
  return sec->output_section != nullptr ? sec->output_section : sec;
}

}  // namespace

void aout_put_std_reloc(zel *azel, reloc_std_external *natptr, zel_vma address,
                        unsigned r_index, bool r_extern, const reloc_howto_type *howto) {
  azel->xvec->zel_h_putx32(address, natptr->r_address);
  const unsigned type = howto->type;
  // A row of the table is written back as the index it was read from: the
  // rows for the special kinds hold 4-byte fields under length code 0.
  const bool own_row = howto >= aout_32_std_howto_table &&
                       howto < aout_32_std_howto_table + AOUT_STD_HOWTO_COUNT;
  const unsigned r_pcrel = own_row ? (type >> 2) & 1 : howto->pc_relative ? 1 : 0;
  const unsigned r_length = own_row ? type & 3 : length_code(howto);
  const unsigned r_baserel = (type >> 3) & 1;
  const unsigned r_jmptable = (type >> 4) & 1;
  const unsigned r_relative = (type >> 5) & 1;
  const unsigned ext = r_extern ? 1 : 0;
  put_index(azel, r_index, natptr->r_index);
  if (header_big_endian(azel))
    natptr->r_type[0] = static_cast<zel_byte>((r_pcrel << 7) | (r_length << 5) | (ext << 4) |
                                              (r_baserel << 3) | (r_jmptable << 2) |
                                              (r_relative << 1));
  else
    natptr->r_type[0] = static_cast<zel_byte>(r_pcrel | (r_length << 1) | (ext << 3) |
                                              (r_baserel << 4) | (r_jmptable << 5) |
                                              (r_relative << 6));
}

void aout_put_ext_reloc(zel *azel, reloc_ext_external *natptr, zel_vma address, unsigned r_index,
                        bool r_extern, unsigned r_type, zel_vma addend) {
  azel->xvec->zel_h_putx32(address, natptr->r_address);
  put_index(azel, r_index, natptr->r_index);
  const unsigned ext = r_extern ? 1 : 0;
  if (header_big_endian(azel))
    natptr->r_type[0] = static_cast<zel_byte>((ext << 7) | (r_type & 0x1f));
  else
    natptr->r_type[0] = static_cast<zel_byte>(ext | (r_type << 3));
  azel->xvec->zel_h_putx32(addend, natptr->r_addend);
}

unsigned aout_ext_reloc_fields(zel *azel, const reloc_ext_external *bytes, bool *r_extern,
                               unsigned *r_index) {
  const unsigned t = bytes->r_type[0];
  *r_index = get_index(azel, bytes->r_index);
  *r_extern = header_big_endian(azel) ? (t & 0x80) != 0 : (t & 1) != 0;
  return header_big_endian(azel) ? t & 0x1f : t >> 3;
}

void aout_32_swap_std_reloc_out(zel *azel, const arelent *g, reloc_std_external *natptr) {
  const asymbol *const sym = *g->sym_ptr_ptr;
  const asection *const output_section = output_of(sym->section);
  bool r_extern = false;
  unsigned r_index = 0;
  if (zel_is_com_section(output_section) || zel_is_abs_section(output_section) ||
      zel_is_und_section(output_section) || (sym->flags & SYM_WEAK) != 0) {
    if (sym == zel_abs_section_ptr->symbol) {
      r_index = N_ABS;
    } else {
      r_extern = true;
      r_index = static_cast<unsigned>(sym->udata.i);
    }
  } else {
    r_index = static_cast<unsigned>(output_section->target_index);
  }
  aout_put_std_reloc(azel, natptr, g->address, r_index, r_extern, g->howto);
}

void aout_32_swap_ext_reloc_out(zel *azel, const arelent *g, reloc_ext_external *natptr) {
  const asymbol *const sym = *g->sym_ptr_ptr;
  const unsigned r_type = g->howto->type;
  zel_vma r_addend = g->addend;
  unsigned r_extern = 0;
  unsigned r_index = 0;
  const asection *const section = sym->section;
  if ((sym->flags & SYM_SECTION_SYM) != 0) {
    r_addend += output_of(const_cast<asection *>(section))->vma;
    r_index = zel_is_abs_section(section)
                  ? N_ABS
                  : static_cast<unsigned>(output_of(const_cast<asection *>(section))->target_index);
  } else if (zel_is_abs_section(section)) {
    r_index = N_ABS;
  } else if (zel_is_und_section(section) || zel_is_com_section(section) ||
             (sym->flags & SYM_GLOBAL) != 0) {
    r_extern = 1;
    r_index = static_cast<unsigned>(sym->udata.i);
  } else {
    // A local symbol that the table cannot name is written against its
    // section, its address going into the addend, as a reader takes it.
    asection *const out = output_of(const_cast<asection *>(section));
    r_addend += out->vma + section->output_offset + sym->value;
    r_index = static_cast<unsigned>(out->target_index);
  }
  aout_put_ext_reloc(azel, natptr, g->address, r_index, r_extern != 0, r_type, r_addend);
}

bool aout_32_slurp_reloc_table(zel *azel, asection *asect, asymbol **symbols) {
  if (asect->relocation != nullptr || (asect->flags & CONSTRUCTOR) != 0) return true;
  const aoutdata *const a = aout_data(azel);
  zel_size_type reloc_size = 0;
  if (asect == a->datasec) {
    reloc_size = a->hdr->a_drsize;
  } else if (asect == a->textsec) {
    reloc_size = a->hdr->a_trsize;
  } else if (asect == a->bsssec) {
    return true;
  } else {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  if (reloc_size == 0) return true;
  const unsigned each_size = a->reloc_entry_size;
  const zel_size_type count = reloc_size / each_size;
  if (count == 0) return true;
  // The table is sized from the header: the file must hold it.
  if (!fits_in_file(azel, asect->rel_filepos, reloc_size)) return false;
  auto *const reloc_cache = static_cast<arelent *>(zel_zmalloc(count * sizeof(arelent)));
  if (reloc_cache == nullptr) return false;
  auto *const relocs = static_cast<zel_byte *>(zel_malloc(reloc_size));
  if (relocs == nullptr) {
    std::free(reloc_cache);
    return false;
  }
  if (!read_at(azel, asect->rel_filepos, reloc_size, relocs)) {
    std::free(relocs);
    std::free(reloc_cache);
    return false;
  }
  // Symbol indices count only when the symbol table could be read: a
  // caller's array is no longer than what reading it gave.
  const zel_size_type symcount = a->symbols != nullptr ? azel->symcount : 0;
  for (zel_size_type i = 0; i < count; ++i) {
    if (each_size == RELOC_EXT_SIZE)
      aout_32_swap_ext_reloc_in(
          azel, reinterpret_cast<const reloc_ext_external *>(relocs + i * each_size),
          &reloc_cache[i], symbols, symcount);
    else
      aout_32_swap_std_reloc_in(
          azel, reinterpret_cast<const reloc_std_external *>(relocs + i * each_size),
          &reloc_cache[i], symbols, symcount);
  }
  std::free(relocs);
  asect->relocation = reloc_cache;
  asect->reloc_count = static_cast<unsigned int>(count);
  return true;
}

bool aout_32_squirt_out_relocs(zel *azel, asection *section) {
  const unsigned count = section->reloc_count;
  if (count == 0 || section->orelocation == nullptr) return true;
  const unsigned each_size = aout_data(azel)->reloc_entry_size;
  // A relocation without a howto has no record form.
  for (unsigned i = 0; i < count; ++i)
    if (section->orelocation[i]->howto == nullptr) {
      zel_set_error(zel_error_bad_value);
      return false;
    }
  const zel_size_type natsize = zel_size_type{count} * each_size;
  auto *const native = static_cast<zel_byte *>(zel_zalloc(azel, natsize));
  if (native == nullptr) return false;
  for (unsigned i = 0; i < count; ++i) {
    zel_byte *const natptr = native + zel_size_type{i} * each_size;
    if (each_size == RELOC_EXT_SIZE)
      aout_32_swap_ext_reloc_out(azel, section->orelocation[i],
                                 reinterpret_cast<reloc_ext_external *>(natptr));
    else
      aout_32_swap_std_reloc_out(azel, section->orelocation[i],
                                 reinterpret_cast<reloc_std_external *>(natptr));
  }
  const bool ok = zel_bwrite(native, natsize, azel) == natsize;
  zel_release(azel, native);
  return ok;
}

long aout_32_get_reloc_upper_bound(zel *azel, asection *asect) {
  if (azel->format != zel_object) {
    zel_set_error(zel_error_invalid_operation);
    return -1;
  }
  if ((asect->flags & CONSTRUCTOR) != 0)
    return static_cast<long>(sizeof(arelent *) * (asect->reloc_count + 1));
  const aoutdata *const a = aout_data(azel);
  zel_size_type size = 0;
  if (asect == a->datasec) {
    size = a->hdr->a_drsize;
  } else if (asect == a->textsec) {
    size = a->hdr->a_trsize;
  } else if (asect == a->bsssec) {
    return sizeof(arelent *);
  } else {
    zel_set_error(zel_error_invalid_operation);
    return -1;
  }
  // The caller allocates by this answer: only what the file can hold.
  if (size != 0 && !fits_in_file(azel, asect->rel_filepos, size)) return -1;
  return static_cast<long>(sizeof(arelent *) * (size / a->reloc_entry_size + 1));
}

long aout_32_canonicalize_reloc(zel *azel, asection *section, arelent **relptr,
                                asymbol **symbols) {
  if (section == aout_data(azel)->bsssec) {
    *relptr = nullptr;
    return 0;
  }
  if (!aout_32_slurp_reloc_table(azel, section, symbols)) return -1;
  unsigned int count = 0;
  // Nothing makes the relocations of a set of constructors here: such a
  // section has none to hand out.
  if ((section->flags & CONSTRUCTOR) == 0)
    for (; count < section->reloc_count; ++count) relptr[count] = &section->relocation[count];
  relptr[count] = nullptr;
  return count;
}

const reloc_howto_type *aout_32_reloc_type_lookup(zel *azel, zel_reloc_code_real_type code) {
  const bool ext = aout_data(azel)->reloc_entry_size == RELOC_EXT_SIZE;
  const reloc_howto_type *const table = ext ? aout_32_ext_howto_table : aout_32_std_howto_table;
  if (code == ZEL_RELOC_CTOR) return zel_arch_bits_per_address(azel) == 32 ? &table[2] : nullptr;
  if (ext) {
    switch (code) {
      case ZEL_RELOC_8:
        return &table[0];
      case ZEL_RELOC_16:
        return &table[1];
      case ZEL_RELOC_32:
        return &table[2];
      case ZEL_RELOC_32_PCREL_S2:
        return &table[6];
      case ZEL_RELOC_HI22:
        return &table[8];
      case ZEL_RELOC_SPARC13:
        return &table[10];
      case ZEL_RELOC_LO10:
        return &table[11];
      default:
        return nullptr;
    }
  }
  switch (code) {
    case ZEL_RELOC_8:
      return &table[0];
    case ZEL_RELOC_16:
      return &table[1];
    case ZEL_RELOC_32:
      return &table[2];
    case ZEL_RELOC_8_PCREL:
      return &table[4];
    case ZEL_RELOC_16_PCREL:
      return &table[5];
    case ZEL_RELOC_32_PCREL:
      return &table[6];
    case ZEL_RELOC_16_BASEREL:
      return &table[9];
    case ZEL_RELOC_32_BASEREL:
      return &table[10];
    default:
      return nullptr;
  }
}

const reloc_howto_type *aout_32_reloc_name_lookup(zel *azel, const char *r_name) {
  const bool ext = aout_data(azel)->reloc_entry_size == RELOC_EXT_SIZE;
  const reloc_howto_type *const table = ext ? aout_32_ext_howto_table : aout_32_std_howto_table;
  const unsigned count = ext ? AOUT_EXT_HOWTO_COUNT : AOUT_STD_HOWTO_COUNT;
  for (unsigned i = 0; i < count; ++i)
    if (table[i].name != nullptr && strcasecmp(table[i].name, r_name) == 0) return &table[i];
  return nullptr;
}
