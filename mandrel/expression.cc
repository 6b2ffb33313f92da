// Script expressions: the tree nodes, their builders, evaluation and
// printing.  Values are unsigned 64-bit and wrap; a value may be relative
// to an output section, which the arithmetic keeps or drops operator by
// operator.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "mandrel/errors.h"
#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/script.h"
#include "mandrel/script-sections.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"

namespace mandrel {

struct Expression::Expression_eval_info {
  const Symbol_table *symtab;
  const Layout *layout;
  bool check_assertions;
  bool is_dot_available;
  uint64_t dot_value;
  Output_section *dot_section;
  Output_section **result_section_pointer;
  uint64_t *result_alignment_pointer;
  vadeda::STT *type_pointer;
  vadeda::STV *vis_pointer;
  unsigned char *nonvis_pointer;
  bool *is_valid_pointer;
  // Where a reference to a section without an address was written.
  const std::string **invalid_position;
};

typedef Expression::Expression_eval_info Eval_info;

uint64_t Expression::eval(const Symbol_table *symtab, const Layout *layout,
                          bool check_assertions) {
  return eval_maybe_dot(symtab, layout, check_assertions, false, 0, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, false, nullptr);
}

uint64_t Expression::eval_with_dot(const Symbol_table *symtab, const Layout *layout,
                                   bool check_assertions, uint64_t dot_value,
                                   Output_section *dot_section, Output_section **result_section,
                                   uint64_t *result_alignment, bool is_section_dot_assignment) {
  return eval_maybe_dot(symtab, layout, check_assertions, true, dot_value, dot_section,
                        result_section, result_alignment, nullptr, nullptr, nullptr,
                        is_section_dot_assignment, nullptr);
}

uint64_t Expression::eval_maybe_dot(const Symbol_table *symtab, const Layout *layout,
                                    bool check_assertions, bool is_dot_available,
                                    uint64_t dot_value, Output_section *dot_section,
                                    Output_section **result_section, uint64_t *result_alignment,
                                    vadeda::STT *type, vadeda::STV *vis, unsigned char *nonvis,
                                    bool is_section_dot_assignment, bool *is_valid_pointer) {
  bool is_valid = true;
  const std::string *invalid_position = nullptr;
  Eval_info info{symtab,         layout,           check_assertions, is_dot_available,
                 dot_value,      dot_section,      result_section,   result_alignment,
                 type,           vis,              nonvis,           &is_valid,
                 &invalid_position};
  if (result_section != nullptr) *result_section = nullptr;
  uint64_t value = this->value(&info);
  if (is_valid_pointer != nullptr)
    *is_valid_pointer = is_valid;
  else if (!is_valid && invalid_position != nullptr)
    mandrel_error("%s: expression refers to a section without an address",
                  invalid_position->c_str());
  else if (!is_valid)
    // A caller that cannot wait for the value gets an error, not a guess.
    mandrel_error("expression refers to an address that is not assigned yet");
  if (is_section_dot_assignment && result_section != nullptr && *result_section == nullptr &&
      dot_section != nullptr) {
    value += dot_section->address();
    *result_section = dot_section;
  }
  return value;
}

namespace {

bool is_relocatable() {
  return parameters->options_valid() && parameters->options().relocatable();
}

// An evaluation of an operand with the caller's state and the given section
// and alignment out-parameters.
uint64_t sub_value(Expression *e, const Eval_info *info, Output_section **section,
                   uint64_t *alignment) {
  Eval_info sub = *info;
  sub.result_section_pointer = section;
  sub.result_alignment_pointer = alignment;
  sub.type_pointer = nullptr;
  sub.vis_pointer = nullptr;
  sub.nonvis_pointer = nullptr;
  if (section != nullptr) *section = nullptr;
  return e->value(&sub);
}

class Integer_expression : public Expression {
 public:
  explicit Integer_expression(uint64_t val) : val_(val) {}
  uint64_t value(const Eval_info *) override { return val_; }
  void print(FILE *f) const override {
    std::fprintf(f, "0x%llx", static_cast<unsigned long long>(val_));
  }

