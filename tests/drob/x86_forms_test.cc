// Instruction forms of the opcode table by group, through the real
// assembler: each statement in AT&T and in Intel syntax gives the bytes of
// the published instruction-set references, and the project's disassembler
// reads the AT&T statement back as written (where it knows the form).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "drob/drob_test_util.h"

namespace {

using drob_test::assemble_each;
using drob_test::hex;

const std::string vask = std::string(MORVANE_BINARY_DIR) + "/bin/vask";

struct FormCase {
  const char *options;
  const char *att;
  const char *intel;   // the same instruction in Intel syntax, or nullptr
  const char *bytes;
  const char *listed;  // how the disassembler reads it back, or nullptr
};

// The disassembler's text of every instruction in OBJECT, in order.
std::vector<std::string> listed_instructions(const ScratchDir &dir, const std::string &object,
                                             const std::string &options) {
  run_result r = run_shell(dir, "'" + vask + "' -d --no-show-raw-insn " + options + " " + object);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  for (const std::string &line : lines_of(r.out)) {
    size_t tab = line.find(":\t");
    if (tab == std::string::npos || line[0] != ' ')
      continue;
    std::string text, rest = line.substr(tab + 2);
    bool blank = false;
    for (char c : rest) {
      if (c == ' ' || c == '\t') {
        blank = true;
        continue;
      }
      if (blank && !text.empty())
        text += ' ';
      blank = false;
      text += c;
    }
    out.push_back(text);
  }
  return out;
}

template <size_t N>
void expect_forms(const FormCase (&cases)[N]) {
  std::vector<std::pair<std::string, std::string>> sources;
  for (const FormCase &c : cases) {
    sources.push_back({c.options, c.att});
    if (c.intel)
      sources.push_back({std::string(c.options) + " -msyntax=intel -mnaked-reg", c.intel});
  }
  std::vector<drob_test::Piece> got = assemble_each(sources);
  size_t k = 0;
  for (const FormCase &c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.att);
    EXPECT_EQ(got[k].status, 0) << got[k].err;
    EXPECT_EQ(got[k].err, "");
    EXPECT_EQ(hex(got[k].bytes), c.bytes);
    k++;
    if (c.intel) {
      SCOPED_TRACE(c.intel);
      EXPECT_EQ(got[k].status, 0) << got[k].err;
      EXPECT_EQ(got[k].err, "");
      EXPECT_EQ(hex(got[k].bytes), c.bytes);
      k++;
    }
  }
  // The read-back: one object per set of options.
  std::map<std::string, std::vector<const FormCase *>> by_options;
  for (const FormCase &c : cases)
    if (c.listed)
      by_options[c.options].push_back(&c);
  for (const auto &[options, group] : by_options) {
    ScratchDir dir;
    std::string source = ".text\n";
    for (const FormCase *c : group)
      source += std::string(c->att) + "\n";
    drob_test::Assembled a = drob_test::assemble(dir, options, source);
    ASSERT_EQ(a.run.status, 0) << a.run.err;
    std::string dis_options = options.find("-mintel64") != std::string::npos ? "-M intel64" : "";
    std::vector<std::string> listed = listed_instructions(dir, "out.o", dis_options);
    ASSERT_EQ(listed.size(), group.size()) << options;
    for (size_t j = 0; j < group.size(); j++)
      EXPECT_EQ(listed[j], group[j]->listed) << options << " " << group[j]->att;
  }
}

// -msse2avx: the SSE forms whose VEX form splits a register-or-memory
// operand into rows of its own, the shifts by an immediate (the destination
// in VEX.vvvv), and the blends with %xmm0 left implicit.
TEST(X86Forms, SseAsVex) {
  const FormCase cases[] = {
      {"--64 -msse2avx", "movss %xmm1,%xmm2", "movss xmm2,xmm1", "c5 ea 10 d1",
       "vmovss %xmm1,%xmm2,%xmm2"},
      {"--64 -msse2avx", "movss (%rax),%xmm2", "movss xmm2,DWORD PTR [rax]", "c5 fa 10 10",
       "vmovss (%rax),%xmm2"},
      {"--64 -msse2avx", "movss %xmm2,(%rax)", "movss [rax],xmm2", "c5 fa 11 10",
       "vmovss %xmm2,(%rax)"},
      {"--64 -msse2avx", "movsd %xmm1,%xmm2", "movsd xmm2,xmm1", "c5 eb 10 d1",
       "vmovsd %xmm1,%xmm2,%xmm2"},
      {"--64 -msse2avx", "movsd 8(%rax),%xmm9", "movsd xmm9,QWORD PTR [rax+8]", "c5 7b 10 48 08",
       "vmovsd 0x8(%rax),%xmm9"},
      {"--64 -msse2avx", "movd %eax,%xmm1", "movd xmm1,eax", "c5 f9 6e c8", "vmovd %eax,%xmm1"},
      {"--64 -msse2avx", "movd %xmm1,(%rax)", "movd [rax],xmm1", "c5 f9 7e 08",
       "vmovd %xmm1,(%rax)"},
      {"--64 -msse2avx", "cvtpd2dq (%rax),%xmm2", "cvtpd2dq xmm2,XMMWORD PTR [rax]",
       "c5 fb e6 10", "vcvtpd2dqx (%rax),%xmm2"},
      {"--64 -msse2avx", "cvtpd2ps %xmm1,%xmm2", "cvtpd2ps xmm2,xmm1", "c5 f9 5a d1",
       "vcvtpd2ps %xmm1,%xmm2"},
      {"--64 -msse2avx", "cvttpd2dq %xmm1,%xmm2", "cvttpd2dq xmm2,xmm1", "c5 f9 e6 d1",
       "vcvttpd2dq %xmm1,%xmm2"},
      {"--64 -msse2avx", "pinsrw $1,%eax,%xmm1", "pinsrw xmm1,eax,1", "c5 f1 c4 c8 01",
       "vpinsrw $0x1,%eax,%xmm1,%xmm1"},
      {"--64 -msse2avx", "pinsrb $1,(%rax),%xmm1", "pinsrb xmm1,BYTE PTR [rax],1",
       "c4 e3 71 20 08 01", "vpinsrb $0x1,(%rax),%xmm1,%xmm1"},
      {"--64 -msse2avx", "extractps $1,%xmm1,%eax", "extractps eax,xmm1,1", "c4 e3 79 17 c8 01",
       "vextractps $0x1,%xmm1,%eax"},
      {"--64 -msse2avx", "psllw $1,%xmm1", "psllw xmm1,1", "c5 f1 71 f1 01",
       "vpsllw $0x1,%xmm1,%xmm1"},
      {"--64 -msse2avx", "psrad $3,%xmm10", "psrad xmm10,3", "c4 c1 29 72 e2 03",
       "vpsrad $0x3,%xmm10,%xmm10"},
      {"--64 -msse2avx", "psrlq $63,%xmm2", "psrlq xmm2,63", "c5 e9 73 d2 3f",
       "vpsrlq $0x3f,%xmm2,%xmm2"},
      {"--64 -msse2avx", "pslldq $1,%xmm1", "pslldq xmm1,1", "c5 f1 73 f9 01",
       "vpslldq $0x1,%xmm1,%xmm1"},
      {"--64 -msse2avx", "psrldq $8,%xmm3", "psrldq xmm3,8", "c5 e1 73 db 08",
       "vpsrldq $0x8,%xmm3,%xmm3"},
      {"--64 -msse2avx", "blendvps %xmm1,%xmm2", "blendvps xmm2,xmm1", "c4 e3 69 4a d1 00",
       "vblendvps %xmm0,%xmm1,%xmm2,%xmm2"},
      {"--64 -msse2avx", "blendvpd (%rax),%xmm2", "blendvpd xmm2,XMMWORD PTR [rax]",
       "c4 e3 69 4b 10 00", "vblendvpd %xmm0,(%rax),%xmm2,%xmm2"},
      {"--64 -msse2avx", "pblendvb %xmm1,%xmm2", "pblendvb xmm2,xmm1", "c4 e3 69 4c d1 00",
       "vpblendvb %xmm0,%xmm1,%xmm2,%xmm2"},
      // Without the option the SSE encodings stay.
      {"--64", "movss %xmm1,%xmm2", "movss xmm2,xmm1", "f3 0f 10 d1", "movss %xmm1,%xmm2"},
      {"--64", "psllw $1,%xmm1", "psllw xmm1,1", "66 0f 71 f1 01", "psllw $0x1,%xmm1"},
      {"--64", "blendvps %xmm1,%xmm2", "blendvps xmm2,xmm1", "66 0f 38 14 d1",
       "blendvps %xmm0,%xmm1,%xmm2"},
  };
  expect_forms(cases);
}

