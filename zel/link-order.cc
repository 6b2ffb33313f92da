// Link orders, the pieces that make up an output section, with the generic
// handlers that turn each kind into output bytes; and the generic final
// link of formats without their own, which writes the output symbol table
// from the generic link hash table, sizes the relocations of a relocatable
// output and runs every link order.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libzel-internal.h"
#include "record-pool.h"
#include "zel-link.h"
#include "zel-reloc-engine.h"

namespace {

// The output symbol array's first size; it doubles after that.
constexpr std::size_t FIRST_OUTPUT_SYMBOL_SLOTS = 124;
// Fills up to this long are made on the stack.
constexpr std::size_t SMALL_FILL_SIZE = 256;
// A longer fill is written from one buffer of at most this many bytes.
constexpr zel_size_type FILL_CHUNK = 64 * 1024;

generic_link_hash_entry *generic_entry(zel_link_hash_entry *h) {
  return reinterpret_cast<generic_link_hash_entry *>(h);
}

bool is_big_endian(const zel *azel) { return azel->xvec->byteorder == ZEL_ENDIAN_BIG; }

bool stripped_by_name(const zel_link_info *info, const char *name) {
  if (info->rovaz == rovaz_all) return true;
  return info->rovaz == rovaz_some &&
         (info->keep_hash == nullptr || zel_hash_lookup(info->keep_hash, name, false, false) == nullptr);
}

// Flags and sections that make a symbol the concern of the global table.
bool is_global_symbol(const asymbol *sym) {
  return (sym->flags & (SYM_GLOBAL | SYM_WEAK | SYM_CONSTRUCTOR | SYM_WARNING | SYM_INDIRECT)) !=
             0 ||
         zel_is_und_section(sym->section) || zel_is_com_section(sym->section) ||
         zel_is_ind_section(sym->section);
}

// The entry of an input symbol found by name, neither created nor followed.
zel_link_hash_entry *entry_by_name(zel *output_zel, zel_link_info *info, const asymbol *sym) {
  if (zel_is_und_section(sym->section))
    return zel_wrapped_link_hash_lookup(output_zel, info, sym->name, false, false, false);
  return zel_link_hash_lookup(info->hash, sym->name, false, false, false);
}

// Whether a section has been taken off its file's section list.
bool section_removed_from_list(const zel *azel, const asection *s) {
  return s->next == nullptr ? azel->section_last != s : s->next->prev != s;
}

}  // namespace

zel_link_order *zel_new_link_order(zel *azel, asection *section) {
  // A link makes one order for each input section, first written here:
  // they are taken from the record pool in pieces, which the kernel may
  // back with huge pages, and from the arena where the pool has no room
  // for the file.
  if (azel->link_order_room_left == 0) {
    constexpr unsigned int ORDERS_A_PIECE = 1024;
    azel->link_order_room = static_cast<zel_link_order *>(
        _zel_record_room(azel, ORDERS_A_PIECE * sizeof(zel_link_order)));
    if (azel->link_order_room != nullptr) azel->link_order_room_left = ORDERS_A_PIECE;
  }
  zel_link_order *order = nullptr;
  if (azel->link_order_room_left != 0) {
    order = azel->link_order_room++;
    --azel->link_order_room_left;
    std::memset(static_cast<void *>(order), 0, sizeof(zel_link_order));
  } else {
    order = static_cast<zel_link_order *>(zel_zalloc(azel, sizeof(zel_link_order)));
    if (order == nullptr) return nullptr;
  }
  order->type = zel_undefined_link_order;
  if (section->map_tail.link_order != nullptr)
    section->map_tail.link_order->next = order;
  else
    section->map_head.link_order = order;
  section->map_tail.link_order = order;
  return order;
}

