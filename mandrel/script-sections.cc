// The layout statements of linker scripts: the statement model that the
// grammar fills, the matching of input sections to the script's output
// sections, orphans, address assignment, segments and memory regions.
#include "mandrel/script-sections.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "mandrel/errors.h"
#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"
#include "mandrel/workqueue.h"
#include "quill/glob.h"

namespace mandrel {

using namespace vadeda;

void script_position_error(const Script_position &pos, const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  mandrel_error("%s:%d:%d: %s", pos.file, pos.line, pos.column, buf);
}

namespace {

bool is_wildcard_string(const std::string &s) {
  return s.find_first_of("?*[") != std::string::npos;
}

bool pattern_matches(const std::string &pattern, bool is_wildcard, const char *name) {
  // Section names are ASCII: the byte matcher spares the locale's
  // wide-character conversion on every section of every input.
  if (is_wildcard) return glob_match(pattern.c_str(), name);
  return std::strcmp(pattern.c_str(), name) == 0;
}

bool is_ascii(const char *s) {
  for (; *s != '\0'; ++s)
    if (static_cast<unsigned char>(*s) >= 0x80) return false;
  return true;
}

size_t literal_prefix_length(const std::string &pattern) {
  const size_t n = pattern.find_first_of("?*[\\");
  return n == std::string::npos ? pattern.size() : n;
}

// Rounds up to any alignment, not only powers of two, as script values may be.
uint64_t round_up(uint64_t value, uint64_t alignment) {
  if (alignment <= 1) return value;
  if ((alignment & (alignment - 1)) == 0) return align_address(value, alignment);
  return (value + alignment - 1) / alignment * alignment;
}

std::string fill_pattern(uint64_t value) {
  std::string fill(4, '\0');
  for (int i = 0; i < 4; ++i) fill[i] = static_cast<char>(value >> (24 - 8 * i));
  return fill;
}

Script_sections *script_sections_of(const Layout *layout) {
  return layout->script_options()->script_sections();
}

}  // namespace

// --- Memory regions ------------------------------------------------------------

uint64_t Memory_region::origin(const Symbol_table *symtab, const Layout *layout) const {
  return start_->eval(symtab, layout, false);
}

uint64_t Memory_region::size(const Symbol_table *symtab, const Layout *layout) const {
  return length_->eval(symtab, layout, false);
}

bool Memory_region::has_vma_section(const Output_section_definition *def) const {
  return std::find(vma_sections_.begin(), vma_sections_.end(), def) != vma_sections_.end();
}

bool Memory_region::has_lma_section(const Output_section_definition *def) const {
  return std::find(lma_sections_.begin(), lma_sections_.end(), def) != lma_sections_.end();
}

bool Memory_region::attributes_compatible(Elf_Xword flags, Elf_Word type) const {
  if (attributes_ == 0) return false;
  if ((attributes_ & MEM_EXECUTABLE) != 0 && (flags & SHF_EXECINSTR) == 0) return false;
  if ((attributes_ & MEM_WRITEABLE) != 0 && (flags & SHF_WRITE) == 0) return false;
  if ((attributes_ & MEM_ALLOCATABLE) != 0 && (flags & SHF_ALLOC) == 0) return false;
  if ((attributes_ & MEM_INITIALIZED) != 0 && type == SHT_NOBITS) return false;
  return true;
}

void Memory_region::print(FILE *f) const {
  std::fprintf(f, "  %s", name_.c_str());
  if (attributes_ != 0) {
    std::fputs(" (", f);
    static const char letters[] = "xwrai";
    for (int bit = 0; bit < 5; ++bit)
      if ((attributes_ & (1u << bit)) != 0) std::fputc(letters[bit], f);
    std::fputc(')', f);
  }
  std::fputs(" : origin = ", f);
  start_->print(f);
  std::fputs(", length = ", f);
  length_->print(f);
  std::fputc('\n', f);
}

void Phdrs_element::print(FILE *f) const {
  std::fprintf(f, "  %s 0x%x", name_.c_str(), type_);
  if (includes_filehdr_) std::fputs(" FILEHDR", f);
  if (includes_phdrs_) std::fputs(" PHDRS", f);
  if (is_flags_valid_) std::fprintf(f, " FLAGS(%u)", flags_);
  if (load_address_ != nullptr) {
    std::fputs(" AT(", f);
    load_address_->print(f);
    std::fputc(')', f);
  }
  std::fputs(";\n", f);
}

// --- Top-level statements ----------------------------------------------------

namespace {

class Sections_element_dot_assignment : public Sections_element {
 public:
  explicit Sections_element_dot_assignment(Expression_ptr val) : val_(std::move(val)) {}
  void finalize_symbols(Symbol_table *symtab, const Layout *layout, uint64_t *dot) override {
    *dot = val_->eval_with_dot(symtab, layout, true, *dot, nullptr, nullptr, nullptr, false);
  }
  void set_section_addresses(Symbol_table *symtab, Layout *layout, uint64_t *dot,
                             uint64_t *dot_alignment, uint64_t *load_address) override {
    uint64_t alignment = 0;
    *dot = val_->eval_with_dot(symtab, layout, false, *dot, nullptr, nullptr, &alignment, false);
    *dot_alignment = std::max(*dot_alignment, alignment);
    *load_address = *dot;
  }
  void print(FILE *f) const override {
    std::fputs("  . = ", f);
    val_->print(f);
    std::fputc('\n', f);
  }

 private:
  Expression_ptr val_;
};

class Sections_element_assignment : public Sections_element {
 public:
  explicit Sections_element_assignment(std::unique_ptr<Symbol_assignment> a)
      : assignment_(std::move(a)) {}
  void add_symbols_to_table(Symbol_table *symtab) override { assignment_->add_to_table(symtab); }
  void finalize_symbols(Symbol_table *symtab, const Layout *layout, uint64_t *dot) override {
    assignment_->finalize_with_dot(symtab, layout, *dot, nullptr);
  }
  void set_section_addresses(Symbol_table *symtab, Layout *layout, uint64_t *dot, uint64_t *,
                             uint64_t *) override {
    assignment_->set_if_absolute(symtab, layout, true, *dot, nullptr);
  }
  void print(FILE *f) const override {
    std::fputs("  ", f);
    assignment_->print(f);
  }

 private:
  std::unique_ptr<Symbol_assignment> assignment_;
};

class Sections_element_assertion : public Sections_element {
 public:
  explicit Sections_element_assertion(std::unique_ptr<Script_assertion> a)
      : assertion_(std::move(a)) {}
  void finalize_symbols(Symbol_table *symtab, const Layout *layout, uint64_t *) override {
    assertion_->check(symtab, layout);
  }
  void set_section_addresses(Symbol_table *, Layout *, uint64_t *, uint64_t *,
                             uint64_t *) override {}
  void print(FILE *f) const override {
    std::fputs("  ", f);
    assertion_->print(f);
  }

 private:
  std::unique_ptr<Script_assertion> assertion_;
};

// The place of an output section that no statement named.
class Orphan_output_section : public Sections_element {
 public:
  explicit Orphan_output_section(Output_section *os) : os_(os) {}
  bool is_relro() const override { return os_->is_relro(); }
  void set_section_addresses(Symbol_table *, Layout *, uint64_t *dot, uint64_t *,
                             uint64_t *load_address) override;
  Output_section *allocate_to_segment(const std::vector<std::string> **, bool *orphan) override {
    if ((os_->flags() & SHF_ALLOC) == 0) return nullptr;
    *orphan = true;
    return os_;
  }
  Output_section *get_output_section() const override { return os_; }
  void print(FILE *f) const override {
    std::fprintf(f, "  marker for orphaned output section %s\n", os_->name());
  }

 private:
  Output_section *os_;
};

void Orphan_output_section::set_section_addresses(Symbol_table *, Layout *, uint64_t *dot,
                                                  uint64_t *, uint64_t *load_address) {
  const bool relocatable = parameters->options().relocatable();
  uint64_t address = relocatable ? 0 : align_address(*dot, os_->addralign());
  const bool have_load_address = !relocatable && *load_address != *dot;
  if ((os_->flags() & SHF_ALLOC) != 0) {
    os_->set_address(address);
    if (have_load_address)
      os_->set_load_address(align_address(*load_address, os_->addralign()));
  }
  // The orphan keeps its input sections in their attached order; taking
  // them out and back makes the sizes of its linker-made data final.
  std::vector<Output_section::Input_section> work_list;
  address += os_->get_input_sections(address, std::string(), &work_list);
  for (const Output_section::Input_section &sis : work_list) {
    address = align_address(address, sis.addralign());
    address += os_->add_script_input_section(sis);
  }
  if (relocatable) {
    *dot = 0;
    *load_address = 0;
  } else if ((os_->flags() & SHF_ALLOC) != 0 &&
             ((os_->flags() & SHF_TLS) == 0 || os_->type() != SHT_NOBITS)) {
    // What is not loaded has no address: a comment or note left over from
    // the objects would move every section the script places after it.
    if (have_load_address)
      *load_address += address - *dot;
    else
      *load_address = address;
    *dot = address;
  }
}

// --- Statements inside an output section -----------------------------------------

class Output_section_element_dot_assignment : public Output_section_element {
 public:
  Output_section_element_dot_assignment(Expression_ptr val, const Script_position &pos)
      : val_(std::move(val)), position_(pos) {}
  bool needs_output_section() const override { return true; }
  void finalize_symbols(Symbol_table *symtab, const Layout *layout, uint64_t *dot,
                        Output_section **dot_section) override {
    *dot = val_->eval_with_dot(symtab, layout, true, *dot, *dot_section, dot_section, nullptr,
                               true);
  }
  void set_section_addresses(Symbol_table *symtab, Layout *layout, Walk *w) override {
    uint64_t alignment = 0;
    const uint64_t next = val_->eval_with_dot(symtab, layout, false, w->dot, w->dot_section,
                                              &w->dot_section, &alignment, true);
    w->dot_alignment = std::max(w->dot_alignment, alignment);
    if (next < w->dot) {
      script_position_error(position_, "dot may not move backward");
    } else if (next - w->dot > max_file_offset && w->output_section != nullptr) {
      // A gap the file cannot hold gets no data: the sizes summed after it
      // would wrap.
      script_position_error(position_, "dot moves forward by 0x%llx bytes, more than an output "
                            "file can hold", static_cast<unsigned long long>(next - w->dot));
    } else if (next > w->dot && w->output_section != nullptr) {
      const uint64_t length = next - w->dot;
      Output_section_data *posd;
      if (!w->fill.empty())
        posd = new Output_data_const(get_fill_string(w->fill, length), 0);
      else
        posd = new Output_data_zero_fill(static_cast<off_t>(length), 0);
      layout->new_output_section_data_from_script(posd);
      w->output_section->add_output_section_data(posd);
    }
    w->dot = next;
  }
  void print(FILE *f) const override {
    std::fputs("    . = ", f);
    val_->print(f);
    std::fputc('\n', f);
  }

