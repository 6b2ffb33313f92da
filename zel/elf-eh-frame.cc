// Exception frames of an ELF link: every input `.eh_frame` is parsed into
// its CIEs and FDEs, the FDEs of discarded code are dropped, identical CIEs
// are merged across inputs, padding is trimmed and redone, absolute
// pointers become pc-relative for position-independent output, and the
// FDEs written are recorded for the `.eh_frame_hdr` lookup table, which is
// sized and written here too.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dwarf2.h"
#include "elf-gc-mark.h"
#include "elf-zel-more.h"
#include "elf-zel-sections.h"
#include "libzel-internal.h"
#include "quill/hashtab.h"
#include "zel-error.h"
#include "zel-reloc-engine.h"

// A parsed CIE: the key of merging.
struct cie {
  unsigned int length;
  hashval_t hash;
  unsigned char version;
  unsigned char local_personality;
  char augmentation[20];
  zel_vma code_align;
  zel_signed_vma data_align;
  zel_vma ra_column;
  zel_vma augmentation_size;
  union {
    elf_link_hash_entry *h;
    struct {
      unsigned int zel_id;
      unsigned int index;
    } sym;
    unsigned int reloc_index;
    uint64_t bits;
  } personality;
  eh_cie_fde *cie_inf;
  unsigned char per_encoding;
  unsigned char lsda_encoding;
  unsigned char fde_encoding;
  // The width of its FDEs' location and range, by `fde_encoding`.
  unsigned char fde_width;
  // Wide enough for any entry: a longer list than the 50 bytes kept below
  // never compares equal, so such CIEs are never merged.
  unsigned int initial_insn_length;
  unsigned char can_make_lsda_relative;
  unsigned char initial_instructions[50];
};

namespace {

constexpr char EH_FRAME_SOURCE[] = "zel/elf-eh-frame";
constexpr unsigned int MAX_FDE_ENCODING_WARNINGS = 10;
unsigned int fde_encoding_warnings = 0;  // process-wide

eh_frame_hdr_info *hdr_info_of(zel_link_info *info) { return elf_eh_frame_hdr_info(info); }

unsigned int get_DW_EH_PE_width(unsigned int encoding, unsigned int ptr_size) {
  if ((encoding & 0x60) == 0x60) return 0;
  switch (encoding & 7) {
    case DW_EH_PE_absptr: return ptr_size;
    case DW_EH_PE_udata2: return 2;
    case DW_EH_PE_udata4: return 4;
    case DW_EH_PE_udata8: return 8;
    default: return 0;
  }
}

zel_vma read_value(zel *azel, const zel_byte *buf, unsigned int width, bool is_signed) {
  switch (width) {
    case 2:
      return is_signed ? static_cast<zel_vma>(azel->xvec->zel_getx_signed_16(buf))
                       : azel->xvec->zel_getx16(buf);
    case 4:
      return is_signed ? static_cast<zel_vma>(azel->xvec->zel_getx_signed_32(buf))
                       : azel->xvec->zel_getx32(buf);
    case 8:
      return is_signed ? static_cast<zel_vma>(azel->xvec->zel_getx_signed_64(buf))
                       : azel->xvec->zel_getx64(buf);
    default:
      zel_assert(__FILE__, __LINE__);
      return 0;
  }
}

void write_value(zel *azel, zel_byte *buf, zel_vma value, unsigned int width) {
  switch (width) {
    case 2: azel->xvec->zel_putx16(value, buf); break;
    case 4: azel->xvec->zel_putx32(value, buf); break;
    case 8: azel->xvec->zel_putx64(value, buf); break;
    default: zel_assert(__FILE__, __LINE__); break;
  }
}

bool is_signed_encoding(unsigned int encoding) { return (encoding & DW_EH_PE_signed) != 0; }

// The pc-relative form of an encoding.
unsigned char make_pc_relative(unsigned char encoding, unsigned int ptr_size) {
  if ((encoding & 0x7f) == DW_EH_PE_absptr) switch (ptr_size) {
      case 2: encoding |= DW_EH_PE_sdata2; break;
      case 4: encoding |= DW_EH_PE_sdata4; break;
      case 8: encoding |= DW_EH_PE_sdata8; break;
      default: break;
    }
  return encoding | DW_EH_PE_pcrel;
}

// LEB128 readers bounded by `end`; false when the value runs past it.
bool read_uleb128(const zel_byte **iter, const zel_byte *end, zel_vma *value) {
  zel_vma result = 0;
  unsigned int shift = 0;
  const zel_byte *p = *iter;
  while (p < end) {
    const zel_byte b = *p++;
    if (shift < 64) result |= static_cast<zel_vma>(b & 0x7f) << shift;
    shift += 7;
    if ((b & 0x80) == 0) {
      *iter = p;
      *value = result;
      return true;
    }
  }
  return false;
}

bool read_sleb128(const zel_byte **iter, const zel_byte *end, zel_signed_vma *value) {
  zel_vma result = 0;
  unsigned int shift = 0;
  const zel_byte *p = *iter;
  while (p < end) {
    const zel_byte b = *p++;
    if (shift < 64) result |= static_cast<zel_vma>(b & 0x7f) << shift;
    shift += 7;
    if ((b & 0x80) == 0) {
      if (shift < 64 && (b & 0x40) != 0) result |= ~zel_vma{0} << shift;
      *iter = p;
      *value = static_cast<zel_signed_vma>(result);
      return true;
    }
  }
  return false;
}

bool skip_bytes(const zel_byte **iter, const zel_byte *end, zel_size_type length) {
  if (length > static_cast<zel_size_type>(end - *iter)) {
    *iter = end;
    return false;
  }
  *iter += length;
  return true;
}

bool skip_leb128(const zel_byte **iter, const zel_byte *end) {
  zel_vma ignored;
  return read_uleb128(iter, end, &ignored);
}

// Skips one call-frame instruction; false for an unknown operation or one
// that runs past `end`.
bool skip_cfa_op(const zel_byte **iter, const zel_byte *end, unsigned int encoded_ptr_width) {
  if (*iter >= end) return false;
  const zel_byte op = *(*iter)++;
  switch (op & DW_CFA_HIGH_BITS_MASK) {
    case DW_CFA_advance_loc:
    case DW_CFA_restore:
      return true;
    case DW_CFA_offset:
      return skip_leb128(iter, end);
    default:
      break;
  }
  zel_vma length;
  switch (op) {
    case DW_CFA_nop:
    case DW_CFA_remember_state:
    case DW_CFA_restore_state:
    case DW_CFA_GNU_window_save:
      return true;
    case DW_CFA_restore_extended:
    case DW_CFA_undefined:
    case DW_CFA_same_value:
    case DW_CFA_def_cfa_register:
    case DW_CFA_def_cfa_offset:
    case DW_CFA_def_cfa_offset_sf:
    case DW_CFA_GNU_args_size:
      return skip_leb128(iter, end);
    case DW_CFA_offset_extended:
    case DW_CFA_register:
    case DW_CFA_def_cfa:
    case DW_CFA_offset_extended_sf:
    case DW_CFA_def_cfa_sf:
    case DW_CFA_val_offset:
    case DW_CFA_val_offset_sf:
    case DW_CFA_GNU_negative_offset_extended:
      return skip_leb128(iter, end) && skip_leb128(iter, end);
    case DW_CFA_def_cfa_expression:
      return read_uleb128(iter, end, &length) && skip_bytes(iter, end, length);
    case DW_CFA_expression:
    case DW_CFA_val_expression:
      return skip_leb128(iter, end) && read_uleb128(iter, end, &length) &&
             skip_bytes(iter, end, length);
    case DW_CFA_set_loc:
      return skip_bytes(iter, end, encoded_ptr_width);
    case DW_CFA_advance_loc1: return skip_bytes(iter, end, 1);
    case DW_CFA_advance_loc2: return skip_bytes(iter, end, 2);
    case DW_CFA_advance_loc4: return skip_bytes(iter, end, 4);
    case DW_CFA_MIPS_advance_loc8: return skip_bytes(iter, end, 8);
    default: return false;
  }
}

// How the walk below steps over an operation: those of a fixed length (a
// step forward by a delta in the opcode or in one, two or four bytes, a
// restore, the state's save and restore) by that length, those with one
// operand (a register saved at an offset, the frame's offset or register)
// by two bytes when the operand is one byte; the rest, and any that would
// run past the end, take the full skip.  `len` is the bytes to pass, zero
// for the full skip; the byte at `len - 1` must have no bits of `mask`.
struct cfa_step {
  unsigned char len;
  unsigned char mask;
};

constexpr auto cfa_steps = [] {
  std::array<cfa_step, 256> steps{};
  for (unsigned int op = 0; op < 256; ++op) {
    const unsigned int high = op & DW_CFA_HIGH_BITS_MASK;
    if (high == DW_CFA_advance_loc || high == DW_CFA_restore || op == DW_CFA_remember_state ||
        op == DW_CFA_restore_state)
      steps[op] = {1, 0};
    else if (op == DW_CFA_advance_loc1)
      steps[op] = {2, 0};
    else if (op == DW_CFA_advance_loc2)
      steps[op] = {3, 0};
    else if (op == DW_CFA_advance_loc4)
      steps[op] = {5, 0};
    else if (high == DW_CFA_offset || op == DW_CFA_def_cfa_offset || op == DW_CFA_def_cfa_register)
      steps[op] = {2, 0x80};
  }
  return steps;
}();

// Walks the instructions in [buf, end), one operation at a time: the end of
// the last operation that is not a nop, and the count of DW_CFA_set_loc
// operations.  Null when an operation is unknown or runs past the end.
[[gnu::noinline]] const zel_byte *skip_non_nops_one_by_one(const zel_byte *buf,
                                                         const zel_byte *end,
                                                         unsigned int encoded_ptr_width,
                                                         unsigned int *set_loc_count) {
  const zel_byte *last = buf;
  while (buf < end) {
    const zel_byte op = *buf;
    const cfa_step step = cfa_steps[op];
    if (step.len != 0 && end - buf >= step.len && (buf[step.len - 1] & step.mask) == 0) {
      buf += step.len;
      last = buf;
      continue;
    }
    if (op == DW_CFA_nop) {
      // Nops pad an entry's end: the run is passed in one tight loop.
      do ++buf;
      while (buf < end && *buf == DW_CFA_nop);
      continue;
    }
    if (op == DW_CFA_set_loc) ++*set_loc_count;
    if (!skip_cfa_op(&buf, end, encoded_ptr_width)) return nullptr;
    last = buf;
  }
  return last;
}

// The same walk, its common case first: the fast steps short of the end,
// which need test the end only once an operation, then an entry's last
// operation or its trailing nops.  What else remains is walked one
// operation at a time.
[[gnu::noinline]] const zel_byte *skip_non_nops(const zel_byte *buf, const zel_byte *end,
                                              unsigned int encoded_ptr_width,
                                              unsigned int *set_loc_count) {
  if (buf >= end) return buf;
  cfa_step step;
  for (;;) {
    step = cfa_steps[*buf];
    const zel_byte *const next = buf + step.len;
    if (step.len == 0 || next >= end || (next[-1] & step.mask) != 0) break;
    buf = next;
  }
  // The loop leaves buf short of the end: a length that reaches it is not
  // zero.
  if (end - buf == step.len && (end[-1] & step.mask) == 0) return end;
  if (*buf == DW_CFA_nop) {
    const zel_byte *p = buf;
    do ++p;
    while (p < end && *p == DW_CFA_nop);
    if (p == end) return buf;
  }
  return skip_non_nops_one_by_one(buf, end, encoded_ptr_width, set_loc_count);
}

unsigned int extra_augmentation_string_bytes(const eh_cie_fde *entry) {
  unsigned int size = 0;
  if (entry->cie) {
    if (entry->add_augmentation_size) ++size;
    if (entry->u.cie.add_fde_encoding) ++size;
  }
  return size;
}

unsigned int extra_augmentation_data_bytes(const eh_cie_fde *entry) {
  unsigned int size = 0;
  if (entry->add_augmentation_size) ++size;
  if (entry->cie && entry->u.cie.add_fde_encoding) ++size;
  return size;
}

unsigned int size_of_output_cie_fde(const eh_cie_fde *entry, unsigned int alignment) {
  if (entry->removed) return 0;
  if (entry->size == 4) return 4;
  const unsigned int size =
      entry->size + extra_augmentation_string_bytes(entry) + extra_augmentation_data_bytes(entry);
  return (size + alignment - 1) & ~(alignment - 1);
}

// The relocation cursor of a parse: relocations are sorted by offset.
struct reloc_cursor {
  elf_reloc_cookie *cookie;
  const zel_byte *contents;
  zel_vma offset_of(const zel_byte *p) const { return static_cast<zel_vma>(p - contents); }
  // A relocation lies exactly at `p`.
  Elf_Internal_Rela *at(const zel_byte *p) const {
    return cookie->rel < cookie->relend && cookie->rel->r_offset == offset_of(p) ? cookie->rel
                                                                                  : nullptr;
  }
  void skip_below(const zel_byte *p) {
    Elf_Internal_Rela *rel = cookie->rel;
    const Elf_Internal_Rela *const relend = cookie->relend;
    const zel_vma offset = offset_of(p);
    while (rel < relend && rel->r_offset < offset) ++rel;
    cookie->rel = rel;
  }
  // Only none relocations may lie below `p`.
  bool none_below(const zel_byte *p) {
    for (; cookie->rel < cookie->relend && cookie->rel->r_offset < offset_of(p); ++cookie->rel)
      if (cookie->rel->r_info != 0) return false;
    return true;
  }
};

struct parse_failure {};

[[noreturn, gnu::cold, gnu::noinline]] void fail_parse() { throw parse_failure{}; }

// A test of the parse: the entry is refused when it fails.  Inline, as
// the parse asks a dozen of these an entry.
[[gnu::always_inline]] inline void require(bool ok) {
  if (!ok) [[unlikely]]
    fail_parse();
}

// Whether the `width` bytes at `p` are all zero: the value of an unsigned
// field of that width is zero in either byte order.
bool zero_field(const zel_byte *p, unsigned int width) {
  for (unsigned int i = 0; i < width; ++i)
    if (p[i] != 0) return false;
  return true;
}

// The four-byte fields the output of the frames writes (lengths, CIE
// pointers, pc-relative locations and ranges, the lookup table's records),
// read and written in place when the file's accessors are the little-endian
// ones, as nearly always; other widths and byte orders go through them.
struct field_io {
  zel *azel;
  bool little;
  explicit field_io(zel *z)
      : azel(z),
        little(z->xvec->zel_getx32 == zel_getl32 &&
               z->xvec->zel_getx_signed_32 == zel_getl_signed_32 &&
               z->xvec->zel_putx32 == zel_putl32) {}
  // One load or store on a little-endian host, bytes elsewhere.
  static uint32_t load32(const zel_byte *p) {
    if constexpr (std::endian::native == std::endian::little) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    } else {
      return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
             static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
  }
  static void store32(uint32_t v, zel_byte *p) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(p, &v, 4);
    } else {
      p[0] = static_cast<zel_byte>(v);
      p[1] = static_cast<zel_byte>(v >> 8);
      p[2] = static_cast<zel_byte>(v >> 16);
      p[3] = static_cast<zel_byte>(v >> 24);
    }
  }
  [[gnu::always_inline]] zel_vma get(const zel_byte *p, unsigned int width, bool is_signed) const {
    if (little && width == 4)
      return is_signed ? static_cast<zel_vma>(static_cast<int32_t>(load32(p))) : load32(p);
    return read_value(azel, p, width, is_signed);
  }
  [[gnu::always_inline]] void put32(zel_vma value, zel_byte *p) const {
    if (!little) {
      azel->xvec->zel_putx32(value, p);
      return;
    }
    store32(static_cast<uint32_t>(value), p);
  }
  [[gnu::always_inline]] void put(zel_vma value, zel_byte *p, unsigned int width) const {
    if (little && width == 4)
      put32(value, p);
    else
      write_value(azel, p, value, width);
  }
};

