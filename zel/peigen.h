// The generic PE code, one body over the width of the optional header: the
// record conversions of PE images, the debug directory and CodeView records,
// the private-data printer of the dumper and the private-data copiers.
// `peigen.cc` makes the PE32 routines of it, `pex64igen.cc` the PE32+ ones.
#ifndef ZEL_PEIGEN_H
#define ZEL_PEIGEN_H

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "cofflink.h"
#include "zel-link.h"

// Merges the resource trees that the inputs brought into the output's
// ".rsrc" into one tree; failures are reported and leave the link's result
// alone.
void _zel_pe_rsrc_process_section(zel *azel, coff_final_link_info *pfinfo);

struct pe32_width {
  static constexpr bool plus = false;
  static constexpr unsigned aoutsz = 224;
  static constexpr unsigned thunk_size = 4;
};
struct pe32plus_width {
  static constexpr bool plus = true;
  static constexpr unsigned aoutsz = 240;
  static constexpr unsigned thunk_size = 8;
};

// Record sizes that both widths share.
inline constexpr unsigned PE_FILHSZ = 152;
inline constexpr unsigned COFF_SCNHSZ = 40;
inline constexpr unsigned COFF_SYMESZ = 18;
inline constexpr unsigned COFF_AUXESZ = 18;
inline constexpr unsigned COFF_RELSZ = 10;
inline constexpr unsigned COFF_LINESZ = 6;
inline constexpr unsigned COFF_FILNMLEN = 18;
inline constexpr unsigned PE_DEBUGDIR_SIZE = 28;

template <typename W>
struct peigen {
  using extra = internal_extra_pe_aouthdr;

  static zel_vma get32(zel *azel, const zel_byte *p) { return azel->xvec->zel_h_getx32(p); }
  static zel_vma get16(zel *azel, const zel_byte *p) { return azel->xvec->zel_h_getx16(p); }
  static zel_uint64_t get64(zel *azel, const zel_byte *p) { return azel->xvec->zel_h_getx64(p); }
  static void put32(zel *azel, zel_vma v, zel_byte *p) { azel->xvec->zel_h_putx32(v, p); }
  static void put16(zel *azel, zel_vma v, zel_byte *p) { azel->xvec->zel_h_putx16(v, p); }
  static void put64(zel *azel, zel_uint64_t v, zel_byte *p) { azel->xvec->zel_h_putx64(v, p); }

  // Addresses that PE32 keeps in 32 bits wrap there.
  static zel_vma add_base(zel_vma a, zel_vma base) {
    return W::plus ? a + base : (a + base) & 0xffffffffu;
  }

  static bool is_function_type(unsigned type) { return (type & 0x30) == 0x20; }

  // ---- Symbols ----------------------------------------------------------

  static void swap_sym_in(zel *azel, const void *ext1, void *in1) {
    const auto *const ext = static_cast<const zel_byte *>(ext1);
    auto *const in = static_cast<internal_syment *>(in1);
    if (ext[0] != 0) {
      std::memcpy(in->_n._n_name, ext, 8);
    } else {
      in->_n._n_n._n_zeroes = 0;
      in->_n._n_n._n_offset = get32(azel, ext + 4);
    }
    in->n_value = get32(azel, ext + 8);
    in->n_scnum = static_cast<short>(get16(azel, ext + 12));
    in->n_type = static_cast<unsigned short>(get16(azel, ext + 14));
    in->n_sclass = ext[16];
    in->n_numaux = ext[17];
    if (in->n_sclass != C_SECTION) return;
    in->n_value = 0;
    if (in->n_scnum != 0) {
      in->n_sclass = C_STAT;
      return;
    }
    // A section symbol of a section without a header.
    char namebuf[9];
    const char *name = _zel_coff_internal_syment_name(azel, in, namebuf);
    if (name == nullptr) {
      _zel_error_handler("%B: unable to find name for empty section", azel);
      zel_set_error(zel_error_invalid_target);
      return;
    }
    if (asection *const sec = zel_get_section_by_name(azel, name)) {
      in->n_scnum = sec->target_index;
      if (in->n_scnum != 0) {
        in->n_sclass = C_STAT;
        return;
      }
    }
    int unused = 0;
    for (asection *sec = azel->sections; sec != nullptr; sec = sec->next)
      unused = std::max(unused, sec->target_index);
    ++unused;
    // The name may lie in the string table, which a link frees after
    // reading the symbols; the section keeps a copy of its own.
    {
      char *const copy = static_cast<char *>(zel_alloc(azel, std::strlen(name) + 1));
      if (copy == nullptr) {
        _zel_error_handler("%B: out of memory creating name for empty section", azel);
        return;
      }
      std::strcpy(copy, name);
      name = copy;
    }
    asection *const sec =
        zel_make_section_anyway_with_flags(azel, name, ALLOC | LOAD | DATA | CONTENTS);
    if (sec == nullptr) {
      _zel_error_handler("%B: unable to create fake empty section", azel);
      return;
    }
    sec->vma = sec->lma = 0;
    sec->size = 0;
    sec->filepos = sec->rel_filepos = sec->line_filepos = 0;
    sec->reloc_count = sec->lineno_count = 0;
    sec->userdata = nullptr;
    sec->next = nullptr;
    sec->alignment_power = 2;
    sec->target_index = unused;
    in->n_scnum = unused;
    in->n_sclass = C_STAT;
  }

  static bool abs_finder(zel *, asection *sec, void *data) {
    const zel_vma abs_val = *static_cast<zel_vma *>(data);
    return sec->vma <= abs_val && (sec->vma + (zel_vma{1} << 32)) > abs_val;
  }

  static unsigned swap_sym_out(zel *azel, void *inp, void *extp) {
    auto *const in = static_cast<internal_syment *>(inp);
    auto *const ext = static_cast<zel_byte *>(extp);
    if (in->_n._n_name[0] != 0) {
      std::memcpy(ext, in->_n._n_name, 8);
    } else {
      put32(azel, 0, ext);
      put32(azel, in->_n._n_n._n_offset, ext + 4);
    }
    if (in->n_scnum == N_ABS && in->n_value > 0xffffffffu) {
      zel_vma value = in->n_value;
      if (asection *const sec = zel_sections_find_if(azel, abs_finder, &value)) {
        in->n_value = value - sec->vma;
        in->n_scnum = sec->target_index;
      }
    }
    put32(azel, in->n_value, ext + 8);
    put16(azel, static_cast<zel_vma>(in->n_scnum) & 0xffff, ext + 12);
    put16(azel, in->n_type, ext + 14);
    ext[16] = in->n_sclass;
    ext[17] = in->n_numaux;
    return COFF_SYMESZ;
  }

  static void swap_aux_in(zel *azel, const void *ext1, int type, int in_class, int, int,
                          void *in1) {
    const auto *const ext = static_cast<const zel_byte *>(ext1);
    auto *const in = static_cast<internal_auxent *>(in1);
    std::memset(in, 0, sizeof *in);
    if (in_class == C_FILE) {
      if (ext[0] == 0) {
        in->x_file.x_n.x_zeroes = 0;
        in->x_file.x_n.x_offset = static_cast<long>(get32(azel, ext + 4));
      } else {
        std::memcpy(in->x_file.x_fname, ext, COFF_FILNMLEN);
      }
      return;
    }
    if ((in_class == C_STAT || in_class == C_LEAFSTAT || in_class == C_HIDDEN) && type == 0) {
      in->x_scn.x_scnlen = static_cast<long>(get32(azel, ext));
      in->x_scn.x_nreloc = static_cast<unsigned short>(get16(azel, ext + 4));
      in->x_scn.x_nlinno = static_cast<unsigned short>(get16(azel, ext + 6));
      in->x_scn.x_checksum = static_cast<unsigned long>(get32(azel, ext + 8));
      in->x_scn.x_associated = static_cast<unsigned short>(get16(azel, ext + 12));
      in->x_scn.x_comdat = ext[14];
      return;
    }
    auto &s = in->x_sym;
    s.x_tagndx.l = static_cast<long>(get32(azel, ext));
    s.x_tvndx = static_cast<unsigned short>(get16(azel, ext + 16));
    const bool fcn = is_function_type(static_cast<unsigned>(type));
    auto lnsz = [&] {
      s.x_misc.x_lnsz.x_lnno = static_cast<unsigned short>(get16(azel, ext + 4));
      s.x_misc.x_lnsz.x_size = static_cast<unsigned short>(get16(azel, ext + 6));
    };
    auto fcnptrs = [&] {
      s.x_fcnary.x_fcn.x_lnnoptr = static_cast<zel_signed_vma>(get32(azel, ext + 8));
      s.x_fcnary.x_fcn.x_endndx.l = static_cast<long>(get32(azel, ext + 12));
    };
    if (in_class == C_BLOCK || in_class == C_FCN) {
      fcnptrs();
      if (fcn)
        s.x_misc.x_fsize = static_cast<long>(get32(azel, ext + 4));
      else
        lnsz();
    } else if (fcn) {
      fcnptrs();
      s.x_misc.x_fsize = static_cast<long>(get32(azel, ext + 4));
    } else if (in_class == C_STRTAG || in_class == C_UNTAG || in_class == C_ENTAG) {
      fcnptrs();
      lnsz();
    } else {
      for (int i = 0; i < 4; ++i)
        s.x_fcnary.x_ary.x_dimen[i] = static_cast<unsigned short>(get16(azel, ext + 8 + 2 * i));
      lnsz();
    }
  }

  static unsigned swap_aux_out(zel *azel, void *inp, int type, int in_class, int, int,
                               void *extp) {
    auto *const in = static_cast<internal_auxent *>(inp);
    auto *const ext = static_cast<zel_byte *>(extp);
    std::memset(ext, 0, COFF_AUXESZ);
    if (in_class == C_FILE) {
      if (in->x_file.x_fname[0] == 0) {
        put32(azel, 0, ext);
        put32(azel, static_cast<zel_vma>(in->x_file.x_n.x_offset), ext + 4);
      } else {
        std::memcpy(ext, in->x_file.x_fname, COFF_FILNMLEN);
      }
      return COFF_AUXESZ;
    }
    if ((in_class == C_STAT || in_class == C_LEAFSTAT || in_class == C_HIDDEN) && type == 0) {
      put32(azel, static_cast<zel_vma>(in->x_scn.x_scnlen), ext);
      put16(azel, in->x_scn.x_nreloc, ext + 4);
      put16(azel, in->x_scn.x_nlinno, ext + 6);
      put32(azel, in->x_scn.x_checksum, ext + 8);
      put16(azel, in->x_scn.x_associated, ext + 12);
      ext[14] = in->x_scn.x_comdat;
      return COFF_AUXESZ;
    }
    auto &s = in->x_sym;
    put32(azel, static_cast<zel_vma>(s.x_tagndx.l), ext);
    put16(azel, s.x_tvndx, ext + 16);
    const bool fcn = is_function_type(static_cast<unsigned>(type));
    auto lnsz = [&] {
      put16(azel, s.x_misc.x_lnsz.x_lnno, ext + 4);
      put16(azel, s.x_misc.x_lnsz.x_size, ext + 6);
    };
    auto fcnptrs = [&] {
      put32(azel, static_cast<zel_vma>(s.x_fcnary.x_fcn.x_lnnoptr), ext + 8);
      put32(azel, static_cast<zel_vma>(s.x_fcnary.x_fcn.x_endndx.l), ext + 12);
    };
    if (in_class == C_BLOCK || in_class == C_FCN) {
      fcnptrs();
      if (fcn)
        put32(azel, static_cast<zel_vma>(s.x_misc.x_fsize), ext + 4);
      else
        lnsz();
    } else if (fcn) {
      fcnptrs();
      put32(azel, static_cast<zel_vma>(s.x_misc.x_fsize), ext + 4);
    } else if (in_class == C_STRTAG || in_class == C_UNTAG || in_class == C_ENTAG) {
      fcnptrs();
      lnsz();
    } else {
      for (int i = 0; i < 4; ++i) put16(azel, s.x_fcnary.x_ary.x_dimen[i], ext + 8 + 2 * i);
      lnsz();
    }
    return COFF_AUXESZ;
  }

