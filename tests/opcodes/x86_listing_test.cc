// Objects that the host compiler builds from sources using the instruction
// set extensions decode to the same instruction sequence as the compiler's
// own assembly listing of the same source, once spelling is normalised:
// operand separators, number bases, the implicit scale of 1, optional size
// suffixes and the predicate spellings that the compiler folds into
// mnemonics. Operands that name symbols or labels compare by mnemonic only.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "elf_sample_reader.h"
#include "x86_dis_support.h"

using namespace x86_dis_test;

namespace {

struct insn {
  std::string mnemonic;
  std::string operands;
  bool symbolic = false;  // operands name a symbol or a label
};

std::string trim(const std::string &s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos)
    return {};
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Numbers to unsigned decimal modulo 2^32 (the listing writes signed
// decimal, the disassembler hexadecimal of the operand width), blanks
// removed, and the scale factor 1 dropped.
std::string normalise_operands(const std::string &in) {
  std::string s;
  for (char c : in)
    if (c != ' ' && c != '\t')
      s += c;
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const bool starts_number = (s[i] >= '0' && s[i] <= '9') &&
                               (i == 0 || (!is_word_char(s[i - 1]) && s[i - 1] != '%'));
    if (!starts_number) {
      out += s[i++];
      continue;
    }
    const bool negative = !out.empty() && out.back() == '-';
    if (negative)
      out.pop_back();
    size_t used = 0;
    uint64_t v = std::stoull(s.substr(i), &used, 0);
    if (negative)
      v = ~v + 1;
    out += std::to_string(v & 0xffffffffu);
    i += used;
  }
  for (size_t p; (p = out.find(",1)")) != std::string::npos;)
    out.replace(p, 3, ")");
  return out;
}

// Operands that refer to a symbol: a name that is not a register (no "%")
// and not a number, a mask or a rounding word in braces.
bool names_symbol(const std::string &ops) {
  for (size_t i = 0; i < ops.size(); ++i) {
    const char c = ops[i];
    const bool name_start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.';
    if (!name_start)
      continue;
    const char before = i == 0 ? ',' : ops[i - 1];
    if (before == '%' || before == '{' || is_word_char(before) || before == '-')
      continue;
    if (c == 'x' && before == '0')
      continue;
    return true;
  }
  return false;
}

// Padding the assembler inserts for alignment directives; the listing has
// the directive instead.
bool is_padding(const std::string &text) {
  return text.find("nop") != std::string::npos || text == "xchg %ax,%ax";
}

// Instructions of each function of a compiler listing, keyed by name.
std::map<std::string, std::vector<insn>> read_listing(const std::string &path) {
  std::map<std::string, std::vector<insn>> functions;
  std::ifstream in(path);
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos)
      line.erase(hash);
    if (line.empty())
      continue;
    if (line[0] != ' ' && line[0] != '\t') {
      const std::string label = trim(line);
      if (!label.empty() && label.back() == ':') {
        const std::string name = label.substr(0, label.size() - 1);
        if (name.rfind(".Lfunc_end", 0) == 0)
          current.clear();
        else if (name[0] != '.')
          current = name;
      }
      continue;
    }
    const std::string text = trim(line);
    if (current.empty() || text.empty() || text[0] == '.' || is_padding(text))
      continue;
    insn i;
    const size_t blank = text.find_first_of(" \t");
    i.mnemonic = text.substr(0, blank);
    const std::string ops = blank == std::string::npos ? std::string() : trim(text.substr(blank));
    i.symbolic = names_symbol(ops);
    i.operands = normalise_operands(ops);
    functions[current].push_back(i);
  }
  return functions;
}

// Decodes one function section of the object.
std::vector<insn> decode_section(const std::vector<unsigned char> &code) {
  std::vector<insn> out;
  std::string text;
  disassemble_info info;
  init_disassemble_info(&info, &text, append_text);
  info.arch = zel_arch_i386;
  info.mach = mach_x86_64;
  info.print_address_func = print_short_address;
  std::vector<unsigned char> bytes = code;
  info.buffer = bytes.data();
  info.buffer_length = static_cast<unsigned>(bytes.size());
  for (zel_vma pc = 0; pc < bytes.size();) {
    text.clear();
    const int n = print_insn_i386_att(pc, &info);
    if (n <= 0)
      break;
    pc += static_cast<zel_vma>(n);
    const std::string t = trim(text);
    if (is_padding(t))
      continue;
    insn i;
    const size_t blank = t.find(' ');
    i.mnemonic = t.substr(0, blank);
    const std::string ops = blank == std::string::npos ? std::string() : trim(t.substr(blank));
    i.operands = normalise_operands(ops.substr(0, ops.find('#')));
    out.push_back(i);
  }
  return out;
}

