// Reading ELF symbol versions: the version definition and requirement
// sections into linked host records, and the version name of a symbol.
#include <cstdlib>
#include <type_traits>

#include "elf-fields.h"
#include "elf-read.h"

namespace {

// The name printed for a version whose record has no name.
constexpr const char CORRUPT_VERSION_NAME[] = "<corrupt>";

// The whole of a version section, bounded by the file's size.
zel_byte *read_section(zel *azel, const Elf_Internal_Shdr &hdr) {
  return elf_read_block(azel, hdr.sh_offset, hdr.sh_size);
}

enum class read_result { ok, bad_entry, failed };

// Requirements (`.gnu.version_r`); `freeidx` receives the highest version
// index that a requirement uses.
read_result read_requirements(zel *azel, unsigned int *freeidx) {
  elf_obj_tdata *const tdata = elf_tdata(azel);
  const Elf_Internal_Shdr &hdr = tdata->dynverref_hdr;
  constexpr zel_size_type ENTRY_SIZE = sizeof(Elf_External_Verneed);
  constexpr zel_size_type AUX_SIZE = sizeof(Elf_External_Vernaux);
  // A header that claims more entries than the section can hold lies.
  if (hdr.sh_info == 0 || hdr.sh_size < ENTRY_SIZE || hdr.sh_info > hdr.sh_size / ENTRY_SIZE)
    return read_result::bad_entry;

  zel_byte *const contents = read_section(azel, hdr);
  if (contents == nullptr) return read_result::failed;
  elf_free_on_exit free_contents{contents};

  auto *const refs = static_cast<Elf_Internal_Verneed *>(
      zel_zalloc2(azel, hdr.sh_info, sizeof(Elf_Internal_Verneed)));
  if (refs == nullptr) return read_result::failed;
  tdata->verref = refs;

  const zel_size_type end = hdr.sh_size - ENTRY_SIZE;
  zel_size_type pos = 0;
  unsigned int i = 0;
  while (i < hdr.sh_info) {
    Elf_Internal_Verneed *const iverneed = &refs[i];
    _zel_elf_swap_verneed_in(azel, reinterpret_cast<const Elf_External_Verneed *>(contents + pos),
                             iverneed);
    iverneed->vn_zel = azel;
    iverneed->vn_filename = zel_elf_string_from_elf_section(
        azel, hdr.sh_link, static_cast<unsigned int>(iverneed->vn_file));
    if (iverneed->vn_filename == nullptr) return read_result::bad_entry;

    if (iverneed->vn_cnt == 0) {
      iverneed->vn_auxptr = nullptr;
    } else {
      if (iverneed->vn_cnt > hdr.sh_size / AUX_SIZE) return read_result::bad_entry;
      auto *const auxs = static_cast<Elf_Internal_Vernaux *>(
          zel_alloc2(azel, iverneed->vn_cnt, sizeof(Elf_Internal_Vernaux)));
      if (auxs == nullptr) return read_result::failed;
      iverneed->vn_auxptr = auxs;
      if (iverneed->vn_aux > end - pos) return read_result::bad_entry;
      zel_size_type apos = pos + iverneed->vn_aux;
      for (unsigned int j = 0; j < iverneed->vn_cnt; ++j) {
        Elf_Internal_Vernaux *const ivernaux = &auxs[j];
        _zel_elf_swap_vernaux_in(
            azel, reinterpret_cast<const Elf_External_Vernaux *>(contents + apos), ivernaux);
        ivernaux->vna_nodename = zel_elf_string_from_elf_section(
            azel, hdr.sh_link, static_cast<unsigned int>(ivernaux->vna_name));
        if (ivernaux->vna_nodename == nullptr) return read_result::bad_entry;
        if (ivernaux->vna_other > *freeidx) *freeidx = ivernaux->vna_other;
        ivernaux->vna_nextptr = nullptr;
        if (ivernaux->vna_next == 0) {
          iverneed->vn_cnt = static_cast<unsigned short>(j + 1);
          break;
        }
        if (j + 1 < iverneed->vn_cnt) ivernaux->vna_nextptr = ivernaux + 1;
        if (ivernaux->vna_next > end - apos) return read_result::bad_entry;
        apos += ivernaux->vna_next;
      }
    }

    iverneed->vn_nextref = nullptr;
    ++i;
    if (iverneed->vn_next == 0) break;
    if (i < hdr.sh_info) iverneed->vn_nextref = iverneed + 1;
    if (iverneed->vn_next > end - pos) return read_result::bad_entry;
    pos += iverneed->vn_next;
  }
  tdata->cverrefs = i;
  return read_result::ok;
}

// Definitions (`.gnu.version_d`); `freeidx` comes from the requirements and
// becomes the index of the invented default version.
read_result read_definitions(zel *azel, bool default_imported_symver, unsigned int *freeidx) {
  elf_obj_tdata *const tdata = elf_tdata(azel);
  const Elf_Internal_Shdr &hdr = tdata->dynverdef_hdr;
  constexpr zel_size_type ENTRY_SIZE = sizeof(Elf_External_Verdef);
  constexpr zel_size_type AUX_SIZE = sizeof(Elf_External_Verdaux);
  if (hdr.sh_info == 0 || hdr.sh_size < ENTRY_SIZE || hdr.sh_info > hdr.sh_size / ENTRY_SIZE)
    return read_result::bad_entry;

  zel_byte *const contents = read_section(azel, hdr);
  if (contents == nullptr) return read_result::failed;
  elf_free_on_exit free_contents{contents};

  const zel_size_type end = hdr.sh_size - ENTRY_SIZE;
  const zel_size_type aux_end = hdr.sh_size - AUX_SIZE;

  // First pass: the highest version index.
  unsigned int maxidx = 0;
  {
    zel_size_type pos = 0;
    for (unsigned int i = 0; i < hdr.sh_info; ++i) {
      Elf_Internal_Verdef iverdef;
      _zel_elf_swap_verdef_in(azel, reinterpret_cast<const Elf_External_Verdef *>(contents + pos),
                              &iverdef);
      const unsigned int idx = iverdef.vd_ndx & VERSYM_VERSION;
      if (idx == 0) return read_result::bad_entry;
      if (idx > maxidx) maxidx = idx;
      if (iverdef.vd_next == 0) break;
      if (iverdef.vd_next > end - pos) return read_result::bad_entry;
      pos += iverdef.vd_next;
    }
  }

  if (default_imported_symver) {
    if (*freeidx > maxidx)
      maxidx = ++*freeidx;
    else
      maxidx = *freeidx = maxidx + 1;
  }

  auto *const defs = static_cast<Elf_Internal_Verdef *>(
      zel_zalloc2(azel, maxidx, sizeof(Elf_Internal_Verdef)));
  if (defs == nullptr) return read_result::failed;
  tdata->verdef = defs;
  tdata->cverdefs = maxidx;

  zel_size_type pos = 0;
  for (unsigned int i = 0; i < hdr.sh_info; ++i) {
    Elf_Internal_Verdef iverdefmem;
    _zel_elf_swap_verdef_in(azel, reinterpret_cast<const Elf_External_Verdef *>(contents + pos),
                            &iverdefmem);
    const unsigned int idx = iverdefmem.vd_ndx & VERSYM_VERSION;
    if (idx == 0) return read_result::bad_entry;
    Elf_Internal_Verdef *const iverdef = &defs[idx - 1];
    iverdef->vd_version = iverdefmem.vd_version;
    iverdef->vd_flags = iverdefmem.vd_flags;
    iverdef->vd_ndx = iverdefmem.vd_ndx;
    iverdef->vd_cnt = iverdefmem.vd_cnt;
    iverdef->vd_hash = iverdefmem.vd_hash;
    iverdef->vd_aux = iverdefmem.vd_aux;
    iverdef->vd_next = iverdefmem.vd_next;
    iverdef->vd_zel = azel;

    if (iverdef->vd_cnt == 0) {
      iverdef->vd_auxptr = nullptr;
    } else {
      if (iverdef->vd_cnt > hdr.sh_size / AUX_SIZE) return read_result::bad_entry;
      auto *const auxs = static_cast<Elf_Internal_Verdaux *>(
          zel_alloc2(azel, iverdef->vd_cnt, sizeof(Elf_Internal_Verdaux)));
      if (auxs == nullptr) return read_result::failed;
      iverdef->vd_auxptr = auxs;
      // The auxiliaries follow the last definition, so they are bounded by
      // their own record size, not by that of a definition.
      if (iverdef->vd_aux > aux_end - pos) return read_result::bad_entry;
      zel_size_type apos = pos + iverdef->vd_aux;
      for (unsigned int j = 0; j < iverdef->vd_cnt; ++j) {
        Elf_Internal_Verdaux *const iverdaux = &auxs[j];
        _zel_elf_swap_verdaux_in(
            azel, reinterpret_cast<const Elf_External_Verdaux *>(contents + apos), iverdaux);
        iverdaux->vda_nodename = zel_elf_string_from_elf_section(
            azel, hdr.sh_link, static_cast<unsigned int>(iverdaux->vda_name));
        if (iverdaux->vda_nodename == nullptr) return read_result::bad_entry;
        iverdaux->vda_nextptr = nullptr;
        if (iverdaux->vda_next == 0) {
          iverdef->vd_cnt = static_cast<unsigned short>(j + 1);
          break;
        }
        if (j + 1 < iverdef->vd_cnt) iverdaux->vda_nextptr = iverdaux + 1;
        if (iverdaux->vda_next > aux_end - apos) return read_result::bad_entry;
        apos += iverdaux->vda_next;
      }
    }
    iverdef->vd_nodename = iverdef->vd_cnt != 0 ? iverdef->vd_auxptr->vda_nodename : nullptr;
    iverdef->vd_nextdef = nullptr;
    if (iverdef->vd_next == 0) break;
    if (idx < maxidx) iverdef->vd_nextdef = iverdef + 1;
    pos += iverdef->vd_next;
  }
  return read_result::ok;
}

}  // namespace

