// Identical code folding.  Each candidate's identity is its bytes and its
// relocations, hashed and compared where they lie (the bytes in the mapped
// input, the relocations in the records of the relocation walk); a
// relocation that names another candidate names it by the candidate it
// currently folds into, so that callers of folded functions fold in later
// iterations.
#include "mandrel/icf.h"

#include <algorithm>
#include <cstring>

#include "demangle.h"
#include "mandrel/errors.h"
#include "mandrel/fileread.h"
#include "mandrel/gc.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"
#include "vadeda/vadeda.h"

namespace mandrel {

namespace {

const uint64_t hash_mul = 0x9e3779b97f4a7c15ULL;

uint64_t hash_word(uint64_t h, uint64_t w) {
  h = (h ^ w) * hash_mul;
  return h ^ (h >> 29);
}

// A 64-bit hash over bytes, eight at a time.  Long runs go through four
// chains side by side: one chain waits on each multiply before the next.
uint64_t hash_bytes(const void *data, size_t len, uint64_t h) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  if (len >= 64) {
    uint64_t lane[4] = {h, h + hash_mul, h - hash_mul, ~h};
    while (len >= 32) {
      for (int k = 0; k < 4; ++k) {
        uint64_t w;
        std::memcpy(&w, p + 8 * k, 8);
        lane[k] = hash_word(lane[k], w);
      }
      p += 32;
      len -= 32;
    }
    for (int k = 0; k < 4; ++k) h = hash_word(h, lane[k]);
  }
  while (len >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = hash_word(h, w);
    p += 8;
    len -= 8;
  }
  uint64_t w = 0;
  std::memcpy(&w, p, len);
  h = (h ^ w ^ (static_cast<uint64_t>(len) << 56)) * hash_mul;
  return h ^ (h >> 32);
}

// The kinds of relocation in an identity, and what each compares besides
// the type, the place, the value and the addend:
enum Reloc_kind : unsigned int {
  KIND_NO_SECTION = 0,  // absolute, common, shared-object or linker symbol: the symbol
  KIND_SELF = 1,        // into the section itself: nothing more
  KIND_CANDIDATE = 2,   // into another candidate: its kept number (shndx holds the candidate)
  KIND_CONSTANT = 3,    // into merged constants or strings: their bytes (key, value bytes long)
  KIND_OTHER = 4,       // into any other section: the symbol, or the object and shndx
};

// Whether the mangled name after a section name's last "." is a
// constructor's or a destructor's.
bool is_function_ctor_or_dtor(const char *section_name) {
  const char *dot = std::strrchr(section_name, '.');
  if (dot == nullptr) return false;
  if (std::strncmp(dot, "._ZN", 4) != 0 && std::strncmp(dot, "._ZZ", 4) != 0) return false;
  return is_kelm_v3_mangled_ctor(dot + 1) != 0 || is_kelm_v3_mangled_dtor(dot + 1) != 0;
}

// A section's bytes, flags and entry size.  The bytes are only hashed and
// compared, so they are asked for unaligned: they then come straight from
// the mapped file, never from a shifted copy of it.
struct Section_bytes {
  const unsigned char *p = nullptr;
  uint64_t size = 0;
  uint64_t flags = 0;
  uint64_t entsize = 0;
};

template <int size, bool big_endian>
bool read_kept_section(Relobj *object, unsigned int shndx, Section_bytes *out) {
  const Read_symbols_data *sd = object->layout_data();
  if (sd == nullptr || sd->section_headers == nullptr) return false;
  const vadeda::Shdr<size, big_endian> shdr(sd->section_headers->data() +
                                            static_cast<size_t>(shndx) *
                                                vadeda::Elf_sizes<size>::shdr_size);
  out->flags = shdr.get_sh_flags();
  out->entsize = shdr.get_sh_entsize();
  out->size = shdr.get_sh_type() == vadeda::SHT_NOBITS ? 0 : shdr.get_sh_size();
  static const unsigned char empty[1] = {0};
  out->p = out->size == 0 ? empty
                          : object->get_view(static_cast<off_t>(shdr.get_sh_offset()),
                                             static_cast<section_size_type>(out->size), false,
                                             false);
  return true;
}

// From the section headers that the first layout pass keeps, or else
// through the object's accessors; shndx is below the object's count.
Section_bytes section_bytes(Relobj *object, unsigned int shndx) {
  Section_bytes b;
  const Target &target = parameters->target();
  bool read;
  if (target.get_size() == 32)
    read = target.is_big_endian() ? read_kept_section<32, true>(object, shndx, &b)
                                  : read_kept_section<32, false>(object, shndx, &b);
  else
    read = target.is_big_endian() ? read_kept_section<64, true>(object, shndx, &b)
                                  : read_kept_section<64, false>(object, shndx, &b);
  if (!read) {
    section_size_type len;
    b.p = object->section_contents(shndx, &len, false);
    b.size = len;
    b.flags = object->section_flags(shndx);
    b.entsize = object->section_entsize(shndx);
  }
  return b;
}

// The bytes of the constant or string that a relocation names in a merged
// section, bounded by the section; false when they cannot be told, and
// the relocation is then described by its section and place.
// The merged section that relocations of one candidate name again and
// again, read once for a run of them.
struct Merged_section {
  const Relobj *object = nullptr;
  unsigned int shndx = 0;
  Section_bytes bytes;
  bool compressed = false;
};

// The addend of a relocation that keeps it in the relocated field: that
// field's unsigned value in the candidate's own bytes (0 past their end).
uint64_t embedded_addend(const Icf::Reloc &r, const Section_bytes &own) {
  if (own.p == nullptr || r.offset > own.size || r.addend_size > own.size - r.offset) return 0;
  const bool big = parameters->target().is_big_endian();
  uint64_t v = 0;
  for (unsigned int i = 0; i < r.addend_size; ++i) {
    const unsigned int at = big ? i : r.addend_size - 1 - i;
    v = v << 8 | own.p[r.offset + at];
  }
  return v;
}

bool merged_constant(Relobj *object, unsigned int shndx, const Icf::Reloc &r,
                     const Section_bytes &own, Merged_section *last, const unsigned char **out,
                     size_t *out_len, int64_t *leftover) {
  if (last->object != object || last->shndx != shndx) {
    last->object = object;
    last->shndx = shndx;
    last->bytes = section_bytes(object, shndx);
    section_size_type unused;
    last->compressed = object->section_is_compressed(shndx, &unused);
  }
  const Section_bytes &section = last->bytes;
  const uint64_t flags = section.flags;
  const uint64_t entsize = section.entsize;
  if (entsize == 0) return false;
  if (last->compressed) return false;
  // A negative addend is the bias of a relative reference, not a place in
  // the section; it stays part of the identity.
  uint64_t offset = r.value;
  const uint64_t addend =
      r.addend_size != 0 ? embedded_addend(r, own) : static_cast<uint64_t>(r.addend);
  *leftover = r.addend;
  if (addend < 0xffffff00ULL) {
    offset += addend;
    *leftover = 0;
  }
  const unsigned char *p = section.p;
  const uint64_t len = section.size;
  if (p == nullptr || offset >= len) return false;
  const size_t avail = static_cast<size_t>(len - offset);
  const unsigned char *start = p + offset;
  size_t n;
  if ((flags & vadeda::SHF_STRINGS) != 0) {
    if (entsize != 1 && entsize != 2 && entsize != 4) return false;
    n = 0;
    if (entsize == 1) {
      // Most strings are of bytes: the library finds their end.
      const void *nul = std::memchr(start, 0, avail);
      n = nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - start)
                         : avail;
    }
    while (entsize != 1 && n + entsize <= avail) {
      bool zero = true;
      for (size_t b = 0; b < entsize; ++b) zero = zero && start[n + b] == 0;
      if (zero) break;
      n += entsize;
    }
  } else {
    n = entsize < avail ? static_cast<size_t>(entsize) : avail;
  }
  *out = start;
  *out_len = n;
  return true;
}

