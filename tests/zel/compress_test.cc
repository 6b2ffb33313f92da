#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "zel-compress.h"
#include "zel.h"
#include "zel_test_util.h"

namespace {

using zel_test::ScratchDir;
using zel_test::write_file;

constexpr zel_uint64_t SHF_COMPRESSED = 0x800;
constexpr unsigned int ELFCLASS32 = 1;
constexpr unsigned int ELFCLASS64 = 2;

// Stands in for the ELF reader: ELF classes per file and ELF section flags
// per section.
std::map<const zel *, unsigned int> elf_classes;
std::map<const asection *, zel_uint64_t> elf_flags;

const zel_elf_compress_info fake_elf_info = {
    .elf_class =
        [](const zel *azel) {
          const auto it = elf_classes.find(azel);
          return it != elf_classes.end() ? it->second : ELFCLASS64;
        },
    .section_flags =
        [](const asection *sec) {
          const auto it = elf_flags.find(sec);
          return it != elf_flags.end() ? it->second : zel_uint64_t{0};
        },
    .set_section_flags = [](asection *sec, zel_uint64_t flags) { elf_flags[sec] = flags; },
};

// The raw binary vector dressed up as a little-endian ELF vector, so that a
// file of plain bytes carries one section that the ELF paths see.
zel_target make_fake_elf_vec() {
  zel_target vec = binary_vec;
  vec.name = "fake-elf";
  vec.flavour = zel_target_elf_flavour;
  vec.byteorder = vec.header_byteorder = ZEL_ENDIAN_LITTLE;
  vec.zel_getx64 = vec.zel_h_getx64 = zel_getl64;
  vec.zel_putx64 = vec.zel_h_putx64 = zel_putl64;
  vec.zel_getx32 = vec.zel_h_getx32 = zel_getl32;
  vec.zel_putx32 = vec.zel_h_putx32 = zel_putl32;
  return vec;
}
const zel_target fake_elf_vec = make_fake_elf_vec();

class CompressTest : public testing::Test {
 protected:
  void SetUp() override { _zel_elf_compress_info = &fake_elf_info; }
  void TearDown() override {
    for (zel *azel : open_) zel_close(azel);
    _zel_elf_compress_info = nullptr;
    elf_classes.clear();
    elf_flags.clear();
  }

  // Opens `bytes` as a file with one section named `name`; `elf_class` 0
  // keeps the file non-ELF.
  asection *input(const std::string &bytes, const char *name, unsigned int elf_class = 0,
                  zel_uint64_t sh_flags = 0, unsigned int alignment_power = 0) {
    const std::string path = dir_.file("in" + std::to_string(open_.size()));
    write_file(path, bytes);
    zel *const azel = zel_openr(path.c_str(), "binary");
    if (azel == nullptr) return nullptr;
    open_.push_back(azel);
    if (!zel_check_format(azel, zel_object)) return nullptr;
    asection *const sec = azel->sections;
    zel_rename_section(azel, sec, name);
    sec->alignment_power = alignment_power;
    if (elf_class != 0) {
      azel->xvec = &fake_elf_vec;
      elf_classes[azel] = elf_class;
      elf_flags[sec] = sh_flags;
    }
    last_ = azel;
    return sec;
  }

  // A new output file with one section of `size` bytes.
  asection *output(zel_size_type size, flagword file_flags, unsigned int elf_class,
                   unsigned int alignment_power = 0) {
    const std::string path = dir_.file("out" + std::to_string(open_.size()));
    zel *const azel = zel_openw(path.c_str(), "binary");
    if (azel == nullptr) return nullptr;
    open_.push_back(azel);
    if (!zel_set_format(azel, zel_object)) return nullptr;
    azel->xvec = &fake_elf_vec;
    azel->flags |= file_flags;
    elf_classes[azel] = elf_class;
    asection *const sec = zel_make_section_with_flags(azel, ".debug_info", CONTENTS | DEBUGGING);
    if (sec == nullptr || !zel_set_section_size(azel, sec, size)) return nullptr;
    sec->alignment_power = alignment_power;
    last_ = azel;
    return sec;
  }

