// Linking one ELF input in the final link: its local symbols, the
// relocation of each of its sections through the back end, the writing of
// the contents, and the relocations kept in relocatable output and under
// --emit-relocs; the relocation reader of the ELF linker; and the
// evaluation of symbols whose names are relocation expressions.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "elf-final-link.h"
#include "elf-read.h"
#include "elf-zel-more.h"
#include "libzel-internal.h"
#include "zel-compress.h"

namespace {

// Whether the output section was dropped from the output's section list.
bool removed_from_output(const zel *ozel, const asection *osec) {
  for (const asection *s = ozel->sections; s != nullptr; s = s->next)
    if (s == osec) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Relocation expressions.

constexpr std::size_t COMPLEX_MAX = 4096;

bool resolve_symbol(const char *name, zel *input_zel, elf_final_link_info *flinfo,
                    zel_vma *result, Elf_Internal_Sym *isymbuf, std::size_t locsymcount) {
  Elf_Internal_Shdr *const symtab_hdr = &elf_tdata(input_zel)->symtab_hdr;
  for (std::size_t i = 0; i < locsymcount; ++i) {
    Elf_Internal_Sym *const sym = isymbuf + i;
    if (ELF_ST_BIND(sym->st_info) != STB_LOCAL) continue;
    const char *const candidate =
        zel_elf_string_from_elf_section(input_zel, symtab_hdr->sh_link, sym->st_name);
    if (candidate != nullptr && std::strcmp(candidate, name) == 0) {
      asection *sec = flinfo->sections[i];
      if (sec == nullptr) continue;
      *result = _zel_elf_rel_local_sym(input_zel, sym, &sec, 0);
      *result += sec->output_offset + sec->output_section->vma;
      return true;
    }
  }
  zel_link_hash_entry *const h =
      zel_link_hash_lookup(flinfo->info->hash, name, false, false, true);
  if (h != nullptr && (h->type == zel_link_hash_defined || h->type == zel_link_hash_defweak)) {
    asection *const sec = h->u.def.section;
    if (sec->output_section == nullptr) return false;
    *result = h->u.def.value + sec->output_offset + sec->output_section->vma;
    return true;
  }
  return false;
}

bool resolve_section(const char *name, asection *sections, zel_vma *result, zel *azel) {
  for (asection *curr = sections; curr != nullptr; curr = curr->next)
    if (std::strcmp(curr->name, name) == 0) {
      *result = curr->vma;
      return true;
    }
  const std::size_t len = std::strlen(name);
  for (asection *curr = sections; curr != nullptr; curr = curr->next) {
    const std::size_t clen = std::strlen(curr->name);
    if (clen + 4 == len && std::strncmp(curr->name, name, clen) == 0 &&
        std::strcmp(name + clen, ".end") == 0) {
      *result = curr->vma + curr->size / zel_octets_per_byte(azel);
      return true;
    }
  }
  return false;
}

struct eval_context {
  zel *input_zel;
  elf_final_link_info *flinfo;
  zel_vma dot;
  Elf_Internal_Sym *isymbuf;
  std::size_t locsymcount;
  bool signed_p;
  const char *end;
};

enum class op_kind { unary, binary };

struct op_row {
  const char *text;
  op_kind kind;
  int code;
};

// Two-character operators first, in the order they are tried.
constexpr op_row operators[] = {
    {"0-", op_kind::unary, 'n'},  {"<<", op_kind::binary, 'L'}, {">>", op_kind::binary, 'R'},
    {"==", op_kind::binary, 'E'}, {"!=", op_kind::binary, 'N'}, {"<=", op_kind::binary, 'l'},
    {">=", op_kind::binary, 'g'}, {"&&", op_kind::binary, 'A'}, {"||", op_kind::binary, 'O'},
    {"!", op_kind::unary, '!'},   {"~", op_kind::unary, '~'},   {"%", op_kind::binary, '%'},
    {"&", op_kind::binary, '&'},  {"*", op_kind::binary, '*'},  {"+", op_kind::binary, '+'},
    {"-", op_kind::binary, '-'},  {"/", op_kind::binary, '/'},  {"<", op_kind::binary, '<'},
    {">", op_kind::binary, '>'},  {"^", op_kind::binary, '^'},  {"|", op_kind::binary, '|'},
};

// The evaluation keeps its own stack of pending operators, so a deeply
// nested expression cannot exhaust the process stack.
struct pending {
  int code;
  bool have_left;
  zel_vma left;
};

bool apply_binary(int code, zel_vma a, zel_vma b, bool sgn, zel_vma *out) {
  const auto sa = static_cast<int64_t>(a), sb = static_cast<int64_t>(b);
  switch (code) {
    case 'L': *out = b >= 64 ? 0 : a << b; return true;
    case 'R':
      if (sgn)
        *out = static_cast<zel_vma>(b >= 64 ? (sa < 0 ? -1 : 0) : sa >> b);
      else
        *out = b >= 64 ? 0 : a >> b;
      return true;
    case 'E': *out = a == b; return true;
    case 'N': *out = a != b; return true;
    case 'l': *out = sgn ? sa <= sb : a <= b; return true;
    case 'g': *out = sgn ? sa >= sb : a >= b; return true;
    case 'A': *out = a != 0 && b != 0; return true;
    case 'O': *out = a != 0 || b != 0; return true;
    case '%':
    case '/':
      // No defined result: the expression fails instead of trapping.
      if (b == 0 || (sgn && sb == -1 && sa == INT64_MIN)) return false;
      if (code == '/')
        *out = sgn ? static_cast<zel_vma>(sa / sb) : a / b;
      else
        *out = sgn ? static_cast<zel_vma>(sa % sb) : a % b;
      return true;
    case '&': *out = a & b; return true;
    case '*': *out = a * b; return true;
    case '+': *out = a + b; return true;
    case '-': *out = a - b; return true;
    case '<': *out = sgn ? sa < sb : a < b; return true;
    case '>': *out = sgn ? sa > sb : a > b; return true;
    case '^': *out = a ^ b; return true;
    case '|': *out = a | b; return true;
    default: return false;
  }
}

// Evaluates the expression at `*symp`, which `end` bounds.
bool eval_expression(zel_vma *result, const char **symp, eval_context &cx) {
  std::vector<pending> stack;
  const char *sym = *symp;
  for (;;) {
    const std::size_t remaining = static_cast<std::size_t>(cx.end - sym);
    if (remaining < 1 || remaining > COMPLEX_MAX) {
      zel_set_error(zel_error_invalid_operation);
      return false;
    }
    zel_vma value;
    bool leaf = true;
    const char c = *sym;
    if (c == '.') {
      value = cx.dot;
      ++sym;
    } else if (c == '#') {
      ++sym;
      value = 0;
      for (; sym < cx.end && std::isxdigit(static_cast<unsigned char>(*sym)); ++sym)
        value = value * 16 + static_cast<zel_vma>(std::isdigit(static_cast<unsigned char>(*sym))
                                                      ? *sym - '0'
                                                      : (*sym | 0x20) - 'a' + 10);
    } else if (c == 's' || c == 'S') {
      const bool symbol_first = c == 's';
      ++sym;
      std::size_t len = 0;
      for (; sym < cx.end && std::isdigit(static_cast<unsigned char>(*sym)); ++sym)
        len = len >= COMPLEX_MAX ? COMPLEX_MAX : len * 10 + static_cast<std::size_t>(*sym - '0');
      // The separator, then the name.
      if (sym >= cx.end || len >= COMPLEX_MAX ||
          len > static_cast<std::size_t>(cx.end - (sym + 1))) {
        zel_set_error(zel_error_invalid_operation);
        return false;
      }
      ++sym;
      char symbuf[COMPLEX_MAX];
      std::memcpy(symbuf, sym, len);
      symbuf[len] = '\0';
      sym += len;
      const bool found =
          symbol_first
              ? (resolve_symbol(symbuf, cx.input_zel, cx.flinfo, &value, cx.isymbuf,
                                cx.locsymcount) ||
                 resolve_section(symbuf, cx.flinfo->output_zel->sections, &value, cx.input_zel))
              : (resolve_section(symbuf, cx.flinfo->output_zel->sections, &value, cx.input_zel) ||
                 resolve_symbol(symbuf, cx.input_zel, cx.flinfo, &value, cx.isymbuf,
                                cx.locsymcount));
      if (!found) {
        _zel_error_handler("undefined %s reference in complex symbol: %s",
                           symbol_first ? "symbol" : "section", symbuf);
        return false;
      }
    } else {
      leaf = false;
      const op_row *row = nullptr;
      for (const op_row &r : operators)
        if (std::strncmp(sym, r.text, std::strlen(r.text)) == 0) {
          row = &r;
          break;
        }
      if (row == nullptr) {
        _zel_error_handler("unknown operator '%c' in complex symbol", c);
        zel_set_error(zel_error_invalid_operation);
        return false;
      }
      sym += std::strlen(row->text);
      if (*sym == ':') ++sym;
      stack.push_back({row->code, row->kind == op_kind::unary, 0});
      // A unary operator is marked as already holding its left side.
      if (row->kind == op_kind::unary) stack.back().have_left = false, stack.back().left = 1;
      continue;
    }
    (void)leaf;
    // Fold the value into the pending operators.
    for (;;) {
      if (stack.empty()) {
        *result = value;
        *symp = sym;
        return true;
      }
      pending &top = stack.back();
      const bool unary = top.code == 'n' || top.code == '!' || top.code == '~';
      if (unary) {
        value = top.code == 'n' ? 0 - value : top.code == '!' ? (value == 0) : ~value;
        stack.pop_back();
        continue;
      }
      if (!top.have_left) {
        top.have_left = true;
        top.left = value;
        // The separator between the operands is skipped unseen.
        ++sym;
        break;
      }
      zel_vma out;
      if (!apply_binary(top.code, top.left, value, cx.signed_p, &out)) {
        zel_set_error(zel_error_invalid_operation);
        return false;
      }
      value = out;
      stack.pop_back();
    }
  }
}

// ---------------------------------------------------------------------------
// Reading relocations.

// Whether the symbol index of `rel` lies inside the object's symbol table
// of `nsyms` entries; otherwise the failure is reported.
bool reloc_symbol_in_table_quietly(const Elf_Internal_Rela &rel, unsigned int r_sym_shift,
                                   std::size_t nsyms) {
  const zel_vma r_symndx = rel.r_info >> r_sym_shift;
  return r_symndx < nsyms || (nsyms == 0 && r_symndx == 0);
}

bool reloc_symbol_in_table(zel *azel, asection *sec, const Elf_Internal_Rela &rel,
                           unsigned int r_sym_shift, std::size_t nsyms) {
  if (reloc_symbol_in_table_quietly(rel, r_sym_shift, nsyms)) return true;
  const zel_vma r_symndx = rel.r_info >> r_sym_shift;
  if (nsyms == 0)
    _zel_error_handler(
        "%B: non-zero symbol index (0x%lx) for offset 0x%lx in section `%A' when the object "
        "file has no symbol table",
        azel, sec, static_cast<unsigned long>(r_symndx), static_cast<unsigned long>(rel.r_offset));
  else
    _zel_error_handler(
        "%B: bad reloc symbol index (0x%lx >= 0x%lx) for offset 0x%lx in section `%A'", azel, sec,
        static_cast<unsigned long>(r_symndx), static_cast<unsigned long>(nsyms),
        static_cast<unsigned long>(rel.r_offset));
  zel_set_error(zel_error_bad_value);
  return false;
}

// The symbol count of the object's symbol table.
std::size_t symbol_count(zel *azel) {
  const Elf_Internal_Shdr *const symtab_hdr = &elf_tdata(azel)->symtab_hdr;
  return symtab_hdr->sh_entsize != 0 ? symtab_hdr->sh_size / symtab_hdr->sh_entsize : 0;
}

// Whether the records of `shdr` are the internal form's three words as they
// lie: 64-bit little-endian records with addends on a little-endian host.
bool relocs_lie_as_internal(zel *azel, const Elf_Internal_Shdr *shdr) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  return std::endian::native == std::endian::little && bed->s->arch_size == 64 &&
         bed->s->int_rels_per_ext_rel == 1 && shdr->sh_entsize == bed->s->sizeof_rela &&
         shdr->sh_entsize == sizeof(Elf64_External_Rela) &&
         sizeof(Elf_Internal_Rela) == sizeof(Elf64_External_Rela) &&
         azel->xvec->zel_h_getx64 == zel_getl64 &&
         azel->xvec->zel_h_getx_signed_64 == zel_getl_signed_64;
}

// The relocations of `sec` where they lie in the input's mapping, taken as
// the section's own records (they may be edited there: the mapping is
// private), in `*relocs`; null there when they cannot be (the input is not
// mapped, the records are not the internal form, both kinds of table are
// present, or the table is not aligned for the records), and they are read
// as usual.  Archive members read theirs: a member opened again shares its
// archive's mapping and must find the file's records.  False when a record
// names no symbol of the object.
bool relocs_where_they_lie(zel *azel, asection *sec, Elf_Internal_Rela **relocs) {
  *relocs = nullptr;
  if (azel->my_archive != nullptr) return true;
  const zel_elf_section_data *const esdo = elf_section_data(sec);
  if ((esdo->rel.hdr == nullptr) == (esdo->rela.hdr == nullptr)) return true;
  const Elf_Internal_Shdr *const shdr = esdo->rel.hdr != nullptr ? esdo->rel.hdr : esdo->rela.hdr;
  if (!relocs_lie_as_internal(azel, shdr) ||
      shdr->sh_size != zel_size_type{sec->reloc_count} * shdr->sh_entsize)
    return true;
  const zel_byte *const bytes = _zel_mapped_bytes(azel, shdr->sh_offset, shdr->sh_size);
  if (bytes == nullptr ||
      reinterpret_cast<std::uintptr_t>(bytes) % alignof(Elf_Internal_Rela) != 0)
    return true;
  auto *const lying = reinterpret_cast<Elf_Internal_Rela *>(const_cast<zel_byte *>(bytes));
  const unsigned int r_sym_shift = 32;
  const std::size_t nsyms = symbol_count(azel);
  // The symbol index is the top half of the info word: the widest info
  // word holds the highest index.  Only when that one is out of the table
  // are the records checked one by one, to report the first that is.
  std::uint64_t widest = 0, widest_odd = 0;
  const unsigned int count = sec->reloc_count;
  unsigned int i = 0;
  for (; i + 1 < count; i += 2) {
    widest = std::max<std::uint64_t>(widest, lying[i].r_info);
    widest_odd = std::max<std::uint64_t>(widest_odd, lying[i + 1].r_info);
  }
  if (i < count) widest = std::max<std::uint64_t>(widest, lying[i].r_info);
  const Elf_Internal_Rela highest{0, std::max(widest, widest_odd), 0};
  if (!reloc_symbol_in_table_quietly(highest, r_sym_shift, nsyms))
    for (i = 0; i < count; ++i)
      if (!reloc_symbol_in_table(azel, sec, lying[i], r_sym_shift, nsyms)) return false;
  *relocs = lying;
  return true;
}

bool elf_link_read_relocs_from_section(zel *azel, asection *sec, Elf_Internal_Shdr *shdr,
                                       void *external_relocs, Elf_Internal_Rela *internal_relocs) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  // A mapped input's records are taken where they lie.
  const zel_byte *erela = _zel_mapped_bytes(azel, shdr->sh_offset, shdr->sh_size);
  if (erela == nullptr) {
    if (zel_seek(azel, static_cast<file_ptr>(shdr->sh_offset), SEEK_SET) != 0 ||
        zel_bread(external_relocs, shdr->sh_size, azel) != shdr->sh_size)
      return false;
    erela = static_cast<const zel_byte *>(external_relocs);
  }
  void (*swap_in)(zel *, const zel_byte *, Elf_Internal_Rela *);
  if (shdr->sh_entsize == bed->s->sizeof_rel) {
    swap_in = bed->s->swap_reloc_in;
  } else if (shdr->sh_entsize == bed->s->sizeof_rela) {
    swap_in = bed->s->swap_reloca_in;
  } else {
    zel_set_error(zel_error_wrong_format);
    return false;
  }
  const std::size_t nsyms = symbol_count(azel);
  const unsigned int r_sym_shift = bed->s->arch_size == 32 ? 8 : 32;
  const zel_byte *const erelaend = erela + shdr->sh_size;
  Elf_Internal_Rela *irela = internal_relocs;
  // Records in the internal form as they lie are copied without a call
  // per field.
  const bool as_they_lie =
      swap_in == bed->s->swap_reloca_in && relocs_lie_as_internal(azel, shdr);
  for (; erela + shdr->sh_entsize <= erelaend; erela += shdr->sh_entsize) {
    if (as_they_lie) {
      std::uint64_t words[3];
      std::memcpy(words, erela, sizeof words);
      irela->r_offset = words[0];
      irela->r_info = words[1];
      irela->r_addend = static_cast<zel_vma>(words[2]);
    } else {
      swap_in(azel, erela, irela);
    }
    if (!reloc_symbol_in_table(azel, sec, *irela, r_sym_shift, nsyms)) return false;
    irela += bed->s->int_rels_per_ext_rel;
  }
  return true;
}

}  // namespace

