// Identical code folding.  Each candidate's identity is its bytes and its
// relocations, hashed and compared as binary records; a relocation that
// names another candidate names it by the candidate it currently folds
// into, so that callers of folded functions fold in later iterations.
#include "mandrel/icf.h"

#include <cstring>
#include <unordered_map>

#include "demangle.h"
#include "mandrel/errors.h"
#include "mandrel/gc.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"
#include "vadeda/vadeda.h"

namespace mandrel {

namespace {

// A 64-bit hash over bytes, eight at a time.
uint64_t hash_bytes(const void *data, size_t len, uint64_t h) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  const uint64_t mul = 0x9e3779b97f4a7c15ULL;
  while (len >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * mul;
    h ^= h >> 29;
    p += 8;
    len -= 8;
  }
  uint64_t w = 0;
  std::memcpy(&w, p, len);
  h = (h ^ w ^ (static_cast<uint64_t>(len) << 56)) * mul;
  return h ^ (h >> 32);
}

template <typename T>
void append(std::string *s, const T &v) {
  s->append(reinterpret_cast<const char *>(&v), sizeof v);
}

// The kinds of relocation in an identity record.
enum Reloc_kind : unsigned char {
  KIND_NO_SECTION = 0,  // absolute, common, shared-object or linker symbol
  KIND_SELF = 1,        // into the section itself
  KIND_CANDIDATE = 2,   // into another candidate
  KIND_CONSTANT = 3,    // into merged constants or strings: their bytes
  KIND_OTHER = 4,       // into any other section
};

void append_fields(std::string *s, Reloc_kind kind, const Icf::Reloc &r) {
  s->push_back(static_cast<char>(kind));
  append(s, r.type);
  append(s, r.offset);
  append(s, r.value);
  append(s, r.addend);
}

// Whether the mangled name after a section name's last "." is a
// constructor's or a destructor's.
bool is_function_ctor_or_dtor(const char *section_name) {
  const char *dot = std::strrchr(section_name, '.');
  if (dot == nullptr) return false;
  if (std::strncmp(dot, "._ZN", 4) != 0 && std::strncmp(dot, "._ZZ", 4) != 0) return false;
  return is_kelm_v3_mangled_ctor(dot + 1) != 0 || is_kelm_v3_mangled_dtor(dot + 1) != 0;
}

// The bytes of the constant or string that a relocation names in a merged
// section, bounded by the section; false when they cannot be told, and
// the relocation is then described by its section and place.
bool merged_constant(Relobj *object, unsigned int shndx, const Icf::Reloc &r, std::string *out,
                     int64_t *leftover) {
  const uint64_t flags = object->section_flags(shndx);
  const uint64_t entsize = object->section_entsize(shndx);
  if (entsize == 0) return false;
  section_size_type unused;
  if (object->section_is_compressed(shndx, &unused)) return false;
  // A negative addend is the bias of a relative reference, not a place in
  // the section; it stays part of the identity.
  uint64_t offset = r.value;
  *leftover = r.addend;
  if (static_cast<uint64_t>(r.addend) < 0xffffff00ULL) {
    offset += static_cast<uint64_t>(r.addend);
    *leftover = 0;
  }
  section_size_type len;
  const unsigned char *p = object->section_contents(shndx, &len, false);
  if (p == nullptr || offset >= len) return false;
  const size_t avail = len - static_cast<size_t>(offset);
  const unsigned char *start = p + offset;
  size_t n;
  if ((flags & vadeda::SHF_STRINGS) != 0) {
    if (entsize != 1 && entsize != 2 && entsize != 4) return false;
    n = 0;
    while (n + entsize <= avail) {
      bool zero = true;
      for (size_t b = 0; b < entsize; ++b) zero = zero && start[n + b] == 0;
      if (zero) break;
      n += entsize;
    }
  } else {
    n = entsize < avail ? static_cast<size_t>(entsize) : avail;
  }
  out->assign(reinterpret_cast<const char *>(start), n);
  return true;
}

}  // namespace

bool Icf::is_section_foldable_candidate(const char *name) {
  return std::strncmp(name, ".text", 5) == 0 || std::strncmp(name, ".gnu.linkonce.t", 15) == 0;
}

Icf::Object_sections *Icf::sections_of(const Relobj *object, bool create) {
  const unsigned int i = object->relobj_index();
  if (i >= objects_.size()) {
    if (!create) return nullptr;
    objects_.resize(i + 1);
  }
  Object_sections *os = &objects_[i];
  if (os->record.empty() && create) {
    const unsigned int shnum = const_cast<Relobj *>(object)->shnum();
    os->record.assign(shnum, none);
    os->candidate.assign(shnum, none);
    os->fptr_taken.assign(shnum, 0);
  }
  return os;
}

const Icf::Object_sections *Icf::sections_of(const Relobj *object) const {
  const unsigned int i = object->relobj_index();
  if (i >= objects_.size() || objects_[i].record.empty()) return nullptr;
  return &objects_[i];
}

std::vector<Icf::Reloc> *Icf::reloc_record(Relobj *object, unsigned int shndx) {
  Object_sections *os = sections_of(object, true);
  if (shndx >= os->record.size()) return nullptr;
  if (os->record[shndx] == none) {
    os->record[shndx] = static_cast<uint32_t>(records_.size());
    records_.emplace_back();
  }
  return &records_[os->record[shndx]];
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
    if (shnum == 0 || shnum == -1U) continue;
    Object_sections *os = sections_of(object, true);
    for (unsigned int i = 0; i < shnum; ++i) {
      const std::string name = object->section_name(i);
      if (!is_section_foldable_candidate(name.c_str())) continue;
      if (!object->is_section_included(i)) continue;
      if (object->section_type(i) == vadeda::SHT_NOBITS) continue;
      if (gc != nullptr && gc->is_section_garbage(object, i)) continue;
      if (safe && !is_function_ctor_or_dtor(name.c_str()) &&
          (!can_check || section_has_function_pointers(object, i)))
        continue;
      const uint32_t n = static_cast<uint32_t>(candidates_.size());
      os->candidate[i] = n;
      candidates_.push_back(Candidate{object, i, n, false, std::string(), 0, {}});
    }
  }
}

