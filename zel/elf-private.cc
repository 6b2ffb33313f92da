// ELF file-level private data: the copy of header flags, ABI bytes, global
// pointer, attributes and special header links to an output file, and the
// dumper's private-header print (program headers, dynamic section,
// versions).
#include <cstdio>
#include <cstdlib>

#include "elf-read.h"

elf_copy_services _zel_elf_copy_services = {};

namespace {

constexpr const char CORRUPT_NAME[] = "<corrupt>";

// Same kind of section: type, flags apart from SHF_INFO_LINK, alignment,
// size and entry size.  The symbol and string tables of an output are made
// anew, so their sizes need not be the input's: a section that links to the
// symbol table (an address-significance table, say) still finds it.
bool section_match(const Elf_Internal_Shdr *a, const Elf_Internal_Shdr *b) {
  const bool rebuilt = a->sh_type == SHT_SYMTAB || a->sh_type == SHT_STRTAB;
  return a->sh_type == b->sh_type &&
         (a->sh_flags & ~SHF_INFO_LINK) == (b->sh_flags & ~SHF_INFO_LINK) &&
         a->sh_addralign == b->sh_addralign && (rebuilt || a->sh_size == b->sh_size) &&
         a->sh_entsize == b->sh_entsize;
}

bool copy_special(const zel *izel, zel *ozel, const Elf_Internal_Shdr *iheader,
                  Elf_Internal_Shdr *oheader, unsigned int secnum) {
  return _zel_elf_copy_services.copy_special_section_fields != nullptr &&
         _zel_elf_copy_services.copy_special_section_fields(izel, ozel, iheader, oheader, secnum);
}

// An output header whose link fields the library does not model is given
// them from its input counterpart.
void copy_special_links(zel *izel, zel *ozel, unsigned int i) {
  Elf_Internal_Shdr *const oheader = elf_elfsections(ozel)[i];
  Elf_Internal_Shdr *const *const iheaders = elf_elfsections(izel);
  const unsigned int inum = elf_numsections(izel);

  for (unsigned int j = 1; j < inum; ++j) {
    const Elf_Internal_Shdr *const iheader = iheaders[j];
    if (iheader == nullptr || iheader->zel_section == nullptr) continue;
    if (iheader->zel_section->output_section != nullptr &&
        iheader->zel_section->output_section == oheader->zel_section) {
      if (copy_special(izel, ozel, iheader, oheader, i)) return;
      break;
    }
  }

  for (unsigned int j = 1; j < inum; ++j) {
    const Elf_Internal_Shdr *const iheader = iheaders[j];
    if (iheader == nullptr) continue;
    // Sections whose contents were dropped became SHT_NOBITS.
    if ((oheader->sh_type == SHT_NOBITS || iheader->sh_type == oheader->sh_type) &&
        (iheader->sh_flags & ~SHF_INFO_LINK) == (oheader->sh_flags & ~SHF_INFO_LINK) &&
        iheader->sh_addralign == oheader->sh_addralign &&
        iheader->sh_entsize == oheader->sh_entsize && iheader->sh_size == oheader->sh_size &&
        iheader->sh_addr == oheader->sh_addr &&
        (iheader->sh_info != oheader->sh_info || iheader->sh_link != oheader->sh_link) &&
        copy_special(izel, ozel, iheader, oheader, i))
      return;
  }

  const elf_backend_data *const bed = get_elf_backend_data(ozel);
  if (oheader->sh_type >= SHT_LOOS && bed->elf_backend_copy_special_section_fields != nullptr)
    bed->elf_backend_copy_special_section_fields(izel, ozel, nullptr, oheader);
}

const char *segment_type_name(uint64_t type) {
  switch (type) {
    case PT_NULL: return "NULL";
    case PT_LOAD: return "LOAD";
    case PT_DYNAMIC: return "DYNAMIC";
    case PT_INTERP: return "INTERP";
    case PT_NOTE: return "NOTE";
    case PT_SHLIB: return "SHLIB";
    case PT_PHDR: return "PHDR";
    case PT_TLS: return "TLS";
    case PT_GNU_EH_FRAME: return "EH_FRAME";
    case PT_GNU_STACK: return "STACK";
    case PT_GNU_RELRO: return "RELRO";
    default: return nullptr;
  }
}

void print_program_headers(zel *azel, FILE *f) {
  const Elf_Internal_Phdr *const phdrs = elf_phdrs(azel);
  const unsigned int count = elf_elfheader(azel)->e_phnum;
  if (phdrs == nullptr || count == 0) return;
  std::fprintf(f, "\nProgram Header:\n");
  constexpr uint64_t RWX = PF_R | PF_W | PF_X;
  constexpr uint64_t LOW_32_BITS = 0xffffffff;
  for (unsigned int i = 0; i < count; ++i) {
    const Elf_Internal_Phdr &p = phdrs[i];
    char buf[sizeof("0x") + 2 * sizeof(uint64_t)];
    const char *name = segment_type_name(p.p_type);
    if (name == nullptr) {
      std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(p.p_type));
      name = buf;
    }
    std::fprintf(f, "%8s off    0x", name);
    zel_fprintf_vma(azel, f, p.p_offset);
    std::fprintf(f, " vaddr 0x");
    zel_fprintf_vma(azel, f, p.p_vaddr);
    std::fprintf(f, " paddr 0x");
    zel_fprintf_vma(azel, f, p.p_paddr);
    std::fprintf(f, " align 2**%u\n", zel_log2(p.p_align));
    std::fprintf(f, "         filesz 0x");
    zel_fprintf_vma(azel, f, p.p_filesz);
    std::fprintf(f, " memsz 0x");
    zel_fprintf_vma(azel, f, p.p_memsz);
    std::fprintf(f, " flags %c%c%c", (p.p_flags & PF_R) != 0 ? 'r' : '-',
                 (p.p_flags & PF_W) != 0 ? 'w' : '-', (p.p_flags & PF_X) != 0 ? 'x' : '-');
    const uint64_t other = p.p_flags & LOW_32_BITS & ~RWX;
    if (other != 0) std::fprintf(f, " %lx", static_cast<unsigned long>(other));
    std::fprintf(f, "\n");
  }
}

