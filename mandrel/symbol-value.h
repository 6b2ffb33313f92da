// The values of the local symbols of a relocatable object, and of the
// section symbols of its merged input sections.
#ifndef MANDREL_SYMBOL_VALUE_H
#define MANDREL_SYMBOL_VALUE_H

#include <cstdint>
#include <unordered_map>

#include "mandrel/errors.h"
#include "vadeda/vadeda.h"

namespace mandrel {

template <int size, bool big_endian>
class Sized_relobj_file;

template <int size>
class Merged_symbol_value;

// The value of one local symbol of a relocatable object, from its input
// value through its output value and its output symbol-table indexes.
template <int size>
class Symbol_value {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Value;

  Symbol_value()
      : input_shndx_(0), is_ordinary_shndx_(false), is_section_symbol_(false),
        is_tls_symbol_(false), is_ifunc_symbol_(false), has_output_value_(true) {
    u_.value = 0;
  }
  ~Symbol_value();
  Symbol_value(const Symbol_value &) = delete;
  Symbol_value &operator=(const Symbol_value &) = delete;
  Symbol_value(Symbol_value &&other) noexcept;

  // Inline: asked at every relocation; only a value in a merged section
  // is looked up.
  template <bool big_endian>
  Value value(const Sized_relobj_file<size, big_endian> *object, Value addend) const {
    if (has_output_value_) return u_.value + addend;
    return merged_value(object, addend);
  }

  void set_input_shndx(unsigned int shndx, bool is_ordinary);
  unsigned int input_shndx(bool *is_ordinary) const {
    *is_ordinary = is_ordinary_shndx_;
    return input_shndx_;
  }
  void set_is_section_symbol();
  void set_is_tls_symbol() { is_tls_symbol_ = true; }
  void set_is_ifunc_symbol() { is_ifunc_symbol_ = true; }
  bool is_section_symbol() const { return is_section_symbol_; }
  bool is_tls_symbol() const { return is_tls_symbol_; }
  bool is_ifunc_symbol() const { return is_ifunc_symbol_; }
  bool has_output_value() const { return has_output_value_; }
  void set_input_value(Value value) { u_.value = value; }
  Value input_value() const { return u_.value; }
  void set_output_value(Value value) {
    u_.value = value;
    has_output_value_ = true;
  }
  void set_merged_symbol_value(Merged_symbol_value<size> *msv);

  bool is_output_symtab_index_set() const {
    return output_symtab_index_ != 0 && output_symtab_index_ != -2U;
  }
  bool may_be_discarded_from_output_symtab() const;
  bool has_output_symtab_entry() const;
  unsigned int output_symtab_index() const;
  void set_output_symtab_index(unsigned int i);
  void set_no_output_symtab_entry();
  void set_must_have_output_symtab_entry();
  void set_needs_output_dynsym_entry();
  bool needs_output_dynsym_entry() const { return output_dynsym_index_ != -1U; }
  bool has_output_dynsym_entry() const;
  void set_output_dynsym_index(unsigned int i);
  unsigned int output_dynsym_index() const;

  template <bool big_endian>
  void initialize_input_to_output_map(const Sized_relobj_file<size, big_endian> *object);
  void free_input_to_output_map();

 private:
  template <bool big_endian>
  Value merged_value(const Sized_relobj_file<size, big_endian> *object, Value addend) const;

  unsigned int output_symtab_index_ = 0;
  unsigned int output_dynsym_index_ = -1U;
  unsigned int input_shndx_ : 27;
  bool is_ordinary_shndx_ : 1;
  bool is_section_symbol_ : 1;
  bool is_tls_symbol_ : 1;
  bool is_ifunc_symbol_ : 1;
  bool has_output_value_ : 1;
  union {
    Value value;
    Merged_symbol_value<size> *merged_symbol_value;
  } u_;
};

// The output place of a section symbol of a merged input section, with a
// cache of the section's input-to-output map while its object is relocated.
template <int size>
class Merged_symbol_value {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Value;
  typedef std::unordered_map<int64_t, Value> Output_addresses;

  Merged_symbol_value(Value input_value, Value output_start_address)
      : input_value_(input_value), output_start_address_(output_start_address) {}

  template <bool big_endian>
  void initialize_input_to_output_map(const Sized_relobj_file<size, big_endian> *object,
                                      unsigned int input_shndx);
  void free_input_to_output_map() { output_addresses_.clear(); }
  template <bool big_endian>
  Value value(const Sized_relobj_file<size, big_endian> *object, unsigned int input_shndx,
              Value addend) const;

 private:
  template <bool big_endian>
  Value value_from_output_section(const Sized_relobj_file<size, big_endian> *object,
                                  unsigned int input_shndx, Value input_offset) const;

  Value input_value_;
  Value output_start_address_;
  Output_addresses output_addresses_;
};

// Inline: relocating makes and drops a value for every relocation against
// a global symbol.
template <int size>
inline Symbol_value<size>::~Symbol_value() {
  if (!has_output_value_) delete u_.merged_symbol_value;
}

template <int size>
inline void Symbol_value<size>::set_output_symtab_index(unsigned int i) {
  mandrel_assert(output_symtab_index_ == 0 || output_symtab_index_ == -2U);
  mandrel_assert(i != 0 && i != -1U && i != -2U);
  output_symtab_index_ = i;
}

template <int size>
inline void Symbol_value<size>::set_no_output_symtab_entry() {
  mandrel_assert(output_symtab_index_ == 0);
  output_symtab_index_ = -1U;
}

}  // namespace mandrel

#endif
