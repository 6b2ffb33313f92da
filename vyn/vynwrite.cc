// Writing the output: the checks that the output is none of the inputs, and
// the output and map file put in place only when the link succeeds.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "output-rule.h"
#include "quill/alloc.h"
#include "quill/inputs.h"
#include "quill/tempfile.h"
#include "vyn.h"
#include "vynlang.h"
#include "vynmain.h"
#include "vynlex.h"
#include "vynmisc.h"
#include "vynphases.h"
#include "zel-reloc-engine.h"
#include "zel-error.h"

namespace {

// The output and the map file, each written by the one rule for outputs:
// a temporary renamed over a file, a stream written into, nothing else.
output_file output;
output_file map_output;
const char *const temporary_pattern = ".%.vyn-XXXXXX";
// Whether the output went into a device, FIFO or socket, which cannot be
// read back for a copy.
bool output_into_stream;

// Whether the two names are the same file (device and inode).
bool same_file(const char *a, const struct stat &b) {
  struct stat sa;
  return stat(a, &sa) == 0 && sa.st_dev == b.st_dev && sa.st_ino == b.st_ino;
}

// Refuses a name that is one of the inputs, seen through any symbolic link:
// a file named on the command line, or any file read so far (a library
// found on the search path, a script, a response file).
void check_not_input(const char *name) {
  struct stat target;
  if (name == nullptr) return;
  if (stat(name, &target) != 0 || !S_ISREG(target.st_mode)) return;
  if (is_input_file(name)) einfo("%P%F: output file %s is also an input file\n", name);
  for (lang_statement_union_type *f = input_file_chain.head; f != nullptr;
       f = f->input_statement.next_real_file) {
    const lang_input_statement_type &in = f->input_statement;
    if (!in.flags.real || in.filename == nullptr) continue;
    const char *path = in.the_zel != nullptr ? zel_get_filename(in.the_zel) : in.filename;
    if (same_file(path, target)) einfo("%P%F: output file %s is also an input file\n", name);
  }
}

// The copy that --force-exe-suffix makes of the output `name`: empty where
// none is made (a relocatable link, a name that has the suffix already, an
// output into a stream, which keeps nothing to copy).
std::string exe_copy_name(const char *name) {
  if (!command_line.force_exe_suffix || zel_link_relocatable(&link_info) || output_into_stream)
    return {};
  const std::size_t len = std::strlen(name);
  if (len > 3 && (strcasecmp(name + len - 4, ".exe") == 0 || strcasecmp(name + len - 4, ".dll") == 0))
    return {};
  return std::string(name) + ".exe";
}

// The copy is an output of the link too: none of the inputs, nor the map.
void check_exe_copy(const char *name) {
  const std::string copy = exe_copy_name(name);
  if (copy.empty()) return;
  check_not_input(copy.c_str());
  if (config.map_file != nullptr && config.map_file != stdout &&
      same_destination(copy.c_str(), config.map_filename))
    einfo("%P%F: map file %s is also the output file\n", config.map_filename);
}

// Puts a finished output in place; false with the library's error set.
bool commit(output_file &f, bool executable) {
  const int err = output_commit(&f, output_fresh_mode(executable));
  if (err == 0) return true;
  errno = err;
  zel_set_error(zel_error_system_call);
  return false;
}

}  // namespace

int vyn_begin_output(const char *name) {
  check_not_input(name);
  if (config.map_file != nullptr && config.map_file != stdout &&
      same_destination(name, config.map_filename))
    einfo("%P%F: map file %s is also the output file\n", config.map_filename);
  const int err = output_begin(&output, name, temporary_pattern);
  if (err != 0) {
    errno = err;
    zel_set_error(zel_error_system_call);
    einfo("%P%F: cannot open output file %s: %E\n", name);
  }
  output_into_stream = output_is_stream(&output);
  delete_output_file_on_failure = true;
  check_exe_copy(name);
  return output.fd;
}

