// Copying one open object into an open output: sections chosen, renamed and
// moved, symbols filtered and renamed, relocations and contents copied, gaps
// filled, sections added, updated and dumped, and a debug link added.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "coff-zel.h"
#include "elf-zel.h"
#include "elf/common.h"
#include "debug.h"
#include "output-rule.h"
#include "morx.h"
#include "quill/alloc.h"
#include "quill/inputs.h"
#include "smallprog.h"
#include "zel-arch.h"
#include "zel-compress.h"
#include "zel-debuglink.h"

namespace {

// Finished section dumps, by file: a later dump into the same file
// replaces an earlier one of the run (each member of an archive dumps).
std::vector<std::unique_ptr<output_file>> pending_dumps;

}  // namespace

int commit_section_dumps(bool streams) {
  int status = 0;
  for (std::unique_ptr<output_file> &dump : pending_dumps) {
    if (status != 0) break;
    if (output_is_stream(dump.get()) != streams || !output_is_pending(dump.get())) continue;
    // A file replaced keeps its mode and owner, as the copy's output does.
    const int err =
        output_commit(dump.get(), dump->replaces ? output_mode_kept : output_fresh_mode(false));
    if (err != 0) {
      non_fatal("error writing section contents to %s (error: %s)", dump->name, xstrerror(err));
      status = 1;
    }
  }
  if (status != 0 || !streams) abandon_section_dumps();
  return status;
}

void abandon_section_dumps() {
  for (std::unique_ptr<output_file> &dump : pending_dumps) output_abandon(dump.get());
  pending_dumps.clear();
}