// The section headers and names that the first layout pass keeps, read in
// place; false when the object kept none.
template <int size, bool big_endian, typename Facts>
bool read_kept_headers(const Relobj *object, unsigned int shnum, Facts facts) {
  const Read_symbols_data *sd = object->layout_data();
  if (sd == nullptr || sd->section_headers == nullptr || sd->section_names == nullptr)
    return false;
  const unsigned char *pshdrs = sd->section_headers->data();
  const char *names = reinterpret_cast<const char *>(sd->section_names->data());
  const section_size_type names_size = sd->section_names_size;
  // A table that ends in a NUL ends every name inside it.
  const bool ends_in_nul = names_size > 0 && names[names_size - 1] == '\0';
  for (unsigned int i = 0; i < shnum; ++i) {
    const vadeda::Shdr<size, big_endian> shdr(
        pshdrs + static_cast<size_t>(i) * vadeda::Elf_sizes<size>::shdr_size);
    const unsigned int off = shdr.get_sh_name();
    // A bad name was reported when the object was laid out.
    const bool named = off < names_size &&
                       (ends_in_nul || std::memchr(names + off, '\0', names_size - off) != nullptr);
    const char *name = named ? names + off : "";
    facts(i, name, shdr.get_sh_type(), shdr.get_sh_flags(), shdr.get_sh_size(),
          shdr.get_sh_entsize());
  }
  return true;
}