bool vyn_finish_output() {
  // Inputs found since the output was begun (libraries on the search path,
  // files a script names) are never replaced either.
  check_not_input(output.name);
  check_not_input(map_output.name);
  check_exe_copy(output.name);
  if (link_info.output_zel != nullptr && !zel_close(link_info.output_zel)) return false;
  link_info.output_zel = nullptr;
  link_info.hash = nullptr;  // closed with the output
  // A map file that cannot be finished is named itself.
  if (!vyn_finish_map_file()) einfo("%F%s: final close failed: %E\n", config.map_filename);
  // So is standard output, where a map, the cross reference table or the
  // script may have gone: lost there, it fails the link.
  if (const int err = flush_standard_output()) {
    errno = err;
    zel_set_error(zel_error_system_call);
    einfo("%P%F: stdout: %E\n");
  }
  // The two are put in place together: neither without the other.
  output_file *const outs[] = {&output, &map_output};
  const int modes[] = {output_fresh_mode(!zel_link_relocatable(&link_info)),
                       output_fresh_mode(false)};
  int failed = 0;
  const int err = output_commit_together(outs, modes, 2, &failed);
  if (err == 0) return true;
  errno = err;
  zel_set_error(zel_error_system_call);
  if (failed == 1) einfo("%F%s: final close failed: %E\n", config.map_filename);
  return false;
}

void vyn_remove_unfinished_output() {
  // An earlier output of the name stays as it was: only what this link
  // began is removed.
  output_abandon(&output);
  output_abandon(&map_output);
}

bool vyn_copy_with_exe_suffix(const char *name) {
  const std::string dst = exe_copy_name(name);
  if (dst.empty()) return true;
  // The copy, too, is written by the rule for outputs.
  output_file copy;
  const bool began = output_begin(&copy, dst.c_str(), temporary_pattern) == 0;
  std::FILE *src = std::fopen(name, "r");
  std::FILE *out = began ? fdopen(copy.fd, "w") : nullptr;
  if (src == nullptr) {
    if (out != nullptr) std::fclose(out);
    output_abandon(&copy);
    einfo("%P%F: unable to open for source of copy `%s'\n", name);
  }
  if (out == nullptr) {
    std::fclose(src);
    output_abandon(&copy);
    einfo("%P%F: unable to open for destination of copy `%s'\n", dst.c_str());
  }
  bool ok = true;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, src)) > 0;) {
    if (std::fwrite(buf, 1, n, out) != n) {
      einfo("%P: Error writing file `%s'\n", dst.c_str());
      ok = false;
      break;
    }
  }
  if (std::ferror(src)) ok = false;
  std::fclose(src);
  if (std::fclose(out) != 0) {
    einfo("%P: Error closing file `%s'\n", dst.c_str());
    ok = false;
  }
  if (!ok) {
    output_abandon(&copy);
    return false;
  }
  // Into a device or FIFO the bytes go only now: a failure there is the
  // copy's write failing.
  const bool into_stream = output_is_stream(&copy);
  if (commit(copy, true)) return true;
  einfo(into_stream ? "%P: Error writing file `%s'\n" : "%P: Error closing file `%s'\n",
        dst.c_str());
  return false;
}

std::FILE *vyn_open_map_file(const char *name) {
  check_not_input(name);
  return output_fopen(&map_output, name, temporary_pattern);
}

bool vyn_finish_map_file() {
  if (config.map_file == nullptr || config.map_file == stdout) return true;
  std::FILE *const f = config.map_file;
  config.map_file = nullptr;
  const int err = output_finish_text(&map_output, f);
  if (err == 0) return true;
  errno = err;
  zel_set_error(zel_error_system_call);
  return false;
}

void lang_clear_os_map() {
  if (map_head_is_link_order) return;
  for (lang_statement_union_type *u = lang_output_section_statement.head; u != nullptr;
       u = reinterpret_cast<lang_statement_union_type *>(u->output_section_statement.next)) {
    lang_output_section_statement_type *os = &u->output_section_statement;
    if (os->constraint < 0 || os->zel_section == nullptr) continue;
    os->zel_section->map_head.link_order = nullptr;
    os->zel_section->map_tail.link_order = nullptr;
  }
  map_head_is_link_order = true;
}

