// The shared-object steps of adding symbols to an ELF link, and the
// accessors through which the linker reads and sets the needed-library
// facts of ELF files.
#include "elf-link-shared.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>
#include <utility>

#include "elf-read.h"
#include "elf-zel-more.h"
#include "elf-zel-write.h"
#include "libzel-internal.h"
#include "quill/objalloc.h"

// The whole link hash table as it was before an as-needed library's
// symbols went in: the bucket array (or the buckets rewritten since) and a
// copy of every entry (and of the entry a warning links to), after which
// the table's arena was marked.
struct elf_link_hash_snapshot {
  zel_hash_entry **table;
  unsigned int size, count;
  zel_link_hash_entry *undefs, *undefs_tail;
  strtab_save *dynstr;
  void *arena_mark;
  // The whole array, or while `all_buckets` is false, each bucket the table
  // rewrote with what it held before (an index more than once: first
  // first).
  std::vector<zel_hash_entry *> buckets;
  std::vector<std::pair<unsigned long, zel_hash_entry *>> bucket_log;
  bool all_buckets = false;
  // Entry addresses and their copies, `entsize` bytes each: of every entry
  // (`copies`), or of each entry the table handed out while the library's
  // symbols went in, taken before it did (`logged`; an entry handed out
  // more than once has its first copy first).
  std::vector<zel_hash_entry *> entries;
  std::unique_ptr<unsigned char[]> copies;
  std::vector<unsigned char> logged;
  zel_hash_table *logging = nullptr;
  const unsigned char *copy(std::size_t i, unsigned int entsize) const {
    return copies != nullptr ? &copies[i * entsize] : &logged[i * entsize];
  }
  ~elf_link_hash_snapshot() {
    std::free(dynstr);
    if (logging != nullptr) stop_logging();
  }
  void stop_logging() {
    logging->before_change = nullptr;
    logging->before_bucket_change = nullptr;
    logging = nullptr;
  }
};

namespace {

// How far ahead of the entry at hand a walk over the table's scattered
// entries asks for one.
constexpr std::size_t snapshot_ahead = 8;

// Below this share of the table's entries (one in `log_share`), an
// as-needed library's symbols are expected to meet few enough entries that
// copying those the table hands out beats copying them all.
constexpr std::size_t log_share = 16;

void log_entry(elf_link_hash_snapshot *snap, zel_hash_entry *e, unsigned int entsize) {
  snap->entries.push_back(e);
  const auto *const bytes = reinterpret_cast<const unsigned char *>(e);
  snap->logged.insert(snap->logged.end(), bytes, bytes + entsize);
}

// An entry the table is about to hand out or relink, with what a change
// made through it can reach: the entries its indirection leads to, and the
// strong alias of a weak definition.
void log_before_change(zel_hash_entry *e, void *data) {
  auto *const snap = static_cast<elf_link_hash_snapshot *>(data);
  const unsigned int entsize = snap->logging->entsize;
  auto *h = reinterpret_cast<elf_link_hash_entry *>(e);
  for (;;) {
    log_entry(snap, &h->root.root, entsize);
    if (h->root.type != zel_link_hash_indirect && h->root.type != zel_link_hash_warning) break;
    h = elf_link_entry(h->root.u.i.link);
  }
  if (h->u.weakdef != nullptr) log_entry(snap, &h->u.weakdef->root.root, entsize);
}

// The rewritten buckets given back what they held, the first record last.
void put_back_buckets(const elf_link_hash_snapshot *snap, zel_hash_entry **buckets) {
  for (std::size_t i = snap->bucket_log.size(); i-- != 0;)
    buckets[snap->bucket_log[i].first] = snap->bucket_log[i].second;
}

void log_before_bucket_change(unsigned long index, void *data) {
  auto *const snap = static_cast<elf_link_hash_snapshot *>(data);
  if (snap->all_buckets) return;
  const zel_hash_table *const t = snap->logging;
  if (index == zel_hash_all_buckets) {
    // The whole array as it was: as it is, with the rewritten buckets put back.
    snap->buckets.assign(t->table, t->table + t->size);
    put_back_buckets(snap, snap->buckets.data());
    snap->all_buckets = true;
  } else {
    snap->bucket_log.emplace_back(index, t->table[index]);
  }
}

struct free_block {
  void *p;
  ~free_block() { std::free(p); }
};

bool is_elf_object(const zel *azel) {
  return azel != nullptr && azel->format == zel_object &&
         zel_get_flavour(azel) == zel_target_elf_flavour;
}

bool notice_as_needed(zel *azel, zel_link_info *info, int action) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  if (bed->notice_as_needed != nullptr) return bed->notice_as_needed(azel, info, action);
  return _zel_elf_notice_as_needed(azel, info, action);
}

