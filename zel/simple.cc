// Relocated section contents without a link: a section's relocations
// applied to a copy of its contents as a debugger sees them, through a
// throw-away link around the file itself.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "libzel-internal.h"
#include "zel-compress.h"
#include "zel-link.h"

namespace {

// Deflate never expands beyond this ratio; a compressed section that
// claims more than its stored bytes could give is lying.
constexpr zel_size_type ZLIB_MAX_EXPANSION = 1032;

// Where a section was placed before the operation.
struct saved_output_info {
  zel_vma offset;
  asection *section;
};

// Problems with single relocations are of no interest here, and nothing
// that the symbol addition reports may reach a linker that does not exist.
bool refuse_archive_element(zel_link_info *, zel *, const char *, zel **) { return false; }
void ignore_multiple_definition(zel_link_info *, zel_link_hash_entry *, zel *, asection *,
                                zel_vma) {}
void ignore_multiple_common(zel_link_info *, zel_link_hash_entry *, zel *, zel_link_hash_type,
                            zel_vma) {}
void ignore_add_to_set(zel_link_info *, zel_link_hash_entry *, zel_reloc_code_real_type, zel *,
                       asection *, zel_vma) {}
void ignore_constructor(zel_link_info *, bool, const char *, zel *, asection *, zel_vma) {}
void ignore_warning(zel_link_info *, const char *, const char *, zel *, asection *, zel_vma) {}
void ignore_undefined_symbol(zel_link_info *, const char *, zel *, asection *, zel_vma, bool) {}
void ignore_reloc_overflow(zel_link_info *, zel_link_hash_entry *, const char *, const char *,
                           zel_vma, zel *, asection *, zel_vma) {}
// Relocations that the file's back end cannot apply at all (a machine the
// library reads only through a generic vector), counted for one call.
thread_local long unapplied_relocations = 0;
void count_reloc_dangerous(zel_link_info *, const char *, zel *, asection *, zel_vma) {
  ++unapplied_relocations;
}
void ignore_unattached_reloc(zel_link_info *, const char *, zel *, asection *, zel_vma) {}
bool accept_notice(zel_link_info *, zel_link_hash_entry *, zel_link_hash_entry *, zel *,
                   asection *, zel_vma, flagword) {
  return true;
}
void ignore_message(const char *, ...) {}
bool keep_segment_assignment(zel_link_info *, zel *, asection *, asection *, bool new_segment) {
  return new_segment;
}

const zel_link_callbacks silent_callbacks = {
    .add_archive_element = refuse_archive_element,
    .multiple_definition = ignore_multiple_definition,
    .multiple_common = ignore_multiple_common,
    .add_to_set = ignore_add_to_set,
    .constructor = ignore_constructor,
    .warning = ignore_warning,
    .undefined_symbol = ignore_undefined_symbol,
    .reloc_overflow = ignore_reloc_overflow,
    .reloc_dangerous = count_reloc_dangerous,
    .unattached_reloc = ignore_unattached_reloc,
    .notice = accept_notice,
    .einfo = ignore_message,
    .info = ignore_message,
    .minfo = ignore_message,
    .override_segment_assignment = keep_segment_assignment,
};

// Whether a buffer of `size` bytes for the section's contents is within
// what the file can hold, checked before the buffer is allocated.
bool size_fits_file(zel *azel, const asection *sec, zel_size_type size) {
  if (azel->direction != read_direction || (azel->flags & ZEL_IN_MEMORY) != 0) return true;
  zel_size_type limit = 0;
  if (azel->arelt_data != nullptr) {
    limit = arelt_size(azel);
  } else {
    struct stat statbuf;
    if (azel->iovec == nullptr || azel->iovec->bstat(azel, &statbuf) != 0 ||
        !S_ISREG(statbuf.st_mode) || statbuf.st_size < 0)
      return true;
    limit = static_cast<zel_size_type>(statbuf.st_size);
  }
  const bool compressed = sec->compress_status == DECOMPRESS_SECTION_SIZED;
  const zel_size_type stored = compressed ? sec->compressed_size : size;
  bool fits = sec->filepos >= 0 &&
              zel_range_fits(static_cast<zel_size_type>(sec->filepos), stored, limit);
  if (fits && compressed && stored <= ~zel_size_type{0} / ZLIB_MAX_EXPANSION)
    fits = size <= stored * ZLIB_MAX_EXPANSION;
  if (!fits) zel_set_error(zel_error_file_truncated);
  return fits;
}

// What the operation changes of the file and puts back afterwards.
struct throwaway_link {
  zel *azel;
  zel *saved_next;
  bool saved_is_linker_output;
  zel_link_info info{};
  saved_output_info *saved = nullptr;
  unsigned int saved_count = 0;
  // User data of the file's symbols, which the symbol addition points at
  // entries of the throw-away table.
  void **saved_udata = nullptr;
  asymbol **udata_symbols = nullptr;
  unsigned int udata_count = 0;

