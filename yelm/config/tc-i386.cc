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
#include "elf/x86-64.h"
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

// Comments run from "#" to the end of the line anywhere, and from "/" at the
// start of a line; ";" separates statements; the extra characters may
// begin an operand where the core expects a symbol.
const char i386_comment_chars[] = "#";
const char line_comment_chars[] = "#/";
const char line_separator_chars[] = ";";
const char extra_symbol_chars[] = "*%-([{";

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

  apply_syntax();
}

// What the syntax and the naked-register choice mean to the expression
// parser and the character classes; md_begin applies the options' choice.
void apply_syntax(void) {
  // The Intel full-pointer operator "seg:expr".
  expr_set_rank(O_md2, intel_syntax ? 10 : 0);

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

// ---------------------------------------------------------------------------
// Jump relaxation.

// Reaches of a one-byte displacement, measured from the end of the
// displacement field.
#define BYTE_REACH 127 + 1, -128 + 1

const relax_typeS md_relax_table[] = {
    // jmp: short, short in 16-bit code, 32-bit, 16-bit displacement.
    {BYTE_REACH, 1, ENCODE_RELAX_STATE(UNCOND_JUMP, BIG)},
    {BYTE_REACH, 1, ENCODE_RELAX_STATE(UNCOND_JUMP, BIG16)},
    {0, 0, 4, 0},
    {0, 0, 2, 0},
    // jcc with the two-byte long forms.
    {BYTE_REACH, 1, ENCODE_RELAX_STATE(COND_JUMP, BIG)},
    {BYTE_REACH, 1, ENCODE_RELAX_STATE(COND_JUMP, BIG16)},
    {0, 0, 5, 0},
    {0, 0, 3, 0},
    // jcc of processors before the 386: in 16-bit code the long form is an
    // inverted jcc over a near jmp.
    {BYTE_REACH, 1, ENCODE_RELAX_STATE(COND_JUMP86, BIG)},
    {BYTE_REACH, 1, ENCODE_RELAX_STATE(COND_JUMP86, BIG16)},
    {0, 0, 5, 0},
    {0, 0, 4, 0},
};
#undef BYTE_REACH

namespace {

constexpr zel_reloc_code_real_type NO_RELOC = ZEL_RELOC_NONE;

[[noreturn]] void bad_case(long value) {
  drob_fatal("Case value %ld unexpected at line %d of file \"%s\"\n", value, __LINE__, __FILE__);
}

int elf_visibility(symbolS *sym) {
  asymbol *bsym = symbol_get_zelsym(sym);
  return reinterpret_cast<elf_symbol_type *>(bsym)->internal_elf_sym.st_other & 3;
}

// Whether a jump to SYM, in the section being relaxed, may be resolved
// there: nothing at link time can take the target elsewhere.
bool elf_symbol_resolved_in_segment_p(symbolS *sym, offsetT fr_var) {
  // A local label kept compact is none of the cases below: asking for its
  // ELF symbol would make it a full symbol for nothing.
  if (symbol_compact_local_p(sym)) {
    symbol_note_relaxed_label(sym);
    return true;
  }
  // An indirect function always goes through the PLT.
  if (symbol_get_zelsym(sym)->flags & SYM_INDIRECT_FUNCTION) return false;
  if (!S_IS_EXTERNAL(sym)) return !S_IS_WEAK(sym);
  // Non-default visibility cannot be preempted.
  if (elf_visibility(sym) != STV_DEFAULT) return true;
  // A jump that names its own relocation (@PLT and the like) keeps it.
  if (fr_var != NO_RELOC) return false;
  // A default-visibility global of a shared object may be preempted.
  return !shared;
}

}  // namespace

int i386_frag_max_var(fragS *frag) {
  yelm_assert(frag->fr_type == rs_machine_dependent);
  return TYPE_FROM_RELAX_STATE(frag->fr_subtype) == UNCOND_JUMP ? 4 : 5;
}

int md_estimate_size_before_relax(fragS *fragP, segT segment) {
  if (S_GET_SEGMENT(fragP->fr_symbol) == segment &&
      elf_symbol_resolved_in_segment_p(fragP->fr_symbol, fragP->fr_var))
    return md_relax_table[fragP->fr_subtype].rlx_length;

  // The target is elsewhere or may move: take the longest form now and
  // leave the displacement to a relocation.
  int size = (fragP->fr_subtype & CODE16) ? 2 : 4;
  unsigned char *opcode = reinterpret_cast<unsigned char *>(fragP->fr_opcode);
  offsetT old_fr_fix = fragP->fr_fix;
  zel_reloc_code_real_type reloc_type =
      fragP->fr_var != NO_RELOC ? static_cast<zel_reloc_code_real_type>(fragP->fr_var)
      : size == 2               ? ZEL_RELOC_16_PCREL
                                : ZEL_RELOC_32_PCREL;

  switch (TYPE_FROM_RELAX_STATE(fragP->fr_subtype)) {
    case UNCOND_JUMP:
      opcode[0] = 0xe9;
      fragP->fr_fix += size;
      fix_new(fragP, old_fr_fix, size, fragP->fr_symbol, fragP->fr_offset, 1, reloc_type);
      break;

    case COND_JUMP86:
      if (size == 2 && (!no_cond_jump_promotion || fragP->fr_var != NO_RELOC)) {
        // The inverted condition skips a near jmp.
        opcode[0] ^= 1;
        opcode[1] = 3;
        opcode[2] = 0xe9;
        fragP->fr_fix += 2 + 2;
        fix_new(fragP, old_fr_fix + 2, 2, fragP->fr_symbol, fragP->fr_offset, 1, reloc_type);
        break;
      }
      [[fallthrough]];
    case COND_JUMP:
      if (no_cond_jump_promotion && fragP->fr_var == NO_RELOC) {
        fragP->fr_fix += 1;
        fixS *fixP = fix_new(fragP, old_fr_fix, 1, fragP->fr_symbol, fragP->fr_offset, 1,
                             ZEL_RELOC_8_PCREL);
        fixP->fx_signed = 1;
        break;
      }
      // 0x7N with a byte becomes 0x0f 0x8N with a word or dword.
      opcode[1] = opcode[0] + 0x10;
      opcode[0] = 0x0f;
      fragP->fr_fix += 1 + size;
      fix_new(fragP, old_fr_fix + 1, size, fragP->fr_symbol, fragP->fr_offset, 1, reloc_type);
      break;

    default:
      bad_case(fragP->fr_subtype);
  }
  frag_wane(fragP);
  return static_cast<int>(fragP->fr_fix - old_fr_fix);
}

void md_convert_frag(zel *, segT, fragS *fragP) {
  unsigned char *opcode = reinterpret_cast<unsigned char *>(fragP->fr_opcode);
  addressT target_address = S_GET_VALUE(fragP->fr_symbol) + fragP->fr_offset;
  addressT opcode_address = fragP->fr_address + fragP->fr_fix;
  offsetT displacement_from_opcode_start = target_address - opcode_address;
  unsigned char *where_to_put_displacement;
  int extension;

  if ((fragP->fr_subtype & BIG) == 0) {
    extension = 1;
    where_to_put_displacement = &opcode[1];
  } else {
    if (no_cond_jump_promotion && TYPE_FROM_RELAX_STATE(fragP->fr_subtype) != UNCOND_JUMP)
      drob_warn_where(fragP->fr_file, fragP->fr_line, "long jump required");

    switch (fragP->fr_subtype) {
      case ENCODE_RELAX_STATE(UNCOND_JUMP, BIG):
        extension = 4;
        opcode[0] = 0xe9;
        where_to_put_displacement = &opcode[1];
        break;
      case ENCODE_RELAX_STATE(UNCOND_JUMP, BIG16):
        extension = 2;
        opcode[0] = 0xe9;
        where_to_put_displacement = &opcode[1];
        break;
      case ENCODE_RELAX_STATE(COND_JUMP, BIG):
      case ENCODE_RELAX_STATE(COND_JUMP86, BIG):
        extension = 5;
        opcode[1] = opcode[0] + 0x10;
        opcode[0] = 0x0f;
        where_to_put_displacement = &opcode[2];
        break;
      case ENCODE_RELAX_STATE(COND_JUMP, BIG16):
        extension = 3;
        opcode[1] = opcode[0] + 0x10;
        opcode[0] = 0x0f;
        where_to_put_displacement = &opcode[2];
        break;
      case ENCODE_RELAX_STATE(COND_JUMP86, BIG16):
        extension = 4;
        opcode[0] ^= 1;
        opcode[1] = 3;
        opcode[2] = 0xe9;
        where_to_put_displacement = &opcode[3];
        break;
      default:
        bad_case(fragP->fr_subtype);
    }
  }

  // Widths below four always hold the displacement; four may not in an
  // x86-64 object.
  offsetT value = displacement_from_opcode_start - extension;
  if (DISP_SIZE_FROM_RELAX_STATE(fragP->fr_subtype) == 4 && object_64bit &&
      (value < INT32_MIN || value > INT32_MAX)) {
    drob_bad_where(fragP->fr_file, fragP->fr_line, "jump target out of range");
    value = 0;
  }
  md_number_to_chars(reinterpret_cast<char *>(where_to_put_displacement), value,
                     DISP_SIZE_FROM_RELAX_STATE(fragP->fr_subtype));
  fragP->fr_fix += extension;
}

// ---------------------------------------------------------------------------
// Code alignment.

namespace {

struct nop_pattern {
  unsigned char length;
  unsigned char bytes[15];
};

// lea and mov forms that leave %esi and %edi unchanged.
constexpr nop_pattern f32_patt[] = {
    {1, {0x90}},
    {2, {0x66, 0x90}},
    {3, {0x8d, 0x76, 0x00}},
    {4, {0x8d, 0x74, 0x26, 0x00}},
    {5, {0x90, 0x8d, 0x74, 0x26, 0x00}},
    {6, {0x8d, 0xb6, 0x00, 0x00, 0x00, 0x00}},
    {7, {0x8d, 0xb4, 0x26, 0x00, 0x00, 0x00, 0x00}},
    {8, {0x90, 0x8d, 0xb4, 0x26, 0x00, 0x00, 0x00, 0x00}},
    {9, {0x89, 0xf6, 0x8d, 0xbc, 0x27, 0x00, 0x00, 0x00, 0x00}},
    {10, {0x8d, 0x76, 0x00, 0x8d, 0xbc, 0x27, 0x00, 0x00, 0x00, 0x00}},
    {11, {0x8d, 0x74, 0x26, 0x00, 0x8d, 0xbc, 0x27, 0x00, 0x00, 0x00, 0x00}},
    {12, {0x8d, 0xb6, 0x00, 0x00, 0x00, 0x00, 0x8d, 0xbf, 0x00, 0x00, 0x00, 0x00}},
    {13, {0x8d, 0xb6, 0x00, 0x00, 0x00, 0x00, 0x8d, 0xbc, 0x27, 0x00, 0x00, 0x00, 0x00}},
    {14, {0x8d, 0xb4, 0x26, 0x00, 0x00, 0x00, 0x00, 0x8d, 0xbc, 0x27, 0x00, 0x00, 0x00, 0x00}},
};

// The multi-byte nop with growing address forms.
constexpr nop_pattern alt_patt[] = {
    {1, {0x90}},
    {2, {0x66, 0x90}},
    {3, {0x0f, 0x1f, 0x00}},
    {4, {0x0f, 0x1f, 0x40, 0x00}},
    {5, {0x0f, 0x1f, 0x44, 0x00, 0x00}},
    {6, {0x66, 0x0f, 0x1f, 0x44, 0x00, 0x00}},
    {7, {0x0f, 0x1f, 0x80, 0x00, 0x00, 0x00, 0x00}},
    {8, {0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {9, {0x66, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {10, {0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

// lea and mov forms of 16-bit code, on %si and %di.
constexpr nop_pattern f16_patt[] = {
    {1, {0x90}},
    {2, {0x66, 0x90}},
    {3, {0x8d, 0x74, 0x00}},
    {4, {0x8d, 0xb4, 0x00, 0x00}},
    {5, {0x90, 0x8d, 0xb4, 0x00, 0x00}},
    {6, {0x89, 0xf6, 0x8d, 0xbd, 0x00, 0x00}},
    {7, {0x8d, 0x74, 0x00, 0x8d, 0xbd, 0x00, 0x00}},
    {8, {0x8d, 0xb4, 0x00, 0x00, 0x8d, 0xbd, 0x00, 0x00}},
};

constexpr int max_code_gap = 31;

// A short jump over the rest of the gap, which is filled with 0x90.
void put_jump_pattern(char *where, int count) {
  memset(where, 0x90, count);
  where[0] = static_cast<char>(0xeb);
  where[1] = static_cast<char>(count - 2);
}

void put_pattern(char *where, const nop_pattern &p) { memcpy(where, p.bytes, p.length); }

// Whether the processor tuned for prefers the 32-bit lea forms.
bool old_tuning(enum processor_type tune) {
  switch (tune) {
    case PROCESSOR_I386:
    case PROCESSOR_I486:
    case PROCESSOR_PENTIUM:
    case PROCESSOR_PENTIUMPRO:
    case PROCESSOR_IAMCU:
    case PROCESSOR_GENERIC32:
      return true;
    default:
      return false;
  }
}

}  // namespace

void i386_align_code(fragS *fragP, int count) {
  if (count <= 0 || count > max_code_gap) return;
  char *where = fragP->fr_literal + fragP->fr_fix;

  if (flag_code == CODE_16BIT) {
    if (count > 8)
      put_jump_pattern(where, count);
    else
      put_pattern(where, f16_patt[count - 1]);
    fragP->fr_var = count;
    return;
  }

  i386_cpu_flags isa_flags;
  static_assert(sizeof isa_flags.array == sizeof fragP->tc_frag_data.isa_flags);
  memcpy(isa_flags.array, fragP->tc_frag_data.isa_flags, sizeof isa_flags.array);
  bool has_nop = cpu_flags_have_nop(isa_flags);
  auto recorded_tune = static_cast<enum processor_type>(fragP->tc_frag_data.tune);

  bool modern;
  // A processor tuned for but unknown to the table (-mtune=i8086 and the
  // like) counts as no tuning at all.
  if (fragP->tc_frag_data.isa == PROCESSOR_UNKNOWN || recorded_tune == PROCESSOR_UNKNOWN) {
    if (cpu_arch_tune == PROCESSOR_UNKNOWN)
      modern = has_nop;
    else
      modern = !old_tuning(cpu_arch_tune);
  } else if (recorded_tune == PROCESSOR_GENERIC64) {
    modern = true;
  } else {
    modern = has_nop;
  }

  if (!modern) {
    // In 64-bit code only the forms without an address override stay
    // harmless, which are the two shortest.
    int limit = flag_code == CODE_64BIT && cpu_flags_have_lm(isa_flags) ? 3 : 15;
    if (count < limit)
      put_pattern(where, f32_patt[count - 1]);
    else
      put_jump_pattern(where, count);
  } else {
    int remaining = count;
    const nop_pattern &longest = alt_patt[9];
    while (remaining > longest.length) {
      remaining -= longest.length;
      put_pattern(where + remaining, longest);
    }
    put_pattern(where, alt_patt[remaining - 1]);
  }
  fragP->fr_var = count;
}

// ---------------------------------------------------------------------------
// The GOT symbol, floating-point literals and address sizes.

static constexpr char GLOBAL_OFFSET_TABLE_NAME[] = "_GLOBAL_OFFSET_TABLE_";

symbolS *md_undefined_symbol(char *name) {
  if (strcmp(name, GLOBAL_OFFSET_TABLE_NAME) != 0) return nullptr;
  if (!GOT_symbol) {
    if (symbol_find(name)) drob_bad("GOT already in symbol table");
    GOT_symbol = symbol_new(name, undefined_section, 0, &zero_address_frag);
  }
  return GOT_symbol;
}

// Exponent letters of floating-point literals, and the type letters of
// "0f1.5" forms.
const char EXP_CHARS[] = "eE";
const char FLT_CHARS[] = "fFdDxX";

const char *md_atof(int type, char *litP, int *sizeP) {
  return ieee_md_atof(type, litP, sizeP, false);
}

valueT md_section_align(segT, valueT size) { return size; }

int x86_address_bytes(void) {
  if (zel_get_mach(stdoutput) & zel_mach_x64_32) return 4;
  return static_cast<int>(zel_arch_bits_per_address(stdoutput) / 8);
}

int x86_dwarf2_addr_size(void) {
  if (x86_elf_abi == X86_64_X32_ABI) return 4;
  return static_cast<int>(zel_arch_bits_per_address(stdoutput) / 8);
}

// ---------------------------------------------------------------------------
// Fix-ups and relocations.

namespace {

// Codes that name something other than the symbol's address (its GOT or
// PLT entry, its TLS offset, its size) and so must keep the symbol.
bool keeps_symbol(zel_reloc_code_real_type code) {
  switch (code) {
    case ZEL_RELOC_SIZE32:
    case ZEL_RELOC_SIZE64:
    case ZEL_RELOC_386_GOTOFF:
    case ZEL_RELOC_386_PLT32:
    case ZEL_RELOC_386_GOT32:
    case ZEL_RELOC_386_GOT32X:
    case ZEL_RELOC_386_TLS_GD:
    case ZEL_RELOC_386_TLS_LDM:
    case ZEL_RELOC_386_TLS_LDO_32:
    case ZEL_RELOC_386_TLS_IE_32:
    case ZEL_RELOC_386_TLS_IE:
    case ZEL_RELOC_386_TLS_GOTIE:
    case ZEL_RELOC_386_TLS_LE_32:
    case ZEL_RELOC_386_TLS_LE:
    case ZEL_RELOC_386_TLS_GOTDESC:
    case ZEL_RELOC_386_TLS_DESC_CALL:
    case ZEL_RELOC_X86_64_PLT32:
    case ZEL_RELOC_X86_64_GOT32:
    case ZEL_RELOC_X86_64_GOTPCREL:
    case ZEL_RELOC_X86_64_GOTPCRELX:
    case ZEL_RELOC_X86_64_REX_GOTPCRELX:
    case ZEL_RELOC_X86_64_TLSGD:
    case ZEL_RELOC_X86_64_TLSLD:
    case ZEL_RELOC_X86_64_DTPOFF32:
    case ZEL_RELOC_X86_64_DTPOFF64:
    case ZEL_RELOC_X86_64_GOTTPOFF:
    case ZEL_RELOC_X86_64_TPOFF32:
    case ZEL_RELOC_X86_64_TPOFF64:
    case ZEL_RELOC_X86_64_GOTOFF64:
    case ZEL_RELOC_X86_64_GOTPC32_TLSDESC:
    case ZEL_RELOC_X86_64_TLSDESC_CALL:
    case ZEL_RELOC_VTABLE_INHERIT:
    case ZEL_RELOC_VTABLE_ENTRY:
      return true;
    default:
      return false;
  }
}

// Codes that tc_gen_reloc passes through as they are.
bool kept_code(zel_reloc_code_real_type code) {
  switch (code) {
    case ZEL_RELOC_SIZE32:
    case ZEL_RELOC_SIZE64:
    case ZEL_RELOC_X86_64_PLT32:
    case ZEL_RELOC_X86_64_GOT32:
    case ZEL_RELOC_X86_64_GOTPCREL:
    case ZEL_RELOC_X86_64_GOTPCRELX:
    case ZEL_RELOC_X86_64_REX_GOTPCRELX:
    case ZEL_RELOC_386_PLT32:
    case ZEL_RELOC_386_GOT32:
    case ZEL_RELOC_386_GOT32X:
    case ZEL_RELOC_386_GOTOFF:
    case ZEL_RELOC_386_GOTPC:
    case ZEL_RELOC_386_TLS_GD:
    case ZEL_RELOC_386_TLS_LDM:
    case ZEL_RELOC_386_TLS_LDO_32:
    case ZEL_RELOC_386_TLS_IE_32:
    case ZEL_RELOC_386_TLS_IE:
    case ZEL_RELOC_386_TLS_GOTIE:
    case ZEL_RELOC_386_TLS_LE_32:
    case ZEL_RELOC_386_TLS_LE:
    case ZEL_RELOC_386_TLS_GOTDESC:
    case ZEL_RELOC_386_TLS_DESC_CALL:
    case ZEL_RELOC_X86_64_TLSGD:
    case ZEL_RELOC_X86_64_TLSLD:
    case ZEL_RELOC_X86_64_DTPOFF32:
    case ZEL_RELOC_X86_64_DTPOFF64:
    case ZEL_RELOC_X86_64_GOTTPOFF:
    case ZEL_RELOC_X86_64_TPOFF32:
    case ZEL_RELOC_X86_64_TPOFF64:
    case ZEL_RELOC_X86_64_GOTOFF64:
    case ZEL_RELOC_X86_64_GOTPC32:
    case ZEL_RELOC_X86_64_GOT64:
    case ZEL_RELOC_X86_64_GOTPCREL64:
    case ZEL_RELOC_X86_64_GOTPC64:
    case ZEL_RELOC_X86_64_GOTPLT64:
    case ZEL_RELOC_X86_64_PLTOFF64:
    case ZEL_RELOC_X86_64_GOTPC32_TLSDESC:
    case ZEL_RELOC_X86_64_TLSDESC_CALL:
    case ZEL_RELOC_RVA:
    case ZEL_RELOC_VTABLE_ENTRY:
    case ZEL_RELOC_VTABLE_INHERIT:
      return true;
    default:
      return false;
  }
}

bool generic_pcrel_code(zel_reloc_code_real_type code) {
  return code == ZEL_RELOC_8_PCREL || code == ZEL_RELOC_16_PCREL || code == ZEL_RELOC_32_PCREL ||
         code == ZEL_RELOC_64_PCREL;
}

// Explicit-addend relocations whose addend is relative to the field's end.
bool addend_from_field_end(zel_reloc_code_real_type code) {
  switch (code) {
    case ZEL_RELOC_X86_64_PLT32:
    case ZEL_RELOC_X86_64_GOT32:
    case ZEL_RELOC_X86_64_GOTPCREL:
    case ZEL_RELOC_X86_64_GOTPCRELX:
    case ZEL_RELOC_X86_64_REX_GOTPCRELX:
    case ZEL_RELOC_X86_64_TLSGD:
    case ZEL_RELOC_X86_64_TLSLD:
    case ZEL_RELOC_X86_64_GOTTPOFF:
    case ZEL_RELOC_X86_64_GOTPC32_TLSDESC:
    case ZEL_RELOC_X86_64_TLSDESC_CALL:
      return true;
    default:
      return false;
  }
}

// 64-bit codes that an x32 object cannot carry.
bool refused_in_x32(zel_reloc_code_real_type code) {
  switch (code) {
    case ZEL_RELOC_X86_64_DTPOFF64:
    case ZEL_RELOC_X86_64_TPOFF64:
    case ZEL_RELOC_64_PCREL:
    case ZEL_RELOC_X86_64_GOTOFF64:
    case ZEL_RELOC_X86_64_GOT64:
    case ZEL_RELOC_X86_64_GOTPCREL64:
    case ZEL_RELOC_X86_64_GOTPC64:
    case ZEL_RELOC_X86_64_GOTPLT64:
    case ZEL_RELOC_X86_64_PLTOFF64:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool tc_i386_fix_names_slot(zel_reloc_code_real_type code) {
  // An x86-64 PLT32 call of a function of the section goes to it
  // directly; i386's PLT32 keeps its relocation.
  return code == ZEL_RELOC_386_PLT32 || code == ZEL_RELOC_386_GOTPC ||
         (addend_from_field_end(code) && code != ZEL_RELOC_X86_64_PLT32);
}

long md_pcrel_from(fixS *fixP) {
  return static_cast<long>(fixP->fx_size + fixP->fx_where + fixP->fx_frag->fr_address);
}

int tc_i386_fix_adjustable(fixS *fixP) {
  // With explicit addends a pc-relative reference into a merge section
  // must name its symbol, or the linker could not tell which piece it is.
  if (use_rela_relocations && fixP->fx_addsy &&
      (S_GET_SEGMENT(fixP->fx_addsy)->flags & MERGE) != 0 && fixP->fx_pcrel)
    return 0;
  // sym - _GLOBAL_OFFSET_TABLE_ becomes a GOT-relative code later.
  if (fixP->fx_subsy && fixP->fx_subsy == GOT_symbol && fixP->fx_r_type == ZEL_RELOC_32_PCREL)
    return 0;
  return keeps_symbol(fixP->fx_r_type) ? 0 : 1;
}

void i386_validate_fix(fixS *fixp) {
  if (fixp->fx_subsy) {
    if (fixp->fx_subsy != GOT_symbol) return;
    if (fixp->fx_r_type == ZEL_RELOC_32_PCREL) {
      if (!object_64bit) {
        // A pc-relative GOT offset exists only in x86-64 objects.
        drob_bad_where(fixp->fx_file, fixp->fx_line, "cannot represent relocation type %s",
                       zel_get_reloc_code_name(ZEL_RELOC_X86_64_GOTPCREL));
        fixp->fx_subsy = nullptr;
        return;
      }
      if (fixp->fx_tcbit2)
        fixp->fx_r_type = fixp->fx_tcbit ? ZEL_RELOC_X86_64_REX_GOTPCRELX : ZEL_RELOC_X86_64_GOTPCRELX;
      else
        fixp->fx_r_type = ZEL_RELOC_X86_64_GOTPCREL;
    } else {
      fixp->fx_r_type = object_64bit ? ZEL_RELOC_X86_64_GOTOFF64 : ZEL_RELOC_386_GOTOFF;
    }
    fixp->fx_subsy = nullptr;
  } else if (!object_64bit) {
    if (fixp->fx_r_type == ZEL_RELOC_386_GOT32 && fixp->fx_tcbit2)
      fixp->fx_r_type = ZEL_RELOC_386_GOT32X;
  }
}

void md_apply_fix(fixS *fixP, valueT *valP, segT seg) {
  char *p = fixP->fx_where + fixP->fx_frag->fr_literal;
  valueT value = *valP;

  if (fixP->fx_pcrel) {
    switch (fixP->fx_r_type) {
      case ZEL_RELOC_64:
        fixP->fx_r_type = ZEL_RELOC_64_PCREL;
        break;
      case ZEL_RELOC_32:
      case ZEL_RELOC_X86_64_32S:
        fixP->fx_r_type = ZEL_RELOC_32_PCREL;
        break;
      case ZEL_RELOC_16:
        fixP->fx_r_type = ZEL_RELOC_16_PCREL;
        break;
      case ZEL_RELOC_8:
        fixP->fx_r_type = ZEL_RELOC_8_PCREL;
        break;
      default:
        break;
    }
  }

  if (fixP->fx_addsy && generic_pcrel_code(fixP->fx_r_type) && !use_rela_relocations) {
    // A REL field holds the addend, relative to the field itself; the core
    // already subtracted the field's position for a symbol it resolved in
    // this section, so that one needs it added back twice.
    segT sym_seg = S_GET_SEGMENT(fixP->fx_addsy);
    valueT position = fixP->fx_where + fixP->fx_frag->fr_address;
    value += position;
    if ((sym_seg == seg || (symbol_section_p(fixP->fx_addsy) && sym_seg != absolute_section)) &&
        !generic_force_reloc(fixP))
      value += position;
  }

  if (fixP->fx_addsy) {
    switch (fixP->fx_r_type) {
      case ZEL_RELOC_386_PLT32:
      case ZEL_RELOC_X86_64_PLT32:
        // The jump points at its own field; the linker adds the PLT entry.
        // A data word's difference is taken from the word's start.
        value = fixP->fx_pcrel_from_start ? fixP->fx_offset : static_cast<valueT>(-4);
        break;
      case ZEL_RELOC_386_TLS_GD:
      case ZEL_RELOC_386_TLS_LDM:
      case ZEL_RELOC_386_TLS_IE_32:
      case ZEL_RELOC_386_TLS_IE:
      case ZEL_RELOC_386_TLS_GOTIE:
      case ZEL_RELOC_386_TLS_GOTDESC:
      case ZEL_RELOC_X86_64_TLSGD:
      case ZEL_RELOC_X86_64_TLSLD:
      case ZEL_RELOC_X86_64_GOTTPOFF:
      case ZEL_RELOC_X86_64_GOTPC32_TLSDESC:
        value = 0;
        S_SET_THREAD_LOCAL(fixP->fx_addsy, fixP->fx_file, fixP->fx_line);
        break;
      case ZEL_RELOC_386_TLS_LE:
      case ZEL_RELOC_386_TLS_LDO_32:
      case ZEL_RELOC_386_TLS_LE_32:
      case ZEL_RELOC_X86_64_DTPOFF32:
      case ZEL_RELOC_X86_64_DTPOFF64:
      case ZEL_RELOC_X86_64_TPOFF32:
      case ZEL_RELOC_X86_64_TPOFF64:
        S_SET_THREAD_LOCAL(fixP->fx_addsy, fixP->fx_file, fixP->fx_line);
        break;
      case ZEL_RELOC_386_TLS_DESC_CALL:
      case ZEL_RELOC_X86_64_TLSDESC_CALL:
        S_SET_THREAD_LOCAL(fixP->fx_addsy, fixP->fx_file, fixP->fx_line);
        fixP->fx_done = 0;
        return;
      case ZEL_RELOC_VTABLE_INHERIT:
      case ZEL_RELOC_VTABLE_ENTRY:
        fixP->fx_done = 0;
        return;
      default:
        break;
    }
  }

  *valP = value;
  if (!fixP->fx_addsy) {
    fixP->fx_done = 1;
  } else if (use_rela_relocations) {
    // The addend goes into the relocation; the field stays 0.
    fixP->fx_no_overflow = 1;
    fixP->fx_addnumber = value;
    value = 0;
  }
  md_number_to_chars(p, value, fixP->fx_size);
}

arelent *tc_gen_reloc(asection *section, fixS *fixp) {
  zel_reloc_code_real_type code;

  switch (fixp->fx_r_type) {
    case ZEL_RELOC_SIZE32:
    case ZEL_RELOC_SIZE64:
      if (fixp->fx_addsy && S_IS_DEFINED(fixp->fx_addsy) && !S_IS_EXTERNAL(fixp->fx_addsy)) {
        // The size of a local symbol is known here.
        valueT value = S_GET_SIZE(fixp->fx_addsy) + fixp->fx_offset;
        if (fixp->fx_r_type == ZEL_RELOC_SIZE32 && value > 0xffffffffu)
          drob_bad_where(fixp->fx_file, fixp->fx_line, "symbol size computation overflow");
        fixp->fx_addsy = nullptr;
        fixp->fx_subsy = nullptr;
        md_apply_fix(fixp, &value, nullptr);
        return nullptr;
      }
      code = fixp->fx_r_type;
      break;
    case ZEL_RELOC_X86_64_32S:
      if (!fixp->fx_pcrel) {
        code = fixp->fx_r_type;
        break;
      }
      [[fallthrough]];
    default:
      if (kept_code(fixp->fx_r_type)) {
        code = fixp->fx_r_type;
        break;
      }
      if (fixp->fx_pcrel) {
        switch (fixp->fx_size) {
          case 1:
            code = ZEL_RELOC_8_PCREL;
            break;
          case 2:
            code = ZEL_RELOC_16_PCREL;
            break;
          case 4:
            code = ZEL_RELOC_32_PCREL;
            break;
          case 8:
            code = ZEL_RELOC_64_PCREL;
            break;
          default:
            drob_bad_where(fixp->fx_file, fixp->fx_line, "can not do %d byte pc-relative relocation",
                           fixp->fx_size);
            code = ZEL_RELOC_32_PCREL;
            break;
        }
      } else {
        switch (fixp->fx_size) {
          case 1:
            code = ZEL_RELOC_8;
            break;
          case 2:
            code = ZEL_RELOC_16;
            break;
          case 4:
            code = ZEL_RELOC_32;
            break;
          case 8:
            code = ZEL_RELOC_64;
            break;
          default:
            drob_bad_where(fixp->fx_file, fixp->fx_line, "can not do %d byte relocation",
                           fixp->fx_size);
            code = ZEL_RELOC_32;
            break;
        }
      }
      break;
  }

  if (GOT_symbol && fixp->fx_addsy == GOT_symbol) {
    if (code == ZEL_RELOC_32 || code == ZEL_RELOC_32_PCREL || code == ZEL_RELOC_X86_64_32S)
      code = object_64bit ? ZEL_RELOC_X86_64_GOTPC32 : ZEL_RELOC_386_GOTPC;
    else if (code == ZEL_RELOC_64 || code == ZEL_RELOC_64_PCREL)
      code = ZEL_RELOC_X86_64_GOTPC64;
  }

  // The record lives as long as the object being written.
  arelent *rel = static_cast<arelent *>(obstack_alloc(&notes, sizeof(arelent)));
  rel->sym_ptr_ptr = static_cast<asymbol **>(obstack_alloc(&notes, sizeof(asymbol *)));
  *rel->sym_ptr_ptr = symbol_get_zelsym(fixp->fx_addsy ? fixp->fx_addsy : abs_section_sym);
  rel->address = fixp->fx_frag->fr_address + fixp->fx_where;

  if (!use_rela_relocations) {
    // REL: the addend sits in the field; a vtable entry has no field and
    // carries its offset in the address.
    if (fixp->fx_r_type == ZEL_RELOC_VTABLE_ENTRY) rel->address = fixp->fx_offset;
    rel->addend = 0;
  } else {
    if (disallow_64bit_reloc && refused_in_x32(code))
      drob_bad_where(fixp->fx_file, fixp->fx_line, "cannot represent relocation type %s in x32 mode",
                     zel_get_reloc_code_name(code));
    if (!fixp->fx_pcrel)
      rel->addend = fixp->fx_offset;
    else if (fixp->fx_pcrel_from_start && addend_from_field_end(code))
      rel->addend = fixp->fx_offset;
    else if (addend_from_field_end(code))
      rel->addend = fixp->fx_offset - fixp->fx_size;
    else
      rel->addend = section->vma - fixp->fx_size + fixp->fx_addnumber + md_pcrel_from(fixp);
  }

  rel->howto = zel_reloc_type_lookup(stdoutput, code);
  if (!rel->howto) {
    drob_bad_where(fixp->fx_file, fixp->fx_line, "cannot represent relocation type %s",
                   zel_get_reloc_code_name(code));
    // Keep going with a harmless howto; no object is written after an error.
    rel->howto = zel_reloc_type_lookup(stdoutput, ZEL_RELOC_32);
    yelm_assert(rel->howto != nullptr);
  }
  return rel;
}

// ---------------------------------------------------------------------------
// Data directives.

zel_reloc_code_real_type x86_cons(expressionS *exp, int size) {
  zel_reloc_code_real_type got_reloc = NO_RELOC;

  if (intel_syntax) i386_intel_forget_failed_brackets();
  intel_syntax = -intel_syntax;
  exp->X_md = 0;
  if (size == 4 || (object_64bit && size == 8)) {
    // Values such as sym@GOTOFF.
    char *save = input_line_pointer;
    int adjust = 0;
    char *gotfree_input_line = lex_got(&got_reloc, &adjust, nullptr);
    if (gotfree_input_line) input_line_pointer = gotfree_input_line;
    expression(exp);
    if (gotfree_input_line) {
      // The expression was read from the copy; move as far in the line.
      input_line_pointer = save + (input_line_pointer - gotfree_input_line) + adjust;
      free(gotfree_input_line);
      if (exp->X_op == O_constant || exp->X_op == O_absent || exp->X_op == O_illegal ||
          exp->X_op == O_register || exp->X_op == O_big) {
        char c = *input_line_pointer;
        *input_line_pointer = '\0';
        drob_bad("missing or invalid expression `%s'", save);
        *input_line_pointer = c;
      }
    }
  } else {
    expression(exp);
  }
  intel_syntax = -intel_syntax;
  if (intel_syntax) i386_intel_simplify(exp);
  return got_reloc;
}

void x86_cons_fix_new(fragS *frag, unsigned int off, unsigned int len, expressionS *exp,
                      zel_reloc_code_real_type r) {
  r = reloc(len, 0, cons_sign, r);
  fix_new_exp(frag, off, len, exp, 0, r);
}

// ---------------------------------------------------------------------------
// Section hooks of `.section`.

int i386_elf_section_type(const char *str, size_t len) {
  if (flag_code == CODE_64BIT && len == sizeof "unwind" - 1 && strncmp(str, "unwind", 6) == 0)
    return SHT_X86_64_UNWIND;
  return -1;
}

zel_vma x86_64_section_letter(int letter, const char **ptr_msg) {
  if (flag_code == CODE_64BIT) {
    if (letter == 'l') return SHF_X86_64_LARGE;
    *ptr_msg = "bad .section directive: want a,l,w,x,M,S,G,T in string";
  } else {
    *ptr_msg = "bad .section directive: want a,w,x,M,S,G,T in string";
  }
  return static_cast<zel_vma>(-1);
}

zel_vma x86_64_section_word(char *str, size_t len) {
  if (flag_code == CODE_64BIT && len == sizeof "large" - 1 && strncmp(str, "large", 5) == 0)
    return SHF_X86_64_LARGE;
  return static_cast<zel_vma>(-1);
}

// ---------------------------------------------------------------------------
// Call-frame hooks.

void tc_x86_parse_to_dw2regnum(expressionS *exp) {
  // Register names of call-frame directives need no "%" and may hold a
  // "." (fs.base); the pseudo registers count too.
  int saved_naked_reg = allow_naked_reg;
  char saved_register_dot = register_chars[static_cast<unsigned char>('.')];
  allow_naked_reg = 1;
  register_chars[static_cast<unsigned char>('.')] = '.';
  allow_pseudo_reg = 1;
  expression_and_evaluate(exp);
  allow_pseudo_reg = 0;
  register_chars[static_cast<unsigned char>('.')] = saved_register_dot;
  allow_naked_reg = saved_naked_reg;

  if (exp->X_op == O_register && exp->X_add_number >= 0) {
    if (static_cast<addressT>(exp->X_add_number) < i386_regtab_size) {
      exp->X_op = O_constant;
      exp->X_add_number = i386_regtab[exp->X_add_number].dw2_regnum[flag_code >> 1];
    } else {
      exp->X_op = O_illegal;
    }
  }
}

void tc_x86_frame_initial_instructions(void) {
  // The stack pointer's number, found once for 32-bit and once for 64-bit
  // code.
  static unsigned int sp_regno[2];
  int mode = flag_code >> 1;
  if (!sp_regno[mode]) {
    static char sp_names[2][4] = {"esp", "rsp"};
    char *saved_input = input_line_pointer;
    expressionS exp;
    input_line_pointer = sp_names[mode];
    tc_x86_parse_to_dw2regnum(&exp);
    yelm_assert(exp.X_op == O_constant && exp.X_add_number);
    sp_regno[mode] = static_cast<unsigned int>(exp.X_add_number);
    input_line_pointer = saved_input;
  }
  cfi_add_CFA_def_cfa(sp_regno[mode], -x86_cie_data_alignment);
  cfi_add_CFA_offset(x86_dwarf2_return_column, x86_cie_data_alignment);
}