// read_kept_headers for the target's size and byte order.
template <typename Facts>
bool read_kept_headers_of_target(const Relobj *object, unsigned int shnum, Facts facts) {
  const Target &target = parameters->target();
  if (target.get_size() == 32)
    return target.is_big_endian() ? read_kept_headers<32, true>(object, shnum, facts)
                                  : read_kept_headers<32, false>(object, shnum, facts);
  return target.is_big_endian() ? read_kept_headers<64, true>(object, shnum, facts)
                                : read_kept_headers<64, false>(object, shnum, facts);
}

}  // namespace

bool Icf::is_section_foldable_candidate(const char *name) {
  // Told apart by the second character before any string call.
  if (name[0] != '.') return false;
  if (name[1] == 't') return std::strncmp(name, ".text", 5) == 0;
  return name[1] == 'g' && std::strncmp(name, ".gnu.linkonce.t", 15) == 0;
}

inline Icf::Object_sections *Icf::sections_of(const Relobj *object, bool create) {
  const unsigned int i = object->relobj_index();
  if (i < objects_.size() && !objects_[i].record.empty()) return &objects_[i];
  return make_sections_of(object, create);
}

Icf::Object_sections *Icf::make_sections_of(const Relobj *object, bool create) {
  const unsigned int i = object->relobj_index();
  if (i >= objects_.size()) {
    if (!create) return nullptr;
    objects_.resize(i + 1);
  }
  Object_sections *os = &objects_[i];
  if (os->record.empty() && create) {
    Relobj *obj = const_cast<Relobj *>(object);
    const unsigned int shnum = obj->shnum();
    if (shnum == 0 || shnum == -1U || obj->is_damaged()) return os;
    os->facts.assign(shnum, 0);
    os->record.assign(shnum, none);
    os->candidate.assign(shnum, none);
    os->fptr_taken.assign(shnum, 0);
    const bool safe = parameters->options().icf_safe_folding();
    auto note = [this, os, safe](unsigned int shndx, const char *name, unsigned int type,
                                 uint64_t flags, uint64_t bytes, uint64_t entsize) {
      // What the relocation walk will record: the relocations of text
      // sections, told by the relocation section's own name.
      if ((type == vadeda::SHT_RELA || type == vadeda::SHT_REL) && entsize != 0 &&
          name[0] == '.' && name[1] == 'r' &&
          is_section_foldable_candidate(name + (type == vadeda::SHT_RELA ? 5 : 4))) {
        // Counted in records of the target's size, not the file's entsize:
        // a section whose entsize is not that size records nothing, and the
        // count stays within what the file holds.
        const bool is64 = parameters->target().get_size() == 64;
        const uint64_t record =
            type == vadeda::SHT_RELA
                ? (is64 ? vadeda::Elf_sizes<64>::rela_size : vadeda::Elf_sizes<32>::rela_size)
                : (is64 ? vadeda::Elf_sizes<64>::rel_size : vadeda::Elf_sizes<32>::rel_size);
        if (entsize == record) expected_relocs_ += bytes / record;
        ++expected_spans_;
      }
      uint8_t f = 0;
      if (is_section_foldable_candidate(name)) {
        f |= SEC_FOLDABLE_NAME;
        ++foldable_count_;
        if (safe && is_function_ctor_or_dtor(name)) f |= SEC_CTOR_OR_DTOR;
      }
      if (type == vadeda::SHT_NOBITS) f |= SEC_NOBITS;
      if ((flags & vadeda::SHF_MERGE) != 0) f |= SEC_MERGE;
      os->facts[shndx] = f;
    };
    if (!read_kept_headers_of_target(object, shnum, note))
      for (unsigned int s = 0; s < shnum; ++s)
        note(s, obj->section_name(s).c_str(), obj->section_type(s), obj->section_flags(s), 0, 0);
  }
  return os;
}