namespace {

// The input's symbol table and the one given to the output (the same array
// unless symbols are filtered); replaced at the start of the next object.
asymbol **isympp = nullptr;
asymbol **osympp = nullptr;

constexpr char debuglink_section_name[] = ".gnu_debuglink";
constexpr char dwo_suffix[] = ".dwo";
constexpr std::size_t fill_chunk = 8192;
constexpr zel_vma coff_debuglink_alignment = 4096;

bool is_elf_file(const zel *azel) { return azel->xvec->flavour == zel_target_elf_flavour; }
bool is_coff_file(const zel *azel) { return azel->xvec->flavour == zel_target_coff_flavour; }

// The Tektronix format holds the contents of loaded sections and symbols of
// the kinds it has records for; as the other hex formats do, a conversion
// to it leaves the rest out (the library itself refuses them).
bool output_is_tekhex = false;
bool output_is_coff = false;

bool tekhex_cannot_hold(const asymbol *sym) {
  const int symclass = zel_decode_symclass(sym);
  return symclass == 'C' || symclass == 'I' || zel_is_undefined_symclass(symclass);
}

bool ends_with_dwo(const char *name) {
  const std::size_t len = std::strlen(name);
  constexpr std::size_t suffix = sizeof dwo_suffix - 1;
  return len >= suffix && std::strcmp(name + len - suffix, dwo_suffix) == 0;
}

const section_add *find_update_section(const char *name) {
  for (const section_add *p = update_sections; p != nullptr; p = p->next)
    if (std::strcmp(p->name, name) == 0) return p;
  return nullptr;
}

// The bytes an interleaved copy keeps of a section of `size` bytes: from
// `copy_byte`, `copy_width` bytes out of every `interleave`, stopping at the
// end.  Both the size set up and the bytes written use this one count.
zel_size_type interleaved_size(zel_size_type size) {
  const auto start = static_cast<zel_size_type>(copy_byte);
  if (start >= size) return 0;
  const auto step = static_cast<zel_size_type>(interleave);
  const auto width = static_cast<zel_size_type>(copy_width);
  const zel_size_type span = size - start;
  const zel_size_type whole_blocks = span / step;
  const zel_size_type tail = span % step;
  return whole_blocks * width + std::min(tail, width);
}

// The symbol that names a group: for ELF the symbol that the group section's
// link and info name, when they name the symbol table and an index in range.
asymbol *group_signature(zel *azel, asection *group) {
  if (!is_elf(azel) || elf_section_data(group) == nullptr || isympp == nullptr) return nullptr;
  const Elf_Internal_Shdr &hdr = elf_section_data(group)->this_hdr;
  if (hdr.sh_link != elf_onesymtab(azel) || hdr.sh_info == 0) return nullptr;
  const long index = static_cast<long>(hdr.sh_info) - 1;
  long count = 0;
  while (isympp[count] != nullptr) ++count;
  if (index >= count) return nullptr;
  return isympp[index];
}

bool is_rovaz_section_1(zel *azel, asection *sec);

// A group goes when its name is stripped or when every member goes.
bool is_rovaz_group(zel *azel, asection *sec) {
  const asymbol *const gsym = group_signature(azel, sec);
  const char *const gname = gsym != nullptr ? gsym->name : sec->name;
  if ((rovaz_symbols == ROVAZ_ALL && !is_specified_symbol(gname, keep_specific_htab)) ||
      is_specified_symbol(gname, rovaz_specific_htab))
    return true;

  if (!is_elf(azel) || elf_section_data(sec) == nullptr) return false;
  asection *const first = elf_next_in_group(sec);
  if (first == nullptr) return false;
  // The members form a ring; a broken ring is cut at the section count.
  asection *member = first;
  for (unsigned int seen = 0; seen <= azel->section_count; ++seen) {
    if (member == sec || !is_rovaz_section_1(azel, member)) return false;
    if (elf_section_data(member) == nullptr) return false;
    member = elf_next_in_group(member);
    if (member == first || member == nullptr) return true;
  }
  return false;
}

// The rules for every section but the group rule.
bool is_rovaz_section_1(zel *azel, asection *sec) {
  // The address-significance table names symbols by their index in the
  // input's symbol table, which the copy renumbers; without the table
  // every symbol counts as address-significant, which is always safe.
  if (is_elf(azel) && elf_section_data(sec) != nullptr &&
      elf_section_type(sec) == SHT_LLVM_ADDRSIG)
    return true;
  if (output_is_tekhex && (sec->flags & (ALLOC | LOAD)) == 0) return true;
  // COFF has no group sections: an ELF group's members stay, COMDATs by
  // their link-once flag, and the group itself goes.
  if (output_is_coff && is_elf(azel) && elf_section_data(sec) != nullptr &&
      elf_section_type(sec) == SHT_GROUP)
    return true;
  if (sections_removed || sections_copied) {
    const section_list *const p = find_section_list(sec->name, false, SECTION_CONTEXT_REMOVE);
    const section_list *const q = find_section_list(sec->name, false, SECTION_CONTEXT_COPY);
    if (p != nullptr && q != nullptr)
      fatal("error: section %s matches both remove and copy options", sec->name);
    if (p != nullptr && find_update_section(sec->name) != nullptr)
      fatal("error: section %s matches both update and remove options", sec->name);
    if (p != nullptr) return true;
    if (sections_copied && q == nullptr) return true;
  }

  if ((sec->flags & DEBUGGING) != 0) {
    if (rovaz_symbols == ROVAZ_DEBUG || rovaz_symbols == ROVAZ_UNNEEDED ||
        rovaz_symbols == ROVAZ_ALL || discard_locals == LOCALS_ALL || convert_debugging)
      return std::strcmp(sec->name, ".reloc") != 0;
    if (rovaz_symbols == ROVAZ_DWO) return ends_with_dwo(sec->name);
    if (rovaz_symbols == ROVAZ_NONDEBUG) return false;
  }

  if (rovaz_symbols == ROVAZ_NONDWO) return !ends_with_dwo(sec->name);
  return false;
}

bool is_rovaz_section(zel *azel, asection *sec) {
  if (is_rovaz_section_1(azel, sec)) return true;
  if ((sec->flags & GROUP) != 0) return is_rovaz_group(azel, sec);
  return false;
}

bool is_pseudo_section(const asection *sec) {
  return sec == zel_und_section_ptr || sec == zel_abs_section_ptr || sec == zel_com_section_ptr ||
         sec == zel_ind_section_ptr;
}

// A name that lives as long as the output.
const char *output_name_copy(zel *ozel, const std::string &text) {
  char *const copy = static_cast<char *>(zel_alloc(ozel, text.size() + 1));
  if (copy == nullptr) fatal("%s", zel_errmsg(zel_get_error()));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The new name of a renamed section and its flags, or the old name.
const char *find_section_rename(const char *old_name, flagword *flags) {
  for (const section_rename *srename = section_rename_list; srename != nullptr;
       srename = srename->next)
    if (std::strcmp(srename->old_name, old_name) == 0) {
      if (flags != nullptr && srename->flags != KEEP_INPUT_FLAGS) *flags = srename->flags;
      return srename->new_name;
    }
  return old_name;
}

const char *lookup_sym_redefinition(const char *source) {
  for (const redefine_node *list = redefine_sym_list; list != nullptr; list = list->next)
    if (std::strcmp(source, list->source) == 0) return list->target;
  return source;
}

// ---------------------------------------------------------------------------
// Sections.

struct copy_context {
  zel *ozel;
  zel *izel;
};

// A new image base for a PE image: every section, the entry point and each
// address that the base relocations name move by the difference, so that
// every RVA stays what it was.
struct image_rebase {
  zel_vma delta = 0;
  zel_vma old_base = 0;
  struct fixup {
    zel_vma rva;
    unsigned width;
  };
  std::vector<fixup> fixups;
} rebase;

// Reads the base relocations of an image whose base changes; false after a
// message when they cannot be followed.
bool plan_rebase(zel *izel) {
  rebase = image_rebase{};
  const internal_extra_pe_aouthdr *const ipe = zel_pe_opthdr(izel);
  if (pe_image_base == PE_SETTING_UNSET || ipe == nullptr ||
      (izel->flags & (EXEC_P | DYNAMIC)) == 0 || pe_image_base == ipe->ImageBase)
    return true;
  const char *const name = zel_get_archive_filename(izel);
  // A loader maps an image at a multiple of 64 KiB, and a 32-bit image's
  // header holds a 32-bit base under which the whole image must fit.
  constexpr zel_vma base_granularity = 0x10000;
  if (pe_image_base % base_granularity != 0) {
    non_fatal("%s: cannot change the image base: 0x%llx is not a multiple of 0x%llx", name,
              static_cast<unsigned long long>(pe_image_base),
              static_cast<unsigned long long>(base_granularity));
    return false;
  }
  if (zel_arch_bits_per_address(izel) <= 32 &&
      (pe_image_base > 0xffffffffu ||
       static_cast<zel_vma>(ipe->SizeOfImage) > 0x100000000u - pe_image_base)) {
    non_fatal("%s: cannot change the image base: 0x%llx does not fit a 32-bit image", name,
              static_cast<unsigned long long>(pe_image_base));
    return false;
  }
  constexpr int base_relocation_directory = 5;
  const IMAGE_DATA_DIRECTORY &dir = ipe->DataDirectory[base_relocation_directory];
  const zel_vma dir_size = static_cast<zel_vma>(dir.Size);
  if (dir.VirtualAddress == 0 || dir_size == 0) {
    non_fatal("%s: cannot change the image base: the image has no base relocations", name);
    return false;
  }
  const zel_vma at = ipe->ImageBase + dir.VirtualAddress;
  asection *holder = nullptr;
  for (asection *sec = izel->sections; sec != nullptr; sec = sec->next)
    if ((sec->flags & CONTENTS) != 0 && sec->vma <= at && at - sec->vma < sec->size &&
        dir_size <= sec->size - (at - sec->vma))
      holder = sec;
  zel_byte *contents = nullptr;
  if (holder == nullptr || !zel_malloc_and_get_section(izel, holder, &contents)) {
    std::free(contents);
    non_fatal("%s: cannot change the image base: its base relocations cannot be read", name);
    return false;
  }
  const zel_byte *const table = contents + (at - holder->vma);
  bool ok = true;
  for (zel_vma off = 0; ok && off + 8 <= dir_size;) {
    const zel_vma page = zel_getl32(table + off);
    const zel_vma block = zel_getl32(table + off + 4);
    if (block < 8 || block > dir_size - off) {
      non_fatal("%s: cannot change the image base: a base relocation block is damaged", name);
      ok = false;
      break;
    }
    for (zel_vma e = off + 8; e + 2 <= off + block; e += 2) {
      const unsigned entry = zel_getl16(table + e);
      const unsigned type = entry >> 12;
      if (type == 0) continue;  // padding
      if (type != 3 && type != 10) {
        non_fatal("%s: cannot change the image base: base relocation of type %u", name, type);
        ok = false;
        break;
      }
      rebase.fixups.push_back({page + (entry & 0xfff), type == 3 ? 4u : 8u});
    }
    off += block;
  }
  std::free(contents);
  if (!ok) return false;
  rebase.old_base = ipe->ImageBase;
  rebase.delta = pe_image_base - ipe->ImageBase;
  return true;
}

// Adds the base difference to each relocated address in a section's copy.
void apply_rebase(const asection *isection, zel_byte *contents, zel_size_type size) {
  if (rebase.delta == 0) return;
  const zel_vma first = isection->vma - rebase.old_base;
  for (const image_rebase::fixup &f : rebase.fixups) {
    if (f.rva < first || f.rva - first > size || f.width > size - (f.rva - first)) continue;
    zel_byte *const p = contents + (f.rva - first);
    if (f.width == 4)
      zel_putl32((zel_getl32(p) + rebase.delta) & 0xffffffffu, p);
    else
      zel_putl64(zel_getl64(p) + rebase.delta, p);
  }
}

void setup_section(zel *izel, asection *isection, void *ozelarg) {
  zel *const ozel = static_cast<zel *>(ozelarg);
  if (is_rovaz_section(izel, isection)) return;

  flagword flags = isection->flags;
  // Some bits mean one thing in one format and another in the next (COFF's
  // shared data is ELF's section still to compress): a conversion between
  // formats drops them.
  constexpr flagword format_bits = ELF_REVERSE_COPY | SHARED | ELF_RENAME | COFF_NOREAD;
  if (zel_get_flavour(izel) != zel_get_flavour(ozel)) flags &= ~format_bits;
  const char *name = find_section_rename(isection->name, &flags);
  if (prefix_alloc_sections_string != nullptr && (isection->flags & ALLOC) != 0)
    name = output_name_copy(ozel, std::string(prefix_alloc_sections_string) + name);
  else if (prefix_sections_string != nullptr)
    name = output_name_copy(ozel, std::string(prefix_sections_string) + name);

  bool make_nobits = false;
  if (const section_list *const p =
          find_section_list(isection->name, false, SECTION_CONTEXT_SET_FLAGS)) {
    flags = p->flags | (isection->flags & (CONTENTS | RELOC));
  } else if (rovaz_symbols == ROVAZ_NONDEBUG && (flags & (ALLOC | GROUP)) != 0 &&
             !(is_elf(izel) && elf_section_data(isection) != nullptr &&
               elf_section_type(isection) == SHT_NOTE) &&
             !(is_coff_file(izel) && std::strcmp(isection->name, ".buildid") == 0)) {
    constexpr flagword dropped = CONTENTS | LOAD | GROUP;
    flags &= ~dropped;
    if (is_elf_file(ozel)) {
      isection->flags &= ~dropped;
      make_nobits = true;
    }
  }

  // Contents that run past the end of the input are not there to copy: the
  // copy fails, and the output is not laid out for them in the meantime.
  bool truncated = false;
  if ((isection->flags & CONTENTS) != 0 && isection->compress_status == COMPRESS_SECTION_NONE &&
      isection->size != 0) {
    zel_byte last;
    if (!zel_get_section_contents(izel, isection, &last, isection->size - 1, 1)) {
      status = 1;
      zel_nonfatal_message(nullptr, izel, isection, nullptr);
      truncated = true;
      flags &= ~(CONTENTS | LOAD);
    }
  }

  const char *err = nullptr;
  asection *const osection = zel_make_section_anyway_with_flags(ozel, name, flags);
  if (osection == nullptr) {
    err = "failed to create output section";
  } else {
    if (make_nobits && elf_section_data(osection) != nullptr)
      elf_section_data(osection)->this_hdr.sh_type = SHT_NOBITS;

    zel_size_type size = zel_convert_section_size(izel, isection, ozel, isection->size);
    if (copy_byte >= 0) size = interleaved_size(size);
    if (extract_symbol || truncated) size = 0;
    if (!zel_set_section_size(ozel, osection, size)) err = "failed to set size";
  }

  if (err == nullptr) {
    zel_vma vma = isection->vma + change_section_address + rebase.delta;
    const section_list *const vma_set = find_section_list(
        isection->name, false, SECTION_CONTEXT_SET_VMA | SECTION_CONTEXT_ALTER_VMA);
    if (vma_set != nullptr)
      vma = (vma_set->context & SECTION_CONTEXT_SET_VMA) != 0 ? vma_set->vma_val
                                                              : isection->vma + vma_set->vma_val;
    osection->vma = vma;
    // The sections of an ELF or PE/COFF object all start at 0, which an
    // a.out object cannot say (its data follows its text): unless asked
    // otherwise, the a.out writer places them, as its reader will.
    osection->user_set_vma = !(zel_get_flavour(izel) != zel_target_aout_flavour &&
                               zel_get_flavour(ozel) == zel_target_aout_flavour &&
                               (izel->flags & (EXEC_P | DYNAMIC)) == 0 && vma_set == nullptr &&
                               change_section_address == 0);

    zel_vma lma = isection->lma + change_section_address + rebase.delta;
    if (const section_list *const p = find_section_list(
            isection->name, false, SECTION_CONTEXT_SET_LMA | SECTION_CONTEXT_ALTER_LMA))
      lma = (p->context & SECTION_CONTEXT_SET_LMA) != 0 ? p->lma_val : isection->lma + p->lma_val;
    // An interleaved image holds every interleave-th byte, so its sections
    // start at the divided address.  Every section is moved before any is
    // written, since formats place all sections at the first write.
    if (copy_byte >= 0) lma /= static_cast<zel_vma>(interleave);
    osection->lma = lma;

    osection->alignment_power = isection->alignment_power;
    osection->entsize = isection->entsize;
    osection->compress_status = isection->compress_status;
    isection->output_section = osection;
    isection->output_offset = 0;

    if ((isection->flags & GROUP) != 0) {
      if (asymbol *const gsym = group_signature(izel, isection)) {
        gsym->flags |= SYM_KEEP;
        // Recorded on the input section: the private-data copy below hands
        // the input's group record to the output and would overwrite it there.
        if (is_elf(izel) && elf_section_data(isection) != nullptr)
          elf_section_data(isection)->group.id = gsym;
      }
    }

    if (!ozel->xvec->_zel_copy_private_section_data(izel, isection, ozel, osection))
      err = "failed to copy private data";
  }

  if (err != nullptr) {
    status = 1;
    zel_nonfatal_message(nullptr, ozel, osection, "%s", err);
  }
}

// ---------------------------------------------------------------------------
// Relocations converted between the object formats.

// An in-place value that a converted relocation needs in the output's
// contents.
struct inplace_value {
  zel_size_type address;
  unsigned size;
  zel_vma value;
  // Addresses the output's layout decides: added, and taken off.
  const asection *plus_address;
  const asection *minus_address;
};
std::vector<std::pair<const asection *, std::vector<inplace_value>>> converted_inplace;

// How a format's relocations say what they add to their symbol's address:
// ELF with the addend (or, for the REL forms, in place), counting a
// pc-relative field from its start; PE/COFF in place, counting from the
// field's end; a.out in place, a defined symbol named by its section and
// the address in the object's layout, a pc-relative field counted from
// its section's start.
enum class reloc_convention { none, elf, coff, aout };

reloc_convention convention_of(const zel *azel) {
  switch (zel_get_flavour(azel)) {
    case zel_target_elf_flavour: return reloc_convention::elf;
    case zel_target_coff_flavour: return reloc_convention::coff;
    case zel_target_aout_flavour: return reloc_convention::aout;
    default: return reloc_convention::none;
  }
}

// The meanings a relocation can be carried over with, in the order they are
// tried against the input's own howtos.
constexpr zel_reloc_code_real_type convertible_codes[] = {
    ZEL_RELOC_64,       ZEL_RELOC_32,       ZEL_RELOC_16,       ZEL_RELOC_8,
    ZEL_RELOC_64_PCREL, ZEL_RELOC_32_PCREL, ZEL_RELOC_16_PCREL, ZEL_RELOC_8_PCREL,
    ZEL_RELOC_X86_64_32S, ZEL_RELOC_32_SECREL, ZEL_RELOC_RVA};

// The generic meaning of an input howto, or false when it has none that the
// other formats share.  A call through the procedure table of a relocatable
// object is a plain pc-relative reference until a dynamic link makes one.
// x86-64 PE's pc-relative fields followed by 1 to 5 more bytes of the
// instruction count from the instruction's end: `*extra` says how far past
// the field's end that is.
bool reloc_meaning(zel *izel, const reloc_howto_type *howto, zel_reloc_code_real_type *code,
                   unsigned *extra) {
  *extra = 0;
  for (const zel_reloc_code_real_type c : convertible_codes)
    if (zel_reloc_type_lookup(izel, c) == howto) {
      *code = c;
      return true;
    }
  for (const zel_reloc_code_real_type plt : {ZEL_RELOC_X86_64_PLT32, ZEL_RELOC_386_PLT32})
    if (zel_reloc_type_lookup(izel, plt) == howto) {
      *code = ZEL_RELOC_32_PCREL;
      return true;
    }
  if (convention_of(izel) == reloc_convention::coff)
    for (unsigned n = 1; n <= 5; ++n)
      if (zel_reloc_name_lookup(izel, ("DISP32+" + std::to_string(n)).c_str()) == howto) {
        *code = ZEL_RELOC_32_PCREL;
        *extra = n;
        return true;
      }
  return false;
}

zel_vma get_field(const zel *azel, const zel_byte *p, unsigned size) {
  switch (size) {
    case 1: return static_cast<zel_vma>(static_cast<int8_t>(*p));
    case 2: return static_cast<zel_vma>(static_cast<int16_t>(azel->xvec->zel_getx16(p)));
    case 4: return static_cast<zel_vma>(static_cast<int32_t>(azel->xvec->zel_getx32(p)));
    default: return azel->xvec->zel_getx64(p);
  }
}

void put_field(const zel *azel, zel_vma v, zel_byte *p, unsigned size) {
  switch (size) {
    case 1: *p = static_cast<zel_byte>(v); break;
    case 2: azel->xvec->zel_putx16(v, p); break;
    case 4: azel->xvec->zel_putx32(v, p); break;
    default: azel->xvec->zel_putx64(v, p); break;
  }
}

// Whether a.out names the symbol in its records (rather than the section
// it lies in).
bool aout_names(const asymbol *sym) {
  const asection *const target = sym->section;
  return zel_is_und_section(target) || zel_is_com_section(target) ||
         zel_is_abs_section(target) || (sym->flags & SYM_WEAK) != 0;
}

// What the relocation adds to its symbol's address, in ELF's terms (a
// pc-relative field counted from its start), from the input's convention:
// `inplace` is the field's value, the reader's addend taken for what its
// format means by it.
zel_vma canonical_addend(reloc_convention in, const asection *isection, const arelent *rel,
                         zel_vma inplace, unsigned size, unsigned extra) {
  const bool pcrel = rel->howto->pc_relative;
  switch (in) {
    case reloc_convention::coff:
      // The reader's addend only compensates the generic engine.
      return inplace - (pcrel ? size + extra : 0);
    case reloc_convention::aout: {
      // A defined symbol is named by its section, with the reader's addend
      // taking off the section's address in the object's layout.
      const asymbol *const sym = *rel->sym_ptr_ptr;
      const bool by_section = (sym->flags & SYM_SECTION_SYM) != 0 && !aout_names(sym);
      return inplace + rel->addend +
             (pcrel ? rel->address + (by_section ? isection->vma : 0) : 0);
    }
    default:
      return rel->addend + (rel->howto->partial_inplace ? inplace : 0);
  }
}

// Gives each relocation of a section the output format's howto of the same
// meaning and works out what that format reads: the addend, or the value in
// place (see `reloc_convention`); the section symbols of the input name the
// output's.  False, with the relocation named, when one has no equivalent.
bool convert_relocations(zel *izel, asection *isection, zel *ozel, asection *osection,
                         arelent **relpp, long relcount) {
  const reloc_convention in = convention_of(izel);
  const reloc_convention out_convention = convention_of(ozel);
  zel_byte *contents = nullptr;
  if ((isection->flags & CONTENTS) != 0 && !zel_get_full_section_contents(izel, isection, &contents)) {
    zel_nonfatal_message(nullptr, izel, isection, nullptr);
    return false;
  }
  std::vector<inplace_value> values;
  bool ok = true;
  for (long i = 0; i < relcount && ok; ++i) {
    arelent *const rel = relpp[i];
    zel_reloc_code_real_type code{};
    unsigned extra = 0;
    const reloc_howto_type *const out =
        reloc_meaning(izel, rel->howto, &code, &extra) ? zel_reloc_type_lookup(ozel, code) : nullptr;
    if (out == nullptr) {
      non_fatal("%s: section %s: relocation %s at 0x%lx has no equivalent in %s",
                zel_get_filename(izel), isection->name,
                rel->howto->name != nullptr ? rel->howto->name : "(unnamed)",
                static_cast<unsigned long>(rel->address), ozel->xvec->name);
      ok = false;
      break;
    }
    const unsigned size = zel_get_reloc_size(rel->howto);
    if (size == 0 || size > 8 || rel->address > isection->size || isection->size - rel->address < size) {
      non_fatal("%s: section %s: relocation at 0x%lx lies outside the section",
                zel_get_filename(izel), isection->name, static_cast<unsigned long>(rel->address));
      ok = false;
      break;
    }
    const zel_vma inplace = contents != nullptr && (in != reloc_convention::elf || rel->howto->partial_inplace)
                                ? get_field(izel, contents + rel->address, size)
                                : 0;
    zel_vma value = canonical_addend(in, isection, rel, inplace, size, extra);
    const asymbol *const sym = *rel->sym_ptr_ptr;
    asection *const target = sym->section;
    const asection *plus_address = nullptr;
    const asection *minus_address = nullptr;
    rel->addend = 0;
    switch (out_convention) {
      case reloc_convention::coff:
        if (out->pc_relative) value += size;
        break;
      case reloc_convention::aout:
        if (!aout_names(sym)) {
          plus_address = target->output_section != nullptr ? target->output_section : target;
          value += sym->value;
          if (out->pc_relative) minus_address = osection;
        }
        if (out->pc_relative) value -= rel->address;
        break;
      default:
        // The forms with an addend keep nothing in place.
        if (!out->partial_inplace) {
          rel->addend = value;
          value = 0;
        }
        break;
    }
    if (out_convention != reloc_convention::aout && (sym->flags & SYM_SECTION_SYM) != 0 &&
        target != nullptr && !zel_is_abs_section(target) && !zel_is_und_section(target) &&
        !zel_is_com_section(target) && target->output_section != nullptr &&
        target->output_section->owner == ozel)
      rel->sym_ptr_ptr = target->output_section->symbol_ptr_ptr;
    values.push_back({rel->address, size, value, plus_address, minus_address});
    rel->howto = out;
  }
  std::free(contents);
  if (ok) converted_inplace.emplace_back(osection, std::move(values));
  return ok;
}

// Stores the converted relocations' in-place values into an output section's
// contents.
void apply_converted_inplace(zel *ozel, asection *osection, zel_byte *contents,
                             zel_size_type size) {
  for (const auto &[section, values] : converted_inplace) {
    if (section != osection) continue;
    // A write of nothing fixes the output's layout, and so the addresses.
    if (!zel_set_section_contents(ozel, osection, contents, 0, 0)) return;
    for (const inplace_value &v : values) {
      const zel_vma value = v.value + (v.plus_address != nullptr ? v.plus_address->vma : 0) -
                            (v.minus_address != nullptr ? v.minus_address->vma : 0);
      if (v.address <= size && size - v.address >= v.size)
        put_field(ozel, value, contents + v.address, v.size);
    }
  }
}

bool skip_section(zel *izel, asection *isection) {
  return status != 0 || extract_symbol || isection->output_section == nullptr ||
         is_rovaz_section(izel, isection) || find_update_section(isection->name) != nullptr ||
         (isection->flags & GROUP) != 0 || isection->size == 0;
}

void copy_relocations_in_section(zel *izel, asection *isection, void *ozelarg) {
  zel *const ozel = static_cast<zel *>(ozelarg);
  if (skip_section(izel, isection)) return;
  asection *const osection = isection->output_section;

  long relsize = 0;
  if (ozel->format != zel_core && rovaz_symbols != ROVAZ_NONDWO) {
    relsize = zel_get_reloc_upper_bound(izel, isection);
    if (relsize < 0) {
      if (relsize == -1 && zel_get_error() == zel_error_invalid_operation) {
        relsize = 0;
      } else {
        status = 1;
        zel_nonfatal_message(nullptr, izel, isection, nullptr);
        return;
      }
    }
  }

  if (relsize == 0) {
    zel_set_reloc(ozel, osection, nullptr, 0);
    osection->flags &= ~RELOC;
    return;
  }

  // The entries live as long as the output, which holds on to them.
  arelent **const relpp =
      static_cast<arelent **>(zel_alloc(ozel, static_cast<zel_size_type>(relsize)));
  if (relpp == nullptr) {
    status = 1;
    zel_nonfatal_message(nullptr, ozel, osection, nullptr);
    return;
  }
  long relcount = zel_canonicalize_reloc(izel, isection, relpp, isympp);
  if (relcount < 0) {
    status = 1;
    zel_nonfatal_message(nullptr, izel, isection, "relocation count is negative");
    return;
  }

  if (rovaz_symbols == ROVAZ_ALL) {
    long kept = 0;
    for (long i = 0; i < relcount; ++i) {
      const arelent *const rel = relpp[i];
      if (rel->sym_ptr_ptr != nullptr && *rel->sym_ptr_ptr != nullptr &&
          is_specified_symbol((*rel->sym_ptr_ptr)->name, keep_specific_htab))
        relpp[kept++] = relpp[i];
    }
    relcount = kept;
    relpp[kept] = nullptr;
  }

  // A relocation whose type the input's format does not know (its reader
  // has said so) cannot be written in any format.
  for (long i = 0; i < relcount; ++i)
    if (relpp[i]->howto == nullptr) {
      non_fatal("%s: section %s: relocation at 0x%lx has an unknown type",
                zel_get_filename(izel), isection->name,
                static_cast<unsigned long>(relpp[i]->address));
      status = 1;
      return;
    }

  // A conversion between object formats gives each relocation in the
  // output's own terms.
  const reloc_convention in = convention_of(izel);
  const reloc_convention out = convention_of(ozel);
  if (relcount != 0 && in != out && in != reloc_convention::none &&
      out != reloc_convention::none &&
      !convert_relocations(izel, isection, ozel, osection, relpp, relcount)) {
    status = 1;
    return;
  }

  if (relcount == 0) {
    zel_set_reloc(ozel, osection, nullptr, 0);
    osection->flags &= ~RELOC;
  } else {
    zel_set_reloc(ozel, osection, relpp, static_cast<unsigned int>(relcount));
  }
}

void copy_section(zel *izel, asection *isection, void *ozelarg) {
  zel *const ozel = static_cast<zel *>(ozelarg);
  if (skip_section(izel, isection)) return;
  asection *const osection = isection->output_section;

  if ((isection->flags & CONTENTS) != 0 && (osection->flags & CONTENTS) != 0) {
    zel_byte *memhunk = nullptr;
    zel_size_type size = isection->size;
    if (!zel_get_full_section_contents(izel, isection, &memhunk) ||
        !zel_convert_section_contents(izel, isection, ozel, &memhunk, &size)) {
      status = 1;
      zel_nonfatal_message(nullptr, izel, isection, nullptr);
      std::free(memhunk);
      return;
    }

    apply_converted_inplace(ozel, osection, memhunk, size);
    apply_rebase(isection, memhunk, size);

    if (reverse_bytes != 0) {
      const auto group = static_cast<zel_size_type>(reverse_bytes);
      if (size % group != 0)
        fatal("cannot reverse bytes: length of section %s must be evenly divisible by %d",
              isection->name, reverse_bytes);
      for (zel_size_type at = 0; at < size; at += group)
        std::reverse(memhunk + at, memhunk + at + group);
    }

    if (copy_byte >= 0) {
      const zel_size_type kept = interleaved_size(size);
      zel_byte *to = memhunk;
      const auto step = static_cast<zel_size_type>(interleave);
      const auto width = static_cast<zel_size_type>(copy_width);
      for (zel_size_type from = static_cast<zel_size_type>(copy_byte); from < size; from += step)
        for (zel_size_type i = 0; i < width && from + i < size; ++i) *to++ = memhunk[from + i];
      size = kept;
    }

    if (!zel_set_section_contents(ozel, osection, memhunk, 0, size)) {
      status = 1;
      zel_nonfatal_message(nullptr, ozel, osection, nullptr);
    }
    std::free(memhunk);
  } else if (const section_list *const p =
                 find_section_list(isection->name, false, SECTION_CONTEXT_SET_FLAGS);
             p != nullptr && (p->flags & CONTENTS) != 0 && (isection->flags & CONTENTS) == 0 &&
             (osection->flags & CONTENTS) != 0) {
    // Contents asked for where the input has none: zeros.
    const std::vector<zel_byte> zeros(osection->size, 0);
    if (!zel_set_section_contents(ozel, osection, zeros.data(), 0, osection->size)) {
      status = 1;
      zel_nonfatal_message(nullptr, ozel, osection, nullptr);
    }
  }
}

void mark_symbols_used_in_relocations(zel *izel, asection *isection, void *symbolsarg) {
  asymbol **const symbols = static_cast<asymbol **>(symbolsarg);
  if (isection->output_section == nullptr) return;
  const long relsize = zel_get_reloc_upper_bound(izel, isection);
  if (relsize < 0) {
    if (relsize == -1 && zel_get_error() == zel_error_invalid_operation) return;
    zel_fatal(zel_get_filename(izel));
  }
  if (relsize == 0) return;
  arelent **const relpp = static_cast<arelent **>(xmalloc(static_cast<std::size_t>(relsize)));
  const long relcount = zel_canonicalize_reloc(izel, isection, relpp, symbols);
  if (relcount < 0) zel_fatal(zel_get_filename(izel));
  for (long i = 0; i < relcount; ++i) {
    asymbol **const sym_ptr = relpp[i]->sym_ptr_ptr;
    if (sym_ptr == nullptr || *sym_ptr == nullptr) continue;
    asymbol *const sym = *sym_ptr;
    if (sym != zel_com_section_ptr->symbol && sym != zel_abs_section_ptr->symbol &&
        sym != zel_und_section_ptr->symbol)
      sym->flags |= SYM_KEEP;
  }
  std::free(relpp);
}

// ---------------------------------------------------------------------------
// Symbols.

asymbol *create_new_symbol(const addsym_node *ptr, zel *ozel) {
  asymbol *const sym = zel_make_empty_symbol(ozel);
  if (sym == nullptr) zel_fatal(zel_get_filename(ozel));
  sym->name = ptr->symdef;
  sym->value = static_cast<zel_vma>(ptr->symval);
  sym->flags = ptr->flags;
  if (ptr->section != nullptr) {
    asection *const sec = zel_get_section_by_name(ozel, ptr->section);
    if (sec == nullptr) fatal("Section %s not found", ptr->section);
    sym->section = sec;
  } else {
    sym->section = zel_abs_section_ptr;
  }
  return sym;
}

bool is_hidden_elf_symbol(const zel *azel, const asymbol *sym) {
  if (!is_elf_file(azel)) return false;
  const unsigned visibility =
      ELF_ST_VISIBILITY(reinterpret_cast<const elf_symbol_type *>(sym)->internal_elf_sym.st_other);
  return visibility == STV_HIDDEN || visibility == STV_INTERNAL;
}

bool section_symbol_used(const asymbol *sym) {
  const asection *const sec = sym->section;
  return (sym->flags & SYM_SECTION_SYM) != 0 && sec != nullptr && sec->symbol != nullptr &&
         (sec->symbol->flags & SYM_KEEP) != 0;
}

bool keep_symbol(zel *azel, asymbol *sym, flagword flags, bool relocatable, bool undefined) {
  const bool common = sym->section != nullptr && zel_is_com_section(sym->section);
  if (rovaz_symbols == ROVAZ_ALL) return false;
  if ((flags & SYM_KEEP) != 0 || section_symbol_used(sym)) return true;
  if (relocatable && ((flags & (SYM_GLOBAL | SYM_WEAK)) != 0 || common)) return true;
  if (zel_decode_symclass(sym) == 'I') return true;
  if ((flags & (SYM_GLOBAL | SYM_WEAK)) != 0 || undefined || common)
    return rovaz_symbols != ROVAZ_UNNEEDED;
  if ((flags & SYM_DEBUGGING) != 0)
    return rovaz_symbols != ROVAZ_DEBUG && rovaz_symbols != ROVAZ_UNNEEDED && !convert_debugging;
  // A COMDAT's section symbol carries its selection: without it the section
  // (an associative function table too) is dropped by every link.
  if (is_coff_file(azel) && zel_coff_is_comdat_section(azel, sym->section)) return true;
  return rovaz_symbols != ROVAZ_UNNEEDED && discard_locals != LOCALS_ALL &&
         (discard_locals != LOCALS_START_L || !zel_is_local_label(azel, sym));
}

// The groups made of a COFF input's COMDATs in an ELF output; their
// contents, which the library fills in when it writes the file, are written
// with the other sections.
std::vector<asection *> comdat_groups;

// A link-once COFF COMDAT becomes an ELF COMDAT group of its section and the
// sections that follow it, named by its symbol, so that a link keeps one
// copy as it would of the COFF input.  A COMDAT whose symbol the copy leaves
// out, or that allows no duplicates, stays plain sections.
bool make_comdat_groups(zel *izel, zel *ozel, asymbol **osyms, long symcount) {
  comdat_groups.clear();
  if (!is_coff_file(izel) || !is_elf(ozel) || (izel->flags & (EXEC_P | DYNAMIC)) != 0) return true;
  for (asection *isec = izel->sections; isec != nullptr; isec = isec->next) {
    const coff_comdat_info *const comdat = zel_coff_get_comdat_section(izel, isec);
    asection *const osec = isec->output_section;
    if (comdat == nullptr || comdat->name == nullptr || osec == nullptr ||
        osec->owner != ozel || (isec->flags & LINK_ONCE) == 0)
      continue;
    asymbol *signature = nullptr;
    for (long i = 0; i < symcount && signature == nullptr; ++i)
      if (osyms[i]->section == isec && std::strcmp(osyms[i]->name, comdat->name) == 0)
        signature = osyms[i];
    if (signature == nullptr) continue;
    std::vector<asection *> members{osec};
    for (asection *other = izel->sections; other != nullptr; other = other->next) {
      const asection *parent = zel_coff_get_associated_section(izel, other);
      for (unsigned steps = 0; parent != nullptr && parent != isec && steps <= izel->section_count;
           ++steps)
        parent = zel_coff_get_associated_section(izel, parent);
      if (parent == isec && other->output_section != nullptr && other->output_section->owner == ozel)
        members.push_back(other->output_section);
    }
    asection *const group = zel_make_section_anyway_with_flags(
        ozel, ".group", READONLY | CONTENTS | IN_MEMORY | GROUP | LINK_ONCE | LINK_ONCE_DISCARD);
    if (group == nullptr) {
      zel_nonfatal_message(nullptr, ozel, nullptr, nullptr);
      return false;
    }
    group->alignment_power = 2;
    zel_elf_section_data *const gd = elf_section_data(group);
    gd->this_hdr.sh_type = SHT_GROUP;
    gd->group.id = signature;
    zel_size_type words = 1;
    for (std::size_t i = 0; i < members.size(); ++i) {
      zel_elf_section_data *const md = elf_section_data(members[i]);
      md->group.name = signature->name;
      md->next_in_group = i + 1 < members.size() ? members[i + 1] : nullptr;
      words += (members[i]->flags & RELOC) != 0 ? 2 : 1;
    }
    gd->next_in_group = members.front();
    if (!zel_set_section_size(ozel, group, 4 * words)) {
      zel_nonfatal_message(nullptr, ozel, group, nullptr);
      return false;
    }
    group->contents = static_cast<zel_byte *>(zel_zalloc(ozel, 4 * words));
    if (group->contents == nullptr) return false;
    comdat_groups.push_back(group);
  }
  return true;
}

unsigned int filter_symbols(zel *azel, zel *ozel, asymbol **osyms, asymbol **isyms, long symcount) {
  const bool relocatable = (azel->flags & (EXEC_P | DYNAMIC)) == 0;
  const char input_lead = azel->xvec->symbol_leading_char;
  const char output_lead = ozel->xvec->symbol_leading_char;
  unsigned int dst = 0;

  for (long src = 0; src < symcount; ++src) {
    asymbol *const sym = isyms[src];
    const char *name = sym->name;

    for (addsym_node *ptr = add_sym_list; ptr != nullptr; ptr = ptr->next)
      if (ptr->othersym != nullptr && *ptr->othersym != '\0' &&
          std::strcmp(ptr->othersym, name) == 0) {
        osyms[dst++] = create_new_symbol(ptr, ozel);
        // Placed: an empty name marks the entry done.
        ptr->othersym = const_cast<char *>("");
        break;
      }

    const bool undefined = sym->section != nullptr && zel_is_und_section(sym->section);
    const flagword flags = sym->flags;

    const char *const redefined = lookup_sym_redefinition(name);
    if (redefined != name) {
      name = redefined;
      sym->name = name;
    } else if ((flags & SYM_SECTION_SYM) != 0 && section_rename_list != nullptr) {
      const char *const renamed = find_section_rename(name, nullptr);
      if (renamed != name) {
        name = renamed;
        sym->name = name;
      }
    }

    bool removed_lead = false;
    if ((change_leading_char || remove_leading_char) && input_lead != '\0' &&
        name[0] == input_lead &&
        (change_leading_char || ((flags & (SYM_GLOBAL | SYM_WEAK)) != 0 || undefined ||
                                 (sym->section != nullptr && zel_is_com_section(sym->section))))) {
      ++name;
      removed_lead = true;
      sym->name = name;
    }
    const bool add_lead =
        change_leading_char && output_lead != '\0' && (input_lead == '\0' || removed_lead);
    if (add_lead || prefix_symbols_string != nullptr) {
      std::string text;
      if (add_lead) text += output_lead;
      if (prefix_symbols_string != nullptr) text += prefix_symbols_string;
      text += name;
      name = output_name_copy(ozel, text);
      sym->name = name;
    }

    bool keep = keep_symbol(azel, sym, flags, relocatable, undefined);

    if (keep && is_specified_symbol(name, rovaz_specific_htab)) {
      if ((flags & SYM_KEEP) != 0) {
        non_fatal("not stripping symbol `%s' because it is named in a relocation", name);
        status = 1;
      } else {
        keep = false;
      }
    }
    if (keep && (flags & SYM_KEEP) == 0 && is_specified_symbol(name, rovaz_unneeded_htab))
      keep = false;
    if (!keep && ((keep_file_symbols && (flags & SYM_FILE) != 0) ||
                  is_specified_symbol(name, keep_specific_htab)))
      keep = true;
    if (keep && sym->section != nullptr && !is_pseudo_section(sym->section) &&
        sym->section->owner == azel && is_rovaz_section(azel, sym->section))
      keep = false;
    if (keep && output_is_tekhex && tekhex_cannot_hold(sym)) keep = false;

    if (!keep) continue;

    if ((flags & SYM_GLOBAL) != 0 && (weaken || is_specified_symbol(name, weaken_specific_htab))) {
      sym->flags &= ~SYM_GLOBAL;
      sym->flags |= SYM_WEAK;
    }
    if (!undefined && (flags & (SYM_GLOBAL | SYM_WEAK)) != 0 &&
        (is_specified_symbol(name, localize_specific_htab) ||
         (htab_elements(keepglobal_specific_htab) != 0 &&
          !is_specified_symbol(name, keepglobal_specific_htab)) ||
         (localize_hidden && is_hidden_elf_symbol(azel, sym)))) {
      sym->flags &= ~(SYM_GLOBAL | SYM_WEAK);
      sym->flags |= SYM_LOCAL;
    }
    if (!undefined && (flags & SYM_LOCAL) != 0 &&
        is_specified_symbol(name, globalize_specific_htab)) {
      sym->flags &= ~SYM_LOCAL;
      sym->flags |= SYM_GLOBAL;
    }
    osyms[dst++] = sym;
  }

  for (const addsym_node *ptr = add_sym_list; ptr != nullptr; ptr = ptr->next) {
    if (ptr->othersym != nullptr) {
      if (*ptr->othersym != '\0') fatal("'before=%s' not found", ptr->othersym);
    } else {
      osyms[dst++] = create_new_symbol(ptr, ozel);
    }
  }
  osyms[dst] = nullptr;
  return dst;
}

// Other formats have no weak externals: one whose default the input
// defines becomes a weak definition at the default, which a strong
// definition overrides as it would the weak external.
// One whose default index names no symbol cannot be converted.
bool define_weak_externals(zel *izel, const zel *ozel, asymbol **syms, long count) {
  if (!is_coff_file(izel) || is_coff_file(ozel)) return true;
  for (long i = 0; i < count; ++i) {
    long index = 0;
    if (zel_coff_weak_external_damaged(izel, syms[i], &index)) {
      non_fatal("%s: weak external `%s' names symbol index %ld, which is not a symbol",
                zel_get_archive_filename(izel), syms[i]->name, index);
      return false;
    }
    if (const asymbol *const def = zel_coff_weak_external_default(izel, syms[i])) {
      syms[i]->section = def->section;
      syms[i]->value = def->value;
      syms[i]->flags = SYM_WEAK | (def->flags & SYM_FUNCTION);
    }
  }
  return true;
}

bool symbol_filtering_wanted() {
  const htab_t sets[] = {rovaz_specific_htab,    rovaz_unneeded_htab,     keep_specific_htab,
                         localize_specific_htab, globalize_specific_htab, keepglobal_specific_htab,
                         weaken_specific_htab};
  for (const htab_t set : sets)
    if (htab_elements(set) != 0) return true;
  return (rovaz_symbols != ROVAZ_NONE && rovaz_symbols != ROVAZ_UNDEF) ||
         discard_locals != LOCALS_UNDEF || localize_hidden || prefix_symbols_string != nullptr ||
         sections_removed || sections_copied || convert_debugging || change_leading_char ||
         remove_leading_char || redefine_sym_list != nullptr || section_rename_list != nullptr ||
         weaken || add_symbols > 0 || output_is_tekhex;
}

// Sections that are not loaded with contents first, then by address and
// size.
bool section_lma_less(const asection *a, const asection *b) {
  constexpr flagword loaded = LOAD | CONTENTS;
  const bool a_loaded = (a->flags & loaded) == loaded;
  const bool b_loaded = (b->flags & loaded) == loaded;
  if (a_loaded != b_loaded) return !a_loaded;
  if (a->lma != b->lma) return a->lma < b->lma;
  return a->size < b->size;
}

// The target's alternative machine codes; the library has no generic query,
// so the ELF back end's two alternatives are read here.
bool set_alt_mach_code(zel *ozel, unsigned long which) {
  if (!is_elf(ozel)) return false;
  const elf_backend_data *const bed = get_elf_backend_data(ozel);
  if (bed == nullptr) return false;
  unsigned int code = 0;
  if (which == 1)
    code = bed->elf_machine_alt1;
  else if (which == 2)
    code = bed->elf_machine_alt2;
  if (code == 0) return false;
  elf_elfheader(ozel)->e_machine = static_cast<unsigned short>(code);
  return true;
}

void free_symbol_tables() {
  if (osympp != isympp) std::free(osympp);
  std::free(isympp);
  isympp = nullptr;
  osympp = nullptr;
}

// The model read from the input, written as ".stab" and ".stabstr" into an
// output of the COFF or ELF flavour, or as IEEE-695 records into ".debug" of
// an output of the IEEE flavour.
// Converted stabs, made before the symbol table is set and written after
// it: a first write of contents fixes an ELF output's layout, symbol table
// included.
struct pending_stabs {
  asection *stab = nullptr;
  asection *stabstr = nullptr;
  zel_byte *syms = nullptr;
  zel_byte *strings = nullptr;
  zel_size_type symsize = 0;
  zel_size_type stringsize = 0;
  bool relocated = false;  // the entries have relocations
};
pending_stabs converted_stabs;

// The debugging information of a relocatable object gives addresses in
// its sections, which mostly all start at 0.  It is read with each loaded
// section placed apart, at `base`, so that an address says its section;
// the stab entries written give the offset again, with a relocation
// against the output section.  Sections that lie apart already (an a.out
// object's) keep their places.
struct stab_place {
  asection *isection;
  zel_vma base;
  zel_vma vma;  // the section's own, given back after the reading
};
std::vector<stab_place> stab_places;

// The first place, and the room left between sections (an end address,
// such as a function's end, stays inside its own section's range).
constexpr zel_vma stab_places_start = 0x10000;
constexpr zel_vma stab_places_gap = 0x1000;

// Places the loaded sections of a relocatable input apart for reading its
// debugging information: their addresses, and their output offsets, which
// a relocated reading of the stab sections adds.  None when the input is
// linked, or the places would not fit in a stab's 32 bits.
void place_sections_for_stabs(zel *izel) {
  stab_places.clear();
  if ((izel->flags & (EXEC_P | DYNAMIC)) != 0) return;
  for (asection *sec = izel->sections; sec != nullptr; sec = sec->next)
    if ((sec->flags & ALLOC) != 0 && sec->size != 0 && sec->output_section != nullptr)
      stab_places.push_back({sec, sec->vma, sec->vma});
  bool apart = true;
  for (const stab_place &a : stab_places)
    for (const stab_place &b : stab_places)
      if (&a != &b && a.vma < b.vma + b.isection->size && b.vma < a.vma + a.isection->size)
        apart = false;
  if (apart) return;
  zel_vma next = stab_places_start;
  for (stab_place &p : stab_places) {
    p.base = next;
    next += p.isection->size + stab_places_gap;
    next = (next + stab_places_gap - 1) & ~(stab_places_gap - 1);
    if (next > 0xffffffff) {
      stab_places.clear();
      return;
    }
  }
  for (const stab_place &p : stab_places) {
    p.isection->vma = p.base;
    p.isection->output_offset = p.base - p.isection->output_section->vma;
  }
}

void unplace_sections_for_stabs() {
  for (const stab_place &p : stab_places) {
    p.isection->vma = p.vma;
    p.isection->output_offset = 0;
  }
}

// The stab codes the placing looks at, and the entries' layout.
enum : unsigned {
  N_GSYM = 0x20,
  N_FUN = 0x24,
  N_STSYM = 0x26,
  N_LCSYM = 0x28,
  N_SLINE = 0x44,
  N_SO = 0x64,
  N_SOL = 0x84,
};
constexpr zel_size_type stab_entry_size = 12, stab_value_at = 8;

// Whether a stab of this type gives an address (a code or data location).
bool stab_gives_address(unsigned type) {
  return type == N_FUN || type == N_STSYM || type == N_LCSYM || type == N_SO || type == N_SOL;
}

// The place whose section holds `value`: inside it, or else at its end (an
// end address, such as a function's end, where another section may start).
const stab_place *stab_place_of(zel_vma value) {
  const stab_place *at_end = nullptr;
  for (const stab_place &sp : stab_places) {
    if (value < sp.base) continue;
    if (value - sp.base < sp.isection->size) return &sp;
    if (value - sp.base == sp.isection->size) at_end = &sp;
  }
  return at_end;
}

// Whether an entry ends a function (an N_FUN without a name, giving the
// function's size).
bool is_function_end(const zel *ozel, const zel_byte *e) {
  return e[4] == N_FUN && ozel->xvec->zel_getx32(e) == 0;
}

// The end entries whose function would end outside its own section, where
// its end was taken from a function that follows in another section: they
// go, and a reader ends such a function at the next one, as before.
void drop_ends_outside_their_section(zel *ozel, pending_stabs &p) {
  if (stab_places.empty()) return;
  zel_size_type kept = 0;
  const stab_place *open = nullptr;
  zel_vma start = 0;
  for (zel_size_type at = 0; at + stab_entry_size <= p.symsize; at += stab_entry_size) {
    const zel_byte *const e = p.syms + at;
    const zel_vma value = ozel->xvec->zel_getx32(e + stab_value_at);
    if (e[4] == N_FUN && !is_function_end(ozel, e)) {
      open = stab_place_of(value);
      start = value;
    } else if (is_function_end(ozel, e)) {
      const stab_place *const place = open;
      open = nullptr;
      if (place == nullptr || start + value < place->base ||
          start + value - place->base > place->isection->size)
        continue;
    }
    if (kept != at) std::memmove(p.syms + kept, e, stab_entry_size);
    kept += stab_entry_size;
  }
  p.symsize = kept;
}

// A line's entry gives its address relative to the function written before
// it, which a link keeps only when both lie in one section.  The walk writes
// a line at the first boundary past its address, so that the line of a
// function placed lower (a later function of .text after one of
// .text.startup, a function after an inline one of its own section) can
// follow a function of another section.  Such lines move behind a function
// of their own section, the one starting last at or before them, else the
// first; in a section without functions, before the first function, where
// a line's value is its address.  A source-file entry goes before a moved
// line whose file is not the one named there, and one after the moved
// lines names that file again.
void regroup_stab_lines(zel *ozel, pending_stabs &p) {
  if (stab_places.empty()) return;
  const zel_size_type count = p.symsize / stab_entry_size;
  const auto entry = [&](zel_size_type i) { return p.syms + i * stab_entry_size; };
  const auto value_of = [&](zel_size_type i) {
    return ozel->xvec->zel_getx32(entry(i) + stab_value_at);
  };
  struct function {
    zel_size_type entry;
    zel_vma start;
    const stab_place *place;
  };
  std::vector<function> functions;
  for (zel_size_type i = 0; i < count; ++i)
    if (entry(i)[4] == N_FUN && ozel->xvec->zel_getx32(entry(i)) != 0)
      functions.push_back({i, value_of(i), stab_place_of(value_of(i))});
  if (functions.empty()) return;

  // The functions of each place, by their starts.
  std::map<const stab_place *, std::vector<std::size_t>> by_place;
  for (std::size_t k = 0; k < functions.size(); ++k)
    if (functions[k].place != nullptr) by_place[functions[k].place].push_back(k);
  for (auto &[place, in_place] : by_place)
    std::stable_sort(in_place.begin(), in_place.end(), [&](std::size_t a, std::size_t b) {
      return functions[a].start < functions[b].start;
    });

  // The lines moved behind each function, and before the first (`head`):
  // each with its address and the file named for it.
  struct moved_line {
    zel_size_type entry;
    zel_vma address;
    zel_vma file;
  };
  const std::size_t head = functions.size();
  std::vector<std::vector<moved_line>> moved(functions.size() + 1);
  std::vector<bool> is_moved(count, false);
  constexpr std::size_t none = ~std::size_t{0};
  std::size_t open = none, next_function = 0;
  zel_vma file = 0;
  bool moves = false;
  for (zel_size_type i = 0; i < count; ++i) {
    const unsigned type = entry(i)[4];
    if (type == N_SOL) file = ozel->xvec->zel_getx32(entry(i));
    if (next_function < functions.size() && functions[next_function].entry == i)
      open = next_function++;
    if (type != N_SLINE || open == none) continue;
    const zel_vma at = (functions[open].start + value_of(i)) & 0xffffffff;
    const stab_place *const place = stab_place_of(at);
    if (place == nullptr || place == functions[open].place) continue;
    const auto found = by_place.find(place);
    std::size_t anchor = head;
    if (found != by_place.end()) {
      const std::vector<std::size_t> &in_place = found->second;
      const auto after = std::upper_bound(
          in_place.begin(), in_place.end(), at,
          [&](zel_vma a, std::size_t k) { return a < functions[k].start; });
      anchor = after == in_place.begin() ? in_place.front() : *(after - 1);
    }
    moved[anchor].push_back({i, at, file});
    is_moved[i] = true;
    moves = true;
  }
  if (!moves) return;

  std::vector<zel_byte> out;
  out.reserve(p.symsize + 4 * stab_entry_size);
  const auto emit = [&](const zel_byte *e) { out.insert(out.end(), e, e + stab_entry_size); };
  const auto emit_source = [&](zel_vma name, zel_vma value) {
    zel_byte e[stab_entry_size] = {};
    ozel->xvec->zel_putx32(name, e);
    e[4] = N_SOL;
    ozel->xvec->zel_putx32(value, e + stab_value_at);
    emit(e);
  };
  // The lines moved to `to`, written where the file named last is `named`.
  const auto emit_moved = [&](std::size_t to, zel_vma named) {
    zel_vma current = named;
    for (const moved_line &line : moved[to]) {
      if (line.file != current) {
        emit_source(line.file, line.address);
        current = line.file;
      }
      zel_byte e[stab_entry_size];
      std::memcpy(e, entry(line.entry), stab_entry_size);
      const zel_vma value = to == head ? line.address : line.address - functions[to].start;
      ozel->xvec->zel_putx32(value & 0xffffffff, e + stab_value_at);
      emit(e);
    }
    if (current != named) emit_source(named, 0);
  };
  // The last function's lines go before the closing entry, and before the
  // entry that ends the function.
  zel_size_type end = count != 0 && entry(count - 1)[4] == N_SO &&
                              ozel->xvec->zel_getx32(entry(count - 1)) == 0
                          ? count - 1
                          : count;
  if (end != 0 && is_function_end(ozel, entry(end - 1))) --end;
  // A function's moved lines go before the entry that ends it, else before
  // the next function.
  std::vector<bool> placed(functions.size() + 1, false);
  const auto emit_moved_once = [&](std::size_t to, zel_vma named) {
    if (placed[to]) return;
    placed[to] = true;
    emit_moved(to, named);
  };
  std::size_t next = 0;
  file = 0;
  for (zel_size_type i = 0; i <= count; ++i) {
    if (next < functions.size() && functions[next].entry == i) {
      emit_moved_once(next == 0 ? head : next - 1, file);
      ++next;
    }
    if (i == end) emit_moved_once(functions.size() - 1, file);
    if (i < count && next != 0 && is_function_end(ozel, entry(i))) emit_moved_once(next - 1, file);
    if (i == count) break;
    if (is_moved[i]) continue;
    if (entry(i)[4] == N_SOL) file = ozel->xvec->zel_getx32(entry(i));
    emit(entry(i));
  }
  auto *const syms = static_cast<zel_byte *>(xmalloc(out.size()));
  std::memcpy(syms, out.data(), out.size());
  std::free(p.syms);
  p.syms = syms;
  p.symsize = out.size();
}

// The closing entry gives the end of the last function, which the writer
// takes for the highest address written: in a relocatable output that may
// lie in another section, which a link can put below the function.  It
// becomes the end of the last function's section, as a compiler gives it.
void close_stabs_at_last_function(zel *ozel, pending_stabs &p) {
  if (stab_places.empty() || p.symsize < stab_entry_size) return;
  zel_byte *const closing = p.syms + p.symsize - stab_entry_size;
  if (closing[4] != N_SO || ozel->xvec->zel_getx32(closing) != 0) return;
  const stab_place *last = nullptr;
  for (const zel_byte *e = p.syms; e < closing; e += stab_entry_size)
    if (e[4] == N_FUN && ozel->xvec->zel_getx32(e) != 0)
      last = stab_place_of(ozel->xvec->zel_getx32(e + stab_value_at));
  if (last == nullptr || stab_place_of(ozel->xvec->zel_getx32(closing + stab_value_at)) == last)
    return;
  ozel->xvec->zel_putx32(last->base + last->isection->size, closing + stab_value_at);
}

// Gives each address of the written entries back as an offset in its
// section, with a relocation against the output section that holds it.
// Lines before the first function give their addresses too.
bool relocate_written_stabs(zel *ozel, pending_stabs &p) {
  if (stab_places.empty()) return true;
  const reloc_howto_type *const howto = zel_reloc_type_lookup(ozel, ZEL_RELOC_32);
  if (howto == nullptr) {
    non_fatal("%s: cannot relocate the addresses of the debugging information",
              zel_get_filename(ozel));
    return false;
  }
  std::vector<arelent *> relocs;
  bool in_function = false;
  for (zel_size_type at = 0; at + stab_entry_size <= p.symsize; at += stab_entry_size) {
    zel_byte *const value_field = p.syms + at + stab_value_at;
    const unsigned type = p.syms[at + 4];
    const bool absolute_line = type == N_SLINE && !in_function;
    if (type == N_FUN && ozel->xvec->zel_getx32(p.syms + at) != 0) in_function = true;
    // A global variable is found by its name: in an object its entry gives
    // 0, not the place its section was read at.
    if (type == N_GSYM) {
      if (stab_place_of(ozel->xvec->zel_getx32(value_field)) != nullptr)
        ozel->xvec->zel_putx32(0, value_field);
      continue;
    }
    if (!stab_gives_address(type) && !absolute_line) continue;
    // A function's end gives its size.
    if (type == N_FUN && ozel->xvec->zel_getx32(p.syms + at) == 0) continue;
    const zel_vma value = ozel->xvec->zel_getx32(value_field);
    const stab_place *const place = stab_place_of(value);
    if (place == nullptr) continue;
    asection *const out = place->isection->output_section;
    auto *const rel = static_cast<arelent *>(zel_zalloc(ozel, sizeof(arelent)));
    if (rel == nullptr) {
      zel_nonfatal_message(nullptr, ozel, nullptr, nullptr);
      return false;
    }
    const zel_vma offset = value - place->base;
    rel->sym_ptr_ptr = out->symbol_ptr_ptr;
    rel->address = at + stab_value_at;
    rel->howto = howto;
    rel->addend = howto->partial_inplace ? 0 : offset;
    ozel->xvec->zel_putx32(howto->partial_inplace ? offset : 0, value_field);
    relocs.push_back(rel);
  }
  if (relocs.empty()) return true;
  auto **const table =
      static_cast<arelent **>(zel_alloc(ozel, (relocs.size() + 1) * sizeof(arelent *)));
  if (table == nullptr) {
    zel_nonfatal_message(nullptr, ozel, nullptr, nullptr);
    return false;
  }
  std::copy(relocs.begin(), relocs.end(), table);
  table[relocs.size()] = nullptr;
  p.stab->flags |= RELOC;
  zel_set_reloc(ozel, p.stab, table, static_cast<unsigned int>(relocs.size()));
  p.relocated = true;
  return true;
}

bool write_debugging_info(zel *ozel, void *dhandle) {
  const zel_flavour flavour = ozel->xvec->flavour;
  if (flavour == zel_target_ieee_flavour) return write_ieee_debugging_info(ozel, dhandle);
  if (flavour != zel_target_coff_flavour && flavour != zel_target_elf_flavour) {
    non_fatal("don't know how to write debugging information for %s", ozel->xvec->name);
    return false;
  }
  pending_stabs &p = converted_stabs;
  if (!write_stabs_in_sections_debugging_info(ozel, dhandle, &p.syms, &p.symsize, &p.strings,
                                              &p.stringsize))
    return false;
  drop_ends_outside_their_section(ozel, p);
  regroup_stab_lines(ozel, p);
  close_stabs_at_last_function(ozel, p);
  constexpr flagword flags = CONTENTS | READONLY | DEBUGGING;
  p.stab = zel_make_section_with_flags(ozel, ".stab", flags);
  p.stabstr = zel_make_section_with_flags(ozel, ".stabstr", flags);
  const bool ok = p.stab != nullptr && p.stabstr != nullptr &&
                  zel_set_section_size(ozel, p.stab, p.symsize) &&
                  zel_set_section_size(ozel, p.stabstr, p.stringsize);
  if (!ok) {
    zel_nonfatal_message(nullptr, ozel, nullptr, "can't create debugging section");
    std::free(p.syms);
    std::free(p.strings);
    p = pending_stabs{};
    return false;
  }
  p.stab->alignment_power = 2;
  p.stabstr->alignment_power = 0;
  if (!relocate_written_stabs(ozel, p)) {
    std::free(p.syms);
    std::free(p.strings);
    p = pending_stabs{};
    return false;
  }
  // The strings of ELF stabs are a string table; the writer then links the
  // entries to it and gives them their entry size.
  if (flavour == zel_target_elf_flavour && elf_section_data(p.stabstr) != nullptr)
    elf_section_data(p.stabstr)->this_hdr.sh_type = SHT_STRTAB;
  return true;
}

bool write_converted_stabs(zel *ozel) {
  pending_stabs &p = converted_stabs;
  bool ok = true;
  if (p.stab != nullptr && (!zel_set_section_contents(ozel, p.stab, p.syms, 0, p.symsize) ||
                            !zel_set_section_contents(ozel, p.stabstr, p.strings, 0, p.stringsize))) {
    zel_nonfatal_message(nullptr, ozel, nullptr, "can't set debugging section contents");
    ok = false;
  }
  std::free(p.syms);
  std::free(p.strings);
  p = pending_stabs{};
  return ok;
}

}  // namespace

bool copy_object(zel *izel, zel *ozel, const zel_arch_info_type *input_arch) {
  if (izel->xvec->byteorder != ozel->xvec->byteorder &&
      izel->xvec->byteorder != ZEL_ENDIAN_UNKNOWN && ozel->xvec->byteorder != ZEL_ENDIAN_UNKNOWN) {
    non_fatal("Unable to change endianness of input file(s)");
    return false;
  }

  if (!zel_set_format(ozel, izel->format)) {
    zel_nonfatal_message(nullptr, ozel, nullptr, nullptr);
    return false;
  }
  output_is_tekhex = ozel->xvec->flavour == zel_target_tekhex_flavour;
  output_is_coff = is_coff_file(ozel);

  if (izel->sections == nullptr) {
    non_fatal("error: the input file '%s' has no sections", zel_get_archive_filename(izel));
    return false;
  }

  if (!is_elf_file(izel)) {
    if (do_debug_sections == compress_zlib || do_debug_sections == compress_gnu_zlib ||
        do_debug_sections == compress_gabi_zlib) {
      non_fatal("--compress-debug-sections=[zlib|zlib-gnu|zlib-gabi] is unsupported on `%s'",
                zel_get_archive_filename(izel));
      return false;
    }
    if (do_elf_stt_common != 0) {
      non_fatal("--elf-stt-common=[yes|no] is unsupported on `%s'", zel_get_archive_filename(izel));
      return false;
    }
  }

  if (verbose)
    std::printf("copy from `%s' [%s] to `%s' [%s]\n", zel_get_archive_filename(izel),
                izel->xvec->name, zel_get_filename(ozel), ozel->xvec->name);

  if (!plan_rebase(izel)) return false;
  zel_vma start = 0;
  if (!extract_symbol)
    start = (set_start_set ? set_start : izel->start_address) + change_start + rebase.delta;

  if (ozel->format != zel_core) {
    flagword flags = izel->flags;
    flags |= zel_flags_to_set;
    flags &= ~zel_flags_to_clear;
    flags &= ozel->xvec->object_flags;
    if (rovaz_symbols == ROVAZ_ALL) flags &= ~HAS_RELOC;
    if (!zel_set_start_address(ozel, start) || !zel_set_file_flags(ozel, flags)) {
      zel_nonfatal_message(nullptr, izel, nullptr, nullptr);
      return false;
    }
  }

  zel_architecture iarch = zel_get_arch(izel);
  unsigned long imach = zel_get_mach(izel);
  if (input_arch != nullptr) {
    if (izel->arch_info == nullptr || izel->arch_info->arch == zel_arch_unknown) {
      iarch = input_arch->arch;
      imach = input_arch->mach;
    } else {
      non_fatal("Input file `%s' ignores binary architecture parameter.",
                zel_get_archive_filename(izel));
    }
  }
  if (!zel_set_arch_mach(ozel, iarch, imach) &&
      (izel->target_defaulted || zel_get_arch(izel) != zel_get_arch(ozel))) {
    if (zel_get_arch(izel) == zel_arch_unknown)
      non_fatal("Unable to recognise the format of the input file `%s'",
                zel_get_archive_filename(izel));
    else
      non_fatal("Output file cannot represent architecture `%s'",
                zel_printable_arch_mach(zel_get_arch(izel), zel_get_mach(izel)));
    return false;
  }

  if (!zel_set_format(ozel, izel->format)) {
    zel_nonfatal_message(nullptr, izel, nullptr, nullptr);
    return false;
  }

  if (internal_extra_pe_aouthdr *const pe = zel_pe_opthdr(ozel)) {
    if (const internal_extra_pe_aouthdr *const ipe = zel_pe_opthdr(izel)) *pe = *ipe;
    if (pe_file_alignment != PE_SETTING_UNSET) pe->FileAlignment = pe_file_alignment;
    if (pe_heap_reserve != PE_SETTING_UNSET) pe->SizeOfHeapReserve = pe_heap_reserve;
    if (pe_heap_commit != PE_SETTING_UNSET) pe->SizeOfHeapCommit = pe_heap_commit;
    if (pe_image_base != PE_SETTING_UNSET) pe->ImageBase = pe_image_base;
    if (pe_section_alignment != PE_SETTING_UNSET) pe->SectionAlignment = pe_section_alignment;
    if (pe_stack_reserve != PE_SETTING_UNSET) pe->SizeOfStackReserve = pe_stack_reserve;
    if (pe_stack_commit != PE_SETTING_UNSET) pe->SizeOfStackCommit = pe_stack_commit;
    if (pe_subsystem != -1) pe->Subsystem = static_cast<short>(pe_subsystem);
    if (pe_major_subsystem_version != -1)
      pe->MajorSubsystemVersion = static_cast<short>(pe_major_subsystem_version);
    if (pe_minor_subsystem_version != -1)
      pe->MinorSubsystemVersion = static_cast<short>(pe_minor_subsystem_version);
  }

  if (pe_section_alignment != PE_SETTING_UNSET || pe_file_alignment != PE_SETTING_UNSET) {
    const zel_vma file_alignment =
        pe_file_alignment != PE_SETTING_UNSET ? pe_file_alignment : PE_DEFAULT_FILE_ALIGNMENT;
    const zel_vma section_alignment = pe_section_alignment != PE_SETTING_UNSET
                                          ? pe_section_alignment
                                          : PE_DEFAULT_SECTION_ALIGNMENT;
    if (is_coff_file(ozel) && std::strncmp(ozel->xvec->name, "pei-", 4) == 0 &&
        section_alignment < file_alignment) {
      char file_text[20];
      char section_text[20];
      std::snprintf(file_text, sizeof file_text, "%016lx",
                    static_cast<unsigned long>(file_alignment));
      std::snprintf(section_text, sizeof section_text, "%016lx",
                    static_cast<unsigned long>(section_alignment));
      non_fatal("warning: file alignment (0x%s) > section alignment (0x%s)", file_text,
                section_text);
    }
  }

  free_symbol_tables();
  const long symsize = zel_get_symtab_upper_bound(izel);
  if (symsize < 0) {
    zel_nonfatal_message(nullptr, izel, nullptr, nullptr);
    return false;
  }
  isympp = static_cast<asymbol **>(
      xmalloc(std::max<std::size_t>(static_cast<std::size_t>(symsize), sizeof(asymbol *))));
  osympp = isympp;
  long symcount = zel_canonicalize_symtab(izel, isympp);
  if (symcount < 0) {
    zel_nonfatal_message(nullptr, izel, nullptr, nullptr);
    return false;
  }
  if (symcount == 0) {
    free_symbol_tables();
  }

  zel_map_over_sections(izel, setup_section, ozel);

  if (!extract_symbol && !ozel->xvec->_zel_copy_private_header_data(izel, ozel)) {
    status = 1;
    zel_nonfatal_message(nullptr, izel, nullptr, "error in private header data");
  }

  for (section_add *padd = add_sections; padd != nullptr; padd = padd->next) {
    const section_list *pset = find_section_list(padd->name, false, SECTION_CONTEXT_SET_FLAGS);
    const flagword flags = pset != nullptr ? pset->flags | CONTENTS : CONTENTS | READONLY | DATA;
    if (zel_get_section_by_name(ozel, padd->name) != nullptr) {
      zel_nonfatal_message(nullptr, ozel, nullptr, "can't add section '%s'", padd->name);
      return false;
    }
    padd->section = zel_make_section_with_flags(ozel, padd->name, flags | LINKER_CREATED);
    if (padd->section == nullptr) {
      zel_nonfatal_message(nullptr, ozel, nullptr, "can't create section `%s'", padd->name);
      return false;
    }
    if (!zel_set_section_size(ozel, padd->section, padd->size)) {
      zel_nonfatal_message(nullptr, ozel, padd->section, nullptr);
      return false;
    }
    pset =
        find_section_list(padd->name, false, SECTION_CONTEXT_SET_VMA | SECTION_CONTEXT_ALTER_VMA);
    if (pset != nullptr) {
      padd->section->vma = pset->vma_val;
      padd->section->lma = pset->vma_val;
      padd->section->user_set_vma = 1;
    }
    pset =
        find_section_list(padd->name, false, SECTION_CONTEXT_SET_LMA | SECTION_CONTEXT_ALTER_LMA);
    if (pset != nullptr) padd->section->lma = pset->lma_val;
  }

  for (section_add *pupdate = update_sections; pupdate != nullptr; pupdate = pupdate->next) {
    asection *const isec = zel_get_section_by_name(izel, pupdate->name);
    // A section that a strip action dropped has nowhere to take the update.
    if (isec == nullptr || isec->output_section == nullptr) {
      non_fatal("error: %s not found, can't be updated", pupdate->name);
      return false;
    }
    pupdate->section = isec->output_section;
    if (!zel_set_section_size(ozel, pupdate->section, pupdate->size)) {
      zel_nonfatal_message(nullptr, ozel, pupdate->section, nullptr);
      return false;
    }
  }

  for (const section_add *pdump = dump_sections; pdump != nullptr; pdump = pdump->next) {
    asection *const sec = zel_get_section_by_name(izel, pdump->name);
    if (sec == nullptr) {
      zel_nonfatal_message(nullptr, ozel, nullptr, "can't dump section '%s' - it does not exist",
                           pdump->name);
      continue;
    }
    if ((sec->flags & CONTENTS) == 0) {
      zel_nonfatal_message(nullptr, ozel, sec, "can't dump section - it has no contents");
      continue;
    }
    if (sec->size == 0) {
      zel_nonfatal_message(nullptr, ozel, sec, "can't dump section - it is empty");
      continue;
    }
    // Written by the rule for outputs: a file is replaced only once the
    // dump is complete, a link that leads nowhere is refused.
    if (same_destination(pdump->filename, zel_get_filename(izel)) ||
        is_input_file(pdump->filename)) {
      non_fatal("output file %s is also an input file", pdump->filename);
      status = 1;
      continue;
    }
    if (same_destination(pdump->filename, zel_get_filename(ozel))) {
      non_fatal("section dump file %s is also the output file", pdump->filename);
      status = 1;
      continue;
    }
    for (auto it = pending_dumps.begin(); it != pending_dumps.end(); ++it)
      if (std::strcmp((*it)->name, pdump->filename) == 0) {
        output_abandon(it->get());
        pending_dumps.erase(it);
        break;
      }
    auto dump_file = std::make_unique<output_file>();
    output_file &dump = *dump_file;
    std::FILE *const f = output_fopen(&dump, pdump->filename, "stXXXXXX");
    if (f == nullptr) {
      const int err = errno;
      zel_set_error(zel_error_system_call);
      errno = err;
      zel_nonfatal_message(pdump->filename, nullptr, nullptr, "could not open section dump file");
      status = 1;
      continue;
    }
    zel_byte *contents = nullptr;
    bool written = true;
    if (zel_malloc_and_get_section(izel, sec, &contents)) {
      written = std::fwrite(contents, 1, sec->size, f) == sec->size;
    } else {
      zel_nonfatal_message(nullptr, izel, sec, "could not retrieve section contents");
    }
    std::free(contents);
    int err = written ? 0 : errno;
    if (!written) {
      std::fclose(f);
      output_abandon(&dump);
    } else {
      err = output_finish_text(&dump, f);
    }
    // Into a stream too, the bytes go only with the output.
    if (written && err == 0) pending_dumps.push_back(std::move(dump_file));
    if (!written || err != 0) {
      non_fatal("error writing section contents to %s (error: %s)", pdump->filename,
                xstrerror(err != 0 ? err : EIO));
      return false;
    }
  }

  asection *gnu_debuglink_section = nullptr;
  if (gnu_debuglink_filename != nullptr) {
    if (zel_get_section_by_name(ozel, debuglink_section_name) != nullptr) {
      non_fatal("%s: debuglink section already exists", zel_get_filename(ozel));
      gnu_debuglink_filename = nullptr;
    } else {
      gnu_debuglink_section = zel_create_gnu_debuglink_section(ozel, gnu_debuglink_filename);
      if (gnu_debuglink_section == nullptr) {
        zel_nonfatal_message(nullptr, ozel, nullptr, "cannot create debug link section `%s'",
                             gnu_debuglink_filename);
        return false;
      }
      if (is_coff_file(ozel)) {
        zel_vma highest = 0;
        for (const asection *s = ozel->sections; s != nullptr; s = s->next)
          if (s->vma != 0 && s->vma + s->size > highest) highest = s->vma + s->size;
        zel_vma vma = coff_debuglink_alignment;
        if (highest != 0) {
          const zel_vma rounded =
              (highest + coff_debuglink_alignment - 1) & ~(coff_debuglink_alignment - 1);
          vma = rounded < highest ? ~static_cast<zel_vma>(0) : rounded;
        }
        gnu_debuglink_section->vma = vma;
        gnu_debuglink_section->lma = vma;
      }
    }
  }

  std::vector<asection *> osections;
  std::vector<zel_size_type> gaps;
  zel_size_type max_gap = 0;
  if (ozel->section_count != 0 && (gap_fill_set || pad_to_set)) {
    for (asection *s = ozel->sections; s != nullptr; s = s->next) osections.push_back(s);
    std::stable_sort(osections.begin(), osections.end(), section_lma_less);
    gaps.assign(osections.size(), 0);
    const std::size_t c = osections.size();
    if (gap_fill_set) {
      for (std::size_t i = 0; i + 1 < c; ++i) {
        asection *const sec = osections[i];
        if ((sec->flags & (CONTENTS | LOAD)) != (CONTENTS | LOAD)) continue;
        const zel_size_type size = sec->size;
        const zel_vma gap_start = sec->lma + size;
        const zel_vma gap_stop = osections[i + 1]->lma;
        if (gap_start >= gap_stop) continue;
        if (!zel_set_section_size(ozel, sec, size + (gap_stop - gap_start))) {
          zel_nonfatal_message(nullptr, ozel, sec, "Can't fill gap after section");
          status = 1;
          break;
        }
        gaps[i] = gap_stop - gap_start;
        max_gap = std::max(max_gap, gaps[i]);
      }
    }
    if (pad_to_set) {
      asection *const last = osections[c - 1];
      const zel_vma end = last->lma + last->size;
      if (end < pad_to) {
        if (!zel_set_section_size(ozel, last, pad_to - last->lma)) {
          zel_nonfatal_message(nullptr, ozel, last, "can't add padding");
          status = 1;
        } else {
          gaps[c - 1] = pad_to - end;
          max_gap = std::max(max_gap, gaps[c - 1]);
        }
      }
    }
  }

  void *dhandle = nullptr;
  if (convert_debugging) {
    // A file whose debugging information cannot be read fails the copy's
    // status; the message came from the reader.
    place_sections_for_stabs(izel);
    read_relocated_stabs = !stab_places.empty();
    dhandle = read_debugging_info(izel, isympp, symcount, false);
    read_relocated_stabs = false;
    unplace_sections_for_stabs();
    if (dhandle == nullptr) status = 1;
  }

  if (isympp != nullptr && symbol_filtering_wanted()) {
    if (rovaz_symbols != ROVAZ_ALL)
      zel_map_over_sections(izel, mark_symbols_used_in_relocations, isympp);
    osympp = static_cast<asymbol **>(
        xmalloc((static_cast<std::size_t>(symcount) + static_cast<std::size_t>(add_symbols) + 1) *
                sizeof(asymbol *)));
    symcount = filter_symbols(izel, ozel, osympp, isympp, symcount);
  } else if (isympp == nullptr && add_symbols > 0) {
    osympp = static_cast<asymbol **>(
        xmalloc((static_cast<std::size_t>(add_symbols) + 1) * sizeof(asymbol *)));
    symcount = filter_symbols(izel, ozel, osympp, nullptr, 0);
  }

  if (osympp != nullptr && !define_weak_externals(izel, ozel, osympp, symcount)) {
    status = 1;
    return false;
  }

  if (convert_debugging && dhandle != nullptr && !write_debugging_info(ozel, dhandle)) {
    status = 1;
    return false;
  }

  // A COFF object names a section by its section symbol: the relocations
  // of another format's input against sections are converted to the
  // output sections' symbols, which the table then holds.
  asymbol **table = osympp;
  const reloc_convention in = convention_of(izel);
  if (((in != reloc_convention::none && in != reloc_convention::coff) || converted_stabs.relocated) &&
      convention_of(ozel) == reloc_convention::coff && ozel->section_count != 0) {
    const std::size_t count = static_cast<std::size_t>(symcount) + ozel->section_count;
    table = static_cast<asymbol **>(zel_alloc(ozel, (count + 1) * sizeof(asymbol *)));
    if (table == nullptr) {
      zel_nonfatal_message(nullptr, ozel, nullptr, nullptr);
      return false;
    }
    for (long i = 0; i < symcount; ++i) table[i] = osympp[i];
    for (asection *sec = ozel->sections; sec != nullptr; sec = sec->next)
      if (sec->symbol != nullptr && sec->size != 0) table[symcount++] = sec->symbol;
    table[symcount] = nullptr;
  }
  if (!zel_set_symtab(ozel, table, static_cast<unsigned int>(symcount))) {
    zel_nonfatal_message(nullptr, ozel, nullptr, nullptr);
    return false;
  }

  converted_inplace.clear();
  zel_map_over_sections(izel, copy_relocations_in_section, ozel);
  if (!make_comdat_groups(izel, ozel, osympp, symcount)) return false;
  zel_map_over_sections(izel, copy_section, ozel);
  for (asection *const group : comdat_groups)
    if (!zel_set_section_contents(ozel, group, group->contents, 0, group->size)) {
      zel_nonfatal_message(nullptr, ozel, group, nullptr);
      return false;
    }
  if (!write_converted_stabs(ozel)) {
    status = 1;
    return false;
  }

  for (const section_add *padd = add_sections; padd != nullptr; padd = padd->next)
    if (!zel_set_section_contents(ozel, padd->section, padd->contents, 0, padd->size)) {
      zel_nonfatal_message(nullptr, ozel, padd->section, nullptr);
      return false;
    }
  for (const section_add *pupdate = update_sections; pupdate != nullptr; pupdate = pupdate->next)
    if (!zel_set_section_contents(ozel, pupdate->section, pupdate->contents, 0, pupdate->size)) {
      zel_nonfatal_message(nullptr, ozel, pupdate->section, nullptr);
      return false;
    }

  if (gnu_debuglink_section != nullptr &&
      !zel_fill_in_gnu_debuglink_section(ozel, gnu_debuglink_section, gnu_debuglink_filename)) {
    zel_nonfatal_message(nullptr, ozel, nullptr, "cannot fill debug link section `%s'",
                         gnu_debuglink_filename);
    return false;
  }

  if (max_gap != 0) {
    const std::vector<zel_byte> buf(std::min<zel_size_type>(max_gap, fill_chunk), gap_fill);
    for (std::size_t i = 0; i < osections.size(); ++i) {
      if (gaps[i] == 0) continue;
      zel_size_type left = gaps[i];
      auto off = static_cast<file_ptr>(osections[i]->size - left);
      while (left > 0) {
        const zel_size_type now = std::min<zel_size_type>(left, buf.size());
        if (!zel_set_section_contents(ozel, osections[i], buf.data(), off, now)) {
          zel_nonfatal_message(nullptr, ozel, osections[i], nullptr);
          return false;
        }
        left -= now;
        off += static_cast<file_ptr>(now);
      }
    }
  }

  if (!ozel->xvec->_zel_copy_private_zel_data(izel, ozel)) {
    zel_nonfatal_message(nullptr, ozel, nullptr, "error copying private ZEL data");
    return false;
  }

  if (use_alt_mach_code != 0 && !set_alt_mach_code(ozel, use_alt_mach_code)) {
    non_fatal("this target does not support %lu alternative machine codes", use_alt_mach_code);
    if (is_elf(ozel)) {
      non_fatal("treating that number as an absolute e_machine value instead");
      elf_elfheader(ozel)->e_machine = static_cast<unsigned short>(use_alt_mach_code);
    } else {
      non_fatal("ignoring the alternative value");
    }
  }
  return true;
}
