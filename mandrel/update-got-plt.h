// What the back ends that update a previous output in place share for its
// GOT and PLT: the PLT's entry slots at the previous count, kept or taken
// from a free list, and the GOT entries kept at their recorded words with
// the dynamic relocations a full link gives them.  The recorded indexes
// come from the previous output, so one outside the re-created tables ends
// the update with a request for a full link rather than a write past them.
#ifndef MANDREL_UPDATE_GOT_PLT_H
#define MANDREL_UPDATE_GOT_PLT_H

#include <sys/types.h>

#include "mandrel/errors.h"
#include "mandrel/object.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"

namespace mandrel {

// Whether the link writes a global's thread-pointer offset entries
// itself: an incremental-mode link keeps the initial-exec sequences that
// a full link rewrites to local exec, and in a static link no loader
// fills their entries.
inline bool tls_offset_entries_are_static() {
  return parameters->incremental() && parameters->doing_static_link();
}

// The entries of an update's PLT after its first, which stays: entry i
// (from 0) of the previous output lies at (i + 1) entry sizes.
class Plt_update_slots {
 public:
  void init(unsigned int count, unsigned int entry_size) {
    count_ = count;
    entry_size_ = entry_size;
    free_list_.init(static_cast<off_t>(count + 1) * entry_size, false);
    free_list_.remove(0, entry_size);
  }
  // Keeps entry i for the symbol that had it.
  void keep(unsigned int i) {
    if (i >= count_)
      mandrel_fallback(
          "PLT entry %u of the previous output is outside its PLT of %u entries; relink with "
          "--incremental-full",
          i, count_);
    free_list_.remove(static_cast<off_t>(i + 1) * entry_size_,
                      static_cast<off_t>(i + 2) * entry_size_);
  }
  // The index of a free entry for a new symbol.
  unsigned int take() {
    const off_t off = free_list_.allocate(entry_size_, entry_size_, 0);
    if (off == -1) mandrel_fallback("out of patch space (PLT); relink with --incremental-full");
    return static_cast<unsigned int>(off / entry_size_) - 1;
  }
  unsigned int count() const { return count_; }

 private:
  unsigned int count_ = 0;
  unsigned int entry_size_ = 0;
  Free_list free_list_;
};

// An IRELATIVE PLT entry has no word to go to in an update: the previous
// output left no room after the jump slots.
[[noreturn]] inline void plt_update_irelative(const char *name) {
  mandrel_fallback(
      "IRELATIVE PLT entry of %s cannot be updated in place; relink with "
      "--incremental-full",
      name);
}

// A back end's GOT types for the three kinds of kept entry, and the
// dynamic relocations each gets.
struct Update_got_types {
  unsigned int standard, tls_offset, tls_pair;
  unsigned int r_relative, r_glob_dat, r_tpoff, r_dtpmod, r_dtpoff;
};

// Ends the update unless the words [i, i + words) lie in the GOT.
template <int size, bool big_endian>
void check_update_got_index(const Output_data_got<size, big_endian> *got, unsigned int i,
                            unsigned int words) {
  const unsigned int n = got->num_entries();
  if (i >= n || words > n - i)
    mandrel_fallback(
        "GOT entry %u of the previous output is outside its GOT of %u entries; relink with "
        "--incremental-full",
        i, n);
}

// An unknown kind of recorded entry cannot be kept either.
[[noreturn]] inline void update_got_unknown_type(unsigned int i, unsigned int got_type) {
  mandrel_fallback(
      "GOT entry %u of the previous output has unknown type %u; relink with "
      "--incremental-full",
      i, got_type);
}

// Keeps word i for a local symbol's entry of that GOT type; false for a
// type outside the three, which the back end handles itself.  rela_dyn
// gives the dynamic relocation section, made only when an entry needs one
// (a static program's update makes none, as its first link made none).
// The object's class may differ from the GOT's, as x32's does.
template <int size, bool big_endian, typename Rela_dyn, typename Relobj_type>
bool reserve_update_local_got(Output_data_got<size, big_endian> *got, Rela_dyn rela_dyn,
                              const Update_got_types &t, unsigned int i, Relobj_type *object,
                              unsigned int r_sym, unsigned int got_type) {
  if (got_type != t.standard && got_type != t.tls_offset && got_type != t.tls_pair) return false;
  check_update_got_index(got, i, got_type == t.tls_pair ? 2 : 1);
  got->reserve_local(i, object, r_sym, got_type);
  const unsigned int got_offset = got->got_offset(i);
  if (got_type == t.standard) {
    if (parameters->options().output_is_position_independent())
      rela_dyn()->add_local_relative(object, r_sym, t.r_relative, got, got_offset, 0, false);
  } else if (got_type == t.tls_offset) {
    rela_dyn()->add_local(object, r_sym, t.r_tpoff, got, got_offset, 0);
  } else {
    // The offset in the module's block is written at link time.
    got->reserve_slot(i + 1);
    rela_dyn()->add_local(object, r_sym, t.r_dtpmod, got, got_offset, 0);
  }
  return true;
}

// The same for a global symbol.  TLS words name their symbol, as when the
// scan first makes them: a symbol of a shared object has a module and an
// offset that only the loader knows.
template <int size, bool big_endian, typename Rela_dyn>
bool reserve_update_global_got(Output_data_got<size, big_endian> *got, Rela_dyn rela_dyn,
                               const Update_got_types &t, unsigned int i, Symbol *gsym,
                               unsigned int got_type) {
  if (got_type != t.standard && got_type != t.tls_offset && got_type != t.tls_pair) return false;
  check_update_got_index(got, i, got_type == t.tls_pair ? 2 : 1);
  got->reserve_global(i, gsym, got_type);
  const unsigned int got_offset = got->got_offset(i);
  if (got_type == t.standard) {
    got->refill_global(i, gsym);
    if (gsym->final_value_is_known()) return true;
    if (gsym->is_from_dynobj() || gsym->is_undefined() || gsym->is_preemptible() ||
        gsym->type() == vadeda::STT_GNU_IFUNC)
      rela_dyn()->add_global(gsym, t.r_glob_dat, got, got_offset, 0);
    else
      rela_dyn()->add_global_relative(gsym, t.r_relative, got, got_offset, 0, false);
  } else if (got_type == t.tls_offset) {
    if (tls_offset_entries_are_static())
      got->refill_global_tls(i, gsym);
    else
      rela_dyn()->add_global(gsym, t.r_tpoff, got, got_offset, 0);
  } else {
    got->reserve_slot(i + 1);
    rela_dyn()->add_global(gsym, t.r_dtpmod, got, got_offset, 0);
    rela_dyn()->add_global(gsym, t.r_dtpoff, got, got_offset + size / 8, 0);
  }
  return true;
}

}  // namespace mandrel

#endif
