// Output segments: the sections each holds, their addresses and offsets,
// and the program header.
#include "mandrel/output-segment.h"

#include <algorithm>

#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/target.h"

namespace mandrel {

using namespace vadeda;

// Output_segment.

Output_segment::Output_segment(Elf_Word type, Elf_Word flags)
    : type_(type), flags_(type == PT_TLS ? static_cast<Elf_Word>(PF_R) : flags) {}

void Output_segment::add_output_section_to_load(Layout *, Output_section *os,
                                                Elf_Word seg_flags) {
  mandrel_assert(type_ == PT_LOAD && (os->flags() & SHF_ALLOC) != 0 && !is_max_align_known_ &&
                 os->is_large_data_section() == is_large_data_segment_);
  update_flags_for_output_section(seg_flags);
  const Output_section_order order = os->order();
  mandrel_assert(order != ORDER_INVALID);
  output_lists_[order].push_back(os);
}

void Output_segment::add_output_section_to_nonload(Output_section *os, Elf_Word seg_flags) {
  mandrel_assert(type_ != PT_LOAD && (os->flags() & SHF_ALLOC) != 0 && !is_max_align_known_);
  if (type_ != PT_TLS) update_flags_for_output_section(seg_flags);
  output_lists_[0].push_back(os);
}

void Output_segment::add_initial_output_data(Output_data *od) {
  mandrel_assert(!is_max_align_known_);
  output_lists_[0].push_front(od);
}

void Output_segment::remove_output_section(Output_section *os) {
  for (Output_data_list &l : output_lists_) {
    for (auto p = l.begin(); p != l.end(); ++p) {
      if (*p == os) {
        l.erase(p);
        return;
      }
    }
  }
  mandrel_unreachable();
}

uint64_t Output_segment::maximum_alignment() {
  if (!is_max_align_known_) {
    max_align_ = current_maximum_alignment();
    is_max_align_known_ = true;
  }
  return max_align_;
}

// A fixed-address program is mapped at its own addresses, which need agree
// with the file only modulo the page: a segment aligned beyond the largest
// page is placed by its page alone, or the whole gap below its address would
// be in the file.  A position-independent one keeps its alignment, by which
// its loader aligns the base.
uint64_t Output_segment::offset_alignment(uint64_t page) {
  return offset_alignment_for(maximum_alignment(), page);
}

uint64_t Output_segment::offset_alignment_for(uint64_t align, uint64_t page) const {
  const General_options &options = parameters->options();
  if (type_ == PT_LOAD && page != 0 && align > largest_loader_page && align > page &&
      !options.output_is_position_independent() && !options.relocatable())
    return page;
  return std::max(page, align);
}

uint64_t Output_segment::current_maximum_alignment() const {
  uint64_t align = max_align_;
  for (const Output_data_list &l : output_lists_)
    for (const Output_data *od : l) align = std::max(align, od->addralign());
  return align;
}

uint64_t Output_segment::gap_before_huge_section(uint64_t page) const {
  uint64_t end = vaddr_;
  uint64_t step = page;
  for (const Output_data_list &l : output_lists_) {
    for (const Output_data *od : l) {
      if (od->addralign() > largest_loader_page && od->addralign() > page) {
        const uint64_t start = od->address();
        return start > end ? (start - end) / step * step : 0;
      }
      step = std::max(step, od->addralign());
      if (!od->is_section_type(SHT_NOBITS) || !od->is_section_flag_set(SHF_TLS))
        end = std::max(end, od->address() + static_cast<uint64_t>(od->data_size()));
    }
  }
  return 0;
}

static uint64_t abi_page_size() {
  const uint64_t max_page = parameters->options().max_page_size();
  return max_page != 0 ? max_page : parameters->target().abi_pagesize();
}

bool Output_segment::fixed_address_delta(uint64_t *delta) const {
  for (const Output_data_list &l : output_lists_)
    for (const Output_data *od : l)
      if (od->is_section() && od->output_section()->has_fixed_layout() &&
          od->is_address_valid()) {
        *delta = od->address() - static_cast<uint64_t>(od->offset());
        return true;
      }
  return false;
}

uint64_t Output_segment::set_section_addresses(const Target *target, Layout *layout, bool reset,
                                               uint64_t addr, unsigned int *increase_relro,
                                               bool *has_relro, off_t *poff,
                                               unsigned int *pshndx) {
  mandrel_assert(type_ == PT_LOAD);
  off_t orig_off = *poff;
  uint64_t relro_size = 0;
  off_t relro_pad = 0;

  if (parameters->options().relro() && is_first_section_relro() &&
      (!are_addresses_set_ || reset)) {
    uint64_t maxa = 0;
    bool in_tls = false;
    uint64_t size = 0;
    for (int i = 0; i <= ORDER_RELRO_LAST; ++i) {
      bool stop = false;
      for (Output_data *od : output_lists_[i]) {
        if (!od->is_section()) {
          stop = true;
          break;
        }
        Output_section *os = od->output_section();
        uint64_t align = os->addralign();
        maxa = std::max(maxa, align);
        if (os->is_section_flag_set(SHF_TLS)) {
          in_tls = true;
        } else if (in_tls) {
          align = maxa;
          in_tls = false;
        }
        if (os->is_section_flag_set(SHF_TLS) && os->type() == SHT_NOBITS) continue;
        size = align_address(size, align);
        if (os->is_address_valid()) {
          size += static_cast<uint64_t>(os->data_size());
        } else {
          os->set_address_and_file_offset(size, static_cast<off_t>(size));
          size += static_cast<uint64_t>(os->data_size());
          os->reset_address_and_file_offset();
        }
      }
      if (stop) break;
    }
    const uint64_t total = size + *increase_relro;
    uint64_t aligned = total;
    if (maxa != 0) aligned = align_address(total, maxa);
    relro_pad = static_cast<off_t>(aligned - total);
    relro_size = aligned;
    *has_relro = true;
    const uint64_t page = abi_page_size();
    const uint64_t desired = page - (aligned % page);
    uint64_t off = static_cast<uint64_t>(*poff);
    if (desired < off % page) off += page;
    off += desired - off % page;
    addr += off - static_cast<uint64_t>(orig_off);
    orig_off = static_cast<off_t>(off);
    *poff = static_cast<off_t>(off);
  }
  (void)relro_size;

  if (!reset && are_addresses_set_) {
    mandrel_assert(paddr_ == addr);
    addr = vaddr_;
  } else {
    vaddr_ = addr;
    paddr_ = addr;
    are_addresses_set_ = true;
  }

  offset_ = orig_off;
  // Placed by the page alone, the segment's offset no longer follows its
  // address modulo what its sections need: they align by address.  So do
  // they under -n and -N, whose offsets follow the addresses only from
  // the segment's start, and whose segments may start off any grid.
  const General_options &options = parameters->options();
  const bool by_address = options.nmagic() || options.omagic() ||
                          offset_alignment(min_p_align_) < maximum_alignment();
  bool in_tls = false;
  off_t off = orig_off;
  uint64_t ret = addr;
  off_t last_relro_pad_applied = 0;
  for (int i = 0; i < ORDER_MAX; ++i) {
    if (i == ORDER_RELRO_LAST) {
      off += relro_pad;
      ret += static_cast<uint64_t>(relro_pad);
      last_relro_pad_applied = relro_pad;
      if (output_lists_[i].empty()) *increase_relro += static_cast<unsigned int>(relro_pad);
    }
    ret = set_section_list_addresses(layout, reset, &output_lists_[i], ret, &off, pshndx, &in_tls,
                                     by_address);
    if (i < ORDER_SMALL_BSS) {
      filesz_ = off - orig_off;
      *poff = off;
    }
  }
  (void)last_relro_pad_applied;

  if (in_tls) {
    mandrel_assert(layout->tls_segment() != nullptr);
    const uint64_t segment_align = layout->tls_segment()->maximum_alignment();
    ret = align_address(ret, segment_align);
  }
  memsz_ = ret - addr;

  // Targets that isolate code fill the last page of an executable segment.
  if (target->isolate_execinstr() && (flags_ & PF_X) != 0) {
    const uint64_t page = abi_page_size();
    const off_t end = orig_off + filesz_;
    if (static_cast<uint64_t>(orig_off) % page == 0 && static_cast<uint64_t>(end) % page != 0) {
      const size_t fill_len = static_cast<size_t>(page - static_cast<uint64_t>(end) % page);
      std::string fill_data = target->has_code_fill() ? target->code_fill(fill_len)
                                                      : std::string(fill_len, '\0');
      Output_data_const *fill = new Output_data_const(fill_data, 0);
      fill->set_address_and_file_offset(vaddr_ + memsz_, end);
      layout->add_relax_output(fill);
      mandrel_assert(static_cast<uint64_t>(end) + fill_len == align_address(end, page));
      mandrel_assert(static_cast<uint64_t>(filesz_) == memsz_);
      filesz_ += static_cast<off_t>(fill_len);
      memsz_ += fill_len;
      ret += fill_len;
      *poff = end + static_cast<off_t>(fill_len);
    }
  }
  return ret;
}

uint64_t Output_segment::set_section_list_addresses(Layout *layout, bool reset,
                                                    Output_data_list *pdl, uint64_t startaddr,
                                                    off_t *poff, unsigned int *pshndx,
                                                    bool *in_tls, bool by_address) {
  const off_t startoff = *poff;
  off_t off = startoff;
  off_t maxoff = startoff;
  const char *last_placed = nullptr;
  for (Output_data *od : *pdl) {
    if (reset) od->reset_address_and_file_offset();
    if (!od->is_address_valid()) {
      uint64_t align = od->addralign();
      if (od->is_section_flag_set(SHF_TLS)) {
        if (!*in_tls) {
          Output_segment *tls = layout->tls_segment();
          mandrel_assert(tls != nullptr);
          const uint64_t segment_align = tls->maximum_alignment();
          mandrel_assert(segment_align >= align);
          align = segment_align;
          *in_tls = true;
        }
      } else if (*in_tls) {
        Output_segment *tls = layout->tls_segment();
        mandrel_assert(tls != nullptr);
        align = std::max(align, tls->maximum_alignment());
        *in_tls = false;
      }
      off = by_address ? align_offset_by_address(off, startaddr, startoff, align)
                       : static_cast<off_t>(align_address(static_cast<uint64_t>(off), align));
      od->set_address_and_file_offset(startaddr + static_cast<uint64_t>(off - startoff), off);
      // What an update places anew must not cover what it keeps.
      if (layout->incremental_base() != nullptr && od->is_section() &&
          !od->is_section_type(SHT_NOBITS) && od->data_size() > 0 &&
          !layout->take_file_range(off, off + od->data_size()))
        mandrel_fallback("out of patch space for section %s; relink with --incremental-full",
                         od->output_section()->name());
    } else {
      const uint64_t previous = startaddr + static_cast<uint64_t>(off - startoff);
      const bool fixed = od->is_section() && od->output_section()->has_fixed_layout();
      // A section an update keeps stays where it was: what comes before
      // it must still end in front of it, at the same place in the file.
      if (fixed)
        mandrel_debug(DEBUG_INCREMENTAL, "Fixed section %s: %08lx at %08lx, follows %08lx at %08lx",
                      od->output_section()->name(), static_cast<long>(od->address()),
                      static_cast<long>(od->offset()), static_cast<long>(previous),
                      static_cast<long>(off));
      if (fixed && (od->address() < previous ||
                    static_cast<uint64_t>(od->offset()) !=
                        static_cast<uint64_t>(off) + (od->address() - previous)))
        mandrel_fallback("%s: section changed size; relink with --incremental-full",
                         last_placed != nullptr ? last_placed : od->output_section()->name());
      if (od->address() >= previous) {
        off += static_cast<off_t>(od->address() - previous);
      } else {
        if (od->is_section())
          mandrel_error("address of section '%s' moves backward from 0x%llx to 0x%llx",
                        od->output_section()->name(),
                        static_cast<unsigned long long>(previous),
                        static_cast<unsigned long long>(od->address()));
        else
          mandrel_error("dot moves backward in linker script from 0x%llx to 0x%llx",
                        static_cast<unsigned long long>(previous),
                        static_cast<unsigned long long>(od->address()));
      }
      if (!fixed) od->set_file_offset(off);
      od->finalize_data_size();
    }
    if (od->is_section()) last_placed = od->output_section()->name();
    if (parameters->incremental_update())
      mandrel_debug(DEBUG_INCREMENTAL, "set_section_list_addresses: %08lx %08lx %s",
                    static_cast<long>(off), static_cast<long>(od->data_size()),
                    od->is_section() ? od->output_section()->name() : "(special)");
    if (!od->is_section_flag_set(SHF_TLS) || !od->is_section_type(SHT_NOBITS))
      off += od->data_size();
    maxoff = std::max(maxoff, off);
    if (od->is_section()) {
      od->set_out_shndx(*pshndx);
      ++*pshndx;
    }
  }
  *poff = maxoff;
  return startaddr + static_cast<uint64_t>(maxoff - startoff);
}

void Output_segment::set_offsets_from_addresses(off_t *poff, unsigned int *pshndx,
                                                uint64_t page) {
  const uint64_t align = offset_alignment(page);
  off_t off = *poff;
  if (align > 1) {
    const uint64_t mask = align - 1;
    uint64_t aligned = (static_cast<uint64_t>(off) & ~mask) | (vaddr_ & mask);
    if (aligned < static_cast<uint64_t>(off)) aligned += align;
    off = static_cast<off_t>(aligned);
  }
  offset_ = off;
  uint64_t next = vaddr_, filesz = 0, memsz = 0;
  for (Output_data_list &l : output_lists_) {
    for (Output_data *od : l) {
      // The headers have no address until they are placed here.
      if (!od->is_address_valid()) od->set_address(align_address(next, od->addralign()));
      const uint64_t addr = od->address();
      // Placed at the segment's start all the same: it still takes its
      // offset and index, which the writing of the headers reads.
      const char *name = od->is_section() ? od->output_section()->name() : "headers";
      uint64_t start = addr < vaddr_ ? 0 : addr - vaddr_;
      if (addr < vaddr_) {
        mandrel_error("section '%s' lies below the start of its segment", name);
      } else if (!Object::fits_in(max_file_offset, static_cast<uint64_t>(offset_), start) ||
                 !Object::fits_in(max_file_offset, static_cast<uint64_t>(offset_) + start,
                                  static_cast<uint64_t>(od->current_data_size()))) {
        mandrel_error("section '%s' lies too far above the start of its segment for the "
                      "file to hold the gap", name);
        start = 0;
      }
      od->set_file_offset(offset_ + static_cast<off_t>(start));
      od->finalize_data_size();
      const uint64_t end = start + static_cast<uint64_t>(od->data_size());
      const bool nobits = od->is_section_type(SHT_NOBITS);
      const bool tls_nobits = nobits && od->is_section_flag_set(SHF_TLS);
      if (!nobits) filesz = std::max(filesz, end);
      if (!tls_nobits) {
        memsz = std::max(memsz, end);
        next = addr + static_cast<uint64_t>(od->data_size());
      }
      if (od->is_section()) od->set_out_shndx((*pshndx)++);
    }
  }
  filesz_ = static_cast<off_t>(filesz);
  memsz_ = memsz;
  *poff = offset_ + filesz_;
}

void Output_segment::set_offset(unsigned int increase) {
  mandrel_assert(type_ != PT_LOAD && !are_addresses_set_);
  const Output_data_list &l = output_lists_[0];
  if (l.empty()) {
    mandrel_assert(increase == 0);
    vaddr_ = paddr_ = memsz_ = 0;
    filesz_ = offset_ = 0;
    are_addresses_set_ = true;
    return;
  }
  const Output_data *first = nullptr;
  const Output_data *last_data = nullptr;
  const Output_data *last_bss = nullptr;
  for (const Output_data *od : l) {
    if (first == nullptr || od->address() < first->address() ||
        (od->address() == first->address() && od->data_size() < first->data_size()))
      first = od;
    const Output_data **plast = od->is_section_type(SHT_NOBITS) ? &last_bss : &last_data;
    if (*plast == nullptr || od->address() > (*plast)->address() ||
        (od->address() == (*plast)->address() && od->data_size() > (*plast)->data_size()))
      *plast = od;
  }
  vaddr_ = first->address();
  paddr_ = first->has_load_address() ? first->load_address() : vaddr_;
  are_addresses_set_ = true;
  offset_ = first->offset();
  filesz_ = last_data == nullptr
                ? 0
                : static_cast<off_t>(last_data->address() +
                                     static_cast<uint64_t>(last_data->data_size()) - vaddr_);
  const Output_data *last = last_bss != nullptr ? last_bss : last_data;
  memsz_ = last->address() + static_cast<uint64_t>(last->data_size()) - vaddr_;
  filesz_ += increase;
  memsz_ += increase;

  // A RELRO area ends on a page boundary unless its load segment's address
  // was fixed by the user (--section-start), which leaves no room for the
  // padding; the loader then protects only the whole pages inside it.
  if (type_ == PT_TLS) {
    const uint64_t align = maximum_alignment();
    mandrel_assert(align == 0 || vaddr_ % align == 0);
    memsz_ = align_address(memsz_, align);
  }
}

void Output_segment::start_relro_on_own_page(uint64_t load_start, uint64_t page) {
  mandrel_assert(type_ == PT_GNU_RELRO);
  if (memsz_ == 0 || vaddr_ % page == 0 || load_start >= vaddr_) return;
  const uint64_t skip = std::min(align_address(vaddr_, page) - vaddr_, memsz_);
  vaddr_ += skip;
  paddr_ += skip;
  offset_ += static_cast<off_t>(skip);
  memsz_ -= skip;
  filesz_ = static_cast<off_t>(std::min(static_cast<uint64_t>(filesz_), memsz_));
}

void Output_segment::set_tls_offsets() {
  mandrel_assert(type_ == PT_TLS);
  for (Output_data *od : output_lists_[0]) od->set_tls_offset(vaddr_);
}

Output_section *Output_segment::first_section() const {
  for (const Output_data_list &l : output_lists_)
    for (Output_data *od : l)
      if (od->is_section()) return od->output_section();
  mandrel_unreachable();
}

uint64_t Output_segment::first_section_load_address() const {
  const Output_section *os = first_section();
  return os->has_load_address() ? os->load_address() : os->address();
}

Output_section *Output_segment::section_with_lowest_load_address() const {
  Output_section *found = nullptr;
  uint64_t found_lma = 0;
  for_each_section([&](Output_section *os) {
    const uint64_t lma = os->has_load_address() ? os->load_address() : os->address();
    if (found == nullptr || lma < found_lma) {
      found = os;
      found_lma = lma;
    }
  });
  return found;
}

unsigned int Output_segment::output_section_count() const {
  unsigned int count = 0;
  for_each_section([&](Output_section *) { ++count; });
  return count;
}

const Output_data *Output_segment::tls_bss_before_tls_data() const {
  const Output_data *bss = nullptr;
  for (const Output_data_list &l : output_lists_)
    for (const Output_data *od : l) {
      if (!od->is_section_flag_set(SHF_TLS)) continue;
      if (od->is_section_type(SHT_NOBITS)) {
        if (bss == nullptr) bss = od;
      } else if (bss != nullptr) {
        return bss;
      }
    }
  return nullptr;
}

// A TLS bss section counts as data: it belongs to the TLS image, not to
// the zero-filled end of its segment.
bool Output_segment::has_any_data_sections() const {
  for (const Output_data_list &l : output_lists_)
    for (const Output_data *od : l)
      if (!od->is_section() || od->output_section()->type() != SHT_NOBITS ||
          od->is_section_flag_set(SHF_TLS))
        return true;
  return false;
}

bool Output_segment::has_dynamic_reloc() const {
  for (const Output_data_list &l : output_lists_)
    for (const Output_data *od : l)
      if (od->has_dynamic_reloc()) return true;
  return false;
}

bool Output_segment::is_first_section_relro() const {
  for (int i = 0; i < ORDER_MAX; ++i) {
    if (i == ORDER_TLS_BSS) continue;
    const Output_data_list &l = output_lists_[i];
    if (!l.empty()) {
      const Output_data *od = l.front();
      return od->is_section() && od->output_section()->is_relro();
    }
  }
  return false;
}

template <int size, bool big_endian>
void Output_segment::write_header(unsigned char *p) {
  Phdr_write<size, big_endian> ophdr(p);
  ophdr.put_p_type(type_);
  ophdr.put_p_offset(static_cast<uint64_t>(offset_));
  ophdr.put_p_vaddr(vaddr_);
  ophdr.put_p_paddr(paddr_);
  ophdr.put_p_filesz(static_cast<uint64_t>(filesz_));
  ophdr.put_p_memsz(memsz_);
  ophdr.put_p_flags(flags_);
  ophdr.put_p_align(offset_alignment(min_p_align_));
}

// The instances.

template void Output_segment::write_header<32, false>(unsigned char *);
template void Output_segment::write_header<32, true>(unsigned char *);
template void Output_segment::write_header<64, false>(unsigned char *);
template void Output_segment::write_header<64, true>(unsigned char *);

}  // namespace mandrel
