// The kept sections of COMDAT groups and linkonce names: the first copy
// of each that the link sees, and the table that finds it by name.
#ifndef MANDREL_KEPT_SECTIONS_H
#define MANDREL_KEPT_SECTIONS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "mandrel/errors.h"
#include "mandrel/stringpool.h"

struct objalloc;

namespace mandrel {

class Relobj;
class Kept_sections;

// The kept copy of a COMDAT group or linkonce section.  A group's members
// are one run in the table of kept sections, named by that table's keys.
class Kept_section {
 public:
  Kept_section() = default;
  Kept_section(const Kept_section &) = delete;
  Kept_section &operator=(const Kept_section &) = delete;

  Relobj *object() const { return object_; }
  void set_object(Relobj *object) {
    mandrel_assert(object_ == nullptr);
    object_ = object;
  }
  unsigned int shndx() const { return shndx_; }
  void set_shndx(unsigned int shndx) {
    mandrel_assert(shndx_ == 0);
    shndx_ = shndx;
  }
  bool is_comdat() const { return table_ != nullptr; }
  void set_is_comdat(Kept_sections *table);
  // A plug-in object's group, which has no sections, becomes the group of
  // the object that brings them in the plug-in's place: its members follow.
  void take_over(Relobj *object, unsigned int shndx);
  bool is_group_name() const { return is_group_name_; }
  void set_is_group_name() { is_group_name_ = true; }
  // The name is kept as given when lasting (it lies in a mapped input that
  // stays mapped), else copied.
  void add_comdat_section(std::string_view name, bool lasting, unsigned int shndx, uint64_t size);
  // The member of this name in the kept group, if any.
  bool find_comdat_section(std::string_view name, unsigned int *pshndx, uint64_t *psize) const;
  bool find_single_comdat_section(unsigned int *pshndx, uint64_t *psize) const;
  uint64_t linkonce_size() const {
    mandrel_assert(!is_comdat());
    return linkonce_size_;
  }
  void set_linkonce_size(uint64_t size) {
    mandrel_assert(!is_comdat());
    linkonce_size_ = size;
  }

 private:
  friend class Kept_sections;
  Relobj *object_ = nullptr;
  Kept_sections *table_ = nullptr;  // set for a group
  uint64_t linkonce_size_ = 0;
  size_t first_member_ = 0;
  uint32_t member_count_ = 0;
  unsigned int shndx_ = 0;
  bool is_group_name_ = false;
  mutable bool members_sorted_ = false;
};

// Every signature and linkonce name seen, each with its kept section: the
// names pooled once, the entries found by the pool's keys, and the members
// of all groups in one array with their names in an arena, so that a group
// costs no allocation of its own.
class Kept_sections {
 public:
  Kept_sections();
  ~Kept_sections();
  Kept_sections(const Kept_sections &) = delete;
  Kept_sections &operator=(const Kept_sections &) = delete;
  void reserve(unsigned int groups);
  // The entry for this name; *added says whether it is new.
  Kept_section *find_or_add(std::string_view name, bool *added);
  // The entry for this name, or null when no input has claimed it.
  const Kept_section *find(std::string_view name) const;

 private:
  friend class Kept_section;
  struct Member {
    const char *name;
    uint32_t name_length;
    unsigned int shndx;
    uint64_t size;
  };
  Stringpool signatures_;
  objalloc *member_names_;
  std::deque<Kept_section> kept_;  // by signature key; never moves an entry
  std::vector<Member> members_;
};

}  // namespace mandrel

#endif