zel_link_needed_list *new_needed(zel *owner, zel *by, const char *name) {
  auto *const n = static_cast<zel_link_needed_list *>(zel_alloc(owner, sizeof(zel_link_needed_list)));
  if (n == nullptr) return nullptr;
  const std::size_t len = std::strlen(name) + 1;
  auto *const copy = static_cast<char *>(zel_alloc(owner, len));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, name, len);
  n->next = nullptr;
  n->by = by;
  n->name = copy;
  return n;
}

// The string table that `.dynamic`'s `sh_link` names, checked: the link
// comes from the file.
bool dynamic_strtab(zel *azel, asection *s, unsigned int *shlink) {
  const unsigned int link = elf_section_data(s)->this_hdr.sh_link;
  if (link == 0 || link >= elf_numsections(azel) || elf_elfsections(azel)[link] == nullptr ||
      elf_elfsections(azel)[link]->sh_type != SHT_STRTAB) {
    _zel_error_handler("%B: the string table of .dynamic (section %u) is not a string table",
                       azel, link);
    zel_set_error(zel_error_bad_value);
    return false;
  }
  *shlink = link;
  return true;
}

// A string of `.dynamic`; the offset is checked against the table.
const char *dynamic_string(zel *azel, unsigned int shlink, zel_vma offset) {
  if (offset > 0xffffffffu) {
    _zel_error_handler("%B: invalid string offset %lu in .dynamic", azel,
                       static_cast<unsigned long>(offset));
    zel_set_error(zel_error_bad_value);
    return nullptr;
  }
  const char *const s = zel_elf_string_from_elf_section(azel, shlink, static_cast<unsigned>(offset));
  if (s == nullptr) zel_set_error(zel_error_bad_value);
  return s;
}

// `soname` enters `.dynstr`; -1 failure, 1 already a `DT_NEEDED` entry,
// 0 otherwise (added with `do_it`).
int elf_add_dt_needed_tag(zel *azel, zel_link_info *info, const char *soname, bool do_it) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (!_zel_elf_link_create_dynstrtab(azel, info)) return -1;
  const std::size_t strindex = _zel_elf_strtab_add(htab->dynstr, soname, false);
  if (strindex == ELF_STRTAB_NO_INDEX) return -1;
  if (_zel_elf_strtab_refcount(htab->dynstr, strindex) != 1) {
    const elf_backend_data *const bed = get_elf_backend_data(htab->dynobj);
    asection *const sdyn = zel_get_linker_section(htab->dynobj, ".dynamic");
    if (sdyn != nullptr && sdyn->contents != nullptr)
      for (zel_byte *p = sdyn->contents; p + bed->s->sizeof_dyn <= sdyn->contents + sdyn->size;
           p += bed->s->sizeof_dyn) {
        Elf_Internal_Dyn dyn;
        bed->s->swap_dyn_in(htab->dynobj, p, &dyn);
        if (dyn.d_tag == DT_NEEDED && dyn.d_un.d_val == strindex) {
          _zel_elf_strtab_delref(htab->dynstr, strindex);
          return 1;
        }
      }
  }
  if (do_it) {
    if (!_zel_elf_link_create_dynamic_sections(azel, info)) return -1;
    if (!_zel_elf_add_dynamic_entry(info, DT_NEEDED, strindex)) return -1;
  } else {
    _zel_elf_strtab_delref(htab->dynstr, strindex);
  }
  return 0;
}

