// Input objects: the base classes, the object factory, relocatable object
// reading and the object list.
#include "mandrel/object.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "mandrel/compressed_output.h"
#include "mandrel/dwarf_reader.h"
#include "mandrel/dynobj.h"
#include "mandrel/errors.h"
#include "mandrel/gc.h"
#include "mandrel/incremental.h"
#include "mandrel/layout.h"
#include "mandrel/merge.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/reloc.h"
#include "mandrel/symtab.h"
#include "mandrel/target-select.h"
#include "mandrel/target.h"

namespace mandrel {

uint64_t Relobj::map_to_kept_section(unsigned int shndx, bool *found) const {
  auto p = kept_comdat_sections_.find(shndx);
  if (p != kept_comdat_sections_.end()) {
    const Relobj *kept_object = p->second.first;
    const unsigned int kept_shndx = p->second.second;
    Output_section *os = kept_object->output_section(kept_shndx);
    const uint64_t offset = kept_object->output_section_offset(kept_shndx);
    if (os != nullptr && offset != static_cast<uint64_t>(-1)) {
      *found = true;
      return os->address() + offset;
    }
  }
  *found = false;
  return 0;
}

Read_symbols_data::~Read_symbols_data() {
  delete section_headers;
  delete section_names;
  delete symbols;
  delete symbol_names;
  delete versym;
  delete verdef;
  delete verneed;
}

// Object.

Object::Object(const std::string &name, Input_file *input_file, bool is_dynamic, off_t offset)
    : name_(name), input_file_(input_file), offset_(offset), is_dynamic_(is_dynamic),
      is_needed_(false), uses_split_stack_(false), has_no_split_stack_(false), no_export_(false),
      is_in_system_directory_(false), as_needed_(false), is_pluginobj_(false),
      is_incremental_(false), is_damaged_(false) {
  if (input_file != nullptr) {
    input_file->file().add_object();
    is_in_system_directory_ = input_file->is_in_system_directory();
    as_needed_ = input_file->options().as_needed();
  }
}

Object::~Object() {
  if (input_file_ != nullptr) input_file_->file().remove_object();
  if (compressed_sections_ != nullptr) {
    for (auto &p : *compressed_sections_) delete[] p.second.contents;
    delete compressed_sections_;
  }
  delete xindex_;
}

Input_file *Object::input_file() const {
  mandrel_assert(input_file_ != nullptr);
  return input_file_;
}

Timespec Object::do_get_mtime() { return input_file()->file().get_mtime(); }

size_t Object::count_defined_here(const std::vector<Symbol *> &symbols) const {
  size_t count = 0;
  for (const Symbol *sym : symbols)
    if (sym != nullptr && sym->source() == Symbol::FROM_OBJECT && sym->object() == this &&
        sym->is_defined())
      ++count;
  return count;
}

// An input an update reuses unchanged has no file and was not read for
// its symbols alone.
bool Object::just_symbols() const {
  return input_file_ != nullptr && input_file_->just_symbols();
}
// An object an update reuses unchanged has no file to lock or release.
void Object::lock(const Task *t) {
  if (input_file_ != nullptr) input_file()->file().lock(t);
}
void Object::unlock(const Task *t) {
  if (input_file_ != nullptr) input_file()->file().unlock(t);
}
bool Object::is_locked() const {
  return input_file_ != nullptr && input_file()->file().is_locked();
}
Task_token *Object::token() {
  return input_file_ != nullptr ? input_file()->file().token() : nullptr;
}
void Object::release() {
  if (input_file_ != nullptr) input_file()->file().release();
}

const unsigned char *Object::get_view(off_t start, section_size_type size, bool aligned,
                                      bool cache) {
  return input_file()->file().get_view(offset_, start, size, aligned, cache);
}

File_view *Object::get_lasting_view(off_t start, section_size_type size, bool aligned,
                                    bool cache) {
  return input_file()->file().get_lasting_view(offset_, start, size, aligned, cache);
}

void Object::read(off_t start, section_size_type size, void *p) {
  input_file()->file().read(offset_ + start, size, p);
}

void Object::error(const char *format, ...) const {
  va_list args;
  va_start(args, format);
  char *buf = nullptr;
  if (vasprintf(&buf, format, args) < 0) mandrel_nomem();
  va_end(args);
  mandrel_error("%s: %s", name_.c_str(), buf);
  std::free(buf);
}

bool Object::first_report(const std::string &cause) const {
  // Only refusals come here, from whichever task scans or relocates.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  if (std::find(reported_causes_.begin(), reported_causes_.end(), cause) !=
      reported_causes_.end())
    return false;
  reported_causes_.push_back(cause);
  return true;
}

void Object::mandrel_assert_xindex_unset() const { mandrel_assert(xindex_ == nullptr); }

unsigned int Object::adjust_reserved_sym_shndx(unsigned int symndx, unsigned int shndx,
                                               bool *is_ordinary) {
  if (shndx == vadeda::SHN_XINDEX) {
    if (xindex_ == nullptr) xindex_ = do_initialize_xindex();
    shndx = xindex_->sym_xindex_to_shndx(this, symndx);
    *is_ordinary = true;
  } else {
    *is_ordinary = false;
  }
  return shndx;
}

bool Object::find_compressed(unsigned int shndx, section_size_type *uncompressed_size,
                             uint64_t *addralign) const {
  auto p = compressed_sections_->find(shndx);
  if (p == compressed_sections_->end()) return false;
  if (uncompressed_size != nullptr) *uncompressed_size = p->second.size;
  if (addralign != nullptr) *addralign = p->second.addralign;
  return true;
}

// Deflate streams expand at most about 1032 to 1; a header that claims more
// cannot be honest, so no buffer of that size is made.
static bool plausible_uncompressed_size(section_size_type compressed,
                                        section_size_type uncompressed) {
  return compressed > 0 && uncompressed / 1032 <= compressed;
}

template <int size, bool big_endian>
bool Object::decompress_contents(const unsigned char *contents, section_size_type contents_size,
                                 const Compressed_section_info &info, unsigned char *out) {
  const unsigned char *stream;
  section_size_type stream_size;
  if (info.flag & vadeda::SHF_COMPRESSED) {
    const int chdr_size = vadeda::Elf_sizes<size>::chdr_size;
    if (contents_size < static_cast<section_size_type>(chdr_size)) return false;
    vadeda::Chdr<size, big_endian> chdr(contents);
    if (chdr.get_ch_type() != vadeda::ELFCOMPRESS_ZLIB) return false;
    stream = contents + chdr_size;
    stream_size = contents_size - chdr_size;
  } else {
    // "ZLIB" and an 8-byte big-endian size.
    if (contents_size < 12) return false;
    stream = contents + 12;
    stream_size = contents_size - 12;
  }
  return zlib_decompress(stream, stream_size, out, info.size);
}

bool Object::inflates_to_nothing(off_t start, section_size_type size) {
  unsigned char none;
  return zlib_decompress(get_view(start, size, false, false), size, &none, 0);
}

const unsigned char *Object::decompressed_section_contents(unsigned int shndx,
                                                           section_size_type *plen, bool *is_new) {
  section_size_type len;
  const unsigned char *raw = do_section_contents(shndx, &len, false);
  *is_new = false;
  if (compressed_sections_ == nullptr) {
    *plen = len;
    return raw;
  }
  auto p = compressed_sections_->find(shndx);
  if (p == compressed_sections_->end()) {
    *plen = len;
    return raw;
  }
  Compressed_section_info &info = p->second;
  if (info.contents != nullptr) {
    *plen = info.size;
    return info.contents;
  }
  if (info.damaged) return nullptr;
  if (!plausible_uncompressed_size(len, info.size)) {
    report_damaged(shndx, &info);
    return nullptr;
  }
  unsigned char *buf = new (std::nothrow) unsigned char[info.size + 1];
  if (buf == nullptr) mandrel_nomem();
  bool ok;
  if (elfsize() == 32)
    ok = is_big_endian() ? decompress_contents<32, true>(raw, len, info, buf)
                         : decompress_contents<32, false>(raw, len, info, buf);
  else
    ok = is_big_endian() ? decompress_contents<64, true>(raw, len, info, buf)
                         : decompress_contents<64, false>(raw, len, info, buf);
  if (!ok) {
    // A failed inflate leaves nothing the caller may use.
    delete[] buf;
    report_damaged(shndx, &info);
    return nullptr;
  }
  *plen = info.size;
  *is_new = true;
  return buf;
}

void Object::report_damaged(unsigned int shndx, Compressed_section_info *info) {
  if (info->damaged) return;
  info->damaged = true;
  error("could not decompress section %s", do_section_name(shndx).c_str());
}

void Object::discard_decompressed_sections() {
  if (compressed_sections_ != nullptr) {
    for (auto &p : *compressed_sections_) {
      delete[] p.second.contents;
      p.second.contents = nullptr;
    }
  }
  do_discard_decompressed_sections();
}

bool Object::handle_gnu_warning_section(const char *name, unsigned int shndx, std::string *symbol,
                                        std::string *text) {
  static const char prefix[] = ".gnu.warning.";
  if (std::strncmp(name, prefix, sizeof prefix - 1) != 0) return false;
  *symbol = name + sizeof prefix - 1;
  section_size_type len;
  const unsigned char *contents = section_contents(shndx, &len, false);
  if (len == 0) {
    *text = *symbol;
  } else {
    // The text ends at its first NUL or at the end of the section.
    const void *nul = std::memchr(contents, '\0', len);
    const size_t n = nul ? static_cast<const unsigned char *>(nul) - contents : len;
    text->assign(reinterpret_cast<const char *>(contents), n);
  }
  return true;
}

bool Object::handle_split_stack_section(const char *name) {
  if (std::strcmp(name, ".note.GNU-split-stack") == 0) {
    uses_split_stack_ = true;
    return true;
  }
  if (std::strcmp(name, ".note.GNU-no-split-stack") == 0) {
    has_no_split_stack_ = true;
    return true;
  }
  return false;
}

