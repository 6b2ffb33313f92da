// The i386 Linux a.out target: its constants and file layout, the
// recogniser and header writer, and the shared-library fixup table that its
// links write into ".linux-dynamic".
#include <cstdlib>
#include <cstring>

#include "aout32.h"
#include "zel-arch.h"
#include "zel-archive.h"
#include "zel-section.h"
#include "zel-sections.h"
#include "zel-symbol.h"
#include "zel-target.h"

namespace {

constexpr unsigned long TARGET_PAGE_SIZE = 4096;
constexpr unsigned long SEGMENT_SIZE = TARGET_PAGE_SIZE;
constexpr unsigned long ZMAGIC_DISK_BLOCK_SIZE = 1024;
constexpr zel_vma QMAGIC_TEXT_START = TARGET_PAGE_SIZE + EXEC_BYTES_SIZE;

zel_vma page_align(zel_vma value) {
  return (value + TARGET_PAGE_SIZE - 1) & ~zel_vma{TARGET_PAGE_SIZE - 1};
}

// The header counts as part of the text of a 0314 file, and of a 0413 file
// whose entry lies that far into its page.
bool header_in_text(const internal_exec &execp) {
  return N_MAGIC(execp) == QMAGIC ||
         (N_MAGIC(execp) == ZMAGIC && execp.a_entry % TARGET_PAGE_SIZE >= EXEC_BYTES_SIZE);
}

file_ptr text_filepos(const internal_exec &execp) {
  if (N_MAGIC(execp) == ZMAGIC && !header_in_text(execp)) return ZMAGIC_DISK_BLOCK_SIZE;
  return EXEC_BYTES_SIZE;
}

zel_vma text_size(const internal_exec &execp) {
  return header_in_text(execp) ? execp.a_text - EXEC_BYTES_SIZE : execp.a_text;
}

// Where the relocations and the symbols of a file with this header lie.
struct file_layout {
  file_ptr data;
  file_ptr treloff;
  file_ptr dreloff;
  file_ptr symoff;
  file_ptr stroff;
};

file_layout layout_of(const internal_exec &execp) {
  file_layout l{};
  l.data = text_filepos(execp) + static_cast<file_ptr>(text_size(execp));
  l.treloff = l.data + static_cast<file_ptr>(execp.a_data);
  l.dreloff = l.treloff + static_cast<file_ptr>(execp.a_trsize);
  l.symoff = l.dreloff + static_cast<file_ptr>(execp.a_drsize);
  l.stroff = l.symoff + static_cast<file_ptr>(execp.a_syms);
  return l;
}

// What a header must show for the vector to take the file.  A header whose
// text would not even hold the header it contains is no a.out header.
bool acceptable_header(unsigned magic, unsigned machtype, zel_vma a_text, zel_vma a_entry) {
  if (magic != OMAGIC && magic != NMAGIC && magic != QMAGIC && magic != ZMAGIC) return false;
  if (machtype != M_386 && machtype != M_UNKNOWN) return false;
  internal_exec e{};
  N_SET_MAGIC(e, magic);
  e.a_text = a_text;
  e.a_entry = a_entry;
  return !header_in_text(e) || a_text >= EXEC_BYTES_SIZE;
}

bool header_acceptable(const external_exec &bytes) {
  const zel_vma info = zel_getl32(bytes.e_info);
  return acceptable_header(info & 0xffff, (info >> 16) & 0xff, zel_getl32(bytes.e_text),
                           zel_getl32(bytes.e_entry));
}

// Where a reader of this header puts the text and the data: the format has
// no other record of the addresses.
void reader_addresses(const internal_exec &execp, zel_vma *text, zel_vma *data) {
  switch (N_MAGIC(execp)) {
    case QMAGIC:
      *text = QMAGIC_TEXT_START;
      *data = page_align(execp.a_text) + TARGET_PAGE_SIZE;
      break;
    case OMAGIC:
      *text = 0;
      *data = execp.a_text;
      break;
    default:
      *text = header_in_text(execp) ? EXEC_BYTES_SIZE : 0;
      *data = page_align(execp.a_text);
      break;
  }
}

// False, with the section named, when an output section lies where a
// reader of the header would not look for it: the file would be read with
// its code and data at other addresses than it was linked for.
bool addresses_representable(zel *azel, const internal_exec &execp) {
  const aoutdata *const a = aout_data(azel);
  zel_vma text = 0;
  zel_vma data = 0;
  reader_addresses(execp, &text, &data);
  // The bss may begin inside the data's last page, which the header counts
  // as data: it must lie in the zeros the reader maps behind the data.
  const asection *const bss = a->bsssec;
  const zel_vma zeros_end = data + execp.a_data + execp.a_bss;
  const bool bss_inside = bss == nullptr || bss->size == 0 ||
                          (bss->vma >= data && bss->vma <= zeros_end &&
                           zeros_end - bss->vma >= bss->size);
  const struct {
    const asection *sec;
    bool placed;
    zel_vma expected;
  } places[] = {{a->textsec, a->textsec == nullptr || a->textsec->vma == text, text},
                {a->datasec, a->datasec == nullptr || a->datasec->vma == data, data},
                {bss, bss_inside, data + execp.a_data}};
  for (const auto &p : places) {
    if (p.placed || p.sec->size == 0) continue;
    _zel_error_handler("%B: section %s at 0x%lx cannot be represented in a.out format: its "
                       "header places it at 0x%lx",
                       azel, p.sec->name, static_cast<unsigned long>(p.sec->vma),
                       static_cast<unsigned long>(p.expected));
    zel_set_error(zel_error_nonrepresentable_section);
    return false;
  }
  return true;
}

}  // namespace