 private:
  Expression_ptr val_;
  Script_position position_;
};

class Output_section_element_assignment : public Output_section_element {
 public:
  explicit Output_section_element_assignment(std::unique_ptr<Symbol_assignment> a)
      : assignment_(std::move(a)) {}
  void add_symbols_to_table(Symbol_table *symtab) override { assignment_->add_to_table(symtab); }
  void finalize_symbols(Symbol_table *symtab, const Layout *layout, uint64_t *dot,
                        Output_section **dot_section) override {
    assignment_->finalize_with_dot(symtab, layout, *dot, *dot_section);
  }
  void set_section_addresses(Symbol_table *symtab, Layout *layout, Walk *w) override {
    assignment_->set_if_absolute(symtab, layout, true, w->dot, w->dot_section);
  }
  void print(FILE *f) const override {
    std::fputs("    ", f);
    assignment_->print(f);
  }

 private:
  std::unique_ptr<Symbol_assignment> assignment_;
};

// Checked when symbols are final, with dot where the assertion stands.
class Output_section_element_assertion : public Output_section_element {
 public:
  explicit Output_section_element_assertion(std::unique_ptr<Script_assertion> a)
      : assertion_(std::move(a)) {}
  void finalize_symbols(Symbol_table *symtab, const Layout *layout, uint64_t *dot,
                        Output_section **dot_section) override {
    assertion_->check_with_dot(symtab, layout, *dot, *dot_section);
  }
  void set_section_addresses(Symbol_table *, Layout *, Walk *) override {}
  void print(FILE *f) const override {
    std::fputs("    ", f);
    assertion_->print(f);
  }

 private:
  std::unique_ptr<Script_assertion> assertion_;
};

// The data that BYTE, SHORT, LONG, QUAD and SQUAD put into a section; the
// value is computed when the output is written, when symbols are final.
class Output_data_expression : public Output_section_data {
 public:
  Output_data_expression(int size, bool is_signed, Expression *val, const Symbol_table *symtab,
                         const Layout *layout, uint64_t dot_value, Output_section *dot_section)
      : Output_section_data(size, 0, true), size_(size), is_signed_(is_signed), val_(val),
        symtab_(symtab), layout_(layout), dot_value_(dot_value), dot_section_(dot_section) {}

 protected:
  void do_write(Output_file *of) override {
    unsigned char buf[8];
    do_write_to_buffer(buf);
    of->write(offset(), buf, static_cast<size_t>(size_));
  }
  void do_write_to_buffer(unsigned char *buffer) override {
    uint64_t value = val_->eval_with_dot(symtab_, layout_, true, dot_value_, dot_section_,
                                         nullptr, nullptr, false);
    const bool big_endian = parameters->target().is_big_endian();
    if (size_ == 8 && parameters->target().get_size() == 32) {
      const uint32_t low = static_cast<uint32_t>(value);
      value = is_signed_ ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(low)))
                         : low;
    }
    for (int i = 0; i < size_; ++i) {
      const int shift = 8 * (big_endian ? size_ - 1 - i : i);
      buffer[i] = static_cast<unsigned char>(value >> shift);
    }
  }
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** expression");
  }

 private:
  int size_;
  bool is_signed_;
  Expression *val_;
  const Symbol_table *symtab_;
  const Layout *layout_;
  uint64_t dot_value_;
  Output_section *dot_section_;
};

class Output_section_element_data : public Output_section_element {
 public:
  Output_section_element_data(int size, bool is_signed, Expression_ptr val)
      : size_(size), is_signed_(is_signed), val_(std::move(val)) {}
  bool needs_output_section() const override { return true; }
  void finalize_symbols(Symbol_table *, const Layout *, uint64_t *dot,
                        Output_section **) override {
    *dot += static_cast<uint64_t>(size_);
  }
  void set_section_addresses(Symbol_table *symtab, Layout *layout, Walk *w) override {
    mandrel_assert(w->output_section != nullptr);
    Output_section_data *posd = new Output_data_expression(size_, is_signed_, val_.get(), symtab,
                                                           layout, w->dot, w->dot_section);
    layout->new_output_section_data_from_script(posd);
    w->output_section->add_output_section_data(posd);
    w->dot += static_cast<uint64_t>(size_);
  }
  void print(FILE *f) const override {
    const char *name;
    switch (size_) {
      case 1: name = "BYTE"; break;
      case 2: name = "SHORT"; break;
      case 4: name = "LONG"; break;
      case 8: name = is_signed_ ? "SQUAD" : "QUAD"; break;
      default: mandrel_unreachable();
    }
    std::fprintf(f, "    %s(", name);
    val_->print(f);
    std::fputs(")\n", f);
  }

 private:
  int size_;
  bool is_signed_;
  Expression_ptr val_;
};

class Output_section_element_fill : public Output_section_element {
 public:
  explicit Output_section_element_fill(Expression_ptr val) : val_(std::move(val)) {}
  void finalize_symbols(Symbol_table *, const Layout *, uint64_t *, Output_section **) override {}
  void set_section_addresses(Symbol_table *symtab, Layout *layout, Walk *w) override {
    Output_section *section = nullptr;
    const uint64_t value = val_->eval_with_dot(symtab, layout, false, w->dot, w->dot_section,
                                               &section, nullptr, false);
    if (section != nullptr) mandrel_warning("fill value is not absolute");
    w->fill = fill_pattern(value);
  }
  void print(FILE *f) const override {
    std::fputs("    FILL(", f);
    val_->print(f);
    std::fputs(")\n", f);
  }

 private:
  Expression_ptr val_;
};

}  // namespace

std::string Output_section_element::get_fill_string(const std::string &fill, uint64_t length) {
  std::string out;
  out.reserve(static_cast<size_t>(length));
  while (out.size() < length)
    out.append(fill, 0, std::min(fill.size(), static_cast<size_t>(length) - out.size()));
  return out;
}

// --- Input section rules ----------------------------------------------------------

Output_section_element_input::Output_section_element_input(const Input_section_spec &spec,
                                                           bool keep)
    : filename_pattern_(spec.file.name == "*" ? std::string() : spec.file.name),
      filename_is_wildcard_(is_wildcard_string(filename_pattern_)),
      filename_sort_(spec.file.sort), keep_(keep) {
  for (const std::string &e : spec.exclude)
    filename_exclusions_.emplace_back(e, is_wildcard_string(e));
  for (const Wildcard_section &s : spec.sections) {
    const size_t prefix = literal_prefix_length(s.name);
    input_section_patterns_.push_back({s.name, is_wildcard_string(s.name), s.sort, prefix,
                                       prefix + 1 == s.name.size() && s.name.back() == '*'});
  }
}

bool Output_section_element_input::match_file_name(const char *file_name) const {
  if (!filename_pattern_.empty()) {
    if (file_name == nullptr) return false;
    if (!pattern_matches(filename_pattern_, filename_is_wildcard_, file_name)) return false;
  } else if (file_name == nullptr) {
    return true;
  }
  for (const auto &e : filename_exclusions_)
    if (pattern_matches(e.first, e.second, file_name)) return false;
  return true;
}

bool Output_section_element_input::match_section_name(const char *name,
                                                      size_t *pattern_index) const {
  for (size_t i = 0; i < input_section_patterns_.size(); ++i) {
    const Input_section_pattern &p = input_section_patterns_[i];
    if (p.pattern_is_wildcard && std::strncmp(name, p.pattern.data(), p.literal_prefix) != 0)
      continue;
    if ((p.prefix_star && is_ascii(name)) ||
        pattern_matches(p.pattern, p.pattern_is_wildcard, name)) {
      *pattern_index = i;
      return true;
    }
  }
  return false;
}

bool Output_section_element_input::match_name(const char *file_name, const char *section_name,
                                              bool *keep) const {
  if (!match_file_name(file_name)) return false;
  *keep = keep_;
  if (input_section_patterns_.empty()) return true;
  size_t index;
  return match_section_name(section_name, &index);
}

unsigned Input_section_sorter::get_init_priority(const char *name) {
  auto number = [](const char *p, unsigned long *value) {
    if (*p == '\0') return false;
    char *end;
    *value = std::strtoul(p, &end, 10);
    return *end == '\0';
  };
  unsigned long value;
  if (std::strncmp(name, ".init_array.", 12) == 0 || std::strncmp(name, ".fini_array.", 12) == 0)
    return number(name + 12, &value) ? static_cast<unsigned>(value) : 0;
  if (std::strncmp(name, ".ctors.", 7) == 0 || std::strncmp(name, ".dtors.", 7) == 0)
    return number(name + 7, &value) ? static_cast<unsigned>(65535 - value) : 0;
  return 0;
}

