// Processor and extension selection: the tables that -march=, -mtune= and
// .arch choose from, the way each of them changes the feature state, and
// the name lists of the help text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "config/tc-i386.h"
#include "quill/alloc.h"

namespace {

constexpr unsigned words = CpuNumOfUints;

struct cpu_words {
  uint32_t w[words];
};

constexpr cpu_words bits(std::initializer_list<int> list) {
  cpu_words r{};
  for (int b : list) r.w[b / 32] |= 1u << (b % 32);
  return r;
}
constexpr cpu_words operator+(cpu_words a, cpu_words b) {
  for (unsigned k = 0; k < words; ++k) a.w[k] |= b.w[k];
  return a;
}
constexpr cpu_words operator-(cpu_words a, cpu_words b) {
  for (unsigned k = 0; k < words; ++k) a.w[k] &= ~b.w[k];
  return a;
}
constexpr cpu_words all_named() {
  cpu_words r{};
  for (unsigned b = 0; b < CPU_count; ++b) r.w[b / 32] |= 1u << (b % 32);
  return r;
}
constexpr i386_cpu_flags F(cpu_words c) {
  i386_cpu_flags f{};
  for (unsigned k = 0; k < words; ++k) f.array[k] = c.w[k];
  return f;
}

constexpr cpu_words initial = all_named() - bits({CPU_cpul1om, CPU_cpuk1om, CPU_cpu64});

// Processors, each built on an earlier one where the table says so.
constexpr cpu_words generic32 = bits({CPU_cpui186, CPU_cpui286, CPU_cpui386});
constexpr cpu_words p_i386 = generic32;
constexpr cpu_words p_i486 = p_i386 + bits({CPU_cpui486});
constexpr cpu_words p_i586 = p_i486 + bits({CPU_cpui586, CPU_cpu8087, CPU_cpu287, CPU_cpu387});
constexpr cpu_words p_i686 = p_i586 + bits({CPU_cpui686, CPU_cpu687});
constexpr cpu_words generic64 = p_i686 + bits({CPU_cpuclflush, CPU_cpunop, CPU_cpusyscall, CPU_cpummx, CPU_cpusse,
                                               CPU_cpusse2, CPU_cpulm, CPU_cpuregmmx, CPU_cpuregxmm});
constexpr cpu_words pentiumpro = p_i686 + bits({CPU_cpunop});
constexpr cpu_words pentiumii = pentiumpro + bits({CPU_cpummx, CPU_cpuregmmx});
constexpr cpu_words pentiumiii = pentiumii + bits({CPU_cpusse, CPU_cpuregxmm});
constexpr cpu_words pentium4 = pentiumiii + bits({CPU_cpuclflush, CPU_cpusse2});
constexpr cpu_words prescott = pentium4 + bits({CPU_cpufisttp, CPU_cpusse3, CPU_cpucx16});
constexpr cpu_words nocona = prescott + bits({CPU_cpusyscall, CPU_cpulm});
constexpr cpu_words merom = nocona + bits({CPU_cpussse3});
constexpr cpu_words corei7 = merom + bits({CPU_cpusse4_1, CPU_cpusse4_2, CPU_cpurdtscp});
constexpr cpu_words l1om = initial + bits({CPU_cpul1om, CPU_cpuk1om});
constexpr cpu_words iamcu = bits({CPU_cpui186, CPU_cpui286, CPU_cpui386, CPU_cpui486, CPU_cpui586});
constexpr cpu_words k6 = bits({CPU_cpui186, CPU_cpui286, CPU_cpui386, CPU_cpui486, CPU_cpui586, CPU_cpusyscall, CPU_cpu387,
                               CPU_cpummx, CPU_cpuregmmx});
constexpr cpu_words k6_2 = k6 + bits({CPU_cpua3dnow});
constexpr cpu_words athlon = k6_2 + bits({CPU_cpui686, CPU_cpunop, CPU_cpu687, CPU_cpua3dnowa});
constexpr cpu_words k8 = athlon + bits({CPU_cpusse, CPU_cpusse2, CPU_cpurdtscp, CPU_cpulm, CPU_cpuregxmm});
constexpr cpu_words amdfam10 = k8 + bits({CPU_cpufisttp, CPU_cpusse3, CPU_cpusse4a, CPU_cpuabm});
constexpr cpu_words bdver1 =
    amdfam10 +
    bits({CPU_cpuclflush, CPU_cpu8087, CPU_cpu287, CPU_cpusvme, CPU_cpussse3, CPU_cpusse4_1, CPU_cpusse4_2, CPU_cpuavx,
          CPU_cpuxsave, CPU_cpuaes, CPU_cpupclmul, CPU_cpufma4, CPU_cpuxop, CPU_cpulwp, CPU_cpucx16, CPU_cpulzcnt, CPU_cpuprfchw}) -
    bits({CPU_cpua3dnow, CPU_cpua3dnowa});
constexpr cpu_words bdver2 = bdver1 + bits({CPU_cpufma, CPU_cpubmi, CPU_cputbm, CPU_cpuf16c});
constexpr cpu_words bdver3 = bdver2 + bits({CPU_cpuxsaveopt, CPU_cpufsgsbase});
constexpr cpu_words bdver4 = bdver3 + bits({CPU_cpuavx2, CPU_cpumovbe, CPU_cpurdrnd, CPU_cpubmi2, CPU_cpumwaitx});
constexpr cpu_words znver1 = bdver4 +
                             bits({CPU_cpurdseed, CPU_cpuadx, CPU_cpusmap, CPU_cpusha, CPU_cpuclflushopt, CPU_cpuxsaves,
                                   CPU_cpuxsavec, CPU_cpuclzero}) -
                             bits({CPU_cpufma4, CPU_cpuxop, CPU_cpulwp, CPU_cputbm});
constexpr cpu_words btver1 = amdfam10 +
                             bits({CPU_cpuclflush, CPU_cpu8087, CPU_cpu287, CPU_cpusvme, CPU_cpussse3, CPU_cpucx16,
                                   CPU_cpulzcnt, CPU_cpuprfchw}) -
                             bits({CPU_cpua3dnow, CPU_cpua3dnowa});
constexpr cpu_words btver2 = btver1 + bits({CPU_cpusse4_1, CPU_cpusse4_2, CPU_cpuavx, CPU_cpuxsave, CPU_cpuxsaveopt,
                                            CPU_cpuaes, CPU_cpupclmul, CPU_cpubmi, CPU_cpumovbe, CPU_cpuf16c});

// Extension sets that others build on.
constexpr cpu_words e_sse = bits({CPU_cpusse, CPU_cpuregxmm});
constexpr cpu_words e_sse2 = e_sse + bits({CPU_cpusse2});
constexpr cpu_words e_sse3 = e_sse2 + bits({CPU_cpusse3});
constexpr cpu_words e_ssse3 = e_sse3 + bits({CPU_cpussse3});
constexpr cpu_words e_sse4_1 = e_ssse3 + bits({CPU_cpusse4_1});
constexpr cpu_words e_sse4_2 = e_sse4_1 + bits({CPU_cpusse4_2});
constexpr cpu_words e_avx = e_sse4_2 + bits({CPU_cpuavx, CPU_cpuregymm});
constexpr cpu_words e_avx512f =
    bits({CPU_cpusse, CPU_cpusse2, CPU_cpusse3, CPU_cpussse3, CPU_cpusse4_1, CPU_cpusse4_2, CPU_cpuavx, CPU_cpuavx2, CPU_cpuavx512f,
          CPU_cpuvrex, CPU_cpuregxmm, CPU_cpuregzmm, CPU_cpuregmask});
constexpr cpu_words e_xsave = bits({CPU_cpuxsave});
constexpr cpu_words e_sse_base = bits({CPU_cpusse, CPU_cpusse2, CPU_cpuregxmm});

constexpr unsigned len(const char *s) {
  unsigned n = 0;
  while (s[n]) ++n;
  return n;
}

#define PROC(name, type, set, skip) {name, len(name), PROCESSOR_##type, F(set), skip}
#define EXT(name, set, skip) {name, len(name), PROCESSOR_UNKNOWN, F(set), skip}
#define EXT1(name, bit) EXT(name, bits({CPU_cpu##bit}), 0)

}  // namespace

