// The exception frame section and its header.
#include "mandrel/ehframe.h"

#include <algorithm>
#include <cstring>

#include "mandrel/errors.h"
#include "mandrel/fileread.h"
#include "mandrel/int_encoding.h"
#include "mandrel/layout.h"
#include "mandrel/merge.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/target.h"
#include "mandrel/track_relocs.h"
#include "vadeda/vadeda.h"

namespace mandrel {

namespace {

// The width of a pointer of the given encoding's format; 0 for formats that
// this reader does not take.
unsigned int encoding_width(unsigned char encoding, int size) {
  switch (encoding & 7) {
    case eh_pe::absptr: return static_cast<unsigned int>(size / 8);
    case eh_pe::udata2: return 2;
    case eh_pe::udata4: return 4;
    case eh_pe::udata8: return 8;
    default: return 0;
  }
}

uint64_t read_width(const unsigned char *p, unsigned int width, bool big_endian) {
  uint64_t v = 0;
  for (unsigned int i = 0; i < width; ++i) {
    const unsigned int shift = big_endian ? 8 * (width - 1 - i) : 8 * i;
    v |= static_cast<uint64_t>(p[i]) << shift;
  }
  return v;
}

off_t padded(size_t length, uint64_t addralign) {
  return static_cast<off_t>(align_address(static_cast<uint64_t>(length) + 8, addralign));
}

}  // namespace

// Eh_frame_hdr.

void Eh_frame_hdr::set_final_data_size() {
  unsigned int count = 0;
  if (!any_unrecognized_eh_frame_sections_) count = eh_frame_data_->fde_count();
  if (count == 0) {
    set_data_size(8);
    return;
  }
  fde_offsets_.reserve(count);
  set_data_size(12 + 8 * static_cast<off_t>(count));
}

void Eh_frame_hdr::do_write(Output_file *of) {
  switch (parameters->size_and_endianness()) {
    case Parameters::TARGET_32_LITTLE: do_sized_write<32, false>(of); break;
    case Parameters::TARGET_32_BIG: do_sized_write<32, true>(of); break;
    case Parameters::TARGET_64_LITTLE: do_sized_write<64, false>(of); break;
    case Parameters::TARGET_64_BIG: do_sized_write<64, true>(of); break;
    default: mandrel_unreachable();
  }
}

template <int size, bool big_endian>
uint64_t Eh_frame_hdr::get_fde_pc(uint64_t eh_frame_address, const unsigned char *contents,
                                  off_t fde_offset, unsigned char fde_encoding) {
  const unsigned char *p = contents + fde_offset + 8;
  const unsigned int width = encoding_width(fde_encoding, size);
  mandrel_assert(width == 2 || width == 4 || width == 8);
  uint64_t pc = read_width(p, width, big_endian);
  if ((fde_encoding & eh_pe::signed_) != 0 && width < 8) {
    const uint64_t sign = static_cast<uint64_t>(1) << (8 * width - 1);
    pc = (pc ^ sign) - sign;
  }
  switch (fde_encoding & 0x70) {
    case 0: break;
    case eh_pe::pcrel: pc += eh_frame_address + static_cast<uint64_t>(fde_offset) + 8; break;
    default: mandrel_unreachable();  // refused when the CIE was read
  }
  if (size == 32) pc &= 0xffffffffU;
  return pc;
}

template <int size, bool big_endian>
void Eh_frame_hdr::do_sized_write(Output_file *of) {
  const off_t off = offset();
  const off_t len = data_size();
  const uint64_t hdr_address = address();
  const uint64_t eh_frame_address = eh_frame_section_->address();
  unsigned char *oview = of->get_output_view(off, len);
  std::memset(oview, 0, static_cast<size_t>(len));
  oview[0] = 1;
  oview[1] = eh_pe::pcrel | eh_pe::sdata4;
  vadeda::Swap<32, big_endian>::writeval(
      oview + 4, static_cast<uint32_t>(eh_frame_address - (hdr_address + 4)));
  auto no_table = [oview]() {
    oview[2] = eh_pe::omit;
    oview[3] = eh_pe::omit;
  };
  if (any_unrecognized_eh_frame_sections_ || fde_offsets_.empty()) {
    mandrel_assert(len == 8);
    no_table();
    return;
  }
  mandrel_assert(len == 12 + 8 * static_cast<off_t>(fde_offsets_.size()));

  const unsigned char *eh = of->get_output_view(eh_frame_section_->offset(),
                                                eh_frame_section_->data_size());
  std::vector<std::pair<uint64_t, uint64_t>> addresses;
  addresses.reserve(fde_offsets_.size());
  for (const auto &f : fde_offsets_)
    addresses.emplace_back(get_fde_pc<size, big_endian>(eh_frame_address, eh, f.first, f.second),
                           eh_frame_address + static_cast<uint64_t>(f.first));
  // The records come in runs already in address order (an object's
  // functions), which a merge sort takes in stride where a quicksort
  // can fall back to its slow path.
  std::stable_sort(
      addresses.begin(), addresses.end(),
      [](const std::pair<uint64_t, uint64_t> &a, const std::pair<uint64_t, uint64_t> &b) {
        return a.first < b.first;
      });
  // Entries are signed 32-bit distances from the header: an output whose
  // code lies farther away gets a header without the table.
  auto fits = [hdr_address](uint64_t a) {
    const int64_t d = static_cast<int64_t>(a - hdr_address);
    const int64_t ds = size == 32 ? static_cast<int32_t>(static_cast<uint32_t>(d)) : d;
    return ds >= INT32_MIN && ds <= INT32_MAX;
  };
  for (const auto &a : addresses) {
    if (!fits(a.first) || !fits(a.second)) {
      mandrel_warning("exception frame header: an address lies too far from .eh_frame_hdr "
                      "for its 32-bit table; the table is left out");
      no_table();
      return;
    }
  }
  oview[2] = eh_pe::udata4;
  oview[3] = eh_pe::datarel | eh_pe::sdata4;
  vadeda::Swap<32, big_endian>::writeval(oview + 8, static_cast<uint32_t>(addresses.size()));
  unsigned char *p = oview + 12;
  for (const auto &a : addresses) {
    vadeda::Swap<32, big_endian>::writeval(p, static_cast<uint32_t>(a.first - hdr_address));
    vadeda::Swap<32, big_endian>::writeval(p + 4, static_cast<uint32_t>(a.second - hdr_address));
    p += 8;
  }
  mandrel_assert(p == oview + len);
}

// Fde and Cie.

off_t Fde::add_mapping(const Output_section_data *eh_frame, off_t output_offset,
                       uint64_t addralign) const {
  if (object_ != nullptr)
    object_->add_merge_mapping(eh_frame, shndx_, input_offset_, length_ + 8, output_offset);
  return output_offset + padded(length_, addralign);
}

template <int size, bool big_endian>
off_t Fde::write(unsigned char *oview, off_t output_section_offset, off_t offset,
                 uint64_t address, uint64_t addralign, off_t cie_offset,
                 unsigned char fde_encoding, Eh_frame_hdr *hdr) const {
  mandrel_assert((static_cast<uint64_t>(offset) & (addralign - 1)) == 0);
  const off_t length = padded(length_, addralign);
  unsigned char *p = oview + offset;
  vadeda::Swap<32, big_endian>::writeval(p, static_cast<uint32_t>(length - 4));
  vadeda::Swap<32, big_endian>::writeval(p + 4, static_cast<uint32_t>(offset + 4 - cie_offset));
  std::memcpy(p + 8, contents_, length_);
  std::memset(p + 8 + length_, 0, static_cast<size_t>(length) - 8 - length_);
  if (object_ == nullptr) {
    for (int i = 0; i < 8; ++i) mandrel_assert(contents_[i] == 0);
    uint64_t plt_address;
    off_t plt_len;
    parameters->target().plt_fde_location(plt_, contents_, &plt_address, &plt_len);
    const uint64_t plt_size = static_cast<uint64_t>(plt_len);
    const int64_t initial =
        static_cast<int64_t>(plt_address - (address + static_cast<uint64_t>(offset) + 8));
    if (initial < INT32_MIN || initial > INT32_MAX || plt_size > 0xffffffffU)
      mandrel_warning("overflow in PLT unwind data; unwinding through PLT may fail");
    vadeda::Swap<32, big_endian>::writeval(p + 8, static_cast<uint32_t>(initial));
    vadeda::Swap<32, big_endian>::writeval(p + 12, static_cast<uint32_t>(plt_size));
  }
  if (hdr != nullptr) hdr->record_fde(output_section_offset + offset, fde_encoding);
  return offset + length;
}

off_t Cie::set_output_offset(off_t output_offset, uint64_t addralign,
                             const Output_section_data *eh_frame) const {
  if (object_ != nullptr)
    object_->add_merge_mapping(eh_frame, shndx_, input_offset_, contents_.size() + 8,
                               output_offset);
  output_offset += padded(contents_.size(), addralign);
  for (const Fde &f : fdes_) output_offset = f.add_mapping(eh_frame, output_offset, addralign);
  return output_offset;
}

template <int size, bool big_endian>
off_t Cie::write(unsigned char *oview, off_t output_section_offset, off_t offset,
                 uint64_t address, uint64_t addralign, Eh_frame_hdr *hdr,
                 std::vector<std::pair<const Fde *, std::pair<off_t, unsigned char>>> *post_fdes)
    const {
  mandrel_assert((static_cast<uint64_t>(offset) & (addralign - 1)) == 0);
  const off_t cie_offset = offset;
  const off_t length = padded(contents_.size(), addralign);
  unsigned char *p = oview + offset;
  vadeda::Swap<32, big_endian>::writeval(p, static_cast<uint32_t>(length - 4));
  vadeda::Swap<32, big_endian>::writeval(p + 4, 0);
  std::memcpy(p + 8, contents_.data(), contents_.size());
  std::memset(p + 8 + contents_.size(), 0, static_cast<size_t>(length) - 8 - contents_.size());
  offset += length;
  for (const Fde &f : fdes_) {
    if (f.post_map()) {
      post_fdes->emplace_back(&f, std::make_pair(cie_offset, fde_encoding_));
      continue;
    }
    offset = f.write<size, big_endian>(oview, output_section_offset, offset, address, addralign,
                                       cie_offset, fde_encoding_, hdr);
  }
  return offset;
}

// Eh_frame.

// What one section's walk made; handed to the link only when the whole
// section parsed, so that a section found bad late leaves no trace.
struct Eh_frame::Parse_state {
  std::vector<std::pair<off_t, Cie *>> offsets_to_cie;  // by version-byte offset, ascending
  std::vector<std::pair<std::unique_ptr<Cie>, bool>> new_cies;
  std::vector<std::pair<Cie *, Fde>> fdes;
  std::vector<std::pair<off_t, uint64_t>> removed;

