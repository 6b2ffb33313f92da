// The order of an output section's elements: constructor and destructor
// tables by priority with the start-up objects at the ends, names under
// --sort-section=name, the compiler's hot and cold .text prefixes, and a
// section-ordering file or a plug-in's order.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"

namespace mandrel {

namespace {

// One element with its sort keys, computed once.
struct Sort_entry {
  Output_section::Input_section element;
  unsigned int index;
  std::string name;
  bool from_crtbegin = false;
  bool from_crtend = false;

  bool has_priority() const { return name.find('.', 1) != std::string::npos; }
  unsigned int priority() const {
    auto number = [this](size_t prefix_len, bool *whole) {
      const char *rest = name.c_str() + prefix_len;
      char *end;
      const unsigned long v = std::strtoul(rest, &end, 10);
      *whole = *end == '\0';
      return static_cast<unsigned int>(v);
    };
    bool whole;
    if (name.rfind(".ctors.", 0) == 0 || name.rfind(".dtors.", 0) == 0) {
      const unsigned int v = number(7, &whole);
      return whole ? 65535u - v : 0;
    }
    if (name.rfind(".init_array.", 0) == 0 || name.rfind(".fini_array.", 0) == 0) {
      const unsigned int v = number(12, &whole);
      return whole ? v : 0;
    }
    return 0;
  }
  unsigned int order_index() const {
    return element.is_input_section() ? element.section_order_index() : 0;
  }
};

int compare_ordering(const Sort_entry &a, const Sort_entry &b) {
  const unsigned int ia = a.order_index(), ib = b.order_index();
  if (ia == 0 || ib == 0 || ia == ib) return 0;
  return ia < ib ? 1 : -1;
}

bool names_then_input(const Sort_entry &a, const Sort_entry &b) {
  const int c = a.name.compare(b.name);
  if (c != 0) return c < 0;
  return a.index < b.index;
}

bool standard_order(const Sort_entry &a, const Sort_entry &b) {
  if (a.from_crtbegin || b.from_crtbegin) {
    if (a.from_crtbegin != b.from_crtbegin) return a.from_crtbegin;
    return a.index < b.index;
  }
  if (a.from_crtend || b.from_crtend) {
    if (a.from_crtend != b.from_crtend) return b.from_crtend;
    return a.index < b.index;
  }
  if (a.has_priority() != b.has_priority()) return !a.has_priority();
  const int c = compare_ordering(a, b);
  if (c != 0) return c > 0;
  return names_then_input(a, b);
}

bool init_fini_order(const Sort_entry &a, const Sort_entry &b) {
  const bool pa = a.has_priority(), pb = b.has_priority();
  if (pa != pb) return pa;
  auto plain_ctors = [](const std::string &n) { return n == ".ctors" || n == ".dtors"; };
  if (!pa && a.name != b.name) {
    if (plain_ctors(a.name)) return false;
    if (plain_ctors(b.name)) return true;
  }
  if (pa && pb && a.priority() != b.priority()) return a.priority() < b.priority();
  const int c = compare_ordering(a, b);
  if (c != 0) return c > 0;
  return names_then_input(a, b);
}

bool ordering_file_order(const Sort_entry &a, const Sort_entry &b) {
  if (a.order_index() != b.order_index()) return a.order_index() < b.order_index();
  return a.index < b.index;
}

}  // namespace

void Output_section::sort_attached_input_sections() {
  if (attached_input_sections_are_sorted_) return;
  save_input_sections_for_checkpoint();
  const bool must = must_sort_attached_input_sections_;
  mandrel_assert(must || input_section_order_specified_);
  bool (*less)(const Sort_entry &, const Sort_entry &);
  const char *sort_section = parameters->options().sort_section();
  if (must && (type_ == vadeda::SHT_PREINIT_ARRAY || type_ == vadeda::SHT_INIT_ARRAY ||
               type_ == vadeda::SHT_FINI_ARRAY))
    less = init_fini_order;
  else if (must && sort_section != nullptr && std::strcmp(sort_section, "name") == 0)
    less = names_then_input;
  else if (must && std::strcmp(name_, ".text") == 0)
    less = nullptr;
  else if (must)
    less = standard_order;
  else
    less = ordering_file_order;
  if (less == nullptr) {
    // .text: the compiler's hot and cold prefixes first, by rank, then the
    // rest, each group in input order, set in place in one pass.
    const int ranks = 4;
    std::vector<int> rank(input_sections_.size());
    size_t group_start[ranks + 1] = {};
    for (size_t i = 0; i < input_sections_.size(); ++i) {
      const Input_section &p = input_sections_[i];
      int r = -1;
      if (p.is_input_section() && p.text_rank() != Input_section::unknown_rank)
        r = p.text_rank();
      else if (p.is_input_section())
        r = Layout::special_ordering_of_input_section(p.relobj()->section_name(p.shndx()).c_str());
      else
        r = Layout::special_ordering_of_input_section(name_);
      rank[i] = r < 0 || r >= ranks ? ranks : r;
      if (rank[i] < ranks) ++group_start[rank[i] + 1];
    }
    for (int r = 1; r <= ranks; ++r) group_start[r] += group_start[r - 1];
    Input_section_list sorted(input_sections_);
    for (size_t i = 0; i < input_sections_.size(); ++i)
      sorted[group_start[rank[i]]++] = input_sections_[i];
    input_sections_.swap(sorted);
    attached_input_sections_are_sorted_ = true;
    return;
  }
  std::vector<Sort_entry> entries;
  entries.reserve(input_sections_.size());
  for (size_t i = 0; i < input_sections_.size(); ++i) {
    const Input_section &p = input_sections_[i];
    Sort_entry e{p, static_cast<unsigned int>(i), std::string()};
    if (must) {
      if (p.is_input_section()) {
        e.name = p.relobj()->section_name(p.shndx());
        e.from_crtbegin = Layout::match_file_name(p.relobj(), "crtbegin");
        e.from_crtend = Layout::match_file_name(p.relobj(), "crtend");
      } else {
        e.name = name_;
      }
    }
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(), less);
  for (size_t i = 0; i < entries.size(); ++i) input_sections_[i] = entries[i].element;
  attached_input_sections_are_sorted_ = true;
}

void Output_section::update_section_layout(
    const std::map<std::pair<const Relobj *, unsigned int>, unsigned int> &order_map) {
  bool any = false;
  for (Input_section &p : input_sections_) {
    if (!p.is_input_section()) continue;
    auto found = order_map.find(std::make_pair(static_cast<const Relobj *>(p.relobj()), p.shndx()));
    if (found == order_map.end()) continue;
    p.set_section_order_index(found->second);
    any = true;
  }
  if (any) set_input_section_order_specified();
}

// Checkpoints.

class Output_section::Checkpoint_output_section {
 public:
  Checkpoint_output_section(uint64_t addralign, vadeda::Elf_Xword flags,
                            const Input_section_list &input_sections, off_t first_input_offset,
                            bool sorted)
      : addralign_(addralign), flags_(flags), input_sections_(input_sections),
        input_sections_size_(input_sections.size()), first_input_offset_(first_input_offset),
        attached_input_sections_are_sorted_(sorted) {}

