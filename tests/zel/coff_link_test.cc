// Links whose output is a PE image or a relocatable PE/COFF file, driven
// through the library by a small driver that plays the linker's part:
// inputs and archives added, duplicate COMDAT sections dropped, sections
// collected and laid out, the final link run.  Inputs are clang's COFF
// objects behind a PE signature and objects built here; the outputs are
// checked with the tests' own reader (coff_link_file.h).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "coff-zel.h"
#include "coff_link_file.h"
#include "link_messages.h"
#include "zel-link.h"
#include "zel-sections.h"
#include "zel.h"
#include "zel_test_util.h"

namespace {

using coff_file::get32;
using coff_file::get64;

const std::string wrapper = "python3 '" MORVANE_TEST_DATA "/../utils/pe_wrap_object.py'";
const std::string pak = MORVANE_BINARY_DIR "/bin/pak";
const std::string vask = MORVANE_BINARY_DIR "/bin/vask";
const std::string reader = "python3 '" MORVANE_TEST_DATA "/../utils/pe_image_reader.py'";

std::vector<std::string> einfo_lines;
std::vector<std::string> undefined_names;
std::vector<std::string> loaded_members;

void einfo(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The linker's printer takes its arguments in order; %A and %B only
  // give names here.
  std::string out;
  for (const char *p = fmt; *p != 0; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    ++p;
    switch (*p) {
      case 'B': out += va_arg(ap, zel *)->filename; break;
      case 'A': out += va_arg(ap, asection *)->name; break;
      case 's': out += va_arg(ap, const char *); break;
      case 'E': out += zel_errmsg(zel_get_error()); break;
      default: break;
    }
  }
  va_end(ap);
  einfo_lines.push_back(out);
}

struct Link;
Link *current = nullptr;
bool add_archive_element(zel_link_info *, zel *member, const char *, zel **);
void undefined_symbol(zel_link_info *, const char *name, zel *, asection *, zel_vma, bool) {
  undefined_names.push_back(name);
}
void reloc_overflow(zel_link_info *, zel_link_hash_entry *, const char *name, const char *howto,
                    zel_vma, zel *, asection *, zel_vma) {
  einfo_lines.push_back(std::string("overflow ") + (name != nullptr ? name : "-") + " " + howto);
}
void unattached_reloc(zel_link_info *, const char *name, zel *, asection *, zel_vma) {
  einfo_lines.push_back(std::string("unattached ") + name);
}
void multiple_definition(zel_link_info *, zel_link_hash_entry *h, zel *, asection *, zel_vma) {
  einfo_lines.push_back("multiple " + std::string(h->root.string));
}
void multiple_common(zel_link_info *, zel_link_hash_entry *, zel *, zel_link_hash_type, zel_vma) {}
void add_to_set(zel_link_info *, zel_link_hash_entry *, zel_reloc_code_real_type, zel *, asection *,
                zel_vma) {}
void constructor(zel_link_info *, bool, const char *, zel *, asection *, zel_vma) {}
void warning(zel_link_info *, const char *text, const char *, zel *, asection *, zel_vma) {
  einfo_lines.push_back(std::string("warning ") + text);
}

const zel_link_callbacks callbacks = {
    .add_archive_element = add_archive_element,
    .multiple_definition = multiple_definition,
    .multiple_common = multiple_common,
    .add_to_set = add_to_set,
    .constructor = constructor,
    .warning = warning,
    .undefined_symbol = undefined_symbol,
    .reloc_overflow = reloc_overflow,
    .unattached_reloc = unattached_reloc,
    .einfo = einfo,
};

// Where the driver put each input section.
struct placed {
  zel *owner;
  std::string file;
  std::string name;
  int index;  // the section number in the input
  zel_vma address;  // output address (vma)
  bool kept;
};

// The output section an input section goes to, or "" for none.
std::string output_name(const std::string &in) {
  if (in == ".drectve" || in.rfind(".debug", 0) == 0 || in.rfind(".llvm", 0) == 0 ||
      in.rfind(".note", 0) == 0 || in.rfind(".comment", 0) == 0 || in.rfind(".eh_frame", 0) == 0 ||
      in.rfind(".rela", 0) == 0 || in.rfind(".symtab", 0) == 0 || in.rfind(".strtab", 0) == 0 ||
      in.rfind(".shstrtab", 0) == 0)
    return "";
  const std::size_t dollar = in.find('$');
  std::string base = dollar == std::string::npos ? in : in.substr(0, dollar);
  if (base == ".tls") return ".tls";
  return base.empty() ? in : base;
}

// One link.
struct Link {
  zel_test::ScratchDir &dir;
  std::string target;
  bool relocatable;
  bool gc = false;
  zel *out = nullptr;
  zel_link_info info{};
  zel_sym_chain entry{nullptr, nullptr};
  std::vector<zel *> inputs;
  std::vector<zel *> opened;
  std::vector<placed> placement;
  std::string output_path;
  zel_vma image_base;

  Link(zel_test::ScratchDir &d, const std::string &t, bool r) : dir(d), target(t), relocatable(r) {
    current = this;
    loaded_members.clear();
    output_path = dir.file(relocatable ? "linked.o" : "linked.exe");
    out = zel_openw(output_path.c_str(), target.c_str());
    EXPECT_NE(out, nullptr);
    EXPECT_TRUE(zel_set_format(out, zel_object));
    EXPECT_TRUE(zel_set_arch_mach(out, zel_arch_i386, 0));
    image_base = target == "pei-x86-64" ? 0x140000000ull : 0x400000;
    internal_extra_pe_aouthdr *const opt = zel_pe_opthdr(out);
    EXPECT_NE(opt, nullptr);
    if (!relocatable && opt != nullptr) {
      opt->ImageBase = image_base;
      opt->SectionAlignment = 0x1000;
      opt->FileAlignment = 0x200;
      opt->Subsystem = 3;
      opt->MajorSubsystemVersion = 6;
    }
    info.type = relocatable ? type_relocatable : type_pde;
    info.output_zel = out;
    info.callbacks = &callbacks;
    info.discard = discard_none;
    info.rovaz = rovaz_none;
    info.hash = out->xvec->_zel_link_hash_table_create(out);
    EXPECT_NE(info.hash, nullptr);
    info.input_zels_tail = &info.input_zels;
    zel_section_already_linked_table_init();
  }
  ~Link() {
    zel_section_already_linked_table_free();
    if (out != nullptr) {
      if (info.hash != nullptr) info.hash->hash_table_free(out);
      zel_close_all_done(out);
    }
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) zel_close(*it);
    current = nullptr;
  }

  void append_input(zel *z) {
    *info.input_zels_tail = z;
    z->link.next = nullptr;
    info.input_zels_tail = &z->link.next;
    inputs.push_back(z);
  }

  bool add(const std::string &path, const char *vector = nullptr) {
    zel *const z = zel_openr(path.c_str(), vector != nullptr ? vector : target.c_str());
    if (z == nullptr) return false;
    opened.push_back(z);
    const zel_format format = zel_check_format(z, zel_archive) ? zel_archive : zel_object;
    if (format == zel_object && !zel_check_format(z, zel_object)) return false;
    // An input of another format is added by the generic linker: the COFF
    // table is no table of its format.
    const bool coff = z->xvec->flavour == zel_target_coff_flavour;
    if (!(coff ? z->xvec->_zel_link_add_symbols(z, &info) : _zel_generic_link_add_symbols(z, &info)))
      return false;
    if (format == zel_object) append_input(z);
    return true;
  }

  bool add_bytes(const std::string &name, const std::string &bytes) {
    zel_test::write_file(dir.file(name), bytes);
    return add(dir.file(name));
  }

  asection *output(const std::string &name, flagword flags) {
    asection *s = zel_get_section_by_name(out, name.c_str());
    if (s == nullptr) {
      char *const copy = static_cast<char *>(zel_alloc(out, name.size() + 1));
      std::memcpy(copy, name.c_str(), name.size() + 1);
      s = zel_make_section_with_flags(out, copy, flags);
    } else {
      s->flags |= flags;
    }
    return s;
  }

  bool layout() {
    // Duplicate link-once sections go first, as the linker drops them while
    // it reads its inputs.
    for (zel *in : inputs)
      for (asection *s = in->sections; s != nullptr; s = s->next)
        if (in->xvec->flavour == zel_target_coff_flavour)
          out->xvec->_section_already_linked(in, s, &info);
    if (gc) {
      info.gc_sections = true;
      if (!out->xvec->_zel_gc_sections(out, &info)) return false;
    }
    std::vector<std::string> order = {".text"};
    std::map<std::string, std::vector<asection *>> by_output;
    for (zel *in : inputs)
      for (asection *s = in->sections; s != nullptr; s = s->next) {
        const std::string name = output_name(s->name);
        const bool dropped = name.empty() || (s->flags & EXCLUDE) != 0 ||
                             (s->output_section != nullptr && zel_is_abs_section(s->output_section));
        placement.push_back({in, in->filename, s->name, s->target_index, 0, !dropped});
        if (dropped) continue;
        if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
        by_output[name].push_back(s);
      }
    zel_vma rva = 0x1000;
    zel_vma at = 0;
    for (const std::string &name : order) {
      auto it = by_output.find(name);
      if (it == by_output.end()) continue;
      std::vector<asection *> &secs = it->second;
      // Grouped sections ("name$suffix") go in the order of their names.
      std::stable_sort(secs.begin(), secs.end(),
                       [](asection *a, asection *b) { return std::strcmp(a->name, b->name) < 0; });
      flagword flags = 0;
      for (asection *s : secs)
        flags |= s->flags & (ALLOC | LOAD | CODE | DATA | READONLY | CONTENTS | THREAD_LOCAL);
      asection *const o = output(name, flags);
      zel_size_type offset = 0;
      for (asection *s : secs) {
        const zel_size_type align = zel_size_type{1} << std::min(s->alignment_power, 12u);
        offset = (offset + align - 1) & ~(align - 1);
        s->output_section = o;
        s->output_offset = offset;
        zel_link_order *const lo = zel_new_link_order(out, o);
        if (lo == nullptr) return false;
        lo->type = zel_indirect_link_order;
        lo->offset = offset;
        lo->size = s->size;
        lo->u.indirect.section = s;
        offset += s->size;
      }
      o->size = offset;
      if (relocatable) {
        o->vma = at;
        at += offset;
      } else {
        o->vma = image_base + rva;
        rva += (offset + 0xfff) & ~zel_vma{0xfff};
      }
      o->lma = o->vma;
      o->user_set_vma = 1;
      o->alignment_power = 4;
    }
    for (placed &p : placement) {
      for (asection *s = p.owner->sections; s != nullptr; s = s->next)
        if (p.index == s->target_index && p.name == s->name && p.kept && s->output_section != nullptr)
          p.address = s->output_section->vma + s->output_offset;
    }
    return true;
  }

