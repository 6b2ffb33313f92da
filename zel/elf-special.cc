// ELF special sections by name: the type and flags that a section made by
// name (rather than read from a header) takes, and the ELF part of making
// any section of an ELF file.
#include <cstring>
#include <iterator>

#include "elf-internal.h"

namespace {

constexpr zel_vma W = SHF_WRITE;
constexpr zel_vma A = SHF_ALLOC;
constexpr zel_vma X = SHF_EXECINSTR;

template <std::size_t N>
constexpr zel_elf_special_section entry(const char (&prefix)[N], int suffix_length,
                                        unsigned int type, zel_vma attr) {
  // A positive suffix length counts characters that follow the prefix text.
  return {prefix, static_cast<unsigned int>(N - 1 - (suffix_length > 0 ? suffix_length : 0)),
          suffix_length, type, attr};
}
constexpr zel_elf_special_section table_end = {nullptr, 0, 0, 0, 0};

constexpr zel_elf_special_section special_sections_b[] = {
    entry(".bss", -2, SHT_NOBITS, A | W), table_end};
constexpr zel_elf_special_section special_sections_c[] = {
    entry(".comment", 0, SHT_PROGBITS, 0), table_end};
constexpr zel_elf_special_section special_sections_d[] = {
    entry(".data", -2, SHT_PROGBITS, A | W),
    entry(".data1", 0, SHT_PROGBITS, A | W),
    entry(".debug", 0, SHT_PROGBITS, 0),
    entry(".debug_line", 0, SHT_PROGBITS, 0),
    entry(".debug_info", 0, SHT_PROGBITS, 0),
    entry(".debug_abbrev", 0, SHT_PROGBITS, 0),
    entry(".debug_aranges", 0, SHT_PROGBITS, 0),
    entry(".dynamic", 0, SHT_DYNAMIC, A),
    entry(".dynstr", 0, SHT_STRTAB, A),
    entry(".dynsym", 0, SHT_DYNSYM, A),
    table_end};
constexpr zel_elf_special_section special_sections_f[] = {
    entry(".fini", 0, SHT_PROGBITS, A | X), entry(".fini_array", 0, SHT_FINI_ARRAY, A | W),
    table_end};
constexpr zel_elf_special_section special_sections_g[] = {
    entry(".gnu.linkonce.b", -2, SHT_NOBITS, A | W),
    entry(".gnu.lto_", -1, SHT_PROGBITS, SHF_EXCLUDE),
    entry(".got", 0, SHT_PROGBITS, A | W),
    entry(".gnu.version", 0, SHT_GNU_versym, 0),
    entry(".gnu.version_d", 0, SHT_GNU_verdef, 0),
    entry(".gnu.version_r", 0, SHT_GNU_verneed, 0),
    entry(".gnu.liblist", 0, SHT_GNU_LIBLIST, A),
    entry(".gnu.conflict", 0, SHT_RELA, A),
    entry(".gnu.hash", 0, SHT_GNU_HASH, A),
    table_end};
constexpr zel_elf_special_section special_sections_h[] = {entry(".hash", 0, SHT_HASH, A),
                                                          table_end};
constexpr zel_elf_special_section special_sections_i[] = {
    entry(".init", 0, SHT_PROGBITS, A | X), entry(".init_array", 0, SHT_INIT_ARRAY, A | W),
    entry(".interp", 0, SHT_PROGBITS, 0), table_end};
constexpr zel_elf_special_section special_sections_l[] = {entry(".line", 0, SHT_PROGBITS, 0),
                                                          table_end};
constexpr zel_elf_special_section special_sections_n[] = {
    entry(".note.GNU-stack", 0, SHT_PROGBITS, 0), entry(".note", -1, SHT_NOTE, 0), table_end};
constexpr zel_elf_special_section special_sections_p[] = {
    entry(".preinit_array", 0, SHT_PREINIT_ARRAY, A | W), entry(".plt", 0, SHT_PROGBITS, A | X),
    table_end};
constexpr zel_elf_special_section special_sections_r[] = {
    entry(".rodata", -2, SHT_PROGBITS, A), entry(".rodata1", 0, SHT_PROGBITS, A),
    entry(".rela", -1, SHT_RELA, 0), entry(".rel", -1, SHT_REL, 0), table_end};
constexpr zel_elf_special_section special_sections_s[] = {
    entry(".shstrtab", 0, SHT_STRTAB, 0), entry(".strtab", 0, SHT_STRTAB, 0),
    entry(".symtab", 0, SHT_SYMTAB, 0), entry(".stabstr", 3, SHT_STRTAB, 0), table_end};
constexpr zel_elf_special_section special_sections_t[] = {
    entry(".text", -2, SHT_PROGBITS, A | X), entry(".tbss", -2, SHT_NOBITS, A | W | SHF_TLS),
    entry(".tdata", -2, SHT_PROGBITS, A | W | SHF_TLS), table_end};
constexpr zel_elf_special_section special_sections_z[] = {
    entry(".zdebug_line", 0, SHT_PROGBITS, 0), entry(".zdebug_info", 0, SHT_PROGBITS, 0),
    entry(".zdebug_abbrev", 0, SHT_PROGBITS, 0), entry(".zdebug_aranges", 0, SHT_PROGBITS, 0),
    table_end};

// Indexed by the second letter of the name, from 'b' to 'z'.
constexpr const zel_elf_special_section *special_sections[] = {
    special_sections_b, special_sections_c, special_sections_d, nullptr, special_sections_f,
    special_sections_g, special_sections_h, special_sections_i, nullptr, nullptr,
    special_sections_l, nullptr, special_sections_n, nullptr, special_sections_p,
    nullptr, special_sections_r, special_sections_s, special_sections_t, nullptr,
    nullptr, nullptr, nullptr, nullptr, special_sections_z};
static_assert(std::size(special_sections) == 'z' - 'b' + 1);

}  // namespace