 private:
  uint64_t val_;
};

// The value a defined symbol has once its output section has an address.
uint64_t symbol_value(const Symbol_table *symtab, const Symbol *sym, bool *is_valid) {
  if (sym->source() == Symbol::FROM_OBJECT) {
    bool is_ordinary;
    const unsigned int shndx = sym->shndx(&is_ordinary);
    if (is_ordinary && !sym->object()->is_dynamic()) {
      const Output_section *os = static_cast<Relobj *>(sym->object())->output_section(shndx);
      if (os == nullptr || !os->is_address_valid()) {
        *is_valid = false;
        return 0;
      }
    }
  } else if (sym->source() == Symbol::IN_OUTPUT_DATA) {
    if (!sym->output_data()->is_address_valid()) {
      *is_valid = false;
      return 0;
    }
  } else if (sym->source() == Symbol::IN_OUTPUT_SEGMENT) {
    *is_valid = false;
    return 0;
  }
  Symbol_table::Compute_final_value_status status;
  if (parameters->target().get_size() == 32)
    return symtab->compute_final_value<32>(static_cast<const Sized_symbol<32> *>(sym), &status);
  return symtab->compute_final_value<64>(static_cast<const Sized_symbol<64> *>(sym), &status);
}

Output_section *symbol_output_section(const Symbol *sym) {
  if (sym->source() == Symbol::IN_OUTPUT_DATA) return sym->output_data()->output_section();
  if (sym->source() != Symbol::FROM_OBJECT || sym->object()->is_dynamic()) return nullptr;
  bool is_ordinary;
  const unsigned int shndx = sym->shndx(&is_ordinary);
  if (!is_ordinary || shndx == 0) return nullptr;
  return static_cast<Relobj *>(sym->object())->output_section(shndx);
}

class Symbol_expression : public Expression {
 public:
  Symbol_expression(const char *name, size_t length) : name_(name, length) {}
  uint64_t value(const Eval_info *info) override {
    const Symbol *sym = info->symtab->lookup(name_.c_str());
    if (sym == nullptr || !sym->is_defined()) {
      mandrel_error("undefined symbol '%s' referenced in expression", name_.c_str());
      return 0;
    }
    // A symbol in a section gives a value that follows the section.
    if (info->result_section_pointer != nullptr)
      *info->result_section_pointer = symbol_output_section(sym);
    if (info->type_pointer != nullptr) *info->type_pointer = sym->type();
    if (info->vis_pointer != nullptr) *info->vis_pointer = sym->visibility();
    if (info->nonvis_pointer != nullptr)
      *info->nonvis_pointer = static_cast<unsigned char>(sym->nonvis());
    return symbol_value(info->symtab, sym, info->is_valid_pointer);
  }
  void print(FILE *f) const override { std::fputs(name_.c_str(), f); }

 private:
  std::string name_;
};

class Dot_expression : public Expression {
 public:
  uint64_t value(const Eval_info *info) override {
    if (!info->is_dot_available) {
      mandrel_error("invalid reference to dot symbol outside of SECTIONS clause");
      return 0;
    }
    if (info->result_section_pointer != nullptr)
      *info->result_section_pointer = info->dot_section;
    return info->dot_value;
  }
  void print(FILE *f) const override { std::fputc('.', f); }
};

class Unary_expression : public Expression {
 public:
  Unary_expression(Script_unary_op op, Expression_ptr arg) : op_(op), arg_(std::move(arg)) {
    depth_ = arg_->depth() + 1;
  }
  uint64_t value(const Eval_info *info) override {
    static const char *const names[] = {"minus", "logical_not", "bitwise_not"};
    Output_section *section = nullptr;
    const uint64_t v = sub_value(arg_.get(), info, &section, info->result_alignment_pointer);
    if (section != nullptr && is_relocatable())
      mandrel_warning("unary %s applied to section relative value", names[op_]);
    switch (op_) {
      case UNARY_MINUS: return -v;
      case UNARY_LOGICAL_NOT: return v == 0 ? 1 : 0;
      default: return ~v;
    }
  }
  void print(FILE *f) const override {
    static const char ops[] = {'-', '!', '~'};
    std::fprintf(f, "(%c ", ops[op_]);
    arg_->print(f);
    std::fputc(')', f);
  }

