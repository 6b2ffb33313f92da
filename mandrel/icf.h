// Identical code folding: of every group of input text sections with equal
// bytes and equivalent relocations only the first in input order stays;
// the others take their addresses from it.
#ifndef MANDREL_ICF_H
#define MANDREL_ICF_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mandrel {

class Input_objects;
class Relobj;
class Symbol;
class Symbol_table;
class Target;
class Task;

class Icf {
 public:
  // One relocation of a section that may fold, as the relocation walk
  // found it: the section its symbol lies in (object null when the symbol
  // has no ordinary section in a regular object), the global Symbol as key
  // (null for a local one), the symbol's value, the addend and the place.
  // The identities are built over the same records: each then holds what
  // its kind compares (see icf.cc).
  struct Reloc {
    Relobj *object;
    const void *key;
    uint64_t value;
    int64_t addend;
    uint64_t offset;
    unsigned int shndx;
    unsigned int type;
    unsigned int kind;
    // Where relocations carry no addend field (REL), the width of the
    // relocated field, which holds the addend; 0 otherwise.
    unsigned char addend_size = 0;
  };
  typedef std::pair<Relobj *, unsigned int> Section_id;

  Icf() = default;
  Icf(const Icf &) = delete;
  Icf &operator=(const Icf &) = delete;

  // Text sections are the ones that may fold.
  static bool is_section_foldable_candidate(const char *name);
  // Whether the relocations of a section are recorded for folding; its
  // name decides, read once per object.
  bool records_relocs_of(Relobj *object, unsigned int shndx);
  // Sizes the record tables once from the objects' section headers, before
  // the relocation walk.
  void reserve_records(const Input_objects *input_objects);
  // The relocations of one relocation section of a recorded section are
  // added between these two.
  void begin_reloc_record(Relobj *object, unsigned int shndx);
  void add_reloc(const Reloc &r) { relocs_.push_back(r); }
  void end_reloc_record(Relobj *object, unsigned int shndx);
  // Whether the walk over a section must look for taken function addresses.
  bool check_section_for_function_pointers(const char *name, const Target *target) const;
  void set_section_has_function_pointers(Relobj *object, unsigned int shndx);
  bool section_has_function_pointers(const Relobj *object, unsigned int shndx) const;

  // The folding itself; the objects' files are locked in the name of task.
  void find_identical_sections(const Input_objects *input_objects, Symbol_table *symtab,
                               const Task *task);
  bool is_icf_ready() const { return icf_ready_; }
  bool is_section_folded(const Relobj *object, unsigned int shndx) const;
  // The section that a folded section was folded into.
  Section_id get_folded_section(const Relobj *object, unsigned int shndx) const;
  void unfold_section(const Relobj *object, unsigned int shndx);

 private:
  static constexpr uint32_t none = ~0U;
  // What the section headers tell of each section, read once per object.
  enum : uint8_t {
    SEC_FOLDABLE_NAME = 1,
    SEC_CTOR_OR_DTOR = 2,
    SEC_NOBITS = 4,
    SEC_MERGE = 8,
    // No other foldable section has its size: it cannot fold, and its
    // relocations are not recorded.
    SEC_UNIQUE_SIZE = 16,
  };
  struct Span {
    size_t begin;
    size_t count;
  };
  struct Object_sections {
    std::vector<uint8_t> facts;       // SEC_ bits
    std::vector<uint32_t> record;     // index into spans_, or none
    std::vector<uint32_t> candidate;  // candidate number, or none
    std::vector<uint8_t> fptr_taken;
  };
  struct Candidate {
    Relobj *object;
    unsigned int shndx;
    uint32_t kept;
    bool is_unique;
    // Whether a relocation names another candidate, whose kept number
    // completes the identity.
    bool has_references;
    // What stays the same across iterations: the section's bytes (in the
    // mapped input) and its relocations in relocs_, with other candidates
    // left out; fixed_hash is their hash.
    const unsigned char *contents;
    uint64_t size;
    size_t relocs_begin;
    size_t relocs_count;
    uint64_t fixed_hash;
  };

  // The tables of an object, made (when create) on first use.
  Object_sections *sections_of(const Relobj *object, bool create);
  Object_sections *make_sections_of(const Relobj *object, bool create);
  const Object_sections *sections_of(const Relobj *object) const;
  uint32_t candidate_number(const Relobj *object, unsigned int shndx) const;
  void select_candidates(const Input_objects *input_objects, Symbol_table *symtab,
                         const Task *task);
  void build_identity(Candidate *c);
  void mark_unique();
  bool match_sections(bool first_iteration);
  uint64_t identity_hash(const Candidate &c) const;
  bool same_fixed(const Candidate &a, const Candidate &b) const;

  std::vector<Object_sections> objects_;
  std::vector<Span> spans_;
  std::vector<Reloc> relocs_;
  std::vector<Candidate> candidates_;
  size_t expected_relocs_ = 0;
  size_t expected_spans_ = 0;
  size_t foldable_count_ = 0;
  bool icf_ready_ = false;
};

}  // namespace mandrel

#endif