  Cie *find_cie(off_t version_offset) const {
    auto p = std::lower_bound(
        offsets_to_cie.begin(), offsets_to_cie.end(), version_offset,
        [](const std::pair<off_t, Cie *> &e, off_t off) { return e.first < off; });
    if (p == offsets_to_cie.end() || p->first != version_offset) return nullptr;
    return p->second;
  }
};

Eh_frame::Eh_frame() : Output_section_data(Output_data::default_alignment()) {}
Eh_frame::~Eh_frame() = default;

bool Eh_frame::skip_leb128(const unsigned char **pp, const unsigned char *pend) {
  size_t len;
  read_unsigned_LEB_128(*pp, pend, &len);
  if (len == 0) return false;
  *pp += len;
  return true;
}

unsigned int Eh_frame::fde_count() const {
  unsigned int n = 0;
  for (const auto &c : cies_) n += static_cast<unsigned int>(c->fde_count());
  return n;
}

template <int size, bool big_endian>
Eh_frame::Eh_frame_section_disposition Eh_frame::add_ehframe_input_section(
    Sized_relobj_file<size, big_endian> *object, const unsigned char *symbols,
    section_size_type symbols_size, const unsigned char *symbol_names,
    section_size_type symbol_names_size, unsigned int shndx, off_t sh_offset,
    section_size_type sh_size, unsigned int reloc_shndx, unsigned int reloc_type) {
  if (sh_size == 0) return EH_EMPTY_SECTION;
  // The records point into this view for the rest of the link.
  std::unique_ptr<File_view> view(object->get_lasting_view(sh_offset, sh_size, false, true));
  const unsigned char *pcontents = view->data();
  if (sh_size == 4 && vadeda::Swap<32, big_endian>::readval(pcontents) == 0)
    return EH_END_MARKER_SECTION;

  Parse_state st;
  if (!do_add_ehframe_input_section(object, symbols, symbols_size, symbol_names,
                                    symbol_names_size, shndx, reloc_shndx, reloc_type, pcontents,
                                    sh_size, &st)) {
    if (eh_frame_hdr_ != nullptr) eh_frame_hdr_->found_unrecognized_eh_frame_section();
    return EH_UNRECOGNIZED_SECTION;
  }
  mandrel_assert(!mappings_are_done_);
  for (auto &nc : st.new_cies) {
    Cie *cie = nc.first.get();
    if (nc.second)
      cie_offsets_.insert(cie);
    else
      unmergeable_cie_offsets_.push_back(cie);
    cies_.push_back(std::move(nc.first));
  }
  for (auto &f : st.fdes) f.first->add_fde(f.second);
  for (const auto &r : st.removed) object->add_merge_mapping(this, shndx, r.first, r.second, -1);
  views_.push_back(std::move(view));
  return EH_OPTIMIZABLE_SECTION;
}

template <int size, bool big_endian>
bool Eh_frame::do_add_ehframe_input_section(
    Sized_relobj_file<size, big_endian> *object, const unsigned char *symbols,
    section_size_type symbols_size, const unsigned char *symbol_names,
    section_size_type symbol_names_size, unsigned int shndx, unsigned int reloc_shndx,
    unsigned int reloc_type, const unsigned char *pcontents, section_size_type len,
    Parse_state *st) {
  typedef vadeda::Swap<32, big_endian> W;
  const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  const uint64_t symbol_count = symbols == nullptr ? 0 : symbols_size / sym_size;
  const unsigned int local_count = object->local_symbol_count();
  Track_relocs<size, big_endian> relocs;
  if (!relocs.initialize(object, reloc_shndx, reloc_type)) return false;
  if (len < 4) return false;
  const off_t end_of_section = static_cast<off_t>(len);

  // The section's own symbol entry for a relocation's symbol index.
  auto symbol_entry = [&](unsigned int symndx) -> const unsigned char * {
    if (symndx == -1U || symndx >= symbol_count) return nullptr;
    return symbols + static_cast<size_t>(symndx) * sym_size;
  };

  auto read_cie = [&](off_t record, off_t body, off_t end) -> bool {
    const unsigned char *p = pcontents + body;
    const unsigned char *pend = pcontents + end;
    if (p >= pend) return false;
    const unsigned char version = *p++;
    if (version != 1 && version != 3) return false;
    const unsigned char *nul = static_cast<const unsigned char *>(
        std::memchr(p, 0, static_cast<size_t>(pend - p)));
    if (nul == nullptr) return false;
    const std::string_view aug(reinterpret_cast<const char *>(p), static_cast<size_t>(nul - p));
    p = nul + 1;
    bool mergeable = true;
    if (aug == "eh") {
      if (pend - p < size / 8) return false;
      p += size / 8;
      mergeable = false;
    } else if (aug.size() > 2 && aug[0] == 'e' && aug[1] == 'h') {
      return false;
    }
    if (!skip_leb128(&p, pend) || !skip_leb128(&p, pend)) return false;
    if (version == 1) {
      if (p >= pend) return false;
      ++p;
    } else if (!skip_leb128(&p, pend)) {
      return false;
    }
    size_t first_letter = 0;
    if (!aug.empty() && aug[0] == 'z') {
      if (!skip_leb128(&p, pend)) return false;
      first_letter = 1;
    }
    unsigned char fde_encoding = 0;
    off_t personality_offset = -1;
    if (aug != "eh") {
      for (size_t i = first_letter; i < aug.size(); ++i) {
        switch (aug[i]) {
          case 'L':
            if (p >= pend) return false;
            ++p;
            break;
          case 'P': {
            if (p >= pend) return false;
            const unsigned char enc = *p++;
            // Both of 0x60 set names no application; an aligned pointer is
            // refused rather than guessed at.
            if ((enc & 0x60) == 0x60 || (enc & 0x70) == eh_pe::aligned) return false;
            const unsigned int width = encoding_width(enc, size);
            if (width == 0 || static_cast<unsigned int>(pend - p) < width) return false;
            personality_offset = p - pcontents;
            p += width;
            break;
          }
          case 'R': {
            if (p >= pend) return false;
            const unsigned char enc = *p++;
            const unsigned int width = encoding_width(enc, size);
            // Only encodings that the header can evaluate are taken: an
            // absolute or pc-relative location, direct, of a width the
            // output can hold.
            if (width == 0 || (size == 32 && width == 8)) return false;
            if ((enc & 0x70) != 0 && (enc & 0x70) != eh_pe::pcrel) return false;
            if ((enc & eh_pe::indirect) != 0) return false;
            fde_encoding = enc;
            break;
          }
          case 'S':
            break;
          default:
            return false;
        }
      }
    }
    std::string personality_name;
    if (personality_offset >= 0) {
      if (relocs.advance(personality_offset) > 0) return false;
      if (relocs.next_offset() != personality_offset) return false;
      const unsigned int symndx = relocs.next_symndx();
      if (symndx == -1U) return false;
      if (symndx < local_count) {
        mergeable = false;
      } else {
        const unsigned char *psym = symbol_entry(symndx);
        if (psym == nullptr) return false;
        const unsigned int st_name = vadeda::Sym<size, big_endian>(psym).get_st_name();
        if (st_name >= symbol_names_size) return false;
        const char *name = reinterpret_cast<const char *>(symbol_names) + st_name;
        const void *z = std::memchr(name, 0, symbol_names_size - st_name);
        if (z == nullptr) return false;
        personality_name.assign(name, static_cast<size_t>(static_cast<const char *>(z) - name));
      }
      relocs.advance(personality_offset + 1);
      // A second relocation at the same pointer has no meaning.
      if (relocs.next_offset() == personality_offset) return false;
    }
    if (relocs.advance(end) > 0) return false;

    const std::string_view body_bytes(reinterpret_cast<const char *>(pcontents + body),
                                      static_cast<size_t>(end - body));
    Cie candidate(object, shndx, record, fde_encoding, personality_name, body_bytes);
    Cie *cie = nullptr;
    if (mergeable) {
      auto found = cie_offsets_.find(&candidate);
      if (found != cie_offsets_.end()) cie = *found;
      for (size_t i = 0; cie == nullptr && i < st->new_cies.size(); ++i)
        if (st->new_cies[i].second && *st->new_cies[i].first == candidate)
          cie = st->new_cies[i].first.get();
      if (cie != nullptr) st->removed.emplace_back(record, static_cast<uint64_t>(end - record));
    }
    if (cie == nullptr) {
      st->new_cies.emplace_back(std::make_unique<Cie>(candidate), mergeable);
      cie = st->new_cies.back().first.get();
    }
    st->offsets_to_cie.emplace_back(record + 8, cie);
    return true;
  };

  auto read_fde = [&](off_t record, uint32_t cie_pointer, off_t body, off_t end) -> bool {
    const uint32_t cie_version =
        static_cast<uint32_t>(record + 4) - cie_pointer + 8;
    Cie *cie = st->find_cie(static_cast<off_t>(cie_version));
    if (cie == nullptr) return false;
    const unsigned int width = encoding_width(cie->fde_encoding(), size);
    if (width == 0 || end - body < 2 * static_cast<off_t>(width)) return false;
    if (relocs.advance(body) > 0) return false;
    const uint64_t range = read_width(pcontents + body + width, width, big_endian);
    if (relocs.next_offset() != body) {
      if (read_width(pcontents + body, width, big_endian) != 0) return false;
      // Relocations in the rest of the record go with it.
      relocs.advance(end);
      st->removed.emplace_back(record, static_cast<uint64_t>(end - record));
      return true;
    }
    const unsigned int symndx = relocs.next_symndx();
    if (symndx == -1U) return false;
    relocs.advance(end);
    const unsigned char *psym = symbol_entry(symndx);
    if (psym == nullptr) return false;
    const unsigned int st_shndx = vadeda::Sym<size, big_endian>(psym).get_st_shndx();
    bool is_ordinary;
    unsigned int sym_shndx = st_shndx;
    if (st_shndx == vadeda::SHN_XINDEX)
      sym_shndx = object->adjust_sym_shndx(symndx, st_shndx, &is_ordinary);
    else
      is_ordinary = st_shndx < vadeda::SHN_LORESERVE;
    const bool discarded = (is_ordinary && sym_shndx != 0 && sym_shndx < object->shnum() &&
                            !object->is_section_included(sym_shndx)) ||
                           range == 0;
    if (discarded) {
      st->removed.emplace_back(record, static_cast<uint64_t>(end - record));
      return true;
    }
    st->fdes.emplace_back(cie, Fde(object, shndx, record, pcontents + body,
                                   static_cast<size_t>(end - body)));
    return true;
  };

  off_t p = 0;
  for (;;) {
    if (relocs.advance(p + 4) > 0) return false;
    const uint32_t length = W::readval(pcontents + p);
    if (length == 0) return p + 4 == end_of_section;
    if (length == 0xffffffffU) return false;
    const off_t left = end_of_section - (p + 4);
    // A length below 4 leaves no room for the id word.
    if (length < 4 || static_cast<off_t>(length) > left) return false;
    if (relocs.advance(p + 8) > 0) return false;
    const uint32_t id = W::readval(pcontents + p + 4);
    const off_t end = p + 4 + static_cast<off_t>(length);
    const bool ok = id == 0 ? read_cie(p, p + 8, end) : read_fde(p, id, p + 8, end);
    if (!ok) return false;
    if (end == end_of_section) return true;
    if (end_of_section - end < 4) return false;
    p = end;
  }
}

void Eh_frame::add_ehframe_for_plt(Output_data *plt, const unsigned char *cie_data,
                                   size_t cie_length, const unsigned char *fde_data,
                                   size_t fde_length) {
  Cie candidate(nullptr, 0, 0, eh_pe::pcrel | eh_pe::sdata4, "",
                std::string_view(reinterpret_cast<const char *>(cie_data), cie_length));
  Cie *cie;
  auto found = cie_offsets_.find(&candidate);
  if (found != cie_offsets_.end()) {
    cie = *found;
  } else {
    mandrel_assert(!mappings_are_done_);
    cies_.push_back(std::make_unique<Cie>(candidate));
    cie = cies_.back().get();
    cie_offsets_.insert(cie);
  }
  mandrel_assert(fde_length >= 8);
  for (size_t i = 0; i < 8; ++i) mandrel_assert(fde_data[i] == 0);
  cie->add_fde(Fde(plt, fde_data, fde_length, mappings_are_done_));
  if (mappings_are_done_) final_data_size_ += padded(fde_length, addralign());
}

void Eh_frame::set_final_data_size() {
  if (mappings_are_done_) {
    set_data_size(final_data_size_);
    return;
  }
  const off_t start =
      is_offset_valid() && output_section() != nullptr && output_section()->is_offset_valid()
          ? offset() - output_section()->offset()
          : 0;
  const uint64_t align = addralign();
  off_t off = start;
  for (const Cie *c : unmergeable_cie_offsets_) off = c->set_output_offset(off, align, this);
  for (const Cie *c : cie_offsets_) off = c->set_output_offset(off, align, this);
  mappings_are_done_ = true;
  final_data_size_ = off - start;
  mandrel_assert((static_cast<uint64_t>(off) & (align - 1)) == 0);
  set_data_size(final_data_size_);
}

bool Eh_frame::do_output_offset(const Relobj *object, unsigned int shndx, off_t offset,
                                off_t *poutput) const {
  const Object_merge_map *map = object->object_merge_map();
  if (map == nullptr || map->find_merge_section(shndx) != this) return false;
  return map->get_output_offset(shndx, offset, poutput);
}

void Eh_frame::do_write(Output_file *of) {
  unsigned char *oview = of->get_output_view(offset(), data_size());
  switch (parameters->size_and_endianness()) {
    case Parameters::TARGET_32_LITTLE: do_sized_write<32, false>(oview); break;
    case Parameters::TARGET_32_BIG: do_sized_write<32, true>(oview); break;
    case Parameters::TARGET_64_LITTLE: do_sized_write<64, false>(oview); break;
    case Parameters::TARGET_64_BIG: do_sized_write<64, true>(oview); break;
    default: mandrel_unreachable();
  }
}

template <int size, bool big_endian>
void Eh_frame::do_sized_write(unsigned char *oview) {
  const uint64_t address = this->address();
  const uint64_t align = addralign();
  const off_t section_offset = offset() - output_section()->offset();
  Eh_frame_hdr *hdr =
      eh_frame_hdr_ != nullptr && !eh_frame_hdr_->has_unrecognized_sections() ? eh_frame_hdr_
                                                                              : nullptr;
  std::vector<std::pair<const Fde *, std::pair<off_t, unsigned char>>> post_fdes;
  off_t o = 0;
  for (const Cie *c : unmergeable_cie_offsets_)
    o = c->write<size, big_endian>(oview, section_offset, o, address, align, hdr, &post_fdes);
  for (const Cie *c : cie_offsets_)
    o = c->write<size, big_endian>(oview, section_offset, o, address, align, hdr, &post_fdes);
  for (const auto &pf : post_fdes)
    o = pf.first->write<size, big_endian>(oview, section_offset, o, address, align,
                                          pf.second.first, pf.second.second, hdr);
}

// The layout's side: one Eh_frame per link, the header beside it.

// The link's exception frame data and, when asked for, its lookup table.
void Layout::make_eh_frame_data(Output_section *os) {
  if (eh_frame_data_ != nullptr) return;
  eh_frame_data_ = new Eh_frame();
  if (!parameters->options().eh_frame_hdr()) return;
  Output_section *hdr_os = choose_output_section(nullptr, ".eh_frame_hdr", vadeda::SHT_PROGBITS,
                                                 vadeda::SHF_ALLOC, false, ORDER_EHFRAME, false);
  if (hdr_os == nullptr) return;
  Eh_frame_hdr *hdr = new Eh_frame_hdr(os, eh_frame_data_);
  hdr_os->add_output_section_data(hdr);
  hdr_os->set_after_input_sections();
  eh_frame_data_->set_eh_frame_hdr(hdr);
  eh_frame_hdr_section_ = hdr_os;
}

void Layout::add_eh_frame_for_plt(Output_data *plt, const unsigned char *cie_data,
                                  size_t cie_length, const unsigned char *fde_data,
                                  size_t fde_length) {
  if (parameters->options().relocatable() || parameters->incremental()) return;
  Output_section *os = choose_output_section(nullptr, ".eh_frame", vadeda::SHT_PROGBITS,
                                             vadeda::SHF_ALLOC, false, ORDER_EHFRAME, false);
  if (os == nullptr) return;
  make_eh_frame_data(os);
  eh_frame_data_->add_ehframe_for_plt(plt, cie_data, cie_length, fde_data, fde_length);
  if (!added_eh_frame_data_) {
    os->add_output_section_data(eh_frame_data_);
    added_eh_frame_data_ = true;
  }
}

template <int size, bool big_endian>
Output_section *Layout::layout_eh_frame(Sized_relobj_file<size, big_endian> *object,
                                        const unsigned char *symbols,
                                        section_size_type symbols_size,
                                        const unsigned char *symbol_names,
                                        section_size_type symbol_names_size, unsigned int shndx,
                                        const vadeda::Shdr<size, big_endian> &shdr,
                                        unsigned int reloc_shndx, unsigned int reloc_type,
                                        off_t *off) {
  const General_options &options = parameters->options();
  section_size_type uncompressed;
  if (options.relocatable() || object->section_is_compressed(shndx, &uncompressed))
    return layout(object, shndx, ".eh_frame", shdr, reloc_shndx, reloc_type, off);
  *off = 0;
  if (!include_section(object, ".eh_frame", shdr)) return nullptr;
  // Inputs mark it as program data or as unwind tables; the output has one.
  Output_section *os = choose_output_section(object, ".eh_frame", vadeda::SHT_PROGBITS,
                                             shdr.get_sh_flags(), true, ORDER_EHFRAME, false);
  if (os == nullptr) return nullptr;
  // An incremental link keeps each input's frames where an update finds
  // them again: as ordinary input sections, with no lookup table.
  if (parameters->incremental()) {
    have_added_input_section_ = true;
    *off = os->add_input_section(this, object, shndx, ".eh_frame", shdr, reloc_shndx, false);
    return os;
  }
  make_eh_frame_data(os);
  const Eh_frame::Eh_frame_section_disposition disposition =
      eh_frame_data_->add_ehframe_input_section(object, symbols, symbols_size, symbol_names,
                                                symbol_names_size, shndx, shdr.get_sh_offset(),
                                                shdr.get_sh_size(), reloc_shndx, reloc_type);
  if (disposition == Eh_frame::EH_OPTIMIZABLE_SECTION ||
      disposition == Eh_frame::EH_END_MARKER_SECTION) {
    if (!added_eh_frame_data_) {
      os->add_output_section_data(eh_frame_data_);
      added_eh_frame_data_ = true;
    }
  }
  have_added_input_section_ = true;
  if (disposition == Eh_frame::EH_OPTIMIZABLE_SECTION) {
    os->update_flags_for_input_section(shdr.get_sh_flags());
    // Its entries are the combined data's now: its own symbols, down to a
    // label at its very end, stand for no place of the output.
    object->set_discarded_eh_frame_shndx(shndx);
    *off = -1;
    return os;
  }
  *off = os->add_input_section(this, object, shndx, ".eh_frame", shdr, reloc_shndx, false);
  return os;
}

#define MANDREL_EH_FRAME_INSTANCE(size, big_endian)                                            \
  template Output_section *Layout::layout_eh_frame<size, big_endian>(                          \
      Sized_relobj_file<size, big_endian> *, const unsigned char *, section_size_type,         \
      const unsigned char *, section_size_type, unsigned int,                                  \
      const vadeda::Shdr<size, big_endian> &, unsigned int, unsigned int, off_t *);            \
  template uint64_t Eh_frame_hdr::get_fde_pc<size, big_endian>(uint64_t, const unsigned char *, \
                                                                off_t, unsigned char);
MANDREL_EH_FRAME_INSTANCE(32, false)
MANDREL_EH_FRAME_INSTANCE(32, true)
MANDREL_EH_FRAME_INSTANCE(64, false)
MANDREL_EH_FRAME_INSTANCE(64, true)
#undef MANDREL_EH_FRAME_INSTANCE

}  // namespace mandrel