 private:
  Script_unary_op op_;
  Expression_ptr arg_;
};

const char *const binary_names[] = {"mult", "div", "mod", "add", "sub", "lshift",
                                    "rshift", "eq", "ne", "le", "ge", "lt",
                                    "gt", "bitwise_and", "bitwise_xor", "bitwise_or", "logical_and",
                                    "logical_or"};
const char *const binary_operators[] = {"*", "/", "%", "+", "-", "<<", ">>", "==", "!=",
                                        "<=", ">=", "<", ">", "&", "^", "|", "&&", "||"};

class Binary_expression : public Expression {
 public:
  Binary_expression(Expression_ptr left, Expression_ptr right)
      : left_(std::move(left)), right_(std::move(right)) {
    depth_ = std::max(left_->depth(), right_->depth()) + 1;
  }

 protected:
  // Both operands, left first, each with its own section and alignment.
  struct Operands {
    uint64_t l = 0, r = 0;
    Output_section *ls = nullptr, *rs = nullptr;
    uint64_t la = 0, ra = 0;
  };
  Operands operands(const Eval_info *info) {
    Operands o;
    o.l = sub_value(left_.get(), info, &o.ls, &o.la);
    o.r = sub_value(right_.get(), info, &o.rs, &o.ra);
    return o;
  }

  Expression_ptr left_;
  Expression_ptr right_;
};

class Binary_operator : public Binary_expression {
 public:
  Binary_operator(Script_binary_op op, Expression_ptr left, Expression_ptr right)
      : Binary_expression(std::move(left), std::move(right)), op_(op) {}

  uint64_t value(const Eval_info *info) override {
    const Operands o = operands(info);
    const uint64_t l = o.l, r = o.r, la = o.la, ra = o.ra;
    Output_section *const ls = o.ls, *const rs = o.rs;
    Output_section *result = nullptr;
    bool warn = false;
    switch (op_) {
      case BINARY_ADD:
      case BINARY_BITWISE_AND:
      case BINARY_BITWISE_OR:
      case BINARY_BITWISE_XOR:
        if (ls != nullptr && rs == nullptr) {
          result = ls;
          raise(info, la);
        } else if (ls == nullptr && rs != nullptr) {
          result = rs;
          raise(info, ra);
        }
        warn = ls != nullptr && rs != nullptr;
        break;
      case BINARY_SUB:
        if (ls != nullptr && rs == nullptr) {
          result = ls;
          raise(info, la);
        }
        warn = rs != nullptr && ls != rs;
        break;
      case BINARY_EQ:
      case BINARY_NE:
      case BINARY_LT:
      case BINARY_LE:
      case BINARY_GT:
      case BINARY_GE:
        warn = ls != rs;
        break;
      default:
        warn = ls != nullptr || rs != nullptr;
        break;
    }
    if (warn && is_relocatable())
      mandrel_warning("binary %s applied to section relative value", binary_names[op_]);
    if (info->result_section_pointer != nullptr) *info->result_section_pointer = result;
    switch (op_) {
      case BINARY_MULT: return l * r;
      case BINARY_DIV:
        if (r == 0) {
          mandrel_error("div by zero");
          return 0;
        }
        return l / r;
      case BINARY_MOD:
        if (r == 0) {
          mandrel_error("mod by zero");
          return 0;
        }
        return l % r;
      case BINARY_ADD: return l + r;
      case BINARY_SUB: return l - r;
      case BINARY_LSHIFT: return l << (r & 63);
      case BINARY_RSHIFT: return l >> (r & 63);
      case BINARY_EQ: return l == r;
      case BINARY_NE: return l != r;
      case BINARY_LE: return l <= r;
      case BINARY_GE: return l >= r;
      case BINARY_LT: return l < r;
      case BINARY_GT: return l > r;
      case BINARY_BITWISE_AND: return l & r;
      case BINARY_BITWISE_XOR: return l ^ r;
      case BINARY_BITWISE_OR: return l | r;
      case BINARY_LOGICAL_AND: return l != 0 && r != 0;
      case BINARY_LOGICAL_OR: return l != 0 || r != 0;
    }
    return 0;
  }

