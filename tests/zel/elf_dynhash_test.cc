// The dynamic symbol table's hash tables: the bucket counts with and
// without optimisation, and a `.gnu.hash` table that an independent
// lookup, written here from the format, walks for every symbol.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "elf-zel-link.h"
#include "elf-zel-write.h"
#include "elf_more_util.h"

namespace {

TEST(ElfDynHash, BucketCountsWithoutOptimisation) {
  struct Case {
    unsigned long nsyms, sysv, gnu;
  } const cases[] = {{0, 1, 2},     {1, 1, 2},     {2, 1, 2},       {3, 3, 3},
                     {16, 3, 3},    {17, 17, 17},  {36, 17, 17},    {37, 37, 37},
                     {1000, 521, 521}, {32770, 16411, 16411}, {32771, 32771, 32771},
                     {40000, 32771, 32771}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.nsyms);
    EXPECT_EQ(_zel_elf_bucket_count(nullptr, c.nsyms, false, false, c.nsyms + 1, 4), c.sysv);
    EXPECT_EQ(_zel_elf_bucket_count(nullptr, c.nsyms, true, false, c.nsyms + 1, 4), c.gnu);
  }
}

TEST(ElfDynHash, OptimisedBucketCounts) {
  // Nothing to hash: one bucket for both tables.
  EXPECT_EQ(_zel_elf_bucket_count(nullptr, 0, false, true, 1, 4), 1u);
  EXPECT_EQ(_zel_elf_bucket_count(nullptr, 0, true, true, 1, 4), 1u);

  // Hash values 0..n-1 spread evenly over any size of at least n, and the
  // cost grows with the size: the search settles on n itself (for
  // `.gnu.hash`, never a multiple of 32).
  std::vector<unsigned long> codes;
  for (unsigned long i = 0; i < 40; ++i) codes.push_back(i);
  EXPECT_EQ(_zel_elf_bucket_count(codes.data(), 40, false, true, 41, 4), 40u);
  EXPECT_EQ(_zel_elf_bucket_count(codes.data(), 40, true, true, 41, 4), 40u);
  codes.resize(32);
  EXPECT_EQ(_zel_elf_bucket_count(codes.data(), 32, true, true, 33, 4), 33u);

  // All values in one bucket whatever the size: the smallest size wins.
  std::vector<unsigned long> same(100, 0);
  EXPECT_EQ(_zel_elf_bucket_count(same.data(), 100, false, true, 101, 4), 25u);

  // Costs past 64 bits saturate instead of wrapping round to a small
  // number that would win: no size beats the starting best, the largest.
  std::vector<unsigned long> big(4096);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = i * 2654435761u;
  EXPECT_EQ(_zel_elf_bucket_count(big.data(), big.size(), false, true, zel_size_type{1} << 62, 8),
            big.size() * 2);
  // The same table with a real symbol count finds a size inside the range.
  const unsigned long n = _zel_elf_bucket_count(big.data(), big.size(), false, true, 4097, 8);
  EXPECT_GE(n, big.size() / 4);
  EXPECT_LT(n, big.size() * 2);
}

// The format's hash, computed here rather than through the library.
uint32_t gnu_hash(const char *s) {
  uint32_t h = 5381;
  for (; *s != '\0'; ++s) h = h * 33 + static_cast<unsigned char>(*s);
  return h;
}

struct dyn_fixture {
  zel_test::ScratchDir dir;
  zel *out = nullptr;
  zel_link_info info{};
  elf_link_hash_table *htab = nullptr;
  asection *text = nullptr;

  explicit dyn_fixture(const char *target = "elf64-x86-64") {
    out = zel_openw(dir.file("out").c_str(), target);
    if (out == nullptr || !zel_set_format(out, zel_object)) return;
    info.output_zel = out;
    info.type = type_dll;
    info.emit_hash = true;
    info.emit_gnu_hash = true;
    info.hash = out->xvec->_zel_link_hash_table_create(out);
    htab = elf_hash_table(&info);
    if (htab == nullptr || !_zel_elf_link_create_dynamic_sections(out, &info)) htab = nullptr;
    text = zel_get_section_by_name(out, ".text");
  }
  ~dyn_fixture() {
    if (out == nullptr) return;
    // `.dynamic` grows on the heap, entry by entry.
    if (htab != nullptr) std::free(zel_get_linker_section(htab->dynobj, ".dynamic")->contents);
    if (info.hash != nullptr) info.hash->hash_table_free(out);
    zel_close(out);
  }
  elf_link_hash_entry *define(const char *name, asection *sec) {
    elf_link_hash_entry *const h = elf_link_hash_lookup(htab, name, true, true, false);
    h->root.type = zel_link_hash_defined;
    h->root.u.def.section = sec;
    h->def_regular = 1;
    if (!zel_elf_link_record_dynamic_symbol(&info, h)) return nullptr;
    return h;
  }
  const zel_byte *contents(const char *name, zel_size_type *size) {
    asection *const s = zel_get_linker_section(htab->dynobj, name);
    *size = s->size;
    return s->contents;
  }
};