// The compiler may add a size suffix that the disassembler leaves out when
// the operands already tell the size.
bool same_mnemonic(const std::string &listing, const std::string &decoded) {
  if (listing == decoded)
    return true;
  return listing.size() == decoded.size() + 1 && listing.compare(0, decoded.size(), decoded) == 0 &&
         std::string("bwlq").find(listing.back()) != std::string::npos;
}

// Implicit operands that the listing spells and the disassembler does not.
bool implicit_operands(const std::string &mnemonic) {
  return mnemonic == "monitorx" || mnemonic == "mwaitx";
}

struct Case {
  const char *name;
  const char *flags;
  const char *source;
};

const Case cases[] = {
    {"avx512f", "-mavx512f -mavx512bw -mavx512dq -mavx512vl", R"(
#include <immintrin.h>
__m512 arith(__m512 a, __m512 b, __mmask16 k) {
  __m512 s = _mm512_mask_add_ps(a, k, a, b);
  s = _mm512_maskz_mul_ps(k, s, b);
  s = _mm512_add_round_ps(s, a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  return _mm512_fmadd_ps(s, b, _mm512_set1_ps(2.5f));
}
__m512d fma_pd(__m512d a, __m512d b, __m512d c) {
  return _mm512_fnmsub_pd(_mm512_getexp_pd(a), _mm512_scalef_pd(b, c), _mm512_rcp14_pd(c));
}
__mmask16 compare(__m512 a, const float *p) {
  return _mm512_cmp_ps_mask(a, _mm512_loadu_ps(p + 16), _CMP_LT_OQ) &
         _mm512_cmp_ps_mask(a, _mm512_set1_ps(p[3]), _CMP_NEQ_UQ);
}
__m512i integer(__m512i a, __m512i b, __m512i c, const int *p) {
  __m512i t = _mm512_ternarylogic_epi32(a, b, c, 0x96);
  t = _mm512_permutexvar_epi32(t, _mm512_loadu_si512(p));
  t = _mm512_permutex2var_epi64(t, b, c);
  t = _mm512_add_epi64(t, _mm512_set1_epi64(p[5]));
  return _mm512_min_epu32(t, _mm512_abs_epi32(b));
}
__m512 gather(const float *base, __m512i idx, __mmask16 k) {
  return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), k, idx, base, 4);
}
void scatter(double *base, __m256i idx, __m512d v) { _mm512_i32scatter_pd(base, idx, v, 8); }
__m512i bytes(__m512i a, __m512i b, __mmask64 m) {
  __mmask64 e = _mm512_cmpeq_epi8_mask(a, b) | m;
  return _mm512_mask_blend_epi8(e, _mm512_min_epu8(a, b), _mm512_shuffle_epi8(a, b));
}
int lanes(__m512i a, const char *p) {
  __mmask64 z = _mm512_testn_epi8_mask(a, a);
  __mmask64 q = _mm512_cmple_epu8_mask(a, _mm512_loadu_si512(p));
  return (int)_kor_mask64(z, q) + __builtin_ctzll(_cvtmask64_u64(z));
}
__m256 convert(__m512d a, __m512i b, __m128 c) {
  __m256 r = _mm512_cvtpd_ps(a);
  __m512 f = _mm512_cvtepi32_ps(b);
  r = _mm256_add_ps(r, _mm512_extractf32x8_ps(f, 1));
  return _mm256_add_ps(r, _mm256_broadcastss_ps(c));
}
void compress(float *out, __m512 v, __mmask16 k, double *d, __m512d w) {
  _mm512_mask_compressstoreu_ps(out, k, v);
  _mm512_storeu_pd(d + 8, _mm512_maskz_expandloadu_pd((__mmask8)k, d));
  _mm512_store_pd(d + 16, _mm512_roundscale_pd(w, 9));
  _mm512_stream_pd(d + 24, _mm512_sqrt_round_pd(w, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}
double scalar(double a, double b, float c) {
  __m128d x = _mm_set_sd(a), y = _mm_set_sd(b);
  x = _mm_getmant_sd(x, y, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_src);
  x = _mm_fixupimm_sd(x, y, _mm_set1_epi64x(0x1234), 0);
  return _mm_cvtsd_f64(_mm_range_sd(x, y, 5)) + (double)c + (double)(unsigned long)a;
}
)"},
    {"avx2", "-mavx2 -mfma", R"(
#include <immintrin.h>
__m256i shuffle(__m256i a, __m256i b, const int *p) {
  __m256i t = _mm256_permutevar8x32_epi32(a, b);
  t = _mm256_shuffle_epi8(t, _mm256_loadu_si256((const __m256i *)p));
  t = _mm256_blend_epi32(t, a, 0x5a);
  t = _mm256_srav_epi32(t, b);
  return _mm256_add_epi32(t, _mm256_set1_epi32(p[9]));
}
__m256d gather(const double *base, __m128i idx) { return _mm256_i32gather_pd(base, idx, 8); }
__m256 fused(__m256 a, __m256 b, __m256 c) { return _mm256_fmsubadd_ps(a, b, _mm256_fnmadd_ps(a, b, c)); }
__m128i inserts(__m256i a, __m128i b) {
  __m256i t = _mm256_inserti128_si256(a, b, 1);
  t = _mm256_permute4x64_epi64(t, 0x1b);
  return _mm_add_epi64(_mm256_extracti128_si256(t, 1), _mm_maskload_epi64((const long long *)&b, b));
}
int movemask(__m256i a, __m256i b) { return _mm256_movemask_epi8(_mm256_cmpgt_epi8(a, b)); }
)"},
    {"avx2-lanes", "-mavx2", R"(
#include <immintrin.h>
__m256i lanes(__m256i a, __m256i b, const __m128i *p) {
  __m256i t = _mm256_permute2x128_si256(a, b, 0x21);
  t = _mm256_permutevar8x32_epi32(t, b);
  t = _mm256_add_epi64(t, _mm256_broadcastsi128_si256(_mm_loadu_si128(p)));
  return _mm256_add_epi32(t, _mm256_broadcastd_epi32(_mm256_castsi256_si128(b)));
}
__m256 floats(__m256 a, __m256i b, const float *p, const double *q) {
  __m256 t = _mm256_permute2f128_ps(a, a, 0x01);
  t = _mm256_permutevar8x32_ps(t, b);
  t = _mm256_add_ps(t, _mm256_maskload_ps(p, b));
  t = _mm256_insertf128_ps(t, _mm256_extractf128_ps(a, 1), 0);
  return _mm256_add_ps(t, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_broadcast_sd(q), 0x4e)));
}
__m128 lows(__m256 a, __m128 b, __m128i c) {
  __m128 t = _mm_permutevar_ps(b, c);
  t = _mm_permute_ps(t, 0x1b);
  return _mm_add_ps(t, _mm256_extractf128_ps(a, 1));
}
int tests(__m256 a, __m256d b) { return _mm256_testz_ps(a, a) + _mm256_testc_pd(b, b); }
)"},
    {"f16c", "-mavx -mf16c", R"(
#include <immintrin.h>
__m256 widen(__m128i h) { return _mm256_cvtph_ps(h); }
__m128i narrow(__m256 f) { return _mm256_cvtps_ph(f, 4); }
__m128 widen4(__m128i h) { return _mm_cvtph_ps(h); }
)"},
    {"bmi2", "-mbmi -mbmi2", R"(
#include <x86intrin.h>
unsigned long long bits64(unsigned long long a, unsigned long long b, unsigned c) {
  unsigned long long hi;
  unsigned long long t = _pdep_u64(a, b) ^ _pext_u64(b, a);
  t += _bzhi_u64(t, c) + _mulx_u64(a, b, &hi) + hi;
  return t + _andn_u64(a, b) + _blsr_u64(t) + (a >> (c & 63)) + (b << (c & 63));
}
unsigned bits32(unsigned a, unsigned b, unsigned c) {
  return _pdep_u32(a, b) + _pext_u32(b, a) + _bzhi_u32(a, c) + _bextr_u32(a, c, 4) +
         ((int)b >> (c & 31)) + (a >> 7 | a << 25);
}
)"},
    {"gfni-vaes", "-mavx512f -mavx512bw -mavx512vl -mgfni -mvaes", R"(
#include <immintrin.h>
__m512i wide(__m512i a, __m512i b, __mmask64 k) {
  __m512i t = _mm512_maskz_gf2p8mul_epi8(k, a, b);
  t = _mm512_gf2p8affine_epi64_epi8(t, b, 3);
  t = _mm512_aesenc_epi128(t, b);
  return _mm512_aesdec_epi128(t, a);
}
__m256i narrow(__m256i a, __m256i b) {
  __m256i t = _mm256_gf2p8affineinv_epi64_epi8(a, b, 1);
  t = _mm256_aesdeclast_epi128(t, b);
  return _mm256_gf2p8mul_epi8(t, a);
}
)"},
    {"gfni-sse", "-msse4.1 -mgfni", R"(
#include <immintrin.h>
__m128i field(__m128i a, __m128i b) {
  __m128i t = _mm_gf2p8mul_epi8(a, b);
  t = _mm_gf2p8affine_epi64_epi8(t, b, 5);
  return _mm_gf2p8affineinv_epi64_epi8(t, a, 7);
}
)"},
    {"sha", "-msha -msse4.1", R"(
#include <immintrin.h>
__m128i sha1(__m128i a, __m128i b, __m128i c) {
  a = _mm_sha1rnds4_epu32(a, b, 3);
  b = _mm_sha1nexte_epu32(b, c);
  c = _mm_sha1msg1_epu32(c, a);
  return _mm_sha1msg2_epu32(c, b);
}
__m128i sha256(__m128i a, __m128i b, __m128i k) {
  a = _mm_sha256rnds2_epu32(a, b, k);
  b = _mm_sha256msg1_epu32(b, a);
  return _mm_sha256msg2_epu32(b, a);
}
)"},
    {"xop", "-mxop", R"(
#include <x86intrin.h>
__m128i bits(__m128i a, __m128i b, __m128i c) {
  __m128i t = _mm_cmov_si128(a, b, c);
  t = _mm_perm_epi8(t, b, c);
  t = _mm_roti_epi32(t, 7);
  t = _mm_rot_epi16(t, b);
  t = _mm_shl_epi32(t, c);
  t = _mm_sha_epi8(t, a);
  return _mm_maccs_epi16(t, b, c);
}
__m128i compares(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_comlt_epi8(a, b), _mm_comge_epu32(a, b));
}
__m128i horizontal(__m128i a) { return _mm_add_epi64(_mm_haddq_epi8(a), _mm_hsubd_epi16(a)); }
__m128 fraction(__m128 a, __m256d b) {
  return _mm_add_ps(_mm_frcz_ps(a), _mm256_castps256_ps128(_mm256_castpd_ps(_mm256_frcz_pd(b))));
}
__m128i loaded(const __m128i *p, __m128i a) { return _mm_cmov_si128(a, p[1], p[2]); }
__m128i rotate_loaded(const __m128i *p, __m128i b) {
  return _mm_xor_si128(_mm_rot_epi32(p[1], b), _mm_rot_epi32(b, p[2]));
}
__m128i shift_loaded(const __m128i *p, __m128i b) {
  return _mm_xor_si128(_mm_sha_epi16(p[1], b), _mm_shl_epi64(b, p[2]));
}
__m128i permute_loaded(const __m128i *p, __m128i a, __m128i b) {
  return _mm_xor_si128(_mm_perm_epi8(a, p[1], b), _mm_perm_epi8(a, b, p[2]));
}
__m256i cmov_wide(const __m256i *p, __m256i a, __m256i b) { return _mm256_cmov_si256(a, b, p[1]); }
__m128 permil2(const __m128 *p, __m128 a, __m128i b) {
  return _mm_permute2_ps(_mm_permute2_ps(a, p[1], b, 2), a, ((const __m128i *)p)[2], 1);
}
__m128i more(const __m128i *p, __m128i a, __m128i b) {
  __m128i t = _mm_macc_epi32(a, p[1], b);
  t = _mm_roti_epi64(t, 3);
  return _mm_add_epi16(_mm_haddw_epi8(p[2]), _mm_comlt_epi16(t, p[3]));
}
__m128 frcz_scalar(const float *p) { return _mm_frcz_ss(_mm_load_ss(p)); }
)"},
    {"fma4", "-mfma4", R"(
#include <x86intrin.h>
__m128 packed(__m128 a, __m128 b, __m128 c) { return _mm_maddsub_ps(_mm_macc_ps(a, b, c), b, c); }
__m256d wide(__m256d a, __m256d b, __m256d c) { return _mm256_nmacc_pd(a, b, c); }
__m128 scalar(__m128 a, __m128 b, __m128 c) { return _mm_nmsub_ss(a, b, c); }
__m128d memory(const __m128d *p, __m128d a) { return _mm_msub_pd(a, p[1], p[2]); }
)"},
    {"tbm", "-mtbm", R"(
#include <x86intrin.h>
unsigned small(unsigned a) {
  return __blcfill_u32(a) + __blcic_u32(a) + __blcmsk_u32(a) + __blcs_u32(a) + __blsfill_u32(a) +
         __blsic_u32(a) + __t1mskc_u32(a) + __tzmsk_u32(a) + __blci_u32(a) + __bextri_u32(a, 0x404);
}
unsigned long long wide(unsigned long long a) {
  return __blcfill_u64(a) ^ __blci_u64(a) ^ __tzmsk_u64(a) ^ __bextri_u64(a, 0x1010);
}
)"},
    {"lwp", "-mlwp", R"(
#include <x86intrin.h>
void control(void *p) { __llwpcb(p); }
void *saved(void) { return __slwpcb(); }
unsigned char insert(unsigned a, unsigned long long b) { return __lwpins32(a, 5, 0x10) + __lwpins64(b, 9, 0x20); }
void value(unsigned a, unsigned long long b) { __lwpval32(a, 3, 1); __lwpval64(b, 4, 2); }
)"},
    {"cet", "-fcf-protection=full -mshstk", R"(
#include <x86intrin.h>
unsigned long long stack(unsigned long long a, void *p) {
  _incsspq(a);
  _incsspd((unsigned)a);
  _saveprevssp();
  _rstorssp(p);
  _setssbsy();
  _clrssbsy(p);
  _wrssd(1, p);
  _wrssq(a, p);
  _wrussd(2, p);
  _wrussq(a, p);
  return _rdsspq(a) + _rdsspd((unsigned)a);
}
)"},
    {"waitpkg-ptwrite-rdpid", "-mwaitpkg -mptwrite -mrdpid", R"(
#include <x86intrin.h>
unsigned char wait(void *p, unsigned c, unsigned long long t) {
  _umonitor(p);
  return _umwait(c, t) + _tpause(c, t);
}
void trace(unsigned a, unsigned long long b, unsigned *m, unsigned long long *q) {
  _ptwrite32(a);
  _ptwrite64(b);
  _ptwrite32(*m);
  _ptwrite64(*q);
}
unsigned pid(void) { return _rdpid_u32(); }
)"},
    {"direct-stores", "-mmovdiri -mmovdir64b -menqcmd", R"(
#include <x86intrin.h>
void store(void *d, unsigned v, unsigned long long w, const void *s) {
  _directstoreu_u32(d, v);
  _directstoreu_u64((char *)d + 8, w);
  _movdir64b(d, s);
}
int enqueue(void *d, const void *s) { return _enqcmd(d, s) + _enqcmds(d, s); }
)"},
    {"system", "-mwbnoinvd -mpconfig -mcldemote -mclzero -msgx", R"(
#include <x86intrin.h>
void flush(void *p) { _wbnoinvd(); _cldemote(p); _cldemote((char *)p + 64); _mm_clzero(p); }
unsigned config(unsigned l, size_t *d) { return _pconfig_u32(l, d); }
unsigned enclave(unsigned l, size_t *d) {
  return _encls_u32(l, d) + _enclu_u32(l, d) + _enclv_u32(l, d);
}
)"},
    {"avx512pf-er", "-mavx512f -mavx512pf -mavx512er", R"(
#include <immintrin.h>
void prefetch(const float *p, double *q, __m512i i, __m256i j, __mmask16 k) {
  _mm512_prefetch_i32gather_ps(i, p, 4, _MM_HINT_T0);
  _mm512_mask_prefetch_i32gather_ps(i, k, p + 64, 4, _MM_HINT_T1);
  _mm512_prefetch_i32gather_pd(j, q, 8, _MM_HINT_T0);
  _mm512_prefetch_i64gather_ps(i, p, 4, _MM_HINT_T1);
  _mm512_prefetch_i64gather_pd(i, q, 8, _MM_HINT_T0);
  _mm512_prefetch_i32scatter_ps(q, i, 4, _MM_HINT_T0);
  _mm512_prefetch_i64scatter_pd(q, i, 8, _MM_HINT_T1);
  _mm512_mask_prefetch_i64scatter_ps(q, (__mmask8)k, i, 4, _MM_HINT_T1);
}
__m512 exponential(__m512 a, __m512d b, __m128 c, __m128d d, const __m512 *p) {
  __m512 t = _mm512_exp2a23_ps(a);
  t = _mm512_add_ps(t, _mm512_rsqrt28_ps(p[1]));
  __m512d u = _mm512_rcp28_round_pd(b, _MM_FROUND_NO_EXC);
  u = _mm512_add_pd(u, _mm512_exp2a23_pd(b));
  __m128 s = _mm_rcp28_ss(c, c);
  __m128d v = _mm_rsqrt28_sd(d, d);
  t = _mm512_add_ps(t, _mm512_castpd_ps(_mm512_add_pd(u, _mm512_castpd128_pd512(v))));
  return _mm512_add_ps(t, _mm512_castps128_ps512(s));
}
)"},
    {"mwaitx", "-mmwaitx", R"(
#include <x86intrin.h>
void wait(void *p, unsigned e, unsigned h, unsigned c) { _mm_monitorx(p, e, h); _mm_mwaitx(e, h, c); }
)"},
};

