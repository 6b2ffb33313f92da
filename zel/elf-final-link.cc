// The ELF final link: sizing the symbol and relocation tables, relocating
// every input through its back end, writing the symbol table, the dynamic
// sections and the late sections; relocations asked for by the linker
// itself; the ordering of link-order sections and of dynamic relocations;
// and the writing of global symbols.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "elf-final-link.h"
#include "elf-internal.h"
#include "elf-zel-more.h"
#include "libzel-internal.h"
#include "zel-sections.h"

namespace {

// ---------------------------------------------------------------------------
// Buffers of the final link.

void elf_final_link_free(zel *ozel, elf_final_link_info *flinfo) {
  if (flinfo->symstrtab != nullptr) _zel_elf_strtab_free(flinfo->symstrtab);
  flinfo->symstrtab = nullptr;
  std::free(flinfo->contents);
  std::free(flinfo->external_relocs);
  std::free(flinfo->internal_relocs);
  std::free(flinfo->external_syms);
  std::free(flinfo->locsym_shndx);
  std::free(flinfo->internal_syms);
  std::free(flinfo->indices);
  std::free(flinfo->sections);
  std::free(flinfo->symshndxbuf);
  flinfo->contents = nullptr;
  flinfo->external_relocs = nullptr;
  flinfo->internal_relocs = nullptr;
  flinfo->external_syms = nullptr;
  flinfo->locsym_shndx = nullptr;
  flinfo->internal_syms = nullptr;
  flinfo->indices = nullptr;
  flinfo->sections = nullptr;
  flinfo->symshndxbuf = nullptr;
  for (asection *o = ozel->sections; o != nullptr; o = o->next) {
    if ((o->flags & RELOC) == 0) continue;
    zel_elf_section_data *const esdo = elf_section_data(o);
    std::free(esdo->rel.hashes);
    std::free(esdo->rela.hashes);
    esdo->rel.hashes = nullptr;
    esdo->rela.hashes = nullptr;
  }
  elf_link_hash_table *const htab = elf_hash_table(flinfo->info);
  if (htab != nullptr) {
    std::free(htab->strtab);
    htab->strtab = nullptr;
    htab->strtabcount = 0;
    htab->strtabsize = 0;
  }
}

bool size_reloc_section(zel *ozel, zel_elf_section_reloc_data *reldata) {
  Elf_Internal_Shdr *const rel_hdr = reldata->hdr;
  rel_hdr->sh_size = rel_hdr->sh_entsize * reldata->count;
  if (rel_hdr->sh_size != 0) {
    rel_hdr->contents = static_cast<zel_byte *>(zel_zalloc(ozel, rel_hdr->sh_size));
    if (rel_hdr->contents == nullptr) return false;
  }
  if (reldata->hashes == nullptr && reldata->count != 0) {
    reldata->hashes = static_cast<elf_link_hash_entry **>(
        std::calloc(reldata->count, sizeof(elf_link_hash_entry *)));
    if (reldata->hashes == nullptr) {
      zel_set_error(zel_error_no_memory);
      return false;
    }
  }
  return true;
}

// Writes the queued symbols at the end of `.symtab`.  They were queued in
// their external form with the string table's index of each name in the
// name field: the names' offsets are known once the table is finished.
bool elf_link_swap_symbols_out(elf_final_link_info *flinfo) {
  elf_link_hash_table *const htab = elf_hash_table(flinfo->info);
  if (htab->strtabcount == 0) return true;
  zel *const ozel = flinfo->output_zel;
  const elf_backend_data *const bed = get_elf_backend_data(ozel);
  Elf_Internal_Shdr *const hdr = &elf_tdata(ozel)->symtab_hdr;
  auto *const symbuf = static_cast<zel_byte *>(htab->strtab);
  const std::size_t sizeof_sym = bed->s->sizeof_sym;
  // The name field leads the record in both classes; the usual field, a
  // little-endian word on a little-endian host, is read and written in
  // place, not through two calls for each symbol.
  const bool in_place = std::endian::native == std::endian::little &&
                        ozel->xvec->zel_h_getx32 == zel_getl32 &&
                        ozel->xvec->zel_h_putx32 == zel_putl32;
  for (std::size_t i = 0; i < htab->strtabcount; ++i) {
    zel_byte *const name = symbuf + i * sizeof_sym;
    if (in_place) {
      const std::size_t index = _zel_load_little<4>(name);
      if (index != 0) _zel_store_little<4>(_zel_elf_strtab_offset(flinfo->symstrtab, index), name);
      continue;
    }
    const std::size_t index = ozel->xvec->zel_h_getx32(name);
    if (index != 0)
      ozel->xvec->zel_h_putx32(_zel_elf_strtab_offset(flinfo->symstrtab, index), name);
  }
  const zel_size_type amt = htab->strtabcount * sizeof_sym;
  const file_ptr pos = static_cast<file_ptr>(hdr->sh_offset + hdr->sh_size);
  const bool ok = zel_seek(ozel, pos, SEEK_SET) == 0 && zel_bwrite(symbuf, amt, ozel) == amt;
  if (ok) hdr->sh_size += amt;
  std::free(htab->strtab);
  htab->strtab = nullptr;
  htab->strtabcount = 0;
  htab->strtabsize = 0;
  return ok;
}

// A relocation that the script or the linker itself asks for.
bool elf_reloc_link_order(zel *output_zel, zel_link_info *info, asection *output_section,
                          zel_link_order *link_order) {
  const reloc_howto_type *const howto = zel_reloc_type_lookup(output_zel, link_order->u.reloc.p->reloc);
  if (howto == nullptr) {
    zel_set_error(zel_error_bad_value);
    return false;
  }
  zel_vma addend = link_order->u.reloc.p->addend;
  zel_elf_section_data *const esdo = elf_section_data(output_section);
  zel_elf_section_reloc_data *const reldata = esdo->rel.hdr != nullptr ? &esdo->rel : &esdo->rela;
  if (reldata->hdr == nullptr) {
    zel_set_error(zel_error_bad_value);
    return false;
  }
  elf_link_hash_entry **const rel_hash_ptr = reldata->hashes + reldata->count;

  long indx;
  if (link_order->type == zel_section_reloc_link_order) {
    indx = link_order->u.reloc.p->u.section->target_index;
    ZEL_ASSERT(indx != 0);
    *rel_hash_ptr = nullptr;
  } else {
    zel_link_hash_entry *const lh = zel_wrapped_link_hash_lookup(
        output_zel, info, link_order->u.reloc.p->u.name, false, false, true);
    elf_link_hash_entry *const h = lh != nullptr ? elf_link_entry(lh) : nullptr;
    if (h != nullptr && elf_link_is_defined(h)) {
      asection *const section = h->root.u.def.section;
      indx = section->output_section->target_index;
      *rel_hash_ptr = nullptr;
      addend += section->output_section->vma + section->output_offset;
    } else if (h != nullptr) {
      h->indx = -2;
      *rel_hash_ptr = h;
      indx = 0;
    } else {
      info->callbacks->unattached_reloc(info, link_order->u.reloc.p->u.name, nullptr, nullptr, 0);
      indx = 0;
    }
  }

  if (howto->partial_inplace && addend != 0) {
    const unsigned int size = zel_get_reloc_size(howto);
    auto *const buf = static_cast<zel_byte *>(std::calloc(1, size == 0 ? 1 : size));
    if (buf == nullptr) {
      zel_set_error(zel_error_no_memory);
      return false;
    }
    const zel_reloc_status_type rstat = _zel_relocate_contents(howto, output_zel, addend, buf);
    if (rstat == zel_reloc_overflow) {
      const char *const sym_name = link_order->type == zel_section_reloc_link_order
                                       ? link_order->u.reloc.p->u.section->name
                                       : link_order->u.reloc.p->u.name;
      info->callbacks->reloc_overflow(info, nullptr, sym_name, howto->name, addend, nullptr,
                                      nullptr, 0);
    } else if (rstat != zel_reloc_ok) {
      std::free(buf);
      zel_abort();
    }
    const bool ok = zel_set_section_contents(
        output_zel, output_section, buf,
        static_cast<file_ptr>(link_order->offset * zel_octets_per_byte(output_zel)), size);
    std::free(buf);
    if (!ok) return false;
  }

  zel_vma offset = link_order->offset;
  if (!zel_link_relocatable(info)) offset += output_section->vma;
  const elf_backend_data *const bed = get_elf_backend_data(output_zel);
  Elf_Internal_Rela irel[3] = {};
  for (unsigned int i = 0; i < bed->s->int_rels_per_ext_rel && i < 3; ++i)
    irel[i].r_offset = offset;
  const unsigned int shift = bed->s->arch_size == 32 ? 8 : 32;
  irel[0].r_info = (static_cast<zel_vma>(indx) << shift) | howto->type;
  Elf_Internal_Shdr *const rel_hdr = reldata->hdr;
  zel_byte *const erel = rel_hdr->contents + reldata->count * rel_hdr->sh_entsize;
  if (rel_hdr->sh_type == SHT_REL) {
    bed->s->swap_reloc_out(output_zel, irel, erel);
  } else {
    irel[0].r_addend = addend;
    bed->s->swap_reloca_out(output_zel, irel, erel);
  }
  ++reldata->count;
  return true;
}

// ---------------------------------------------------------------------------
// Link-order sections.

zel_vma elf_get_linked_section_vma(zel *ozel, const zel_link_order *p) {
  asection *const s = p->u.indirect.section;
  Elf_Internal_Shdr **const elf_shdrp = elf_elfsections(s->owner);
  const Elf_Internal_Shdr *const hdr = &elf_section_data(s)->this_hdr;
  if (hdr->sh_link == 0) {
    get_elf_backend_data(ozel)->link_order_error_handler(
        "%B: warning: sh_link not set for section `%A'", s->owner, s);
    return 0;
  }
  if (hdr->sh_link >= elf_numsections(s->owner) || elf_shdrp[hdr->sh_link] == nullptr) return 0;
  asection *const linked = elf_shdrp[hdr->sh_link]->zel_section;
  if (linked == nullptr || linked->output_section == nullptr) return 0;
  return linked->output_section->vma + linked->output_offset;
}

bool elf_fixup_link_order(zel *ozel, asection *o) {
  const int elfclass = get_elf_backend_data(ozel)->s->elfclass;
  std::vector<zel_link_order *> sections;
  asection *ordered = nullptr, *unordered = nullptr;
  // A relocation the link writes itself (a constructor table's entry in a
  // relocatable link) is unordered, and has no input section to name.
  bool unordered_without_section = false;
  for (zel_link_order *p = o->map_head.link_order; p != nullptr; p = p->next) {
    if (p->type == zel_section_reloc_link_order || p->type == zel_symbol_reloc_link_order) {
      unordered_without_section = true;
      continue;
    }
    if (p->type != zel_indirect_link_order) continue;
    asection *const s = p->u.indirect.section;
    zel *const sub = s->owner;
    if (sub->xvec->flavour != zel_target_elf_flavour || !is_elf(sub) ||
        get_elf_backend_data(sub)->s->elfclass != elfclass)
      continue;
    const Elf_Internal_Shdr *const hdr = &elf_section_data(s)->this_hdr;
    if ((hdr->sh_flags & SHF_LINK_ORDER) != 0 && hdr->sh_link != 0 &&
        hdr->sh_link < elf_numsections(sub)) {
      ordered = s;
      sections.push_back(p);
    } else {
      unordered = s;
    }
  }
  if (ordered == nullptr) return true;
  // The paddings stay where the layout put them as the sections move.
  if (!_zel_link_order_detach_padding(ozel, o)) return false;
  if (unordered != nullptr) {
    _zel_error_handler("%A has both ordered [`%A' in %B] and unordered [`%A' in %B] sections", o,
                       ordered, ordered->owner, unordered, unordered->owner);
    zel_set_error(zel_error_bad_value);
    return false;
  }
  if (unordered_without_section) {
    _zel_error_handler("%A has both ordered and unordered sections", o);
    zel_set_error(zel_error_bad_value);
    return false;
  }
  std::stable_sort(sections.begin(), sections.end(),
                   [ozel](const zel_link_order *a, const zel_link_order *b) {
                     return elf_get_linked_section_vma(ozel, a) <
                            elf_get_linked_section_vma(ozel, b);
                   });
  zel_vma offset = 0;
  for (zel_link_order *p : sections) {
    asection *const s = p->u.indirect.section;
    const zel_vma mask = (zel_vma{1} << s->alignment_power) - 1;
    offset = (offset + mask) & ~mask;
    s->output_offset = offset;
    p->offset = offset;
    offset += p->size;
  }
  return true;
}

// Dynamic relocations: relative ones first, then by symbol and offset.
struct sort_elt {
  Elf_Internal_Rela rela;
  elf_reloc_type_class type;
  zel_vma sym;
  zel_vma first_offset;
};

// Which form the dynamic relocations of `.rela.dyn` and `.rel.dyn` take
// when both have entries: an input whose size is a multiple of one entry
// size only proves that form.  Null, after the report, when the inputs are
// of an unknown size or prove both.
asection *choose_dynamic_relocs(zel *azel, asection *rela_dyn, asection *rel_dyn) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  const zel_size_type rela_size = bed->s->sizeof_rela, rel_size = bed->s->sizeof_rel;
  bool proves_rela = false, proves_rel = false;
  for (asection *const o : {rela_dyn, rel_dyn})
    for (zel_link_order *lo = o->map_head.link_order; lo != nullptr; lo = lo->next) {
      if (lo->type != zel_indirect_link_order) continue;
      const zel_size_type size = lo->u.indirect.section->size;
      const bool of_rela = size % rela_size == 0, of_rel = size % rel_size == 0;
      if (!of_rela && !of_rel) {
        _zel_error_handler("%B: Unable to sort relocs - they are of an unknown size", azel);
        zel_set_error(zel_error_invalid_operation);
        return nullptr;
      }
      proves_rela |= of_rela && !of_rel;
      proves_rel |= of_rel && !of_rela;
    }
  if (proves_rela && proves_rel) {
    _zel_error_handler("%B: Unable to sort relocs - they are in more than one size", azel);
    zel_set_error(zel_error_invalid_operation);
    return nullptr;
  }
  return proves_rel ? rel_dyn : rela_dyn;
}