const Icf::Object_sections *Icf::sections_of(const Relobj *object) const {
  const unsigned int i = object->relobj_index();
  if (i >= objects_.size() || objects_[i].record.empty()) return nullptr;
  return &objects_[i];
}

bool Icf::records_relocs_of(Relobj *object, unsigned int shndx) {
  const Object_sections *os = sections_of(object, true);
  return shndx < os->facts.size() &&
         (os->facts[shndx] & (SEC_FOLDABLE_NAME | SEC_UNIQUE_SIZE)) == SEC_FOLDABLE_NAME;
}

void Icf::reserve_records(const Input_objects *input_objects) {
  expected_relocs_ = 0;
  expected_spans_ = 0;
  foldable_count_ = 0;
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p)
    sections_of(*p, true);
  // The size of every section that may become a candidate, as the
  // identities compare it: a size that no other has cannot fold.
  struct Sized {
    uint64_t size;
    uint32_t object;
    uint32_t shndx;
  };
  std::vector<Sized> sizes;
  sizes.reserve(foldable_count_);
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    Relobj *object = *p;
    const Object_sections *os = sections_of(object, false);
    if (os == nullptr || os->facts.empty()) continue;
    const uint32_t index = object->relobj_index();
    auto wanted = [os, object](unsigned int i) {
      return (os->facts[i] & (SEC_FOLDABLE_NAME | SEC_NOBITS)) == SEC_FOLDABLE_NAME &&
             object->is_section_included(i);
    };
    auto note = [&](unsigned int i, const char *, unsigned int, uint64_t, uint64_t bytes,
                    uint64_t) {
      if (wanted(i)) sizes.push_back(Sized{bytes, index, i});
    };
    const unsigned int shnum = static_cast<unsigned int>(os->facts.size());
    if (!read_kept_headers_of_target(object, shnum, note))
      for (unsigned int i = 0; i < shnum; ++i)
        if (wanted(i)) sizes.push_back(Sized{section_bytes(object, i).size, index, i});
  }
  std::sort(sizes.begin(), sizes.end(),
            [](const Sized &a, const Sized &b) { return a.size < b.size; });
  for (size_t k = 0; k < sizes.size(); ++k) {
    const bool alone = (k == 0 || sizes[k - 1].size != sizes[k].size) &&
                       (k + 1 == sizes.size() || sizes[k + 1].size != sizes[k].size);
    if (alone) objects_[sizes[k].object].facts[sizes[k].shndx] |= SEC_UNIQUE_SIZE;
  }
  // Reserved, not touched: the sections of discarded groups are counted
  // too, and only the records written take pages.
  relocs_.reserve(relocs_.size() + expected_relocs_);
  spans_.reserve(spans_.size() + expected_spans_);
}

void Icf::begin_reloc_record(Relobj *object, unsigned int shndx) {
  Object_sections *os = sections_of(object, true);
  uint32_t &rec = os->record[shndx];
  if (rec == none) {
    rec = static_cast<uint32_t>(spans_.size());
    spans_.push_back(Span{relocs_.size(), 0});
    return;
  }
  // A second relocation section for the same section: its records move
  // behind the last ones, so that the section's records stay together.
  Span &span = spans_[rec];
  if (span.begin + span.count == relocs_.size()) return;
  const size_t from = span.begin;
  span.begin = relocs_.size();
  for (size_t k = 0; k < span.count; ++k) relocs_.push_back(relocs_[from + k]);
}

void Icf::end_reloc_record(Relobj *object, unsigned int shndx) {
  const Object_sections *os = sections_of(object, false);
  Span &span = spans_[os->record[shndx]];
  span.count = relocs_.size() - span.begin;
}

bool Icf::check_section_for_function_pointers(const char *name, const Target *target) const {
  return parameters->options().icf_safe_folding() && target->can_check_for_function_pointers() &&
         target->section_may_have_icf_unsafe_pointers(name);
}

void Icf::set_section_has_function_pointers(Relobj *object, unsigned int shndx) {
  Object_sections *os = sections_of(object, true);
  if (shndx < os->fptr_taken.size()) os->fptr_taken[shndx] = 1;
}