bool eval_symbol(zel_vma *result, const char **symp, zel *input_zel, elf_final_link_info *flinfo,
                 zel_vma dot, Elf_Internal_Sym *isymbuf, std::size_t locsymcount, bool signed_p) {
  eval_context cx{input_zel, flinfo, dot, isymbuf, locsymcount, signed_p,
                  *symp + std::strlen(*symp)};
  return eval_expression(result, symp, cx);
}

namespace {

// The records of a section not yet read, or read without being kept.
[[gnu::noinline]] Elf_Internal_Rela *read_relocs_afresh(zel *azel, asection *o,
                                                       void *external_relocs,
                                                       Elf_Internal_Rela *internal_relocs,
                                                       bool keep_memory) {
  zel_elf_section_data *const esdo = elf_section_data(o);
  if (o->reloc_count == 0) return nullptr;
  // Records kept for the link are used where they lie when they can be:
  // they then lie in the file's mapping, which is the whole file.
  if (keep_memory && internal_relocs == nullptr && external_relocs == nullptr) {
    Elf_Internal_Rela *lying = nullptr;
    if (!relocs_where_they_lie(azel, o, &lying)) return nullptr;
    if (lying != nullptr) {
      esdo->relocs = lying;
      return lying;
    }
  }
  // A damaged header can claim more relocations than the file holds; check
  // before sizing the tables from the count.
  for (const Elf_Internal_Shdr *hdr : {esdo->rel.hdr, esdo->rela.hdr})
    if (hdr != nullptr && !elf_range_in_file(azel, hdr->sh_offset, hdr->sh_size)) return nullptr;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  void *alloc1 = nullptr;
  Elf_Internal_Rela *alloc2 = nullptr;
  if (internal_relocs == nullptr) {
    const zel_size_type size =
        zel_size_type{o->reloc_count} * bed->s->int_rels_per_ext_rel * sizeof(Elf_Internal_Rela);
    if (keep_memory)
      internal_relocs = alloc2 = static_cast<Elf_Internal_Rela *>(zel_alloc(azel, size));
    else
      internal_relocs = alloc2 = static_cast<Elf_Internal_Rela *>(std::malloc(size));
    if (internal_relocs == nullptr) {
      zel_set_error(zel_error_no_memory);
      return nullptr;
    }
  }
  auto release = [&]() {
    std::free(alloc1);
    if (alloc2 != nullptr) {
      if (keep_memory)
        zel_release(azel, alloc2);
      else
        std::free(alloc2);
    }
  };
  // The records of a mapped input need no buffer to be read into.
  bool mapped = true;
  for (const Elf_Internal_Shdr *hdr : {esdo->rel.hdr, esdo->rela.hdr})
    if (hdr != nullptr && _zel_mapped_bytes(azel, hdr->sh_offset, hdr->sh_size) == nullptr)
      mapped = false;
  if (external_relocs == nullptr && !mapped) {
    zel_size_type size = 0;
    if (esdo->rel.hdr != nullptr) size += esdo->rel.hdr->sh_size;
    if (esdo->rela.hdr != nullptr) size += esdo->rela.hdr->sh_size;
    alloc1 = std::malloc(size == 0 ? 1 : size);
    if (alloc1 == nullptr) {
      zel_set_error(zel_error_no_memory);
      release();
      return nullptr;
    }
    external_relocs = alloc1;
  }
  Elf_Internal_Rela *internal_rela_relocs = internal_relocs;
  if (esdo->rel.hdr != nullptr) {
    if (!elf_link_read_relocs_from_section(azel, o, esdo->rel.hdr, external_relocs,
                                           internal_relocs)) {
      release();
      return nullptr;
    }
    const zel_size_type n =
        esdo->rel.hdr->sh_entsize != 0 ? esdo->rel.hdr->sh_size / esdo->rel.hdr->sh_entsize : 0;
    if (external_relocs != nullptr)
      external_relocs = static_cast<zel_byte *>(external_relocs) + esdo->rel.hdr->sh_size;
    internal_rela_relocs += n * bed->s->int_rels_per_ext_rel;
  }
  if (esdo->rela.hdr != nullptr &&
      !elf_link_read_relocs_from_section(azel, o, esdo->rela.hdr, external_relocs,
                                         internal_rela_relocs)) {
    release();
    return nullptr;
  }
  if (keep_memory) esdo->relocs = internal_relocs;
  std::free(alloc1);
  return internal_relocs;
}

}  // namespace

