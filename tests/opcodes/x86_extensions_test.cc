// Byte sequences and their exact text in both syntaxes for the vector and
// bit-manipulation extensions: the EVEX maps with masking, broadcast,
// rounding and compressed displacements, the VEX mask-register
// instructions and the VEX length and implied-prefix rules, the XOP maps
// with TBM and LWP, and the four-operand FMA4 forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x86_dis_support.h"

using namespace x86_dis_test;

namespace {

TEST(X86Extensions, EvexMap1) {
  run_cases({
      {"vaddps", m64, {0x62, 0xf1, 0x74, 0x48, 0x58, 0xc2}, 6, "vaddps %zmm2,%zmm1,%zmm0",
       "vaddps zmm0,zmm1,zmm2"},
      {"vaddps with W1 is not an instruction", m64, {0x62, 0xf1, 0xf4, 0x48, 0x58, 0xc2}, 5,
       "(bad)", "(bad)"},
      {"vaddpd", m64, {0x62, 0xf1, 0xf5, 0x48, 0x58, 0xc2}, 6, "vaddpd %zmm2,%zmm1,%zmm0",
       "vaddpd zmm0,zmm1,zmm2"},
      {"vandps", m64, {0x62, 0xf1, 0x7c, 0x48, 0x54, 0xc1}, 6, "vandps %zmm1,%zmm0,%zmm0",
       "vandps zmm0,zmm0,zmm1"},
      {"vmovdqu8 by 0xf2 and W0", m64, {0x62, 0xf1, 0x7f, 0x48, 0x6f, 0x06}, 6,
       "vmovdqu8 (%rsi),%zmm0", "vmovdqu8 zmm0,ZMMWORD PTR [rsi]"},
      {"vmovdqu64 by 0xf3 and W1", m64, {0x62, 0xf1, 0xfe, 0x48, 0x6f, 0x06}, 6,
       "vmovdqu64 (%rsi),%zmm0", "vmovdqu64 zmm0,ZMMWORD PTR [rsi]"},
      {"vmovapd store with index", m64, {0x62, 0xf1, 0xfd, 0x48, 0x29, 0x04, 0x0c}, 7,
       "vmovapd %zmm0,(%rsp,%rcx,1)", "vmovapd ZMMWORD PTR [rsp+rcx*1],zmm0"},
      {"vpcmpeqb into a mask", m64, {0x62, 0xf1, 0x75, 0x48, 0x74, 0xc2}, 6,
       "vpcmpeqb %zmm2,%zmm1,%k0", "vpcmpeqb k0,zmm1,zmm2"},
      {"vcmpps predicate", m64, {0x62, 0xf1, 0x74, 0x48, 0xc2, 0xc2, 0x01}, 7,
       "vcmpltps %zmm2,%zmm1,%k0", "vcmpltps k0,zmm1,zmm2"},
      {"vcmpps last predicate", m64, {0x62, 0xf1, 0x6c, 0x08, 0xc2, 0xcb, 0x1f}, 7,
       "vcmptrue_usps %xmm3,%xmm2,%k1", "vcmptrue_usps k1,xmm2,xmm3"},
      {"vmovq load by W1", m64, {0x62, 0xe1, 0xfd, 0x08, 0x6e, 0x47, 0x03}, 7,
       "vmovq  0x18(%rdi),%xmm16", "vmovq  xmm16,QWORD PTR [rdi+0x18]"},
      {"vmovd load by W0", m64, {0x62, 0xe1, 0x7d, 0x08, 0x6e, 0x47, 0x03}, 7,
       "vmovd  0xc(%rdi),%xmm16", "vmovd  xmm16,DWORD PTR [rdi+0xc]"},
      {"vcvttpd2dq halves the register", m64, {0x62, 0xf1, 0xfd, 0x48, 0xe6, 0xc1}, 6,
       "vcvttpd2dq %zmm1,%ymm0", "vcvttpd2dq ymm0,zmm1"},
      {"vcvtsi2ss from a 64-bit register with rounding", m64,
       {0x62, 0xf1, 0xf6, 0x18, 0x2a, 0xc8}, 6, "vcvtsi2ss %rax,{rn-sae},%xmm1,%xmm1",
       "vcvtsi2ss xmm1,xmm1,rax,{rn-sae}"},
      {"vcvtsi2sd with W1 needs a register operand form", m64,
       {0x62, 0xf1, 0xf4, 0x48, 0x2a, 0xc8}, 5, "(bad)", "(bad)"},
      {"vcvttsd2usi with suppressed exceptions", m64, {0x62, 0xf1, 0xff, 0x18, 0x78, 0xc0}, 6,
       "vcvttsd2usi {sae},%xmm0,%rax", "vcvttsd2usi rax,xmm0,{sae}"},
      {"vcvtuqq2pd", m64, {0x62, 0xf1, 0xfe, 0x48, 0x7a, 0xc1}, 6, "vcvtuqq2pd %zmm1,%zmm0",
       "vcvtuqq2pd zmm0,zmm1"},
      {"vprold from a group row", m64, {0x62, 0xf1, 0x75, 0x48, 0x72, 0xca, 0x07}, 7,
       "vprold $0x7,%zmm2,%zmm1", "vprold zmm1,zmm2,0x7"},
      {"EVEX in 32-bit mode through the register form of 0x62", m32,
       {0x62, 0xf1, 0x74, 0x48, 0x58, 0xc2}, 6, "vaddps %zmm2,%zmm1,%zmm0",
       "vaddps zmm0,zmm1,zmm2"},
      {"bound in 32-bit mode through the memory form of 0x62", m32, {0x62, 0x00}, 2,
       "bound  %eax,(%eax)", "bound  eax,QWORD PTR [eax]"},
  });
}

TEST(X86Extensions, EvexOperandForms) {
  run_cases({
      {"merging mask with zeroing", m64, {0x62, 0xf1, 0x74, 0xc9, 0x58, 0xc2}, 6,
       "vaddps %zmm2,%zmm1,%zmm0{%k1}{z}", "vaddps zmm0{k1}{z},zmm1,zmm2"},
      {"broadcast of one element", m64, {0x62, 0xf1, 0x74, 0x58, 0x58, 0x00}, 6,
       "vaddps (%rax){1to16},%zmm1,%zmm0", "vaddps zmm0,zmm1,DWORD PTR [rax]{1to16}"},
      {"compressed displacement scales by the vector size", m64,
       {0x62, 0xf1, 0x74, 0x48, 0x58, 0x40, 0x01}, 7, "vaddps 0x40(%rax),%zmm1,%zmm0",
       "vaddps zmm0,zmm1,ZMMWORD PTR [rax+0x40]"},
      {"static rounding in the register form", m64, {0x62, 0xf1, 0x74, 0x38, 0x58, 0xc2}, 6,
       "vaddps {rd-sae},%zmm2,%zmm1,%zmm0", "vaddps zmm0,zmm1,zmm2,{rd-sae}"},
      {"the same bits in the memory form are a broadcast", m64,
       {0x62, 0xf1, 0x74, 0x38, 0x58, 0x00}, 6, "vaddps (%rax){1to8},%ymm1,%ymm0",
       "vaddps ymm0,ymm1,DWORD PTR [rax]{1to8}"},
      {"registers 16 to 31 through R'", m64, {0x62, 0xe1, 0x7c, 0x48, 0x58, 0xc2}, 6,
       "vaddps %zmm2,%zmm0,%zmm16", "vaddps zmm16,zmm0,zmm2"},
      {"scalar with an immediate", m64, {0x62, 0xf3, 0x6d, 0x08, 0x27, 0xcb, 0x05}, 7,
       "vgetmantss $0x5,%xmm3,%xmm2,%xmm1", "vgetmantss xmm1,xmm2,xmm3,0x5"},
      {"exceptions suppressed before the immediate", m64,
       {0x62, 0x73, 0x7d, 0x18, 0x26, 0xc0, 0x00}, 7, "vgetmantps $0x0,{sae},%zmm0,%zmm8",
       "vgetmantps zmm8,zmm0,{sae},0x0"},
      {"truncated EVEX prefix", m64, {0x62, 0xf1, 0x7d, 0x48}, 1, ".byte 0x62", ".byte 0x62"},
  });
}

TEST(X86Extensions, EvexMaps2And3) {
  run_cases({
      {"vpbroadcastd from a register", m64, {0x62, 0xf2, 0x7d, 0x48, 0x7c, 0xc0}, 6,
       "vpbroadcastd %eax,%zmm0", "vpbroadcastd zmm0,eax"},
      {"vpbroadcastq from a register", m64, {0x62, 0xf2, 0xfd, 0x48, 0x7c, 0xc0}, 6,
       "vpbroadcastq %rax,%zmm0", "vpbroadcastq zmm0,rax"},
      {"vbroadcastss", m64, {0x62, 0xf2, 0x7d, 0x48, 0x18, 0x07}, 6, "vbroadcastss (%rdi),%zmm0",
       "vbroadcastss zmm0,DWORD PTR [rdi]"},
      {"vpgatherdd with its mask", m64, {0x62, 0xf2, 0x7d, 0x49, 0x90, 0x04, 0x88}, 7,
       "vpgatherdd (%rax,%zmm1,4),%zmm0{%k1}",
       "vpgatherdd zmm0{k1},ZMMWORD PTR [rax+zmm1*4]"},
      {"vpgatherdq takes a half-width index", m64,
       {0x62, 0xf2, 0xfd, 0x48, 0x90, 0x04, 0x8d, 0x00, 0x00, 0x00, 0x00}, 11,
       "vpgatherdq 0x0(,%ymm1,4),%zmm0", "vpgatherdq zmm0,ZMMWORD PTR [ymm1*4+0x0]"},
      {"vfmadd231sd", m64, {0x62, 0xf2, 0xed, 0x08, 0xb9, 0xc1}, 6, "vfmadd231sd %xmm1,%xmm2,%xmm0",
       "vfmadd231sd xmm0,xmm2,xmm1"},
      {"vpternlogd", m64, {0x62, 0xf3, 0x75, 0x48, 0x25, 0xc2, 0x96}, 7,
       "vpternlogd $0x96,%zmm2,%zmm1,%zmm0", "vpternlogd zmm0,zmm1,zmm2,0x96"},
      {"vpcmpub with a named predicate", m64, {0x62, 0xf3, 0x75, 0x48, 0x3e, 0xc2, 0x01}, 7,
       "vpcmpltub %zmm2,%zmm1,%k0", "vpcmpltub k0,zmm1,zmm2"},
      {"vpcmpub with predicate 3", m64, {0x62, 0xf3, 0x75, 0x48, 0x3e, 0xc2, 0x03}, 7,
       "vpcmpub $0x3,%zmm2,%zmm1,%k0", "vpcmpub k0,zmm1,zmm2,0x3"},
      {"vpextrd by W0", m64, {0x62, 0xf3, 0x7d, 0x08, 0x16, 0xc0, 0x01}, 7,
       "vpextrd $0x1,%xmm0,%eax", "vpextrd eax,xmm0,0x1"},
  });
}

// The gather and scatter prefetches take only a vector-indexed memory
// operand and a mask; the four-iteration multiply-adds read a 128-bit
// memory block and name the first of four source registers.
TEST(X86Extensions, EvexPrefetchesAndFourIterationForms) {
  run_cases({
      {"vgatherpf0dps", m64, {0x62, 0xf2, 0x7d, 0x49, 0xc6, 0x0c, 0x88}, 7,
       "vgatherpf0dps (%rax,%zmm1,4){%k1}", "vgatherpf0dps ZMMWORD PTR [rax+zmm1*4]{k1}"},
      {"vgatherpf0dpd indexes by ymm", m64, {0x62, 0xf2, 0xfd, 0x49, 0xc6, 0x0c, 0x88}, 7,
       "vgatherpf0dpd (%rax,%ymm1,4){%k1}", "vgatherpf0dpd ZMMWORD PTR [rax+ymm1*4]{k1}"},
      {"vscatterpf1dps", m64, {0x62, 0xf2, 0x7d, 0x49, 0xc6, 0x34, 0x88}, 7,
       "vscatterpf1dps (%rax,%zmm1,4){%k1}", "vscatterpf1dps ZMMWORD PTR [rax+zmm1*4]{k1}"},
      {"vscatterpf1qps reads eight floats", m64, {0x62, 0xf2, 0x7d, 0x49, 0xc7, 0x34, 0x88}, 7,
       "vscatterpf1qps (%rax,%zmm1,4){%k1}", "vscatterpf1qps YMMWORD PTR [rax+zmm1*4]{k1}"},
      {"vgatherpf1qpd scales disp8 by the element", m64,
       {0x62, 0xf2, 0xfd, 0x49, 0xc7, 0x54, 0x88, 0x01}, 8, "vgatherpf1qpd 0x8(%rax,%zmm1,4){%k1}",
       "vgatherpf1qpd ZMMWORD PTR [rax+zmm1*4+0x8]{k1}"},
      {"vscatterpf0qpd", m64, {0x62, 0xf2, 0xfd, 0x49, 0xc7, 0x2c, 0x88}, 7,
       "vscatterpf0qpd (%rax,%zmm1,4){%k1}", "vscatterpf0qpd ZMMWORD PTR [rax+zmm1*4]{k1}"},
      {"prefetch group reg 0 is bad", m64, {0x62, 0xf2, 0x7d, 0x48, 0xc6, 0x04, 0x88}, 5, "(bad)",
       "(bad)"},
      {"prefetch group register form is bad", m64, {0x62, 0xf2, 0x7d, 0x48, 0xc6, 0xc9}, 5,
       "(bad)", "(bad)"},
      {"prefetch group needs 0x66", m64, {0x62, 0xf2, 0x7c, 0x48, 0xc6, 0x0c, 0x88}, 5, "(bad)",
       "(bad)"},
      {"v4fmaddps", m64, {0x62, 0xf2, 0x6f, 0x48, 0x9a, 0x08}, 6, "v4fmaddps (%rax),%zmm2,%zmm1",
       "v4fmaddps zmm1,zmm2,XMMWORD PTR [rax]"},
      {"v4fnmaddps masked and zeroing", m64, {0x62, 0xf2, 0x6f, 0xc9, 0xaa, 0x08}, 6,
       "v4fnmaddps (%rax),%zmm2,%zmm1{%k1}{z}", "v4fnmaddps zmm1{k1}{z},zmm2,XMMWORD PTR [rax]"},
      {"v4fmaddss scales disp8 by 16", m64, {0x62, 0xf2, 0x6f, 0x08, 0x9b, 0x48, 0x01}, 7,
       "v4fmaddss 0x10(%rax),%xmm2,%xmm1", "v4fmaddss xmm1,xmm2,XMMWORD PTR [rax+0x10]"},
      {"v4fnmaddss", m64, {0x62, 0xf2, 0x6f, 0x08, 0xab, 0x08}, 6, "v4fnmaddss (%rax),%xmm2,%xmm1",
       "v4fnmaddss xmm1,xmm2,XMMWORD PTR [rax]"},
      {"v4fmaddps with W1 is bad", m64, {0x62, 0xf2, 0xef, 0x48, 0x9a, 0x08}, 5, "(bad)", "(bad)"},
      {"vp4dpwssd", m64, {0x62, 0xf2, 0x6f, 0x48, 0x52, 0x08}, 6, "vp4dpwssd (%rax),%zmm2,%zmm1",
       "vp4dpwssd zmm1,zmm2,XMMWORD PTR [rax]"},
      {"vp4dpwssds", m64, {0x62, 0xf2, 0x6f, 0x48, 0x53, 0x48, 0x02}, 7,
       "vp4dpwssds 0x20(%rax),%zmm2,%zmm1", "vp4dpwssds zmm1,zmm2,XMMWORD PTR [rax+0x20]"},
      {"vpdpwssd keeps the 0x66 column", m64, {0x62, 0xf2, 0x6d, 0x48, 0x52, 0xcb}, 6,
       "vpdpwssd %zmm3,%zmm2,%zmm1", "vpdpwssd zmm1,zmm2,zmm3"},
  });
}

TEST(X86Extensions, VexMaskRegisters) {
  run_cases({
      {"kmovw", m64, {0xc5, 0xf8, 0x90, 0xc1}, 4, "kmovw  %k1,%k0", "kmovw  k0,k1"},
      {"kmovb by 0x66", m64, {0xc5, 0xf9, 0x90, 0xc1}, 4, "kmovb  %k1,%k0", "kmovb  k0,k1"},
      {"kmovq by W1", m64, {0xc4, 0xe1, 0xf8, 0x90, 0xc1}, 5, "kmovq  %k1,%k0", "kmovq  k0,k1"},
      {"kmovd by 0x66 and W1", m64, {0xc4, 0xe1, 0xf9, 0x90, 0xc1}, 5, "kmovd  %k1,%k0",
       "kmovd  k0,k1"},
      {"kmovw load", m64, {0xc5, 0xf8, 0x90, 0x00}, 4, "kmovw  (%rax),%k0",
       "kmovw  k0,WORD PTR [rax]"},
      {"kmovw store", m64, {0xc5, 0xf8, 0x91, 0x00}, 4, "kmovw  %k0,(%rax)",
       "kmovw  WORD PTR [rax],k0"},
      {"kmovw store has no register form", m64, {0xc5, 0xf8, 0x91, 0xc1}, 3, "(bad)", "(bad)"},
      {"kmovd from a general register", m64, {0xc5, 0xfb, 0x92, 0xc8}, 4, "kmovd  %eax,%k1",
       "kmovd  k1,eax"},
      {"kmovd to a general register", m64, {0xc5, 0xfb, 0x93, 0xc1}, 4, "kmovd  %k1,%eax",
       "kmovd  eax,k1"},
      {"kmovq to a general register", m64, {0xc4, 0xe1, 0xfb, 0x93, 0xc1}, 5, "kmovq  %k1,%rax",
       "kmovq  rax,k1"},
      {"kandw", m64, {0xc5, 0xf4, 0x41, 0xc2}, 4, "kandw  %k2,%k1,%k0", "kandw  k0,k1,k2"},
      {"kxnorw", m64, {0xc5, 0xf4, 0x46, 0xc9}, 4, "kxnorw %k1,%k1,%k1", "kxnorw k1,k1,k1"},
      {"knotw", m64, {0xc5, 0xf8, 0x44, 0xc1}, 4, "knotw  %k1,%k0", "knotw  k0,k1"},
      {"kortestw", m64, {0xc5, 0xf8, 0x98, 0xc1}, 4, "kortestw %k1,%k0", "kortestw k0,k1"},
      {"kshiftrw", m64, {0xc4, 0xe3, 0xf9, 0x30, 0xc1, 0x05}, 6, "kshiftrw $0x5,%k1,%k0",
       "kshiftrw k0,k1,0x5"},
      {"kandw needs 256-bit length", m64, {0xc5, 0xf0, 0x41, 0xc2}, 3, "(bad)", "(bad)"},
      {"kmovw needs 128-bit length", m64, {0xc5, 0xfc, 0x90, 0xc1}, 3, "(bad)", "(bad)"},
      {"a mask register past k7", m64, {0xc5, 0x78, 0x90, 0xc1}, 4, "kmovw  %k1,(bad)",
       "kmovw  (bad),k1"},
  });
}

TEST(X86Extensions, VexLengthAndImpliedPrefix) {
  run_cases({
      {"vaddss at 128 bits", m64, {0xc5, 0xfa, 0x58, 0xc1}, 4, "vaddss %xmm1,%xmm0,%xmm0",
       "vaddss xmm0,xmm0,xmm1"},
      {"vaddss ignores VEX.L", m64, {0xc5, 0xfe, 0x58, 0xc1}, 4, "vaddss %xmm1,%xmm0,%xmm0",
       "vaddss xmm0,xmm0,xmm1"},
      {"vmovss at 256 bits", m64, {0xc5, 0xfe, 0x10, 0xc1}, 3, "(bad)", "(bad)"},
      {"vmovd at 256 bits", m64, {0xc5, 0xfd, 0x6e, 0xc0}, 3, "(bad)", "(bad)"},
      {"vbroadcastsd at 256 bits", m64, {0xc4, 0xe2, 0x7d, 0x19, 0xc1}, 5,
       "vbroadcastsd %xmm1,%ymm0", "vbroadcastsd ymm0,xmm1"},
      {"vbroadcastsd at 128 bits", m64, {0xc4, 0xe2, 0x79, 0x19, 0xc1}, 4, "(bad)", "(bad)"},
      {"andn at 256 bits", m64, {0xc4, 0xe2, 0xfc, 0xf2, 0xc1}, 4, "(bad)", "(bad)"},
      {"vpunpcklbw without its implied 0x66", m64, {0xc5, 0xf8, 0x60, 0xc1}, 3, "(bad)",
       "(bad)"},
      {"vldmxcsr", m64, {0xc5, 0xf8, 0xae, 0x10}, 4, "vldmxcsr (%rax)",
       "vldmxcsr DWORD PTR [rax]"},
      {"vaesenc at 256 bits", m64, {0xc4, 0xe2, 0x75, 0xdc, 0xc2}, 5, "vaesenc %ymm2,%ymm1,%ymm0",
       "vaesenc ymm0,ymm1,ymm2"},
  });
}

// Rows whose encoding fixes VEX.W print "(bad)" for the other W; rows where
// W chooses the element size take both.
TEST(X86Extensions, VexWRows) {
  run_cases({
      {"vpermilps by W0", m64, {0xc4, 0xe2, 0x71, 0x0c, 0xc2}, 5,
       "vpermilps %xmm2,%xmm1,%xmm0", "vpermilps xmm0,xmm1,xmm2"},
      {"vpermilps with W1", m64, {0xc4, 0xe2, 0xf1, 0x0c, 0xc2}, 4, "(bad)", "(bad)"},
      {"vpsravd by W0", m64, {0xc4, 0xe2, 0x71, 0x46, 0xc2}, 5, "vpsravd %xmm2,%xmm1,%xmm0",
       "vpsravd xmm0,xmm1,xmm2"},
      {"vpsravd with W1", m64, {0xc4, 0xe2, 0xf1, 0x46, 0xc2}, 4, "(bad)", "(bad)"},
      {"vpsrlvq, W chooses the element", m64, {0xc4, 0xe2, 0xf1, 0x45, 0xc2}, 5,
       "vpsrlvq %xmm2,%xmm1,%xmm0", "vpsrlvq xmm0,xmm1,xmm2"},
      {"vbroadcastss by W0", m64, {0xc4, 0xe2, 0x7d, 0x18, 0xc1}, 5,
       "vbroadcastss %xmm1,%ymm0", "vbroadcastss ymm0,xmm1"},
      {"vbroadcastss with W1", m64, {0xc4, 0xe2, 0xfd, 0x18, 0xc1}, 4, "(bad)", "(bad)"},
      {"vbroadcasti128 by W0", m64, {0xc4, 0xe2, 0x7d, 0x5a, 0x06}, 5,
       "vbroadcasti128 (%rsi),%ymm0", "vbroadcasti128 ymm0,XMMWORD PTR [rsi]"},
      {"vbroadcasti128 with W1", m64, {0xc4, 0xe2, 0xfd, 0x5a, 0x06}, 4, "(bad)", "(bad)"},
      {"vmaskmovps store by W0", m64, {0xc4, 0xe2, 0x71, 0x2e, 0x06}, 5,
       "vmaskmovps %xmm0,%xmm1,(%rsi)", "vmaskmovps XMMWORD PTR [rsi],xmm1,xmm0"},
      {"vmaskmovps store with W1", m64, {0xc4, 0xe2, 0xf1, 0x2e, 0x06}, 4, "(bad)", "(bad)"},
      {"vcvtph2ps with W1", m64, {0xc4, 0xe2, 0xf9, 0x13, 0xc1}, 4, "(bad)", "(bad)"},
      {"vpermq by W1", m64, {0xc4, 0xe3, 0xfd, 0x00, 0xc1, 0x01}, 6,
       "vpermq $0x1,%ymm1,%ymm0", "vpermq ymm0,ymm1,0x1"},
      {"vpermq with W0", m64, {0xc4, 0xe3, 0x7d, 0x00, 0xc1, 0x01}, 4, "(bad)", "(bad)"},
      {"vinserti128 by W0", m64, {0xc4, 0xe3, 0x75, 0x38, 0xc2, 0x01}, 6,
       "vinserti128 $0x1,%xmm2,%ymm1,%ymm0", "vinserti128 ymm0,ymm1,xmm2,0x1"},
      {"vinserti128 with W1", m64, {0xc4, 0xe3, 0xf5, 0x38, 0xc2, 0x01}, 4, "(bad)", "(bad)"},
      {"vpblendvb by W0", m64, {0xc4, 0xe3, 0x71, 0x4c, 0xc2, 0x30}, 6,
       "vpblendvb %xmm3,%xmm2,%xmm1,%xmm0", "vpblendvb xmm0,xmm1,xmm2,xmm3"},
      {"vpblendvb with W1", m64, {0xc4, 0xe3, 0xf1, 0x4c, 0xc2, 0x30}, 4, "(bad)", "(bad)"},
      {"vpbroadcastd by W0 in 32-bit mode", m32, {0xc4, 0xe2, 0x79, 0x58, 0xc1}, 5,
       "vpbroadcastd %xmm1,%xmm0", "vpbroadcastd xmm0,xmm1"},
      {"vpbroadcastd with W1 in 32-bit mode", m32, {0xc4, 0xe2, 0xf9, 0x58, 0xc1}, 4, "(bad)",
       "(bad)"},
  });
}

TEST(X86Extensions, XopMaps) {
  run_cases({
      {"vpcmov, selector in the immediate", m64, {0x8f, 0xe8, 0x78, 0xa2, 0xc2, 0x30}, 6,
       "vpcmov %xmm3,%xmm2,%xmm0,%xmm0", "vpcmov xmm0,xmm0,xmm2,xmm3"},
      {"vpcmov, W1 swaps the sources", m64, {0x8f, 0xe8, 0xf8, 0xa2, 0xc2, 0x30}, 6,
       "vpcmov %xmm2,%xmm3,%xmm0,%xmm0", "vpcmov xmm0,xmm0,xmm3,xmm2"},
      {"vpcmov memory with displacement", m64, {0x8f, 0xe8, 0x78, 0xa2, 0x47, 0x10, 0x10}, 7,
       "vpcmov %xmm1,0x10(%rdi),%xmm0,%xmm0", "vpcmov xmm0,xmm0,XMMWORD PTR [rdi+0x10],xmm1"},
      {"vpcmov memory with SIB", m64, {0x8f, 0xe8, 0x78, 0xa2, 0x44, 0x24, 0x10, 0x20}, 8,
       "vpcmov %xmm2,0x10(%rsp),%xmm0,%xmm0", "vpcmov xmm0,xmm0,XMMWORD PTR [rsp+0x10],xmm2"},
      {"vpcmov memory last with W1", m64, {0x8f, 0xe8, 0xf8, 0xa2, 0x47, 0x10, 0x10}, 7,
       "vpcmov 0x10(%rdi),%xmm1,%xmm0,%xmm0", "vpcmov xmm0,xmm0,xmm1,XMMWORD PTR [rdi+0x10]"},
      {"vpmacsww", m64, {0x8f, 0xe8, 0x78, 0x95, 0xc2, 0x30}, 6,
       "vpmacsww %xmm3,%xmm2,%xmm0,%xmm0", "vpmacsww xmm0,xmm0,xmm2,xmm3"},
      {"vprotd by immediate", m64, {0x8f, 0xe8, 0x78, 0xc2, 0xc1, 0x03}, 6,
       "vprotd $0x3,%xmm1,%xmm0", "vprotd xmm0,xmm1,0x3"},
      {"vprotd by register, count in vvvv", m64, {0x8f, 0xe9, 0x78, 0x92, 0xc1}, 5,
       "vprotd %xmm0,%xmm1,%xmm0", "vprotd xmm0,xmm1,xmm0"},
      {"vprotd by register, count in ModRM", m64, {0x8f, 0xe9, 0xf8, 0x92, 0xc1}, 5,
       "vprotd %xmm1,%xmm0,%xmm0", "vprotd xmm0,xmm0,xmm1"},
      {"vfrczps at 256 bits", m64, {0x8f, 0xe9, 0x7c, 0x80, 0xc1}, 5, "vfrczps %ymm1,%ymm0",
       "vfrczps ymm0,ymm1"},
      {"vphaddbw", m64, {0x8f, 0xe9, 0x78, 0xc1, 0xc1}, 5, "vphaddbw %xmm1,%xmm0",
       "vphaddbw xmm0,xmm1"},
      {"map 11 does not exist", m64, {0x8f, 0xeb, 0x78, 0xc1, 0xc1}, 3, "(bad)", "(bad)"},
      {"0x8f with ModRM reg 0 is pop", m64, {0x8f, 0xc0}, 2, "pop    %rax", "pop    rax"},
  });
}

// The predicate of an integer compare is part of its name; a byte beyond
// the eight predicates stays an immediate.
TEST(X86Extensions, XopComparePredicates) {
  run_cases({
      {"vpcomltb", m64, {0x8f, 0xe8, 0x78, 0xcc, 0xc1, 0x00}, 6, "vpcomltb %xmm1,%xmm0,%xmm0",
       "vpcomltb xmm0,xmm0,xmm1"},
      {"vpcomleud", m64, {0x8f, 0xe8, 0x78, 0xee, 0xc1, 0x01}, 6, "vpcomleud %xmm1,%xmm0,%xmm0",
       "vpcomleud xmm0,xmm0,xmm1"},
      {"vpcomgtb", m64, {0x8f, 0xe8, 0x78, 0xcc, 0xc1, 0x02}, 6, "vpcomgtb %xmm1,%xmm0,%xmm0",
       "vpcomgtb xmm0,xmm0,xmm1"},
      {"vpcomgeuw", m64, {0x8f, 0xe8, 0x70, 0xed, 0xc1, 0x03}, 6, "vpcomgeuw %xmm1,%xmm1,%xmm0",
       "vpcomgeuw xmm0,xmm1,xmm1"},
      {"vpcomeqq", m64, {0x8f, 0xe8, 0x78, 0xcf, 0xc1, 0x04}, 6, "vpcomeqq %xmm1,%xmm0,%xmm0",
       "vpcomeqq xmm0,xmm0,xmm1"},
      {"vpcomneqw", m64, {0x8f, 0xe8, 0x78, 0xcd, 0xc1, 0x05}, 6, "vpcomneqw %xmm1,%xmm0,%xmm0",
       "vpcomneqw xmm0,xmm0,xmm1"},
      {"vpcomfalsed", m64, {0x8f, 0xe8, 0x78, 0xce, 0xc1, 0x06}, 6,
       "vpcomfalsed %xmm1,%xmm0,%xmm0", "vpcomfalsed xmm0,xmm0,xmm1"},
      {"vpcomtrueuq", m64, {0x8f, 0xe8, 0x78, 0xef, 0xc1, 0x07}, 6,
       "vpcomtrueuq %xmm1,%xmm0,%xmm0", "vpcomtrueuq xmm0,xmm0,xmm1"},
      {"vpcomltub from memory", m64, {0x8f, 0xe8, 0x78, 0xec, 0x47, 0x10, 0x00}, 7,
       "vpcomltub 0x10(%rdi),%xmm0,%xmm0", "vpcomltub xmm0,xmm0,XMMWORD PTR [rdi+0x10]"},
      {"vpcomb beyond the predicates", m64, {0x8f, 0xe8, 0x78, 0xcc, 0xc1, 0x08}, 6,
       "vpcomb $0x8,%xmm1,%xmm0,%xmm0", "vpcomb xmm0,xmm0,xmm1,0x8"},
      {"vpcomuw beyond the predicates", m64, {0x8f, 0xe8, 0x78, 0xed, 0xc1, 0xff}, 6,
       "vpcomuw $0xff,%xmm1,%xmm0,%xmm0", "vpcomuw xmm0,xmm0,xmm1,0xff"},
  });
}

// XOP.W selects an operand order or an operand size where an instruction
// has two; elsewhere XOP.W=1 is invalid, and so is any implied prefix.
TEST(X86Extensions, XopWAndImpliedPrefix) {
  run_cases({
      {"vpcomb with W1", m64, {0x8f, 0xe8, 0xf8, 0xcc, 0xc1, 0x02}, 4, "(bad)", "(bad)"},
      {"vpmacsww with W1", m64, {0x8f, 0xe8, 0xf8, 0x95, 0xc2, 0x30}, 4, "(bad)", "(bad)"},
      {"vpmadcswd with W1", m64, {0x8f, 0xe8, 0xf8, 0xb6, 0xc2, 0x30}, 4, "(bad)", "(bad)"},
      {"vprotd by immediate with W1", m64, {0x8f, 0xe8, 0xf8, 0xc2, 0xc1, 0x03}, 4, "(bad)",
       "(bad)"},
      {"vphaddbw with W1", m64, {0x8f, 0xe9, 0xf8, 0xc1, 0xc1}, 4, "(bad)", "(bad)"},
      {"vphsubdq with W1", m64, {0x8f, 0xe9, 0xf8, 0xe3, 0xc1}, 4, "(bad)", "(bad)"},
      {"vfrczps with W1", m64, {0x8f, 0xe9, 0xfc, 0x80, 0xc1}, 4, "(bad)", "(bad)"},
      {"vfrczsd with W1", m64, {0x8f, 0xe9, 0xf8, 0x83, 0xc1}, 4, "(bad)", "(bad)"},
      {"vpperm takes W1", m64, {0x8f, 0xe8, 0xf8, 0xa3, 0xc2, 0x30}, 6,
       "vpperm %xmm2,%xmm3,%xmm0,%xmm0", "vpperm xmm0,xmm0,xmm3,xmm2"},
      {"vpshab takes W1", m64, {0x8f, 0xe9, 0xf8, 0x98, 0xc1}, 5, "vpshab %xmm1,%xmm0,%xmm0",
       "vpshab xmm0,xmm0,xmm1"},
      {"vpcmov with an implied 0x66", m64, {0x8f, 0xe8, 0x79, 0xa2, 0xc2, 0x30}, 4, "(bad)",
       "(bad)"},
      {"vpmacsww with an implied 0xf2", m64, {0x8f, 0xe8, 0x7b, 0x95, 0xc2, 0x30}, 4, "(bad)",
       "(bad)"},
      {"vfrczps with an implied 0xf3", m64, {0x8f, 0xe9, 0x7a, 0x80, 0xc1}, 4, "(bad)", "(bad)"},
      {"blcfill with an implied 0x66", m64, {0x8f, 0xe9, 0x71, 0x01, 0xc8}, 4, "(bad)", "(bad)"},
      {"bextr with an implied 0xf2", m64,
       {0x8f, 0xea, 0x7b, 0x10, 0xc1, 0x04, 0x04, 0x00, 0x00}, 4, "(bad)", "(bad)"},
      {"llwpcb with an implied 0xf3", m64, {0x8f, 0xe9, 0x7a, 0x12, 0xc0}, 4, "(bad)", "(bad)"},
  });
}

// The integer, permute and scalar instructions are defined for XOP.L=0
// only; vpcmov and the packed vfrcz forms take both lengths.
TEST(X86Extensions, XopLength) {
  run_cases({
      {"vpmacssww at 256 bits", m64, {0x8f, 0xe8, 0x7c, 0x85, 0xc2, 0x30}, 4, "(bad)", "(bad)"},
      {"vpmadcswd at 256 bits", m64, {0x8f, 0xe8, 0x7c, 0xb6, 0xc2, 0x30}, 4, "(bad)", "(bad)"},
      {"vpperm at 256 bits", m64, {0x8f, 0xe8, 0x7c, 0xa3, 0xc2, 0x30}, 4, "(bad)", "(bad)"},
      {"vpcmov at 256 bits", m64, {0x8f, 0xe8, 0x7c, 0xa2, 0xc2, 0x30}, 6,
       "vpcmov %ymm3,%ymm2,%ymm0,%ymm0", "vpcmov ymm0,ymm0,ymm2,ymm3"},
      {"vprotd by immediate at 256 bits", m64, {0x8f, 0xe8, 0x7c, 0xc2, 0xc1, 0x03}, 4, "(bad)",
       "(bad)"},
      {"vpcomb at 256 bits", m64, {0x8f, 0xe8, 0x7c, 0xcc, 0xc1, 0x02}, 4, "(bad)", "(bad)"},
      {"vpcomuq at 256 bits", m64, {0x8f, 0xe8, 0x7c, 0xef, 0xc1, 0x02}, 4, "(bad)", "(bad)"},
      {"vprotd by register at 256 bits", m64, {0x8f, 0xe9, 0x7c, 0x92, 0xc1}, 4, "(bad)",
       "(bad)"},
      {"vpshab at 256 bits", m64, {0x8f, 0xe9, 0x7c, 0x98, 0xc1}, 4, "(bad)", "(bad)"},
      {"vphaddbw at 256 bits", m64, {0x8f, 0xe9, 0x7c, 0xc1, 0xc1}, 4, "(bad)", "(bad)"},
      {"vphsubdq at 256 bits", m64, {0x8f, 0xe9, 0x7c, 0xe3, 0xc1}, 4, "(bad)", "(bad)"},
      {"vfrczss", m64, {0x8f, 0xe9, 0x78, 0x82, 0xc1}, 5, "vfrczss %xmm1,%xmm0",
       "vfrczss xmm0,xmm1"},
      {"vfrczss at 256 bits", m64, {0x8f, 0xe9, 0x7c, 0x82, 0xc1}, 4, "(bad)", "(bad)"},
      {"vfrczpd at 256 bits", m64, {0x8f, 0xe9, 0x7c, 0x81, 0xc1}, 5, "vfrczpd %ymm1,%ymm0",
       "vfrczpd ymm0,ymm1"},
      {"vpshlq, W0 puts the memory operand first", m64, {0x8f, 0xe9, 0x78, 0x97, 0x47, 0x10}, 6,
       "vpshlq %xmm0,0x10(%rdi),%xmm0", "vpshlq xmm0,XMMWORD PTR [rdi+0x10],xmm0"},
      {"vpshlq, W1 puts it second", m64, {0x8f, 0xe9, 0xf8, 0x97, 0x47, 0x10}, 6,
       "vpshlq 0x10(%rdi),%xmm0,%xmm0", "vpshlq xmm0,xmm0,XMMWORD PTR [rdi+0x10]"},
      {"vpperm, W1 puts the memory operand last", m64,
       {0x8f, 0xe8, 0xf8, 0xa3, 0x47, 0x10, 0x10}, 7, "vpperm 0x10(%rdi),%xmm1,%xmm0,%xmm0",
       "vpperm xmm0,xmm0,xmm1,XMMWORD PTR [rdi+0x10]"},
  });
}

TEST(X86Extensions, TbmAndLwp) {
  run_cases({
      {"blcfill", m64, {0x8f, 0xe9, 0x70, 0x01, 0xc8}, 5, "blcfill %eax,%ecx", "blcfill ecx,eax"},
      {"blcfill 64-bit", m64, {0x8f, 0xe9, 0xf0, 0x01, 0xc8}, 5, "blcfill %rax,%rcx",
       "blcfill rcx,rax"},
      {"bextr with a 32-bit control", m64,
       {0x8f, 0xea, 0x78, 0x10, 0xc1, 0x04, 0x04, 0x00, 0x00}, 9, "bextr  $0x404,%ecx,%eax",
       "bextr  eax,ecx,0x404"},
      {"llwpcb", m64, {0x8f, 0xe9, 0x78, 0x12, 0xc0}, 5, "llwpcb %eax", "llwpcb eax"},
      {"llwpcb 64-bit", m64, {0x8f, 0xe9, 0xf8, 0x12, 0xc0}, 5, "llwpcb %rax", "llwpcb rax"},
      {"slwpcb", m64, {0x8f, 0xe9, 0xf8, 0x12, 0xc8}, 5, "slwpcb %rax", "slwpcb rax"},
      {"llwpcb takes no memory operand", m64, {0x8f, 0xe9, 0x78, 0x12, 0x00}, 4, "(bad)",
       "(bad)"},
      {"lwpins", m64, {0x8f, 0xea, 0x70, 0x12, 0xc0, 0x10, 0x00, 0x00, 0x00}, 9,
       "lwpins $0x10,%eax,%ecx", "lwpins ecx,eax,0x10"},
  });
}

TEST(X86Extensions, Fma4FourOperands) {
  run_cases({
      {"vfmaddps", m64, {0xc4, 0xe3, 0x79, 0x68, 0xc2, 0x30}, 6,
       "vfmaddps %xmm3,%xmm2,%xmm0,%xmm0", "vfmaddps xmm0,xmm0,xmm2,xmm3"},
      {"vfmaddps with W1", m64, {0xc4, 0xe3, 0xf9, 0x68, 0xc2, 0x30}, 6,
       "vfmaddps %xmm2,%xmm3,%xmm0,%xmm0", "vfmaddps xmm0,xmm0,xmm3,xmm2"},
      {"vfmaddps from memory", m64, {0xc4, 0xe3, 0x79, 0x68, 0x47, 0x10, 0x30}, 7,
       "vfmaddps %xmm3,0x10(%rdi),%xmm0,%xmm0", "vfmaddps xmm0,xmm0,XMMWORD PTR [rdi+0x10],xmm3"},
      {"vfmaddss", m64, {0xc4, 0xe3, 0x79, 0x6a, 0xc2, 0x30}, 6,
       "vfmaddss %xmm3,%xmm2,%xmm0,%xmm0", "vfmaddss xmm0,xmm0,xmm2,xmm3"},
      {"vfmaddss at 256 bits", m64, {0xc4, 0xe3, 0x7d, 0x6a, 0xc2, 0x30}, 4, "(bad)", "(bad)"},
  });
}

// The decoder copies ahead from the default buffer reader; a reader of the
// caller's own must see the same instructions, lengths and failures.
TEST(X86Extensions, ReadersAgree) {
  struct Input {
    const char *name;
    std::vector<unsigned char> bytes;
    zel_vma stop;
  };
  const Input inputs[] = {
      {"whole EVEX instruction", {0x62, 0xf1, 0x74, 0x48, 0x58, 0x40, 0x01}, 0},
      {"EVEX cut by the buffer end", {0x62, 0xf1, 0x74, 0x48, 0x58}, 0},
      {"EVEX cut by the stop address", {0x62, 0xf1, 0x74, 0x48, 0x58, 0x40, 0x01}, 0x1004},
      {"prefix cut by the buffer end", {0x66, 0x0f}, 0},
      {"stop address at the start", {0x90}, 0x1000},
      {"empty buffer", {}, 0},
      {"long prefix run", std::vector<unsigned char>(24, 0x66), 0},
      {"over-long instruction",
       {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x81, 0x84, 0x88, 0x01,
        0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
       0},
  };
  for (const Input &in : inputs) {
    SCOPED_TRACE(in.name);
    const measured a = measure(in.bytes, mach_x86_64, syntax::att, true, false, in.stop);
    const measured b = measure(in.bytes, mach_x86_64, syntax::att, true, true, in.stop);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.length, b.length);
    EXPECT_EQ(a.calls.errors, b.calls.errors);
  }
}

}  // namespace