// SSE intrinsics compiled by clang and assembled with -msse2avx: every SSE
// instruction with a VEX form comes out as that form, and the program gives
// the results it computes lane by lane in plain C.
const char sse_program[] = R"(#include <immintrin.h>
#include <stdio.h>
#include <string.h>
#include <math.h>

static int failures;

static void check(const char *what, const void *got, const void *want, size_t n) {
  if (memcmp(got, want, n) != 0) {
    printf("%s differs\n", what);
    failures++;
  }
}

__attribute__((noinline)) __m128i shifts(__m128i a) {
  a = _mm_slli_epi16(a, 3);
  a = _mm_srai_epi32(a, 1);
  a = _mm_srli_epi64(a, 2);
  a = _mm_slli_si128(a, 2);
  return _mm_srli_si128(a, 1);
}

__attribute__((noinline)) __m128 blend_ps(__m128 a, __m128 b, __m128 m) { return _mm_blendv_ps(a, b, m); }
__attribute__((noinline)) __m128d blend_pd(__m128d a, __m128d b, __m128d m) { return _mm_blendv_pd(a, b, m); }
__attribute__((noinline)) __m128i blend_b(__m128i a, __m128i b, __m128i m) { return _mm_blendv_epi8(a, b, m); }
__attribute__((noinline)) __m128 move_ss(__m128 a, __m128 b) { return _mm_move_ss(a, b); }
__attribute__((noinline)) __m128d move_sd(__m128d a, __m128d b) { return _mm_move_sd(a, b); }
__attribute__((noinline)) __m128i insert(__m128i a, int w, int b) {
  return _mm_insert_epi8(_mm_insert_epi16(a, w, 5), b, 9);
}
__attribute__((noinline)) int extract(__m128 a) { return _mm_extract_ps(a, 2); }
__attribute__((noinline)) __m128i to_int(__m128d a) { return _mm_cvtpd_epi32(a); }
__attribute__((noinline)) __m128i to_int_trunc(__m128d a) { return _mm_cvttpd_epi32(a); }
__attribute__((noinline)) __m128 to_float(__m128d a) { return _mm_cvtpd_ps(a); }
__attribute__((noinline)) __m128i from_gpr(int x) { return _mm_cvtsi32_si128(x); }

int main(void) {
  short s[8] = {1, -2, 300, -400, 5000, -6000, 7, -8};
  __m128i v;
  memcpy(&v, s, 16);
  // The shifts, lane by lane in plain C.
  short t16[8];
  for (int k = 0; k < 8; k++) t16[k] = (short)(s[k] << 3);
  int t32[4];
  memcpy(t32, t16, 16);
  for (int k = 0; k < 4; k++) t32[k] >>= 1;
  unsigned long long t64[2];
  memcpy(t64, t32, 16);
  for (int k = 0; k < 2; k++) t64[k] >>= 2;
  unsigned char b[16], want[16];
  memcpy(b, t64, 16);
  memset(want, 0, 16);
  for (int k = 2; k < 16; k++) want[k] = b[k - 2];
  memcpy(b, want, 16);
  memset(want, 0, 16);
  for (int k = 0; k < 15; k++) want[k] = b[k + 1];
  __m128i got = shifts(v);
  check("shifts", &got, want, 16);

  float fa[4] = {1, 2, 3, 4}, fb[4] = {5, 6, 7, 8}, fm[4] = {-1, 1, -0.0f, 0}, fw[4];
  __m128 a, bb, m;
  memcpy(&a, fa, 16); memcpy(&bb, fb, 16); memcpy(&m, fm, 16);
  for (int k = 0; k < 4; k++) fw[k] = signbit(fm[k]) ? fb[k] : fa[k];
  __m128 r = blend_ps(a, bb, m);
  check("blendvps", &r, fw, 16);
  double da[2] = {1.5, -2.5}, db[2] = {3.25, 4.75}, dm[2] = {0.0, -1.0}, dw[2];
  __m128d ad, bd, md;
  memcpy(&ad, da, 16); memcpy(&bd, db, 16); memcpy(&md, dm, 16);
  for (int k = 0; k < 2; k++) dw[k] = signbit(dm[k]) ? db[k] : da[k];
  __m128d rd = blend_pd(ad, bd, md);
  check("blendvpd", &rd, dw, 16);
  unsigned char ba[16], bbb[16], bm[16], bw[16];
  for (int k = 0; k < 16; k++) { ba[k] = k; bbb[k] = 100 + k; bm[k] = (k % 3) ? 0x80 : 0x7f; bw[k] = (bm[k] & 0x80) ? bbb[k] : ba[k]; }
  __m128i ia, ib, im;
  memcpy(&ia, ba, 16); memcpy(&ib, bbb, 16); memcpy(&im, bm, 16);
  __m128i rb = blend_b(ia, ib, im);
  check("pblendvb", &rb, bw, 16);

  fw[0] = fb[0]; fw[1] = fa[1]; fw[2] = fa[2]; fw[3] = fa[3];
  r = move_ss(a, bb);
  check("movss", &r, fw, 16);
  dw[0] = db[0]; dw[1] = da[1];
  rd = move_sd(ad, bd);
  check("movsd", &rd, dw, 16);

  short ins[8];
  memcpy(ins, s, 16);
  ins[5] = 0x1234;
  unsigned char insb[16];
  memcpy(insb, ins, 16);
  insb[9] = 0x56;
  got = insert(v, 0x1234, 0x56);
  check("pinsrw/pinsrb", &got, insb, 16);

  int bits;
  memcpy(&bits, &fa[2], 4);
  if (extract(a) != bits) { printf("extractps differs\n"); failures++; }

  double cv[2] = {2.5, -7.75};
  __m128d c;
  memcpy(&c, cv, 16);
  int iw[4] = {2, -8, 0, 0};  // round to nearest even
  got = to_int(c);
  check("cvtpd2dq", &got, iw, 16);
  int tw[4] = {2, -7, 0, 0};
  got = to_int_trunc(c);
  check("cvttpd2dq", &got, tw, 16);
  float cf[4] = {2.5f, -7.75f, 0, 0};
  r = to_float(c);
  check("cvtpd2ps", &r, cf, 16);
  int mw[4] = {-123456, 0, 0, 0};
  got = from_gpr(-123456);
  check("movd", &got, mw, 16);

  puts(failures ? "FAILED" : "ok");
  return failures != 0;
}
)";