  ScratchDir dir_;
  std::vector<zel *> open_;
  zel *last_ = nullptr;
};

std::string zlib_compress(const std::string &data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef *>(out.data()), &size,
           reinterpret_cast<const Bytef *>(data.data()), data.size());
  out.resize(size);
  return out;
}

std::string zlib_uncompress(const zel_byte *data, zel_size_type size, zel_size_type expected) {
  std::string out(expected, '\0');
  uLongf out_size = expected;
  if (uncompress(reinterpret_cast<Bytef *>(out.data()), &out_size, data, size) != Z_OK ||
      out_size != expected)
    return "<bad zlib data>";
  return out;
}

std::string be64(zel_uint64_t v) {
  std::string s(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) s[i] = static_cast<char>(v & 0xff);
  return s;
}
std::string le(zel_uint64_t v, int bytes) {
  std::string s(bytes, '\0');
  for (int i = 0; i < bytes; ++i, v >>= 8) s[i] = static_cast<char>(v & 0xff);
  return s;
}
zel_uint64_t read_le(const zel_byte *p, int bytes) {
  zel_uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::string zlib_header(zel_uint64_t size) { return "ZLIB" + be64(size); }
std::string chdr64(zel_uint64_t type, zel_uint64_t size, zel_uint64_t align) {
  return le(type, 4) + le(0, 4) + le(size, 8) + le(align, 8);
}
std::string chdr32(zel_uint64_t type, zel_uint64_t size, zel_uint64_t align) {
  return le(type, 4) + le(size, 4) + le(align, 4);
}

// Text that compresses well.
std::string debug_text(std::size_t size) {
  std::string s;
  while (s.size() < size) s += "DW_TAG_compile_unit DW_AT_name main.c ";
  s.resize(size);
  return s;
}

std::string random_bytes(std::size_t size) {
  std::mt19937 gen(7);
  std::string s(size, '\0');
  for (char &c : s) c = static_cast<char>(gen());
  return s;
}

TEST_F(CompressTest, RecognisesBothHeaderForms) {
  struct Case {
    const char *name;
    std::string bytes;
    const char *section;
    unsigned int elf_class;
    zel_uint64_t sh_flags;
    unsigned int alignment_power;
    bool compressed;
    int header_size;
    zel_size_type uncompressed_size;
  };
  const std::string zeros(16, '\0');
  const Case cases[] = {
      {"zdebug header", std::string("ZLIB\0\0\0\0\0\0\1\0", 12) + zeros, ".zdebug_info", 0, 0, 0,
       true, 0, 256},
      {"string table that starts with ZLIB", "ZLIBabcdefghijkl", ".debug_str", 0, 0, 0, false, 0,
       16},
      {"zdebug string table", zlib_header(5) + zeros, ".debug_str", 0, 0, 0, true, 0, 5},
      {"shorter than a header", std::string("ZLIB\0\0", 6), ".zdebug_info", 0, 0, 0, false, 0, 6},
      {"ELF class 64 header", chdr64(1, 1000, 8) + zeros, ".debug_info", ELFCLASS64, SHF_COMPRESSED,
       3, true, 24, 1000},
      {"ELF class 32 header", chdr32(1, 77, 1) + zeros, ".debug_info", ELFCLASS32, SHF_COMPRESSED,
       0, true, 12, 77},
      {"ELF data aligned less than the section", chdr64(1, 1000, 1) + zeros, ".debug_info",
       ELFCLASS64, SHF_COMPRESSED, 3, true, 24, 1000},
      {"ELF alignment not a power of two", chdr64(1, 1000, 6) + zeros, ".debug_info", ELFCLASS64,
       SHF_COMPRESSED, 3, true, -1, 40},
      {"ELF header of an unknown type", chdr64(2, 1000, 1) + zeros, ".debug_info", ELFCLASS64,
       SHF_COMPRESSED, 0, true, -1, 40},
      {"ELF section without the flag", zlib_header(9) + zeros, ".zdebug_info", ELFCLASS64, 0, 0,
       true, 0, 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    asection *const sec = input(c.bytes, c.section, c.elf_class, c.sh_flags, c.alignment_power);
    ASSERT_NE(sec, nullptr);
    int header_size = 99;
    zel_size_type uncompressed_size = 99;
    EXPECT_EQ(zel_is_section_compressed_with_header(last_, sec, &header_size, &uncompressed_size),
              c.compressed);
    EXPECT_EQ(header_size, c.header_size);
    EXPECT_EQ(uncompressed_size, c.uncompressed_size);
    EXPECT_EQ(zel_is_section_compressed(last_, sec), c.compressed && c.header_size >= 0);
    EXPECT_EQ(sec->compress_status, COMPRESS_SECTION_NONE);
  }
}

TEST_F(CompressTest, HeaderSizeFollowsClassAndFlags) {
  asection *const plain = input("0123456789abcdef", ".debug_info");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(zel_get_compression_header_size(last_, plain), 0u);
  last_->flags |= ZEL_COMPRESS_GABI;
  EXPECT_EQ(zel_get_compression_header_size(last_, nullptr), 0u) << "not an ELF file";

  asection *const sec64 = input("0123456789abcdef", ".debug_info", ELFCLASS64, SHF_COMPRESSED);
  ASSERT_NE(sec64, nullptr);
  EXPECT_EQ(zel_get_compression_header_size(last_, sec64), 24u);
  EXPECT_EQ(zel_get_compression_header_size(last_, nullptr), 0u);
  last_->flags |= ZEL_COMPRESS_GABI;
  EXPECT_EQ(zel_get_compression_header_size(last_, nullptr), 24u);

  asection *const sec32 = input("0123456789abcdef", ".debug_info", ELFCLASS32, SHF_COMPRESSED);
  ASSERT_NE(sec32, nullptr);
  EXPECT_EQ(zel_get_compression_header_size(last_, sec32), 12u);
}

TEST_F(CompressTest, DecompressesOnRead) {
  const std::string text = debug_text(5000);
  const std::string data = zlib_compress(text);
  const std::string half = text.substr(0, 2000);
  const std::string rest = text.substr(2000);
  struct Case {
    const char *name;
    std::string bytes;
    const char *section;
    unsigned int elf_class;
    zel_uint64_t sh_flags;
    unsigned int alignment_power;
    unsigned int data_alignment_power;  // once decompressed
  };
  const Case cases[] = {
      {"zdebug form", zlib_header(text.size()) + data, ".zdebug_info", 0, 0, 0, 0},
      {"ELF class 64 form", chdr64(1, text.size(), 8) + data, ".debug_info", ELFCLASS64,
       SHF_COMPRESSED, 3, 3},
      {"ELF class 32 form", chdr32(1, text.size(), 4) + data, ".debug_info", ELFCLASS32,
       SHF_COMPRESSED, 2, 2},
      // Aligned for the header, while the data needs no alignment.
      {"ELF class 64 section aligned for its header", chdr64(1, text.size(), 1) + data,
       ".debug_info", ELFCLASS64, SHF_COMPRESSED, 3, 0},
      {"two concatenated streams",
       zlib_header(text.size()) + zlib_compress(half) + zlib_compress(rest), ".zdebug_info", 0, 0,
       0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    asection *const sec = input(c.bytes, c.section, c.elf_class, c.sh_flags, c.alignment_power);
    ASSERT_NE(sec, nullptr);
    ASSERT_TRUE(zel_init_section_decompress_status(last_, sec));
    EXPECT_EQ(sec->compress_status, DECOMPRESS_SECTION_SIZED);
    EXPECT_EQ(sec->size, text.size());
    EXPECT_EQ(sec->compressed_size, c.bytes.size());
    EXPECT_EQ(sec->alignment_power, c.data_alignment_power);

    zel_byte *contents = nullptr;
    ASSERT_TRUE(zel_get_full_section_contents(last_, sec, &contents));
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(contents), text.size()), text);
    std::free(contents);

    // Into the caller's own buffer, too.
    std::string buffer(text.size(), '\0');
    zel_byte *given = reinterpret_cast<zel_byte *>(buffer.data());
    ASSERT_TRUE(zel_get_full_section_contents(last_, sec, &given));
    EXPECT_EQ(given, reinterpret_cast<zel_byte *>(buffer.data()));
    EXPECT_EQ(buffer, text);

    // A second set-up is refused.
    zel_set_error(zel_error_no_error);
    EXPECT_FALSE(zel_init_section_decompress_status(last_, sec));
    EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  }
}

TEST_F(CompressTest, LyingOrBrokenHeadersFail) {
  const std::string text = debug_text(3000);
  const std::string data = zlib_compress(text);
  struct Case {
    const char *name;
    std::string bytes;
    const char *section;
    unsigned int elf_class;
    zel_uint64_t sh_flags;
    unsigned int alignment_power;
    zel_error_type setup_error;  // no error: the set-up succeeds
    zel_error_type read_error;
  };
  const Case cases[] = {
      {"size far beyond what the data holds", zlib_header(zel_uint64_t{1} << 40) + data,
       ".zdebug_info", 0, 0, 0, zel_error_wrong_format, zel_error_no_error},
      {"ELF size far beyond the data", chdr64(1, zel_uint64_t{1} << 62, 1) + data, ".debug_info",
       ELFCLASS64, SHF_COMPRESSED, 0, zel_error_wrong_format, zel_error_no_error},
      {"size a little too large", zlib_header(text.size() + 10) + data, ".zdebug_info", 0, 0, 0,
       zel_error_no_error, zel_error_bad_value},
      {"size too small", zlib_header(text.size() - 10) + data, ".zdebug_info", 0, 0, 0,
       zel_error_no_error, zel_error_bad_value},
      {"garbage after the header", zlib_header(100) + std::string(40, 'x'), ".zdebug_info", 0, 0, 0,
       zel_error_no_error, zel_error_bad_value},
      {"truncated stream", zlib_header(text.size()) + data.substr(0, data.size() / 2),
       ".zdebug_info", 0, 0, 0, zel_error_no_error, zel_error_bad_value},
      {"no ZLIB letters", "ZLIX" + be64(10) + data, ".zdebug_info", 0, 0, 0, zel_error_wrong_format,
       zel_error_no_error},
      {"ELF alignment not a power of two", chdr64(1, text.size(), 12) + data, ".debug_info",
       ELFCLASS64, SHF_COMPRESSED, 2, zel_error_wrong_format, zel_error_no_error},
      {"shorter than a header", "ZLIB", ".zdebug_info", 0, 0, 0, zel_error_invalid_operation,
       zel_error_no_error},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    asection *const sec = input(c.bytes, c.section, c.elf_class, c.sh_flags, c.alignment_power);
    ASSERT_NE(sec, nullptr);
    zel_set_error(zel_error_no_error);
    const bool set_up = zel_init_section_decompress_status(last_, sec);
    EXPECT_EQ(set_up, c.setup_error == zel_error_no_error);
    EXPECT_EQ(zel_get_error(), c.setup_error);
    if (!set_up) {
      EXPECT_EQ(sec->compress_status, COMPRESS_SECTION_NONE);
      EXPECT_EQ(sec->size, c.bytes.size());
      continue;
    }
    zel_byte *contents = nullptr;
    EXPECT_FALSE(zel_get_full_section_contents(last_, sec, &contents));
    EXPECT_EQ(zel_get_error(), c.read_error);
    EXPECT_EQ(contents, nullptr);
  }
  EXPECT_STREQ(zel_errmsg(zel_error_wrong_format), "File in wrong format");
}

TEST_F(CompressTest, CompressesOutputSections) {
  const std::string text = debug_text(4096);
  struct Case {
    const char *name;
    flagword file_flags;
    unsigned int elf_class;
    unsigned int alignment_power;
    std::size_t header_size;
  };
  const Case cases[] = {
      {"zdebug form", ZEL_COMPRESS, ELFCLASS64, 0, 12},
      {"ELF class 64 form", ZEL_COMPRESS | ZEL_COMPRESS_GABI, ELFCLASS64, 3, 24},
      {"ELF class 32 form", ZEL_COMPRESS | ZEL_COMPRESS_GABI, ELFCLASS32, 2, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    asection *const sec = output(text.size(), c.file_flags, c.elf_class, c.alignment_power);
    ASSERT_NE(sec, nullptr);
    zel_byte *const buffer = static_cast<zel_byte *>(std::malloc(text.size()));
    std::memcpy(buffer, text.data(), text.size());
    ASSERT_TRUE(zel_compress_section(last_, sec, buffer));
    EXPECT_EQ(sec->compress_status, COMPRESS_SECTION_DONE);
    ASSERT_NE(sec->contents, nullptr);
    ASSERT_GT(sec->size, c.header_size);
    EXPECT_LT(sec->size, text.size());

    const zel_byte *const p = sec->contents;
    if ((c.file_flags & ZEL_COMPRESS_GABI) == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), 4), "ZLIB");
      zel_uint64_t size = 0;
      for (int i = 4; i < 12; ++i) size = (size << 8) | p[i];
      EXPECT_EQ(size, text.size());
      EXPECT_EQ(elf_flags[sec] & SHF_COMPRESSED, 0u);
    } else if (c.elf_class == ELFCLASS64) {
      EXPECT_EQ(read_le(p, 4), 1u);
      EXPECT_EQ(read_le(p + 4, 4), 0u);
      EXPECT_EQ(read_le(p + 8, 8), text.size());
      EXPECT_EQ(read_le(p + 16, 8), zel_uint64_t{1} << c.alignment_power);
      EXPECT_NE(elf_flags[sec] & SHF_COMPRESSED, 0u);
    } else {
      EXPECT_EQ(read_le(p, 4), 1u);
      EXPECT_EQ(read_le(p + 4, 4), text.size());
      EXPECT_EQ(read_le(p + 8, 4), zel_uint64_t{1} << c.alignment_power);
      EXPECT_NE(elf_flags[sec] & SHF_COMPRESSED, 0u);
    }
    EXPECT_EQ(zlib_uncompress(p + c.header_size, sec->size - c.header_size, text.size()), text);
  }
}