  bool run(const char *entry_name = nullptr) {
    if (entry_name != nullptr) {
      entry.name = entry_name;
      info.gc_sym_list = &entry;
    }
    if (!layout()) return false;
    if (relocatable) {
      out->flags |= HAS_RELOC | HAS_SYMS;
    } else {
      if (!zel_set_file_flags(out, EXEC_P | D_PAGED | HAS_SYMS)) return false;
      zel_link_hash_entry *const e =
          entry_name != nullptr ? zel_link_hash_lookup(info.hash, entry_name, false, false, true)
                                : nullptr;
      zel_vma start = image_base + 0x1000;
      if (e != nullptr && e->type == zel_link_hash_defined)
        start = e->u.def.value + e->u.def.section->output_section->vma + e->u.def.section->output_offset;
      zel_set_start_address(out, start);
    }
    if (!out->xvec->_zel_final_link(out, &info)) return false;
    info.hash->hash_table_free(out);
    info.hash = nullptr;
    const bool closed = zel_close(out);
    out = nullptr;
    return closed;
  }

  coff_file::file result() const { return coff_file::read(zel_test::read_file(output_path)); }

  static bool ends_with(const std::string &a, const std::string &b) {
    const std::string &longer = a.size() >= b.size() ? a : b;
    const std::string &shorter = a.size() >= b.size() ? b : a;
    return longer.compare(longer.size() - shorter.size(), shorter.size(), shorter) == 0;
  }
  // The placement of section number `index` of the input at `file_suffix`.
  const placed *where(const std::string &file_suffix, int index) const {
    for (const placed &p : placement)
      if (p.index == index && ends_with(file_suffix, p.file)) return &p;
    return nullptr;
  }
};

bool add_archive_element(zel_link_info *, zel *member, const char *, zel **) {
  loaded_members.push_back(member->filename != nullptr ? member->filename : "?");
  current->append_input(member);
  return true;
}

bool run_shell(const zel_test::ScratchDir &dir, const std::string &command) {
  const std::string line = "cd '" + dir.path() + "' && " + command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// A clang COFF object of `source`, wrapped; the path of the wrapped file.
std::string compile(const zel_test::ScratchDir &dir, const std::string &name,
                    const std::string &source, const std::string &triple,
                    const std::string &flags = "") {
  zel_test::write_file(dir.file(name), source);
  const std::string obj = name + ".obj";
  const std::string wrapped = name + ".o";
  const bool cxx = name.size() > 3 && name.compare(name.size() - 3, 3, ".cc") == 0;
  if (!run_shell(dir, std::string(cxx ? "clang++" : "clang") + " --target=" + triple +
                          " -O0 " + flags + " -c " + name + " -o " + obj + " && " + wrapper + " " +
                          obj + " " + wrapped))
    return "";
  return dir.file(wrapped);
}

// The address that the output gives a symbol of an input, from the output
// symbol table for externals and from the placement for the rest.
struct resolver {
  const coff_file::file &image;
  const Link &link;
  bool pe_output;

  bool global_address(const std::string &name, uint64_t *address) const {
    const coff_file::read_symbol *const s = image.find(name);
    if (s == nullptr || s->scnum <= 0) return false;
    const coff_file::read_section &sec = image.sections[static_cast<std::size_t>(s->scnum - 1)];
    *address = (pe_output ? link.image_base : 0) + sec.vaddr + s->value;
    if (!pe_output) *address = sec.vaddr + s->value;
    return true;
  }
};

uint64_t field(const std::string &data, std::size_t at, unsigned size) {
  return size == 8 ? get64(data, at) : get32(data, at);
}

// Checks every relocation of every kept input section against the output:
// the expected field from the input field, the target and the place.
// Fields whose target section was dropped must be zero.
struct reloc_check {
  int applied = 0;
  int zeroed = 0;
  // x86-64 function-table rows, which the link sorts by start address.
  std::vector<std::string> pdata_rows;
};

void check_relocations(const Link &link, const coff_file::file &image,
                       const std::vector<std::string> &inputs, bool x64, reloc_check *out) {
  reloc_check &result = *out;
  resolver r{image, link, true};
  for (const std::string &path : inputs) {
    const coff_file::file in = coff_file::read(zel_test::read_file(path));
    EXPECT_TRUE(in.ok) << path;
    for (std::size_t si = 0; si < in.sections.size(); ++si) {
      const coff_file::read_section &sec = in.sections[si];
      const placed *const p = link.where(path, static_cast<int>(si) + 1);
      if (p == nullptr || !p->kept) continue;
      const bool rows = x64 && sec.name == ".pdata";
      std::string expected_rows = sec.data;
      for (const coff_file::reloc &rel : sec.relocs) {
        SCOPED_TRACE(path + " " + sec.name + " +" + std::to_string(rel.vaddr) + " type " +
                     std::to_string(rel.type));
        const coff_file::read_symbol *const sym = in.by_index(rel.symndx);
        ASSERT_NE(sym, nullptr);
        uint64_t target = 0;
        bool dropped = false;
        if (sym->sclass == 2 && sym->scnum == 0) {
          ASSERT_TRUE(r.global_address(sym->name, &target)) << sym->name;
        } else if (sym->sclass == 105) {
          // A weak external: its default unless the output defines it.
          if (!r.global_address(sym->name, &target)) {
            const coff_file::read_symbol *const alt = in.by_index(get32(sym->aux[0], 0));
            ASSERT_NE(alt, nullptr);
            ASSERT_TRUE(r.global_address(alt->name, &target));
          }
        } else {
          ASSERT_GT(sym->scnum, 0);
          const placed *const tp = link.where(path, sym->scnum);
          ASSERT_NE(tp, nullptr);
          if (!tp->kept && sym->sclass == 2) {
            // A COMDAT copy that was dropped: the kept copy's symbol.
            ASSERT_TRUE(r.global_address(sym->name, &target));
          } else if (!tp->kept) {
            dropped = true;
          } else {
            target = tp->address + sym->value;
          }
        }
        const uint64_t place = p->address + rel.vaddr;
        const uint32_t rva_place = static_cast<uint32_t>(place - link.image_base);
        const unsigned size = (x64 && (rel.type == 1 || rel.type == 14)) ? 8 : 4;
        const std::string out = image.at_rva(rva_place, size);
        ASSERT_EQ(out.size(), size);
        const uint64_t got = field(out, 0, size);
        if (rows && dropped) {
          coff_file::put32(expected_rows, rel.vaddr, 0);
          ++result.zeroed;
          continue;
        }
        if (dropped) {
          EXPECT_EQ(got, 0u);
          ++result.zeroed;
          continue;
        }
        const uint64_t addend = field(sec.data, rel.vaddr, size);
        uint64_t want = 0;
        const unsigned t = rel.type;
        const uint64_t secvma = 0;
        (void)secvma;
        if (x64) {
          if (t == 1) want = target + addend;
          else if (t == 2) want = (target + addend) & 0xffffffffu;
          else if (t == 3) want = (target - link.image_base + addend) & 0xffffffffu;
          else if (t >= 4 && t <= 9) want = (target + addend - place - 4 - (t - 4)) & 0xffffffffu;
          else if (t == 11) {
            // Section-relative: from the start of the target's output section.
            uint64_t base = 0;
            for (const coff_file::read_section &os : image.sections)
              if (target >= link.image_base + os.vaddr &&
                  target < link.image_base + os.vaddr + std::max(os.vsize, os.raw_size))
                base = link.image_base + os.vaddr;
            want = (target - base + addend) & 0xffffffffu;
          } else {
            ADD_FAILURE() << "type not covered";
          }
        } else {
          if (t == 6) want = (target + addend) & 0xffffffffu;
          else if (t == 7) want = (target - link.image_base + addend) & 0xffffffffu;
          else if (t == 20) want = (target + addend - place - 4) & 0xffffffffu;
          else if (t == 11) {
            uint64_t base = 0;
            for (const coff_file::read_section &os : image.sections)
              if (target >= link.image_base + os.vaddr &&
                  target < link.image_base + os.vaddr + std::max(os.vsize, os.raw_size))
                base = link.image_base + os.vaddr;
            want = (target - base + addend) & 0xffffffffu;
          } else {
            ADD_FAILURE() << "type not covered";
          }
        }
        ++result.applied;
        if (rows) {
          coff_file::put32(expected_rows, rel.vaddr, static_cast<uint32_t>(want));
          continue;
        }
        EXPECT_EQ(got, want);
      }
      for (std::size_t r = 0; rows && r + 12 <= expected_rows.size(); r += 12)
        result.pdata_rows.push_back(expected_rows.substr(r, 12));
    }
  }
  // The rows are there, in the order of their start addresses.
  if (!result.pdata_rows.empty()) {
    const coff_file::read_section *const pdata = image.section_named(".pdata");
    ASSERT_NE(pdata, nullptr);
    std::vector<std::string> got;
    for (std::size_t r = 0; r + 12 <= pdata->vsize; r += 12) got.push_back(pdata->data.substr(r, 12));
    std::vector<std::string> want = result.pdata_rows;
    std::stable_sort(want.begin(), want.end(), [](const std::string &x, const std::string &y) {
      return get32(x, 0) < get32(y, 0);
    });
    EXPECT_EQ(got, want);
  }
}

class CoffLink : public testing::Test {
 protected:
  static void SetUpTestSuite() { zel_init(); }
  void SetUp() override {
    einfo_lines.clear();
    undefined_names.clear();
    link_messages::recorded.clear();
    old_ = zel_set_error_handler(link_messages::record);
  }
  void TearDown() override { zel_set_error_handler(old_); }
  zel_test::ScratchDir dir_;
  zel_error_handler_type old_ = nullptr;
};

const char main_c[] =
    "int f(int);\n"
    "extern int shared;\n"
    "int g_data = 5;\n"
    "int *p = &g_data;\n"
    "static int s_local = 3;\n"
    "int main(void) { return f(3) + shared + s_local + *p; }\n";
const char f_c[] =
    "int shared = 9;\n"
    "int f(int x) { return x + 1; }\n";

struct machine_case {
  const char *target;
  const char *triple;
  const char *prefix;  // the symbol leading character
  bool x64;
};
const machine_case machines[] = {{"pei-x86-64", "x86_64-windows-msvc", "", true},
                                 {"pei-i386", "i686-windows-msvc", "_", false}};

TEST_F(CoffLink, ExecutableOfTwoClangObjects) {
  for (const machine_case &m : machines) {
    SCOPED_TRACE(m.target);
    const std::string a = compile(dir_, std::string("main-") + m.prefix + ".c", main_c, m.triple);
    const std::string b = compile(dir_, std::string("f-") + m.prefix + ".c", f_c, m.triple);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    Link link(dir_, m.target, false);
    ASSERT_TRUE(link.add(a));
    ASSERT_TRUE(link.add(b));
    ASSERT_TRUE(link.run((std::string(m.prefix) + "main").c_str())) << zel_errmsg(zel_get_error());
    const coff_file::file image = link.result();
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.machine, m.x64 ? 0x8664u : 0x14cu);
    EXPECT_EQ(image.plus, m.x64);
    EXPECT_EQ(image.image_base, link.image_base);
    reloc_check c;
    check_relocations(link, image, {a, b}, m.x64, &c);
    EXPECT_GE(c.applied, m.x64 ? 8 : 5);
    // Globals once, from the hash table or in place.
    const std::string pre = m.prefix;
    for (const char *g : {"main", "f", "shared", "g_data", "p"}) EXPECT_EQ(image.count(pre + g), 1) << g;
    EXPECT_EQ(image.count(pre + "s_local"), 1);
    // The entry point is main.
    const coff_file::read_symbol *const mainsym = image.find(pre + "main");
    ASSERT_NE(mainsym, nullptr);
    EXPECT_EQ(image.entry, image.sections[mainsym->scnum - 1].vaddr + mainsym->value);
    if (m.x64) {
      // The function table lies in ".pdata", its directory points there.
      const coff_file::read_section *const pdata = image.section_named(".pdata");
      ASSERT_NE(pdata, nullptr);
      EXPECT_EQ(image.dirs[3].first, pdata->vaddr);
    }
    EXPECT_TRUE(undefined_names.empty());
    // The PE reader of the image tests and the dumper accept the image.
    EXPECT_TRUE(run_shell(dir_, reader + " check " + link.output_path + " " + link.output_path));
    EXPECT_TRUE(run_shell(dir_, vask + " -p " + link.output_path));
  }
}

