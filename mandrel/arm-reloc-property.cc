// The ARM relocation-property table: each record's facts are read once off
// the shape of its formula, and the formula itself is then dropped.
#include "mandrel/arm-reloc-property.h"

#include <cstdio>

#include "mandrel/errors.h"

namespace mandrel {

Arm_reloc_property::Tree_node::~Tree_node() {
  for (Tree_node *child : children_) delete child;
}

const std::string &Arm_reloc_property::Tree_node::name() const {
  mandrel_assert(is_leaf_);
  return name_;
}

size_t Arm_reloc_property::Tree_node::number_of_children() const {
  mandrel_assert(!is_leaf_);
  return children_.size();
}

Arm_reloc_property::Tree_node *Arm_reloc_property::Tree_node::child(size_t i) const {
  mandrel_assert(!is_leaf_ && i < children_.size());
  return children_[i];
}

std::string Arm_reloc_property::Tree_node::s_expression() const {
  if (is_leaf_) return name_;
  std::string s = "(";
  for (const Tree_node *child : children_) s += " " + child->s_expression();
  return s + " )";
}

Arm_reloc_property::Tree_node *Arm_reloc_property::Tree_node::make_tree(const std::string &text) {
  Tree_node_vector nodes;
  std::vector<size_t> starts;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == ' ') {
      ++pos;
      continue;
    }
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(pos, end - pos);
    pos = end;
    if (word == "(") {
      starts.push_back(nodes.size());
    } else if (word == ")") {
      mandrel_assert(!starts.empty());
      const size_t k = starts.back();
      starts.pop_back();
      Tree_node *group = new Tree_node(nodes.cbegin() + static_cast<std::ptrdiff_t>(k),
                                       nodes.cend());
      nodes.resize(k);
      nodes.push_back(group);
    } else {
      nodes.push_back(new Tree_node(word.c_str()));
    }
  }
  mandrel_assert(starts.empty() && nodes.size() == 1);
  return nodes[0];
}

namespace {

// Whether node is a group whose first element is the leaf name.
bool is_application(const Arm_reloc_property::Tree_node *node, const char *name) {
  return !node->is_leaf() && node->number_of_children() > 0 && node->child(0)->is_leaf() &&
         node->child(0)->name() == name;
}

}  // namespace

Arm_reloc_property::Arm_reloc_property(unsigned int code, const char *name, Reloc_type rtype,
                                       bool is_deprecated, Reloc_class rclass,
                                       const std::string &operation, bool is_implemented,
                                       int group_index, bool checks_overflow)
    : code_(code),
      name_(name),
      reloc_type_(rtype),
      reloc_class_(rclass),
      group_index_(group_index),
      is_deprecated_(is_deprecated),
      is_implemented_(is_implemented),
      checks_overflow_(checks_overflow) {
  switch (rtype) {
    case RT_STATIC:
      switch (rclass) {
        case RC_DATA:
          size_ = code == R_ARM_ABS8 ? 1 : code == R_ARM_ABS16 ? 2 : 4;
          align_ = 1;
          break;
        case RC_ARM:
          size_ = 4;
          align_ = 4;
          break;
        case RC_THM16:
          size_ = 2;
          align_ = 2;
          break;
        case RC_THM32:
          size_ = 4;
          align_ = 2;
          break;
        case RC_MISC:
          size_ = code == R_ARM_V4BX ? 4 : 0;
          align_ = code == R_ARM_V4BX ? 4 : 1;
          break;
        case RC_NONE:
          mandrel_unreachable();
      }
      break;
    case RT_DYNAMIC:
      size_ = code == R_ARM_COPY ? 0 : 4;
      align_ = code == R_ARM_COPY ? 1 : 4;
      break;
    case RT_PRIVATE:
    case RT_OBSOLETE:
      break;
    case RT_NONE:
      mandrel_unreachable();
  }
  if (operation == "NONE") return;

  Tree_node *root = Tree_node::make_tree(operation);
  const Tree_node *node = root;
  if (is_application(node, "-")) {
    mandrel_assert(node->number_of_children() >= 3);
    const std::string base = node->child(2)->s_expression();
    typedef Arm_reloc_property_table T;
    const Arm_reloc_property_table::Parse_expression s("S");
    struct Base {
      std::string text;
      Relative_address_base rab;
    };
    const Base bases[] = {
        {T::B(s).s_expression(), RAB_B_S},       {T::DELTA_B(s).s_expression(), RAB_DELTA_B_S},
        {"GOT_ORG", RAB_GOT_ORG},                {"P", RAB_P},
        {"Pa", RAB_Pa},                          {"TLS", RAB_TLS},
        {"tp", RAB_tp},
    };
    bool found = false;
    for (const Base &b : bases)
      if (b.text == base) {
        relative_address_base_ = b.rab;
        found = true;
        break;
      }
    mandrel_assert(found);
    if (relative_address_base_ == RAB_B_S) uses_symbol_base_ = true;
    node = node->child(1);
  }
  if (is_application(node, "|")) {
    mandrel_assert(node->number_of_children() == 3 && node->child(2)->is_leaf() &&
                   node->child(2)->name() == "T");
    uses_thumb_bit_ = true;
    node = node->child(1);
  }
  if (is_application(node, "+")) {
    mandrel_assert(node->number_of_children() == 3 && node->child(2)->is_leaf() &&
                   node->child(2)->name() == "A");
    node = node->child(1);
  }
  if (!node->is_leaf()) {
    mandrel_assert(node->number_of_children() == 2 && node->child(0)->is_leaf() &&
                   node->child(1)->is_leaf() && node->child(1)->name() == "S");
    const std::string &fn = node->child(0)->name();
    if (fn == "B")
      uses_symbol_base_ = true;
    else if (fn == "GOT")
      uses_got_entry_ = true;
    else
      mandrel_assert(fn == "PLT" || fn == "Module" || fn == "DELTA_B");
    node = node->child(1);
  }
  mandrel_assert(node->is_leaf() && node->name() == "S");
  uses_symbol_ = true;
  delete root;
}

