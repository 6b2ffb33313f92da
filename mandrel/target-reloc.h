// What every CPU back end shares for relocations: how one entry is read,
// the field writers with their overflow checks, the scan loop that hands
// each relocation to the back end's scanner, and the relocation loop that
// finds each symbol's value, redirects references into discarded copies and
// reports undefined symbols after the back end's applier has written.
#ifndef MANDREL_TARGET_RELOC_H
#define MANDREL_TARGET_RELOC_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "mandrel/errors.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/reloc.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"
#include "vadeda/vadeda.h"

namespace mandrel {

namespace tls {
// The TLS access rewrite chosen for one relocation.
enum Tls_optimization { TLSOPT_NONE = 0, TLSOPT_TO_LD = 1, TLSOPT_TO_LE = 2, TLSOPT_TO_IE = 3 };
}  // namespace tls

// What a reference into a discarded COMDAT or linkonce copy resolves to.
enum Comdat_behavior { CB_UNDETERMINED = 0, CB_PRETEND = 1, CB_IGNORE = 2, CB_WARNING = 3 };

struct Default_comdat_behavior {
  static Comdat_behavior get(const char *name);
};

// The section index of a local symbol that a relocation needs the section
// of, through the extended index table.  A reserved index, or no section
// at all, is reported with `message` (given the symbol and the index) and
// gives -1U.  One past the object's sections gives -1U silently, as does
// an extended index the table could not give: counting the local symbols
// and reading the table report those, once for the symbol rather than
// once for each relocation.
template <typename Relobj_type, typename Sym_type>
unsigned int local_symbol_shndx(Relobj_type *object, unsigned int r_sym, const Sym_type &lsym,
                                const char *message) {
  bool is_ordinary;
  const unsigned int shndx = object->adjust_sym_shndx(r_sym, lsym.get_st_shndx(), &is_ordinary);
  if (!is_ordinary || (shndx == vadeda::SHN_UNDEF && lsym.get_st_shndx() != vadeda::SHN_XINDEX)) {
    object->error(message, r_sym, shndx);
    return -1U;
  }
  return shndx != vadeda::SHN_UNDEF && shndx < object->shnum() ? shndx : -1U;
}

// One relocation entry of a REL or RELA section, read in the object's byte
// order.
template <int sh_type, int size, bool big_endian>
struct Default_classify_reloc {
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef typename vadeda::Elf_types<size>::Elf_WXword Info;
  typedef typename vadeda::Elf_types<size>::Elf_Swxword Addend;
  static const int reloc_size = sh_type == vadeda::SHT_RELA ? vadeda::Elf_sizes<size>::rela_size
                                                            : vadeda::Elf_sizes<size>::rel_size;
  static const unsigned int section_type = sh_type;

  static Address get_r_offset(const unsigned char *p) {
    return vadeda::Swap_unaligned<size, big_endian>::readval(p);
  }
  static Info get_r_info(const unsigned char *p) {
    return vadeda::Swap_unaligned<size, big_endian>::readval(p + size / 8);
  }
  static unsigned int get_r_sym(const unsigned char *p) {
    return static_cast<unsigned int>(vadeda::elf_r_sym<size>(get_r_info(p)));
  }
  static unsigned int get_r_type(const unsigned char *p) {
    return vadeda::elf_r_type<size>(get_r_info(p));
  }
  static Addend get_r_addend(const unsigned char *p) {
    if (sh_type != vadeda::SHT_RELA) return 0;
    return static_cast<Addend>(vadeda::Swap_unaligned<size, big_endian>::readval(p + 2 * (size / 8)));
  }

  static void put_r_offset(unsigned char *p, Address v) {
    vadeda::Swap_unaligned<size, big_endian>::writeval(p, v);
  }
  // r_info from a new symbol index and the input record's type.
  static void put_r_info(unsigned char *p, const unsigned char *input, unsigned int r_sym) {
    vadeda::Swap_unaligned<size, big_endian>::writeval(
        p + size / 8, vadeda::elf_r_info<size>(r_sym, get_r_type(input)));
  }
  static void put_r_addend(unsigned char *p, Addend v) {
    if constexpr (sh_type == vadeda::SHT_RELA)
      vadeda::Swap_unaligned<size, big_endian>::writeval(p + 2 * (size / 8),
                                                         static_cast<Address>(v));
  }
  // The width of the field that holds a REL addend; RELA back ends keep
  // addends in the records and never ask.
  static unsigned int get_size_for_reloc(unsigned int, Relobj *) { mandrel_unreachable(); }
};

// Replacement symbols for some relocations of one section.
class Reloc_symbol_changes {
 public:
  explicit Reloc_symbol_changes(size_t count) : vec_(count, nullptr) {}
  void set(size_t i, Symbol *sym) { vec_[i] = sym; }
  Symbol *operator[](size_t i) const { return vec_[i]; }

 private:
  std::vector<Symbol *> vec_;
};

// The field writers: a value stored in 8, 16, 32 or 64 bits of the view in
// the target's byte order, the checked forms reporting whether it fitted.
// The value is stored, truncated, in either case.
template <int size, bool big_endian>
class Relocate_functions {
 public:
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef typename vadeda::Elf_types<size>::Elf_Swxword Addendtype;
  enum Overflow_check { CHECK_NONE = 0, CHECK_SIGNED = 1, CHECK_UNSIGNED = 2,
                        CHECK_SIGNED_OR_UNSIGNED = 3 };
  enum Reloc_status { RELOC_OK = 0, RELOC_OVERFLOW = 1 };

  // Whether value, of the address width, fits valsize bits.
  template <int valsize>
  static bool has_overflow(Address value, Overflow_check check) {
    if constexpr (valsize >= size) {
      return false;
    } else {
    if (check == CHECK_NONE) return false;
    const int64_t sv = static_cast<int64_t>(static_cast<Addendtype>(value));
    const int64_t smax = static_cast<int64_t>((1ULL << (valsize - 1)) - 1);
    const int64_t smin = -smax - 1;
    const uint64_t umax = (1ULL << valsize) - 1;
    switch (check) {
      case CHECK_SIGNED:
        return sv < smin || sv > smax;
      case CHECK_UNSIGNED:
        return static_cast<uint64_t>(value) > umax;
      case CHECK_SIGNED_OR_UNSIGNED:
        return sv < smin || (sv > smax && static_cast<uint64_t>(value) > umax);
      default:
        return false;
    }
    }
  }

  template <int valsize>
  static Reloc_status store(unsigned char *view, Address value, Overflow_check check) {
    typedef typename vadeda::Valtype_base<valsize>::Valtype Valtype;
    vadeda::Swap_unaligned<valsize, big_endian>::writeval(view, static_cast<Valtype>(value));
    return has_overflow<valsize>(value, check) ? RELOC_OVERFLOW : RELOC_OK;
  }

