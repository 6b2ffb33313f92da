// The final numbering of the dynamic symbol table and the tables laid out
// from it: `.gnu.version` and `.dynsym` sizes, the System V `.hash`
// header, the whole `.gnu.hash` table with its Bloom filter, the frozen
// `.dynstr` with every string reference rewritten to its final offset,
// and the spare `DT_NULL` entries of `.dynamic`.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "elf-link-dyn.h"
#include "elf-name-hash.h"
#include "elf-zel-link.h"
#include "elf-zel-more.h"
#include "elf-zel-write.h"
#include "libzel-internal.h"

namespace {

// Bucket counts used without optimisation: primes, each about twice the
// one before.
constexpr unsigned long elf_buckets[] = {1,   3,    17,   37,   67,   97,   131,   197,   263,
                                         521, 1031, 2053, 4099, 8209, 16411, 32771, 0};

// Where the name to hash ends: a versioned entry's name without its
// version.
char hash_stop(const elf_link_hash_entry *h) {
  return h->versioned == versioned || h->versioned == versioned_hidden ? '@' : '\0';
}

void put32(zel *output, zel_vma v, zel_byte *p) { output->xvec->zel_putx32(v, p); }

struct hash_codes_info {
  unsigned long *hashcodes;
};

// A dynamic symbol's System V code `ha`.
void collect_hash_code(hash_codes_info *inf, elf_link_hash_entry *h, unsigned long ha) {
  *inf->hashcodes++ = ha;
  h->u.elf_hash_value = ha;
}

// A walk over the dynamic symbols whose order does not show.  Where they
// are a good share of the table (every global of a library), it goes over
// the table in the order the entries were made: the entries, their names,
// their defining sections and their string entries then follow the
// inputs, where the list's order (the table's buckets) scatters those
// reads.  A few (a program's) are walked from the list.
void walk_dynamic_unordered(elf_link_hash_table *htab,
                            const std::vector<elf_link_hash_entry *> &dynamic,
                            bool (*func)(elf_link_hash_entry *h, void *data), void *data) {
  if (dynamic.size() >= htab->root.table.count / 8)
    elf_link_hash_traverse_unordered(htab, func, data);
  else
    elf_link_walk_listed(dynamic, func, data);
}

struct collect_gnu_hash_codes {
  zel *output_zel;
  const elf_backend_data *bed;
  unsigned long nsyms;
  unsigned long maskbits;
  unsigned long *hashcodes;
  unsigned long *hashval;
  unsigned char *in_hash;  // by dynamic index: 1 when the symbol is hashed
  unsigned long *indx;
  unsigned long *counts;
  zel_vma *bitmask;
  zel_byte *contents;
  long min_dynindx;
  unsigned long bucketcount;
  unsigned long symindx;
  long local_indx;
  long shift1, shift2;
  unsigned long mask;
  unsigned long word_mask;  // the Bloom filter's word count less one
  bool little_endian;       // the output's byte order, for the chain words
};

// A chain word of `.gnu.hash`: stored in place for a little-endian output,
// else through the output's writer.
void put_chain_word(const collect_gnu_hash_codes *s, std::uint32_t v, zel_byte *p) {
  if (s->little_endian) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
  } else {
    put32(s->output_zel, v, p);
  }
}

// A GNU code's bucket.  The codes have 32 bits, and so nearly always has
// the count: a 32-bit division, without the compiler's test of the
// operands' width before a 64-bit one.
unsigned long bucket_of(unsigned long code, unsigned long bucketcount) {
  if (bucketcount <= UINT32_MAX)
    return static_cast<std::uint32_t>(code) % static_cast<std::uint32_t>(bucketcount);
  return code % bucketcount;
}

bool hashed(const collect_gnu_hash_codes *s, elf_link_hash_entry *h) {
  return s->bed->elf_hash_symbol != nullptr ? s->bed->elf_hash_symbol(h)
                                            : _zel_elf_hash_symbol(h);
}

// A hashed dynamic symbol's GNU code `ha`.
void collect_gnu_hash_code(collect_gnu_hash_codes *s, elf_link_hash_entry *h, unsigned long ha) {
  s->hashcodes[s->nsyms++] = ha;
  s->hashval[h->dynindx] = ha;
  s->in_hash[h->dynindx] = 1;
  if (s->min_dynindx < 0 || s->min_dynindx > h->dynindx) s->min_dynindx = h->dynindx;
}