  static void swap_lineno_in(zel *azel, const void *ext1, void *in1) {
    const auto *const ext = static_cast<const zel_byte *>(ext1);
    auto *const in = static_cast<internal_lineno *>(in1);
    in->l_addr.l_symndx = static_cast<int64_t>(get32(azel, ext));
    in->l_lnno = get16(azel, ext + 4);
  }

  static unsigned swap_lineno_out(zel *azel, void *inp, void *outp) {
    auto *const in = static_cast<internal_lineno *>(inp);
    auto *const ext = static_cast<zel_byte *>(outp);
    put32(azel, static_cast<zel_vma>(in->l_addr.l_symndx), ext);
    put16(azel, in->l_lnno, ext + 4);
    return COFF_LINESZ;
  }

  // ---- Optional header --------------------------------------------------

  // Offsets of the fields after the standard part.
  static constexpr unsigned image_base_at = W::plus ? 24 : 28;
  static constexpr unsigned stack_at = 72;
  static constexpr unsigned size_field = W::plus ? 8 : 4;
  static constexpr unsigned loader_flags_at = W::plus ? 104 : 88;

  static zel_vma get_wide(zel *azel, const zel_byte *p) {
    return W::plus ? get64(azel, p) : get32(azel, p);
  }
  static void put_wide(zel *azel, zel_vma v, zel_byte *p) {
    if (W::plus)
      put64(azel, v, p);
    else
      put32(azel, v, p);
  }

  static void swap_aouthdr_in(zel *azel, const void *aouthdr_ext1, void *aouthdr_int1) {
    const auto *const src = static_cast<const zel_byte *>(aouthdr_ext1);
    auto *const aouthdr_int = static_cast<internal_aouthdr *>(aouthdr_int1);
    extra *const a = &aouthdr_int->pe;
    aouthdr_int->magic = static_cast<short>(get16(azel, src));
    aouthdr_int->vstamp = static_cast<short>(get16(azel, src + 2));
    aouthdr_int->tsize = get32(azel, src + 4);
    aouthdr_int->dsize = get32(azel, src + 8);
    aouthdr_int->bsize = get32(azel, src + 12);
    aouthdr_int->entry = get32(azel, src + 16);
    aouthdr_int->text_start = get32(azel, src + 20);
    if (!W::plus) {
      aouthdr_int->data_start = get32(azel, src + 24);
      a->BaseOfData = aouthdr_int->data_start;
    }
    a->Magic = aouthdr_int->magic;
    a->MajorLinkerVersion = static_cast<char>(src[2]);
    a->MinorLinkerVersion = static_cast<char>(src[3]);
    a->SizeOfCode = static_cast<int64_t>(aouthdr_int->tsize);
    a->SizeOfInitializedData = static_cast<int64_t>(aouthdr_int->dsize);
    a->SizeOfUninitializedData = static_cast<int64_t>(aouthdr_int->bsize);
    a->AddressOfEntryPoint = aouthdr_int->entry;
    a->BaseOfCode = aouthdr_int->text_start;
    a->ImageBase = get_wide(azel, src + image_base_at);
    a->SectionAlignment = get32(azel, src + 32);
    a->FileAlignment = get32(azel, src + 36);
    a->MajorOperatingSystemVersion = static_cast<short>(get16(azel, src + 40));
    a->MinorOperatingSystemVersion = static_cast<short>(get16(azel, src + 42));
    a->MajorImageVersion = static_cast<short>(get16(azel, src + 44));
    a->MinorImageVersion = static_cast<short>(get16(azel, src + 46));
    a->MajorSubsystemVersion = static_cast<short>(get16(azel, src + 48));
    a->MinorSubsystemVersion = static_cast<short>(get16(azel, src + 50));
    a->Reserved1 = static_cast<int64_t>(get32(azel, src + 52));
    a->SizeOfImage = static_cast<int64_t>(get32(azel, src + 56));
    a->SizeOfHeaders = static_cast<int64_t>(get32(azel, src + 60));
    a->CheckSum = static_cast<int64_t>(get32(azel, src + 64));
    a->Subsystem = static_cast<short>(get16(azel, src + 68));
    a->DllCharacteristics = static_cast<unsigned short>(get16(azel, src + 70));
    a->SizeOfStackReserve = get_wide(azel, src + stack_at);
    a->SizeOfStackCommit = get_wide(azel, src + stack_at + size_field);
    a->SizeOfHeapReserve = get_wide(azel, src + stack_at + 2 * size_field);
    a->SizeOfHeapCommit = get_wide(azel, src + stack_at + 3 * size_field);
    a->LoaderFlags = static_cast<int64_t>(get32(azel, src + loader_flags_at));
    a->NumberOfRvaAndSizes = static_cast<int64_t>(get32(azel, src + loader_flags_at + 4));
    if (a->NumberOfRvaAndSizes > IMAGE_NUMBEROF_DIRECTORY_ENTRIES) {
      _zel_error_handler("%B: aout header specifies an invalid number of data-directory entries: %d",
                         azel, static_cast<int>(a->NumberOfRvaAndSizes));
      zel_set_error(zel_error_bad_value);
      a->NumberOfRvaAndSizes = 0;
    }
    const zel_byte *const dirs = src + loader_flags_at + 8;
    int idx = 0;
    for (; idx < a->NumberOfRvaAndSizes; ++idx) {
      // Directory sizes are unsigned 32-bit values.
      const int64_t size = static_cast<int64_t>(get32(azel, dirs + 8 * idx + 4));
      a->DataDirectory[idx].Size = size;
      a->DataDirectory[idx].VirtualAddress = size != 0 ? get32(azel, dirs + 8 * idx) : 0;
    }
    for (; idx < IMAGE_NUMBEROF_DIRECTORY_ENTRIES; ++idx) {
      a->DataDirectory[idx].Size = 0;
      a->DataDirectory[idx].VirtualAddress = 0;
    }
    if (aouthdr_int->entry != 0) aouthdr_int->entry = add_base(aouthdr_int->entry, a->ImageBase);
    if (aouthdr_int->tsize != 0)
      aouthdr_int->text_start = add_base(aouthdr_int->text_start, a->ImageBase);
    if (!W::plus && aouthdr_int->dsize != 0)
      aouthdr_int->data_start = add_base(aouthdr_int->data_start, a->ImageBase);
  }

  static zel_vma sub_base(zel_vma a, zel_vma base) {
    return W::plus ? a - base : (a - base) & 0xffffffffu;
  }

  static void add_data_entry(zel *azel, extra *aout, int idx, const char *name, zel_vma base) {
    asection *const sec = zel_get_section_by_name(azel, name);
    if (sec == nullptr || coff_section_data(sec) == nullptr || pei_section_data(sec) == nullptr)
      return;
    const int64_t size = static_cast<int32_t>(pei_section_data(sec)->virt_size);
    aout->DataDirectory[idx].Size = size;
    if (size != 0) {
      aout->DataDirectory[idx].VirtualAddress = (sec->vma - base) & 0xffffffffu;
      sec->flags |= DATA;
    }
  }

  // The base-relocation directory covers the relocation blocks, which may
  // end before the section does: a size already known (a copy keeps the
  // input's) stays, so that no zero padding is read as a block.
  static void add_reloc_entry(zel *azel, extra *aout, zel_vma base) {
    const int64_t known = aout->DataDirectory[5].Size;
    add_data_entry(azel, aout, 5, ".reloc", base);
    if (known > 0 && known < aout->DataDirectory[5].Size) aout->DataDirectory[5].Size = known;
  }

  static zel_vma round_up32(zel_vma v, zel_vma to) {
    if (to == 0) return v & 0xffffffffu;
    return ((v + to - 1) / to * to) & 0xffffffffu;
  }

  static unsigned swap_aouthdr_out(zel *azel, void *in, void *out) {
    auto *const aouthdr_in = static_cast<internal_aouthdr *>(in);
    auto *const dst = static_cast<zel_byte *>(out);
    pe_tdata *const pe = pe_data(azel);
    extra *const extra_hdr = &pe->pe_opthdr;
    const zel_vma ib = extra_hdr->ImageBase;
    const zel_vma sa = extra_hdr->SectionAlignment;
    const zel_vma fa = extra_hdr->FileAlignment;
    if (aouthdr_in->tsize != 0) aouthdr_in->text_start = sub_base(aouthdr_in->text_start, ib);
    if (aouthdr_in->dsize != 0) aouthdr_in->data_start = sub_base(aouthdr_in->data_start, ib);
    if (aouthdr_in->entry != 0) aouthdr_in->entry = sub_base(aouthdr_in->entry, ib);
    aouthdr_in->bsize = round_up32(aouthdr_in->bsize, fa);
    extra_hdr->NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    add_data_entry(azel, extra_hdr, 0, ".edata", ib);
    add_data_entry(azel, extra_hdr, 2, ".rsrc", ib);
    add_data_entry(azel, extra_hdr, 3, ".pdata", ib);
    if (extra_hdr->DataDirectory[1].VirtualAddress == 0)
      add_data_entry(azel, extra_hdr, 1, ".idata", ib);
    if (pe->has_reloc_section) add_reloc_entry(azel, extra_hdr, ib);

    zel_vma tsize = 0, dsize = 0, isize = 0, hsize = 0;
    for (asection *sec = azel->sections; sec != nullptr; sec = sec->next) {
      const zel_vma rounded = round_up32(sec->size, fa);
      if (rounded == 0) continue;
      if (hsize == 0 && sec->filepos != 0) hsize = static_cast<zel_vma>(sec->filepos);
      if ((sec->flags & DATA) != 0) dsize += rounded;
      if ((sec->flags & CODE) != 0) tsize += rounded;
      if (coff_section_data(sec) != nullptr && pei_section_data(sec) != nullptr)
        isize = (round_up32(round_up32(pei_section_data(sec)->virt_size, fa), sa) + sec->vma - ib) &
                0xffffffffu;
    }
    aouthdr_in->dsize = dsize;
    aouthdr_in->tsize = tsize;
    extra_hdr->SizeOfHeaders = static_cast<int64_t>(hsize);
    extra_hdr->SizeOfImage = static_cast<int64_t>(isize);

    put16(azel, static_cast<zel_vma>(aouthdr_in->magic) & 0xffff, dst);
    put16(azel, 0x1b02, dst + 2);
    put32(azel, aouthdr_in->tsize, dst + 4);
    put32(azel, aouthdr_in->dsize, dst + 8);
    put32(azel, aouthdr_in->bsize, dst + 12);
    put32(azel, aouthdr_in->entry, dst + 16);
    put32(azel, aouthdr_in->text_start, dst + 20);
    if (!W::plus) put32(azel, aouthdr_in->data_start, dst + 24);
    put_wide(azel, extra_hdr->ImageBase, dst + image_base_at);
    put32(azel, extra_hdr->SectionAlignment, dst + 32);
    put32(azel, extra_hdr->FileAlignment, dst + 36);
    put16(azel, static_cast<zel_vma>(extra_hdr->MajorOperatingSystemVersion) & 0xffff, dst + 40);
    put16(azel, static_cast<zel_vma>(extra_hdr->MinorOperatingSystemVersion) & 0xffff, dst + 42);
    put16(azel, static_cast<zel_vma>(extra_hdr->MajorImageVersion) & 0xffff, dst + 44);
    put16(azel, static_cast<zel_vma>(extra_hdr->MinorImageVersion) & 0xffff, dst + 46);
    put16(azel, static_cast<zel_vma>(extra_hdr->MajorSubsystemVersion) & 0xffff, dst + 48);
    put16(azel, static_cast<zel_vma>(extra_hdr->MinorSubsystemVersion) & 0xffff, dst + 50);
    put32(azel, static_cast<zel_vma>(extra_hdr->Reserved1), dst + 52);
    put32(azel, static_cast<zel_vma>(extra_hdr->SizeOfImage), dst + 56);
    put32(azel, static_cast<zel_vma>(extra_hdr->SizeOfHeaders), dst + 60);
    put32(azel, static_cast<zel_vma>(extra_hdr->CheckSum), dst + 64);
    put16(azel, static_cast<zel_vma>(extra_hdr->Subsystem) & 0xffff, dst + 68);
    put16(azel, extra_hdr->DllCharacteristics, dst + 70);
    put_wide(azel, extra_hdr->SizeOfStackReserve, dst + stack_at);
    put_wide(azel, extra_hdr->SizeOfStackCommit, dst + stack_at + size_field);
    put_wide(azel, extra_hdr->SizeOfHeapReserve, dst + stack_at + 2 * size_field);
    put_wide(azel, extra_hdr->SizeOfHeapCommit, dst + stack_at + 3 * size_field);
    put32(azel, static_cast<zel_vma>(extra_hdr->LoaderFlags), dst + loader_flags_at);
    put32(azel, static_cast<zel_vma>(extra_hdr->NumberOfRvaAndSizes), dst + loader_flags_at + 4);
    zel_byte *const dirs = dst + loader_flags_at + 8;
    for (int k = 0; k < IMAGE_NUMBEROF_DIRECTORY_ENTRIES; ++k) {
      put32(azel, extra_hdr->DataDirectory[k].VirtualAddress, dirs + 8 * k);
      put32(azel, static_cast<zel_vma>(extra_hdr->DataDirectory[k].Size), dirs + 8 * k + 4);
    }
    return W::aoutsz;
  }

