// Reading the debugging information of an open file into one model: stabs
// in section pairs, stabs in an a.out symbol table, IEEE-695 records or
// COFF debugging symbols, whichever the file carries.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug.h"
#include "zel-compress.h"
#include "zel-link.h"
#include "quill/alloc.h"
#include "smallprog.h"

namespace {

// The last entries before a rejected one, shown to help find the fault.
constexpr int saved_stabs_count = 16;

struct saved_stab {
  int type;
  int desc;
  zel_vma value;
  char *string;
};

saved_stab saved_stabs[saved_stabs_count];
int saved_stabs_index;

void save_stab(int type, int desc, zel_vma value, const char *string) {
  saved_stab &s = saved_stabs[saved_stabs_index];
  std::free(s.string);
  s.type = type;
  s.desc = desc;
  s.value = value;
  s.string = xstrdup(string);
  saved_stabs_index = (saved_stabs_index + 1) % saved_stabs_count;
}

void stab_context() {
  std::fprintf(stderr, "Last stabs entries before error:\n");
  std::fprintf(stderr, "n_type n_desc n_value  string\n");
  int i = saved_stabs_index;
  do {
    const saved_stab &s = saved_stabs[i];
    if (s.string != nullptr) {
      const char *name = zel_get_stab_name(s.type);
      if (name != nullptr)
        std::fprintf(stderr, "%-6s", name);
      else if (s.type == 0)
        std::fprintf(stderr, "HdrSym");
      else
        std::fprintf(stderr, "%-6d", s.type);
      std::fprintf(stderr, " %-6d ", s.desc);
      std::fprintf(stderr, "%016lx", static_cast<unsigned long>(s.value));
      if (s.type != 0) std::fprintf(stderr, " %s", s.string);
      std::fprintf(stderr, "\n");
    }
    i = (i + 1) % saved_stabs_count;
  } while (i != saved_stabs_index);
}

void free_saved_stabs() {
  for (saved_stab &s : saved_stabs) {
    std::free(s.string);
    s = {};
  }
  saved_stabs_index = 0;
}

// Joined continuations, kept alive as long as the model that points into
// them.
char *keep_string(const std::string &s) {
  char *kept = xstrdup(s.c_str());
  debug_keep(kept);
  return kept;
}

struct stab_section_names {
  const char *stab, *str;
};

const stab_section_names stab_sections[] = {
    {".stab", ".stabstr"},
    {"LC_SYMTAB.stabs", "LC_SYMTAB.stabstr"},
    {"$GDB_SYMBOLS$", "$GDB_STRINGS$"},
};

}  // namespace

bool read_relocated_stabs = false;

