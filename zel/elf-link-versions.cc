// Symbol versions in an ELF link: the versions of shared objects that the
// output requires, collected from the dynamic symbols they define, laid
// out as `.gnu.version_r`; and whether a symbol that one shared object
// needs is defined by another in its base version.
#include <cstdlib>
#include <cstring>

#include "elf-read.h"
#include "elf-zel-link.h"
#include "elf-zel-more.h"
#include "elf-zel-write.h"
#include "libzel-internal.h"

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

bool _zel_elf_link_find_version_dependencies(elf_link_hash_entry *h, void *data) {
  auto *const rinfo = static_cast<elf_find_verdep_info *>(data);
  if (!h->def_dynamic || h->def_regular || h->dynindx == -1 || h->verinfo.verdef == nullptr)
    return true;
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

bool _zel_elf_size_version_requirements(zel *output, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  zel *const dynobj = htab->dynobj;
  asection *const s = zel_get_linker_section(dynobj, ".gnu.version_r");
  ZEL_ASSERT(s != nullptr);
  if (s == nullptr) return true;

  elf_find_verdep_info sinfo{info, elf_tdata(output)->cverdefs != 0 ? elf_tdata(output)->cverdefs : 1,
                             false};
  elf_link_hash_traverse(htab, _zel_elf_link_find_version_dependencies, &sinfo);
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