bool _zel_default_link_order(zel *azel, zel_link_info *info, asection *sec,
                             zel_link_order *link_order) {
  switch (link_order->type) {
    case zel_indirect_link_order:
      return default_indirect_link_order(azel, info, sec, link_order, false);
    case zel_data_link_order:
      return default_data_link_order(azel, info, sec, link_order);
    default:
      zel_abort();
  }
}

bool default_data_link_order(zel *azel, zel_link_info *, asection *sec,
                             zel_link_order *link_order) {
  ZEL_ASSERT((sec->flags & CONTENTS) != 0);
  const zel_size_type size = link_order->size;
  if (size == 0) return true;

  const zel_byte *fill = link_order->u.data.contents;
  const zel_size_type fill_size = link_order->u.data.size;
  const file_ptr loc = static_cast<file_ptr>(link_order->offset * zel_octets_per_byte(azel));
  if (fill_size >= size) return zel_set_section_contents(azel, sec, fill, loc, size);
  const bool arch_fill = fill_size == 0;
  if (arch_fill && (azel->arch_info == nullptr || azel->arch_info->fill == nullptr)) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  // The alignment padding between input sections, one such fill before
  // nearly every section of a large link, is made here; a fill of any size
  // (an input aligned to gigabytes) is written piece by piece from one
  // buffer that holds a whole number of its patterns.
  zel_size_type chunk = std::min(size, FILL_CHUNK);
  if (fill_size > 1) chunk = std::max(fill_size, chunk - chunk % fill_size);
  zel_byte small[SMALL_FILL_SIZE];
  zel_byte *made = nullptr;  // a buffer of this call's, freed at the end
  zel_byte *buf = small;
  if (!arch_fill) {
    if (chunk > sizeof small) {
      made = static_cast<zel_byte *>(zel_malloc(chunk));
      if (made == nullptr) return false;
      buf = made;
    }
    if (fill_size == 1) {
      std::memset(buf, fill[0], chunk);
    } else {
      // Whole patterns as often as they fit, then the pattern's beginning.
      for (zel_size_type done = 0; done < chunk; done += fill_size)
        std::memcpy(buf + done, fill, std::min(fill_size, chunk - done));
    }
  }
  bool result = true;
  for (zel_size_type done = 0; result && done < size; done += chunk) {
    const zel_size_type n = std::min(chunk, size - done);
    const file_ptr at = loc + static_cast<file_ptr>(done);
    if (arch_fill) {
      auto *const nops = static_cast<zel_byte *>(
          azel->arch_info->fill(n, is_big_endian(azel), (sec->flags & CODE) != 0));
      result = nops != nullptr && zel_set_section_contents(azel, sec, nops, at, n);
      std::free(nops);
    } else {
      result = zel_set_section_contents(azel, sec, buf, at, n);
    }
  }
  std::free(made);
  return result;
}

namespace {

// Makes `pad` the data order of the padding `carrier` carries; its fill
// byte stays in the carrier.
void make_padding_order(zel_link_order *pad, const zel_link_order *carrier) {
  pad->type = zel_data_link_order;
  pad->offset = carrier->offset - carrier->pad_size;
  pad->size = carrier->pad_size;
  pad->u.data.size = 1;
  pad->u.data.contents = const_cast<zel_byte *>(&carrier->u.indirect.pad_fill);
}

}  // namespace

bool _zel_link_order_padding(zel *azel, zel_link_info *info, asection *sec,
                             const zel_link_order *link_order) {
  if (link_order->type != zel_indirect_link_order || link_order->pad_size == 0) return true;
  zel_link_order pad{};
  make_padding_order(&pad, link_order);
  return default_data_link_order(azel, info, sec, &pad);
}

bool _zel_link_order_detach_padding(zel *azel, asection *sec) {
  zel_link_order *prev = nullptr;
  for (zel_link_order *p = sec->map_head.link_order; p != nullptr; prev = p, p = p->next) {
    if (p->type != zel_indirect_link_order || p->pad_size == 0) continue;
    auto *const pad = static_cast<zel_link_order *>(zel_zalloc(azel, sizeof(zel_link_order)));
    if (pad == nullptr) return false;
    // The fill byte lives on with the order, in the output's memory.
    make_padding_order(pad, p);
    p->pad_size = 0;
    pad->next = p;
    if (prev != nullptr)
      prev->next = pad;
    else
      sec->map_head.link_order = pad;
  }
  return true;
}

