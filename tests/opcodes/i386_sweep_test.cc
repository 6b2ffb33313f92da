// Every row of the assembler's opcode table, by extension group: a valid
// statement is made from the row's operand slots, assembled by drob, and
// read back by the project's disassembler.  The disassembler's text must
// name the row's mnemonic (or the generic form of a compare whose predicate
// the name carries) and, in both syntaxes, assemble again to the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../opcodes/i386-opc.h"
#include "drob/elf_test_reader.h"
#include "utils/program_test_util.h"

namespace {

const std::string drob = std::string(MORVANE_BINARY_DIR) + "/bin/drob";
const std::string vask = std::string(MORVANE_BINARY_DIR) + "/bin/vask";

// The group of a row: the first feature flag it needs, or "base".
std::string group_of(const insn_template &t) {
  if (t.opcode_modifier.bitfield.sse2avx)
    return "sse2avx";
#define NAME(flag)                                                     \
  if (t.cpu_flags.bitfield.flag && std::string(#flag) != "cpu64" &&     \
      std::string(#flag) != "cpuno64" && std::string(#flag) != "cpuavx512vl") \
    return std::string(#flag).substr(3);
  I386_CPU_FLAG_FIELDS(NAME)
#undef NAME
  return "base";
}

// An operand for one slot of a row, in AT&T syntax for 64-bit code or, with
// CODE32, for 32-bit code; an empty string when the sweep does not make that
// kind of operand.
std::string operand_for(const insn_template &t, unsigned slot, bool rounding_slot,
                        unsigned &next_reg, bool code32) {
  const i386_operand_type &o = t.operand_types[slot];
  const auto &b = o.bitfield;
  std::string n = std::to_string(next_reg++);
  if (rounding_slot)
    return t.opcode_modifier.bitfield.staticrounding ? "{rn-sae}" : "{sae}";
  if (b.imm8 || b.imm8s)
    return "$0x1";
  if (b.vec_imm4)
    return "$0x1";
  if (b.regzmm) return "%zmm" + n;
  if (b.regymm) return "%ymm" + n;
  if (b.regxmm) return "%xmm" + n;
  if (b.regmask) return "%k" + n;
  if (b.reg64) return code32 ? "" : "%r" + std::to_string(8 + next_reg % 8);
  if (b.reg32) return "%e" + std::string(next_reg % 2 ? "cx" : "dx");
  if (b.regmmx) return "%mm" + n;
  if (b.regbnd) return "%bnd" + std::to_string(next_reg % 4);
  if (b.reg8) return "%cl";
  if (b.floatacc) return "%st";
  if (b.floatreg) return "%st(" + std::to_string(next_reg % 8) + ")";
  if (b.imm32 || b.imm32s) return "$0x1";
  if (b.baseindex) {
    static const char *const index[] = {"", "%xmm", "%ymm", "%zmm"};
    unsigned vsib = t.opcode_modifier.bitfield.vecsib;
    std::string base = code32 ? "%eax" : "%rax";
    if (vsib)
      return "0x40(" + base + "," + index[vsib] + (code32 ? "7" : "9") + ",4)";
    return "0x40(" + base + ")";
  }
  return "";
}

struct Made {
  const insn_template *row;
  std::string statement;
};

// The statement for a row, or empty when the sweep leaves the row out.
// Groups of rows without VEX or EVEX that the sweep covers too.
const char *const other_groups[] = {"a3dnow", "a3dnowa", "mpx", "vmx", "svme", "smx", "padlock",
                                    "tbm", "lwp", "sse4a", "ept", "vmfunc", "se1", "invpcid",
                                    "prefetchwt1", "mmx", "sse", "sse2", "sse3", "ssse3",
                                    "sse4_1", "sse4_2", "aes", "pclmul", "sha", "abm", "lzcnt",
                                    "movbe", "adx", "rdrnd", "rdseed", "fsgsbase", "xsave",
                                    "xsaveopt", "xsavec", "xsaves", "clflushopt", "clwb", "rdpid",
                                    "rtm", "smap", "ospke", "clzero", "cx16", "rdtscp", "8087",
                                    "i186", "i286", "i386", "i486", "i686", "base", "287", "387",
                                    "687", "pcommit"};

std::string statement_for(const insn_template &t, bool code32) {
  const auto &m = t.opcode_modifier.bitfield;
  bool other = false;
  for (const char *g : other_groups)
    other |= group_of(t) == g;
  if (!(m.vex || m.evex || other) || m.intelsyntax || m.firstxmm0 || m.implicit1stxmm0 ||
      m.isprefix || m.isstring || m.ugh)
    return "";
  // Their registers are implied; other tests name them.  An fwait is
  // listed as one instruction with the x87 instruction after it, ud2b as
  // ud1 with the next bytes as its ModRM byte.
  for (const char *name : {"monitor", "mwait", "fwait", "ud2b"})
    if (t.name == std::string(name))
      return "";
  // Register operands of the SVM forms must be the implied registers.
  if (t.cpu_flags.bitfield.cpusvme) {
    std::string text = t.name;
    for (unsigned k = 0; k < t.operands; k++)
      text += !k ? (t.operand_types[0].bitfield.reg64 ? " %rax" : " %eax") : ",%ecx";
    return text;
  }
  unsigned rounding = ~0u;
  if (m.staticrounding || m.sae)
    for (unsigned k = 0; k < t.operands; k++)
      if (t.operand_types[k].bitfield.imm8)
        rounding = k;
  std::string text = t.name;
  unsigned next_reg = 1;
  bool has_mem = false, has_reg = false;
  for (unsigned k = 0; k < t.operands; k++) {
    std::string op = operand_for(t, k, k == rounding, next_reg, code32);
    if (op.empty())
      return "";
    if (t.operand_types[k].bitfield.jumpabsolute)
      op = "*" + op;
    has_mem |= op.find('(') != std::string::npos;
    has_reg |= op.rfind("%r", 0) == 0 || op.rfind("%e", 0) == 0 || op == "%cl";
    text += (k ? "," : " ") + op;
  }
  // A memory operand of a size that the row alone does not fix needs the
  // size in the mnemonic; the sweep keeps to rows that need none (x87
  // memory forms default to their short size).
  unsigned suffixes = !m.no_bsuf + !m.no_wsuf + !m.no_lsuf + !m.no_qsuf;
  if (!has_reg && !m.floatmf && !m.defaultsize && (m.w || (has_mem && suffixes > 1)))
    return "";
  if (m.nodefmask || m.masking == 2)
    text += "{%k1}";
  else if (m.masking)
    text += "{%k2}{z}";
  return text;
}

struct Listed {
  std::string mnemonic, text;
};

// The instructions that the disassembler lists for each code section of an
// object, by section name.
std::map<std::string, std::vector<Listed>> disassemble(const ScratchDir &dir,
                                                       const std::string &object,
                                                       const std::string &options) {
  run_result r = run_shell(dir, "'" + vask + "' -d --no-show-raw-insn " + options + " " + object);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::vector<Listed>> out;
  std::vector<Listed> *section = nullptr;
  const std::string head = "Disassembly of section ";
  for (const std::string &line : lines_of(r.out)) {
    if (line.rfind(head, 0) == 0 && line.size() > head.size() + 1) {
      section = &out[line.substr(head.size(), line.size() - head.size() - 1)];
      continue;
    }
    size_t tab = line.find(":\t");
    if (!section || tab == std::string::npos || line[0] != ' ')
      continue;
    std::string rest = line.substr(tab + 2);
    while (!rest.empty() && rest.back() == ' ')
      rest.pop_back();
    if (rest.empty())
      continue;
    // A repeat prefix that belongs to the instruction comes first.
    std::string mnemonic = rest.substr(0, rest.find(' '));
    if (mnemonic == "repz" && rest.size() > 5)
      mnemonic = rest.substr(5, rest.find(' ', 5) - 5);
    section->push_back({mnemonic, rest});
  }
  return out;
}

std::string section_bytes(const std::string &path, const std::string &name) {
  auto obj = elf_test::read(read_file(path));
  if (!obj || !obj->section(name))
    return "";
  return obj->section(name)->contents;
}

// The mnemonic the disassembler prints stands for the row: the same name,
// the same name with or without a size suffix, or for compares whose name
// carries the predicate another predicate's name of the same family.
bool same_mnemonic(const std::string &row, const std::string &listed) {
  if (row == listed)
    return true;
  // The padlock names are also written without the dash; xstore is
  // xstore-rng.
  auto undashed = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
    return s == "xstore" ? std::string("xstorerng") : s;
  };
  if (undashed(row) == undashed(listed))
    return true;
  if (listed.size() == row.size() + 1 && listed.compare(0, row.size(), row) == 0)
    return true;
  if (row.size() == listed.size() + 1 && row.compare(0, listed.size(), listed) == 0)
    return true;
  // The carry-less multiplies name the halves they take.
  for (const char *family : {"vpclmul", "pclmul"})
    if (row.rfind(family, 0) == 0 && listed.rfind(family, 0) == 0)
      return true;
  // movd with a 64-bit general register is movq; the sign and zero
  // extensions are listed with both sizes in the name.
  if (row == "movd" && listed == "movq")
    return true;
  for (const char *family : {"movs", "movz"})
    if ((row == std::string(family) + "x" || row.rfind(family, 0) == 0) &&
        listed.rfind(family, 0) == 0 && listed.size() == 6 &&
        std::string("bw").find(listed[4]) != std::string::npos &&
        std::string("wlq").find(listed[5]) != std::string::npos &&
        (row.size() == 5 || row[4] == listed[4]))
      return true;
  if (row == "sal" && listed == "shl")
    return true;
  // A condition has several names; the listing uses one.
  for (const char *family : {"cmov", "set"}) {
    std::string f = family;
    if (row.rfind(f, 0) != 0 || listed.rfind(f, 0) != 0)
      continue;
    static const std::map<std::string, std::string> canonical = {
        {"c", "b"},    {"nae", "b"},  {"na", "be"}, {"nb", "ae"}, {"nc", "ae"},
        {"nbe", "a"},  {"ng", "le"},  {"nge", "l"}, {"nl", "ge"}, {"nle", "g"},
        {"nz", "ne"},  {"z", "e"},    {"po", "np"}, {"pe", "p"}};
    auto condition = [&](const std::string &s) {
      std::string c = s.substr(f.size());
      auto it = canonical.find(c);
      return it == canonical.end() ? c : it->second;
    };
    return condition(row) == condition(listed);
  }
  // Other names of one instruction, and the disassembler's note on the 287
  // protected-mode instructions.
  static const std::pair<const char *, const char *> aliases[] = {
      {"fcmovnae", "fcmovb"}, {"fcmovna", "fcmovbe"}, {"fcmovae", "fcmovnb"},
      {"fcmova", "fcmovnbe"}, {"fcompi", "fcomip"},   {"fucompi", "fucomip"},
      {"cbw", "cbtw"},        {"cwde", "cwtl"},       {"cdqe", "cltq"},
      {"cwd", "cwtd"},        {"cdq", "cltd"},        {"cqo", "cqto"},
      {"clr", "xor"},         {"movsx", "movslq"},    {"movsxd", "movslq"},
      {"retf", "lret"}};
  for (const auto &[a, b] : aliases)
    if (row == a && listed == b)
      return true;
  if (listed.compare(0, row.size() + 1, row + "(") == 0)
    return true;
  for (const char *family : {"vcmp", "vpcmp", "vpcom", "cmp"}) {
    std::string f = family;
    if (row.rfind(f, 0) == 0 && listed.rfind(f, 0) == 0) {
      auto type = [&f](const std::string &s) {
        static const char *const fp_types[] = {"ps", "pd", "ss", "sd"};
        static const char *const int_types[] = {"uq", "ud", "uw", "ub", "q", "d", "w", "b"};
        bool fp = f == "vcmp" || f == "cmp";
        for (const char *t : fp ? std::vector<const char *>(std::begin(fp_types), std::end(fp_types))
                                         : std::vector<const char *>(std::begin(int_types), std::end(int_types))) {
          std::string ts = t;
          if (s.size() >= ts.size() && s.compare(s.size() - ts.size(), ts.size(), ts) == 0)
            return ts;
        }
        return std::string();
      };
      // Unsigned integer compares end in u<type>; the generic name does too.
      std::string a = type(row), b = type(listed);
      if (a == b || (a.size() == 2 && a[0] == 'u' && b == a.substr(1)) ||
          (b.size() == 2 && b[0] == 'u' && a == b.substr(1)))
        return true;
    }
  }
  return false;
}

TEST(I386Sweep, RowsReadBackInBothSyntaxes) {
  // Rows by group, in 64-bit code; the rows that exist only outside it in
  // 32-bit code, as groups of their own.
  std::map<std::string, std::vector<Made>> groups;
  std::set<std::string> mnemonics;
  for (const insn_template *t = i386_optab; t->name; t++) {
    mnemonics.insert(t->name);
    bool code32 = t->cpu_flags.bitfield.cpuno64;
    std::string s = statement_for(*t, code32);
    if (!s.empty())
      groups[(code32 ? "32:" : "") + group_of(*t)].push_back({t, s});
  }
  ASSERT_TRUE(groups.count("avx512f"));
  ASSERT_TRUE(groups.count("avx"));
  ASSERT_TRUE(groups.count("32:base"));
  // All groups go through one run of each program, a section a group; the
  // VEX forms of SSE mnemonics are chosen with -msse2avx, so they run apart,
  // and so do the 32-bit groups.
  std::map<std::string, std::string> section_of;
  for (const auto &[group, rows] : groups)
    section_of[group] = ".g" + std::to_string(section_of.size());
  auto section_line = [&](const std::string &group) {
    return ".section " + section_of[group] + ",\"ax\",@progbits\n";
  };
  for (const char *options : {"--64", "--64 -msse2avx", "--32"}) {
    SCOPED_TRACE(options);
    const std::string mode = std::string(options).substr(0, 4);
    auto in_pass = [&](const std::string &group) {
      if (mode == "--32")
        return group.rfind("32:", 0) == 0;
      return group.rfind("32:", 0) != 0 &&
             (group == "sse2avx") == (std::string(options).find("sse2avx") != std::string::npos);
    };
    ScratchDir dir;
    std::string source;
    for (const auto &[group, rows] : groups) {
      if (!in_pass(group))
        continue;
      source += section_line(group);
      for (const Made &m : rows)
        source += m.statement + "\n";
    }
    dir.write("in.s", source);
    run_result as = run_shell(dir, "timeout 300 '" + drob + "' " + options + " -o out.o in.s");
    ASSERT_EQ(as.status, 0) << as.err;
    EXPECT_EQ(as.err, "");
    std::map<std::string, std::vector<Listed>> att_all = disassemble(dir, "out.o", "");
    std::map<std::string, std::vector<Listed>> intel_all = disassemble(dir, "out.o", "-M intel");
    std::string att_again, intel_again = ".intel_syntax noprefix\n";
    for (const auto &[group, rows] : groups) {
      if (!in_pass(group))
        continue;
      SCOPED_TRACE(group);
      const std::vector<Listed> &att = att_all[section_of[group]];
      const std::vector<Listed> &intel = intel_all[section_of[group]];
      ASSERT_EQ(att.size(), rows.size());
      ASSERT_EQ(intel.size(), rows.size());
      att_again += section_line(group);
      intel_again += section_line(group);
      for (size_t k = 0; k < rows.size(); k++) {
        EXPECT_TRUE(same_mnemonic(rows[k].row->name, att[k].mnemonic) ||
                    (group == "sse2avx" &&
                     same_mnemonic(std::string("v") + rows[k].row->name, att[k].mnemonic)))
            << rows[k].statement << " read back as " << att[k].text;
        // A predicate name that the disassembler has and the table has not
        // (the byte and word integer compares) is left as written.
        // So, in the Intel text, are the non-commutative x87 forms, which the
        // Intel listing names as AT&T does and Intel syntax as the processor
        // does, and the far-pointer loads, listed with TBYTE PTR when the
        // pointer has a 64-bit offset, which the assembler's rows do not take.
        bool known = mnemonics.count(att[k].mnemonic) != 0;
        static const std::set<std::string> att_only = {"fsub",  "fsubr",  "fdiv", "fdivr",
                                                       "fsubp", "fsubrp", "fdivp", "fdivrp",
                                                       "lfs",   "lgs",    "lss"};
        bool intel_known = known && !att_only.count(att[k].mnemonic);
        att_again += (known ? att[k].text : rows[k].statement) + "\n";
        intel_again += (intel_known ? intel[k].text : ".att_syntax prefix\n" + rows[k].statement +
                                                          "\n.intel_syntax noprefix") + "\n";
      }
    }
    // The listed text, in either syntax, assembles to the same bytes.
    for (const auto &[name, text] : {std::pair<std::string, std::string>{"att", att_again},
                                     {"intel", intel_again}}) {
      SCOPED_TRACE(name);
      dir.write(name + ".s", text);
      run_result again = run_shell(dir, "timeout 300 '" + drob + "' " + mode + " -o " + name +
                                            ".o " + name + ".s");
      ASSERT_EQ(again.status, 0) << again.err;
      std::map<std::string, std::vector<Listed>> relisted;
      for (const auto &[group, rows] : groups) {
        if (!in_pass(group))
          continue;
        const std::string &sec = section_of[group];
        if (section_bytes(dir.file(name + ".o"), sec) == section_bytes(dir.file("out.o"), sec))
          continue;
        // Name the first statement whose bytes differ.
        if (relisted.empty())
          relisted = disassemble(dir, name + ".o", "");
        const std::vector<Listed> &att = att_all[sec], &back = relisted[sec];
        for (size_t k = 0; k < rows.size() && k < back.size(); k++)
          if (back[k].text != att[k].text) {
            ADD_FAILURE() << rows[k].statement << ": " << att[k].text << " became "
                          << back[k].text;
            break;
          }
        ADD_FAILURE() << group << ": bytes differ";
      }
    }
  }
}

}  // namespace