const zel_elf_special_section *_zel_elf_get_special_section(
    const char *name, const zel_elf_special_section *spec, unsigned int rela) {
  if (spec == nullptr) return nullptr;
  const std::size_t len = std::strlen(name);
  for (unsigned int i = 0; spec[i].prefix != nullptr; ++i) {
    const zel_elf_special_section &s = spec[i];
    if (len < s.prefix_length || std::memcmp(name, s.prefix, s.prefix_length) != 0) continue;
    const char next = name[s.prefix_length];
    if (s.suffix_length <= 0) {
      if (next == '\0') return &s;
      if (s.suffix_length == 0) continue;
      if (next == '.') return &s;
      // -1 also matches any continuation, except a ".rel" entry for a RELA
      // section (".rela.text" is not a ".rel" section).
      if (s.suffix_length == -1 && (rela == 0 || s.type != SHT_REL)) return &s;
      continue;
    }
    const std::size_t suffix = static_cast<std::size_t>(s.suffix_length);
    if (len < s.prefix_length + suffix) continue;
    if (std::memcmp(name + len - suffix, s.prefix + s.prefix_length, suffix) == 0) return &s;
  }
  return nullptr;
}

const zel_elf_special_section *_zel_elf_get_sec_type_attr(zel *azel, asection *sec) {
  if (sec->name == nullptr) return nullptr;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  if (bed->special_sections != nullptr) {
    const zel_elf_special_section *const ssect =
        _zel_elf_get_special_section(sec->name, bed->special_sections, sec->use_rela_p);
    if (ssect != nullptr) return ssect;
  }
  if (sec->name[0] != '.') return nullptr;
  const char letter = sec->name[1];
  if (letter < 'b' || letter > 'z') return nullptr;
  return _zel_elf_get_special_section(sec->name, special_sections[letter - 'b'], sec->use_rela_p);
}

bool _zel_elf_new_section_hook(zel *azel, asection *sec) {
  if (sec->used_by_zel == nullptr) {
    sec->used_by_zel = _zel_elf_new_section_data(azel);
    if (sec->used_by_zel == nullptr) return false;
  }
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  sec->use_rela_p = bed->default_use_rela_p;

  // Sections read from a file keep their header's type and flags.
  if (azel->direction != read_direction || (sec->flags & LINKER_CREATED) != 0) {
    const zel_elf_special_section *const ssect = bed->get_sec_type_attr(azel, sec);
    if (ssect != nullptr &&
        (sec->flags == SEC_NO_FLAGS || (sec->flags & LINKER_CREATED) != 0 ||
         ssect->type == SHT_INIT_ARRAY || ssect->type == SHT_FINI_ARRAY)) {
      elf_section_data(sec)->this_hdr.sh_type = ssect->type;
      elf_section_data(sec)->this_hdr.sh_flags = ssect->attr;
    }
    return _zel_generic_new_section_hook(azel, sec);
  }
  // A section read from a linker input needs no symbol of its own: the link
  // takes section symbols from the file's symbol table and writes those of
  // the output's sections.  One record fewer for each section of each input.
  if (azel->is_linker_input) {
    sec->symbol = nullptr;
    sec->symbol_ptr_ptr = &sec->symbol;
    return true;
  }
  return _zel_generic_new_section_hook(azel, sec);
}