namespace {

// Each version record's fields, listed once for reading and writing: VISIT
// gets the file form and the host form of every field.
template <class External, class Internal, class Visit>
void verdef_fields(External *ext, Internal *in, Visit visit) {
  visit(ext->vd_version, in->vd_version);
  visit(ext->vd_flags, in->vd_flags);
  visit(ext->vd_ndx, in->vd_ndx);
  visit(ext->vd_cnt, in->vd_cnt);
  visit(ext->vd_hash, in->vd_hash);
  visit(ext->vd_aux, in->vd_aux);
  visit(ext->vd_next, in->vd_next);
}

template <class External, class Internal, class Visit>
void verdaux_fields(External *ext, Internal *in, Visit visit) {
  visit(ext->vda_name, in->vda_name);
  visit(ext->vda_next, in->vda_next);
}

template <class External, class Internal, class Visit>
void verneed_fields(External *ext, Internal *in, Visit visit) {
  visit(ext->vn_version, in->vn_version);
  visit(ext->vn_cnt, in->vn_cnt);
  visit(ext->vn_file, in->vn_file);
  visit(ext->vn_aux, in->vn_aux);
  visit(ext->vn_next, in->vn_next);
}

template <class External, class Internal, class Visit>
void vernaux_fields(External *ext, Internal *in, Visit visit) {
  visit(ext->vna_hash, in->vna_hash);
  visit(ext->vna_flags, in->vna_flags);
  visit(ext->vna_other, in->vna_other);
  visit(ext->vna_name, in->vna_name);
  visit(ext->vna_next, in->vna_next);
}

template <class External, class Internal, class Visit>
void versym_fields(External *ext, Internal *in, Visit visit) {
  visit(ext->vs_vers, in->vs_vers);
}

// File form to host form, narrowed to the host field's type.
auto field_in(const zel *azel) {
  return [azel](const auto &ext, auto &in) {
    in = static_cast<std::remove_reference_t<decltype(in)>>(get_field(azel, ext));
  };
}

auto field_out(const zel *azel) {
  return [azel](auto &ext, const auto &in) { put_field(azel, in, ext); };
}

}  // namespace