bool i386_aout_linux_set_sizes(zel *azel) {
  aoutdata *const a = aout_data(azel);
  a->page_size = TARGET_PAGE_SIZE;
  a->segment_size = SEGMENT_SIZE;
  a->zmagic_disk_block_size = ZMAGIC_DISK_BLOCK_SIZE;
  a->exec_bytes_size = EXEC_BYTES_SIZE;
  return true;
}

const zel_target *i386_aout_linux_callback(zel *azel) {
  aoutdata *const a = aout_data(azel);
  const internal_exec &execp = *a->hdr;
  asection *const text = a->textsec;
  asection *const data = a->datasec;
  asection *const bss = a->bsssec;

  text->size = text_size(execp);
  reader_addresses(execp, &text->vma, &data->vma);
  bss->vma = data->vma + execp.a_data;
  text->lma = text->vma;
  data->lma = data->vma;
  bss->lma = bss->vma;

  const file_layout l = layout_of(execp);
  text->filepos = text_filepos(execp);
  data->filepos = l.data;
  text->rel_filepos = l.treloff;
  data->rel_filepos = l.dreloff;
  a->sym_filepos = l.symoff;
  a->str_filepos = l.stroff;

  zel_default_set_arch_mach(azel, zel_arch_i386, 0);
  text->reloc_count = static_cast<unsigned int>(execp.a_trsize / RELOC_STD_SIZE);
  data->reloc_count = static_cast<unsigned int>(execp.a_drsize / RELOC_STD_SIZE);

  const unsigned power = zel_get_arch_info(azel)->section_align_power;
  const zel_vma mask = (zel_vma{1} << power) - 1;
  if ((text->size & mask) == 0 && (data->size & mask) == 0 && (bss->size & mask) == 0)
    text->alignment_power = data->alignment_power = bss->alignment_power = power;
  return azel->xvec;
}

const zel_target *i386_aout_linux_object_p(zel *azel) {
  external_exec exec_bytes;
  if (zel_bread(&exec_bytes, EXEC_BYTES_SIZE, azel) != EXEC_BYTES_SIZE) {
    if (zel_get_error() != zel_error_system_call) zel_set_error(zel_error_wrong_format);
    return nullptr;
  }
  const zel_vma info = azel->xvec->zel_h_getx32(exec_bytes.e_info);
  const unsigned magic = info & 0xffff;
  const unsigned machtype = (info >> 16) & 0xff;
  if ((magic != OMAGIC && magic != NMAGIC && magic != QMAGIC && magic != ZMAGIC) ||
      (machtype != M_386 && machtype != M_UNKNOWN))
    return nullptr;
  if (!header_acceptable(exec_bytes)) {
    zel_set_error(zel_error_wrong_format);
    return nullptr;
  }
  internal_exec exec;
  aout_32_swap_exec_header_in(azel, &exec_bytes, &exec);
  return aout_32_some_aout_object_p(azel, &exec, i386_aout_linux_callback);
}

