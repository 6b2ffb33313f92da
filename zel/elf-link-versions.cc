// Symbol versions in an ELF link: the version nodes of the output's own
// definitions (from the version script, or made up for versioned names in
// an executable) laid out as `.gnu.version_d`; the versions of shared
// objects that the output requires, collected from the dynamic symbols
// they define, laid out as `.gnu.version_r`; and whether a symbol that one
// shared object needs is defined by another in its base version.
#include <cstdlib>
#include <cstring>
#include <string>

#include "elf-read.h"
#include "elf-zel-link.h"
#include "elf-zel-more.h"
#include "elf-zel-write.h"
#include "libzel-internal.h"
#include "zel-sections.h"

namespace {

struct elf_find_verdep_info {
  zel_link_info *info;
  unsigned int vers;
  bool failed;
};

const char *base_name(const char *path) {
  const char *const slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

namespace {

zel_elf_version_tree *find_version_node(zel_elf_version_tree *list, const char *name) {
  for (zel_elf_version_tree *t = list; t != nullptr; t = t->next)
    if (std::strcmp(t->name, name) == 0) return t;
  return nullptr;
}

bool is_defined(const elf_link_hash_entry *h) {
  return h->root.type == zel_link_hash_defined || h->root.type == zel_link_hash_defweak;
}

}  // namespace

bool _zel_elf_link_assign_sym_version(elf_link_hash_entry *h, void *data) {
  auto *const sinfo = static_cast<elf_info_failed *>(data);
  zel_link_info *const info = sinfo->info;
  zel *const output = info->output_zel;

  elf_info_failed eif{info, false};
  if (!_zel_elf_fix_symbol_flags(h, &eif)) {
    if (eif.failed) sinfo->failed = true;
    return false;
  }
  if (!h->def_regular) return true;

  const char *const name = h->root.root.string;
  // An entry known to be unversioned has no '@' in its name: the name, cold
  // in this walk over every entry, is not read for it.
  const char *at = h->versioned == unversioned ? nullptr : std::strchr(name, '@');
  if (at != nullptr && h->verinfo.vertree == nullptr) {
    const char *version = at + 1;
    if (*version == '@') ++version;
    if (*version == '\0') return true;

    if (zel_elf_version_tree *const t = find_version_node(info->version_info, version)) {
      const std::string plain(name, static_cast<std::size_t>(at - name));
      h->verinfo.vertree = t;
      t->used = 1;
      zel_elf_version_expr *d = nullptr;
      if (t->globals.list != nullptr) d = t->match(&t->globals, nullptr, plain.c_str());
      // A default-version name that the node lists as local is hidden.
      if (d == nullptr && t->locals.list != nullptr) {
        d = t->match(&t->locals, nullptr, plain.c_str());
        if (d != nullptr && h->dynindx != -1 && !info->export_dynamic)
          elf_hide_symbol(output, info, h, true);
      }
      return true;
    }

    // An executable may carry versions that no script names: each becomes
    // a node of its own.
    if (zel_link_executable(info)) {
      if (h->dynindx == -1) return true;
      auto *const t = static_cast<zel_elf_version_tree *>(
          zel_zalloc(output, sizeof(zel_elf_version_tree)));
      if (t == nullptr) {
        sinfo->failed = true;
        return false;
      }
      t->name = version;
      t->name_indx = ~0u;
      t->used = 1;
      unsigned int count = 0;
      zel_elf_version_tree **pp = &info->version_info;
      for (; *pp != nullptr; pp = &(*pp)->next) ++count;
      t->vernum = count + 1;
      if (info->version_info != nullptr && info->version_info->vernum == 0) --t->vernum;
      t->match = info->version_info != nullptr ? info->version_info->match : nullptr;
      *pp = t;
      h->verinfo.vertree = t;
      return true;
    }

    _zel_error_handler("%B: version node not found for symbol %s", output, name);
    zel_set_error(zel_error_bad_value);
    sinfo->failed = true;
    return false;
  }

  if (h->verinfo.vertree == nullptr && info->version_info != nullptr) {
    bool hide = false;
    h->verinfo.vertree = zel_find_version_for_sym(info->version_info, name, &hide);
    if (h->verinfo.vertree != nullptr && hide) elf_hide_symbol(output, info, h, true);
  }
  return true;
}

bool _zel_elf_mark_defined_versions(zel *output, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  const char leading = output->xvec->symbol_leading_char;
  std::string name;
  for (zel_elf_version_tree *t = info->version_info; t != nullptr; t = t->next) {
    for (zel_elf_version_expr *d = t->globals.list; d != nullptr; d = d->next) {
      if (!d->literal || d->symver) continue;
      name.clear();
      if (leading != 0) name += leading;
      name += d->pattern;
      const std::size_t plain = name.size();
      elf_link_hash_entry *h = nullptr;
      for (const char *sep : {"@", "@@"}) {
        name.resize(plain);
        name += sep;
        name += t->name;
        h = elf_link_hash_lookup(htab, name.c_str(), false, false, false);
        if (h != nullptr && is_defined(h)) break;
      }
      if (h != nullptr && is_defined(h) && !h->def_dynamic) d->symver = 1;
    }
  }
  return true;
}

bool _zel_elf_check_undefined_versions(zel_link_info *info) {
  if (info->allow_undefined_version) return true;
  bool all_defined = true;
  for (const zel_elf_version_tree *t = info->version_info; t != nullptr; t = t->next)
    for (const zel_elf_version_expr *d = t->globals.list; d != nullptr; d = d->next)
      if (d->literal && !d->symver && !d->script) {
        _zel_error_handler("%s: undefined version: %s", d->pattern, t->name);
        all_defined = false;
      }
  if (!all_defined) zel_set_error(zel_error_bad_value);
  return all_defined;
}

namespace {

// The absolute symbol that names a version definition, recorded as
// dynamic; null after a failure.
elf_link_hash_entry *define_version_symbol(zel_link_info *info, zel *dynobj, const char *name,
                                           zel_elf_version_tree *node) {
  const elf_backend_data *const bed = get_elf_backend_data(info->output_zel);
  zel_link_hash_entry *bh = nullptr;
  if (!_zel_generic_link_add_one_symbol(info, dynobj, name, SYM_GLOBAL, zel_abs_section_ptr, 0,
                                        nullptr, false, bed->collect, &bh))
    return nullptr;
  elf_link_hash_entry *const h = elf_link_entry(bh);
  h->non_elf = 0;
  h->def_regular = 1;
  h->type = STT_OBJECT;
  h->verinfo.vertree = node;
  if (!zel_elf_link_record_dynamic_symbol(info, h)) return nullptr;
  return h;
}

}  // namespace

bool _zel_elf_size_version_definitions(zel *output, zel_link_info *info, const char *soname,
                                       std::size_t soname_indx) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  zel *const dynobj = htab->dynobj;
  asection *const s = zel_get_linker_section(dynobj, ".gnu.version_d");
  ZEL_ASSERT(s != nullptr);
  if (s == nullptr) return true;

  zel_elf_version_tree *verdefs = info->version_info;
  if (verdefs != nullptr && verdefs->vernum == 0) verdefs = verdefs->next;
  const bool deflt = info->create_default_symver;
  if (verdefs == nullptr && !deflt) {
    s->flags |= EXCLUDE;
    return true;
  }

  constexpr zel_size_type DEF = sizeof(Elf_External_Verdef);
  constexpr zel_size_type AUX = sizeof(Elf_External_Verdaux);
  unsigned int cdefs = deflt ? 2 : 1;
  zel_size_type size = DEF + AUX + (deflt ? DEF : 0);
  for (const zel_elf_version_tree *t = verdefs; t != nullptr; t = t->next) {
    ++cdefs;
    size += DEF + AUX;
    for (const zel_elf_version_deps *n = t->deps; n != nullptr; n = n->next) size += AUX;
  }
  s->size = size;
  s->contents = static_cast<zel_byte *>(zel_zalloc(dynobj, size));
  if (s->contents == nullptr) return false;

  // The base version is named after the output: its soname, else the
  // base name of the file as the linker was asked to name it (it may be
  // writing it under another name until it is complete).
  const char *name;
  std::size_t indx;
  if (soname != nullptr && soname_indx != ELF_STRTAB_NO_INDEX) {
    name = soname;
    indx = soname_indx;
    _zel_elf_strtab_addref(htab->dynstr, indx);
  } else {
    name = base_name(zel_shown_file_name(output));
    indx = _zel_elf_strtab_add(htab->dynstr, name, false);
    if (indx == ELF_STRTAB_NO_INDEX) return false;
  }

  zel_byte *p = s->contents;
  Elf_Internal_Verdef def{};
  def.vd_version = VER_DEF_CURRENT;
  def.vd_flags = VER_FLG_BASE;
  def.vd_ndx = 1;
  def.vd_cnt = 1;
  def.vd_hash = zel_elf_hash(name);
  def.vd_aux = deflt ? 2 * DEF : DEF;
  def.vd_next = deflt ? DEF : DEF + AUX;
  _zel_elf_swap_verdef_out(output, &def, reinterpret_cast<Elf_External_Verdef *>(p));
  p += DEF;

  // The default version shares the base's auxiliary record, which follows.
  if (deflt) {
    if (define_version_symbol(info, dynobj, name, nullptr) == nullptr) return false;
    def.vd_flags = 0;
    def.vd_ndx = 2;
    def.vd_aux = DEF;
    def.vd_next = verdefs != nullptr ? DEF + AUX : 0;
    _zel_elf_swap_verdef_out(output, &def, reinterpret_cast<Elf_External_Verdef *>(p));
    p += DEF;
  }

  Elf_Internal_Verdaux aux{};
  aux.vda_name = indx;
  aux.vda_next = 0;
  _zel_elf_swap_verdaux_out(output, &aux, reinterpret_cast<Elf_External_Verdaux *>(p));
  p += AUX;

  for (zel_elf_version_tree *t = verdefs; t != nullptr; t = t->next) {
    elf_link_hash_entry *const h = define_version_symbol(info, dynobj, t->name, t);
    if (h == nullptr) return false;
    unsigned int cdeps = 0;
    for (const zel_elf_version_deps *n = t->deps; n != nullptr; n = n->next) ++cdeps;
    // Only the last node may be the anonymous one, which is never written.
    ZEL_ASSERT(t->next == nullptr || t->next->vernum != 0);

    def.vd_version = VER_DEF_CURRENT;
    def.vd_flags =
        t->globals.list == nullptr && t->locals.list == nullptr && !t->used ? VER_FLG_WEAK : 0;
    def.vd_ndx = static_cast<unsigned short>(t->vernum + (deflt ? 2 : 1));
    def.vd_cnt = static_cast<unsigned short>(cdeps + 1);
    def.vd_hash = zel_elf_hash(t->name);
    def.vd_aux = DEF;
    def.vd_next = t->next != nullptr ? DEF + AUX * (cdeps + 1) : 0;
    _zel_elf_swap_verdef_out(output, &def, reinterpret_cast<Elf_External_Verdef *>(p));
    p += DEF;

    aux.vda_name = h->dynstr_index;
    _zel_elf_strtab_addref(htab->dynstr, h->dynstr_index);
    t->name_indx = static_cast<unsigned int>(h->dynstr_index);
    aux.vda_next = cdeps != 0 ? AUX : 0;
    _zel_elf_swap_verdaux_out(output, &aux, reinterpret_cast<Elf_External_Verdaux *>(p));
    p += AUX;

    for (const zel_elf_version_deps *n = t->deps; n != nullptr; n = n->next) {
      if (n->version_needed == nullptr || n->version_needed->name_indx == ~0u) {
        aux.vda_name = 0;
      } else {
        aux.vda_name = n->version_needed->name_indx;
        _zel_elf_strtab_addref(htab->dynstr, aux.vda_name);
      }
      aux.vda_next = n->next != nullptr ? AUX : 0;
      _zel_elf_swap_verdaux_out(output, &aux, reinterpret_cast<Elf_External_Verdaux *>(p));
      p += AUX;
    }
  }

  if (!_zel_elf_add_dynamic_entry(info, DT_VERDEF, 0) ||
      !_zel_elf_add_dynamic_entry(info, DT_VERDEFNUM, cdefs))
    return false;
  elf_tdata(output)->cverdefs = cdefs;
  return true;
}

namespace {

// A dynamic symbol defined by a versioned library alone.
bool needs_version(elf_link_hash_entry *h, void *) {
  return h->def_dynamic && !h->def_regular && h->dynindx != -1 && h->verinfo.verdef != nullptr;
}

}  // namespace

bool _zel_elf_link_find_version_dependencies(elf_link_hash_entry *h, void *data) {
  auto *const rinfo = static_cast<elf_find_verdep_info *>(data);
  if (!needs_version(h, nullptr)) return true;
  Elf_Internal_Verdef *const def = h->verinfo.verdef;
  zel *const lib = def->vd_zel;
  if ((elf_tdata(lib)->dyn_lib_class & (DYN_AS_NEEDED | DYN_DT_NEEDED | DYN_NO_NEEDED)) != 0)
    return true;

  zel *const output = rinfo->info->output_zel;
  Elf_Internal_Verneed *t = elf_tdata(output)->verref;
  for (; t != nullptr; t = t->vn_nextref) {
    if (t->vn_zel != lib) continue;
    for (Elf_Internal_Vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
      if (a->vna_nodename == def->vd_nodename) return true;
    break;
  }
  if (t == nullptr) {
    t = static_cast<Elf_Internal_Verneed *>(zel_zalloc(output, sizeof(Elf_Internal_Verneed)));
    if (t == nullptr) {
      rinfo->failed = true;
      return false;
    }
    t->vn_zel = lib;
    t->vn_nextref = elf_tdata(output)->verref;
    elf_tdata(output)->verref = t;
  }
  auto *const a = static_cast<Elf_Internal_Vernaux *>(zel_zalloc(output, sizeof(Elf_Internal_Vernaux)));
  if (a == nullptr) {
    rinfo->failed = true;
    return false;
  }
  a->vna_nodename = def->vd_nodename;
  a->vna_flags = def->vd_flags;
  a->vna_nextptr = t->vn_auxptr;
  def->vd_exp_refno = rinfo->vers++;
  a->vna_other = static_cast<unsigned short>(def->vd_exp_refno + 1);
  t->vn_auxptr = a;
  return true;
}

bool _zel_elf_size_version_requirements(zel *output, zel_link_info *info,
                                        const std::vector<elf_link_hash_entry *> *candidates) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  zel *const dynobj = htab->dynobj;
  asection *const s = zel_get_linker_section(dynobj, ".gnu.version_r");
  ZEL_ASSERT(s != nullptr);
  if (s == nullptr) return true;

  elf_find_verdep_info sinfo{info, elf_tdata(output)->cverdefs != 0 ? elf_tdata(output)->cverdefs : 1,
                             false};
  // Only symbols of libraries need versions: their buckets alone are walked,
  // and none where no library gave a global a version; with a list of the
  // candidates, the rest of the table is not read.
  if (htab->library_versions_seen && candidates != nullptr)
    elf_link_hash_traverse_selected_among(htab, *candidates, needs_version,
                                          _zel_elf_link_find_version_dependencies, &sinfo);
  else if (htab->library_versions_seen)
    elf_link_hash_traverse_selected(htab, needs_version, _zel_elf_link_find_version_dependencies,
                                    &sinfo);
  if (sinfo.failed) return false;
  if (elf_tdata(output)->verref == nullptr) {
    s->flags |= EXCLUDE;
    return true;
  }

  unsigned int crefs = 0;
  zel_size_type size = 0;
  for (Elf_Internal_Verneed *t = elf_tdata(output)->verref; t != nullptr; t = t->vn_nextref) {
    ++crefs;
    size += sizeof(Elf_External_Verneed);
    for (Elf_Internal_Vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
      size += sizeof(Elf_External_Vernaux);
  }
  s->size = size;
  s->contents = static_cast<zel_byte *>(zel_zalloc(dynobj, size));
  if (s->contents == nullptr) return false;

  zel_byte *p = s->contents;
  for (Elf_Internal_Verneed *t = elf_tdata(output)->verref; t != nullptr; t = t->vn_nextref) {
    unsigned int caux = 0;
    for (Elf_Internal_Vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr) ++caux;
    t->vn_version = VER_NEED_CURRENT;
    t->vn_cnt = static_cast<unsigned short>(caux);
    const char *const dt_name = elf_tdata(t->vn_zel)->dt_name;
    const char *const file = dt_name != nullptr ? dt_name : base_name(zel_get_filename(t->vn_zel));
    const std::size_t file_indx = _zel_elf_strtab_add(htab->dynstr, file, false);
    if (file_indx == ELF_STRTAB_NO_INDEX) return false;
    t->vn_file = file_indx;
    t->vn_aux = sizeof(Elf_External_Verneed);
    t->vn_next = t->vn_nextref == nullptr
                     ? 0
                     : sizeof(Elf_External_Verneed) + caux * sizeof(Elf_External_Vernaux);
    _zel_elf_swap_verneed_out(output, t, reinterpret_cast<Elf_External_Verneed *>(p));
    p += sizeof(Elf_External_Verneed);
    for (Elf_Internal_Vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr) {
      a->vna_hash = zel_elf_hash(a->vna_nodename);
      const std::size_t indx = _zel_elf_strtab_add(htab->dynstr, a->vna_nodename, false);
      if (indx == ELF_STRTAB_NO_INDEX) return false;
      a->vna_name = indx;
      a->vna_next = a->vna_nextptr == nullptr ? 0 : sizeof(Elf_External_Vernaux);
      _zel_elf_swap_vernaux_out(output, a, reinterpret_cast<Elf_External_Vernaux *>(p));
      p += sizeof(Elf_External_Vernaux);
    }
  }
  if (!_zel_elf_add_dynamic_entry(info, DT_VERNEED, 0) ||
      !_zel_elf_add_dynamic_entry(info, DT_VERNEEDNUM, crefs))
    return false;
  elf_tdata(output)->cverrefs = crefs;
  return true;
}

// The dynamic symbols and version array of a loaded library, read once,
// the first time the check needs them, into the library's arena.
struct elf_versioned_syms_cache {
  elf_versioned_syms_cache *next;
  zel *azel;
  Elf_Internal_Sym *syms;
  zel_byte *versym;
  std::size_t count;
};

namespace {

const elf_versioned_syms_cache *versions_of(elf_link_hash_table *htab, zel *lib) {
  for (elf_versioned_syms_cache *c = htab->versioned_syms; c != nullptr; c = c->next)
    if (c->azel == lib) return c;
  auto *const c =
      static_cast<elf_versioned_syms_cache *>(zel_zalloc(lib, sizeof(elf_versioned_syms_cache)));
  if (c == nullptr) return nullptr;
  c->azel = lib;
  c->next = htab->versioned_syms;
  htab->versioned_syms = c;
  const elf_backend_data *const bed = get_elf_backend_data(lib);
  Elf_Internal_Shdr *const hdr = &elf_tdata(lib)->dynsymtab_hdr;
  const Elf_Internal_Shdr *const vhdr = &elf_tdata(lib)->dynversym_hdr;
  const std::size_t symcount = hdr->sh_size / bed->s->sizeof_sym;
  const std::size_t extsymoff = elf_tdata(lib)->bad_symtab ? 0 : hdr->sh_info;
  // A version array shorter than the symbols it describes is not read.
  if (extsymoff >= symcount || vhdr->sh_size / sizeof(Elf_External_Versym) < symcount) return c;
  const std::size_t count = symcount - extsymoff;
  Elf_Internal_Sym *const syms =
      zel_elf_get_elf_syms(lib, hdr, count, extsymoff, nullptr, nullptr, nullptr);
  zel_byte *const versym = elf_read_block(lib, vhdr->sh_offset + extsymoff * sizeof(Elf_External_Versym),
                                          count * sizeof(Elf_External_Versym));
  elf_free_on_exit free_syms{syms}, free_versym{versym};
  if (syms == nullptr || versym == nullptr) return c;
  c->syms = static_cast<Elf_Internal_Sym *>(zel_alloc2(lib, count, sizeof(Elf_Internal_Sym)));
  c->versym = static_cast<zel_byte *>(zel_alloc2(lib, count, sizeof(Elf_External_Versym)));
  if (c->syms == nullptr || c->versym == nullptr) return c;
  std::memcpy(c->syms, syms, count * sizeof(Elf_Internal_Sym));
  std::memcpy(c->versym, versym, count * sizeof(Elf_External_Versym));
  c->count = count;
  return c;
}

}  // namespace

bool _zel_elf_link_check_versioned_symbol(zel_link_info *info, elf_link_hash_entry *h) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return false;
  h = elf_link_follow(h);
  zel *input = nullptr;
  switch (h->root.type) {
    case zel_link_hash_undefined:
    case zel_link_hash_undefweak:
      input = h->root.u.undef.azel;
      if (input == nullptr || (input->flags & DYNAMIC) == 0 ||
          (elf_tdata(input)->dyn_lib_class & DYN_DT_NEEDED) == 0)
        return false;
      break;
    case zel_link_hash_defined:
    case zel_link_hash_defweak:
      input = h->root.u.def.section->owner;
      break;
    case zel_link_hash_common:
      input = h->root.u.c.p->section->owner;
      break;
    default:
      ZEL_ASSERT(false);
      break;
  }
  for (elf_link_loaded_list *l = htab->loaded; l != nullptr; l = l->next) {
    zel *const lib = l->azel;
    if (lib == input || (lib->flags & DYNAMIC) == 0 || elf_dynversym(lib) == 0) continue;
    const elf_versioned_syms_cache *const v = versions_of(htab, lib);
    if (v == nullptr) continue;
    const unsigned int strtab = elf_tdata(lib)->dynsymtab_hdr.sh_link;
    for (std::size_t i = 0; i < v->count; ++i) {
      const Elf_Internal_Sym &sym = v->syms[i];
      if ((ELF_ST_BIND(sym.st_info) != STB_GLOBAL && ELF_ST_BIND(sym.st_info) != STB_WEAK) ||
          sym.st_shndx == SHN_UNDEF)
        continue;
      const char *const name = zel_elf_string_from_elf_section(lib, strtab, sym.st_name);
      if (name == nullptr || std::strcmp(name, h->root.root.string) != 0) continue;
      Elf_Internal_Versym iver;
      _zel_elf_swap_versym_in(lib, reinterpret_cast<const Elf_External_Versym *>(v->versym) + i,
                              &iver);
      const unsigned int index = iver.vs_vers & VERSYM_VERSION;
      if (index == 1 || index == 2) return true;
    }
  }
  return false;
}