bool on_needed_list(const char *soname, zel_link_needed_list *needed, zel_link_needed_list *stop) {
  for (zel_link_needed_list *l = needed; l != nullptr && l != stop; l = l->next)
    if (std::strcmp(soname, l->name) == 0 &&
        ((elf_tdata(l->by)->dyn_lib_class & DYN_AS_NEEDED) == 0 ||
         on_needed_list(elf_tdata(l->by)->dt_name, needed, l)))
      return true;
  return false;
}

void append_list(zel_link_needed_list **list, zel_link_needed_list *add) {
  while (*list != nullptr) list = &(*list)->next;
  *list = add;
}

}  // namespace

elf_shared_input::~elf_shared_input() {
  std::free(extversym);
  delete snapshot;
}

int _zel_elf_shared_begin(elf_shared_input *si, zel *azel, zel_link_info *info) {
  si->azel = azel;
  si->info = info;
  elf_link_hash_table *const htab = elf_hash_table(info);
  elf_obj_tdata *const tdata = elf_tdata(azel);
  si->add_needed = (tdata->dyn_lib_class & (DYN_AS_NEEDED | DYN_DT_NEEDED | DYN_NO_NEEDED)) == 0;

  const char *soname = nullptr;
  const char *audit = nullptr;
  if (asection *const s = zel_get_section_by_name(azel, ".dynamic"); s != nullptr) {
    zel_byte *dynbuf = nullptr;
    if (!zel_malloc_and_get_section(azel, s, &dynbuf)) return -1;
    free_block owned{dynbuf};
    unsigned int shlink;
    if (!dynamic_strtab(azel, s, &shlink)) return -1;
    const elf_backend_data *const bed = get_elf_backend_data(azel);
    const unsigned int dynsize = bed->s->sizeof_dyn;
    zel_link_needed_list *runpath = nullptr, *rpath = nullptr;
    // Offsets, not pointers: an empty .dynamic leaves no buffer at all.
    for (zel_size_type off = 0; off + dynsize <= s->size; off += dynsize) {
      Elf_Internal_Dyn dyn;
      bed->s->swap_dyn_in(azel, dynbuf + off, &dyn);
      if (dyn.d_tag == DT_NULL) break;
      if (dyn.d_tag != DT_SONAME && dyn.d_tag != DT_NEEDED && dyn.d_tag != DT_RUNPATH &&
          dyn.d_tag != DT_RPATH && dyn.d_tag != DT_AUDIT)
        continue;
      const char *const str = dynamic_string(azel, shlink, dyn.d_un.d_val);
      if (str == nullptr) return -1;
      if (dyn.d_tag == DT_SONAME) {
        soname = str;
      } else if (dyn.d_tag == DT_AUDIT) {
        audit = str;
      } else {
        zel_link_needed_list *const n = new_needed(azel, azel, str);
        if (n == nullptr) return -1;
        if (dyn.d_tag == DT_NEEDED)
          append_list(&htab->needed, n);
        else if (dyn.d_tag == DT_RUNPATH)
          append_list(&runpath, n);
        else if (runpath == nullptr)
          append_list(&rpath, n);
      }
    }
    if (runpath != nullptr) rpath = runpath;
    if (rpath != nullptr) append_list(&htab->runpath, rpath);
  }

  // No section of a shared object reaches the output.
  zel_section_list_clear(azel);

  const char *name = soname;
  if (name == nullptr) name = tdata->dt_name != nullptr && *tdata->dt_name != '\0'
                                  ? tdata->dt_name
                                  : zel_get_filename(azel);
  tdata->dt_name = name;
  const int ret = elf_add_dt_needed_tag(azel, info, name, si->add_needed);
  if (ret < 0) return -1;
  if (ret > 0) return 1;
  tdata->dt_audit = audit;
  return 0;
}