bool Input_section_sorter::operator()(const Info &a, const Info &b) const {
  const Sort_wildcard s = section_sort_;
  if (s == SORT_WILDCARD_BY_INIT_PRIORITY) {
    const unsigned pa = get_init_priority(a.section_name);
    const unsigned pb = get_init_priority(b.section_name);
    if (pa != 0 && pb != 0 && pa != pb) return pa < pb;
  }
  if (s == SORT_WILDCARD_BY_ALIGNMENT_BY_NAME && a.addralign != b.addralign)
    return a.addralign < b.addralign;
  if ((s == SORT_WILDCARD_BY_NAME || s == SORT_WILDCARD_BY_NAME_BY_ALIGNMENT ||
       s == SORT_WILDCARD_BY_INIT_PRIORITY || s == SORT_WILDCARD_BY_ALIGNMENT_BY_NAME) &&
      std::strcmp(a.section_name, b.section_name) != 0)
    return std::strcmp(a.section_name, b.section_name) < 0;
  if ((s == SORT_WILDCARD_BY_ALIGNMENT || s == SORT_WILDCARD_BY_NAME_BY_ALIGNMENT) &&
      a.addralign != b.addralign)
    return a.addralign < b.addralign;
  if (filename_sort_ == SORT_WILDCARD_BY_NAME && std::strcmp(a.file_name, b.file_name) != 0)
    return std::strcmp(a.file_name, b.file_name) < 0;
  return false;
}

void Output_section_element_input::set_section_addresses(Symbol_table *, Layout *layout,
                                                        Walk *w) {
  bool sort_per_pattern = false;
  bool sort_by_alignment = false;
  for (const Input_section_pattern &p : input_section_patterns_) {
    if (p.sort != SORT_WILDCARD_NONE) sort_per_pattern = true;
    if (p.sort == SORT_WILDCARD_BY_ALIGNMENT || p.sort == SORT_WILDCARD_BY_NAME_BY_ALIGNMENT ||
        p.sort == SORT_WILDCARD_BY_ALIGNMENT_BY_NAME)
      sort_by_alignment = true;
  }
  std::vector<std::vector<Input_section_sorter::Info>> lists(
      sort_per_pattern ? input_section_patterns_.size() : 1);

  if (!w->names_read) {
    w->names_read = true;
    w->name_offsets.reserve(w->work_list.size());
    // One lock per run of entries from the same file.
    Relobj *locked = nullptr;
    for (const Output_section::Input_section &sis : w->work_list) {
      Relobj *relobj = sis.relobj();
      if (relobj != locked) {
        if (locked != nullptr) locked->unlock(script_placeholder_task());
        relobj->lock(script_placeholder_task());
        locked = relobj;
      }
      std::string name = relobj->section_name(sis.shndx());
      w->name_offsets.push_back(w->name_text.size());
      if (Layout::is_compressed_debug_section(name.c_str()))
        w->name_text.append(Layout::corresponding_uncompressed_section_name(name));
      else
        w->name_text.append(name);
      w->name_text.push_back('\0');
    }
    if (locked != nullptr) locked->unlock(script_placeholder_task());
  }
  const char *names = w->name_text.data();
  for (size_t k = 0; k < w->work_list.size() && w->untaken != 0; ++k) {
    if (w->taken[k] != 0) continue;
    const Output_section::Input_section &sis = w->work_list[k];
    Relobj *relobj = sis.relobj();
    const char *name = names + w->name_offsets[k];
    size_t list = 0;
    if (!match_file_name(relobj->name().c_str())) continue;
    if (!input_section_patterns_.empty()) {
      size_t index;
      if (!match_section_name(name, &index)) continue;
      if (sort_per_pattern) list = index;
    }
    // Only a sort by alignment reads it.
    uint64_t addralign = 0;
    if (sort_by_alignment) {
      relobj->lock(script_placeholder_task());
      addralign = relobj->section_addralign(sis.shndx());
      relobj->unlock(script_placeholder_task());
    }
    lists[list].push_back(Input_section_sorter::Info{
        sis, name, relobj->name().c_str(), static_cast<uint64_t>(sis.current_data_size()),
        addralign});
    w->taken[k] = 1;
    --w->untaken;
  }

  Output_section *os = w->output_section;
  for (size_t i = 0; i < lists.size(); ++i) {
    std::vector<Input_section_sorter::Info> &entries = lists[i];
    if (entries.empty()) continue;
    mandrel_assert(os != nullptr);
    const Sort_wildcard section_sort =
        input_section_patterns_.empty() ? SORT_WILDCARD_NONE
        : sort_per_pattern              ? input_section_patterns_[i].sort
                                        : SORT_WILDCARD_NONE;
    if (filename_sort_ != SORT_WILDCARD_NONE || section_sort != SORT_WILDCARD_NONE)
      std::stable_sort(entries.begin(), entries.end(),
                       Input_section_sorter(filename_sort_, section_sort));
    for (Input_section_sorter::Info &info : entries) {
      uint64_t alignment = info.input_section.addralign();
      if (w->subalign > alignment) {
        info.input_section.set_addralign(w->subalign);
        alignment = w->subalign;
      }
      uint64_t address = w->dot;
      if (alignment != 0) {
        address = align_address(w->dot, alignment);
        if (address > w->dot && !w->fill.empty()) {
          Output_section_data *posd =
              new Output_data_const(get_fill_string(w->fill, address - w->dot), 0);
          layout->new_output_section_data_from_script(posd);
          os->add_output_section_data(posd);
        }
      }
      w->dot = address + os->add_script_input_section(info.input_section);
    }
  }
  final_dot_value_ = w->dot;
  final_dot_section_ = w->dot_section;
}

void Output_section_element_input::print(FILE *f) const {
  std::fputs("    ", f);
  if (keep_) std::fputs("KEEP(", f);
  if (!filename_pattern_.empty()) {
    if (filename_sort_ == SORT_WILDCARD_BY_NAME)
      std::fprintf(f, "SORT_BY_NAME(%s)", filename_pattern_.c_str());
    else
      std::fputs(filename_pattern_.c_str(), f);
  }
  if (!input_section_patterns_.empty() || !filename_exclusions_.empty()) {
    std::fputc('(', f);
    if (!filename_exclusions_.empty()) {
      std::fputs("EXCLUDE_FILE(", f);
      for (size_t i = 0; i < filename_exclusions_.size(); ++i)
        std::fprintf(f, "%s%s", i == 0 ? "" : ", ", filename_exclusions_[i].first.c_str());
      std::fputc(')', f);
      if (!input_section_patterns_.empty()) std::fputc(' ', f);
    }
    static const char *const forms[] = {"%s",
                                        "SORT_BY_NAME(%s)",
                                        "SORT_BY_ALIGNMENT(%s)",
                                        "SORT_BY_NAME(SORT_BY_ALIGNMENT(%s))",
                                        "SORT_BY_ALIGNMENT(SORT_BY_NAME(%s))",
                                        "SORT_BY_INIT_PRIORITY(%s)"};
    for (size_t i = 0; i < input_section_patterns_.size(); ++i) {
      if (i != 0) std::fputc(' ', f);
      std::fprintf(f, forms[input_section_patterns_[i].sort],
                   input_section_patterns_[i].pattern.c_str());
    }
    std::fputc(')', f);
  }
  if (keep_) std::fputc(')', f);
  std::fputc('\n', f);
}

// --- Output section descriptions ------------------------------------------------

Output_section_definition::Output_section_definition(const char *name, size_t length,
                                                     Parser_output_section_header *header,
                                                     const Script_position &pos)
    : name_(name, length), address_(std::move(header->address)),
      load_address_(std::move(header->load_address)), align_(std::move(header->align)),
      subalign_(std::move(header->subalign)), constraint_(header->constraint),
      script_section_type_(header->section_type), position_(pos) {}

void Output_section_definition::finish(Parser_output_section_trailer *trailer) {
  fill_ = std::move(trailer->fill);
  phdrs_ = std::move(trailer->phdrs);
}

int Output_section_definition::section_type() const {
  switch (script_section_type_) {
    case SCRIPT_SECTION_TYPE_NOLOAD:
      return Script_sections::ST_NOLOAD;
    case SCRIPT_SECTION_TYPE_NONE:
    case SCRIPT_SECTION_TYPE_DSECT:
    case SCRIPT_SECTION_TYPE_COPY:
    case SCRIPT_SECTION_TYPE_INFO:
    case SCRIPT_SECTION_TYPE_OVERLAY:
      return Script_sections::ST_NONE;
  }
  mandrel_unreachable();
}

void Output_section_definition::create_sections(Layout *layout) {
  if (output_section_ != nullptr) return;
  for (const auto &e : elements_) {
    if (e->needs_output_section()) {
      output_section_ = layout->make_output_section_for_script(
          name_.c_str(), static_cast<Script_sections::Section_type>(section_type()));
      return;
    }
  }
}

void Output_section_definition::add_symbols_to_table(Symbol_table *symtab) {
  for (const auto &e : elements_) e->add_symbols_to_table(symtab);
}

void Output_section_definition::finalize_symbols(Symbol_table *symtab, const Layout *layout,
                                                 uint64_t *dot) {
  // The walk follows the addresses that address assignment gave, also where
  // dot did not advance there (thread-local zero-fill).
  *dot = output_section_ != nullptr ? output_section_->address() : evaluated_address_;
  Output_section *dot_section = output_section_;
  for (const auto &e : elements_) e->finalize_symbols(symtab, layout, dot, &dot_section);
  if (output_section_ != nullptr && (output_section_->flags() & SHF_TLS) != 0 &&
      output_section_->type() == SHT_NOBITS)
    *dot = output_section_->address();
}

Section_constraint Output_section_definition::check_constraint() const {
  if (output_section_ == nullptr) return CONSTRAINT_NONE;
  const bool writable = (output_section_->flags() & SHF_WRITE) != 0;
  switch (constraint_) {
    case CONSTRAINT_NONE:
      return CONSTRAINT_NONE;
    case CONSTRAINT_ONLY_IF_RO:
      return writable ? CONSTRAINT_ONLY_IF_RO : CONSTRAINT_NONE;
    case CONSTRAINT_ONLY_IF_RW:
      return writable ? CONSTRAINT_NONE : CONSTRAINT_ONLY_IF_RW;
    case CONSTRAINT_SPECIAL:
      mandrel_error("SPECIAL constraints are not implemented");
      return CONSTRAINT_NONE;
  }
  mandrel_unreachable();
}