Arm_reloc_property_table::Arm_reloc_property_table() {
  for (Arm_reloc_property *&p : table_) p = nullptr;
  const Parse_expression A("A"), GOT_ORG("GOT_ORG"), NONE("NONE"), P("P"), Pa("Pa"), S("S"),
      T("T"), TLS("TLS"), tp("tp");
  (void)A, (void)GOT_ORG, (void)NONE, (void)P, (void)Pa, (void)S, (void)T, (void)TLS, (void)tp;
#define ARM_RELOC(name, code, type, deprecated, cls, formula, implemented, group, overflow) \
  mandrel_assert(table_[code] == nullptr);                                                   \
  table_[code] = new Arm_reloc_property(                                                     \
      code, #name, Arm_reloc_property::RT_##type, deprecated, Arm_reloc_property::RC_##cls,  \
      (formula).s_expression(), implemented, group, overflow);
#include "mandrel/arm-reloc.def"
#undef ARM_RELOC
}

const Arm_reloc_property *Arm_reloc_property_table::get_reloc_property(unsigned int code) const {
  mandrel_assert(code < Property_table_size);
  return table_[code];
}

const Arm_reloc_property *Arm_reloc_property_table::get_implemented_static_reloc_property(
    unsigned int code) const {
  mandrel_assert(code < Property_table_size);
  const Arm_reloc_property *p = table_[code];
  return p != nullptr && p->reloc_type() == Arm_reloc_property::RT_STATIC &&
                 p->is_implemented()
             ? p
             : nullptr;
}

std::string Arm_reloc_property_table::reloc_name(unsigned int code) const {
  const Arm_reloc_property *p = get_reloc_property(code);
  return p != nullptr ? p->name() : "type " + std::to_string(code);
}

std::string Arm_reloc_property_table::reloc_name_in_error_message(unsigned int code) const {
  mandrel_assert(code < Property_table_size);
  const Arm_reloc_property *p = table_[code];
  if (p == nullptr) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "invalid reloc %u", code);
    return buf;
  }
  const char *prefix = nullptr;
  switch (p->reloc_type()) {
    case Arm_reloc_property::RT_STATIC:
      prefix = p->is_implemented() ? "reloc " : "unimplemented reloc ";
      break;
    case Arm_reloc_property::RT_DYNAMIC:
      prefix = "dynamic reloc ";
      break;
    case Arm_reloc_property::RT_PRIVATE:
      prefix = "private reloc ";
      break;
    case Arm_reloc_property::RT_OBSOLETE:
      prefix = "obsolete reloc ";
      break;
    case Arm_reloc_property::RT_NONE:
      mandrel_unreachable();
  }
  return prefix + p->name();
}

}  // namespace mandrel
