// Line lookup in stabs: an index of the compilation units and functions of
// `.stab`, sorted by address and built once per file, and the walk over the
// line stabs of one index entry.
#include <cstdlib>
#include <cstring>

#include "quill/paths.h"
#include "zel-arch.h"
#include "zel-dwarf.h"
#include "zel-reloc.h"
#include "zel-symbol.h"
#include "zel.h"

namespace {

// One stab: string offset, type, other, description and value.
constexpr zel_size_type STABSIZE = 12;
constexpr zel_size_type STRDXOFF = 0;
constexpr zel_size_type TYPEOFF = 4;
constexpr zel_size_type DESCOFF = 6;
constexpr zel_size_type VALOFF = 8;

// Stab types.
constexpr unsigned int N_UNDF = 0;
constexpr unsigned int N_FUN = 36;
constexpr unsigned int N_SLINE = 68;
constexpr unsigned int N_DSLINE = 70;
constexpr unsigned int N_BSLINE = 72;
constexpr unsigned int N_SO = 100;
constexpr unsigned int N_SOL = 132;

// The only relocation a stab section may carry: a plain 32-bit field.
constexpr int RELOC_SIZE_FOUR_BYTES = 2;
constexpr unsigned int RELOC_BITS_32 = 32;
constexpr zel_vma RELOC_MASK_32 = 0xffffffff;

constexpr char STAB_NAME[] = ".stab";
constexpr char STABSTR_NAME[] = ".stabstr";
constexpr char GDB_SYMBOLS_NAME[] = "$GDB_SYMBOLS$";
constexpr char GDB_STRINGS_NAME[] = "$GDB_STRINGS$";

}  // namespace

struct indexentry {
  zel_vma val;  // first, as the sorting compares it
  zel_byte *stab;
  zel_byte *str;
  char *directory_name;
  char *file_name;
  char *function_name;
};

struct stab_find_info {
  asection *stabsec;
  asection *strsec;
  zel_byte *stabs;
  zel_byte *strs;
  zel_size_type stabsize;
  zel_size_type strsize;
  indexentry *indextable;
  int indextablesize;
  indexentry *cached_indexentry;
  zel_vma cached_offset;
  zel_byte *cached_stab;
  char *cached_file_name;
  char *filename;
};

