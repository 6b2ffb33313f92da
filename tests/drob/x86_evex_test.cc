// AVX-512 through the real assembler: EVEX encodings worked out from the
// published instruction-set references, the decorations and their
// messages, the EVEX options, and vectorised C compiled for AVX-512 that is
// assembled by drob, read back by the project's disassembler, and run where
// the processor has the extensions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drob/drob_test_util.h"

namespace {

using drob_test::assemble;
using drob_test::drob;
using drob_test::EncodingCase;

const std::string vask = std::string(MORVANE_BINARY_DIR) + "/bin/vask";

TEST(X86Evex, PublishedEncodings) {
  const EncodingCase cases[] = {
      // 62 | R X B R' 0 0 m m | W v v v v 1 p p | z L'L b V' a a a
      {"--64", "vaddps %zmm1,%zmm2,%zmm3", "62 f1 6c 48 58 d9"},
      {"--32", "vaddps %zmm1,%zmm2,%zmm3", "62 f1 6c 48 58 d9"},
      {"--64", "vaddps (%rax),%zmm2,%zmm3{%k1}{z}", "62 f1 6c c9 58 18"},
      {"--64", "vaddps %ymm1,%ymm2,%ymm3{%k2}", "62 f1 6c 2a 58 d9"},
      // Broadcast: b set, the displacement scaled by the element.
      {"--64", "vaddps 64(%rax){1to16},%zmm2,%zmm3", "62 f1 6c 58 58 58 10"},
      {"--64", "vaddpd 8(%rax){1to8},%zmm1,%zmm2", "62 f1 f5 58 58 50 01"},
      {"--64", "vfmadd231ps (%rax){1to16},%zmm1,%zmm2", "62 f2 75 58 b8 10"},
      // disp8*N: a multiple of the operand size in range is one byte.
      {"--64", "vaddps 256(%rax),%zmm2,%zmm3", "62 f1 6c 48 58 58 04"},
      {"--64", "vaddps -8192(%rax),%zmm2,%zmm3", "62 f1 6c 48 58 58 80"},
      {"--64", "vaddps 65(%rax),%zmm2,%zmm3", "62 f1 6c 48 58 98 41 00 00 00"},
      {"--64", "vaddps 8192(%rax),%zmm2,%zmm3", "62 f1 6c 48 58 98 00 20 00 00"},
      {"--64", "vmovdqa32 %zmm0,64(%rsp){%k7}", "62 f1 7d 4f 7f 44 24 01"},
      {"--64", "vextracti32x4 $1,%zmm1,16(%rax)", "62 f3 7d 48 39 48 01 01"},
      {"--64", "vpmovzxbd 16(%rax),%zmm1", "62 f2 7d 48 31 48 01"},
      {"--64", "vcompressps %zmm1,8(%rax){%k1}", "62 f2 7d 49 8a 48 02"},
      {"--64", "vgatherdps 4(%rax,%zmm1,4),%zmm2{%k1}", "62 f2 7d 49 92 54 88 01"},
      // Rounding and {sae}: b set, L'L the rounding mode.
      {"--64", "vaddps {rz-sae},%zmm1,%zmm2,%zmm3", "62 f1 6c 78 58 d9"},
      {"--64", "vaddps {rn-sae},%zmm1,%zmm2,%zmm3", "62 f1 6c 18 58 d9"},
      {"--64", "vaddss {rd-sae},%xmm1,%xmm2,%xmm3", "62 f1 6e 38 58 d9"},
      {"--64", "vmaxps {sae},%zmm1,%zmm2,%zmm3", "62 f1 6c 18 5f d9"},
      {"--64", "vcmpps $5,{sae},%zmm1,%zmm2,%k3", "62 f1 6c 18 c2 d9 05"},
      // The upper 16 registers: R', V' and X for a register in r/m.
      {"--64", "vaddpd %xmm17,%xmm18,%xmm19", "62 a1 ed 00 58 d9"},
      {"--64", "vaddps %zmm24,%zmm25,%zmm26", "62 01 34 40 58 d0"},
      {"--64", "vaddps %zmm16,%zmm2,%zmm3", "62 b1 6c 48 58 d8"},
      {"--64", "vaddps %zmm1,%zmm20,%zmm3", "62 f1 5c 40 58 d9"},
      {"--64", "vmovdqu64 %zmm31,%zmm0", "62 91 fe 48 6f c7"},
      {"--64", "vpxord %xmm16,%xmm16,%xmm16", "62 a1 7d 00 ef c0"},
      {"--64", "vpbroadcastq %rax,%zmm30", "62 62 fd 48 7c f0"},
      {"--64", "vpscatterdd %zmm2,8(%rax,%zmm17,4){%k1}", "62 f2 7d 41 a0 54 88 02"},
      // A VEX form is preferred where one exists.
      {"--64", "vaddsd 8(%rax),%xmm1,%xmm2", "c5 f3 58 50 08"},
      // Compares into an opmask, the predicate in the name or an immediate.
      {"--64", "vpcmpeqd %zmm1,%zmm2,%k1", "62 f1 6d 48 76 c9"},
      {"--64", "vpcmpnequd %zmm1,%zmm2,%k1{%k2}", "62 f3 6d 4a 1e c9 04"},
      {"--64", "vcmpltps %zmm1,%zmm2,%k3{%k1}", "62 f1 6c 49 c2 d9 01"},
      // Shifts by an immediate keep the destination in vvvv.
      {"--64", "vpsrld $3,%zmm1,%zmm2", "62 f1 6d 48 72 d1 03"},
      {"--64", "vpsrlq $3,%zmm17,%zmm18{%k1}{z}", "62 b1 ed c1 73 d1 03"},
      {"--64", "vpternlogd $0xff,%zmm0,%zmm0,%zmm0", "62 f3 7d 48 25 c0 ff"},
      {"--64", "vextracti64x4 $1,%zmm1,%ymm2", "62 f3 fd 48 3b ca 01"},
      {"--64", "vpmovdb %zmm1,%xmm2{%k1}{z}", "62 f2 7e c9 31 ca"},
      {"--64", "vpmovdb %zmm1,(%rax){%k1}", "62 f2 7e 49 31 08"},
      {"--64", "vcvtps2pd %ymm1,%zmm2", "62 f1 7c 48 5a d1"},
      {"--64", "vpbroadcastd %eax,%zmm0", "62 f2 7d 48 7c c0"},
      {"--64", "vpaddb %zmm1,%zmm2,%zmm3", "62 f1 6d 48 fc d9"},
      {"--64", "vpermw %zmm1,%zmm2,%zmm3", "62 f2 ed 48 8d d9"},
      {"--64", "vpmadd52luq %zmm1,%zmm2,%zmm3", "62 f2 ed 48 b4 d9"},
      {"--64", "vpermb %zmm1,%zmm2,%zmm3", "62 f2 6d 48 8d d9"},
      {"--64", "vpconflictd %zmm1,%zmm2", "62 f2 7d 48 c4 d1"},
      // AVX512ER and AVX512PF, 512 bits only; compares spelt for EVEX.
      {"--64", "vexp2ps %zmm1,%zmm2", "62 f2 7d 48 c8 d1"},
      {"--64", "vrcp28sd {sae},%xmm1,%xmm2,%xmm3", "62 f2 ed 18 cb d9"},
      {"--64", "vgatherpf0dps 8(%rax,%zmm1,4){%k1}", "62 f2 7d 49 c6 4c 88 02"},
      {"--64", "vcmpeq_oqps %zmm1,%zmm2,%k1", "62 f1 6c 48 c2 c9 00"},
      {"--64", "vcmpgt_ossd %xmm1,%xmm2,%k1", "62 f1 ef 08 c2 c9 0e"},
      {"--64", "vfpclasspsz $1,(%rax),%k1", "62 f3 7d 48 66 08 01"},
      {"--64", "vpermt2w %zmm1,%zmm2,%zmm3", "62 f2 ed 48 7d d9"},
      // Opmask instructions are VEX-encoded.
      {"--64", "kmovw %k1,%eax", "c5 f8 93 c1"},
      {"--64", "kmovq %rax,%k1", "c4 e1 fb 92 c8"},
      {"--64", "kmovw (%rax),%k1", "c5 f8 90 08"},
      {"--64", "kortestw %k1,%k2", "c5 f8 98 d1"},
      {"--64", "kandw %k1,%k2,%k3", "c5 ec 41 d9"},
      {"--64", "kshiftrw $4,%k1,%k2", "c4 e3 f9 30 d1 04"},
      // Element inserts and extracts and half-register moves reach the
      // upper registers through EVEX.128, with a displacement scaled by
      // the element.
      {"--64", "vpextrb $1,%xmm20,%eax", "62 e3 7d 08 14 e0 01"},
      {"--64", "vpextrw $1,%xmm20,%eax", "62 b1 7d 08 c5 c4 01"},
      {"--64", "vpextrw $1,%xmm20,0x40(%rax)", "62 e3 7d 08 15 60 20 01"},
      {"--64", "vpextrq $1,%xmm20,%rax", "62 e3 fd 08 16 e0 01"},
      {"--64", "vpinsrb $1,%eax,%xmm20,%xmm21", "62 e3 5d 00 20 e8 01"},
      {"--64", "vpinsrd $1,0x40(%rax),%xmm20,%xmm21", "62 e3 5d 00 22 68 10 01"},
      {"--64", "vinsertps $1,0x40(%rax),%xmm20,%xmm21", "62 e3 5d 00 21 68 10 01"},
      {"--64", "vmovhps 0x40(%rax),%xmm20,%xmm21", "62 e1 5c 00 16 68 08"},
      {"--64", "vmovhpd %xmm20,0x40(%rax)", "62 e1 fd 08 17 60 08"},
      {"--64", "vmovhlps %xmm20,%xmm21,%xmm22", "62 a1 54 00 12 f4"},
      // The lower registers keep the VEX form.
      {"--64", "vpextrb $1,%xmm0,%eax", "c4 e3 79 14 c0 01"},
      // The EVEX options: length of length-ignored forms, W of W-ignored
      // forms, rounding of {sae}.
      {"--64 -mevexlig=512", "vaddss %xmm16,%xmm1,%xmm2", "62 b1 76 48 58 d0"},
      {"--64", "vaddss %xmm16,%xmm1,%xmm2", "62 b1 76 08 58 d0"},
      {"--64 -mevexwig=1", "vpaddb %zmm1,%zmm2,%zmm3", "62 f1 ed 48 fc d9"},
      {"--64 -mevexrcig=rz", "vmaxps {sae},%zmm1,%zmm2,%zmm3", "62 f1 6c 78 5f d9"},
      // Intel syntax spells the decorations after the operand.
      {"--64", ".intel_syntax noprefix\nvaddps zmm3{k1}{z},zmm2,ZMMWORD PTR [rax]",
       "62 f1 6c c9 58 18"},
      {"--64", ".intel_syntax noprefix\nvaddps zmm3,zmm2,DWORD PTR [rax+64]{1to16}",
       "62 f1 6c 58 58 58 10"},
      {"--64", ".intel_syntax noprefix\nvaddps zmm3,zmm2,zmm1,{rz-sae}", "62 f1 6c 78 58 d9"},
  };
  drob_test::expect_encodings(cases);
}

struct MessageCase {
  const char *source;
  const char *message;
  int status;
};

TEST(X86Evex, BadStatements) {
  const MessageCase cases[] = {
      {"vaddps (%rax){1to8},%zmm1,%zmm2", "Error: unsupported broadcast for `vaddps'", 1},
      {"vaddps (%rax){1to4},%zmm1,%zmm2", "Error: unsupported broadcast for `vaddps'", 1},
      {"vaddps (%rax){1to16}{1to16},%zmm1,%zmm2", "Error: duplicated `{1to16}'", 1},
      {"vaddps (%rax){2to16},%zmm1,%zmm2", "Error: unknown vector operation: `{2to16}'", 1},
      {"vaddps %zmm1,%zmm2,%zmm3{%k0}", "Error: `%k0}' can't be used for write mask", 1},
      {"vaddps %zmm1,%zmm2,%zmm3{%k1}{z}{%k2}", "Error: duplicated `{%k2}'", 1},
      {"vaddps (%rax),%zmm1,%zmm2{z}{z}", "Error: duplicated `{z}'", 1},
      {"vaddps %zmm1,%zmm2{%k1},%zmm3", "Error: mask not on destination operand for `vaddps'",
       1},
      {"vmovaps %zmm1,(%rax){%k1}{z}", "Error: unsupported masking for `vmovaps'", 1},
      {"vpcmpeqd %zmm1,%zmm2,%k1{z}", "Error: unsupported masking for `vpcmpeqd'", 1},
      {"vgatherdps (%rax,%zmm1,4),%zmm2", "Error: default mask isn't allowed for `vgatherdps'",
       1},
      {"vaddps {sae},%zmm1,%zmm2,%zmm3", "Error: unsupported static rounding/sae for `vaddps'",
       1},
      {"vcmpps $1,{rn-sae},%zmm1,%zmm2,%k1",
       "Error: unsupported static rounding/sae for `vcmpps'", 1},
      {"vaddsubps %xmm16,%xmm1,%xmm2", "Error: invalid register operand for `vaddsubps'", 1},
      {"vpgatherdd (%rax,%zmm1,4),%zmm1{%k1}",
       "Warning: index and destination registers should be distinct", 0},
      {".code16\nvaddps %zmm1,%zmm2,%zmm3",
       "Error: instruction `vaddps' isn't supported in 16-bit mode.", 1},
      {".arch corei7\n.arch .avx2\nvaddps %zmm1,%zmm2,%zmm3", "Error: bad register name `%zmm1'", 1},
  };
  for (const MessageCase &c : cases) {
    SCOPED_TRACE(c.source);
    ScratchDir dir;
    drob_test::Assembled a = assemble(dir, "--64", std::string(".text\n") + c.source + "\n");
    EXPECT_EQ(a.run.status, c.status) << a.run.err;
    EXPECT_NE(a.run.err.find(c.message), std::string::npos) << a.run.err;
  }
}

// Vectorised loops and AVX-512 intrinsics; every result is compared with a
// loop the compiler is told not to vectorise.
const char *const avx512_program =
    "#include <stdio.h>\n"
    "#include <stdint.h>\n"
    "#include <immintrin.h>\n"
    "#define N 1000\n"
    "#define SCALAR _Pragma(\"clang loop vectorize(disable) interleave(disable) unroll(disable)\")\n"
    "float a[N], b[N], c[N]; int ia[N], ib[N]; double da[N]; int8_t ba[N], bb[N];\n"
    "uint16_t wa[N]; int64_t qa[N], qb[N];\n"
    "__attribute__((noinline)) void saxpy(float k) { for (int i = 0; i < N; i++) c[i] = k * a[i] + b[i]; }\n"
    "__attribute__((noinline)) long isum(void) { long s = 0; for (int i = 0; i < N; i++) s += ia[i] * ib[i] + (ia[i] >> 2); return s; }\n"
    "__attribute__((noinline)) long isum1(void) { long s = 0; SCALAR for (int i = 0; i < N; i++) s += ia[i] * ib[i] + (ia[i] >> 2); return s; }\n"
    "__attribute__((noinline)) int cnt(int t) { int n = 0; for (int i = 0; i < N; i++) n += ia[i] > t; return n; }\n"
    "__attribute__((noinline)) int cnt1(int t) { int n = 0; SCALAR for (int i = 0; i < N; i++) n += ia[i] > t; return n; }\n"
    "__attribute__((noinline)) void clampb(int8_t *x) { for (int i = 0; i < N; i++) x[i] = x[i] > 50 ? 50 : x[i] < -50 ? -50 : x[i]; }\n"
    "__attribute__((noinline)) void clampb1(int8_t *x) { SCALAR for (int i = 0; i < N; i++) x[i] = x[i] > 50 ? 50 : x[i] < -50 ? -50 : x[i]; }\n"
    "__attribute__((noinline)) long wsum(void) { long s = 0; for (int i = 0; i < N; i++) s += wa[i]; return s; }\n"
    "__attribute__((noinline)) long wsum1(void) { long s = 0; SCALAR for (int i = 0; i < N; i++) s += wa[i]; return s; }\n"
    "__attribute__((noinline)) void qmul(int64_t *x) { for (int i = 0; i < N; i++) x[i] = x[i] * 3 + (x[i] >> 1); }\n"
    "__attribute__((noinline)) void qmul1(int64_t *x) { SCALAR for (int i = 0; i < N; i++) x[i] = x[i] * 3 + (x[i] >> 1); }\n"
    "__attribute__((noinline)) double dmax(void) { double m = 0; for (int i = 0; i < N; i++) m = da[i] > m ? da[i] : m; return m; }\n"
    "__attribute__((noinline)) float intr(float *out) {\n"
    "  __m512 x = _mm512_loadu_ps(a + 16), y = _mm512_loadu_ps(b);\n"
    "  __mmask16 m = _mm512_cmp_ps_mask(x, y, _CMP_GT_OQ);\n"
    "  __m512 z = _mm512_mask_add_ps(x, m, x, y);\n"
    "  z = _mm512_maskz_mul_ps(0x5555, z, _mm512_set1_ps(2.0f));\n"
    "  z = _mm512_add_round_ps(z, x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);\n"
    "  __m512i q = _mm512_cvttps_epi32(z);\n"
    "  q = _mm512_ternarylogic_epi32(q, q, _mm512_set1_epi32(7), 0x96);\n"
    "  __m256i h = _mm512_cvtepi32_epi16(q);\n"
    "  _mm512_storeu_ps(out, z);\n"
    "  return _mm512_reduce_add_ps(z) + _mm256_extract_epi16(h, 3) + __builtin_popcount(m); }\n"
    "float intr1(float *out) { float s = 0; int m = 0; SCALAR for (int k = 0; k < 16; k++) {\n"
    "  float x = a[16 + k], y = b[k], z = x > y ? x + y : x; if (x > y) m++;\n"
    "  z = (k & 1) ? 0 : z * 2; z = z + x; out[k] = z; s += z; } return s + 7 + m; }\n"
    "int main(void) {\n"
    "  for (int i = 0; i < N; i++) { a[i] = i * 0.5f; b[i] = 1.0f / (i + 1); ia[i] = i - 300; ib[i] = 3 * i + 1;\n"
    "    da[i] = (i * 37 % 1000) * 0.25; ba[i] = bb[i] = (int8_t)(i * 7); wa[i] = (uint16_t)(i * 977); qa[i] = qb[i] = (int64_t)i * 123456789; }\n"
    "  saxpy(2.0f); int ok = 1; SCALAR for (int i = 0; i < N; i++) ok &= c[i] == 2.0f * a[i] + b[i];\n"
    "  printf(\"saxpy %d\\n\", ok);\n"
    "  printf(\"isum %d\\n\", isum() == isum1());\n"
    "  printf(\"cnt %d\\n\", cnt(100) == cnt1(100) && cnt(-5) == cnt1(-5));\n"
    "  clampb(ba); clampb1(bb); ok = 1; SCALAR for (int i = 0; i < N; i++) ok &= ba[i] == bb[i];\n"
    "  printf(\"clamp %d\\n\", ok);\n"
    "  printf(\"wsum %d\\n\", wsum() == wsum1());\n"
    "  qmul(qa); qmul1(qb); ok = 1; SCALAR for (int i = 0; i < N; i++) ok &= qa[i] == qb[i];\n"
    "  printf(\"qmul %d\\n\", ok);\n"
    "  printf(\"dmax %g\\n\", dmax());\n"
    "  float o[16], o1[16]; float r = intr(o), r1 = intr1(o1);\n"
    "  float d = r - r1; ok = (d < 0 ? -d : d) <= 1e-4f * r1;  /* the sums add in another order */\n"
    "  SCALAR for (int k = 0; k < 16; k++) ok &= o[k] == o1[k];\n"
    "  printf(\"intrinsics %d\\n\", ok);\n"
    "  return 0; }\n";
const char *const avx512_expected =
    "saxpy 1\nisum 1\ncnt 1\nclamp 1\nwsum 1\nqmul 1\ndmax 249.75\nintrinsics 1\n";

bool host_has(const std::string &flags) {
  std::string info = read_file("/proc/cpuinfo");
  size_t at = 0;
  while (at < flags.size()) {
    size_t end = flags.find(' ', at);
    if (end == std::string::npos) end = flags.size();
    if (info.find(" " + flags.substr(at, end - at)) == std::string::npos)
      return false;
    at = end + 1;
  }
  return true;
}

TEST(X86Evex, CompiledAvx512Programs) {
  struct Mode {
    const char *cflags;
    const char *needs;
  };
  const Mode modes[] = {
      {"-O3 -mavx512f -mavx512bw -mavx512vl -mavx512dq -mavx512cd", "avx512f avx512bw avx512vl avx512dq avx512cd"},
      {"-O3 -march=skylake-avx512", "avx512f avx512bw avx512vl avx512dq avx512cd"},
      {"-O2 -march=skylake-avx512 -mprefer-vector-width=512 -fPIC", "avx512f avx512bw avx512vl avx512dq avx512cd"},
      {"-O3 -march=x86-64-v4 -masm=intel", "avx512f avx512bw avx512vl avx512dq avx512cd"},
      {"-O2 -mavx512f -mavx512vbmi -mavx512ifma -mavx512bw -mavx512vl -mprefer-vector-width=512", "avx512f avx512bw avx512vl avx512vbmi avx512ifma"},
  };
  for (const Mode &m : modes) {
    SCOPED_TRACE(m.cflags);
    ScratchDir dir;
    dir.write("p.c", avx512_program);
    run_result cc = run_shell(dir, std::string("clang -S -fno-addrsig ") + m.cflags + " -o p.s p.c");
    ASSERT_EQ(cc.status, 0) << cc.err;
    std::string source = read_file(dir.file("p.s"));
    // The compiler used the 512-bit registers and the opmasks.
    EXPECT_NE(source.find("zmm"), std::string::npos);
    EXPECT_TRUE(source.find("{%k") != std::string::npos || source.find("{k") != std::string::npos);
    run_result as = run_shell(dir, "timeout 60 '" + drob + "' --64 -o p.o p.s");
    ASSERT_EQ(as.status, 0) << as.err;
    EXPECT_EQ(as.err, "");
    // The disassembler reads the source's instructions back, in order.
    bool intel = std::string(m.cflags).find("-masm=intel") != std::string::npos;
    run_result dis =
        run_shell(dir, "'" + vask + "' -d --no-show-raw-insn " + (intel ? "-M intel " : "") + "p.o");
    ASSERT_EQ(dis.status, 0) << dis.err;
    drob_test::expect_listed_in_order(drob_test::source_mnemonics(source),
                                      drob_test::listed_mnemonics(dis.out));
    run_result ld = run_shell(dir, "clang -fuse-ld=lld -o p p.o");
    ASSERT_EQ(ld.status, 0) << ld.err;
    if (!host_has(m.needs))
      continue;
    run_result run = run_shell(dir, "timeout 60 ./p");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, avx512_expected);
  }
}

}  // namespace