  bool input_sections_saved() const { return input_sections_copy_.size() == input_sections_size_; }
  void save_input_sections() {
    input_sections_copy_.clear();
    // Both operations that replace the list save it first, so it has
    // neither grown nor shrunk yet.
    mandrel_assert(input_sections_.size() == input_sections_size_);
    input_sections_copy_.assign(input_sections_.begin(),
                                input_sections_.begin() +
                                    static_cast<std::ptrdiff_t>(input_sections_size_));
  }

  uint64_t addralign_;
  vadeda::Elf_Xword flags_;
  const Input_section_list &input_sections_;
  size_t input_sections_size_;
  Input_section_list input_sections_copy_;
  off_t first_input_offset_;
  bool attached_input_sections_are_sorted_;
};

bool Output_section::add_output_section_data_after(const Relobj *object, unsigned int shndx,
                                                   Output_section_data *posd,
                                                   uint64_t addralign) {
  for (size_t i = 0; i < input_sections_.size(); ++i) {
    const Input_section &p = input_sections_[i];
    if (!p.is_input_section() || p.relobj() != object || p.shndx() != shndx) continue;
    insert_output_section_data_after({{i, posd}}, addralign);
    return true;
  }
  return false;
}

void Output_section::save_input_sections_for_checkpoint() {
  if (checkpoint_ != nullptr && !checkpoint_->input_sections_saved())
    checkpoint_->save_input_sections();
}

void Output_section::save_states() {
  mandrel_assert(checkpoint_ == nullptr);
  // A section that may be relaxed makes its code fills when it is written.
  mandrel_assert(fills_.empty());
  checkpoint_ = new Checkpoint_output_section(addralign_, flags_, input_sections_,
                                              first_input_offset_,
                                              attached_input_sections_are_sorted_);
}

void Output_section::restore_states() {
  mandrel_assert(checkpoint_ != nullptr);
  const Checkpoint_output_section &c = *checkpoint_;
  addralign_ = c.addralign_;
  flags_ = c.flags_;
  first_input_offset_ = c.first_input_offset_;
  if (c.input_sections_saved()) {
    input_sections_ = c.input_sections_copy_;
  } else {
    // Elements added since the checkpoint go; the earlier ones stay.
    mandrel_assert(input_sections_.size() >= c.input_sections_size_);
    input_sections_.erase(input_sections_.begin() +
                              static_cast<std::ptrdiff_t>(c.input_sections_size_),
                          input_sections_.end());
  }
  attached_input_sections_are_sorted_ = c.attached_input_sections_are_sorted_;
}

void Output_section::discard_states() {
  mandrel_assert(checkpoint_ != nullptr);
  free_checkpoint();
  mandrel_assert(fills_.empty());
}

void Output_section::insert_output_section_data_after(
    const std::vector<std::pair<size_t, Output_section_data *>> &inserts, uint64_t addralign) {
  if (inserts.empty()) return;
  Input_section_list list;
  list.reserve(input_sections_.size() + inserts.size());
  size_t next = 0;
  if (addralign > addralign_) addralign_ = addralign;
  for (size_t i = 0; i < input_sections_.size(); ++i) {
    list.push_back(input_sections_[i]);
    for (; next < inserts.size() && inserts[next].first == i; ++next) {
      Output_section_data *posd = inserts[next].second;
      posd->set_output_section(this);
      list.push_back(Input_section(posd));
      if (posd->addralign() > addralign_) addralign_ = posd->addralign();
    }
  }
  mandrel_assert(next == inserts.size());
  input_sections_.swap(list);
  // Each element keeps the data just inserted behind it, also in a run it
  // is already in.
  for (size_t k = 0; k < inserts.size();) {
    const size_t owner = inserts[k].first + k;  // its place in the new list
    size_t count = 1;
    while (k + count < inserts.size() && inserts[k + count].first == inserts[k].first) ++count;
    k += count;
    const size_t run = run_of(input_sections_[owner]);
    if (run == -1U) {
      keep_together(owner, owner + count);
      continue;
    }
    Input_section_list &elements = kept_runs_->runs[run].elements;
    size_t pos = 0;
    while (!same_element(elements[pos], input_sections_[owner])) ++pos;
    for (size_t d = 1; d <= count; ++d) {
      const Input_section &p = input_sections_[owner + d];
      elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(pos + d), p);
      kept_runs_->run_of_data[p.output_section_data()] = run;
    }
  }
  if (checkpoint_ == nullptr) return;
  // The checkpoint takes the list as it is now, sorted or not, so that a
  // restore neither drops the data nor sorts it away from its place.
  checkpoint_->input_sections_copy_ = input_sections_;
  checkpoint_->input_sections_size_ = input_sections_.size();
  checkpoint_->attached_input_sections_are_sorted_ = attached_input_sections_are_sorted_;
  if (addralign_ > checkpoint_->addralign_) checkpoint_->addralign_ = addralign_;
}