bool _zel_elf_shared_read_versions(elf_shared_input *si, std::size_t symcount) {
  zel *const azel = si->azel;
  if (!_zel_elf_slurp_version_tables(azel, si->info->default_imported_symver)) return false;
  elf_obj_tdata *const tdata = elf_tdata(azel);
  if (tdata->dynversym_section == 0) return true;
  const Elf_Internal_Shdr &hdr = tdata->dynversym_hdr;
  // Every dynamic symbol needs its entry: the array is indexed by symbol.
  const std::size_t n = hdr.sh_size / sizeof(Elf_External_Versym);
  if (n < symcount) {
    _zel_error_handler("%B: .gnu.version has %lu entries for %lu dynamic symbols", azel,
                       static_cast<unsigned long>(n), static_cast<unsigned long>(symcount));
    zel_set_error(zel_error_bad_value);
    return false;
  }
  si->extversym = elf_read_block(azel, hdr.sh_offset, hdr.sh_size);
  if (si->extversym == nullptr) return false;
  si->nversym = n;
  return true;
}

bool _zel_elf_shared_snapshot(elf_shared_input *si) {
  zel *const azel = si->azel;
  if ((elf_tdata(azel)->dyn_lib_class & DYN_AS_NEEDED) == 0) return true;
  elf_link_hash_table *const htab = elf_hash_table(si->info);
  zel_hash_table *const t = &htab->root.table;
  auto *const snap = new (std::nothrow) elf_link_hash_snapshot{};
  if (snap == nullptr) {
    zel_set_error(zel_error_no_memory);
    return false;
  }
  si->snapshot = snap;
  snap->table = t->table;
  snap->size = t->size;
  snap->count = t->count;
  snap->undefs = htab->root.undefs;
  snap->undefs_tail = htab->root.undefs_tail;
  const unsigned int entsize = t->entsize;
  // A small library against a large table: only the entries the table hands
  // out from here on are copied, each before it is handed out, and the one
  // that new undefined entries are chained to.
  const Elf_Internal_Shdr &dynsym = elf_tdata(azel)->dynsymtab_hdr;
  const std::size_t symbols = dynsym.sh_entsize != 0 ? dynsym.sh_size / dynsym.sh_entsize : 0;
  if (t->before_change == nullptr && symbols < t->count / log_share) {
    snap->logging = t;
    if (htab->root.undefs_tail != nullptr) log_entry(snap, &htab->root.undefs_tail->root, entsize);
    t->before_change = log_before_change;
    t->before_bucket_change = log_before_bucket_change;
    t->before_change_data = snap;
  } else {
    snap->buckets.assign(t->table, t->table + t->size);
    snap->all_buckets = true;
  }
  if (snap->logging == nullptr) snap->entries.reserve(t->count);
  for (unsigned int b = 0; snap->logging == nullptr && b < t->size; ++b) {
    if (b + snapshot_ahead < t->size) __builtin_prefetch(t->table[b + snapshot_ahead]);
    for (zel_hash_entry *p = t->table[b]; p != nullptr; p = p->next) {
      snap->entries.push_back(p);
      auto *const h = reinterpret_cast<zel_link_hash_entry *>(p);
      if (h->type == zel_link_hash_warning) snap->entries.push_back(&h->u.i.link->root);
    }
  }
  // Sized once and not cleared: every byte is copied over.
  const std::size_t n = snap->entries.size();
  if (snap->logging == nullptr) {
    snap->copies.reset(new (std::nothrow) unsigned char[n * entsize]);
    if (snap->copies == nullptr) {
      zel_set_error(zel_error_no_memory);
      return false;
    }
  }
  for (std::size_t i = 0; snap->logging == nullptr && i < n; ++i) {
    if (i + snapshot_ahead < n) __builtin_prefetch(snap->entries[i + snapshot_ahead]);
    std::memcpy(&snap->copies[i * entsize], snap->entries[i], entsize);
  }
  if (htab->dynstr != nullptr) {
    snap->dynstr = _zel_elf_strtab_save(htab->dynstr);
    if (snap->dynstr == nullptr) {
      zel_set_error(zel_error_no_memory);
      return false;
    }
  }
  // Everything the table's arena gives out from here on goes with a roll-back.
  snap->arena_mark = objalloc_alloc(t->memory, 1);
  if (snap->arena_mark == nullptr) {
    zel_set_error(zel_error_no_memory);
    return false;
  }
  return notice_as_needed(azel, si->info, 0);
}