TEST(X86Forms, SseProgramAsVex) {
  ScratchDir dir;
  dir.write("p.c", sse_program);
  run_result cc = run_shell(dir, "clang -S -O2 -msse4.1 -fno-addrsig -o p.s p.c");
  ASSERT_EQ(cc.status, 0) << cc.err;
  run_result as = run_shell(dir, "timeout 60 '" + drob_test::drob + "' --64 -msse2avx -o p.o p.s");
  ASSERT_EQ(as.status, 0) << as.err;
  EXPECT_EQ(as.err, "");
  // The forms of this group that the compiler wrote, each read back with
  // its VEX name only.
  const char *const forms[] = {"psllw", "psrad", "psrlq", "pslldq", "psrldq", "pinsrw",
                               "pinsrb", "extractps", "cvtpd2dq", "cvttpd2dq", "cvtpd2ps",
                               "movd", "blendvps", "blendvpd", "pblendvb"};
  std::vector<std::string> source = drob_test::source_mnemonics(read_file(dir.file("p.s")));
  run_result dis = run_shell(dir, "'" + vask + "' -d --no-show-raw-insn p.o");
  ASSERT_EQ(dis.status, 0) << dis.err;
  std::vector<std::string> listed = drob_test::listed_mnemonics(dis.out);
  for (const char *f : forms) {
    SCOPED_TRACE(f);
    EXPECT_NE(std::find(source.begin(), source.end(), f), source.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), f), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), std::string("v") + f), listed.end());
  }
  if (read_file("/proc/cpuinfo").find(" avx") == std::string::npos)
    GTEST_SKIP() << "the processor has no AVX";
  run_result ld = run_shell(dir, "clang -fuse-ld=lld -o p p.o -lm");
  ASSERT_EQ(ld.status, 0) << ld.err;
  run_result run = run_shell(dir, "timeout 60 ./p");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "ok\n");
}

// The string aliases take the operands of the instructions they name.
TEST(X86Forms, StringAliases) {
  const FormCase cases[] = {
      {"--64", "slodb (%rsi),%al", "slod al,BYTE PTR [rsi]", "ac", "lods %ds:(%rsi),%al"},
      {"--64", "slod (%rsi),%rax", "slod rax,QWORD PTR [rsi]", "48 ad", "lods %ds:(%rsi),%rax"},
      {"--64", "slodl (%esi)", "slod DWORD PTR [esi]", "67 ad", "lods %ds:(%esi),%eax"},
      {"--64", "smovw (%rsi),%es:(%rdi)", "smov WORD PTR es:[rdi],WORD PTR [rsi]", "66 a5",
       "movsw %ds:(%rsi),%es:(%rdi)"},
      {"--32", "smovb %ds:(%esi),%es:(%edi)", "smov BYTE PTR es:[edi],BYTE PTR ds:[esi]", "a4",
       "movsb %ds:(%esi),%es:(%edi)"},
      {"--64", "sscal %es:(%rdi)", "ssca DWORD PTR es:[rdi]", "af", "scas %es:(%rdi),%eax"},
      {"--64", "ssca %es:(%rdi),%ax", "ssca ax,WORD PTR es:[rdi]", "66 af", "scas %es:(%rdi),%ax"},
      {"--64", "sstob %es:(%rdi)", "ssto BYTE PTR es:[rdi]", "aa", "stos %al,%es:(%rdi)"},
      {"--32", "ssto %eax,%es:(%edi)", "ssto DWORD PTR es:[edi],eax", "ab",
       "stos %eax,%es:(%edi)"},
      {"--64", "rep ssto %rax,%es:(%rdi)", "rep ssto QWORD PTR es:[rdi],rax", "f3 48 ab",
       "rep stos %rax,%es:(%rdi)"},
  };
  expect_forms(cases);
}

// Sign extension of a doubleword under the generic AT&T name.
TEST(X86Forms, SignExtension) {
  const FormCase cases[] = {
      {"--64", "movsx %eax,%rax", "movsx rax,eax", "48 63 c0", "movslq %eax,%rax"},
      {"--64", "movsx %r9d,%r10", "movsx r10,r9d", "4d 63 d1", "movslq %r9d,%r10"},
      {"--64", "movsx %al,%rax", "movsx rax,al", "48 0f be c0", "movsbq %al,%rax"},
  };
  expect_forms(cases);
}

// The near branches of 64-bit code: AMD64 (the default) also takes a 16-bit
// operand size, Intel 64 (-mintel64) takes only 64 bits.
TEST(X86Forms, NearBranchFlavours) {
  const FormCase cases[] = {
      {"--64 -mintel64", "call .+0x105", "call .+0x105", "e8 00 01 00 00", "callq 0x105"},
      {"--64 -mintel64", "callq *%rax", "call rax", "ff d0", "callq *%rax"},
      {"--64 -mintel64", "call *8(%rax)", "call QWORD PTR [rax+8]", "ff 50 08",
       "callq *0x8(%rax)"},
      {"--64 -mintel64", "jmpq *%r11", "jmp r11", "41 ff e3", "jmpq *%r11"},
      {"--64 -mintel64", "ret", "ret", "c3", "retq"},
      {"--64 -mintel64", "retq $16", "ret 16", "c2 10 00", "retq $0x10"},
      {"--64", "callw *%ax", "call ax", "66 ff d0", "callw *%ax"},
      {"--64", "retw", nullptr, "66 c3", "retw"},
      {"--64", "jmpw *(%rax)", "jmp WORD PTR [rax]", "66 ff 20", "jmpw *(%rax)"},
  };
  expect_forms(cases);
}