namespace {

bool output_has_contents(const asection *o) {
  return (o->flags & CONTENTS) != 0 || (o->flags & (::LOAD | THREAD_LOCAL)) == (::LOAD | THREAD_LOCAL);
}

zel_link_order *new_link_order(asection *o, bool checked) {
  zel_link_order *link_order = zel_new_link_order(link_info.output_zel, o);
  // Every kind is checked: an order that was not made would leave a hole in
  // the output that the link reports as success.
  if (link_order == nullptr) einfo("%P%F: zel_new_link_order failed\n");
  (void)checked;
  return link_order;
}

// Whether a data statement's value is written with its bytes reversed when
// the output's byte order is not known (raw binary output).
bool reverse_data() {
  if (command_line.endian == ENDIAN_BIG) return false;
  if (command_line.endian == ENDIAN_LITTLE) return true;
  for (lang_statement_union_type *f = file_chain.head; f != nullptr; f = f->input_statement.next)
    if (f->input_statement.the_zel != nullptr)
      return f->input_statement.the_zel->xvec->byteorder == ZEL_ENDIAN_LITTLE;
  return false;
}

// Whether an alignment padding may ride on the order of the input section
// after it (the output's final link writes such paddings), and the padding
// waiting for the next statement to see whether it does.
bool carry_paddings;
lang_padding_statement_type *pending_padding;

// The output section an input section's statement makes an order in, or
// null when it makes none.
asection *input_section_output(const lang_input_section_type &statement) {
  asection *const i = statement.section;
  asection *const o = i->output_section;
  if (o == nullptr || o == zel_abs_section_ptr) return nullptr;
  VYN_ASSERT(o->owner == link_info.output_zel);
  if (!output_has_contents(o)) return nullptr;
  const auto *const f = static_cast<lang_input_statement_type *>(i->owner->usrdata);
  if ((f != nullptr && f->flags.just_syms) || (i->flags & EXCLUDE) != 0) return nullptr;
  return o;
}

void padding_order(const lang_padding_statement_type &pad) {
  zel_link_order *link_order = new_link_order(pad.output_section, false);
  link_order->type = zel_data_link_order;
  link_order->size = pad.size;
  link_order->offset = pad.output_offset;
  link_order->u.data.contents = pad.fill->data;
  link_order->u.data.size = static_cast<unsigned>(pad.fill->size);
}

void build_link_order(lang_statement_union_type *statement) {
  // A padding waiting for this statement gets its own order first, in its
  // place among its output section's orders, unless this statement is the
  // input section whose order carries it.
  const lang_padding_statement_type *pad = pending_padding;
  pending_padding = nullptr;
  if (pad != nullptr && statement->header.type != lang_input_section_enum) {
    padding_order(*pad);
    pad = nullptr;
  }
  switch (statement->header.type) {
    case lang_data_statement_enum: {
      asection *o = statement->data_statement.output_section;
      VYN_ASSERT(o->owner == link_info.output_zel);
      if (!output_has_contents(o)) break;
      zel_link_order *link_order = new_link_order(o, true);
      link_order->type = zel_data_link_order;
      link_order->offset = statement->data_statement.output_offset;
      zel_byte *buf = static_cast<zel_byte *>(zel_alloc(link_info.output_zel, 8));
      if (buf == nullptr) einfo("%P%F: zel_new_link_order failed\n");
      std::memset(buf, 0, 8);
      link_order->u.data.contents = buf;
      zel_vma value = statement->data_statement.value;
      const unsigned int type = statement->data_statement.type;
      const zel_target *xvec = link_info.output_zel->xvec;
      if (xvec->byteorder == ZEL_ENDIAN_UNKNOWN && type != vyntok::BYTE && reverse_data()) {
        zel_byte tmp[8];
        zel_putl64(value, tmp);
        switch (type) {
          case vyntok::QUAD:
          case vyntok::SQUAD:
            value = zel_getb64(tmp);
            break;
          case vyntok::LONG:
            value = zel_getb32(tmp);
            break;
          case vyntok::SHORT:
            value = zel_getb16(tmp);
            break;
          default:
            break;
        }
      }
      unsigned int size = 0;
      switch (type) {
        case vyntok::QUAD:
        case vyntok::SQUAD:
          xvec->zel_putx64(value, buf);
          size = 8;
          break;
        case vyntok::LONG:
          xvec->zel_putx32(value, buf);
          size = 4;
          break;
        case vyntok::SHORT:
          xvec->zel_putx16(value, buf);
          size = 2;
          break;
        case vyntok::BYTE:
          buf[0] = static_cast<zel_byte>(value);
          size = 1;
          break;
        default:
          vyn_abort(__FILE__, __LINE__, __func__);
      }
      link_order->size = size;
      link_order->u.data.size = size;
      break;
    }
    case lang_reloc_statement_enum: {
      lang_reloc_statement_type *rs = &statement->reloc_statement;
      asection *o = rs->output_section;
      VYN_ASSERT(o->owner == link_info.output_zel);
      if (!output_has_contents(o)) break;
      zel_link_order *link_order = new_link_order(o, true);
      link_order->offset = rs->output_offset;
      link_order->size = zel_get_reloc_size(rs->howto);
      zel_link_order_reloc *r =
          static_cast<zel_link_order_reloc *>(zel_alloc(link_info.output_zel, sizeof *r));
      if (r == nullptr) einfo("%P%F: zel_new_link_order failed\n");
      link_order->u.reloc.p = r;
      r->reloc = rs->reloc;
      r->addend = rs->addend_value;
      if (rs->name == nullptr) {
        link_order->type = zel_section_reloc_link_order;
        if (rs->section->owner != link_info.output_zel) {
          r->u.section = rs->section->output_section;
          r->addend += rs->section->output_offset;
        } else {
          r->u.section = rs->section;
        }
      } else {
        link_order->type = zel_symbol_reloc_link_order;
        r->u.name = rs->name;
      }
      break;
    }
    case lang_input_section_enum: {
      asection *i = statement->input_section.section;
      asection *o = input_section_output(statement->input_section);
      // Carried: one fill byte ending where the section starts in the same
      // output section, before a section whose bytes are its own.
      if (pad != nullptr &&
          (o != pad->output_section || pad->output_offset + pad->size != i->output_offset ||
           ((i->flags & NEVER_LOAD) != 0 && (i->flags & DEBUGGING) == 0))) {
        padding_order(*pad);
        pad = nullptr;
      }
      if (o == nullptr) break;
      zel_link_order *link_order = new_link_order(o, false);
      if ((i->flags & NEVER_LOAD) != 0 && (i->flags & DEBUGGING) == 0) {
        static zel_byte zero = 0;
        link_order->type = zel_data_link_order;
        link_order->u.data.contents = &zero;
        link_order->u.data.size = 1;
      } else {
        link_order->type = zel_indirect_link_order;
        link_order->u.indirect.section = i;
        VYN_ASSERT(i->output_section == o);
        if (pad != nullptr) {
          link_order->pad_size = static_cast<unsigned int>(pad->size);
          link_order->u.indirect.pad_fill = pad->fill->data[0];
        }
      }
      link_order->size = i->size;
      link_order->offset = i->output_offset;
      break;
    }
    case lang_padding_statement_enum: {
      lang_padding_statement_type &p = statement->padding_statement;
      VYN_ASSERT(p.output_section->owner == link_info.output_zel);
      if (!output_has_contents(p.output_section)) break;
      if (carry_paddings && p.fill->size == 1 && p.size <= ~0u)
        pending_padding = &p;
      else
        padding_order(p);
      break;
    }
    default:
      break;
  }
}

bool unsplittable_name(const char *name) {
  const std::size_t len = std::strlen(name);
  return (std::strncmp(name, ".stab", 5) == 0 && len >= 3 &&
          std::strcmp(name + len - 3, "str") == 0) ||
         std::strcmp(name, "$GDB_STRINGS$") == 0;
}

asection *clone_section(zel *azel, asection *s, const char *name, int *count) {
  std::string templ = name;
  while (!templ.empty() && templ.back() >= '0' && templ.back() <= '9') templ.pop_back();
  if (templ.size() >= 2 && templ.back() == '.') templ.pop_back();
  // A COFF section name has room for eight characters: five of the
  // template, then the unique suffix.  Debugging names cut short would be
  // taken for other sections.
  if (zel_get_flavour(azel) == zel_target_coff_flavour && templ.size() > 5) {
    if (templ.compare(0, 5, ".stab") == 0 || templ == "$GDB_SYMBOLS$")
      einfo("%F%P: cannot create split section name for %s\n", name);
    templ.resize(5);
  }
  // The section keeps the name it is given: a copy in the output's memory,
  // which lives as long as the section.
  char *const unique = zel_get_unique_section_name(azel, templ.c_str(), count);
  char *const sname =
      unique != nullptr ? static_cast<char *>(zel_alloc(azel, std::strlen(unique) + 1)) : nullptr;
  if (sname != nullptr) std::strcpy(sname, unique);
  std::free(unique);
  asection *n = sname != nullptr ? zel_make_section_anyway(azel, sname) : nullptr;
  zel_link_hash_entry *h =
      n != nullptr ? zel_link_hash_lookup(link_info.hash, sname, true, true, false) : nullptr;
  if (h == nullptr) einfo("%F%P: clone section failed: %E\n");
  h->type = zel_link_hash_defined;
  h->u.def.value = 0;
  h->u.def.section = n;
  n->flags = s->flags;
  n->vma = s->vma;
  n->user_set_vma = s->user_set_vma;
  n->lma = s->lma;
  n->size = 0;
  n->output_offset = s->output_offset;
  n->output_section = n;
  n->orelocation = nullptr;
  n->reloc_count = 0;
  n->alignment_power = s->alignment_power;
  azel->xvec->_zel_copy_private_section_data(azel, s, azel, n);
  return n;
}

void split_sections(zel *azel) {
  const unsigned int count = azel->section_count;
  unsigned int done = 0;
  for (asection *original = azel->sections; original != nullptr && done < count;
       original = original->next, ++done) {
    zel_size_type relocs = 0, lines = 0, bytes = 0;
    asection *cursor = original;
    int nsecs = 0;
    zel_vma vma = original->vma;
    zel_link_order *prev = nullptr;
    for (zel_link_order *l = original->map_head.link_order; l != nullptr; prev = l, l = l->next) {
      zel_size_type thisrelocs = 0, thislines = 0, thissize = 0;
      if (l->type == zel_indirect_link_order) {
        asection *sec = l->u.indirect.section;
        if (link_info.rovaz == rovaz_none || link_info.rovaz == rovaz_some)
          thislines = sec->lineno_count;
        if (zel_link_relocatable(&link_info)) thisrelocs = sec->reloc_count;
        thissize = sec->size;
      } else if (zel_link_relocatable(&link_info) && (l->type == zel_section_reloc_link_order ||
                                                      l->type == zel_symbol_reloc_link_order)) {
        thisrelocs = 1;
      }
      if (prev != nullptr && !unsplittable_name(cursor->name) &&
          (thisrelocs + relocs >= config.split_by_reloc || thislines + lines >= config.split_by_reloc ||
           thissize + bytes >= config.split_by_file)) {
        asection *n = clone_section(azel, cursor, original->name, &nsecs);
        n->map_head.link_order = l;
        n->map_tail.link_order = cursor->map_tail.link_order;
        cursor->map_tail.link_order = prev;
        prev->next = nullptr;
        const zel_vma shift = l->offset;
        n->size = cursor->size - shift;
        cursor->size = shift;
        vma += shift;
        n->lma = n->vma = vma;
        for (zel_link_order *m = l; m != nullptr; m = m->next) {
          m->offset -= shift;
          if (m->type == zel_indirect_link_order) {
            m->u.indirect.section->output_section = n;
            m->u.indirect.section->output_offset = m->offset;
          }
        }
        cursor = n;
        relocs = thisrelocs;
        lines = thislines;
        bytes = thissize;
      } else {
        relocs += thisrelocs;
        lines += thislines;
        bytes += thissize;
      }
    }
  }
}

}  // namespace