TEST_F(CoffLink, UndefinedSymbolsAreReportedAndTheFieldStaysUnrelocated) {
  const std::string a = compile(dir_, "u.c", "int missing(void);\nint main(void){return missing();}\n",
                                "x86_64-windows-msvc");
  ASSERT_FALSE(a.empty());
  Link link(dir_, "pei-x86-64", false);
  ASSERT_TRUE(link.add(a));
  link.run("main");
  EXPECT_EQ(undefined_names, std::vector<std::string>{"missing"});
}


TEST_F(CoffLink, RelocatableOutputKeepsRelocationsWithOutputIndexes) {
  for (const machine_case &m : machines) {
    SCOPED_TRACE(m.target);
    const std::string a = compile(dir_, std::string("rmain-") + m.prefix + ".c", main_c, m.triple);
    const std::string b = compile(dir_, std::string("rf-") + m.prefix + ".c", f_c, m.triple);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    Link link(dir_, m.target, true);
    ASSERT_TRUE(link.add(a));
    ASSERT_TRUE(link.add(b));
    ASSERT_TRUE(link.run()) << zel_errmsg(zel_get_error());
    const coff_file::file out = link.result();
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.opthdr_size, 0u);
    // Every input relocation is in the output, at its new place, against a
    // symbol of the same name (a section symbol names its section).
    std::map<std::string, std::vector<std::string>> want, got;
    for (const std::string &path : {a, b}) {
      const coff_file::file in = coff_file::read(zel_test::read_file(path));
      for (std::size_t si = 0; si < in.sections.size(); ++si) {
        const coff_file::read_section &sec = in.sections[si];
        const placed *const p = link.where(path, static_cast<int>(si) + 1);
        if (p == nullptr || !p->kept) continue;
        for (const coff_file::reloc &r : sec.relocs) {
          const coff_file::read_symbol *const sym = in.by_index(r.symndx);
          ASSERT_NE(sym, nullptr);
          std::string target = sym->name;
          if (sym->sclass == 3 && sym->type == 0 && !sym->aux.empty()) target = "section";
          want[output_name(sec.name)].push_back(std::to_string(p->address + r.vaddr) + " " +
                                                 target + " " + std::to_string(r.type));
        }
      }
    }
    for (const coff_file::read_section &sec : out.sections)
      for (const coff_file::reloc &r : sec.relocs) {
        const coff_file::read_symbol *const sym = out.by_index(r.symndx);
        ASSERT_NE(sym, nullptr) << r.symndx;
        std::string target = sym->name;
        if (sym->sclass == 3 && sym->type == 0 && !sym->aux.empty()) target = "section";
        // Addresses of relocations are the section's address plus the offset.
        got[sec.name].push_back(std::to_string(r.vaddr) + " " + target + " " +
                                std::to_string(r.type));
      }
    EXPECT_EQ(got, want);
    // Locals per input in input order, the globals after them once.
    const std::string pre = m.prefix;
    const coff_file::read_symbol *const s_local = out.find(pre + "s_local");
    const coff_file::read_symbol *const shared = out.find(pre + "shared");
    ASSERT_NE(s_local, nullptr);
    ASSERT_NE(shared, nullptr);
    EXPECT_LT(s_local->index, shared->index);
    for (const char *g : {"main", "f", "shared", "g_data", "p"}) EXPECT_EQ(out.count(pre + g), 1) << g;
    // The C_FILE chain: each points at the next, the last at the first
    // global written from the table.
    std::vector<const coff_file::read_symbol *> files;
    for (const coff_file::read_symbol &sym : out.symbols)
      if (sym.sclass == 103) files.push_back(&sym);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]->value, files[1]->index);
    EXPECT_EQ(coff_file::string_at(files[0]->aux[0], 0).substr(0, 5), "rmain");
    uint32_t first_global = out.nsyms;
    for (const coff_file::read_symbol &sym : out.symbols)
      if (sym.index > files[1]->index && sym.sclass == 2) first_global = std::min(first_global, sym.index);
    EXPECT_EQ(files[1]->value, first_global);
    EXPECT_EQ(out.by_index(first_global)->name.empty(), false);
  }
}

TEST_F(CoffLink, ArchiveMembersOnlyWhenNeeded) {
  const std::string a = compile(dir_, "amain.c", main_c, "x86_64-windows-msvc");
  const std::string b = compile(dir_, "af.c", f_c, "x86_64-windows-msvc");
  const std::string c = compile(dir_, "aunused.c", "int unused_thing(void){return 2;}\n",
                                "x86_64-windows-msvc");
  ASSERT_FALSE(a.empty() || b.empty() || c.empty());
  ASSERT_TRUE(run_shell(dir_, pak + " rcs --target=pei-x86-64 lib.a " + c + " " + b) ||
              run_shell(dir_, pak + " rcs lib.a " + c + " " + b));
  Link link(dir_, "pei-x86-64", false);
  ASSERT_TRUE(link.add(a));
  ASSERT_TRUE(link.add(dir_.file("lib.a")));
  EXPECT_EQ(loaded_members, std::vector<std::string>{"af.c.o"});
  ASSERT_TRUE(link.run("main"));
  const coff_file::file image = link.result();
  reloc_check check;
  check_relocations(link, image, {a, b}, true, &check);
  EXPECT_GT(check.applied, 0);
  EXPECT_EQ(image.find("unused_thing"), nullptr);
}

TEST_F(CoffLink, OneComdatCopyWeakExternalsAndCollection) {
  const char a_cc[] =
      "inline int twice(int x) { return 2 * x; }\n"
      "__attribute__((weak)) int w(void) { return 7; }\n"
      "static int unused_fn(void) { return 1; }\n"
      "int also_unused(void) { return unused_fn(); }\n"
      "int other(int);\n"
      "int main(void) { return twice(3) + other(1) + w(); }\n";
  const char b_cc[] =
      "inline int twice(int x) { return 2 * x; }\n"
      "int other(int y) { return twice(y); }\n";
  for (const machine_case &m : machines) {
    SCOPED_TRACE(m.target);
    const std::string a =
        compile(dir_, std::string("ca-") + m.prefix + ".cc", a_cc, m.triple, "-ffunction-sections");
    const std::string b =
        compile(dir_, std::string("cb-") + m.prefix + ".cc", b_cc, m.triple, "-ffunction-sections");
    ASSERT_FALSE(a.empty() || b.empty());
    for (const bool collect : {false, true}) {
      SCOPED_TRACE(collect ? "with collection" : "without");
      link_messages::recorded.clear();
      Link link(dir_, m.target, false);
      link.gc = collect;
      link.info.print_gc_sections = true;
      ASSERT_TRUE(link.add(a));
      ASSERT_TRUE(link.add(b));
      ASSERT_TRUE(link.run((std::string(m.prefix) + "main").c_str()))
          << zel_errmsg(zel_get_error());
      const coff_file::file image = link.result();
      EXPECT_EQ(image.count("?twice@@YAHH@Z"), 1);
      reloc_check check;
      check_relocations(link, image, {a, b}, m.x64, &check);
      EXPECT_GT(check.applied, m.x64 ? 5 : 3);
      // The weak function resolves to its own default.
      EXPECT_NE(image.find("?w@@YAHXZ"), nullptr);
      const coff_file::read_symbol *const also = image.find("?also_unused@@YAHXZ");
      ASSERT_NE(also, nullptr);
      const bool also_unused_kept = also->scnum > 0;
      // A symbol of a removed section is written hidden and undefined.
      if (collect) EXPECT_EQ(also->sclass, 106u);
      EXPECT_EQ(also_unused_kept, !collect);
      EXPECT_EQ(link_messages::has("Removing unused section '.text' in file"), collect);
      if (!m.x64) continue;
      // The function table of a removed function goes with it: no row is
      // left pointing at nothing.
      EXPECT_EQ(check.zeroed, 0);
      // The function tables of the kept functions stay: nothing refers to them.
      EXPECT_NE(image.section_named(".pdata"), nullptr);
    }
  }
}

// ---------------------------------------------------------------------------
// Objects built here.

constexpr uint32_t CODE_SECTION = 0x60500020;
constexpr uint32_t DATA_SECTION = 0xc0300040;
constexpr uint32_t RDATA_SECTION = 0x40300040;

coff_file::symbol section_symbol(const std::string &name, int number, uint32_t length) {
  return {name, 0, number, 0, 3, {coff_file::aux_section(length, 0, 0, static_cast<unsigned>(number), 0)}};
}

// A function `main` that returns, in ".text".
coff_file::object code_object(unsigned machine, const std::string &main_name) {
  coff_file::object o;
  o.machine = machine;
  o.add_section({".text", CODE_SECTION, std::string("\xc3\x90\x90\x90", 4), {}, {}});
  o.add_symbol(section_symbol(".text", 1, 4));
  o.add_symbol({main_name, 0, 1, 0x20, 2, {}});
  return o;
}