struct dynamic_tag_name {
  uint64_t tag;
  const char *name;
  bool string_valued;
};

constexpr dynamic_tag_name DYNAMIC_TAGS[] = {
    {DT_NEEDED, "NEEDED", true},
    {DT_PLTRELSZ, "PLTRELSZ", false},
    {DT_PLTGOT, "PLTGOT", false},
    {DT_HASH, "HASH", false},
    {DT_STRTAB, "STRTAB", false},
    {DT_SYMTAB, "SYMTAB", false},
    {DT_RELA, "RELA", false},
    {DT_RELASZ, "RELASZ", false},
    {DT_RELAENT, "RELAENT", false},
    {DT_STRSZ, "STRSZ", false},
    {DT_SYMENT, "SYMENT", false},
    {DT_INIT, "INIT", false},
    {DT_FINI, "FINI", false},
    {DT_SONAME, "SONAME", true},
    {DT_RPATH, "RPATH", true},
    {DT_SYMBOLIC, "SYMBOLIC", false},
    {DT_REL, "REL", false},
    {DT_RELSZ, "RELSZ", false},
    {DT_RELENT, "RELENT", false},
    {DT_PLTREL, "PLTREL", false},
    {DT_DEBUG, "DEBUG", false},
    {DT_TEXTREL, "TEXTREL", false},
    {DT_JMPREL, "JMPREL", false},
    {DT_BIND_NOW, "BIND_NOW", false},
    {DT_INIT_ARRAY, "INIT_ARRAY", false},
    {DT_FINI_ARRAY, "FINI_ARRAY", false},
    {DT_INIT_ARRAYSZ, "INIT_ARRAYSZ", false},
    {DT_FINI_ARRAYSZ, "FINI_ARRAYSZ", false},
    {DT_RUNPATH, "RUNPATH", true},
    {DT_FLAGS, "FLAGS", false},
    {DT_PREINIT_ARRAY, "PREINIT_ARRAY", false},
    {DT_PREINIT_ARRAYSZ, "PREINIT_ARRAYSZ", false},
    {DT_CHECKSUM, "CHECKSUM", false},
    {DT_PLTPADSZ, "PLTPADSZ", false},
    {DT_MOVEENT, "MOVEENT", false},
    {DT_MOVESZ, "MOVESZ", false},
    {DT_FEATURE, "FEATURE", false},
    {DT_POSFLAG_1, "POSFLAG_1", false},
    {DT_SYMINSZ, "SYMINSZ", false},
    {DT_SYMINENT, "SYMINENT", false},
    {DT_GNU_HASH, "GNU_HASH", false},
    {DT_CONFIG, "CONFIG", true},
    {DT_DEPAUDIT, "DEPAUDIT", true},
    {DT_AUDIT, "AUDIT", true},
    {DT_PLTPAD, "PLTPAD", false},
    {DT_MOVETAB, "MOVETAB", false},
    {DT_SYMINFO, "SYMINFO", false},
    {DT_VERSYM, "VERSYM", false},
    {DT_RELACOUNT, "RELACOUNT", false},
    {DT_RELCOUNT, "RELCOUNT", false},
    {DT_FLAGS_1, "FLAGS_1", false},
    {DT_VERDEF, "VERDEF", false},
    {DT_VERDEFNUM, "VERDEFNUM", false},
    {DT_VERNEED, "VERNEED", false},
    {DT_VERNEEDNUM, "VERNEEDNUM", false},
    {DT_AUXILIARY, "AUXILIARY", true},
    {DT_USED, "USED", false},
    {DT_FILTER, "FILTER", true},
};