bool elf_renumber_gnu_hash_syms(elf_link_hash_entry *h, void *data) {
  auto *const s = static_cast<collect_gnu_hash_codes *>(data);
  if (h->dynindx == -1) return true;
  // As the collecting walk found: nothing has changed since.
  if (s->in_hash[h->dynindx] == 0) {
    if (h->dynindx >= s->min_dynindx) h->dynindx = s->local_indx++;
    return true;
  }
  const unsigned long g = s->hashval[h->dynindx];
  const unsigned long bucket = bucket_of(g, s->bucketcount);
  // The word index stays below the word count: maskbits / 2^shift1 words.
  const unsigned long word = (g >> s->shift1) & s->word_mask;
  s->bitmask[word] |= (zel_vma{1} << (g & s->mask)) | (zel_vma{1} << ((g >> s->shift2) & s->mask));
  unsigned long chain = g & ~1ul;
  if (s->counts[bucket] == 1) chain |= 1;  // the last of its bucket
  put_chain_word(s, static_cast<std::uint32_t>(chain),
                 s->contents + (s->indx[bucket] - s->symindx) * 4);
  --s->counts[bucket];
  h->dynindx = static_cast<long>(s->indx[bucket]++);
  return true;
}

bool elf_adjust_dynstr_offsets(elf_link_hash_entry *h, void *data) {
  auto *const dynstr = static_cast<elf_strtab_hash *>(data);
  if (h->dynindx != -1)
    h->dynstr_index = static_cast<unsigned long>(_zel_elf_strtab_offset(dynstr, h->dynstr_index));
  return true;
}

bool string_tag(zel_vma tag) {
  switch (tag) {
    case DT_NEEDED:
    case DT_SONAME:
    case DT_RPATH:
    case DT_RUNPATH:
    case DT_FILTER:
    case DT_AUXILIARY:
    case DT_AUDIT:
    case DT_DEPAUDIT:
      return true;
    default:
      return false;
  }
}

void put_word(zel *output, zel_vma v, zel_byte *p, unsigned int width) {
  switch (width) {
    case 1: *p = static_cast<zel_byte>(v); break;
    case 2: output->xvec->zel_putx16(v, p); break;
    case 4: output->xvec->zel_putx32(v, p); break;
    case 8: output->xvec->zel_putx64(v, p); break;
    default: zel_abort();
  }
}