bool Output_section_definition::alternate_constraint(Output_section_definition *failed,
                                                     Section_constraint constraint) {
  if (name_ != failed->name_) return false;
  switch (constraint) {
    case CONSTRAINT_ONLY_IF_RO:
      if (constraint_ != CONSTRAINT_ONLY_IF_RW) return false;
      break;
    case CONSTRAINT_ONLY_IF_RW:
      if (constraint_ != CONSTRAINT_ONLY_IF_RO) return false;
      break;
    default:
      mandrel_unreachable();
  }
  if (output_section_ != nullptr)
    mandrel_error("mismatched definition for constrained sections");
  output_section_ = failed->output_section_;
  failed->output_section_ = nullptr;
  if (is_relro_)
    output_section_->set_is_relro();
  else
    output_section_->clear_is_relro();
  return true;
}

void Output_section_definition::set_section_addresses(Symbol_table *symtab, Layout *layout,
                                                      uint64_t *dot, uint64_t *dot_alignment,
                                                      uint64_t *load_address) {
  Script_sections *ss = script_sections_of(layout);
  const uint64_t old_dot = *dot;
  const uint64_t old_load_address = *load_address;
  Output_section *os = output_section_;
  if (os != nullptr && os->must_sort_attached_input_sections()) os->sort_attached_input_sections();

  uint64_t address;
  uint64_t section_start;
  Memory_region *vma_region = nullptr;
  if (os != nullptr && parameters->options().section_start(os->name(), &section_start)) {
    address = section_start;
  } else if (address_ != nullptr) {
    vma_region = ss->find_memory_region(this, true, true, nullptr);
    uint64_t alignment = 0;
    address = address_->eval_with_dot(symtab, layout, true, *dot, nullptr, nullptr, &alignment,
                                      false);
    *dot_alignment = std::max(*dot_alignment, alignment);
    if (vma_region != nullptr) {
      const uint64_t origin = vma_region->origin(symtab, layout);
      const uint64_t length = vma_region->size(symtab, layout);
      if (address < origin || address - origin >= length)
        script_position_error(position_, "address 0x%llx is not within region %s",
                              static_cast<unsigned long long>(address),
                              vma_region->name().c_str());
      else if (address < origin + vma_region->current_offset())
        script_position_error(position_, "address 0x%llx moves dot backwards in region %s",
                              static_cast<unsigned long long>(address),
                              vma_region->name().c_str());
      vma_region->set_current_offset(address - origin);
    }
  } else {
    vma_region = ss->find_memory_region(this, true, false, nullptr);
    address = vma_region != nullptr
                  ? vma_region->origin(symtab, layout) + vma_region->current_offset()
                  : *dot;
  }

  uint64_t align;
  if (align_ != nullptr) {
    Output_section *section = nullptr;
    align = align_->eval_with_dot(symtab, layout, true, *dot, nullptr, &section, nullptr, false);
    if (section != nullptr)
      mandrel_warning("alignment of section %s is not absolute", name_.c_str());
    // A section header holds a power of two, which every later step
    // aligns to by masking.
    if ((align & (align - 1)) != 0) {
      script_position_error(position_, "ALIGN of section %s is not a power of 2", name_.c_str());
      align = os != nullptr ? os->addralign() : 0;
    } else if (os != nullptr) {
      os->set_addralign(align);
    }
  } else {
    align = os != nullptr ? os->addralign() : 0;
  }
  // An address that the alignment would carry past the end of the address
  // space (a region or an address near 2^64) is kept as it is.
  if (const uint64_t aligned = round_up(address, align); aligned >= address)
    address = aligned;
  else
    script_position_error(position_, "section %s at 0x%llx cannot be aligned to 0x%llx",
                          name_.c_str(), static_cast<unsigned long long>(address),
                          static_cast<unsigned long long>(align));
  *dot = address;
  if (os != nullptr && ((os->flags() & SHF_ALLOC) != 0 || os->is_noload())) {
    // A section that is not loaded starts with address 0.
    if (os->is_noload() && os->is_address_valid()) os->mark_address_invalid();
    os->set_address(address);
  }
  evaluated_address_ = address;
  evaluated_addralign_ = align;

  Memory_region *lma_region = nullptr;
  uint64_t laddr;
  if (load_address_ != nullptr) {
    laddr = load_address_->eval_with_dot(symtab, layout, true, *dot, os, nullptr, nullptr, false);
    if (os != nullptr) os->set_load_address(laddr);
  } else {
    Output_section_definition *previous = nullptr;
    Memory_region *region = ss->find_memory_region(this, false, false, &previous);
    laddr = address;
    if (region != nullptr) {
      if (previous == nullptr) {
        laddr = region->origin(symtab, layout) + region->current_offset();
        lma_region = region;
      } else if (address_ == nullptr && previous != this) {
        laddr = address + previous->evaluated_load_address_ - previous->evaluated_address_;
      }
      if (os != nullptr) os->set_load_address(laddr);
    }
  }
  evaluated_load_address_ = laddr;

  uint64_t subalign = 0;
  if (subalign_ != nullptr) {
    Output_section *section = nullptr;
    subalign =
        subalign_->eval_with_dot(symtab, layout, true, *dot, nullptr, &section, nullptr, false);
    if (section != nullptr)
      mandrel_warning("subalign of section %s is not absolute", name_.c_str());
    if ((subalign & (subalign - 1)) != 0) {
      script_position_error(position_, "SUBALIGN of section %s is not a power of 2",
                            name_.c_str());
      subalign = 0;
    }
  }

  std::string fill;
  if (fill_ != nullptr) {
    Output_section *section = nullptr;
    const uint64_t value =
        fill_->eval_with_dot(symtab, layout, true, *dot, nullptr, &section, nullptr, false);
    if (section != nullptr) mandrel_warning("fill of section %s is not absolute", name_.c_str());
    fill = fill_pattern(value);
  }

  Output_section_element::Walk w{os, subalign, *dot, *dot_alignment, os, fill, {}, {}, 0, {}, {}, false};
  if (os != nullptr) w.dot += os->get_input_sections(address, fill, &w.work_list);
  w.taken.assign(w.work_list.size(), 0);
  w.untaken = w.work_list.size();
  for (const auto &e : elements_) e->set_section_addresses(symtab, layout, &w);
  // What no rule of this description claimed (a section that joined it by
  // name alone) follows its statements, so that nothing is lost.
  for (size_t k = 0; k < w.work_list.size() && w.untaken != 0; ++k) {
    if (w.taken[k] != 0) continue;
    const Output_section::Input_section &left = w.work_list[k];
    w.dot = align_address(w.dot, left.addralign());
    w.dot += os->add_script_input_section(left);
  }
  *dot = w.dot;
  *dot_alignment = w.dot_alignment;
  // Thread-local zero-fill takes no room from the sections after it.
  if (os != nullptr && (os->flags() & SHF_TLS) != 0 && os->type() == SHT_NOBITS) *dot = address;

  if (vma_region != nullptr) {
    const uint64_t origin = vma_region->origin(symtab, layout);
    vma_region->set_current_offset(*dot - origin);
    if (vma_region->current_offset() > vma_region->size(symtab, layout))
      script_position_error(position_, "section %s overflows end of region %s", name_.c_str(),
                            vma_region->name().c_str());
  }
  if (lma_region != nullptr && lma_region != vma_region) {
    lma_region->set_current_offset(lma_region->current_offset() + (*dot - address));
    if (lma_region->current_offset() > lma_region->size(symtab, layout))
      script_position_error(position_, "section %s overflows end of region %s", name_.c_str(),
                            lma_region->name().c_str());
  }

  if (os == nullptr) {
    *load_address = *dot;
  } else {
    if (load_address_ != nullptr)
      *load_address = os->load_address() + (*dot - address);
    else if (lma_region != nullptr)
      *load_address = lma_region->origin(symtab, layout) + lma_region->current_offset();
    else
      *load_address = *dot;
    if (is_relro_)
      os->set_is_relro();
    else
      os->clear_is_relro();
    if (os->is_noload()) {
      *dot = old_dot;
      *load_address = old_load_address;
    }
  }
}

Output_section *Output_section_definition::allocate_to_segment(
    const std::vector<std::string> **phdrs, bool *) {
  if (!phdrs_.empty()) *phdrs = &phdrs_;
  if (output_section_ == nullptr || (output_section_->flags() & SHF_ALLOC) == 0 ||
      output_section_->is_noload())
    return nullptr;
  return output_section_;
}

void Output_section_definition::print(FILE *f) const {
  std::fprintf(f, "  %s ", name_.c_str());
  if (address_ != nullptr) {
    address_->print(f);
    std::fputc(' ', f);
  }
  static const char *const types[] = {"NONE", "NOLOAD", "DSECT", "COPY", "INFO", "OVERLAY"};
  if (script_section_type_ != SCRIPT_SECTION_TYPE_NONE)
    std::fprintf(f, "(%s) ", types[script_section_type_]);
  std::fputs(": ", f);
  auto header_item = [f](const char *label, const Expression_ptr &e) {
    if (e == nullptr) return;
    std::fprintf(f, "%s(", label);
    e->print(f);
    std::fputs(") ", f);
  };
  header_item("AT", load_address_);
  header_item("ALIGN", align_);
  header_item("SUBALIGN", subalign_);
  std::fputs("{\n", f);
  for (const auto &e : elements_) e->print(f);
  std::fputs("  }", f);
  if (fill_ != nullptr) {
    std::fputs(" = ", f);
    fill_->print(f);
  }
  for (const std::string &p : phdrs_) std::fprintf(f, " :%s", p.c_str());
  std::fputc('\n', f);
}

// --- Orphans -------------------------------------------------------------------------

