// Whether two sections of two ELF files are the same section: their types,
// and the symbols they define, compared one to one by name, binding, type
// and visibility.  A discarded group member is matched with its kept copy
// this way.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "elf-zel-more.h"
#include "elf-zel-sections.h"
#include "elf-zel-write.h"
#include "libzel-internal.h"
#include "zel-error.h"

namespace {

// The section-sorted index of a file's symbols kept with the file: a
// leading head whose `count` is the number of groups, one head per section
// index in ascending order, then the records of all groups in that order.
struct elf_symbuf_symbol {
  unsigned long st_name;
  unsigned char st_info;
  unsigned char st_other;
};

struct elf_symbuf_head {
  elf_symbuf_symbol *ssym;
  std::size_t count;
  unsigned int st_shndx;
};

// One symbol to compare: its flags and its name.
struct elf_symbol {
  unsigned char st_info;
  unsigned char st_other;
  const char *name;
};

bool is_elf_file(const zel *azel) {
  return azel != nullptr && zel_get_flavour(azel) == zel_target_elf_flavour &&
         elf_tdata(azel) != nullptr;
}

std::size_t symbol_count(const zel *azel) {
  const unsigned int sizeof_sym = get_elf_backend_data(azel)->s->sizeof_sym;
  return sizeof_sym == 0 ? 0 : elf_tdata(azel)->symtab_hdr.sh_size / sizeof_sym;
}

Elf_Internal_Sym *read_symbols(zel *azel) {
  return zel_elf_get_elf_syms(azel, &elf_tdata(azel)->symtab_hdr, symbol_count(azel), 0, nullptr,
                              nullptr, nullptr);
}

elf_symbuf_head *elf_create_symbuf(std::size_t symcount, Elf_Internal_Sym *isymbuf) {
  std::vector<const Elf_Internal_Sym *> sorted;
  sorted.reserve(symcount);
  for (std::size_t i = 0; i < symcount; ++i)
    if (isymbuf[i].st_shndx != SHN_UNDEF) sorted.push_back(&isymbuf[i]);
  // Stable, so that equal names keep their file order within a section.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Elf_Internal_Sym *a, const Elf_Internal_Sym *b) {
                     return a->st_shndx < b->st_shndx;
                   });
  std::size_t groups = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i)
    if (i == 0 || sorted[i]->st_shndx != sorted[i - 1]->st_shndx) ++groups;

  const zel_size_type heads_size = (groups + 1) * sizeof(elf_symbuf_head);
  // On the heap: the final link frees the kept indexes once the inputs are
  // linked (and closing a file frees one still there).
  void *const block = zel_malloc(heads_size + sorted.size() * sizeof(elf_symbuf_symbol));
  if (block == nullptr) return nullptr;
  elf_symbuf_head *const heads = static_cast<elf_symbuf_head *>(block);
  elf_symbuf_symbol *const records =
      reinterpret_cast<elf_symbuf_symbol *>(static_cast<char *>(block) + heads_size);
  heads[0] = {nullptr, groups, 0};
  elf_symbuf_head *head = heads;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0 || sorted[i]->st_shndx != sorted[i - 1]->st_shndx) {
      ++head;
      *head = {records + i, 0, sorted[i]->st_shndx};
    }
    ++head->count;
    records[i] = {sorted[i]->st_name, sorted[i]->st_info, sorted[i]->st_other};
  }
  if (static_cast<std::size_t>(head - heads) != groups) {
    zel_assert("zel/elf-match", __LINE__);
    std::free(block);
    return nullptr;
  }
  return heads;
}

// The group of an index for a section, or null.
const elf_symbuf_head *find_group(const elf_symbuf_head *index, unsigned int shndx) {
  const elf_symbuf_head *const first = index + 1;
  const elf_symbuf_head *const last = first + index->count;
  const elf_symbuf_head *const it =
      std::lower_bound(first, last, shndx,
                       [](const elf_symbuf_head &h, unsigned int s) { return h.st_shndx < s; });
  return it != last && it->st_shndx == shndx ? it : nullptr;
}

// Names the symbols from the file's string table; false when one cannot be
// read.
bool name_symbols(zel *azel, std::vector<elf_symbol> *symbols,
                  const std::vector<unsigned long> &names) {
  const unsigned int strtab = elf_tdata(azel)->symtab_hdr.sh_link;
  for (std::size_t i = 0; i < symbols->size(); ++i) {
    (*symbols)[i].name =
        zel_elf_string_from_elf_section(azel, strtab, static_cast<unsigned int>(names[i]));
    if ((*symbols)[i].name == nullptr) return false;
  }
  return true;
}

bool elf_sym_name_compare(const elf_symbol &a, const elf_symbol &b) {
  return std::strcmp(a.name, b.name) < 0;
}