void _zel_elf_swap_verdef_in(zel *azel, const Elf_External_Verdef *src,
                             Elf_Internal_Verdef *dst) {
  verdef_fields(src, dst, field_in(azel));
}

void _zel_elf_swap_verdef_out(zel *azel, const Elf_Internal_Verdef *src,
                              Elf_External_Verdef *dst) {
  verdef_fields(dst, src, field_out(azel));
}

void _zel_elf_swap_verdaux_in(zel *azel, const Elf_External_Verdaux *src,
                              Elf_Internal_Verdaux *dst) {
  verdaux_fields(src, dst, field_in(azel));
}

void _zel_elf_swap_verdaux_out(zel *azel, const Elf_Internal_Verdaux *src,
                               Elf_External_Verdaux *dst) {
  verdaux_fields(dst, src, field_out(azel));
}

void _zel_elf_swap_verneed_in(zel *azel, const Elf_External_Verneed *src,
                              Elf_Internal_Verneed *dst) {
  verneed_fields(src, dst, field_in(azel));
}

void _zel_elf_swap_verneed_out(zel *azel, const Elf_Internal_Verneed *src,
                               Elf_External_Verneed *dst) {
  verneed_fields(dst, src, field_out(azel));
}

void _zel_elf_swap_vernaux_in(zel *azel, const Elf_External_Vernaux *src,
                              Elf_Internal_Vernaux *dst) {
  vernaux_fields(src, dst, field_in(azel));
}

void _zel_elf_swap_vernaux_out(zel *azel, const Elf_Internal_Vernaux *src,
                               Elf_External_Vernaux *dst) {
  vernaux_fields(dst, src, field_out(azel));
}

