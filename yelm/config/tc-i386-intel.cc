// Intel-syntax operands and the expression hooks that let any expression
// name a register.
#include "config/tc-i386-insn.h"

#include <cstring>

int intel_float_operand(const char *mnemonic) {
  // The FP instructions whose operand is not a floating-point value.
  if (mnemonic[0] != 'f')
    return 0;
  switch (mnemonic[1]) {
    case 'i':
      return 2;  // integer operation
    case 'x':
      if (mnemonic[2] == 'r' || mnemonic[2] == 's')
        return 0;  // fxrstor, fxsave
      break;
    case 'l':
      if (mnemonic[2] == 'd' && (mnemonic[3] == 'c' || mnemonic[3] == 'e'))
        return 3;  // fldcw, fldenv
      break;
    case 'n':
      if (mnemonic[2] != 'o' /* fnop */)
        return 3;  // non-waiting control op
      break;
    case 'r':
      if (mnemonic[2] == 's')
        return 3;  // frstor, frstpm
      break;
    case 's':
      if (mnemonic[2] == 'a')
        return 3;  // fsave
      if (mnemonic[2] == 't') {
        switch (mnemonic[3]) {
          case 'c':  // fstcw
          case 'd':  // fstdw
          case 'e':  // fstenv
          case 's':  // fstsw, fstsg
            return 3;
        }
      }
      break;
  }
  return 1;
}

int i386_parse_name(char *name, expressionS *e, char *nextcharP) {
  char *end = input_line_pointer;
  *end = *nextcharP;
  char *reg_end;
  const reg_entry *r = parse_register(name, &reg_end);
  if (r && reg_end >= end) {
    *nextcharP = *reg_end;
    *reg_end = '\0';
    input_line_pointer = reg_end;
    e->X_op = O_register;
    e->X_add_number = r - i386_regtab;
    e->X_add_symbol = nullptr;
    e->X_op_symbol = nullptr;
    e->X_md = 0;
    return 1;
  }
  *end = '\0';
  return 0;
}

void md_operand(expressionS *e) {
  if (*input_line_pointer == '%') {
    char *end;
    const reg_entry *r = parse_real_register(input_line_pointer, &end);
    if (r) {
      e->X_op = O_register;
      e->X_add_number = r - i386_regtab;
      input_line_pointer = end;
    }
  }
}

operatorT i386_operator(const char *name, unsigned int operands, char *pc) {
  (void)name;
  (void)operands;
  (void)pc;
  return O_absent;
}

int i386_need_index_operator(void) { return intel_syntax < 0; }

int i386_intel_simplify(expressionS *e) {
  (void)e;
  return 1;
}

int i386_intel_operand(char *operand_string, int got_a_float) {
  (void)got_a_float;
  drob_bad("invalid expression `%s'", operand_string);
  return 0;
}