  // S + A.
  template <int valsize>
  static Reloc_status rel(unsigned char *view, const Sized_relobj_file<size, big_endian> *object,
                          const Symbol_value<size> *psymval, Addendtype addend,
                          Overflow_check check) {
    return store<valsize>(view, psymval->value(object, static_cast<Address>(addend)), check);
  }
  // S + A - P.
  template <int valsize>
  static Reloc_status pcrel(unsigned char *view, const Sized_relobj_file<size, big_endian> *object,
                            const Symbol_value<size> *psymval, Addendtype addend, Address address,
                            Overflow_check check) {
    return store<valsize>(view, psymval->value(object, static_cast<Address>(addend)) - address,
                          check);
  }
  // A - P for a value already known.
  template <int valsize>
  static Reloc_status pcrel_value(unsigned char *view, Address value, Address address,
                                  Overflow_check check) {
    return store<valsize>(view, value - address, check);
  }
};

// Whether a relocation's global symbol is reported as undefined.
// Inline: asked after every relocation against a global symbol, and
// nearly every one is defined; the rules for an undefined symbol or a
// placeholder are out of line.
bool issue_undefined_symbol_error_for_undefined(const Symbol *sym);
inline bool issue_undefined_symbol_error(const Symbol *sym) {
  if (sym == nullptr) return false;
  // Only a plug-in makes placeholders; asking a defined symbol's object
  // would cost a call at every relocation.
  if (!sym->is_undefined() && (!parameters->options().has_plugins() || !sym->is_placeholder()))
    return false;
  return issue_undefined_symbol_error_for_undefined(sym);
}
// A symbol of non-default visibility that is not defined in the output.
void visibility_error(const Symbol *sym);

// What a relocation type asks of the symbol it names, for the checks that
// come before any back end sees the relocation.  A back end declares it
// with a static `reloc_symbol_need(r_type)`; one that does not is never
// checked.
enum class Reloc_symbol_need {
  NONE,
  // An address that position-independent output leaves to a dynamic
  // relocation, which must name something.
  SYMBOL_IN_PIC,
  // A thread-local access: the symbol must have a place in a TLS block.
  TLS_SYMBOL,
  // A local-exec access, a fixed offset from the thread pointer: besides
  // that, in an executable, a variable of the executable's own, since a
  // shared library's block lies where the loader puts it.
  TLS_LOCAL_EXEC,
  // A local-dynamic access's offset in the module's own block: besides
  // that, a variable of the module's own, in any output, since another
  // module's variable lies in a block of its own.
  TLS_MODULE_OFFSET,
};

// A back end's answer, looked up by type in a table of count rows made
// from the lists of its types of each need; a type in no list, or past
// the table's end, asks nothing.  Its thread-local lists name the types
// of thread-local accesses, the local-exec and module-offset ones apart;
// the scan loop refuses them against anything else.  A whole word and a GOT entry become relative
// relocations of their symbol in position-independent output.
template <unsigned int count>
class Reloc_symbol_needs {
 public:
  constexpr Reloc_symbol_needs(std::initializer_list<unsigned int> symbol_in_pic,
                               std::initializer_list<unsigned int> tls_symbol,
                               std::initializer_list<unsigned int> tls_local_exec,
                               std::initializer_list<unsigned int> tls_module_offset) {
    for (const unsigned int r_type : symbol_in_pic)
      need_[r_type] = Reloc_symbol_need::SYMBOL_IN_PIC;
    for (const unsigned int r_type : tls_symbol) need_[r_type] = Reloc_symbol_need::TLS_SYMBOL;
    for (const unsigned int r_type : tls_local_exec)
      need_[r_type] = Reloc_symbol_need::TLS_LOCAL_EXEC;
    for (const unsigned int r_type : tls_module_offset)
      need_[r_type] = Reloc_symbol_need::TLS_MODULE_OFFSET;
  }
  constexpr Reloc_symbol_need operator()(unsigned int r_type) const {
    return r_type < count ? need_[r_type] : Reloc_symbol_need::NONE;
  }

