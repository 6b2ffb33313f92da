// Symbol resolution: which of two definitions of a name wins, and how the
// loser's facts merge into the one record.
#include <cstdio>
#include <cstring>
#include <string>

#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/plugin.h"
#include "mandrel/symtab.h"

namespace mandrel {

template <int size, bool big_endian>
void Symbol::override_base(const vadeda::Sym<size, big_endian> &sym, unsigned int st_shndx,
                           bool is_ordinary, Object *object, const char *version) {
  mandrel_assert(source_ == FROM_OBJECT);
  u_.from_object.object = object;
  override_version(version);
  u_.from_object.shndx = st_shndx;
  is_ordinary_shndx_ = is_ordinary;
  // A placeholder's type is not trusted.
  if (object->pluginobj() == nullptr) type_ = sym.get_st_type();
  binding_ = sym.get_st_bind();
  override_visibility(sym.get_st_visibility());
  nonvis_ = sym.get_st_nonvis();
  if (object->is_dynamic())
    in_dyn_ = true;
  else
    in_reg_ = true;
}

void Symbol::override_version(const char *version) {
  if (version == nullptr) {
    version_ = nullptr;
    return;
  }
  mandrel_assert(version_ == nullptr || version_ == version);
  version_ = version;
}

template <int size>
template <bool big_endian>
void Sized_symbol<size>::override(const vadeda::Sym<size, big_endian> &sym, unsigned int st_shndx,
                                  bool is_ordinary, Object *object, const char *version) {
  override_base(sym, st_shndx, is_ordinary, object, version);
  value_ = sym.get_st_value();
  symsize_ = sym.get_st_size();
}

template <int size, bool big_endian>
void Symbol_table::override(Sized_symbol<size> *tosym, const vadeda::Sym<size, big_endian> &fromsym,
                            unsigned int st_shndx, bool is_ordinary, Object *object,
                            const char *version) {
  tosym->override(fromsym, st_shndx, is_ordinary, object, version);
  // Weak alias rings come from shared objects, which this linker does not
  // read yet; no record has one.
  mandrel_assert(!tosym->has_alias());
}

unsigned int Symbol_table::symbol_to_bits(vadeda::STB binding, bool is_dynamic,
                                          unsigned int shndx, bool is_ordinary) {
  unsigned int bits;
  switch (binding) {
    case vadeda::STB_GLOBAL:
    case vadeda::STB_GNU_UNIQUE: bits = 0; break;
    case vadeda::STB_WEAK: bits = 1; break;
    case vadeda::STB_LOCAL:
      mandrel_error("invalid STB_LOCAL symbol in external symbols");
      bits = 0;
      break;
    default:
      mandrel_error("unsupported symbol binding %d", static_cast<int>(binding));
      bits = 0;
      break;
  }
  if (is_dynamic) bits |= 2;
  if (shndx == vadeda::SHN_UNDEF)
    bits |= 4;
  else if (shndx == vadeda::SHN_COMMON && !is_ordinary)
    bits |= 8;
  else if (!is_ordinary && Symbol::is_common_shndx(shndx))
    bits |= 8;
  return bits;
}

namespace {

// The decision table: rows are the existing symbol, columns the new one,
// both indexed by their bits (weak 1, from a shared object 2, undefined 4,
// common 8).
// The low two bits are the decision, the others its side effects.
constexpr unsigned char K = 0, O = 1, M = 2, V = 3;
constexpr unsigned char C = 1 << 2, D = 1 << 3, W1 = 1 << 4, W2 = 1 << 5, W3 = 1 << 6;

constexpr unsigned char k = K, o = O, m = M, v = V;
constexpr unsigned char Kc = K | C, Kd = K | D, Oc = O | C, Od = O | D, Ow1 = O | W1, Ow2 = O | W2,
                        Kw3 = K | W3;

const unsigned char decision_table[12][12] = {
    // global reg def, weak reg def, global dyn def, weak dyn def, global reg undef,
    // weak reg undef, global dyn undef, weak dyn undef, global reg common,
    // weak reg common, global dyn common, weak dyn common
    {m, k, k, k, k, k, k, k, Kw3, k, k, k},        // global reg def
    {o, k, k, k, k, k, k, k, o, k, k, k},          // weak reg def
    {o, o, v, k, Kd, Kd, k, k, o, k, k, k},        // global dyn def
    {o, o, v, k, Kd, Kd, k, k, o, k, k, k},        // weak dyn def
    // A strong reference met by a library's definition records its binding
    // as a weak one does, so that a later weak reference cannot make the
    // output's entry weak.
    {o, o, Od, Od, k, k, k, k, o, o, o, o},        // global reg undef
    {o, o, Od, Od, o, k, k, k, o, o, o, o},        // weak reg undef
    {o, o, o, o, o, k, k, k, o, o, o, o},          // global dyn undef
    {o, o, o, o, o, o, k, k, o, o, o, o},          // weak dyn undef
    {Ow1, k, k, k, k, k, k, k, Kc, k, Kc, Kc},     // global reg common
    {Ow1, k, k, k, k, k, k, k, o, k, Kc, Kc},      // weak reg common
    {Ow1, Ow2, k, k, k, k, k, k, Oc, k, Kc, Kc},   // global dyn common
    {Ow1, Ow2, k, k, k, k, k, k, Oc, k, Kc, Kc},   // weak dyn common
};

unsigned int bits_of_existing(const Symbol *to) {
  if (to->source() == Symbol::FROM_OBJECT) {
    bool is_ordinary;
    const unsigned int shndx = to->shndx(&is_ordinary);
    return Symbol_table::symbol_to_bits(to->binding(), to->object()->is_dynamic(), shndx,
                                        is_ordinary);
  }
  if (to->source() == Symbol::IS_UNDEFINED)
    return Symbol_table::symbol_to_bits(to->binding(), false, vadeda::SHN_UNDEF, true);
  return Symbol_table::symbol_to_bits(to->binding(), false, vadeda::SHN_ABS, false);
}

bool object_is_just_symbols(Object *object) {
  return object != nullptr && object->just_symbols();
}

}  // namespace

bool Symbol_table::should_override(const Symbol *to, unsigned int frombits, vadeda::STT fromtype,
                                   Defined defined, Object *object, bool *adjust_common_sizes,
                                   bool *adjust_dyndef, bool is_default_version) {
  *adjust_common_sizes = false;
  *adjust_dyndef = false;
  const unsigned int tobits = bits_of_existing(to);
  if ((to->type() == vadeda::STT_TLS) != (fromtype == vadeda::STT_TLS) && !to->is_placeholder())
    report_resolve_problem(true, "symbol '%s' used as both __thread and non-__thread", to,
                           defined, object);
  if (tobits >= 12 || frombits >= 12 || (tobits & 12) == 12 || (frombits & 12) == 12)
    mandrel_unreachable();
  const unsigned char entry = decision_table[tobits][frombits];
  const bool warn_common = parameters->options().warn_common();
  if (entry & C) *adjust_common_sizes = true;
  if (entry & D) *adjust_dyndef = true;
  if (warn_common) {
    if (entry & W1)
      report_resolve_problem(false, "definition of '%s' overriding common", to, defined, object);
    if (entry & W2)
      report_resolve_problem(false, "definition of '%s' overriding dynamic common definition", to,
                             defined, object);
    if (entry & W3)
      report_resolve_problem(false, "common '%s' overridden by previous definition", to, defined,
                             object);
  }
  switch (entry & 3) {
    case K: return false;
    case O: return true;
    case M: {
      const bool to_just_symbols =
          to->source() == Symbol::FROM_OBJECT && object_is_just_symbols(to->object());
      if (!to_just_symbols && !object_is_just_symbols(object) && !parameters->options().muldefs()) {
        // An input the update keeps may be one a full link no longer takes
        // (an archive member whose symbol a changed object now defines).
        const Object *kept = to->source() == Symbol::FROM_OBJECT && to->object()->is_incremental()
                                 ? to->object()
                                 : object != nullptr && object->is_incremental() ? object : nullptr;
        if (kept != nullptr)
          mandrel_fallback("symbol '%s' of %s, kept from the previous link, is defined again; "
                           "relink with --incremental-full",
                           to->demangled_name().c_str(), kept->name().c_str());
        report_resolve_problem(true, "multiple definition of '%s'", to, defined, object);
      }
      return false;
    }
    case V:
      return to->source() == Symbol::FROM_OBJECT && to->object() == object &&
             to->version() == nullptr && is_default_version;
  }
  mandrel_unreachable();
}

void Symbol_table::report_resolve_problem(bool is_error, const char *msg, const Symbol *to,
                                          Defined defined, Object *object) {
  const std::string demangled = to->demangled_name();
  std::string text(std::strlen(msg) + demangled.size() + 10, '\0');
  std::snprintf(&text[0], text.size(), msg, demangled.c_str());
  text.resize(std::strlen(text.c_str()));
  const char *origin;
  switch (defined) {
    case OBJECT: origin = object->name().c_str(); break;
    case COPY: origin = "COPY reloc"; break;
    case DEFSYM:
    case UNDEFINED: origin = "command line"; break;
    case SCRIPT: origin = "linker script"; break;
    case PREDEFINED:
    case INCREMENTAL_BASE: origin = "linker defined"; break;
    default: mandrel_unreachable();
  }
  if (is_error)
    mandrel_error("%s: %s", origin, text.c_str());
  else
    mandrel_warning("%s: %s", origin, text.c_str());
  const char *previous =
      to->source() == Symbol::FROM_OBJECT ? to->object()->name().c_str() : "command line";
  mandrel_info("%s: %s: previous definition here", program_name, previous);
}

template <int size, bool big_endian>
void Symbol_table::resolve(Sized_symbol<size> *to, const vadeda::Sym<size, big_endian> &sym,
                           unsigned int st_shndx, bool is_ordinary, unsigned int orig_st_shndx,
                           Object *object, const char *version, bool is_default_version) {
  // 1. The same definition again.
  if (to->source() == Symbol::FROM_OBJECT && to->object() == object && is_ordinary) {
    bool to_is_ordinary;
    const unsigned int to_shndx = to->shndx(&to_is_ordinary);
    if (to_is_ordinary && to_shndx != vadeda::SHN_UNDEF && to_shndx == st_shndx &&
        to->value() == sym.get_st_value())
      return;
  }
  // 2. No target of this linker resolves for itself.
  // 3. Origin marks.
  if (object->is_dynamic()) {
    if (st_shndx == vadeda::SHN_UNDEF &&
        (to->visibility() == vadeda::STV_HIDDEN || to->visibility() == vadeda::STV_INTERNAL))
      return;
    to->set_in_dyn();
  } else {
    if (sym.get_st_type() == vadeda::STT_COMMON &&
        (is_ordinary || !Symbol::is_common_shndx(st_shndx))) {
      const char *where =
          to->source() == Symbol::FROM_OBJECT ? to->object()->name().c_str() : object->name().c_str();
      mandrel_warning("STT_COMMON symbol '%s' in %s is not in a common section",
                      to->demangled_name().c_str(), where);
      return;
    }
    to->set_in_reg();
  }
  // 4.
  if (object->pluginobj() == nullptr && !object->is_dynamic()) to->set_in_real_elf();
  // 5. A plug-in's placeholder gives way to whatever its replacement files
  //    bring; commons keep the larger size and alignment.
  if (to->is_placeholder()) {
    const Plugin_manager *plugins = parameters->options().plugins();
    if (plugins != nullptr && plugins->in_replacement_phase()) {
      if (to->is_common() && !is_ordinary && Symbol::is_common_shndx(st_shndx)) {
        const typename Sized_symbol<size>::Size_type oldsize = to->symsize();
        const typename Sized_symbol<size>::Value_type oldvalue = to->value();
        this->override(to, sym, st_shndx, false, object, version);
        if (oldsize > to->symsize()) to->set_symsize(oldsize);
        if (oldvalue > to->value()) to->set_value(oldvalue);
      } else {
        this->override(to, sym, st_shndx, is_ordinary, object, version);
      }
      return;
    }
  }
  // 6. One-definition-rule candidates: weak definitions of one mangled name
  //    that differ in type or size.
  if (parameters->options().detect_odr_violations() &&
      (sym.get_st_bind() == vadeda::STB_WEAK || to->binding() == vadeda::STB_WEAK) &&
      orig_st_shndx != vadeda::SHN_UNDEF && to->source() == Symbol::FROM_OBJECT) {
    bool to_is_ordinary;
    const unsigned int to_shndx = to->shndx(&to_is_ordinary);
    if (to_is_ordinary && to_shndx != vadeda::SHN_UNDEF && sym.get_st_size() != 0 &&
        to->symsize() != 0 &&
        (sym.get_st_type() != to->type() || sym.get_st_size() != to->symsize()) &&
        std::strncmp(to->name(), "_Z", 2) == 0) {
      // The earlier definition first, so that the report follows the inputs.
      add_odr_candidate(to->name(), {to->object(), to_shndx, static_cast<off_t>(to->value())});
      add_odr_candidate(to->name(), {object, orig_st_shndx, static_cast<off_t>(sym.get_st_value())});
    }
  }
  // 7.
  const vadeda::STT fromtype = object->pluginobj() != nullptr ? to->type() : sym.get_st_type();
  const unsigned int frombits =
      symbol_to_bits(sym.get_st_bind(), object->is_dynamic(), st_shndx, is_ordinary);
  const typename Sized_symbol<size>::Size_type tosize = to->symsize();
  bool adjust_common_sizes;
  bool adjust_dyndef;
  if (should_override(to, frombits, fromtype, OBJECT, object, &adjust_common_sizes,
                      &adjust_dyndef, is_default_version)) {
    // 8.
    const vadeda::STB tobinding = to->binding();
    const typename Sized_symbol<size>::Value_type tovalue = to->value();
    this->override(to, sym, st_shndx, is_ordinary, object, version);
    if (adjust_common_sizes) {
      if (tosize > to->symsize()) to->set_symsize(tosize);
      if (tovalue > to->value()) to->set_value(tovalue);
    }
    if (adjust_dyndef) to->set_undef_binding(tobinding);
  } else {
    // 9.
    if (adjust_common_sizes) {
      if (sym.get_st_size() > tosize) to->set_symsize(sym.get_st_size());
      if (sym.get_st_value() > to->value()) to->set_value(sym.get_st_value());
    }
    if (adjust_dyndef) to->set_undef_binding(sym.get_st_bind());
    to->override_visibility(sym.get_st_visibility());
  }
  // 10.
  if (adjust_common_sizes && parameters->options().warn_common()) {
    if (tosize > sym.get_st_size())
      report_resolve_problem(false, "common of '%s' overriding smaller common", to, OBJECT,
                             object);
    else if (tosize < sym.get_st_size())
      report_resolve_problem(false, "common of '%s' overidden by larger common", to, OBJECT,
                             object);
    else
      report_resolve_problem(false, "multiple common of '%s'", to, OBJECT, object);
  }
}

#define MANDREL_INSTANTIATE(size, big_endian)                                                \
  template void Symbol_table::resolve<size, big_endian>(                                       \
      Sized_symbol<size> *, const vadeda::Sym<size, big_endian> &, unsigned int, bool,         \
      unsigned int, Object *, const char *, bool);
MANDREL_INSTANTIATE(32, false)
MANDREL_INSTANTIATE(32, true)
MANDREL_INSTANTIATE(64, false)
MANDREL_INSTANTIATE(64, true)
#undef MANDREL_INSTANTIATE

}  // namespace mandrel