void Output_section::keep_together(size_t first, size_t last) {
  mandrel_assert(first <= last && last < input_sections_.size());
  if (kept_runs_ == nullptr) kept_runs_ = std::make_unique<Kept_runs>();
  const size_t run = kept_runs_->runs.size();
  kept_runs_->runs.emplace_back();
  for (size_t i = first; i <= last; ++i) append_to_run(run, input_sections_[i]);
}

bool Output_section::same_element(const Input_section &a, const Input_section &b) {
  if (a.is_input_section() != b.is_input_section()) return false;
  if (!a.is_input_section()) return a.output_section_data() == b.output_section_data();
  return a.relobj() == b.relobj() && a.shndx() == b.shndx();
}

size_t Output_section::run_of(const Input_section &p) const {
  if (kept_runs_ == nullptr) return -1U;
  if (p.is_input_section()) {
    auto found = kept_runs_->run_of_input_section.find({p.relobj(), p.shndx()});
    return found == kept_runs_->run_of_input_section.end() ? -1U : found->second;
  }
  auto found = kept_runs_->run_of_data.find(p.output_section_data());
  return found == kept_runs_->run_of_data.end() ? -1U : found->second;
}

void Output_section::append_to_run(size_t run, const Input_section &p) {
  Kept_run &r = kept_runs_->runs[run];
  r.elements.push_back(p);
  bool fresh;
  if (p.is_input_section()) {
    r.has_input_section = true;
    fresh = kept_runs_->run_of_input_section.emplace(std::make_pair(p.relobj(), p.shndx()), run)
                .second;
  } else {
    fresh = kept_runs_->run_of_data.emplace(p.output_section_data(), run).second;
  }
  mandrel_assert(fresh);
}

void Output_section::adjust_section_offsets() {
  if (!section_offsets_need_adjustment_) return;
  off_t off = 0;
  for (Input_section &p : input_sections_) {
    off = static_cast<off_t>(align_address(static_cast<uint64_t>(off), p.addralign()));
    if (p.is_input_section()) p.relobj()->set_section_offset(p.shndx(), static_cast<uint64_t>(off));
    off += p.data_size();
  }
  section_offsets_need_adjustment_ = false;
}

void Output_section::free_checkpoint() {
  delete checkpoint_;
  checkpoint_ = nullptr;
}

}  // namespace mandrel