// Runs the compiler; false when there is none or it refuses the flags.
bool run_compiler(const std::string &flags, const std::string &src, const std::string &out) {
  const std::string command =
      "clang -O2 -ffunction-sections " + flags + " -o " + out + " " + src + " 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

TEST(X86Listing, ObjectsDecodeToTheCompilersListing) {
  const std::string dir = ::testing::TempDir();
  int compared = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir + "/x86_listing_" + c.name + ".c";
    const std::string obj = dir + "/x86_listing_" + c.name + ".o";
    const std::string lst = dir + "/x86_listing_" + c.name + ".s";
    std::ofstream(src) << c.source;
    if (!run_compiler(std::string("-c ") + c.flags, src, obj) ||
        !run_compiler(std::string("-S ") + c.flags, src, lst))
      GTEST_SKIP() << "no host compiler for " << c.flags;
    const std::map<std::string, std::vector<insn>> listing = read_listing(lst);
    elf_sample::file f;
    ASSERT_TRUE(f.load(obj));
    int functions = 0;
    for (const elf_sample::section &s : f.sections()) {
      if (!(s.flags & elf_sample::shf_execinstr) || s.name.rfind(".text.", 0) != 0)
        continue;
      const std::string fn = s.name.substr(6);
      SCOPED_TRACE(fn);
      const auto it = listing.find(fn);
      ASSERT_NE(it, listing.end());
      const std::vector<insn> decoded = decode_section(f.contents(s));
      const std::vector<insn> &expected = it->second;
      ASSERT_EQ(decoded.size(), expected.size());
      for (size_t k = 0; k < expected.size(); ++k) {
        const insn &want = expected[k];
        const insn &got = decoded[k];
        SCOPED_TRACE(want.mnemonic + " " + want.operands + " / " + got.mnemonic + " " + got.operands);
        EXPECT_TRUE(same_mnemonic(want.mnemonic, got.mnemonic));
        if (!want.symbolic && !implicit_operands(want.mnemonic))
          EXPECT_EQ(want.operands, got.operands);
        compared++;
      }
      functions++;
    }
    EXPECT_GT(functions, 0);
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