 private:
  Reloc_symbol_need need_[count] = {};
};

// Whether a relocation may take a function's address, which keeps identical
// code folding from merging the function, given whether its type may: in
// a shared library, any against a local symbol or against a global one of
// other than default visibility is taken to.
inline bool local_reloc_may_take_address(bool type_may) {
  return parameters->options().shared() || type_may;
}
inline bool global_reloc_may_take_address(const Symbol *gsym, bool type_may) {
  return (parameters->options().shared() && gsym->visibility() != vadeda::STV_DEFAULT) ||
         type_may;
}

// Whether a relocation type reads what only the scan makes: a GOT entry,
// the GOT's place or the module entry of thread-local accesses.  A back
// end says which with a static `reloc_uses_got(r_type)`; the scan passes
// over the sections that are not loaded, so in them such a type is
// refused.
template <typename Target_type>
inline bool reloc_uses_got_of(unsigned int r_type) {
  if constexpr (requires { Target_type::reloc_uses_got(r_type); })
    return Target_type::reloc_uses_got(r_type);
  else
    return false;
}

// One row of a back end's table of its relocation types, indexed by type:
// the type's reference kind (Symbol::ABSOLUTE_REF and its kin, read by the
// scan) and the bytes it reads or writes at the place (read by the
// applier).  A type past the table's end has no reference kind and
// touches nothing.
struct Reloc_table_row {
  unsigned char flags;
  unsigned char field_size;
};

template <size_t count>
inline int reloc_table_flags(const Reloc_table_row (&table)[count], unsigned int r_type) {
  return r_type < count ? table[r_type].flags : 0;
}

template <size_t count>
inline unsigned int reloc_table_field_size(const Reloc_table_row (&table)[count],
                                           unsigned int r_type) {
  return r_type < count ? table[r_type].field_size : 0;
}

// Why a relocation cannot be scanned or applied, whatever the back end.
enum class Reloc_symbol_fault {
  NONE, NULL_SYMBOL, NOT_TLS,
  // A thread-local symbol defined in a section that is not thread-local.
  TLS_OUTSIDE_TLS_SECTION,
  // A local-exec access to another module's variable.
  LIBRARY_TLS,
  // A local-dynamic access to a shared library's variable.
  LIBRARY_TLS_MODULE_OFFSET,
};

template <typename Target_type>
inline Reloc_symbol_need reloc_symbol_need_of(unsigned int r_type) {
  if constexpr (requires { Target_type::reloc_symbol_need(r_type); })
    return Target_type::reloc_symbol_need(r_type);
  else
    return Reloc_symbol_need::NONE;
}

// What the checks ask of the symbol of one relocation.  Whether a
// thread-local symbol lies outside a thread-local section is asked last,
// of a callable, as only the thread-local accesses need it.
struct Reloc_symbol_facts {
  bool is_tls;               // a TLS symbol, or the symbol of a TLS section
  bool is_undefined_global;  // left to the undefined-symbol report
  bool is_library_symbol;    // defined by a shared library
};

// The fault of one relocation, from what the symbol is: the scan and the
// relocation loop must agree, since the loop skips what the scan refused.
template <typename Outside_tls_section>
inline Reloc_symbol_fault reloc_symbol_fault(Reloc_symbol_need need, unsigned int r_sym,
                                             const Reloc_symbol_facts &facts,
                                             Outside_tls_section outside_tls_section) {
  switch (need) {
    case Reloc_symbol_need::NONE:
      return Reloc_symbol_fault::NONE;
    case Reloc_symbol_need::SYMBOL_IN_PIC:
      return r_sym == 0 && parameters->options().output_is_position_independent()
                 ? Reloc_symbol_fault::NULL_SYMBOL
                 : Reloc_symbol_fault::NONE;
    case Reloc_symbol_need::TLS_SYMBOL:
    case Reloc_symbol_need::TLS_LOCAL_EXEC:
    case Reloc_symbol_need::TLS_MODULE_OFFSET:
      // A shared library's own block is the only one its local-exec
      // accesses reach, placed by the loader: another module's variable,
      // known or not yet, lies in a block of its own.
      if (facts.is_undefined_global)
        return need == Reloc_symbol_need::TLS_LOCAL_EXEC && parameters->options().shared()
                   ? Reloc_symbol_fault::LIBRARY_TLS
                   : Reloc_symbol_fault::NONE;
      if (!facts.is_tls) return Reloc_symbol_fault::NOT_TLS;
      if (outside_tls_section()) return Reloc_symbol_fault::TLS_OUTSIDE_TLS_SECTION;
      if (need == Reloc_symbol_need::TLS_LOCAL_EXEC && facts.is_library_symbol)
        return Reloc_symbol_fault::LIBRARY_TLS;
      if (need == Reloc_symbol_need::TLS_MODULE_OFFSET && facts.is_library_symbol)
        return Reloc_symbol_fault::LIBRARY_TLS_MODULE_OFFSET;
      return Reloc_symbol_fault::NONE;
  }
  return Reloc_symbol_fault::NONE;
}

// Whether a local symbol has a place in a TLS block: a TLS symbol, or the
// symbol of a TLS section.
template <int size, bool big_endian>
inline bool local_is_tls(Sized_relobj_file<size, big_endian> *object, unsigned int st_type,
                         unsigned int shndx, bool is_ordinary) {
  if (st_type == vadeda::STT_TLS) return true;
  return st_type == vadeda::STT_SECTION && is_ordinary && shndx != vadeda::SHN_UNDEF &&
         shndx < object->shnum() && (object->section_flags(shndx) & vadeda::SHF_TLS) != 0;
}

// Whether section shndx of object, where a thread-local symbol is
// defined, is an ordinary section without SHF_TLS: the symbol then has no
// place in any TLS block.
inline bool defined_outside_tls_section(Object *object, unsigned int shndx, bool is_ordinary) {
  return is_ordinary && shndx != vadeda::SHN_UNDEF && shndx < object->shnum() &&
         (object->section_flags(shndx) & vadeda::SHF_TLS) == 0;
}

// The same for a local thread-local symbol, which has no place at all in
// section index 0: every back end refuses it alike.
inline bool local_tls_outside_tls_section(Object *object, unsigned int shndx, bool is_ordinary) {
  return (is_ordinary && shndx == vadeda::SHN_UNDEF) ||
         defined_outside_tls_section(object, shndx, is_ordinary);
}

// The same for a global symbol: one of a relocatable object whose
// sections are read.
inline bool global_outside_tls_section(const Symbol *gsym) {
  if (gsym->source() != Symbol::FROM_OBJECT || gsym->is_undefined() || gsym->is_from_dynobj())
    return false;
  Object *object = gsym->object();
  if (object->pluginobj() != nullptr || object->is_incremental()) return false;
  bool is_ordinary;
  const unsigned int shndx = gsym->shndx(&is_ordinary);
  return defined_outside_tls_section(object, shndx, is_ordinary);
}

// What a relocation against a global symbol may be refused for.
inline Reloc_symbol_facts global_reloc_symbol_facts(const Symbol *gsym) {
  return {gsym->type() == vadeda::STT_TLS, gsym->is_undefined(), gsym->is_from_dynobj()};
}

// The cause first_report keys a refused branch by: its destination, a
// global symbol or the object's local r_sym.  Each branch the stub passes
// meet says it once, however many branches go there.
inline std::string branch_refusal_cause(const Symbol *gsym, unsigned int r_sym) {
  return "branch:" + (gsym != nullptr ? std::string(gsym->name()) : "#" + std::to_string(r_sym));
}

// Whether a symbol's section, shndx of the object (ordinary where
// is_ordinary), is one that is not loaded: it is placed after the code,
// and no branch can reach it.
inline bool is_unloaded_section(Object *object, unsigned int shndx, bool is_ordinary) {
  return is_ordinary && shndx != 0 && shndx < object->shnum() &&
         (object->section_flags(shndx) & vadeda::SHF_ALLOC) == 0;
}

// The refusal of a branch to local r_sym in section shndx, which is not
// loaded: once for each destination, whatever passes meet it.
inline void refuse_branch_to_unloaded_local(Object *object, unsigned int r_sym,
                                            unsigned int shndx) {
  if (object->first_report(branch_refusal_cause(nullptr, r_sym)))
    object->error("cannot handle branch to local %u in %s, a section that is not loaded", r_sym,
                  object->section_name(shndx).c_str());
}

// A back end's table of the names of its relocation types.
struct Reloc_type_name {
  unsigned int type;
  const char *name;
};

template <size_t count>
std::string reloc_name_in_table(const Reloc_type_name (&names)[count], unsigned int r_type) {
  for (const Reloc_type_name &n : names)
    if (n.type == r_type) return n.name;
  return "";
}

// How the messages below name a relocation type: by the back end's name
// for it, where it declares one with a static `reloc_name(r_type)` (empty
// for a type it does not know), else by number.
template <typename Target_type>
inline std::string reloc_type_in_message(unsigned int r_type) {
  if constexpr (requires { Target_type::reloc_name(r_type); }) {
    std::string name = Target_type::reloc_name(r_type);
    if (!name.empty()) return name;
  }
  return std::to_string(r_type);
}

// A local-exec access to another module's variable, `type` naming the
// relocation: in an executable, a shared library's; in a shared library,
// any not its own.
inline void report_library_tls_local_exec(Object *object, const std::string &type,
                                          const Symbol *gsym) {
  if (parameters->options().shared())
    object->error("relocation %s against '%s', a thread-local variable of another module, "
                  "cannot be used in a local-exec access of a shared library, which reaches "
                  "only its own variables; recompile with -fPIC",
                  type.c_str(), gsym->demangled_name().c_str());
  else
    object->error("relocation %s against '%s', a thread-local variable of a shared library, "
                  "cannot be used in an executable; recompile with -fPIC",
                  type.c_str(), gsym->demangled_name().c_str());
}

// Whether an executable's reference to gsym would take a copy of a
// library's variable, which -z nocopyreloc forbids.
inline bool copy_forbidden(const Symbol *gsym) {
  const General_options &options = parameters->options();
  return !options.shared() && !options.relocatable() && !options.copyreloc() &&
         gsym->is_from_dynobj() && !gsym->is_func();
}

// The cause of a refusal as first_report keys it: the kind and the symbol
// (a local one of the object, where null).
inline std::string refusal_cause(const char *kind, const Symbol *gsym) {
  return std::string(kind) + ":" + (gsym != nullptr ? gsym->name() : "");
}

// A reference to a global symbol that only the loader places, made where
// no dynamic relocation can carry it (a PC-relative field of code, or a
// word of a type the loader does not apply): refused, naming the
// relocation and the symbol.
inline void refuse_unloadable_reference_named(Object *object, const std::string &type,
                                              const Symbol *gsym) {
  if (!object->first_report(refusal_cause("unloadable", gsym))) return;
  if (copy_forbidden(gsym))
    object->error("relocation %s against '%s', a variable of a shared library, needs a copy "
                  "in the executable, which -z nocopyreloc forbids; recompile with -fPIC",
                  type.c_str(), gsym->demangled_name().c_str());
  else
    object->error("relocation %s against '%s' cannot be used in %s, where the loader places the "
                  "symbol; recompile with -fPIC",
                  type.c_str(), gsym->demangled_name().c_str(),
                  parameters->options().shared() ? "a shared library" : "an executable");
}

template <typename Target_type>
void refuse_unloadable_reference(Object *object, unsigned int r_type, const Symbol *gsym) {
  refuse_unloadable_reference_named(object, reloc_type_in_message<Target_type>(r_type), gsym);
}

// A distance from a place of position-independent output to an undefined
// weak symbol.  Where the symbol binds locally (any in a PIE, a hidden or
// protected one in a shared library) its address is 0 wherever the output
// is loaded, which no distance fixed at link time gives.  A library's
// other ones are the loader's to resolve, to 0 or to a definition; only a
// field as wide as an address (holds_address) holds the distance from a
// library's place to address 0, and the back end's dynamic relocation
// then carries it.  Whether the rest is refused: a relocation pass skips
// those, which have no value to apply and have had their message.
inline bool weak_undefined_distance_is_refused(const Symbol *gsym, bool holds_address) {
  const General_options &options = parameters->options();
  if (!options.output_is_position_independent() || !gsym->is_weak_undefined()) return false;
  return !(options.shared() && gsym->visibility() == vadeda::STV_DEFAULT && holds_address);
}

// Whether a relocation pass skips a distance that the scan refused, which
// it saw only in a loaded section.
template <int size, bool big_endian>
bool weak_undefined_distance_was_refused(const Relocate_info<size, big_endian> *relinfo,
                                         const Symbol *gsym, bool holds_address) {
  // The symbol's question first: nearly every relocation of a pass stops
  // there, before the section header is read.
  return gsym != nullptr && weak_undefined_distance_is_refused(gsym, holds_address) &&
         (relinfo->data_shdr == nullptr ||
          (vadeda::Shdr<size, big_endian>(relinfo->data_shdr).get_sh_flags() &
           vadeda::SHF_ALLOC) != 0);
}

// The refusal of such a distance, naming the relocation; true when refused.
template <typename Target_type>
bool refuse_weak_undefined_distance(Object *object, unsigned int r_type, const Symbol *gsym,
                                    bool holds_address) {
  if (!weak_undefined_distance_is_refused(gsym, holds_address)) return false;
  if (!object->first_report(refusal_cause("weak distance", gsym))) return true;
  object->error("relocation %s against '%s', an undefined weak symbol, cannot be used in "
                "position-independent output, where its address 0 does not move with the "
                "code; recompile with -fPIC",
                reloc_type_in_message<Target_type>(r_type).c_str(),
                gsym->demangled_name().c_str());
  return true;
}

// The refusal of a relocation named `type` against gsym (a local symbol
// where null) for the cause `kind`, once for each symbol of the object:
// "relocation TYPE against SYMBOL " and `why`.
inline void refuse_reference_once(Object *object, const char *kind, const std::string &type,
                                  const Symbol *gsym, const char *why) {
  if (!object->first_report(refusal_cause(kind, gsym))) return;
  const std::string against =
      gsym != nullptr ? "'" + gsym->demangled_name() + "'" : std::string("a local symbol");
  object->error("relocation %s against %s %s; recompile with -fPIC", type.c_str(),
                against.c_str(), why);
}

// A word narrower than an address that would hold a symbol's address
// (gsym's, or a local symbol's where null) at run time: no loader's
// relocation can store a 64-bit load address in it, so it is refused,
// naming the relocation.
inline void refuse_narrow_word_named(Object *object, const std::string &type,
                                     const Symbol *gsym) {
  refuse_reference_once(object, "narrow word", type, gsym,
                        "is a word narrower than an address, which cannot hold an address of "
                        "64-bit position-independent output");
}

template <typename Target_type>
void refuse_narrow_word_in_pic(Object *object, unsigned int r_type, const Symbol *gsym) {
  refuse_narrow_word_named(object, reloc_type_in_message<Target_type>(r_type), gsym);
}

// A reference (to gsym, or to a local symbol where null) of a type that
// position-independent output cannot hold at all: neither the field nor
// any loader's relocation moves it with the load, so it is refused,
// naming the relocation.
template <typename Target_type>
void refuse_in_position_independent_output(Object *object, unsigned int r_type,
                                           const Symbol *gsym) {
  refuse_reference_once(object, "position-independent",
                        reloc_type_in_message<Target_type>(r_type), gsym,
                        "cannot be used in position-independent output");
}

// The scan's report of a dynamic relocation that the loader cannot apply,
// naming its type as `type` gives it, and its global symbol gsym (null
// for a local one): one for each relocation section, which a Scan of its
// own scans.  Where the cause is one the other refusals name (a copy that
// -z nocopyreloc forbids, a word narrower than an address of 64-bit
// position-independent output, as narrow_word says), it is said in their
// words.
class Non_pic_report {
 public:
  void report(Object *object, const std::string &type, const Symbol *gsym = nullptr,
              bool narrow_word = false) {
    if (issued_) return;
    issued_ = true;
    if (gsym != nullptr && copy_forbidden(gsym))
      refuse_unloadable_reference_named(object, type, gsym);
    else if (narrow_word && parameters->options().output_is_position_independent())
      refuse_narrow_word_named(object, type, gsym);
    else
      object->error("requires unsupported dynamic reloc %s; recompile with -fPIC", type.c_str());
  }