Elf_Internal_Rela *_zel_elf_link_read_relocs(zel *azel, asection *o, void *external_relocs,
                                             Elf_Internal_Rela *internal_relocs,
                                             bool keep_memory) {
  // Kept records are asked for again by each pass after the first: that
  // answer takes no set-up.
  if (Elf_Internal_Rela *const kept = elf_section_data(o)->relocs; kept != nullptr) return kept;
  return read_relocs_afresh(azel, o, external_relocs, internal_relocs, keep_memory);
}

bool _zel_elf_link_output_relocs(zel *output_zel, asection *input_section,
                                 Elf_Internal_Shdr *input_rel_hdr,
                                 Elf_Internal_Rela *internal_relocs, elf_link_hash_entry **) {
  asection *const output_section = input_section->output_section;
  zel_elf_section_data *const esdo = elf_section_data(output_section);
  zel_elf_section_reloc_data *output_reldata;
  if (esdo->rel.hdr != nullptr && esdo->rel.hdr->sh_entsize == input_rel_hdr->sh_entsize) {
    output_reldata = &esdo->rel;
  } else if (esdo->rela.hdr != nullptr &&
             esdo->rela.hdr->sh_entsize == input_rel_hdr->sh_entsize) {
    output_reldata = &esdo->rela;
  } else {
    _zel_error_handler("%B: relocation size mismatch in %B section %A", output_zel,
                       input_section->owner, input_section);
    zel_set_error(zel_error_wrong_format);
    return false;
  }
  const elf_backend_data *const bed = get_elf_backend_data(output_zel);
  const bool rela = input_rel_hdr->sh_entsize == bed->s->sizeof_rela;
  void (*swap_out)(zel *, const Elf_Internal_Rela *, zel_byte *) =
      rela ? bed->s->swap_reloca_out : bed->s->swap_reloc_out;
  zel_byte *erel =
      output_reldata->hdr->contents + zel_size_type{output_reldata->count} * input_rel_hdr->sh_entsize;
  const zel_size_type n =
      input_rel_hdr->sh_entsize != 0 ? input_rel_hdr->sh_size / input_rel_hdr->sh_entsize : 0;
  Elf_Internal_Rela *irela = internal_relocs;
  for (zel_size_type i = 0; i < n; ++i) {
    swap_out(output_zel, irela, erel);
    irela += bed->s->int_rels_per_ext_rel;
    erel += input_rel_hdr->sh_entsize;
  }
  output_reldata->count += static_cast<unsigned int>(n);
  return true;
}