template <int size, bool big_endian>
void Object::read_section_data(vadeda::Elf_file<size, big_endian, Object> *elf_file,
                               Read_symbols_data *sd) {
  const int shdr_size = vadeda::Elf_sizes<size>::shdr_size;
  const unsigned int shnum = this->shnum();
  sd->section_headers =
      get_lasting_view(elf_file->shoff(), static_cast<section_size_type>(shnum) * shdr_size, true,
                       true);
  const unsigned int shstrndx = elf_file->shstrndx();
  sd->section_names = nullptr;
  sd->section_names_size = 0;
  const uint64_t filesize = static_cast<uint64_t>(input_file()->file().filesize());
  const uint64_t avail = filesize > static_cast<uint64_t>(offset_)
                             ? filesize - static_cast<uint64_t>(offset_) : 0;
  if (shstrndx >= shnum) {
    if (shnum > 0) error("bad shstrndx: %u >= %u", shstrndx, shnum);
  } else {
    vadeda::Shdr<size, big_endian> shdrnames(sd->section_headers->data() +
                                             static_cast<size_t>(shstrndx) * shdr_size);
    if (shdrnames.get_sh_type() != vadeda::SHT_STRTAB)
      error("section name section has wrong type: %u", shdrnames.get_sh_type());
    // A names table that does not fit is reported with the others below.
    if (fits_in(avail, shdrnames.get_sh_offset(), shdrnames.get_sh_size())) {
      sd->section_names_size = shdrnames.get_sh_size();
      sd->section_names =
          get_lasting_view(shdrnames.get_sh_offset(), sd->section_names_size, false, false);
    }
  }
  check_section_extents<size, big_endian>(sd, avail);
}

// Every section's bytes must lie in the file before anything is sized,
// allocated or reserved from them.  The refusal is the one the read of
// those bytes would give, given before anything is made from the extent.
template <int size, bool big_endian>
void Object::check_section_extents(const Read_symbols_data *sd, uint64_t avail) {
  const int shdr_size = vadeda::Elf_sizes<size>::shdr_size;
  const unsigned char *pshdrs = sd->section_headers->data();
  const unsigned int shnum = this->shnum();
  for (unsigned int i = 1; i < shnum; ++i) {
    const vadeda::Shdr<size, big_endian> shdr(pshdrs + static_cast<size_t>(i) * shdr_size);
    if (shdr.get_sh_type() == vadeda::SHT_NOBITS) continue;
    const uint64_t off = shdr.get_sh_offset();
    const uint64_t len = shdr.get_sh_size();
    if (fits_in(avail, off, len)) continue;
    mandrel_fatal("%s: attempt to map %lld bytes at offset %lld exceeds size of file; the file "
                  "may be corrupt",
                  input_file()->file().filename().c_str(), static_cast<long long>(len),
                  static_cast<long long>(off));
  }
}

template <int size, bool big_endian>
const unsigned char *Object::find_shdr(const unsigned char *pshdrs, const char *name,
                                       const char *names, section_size_type names_size,
                                       const unsigned char *hdr) const {
  const int shdr_size = vadeda::Elf_sizes<size>::shdr_size;
  const unsigned char *hdr_end = pshdrs + static_cast<size_t>(shdr_size) * this->shnum();
  const size_t name_len = std::strlen(name) + 1;
  // The search goes on from a previous hit with its name offset first, then
  // through the later occurrences of the name; each step moves forward, so
  // it ends.
  size_t off;
  const unsigned char *scan_from;
  if (hdr != nullptr) {
    off = vadeda::Shdr<size, big_endian>(hdr).get_sh_name();
    scan_from = hdr + shdr_size;
  } else {
    const void *found = memmem(names, names_size, name, name_len);
    if (found == nullptr) return nullptr;
    off = static_cast<const char *>(found) - names;
    if (off == 0) return pshdrs;
    scan_from = pshdrs + shdr_size;
  }
  while (true) {
    for (const unsigned char *h = scan_from; h < hdr_end; h += shdr_size)
      if (vadeda::Shdr<size, big_endian>(h).get_sh_name() == off) return h;
    if (off + 1 >= names_size) return nullptr;
    const void *found = memmem(names + off + 1, names_size - off - 1, name, name_len);
    if (found == nullptr) return nullptr;
    off = static_cast<const char *>(found) - names;
    scan_from = pshdrs + shdr_size;
  }
}

// Xindex.

template <int size, bool big_endian>
void Xindex::read_symtab_xindex(Object *object, unsigned int xindex_shndx,
                                const unsigned char *pshdrs) {
  mandrel_assert(symtab_xindex_.empty());
  const unsigned char *bytes;
  section_size_type len;
  if (pshdrs != nullptr) {
    vadeda::Shdr<size, big_endian> shdr(pshdrs +
                                        static_cast<size_t>(xindex_shndx) *
                                            vadeda::Elf_sizes<size>::shdr_size);
    len = shdr.get_sh_size();
    bytes = object->get_view(shdr.get_sh_offset(), len, true, false);
  } else {
    bytes = object->section_contents(xindex_shndx, &len, false);
  }
  const size_t count = len / 4;
  symtab_xindex_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    unsigned int shndx = vadeda::Swap_unaligned<32, big_endian>::readval(bytes + 4 * i);
    if (shndx >= vadeda::SHN_LORESERVE) shndx += large_shndx_offset_;
    symtab_xindex_.push_back(shndx);
  }
}

template <int size, bool big_endian>
void Xindex::initialize_symtab_xindex(Object *object, unsigned int symtab_shndx) {
  if (!symtab_xindex_.empty()) return;
  mandrel_assert(symtab_shndx != 0);
  for (unsigned int i = object->shnum(); i > 0; --i) {
    const unsigned int shndx = i - 1;
    if (object->section_type(shndx) != vadeda::SHT_SYMTAB_SHNDX) continue;
    unsigned int link = object->section_link(shndx);
    if (link >= vadeda::SHN_LORESERVE) link += large_shndx_offset_;
    if (link == symtab_shndx) {
      read_symtab_xindex<size, big_endian>(object, shndx, nullptr);
      return;
    }
  }
  object->error("missing SHT_SYMTAB_SHNDX section");
}

unsigned int Xindex::sym_xindex_to_shndx(Object *object, unsigned int symndx) {
  if (symndx >= symtab_xindex_.size()) {
    object->error("symbol %u out of range for SHT_SYMTAB_SHNDX section", symndx);
    return vadeda::SHN_UNDEF;
  }
  const unsigned int shndx = symtab_xindex_[symndx];
  if (shndx < vadeda::SHN_LORESERVE || shndx >= object->shnum()) {
    object->error("extended index for symbol %u out of range: %u", symndx, shndx);
    return vadeda::SHN_UNDEF;
  }
  return shndx;
}

// GOT offset lists.

void Got_offset_list::set_offset(unsigned int got_type, unsigned int got_offset) {
  if (got_type_ == -1U) {
    got_type_ = got_type;
    got_offset_ = got_offset;
    return;
  }
  for (Got_offset_list *g = this; g != nullptr; g = g->got_next_) {
    if (g->got_type_ == got_type) {
      g->got_offset_ = got_offset;
      return;
    }
  }
  Got_offset_list *g = new Got_offset_list(got_type, got_offset);
  g->got_next_ = got_next_;
  got_next_ = g;
}

unsigned int Got_offset_list::get_offset(unsigned int got_type) const {
  for (const Got_offset_list *g = this; g != nullptr; g = g->got_next_)
    if (g->got_type_ == got_type) return g->got_offset_;
  return -1U;
}

void Got_offset_list::for_all_got_offsets(Visitor *v) const {
  if (got_type_ == -1U) return;
  for (const Got_offset_list *g = this; g != nullptr; g = g->got_next_)
    v->visit(g->got_type_, g->got_offset_);
}

// Local symbol values.

template <int size>
Symbol_value<size>::Symbol_value(Symbol_value &&other) noexcept
    : output_symtab_index_(other.output_symtab_index_),
      output_dynsym_index_(other.output_dynsym_index_), input_shndx_(other.input_shndx_),
      is_ordinary_shndx_(other.is_ordinary_shndx_), is_section_symbol_(other.is_section_symbol_),
      is_tls_symbol_(other.is_tls_symbol_), is_ifunc_symbol_(other.is_ifunc_symbol_),
      has_output_value_(other.has_output_value_), u_(other.u_) {
  // The merged record moves with the value.
  other.has_output_value_ = true;
  other.u_.value = 0;
}

template <int size>
void Symbol_value<size>::set_input_shndx(unsigned int shndx, bool is_ordinary) {
  input_shndx_ = shndx;
  // The index must fit its 27 bits.
  mandrel_assert(input_shndx_ == shndx);
  is_ordinary_shndx_ = is_ordinary;
}

template <int size>
void Symbol_value<size>::set_is_section_symbol() {
  mandrel_assert(!needs_output_dynsym_entry());
  is_section_symbol_ = true;
}

template <int size>
void Symbol_value<size>::set_merged_symbol_value(Merged_symbol_value<size> *msv) {
  mandrel_assert(is_section_symbol_);
  if (!has_output_value_) delete u_.merged_symbol_value;
  u_.merged_symbol_value = msv;
  has_output_value_ = false;
}

template <int size>
bool Symbol_value<size>::may_be_discarded_from_output_symtab() const {
  mandrel_assert(output_symtab_index_ == 0 || output_symtab_index_ == -2U);
  return output_symtab_index_ == 0;
}

template <int size>
bool Symbol_value<size>::has_output_symtab_entry() const {
  mandrel_assert(output_symtab_index_ != 0 && output_symtab_index_ != -2U);
  return output_symtab_index_ != -1U;
}

template <int size>
unsigned int Symbol_value<size>::output_symtab_index() const {
  mandrel_assert(output_symtab_index_ != 0 && output_symtab_index_ != -1U &&
                 output_symtab_index_ != -2U);
  return output_symtab_index_;
}

template <int size>
void Symbol_value<size>::set_must_have_output_symtab_entry() {
  mandrel_assert(output_symtab_index_ == 0 || output_symtab_index_ == -2U);
  output_symtab_index_ = -2U;
}

template <int size>
void Symbol_value<size>::set_needs_output_dynsym_entry() {
  mandrel_assert(!is_section_symbol_);
  output_dynsym_index_ = 0;
}