TEST_F(CompressTest, IncompressibleContentsStayAsTheyWere) {
  const std::string noise = random_bytes(100);
  asection *const sec = output(noise.size(), ZEL_COMPRESS, ELFCLASS64);
  ASSERT_NE(sec, nullptr);
  zel_byte *const buffer = static_cast<zel_byte *>(std::malloc(noise.size()));
  std::memcpy(buffer, noise.data(), noise.size());
  ASSERT_TRUE(zel_compress_section(last_, sec, buffer));
  EXPECT_EQ(sec->compress_status, COMPRESS_SECTION_NONE);
  EXPECT_EQ(sec->size, noise.size());
  ASSERT_NE(sec->contents, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(sec->contents), noise.size()), noise);
}

TEST_F(CompressTest, AlreadyCompressedContentsAreRewrappedOrInflated) {
  // A big text keeps its compressed data behind a header of the new form;
  // a tiny one is cheaper uncompressed.
  struct Case {
    const char *name;
    std::string text;
    bool inflated;
  };
  const Case cases[] = {
      {"rewrapped", debug_text(4000), false},
      {"inflated", std::string(20, 'a'), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = zlib_compress(c.text);
    const std::string stored = zlib_header(c.text.size()) + data;
    asection *const sec = output(stored.size(), ZEL_COMPRESS | ZEL_COMPRESS_GABI, ELFCLASS64);
    ASSERT_NE(sec, nullptr);
    zel_rename_section(last_, sec, ".zdebug_info");
    zel_byte *const buffer = static_cast<zel_byte *>(std::malloc(stored.size()));
    std::memcpy(buffer, stored.data(), stored.size());
    ASSERT_TRUE(zel_compress_section(last_, sec, buffer));
    EXPECT_EQ(sec->compress_status, COMPRESS_SECTION_DONE);
    ASSERT_NE(sec->contents, nullptr);
    if (c.inflated) {
      EXPECT_EQ(sec->size, c.text.size());
      EXPECT_EQ(std::string(reinterpret_cast<char *>(sec->contents), sec->size), c.text);
    } else {
      EXPECT_EQ(sec->size, 24 + data.size());
      EXPECT_EQ(read_le(sec->contents + 8, 8), c.text.size());
      EXPECT_EQ(std::string(reinterpret_cast<char *>(sec->contents) + 24, data.size()), data);
    }
  }
}

TEST_F(CompressTest, RoundTripFromOutputToInput) {
  const std::string text = debug_text(10000);
  asection *const out = output(text.size(), ZEL_COMPRESS | ZEL_COMPRESS_GABI, ELFCLASS64, 3);
  ASSERT_NE(out, nullptr);
  zel_byte *const buffer = static_cast<zel_byte *>(std::malloc(text.size()));
  std::memcpy(buffer, text.data(), text.size());
  ASSERT_TRUE(zel_compress_section(last_, out, buffer));
  const std::string stored(reinterpret_cast<char *>(out->contents), out->size);

  asection *const in = input(stored, ".debug_info", ELFCLASS64, SHF_COMPRESSED, 3);
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(zel_init_section_decompress_status(last_, in));
  zel_byte *contents = nullptr;
  ASSERT_TRUE(zel_get_full_section_contents(last_, in, &contents));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(contents), text.size()), text);
  std::free(contents);
}