  void print(FILE *f) const override {
    std::fputc('(', f);
    left_->print(f);
    std::fprintf(f, " %s ", binary_operators[op_]);
    right_->print(f);
    std::fputc(')', f);
  }

 private:
  static void raise(const Eval_info *info, uint64_t alignment) {
    if (info->result_alignment_pointer != nullptr && alignment > *info->result_alignment_pointer)
      *info->result_alignment_pointer = alignment;
  }

  Script_binary_op op_;
};

class Min_max_expression : public Binary_expression {
 public:
  Min_max_expression(bool is_max, Expression_ptr left, Expression_ptr right)
      : Binary_expression(std::move(left), std::move(right)), is_max_(is_max) {}
  uint64_t value(const Eval_info *info) override {
    const Operands o = operands(info);
    const uint64_t l = o.l, r = o.r, la = o.la, ra = o.ra;
    Output_section *const ls = o.ls, *const rs = o.rs;
    if (ls != rs && is_relocatable())
      mandrel_warning("%s applied to section relative value", is_max_ ? "max" : "min");
    if (info->result_section_pointer != nullptr)
      *info->result_section_pointer = ls == rs ? ls : nullptr;
    const bool take_left = is_max_ ? l >= r : l <= r;
    if (info->result_alignment_pointer != nullptr) {
      uint64_t a = l == r ? std::max(la, ra) : (take_left ? la : ra);
      if (a > *info->result_alignment_pointer) *info->result_alignment_pointer = a;
    }
    return take_left ? l : r;
  }
  void print(FILE *f) const override {
    std::fprintf(f, "%s(", is_max_ ? "MAX" : "MIN");
    left_->print(f);
    std::fputs(", ", f);
    right_->print(f);
    std::fputc(')', f);
  }

 private:
  bool is_max_;
};

class Align_expression : public Binary_expression {
 public:
  Align_expression(Expression_ptr value, Expression_ptr alignment)
      : Binary_expression(std::move(value), std::move(alignment)) {}
  uint64_t value(const Eval_info *info) override {
    Output_section *as = nullptr;
    const uint64_t align = sub_value(right_.get(), info, &as, nullptr);
    if (as != nullptr && is_relocatable())
      mandrel_warning("aligning to section relative value");
    if (info->result_alignment_pointer != nullptr && align > *info->result_alignment_pointer) {
      uint64_t a = align;
      while ((a & (a - 1)) != 0) a &= a - 1;
      *info->result_alignment_pointer = a;
    }
    const uint64_t v = sub_value(left_.get(), info, info->result_section_pointer, nullptr);
    if (align <= 1) return v;
    return ((v + align - 1) / align) * align;
  }
  void print(FILE *f) const override {
    std::fputs("ALIGN(", f);
    left_->print(f);
    std::fputs(", ", f);
    right_->print(f);
    std::fputc(')', f);
  }
};

class Trinary_cond : public Expression {
 public:
  Trinary_cond(Expression_ptr a, Expression_ptr b, Expression_ptr c)
      : arg1_(std::move(a)), arg2_(std::move(b)), arg3_(std::move(c)) {
    depth_ = std::max({arg1_->depth(), arg2_->depth(), arg3_->depth()}) + 1;
  }
  uint64_t value(const Eval_info *info) override {
    const uint64_t cond = sub_value(arg1_.get(), info, nullptr, nullptr);
    Expression *chosen = cond != 0 ? arg2_.get() : arg3_.get();
    return sub_value(chosen, info, info->result_section_pointer, info->result_alignment_pointer);
  }
  void print(FILE *f) const override {
    std::fputc('(', f);
    arg1_->print(f);
    std::fputs(" ? ", f);
    arg2_->print(f);
    std::fputs(" : ", f);
    arg3_->print(f);
    std::fputc(')', f);
  }