template <int size>
bool Symbol_value<size>::has_output_dynsym_entry() const {
  mandrel_assert(output_dynsym_index_ != 0);
  return output_dynsym_index_ != -1U;
}

template <int size>
void Symbol_value<size>::set_output_dynsym_index(unsigned int i) {
  mandrel_assert(output_dynsym_index_ == 0);
  mandrel_assert(i != 0 && i != -1U);
  output_dynsym_index_ = i;
}

template <int size>
unsigned int Symbol_value<size>::output_dynsym_index() const {
  mandrel_assert(output_dynsym_index_ != 0 && output_dynsym_index_ != -1U);
  return output_dynsym_index_;
}

template <int size>
template <bool big_endian>
typename Symbol_value<size>::Value Symbol_value<size>::merged_value(
    const Sized_relobj_file<size, big_endian> *object, Value addend) const {
  mandrel_assert(is_ordinary_shndx_);
  return u_.merged_symbol_value->value(object, input_shndx_, addend);
}

template <int size>
template <bool big_endian>
void Symbol_value<size>::initialize_input_to_output_map(
    const Sized_relobj_file<size, big_endian> *object) {
  if (has_output_value_) return;
  mandrel_assert(is_section_symbol_ && is_ordinary_shndx_);
  u_.merged_symbol_value->initialize_input_to_output_map(object, input_shndx_);
}

template <int size>
void Symbol_value<size>::free_input_to_output_map() {
  if (!has_output_value_) u_.merged_symbol_value->free_input_to_output_map();
}

template <int size>
template <bool big_endian>
void Merged_symbol_value<size>::initialize_input_to_output_map(
    const Sized_relobj_file<size, big_endian> *object, unsigned int input_shndx) {
  object->initialize_input_to_output_map(input_shndx, output_start_address_, &output_addresses_);
}

template <int size>
template <bool big_endian>
typename Merged_symbol_value<size>::Value Merged_symbol_value<size>::value(
    const Sized_relobj_file<size, big_endian> *object, unsigned int input_shndx,
    Value addend) const {
  // A small negative addend is taken from the start of the section rather
  // than naming a datum inside it.
  Value input_offset = input_value_;
  if (addend < 0xffffff00) {
    input_offset += addend;
    addend = 0;
  }
  auto p = output_addresses_.find(static_cast<int64_t>(input_offset));
  if (p != output_addresses_.end()) return p->second + addend;
  return value_from_output_section(object, input_shndx, input_offset) + addend;
}

template <int size>
template <bool big_endian>
typename Merged_symbol_value<size>::Value Merged_symbol_value<size>::value_from_output_section(
    const Sized_relobj_file<size, big_endian> *object, unsigned int input_shndx,
    Value input_offset) const {
  uint64_t output_offset;
  // An addend that leads outside the merged section names no datum of it:
  // reported on the object, the value is 0.
  if (!object->merge_output_offset(input_shndx, input_offset, &output_offset)) {
    if (object->first_report(Object::merged_offset_cause(input_shndx, input_offset)))
      object->error("reference to offset %llu of merged section %u is outside it",
                    static_cast<unsigned long long>(input_offset), input_shndx);
    return 0;
  }
  if (output_offset == -1ULL) return 0;
  return static_cast<Value>(output_offset) + output_start_address_;
}

#define MANDREL_SYMBOL_VALUE(size, big_endian)                                                  \
  template Symbol_value<size>::Value Symbol_value<size>::merged_value<big_endian>(             \
      const Sized_relobj_file<size, big_endian> *, Value) const;                               \
  template void Symbol_value<size>::initialize_input_to_output_map<big_endian>(                \
      const Sized_relobj_file<size, big_endian> *);
template class Symbol_value<32>;
template class Symbol_value<64>;
MANDREL_SYMBOL_VALUE(32, false)
MANDREL_SYMBOL_VALUE(32, true)
MANDREL_SYMBOL_VALUE(64, false)
MANDREL_SYMBOL_VALUE(64, true)
#undef MANDREL_SYMBOL_VALUE

// Relocation records.

Section_relocs::~Section_relocs() { delete contents; }

Section_relocs::Section_relocs(Section_relocs &&o) noexcept
    : reloc_shndx(o.reloc_shndx), data_shndx(o.data_shndx), contents(o.contents),
      sh_type(o.sh_type), reloc_count(o.reloc_count), output_section(o.output_section),
      needs_special_offset_handling(o.needs_special_offset_handling),
      is_data_section_allocated(o.is_data_section_allocated) {
  o.contents = nullptr;
}

Read_relocs_data::~Read_relocs_data() { delete local_symbols; }

template <int size, bool big_endian>
std::string Relocate_info<size, big_endian>::location(size_t, off_t reloffset) const {
  // An update's recorded relocation belongs to no input: the previous
  // output holds it.
  if (object == nullptr) {
    char buf[100];
    std::snprintf(buf, sizeof buf, "(+0x%llx)", static_cast<unsigned long long>(reloffset));
    return parameters->options().output_file_name() + std::string(buf);
  }
  // Built only when a message prints, so the line table is read here.
  {
    Sized_dwarf_line_info<size, big_endian> line_info(object, -1U);
    std::string line = line_info.addr_to_line(data_shndx, reloffset, nullptr);
    if (!line.empty()) return line;
  }
  std::string ret(object->name());
  Symbol_location_info info;
  if (object->get_symbol_location_info(data_shndx, reloffset, &info)) {
    if (!info.source_file.empty()) {
      ret += ":";
      ret += info.source_file;
    }
    ret += ":";
    if (info.enclosing_symbol_type == vadeda::STT_FUNC) ret += "function ";
    ret += info.enclosing_symbol_name;
    return ret;
  }
  char buf[100];
  std::snprintf(buf, sizeof buf, "+0x%llx)", static_cast<unsigned long long>(reloffset));
  return ret + "(" + object->section_name(data_shndx) + buf;
}

template <int size, bool big_endian>
bool Sized_relobj_file<size, big_endian>::get_symbol_location_info(unsigned int shndx,
                                                                   off_t offset,
                                                                   Symbol_location_info *info) {
  if (symtab_shndx_ == 0 || symtab_shndx_ == -1U) return false;
  section_size_type symbols_size;
  const unsigned char *symbols = this->section_contents(symtab_shndx_, &symbols_size, false);
  const unsigned int names_shndx = adjust_shndx(this->section_link(symtab_shndx_));
  if (symbols == nullptr || names_shndx == 0 || names_shndx >= this->shnum()) return false;
  section_size_type names_size;
  const char *names =
      reinterpret_cast<const char *>(this->section_contents(names_shndx, &names_size, false));
  if (names == nullptr) return false;
  // A name that starts outside the string section, or runs past it, is not
  // read.
  auto name_at = [&](unsigned int st_name, std::string *out) {
    if (st_name >= names_size) return false;
    *out = std::string(names + st_name, strnlen(names + st_name, names_size - st_name));
    return true;
  };
  typedef typename vadeda::Elf_types<size>::Elf_Addr Addr;
  const size_t count = symbols_size / sym_size;
  for (size_t i = 0; i < count; ++i) {
    vadeda::Sym<size, big_endian> sym(symbols + i * sym_size);
    if (sym.get_st_type() == vadeda::STT_FILE) {
      if (!name_at(sym.get_st_name(), &info->source_file)) info->source_file = "(invalid)";
      continue;
    }
    bool is_ordinary;
    const unsigned int sym_shndx =
        this->adjust_sym_shndx(static_cast<unsigned int>(i), sym.get_st_shndx(), &is_ordinary);
    if (!is_ordinary || sym_shndx != shndx) continue;
    const Addr value = sym.get_st_value();
    const Addr end = static_cast<Addr>(value + sym.get_st_size());
    if (!(static_cast<int64_t>(value) <= static_cast<int64_t>(offset) &&
          static_cast<int64_t>(offset) < static_cast<int64_t>(end)))
      continue;
    info->enclosing_symbol_type = sym.get_st_type();
    if (!name_at(sym.get_st_name(), &info->enclosing_symbol_name)) {
      info->enclosing_symbol_name = "(invalid)";
      return true;
    }
    info->enclosing_symbol_name = demangle(info->enclosing_symbol_name.c_str());
    return true;
  }
  return false;
}

template struct Relocate_info<32, false>;
template struct Relocate_info<32, true>;
template struct Relocate_info<64, false>;
template struct Relocate_info<64, true>;

// Output-side answers that only relocatable objects give.

uint64_t Object::do_output_section_address(unsigned int) { mandrel_unreachable(); }
uint64_t Object::do_output_section_offset(unsigned int) const { mandrel_unreachable(); }
unsigned char *Object::do_get_output_view(unsigned int, section_size_type *) const {
  mandrel_unreachable();
}

Relobj::~Relobj() {
  delete object_merge_map_;
  for (Relocatable_relocs *rr : map_to_relocatable_relocs_) delete rr;
  delete layout_data_;
}

bool Relobj::merge_output_offset(unsigned int shndx, uint64_t offset, uint64_t *poutput) const {
  if (object_merge_map_ == nullptr) return false;
  off_t out;
  if (!object_merge_map_->get_output_offset(shndx, static_cast<off_t>(offset), &out))
    return false;
  *poutput = static_cast<uint64_t>(out);
  return true;
}

void Relobj::add_merge_mapping(const Output_section_data *output_data, unsigned int shndx,
                               off_t input_offset, uint64_t length, off_t output_offset) {
  get_or_create_merge_map()->add_mapping(output_data, shndx, input_offset, length,
                                         output_offset);
}

Object_merge_map *Relobj::get_or_create_merge_map() {
  if (object_merge_map_ == nullptr) object_merge_map_ = new Object_merge_map();
  return object_merge_map_;
}

// Local GOT entries.

template <int size, bool big_endian>
bool Sized_relobj<size, big_endian>::do_local_has_got_offset(unsigned int symndx,
                                                             unsigned int got_type,
                                                             uint64_t addend) const {
  auto p = local_got_offsets_.find(Local_got_entry_key(symndx, addend));
  return p != local_got_offsets_.end() && p->second->get_offset(got_type) != -1U;
}