constinit const i386_cpu_flags cpu_arch_initial_flags = F(initial);

const arch_entry cpu_arch[] = {
    PROC("generic32", GENERIC32, generic32, 0),
    PROC("generic64", GENERIC64, generic64, 0),
    PROC("i8086", UNKNOWN, cpu_words{}, 0),
    PROC("i186", UNKNOWN, bits({CPU_cpui186}), 0),
    PROC("i286", UNKNOWN, bits({CPU_cpui186, CPU_cpui286}), 0),
    PROC("i386", I386, p_i386, 0),
    PROC("i486", I486, p_i486, 0),
    PROC("i586", PENTIUM, p_i586, 0),
    PROC("i686", PENTIUMPRO, p_i686, 0),
    PROC("pentium", PENTIUM, p_i586, 0),
    PROC("pentiumpro", PENTIUMPRO, pentiumpro, 0),
    PROC("pentiumii", PENTIUMPRO, pentiumii, 0),
    PROC("pentiumiii", PENTIUMPRO, pentiumiii, 0),
    PROC("pentium4", PENTIUM4, pentium4, 0),
    PROC("prescott", NOCONA, prescott, 0),
    PROC("nocona", NOCONA, nocona, 0),
    PROC("yonah", CORE, prescott, 1),
    PROC("core", CORE, prescott, 0),
    PROC("merom", CORE2, merom, 1),
    PROC("core2", CORE2, merom, 0),
    PROC("corei7", COREI7, corei7, 0),
    PROC("l1om", L1OM, l1om, 0),
    PROC("k1om", K1OM, l1om, 0),
    PROC("iamcu", IAMCU, iamcu, 0),
    PROC("k6", K6, k6, 0),
    PROC("k6_2", K6, k6_2, 0),
    PROC("athlon", ATHLON, athlon, 0),
    PROC("sledgehammer", K8, k8, 1),
    PROC("opteron", K8, k8, 0),
    PROC("k8", K8, k8, 0),
    PROC("amdfam10", AMDFAM10, amdfam10, 0),
    PROC("bdver1", BD, bdver1, 0),
    PROC("bdver2", BD, bdver2, 0),
    PROC("bdver3", BD, bdver3, 0),
    PROC("bdver4", BD, bdver4, 0),
    PROC("znver1", ZNVER, znver1, 0),
    PROC("btver1", BT, btver1, 0),
    PROC("btver2", BT, btver2, 0),
    EXT(".8087", bits({CPU_cpu8087}), 0),
    EXT(".287", bits({CPU_cpu8087, CPU_cpu287}), 0),
    EXT(".387", bits({CPU_cpu8087, CPU_cpu287, CPU_cpu387}), 0),
    EXT(".687", bits({CPU_cpu8087, CPU_cpu287, CPU_cpu387, CPU_cpu687}), 0),
    EXT(".mmx", bits({CPU_cpummx, CPU_cpuregmmx}), 0),
    EXT(".sse", e_sse, 0),
    EXT(".sse2", e_sse2, 0),
    EXT(".sse3", e_sse3, 0),
    EXT(".ssse3", e_ssse3, 0),
    EXT(".sse4.1", e_sse4_1, 0),
    EXT(".sse4.2", e_sse4_2, 0),
    EXT(".sse4", e_sse4_2, 0),
    EXT(".avx", e_avx, 0),
    EXT(".avx2", e_avx + bits({CPU_cpuavx2}), 0),
    EXT(".avx512f", e_avx512f, 0),
    EXT(".avx512cd", e_avx512f + bits({CPU_cpuavx512cd}), 0),
    EXT(".avx512er", e_avx512f + bits({CPU_cpuavx512er}), 0),
    EXT(".avx512pf", e_avx512f + bits({CPU_cpuavx512pf}), 0),
    EXT(".avx512dq", e_avx512f + bits({CPU_cpuavx512dq}), 0),
    EXT(".avx512bw", e_avx512f + bits({CPU_cpuavx512bw}), 0),
    EXT(".avx512vl", e_avx512f + bits({CPU_cpuavx512vl, CPU_cpuregymm}), 0),
    EXT1(".vmx", vmx),
    EXT1(".vmfunc", vmfunc),
    EXT1(".smx", smx),
    EXT1(".xsave", xsave),
    EXT(".xsaveopt", e_xsave + bits({CPU_cpuxsaveopt}), 0),
    EXT(".xsavec", e_xsave + bits({CPU_cpuxsavec}), 0),
    EXT(".xsaves", e_xsave + bits({CPU_cpuxsaves}), 0),
    EXT(".aes", e_sse_base + bits({CPU_cpuaes}), 0),
    EXT(".pclmul", e_sse_base + bits({CPU_cpupclmul}), 0),
    EXT(".clmul", e_sse_base + bits({CPU_cpupclmul}), 1),
    EXT1(".fsgsbase", fsgsbase),
    EXT1(".rdrnd", rdrnd),
    EXT(".f16c", e_avx + bits({CPU_cpuf16c}), 0),
    EXT1(".bmi2", bmi2),
    EXT(".fma", e_avx + bits({CPU_cpufma}), 0),
    EXT(".fma4", e_avx + bits({CPU_cpufma4}), 0),
    EXT(".xop",
        bits({CPU_cpusse, CPU_cpusse2, CPU_cpusse3, CPU_cpussse3, CPU_cpusse4a, CPU_cpusse4_1, CPU_cpusse4_2, CPU_cpuavx, CPU_cpufma4,
              CPU_cpuxop, CPU_cpuregxmm, CPU_cpuregymm}),
        0),
    EXT1(".lwp", lwp),
    EXT1(".movbe", movbe),
    EXT1(".cx16", cx16),
    EXT1(".ept", ept),
    EXT1(".lzcnt", lzcnt),
    EXT1(".hle", hle),
    EXT1(".rtm", rtm),
    EXT1(".invpcid", invpcid),
    EXT1(".clflush", clflush),
    EXT1(".nop", nop),
    EXT1(".syscall", syscall),
    EXT1(".rdtscp", rdtscp),
    EXT(".3dnow", bits({CPU_cpummx, CPU_cpua3dnow, CPU_cpuregmmx}), 0),
    EXT(".3dnowa", bits({CPU_cpummx, CPU_cpua3dnow, CPU_cpua3dnowa, CPU_cpuregmmx}), 0),
    EXT1(".padlock", padlock),
    EXT(".pacifica", bits({CPU_cpusvme}), 1),
    EXT1(".svme", svme),
    EXT(".sse4a", e_sse3 + bits({CPU_cpusse4a}), 0),
    EXT1(".abm", abm),
    EXT1(".bmi", bmi),
    EXT1(".tbm", tbm),
    EXT1(".adx", adx),
    EXT1(".rdseed", rdseed),
    EXT1(".prfchw", prfchw),
    EXT1(".smap", smap),
    EXT1(".mpx", mpx),
    EXT(".sha", e_sse_base + bits({CPU_cpusha}), 0),
    EXT1(".clflushopt", clflushopt),
    EXT1(".prefetchwt1", prefetchwt1),
    EXT1(".se1", se1),
    EXT1(".clwb", clwb),
    EXT1(".pcommit", pcommit),
    EXT(".avx512ifma", e_avx512f + bits({CPU_cpuavx512ifma}), 0),
    EXT(".avx512vbmi", e_avx512f + bits({CPU_cpuavx512vbmi}), 0),
    EXT1(".clzero", clzero),
    EXT1(".mwaitx", mwaitx),
    EXT1(".ospke", ospke),
    EXT1(".rdpid", rdpid),
};
const unsigned int cpu_arch_count = sizeof cpu_arch / sizeof cpu_arch[0];
static_assert(sizeof cpu_arch / sizeof cpu_arch[0] == 114);