bool elf_link_adjust_relocs(zel *azel, zel_elf_section_reloc_data *reldata, bool sort) {
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  Elf_Internal_Shdr *const rel_hdr = reldata->hdr;
  const unsigned int count = reldata->count;
  void (*swap_in)(zel *, const zel_byte *, Elf_Internal_Rela *);
  void (*swap_out)(zel *, const Elf_Internal_Rela *, zel_byte *);
  if (rel_hdr->sh_entsize == bed->s->sizeof_rel) {
    swap_in = bed->s->swap_reloc_in;
    swap_out = bed->s->swap_reloc_out;
  } else if (rel_hdr->sh_entsize == bed->s->sizeof_rela) {
    swap_in = bed->s->swap_reloca_in;
    swap_out = bed->s->swap_reloca_out;
  } else {
    zel_abort();
  }
  if (bed->s->int_rels_per_ext_rel >= 4) zel_abort();
  const unsigned int shift = bed->s->arch_size == 32 ? 8 : 32;
  const zel_vma type_mask = bed->s->arch_size == 32 ? 0xff : 0xffffffff;
  zel_byte *erela = rel_hdr->contents;
  for (unsigned int i = 0; i < count; ++i, erela += rel_hdr->sh_entsize) {
    elf_link_hash_entry *const h = reldata->hashes != nullptr ? reldata->hashes[i] : nullptr;
    if (h == nullptr) continue;
    ZEL_ASSERT(h->indx >= 0);
    Elf_Internal_Rela irela[4];
    swap_in(azel, erela, irela);
    for (unsigned int j = 0; j < bed->s->int_rels_per_ext_rel; ++j)
      irela[j].r_info = (static_cast<zel_vma>(h->indx) << shift) | (irela[j].r_info & type_mask);
    swap_out(azel, irela, erela);
  }

  if (sort && count != 0) {
    zel_vma (*ext_r_off)(const void *);
    if (azel->xvec->header_byteorder == ZEL_ENDIAN_LITTLE)
      ext_r_off = bed->s->arch_size == 32 ? ext32l_r_offset : ext64l_r_offset;
    else if (azel->xvec->header_byteorder == ZEL_ENDIAN_BIG)
      ext_r_off = bed->s->arch_size == 32 ? ext32b_r_offset : ext64b_r_offset;
    else
      zel_abort();
    const std::size_t elt_size = rel_hdr->sh_entsize;
    if (elt_size > 24) zel_abort();
    // A stable sort by offset: entries already in order stay where they
    // are, and equal offsets keep their order.
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    const zel_byte *const base = rel_hdr->contents;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return ext_r_off(base + a * elt_size) < ext_r_off(base + b * elt_size);
    });
    bool moved = false;
    for (unsigned int i = 0; i < count && !moved; ++i) moved = order[i] != i;
    if (moved) {
      auto *const copy = static_cast<zel_byte *>(std::malloc(count * elt_size));
      if (copy == nullptr) {
        zel_set_error(zel_error_no_memory);
        return false;
      }
      for (unsigned int i = 0; i < count; ++i)
        std::memcpy(copy + i * elt_size, base + order[i] * elt_size, elt_size);
      std::memcpy(rel_hdr->contents, copy, count * elt_size);
      std::free(copy);
    }
    std::free(reldata->hashes);
    reldata->hashes = nullptr;
  }
  return true;
}