const dynamic_tag_name *find_dynamic_tag(uint64_t tag) {
  for (const dynamic_tag_name &entry : DYNAMIC_TAGS)
    if (entry.tag == tag) return &entry;
  return nullptr;
}

bool print_dynamic_section(zel *azel, FILE *f) {
  asection *const s = zel_get_section_by_name(azel, ".dynamic");
  if (s == nullptr) return true;
  std::fprintf(f, "\nDynamic Section:\n");
  zel_byte *dynbuf = nullptr;
  if (!zel_malloc_and_get_section(azel, s, &dynbuf)) return false;
  elf_free_on_exit free_dynbuf{dynbuf};

  const zel_elf_section_data *const d = elf_section_data(s);
  if (d == nullptr || d->this_idx <= 0 ||
      static_cast<unsigned int>(d->this_idx) >= elf_numsections(azel))
    return false;
  const unsigned int shlink = elf_elfsections(azel)[d->this_idx]->sh_link;

  const elf_backend_data *const bed = get_elf_backend_data(azel);
  const zel_size_type extdyn_size = bed->s->sizeof_dyn;
  if (s->size < extdyn_size) return false;
  for (zel_size_type pos = 0; s->size - pos >= extdyn_size; pos += extdyn_size) {
    Elf_Internal_Dyn dyn;
    bed->s->swap_dyn_in(azel, dynbuf + pos, &dyn);
    if (dyn.d_tag == DT_NULL) break;

    const dynamic_tag_name *const known = find_dynamic_tag(dyn.d_tag);
    char ab[sizeof("0x") + 2 * sizeof(uint64_t)];
    const char *name = known != nullptr ? known->name : nullptr;
    if (name == nullptr && bed->elf_backend_get_target_dtag != nullptr)
      name = bed->elf_backend_get_target_dtag(dyn.d_tag);
    if (name == nullptr || *name == '\0') {
      std::snprintf(ab, sizeof ab, "0x%lx", static_cast<unsigned long>(dyn.d_tag));
      name = ab;
    }
    std::fprintf(f, "  %-20s ", name);
    if (known != nullptr && known->string_valued) {
      const char *const string = zel_elf_string_from_elf_section(
          azel, shlink, static_cast<unsigned int>(dyn.d_un.d_val));
      if (string == nullptr) return false;
      std::fprintf(f, "%s", string);
    } else {
      std::fprintf(f, "0x");
      zel_fprintf_vma(azel, f, dyn.d_un.d_val);
    }
    std::fprintf(f, "\n");
  }
  return true;
}

const char *or_corrupt(const char *name) { return name != nullptr ? name : CORRUPT_NAME; }