bool Icf::section_has_function_pointers(const Relobj *object, unsigned int shndx) const {
  const Object_sections *os = sections_of(object);
  return os != nullptr && shndx < os->fptr_taken.size() && os->fptr_taken[shndx] != 0;
}

uint32_t Icf::candidate_number(const Relobj *object, unsigned int shndx) const {
  const Object_sections *os = sections_of(object);
  if (os == nullptr || shndx >= os->candidate.size()) return none;
  return os->candidate[shndx];
}

bool Icf::is_section_folded(const Relobj *object, unsigned int shndx) const {
  const uint32_t n = candidate_number(object, shndx);
  return n != none && candidates_[n].kept != n;
}

Icf::Section_id Icf::get_folded_section(const Relobj *object, unsigned int shndx) const {
  uint32_t n = candidate_number(object, shndx);
  mandrel_assert(n != none);
  // The kept section of a kept section is itself, but a chain left by the
  // last iteration is followed to its end.
  while (candidates_[n].kept != n) n = candidates_[n].kept;
  return Section_id(candidates_[n].object, candidates_[n].shndx);
}

void Icf::unfold_section(const Relobj *object, unsigned int shndx) {
  const uint32_t n = candidate_number(object, shndx);
  if (n != none) candidates_[n].kept = n;
}

void Icf::select_candidates(const Input_objects *input_objects, Symbol_table *symtab,
                            const Task *) {
  const General_options &options = parameters->options();
  const Garbage_collection *gc = symtab->gc();
  const bool safe = options.icf_safe_folding();
  const bool can_check = parameters->target().can_check_for_function_pointers();
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    Relobj *object = *p;
    const unsigned int shnum = object->shnum();
    if (shnum == 0 || shnum == -1U || object->is_damaged()) continue;
    Object_sections *os = sections_of(object, true);
    for (unsigned int i = 0; i < shnum; ++i) {
      const uint8_t facts = os->facts[i];
      if ((facts & SEC_FOLDABLE_NAME) == 0) continue;
      if (!object->is_section_included(i)) continue;
      if ((facts & SEC_NOBITS) != 0) continue;
      if (gc != nullptr && gc->is_section_garbage(object, i)) continue;
      if (safe && (facts & SEC_CTOR_OR_DTOR) == 0 &&
          (!can_check || section_has_function_pointers(object, i)))
        continue;
      const uint32_t n = static_cast<uint32_t>(candidates_.size());
      os->candidate[i] = n;
      const bool unique = (facts & SEC_UNIQUE_SIZE) != 0;
      candidates_.push_back(Candidate{object, i, n, unique, false, nullptr, 0, 0, 0, 0});
    }
  }
}

// Each relocation record of the candidate is turned into what its kind
// compares (see Reloc_kind), and hashed with the section's bytes.
void Icf::build_identity(Candidate *c) {
  const bool inline_merge = parameters->target().can_icf_inline_merge_sections();
  // Only a shared object's symbols can be preempted.
  const bool shared = parameters->options().shared();
  uint64_t h = 0;
  const Object_sections *own = sections_of(c->object);
  const uint32_t rec = own != nullptr ? own->record[c->shndx] : none;
  if (rec != none) {
    c->relocs_begin = spans_[rec].begin;
    c->relocs_count = spans_[rec].count;
  }
  Reloc *const relocs = relocs_.data() + c->relocs_begin;
  const Section_bytes bytes = section_bytes(c->object, c->shndx);
  Merged_section merged;
  for (size_t k = 0; k < c->relocs_count; ++k) {
    Reloc &r = relocs[k];
    const Symbol *g = static_cast<const Symbol *>(r.key);
    if (r.object == nullptr) {
      r.kind = KIND_NO_SECTION;
      r.shndx = 0;
    } else if (r.object == c->object && r.shndx == c->shndx) {
      r.kind = KIND_SELF;
      r.key = nullptr;
      r.shndx = 0;
    } else {
      const bool preemptible = shared && g != nullptr && !g->is_undefined() &&
                               !g->is_from_dynobj() && g->is_preemptible();
      const Object_sections *dst = sections_of(r.object, true);
      const uint32_t target = r.shndx < dst->candidate.size() ? dst->candidate[r.shndx] : none;
      const unsigned char *constant;
      size_t len;
      int64_t leftover;
      if (target != none && !preemptible) {
        r.kind = KIND_CANDIDATE;
        r.key = nullptr;
        r.shndx = target;
        c->has_references = true;
      } else if (inline_merge && r.shndx < dst->facts.size() &&
                 (dst->facts[r.shndx] & SEC_MERGE) != 0 &&
                 merged_constant(r.object, r.shndx, r, bytes, &merged, &constant, &len,
                                 &leftover)) {
        r.kind = KIND_CONSTANT;
        r.key = constant;
        r.value = len;
        r.addend = leftover;
        r.shndx = 0;
      } else {
        r.kind = KIND_OTHER;
        if (g != nullptr)
          r.shndx = 0;
        else
          r.key = r.object;
      }
    }
    r.object = nullptr;
    h = hash_word(h, static_cast<uint64_t>(r.kind) << 32 | r.type);
    h = hash_word(h, r.offset);
    h = hash_word(h, static_cast<uint64_t>(r.addend));
    if (r.kind == KIND_CONSTANT) {
      h = hash_bytes(r.key, static_cast<size_t>(r.value), h);
    } else {
      h = hash_word(h, r.value);
      if (r.kind != KIND_CANDIDATE) {
        h = hash_word(h, reinterpret_cast<uintptr_t>(r.key));
        h = hash_word(h, r.shndx);
      }
    }
  }
  c->contents = bytes.p;
  c->size = bytes.p != nullptr ? bytes.size : 0;
  c->fixed_hash = hash_bytes(bytes.p, static_cast<size_t>(c->size), h);
}