bool default_indirect_link_order(zel *output_zel, zel_link_info *info, asection *output_section,
                                 zel_link_order *link_order, bool generic_linker) {
  ZEL_ASSERT((output_section->flags & CONTENTS) != 0);
  asection *const input_section = link_order->u.indirect.section;
  zel *const input_zel = input_section->owner;
  if (input_section->size == 0) return true;

  ZEL_ASSERT(input_section->output_section == output_section);
  ZEL_ASSERT(input_section->output_offset == link_order->offset);
  ZEL_ASSERT(input_section->size == link_order->size);

  if (zel_link_relocatable(info) && input_section->reloc_count > 0 &&
      output_section->orelocation == nullptr) {
    _zel_error_handler("Attempt to do relocatable link with %s input and %s output",
                       input_zel->xvec->name, output_zel->xvec->name);
    zel_set_error(zel_error_wrong_format);
    return false;
  }

  if (!generic_linker) {
    // A format's own linker leaves the input's symbol values as they were
    // read: take them from the link hash table.
    if (!zel_generic_link_read_symbols(input_zel)) return false;
    asymbol **const symbols = input_zel->outsymbols;
    for (unsigned int i = 0; i < input_zel->symcount; ++i) {
      asymbol *const sym = symbols[i];
      if (!is_global_symbol(sym)) continue;
      zel_link_hash_entry *h = static_cast<zel_link_hash_entry *>(sym->udata.p);
      if (h == nullptr) h = entry_by_name(output_zel, info, sym);
      if (h != nullptr) set_symbol_from_hash(sym, h);
    }
  }

  zel_byte *contents = nullptr;  // this call's buffer
  const zel_byte *new_contents = nullptr;
  if ((output_section->flags & (GROUP | LINKER_CREATED)) == GROUP) {
    // The format's writer makes the contents of a section group.
    if (!output_zel->output_has_begun &&
        !zel_set_section_contents(output_zel, output_section, "", 0, 1))
      return false;
    new_contents = output_section->contents;
    ZEL_ASSERT(new_contents != nullptr);
    ZEL_ASSERT(input_section->output_offset == 0);
    if (new_contents == nullptr) {
      zel_set_error(zel_error_invalid_operation);
      return false;
    }
  } else {
    const zel_size_type sec_size = std::max(input_section->rawsize, input_section->size);
    contents = static_cast<zel_byte *>(zel_malloc(sec_size));
    if (contents == nullptr && sec_size != 0) return false;
    new_contents =
        zel_get_relocated_section_contents(output_zel, info, link_order, contents,
                                           zel_link_relocatable(info), input_zel->outsymbols);
    if (new_contents == nullptr) {
      std::free(contents);
      return false;
    }
  }

  const file_ptr loc =
      static_cast<file_ptr>(input_section->output_offset * zel_octets_per_byte(output_zel));
  const bool ok = zel_set_section_contents(output_zel, output_section, new_contents, loc,
                                           input_section->size);
  std::free(contents);
  return ok;
}

