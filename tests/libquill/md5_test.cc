#include "quill/md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest_test_util.h"

namespace {

using Md5 =
    digest_test::Traits<md5_ctx, md5_digest_size, false, md5_init_ctx, md5_process_bytes,
                        md5_process_block, md5_finish_ctx, md5_read_ctx, md5_buffer, md5_stream>;

TEST(Md5, PublishedVectors) {
  digest_test::check_published_vectors<Md5>({
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  });
}

TEST(Md5, MillionAs) { digest_test::check_million_as<Md5>("7707d6ae4e027c70eea2a935c2296f21"); }

TEST(Md5, BytesLeftWaiting) {
  digest_test::check_bytes_left_waiting<Md5>({
      {"one block stays waiting", 0, 64, 0, 64},
      {"aligned input gives up all whole blocks", 0, 200, 0, 8},
      {"aligned, one byte over", 0, 65, 0, 1},
      {"unaligned input keeps a whole block", 1, 128, 0, 64},
      {"unaligned, one byte over", 1, 129, 0, 1},
      {"waiting bytes topped up past a block", 0, 10, 60, 6},
      {"waiting bytes topped up to a block", 0, 10, 54, 64},
  });
}

TEST(Md5, InitialStateAndReadAfterFinish) {
  digest_test::check_initial_state_and_read_after_finish<Md5>("0123456789abcdeffedcba9876543210",
                                                              "900150983cd24fb0d6963f7d28e17f72");
}

// Buffers digested side by side give each buffer's own digest: counts below,
// at and past each lane count (one vector or two of the widest unit, so that
// lanes repeat a buffer), lengths with and without a partial block, and no
// bytes at all.
TEST(Md5, BuffersSideBySideMatchOneByOne) {
  for (const size_t count : {1, 3, 4, 8, 15, 16, 17, 31, 32, 33, 65}) {
    for (const size_t len : {0, 1, 55, 56, 63, 64, 65, 128, 1000, 4096}) {
      std::vector<std::string> data(count);
      std::vector<const void *> buffers(count);
      for (size_t i = 0; i < count; ++i) {
        for (size_t k = 0; k < len; ++k)
          data[i].push_back(static_cast<char>((k * 31 + i * 7 + (k >> 5)) & 0xff));
        buffers[i] = data[i].data();
      }
      std::vector<unsigned char> got(count * md5_digest_size);
      md5_buffers(buffers.data(), count, len, got.data());
      for (size_t i = 0; i < count; ++i) {
        unsigned char want[md5_digest_size];
        md5_buffer(data[i].data(), len, want);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(want), md5_digest_size),
                  std::string(reinterpret_cast<const char *>(&got[i * md5_digest_size]),
                              md5_digest_size))
            << count << " buffers of " << len << " bytes, buffer " << i;
      }
    }
  }
}

// Buffers of lengths of their own share the lanes: each still gets its own
// digest, whether the short one comes first, last or alone, some have no
// bytes or no whole block, and past the widest lane count.
TEST(Md5, BuffersOfTheirOwnLengthsMatchOneByOne) {
  struct Case {
    const char *name;
    std::vector<size_t> lens;
  };
  const Case cases[] = {
      {"one short buffer after long ones", {4096, 4096, 4096, 1000}},
      {"the short one first", {100, 4096, 4096}},
      {"one alone", {777}},
      {"empty and partial ones among them", {0, 4096, 63, 64, 65, 0, 2048}},
      {"all lengths different", {1, 130, 260, 390, 520, 650, 780, 910}},
      {"more than the lanes", std::vector<size_t>(20, 4096)},
      {"a short one past the lanes",
       {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096,
        4096, 4096, 4096, 300}},
      {"a short last one in the second vector, as in a build ID of 27 chunks",
       [] {
         std::vector<size_t> lens(27, 8192);
         lens.back() = 5000;
         return lens;
       }()},
      {"a short one in each group past both vectors",
       [] {
         std::vector<size_t> lens(70, 4096);
         lens[5] = 1000;
         lens[40] = 129;
         lens[69] = 64;
         return lens;
       }()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t count = c.lens.size();
    std::vector<std::string> data(count);
    std::vector<const void *> buffers(count);
    for (size_t i = 0; i < count; ++i) {
      for (size_t k = 0; k < c.lens[i]; ++k)
        data[i].push_back(static_cast<char>((k * 13 + i * 5 + (k >> 6)) & 0xff));
      buffers[i] = data[i].data();
    }
    std::vector<unsigned char> got(count * md5_digest_size);
    md5_buffers_of_lengths(buffers.data(), c.lens.data(), count, got.data());
    for (size_t i = 0; i < count; ++i) {
      unsigned char want[md5_digest_size];
      md5_buffer(data[i].data(), c.lens[i], want);
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(want), md5_digest_size),
                std::string(reinterpret_cast<const char *>(&got[i * md5_digest_size]),
                            md5_digest_size))
          << "buffer " << i;
    }
  }
}

DIGEST_TEST_SHARED_CHECKS(Md5)

}  // namespace