bool print_versions(zel *azel, FILE *f) {
  elf_obj_tdata *const tdata = elf_tdata(azel);
  if (((tdata->dynverdef_section != 0 && tdata->verdef == nullptr) ||
       (tdata->dynverref_section != 0 && tdata->verref == nullptr)) &&
      !_zel_elf_slurp_version_tables(azel, false))
    return false;

  if (tdata->verdef != nullptr) {
    std::fprintf(f, "\nVersion definitions:\n");
    for (const Elf_Internal_Verdef *t = tdata->verdef; t != nullptr; t = t->vd_nextdef) {
      std::fprintf(f, "%d 0x%2.2x 0x%8.8lx %s\n", t->vd_ndx, t->vd_flags,
                   static_cast<unsigned long>(t->vd_hash), or_corrupt(t->vd_nodename));
      if (t->vd_auxptr != nullptr && t->vd_auxptr->vda_nextptr != nullptr) {
        std::fprintf(f, "\t");
        for (const Elf_Internal_Verdaux *a = t->vd_auxptr->vda_nextptr; a != nullptr;
             a = a->vda_nextptr)
          std::fprintf(f, "%s ", or_corrupt(a->vda_nodename));
        std::fprintf(f, "\n");
      }
    }
  }

  if (tdata->verref != nullptr) {
    std::fprintf(f, "\nVersion References:\n");
    for (const Elf_Internal_Verneed *t = tdata->verref; t != nullptr; t = t->vn_nextref) {
      std::fprintf(f, "  required from %s:\n", or_corrupt(t->vn_filename));
      for (const Elf_Internal_Vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
        std::fprintf(f, "    0x%8.8lx 0x%2.2x %2.2d %s\n", static_cast<unsigned long>(a->vna_hash),
                     a->vna_flags, a->vna_other, or_corrupt(a->vna_nodename));
    }
  }
  return true;
}

}  // namespace

bool _zel_elf_copy_private_zel_data(zel *izel, zel *ozel) {
  if (izel->xvec->flavour != zel_target_elf_flavour ||
      ozel->xvec->flavour != zel_target_elf_flavour || elf_tdata(izel) == nullptr ||
      elf_tdata(ozel) == nullptr)
    return true;

  output_elf_obj_tdata *const o = elf_tdata(ozel)->o;
  if (o == nullptr || !o->flags_init) {
    elf_elfheader(ozel)->e_flags = elf_elfheader(izel)->e_flags;
    if (o != nullptr) o->flags_init = true;
  }
  elf_tdata(ozel)->gp = elf_tdata(izel)->gp;
  if (get_elf_backend_data(ozel)->elf_machine_code == EM_NONE)
    elf_elfheader(ozel)->e_machine = elf_elfheader(izel)->e_machine;
  elf_elfheader(ozel)->e_ident[EI_OSABI] = elf_elfheader(izel)->e_ident[EI_OSABI];
  if (elf_elfheader(izel)->e_ident[EI_ABIVERSION] != 0)
    elf_elfheader(ozel)->e_ident[EI_ABIVERSION] = elf_elfheader(izel)->e_ident[EI_ABIVERSION];

  if (_zel_elf_copy_services.copy_obj_attributes != nullptr)
    _zel_elf_copy_services.copy_obj_attributes(izel, ozel);

  if (elf_elfsections(izel) == nullptr || elf_elfsections(ozel) == nullptr) return true;

  const unsigned int onum = elf_numsections(ozel);
  for (unsigned int i = 1; i < onum; ++i) {
    const Elf_Internal_Shdr *const oheader = elf_elfsections(ozel)[i];
    if (oheader == nullptr) continue;
    if (oheader->sh_type != SHT_NOBITS && oheader->sh_type < SHT_LOOS) continue;
    if (oheader->sh_size == 0 || (oheader->sh_info != 0 && oheader->sh_link != 0)) continue;
    copy_special_links(izel, ozel, i);
  }
  return true;
}

unsigned int find_link(const zel *ozel, const Elf_Internal_Shdr *iheader, unsigned int hint) {
  Elf_Internal_Shdr *const *const oheaders = elf_elfsections(ozel);
  const unsigned int onum = elf_numsections(ozel);
  if (oheaders == nullptr) return 0;
  if (hint < onum && oheaders[hint] != nullptr && section_match(oheaders[hint], iheader))
    return hint;
  for (unsigned int i = 1; i < onum; ++i)
    if (oheaders[i] != nullptr && section_match(oheaders[i], iheader)) return i;
  return 0;
}

bool _zel_elf_print_private_zel_data(zel *azel, void *farg) {
  FILE *const f = static_cast<FILE *>(farg);
  print_program_headers(azel, f);
  if (!print_dynamic_section(azel, f)) return false;
  return print_versions(azel, f);
}