TEST_F(CompressTest, CompressesAnInputSectionForCopying) {
  const std::string text = debug_text(3000);
  asection *const sec = input(text, ".debug_info", ELFCLASS32, 0, 2);
  ASSERT_NE(sec, nullptr);
  last_->flags |= ZEL_COMPRESS | ZEL_COMPRESS_GABI;
  ASSERT_TRUE(zel_init_section_compress_status(last_, sec));
  EXPECT_EQ(sec->compress_status, COMPRESS_SECTION_DONE);
  EXPECT_NE(elf_flags[sec] & SHF_COMPRESSED, 0u);

  zel_byte *contents = nullptr;
  ASSERT_TRUE(zel_get_full_section_contents(last_, sec, &contents));
  ASSERT_NE(contents, nullptr);
  EXPECT_EQ(read_le(contents + 4, 4), text.size());
  EXPECT_EQ(zlib_uncompress(contents + 12, sec->size - 12, text.size()), text);
  std::free(contents);

  // Only once, and only for sections with contents.
  EXPECT_FALSE(zel_init_section_compress_status(last_, sec));
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
}

TEST_F(CompressTest, WrongStateIsAnInvalidOperation) {
  const std::string text = debug_text(200);
  asection *const in = input(text, ".debug_info", ELFCLASS64);
  ASSERT_NE(in, nullptr);
  zel *const reader = last_;
  asection *const out = output(text.size(), ZEL_COMPRESS, ELFCLASS64);
  ASSERT_NE(out, nullptr);
  zel *const writer = last_;
  asection *const empty = output(0, ZEL_COMPRESS, ELFCLASS64);
  ASSERT_NE(empty, nullptr);
  zel *const empty_writer = last_;

  struct Case {
    const char *name;
    bool (*call)(zel *, asection *);
    zel *azel;
    asection *sec;
  };
  const auto compress_copy = [](zel *azel, asection *sec) {
    zel_byte *const buffer = static_cast<zel_byte *>(std::malloc(sec->size + 1));
    const bool ok = zel_compress_section(azel, sec, buffer);
    if (!ok) std::free(buffer);
    return ok;
  };
  const Case cases[] = {
      {"compress an input section", compress_copy, reader, in},
      {"compress without a buffer",
       [](zel *azel, asection *sec) { return zel_compress_section(azel, sec, nullptr); }, writer,
       out},
      {"compress an empty section", compress_copy, empty_writer, empty},
      {"copier compression on an output", zel_init_section_compress_status, writer, out},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zel_set_error(zel_error_no_error);
    EXPECT_FALSE(c.call(c.azel, c.sec));
    EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  }
}