namespace {

unsigned int stab_type(const zel_byte *stab) { return stab[TYPEOFF]; }

zel_vma stab_value(zel *azel, const zel_byte *stab) {
  return azel->xvec->zel_getx32(stab + VALOFF);
}

// The name at `strx` of the unit whose strings start at `str` and have
// `unit_size` bytes (0 when unknown); null when outside them or outside the
// string data.
char *stab_string(const stab_find_info *info, zel_byte *str, zel_vma unit_size, zel_vma strx) {
  const zel_byte *const strs_end = info->strs + info->strsize;
  if (str > strs_end || strx >= static_cast<zel_vma>(strs_end - str)) return nullptr;
  if (unit_size != 0 && strx >= unit_size) return nullptr;
  return reinterpret_cast<char *>(str + strx);
}

bool howto_is_plain_32(const reloc_howto_type *howto) {
  return howto->rightshift == 0 && howto->size == RELOC_SIZE_FOUR_BYTES &&
         howto->bitsize == RELOC_BITS_32 && !howto->pc_relative && howto->bitpos == 0 &&
         howto->dst_mask == RELOC_MASK_32;
}

// Applies the relocations of the stab section to the loaded stabs.
bool relocate_stabs(zel *azel, stab_find_info *info, asymbol **symbols) {
  const long reloc_size = zel_get_reloc_upper_bound(azel, info->stabsec);
  if (reloc_size < 0) return false;
  auto **const reloc_vector = static_cast<arelent **>(
      zel_malloc(static_cast<zel_size_type>(reloc_size) + sizeof(arelent *)));
  if (reloc_vector == nullptr) return false;
  const long reloc_count = zel_canonicalize_reloc(azel, info->stabsec, reloc_vector, symbols);
  if (reloc_count < 0) {
    std::free(reloc_vector);
    return false;
  }
  const unsigned int octets = zel_octets_per_byte(azel);
  for (long i = 0; i < reloc_count; ++i) {
    const arelent *const r = reloc_vector[i];
    if (r == nullptr || r->howto == nullptr || r->howto->dst_mask == 0) continue;
    if (!howto_is_plain_32(r->howto)) {
      _zel_error_handler("Unsupported .stab relocation");
      zel_set_error(zel_error_invalid_operation);
      std::free(reloc_vector);
      return false;
    }
    const zel_size_type field = r->address * (octets != 0 ? octets : 1);
    // Fields outside the loaded stabs are not ours to change.
    if (field > info->stabsize || info->stabsize - field < sizeof(uint32_t)) continue;
    asymbol *const sym = r->sym_ptr_ptr != nullptr ? *r->sym_ptr_ptr : nullptr;
    // A format whose fields hold something other than what its addends
    // assume (a PE field holds the offset from the symbol) puts that right
    // first, as a link does.
    if (r->howto->special_function != nullptr && sym != nullptr &&
        field + sizeof(uint32_t) <= info->stabsec->size) {
      const zel_reloc_status_type done = r->howto->special_function(
          azel, const_cast<arelent *>(r), sym, info->stabs, info->stabsec, nullptr, nullptr);
      if (done == zel_reloc_ok) continue;
    }
    zel_vma val = azel->xvec->zel_getx32(info->stabs + field) & r->howto->src_mask;
    if (sym != nullptr) val += sym->value + (sym->section != nullptr ? sym->section->vma : 0);
    val += r->addend;
    azel->xvec->zel_putx32(val, info->stabs + field);
  }
  std::free(reloc_vector);
  return true;
}

bool load_stab_data(zel *azel, stab_find_info *info) {
  const zel_size_type stab_raw =
      info->stabsec->rawsize != 0 ? info->stabsec->rawsize : info->stabsec->size;
  info->stabsize = stab_raw / STABSIZE * STABSIZE;
  info->strsize = info->strsec->rawsize != 0 ? info->strsec->rawsize : info->strsec->size;
  info->stabs = static_cast<zel_byte *>(zel_alloc(azel, info->stabsize + 1));
  // A terminator after the strings keeps every name inside the data.
  info->strs = static_cast<zel_byte *>(zel_alloc(azel, info->strsize + 1));
  if (info->stabs == nullptr || info->strs == nullptr) return false;
  info->strs[info->strsize] = 0;
  return zel_get_section_contents(azel, info->stabsec, info->stabs, 0, info->stabsize) &&
         zel_get_section_contents(azel, info->strsec, info->strs, 0, info->strsize);
}

bool build_index(zel *azel, stab_find_info *info) {
  const zel_byte *const stabs_end = info->stabs + info->stabsize;

  // Room for every entry the fill below can make, and the end marker.
  zel_size_type room = 2;
  for (const zel_byte *stab = info->stabs; stab < stabs_end; stab += STABSIZE)
    if (stab_type(stab) == N_SO || stab_type(stab) == N_FUN) ++room;
  if (room == 2) return true;
  info->indextable = static_cast<indexentry *>(zel_alloc2(azel, room, sizeof(indexentry)));
  if (info->indextable == nullptr) return false;

  zel_size_type i = 0;
  zel_byte *str = info->strs;
  zel_vma stroff = 0;
  char *file_name = nullptr;
  char *directory_name = nullptr;
  zel_byte *last_stab = nullptr;
  bool saw_fun = true;
  const auto add_entry = [&](zel_byte *stab, char *function_name) {
    info->indextable[i++] = {stab_value(azel, stab), stab,      str,
                             directory_name,         file_name, function_name};
  };

  for (zel_byte *stab = info->stabs; stab < stabs_end && i + 1 < room; stab += STABSIZE) {
    const zel_vma strx = azel->xvec->zel_getx32(stab + STRDXOFF);
    switch (stab_type(stab)) {
      case N_UNDF:
        // The header stab of a unit gives the size of the unit's strings.
        if (stroff <= static_cast<zel_vma>(info->strs + info->strsize - str)) str += stroff;
        stroff = stab_value(azel, stab);
        break;
      case N_SO:
        // A file without functions still gets an entry of its own.
        if (!saw_fun) add_entry(last_stab, nullptr);
        saw_fun = false;
        file_name = stab_string(info, str, stroff, strx);
        if (file_name == nullptr || *file_name == '\0') {
          directory_name = nullptr;
          file_name = nullptr;
          saw_fun = true;
        } else {
          last_stab = stab;
          directory_name = nullptr;
          if (stab + STABSIZE < stabs_end && stab_type(stab + STABSIZE) == N_SO) {
            // A directory and a file name.
            stab += STABSIZE;
            directory_name = file_name;
            file_name = stab_string(info, str, stroff, azel->xvec->zel_getx32(stab + STRDXOFF));
          }
        }
        break;
      case N_SOL:
        file_name = stab_string(info, str, stroff, strx);
        break;
      case N_FUN: {
        char *const name = stab_string(info, str, stroff, strx);
        if (name != nullptr && *name == '\0') break;
        saw_fun = true;
        add_entry(stab, name);
        break;
      }
      default:
        break;
    }
  }
  if (!saw_fun && last_stab != nullptr && i + 1 < room) add_entry(last_stab, nullptr);
  if (i == 0) return true;

  info->indextable[i++] = {~zel_vma{0}, const_cast<zel_byte *>(stabs_end), str, nullptr, nullptr,
                           nullptr};
  info->indextablesize = static_cast<int>(i);
  std::qsort(info->indextable, i, sizeof(indexentry), cmpindexentry);
  return true;
}

// Makes the info record on the first call; false only on an error.
bool make_stab_info(zel *azel, asymbol **symbols, void **pinfo) {
  auto *const info = static_cast<stab_find_info *>(zel_zalloc(azel, sizeof(stab_find_info)));
  if (info == nullptr) return false;
  info->stabsec = zel_get_section_by_name(azel, STAB_NAME);
  info->strsec = zel_get_section_by_name(azel, STABSTR_NAME);
  if (info->stabsec == nullptr || info->strsec == nullptr) {
    info->stabsec = zel_get_section_by_name(azel, GDB_SYMBOLS_NAME);
    info->strsec = zel_get_section_by_name(azel, GDB_STRINGS_NAME);
  }
  if (info->stabsec == nullptr || info->strsec == nullptr) {
    info->stabsec = nullptr;
    info->strsec = nullptr;
    *pinfo = info;
    return true;
  }
  if (!load_stab_data(azel, info) || !relocate_stabs(azel, info, symbols) ||
      !build_index(azel, info))
    return false;
  *pinfo = info;
  return true;
}

// A directory and a relative file name as one path, kept in the info
// record while it stays the same; earlier results stay valid.
char *combined_file_name(zel *azel, stab_find_info *info, const char *directory_name,
                         const char *file_name) {
  const std::size_t dirlen = std::strlen(directory_name);
  if (info->filename == nullptr || filename_ncmp(info->filename, directory_name, dirlen) != 0 ||
      filename_cmp(info->filename + dirlen, file_name) != 0) {
    const std::size_t len = dirlen + std::strlen(file_name) + 1;
    char *const path = static_cast<char *>(zel_alloc(azel, len));
    if (path == nullptr) return nullptr;
    std::memcpy(path, directory_name, dirlen);
    std::strcpy(path + dirlen, file_name);
    info->filename = path;
  }
  return info->filename;
}

}  // namespace