  // ---- The final-link postscript ------------------------------------------

  static bool final_link_postscript(zel *azel, coff_final_link_info *pfinfo) {
    zel_link_info *const info = pfinfo->info;
    extra &opt = pe_data(azel)->pe_opthdr;
    const zel_vma ib = opt.ImageBase;
    auto lookup = [&](const char *name) {
      return zel_link_hash_lookup(info->hash, name, false, false, true);
    };
    auto usable = [](const zel_link_hash_entry *h) {
      return h != nullptr &&
             (h->type == zel_link_hash_defined || h->type == zel_link_hash_defweak) &&
             h->u.def.section != nullptr && h->u.def.section->output_section != nullptr;
    };
    auto address = [](const zel_link_hash_entry *h) {
      return h->u.def.value + h->u.def.section->output_section->vma +
             h->u.def.section->output_offset;
    };
    IMAGE_DATA_DIRECTORY *const dir = opt.DataDirectory;
    bool result = true;
    if (lookup(".idata$2") != nullptr) {
      result = false;
      zel_link_hash_entry *h = lookup(".idata$2");
      if (usable(h)) {
        dir[1].VirtualAddress = address(h) - ib;
        result = true;
      } else {
        _zel_error_handler("%B: unable to fill in DataDictionary[1] because .idata$2 is missing",
                           azel);
      }
      h = lookup(".idata$4");
      if (usable(h)) {
        dir[1].Size = static_cast<int64_t>(address(h) - ib - dir[1].VirtualAddress);
      } else {
        _zel_error_handler("%B: unable to fill in DataDictionary[1] because .idata$4 is missing",
                           azel);
        result = false;
      }
      h = lookup(".idata$5");
      if (usable(h)) {
        dir[12].VirtualAddress = address(h) - ib;
      } else {
        _zel_error_handler("%B: unable to fill in DataDictionary[12] because .idata$5 is missing",
                           azel);
        result = false;
      }
      h = lookup(".idata$6");
      if (usable(h)) {
        dir[12].Size = static_cast<int64_t>(address(h) - ib - dir[12].VirtualAddress);
      } else {
        _zel_error_handler("%B: unable to fill in DataDictionary[PE_IMPORT_ADDRESS_TABLE (12)] "
                           "because .idata$6 is missing",
                           azel);
        result = false;
      }
    } else {
      zel_link_hash_entry *const start = lookup("__IAT_start__");
      if (usable(start)) {
        zel_link_hash_entry *const end = lookup("__IAT_end__");
        if (usable(end)) {
          const zel_vma start_address = address(start);
          dir[12].Size = static_cast<int64_t>(address(end) - start_address);
          if (dir[12].Size != 0) dir[12].VirtualAddress = start_address - ib;
        } else {
          _zel_error_handler("%B: unable to fill in DataDictionary[PE_IMPORT_ADDRESS_TABLE(12)] "
                             "because .idata$6 is missing",
                             azel);
          result = false;
        }
      }
    }
    zel_link_hash_entry *const tls =
        lookup(azel->xvec->symbol_leading_char != 0 ? "__tls_used" : "_tls_used");
    if (tls != nullptr) {
      if (usable(tls)) {
        dir[9].VirtualAddress = address(tls) - ib;
      } else {
        _zel_error_handler("%B: unable to fill in DataDictionary[9] because __tls_used is missing",
                           azel);
        result = false;
      }
      dir[9].Size = W::plus ? 40 : 24;
    }
    if (W::plus) {
      asection *const sec = zel_get_section_by_name(azel, ".pdata");
      if (sec != nullptr) {
        const zel_size_type x = sec->rawsize;
        if (x == 0) {
          result = false;
        } else {
          auto *const tmp = static_cast<zel_byte *>(zel_malloc(x));
          if (tmp == nullptr) {
            result = false;
          } else {
            if (zel_get_section_contents(azel, sec, tmp, 0, x)) {
              sort_pdata(tmp, x / 12);
              zel_set_section_contents(azel, sec, tmp, 0, x);
            }
            std::free(tmp);
          }
        }
      }
    }
    _zel_pe_rsrc_process_section(azel, pfinfo);
    return result;
  }

  // Function-table rows by their start address, as unsigned numbers.
  static void sort_pdata(zel_byte *rows, zel_size_type count) {
    std::vector<std::array<zel_byte, 12>> v(count);
    for (zel_size_type i = 0; i < count; ++i) std::memcpy(v[i].data(), rows + 12 * i, 12);
    std::stable_sort(v.begin(), v.end(), [](const auto &a, const auto &b) {
      return zel_getl32(a.data()) < zel_getl32(b.data());
    });
    for (zel_size_type i = 0; i < count; ++i) std::memcpy(rows + 12 * i, v[i].data(), 12);
  }

  // ---- File and section headers ----------------------------------------

  static constexpr unsigned long dos_stub[16] = {
      0x0eba1f0e, 0xcd09b400, 0x4c01b821, 0x685421cd, 0x70207369, 0x72676f72,
      0x63206d61, 0x6f6e6e61, 0x65622074, 0x6e757220, 0x206e6920, 0x20534f44,
      0x65646f6d, 0x0a0d0d2e, 0x24,       0};

  static unsigned only_swap_filehdr_out(zel *azel, void *in, void *out) {
    auto *const filehdr_in = static_cast<internal_filehdr *>(in);
    auto *const dst = static_cast<zel_byte *>(out);
    pe_tdata *const pe = pe_data(azel);
    if (pe->has_reloc_section || pe->dont_rovaz_reloc) filehdr_in->f_flags &= ~0x1;
    if (pe->dll) filehdr_in->f_flags |= 0x2000;
    internal_extra_pe_filehdr &h = filehdr_in->pe;
    h = internal_extra_pe_filehdr{};
    h.e_magic = 0x5a4d;
    h.e_cblp = 0x90;
    h.e_cp = 3;
    h.e_cparhdr = 4;
    h.e_maxalloc = 0xffff;
    h.e_sp = 0xb8;
    h.e_lfarlc = 0x40;
    h.e_lfanew = 0x80;
    std::copy(std::begin(dos_stub), std::end(dos_stub), h.dos_message);
    h.nt_signature = 0x4550;

    std::memset(dst, 0, PE_FILHSZ);
    put16(azel, filehdr_in->f_magic, dst + 132);
    put16(azel, filehdr_in->f_nscns, dst + 134);
    if (pe->insert_timestamp)
      put32(azel, static_cast<zel_vma>(std::time(nullptr)), dst + 136);
    else
      put32(azel, static_cast<zel_vma>(filehdr_in->f_timdat), dst + 136);
    put32(azel, filehdr_in->f_symptr, dst + 140);
    put32(azel, static_cast<zel_vma>(filehdr_in->f_nsyms), dst + 144);
    put16(azel, filehdr_in->f_opthdr, dst + 148);
    put16(azel, filehdr_in->f_flags, dst + 150);
    const unsigned short fields[] = {h.e_magic,  h.e_cblp,     h.e_cp,       h.e_crlc,
                                     h.e_cparhdr, h.e_minalloc, h.e_maxalloc, h.e_ss,
                                     h.e_sp,     h.e_csum,     h.e_ip,       h.e_cs,
                                     h.e_lfarlc, h.e_ovno};
    for (std::size_t i = 0; i < std::size(fields); ++i) put16(azel, fields[i], dst + 2 * i);
    for (int i = 0; i < 4; ++i) put16(azel, h.e_res[i], dst + 28 + 2 * i);
    put16(azel, h.e_oemid, dst + 36);
    put16(azel, h.e_oeminfo, dst + 38);
    for (int i = 0; i < 10; ++i) put16(azel, h.e_res2[i], dst + 40 + 2 * i);
    put32(azel, h.e_lfanew, dst + 60);
    for (int i = 0; i < 16; ++i) put32(azel, h.dos_message[i], dst + 64 + 4 * i);
    put32(azel, h.nt_signature, dst + 128);
    return 20;
  }

  static unsigned only_swap_plain_filehdr_out(zel *azel, void *in, void *out) {
    auto *const f = static_cast<internal_filehdr *>(in);
    auto *const dst = static_cast<zel_byte *>(out);
    put16(azel, f->f_magic, dst);
    put16(azel, f->f_nscns, dst + 2);
    put32(azel, static_cast<zel_vma>(f->f_timdat), dst + 4);
    put32(azel, f->f_symptr, dst + 8);
    put32(azel, static_cast<zel_vma>(f->f_nsyms), dst + 12);
    put16(azel, f->f_opthdr, dst + 16);
    put16(azel, f->f_flags, dst + 18);
    return 20;
  }

  struct section_characteristics {
    const char *name;
    unsigned long flags;
  };
  static constexpr section_characteristics known_sections[] = {
      {".arch", 0x42400040},  {".bss", 0xc0000080},   {".data", 0xc0000040},
      {".edata", 0x40000040}, {".idata", 0xc0000040}, {".pdata", 0x40000040},
      {".rdata", 0x40000040}, {".reloc", 0x42000040}, {".rsrc", 0xc0000040},
      {".text", 0x60000020},  {".tls", 0xc0000040},   {".xdata", 0x40000040}};