class Orphan_section_placement {
 public:
  enum Place_index {
    PLACE_TEXT, PLACE_RODATA, PLACE_DATA, PLACE_TLS, PLACE_TLS_BSS, PLACE_BSS, PLACE_REL,
    PLACE_INTERP, PLACE_NONALLOC, PLACE_LAST, PLACE_MAX
  };
  typedef Sections_elements::iterator Elements_iterator;

  Orphan_section_placement() {
    static const char *const names[PLACE_MAX] = {".text", ".rodata", ".data", nullptr, nullptr,
                                                 ".bss",  nullptr,   ".interp", nullptr, nullptr};
    for (int i = 0; i < PLACE_MAX; ++i) places_[i].name = names[i];
  }
  void output_section_init(const std::string &name, Output_section *os, Elements_iterator p);
  void last_init(Elements_iterator p) {
    places_[PLACE_LAST].have_location = true;
    places_[PLACE_LAST].location = p;
  }
  bool find_place(Output_section *os, Elements_iterator **pwhere);
  Elements_iterator last_place() const {
    mandrel_assert(places_[PLACE_LAST].have_location);
    return places_[PLACE_LAST].location;
  }

 private:
  struct Place {
    const char *name = nullptr;
    bool have_location = false;
    Elements_iterator location;
  };
  void initialize_place(Place_index index, const char *name);
  Place places_[PLACE_MAX];
  bool first_init_ = true;
};

namespace {
bool is_debug_name(const char *name) {
  static const char *const prefixes[] = {".debug", ".zdebug", ".gnu.linkonce.wi.", ".line",
                                         ".stab", ".pdr"};
  for (const char *p : prefixes)
    if (std::strncmp(name, p, std::strlen(p)) == 0) return true;
  return false;
}
}  // namespace

void Orphan_section_placement::output_section_init(const std::string &name, Output_section *os,
                                                   Elements_iterator p) {
  const bool first_init = first_init_;
  first_init_ = false;
  for (int i = 0; i < PLACE_MAX; ++i) {
    if (places_[i].name != nullptr && name == places_[i].name) {
      if (places_[i].have_location) return;
      places_[i].have_location = true;
      places_[i].location = p;
      if (i == PLACE_BSS) places_[PLACE_NONALLOC].have_location = false;
      return;
    }
  }
  if (!places_[PLACE_REL].have_location && os != nullptr &&
      (os->type() == SHT_REL || os->type() == SHT_RELA) && (os->flags() & SHF_ALLOC) != 0) {
    places_[PLACE_REL].have_location = true;
    places_[PLACE_REL].location = p;
  }
  if (!places_[PLACE_NONALLOC].have_location &&
      (name == ".comment" || is_debug_name(name.c_str())) && !first_init) {
    places_[PLACE_NONALLOC].have_location = true;
    places_[PLACE_NONALLOC].location = std::prev(p);
  }
}

bool Orphan_section_placement::find_place(Output_section *os, Elements_iterator **pwhere) {
  const Elf_Xword flags = os->flags();
  const Elf_Word type = os->type();
  Place_index index;
  int fallback = -1, fallback2 = -1;
  if ((flags & SHF_ALLOC) == 0) {
    index = is_debug_name(os->name()) ? PLACE_LAST : PLACE_NONALLOC;
  } else if (type == SHT_NOTE) {
    index = PLACE_INTERP;
    fallback = PLACE_TEXT;
  } else if ((flags & SHF_TLS) != 0) {
    if (type == SHT_NOBITS) {
      index = PLACE_TLS_BSS;
      fallback = PLACE_TLS;
      fallback2 = PLACE_DATA;
    } else {
      index = PLACE_TLS;
      fallback = PLACE_DATA;
    }
  } else if (type == SHT_NOBITS) {
    index = PLACE_BSS;
    fallback = PLACE_DATA;
  } else if ((flags & SHF_WRITE) != 0) {
    index = PLACE_DATA;
  } else if (type == SHT_REL || type == SHT_RELA) {
    index = PLACE_REL;
    fallback = PLACE_TEXT;
  } else if ((flags & SHF_EXECINSTR) != 0) {
    index = PLACE_TEXT;
  } else {
    index = PLACE_RODATA;
    fallback = PLACE_TEXT;
  }
  Place &place = places_[index];
  bool found = place.have_location;
  if (!found) {
    for (int f : {fallback, fallback2}) {
      if (f >= 0 && places_[f].have_location) {
        place.location = places_[f].location;
        found = true;
        break;
      }
    }
  }
  *pwhere = &place.location;
  place.have_location = true;
  return found;
}

void Script_sections::place_orphan(Output_section *os) {
  if (orphan_section_placement_ == nullptr && sections_elements_.empty()) orphans_only_ = true;
  if (orphans_only_) {
    sections_elements_.emplace_back(new Orphan_output_section(os));
    return;
  }
  if (orphan_section_placement_ == nullptr) {
    orphan_section_placement_.reset(new Orphan_section_placement);
    for (auto p = sections_elements_.begin(); p != sections_elements_.end(); ++p) {
      if (Output_section_definition *def = (*p)->definition())
        orphan_section_placement_->output_section_init(def->name(), def->output_section(), p);
    }
    orphan_section_placement_->last_init(std::prev(sections_elements_.end()));
  }
  Orphan_section_placement::Elements_iterator *where;
  const bool found = orphan_section_placement_->find_place(os, &where);
  std::unique_ptr<Sections_element> orphan(new Orphan_output_section(os));
  if (found) {
    mandrel_assert(*where != sections_elements_.end());
    if ((**where)->is_relro())
      os->set_is_relro();
    else
      os->clear_is_relro();
    *where = sections_elements_.insert(std::next(*where), std::move(orphan));
  } else {
    os->clear_is_relro();
    *where = sections_elements_.insert(orphan_section_placement_->last_place(), std::move(orphan));
  }
}

// The order of allocated sections when segments follow the default rules.
class Sort_output_sections {
 public:
  explicit Sort_output_sections(const Sections_elements *elements) : elements_(elements) {}
  bool operator()(const Output_section *a, const Output_section *b) const {
    const uint64_t la = a->has_load_address() ? a->load_address() : a->address();
    const uint64_t lb = b->has_load_address() ? b->load_address() : b->address();
    if (la != lb) return la < lb;
    if (a->address() != b->address()) return a->address() < b->address();
    const int order = script_compare(a, b);
    if (order != 0) return order < 0;
    const bool a_nobits = a->type() == SHT_NOBITS, b_nobits = b->type() == SHT_NOBITS;
    if (a_nobits != b_nobits) return !a_nobits;
    const bool a_tls = (a->flags() & SHF_TLS) != 0, b_tls = (b->flags() & SHF_TLS) != 0;
    if (a_tls != b_tls) return a_nobits ? a_tls : !a_tls;
    // Not loaded sections go last, so the comparison stays a strict order.
    if (a->is_noload() != b->is_noload()) return !a->is_noload();
    return std::less<const char *>()(a->name(), b->name());
  }

 private:
  // Negative when a's statement comes first, positive when b's, 0 when
  // either has none.
  int script_compare(const Output_section *a, const Output_section *b) const {
    if (elements_ == nullptr) return 0;
    int pa = -1, pb = -1, i = 0;
    for (const auto &e : *elements_) {
      const Output_section *os = e->get_output_section();
      if (os == a && pa < 0) pa = i;
      if (os == b && pb < 0) pb = i;
      ++i;
    }
    if (pa < 0 || pb < 0) return 0;
    return pa < pb ? -1 : pa > pb ? 1 : 0;
  }
  const Sections_elements *elements_;
};

// --- Script_sections -------------------------------------------------------------------

Script_sections::Script_sections() = default;
Script_sections::~Script_sections() = default;

const char *Script_sections::intern_file_name(const std::string &name) {
  if (file_names_.empty() || file_names_.back() != name) file_names_.push_back(name);
  return file_names_.back().c_str();
}

void Script_sections::start_sections() {
  mandrel_assert(!in_sections_clause_ && output_section_ == nullptr);
  saw_sections_clause_ = true;
  in_sections_clause_ = true;
}

void Script_sections::finish_sections() {
  mandrel_assert(in_sections_clause_ && output_section_ == nullptr);
  in_sections_clause_ = false;
}

void Script_sections::start_output_section(const char *name, size_t length,
                                           Parser_output_section_header *header) {
  mandrel_assert(output_section_ == nullptr);
  output_section_ = new Output_section_definition(name, length, header, position_);
  sections_elements_.emplace_back(output_section_);
}

void Script_sections::finish_output_section(Parser_output_section_trailer *trailer) {
  mandrel_assert(output_section_ != nullptr);
  output_section_->finish(trailer);
  output_section_ = nullptr;
}

void Script_sections::add_symbol_assignment(std::unique_ptr<Symbol_assignment> assignment) {
  if (output_section_ != nullptr)
    output_section_->add_element(new Output_section_element_assignment(std::move(assignment)));
  else
    sections_elements_.emplace_back(new Sections_element_assignment(std::move(assignment)));
}

void Script_sections::add_dot_assignment(Expression_ptr value) {
  if (output_section_ != nullptr) {
    output_section_->add_element(
        new Output_section_element_dot_assignment(std::move(value), position_));
  } else {
    saw_sections_clause_ = true;
    sections_elements_.emplace_back(new Sections_element_dot_assignment(std::move(value)));
  }
}

void Script_sections::add_assertion(Expression_ptr check, const char *message, size_t length) {
  std::unique_ptr<Script_assertion> a(new Script_assertion(std::move(check), message, length));
  if (output_section_ != nullptr)
    output_section_->add_element(new Output_section_element_assertion(std::move(a)));
  else
    sections_elements_.emplace_back(new Sections_element_assertion(std::move(a)));
}

void Script_sections::add_fill(Expression_ptr value) {
  mandrel_assert(output_section_ != nullptr);
  output_section_->add_element(new Output_section_element_fill(std::move(value)));
}