 private:
  bool issued_ = false;
};

// What a field could not hold, where the back end knows it: the distance
// from the place for a PC-relative field, the value for any other.
struct Reloc_overflow_value {
  enum Kind { UNKNOWN, VALUE, DISTANCE } kind = UNKNOWN;
  int64_t value = 0;

  static Reloc_overflow_value of_value(uint64_t v) { return {VALUE, static_cast<int64_t>(v)}; }
  static Reloc_overflow_value of_distance(uint64_t d) {
    return {DISTANCE, static_cast<int64_t>(d)};
  }
};

// What a field writer that returns only a status found its field could not
// hold, noted for the report that follows; per thread, as sections are
// relocated in parallel.
inline thread_local Reloc_overflow_value noted_reloc_overflow;

// Whether `fits`; when not, notes `what` for the report.
inline bool fits_or_note(bool fits, Reloc_overflow_value what) {
  if (!fits) noted_reloc_overflow = what;
  return fits;
}

// The noted value, once: an overflow that a writer did not note is then
// reported without one, never with another relocation's.
inline Reloc_overflow_value take_noted_reloc_overflow() {
  const Reloc_overflow_value what = noted_reloc_overflow;
  noted_reloc_overflow = {};
  return what;
}

// The words that end an overflow report: what did not fit, where known,
// for an output of `size` bits.
template <int size>
std::string reloc_overflow_words(Reloc_overflow_value what) {
  if (what.kind == Reloc_overflow_value::UNKNOWN) return "";
  // A 32-bit link's values are its own words, not their sign extension.
  const int64_t v = size == 32 ? static_cast<int32_t>(what.value) : what.value;
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char text[80];
  std::snprintf(text, sizeof text,
                what.kind == Reloc_overflow_value::DISTANCE
                    ? ": its distance of %s0x%llx bytes does not fit its field"
                    : ": its value %s0x%llx does not fit its field",
                v < 0 ? "-" : "", static_cast<unsigned long long>(magnitude));
  return text;
}

// A relocation whose value its field does not hold: the place, the type
// (by name, or "type" and its number), the symbol, global or the object's
// local r_sym, and what did not fit where it is known.
template <typename Target_type, int size, bool big_endian>
void report_reloc_overflow(const Relocate_info<size, big_endian> *relinfo, size_t relnum,
                           off_t offset, unsigned int r_type, const Symbol *gsym,
                           unsigned int r_sym, Reloc_overflow_value what = {}) {
  std::string type = reloc_type_in_message<Target_type>(r_type);
  if (type[0] >= '0' && type[0] <= '9') type = "type " + type;
  const std::string against = gsym != nullptr ? "'" + gsym->demangled_name() + "'"
                                              : "local symbol " + std::to_string(r_sym);
  mandrel_error_at_location(relinfo, relnum, offset, "relocation overflow in %s against %s%s",
                            type.c_str(), against.c_str(),
                            reloc_overflow_words<size>(what).c_str());
}

// Reports a fault of a relocation at the scan.
template <typename Target_type, int size, bool big_endian>
inline void report_reloc_symbol_fault(Sized_relobj_file<size, big_endian> *object,
                                      Reloc_symbol_fault fault, unsigned int r_type,
                                      unsigned int r_sym, const Symbol *gsym) {
  // One fault of one symbol is said once, whatever relocations share it.
  if (!object->first_report("fault " + std::to_string(static_cast<int>(fault)) + ":" +
                            (gsym != nullptr ? gsym->name() : "#" + std::to_string(r_sym))))
    return;
  const std::string type = reloc_type_in_message<Target_type>(r_type);
  switch (fault) {
    case Reloc_symbol_fault::NULL_SYMBOL:
      object->error("relocation %s against symbol index 0 needs a symbol in "
                    "position-independent output",
                    type.c_str());
      break;
    case Reloc_symbol_fault::TLS_OUTSIDE_TLS_SECTION:
      if (gsym != nullptr)
        object->error("TLS relocation %s against thread-local symbol %s, which is defined in "
                      "a section that is not thread-local",
                      type.c_str(), gsym->demangled_name().c_str());
      else
        object->error("TLS relocation %s against thread-local local symbol %u, which is "
                      "defined in a section that is not thread-local",
                      type.c_str(), r_sym);
      break;
    case Reloc_symbol_fault::LIBRARY_TLS:
      report_library_tls_local_exec(object, type, gsym);
      break;
    case Reloc_symbol_fault::LIBRARY_TLS_MODULE_OFFSET:
      object->error("relocation %s against '%s', a thread-local variable of a shared library, "
                    "cannot be used in a local-dynamic access, which reaches only the "
                    "module's own variables; recompile with -ftls-model=global-dynamic",
                    type.c_str(), gsym->demangled_name().c_str());
      break;
    default:
      if (gsym != nullptr)
        object->error("TLS relocation %s against non-TLS symbol %s", type.c_str(),
                      gsym->demangled_name().c_str());
      else
        object->error("TLS relocation %s against non-TLS local symbol %u", type.c_str(), r_sym);
      break;
  }
}

// The scan loop: every relocation of one section to the back end's
// scanner, local or global.
template <int size, bool big_endian, typename Target_type, typename Scan, typename Classify_reloc>
inline void scan_relocs(Symbol_table *symtab, Layout *layout, Target_type *target,
                        Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
                        const unsigned char *prelocs, size_t reloc_count,
                        Output_section *output_section, bool needs_special_offset_handling,
                        size_t local_count, const unsigned char *plocal_syms) {
  const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  const unsigned int symbol_count = object->symbol_count();
  Scan scan;
  for (size_t i = 0; i < reloc_count; ++i, prelocs += Classify_reloc::reloc_size) {
    const uint64_t r_offset = Classify_reloc::get_r_offset(prelocs);
    if (needs_special_offset_handling &&
        !output_section->is_input_address_mapped(object, data_shndx,
                                                 static_cast<off_t>(r_offset)))
      continue;
    const unsigned int r_sym = Classify_reloc::get_r_sym(prelocs);
    const unsigned int r_type = Classify_reloc::get_r_type(prelocs);
    if (r_sym < local_count) {
      mandrel_assert(plocal_syms != nullptr);
      vadeda::Sym<size, big_endian> lsym(plocal_syms + static_cast<size_t>(r_sym) * sym_size);
      bool is_ordinary;
      const unsigned int shndx = object->adjust_sym_shndx(r_sym, lsym.get_st_shndx(), &is_ordinary);
      // A reference into a section that is not in the output reserves
      // nothing; a section folded into another still counts.
      const bool is_discarded = is_ordinary && shndx != vadeda::SHN_UNDEF &&
                                shndx < object->shnum() && !object->is_section_included(shndx) &&
                                !symtab->is_section_folded(object, shndx);
      if (const Reloc_symbol_need need = reloc_symbol_need_of<Target_type>(r_type);
          need != Reloc_symbol_need::NONE && !is_discarded) {
        const Reloc_symbol_fault fault = reloc_symbol_fault(
            need, r_sym, {local_is_tls(object, lsym.get_st_type(), shndx, is_ordinary), false,
                          false},
            [&] {
              return lsym.get_st_type() == vadeda::STT_TLS &&
                     local_tls_outside_tls_section(object, shndx, is_ordinary);
            });
        if (fault != Reloc_symbol_fault::NONE) {
          report_reloc_symbol_fault<Target_type>(object, fault, r_type, r_sym, nullptr);
          continue;
        }
      }
      scan.local(symtab, layout, target, object, data_shndx, output_section, prelocs, r_type, lsym,
                 is_discarded);
    } else {
      // A symbol index beyond the object's symbols names nothing: the
      // relocation is reported and reserves nothing.
      Symbol *gsym = r_sym < symbol_count ? object->global_symbol(r_sym) : nullptr;
      if (gsym == nullptr) {
        object->error("relocation %zu in section %u refers to symbol %u outside the symbol "
                      "table",
                      i, data_shndx, r_sym);
        continue;
      }
      if (gsym->is_forwarder()) gsym = symtab->resolve_forwards(gsym);
      if (const Reloc_symbol_need need = reloc_symbol_need_of<Target_type>(r_type);
          need != Reloc_symbol_need::NONE) {
        const Reloc_symbol_fault fault =
            reloc_symbol_fault(need, r_sym, global_reloc_symbol_facts(gsym),
                               [gsym] { return global_outside_tls_section(gsym); });
        if (fault != Reloc_symbol_fault::NONE) {
          report_reloc_symbol_fault<Target_type>(object, fault, r_type, r_sym, gsym);
          continue;
        }
      }
      scan.global(symtab, layout, target, object, data_shndx, output_section, prelocs, r_type,
                  gsym);
    }
  }
}

// The relocation loop of a final link, for one relocation section.
template <int size, bool big_endian, typename Target_type, typename Relocate,
          typename Relocate_comdat_behavior, typename Classify_reloc>
inline void relocate_section(const Relocate_info<size, big_endian> *relinfo, Target_type *target,
                             const unsigned char *prelocs, size_t reloc_count,
                             Output_section *output_section, bool needs_special_offset_handling,
                             unsigned char *view,
                             typename vadeda::Elf_types<size>::Elf_Addr view_address,
                             section_size_type view_size,
                             const Reloc_symbol_changes *reloc_symbol_changes) {
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  Sized_relobj_file<size, big_endian> *object = relinfo->object;
  const unsigned int local_count = object->local_symbol_count();
  const unsigned int symbol_count = object->symbol_count();
  Comdat_behavior comdat_behavior = CB_UNDETERMINED;
  Relocate relocate;
  // A section whose pieces move maps only offsets inside it.
  const uint64_t data_size =
      needs_special_offset_handling ? object->section_size(relinfo->data_shndx) : 0;
  const bool is_loaded =
      relinfo->data_shdr == nullptr ||
      (vadeda::Shdr<size, big_endian>(relinfo->data_shdr).get_sh_flags() & vadeda::SHF_ALLOC) != 0;
  for (size_t i = 0; i < reloc_count; ++i, prelocs += Classify_reloc::reloc_size) {
    section_offset_type offset =
        static_cast<section_offset_type>(Classify_reloc::get_r_offset(prelocs));
    if (needs_special_offset_handling) {
      if (offset < 0 || static_cast<uint64_t>(offset) >= data_size) {
        mandrel_error_at_location(relinfo, i, offset, "reloc has bad offset %zu",
                                  static_cast<size_t>(offset));
        continue;
      }
      offset = output_section->output_offset(object, relinfo->data_shndx, offset);
      if (offset == -1) continue;
    }
    const unsigned int r_sym = Classify_reloc::get_r_sym(prelocs);
    const Sized_symbol<size> *sym = nullptr;
    const Symbol_value<size> *psymval;
    Symbol_value<size> symval;
    Symbol_value<size> symval2;
    bool is_defined_in_discarded_section = false;
    unsigned int shndx = 0;
    if (reloc_symbol_changes != nullptr && (*reloc_symbol_changes)[i] != nullptr) {
      const Symbol *gsym = (*reloc_symbol_changes)[i];
      sym = static_cast<const Sized_symbol<size> *>(gsym);
    } else if (r_sym < local_count) {
      psymval = object->local_symbol(r_sym);
      bool is_ordinary;
      shndx = psymval->input_shndx(&is_ordinary);
      is_defined_in_discarded_section = is_ordinary && shndx != vadeda::SHN_UNDEF &&
                                        shndx < object->shnum() &&
                                        !object->is_section_included(shndx) &&
                                        !relinfo->symtab->is_section_folded(object, shndx);
    } else {
      const Symbol *gsym = r_sym < symbol_count ? object->global_symbol(r_sym) : nullptr;
      // An index outside the symbol table, or a slot left empty by a bad
      // name, names nothing: reported at the relocation and skipped.
      if (gsym == nullptr) {
        mandrel_error_at_location(relinfo, i, offset, "relocation refers to symbol %u, which "
                                  "is not in the symbol table", r_sym);
        continue;
      }
      if (gsym->is_forwarder()) gsym = relinfo->symtab->resolve_forwards(gsym);
      sym = static_cast<const Sized_symbol<size> *>(gsym);
    }
    if (sym != nullptr) {
      if (sym->has_symtab_index() && sym->symtab_index() != -1U)
        symval.set_output_symtab_index(sym->symtab_index());
      else
        symval.set_no_output_symtab_entry();
      symval.set_output_value(sym->value());
      if (sym->type() == vadeda::STT_TLS) symval.set_is_tls_symbol();
      if (sym->type() == vadeda::STT_GNU_IFUNC) symval.set_is_ifunc_symbol();
      psymval = &symval;
      is_defined_in_discarded_section =
          sym->is_defined_in_discarded_section() && sym->is_undefined();
      shndx = 0;
    }

    if (!is_loaded && reloc_uses_got_of<Target_type>(Classify_reloc::get_r_type(prelocs))) {
      mandrel_error_at_location(
          relinfo, i, offset, "relocation %s refers to the GOT, which a section that is not "
          "loaded cannot use",
          reloc_type_in_message<Target_type>(Classify_reloc::get_r_type(prelocs)).c_str());
      continue;
    }

    // What the scan refused reserved nothing to apply.
    if (const Reloc_symbol_need need =
            reloc_symbol_need_of<Target_type>(Classify_reloc::get_r_type(prelocs));
        need != Reloc_symbol_need::NONE && !is_defined_in_discarded_section) {
      Reloc_symbol_fault fault;
      if (sym != nullptr) {
        fault = reloc_symbol_fault(need, r_sym, global_reloc_symbol_facts(sym),
                                   [sym] { return global_outside_tls_section(sym); });
      } else {
        bool is_ordinary;
        const unsigned int lshndx = psymval->input_shndx(&is_ordinary);
        const bool is_tls =
            psymval->is_tls_symbol() ||
            (psymval->is_section_symbol() &&
             local_is_tls(object, vadeda::STT_SECTION, lshndx, is_ordinary));
        fault = reloc_symbol_fault(need, r_sym, {is_tls, false, false}, [&] {
          return psymval->is_tls_symbol() &&
                 local_tls_outside_tls_section(object, lshndx, is_ordinary);
        });
      }
      if (fault != Reloc_symbol_fault::NONE) continue;
    }

    if (is_defined_in_discarded_section) {
      if (comdat_behavior == CB_UNDETERMINED)
        comdat_behavior =
            Relocate_comdat_behavior::get(object->section_name(relinfo->data_shndx).c_str());
      Address value = 0;
      if (comdat_behavior == CB_PRETEND) {
        bool found;
        const uint64_t kept = object->map_to_kept_section(shndx, &found);
        if (found) value = static_cast<Address>(kept) + psymval->input_value();
      } else if (comdat_behavior == CB_WARNING) {
        mandrel_warning_at_location(relinfo, i, offset, "relocation refers to discarded section");
      }
      symval2.set_no_output_symtab_entry();
      symval2.set_output_value(value);
      psymval = &symval2;
    }

    // The whole field must lie in the section, not only its first byte;
    // rewrites check the bytes before the field themselves.
    const section_size_type field = Relocate::field_size(Classify_reloc::get_r_type(prelocs));
    unsigned char *v = nullptr;
    if (offset >= 0 && static_cast<section_size_type>(offset) < view_size &&
        field <= view_size - static_cast<section_size_type>(offset))
      v = view + offset;
    if (!relocate.relocate(relinfo, Classify_reloc::section_type, target, output_section, i,
                           prelocs, sym, psymval, v, view_address + offset, view_size))
      continue;
    if (v == nullptr) {
      mandrel_error_at_location(relinfo, i, offset, "reloc has bad offset %zu",
                                static_cast<size_t>(offset));
      continue;
    }
    if (sym != nullptr) {
      if (issue_undefined_symbol_error(sym)) {
        mandrel_undefined_symbol_at_location(sym, relinfo, i, offset);
      } else if (sym->visibility() != vadeda::STV_DEFAULT &&
                 ((sym->is_undefined() && sym->binding() != vadeda::STB_WEAK &&
                   !sym->is_undef_binding_weak() &&
                   !parameters->options().weak_unresolved_symbols()) ||
                  sym->is_from_dynobj())) {
        visibility_error(sym);
      }
      if (sym->has_warning())
        relinfo->symtab->issue_warning(sym, relinfo, i, offset);
    }
  }
}

// One RELA relocation against a global symbol outside a relocation
// section (an update's): an entry made for it and the symbol's output
// value, applied by the back end's Relocate at the place when its whole
// field lies in the view.
template <int size, bool big_endian, typename Target_type, typename Relocate>
void apply_rela_relocation(const Relocate_info<size, big_endian> *relinfo, Target_type *target,
                           typename vadeda::Elf_types<size>::Elf_Addr r_offset,
                           unsigned int r_type,
                           typename vadeda::Elf_types<size>::Elf_Swxword r_addend,
                           const Symbol *gsym, unsigned char *view,
                           typename vadeda::Elf_types<size>::Elf_Addr address,
                           section_size_type view_size) {
  unsigned char reloc_buffer[vadeda::Elf_sizes<size>::rela_size];
  vadeda::Rela_write<size, big_endian> reloc_write(reloc_buffer);
  reloc_write.put_r_offset(r_offset);
  reloc_write.put_r_info(vadeda::elf_r_info<size>(0, r_type));
  reloc_write.put_r_addend(r_addend);
  const Sized_symbol<size> *sym = static_cast<const Sized_symbol<size> *>(gsym);
  Symbol_value<size> symval;
  mandrel_assert(sym->has_symtab_index() && sym->symtab_index() != -1U);
  symval.set_output_symtab_index(sym->symtab_index());
  symval.set_output_value(sym->value());
  if (sym->type() == vadeda::STT_TLS) symval.set_is_tls_symbol();
  if (sym->type() == vadeda::STT_GNU_IFUNC) symval.set_is_ifunc_symbol();
  const section_size_type rest = r_offset < view_size ? view_size - r_offset : 0;
  const bool fits = r_offset < view_size && Relocate::field_size(r_type) <= rest;
  Relocate relocate;
  relocate.relocate(relinfo, vadeda::SHT_RELA, target, nullptr, -1U, reloc_buffer, sym, &symval,
                    fits ? view + r_offset : nullptr, address + r_offset, view_size);
}

// Relocatable and emitted relocations.

// The strategies of -r: a relocation against a section symbol refers to
// the output section's symbol instead, its addend moved by the input
// section's place; every other kept relocation is copied.
template <typename Classify_reloc>
struct Default_scan_relocatable_relocs {
  typedef Relocatable_relocs::Reloc_strategy Reloc_strategy;
  static Reloc_strategy global_strategy(unsigned int, Relobj *, unsigned int) {
    return Relocatable_relocs::RELOC_COPY;
  }
  static Reloc_strategy local_section_strategy(unsigned int r_type, Relobj *object) {
    if (Classify_reloc::section_type == vadeda::SHT_RELA)
      return Relocatable_relocs::RELOC_ADJUST_FOR_SECTION_RELA;
    switch (Classify_reloc::get_size_for_reloc(r_type, object)) {
      case 0: return Relocatable_relocs::RELOC_ADJUST_FOR_SECTION_0;
      case 1: return Relocatable_relocs::RELOC_ADJUST_FOR_SECTION_1;
      case 2: return Relocatable_relocs::RELOC_ADJUST_FOR_SECTION_2;
      case 4: return Relocatable_relocs::RELOC_ADJUST_FOR_SECTION_4;
      case 8: return Relocatable_relocs::RELOC_ADJUST_FOR_SECTION_8;
      default: mandrel_unreachable();
    }
  }
  template <typename Object_type>
  static Reloc_strategy local_non_section_strategy(unsigned int r_type, Object_type *object,
                                                   unsigned int r_sym) {
    if (r_type == 0 && r_sym == 0) return Relocatable_relocs::RELOC_DISCARD;
    object->set_must_have_output_symtab_entry(r_sym);
    return Relocatable_relocs::RELOC_COPY;
  }
};

// The strategies of --emit-relocs: the contents are final, so nothing is
// adjusted in place, and every relocation is written, the null one too.
template <typename Classify_reloc>
struct Default_emit_relocs_strategy {
  typedef Relocatable_relocs::Reloc_strategy Reloc_strategy;
  static Reloc_strategy global_strategy(unsigned int, Relobj *, unsigned int) {
    return Relocatable_relocs::RELOC_COPY;
  }
  static Reloc_strategy local_section_strategy(unsigned int, Relobj *) {
    return Classify_reloc::section_type == vadeda::SHT_RELA
               ? Relocatable_relocs::RELOC_ADJUST_FOR_SECTION_RELA
               : Relocatable_relocs::RELOC_ADJUST_FOR_SECTION_0;
  }
  template <typename Object_type>
  static Reloc_strategy local_non_section_strategy(unsigned int, Object_type *object,
                                                   unsigned int r_sym) {
    object->set_must_have_output_symtab_entry(r_sym);
    return Relocatable_relocs::RELOC_COPY;
  }
};

// Chooses one strategy per input relocation and records it in rr; the
// writer replays them, so the kept count is known before layout ends.
template <int size, bool big_endian, typename Scan, typename Classify_reloc>
void scan_relocatable_relocs(Symbol_table *symtab, Layout *,
                             Sized_relobj_file<size, big_endian> *object,
                             unsigned int data_shndx, const unsigned char *prelocs,
                             size_t reloc_count, Output_section *output_section,
                             bool needs_special_offset_handling, size_t local_symbol_count,
                             const unsigned char *plocal_syms, Relocatable_relocs *rr) {
  const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  const unsigned int symbol_count = object->symbol_count();
  rr->set_reloc_count(rr->reloc_count() + reloc_count);
  for (size_t i = 0; i < reloc_count; ++i, prelocs += Classify_reloc::reloc_size) {
    Relocatable_relocs::Reloc_strategy strategy;
    const unsigned int r_sym = Classify_reloc::get_r_sym(prelocs);
    const unsigned int r_type = Classify_reloc::get_r_type(prelocs);
    if (needs_special_offset_handling &&
        !output_section->is_input_address_mapped(
            object, data_shndx, static_cast<off_t>(Classify_reloc::get_r_offset(prelocs)))) {
      strategy = Relocatable_relocs::RELOC_DISCARD;
    } else if (r_sym >= local_symbol_count) {
      // An index beyond the symbols names nothing to write against.
      if (r_sym >= symbol_count || object->global_symbol(r_sym) == nullptr) {
        object->error("relocation %zu in section %u refers to symbol %u outside the symbol "
                      "table",
                      i, data_shndx, r_sym);
        strategy = Relocatable_relocs::RELOC_DISCARD;
      } else {
        strategy = Scan::global_strategy(r_type, object, r_sym);
        if (strategy != Relocatable_relocs::RELOC_DISCARD) {
          Symbol *gsym = object->global_symbol(r_sym);
          if (gsym->is_forwarder()) gsym = symtab->resolve_forwards(gsym);
          gsym->set_in_kept_reloc();
        }
      }
    } else {
      mandrel_assert(plocal_syms != nullptr);
      vadeda::Sym<size, big_endian> lsym(plocal_syms + static_cast<size_t>(r_sym) * sym_size);
      bool is_ordinary;
      const unsigned int shndx = object->adjust_sym_shndx(r_sym, lsym.get_st_shndx(), &is_ordinary);
      if (is_ordinary && shndx != vadeda::SHN_UNDEF &&
          (shndx >= object->shnum() || !object->is_section_included(shndx))) {
        strategy = Relocatable_relocs::RELOC_DISCARD;
      } else if (lsym.get_st_type() == vadeda::STT_SECTION) {
        strategy = Scan::local_section_strategy(r_type, object);
        if (strategy != Relocatable_relocs::RELOC_DISCARD) {
          Output_section *os = is_ordinary ? object->output_section(shndx) : nullptr;
          // A section symbol must stand for a section in the output.
          if (os == nullptr) {
            object->error("relocation %zu in section %u refers to section symbol %u without "
                          "a section",
                          i, data_shndx, r_sym);
            strategy = Relocatable_relocs::RELOC_DISCARD;
          } else {
            os->set_needs_symtab_index();
          }
        }
      } else {
        strategy = Scan::local_non_section_strategy(r_type, object, r_sym);
      }
    }
    rr->set_next_reloc_strategy(strategy);
  }
}

// The relocatable scans of a back end that takes RELA sections only: a
// REL section is refused as the ordinary scan refuses it (which has
// reported it already under --emit-relocs), and none of its relocations
// is kept.
template <int size, bool big_endian, typename Strategy, typename Classify_reloc>
void scan_rela_only_relocatable_relocs(Symbol_table *symtab, Layout *layout,
                                       Sized_relobj_file<size, big_endian> *object,
                                       unsigned int data_shndx, unsigned int sh_type,
                                       const unsigned char *prelocs, size_t reloc_count,
                                       Output_section *output_section,
                                       bool needs_special_offset_handling,
                                       size_t local_symbol_count,
                                       const unsigned char *plocal_symbols,
                                       Relocatable_relocs *rr) {
  if (sh_type == vadeda::SHT_REL) {
    if (parameters->options().relocatable())
      mandrel_error("%s: unsupported REL reloc section", object->name().c_str());
    rr->set_reloc_count(rr->reloc_count() + reloc_count);
    for (size_t i = 0; i < reloc_count; ++i)
      rr->set_next_reloc_strategy(Relocatable_relocs::RELOC_DISCARD);
    return;
  }
  scan_relocatable_relocs<size, big_endian, Strategy, Classify_reloc>(
      symtab, layout, object, data_shndx, prelocs, reloc_count, output_section,
      needs_special_offset_handling, local_symbol_count, plocal_symbols, rr);
}

// A REL addend kept in the section contents, moved to the output section:
// the field of valsize bits at the relocation is replaced by the symbol's
// value for it.  The field must lie inside the section; one outside it is
// reported and the contents stay as they are.
template <int size, bool big_endian, int valsize>
void adjust_addend_in_place(const Relocate_info<size, big_endian> *relinfo, size_t relnum,
                            typename vadeda::Elf_types<size>::Elf_Addr r_offset,
                            unsigned char *view, section_size_type view_size,
                            const Symbol_value<size> *psymval) {
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef typename vadeda::Valtype_base<valsize>::Valtype Valtype;
  const section_size_type width = valsize / 8;
  if (r_offset >= view_size || width > view_size - static_cast<section_size_type>(r_offset)) {
    mandrel_error_at_location(relinfo, relnum, static_cast<off_t>(r_offset),
                              "reloc has bad offset %zu", static_cast<size_t>(r_offset));
    return;
  }
  unsigned char *field = view + r_offset;
  const Address x =
      static_cast<Address>(vadeda::Swap_unaligned<valsize, big_endian>::readval(field));
  vadeda::Swap_unaligned<valsize, big_endian>::writeval(
      field, static_cast<Valtype>(psymval->value(relinfo->object, x)));
}

// A back end's writer of a relocation it gave RELOC_SPECIAL: the output
// record at pwrite for the input record preloc (number relnum), and the
// field in view adjusted as the back end knows how.
template <int size, bool big_endian>
using Special_relocatable_writer = void (*)(
    const Relocate_info<size, big_endian> *relinfo, const unsigned char *preloc, size_t relnum,
    Output_section *output_section,
    typename vadeda::Elf_types<size>::Elf_Off offset_in_output_section, unsigned char *view,
    section_size_type view_size, unsigned char *pwrite);

// Writes the kept relocations of one section in their planned order:
// offsets into the output section (addresses under --emit-relocs), output
// symbol indexes, and addends moved by each input section's place.
template <int size, bool big_endian, typename Classify_reloc>
void relocate_relocs(const Relocate_info<size, big_endian> *relinfo, const unsigned char *prelocs,
                     size_t reloc_count, Output_section *output_section,
                     typename vadeda::Elf_types<size>::Elf_Off offset_in_output_section,
                     unsigned char *view, typename vadeda::Elf_types<size>::Elf_Addr view_address,
                     section_size_type view_size, unsigned char *reloc_view,
                     section_size_type reloc_view_size,
                     Special_relocatable_writer<size, big_endian> special = nullptr) {
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;
  typedef typename Classify_reloc::Addend Addend;
  typedef Relocatable_relocs RR;
  Sized_relobj_file<size, big_endian> *object = relinfo->object;
  const Relocatable_relocs *rr = relinfo->rr;
  mandrel_assert(rr != nullptr);
  const unsigned int local_count = object->local_symbol_count();
  const bool relocatable = parameters->options().relocatable();
  const Address invalid = static_cast<Address>(invalid_address);
  const bool is_mapped = offset_in_output_section != invalid;
  unsigned char *pwrite = reloc_view;
  for (size_t i = 0; i < reloc_count; ++i, prelocs += Classify_reloc::reloc_size) {
    const RR::Reloc_strategy strategy = rr->strategy(i);
    if (strategy == RR::RELOC_DISCARD) continue;
    mandrel_assert(static_cast<section_size_type>(pwrite - reloc_view) + Classify_reloc::reloc_size <=
                   reloc_view_size);
    if (strategy == RR::RELOC_SPECIAL) {
      // Only a back end that writes such records of its own makes them.
      mandrel_assert(special != nullptr);
      special(relinfo, prelocs, i, output_section, offset_in_output_section, view, view_size,
              pwrite);
      pwrite += Classify_reloc::reloc_size;
      continue;
    }
    const unsigned int r_sym = Classify_reloc::get_r_sym(prelocs);
    const Address r_offset = Classify_reloc::get_r_offset(prelocs);
    unsigned int new_symndx;
    const Symbol_value<size> *psymval = nullptr;
    Output_section *sym_os = nullptr;
    if (r_sym >= local_count) {
      const Symbol *gsym = object->global_symbol(r_sym);
      mandrel_assert(gsym != nullptr);
      if (gsym->is_forwarder()) gsym = relinfo->symtab->resolve_forwards(gsym);
      mandrel_assert(gsym->has_symtab_index() && gsym->symtab_index() != 0);
      new_symndx = gsym->symtab_index();
      mandrel_assert(strategy == RR::RELOC_COPY);
    } else if (strategy == RR::RELOC_COPY) {
      if (r_sym == 0) {
        new_symndx = 0;
      } else {
        new_symndx = object->symtab_index(r_sym);
        mandrel_assert(new_symndx != 0 && new_symndx != -1U && new_symndx != -2U);
      }
    } else {
      mandrel_assert(strategy <= RR::RELOC_ADJUST_FOR_SECTION_4_UNALIGNED);
      psymval = object->local_symbol(r_sym);
      bool is_ordinary;
      const unsigned int shndx = psymval->input_shndx(&is_ordinary);
      mandrel_assert(is_ordinary);
      sym_os = object->output_section(shndx);
      mandrel_assert(sym_os != nullptr && sym_os->needs_symtab_index());
      new_symndx = sym_os->symtab_index();
      mandrel_assert(new_symndx != 0);
    }

    Address new_offset;
    if (is_mapped) {
      new_offset = r_offset + offset_in_output_section;
    } else {
      // An offset past the section maps nowhere; the relocation pass has
      // reported it, and a null record keeps the count.
      if (r_offset >= object->section_size(relinfo->data_shndx)) {
        std::memset(pwrite, 0, Classify_reloc::reloc_size);
        pwrite += Classify_reloc::reloc_size;
        continue;
      }
      const off_t off = output_section->output_offset(object, relinfo->data_shndx,
                                                      static_cast<off_t>(r_offset));
      mandrel_assert(off != -1);
      new_offset = static_cast<Address>(off);
    }
    if (!relocatable) new_offset += view_address - (is_mapped ? offset_in_output_section : 0);

    Classify_reloc::put_r_offset(pwrite, new_offset);
    Classify_reloc::put_r_info(pwrite, prelocs, new_symndx);

    switch (strategy) {
      case RR::RELOC_COPY:
        Classify_reloc::put_r_addend(pwrite, Classify_reloc::get_r_addend(prelocs));
        break;
      case RR::RELOC_ADJUST_FOR_SECTION_RELA: {
        const Address value =
            psymval->value(object, static_cast<Address>(Classify_reloc::get_r_addend(prelocs)));
        const Address base = sym_os->is_address_valid() ? sym_os->address() : 0;
        Classify_reloc::put_r_addend(pwrite, static_cast<Addend>(value - base));
        break;
      }
      case RR::RELOC_ADJUST_FOR_SECTION_0:
        break;
      case RR::RELOC_ADJUST_FOR_SECTION_1:
        adjust_addend_in_place<size, big_endian, 8>(relinfo, i, r_offset, view, view_size, psymval);
        break;
      case RR::RELOC_ADJUST_FOR_SECTION_2:
        adjust_addend_in_place<size, big_endian, 16>(relinfo, i, r_offset, view, view_size,
                                                     psymval);
        break;
      case RR::RELOC_ADJUST_FOR_SECTION_4:
      case RR::RELOC_ADJUST_FOR_SECTION_4_UNALIGNED:
        adjust_addend_in_place<size, big_endian, 32>(relinfo, i, r_offset, view, view_size,
                                                     psymval);
        break;
      case RR::RELOC_ADJUST_FOR_SECTION_8:
        adjust_addend_in_place<size, big_endian, 64>(relinfo, i, r_offset, view, view_size,
                                                     psymval);
        break;
      default:
        mandrel_unreachable();
    }
    pwrite += Classify_reloc::reloc_size;
  }
  // The section was sized from the kept count.
  mandrel_assert(static_cast<section_size_type>(pwrite - reloc_view) == reloc_view_size);
}

// The three relocatable passes of a back end that takes RELA sections
// only, as a layer over the back end's base: the scans keep or discard
// each relocation by the default strategies, and a REL section, refused by
// the scan, keeps nothing.
template <int size, bool big_endian, typename Base>
class Rela_only_relocatable_passes : public Base {
 public:
  using Base::Base;
  typedef typename Sized_target<size, big_endian>::Offset Offset;
  typedef Default_classify_reloc<vadeda::SHT_RELA, size, big_endian> Rela_classify;