bool same_symbols(std::vector<elf_symbol> *a, std::vector<elf_symbol> *b) {
  std::sort(a->begin(), a->end(), elf_sym_name_compare);
  std::sort(b->begin(), b->end(), elf_sym_name_compare);
  for (std::size_t i = 0; i < a->size(); ++i)
    if ((*a)[i].st_info != (*b)[i].st_info || (*a)[i].st_other != (*b)[i].st_other ||
        std::strcmp((*a)[i].name, (*b)[i].name) != 0)
      return false;
  return true;
}

// The symbols of one section, from the file's index or from its full list.
bool section_symbols(zel *azel, unsigned int shndx, const elf_symbuf_head *index,
                     const Elf_Internal_Sym *isymbuf, std::vector<elf_symbol> *out) {
  std::vector<unsigned long> names;
  if (index != nullptr) {
    const elf_symbuf_head *const group = find_group(index, shndx);
    if (group == nullptr) return true;
    for (std::size_t i = 0; i < group->count; ++i) {
      out->push_back({group->ssym[i].st_info, group->ssym[i].st_other, nullptr});
      names.push_back(group->ssym[i].st_name);
    }
  } else {
    const std::size_t count = symbol_count(azel);
    for (std::size_t i = 0; i < count; ++i)
      if (isymbuf[i].st_shndx == shndx) {
        out->push_back({isymbuf[i].st_info, isymbuf[i].st_other, nullptr});
        names.push_back(isymbuf[i].st_name);
      }
  }
  return name_symbols(azel, out, names);
}

}  // namespace

bool _zel_elf_match_sections_by_type(zel *azel, const asection *asec, zel *bzel,
                                     const asection *bsec) {
  if (asec == nullptr || bsec == nullptr || !is_elf_file(azel) || !is_elf_file(bzel) ||
      elf_section_data(asec) == nullptr || elf_section_data(bsec) == nullptr)
    return true;
  return elf_section_type(asec) == elf_section_type(bsec);
}

bool zel_elf_match_symbols_in_sections(asection *sec1, asection *sec2, zel_link_info *info) {
  zel *const zel1 = sec1->owner;
  zel *const zel2 = sec2->owner;
  if (!is_elf_file(zel1) || !is_elf_file(zel2) || elf_section_data(sec1) == nullptr ||
      elf_section_data(sec2) == nullptr || elf_section_type(sec1) != elf_section_type(sec2))
    return false;
  const unsigned int shndx1 = _zel_elf_section_from_zel_section(zel1, sec1);
  const unsigned int shndx2 = _zel_elf_section_from_zel_section(zel2, sec2);
  if (shndx1 == SHN_BAD || shndx2 == SHN_BAD) return false;
  const std::size_t symcount1 = symbol_count(zel1);
  const std::size_t symcount2 = symbol_count(zel2);
  if (symcount1 == 0 || symcount2 == 0) return false;

  const bool keep_index = info == nullptr || !info->reduce_memory_overheads;
  // Full lists read here are freed on return; kept indexes stay with their
  // files.
  std::unique_ptr<Elf_Internal_Sym, decltype(&std::free)> isymbuf1(nullptr, &std::free);
  std::unique_ptr<Elf_Internal_Sym, decltype(&std::free)> isymbuf2(nullptr, &std::free);
  elf_symbuf_head *ssymbuf1 = static_cast<elf_symbuf_head *>(elf_tdata(zel1)->symbuf);
  elf_symbuf_head *ssymbuf2 = nullptr;

  if (ssymbuf1 == nullptr) {
    isymbuf1.reset(read_symbols(zel1));
    if (isymbuf1 == nullptr) return false;
    if (keep_index) {
      ssymbuf1 = elf_create_symbuf(symcount1, isymbuf1.get());
      elf_tdata(zel1)->symbuf = ssymbuf1;
    }
  }
  if (ssymbuf1 != nullptr) {
    ssymbuf2 = static_cast<elf_symbuf_head *>(elf_tdata(zel2)->symbuf);
    if (ssymbuf2 == nullptr) {
      isymbuf2.reset(read_symbols(zel2));
      if (isymbuf2 == nullptr) return false;
      if (keep_index) {
        ssymbuf2 = elf_create_symbuf(symcount2, isymbuf2.get());
        elf_tdata(zel2)->symbuf = ssymbuf2;
      }
    }
  }
  if (ssymbuf1 == nullptr || ssymbuf2 == nullptr) {
    // Without both indexes the full lists are walked.
    if (isymbuf1 == nullptr) isymbuf1.reset(read_symbols(zel1));
    if (isymbuf2 == nullptr) isymbuf2.reset(read_symbols(zel2));
    if (isymbuf1 == nullptr || isymbuf2 == nullptr) return false;
    ssymbuf1 = ssymbuf2 = nullptr;
  }
  std::vector<elf_symbol> symbols1, symbols2;
  if (!section_symbols(zel1, shndx1, ssymbuf1, isymbuf1.get(), &symbols1) ||
      !section_symbols(zel2, shndx2, ssymbuf2, isymbuf2.get(), &symbols2))
    return false;
  return !symbols1.empty() && symbols1.size() == symbols2.size() &&
         same_symbols(&symbols1, &symbols2);
}
