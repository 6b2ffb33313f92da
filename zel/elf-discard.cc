// Link-once sections and COMDAT groups of an ELF link (the first copy of
// each is kept), and the pass that removes from stabs and exception frames
// the entries of sections the link dropped.
#include <cstring>

#include "elf-zel-sections.h"
#include "libzel-internal.h"
#include "quill/hashtab.h"
#include "zel-error.h"
#include "zel-reloc-engine.h"

namespace {

constexpr char LINKONCE_PREFIX[] = ".gnu.linkonce.";
constexpr std::size_t LINKONCE_PREFIX_LENGTH = sizeof LINKONCE_PREFIX - 1;
constexpr char LINKONCE_RODATA[] = ".gnu.linkonce.r.";
constexpr char LINKONCE_TEXT[] = ".gnu.linkonce.t.";

bool starts_with(const char *s, const char *prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool is_group(const asection *sec) { return (sec->flags & GROUP) != 0; }

bool from_plugin(const asection *sec) { return (sec->owner->flags & ZEL_PLUGIN) != 0; }

bool elf_input(const zel *azel) {
  return azel != nullptr && zel_get_flavour(azel) == zel_target_elf_flavour;
}

void discard(asection *sec, asection *kept) {
  sec->output_section = zel_abs_section_ptr;
  sec->kept_section = kept;
}

// Every member of a group, by its ring; each member is visited once.
template <typename F>
void for_each_member(asection *group, F f) {
  asection *const first = elf_next_in_group(group);
  for (asection *m = first; m != nullptr;) {
    f(m);
    m = elf_next_in_group(m);
    if (m == first) break;
  }
}

}  // namespace

bool _zel_elf_section_already_linked(zel *azel, asection *sec, zel_link_info *info) {
  // A section of another format's input has no ELF data to read: its own
  // format's rule decides (a COFF COMDAT by its symbol, say).
  if (!elf_input(azel)) return azel->xvec->_section_already_linked(azel, sec, info);
  if (sec->output_section == zel_abs_section_ptr) return false;
  if ((sec->flags & LINK_ONCE) == 0) return false;
  if (sec->used_by_zel == nullptr || elf_sec_group(sec) != nullptr) return false;

  const char *key = sec->name;
  if (is_group(sec) && elf_next_in_group(sec) != nullptr &&
      elf_group_name(elf_next_in_group(sec)) != nullptr) {
    key = elf_group_name(elf_next_in_group(sec));
  } else if (std::strncmp(sec->name, LINKONCE_PREFIX, LINKONCE_PREFIX_LENGTH) == 0) {
    const char *const dot = std::strchr(sec->name + LINKONCE_PREFIX_LENGTH, '.');
    if (dot != nullptr) key = dot + 1;
  }

  zel_section_already_linked_hash_entry *const already_linked_list =
      zel_section_already_linked_table_lookup(key);
  if (already_linked_list == nullptr) {
    info->callbacks->einfo("%F%P: already_linked_table: %E\n");
    return false;
  }

  for (zel_section_already_linked *l = already_linked_list->entry; l != nullptr; l = l->next) {
    const bool alike =
        is_group(sec) == is_group(l->sec) && (is_group(sec) || std::strcmp(sec->name, l->sec->name) == 0);
    if (!alike && !from_plugin(l->sec)) continue;
    if (!_zel_handle_already_linked(sec, l, info)) return false;
    if (is_group(sec)) {
      asection *const kept = l->sec;
      for_each_member(sec, [kept](asection *m) { discard(m, kept); });
    }
    return true;
  }

  // A one-member group and a link-once section with the same symbols are
  // the same thing: whichever comes second goes.
  if (is_group(sec)) {
    asection *const first = elf_next_in_group(sec);
    if (first != nullptr && elf_next_in_group(first) == first) {
      for (zel_section_already_linked *l = already_linked_list->entry; l != nullptr; l = l->next)
        if (!is_group(l->sec) && elf_input(l->sec->owner) &&
            zel_elf_match_symbols_in_sections(l->sec, first, info)) {
          discard(first, l->sec);
          sec->output_section = zel_abs_section_ptr;
          break;
        }
    }
  } else {
    for (zel_section_already_linked *l = already_linked_list->entry; l != nullptr; l = l->next) {
      if (!is_group(l->sec)) continue;
      asection *const first = elf_next_in_group(l->sec);
      if (first != nullptr && elf_next_in_group(first) == first &&
          zel_elf_match_symbols_in_sections(first, sec, info)) {
        discard(sec, first);
        break;
      }
    }
    // Read-only data of a link-once function goes with the function's text
    // of another file.
    if (starts_with(sec->name, LINKONCE_RODATA) && sec->output_section != zel_abs_section_ptr) {
      for (zel_section_already_linked *l = already_linked_list->entry; l != nullptr; l = l->next) {
        if (is_group(l->sec) || !starts_with(l->sec->name, LINKONCE_TEXT)) continue;
        if (l->sec->owner != sec->owner) discard(sec, nullptr);
        break;
      }
    }
  }

  if (!zel_section_already_linked_table_insert(already_linked_list, sec))
    info->callbacks->einfo("%F%P: already_linked_table: %E\n");
  return sec->output_section == zel_abs_section_ptr;
}

namespace {

asection *output_named(zel *output_zel, const char *name) {
  return zel_get_section_by_name(output_zel, name);
}

}  // namespace

int zel_elf_discard_info(zel *output_zel, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (info->traditional_format || htab == nullptr) return 0;
  bool changed = false;

  if (asection *const o = output_named(output_zel, ".stab"); o != nullptr) {
    for (asection *i = o->map_head.s; i != nullptr; i = i->map_head.s) {
      if (i->size == 0 || i->reloc_count == 0 || i->sec_info_type != SEC_INFO_TYPE_STABS ||
          !elf_input(i->owner))
        continue;
      elf_reloc_cookie cookie;
      if (!init_reloc_cookie_for_section(&cookie, info, i)) return -1;
      if (_zel_discard_section_stabs(i->owner, i, elf_section_data(i)->sec_info,
                                     zel_elf_reloc_symbol_deleted_p, &cookie))
        changed = true;
      fini_reloc_cookie_for_section(&cookie, i);
    }
  }

  if (info->eh_frame_hdr_type != 2) {
    if (asection *const o = output_named(output_zel, ".eh_frame"); o != nullptr) {
      for (asection *i = o->map_head.s; i != nullptr; i = i->map_head.s) {
        if (i->size == 0 || !elf_input(i->owner)) continue;
        elf_reloc_cookie cookie;
        if (!init_reloc_cookie_for_section(&cookie, info, i)) return -1;
        _zel_elf_parse_eh_frame_for_discard(i->owner, info, i, zel_elf_reloc_symbol_deleted_p,
                                            &cookie);
        if (_zel_elf_discard_section_eh_frame(i->owner, info, i, zel_elf_reloc_symbol_deleted_p,
                                              &cookie))
          changed = true;
        fini_reloc_cookie_for_section(&cookie, i);
      }
    }
  }

  for (zel *izel = info->input_zels; izel != nullptr; izel = izel->link.next) {
    if (!elf_input(izel) || (izel->flags & DYNAMIC) != 0) continue;
    const elf_backend_data *const bed = get_elf_backend_data(izel);
    if (bed->elf_backend_discard_info == nullptr) continue;
    elf_reloc_cookie cookie;
    if (!init_reloc_cookie(&cookie, info, izel)) return -1;
    if (bed->elf_backend_discard_info(izel, &cookie, info)) changed = true;
    fini_reloc_cookie(&cookie, izel);
  }

  if (info->eh_frame_hdr_type == 2) _zel_elf_end_eh_frame_parsing(info);
  if (info->eh_frame_hdr_type != 0 && !zel_link_relocatable(info)) {
    if (_zel_elf_discard_section_eh_frame_hdr(output_zel, info)) changed = true;
  } else if (eh_frame_hdr_info *const hdr = elf_eh_frame_hdr_info(info);
             hdr != nullptr && !hdr->frame_hdr_is_compact && hdr->u.dwarf.cies != nullptr) {
    // Without a header the table of merged CIEs has no later user.
    htab_delete(hdr->u.dwarf.cies);
    hdr->u.dwarf.cies = nullptr;
  }
  // This is the last pass over the inputs' relocations with their local
  // symbols (collection came before): the copies kept for it go, and the
  // steps after reuse their memory.
  release_reloc_cookie_symbols(info);
  return changed ? 1 : 0;
}