  static unsigned swap_scnhdr_out(zel *azel, void *in, void *out) {
    auto *const scnhdr_int = static_cast<internal_scnhdr *>(in);
    auto *const dst = static_cast<zel_byte *>(out);
    const zel_vma ib = pe_data(azel)->pe_opthdr.ImageBase;
    unsigned ret = COFF_SCNHSZ;
    std::memcpy(dst, scnhdr_int->s_name, 8);
    put32(azel, (scnhdr_int->s_vaddr - ib) & 0xffffffffu, dst + 12);
    zel_vma ps = 0, ss = 0;
    if (std::strncmp(azel->xvec->name, "pei-", 4) == 0) {
      if ((scnhdr_int->s_flags & IMAGE_SCN_CNT_UNINITIALIZED_DATA) != 0) {
        ps = scnhdr_int->s_size;
        ss = 0;
      } else {
        ps = scnhdr_int->s_paddr;
        ss = scnhdr_int->s_size;
      }
    } else {
      ss = scnhdr_int->s_size;
    }
    put32(azel, ps, dst + 8);
    put32(azel, ss, dst + 16);
    put32(azel, scnhdr_int->s_scnptr, dst + 20);
    put32(azel, scnhdr_int->s_relptr, dst + 24);
    put32(azel, scnhdr_int->s_lnnoptr, dst + 28);
    char name[9];
    std::memcpy(name, scnhdr_int->s_name, 8);
    name[8] = '\0';
    for (const section_characteristics &p : known_sections)
      if (std::strcmp(name, p.name) == 0) {
        long flags = static_cast<long>(p.flags);
        if (std::strcmp(p.name, ".text") != 0 || (azel->flags & WP_TEXT) != 0)
          scnhdr_int->s_flags &= ~static_cast<int64_t>(IMAGE_SCN_MEM_WRITE);
        scnhdr_int->s_flags |= flags;
        break;
      }
    put32(azel, static_cast<zel_vma>(scnhdr_int->s_flags), dst + 36);

    const zel_link_info *const info = coff_data(azel)->link_info;
    if (info != nullptr && zel_link_executable(info) && !zel_link_pic(info) &&
        std::strcmp(name, ".text") == 0) {
      put16(azel, scnhdr_int->s_nlnno & 0xffff, dst + 34);
      put16(azel, scnhdr_int->s_nlnno >> 16, dst + 32);
      return ret;
    }
    if (scnhdr_int->s_nlnno <= 0xffff) {
      put16(azel, scnhdr_int->s_nlnno, dst + 34);
    } else {
      _zel_error_handler("%s: line number overflow: 0x%lx > 0xffff", zel_get_filename(azel),
                         static_cast<unsigned long>(scnhdr_int->s_nlnno));
      zel_set_error(zel_error_file_truncated);
      put16(azel, 0xffff, dst + 34);
      ret = 0;
    }
    if (scnhdr_int->s_nreloc < 0xffff) {
      put16(azel, scnhdr_int->s_nreloc, dst + 32);
    } else {
      put16(azel, 0xffff, dst + 32);
      scnhdr_int->s_flags |= static_cast<int64_t>(IMAGE_SCN_LNK_NRELOC_OVFL);
      put32(azel, static_cast<zel_vma>(scnhdr_int->s_flags), dst + 36);
    }
    return ret;
  }

  // ---- Debug directory and CodeView records -------------------------------

  static void swap_debugdir_in(zel *azel, const zel_byte *ext, internal_IMAGE_DEBUG_DIRECTORY *in) {
    in->Characteristics = get32(azel, ext);
    in->TimeDateStamp = get32(azel, ext + 4);
    in->MajorVersion = static_cast<unsigned short>(get16(azel, ext + 8));
    in->MinorVersion = static_cast<unsigned short>(get16(azel, ext + 10));
    in->Type = get32(azel, ext + 12);
    in->SizeOfData = get32(azel, ext + 16);
    in->AddressOfRawData = get32(azel, ext + 20);
    in->PointerToRawData = get32(azel, ext + 24);
  }

  static unsigned swap_debugdir_out(zel *azel, const internal_IMAGE_DEBUG_DIRECTORY *in,
                                    zel_byte *ext) {
    put32(azel, in->Characteristics, ext);
    put32(azel, in->TimeDateStamp, ext + 4);
    put16(azel, in->MajorVersion, ext + 8);
    put16(azel, in->MinorVersion, ext + 10);
    put32(azel, in->Type, ext + 12);
    put32(azel, in->SizeOfData, ext + 16);
    put32(azel, in->AddressOfRawData, ext + 20);
    put32(azel, in->PointerToRawData, ext + 24);
    return PE_DEBUGDIR_SIZE;
  }

  static CODEVIEW_INFO *slurp_codeview_record(zel *azel, file_ptr where, unsigned long length,
                                              CODEVIEW_INFO *cvinfo) {
    zel_byte buffer[256 + 1];
    if (zel_seek(azel, where, SEEK_SET) != 0) return nullptr;
    const zel_size_type want = std::min<zel_size_type>(length, 256);
    const zel_size_type nread = zel_bread(buffer, want, azel);
    if (nread < 4 || nread > want) return nullptr;
    std::memset(buffer + nread, 0, sizeof buffer - nread);
    cvinfo->CVSignature = get32(azel, buffer);
    cvinfo->Age = 0;
    if (cvinfo->CVSignature == CVINFO_PDB70_CVSIGNATURE && length > 24) {
      cvinfo->Age = get32(azel, buffer + 20);
      zel_putb32(get32(azel, buffer + 4), cvinfo->Signature);
      zel_putb16(get16(azel, buffer + 8), cvinfo->Signature + 4);
      zel_putb16(get16(azel, buffer + 10), cvinfo->Signature + 6);
      std::memcpy(cvinfo->Signature + 8, buffer + 12, 8);
      cvinfo->SignatureLength = 16;
      return cvinfo;
    }
    if (cvinfo->CVSignature == CVINFO_PDB20_CVSIGNATURE && length > 16) {
      cvinfo->Age = get32(azel, buffer + 12);
      std::memcpy(cvinfo->Signature, buffer + 8, 4);
      cvinfo->SignatureLength = 4;
      return cvinfo;
    }
    return nullptr;
  }

  static unsigned write_codeview_record(zel *azel, file_ptr where, const CODEVIEW_INFO *cvinfo) {
    if (zel_seek(azel, where, SEEK_SET) != 0) return 0;
    zel_byte buffer[25];
    put32(azel, CVINFO_PDB70_CVSIGNATURE, buffer);
    put32(azel, zel_getb32(cvinfo->Signature), buffer + 4);
    put16(azel, zel_getb16(cvinfo->Signature + 4), buffer + 8);
    put16(azel, zel_getb16(cvinfo->Signature + 6), buffer + 10);
    std::memcpy(buffer + 12, cvinfo->Signature + 8, 8);
    put32(azel, cvinfo->Age, buffer + 20);
    buffer[24] = 0;
    return zel_bwrite(buffer, sizeof buffer, azel) == sizeof buffer ? 25 : 0;
  }

  // The first section whose [vma, vma + size) holds `addr`.
  static asection *section_holding(zel *azel, zel_vma addr) {
    for (asection *s = azel->sections; s != nullptr; s = s->next)
      if (addr >= s->vma && addr - s->vma < s->size) return s;
    return nullptr;
  }

  // The section contents, read whole into a buffer the caller frees; null
  // when they cannot be read.
  static zel_byte *read_section(zel *azel, asection *sec) {
    zel_byte *data = nullptr;
    if (!zel_malloc_and_get_section(azel, sec, &data)) {
      std::free(data);
      return nullptr;
    }
    return data;
  }

  static constexpr const char *debug_type_names[] = {
      "Unknown", "COFF", "CodeView", "FPO", "Misc", "Exception", "Fixup", "OMAP-to-SRC",
      "OMAP-from-SRC", "Borland", "Reserved", "CLSID"};

  static bool print_debugdata(zel *azel, FILE *file) {
    const extra &opt = pe_data(azel)->pe_opthdr;
    const zel_vma size = static_cast<zel_vma>(opt.DataDirectory[PE_DEBUG_DATA].Size) & 0xffffffffu;
    if (size == 0) return true;
    const zel_vma addr = opt.DataDirectory[PE_DEBUG_DATA].VirtualAddress + opt.ImageBase;
    asection *const section = section_holding(azel, addr);
    if (section == nullptr) {
      std::fprintf(file,
                   "\nThere is a debug directory, but the section containing it could not be found\n");
      return true;
    }
    if ((section->flags & CONTENTS) == 0) {
      std::fprintf(file, "\nThere is a debug directory in %s, but that section has no contents\n",
                   section->name);
      return true;
    }
    if (section->size < size) {
      std::fprintf(file,
                   "\nError: section %s contains the debug data starting address but it is too small\n",
                   section->name);
      return false;
    }
    std::fprintf(file, "\nThere is a debug directory in %s at 0x%lx\n\n", section->name,
                 static_cast<unsigned long>(addr));
    const zel_vma dataoff = addr - section->vma;
    if (size > section->size - dataoff) {
      std::fprintf(file, "The debug data size field in the data directory is too big for the section");
      return false;
    }
    std::fprintf(file, "Type                Size     Rva      Offset\n");
    zel_byte *const data = read_section(azel, section);
    if (data == nullptr) return false;
    for (zel_vma i = 0; i < size / PE_DEBUGDIR_SIZE; ++i) {
      internal_IMAGE_DEBUG_DIRECTORY idd{};
      swap_debugdir_in(azel, data + dataoff + i * PE_DEBUGDIR_SIZE, &idd);
      const char *const type_name =
          idd.Type < std::size(debug_type_names) ? debug_type_names[idd.Type] : debug_type_names[0];
      std::fprintf(file, " %2ld  %14s %08lx %08lx %08lx\n", static_cast<long>(idd.Type),
                   type_name, static_cast<unsigned long>(idd.SizeOfData),
                   static_cast<unsigned long>(idd.AddressOfRawData),
                   static_cast<unsigned long>(idd.PointerToRawData));
      if (idd.Type == PE_IMAGE_DEBUG_TYPE_CODEVIEW) {
        CODEVIEW_INFO cv{};
        if (slurp_codeview_record(azel, static_cast<file_ptr>(idd.PointerToRawData),
                                  static_cast<unsigned long>(idd.SizeOfData), &cv) == nullptr)
          continue;
        char signature[33];
        for (unsigned j = 0; j < cv.SignatureLength; ++j)
          std::snprintf(&signature[j * 2], 3, "%02x", cv.Signature[j] & 0xff);
        signature[cv.SignatureLength * 2] = '\0';
        const unsigned long sig = static_cast<unsigned long>(cv.CVSignature);
        std::fprintf(file, "(format %c%c%c%c signature %s age %ld)\n",
                     static_cast<int>(sig & 0xff), static_cast<int>((sig >> 8) & 0xff),
                     static_cast<int>((sig >> 16) & 0xff), static_cast<int>((sig >> 24) & 0xff),
                     signature, static_cast<long>(cv.Age));
      }
    }
    if (size % PE_DEBUGDIR_SIZE != 0)
      std::fprintf(file,
                   "The debug directory size is not a multiple of the debug directory entry size\n");
    std::free(data);
    return true;
  }

  // ---- The private-data printer ------------------------------------------

  static void print_vma(zel *azel, FILE *file, zel_vma v) { zel_fprintf_vma(azel, file, v); }

  // The printable bytes of a name at `offset` of `data`, bounded by `size`.
  static int name_length(const zel_byte *data, zel_size_type size, zel_size_type offset) {
    if (offset >= size) return 0;
    const void *const nul = std::memchr(data + offset, 0, size - offset);
    const zel_size_type len =
        nul != nullptr ? static_cast<const zel_byte *>(nul) - (data + offset) : size - offset;
    return static_cast<int>(std::min<zel_size_type>(len, 0x7fffffff));
  }