namespace {

// A section's contents, and a zero byte after them, in a buffer of its own;
// null, with the library's error, when the file cannot hold them (a damaged
// size is refused before anything is allocated by it).
zel_byte *read_whole_section(zel *azel, asection *sec) {
  zel_byte *contents = nullptr;
  if (!zel_get_full_section_contents(azel, sec, &contents)) return nullptr;
  auto *const buffer = static_cast<zel_byte *>(xrealloc(contents, sec->size + 1));
  buffer[sec->size] = '\0';
  return buffer;
}

bool read_section_stabs_debugging_info(zel *azel, asymbol **syms, long symcount, void *dhandle,
                                       bool *pfound) {
  void *shandle = nullptr;
  *pfound = false;
  for (const stab_section_names &names : stab_sections) {
    asection *sec = zel_get_section_by_name(azel, names.stab);
    asection *strsec = zel_get_section_by_name(azel, names.str);
    if (sec == nullptr || strsec == nullptr) continue;
    const zel_size_type stabsize = sec->size;
    const zel_size_type strsize = strsec->size;
    zel_byte *stabs = read_whole_section(azel, sec);
    if (stabs == nullptr) {
      std::fprintf(stderr, "%s: %s: %s\n", zel_get_archive_filename(azel), names.stab,
                   zel_errmsg(zel_get_error()));
      return false;
    }
    const bool relocate = read_relocated_stabs && syms != nullptr &&
                          (azel->flags & (EXEC_P | DYNAMIC)) == 0 && (sec->flags & RELOC) != 0;
    // A relocation that cannot be applied leaves the values as they are.
    if (relocate && zel_simple_get_relocated_section_contents(azel, sec, stabs, syms) == nullptr &&
        !zel_get_section_contents(azel, sec, stabs, 0, stabsize)) {
      std::fprintf(stderr, "%s: %s: %s\n", zel_get_archive_filename(azel), names.stab,
                   zel_errmsg(zel_get_error()));
      std::free(stabs);
      return false;
    }
    zel_byte *strings = read_whole_section(azel, strsec);
    if (strings == nullptr) {
      std::fprintf(stderr, "%s: %s: %s\n", zel_get_archive_filename(azel), names.str,
                   zel_errmsg(zel_get_error()));
      std::free(stabs);
      return false;
    }
    debug_keep(strings);
    if (shandle == nullptr) {
      shandle = start_stab(dhandle, azel, true, syms, symcount);
      if (shandle == nullptr) {
        std::free(stabs);
        return false;
      }
    }
    *pfound = true;
    zel_size_type stroff = 0, next_stroff = 0;
    const zel_byte *stab_end = stabs + stabsize - stabsize % 12;
    auto getx32 = azel->xvec->zel_getx32;
    auto getx16 = azel->xvec->zel_getx16;
    for (const zel_byte *stab = stabs; stab < stab_end; stab += 12) {
      const zel_size_type strx = getx32(stab);
      const int type = stab[4];
      const int desc = static_cast<int>(getx16(stab + 6));
      const zel_vma value = getx32(stab + 8);
      if (type == 0) {
        stroff = next_stroff;
        next_stroff += value;
        continue;
      }
      const long entry = static_cast<long>((stab - stabs) / 12);
      if (stroff + strx >= strsize) {
        std::fprintf(stderr, "%s: %s: stab entry %ld is corrupt, strx = 0x%x, type = %d\n",
                     zel_get_archive_filename(azel), names.stab, entry,
                     static_cast<unsigned int>(strx), type);
        continue;
      }
      const char *s = reinterpret_cast<const char *>(strings + stroff + strx);
      std::size_t len = std::strlen(s);
      // Continuations are joined into one growing buffer: linear in the
      // total length, however many entries carry one string.
      if (len > 0 && s[len - 1] == '\\' && stab + 12 < stab_end) {
        std::string joined(s, len);
        while (!joined.empty() && joined.back() == '\\' && stab + 12 < stab_end) {
          joined.pop_back();
          stab += 12;
          const zel_size_type nstrx = getx32(stab);
          if (stroff + nstrx >= strsize) {
            std::fprintf(stderr, "%s: %s: stab entry %ld is corrupt\n",
                         zel_get_archive_filename(azel), names.stab,
                         static_cast<long>((stab - stabs) / 12));
            break;
          }
          joined += reinterpret_cast<const char *>(strings + stroff + nstrx);
        }
        s = keep_string(joined);
      }
      save_stab(type, desc, value, s);
      if (!parse_stab(dhandle, shandle, type, desc, value, s)) {
        stab_context();
        free_saved_stabs();
        std::free(stabs);
        return false;
      }
    }
    free_saved_stabs();
    std::free(stabs);
  }
  if (shandle != nullptr && !finish_stab(dhandle, shandle)) return false;
  return true;
}

bool read_symbol_stabs_debugging_info(zel *azel, asymbol **syms, long symcount, void *dhandle,
                                      bool *pfound) {
  void *shandle = nullptr;
  for (long i = 0; i < symcount; ++i) {
    symbol_info si;
    azel->xvec->_zel_get_symbol_info(azel, syms[i], &si);
    if (si.type != '-') continue;
    if (shandle == nullptr) {
      shandle = start_stab(dhandle, azel, false, syms, symcount);
      if (shandle == nullptr) return false;
    }
    *pfound = true;
    const char *s = si.name != nullptr ? si.name : "";
    std::size_t len = std::strlen(s);
    if (len > 0 && s[len - 1] == '\\' && i + 1 < symcount) {
      std::string joined(s, len);
      while (!joined.empty() && joined.back() == '\\' && i + 1 < symcount) {
        joined.pop_back();
        ++i;
        const char *n = syms[i]->name;
        joined += n != nullptr ? n : "";
      }
      s = keep_string(joined);
    }
    save_stab(si.stab_type, si.stab_desc, si.value, s);
    if (!parse_stab(dhandle, shandle, si.stab_type, si.stab_desc, si.value, s)) {
      stab_context();
      free_saved_stabs();
      return false;
    }
  }
  free_saved_stabs();
  if (shandle != nullptr && !finish_stab(dhandle, shandle)) return false;
  return true;
}

// The readers in turn; false when one failed, *found when any read something.
bool read_known_debugging_info(zel *azel, asymbol **syms, long symcount, void *dhandle,
                               bool *pfound) {
  bool found = false;
  if (!read_section_stabs_debugging_info(azel, syms, symcount, dhandle, &found)) return false;
  if (azel->xvec->flavour == zel_target_aout_flavour) {
    bool found_aout = false;
    if (!read_symbol_stabs_debugging_info(azel, syms, symcount, dhandle, &found_aout))
      return false;
    found = found || found_aout;
  }
  if (azel->xvec->flavour == zel_target_ieee_flavour) {
    asection *const section = zel_get_section_by_name(azel, ".debug");
    if (section != nullptr) {
      zel_byte *contents = nullptr;
      if (!zel_malloc_and_get_section(azel, section, &contents)) {
        std::free(contents);
        return false;
      }
      const zel_boolean ok = parse_ieee(dhandle, azel, contents, section->size);
      std::free(contents);
      if (!ok) return false;
      found = true;
    }
  }
  if (!found && azel->xvec->flavour == zel_target_coff_flavour && symcount > 0) {
    if (!parse_coff(azel, syms, symcount, dhandle)) return false;
    found = true;
  }
  *pfound = found;
  return true;
}

}  // namespace

void *read_debugging_info(zel *azel, asymbol **syms, long symcount, zel_boolean no_messages,
                          bool *failed) {
  void *dhandle = debug_init();
  bool found = false;
  const bool read = read_known_debugging_info(azel, syms, symcount, dhandle, &found);
  if (failed != nullptr) *failed = !read;
  if (!read) return nullptr;
  if (!found) {
    if (!no_messages)
      non_fatal("%s: no recognized debugging information", zel_get_archive_filename(azel));
    return nullptr;
  }
  return dhandle;
}