namespace {
#define NOARCH(name, set) {name, len(name), F(set)}
constexpr cpu_words no_avx512f =
    bits({CPU_cpuavx512f, CPU_cpuavx512cd, CPU_cpuavx512er, CPU_cpuavx512pf, CPU_cpuavx512vl, CPU_cpuavx512dq,
          CPU_cpuavx512bw, CPU_cpuvrex, CPU_cpuavx512ifma, CPU_cpuavx512vbmi, CPU_cpuregzmm, CPU_cpuregmask});
}  // namespace

const noarch_entry cpu_noarch[] = {
    NOARCH("no87", bits({CPU_cpu8087, CPU_cpu287, CPU_cpu387, CPU_cpu687, CPU_cpufisttp})),
    NOARCH("no287", bits({CPU_cpu287, CPU_cpu387, CPU_cpu687, CPU_cpufisttp})),
    NOARCH("no387", bits({CPU_cpu387, CPU_cpu687, CPU_cpufisttp})),
    NOARCH("no687", bits({CPU_cpu687, CPU_cpufisttp})),
    NOARCH("nommx", bits({CPU_cpummx, CPU_cpua3dnow, CPU_cpua3dnowa, CPU_cpuregmmx})),
    NOARCH("nosse", bits({CPU_cpusse, CPU_cpusse2, CPU_cpusse3, CPU_cpussse3, CPU_cpusse4a, CPU_cpusse4_1, CPU_cpusse4_2})),
    NOARCH("nosse2", bits({CPU_cpusse2, CPU_cpusse3, CPU_cpussse3, CPU_cpusse4_1, CPU_cpusse4_2})),
    NOARCH("nosse3", bits({CPU_cpusse3, CPU_cpussse3, CPU_cpusse4_1, CPU_cpusse4_2})),
    NOARCH("nossse3", bits({CPU_cpussse3, CPU_cpusse4_1, CPU_cpusse4_2})),
    NOARCH("nosse4.1", bits({CPU_cpusse4_1, CPU_cpusse4_2})),
    NOARCH("nosse4.2", bits({CPU_cpusse4_2})),
    NOARCH("nosse4", bits({CPU_cpusse4_1, CPU_cpusse4_2})),
    NOARCH("noavx", bits({CPU_cpuavx, CPU_cpuavx2, CPU_cpufma, CPU_cpufma4, CPU_cpuxop, CPU_cpuf16c})),
    NOARCH("noavx2", bits({CPU_cpuavx2})),
    NOARCH("noavx512f", no_avx512f),
    NOARCH("noavx512cd", bits({CPU_cpuavx512cd})),
    NOARCH("noavx512er", bits({CPU_cpuavx512er})),
    NOARCH("noavx512pf", bits({CPU_cpuavx512pf})),
    NOARCH("noavx512dq", bits({CPU_cpuavx512dq})),
    NOARCH("noavx512bw", bits({CPU_cpuavx512bw})),
    NOARCH("noavx512vl", bits({CPU_cpuavx512vl})),
    NOARCH("noavx512ifma", bits({CPU_cpuavx512ifma})),
    NOARCH("noavx512vbmi", bits({CPU_cpuavx512vbmi})),
};
const unsigned int cpu_noarch_count = sizeof cpu_noarch / sizeof cpu_noarch[0];
static_assert(sizeof cpu_noarch / sizeof cpu_noarch[0] == 23);