template <int size, bool big_endian>
unsigned int Sized_relobj<size, big_endian>::do_local_got_offset(unsigned int symndx,
                                                                 unsigned int got_type,
                                                                 uint64_t addend) const {
  auto p = local_got_offsets_.find(Local_got_entry_key(symndx, addend));
  mandrel_assert(p != local_got_offsets_.end());
  const unsigned int off = p->second->get_offset(got_type);
  mandrel_assert(off != -1U);
  return off;
}

template <int size, bool big_endian>
void Sized_relobj<size, big_endian>::do_set_local_got_offset(unsigned int symndx,
                                                             unsigned int got_type,
                                                             unsigned int got_offset,
                                                             uint64_t addend) {
  const Local_got_entry_key key(symndx, addend);
  auto p = local_got_offsets_.find(key);
  if (p != local_got_offsets_.end()) {
    p->second->set_offset(got_type, got_offset);
    return;
  }
  const bool inserted =
      local_got_offsets_.emplace(key, std::make_unique<Got_offset_list>(got_type, got_offset)).second;
  mandrel_assert(inserted);
}

template <int size, bool big_endian>
void Sized_relobj<size, big_endian>::do_for_all_local_got_entries(
    Got_offset_list::Visitor *v) const {
  const unsigned int count = this->local_symbol_count();
  for (unsigned int i = 0; i < count; ++i) {
    auto p = local_got_offsets_.find(Local_got_entry_key(i, 0));
    if (p == local_got_offsets_.end()) continue;
    v->start_symbol(i);
    p->second->for_all_got_offsets(v);
  }
}

// Local PLT entries and values.

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::set_local_plt_offset(unsigned int symndx,
                                                               unsigned int plt_offset) {
  const bool inserted = local_plt_offsets_.emplace(symndx, plt_offset).second;
  mandrel_assert(inserted);
}

template <int size, bool big_endian>
unsigned int Sized_relobj_file<size, big_endian>::do_local_plt_offset(unsigned int symndx) const {
  auto p = local_plt_offsets_.find(symndx);
  mandrel_assert(p != local_plt_offsets_.end());
  return p->second;
}