void vynwrite() {
  zel_set_error(zel_error_no_error);
  lang_clear_os_map();
  // Splitting moves orders to new sections, and other formats' final links
  // write only orders of their own.
  carry_paddings = zel_get_flavour(link_info.output_zel) == zel_target_elf_flavour &&
                   config.split_by_reloc == ~std::uint32_t{0} &&
                   config.split_by_file == ~std::uint64_t{0};
  for_each_statement_below(statement_list.head,
                           [](lang_statement_union_type *s) { build_link_order(s); });
  if (pending_padding != nullptr) padding_order(*pending_padding);
  pending_padding = nullptr;
  // An ELF program's sections split off after its segments are laid out
  // would lie in none of them: a program made so cannot run.
  if (config.split_by_file != ~std::uint64_t{0} && !zel_link_relocatable(&link_info) &&
      zel_get_flavour(link_info.output_zel) == zel_target_elf_flavour)
    einfo("%F%P: --split-by-file is only for relocatable links (-r)\n");
  if (config.split_by_reloc != ~std::uint32_t{0} || config.split_by_file != ~std::uint64_t{0})
    split_sections(link_info.output_zel);
  if (!link_info.output_zel->xvec->_zel_final_link(link_info.output_zel, &link_info)) {
    if (zel_get_error() != zel_error_no_error) einfo("%F%P: final link failed: %E\n");
    xexit(1);
  }
}