#undef PROC
#undef EXT
#undef EXT1
#undef NOARCH

// ---------------------------------------------------------------------------
// Feature-set operations.

namespace {

constexpr i386_cpu_flags iamcu_allowed =
    F(bits({CPU_cpui186, CPU_cpui286, CPU_cpui386, CPU_cpui486, CPU_cpui586, CPU_cpui686, CPU_cpunop, CPU_cpuno64}));

i386_cpu_flags flags_or(const i386_cpu_flags &a, const i386_cpu_flags &b) {
  i386_cpu_flags r = a;
  for (unsigned k = 0; k < words; ++k) r.array[k] |= b.array[k];
  return r;
}

i386_cpu_flags flags_and_not(const i386_cpu_flags &a, const i386_cpu_flags &b) {
  i386_cpu_flags r = a;
  for (unsigned k = 0; k < words; ++k) r.array[k] &= ~b.array[k];
  return r;
}

bool flags_equal(const i386_cpu_flags &a, const i386_cpu_flags &b) {
  for (unsigned k = 0; k < words; ++k)
    if (a.array[k] != b.array[k]) return false;
  return true;
}

bool flags_have(const i386_cpu_flags &f, int n) {
  return (f.array[n / 32] >> (n % 32) & 1) != 0;
}

// Under the Intel MCU only the plain 32-bit integer features are allowed.
bool valid_iamcu_flags(const i386_cpu_flags &f) {
  if (cpu_arch_isa != PROCESSOR_IAMCU) return true;
  for (unsigned k = 0; k < words; ++k)
    if (f.array[k] & ~iamcu_allowed.array[k]) return false;
  return true;
}


// Appends NAME (with a leading "." unless DOT is null) to the owned
// sub-architecture name.
void append_sub_arch(const char *dot, const char *name) {
  size_t old_len = cpu_sub_arch_name ? strlen(cpu_sub_arch_name) : 0;
  size_t dot_len = dot ? strlen(dot) : 0;
  size_t name_len = strlen(name);
  char *joined = static_cast<char *>(xmalloc(old_len + dot_len + name_len + 1));
  if (old_len) memcpy(joined, cpu_sub_arch_name, old_len);
  if (dot_len) memcpy(joined + old_len, dot, dot_len);
  memcpy(joined + old_len + dot_len, name, name_len + 1);
  free(cpu_sub_arch_name);
  cpu_sub_arch_name = joined;
}

void select_processor(const arch_entry &e, const i386_cpu_flags &flags) {
  cpu_arch_name = e.name;
  free(cpu_sub_arch_name);
  cpu_sub_arch_name = nullptr;
  cpu_arch_flags = flags;
  cpu_arch_isa = e.type;
  cpu_arch_isa_flags = e.flags;
  if (!cpu_arch_tune_set) {
    cpu_arch_tune = cpu_arch_isa;
    cpu_arch_tune_flags = cpu_arch_isa_flags;
  }
}

// Takes the new feature set when it differs, naming the change.
void change_flags(const i386_cpu_flags &flags, const char *dot, const char *name) {
  if (flags_equal(flags, cpu_arch_flags)) return;
  append_sub_arch(dot, name);
  cpu_arch_flags = flags;
  cpu_arch_isa_flags = flags;
}

const noarch_entry *find_noarch(const char *name) {
  for (unsigned j = 0; j < cpu_noarch_count; ++j)
    if (strcmp(name, cpu_noarch[j].name) == 0) return &cpu_noarch[j];
  return nullptr;
}

}  // namespace