std::size_t elf_link_sort_relocs(zel *azel, zel_link_info *info, asection **psec) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  asection *const rela_dyn = zel_get_section_by_name(azel, ".rela.dyn");
  asection *const rel_dyn = zel_get_section_by_name(azel, ".rel.dyn");
  const bool rela_used = rela_dyn != nullptr && rela_dyn->size != 0;
  const bool rel_used = rel_dyn != nullptr && rel_dyn->size != 0;
  asection *dynamic_relocs;
  if (rela_used && rel_used)
    dynamic_relocs = choose_dynamic_relocs(azel, rela_dyn, rel_dyn);
  else
    dynamic_relocs = rela_used ? rela_dyn : rel_used ? rel_dyn : nullptr;
  if (dynamic_relocs == nullptr) return 0;
  const bool rela = dynamic_relocs == rela_dyn;
  const zel_size_type ext_size = rela ? bed->s->sizeof_rela : bed->s->sizeof_rel;
  const auto swap_in = rela ? bed->s->swap_reloca_in : bed->s->swap_reloc_in;
  const auto swap_out = rela ? bed->s->swap_reloca_out : bed->s->swap_reloc_out;

  zel_size_type total = 0;
  for (zel_link_order *lo = dynamic_relocs->map_head.link_order; lo != nullptr; lo = lo->next) {
    if (lo->type != zel_indirect_link_order) return 0;
    asection *const s = lo->u.indirect.section;
    if (s->size % ext_size != 0) {
      _zel_error_handler("%B: Unable to sort relocs - they are of an unknown size", azel);
      zel_set_error(zel_error_invalid_operation);
      return 0;
    }
    total += s->size;
  }
  if (total != dynamic_relocs->size || total == 0) return 0;
  const std::size_t count = total / ext_size;
  std::vector<sort_elt> elts;
  try {
    elts.resize(count);
  } catch (...) {
    info->callbacks->warning(info, "Not enough memory to sort relocations", nullptr, azel,
                             nullptr, 0);
    return 0;
  }
  const unsigned int shift = bed->s->arch_size == 32 ? 8 : 32;
  for (zel_link_order *lo = dynamic_relocs->map_head.link_order; lo != nullptr; lo = lo->next) {
    asection *const s = lo->u.indirect.section;
    if (s->size == 0) continue;
    if (s->contents == nullptr) return 0;
    const std::size_t first = s->output_offset / ext_size;
    if (first > count || s->size / ext_size > count - first) return 0;
    for (zel_size_type off = 0; off + ext_size <= s->size; off += ext_size) {
      sort_elt &e = elts[first + off / ext_size];
      swap_in(azel, s->contents + off, &e.rela);
      e.type = bed->elf_backend_reloc_type_class(info, s, &e.rela);
      e.sym = e.rela.r_info >> shift;
    }
  }
  std::stable_sort(elts.begin(), elts.end(), [](const sort_elt &a, const sort_elt &b) {
    const bool ra = a.type == reloc_class_relative, rb = b.type == reloc_class_relative;
    if (ra != rb) return ra;
    if (a.sym != b.sym) return a.sym < b.sym;
    return a.rela.r_offset < b.rela.r_offset;
  });
  std::size_t ret = 0;
  while (ret < count && elts[ret].type == reloc_class_relative) ++ret;
  for (std::size_t i = ret; i < count;) {
    std::size_t j = i;
    while (j < count && elts[j].sym == elts[i].sym) elts[j++].first_offset = elts[i].rela.r_offset;
    i = j;
  }
  std::stable_sort(elts.begin() + static_cast<std::ptrdiff_t>(ret), elts.end(),
                   [](const sort_elt &a, const sort_elt &b) {
                     if (a.type != b.type) return a.type < b.type;
                     if (a.first_offset != b.first_offset) return a.first_offset < b.first_offset;
                     return a.rela.r_offset < b.rela.r_offset;
                   });

  // PLT relocations sharing the section go last, where the sort put them,
  // when they are exactly its trailing entries of the PLT class.
  asection *const relplt = elf_hash_table(info)->srelplt;
  if (relplt != nullptr && relplt->output_section == dynamic_relocs && relplt->size != 0) {
    std::size_t plt_entries = 0;
    while (plt_entries < count - ret && elts[count - 1 - plt_entries].type == reloc_class_plt)
      ++plt_entries;
    if (plt_entries * ext_size == relplt->size) {
      zel_link_order **tail = &dynamic_relocs->map_head.link_order;
      zel_link_order *moved = nullptr;
      for (zel_link_order **pp = tail; *pp != nullptr;) {
        if ((*pp)->u.indirect.section == relplt) {
          moved = *pp;
          *pp = moved->next;
        } else {
          pp = &(*pp)->next;
        }
        tail = pp;
      }
      if (moved != nullptr) {
        moved->next = nullptr;
        *tail = moved;
        dynamic_relocs->map_tail.link_order = moved;
      }
    }
  }

  std::size_t at = 0;
  for (zel_link_order *lo = dynamic_relocs->map_head.link_order; lo != nullptr; lo = lo->next) {
    asection *const s = lo->u.indirect.section;
    s->output_offset = at * ext_size;
    lo->offset = s->output_offset;
    for (zel_size_type off = 0; off + ext_size <= s->size; off += ext_size)
      swap_out(azel, &elts[at++].rela, s->contents + off);
  }
  *psec = dynamic_relocs;
  return ret;
}

