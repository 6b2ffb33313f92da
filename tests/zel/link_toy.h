// A toy object format for the tests of the generic linker: a text file that
// lists sections with their bytes, symbols and 32-bit absolute relocations,
// read through a stand-in vector whose link slots are the generic ones, and
// archives of such files.
#ifndef TESTS_ZEL_LINK_TOY_H
#define TESTS_ZEL_LINK_TOY_H

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "zel-archive.h"
#include "zel-link.h"
#include "zel-reloc-engine.h"
#include "zel.h"

namespace link_toy {

constexpr char MAGIC[] = "TOYLINK\n";
constexpr std::size_t MAGIC_SIZE = sizeof MAGIC - 1;

// Builds the text of one toy object.
struct Object {
  std::string text = MAGIC;
  Object &file_flags(flagword flags) {
    text += "flags " + std::to_string(flags) + "\n";
    return *this;
  }
  // `bytes` are the contents; `size` 0 takes their length.
  Object &section(const std::string &name, flagword flags, zel_vma vma, const std::string &bytes,
                  zel_size_type size = 0) {
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (unsigned char c : bytes) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    text += "section " + name + " " + std::to_string(flags) + " " + std::to_string(vma) + " " +
            std::to_string(size != 0 ? size : bytes.size()) + " " + (hex.empty() ? "-" : hex) +
            "\n";
    return *this;
  }
  // `section` is a section name or "*UND*", "*COM*", "*ABS*", "*IND*".
  Object &symbol(const std::string &name, flagword flags, const std::string &section,
                 zel_vma value) {
    text += "symbol " + name + " " + std::to_string(flags) + " " + section + " " +
            std::to_string(value) + "\n";
    return *this;
  }
  // A 32-bit absolute relocation at `offset` of `section` against the
  // symbol of index `symbol`.
  Object &reloc(const std::string &section, zel_vma offset, unsigned int symbol, zel_vma addend) {
    text += "reloc " + section + " " + std::to_string(offset) + " " + std::to_string(symbol) +
            " " + std::to_string(addend) + "\n";
    return *this;
  }
};

inline std::string contents_of(zel *azel) {
  std::string out;
  if (zel_seek(azel, 0, SEEK_SET) != 0) return out;
  char buf[4096];
  for (;;) {
    const zel_size_type got = zel_bread(buf, sizeof buf, azel);
    if (got == 0 || got == static_cast<zel_size_type>(-1)) break;
    out.append(buf, got);
    if (got < sizeof buf) break;
  }
  return out;
}

inline std::vector<std::vector<std::string>> lines_of(zel *azel) {
  std::vector<std::vector<std::string>> out;
  const char *const text = static_cast<const char *>(azel->tdata.any);
  if (text == nullptr) return out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    std::string word;
    while (words >> word) w.push_back(word);
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

inline char *arena_copy(zel *azel, const std::string &s) {
  char *const p = static_cast<char *>(zel_alloc(azel, s.size() + 1));
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

inline asection *named_section(zel *azel, const std::string &name) {
  if (name == "*UND*") return zel_und_section_ptr;
  if (name == "*COM*") return zel_com_section_ptr;
  if (name == "*ABS*") return zel_abs_section_ptr;
  if (name == "*IND*") return zel_ind_section_ptr;
  return zel_get_section_by_name(azel, name.c_str());
}

inline const zel_target *object_p(zel *azel) {
  const std::string all = contents_of(azel);
  if (all.compare(0, MAGIC_SIZE, MAGIC) != 0) {
    zel_set_error(zel_error_wrong_format);
    return nullptr;
  }
  azel->tdata.any = arena_copy(azel, all.substr(MAGIC_SIZE));
  azel->flags |= HAS_SYMS;
  for (const auto &w : lines_of(azel)) {
    if (w[0] == "flags" && w.size() == 2) {
      azel->flags |= static_cast<flagword>(std::stoul(w[1]));
    } else if (w[0] == "section" && w.size() == 6) {
      asection *const s = zel_make_section_with_flags(azel, arena_copy(azel, w[1]),
                                                      static_cast<flagword>(std::stoul(w[2])));
      if (s == nullptr) return nullptr;
      s->vma = s->lma = std::stoull(w[3]);
      s->size = std::stoull(w[4]);
      if (w[5] != "-") {
        s->contents = static_cast<zel_byte *>(zel_zalloc(azel, s->size));
        for (std::size_t i = 0; i + 1 < w[5].size() && i / 2 < s->size; i += 2)
          s->contents[i / 2] = static_cast<zel_byte>(std::stoul(w[5].substr(i, 2), nullptr, 16));
        s->flags |= IN_MEMORY;
      }
    } else if (w[0] == "reloc" && w.size() == 5) {
      asection *const s = zel_get_section_by_name(azel, w[1].c_str());
      if (s != nullptr) ++s->reloc_count;
    }
  }
  return azel->xvec;
}

inline long get_symtab_upper_bound(zel *azel) {
  long count = 0;
  for (const auto &w : lines_of(azel)) count += w[0] == "symbol";
  return (count + 1) * static_cast<long>(sizeof(asymbol *));
}

inline long canonicalize_symtab(zel *azel, asymbol **location) {
  long count = 0;
  for (const auto &w : lines_of(azel)) {
    if (w[0] != "symbol" || w.size() != 5) continue;
    asymbol *const sym = static_cast<asymbol *>(zel_zalloc(azel, sizeof(asymbol)));
    if (sym == nullptr) return -1;
    sym->the_zel = azel;
    sym->name = arena_copy(azel, w[1]);
    sym->flags = static_cast<flagword>(std::stoul(w[2]));
    sym->section = named_section(azel, w[3]);
    if (sym->section == nullptr) sym->section = zel_abs_section_ptr;
    sym->value = std::stoull(w[4]);
    location[count++] = sym;
  }
  location[count] = nullptr;
  return count;
}

inline long get_reloc_upper_bound(zel *, asection *sec) {
  return static_cast<long>((sec->reloc_count + 1) * sizeof(arelent *));
}

inline long canonicalize_reloc(zel *azel, asection *sec, arelent **location, asymbol **symbols) {
  long symbol_count = 0;
  while (symbols != nullptr && symbols[symbol_count] != nullptr) ++symbol_count;
  long count = 0;
  for (const auto &w : lines_of(azel)) {
    if (w[0] != "reloc" || w.size() != 5 || w[1] != sec->name) continue;
    arelent *const r = static_cast<arelent *>(zel_zalloc(azel, sizeof(arelent)));
    if (r == nullptr) return -1;
    const long index = std::stol(w[3]);
    r->address = std::stoull(w[2]);
    r->sym_ptr_ptr = index < symbol_count ? &symbols[index] : zel_abs_section_ptr->symbol_ptr_ptr;
    r->addend = std::stoull(w[4]);
    r->howto = &zel_howto_32;
    location[count++] = r;
  }
  location[count] = nullptr;
  return count;
}

inline const reloc_howto_type *reloc_type_lookup(zel *, zel_reloc_code_real_type code) {
  return code == ZEL_RELOC_32 ? &zel_howto_32 : nullptr;
}

// An output section's contents are kept in memory, for the test to read.
inline bool set_section_contents(zel *azel, asection *sec, const void *data, file_ptr offset,
                                 zel_size_type count) {
  if (sec->contents == nullptr) {
    sec->contents = static_cast<zel_byte *>(zel_zalloc(azel, sec->size + 1));
    if (sec->contents == nullptr) return false;
  }
  if (offset < 0 || static_cast<zel_size_type>(offset) > sec->size ||
      count > sec->size - static_cast<zel_size_type>(offset)) {
    zel_set_error(zel_error_bad_value);
    return false;
  }
  std::memcpy(sec->contents + offset, data, count);
  return true;
}

// The generic link slots, given to a copy of a vector.
inline void use_generic_linker(zel_target &v) {
  v._zel_get_relocated_section_contents = zel_generic_get_relocated_section_contents;
  v._zel_relax_section = zel_generic_relax_section;
  v._zel_link_hash_table_create = _zel_generic_link_hash_table_create;
  v._zel_link_add_symbols = _zel_generic_link_add_symbols;
  v._zel_link_just_syms = _zel_generic_link_just_syms;
  v._zel_copy_link_hash_symbol_type = _zel_generic_copy_link_hash_symbol_type;
  v._zel_final_link = _zel_generic_final_link;
  v._zel_link_split_section = _zel_generic_link_split_section;
  v._zel_link_check_relocs = _zel_generic_link_check_relocs;
}

inline zel_target make_vector() {
  zel_target v = binary_vec;
  v.name = "toylink";
  v.byteorder = ZEL_ENDIAN_LITTLE;
  v.header_byteorder = ZEL_ENDIAN_LITTLE;
  v.object_flags = HAS_RELOC | EXEC_P | HAS_SYMS | DYNAMIC;
  v.section_flags = ~flagword{0};
  v.ar_pad_char = '/';
  v.ar_max_namelen = 15;
  v.match_priority = 1;
  v.zel_getx64 = zel_getl64;
  v.zel_getx_signed_64 = zel_getl_signed_64;
  v.zel_putx64 = zel_putl64;
  v.zel_getx32 = zel_getl32;
  v.zel_getx_signed_32 = zel_getl_signed_32;
  v.zel_putx32 = zel_putl32;
  v.zel_getx16 = zel_getl16;
  v.zel_getx_signed_16 = zel_getl_signed_16;
  v.zel_putx16 = zel_putl16;
  v.zel_h_getx32 = zel_getl32;
  v.zel_h_putx32 = zel_putl32;
  v._zel_check_format[zel_object] = object_p;
  v._zel_check_format[zel_archive] = zel_generic_archive_p;
  v._zel_set_format[zel_archive] = _zel_generic_mkarchive;
  v._zel_write_contents[zel_archive] = _zel_write_archive_contents;
  v._zel_write_contents[zel_object] = zel_true;
  v._close_and_cleanup = _zel_archive_close_and_cleanup;
  v._zel_slurp_armap = zel_slurp_armap;
  v._zel_slurp_extended_name_table = _zel_slurp_extended_name_table;
  v._zel_construct_extended_name_table = _zel_archive_coff_construct_extended_name_table;
  v._zel_truncate_arname = zel_dont_truncate_arname;
  v.write_armap = coff_write_armap;
  v._zel_read_ar_hdr_fn = _zel_generic_read_ar_hdr;
  v._zel_write_ar_hdr_fn = _zel_generic_write_ar_hdr;
  v.openr_next_archived_file = zel_generic_openr_next_archived_file;
  v._zel_get_elt_at_index = _zel_generic_get_elt_at_index;
  v._zel_stat_arch_elt = zel_generic_stat_arch_elt;
  v._zel_update_armap_timestamp = zel_true;
  v._zel_get_symtab_upper_bound = get_symtab_upper_bound;
  v._zel_canonicalize_symtab = canonicalize_symtab;
  v._get_reloc_upper_bound = get_reloc_upper_bound;
  v._zel_canonicalize_reloc = canonicalize_reloc;
  v.reloc_type_lookup = reloc_type_lookup;
  v._zel_set_section_contents = set_section_contents;
  use_generic_linker(v);
  return v;
}

inline const zel_target &vec() {
  static const zel_target v = make_vector();
  return v;
}

inline zel *open_as(const std::string &path, const zel_target &v, zel_format format) {
  zel *const azel = zel_openr(path.c_str(), "binary");
  if (azel == nullptr) return nullptr;
  azel->xvec = &v;
  if (!zel_check_format(azel, format)) {
    zel_close(azel);
    return nullptr;
  }
  return azel;
}

// An output file of the toy vector, written nowhere that matters.
inline zel *open_output(const std::string &path) {
  zel *const out = zel_openw(path.c_str(), "binary");
  if (out == nullptr) return nullptr;
  out->xvec = &vec();
  if (!zel_set_format(out, zel_object)) {
    zel_close(out);
    return nullptr;
  }
  return out;
}

// Writes an archive of the files with a symbol map.
inline bool write_archive(const std::string &path, const std::vector<std::string> &files) {
  std::vector<zel *> members;
  bool ok = true;
  for (const std::string &f : files) {
    zel *const m = zel_openr(f.c_str(), "binary");
    if (m == nullptr) {
      ok = false;
      break;
    }
    m->xvec = &vec();
    members.push_back(m);
  }
  zel *const out = ok ? zel_openw(path.c_str(), "binary") : nullptr;
  if (out != nullptr) {
    out->xvec = &vec();
    ok = zel_set_format(out, zel_archive);
    out->has_armap = 1;
    for (std::size_t i = 0; i + 1 < members.size(); ++i) members[i]->archive_next = members[i + 1];
    if (!members.empty()) members.back()->archive_next = nullptr;
    zel_set_archive_head(out, members.empty() ? nullptr : members.front());
    ok = zel_close(out) && ok;
  } else {
    ok = false;
  }
  for (zel *m : members) zel_close(m);
  return ok;
}

}  // namespace link_toy

#endif