 private:
  Expression_ptr arg1_, arg2_, arg3_;
};

class Absolute_expression : public Expression {
 public:
  explicit Absolute_expression(Expression_ptr arg) : arg_(std::move(arg)) {
    depth_ = arg_->depth() + 1;
  }
  uint64_t value(const Eval_info *info) override {
    const uint64_t v = sub_value(arg_.get(), info, nullptr, info->result_alignment_pointer);
    if (info->result_section_pointer != nullptr) *info->result_section_pointer = nullptr;
    return v;
  }
  void print(FILE *f) const override {
    std::fputs("ABSOLUTE(", f);
    arg_->print(f);
    std::fputc(')', f);
  }

 private:
  Expression_ptr arg_;
};

class Assert_expression : public Expression {
 public:
  Assert_expression(Expression_ptr arg, const char *message, size_t length)
      : arg_(std::move(arg)), message_(message, length) {
    depth_ = arg_->depth() + 1;
  }
  uint64_t value(const Eval_info *info) override {
    const uint64_t v = sub_value(arg_.get(), info, info->result_section_pointer,
                                 info->result_alignment_pointer);
    // The message is the script's text, never a format.
    if (v == 0 && info->check_assertions) mandrel_error("%s", message_.c_str());
    return v;
  }
  void print(FILE *f) const override {
    std::fputs("ASSERT(", f);
    arg_->print(f);
    std::fprintf(f, ", %s)", message_.c_str());
  }

 private:
  Expression_ptr arg_;
  std::string message_;
};

// A node owned elsewhere: the maximum page size used twice in one tree, or a
// memory region's origin or length.
class Shared_expression : public Expression {
 public:
  explicit Shared_expression(Expression *target) : target_(target) {
    depth_ = target->depth() + 1;
  }
  uint64_t value(const Eval_info *info) override { return target_->value(info); }
  void print(FILE *f) const override { target_->print(f); }

 private:
  Expression *target_;
};

class Section_expression : public Expression {
 public:
  Section_expression(Script_section_function function, const char *name, size_t length,
                     std::string position)
      : function_(function), section_name_(name, length), position_(std::move(position)) {}
  uint64_t value(const Eval_info *info) override {
    static const char *const names[] = {"ADDR", "LOADADDR", "ALIGNOF", "SIZEOF"};
    Output_section *os =
        info->layout != nullptr ? info->layout->find_output_section(section_name_.c_str())
                                : nullptr;
    // A script's output section, with or without an output section of its own.
    uint64_t address, load_address, addralign, size;
    const Script_options *script = info->layout != nullptr ? info->layout->script_options()
                                                           : nullptr;
    if (script != nullptr &&
        script->script_sections()->get_output_section_info(section_name_.c_str(), &address,
                                                           &load_address, &addralign, &size)) {
      if (os != nullptr && info->result_section_pointer != nullptr &&
          (function_ == SECTION_ADDR ||
           (function_ == SECTION_LOADADDR && !os->has_load_address())))
        *info->result_section_pointer = os;
      switch (function_) {
        case SECTION_ADDR: return address;
        case SECTION_LOADADDR: return load_address;
        case SECTION_ALIGNOF: return addralign;
        default: return size;
      }
    }
    if (os == nullptr) {
      mandrel_error("%s called on nonexistent output section '%s'", names[function_],
                    section_name_.c_str());
      return 0;
    }
    switch (function_) {
      case SECTION_ADDR:
      case SECTION_LOADADDR:
        if (function_ == SECTION_LOADADDR && os->has_load_address()) return os->load_address();
        if (info->result_section_pointer != nullptr) *info->result_section_pointer = os;
        if (!os->is_address_valid()) {
          *info->is_valid_pointer = false;
          if (!position_.empty()) *info->invalid_position = &position_;
          return 0;
        }
        return os->address();
      case SECTION_ALIGNOF:
        return os->addralign();
      default:
        return os->current_data_size();
    }
  }
  void print(FILE *f) const override {
    static const char *const names[] = {"ADDR", "LOADADDR", "ALIGNOF", "SIZEOF"};
    std::fprintf(f, "%s(%s)", names[function_], section_name_.c_str());
  }