bool _zel_generic_reloc_link_order(zel *azel, zel_link_info *info, asection *sec,
                                   zel_link_order *link_order) {
  if (!zel_link_relocatable(info) || sec->orelocation == nullptr) zel_abort();
  const zel_link_order_reloc *const p = link_order->u.reloc.p;

  arelent *const r = static_cast<arelent *>(zel_zalloc(azel, sizeof(arelent)));
  if (r == nullptr) return false;
  r->address = link_order->offset;
  r->howto = zel_reloc_type_lookup(azel, p->reloc);
  if (r->howto == nullptr) {
    zel_set_error(zel_error_bad_value);
    return false;
  }

  const char *name = nullptr;  // what an overflow report names
  if (link_order->type == zel_section_reloc_link_order) {
    asection *const target = p->u.section;
    if (target == nullptr || target->symbol_ptr_ptr == nullptr) {
      zel_set_error(zel_error_bad_value);
      return false;
    }
    r->sym_ptr_ptr = target->symbol_ptr_ptr;
    name = target->name;
  } else {
    zel_link_hash_entry *const h =
        zel_wrapped_link_hash_lookup(azel, info, p->u.name, false, false, true);
    if (h == nullptr || !generic_entry(h)->written) {
      info->callbacks->unattached_reloc(info, p->u.name, nullptr, nullptr, 0);
      zel_set_error(zel_error_bad_value);
      return false;
    }
    r->sym_ptr_ptr = &generic_entry(h)->sym;
    name = p->u.name;
  }

  if (r->howto->partial_inplace) {
    // The addend goes into the section contents.
    const unsigned int size = zel_get_reloc_size(r->howto);
    zel_byte *const buf = static_cast<zel_byte *>(zel_zmalloc(std::max(size, 1u)));
    if (buf == nullptr) return false;
    const zel_reloc_status_type rstat = _zel_relocate_contents(r->howto, azel, p->addend, buf);
    switch (rstat) {
      case zel_reloc_ok:
        break;
      case zel_reloc_overflow:
        info->callbacks->reloc_overflow(info, nullptr, name, r->howto->name, p->addend, nullptr,
                                        nullptr, 0);
        break;
      default:
        zel_abort();
    }
    const file_ptr loc = static_cast<file_ptr>(link_order->offset * zel_octets_per_byte(azel));
    const bool ok = zel_set_section_contents(azel, sec, buf, loc, size);
    std::free(buf);
    if (!ok) return false;
    r->addend = 0;
  } else {
    r->addend = p->addend;
  }

  sec->orelocation[sec->reloc_count] = r;
  ++sec->reloc_count;
  return true;
}

// ---------------------------------------------------------------------------
// The output symbol table.

void set_symbol_from_hash(asymbol *sym, zel_link_hash_entry *h) {
  switch (h->type) {
    case zel_link_hash_new:
      // A constructor seen while constructors are not built.
      if (sym->section != nullptr) {
        ZEL_ASSERT((sym->flags & SYM_CONSTRUCTOR) != 0);
      } else {
        sym->flags |= SYM_CONSTRUCTOR;
        sym->section = zel_abs_section_ptr;
        sym->value = 0;
      }
      break;
    case zel_link_hash_undefined:
      sym->section = zel_und_section_ptr;
      sym->value = 0;
      break;
    case zel_link_hash_undefweak:
      sym->section = zel_und_section_ptr;
      sym->value = 0;
      sym->flags |= SYM_WEAK;
      break;
    case zel_link_hash_defined:
      sym->section = h->u.def.section;
      sym->value = h->u.def.value;
      break;
    case zel_link_hash_defweak:
      sym->flags |= SYM_WEAK;
      sym->section = h->u.def.section;
      sym->value = h->u.def.value;
      break;
    case zel_link_hash_common:
      sym->value = h->u.c.size;
      // (A reader may take a record for something else than the linker
      // took it for, a common one: the link's view is the one written.)
      sym->section = zel_com_section_ptr;
      break;
    case zel_link_hash_indirect:
    case zel_link_hash_warning: {
      // An alias, or a symbol with a warning, is what its entry stands for:
      // the reference of an input of another format reaches that.
      const zel_link_hash_entry *real = h->u.i.link;
      for (unsigned steps = 0; real != nullptr && steps < 64 &&
                               (real->type == zel_link_hash_indirect ||
                                real->type == zel_link_hash_warning);
           ++steps)
        real = real->u.i.link;
      if (real != nullptr && real->type != zel_link_hash_indirect &&
          real->type != zel_link_hash_warning && real->type != zel_link_hash_new)
        set_symbol_from_hash(sym, const_cast<zel_link_hash_entry *>(real));
      break;
    }
    default:
      zel_abort();
  }
}