namespace {

bool i386_aout_linux_refuses_start(const zel_target *, zel_format format, const zel_byte *start,
                                   zel_size_type length) {
  if (format != zel_object) return false;
  if (length < EXEC_BYTES_SIZE) return true;
  external_exec bytes;
  std::memcpy(&bytes, start, sizeof bytes);
  return !header_acceptable(bytes);
}

bool i386_aout_linux_mkobject(zel *azel) { return aout_32_mkobject(azel); }

}  // namespace

bool i386linux_write_object_contents(zel *azel) {
  internal_exec *const execp = exec_hdr(azel);
  aoutdata *const a = aout_data(azel);
  N_SET_MACHTYPE(*execp, M_386);
  a->reloc_entry_size = RELOC_STD_SIZE;
  if (a->magic == undecided_magic && !aout_32_adjust_sizes_and_vmas(azel)) return false;

  execp->a_syms = zel_size_type{azel->symcount} * EXTERNAL_NLIST_SIZE;
  execp->a_entry = azel->start_address;
  execp->a_trsize = zel_size_type{a->textsec->reloc_count} * RELOC_STD_SIZE;
  execp->a_drsize = zel_size_type{a->datasec->reloc_count} * RELOC_STD_SIZE;
  if (!addresses_representable(azel, *execp)) return false;

  external_exec exec_bytes;
  aout_32_swap_exec_header_out(azel, execp, &exec_bytes);
  if (zel_seek(azel, 0, SEEK_SET) != 0 ||
      zel_bwrite(&exec_bytes, EXEC_BYTES_SIZE, azel) != EXEC_BYTES_SIZE)
    return false;

  const file_layout l = layout_of(*execp);
  // Relocations name symbols by their output index: symbols first.
  if (azel->outsymbols != nullptr && azel->symcount != 0) {
    if (zel_seek(azel, l.symoff, SEEK_SET) != 0 || !aout_32_write_syms(azel)) return false;
  }
  if (zel_seek(azel, l.treloff, SEEK_SET) != 0 || !aout_32_squirt_out_relocs(azel, a->textsec))
    return false;
  if (zel_seek(azel, l.dreloff, SEEK_SET) != 0 || !aout_32_squirt_out_relocs(azel, a->datasec))
    return false;
  return true;
}

namespace {

bool MY_close_and_cleanup(zel *azel) {
  if (!aout_32_zel_free_cached_info(azel)) return false;
  return _zel_archive_close_and_cleanup(azel);
}

bool MY_zel_copy_private_section_data(zel *izel, asection *, zel *ozel, asection *) {
  if (izel->xvec->flavour == zel_target_aout_flavour &&
      ozel->xvec->flavour == zel_target_aout_flavour && izel->tdata.aout_data != nullptr &&
      ozel->tdata.aout_data != nullptr)
    aout_data(ozel)->subformat = aout_data(izel)->subformat;
  return true;
}

}  // namespace

void MY_final_link_callback(zel *azel, file_ptr *ptreloff, file_ptr *pdreloff,
                            file_ptr *psymoff) {
  const file_layout l = layout_of(*exec_hdr(azel));
  *ptreloff = l.treloff;
  *pdreloff = l.dreloff;
  *psymoff = l.symoff;
}

// ---------------------------------------------------------------------------
// Links against a.out shared libraries: the fixup table.

