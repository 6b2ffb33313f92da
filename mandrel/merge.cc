// Input-to-output offset maps of rearranged input sections.
#include "mandrel/merge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "mandrel/errors.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"

namespace mandrel {

Object_merge_map::Input_merge_map *Object_merge_map::get_input_merge_map(
    unsigned int shndx) const {
  mandrel_assert(shndx != -1U);
  for (const auto &p : section_merge_maps_)
    if (p.first == shndx) return p.second.get();
  return nullptr;
}

Object_merge_map::Input_merge_map *Object_merge_map::get_or_make_input_merge_map(
    const Output_section_data *output_data, unsigned int shndx) {
  Input_merge_map *map = get_input_merge_map(shndx);
  if (map != nullptr) {
    mandrel_assert(map->output_data == output_data);
    return map;
  }
  section_merge_maps_.emplace_back(shndx, std::make_unique<Input_merge_map>());
  map = section_merge_maps_.back().second.get();
  map->output_data = output_data;
  return map;
}

void Object_merge_map::add_mapping(const Output_section_data *output_data, unsigned int shndx,
                                   off_t input_offset, uint64_t length, off_t output_offset) {
  Input_merge_map *map = get_or_make_input_merge_map(output_data, shndx);
  if (!map->entries.empty()) {
    Input_merge_entry &last = map->entries.back();
    const off_t last_end = last.input_offset + static_cast<off_t>(last.length);
    if (input_offset < last_end) {
      // Out of order: allowed only wholly before the last range.
      mandrel_assert(input_offset + static_cast<off_t>(length) <= last.input_offset);
      map->sorted = false;
    } else if (input_offset == last_end &&
               ((output_offset == -1 && last.output_offset == -1) ||
                (output_offset != -1 && last.output_offset != -1 &&
                 output_offset == last.output_offset + static_cast<off_t>(last.length)))) {
      last.length += length;
      return;
    }
  }
  map->entries.push_back(Input_merge_entry{input_offset, length, output_offset});
}

const Output_section_data *Object_merge_map::find_merge_section(unsigned int shndx) const {
  const Input_merge_map *map = get_input_merge_map(shndx);
  return map == nullptr ? nullptr : map->output_data;
}

bool Object_merge_map::get_output_offset(unsigned int shndx, off_t input_offset,
                                         off_t *output_offset) const {
  Input_merge_map *map = get_input_merge_map(shndx);
  if (map == nullptr) return false;
  if (!map->sorted) {
    std::sort(map->entries.begin(), map->entries.end(),
              [](const Input_merge_entry &a, const Input_merge_entry &b) {
                return a.input_offset < b.input_offset;
              });
    map->sorted = true;
  }
  auto p = std::upper_bound(map->entries.begin(), map->entries.end(), input_offset,
                            [](off_t off, const Input_merge_entry &e) {
                              return off < e.input_offset;
                            });
  if (p == map->entries.begin()) return false;
  --p;
  if (static_cast<uint64_t>(input_offset - p->input_offset) >= p->length) return false;
  *output_offset =
      p->output_offset == -1 ? -1 : p->output_offset + (input_offset - p->input_offset);
  return true;
}

template <typename Address>
void Object_merge_map::initialize_input_to_output_map(
    unsigned int shndx, Address starting_address,
    std::unordered_map<int64_t, Address> *map) const {
  const Input_merge_map *m = get_input_merge_map(shndx);
  mandrel_assert(m != nullptr && map->empty());
  map->reserve(m->entries.size());
  for (const Input_merge_entry &e : m->entries) {
    const Address v =
        e.output_offset == -1 ? 0 : static_cast<Address>(e.output_offset) + starting_address;
    map->emplace(e.input_offset, v);
  }
}

template void Object_merge_map::initialize_input_to_output_map<uint32_t>(
    unsigned int, uint32_t, std::unordered_map<int64_t, uint32_t> *) const;
template void Object_merge_map::initialize_input_to_output_map<uint64_t>(
    unsigned int, uint64_t, std::unordered_map<int64_t, uint64_t> *) const;

}  // namespace mandrel