void Script_sections::add_data(int size, bool is_signed, Expression_ptr value) {
  mandrel_assert(output_section_ != nullptr);
  output_section_->add_element(new Output_section_element_data(size, is_signed, std::move(value)));
}

void Script_sections::add_input_section(const Input_section_spec &spec, bool keep) {
  mandrel_assert(output_section_ != nullptr);
  output_section_->add_element(new Output_section_element_input(spec, keep));
}

const char *Script_sections::data_segment_align() {
  const char *message = nullptr;
  if (saw_data_segment_align_)
    message = "DATA_SEGMENT_ALIGN may only appear once in a linker script";
  // As the first statement of SECTIONS it stands before every statement.
  data_segment_align_start_ =
      sections_elements_.empty() ? sections_elements_.end() : std::prev(sections_elements_.end());
  saw_data_segment_align_ = true;
  return message;
}

const char *Script_sections::data_segment_relro_end() {
  const char *message = nullptr;
  if (saw_relro_end_) message = "DATA_SEGMENT_RELRO_END may only appear once in a linker script";
  saw_relro_end_ = true;
  if (!saw_data_segment_align_) return "DATA_SEGMENT_RELRO_END must follow DATA_SEGMENT_ALIGN";
  auto p = data_segment_align_start_ == sections_elements_.end() ? sections_elements_.begin()
                                                                  : std::next(data_segment_align_start_);
  for (; p != sections_elements_.end(); ++p) (*p)->set_is_relro();
  return message;
}

void Script_sections::add_phdr(const char *name, size_t length, unsigned type, bool filehdr,
                               bool phdrs, bool is_flags_valid, unsigned flags,
                               Expression_ptr load_address) {
  phdrs_elements_.emplace_back(new Phdrs_element(name, length, type, filehdr, phdrs,
                                                 is_flags_valid, flags, std::move(load_address),
                                                 position_));
}

bool Script_sections::add_memory_region(const char *name, size_t length, unsigned attributes,
                                        Expression_ptr origin, Expression_ptr size) {
  const bool fresh = find_memory_region(name, length) == nullptr;
  memory_regions_.emplace_back(
      new Memory_region(name, length, attributes, std::move(origin), std::move(size)));
  return fresh;
}

Memory_region *Script_sections::find_memory_region(const char *name, size_t length) const {
  for (const auto &r : memory_regions_)
    if (r->name().size() == length && std::memcmp(r->name().data(), name, length) == 0)
      return r.get();
  return nullptr;
}

Expression *Script_sections::find_memory_region_origin(const char *name, size_t length) const {
  Memory_region *r = find_memory_region(name, length);
  return r != nullptr ? r->start_address() : nullptr;
}

Expression *Script_sections::find_memory_region_length(const char *name, size_t length) const {
  Memory_region *r = find_memory_region(name, length);
  return r != nullptr ? r->length() : nullptr;
}

const char *Script_sections::set_memory_region(Memory_region *region, bool is_vma) {
  mandrel_assert(!sections_elements_.empty());
  Output_section_definition *def = sections_elements_.back()->definition();
  if (def == nullptr) return "Attempt to set a memory region for a non-output section";
  region->add_section(def, is_vma);
  return nullptr;
}

Memory_region *Script_sections::find_memory_region(Output_section_definition *def,
                                                   bool find_vma_region, bool explicit_only,
                                                   Output_section_definition **previous) {
  if (previous != nullptr) *previous = nullptr;
  if (memory_regions_.empty() || def->name() == "/DISCARD/") return nullptr;
  Memory_region *candidate = nullptr;
  for (const auto &r : memory_regions_) {
    if (find_vma_region ? r->has_vma_section(def) : r->has_lma_section(def)) {
      r->set_last_section(def);
      return r.get();
    }
    if (!explicit_only && candidate == nullptr && def->output_section() != nullptr &&
        r->attributes_compatible(def->output_section()->flags(), def->output_section()->type()))
      candidate = r.get();
  }
  if (candidate != nullptr && previous != nullptr) *previous = candidate->last_section();
  return candidate;
}

bool Script_sections::block_in_region(const Symbol_table *symtab, const Layout *layout,
                                      uint64_t start, uint64_t length) const {
  for (const auto &r : memory_regions_) {
    const uint64_t origin = r->origin(symtab, layout), size = r->size(symtab, layout);
    if (start >= origin && start + length <= origin + size) return true;
  }
  return false;
}

void Script_sections::build_match_index() {
  match_index_built_ = true;
  size_t ordinal = 0;
  for (const auto &e : sections_elements_) {
    Output_section_definition *def = e->definition();
    if (def == nullptr) continue;
    for (const auto &element : def->elements()) {
      const auto *input = dynamic_cast<const Output_section_element_input *>(element.get());
      if (input == nullptr) continue;
      bool any_wildcard = input->input_section_patterns().empty();
      for (const auto &p : input->input_section_patterns()) {
        if (p.pattern_is_wildcard) {
          any_wildcard = true;
          continue;
        }
        std::vector<Match> &list = exact_matches_[std::string_view(p.pattern)];
        if (list.empty() || list.back().ordinal != ordinal)
          list.push_back(Match{ordinal, def, input, false});
      }
      if (any_wildcard) wildcard_matches_.push_back(Match{ordinal, def, input, true});
      ++ordinal;
    }
  }
}

const char *Script_sections::output_section_name(const char *file_name,
                                                 const char *section_name,
                                                 Output_section ***slot, Section_type *type,
                                                 bool *keep) {
  if (!match_index_built_) build_match_index();
  // The earliest rule that takes the section wins: exact names come from
  // the hash, and wildcard rules are tried only where they come earlier.
  const Match *best = nullptr;
  auto exact = exact_matches_.find(std::string_view(section_name));
  if (exact != exact_matches_.end()) {
    for (const Match &m : exact->second)
      if (m.input->match_file_name(file_name)) {
        best = &m;
        break;
      }
  }
  for (const Match &m : wildcard_matches_) {
    if (best != nullptr && m.ordinal >= best->ordinal) break;
    bool k;
    if (m.input->match_name(file_name, section_name, &k)) {
      best = &m;
      break;
    }
  }
  *slot = nullptr;
  *type = ST_NONE;
  if (best == nullptr) return section_name;
  if (best->definition->name() == "/DISCARD/") return nullptr;
  *keep = best->input->keep();
  *slot = best->definition->output_section_slot();
  *type = static_cast<Section_type>(best->definition->section_type());
  return best->definition->name().c_str();
}

void Script_sections::create_sections(Layout *layout) {
  if (!saw_sections_clause_) return;
  for (const auto &e : sections_elements_) e->create_sections(layout);
}

void Script_sections::add_symbols_to_table(Symbol_table *symtab) {
  if (!saw_sections_clause_) return;
  for (const auto &e : sections_elements_) e->add_symbols_to_table(symtab);
}

void Script_sections::check_constraints() {
  for (auto p = sections_elements_.begin(); p != sections_elements_.end(); ++p) {
    Output_section_definition *def = (*p)->definition();
    if (def == nullptr) continue;
    const Section_constraint failed = def->check_constraint();
    if (failed == CONSTRAINT_NONE) continue;
    bool taken = false;
    for (auto q = sections_elements_.begin(); q != sections_elements_.end() && !taken; ++q) {
      if (q == p) continue;
      Output_section_definition *other = (*q)->definition();
      if (other != nullptr && other->alternate_constraint(def, failed)) taken = true;
    }
    if (!taken) mandrel_error("no matching section constraint");
  }
}

Output_segment *Script_sections::set_section_addresses(Symbol_table *symtab, Layout *layout) {
  mandrel_assert(saw_sections_clause_);
  symtab_ = symtab;
  check_constraints();

  // The first TLS section carries the alignment of the whole TLS block.
  Output_section *first_tls = nullptr;
  uint64_t tls_align = 0;
  for (const auto &e : sections_elements_) {
    Output_section *os = e->get_output_section();
    if (os == nullptr || (os->flags() & SHF_TLS) == 0) continue;
    if (first_tls == nullptr) first_tls = os;
    tls_align = std::max(tls_align, os->addralign());
  }
  if (first_tls != nullptr && tls_align > first_tls->addralign())
    first_tls->set_addralign(tls_align);

  // Regions start afresh with every run, as dot does.
  for (const auto &r : memory_regions_) r->reset();

  uint64_t dot = 0, dot_alignment = 0, load_address = 0;
  const General_options &options = parameters->options();
  const bool use_t_options =
      (options.user_set_Ttext() || options.user_set_Tdata() || options.user_set_Tbss()) &&
      !saw_segment_start_expression_;
  for (const auto &e : sections_elements_) {
    Output_section *os = e->get_output_section();
    if (use_t_options && os != nullptr && (os->flags() & SHF_ALLOC) != 0) {
      uint64_t value = 0;
      bool given = false;
      if (std::strcmp(os->name(), ".text") == 0 && options.user_set_Ttext()) {
        value = options.Ttext();
        given = true;
      } else if (std::strcmp(os->name(), ".data") == 0 && options.user_set_Tdata()) {
        value = options.Tdata();
        given = true;
      } else if (std::strcmp(os->name(), ".bss") == 0 && options.user_set_Tbss()) {
        value = options.Tbss();
        given = true;
      }
      if (given) {
        if (value < dot) {
          mandrel_error("dot may not move backward");
        } else if (value > dot) {
          dot = value;
          load_address = value;
        }
      }
    }
    e->set_section_addresses(symtab, layout, &dot, &dot_alignment, &load_address);
  }
  for (const auto &p : phdrs_elements_)
    if (p->has_load_address()) p->eval_load_address(symtab, layout);
  return create_segments(layout, dot_alignment);
}