// The four-byte words of a section's entries, read four times an entry: in
// place when the file's reader is the little-endian one, as nearly always.
struct word_reader {
  zel_vma (*getx32)(const void *);
  bool little;
  explicit word_reader(const zel *azel)
      : getx32(azel->xvec->zel_getx32), little(getx32 == zel_getl32) {}
  zel_vma operator()(const zel_byte *p) const {
    return little ? static_cast<zel_vma>(field_io::load32(p)) : getx32(p);
  }
};

}  // namespace

eh_frame_hdr_info *elf_eh_frame_hdr_info(zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr) return nullptr;
  if (htab->eh_info == nullptr)
    htab->eh_info = static_cast<eh_frame_hdr_info *>(
        zel_zalloc(info->output_zel, sizeof(eh_frame_hdr_info)));
  return htab->eh_info;
}

namespace {

// Counts a section's entries, up to its terminator, and its CIEs; false
// when an entry's length is bad.  A function of its own, so that its few
// values stay in registers.  The escape to 64-bit lengths, 0xffffffff, is
// refused as longer than the rest of any section of at most 4 GiB.
[[gnu::noinline]] bool count_entries(const word_reader word, const zel_byte *buf,
                                     const zel_byte *end, unsigned int *num_entries,
                                     unsigned int *num_cies) {
  unsigned int entries = 0, cies = 0;
  while (buf < end) {
    if (end - buf < 4) return false;
    const zel_vma hdr_length = word(buf);
    buf += 4;
    ++entries;
    if (hdr_length == 0) break;
    if (hdr_length < 4 || hdr_length > static_cast<zel_vma>(end - buf)) return false;
    if (word(buf) == 0) ++cies;
    buf += hdr_length;
  }
  *num_entries = entries;
  *num_cies = cies;
  return true;
}

// Notes the operand offsets of an entry's DW_CFA_set_loc operations, for the
// output to move them when its locations become or stay pc-relative.
[[gnu::cold, gnu::noinline]] void note_set_locs(zel *azel, eh_cie_fde *e, const zel_byte *start,
                                                const zel_byte *insns, const zel_byte *insns_end,
                                                const zel_byte *end, unsigned int ptr_width,
                                                unsigned char fde_encoding,
                                                unsigned int set_loc_count) {
  require(!e->cie);
  if ((fde_encoding & 0x70) != DW_EH_PE_pcrel && !e->make_relative) return;
  auto *const locs =
      static_cast<unsigned int *>(zel_alloc(azel, (set_loc_count + 1) * sizeof(unsigned int)));
  require(locs != nullptr);
  locs[0] = set_loc_count;
  const zel_byte *p = insns;
  const zel_byte *const initial_loc = start + 8;
  unsigned int k = 0;
  while (p < insns_end) {
    if (*p == DW_CFA_set_loc) locs[++k] = static_cast<unsigned int>(p + 1 - initial_loc);
    require(skip_cfa_op(&p, end, ptr_width));
  }
  e->set_loc = locs;
}

// Steps over the instructions [insns, end) of the entry that starts at
// `start`: its trailing nops are trimmed from its size, and the bytes
// trimmed returned.
[[gnu::always_inline]] inline unsigned int walk_instructions(zel *azel, eh_cie_fde *e,
                                                            const zel_byte *start,
                                                            const zel_byte *insns,
                                                            const zel_byte *end,
                                                            unsigned int ptr_width,
                                                            unsigned char fde_encoding) {
  unsigned int set_loc_count = 0;
  const zel_byte *const insns_end = skip_non_nops(insns, end, ptr_width, &set_loc_count);
  require(insns_end != nullptr);
  if (set_loc_count != 0) [[unlikely]]
    note_set_locs(azel, e, start, insns, insns_end, end, ptr_width, fde_encoding, set_loc_count);
  const unsigned int trim = static_cast<unsigned int>(end - insns_end);
  e->size -= trim;
  return trim;
}

// The parse of one FDE of a section.  The entry is made in a local and
// stored whole once parsed, rather than field by field in place, and it is
// put on its code section's list only then: a failure leaves nothing on a
// list to undo from this entry.
struct fde_parser {
  // The section of a relocation's global symbol for the discard's parse,
  // which marks nothing: it comes after the dynamic sections are sized, when
  // an entry's weak-definition link holds its hash code instead.
  asection *global_section_unmarked(Elf_Internal_Rela *rel) const {
    const std::size_t r_symndx = rel->r_info >> cookie->r_sym_shift;
    if (r_symndx == 0 || r_symndx < cookie->extsymoff) return nullptr;
    elf_link_hash_entry *const h = _zel_elf_gc_entry_at(
        cookie->sym_hashes, r_symndx - cookie->extsymoff,
        cookie->sym_hashes != nullptr ? cookie->symcount - cookie->extsymoff : 0);
    if (h == nullptr) {
      _zel_elf_gc_corrupt_input(info, sec);
      return nullptr;
    }
    return gc_mark_hook(sec, info, rel, _zel_elf_gc_real_symbol(h), nullptr);
  }