// Stored bytes must lie in the file; a section without contents (a .bss)
// reads as zeros whatever the file's size, within reason.
TEST_F(CompressTest, UncompressedSectionsAreBoundedByWhatTheyRead) {
  constexpr zel_size_type kBeyondTheFile = 4096;
  struct Case {
    const char *name;
    flagword flags;
    zel_size_type size;
    zel_error_type error;  // no error: the read succeeds with zeros
  };
  const Case cases[] = {
      {"no contents, larger than the file", ALLOC, kBeyondTheFile, zel_error_no_error},
      {"constructor section", ALLOC | CONTENTS | CONSTRUCTOR, kBeyondTheFile, zel_error_no_error},
      {"no contents, absurd size", ALLOC, zel_size_type{1} << 40, zel_error_no_memory},
      {"contents past the end of the file", ALLOC | CONTENTS, kBeyondTheFile,
       zel_error_file_truncated},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    asection *const sec = input("abcd", ".bss");
    ASSERT_NE(sec, nullptr);
    sec->flags = c.flags;
    sec->size = c.size;
    zel_set_error(zel_error_no_error);
    zel_byte *contents = nullptr;
    const bool ok = zel_get_full_section_contents(last_, sec, &contents);
    EXPECT_EQ(ok, c.error == zel_error_no_error);
    EXPECT_EQ(zel_get_error(), c.error);
    if (!ok) {
      EXPECT_EQ(contents, nullptr);
      continue;
    }
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(contents), c.size),
              std::string(c.size, '\0'));
    std::free(contents);
  }
}