  void scan_relocatable_relocs(Symbol_table *symtab, Layout *layout,
                               Sized_relobj_file<size, big_endian> *object,
                               unsigned int data_shndx, unsigned int sh_type,
                               const unsigned char *prelocs, size_t reloc_count,
                               Output_section *output_section, bool needs_special_offset_handling,
                               size_t local_symbol_count, const unsigned char *plocal_symbols,
                               Relocatable_relocs *rr) override {
    scan_rela_only_relocatable_relocs<size, big_endian,
                                      Default_scan_relocatable_relocs<Rela_classify>,
                                      Rela_classify>(
        symtab, layout, object, data_shndx, sh_type, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols, rr);
  }
  void emit_relocs_scan(Symbol_table *symtab, Layout *layout,
                        Sized_relobj_file<size, big_endian> *object, unsigned int data_shndx,
                        unsigned int sh_type, const unsigned char *prelocs, size_t reloc_count,
                        Output_section *output_section, bool needs_special_offset_handling,
                        size_t local_symbol_count, const unsigned char *plocal_symbols,
                        Relocatable_relocs *rr) override {
    scan_rela_only_relocatable_relocs<size, big_endian, Default_emit_relocs_strategy<Rela_classify>,
                                      Rela_classify>(
        symtab, layout, object, data_shndx, sh_type, prelocs, reloc_count, output_section,
        needs_special_offset_handling, local_symbol_count, plocal_symbols, rr);
  }
  void relocate_relocs(const Relocate_info<size, big_endian> *relinfo, unsigned int sh_type,
                       const unsigned char *prelocs, size_t reloc_count,
                       Output_section *output_section, Offset offset_in_output_section,
                       unsigned char *view, typename vadeda::Elf_types<size>::Elf_Addr view_address,
                       section_size_type view_size, unsigned char *reloc_view,
                       section_size_type reloc_view_size) override {
    if (sh_type == vadeda::SHT_REL) return;
    mandrel::relocate_relocs<size, big_endian, Rela_classify>(
        relinfo, prelocs, reloc_count, output_section, offset_in_output_section, view,
        view_address, view_size, reloc_view, reloc_view_size);
  }
};

}  // namespace mandrel

#endif