  zel *azel;
  zel_link_info *info;
  asection *sec;
  elf_reloc_cookie *cookie;
  const zel_byte *ehbuf;
  eh_cie_fde *entries;
  elf_gc_mark_hook_fn gc_mark_hook;
  bool (*reloc_symbol_deleted_p)(zel_vma, void *);
  bool linker_created_no_relocs;
  // The CIE the FDE before named: its offset, entry and parsed form.
  zel_vma last_cie_offset = ~zel_vma{0};
  eh_cie_fde *last_cie_entry = nullptr;
  const cie *last_cie = nullptr;

  // Entry `n`, from `start` to `end`, names the CIE `cie_id` bytes before
  // that field.
  void parse(unsigned int n, const zel_byte *start, const zel_byte *end, zel_vma cie_id);
};

void fde_parser::parse(unsigned int n, const zel_byte *start, const zel_byte *end,
                       zel_vma cie_id) {
  eh_cie_fde e{};
  e.offset = static_cast<unsigned int>(start - ehbuf);
  e.size = static_cast<unsigned int>(end - start);
  e.reloc_index = static_cast<unsigned int>(cookie->rel - cookie->rels);
  reloc_cursor rc{cookie, ehbuf};
  const zel_byte *buf = start + 8;

  // The CIE is an earlier entry of this section; FDEs name the CIE of the
  // one before them, as a rule.
  require(cie_id <= e.offset + 4);
  const zel_vma cie_offset = e.offset + 4 - cie_id;
  if (cie_offset != last_cie_offset) {
    unsigned int lo = 0, hi = n;
    while (lo < hi) {
      const unsigned int mid = (lo + hi) / 2;
      if (entries[mid].offset < cie_offset)
        lo = mid + 1;
      else
        hi = mid;
    }
    require(lo < n && entries[lo].offset == cie_offset && entries[lo].cie);
    last_cie_offset = cie_offset;
    last_cie_entry = &entries[lo];
    last_cie = entries[lo].u.cie.u.full_cie;
  }
  eh_cie_fde *const cie_entry = last_cie_entry;
  const cie *const c = last_cie;
  e.u.fde.cie_inf = cie_entry;
  e.make_relative = cie_entry->make_relative;
  e.add_augmentation_size = cie_entry->add_augmentation_size;

  asection *listed_for = nullptr;
  if (!linker_created_no_relocs) {
    require(rc.at(buf) != nullptr);
    // The relocation's symbol, when local, is looked up once for the
    // collector's hook and for the fate of its section; a global one
    // takes the collector's whole step.
    Elf_Internal_Rela *const rel = cookie->rel;
    const std::size_t r_symndx = rel->r_info >> cookie->r_sym_shift;
    Elf_Internal_Sym *const sym = r_symndx != 0 && r_symndx < cookie->locsymcount &&
                                          ELF_ST_BIND(cookie->locsyms[r_symndx].st_info) == STB_LOCAL
                                      ? &cookie->locsyms[r_symndx]
                                      : nullptr;
    asection *const rsec =
        sym != nullptr                   ? gc_mark_hook(sec, info, rel, nullptr, sym)
        : reloc_symbol_deleted_p == nullptr ? _zel_elf_gc_rsec_of(info, sec, gc_mark_hook, cookie,
                                                                  nullptr)
                                            : global_section_unmarked(rel);
    // Null too in a file whose symbol table has its locals out of place.
    const Elf_Internal_Sym *const local = cookie->bad_symtab ? nullptr : sym;
    if (rsec != nullptr) {
      require(rsec->owner == azel);
      // The lists of a section's FDEs serve the collector's marking,
      // which the discard comes after: its parse makes none.
      if (reloc_symbol_deleted_p == nullptr) listed_for = rsec;
    }
    if (reloc_symbol_deleted_p == nullptr) {
      // The discard asks the fate of the code through the same
      // relocation's symbol: a local one's section index is kept, so
      // that the relocation and the symbol need not be read again.
      if (local != nullptr) {
        e.text_local = 1;
        e.text_shndx = local->st_shndx;
      }
    } else {
      // The general test comes down, for a local symbol, to the fate
      // of its section: asked without the test's walk and checks.
      if (local != nullptr && reloc_symbol_deleted_p == zel_elf_reloc_symbol_deleted_p) {
        e.text_gone = _zel_elf_local_section_deleted_p(azel, local->st_shndx);
      } else {
        // The test may move the cursor; it is put back.
        Elf_Internal_Rela *const at = cookie->rel;
        e.text_gone = reloc_symbol_deleted_p(rc.offset_of(buf), cookie);
        cookie->rel = at;
      }
      e.fate_noted = 1;
    }
  }

  const unsigned int width = c->fde_width;
  require(width != 0 && 2 * width <= static_cast<zel_size_type>(end - buf));
  buf += 2 * width;
  const zel_byte *const range = buf - width;
  rc.skip_below(range);
  if (rc.at(range) == nullptr && zero_field(range, width)) {
    info->callbacks->minfo("discarding zero address range FDE in %B(%A).\n", azel, sec);
    e.u.fde.cie_inf = nullptr;
  }
  zel_vma aug_data_len = 0;
  if (c->augmentation[0] == 'z') {
    // A length below 128, in one byte, as a rule.
    if (buf < end && *buf < 0x80)
      aug_data_len = *buf++;
    else
      require(read_uleb128(&buf, end, &aug_data_len));
  } else if (c->lsda_encoding != DW_EH_PE_omit) {
    aug_data_len = static_cast<zel_vma>(end - buf);
  }
  if (c->lsda_encoding != DW_EH_PE_omit) {
    e.lsda_offset = static_cast<unsigned int>(buf - (start + 8));
    rc.skip_below(buf);
    if (c->can_make_lsda_relative && rc.at(buf) != nullptr)
      cie_entry->u.cie.make_lsda_relative = 1;
  }
  require(skip_bytes(&buf, end, aug_data_len));

  walk_instructions(azel, &e, start, buf, end, width, c->fde_encoding);
  e.removed = 1;
  e.fde_encoding = c->fde_encoding;
  e.fde_width = width;
  e.lsda_encoding = c->lsda_encoding;
  eh_cie_fde *const this_inf = &entries[n];
  if (listed_for != nullptr) {
    zel_elf_section_data *const esd = elf_section_data(listed_for);
    e.u.fde.next_for_section = esd->fde_list;
    *this_inf = e;
    esd->fde_list = this_inf;
  } else {
    *this_inf = e;
  }
  rc.skip_below(end);
}

void parse_eh_frame(zel *azel, zel_link_info *info, asection *sec,
                    bool (*reloc_symbol_deleted_p)(zel_vma, void *), elf_reloc_cookie *cookie) {
  if (sec->size == 0 || sec->sec_info_type != SEC_INFO_TYPE_NONE) return;
  if (sec->output_section != nullptr && zel_is_abs_section(sec->output_section)) return;
  eh_frame_hdr_info *const hdr_info = hdr_info_of(info);
  if (hdr_info == nullptr) return;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  const word_reader word(azel);

  zel_byte *ehbuf = nullptr;
  eh_frame_sec_info *sec_info = nullptr;
  cie *cies = nullptr;
  const auto refuse = [&] {
    info->callbacks->einfo("%P: error in %B(%A); no .eh_frame_hdr table will be created.\n", azel,
                           sec);
    hdr_info->u.dwarf.table = false;
    std::free(ehbuf);
  };

  if (!zel_malloc_and_get_section(azel, sec, &ehbuf)) {
    refuse();
    return;
  }
  if (sec->size >= 4 && word(ehbuf) == 0 && cookie->rel == cookie->relend) {
    // An empty frame section: nothing to edit.
    std::free(ehbuf);
    return;
  }
  const unsigned int ptr_size = bed->elf_backend_eh_frame_address_size(azel, sec);
  if (sec->size > 0xffffffffu || ptr_size == 0) {
    refuse();
    return;
  }

  const zel_byte *const end_of_sec = ehbuf + sec->size;
  unsigned int num_entries = 0, num_cies = 0;
  if (!count_entries(word, ehbuf, end_of_sec, &num_entries, &num_cies)) {
    refuse();
    return;
  }

  // The records live as long as the input file.  Each entry is cleared as
  // the walk below comes to it: only those before the count are read.
  sec_info = static_cast<eh_frame_sec_info *>(
      zel_alloc(azel, sizeof(eh_frame_sec_info) + (num_entries - 1) * sizeof(eh_cie_fde)));
  cies = static_cast<cie *>(zel_zalloc(azel, (num_cies == 0 ? 1 : num_cies) * sizeof(cie)));
  if (sec_info == nullptr || cies == nullptr) {
    refuse();
    return;
  }
  sec_info->count = 0;
  sec_info->cies = nullptr;
  reloc_cursor rc{cookie, ehbuf};
  elf_gc_mark_hook_fn gc_mark_hook =
      bed->gc_mark_hook != nullptr ? bed->gc_mark_hook : _zel_elf_gc_mark_hook;
  const bool linker_created_no_relocs =
      (sec->flags & LINKER_CREATED) != 0 && cookie->rels == nullptr;

  fde_parser fdes{azel, info, sec, cookie, ehbuf, sec_info->entry, gc_mark_hook,
                  reloc_symbol_deleted_p, linker_created_no_relocs};
  try {
    const zel_byte *buf = ehbuf;
    unsigned int ncies = 0;
    for (unsigned int n = 0; n < num_entries; ++n) {
      const zel_byte *const start = buf;
      require(end_of_sec - buf >= 4);
      const zel_vma hdr_length = word(buf);
      buf += 4;
      if (hdr_length == 0) {
        // The terminator: the last four bytes, without relocations.
        eh_cie_fde *const this_inf = &sec_info->entry[n];
        *this_inf = eh_cie_fde{};
        this_inf->offset = static_cast<unsigned int>(start - ehbuf);
        this_inf->size = 4;
        this_inf->reloc_index = static_cast<unsigned int>(cookie->rel - cookie->rels);
        require(buf == end_of_sec);
        require(rc.none_below(buf));
        this_inf->removed = 1;
        break;
      }
      const zel_byte *const end = buf + hdr_length;
      const zel_vma cie_id = word(buf);
      buf += 4;
      if (cie_id != 0) {
        fdes.parse(n, start, end, cie_id);
        buf = end;
        continue;
      }

      // A CIE.
      eh_cie_fde *const this_inf = &sec_info->entry[n];
      *this_inf = eh_cie_fde{};
      this_inf->offset = static_cast<unsigned int>(start - ehbuf);
      this_inf->size = static_cast<unsigned int>(hdr_length + 4);
      this_inf->reloc_index = static_cast<unsigned int>(cookie->rel - cookie->rels);
      cie *const c = &cies[ncies++];
      c->cie_inf = this_inf;
      c->length = static_cast<unsigned int>(hdr_length);
      this_inf->cie = 1;
      require(buf < end);
      c->version = *buf++;
      require(c->version == 1 || c->version == 3 || c->version == 4);
      const zel_byte *const aug_end = static_cast<const zel_byte *>(std::memchr(buf, 0, end - buf));
      require(aug_end != nullptr && aug_end - buf < 20);
      std::memcpy(c->augmentation, buf, aug_end - buf);
      buf = aug_end + 1;
      require(rc.none_below(buf));
      const bool eh_aug = c->augmentation[0] == 'e' && c->augmentation[1] == 'h';
      if (eh_aug) {
        require(skip_bytes(&buf, end, ptr_size));
        rc.skip_below(buf);
      }
      if (c->version >= 4) {
        require(end - buf >= 2);
        require(buf[0] == ptr_size && buf[1] == 0);
        buf += 2;
      }
      require(read_uleb128(&buf, end, &c->code_align));
      require(read_sleb128(&buf, end, &c->data_align));
      if (c->version == 1) {
        require(buf < end);
        c->ra_column = *buf++;
      } else {
        require(read_uleb128(&buf, end, &c->ra_column));
      }
      require(rc.none_below(buf));
      c->lsda_encoding = DW_EH_PE_omit;
      c->fde_encoding = DW_EH_PE_omit;
      c->per_encoding = DW_EH_PE_omit;
      const char *aug = c->augmentation;
      if (!eh_aug) {
        if (*aug == 'z') {
          ++aug;
          require(read_uleb128(&buf, end, &c->augmentation_size));
          require(rc.none_below(buf));
        }
        for (; *aug != 0; ++aug) {
          switch (*aug) {
            case 'L':
              require(buf < end);
              c->lsda_encoding = *buf++;
              require(rc.none_below(buf));
              require(get_DW_EH_PE_width(c->lsda_encoding, ptr_size) != 0);
              break;
            case 'R':
              require(buf < end);
              c->fde_encoding = *buf++;
              require(rc.none_below(buf));
              require(get_DW_EH_PE_width(c->fde_encoding, ptr_size) != 0);
              break;
            case 'S':
              break;
            case 'P': {
              require(buf < end);
              c->per_encoding = *buf++;
              const unsigned int per_width = get_DW_EH_PE_width(c->per_encoding, ptr_size);
              require(per_width != 0);
              if ((c->per_encoding & 0x70) == DW_EH_PE_aligned) {
                const zel_size_type pos = static_cast<zel_size_type>(buf - ehbuf);
                require(skip_bytes(&buf, end, (per_width - pos % per_width) % per_width));
              }
              this_inf->u.cie.personality_offset = static_cast<unsigned int>(buf - start);
              require(rc.none_below(buf));
              require(rc.at(buf) != nullptr);
              c->personality.reloc_index = static_cast<unsigned int>(cookie->rel - cookie->rels);
              while (rc.at(buf) != nullptr) ++cookie->rel;
              require(skip_bytes(&buf, end, per_width));
              break;
            }
            default:
              require(false);
          }
        }
      }

      if (zel_link_pic(info) && bed->elf_backend_can_make_relative_eh_frame(azel, info, sec)) {
        const bool lsda_absptr = c->lsda_encoding != DW_EH_PE_omit && (c->lsda_encoding & 0x70) == 0;
        if (c->fde_encoding != DW_EH_PE_omit && (c->fde_encoding & 0x70) == DW_EH_PE_absptr) {
          this_inf->make_relative = 1;
          c->can_make_lsda_relative = lsda_absptr;
        } else if (c->fde_encoding != DW_EH_PE_omit ||
                   (c->per_encoding & 0x70) == DW_EH_PE_aligned) {
          c->can_make_lsda_relative = lsda_absptr;
        } else if (!eh_aug && (c->augmentation[0] == 0 || c->augmentation[0] == 'z')) {
          // No encoding given: an "R" for the pc-relative form is added.
          this_inf->u.cie.add_fde_encoding = 1;
          this_inf->add_augmentation_size = c->augmentation[0] == 0;
          this_inf->make_relative = 1;
          c->can_make_lsda_relative = lsda_absptr;
        }
      }
      if (c->fde_encoding == DW_EH_PE_omit) c->fde_encoding = DW_EH_PE_absptr;

      c->initial_insn_length = static_cast<unsigned int>(end - buf);
      std::memcpy(c->initial_instructions, buf,
                  std::min<std::size_t>(c->initial_insn_length, sizeof c->initial_instructions));
      require(rc.none_below(end));
      // The parsed CIE serves its FDEs; a relocatable link merges none, and
      // drops it once the section is parsed.
      this_inf->u.cie.u.full_cie = c;
      if (!zel_link_relocatable(info))
        this_inf->u.cie.per_encoding_relative = (c->per_encoding & 0x70) == DW_EH_PE_pcrel;
      c->fde_width = static_cast<unsigned char>(get_DW_EH_PE_width(c->fde_encoding, ptr_size));
      // The instructions; trailing nops are trimmed.
      const unsigned int trim =
          walk_instructions(azel, this_inf, start, buf, end, c->fde_width, c->fde_encoding);
      c->initial_insn_length -= trim;
      c->length -= trim;
      this_inf->removed = 1;
      this_inf->fde_encoding = c->fde_encoding;
      this_inf->fde_width = c->fde_width;
      this_inf->lsda_encoding = c->lsda_encoding;
      rc.skip_below(end);
      buf = end;
    }
    // The count stops at the terminator, which is the last entry counted.
    sec_info->count = num_entries;
  } catch (const parse_failure &) {
    // Undo the FDE lists this section contributed to.
    for (asection *s = azel->sections; s != nullptr; s = s->next) {
      if (s->used_by_zel == nullptr) continue;
      eh_cie_fde **link = &elf_section_data(s)->fde_list;
      while (*link != nullptr) {
        if (*link >= sec_info->entry && *link < sec_info->entry + num_entries)
          *link = (*link)->u.fde.next_for_section;
        else
          link = &(*link)->u.fde.next_for_section;
      }
    }
    refuse();
    return;
  }

  std::free(ehbuf);
  if (zel_link_relocatable(info))
    for (unsigned int k = 0; k < num_cies; ++k) cies[k].cie_inf->u.cie.u.full_cie = nullptr;
  elf_section_data(sec)->sec_info = sec_info;
  sec->sec_info_type = SEC_INFO_TYPE_EH_FRAME;
  sec_info->cies = zel_link_relocatable(info) ? nullptr : cies;
}

}  // namespace

