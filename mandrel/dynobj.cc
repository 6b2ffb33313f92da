// Shared objects as link inputs, and the images of the dynamic hash tables.
#include "mandrel/dynobj.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "vadeda/vadeda_file.h"
#include "vadeda/vadeda_swap.h"

namespace mandrel {

// Dynobj.

Dynobj::Dynobj(const std::string &name, Input_file *input_file, off_t offset)
    : Object(name, input_file, true, offset) {
  if (input_file == nullptr) {
    soname_ = name;
    return;
  }
  soname_ = input_file->found_name();
  if (offset != 0) {
    // An archive member "lib.a(foo.so)" is known by the member's name.
    const size_t open = name.find('(');
    const size_t close = name.find(')');
    if (open != std::string::npos && close != std::string::npos && close > open)
      soname_ = name.substr(open + 1, close - open - 1);
  }
}

void Dynobj::set_has_unknown_needed_entries(bool set) {
  mandrel_assert(unknown_needed_ == UNKNOWN_NEEDED_UNSET);
  unknown_needed_ = set ? UNKNOWN_NEEDED_TRUE : UNKNOWN_NEEDED_FALSE;
}

bool Dynobj::has_unknown_needed_entries() const {
  mandrel_assert(unknown_needed_ != UNKNOWN_NEEDED_UNSET);
  return unknown_needed_ == UNKNOWN_NEEDED_TRUE;
}

int Dynobj::elfsize() const { mandrel_unreachable(); }
bool Dynobj::is_big_endian() const { mandrel_unreachable(); }

// Sized_dynobj.

template <int size, bool big_endian>
Sized_dynobj<size, big_endian>::Sized_dynobj(const std::string &name, Input_file *input_file,
                                             off_t offset,
                                             const vadeda::Ehdr<size, big_endian> &ehdr)
    : Dynobj(name, input_file, offset), elf_file_(this, ehdr) {}

template <int size, bool big_endian>
void Sized_dynobj<size, big_endian>::setup() {
  this->set_shnum(elf_file_.shnum());
}

// Whether the section's bytes lie inside the file: views are only taken of
// what the file holds.
template <int size, bool big_endian>
bool Sized_dynobj<size, big_endian>::section_in_file(const vadeda::Shdr<size, big_endian> &shdr,
                                                     unsigned int shndx) {
  const off_t whole = this->input_file()->file().filesize();
  const uint64_t file_size =
      whole > this->offset() ? static_cast<uint64_t>(whole - this->offset()) : 0;
  if (shdr.get_sh_offset() > file_size || shdr.get_sh_size() > file_size - shdr.get_sh_offset()) {
    this->error("section %u runs past the end of the file", shndx);
    return false;
  }
  return true;
}

template <int size, bool big_endian>
void Sized_dynobj<size, big_endian>::attach_xindex(unsigned int xindex_shndx,
                                                   const unsigned char *pshdrs) {
  // One extended-index table per object.
  if (has_xindex_) {
    this->error("more than one SHT_SYMTAB_SHNDX section for the dynamic symbols");
    return;
  }
  Xindex *xindex = new Xindex(elf_file_.large_shndx_offset());
  xindex->read_symtab_xindex<size, big_endian>(this, xindex_shndx, pshdrs);
  this->set_xindex(xindex);
  has_xindex_ = true;
}

template <int size, bool big_endian>
void Sized_dynobj<size, big_endian>::find_dynsym_sections(const unsigned char *pshdrs,
                                                          unsigned int *pversym_shndx,
                                                          unsigned int *pverdef_shndx,
                                                          unsigned int *pverneed_shndx,
                                                          unsigned int *pdynamic_shndx) {
  *pversym_shndx = -1U;
  *pverdef_shndx = -1U;
  *pverneed_shndx = -1U;
  *pdynamic_shndx = -1U;
  unsigned int symtab_shndx = 0;
  unsigned int xindex_shndx = 0;
  unsigned int xindex_link = 0;
  const unsigned int shnum = this->shnum();
  const unsigned char *p = pshdrs;
  for (unsigned int i = 0; i < shnum; ++i, p += shdr_size) {
    vadeda::Shdr<size, big_endian> shdr(p);
    unsigned int *pi = nullptr;
    switch (shdr.get_sh_type()) {
      case vadeda::SHT_DYNSYM:
        dynsym_shndx_ = i;
        if (xindex_shndx > 0 && xindex_link == i) attach_xindex(xindex_shndx, pshdrs);
        break;
      case vadeda::SHT_SYMTAB:
        symtab_shndx = i;
        break;
      case vadeda::SHT_SYMTAB_SHNDX:
        xindex_shndx = i;
        xindex_link = adjust_shndx(shdr.get_sh_link());
        if (xindex_link == dynsym_shndx_) attach_xindex(xindex_shndx, pshdrs);
        break;
      case vadeda::SHT_GNU_versym: pi = pversym_shndx; break;
      case vadeda::SHT_GNU_verdef: pi = pverdef_shndx; break;
      case vadeda::SHT_GNU_verneed: pi = pverneed_shndx; break;
      case vadeda::SHT_DYNAMIC: pi = pdynamic_shndx; break;
      default: break;
    }
    if (pi == nullptr) continue;
    if (*pi != -1U)
      this->error("unexpected duplicate type %u section: %u, %u", shdr.get_sh_type(), *pi, i);
    *pi = i;
  }
  if (dynsym_shndx_ == -1U && symtab_shndx != 0) {
    dynsym_shndx_ = symtab_shndx;
    if (xindex_shndx > 0 && xindex_link == symtab_shndx) attach_xindex(xindex_shndx, pshdrs);
  }
}

template <int size, bool big_endian>
bool Sized_dynobj<size, big_endian>::read_dynsym_section(
    const unsigned char *pshdrs, unsigned int shndx, vadeda::Elf_Word type, unsigned int link,
    File_view **view, section_size_type *view_size, unsigned int *view_info) {
  *view = nullptr;
  *view_size = 0;
  *view_info = 0;
  if (shndx == -1U) return true;
  vadeda::Shdr<size, big_endian> shdr(pshdrs + static_cast<size_t>(shndx) * shdr_size);
  mandrel_assert(shdr.get_sh_type() == type);
  const unsigned int shlink = adjust_shndx(shdr.get_sh_link());
  if (shlink != link)
    this->error("unexpected link in section %u header: %u != %u", shndx, shlink, link);
  if (!section_in_file(shdr, shndx)) return false;
  *view = this->get_lasting_view(shdr.get_sh_offset(), shdr.get_sh_size(), true, false);
  *view_size = shdr.get_sh_size();
  *view_info = shdr.get_sh_info();
  return true;
}

template <int size, bool big_endian>
void Sized_dynobj<size, big_endian>::read_dynamic(const unsigned char *pshdrs,
                                                  unsigned int dynamic_shndx,
                                                  unsigned int strtab_shndx,
                                                  const unsigned char *strtabu,
                                                  off_t strtab_size) {
  vadeda::Shdr<size, big_endian> dynamicshdr(pshdrs +
                                             static_cast<size_t>(dynamic_shndx) * shdr_size);
  mandrel_assert(dynamicshdr.get_sh_type() == vadeda::SHT_DYNAMIC);
  if (!section_in_file(dynamicshdr, dynamic_shndx)) return;
  const uint64_t dynamic_size = dynamicshdr.get_sh_size();
  const unsigned char *pdynamic =
      this->get_view(dynamicshdr.get_sh_offset(), dynamic_size, true, false);

  const unsigned int link = adjust_shndx(dynamicshdr.get_sh_link());
  if (link != strtab_shndx) {
    if (link >= this->shnum()) {
      this->error("DYNAMIC section %u link out of range: %u", dynamic_shndx, link);
      return;
    }
    vadeda::Shdr<size, big_endian> strtabshdr(pshdrs + static_cast<size_t>(link) * shdr_size);
    if (strtabshdr.get_sh_type() != vadeda::SHT_STRTAB) {
      this->error("DYNAMIC section %u link %u is not a strtab", dynamic_shndx, link);
      return;
    }
    if (!section_in_file(strtabshdr, link)) return;
    strtab_size = static_cast<off_t>(strtabshdr.get_sh_size());
    strtabu = this->get_view(strtabshdr.get_sh_offset(), strtab_size, false, false);
    // The view of the dynamic section may have moved.
    pdynamic = this->get_view(dynamicshdr.get_sh_offset(), dynamic_size, true, false);
  }
  const char *strtab = reinterpret_cast<const char *>(strtabu);

  // A string of the table must end inside it.
  auto string_at = [&](uint64_t off) -> const char * {
    if (std::memchr(strtab + off, '\0', static_cast<size_t>(strtab_size - off)) == nullptr)
      return nullptr;
    return strtab + off;
  };
  // Only whole entries are read: a partial last entry ends the walk.
  const uint64_t entries = dynamic_size / dyn_size;
  for (uint64_t i = 0; i < entries; ++i) {
    vadeda::Dyn<size, big_endian> dyn(pdynamic + i * dyn_size);
    switch (dyn.get_d_tag()) {
      case DT_NULL:
        return;
      case DT_SONAME:
      case DT_NEEDED: {
        const uint64_t val = dyn.get_d_val();
        const bool is_needed = dyn.get_d_tag() == DT_NEEDED;
        const char *s = val < static_cast<uint64_t>(strtab_size) ? string_at(val) : nullptr;
        if (s == nullptr) {
          this->error(is_needed ? "DT_NEEDED value out of range: %lld >= %lld"
                                : "DT_SONAME value out of range: %lld >= %lld",
                      static_cast<long long>(val), static_cast<long long>(strtab_size));
          break;
        }
        if (is_needed)
          this->add_needed(s);
        else
          this->set_soname_string(s);
        break;
      }
      default:
        break;
    }
  }
  this->error("missing DT_NULL in dynamic segment");
}

template <int size, bool big_endian>
void Sized_dynobj<size, big_endian>::base_read_symbols(Read_symbols_data *sd) {
  this->read_section_data(&elf_file_, sd);
  sd->symbols = nullptr;
  sd->symbols_size = 0;
  sd->external_symbols_offset = 0;
  sd->symbol_names = nullptr;
  sd->symbol_names_size = 0;
  sd->versym = nullptr;
  sd->versym_size = 0;
  sd->verdef = nullptr;
  sd->verdef_size = 0;
  sd->verdef_info = 0;
  sd->verneed = nullptr;
  sd->verneed_size = 0;
  sd->verneed_info = 0;
  if (sd->section_headers == nullptr) return;
  const unsigned char *pshdrs = sd->section_headers->data();

  unsigned int versym_shndx, verdef_shndx, verneed_shndx, dynamic_shndx;
  find_dynsym_sections(pshdrs, &versym_shndx, &verdef_shndx, &verneed_shndx, &dynamic_shndx);

  unsigned int strtab_shndx = -1U;
  const unsigned char *strtab = nullptr;
  off_t strtab_size = 0;
  if (dynsym_shndx_ != -1U) {
    vadeda::Shdr<size, big_endian> dynsymshdr(pshdrs +
                                              static_cast<size_t>(dynsym_shndx_) * shdr_size);
    strtab_shndx = adjust_shndx(dynsymshdr.get_sh_link());
    if (strtab_shndx >= this->shnum()) {
      this->error("invalid dynamic symbol table name index: %u", strtab_shndx);
      return;
    }
    vadeda::Shdr<size, big_endian> strtabshdr(pshdrs +
                                              static_cast<size_t>(strtab_shndx) * shdr_size);
    if (strtabshdr.get_sh_type() != vadeda::SHT_STRTAB) {
      this->error("dynamic symbol table name section has wrong type: %u",
                  static_cast<unsigned int>(strtabshdr.get_sh_type()));
      return;
    }
    if (!section_in_file(dynsymshdr, dynsym_shndx_) ||
        !section_in_file(strtabshdr, strtab_shndx))
      return;
    sd->symbols =
        this->get_lasting_view(dynsymshdr.get_sh_offset(), dynsymshdr.get_sh_size(), true, false);
    sd->symbols_size = dynsymshdr.get_sh_size();
    sd->symbol_names = this->get_lasting_view(strtabshdr.get_sh_offset(),
                                              strtabshdr.get_sh_size(), false, false);
    sd->symbol_names_size = strtabshdr.get_sh_size();
    unsigned int dummy;
    read_dynsym_section(pshdrs, versym_shndx, vadeda::SHT_GNU_versym, dynsym_shndx_,
                        &sd->versym, &sd->versym_size, &dummy);
    read_dynsym_section(pshdrs, verdef_shndx, vadeda::SHT_GNU_verdef, strtab_shndx, &sd->verdef,
                        &sd->verdef_size, &sd->verdef_info);
    read_dynsym_section(pshdrs, verneed_shndx, vadeda::SHT_GNU_verneed, strtab_shndx,
                        &sd->verneed, &sd->verneed_size, &sd->verneed_info);
    strtab = sd->symbol_names->data();
    strtab_size = static_cast<off_t>(sd->symbol_names_size);
  }
  if (dynamic_shndx != -1U) read_dynamic(pshdrs, dynamic_shndx, strtab_shndx, strtab, strtab_size);
}

template <int size, bool big_endian>
void Sized_dynobj<size, big_endian>::do_layout(Symbol_table *symtab, Layout *,
                                               Read_symbols_data *sd) {
  const unsigned int shnum = this->shnum();
  if (shnum == 0 || sd->section_headers == nullptr) return;
  const unsigned char *p = sd->section_headers->data() + shdr_size;
  const char *names = sd->section_names != nullptr
                          ? reinterpret_cast<const char *>(sd->section_names->data())
                          : nullptr;
  for (unsigned int i = 1; i < shnum; ++i, p += shdr_size) {
    vadeda::Shdr<size, big_endian> shdr(p);
    const unsigned int sh_name = shdr.get_sh_name();
    if (names == nullptr || sh_name >= sd->section_names_size ||
        std::memchr(names + sh_name, '\0', sd->section_names_size - sh_name) == nullptr) {
      this->error("bad section name offset for section %u: %lu", i,
                  static_cast<unsigned long>(sh_name));
      return;
    }
    std::string warning_symbol, warning_text;
    if (this->handle_gnu_warning_section(names + sh_name, i, &warning_symbol, &warning_text))
      symtab->add_warning(warning_symbol, this, warning_text);
    this->handle_split_stack_section(names + sh_name);
  }
  delete sd->section_headers;
  sd->section_headers = nullptr;
  delete sd->section_names;
  sd->section_names = nullptr;
}

// The version map.

template <int size, bool big_endian>
void Sized_dynobj<size, big_endian>::set_version_map(Version_map *map, unsigned int ndx,
                                                     const char *name) const {
  if (ndx >= map->size()) map->resize(ndx + 1);
  if ((*map)[ndx] != nullptr) this->error("duplicate definition for version %u", ndx);
  (*map)[ndx] = name;
}

// A name of the dynamic string table, or null when it does not end there.
static const char *bounded_name(const Read_symbols_data *sd, uint64_t off) {
  if (off >= sd->symbol_names_size) return nullptr;
  const char *names = reinterpret_cast<const char *>(sd->symbol_names->data());
  if (std::memchr(names + off, '\0', sd->symbol_names_size - off) == nullptr) return nullptr;
  return names + off;
}

template <int size, bool big_endian>
void Sized_dynobj<size, big_endian>::make_verdef_map(Read_symbols_data *sd,
                                                     Version_map *map) const {
  if (sd->verdef == nullptr || sd->verdef_info == 0 || sd->symbol_names == nullptr) return;
  typedef vadeda::Swap_unaligned<16, big_endian> S16;
  typedef vadeda::Swap_unaligned<32, big_endian> S32;
  const unsigned char *pverdef = sd->verdef->data();
  const uint64_t sz = sd->verdef_size;
  // Verdef: vd_version, vd_flags, vd_ndx, vd_cnt (16 bits), vd_hash,
  // vd_aux, vd_next (32 bits); Verdaux: vda_name, vda_next.
  const uint64_t verdef_size = 20, verdaux_size = 8;
  uint64_t base = 0;
  for (unsigned int i = 0; i < sd->verdef_info; ++i) {
    if (base + verdef_size > sz) {
      this->error("verdef record %u runs past the end of the section", i);
      return;
    }
    const unsigned char *p = pverdef + base;
    const unsigned int vd_version = S16::readval(p);
    if (vd_version != vadeda::VER_DEF_CURRENT) {
      this->error("unexpected verdef version %u", vd_version);
      return;
    }
    const unsigned int vd_ndx = S16::readval(p + 4);
    const unsigned int vd_cnt = S16::readval(p + 6);
    if (vd_cnt < 1) {
      this->error("verdef vd_cnt field too small: %u", vd_cnt);
      return;
    }
    const uint32_t vd_aux = S32::readval(p + 12);
    if (base + vd_aux + verdaux_size > sz) {
      this->error("verdef vd_aux field out of range: %u", vd_aux);
      return;
    }
    const uint32_t vda_name = S32::readval(pverdef + base + vd_aux);
    const char *name = bounded_name(sd, vda_name);
    if (name == nullptr) {
      this->error("verdaux vda_name field out of range: %u", vda_name);
      return;
    }
    set_version_map(map, vd_ndx, name);
    const uint32_t vd_next = S32::readval(p + 16);
    if (i + 1 == sd->verdef_info) break;
    // A link of 0 before the last record would visit it again.
    if (vd_next == 0 || base + vd_next >= sz) {
      this->error("verdef vd_next field out of range: %u", vd_next);
      return;
    }
    base += vd_next;
  }
}

template <int size, bool big_endian>
void Sized_dynobj<size, big_endian>::make_verneed_map(Read_symbols_data *sd,
                                                      Version_map *map) const {
  if (sd->verneed == nullptr || sd->verneed_info == 0 || sd->symbol_names == nullptr) return;
  char msg[64];
  const std::string why = vadeda::walk_verneed<big_endian>(
      sd->verneed->data(), sd->verneed_size, sd->verneed_info,
      [&](uint32_t, unsigned int index, uint32_t vna_name) -> std::string {
        const char *name = bounded_name(sd, vna_name);
        if (name == nullptr) {
          std::snprintf(msg, sizeof msg, "vernaux vna_name field out of range: %u", vna_name);
          return msg;
        }
        set_version_map(map, index, name);
        return "";
      });
  if (!why.empty()) this->error("%s", why.c_str());
}

template <int size, bool big_endian>
void Sized_dynobj<size, big_endian>::make_version_map(Read_symbols_data *sd,
                                                      Version_map *map) const {
  if (sd->verdef == nullptr && sd->verneed == nullptr) return;
  // The counts come from the file: no more records than the sections hold.
  const uint64_t defs = std::min<uint64_t>(sd->verdef_info, sd->verdef_size / 20);
  const uint64_t needs = std::min<uint64_t>(sd->verneed_info, sd->verneed_size / 16);
  map->reserve(static_cast<size_t>(defs + 10 * needs));
  make_verdef_map(sd, map);
  make_verneed_map(sd, map);
}

template <int size, bool big_endian>
void Sized_dynobj<size, big_endian>::do_add_symbols(Symbol_table *symtab, Read_symbols_data *sd,
                                                    Layout *) {
  if (sd->symbols == nullptr) {
    mandrel_assert(sd->symbol_names == nullptr && sd->versym == nullptr &&
                   sd->verdef == nullptr && sd->verneed == nullptr);
    return;
  }
  mandrel_assert(sd->external_symbols_offset == 0);
  if (sd->symbols_size % sym_size != 0) {
    this->error("size of dynamic symbols is not multiple of symbol size");
    return;
  }
  Version_map version_map;
  make_version_map(sd, &version_map);
  const size_t symcount = sd->symbols_size / sym_size;
  const General_options &options = parameters->options();
  // The incremental-link sections record the library's symbols.
  if (options.user_set_print_symbol_counts() || options.cref() || parameters->incremental()) {
    delete symbols_;
    symbols_ = new Symbols(symcount);
  }
  symtab->add_from_dynobj(this, sd->symbols->data(), symcount,
                          reinterpret_cast<const char *>(sd->symbol_names->data()),
                          sd->symbol_names_size,
                          sd->versym == nullptr ? nullptr : sd->versym->data(), sd->versym_size,
                          &version_map, symbols_, &defined_count_);
  delete sd->symbols;
  sd->symbols = nullptr;
  delete sd->symbol_names;
  sd->symbol_names = nullptr;
  delete sd->versym;
  sd->versym = nullptr;
  delete sd->verdef;
  sd->verdef = nullptr;
  delete sd->verneed;
  sd->verneed = nullptr;
  this->input_file()->file().clear_view_cache_marks();
}

template <int size, bool big_endian>
void Sized_dynobj<size, big_endian>::do_for_all_global_symbols(
    Read_symbols_data *sd, Library_base::Symbol_visitor_base *v) {
  if (sd->symbols == nullptr || sd->symbol_names == nullptr) return;
  const unsigned char *p = sd->symbols->data();
  const size_t count = sd->symbols_size / sym_size;
  for (size_t i = 0; i < count; ++i, p += sym_size) {
    vadeda::Sym<size, big_endian> sym(p);
    if (sym.get_st_shndx() == vadeda::SHN_UNDEF || sym.get_st_bind() == vadeda::STB_LOCAL)
      continue;
    const char *name = bounded_name(sd, sym.get_st_name());
    if (name != nullptr) v->visit(name);
  }
}

template <int size, bool big_endian>
const unsigned char *Sized_dynobj<size, big_endian>::do_section_contents(unsigned int shndx,
                                                                         section_size_type *plen,
                                                                         bool cache) {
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
Xindex *Sized_dynobj<size, big_endian>::do_initialize_xindex() {
  mandrel_assert(dynsym_shndx_ != -1U);
  Xindex *xindex = new Xindex(elf_file_.large_shndx_offset());
  xindex->initialize_symtab_xindex<size, big_endian>(this, dynsym_shndx_);
  return xindex;
}

template <int size, bool big_endian>
void Sized_dynobj<size, big_endian>::do_get_global_symbol_counts(const Symbol_table *,
                                                                 size_t *defined,
                                                                 size_t *used) const {
  *defined = defined_count_;
  size_t count = 0;
  if (symbols_ != nullptr) {
    for (const Symbol *sym : *symbols_)
      if (sym != nullptr && sym->source() == Symbol::FROM_OBJECT && sym->object() == this &&
          sym->is_defined() && sym->has_dynsym_index())
        ++count;
  }
  *used = count;
}

template <int size, bool big_endian>
Object *make_sized_dynobj(const std::string &name, Input_file *input_file, off_t offset,
                          const vadeda::Ehdr<size, big_endian> &ehdr) {
  std::unique_ptr<Sized_dynobj<size, big_endian>> obj(
      new Sized_dynobj<size, big_endian>(name, input_file, offset, ehdr));
  obj->setup();
  return obj.release();
}

// Hash tables.

uint32_t Dynobj::elf_hash(const char *name) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
  uint32_t h = 0;
  while (*p != '\0') {
    h = (h << 4) + *p++;
    const uint32_t g = h & 0xf0000000;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

uint32_t Dynobj::gnu_hash(const char *name) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
  uint32_t h = 5381;
  while (*p != '\0') h = (h << 5) + h + *p++;
  return h;
}

unsigned int Dynobj::compute_bucket_count(size_t count, bool for_gnu_hash_section) {
  // Prime bucket counts spread the chains; the table grows with the count,
  // leaving the asked fraction of buckets empty.
  static const unsigned int buckets[] = {
      1, 3, 17, 37, 67, 97, 131, 197, 263, 521, 1031, 2053, 4099, 8209, 16411, 32771,
      65537, 131101, 262147};
  const double full = 1.0 - parameters->options().hash_bucket_empty_fraction();
  const double n = static_cast<double>(count);
  unsigned int ret = 1;
  for (unsigned int b : buckets) {
    if (b * full > n) break;
    ret = b;
  }
  // A .gnu.hash table of one bucket is read wrongly by some loaders.
  if (for_gnu_hash_section && ret < 2) ret = 2;
  return ret;
}

namespace {

template <int bits, bool big_endian>
void put_words(unsigned char *p, const std::vector<uint32_t> &words) {
  constexpr size_t width = bits / 8;
  for (uint32_t w : words) vadeda::Swap_unaligned<bits, big_endian>::writeval(p, w), p += width;
}

template <bool big_endian>
void put32(unsigned char *p, uint32_t v) {
  vadeda::Swap_unaligned<32, big_endian>::writeval(p, v);
}

}  // namespace

void Dynobj::create_elf_hash_table(const std::vector<uint32_t> &hashes, unsigned int first,
                                   unsigned int symcount, int entry_size, bool big_endian,
                                   std::vector<unsigned char> *image) {
  mandrel_assert(entry_size == 32 || entry_size == 64);
  const unsigned int nbucket = compute_bucket_count(hashes.size(), false);
  // nbucket, nchain, the buckets, the chains: one word list.
  std::vector<uint32_t> words(2 + static_cast<size_t>(nbucket) + symcount, 0);
  words[0] = nbucket;
  words[1] = symcount;
  uint32_t *bucket = words.data() + 2;
  uint32_t *chain = bucket + nbucket;
  for (size_t i = 0; i < hashes.size(); ++i) {
    const unsigned int index = first + static_cast<unsigned int>(i);
    const uint32_t b = hashes[i] % nbucket;
    chain[index] = bucket[b];
    bucket[b] = index;
  }
  image->assign(words.size() * static_cast<size_t>(entry_size / 8), 0);
  if (entry_size == 64)
    big_endian ? put_words<64, true>(image->data(), words)
               : put_words<64, false>(image->data(), words);
  else
    big_endian ? put_words<32, true>(image->data(), words)
               : put_words<32, false>(image->data(), words);
}

void Dynobj::create_gnu_hash_table(const std::vector<uint32_t> &hashes, unsigned int first,
                                   unsigned int nbucket, int size, bool big_endian,
                                   std::vector<unsigned char> *image) {
  const unsigned int word = size / 8;
  const unsigned int shift1 = size == 64 ? 6 : 5;
  const size_t n = hashes.size();
  // The Bloom filter: about one bit in four set per symbol, as a power of
  // two of at least one word.
  unsigned int maskbitslog2 = 1;
  for (size_t x = n >> 1; x != 0; x >>= 1) ++maskbitslog2;
  if (maskbitslog2 < 3)
    maskbitslog2 = 5;
  else if ((n >> (maskbitslog2 - 2)) & 1)
    maskbitslog2 += 3;
  else
    maskbitslog2 += 2;
  if (size == 64 && maskbitslog2 == 5) maskbitslog2 = 6;
  const unsigned int maskwords = n == 0 ? 1 : 1u << (maskbitslog2 - shift1);
  const unsigned int shift2 = n == 0 ? 0 : maskbitslog2;
  if (n == 0) nbucket = 1;
  const size_t total = 16 + static_cast<size_t>(maskwords) * word +
                       static_cast<size_t>(nbucket) * 4 + n * 4;
  image->assign(total, 0);
  unsigned char *p = image->data();
  auto put = big_endian ? put32<true> : put32<false>;
  put(p, nbucket);
  put(p + 4, first);
  put(p + 8, maskwords);
  put(p + 12, shift2);
  unsigned char *bloom = p + 16;
  unsigned char *buckets = bloom + static_cast<size_t>(maskwords) * word;
  unsigned char *chains = buckets + static_cast<size_t>(nbucket) * 4;
  std::vector<uint64_t> mask(maskwords, 0);
  const uint32_t low = (1u << shift1) - 1;
  // One pass: Bloom bits, bucket starts and chain values with the end bit.
  for (size_t i = 0; i < n; ++i) {
    const uint32_t h = hashes[i];
    const uint32_t b = h % nbucket;
    mask[(h >> shift1) % maskwords] |=
        (uint64_t{1} << (h & low)) | (uint64_t{1} << ((h >> maskbitslog2) & low));
    if (i == 0 || hashes[i - 1] % nbucket != b) put(buckets + b * 4, first + static_cast<uint32_t>(i));
    const bool last = i + 1 == n || hashes[i + 1] % nbucket != b;
    put(chains + i * 4, last ? (h | 1) : (h & ~1u));
  }
  for (unsigned int i = 0; i < maskwords; ++i) {
    if (size == 32)
      put(bloom + i * 4, static_cast<uint32_t>(mask[i]));
    else if (big_endian)
      vadeda::Swap_unaligned<64, true>::writeval(bloom + i * 8, mask[i]);
    else
      vadeda::Swap_unaligned<64, false>::writeval(bloom + i * 8, mask[i]);
  }
}

template class Sized_dynobj<32, false>;
template class Sized_dynobj<32, true>;
template class Sized_dynobj<64, false>;
template class Sized_dynobj<64, true>;
template Object *make_sized_dynobj<32, false>(const std::string &, Input_file *, off_t,
                                              const vadeda::Ehdr<32, false> &);
template Object *make_sized_dynobj<32, true>(const std::string &, Input_file *, off_t,
                                             const vadeda::Ehdr<32, true> &);
template Object *make_sized_dynobj<64, false>(const std::string &, Input_file *, off_t,
                                              const vadeda::Ehdr<64, false> &);
template Object *make_sized_dynobj<64, true>(const std::string &, Input_file *, off_t,
                                             const vadeda::Ehdr<64, true> &);

}  // namespace mandrel