// Freezes `.dynstr` and rewrites the references to it but those of the
// dynamic symbols, which the caller's walk over them rewrites.
bool elf_finalize_dynstr(zel *output, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  zel *const dynobj = htab->dynobj;
  elf_strtab_hash *const dynstr = htab->dynstr;
  const elf_backend_data *const bed = get_elf_backend_data(dynobj);

  _zel_elf_strtab_finalize(dynstr);
  const zel_size_type size = _zel_elf_strtab_size(dynstr);

  if (asection *const sdyn = zel_get_linker_section(dynobj, ".dynamic");
      sdyn != nullptr && sdyn->contents != nullptr) {
    const unsigned int dynsize = bed->s->sizeof_dyn;
    for (zel_byte *p = sdyn->contents; p + dynsize <= sdyn->contents + sdyn->size; p += dynsize) {
      Elf_Internal_Dyn dyn;
      bed->s->swap_dyn_in(dynobj, p, &dyn);
      if (dyn.d_tag == DT_STRSZ)
        dyn.d_un.d_val = size;
      else if (string_tag(dyn.d_tag))
        dyn.d_un.d_val = _zel_elf_strtab_offset(dynstr, dyn.d_un.d_val);
      bed->s->swap_dyn_out(dynobj, &dyn, p);
    }
  }
  for (elf_link_local_dynamic_entry *e = htab->dynlocal; e != nullptr; e = e->next)
    e->isym.st_name = static_cast<unsigned long>(_zel_elf_strtab_offset(dynstr, e->isym.st_name));

  // Version definitions: a record whose auxiliary record is not its own
  // (the base shares the default version's) is passed over, so that a
  // shared auxiliary name is rewritten once.
  if (elf_tdata(output)->cverdefs != 0) {
    asection *const s = zel_get_linker_section(dynobj, ".gnu.version_d");
    if (s != nullptr && s->contents != nullptr) {
      zel_byte *p = s->contents;
      zel_byte *const end = s->contents + s->size;
      while (p + sizeof(Elf_External_Verdef) <= end) {
        Elf_Internal_Verdef def;
        _zel_elf_swap_verdef_in(output, reinterpret_cast<Elf_External_Verdef *>(p), &def);
        if (def.vd_aux == sizeof(Elf_External_Verdef)) {
          zel_byte *a = p + sizeof(Elf_External_Verdef);
          for (unsigned int i = 0; i < def.vd_cnt && a + sizeof(Elf_External_Verdaux) <= end;
               ++i, a += sizeof(Elf_External_Verdaux)) {
            Elf_Internal_Verdaux aux;
            _zel_elf_swap_verdaux_in(output, reinterpret_cast<Elf_External_Verdaux *>(a), &aux);
            aux.vda_name = _zel_elf_strtab_offset(dynstr, aux.vda_name);
            _zel_elf_swap_verdaux_out(output, &aux, reinterpret_cast<Elf_External_Verdaux *>(a));
          }
          p = a;
        } else {
          p += sizeof(Elf_External_Verdef);
        }
        if (def.vd_next == 0) break;
      }
    }
  }
  if (elf_tdata(output)->verref != nullptr) {
    asection *const s = zel_get_linker_section(dynobj, ".gnu.version_r");
    if (s != nullptr && s->contents != nullptr) {
      zel_byte *p = s->contents;
      zel_byte *const end = s->contents + s->size;
      while (p + sizeof(Elf_External_Verneed) <= end) {
        Elf_Internal_Verneed need;
        auto *const ext = reinterpret_cast<Elf_External_Verneed *>(p);
        _zel_elf_swap_verneed_in(output, ext, &need);
        need.vn_file = _zel_elf_strtab_offset(dynstr, need.vn_file);
        _zel_elf_swap_verneed_out(output, &need, ext);
        zel_byte *a = p + sizeof(Elf_External_Verneed);
        for (unsigned int i = 0; i < need.vn_cnt && a + sizeof(Elf_External_Vernaux) <= end;
             ++i, a += sizeof(Elf_External_Vernaux)) {
          Elf_Internal_Vernaux aux;
          _zel_elf_swap_vernaux_in(output, reinterpret_cast<Elf_External_Vernaux *>(a), &aux);
          aux.vna_name = _zel_elf_strtab_offset(dynstr, aux.vna_name);
          _zel_elf_swap_vernaux_out(output, &aux, reinterpret_cast<Elf_External_Vernaux *>(a));
        }
        if (need.vn_next == 0) break;
        p = a;
      }
    }
  }
  return true;
}

zel_byte *alloc_contents(zel *dynobj, asection *s, zel_size_type size) {
  s->size = size;
  s->contents = static_cast<zel_byte *>(zel_zalloc(dynobj, size));
  return s->contents;
}

// The `.gnu.hash` sizing's codes and arrays, collected in one walk,
// alone or with the System V codes.
struct gnu_hash_work {
  collect_gnu_hash_codes cinfo{};
  struct free_at_end {
    void *p[5] = {};
    ~free_at_end() {
      for (void *q : p) std::free(q);
    }
  } owned;
};

// The arrays of the collecting walk, sized by dynamic index.
bool begin_gnu_hash(zel *output, zel_link_info *info, gnu_hash_work *work) {
  const zel_size_type dynsymcount = elf_hash_table(info)->dynsymcount;
  collect_gnu_hash_codes &cinfo = work->cinfo;
  cinfo.output_zel = output;
  cinfo.bed = get_elf_backend_data(output);
  auto *const codes =
      static_cast<unsigned long *>(std::calloc(2 * dynsymcount, sizeof(unsigned long)));
  auto *const in_hash = static_cast<unsigned char *>(std::calloc(dynsymcount + 1, 1));
  work->owned.p[0] = codes;
  work->owned.p[4] = in_hash;
  if (codes == nullptr || in_hash == nullptr) {
    zel_set_error(zel_error_no_memory);
    return false;
  }
  cinfo.hashcodes = codes;
  cinfo.hashval = codes + dynsymcount;
  cinfo.in_hash = in_hash;
  cinfo.min_dynindx = -1;
  return true;
}

// What the one walk over the dynamic symbols does for each: the codes of
// the hash tables made (null for one not made), and the final offset of
// its name in the frozen `.dynstr` (null when there is none).
struct dynamic_symbol_walk {
  hash_codes_info *sysv;
  collect_gnu_hash_codes *gnu;
  elf_strtab_hash *dynstr;
};