void _zel_elf_parse_eh_frame(zel *azel, zel_link_info *info, asection *sec,
                             elf_reloc_cookie *cookie) {
  parse_eh_frame(azel, info, sec, nullptr, cookie);
}

void _zel_elf_parse_eh_frame_for_discard(zel *azel, zel_link_info *info, asection *sec,
                                         bool (*reloc_symbol_deleted_p)(zel_vma, void *),
                                         elf_reloc_cookie *cookie) {
  parse_eh_frame(azel, info, sec, reloc_symbol_deleted_p, cookie);
}

// ---------------------------------------------------------------------------
// Discarding and CIE merging.

namespace {

hashval_t cie_compute_hash(cie *c) {
  hashval_t h = 0;
  h = iterative_hash(&c->length, sizeof c->length, h);
  h = iterative_hash(&c->version, sizeof c->version, h);
  h = iterative_hash(c->augmentation, std::strlen(c->augmentation) + 1, h);
  h = iterative_hash(&c->code_align, sizeof c->code_align, h);
  h = iterative_hash(&c->data_align, sizeof c->data_align, h);
  h = iterative_hash(&c->ra_column, sizeof c->ra_column, h);
  h = iterative_hash(&c->augmentation_size, sizeof c->augmentation_size, h);
  h = iterative_hash(&c->personality.bits, sizeof c->personality.bits, h);
  const asection *const out = c->cie_inf->u.cie.u.sec->output_section;
  h = iterative_hash(&out, sizeof out, h);
  h = iterative_hash(&c->per_encoding, sizeof c->per_encoding, h);
  h = iterative_hash(&c->lsda_encoding, sizeof c->lsda_encoding, h);
  h = iterative_hash(&c->fde_encoding, sizeof c->fde_encoding, h);
  h = iterative_hash(&c->initial_insn_length, sizeof c->initial_insn_length, h);
  const std::size_t len =
      std::min<std::size_t>(c->initial_insn_length, sizeof c->initial_instructions);
  h = iterative_hash(c->initial_instructions, len, h);
  c->hash = h;
  return h;
}

hashval_t cie_hash(const void *e) { return static_cast<const cie *>(e)->hash; }

int cie_eq(const void *e1, const void *e2) {
  const auto *const c1 = static_cast<const cie *>(e1);
  const auto *const c2 = static_cast<const cie *>(e2);
  return c1->hash == c2->hash && c1->length == c2->length && c1->version == c2->version &&
         std::strcmp(c1->augmentation, c2->augmentation) == 0 &&
         std::strcmp(c1->augmentation, "eh") != 0 && c1->code_align == c2->code_align &&
         c1->data_align == c2->data_align && c1->ra_column == c2->ra_column &&
         c1->augmentation_size == c2->augmentation_size &&
         c1->personality.bits == c2->personality.bits &&
         c1->cie_inf->u.cie.u.sec->output_section == c2->cie_inf->u.cie.u.sec->output_section &&
         c1->per_encoding == c2->per_encoding && c1->lsda_encoding == c2->lsda_encoding &&
         c1->fde_encoding == c2->fde_encoding &&
         c1->initial_insn_length == c2->initial_insn_length &&
         c1->initial_insn_length <= sizeof c1->initial_instructions &&
         std::memcmp(c1->initial_instructions, c2->initial_instructions,
                     c1->initial_insn_length) == 0;
}

eh_cie_fde *find_merged_cie(zel *azel, zel_link_info *info, asection *sec,
                            eh_frame_hdr_info *hdr_info, elf_reloc_cookie *cookie,
                            eh_cie_fde *cie_inf) {
  if (!cie_inf->removed) return cie_inf;
  if (cie_inf->u.cie.merged) return cie_inf->u.cie.u.merged_with;

  cie *const c = cie_inf->u.cie.u.full_cie;
  cie_inf->removed = 0;
  cie_inf->u.cie.u.sec = sec;
  if (c == nullptr) return cie_inf;

  if (c->per_encoding != DW_EH_PE_omit) {
    cookie->rel = cookie->rels + c->personality.reloc_index;
    c->personality.bits = 0;
    bool per_binds_local;
    if (cookie->rel >= cookie->relend) return cie_inf;
    const std::size_t r_symndx = cookie->rel->r_info >> cookie->r_sym_shift;
    if (r_symndx >= cookie->locsymcount ||
        ELF_ST_BIND(cookie->locsyms[r_symndx].st_info) != STB_LOCAL) {
      const std::size_t nsyms = elf_tdata(azel)->symtab_hdr.sh_size /
                                get_elf_backend_data(azel)->s->sizeof_sym;
      if (cookie->sym_hashes == nullptr || r_symndx < cookie->extsymoff || r_symndx >= nsyms)
        return cie_inf;
      elf_link_hash_entry *h = cookie->sym_hashes[r_symndx - cookie->extsymoff];
      while (h != nullptr && (h->root.type == zel_link_hash_indirect ||
                              h->root.type == zel_link_hash_warning))
        h = elf_link_entry(h->root.u.i.link);
      if (h == nullptr) return cie_inf;
      c->personality.h = h;
      per_binds_local = _zel_elf_symbol_refs_local_p(h, info, false);
    } else {
      const Elf_Internal_Sym &sym = cookie->locsyms[r_symndx];
      asection *sym_sec = zel_section_from_elf_index(azel, sym.st_shndx);
      if (sym_sec == nullptr) return cie_inf;
      if (sym_sec->kept_section != nullptr) sym_sec = sym_sec->kept_section;
      if (sym_sec->output_section == nullptr) return cie_inf;
      c->local_personality = 1;
      c->personality.sym.zel_id = azel->id;
      c->personality.sym.index = static_cast<unsigned int>(r_symndx);
      per_binds_local = true;
    }
    if (per_binds_local && zel_link_pic(info) && (c->per_encoding & 0x70) == DW_EH_PE_absptr &&
        get_elf_backend_data(azel)->elf_backend_can_make_relative_eh_frame(azel, info, sec)) {
      cie_inf->u.cie.make_per_encoding_relative = 1;
      cie_inf->u.cie.per_encoding_relative = 1;
    }
  }

  if (hdr_info->u.dwarf.cies == nullptr) {
    hdr_info->u.dwarf.cies = htab_try_create(1, cie_hash, cie_eq, std::free);
    if (hdr_info->u.dwarf.cies == nullptr) return cie_inf;
  }
  cie_compute_hash(c);
  void **const loc = htab_find_slot_with_hash(hdr_info->u.dwarf.cies, c, c->hash, INSERT);
  if (loc == nullptr) return cie_inf;
  auto *new_cie = static_cast<cie *>(*loc);
  if (new_cie == nullptr) {
    new_cie = static_cast<cie *>(zel_malloc(sizeof(cie)));
    if (new_cie == nullptr) {
      htab_clear_slot(hdr_info->u.dwarf.cies, loc);
      return cie_inf;
    }
    *new_cie = *c;
    *loc = new_cie;
    return cie_inf;
  }
  cie_inf->removed = 1;
  cie_inf->u.cie.merged = 1;
  cie_inf->u.cie.u.merged_with = new_cie->cie_inf;
  if (cie_inf->u.cie.make_lsda_relative) new_cie->cie_inf->u.cie.make_lsda_relative = 1;
  return new_cie->cie_inf;
}

}  // namespace