// EVEX forms of the length-named conversions, and {sae} on the reductions.
TEST(X86Forms, EvexConversionsAndReductions) {
  const FormCase cases[] = {
      {"--64", "vcvtpd2dqx (%rax),%xmm17", "vcvtpd2dqx xmm17,XMMWORD PTR [rax]",
       "62 e1 ff 08 e6 08", "vcvtpd2dqx (%rax),%xmm17"},
      {"--64", "vcvtpd2dqy (%rax){1to4},%xmm17", "vcvtpd2dqy xmm17,QWORD PTR [rax]{1to4}",
       "62 e1 ff 38 e6 08", "vcvtpd2dq (%rax){1to4},%xmm17"},
      {"--64", "vcvtpd2dqx 16(%rax){1to2},%xmm1{%k1}", "vcvtpd2dqx xmm1{k1},QWORD PTR [rax+16]{1to2}",
       "62 f1 ff 19 e6 48 02", "vcvtpd2dq 0x10(%rax){1to2},%xmm1{%k1}"},
      {"--64", "vcvtpd2psx (%rax){1to2},%xmm17", "vcvtpd2psx xmm17,QWORD PTR [rax]{1to2}",
       "62 e1 fd 18 5a 08", "vcvtpd2ps (%rax){1to2},%xmm17"},
      {"--64", "vcvtpd2psy 32(%rax),%xmm2{%k2}{z}", "vcvtpd2psy xmm2{k2}{z},YMMWORD PTR [rax+32]",
       "62 f1 fd aa 5a 50 01", "vcvtpd2psy 0x20(%rax),%xmm2{%k2}{z}"},
      {"--64", "vcvttpd2dqx (%rax),%xmm30", "vcvttpd2dqx xmm30,XMMWORD PTR [rax]",
       "62 61 fd 08 e6 30", "vcvttpd2dqx (%rax),%xmm30"},
      {"--64", "vcvttpd2dqy (%rax){1to4},%xmm3", "vcvttpd2dqy xmm3,QWORD PTR [rax]{1to4}",
       "62 f1 fd 38 e6 18", "vcvttpd2dq (%rax){1to4},%xmm3"},
      // Without an upper register or a decoration the VEX form stays.
      {"--64", "vcvtpd2dqx (%rax),%xmm1", "vcvtpd2dqx xmm1,XMMWORD PTR [rax]", "c5 fb e6 08",
       "vcvtpd2dqx (%rax),%xmm1"},
      {"--64", "vreducesd $1,{sae},%xmm1,%xmm2,%xmm3", "vreducesd xmm3,xmm2,xmm1,{sae},1",
       "62 f3 ed 18 57 d9 01", "vreducesd $0x1,{sae},%xmm1,%xmm2,%xmm3"},
      {"--64", "vreducess $2,{sae},%xmm1,%xmm2,%xmm3{%k1}", "vreducess xmm3{k1},xmm2,xmm1,{sae},2",
       "62 f3 6d 19 57 d9 02", "vreducess $0x2,{sae},%xmm1,%xmm2,%xmm3{%k1}"},
      {"--64", "vreducepd $1,{sae},%zmm1,%zmm2", "vreducepd zmm2,zmm1,{sae},1",
       "62 f3 fd 18 56 d1 01", "vreducepd $0x1,{sae},%zmm1,%zmm2"},
      {"--64", "vreduceps $3,{sae},%zmm17,%zmm2", "vreduceps zmm2,zmm17,{sae},3",
       "62 b3 7d 18 56 d1 03", "vreduceps $0x3,{sae},%zmm17,%zmm2"},
  };
  expect_forms(cases);
}

// TBM's bextr with the field as an immediate (XOP map 10, a 32-bit
// immediate), next to BMI's register form.
TEST(X86Forms, BitFieldImmediate) {
  const FormCase cases[] = {
      {"--64", "bextr $0x1234,%rax,%rbx", "bextr rbx,rax,0x1234", "8f ea f8 10 d8 34 12 00 00",
       "bextr $0x1234,%rax,%rbx"},
      {"--64", "bextr $0x1234,(%rax),%ebx", "bextr ebx,DWORD PTR [rax],0x1234",
       "8f ea 78 10 18 34 12 00 00", "bextr $0x1234,(%rax),%ebx"},
      {"--64", "bextr $0x804,%r9d,%r10d", "bextr r10d,r9d,0x804", "8f 4a 78 10 d1 04 08 00 00",
       "bextr $0x804,%r9d,%r10d"},
      {"--32", "bextr $1,%eax,%ebx", "bextr ebx,eax,1", "8f ea 78 10 d8 01 00 00 00",
       "bextr $0x1,%eax,%ebx"},
      {"--64", "bextr %eax,%ebx,%ecx", "bextr ecx,ebx,eax", "c4 e2 78 f7 cb", "bextr %eax,%ebx,%ecx"},
  };
  expect_forms(cases);
}

// monitor, mwait and the SVM instructions name their implied registers; the
// address register's size is the address size (an address-size prefix where it differs from
// the mode's), the others change no operand size.
TEST(X86Forms, ImpliedRegisters) {
  const FormCase cases[] = {
      {"--64", "monitor %rax,%rcx,%rdx", "monitor rdx,rcx,rax", "0f 01 c8",
       "monitor %rax,%rcx,%rdx"},
      {"--64", "monitor %eax,%ecx,%edx", "monitor edx,ecx,eax", "67 0f 01 c8",
       "monitor %eax,%rcx,%rdx"},
      {"--64", "monitor %rax,%ecx,%edx", "monitor edx,ecx,rax", "0f 01 c8",
       "monitor %rax,%rcx,%rdx"},
      {"--64", "mwait %rax,%rcx", "mwait rcx,rax", "0f 01 c9", "mwait %rax,%rcx"},
      {"--64", "mwait %eax,%ecx", "mwait ecx,eax", "0f 01 c9", "mwait %rax,%rcx"},
      {"--64", "monitorx %eax,%ecx,%edx", "monitorx edx,ecx,eax", "67 0f 01 fa",
       "monitorx %eax,%rcx,%rdx"},
      {"--64", "mwaitx %rax,%rcx,%rbx", "mwaitx rbx,rcx,rax", "0f 01 fb", "mwaitx %rax,%rcx,%rbx"},
      {"--32", "monitor %eax,%ecx,%edx", "monitor edx,ecx,eax", "0f 01 c8",
       "monitor %eax,%ecx,%edx"},
      {"--32", "monitor %ax,%ecx,%edx", "monitor edx,ecx,ax", "67 0f 01 c8",
       "monitor %ax,%ecx,%edx"},
      {"--32", "monitorx %ax,%ecx,%edx", "monitorx edx,ecx,ax", "67 0f 01 fa",
       "monitorx %ax,%ecx,%edx"},
      {"--32", ".code16\nmonitor %ax,%ecx,%edx", ".code16\nmonitor edx,ecx,ax", "0f 01 c8", nullptr},
      {"--32", ".code16\nmonitor %eax,%ecx,%edx", ".code16\nmonitor edx,ecx,eax", "67 0f 01 c8",
       nullptr},
      {"--32", ".code16\nmwait %eax,%ecx", ".code16\nmwait ecx,eax", "0f 01 c9", nullptr},
      {"--32", ".code16\nmwaitx %eax,%ecx,%ebx", ".code16\nmwaitx ebx,ecx,eax", "0f 01 fb",
       nullptr},
      {"--64", "vmrun %eax", "vmrun eax", "67 0f 01 d8", "addr32 vmrun"},
      {"--64", "vmload %rax", "vmload rax", "0f 01 da", "vmload"},
      {"--64", "vmsave %eax", "vmsave eax", "67 0f 01 db", "addr32 vmsave"},
      {"--64", "invlpga %eax,%ecx", "invlpga eax,ecx", "67 0f 01 df", "addr32 invlpga"},
      {"--32", "vmrun %ax", "vmrun ax", "67 0f 01 d8", "addr16 vmrun"},
      {"--32", "invlpga %ax,%ecx", "invlpga ax,ecx", "67 0f 01 df", "addr16 invlpga"},
      {"--32", ".code16\nvmload %eax", ".code16\nvmload eax", "67 0f 01 da", nullptr},
      {"--32", ".code16\nskinit %eax", ".code16\nskinit eax", "0f 01 de", nullptr},
  };
  expect_forms(cases);
}

