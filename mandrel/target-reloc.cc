// The parts of the shared relocation loops that are not templates: the
// COMDAT policy, the undefined-symbol rule, the visibility report and the
// symbol warnings issued at relocations.
#include "mandrel/target-reloc.h"

#include <cstring>

#include "mandrel/options.h"
#include "mandrel/target.h"

namespace mandrel {

static bool starts_with(const char *name, const char *prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

Comdat_behavior Default_comdat_behavior::get(const char *name) {
  // Debugging information keeps pointing at the kept copy; unwind tables
  // and exception tables of a dropped copy are dead anyway.
  static const char *const pretend[] = {".debug", ".zdebug", ".gnu.linkonce.wi.", ".line",
                                        ".stab", ".pdr"};
  for (const char *p : pretend)
    if (starts_with(name, p)) return CB_PRETEND;
  if (std::strcmp(name, ".eh_frame") == 0 || std::strcmp(name, ".gcc_except_table") == 0)
    return CB_IGNORE;
  return CB_WARNING;
}

bool issue_undefined_symbol_error_for_undefined(const Symbol *sym) {
  if (sym->is_weak_undefined()) return false;
  if (sym->is_defined_in_discarded_section() && !sym->is_placeholder()) return false;
  if (parameters->target().is_defined_by_abi(sym)) return false;
  const General_options &options = parameters->options();
  if (options.unresolved_symbols() != nullptr) {
    const char *v = options.unresolved_symbols();
    if (std::strcmp(v, "ignore-all") == 0) return false;
    if (std::strcmp(v, "report-all") == 0) return true;
    if (std::strcmp(v, "ignore-in-object-files") == 0 && !sym->in_dyn()) return false;
    if (std::strcmp(v, "ignore-in-shared-libs") == 0 && !sym->in_reg()) return false;
  }
  if (sym->visibility() == vadeda::STV_HIDDEN) return true;
  if (!options.shared()) return true;
  return options.defs();
}

void visibility_error(const Symbol *sym) {
  const char *v;
  switch (sym->visibility()) {
    case vadeda::STV_INTERNAL:
      v = "internal";
      break;
    case vadeda::STV_HIDDEN:
      v = "hidden";
      break;
    case vadeda::STV_PROTECTED:
      v = "protected";
      break;
    default:
      mandrel_unreachable();
  }
  // The text names no relocation: each further reference would repeat it.
  static const char message[] = "%s symbol '%s' is not defined locally";
  if (parameters->errors()->first_report(sym, message)) mandrel_error(message, v, sym->name());
}

template <int size, bool big_endian>
void Symbol_table::issue_warning(const Symbol *sym, const Relocate_info<size, big_endian> *relinfo,
                                 size_t relnum, off_t reloffset) const {
  mandrel_assert(sym->has_warning());
  auto p = warnings_.find(sym->name());
  mandrel_assert(p != warnings_.end());
  // The defining object does not warn about its own references.
  if (p->second.first == relinfo->object) return;
  mandrel_warning_at_location(relinfo, relnum, reloffset, "%s", p->second.second.c_str());
}

#define MANDREL_ISSUE_WARNING(size, big_endian)                                                \
  template void Symbol_table::issue_warning<size, big_endian>(                                \
      const Symbol *, const Relocate_info<size, big_endian> *, size_t, off_t) const;
MANDREL_ISSUE_WARNING(32, false)
MANDREL_ISSUE_WARNING(32, true)
MANDREL_ISSUE_WARNING(64, false)
MANDREL_ISSUE_WARNING(64, true)
#undef MANDREL_ISSUE_WARNING

}  // namespace mandrel