namespace {

constexpr const char SHARABLE_CONFLICTS[] = "__SHARABLE_CONFLICTS__";
constexpr const char DYNAMIC_SECTION[] = ".linux-dynamic";
constexpr const char PLT_PREFIX[] = "__PLT_";
constexpr const char GOT_PREFIX[] = "__GOT_";
constexpr std::size_t PREFIX_LENGTH = sizeof PLT_PREFIX - 1;
static_assert(sizeof GOT_PREFIX - 1 == PREFIX_LENGTH);
constexpr const char NEEDS_SHRLIB[] = "__NEEDS_SHRLIB_";
constexpr const char BUILTIN_FIXUPS[] = "__BUILTIN_FIXUPS__";
// A jump fixup patches the operand of a 5-byte jump at the fixup's value.
constexpr zel_vma JUMP_SIZE = 5;
constexpr unsigned DYNAMIC_SECTION_ALIGNMENT = 2;
constexpr zel_size_type FIXUP_ENTRY_SIZE = 8;
constexpr zel_size_type FIXUP_WORD = 4;

bool starts_with(const char *name, const char *prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

struct linux_link_hash_entry {
  aout_link_hash_entry root;
};

struct fixup {
  fixup *next;
  linux_link_hash_entry *h;
  zel_vma value;
  char jump;
  char builtin;
};

struct linux_link_hash_table {
  aout_link_hash_table root;
  zel *dynobj;
  std::size_t fixup_count;
  std::size_t local_builtins;
  fixup *fixup_list;
  // The tally met a symbol that stops the link.
  bool tally_failed;
};

linux_link_hash_table *linux_hash_table(zel_link_info *info) {
  return reinterpret_cast<linux_link_hash_table *>(info->hash);
}

linux_link_hash_entry *linux_link_hash_lookup(zel_link_info *info, const char *name,
                                              bool follow) {
  return reinterpret_cast<linux_link_hash_entry *>(
      zel_link_hash_lookup(info->hash, name, false, false, follow));
}

zel_link_hash_entry *base_of(linux_link_hash_entry *h) { return &h->root.root; }

bool is_defined(const linux_link_hash_entry *h) {
  return h->root.root.type == zel_link_hash_defined ||
         h->root.root.type == zel_link_hash_defweak;
}

bool defined_absolute(const linux_link_hash_entry *h) {
  return is_defined(h) && zel_is_abs_section(h->root.root.u.def.section);
}

zel_hash_entry *linux_link_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                        const char *string) {
  if (entry == nullptr) {
    entry =
        static_cast<zel_hash_entry *>(zel_hash_allocate(table, sizeof(linux_link_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  return aout_32_link_hash_newfunc(entry, table, string);
}

fixup *new_fixup(zel_link_info *info, linux_link_hash_entry *h, zel_vma value, bool builtin) {
  linux_link_hash_table *const htab = linux_hash_table(info);
  auto *const f = static_cast<fixup *>(zel_hash_allocate(&info->hash->table, sizeof(fixup)));
  if (f == nullptr) return nullptr;
  f->next = htab->fixup_list;
  htab->fixup_list = f;
  f->h = h;
  f->value = value;
  f->builtin = builtin ? 1 : 0;
  f->jump = 0;
  ++htab->fixup_count;
  return f;
}

bool linux_tally_symbols(zel_link_hash_entry *entry, void *data) {
  auto *const info = static_cast<zel_link_info *>(data);
  linux_link_hash_table *const htab = linux_hash_table(info);
  auto *const h = reinterpret_cast<linux_link_hash_entry *>(entry);
  const char *const name = entry->root.string;

  if (entry->type == zel_link_hash_undefined && starts_with(name, NEEDS_SHRLIB)) {
    // The rest names a library, its version after the last '_'.
    const char *const rest = name + sizeof NEEDS_SHRLIB - 1;
    const std::size_t length = std::strlen(rest);
    char *const copy = static_cast<char *>(zel_malloc(length + 1));
    char *const last = copy != nullptr ? std::strrchr(std::strcpy(copy, rest), '_') : nullptr;
    if (last != nullptr) {
      *last = '\0';
      _zel_error_handler("Output file requires shared library `%s.so.%s'\n", copy, last + 1);
    } else {
      _zel_error_handler("Output file requires shared library `%s'\n", rest);
    }
    std::free(copy);
    zel_set_error(zel_error_bad_value);
    htab->tally_failed = true;
    return false;
  }

  const bool is_plt = starts_with(name, PLT_PREFIX);
  if (!is_plt && !starts_with(name, GOT_PREFIX)) return true;

  linux_link_hash_entry *const h1 = linux_link_hash_lookup(info, name + PREFIX_LENGTH, true);
  linux_link_hash_entry *const h2 = linux_link_hash_lookup(info, name + PREFIX_LENGTH, false);
  if ((h1 != nullptr && is_defined(h1) && !zel_is_abs_section(h1->root.root.u.def.section)) ||
      (h2 != nullptr && h2->root.root.type == zel_link_hash_indirect)) {
    bool found = false;
    for (fixup *f = htab->fixup_list; f != nullptr; f = f->next) {
      if ((f->h != h && f->h != h1) || (f->jump == 0 && f->builtin == 0)) continue;
      if (!found && f->h == h && defined_absolute(h)) {
        fixup *const nf = new_fixup(info, h1, f->h->root.root.u.def.value, false);
        if (nf == nullptr) {
          htab->tally_failed = true;
          return false;
        }
        nf->jump = is_plt ? 1 : 0;
      }
      found = true;
      f->h = h1;
      f->jump = is_plt ? 1 : 0;
      f->builtin = 0;
    }
    if (!found && defined_absolute(h)) {
      fixup *const nf = new_fixup(info, h1, h->root.root.u.def.value, false);
      if (nf == nullptr) {
        htab->tally_failed = true;
        return false;
      }
      nf->jump = is_plt ? 1 : 0;
    }
  }
  // The stub's own symbol stays out of the output's symbol table.
  if (defined_absolute(h)) h->root.written = true;
  return true;
}

}  // namespace

zel_link_hash_table *linux_link_hash_table_create(zel *azel) {
  auto *const ret =
      static_cast<linux_link_hash_table *>(zel_zmalloc(sizeof(linux_link_hash_table)));
  if (ret == nullptr) return nullptr;
  if (!aout_32_link_hash_table_init(&ret->root, azel, linux_link_hash_newfunc,
                                    sizeof(linux_link_hash_entry))) {
    std::free(ret);
    return nullptr;
  }
  return &ret->root.root;
}

bool linux_add_one_symbol(zel_link_info *info, zel *azel, const char *name, flagword flags,
                          asection *section, zel_vma value, const char *string, bool copy,
                          bool collect, zel_link_hash_entry **hashp) {
  linux_link_hash_table *const htab = linux_hash_table(info);
  const bool same_vector = azel->xvec == info->output_zel->xvec;
  bool insert = false;
  if (!zel_link_relocatable(info) && htab->dynobj == nullptr &&
      std::strcmp(name, SHARABLE_CONFLICTS) == 0 && (flags & SYM_CONSTRUCTOR) != 0) {
    if (!same_vector)
      return _zel_generic_link_add_one_symbol(info, azel, name, flags, section, value, string,
                                              copy, collect, hashp);
    asection *const s =
        zel_make_section_with_flags(azel, DYNAMIC_SECTION, ALLOC | LOAD | CONTENTS | IN_MEMORY);
    if (s == nullptr) return false;
    s->alignment_power = DYNAMIC_SECTION_ALIGNMENT;
    s->size = 0;
    s->contents = nullptr;
    htab->dynobj = azel;
    insert = true;
  }

  if (zel_is_abs_section(section) && same_vector) {
    // A library stub's absolute definition of a symbol defined already
    // asks for a fixup instead.
    linux_link_hash_entry *const h = linux_link_hash_lookup(info, name, false);
    if (h != nullptr && is_defined(h)) {
      if (hashp != nullptr) *hashp = base_of(h);
      const bool is_plt = starts_with(name, PLT_PREFIX);
      fixup *const f = new_fixup(info, h, value, !is_plt);
      if (f == nullptr) return false;
      f->jump = is_plt ? 1 : 0;
      return true;
    }
  }

  if (!_zel_generic_link_add_one_symbol(info, azel, name, flags, section, value, string, copy,
                                        collect, hashp))
    return false;

  if (insert) {
    asection *const s = zel_get_section_by_name(htab->dynobj, DYNAMIC_SECTION);
    ZEL_ASSERT(s != nullptr);
    if (s == nullptr) return false;
    return _zel_generic_link_add_one_symbol(info, htab->dynobj, SHARABLE_CONFLICTS,
                                            SYM_GLOBAL | SYM_CONSTRUCTOR, s, 0, nullptr, false,
                                            false, nullptr);
  }
  return true;
}

bool zel_i386linux_size_dynamic_sections(zel *output_zel, zel_link_info *info) {
  if (output_zel->xvec != &i386_aout_linux_vec) return true;
  linux_link_hash_table *const htab = linux_hash_table(info);
  htab->tally_failed = false;
  zel_link_hash_traverse(info->hash, linux_tally_symbols, info);
  if (htab->tally_failed) return false;

  for (const fixup *f = htab->fixup_list; f != nullptr; f = f->next) {
    if (f->builtin != 0) {
      // Room for the marker before the built-in entries.
      ++htab->fixup_count;
      htab->local_builtins = 1;
      break;
    }
  }

  if (htab->dynobj == nullptr) {
    if (htab->fixup_count == 0) return true;
    // Fixups without an input that carries the table.
    zel_set_error(zel_error_bad_value);
    return false;
  }
  asection *const s = zel_get_section_by_name(htab->dynobj, DYNAMIC_SECTION);
  if (s != nullptr) {
    s->size = FIXUP_WORD + FIXUP_ENTRY_SIZE * htab->fixup_count + FIXUP_WORD;
    s->contents = static_cast<zel_byte *>(zel_zalloc(output_zel, s->size));
    if (s->contents == nullptr) return false;
  }
  return true;
}

bool linux_finish_dynamic_link(zel *output_zel, zel_link_info *info) {
  linux_link_hash_table *const htab = linux_hash_table(info);
  if (htab->dynobj == nullptr) return true;
  asection *const s = zel_get_section_by_name(htab->dynobj, DYNAMIC_SECTION);
  ZEL_ASSERT(s != nullptr);
  if (s == nullptr || s->contents == nullptr) return true;
  const auto put = output_zel->xvec->zel_putx32;
  zel_byte *const contents = s->contents;
  // Entries go between the count word and the closing word, never past
  // what was sized for them.
  const zel_size_type entry_room =
      s->size >= 2 * FIXUP_WORD ? (s->size - 2 * FIXUP_WORD) / FIXUP_ENTRY_SIZE : 0;
  zel_size_type written = 0;
  const auto put_entry = [&](zel_vma first, zel_vma second) {
    if (written < entry_room) {
      zel_byte *const at = contents + FIXUP_WORD + written * FIXUP_ENTRY_SIZE;
      put(first & 0xffffffff, at);
      put(second & 0xffffffff, at + FIXUP_WORD);
    }
    ++written;
  };
  const auto new_address = [](const linux_link_hash_entry *h) {
    const zel_link_hash_entry &e = h->root.root;
    return e.u.def.value + e.u.def.section->output_section->vma + e.u.def.section->output_offset;
  };
  const auto usable = [](const fixup *f) {
    if (is_defined(f->h) && f->h->root.root.u.def.section->output_section != nullptr)
      return true;
    _zel_error_handler("Symbol %s not defined for fixups\n", f->h->root.root.root.string);
    return false;
  };

  if (s->size >= FIXUP_WORD) put(htab->fixup_count, contents);
  for (const fixup *f = htab->fixup_list; f != nullptr; f = f->next) {
    if (f->builtin != 0 || !usable(f)) continue;
    const zel_vma addr = new_address(f->h);
    if (f->jump != 0)
      put_entry(addr - f->value - JUMP_SIZE, f->value + 1);
    else
      put_entry(addr, f->value);
  }
  if (htab->local_builtins != 0) {
    put_entry(0, 0);
    for (const fixup *f = htab->fixup_list; f != nullptr; f = f->next)
      if (f->builtin != 0 && usable(f)) put_entry(new_address(f->h), f->value);
  }
  if (written != htab->fixup_count) {
    _zel_error_handler("Warning: fixup count mismatch\n");
    while (written < htab->fixup_count) put_entry(0, 0);
  }

  linux_link_hash_entry *const builtins = linux_link_hash_lookup(info, BUILTIN_FIXUPS, false);
  const zel_vma builtins_at =
      builtins != nullptr && is_defined(builtins) &&
              builtins->root.root.u.def.section->output_section != nullptr
          ? new_address(builtins)
          : 0;
  if (s->size >= 2 * FIXUP_WORD)
    put(builtins_at & 0xffffffff, contents + FIXUP_WORD + entry_room * FIXUP_ENTRY_SIZE);

  // The table must lie in the text or the data: an a.out file has no room
  // for a section of its own.
  asection *const os = s->output_section;
  const aoutdata *const oa = aout_data(output_zel);
  if (os == nullptr || (os != oa->textsec && os != oa->datasec))
    return aout_refuse_section(output_zel, s);
  if (zel_seek(output_zel, os->filepos + static_cast<file_ptr>(s->output_offset), SEEK_SET) != 0)
    return false;
  return zel_bwrite(contents, s->size, output_zel) == s->size;
}

bool i386linux_zel_final_link(zel *azel, zel_link_info *info) {
  aout_data(azel)->subformat = q_magic_format;
  return aout_32_final_link(azel, info, MY_final_link_callback);
}

namespace {

const aout_backend_data i386_aout_linux_backend_data = {
    .zmagic_mapped_contiguous = 1,
    .text_includes_header = 0,
    .entry_is_text_address = 0,
    .exec_hdr_flags = 0,
    .default_text_vma = 0,
    .set_sizes = i386_aout_linux_set_sizes,
    .exec_header_not_counted = 0,
    .add_dynamic_symbols = nullptr,
    .add_one_symbol = linux_add_one_symbol,
    .link_dynamic_object = nullptr,
    .write_dynamic_symbol = nullptr,
    .check_dynamic_reloc = nullptr,
    .finish_dynamic_link = linux_finish_dynamic_link,
};

}  // namespace

const zel_target i386_aout_linux_vec = {
    .name = "a.out-i386-linux",
    .flavour = zel_target_aout_flavour,
    .byteorder = ZEL_ENDIAN_LITTLE,
    .header_byteorder = ZEL_ENDIAN_LITTLE,
    .object_flags = HAS_RELOC | EXEC_P | HAS_LINENO | HAS_DEBUG | HAS_SYMS | HAS_LOCALS | DYNAMIC |
                    WP_TEXT | D_PAGED,
    .section_flags = CONTENTS | ALLOC | LOAD | RELOC | CODE | DATA,
    .symbol_leading_char = '_',
    .ar_pad_char = ' ',
    .ar_max_namelen = 15,
    .match_priority = 0,
    .zel_getx64 = zel_getl64,
    .zel_getx_signed_64 = zel_getl_signed_64,
    .zel_putx64 = zel_putl64,
    .zel_getx32 = zel_getl32,
    .zel_getx_signed_32 = zel_getl_signed_32,
    .zel_putx32 = zel_putl32,
    .zel_getx16 = zel_getl16,
    .zel_getx_signed_16 = zel_getl_signed_16,
    .zel_putx16 = zel_putl16,
    .zel_h_getx64 = zel_getl64,
    .zel_h_getx_signed_64 = zel_getl_signed_64,
    .zel_h_putx64 = zel_putl64,
    .zel_h_getx32 = zel_getl32,
    .zel_h_getx_signed_32 = zel_getl_signed_32,
    .zel_h_putx32 = zel_putl32,
    .zel_h_getx16 = zel_getl16,
    .zel_h_getx_signed_16 = zel_getl_signed_16,
    .zel_h_putx16 = zel_putl16,
    ._zel_check_format = {_zel_dummy_target, i386_aout_linux_object_p, zel_generic_archive_p,
                          _zel_dummy_target},
    ._zel_set_format = {zel_false, i386_aout_linux_mkobject, _zel_generic_mkarchive, zel_false},
    ._zel_write_contents = {zel_false, i386linux_write_object_contents,
                            _zel_write_archive_contents, zel_false},
    ._close_and_cleanup = MY_close_and_cleanup,
    ._zel_free_cached_info = aout_32_zel_free_cached_info,
    ._new_section_hook = aout_32_new_section_hook,
    ._zel_get_section_contents = _zel_generic_get_section_contents,
    ._zel_get_section_contents_in_window = _zel_generic_get_section_contents_in_window,
    ._zel_copy_private_zel_data = zel_true,
    ._zel_merge_private_zel_data = zel_true,
    ._zel_init_private_section_data = _zel_generic_init_private_section_data,
    ._zel_copy_private_section_data = MY_zel_copy_private_section_data,
    ._zel_copy_private_symbol_data = zel_true,
    ._zel_copy_private_header_data = zel_true,
    ._zel_set_private_flags = zel_true,
    ._zel_print_private_zel_data = zel_true,
    ._core_file_failing_command = _zel_nocore_core_file_failing_command,
    ._core_file_failing_signal = _zel_nocore_core_file_failing_signal,
    ._core_file_matches_executable_p = _zel_nocore_core_file_matches_executable_p,
    ._core_file_pid = _zel_nocore_core_file_pid,
    ._zel_slurp_armap = zel_slurp_armap,
    ._zel_slurp_extended_name_table = _zel_slurp_extended_name_table,
    ._zel_construct_extended_name_table = _zel_archive_bsd_construct_extended_name_table,
    ._zel_truncate_arname = zel_bsd_truncate_arname,
    .write_armap = bsd_write_armap,
    ._zel_read_ar_hdr_fn = _zel_generic_read_ar_hdr,
    ._zel_write_ar_hdr_fn = _zel_generic_write_ar_hdr,
    .openr_next_archived_file = zel_generic_openr_next_archived_file,
    ._zel_get_elt_at_index = _zel_generic_get_elt_at_index,
    ._zel_stat_arch_elt = zel_generic_stat_arch_elt,
    ._zel_update_armap_timestamp = _zel_archive_bsd_update_armap_timestamp,
    ._zel_get_symtab_upper_bound = aout_32_get_symtab_upper_bound,
    ._zel_canonicalize_symtab = aout_32_canonicalize_symtab,
    ._zel_make_empty_symbol = aout_32_make_empty_symbol,
    ._zel_print_symbol = aout_32_print_symbol,
    ._zel_get_symbol_info = aout_32_get_symbol_info,
    ._zel_get_symbol_version_string = zel_nullvoidptr,
    ._zel_is_local_label_name = zel_generic_is_local_label_name,
    ._zel_is_target_special_symbol = zel_false,
    ._get_lineno = aout_32_get_lineno,
    ._zel_find_nearest_line = aout_32_find_nearest_line,
    ._zel_find_line = zel_false,
    ._zel_find_inliner_info = zel_false,
    ._zel_make_debug_symbol = zel_nullvoidptr,
    ._read_minisymbols = aout_32_read_minisymbols,
    ._minisymbol_to_symbol = aout_32_minisymbol_to_symbol,
    ._get_reloc_upper_bound = aout_32_get_reloc_upper_bound,
    ._zel_canonicalize_reloc = aout_32_canonicalize_reloc,
    .reloc_type_lookup = aout_32_reloc_type_lookup,
    .reloc_name_lookup = aout_32_reloc_name_lookup,
    ._zel_set_arch_mach = aout_32_set_arch_mach,
    ._zel_set_section_contents = aout_32_set_section_contents,
    ._zel_sizeof_headers = aout_32_sizeof_headers,
    ._zel_get_relocated_section_contents = zel_generic_get_relocated_section_contents,
    ._zel_relax_section = zel_generic_relax_section,
    ._zel_link_hash_table_create = linux_link_hash_table_create,
    ._zel_link_add_symbols = aout_32_link_add_symbols,
    ._zel_link_just_syms = _zel_generic_link_just_syms,
    ._zel_copy_link_hash_symbol_type = _zel_generic_copy_link_hash_symbol_type,
    ._zel_final_link = i386linux_zel_final_link,
    ._zel_link_split_section = _zel_generic_link_split_section,
    ._zel_link_check_relocs = _zel_generic_link_check_relocs,
    ._zel_gc_sections = zel_generic_gc_sections,
    ._zel_lookup_section_flags = zel_generic_lookup_section_flags,
    ._zel_merge_sections = zel_generic_merge_sections,
    ._zel_is_group_section = zel_generic_is_group_section,
    ._zel_discard_group = zel_generic_discard_group,
    ._section_already_linked = _zel_generic_section_already_linked,
    ._zel_define_common_symbol = zel_generic_define_common_symbol,
    ._zel_get_dynamic_symtab_upper_bound = _zel_n1,
    ._zel_canonicalize_dynamic_symtab = _zel_n1,
    ._zel_get_synthetic_symtab = _zel_n1,
    ._zel_get_dynamic_reloc_upper_bound = _zel_n1,
    ._zel_canonicalize_dynamic_reloc = _zel_n1,
    .alternative_target = nullptr,
    .backend_data = &i386_aout_linux_backend_data,
    ._zel_refuses_start = i386_aout_linux_refuses_start,
};