void Icf::build_identity(Candidate *c, Symbol_table *) {
  const bool inline_merge = parameters->target().can_icf_inline_merge_sections();
  std::string &text = c->fixed;
  const Object_sections *own = sections_of(c->object);
  const uint32_t rec = own != nullptr ? own->record[c->shndx] : none;
  if (rec != none) {
    for (const Reloc &r : records_[rec]) {
      const Symbol *g = r.symbol;
      if (r.object == nullptr) {
        append_fields(&text, KIND_NO_SECTION, r);
        append(&text, g);
        continue;
      }
      if (r.object == c->object && r.shndx == c->shndx) {
        append_fields(&text, KIND_SELF, r);
        continue;
      }
      const bool preemptible =
          g != nullptr && !g->is_undefined() && !g->is_from_dynobj() && g->is_preemptible();
      const uint32_t target = candidate_number(r.object, r.shndx);
      if (target != none && !preemptible) {
        append_fields(&text, KIND_CANDIDATE, r);
        c->referenced.push_back(target);
        continue;
      }
      std::string bytes;
      int64_t leftover = 0;
      if (inline_merge && r.shndx < r.object->shnum() &&
          (r.object->section_flags(r.shndx) & vadeda::SHF_MERGE) != 0 &&
          merged_constant(r.object, r.shndx, r, &bytes, &leftover)) {
        text.push_back(static_cast<char>(KIND_CONSTANT));
        append(&text, r.type);
        append(&text, r.offset);
        append(&text, leftover);
        append(&text, static_cast<uint64_t>(bytes.size()));
        text += bytes;
        continue;
      }
      append_fields(&text, KIND_OTHER, r);
      if (g != nullptr) {
        append(&text, g);
      } else {
        append(&text, r.object);
        append(&text, r.shndx);
      }
    }
  }
  section_size_type len;
  const unsigned char *p = c->object->section_contents(c->shndx, &len, false);
  append(&text, static_cast<uint64_t>(len));
  if (p != nullptr) text.append(reinterpret_cast<const char *>(p), len);
  c->fixed_hash = hash_bytes(text.data(), text.size(), 0);
}

uint64_t Icf::identity_hash(const Candidate &c) const {
  uint64_t h = c.fixed_hash;
  for (uint32_t t : c.referenced) {
    const uint32_t kept = candidates_[t].kept;
    h = hash_bytes(&kept, sizeof kept, h);
  }
  return h;
}

// Candidates whose fixed part no other candidate shares can never fold;
// they are left out of every later comparison.
void Icf::mark_unique() {
  std::unordered_map<uint64_t, uint32_t> first;
  first.reserve(candidates_.size());
  std::vector<uint8_t> shared(candidates_.size(), 0);
  for (uint32_t i = 0; i < candidates_.size(); ++i) {
    if (candidates_[i].is_unique) continue;
    auto ins = first.emplace(candidates_[i].fixed_hash, i);
    if (!ins.second) {
      shared[i] = 1;
      shared[ins.first->second] = 1;
    }
  }
  for (uint32_t i = 0; i < candidates_.size(); ++i)
    if (!candidates_[i].is_unique && !shared[i]) candidates_[i].is_unique = true;
}

bool Icf::match_sections(bool first_iteration) {
  bool converged = true;
  // This iteration's leaders by identity hash, each with the kept numbers
  // its relocations named when it became leader.
  std::unordered_multimap<uint64_t, uint32_t> leaders;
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
    uint32_t match = none;
    auto range = leaders.equal_range(h);
    for (auto it = range.first; it != range.second && match == none; ++it) {
      const Candidate &l = candidates_[it->second];
      if (l.fixed != c.fixed || l.referenced.size() != c.referenced.size()) continue;
      const uint32_t *snap = snapshots.data() + snapshot_start[it->second];
      bool same = true;
      for (size_t k = 0; k < c.referenced.size() && same; ++k)
        same = snap[k] == candidates_[c.referenced[k]].kept;
      if (same) match = it->second;
    }
    if (match != none) {
      c.kept = match;
      converged = false;
    } else {
      leaders.emplace(h, i);
      snapshot_start[i] = static_cast<uint32_t>(snapshots.size());
      for (uint32_t t : c.referenced) snapshots.push_back(candidates_[t].kept);
    }
    if (first_iteration && c.referenced.empty()) c.is_unique = true;
  }
  return converged;
}

void Icf::find_identical_sections(const Input_objects *input_objects, Symbol_table *symtab,
                                  const Task *task) {
  const General_options &options = parameters->options();
  // Members of one archive share its file: each file is locked once.
  std::vector<Relobj *> locked;
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    if ((*p)->is_locked()) continue;
    (*p)->lock(task);
    locked.push_back(*p);
  }
  select_candidates(input_objects, symtab, task);
  for (Candidate &c : candidates_) build_identity(&c, symtab);
  for (Relobj *object : locked) object->unlock(task);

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
  for (Candidate &c : candidates_) {
    std::string().swap(c.fixed);
    std::vector<uint32_t>().swap(c.referenced);
  }
  std::vector<std::vector<Reloc>>().swap(records_);
  icf_ready_ = true;
}

}  // namespace mandrel