bool elf_walk_dynamic_symbol(elf_link_hash_entry *h, void *data) {
  const auto *const walk = static_cast<dynamic_symbol_walk *>(data);
  if (h->dynindx == -1) return true;
  const char *const name = h->root.root.string;
  if (walk->sysv != nullptr && walk->gnu != nullptr) {
    // Both codes in one pass over the name.
    unsigned long sysv = 0, gnu = 0;
    elf_name_hashes<true, true>(name, hash_stop(h), &sysv, &gnu);
    collect_hash_code(walk->sysv, h, sysv);
    if (hashed(walk->gnu, h)) collect_gnu_hash_code(walk->gnu, h, gnu);
  } else if (walk->sysv != nullptr) {
    unsigned long sysv = 0;
    elf_name_hashes<true, false>(name, hash_stop(h), &sysv, nullptr);
    collect_hash_code(walk->sysv, h, sysv);
  } else if (walk->gnu != nullptr && hashed(walk->gnu, h)) {
    unsigned long gnu = 0;
    elf_name_hashes<false, true>(name, hash_stop(h), nullptr, &gnu);
    collect_gnu_hash_code(walk->gnu, h, gnu);
  }
  if (walk->dynstr != nullptr) elf_adjust_dynstr_offsets(h, walk->dynstr);
  return true;
}

// The `.gnu.hash` table from the codes collected in `work`.
bool size_gnu_hash(zel *output, zel_link_info *info, zel *dynobj,
                   const std::vector<elf_link_hash_entry *> &dynamic, gnu_hash_work *work) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  const elf_backend_data *const bed = get_elf_backend_data(output);
  asection *const s = zel_get_linker_section(dynobj, ".gnu.hash");
  ZEL_ASSERT(s != nullptr);
  if (s == nullptr) return true;
  const zel_size_type dynsymcount = htab->dynsymcount;
  collect_gnu_hash_codes &cinfo = work->cinfo;
  gnu_hash_work::free_at_end &owned = work->owned;

  const unsigned long bucketcount =
      _zel_elf_compute_bucket_count(info, cinfo.hashcodes, cinfo.nsyms, true);
  if (bucketcount == 0) return false;
  const unsigned int addr_bytes = bed->s->arch_size / 8;

  if (cinfo.nsyms == 0) {
    // One bucket, first index 1, one empty Bloom word, shift 0.
    zel_byte *const c = alloc_contents(dynobj, s, 5 * 4 + addr_bytes);
    if (c == nullptr) return false;
    put32(output, 1, c);
    put32(output, 1, c + 4);
    put32(output, 1, c + 8);
    return true;
  }

  unsigned long maskbitslog2 = 0;
  for (unsigned long n = cinfo.nsyms; n != 0; n >>= 1) ++maskbitslog2;
  if (maskbitslog2 < 3)
    maskbitslog2 = 5;
  else if (((cinfo.nsyms >> (maskbitslog2 - 2)) & 1) != 0)
    maskbitslog2 += 3;
  else
    maskbitslog2 += 2;
  if (bed->s->arch_size == 64) {
    if (maskbitslog2 == 5) maskbitslog2 = 6;
    cinfo.shift1 = 6;
  } else {
    cinfo.shift1 = 5;
  }
  cinfo.mask = (1ul << cinfo.shift1) - 1;
  cinfo.shift2 = static_cast<long>(maskbitslog2);
  cinfo.maskbits = 1ul << maskbitslog2;
  const unsigned long maskwords = 1ul << (maskbitslog2 - static_cast<unsigned long>(cinfo.shift1));
  cinfo.word_mask = maskwords - 1;
  cinfo.little_endian = output->xvec->byteorder == ZEL_ENDIAN_LITTLE;

  cinfo.bitmask = static_cast<zel_vma *>(std::calloc(maskwords, sizeof(zel_vma)));
  cinfo.counts = static_cast<unsigned long *>(std::calloc(bucketcount, sizeof(unsigned long)));
  cinfo.indx = static_cast<unsigned long *>(std::calloc(bucketcount, sizeof(unsigned long)));
  owned.p[1] = cinfo.bitmask;
  owned.p[2] = cinfo.counts;
  owned.p[3] = cinfo.indx;
  if (cinfo.bitmask == nullptr || cinfo.counts == nullptr || cinfo.indx == nullptr) {
    zel_set_error(zel_error_no_memory);
    return false;
  }
  cinfo.bucketcount = bucketcount;
  for (unsigned long i = 0; i < cinfo.nsyms; ++i)
    ++cinfo.counts[bucket_of(cinfo.hashcodes[i], bucketcount)];

  cinfo.symindx = dynsymcount - cinfo.nsyms;
  unsigned long cnt = cinfo.symindx;
  for (unsigned long i = 0; i < bucketcount; ++i)
    if (cinfo.counts[i] != 0) {
      cinfo.indx[i] = cnt;
      cnt += cinfo.counts[i];
    }
  ZEL_ASSERT(cnt == dynsymcount);
  cinfo.local_indx = cinfo.min_dynindx;

  zel_byte *const c =
      alloc_contents(dynobj, s, (4 + bucketcount + cinfo.nsyms) * 4 + cinfo.maskbits / 8);
  if (c == nullptr) return false;
  put32(output, bucketcount, c);
  put32(output, cinfo.symindx, c + 4);
  put32(output, maskwords, c + 8);
  put32(output, static_cast<zel_vma>(cinfo.shift2), c + 12);
  zel_byte *const buckets = c + 16 + cinfo.maskbits / 8;
  for (unsigned long i = 0; i < bucketcount; ++i)
    put32(output, cinfo.counts[i] == 0 ? 0 : cinfo.indx[i], buckets + i * 4);
  cinfo.contents = buckets + bucketcount * 4;

  elf_link_walk_listed(dynamic, elf_renumber_gnu_hash_syms, &cinfo);

  for (unsigned long i = 0; i < maskwords; ++i)
    put_word(output, cinfo.bitmask[i], c + 16 + i * addr_bytes, addr_bytes);
  return true;
}