  struct directory_section {
    asection *section;
    zel_vma addr;
    bool by_address;
  };

  static directory_section find_directory_section(zel *azel, int idx, const char *name) {
    const extra &opt = pe_data(azel)->pe_opthdr;
    const IMAGE_DATA_DIRECTORY &dir = opt.DataDirectory[idx];
    if (dir.VirtualAddress != 0 || dir.Size != 0) {
      const zel_vma addr = dir.VirtualAddress + opt.ImageBase;
      return {section_holding(azel, addr), addr, true};
    }
    asection *const sec = zel_get_section_by_name(azel, name);
    if (sec == nullptr || sec->size == 0) return {nullptr, 0, false};
    return {sec, sec->vma, false};
  }

  static void print_idata(zel *azel, FILE *file) {
    const directory_section where = find_directory_section(azel, 1, ".idata");
    if (where.section == nullptr) {
      if (where.by_address)
        std::fprintf(file,
                     "\nThere is an import table, but the section containing it could not be found\n");
      return;
    }
    asection *const section = where.section;
    if (where.by_address && (section->flags & CONTENTS) == 0) {
      std::fprintf(file, "\nThere is an import table in %s, but that section has no contents\n",
                   section->name);
      return;
    }
    std::fprintf(file, "\nThere is an import table in %s at 0x%lx\n", section->name,
                 static_cast<unsigned long>(where.addr));
    std::fprintf(file, "\nThe Import Tables (interpreted %s section contents)\n", section->name);
    std::fprintf(file,
                 " vma:            Hint    Time      Forward  DLL       First\n"
                 "                 Table   Stamp     Chain    Name      Thunk\n");
    zel_byte *const data = read_section(azel, section);
    if (data == nullptr) return;
    const extra &opt = pe_data(azel)->pe_opthdr;
    const zel_vma adj = section->vma - opt.ImageBase;
    const zel_size_type datasize = section->size;
    for (zel_size_type i = where.addr - section->vma; zel_range_fits(i, 20, datasize); i += 20) {
      const zel_vma hint_addr = get32(azel, data + i);
      const zel_vma time_stamp = get32(azel, data + i + 4);
      const zel_vma forward_chain = get32(azel, data + i + 8);
      const zel_vma dll_name = get32(azel, data + i + 12);
      const zel_vma first_thunk = get32(azel, data + i + 16);
      std::fprintf(file, " %08lx\t", static_cast<unsigned long>(i + adj));
      std::fprintf(file, "%08lx %08lx %08lx %08lx %08lx\n", static_cast<unsigned long>(hint_addr),
                   static_cast<unsigned long>(time_stamp),
                   static_cast<unsigned long>(forward_chain),
                   static_cast<unsigned long>(dll_name), static_cast<unsigned long>(first_thunk));
      if (hint_addr == 0 && first_thunk == 0) break;
      const zel_vma name_off = (dll_name - adj) & 0xffffffffu;
      if (dll_name < adj || name_off >= datasize) break;
      std::fprintf(file, "\n\tDLL Name: %.*s\n", name_length(data, datasize, name_off),
                   data + name_off);
      if (hint_addr == 0) {
        std::fprintf(file, "\n");
        continue;
      }
      std::fprintf(file, "\tvma:  Hint/Ord Member-Name Bound-To\n");
      // Offsets are compared as 64-bit values, so that no sum wraps.
      const zel_vma idx = (hint_addr - adj) & 0xffffffffu;
      const zel_byte *ft_data = nullptr;
      zel_size_type ft_datasize = 0;
      zel_byte *ft_allocated = nullptr;
      if (first_thunk == hint_addr) {
        ft_data = data;
        ft_datasize = datasize;
      } else {
        asection *const ft_section = section_holding(azel, first_thunk + opt.ImageBase);
        if (ft_section == nullptr) {
          std::fprintf(file,
                       "\nThere is a first thunk, but the section containing it could not be found\n");
          continue;
        }
        if (ft_section == section) {
          const zel_vma ft_idx = first_thunk - adj;
          ft_data = ft_idx <= datasize ? data + ft_idx : data + datasize;
          ft_datasize = ft_idx <= datasize ? datasize - ft_idx : 0;
        } else {
          const zel_vma ft_idx = first_thunk - (ft_section->vma - opt.ImageBase);
          ft_datasize = ft_section->size - ft_idx;
          // The thunks are read beside the hint table's entries, never past
          // them: a section claiming gigabytes is not read whole.
          const zel_size_type hints = idx <= datasize ? datasize - idx : 0;
          if (ft_datasize > hints) ft_datasize = hints;
          ft_allocated = static_cast<zel_byte *>(std::malloc(ft_datasize == 0 ? 1 : ft_datasize));
          if (ft_allocated == nullptr) continue;
          if (!zel_get_section_contents(azel, ft_section, ft_allocated,
                                        static_cast<file_ptr>(ft_idx), ft_datasize)) {
            std::free(ft_allocated);
            continue;
          }
          ft_data = ft_allocated;
        }
      }
      if (idx > datasize || datasize - idx < W::thunk_size) {
        std::fprintf(file, "\n");
        std::free(ft_allocated);
        continue;
      }
      for (zel_size_type j = 0; idx + j + W::thunk_size <= datasize; j += W::thunk_size) {
        zel_vma member_high = 0;
        const zel_vma member = get32(azel, data + idx + j);
        if (W::plus) member_high = get32(azel, data + idx + j + 4);
        if (member == 0 && member_high == 0) break;
        const bool by_ordinal = W::plus ? (member_high & 0x80000000u) != 0
                                        : (member & 0x80000000u) != 0;
        if (by_ordinal) {
          if (W::plus)
            std::fprintf(file, "\t%lx%08lx\t %4lx%08lx  <none>",
                         static_cast<unsigned long>(member_high),
                         static_cast<unsigned long>(member),
                         static_cast<unsigned long>(member_high & 0x7fffffffu),
                         static_cast<unsigned long>(member));
          else
            std::fprintf(file, "\t%04lx\t %4lu  <none>", static_cast<unsigned long>(member),
                         static_cast<unsigned long>(member & 0x7fffffffu));
        } else {
          const zel_vma member_off = (member - adj) & 0xffffffffu;
          if (member < adj || member_off + 2 >= datasize) {
            std::fprintf(file, "\t<corrupt: 0x%04lx>", static_cast<unsigned long>(member));
          } else {
            const unsigned hint = static_cast<unsigned>(get16(azel, data + member_off));
            std::fprintf(file, "\t%04lx\t %4d  %.*s", static_cast<unsigned long>(member),
                         static_cast<int>(hint), name_length(data, datasize, member_off + 2),
                         data + member_off + 2);
          }
        }
        if (time_stamp != 0 && first_thunk != 0 && first_thunk != hint_addr &&
            zel_range_fits(j, 4, ft_datasize))
          std::fprintf(file, "\t%04lx", static_cast<unsigned long>(get32(azel, ft_data + j)));
        std::fprintf(file, "\n");
      }
      std::fprintf(file, "\n");
      std::free(ft_allocated);
    }
    std::free(data);
  }

  static void print_edata(zel *azel, FILE *file) {
    const directory_section where = find_directory_section(azel, 0, ".edata");
    const extra &opt = pe_data(azel)->pe_opthdr;
    if (where.section == nullptr) {
      if (where.by_address)
        std::fprintf(file,
                     "\nThere is an export table, but the section containing it could not be found\n");
      return;
    }
    asection *const section = where.section;
    zel_size_type datasize = section->size;
    zel_size_type dataoff = 0;
    if (where.by_address) {
      if ((section->flags & CONTENTS) == 0) {
        std::fprintf(file, "\nThere is an export table in %s, but that section has no contents\n",
                     section->name);
        return;
      }
      dataoff = where.addr - section->vma;
      datasize = static_cast<zel_vma>(opt.DataDirectory[0].Size) & 0xffffffffu;
      if (datasize > section->size - dataoff) {
        std::fprintf(file,
                     "\nThere is an export table in %s, but it does not fit into that section\n",
                     section->name);
        return;
      }
    }
    if (datasize < 40) {
      std::fprintf(file, "\nThere is an export table in %s, but it is too small (%d)\n",
                   section->name, static_cast<int>(datasize));
      return;
    }
    std::fprintf(file, "\nThere is an export table in %s at 0x%lx\n", section->name,
                 static_cast<unsigned long>(where.addr));
    std::vector<zel_byte> buffer(datasize);
    if (!zel_get_section_contents(azel, section, buffer.data(), static_cast<file_ptr>(dataoff),
                                  datasize))
      return;
    const zel_byte *const data = buffer.data();
    const zel_vma export_flags = get32(azel, data);
    const zel_vma time_stamp = get32(azel, data + 4);
    const int major = static_cast<short>(get16(azel, data + 8));
    const int minor = static_cast<short>(get16(azel, data + 10));
    const zel_vma name = get32(azel, data + 12);
    const zel_vma base = get32(azel, data + 16);
    const zel_vma num_functions = get32(azel, data + 20);
    const zel_vma num_names = get32(azel, data + 24);
    const zel_vma eat_addr = get32(azel, data + 28);
    const zel_vma npt_addr = get32(azel, data + 32);
    const zel_vma ot_addr = get32(azel, data + 36);
    const zel_vma adj = section->vma + dataoff - opt.ImageBase;

    std::fprintf(file, "\nThe Export Tables (interpreted %s section contents)\n\n", section->name);
    std::fprintf(file, "Export Flags \t\t\t%lx\n", static_cast<unsigned long>(export_flags));
    std::fprintf(file, "Time/Date stamp \t\t%lx\n", static_cast<unsigned long>(time_stamp));
    std::fprintf(file, "Major/Minor \t\t\t%d/%d\n", major, minor);
    std::fprintf(file, "Name \t\t\t\t");
    print_vma(azel, file, name);
    if (name >= adj && name - adj < datasize)
      std::fprintf(file, " %.*s\n", name_length(data, datasize, name - adj), data + (name - adj));
    else
      std::fprintf(file, "(outside .edata section)\n");
    std::fprintf(file, "Ordinal Base \t\t\t%ld\n", static_cast<long>(base));
    std::fprintf(file, "Number in:\n");
    std::fprintf(file, "\tExport Address Table \t\t%08lx\n", static_cast<unsigned long>(num_functions));
    std::fprintf(file, "\t[Name Pointer/Ordinal] Table\t%08lx\n",
                 static_cast<unsigned long>(num_names));
    std::fprintf(file, "Table Addresses\n");
    std::fprintf(file, "\tExport Address Table \t\t");
    print_vma(azel, file, eat_addr);
    std::fprintf(file, "\n\tName Pointer Table \t\t");
    print_vma(azel, file, npt_addr);
    std::fprintf(file, "\n\tOrdinal Table \t\t\t");
    print_vma(azel, file, ot_addr);
    std::fprintf(file, "\n");

    std::fprintf(file, "\nExport Address Table -- Ordinal Base %ld\n", static_cast<long>(base));
    const zel_signed_vma ea = static_cast<zel_signed_vma>(eat_addr - adj);
    if (ea < 0 || num_functions > datasize / 4 ||
        static_cast<zel_vma>(ea) + 4 * num_functions >= datasize) {
      std::fprintf(file, "\tInvalid Export Address Table rva (0x%lx) or entry count (0x%lx)\n",
                   static_cast<unsigned long>(eat_addr), static_cast<unsigned long>(num_functions));
    } else {
      for (zel_vma i = 0; i < num_functions; ++i) {
        const zel_vma eat_member = get32(azel, data + ea + i * 4);
        if (eat_member == 0) continue;
        if (eat_member - adj <= datasize && eat_member >= adj)
          std::fprintf(file, "\t[%4ld] +base[%4ld] %04lx %s -- %.*s\n", static_cast<long>(i),
                       static_cast<long>(i + base), static_cast<unsigned long>(eat_member),
                       "Forwarder RVA", name_length(data, datasize, eat_member - adj),
                       data + std::min<zel_size_type>(eat_member - adj, datasize));
        else
          std::fprintf(file, "\t[%4ld] +base[%4ld] %04lx %s\n", static_cast<long>(i),
                       static_cast<long>(i + base), static_cast<unsigned long>(eat_member),
                       "Export RVA");
      }
    }

    std::fprintf(file, "\n[Ordinal/Name Pointer] Table\n");
    const zel_signed_vma np = static_cast<zel_signed_vma>(npt_addr - adj);
    const zel_signed_vma ot = static_cast<zel_signed_vma>(ot_addr - adj);
    if (np < 0 || num_names > datasize / 4 || static_cast<zel_vma>(np) + 4 * num_names >= datasize) {
      std::fprintf(file, "\tInvalid Name Pointer Table rva (0x%lx) or entry count (0x%lx)\n",
                   static_cast<unsigned long>(npt_addr), static_cast<unsigned long>(num_names));
    } else if (ot < 0 || num_names > datasize / 2 ||
               static_cast<zel_vma>(ot) + 2 * num_names >= datasize) {
      std::fprintf(file, "\tInvalid Ordinal Table rva (0x%lx) or entry count (0x%lx)\n",
                   static_cast<unsigned long>(ot_addr), static_cast<unsigned long>(num_names));
    } else {
      for (zel_vma i = 0; i < num_names; ++i) {
        const zel_vma ord = get16(azel, data + ot + i * 2);
        const zel_vma name_ptr = get32(azel, data + np + i * 4);
        if (name_ptr >= adj && name_ptr - adj < datasize)
          std::fprintf(file, "\t[%4ld] %.*s\n", static_cast<long>(ord),
                       name_length(data, datasize, name_ptr - adj), data + (name_ptr - adj));
        else
          std::fprintf(file, "\t[%4ld] <corrupt offset: %lx>\n", static_cast<long>(ord),
                       static_cast<unsigned long>(name_ptr));
      }
    }
  }