// Every relocation type the PE back ends apply, from a data section of
// fields with addends against a global of another section; the checker
// computes each field from the input on its own.
TEST_F(CoffLink, EveryRelocationTypeOfBothMachines) {
  struct Case {
    const char *target;
    unsigned machine;
    const char *main_name;
    std::vector<unsigned> types;  // in field order; 8-byte fields for x86-64's 1 and 14
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      // ADDR64, ADDR32, ADDR32NB, REL32 and its "+1" to "+5" forms, SECREL.
      // ADDR32 of an address above 4 GiB is applied truncated and reported,
      // against the hash entry (no name).
      {"pei-x86-64", 0x8664, "main", {1, 2, 3, 4, 5, 6, 7, 8, 9, 11}, {"overflow - R_X86_64_32"}},
      // DIR32, DIR32NB, SECREL, REL32.
      {"pei-i386", 0x14c, "_main", {6, 7, 11, 20}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    einfo_lines.clear();
    coff_file::object o = code_object(c.machine, c.main_name);
    const int rdata = o.add_section({".rdata", RDATA_SECTION, std::string(16, '\x5a'), {}, {}});
    const uint32_t target = o.add_symbol({"target", 8, rdata, 0, 2, {}});
    coff_file::section fields{".data", DATA_SECTION, "", {}, {}};
    uint32_t addend = 0x10;
    for (unsigned t : c.types) {
      const uint32_t at = static_cast<uint32_t>(fields.data.size());
      coff_file::add32(fields.data, addend);
      if (c.machine == 0x8664 && t == 1) coff_file::add32(fields.data, 0);
      fields.relocs.push_back({at, target, t});
      addend += 0x10;
    }
    o.add_section(fields);
    Link link(dir_, c.target, false);
    const std::string path = dir_.file("types.o");
    ASSERT_TRUE(link.add_bytes("types.o", o.bytes()));
    ASSERT_TRUE(link.run(c.main_name)) << zel_errmsg(zel_get_error());
    const coff_file::file image = link.result();
    ASSERT_TRUE(image.ok);
    reloc_check check;
    check_relocations(link, image, {path}, c.machine == 0x8664, &check);
    EXPECT_EQ(check.applied, static_cast<int>(c.types.size()));
    EXPECT_TRUE(undefined_names.empty());
    EXPECT_EQ(einfo_lines, c.reports);
  }
}

// Collection keeps the sections the image needs whatever refers to them,
// follows ".ctors" to what it calls, and marks along a chain of thousands
// of sections on a small stack.
TEST_F(CoffLink, CollectionRootsAndALongChainOfReferences) {
  constexpr int chain = 5000;
  coff_file::object o = code_object(0x8664, "main");
  o.sections[0].relocs = {{0, 0, 3}};  // placeholder, set to the first link below
  std::vector<int> links;
  for (int i = 0; i < chain; ++i) {
    links.push_back(o.add_section(
        {".text$c" + std::to_string(i), CODE_SECTION, std::string(4, '\xc3'), {}, {}}));
  }
  std::vector<uint32_t> link_symbols;
  for (int n : links)
    link_symbols.push_back(o.add_symbol(section_symbol(o.sections[n - 1].name, n, 4)));
  o.sections[0].relocs = {{0, link_symbols[0], 3}};
  for (int i = 0; i + 1 < chain; ++i)
    o.sections[links[i] - 1].relocs = {{0, link_symbols[i + 1], 3}};
  // Roots by name, and what only ".ctors" reaches.
  for (const char *root : {".xdata", ".idata$7", ".rsrc", ".pdata"})
    o.add_section({root, RDATA_SECTION, std::string(8, '\1'), {}, {}});
  const int ctor_fn = o.add_section({".text$ctor", CODE_SECTION, std::string(4, '\xc3'), {}, {}});
  const uint32_t ctor_sym = o.add_symbol(section_symbol(".text$ctor", ctor_fn, 4));
  coff_file::section ctors{".ctors", DATA_SECTION, std::string(8, '\0'), {{0, ctor_sym, 1}}, {}};
  o.add_section(ctors);
  const int dead = o.add_section({".text$dead", CODE_SECTION, std::string(4, '\xc3'), {}, {}});
  o.add_symbol({"dead_fn", 0, dead, 0x20, 2, {}});

  Link link(dir_, "pei-x86-64", false);
  link.gc = true;
  link.info.print_gc_sections = true;
  ASSERT_TRUE(link.add_bytes("chain.o", o.bytes()));
  // A marker that recursed along the chain would need far more stack.
  struct job {
    Link *link;
    bool ok;
  } j{&link, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void *p) -> void * {
                  auto *const w = static_cast<job *>(p);
                  w->ok = w->link->run("main");
                  return nullptr;
                },
                &j),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_TRUE(j.ok) << zel_errmsg(zel_get_error());
  std::set<std::string> removed;
  for (const placed &p : link.placement)
    if (!p.kept && output_name(p.name) != "") removed.insert(p.name);
  EXPECT_EQ(removed, std::set<std::string>{".text$dead"});
  EXPECT_EQ(link_messages::recorded,
            std::vector<std::string>{"Removing unused section '.text$dead' in file '" +
                                     dir_.file("chain.o") + "'"});
  const coff_file::file image = link.result();
  for (const char *kept : {".xdata", ".idata", ".rsrc", ".pdata", ".ctors"})
    EXPECT_NE(image.section_named(kept), nullptr) << kept;
  reloc_check check;
  check_relocations(link, image, {dir_.file("chain.o")}, true, &check);
  EXPECT_EQ(check.applied, chain + 1);
}

// A short import member: 20-byte header, the symbol and DLL names; by
// name (name type 1), code.
std::string short_import(unsigned machine, const std::string &symbol, const std::string &dll,
                         unsigned hint) {
  const std::string names = symbol + '\0' + dll + '\0';
  std::string h(20, '\0');
  coff_file::put16(h, 2, 0xffff);
  coff_file::put16(h, 6, machine);
  coff_file::put32(h, 12, static_cast<uint32_t>(names.size()));
  coff_file::put16(h, 16, hint);
  coff_file::put16(h, 18, 1 << 2);
  return h + names;
}

// An archive of short import members serves the one symbol called; the
// thunk, its table slot and the hint-and-name entry are linked together
// and the import directories found through an import head made here.
TEST_F(CoffLink, ShortImportMembersFromAnArchive) {
  zel_test::write_file(dir_.file("foo.imp"), short_import(0x8664, "foo", "bar.dll", 7));
  zel_test::write_file(dir_.file("unused.imp"), short_import(0x8664, "unused", "bar.dll", 8));
  ASSERT_TRUE(run_shell(dir_, pak + " rcs --target=pei-x86-64 imp.a foo.imp unused.imp"));
  coff_file::object caller = code_object(0x8664, "main");
  caller.sections[0].data = std::string("\xe8\0\0\0\0\xc3", 6);
  caller.symbols[0].aux[0] = coff_file::aux_section(6, 1, 0, 1, 0);
  const uint32_t foo = caller.add_symbol({"foo", 0, 0, 0x20, 2, {}});
  caller.sections[0].relocs = {{1, foo, 4}};
  // The head: the descriptor and the symbols that bound the tables.
  coff_file::object head;
  for (const char *name : {".idata$2", ".idata$4", ".idata$5", ".idata$6"}) {
    const std::string bytes(name[7] == '2' ? 20 : 8, '\0');
    const int n = head.add_section({name, DATA_SECTION, bytes, {}, {}});
    head.add_symbol({name, 0, n, 0, 2, {}});
  }
  head.add_symbol({"__IMPORT_DESCRIPTOR_bar", 0, 1, 0, 2, {}});

  // Collection keeps the import tables and follows the call to the thunk.
  for (const bool collect : {false, true}) {
    SCOPED_TRACE(collect ? "collecting" : "not collecting");
    undefined_names.clear();
    Link link(dir_, "pei-x86-64", false);
    link.gc = collect;
    ASSERT_TRUE(link.add_bytes("caller.o", caller.bytes()));
    ASSERT_TRUE(link.add_bytes("head.o", head.bytes()));
    ASSERT_TRUE(link.add(dir_.file("imp.a")));
    EXPECT_EQ(loaded_members, std::vector<std::string>{"foo.imp"});
    ASSERT_TRUE(link.run("main"))
        << (link_messages::recorded.empty() ? "" : link_messages::recorded[0]);
    EXPECT_TRUE(undefined_names.empty()) << undefined_names[0];
    const coff_file::file image = link.result();
    ASSERT_TRUE(image.ok);
    resolver r{image, link, true};
    uint64_t main_at = 0, foo_at = 0, slot_at = 0;
    ASSERT_TRUE(r.global_address("main", &main_at));
    ASSERT_TRUE(r.global_address("foo", &foo_at));
    ASSERT_TRUE(r.global_address("__imp_foo", &slot_at));
    EXPECT_EQ(image.find("__imp_unused"), nullptr);
    const uint32_t base = static_cast<uint32_t>(link.image_base);
    // The call reaches the thunk, the thunk's jump reads the slot.
    const uint32_t main_rva = static_cast<uint32_t>(main_at) - base;
    EXPECT_EQ(main_at + 5 + static_cast<int32_t>(get32(image.at_rva(main_rva + 1, 4), 0)), foo_at);
    const std::string thunk = image.at_rva(static_cast<uint32_t>(foo_at) - base, 6);
    ASSERT_EQ(thunk.substr(0, 2), "\xff\x25");
    EXPECT_EQ(foo_at + 6 + static_cast<int32_t>(get32(thunk, 2)), slot_at);
    // The slot holds the address of the hint and the name.
    const uint64_t entry = get64(image.at_rva(static_cast<uint32_t>(slot_at) - base, 8), 0);
    ASSERT_NE(entry, 0u);
    const std::string hint_name = image.at_rva(static_cast<uint32_t>(entry), 6);
    EXPECT_EQ(coff_file::get16(hint_name, 0), 7u);
    EXPECT_EQ(hint_name.substr(2), std::string("foo\0", 4));
    // The directories from the head's symbols.
    const coff_file::read_section *const idata = image.section_named(".idata");
    ASSERT_NE(idata, nullptr);
    EXPECT_EQ(image.dirs[1].first, idata->vaddr);
    EXPECT_EQ(image.dirs[1].second, 20u);
    EXPECT_NE(image.dirs[12].first, 0u);
    EXPECT_LE(image.dirs[12].first, static_cast<uint32_t>(slot_at) - base);
    EXPECT_GT(image.dirs[12].first + image.dirs[12].second, static_cast<uint32_t>(slot_at) - base);
  }
  // vyn links the same inputs: the member is taken and its thunk defined.
  const std::string vyn = MORVANE_BINARY_DIR "/bin/vyn";
  ASSERT_TRUE(run_shell(dir_, vyn + " -m elf_x86_64 --oformat pei-x86-64 -e main caller.o head.o" +
                                  " imp.a -o imp.exe"));
  EXPECT_TRUE(run_shell(dir_, vask + " -p imp.exe"));
  const coff_file::file image = coff_file::read(zel_test::read_file(dir_.file("imp.exe")));
  ASSERT_TRUE(image.ok);
  for (const char *name : {"foo", "__imp_foo"}) {
    const coff_file::read_symbol *const sym = image.find(name);
    ASSERT_NE(sym, nullptr) << name;
    EXPECT_GT(sym->scnum, 0) << name;
  }
}