// ---------------------------------------------------------------------------
// `.dynamic` values that the final link knows.

bool rewrite_dynamic(zel *azel, zel_link_info *info, zel *dynobj, std::size_t relativecount,
                     asection *reldyn) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  asection *const o = zel_get_linker_section(dynobj, ".dynamic");
  ZEL_ASSERT(o != nullptr);
  if (o == nullptr || o->contents == nullptr) return o != nullptr;
  const std::size_t dynsize = bed->s->sizeof_dyn;
  zel_byte *const end = o->contents + o->size;
  for (zel_byte *dyncon = o->contents; dyncon < end; dyncon += dynsize) {
    Elf_Internal_Dyn dyn;
    bed->s->swap_dyn_in(dynobj, dyncon, &dyn);
    const char *name = nullptr;
    bool find_size = false, find_addr = false;
    switch (dyn.d_tag) {
      case DT_NULL:
        if (relativecount > 0 && dyncon + dynsize < end) {
          dyn.d_tag = reldyn != nullptr && elf_section_data(reldyn)->this_hdr.sh_type == SHT_REL
                          ? DT_RELCOUNT
                          : DT_RELACOUNT;
          dyn.d_un.d_val = relativecount;
          relativecount = 0;
          break;
        }
        continue;
      case DT_INIT:
      case DT_FINI: {
        const char *const fn = dyn.d_tag == DT_INIT ? info->init_function : info->fini_function;
        if (fn == nullptr) continue;
        zel_link_hash_entry *const h =
            zel_link_hash_lookup(info->hash, fn, false, false, true);
        if (h == nullptr ||
            (h->type != zel_link_hash_defined && h->type != zel_link_hash_defweak))
          continue;
        dyn.d_un.d_val = h->u.def.value;
        asection *const s = h->u.def.section;
        if (s->output_section == nullptr)
          dyn.d_un.d_val = 0;
        else
          dyn.d_un.d_val += s->output_section->vma + s->output_offset;
        break;
      }
      case DT_PREINIT_ARRAYSZ: name = ".preinit_array"; find_size = true; break;
      case DT_INIT_ARRAYSZ: name = ".init_array"; find_size = true; break;
      case DT_FINI_ARRAYSZ: name = ".fini_array"; find_size = true; break;
      case DT_PREINIT_ARRAY: name = ".preinit_array"; find_addr = true; break;
      case DT_INIT_ARRAY: name = ".init_array"; find_addr = true; break;
      case DT_FINI_ARRAY: name = ".fini_array"; find_addr = true; break;
      case DT_HASH: name = ".hash"; break;
      case DT_GNU_HASH: name = ".gnu.hash"; break;
      case DT_STRTAB: name = ".dynstr"; break;
      case DT_SYMTAB: name = ".dynsym"; break;
      case DT_VERSYM: name = ".gnu.version"; break;
      case DT_VERDEF: name = ".gnu.version_d"; break;
      case DT_VERNEED: name = ".gnu.version_r"; break;
      case DT_RELSZ:
      case DT_RELASZ:
      case DT_REL:
      case DT_RELA: {
        const unsigned int type = dyn.d_tag == DT_REL || dyn.d_tag == DT_RELSZ ? SHT_REL : SHT_RELA;
        const bool size = dyn.d_tag == DT_RELSZ || dyn.d_tag == DT_RELASZ;
        dyn.d_un.d_val = 0;
        for (asection *s = azel->sections; s != nullptr; s = s->next) {
          const Elf_Internal_Shdr *const hdr = &elf_section_data(s)->this_hdr;
          if (hdr->sh_type != type || (hdr->sh_flags & SHF_ALLOC) == 0) continue;
          if (size)
            dyn.d_un.d_val += hdr->sh_size;
          else if (dyn.d_un.d_val == 0 || hdr->sh_addr < dyn.d_un.d_val)
            dyn.d_un.d_val = hdr->sh_addr;
        }
        break;
      }
      default:
        continue;
    }
    if (find_size || find_addr) {
      asection *const s = zel_get_section_by_name(azel, name);
      if (s == nullptr) {
        _zel_error_handler("could not find section %s", name);
        zel_set_error(zel_error_invalid_operation);
        return false;
      }
      if (find_size) {
        if (s->size == 0) _zel_error_handler("warning: %s section has zero size", name);
        dyn.d_un.d_val = s->size;
      } else {
        dyn.d_un.d_val = s->vma;
      }
    } else if (name != nullptr) {
      asection *const s = zel_get_linker_section(dynobj, name);
      if (s == nullptr || s->output_section == nullptr) {
        _zel_error_handler("could not find section %s", name);
        zel_set_error(zel_error_invalid_operation);
        return false;
      }
      if (elf_section_data(s->output_section)->this_hdr.sh_type == SHT_NOTE) {
        _zel_error_handler("warning: section '%s' is being made into a note", name);
        zel_set_error(zel_error_nonrepresentable_section);
        return false;
      }
      dyn.d_un.d_val = s->output_section->vma + s->output_offset;
    }
    bed->s->swap_dyn_out(dynobj, &dyn, dyncon);
  }
  return true;
}

const char *elfclass_name(int c) {
  switch (c) {
    case ELFCLASSNONE: return "ELFCLASSNONE";
    case ELFCLASS32: return "ELFCLASS32";
    case ELFCLASS64: return "ELFCLASS64";
    default: zel_abort();
  }
}

}  // namespace

zel_vma ext32l_r_offset(const void *p) { return zel_getl32(p); }
zel_vma ext32b_r_offset(const void *p) { return zel_getb32(p); }
zel_vma ext64l_r_offset(const void *p) { return zel_getl64(p); }
zel_vma ext64b_r_offset(const void *p) { return zel_getb64(p); }

bool _zel_elf_link_sec_merge_syms(elf_link_hash_entry *h, void *data) {
  if (!elf_link_is_defined(h)) return true;
  asection *sec = h->root.u.def.section;
  if ((sec->flags & MERGE) == 0 || sec->sec_info_type != SEC_INFO_TYPE_MERGE) return true;
  zel *const output = static_cast<zel *>(data);
  h->root.u.def.value = _zel_merged_section_offset(output, &h->root.u.def.section,
                                                   elf_section_data(sec)->sec_info,
                                                   h->root.u.def.value);
  return true;
}

namespace {

// `_zel_elf_link_sec_merge_syms` given the link table's entries straight
// from the table's walk, without the two wrappers of the link walks: a
// warning entry stands for the entry it wraps, as in those walks.
bool sec_merge_one(zel_hash_entry *bh, void *data) {
  auto *h = reinterpret_cast<zel_link_hash_entry *>(bh);
  if (h->type == zel_link_hash_warning) h = h->u.i.link;
  return _zel_elf_link_sec_merge_syms(elf_link_entry(h), data);
}

}  // namespace

// The globals' pass over the entries the locals' pass noted.  Each entry
// (every line of it: the output reads fields from all), its name and the
// section it is defined in (the lines of its place in the output) are
// asked for a few entries ahead: they lie scattered over memory and each
// costs a miss otherwise.
void output_globals(const std::vector<zel_hash_entry *> &globals, elf_outext_info *eoinfo) {
  constexpr std::size_t entry_ahead = 16, name_ahead = 12, section_ahead = 8;
  const std::size_t n = globals.size();
  const unsigned int entry_size = elf_hash_table(eoinfo->flinfo->info)->root.table.entsize;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + entry_ahead < n) {
      const char *const ahead = reinterpret_cast<const char *>(globals[i + entry_ahead]);
      for (unsigned int off = 0; off < entry_size; off += 64) __builtin_prefetch(ahead + off);
    }
    if (i + name_ahead < n) __builtin_prefetch(globals[i + name_ahead]->string);
    if (i + section_ahead < n) {
      const auto *const ahead =
          reinterpret_cast<const elf_link_hash_entry *>(globals[i + section_ahead]);
      if (elf_link_is_defined(ahead)) {
        const asection *const sec = ahead->root.u.def.section;
        __builtin_prefetch(&sec->flags);
        __builtin_prefetch(&sec->owner);
      }
    }
    if (!elf_link_output_extsym(globals[i], eoinfo)) return;
  }
}

bool check_dynsym(zel *azel, Elf_Internal_Sym *sym) {
  // Indices from the reserved range up through the extended form do not fit
  // `.dynsym`'s 16-bit field.
  if (sym->st_shndx >= (SHN_LORESERVE & 0xffff) && sym->st_shndx < SHN_LORESERVE) {
    _zel_error_handler("%B: Too many sections: %d (>= %d)", azel, elf_numsections(azel),
                       SHN_LORESERVE & 0xffff);
    zel_set_error(zel_error_nonrepresentable_section);
    return false;
  }
  return true;
}