namespace {

// Writes one local symbol of the input, exactly as the symbol pass does.
int output_local_symbol(elf_final_link_info *flinfo, zel *input_zel, Elf_Internal_Sym *isym,
                        asection *isec, const char *name, long *pindex) {
  zel *const output_zel = flinfo->output_zel;
  Elf_Internal_Sym osym = *isym;
  osym.st_shndx = elf_output_section_index(isec->output_section);
  if (osym.st_shndx == SHN_BAD) return 0;
  if (zel_is_abs_section(isec->output_section)) osym.st_shndx = SHN_ABS;
  osym.st_value += isec->output_offset;
  if (!zel_link_relocatable(flinfo->info)) {
    osym.st_value += isec->output_section->vma;
    if (ELF_ST_TYPE(osym.st_info) == STT_TLS) {
      asection *const tls_sec = elf_hash_table(flinfo->info)->tls_sec;
      // A thread-local symbol with nowhere to be relative to: the input is
      // broken (its TLS section is not in the output).
      if (tls_sec == nullptr) {
        _zel_error_handler("%B: TLS symbol `%s' without a TLS segment", input_zel,
                           name != nullptr ? name : "");
        zel_set_error(zel_error_bad_value);
        return 0;
      }
      osym.st_value -= tls_sec->vma;
    }
  }
  const long indx = static_cast<long>(zel_get_symcount(output_zel));
  const int ret = elf_link_output_symstrtab(flinfo, name, &osym, isec, nullptr);
  if (ret == 1) *pindex = indx;
  return ret;
}

// The input's mapping, asked for once a file (elf_link_input_zel).
struct mapped_input {
  bool asked = false;
  const zel_byte *bytes = nullptr;
  zel_size_type length = 0;
};

// Reads the whole of a section's bytes, `size` of them, for relocation:
// copied straight from the input's mapping when the section is stored
// plainly in a mapped file and read the generic way, decompressed when it
// is stored compressed, otherwise through `zel_get_section_contents` as
// any reader does.
bool read_section_bytes(zel *input_zel, asection *o, zel_byte *to, zel_size_type size,
                        mapped_input *map) {
  if ((o->flags & (CONSTRUCTOR | IN_MEMORY)) == 0 && (o->flags & CONTENTS) != 0 &&
      o->compress_status == 0 &&
      input_zel->xvec->_zel_get_section_contents == _zel_generic_get_section_contents) {
    if (!map->asked) {
      map->asked = true;
      map->bytes = _zel_mapped_file(input_zel, &map->length);
    }
    if (map->bytes != nullptr && o->filepos >= 0 &&
        zel_range_fits(static_cast<zel_size_type>(o->filepos), size, map->length)) {
      std::memcpy(to, map->bytes + o->filepos, size);
      return true;
    }
  }
  if (o->compress_status != 0) return zel_get_full_section_contents(input_zel, o, &to);
  return zel_get_section_contents(input_zel, o, to, 0, size);
}

}  // namespace

void elf_link_begin_output_writes(elf_final_link_info *flinfo) {
  zel *const out = flinfo->output_zel;
  flinfo->direct_writes =
      out->xvec->_zel_set_section_contents == _zel_elf_set_section_contents &&
      (out->direction == write_direction || out->direction == both_direction) &&
      out->output_has_begun && _zel_cache_writes_runs(out);
  flinfo->direct_sec = nullptr;
}

bool elf_link_put_output(elf_final_link_info *flinfo, asection *osec, const void *buf, int fill,
                         file_ptr offset, zel_size_type count) {
  // What zel_set_section_contents and the ELF writer ask of every write is
  // asked once a link (the output) or once a run of writes (the section);
  // its contents buffer, which would take a copy, is looked at each time.
  if (!flinfo->direct_writes || count == 0 || osec->contents != nullptr) return false;
  if (osec != flinfo->direct_sec) {
    flinfo->direct_sec = osec;
    const file_ptr pos = elf_section_data(osec)->this_hdr.sh_offset;
    flinfo->direct_pos = (osec->flags & CONTENTS) != 0 && pos >= 0 ? pos : -1;
    flinfo->direct_size = osec->size;
  }
  if (flinfo->direct_pos < 0 || offset < 0 ||
      !zel_range_fits(static_cast<zel_size_type>(offset), count, flinfo->direct_size))
    return false;
  // A long run of zeros (the padding before a hugely aligned input) where
  // the file holds nothing yet is left a hole: the sections and headers
  // written after it make the file reach past it.
  if (buf == nullptr && fill == 0 && count >= ELF_LINK_HOLE_SIZE &&
      _zel_cache_holds_nothing(flinfo->output_zel, flinfo->direct_pos + offset,
                               static_cast<file_ptr>(count)))
    return true;
  return _zel_cache_put_in_last_run(flinfo->output_zel, buf, fill, static_cast<file_ptr>(count),
                                    flinfo->direct_pos + offset);
}