// Whether two candidates agree in everything but the kept numbers of the
// candidates they name.
bool Icf::same_fixed(const Candidate &a, const Candidate &b) const {
  if (a.size != b.size || a.relocs_count != b.relocs_count) return false;
  if (a.size != 0 && std::memcmp(a.contents, b.contents, static_cast<size_t>(a.size)) != 0)
    return false;
  const Reloc *ra = relocs_.data() + a.relocs_begin;
  const Reloc *rb = relocs_.data() + b.relocs_begin;
  for (size_t k = 0; k < a.relocs_count; ++k) {
    const Reloc &x = ra[k];
    const Reloc &y = rb[k];
    if (x.kind != y.kind || x.type != y.type || x.offset != y.offset || x.addend != y.addend ||
        x.value != y.value)
      return false;
    if (x.kind == KIND_CANDIDATE) continue;
    if (x.shndx != y.shndx) return false;
    if (x.kind == KIND_CONSTANT) {
      if (x.value != 0 && std::memcmp(x.key, y.key, static_cast<size_t>(x.value)) != 0)
        return false;
    } else if (x.key != y.key) {
      return false;
    }
  }
  return true;
}

uint64_t Icf::identity_hash(const Candidate &c) const {
  uint64_t h = c.fixed_hash;
  if (!c.has_references) return h;
  const Reloc *r = relocs_.data() + c.relocs_begin;
  for (size_t k = 0; k < c.relocs_count; ++k)
    if (r[k].kind == KIND_CANDIDATE) h = hash_word(h, candidates_[r[k].shndx].kept);
  return h;
}

namespace {

// The size of an open table for n entries: a power of two, at most half
// full.
size_t open_table_size(size_t n) {
  size_t cap = 16;
  while (cap < 2 * n) cap *= 2;
  return cap;
}

}  // namespace

// Candidates whose fixed part no other candidate shares can never fold;
// they are left out of every later comparison.
void Icf::mark_unique() {
  size_t live = 0;
  for (const Candidate &c : candidates_) live += c.is_unique ? 0 : 1;
  const size_t mask = open_table_size(live) - 1;
  // The first candidate of each fixed hash, and whether another shares it.
  std::vector<uint32_t> slots(mask + 1, none);
  std::vector<uint8_t> shared(candidates_.size(), 0);
  for (uint32_t i = 0; i < candidates_.size(); ++i) {
    if (candidates_[i].is_unique) continue;
    const uint64_t h = candidates_[i].fixed_hash;
    size_t slot = static_cast<size_t>(h ^ (h >> 32)) & mask;
    for (; slots[slot] != none; slot = (slot + 1) & mask) {
      if (candidates_[slots[slot]].fixed_hash != h) continue;
      shared[i] = 1;
      shared[slots[slot]] = 1;
      break;
    }
    if (slots[slot] == none) slots[slot] = i;
  }
  for (uint32_t i = 0; i < candidates_.size(); ++i)
    if (!candidates_[i].is_unique && !shared[i]) candidates_[i].is_unique = true;
}