  // The start of a function table's display: the section, its size from
  // the PE data, the size warning and the column heads; null when there is
  // no table to print.
  static asection *begin_pdata(zel *azel, FILE *file, unsigned onaline, const char *columns,
                               zel_size_type *datasize) {
    asection *const section = zel_get_section_by_name(azel, ".pdata");
    if (section == nullptr || coff_section_data(section) == nullptr ||
        pei_section_data(section) == nullptr)
      return nullptr;
    *datasize = pei_section_data(section)->virt_size;
    if (*datasize % onaline != 0)
      std::fprintf(file, "Warning, .pdata section size (%ld) is not a multiple of %d\n",
                   static_cast<long>(*datasize), onaline);
    std::fprintf(file, "\nThe Function Table (interpreted .pdata section contents)\n");
    std::fputs(columns, file);
    return section->size == 0 ? nullptr : section;
  }

  static void print_pdata_generic(zel *azel, FILE *file) {
    constexpr unsigned onaline = 20;
    zel_size_type datasize;
    asection *const section =
        begin_pdata(azel, file, onaline,
                    " vma:\t\tBegin    End      EH       EH       PrologEnd  Exception\n"
                    "     \t\tAddress  Address  Handler  Data     Address    Mask\n",
                    &datasize);
    if (section == nullptr) return;
    const zel_size_type stop = section->size;
    if (stop < datasize) {
      std::fprintf(file, "Virtual size of .pdata section (%ld) larger than real size (%ld)\n",
                   static_cast<long>(datasize), static_cast<long>(stop));
      return;
    }
    zel_byte *const data = read_section(azel, section);
    if (data == nullptr) return;
    for (zel_size_type i = 0; i + onaline <= datasize; i += onaline) {
      const zel_vma begin = get32(azel, data + i);
      const zel_vma end = get32(azel, data + i + 4);
      const zel_vma eh_handler = get32(azel, data + i + 8);
      const zel_vma eh_data = get32(azel, data + i + 12);
      const zel_vma prolog_end = get32(azel, data + i + 16);
      if (begin == 0 && end == 0 && eh_handler == 0 && eh_data == 0 && prolog_end == 0) break;
      std::fprintf(file, " ");
      print_vma(azel, file, i + section->vma);
      std::fprintf(file, "\t");
      print_vma(azel, file, begin);
      std::fprintf(file, " ");
      print_vma(azel, file, end);
      std::fprintf(file, " ");
      print_vma(azel, file, eh_handler & ~zel_vma{3});
      std::fprintf(file, " ");
      print_vma(azel, file, eh_data);
      std::fprintf(file, " ");
      print_vma(azel, file, prolog_end & ~zel_vma{3});
      std::fprintf(file, "   %x", static_cast<unsigned>(((eh_handler & 1) << 2) | (prolog_end & 3)));
      std::fprintf(file, "\n");
    }
    std::free(data);
  }

  // The function table of images whose .pdata rows are 8 bytes: the start
  // address and one word packing the prolog and function lengths and two
  // flags; the handler and its data lie in the 8 bytes before the function.
  static void print_ce_compressed_pdata(zel *azel, FILE *file) {
    constexpr unsigned onaline = 8;
    zel_size_type datasize;
    asection *const section =
        begin_pdata(azel, file, onaline,
                    " vma:\t\tBegin    Prolog   Function Flags    Exception EH\n"
                    "     \t\tAddress  Length   Length   32b exc  Handler   Data\n",
                    &datasize);
    if (section == nullptr) return;
    const zel_size_type stop = section->size;
    zel_byte *const data = read_section(azel, section);
    if (data == nullptr) return;
    asection *const text = zel_get_section_by_name(azel, ".text");
    const bool text_known = text != nullptr && coff_section_data(text) != nullptr &&
                            pei_section_data(text) != nullptr;
    asymbol **symbols = nullptr;
    long symcount = -1;  // not read yet
    for (zel_size_type i = 0; i + onaline <= datasize && i + onaline <= stop; i += onaline) {
      const zel_vma begin = get32(azel, data + i);
      const zel_vma other = get32(azel, data + i + 4);
      if (begin == 0 && other == 0) break;
      std::fprintf(file, " ");
      print_vma(azel, file, i + section->vma);
      std::fprintf(file, "\t");
      print_vma(azel, file, begin);
      std::fprintf(file, " ");
      print_vma(azel, file, other & 0xff);
      std::fprintf(file, " ");
      print_vma(azel, file, (other >> 8) & 0x3fffff);
      std::fprintf(file, " ");
      std::fprintf(file, "%2d  %2d   ", static_cast<int>((other >> 30) & 1),
                   static_cast<int>((other >> 31) & 1));
      zel_byte tdata[8];
      // The 8 bytes must lie inside .text: a begin address before it, or
      // near its end, is damaged data and shows no handler.
      if (text_known && begin >= text->vma + 8 && begin - text->vma <= text->size &&
          zel_get_section_contents(azel, text, tdata,
                                   static_cast<file_ptr>(begin - text->vma - 8), 8)) {
        const zel_vma handler = get32(azel, tdata);
        const zel_vma handler_data = get32(azel, tdata + 4);
        std::fprintf(file, "%08x  ", static_cast<unsigned>(handler));
        std::fprintf(file, "%08x", static_cast<unsigned>(handler_data));
        if (handler != 0) {
          if (symcount < 0) {
            symcount = 0;
            const long upper = zel_get_symtab_upper_bound(azel);
            if (upper > 0) {
              symbols = static_cast<asymbol **>(std::malloc(static_cast<size_t>(upper)));
              if (symbols != nullptr) {
                symcount = zel_canonicalize_symtab(azel, symbols);
                if (symcount < 0) symcount = 0;
              }
            }
          }
          for (long s = 0; s < symcount; ++s) {
            const asymbol *sym = symbols[s];
            if (sym->section != nullptr && sym->value + sym->section->vma == handler) {
              std::fprintf(file, " (%s) ", sym->name);
              break;
            }
          }
        }
      }
      std::fprintf(file, "\n");
    }
    std::free(symbols);
    std::free(data);
  }

  static constexpr const char *reloc_type_names[] = {
      "ABSOLUTE", "HIGH",      "LOW",   "HIGHLOW",   "HIGHADJ",  "MIPS_JMPADDR", "SECTION",
      "REL32",    "RESERVED1", "MIPS_JMPADDR16", "DIR64", "HIGH3ADJ", "UNKNOWN"};

  static void print_reloc(zel *azel, FILE *file) {
    asection *const section = zel_get_section_by_name(azel, ".reloc");
    if (section == nullptr || section->size == 0 || (section->flags & CONTENTS) == 0) return;
    std::fprintf(file, "\n\nPE File Base Relocations (interpreted .reloc section contents)\n");
    zel_byte *const data = read_section(azel, section);
    if (data == nullptr) return;
    const zel_byte *p = data;
    const zel_byte *const end = data + section->size;
    while (end - p >= 8) {
      const zel_vma virtual_address = get32(azel, p);
      const zel_vma size = get32(azel, p + 4);
      if (size == 0) break;
      std::fprintf(file, "\nVirtual Address: %08lx Chunk size %ld (0x%lx) Number of fixups %ld\n",
                   static_cast<unsigned long>(virtual_address), static_cast<long>(size),
                   static_cast<unsigned long>(size),
                   size >= 8 ? static_cast<long>((size - 8) / 2) : 0L);
      // A block smaller than its own header ends the walk, so that the walk
      // always moves forward.
      if (size < 8) break;
      const zel_byte *const chunk_end =
          size > static_cast<zel_vma>(end - p) ? end : p + size;
      int j = 0;
      for (p += 8; chunk_end - p >= 2; p += 2) {
        const unsigned e = static_cast<unsigned>(get16(azel, p));
        const unsigned t = (e & 0xf000) >> 12;
        const unsigned off = e & 0x0fff;
        const unsigned type_index = std::min<unsigned>(t, std::size(reloc_type_names) - 1);
        std::fprintf(file, "\treloc %4d offset %4x [%4lx] %s", j, off,
                     static_cast<unsigned long>(off + virtual_address),
                     reloc_type_names[type_index]);
        if (t == 4 && chunk_end - p >= 4) {
          std::fprintf(file, " (%4x)", static_cast<unsigned>(get16(azel, p + 2)));
          p += 2;
          ++j;
        }
        std::fprintf(file, "\n");
        ++j;
      }
      p = chunk_end;
    }
    std::free(data);
  }

  // ---- Resources -----------------------------------------------------------

  struct rsrc_regions {
    const zel_byte *section_start;
    const zel_byte *section_end;
    const zel_byte *strings_start;
    const zel_byte *resource_start;
    // Subdirectories already walked: a tree that points back into itself
    // is corrupt.
    std::vector<const zel_byte *> *visited;
  };