namespace {

uint64_t total_header_size(size_t segments) {
  if (parameters->target().get_size() == 32) return 52 + 32 * segments;
  return 64 + 56 * segments;
}

uint64_t header_size_adjustment(uint64_t lma, uint64_t sizeof_headers) {
  const uint64_t page = parameters->options().max_page_size() != 0
                            ? parameters->options().max_page_size()
                            : parameters->target().abi_pagesize();
  return lma - ((lma - sizeof_headers) & ~(page - 1));
}

uint64_t page_size() {
  const uint64_t max_page = parameters->options().max_page_size();
  return max_page != 0 ? max_page : parameters->target().abi_pagesize();
}

uint64_t section_load_address(const Output_section *os) {
  return os->has_load_address() ? os->load_address() : os->address();
}

}  // namespace

void Script_sections::create_note_and_tls_segments(Layout *layout,
                                                   const std::vector<Output_section *> &sections) {
  bool saw_tls = false;
  for (size_t i = 0; i < sections.size(); ++i) {
    Output_section *os = sections[i];
    if (os->type() == SHT_NOTE) {
      const Elf_Word flags = Layout::section_flags_to_segment(os->flags());
      Output_segment *seg = layout->make_output_segment(PT_NOTE, flags);
      seg->add_output_section_to_nonload(os, flags);
      while (i + 1 < sections.size() && sections[i + 1]->type() == SHT_NOTE) {
        ++i;
        seg->add_output_section_to_nonload(
            sections[i], Layout::section_flags_to_segment(sections[i]->flags()));
      }
      os = sections[i];
    }
    if ((os->flags() & SHF_TLS) != 0) {
      if (saw_tls) mandrel_error("TLS sections are not adjacent");
      saw_tls = true;
      const Elf_Word flags = Layout::section_flags_to_segment(os->flags());
      Output_segment *seg = layout->make_output_segment(PT_TLS, flags);
      seg->add_output_section_to_nonload(os, flags);
      while (i + 1 < sections.size() && (sections[i + 1]->flags() & SHF_TLS) != 0) {
        ++i;
        seg->add_output_section_to_nonload(
            sections[i], Layout::section_flags_to_segment(sections[i]->flags()));
      }
      os = sections[i];
    }
    if (std::strcmp(os->name(), ".interp") == 0) {
      const Elf_Word flags = Layout::section_flags_to_segment(os->flags());
      layout->make_output_segment(PT_INTERP, flags)->add_output_section_to_nonload(os, flags);
    }
    // The unwinder finds the frame table through its segment only: without
    // it, no exception is caught.
    if (os == layout->eh_frame_hdr_section())
      layout->make_output_segment(PT_GNU_EH_FRAME, PF_R)->add_output_section_to_nonload(os, PF_R);
  }
  segments_created_ = true;
}

Output_segment *Script_sections::create_segments(Layout *layout, uint64_t dot_alignment) {
  mandrel_assert(saw_sections_clause_);
  const General_options &options = parameters->options();
  if (options.relocatable()) return nullptr;
  if (saw_phdrs_clause()) {
    attach_sections_using_phdrs_clause(layout);
    return set_phdrs_clause_addresses(layout, dot_alignment);
  }

  std::vector<Output_section *> sections;
  for (Output_section *os : layout->section_list())
    if ((os->flags() & SHF_ALLOC) != 0 && !os->is_noload()) sections.push_back(os);
  std::stable_sort(sections.begin(), sections.end(), Sort_output_sections(&sections_elements_));
  create_note_and_tls_segments(layout, sections);

  const uint64_t page = page_size();
  Output_segment *current = nullptr;
  Output_segment *first = nullptr;
  bool only_read_only = true;
  const Output_section *previous = nullptr;
  uint64_t prev_lma = 0, prev_vma = 0, prev_size = 0;
  for (Output_section *os : sections) {
    const uint64_t vma = os->address();
    const uint64_t lma = section_load_address(os);
    const uint64_t size = static_cast<uint64_t>(os->current_data_size());
    bool need_new = current == nullptr;
    if (!need_new && lma - vma != prev_lma - prev_vma) need_new = true;
    if (!need_new) {
      const uint64_t prev_end = prev_lma + prev_size;
      if (page == 0 ? lma > prev_end : align_address(lma, page) > align_address(prev_end, page))
        need_new = true;
    }
    if (!need_new && previous->type() == SHT_NOBITS && (previous->flags() & SHF_TLS) == 0 &&
        (os->type() != SHT_NOBITS || (os->flags() & SHF_TLS) != 0))
      need_new = true;
    if (!need_new && only_read_only && (os->flags() & SHF_WRITE) != 0 && !options.omagic())
      need_new = true;
    const Elf_Word seg_flags = Layout::section_flags_to_segment(os->flags());
    if (need_new) {
      current = layout->make_output_segment(PT_LOAD, seg_flags);
      current->set_addresses(vma, lma);
      current->set_minimum_p_align(dot_alignment);
      only_read_only = true;
      if (first == nullptr) first = current;
    }
    current->add_output_section_to_load(layout, os, seg_flags);
    if ((os->flags() & SHF_WRITE) != 0) only_read_only = false;
    previous = os;
    prev_lma = lma;
    prev_vma = vma;
    prev_size = size;
  }

  if (first == nullptr || options.nmagic() || options.omagic()) return nullptr;
  const uint64_t lma = first->paddr(), vma = first->vaddr();
  uint64_t header_size = total_header_size(layout->segment_list().size());
  uint64_t adjust = header_size_adjustment(lma, header_size);
  if ((lma & (page - 1)) >= header_size) {
    first->set_addresses(vma - adjust, lma - adjust);
    return first;
  }
  // A segment of its own adds a program header of its own.
  header_size = total_header_size(layout->segment_list().size() + 1);
  adjust = header_size_adjustment(lma, header_size);
  if (adjust > lma || adjust > vma) return nullptr;
  if (!memory_regions_.empty() && !block_in_region(symtab_, layout, lma - adjust, adjust))
    mandrel_warning("creating a segment to contain the file and program headers outside of "
                    "any MEMORY region");
  Output_segment *load_seg = layout->make_output_segment(PT_LOAD, PF_R);
  load_seg->set_addresses(vma - adjust, lma - adjust);
  return load_seg;
}

Output_segment *Script_sections::attach_sections_using_phdrs_clause(Layout *layout) {
  std::unordered_map<std::string, Output_segment *> name_to_segment;
  for (const auto &p : phdrs_elements_) {
    Output_segment *seg =
        layout->make_output_segment(p->type(), p->is_flags_valid() ? p->flags() : PF_R);
    p->set_segment(seg);
    name_to_segment[p->name()] = seg;
  }
  segments_created_ = true;

  Output_segment *first_load = nullptr;
  for (const auto &p : phdrs_elements_)
    if (p->type() == PT_LOAD) {
      first_load = p->segment();
      break;
    }

  const bool report = !phdrs_clause_checked_;
  phdrs_clause_checked_ = true;
  const std::vector<std::string> *phdr_names = nullptr;
  const std::vector<std::string> *previous_names = nullptr;
  bool load_only = false;
  // Orphans inherit the list before them: a list naming two PT_LOADs is
  // reported once, not once for each section that follows it.
  const std::vector<std::string> *reported_twice = nullptr;
  for (const auto &e : sections_elements_) {
    bool orphan = false;
    const std::vector<std::string> *old_names = phdr_names;
    Output_section *os = e->allocate_to_segment(&phdr_names, &orphan);
    if (os == nullptr) continue;
    const Elf_Word seg_flags = Layout::section_flags_to_segment(os->flags());
    if (phdr_names == nullptr) {
      if (report && orphan && os->current_data_size() > 0)
        mandrel_error("allocated section %s not in any segment", os->name());
      if (first_load != nullptr) first_load->add_output_section_to_load(layout, os, seg_flags);
      continue;
    }
    if (phdr_names != previous_names) load_only = false;
    if (orphan) load_only = true;
    (void)old_names;
    bool in_load = false;
    for (const std::string &name : *phdr_names) {
      auto found = name_to_segment.find(name);
      if (found == name_to_segment.end()) {
        if (report) mandrel_error("no segment %s", name.c_str());
        continue;
      }
      Output_segment *seg = found->second;
      if (load_only && seg->type() != PT_LOAD) continue;
      if (seg->type() != PT_LOAD) {
        seg->add_output_section_to_nonload(os, seg_flags);
      } else {
        // The section keeps its first segment: a second would place it twice.
        if (in_load) {
          if (report && phdr_names != reported_twice)
            mandrel_error("section in two PT_LOAD segments");
          reported_twice = phdr_names;
          continue;
        }
        in_load = true;
        seg->add_output_section_to_load(layout, os, seg_flags);
      }
    }
    if (report && !in_load) mandrel_error("allocated section not in any PT_LOAD segment");
    previous_names = phdr_names;
  }
  return nullptr;
}

Output_segment *Script_sections::set_phdrs_clause_addresses(Layout *layout,
                                                            uint64_t dot_alignment) {
  Output_segment *result = nullptr;
  bool saw_header_segment = false;
  for (const auto &p : phdrs_elements_) {
    Output_segment *seg = p->segment();
    if (p->is_flags_valid()) seg->set_flags(p->flags());
    if (p->type() != PT_LOAD) {
      if (p->has_load_address())
        mandrel_error("may only specify load address for PT_LOAD segment");
      continue;
    }
    seg->set_minimum_p_align(dot_alignment);
    Output_section *low = seg->section_with_lowest_load_address();
    if (low == nullptr) {
      seg->set_addresses(0, 0);
      continue;
    }
    uint64_t vma = low->address();
    uint64_t lma = section_load_address(low);
    if (p->has_load_address()) {
      if (low->has_load_address())
        mandrel_warning("PHDRS load address overrides section %s load address", low->name());
      lma = p->load_address();
    }
    if (p->includes_filehdr() && p->includes_phdrs()) {
      const uint64_t header_size = total_header_size(layout->segment_list().size());
      const uint64_t adjust = header_size_adjustment(lma, header_size);
      if (saw_header_segment)
        mandrel_error("using FILEHDR and PHDRS on more than one PT_LOAD segment is not "
                      "currently supported");
      saw_header_segment = true;
      // Without the room the headers stay out of the segment: they then
      // start the file, before every segment, as the link ends in the error.
      if (lma < adjust || vma < adjust) {
        script_position_error(p->position(),
                              "sections loaded on first page without room for file and program "
                              "headers are not supported");
      } else {
        lma -= adjust;
        vma -= adjust;
        result = seg;
      }
    } else if (p->includes_filehdr() || p->includes_phdrs()) {
      mandrel_error("using only one of FILEHDR and PHDRS is not currently supported");
    }
    seg->set_addresses(vma, lma);
  }
  return result;
}

