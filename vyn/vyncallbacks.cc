// The link callbacks: archive members, multiple definitions and commons,
// set entries, constructors, warnings, undefined symbols, relocation
// problems and notices, each with its message.
#include "vyncallbacks.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quill/alloc.h"
#include "quill/inputs.h"
#include "vyn.h"
#include "vyncref.h"
#include "vynctor.h"
#include "vynlang.h"
#include "vynmisc.h"
#include "vynphases.h"
#include "vynplugin.h"
#include "zel-error.h"
#include "zel-reloc.h"
#include "zel-reloc-codes.h"

int overflow_cutoff_limit = 10;

namespace {

bool header_printed;
// Names whose undefined references are not reported.
zel_hash_table *ignore_hash;
std::string last_undefined;
bool have_last_undefined;
int undefined_count;

zel_hash_table *name_table(zel_hash_table **slot, unsigned int buckets) {
  if (*slot == nullptr) {
    zel_hash_table *t = static_cast<zel_hash_table *>(xmalloc(sizeof(zel_hash_table)));
    const bool ok = buckets != 0 ? zel_hash_table_init_n(t, zel_hash_newfunc,
                                                         sizeof(zel_hash_entry), buckets)
                                 : zel_hash_table_init(t, zel_hash_newfunc, sizeof(zel_hash_entry));
    if (!ok) einfo("%P%F: zel_hash_table_init failed: %E\n");
    *slot = t;
  }
  return *slot;
}

void add_name(zel_hash_table **slot, const char *name) {
  zel_hash_table *t = name_table(slot, 61);
  if (zel_hash_lookup(t, name, true, true) == nullptr) einfo("%P%F: zel_hash_lookup failed: %E\n");
}

// The file that the map's archive table names as referring to a symbol.
zel *referring_file(const zel_link_hash_entry *h) {
  switch (h->type) {
    case zel_link_hash_undefined:
    case zel_link_hash_undefweak:
      return h->u.undef.azel;
    case zel_link_hash_defined:
    case zel_link_hash_defweak:
      return h->u.def.section->owner;
    case zel_link_hash_common:
      return h->u.c.p != nullptr && h->u.c.p->section != nullptr ? h->u.c.p->section->owner
                                                                   : nullptr;
    default:
      return nullptr;
  }
}

bool symbol_warning(const char *warning, const char *symbol, zel *azel) {
  if (!zel_generic_link_read_symbols(azel)) einfo("%B%F: could not read symbols: %E\n", azel);
  asymbol **asymbols = azel->outsymbols;
  for (asection *sec = azel->sections; sec != nullptr; sec = sec->next) {
    // warning_find_reloc
    const long relsize = azel->xvec->_get_reloc_upper_bound(azel, sec);
    if (relsize < 0) einfo("%B%F: could not read relocs: %E\n", azel);
    if (relsize == 0) continue;
    std::vector<arelent *> relpp(static_cast<std::size_t>(relsize) / sizeof(arelent *) + 1);
    const long relcount = azel->xvec->_zel_canonicalize_reloc(azel, sec, relpp.data(), asymbols);
    if (relcount < 0) einfo("%B%F: could not read relocs: %E\n", azel);
    for (long i = 0; i < relcount; ++i) {
      arelent *q = relpp[static_cast<std::size_t>(i)];
      if (q->sym_ptr_ptr != nullptr && *q->sym_ptr_ptr != nullptr &&
          std::strcmp((*q->sym_ptr_ptr)->name, symbol) == 0) {
        einfo("%C: %s%s\n", azel, sec, q->address, "warning: ", warning);
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool add_archive_element(zel_link_info *, zel *member, const char *name, zel **subszel) {
  lang_input_statement_type *input =
      static_cast<lang_input_statement_type *>(stat_alloc(sizeof(lang_input_statement_type)));
  std::memset(static_cast<void *>(input), 0, sizeof *input);
  input->header.type = lang_input_statement_enum;
  input->filename = zel_get_filename(member);
  input->local_sym_name = zel_get_filename(member);
  input->the_zel = member;
  lang_input_statement_type orig_input = *input;

  if (link_info.lto_plugin_active) {
    plugin_maybe_claim(input);
    if (input->flags.claimed) {
      if (plugin_no_more_claiming()) {
        // The plug-in could no longer be told about the member's symbols.
        if (trace_files || verbose) info_msg("%I: no new IR symbols to claimi\n", &orig_input);
        input->flags.claimed = 0;
        return false;
      }
      input->flags.claim_archive = 1;
      *subszel = input->the_zel;
    }
  }

  vynlang_add_file(input);

  if (config.map_file != nullptr) {
    zel_link_hash_entry *h =
        zel_link_hash_lookup(link_info.hash, name, false, false, true);
    zel *from = h != nullptr ? referring_file(h) : nullptr;
    if (!header_printed) {
      minfo("%s", "Archive member included to satisfy reference by file (symbol)\n\n");
      header_printed = true;
    }
    std::string text;
    if (member->my_archive == nullptr || member->my_archive->is_thin_archive) {
      text = zel_get_filename(member);
    } else {
      text = std::string(zel_get_filename(member->my_archive)) + "(" + zel_get_filename(member) +
             ")";
    }
    minfo("%s", text.c_str());
    print_to_column(text.size(), 30);
    if (from != nullptr) minfo("%B ", from);
    if (h != nullptr)
      minfo("(%T)\n", h->root.string);
    else
      minfo("(%s)\n", name);
  }

  if (trace_files || verbose) info_msg("%I\n", &orig_input);
  return true;
}

void multiple_definition(zel_link_info *info, zel_link_hash_entry *h, zel *nzel, asection *nsec,
                         zel_vma nval) {
  if (info->allow_multiple_definition) return;
  asection *osec;
  zel_vma oval;
  zel *ozel;
  switch (h->type) {
    case zel_link_hash_defined:
      osec = h->u.def.section;
      oval = h->u.def.value;
      ozel = osec->owner;
      break;
    case zel_link_hash_indirect:
      osec = zel_ind_section_ptr;
      oval = 0;
      ozel = nullptr;
      break;
    default:
      vyn_abort(__FILE__, __LINE__, __func__);
  }
  if (osec == zel_abs_section_ptr && nsec == zel_abs_section_ptr && oval == nval) return;
  if ((osec != zel_abs_section_ptr && osec->output_section == zel_abs_section_ptr) ||
      (nsec != zel_abs_section_ptr && nsec->output_section == zel_abs_section_ptr))
    return;
  const char *name = h->root.string;
  if (nzel == nullptr) {
    nzel = ozel;
    nsec = osec;
    nval = oval;
    ozel = nullptr;
  }
  einfo("%X%C: multiple definition of `%T'\n", nzel, nsec, nval, name);
  if (ozel != nullptr) einfo("%D: first defined here\n", ozel, osec, oval);
  if (info->disable_target_specific_optimizations == 0) {
    einfo("%P: Disabling relaxation: it will not work with multiple definitions\n");
    info->disable_target_specific_optimizations = 2;
  }
}

void multiple_common(zel_link_info *, zel_link_hash_entry *h, zel *nzel,
                     zel_link_hash_type ntype, zel_vma nsize) {
  if (!config.warn_common) return;
  const char *name = h->root.string;
  const zel_link_hash_type otype = h->type;
  zel *ozel = nullptr;
  zel_vma osize = 0;
  if (otype == zel_link_hash_common) {
    ozel = h->u.c.p->section->owner;
    osize = h->u.c.size;
  } else if (otype == zel_link_hash_defined || otype == zel_link_hash_defweak) {
    ozel = h->u.def.section->owner;
  }
  const bool ndef = ntype == zel_link_hash_defined || ntype == zel_link_hash_defweak ||
                    ntype == zel_link_hash_indirect;
  const bool odef = otype == zel_link_hash_defined || otype == zel_link_hash_defweak ||
                    otype == zel_link_hash_indirect;
  if (ndef) {
    VYN_ASSERT(otype == zel_link_hash_common);
    einfo("%B: warning: definition of `%T' overriding common\n", nzel, name);
    if (ozel != nullptr) einfo("%B: warning: common is here\n", ozel);
  } else if (odef) {
    VYN_ASSERT(ntype == zel_link_hash_common);
    einfo("%B: warning: common of `%T' overridden by definition\n", nzel, name);
    if (ozel != nullptr) einfo("%B: warning: defined here\n", ozel);
  } else {
    VYN_ASSERT(otype == zel_link_hash_common && ntype == zel_link_hash_common);
    if (osize > nsize) {
      einfo("%B: warning: common of `%T' overridden by larger common\n", nzel, name);
      if (ozel != nullptr) einfo("%B: warning: larger common is here\n", ozel);
    } else if (nsize > osize) {
      einfo("%B: warning: common of `%T' overriding smaller common\n", nzel, name);
      if (ozel != nullptr) einfo("%B: warning: smaller common is here\n", ozel);
    } else {
      einfo("%B: warning: multiple common of `%T'\n", nzel, name);
      if (ozel != nullptr) einfo("%B: warning: previous common is here\n", ozel);
    }
  }
}

namespace {

// A set's entry that no input defined yet becomes a reference of `azel`.
void make_reference(zel_link_hash_entry *h, zel *azel) {
  if (h->type == zel_link_hash_new) {
    h->type = zel_link_hash_undefined;
    h->u.undef.azel = azel;
  }
}

}  // namespace

void add_to_set(zel_link_info *info, zel_link_hash_entry *h, zel_reloc_code_real_type reloc,
                zel *azel, asection *section, zel_vma value) {
  if (config.warn_constructors) einfo("%P: warning: global constructor %s used\n", h->root.string);
  if (!config.build_constructors) {
    // Unbuilt, the elements pass to the output as set symbols, which only
    // a.out has: any other format would lose them.
    if (zel_get_flavour(info->output_zel) != zel_target_aout_flavour) {
      einfo("%X%P: %B: the elements of set `%s' cannot be kept in a relocatable %s output\n",
            azel, h->root.string, info->output_zel->xvec->name);
      // The entry stays a plain reference for the rest of the link.
      make_reference(h, azel);
    }
    return;
  }
  // The tables are built from the sets later; until then the entry only
  // becomes a reference, as a new one would.
  make_reference(h, azel);
  vynctor_add_set_entry(h, reloc, nullptr, section, value);
}

void constructor_callback(zel_link_info *info, bool constructor, const char *name, zel *azel,
                          asection *section, zel_vma value) {
  if (config.warn_constructors) einfo("%P: warning: global constructor %s used\n", name);
  if (!config.build_constructors) return;
  zel *output = info->output_zel;
  if (output->xvec->reloc_type_lookup(output, ZEL_RELOC_CTOR) == nullptr &&
      (zel_link_relocatable(info) || azel->xvec->reloc_type_lookup(azel, ZEL_RELOC_CTOR) == nullptr))
    einfo("%P%F: ZEL backend error: ZEL_RELOC_CTOR unsupported\n");
  std::string set_name;
  if (azel->xvec->symbol_leading_char != '\0') set_name += azel->xvec->symbol_leading_char;
  set_name += constructor ? "__CTOR_LIST__" : "__DTOR_LIST__";
  zel_link_hash_entry *h = zel_link_hash_lookup(info->hash, set_name.c_str(), true, true, true);
  if (h == nullptr) einfo("%P%F: zel_link_hash_lookup failed: %E\n");
  make_reference(h, azel);
  vynctor_add_set_entry(h, ZEL_RELOC_CTOR, name, section, value);
}

void warning_callback(zel_link_info *, const char *warning, const char *symbol, zel *azel,
                      asection *section, zel_vma address) {
  if (!config.warn_multiple_gp && std::strcmp(warning, "using multiple gp values") == 0) return;
  if (section != nullptr) {
    einfo("%C: %s%s\n", azel, section, address, "warning: ", warning);
  } else if (azel == nullptr) {
    einfo("%P: %s%s\n", "warning: ", warning);
  } else if (symbol == nullptr) {
    einfo("%B: %s%s\n", azel, "warning: ", warning);
  } else {
    bool found = symbol_warning(warning, symbol, azel);
    for (lang_statement_union_type *f = file_chain.head; f != nullptr && !found;
         f = f->input_statement.next) {
      zel *other = f->input_statement.the_zel;
      if (other != nullptr && other != azel) found = symbol_warning(warning, symbol, other);
    }
    if (!found) einfo("%B: %s%s\n", azel, "warning: ", warning);
  }
}

void undefined_symbol(zel_link_info *info, const char *name, zel *azel, asection *section,
                      zel_vma address, bool error) {
  if (ignore_hash != nullptr && zel_hash_lookup(ignore_hash, name, false, false) != nullptr)
    return;
  if (config.warn_once) add_ignoresym(info, name);
  if (!have_last_undefined || last_undefined != name) {
    last_undefined = name;
    have_last_undefined = true;
    undefined_count = 0;
  } else {
    ++undefined_count;
  }
  if (section != nullptr) {
    if (undefined_count < 5)
      einfo(error ? "%X%C: undefined reference to `%T'\n"
                  : "%C: warning: undefined reference to `%T'\n",
            azel, section, address, name);
    else if (undefined_count == 5)
      einfo(error ? "%X%D: more undefined references to `%T' follow\n"
                  : "%D: warning: more undefined references to `%T' follow\n",
            azel, section, address, name);
    else if (error)
      einfo("%X");
  } else {
    if (undefined_count < 5)
      einfo(error ? "%X%B: undefined reference to `%T'\n"
                  : "%B: warning: undefined reference to `%T'\n",
            azel, name);
    else if (undefined_count == 5)
      einfo(error ? "%X%B: more undefined references to `%T' follow\n"
                  : "%B: warning: more undefined references to `%T' follow\n",
            azel, name);
    else if (error)
      einfo("%X");
  }
}

void reloc_overflow(zel_link_info *, zel_link_hash_entry *entry, const char *name,
                    const char *reloc_name, zel_vma addend, zel *azel, asection *section,
                    zel_vma address) {
  if (overflow_cutoff_limit == -1) return;
  einfo("%X%H:", azel, section, address);
  if (overflow_cutoff_limit >= 0 && overflow_cutoff_limit-- == 0) {
    einfo(" additional relocation overflows omitted from the output\n");
    return;
  }
  if (entry != nullptr) {
    while (entry->type == zel_link_hash_indirect || entry->type == zel_link_hash_warning)
      entry = entry->u.i.link;
    switch (entry->type) {
      case zel_link_hash_undefined:
      case zel_link_hash_undefweak:
        einfo(" relocation truncated to fit: %s against undefined symbol `%T'", reloc_name,
              entry->root.string);
        break;
      case zel_link_hash_defined:
      case zel_link_hash_defweak:
        einfo(" relocation truncated to fit: %s against symbol `%T' defined in %A section in %B",
              reloc_name, entry->root.string, entry->u.def.section,
              entry->u.def.section == zel_abs_section_ptr ? link_info.output_zel
                                                          : entry->u.def.section->owner);
        break;
      default:
        vyn_abort(__FILE__, __LINE__, __func__);
    }
  } else {
    einfo(" relocation truncated to fit: %s against `%T'", reloc_name, name);
  }
  if (addend != 0) einfo("+%v", addend);
  einfo("\n");
}

void reloc_dangerous(zel_link_info *, const char *message, zel *azel, asection *section,
                     zel_vma address) {
  einfo("%X%H: dangerous relocation: %s\n", azel, section, address, message);
}

void unattached_reloc(zel_link_info *, const char *name, zel *azel, asection *section,
                      zel_vma address) {
  einfo("%X%H: reloc refers to symbol `%T' which is not being output\n", azel, section, address,
        name);
}

bool notice(zel_link_info *info, zel_link_hash_entry *h, zel_link_hash_entry *, zel *azel,
            asection *section, zel_vma value, flagword) {
  const bool crefs = command_line.cref || nocrossref_list != nullptr;
  // Without a symbol the value names an as-needed event.
  if (h == nullptr) return crefs ? handle_asneeded_cref(azel, static_cast<int>(value)) : true;
  const char *name = h->root.string;
  if (info->notice_hash != nullptr &&
      zel_hash_lookup(info->notice_hash, name, false, false) != nullptr) {
    if (section == zel_und_section_ptr)
      einfo("%B: reference to %s\n", azel, name);
    else
      einfo("%B: definition of %s\n", azel, name);
  }
  if (crefs) add_cref(name, azel, section, value);
  return true;
}

void add_ysym(const char *name) { add_name(&link_info.notice_hash, name); }
void add_wrap(const char *name) { add_name(&link_info.wrap_hash, name); }
void add_ignoresym(zel_link_info *, const char *name) { add_name(&ignore_hash, name); }

void add_keepsyms_file(const char *filename) {
  if (link_info.rovaz == rovaz_some) {
    einfo("%X%P: error: duplicate retain-symbols-file\n");
  }
  std::FILE *file = std::fopen(filename, "r");
  if (file == nullptr) {
    zel_set_error(zel_error_system_call);
    einfo("%X%P: %s: %E\n", filename);
    return;
  }
  note_input_file(filename);
  link_info.keep_hash = nullptr;
  name_table(&link_info.keep_hash, 0);
  std::string word;
  word.reserve(100);
  auto flush = [&word]() {
    if (word.empty()) return;
    if (zel_hash_lookup(link_info.keep_hash, word.c_str(), true, true) == nullptr)
      einfo("%P%F: zel_hash_lookup for insertion failed: %E\n");
    word.clear();
  };
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
      flush();
    else
      word.push_back(static_cast<char>(c));
  }
  flush();
  if (link_info.rovaz != rovaz_none)
    einfo("%P: `-retain-symbols-file' overrides `-s' and `-S'\n");
  link_info.rovaz = rovaz_some;
  std::fclose(file);
}
