// Constructor sets. Each table is the member count, the members and a zero,
// each as wide as the set's relocation; SORT(CONSTRUCTORS) orders the
// members of every set by initialisation priority, highest first.
#include "vynctor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quill/alloc.h"
#include "vyn.h"
#include "vynexp.h"
#include "vynlex.h"
#include "vynmisc.h"
#include "zel-reloc-engine.h"
#include "zel-reloc.h"
#include "zel-section.h"

lang_statement_list_type constructor_list;

namespace {

struct set_element {
  set_element *next;
  const char *name;
  asection *section;
  zel_vma value;
};

struct set_info {
  set_info *next;
  zel_link_hash_entry *h;
  zel_reloc_code_real_type reloc;
  std::size_t count;
  set_element *elements;
};

set_info *sets;
bool built;

// The priority that the name of a global constructor or destructor
// carries: "GLOBAL_", a separator, "I" or "D", the separator again and
// digits; -1 for any other name.
long ctor_prio(const char *name) {
  if (name == nullptr) name = "";
  while (*name == '_') ++name;
  if (std::strncmp(name, "GLOBAL_", 7) != 0) return -1;
  name += 7;
  if (name[0] == '\0' || (name[1] != 'I' && name[1] != 'D') || name[2] != name[0] ||
      name[3] < '0' || name[3] > '9')
    return -1;
  return std::strtol(name + 3, nullptr, 10);
}

}  // namespace

void vynctor_reset() {
  while (set_info *p = sets) {
    sets = p->next;
    while (set_element *e = p->elements) {
      p->elements = e->next;
      std::free(e);
    }
    std::free(p);
  }
  built = false;
  lang_list_init(&constructor_list);
}

void vynctor_add_set_entry(zel_link_hash_entry *h, zel_reloc_code_real_type reloc,
                           const char *name, asection *section, zel_vma value) {
  set_info *p = sets;
  while (p != nullptr && p->h != h) p = p->next;
  if (p == nullptr) {
    p = static_cast<set_info *>(xmalloc(sizeof(set_info)));
    *p = set_info{sets, h, reloc, 0, nullptr};
    sets = p;
  } else {
    if (p->reloc != reloc) {
      einfo("%P%X: Different relocs used in set %s\n", h->root.string);
      return;
    }
    // Members of one set must come from files of one format.
    if (p->elements != nullptr && section->owner != nullptr &&
        p->elements->section->owner != nullptr &&
        std::strcmp(section->owner->xvec->name, p->elements->section->owner->xvec->name) !=
            0) {
      einfo("%P%X: Different object file formats composing set %s\n", h->root.string);
      return;
    }
  }
  auto *const e = static_cast<set_element *>(xmalloc(sizeof(set_element)));
  *e = set_element{nullptr, name, section, value};
  set_element **tail = &p->elements;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = e;
  ++p->count;
}

void vynctor_build_sets() {
  if (built) return;
  built = true;

  if (constructors_sorted) {
    for (set_info *p = sets; p != nullptr; p = p->next) {
      if (p->elements == nullptr) continue;
      std::vector<set_element *> members;
      for (set_element *e = p->elements; e != nullptr; e = e->next) members.push_back(e);
      std::stable_sort(members.begin(), members.end(), [](const set_element *a, const set_element *b) {
        return ctor_prio(a->name) > ctor_prio(b->name);
      });
      for (std::size_t i = 0; i + 1 < members.size(); ++i) members[i]->next = members[i + 1];
      members.back()->next = nullptr;
      p->elements = members.front();
    }
  }

  lang_statement_list_type *const old = stat_ptr;
  stat_ptr = &constructor_list;
  if (constructor_list.tail == nullptr) lang_list_init(&constructor_list);
  bool header_printed = false;

  for (set_info *p = sets; p != nullptr; p = p->next) {
    if (p->h->type == zel_link_hash_defined || p->h->type == zel_link_hash_defweak) continue;
    const reloc_howto_type *howto = zel_reloc_type_lookup(link_info.output_zel, p->reloc);
    if (howto == nullptr) {
      zel *const source = p->elements != nullptr && p->elements->section->owner != nullptr
                              ? p->elements->section->owner
                              : nullptr;
      if (zel_link_relocatable(&link_info) || source == nullptr) {
        einfo("%P%X: %s does not support reloc %s for set %s\n",
              link_info.output_zel->xvec->name, zel_get_reloc_code_name(p->reloc),
              p->h->root.string);
        continue;
      }
      howto = zel_reloc_type_lookup(source, p->reloc);
      if (howto == nullptr) {
        einfo("%P%X: %s does not support reloc %s for set %s\n", source->xvec->name,
              zel_get_reloc_code_name(p->reloc), p->h->root.string);
        continue;
      }
    }

    int size;
    switch (zel_get_reloc_size(howto)) {
      case 1: size = vyntok::BYTE; break;
      case 2: size = vyntok::SHORT; break;
      case 4: size = vyntok::LONG; break;
      case 8:
        size = howto->complain_on_overflow == complain_overflow_signed ? vyntok::SQUAD
                                                                       : vyntok::QUAD;
        break;
      default:
        einfo("%P%X: Unsupported size %d for set %s\n", zel_get_reloc_size(howto),
              p->h->root.string);
        size = vyntok::LONG;
        break;
    }

    lang_add_assignment(
        exp_assign(".", exp_unop(vyntok::ALIGN_K, exp_intop(zel_get_reloc_size(howto))), false));
    lang_add_assignment(exp_assign(p->h->root.string, exp_nameop(vyntok::NAME, "."), false));
    lang_add_data(size, exp_intop(p->count));

    for (set_element *e = p->elements; e != nullptr; e = e->next) {
      if (config.map_file != nullptr) {
        if (!header_printed) {
          minfo("\nSet                 Symbol\n\n");
          header_printed = true;
        }
        minfo("%s", p->h->root.string);
        std::size_t len = std::strlen(p->h->root.string);
        if (len >= 19) {
          print_nl();
          len = 0;
        }
        for (; len < 20; ++len) print_space();
        if (e->name != nullptr)
          minfo("%T\n", e->name);
        else
          minfo("%G\n", e->section->owner, e->section, e->value);
      }
      if (!zel_is_abs_section(e->section)) e->section->flags |= KEEP;
      if (zel_link_relocatable(&link_info))
        lang_add_reloc(p->reloc, howto, e->section, e->name, exp_intop(e->value));
      else
        lang_add_data(size, exp_relop(e->section, e->value));
    }
    lang_add_data(size, exp_intop(0));
  }
  stat_ptr = old;
}