bool elf_link_input_zel(elf_final_link_info *flinfo, zel *input_zel) {
  zel *const output_zel = flinfo->output_zel;
  zel_link_info *const info = flinfo->info;
  const elf_backend_data *const bed = get_elf_backend_data(output_zel);
  if ((input_zel->flags & DYNAMIC) != 0) return true;

  Elf_Internal_Shdr *const symtab_hdr = &elf_tdata(input_zel)->symtab_hdr;
  std::size_t locsymcount, extsymoff;
  if (elf_tdata(input_zel)->bad_symtab) {
    locsymcount = symtab_hdr->sh_entsize != 0 ? symtab_hdr->sh_size / symtab_hdr->sh_entsize : 0;
    extsymoff = 0;
  } else {
    locsymcount = symtab_hdr->sh_info;
    extsymoff = symtab_hdr->sh_info;
  }
  // Locals counted beyond the table are a broken header: the table holds
  // only what its size says.
  const std::size_t table_count =
      symtab_hdr->sh_entsize != 0 ? symtab_hdr->sh_size / symtab_hdr->sh_entsize : 0;
  if (locsymcount > table_count) {
    _zel_error_handler("%B: symbol table's sh_info %u exceeds its %lu symbols", input_zel,
                       static_cast<unsigned int>(locsymcount),
                       static_cast<unsigned long>(table_count));
    zel_set_error(zel_error_bad_value);
    return false;
  }

  Elf_Internal_Sym *isymbuf = nullptr;
  if (locsymcount != 0) {
    isymbuf = zel_elf_get_elf_syms(input_zel, symtab_hdr, locsymcount, 0, flinfo->internal_syms,
                                   flinfo->external_syms, flinfo->locsym_shndx);
    if (isymbuf == nullptr) return false;
  }

  const bool relocatable = zel_link_relocatable(info);
  elf_link_hash_entry **const sym_hashes = elf_tdata(input_zel)->sym_hashes;
  // The global entries lie scattered over memory: the file's are asked for
  // while its locals are written, before its relocations meet them.
  if (sym_hashes != nullptr && table_count > extsymoff)
    for (std::size_t i = 0; i < table_count - extsymoff; ++i) __builtin_prefetch(sym_hashes[i]);
  bool first_written = true;
  for (std::size_t i = 0; i < locsymcount; ++i) {
    Elf_Internal_Sym *const isym = isymbuf + i;
    long *const pindex = flinfo->indices + i;
    asection **const ppsection = flinfo->sections + i;
    *pindex = -1;
    if (elf_tdata(input_zel)->bad_symtab && ELF_ST_BIND(isym->st_info) != STB_LOCAL) {
      *ppsection = nullptr;
      continue;
    }
    asection *isec;
    if (isym->st_shndx == SHN_UNDEF)
      isec = zel_und_section_ptr;
    else if (isym->st_shndx == SHN_ABS)
      isec = zel_abs_section_ptr;
    else if (isym->st_shndx == SHN_COMMON)
      isec = zel_com_section_ptr;
    else {
      isec = zel_section_from_elf_index(input_zel, isym->st_shndx);
      if (isec == nullptr) {
        *ppsection = nullptr;
        continue;
      }
      if (ELF_ST_TYPE(isym->st_info) != STT_SECTION && isec->sec_info_type == SEC_INFO_TYPE_MERGE)
        isym->st_value = _zel_merged_section_offset(output_zel, &isec,
                                                    elf_section_data(isec)->sec_info,
                                                    isym->st_value);
    }
    *ppsection = isec;

    if (isec == zel_und_section_ptr) continue;
    if (ELF_ST_TYPE(isym->st_info) == STT_SECTION) continue;
    if (info->rovaz == rovaz_all || info->discard == discard_all) continue;
    if (isym->st_shndx != SHN_ABS && isym->st_shndx < SHN_LORESERVE &&
        (isec->output_section == nullptr ||
         (!zel_is_abs_section(isec->output_section) &&
          removed_from_output(output_zel, isec->output_section))))
      continue;
    const char *const name =
        zel_elf_string_from_elf_section(input_zel, symtab_hdr->sh_link, isym->st_name);
    if (name == nullptr) return false;
    if (info->rovaz == rovaz_some &&
        zel_hash_lookup(info->keep_hash, name, false, false) == nullptr)
      continue;
    if ((info->discard == discard_l ||
         (info->discard == discard_sec_merge && (isec->flags & MERGE) != 0 && !relocatable)) &&
        input_zel->xvec->_zel_is_local_label_name(input_zel, name))
      continue;

    if (ELF_ST_TYPE(isym->st_info) == STT_FILE) {
      if (input_zel->lto_output) continue;
      ++flinfo->filesym_count;
    } else if (first_written) {
      Elf_Internal_Sym fsym{};
      fsym.st_info = ELF_ST_INFO(STB_LOCAL, STT_FILE);
      fsym.st_shndx = SHN_ABS;
      const char *const fname = input_zel->lto_output ? nullptr : zel_get_filename(input_zel);
      if (elf_link_output_symstrtab(flinfo, fname, &fsym, zel_abs_section_ptr, nullptr) != 1)
        return false;
      ++flinfo->filesym_count;
    }
    first_written = false;

    if (isec->output_section == nullptr) continue;
    const int ret = output_local_symbol(flinfo, input_zel, isym, isec, name, pindex);
    if (ret == 0) return false;
  }

  const unsigned int r_sym_shift = bed->s->arch_size == 32 ? 8 : 32;
  const zel_vma r_type_mask = bed->s->arch_size == 32 ? 0xff : 0xffffffff;
  const elf_backend_data *const ibed = get_elf_backend_data(input_zel);
  const bool bad_symtab = elf_tdata(input_zel)->bad_symtab;
  // The symbols that the pass over each section's relocations below found
  // nothing to do for, by index: most relocations name a symbol that an
  // earlier one named.  A symbol's state changes there only where the pass
  // acts on it, and such a symbol is never marked.
  std::vector<unsigned char> &quiet = flinfo->quiet_symbols;
  const std::size_t quiet_count = bad_symtab ? 0 : table_count;
  quiet.assign(quiet_count, 0);
  // A section symbol's name comes from its section's header, read without
  // complaint when the file was opened.
  const bool section_names_read = elf_elfheader(input_zel)->e_shstrndx != SHN_UNDEF;

  // The output's octets a byte, for the place of each section's bytes.
  const unsigned int output_octets = zel_octets_per_byte(output_zel);
  mapped_input mapped;
  for (asection *o = input_zel->sections; o != nullptr; o = o->next) {
    if (!o->linker_mark) continue;

    if (relocatable && (o->flags & (GROUP | LINKER_CREATED)) == GROUP) {
      // The signature symbol of the output group: the input group names it
      // by its own symbol index.
      asection *const ogroup = o->output_section;
      const unsigned long symndx = elf_section_data(o)->this_hdr.sh_info;
      if (ogroup != nullptr && (ogroup->flags & GROUP) != 0 &&
          elf_section_data(ogroup) != nullptr && symndx < table_count) {
        if (symndx >= locsymcount ||
            (elf_tdata(input_zel)->bad_symtab && sym_hashes[symndx] != nullptr)) {
          if (sym_hashes != nullptr && symndx >= extsymoff) {
            elf_link_hash_entry *const h = sym_hashes[symndx - extsymoff] != nullptr
                                               ? elf_link_follow(sym_hashes[symndx - extsymoff])
                                               : nullptr;
            // Written whatever the stripping options, so the group keeps it.
            if (h != nullptr) {
              h->indx = -2;
              elf_section_data(ogroup)->group_signature = h;
            }
          }
          if (elf_section_data(ogroup)->group_signature == nullptr) {
            // A local symbol among the global ones is not entered (damaged
            // input): the group would have no signature to name.
            _zel_error_handler("%B: section group `%A' has no global signature symbol (index %lu)",
                               input_zel, o, symndx);
            zel_set_error(zel_error_bad_value);
            return false;
          }
        } else if (ELF_ST_TYPE(isymbuf[symndx].st_info) == STT_SECTION) {
          asection *const sec = flinfo->sections[symndx];
          if (sec != nullptr && sec->output_section != nullptr)
            elf_section_data(ogroup)->this_hdr.sh_info =
                static_cast<unsigned int>(sec->output_section->target_index);
        } else {
          asection *const sec = flinfo->sections[symndx];
          if (flinfo->indices[symndx] == -1 && sec != nullptr && sec->output_section != nullptr) {
            Elf_Internal_Sym sym = isymbuf[symndx];
            sym.st_shndx = elf_output_section_index(sec->output_section);
            sym.st_value += sec->output_offset;
            const char *const name =
                zel_elf_string_from_elf_section(input_zel, symtab_hdr->sh_link, sym.st_name);
            const long indx = static_cast<long>(zel_get_symcount(output_zel));
            if (elf_link_output_symstrtab(flinfo, name, &sym, sec, nullptr) != 1) return false;
            flinfo->indices[symndx] = indx;
          }
          if (flinfo->indices[symndx] > 0)
            elf_section_data(ogroup)->this_hdr.sh_info =
                static_cast<unsigned int>(flinfo->indices[symndx]);
        }
      }
    }

    if ((o->flags & CONTENTS) == 0 || (o->size == 0 && (o->flags & RELOC) == 0) ||
        (o->flags & LINKER_CREATED) != 0)
      continue;

    zel_byte *contents;
    if (elf_section_data(o)->this_hdr.contents != nullptr) {
      contents = elf_section_data(o)->this_hdr.contents;
      if (bed->caches_rawsize && o->rawsize != 0 && o->rawsize < o->size) {
        std::memcpy(flinfo->contents, contents, o->rawsize);
        contents = flinfo->contents;
      }
    } else if (o->contents != nullptr && (o->flags & IN_MEMORY) != 0) {
      contents = o->contents;
    } else {
      contents = flinfo->contents;
      const zel_size_type size = o->rawsize != 0 ? o->rawsize : o->size;
      if (size != 0 && !read_section_bytes(input_zel, o, contents, size, &mapped)) {
        // The caller reports only that the link failed.
        _zel_error_handler("%B: could not read contents of section `%A'", input_zel, o);
        return false;
      }
    }

    if ((o->flags & RELOC) != 0) {
      Elf_Internal_Rela *internal_relocs = _zel_elf_link_read_relocs(
          input_zel, o, flinfo->external_relocs, flinfo->internal_relocs, false);
      if (internal_relocs == nullptr && o->reloc_count > 0) return false;

      // Constructor tables copied in reverse into `.init_array`/`.fini_array`.
      const unsigned int address_size = bed->s->arch_size / 8;
      // (The output section's name first, one of a few that every section
      // reads, then the input's second letter: they rule out nearly every
      // section without a call or a look at its own name.)
      const char *const out_name = o->output_section != nullptr ? o->output_section->name : "";
      if (o->size > address_size && o->output_section != nullptr &&
          out_name[0] == '.' && (out_name[1] == 'i' || out_name[1] == 'f') &&
          (o->name[0] == '.' && (o->name[1] == 'c' || o->name[1] == 'd')) &&
          ((std::strncmp(o->name, ".ctors", 6) == 0 &&
            std::strcmp(o->output_section->name, ".init_array") == 0) ||
           (std::strncmp(o->name, ".dtors", 6) == 0 &&
            std::strcmp(o->output_section->name, ".fini_array") == 0)) &&
          (o->name[6] == '\0' || o->name[6] == '.')) {
        if (o->size != zel_size_type{o->reloc_count} * address_size) {
          _zel_error_handler("error: %B: size of section %A is not multiple of address size",
                             input_zel, o);
          zel_set_error(zel_error_on_input);
          return false;
        }
        o->flags |= ELF_REVERSE_COPY;
      }

      int action_discarded = -1;
      if (o->sec_info_type != SEC_INFO_TYPE_STABS && o->sec_info_type != SEC_INFO_TYPE_EH_FRAME &&
          o->sec_info_type != SEC_INFO_TYPE_EH_FRAME_ENTRY &&
          !(ibed->elf_backend_ignore_discarded_relocs != nullptr &&
            ibed->elf_backend_ignore_discarded_relocs(o)))
        action_discarded = static_cast<int>(
            ibed->action_discarded != nullptr ? ibed->action_discarded(o)
                                              : _zel_elf_default_action_discarded(o));

      Elf_Internal_Rela *const rel_end =
          internal_relocs + zel_size_type{o->reloc_count} * bed->s->int_rels_per_ext_rel;
      for (Elf_Internal_Rela *rel = internal_relocs; rel < rel_end; ++rel) {
        const zel_vma r_symndx = rel->r_info >> r_sym_shift;
        if (r_symndx == 0) continue;
        unsigned char *const seen = r_symndx < quiet_count ? &quiet[r_symndx] : nullptr;
        if (seen != nullptr && *seen != 0) continue;
        // Whether nothing below can act on this symbol, or print.
        bool nothing_to_do;
        asection *ps = nullptr;
        const char *sym_name = nullptr;
        unsigned int sym_type;
        elf_link_hash_entry *h = nullptr;
        if (r_symndx >= locsymcount || (bad_symtab && flinfo->sections[r_symndx] == nullptr)) {
          const std::size_t hidx = r_symndx - extsymoff;
          if (sym_hashes == nullptr || r_symndx - extsymoff >= table_count - extsymoff ||
              sym_hashes[hidx] == nullptr) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%016" PRIx64, static_cast<uint64_t>(rel->r_info));
            _zel_error_handler(
                "error: %B contains a reloc (0x%s) for section %A that references a non-existent "
                "global symbol",
                input_zel, o, buffer);
            zel_set_error(zel_error_bad_value);
            return false;
          }
          h = elf_link_follow(sym_hashes[hidx]);
          sym_type = h->type;
          nothing_to_do = true;
          if (elf_link_is_defined(h)) {
            ps = h->root.u.def.section;
            if (h->root.non_ir_ref && (ps->flags & LINKER_CREATED) == 0 && ps->owner != nullptr &&
                (ps->owner->flags & ZEL_PLUGIN) != 0) {
              h->root.type = zel_link_hash_undefined;
              h->root.u.undef.azel = ps->owner;
              ps = nullptr;
              nothing_to_do = false;
            }
          }
          sym_name = h->root.root.string;
        } else {
          Elf_Internal_Sym *const sym = isymbuf + r_symndx;
          ps = flinfo->sections[r_symndx];
          sym_type = ELF_ST_TYPE(sym->st_info);
          // Such a name is read only for the message that may need it.
          nothing_to_do = sym_type == STT_SECTION && sym->st_name == 0 && section_names_read &&
                          sym->st_shndx != SHN_UNDEF && sym->st_shndx < elf_numsections(input_zel);
          if (!nothing_to_do) sym_name = zel_elf_sym_name(input_zel, symtab_hdr, sym, ps);
        }

        if ((sym_type == STT_RELC || sym_type == STT_SRELC) && !relocatable) {
          zel_vma val;
          const zel_vma dot = o->output_offset + o->output_section->vma + rel->r_offset;
          const char *p = sym_name;
          if (!eval_symbol(&val, &p, input_zel, flinfo, dot, isymbuf, locsymcount,
                           sym_type == STT_SRELC))
            return false;
          if (r_symndx < locsymcount && h == nullptr) {
            Elf_Internal_Sym *const sym = isymbuf + r_symndx;
            if (ELF_ST_BIND(sym->st_info) == STB_LOCAL) {
              flinfo->sections[r_symndx] = zel_abs_section_ptr;
              sym->st_value = val;
              sym->st_shndx = SHN_ABS;
            }
          } else if (h != nullptr) {
            h->root.type = zel_link_hash_defined;
            h->root.u.def.value = val;
            h->root.u.def.section = zel_abs_section_ptr;
          }
          continue;
        }

        if (seen != nullptr && nothing_to_do && sym_type != STT_RELC && sym_type != STT_SRELC &&
            (ps == nullptr || !zel_discarded_section(ps))) {
          *seen = 1;
          continue;
        }
        if (action_discarded != -1 && ps != nullptr && zel_discarded_section(ps)) {
          if ((action_discarded & COMPLAIN) != 0)
            info->callbacks->einfo(
                "%X`%s' referenced in section `%A' of %B: defined in discarded section `%A' of "
                "%B\n",
                sym_name != nullptr
                    ? sym_name
                    : zel_elf_sym_name(input_zel, symtab_hdr, isymbuf + r_symndx, ps),
                o, input_zel, ps, ps->owner);
          if ((action_discarded & PRETEND) != 0) {
            asection *const kept = _zel_elf_check_kept_section(ps, info);
            if (kept != nullptr) {
              if (h != nullptr)
                h->root.u.def.section = kept;
              else
                flinfo->sections[r_symndx] = kept;
            }
          }
        }
      }

      const int ret = bed->elf_backend_relocate_section(output_zel, info, input_zel, o, contents,
                                                        internal_relocs, isymbuf,
                                                        flinfo->sections);
      if (ret == 0) return false;

      if (ret == 2 || relocatable || info->emitrelocations) {
        zel_elf_section_data *const esdi = elf_section_data(o);
        zel_elf_section_data *const esdo = elf_section_data(o->output_section);
        Elf_Internal_Rela *irela = internal_relocs;
        Elf_Internal_Rela *const irelaend = rel_end;
        zel_elf_section_reloc_data *out = esdo->rel.hdr != nullptr ? &esdo->rel : &esdo->rela;
        elf_link_hash_entry **rel_hash = out->hashes != nullptr ? out->hashes + out->count : nullptr;
        const zel_size_type rel_entries =
            esdi->rel.hdr != nullptr && esdi->rel.hdr->sh_entsize != 0
                ? esdi->rel.hdr->sh_size / esdi->rel.hdr->sh_entsize
                : 0;
        Elf_Internal_Rela *const irela_rela_start =
            irela + rel_entries * bed->s->int_rels_per_ext_rel;
        if (esdi->rel.hdr == nullptr || rel_entries == 0) {
          out = &esdo->rela;
          rel_hash = out->hashes != nullptr ? out->hashes + out->count : nullptr;
        }
        zel_vma last_offset = o->output_offset;
        if (!relocatable) last_offset += o->output_section->vma;
        for (unsigned int next_erel = 0; irela < irelaend; ++irela, ++next_erel) {
          if (next_erel == bed->s->int_rels_per_ext_rel) {
            if (rel_hash != nullptr) ++rel_hash;
            next_erel = 0;
          }
          if (irela == irela_rela_start) {
            out = &esdo->rela;
            rel_hash = out->hashes != nullptr ? out->hashes + out->count : nullptr;
          }
          irela->r_offset = _zel_elf_section_offset(output_zel, info, o, irela->r_offset);
          if (irela->r_offset >= static_cast<zel_vma>(-2)) {
            irela->r_offset = last_offset;
            irela->r_info = 0;
            irela->r_addend = 0;
            continue;
          }
          irela->r_offset += o->output_offset;
          if (!relocatable) irela->r_offset += o->output_section->vma;
          last_offset = irela->r_offset;

          const zel_vma r_symndx = irela->r_info >> r_sym_shift;
          if (r_symndx == 0) continue;
          if (r_symndx >= locsymcount ||
              (elf_tdata(input_zel)->bad_symtab && flinfo->sections[r_symndx] == nullptr)) {
            elf_link_hash_entry *rh = elf_link_follow(sym_hashes[r_symndx - extsymoff]);
            ZEL_ASSERT(rh->indx < 0);
            rh->indx = -2;
            if (rel_hash != nullptr) *rel_hash = rh;
            irela->r_info = irela->r_info & r_type_mask;
            continue;
          }
          Elf_Internal_Sym sym = isymbuf[r_symndx];
          asection *sec = flinfo->sections[r_symndx];
          zel_vma r_symndx_out;
          if (ELF_ST_TYPE(sym.st_info) == STT_SECTION) {
            if (sec != nullptr && zel_is_abs_section(sec)) {
              r_symndx_out = 0;
            } else if (sec == nullptr || sec->owner == nullptr) {
              zel_set_error(zel_error_bad_value);
              return false;
            } else {
              asection *osec = sec->output_section;
              if (zel_is_abs_section(osec) && sec->kept_section != nullptr &&
                  sec->kept_section->output_section != nullptr) {
                osec = sec->kept_section->output_section;
                irela->r_addend -= osec->vma;
              }
              if (!zel_is_abs_section(osec)) {
                r_symndx_out = static_cast<zel_vma>(osec->target_index);
                if (r_symndx_out == 0) irela->r_addend += osec->vma;
              } else {
                r_symndx_out = 0;
              }
              if (ibed->rela_normal && irela >= irela_rela_start)
                irela->r_addend += sec->output_offset;
            }
          } else {
            if (flinfo->indices[r_symndx] == -1) {
              if (info->rovaz == rovaz_all) {
                zel_set_error(zel_error_invalid_operation);
                return false;
              }
              const char *const name =
                  zel_elf_string_from_elf_section(input_zel, symtab_hdr->sh_link, sym.st_name);
              if (name == nullptr || sec == nullptr || sec->output_section == nullptr) return false;
              long indx;
              if (output_local_symbol(flinfo, input_zel, &sym, sec, name, &indx) != 1) zel_abort();
              flinfo->indices[r_symndx] = indx;
            }
            r_symndx_out = static_cast<zel_vma>(flinfo->indices[r_symndx]);
          }
          irela->r_info = (r_symndx_out << r_sym_shift) | (irela->r_info & r_type_mask);
        }

        bool (*emit)(zel *, asection *, Elf_Internal_Shdr *, Elf_Internal_Rela *,
                     elf_link_hash_entry **) = bed->elf_backend_emit_relocs != nullptr
                                                   ? bed->elf_backend_emit_relocs
                                                   : _zel_elf_link_output_relocs;
        if (esdi->rel.hdr != nullptr && esdi->rel.hdr->sh_size != 0 &&
            !emit(output_zel, o, esdi->rel.hdr, internal_relocs, nullptr))
          return false;
        if (esdi->rela.hdr != nullptr && esdi->rela.hdr->sh_size != 0 &&
            !emit(output_zel, o, esdi->rela.hdr, irela_rela_start, nullptr))
          return false;
      }
    }

    if (bed->elf_backend_write_section != nullptr &&
        bed->elf_backend_write_section(output_zel, info, o, contents))
      continue;
    switch (o->sec_info_type) {
      case SEC_INFO_TYPE_STABS:
        if (!_zel_write_section_stabs(output_zel, elf_hash_table(info)->stab_info, o,
                                      &elf_section_data(o)->sec_info, contents))
          return false;
        break;
      case SEC_INFO_TYPE_MERGE:
        if (!_zel_write_merged_section(output_zel, o, elf_section_data(o)->sec_info)) return false;
        break;
      case SEC_INFO_TYPE_EH_FRAME:
        if (!_zel_elf_write_section_eh_frame(output_zel, info, o, contents)) return false;
        break;
      case SEC_INFO_TYPE_EH_FRAME_ENTRY:
        if (!_zel_elf_write_section_eh_frame_entry(output_zel, info, o, contents)) return false;
        break;
      default: {
        if ((o->flags & EXCLUDE) != 0) break;
        const file_ptr offset = static_cast<file_ptr>(o->output_offset * output_octets);
        const zel_size_type todo = o->size;
        if ((o->flags & ELF_REVERSE_COPY) != 0) {
          const unsigned int address_size = bed->s->arch_size / 8;
          for (zel_size_type done = 0; done < todo; done += address_size)
            if (!zel_set_section_contents(output_zel, o->output_section,
                                          contents + todo - done - address_size,
                                          offset + static_cast<file_ptr>(done), address_size))
              return false;
        } else if (!elf_link_put_output(flinfo, o->output_section, contents, 0, offset, todo) &&
                   !zel_set_section_contents(output_zel, o->output_section, contents, offset,
                                             todo)) {
          return false;
        }
        break;
      }
    }
  }
  return true;
}
