// --strip-debug-non-line: .debug_info cut down to the top entry of each
// compilation unit, .debug_abbrev to the abbreviations of those entries,
// renumbered into one table.  Units the reduction cannot read as a version
// 2 to 5 compilation unit are kept whole; when either section cannot be
// reduced at all, both are written as they came.
#ifndef MANDREL_REDUCED_DEBUG_OUTPUT_H
#define MANDREL_REDUCED_DEBUG_OUTPUT_H

#include <vector>

#include "mandrel/output.h"

namespace mandrel {

class Output_reduced_debug_info_section;

class Output_reduced_debug_abbrev_section : public Output_section {
 public:
  Output_reduced_debug_abbrev_section(const char *name, vadeda::Elf_Word type,
                                      vadeda::Elf_Xword flags)
      : Output_section(name, type, flags) {
    set_requires_postprocessing();
    set_after_input_sections();
  }

  void set_final_data_size() override;
  void set_info_section(Output_reduced_debug_info_section *info) { info_ = info; }

 protected:
  void do_write(Output_file *of) override;

 private:
  friend class Output_reduced_debug_info_section;
  // Reduces both sections, once, whichever is sized first.
  void reduce();

  Output_reduced_debug_info_section *info_ = nullptr;
  std::vector<unsigned char> data_;
  bool sized_ = false;
  bool failed_ = false;
};

class Output_reduced_debug_info_section : public Output_section {
 public:
  Output_reduced_debug_info_section(const char *name, vadeda::Elf_Word type,
                                    vadeda::Elf_Xword flags)
      : Output_section(name, type, flags) {
    set_requires_postprocessing();
    set_after_input_sections();
  }

  void set_final_data_size() override;
  void set_abbrev_section(Output_reduced_debug_abbrev_section *abbrev) {
    associated_abbrev_ = abbrev;
  }

 protected:
  void do_write(Output_file *of) override;

 private:
  friend class Output_reduced_debug_abbrev_section;

  Output_reduced_debug_abbrev_section *associated_abbrev_ = nullptr;
  std::vector<unsigned char> data_;
  bool gathered_ = false;
  bool failed_ = false;
};

// The end of the entry at die whose attributes are described by the
// attribute and form pairs at spec (up to spec_end); false when a value does
// not end before end or a form is not one of versions 2 to 5.
bool get_die_end(const unsigned char *die, const unsigned char *spec, const unsigned char *spec_end,
                 const unsigned char **die_end, const unsigned char *end, int version,
                 unsigned int address_size, bool is64);

// Whether every unit of one object's .debug_info, with its .debug_abbrev,
// is a compilation unit that the reduction cuts down to its top entry;
// false for one it would keep whole (an unknown version, a type or partial
// unit, an entry it cannot read), which may name any debugging section.
bool debug_units_reducible(const unsigned char *info, uint64_t info_size,
                           const unsigned char *abbrev, uint64_t abbrev_size);
// The same question of an input object's own sections.
bool object_debug_units_reducible(Relobj *object);

}  // namespace mandrel

#endif