uint32_t get32(const zel_byte *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
uint64_t get64(const zel_byte *p) { return get32(p) | uint64_t{get32(p + 4)} << 32; }

TEST(ElfDynHash, GnuHashTableFindsEverySymbol) {
  dyn_fixture f;
  ASSERT_NE(f.htab, nullptr);
  // Sections of the output stand in for the output sections of the
  // definitions; a symbol whose section has none is not hashed.
  asection *const sec = zel_make_section(f.out, ".data.x");
  ASSERT_NE(sec, nullptr);
  sec->output_section = sec;
  sec->flags = ALLOC;
  asection orphan{};
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("sym" + std::to_string(i));
  names.push_back("versioned@@V1");
  std::vector<elf_link_hash_entry *> hs;
  for (const std::string &n : names) {
    hs.push_back(f.define(n.c_str(), sec));
    ASSERT_NE(hs.back(), nullptr);
  }
  hs.back()->versioned = versioned;
  elf_link_hash_entry *const unhashed = f.define("unhashed", &orphan);
  ASSERT_NE(unhashed, nullptr);

  ASSERT_TRUE(zel_elf_size_dynsym_hash_dynstr(f.out, &f.info));

  zel_size_type size;
  const zel_byte *const g = f.contents(".gnu.hash", &size);
  ASSERT_NE(g, nullptr);
  const uint32_t nbuckets = get32(g), symindx = get32(g + 4), maskwords = get32(g + 8),
                 shift2 = get32(g + 12);
  const uint32_t nsyms = static_cast<uint32_t>(names.size());
  // 11 symbols: bit length 4, bit 2 of 11 clear: 64 Bloom bits, one
  // 64-bit word.
  EXPECT_EQ(shift2, 6u);
  EXPECT_EQ(maskwords, 1u);
  EXPECT_EQ(nbuckets, 3u);
  EXPECT_EQ(symindx, f.htab->dynsymcount - nsyms);
  ASSERT_EQ(size, 16 + maskwords * 8 + nbuckets * 4 + nsyms * 4);
  // The unhashed symbol sits before the hashed ones.
  EXPECT_LT(unhashed->dynindx, static_cast<long>(symindx));

  const zel_byte *const bloom = g + 16;
  const zel_byte *const buckets = bloom + maskwords * 8;
  const zel_byte *const chains = buckets + nbuckets * 4;
  int last_bits = 0;
  for (uint32_t i = 0; i < nsyms; ++i) last_bits += get32(chains + i * 4) & 1;
  int nonempty = 0;
  for (uint32_t b = 0; b < nbuckets; ++b) nonempty += get32(buckets + b * 4) != 0;
  EXPECT_EQ(last_bits, nonempty);  // one end bit per chain

  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string plain = names[k].substr(0, names[k].find('@'));
    SCOPED_TRACE(plain);
    const uint32_t h = gnu_hash(plain.c_str());
    const uint64_t word = get64(bloom + ((h / 64) % maskwords) * 8);
    EXPECT_TRUE((word >> (h % 64)) & 1);
    EXPECT_TRUE((word >> ((h >> shift2) % 64)) & 1);
    uint32_t idx = get32(buckets + (h % nbuckets) * 4);
    ASSERT_GE(idx, symindx);
    long found = -1;
    for (;; ++idx) {
      const uint32_t c = get32(chains + (idx - symindx) * 4);
      if ((c | 1) == (h | 1) && idx == static_cast<uint32_t>(hs[k]->dynindx)) found = idx;
      if ((c & 1) != 0) break;
    }
    EXPECT_EQ(found, hs[k]->dynindx);
  }

  // `.hash` has its header; its chains are written with the symbols.
  const zel_byte *const sysv = f.contents(".hash", &size);
  ASSERT_NE(sysv, nullptr);
  EXPECT_EQ(get32(sysv), 3u);
  EXPECT_EQ(get32(sysv + 4), f.htab->dynsymcount);
  EXPECT_EQ(size, (2 + 3 + f.htab->dynsymcount) * 4);
  EXPECT_EQ(f.contents(".dynsym", &size), f.htab->dynsym->contents);
  EXPECT_EQ(size, f.htab->dynsymcount * 24);
}

