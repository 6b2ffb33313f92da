// Cross references. The table maps each global symbol to the files that
// define it, make it common or reference it; shared libraries read as
// needed are recorded against a snapshot that is rolled back when they are
// dropped. The NOCROSSREFS checks first gather every symbol a statement
// protects, then read each input file's symbols and relocations once.
#include "vyncref.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "demangle.h"
#include "quill/objalloc.h"
#include "vyn.h"
#include "vynlang.h"
#include "vynmisc.h"
#include "zel-hash.h"
#include "zel-link.h"
#include "zel-section.h"
#include "zel-symbol.h"

namespace {

struct cref_ref {
  cref_ref *next;
  zel *azel;
  unsigned int def : 1;
  unsigned int common : 1;
  unsigned int undef : 1;
};

struct cref_hash_entry {
  zel_hash_entry root;
  const char *demangled;
  cref_ref *refs;
};

zel_hash_table cref_table;
bool cref_initialized;
std::size_t cref_symcount;

zel_hash_entry *cref_hash_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                  const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zel_hash_entry *>(zel_hash_allocate(table, sizeof(cref_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zel_hash_newfunc(entry, table, string);
  if (entry != nullptr) {
    auto *const c = reinterpret_cast<cref_hash_entry *>(entry);
    c->demangled = nullptr;
    c->refs = nullptr;
    ++cref_symcount;
  }
  return entry;
}

cref_hash_entry *cref_lookup(const char *name, bool create) {
  return reinterpret_cast<cref_hash_entry *>(zel_hash_lookup(&cref_table, name, create, false));
}

// The table as it stood before an as-needed library was read.
struct cref_snapshot {
  bool taken = false;
  zel_hash_entry **table = nullptr;
  std::vector<zel_hash_entry *> buckets;
  std::vector<cref_hash_entry> entries;  // in table walk order
  std::vector<cref_ref> refs;            // each entry's, in list order
  unsigned int size = 0, count = 0;
  std::size_t symcount = 0;
  void *mark = nullptr;
};
cref_snapshot snapshot;

}  // namespace

void cref_reset() {
  if (cref_initialized) zel_hash_table_free(&cref_table);
  cref_initialized = false;
  cref_symcount = 0;
  snapshot = cref_snapshot{};
}

void add_cref(const char *name, zel *azel, asection *section, zel_vma) {
  if (!cref_initialized) {
    if (!zel_hash_table_init(&cref_table, cref_hash_newfunc, sizeof(cref_hash_entry))) {
      einfo("%X%P: zel_hash_table_init of cref table failed: %E\n");
      return;
    }
    cref_initialized = true;
  }
  cref_hash_entry *const h = cref_lookup(name, true);
  if (h == nullptr) {
    einfo("%X%P: cref_hash_lookup failed: %E\n");
    return;
  }
  cref_ref *r = h->refs;
  while (r != nullptr && r->azel != azel) r = r->next;
  if (r == nullptr) {
    r = static_cast<cref_ref *>(zel_hash_allocate(&cref_table, sizeof *r));
    if (r == nullptr) {
      einfo("%X%P: cref alloc failed: %E\n");
      return;
    }
    r->next = h->refs;
    h->refs = r;
    r->azel = azel;
    r->def = r->common = r->undef = 0;
  }
  if (zel_is_und_section(section))
    r->undef = 1;
  else if (zel_is_com_section(section))
    r->common = 1;
  else
    r->def = 1;
}

bool handle_asneeded_cref(zel *, int action) {
  if (!cref_initialized) return true;
  switch (action) {
    case notice_as_needed: {
      snapshot = cref_snapshot{};
      snapshot.table = cref_table.table;
      snapshot.buckets.assign(cref_table.table, cref_table.table + cref_table.size);
      for (unsigned int i = 0; i < cref_table.size; ++i)
        for (zel_hash_entry *e = cref_table.table[i]; e != nullptr; e = e->next) {
          auto *const c = reinterpret_cast<cref_hash_entry *>(e);
          snapshot.entries.push_back(*c);
          for (cref_ref *r = c->refs; r != nullptr; r = r->next) snapshot.refs.push_back(*r);
        }
      snapshot.size = cref_table.size;
      snapshot.count = cref_table.count;
      snapshot.symcount = cref_symcount;
      snapshot.mark = objalloc_alloc(cref_table.memory, 1);
      if (snapshot.mark == nullptr) return false;
      snapshot.taken = true;
      return true;
    }
    case notice_not_needed: {
      if (!snapshot.taken) {
        // The library made the table: nothing of it remains.
        zel_hash_table_free(&cref_table);
        cref_initialized = false;
        cref_symcount = 0;
        return true;
      }
      // The bucket array of the snapshot lies before the mark: a larger one
      // made since goes with everything else allocated after it.
      cref_table.table = snapshot.table;
      std::copy(snapshot.buckets.begin(), snapshot.buckets.end(), cref_table.table);
      cref_table.size = snapshot.size;
      cref_table.count = snapshot.count;
      cref_symcount = snapshot.symcount;
      std::size_t e = 0, r = 0;
      for (unsigned int i = 0; i < cref_table.size; ++i)
        for (zel_hash_entry *p = cref_table.table[i]; p != nullptr; p = p->next) {
          auto *const c = reinterpret_cast<cref_hash_entry *>(p);
          *c = snapshot.entries[e++];
          for (cref_ref *ref = c->refs; ref != nullptr; ref = ref->next) *ref = snapshot.refs[r++];
        }
      objalloc_free_block(cref_table.memory, snapshot.mark);
      snapshot = cref_snapshot{};
      return true;
    }
    case notice_needed:
      snapshot = cref_snapshot{};
      return true;
    default:
      return false;
  }
}

namespace {

constexpr std::size_t FILECOL = 50;

bool collect_entry(zel_hash_entry *e, void *data) {
  static_cast<std::vector<cref_hash_entry *> *>(data)->push_back(
      reinterpret_cast<cref_hash_entry *>(e));
  return true;
}

const char *printed_name(const cref_hash_entry *c) {
  return c->demangled != nullptr ? c->demangled : c->root.string;
}

// The link's entry of a recorded name, or null.
zel_link_hash_entry *link_entry(const char *name) {
  return link_info.hash != nullptr ? zel_link_hash_lookup(link_info.hash, name, false, false, true)
                                   : nullptr;
}

void output_one_cref(std::FILE *fp, cref_hash_entry *c) {
  zel_link_hash_entry *const h = link_entry(c->root.string);
  if (h == nullptr) {
    einfo("%P: symbol `%T' missing from main hash table\n", c->root.string);
  } else if (h->type == zel_link_hash_defined) {
    asection *const sec = h->u.def.section;
    if (sec->output_section == nullptr) return;  // discarded
    if (sec->owner != nullptr && (sec->owner->flags & DYNAMIC) != 0) {
      bool all_shared = true;
      for (const cref_ref *r = c->refs; r != nullptr && all_shared; r = r->next)
        all_shared = (r->azel->flags & DYNAMIC) != 0;
      if (all_shared) return;
    }
  }
  std::fprintf(fp, "%s ", printed_name(c));
  std::size_t len = std::strlen(printed_name(c)) + 1;
  auto print_file = [&](const cref_ref *r) {
    for (; len < FILECOL; ++len) std::putc(' ', fp);
    lfinfo(fp, "%B\n", r->azel);
    len = 0;
  };
  for (const cref_ref *r = c->refs; r != nullptr; r = r->next)
    if (r->def) print_file(r);
  for (const cref_ref *r = c->refs; r != nullptr; r = r->next)
    if (r->common) print_file(r);
  for (const cref_ref *r = c->refs; r != nullptr; r = r->next)
    if (!r->def && !r->common) print_file(r);
  VYN_ASSERT(len == 0);
}

}  // namespace

void output_cref(std::FILE *fp) {
  std::fprintf(fp, "\nCross Reference Table\n\n");
  const char *const msg = "Symbol";
  std::fprintf(fp, "%s", msg);
  for (std::size_t len = std::strlen(msg); len < FILECOL; ++len) std::putc(' ', fp);
  std::fprintf(fp, "File\n");
  if (!cref_initialized) {
    std::fprintf(fp, "No symbols\n");
    return;
  }
  std::vector<cref_hash_entry *> entries;
  entries.reserve(cref_symcount);
  zel_hash_traverse(&cref_table, collect_entry, &entries);
  VYN_ASSERT(entries.size() == cref_symcount);
  for (cref_hash_entry *c : entries) {
    VYN_ASSERT(c->demangled == nullptr);
    c->demangled = zel_demangle(link_info.output_zel, c->root.string,
                                DEMANGLE_ANSI | DEMANGLE_PARAMS);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const cref_hash_entry *a, const cref_hash_entry *b) {
                     return std::strcmp(demangling ? printed_name(a) : a->root.string,
                                        demangling ? printed_name(b) : b->root.string) < 0;
                   });
  for (cref_hash_entry *c : entries) output_one_cref(fp, c);
}

// ---------------------------------------------------------------------------
// NOCROSSREFS.

namespace {

// A symbol that references from some output sections may not reach: a
// global by name, or a local (named, or a section symbol when `name` is
// null) of one section of one file.
struct protected_symbol {
  const char *name;
  bool global;
  asection *defsec;
  const lang_nocrossrefs *ncrs;
};

bool names_output_section(const lang_nocrossrefs *ncrs, const char *name, bool only_first) {
  for (const lang_nocrossref *n = ncrs->list; n != nullptr; n = n->next) {
    if (std::strcmp(n->name, name) == 0) return true;
    if (only_first) break;
  }
  return false;
}

// Every statement that protects symbols of the output section `outsec`.
template <typename F>
void for_each_protecting(const asection *outsec, F &&f) {
  for (const lang_nocrossrefs *ncrs = nocrossref_list; ncrs != nullptr; ncrs = ncrs->next)
    if (names_output_section(ncrs, outsec->name, ncrs->onlyfirst)) f(ncrs);
}

bool symbol_matches(const protected_symbol &p, const asymbol *sym) {
  if (p.global) {
    if (!zel_is_und_section(sym->section) && !zel_is_com_section(sym->section) &&
        (sym->flags & (SYM_GLOBAL | SYM_WEAK)) == 0)
      return false;
  } else if ((sym->flags & (SYM_LOCAL | SYM_SECTION_SYM)) == 0 || sym->section != p.defsec) {
    return false;
  }
  if (p.name != nullptr) return std::strcmp(sym->name, p.name) == 0;
  return (sym->flags & SYM_SECTION_SYM) != 0;
}

// Reads the file's symbols once, or ends the link.
asymbol **file_symbols(zel *azel) {
  if (!zel_generic_link_read_symbols(azel)) einfo("%B%F: could not read symbols: %E\n", azel);
  return azel->outsymbols;
}

bool is_checked_local(const asymbol *sym) {
  return (sym->flags & (SYM_LOCAL | SYM_SECTION_SYM)) != 0 &&
         (sym->flags & (SYM_GLOBAL | SYM_WARNING | SYM_INDIRECT | SYM_FILE)) == 0 &&
         sym->section != nullptr && sym->section->output_section != nullptr;
}

}  // namespace

void check_nocrossrefs() {
  if (!cref_initialized) return;
  // The protected globals, by name.
  std::unordered_map<std::string, std::vector<protected_symbol>> globals;
  std::vector<cref_hash_entry *> entries;
  zel_hash_traverse(&cref_table, collect_entry, &entries);
  for (cref_hash_entry *c : entries) {
    zel_link_hash_entry *const h = link_entry(c->root.string);
    if (h == nullptr) {
      einfo("%P: symbol `%T' missing from main hash table\n", c->root.string);
      continue;
    }
    if (h->type != zel_link_hash_defined && h->type != zel_link_hash_defweak) continue;
    asection *const defsec = h->u.def.section;
    if (defsec->output_section == nullptr) continue;
    for_each_protecting(defsec->output_section, [&](const lang_nocrossrefs *ncrs) {
      globals[c->root.string].push_back({c->root.string, true, defsec, ncrs});
    });
  }

  // One pass over each input file: its protected locals, then every
  // relocation of every section against both kinds.
  for (lang_statement_union_type *f = file_chain.head; f != nullptr;
       f = f->input_statement.next) {
    zel *const azel = f->input_statement.the_zel;
    if (azel == nullptr) continue;
    asymbol **const asymbols = file_symbols(azel);
    std::unordered_map<const asection *, std::vector<protected_symbol>> locals;
    if (asymbols != nullptr)
      for (asymbol **p = asymbols; *p != nullptr; ++p) {
        asymbol *const sym = *p;
        if (!is_checked_local(sym)) continue;
        for_each_protecting(sym->section->output_section, [&](const lang_nocrossrefs *ncrs) {
          locals[sym->section].push_back(
              {(sym->flags & SYM_SECTION_SYM) != 0 ? nullptr : sym->name, false, sym->section,
               ncrs});
        });
      }
    if (globals.empty() && locals.empty()) continue;
    for (asection *sec = azel->sections; sec != nullptr; sec = sec->next) {
      asection *const outsec = sec->output_section;
      if (outsec == nullptr) continue;
      const long relsize = azel->xvec->_get_reloc_upper_bound(azel, sec);
      if (relsize < 0) einfo("%B%F: could not read relocs: %E\n", azel);
      if (relsize == 0) continue;
      std::vector<arelent *> relpp(static_cast<std::size_t>(relsize) / sizeof(arelent *) + 1);
      const long relcount =
          azel->xvec->_zel_canonicalize_reloc(azel, sec, relpp.data(), asymbols);
      if (relcount < 0) einfo("%B%F: could not read relocs: %E\n", azel);
      for (long i = 0; i < relcount; ++i) {
        const arelent *const q = relpp[static_cast<std::size_t>(i)];
        if (q->sym_ptr_ptr == nullptr || *q->sym_ptr_ptr == nullptr) continue;
        const asymbol *const sym = *q->sym_ptr_ptr;
        auto test = [&](const protected_symbol &p) {
          const asection *const defout = p.defsec->output_section;
          if (outsec == defout) return;
          if (!names_output_section(p.ncrs, outsec->name, false)) return;
          if (!symbol_matches(p, sym)) return;
          einfo("%X%C: prohibited cross reference from %s to `%T' in %s\n", azel, sec,
                q->address, outsec->name, sym->name, defout->name);
        };
        if (sym->name != nullptr)
          if (auto g = globals.find(sym->name); g != globals.end())
            for (const protected_symbol &p : g->second) test(p);
        if (auto l = locals.find(sym->section); l != locals.end())
          for (const protected_symbol &p : l->second) test(p);
      }
    }
  }
}