bool generic_add_output_symbol(zel *output_zel, std::size_t *psymalloc, asymbol *sym) {
  if (output_zel->symcount >= *psymalloc) {
    const std::size_t slots =
        *psymalloc == 0 ? FIRST_OUTPUT_SYMBOL_SLOTS : *psymalloc * 2;
    // The array lives on the output's arena, freed with the output; the old
    // array stays there unused.
    asymbol **const grown =
        static_cast<asymbol **>(zel_alloc2(output_zel, slots, sizeof(asymbol *)));
    if (grown == nullptr) return false;
    if (output_zel->symcount != 0)
      std::memcpy(grown, output_zel->outsymbols, output_zel->symcount * sizeof(asymbol *));
    output_zel->outsymbols = grown;
    *psymalloc = slots;
  }
  output_zel->outsymbols[output_zel->symcount] = sym;
  if (sym != nullptr) ++output_zel->symcount;
  return true;
}

namespace {

// What the entry of a kept input symbol makes of it.
void update_from_entry(asymbol *sym, generic_link_hash_entry *h) {
  zel_link_hash_entry *target = &h->root;
  if (target->type == zel_link_hash_indirect) {
    // An alias stands for its target; its chain ends at a symbol that is
    // not an alias, whatever that symbol became.
    target = target->u.i.link;
    while (target->type == zel_link_hash_indirect || target->type == zel_link_hash_warning)
      target = target->u.i.link;
    if (target->type == zel_link_hash_defweak) {
      sym->flags |= SYM_GLOBAL;
      sym->flags &= ~(SYM_WEAK | SYM_CONSTRUCTOR);
      sym->value = target->u.def.value;
      sym->section = target->u.def.section;
      return;
    }
  }
  switch (target->type) {
    case zel_link_hash_new:
    case zel_link_hash_warning:
    default:
      zel_abort();
    case zel_link_hash_undefined:
      break;
    case zel_link_hash_undefweak:
      sym->flags |= SYM_WEAK;
      break;
    case zel_link_hash_defined:
      sym->flags |= SYM_GLOBAL;
      sym->flags &= ~(SYM_WEAK | SYM_CONSTRUCTOR);
      sym->value = target->u.def.value;
      sym->section = target->u.def.section;
      break;
    case zel_link_hash_defweak:
      sym->flags |= SYM_WEAK;
      sym->flags &= ~SYM_CONSTRUCTOR;
      sym->value = target->u.def.value;
      sym->section = target->u.def.section;
      break;
    case zel_link_hash_common:
      sym->value = target->u.c.size;
      sym->flags |= SYM_GLOBAL;
      if (!zel_is_com_section(sym->section)) {
        ZEL_ASSERT(zel_is_und_section(sym->section));
        sym->section = zel_com_section_ptr;
      }
      break;
  }
}

// Whether a kept input symbol goes into the output symbol table.
bool symbol_written(zel *output_zel, zel *input_zel, zel_link_info *info, asymbol *sym) {
  if (stripped_by_name(info, sym->name)) return false;
  const flagword flags = sym->flags;
  bool output = false;
  if ((flags & (SYM_GLOBAL | SYM_WEAK)) != 0) {
    // Global symbols come at the end, from the table, unless they must
    // stay among the input's own.
    output = sym->the_zel == input_zel && (flags & SYM_NOT_AT_END) != 0;
  } else if (zel_is_ind_section(sym->section)) {
    output = false;
  } else if ((flags & SYM_DEBUGGING) != 0) {
    output = info->rovaz == rovaz_none;
  } else if (zel_is_und_section(sym->section) || zel_is_com_section(sym->section)) {
    output = false;
  } else if ((flags & SYM_LOCAL) != 0) {
    if ((flags & SYM_WARNING) != 0) {
      output = false;
    } else {
      switch (info->discard) {
        case discard_none:
          output = true;
          break;
        case discard_all:
          output = false;
          break;
        case discard_l:
          output = !zel_is_local_label(input_zel, sym);
          break;
        case discard_sec_merge:
        default:
          output = zel_link_relocatable(info) || (sym->section->flags & MERGE) == 0 ||
                   !zel_is_local_label(input_zel, sym);
          break;
      }
    }
  } else if ((flags & SYM_CONSTRUCTOR) != 0) {
    output = info->rovaz != rovaz_all;
  } else if (flags == 0 && sym->section->owner != nullptr &&
             (sym->section->owner->flags & ZEL_PLUGIN) != 0) {
    output = false;
  } else {
    // A symbol that fits no class is one that this link cannot place: the
    // output would lose it without a word, so the link stops here.
    zel_abort();
  }

  if (output && !zel_is_abs_section(sym->section) &&
      (sym->section->output_section == nullptr ||
       section_removed_from_list(output_zel, sym->section->output_section)))
    output = false;
  return output;
}

}  // namespace