bool Icf::match_sections(bool first_iteration) {
  bool converged = true;
  // This iteration's leaders in an open table by identity hash, each with
  // the kept numbers its relocations named when it became leader.  At most
  // one leader can match a candidate (a second one would have matched the
  // first), so the order of the probes does not matter.
  size_t live = 0;
  for (const Candidate &c : candidates_) live += c.is_unique ? 0 : 1;
  const size_t mask = open_table_size(live) - 1;
  std::vector<uint32_t> slots(mask + 1, none);
  std::vector<uint64_t> leader_hash(candidates_.size(), 0);
  std::vector<uint32_t> snapshot_start(candidates_.size(), 0);
  std::vector<uint32_t> snapshots;
  for (uint32_t i = 0; i < candidates_.size(); ++i) {
    Candidate &c = candidates_[i];
    if (c.is_unique) continue;
    if (!first_iteration && c.kept != i) {
      const uint32_t k = c.kept;
      if (candidates_[k].kept != k) c.kept = candidates_[k].kept;
      continue;
    }
    const uint64_t h = identity_hash(c);
    const Reloc *cr = relocs_.data() + c.relocs_begin;
    uint32_t match = none;
    size_t slot = static_cast<size_t>(h ^ (h >> 32)) & mask;
    for (; slots[slot] != none; slot = (slot + 1) & mask) {
      const uint32_t l = slots[slot];
      if (leader_hash[l] != h || !same_fixed(candidates_[l], c)) continue;
      const uint32_t *snap = snapshots.data() + snapshot_start[l];
      bool same = true;
      for (size_t k = 0, n = 0; k < c.relocs_count && same; ++k)
        if (cr[k].kind == KIND_CANDIDATE) same = snap[n++] == candidates_[cr[k].shndx].kept;
      if (same) {
        match = l;
        break;
      }
    }
    if (match != none) {
      c.kept = match;
      converged = false;
    } else {
      slots[slot] = i;
      leader_hash[i] = h;
      snapshot_start[i] = static_cast<uint32_t>(snapshots.size());
      for (size_t k = 0; k < c.relocs_count; ++k)
        if (cr[k].kind == KIND_CANDIDATE) snapshots.push_back(candidates_[cr[k].shndx].kept);
    }
    if (first_iteration && !c.has_references) c.is_unique = true;
  }
  return converged;
}

void Icf::find_identical_sections(const Input_objects *input_objects, Symbol_table *symtab,
                                  const Task *task) {
  const General_options &options = parameters->options();
  // Members of one archive share its file: each file is locked once.  The
  // files stay locked while the identities, which point into them, are
  // compared.
  std::vector<Relobj *> locked;
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    if ((*p)->is_locked()) continue;
    (*p)->lock(task);
    locked.push_back(*p);
  }
  select_candidates(input_objects, symtab, task);
  for (Candidate &c : candidates_)
    if (!c.is_unique) build_identity(&c);

  const unsigned int max_iterations =
      options.icf_iterations() > 0 ? static_cast<unsigned int>(options.icf_iterations()) : 2;
  unsigned int num_iterations = 0;
  bool converged = false;
  while (true) {
    ++num_iterations;
    mark_unique();
    converged = match_sections(num_iterations == 1);
    if (converged || num_iterations >= max_iterations) break;
  }
  for (Relobj *object : locked) object->unlock(task);
  if (options.print_icf_sections())
    mandrel_info(converged ? "%s: ICF Converged after %u iteration(s)"
                           : "%s: ICF stopped after %u iteration(s)",
                 program_name, num_iterations);

  for (auto p = options.keep_unique_begin(); p != options.keep_unique_end(); ++p) {
    const char *name = p->c_str();
    Symbol *sym = symtab->lookup(name, nullptr);
    if (sym == nullptr) {
      mandrel_warning("Could not find symbol %s to unfold\n", name);
      continue;
    }
    if (sym->source() != Symbol::FROM_OBJECT || sym->object()->is_dynamic()) continue;
    bool is_ordinary;
    const unsigned int shndx = sym->shndx(&is_ordinary);
    if (is_ordinary) unfold_section(static_cast<Relobj *>(sym->object()), shndx);
  }
  // The identities are not needed any more.
  std::vector<Reloc>().swap(relocs_);
  std::vector<Span>().swap(spans_);
  icf_ready_ = true;
}

}  // namespace mandrel
