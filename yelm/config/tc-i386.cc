// The x86 back end's global settings, options and directives, the output
// format and machine, jump relaxation and code alignment, and the fix-up,
// relocation and data hooks.  The instruction path lives in
// tc-i386-insn.cc and tc-i386-intel.cc, processor selection in
// tc-i386-arch.cc.
#include "config/tc-i386.h"

#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "config/obj-elf.h"
#include "elf-zel.h"
#include "zel-reloc-engine.h"

// ---------------------------------------------------------------------------
// Settings.

const char *default_arch = "i386";
enum flag_code flag_code = CODE_32BIT;
enum x86_elf_abi x86_elf_abi = I386_ABI;
unsigned int object_64bit;
int use_rela_relocations;
unsigned int disallow_64bit_reloc;
char stackop_size;

const char *cpu_arch_name;
char *cpu_sub_arch_name;
i386_cpu_flags cpu_arch_flags = cpu_arch_initial_flags;
enum processor_type cpu_arch_isa = PROCESSOR_UNKNOWN;
i386_cpu_flags cpu_arch_isa_flags;
enum processor_type cpu_arch_tune = PROCESSOR_UNKNOWN;
i386_cpu_flags cpu_arch_tune_flags;
int cpu_arch_tune_set;

int intel_syntax;
int intel_mnemonic;
int allow_naked_reg;
const char *register_prefix = "%";
int allow_index_reg;
int allow_pseudo_reg;
enum check_kind sse_check = check_none;
enum check_kind operand_check = check_warning;
unsigned int sse2avx;
enum avxscalar_kind avxscalar = vex128;
enum evexlig_kind evexlig = evexl128;
enum evexwig_kind evexwig = evexw0;
enum rc_type evexrcig = rne;
int add_bnd_prefix;
int omit_lock_prefix;
int avoid_fence;
int generate_relax_relocations = 1;
int shared;
int intel64;
int old_corla = 1;
int quiet_warnings;
int optimize_align_code = 1;
unsigned int no_cond_jump_promotion;
int cons_sign = -1;

symbolS *GOT_symbol;

// ---------------------------------------------------------------------------
// Options.

const char md_shortopts[] = "kVQ:sqn";

