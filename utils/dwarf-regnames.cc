// DWARF register names of the supported architectures and the reader of
// pointer-encoded values: shared by the location-expression decoder and the
// call-frame display.
#include <cstdio>
#include <initializer_list>

#include "dwarf-display.h"

const char *const *dwarf_regnames;
unsigned int dwarf_regnames_count;

namespace {

// A run of consecutive register numbers with their names.
struct register_run {
  unsigned int first;
  std::initializer_list<const char *> names;
};

// A table of `count` names, unnamed numbers null.
template <unsigned int count>
struct register_table {
  const char *names[count] = {};
  constexpr register_table(std::initializer_list<register_run> runs) {
    for (const register_run &run : runs) {
      unsigned int regno = run.first;
      for (const char *name : run.names) names[regno++] = name;
    }
  }
};

constexpr unsigned int i386_register_count = 101;
constexpr unsigned int x86_64_register_count = 126;
constexpr unsigned int aarch64_register_count = 96;
constexpr unsigned int s390_register_count = 84;

constexpr register_run i386_general = {
    0, {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "eip", "eflags"}};
constexpr register_run i386_segments = {40, {"es", "cs", "ss", "ds", "fs", "gs"}};
constexpr register_run i386_task = {48, {"tr", "ldtr"}};

constexpr register_table<i386_register_count> i386_names{
    i386_general,
    {11, {"st0", "st1", "st2", "st3", "st4", "st5", "st6", "st7"}},
    {21, {"xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"}},
    {29, {"mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7"}},
    {37, {"fcw", "fsw", "mxcsr"}},
    i386_segments,
    i386_task,
    {93, {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"}},
};

constexpr register_table<i386_register_count> iamcu_names{i386_general, i386_segments,
                                                          i386_task};

constexpr register_table<x86_64_register_count> x86_64_names{
    {0, {"rax", "rdx", "rcx", "rbx", "rsi", "rdi", "rbp", "rsp", "r8", "r9", "r10", "r11", "r12",
         "r13", "r14", "r15", "rip"}},
    {17, {"xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"}},
    {33, {"st0", "st1", "st2", "st3", "st4", "st5", "st6", "st7"}},
    {41, {"mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7"}},
    {49, {"rflags"}},
    {50, {"es", "cs", "ss", "ds", "fs", "gs"}},
    {58, {"fs.base", "gs.base"}},
    {62, {"tr", "ldtr"}},
    {64, {"mxcsr", "fcw", "fsw"}},
    {67, {"xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24",
          "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31"}},
    {118, {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"}},
};

constexpr register_table<aarch64_register_count> aarch64_names{
    {0, {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",  "x8",  "x9",  "x10",
         "x11", "x12", "x13", "x14", "x15", "x16", "x17", "x18", "x19", "x20", "x21",
         "x22", "x23", "x24", "x25", "x26", "x27", "x28", "x29", "x30", "sp"}},
    {33, {"elr"}},
    {64, {"v0",  "v1",  "v2",  "v3",  "v4",  "v5",  "v6",  "v7",  "v8",  "v9",  "v10",
          "v11", "v12", "v13", "v14", "v15", "v16", "v17", "v18", "v19", "v20", "v21",
          "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31"}},
};

constexpr register_table<s390_register_count> s390_names{
    {16, {"f0", "f2", "f4", "f6", "f1", "f3", "f5", "f7", "f8", "f10", "f12", "f14", "f9", "f11",
          "f13", "f15"}},
    {32, {"cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7", "cr8", "cr9", "cr10", "cr11",
          "cr12", "cr13", "cr14", "cr15"}},
    {48, {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10", "a11", "a12", "a13",
          "a14", "a15"}},
    {64, {"pswm", "pswa"}},
    {68, {"v16", "v18", "v20", "v22", "v17", "v19", "v21", "v23", "v24", "v26", "v28", "v30",
          "v25", "v27", "v29", "v31"}},
};

template <unsigned int count>
void install(const register_table<count> &table) {
  dwarf_regnames = table.names;
  dwarf_regnames_count = count;
}

}  // namespace

void init_dwarf_regnames_i386() { install(i386_names); }
void init_dwarf_regnames_iamcu() { install(iamcu_names); }
void init_dwarf_regnames_x86_64() { install(x86_64_names); }
void init_dwarf_regnames_aarch64() { install(aarch64_names); }
void init_dwarf_regnames_s390() { install(s390_names); }

const char *regname(unsigned int regno, int row) {
  static char reg[64];
  if (dwarf_regnames != nullptr && regno < dwarf_regnames_count && dwarf_regnames[regno] != nullptr) {
    if (row) return dwarf_regnames[regno];
    std::snprintf(reg, sizeof reg, "r%d (%s)", regno, dwarf_regnames[regno]);
  } else {
    std::snprintf(reg, sizeof reg, "r%d", regno);
  }
  return reg;
}

unsigned int size_of_encoded_value(int encoding) {
  static constexpr int size_bits = 0x7;
  switch (encoding & size_bits) {
    case DW_EH_PE_udata2: return 2;
    case DW_EH_PE_udata4: return 4;
    case DW_EH_PE_udata8: return 8;
    default: return eh_addr_size;
  }
}

dwarf_vma get_encoded_value(const unsigned char **pdata, int encoding, dwarf_section *section,
                            const unsigned char *end) {
  static constexpr int application_bits = 0x70;
  static constexpr unsigned int max_encoded_size = 8;
  const unsigned char *const data = *pdata;
  const unsigned int size = size_of_encoded_value(encoding);

  if (size >= bytes_before_end(data, end)) {
    warn("Encoded value extends past end of section\n");
    *pdata = end;
    return 0;
  }
  if (size > max_encoded_size) {
    warn("Encoded size of %d is too large to read\n", size);
    *pdata = end;
    return 0;
  }
  if (size == 0) {
    warn("Encoded size of 0 is too small to read\n");
    *pdata = end;
    return 0;
  }

  dwarf_vma val = (encoding & DW_EH_PE_signed) != 0
                      ? static_cast<dwarf_vma>(byte_get_signed(data, size))
                      : byte_get(data, size);
  if ((encoding & application_bits) == DW_EH_PE_pcrel)
    val += section->address + static_cast<dwarf_vma>(data - section->start);
  *pdata = data + size;
  return val;
}