TEST(ElfDynHash, EmptyGnuHashAndSpareTags) {
  dyn_fixture f;
  ASSERT_NE(f.htab, nullptr);
  f.info.spare_dynamic_tags = 5;
  zel_size_type before;
  f.contents(".dynamic", &before);
  ASSERT_TRUE(zel_elf_size_dynsym_hash_dynstr(f.out, &f.info));
  zel_size_type size;
  const zel_byte *const g = f.contents(".gnu.hash", &size);
  ASSERT_EQ(size, 28u);
  EXPECT_EQ(get32(g), 1u);
  EXPECT_EQ(get32(g + 4), 1u);
  EXPECT_EQ(get32(g + 8), 1u);
  EXPECT_EQ(get32(g + 12), 0u);
  for (int i = 16; i < 28; ++i) EXPECT_EQ(g[i], 0);
  // `DT_VERSYM`, then 5 + 1 `DT_NULL` entries.
  const zel_byte *const dyn = f.contents(".dynamic", &size);
  ASSERT_EQ(size - before, 7u * 16);
  EXPECT_EQ(get64(dyn + before), uint64_t{DT_VERSYM});
  for (zel_size_type off = before + 16; off < size; off += 16) EXPECT_EQ(get64(dyn + off), 0u);
}

// Made once: a second request finds them and adds nothing.
TEST(ElfDynHash, DynamicSectionsAreMadeOnce) {
  dyn_fixture f;
  ASSERT_NE(f.htab, nullptr);
  ASSERT_TRUE(f.htab->dynamic_sections_created);
  asection *const dynamic = zel_get_linker_section(f.htab->dynobj, ".dynamic");
  ASSERT_NE(dynamic, nullptr);
  const unsigned int sections = f.htab->dynobj->section_count;
  ASSERT_TRUE(_zel_elf_link_create_dynamic_sections(f.out, &f.info));
  EXPECT_EQ(f.htab->dynobj->section_count, sections);
  EXPECT_EQ(zel_get_linker_section(f.htab->dynobj, ".dynamic"), dynamic);
}

// The Bloom filter's words are the size of an address: 10 hashed symbols
// give 64 bits (shift2 6), two words of 32-bit ELF and one of 64-bit; with
// nothing hashed the table is its header, one bucket and one empty word.
TEST(ElfDynHash, BloomWordsFollowTheClass) {
  struct Case {
    const char *target;
    uint32_t words, empty_size;
  } const cases[] = {{"elf32-i386", 2, 24}, {"elf64-x86-64", 1, 28}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    for (const int count : {10, 0}) {
      dyn_fixture f(c.target);
      ASSERT_NE(f.htab, nullptr);
      asection *const sec = zel_make_section(f.out, ".data.x");
      ASSERT_NE(sec, nullptr);
      sec->output_section = sec;
      sec->flags = ALLOC;
      for (int i = 0; i < count; ++i)
        ASSERT_NE(f.define(("sym" + std::to_string(i)).c_str(), sec), nullptr);
      ASSERT_TRUE(zel_elf_size_dynsym_hash_dynstr(f.out, &f.info));
      zel_size_type size;
      const zel_byte *const g = f.contents(".gnu.hash", &size);
      ASSERT_NE(g, nullptr);
      const uint32_t word_size = c.empty_size == 24 ? 4 : 8;
      if (count == 0) {
        EXPECT_EQ(size, c.empty_size);
        continue;
      }
      EXPECT_EQ(get32(g + 8), c.words);
      EXPECT_EQ(get32(g + 12), 6u) << "shift2";
      EXPECT_EQ(size, 16 + c.words * word_size + get32(g) * 4 + 10 * 4);
    }
  }
}

}  // namespace