namespace {

enum {
  OPTION_MD_BASE = 290,
  OPTION_32 = OPTION_MD_BASE,
  OPTION_64,
  OPTION_X32,
  OPTION_DIVIDE,
  OPTION_MSHARED,
  OPTION_MARCH,
  OPTION_MTUNE,
  OPTION_MMNEMONIC,
  OPTION_MSYNTAX,
  OPTION_MINDEX_REG,
  OPTION_MNAKED_REG,
  OPTION_MOLD_CORLA,
  OPTION_MSSE2AVX,
  OPTION_MSSE_CHECK,
  OPTION_MOPERAND_CHECK,
  OPTION_MAVXSCALAR,
  OPTION_MADD_BND_PREFIX,
  OPTION_MEVEXLIG,
  OPTION_MEVEXWIG,
  OPTION_MOMIT_LOCK_PREFIX,
  OPTION_MFENCE_AS_LOCK_ADD,
  OPTION_MRELAX_RELOCATIONS,
  OPTION_MEVEXRCIG,
  OPTION_MAMD64,
  OPTION_MINTEL64,
};

// One word of a valued option and the setting it stands for.
struct option_word {
  const char *word;
  int value;
};

struct valued_option {
  int code;
  const char *message;  // the fatal message of a bad value
  bool any_case;
  const option_word *words;
  unsigned count;
  void (*set)(int value);
};

constexpr option_word att_intel[] = {{"att", 0}, {"intel", 1}};
constexpr option_word check_words[] = {
    {"none", check_none}, {"warning", check_warning}, {"error", check_error}};
constexpr option_word avxscalar_words[] = {{"128", vex128}, {"256", vex256}};
constexpr option_word evexlig_words[] = {{"128", evexl128}, {"256", evexl256}, {"512", evexl512}};
constexpr option_word evexwig_words[] = {{"0", evexw0}, {"1", evexw1}};
constexpr option_word yes_no[] = {{"yes", 1}, {"no", 0}};
constexpr option_word evexrcig_words[] = {{"rne", rne}, {"rd", rd}, {"ru", ru}, {"rz", rz}};

#define WORDS(w) w, sizeof w / sizeof w[0]
const valued_option valued_options[] = {
    {OPTION_MMNEMONIC, "invalid -mmnemonic= option: `%s'", true, WORDS(att_intel),
     [](int v) { intel_mnemonic = v; }},
    {OPTION_MSYNTAX, "invalid -msyntax= option: `%s'", true, WORDS(att_intel),
     [](int v) { intel_syntax = v; }},
    {OPTION_MSSE_CHECK, "invalid -msse-check= option: `%s'", true, WORDS(check_words),
     [](int v) { sse_check = static_cast<check_kind>(v); }},
    {OPTION_MOPERAND_CHECK, "invalid -moperand-check= option: `%s'", true, WORDS(check_words),
     [](int v) { operand_check = static_cast<check_kind>(v); }},
    {OPTION_MAVXSCALAR, "invalid -mavxscalar= option: `%s'", true, WORDS(avxscalar_words),
     [](int v) { avxscalar = static_cast<avxscalar_kind>(v); }},
    {OPTION_MEVEXLIG, "invalid -mevexlig= option: `%s'", false, WORDS(evexlig_words),
     [](int v) { evexlig = static_cast<evexlig_kind>(v); }},
    {OPTION_MEVEXWIG, "invalid -mevexwig= option: `%s'", false, WORDS(evexwig_words),
     [](int v) { evexwig = static_cast<evexwig_kind>(v); }},
    {OPTION_MOMIT_LOCK_PREFIX, "invalid -momit-lock-prefix= option: `%s'", true, WORDS(yes_no),
     [](int v) { omit_lock_prefix = v; }},
    {OPTION_MFENCE_AS_LOCK_ADD, "invalid -mfence-as-lock-add= option: `%s'", true, WORDS(yes_no),
     [](int v) { avoid_fence = v; }},
    {OPTION_MRELAX_RELOCATIONS, "invalid -mrelax-relocations= option: `%s'", true, WORDS(yes_no),
     [](int v) { generate_relax_relocations = v; }},
    {OPTION_MEVEXRCIG, "invalid -mevexrcig= option: `%s'", false, WORDS(evexrcig_words),
     [](int v) { evexrcig = static_cast<rc_type>(v); }},
};
#undef WORDS

// Whether the library was built with a target vector that the name test
// accepts.
bool have_target(bool (*accept)(const char *name)) {
  const char **list = zel_target_list();
  bool found = false;
  for (const char **l = list; *l; ++l)
    if (accept(*l)) {
      found = true;
      break;
    }
  free(list);
  return found;
}

}  // namespace

struct option md_longopts[] = {
    {"32", no_argument, nullptr, OPTION_32},
    {"64", no_argument, nullptr, OPTION_64},
    {"x32", no_argument, nullptr, OPTION_X32},
    {"divide", no_argument, nullptr, OPTION_DIVIDE},
    {"march", required_argument, nullptr, OPTION_MARCH},
    {"mtune", required_argument, nullptr, OPTION_MTUNE},
    {"mmnemonic", required_argument, nullptr, OPTION_MMNEMONIC},
    {"msyntax", required_argument, nullptr, OPTION_MSYNTAX},
    {"mindex-reg", no_argument, nullptr, OPTION_MINDEX_REG},
    {"mnaked-reg", no_argument, nullptr, OPTION_MNAKED_REG},
    {"mold-corla", no_argument, nullptr, OPTION_MOLD_CORLA},
    {"msse2avx", no_argument, nullptr, OPTION_MSSE2AVX},
    {"msse-check", required_argument, nullptr, OPTION_MSSE_CHECK},
    {"moperand-check", required_argument, nullptr, OPTION_MOPERAND_CHECK},
    {"mavxscalar", required_argument, nullptr, OPTION_MAVXSCALAR},
    {"madd-bnd-prefix", no_argument, nullptr, OPTION_MADD_BND_PREFIX},
    {"mevexlig", required_argument, nullptr, OPTION_MEVEXLIG},
    {"mevexwig", required_argument, nullptr, OPTION_MEVEXWIG},
    {"mshared", no_argument, nullptr, OPTION_MSHARED},
    {"mamd64", no_argument, nullptr, OPTION_MAMD64},
    {"mintel64", no_argument, nullptr, OPTION_MINTEL64},
    {"momit-lock-prefix", required_argument, nullptr, OPTION_MOMIT_LOCK_PREFIX},
    {"mfence-as-lock-add", required_argument, nullptr, OPTION_MFENCE_AS_LOCK_ADD},
    {"mrelax-relocations", required_argument, nullptr, OPTION_MRELAX_RELOCATIONS},
    {"mevexrcig", required_argument, nullptr, OPTION_MEVEXRCIG},
    {nullptr, no_argument, nullptr, 0},
};
size_t md_longopts_size = sizeof md_longopts;