void cpu_flags_set_mode(i386_cpu_flags &f, bool is64) {
  unsigned b64 = CPU_cpu64;
  unsigned bno64 = CPU_cpuno64;
  uint32_t m64 = 1u << (b64 % 32), mno64 = 1u << (bno64 % 32);
  f.array[b64 / 32] = is64 ? f.array[b64 / 32] | m64 : f.array[b64 / 32] & ~m64;
  f.array[bno64 / 32] = is64 ? f.array[bno64 / 32] & ~mno64 : f.array[bno64 / 32] | mno64;
}

bool cpu_flags_all_zero_p(const i386_cpu_flags &f) {
  for (unsigned k = 0; k < words; ++k)
    if (f.array[k]) return false;
  return true;
}

bool cpu_flags_have_nop(const i386_cpu_flags &f) { return flags_have(f, CPU_cpunop); }
bool cpu_flags_have_lm(const i386_cpu_flags &f) { return flags_have(f, CPU_cpulm); }
bool cpu_flags_have_i386(const i386_cpu_flags &f) { return flags_have(f, CPU_cpui386); }

// ---------------------------------------------------------------------------
// -march= and -mtune=.

void i386_parse_march(const char *arg) {
  char *copy = xstrdup(arg);
  char *piece = copy;
  if (*piece == '+') ++piece;
  for (;;) {
    char *next = strchr(piece, '+');
    if (next) *next++ = '\0';
    bool found = false;
    if (*piece == '.') drob_fatal("invalid -march= option: `%s'", arg);
    for (unsigned j = 0; j < cpu_arch_count && !found; ++j) {
      const arch_entry &e = cpu_arch[j];
      if (e.name[0] != '.') {
        if (strcmp(piece, e.name) != 0) continue;
        // Processors before the 386 cannot be selected for code generation.
        if (!flags_have(e.flags, CPU_cpui386)) continue;
        select_processor(e, e.flags);
        found = true;
      } else if (strcmp(piece, e.name + 1) == 0) {
        i386_cpu_flags flags = flags_or(cpu_arch_flags, e.flags);
        if (!valid_iamcu_flags(flags))
          drob_fatal("`%s' isn't valid for Intel MCU", piece);
        change_flags(flags, nullptr, e.name);
        found = true;
      }
    }
    if (!found) {
      if (const noarch_entry *n = find_noarch(piece)) {
        change_flags(flags_and_not(cpu_arch_flags, n->flags), ".", piece);
        found = true;
      }
    }
    if (!found) drob_fatal("invalid -march= option: `%s'", arg);
    if (!next) break;
    piece = next;
  }
  free(copy);
}

