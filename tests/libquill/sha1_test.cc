#include "quill/sha1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "digest_test_util.h"

namespace {

using Sha1 = digest_test::Traits<sha1_ctx, sha1_digest_size, true, sha1_init_ctx,
                                 sha1_process_bytes, sha1_process_block, sha1_finish_ctx,
                                 sha1_read_ctx, sha1_buffer, sha1_stream>;

TEST(Sha1, PublishedVectors) {
  digest_test::check_published_vectors<Sha1>({
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567"
       "0123456701234567012345670123456701234567012345670123456701234567",
       "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
      {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
  });
}

TEST(Sha1, MillionAs) {
  digest_test::check_million_as<Sha1>("34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, BytesLeftWaiting) {
  digest_test::check_bytes_left_waiting<Sha1>({
      {"a full block is processed at once", 0, 64, 0, 0},
      {"aligned input gives up all whole blocks", 0, 200, 0, 8},
      {"aligned, one byte over", 0, 65, 0, 1},
      {"unaligned input, whole blocks", 1, 128, 0, 0},
      {"unaligned, one byte over", 1, 129, 0, 1},
      {"waiting bytes topped up past a block", 0, 10, 60, 6},
      {"waiting bytes topped up to a block", 0, 10, 54, 64},
      {"a byte after a waiting block", 0, 10, 55, 1},
  });
}

TEST(Sha1, InitialStateAndReadAfterFinish) {
  digest_test::check_initial_state_and_read_after_finish<Sha1>(
      "67452301efcdab8998badcfe10325476c3d2e1f0", "a9993e364706816aba3e25717850c26c9cd0d89d");
}

DIGEST_TEST_SHARED_CHECKS(Sha1)

// The CPU's SHA instructions and the portable code agree on every length
// around the block and padding edges and on a large buffer.
TEST(Sha1, CpuInstructionsAndPortableCodeAgree) {
  std::string data(3 * 1024 * 1024 + 7, '\0');
  std::uint32_t x = 12345;
  for (char &c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  const bool have_cpu = sha1_use_cpu_instructions(true);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  lengths.push_back(data.size());
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    unsigned char fast[sha1_digest_size], portable[sha1_digest_size];
    sha1_use_cpu_instructions(true);
    sha1_buffer(data.data() + 1, n > 0 ? n - 1 : 0, fast);
    sha1_use_cpu_instructions(false);
    sha1_buffer(data.data() + 1, n > 0 ? n - 1 : 0, portable);
    EXPECT_EQ(0, std::memcmp(fast, portable, sizeof fast));
  }
  sha1_use_cpu_instructions(true);
  unsigned char abc[sha1_digest_size];
  sha1_buffer("abc", 3, abc);
  EXPECT_EQ(abc[0], 0xa9);
  EXPECT_EQ(abc[19], 0x9d);
  if (!have_cpu) GTEST_SKIP() << "this CPU has no SHA instructions; only the portable code ran";
}

}  // namespace