int md_parse_option(int c, const char *arg) {
  for (const valued_option &o : valued_options) {
    if (o.code != c) continue;
    for (unsigned k = 0; k < o.count; ++k)
      if (o.any_case ? strcasecmp(arg, o.words[k].word) == 0 : strcmp(arg, o.words[k].word) == 0) {
        o.set(o.words[k].value);
        return 1;
      }
    drob_fatal(o.message, arg);
  }

  switch (c) {
    case 'n':
      optimize_align_code = 0;
      break;
    case 'q':
      quiet_warnings = 1;
      break;
    case 'V':
      print_version_id();
      break;
    case 'k':
    case 's':
    case 'Q':
      break;
    case OPTION_32:
      default_arch = "i386";
      break;
    case OPTION_64:
      if (!have_target([](const char *n) {
            return strncmp(n, "elf64-x86-64", 12) == 0 || strcmp(n, "coff-x86-64") == 0 ||
                   strcmp(n, "pe-x86-64") == 0 || strcmp(n, "pei-x86-64") == 0 ||
                   strcmp(n, "mach-o-x86-64") == 0;
          }))
        drob_fatal("no compiled in support for x86_64");
      default_arch = "x86_64";
      break;
    case OPTION_X32:
      if (!have_target([](const char *n) { return strncmp(n, "elf32-x86-64", 12) == 0; }))
        drob_fatal("no compiled in support for 32bit x86_64");
      default_arch = "x86_64:32";
      break;
    case OPTION_DIVIDE:
      break;
    case OPTION_MSHARED:
      shared = 1;
      break;
    case OPTION_MARCH:
      i386_parse_march(arg);
      break;
    case OPTION_MTUNE:
      i386_parse_mtune(arg);
      break;
    case OPTION_MINDEX_REG:
      allow_index_reg = 1;
      break;
    case OPTION_MNAKED_REG:
      allow_naked_reg = 1;
      break;
    case OPTION_MOLD_CORLA:
      old_corla = 1;
      break;
    case OPTION_MSSE2AVX:
      sse2avx = 1;
      break;
    case OPTION_MADD_BND_PREFIX:
      add_bnd_prefix = 1;
      break;
    case OPTION_MAMD64:
      intel64 = 0;
      break;
    case OPTION_MINTEL64:
      intel64 = 1;
      break;
    default:
      return 0;
  }
  return 1;
}