bool _zel_elf_discard_section_eh_frame(zel *azel, zel_link_info *info, asection *sec,
                                       bool (*reloc_symbol_deleted_p)(zel_vma, void *),
                                       elf_reloc_cookie *cookie) {
  if (sec->sec_info_type != SEC_INFO_TYPE_EH_FRAME) return false;
  auto *const sec_info = static_cast<eh_frame_sec_info *>(elf_section_data(sec)->sec_info);
  if (sec_info == nullptr) return false;
  eh_frame_hdr_info *const hdr_info = hdr_info_of(info);
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  const unsigned int ptr_size = bed->elf_backend_eh_frame_address_size(azel, sec);
  const bool linker_created_no_relocs =
      (sec->flags & LINKER_CREATED) != 0 && cookie->rels == nullptr;
  const bool pic = zel_link_pic(info);
  unsigned int kept_fdes = 0;

  for (unsigned int i = 0; i < sec_info->count; ++i) {
    eh_cie_fde *const ent = &sec_info->entry[i];
    if (ent->size == 4) {
      // Only the last input of the output section keeps a terminator.
      ent->removed = sec->map_head.s != nullptr;
      continue;
    }
    if (ent->cie || ent->u.fde.cie_inf == nullptr) continue;
    bool keep;
    if (linker_created_no_relocs) {
      const unsigned int width = get_DW_EH_PE_width(ent->fde_encoding, ptr_size);
      keep = sec->contents == nullptr ||
             ent->offset + 8 + 2 * width > sec->size ||
             read_value(azel, sec->contents + ent->offset + 8 + width, width,
                        is_signed_encoding(ent->fde_encoding)) != 0;
    } else if (ent->fate_noted) {
      keep = !ent->text_gone;
    } else if (ent->text_local) {
      keep = !_zel_elf_local_section_deleted_p(azel, ent->text_shndx);
    } else {
      cookie->rel = cookie->rels + ent->reloc_index;
      if (cookie->rel >= cookie->relend || cookie->rel->r_offset != ent->offset + 8)
        zel_assert(__FILE__, __LINE__);
      keep = !reloc_symbol_deleted_p(ent->offset + 8, cookie);
    }
    if (!keep) continue;
    if (pic &&
        ((((ent->fde_encoding & 0x70) == DW_EH_PE_absptr) && !ent->make_relative) ||
         (ent->fde_encoding & 0x70) == DW_EH_PE_aligned)) {
      // An absolute pointer in a shared output needs a run-time relocation
      // that the lookup table cannot follow.
      hdr_info->u.dwarf.table = false;
      if (fde_encoding_warnings < MAX_FDE_ENCODING_WARNINGS)
        info->callbacks->einfo(
            "%P: FDE encoding in %B(%A) prevents .eh_frame_hdr table being created.\n", azel,
            sec);
      else if (fde_encoding_warnings == MAX_FDE_ENCODING_WARNINGS)
        info->callbacks->einfo(
            "%P: Further warnings about FDE encoding preventing .eh_frame_hdr generation "
            "dropped.\n");
      if (fde_encoding_warnings <= MAX_FDE_ENCODING_WARNINGS) ++fde_encoding_warnings;
    }
    ent->removed = 0;
    ++kept_fdes;
    ent->u.fde.cie_inf =
        find_merged_cie(azel, info, sec, hdr_info, cookie, ent->u.fde.cie_inf);
  }
  hdr_info->u.dwarf.fde_count += kept_fdes;

  sec_info->cies = nullptr;  // merging is done; the records stay in the arena
  zel_size_type offset = 0;
  for (unsigned int i = 0; i < sec_info->count; ++i) {
    eh_cie_fde *const ent = &sec_info->entry[i];
    if (ent->removed) continue;
    ent->new_offset = static_cast<unsigned int>(offset);
    offset += size_of_output_cie_fde(ent, ptr_size);
  }
  sec->rawsize = sec->size;
  sec->size = offset;
  return offset != sec->rawsize;
}

// ---------------------------------------------------------------------------
// Offsets of the edited section.

zel_vma _zel_elf_eh_frame_section_offset(zel *output_zel, zel_link_info *info, asection *sec,
                                         zel_vma offset) {
  (void)output_zel;
  (void)info;
  if (sec->sec_info_type != SEC_INFO_TYPE_EH_FRAME) return offset;
  auto *const sec_info = static_cast<eh_frame_sec_info *>(elf_section_data(sec)->sec_info);
  if (sec_info == nullptr || sec_info->count == 0) return offset;
  if (offset >= sec->rawsize) return offset - sec->rawsize + sec->size;

  unsigned int lo = 0, hi = sec_info->count;
  while (hi - lo > 1) {
    const unsigned int mid = (lo + hi) / 2;
    if (offset < sec_info->entry[mid].offset)
      hi = mid;
    else
      lo = mid;
  }
  const eh_cie_fde *const ent = &sec_info->entry[lo];
  if (offset < ent->offset) {
    zel_assert(__FILE__, __LINE__);
    return offset;
  }
  if (ent->removed) return static_cast<zel_vma>(-1);
  const zel_vma rel = offset - ent->offset;
  const zel_vma no_reloc_needed = static_cast<zel_vma>(-2);
  if (ent->cie) {
    if (ent->u.cie.make_per_encoding_relative && rel == ent->u.cie.personality_offset)
      return no_reloc_needed;
  } else {
    if (ent->make_relative && rel == 8) return no_reloc_needed;
    if (ent->u.fde.cie_inf != nullptr && ent->u.fde.cie_inf->u.cie.make_lsda_relative &&
        rel == 8 + ent->lsda_offset)
      return no_reloc_needed;
  }
  if (ent->make_relative && ent->set_loc != nullptr)
    for (unsigned int k = 1; k <= ent->set_loc[0]; ++k)
      if (rel == 8 + ent->set_loc[k]) return no_reloc_needed;
  return offset - ent->offset + ent->new_offset + extra_augmentation_string_bytes(ent) +
         extra_augmentation_data_bytes(ent);
}