bool _zel_generic_link_output_symbols(zel *output_zel, zel *input_zel, zel_link_info *info,
                                      std::size_t *psymalloc) {
  if (!zel_generic_link_read_symbols(input_zel)) return false;

  if (info->create_object_symbols_section != nullptr) {
    for (asection *sec = input_zel->sections; sec != nullptr; sec = sec->next) {
      if (sec->output_section != info->create_object_symbols_section) continue;
      asymbol *const newsym = zel_make_empty_symbol(input_zel);
      if (newsym == nullptr) return false;
      newsym->name = input_zel->filename;
      newsym->value = 0;
      newsym->flags = SYM_LOCAL | SYM_FILE;
      newsym->section = sec;
      if (!generic_add_output_symbol(output_zel, psymalloc, newsym)) return false;
      break;
    }
  }

  asymbol **const symbols = input_zel->outsymbols;
  for (unsigned int i = 0; i < input_zel->symcount; ++i) {
    asymbol *sym = symbols[i];
    generic_link_hash_entry *h = nullptr;
    if (is_global_symbol(sym)) {
      if (sym->udata.p != nullptr)
        h = static_cast<generic_link_hash_entry *>(sym->udata.p);
      else if ((sym->flags & SYM_CONSTRUCTOR) == 0)
        h = generic_entry(entry_by_name(output_zel, info, sym));
      if (h != nullptr) {
        // The symbol chosen for the entry is the one written.
        if (input_zel->xvec == output_zel->xvec && h->sym != nullptr) {
          symbols[i] = h->sym;
          sym = h->sym;
        }
        update_from_entry(sym, h);
      }
    }

    if (symbol_written(output_zel, input_zel, info, sym)) {
      if (!generic_add_output_symbol(output_zel, psymalloc, sym)) return false;
      if (h != nullptr) h->written = true;
    }
  }
  return true;
}

bool _zel_generic_link_write_global_symbol(zel_link_hash_entry *entry, void *data) {
  generic_write_global_symbol_info *const wginfo =
      static_cast<generic_write_global_symbol_info *>(data);
  generic_link_hash_entry *const h = generic_entry(entry);
  if (h->written) return true;
  h->written = true;
  if (stripped_by_name(wginfo->info, h->root.root.string)) return true;

  asymbol *sym = h->sym;
  if (sym == nullptr) {
    sym = zel_make_empty_symbol(wginfo->output_zel);
    if (sym == nullptr) {
      wginfo->failed = true;
      return false;
    }
    sym->name = h->root.root.string;
    sym->flags = 0;
  }
  set_symbol_from_hash(sym, &h->root);
  sym->flags |= SYM_GLOBAL;
  if (!generic_add_output_symbol(wginfo->output_zel, wginfo->psymalloc, sym)) zel_abort();
  return true;
}