template <int size, bool big_endian>
uint64_t Sized_relobj_file<size, big_endian>::do_local_symbol_value(unsigned int symndx,
                                                                    uint64_t addend) const {
  return local_symbol(symndx)->value(this, static_cast<Address>(addend));
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::initialize_input_to_output_map(
    unsigned int shndx, Address starting_address,
    std::unordered_map<int64_t, Address> *map) const {
  const Object_merge_map *m = this->object_merge_map();
  mandrel_assert(m != nullptr);
  m->initialize_input_to_output_map(shndx, starting_address, map);
}

// The output side of an object's sections.

template <int size, bool big_endian>
uint64_t Sized_relobj<size, big_endian>::do_output_section_address(unsigned int shndx) {
  if (this->just_symbols()) return this->section_address(shndx);
  Output_section *os = this->output_section(shndx);
  mandrel_assert(os != nullptr);
  return os->address();
}

// Sized_relobj_file.

template <int size, bool big_endian>
Sized_relobj_file<size, big_endian>::Sized_relobj_file(const std::string &name,
                                                       Input_file *input_file, off_t offset,
                                                       const vadeda::Ehdr<size, big_endian> &ehdr)
    : Sized_relobj<size, big_endian>(name, input_file, offset), elf_file_(this, ehdr),
      e_type_(ehdr.get_e_type()) {}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::setup() {
  this->set_shnum(elf_file_.shnum());
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::find_symtab(const unsigned char *pshdrs) {
  symtab_shndx_ = 0;
  unsigned int xindex_shndx = 0;
  unsigned int xindex_link = 0;
  for (unsigned int i = this->shnum(); i > 0; --i) {
    vadeda::Shdr<size, big_endian> shdr(pshdrs + static_cast<size_t>(i - 1) * shdr_size);
    if (shdr.get_sh_type() == vadeda::SHT_SYMTAB_SHNDX) {
      xindex_shndx = i - 1;
      xindex_link = adjust_shndx(shdr.get_sh_link());
    }
    if (shdr.get_sh_type() == vadeda::SHT_SYMTAB) {
      symtab_shndx_ = i - 1;
      if (xindex_shndx > 0 && xindex_link == symtab_shndx_) {
        // Held until read whole: a fatal error in the read unwinds past it.
        std::unique_ptr<Xindex> xindex(new Xindex(elf_file_.large_shndx_offset()));
        xindex->read_symtab_xindex<size, big_endian>(this, xindex_shndx, pshdrs);
        this->set_xindex(xindex.release());
      }
      break;
    }
  }
}

template <int size, bool big_endian>
Xindex *Sized_relobj_file<size, big_endian>::do_initialize_xindex() {
  mandrel_assert(symtab_shndx_ != -1U);
  std::unique_ptr<Xindex> xindex(new Xindex(elf_file_.large_shndx_offset()));
  xindex->initialize_symtab_xindex<size, big_endian>(this, symtab_shndx_);
  return xindex.release();
}

template <int size, bool big_endian>
bool Sized_relobj_file<size, big_endian>::check_eh_frame_flags(
    const vadeda::Shdr<size, big_endian> &shdr) {
  const unsigned int type = shdr.get_sh_type();
  return (type == vadeda::SHT_PROGBITS || type == vadeda::SHT_X86_64_UNWIND) &&
         (shdr.get_sh_flags() & vadeda::SHF_ALLOC) != 0;
}

template <int size, bool big_endian>
bool Sized_relobj_file<size, big_endian>::find_eh_frame(const unsigned char *pshdrs,
                                                        const char *names,
                                                        section_size_type names_size) const {
  const unsigned char *s = nullptr;
  while ((s = this->template find_shdr<size, big_endian>(pshdrs, ".eh_frame", names, names_size,
                                                         s)) != nullptr) {
    if (check_eh_frame_flags(vadeda::Shdr<size, big_endian>(s))) return true;
  }
  return false;
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::build_compressed_section_map(
    const unsigned char *pshdrs, const char *names, section_size_type names_size) {
  std::unique_ptr<Compressed_section_map> map(new Compressed_section_map);
  const unsigned int shnum = this->shnum();
  for (unsigned int i = 1; i < shnum; ++i) {
    vadeda::Shdr<size, big_endian> shdr(pshdrs + static_cast<size_t>(i) * shdr_size);
    if (shdr.get_sh_type() != vadeda::SHT_PROGBITS || (shdr.get_sh_flags() & vadeda::SHF_ALLOC))
      continue;
    const unsigned int name_offset = shdr.get_sh_name();
    if (name_offset >= names_size) {
      this->error("bad section name offset for section %u: %lu", i,
                  static_cast<unsigned long>(name_offset));
      continue;
    }
    const char *name = names + name_offset;
    if (std::memchr(name, '\0', names_size - name_offset) == nullptr) continue;
    uint64_t uncompressed_size, header_size, addralign;
    // A section refused here stays in the map, empty and damaged: read as
    // plain data, its compressed bytes would be merged and relocated and
    // every reference into them reported again.
    const Compressed_section_info damaged{0, shdr.get_sh_flags(), nullptr, 1, true};
    if (shdr.get_sh_flags() & vadeda::SHF_COMPRESSED) {
      const int chdr_size = vadeda::Elf_sizes<size>::chdr_size;
      if (shdr.get_sh_size() < static_cast<uint64_t>(chdr_size)) {
        this->error("could not decompress section %s", name);
        (*map)[i] = damaged;
        continue;
      }
      const unsigned char *p = this->get_view(shdr.get_sh_offset(), chdr_size, true, false);
      const vadeda::Chdr<size, big_endian> chdr(p);
      uncompressed_size = chdr.get_ch_size();
      addralign = chdr.get_ch_addralign();
      if (addralign == 0) addralign = 1;
      if ((addralign & (addralign - 1)) != 0) {
        this->error("invalid alignment %lu in the compression header of section %s",
                    static_cast<unsigned long>(addralign), name);
        (*map)[i] = damaged;
        continue;
      }
      header_size = chdr_size;
    } else if (std::strncmp(name, ".zdebug", 7) == 0) {
      // The name says the bytes are compressed: without the old form's
      // header they cannot be read as anything.
      if (shdr.get_sh_size() == 0) continue;
      const unsigned char *p = shdr.get_sh_size() < 12
                                   ? nullptr
                                   : this->get_view(shdr.get_sh_offset(), 12, false, false);
      if (p == nullptr || std::memcmp(p, "ZLIB", 4) != 0) {
        this->error("could not decompress section %s", name);
        (*map)[i] = damaged;
        continue;
      }
      uncompressed_size = vadeda::Swap_unaligned<64, true>::readval(p + 4);
      // The old form records no alignment of its own: the section's.
      addralign = shdr.get_sh_addralign();
      header_size = 12;
    } else {
      continue;
    }
    // The announced size becomes the output section's size: one that the
    // stream cannot reach would have the output file made that large, and
    // an empty one is only right for a stream of nothing.
    const section_size_type stream_size =
        static_cast<section_size_type>(shdr.get_sh_size() - header_size);
    if (uncompressed_size > std::numeric_limits<section_size_type>::max() ||
        !plausible_uncompressed_size(stream_size,
                                     static_cast<section_size_type>(uncompressed_size)) ||
        (uncompressed_size == 0 && !this->inflates_to_nothing(shdr.get_sh_offset() + header_size,
                                                        stream_size))) {
      this->error("could not decompress section %s", name);
      (*map)[i] = damaged;
      continue;
    }
    (*map)[i] = Compressed_section_info{static_cast<section_size_type>(uncompressed_size),
                                        shdr.get_sh_flags(), nullptr, addralign};
  }
  this->set_compressed_sections(map.release());
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::check_section_names(const Read_symbols_data *sd) {
  const unsigned char *pshdrs = sd->section_headers->data();
  const char *names =
      sd->section_names ? reinterpret_cast<const char *>(sd->section_names->data()) : "";
  const section_size_type names_size = sd->section_names ? sd->section_names_size : 0;
  // A table that ends in a NUL ends every name inside it.
  const bool ends_in_nul = names_size > 0 && names[names_size - 1] == '\0';
  const unsigned int shnum = this->shnum();
  for (unsigned int i = 1; i < shnum; ++i) {
    const unsigned int off =
        vadeda::Shdr<size, big_endian>(pshdrs + static_cast<size_t>(i) * shdr_size).get_sh_name();
    if (off < names_size &&
        (ends_in_nul || std::memchr(names + off, '\0', names_size - off) != nullptr))
      continue;
    this->error("bad section name offset for section %u: %lu", i, static_cast<unsigned long>(off));
    this->set_is_damaged();
    return;
  }
}

template <int size, bool big_endian>
bool Sized_relobj_file<size, big_endian>::do_find_special_sections(Read_symbols_data *sd) {
  const unsigned char *pshdrs = sd->section_headers->data();
  const char *names =
      sd->section_names ? reinterpret_cast<const char *>(sd->section_names->data()) : "";
  const section_size_type names_size = sd->section_names ? sd->section_names_size : 0;
  if (find_eh_frame(pshdrs, names, names_size)) has_eh_frame_ = true;
  build_compressed_section_map(pshdrs, names, names_size);
  return has_eh_frame_;
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::base_read_symbols(Read_symbols_data *sd) {
  this->read_section_data(&elf_file_, sd);
  sd->symbols = nullptr;
  sd->symbols_size = 0;
  sd->external_symbols_offset = 0;
  sd->symbol_names = nullptr;
  sd->symbol_names_size = 0;
  const unsigned char *pshdrs = sd->section_headers->data();
  if (!this->is_damaged()) check_section_names(sd);
  // A damaged object takes no further part: it has no symbols and lays out
  // no section.
  if (this->is_damaged()) {
    symtab_shndx_ = 0;
    return;
  }
  find_symtab(pshdrs);
  const bool need_local_symbols = do_find_special_sections(sd);
  if (symtab_shndx_ == 0) return;

  vadeda::Shdr<size, big_endian> symtabshdr(pshdrs + static_cast<size_t>(symtab_shndx_) * shdr_size);
  mandrel_assert(symtabshdr.get_sh_type() == vadeda::SHT_SYMTAB);
  const uint64_t table_size = symtabshdr.get_sh_size();
  // A table that runs past the end of the file is not read at all, so that
  // no array is sized from it.
  const off_t whole = this->input_file()->file().filesize();
  const uint64_t file_size =
      whole > this->offset() ? static_cast<uint64_t>(whole - this->offset()) : 0;
  if (symtabshdr.get_sh_offset() > file_size ||
      table_size > file_size - symtabshdr.get_sh_offset()) {
    this->error("symbol table runs past the end of the file");
    return;
  }
  const uint64_t symbol_count = table_size / sym_size;
  // A local count beyond the table would size the local arrays from a
  // number the file does not back: the object gets no symbols.
  if (symtabshdr.get_sh_info() > symbol_count) {
    this->error("symbol table local count %u exceeds its %llu symbols",
                symtabshdr.get_sh_info(), static_cast<unsigned long long>(symbol_count));
    return;
  }
  local_symbol_count_ = symtabshdr.get_sh_info();
  local_values_.resize(local_symbol_count_);
  const uint64_t locsize = static_cast<uint64_t>(local_symbol_count_) * sym_size;
  const off_t dataoff = need_local_symbols ? symtabshdr.get_sh_offset()
                                           : symtabshdr.get_sh_offset() + locsize;
  const uint64_t datasize = need_local_symbols ? table_size : table_size - locsize;
  if (datasize == 0) return;

  const unsigned int strtab_shndx = adjust_shndx(symtabshdr.get_sh_link());
  if (strtab_shndx >= this->shnum()) {
    this->error("invalid symbol table name index: %u", strtab_shndx);
    return;
  }
  vadeda::Shdr<size, big_endian> strtabshdr(pshdrs + static_cast<size_t>(strtab_shndx) * shdr_size);
  if (strtabshdr.get_sh_type() != vadeda::SHT_STRTAB) {
    this->error("symbol table name section has wrong type: %u", strtabshdr.get_sh_type());
    return;
  }
  // Each view goes into the record at once, which owns it from then on.
  sd->symbols = this->get_lasting_view(dataoff, datasize, true, false);
  sd->symbols_size = datasize;
  sd->external_symbols_offset = need_local_symbols ? locsize : 0;
  sd->symbol_names =
      this->get_lasting_view(strtabshdr.get_sh_offset(), strtabshdr.get_sh_size(), false, true);
  sd->symbol_names_size = strtabshdr.get_sh_size();
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::layout_section(Layout *layout, unsigned int shndx,
                                                         const char *name,
                                                         const vadeda::Shdr<size, big_endian> &shdr,
                                                         unsigned int reloc_shndx,
                                                         unsigned int reloc_type) {
  off_t offset = 0;
  Output_section *os = layout->layout(this, shndx, name, shdr, reloc_shndx, reloc_type, &offset);
  place_laid_out_section(shndx, os, offset, reloc_shndx);
  report_incremental_section(layout, shndx, name, shdr, shdr.get_sh_type(), os);
}

// The incremental record names each placed section, so that an update
// keeps its bytes where they are.
template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::report_incremental_section(
    Layout *layout, unsigned int shndx, const char *name,
    const vadeda::Shdr<size, big_endian> &shdr, unsigned int type, const Output_section *os) {
  Incremental_inputs *incremental_inputs = layout->incremental_inputs();
  if (incremental_inputs != nullptr && os != nullptr && can_incremental_update(type)) {
    section_size_type uncompressed;
    const uint64_t sh_size =
        this->section_is_compressed(shndx, &uncompressed) ? uncompressed : shdr.get_sh_size();
    incremental_inputs->report_input_section(this, shndx, name, static_cast<int64_t>(sh_size));
  }
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::place_laid_out_section(unsigned int shndx,
                                                                 Output_section *os, off_t offset,
                                                                 unsigned int reloc_shndx) {
  this->output_sections_[shndx] = os;
  if (os == nullptr)
    this->section_offsets_[shndx] = Sized_relobj<size, big_endian>::invalid_address;
  else if (offset == -1)
    this->section_offsets_[shndx] = Sized_relobj<size, big_endian>::invalid_address;
  else
    this->set_section_offset(shndx, static_cast<uint64_t>(offset));
  if (offset == -1 && reloc_shndx != 0) this->set_relocs_must_follow_section_writes();
}

template <int size, bool big_endian>
bool Sized_relobj_file<size, big_endian>::include_section_group(
    Symbol_table *symtab, Layout *layout, unsigned int index, const char *group_section_name,
    const unsigned char *shdrs, const char *section_names, section_size_type section_names_size,
    Group_names *group_names, std::vector<bool> *omit) {
  typedef vadeda::Shdr<size, big_endian> Shdr;
  const Shdr shdr(shdrs + static_cast<size_t>(index) * shdr_size);
  const unsigned int shnum = this->shnum();
  // The flag word must be there, and the members fill whole words.
  const uint64_t group_size = shdr.get_sh_size();
  if (group_size < 4 || group_size % 4 != 0) {
    this->error("section group %u has bad size %llu", index,
                static_cast<unsigned long long>(group_size));
    return false;
  }
  const unsigned int symshndx = adjust_shndx(shdr.get_sh_link());
  if (symshndx >= shnum) {
    this->error("section group %u link %u out of range", index, symshndx);
    return false;
  }
  const Shdr symshdr(shdrs + static_cast<size_t>(symshndx) * shdr_size);
  if (symshdr.get_sh_type() != vadeda::SHT_SYMTAB) {
    this->error("section group %u link %u is not a symbol table", index, symshndx);
    return false;
  }
  const unsigned int symndx = shdr.get_sh_info();
  if (symndx >= symshdr.get_sh_size() / sym_size) {
    this->error("section group %u info %u out of range", index, symndx);
    return false;
  }
  const off_t symoff = static_cast<off_t>(symshdr.get_sh_offset()) +
                       static_cast<off_t>(symndx) * sym_size;
  const vadeda::Sym<size, big_endian> sym(this->get_view(symoff, sym_size, true, false));
  const unsigned int strtab_shndx = adjust_shndx(symshdr.get_sh_link());
  if (strtab_shndx >= shnum) {
    this->error("section group %u symbol names %u out of range", index, strtab_shndx);
    return false;
  }
  if (group_names->shndx != strtab_shndx) {
    section_size_type n;
    group_names->names =
        reinterpret_cast<const char *>(this->section_contents(strtab_shndx, &n, true));
    group_names->names_size = n;
    group_names->shndx = strtab_shndx;
  }
  const section_size_type strtab_size = group_names->names_size;
  const char *psymnames = group_names->names;
  if (sym.get_st_name() >= strtab_size ||
      std::memchr(psymnames + sym.get_st_name(), '\0', strtab_size - sym.get_st_name()) ==
          nullptr) {
    this->error("symbol %u name offset %u out of range", symndx, sym.get_st_name());
    return false;
  }
  std::string_view signature(psymnames + sym.get_st_name());
  if (signature.empty() && sym.get_st_type() == vadeda::STT_SECTION) {
    bool is_ordinary;
    const unsigned int sym_shndx = this->adjust_sym_shndx(symndx, sym.get_st_shndx(), &is_ordinary);
    if (!is_ordinary || sym_shndx >= shnum) {
      this->error("symbol %u invalid section index %u", symndx, sym_shndx);
      return false;
    }
    const Shdr member(shdrs + static_cast<size_t>(sym_shndx) * shdr_size);
    const unsigned int name_off = member.get_sh_name();
    if (name_off < section_names_size &&
        std::memchr(section_names + name_off, '\0', section_names_size - name_off) != nullptr)
      signature = section_names + name_off;
  }

  const unsigned char *pcon =
      this->get_view(static_cast<off_t>(shdr.get_sh_offset()), group_size, true, false);
  const size_t count = group_size / 4;
  const vadeda::Elf_Word flags = vadeda::Swap<32, big_endian>::readval(pcon);
  bool include_group = true;
  Kept_section *kept_section = nullptr;
  const bool relocatable = parameters->options().relocatable();
  std::vector<unsigned int> shndxes;
  if (relocatable) shndxes.reserve(count - 1);
  // The kept members' names need no copy when the name table stays mapped.
  const bool names_last = this->input_file()->file().is_lasting(section_names, section_names_size);
  if ((flags & vadeda::GRP_COMDAT) != 0)
    include_group = layout->find_or_add_kept_section(signature, this, index, true, true,
                                                     &kept_section);
  for (size_t i = 1; i < count; ++i) {
    const unsigned int shndx =
        adjust_shndx(vadeda::Swap<32, big_endian>::readval(pcon + 4 * i));
    if (shndx >= shnum) {
      this->error("section %u in section group %u out of range", shndx, index);
      continue;
    }
    if (shndx < index) this->error("invalid section group %u refers to earlier section %u", index, shndx);
    const Shdr member(shdrs + static_cast<size_t>(shndx) * shdr_size);
    const unsigned int name_off = member.get_sh_name();
    // Not yet checked by the caller: a name must end inside the table.
    if (name_off >= section_names_size) continue;
    const char *mname_start = section_names + name_off;
    const void *mname_end = std::memchr(mname_start, '\0', section_names_size - name_off);
    if (mname_end == nullptr) continue;
    const std::string_view mname(mname_start,
                                 static_cast<const char *>(mname_end) - mname_start);
    const uint64_t msize = member.get_sh_size();
    if (include_group) {
      if (relocatable) shndxes.push_back(shndx);
      if (kept_section != nullptr)
        kept_section->add_comdat_section(mname, names_last, shndx, msize);
    } else {
      (*omit)[shndx] = true;
      if (kept_section == nullptr || kept_section->object() == nullptr) continue;
      if (kept_section->is_comdat()) {
        unsigned int kept_shndx;
        uint64_t kept_size;
        if (kept_section->find_comdat_section(mname, &kept_shndx, &kept_size) &&
            kept_size == msize)
          this->set_kept_comdat_section(shndx, kept_section->object(), kept_shndx);
      } else if (count == 2 && kept_section->linkonce_size() == msize) {
        this->set_kept_comdat_section(shndx, kept_section->object(), kept_section->shndx());
      }
    }
  }
  if (include_group && (flags & vadeda::GRP_COMDAT) != 0)
    if (Incremental_inputs *incremental_inputs = layout->incremental_inputs())
      incremental_inputs->report_comdat_group(this, signature.data());
  if (include_group && relocatable)
    layout->layout_group(symtab, this, index, group_section_name, signature.data(), shdr, flags,
                         &shndxes);
  return include_group;
}

template <int size, bool big_endian>
bool Sized_relobj_file<size, big_endian>::include_linkonce_section(
    Layout *layout, unsigned int index, const char *name, const vadeda::Shdr<size, big_endian> &shdr) {
  const uint64_t sh_size = shdr.get_sh_size();
  const char *symname = std::strrchr(name, '.') + 1;
  static const char linkonce_t[] = ".gnu.linkonce.t.";
  if (std::strncmp(name, linkonce_t, sizeof linkonce_t - 1) == 0)
    symname = name + sizeof linkonce_t - 1;
  Kept_section *kept1 = nullptr;
  Kept_section *kept2 = nullptr;
  const bool include1 = layout->find_or_add_kept_section(symname, this, index, false, false, &kept1);
  const bool include2 = layout->find_or_add_kept_section(name, this, index, false, true, &kept2);
  if (!include2) {
    if (kept2->object() != nullptr && !kept2->is_comdat() && kept2->linkonce_size() == sh_size)
      this->set_kept_comdat_section(index, kept2->object(), kept2->shndx());
  } else if (!include1) {
    unsigned int kept_shndx;
    uint64_t kept_size;
    if (kept1->object() != nullptr && kept1->is_comdat() &&
        kept1->find_single_comdat_section(&kept_shndx, &kept_size) && kept_size == sh_size)
      this->set_kept_comdat_section(index, kept1->object(), kept_shndx);
  } else {
    if (!kept1->is_comdat()) kept1->set_linkonce_size(sh_size);
    kept2->set_linkonce_size(sh_size);
  }
  return include1 && include2;
}

namespace {

// The debugging sections the index reads: unallocated .debug_info and
// .debug_types, compressed or not.
template <typename Shdr>
void note_debug_info_section(unsigned int shndx, const char *name, const Shdr &shdr,
                             std::vector<unsigned int> *info, std::vector<unsigned int> *types) {
  if ((shdr.get_sh_flags() & vadeda::SHF_ALLOC) != 0) return;
  if (std::strcmp(name, ".debug_info") == 0 || std::strcmp(name, ".zdebug_info") == 0)
    info->push_back(shndx);
  else if (std::strcmp(name, ".debug_types") == 0 || std::strcmp(name, ".zdebug_types") == 0)
    types->push_back(shndx);
}

}  // namespace

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::do_layout(Symbol_table *symtab, Layout *layout,
                                                    Read_symbols_data *sd) {
  typedef vadeda::Shdr<size, big_endian> Shdr;
  const unsigned int shnum = this->shnum();
  const General_options &options = parameters->options();
  // Collection and folding decide after every object is read: the first
  // pass records, the second (without a record) places.
  const bool two_pass = (options.gc_sections() || options.icf_enabled()) && !options.relocatable();
  const bool second_pass = two_pass && sd == nullptr;
  const bool first_pass = two_pass && !second_pass;
  if (second_pass) {
    sd = this->layout_data();
    if (sd == nullptr) return;
    mandrel_assert(symtab->gc() == nullptr || symtab->gc()->is_worklist_ready());
    mandrel_assert(symtab->icf() == nullptr || symtab->icf()->is_icf_ready());
  }
  if (shnum == 0) return;
  if (sd == nullptr || sd->section_headers == nullptr) return;
  if (this->is_damaged()) {
    // Reported when the headers were read: no section of it is laid out,
    // and nothing keeps its headers for a later look.
    this->output_sections_.assign(shnum, nullptr);
    this->section_offsets_.assign(
        shnum, static_cast<uint64_t>(Sized_relobj<size, big_endian>::invalid_address));
    delete sd->section_headers;
    delete sd->section_names;
    sd->section_headers = nullptr;
    sd->section_names = nullptr;
    return;
  }
  const unsigned char *pshdrs = sd->section_headers->data();
  const char *pnames =
      sd->section_names ? reinterpret_cast<const char *>(sd->section_names->data()) : "";
  const section_size_type names_size = sd->section_names ? sd->section_names_size : 0;

  // Which relocation section applies to each section.
  std::vector<unsigned int> reloc_shndx(shnum, 0);
  std::vector<unsigned int> reloc_type(shnum, vadeda::SHT_NULL);
  for (unsigned int i = 1; i < shnum; ++i) {
    const Shdr shdr(pshdrs + static_cast<size_t>(i) * shdr_size);
    const unsigned int type = shdr.get_sh_type();
    if (type != vadeda::SHT_REL && type != vadeda::SHT_RELA) continue;
    const unsigned int target_shndx = adjust_shndx(shdr.get_sh_info());
    // Relocations that apply to another table of relocations have nowhere
    // to go: that table is rewritten, not placed.
    if (target_shndx == 0 || target_shndx >= shnum || this->is_relocation_section(target_shndx)) {
      if (!second_pass) {
        this->error("relocation section %u has bad info %u", i, target_shndx);
        if (target_shndx != 0 && target_shndx < shnum) refused_reloc_sections_.push_back(i);
      }
      continue;
    }
    // A second set of relocations for one section would be applied over
    // the first one's results: the first is kept.
    if (reloc_shndx[target_shndx] != 0) {
      if (!second_pass) {
        this->error("section %u has multiple relocation sections %u and %u", target_shndx, i,
                    reloc_shndx[target_shndx]);
        refused_reloc_sections_.push_back(i);
      }
      continue;
    }
    reloc_shndx[target_shndx] = i;
    reloc_type[target_shndx] = type;
  }

  if (!second_pass) {
    this->output_sections_.assign(shnum, nullptr);
    this->section_offsets_.assign(shnum, 0);
  }

  auto drop_views = [this, sd, first_pass, second_pass]() {
    if (first_pass) {
      // The second pass reads the same views; the symbols follow in
      // do_add_symbols.
      Read_symbols_data *saved = new Read_symbols_data;
      saved->section_headers = sd->section_headers;
      saved->section_names = sd->section_names;
      saved->section_names_size = sd->section_names_size;
      this->set_layout_data(saved);
    } else {
      delete sd->section_headers;
      delete sd->section_names;
    }
    sd->section_headers = nullptr;
    sd->section_names = nullptr;
    if (second_pass) {
      delete sd;
      this->set_layout_data(nullptr);
    }
  };
  if (this->just_symbols()) {
    if (first_pass) {
      delete sd->section_headers;
      delete sd->section_names;
      sd->section_headers = nullptr;
      sd->section_names = nullptr;
      return;
    }
    drop_views();
    return;
  }

  const bool relocatable = options.relocatable();
  Garbage_collection *gc = symtab->gc();
  const bool is_shared_or_r = relocatable || options.shared();
  bool seen_gnu_stack = false;
  uint64_t gnu_stack_flags = 0;
  std::vector<bool> omit(shnum, false);
  std::vector<unsigned int> eh_frames;
  std::vector<unsigned int> debug_info_sections;
  std::vector<unsigned int> debug_types_sections;
  // The first public-name and public-type sections, noted here from the
  // names at hand so that the index does not look them up by name.
  // Under collection or folding the second pass lays the sections out, so
  // it is the one that feeds the index.
  const bool want_gdb_index = !first_pass && !relocatable && parameters->options().gdb_index();
  unsigned int pub_sections[2] = {0, 0};
  const char *attributes_section = parameters->target().attributes_section();
  Group_names group_names;
  // A table that ends in a NUL ends every name inside it.
  const bool names_end_in_nul = names_size > 0 && pnames[names_size - 1] == '\0';

  for (unsigned int i = 1; i < shnum; ++i) {
    if (second_pass && this->output_sections_[i] != Relobj::second_pass_marker()) continue;
    const Shdr shdr(pshdrs + static_cast<size_t>(i) * shdr_size);
    const unsigned int name_off = shdr.get_sh_name();
    if (name_off >= names_size ||
        (!names_end_in_nul &&
         std::memchr(pnames + name_off, '\0', names_size - name_off) == nullptr)) {
      this->error("bad section name offset for section %u: %lu", i,
                  static_cast<unsigned long>(name_off));
      // No entry may stay half decided: the rest of the object is left out.
      for (unsigned int j = i; j < shnum; ++j) {
        this->output_sections_[j] = nullptr;
        this->section_offsets_[j] = Sized_relobj<size, big_endian>::invalid_address;
      }
      drop_views();
      return;
    }
    const char *name = pnames + name_off;
    if (want_gdb_index && name[0] == '.' && (name[1] == 'd' || name[1] == 'z'))
      for (int k = 0; k < 2; ++k)
        if (pub_sections[k] == 0 && Dwarf_pubnames_table::section_kind(name, k == 1) != 0)
          pub_sections[k] = i;
    if (second_pass) {
      this->output_sections_[i] = nullptr;
      // Exception frames are never collected or folded: their entries for
      // sections left out are dropped when they are laid out.
      if (name[0] == '.' && name[1] == 'e' && std::strcmp(name, ".eh_frame") == 0 &&
          check_eh_frame_flags(shdr)) {
        eh_frames.push_back(i);
        continue;
      }
      if ((shdr.get_sh_flags() & vadeda::SHF_ALLOC) != 0 && gc != nullptr &&
          gc->is_section_garbage(this, i)) {
        if (options.print_gc_sections())
          mandrel_info("%s: removing unused section from '%s' in file '%s'", program_name, name,
                       this->name().c_str());
        continue;
      }
      if ((shdr.get_sh_flags() & vadeda::SHF_ALLOC) != 0 && symtab->is_section_folded(this, i)) {
        if (options.print_icf_sections()) {
          const Icf::Section_id kept = symtab->icf()->get_folded_section(this, i);
          mandrel_info("%s: ICF folding section '%s' in file '%s' into '%s' in file '%s'",
                       program_name, name, this->name().c_str(),
                       kept.first->section_name(kept.second).c_str(), kept.first->name().c_str());
        }
        continue;
      }
      layout_section(layout, i, name, shdr, reloc_shndx[i], reloc_type[i]);
      if (want_gdb_index) note_debug_info_section(i, name, shdr, &debug_info_sections,
                                                  &debug_types_sections);
      continue;
    }
    // The names asked for here begin ".g" or ".n": most sections, ".text."
    // and ".data." ones, are passed by without a string call.
    const char second = name[0] == '.' ? name[1] : '\0';
    std::string warning_symbol, warning_text;
    if (second == 'g' && this->handle_gnu_warning_section(name, i, &warning_symbol, &warning_text)) {
      symtab->add_warning(warning_symbol, this, warning_text);
      if (!is_shared_or_r) omit[i] = true;
    }
    if (second == 'n' && std::strcmp(name, ".note.GNU-stack") == 0) {
      seen_gnu_stack = true;
      gnu_stack_flags |= shdr.get_sh_flags();
      omit[i] = true;
      // Named in the record, unplaced: an update that keeps this object
      // knows it had the note.
      if (Incremental_inputs *incremental_inputs = layout->incremental_inputs())
        incremental_inputs->report_input_section(this, i, name,
                                                 static_cast<int64_t>(shdr.get_sh_size()));
    }
    if (second == 'n' && this->handle_split_stack_section(name) && !is_shared_or_r) omit[i] = true;
    if ((attributes_section != nullptr && std::strcmp(name, attributes_section) == 0) ||
        (second == 'g' && std::strcmp(name, ".gnu.attributes") == 0))
      omit[i] = true;
    // Exception frames are loaded data: one the object does not load would
    // share the loaded frames' output section and misplace them.
    if (!relocatable && second == 'e' && (shdr.get_sh_flags() & vadeda::SHF_ALLOC) == 0 &&
        std::strcmp(name, ".eh_frame") == 0) {
      this->error("exception frame section %u is not loaded (it lacks SHF_ALLOC)", i);
      omit[i] = true;
    }
    bool discard = omit[i];
    if (!discard) {
      if (shdr.get_sh_type() == vadeda::SHT_GROUP) {
        if (!include_section_group(symtab, layout, i, name, pshdrs, pnames, names_size,
                                   &group_names, &omit))
          discard = true;
      } else if ((shdr.get_sh_flags() & vadeda::SHF_GROUP) == 0 &&
                 std::strncmp(name, ".gnu.linkonce", 13) == 0) {
        if (!include_linkonce_section(layout, i, name, shdr)) discard = true;
      }
    }
    if (discard) {
      this->output_sections_[i] = nullptr;
      this->section_offsets_[i] = Sized_relobj<size, big_endian>::invalid_address;
      continue;
    }
    const unsigned int type = shdr.get_sh_type();
    if (type == vadeda::SHT_REL || type == vadeda::SHT_RELA) {
      this->section_offsets_[i] = Sized_relobj<size, big_endian>::invalid_address;
      continue;
    }
    if (relocatable && type == vadeda::SHT_GROUP) continue;
    if (first_pass) {
      if (gc != nullptr) {
        if (Relobj::is_section_name_included(name) || layout->keep_input_section(this, name) ||
            type == vadeda::SHT_INIT_ARRAY || type == vadeda::SHT_FINI_ARRAY)
          gc->mark_root(this, i);
        if (is_cident_name(name)) gc->add_cident_section(name, this, i);
      }
      this->output_sections_[i] = Relobj::second_pass_marker();
      this->section_offsets_[i] = Sized_relobj<size, big_endian>::invalid_address;
      continue;
    }
    // Exception frames wait until every other section is decided: their
    // FDEs of discarded code are dropped.
    if (!relocatable && second == 'e' && std::strcmp(name, ".eh_frame") == 0 &&
        check_eh_frame_flags(shdr)) {
      eh_frames.push_back(i);
      continue;
    }
    layout_section(layout, i, name, shdr, reloc_shndx[i], reloc_type[i]);
    if (want_gdb_index)
      note_debug_info_section(i, name, shdr, &debug_info_sections, &debug_types_sections);
  }
  if (!debug_info_sections.empty() || !debug_types_sections.empty()) {
    // The readers follow relocations against local symbols too.
    section_size_type symbols_size = 0;
    const unsigned char *symbols =
        symtab_shndx_ != 0 && symtab_shndx_ != -1U
            ? this->section_contents(symtab_shndx_, &symbols_size, true)
            : nullptr;
    for (unsigned int i : debug_info_sections)
      layout->add_to_gdb_index(false, this, symbols, static_cast<off_t>(symbols_size), i,
                               reloc_shndx[i], reloc_type[i], pub_sections);
    for (unsigned int i : debug_types_sections)
      layout->add_to_gdb_index(true, this, symbols, static_cast<off_t>(symbols_size), i,
                               reloc_shndx[i], reloc_type[i], pub_sections);
  }
  for (unsigned int i : eh_frames) {
    const Shdr shdr(pshdrs + static_cast<size_t>(i) * shdr_size);
    // The frames need the local symbols too: the view holds the whole table
    // when the globals start behind them.
    const bool whole_table =
        sd->symbols != nullptr &&
        sd->external_symbols_offset ==
            static_cast<section_offset_type>(local_symbol_count_) * sym_size;
    off_t offset = 0;
    Output_section *os = layout->layout_eh_frame(
        this, whole_table ? sd->symbols->data() : nullptr, whole_table ? sd->symbols_size : 0,
        sd->symbol_names != nullptr ? sd->symbol_names->data() : nullptr,
        sd->symbol_names != nullptr ? sd->symbol_names_size : 0, i, shdr, reloc_shndx[i],
        reloc_type[i], &offset);
    place_laid_out_section(i, os, offset, reloc_shndx[i]);
    // An incremental link copies the frames as they are: an update must
    // not write over them.  Program data or unwind tables, they go into
    // the one program-data .eh_frame.
    report_incremental_section(layout, i, ".eh_frame", shdr, vadeda::SHT_PROGBITS, os);
  }
  // Kept relocations refer to the output symbol table; a final link
  // without one keeps none.  Under collection the second pass decides.
  if (!first_pass && (relocatable || (options.emit_relocs() && !options.rovaz_all())))
    layout_relocs(layout, pshdrs, omit);
  if (!second_pass) layout->layout_gnu_stack(seen_gnu_stack, gnu_stack_flags, this);
  drop_views();
}

// Each relocation section whose data section stays gets a plan and its
// share of an output relocation section.
template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::layout_relocs(Layout *layout,
                                                        const unsigned char *pshdrs,
                                                        const std::vector<bool> &omit) {
  typedef vadeda::Shdr<size, big_endian> Shdr;
  const unsigned int shnum = this->shnum();
  this->size_relocatable_relocs();
  for (unsigned int i = 1; i < shnum; ++i) {
    const Shdr shdr(pshdrs + static_cast<size_t>(i) * shdr_size);
    const unsigned int type = shdr.get_sh_type();
    if (type != vadeda::SHT_REL && type != vadeda::SHT_RELA) continue;
    if (omit[i] || (shdr.get_sh_flags() & vadeda::SHF_ALLOC) != 0) continue;
    const unsigned int data_shndx = adjust_shndx(shdr.get_sh_info());
    if (data_shndx == 0 || data_shndx >= shnum || this->is_relocation_section(data_shndx))
      continue;
    Output_section *data_section = this->output_section(data_shndx);
    if (data_section == nullptr) continue;
    Relocatable_relocs *rr = new Relocatable_relocs;
    this->set_relocatable_relocs(i, rr);
    this->output_sections_[i] = layout->layout_reloc(this, i, shdr, data_section, rr);
  }
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::do_add_symbols(Symbol_table *symtab,
                                                         Read_symbols_data *sd, Layout *) {
  if (sd->symbols == nullptr) {
    mandrel_assert(sd->symbol_names == nullptr);
    return;
  }
  const size_t symsize = sym_size;
  const size_t globals_size = sd->symbols_size - sd->external_symbols_offset;
  if (globals_size % symsize != 0) {
    this->error("size of symbols is not multiple of symbol size");
    return;
  }
  const size_t symcount = globals_size / symsize;
  symbols_.resize(symcount);
  const unsigned char *psyms = sd->symbols->data() + sd->external_symbols_offset;
  const char *sym_names = reinterpret_cast<const char *>(sd->symbol_names->data());
  symtab->add_from_relobj(this, psyms, symcount, local_symbol_count_, sym_names,
                          sd->symbol_names_size, &symbols_, &defined_count_);
  if (parameters->incremental_update())
    for (size_t k = 0; k < symcount; ++k) {
      const vadeda::Sym<size, big_endian> sym(psyms + k * symsize);
      if (sym.get_st_shndx() == vadeda::SHN_UNDEF && sym.get_st_bind() == vadeda::STB_WEAK)
        this->add_weak_reference(static_cast<unsigned int>(k));
    }
  // The second layout pass lays out the exception frames, which need the
  // symbols.
  if (Read_symbols_data *saved = this->layout_data()) {
    saved->symbols = sd->symbols;
    saved->symbols_size = sd->symbols_size;
    saved->external_symbols_offset = sd->external_symbols_offset;
    saved->symbol_names = sd->symbol_names;
    saved->symbol_names_size = sd->symbol_names_size;
  } else {
    delete sd->symbols;
    delete sd->symbol_names;
  }
  sd->symbols = nullptr;
  sd->symbol_names = nullptr;
}

// The global symbols of an object's record that it defines, with their
// names bounded by the string table.
template <int size, bool big_endian, typename Visit>
static bool walk_defined_globals(Read_symbols_data *sd, Visit visit) {
  if (sd->symbols == nullptr) return false;
  const int sym_size = vadeda::Elf_sizes<size>::sym_size;
  const unsigned char *p = sd->symbols->data() + sd->external_symbols_offset;
  const size_t count = (sd->symbols_size - sd->external_symbols_offset) / sym_size;
  const char *names = reinterpret_cast<const char *>(sd->symbol_names->data());
  vadeda::Elf_strtab strtab(reinterpret_cast<const unsigned char *>(names), sd->symbol_names_size);
  for (size_t i = 0; i < count; ++i, p += sym_size) {
    vadeda::Sym<size, big_endian> sym(p);
    if (sym.get_st_shndx() == vadeda::SHN_UNDEF) continue;
    const char *name;
    if (!strtab.get_c_string(sym.get_st_name(), &name)) continue;
    if (visit(name)) return true;
  }
  return false;
}

template <int size, bool big_endian>
Library_base::Should_include Sized_relobj_file<size, big_endian>::do_should_include_member(
    Symbol_table *symtab, Layout *layout, Read_symbols_data *sd, std::string *why) {
  char *tmpbuf = nullptr;
  size_t tmpbuflen = 0;
  Library_base::Should_include answer = Library_base::SHOULD_INCLUDE_UNKNOWN;
  walk_defined_globals<size, big_endian>(sd, [&](const char *name) {
    Symbol *symbol;
    if (Library_base::should_include_member(symtab, layout, name, &symbol, why, &tmpbuf,
                                            &tmpbuflen) == Library_base::SHOULD_INCLUDE_YES) {
      answer = Library_base::SHOULD_INCLUDE_YES;
      return true;
    }
    return false;
  });
  std::free(tmpbuf);
  return answer;
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::do_for_all_global_symbols(
    Read_symbols_data *sd, Library_base::Symbol_visitor_base *v) {
  walk_defined_globals<size, big_endian>(sd, [&](const char *name) {
    v->visit(name);
    return false;
  });
}

template <int size, bool big_endian>
const unsigned char *Sized_relobj_file<size, big_endian>::do_section_contents(
    unsigned int shndx, section_size_type *plen, bool cache) {
  typename Object::Location loc(0, 0);
  if (shndx < this->shnum() && elf_file_.section_type(shndx) != vadeda::SHT_NOBITS)
    loc = elf_file_.section_contents(shndx);
  *plen = loc.data_size;
  if (loc.data_size == 0) {
    static const unsigned char empty[1] = {0};
    return empty;
  }
  return this->get_view(loc.file_offset, loc.data_size, true, cache);
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::do_get_global_symbol_counts(const Symbol_table *,
                                                                      size_t *defined,
                                                                      size_t *used) const {
  *defined = defined_count_;
  *used = this->count_defined_here(symbols_);
}

template <int size, bool big_endian>
void Sized_relobj_file<size, big_endian>::do_discard_decompressed_sections() {}

template class Sized_relobj<32, false>;
template class Sized_relobj<32, true>;
template class Sized_relobj<64, false>;
template class Sized_relobj<64, true>;
template class Sized_relobj_file<32, false>;
template class Sized_relobj_file<32, true>;
template class Sized_relobj_file<64, false>;
template class Sized_relobj_file<64, true>;

// The object list.

bool Input_objects::add_object(Object *obj) {
  if (parameters->options().trace()) mandrel_info("%s", obj->name().c_str());
  Dynobj *dynobj = obj->dynobj();
  if (dynobj == nullptr) {
    static_cast<Relobj *>(obj)->set_relobj_index(static_cast<unsigned int>(relobj_list_.size()));
    relobj_list_.push_back(static_cast<Relobj *>(obj));
    record_object(obj);
    return true;
  }
  // A soname seen before is the same library: the one kept stays
  // as-needed only when every mention of it was.
  auto ins = sonames_.emplace(dynobj->soname(), obj);
  if (!ins.second) {
    if (!obj->as_needed()) ins.first->second->clear_as_needed();
    return false;
  }
  dynobj_list_.push_back(dynobj);
  record_object(obj);
  return true;
}

void Input_objects::check_dynamic_dependencies() const {
  bool issued = false;
  for (Dynobj *dynobj : dynobj_list_) {
    bool found_all = true;
    for (const std::string &needed : dynobj->needed()) {
      if (sonames_.count(needed) != 0) continue;
      found_all = false;
      const General_options &options = parameters->options();
      if (!issued && (options.copy_dt_needed_entries() || options.add_needed())) {
        mandrel_error("%s is not supported but is required for %s in %s",
                      options.copy_dt_needed_entries() ? "--copy-dt-needed-entries"
                                                       : "--add-needed",
                      needed.c_str(), dynobj->name().c_str());
        issued = true;
      }
      break;
    }
    dynobj->set_has_unknown_needed_entries(!found_all);
  }
}

// The factory.

bool is_bitcode(File_read &file, off_t offset, off_t size) {
  if (size < 4) return false;
  unsigned char magic[4];
  file.read(offset, 4, magic);
  static const unsigned char raw[4] = {'B', 'C', 0xC0, 0xDE};
  static const unsigned char wrapper[4] = {0xDE, 0xC0, 0x17, 0x0B};
  return std::memcmp(magic, raw, 4) == 0 || std::memcmp(magic, wrapper, 4) == 0;
}

void report_unclaimed_bitcode(const std::string &name, const char *not_what) {
  mandrel_error("%s: a bitcode object, which only a plug-in can link (-plugin); %s",
                name.c_str(), not_what);
}

bool is_elf_object(Input_file *input_file, off_t offset, const unsigned char **start,
                   int *read_size, off_t object_size) {
  // The look is bounded by the object: an archive member's own size, not
  // what follows it in the archive.
  if (object_size < 0) object_size = input_file->file().filesize() - offset;
  int want = vadeda::Elf_recognizer::max_header_size;
  if (object_size < want) want = static_cast<int>(object_size);
  if (want < 0) want = 0;
  *start = input_file->file().get_view(offset, 0, want, true, false);
  *read_size = want;
  return vadeda::Elf_recognizer::is_elf_file(*start, want);
}

template <int size, bool big_endian>
static Object *make_sized_object(Target *target, const std::string &name, Input_file *input_file,
                                 off_t offset, const unsigned char *p) {
  vadeda::Ehdr<size, big_endian> ehdr(p);
  return target->make_elf_object<size, big_endian>(name, input_file, offset, ehdr);
}

Object *make_elf_object(const std::string &name, Input_file *input_file, off_t offset,
                        const unsigned char *p, section_offset_type bytes, bool *punconfigured) {
  if (punconfigured != nullptr) *punconfigured = false;
  std::string error;
  bool big_endian = false;
  int size = 0;
  if (!vadeda::Elf_recognizer::is_valid_header(p, static_cast<int>(bytes), &size, &big_endian,
                                               &error)) {
    mandrel_error("%s: %s", name.c_str(), error.c_str());
    return nullptr;
  }
  const unsigned int machine = big_endian ? vadeda::Swap_unaligned<16, true>::readval(p + 18)
                                          : vadeda::Swap_unaligned<16, false>::readval(p + 18);
  Target *target = select_target(input_file, offset, machine, size, big_endian,
                                 p[vadeda::EI_OSABI], p[vadeda::EI_ABIVERSION]);
  if (target == nullptr)
    mandrel_fatal("%s: unsupported ELF machine number %d", name.c_str(), machine);
  if (!parameters->target_valid()) {
    set_parameters_target(target);
  } else if (target != &parameters->target()) {
    if (punconfigured != nullptr)
      *punconfigured = true;
    else
      mandrel_error("%s: incompatible target", name.c_str());
    return nullptr;
  }
  if (size == 32)
    return big_endian ? make_sized_object<32, true>(target, name, input_file, offset, p)
                      : make_sized_object<32, false>(target, name, input_file, offset, p);
  return big_endian ? make_sized_object<64, true>(target, name, input_file, offset, p)
                    : make_sized_object<64, false>(target, name, input_file, offset, p);
}

// The extended-index readers, for shared objects too.
#define MANDREL_INSTANTIATE_XINDEX(size, big_endian)                                        \
  template void Xindex::initialize_symtab_xindex<size, big_endian>(Object *, unsigned int); \
  template void Xindex::read_symtab_xindex<size, big_endian>(Object *, unsigned int,         \
                                                             const unsigned char *);
MANDREL_INSTANTIATE_XINDEX(32, false)
MANDREL_INSTANTIATE_XINDEX(32, true)
MANDREL_INSTANTIATE_XINDEX(64, false)
MANDREL_INSTANTIATE_XINDEX(64, true)
#undef MANDREL_INSTANTIATE_XINDEX

}  // namespace mandrel