void md_show_usage(FILE *stream) {
  fputs("  -Q                      ignored\n"
          "  -V                      print assembler version number\n"
          "  -k                      ignored\n",
        stream);
  fputs("  -n                      Do not optimize code alignment\n"
          "  -q                      quieten some warnings\n",
        stream);
  fputs("  -s                      ignored\n", stream);
  fputs("  --32/--64/--x32         generate 32bit/64bit/x32 code\n", stream);
  fputs("  --divide                ignored\n", stream);
  fputs("  -march=CPU[,+EXTENSION...]\n"
          "                          generate code for CPU and EXTENSION, CPU is one of:\n",
        stream);
  show_arch(stream, 0, 1);
  fputs("                          EXTENSION is combination of:\n", stream);
  show_arch(stream, 1, 0);
  fputs("  -mtune=CPU              optimize for CPU, CPU is one of:\n", stream);
  show_arch(stream, 0, 0);
  fputs("  -msse2avx               encode SSE instructions with VEX prefix\n", stream);
  fputs("  -msse-check=[none|error|warning]\n"
          "                          check SSE instructions\n",
        stream);
  fputs("  -moperand-check=[none|error|warning]\n"
          "                          check operand combinations for validity\n",
        stream);
  fputs("  -mavxscalar=[128|256]   encode scalar AVX instructions with specific vector\n"
          "                           length\n",
        stream);
  fputs("  -mevexlig=[128|256|512] encode scalar EVEX instructions with specific vector\n"
          "                           length\n",
        stream);
  fputs("  -mevexwig=[0|1]         encode EVEX instructions with specific EVEX.W value\n"
          "                           for EVEX.W bit ignored instructions\n",
        stream);
  fputs("  -mevexrcig=[rne|rd|ru|rz]\n"
          "                          encode EVEX instructions with specific EVEX.RC value\n"
          "                           for SAE-only ignored instructions\n",
        stream);
  fputs("  -mmnemonic=[att|intel]  use AT&T/Intel mnemonic\n", stream);
  fputs("  -msyntax=[att|intel]    use AT&T/Intel syntax\n", stream);
  fputs("  -mindex-reg             support pseudo index registers\n", stream);
  fprintf(stream, "  -mnaked-reg             don't require `%%' prefix for registers\n");
  fputs("  -mold-corla               support old (<= 2.8.1) versions of corla\n", stream);
  fputs("  -madd-bnd-prefix        add BND prefix for all valid branches\n", stream);
  fputs("  -mshared                disable branch optimization for shared code\n", stream);
  fputs("  -momit-lock-prefix=[no|yes]\n"
          "                          strip all lock prefixes\n",
        stream);
  fprintf(stream, "  -mfence-as-lock-add=[no|yes]\n"
                    "                          encode lfence, mfence and sfence as\n"
                    "                           lock addl $0x0, (%%{re}sp)\n");
  fputs("  -mrelax-relocations=[no|yes]\n"
          "                          generate relax relocations\n",
        stream);
  fputs("  -mamd64                 accept only AMD64 ISA\n", stream);
  fputs("  -mintel64               accept only Intel64 ISA\n", stream);
}

// ---------------------------------------------------------------------------
// Modes.

void update_code_flag(int value, int check) {
  flag_code = static_cast<enum flag_code>(value);
  cpu_flags_set_mode(cpu_arch_flags, flag_code == CODE_64BIT);
  const char *what = nullptr;
  if (value == CODE_64BIT && !cpu_flags_have_lm(cpu_arch_flags))
    what = ("64bit mode not supported on `%s'.");
  else if (value == CODE_32BIT && !cpu_flags_have_i386(cpu_arch_flags))
    what = ("32bit mode not supported on `%s'.");
  if (what) {
    const char *name = cpu_arch_name ? cpu_arch_name : default_arch;
    if (check)
      drob_fatal(what, name);
    else
      drob_bad(what, name);
  }
  stackop_size = '\0';
}

void set_code_flag(int value) { update_code_flag(value, 0); }

void set_16bit_corla_code_flag(int value) {
  flag_code = static_cast<enum flag_code>(value);
  if (flag_code != CODE_16BIT) drob_abort(__FILE__, __LINE__, __func__);
  cpu_flags_set_mode(cpu_arch_flags, false);
  stackop_size = 'l';
}

void set_intel_syntax(int syntax_flag) {
  // Find out if register prefixing is specified.
  int ask_naked_reg = 0;
  SKIP_WHITESPACE();
  if (!is_end_of_line[static_cast<unsigned char>(*input_line_pointer)]) {
    char *string;
    int e = get_symbol_name(&string);
    if (strcmp(string, "prefix") == 0)
      ask_naked_reg = 1;
    else if (strcmp(string, "noprefix") == 0)
      ask_naked_reg = -1;
    else
      drob_bad("bad argument to syntax directive.");
    restore_line_pointer(e);
  }
  demand_empty_rest_of_line();

  intel_syntax = syntax_flag;
  if (ask_naked_reg == 0)
    allow_naked_reg = intel_syntax && stdoutput->xvec->symbol_leading_char != '\0';
  else
    allow_naked_reg = ask_naked_reg < 0;

  // The Intel full-pointer operator "seg:expr".
  expr_set_rank(O_md2, syntax_flag ? 10 : 0);

  identifier_chars[static_cast<unsigned char>('%')] = intel_syntax && allow_naked_reg ? '%' : 0;
  identifier_chars[static_cast<unsigned char>('$')] = intel_syntax ? '$' : 0;
  register_prefix = allow_naked_reg ? "" : "%";
}