zel_vma saturating_mul(zel_vma a, zel_vma b) {
  zel_vma r;
  if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<zel_vma>::max();
  return r;
}

zel_vma saturating_add(zel_vma a, zel_vma b) {
  zel_vma r;
  if (__builtin_add_overflow(a, b, &r)) return std::numeric_limits<zel_vma>::max();
  return r;
}

}  // namespace

unsigned long _zel_elf_bucket_count(const unsigned long *hashcodes, unsigned long nsyms,
                                    bool gnu_hash, bool optimize, zel_size_type dynsymcount,
                                    unsigned int hash_entry_size) {
  if (!optimize) {
    unsigned long best = 1;
    for (std::size_t i = 0; elf_buckets[i] != 0; ++i) {
      best = elf_buckets[i];
      if (nsyms < elf_buckets[i + 1]) break;
    }
    if (gnu_hash && best < 2) best = 2;
    return best;
  }
  if (nsyms == 0) return 1;

  unsigned long minsize = nsyms / 4;
  if (minsize == 0) minsize = 1;
  if (gnu_hash && minsize < 2) minsize = 2;
  const unsigned long maxsize = nsyms * 2;
  unsigned long best_size = maxsize;
  if (gnu_hash && (best_size & 31) == 0) ++best_size;

  auto *const counts = static_cast<unsigned long *>(std::malloc(maxsize * sizeof(unsigned long)));
  if (counts == nullptr) {
    zel_set_error(zel_error_no_memory);
    return 0;
  }
  // The cost of a table: its size plus the expected chain walks, scaled
  // up by the number of pages it spans. Big tables saturate rather than
  // wrap to a small cost.
  zel_vma best_chlen = std::numeric_limits<zel_vma>::max();
  unsigned int no_improvement = 0;
  const zel_vma entries_per_page = 4096 / hash_entry_size;
  for (unsigned long i = minsize; i < maxsize; ++i) {
    if (gnu_hash && (i & 31) == 0) continue;
    std::memset(counts, 0, i * sizeof(unsigned long));
    for (unsigned long j = 0; j < nsyms; ++j) ++counts[hashcodes[j] % i];
    zel_vma cost = saturating_mul(zel_vma{2} + dynsymcount, hash_entry_size);
    for (unsigned long j = 0; j < i; ++j)
      cost = saturating_add(cost, saturating_mul(counts[j], counts[j]));
    const zel_vma factor = i / entries_per_page + 1;
    cost = saturating_mul(cost, saturating_mul(factor, factor));
    if (cost < best_chlen) {
      best_chlen = cost;
      best_size = i;
      no_improvement = 0;
    } else if (++no_improvement == 100) {
      break;
    }
  }
  std::free(counts);
  return best_size;
}

unsigned long _zel_elf_compute_bucket_count(zel_link_info *info, const unsigned long *hashcodes,
                                            unsigned long nsyms, bool gnu_hash) {
  const elf_link_hash_table *const htab = elf_hash_table(info);
  const elf_backend_data *const bed = get_elf_backend_data(info->output_zel);
  return _zel_elf_bucket_count(hashcodes, nsyms, gnu_hash, info->optimize,
                               htab != nullptr ? htab->dynsymcount : 0,
                               bed->s->sizeof_hash_entry);
}