  explicit throwaway_link(zel *file)
      : azel(file), saved_next(file->link.next), saved_is_linker_output(file->is_linker_output) {}

  bool begin() {
    info.output_zel = azel;
    info.input_zels = azel;
    azel->link.next = nullptr;
    info.input_zels_tail = &azel->link.next;
    info.callbacks = &silent_callbacks;
    azel->is_linker_output = 0;
    info.hash = _zel_generic_link_hash_table_create(azel);
    return info.hash != nullptr;
  }

  bool save_placements() {
    saved_count = azel->section_count;
    saved = static_cast<saved_output_info *>(
        zel_malloc2(std::max(saved_count, 1u), sizeof(saved_output_info)));
    if (saved == nullptr) return false;
    for (asection *s = azel->sections; s != nullptr; s = s->next) {
      if (s->index >= saved_count) continue;
      saved[s->index] = {s->output_offset, s->output_section};
      // Relocations against debugging sections resolve to offsets within
      // those sections.
      if ((s->flags & DEBUGGING) != 0 || s->output_section == nullptr) {
        s->output_section = s;
        s->output_offset = 0;
      }
    }
    return true;
  }

  bool save_udata() {
    if (!zel_generic_link_read_symbols(azel)) return false;
    udata_symbols = azel->outsymbols;
    udata_count = azel->symcount;
    saved_udata = static_cast<void **>(zel_malloc2(std::max(udata_count, 1u), sizeof(void *)));
    if (saved_udata == nullptr) return false;
    for (unsigned int i = 0; i < udata_count; ++i) saved_udata[i] = udata_symbols[i]->udata.p;
    return true;
  }

  ~throwaway_link() {
    if (saved != nullptr)
      for (asection *s = azel->sections; s != nullptr; s = s->next)
        if (s->index < saved_count) {
          s->output_offset = saved[s->index].offset;
          s->output_section = saved[s->index].section;
        }
    std::free(saved);
    if (saved_udata != nullptr)
      for (unsigned int i = 0; i < udata_count; ++i) udata_symbols[i]->udata.p = saved_udata[i];
    std::free(saved_udata);
    if (info.hash != nullptr) info.hash->hash_table_free(azel);
    azel->link.next = saved_next;
    azel->is_linker_output = saved_is_linker_output;
  }
};

}  // namespace

zel_byte *zel_simple_get_relocated_section_contents(zel *azel, asection *sec, zel_byte *outbuf,
                                                    asymbol **symbol_table) {
  // Only relocatable objects have relocations to apply.
  if ((azel->flags & (HAS_RELOC | EXEC_P | DYNAMIC)) != HAS_RELOC || (sec->flags & RELOC) == 0) {
    zel_byte *data = outbuf;
    if (!zel_get_full_section_contents(azel, sec, &data)) return nullptr;
    return data;
  }

  throwaway_link link(azel);
  if (!link.begin()) return nullptr;

  zel_link_order link_order{};
  link_order.type = zel_indirect_link_order;
  link_order.offset = 0;
  link_order.size = sec->size;
  link_order.u.indirect.section = sec;

  zel_byte *data = outbuf;
  if (outbuf == nullptr) {
    const zel_size_type size = std::max(sec->rawsize, sec->size);
    if (!size_fits_file(azel, sec, size)) return nullptr;
    data = static_cast<zel_byte *>(zel_malloc(size));
    if (data == nullptr) return nullptr;
  }
  const auto fail = [&]() -> zel_byte * {
    if (outbuf == nullptr) std::free(data);
    return nullptr;
  };

  if (!link.save_placements()) return fail();

  asymbol **own_symbols = nullptr;
  if (symbol_table == nullptr) {
    if (!link.save_udata()) return fail();
    // Problems met adding the symbols are not this operation's concern.
    _zel_generic_link_add_symbols(azel, &link.info);
    const long storage = zel_get_symtab_upper_bound(azel);
    if (storage < 0) return fail();
    own_symbols = static_cast<asymbol **>(
        zel_malloc(std::max<zel_size_type>(static_cast<zel_size_type>(storage), sizeof(asymbol *))));
    if (own_symbols == nullptr) return fail();
    if (zel_canonicalize_symtab(azel, own_symbols) < 0) {
      std::free(own_symbols);
      return fail();
    }
    symbol_table = own_symbols;
  }

  unapplied_relocations = 0;
  zel_byte *const result = zel_get_relocated_section_contents(azel, &link.info, &link_order, data,
                                                              false, symbol_table);
  std::free(own_symbols);
  if (result == nullptr) return fail();
  // Unrelocated values would read as wrong names and addresses: say so once.
  if (unapplied_relocations != 0)
    _zel_error_handler(
        "%B(%A): warning: relocations not applied: %ld; the library applies only the plain "
        "absolute relocations of this file's machine, so the values at those places are "
        "read unrelocated",
        azel, sec, unapplied_relocations);
  return result;
}