// Merged data.

namespace mandrel {

bool Output_merge_base::do_output_offset(const Relobj *object, unsigned int shndx, off_t offset,
                                         off_t *poutput) const {
  const Object_merge_map *map = object->object_merge_map();
  if (map == nullptr || map->find_merge_section(shndx) != this) return false;
  return map->get_output_offset(shndx, offset, poutput);
}

Output_merge_data::Output_merge_data(uint64_t entsize, uint64_t addralign)
    : Output_merge_base(entsize, addralign),
      hashtable_(128, Merge_data_hash{this}, Merge_data_eq{this}) {}

size_t Output_merge_data::Merge_data_hash::operator()(off_t k) const {
  mandrel_assert(k >= 0 && static_cast<size_t>(k) < d->len_);
  uint64_t h = 0xcbf29ce484222325ULL;
  const unsigned char *p = d->p_ + k;
  for (uint64_t i = 0; i < d->entsize(); ++i) {
    h ^= p[i];
    h *= 0x100000001b3ULL;
  }
  return static_cast<size_t>(h);
}

bool Output_merge_data::Merge_data_eq::operator()(off_t a, off_t b) const {
  mandrel_assert(a >= 0 && static_cast<size_t>(a) < d->len_ && b >= 0 &&
                 static_cast<size_t>(b) < d->len_);
  return std::memcmp(d->p_ + a, d->p_ + b, d->entsize()) == 0;
}

Merge_input_contents::Merge_input_contents(Relobj *object, unsigned int shndx, off_t sh_offset,
                                           section_size_type length) {
  section_size_type uncompressed;
  if (!object->section_is_compressed(shndx, &uncompressed)) {
    view_.reset(object->get_lasting_view(sh_offset, length, false, true));
    data_ = view_->data();
    return;
  }
  // A compressed input is merged from its decompressed bytes, as an
  // uncompressed copy of the same object would be; the object may free
  // what it decompressed in advance before the merged data is written.
  section_size_type len;
  bool is_new;
  const unsigned char *p = object->decompressed_section_contents(shndx, &len, &is_new);
  // A section that does not decompress has been reported, once, and is
  // left to be placed as it is, without its bytes or relocations.
  if (p == nullptr) return;
  if (len != length) {
    if (is_new) delete[] p;
    return;
  }
  if (is_new) {
    decompressed_.reset(const_cast<unsigned char *>(p));
  } else {
    decompressed_.reset(new (std::nothrow) unsigned char[len]);
    if (decompressed_ == nullptr) mandrel_nomem();
    std::memcpy(decompressed_.get(), p, len);
  }
  data_ = decompressed_.get();
}

bool Output_merge_data::add_merge_input(Relobj *object, unsigned int shndx, off_t sh_offset,
                                        section_size_type length) {
  const uint64_t entsize = this->entsize();
  if (length % entsize != 0) return false;
  // The constants are copied; the contents are needed only here.
  const Merge_input_contents contents(object, shndx, sh_offset, length);
  const unsigned char *p = contents.data();
  if (p == nullptr) return false;
  input_count_ += length / entsize;
  const uint64_t align = addralign();
  const size_t slot = static_cast<size_t>(entsize > align ? entsize : align);
  for (section_size_type i = 0; i < length; i += entsize) {
    if (len_ + slot > alc_) {
      const size_t want = alc_ == 0 ? 128 * slot : 2 * alc_;
      unsigned char *np = static_cast<unsigned char *>(std::realloc(p_, want));
      if (np == nullptr) mandrel_nomem();
      p_ = np;
      alc_ = want;
    }
    off_t k = static_cast<off_t>(len_);
    std::memcpy(p_ + len_, p + i, entsize);
    std::memset(p_ + len_ + entsize, 0, slot - entsize);
    len_ += slot;
    auto ins = hashtable_.insert(k);
    if (!ins.second) {
      len_ -= slot;
      k = *ins.first;
    }
    object->add_merge_mapping(this, shndx, static_cast<off_t>(i), entsize, k);
  }
  return true;
}

void Output_merge_data::set_final_data_size() {
  if (len_ > 0 && len_ < alc_) {
    unsigned char *np = static_cast<unsigned char *>(std::realloc(p_, len_));
    mandrel_assert(np != nullptr);
    p_ = np;
    alc_ = len_;
  }
  hashtable_.clear();
  set_data_size(static_cast<off_t>(len_));
}

void Output_merge_data::do_write(Output_file *of) {
  if (len_ > 0) std::memcpy(of->get_output_view(offset(), data_size()), p_, len_);
}

void Output_merge_data::do_write_to_buffer(unsigned char *buffer) {
  if (len_ > 0) std::memcpy(buffer, p_, len_);
}

void Output_merge_data::do_print_merge_stats(const char *section_name) {
  std::fprintf(stderr, "%s: %s merged constants size: %lu; input: %zu; output: %zu\n",
               program_name, section_name, static_cast<unsigned long>(entsize()), input_count_,
               len_ / static_cast<size_t>(entsize() > addralign() ? entsize() : addralign()));
}

template <typename Char_type>
Output_merge_string<Char_type>::Output_merge_string(uint64_t addralign)
    : Output_merge_base(sizeof(Char_type), addralign), stringpool_(addralign) {
  stringpool_.set_no_zero_null();
}

template <typename Char_type>
bool Output_merge_string<Char_type>::add_merge_input(Relobj *object, unsigned int shndx,
                                                     off_t sh_offset,
                                                     section_size_type length) {
  const size_t csize = sizeof(Char_type);
  if (length % csize != 0) {
    object->error("mergeable string section length not multiple of character size");
    return false;
  }
  // Byte strings stay in the input's view; wider characters are copied, as
  // the view need not be aligned for them.
  const bool in_place = csize == 1;
  Merge_input_contents contents(object, shndx, sh_offset, length);
  const unsigned char *base = contents.data();
  if (base == nullptr) return false;
  auto char_at = [base](size_t off) {
    Char_type c;
    std::memcpy(&c, base + off, sizeof c);
    return c;
  };
  const std::string secname = object->section_name(shndx);
  if (char_at(length - csize) != 0)
    mandrel_warning("%s: last entry in mergeable string section '%s' not null terminated",
                    object->name().c_str(), secname.c_str());
  Merged_strings_list list{object, shndx, {}};
  const uint64_t align = addralign();
  bool misaligned = false;
  std::vector<Char_type> copy;
  size_t off = 0;
  while (off < length) {
    size_t end = off;
    while (end < length && char_at(end) != 0) end += csize;
    const size_t chars = (end - off) / csize;
    const Char_type *s;
    if (in_place) {
      s = reinterpret_cast<const Char_type *>(base + off);
    } else {
      copy.resize(chars + 1);
      if (chars > 0) std::memcpy(copy.data(), base + off, chars * csize);
      s = copy.data();
    }
    typename Stringpool_template<Char_type>::Key key;
    stringpool_.add_with_length(s, chars, !in_place, &key);
    if (chars > 0 || end < length) ++input_count_;
    if (chars > 0 && align > 1 && off % align != 0) misaligned = true;
    list.merged_strings.push_back(Merged_string{static_cast<off_t>(off), key});
    off = end + csize;
  }
  if (misaligned)
    mandrel_warning("%s: section %s contains incorrectly aligned strings; the alignment of "
                    "those strings won't be preserved",
                    object->name().c_str(), secname.c_str());
  list.merged_strings.push_back(Merged_string{static_cast<off_t>(off), 0});
  input_size_ += off;
  merged_strings_lists_.push_back(std::move(list));
  if (in_place) inputs_.push_back(std::move(contents));
  return true;
}

template <typename Char_type>
void Output_merge_string<Char_type>::set_final_data_size() {
  stringpool_.set_string_offsets();
  for (const Merged_strings_list &l : merged_strings_lists_) {
    off_t last_input = 0;
    off_t last_output = 0;
    for (const Merged_string &m : l.merged_strings) {
      if (m.offset != last_input)
        l.object->add_merge_mapping(this, l.shndx, last_input,
                                    static_cast<uint64_t>(m.offset - last_input), last_output);
      if (m.stringpool_key != 0) last_output = stringpool_.get_offset_from_key(m.stringpool_key);
      last_input = m.offset;
    }
  }
  merged_strings_lists_.clear();
  merged_strings_lists_.shrink_to_fit();
  set_data_size(static_cast<off_t>(stringpool_.get_strtab_size()));
}

template <typename Char_type>
void Output_merge_string<Char_type>::do_write(Output_file *of) {
  const off_t len = data_size();
  if (len > 0)
    stringpool_.write_to_buffer(of->get_output_view(offset(), len), static_cast<size_t>(len));
}

template <typename Char_type>
void Output_merge_string<Char_type>::do_write_to_buffer(unsigned char *buffer) {
  const off_t len = data_size();
  if (len > 0) stringpool_.write_to_buffer(buffer, static_cast<size_t>(len));
}

template <typename Char_type>
void Output_merge_string<Char_type>::do_print_merge_stats(const char *section_name) {
  static const char *const names[] = {"strings", "16-bit strings", "", "32-bit strings"};
  char label[200];
  std::snprintf(label, sizeof label, "%s merged %s", section_name, names[sizeof(Char_type) - 1]);
  std::fprintf(stderr, "%s: %s input bytes: %zu\n", program_name, label, input_size_);
  std::fprintf(stderr, "%s: %s input strings: %zu\n", program_name, label, input_count_);
  stringpool_.print_stats(label);
}

template class Output_merge_string<char>;
template class Output_merge_string<uint16_t>;
template class Output_merge_string<uint32_t>;

// The output section's side: one merged data object per kind, size and
// alignment.
bool Output_section::add_merge_input_section(Relobj *object, unsigned int shndx,
                                             vadeda::Elf_Xword flags, uint64_t entsize,
                                             uint64_t addralign, off_t sh_offset,
                                             size_t length) {
  // Merged data cannot be taken back by a relaxation checkpoint.
  mandrel_assert(checkpoint_ == nullptr);
  if (entsize == 0 || length == 0) return false;
  // A huge alignment would make every slot that large.
  if (addralign > 65536) return false;
  const bool is_string = (flags & vadeda::SHF_STRINGS) != 0;
  for (const Merge_section &m : merge_sections_)
    if (m.is_string == is_string && m.entsize == entsize && m.addralign == addralign)
      return m.data->add_merge_input(object, shndx, sh_offset, length);
  // Held until the section owns it: a fatal message while reading the
  // input may leave through an exit hook that unwinds.
  std::unique_ptr<Output_merge_base> data;
  if (!is_string)
    data.reset(new Output_merge_data(entsize, addralign));
  else if (entsize == 1)
    data.reset(new Output_merge_string<char>(addralign));
  else if (entsize == 2)
    data.reset(new Output_merge_string<uint16_t>(addralign));
  else if (entsize == 4)
    data.reset(new Output_merge_string<uint32_t>(addralign));
  else
    return false;
  if (!data->add_merge_input(object, shndx, sh_offset, length)) return false;
  Output_merge_base *owned = data.release();
  add_output_section_data(owned);
  merge_sections_.push_back(Merge_section{is_string, entsize, addralign, owned});
  return true;
}

}  // namespace mandrel
