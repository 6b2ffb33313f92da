// The properties of every ARM relocation code: its name, kind and field,
// whether the linker implements it, and what its formula subtracts and
// uses.  One table per process, indexed by the code.
#ifndef MANDREL_ARM_RELOC_PROPERTY_H
#define MANDREL_ARM_RELOC_PROPERTY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mandrel {

// The ARM relocation codes, named as the definition list names them.
enum Arm_reloc_code : unsigned int {
#define ARM_RELOC(name, code, type, deprecated, cls, formula, implemented, group, overflow) \
  name = code,
#include "mandrel/arm-reloc.def"
#undef ARM_RELOC
  R_ARM_IRELATIVE = 160,
};

class Arm_reloc_property {
 public:
  enum Reloc_type { RT_NONE = 0, RT_STATIC = 1, RT_DYNAMIC = 2, RT_PRIVATE = 3, RT_OBSOLETE = 4 };
  enum Reloc_class { RC_NONE = 0, RC_DATA = 1, RC_ARM = 2, RC_THM16 = 3, RC_THM32 = 4, RC_MISC = 5 };
  enum Relative_address_base {
    RAB_NONE = 0,
    RAB_B_S = 1,
    RAB_DELTA_B_S = 2,
    RAB_GOT_ORG = 3,
    RAB_P = 4,
    RAB_Pa = 5,
    RAB_TLS = 6,
    RAB_tp = 7,
  };

  // One node of a parsed formula: an atom, or a group whose first element
  // names the operator or function.
  class Tree_node;
  typedef std::vector<Tree_node *> Tree_node_vector;
  class Tree_node {
   public:
    explicit Tree_node(const char *name) : is_leaf_(true), name_(name) {}
    Tree_node(Tree_node_vector::const_iterator begin, Tree_node_vector::const_iterator end)
        : is_leaf_(false), children_(begin, end) {}
    ~Tree_node();
    Tree_node(const Tree_node &) = delete;
    Tree_node &operator=(const Tree_node &) = delete;

    static Tree_node *make_tree(const std::string &text);
    std::string s_expression() const;
    bool is_leaf() const { return is_leaf_; }
    const std::string &name() const;
    size_t number_of_children() const;
    Tree_node *child(size_t i) const;

   private:
    bool is_leaf_;
    std::string name_;
    Tree_node_vector children_;
  };

  Arm_reloc_property(unsigned int code, const char *name, Reloc_type rtype, bool is_deprecated,
                     Reloc_class rclass, const std::string &operation, bool is_implemented,
                     int group_index, bool checks_overflow);
  Arm_reloc_property(const Arm_reloc_property &) = delete;
  Arm_reloc_property &operator=(const Arm_reloc_property &) = delete;

  unsigned int code() const { return code_; }
  const std::string &name() const { return name_; }
  Reloc_type reloc_type() const { return reloc_type_; }
  bool is_deprecated() const { return is_deprecated_; }
  Reloc_class reloc_class() const { return reloc_class_; }
  bool is_implemented() const { return is_implemented_; }
  int group_index() const { return group_index_; }
  bool checks_overflow() const { return checks_overflow_; }
  size_t size() const { return size_; }
  size_t align() const { return align_; }
  bool uses_got_entry() const { return uses_got_entry_; }
  bool uses_thumb_bit() const { return uses_thumb_bit_; }
  bool uses_symbol_base() const { return uses_symbol_base_; }
  bool uses_symbol() const { return uses_symbol_; }
  Relative_address_base relative_address_base() const { return relative_address_base_; }

 private:
  unsigned int code_;
  std::string name_;
  Reloc_type reloc_type_;
  Reloc_class reloc_class_;
  int group_index_;
  size_t size_ = 0;
  size_t align_ = 1;
  Relative_address_base relative_address_base_ = RAB_NONE;
  bool is_deprecated_ : 1;
  bool is_implemented_ : 1;
  bool checks_overflow_ : 1;
  bool uses_got_entry_ : 1 = false;
  bool uses_thumb_bit_ : 1 = false;
  bool uses_symbol_base_ : 1 = false;
  bool uses_symbol_ : 1 = false;
};

class Arm_reloc_property_table {
 public:
  static const unsigned int Property_table_size = 256;

  // A formula under construction, as its text form.
  class Parse_expression {
   public:
    explicit Parse_expression(const std::string &s) : s_expression_(s) {}
    const std::string &s_expression() const { return s_expression_; }
    Parse_expression operator+(const Parse_expression &e) const { return binary("+", e); }
    Parse_expression operator-(const Parse_expression &e) const { return binary("-", e); }
    Parse_expression operator|(const Parse_expression &e) const { return binary("|", e); }

   private:
    Parse_expression binary(const char *op, const Parse_expression &e) const {
      return Parse_expression(std::string("( ") + op + " " + s_expression_ + " " +
                              e.s_expression_ + " )");
    }
    std::string s_expression_;
  };

  static Parse_expression B(const Parse_expression &e) { return apply("B", e); }
  static Parse_expression DELTA_B(const Parse_expression &e) { return apply("DELTA_B", e); }
  static Parse_expression GOT(const Parse_expression &e) { return apply("GOT", e); }
  static Parse_expression Module(const Parse_expression &e) { return apply("Module", e); }
  static Parse_expression PLT(const Parse_expression &e) { return apply("PLT", e); }

  Arm_reloc_property_table();
  Arm_reloc_property_table(const Arm_reloc_property_table &) = delete;
  Arm_reloc_property_table &operator=(const Arm_reloc_property_table &) = delete;

  const Arm_reloc_property *get_reloc_property(unsigned int code) const;
  const Arm_reloc_property *get_implemented_static_reloc_property(unsigned int code) const;
  std::string reloc_name_in_error_message(unsigned int code) const;
  // The relocation's name, or its number where the table has no record.
  std::string reloc_name(unsigned int code) const;

 private:
  static Parse_expression apply(const char *fn, const Parse_expression &e) {
    return Parse_expression(std::string("( ") + fn + " " + e.s_expression() + " )");
  }
  Arm_reloc_property *table_[Property_table_size];
};

}  // namespace mandrel

#endif