  static const zel_byte *rsrc_print_directory(zel *azel, unsigned indent, const zel_byte *data,
                                              rsrc_regions *regions, zel_vma rva_bias,
                                              FILE *file) {
    const zel_byte *const marker = regions->section_end + 1;
    if (regions->section_end - data <= 16) return marker;
    std::fprintf(file, "%03x %*.s ", static_cast<unsigned>(data - regions->section_start),
                 static_cast<int>(indent), " ");
    switch (indent) {
      case 0: std::fprintf(file, "Type"); break;
      case 2: std::fprintf(file, "Name"); break;
      case 4: std::fprintf(file, "Language"); break;
      default:
        std::fprintf(file, "<unknown directory type: %d>\n", static_cast<int>(indent));
        return marker;
    }
    const unsigned num_names = static_cast<unsigned>(get16(azel, data + 12));
    const unsigned num_ids = static_cast<unsigned>(get16(azel, data + 14));
    std::fprintf(file, " Table: Char: %d, Time: %08lx, Ver: %d/%d, Num Names: %d, IDs: %d\n",
                 static_cast<int>(get32(azel, data)), static_cast<unsigned long>(get32(azel, data + 4)),
                 static_cast<int>(get16(azel, data + 8)), static_cast<int>(get16(azel, data + 10)),
                 static_cast<int>(num_names), static_cast<int>(num_ids));
    const zel_byte *highest = data;
    const zel_byte *entry = data + 16;
    for (unsigned i = 0; i < num_names + num_ids; ++i, entry += 8) {
      if (regions->section_end - entry < 8) return marker;
      const zel_byte *const result =
          rsrc_print_entry(azel, indent + 1, i < num_names, entry, regions, rva_bias, file);
      highest = std::max(highest, result);
      if (result >= regions->section_end) return result;
    }
    return std::max(highest, entry);
  }

  static const zel_byte *rsrc_print_entry(zel *azel, unsigned indent, bool is_name,
                                          const zel_byte *data, rsrc_regions *regions,
                                          zel_vma rva_bias, FILE *file) {
    const zel_byte *const marker = regions->section_end + 1;
    const zel_byte *const start = regions->section_start;
    const zel_size_type section_size = static_cast<zel_size_type>(regions->section_end - start);
    std::fprintf(file, "%03x %*.s Entry: ", static_cast<unsigned>(data - start),
                 static_cast<int>(indent), " ");
    const zel_vma first = get32(azel, data);
    if (is_name) {
      const zel_vma off = (first & 0x80000000u) != 0 ? (first & 0x7fffffffu) : first - rva_bias;
      if (off == 0 || off >= section_size || section_size - off <= 2) {
        std::fprintf(file, "<corrupt string offset: %#lx>\n", static_cast<unsigned long>(first));
        return marker;
      }
      const zel_byte *const name = start + off;
      if (regions->strings_start == nullptr) regions->strings_start = name;
      const unsigned len = static_cast<unsigned>(get16(azel, name));
      std::fprintf(file, "name: [val: %08lx len %d]: ", static_cast<unsigned long>(first),
                   static_cast<int>(len));
      if (section_size - off - 2 <= 2 * zel_size_type{len}) {
        std::fprintf(file, "<corrupt string length: %#x>\n", len);
        return marker;
      }
      for (unsigned i = 0; i < len; ++i) {
        const char c = static_cast<char>(name[2 + 2 * i]);
        if (c > 0 && c < 32)
          std::fprintf(file, "^%c", c + 64);
        else
          std::fprintf(file, "%.1s", &c);
      }
    } else {
      std::fprintf(file, "ID: %#08lx", static_cast<unsigned long>(first));
    }
    const zel_vma value = get32(azel, data + 4);
    std::fprintf(file, ", Value: %#08lx\n", static_cast<unsigned long>(value));
    if ((value & 0x80000000u) != 0) {
      const zel_vma off = value & 0x7fffffffu;
      if (off == 0 || off > section_size) return marker;
      const zel_byte *const sub = start + off;
      std::vector<const zel_byte *> &visited = *regions->visited;
      if (std::find(visited.begin(), visited.end(), sub) != visited.end()) return marker;
      visited.push_back(sub);
      return rsrc_print_directory(azel, indent + 1, sub, regions, rva_bias, file);
    }
    if (value >= section_size || section_size - value <= 16) return marker;
    const zel_byte *const leaf = start + value;
    const zel_vma addr = get32(azel, leaf);
    const zel_vma size = get32(azel, leaf + 4);
    std::fprintf(file, "%03x %*.s  Leaf: Addr: %#08lx, Size: %#08lx, Codepage: %d\n",
                 static_cast<unsigned>(value), static_cast<int>(indent), " ",
                 static_cast<unsigned long>(addr), static_cast<unsigned long>(size),
                 static_cast<int>(get32(azel, leaf + 8)));
    if (get32(azel, leaf + 12) != 0) return marker;
    const zel_vma data_off = addr - rva_bias;
    if (addr < rva_bias || data_off > section_size || size > section_size - data_off) return marker;
    if (regions->resource_start == nullptr) regions->resource_start = start + data_off;
    return start + data_off + size;
  }

  static void print_rsrc(zel *azel, FILE *file) {
    asection *const section = zel_get_section_by_name(azel, ".rsrc");
    if (section == nullptr || (section->flags & CONTENTS) == 0 || section->size == 0) return;
    zel_byte *const data = read_section(azel, section);
    if (data == nullptr) return;
    std::vector<const zel_byte *> visited;
    rsrc_regions regions{data, data + section->size, nullptr, nullptr, &visited};
    zel_vma rva_bias = section->vma - pe_data(azel)->pe_opthdr.ImageBase;
    std::fflush(file);
    std::fprintf(file, "\nThe .rsrc Resource Directory section:\n");
    const zel_byte *p = data;
    const zel_size_type align = zel_size_type{1} << std::min(section->alignment_power, 31u);
    while (p < regions.section_end) {
      const zel_byte *const tree_start = p;
      const zel_byte *const result = rsrc_print_directory(azel, 0, p, &regions, rva_bias, file);
      if (result == regions.section_end + 1) {
        std::fprintf(file, "Corrupt .rsrc section detected!\n");
        break;
      }
      const zel_size_type offset = static_cast<zel_size_type>(result - data);
      const zel_size_type rounded = (offset + align - 1) & ~(align - 1);
      rva_bias += rounded - static_cast<zel_size_type>(tree_start - data);
      if (rounded >= section->size) break;
      p = data + rounded;
      if (regions.section_end - p == 4) break;
      ++p;
      while (p < regions.section_end && *p == 0) ++p;
      if (p < regions.section_end) {
        std::fprintf(file,
                     "\nWARNING: Extra data in .rsrc section - it will be ignored by Windows:\n");
      }
    }
    if (regions.strings_start != nullptr)
      std::fprintf(file, " String table starts at offset: %#03x\n",
                   static_cast<int>(regions.strings_start - data));
    if (regions.resource_start != nullptr)
      std::fprintf(file, " Resources start at offset: %#03x\n",
                   static_cast<int>(regions.resource_start - data));
    std::free(data);
  }

  // ---- The whole printer -----------------------------------------------------

  static bool print_private_zel_data_common(zel *azel, void *vfile) {
    FILE *const file = static_cast<FILE *>(vfile);
    pe_tdata *const pe = pe_data(azel);
    const extra &i = pe->pe_opthdr;
    std::fprintf(file, "\nCharacteristics 0x%x\n", pe->real_flags);
    static constexpr struct {
      unsigned bit;
      const char *name;
    } characteristics[] = {{0x1, "relocations stripped"},
                           {0x2, "executable"},
                           {0x4, "line numbers stripped"},
                           {0x8, "symbols stripped"},
                           {0x20, "large address aware"},
                           {0x80, "little endian"},
                           {0x100, "32 bit words"},
                           {0x200, "debugging information removed"},
                           {0x1000, "system file"},
                           {0x2000, "DLL"},
                           {0x8000, "big endian"}};
    for (const auto &c : characteristics)
      if ((pe->real_flags & c.bit) != 0) std::fprintf(file, "\t%s\n", c.name);
    const std::time_t t = static_cast<std::time_t>(static_cast<uint32_t>(pe->coff.timestamp));
    const char *const text = std::ctime(&t);
    std::fprintf(file, "\nTime/Date\t\t%s", text != nullptr ? text : "\n");
    const char *name = nullptr;
    switch (static_cast<unsigned short>(i.Magic)) {
      case 0x10b: name = "PE32"; break;
      case 0x20b: name = "PE32+"; break;
      case 0x107: name = "ROM"; break;
      default: break;
    }
    std::fprintf(file, "Magic\t\t\t%04x", static_cast<unsigned short>(i.Magic));
    if (name != nullptr) std::fprintf(file, "\t(%s)", name);
    std::fprintf(file, "\nMajorLinkerVersion\t%d\n", i.MajorLinkerVersion);
    std::fprintf(file, "MinorLinkerVersion\t%d\n", i.MinorLinkerVersion);
    std::fprintf(file, "SizeOfCode\t\t%08lx\n", static_cast<unsigned long>(i.SizeOfCode));
    std::fprintf(file, "SizeOfInitializedData\t%08lx\n",
                 static_cast<unsigned long>(i.SizeOfInitializedData));
    std::fprintf(file, "SizeOfUninitializedData\t%08lx\n",
                 static_cast<unsigned long>(i.SizeOfUninitializedData));
    std::fprintf(file, "AddressOfEntryPoint\t");
    print_vma(azel, file, i.AddressOfEntryPoint);
    std::fprintf(file, "\nBaseOfCode\t\t");
    print_vma(azel, file, i.BaseOfCode);
    if (!W::plus) {
      std::fprintf(file, "\nBaseOfData\t\t");
      print_vma(azel, file, i.BaseOfData);
    }
    std::fprintf(file, "\nImageBase\t\t");
    print_vma(azel, file, i.ImageBase);
    std::fprintf(file, "\nSectionAlignment\t");
    print_vma(azel, file, i.SectionAlignment);
    std::fprintf(file, "\nFileAlignment\t\t");
    print_vma(azel, file, i.FileAlignment);
    std::fprintf(file, "\nMajorOSystemVersion\t%d\n", i.MajorOperatingSystemVersion);
    std::fprintf(file, "MinorOSystemVersion\t%d\n", i.MinorOperatingSystemVersion);
    std::fprintf(file, "MajorImageVersion\t%d\n", i.MajorImageVersion);
    std::fprintf(file, "MinorImageVersion\t%d\n", i.MinorImageVersion);
    std::fprintf(file, "MajorSubsystemVersion\t%d\n", i.MajorSubsystemVersion);
    std::fprintf(file, "MinorSubsystemVersion\t%d\n", i.MinorSubsystemVersion);
    std::fprintf(file, "Win32Version\t\t%08lx\n", static_cast<unsigned long>(i.Reserved1));
    std::fprintf(file, "SizeOfImage\t\t%08lx\n", static_cast<unsigned long>(i.SizeOfImage));
    std::fprintf(file, "SizeOfHeaders\t\t%08lx\n", static_cast<unsigned long>(i.SizeOfHeaders));
    std::fprintf(file, "CheckSum\t\t%08lx\n", static_cast<unsigned long>(i.CheckSum));
    const char *subsystem_name = nullptr;
    switch (i.Subsystem) {
      case 0: subsystem_name = "unspecified"; break;
      case 1: subsystem_name = "NT native"; break;
      case 2: subsystem_name = "Windows GUI"; break;
      case 3: subsystem_name = "Windows CUI"; break;
      case 7: subsystem_name = "POSIX CUI"; break;
      case 9: subsystem_name = "Wince CUI"; break;
      case 10: subsystem_name = "EFI application"; break;
      case 11: subsystem_name = "EFI boot service driver"; break;
      case 12: subsystem_name = "EFI runtime driver"; break;
      case 13: subsystem_name = "SAL runtime driver"; break;
      case 14: subsystem_name = "XBOX"; break;
      default: break;
    }
    std::fprintf(file, "Subsystem\t\t%08x", static_cast<unsigned>(static_cast<int>(i.Subsystem)));
    if (subsystem_name != nullptr) std::fprintf(file, "\t(%s)", subsystem_name);
    std::fprintf(file, "\nDllCharacteristics\t%08x\n", i.DllCharacteristics);
    std::fprintf(file, "SizeOfStackReserve\t");
    print_vma(azel, file, i.SizeOfStackReserve);
    std::fprintf(file, "\nSizeOfStackCommit\t");
    print_vma(azel, file, i.SizeOfStackCommit);
    std::fprintf(file, "\nSizeOfHeapReserve\t");
    print_vma(azel, file, i.SizeOfHeapReserve);
    std::fprintf(file, "\nSizeOfHeapCommit\t");
    print_vma(azel, file, i.SizeOfHeapCommit);
    std::fprintf(file, "\nLoaderFlags\t\t%08lx\n", static_cast<unsigned long>(i.LoaderFlags));
    std::fprintf(file, "NumberOfRvaAndSizes\t%08lx\n",
                 static_cast<unsigned long>(i.NumberOfRvaAndSizes));
    static constexpr const char *dir_names[IMAGE_NUMBEROF_DIRECTORY_ENTRIES] = {
        "Export Directory [.edata (or where ever we found it)]",
        "Import Directory [parts of .idata]",
        "Resource Directory [.rsrc]",
        "Exception Directory [.pdata]",
        "Security Directory",
        "Base Relocation Directory [.reloc]",
        "Debug Directory",
        "Description Directory",
        "Special Directory",
        "Thread Storage Directory [.tls]",
        "Load Configuration Directory",
        "Bound Import Directory",
        "Import Address Table Directory",
        "Delay Import Directory",
        "CLR Runtime Header",
        "Reserved"};
    std::fprintf(file, "\nThe Data Directory\n");
    for (int j = 0; j < IMAGE_NUMBEROF_DIRECTORY_ENTRIES; ++j) {
      std::fprintf(file, "Entry %1x ", j);
      print_vma(azel, file, i.DataDirectory[j].VirtualAddress);
      std::fprintf(file, " %08lx ", static_cast<unsigned long>(i.DataDirectory[j].Size));
      std::fprintf(file, "%s\n", dir_names[j]);
    }
    print_idata(azel, file);
    print_edata(azel, file);
    if (coff_backend_info(azel)->_zel_coff_print_pdata != nullptr)
      coff_backend_info(azel)->_zel_coff_print_pdata(azel, file);
    else
      print_pdata_generic(azel, file);
    print_reloc(azel, file);
    print_debugdata(azel, file);
    if (pe_data(azel) != nullptr) print_rsrc(azel, file);
    return true;
  }