TEST_F(CompressTest, CachedContentsAreFinal) {
  const std::string text = debug_text(1000);
  asection *const sec = input(zlib_header(text.size()) + zlib_compress(text), ".zdebug_info");
  ASSERT_NE(sec, nullptr);
  ASSERT_TRUE(zel_init_section_decompress_status(last_, sec));
  zel_byte *contents = nullptr;
  ASSERT_TRUE(zel_get_full_section_contents(last_, sec, &contents));
  zel_cache_section_contents(sec, contents);
  EXPECT_EQ(sec->compress_status, COMPRESS_SECTION_DONE);
  EXPECT_NE(sec->flags & IN_MEMORY, 0u);
  std::string copy(text.size(), '\0');
  ASSERT_TRUE(zel_get_section_contents(last_, sec, copy.data(), 0, text.size()));
  EXPECT_EQ(copy, text);
  sec->contents = nullptr;
  std::free(contents);
}

TEST_F(CompressTest, ConvertsTheHeaderBetweenClasses) {
  const std::string data = zlib_compress(debug_text(2000));
  struct Case {
    const char *name;
    unsigned int from;
    unsigned int to;
    flagword input_flags;
    std::string stored;
    std::string expected;
  };
  const Case cases[] = {
      {"class 64 to 32", ELFCLASS64, ELFCLASS32, 0, chdr64(1, 2000, 8) + data,
       chdr32(1, 2000, 8) + data},
      {"class 32 to 64", ELFCLASS32, ELFCLASS64, 0, chdr32(1, 2000, 4) + data,
       chdr64(1, 2000, 4) + data},
      {"same class", ELFCLASS64, ELFCLASS64, 0, chdr64(1, 2000, 8) + data,
       chdr64(1, 2000, 8) + data},
      {"input being decompressed", ELFCLASS64, ELFCLASS32, ZEL_DECOMPRESS,
       chdr64(1, 2000, 8) + data, chdr64(1, 2000, 8) + data},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    asection *const isec = input(c.stored, ".debug_info", c.from, SHF_COMPRESSED, 3);
    ASSERT_NE(isec, nullptr);
    zel *const izel = last_;
    izel->flags |= c.input_flags;
    ASSERT_NE(output(c.stored.size(), 0, c.to), nullptr);
    zel *const ozel = last_;

    EXPECT_EQ(zel_convert_section_size(izel, isec, ozel, c.stored.size()), c.expected.size());
    zel_byte *buffer = static_cast<zel_byte *>(std::malloc(c.stored.size()));
    std::memcpy(buffer, c.stored.data(), c.stored.size());
    zel_size_type size = c.stored.size();
    ASSERT_TRUE(zel_convert_section_contents(izel, isec, ozel, &buffer, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), size), c.expected);
    std::free(buffer);
  }
}

}  // namespace