// Intel size keywords on memory operands whose size the instruction fixes.
TEST(X86Forms, SizeKeywords) {
  const FormCase cases[] = {
      {"--64", "ldmxcsr (%rax)", "ldmxcsr DWORD PTR [rax]", "0f ae 10", "ldmxcsr (%rax)"},
      {"--32", "stmxcsr 4(%eax)", "stmxcsr DWORD PTR [eax+4]", "0f ae 58 04",
       "stmxcsr 0x4(%eax)"},
      {"--64", "pextrq $1,%xmm0,(%rax)", "pextrq QWORD PTR [rax],xmm0,1", "66 48 0f 3a 16 00 01",
       "pextrq $0x1,%xmm0,(%rax)"},
      {"--64", "pinsrq $1,(%rax),%xmm2", "pinsrq xmm2,QWORD PTR [rax],1", "66 48 0f 3a 22 10 01",
       "pinsrq $0x1,(%rax),%xmm2"},
      {"--64", "vmread %rbx,(%rax)", "vmread QWORD PTR [rax],rbx", "0f 78 18", "vmread %rbx,(%rax)"},
      {"--32", "vmwrite (%eax),%ebx", "vmwrite ebx,DWORD PTR [eax]", "0f 79 18",
       "vmwrite (%eax),%ebx"},
      {"--32", "bndmov (%eax),%bnd0", "bndmov bnd0,QWORD PTR [eax]", "66 0f 1a 00",
       "bndmov (%eax),%bnd0"},
      {"--64", "bndmov %bnd1,(%rax)", "bndmov XMMWORD PTR [rax],bnd1", "66 0f 1b 08",
       "bndmov %bnd1,(%rax)"},
      {"--32", "bndcl (%eax),%bnd0", "bndcl bnd0,DWORD PTR [eax]", "f3 0f 1a 00",
       "bndcl (%eax),%bnd0"},
      {"--64", "bndcu 8(%rax),%bnd2", "bndcu bnd2,QWORD PTR [rax+8]", "f2 0f 1a 50 08",
       "bndcu 0x8(%rax),%bnd2"},
      // The general register sizes the conversion; the keyword names the
      // element read.
      {"--64", "vcvtsd2usi (%rax),%eax", "vcvtsd2usi eax,QWORD PTR [rax]", "62 f1 7f 08 79 00",
       "vcvtsd2usi (%rax),%eax"},
      {"--64", "vcvttsd2usi 8(%rax),%rax", "vcvttsd2usi rax,QWORD PTR [rax+8]",
       "62 f1 ff 08 78 40 01", "vcvttsd2usi 0x8(%rax),%rax"},
      {"--64", "vcvtss2usi (%rax),%rax", "vcvtss2usi rax,DWORD PTR [rax]", "62 f1 fe 08 79 00",
       "vcvtss2usi (%rax),%rax"},
      {"--64", "vfrczsd (%rax),%xmm0", "vfrczsd xmm0,QWORD PTR [rax]", "8f e9 78 83 00",
       "vfrczsd (%rax),%xmm0"},
      {"--64", "vfrczss 4(%rax),%xmm9", "vfrczss xmm9,DWORD PTR [rax+4]", "8f 69 78 82 48 04",
       "vfrczss 0x4(%rax),%xmm9"},
      // The selector read is a word; the destination register sizes the
      // operation, in 16-bit code too.
      {"--32", "lar (%ebx),%eax", "lar eax,WORD PTR [ebx]", "0f 02 03", "lar (%ebx),%eax"},
      {"--32", "lslw (%ebx),%ax", "lsl ax,WORD PTR [ebx]", "66 0f 03 03", "lsl (%ebx),%ax"},
      {"--64", "lsl (%rbx),%r9d", "lsl r9d,WORD PTR [rbx]", "44 0f 03 0b", "lsl (%rbx),%r9d"},
      {"--64", "lar (%rbx),%rax", "lar rax,WORD PTR [rbx]", "48 0f 02 03", "lar (%rbx),%rax"},
      {"--32", ".code16\nlarl (%bx),%eax", ".code16\nlar eax,WORD PTR [bx]", "66 0f 02 07", nullptr},
      {"--32", ".code16\nlsl (%bx),%eax", ".code16\nlsl eax,[bx]", "66 0f 03 07", nullptr},
      {"--32", ".code16\nlar (%bx),%ax", ".code16\nlar ax,WORD PTR [bx]", "0f 02 07", nullptr},
  };
  expect_forms(cases);
}

// Stores whose memory size the instruction fixes take no operand-size
// prefix: a segment register, a selector, the machine status word; the x87
// 64-bit integer forms take no REX.W.
TEST(X86Forms, FixedSizeStores) {
  const FormCase cases[] = {
      {"--64", "movw %ds,(%rax)", "mov WORD PTR [rax],ds", "8c 18", "mov %ds,(%rax)"},
      {"--32", "mov %es,8(%eax)", "mov [eax+8],es", "8c 40 08", "mov %es,0x8(%eax)"},
      {"--32", ".code16\nmovl %ss,(%bx)", ".code16\nmov WORD PTR [bx],ss", "8c 17", nullptr},
      {"--64", "movl %ds,%eax", "mov eax,ds", "8c d8", "mov %ds,%eax"},
      {"--64", "movw %fs,%r9w", "mov r9w,fs", "66 41 8c e1", "mov %fs,%r9w"},
      {"--64", "movq %gs,%rax", "mov rax,gs", "48 8c e8", "mov %gs,%rax"},
      {"--64", "sldtw (%rax)", "sldt WORD PTR [rax]", "0f 00 00", "sldt (%rax)"},
      {"--64", "str (%rax)", "str WORD PTR [rax]", "0f 00 08", "str (%rax)"},
      {"--32", "smsww 4(%eax)", "smsw WORD PTR [eax+4]", "0f 01 60 04", "smsw 0x4(%eax)"},
      {"--32", "smsw %ax", "smsw ax", "66 0f 01 e0", "smsw %ax"},
      {"--64", "sldt %rax", "sldt rax", "48 0f 00 c0", "sldt %rax"},
      {"--64", "fildq (%rax)", "fild QWORD PTR [rax]", "df 28", "fildll (%rax)"},
      {"--64", "fistpq 8(%rax)", "fistp QWORD PTR [rax+8]", "df 78 08", "fistpll 0x8(%rax)"},
      {"--64", "fisttpq (%rax)", "fisttp QWORD PTR [rax]", "dd 08", "fisttpll (%rax)"},
  };
  expect_forms(cases);
}