void set_intel_mnemonic(int mnemonic_flag) { intel_mnemonic = mnemonic_flag; }

void set_allow_index_reg(int flag) { allow_index_reg = flag; }

void set_check(int what) {
  const char *str = what ? "operand" : "sse";
  enum check_kind *kind = what ? &operand_check : &sse_check;
  SKIP_WHITESPACE();
  if (!is_end_of_line[static_cast<unsigned char>(*input_line_pointer)]) {
    char *string;
    int e = get_symbol_name(&string);
    if (strcmp(string, "none") == 0)
      *kind = check_none;
    else if (strcmp(string, "warning") == 0)
      *kind = check_warning;
    else if (strcmp(string, "error") == 0)
      *kind = check_error;
    else
      drob_bad("bad argument to %s_check directive.", str);
    restore_line_pointer(e);
  } else {
    drob_bad("missing argument for %s_check directive", str);
  }
  demand_empty_rest_of_line();
}

void s_bss(int) {
  obj_elf_section_change_hook();
  int temp = get_absolute_expression();
  subseg_set(bss_section, static_cast<subsegT>(temp));
  demand_empty_rest_of_line();
}

void signed_cons(int size) {
  if (flag_code == CODE_64BIT) cons_sign = 1;
  cons(size);
  cons_sign = -1;
}

// .largecomm: commons of the large-data area in 64-bit code.
void handle_large_common(int small) {
  if (flag_code != CODE_64BIT) {
    s_comm_internal(0, elf_common_parse);
    drob_warn(".largecomm supported only in 64bit mode, producing .comm");
    return;
  }
  static segT lbss_section;
  asection *saved_com_section_ptr = elf_com_section_ptr;
  segT saved_bss_section = bss_section;

  if (lbss_section == nullptr) {
    segT seg = now_seg;
    subsegT subseg = now_subseg;
    flagword applicable = stdoutput->xvec->section_flags;
    lbss_section = subseg_new(".lbss", 0);
    zel_set_section_flags(stdoutput, lbss_section, applicable & ALLOC);
    seg_info(lbss_section)->bss = 1;
    subseg_set(seg, subseg);
  }

  elf_com_section_ptr = &_zel_elf_large_com_section;
  bss_section = lbss_section;
  s_comm_internal(0, elf_common_parse);
  elf_com_section_ptr = saved_com_section_ptr;
  bss_section = saved_bss_section;
}

// ---------------------------------------------------------------------------
// The directive table.

const pseudo_typeS md_pseudo_table[] = {
    {"align", s_align_bytes, 0},
    {"arch", set_cpu_arch, 0},
    {"bss", s_bss, 0},
    {"ffloat", float_cons, 'f'},
    {"dfloat", float_cons, 'd'},
    {"tfloat", float_cons, 'x'},
    {"value", cons, 2},
    {"slong", signed_cons, 4},
    {"noopt", s_ignore, 0},
    {"optim", s_ignore, 0},
    {"code16corla", set_16bit_corla_code_flag, CODE_16BIT},
    {"code16", set_code_flag, CODE_16BIT},
    {"code32", set_code_flag, CODE_32BIT},
    {"code64", set_code_flag, CODE_64BIT},
    {"intel_syntax", set_intel_syntax, 1},
    {"att_syntax", set_intel_syntax, 0},
    {"intel_mnemonic", set_intel_mnemonic, 1},
    {"att_mnemonic", set_intel_mnemonic, 0},
    {"allow_index_reg", set_allow_index_reg, 1},
    {"disallow_index_reg", set_allow_index_reg, 0},
    {"sse_check", set_check, 0},
    {"operand_check", set_check, 1},
    {"largecomm", handle_large_common, 0},
    {nullptr, nullptr, 0},
};

// ---------------------------------------------------------------------------
// Output format, architecture and machine.