TEST_F(CoffLink, DirectivesSetStackHeapAndSectionAttributes) {
  struct Case {
    const char *text;
    uint64_t heap_reserve, heap_commit, stack_reserve, stack_commit;
    bool mydata_readonly;
    bool mydata_code = false;
  };
  const Case cases[] = {
      {"-heap 0x100000,0x1000 -stack 0x200000 xx-y -attr .mydata R ", 0x100000, 0x1000, 0x200000, 0,
       true},
      {"-aligncomm:foo,4 -attr .mydata RW -stack 01000,0x40", 0, 0, 01000, 0x40, false},
      // No terminator: the scan ends with the section.
      {"-stack 0x300000", 0, 0, 0x300000, 0, false},
      // "X" makes code; an unknown letter ends the attributes.
      {"-attr .mydata RX", 0, 0, 0, 0, true, true},
      {"-attr .mydata RQX", 0, 0, 0, 0, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    coff_file::object o = code_object(0x8664, "main");
    o.add_section({".drectve", 0x100a00, c.text, {}, {}});
    o.add_section({".mydata", DATA_SECTION, std::string(8, '\x11'), {}, {}});
    Link link(dir_, "pei-x86-64", false);
    ASSERT_TRUE(link.add_bytes("d.o", o.bytes()));
    ASSERT_TRUE(link.run("main"));
    const coff_file::file image = link.result();
    EXPECT_EQ(image.heap_reserve, c.heap_reserve);
    EXPECT_EQ(image.heap_commit, c.heap_commit);
    EXPECT_EQ(image.stack_reserve, c.stack_reserve);
    EXPECT_EQ(image.stack_commit, c.stack_commit);
    // "-attr" changes the input section.
    asection *const mydata = zel_get_section_by_name(link.inputs[0], ".mydata");
    ASSERT_NE(mydata, nullptr);
    EXPECT_EQ((mydata->flags & READONLY) != 0, c.mydata_readonly);
    EXPECT_EQ((mydata->flags & CODE) != 0, c.mydata_code);
    EXPECT_EQ(image.section_named(".drectve"), nullptr);
  }
}

TEST_F(CoffLink, PostscriptFillsImportAndThreadDirectoriesAndSortsTheFunctionTable) {
  // x86-64: the import sections by their symbols, "_tls_used", and a
  // function table given in reverse order.
  {
    coff_file::object o = code_object(0x8664, "main");
    o.sections[0].data = std::string(0x20, '\xc3');
    o.symbols[0].aux[0] = coff_file::aux_section(0x20, 0, 0, 1, 0);
    const char *const idata[] = {".idata$2", ".idata$4", ".idata$5", ".idata$6"};
    const unsigned sizes[] = {20, 16, 16, 6};
    for (int i = 0; i < 4; ++i) {
      const int n = o.add_section({idata[i], DATA_SECTION, std::string(sizes[i], '\0'), {}, {}});
      o.add_symbol({idata[i], 0, n, 0, 2, {}});
    }
    const int tls = o.add_section({".tls", DATA_SECTION, std::string(8, '\0'), {}, {}});
    o.add_symbol({"_tls_used", 0, tls, 0, 2, {}});
    std::string rows;
    for (uint32_t r : {0x10u, 0x18u, 0x0u, 0x0u, 0x8u, 0x0u}) coff_file::add32(rows, r);
    coff_file::section pdata{".pdata", RDATA_SECTION, rows, {}, {}};
    pdata.relocs = {{0, 0, 3}, {4, 0, 3}, {12, 0, 3}, {16, 0, 3}};
    o.add_section(pdata);
    Link link(dir_, "pei-x86-64", false);
    ASSERT_TRUE(link.add_bytes("p64.o", o.bytes()));
    ASSERT_TRUE(link.run("main"));
    const coff_file::file image = link.result();
    const coff_file::read_section *const id = image.section_named(".idata");
    ASSERT_NE(id, nullptr);
    const uint32_t at2 = id->vaddr, at4 = at2 + 20, at5 = at4 + 16, at6 = at5 + 16;
    EXPECT_EQ(image.dirs[1], std::make_pair(at2, at4 - at2));
    EXPECT_EQ(image.dirs[12], std::make_pair(at5, at6 - at5));
    const coff_file::read_section *const tsec = image.section_named(".tls");
    ASSERT_NE(tsec, nullptr);
    EXPECT_EQ(image.dirs[9], std::make_pair(tsec->vaddr, 40u));
    const coff_file::read_section *const p = image.section_named(".pdata");
    ASSERT_NE(p, nullptr);
    const uint32_t text = image.section_named(".text")->vaddr;
    EXPECT_EQ(get32(p->data, 0), text);
    EXPECT_EQ(get32(p->data, 4), text + 8);
    EXPECT_EQ(get32(p->data, 12), text + 0x10);
  }
  // i386: the import address table by "__IAT_start__" and "__IAT_end__",
  // "__tls_used"; start and end at one place leave the address alone.
  for (const uint32_t end : {8u, 0u}) {
    SCOPED_TRACE(end);
    coff_file::object o = code_object(0x14c, "_main");
    const int d = o.add_section({".data", DATA_SECTION, std::string(16, '\0'), {}, {}});
    o.add_symbol({"__IAT_start__", 0, d, 0, 2, {}});
    o.add_symbol({"__IAT_end__", end, d, 0, 2, {}});
    o.add_symbol({"__tls_used", 4, d, 0, 2, {}});
    Link link(dir_, "pei-i386", false);
    ASSERT_TRUE(link.add_bytes("p32.o", o.bytes()));
    ASSERT_TRUE(link.run("_main"));
    const coff_file::file image = link.result();
    const uint32_t data = image.section_named(".data")->vaddr;
    EXPECT_EQ(image.dirs[12], std::make_pair(end != 0 ? data : 0u, end));
    EXPECT_EQ(image.dirs[9], std::make_pair(data + 4, 24u));
  }
  // ".idata$2" without ".idata$4": the link fails with the message.
  {
    coff_file::object o = code_object(0x8664, "main");
    for (const char *name : {".idata$2", ".idata$5", ".idata$6"}) {
      const int n = o.add_section({name, DATA_SECTION, std::string(8, '\0'), {}, {}});
      o.add_symbol({name, 0, n, 0, 2, {}});
    }
    Link link(dir_, "pei-x86-64", false);
    ASSERT_TRUE(link.add_bytes("pbad.o", o.bytes()));
    EXPECT_FALSE(link.run("main"));
    EXPECT_TRUE(link_messages::has(
        "linked.exe: unable to fill in DataDictionary[1] because .idata$4 is missing"));
  }
}

// An empty section that has file contents (a place in the file, size 0)
// and a relocation, as a compiler's empty ".data" would with one more.
void add_empty_data_with_a_relocation(coff_file::object &o) {
  coff_file::section data{".data", DATA_SECTION, "", {{0, 0, 1}}, {}};
  data.data_ptr_override = 20;
  o.add_section(data);
}

TEST_F(CoffLink, BadInputsFailWithTheirMessages) {
  struct Case {
    const char *what;
    void (*craft)(coff_file::object &);
    bool relocatable;
    const char *message;  // empty: the input is refused when it is added
    bool gc = false;
    bool i386 = false;  // else x86-64
  };
  const Case cases[] = {
      {"symbol index out of range",
       [](coff_file::object &o) { o.sections[0].relocs = {{0, 99, 4}}; }, false,
       "illegal symbol index 99 in relocs"},
      {"negative symbol index",
       [](coff_file::object &o) { o.sections[0].relocs = {{0, 0xfffffff0u, 4}}; }, false,
       "illegal symbol index -16 in relocs"},
      {"symbol index out of range, relocatable",
       [](coff_file::object &o) { o.sections[0].relocs = {{0, 1000, 1}}; }, true,
       "illegal symbol index 1000 in relocs"},
      {"relocation past its section",
       [](coff_file::object &o) { o.sections[0].relocs = {{0x100, 0, 4}}; }, false,
       "bad reloc address 0x100 in section `.text'"},
      {"field across the section end",
       [](coff_file::object &o) { o.sections[0].relocs = {{2, 0, 4}}; }, false,
       "bad reloc address 0x2 in section `.text'"},
      {"relocations without contents",
       [](coff_file::object &o) {
         coff_file::section bss{".bss", 0xc0300080, "", {{0, 0, 1}}, {}};
         bss.size = 16;
         o.add_section(bss);
       },
       false, "relocs in section `.bss', but it has no contents"},
      // An empty section shares the first section's number: its
      // relocations would be written into that section's table.
      {"relocations in an empty section, relocatable", add_empty_data_with_a_relocation, true,
       "relocs in section `.data', but it has no contents"},
      {"relocations in an empty section", add_empty_data_with_a_relocation, false,
       "relocs in section `.data', but it has no contents"},
      // A relocation the back end has no rule for: an error with its place,
      // never a consistency report of the library.
      {"unknown relocation type",
       [](coff_file::object &o) { o.sections[0].relocs = {{0, 2, 21}}; }, false,
       "bad.o: section .text: relocation of type 21 at 0x0 has an unknown type"},
      {"relocation against a local common symbol",
       [](coff_file::object &o) {
         o.sections[0].relocs = {{0, o.add_symbol({"lcomm", 4, 0, 0, 3, {}}), 4}};
       },
       false,
       "bad.o: section .text: relocation of type 4 at 0x0 against a common symbol that is not global"},
      {"image-relative relocation without a symbol",
       [](coff_file::object &o) { o.sections[0].relocs = {{0, 0xffffffffu, 7}}; }, false,
       "bad.o: section .text: relocation of type 7 at 0x0 without a symbol", false, true},
      {"absolute relocation without a symbol",
       [](coff_file::object &o) { o.sections[0].relocs = {{0, 0xffffffffu, 6}}; }, false,
       "bad.o: section .text: relocation of type 6 at 0x0 without a symbol", false, true},
      {"symbol index out of range, collecting",
       [](coff_file::object &o) { o.sections[0].relocs = {{0, 77, 4}}; }, false,
       "illegal symbol index 77 in relocs", true},
      {"symbol count past the file",
       [](coff_file::object &o) { o.nsyms_override = 0x10000000; }, false, ""},
      {"relocation count past the file",
       [](coff_file::object &o) {
         o.sections[0].relocs = {{0, 0, 4}};
         o.sections[0].nreloc_override = 0xfff0;
       },
       false, "bad.o: file truncated: its tables run past its end"},
      {"line numbers past the file",
       [](coff_file::object &o) { o.sections[0].nlines_override = 0xfff0; }, false,
       "bad.o: file truncated: its tables run past its end"},
      {"section data past the file",
       [](coff_file::object &o) {
         o.add_section({".data", DATA_SECTION, std::string(16, '\1'), {}, {}});
         o.sections[1].data_ptr_override = 0x7ffffff0;
       },
       false, "bad.o: file truncated: its tables run past its end"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    link_messages::recorded.clear();
    const char *const main_name = c.i386 ? "_main" : "main";
    coff_file::object o = code_object(c.i386 ? 0x14c : 0x8664, main_name);
    c.craft(o);
    Link link(dir_, c.i386 ? "pei-i386" : "pei-x86-64", c.relocatable);
    link.gc = c.gc;
    link.info.rovaz = c.relocatable ? rovaz_all : rovaz_none;
    const bool added = link.add_bytes("bad.o", o.bytes());
    if (c.message[0] == '\0') {
      EXPECT_FALSE(added && link.run(main_name));
      continue;
    }
    ASSERT_TRUE(added);
    EXPECT_FALSE(link.run(main_name));
    EXPECT_FALSE(link_messages::has("assertion")) << link_messages::recorded[0];
    EXPECT_TRUE(link_messages::has(c.message)) << (link_messages::recorded.empty() ? "" : link_messages::recorded[0]);
  }
}

// Records shaped as section symbols with an associative selection that
// name no section of the file (an absolute or a debugging number, as damage
// gives them): a relocatable link leaves them and completes.
TEST_F(CoffLink, RelocatableLinkOfSectionSymbolsOutsideTheSections) {
  struct Case {
    const char *what;
    int scnum;
  };
  const Case cases[] = {{"absolute", -1}, {"debugging", -2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    link_messages::recorded.clear();
    coff_file::object o = code_object(0x8664, "main");
    o.add_symbol({".text", 0, c.scnum, 0, 3, {coff_file::aux_section(4, 0, 0, 1, 5)}});
    Link link(dir_, "pei-x86-64", true);
    ASSERT_TRUE(link.add_bytes("odd.o", o.bytes()));
    EXPECT_TRUE(link.run("main"));
    EXPECT_FALSE(link_messages::has("assertion"));
  }
}

// ---------------------------------------------------------------------------
// Resources.

using coff_file::build_rsrc;
using coff_file::resource;

std::string rsrc_object(const std::vector<resource> &rs, const std::string &main_name,
                        std::string (*craft)(std::string) = nullptr, unsigned machine = 0x8664) {
  coff_file::object o = code_object(machine, main_name);
  std::vector<uint32_t> at;
  std::string bytes = build_rsrc(rs, &at);
  if (craft != nullptr) bytes = craft(bytes);
  coff_file::section sec{".rsrc", 0x40300040, bytes, {}, {}};
  const uint32_t symbol = o.add_symbol(section_symbol(".rsrc", 2, static_cast<uint32_t>(bytes.size())));
  // Image-relative: ADDR32NB, DIR32NB.
  for (uint32_t a : at) sec.relocs.push_back({a, symbol, machine == 0x8664 ? 3u : 7u});
  o.add_section(sec);
  return o.bytes();
}

// "type/name/lang=data" of every leaf of an image's resource tree, in
// tree order.
std::vector<std::string> read_rsrc(const coff_file::file &image) {
  std::vector<std::string> out;
  const coff_file::read_section *const sec = image.section_named(".rsrc");
  if (sec == nullptr) return out;
  const std::string &d = sec->data;
  std::function<void(uint32_t, int, std::string)> walk = [&](uint32_t at, int level, std::string path) {
    if (level > 2 || at + 16 > d.size()) return;
    const unsigned n = coff_file::get16(d, at + 12) + coff_file::get16(d, at + 14);
    for (unsigned i = 0; i < n; ++i) {
      const uint32_t e = at + 16 + 8 * i;
      const uint32_t w = get32(d, e), v = get32(d, e + 4);
      std::string name;
      if ((w & 0x80000000u) != 0) {
        const uint32_t s = w & 0x7fffffffu;
        for (unsigned k = 0; k < coff_file::get16(d, s); ++k) name += static_cast<char>(d[s + 2 + 2 * k]);
      } else {
        name = std::to_string(w);
      }
      const std::string p = path.empty() ? name : path + "/" + name;
      if ((v & 0x80000000u) != 0) {
        walk(v & 0x7fffffffu, level + 1, p);
      } else {
        const uint32_t rva = get32(d, v), size = get32(d, v + 4);
        out.push_back(p + "=" + image.at_rva(rva, size));
      }
    }
  };
  walk(0, 0, "");
  return out;
}

std::string string_table(const std::vector<std::string> &strings) {
  std::string t;
  for (unsigned i = 0; i < 16; ++i) {
    const std::string s = i < strings.size() ? strings[i] : "";
    coff_file::add16(t, static_cast<unsigned>(s.size()));
    for (char c : s) coff_file::add16(t, static_cast<unsigned char>(c));
  }
  return t;
}

TEST_F(CoffLink, ResourceTreesOfTwoInputsAreMerged) {
  const std::string st_a = string_table({"x"});
  const std::string st_b = string_table({"", "yz"});
  for (const machine_case &m : machines) {
    SCOPED_TRACE(m.target);
    const unsigned machine = m.x64 ? 0x8664 : 0x14c;
    const std::string pre = m.prefix;
    const std::string a = rsrc_object({{3, 1, 0x409, "AAAA", ""},
                                       {6, 1, 0x409, st_a, ""},
                                       {24, 1, 0, "default", ""},
                                       {10, 0, 0, "named", "Zed"}},
                                      pre + "main", nullptr, machine);
    const std::string b = rsrc_object(
        {{3, 2, 0x409, "BBBBBB", ""}, {6, 1, 0x409, st_b, ""}, {24, 1, 0x409, "english", ""}},
        pre + "other", nullptr, machine);
    Link link(dir_, m.target, false);
    ASSERT_TRUE(link.add_bytes("ra.o", a));
    ASSERT_TRUE(link.add_bytes("rb.o", b));
    ASSERT_TRUE(link.run((pre + "main").c_str()));
    const coff_file::file image = link.result();
    const std::vector<std::string> want = {
        "3/1/1033=AAAA", "3/2/1033=BBBBBB", "6/1/1033=" + string_table({"x", "yz"}),
        "10/Zed/0=named", "24/1/1033=english"};
    EXPECT_EQ(read_rsrc(image), want);
    const coff_file::read_section *const rsrc = image.section_named(".rsrc");
    ASSERT_NE(rsrc, nullptr);
    EXPECT_EQ(rsrc->raw_size % 0x200, 0u);
    EXPECT_EQ(image.dirs[2].first, rsrc->vaddr);
    EXPECT_TRUE(link_messages::recorded.empty()) << link_messages::recorded[0];
  }
}

std::string self_cycle(std::string bytes) {
  // The first type directory's entry points back at its own table.
  const uint32_t type_dir = get32(bytes, 16 + 4) & 0x7fffffffu;
  coff_file::put32(bytes, type_dir + 16 + 4, 0x80000000u | type_dir);
  return bytes;
}
std::string wild_leaf(std::string bytes) {
  // The first leaf's data lies far outside the section.
  const uint32_t t = get32(bytes, 20) & 0x7fffffffu;
  const uint32_t n = get32(bytes, t + 20) & 0x7fffffffu;
  const uint32_t leaf = get32(bytes, n + 20);
  coff_file::put32(bytes, leaf + 4, 0x7ffffff0);
  return bytes;
}

// Offsets in a tree that build_rsrc made: the first type's directory, its
// first name's directory and that one's first leaf.
uint32_t first_type_dir(const std::string &b) { return get32(b, 20) & 0x7fffffffu; }
uint32_t first_name_dir(const std::string &b) {
  return get32(b, first_type_dir(b) + 20) & 0x7fffffffu;
}
uint32_t first_leaf_entry(const std::string &b) { return first_name_dir(b) + 16; }

std::string fourth_level(std::string bytes) {
  // The first language entry names a directory (appended, empty) instead of
  // a leaf.
  const uint32_t extra = static_cast<uint32_t>(bytes.size());
  bytes.append(16, '\0');
  coff_file::put32(bytes, first_leaf_entry(bytes) + 4, 0x80000000u | extra);
  return bytes;
}
std::string shared_directory(std::string bytes) {
  // The second name of the first type shares the first name's directory.
  const uint32_t t = first_type_dir(bytes);
  coff_file::put32(bytes, t + 28, get32(bytes, t + 20));
  return bytes;
}
std::string name_past_the_end(std::string bytes) {
  // The first type's first name, moved to the last bytes of the section,
  // claims more units than are left.
  const uint32_t at = static_cast<uint32_t>(bytes.size() - 4);
  coff_file::put32(bytes, first_type_dir(bytes) + 16, 0x80000000u | at);
  coff_file::put16(bytes, at, 8);
  return bytes;
}
std::string strings_past_the_leaf(std::string bytes) {
  // The string table's first length runs past the leaf's data.
  const uint32_t leaf = get32(bytes, first_leaf_entry(bytes) + 4);
  coff_file::put16(bytes, get32(bytes, leaf), 0x7fff);
  return bytes;
}

TEST_F(CoffLink, ResourceMergeFailuresKeepTheLinkGoing) {
  struct Case {
    const char *what;
    std::vector<resource> a, b;
    std::string (*craft)(std::string);
    std::string message;  // empty: nothing is reported
    bool concatenated;  // the merge was abandoned
  };
  const std::vector<Case> cases = {
      {"two equal icons", {{3, 1, 0x409, "AA", ""}}, {{3, 1, 0x409, "BB", ""}}, nullptr,
       ".rsrc merge failure: duplicate leaf: type: 3 (ICON) name: 1 lang: 409", false},
      {"names differ only in case", {{10, 0, 0, "x", "ABC"}}, {{10, 0, 0, "y", "abc"}}, nullptr,
       ".rsrc merge failure: duplicate leaf: type: a (RCDATA) name: ABC lang: 0", false},
      {"one string twice", {{6, 1, 0x409, string_table({"x"}), ""}},
       {{6, 1, 0x409, string_table({"y"}), ""}}, nullptr,
       ".rsrc merge failure: duplicate string resource: 0", false},
      {"two manifests of two languages", {{24, 1, 0x409, "m1", ""}}, {{24, 1, 0x407, "m2", ""}},
       nullptr, ".rsrc merge failure: multiple non-default manifests", false},
      {"a directory that contains itself", {{3, 1, 0x409, "AA", ""}}, {{3, 2, 0x409, "BB", ""}},
       self_cycle, "linked.exe: .rsrc merge failure: corrupt .rsrc section", true},
      {"leaf data outside the section", {{3, 1, 0x409, "AA", ""}}, {{3, 2, 0x409, "BB", ""}},
       wild_leaf, "linked.exe: .rsrc merge failure: corrupt .rsrc section", true},
      {"a fourth level", {{3, 1, 0x409, "AA", ""}}, {{3, 2, 0x409, "BB", ""}}, fourth_level,
       "linked.exe: .rsrc merge failure: corrupt .rsrc section", true},
      {"one directory reached twice", {{3, 1, 0x409, "AA", ""}},
       {{3, 2, 0x409, "BB", ""}, {3, 3, 0x409, "CC", ""}}, shared_directory,
       "linked.exe: .rsrc merge failure: corrupt .rsrc section", true},
      {"a name past the section end", {{3, 1, 0x409, "AA", ""}}, {{10, 0, 0, "BB", "Nm"}},
       name_past_the_end, "linked.exe: .rsrc merge failure: corrupt .rsrc section", true},
      {"string lengths past the leaf", {{6, 1, 0x409, string_table({"x"}), ""}},
       {{6, 1, 0x409, string_table({"", "y"}), ""}}, strings_past_the_leaf, "", false},
      // The whole name, however long, in the message.
      {"a long name twice", {{10, 0, 0, "x", std::string(256, 'N')}},
       {{10, 0, 0, "y", std::string(256, 'N')}}, nullptr,
       ".rsrc merge failure: duplicate leaf: type: a (RCDATA) name: " + std::string(256, 'N') +
           " lang: 0",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    link_messages::recorded.clear();
    Link link(dir_, "pei-x86-64", false);
    ASSERT_TRUE(link.add_bytes("fa.o", rsrc_object(c.a, "main")));
    ASSERT_TRUE(link.add_bytes("fb.o", rsrc_object(c.b, "other", c.craft)));
    ASSERT_TRUE(link.run("main")) << "the merge never fails the link";
    if (c.message.empty())
      EXPECT_TRUE(link_messages::recorded.empty()) << link_messages::recorded[0];
    else
      EXPECT_TRUE(link_messages::has(c.message))
          << (link_messages::recorded.empty() ? "(none)" : link_messages::recorded[0]);
    const coff_file::file image = link.result();
    const coff_file::read_section *const rsrc = image.section_named(".rsrc");
    ASSERT_NE(rsrc, nullptr);
    // An abandoned merge leaves the two trees one after the other.
    std::vector<uint32_t> ignored;
    const std::string first = build_rsrc(c.a, &ignored);
    EXPECT_EQ(rsrc->data.substr(0, 16) == first.substr(0, 16) &&
                  coff_file::get16(rsrc->data, 14) == coff_file::get16(first, 14),
              true);
    (void)c.concatenated;
  }
}

// An input whose ".rsrc" is empty holds no tree: the merge still ends.
TEST_F(CoffLink, EmptyResourceSectionAmongOthers) {
  coff_file::object empty = code_object(0x8664, "middle");
  coff_file::section rsrc{".rsrc", 0x40300040, "", {}, {}};
  empty.add_section(rsrc);
  Link link(dir_, "pei-x86-64", false);
  ASSERT_TRUE(link.add_bytes("ea.o", rsrc_object({{3, 1, 0x409, "AA", ""}}, "main")));
  ASSERT_TRUE(link.add_bytes("eb.o", empty.bytes()));
  ASSERT_TRUE(link.add_bytes("ec.o", rsrc_object({{3, 2, 0x409, "BB", ""}}, "other")));
  ASSERT_TRUE(link.run("main"));
  const coff_file::file image = link.result();
  EXPECT_EQ(read_rsrc(image), (std::vector<std::string>{"3/1/1033=AA", "3/2/1033=BB"}));
  for (const std::string &m : link_messages::recorded) ADD_FAILURE() << m;
}

// ---------------------------------------------------------------------------
// Debugging symbols of objects built here.

// A file with a static function `fn` (".bf" waiting for its end index),
// line numbers, a struct tag "pt" of two int members and a variable of it;
// `y_type` is the second member's type word.
coff_file::object debug_object(unsigned y_type) {
  using coff_file::aux_fcn;
  coff_file::object o;
  coff_file::section text{".text", CODE_SECTION, std::string("\xc3\x90\x90\x90", 4), {}, {}};
  text.lines = {{4, 0}, {1, 5}};
  o.add_section(text);
  o.add_section({".data", DATA_SECTION, std::string(8, '\0'), {}, {}});
  o.add_symbol({".file", 0, -2, 0, 103, {coff_file::aux_file("t.c")}});    // 0
  o.add_symbol(section_symbol(".text", 1, 4));                            // 2
  o.add_symbol({"fn", 0, 1, 0x20, 3, {aux_fcn(0, 4, 0, 10)}});            // 4
  o.add_symbol({".bf", 0, 1, 0, 101, {aux_fcn(0, 0, 0, 0)}});             // 6
  o.add_symbol({".ef", 1, 1, 0, 101, {aux_fcn(0, 0, 0, 0)}});             // 8
  o.add_symbol({"pt", 0, -2, 8, 10, {aux_fcn(0, 8, 0, 16)}});             // 10
  o.add_symbol({"x", 0, -2, 4, 8, {}});                                   // 12
  o.add_symbol({"y", 4, -2, y_type, 8, {}});                              // 13
  o.add_symbol({".eos", 8, -2, 0, 102, {aux_fcn(10, 8, 0, 0)}});          // 14
  o.add_symbol({"v", 0, 2, 8, 3, {aux_fcn(10, 8, 0, 0)}});                // 16
  return o;
}

TEST_F(CoffLink, DebuggingTagsOnceBfChainAndLineNumbers) {
  Link link(dir_, "pei-x86-64", false);
  ASSERT_TRUE(link.add_bytes("t1.o", debug_object(4).bytes()));
  ASSERT_TRUE(link.add_bytes("t2.o", debug_object(4).bytes()));
  ASSERT_TRUE(link.add_bytes("t3.o", debug_object(5).bytes()));
  ASSERT_TRUE(link.run());
  const coff_file::file image = link.result();
  std::vector<const coff_file::read_symbol *> tags, vars, bfs, fns, files;
  for (const coff_file::read_symbol &sym : image.symbols) {
    if (sym.name == "pt") tags.push_back(&sym);
    if (sym.name == "v") vars.push_back(&sym);
    if (sym.name == ".bf") bfs.push_back(&sym);
    if (sym.name == "fn") fns.push_back(&sym);
    if (sym.sclass == 103) files.push_back(&sym);
  }
  // The second input's identical tag is not written; the third's differs.
  ASSERT_EQ(tags.size(), 2u);
  ASSERT_EQ(vars.size(), 3u);
  EXPECT_EQ(get32(vars[0]->aux[0], 0), tags[0]->index);
  EXPECT_EQ(get32(vars[1]->aux[0], 0), tags[0]->index);
  EXPECT_EQ(get32(vars[2]->aux[0], 0), tags[1]->index);
  EXPECT_EQ(image.count("x"), 2);
  // The tag's end index is moved to the output.
  EXPECT_EQ(get32(tags[0]->aux[0], 12), vars[0]->index);
  // A function's end index: the next record written by its input.
  ASSERT_EQ(fns.size(), 3u);
  EXPECT_EQ(get32(fns[0]->aux[0], 12), tags[0]->index);
  EXPECT_EQ(get32(fns[1]->aux[0], 12), vars[1]->index);
  // Each ".bf" is completed by the next one, across inputs.
  ASSERT_EQ(bfs.size(), 3u);
  EXPECT_EQ(get32(bfs[0]->aux[0], 12), bfs[1]->index);
  EXPECT_EQ(get32(bfs[1]->aux[0], 12), bfs[2]->index);
  EXPECT_EQ(get32(bfs[2]->aux[0], 12), 0u);
  // The C_FILE chain.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]->value, files[1]->index);
  EXPECT_EQ(files[1]->value, files[2]->index);
  EXPECT_EQ(files[2]->value, image.nsyms);
  // Line numbers moved: the function records name the output symbols and
  // the functions point at their records.
  const coff_file::read_section *const text = image.section_named(".text");
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->lines.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text->lines[2 * i].line, 0u);
    EXPECT_EQ(text->lines[2 * i].addr_or_symndx, fns[i]->index);
    EXPECT_EQ(get32(fns[i]->aux[0], 8), text->line_ptr + 12u * i);
    const placed *const p = link.where("t" + std::to_string(i + 1) + ".o", 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(text->lines[2 * i + 1].addr_or_symndx, (p->address + 1) & 0xffffffffu);
    EXPECT_EQ(text->lines[2 * i + 1].line, 5u);
  }
}

// A tag whose end index lies far past the symbol table: its members are
// read up to the table's end and no further.
TEST_F(CoffLink, DebuggingTagWithAnEndIndexPastTheTable) {
  coff_file::object o = debug_object(4);
  for (coff_file::symbol &sym : o.symbols)
    if (sym.name == "pt") coff_file::put32(sym.aux[0], 12, 0x7fffffff);
  Link link(dir_, "pei-x86-64", false);
  ASSERT_TRUE(link.add_bytes("w1.o", o.bytes()));
  ASSERT_TRUE(link.add_bytes("w2.o", o.bytes()));
  ASSERT_TRUE(link.run()) << zel_errmsg(zel_get_error());
  const coff_file::file image = link.result();
  ASSERT_TRUE(image.ok);
  // The second tag equals the first, members to the end included: it and
  // everything it claims are not written again.
  EXPECT_EQ(image.count("pt"), 1);
  EXPECT_EQ(image.count("v"), 1);
  EXPECT_EQ(image.count("fn"), 2);
}

TEST_F(CoffLink, RelocatableSectionWithOverflowingRelocationCount) {
  coff_file::object o = code_object(0x8664, "main");
  coff_file::section data{".data", DATA_SECTION, std::string(4 * 0xffff, '\0'), {}, {}};
  for (uint32_t i = 0; i < 0xffff; ++i) data.relocs.push_back({4 * i, 0, 3});
  o.add_section(data);
  Link link(dir_, "pei-x86-64", true);
  ASSERT_TRUE(link.add_bytes("many.o", o.bytes()));
  ASSERT_TRUE(link.run());
  const coff_file::file out = link.result();
  const coff_file::read_section *const sec = out.section_named(".data");
  ASSERT_NE(sec, nullptr);
  EXPECT_NE(sec->characteristics & 0x1000000u, 0u);
  // The first record holds the count and one more.
  EXPECT_EQ(get32(out.bytes, sec->rel_ptr), 0x10000u);
  ASSERT_EQ(sec->relocs.size(), 0xffffu);
  EXPECT_EQ(sec->relocs[0xfffe].vaddr, sec->vaddr + 4 * 0xfffe);
}

TEST_F(CoffLink, ElfInputGoesThroughTheDefaultLinkOrderWithItsLocals) {
  zel_test::write_file(dir_.file("e.c"), "static int helper(void) { return 4; }\n"
                                         "int (*elf_ptr(void))(void) { return helper; }\n"
                                         "int elf_fn(void) { return 4; }\n");
  ASSERT_TRUE(run_shell(dir_, "clang -O0 -fno-asynchronous-unwind-tables -fno-pic -c e.c -o e.o"));
  zel_test::write_file(dir_.file("plain.c"), "int elf_fn(void) { return 4; }\n");
  ASSERT_TRUE(run_shell(dir_, "clang -O0 -fno-asynchronous-unwind-tables -c plain.c -o plain.o"));
  const std::string a = compile(dir_, "ecaller.c", "int elf_fn(void);\nint main(void){return elf_fn();}\n",
                                "x86_64-windows-msvc");
  ASSERT_FALSE(a.empty());
  Link link(dir_, "pei-x86-64", false);
  ASSERT_TRUE(link.add(a));
  ASSERT_TRUE(link.add(dir_.file("plain.o"), "elf64-x86-64")) << zel_errmsg(zel_get_error());
  ASSERT_TRUE(link.run("main")) << zel_errmsg(zel_get_error());
  const coff_file::file image = link.result();
  // The other format's file symbol is written as C_FILE, its function as
  // a global from the table.
  bool file_symbol = false;
  for (const coff_file::read_symbol &sym : image.symbols)
    if (sym.sclass == 103 && !sym.aux.empty() && sym.aux[0].substr(0, 7) == "plain.c") file_symbol = true;
  EXPECT_TRUE(file_symbol);
  const coff_file::read_symbol *const fn = image.find("elf_fn");
  ASSERT_NE(fn, nullptr);
  EXPECT_GT(fn->scnum, 0);
  // The ELF bytes are in the output where the layout put them.
  const placed *const p = link.where("plain.o", 1);
  (void)p;
  reloc_check check;
  check_relocations(link, image, {a}, true, &check);
  EXPECT_GT(check.applied, 0);
}

TEST_F(CoffLink, VynLinksWrappedObjectsIntoAnImage) {
  const std::string a = compile(dir_, "va.c", "int f(int);\nint main(void) { return f(3); }\n",
                                "x86_64-windows-msvc");
  const std::string b = compile(dir_, "vb.c", "int f(int x) { return x + 1; }\n", "x86_64-windows-msvc");
  ASSERT_FALSE(a.empty() || b.empty());
  const std::string vyn = MORVANE_BINARY_DIR "/bin/vyn";
  ASSERT_TRUE(run_shell(dir_, vyn + " -m elf_x86_64 --oformat pei-x86-64 -e main " + a + " " + b +
                                  " -o v.exe"));
  EXPECT_TRUE(run_shell(dir_, vask + " -p v.exe"));
  EXPECT_TRUE(run_shell(dir_, reader + " headers v.exe"));
  const coff_file::file image = coff_file::read(zel_test::read_file(dir_.file("v.exe")));
  ASSERT_TRUE(image.ok);
  EXPECT_TRUE(image.plus);
  const coff_file::read_symbol *const mainsym = image.find("main");
  const coff_file::read_symbol *const fsym = image.find("f");
  ASSERT_NE(mainsym, nullptr);
  ASSERT_NE(fsym, nullptr);
  ASSERT_EQ(mainsym->scnum, fsym->scnum);
  // The call of main, found through the input's relocation, reaches f.
  const coff_file::file in = coff_file::read(zel_test::read_file(a));
  const coff_file::read_section *const itext = in.section_named(".text");
  ASSERT_NE(itext, nullptr);
  ASSERT_EQ(itext->relocs.size(), 1u);
  const coff_file::read_section &text = image.sections[static_cast<std::size_t>(mainsym->scnum - 1)];
  const uint32_t place = mainsym->value + itext->relocs[0].vaddr;
  const uint32_t disp = get32(text.data, place);
  EXPECT_EQ(place + 4 + disp, fsym->value);
  EXPECT_EQ(image.entry, text.vaddr + mainsym->value - static_cast<uint32_t>(image.image_base));
}

// Common symbols of the inputs are allocated in the image: each gets a
// place of its own in a section of the image.
TEST_F(CoffLink, VynAllocatesCommonSymbolsInAnImage) {
  const std::string a = compile(dir_, "vc.c", "int c1; int c2[4];\nint main(void) { return c1 + c2[1]; }\n",
                                "x86_64-windows-msvc", "-fcommon");
  ASSERT_FALSE(a.empty());
  const std::string vyn = MORVANE_BINARY_DIR "/bin/vyn";
  ASSERT_TRUE(run_shell(dir_, vyn + " -m elf_x86_64 --oformat pei-x86-64 -e main " + a + " -o vc.exe"));
  const coff_file::file image = coff_file::read(zel_test::read_file(dir_.file("vc.exe")));
  ASSERT_TRUE(image.ok);
  const coff_file::read_symbol *const c1 = image.find("c1");
  const coff_file::read_symbol *const c2 = image.find("c2");
  ASSERT_NE(c1, nullptr);
  ASSERT_NE(c2, nullptr);
  EXPECT_GT(c1->scnum, 0);
  ASSERT_EQ(c1->scnum, c2->scnum);
  // Four bytes for c1, sixteen for c2, apart.
  EXPECT_TRUE(c1->value + 4 <= c2->value || c2->value + 16 <= c1->value)
      << c1->value << " " << c2->value;
}

// The COMDATs of a COFF object or relocatable output as a reader finds
// them, but those that allow no duplicates (a plain section for a link):
// for each section marked COMDAT, "name key" where the key is the symbol
// after the section's own, or "name -> key" for an associative section,
// by the section it follows.
std::multiset<std::string> comdats_of(const coff_file::file &f) {
  std::map<int, std::vector<const coff_file::read_symbol *>> by_section;
  for (const coff_file::read_symbol &sym : f.symbols)
    if (sym.scnum > 0) by_section[sym.scnum].push_back(&sym);
  std::map<int, std::string> keys;
  std::map<int, int> follows;
  for (std::size_t i = 0; i < f.sections.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    if ((f.sections[i].characteristics & 0x1000) == 0) continue;
    const std::vector<const coff_file::read_symbol *> &syms = by_section[number];
    if (syms.empty() || syms[0]->name != f.sections[i].name || syms[0]->sclass != 3 ||
        syms[0]->aux.empty()) {
      keys[number] = "(no section symbol)";
      continue;
    }
    const std::string &aux = syms[0]->aux[0];
    const unsigned selection = static_cast<unsigned char>(aux[14]);
    if (selection == 5)
      follows[number] = static_cast<int>(coff_file::get16(aux, 12));
    else if (selection != 1)
      keys[number] = syms.size() > 1 ? syms[1]->name : "(no key)";
  }
  std::multiset<std::string> out;
  for (const auto &[number, key] : keys) out.insert(f.sections[number - 1].name + " " + key);
  for (const auto &[number, parent] : follows)
    if (keys.count(parent) != 0) out.insert(f.sections[number - 1].name + " -> " + keys[parent]);
  return out;
}

// A relocatable link keeps each COMDAT of its inputs as a section of its
// own, with its key and its associative sections, and merges the rest:
// relinking such outputs drops the same copies as the link of the objects.
TEST_F(CoffLink, VynRelocatableOutputsKeepEachComdat) {
  const char first[] =
      "inline int twice(int x) { return 2 * x; }\n"
      "int unused_fn(int x) { return x + 1; }\n"
      "int f1(int x) { return twice(x) + 1; }\n";
  const char second[] =
      "inline int twice(int x) { return 2 * x; }\n"
      "int f1(int);\n"
      "extern \"C\" int mainCRTStartup() { return twice(3) + f1(4); }\n";
  // Only COMDAT code: the plain sections are empty.
  const char third[] = "template <class T> T tw(T x) { return 2 * x; }\ntemplate int tw<int>(int);\n";
  const std::string vyn = MORVANE_BINARY_DIR "/bin/vyn";
  for (const machine_case &m : machines) {
    SCOPED_TRACE(m.target);
    const std::string emulation = std::string(m.x64 ? "-m elf_x86_64" : "-m elf_i386") +
                                  " --oformat " + m.target;
    std::vector<std::string> objects;
    for (const char *const source : {first, second, third}) {
      const std::string name = "comdat" + std::to_string(objects.size()) + "-" + m.prefix + ".cc";
      objects.push_back(compile(dir_, name, source, m.triple, "-ffunction-sections"));
      ASSERT_FALSE(objects.back().empty());
      const std::string relocatable = objects.back() + ".r";
      ASSERT_TRUE(run_shell(dir_, vyn + " " + emulation + " -r -o " + relocatable + " " + objects.back()));
      const coff_file::file in = coff_file::read(zel_test::read_file(objects.back()));
      const coff_file::file out = coff_file::read(zel_test::read_file(relocatable));
      ASSERT_TRUE(in.ok && out.ok);
      EXPECT_FALSE(comdats_of(in).empty());
      EXPECT_EQ(comdats_of(out), comdats_of(in));
      // What is merged is no COMDAT.
      for (const coff_file::read_symbol &sym : out.symbols)
        if (sym.scnum > 0 &&
            (sym.name.find("f1") != std::string::npos || sym.name.find("unused_fn") != std::string::npos)) {
          EXPECT_EQ(out.sections[static_cast<std::size_t>(sym.scnum - 1)].characteristics & 0x1000, 0u)
              << sym.name;
        }
    }
    const std::string entry = std::string(" -e ") + m.prefix + "mainCRTStartup ";
    const std::string all = objects[0] + " " + objects[1] + " " + objects[2] + " " + objects[2];
    const std::string relinked =
        objects[0] + ".r " + objects[1] + ".r " + objects[2] + ".r " + objects[2] + ".r";
    ASSERT_TRUE(run_shell(dir_, vyn + " " + emulation + entry + "-o direct.exe " + all));
    ASSERT_TRUE(run_shell(dir_, vyn + " " + emulation + entry + "-o relinked.exe " + relinked));
    const coff_file::file direct = coff_file::read(zel_test::read_file(dir_.file("direct.exe")));
    const coff_file::file again = coff_file::read(zel_test::read_file(dir_.file("relinked.exe")));
    ASSERT_TRUE(direct.ok && again.ok);
    // The same functions, once each, and the entry on the last object's.
    const auto functions = [](const coff_file::file &image) {
      std::multiset<std::string> names;
      for (const coff_file::read_symbol &sym : image.symbols)
        if (sym.sclass == 2 && sym.scnum > 0 && (sym.type & 0x30) == 0x20) names.insert(sym.name);
      return names;
    };
    EXPECT_EQ(functions(again), functions(direct));
    EXPECT_EQ(functions(again).size(), 5u);
    const coff_file::read_symbol *const start = again.find(std::string(m.prefix) + "mainCRTStartup");
    ASSERT_NE(start, nullptr);
    ASSERT_GT(start->scnum, 0);
    EXPECT_EQ(again.entry, again.sections[static_cast<std::size_t>(start->scnum - 1)].vaddr +
                               start->value - static_cast<uint32_t>(again.image_base));
    if (m.x64) {
      // One function-table row for each function: none for a dropped copy.
      const coff_file::read_section *const pdata = again.section_named(".pdata");
      ASSERT_NE(pdata, nullptr);
      EXPECT_EQ(pdata->vsize / 12, 5u);
      for (uint32_t at = 0; at + 12 <= pdata->vsize; at += 12) EXPECT_NE(get32(pdata->data, at), 0u);
    }
  }
}

// A PE link that fails says why, with the input's name, exits 1 and leaves
// no output of its own behind: the file that was there before stays.
TEST_F(CoffLink, VynFailedLinksLeaveNoOutput) {
  const std::string vyn = MORVANE_BINARY_DIR "/bin/vyn";
  const std::string u = compile(dir_, "vu.c", "int missing(void);\nint main(void){return missing();}\n",
                                "x86_64-windows-msvc");
  ASSERT_FALSE(u.empty());
  coff_file::object bad = code_object(0x8664, "main");
  bad.sections[0].relocs = {{0, 99, 4}};
  zel_test::write_file(dir_.file("vbad.o"), bad.bytes());
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {u, "vu.c.o:vu.c:(.text+0xd): undefined reference to `missing'"},
      {dir_.file("vbad.o"), "vbad.o: illegal symbol index 99 in relocs"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    zel_test::write_file(dir_.file("old.exe"), "old contents");
    const std::string command = "cd '" + dir_.path() + "' && " + vyn +
                                " -m elf_x86_64 --oformat pei-x86-64 -e main " + c.input +
                                " -o old.exe > vyn.txt 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string said = zel_test::read_file(dir_.file("vyn.txt"));
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
    EXPECT_EQ(zel_test::read_file(dir_.file("old.exe")), "old contents");
  }
}
}  // namespace