// Segment registers on the stack: the register number is in the opcode,
// there is no ModRM byte.
TEST(X86Forms, SegmentRegisterStack) {
  const FormCase cases[] = {
      {"--32", "push %es", "push es", "06", "push %es"},
      {"--32", "push %cs", "push cs", "0e", "push %cs"},
      {"--32", "push %ss", "push ss", "16", "push %ss"},
      {"--32", "push %ds", "push ds", "1e", "push %ds"},
      {"--32", "pop %es", "pop es", "07", "pop %es"},
      {"--32", "pop %ss", "pop ss", "17", "pop %ss"},
      {"--32", "popl %ds", "pop ds", "1f", "pop %ds"},
      {"--32", "pushw %ds", "pushw ds", "66 1e", "pushw %ds"},
      {"--32", "push %fs", "push fs", "0f a0", "push %fs"},
      {"--32", "pop %gs", "pop gs", "0f a9", "pop %gs"},
      {"--32", ".code16\npushl %ds", ".code16\npushd ds", "66 1e", nullptr},
      {"--64", "push %fs", "push fs", "0f a0", "pushq %fs"},
      {"--64", "push %gs", "push gs", "0f a8", "pushq %gs"},
      {"--64", "pop %fs", "pop fs", "0f a1", "popq %fs"},
      {"--64", "popw %gs", "popw gs", "66 0f a9", "popw %gs"},
  };
  expect_forms(cases);
}

// The .s suffix: the store form of a register move.
TEST(X86Forms, SwappedMoves) {
  const FormCase cases[] = {
      {"--64", "movaps.s %xmm1,%xmm2", "movaps.s xmm2,xmm1", "0f 29 ca", "movaps %xmm1,%xmm2"},
      {"--64", "movupd.s %xmm1,%xmm2", "movupd.s xmm2,xmm1", "66 0f 11 ca", "movupd %xmm1,%xmm2"},
      {"--64", "movdqa.s %xmm9,%xmm2", "movdqa.s xmm2,xmm9", "66 44 0f 7f ca",
       "movdqa %xmm9,%xmm2"},
      {"--64", "movdqu.s %xmm1,%xmm2", "movdqu.s xmm2,xmm1", "f3 0f 7f ca", "movdqu %xmm1,%xmm2"},
      {"--64", "movq.s %xmm1,%xmm2", "movq.s xmm2,xmm1", "66 0f d6 ca", "movq %xmm1,%xmm2"},
      {"--64", "movq.s %mm1,%mm2", "movq.s mm2,mm1", "0f 7f ca", "movq %mm1,%mm2"},
      {"--64", "movss.s %xmm1,%xmm2", "movss.s xmm2,xmm1", "f3 0f 11 ca", "movss %xmm1,%xmm2"},
      {"--32", "movsd.s %xmm1,%xmm2", "movsd.s xmm2,xmm1", "f2 0f 11 ca", "movsd %xmm1,%xmm2"},
      // The merging scalar moves: the destination in ModRM.rm.
      {"--64", "vmovss.s %xmm1,%xmm2,%xmm3", "vmovss.s xmm3,xmm2,xmm1", "c5 ea 11 cb",
       "vmovss %xmm1,%xmm2,%xmm3"},
      {"--64", "vmovsd.s %xmm1,%xmm2,%xmm3", "vmovsd.s xmm3,xmm2,xmm1", "c5 eb 11 cb",
       "vmovsd %xmm1,%xmm2,%xmm3"},
      {"--64", "vmovss.s %xmm17,%xmm2,%xmm3", "vmovss.s xmm3,xmm2,xmm17", "62 e1 6e 08 11 cb",
       "vmovss %xmm17,%xmm2,%xmm3"},
      {"--64", "vmovsd.s %xmm1,%xmm2,%xmm19{%k1}", "vmovsd.s xmm19{k1},xmm2,xmm1",
       "62 b1 ef 09 11 cb", "vmovsd %xmm1,%xmm2,%xmm19{%k1}"},
      // Without .s: the load form, and the two-byte VEX form by exchange.
      {"--64", "movaps %xmm1,%xmm2", "movaps xmm2,xmm1", "0f 28 d1", "movaps %xmm1,%xmm2"},
      {"--64", "vmovss %xmm1,%xmm2,%xmm3", "vmovss xmm3,xmm2,xmm1", "c5 ea 10 d9",
       "vmovss %xmm1,%xmm2,%xmm3"},
      {"--64", "vmovss %xmm8,%xmm2,%xmm1", "vmovss xmm1,xmm2,xmm8", "c5 6a 11 c1",
       "vmovss %xmm8,%xmm2,%xmm1"},
      {"--64", "vmovss %xmm17,%xmm2,%xmm3", "vmovss xmm3,xmm2,xmm17", "62 b1 6e 08 10 d9",
       "vmovss %xmm17,%xmm2,%xmm3"},
  };
  expect_forms(cases);
}