namespace {
const bool eh_frame_services_installed = [] {
  _zel_elf_reloc_services.eh_frame_section_offset = _zel_elf_eh_frame_section_offset;
  return true;
}();
}  // namespace

// ---------------------------------------------------------------------------
// Writing.

namespace {

zel_vma got_address(zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  if (htab == nullptr || htab->hgot == nullptr) return 0;
  const elf_link_hash_entry *const h = htab->hgot;
  if (h->root.type != zel_link_hash_defined && h->root.type != zel_link_hash_defweak) return 0;
  const asection *const s = h->root.u.def.section;
  return h->root.u.def.value + s->output_section->vma + s->output_offset;
}

// Clears the padding after an entry: fewer bytes than a pointer, as a
// rule, which are stored here rather than handed to a call.
void clear_padding(zel_byte *p, unsigned int n) {
  if (n >= 8) {
    std::memset(p, 0, n);
    return;
  }
  if ((n & 4) != 0) {
    std::memset(p, 0, 4);
    p += 4;
  }
  if ((n & 2) != 0) {
    std::memset(p, 0, 2);
    p += 2;
  }
  if ((n & 1) != 0) *p = 0;
}

// Rewrites the augmentation of a CIE whose encodings change; `buf` is the
// entry's start in the output buffer, `end` its end before the move.
void rewrite_cie(zel *azel, asection *sec, eh_cie_fde *ent, zel_byte *contents, zel_byte *buf,
                 zel_byte *end, unsigned int ptr_size) {
  const unsigned int extra_string = extra_augmentation_string_bytes(ent);
  const unsigned int extra_data = extra_augmentation_data_bytes(ent);
  const zel_byte version = buf[8];
  char *aug = reinterpret_cast<char *>(buf + 9);
  const zel_byte *p = buf + 9 + std::strlen(aug) + 1;
  if (version >= 4) p += 2;
  skip_leb128(&p, end);
  skip_leb128(&p, end);
  if (version == 1)
    ++p;
  else
    skip_leb128(&p, end);
  zel_byte *data = const_cast<zel_byte *>(p);
  if (*aug == 'z') {
    ++aug;
    *data += static_cast<zel_byte>(extra_data);
    ++data;
  }
  if (extra_string + extra_data > 0) {
    std::memmove(data + extra_string + extra_data, data, static_cast<std::size_t>(end - data));
    std::memmove(aug + extra_string, aug, static_cast<std::size_t>(reinterpret_cast<char *>(data) - aug));
    data += extra_string;
  }
  bool fde_pending = ent->make_relative != 0;
  if (ent->add_augmentation_size) {
    *aug++ = 'z';
    *data++ = static_cast<zel_byte>(extra_data - 1);
  }
  if (ent->u.cie.add_fde_encoding) {
    *aug++ = 'R';
    *data++ = make_pc_relative(DW_EH_PE_absptr, ptr_size);
    fde_pending = false;
  }
  for (; *aug != 0; ++aug) {
    switch (*aug) {
      case 'L':
        if (ent->u.cie.make_lsda_relative) *data = make_pc_relative(*data, ptr_size);
        ++data;
        break;
      case 'R':
        if (fde_pending) *data = make_pc_relative(*data, ptr_size);
        ++data;
        break;
      case 'S':
        break;
      case 'P': {
        const zel_byte per_encoding = *data;
        if (ent->u.cie.make_per_encoding_relative) *data = make_pc_relative(*data, ptr_size);
        ++data;
        const unsigned int per_width = get_DW_EH_PE_width(per_encoding, ptr_size);
        if ((per_encoding & 0x70) == DW_EH_PE_aligned) {
          const zel_size_type pos = static_cast<zel_size_type>(data - contents);
          data += (per_width - pos % per_width) % per_width;
        }
        if (ent->u.cie.make_per_encoding_relative || ent->u.cie.per_encoding_relative) {
          zel_vma value = read_value(azel, data, per_width, is_signed_encoding(per_encoding));
          if (ent->u.cie.make_per_encoding_relative)
            value -= sec->output_section->vma + sec->output_offset +
                     static_cast<zel_vma>(data - contents);
          else
            value += static_cast<zel_vma>(ent->offset) - ent->new_offset - extra_string -
                     extra_data;
          write_value(azel, data, value, per_width);
        }
        data += per_width;
        break;
      }
      default:
        return;
    }
  }
}

}  // namespace

bool _zel_elf_write_section_eh_frame(zel *output_zel, zel_link_info *info, asection *sec,
                                     zel_byte *contents) {
  if (sec->sec_info_type != SEC_INFO_TYPE_EH_FRAME)
    return zel_set_section_contents(output_zel, sec->output_section, contents,
                                    static_cast<file_ptr>(sec->output_offset), sec->size);
  auto *const sec_info = static_cast<eh_frame_sec_info *>(elf_section_data(sec)->sec_info);
  zel *const azel = sec->owner;
  const elf_backend_data *const bed = get_elf_backend_data(azel);
  const unsigned int ptr_size = bed->elf_backend_eh_frame_address_size(azel, sec);
  eh_frame_hdr_info *const hdr_info = hdr_info_of(info);
  const field_io io(azel);

  if (hdr_info->u.dwarf.table && hdr_info->u.dwarf.array == nullptr &&
      !hdr_info->frame_hdr_is_compact)
    hdr_info->u.dwarf.array = static_cast<eh_frame_array_ent *>(
        zel_malloc((hdr_info->u.dwarf.fde_count == 0 ? 1 : hdr_info->u.dwarf.fde_count) *
                   sizeof(eh_frame_array_ent)));

  // Entries keep their order: those moving towards the end go last first,
  // then those moving towards the start first first.
  for (unsigned int i = sec_info->count; i-- > 0;) {
    const eh_cie_fde *const ent = &sec_info->entry[i];
    if (!ent->removed && ent->new_offset > ent->offset)
      std::memmove(contents + ent->new_offset, contents + ent->offset, ent->size);
  }
  // A run of kept entries that all move by the same amount (those after a
  // merged CIE, as a rule) moves in one piece: the bytes between them that
  // come along are the padding each entry's own pass below clears.
  for (unsigned int i = 0; i < sec_info->count;) {
    const eh_cie_fde *const ent = &sec_info->entry[i];
    if (ent->removed || ent->new_offset >= ent->offset) {
      ++i;
      continue;
    }
    const unsigned int shift = ent->offset - ent->new_offset;
    const eh_cie_fde *last = ent;
    for (const eh_cie_fde *const stop = sec_info->entry + sec_info->count;
         last + 1 != stop && !last[1].removed && last[1].offset - last[1].new_offset == shift;)
      ++last;
    const unsigned int j = static_cast<unsigned int>(last - sec_info->entry) + 1;
    std::memmove(contents + ent->new_offset, contents + ent->offset,
                 last->offset + last->size - ent->offset);
    i = j;
  }

  const zel_vma sec_base = sec->output_section->vma + sec->output_offset;
  const zel_vma out_offset = sec->output_offset;
  const bool relocatable = zel_link_relocatable(info);
  // The lookup table's records, kept in locals over the walk.
  eh_frame_array_ent *const array = hdr_info->u.dwarf.array;
  const unsigned int array_size = hdr_info->u.dwarf.fde_count;
  unsigned int array_count = hdr_info->array_count;
  for (unsigned int i = 0; i < sec_info->count; ++i) {
    eh_cie_fde *const ent = &sec_info->entry[i];
    if (ent->removed) continue;
    if (ent->size == 4) {
      // The terminator is the last entry.
      if (i + 1 != sec_info->count) zel_assert(__FILE__, __LINE__);
      continue;
    }
    zel_byte *const buf = contents + ent->new_offset;
    zel_byte *const end = buf + ent->size;
    const unsigned int new_size = size_of_output_cie_fde(ent, ptr_size);
    clear_padding(end, new_size - ent->size);
    io.put32(new_size - 4, buf);

    if (ent->cie) {
      if (ent->make_relative || ent->u.cie.make_lsda_relative || ent->u.cie.per_encoding_relative)
        rewrite_cie(azel, sec, ent, contents, buf, end, ptr_size);
      continue;
    }

    const eh_cie_fde *const c = ent->u.fde.cie_inf;
    const zel_vma cie_pos = c->new_offset + c->u.cie.u.sec->output_offset;
    io.put32(ent->new_offset + out_offset + 4 - cie_pos, buf + 4);
    if (relocatable) continue;

    zel_byte *const loc = buf + 8;
    const unsigned int width = ent->fde_width;
    zel_vma value = io.get(loc, width, is_signed_encoding(ent->fde_encoding));
    zel_vma address = value;
    if (value != 0) {
      switch (ent->fde_encoding & 0x70) {
        case DW_EH_PE_textrel:
          if (array != nullptr) zel_assert(__FILE__, __LINE__);
          break;
        case DW_EH_PE_datarel:
          if (bed->arch != zel_arch_i386)
            info->callbacks->einfo("%P: DW_EH_PE_datarel unspecified for this architecture.\n");
          address += got_address(info);
          break;
        case DW_EH_PE_pcrel:
          value += static_cast<zel_vma>(ent->offset) - ent->new_offset;
          address += sec_base + ent->offset + 8;
          break;
        default:
          break;
      }
      if (ent->make_relative) value -= sec_base + ent->new_offset + 8;
      io.put(value, loc, width);
    }
    if (array != nullptr && array_count < array_size) {
      eh_frame_array_ent &rec = array[array_count++];
      rec.initial_loc = ptr_size == 4 ? (address & 0xffffffffu) : address;
      rec.range = io.get(loc + width, width, false);
      rec.fde = sec_base + ent->new_offset;
    }

    if ((ent->lsda_encoding & 0x70) == DW_EH_PE_pcrel || c->u.cie.make_lsda_relative) {
      zel_byte *const lsda = loc + ent->lsda_offset;
      const unsigned int lwidth = get_DW_EH_PE_width(ent->lsda_encoding, ptr_size);
      if (lwidth != 0 && lsda + lwidth <= end) {
        zel_vma lvalue = read_value(azel, lsda, lwidth, is_signed_encoding(ent->lsda_encoding));
        if (lvalue != 0) {
          if ((ent->lsda_encoding & 0x70) == DW_EH_PE_pcrel)
            lvalue += static_cast<zel_vma>(ent->offset) - ent->new_offset;
          else
            lvalue -= sec_base + ent->new_offset + 8 + ent->lsda_offset;
          write_value(azel, lsda, lvalue, lwidth);
        }
      }
    } else if (ent->add_augmentation_size) {
      // The added "z" wants an (empty) augmentation size here.
      zel_byte *const at = loc + 2 * width;
      std::memmove(at + 1, at, static_cast<std::size_t>(end - at));
      *at = 0;
    }

    if (ent->set_loc != nullptr) {
      const unsigned int extra = extra_augmentation_data_bytes(ent);
      for (unsigned int k = 1; k <= ent->set_loc[0]; ++k) {
        zel_byte *const op = loc + ent->set_loc[k] + extra;
        zel_vma v = read_value(azel, op, width, is_signed_encoding(ent->fde_encoding));
        if (v == 0) continue;
        if ((ent->fde_encoding & 0x70) == DW_EH_PE_pcrel)
          v += (static_cast<zel_vma>(ent->offset) + 8) - (ent->new_offset + 8 + extra);
        if (ent->make_relative) v -= sec_base + ent->new_offset + 8 + ent->set_loc[k] + extra;
        write_value(azel, op, v, width);
      }
    }
  }
  hdr_info->array_count = array_count;

  // Every entry was padded to the pointer size.
  zel_size_type body = sec->size;
  if (sec_info->count != 0 && sec_info->entry[sec_info->count - 1].size == 4 &&
      !sec_info->entry[sec_info->count - 1].removed)
    body -= 4;
  if (body % ptr_size != 0) _zel_abort(EH_FRAME_SOURCE, __LINE__, "_zel_elf_write_section_eh_frame");

  return zel_set_section_contents(output_zel, sec->output_section, contents,
                                  static_cast<file_ptr>(sec->output_offset), sec->size);
}