const char *i386_target_format(void) {
  if (strncmp(default_arch, "x86_64", 6) == 0) {
    update_code_flag(CODE_64BIT, 1);
    x86_elf_abi = default_arch[6] == '\0' ? X86_64_ABI : X86_64_X32_ABI;
  } else if (strcmp(default_arch, "i386") == 0) {
    update_code_flag(CODE_32BIT, 1);
  } else {
    drob_fatal("unknown architecture");
  }

  const arch_entry &generic = cpu_arch[flag_code == CODE_64BIT ? 1 : 0];
  if (cpu_flags_all_zero_p(cpu_arch_isa_flags)) cpu_arch_isa_flags = generic.flags;
  if (cpu_flags_all_zero_p(cpu_arch_tune_flags)) cpu_arch_tune_flags = generic.flags;

  switch (x86_elf_abi) {
    case X86_64_ABI:
      use_rela_relocations = 1;
      object_64bit = 1;
      if (cpu_arch_isa == PROCESSOR_L1OM) return "elf64-l1om";
      if (cpu_arch_isa == PROCESSOR_K1OM) return "elf64-k1om";
      if (cpu_arch_isa == PROCESSOR_IAMCU) drob_fatal("Intel MCU is 32bit only");
      return "elf64-x86-64";
    case X86_64_X32_ABI:
      use_rela_relocations = 1;
      object_64bit = 1;
      disallow_64bit_reloc = 1;
      if (cpu_arch_isa == PROCESSOR_L1OM) drob_fatal("Intel L1OM is 64bit only");
      if (cpu_arch_isa == PROCESSOR_K1OM) drob_fatal("Intel K1OM is 64bit only");
      if (cpu_arch_isa == PROCESSOR_IAMCU) drob_fatal("Intel MCU is 32bit only");
      return "elf32-x86-64";
    case I386_ABI:
      break;
  }
  if (cpu_arch_isa == PROCESSOR_L1OM) drob_fatal("Intel L1OM is 64bit only");
  if (cpu_arch_isa == PROCESSOR_K1OM) drob_fatal("Intel K1OM is 64bit only");
  if (cpu_arch_isa == PROCESSOR_IAMCU) return "elf32-iamcu";
  return "elf32-i386";
}

enum zel_architecture i386_arch(void) {
  if (cpu_arch_isa == PROCESSOR_L1OM) {
    if (flag_code != CODE_64BIT) drob_fatal("Intel L1OM is 64bit ELF only");
    return zel_arch_l1om;
  }
  if (cpu_arch_isa == PROCESSOR_K1OM) {
    if (flag_code != CODE_64BIT) drob_fatal("Intel K1OM is 64bit ELF only");
    return zel_arch_k1om;
  }
  if (cpu_arch_isa == PROCESSOR_IAMCU) {
    if (flag_code == CODE_64BIT) drob_fatal("Intel MCU is 32bit ELF only");
    return zel_arch_iamcu;
  }
  return zel_arch_i386;
}

unsigned long i386_mach(void) {
  if (strncmp(default_arch, "x86_64", 6) == 0) {
    bool plain = default_arch[6] == '\0';
    if (cpu_arch_isa == PROCESSOR_L1OM) {
      if (!plain) drob_fatal("Intel L1OM is 64bit ELF only");
      return zel_mach_l1om;
    }
    if (cpu_arch_isa == PROCESSOR_K1OM) {
      if (!plain) drob_fatal("Intel K1OM is 64bit ELF only");
      return zel_mach_k1om;
    }
    return plain ? zel_mach_x86_64 : zel_mach_x64_32;
  }
  if (strcmp(default_arch, "i386") == 0)
    return cpu_arch_isa == PROCESSOR_IAMCU ? zel_mach_i386 | zel_mach_iamcu : zel_mach_i386;
  drob_fatal("unknown architecture");
}

void i386_frag_record_settings(i386_tc_frag_data *data) {
  data->isa = cpu_arch_isa;
  static_assert(sizeof data->isa_flags == sizeof cpu_arch_isa_flags.array);
  memcpy(data->isa_flags, cpu_arch_isa_flags.array, sizeof data->isa_flags);
  data->tune = cpu_arch_tune;
}

void i386_print_statistics(FILE *file) {
  hash_print_statistics(file, "i386 opcode", op_hash);
  hash_print_statistics(file, "i386 register", reg_hash);
}
