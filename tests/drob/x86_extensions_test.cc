// Instruction groups beyond AVX-512 through the real assembler: three-source
// VEX (FMA4, variable blends), XOP, gathers and masked moves, 3DNow!,
// SSE4a, MPX, VMX, SVM, SMX, padlock, TBM, LWP, and -msse2avx.  Bytes are
// worked out from the published instruction-set references; compiler
// output for the groups that a compiler reaches is read back by the
// project's disassembler (this processor runs none of them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drob/drob_test_util.h"

namespace {

using drob_test::assemble;
using drob_test::drob;
using drob_test::EncodingCase;

const std::string vask = std::string(MORVANE_BINARY_DIR) + "/bin/vask";

TEST(X86MoreExtensions, PublishedEncodings) {
  const EncodingCase cases[] = {
      // Three sources: the fourth register in bits 7-4 of an immediate.
      {"--64", "vfmaddps %xmm4,%xmm3,%xmm2,%xmm1", "c4 e3 69 68 cb 40"},
      {"--64", "vfmaddps (%rax),%xmm3,%xmm2,%xmm1", "c4 e3 e9 68 08 30"},
      {"--64", "vfmaddps %xmm4,(%rax),%xmm2,%xmm1", "c4 e3 69 68 08 40"},
      {"--64", "vfnmaddpd %ymm2,%ymm1,%ymm0,%ymm0", "c4 e3 7d 79 c1 20"},
      {"--64", "vblendvps %xmm4,%xmm3,%xmm2,%xmm1", "c4 e3 69 4a cb 40"},
      {"--64", "vpblendvb %ymm4,%ymm3,%ymm2,%ymm1", "c4 e3 6d 4c cb 40"},
      {"--64", "vpermil2ps $1,%xmm4,%xmm3,%xmm2,%xmm1", "c4 e3 69 48 cb 41"},
      // XOP: escape 8f, maps 8, 9 and 10.
      {"--64", "vpcmov %xmm4,%xmm3,%xmm2,%xmm1", "8f e8 68 a2 cb 40"},
      {"--64", "vpmacsdd %xmm4,%xmm3,%xmm2,%xmm1", "8f e8 68 9e cb 40"},
      {"--64", "vprotb %xmm3,%xmm2,%xmm1", "8f e9 60 90 ca"},
      {"--64", "vprotb %xmm3,(%rax),%xmm1", "8f e9 60 90 08"},
      {"--64", "vprotb (%rax),%xmm2,%xmm1", "8f e9 e8 90 08"},
      {"--64", "vprotb $3,%xmm2,%xmm1", "8f e8 78 c0 ca 03"},
      {"--64", "vpshad %xmm1,%xmm0,%xmm0", "8f e9 70 9a c0"},
      {"--64", "vpcomltb %xmm3,%xmm2,%xmm1", "8f e8 68 cc cb 00"},
      {"--64", "vpcomub $5,%xmm3,%xmm2,%xmm1", "8f e8 68 ec cb 05"},
      {"--64", "vphaddbw %xmm2,%xmm1", "8f e9 78 c1 ca"},
      {"--64", "vfrczps %ymm2,%ymm1", "8f e9 7c 80 ca"},
      // Gathers, masked moves.
      {"--64", "vgatherdps %xmm2,(%rax,%xmm1,4),%xmm3", "c4 e2 69 92 1c 88"},
      {"--64", "vpgatherqq %ymm2,8(%rax,%ymm1,8),%ymm3", "c4 e2 ed 91 5c c8 08"},
      {"--64", "vmaskmovps (%rax),%xmm1,%xmm2", "c4 e2 71 2c 10"},
      {"--64", "vmaskmovps %xmm2,%xmm1,(%rax)", "c4 e2 71 2e 10"},
      {"--64", "vcvtps2ph $4,%ymm1,%xmm2", "c4 e3 7d 1d ca 04"},
      // 3DNow!: the operation is the byte after the operands.
      {"--32", "pfadd %mm1,%mm2", "0f 0f d1 9e"},
      {"--32", "pfmul 8(%eax),%mm0", "0f 0f 40 08 b4"},
      {"--32", "pswapd %mm1,%mm2", "0f 0f d1 bb"},
      {"--32", "femms", "0f 0e"},
      // SSE4a.
      {"--64", "extrq %xmm2,%xmm1", "66 0f 79 ca"},
      {"--64", "insertq %xmm2,%xmm1", "f2 0f 79 ca"},
      {"--64", "movntsd %xmm1,(%rax)", "f2 0f 2b 08"},
      {"--64", "movntss %xmm1,(%rax)", "f3 0f 2b 08"},
      // MPX.
      {"--64", "bndmk (%rax),%bnd1", "f3 0f 1b 08"},
      {"--64", "bndcl %rax,%bnd0", "f3 0f 1a c0"},
      {"--32", "bndcu %eax,%bnd0", "f2 0f 1a c0"},
      {"--64", "bndmov %bnd1,%bnd2", "66 0f 1a d1"},
      {"--64", "bndmov %bnd1,(%rax)", "66 0f 1b 08"},
      {"--64", "bndstx %bnd1,(%rax)", "0f 1b 08"},
      // VMX and EPT.
      {"--64", "vmcall", "0f 01 c1"},
      {"--64", "vmxoff", "0f 01 c4"},
      {"--64", "vmxon (%rax)", "f3 0f c7 30"},
      {"--64", "vmclear (%rax)", "66 0f c7 30"},
      {"--64", "vmptrst (%rax)", "0f c7 38"},
      {"--64", "vmread %rax,%rbx", "0f 78 c3"},
      {"--64", "vmwrite (%rax),%rbx", "0f 79 18"},
      {"--64", "invept (%rax),%rax", "66 0f 38 80 00"},
      {"--64", "vmfunc", "0f 01 d4"},
      // SVM: the register operands are the implied ones.
      {"--64", "vmrun", "0f 01 d8"},
      {"--64", "vmrun %rax", "0f 01 d8"},
      {"--64", "vmsave", "0f 01 db"},
      {"--64", "skinit %eax", "0f 01 de"},
      {"--64", "invlpga %rax,%ecx", "0f 01 df"},
      {"--64", "stgi", "0f 01 dc"},
      // SMX, padlock.
      {"--64", "getsec", "0f 37"},
      {"--64", "xstore-rng", "0f a7 c0"},
      {"--64", "xcrypt-ecb", "f3 0f a7 c8"},
      {"--64", "rep xcrypt-cbc", "f3 0f a7 d0"},
      {"--64", "xsha256", "f3 0f a6 d0"},
      // TBM and LWP: XOP-encoded, the destination in vvvv.
      {"--64", "blcfill %eax,%ebx", "8f e9 60 01 c8"},
      {"--64", "blcfill %rax,%rbx", "8f e9 e0 01 c8"},
      {"--64", "t1mskc (%rax),%ecx", "8f e9 70 01 38"},
      {"--64", "blci %eax,%ebx", "8f e9 60 02 f0"},
      {"--64", "llwpcb %eax", "8f e9 78 12 c0"},
      {"--64", "lwpins $1,%ecx,%eax", "8f ea 78 12 c1 01 00 00 00"},
      // SGX, INVPCID and the rest.
      {"--64", "encls", "0f 01 cf"},
      {"--64", "invpcid (%rax),%rax", "66 0f 38 82 00"},
      {"--64", "prefetchwt1 (%rax)", "0f 0d 10"},
      {"--64", "pcommit", "66 0f ae f8"},
      {"--64", "bnd ret", "f2 c3"},
      {"--32", "fneni", "db e0"},
      {"--32", "feni", "9b db e0"},
      {"--64", "vphsubw %xmm1,%xmm2,%xmm3", "c4 e2 69 05 d9"},
      {"--64", "vbroadcasti128 (%rax),%ymm1", "c4 e2 7d 5a 08"},
      // -msse2avx: the destination is also the first source.
      {"--64 -msse2avx", "addps %xmm1,%xmm2", "c5 e8 58 d1"},
      {"--64 -msse2avx", "cvtsi2sdl %eax,%xmm1", "c5 f3 2a c8"},
      {"--64 -msse2avx", "blendvps %xmm0,%xmm1,%xmm2", "c4 e3 69 4a d1 00"},
      {"--64 -msse2avx", "cmpltps %xmm1,%xmm2", "c5 e8 c2 d1 01"},
      {"--64 -msse2avx", "pshufd $1,%xmm1,%xmm2", "c5 f9 70 d1 01"},
      {"--64", "addps %xmm1,%xmm2", "0f 58 d1"},
  };
  drob_test::expect_encodings(cases);
}

TEST(X86MoreExtensions, BadStatements) {
  struct Case {
    const char *options, *source, *message;
  };
  const Case cases[] = {
      {"--64", "vmrun %rbx", "Error: can't use register '%rbx' as operand 1 in 'vmrun'."},
      {"--64", "vpermil2ps $16,%xmm4,%xmm3,%xmm2,%xmm1",
       "Error: constant doesn't fit in 4 bits for `vpermil2ps'"},
      {"--64", "vgatherdps %xmm1,(%rax,%xmm1,4),%xmm3",
       "Warning: mask, index, and destination registers should be distinct"},
      {"--64 -moperand-check=error", "vgatherdps %xmm2,(%rax,%xmm1,4),%xmm1",
       "Error: mask, index, and destination registers must be distinct for `vgatherdps'"},
      {"--64", "vfmaddps %xmm4,%xmm3,%xmm2,%xmm1{%k1}", "Error: unsupported masking for `vfmaddps'"},
      {"--64 -msse2avx", "blendvps %xmm1,%xmm2,%xmm3", "Error: the first operand of `blendvps' must be `%xmm0'"},
      {"--64", "bndmk %rax,%bnd1", "Error: operand type mismatch for `bndmk'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    ScratchDir dir;
    drob_test::Assembled a = assemble(dir, c.options, std::string(".text\n") + c.source + "\n");
    EXPECT_EQ(a.run.status, std::string(c.message).rfind("Warning", 0) == 0 ? 0 : 1);
    EXPECT_NE(a.run.err.find(c.message), std::string::npos) << a.run.err;
  }
}

// Intrinsics of the groups a compiler reaches, read back in order.
TEST(X86MoreExtensions, CompilerOutputReadsBack) {
  const char *program =
      "#include <x86intrin.h>\n"
      "__m128i xop(__m128i a, __m128i b, __m128i c) { return _mm_roti_epi32(_mm_macc_epi32(_mm_cmov_si128(a, b, c), b, c), 3); }\n"
      "__m128i xop2(__m128i a, __m128i b) { return _mm_comlt_epi8(_mm_rot_epi16(a, b), _mm_sha_epi32(a, b)); }\n"
      "__m128 fma4(__m128 a, __m128 b, __m128 c) { return _mm_msub_ps(_mm_macc_ps(a, b, c), b, c); }\n"
      "__m256d fma4d(__m256d a, __m256d b, __m256d c) { return _mm256_nmacc_pd(a, b, c); }\n"
      "unsigned tbm(unsigned x) { return __blcfill_u32(x) ^ __tzmsk_u32(x) ^ __blsic_u32(x); }\n"
      "unsigned long long tbm64(unsigned long long x) { return __blcmsk_u64(x) + __t1mskc_u64(x); }\n"
      "__m64 now(__m64 a, __m64 b) { return _m_pfmul(_m_pfadd(a, b), b); }\n"
      "__m128i ex(__m128i a, __m128i b) { return _mm_extract_si64(a, b); }\n"
      "__m256 gather(const float *p, __m256i i) { return _mm256_i32gather_ps(p, i, 4); }\n"
      "__m256 blend(__m256 a, __m256 b, __m256 m) { return _mm256_blendv_ps(a, b, m); }\n"
      "void store(float *p, __m256i m, __m256 v) { _mm256_maskstore_ps(p, m, v); }\n";
  ScratchDir dir;
  dir.write("p.c", program);
  run_result cc = run_shell(dir, "clang -S -O2 -fno-addrsig -mavx2 -mxop -mfma4 -mtbm -m3dnow -msse4a "
                                 "-Wno-deprecated-declarations -o p.s p.c");
  ASSERT_EQ(cc.status, 0) << cc.err;
  run_result as = run_shell(dir, "timeout 60 '" + drob + "' --64 -o p.o p.s");
  ASSERT_EQ(as.status, 0) << as.err;
  EXPECT_EQ(as.err, "");
  run_result dis = run_shell(dir, "'" + vask + "' -d --no-show-raw-insn p.o");
  ASSERT_EQ(dis.status, 0) << dis.err;
  std::vector<std::string> want = drob_test::source_mnemonics(read_file(dir.file("p.s")));
  // The groups are all there.
  for (const char *m : {"vpcmov", "vpmacsdd", "vprotd", "vpcomltb", "vfmaddps", "vfnmaddpd",
                        "blcfill", "t1mskc", "pfadd", "extrq", "vgatherdps", "vblendvps",
                        "vmaskmovps"}) {
    bool seen = false;
    for (const std::string &w : want)
      seen |= w.rfind(m, 0) == 0;
    EXPECT_TRUE(seen) << m << " not in the compiler's output";
  }
  drob_test::expect_listed_in_order(want, drob_test::listed_mnemonics(dis.out));
}

}  // namespace
