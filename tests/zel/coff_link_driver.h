// A small linker for PE+ images, for the fuzz target and the benchmark:
// objects added, duplicate COMDATs dropped, sections collected, grouped by
// name ("name$x" into "name") and laid out one page apart, the final link
// run and the image closed.  Messages are not shown.
#ifndef TESTS_ZEL_COFF_LINK_DRIVER_H
#define TESTS_ZEL_COFF_LINK_DRIVER_H

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "coff-zel.h"
#include "zel-link.h"
#include "zel-sections.h"
#include "zel.h"

namespace coff_link_driver {

inline void quiet(const char *, ...) {}
inline bool add_member(zel_link_info *, zel *, const char *, zel **) { return false; }
inline void undefined(zel_link_info *, const char *, zel *, asection *, zel_vma, bool) {}
inline void overflow(zel_link_info *, zel_link_hash_entry *, const char *, const char *, zel_vma, zel *,
              asection *, zel_vma) {}
inline void unattached(zel_link_info *, const char *, zel *, asection *, zel_vma) {}
inline void multiple(zel_link_info *, zel_link_hash_entry *, zel *, asection *, zel_vma) {}
inline void multiple_common(zel_link_info *, zel_link_hash_entry *, zel *, zel_link_hash_type, zel_vma) {}
inline void warning(zel_link_info *, const char *, const char *, zel *, asection *, zel_vma) {}

inline const zel_link_callbacks callbacks = {
    .add_archive_element = add_member,
    .multiple_definition = multiple,
    .multiple_common = multiple_common,
    .warning = warning,
    .undefined_symbol = undefined,
    .reloc_overflow = overflow,
    .unattached_reloc = unattached,
    .einfo = quiet,
};

// Links `paths` (PE+ objects) into an image at `output`, collecting
// sections from "main" when `collect`; true when the link succeeded.
inline bool link_image(const std::vector<std::string> &paths, const std::string &output,
                       bool collect) {
  zel *const out = zel_openw(output.c_str(), "pei-x86-64");
  if (out == nullptr) return false;
  std::vector<zel *> inputs;
  zel_link_info info{};
  if (!zel_set_format(out, zel_object) || !zel_set_arch_mach(out, zel_arch_i386, 0)) {
    zel_close_all_done(out);
    return false;
  }
  internal_extra_pe_aouthdr *const opt = zel_pe_opthdr(out);
  opt->ImageBase = 0x140000000ull;
  opt->SectionAlignment = 0x1000;
  opt->FileAlignment = 0x200;
  info.type = type_pde;
  info.output_zel = out;
  info.callbacks = &callbacks;
  info.discard = discard_none;
  info.hash = out->xvec->_zel_link_hash_table_create(out);
  info.input_zels_tail = &info.input_zels;
  zel_sym_chain entry{nullptr, "main"};
  info.gc_sym_list = &entry;
  info.gc_sections = collect;
  bool ok = info.hash != nullptr;
  for (const std::string &path : paths) {
    if (!ok) break;
    zel *const z = zel_openr(path.c_str(), "pei-x86-64");
    if (z == nullptr) {
      ok = false;
      break;
    }
    inputs.push_back(z);
    ok = zel_check_format(z, zel_object) && z->xvec->_zel_link_add_symbols(z, &info);
    if (ok) {
      *info.input_zels_tail = z;
      z->link.next = nullptr;
      info.input_zels_tail = &z->link.next;
    }
  }
  if (ok) {
    zel_section_already_linked_table_init();
    for (zel *in : inputs)
      for (asection *s = in->sections; s != nullptr; s = s->next)
        out->xvec->_section_already_linked(in, s, &info);
    if (collect) ok = out->xvec->_zel_gc_sections(out, &info);
    std::map<std::string, std::vector<asection *>> by_output;
    if (ok)
      for (zel *in : inputs)
        for (asection *s = in->sections; s != nullptr; s = s->next) {
          if ((s->flags & EXCLUDE) != 0 || (s->flags & ALLOC) == 0 ||
              (s->output_section != nullptr && zel_is_abs_section(s->output_section)))
            continue;
          std::string name = s->name;
          name = name.substr(0, name.find('$'));
          by_output[name.empty() ? ".x" : name].push_back(s);
        }
    zel_vma rva = 0x1000;
    for (auto &[name, secs] : by_output) {
      if (!ok) break;
      char *const kept = static_cast<char *>(zel_alloc(out, name.size() + 1));
      if (kept == nullptr) {
        ok = false;
        break;
      }
      std::memcpy(kept, name.c_str(), name.size() + 1);
      asection *const o = zel_make_section_with_flags(out, kept, ALLOC | LOAD | CONTENTS | DATA);
      if (o == nullptr) {
        ok = false;
        break;
      }
      zel_size_type offset = 0;
      for (asection *s : secs) {
        s->output_section = o;
        s->output_offset = offset;
        zel_link_order *const lo = zel_new_link_order(out, o);
        if (lo == nullptr) {
          ok = false;
          break;
        }
        lo->type = zel_indirect_link_order;
        lo->offset = offset;
        lo->size = s->size;
        lo->u.indirect.section = s;
        offset += s->size;
      }
      o->size = offset;
      o->vma = o->lma = 0x140000000ull + rva;
      o->user_set_vma = 1;
      rva += (offset + 0xfff) & ~zel_vma{0xfff};
    }
    if (ok && zel_set_file_flags(out, EXEC_P | D_PAGED | HAS_SYMS)) {
      zel_set_start_address(out, 0x140001000ull);
      ok = out->xvec->_zel_final_link(out, &info);
    } else {
      ok = false;
    }
    zel_section_already_linked_table_free();
  }
  if (info.hash != nullptr) info.hash->hash_table_free(out);
  ok = zel_close(out) && ok;
  for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) zel_close(*it);
  return ok;
}

}  // namespace coff_link_driver

#endif