bool _zel_elf_size_dynsym_hash_dynstr(zel *output, zel_link_info *info) {
  elf_link_hash_table *const htab = elf_hash_table(info);
  zel *const dynobj = htab->dynobj;
  const elf_backend_data *const bed = get_elf_backend_data(output);

  std::size_t section_sym_count = 0;
  // The walks below look at dynamic symbols only, and none gains or loses
  // its index here: they go over the renumbering's list of them, or where
  // their order does not show, over the table when that reads better.
  std::vector<elf_link_hash_entry *> dynamic;
  const zel_size_type dynsymcount =
      _zel_elf_link_renumber_dynsyms_listed(output, info, &section_sym_count, &dynamic);

  if (asection *const s = zel_get_linker_section(dynobj, ".gnu.version"); s == nullptr) {
    ZEL_ASSERT(s != nullptr);
  } else if ((s->flags & EXCLUDE) == 0) {
    if (alloc_contents(dynobj, s, 2 * dynsymcount) == nullptr) return false;
    if (!_zel_elf_add_dynamic_entry(info, DT_VERSYM, 0)) return false;
  }

  asection *const dynsym = htab->dynsym != nullptr ? htab->dynsym
                                                   : zel_get_linker_section(dynobj, ".dynsym");
  ZEL_ASSERT(dynsym != nullptr);
  if (dynsym != nullptr &&
      alloc_contents(dynobj, dynsym, dynsymcount * bed->s->sizeof_sym) == nullptr)
    return false;

  htab->bucketcount = 0;
  // One walk over the dynamic symbols serves the hash tables and `.dynstr`,
  // which is complete by now and frozen first: the codes of `.gnu.hash`
  // are only counted and the rest is kept by dynamic index (the hashed
  // test reads each symbol's defining section, nearly every symbol of a
  // library having one of its own); those of `.hash` are only counted; and
  // each symbol's name takes its final offset.
  gnu_hash_work gnu;
  if (info->emit_gnu_hash && !begin_gnu_hash(output, info, &gnu)) return false;
  unsigned long *codes = nullptr;
  if (info->emit_hash) {
    codes = static_cast<unsigned long *>(std::malloc(dynsymcount * sizeof(unsigned long)));
    if (codes == nullptr) {
      zel_set_error(zel_error_no_memory);
      return false;
    }
  }
  hash_codes_info hinfo{codes};
  asection *const dynstr_sec = zel_get_linker_section(dynobj, ".dynstr");
  ZEL_ASSERT(dynstr_sec != nullptr);
  if (dynstr_sec != nullptr) elf_finalize_dynstr(output, info);
  dynamic_symbol_walk walk{info->emit_hash ? &hinfo : nullptr,
                           info->emit_gnu_hash ? &gnu.cinfo : nullptr,
                           dynstr_sec != nullptr ? htab->dynstr : nullptr};
  if (walk.sysv != nullptr || walk.gnu != nullptr || walk.dynstr != nullptr)
    walk_dynamic_unordered(htab, dynamic, elf_walk_dynamic_symbol, &walk);
  if (info->emit_hash) {
    const unsigned long bucketcount = _zel_elf_compute_bucket_count(
        info, codes, static_cast<unsigned long>(hinfo.hashcodes - codes), false);
    std::free(codes);
    if (bucketcount == 0) return false;
    htab->bucketcount = bucketcount;

    asection *const s = zel_get_linker_section(dynobj, ".hash");
    ZEL_ASSERT(s != nullptr);
    if (s != nullptr) {
      const unsigned int width = elf_section_data(s)->this_hdr.sh_entsize;
      zel_byte *const c = alloc_contents(dynobj, s, (2 + bucketcount + dynsymcount) * width);
      if (c == nullptr) return false;
      put_word(output, bucketcount, c, width);
      put_word(output, dynsymcount, c + width, width);
    }
  }
  if (info->emit_gnu_hash && !size_gnu_hash(output, info, dynobj, dynamic, &gnu)) return false;
  if (dynstr_sec != nullptr) dynstr_sec->size = _zel_elf_strtab_size(htab->dynstr);

  for (unsigned int i = 0; i <= info->spare_dynamic_tags; ++i)
    if (!_zel_elf_add_dynamic_entry(info, DT_NULL, 0)) return false;
  return true;
}
