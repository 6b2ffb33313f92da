// The layout's segments: which segment each output section goes in, their
// order, and their addresses and file offsets.
#include "mandrel/layout.h"

#include <algorithm>
#include <cstring>

#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/target.h"

namespace mandrel {

using namespace vadeda;

// Segments.

Elf_Word Layout::section_flags_to_segment(Elf_Xword flags) {
  Elf_Word ret = PF_R;
  if ((flags & SHF_WRITE) != 0) ret |= PF_W;
  if ((flags & SHF_EXECINSTR) != 0) ret |= PF_X;
  return ret;
}

Output_segment *Layout::make_output_segment(Elf_Word type, Elf_Word flags) {
  mandrel_assert(!parameters->options().relocatable());
  Output_segment *oseg = new Output_segment(type, flags);
  segment_list_.push_back(oseg);
  if (type == PT_TLS)
    tls_segment_ = oseg;
  else if (type == PT_GNU_RELRO)
    relro_segment_ = oseg;
  else if (type == PT_INTERP)
    interp_segment_ = oseg;
  return oseg;
}

Output_segment *Layout::find_output_segment(Elf_Word type, Elf_Word set, Elf_Word clear) const {
  for (Output_segment *seg : segment_list_)
    if (seg->type() == type && (seg->flags() & set) == set && (seg->flags() & clear) == 0)
      return seg;
  return nullptr;
}

void Layout::attach_sections_to_segments(const Target *target) {
  for (Output_section *os : section_list_) attach_section_to_segment(target, os);
  sections_are_attached_ = true;
  // A thread-local bss section placed by its address goes in front of its
  // segment, where it would overlap the thread-local data after it.
  if (tls_segment_ != nullptr && tls_segment_->load_segment() != nullptr)
    if (const Output_data *bss = tls_segment_->load_segment()->tls_bss_before_tls_data())
      mandrel_error("thread-local bss section '%s' placed by address lies in front of the "
                    "thread-local data",
                    bss->output_section()->name());
}

void Layout::attach_section_to_segment(const Target *target, Output_section *os) {
  if ((os->flags() & SHF_ALLOC) == 0)
    unattached_section_list_.push_back(os);
  else if (!has_sections_script())  // the script makes the segments
    attach_allocated_section_to_segment(target, os);
}

void Layout::attach_allocated_section_to_segment(const Target *target, Output_section *os) {
  const Elf_Xword flags = os->flags();
  mandrel_assert((flags & SHF_ALLOC) != 0);
  const General_options &options = parameters->options();
  if (options.relocatable()) return;
  const Elf_Word seg_flags =
      section_flags_to_segment(flags) | static_cast<Elf_Word>(os->extra_segment_flags());
  uint64_t section_start = 0;
  const bool is_address_set = options.section_start(os->name(), &section_start);

  // The TLS image is one range of memory: a TLS section joins the load
  // segment that holds the others, also one placed by its address.
  Output_segment *load = nullptr;
  if ((flags & SHF_TLS) != 0 && tls_segment_ != nullptr && !is_address_set &&
      !os->is_unique_segment() && tls_segment_->load_segment() != nullptr) {
    load = tls_segment_->load_segment();
    load->add_output_section_to_load(this, os, seg_flags);
  }
  bool placed = load != nullptr;
  // Under -N a section placed by its address starts the one load segment;
  // thread-local data placed so takes a segment of its own instead, where
  // its bss can follow it without the rest of the program in between.
  if (!placed && !os->is_unique_segment() &&
      !(is_address_set && (flags & SHF_TLS) != 0 && options.omagic())) {
    for (Output_segment *seg : segment_list_) {
      if (seg->type() != PT_LOAD || seg->is_unique_segment()) continue;
      if (!options.omagic() && (seg->flags() & PF_W) != (seg_flags & PF_W)) continue;
      if ((target->isolate_execinstr() || options.rosegment()) &&
          (seg->flags() & PF_X) != (seg_flags & PF_X))
        continue;
      // A TLS bss section is part of the TLS image, which stays whole
      // beside the TLS data; only ordinary bss goes to the -Tbss segment.
      if (options.user_set_Tbss() &&
          (os->type() == SHT_NOBITS && (flags & SHF_TLS) == 0 ? seg->has_any_data_sections()
                                                              : !seg->has_any_data_sections()))
        continue;
      if (os->is_large_data_section() && !seg->is_large_data_segment()) continue;
      if (!os->is_large_data_section() && seg->is_large_data_segment()) continue;
      // A segment placed for a section by its address takes nothing in
      // front of that section, so that the section lies at the address.
      if (!is_address_set && seg->are_addresses_set()) continue;
      if (is_address_set) {
        if (seg->are_addresses_set()) continue;
        seg->add_initial_output_data(os);
        seg->update_flags_for_output_section(seg_flags);
        seg->set_addresses(section_start, section_start);
      } else {
        seg->add_output_section_to_load(this, os, seg_flags);
      }
      load = seg;
      placed = true;
      break;
    }
  }
  if (!placed) {
    Output_segment *oseg = make_output_segment(PT_LOAD, seg_flags);
    if (os->is_large_data_section()) oseg->set_is_large_data_segment();
    oseg->add_output_section_to_load(this, os, seg_flags);
    if (is_address_set) oseg->set_addresses(section_start, section_start);
    if (os->is_unique_segment()) {
      oseg->set_is_unique_segment();
      if (os->segment_alignment() != 0) oseg->set_minimum_p_align(os->segment_alignment());
    }
    load = oseg;
  }

  // Notes in different load segments are two runs of notes, each with a
  // PT_NOTE of its own.
  if (os->type() == SHT_NOTE) {
    Output_segment *note = nullptr;
    for (Output_segment *seg : segment_list_)
      if (seg->type() == PT_NOTE && (seg->flags() & PF_W) == (seg_flags & PF_W) &&
          seg->load_segment() == load) {
        note = seg;
        break;
      }
    if (note == nullptr) note = make_output_segment(PT_NOTE, seg_flags);
    note->add_output_section_to_nonload(os, seg_flags);
    note->set_load_segment(load);
  }
  if ((flags & SHF_TLS) != 0) {
    if (tls_segment_ == nullptr) make_output_segment(PT_TLS, seg_flags);
    tls_segment_->add_output_section_to_nonload(os, seg_flags);
    if (tls_segment_->load_segment() == nullptr) tls_segment_->set_load_segment(load);
  }
  // Under -N a relro section placed by its address starts the one load
  // segment, the code behind it: a read-only range from it to the other
  // relro sections would take in the code, so it stays writable.
  if (os->is_relro() && options.relro() && !(is_address_set && options.omagic())) {
    // Only writable data can be made read-only after relocation.
    if (seg_flags != (PF_R | PF_W)) {
      mandrel_error("section '%s' cannot be read-only after relocation: it is %s", os->name(),
                    (seg_flags & PF_X) != 0 ? "executable" : "not writable");
    } else if (relro_segment_ == nullptr || relro_segment_->load_segment() == load) {
      // The loader protects one range: relro data that an address option
      // put in another load segment stays writable.
      if (relro_segment_ == nullptr) make_output_segment(PT_GNU_RELRO, PF_R | PF_W);
      relro_segment_->add_output_section_to_nonload(os, seg_flags);
      relro_segment_->set_load_segment(load);
    }
  }
  if (os == eh_frame_hdr_section_) make_output_segment(PT_GNU_EH_FRAME, PF_R)
                                        ->add_output_section_to_nonload(os, PF_R);
  if (std::strcmp(os->name(), ".interp") == 0) {
    if (interp_segment_ == nullptr)
      make_output_segment(PT_INTERP, seg_flags);
    else
      mandrel_warning("multiple '.interp' sections in input files may cause confusing PT_INTERP "
                      "segment");
    interp_segment_->add_output_section_to_nonload(os, seg_flags);
  }
}

Output_segment *Layout::find_first_load_seg(const Target *target) {
  Output_segment *best = nullptr;
  for (Output_segment *seg : segment_list_) {
    if (seg->type() == PT_LOAD && (seg->flags() & PF_R) != 0 &&
        (parameters->options().omagic() || (seg->flags() & PF_W) == 0) &&
        (!target->isolate_execinstr() || (seg->flags() & PF_X) == 0)) {
      if (best == nullptr || segment_precedes(seg, best)) best = seg;
    }
  }
  if (best != nullptr) return best;
  return make_output_segment(PT_LOAD, PF_R);
}

bool Layout::segment_precedes(const Output_segment *seg1, const Output_segment *seg2) {
  const Elf_Word type1 = seg1->type(), type2 = seg2->type();
  if (type1 == PT_PHDR) {
    mandrel_assert(type2 != PT_PHDR);
    return true;
  }
  if (type2 == PT_PHDR) return false;
  if (type1 == PT_INTERP) {
    mandrel_assert(type2 != PT_INTERP);
    return true;
  }
  if (type2 == PT_INTERP) return false;
  if (type1 == PT_LOAD && type2 != PT_LOAD) return true;
  if (type1 != PT_LOAD && type2 == PT_LOAD) return false;
  if (type1 != PT_LOAD) {
    if (type1 == PT_TLS) return type2 == PT_GNU_RELRO;
    if (type2 == PT_TLS) return type1 != PT_GNU_RELRO;
    if (type1 == PT_GNU_RELRO) return false;
    if (type2 == PT_GNU_RELRO) return true;
    if (type1 != type2) return type1 < type2;
    const Elf_Word flags1 = seg1->flags(), flags2 = seg2->flags();
    if (flags1 != flags2) return flags1 < flags2;
    return false;
  }
  if (seg1->are_addresses_set() != seg2->are_addresses_set()) return seg1->are_addresses_set();
  if (seg1->are_addresses_set()) {
    const unsigned int c1 = seg1->output_section_count(), c2 = seg2->output_section_count();
    if ((c1 == 0) != (c2 == 0)) return c1 == 0;
    if (seg1->paddr() != seg2->paddr()) return seg1->paddr() < seg2->paddr();
  }
  if (seg1->is_large_data_segment() != seg2->is_large_data_segment())
    return seg2->is_large_data_segment();
  const Elf_Word flags1 = seg1->flags(), flags2 = seg2->flags();
  if ((flags1 & PF_W) != (flags2 & PF_W)) return (flags1 & PF_W) == 0;
  if ((flags1 & PF_W) != 0) {
    const bool d1 = seg1->has_any_data_sections(), d2 = seg2->has_any_data_sections();
    if (d1 != d2) return d1;
  }
  if ((flags1 & PF_X) != (flags2 & PF_X)) return (flags1 & PF_X) != 0;
  if ((flags1 & PF_R) != (flags2 & PF_R)) return (flags1 & PF_R) == 0;
  return false;
}

uint64_t Layout::abi_pagesize() const {
  const uint64_t max_page = parameters->options().max_page_size();
  return max_page != 0 ? max_page : parameters->target().abi_pagesize();
}

uint64_t Layout::common_pagesize() const {
  const uint64_t common = parameters->options().common_page_size();
  return std::min(abi_pagesize(),
                  common != 0 ? common : parameters->target().common_pagesize());
}

uint64_t Layout::start_address(const Target *target) const {
  const General_options &options = parameters->options();
  if (options.user_set_Ttext()) return options.Ttext();
  if (options.output_is_position_independent()) return 0;
  return target->default_text_segment_address();
}

uint64_t Layout::header_alignment(const Output_segment *seg) const {
  const General_options &options = parameters->options();
  if (options.nmagic() || options.omagic()) return abi_pagesize();
  return seg->offset_alignment_for(seg->current_maximum_alignment(), abi_pagesize());
}

static off_t align_file_offset(off_t off, uint64_t addr, uint64_t abi_pagesize) {
  const uint64_t mask = abi_pagesize - 1;
  const uint64_t aligned = (static_cast<uint64_t>(off) & ~mask) | (addr & mask);
  return static_cast<off_t>(aligned < static_cast<uint64_t>(off) ? aligned + abi_pagesize
                                                                 : aligned);
}

// Under -n and -N a segment follows the one before it in memory; one with
// other permissions moves to the same place in the next page, since the
// loader would map the page they share with the permissions of one only.
// So does one after bss, whose page the loader would fill from the file.
static uint64_t off_the_page_of(const Output_segment *last, const Output_segment *seg,
                                uint64_t addr, uint64_t abi_pagesize) {
  if (last == nullptr) return addr;
  const uint64_t last_end = last->vaddr() + last->memsz();
  if ((last->flags() == seg->flags() && last->memsz() == static_cast<uint64_t>(last->filesz())) ||
      last_end % abi_pagesize == 0 || addr < last_end ||
      addr >= align_address(last_end, abi_pagesize))
    return addr;
  return addr + abi_pagesize;
}

off_t Layout::set_segment_offsets(const Target *target, Output_segment *load_seg,
                                  unsigned int *pshndx) {
  std::stable_sort(segment_list_.begin(), segment_list_.end(),
                   [this](const Output_segment *a, const Output_segment *b) {
                     return segment_precedes(a, b);
                   });
  const General_options &options = parameters->options();
  uint64_t addr = start_address(target);

  off_t off = 0;
  if (load_seg == nullptr) {
    for (Output_data *od : special_output_list_) {
      off = static_cast<off_t>(align_address(static_cast<uint64_t>(off), od->addralign()));
      od->set_address_and_file_offset(0, off);
      off += od->data_size();
    }
  }
  unsigned int increase_relro = increase_relro_;
  const uint64_t abi_page = abi_pagesize();
  const uint64_t common_page = common_pagesize();
  bool was_readonly = false;
  const Output_segment *last_load = nullptr;
  for (Output_segment *seg : segment_list_) {
    if (seg->type() != PT_LOAD) continue;
    const bool holds_headers = load_seg != nullptr && seg == load_seg;
    if (holds_headers) {
      mandrel_assert(!target->isolate_execinstr() || off == 0);
      load_seg = nullptr;
    }
    // An isolated code segment keeps a gap before what follows it.
    if (target->isolate_execinstr() && last_load != nullptr &&
        (last_load->flags() & PF_X) != 0 && (seg->flags() & PF_X) == 0)
      addr += target->rosegment_gap();
    // The headers' own segment lies below where the others start.
    const uint64_t addr_before = addr;
    bool are_addresses_set = seg->are_addresses_set();
    if (are_addresses_set) {
      addr = seg->paddr();
    } else if (options.user_set_Ttext() &&
               (options.omagic() ||
                ((seg->flags() & PF_W) == 0 &&
                 ((seg->flags() & PF_X) != 0 ||
                  (!target->isolate_execinstr() && !options.rosegment()))))) {
      // Under --rosegment the read-only data keeps a page of its own after
      // the code, as it does without -Ttext: sharing the code's page, one
      // of the two would be mapped with the other's permissions.
      are_addresses_set = true;
    } else if (options.user_set_Trodata_segment() && (seg->flags() & (PF_W | PF_X)) == 0 &&
               !holds_headers) {
      if (options.Trodata_segment() < addr)
        mandrel_fatal("-Trodata-segment address 0x%llx lies below the end of the text segment "
                      "0x%llx",
                      static_cast<unsigned long long>(options.Trodata_segment()),
                      static_cast<unsigned long long>(addr));
      else
        addr = options.Trodata_segment();
      are_addresses_set = true;
    } else if (options.user_set_Tdata() && (seg->flags() & PF_W) != 0 &&
               (!options.user_set_Tbss() || seg->has_any_data_sections())) {
      // A data segment must lie above the code that precedes it (said
      // once: a target that relaxes its code lays the segments out again).
      if (options.Tdata() < addr)
        mandrel_fatal("-Tdata address 0x%llx lies below the end of the text segment 0x%llx",
                      static_cast<unsigned long long>(options.Tdata()),
                      static_cast<unsigned long long>(addr));
      else
        addr = options.Tdata();
      are_addresses_set = true;
    } else if (options.user_set_Tbss() && (seg->flags() & PF_W) != 0 &&
               !seg->has_any_data_sections()) {
      if (options.Tbss() < addr)
        mandrel_fatal("-Tbss address 0x%llx lies below the end of the data segment 0x%llx",
                      static_cast<unsigned long long>(options.Tbss()),
                      static_cast<unsigned long long>(addr));
      else
        addr = options.Tbss();
      are_addresses_set = true;
    }
    const uint64_t orig_addr = addr;
    const off_t orig_off = off;
    if (!options.nmagic() && !options.omagic()) seg->set_minimum_p_align(abi_page);

    // A section aligned beyond the page aligns itself inside its segment,
    // whose file offset is congruent to its address modulo that alignment;
    // the segment starts on its page all the same, since starting it at
    // such an alignment would put the whole address gap in the file.  Only
    // the segment of the headers, which must start at offset 0, starts at
    // its largest alignment, unless the segment is placed by its page alone.
    const bool magic = options.nmagic() || options.omagic();
    const uint64_t file_align = magic ? 0 : seg->offset_alignment(abi_page);
    const bool by_page = file_align != 0 && file_align < seg->maximum_alignment();
    uint64_t aligned_addr = 0;
    if (!are_addresses_set && magic) {
      // The segment follows the last in memory and in the file alike, its
      // sections' alignment apart: a loader maps its pages at offsets
      // congruent to their addresses.  The headers' segment starts at the
      // base all the same, whose offset is 0: its sections align by their
      // addresses inside it.
      if (!holds_headers) addr = align_address(addr, seg->maximum_alignment());
      off = orig_off + static_cast<off_t>(addr - orig_addr);
      addr = off_the_page_of(last_load, seg, addr, abi_page);
      // After a segment that ends in bss (one that an address option put
      // in front of the code), the file lags the memory by that bss.
      if (!holds_headers) off = align_file_offset(off, addr, abi_page);
      aligned_addr = addr;
    } else if (!are_addresses_set) {
      // The headers begin the file, so their segment's address must be
      // congruent to offset 0: a base that the page size does not divide
      // moves up to the next page.
      if (holds_headers) addr = align_address(addr, file_align);
      aligned_addr = addr;
      if (addr % abi_page != 0) {
        addr += abi_page;
        off = orig_off + static_cast<off_t>((addr - orig_addr) % abi_page);
      }
    }
    if (magic) {
      // A loader maps the file by pages, whose offsets keep the addresses'
      // place in the page.
      if (are_addresses_set) {
        off = align_file_offset(off, addr, abi_page);
        if (!seg->are_addresses_set() && addr == addr_before)
          addr = off_the_page_of(last_load, seg, addr, abi_page);
      }
    } else {
      off = align_file_offset(off, addr, file_align);
    }

    // An update's segment starts where its kept sections say: the base
    // may have saved a page that this computation would spend.
    uint64_t delta;
    if (incremental_base_ != nullptr && !are_addresses_set && seg->fixed_address_delta(&delta)) {
      addr = static_cast<uint64_t>(off) + delta;
      // Nor may it start in the page where the segment before it ends, as
      // a full link's never does: the loader would map that page, code and
      // all, with this segment's permissions.
      const uint64_t page_end = align_address(orig_addr, abi_page);
      if (last_load != nullptr && last_load->flags() != seg->flags() && addr < page_end &&
          page_end - delta >= static_cast<uint64_t>(off)) {
        off = static_cast<off_t>(page_end - delta);
        addr = page_end;
      }
    }
    const unsigned int shndx_hold = *pshndx;
    bool has_relro = false;
    uint64_t new_addr = seg->set_section_addresses(target, this, false, addr, &increase_relro,
                                                   &has_relro, &off, pshndx);
    if (!are_addresses_set && !has_relro && aligned_addr != addr &&
        !parameters->incremental_update()) {
      const uint64_t first_off = common_page - (aligned_addr % common_page);
      const uint64_t last_off = new_addr % common_page;
      if (first_off > 0 && last_off > 0 && aligned_addr / common_page != new_addr / common_page &&
          first_off + last_off <= common_page) {
        *pshndx = shndx_hold;
        addr = align_address(aligned_addr, common_page);
        if (holds_headers) addr = align_address(addr, seg->maximum_alignment());
        if (addr % abi_page != 0) addr += abi_page;
        off = orig_off + static_cast<off_t>((addr - orig_addr) % abi_page);
        off = align_file_offset(off, addr, file_align);
        increase_relro = increase_relro_;
        has_relro = false;
        new_addr = seg->set_section_addresses(target, this, true, addr, &increase_relro,
                                              &has_relro, &off, pshndx);
      }
    }
    // Placed by the page alone, the segment moves up toward its section
    // aligned beyond the largest page, so that the address gap below that
    // section lies outside the file.
    if (by_page && !are_addresses_set && !parameters->incremental_update()) {
      const uint64_t gap = seg->gap_before_huge_section(abi_page);
      if (gap != 0) {
        *pshndx = shndx_hold;
        addr = seg->vaddr() + gap;
        off = align_file_offset(orig_off, addr, file_align);
        increase_relro = increase_relro_;
        has_relro = false;
        new_addr = seg->set_section_addresses(target, this, true, addr, &increase_relro,
                                              &has_relro, &off, pshndx);
      }
    }
    // Addresses of a 32-bit output would wrap past the end of memory, and
    // the segments after it land below the others.
    if (target->get_size() == 32 && new_addr > (uint64_t{1} << 32))
      mandrel_fatal("load segment [0x%llx -> 0x%llx] passes the end of the 32-bit address space",
                    static_cast<unsigned long long>(seg->vaddr()),
                    static_cast<unsigned long long>(new_addr));
    // A 64-bit one wraps to address 0.
    if (new_addr < seg->vaddr())
      mandrel_fatal("load segment at 0x%llx of 0x%llx bytes passes the end of the 64-bit "
                    "address space",
                    static_cast<unsigned long long>(seg->vaddr()),
                    static_cast<unsigned long long>(new_addr - seg->vaddr()));
    addr = seg == headers_segment_ ? addr_before : new_addr;
    if (options.check_sections() && last_load != nullptr) {
      const uint64_t prev_start = last_load->paddr();
      const uint64_t prev_end = prev_start + last_load->memsz();
      const uint64_t this_start = seg->paddr();
      const uint64_t this_end = this_start + seg->memsz();
      if (prev_start <= this_start && prev_end > this_start)
        mandrel_error("load segment overlap [0x%llx -> 0x%llx] and [0x%llx -> 0x%llx]",
                      static_cast<unsigned long long>(prev_start),
                      static_cast<unsigned long long>(prev_end),
                      static_cast<unsigned long long>(this_start),
                      static_cast<unsigned long long>(this_end));
    }
    last_load = seg;
    was_readonly = (seg->flags() & PF_W) == 0;
  }
  (void)was_readonly;

  for (Output_segment *seg : segment_list_) {
    if (seg->type() == PT_LOAD) continue;
    seg->set_offset(seg->type() == PT_GNU_RELRO ? increase_relro : 0);
  }
  // A section placed by its address can lie in front of the relro data
  // of its segment, on the page where that data starts.
  if (relro_segment_ != nullptr && relro_segment_->load_segment() != nullptr)
    relro_segment_->start_relro_on_own_page(relro_segment_->load_segment()->vaddr(),
                                            abi_pagesize());
  if (tls_segment_ != nullptr) tls_segment_->set_tls_offsets();
  return off;
}

void Layout::reset_relax_output() {
  for (Output_data *od : relax_output_list_) delete od;
  relax_output_list_.clear();
}

}  // namespace mandrel