void i386_parse_mtune(const char *arg) {
  if (*arg != '.') {
    for (unsigned j = 0; j < cpu_arch_count; ++j) {
      const arch_entry &e = cpu_arch[j];
      if (e.name[0] == '.' || strcmp(arg, e.name) != 0) continue;
      cpu_arch_tune_set = 1;
      cpu_arch_tune = e.type;
      cpu_arch_tune_flags = e.flags;
      return;
    }
  }
  drob_fatal("invalid -mtune= option: `%s'", arg);
}

// ---------------------------------------------------------------------------
// .arch name[,jumps|,nojumps]

void set_cpu_arch(int) {
  SKIP_WHITESPACE();
  if (!is_end_of_line[static_cast<unsigned char>(*input_line_pointer)]) {
    char *name;
    char e = get_symbol_name(&name);
    bool done = false;
    unsigned j;
    for (j = 0; j < cpu_arch_count; ++j) {
      const arch_entry &a = cpu_arch[j];
      if (strcmp(name, a.name) != 0) continue;
      if (a.name[0] != '.') {
        i386_cpu_flags flags = a.flags;
        cpu_flags_set_mode(flags, flag_code == CODE_64BIT);
        select_processor(a, flags);
        break;
      }
      i386_cpu_flags flags = flags_or(cpu_arch_flags, a.flags);
      if (!valid_iamcu_flags(flags)) drob_fatal("`%s' isn't valid for Intel MCU", a.name);
      change_flags(flags, nullptr, a.name);
      done = true;
      break;
    }
    if (j == cpu_arch_count && name[0] == '.') {
      if (const noarch_entry *n = find_noarch(name + 1)) {
        change_flags(flags_and_not(cpu_arch_flags, n->flags), nullptr, name);
        done = true;
      }
    }
    if (j == cpu_arch_count && !done) drob_bad("no such architecture: `%s'", name);
    restore_line_pointer(e);
    if (done) {
      demand_empty_rest_of_line();
      return;
    }
  } else {
    drob_bad("missing cpu architecture");
  }

  no_cond_jump_promotion = 0;
  if (*input_line_pointer == ',' && !is_end_of_line[static_cast<unsigned char>(input_line_pointer[1])]) {
    ++input_line_pointer;
    char *name;
    char e = get_symbol_name(&name);
    if (strcmp(name, "nojumps") == 0)
      no_cond_jump_promotion = 1;
    else if (strcmp(name, "jumps") != 0)
      drob_bad("no such architecture modifier: `%s'", name);
    restore_line_pointer(e);
  }
  demand_empty_rest_of_line();
}