 private:
  Script_section_function function_;
  std::string section_name_;
  std::string position_;
};


class Constant_expression : public Expression {
 public:
  enum Constant_function { CONSTANT_MAXPAGESIZE = 0, CONSTANT_COMMONPAGESIZE = 1 };
  explicit Constant_expression(Constant_function function) : function_(function) {}
  uint64_t value(const Eval_info *) override {
    const General_options &options = parameters->options();
    const uint64_t max = options.max_page_size() != 0 ? options.max_page_size()
                                                      : parameters->target().abi_pagesize();
    if (function_ == CONSTANT_MAXPAGESIZE) return max;
    const uint64_t common = options.common_page_size() != 0
                                ? options.common_page_size()
                                : parameters->target().common_pagesize();
    return std::min(common, max);
  }
  void print(FILE *f) const override {
    std::fprintf(f, "CONSTANT(%s)",
                 function_ == CONSTANT_MAXPAGESIZE ? "MAXPAGESIZE" : "COMMONPAGESIZE");
  }

 private:
  Constant_function function_;
};

class Defined_expression : public Expression {
 public:
  Defined_expression(const char *name, size_t length) : symbol_name_(name, length) {}
  uint64_t value(const Eval_info *info) override {
    const Symbol *sym = info->symtab->lookup(symbol_name_.c_str());
    return sym != nullptr && sym->is_defined() ? 1 : 0;
  }
  void print(FILE *f) const override { std::fprintf(f, "DEFINED(%s)", symbol_name_.c_str()); }

 private:
  std::string symbol_name_;
};

class Sizeof_headers_expression : public Expression {
 public:
  uint64_t value(const Eval_info *info) override {
    const uint64_t segments =
        info->layout != nullptr ? info->layout->expected_segment_count() : 0;
    if (parameters->target().get_size() == 32) return 52 + 32 * segments;
    return 64 + 56 * segments;
  }
  void print(FILE *f) const override { std::fputs("SIZEOF_HEADERS", f); }
};

class Segment_start_expression : public Expression {
 public:
  Segment_start_expression(const char *name, size_t length, Expression_ptr dflt)
      : segment_name_(name, length), arg_(std::move(dflt)) {
    depth_ = arg_->depth() + 1;
  }
  uint64_t value(const Eval_info *info) override {
    const General_options &options = parameters->options();
    if (info->result_section_pointer != nullptr) *info->result_section_pointer = nullptr;
    if (segment_name_ == ".text" && options.user_set_Ttext()) return options.Ttext();
    if (segment_name_ == ".data" && options.user_set_Tdata()) return options.Tdata();
    if (segment_name_ == ".bss" && options.user_set_Tbss()) return options.Tbss();
    return sub_value(arg_.get(), info, nullptr, info->result_alignment_pointer);
  }
  void print(FILE *f) const override {
    std::fprintf(f, "SEGMENT_START(\"%s\", ", segment_name_.c_str());
    arg_->print(f);
    std::fputc(')', f);
  }

