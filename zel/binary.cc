// The "binary" target: a file read as raw bytes is one ".data" section and
// three symbols for its start, end and size; written, the loadable sections
// are placed at their load addresses relative to the lowest one.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "binary.h"
#include "libzel-internal.h"
#include "simple-vector.h"
#include "zel-link.h"
#include "zel-reloc-engine.h"

namespace {

constexpr unsigned int BINARY_SYMCOUNT = 3;
constexpr flagword BINARY_DATA_FLAGS = ALLOC | LOAD | DATA | CONTENTS;
constexpr const char BINARY_NAME_PREFIX[] = "_binary_";

bool binary_mkobject(zel *) { return true; }

const zel_target *binary_object_p(zel *azel) {
  // Only ever used when named.
  if (azel->target_defaulted) {
    zel_set_error(zel_error_wrong_format);
    return nullptr;
  }
  azel->symcount = BINARY_SYMCOUNT;
  struct stat statbuf;
  if (zel_stat(azel, &statbuf) < 0) {
    zel_set_error(zel_error_system_call);
    return nullptr;
  }
  asection *const sec = zel_make_section_with_flags(azel, ".data", BINARY_DATA_FLAGS);
  if (sec == nullptr) return nullptr;
  sec->vma = 0;
  sec->lma = 0;
  sec->size = static_cast<zel_size_type>(statbuf.st_size);
  sec->filepos = 0;
  azel->tdata.any = sec;
  return azel->xvec;
}

bool binary_get_section_contents(zel *azel, asection *, void *location, file_ptr offset,
                                 zel_size_type count) {
  return zel_seek(azel, offset, SEEK_SET) == 0 && zel_bread(location, count, azel) == count;
}

long binary_get_symtab_upper_bound(zel *) { return (BINARY_SYMCOUNT + 1) * sizeof(asymbol *); }

}  // namespace

// The symbol name for `suffix`: "_binary_", the file name with every
// character that is not a letter or digit made '_', then '_' and `suffix`.
char *mangle_name(zel *azel, const char *suffix) {
  const char *const filename = azel->filename != nullptr ? azel->filename : "";
  const std::size_t size =
      sizeof BINARY_NAME_PREFIX + std::strlen(filename) + 1 + std::strlen(suffix);
  char *const buf = static_cast<char *>(zel_alloc(azel, size));
  if (buf == nullptr) return const_cast<char *>("");
  std::snprintf(buf, size, "%s%s_%s", BINARY_NAME_PREFIX, filename, suffix);
  for (char *p = buf; *p != '\0'; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p))) *p = '_';
  return buf;
}

long binary_canonicalize_symtab(zel *azel, asymbol **alocation) {
  asection *const sec = static_cast<asection *>(azel->tdata.any);
  if (sec == nullptr) {
    // Only a recognised file has the section the symbols describe.
    zel_set_error(zel_error_invalid_operation);
    return -1;
  }
  asymbol *const syms =
      static_cast<asymbol *>(zel_alloc2(azel, BINARY_SYMCOUNT, sizeof(asymbol)));
  if (syms == nullptr) return -1;
  const struct {
    const char *suffix;
    zel_vma value;
    asection *section;
  } table[BINARY_SYMCOUNT] = {
      {"start", 0, sec},
      {"end", sec->size, sec},
      {"size", sec->size, zel_abs_section_ptr},
  };
  for (unsigned int i = 0; i < BINARY_SYMCOUNT; ++i) {
    syms[i].the_zel = azel;
    syms[i].name = mangle_name(azel, table[i].suffix);
    syms[i].value = table[i].value;
    syms[i].flags = SYM_GLOBAL;
    syms[i].section = table[i].section;
    syms[i].udata.p = nullptr;
    alocation[i] = &syms[i];
  }
  alocation[BINARY_SYMCOUNT] = nullptr;
  return BINARY_SYMCOUNT;
}

namespace {

void binary_get_symbol_info(zel *, asymbol *symbol, symbol_info *ret) {
  zel_symbol_info(symbol, ret);
}

bool loadable_with_contents(const asection *s) {
  return (s->flags & (ALLOC | LOAD | CONTENTS)) == (ALLOC | LOAD | CONTENTS) &&
         (s->flags & NEVER_LOAD) == 0 && s->size != 0;
}

bool binary_set_section_contents(zel *azel, asection *sec, const void *data, file_ptr offset,
                                 zel_size_type size) {
  if (size == 0) return true;

  if (!azel->output_has_begun) {
    bool found_low = false;
    zel_vma low = 0;
    for (asection *s = azel->sections; s != nullptr; s = s->next)
      if (loadable_with_contents(s) && (!found_low || s->lma < low)) {
        low = s->lma;
        found_low = true;
      }
    for (asection *s = azel->sections; s != nullptr; s = s->next) {
      s->filepos = static_cast<file_ptr>(s->lma - low);
      if ((s->flags & (ALLOC | CONTENTS)) == (ALLOC | CONTENTS) &&
          (s->flags & NEVER_LOAD) == 0 && s->size != 0 && s->filepos < 0)
        _zel_error_handler("Warning: Writing section `%s' to huge (ie negative) file offset 0x%lx.",
                           s->name, static_cast<unsigned long>(s->filepos));
    }
    azel->output_has_begun = 1;
  }

  if ((sec->flags & (LOAD | ALLOC)) == 0 || (sec->flags & NEVER_LOAD) != 0) return true;
  return _zel_generic_set_section_contents(azel, sec, data, offset, size);
}

int binary_sizeof_headers(zel *, zel_link_info *) { return 0; }

}  // namespace

constinit const zel_target binary_vec = zel_simple_make_target({
    .name = "binary",
    .flavour = zel_target_unknown_flavour,
    .object_flags = EXEC_P,
    .section_flags = ALLOC | LOAD | READONLY | CODE | DATA | ROM | CONTENTS,
    .match_priority = 255,
    .object_p = binary_object_p,
    .mkobject = binary_mkobject,
    // Nothing to write beyond the section contents.
    .write_object_contents = zel_true,
    .get_section_contents = binary_get_section_contents,
    .get_symtab_upper_bound = binary_get_symtab_upper_bound,
    .canonicalize_symtab = binary_canonicalize_symtab,
    .get_symbol_info = binary_get_symbol_info,
    .set_section_contents = binary_set_section_contents,
    .sizeof_headers = binary_sizeof_headers,
});