// ---------------------------------------------------------------------------
// Name lists of the help text.

namespace {

constexpr int list_indent = 27;
constexpr int list_room = 54;

// One line: the indent, at most the room of names and separators, the
// closing ',' and the NUL.
constexpr int list_line_size = list_indent + list_room + 2;

// Appends NAME to the line at P, or prints the line and starts a new one.
char *output_message(FILE *stream, char *p, char *message, char *start, int *left_p,
                     const char *name, int len) {
  int size = 2;  // room kept for ", "
  int left = *left_p - size;
  if (len <= left) {
    if (p != start) {
      *p++ = ',';
      *p++ = ' ';
    }
    memcpy(p, name, len);
    p += len;
    *left_p = left - len;
  } else {
    *p++ = ',';
    *p = '\0';
    fprintf(stream, "%s\n", message);
    p = start;
    memcpy(p, name, len);
    p += len;
    *left_p = list_room - len - size;
  }
  return p;
}

}  // namespace

void show_arch(FILE *stream, int ext, int check) {
  char message[list_line_size];
  memset(message, ' ', list_indent);
  char *start = message + list_indent;
  char *p = start;
  int left = list_room;

  for (unsigned j = 0; j < cpu_arch_count; ++j) {
    const arch_entry &e = cpu_arch[j];
    if (e.skip) continue;
    if (ext) {
      if (e.name[0] != '.') continue;
      p = output_message(stream, p, message, start, &left, e.name + 1, static_cast<int>(e.len) - 1);
      continue;
    }
    if (e.name[0] == '.') continue;
    if (check && !flags_have(e.flags, CPU_cpui386)) continue;
    p = output_message(stream, p, message, start, &left, e.name, static_cast<int>(e.len));
  }
  if (ext)
    for (unsigned j = 0; j < cpu_noarch_count; ++j)
      p = output_message(stream, p, message, start, &left, cpu_noarch[j].name,
                         static_cast<int>(cpu_noarch[j].len));
  *p = '\0';
  fprintf(stream, "%s\n", message);
}