bool _zel_elf_shared_version_name(elf_shared_input *si, std::size_t symindex,
                                  const Elf_Internal_Sym *isym, const asection *sec,
                                  bool definition, const char **name, unsigned int *iver) {
  zel *const azel = si->azel;
  elf_obj_tdata *const tdata = elf_tdata(azel);
  unsigned int vernum;
  if (si->extversym != nullptr) {
    if (symindex >= si->nversym) {
      _zel_error_handler("%B: .gnu.version has no entry for symbol %lu", azel,
                         static_cast<unsigned long>(symindex));
      zel_set_error(zel_error_bad_value);
      return false;
    }
    Elf_Internal_Versym iversym;
    _zel_elf_swap_versym_in(azel,
                            reinterpret_cast<const Elf_External_Versym *>(si->extversym) + symindex,
                            &iversym);
    vernum = iversym.vs_vers;
  } else {
    vernum = si->info->default_imported_symver ? tdata->cverdefs : 0;
  }
  *iver = vernum;
  const unsigned int index = vernum & VERSYM_VERSION;
  const bool hidden = (vernum & VERSYM_HIDDEN) != 0;
  if (!hidden && (index <= 1 || (zel_is_abs_section(sec) && ELF_ST_TYPE(isym->st_info) != STT_FUNC)))
    return true;

  const char *verstr = nullptr;
  if (definition) {
    if (index == 1) {
      verstr = "";
    } else if (index <= tdata->cverdefs && tdata->verdef != nullptr) {
      verstr = tdata->verdef[index - 1].vd_nodename;
    }
    if (verstr == nullptr) {
      _zel_error_handler("%B: %s: invalid version %u (max %d)", azel, *name, index,
                         static_cast<int>(tdata->cverdefs));
      zel_set_error(zel_error_bad_value);
      return false;
    }
  } else {
    for (Elf_Internal_Verneed *t = tdata->verref; t != nullptr && verstr == nullptr;
         t = t->vn_nextref)
      for (Elf_Internal_Vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
        if (a->vna_other == index) {
          verstr = a->vna_nodename;
          break;
        }
    if (verstr == nullptr) {
      _zel_error_handler("%B: %s: invalid needed version %d", azel, *name,
                         static_cast<int>(index));
      zel_set_error(zel_error_bad_value);
      return false;
    }
  }

  const std::size_t namelen = std::strlen(*name), verlen = std::strlen(verstr);
  const bool deflt = definition && !hidden;
  elf_link_hash_table *const htab = elf_hash_table(si->info);
  auto *const full =
      static_cast<char *>(zel_hash_allocate(&htab->root.table, namelen + verlen + 3));
  if (full == nullptr) {
    zel_set_error(zel_error_no_memory);
    return false;
  }
  char *p = full;
  std::memcpy(p, *name, namelen);
  p += namelen;
  *p++ = '@';
  if (deflt) *p++ = '@';
  std::memcpy(p, verstr, verlen + 1);
  *name = full;
  return true;
}

bool _zel_elf_shared_needed_on_demand(elf_shared_input *si, elf_link_hash_entry *h,
                                      zel *old_zel, bool dynsym) {
  if (si->add_needed) return true;
  zel *const azel = si->azel;
  zel_link_info *const info = si->info;
  elf_obj_tdata *const tdata = elf_tdata(azel);
  elf_link_hash_table *const htab = elf_hash_table(info);
  const bool by_regular = dynsym && h->ref_regular_nonweak &&
                          (old_zel == nullptr || (old_zel->flags & ZEL_PLUGIN) == 0);
  const bool by_dynamic = h->ref_dynamic_nonweak && (tdata->dyn_lib_class & DYN_AS_NEEDED) != 0 &&
                          !on_needed_list(tdata->dt_name, htab->needed, nullptr);
  if (!by_regular && !by_dynamic) return true;
  if (info->callbacks != nullptr && info->callbacks->minfo != nullptr)
    info->callbacks->minfo("%!", tdata->dt_name, old_zel, h->root.root.string);
  if (old_zel != nullptr && (tdata->dyn_lib_class & DYN_NO_NEEDED) != 0) {
    _zel_error_handler("%B: undefined reference to symbol '%s'", old_zel, h->root.root.string);
    zel_set_error(zel_error_missing_dso);
    return false;
  }
  tdata->dyn_lib_class = static_cast<dynamic_lib_link_class>(tdata->dyn_lib_class & ~DYN_AS_NEEDED);
  si->add_needed = true;
  const int ret = elf_add_dt_needed_tag(azel, info, tdata->dt_name, true);
  if (ret < 0) return false;
  ZEL_ASSERT(ret == 0);
  return true;
}

bool _zel_elf_shared_finish(elf_shared_input *si, std::size_t extsymcount, bool *rolled_back) {
  *rolled_back = false;
  elf_link_hash_snapshot *const snap = si->snapshot;
  if (snap == nullptr) return true;
  zel *const azel = si->azel;
  zel_link_info *const info = si->info;
  elf_link_hash_table *const htab = elf_hash_table(info);
  zel_hash_table *const t = &htab->root.table;

  if (snap->logging != nullptr) snap->stop_logging();
  if ((elf_tdata(azel)->dyn_lib_class & DYN_AS_NEEDED) == 0) {
    si->snapshot = nullptr;
    delete snap;
    return notice_as_needed(azel, info, 2);
  }

  // Not needed after all: the table goes back to the snapshot, except that
  // common symbols keep the larger size and alignment seen, since the
  // library may still be loaded at run time.
  if (elf_tdata(azel)->sym_hashes != nullptr)
    std::memset(elf_tdata(azel)->sym_hashes, 0, extsymcount * sizeof(elf_link_hash_entry *));
  // Last copy first: an entry copied more than once ends as it was first.
  const unsigned int entsize = t->entsize;
  for (std::size_t i = snap->entries.size(); i-- != 0;) {
    if (i >= snapshot_ahead) __builtin_prefetch(snap->entries[i - snapshot_ahead], 1);
    auto *const now = reinterpret_cast<zel_link_hash_entry *>(snap->entries[i]);
    auto *const was = reinterpret_cast<const zel_link_hash_entry *>(snap->copy(i, entsize));
    const bool both_common = now->type == zel_link_hash_common && was->type == zel_link_hash_common;
    const zel_size_type size = both_common ? std::max(now->u.c.size, was->u.c.size) : 0;
    const unsigned int align =
        both_common ? std::max(now->u.c.p->alignment_power, was->u.c.p->alignment_power) : 0;
    std::memcpy(now, was, entsize);
    if (both_common) {
      now->u.c.size = size;
      now->u.c.p->alignment_power = align;
    }
  }
  t->table = snap->table;
  if (snap->all_buckets)
    std::copy(snap->buckets.begin(), snap->buckets.end(), t->table);
  else
    put_back_buckets(snap, t->table);
  t->size = snap->size;
  t->count = snap->count;
  // The entries made since lie after those in the arena block now freed.
  if (t->in_order != nullptr && t->in_order->size() > t->count) t->in_order->resize(t->count);
  htab->root.undefs = snap->undefs;
  htab->root.undefs_tail = snap->undefs_tail;
  if (snap->dynstr != nullptr) _zel_elf_strtab_restore(htab->dynstr, snap->dynstr);

  const bool ok = notice_as_needed(azel, info, 1);
  objalloc_free_block(t->memory, snap->arena_mark);
  si->snapshot = nullptr;
  delete snap;
  *rolled_back = true;
  return ok;
}

bool _zel_elf_shared_weak_aliases(elf_shared_input *si, std::size_t extsymcount) {
  if (si->weaks.empty()) return true;
  zel *const azel = si->azel;
  elf_link_hash_entry **const sym_hash = elf_tdata(azel)->sym_hashes;
  std::vector<elf_link_hash_entry *> sorted;
  for (std::size_t i = 0; i < extsymcount; ++i) {
    elf_link_hash_entry *const h = sym_hash[i];
    if (h != nullptr && h->root.type == zel_link_hash_defined && h->type != STT_FUNC &&
        h->root.u.def.section->owner == azel)
      sorted.push_back(h);
  }
  auto key = [](const elf_link_hash_entry *h) {
    return std::make_tuple(h->root.u.def.value, h->root.u.def.section->id, h->size);
  };
  std::sort(sorted.begin(), sorted.end(),
            [&](const elf_link_hash_entry *a, const elf_link_hash_entry *b) {
              return key(a) < key(b);
            });
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (auto it = si->weaks.rbegin(); it != si->weaks.rend(); ++it) {
    elf_link_hash_entry *const h = *it;
    const zel_vma value = h->root.u.def.value;
    const unsigned int id = h->root.u.def.section->id;
    auto at = [&](const elf_link_hash_entry *e) {
      return std::make_pair(e->root.u.def.value, e->root.u.def.section->id);
    };
    auto hi = std::upper_bound(sorted.begin(), sorted.end(), std::make_pair(value, id),
                               [&](const std::pair<zel_vma, unsigned int> &v,
                                   const elf_link_hash_entry *e) { return v < at(e); });
    // Walking back from the largest: the first that is not the weak entry.
    for (auto j = hi; j != sorted.begin();) {
      --j;
      if (at(*j) != std::make_pair(value, id)) break;
      if (*j == h) continue;
      elf_link_hash_entry *const strong = *j;
      h->u.weakdef = strong;
      strong->weak_alias_target = 1;
      if (h->dynindx != -1 && strong->dynindx == -1 &&
          !zel_elf_link_record_dynamic_symbol(si->info, strong))
        return false;
      if (strong->dynindx != -1 && h->dynindx == -1 &&
          !zel_elf_link_record_dynamic_symbol(si->info, h))
        return false;
      break;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Needed-library accessors.

void zel_elf_set_dt_needed_name(zel *azel, const char *name) {
  if (is_elf_object(azel)) elf_tdata(azel)->dt_name = name;
}

const char *zel_elf_get_dt_soname(zel *azel) {
  return is_elf_object(azel) ? elf_tdata(azel)->dt_name : nullptr;
}

int zel_elf_get_dyn_lib_class(zel *azel) {
  return is_elf_object(azel) ? static_cast<int>(elf_tdata(azel)->dyn_lib_class) : 0;
}

void zel_elf_set_dyn_lib_class(zel *azel, int lib_class) {
  if (is_elf_object(azel))
    elf_tdata(azel)->dyn_lib_class = static_cast<dynamic_lib_link_class>(lib_class);
}

zel_link_needed_list *zel_elf_get_needed_list(zel *, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  return htab != nullptr ? htab->needed : nullptr;
}

zel_link_needed_list *zel_elf_get_runpath_list(zel *, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  return htab != nullptr ? htab->runpath : nullptr;
}

bool zel_elf_get_zel_needed_list(zel *azel, zel_link_needed_list **pneeded) {
  *pneeded = nullptr;
  if (!is_elf_object(azel)) return true;
  asection *const s = zel_get_section_by_name(azel, ".dynamic");
  if (s == nullptr || s->size == 0) return true;
  zel_byte *dynbuf = nullptr;
  if (!zel_malloc_and_get_section(azel, s, &dynbuf)) return false;
  free_block owned{dynbuf};
  unsigned int shlink;
  if (!dynamic_strtab(azel, s, &shlink)) return false;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  for (zel_byte *p = dynbuf; p + bed->s->sizeof_dyn <= dynbuf + s->size; p += bed->s->sizeof_dyn) {
    Elf_Internal_Dyn dyn;
    bed->s->swap_dyn_in(azel, p, &dyn);
    if (dyn.d_tag == DT_NULL) break;
    if (dyn.d_tag != DT_NEEDED) continue;
    const char *const str = dynamic_string(azel, shlink, dyn.d_un.d_val);
    if (str == nullptr) return false;
    zel_link_needed_list *const n = new_needed(azel, azel, str);
    if (n == nullptr) return false;
    n->next = *pneeded;
    *pneeded = n;
  }
  return true;
}

bool _zel_elf_notice_as_needed(zel *azel, zel_link_info *info, int action) {
  if (info->callbacks == nullptr || info->callbacks->notice == nullptr) return true;
  return info->callbacks->notice(info, nullptr, nullptr, azel, nullptr,
                                 static_cast<zel_vma>(action), 0);
}