// ---------------------------------------------------------------------------
// The compact scheme.

bool _zel_elf_parse_eh_frame_entry(zel_link_info *info, asection *sec, elf_reloc_cookie *cookie) {
  if (sec->size == 0 || sec->sec_info_type != SEC_INFO_TYPE_NONE) return true;
  if (sec->output_section != nullptr && zel_is_abs_section(sec->output_section)) return true;
  if (cookie->rel == nullptr || cookie->rel >= cookie->relend) return false;
  const std::size_t r_symndx = cookie->rel->r_info >> cookie->r_sym_shift;
  if (r_symndx == 0) return false;
  asection *text_sec = nullptr;
  if (r_symndx < cookie->locsymcount &&
      ELF_ST_BIND(cookie->locsyms[r_symndx].st_info) == STB_LOCAL) {
    text_sec = zel_section_from_elf_index(sec->owner, cookie->locsyms[r_symndx].st_shndx);
  } else if (cookie->sym_hashes != nullptr && r_symndx >= cookie->extsymoff) {
    const std::size_t nsyms = elf_tdata(sec->owner)->symtab_hdr.sh_size /
                              get_elf_backend_data(sec->owner)->s->sizeof_sym;
    if (r_symndx < nsyms) {
      elf_link_hash_entry *h = cookie->sym_hashes[r_symndx - cookie->extsymoff];
      while (h != nullptr && (h->root.type == zel_link_hash_indirect ||
                              h->root.type == zel_link_hash_warning))
        h = elf_link_entry(h->root.u.i.link);
      if (h != nullptr &&
          (h->root.type == zel_link_hash_defined || h->root.type == zel_link_hash_defweak))
        text_sec = h->root.u.def.section;
    }
  }
  if (text_sec == nullptr || text_sec->used_by_zel == nullptr) return false;

  elf_section_data(text_sec)->eh_frame_entry = sec;
  if (text_sec->output_section != nullptr && zel_is_abs_section(text_sec->output_section))
    sec->flags |= EXCLUDE;
  sec->sec_info_type = SEC_INFO_TYPE_EH_FRAME_ENTRY;
  elf_section_data(sec)->sec_info = text_sec;

  eh_frame_hdr_info *const hdr_info = hdr_info_of(info);
  if (hdr_info == nullptr) return false;
  if (!hdr_info->frame_hdr_is_compact) {
    hdr_info->frame_hdr_is_compact = true;
    hdr_info->u.compact.allocated_entries = 0;
    hdr_info->u.compact.entries = nullptr;
    hdr_info->array_count = 0;
  }
  compact_eh_frame_hdr_info &c = hdr_info->u.compact;
  if (hdr_info->array_count == c.allocated_entries) {
    const unsigned int n = c.allocated_entries == 0 ? 2 : c.allocated_entries * 2;
    auto *const grown =
        static_cast<asection **>(zel_realloc(c.entries, std::size_t{n} * sizeof(asection *)));
    if (grown == nullptr) {
      zel_assert(__FILE__, __LINE__);
      return false;
    }
    c.entries = grown;
    c.allocated_entries = n;
  }
  c.entries[hdr_info->array_count++] = sec;
  return true;
}

namespace {

asection *text_of(const asection *entry_sec) {
  return static_cast<asection *>(elf_section_data(entry_sec)->sec_info);
}

zel_vma text_address(const asection *text) {
  return text->output_section->vma + text->output_offset;
}

}  // namespace

bool _zel_elf_end_eh_frame_parsing(zel_link_info *info) {
  eh_frame_hdr_info *const hdr_info = hdr_info_of(info);
  if (hdr_info == nullptr || info->eh_frame_hdr_type != 2 || !hdr_info->frame_hdr_is_compact ||
      hdr_info->array_count == 0)
    return false;
  asection **const entries = hdr_info->u.compact.entries;
  unsigned int kept = 0;
  for (unsigned int i = 0; i < hdr_info->array_count; ++i)
    if ((entries[i]->flags & EXCLUDE) == 0) entries[kept++] = entries[i];
  hdr_info->array_count = kept;
  std::stable_sort(entries, entries + kept, [](const asection *a, const asection *b) {
    return text_address(text_of(a)) < text_address(text_of(b));
  });
  for (unsigned int i = 0; i < kept; ++i) {
    const asection *const text = text_of(entries[i]);
    const bool contiguous =
        i + 1 < kept && text_address(text) + text->size == text_address(text_of(entries[i + 1]));
    if (!contiguous) {
      entries[i]->rawsize = entries[i]->size;
      entries[i]->size += 8;
    }
  }
  return true;
}

bool _zel_elf_write_section_eh_frame_entry(zel *output_zel, zel_link_info *info, asection *sec,
                                           zel_byte *contents) {
  asection *const text = text_of(sec);
  if ((sec->flags & EXCLUDE) != 0 || text == nullptr || (text->flags & EXCLUDE) != 0) return true;
  const zel_size_type in_size = sec->rawsize != 0 ? sec->rawsize : sec->size;
  if (!zel_set_section_contents(output_zel, sec->output_section, contents,
                                static_cast<file_ptr>(sec->output_offset), in_size))
    return false;
  zel *const azel = sec->owner;
  const zel_vma base = sec->output_section->vma + sec->output_offset;
  zel_vma last = 0;
  for (zel_size_type off = 0; off + 8 <= in_size; off += 8) {
    const zel_vma addr = static_cast<zel_vma>(azel->xvec->zel_getx_signed_32(contents + off)) + off;
    if (off != 0 && addr <= last) {
      _zel_error_handler("%B: %s not in order", azel, sec->name);
      zel_set_error(zel_error_bad_value);
      return false;
    }
    last = addr;
  }
  const zel_vma text_end = ((text_address(text) + text->size) & ~zel_vma{1}) - (base + in_size);
  if ((text_end & 1) != 0) {
    _zel_error_handler("%B: %s invalid input section size", azel, sec->name);
    zel_set_error(zel_error_bad_value);
    return false;
  }
  if (in_size >= 8 && static_cast<zel_signed_vma>(last - in_size) >= static_cast<zel_signed_vma>(text_end)) {
    _zel_error_handler("%B: %s points past end of text section", azel, sec->name);
    zel_set_error(zel_error_bad_value);
    return false;
  }
  if (sec->size == in_size) return true;
  zel_byte terminator[8];
  azel->xvec->zel_putx32(text_end, terminator);
  const elf_backend_data *const bed = get_elf_backend_data(output_zel);
  azel->xvec->zel_putx32(bed->cant_unwind_opcode != nullptr ? bed->cant_unwind_opcode(info) : 0,
                         terminator + 4);
  return zel_set_section_contents(output_zel, sec->output_section, terminator,
                                  static_cast<file_ptr>(sec->output_offset + in_size), 8);
}

// ---------------------------------------------------------------------------
// The lookup table.

bool _zel_elf_eh_frame_present(zel_link_info *info) {
  asection *const eh = zel_get_section_by_name(info->output_zel, ".eh_frame");
  if (eh == nullptr) return false;
  for (const asection *i = eh->map_head.s; i != nullptr; i = i->map_head.s)
    if (i->size > 8) return true;
  return false;
}

bool _zel_elf_eh_frame_entry_present(zel_link_info *info) {
  for (zel *izel = info->input_zels; izel != nullptr; izel = izel->link.next) {
    if (zel_get_flavour(izel) != zel_target_elf_flavour) continue;
    for (const asection *s = izel->sections; s != nullptr; s = s->next)
      if (std::strcmp(s->name, ".eh_frame_entry") == 0 && s->output_section != nullptr &&
          !zel_is_abs_section(s->output_section))
        return true;
  }
  return false;
}