// Forms that a size keyword or the lack of a suffix must reach.
TEST(X86Forms, PlainForms) {
  const FormCase cases[] = {
      {"--64", "sysret", "sysret", "0f 07", "sysret"},
      {"--64", "sysretq", nullptr, "48 0f 07", "sysretq"},
      {"--32", "sysexit", "sysexit", "0f 35", "sysexit"},
      {"--64", "sysexitq", nullptr, "48 0f 35", nullptr},
      {"--32", "punpcklbw (%eax),%mm0", "punpcklbw mm0,DWORD PTR [eax]", "0f 60 00",
       "punpcklbw (%eax),%mm0"},
      {"--64", "punpcklwd 4(%rax),%mm1", "punpcklwd mm1,DWORD PTR [rax+4]", "0f 61 48 04",
       "punpcklwd 0x4(%rax),%mm1"},
      {"--64", "punpckldq (%rax),%mm0", "punpckldq mm0,QWORD PTR [rax]", "0f 62 00",
       "punpckldq (%rax),%mm0"},
      // A 64-bit register without REX.W: the operand size is fixed.
      {"--64", "rdpid %rcx", "rdpid rcx", "f3 0f c7 f9", "rdpid %rcx"},
      {"--64", "rdpid %r9", "rdpid r9", "f3 41 0f c7 f9", "rdpid %r9"},
      {"--32", "rdpid %eax", "rdpid eax", "f3 0f c7 f8", "rdpid %eax"},
      // Conversions with a general register: REX.W alone sizes it, 16-bit
      // code takes no operand-size prefix.
      {"--32", ".code16\ncvtsd2si %xmm0,%eax", ".code16\ncvtsd2si eax,xmm0", "f2 0f 2d c0", nullptr},
      {"--32", ".code16\ncvttss2si (%bx),%eax", ".code16\ncvttss2si eax,DWORD PTR [bx]",
       "f3 0f 2c 07", nullptr},
      {"--32", ".code16\ncvtsi2sdl (%bx),%xmm1", ".code16\ncvtsi2sd xmm1,DWORD PTR [bx]",
       "f2 0f 2a 0f", nullptr},
      {"--32", ".code16\ncvtsi2ss %eax,%xmm0", ".code16\ncvtsi2ss xmm0,eax", "f3 0f 2a c0", nullptr},
      {"--32", ".code16\ncvtsi2sd %ecx,%xmm2", ".code16\ncvtsi2sd xmm2,ecx", "f2 0f 2a d1", nullptr},
      {"--32", ".code16\ncvtsi2ssl 4(%bx),%xmm0", ".code16\ncvtsi2ss xmm0,DWORD PTR [bx+4]",
       "f3 0f 2a 47 04", nullptr},
      {"--32", "cvtsi2ssl (%eax),%xmm0", "cvtsi2ss xmm0,DWORD PTR [eax]", "f3 0f 2a 00",
       "cvtsi2ssl (%eax),%xmm0"},
      {"--64", "cvtsi2ss %r9,%xmm0", "cvtsi2ss xmm0,r9", "f3 49 0f 2a c1", "cvtsi2ss %r9,%xmm0"},
      // The carry-flag additions: the mandatory prefix is not an operand
      // size, so 16-bit code takes no other one.
      {"--32", ".code16\nadcx %eax,%edx", ".code16\nadcx edx,eax", "66 0f 38 f6 d0", nullptr},
      {"--32", ".code16\nadoxl (%bx),%eax", ".code16\nadox eax,DWORD PTR [bx]", "f3 0f 38 f6 07",
       nullptr},
      {"--32", "adcx %ecx,%eax", "adcx eax,ecx", "66 0f 38 f6 c1", "adcx %ecx,%eax"},
      {"--64", "adoxq (%rax),%rax", "adox rax,QWORD PTR [rax]", "f3 48 0f 38 f6 00",
       "adox (%rax),%rax"},
      {"--64", "adcx %r10,%r9", "adcx r9,r10", "66 4d 0f 38 f6 ca", "adcx %r10,%r9"},
      {"--64", "cvtsi2sdq (%rax),%xmm0", "cvtsi2sd xmm0,QWORD PTR [rax]", "f2 48 0f 2a 00",
       "cvtsi2sdq (%rax),%xmm0"},
      {"--64", "cvtsd2si (%rax),%eax", "cvtsd2si eax,QWORD PTR [rax]", "f2 0f 2d 00",
       "cvtsd2si (%rax),%eax"},
      {"--64", "cvtss2si %xmm1,%rax", "cvtss2si rax,xmm1", "f3 48 0f 2d c1", "cvtss2si %xmm1,%rax"},
  };
  expect_forms(cases);
}

// Intel syntax chosen on the command line reads segment parts as the
// directive's Intel syntax does.
TEST(X86Forms, IntelSyntaxByOption) {
  const drob_test::EncodingCase cases[] = {
      {"--32 -msyntax=intel -mnaked-reg", "mov eax, es:[ebx]", "26 8b 03"},
      {"--64 -msyntax=intel -mnaked-reg", "movs QWORD PTR es:[rdi], QWORD PTR fs:[rsi]",
       "64 48 a5"},
      {"--64 -msyntax=intel", "mov %eax, %gs:[%rbx+4]", "65 8b 43 04"},
      {"--64", ".intel_syntax noprefix\nmov eax, es:[rbx]", "26 8b 03"},
  };
  drob_test::expect_encodings(cases);
}

// Intel far pointers: a segment value before the colon is the first
// immediate of the far branch, the offset the second.
TEST(X86Forms, IntelFarPointers) {
  const FormCase cases[] = {
      {"--32", "ljmp $0x10,$0x20", "jmp 0x10:0x20", "ea 20 00 00 00 10 00", "ljmp $0x10,$0x20"},
      {"--32", "lcall $0x10,$0x20", "call far ptr 0x10:0x20", "9a 20 00 00 00 10 00",
       "lcall $0x10,$0x20"},
      {"--32", "ljmp $0x10,$foo\nfoo:", "jmp far ptr 0x10:foo\nfoo:", "ea 07 00 00 00 10 00",
       nullptr},
      {"--32", "lcall $0x18,$foo\nfoo:", "call 0x18:foo\nfoo:", "9a 07 00 00 00 18 00", nullptr},
      {"--32", ".code16\nlcall $0x1234,$0x5678", ".code16\ncall 0x1234:0x5678", "9a 78 56 34 12",
       nullptr},
      {"--32", "ljmp $0x10,$0x20", "jmp 0x10,0x20", "ea 20 00 00 00 10 00", nullptr},
      // A segment register before the colon stays a memory operand's
      // override.
      {"--32", "mov %es:0x20,%eax", "mov eax,es:0x20", "26 a1 20 00 00 00", "mov %es:0x20,%eax"},
  };
  expect_forms(cases);
}