unsigned int _zel_count_link_order_relocs(const zel_link_order *link_order) {
  unsigned int count = 0;
  for (const zel_link_order *l = link_order; l != nullptr; l = l->next)
    if (l->type == zel_section_reloc_link_order || l->type == zel_symbol_reloc_link_order)
      ++count;
  return count;
}

bool _zel_generic_link_split_section(zel *, asection *) { return false; }

// ---------------------------------------------------------------------------
// The final link.

namespace {

// The relocations of the output section: its own relocation link orders
// and those of every input section it takes.
bool count_output_relocs(asection *o, unsigned int *total) {
  unsigned int count = 0;
  for (zel_link_order *p = o->map_head.link_order; p != nullptr; p = p->next) {
    if (p->type == zel_section_reloc_link_order || p->type == zel_symbol_reloc_link_order) {
      ++count;
    } else if (p->type == zel_indirect_link_order) {
      asection *const input_section = p->u.indirect.section;
      zel *const input_zel = input_section->owner;
      const long relsize = zel_get_reloc_upper_bound(input_zel, input_section);
      if (relsize < 0) return false;
      arelent **const relocs = static_cast<arelent **>(zel_malloc(relsize));
      if (relocs == nullptr && relsize != 0) return false;
      const long reloc_count =
          zel_canonicalize_reloc(input_zel, input_section, relocs, input_zel->outsymbols);
      std::free(relocs);
      if (reloc_count < 0) return false;
      ZEL_ASSERT(static_cast<unsigned long>(reloc_count) == input_section->reloc_count);
      count += static_cast<unsigned int>(reloc_count);
    }
  }
  *total = count;
  return true;
}

}  // namespace

bool _zel_generic_final_link(zel *azel, zel_link_info *info) {
  azel->outsymbols = nullptr;
  azel->symcount = 0;
  std::size_t outsymalloc = 0;

  for (asection *o = azel->sections; o != nullptr; o = o->next)
    for (zel_link_order *p = o->map_head.link_order; p != nullptr; p = p->next)
      if (p->type == zel_indirect_link_order) p->u.indirect.section->linker_mark = 1;

  for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next)
    if (!_zel_generic_link_output_symbols(azel, sub, info, &outsymalloc)) return false;

  generic_write_global_symbol_info wginfo{info, azel, &outsymalloc, false};
  zel_link_hash_traverse(info->hash, _zel_generic_link_write_global_symbol, &wginfo);
  if (wginfo.failed) return false;

  // The array always ends with a null slot.
  if (!generic_add_output_symbol(azel, &outsymalloc, nullptr)) return false;

  if (zel_link_relocatable(info)) {
    for (asection *o = azel->sections; o != nullptr; o = o->next) {
      unsigned int total = 0;
      if (!count_output_relocs(o, &total)) return false;
      o->reloc_count = total;
      if (total == 0) continue;
      o->orelocation = static_cast<arelent **>(zel_alloc2(azel, total, sizeof(arelent *)));
      if (o->orelocation == nullptr) return false;
      o->flags |= RELOC;
      // Counted again as the relocations are stored.
      o->reloc_count = 0;
    }
  }

  for (asection *o = azel->sections; o != nullptr; o = o->next) {
    for (zel_link_order *p = o->map_head.link_order; p != nullptr; p = p->next) {
      bool ok = false;
      switch (p->type) {
        case zel_indirect_link_order:
          ok = _zel_link_order_padding(azel, info, o, p) &&
               default_indirect_link_order(azel, info, o, p, true);
          break;
        case zel_section_reloc_link_order:
        case zel_symbol_reloc_link_order:
          ok = _zel_generic_reloc_link_order(azel, info, o, p);
          break;
        default:
          ok = _zel_default_link_order(azel, info, o, p);
          break;
      }
      if (!ok) return false;
    }
  }
  return true;
}
