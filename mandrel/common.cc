// Common symbols: every common that survived resolution gets space in a
// zero-filled section made by the linker.
#include <algorithm>
#include <cstring>

#include "mandrel/errors.h"
#include "mandrel/layout.h"
#include "mandrel/mapfile.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"

namespace mandrel {

void Symbol::allocate_base_common(Output_data *od) {
  mandrel_assert(is_common());
  u_.in_output_data.output_data = od;
  u_.in_output_data.offset_is_from_end = false;
  source_ = IN_OUTPUT_DATA;
  in_reg_ = true;
  in_real_elf_ = true;
}

namespace {

template <int size>
struct Sort_commons {
  Symbol_table::Sort_commons_order order;

  bool operator()(const Symbol *a, const Symbol *b) const {
    if (a == nullptr) return false;
    if (b == nullptr) return true;
    const Sized_symbol<size> *pa = static_cast<const Sized_symbol<size> *>(a);
    const Sized_symbol<size> *pb = static_cast<const Sized_symbol<size> *>(b);
    const uint64_t aa = pa->value(), ab = pb->value();
    if (order == Symbol_table::SORT_COMMONS_BY_ALIGNMENT_DESCENDING && aa != ab) return aa > ab;
    if (order == Symbol_table::SORT_COMMONS_BY_ALIGNMENT_ASCENDING && aa != ab) return aa < ab;
    if (pa->symsize() != pb->symsize()) return pa->symsize() > pb->symsize();
    if (order == Symbol_table::SORT_COMMONS_BY_SIZE_DESCENDING && aa != ab) return aa > ab;
    return std::strcmp(a->name(), b->name()) < 0;
  }
};

// The largest alignment a common may ask for: beyond it the offsets of a
// section could not be summed.
const uint64_t max_common_alignment = static_cast<uint64_t>(1) << 32;

bool usable_alignment(uint64_t align) {
  return (align & (align - 1)) == 0 && align <= max_common_alignment;
}

}  // namespace

void Symbol_table::allocate_commons(Layout *layout, Mapfile *mapfile) {
  Sort_commons_order order = SORT_COMMONS_BY_SIZE_DESCENDING;
  const General_options &options = parameters->options();
  if (options.user_set_sort_common()) {
    const char *arg = options.sort_common();
    if (arg == nullptr || *arg == '\0' || std::strcmp(arg, "descending") == 0)
      order = SORT_COMMONS_BY_ALIGNMENT_DESCENDING;
    else if (std::strcmp(arg, "ascending") == 0)
      order = SORT_COMMONS_BY_ALIGNMENT_ASCENDING;
    else
      mandrel_error("invalid --sort-common argument: %s", arg);
  }
  std::vector<Symbol *> *lists[] = {&commons_, &tls_commons_, &small_commons_, &large_commons_};
  const Commons_section_type types[] = {COMMONS_NORMAL, COMMONS_TLS, COMMONS_SMALL,
                                        COMMONS_LARGE};
  const int size = parameters->target().get_size();
  for (int i = 0; i < 4; ++i) {
    if (lists[i]->empty()) continue;
    if (size == 32)
      do_allocate_commons_list<32>(layout, types[i], lists[i], mapfile, order);
    else if (size == 64)
      do_allocate_commons_list<64>(layout, types[i], lists[i], mapfile, order);
    else
      mandrel_unreachable();
  }
}

template <int size>
void Symbol_table::do_allocate_commons_list(Layout *layout, Commons_section_type type,
                                            std::vector<Symbol *> *commons, Mapfile *mapfile,
                                            Sort_commons_order order) {
  bool any = false;
  uint64_t max_align = 0;
  for (Symbol *&sym : *commons) {
    if (sym == nullptr) continue;
    if (sym->is_forwarder()) sym = resolve_forwards(sym);
    if (!sym->is_common()) {
      sym = nullptr;
      continue;
    }
    // An alignment that is no power of two, or is beyond any section, is
    // the object's fault: the common gets no place.
    const uint64_t align = static_cast<Sized_symbol<size> *>(sym)->value();
    if (!usable_alignment(align)) {
      sym->object()->error("common symbol '%s' has alignment %llu, which is not a power of "
                           "two of at most 2^32",
                           sym->name(), static_cast<unsigned long long>(align));
      sym = nullptr;
      continue;
    }
    any = true;
    max_align = std::max(max_align, align);
  }
  if (!any) {
    commons->clear();
    return;
  }
  std::sort(commons->begin(), commons->end(), Sort_commons<size>{order});

  const Target &target = parameters->target();
  const char *name;
  vadeda::Elf_Xword flags = vadeda::SHF_WRITE | vadeda::SHF_ALLOC;
  const char *map_name;
  switch (type) {
    case COMMONS_NORMAL:
      name = ".bss";
      map_name = "** common";
      break;
    case COMMONS_TLS:
      name = ".tbss";
      flags |= vadeda::SHF_TLS;
      map_name = "** tls common";
      break;
    case COMMONS_SMALL:
      mandrel_assert(target.small_common_shndx() != 0);
      name = ".sbss";
      flags |= target.small_common_section_flags();
      map_name = "** small common";
      break;
    case COMMONS_LARGE:
      mandrel_assert(target.large_common_shndx() != 0);
      name = ".lbss";
      flags |= target.large_common_section_flags();
      map_name = "** large common";
      break;
    default:
      mandrel_unreachable();
  }
  Output_data_space *space = new Output_data_space(max_align, map_name);
  Output_section *os = layout->add_output_section_data(name, vadeda::SHT_NOBITS, flags, space,
                                                       ORDER_INVALID, false);
  if (os != nullptr) {
    if (type == COMMONS_SMALL) os->set_is_small_section();
    if (type == COMMONS_LARGE) os->set_is_large_section();
  }
  const uint64_t limit = size == 32 ? 0xffffffffULL : static_cast<uint64_t>(INT64_MAX);
  uint64_t off = 0;
  for (Symbol *sym : *commons) {
    if (sym == nullptr) break;
    if (!sym->is_common()) continue;
    Sized_symbol<size> *ssym = static_cast<Sized_symbol<size> *>(sym);
    const uint64_t align = ssym->value();
    const uint64_t start = align_address(off, align);
    const uint64_t symsize = ssym->symsize();
    if (start < off || start > limit || symsize > limit - start) {
      sym->object()->error("common symbol '%s' of size %llu does not fit in %s", sym->name(),
                           static_cast<unsigned long long>(symsize), name);
      continue;
    }
    if (mapfile != nullptr) mapfile->report_allocate_common(sym, symsize);
    sym->allocate_base_common(space);
    ssym->set_value(start);
    off = start + symsize;
  }
  space->set_current_data_size(static_cast<off_t>(off));
  commons->clear();
}

}  // namespace mandrel