bool _zel_elf_maybe_rovaz_eh_frame_hdr(zel_link_info *info) {
  eh_frame_hdr_info *const hdr_info = hdr_info_of(info);
  if (hdr_info == nullptr || hdr_info->hdr_sec == nullptr) return true;
  asection *const sec = hdr_info->hdr_sec;
  const bool unwanted = (sec->output_section != nullptr && zel_is_abs_section(sec->output_section)) ||
                        info->eh_frame_hdr_type == 0 ||
                        (info->eh_frame_hdr_type == 1 && !_zel_elf_eh_frame_present(info)) ||
                        (info->eh_frame_hdr_type == 2 && !_zel_elf_eh_frame_entry_present(info));
  if (unwanted) {
    sec->flags |= EXCLUDE;
    hdr_info->hdr_sec = nullptr;
    return true;
  }
  zel_link_hash_entry *bh = nullptr;
  if (!_zel_generic_link_add_one_symbol(info, info->output_zel, "__GNU_EH_FRAME_HDR", SYM_LOCAL,
                                        sec, 0, nullptr, false, false, &bh))
    return false;
  elf_link_hash_entry *const h = elf_link_entry(bh);
  h->def_regular = 1;
  h->other = static_cast<unsigned int>((h->other & ~3u) | STV_HIDDEN);
  const elf_backend_data *const bed = get_elf_backend_data(info->output_zel);
  if (bed->elf_backend_hide_symbol != nullptr)
    bed->elf_backend_hide_symbol(info, h, true);
  else
    _zel_elf_link_hash_hide_symbol(info, h, true);
  if (!hdr_info->frame_hdr_is_compact) hdr_info->u.dwarf.table = true;
  return true;
}

bool _zel_elf_discard_section_eh_frame_hdr(zel *output_zel, zel_link_info *info) {
  eh_frame_hdr_info *const hdr_info = hdr_info_of(info);
  if (hdr_info == nullptr) return false;
  if (!hdr_info->frame_hdr_is_compact && hdr_info->u.dwarf.cies != nullptr) {
    htab_delete(hdr_info->u.dwarf.cies);
    hdr_info->u.dwarf.cies = nullptr;
  }
  asection *const sec = hdr_info->hdr_sec;
  if (sec == nullptr) return false;
  if (hdr_info->frame_hdr_is_compact)
    sec->size = 8;
  else
    sec->size = hdr_info->u.dwarf.table ? 12 + 8 * zel_size_type{hdr_info->u.dwarf.fde_count} : 8;
  if (elf_tdata(output_zel)->o != nullptr) elf_tdata(output_zel)->o->eh_frame_hdr = sec;
  return true;
}

bool _zel_elf_fixup_eh_frame_hdr(zel_link_info *info) {
  eh_frame_hdr_info *const hdr_info = hdr_info_of(info);
  if (hdr_info == nullptr || !hdr_info->frame_hdr_is_compact || hdr_info->hdr_sec == nullptr ||
      hdr_info->array_count == 0)
    return true;
  asection **const entries = hdr_info->u.compact.entries;
  asection *const osec = entries[0]->output_section;
  zel_vma offset = 8;
  for (unsigned int i = 0; i < hdr_info->array_count; ++i) {
    asection *const s = entries[i];
    if (s->output_section != osec) {
      _zel_error_handler("Invalid output section for .eh_frame_entry: %s", s->output_section->name);
      return false;
    }
    s->output_offset = offset;
    offset += s->size;
  }
  unsigned int pieces = 0;
  for (zel_link_order *p = osec->map_head.link_order; p != nullptr; p = p->next) {
    if (p->type != zel_indirect_link_order || p->pad_size != 0)
      _zel_abort(EH_FRAME_SOURCE, __LINE__, "_zel_elf_fixup_eh_frame_hdr");
    p->offset = p->u.indirect.section->output_offset;
    ++pieces;
  }
  if (pieces != hdr_info->array_count + 1) {
    _zel_error_handler("Invalid contents in %s section", osec->name);
    return false;
  }
  return true;
}

namespace {

// The records come in output order: ascending runs, one when the output
// keeps the inputs' order, a few dozen where sections land out of the
// inputs' order (the C library's start-up and cold code) or the linker's
// own records come last.  More runs than this are sorted whole.
constexpr std::size_t MAX_MERGED_RUNS = 1024;

// Hands `visit` each record with its place in the table, in the order of
// `before`, merging the ascending runs through a heap of their heads: no
// copy of the records is made.  Only records with equal keys could come
// out in another order than a whole sort of the same sequence gives; on
// meeting two (more than one run), or with too many runs, it returns false
// having visited only some, and the caller sorts the records whole and
// visits them again.
template <typename Less, typename Visit>
bool visit_merged(const eh_frame_array_ent *array, std::size_t count, Less before, Visit visit) {
  struct run {
    std::size_t next, end;
  };
  std::vector<run> runs;
  for (std::size_t i = 0; i < count;) {
    std::size_t end = i + 1;
    while (end < count && !before(array[end], array[end - 1])) ++end;
    if (runs.size() == MAX_MERGED_RUNS) return false;
    runs.push_back({i, end});
    i = end;
  }
  if (runs.size() <= 1) {
    for (std::size_t i = 0; i < count; ++i) visit(i, array[i]);
    return true;
  }
  // A heap of the runs by their next record, the least on top.
  const auto later = [&](const run &a, const run &b) { return before(array[b.next], array[a.next]); };
  std::make_heap(runs.begin(), runs.end(), later);
  const eh_frame_array_ent *last = nullptr;
  std::size_t i = 0;
  while (!runs.empty()) {
    std::pop_heap(runs.begin(), runs.end(), later);
    run &r = runs.back();
    // The run goes on while its records come no later than the others'
    // least head (the heap's top, before the popped run at the back).
    do {
      const eh_frame_array_ent &e = array[r.next];
      if (last != nullptr && !before(*last, e)) return false;  // equal keys
      visit(i++, e);
      last = &e;
    } while (++r.next != r.end &&
             (runs.size() == 1 || !before(array[runs.front().next], array[r.next])));
    if (r.next == r.end)
      runs.pop_back();
    else
      std::push_heap(runs.begin(), runs.end(), later);
  }
  return true;
}

}  // namespace

bool _zel_elf_write_section_eh_frame_hdr(zel *output_zel, zel_link_info *info) {
  eh_frame_hdr_info *const hdr_info = hdr_info_of(info);
  if (info->eh_frame_hdr_type == 0 || hdr_info == nullptr || hdr_info->hdr_sec == nullptr)
    return true;
  asection *const sec = hdr_info->hdr_sec;
  const elf_backend_data *const bed = get_elf_backend_data(output_zel);

  if (hdr_info->frame_hdr_is_compact) {
    if (sec->size != 8) _zel_abort(EH_FRAME_SOURCE, __LINE__, "write_compact_eh_frame_hdr");
    zel_byte contents[8] = {};
    contents[0] = 2;
    contents[1] = bed->compact_eh_encoding(info);
    output_zel->xvec->zel_putx32((sec->output_section->size - 8) / 8, contents + 4);
    return zel_set_section_contents(output_zel, sec->output_section, contents,
                                    static_cast<file_ptr>(sec->output_offset), 8);
  }

  eh_frame_array_ent *const array = hdr_info->u.dwarf.array;
  const unsigned int fde_count = hdr_info->u.dwarf.fde_count;
  const bool table = array != nullptr && hdr_info->array_count == fde_count;
  const zel_size_type size =
      std::max<zel_size_type>(sec->size, table ? 12 + 8 * zel_size_type{fde_count} : 8);
  auto *const contents = static_cast<zel_byte *>(zel_zmalloc(size));
  if (contents == nullptr) return false;
  const auto done = [&](bool ok) {
    std::free(contents);
    std::free(hdr_info->u.dwarf.array);
    hdr_info->u.dwarf.array = nullptr;
    return ok;
  };
  asection *const eh_frame_sec = zel_get_section_by_name(output_zel, ".eh_frame");
  if (eh_frame_sec == nullptr) return done(false);

  contents[0] = 1;
  zel_vma encoded_eh_frame = 0;
  contents[1] = bed->elf_backend_encode_eh_address(output_zel, info, eh_frame_sec, 0, sec, 4,
                                                   &encoded_eh_frame);
  output_zel->xvec->zel_putx32(encoded_eh_frame, contents + 4);
  bool overflow = false, overlap = false;
  if (table) {
    contents[2] = DW_EH_PE_udata4;
    contents[3] = DW_EH_PE_datarel | DW_EH_PE_sdata4;
    output_zel->xvec->zel_putx32(fde_count, contents + 8);
    const auto before = [](const eh_frame_array_ent &a, const eh_frame_array_ent &b) {
      if (a.initial_loc != b.initial_loc) return a.initial_loc < b.initial_loc;
      return a.range < b.range;
    };
    const zel_vma base = sec->output_section->vma;
    const bool elf64 = get_elf_backend_data(output_zel)->s->elfclass == ELFCLASS64;
    const eh_frame_array_ent *previous = nullptr;
    const field_io io(output_zel);
    const auto put = [&](std::size_t i, const eh_frame_array_ent &e) {
      const auto start = static_cast<int32_t>(e.initial_loc - base);
      const auto fde = static_cast<int32_t>(e.fde - base);
      io.put32(static_cast<zel_vma>(start), contents + 12 + 8 * i);
      io.put32(static_cast<zel_vma>(fde), contents + 16 + 8 * i);
      if (elf64 && (e.initial_loc != base + static_cast<zel_vma>(static_cast<zel_signed_vma>(start)) ||
                    e.fde != base + static_cast<zel_vma>(static_cast<zel_signed_vma>(fde))))
        overflow = true;
      if (previous != nullptr && e.initial_loc < previous->initial_loc + previous->range)
        overlap = true;
      previous = &e;
    };
    if (!visit_merged(array, fde_count, before, put)) {
      overflow = overlap = false;
      previous = nullptr;
      std::sort(array, array + fde_count, before);
      for (unsigned int i = 0; i < fde_count; ++i) put(i, array[i]);
    }
  } else {
    contents[2] = DW_EH_PE_omit;
    contents[3] = DW_EH_PE_omit;
  }
  if (overflow) info->callbacks->einfo("%P: .eh_frame_hdr entry overflow.\n");
  if (overlap) info->callbacks->einfo("%P: .eh_frame_hdr refers to overlapping FDEs.\n");
  if (overflow || overlap) zel_set_error(zel_error_bad_value);
  const bool written = zel_set_section_contents(output_zel, sec->output_section, contents,
                                                static_cast<file_ptr>(sec->output_offset), sec->size);
  return done(written && !overflow && !overlap);
}