void _zel_elf_swap_versym_in(zel *azel, const Elf_External_Versym *src,
                             Elf_Internal_Versym *dst) {
  versym_fields(src, dst, field_in(azel));
}

void _zel_elf_swap_versym_out(zel *azel, const Elf_Internal_Versym *src,
                              Elf_External_Versym *dst) {
  versym_fields(dst, src, field_out(azel));
}

bool _zel_elf_slurp_version_tables(zel *azel, bool default_imported_symver) {
  elf_obj_tdata *const tdata = elf_tdata(azel);
  unsigned int freeidx = 0;

  if (tdata->dynverref_section != 0) {
    const read_result result = read_requirements(azel, &freeidx);
    if (result != read_result::ok) {
      if (result == read_result::bad_entry) {
        _zel_error_handler("%B: .gnu.version_r invalid entry", azel);
        zel_set_error(zel_error_bad_value);
      }
      tdata->verref = nullptr;
      tdata->cverrefs = 0;
      return false;
    }
  }

  if (tdata->dynverdef_section != 0) {
    const read_result result = read_definitions(azel, default_imported_symver, &freeidx);
    if (result != read_result::ok) {
      if (result == read_result::bad_entry) {
        _zel_error_handler("%B: .gnu.version_d invalid entry", azel);
        zel_set_error(zel_error_bad_value);
      }
      tdata->verdef = nullptr;
      tdata->cverdefs = 0;
      return false;
    }
  } else if (default_imported_symver) {
    constexpr unsigned int FIRST_FREE_INDEX = 3;
    freeidx = freeidx < FIRST_FREE_INDEX ? FIRST_FREE_INDEX : freeidx + 1;
    auto *const defs = static_cast<Elf_Internal_Verdef *>(
        zel_zalloc2(azel, freeidx, sizeof(Elf_Internal_Verdef)));
    if (defs == nullptr) return false;
    tdata->verdef = defs;
    tdata->cverdefs = freeidx;
  }

  if (default_imported_symver) {
    // The invented base version, named after the file's soname.
    auto fail = [tdata]() {
      tdata->verdef = nullptr;
      tdata->cverdefs = 0;
      return false;
    };
    if (tdata->dt_name == nullptr) return fail();
    Elf_Internal_Verdef *const iverdef = &tdata->verdef[freeidx - 1];
    iverdef->vd_version = VER_DEF_CURRENT;
    iverdef->vd_flags = 0;
    iverdef->vd_ndx = static_cast<unsigned short>(freeidx);
    iverdef->vd_cnt = 1;
    iverdef->vd_zel = azel;
    iverdef->vd_nodename = tdata->dt_name;
    iverdef->vd_nextdef = nullptr;
    auto *const aux =
        static_cast<Elf_Internal_Verdaux *>(zel_zalloc(azel, sizeof(Elf_Internal_Verdaux)));
    if (aux == nullptr) return fail();
    aux->vda_nodename = iverdef->vd_nodename;
    iverdef->vd_auxptr = aux;
  }
  return true;
}

const char *_zel_elf_get_symbol_version_string(zel *azel, asymbol *symbol, bool *hidden) {
  if (azel->xvec->flavour != zel_target_elf_flavour || elf_tdata(azel) == nullptr) return nullptr;
  const elf_obj_tdata *const tdata = elf_tdata(azel);
  if (tdata->dynversym_section == 0 || (tdata->verdef == nullptr && tdata->verref == nullptr))
    return nullptr;
  // Synthetic symbols are bare library symbols without a version.
  if (symbol->the_zel == nullptr || symbol->the_zel->xvec->flavour != zel_target_elf_flavour ||
      (symbol->flags & SYM_SYNTHETIC) != 0)
    return nullptr;

  const unsigned int version = reinterpret_cast<const elf_symbol_type *>(symbol)->version;
  *hidden = (version & VERSYM_HIDDEN) != 0;
  const unsigned int index = version & VERSYM_VERSION;
  if (index == VER_NDX_LOCAL) return "";
  if (index == VER_NDX_GLOBAL) return "Base";
  if (index <= tdata->cverdefs) {
    const char *const name = tdata->verdef[index - 1].vd_nodename;
    return name != nullptr ? name : CORRUPT_VERSION_NAME;
  }
  const char *found = "";
  for (const Elf_Internal_Verneed *t = tdata->verref; t != nullptr; t = t->vn_nextref)
    for (const Elf_Internal_Vernaux *a = t->vn_auxptr; a != nullptr; a = a->vna_nextptr)
      if (a->vna_other == index) {
        found = a->vna_nodename != nullptr ? a->vna_nodename : CORRUPT_VERSION_NAME;
        break;
      }
  return found;
}