 private:
  std::string segment_name_;
  Expression_ptr arg_;
};

}  // namespace

Expression_ptr script_exp_integer(uint64_t value) {
  return Expression_ptr(new Integer_expression(value));
}

Expression_ptr script_exp_string(const char *name, size_t length) {
  if (length == 1 && name[0] == '.') return Expression_ptr(new Dot_expression);
  return Expression_ptr(new Symbol_expression(name, length));
}

Expression_ptr script_exp_unary(Script_unary_op op, Expression_ptr arg) {
  return Expression_ptr(new Unary_expression(op, std::move(arg)));
}

Expression_ptr script_exp_binary(Script_binary_op op, Expression_ptr left, Expression_ptr right) {
  return Expression_ptr(new Binary_operator(op, std::move(left), std::move(right)));
}

Expression_ptr script_exp_trinary_cond(Expression_ptr a, Expression_ptr b, Expression_ptr c) {
  return Expression_ptr(new Trinary_cond(std::move(a), std::move(b), std::move(c)));
}

Expression_ptr script_exp_function_max(Expression_ptr left, Expression_ptr right) {
  return Expression_ptr(new Min_max_expression(true, std::move(left), std::move(right)));
}

Expression_ptr script_exp_function_min(Expression_ptr left, Expression_ptr right) {
  return Expression_ptr(new Min_max_expression(false, std::move(left), std::move(right)));
}

Expression_ptr script_exp_function_absolute(Expression_ptr arg) {
  return Expression_ptr(new Absolute_expression(std::move(arg)));
}

Expression_ptr script_exp_function_align(Expression_ptr value, Expression_ptr alignment) {
  return Expression_ptr(new Align_expression(std::move(value), std::move(alignment)));
}

Expression_ptr script_exp_function_assert(Expression_ptr arg, const char *message, size_t len) {
  return Expression_ptr(new Assert_expression(std::move(arg), message, len));
}

Expression_ptr script_exp_function_section(Script_section_function f, const char *name,
                                           size_t len, std::string position) {
  return Expression_ptr(new Section_expression(f, name, len, std::move(position)));
}

Expression_ptr script_exp_shared(Expression *e) {
  return Expression_ptr(new Shared_expression(e));
}

Expression_ptr script_exp_function_constant(const char *name, size_t len) {
  const std::string n(name, len);
  if (n == "COMMONPAGESIZE")
    return Expression_ptr(new Constant_expression(Constant_expression::CONSTANT_COMMONPAGESIZE));
  if (n != "MAXPAGESIZE") mandrel_error("unknown constant %s", n.c_str());
  return Expression_ptr(new Constant_expression(Constant_expression::CONSTANT_MAXPAGESIZE));
}

Expression_ptr script_exp_function_defined(const char *name, size_t len) {
  return Expression_ptr(new Defined_expression(name, len));
}

Expression_ptr script_exp_function_sizeof_headers() {
  return Expression_ptr(new Sizeof_headers_expression);
}

Expression_ptr script_exp_function_segment_start(const char *name, size_t len,
                                                 Expression_ptr dflt) {
  return Expression_ptr(new Segment_start_expression(name, len, std::move(dflt)));
}

namespace {

// Owns the shared operand and evaluates the whole tree built over it.
class Data_segment_align_expression : public Expression {
 public:
  Data_segment_align_expression(Expression_ptr maxpagesize) : maxpagesize_(std::move(maxpagesize)) {
    Expression_ptr aligned = script_exp_function_align(
        script_exp_string(".", 1), Expression_ptr(new Shared_expression(maxpagesize_.get())));
    Expression_ptr mask = script_exp_binary(
        BINARY_SUB, Expression_ptr(new Shared_expression(maxpagesize_.get())),
        script_exp_integer(1));
    Expression_ptr offset =
        script_exp_binary(BINARY_BITWISE_AND, script_exp_string(".", 1), std::move(mask));
    tree_ = script_exp_binary(BINARY_ADD, std::move(aligned), std::move(offset));
    depth_ = tree_->depth() + 1;
  }
  uint64_t value(const Eval_info *info) override { return tree_->value(info); }
  void print(FILE *f) const override { tree_->print(f); }

 private:
  Expression_ptr maxpagesize_;
  Expression_ptr tree_;
};
}  // namespace

Expression_ptr script_exp_function_data_segment_align(Expression_ptr maxpagesize,
                                                      Expression_ptr) {
  return Expression_ptr(new Data_segment_align_expression(std::move(maxpagesize)));
}

}  // namespace mandrel