bool _zel_stab_section_find_nearest_line(zel *azel, asymbol **symbols, asection *section,
                                         zel_vma offset, bool *pfound, const char **filename_ptr,
                                         const char **functionname_ptr,
                                         unsigned int *linenumber_ptr, void **pinfo) {
  *pfound = false;
  *filename_ptr = azel->filename;
  *functionname_ptr = nullptr;
  *linenumber_ptr = 0;

  if (*pinfo == nullptr && !make_stab_info(azel, symbols, pinfo)) return false;
  auto *const info = static_cast<stab_find_info *>(*pinfo);
  if (info->stabsec == nullptr || info->indextablesize == 0) return true;

  const zel_vma addr = offset + section->vma;
  indexentry *entry = nullptr;
  zel_byte *stab = nullptr;
  char *file_name = nullptr;
  if (info->cached_indexentry != nullptr && addr >= info->cached_offset &&
      addr < (info->cached_indexentry + 1)->val) {
    stab = info->cached_stab;
    entry = info->cached_indexentry;
    file_name = info->cached_file_name;
  } else {
    int low = 0;
    int high = info->indextablesize - 1;
    while (low != high) {
      const int mid = (high + low) / 2;
      if (addr >= info->indextable[mid].val && addr < info->indextable[mid + 1].val) {
        entry = &info->indextable[mid];
        break;
      }
      if (info->indextable[mid].val > addr)
        high = mid;
      else
        low = mid + 1;
    }
    if (entry == nullptr) return true;
    stab = entry->stab + STABSIZE;
    file_name = entry->file_name;
  }

  const char *const directory_name = entry->directory_name;
  const zel_byte *const walk_end = (entry + 1)->stab;
  bool saw_line = false;
  bool saw_func = false;
  for (; stab < walk_end; stab += STABSIZE) {
    bool done = false;
    switch (stab_type(stab)) {
      case N_SOL:
        if (stab_value(azel, stab) <= addr) {
          file_name = stab_string(info, entry->str, 0, azel->xvec->zel_getx32(stab + STRDXOFF));
          *linenumber_ptr = 0;
        }
        break;
      case N_SLINE:
      case N_DSLINE:
      case N_BSLINE: {
        // Inside a function, line addresses count from its start.
        const zel_vma val =
            (entry->function_name != nullptr ? entry->val : 0) + stab_value(azel, stab);
        if (!saw_line || val <= addr) {
          *linenumber_ptr = static_cast<unsigned int>(azel->xvec->zel_getx16(stab + DESCOFF));
          info->cached_stab = stab;
          info->cached_offset = val;
          info->cached_file_name = file_name;
          info->cached_indexentry = entry;
        }
        if (val > addr) done = true;
        saw_line = true;
        break;
      }
      case N_FUN:
      case N_SO:
        if (saw_func || saw_line) done = true;
        saw_func = true;
        break;
      default:
        break;
    }
    if (done) break;
  }

  *pfound = true;
  if (file_name == nullptr || file_name[0] == '/' || directory_name == nullptr) {
    *filename_ptr = file_name;
  } else {
    char *const path = combined_file_name(azel, info, directory_name, file_name);
    if (path == nullptr) return false;
    *filename_ptr = path;
  }

  if (entry->function_name != nullptr) {
    // Stabs such as name:F(0,1) carry the type after the name.
    char *const colon = std::strchr(entry->function_name, ':');
    if (colon != nullptr) *colon = '\0';
    *functionname_ptr = entry->function_name;
  }
  return true;
}