bool zel_elf_final_link(zel *azel, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  if (zel_link_pic(info)) azel->flags |= DYNAMIC;
  const bool dynamic = htab->dynamic_sections_created;
  zel *const dynobj = htab->dynobj;
  const bool emit_relocs = zel_link_relocatable(info) || info->emitrelocations;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  elf_obj_tdata *const t = elf_tdata(azel);

  elf_final_link_info flinfo{};
  flinfo.info = info;
  flinfo.output_zel = azel;
  // Nearly every global's name goes to the string table unless symbols
  // are stripped or collected: sized for them at once.  The globals' names
  // are appended (each entry's name is its own); the table looks up only
  // the locals'.
  const bool all_globals =
      (info->rovaz == rovaz_none || info->rovaz == rovaz_debugger) && !info->gc_sections;
  // Its entries, one for each name (130,000 on a link of 600 objects), are
  // first written here: they come from the output's record pool.
  flinfo.symstrtab = _zel_elf_strtab_init(0, all_globals ? htab->root.table.count : 0, azel);
  if (flinfo.symstrtab == nullptr) return false;
  if (dynamic) {
    flinfo.hash_sec = zel_get_linker_section(dynobj, ".hash");
    flinfo.symver_sec = zel_get_linker_section(dynobj, ".gnu.version");
  }

  auto fail = [&]() {
    elf_final_link_free(azel, &flinfo);
    return false;
  };

  // Object attributes are merged into one section made here.
  asection *attr_section = nullptr;
  zel_size_type attr_size = 0;
  {
    const char *const std_attrs = bed->obj_attrs_section != nullptr ? bed->obj_attrs_section
                                                                    : ".gnu.attributes";
    for (asection *o = azel->sections; o != nullptr; o = o->next) {
      if (std::strcmp(o->name, std_attrs) != 0 && std::strcmp(o->name, ".gnu.attributes") != 0)
        continue;
      for (zel_link_order *p = o->map_head.link_order; p != nullptr; p = p->next)
        if (p->type == zel_indirect_link_order) p->u.indirect.section->flags &= ~CONTENTS;
      attr_size = zel_elf_obj_attr_size(azel);
      if (attr_size != 0) {
        o->size = attr_size;
        o->map_head.link_order = nullptr;
        attr_section = o;
      } else {
        o->flags |= EXCLUDE;
      }
    }
  }

  // Count relocations and find the largest buffers one input needs.
  std::size_t max_contents_size = 0, max_external_reloc_size = 0, max_internal_reloc_count = 0;
  std::size_t max_sym_count = 0, max_sym_shndx_count = 0;
  bool merged = false;
  // Whether any input section is to be ordered as the one it links to
  // says: only then are the output sections' link orders sorted.
  bool link_ordered = false;
  // The size of the input last asked, for the sections that follow it.
  zel *sized = nullptr;
  zel_size_type sized_file_size = 0;
  for (asection *o = azel->sections; o != nullptr; o = o->next) {
    zel_elf_section_data *const esdo = elf_section_data(o);
    o->reloc_count = 0;
    for (zel_link_order *p = o->map_head.link_order; p != nullptr; p = p->next) {
      unsigned int reloc_count = 0;
      unsigned int additional_reloc_count = 0;
      if (p->type == zel_section_reloc_link_order || p->type == zel_symbol_reloc_link_order) {
        reloc_count = 1;
      } else if (p->type == zel_indirect_link_order) {
        asection *const sec = p->u.indirect.section;
        sec->linker_mark = 1;
        if (esdo->this_hdr.sh_type != SHT_REL && esdo->this_hdr.sh_type != SHT_RELA) {
          if (emit_relocs) {
            reloc_count = sec->reloc_count;
            if (bed->elf_backend_count_additional_relocs != nullptr)
              additional_reloc_count = bed->elf_backend_count_additional_relocs(sec);
            reloc_count += additional_reloc_count;
          } else if (bed->elf_backend_count_relocs != nullptr) {
            reloc_count = bed->elf_backend_count_relocs(info, sec);
          }
        }
        zel *const sub = sec->owner;
        if (sub->xvec->flavour == zel_target_elf_flavour && is_elf(sub) &&
            (elf_section_data(sec)->this_hdr.sh_flags & SHF_LINK_ORDER) != 0)
          link_ordered = true;
        if (sub->xvec->flavour == zel_target_elf_flavour && is_elf(sub) &&
            (sub->flags & DYNAMIC) == 0) {
          Elf_Internal_Shdr *const symtab_hdr = &elf_tdata(sub)->symtab_hdr;
          std::size_t sym_count = elf_tdata(sub)->bad_symtab
                                      ? (symtab_hdr->sh_entsize != 0
                                             ? symtab_hdr->sh_size / symtab_hdr->sh_entsize
                                             : 0)
                                      : symtab_hdr->sh_info;
          if (sym_count > max_sym_count) max_sym_count = sym_count;
          if (sym_count > max_sym_shndx_count && elf_symtab_shndx_list(sub) != nullptr)
            max_sym_shndx_count = sym_count;
          if ((sec->flags & RELOC) != 0) {
            zel_elf_section_data *const esdi = elf_section_data(sec);
            // Relocations the file cannot hold size no buffer: reading
            // them fails later with the truncation error.
            std::size_t ext_size = 0;
            bool in_file = true;
            for (const Elf_Internal_Shdr *hdr : {esdi->rel.hdr, esdi->rela.hdr})
              if (hdr != nullptr) {
                if (sub != sized) {
                  sized = sub;
                  sized_file_size = _zel_elf_file_size(sub);
                }
                in_file = in_file && zel_range_fits(hdr->sh_offset, hdr->sh_size, sized_file_size);
                ext_size += hdr->sh_size;
              }
            if (in_file && ext_size > max_external_reloc_size) max_external_reloc_size = ext_size;
            if (in_file && sec->reloc_count > max_internal_reloc_count)
              max_internal_reloc_count = sec->reloc_count;
          }
        }
        const std::size_t size = std::max<std::size_t>(sec->size, sec->rawsize);
        if (size > max_contents_size) max_contents_size = size;
        if ((sec->flags & MERGE) != 0) merged = true;
        if (emit_relocs && sub->xvec->flavour == zel_target_elf_flavour && is_elf(sub) &&
            (sub->flags & DYNAMIC) == 0) {
          zel_elf_section_data *const esdi = elf_section_data(sec);
          if (esdi->rel.hdr != nullptr && esdi->rel.hdr->sh_entsize != 0)
            esdo->rel.count += static_cast<unsigned int>(
                esdi->rel.hdr->sh_size / esdi->rel.hdr->sh_entsize + additional_reloc_count);
          if (esdi->rela.hdr != nullptr && esdi->rela.hdr->sh_entsize != 0)
            esdo->rela.count += static_cast<unsigned int>(
                esdi->rela.hdr->sh_size / esdi->rela.hdr->sh_entsize + additional_reloc_count);
        }
        reloc_count = 0;
      }
      if (p->type != zel_indirect_link_order) {
        if (o->use_rela_p)
          esdo->rela.count += reloc_count;
        else
          esdo->rel.count += reloc_count;
      }
      o->reloc_count += reloc_count;
    }
    o->reloc_count = esdo->rel.count + esdo->rela.count;
    if (o->reloc_count > 0)
      o->flags |= RELOC;
    else
      o->flags &= ~RELOC;
    if ((o->flags & ALLOC) == 0 && !o->user_set_vma) o->vma = 0;
  }

  if (!zel_link_relocatable(info) && merged)
    zel_hash_traverse_unordered(&htab->root.table, sec_merge_one, azel);

  const bool want_symtab = info->rovaz != rovaz_all || emit_relocs;
  azel->symcount = want_symtab ? 1 : 0;
  ZEL_ASSERT(!azel->output_has_begun);
  if (!_zel_elf_compute_section_file_positions(azel, info)) return fail();

  for (asection *o = azel->sections; o != nullptr; o = o->next) {
    zel_elf_section_data *const esdo = elf_section_data(o);
    if ((o->flags & RELOC) != 0) {
      if (esdo->rel.hdr != nullptr && !size_reloc_section(azel, &esdo->rel)) return fail();
      if (esdo->rela.hdr != nullptr && !size_reloc_section(azel, &esdo->rela)) return fail();
      esdo->rel.count = 0;
      esdo->rela.count = 0;
    }
    if (esdo->this_hdr.sh_offset == -1) {
      // Compressed after the link: kept in memory until then.
      if ((o->flags & ELF_COMPRESS) == 0 || o->contents != nullptr) zel_abort();
      esdo->this_hdr.contents = static_cast<zel_byte *>(zel_zalloc(azel, esdo->this_hdr.sh_size));
      if (esdo->this_hdr.contents == nullptr && esdo->this_hdr.sh_size != 0) return fail();
    }
  }

  azel->symcount = 0;
  Elf_Internal_Shdr *const symtab_hdr = &t->symtab_hdr;
  symtab_hdr->sh_type = SHT_SYMTAB;
  symtab_hdr->sh_entsize = bed->s->sizeof_sym;
  symtab_hdr->sh_addralign = zel_vma{1} << bed->s->log_file_align;
  symtab_hdr->sh_size = 0;

  htab->strtabsize = std::max<std::size_t>(max_sym_count, 20);
  htab->strtabcount = 0;
  htab->strtab = std::malloc(htab->strtabsize * bed->s->sizeof_sym);
  if (htab->strtab == nullptr) {
    zel_set_error(zel_error_no_memory);
    return fail();
  }
  // Each queued symbol's extended index, when the output needs them; zero
  // for the symbols that have none.
  if (elf_numsections(azel) > ELF_SHNDX_SECTIONS) {
    flinfo.symshndxbuf = static_cast<Elf_External_Sym_Shndx *>(
        std::calloc(htab->strtabsize, sizeof(Elf_External_Sym_Shndx)));
    if (flinfo.symshndxbuf == nullptr) {
      zel_set_error(zel_error_no_memory);
      return fail();
    }
  }

  if (want_symtab) {
    file_ptr off = t->o->next_file_pos;
    off = _zel_elf_assign_file_position_for_section(symtab_hdr, off, true);
    t->o->next_file_pos = off;

    Elf_Internal_Sym elfsym{};
    elfsym.st_shndx = SHN_UNDEF;
    if (elf_link_output_symstrtab(&flinfo, nullptr, &elfsym, zel_und_section_ptr, nullptr) != 1)
      return fail();
    elfsym.st_info = ELF_ST_INFO(STB_LOCAL, STT_SECTION);
    for (unsigned int i = 1; i < elf_numsections(azel); ++i) {
      asection *const o = zel_section_from_elf_index(azel, i);
      if (o == nullptr) continue;
      o->target_index = static_cast<int>(zel_get_symcount(azel));
      elfsym.st_shndx = i;
      elfsym.st_value = zel_link_relocatable(info) ? 0 : o->vma;
      if (elf_link_output_symstrtab(&flinfo, nullptr, &elfsym, o, nullptr) != 1) return fail();
    }
  }

  // Buffers for the largest input.
  auto alloc = [&](std::size_t n) -> void * {
    if (n == 0) return nullptr;
    void *const p = std::malloc(n);
    if (p == nullptr) zel_set_error(zel_error_no_memory);
    return p;
  };
  const std::size_t nsyms = std::max<std::size_t>(max_sym_count, 20);
  flinfo.contents = static_cast<zel_byte *>(alloc(max_contents_size));
  flinfo.external_relocs = alloc(max_external_reloc_size);
  flinfo.internal_relocs = static_cast<Elf_Internal_Rela *>(
      alloc(max_internal_reloc_count * bed->s->int_rels_per_ext_rel * sizeof(Elf_Internal_Rela)));
  flinfo.external_syms = static_cast<zel_byte *>(alloc(nsyms * bed->s->sizeof_sym));
  flinfo.internal_syms = static_cast<Elf_Internal_Sym *>(alloc(nsyms * sizeof(Elf_Internal_Sym)));
  flinfo.indices = static_cast<long *>(alloc(nsyms * sizeof(long)));
  flinfo.sections = static_cast<asection **>(alloc(nsyms * sizeof(asection *)));
  if (max_sym_shndx_count != 0)
    flinfo.locsym_shndx = static_cast<Elf_External_Sym_Shndx *>(
        alloc(max_sym_shndx_count * sizeof(Elf_External_Sym_Shndx)));
  if ((max_contents_size != 0 && flinfo.contents == nullptr) ||
      (max_external_reloc_size != 0 && flinfo.external_relocs == nullptr) ||
      (max_internal_reloc_count != 0 && flinfo.internal_relocs == nullptr) ||
      flinfo.external_syms == nullptr || flinfo.internal_syms == nullptr ||
      flinfo.indices == nullptr || flinfo.sections == nullptr ||
      (max_sym_shndx_count != 0 && flinfo.locsym_shndx == nullptr))
    return fail();

  // The TLS segment's size.
  if (htab->tls_sec != nullptr) {
    zel_vma end = 0;
    asection *sec = htab->tls_sec;
    for (; sec != nullptr && (sec->flags & THREAD_LOCAL) != 0; sec = sec->next) {
      zel_size_type size = sec->size;
      if (size == 0 && (sec->flags & CONTENTS) == 0) {
        zel_link_order *o = sec->map_tail.link_order;
        if (o != nullptr) size = o->offset + o->size;
      }
      end = sec->vma + size;
    }
    zel_vma base = htab->tls_sec->vma;
    if (bed->static_tls_alignment == 1) {
      const zel_vma align = zel_vma{1} << htab->tls_sec->alignment_power;
      end = (end + align - 1) & ~(align - 1);
    }
    htab->tls_size = end - base;
  }

  for (asection *o = link_ordered ? azel->sections : nullptr; o != nullptr; o = o->next)
    if (o->map_head.link_order != nullptr && !elf_fixup_link_order(azel, o)) {
      elf_final_link_free(azel, &flinfo);
      return false;
    }
  if (!_zel_elf_fixup_eh_frame_hdr(info)) {
    elf_final_link_free(azel, &flinfo);
    return false;
  }

  // Relocate every input into its output sections.
  for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next) sub->output_has_begun = 0;
  elf_link_begin_output_writes(&flinfo);
  const unsigned int octets = zel_octets_per_byte(azel);
  for (asection *o = azel->sections; o != nullptr; o = o->next) {
    for (zel_link_order *p = o->map_head.link_order; p != nullptr; p = p->next) {
      if (p->type == zel_indirect_link_order) {
        if (p->pad_size != 0 &&
            !elf_link_put_output(&flinfo, o, nullptr, p->u.indirect.pad_fill,
                                 static_cast<file_ptr>((p->offset - p->pad_size) * octets),
                                 p->pad_size) &&
            !_zel_link_order_padding(azel, info, o, p))
          return fail();
        zel *const sub = p->u.indirect.section->owner;
        if (sub->xvec->flavour == zel_target_elf_flavour && is_elf(sub) &&
            get_elf_backend_data(sub)->s->elfclass == bed->s->elfclass) {
          if (!sub->output_has_begun) {
            if (!elf_link_input_zel(&flinfo, sub)) return fail();
            sub->output_has_begun = 1;
          }
          continue;
        }
      } else if (p->type == zel_section_reloc_link_order ||
                 p->type == zel_symbol_reloc_link_order) {
        if (!elf_reloc_link_order(azel, info, o, p)) return fail();
        continue;
      } else if (p->type == zel_data_link_order && p->size >= ELF_LINK_HOLE_SIZE &&
                 p->u.data.size == 1 && p->u.data.contents[0] == 0 &&
                 elf_link_put_output(&flinfo, o, nullptr, 0,
                                     static_cast<file_ptr>(p->offset * octets), p->size)) {
        continue;
      }
      if (!_zel_default_link_order(azel, info, o, p)) {
        if (p->type == zel_indirect_link_order) {
          zel *const sub = p->u.indirect.section->owner;
          if (sub->xvec->flavour == zel_target_elf_flavour && is_elf(sub)) {
            zel_set_error(zel_error_wrong_format);
            _zel_error_handler("%B: file class %s incompatible with %s", sub,
                               elfclass_name(get_elf_backend_data(sub)->s->elfclass),
                               elfclass_name(bed->s->elfclass));
          }
        }
        return fail();
      }
    }
  }

  if (!info->reduce_memory_overheads) {
    for (zel *sub = info->input_zels; sub != nullptr; sub = sub->link.next)
      if (is_elf(sub) && elf_tdata(sub)->symbuf != nullptr) {
        std::free(elf_tdata(sub)->symbuf);
        elf_tdata(sub)->symbuf = nullptr;
      }
  }

  // Globals that end up local, then the back end's locals.
  // The pass over the locals notes the globals, so the second pass walks a
  // dense list it can fetch ahead in instead of the scattered buckets.
  std::vector<zel_hash_entry *> globals;
  globals.reserve(htab->root.table.count);
  const unsigned long entries_before = htab->root.table.count;
  elf_outext_info eoinfo{false, true, false, &flinfo, &globals};
  // After the collector, most globals are hidden and dropped with their
  // sections, and the pass does nothing for them: the table is read in
  // the order its entries lie in memory to find the others, and only their
  // buckets are walked in the table's order.
  if (info->gc_sections)
    zel_hash_traverse_selected(&htab->root.table, elf_link_output_needs_order,
                               elf_link_note_or_output_local, &eoinfo);
  else
    zel_hash_traverse(&htab->root.table, elf_link_note_or_output_local, &eoinfo);
  if (eoinfo.failed) return fail();
  if (bed->elf_backend_output_arch_local_syms != nullptr && want_symtab) {
    auto out = [](void *finfo, const char *name, Elf_Internal_Sym *sym, asection *sec,
                  elf_link_hash_entry *h) {
      return elf_link_output_symstrtab(static_cast<elf_final_link_info *>(finfo), name, sym, sec,
                                       h);
    };
    if (!bed->elf_backend_output_arch_local_syms(azel, info, &flinfo, out)) return fail();
  }
  symtab_hdr->sh_info = zel_get_symcount(azel);

  if (dynamic && htab->dynsym != nullptr && !zel_discarded_section(htab->dynsym) &&
      htab->dynsym->output_section != nullptr) {
    asection *const dynsym = htab->dynsym;
    zel_size_type last_local = 0;
    if (zel_link_pic(info) || htab->is_relocatable_executable) {
      for (asection *s = azel->sections; s != nullptr; s = s->next) {
        const long dynindx = elf_section_data(s)->dynindx;
        if (dynindx <= 0) continue;
        Elf_Internal_Sym sym{};
        sym.st_info = ELF_ST_INFO(STB_LOCAL, STT_SECTION);
        sym.st_value = s->vma;
        sym.st_shndx = elf_output_section_index(s);
        if (sym.st_shndx == 0 || !check_dynsym(azel, &sym)) return fail();
        bed->s->swap_symbol_out(azel, &sym, dynsym->contents + dynindx * bed->s->sizeof_sym,
                                nullptr);
        if (static_cast<zel_size_type>(dynindx) > last_local) last_local = dynindx;
      }
    }
    for (elf_link_local_dynamic_entry *e = htab->dynlocal; e != nullptr; e = e->next) {
      Elf_Internal_Sym sym = e->isym;
      sym.st_other &= ~3u;
      asection *const s = zel_section_from_elf_index(e->input_zel, e->isym.st_shndx);
      if (s != nullptr && s->output_section != nullptr) {
        sym.st_shndx = elf_output_section_index(s->output_section);
        if (sym.st_shndx == 0 || !check_dynsym(azel, &sym)) return fail();
        sym.st_value += s->output_section->vma + s->output_offset;
      }
      if (static_cast<zel_size_type>(e->dynindx) > last_local) last_local = e->dynindx;
      bed->s->swap_symbol_out(azel, &sym, dynsym->contents + e->dynindx * bed->s->sizeof_sym,
                              nullptr);
    }
    elf_section_data(dynsym->output_section)->this_hdr.sh_info =
        static_cast<unsigned int>(last_local + 1);
  }

  eoinfo.failed = false;
  eoinfo.localsyms = false;
  eoinfo.later = nullptr;
  // The queue takes the globals in one growth rather than by doublings
  // (each a copy of what it holds); the back end's few symbols after them
  // may still grow it.
  if (want_symtab && !elf_link_grow_symbol_queue(&flinfo, htab->strtabcount + globals.size()))
    return fail();
  if (htab->root.table.count == entries_before)
    output_globals(globals, &eoinfo);
  else  // Entries added since: only a walk of the table sees them in place.
    zel_hash_traverse(&htab->root.table, elf_link_output_extsym, &eoinfo);
  if (eoinfo.failed) return fail();
  if (bed->elf_backend_output_arch_syms != nullptr && want_symtab) {
    auto out = [](void *finfo, const char *name, Elf_Internal_Sym *sym, asection *sec,
                  elf_link_hash_entry *h) {
      return elf_link_output_symstrtab(static_cast<elf_final_link_info *>(finfo), name, sym, sec,
                                       h);
    };
    if (!bed->elf_backend_output_arch_syms(azel, info, &flinfo, out)) return fail();
  }

  _zel_elf_strtab_finalize(flinfo.symstrtab);
  if (!elf_link_swap_symbols_out(&flinfo)) return fail();

  if (zel_get_symcount(azel) != 0) {
    file_ptr off = static_cast<file_ptr>(symtab_hdr->sh_offset + symtab_hdr->sh_size);
    if (elf_section_list *const shndx = elf_symtab_shndx_list(azel);
        shndx != nullptr && shndx->hdr.sh_name != 0) {
      Elf_Internal_Shdr *const h = &shndx->hdr;
      h->sh_type = SHT_SYMTAB_SHNDX;
      h->sh_entsize = 4;
      h->sh_addralign = 4;
      h->sh_size = zel_vma{zel_get_symcount(azel)} * 4;
      off = _zel_elf_assign_file_position_for_section(h, off, true);
      if (flinfo.symshndxbuf != nullptr &&
          (zel_seek(azel, static_cast<file_ptr>(h->sh_offset), SEEK_SET) != 0 ||
           zel_bwrite(flinfo.symshndxbuf, h->sh_size, azel) != h->sh_size))
        return fail();
    }
    Elf_Internal_Shdr *const strtab_hdr = &t->strtab_hdr;
    strtab_hdr->sh_type = SHT_STRTAB;
    strtab_hdr->sh_flags = bed->elf_strtab_flags;
    strtab_hdr->sh_addr = 0;
    strtab_hdr->sh_size = _zel_elf_strtab_size(flinfo.symstrtab);
    strtab_hdr->sh_entsize = 0;
    strtab_hdr->sh_link = 0;
    strtab_hdr->sh_info = 0;
    strtab_hdr->sh_addralign = 1;
    off = _zel_elf_assign_file_position_for_section(strtab_hdr, off, true);
    t->o->next_file_pos = off;
    if (zel_seek(azel, static_cast<file_ptr>(strtab_hdr->sh_offset), SEEK_SET) != 0 ||
        !_zel_elf_strtab_emit(azel, flinfo.symstrtab))
      return fail();
  }

  for (asection *o = azel->sections; o != nullptr; o = o->next) {
    if ((o->flags & RELOC) == 0) continue;
    zel_elf_section_data *const esdo = elf_section_data(o);
    const bool sort = bed->sort_relocs_p == nullptr || bed->sort_relocs_p(o);
    if (esdo->rel.hdr != nullptr && !elf_link_adjust_relocs(azel, &esdo->rel, sort)) return fail();
    if (esdo->rela.hdr != nullptr && !elf_link_adjust_relocs(azel, &esdo->rela, sort))
      return fail();
    o->reloc_count = 0;
  }

  if (dynobj != nullptr) {
    if (dynamic) {
      std::size_t relativecount = 0;
      asection *reldyn = nullptr;
      if (info->combreloc) relativecount = elf_link_sort_relocs(azel, info, &reldyn);
      if (!rewrite_dynamic(azel, info, dynobj, relativecount, reldyn)) return fail();
    }
    if (bed->elf_backend_finish_dynamic_sections != nullptr &&
        !bed->elf_backend_finish_dynamic_sections(azel, info))
      return fail();

    if ((info->warn_shared_textrel && zel_link_pic(info)) || info->error_textrel) {
      asection *const o = zel_get_linker_section(dynobj, ".dynamic");
      if (o != nullptr && o->contents != nullptr) {
        for (zel_byte *p = o->contents; p + bed->s->sizeof_dyn <= o->contents + o->size;
             p += bed->s->sizeof_dyn) {
          Elf_Internal_Dyn dyn;
          bed->s->swap_dyn_in(dynobj, p, &dyn);
          if (dyn.d_tag == DT_TEXTREL) {
            info->callbacks->einfo(info->error_textrel
                                       ? "%P%X: read-only segment has dynamic relocations.\n"
                                       : "%P: warning: creating a DT_TEXTREL in a shared object.\n");
            break;
          }
        }
      }
    }

    asection *const stabstr = htab->stab_info != nullptr ? htab->stab_info->stabstr : nullptr;
    for (asection *o = dynobj->sections; o != nullptr; o = o->next) {
      if ((o->flags & CONTENTS) == 0 || o->size == 0 || o->output_section == nullptr ||
          zel_is_abs_section(o->output_section) || (o->flags & LINKER_CREATED) == 0 ||
          o == stabstr || (t->o != nullptr && o == t->o->eh_frame_hdr))
        continue;
      if ((o->flags & EXCLUDE) != 0) continue;
      if (std::strcmp(o->name, ".dynstr") == 0) {
        if (htab->dynstr == nullptr) continue;
        const file_ptr off = static_cast<file_ptr>(elf_section_data(o->output_section)->this_hdr.sh_offset);
        if (zel_seek(azel, off, SEEK_SET) != 0 || !_zel_elf_strtab_emit(azel, htab->dynstr))
          return fail();
      } else if (o->contents != nullptr) {
        if (!zel_set_section_contents(azel, o->output_section, o->contents,
                                      static_cast<file_ptr>(o->output_offset * zel_octets_per_byte(azel)),
                                      o->size))
          return fail();
      }
    }
  }

  if (zel_link_relocatable(info)) {
    bool failed = false;
    for (asection *o = azel->sections; o != nullptr; o = o->next) {
      zel_elf_section_data *const d = elf_section_data(o);
      if (d != nullptr && d->group_signature != nullptr && d->this_hdr.sh_info == 0 &&
          d->group_signature->indx > 0)
        d->this_hdr.sh_info = static_cast<unsigned int>(d->group_signature->indx);
      zel_elf_set_group_contents(azel, o, &failed);
    }
    if (failed) return fail();
  }
  if (htab->stab_info != nullptr && !_zel_write_stab_strings(azel, htab->stab_info)) return fail();
  if (!_zel_elf_write_section_eh_frame_hdr(azel, info)) return fail();

  elf_final_link_free(azel, &flinfo);
  t->o->linker = true;

  if (attr_section != nullptr) {
    auto *const contents = static_cast<zel_byte *>(std::malloc(attr_size));
    if (contents == nullptr) {
      zel_set_error(zel_error_no_memory);
      return false;
    }
    zel_elf_set_obj_attr_contents(azel, contents, attr_size);
    const bool ok = zel_set_section_contents(azel, attr_section, contents, 0, attr_size);
    std::free(contents);
    if (!ok) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Output symbols.

bool elf_link_grow_symbol_queue(elf_final_link_info *flinfo, std::size_t size) {
  elf_link_hash_table *const htab = elf_hash_table(flinfo->info);
  if (size <= htab->strtabsize) return true;
  const std::size_t sizeof_sym = get_elf_backend_data(flinfo->output_zel)->s->sizeof_sym;
  void *const p = std::realloc(htab->strtab, size * sizeof_sym);
  if (p == nullptr) {
    zel_set_error(zel_error_no_memory);
    return false;
  }
  htab->strtab = p;
  if (flinfo->symshndxbuf != nullptr) {
    auto *const q = static_cast<Elf_External_Sym_Shndx *>(
        std::realloc(flinfo->symshndxbuf, size * sizeof(Elf_External_Sym_Shndx)));
    if (q == nullptr) {
      zel_set_error(zel_error_no_memory);
      return false;
    }
    std::memset(q + htab->strtabsize, 0, (size - htab->strtabsize) * sizeof(Elf_External_Sym_Shndx));
    flinfo->symshndxbuf = q;
  }
  htab->strtabsize = size;
  return true;
}

int elf_link_output_symstrtab(elf_final_link_info *flinfo, const char *name,
                              Elf_Internal_Sym *elfsym, asection *input_sec,
                              elf_link_hash_entry *h) {
  zel *const ozel = flinfo->output_zel;
  const elf_backend_data *const bed = get_elf_backend_data(ozel);
  if (bed->elf_backend_link_output_symbol_hook != nullptr) {
    const int ret = bed->elf_backend_link_output_symbol_hook(flinfo->info, name, elfsym,
                                                             input_sec, h);
    if (ret != 1) return ret;
  }
  // Index 0 stands for no name (offset 0): the table gives it to no string.
  std::size_t name_index = 0;
  if (name == nullptr || *name == '\0' || (input_sec != nullptr && (input_sec->flags & EXCLUDE) != 0)) {
    elfsym->st_name = static_cast<unsigned long>(-1);
  } else {
    // A global's name is its entry's own, one string of the link's table:
    // no other global adds it, so it is appended without a lookup.
    name_index = h != nullptr && name == h->root.root.string
                     ? _zel_elf_strtab_append(flinfo->symstrtab, name)
                     : _zel_elf_strtab_add(flinfo->symstrtab, name, false);
    if (name_index == ELF_STRTAB_NO_INDEX) return 0;
    // The record's name field holds the index until the offsets are known.
    if (name_index > 0xffffffffu) {
      zel_set_error(zel_error_no_memory);
      return 0;
    }
    elfsym->st_name = name_index;
  }
  elf_link_hash_table *const htab = elf_hash_table(flinfo->info);
  const std::size_t sizeof_sym = bed->s->sizeof_sym;
  if (htab->strtabcount == htab->strtabsize &&
      !elf_link_grow_symbol_queue(flinfo, htab->strtabsize * 2))
    return 0;
  // The queue holds this link's symbols only, so its index is the symbol's.
  Elf_Internal_Sym sym = *elfsym;
  sym.st_name = name_index;
  const std::size_t dest = htab->strtabcount;
  bed->s->swap_symbol_out(ozel, &sym, static_cast<zel_byte *>(htab->strtab) + dest * sizeof_sym,
                          flinfo->symshndxbuf != nullptr ? flinfo->symshndxbuf + dest : nullptr);
  ++ozel->symcount;
  ++htab->strtabcount;
  return 1;
}

namespace {

bool local_bind(const elf_link_hash_entry *h, const zel_link_info *info) {
  return h->forced_local ||
         (zel_link_executable(info) && !info->export_dynamic && !h->dynamic && !h->ref_dynamic &&
          h->def_regular && h->versioned == versioned_hidden);
}

bool section_is_plugin(const asection *sec) {
  return (sec->flags & LINKER_CREATED) == 0 && sec->owner != nullptr &&
         (sec->owner->flags & ZEL_PLUGIN) != 0;
}

}  // namespace

// The locals' pass: a global that stays global is only noted for the
// globals' pass, before the output's state is looked at.
bool elf_link_note_or_output_local(zel_hash_entry *bh, void *data) {
  const auto *const h = reinterpret_cast<const elf_link_hash_entry *>(bh);
  auto *const eoinfo = static_cast<elf_outext_info *>(data);
  if (h->root.type != zel_link_hash_warning && !local_bind(h, eoinfo->flinfo->info)) {
    if (eoinfo->later != nullptr) eoinfo->later->push_back(bh);
    return true;
  }
  return elf_link_output_extsym(bh, data);
}

bool elf_link_output_needs_order(zel_hash_entry *bh, void *data) {
  const auto *const h = reinterpret_cast<const elf_link_hash_entry *>(bh);
  const zel_link_info *const info = static_cast<const elf_outext_info *>(data)->flinfo->info;
  // As elf_link_output_extsym meets such an entry in the locals' pass: a
  // local, no message, stripped with its discarded section, with no slot
  // to finish and nothing written.
  constexpr zel_vma no_slot = ~zel_vma{0};
  const bool dropped =
      (h->root.type == zel_link_hash_defined || h->root.type == zel_link_hash_defweak) &&
      h->forced_local && !h->ref_dynamic && h->indx != -2 && h->dynindx == -1 &&
      h->type != STT_GNU_IFUNC && h->plt.offset == no_slot && h->got.offset == no_slot &&
      !h->needs_copy && info->rovaz_discarded && zel_discarded_section(h->root.u.def.section);
  return !dropped;
}

bool elf_link_output_extsym(zel_hash_entry *bh, void *data) {
  auto *h = reinterpret_cast<elf_link_hash_entry *>(bh);
  auto *const eoinfo = static_cast<elf_outext_info *>(data);
  elf_final_link_info *const flinfo = eoinfo->flinfo;
  zel_link_info *const info = flinfo->info;
  zel *const ozel = flinfo->output_zel;
  const elf_backend_data *const bed = get_elf_backend_data(ozel);
  elf_link_hash_table *const htab = elf_hash_table(info);

  if (h->root.type == zel_link_hash_warning) {
    h = elf_link_entry(h->root.u.i.link);
    if (h->root.type == zel_link_hash_new) return true;
  }
  const bool is_local = local_bind(h, info);
  if (eoinfo->localsyms != is_local) {
    if (eoinfo->later != nullptr) eoinfo->later->push_back(bh);
    return true;
  }

  if (h->root.type == zel_link_hash_undefined) {
    const bool ignore = bed->elf_backend_ignore_undef_symbol != nullptr &&
                        bed->elf_backend_ignore_undef_symbol(h);
    // A library's reference that another loaded library satisfies in its
    // base version is resolved at run time.
    if (!ignore && h->ref_dynamic && (!h->ref_regular || info->gc_sections) &&
        !_zel_elf_link_check_versioned_symbol(info, h) &&
        info->unresolved_syms_in_shared_libs != RM_IGNORE) {
      info->callbacks->undefined_symbol(
          info, h->root.root.string, h->ref_regular ? nullptr : h->root.u.undef.azel, nullptr, 0,
          info->unresolved_syms_in_shared_libs == RM_GENERATE_ERROR);
    }
    if (h->indx == -3) return true;
  }

  if (zel_link_executable(info) && h->forced_local && h->ref_dynamic && h->def_regular &&
      !h->dynamic_def && h->ref_dynamic_nonweak) {
    elf_link_hash_entry *const hi = elf_link_follow(h);
    zel *def_zel = ozel;
    if (elf_link_is_defined(hi) && !zel_is_abs_section(hi->root.u.def.section))
      def_zel = hi->root.u.def.section->owner;
    const char *msg;
    switch (ELF_ST_VISIBILITY(h->other)) {
      case STV_INTERNAL: msg = "%B: internal symbol `%s' in %B is referenced by DSO"; break;
      case STV_HIDDEN: msg = "%B: hidden symbol `%s' in %B is referenced by DSO"; break;
      default: msg = "%B: local symbol `%s' in %B is referenced by DSO"; break;
    }
    _zel_error_handler(msg, ozel, def_zel, h->root.root.string);
    zel_set_error(zel_error_bad_value);
    eoinfo->failed = true;
    return false;
  }

  bool strip;
  if (h->indx == -2) {
    strip = false;
  } else if ((h->def_dynamic || h->ref_dynamic || h->root.type == zel_link_hash_new) &&
             !h->def_regular && !h->ref_regular) {
    strip = true;
  } else if (info->rovaz == rovaz_all) {
    strip = true;
  } else if (info->rovaz == rovaz_some &&
             zel_hash_lookup(info->keep_hash, h->root.root.string, false, false) == nullptr) {
    strip = true;
  } else if (elf_link_is_defined(h) &&
             ((info->rovaz_discarded && zel_discarded_section(h->root.u.def.section)) ||
              section_is_plugin(h->root.u.def.section))) {
    strip = true;
  } else if ((h->root.type == zel_link_hash_undefined ||
              h->root.type == zel_link_hash_undefweak) &&
             h->root.u.undef.azel != nullptr &&
             (h->root.u.undef.azel->flags & ZEL_PLUGIN) != 0) {
    strip = true;
  } else {
    strip = false;
  }
  if (strip && h->dynindx == -1 && h->type != STT_GNU_IFUNC && !h->forced_local) return true;
  // Hidden and dropped with its section, as most of the globals the
  // collector sweeps are: with no PLT, GOT or copy slot the back end has
  // nothing to finish, and nothing is written.
  constexpr zel_vma no_slot = ~zel_vma{0};
  if (strip && h->dynindx == -1 && h->type != STT_GNU_IFUNC && elf_link_is_defined(h) &&
      zel_discarded_section(h->root.u.def.section) && h->plt.offset == no_slot &&
      h->got.offset == no_slot && !h->needs_copy)
    return true;

  Elf_Internal_Sym sym{};
  sym.st_size = h->size;
  sym.st_other = h->other;
  asection *input_sec = nullptr;
  switch (h->root.type) {
    case zel_link_hash_new:
    case zel_link_hash_warning:
      zel_abort();
    case zel_link_hash_undefined:
    case zel_link_hash_undefweak:
      input_sec = zel_und_section_ptr;
      sym.st_shndx = SHN_UNDEF;
      break;
    case zel_link_hash_defined:
    case zel_link_hash_defweak: {
      input_sec = h->root.u.def.section;
      if (input_sec->output_section != nullptr) {
        sym.st_shndx = elf_output_section_index(input_sec->output_section);
        if (sym.st_shndx == SHN_BAD || (sym.st_shndx == 0 && !zel_is_abs_section(input_sec->output_section))) {
          _zel_error_handler("%B: could not find output section %A for input section %A", ozel,
                             input_sec->output_section, input_sec);
          zel_set_error(zel_error_nonrepresentable_section);
          eoinfo->failed = true;
          return false;
        }
        if (zel_is_abs_section(input_sec->output_section)) sym.st_shndx = SHN_ABS;
        sym.st_value = h->root.u.def.value + input_sec->output_offset;
        if (!zel_link_relocatable(info)) {
          sym.st_value += input_sec->output_section->vma;
          if (h->type == STT_TLS && htab->tls_sec != nullptr) sym.st_value -= htab->tls_sec->vma;
        }
      } else {
        ZEL_ASSERT(input_sec->owner == nullptr || (input_sec->owner->flags & DYNAMIC) != 0);
        sym.st_shndx = SHN_UNDEF;
        input_sec = zel_und_section_ptr;
      }
      break;
    }
    case zel_link_hash_common:
      input_sec = h->root.u.c.p->section;
      sym.st_shndx = bed->common_section_index(input_sec);
      sym.st_value = zel_vma{1} << h->root.u.c.p->alignment_power;
      break;
    case zel_link_hash_indirect:
      return true;
  }

  unsigned int type = h->type;
  if (type == STT_OBJECT || type == STT_COMMON) {
    auto convert = [&]() -> unsigned int {
      if (!zel_link_relocatable(info)) zel_abort();
      switch (info->elf_stt_common) {
        case elf_stt_common: return STT_COMMON;
        case no_elf_stt_common: return STT_OBJECT;
        default: return type;
      }
    };
    if (h->root.type == zel_link_hash_common) {
      type = convert();
    } else if (elf_link_is_defined(h)) {
      type = bed->common_definition(&sym) ? convert() : STT_OBJECT;
    }
  }
  unsigned int bindtype;
  if (is_local) {
    bindtype = STB_LOCAL;
    sym.st_other &= ~3u;
  } else if (h->unique_global && h->def_regular) {
    bindtype = STB_GNU_UNIQUE;
  } else if (h->root.type == zel_link_hash_undefweak || h->root.type == zel_link_hash_defweak) {
    bindtype = STB_WEAK;
  } else {
    bindtype = STB_GLOBAL;
  }
  sym.st_info = ELF_ST_INFO(bindtype, type);
  sym.st_target_internal = h->target_internal;

  if (bed->elf_backend_finish_dynamic_symbol != nullptr &&
      ((h->type == STT_GNU_IFUNC && h->def_regular && !zel_link_relocatable(info)) ||
       ((h->dynindx != -1 || h->forced_local) && htab->dynamic_sections_created &&
        (!h->forced_local || (zel_link_pic(info) && !(h->root.type == zel_link_hash_undefweak &&
                                                      ELF_ST_VISIBILITY(h->other) != STV_DEFAULT)))))) {
    if (!bed->elf_backend_finish_dynamic_symbol(ozel, info, h, &sym)) {
      eoinfo->failed = true;
      return false;
    }
  }

  if (sym.st_shndx == SHN_UNDEF && h->ref_regular &&
      (ELF_ST_BIND(sym.st_info) == STB_GLOBAL || ELF_ST_BIND(sym.st_info) == STB_WEAK)) {
    const unsigned int bind = h->ref_regular_nonweak ? STB_GLOBAL : STB_WEAK;
    unsigned int utype = ELF_ST_TYPE(sym.st_info);
    if (utype == STT_GNU_IFUNC) utype = STT_FUNC;
    sym.st_info = ELF_ST_INFO(bind, utype);
  }
  if (sym.st_shndx == SHN_UNDEF && h->def_dynamic && !h->def_regular) sym.st_size = 0;

  if (!zel_link_relocatable(info) && h->root.type == zel_link_hash_undefined &&
      ELF_ST_BIND(sym.st_info) != STB_WEAK && ELF_ST_VISIBILITY(sym.st_other) != STV_DEFAULT &&
      !h->def_regular) {
    const char *msg;
    switch (ELF_ST_VISIBILITY(sym.st_other)) {
      case STV_PROTECTED: msg = "%B: protected symbol `%s' isn't defined"; break;
      case STV_INTERNAL: msg = "%B: internal symbol `%s' isn't defined"; break;
      default: msg = "%B: hidden symbol `%s' isn't defined"; break;
    }
    _zel_error_handler(msg, ozel, h->root.root.string);
    zel_set_error(zel_error_bad_value);
    eoinfo->failed = true;
    return false;
  }

  if (htab->dynsym != nullptr && h->dynindx != -1 && htab->dynamic_sections_created) {
    // A name found to hold no '@' when its entry was made is not read
    // again.
    if (h->verinfo.verdef == nullptr && !is_local && h->versioned != unversioned &&
        (!zel_link_executable(info) || h->ref_dynamic || !h->def_regular)) {
      const char *const p = std::strrchr(h->root.root.string, '@');
      if (p != nullptr && p[1] != '\0') {
        _zel_error_handler("%B: No symbol version section for versioned symbol `%s'", ozel,
                           h->root.root.string);
        eoinfo->failed = true;
        return false;
      }
    }
    Elf_Internal_Sym dsym = sym;
    dsym.st_name = h->dynstr_index;
    if (!check_dynsym(ozel, &dsym)) {
      eoinfo->failed = true;
      return false;
    }
    asection *const dynsym = htab->dynsym;
    bed->s->swap_symbol_out(ozel, &dsym, dynsym->contents + h->dynindx * bed->s->sizeof_sym,
                            nullptr);
    if (flinfo->hash_sec != nullptr && htab->bucketcount != 0) {
      const unsigned int hash_entry_size = elf_section_data(flinfo->hash_sec)->this_hdr.sh_entsize;
      const std::size_t bucketcount = htab->bucketcount;
      const std::size_t bucket = h->u.elf_hash_value % bucketcount;
      zel_byte *const bucketpos = flinfo->hash_sec->contents + (bucket + 2) * hash_entry_size;
      auto get = [&](const zel_byte *p) -> zel_vma {
        switch (hash_entry_size) {
          case 4: return ozel->xvec->zel_getx32(p);
          case 8: return ozel->xvec->zel_getx64(p);
          case 2: return ozel->xvec->zel_getx16(p);
          case 1: return *p;
          default: zel_abort();
        }
      };
      auto put = [&](zel_vma v, zel_byte *p) {
        switch (hash_entry_size) {
          case 4: ozel->xvec->zel_putx32(v, p); break;
          case 8: ozel->xvec->zel_putx64(v, p); break;
          case 2: ozel->xvec->zel_putx16(v, p); break;
          case 1: *p = static_cast<zel_byte>(v); break;
          default: zel_abort();
        }
      };
      zel_byte *const chainpos =
          flinfo->hash_sec->contents +
          (bucketcount + 2 + static_cast<std::size_t>(h->dynindx)) * hash_entry_size;
      if (hash_entry_size == 4 && ozel->xvec->byteorder == ZEL_ENDIAN_LITTLE) {
        // The usual table, of little-endian words: no call for each.
        const zel_vma chain = _zel_load_little<4>(bucketpos);
        _zel_store_little<4>(static_cast<zel_vma>(h->dynindx), bucketpos);
        _zel_store_little<4>(chain, chainpos);
      } else {
        const zel_vma chain = get(bucketpos);
        put(static_cast<zel_vma>(h->dynindx), bucketpos);
        put(chain, chainpos);
      }
    }
    if (flinfo->symver_sec != nullptr && flinfo->symver_sec->contents != nullptr) {
      Elf_Internal_Versym iversym;
      if (!h->def_regular) {
        if (h->verinfo.verdef == nullptr ||
            (elf_tdata(h->verinfo.verdef->vd_zel)->dyn_lib_class &
             (DYN_AS_NEEDED | DYN_DT_NEEDED | DYN_NO_NEEDED)) != 0)
          iversym.vs_vers = 0;
        else
          iversym.vs_vers = h->verinfo.verdef->vd_exp_refno + 1;
      } else {
        iversym.vs_vers = h->verinfo.vertree != nullptr ? h->verinfo.vertree->vernum + 1 : 1;
        if (info->create_default_symver) ++iversym.vs_vers;
      }
      if (h->versioned == versioned_hidden && h->def_regular) iversym.vs_vers |= VERSYM_HIDDEN;
      _zel_elf_swap_versym_out(ozel, &iversym,
                               reinterpret_cast<Elf_External_Versym *>(flinfo->symver_sec->contents) +
                                   h->dynindx);
    }
  } else if (sym.st_shndx == SHN_UNDEF && h->indx != -2 && !zel_link_relocatable(info) &&
             input_sec == zel_und_section_ptr) {
    return true;
  }

  if (strip || (input_sec != nullptr && (input_sec->flags & EXCLUDE) != 0)) return true;

  if (eoinfo->localsyms && !eoinfo->file_sym_done && flinfo->filesym_count != 0) {
    Elf_Internal_Sym fsym{};
    fsym.st_info = ELF_ST_INFO(STB_LOCAL, STT_FILE);
    fsym.st_shndx = SHN_ABS;
    if (elf_link_output_symstrtab(flinfo, nullptr, &fsym, zel_abs_section_ptr, nullptr) != 1) {
      eoinfo->failed = true;
      return false;
    }
    eoinfo->file_sym_done = true;
  }

  const long indx = static_cast<long>(zel_get_symcount(ozel));
  const int ret = elf_link_output_symstrtab(flinfo, h->root.root.string, &sym, input_sec, h);
  if (ret == 0) {
    eoinfo->failed = true;
    return false;
  }
  if (ret == 1)
    h->indx = indx;
  else if (h->indx == -2)
    zel_abort();
  return true;
}