void Script_sections::put_headers_in_phdrs(Output_data *file_header,
                                           Output_data *segment_headers) {
  mandrel_assert(saw_sections_clause_ && saw_phdrs_clause());
  for (const auto &p : phdrs_elements_) {
    if (p->type() == PT_LOAD || p->segment() == nullptr) continue;
    if (p->includes_phdrs()) p->segment()->add_initial_output_data(segment_headers);
    if (p->includes_filehdr()) p->segment()->add_initial_output_data(file_header);
  }
}

void Script_sections::release_segments() {
  // The layout deletes the segments a relaxation pass made; the next pass
  // makes them again, and SIZEOF_HEADERS estimates until then.
  segments_created_ = false;
  if (!saw_phdrs_clause()) return;
  for (const auto &p : phdrs_elements_) p->release_segment();
}

size_t Script_sections::expected_segment_count(const Layout *layout) const {
  if (segments_created_) return 0;
  if (saw_phdrs_clause()) return phdrs_elements_.size();
  size_t count = 2;
  bool note = false, tls = false, interp = false, eh_frame_hdr = false;
  for (const Output_section *os : layout->section_list()) {
    if ((os->flags() & SHF_ALLOC) == 0) continue;
    if (os->type() == SHT_NOTE)
      note = true;
    else if ((os->flags() & SHF_TLS) != 0)
      tls = true;
    else if (std::strcmp(os->name(), ".interp") == 0)
      interp = true;
    else if (os == layout->eh_frame_hdr_section())
      eh_frame_hdr = true;
  }
  return count + note + tls + interp + eh_frame_hdr;
}

void Script_sections::finalize_symbols(Symbol_table *symtab, const Layout *layout) {
  if (!saw_sections_clause_) return;
  uint64_t dot = 0;
  for (const auto &e : sections_elements_) e->finalize_symbols(symtab, layout, &dot);
}

bool Script_sections::get_output_section_info(const char *name, uint64_t *address,
                                              uint64_t *load_address, uint64_t *addralign,
                                              uint64_t *size) const {
  if (!saw_sections_clause_) return false;
  for (const auto &e : sections_elements_) {
    Output_section_definition *def = e->definition();
    if (def == nullptr || def->name() != name) continue;
    Output_section *os = def->output_section();
    if (os != nullptr) {
      if (!os->is_address_valid()) return false;
      *address = os->address();
      *load_address = section_load_address(os);
      *addralign = os->addralign();
      *size = static_cast<uint64_t>(os->current_data_size());
    } else {
      *address = def->evaluated_address();
      *load_address = def->evaluated_load_address();
      *addralign = def->evaluated_addralign();
      *size = 0;
    }
    return true;
  }
  return false;
}

void Script_sections::print(FILE *f) const {
  if (!phdrs_elements_.empty()) {
    std::fputs("PHDRS {\n", f);
    for (const auto &p : phdrs_elements_) p->print(f);
    std::fputs("}\n", f);
  }
  if (!memory_regions_.empty()) {
    std::fputs("MEMORY {\n", f);
    for (const auto &r : memory_regions_) r->print(f);
    std::fputs("}\n", f);
  }
  if (saw_sections_clause_) {
    std::fputs("SECTIONS {\n", f);
    for (const auto &e : sections_elements_) e->print(f);
    std::fputs("}\n", f);
  }
}

// --- The layout's side ---------------------------------------------------------------

Output_section *Layout::make_output_section_for_script(const char *name,
                                                       Script_sections::Section_type type) {
  name = namepool_.add(name, false, nullptr);
  const Elf_Xword flags = type == Script_sections::ST_NOLOAD ? 0 : SHF_ALLOC;
  Output_section *os = make_output_section(name, SHT_PROGBITS, flags, ORDER_INVALID, false);
  os->set_found_in_sections_clause();
  if (type == Script_sections::ST_NOLOAD) os->set_is_noload();
  return os;
}

Output_section *Layout::choose_output_section_from_script(const Relobj *relobj,
                                                          const char **name, Elf_Word type,
                                                          Elf_Xword *flags, bool *discard) {
  *discard = false;
  Script_sections *ss = script_options_->script_sections();
  Output_section **slot;
  Script_sections::Section_type section_type;
  bool keep = false;
  const char *file_name = relobj != nullptr ? relobj->name().c_str() : nullptr;
  const char *script_name = ss->output_section_name(file_name, *name, &slot, &section_type, &keep);
  if (script_name == nullptr) {
    *discard = true;
    return nullptr;
  }
  if (section_type != Script_sections::ST_NONE) {
    mandrel_assert(section_type == Script_sections::ST_NOLOAD);
    *flags &= SHF_ALLOC;
  }
  if (slot == nullptr) {
    *name = script_name;
    return nullptr;
  }
  if (*slot != nullptr) {
    (*slot)->update_flags_for_input_section(*flags);
    return *slot;
  }
  const char *pooled = namepool_.add(script_name, false, nullptr);
  Output_section *os = make_output_section(pooled, type, *flags, ORDER_INVALID, false);
  os->set_found_in_sections_clause();
  if (section_type == Script_sections::ST_NOLOAD) {
    os->set_is_noload();
    if ((os->flags() & SHF_ALLOC) == 0 && os->is_address_valid()) os->mark_address_invalid();
  }
  *slot = os;
  return os;
}

bool Layout::keep_input_section(const Relobj *relobj, const char *name) const {
  if (script_options_ == nullptr || !script_options_->saw_sections_clause()) return false;
  Output_section **slot;
  Script_sections::Section_type type;
  bool keep = false;
  const char *file_name = relobj != nullptr ? relobj->name().c_str() : nullptr;
  return script_options_->script_sections()->output_section_name(file_name, name, &slot, &type,
                                                                 &keep) != nullptr &&
         keep;
}

void Layout::place_orphan_sections_in_script() {
  Script_sections *ss = script_options_->script_sections();
  for (Output_section *os : section_list_)
    if (!os->found_in_sections_clause()) ss->place_orphan(os);
}

// Addresses come from the script; what remains is to give every segment and
// section its file offset, with addresses and offsets equal modulo the page.
off_t Layout::set_section_addresses_from_script(Symbol_table *symtab, Output_data *file_header,
                                                Output_data *segment_headers,
                                                Output_segment *phdr_seg,
                                                Output_segment **pload_seg,
                                                unsigned int *pshndx) {
  Script_sections *ss = script_options_->script_sections();
  ss->release_segments();
  Output_segment *load_seg = script_options_->set_section_addresses(symtab, this);
  if (ss->saw_phdrs_clause()) ss->put_headers_in_phdrs(file_header, segment_headers);
  if (load_seg != nullptr) {
    load_seg->add_initial_output_data(segment_headers);
    load_seg->add_initial_output_data(file_header);
    if (phdr_seg != nullptr) phdr_seg->add_initial_output_data(segment_headers);
  }
  *pload_seg = load_seg;

  // The program headers list the load segments in address order, as the
  // loader needs them; those of PHDRS stay in the script's order.
  if (!ss->saw_phdrs_clause())
    std::stable_sort(segment_list_.begin(), segment_list_.end(),
                     [this](const Output_segment *a, const Output_segment *b) {
                       return segment_precedes(a, b);
                     });
  // Section indexes follow the load segments in the order the section
  // headers are written.
  std::vector<Output_segment *> loads;
  for (Output_segment *seg : segment_list_)
    if (seg->type() == PT_LOAD) loads.push_back(seg);

  off_t off = 0;
  if (load_seg == nullptr) {
    for (Output_data *od : {file_header, segment_headers}) {
      off = static_cast<off_t>(align_address(static_cast<uint64_t>(off), od->addralign()));
      od->set_address_and_file_offset(0, off);
      off += od->data_size();
    }
  }
  const uint64_t page = page_size();
  const bool magic = parameters->options().nmagic() || parameters->options().omagic();
  for (Output_segment *seg : loads) {
    if (!magic) seg->set_minimum_p_align(page);
    seg->set_offsets_from_addresses(&off, pshndx, magic ? 0 : page);
  }
  // Allocated sections outside every load segment (not loaded ones) follow,
  // listed with the sections outside segments.
  for (Output_section *os : section_list_) {
    if ((os->flags() & SHF_ALLOC) == 0 || os->is_offset_valid()) continue;
    if (!os->is_address_valid()) os->set_address(0);
    off = static_cast<off_t>(align_address(static_cast<uint64_t>(off), os->addralign()));
    os->set_file_offset(off);
    os->finalize_data_size();
    if (os->type() != SHT_NOBITS) off += os->data_size();
    // A further relaxation pass finds it listed already.
    if (std::find(unattached_section_list_.begin(), unattached_section_list_.end(), os) ==
        unattached_section_list_.end())
      unattached_section_list_.push_back(os);
  }
  for (Output_segment *seg : segment_list_) {
    if (seg->type() == PT_LOAD) continue;
    seg->set_offset(0);
  }
  if (tls_segment_ != nullptr) tls_segment_->set_tls_offsets();
  return off;
}

bool Layout::has_sections_script() const {
  return script_options_ != nullptr && script_options_->saw_sections_clause();
}

size_t Layout::expected_segment_count() const {
  size_t count = segment_list_.size();
  if (script_options_ != nullptr && script_options_->saw_sections_clause())
    count += script_options_->script_sections()->expected_segment_count(this);
  return count;
}

}  // namespace mandrel