  // ---- Copying ------------------------------------------------------------------

  static bool copy_private_zel_data_common(zel *izel, zel *ozel) {
    if (izel->xvec->flavour != zel_target_coff_flavour ||
        ozel->xvec->flavour != zel_target_coff_flavour)
      return true;
    pe_tdata *const ipe = pe_data(izel);
    pe_tdata *const ope = pe_data(ozel);
    ope->dll = ipe->dll;
    if (izel->xvec != ozel->xvec) ope->pe_opthdr.Subsystem = 0;
    // The writer marks the relocation section only when it writes the file;
    // until then the section itself says whether the output has one.
    if (!ope->has_reloc_section && zel_get_section_by_name(ozel, ".reloc") == nullptr) {
      ope->pe_opthdr.DataDirectory[5].VirtualAddress = 0;
      ope->pe_opthdr.DataDirectory[5].Size = 0;
    }
    if (!ipe->has_reloc_section && (ipe->real_flags & 0x1) == 0) ope->dont_rovaz_reloc = 1;
    clear_directories_of_removed_sections(izel, ozel);

    extra &opt = ope->pe_opthdr;
    const zel_vma size = static_cast<zel_vma>(opt.DataDirectory[PE_DEBUG_DATA].Size) & 0xffffffffu;
    if (size == 0) return true;
    const zel_vma addr = opt.DataDirectory[PE_DEBUG_DATA].VirtualAddress + opt.ImageBase;
    asection *const section = section_holding(ozel, addr);
    if (section == nullptr) return true;
    zel_byte *data = nullptr;
    if (!zel_malloc_and_get_section(ozel, section, &data)) {
      _zel_error_handler("%B: Failed to read debug data section", ozel);
      std::free(data);
      return false;
    }
    const zel_vma dataoff = addr - section->vma;
    if (size > section->size - dataoff) {
      _zel_error_handler("%B: Data Directory size (%lx) exceeds space left in section (%lx)", ozel,
                         static_cast<unsigned long>(size),
                         static_cast<unsigned long>(section->size - dataoff));
      std::free(data);
      return false;
    }
    for (zel_vma i = 0; i < size / PE_DEBUGDIR_SIZE; ++i) {
      zel_byte *const ext = data + dataoff + i * PE_DEBUGDIR_SIZE;
      internal_IMAGE_DEBUG_DIRECTORY idd{};
      swap_debugdir_in(ozel, ext, &idd);
      if (idd.AddressOfRawData == 0) continue;
      asection *const ddsection = section_holding(ozel, idd.AddressOfRawData + opt.ImageBase);
      if (ddsection == nullptr) continue;
      idd.PointerToRawData = idd.AddressOfRawData + opt.ImageBase - ddsection->vma +
                             static_cast<zel_vma>(ddsection->filepos);
      swap_debugdir_out(ozel, &idd, ext);
    }
    const bool ok = zel_set_section_contents(ozel, section, data, 0, section->size);
    std::free(data);
    if (!ok) {
      _zel_error_handler("Failed to update file offsets in debug directory");
      return false;
    }
    return true;
  }

  // A directory whose section the copy removed would point at nothing: it
  // is cleared, as the relocation directory is without its section.  The
  // certificate directory gives a file offset, not an address; directories
  // in the headers or outside every input section are left as they are.
  static void clear_directories_of_removed_sections(zel *izel, zel *ozel) {
    constexpr int certificate_directory = 4;
    const extra &iopt = pe_data(izel)->pe_opthdr;
    extra &oopt = pe_data(ozel)->pe_opthdr;
    for (int k = 0; k < IMAGE_NUMBEROF_DIRECTORY_ENTRIES; ++k) {
      IMAGE_DATA_DIRECTORY &dir = oopt.DataDirectory[k];
      if (k == certificate_directory || (dir.VirtualAddress == 0 && dir.Size == 0)) continue;
      const asection *const isec = section_holding(izel, iopt.ImageBase + dir.VirtualAddress);
      if (isec != nullptr && isec->output_section == nullptr) {
        dir.VirtualAddress = 0;
        dir.Size = 0;
      }
    }
  }

  static bool copy_private_section_data(zel *izel, asection *isec, zel *ozel, asection *osec) {
    if (izel->xvec->flavour != zel_target_coff_flavour ||
        ozel->xvec->flavour != zel_target_coff_flavour)
      return true;
    if (coff_section_data(isec) == nullptr || pei_section_data(isec) == nullptr) return true;
    if (!ensure_section_data(ozel, osec)) return false;
    pei_section_data(osec)->virt_size = pei_section_data(isec)->virt_size;
    pei_section_data(osec)->pe_flags = pei_section_data(isec)->pe_flags;
    // An associative COMDAT stays one; its symbol's auxiliary entry names
    // the section it follows by that section's number in the copy.
    coff_section_data(osec)->associated = coff_section_data(isec)->associated;
    return true;
  }

  // Zero-filled COFF and PE data for a section that lacks them.
  static bool ensure_section_data(zel *azel, asection *section) {
    if (coff_section_data(section) == nullptr) {
      section->used_by_zel = zel_zalloc(azel, sizeof(coff_section_tdata));
      if (section->used_by_zel == nullptr) return false;
    }
    if (pei_section_data(section) == nullptr) {
      coff_section_data(section)->tdata =
          static_cast<pei_section_tdata *>(zel_zalloc(azel, sizeof(pei_section_tdata)));
      if (coff_section_data(section)->tdata == nullptr) return false;
    }
    return true;
  }

  static void get_symbol_info(zel *azel, asymbol *symbol, symbol_info *ret) {
    coff_get_symbol_info(azel, symbol, ret);
  }
};

// The routines of the two builds under their own names.
void _zel_pei_swap_sym_in(zel *a, const void *e, void *i);
unsigned _zel_pei_swap_sym_out(zel *a, void *i, void *e);
void _zel_pei_swap_aux_in(zel *a, const void *e, int t, int c, int x, int n, void *i);
unsigned _zel_pei_swap_aux_out(zel *a, void *i, int t, int c, int x, int n, void *e);
void _zel_pei_swap_lineno_in(zel *a, const void *e, void *i);
unsigned _zel_pei_swap_lineno_out(zel *a, void *i, void *e);
void _zel_pei_swap_aouthdr_in(zel *a, const void *e, void *i);
unsigned _zel_pei_swap_aouthdr_out(zel *a, void *i, void *e);
unsigned _zel_pei_only_swap_filehdr_out(zel *a, void *i, void *e);
unsigned _zel_pei_swap_scnhdr_out(zel *a, void *i, void *e);
CODEVIEW_INFO * _zel_pei_slurp_codeview_record(zel *a, file_ptr w, unsigned long l, CODEVIEW_INFO *c);
unsigned _zel_pei_write_codeview_record(zel *a, file_ptr w, const CODEVIEW_INFO *c);
unsigned _zel_pe_only_swap_filehdr_out(zel *a, void *i, void *e);
bool _zel_pe_print_private_zel_data_common(zel *a, void *f);
void _zel_pe_print_ce_compressed_pdata(zel *a, void *f);
bool _zel_pe_zel_copy_private_zel_data_common(zel *i, zel *o);
bool _zel_pe_zel_copy_private_section_data(zel *i, asection *is, zel *o, asection *os);
void _zel_pe_get_symbol_info(zel *a, asymbol *s, symbol_info *r);
void _zel_pex64i_swap_sym_in(zel *a, const void *e, void *i);
unsigned _zel_pex64i_swap_sym_out(zel *a, void *i, void *e);
void _zel_pex64i_swap_aux_in(zel *a, const void *e, int t, int c, int x, int n, void *i);
unsigned _zel_pex64i_swap_aux_out(zel *a, void *i, int t, int c, int x, int n, void *e);
void _zel_pex64i_swap_lineno_in(zel *a, const void *e, void *i);
unsigned _zel_pex64i_swap_lineno_out(zel *a, void *i, void *e);
void _zel_pex64i_swap_aouthdr_in(zel *a, const void *e, void *i);
unsigned _zel_pex64i_swap_aouthdr_out(zel *a, void *i, void *e);
unsigned _zel_pex64i_only_swap_filehdr_out(zel *a, void *i, void *e);
unsigned _zel_pex64i_swap_scnhdr_out(zel *a, void *i, void *e);
CODEVIEW_INFO * _zel_pex64i_slurp_codeview_record(zel *a, file_ptr w, unsigned long l, CODEVIEW_INFO *c);
unsigned _zel_pex64i_write_codeview_record(zel *a, file_ptr w, const CODEVIEW_INFO *c);
unsigned _zel_pex64_only_swap_filehdr_out(zel *a, void *i, void *e);
bool _zel_pex64_print_private_zel_data_common(zel *a, void *f);
void _zel_pex64_print_ce_compressed_pdata(zel *a, void *f);
bool _zel_pex64_zel_copy_private_zel_data_common(zel *i, zel *o);
bool _zel_pex64_zel_copy_private_section_data(zel *i, asection *is, zel *o, asection *os);
void _zel_pex64_get_symbol_info(zel *a, asymbol *s, symbol_info *r);

#endif
