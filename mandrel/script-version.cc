// Version scripts and dynamic lists after parsing: lookup tables by
// language (exact names hashed, wildcards tried last-first), the default
// version of "*", and the check that named symbols exist.
#include <fnmatch.h>

#include <cstdlib>
#include <cstring>

#include "include/demangle.h"
#include "mandrel/errors.h"
#include "mandrel/script.h"
#include "mandrel/symtab.h"
#include "quill/glob.h"

namespace mandrel {

namespace {

// Demangles a symbol name the first time it is asked for, once.
class Lazy_demangler {
 public:
  Lazy_demangler(const char *symbol, int options) : symbol_(symbol), options_(options) {}
  ~Lazy_demangler() { std::free(demangled_); }
  Lazy_demangler(const Lazy_demangler &) = delete;
  Lazy_demangler &operator=(const Lazy_demangler &) = delete;
  const char *get() {
    if (!did_demangle_) {
      demangled_ = cplus_demangle(symbol_, options_);
      did_demangle_ = true;
    }
    return demangled_;
  }

 private:
  const char *symbol_;
  int options_;
  char *demangled_ = nullptr;
  bool did_demangle_ = false;
};

bool is_wildcard(const std::string &pattern) {
  return pattern.find_first_of("*?[") != std::string::npos;
}

}  // namespace

void Version_script_info::add_version_tree(Version_tree tree) {
  version_trees_.emplace_back(new Version_tree(std::move(tree)));
}

void Version_script_info::clear() {
  version_trees_.clear();
  for (auto &e : exact_) e.reset();
  globs_.clear();
  default_version_ = nullptr;
  is_finalized_ = false;
}

void Version_script_info::build_expression_list_lookup(const Version_expression_list &list,
                                                       const Version_tree *tree,
                                                       bool is_global) {
  for (const Version_expression &e : list) {
    if (e.pattern == "*") {
      if (default_version_ != nullptr) {
        if (default_version_->tag != tree->tag)
          mandrel_warning("wildcard match appears in both version '%s' and '%s' in script",
                          default_version_->tag.c_str(), tree->tag.c_str());
        else if (default_is_global_ != is_global)
          mandrel_error("wildcard match appears as both global and local in version '%s' in "
                        "script",
                        tree->tag.c_str());
      }
      default_version_ = tree;
      default_is_global_ = is_global;
      continue;
    }
    if (!e.exact_match && is_wildcard(e.pattern)) {
      globs_.push_back({&e, tree, is_global});
      continue;
    }
    auto &table = exact_[e.language];
    if (!table) table.reset(new std::unordered_map<std::string, Version_tree_match>);
    auto ins = table->emplace(e.pattern, Version_tree_match{tree, is_global, &e, nullptr});
    if (ins.second) continue;
    Version_tree_match &old = ins.first->second;
    if (old.real->tag == tree->tag) {
      if (old.is_global != is_global)
        mandrel_error("'%s' appears as both a global and a local symbol for version '%s' in "
                      "script",
                      e.pattern.c_str(), tree->tag.c_str());
    } else if (old.ambiguous == nullptr) {
      old.ambiguous = tree;
    }
  }
}

void Version_script_info::finalize() {
  if (is_finalized_) return;
  for (const auto &tree : version_trees_) {
    build_expression_list_lookup(tree->local, tree.get(), false);
    build_expression_list_lookup(tree->global, tree.get(), true);
  }
  is_finalized_ = true;
}

bool Version_script_info::get_symbol_version(const char *symbol, std::string *version,
                                             bool *is_global) const {
  mandrel_assert(is_finalized_);
  Lazy_demangler cxx(symbol, DEMANGLE_PARAMS | DEMANGLE_ANSI);
  Lazy_demangler java(symbol, DEMANGLE_PARAMS | DEMANGLE_ANSI | DEMANGLE_JAVA);
  auto name_to_match = [&](Language language) -> const char * {
    switch (language) {
      case LANGUAGE_CXX: return cxx.get();
      case LANGUAGE_JAVA: return java.get();
      default: return symbol;
    }
  };
  for (int l = LANGUAGE_C; l < LANGUAGE_COUNT; ++l) {
    if (!exact_[l]) continue;
    const char *name = name_to_match(static_cast<Language>(l));
    if (name == nullptr) continue;
    auto p = exact_[l]->find(name);
    if (p == exact_[l]->end()) continue;
    const Version_tree_match &m = p->second;
    if (m.ambiguous != nullptr)
      mandrel_warning("using '%s' as version for '%s' which is also named in version '%s' in "
                      "script",
                      m.real->tag.c_str(), name, m.ambiguous->tag.c_str());
    if (version != nullptr) *version = m.real->tag;
    if (is_global != nullptr) {
      *is_global = m.is_global;
      if (m.is_global) m.expression->was_matched_by_symbol = true;
    }
    return true;
  }
  for (size_t i = globs_.size(); i-- > 0;) {
    const Glob &g = globs_[i];
    const char *name = name_to_match(g.expression->language);
    if (name == nullptr) continue;
    // Without a backslash the byte matcher gives fnmatch's answer, without
    // its wide-character conversion for every symbol.
    const char *pattern = g.expression->pattern.c_str();
    const bool matched = std::strchr(pattern, '\\') == nullptr
                             ? glob_match(pattern, name)
                             : fnmatch(pattern, name, FNM_NOESCAPE) == 0;
    if (matched) {
      if (version != nullptr) *version = g.version->tag;
      if (is_global != nullptr) *is_global = g.is_global;
      return true;
    }
  }
  if (default_version_ != nullptr) {
    if (version != nullptr) *version = default_version_->tag;
    if (is_global != nullptr) *is_global = default_is_global_;
    return true;
  }
  return false;
}

bool Version_script_info::symbol_is_local(const char *symbol) const {
  bool is_global = false;
  return get_symbol_version(symbol, nullptr, &is_global) && !is_global;
}

std::vector<std::string> Version_script_info::get_versions() const {
  std::vector<std::string> out;
  for (const auto &tree : version_trees_)
    if (!tree->tag.empty()) out.push_back(tree->tag);
  return out;
}

std::vector<std::string> Version_script_info::get_dependencies(const char *version) const {
  for (const auto &tree : version_trees_)
    if (tree->tag == version) return tree->dependencies;
  return {};
}

void Version_script_info::check_unmatched_names(const Symbol_table *symtab) const {
  for (const auto &tree : version_trees_) {
    for (const Version_expression &e : tree->global) {
      if (e.language != LANGUAGE_C || e.was_matched_by_symbol) continue;
      if (!e.exact_match && is_wildcard(e.pattern)) continue;
      if (symtab->lookup(e.pattern.c_str(), tree->tag.empty() ? nullptr : tree->tag.c_str()) ==
          nullptr)
        mandrel_error("version script assignment of %s to symbol %s failed: symbol not defined",
                      tree->tag.c_str(), e.pattern.c_str());
    }
  }
}

void Version_script_info::print(FILE *f) const {
  if (version_trees_.empty()) return;
  std::fputs("VERSION {", f);
  auto list = [f](const char *label, const Version_expression_list &l) {
    std::fprintf(f, "    %s :\n", label);
    Language current = LANGUAGE_C;
    for (const Version_expression &e : l) {
      if (e.language != current) {
        if (current != LANGUAGE_C) std::fputs("      }\n", f);
        if (e.language != LANGUAGE_C)
          std::fprintf(f, "      extern \"%s\" {\n", e.language == LANGUAGE_CXX ? "C++" : "Java");
        current = e.language;
      }
      std::fprintf(f, "%s%s%s%s\n", current == LANGUAGE_C ? "      " : "        ",
                   e.exact_match ? "\"" : "", e.pattern.c_str(), e.exact_match ? "\"" : "");
    }
    if (current != LANGUAGE_C) std::fputs("      }\n", f);
  };
  for (const auto &tree : version_trees_) {
    if (tree->tag.empty())
      std::fputs("  {\n", f);
    else
      std::fprintf(f, "  %s {\n", tree->tag.c_str());
    if (!tree->global.empty()) list("global", tree->global);
    if (!tree->local.empty()) list("local", tree->local);
    std::fputs("  }", f);
    for (const std::string &d : tree->dependencies) std::fprintf(f, "    %s", d.c_str());
    std::fputs(";\n", f);
  }
  std::fputs("}\n", f);
}

}  // namespace mandrel