// The x87 popping forms store into %st(i); written with %st as the
// destination they are assembled as that form, with a warning naming it.
TEST(X86Forms, X87PopFormsTranslated) {
  struct Case {
    const char *options, *source, *bytes, *message;
  };
  const char *const intel = "--32 -msyntax=intel -mnaked-reg";
  const Case cases[] = {
      {"--32", "faddp %st(1),%st", "de c1", "translating to `faddp %st,%st(1)'"},
      {"--32", "fsubp %st(2),%st", "de e2", "translating to `fsubp %st,%st(2)'"},
      {"--32", "fsubrp %st(2),%st", "de ea", "translating to `fsubrp %st,%st(2)'"},
      {"--64", "fmulp %st(7),%st", "de cf", "translating to `fmulp %st,%st(7)'"},
      {"--32", "fdivp %st(3),%st", "de f3", "translating to `fdivp %st,%st(3)'"},
      {"--32", "fdivrp %st(3),%st", "de fb", "translating to `fdivrp %st,%st(3)'"},
      // The processor's own names of the non-commutative forms.
      {"--32 -mmnemonic=intel", "fsubp %st(2),%st", "de ea", "translating to `fsubp %st,%st(2)'"},
      {"--32 -mmnemonic=intel", "fdivrp %st(1),%st", "de f1", "translating to `fdivrp %st,%st(1)'"},
      {intel, "faddp st,st(1)", "de c1", "translating to `faddp st(1),st'"},
      {intel, "fsubp st,st(2)", "de ea", "translating to `fsubp st(2),st'"},
      {intel, "fdivrp st,st(3)", "de f3", "translating to `fdivrp st(3),st'"},
      // Written as stored, or with %st on both sides: no translation.
      {"--32", "faddp %st,%st(1)", "de c1", nullptr},
      {"--32", "fsubp %st,%st", "de e0", nullptr},
      {intel, "fmulp st(1),st", "de c9", nullptr},
  };
  std::vector<std::pair<std::string, std::string>> sources;
  for (const Case &c : cases)
    sources.push_back({c.options, c.source});
  std::vector<drob_test::Piece> got = assemble_each(sources);
  for (size_t k = 0; k < std::size(cases); k++) {
    const Case &c = cases[k];
    SCOPED_TRACE(std::string(c.options) + " " + c.source);
    EXPECT_EQ(got[k].status, 0) << got[k].err;
    EXPECT_EQ(hex(got[k].bytes), c.bytes);
    if (c.message)
      EXPECT_EQ(got[k].err, std::string("in.s: Assembler messages:\nin.s:2: Warning: ") + c.message +
                                "\n");
    else
      EXPECT_EQ(got[k].err, "");
  }
}

// -msse-check= reports the SSE instructions that have an AVX form; the
// forms on MMX registers and the instructions without one pass silently.
TEST(X86Forms, SseCheckSkipsFormsWithoutAvx) {
  struct Case {
    const char *source;
    const char *reported;  // the mnemonic named, or nullptr
  };
  const Case cases[] = {
      {"addps %xmm1,%xmm2", "addps"},
      {"pavgb %xmm1,%xmm2", "pavgb"},
      {"pextrw $1,%xmm0,%eax", "pextrw"},
      {"cvtsi2sd %eax,%xmm1", "cvtsi2sd"},
      {"movq %rax,%xmm1", "movq"},
      {"ldmxcsr (%rax)", "ldmxcsr"},
      {"pcmpestri $1,%xmm1,%xmm2", "pcmpestri"},
      {"pshufb (%rax),%xmm1", "pshufb"},
      {"pavgb %mm1,%mm2", nullptr},
      {"pextrw $1,%mm0,%eax", nullptr},
      {"pshufb %mm1,%mm2", nullptr},
      {"paddq %mm1,%mm2", nullptr},
      {"cvtpi2ps %mm1,%xmm2", nullptr},
      {"movdq2q %xmm1,%mm2", nullptr},
      {"maskmovq %mm1,%mm2", nullptr},
      {"sfence", nullptr},
      {"mfence", nullptr},
      {"prefetchnta (%rax)", nullptr},
      {"movnti %eax,(%rax)", nullptr},
      {"monitor %rax,%ecx,%edx", nullptr},
      {"crc32b %al,%eax", nullptr},
      {"popcnt %eax,%eax", nullptr},
      {"vaddps %xmm1,%xmm2,%xmm3", nullptr},
  };
  for (const char *level : {"warning", "error"}) {
    std::vector<std::pair<std::string, std::string>> sources;
    for (const Case &c : cases)
      sources.push_back({std::string("--64 -msse-check=") + level, c.source});
    std::vector<drob_test::Piece> got = assemble_each(sources);
    for (size_t k = 0; k < std::size(cases); k++) {
      const Case &c = cases[k];
      SCOPED_TRACE(std::string(level) + ": " + c.source);
      if (!c.reported) {
        EXPECT_EQ(got[k].status, 0);
        EXPECT_EQ(got[k].err, "");
        continue;
      }
      std::string message = std::string(level == std::string("error") ? "Error" : "Warning") +
                            ": SSE instruction `" + c.reported + "' is used";
      EXPECT_EQ(got[k].status, level == std::string("error") ? 1 : 0);
      EXPECT_NE(got[k].err.find("in.s:2: " + message), std::string::npos) << got[k].err;
    }
  }
}

// Statements a group refuses: one error each, at its line.
TEST(X86Forms, Refused) {
  struct Case {
    const char *options, *source, *message;
  };
  const Case cases[] = {
      {"--64 -mintel64", "callw *%ax", "Error: unsupported syntax for `call'"},
      {"--64 -mintel64", "jmp *%ax", "Error: unsupported syntax for `jmp'"},
      {"--64 -mintel64", "retw $8", "Error: invalid instruction suffix for `ret'"},
      {"--64 -mintel64", "callw .+0x105", "Error: unsupported syntax for `call'"},
      {"--64", "slod (%rsi)",
       "Error: no instruction mnemonic suffix given and no register operands; can't size instruction"},
      {"--64", "sstob (%rsi)", "Warning: `(%rsi)' is not valid here (expected `(%rdi)')"},
      {"--64", "movsx %eax,%eax", "Error: unsupported syntax for `movsx'"},
      {"--32", "movsx %eax,%eax", "Error: unsupported instruction `movsx'"},
      {"--64", "monitor %ax,%ecx,%edx", "Error: operand type mismatch for `monitor'"},
      {"--32", "pop %cs", "Error: you can't `pop %cs'"},
      {"--64", "vmrun %ax", "Error: operand type mismatch for `vmrun'"},
      {"--64", "invlpga %ax,%ecx", "Error: operand type mismatch for `invlpga'"},
      {"--64", "mwait %rbx,%rcx", "Error: can't use register '%rbx' as operand 1 in 'mwait'."},
      {"--32 -msyntax=intel -mnaked-reg", "mov eax, DWORD PTR 0x10:0x20",
       "Error: segment register name expected"},
      {"--32 -msyntax=intel", "jmp far ptr foo", "Error: cannot infer the segment part of the operand"},
      // A segment override on a third memory operand.
      {"--64", "movs (%rsi),(%rdi),%es:(%rax)", "Error: too many memory references for `movs'"},
      {"--32", "cmpsb %es:(%edi),(%esi),%fs:4", "Error: too many memory references for `cmps'"},
      {"--32 -msyntax=intel -mnaked-reg", "cvtsi2sd xmm0,[ebx]",
       "Error: ambiguous operand size for `cvtsi2sd'"},
      {"--64 -msyntax=intel -mnaked-reg", "adcx rax,DWORD PTR [rax]",
       "Error: incorrect register `rax' used with `l' suffix"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    ScratchDir dir;
    drob_test::Assembled a =
        drob_test::assemble(dir, c.options, std::string(".text\n") + c.source + "\n");
    EXPECT_EQ(a.run.status, std::string(c.message).rfind("Warning", 0) == 0 ? 0 : 1);
    EXPECT_NE(a.run.err.find(std::string("in.s:2: ") + c.message), std::string::npos)
        << a.run.err;
  }
}

}  // namespace
