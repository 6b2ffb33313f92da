// The link phases: open the output and the inputs, resolve commons, collect
// garbage, map input sections, place orphans, record program headers, size
// the sections and settle the entry address, with the emulation's hooks at
// fixed points between them.
#include "vynplugin.h"
#include "vynphases.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demangle.h"
#include "vyn.h"
#include "vyncallbacks.h"
#include "vynctor.h"
#include "vynemul.h"
#include "vynfile.h"
#include "vynlang.h"
#include "vynmain.h"
#include "vynmisc.h"
#include "vynvers.h"
#include "zel-arch.h"
#include "zel-error.h"
#include "zel-sections.h"

const zel_link_callbacks link_callbacks = {
    .add_archive_element = add_archive_element,
    .multiple_definition = multiple_definition,
    .multiple_common = multiple_common,
    .add_to_set = add_to_set,
    .constructor = constructor_callback,
    .warning = warning_callback,
    .undefined_symbol = undefined_symbol,
    .reloc_overflow = reloc_overflow,
    .reloc_dangerous = reloc_dangerous,
    .unattached_reloc = unattached_reloc,
    .notice = notice,
    .einfo = einfo,
    .info = info_msg,
    .minfo = minfo,
    .override_segment_assignment = vynlang_override_segment_assignment,
};

lang_input_statement_type *plugin_insert;

namespace {

// Takes everything from `tail` on off `list`.
lang_statement_list_type cut_tail(lang_statement_list_type *list, lang_statement_union_type **tail) {
  lang_statement_list_type cut;
  cut.head = *tail;
  cut.tail = cut.head != nullptr ? list->tail : &cut.head;
  *tail = nullptr;
  list->tail = tail;
  return cut;
}

// Puts `src` where `field` points into `list`.
void list_insert_after(lang_statement_list_type *list, lang_statement_list_type *src,
                       lang_statement_union_type **field) {
  if (src->head == nullptr) return;
  ++statements_changed;
  *src->tail = *field;
  *field = src->head;
  if (list->tail == field) list->tail = src->tail;
}

// Where the plug-ins' files go: at the first claimed file, or, when that
// was an archive member, after the last plain file before it; with no
// claim, after the last plain file.
lang_input_statement_type *plugin_insertion_point() {
  lang_input_statement_type *last_object =
      input_file_chain.head != nullptr ? &input_file_chain.head->input_statement : nullptr;
  for (lang_statement_union_type *f = file_chain.head; f != nullptr; f = f->input_statement.next) {
    lang_input_statement_type *in = &f->input_statement;
    if (in->flags.claimed) return in->flags.claim_archive ? last_object : in;
    if (in->the_zel != nullptr && in->the_zel->my_archive == nullptr) last_object = in;
  }
  return last_object;
}

bool common_header_printed;

const char *first_input_target() {
  for (lang_statement_union_type *f = file_chain.head; f != nullptr; f = f->input_statement.next) {
    lang_input_statement_type *s = &f->input_statement;
    if (!s->flags.real) continue;
    vynfile_open_file(s);
    if (s->the_zel != nullptr && zel_check_format(s->the_zel, zel_object))
      return s->the_zel->xvec->name;
  }
  return nullptr;
}

const char *endian_target(const char *name) {
  if (command_line.endian == ENDIAN_UNSET) return name;
  const zel_target *target = zel_find_target(name, nullptr);
  if (target == nullptr) return name;
  const zel_endian want = command_line.endian == ENDIAN_BIG ? ZEL_ENDIAN_BIG : ZEL_ENDIAN_LITTLE;
  if (target->byteorder == want || target->byteorder == ZEL_ENDIAN_UNKNOWN) return name;
  if (target->alternative_target != nullptr && target->alternative_target->byteorder == want)
    return target->alternative_target->name;
  einfo("%P: warning: could not find any targets that match endianness requirement\n");
  return name;
}

void open_output(const char *name) {
  VYN_ASSERT(link_info.output_zel == nullptr);
  output_target = lang_get_output_target();
  output_target = endian_target(output_target);
  // The file is opened under the name asked for, whatever it is written
  // through: that name is what messages and the output's contents show.
  zel *out = zel_fopen(name, output_target, "w+", vyn_begin_output(name));
  if (out != nullptr) out->direction = write_direction;
  if (out == nullptr) {
    if (zel_get_error() == zel_error_invalid_target)
      einfo("%P%F: target %s not found\n", output_target);
    einfo("%P%F: cannot open output file %s: %E\n", name);
  }
  link_info.output_zel = out;
  if (!zel_set_format(out, zel_object)) einfo("%P%F:%s: can not make object file: %E\n", name);
  if (!out->xvec->_zel_set_arch_mach(out, vynfile_output_architecture, vynfile_output_machine))
    einfo("%P%F:%s: can not set architecture: %E\n", name);
  link_info.hash = out->xvec->_zel_link_hash_table_create(out);
  if (link_info.hash == nullptr) einfo("%P%F: can not create hash table: %E\n");
  zel_set_gp_size(out, 0);
  vynemul_set_output_arch();
  if (config.magic_demand_paged && !zel_link_relocatable(&link_info))
    out->flags |= D_PAGED;
  else
    out->flags &= ~D_PAGED;
  if (config.text_read_only)
    out->flags |= WP_TEXT;
  else
    out->flags &= ~WP_TEXT;
  if (link_info.traditional_format)
    out->flags |= ZEL_TRADITIONAL_FORMAT;
  else
    out->flags &= ~ZEL_TRADITIONAL_FORMAT;
}

void vynlang_open_output(lang_statement_union_type *statement) {
  switch (statement->header.type) {
    case lang_output_statement_enum:
      open_output(statement->output_statement.name);
      break;
    case lang_target_statement_enum:
      current_target = statement->target_statement.target;
      break;
    default:
      break;
  }
}

void ignore_errors(const char *, ...) {}

void print_asneeded() {
  minfo("%s", "\nAs-needed library included to satisfy reference by file (symbol)\n\n");
  for (asneeded_minfo *m = asneeded_list_head; m != nullptr; m = m->next) {
    minfo("%s", m->soname);
    print_to_column(std::strlen(m->soname), 30);
    if (m->ref != nullptr) minfo("%B ", m->ref);
    minfo("(%T)\n", m->name);
  }
}

void lang_check() {
  const bool relocs = zel_link_relocatable(&link_info) || link_info.emitrelocations;
  for (lang_statement_union_type *f = file_chain.head; f != nullptr; f = f->input_statement.next) {
    lang_input_statement_type *file = &f->input_statement;
    zel *input = file->the_zel;
    if (file->flags.claimed) continue;
    const zel_arch_info_type *compatible =
        zel_arch_get_compatible(input, link_info.output_zel, command_line.accept_unknown_input_arch);
    if (relocs && (input->flags & HAS_RELOC) != 0 &&
        (compatible == nullptr ||
         zel_get_flavour(input) != zel_get_flavour(link_info.output_zel)))
      einfo("%P%F: Relocatable linking with relocations from format %s (%B) to format %s (%B) is "
            "not supported\n",
            input->xvec->name, input, link_info.output_zel->xvec->name, link_info.output_zel);
    if (compatible == nullptr) {
      if (command_line.warn_mismatch)
        einfo("%P%X: %s architecture of input file `%B' is incompatible with %s output\n",
              zel_printable_name(input), input, zel_printable_name(link_info.output_zel));
    } else if (input->sections != nullptr) {
      zel_error_handler_type saved = nullptr;
      if (!command_line.warn_mismatch) saved = zel_set_error_handler(ignore_errors);
      const bool ok = input->xvec->_zel_merge_private_zel_data(input, link_info.output_zel);
      if (!command_line.warn_mismatch) zel_set_error_handler(saved);
      if (!ok && command_line.warn_mismatch)
        einfo("%P%X: failed to merge target specific data of file %B\n", input);
    }
  }
}

void print_common_line(const char *name, zel_vma size, zel *file) {
  if (!common_header_printed) {
    minfo("%s", "\nAllocating common symbols\n");
    minfo("%s", "Common symbol       size              file\n\n");
    common_header_printed = true;
  }
  char *demangled = zel_demangle(link_info.output_zel, name, DEMANGLE_ANSI | DEMANGLE_PARAMS);
  const std::string text = demangled != nullptr ? demangled : name;
  std::free(demangled);
  minfo("%s", text.c_str());
  print_to_column(text.size(), 20);
  char buf[32];
  if (size <= 0xffffffffUL)
    std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(size));
  else
    std::snprintf(buf, sizeof buf, "0x%016lx", static_cast<unsigned long>(size));
  minfo("%s", buf);
  for (std::size_t n = std::strlen(buf); n < 16; ++n) print_space();
  minfo("%B\n", file);
}

struct common_pass {
  unsigned int bound;  // alignment-power bound of this traversal, or none
  bool bounded;
};

bool is_common(zel_link_hash_entry *h, void *) { return h->type == zel_link_hash_common; }

bool lang_one_common(zel_link_hash_entry *h, void *data) {
  const common_pass *pass = static_cast<const common_pass *>(data);
  if (!is_common(h, nullptr)) return true;
  const unsigned int power = h->u.c.p->alignment_power;
  if (pass->bounded) {
    if (config.sort_common == sort_descending && power < pass->bound) return true;
    if (config.sort_common == sort_ascending && power > pass->bound) return true;
  }
  const zel_vma size = h->u.c.size;
  asection *section = h->u.c.p->section;
  if (!link_info.output_zel->xvec->_zel_define_common_symbol(link_info.output_zel, &link_info, h))
    einfo("%P%F: Could not define common symbol `%T': %E\n", h->root.string);
  if (config.map_file != nullptr) print_common_line(h->root.string, size, section->owner);
  return true;
}

void lang_common() {
  if (command_line.inhibit_common_definition) return;
  if (zel_link_relocatable(&link_info) && !command_line.force_common_definition) return;
  // Each pass below looks for the common entries, few among many: it
  // follows only the buckets that hold one, in the order of a whole walk.
  if (!link_info.hash->made_common) return;
  auto one_pass = [](common_pass pass) {
    zel_link_hash_traverse_selected(link_info.hash, is_common, lang_one_common, &pass);
  };
  if (config.sort_common == sort_none) {
    one_pass(common_pass{0, false});
  } else if (config.sort_common == sort_ascending) {
    for (unsigned int power = 0; power <= 4; ++power) one_pass(common_pass{power, true});
    one_pass(common_pass{0, false});
  } else {
    for (int power = 4; power >= 0; --power)
      one_pass(common_pass{static_cast<unsigned>(power), true});
  }
}

void gc_keep_callback(lang_wild_statement_type *ptr, wildcard_list *, asection *section,
                      flag_info *, lang_input_statement_type *, void *) {
  if (ptr->keep_sections) section->flags |= KEEP;
}

void lang_gc_sections() {
  // Only statements that keep their sections have anything to mark.
  walk_wild_statements(statement_list.head, gc_keep_callback, nullptr, true);
  if (zel_link_relocatable(&link_info)) {
    for (lang_statement_union_type *f = file_chain.head; f != nullptr;
         f = f->input_statement.next) {
      if (f->input_statement.flags.claimed) continue;
      // What a COFF object excludes as debugging is its link information
      // (".drectve"), which a relocatable output passes on to the final
      // link; its other excluded sections (".llvm_addrsig", whose symbol
      // indexes would not be renumbered) stay out.
      zel *const input = f->input_statement.the_zel;
      const bool coff = input->xvec->flavour == zel_target_coff_flavour;
      for (asection *sec = input->sections; sec != nullptr; sec = sec->next)
        if (((sec->flags & DEBUGGING) != 0) == coff) sec->flags &= ~EXCLUDE;
    }
  }
  if (link_info.gc_sections)
    link_info.output_zel->xvec->_zel_gc_sections(link_info.output_zel, &link_info);
}

bool relro_has_input(lang_statement_union_type *s, lang_statement_union_type *end, bool *seen) {
  for (; s != nullptr; s = s->header.next) {
    if (s == end) return false;
    switch (s->header.type) {
      case lang_output_section_statement_enum:
        if (relro_has_input(s->output_section_statement.children.head, end, seen)) return true;
        break;
      case lang_wild_statement_enum:
        if (relro_has_input(s->wild_statement.children.head, end, seen)) return true;
        break;
      case lang_group_statement_enum:
        if (relro_has_input(s->group_statement.children.head, end, seen)) return true;
        break;
      case lang_input_section_enum: {
        const asection *sec = s->input_section.section;
        if ((sec->flags & ALLOC) != 0 && sec->output_section != nullptr &&
            sec->output_section->owner == link_info.output_zel && (sec->flags & EXCLUDE) == 0 &&
            !is_tbss(sec) && sec->size != 0)
          return true;
        break;
      }
      default:
        break;
    }
    (void)seen;
  }
  return false;
}

void lang_find_relro_sections() {
  lang_statement_union_type *start = expld.dataseg.relro_start_stat;
  lang_statement_union_type *end = expld.dataseg.relro_end_stat;
  bool seen = false;
  // The start statement is a top-level assignment: search what follows it.
  if (start == nullptr || !relro_has_input(start->header.next, end, &seen))
    link_info.relro = false;
}

void lang_define_start_stop() {
  for (asection *s = link_info.output_zel->sections; s != nullptr; s = s->next) {
    const std::string startof = std::string(".startof.") + s->name;
    zel_link_hash_entry *h = zel_link_hash_lookup(link_info.hash, startof.c_str(), false, false,
                                                  true);
    if (h != nullptr && (h->type == zel_link_hash_undefined || h->type == zel_link_hash_undefweak)) {
      h->type = zel_link_hash_defined;
      h->u.def.value = 0;
      h->u.def.section = s;
    }
    const std::string sizeof_name = std::string(".sizeof.") + s->name;
    h = zel_link_hash_lookup(link_info.hash, sizeof_name.c_str(), false, false, true);
    if (h != nullptr && (h->type == zel_link_hash_undefined || h->type == zel_link_hash_undefweak)) {
      h->type = zel_link_hash_defined;
      h->u.def.value = to_addr(s->size);
      h->u.def.section = zel_abs_section_ptr;
    }
  }
}

void lang_end() {
  bool warn;
  if ((zel_link_relocatable(&link_info) && !link_info.gc_sections) || link_info.type == type_dll)
    warn = entry_from_cmdline;
  else
    warn = true;
  if (zel_link_relocatable(&link_info) && link_info.gc_sections && !entry_from_cmdline &&
      !undef_from_cmdline)
    einfo("%P%F: gc-sections requires either an entry or an undefined symbol\n");
  if (entry_symbol.name == nullptr) {
    entry_symbol.name = entry_symbol_default;
    warn = false;
  }
  zel_link_hash_entry *h =
      zel_link_hash_lookup(link_info.hash, entry_symbol.name, false, false, true);
  if (h != nullptr && (h->type == zel_link_hash_defined || h->type == zel_link_hash_defweak) &&
      h->u.def.section->output_section != nullptr) {
    const zel_vma val = h->u.def.value + h->u.def.section->output_section->vma +
                        h->u.def.section->output_offset;
    if (!zel_set_start_address(link_info.output_zel, val))
      einfo("%P%F:%s: can't set start address\n", entry_symbol.name);
    return;
  }
  const char *end = nullptr;
  const zel_vma val = zel_scan_vma(entry_symbol.name, &end, 0);
  if (end != nullptr && end != entry_symbol.name && *end == '\0') {
    if (!zel_set_start_address(link_info.output_zel, val)) einfo("%P%F: can't set start address\n");
    return;
  }
  asection *ts = zel_get_section_by_name(link_info.output_zel, entry_section);
  if (ts != nullptr) {
    if (warn)
      einfo("%P: warning: cannot find entry symbol %s; defaulting to %V\n", entry_symbol.name,
            ts->vma);
    if (!zel_set_start_address(link_info.output_zel, ts->vma))
      einfo("%P%F: can't set start address\n");
  } else if (warn) {
    einfo("%P: warning: cannot find entry symbol %s; not setting start address\n",
          entry_symbol.name);
  }
}

}  // namespace

const char *lang_get_output_target() {
  if (output_target != nullptr) return output_target;
  if (current_target != nullptr && default_target != nullptr &&
      std::strcmp(current_target, default_target) != 0)
    return current_target;
  if (const char *first = first_input_target()) return first;
  return default_target;
}

void rovaz_excluded_output_sections() {
  if (expld.phase != lang_mark_phase_enum) {
    expld.phase = lang_mark_phase_enum;
    expld.dataseg.phase = exp_dataseg_none;
    one_lang_size_sections_pass(nullptr, false);
    lang_reset_memory_regions();
  }
  zel *out = link_info.output_zel;
  for (lang_statement_union_type *u = lang_output_section_statement.head; u != nullptr;
       u = reinterpret_cast<lang_statement_union_type *>(u->output_section_statement.next)) {
    lang_output_section_statement_type *os = &u->output_section_statement;
    if (os->constraint < 0) continue;
    asection *output_section = os->zel_section;
    if (output_section == nullptr || output_section == zel_abs_section_ptr) continue;
    if (output_section->rawsize != 0 || (output_section->flags & KEEP) != 0 ||
        section_removed_from_list(out, output_section))
      continue;
    bool exclude = true;
    for (asection *s = output_section->map_head.s; s != nullptr; s = s->map_head.s) {
      if ((s->flags & EXCLUDE) == 0 &&
          ((s->flags & LINKER_CREATED) != 0 || link_info.emitrelocations)) {
        exclude = false;
        break;
      }
    }
    if (!exclude) continue;
    if (!os->update_dot) os->ignored = 1;
    output_section->flags |= EXCLUDE;
    section_list_remove(out, output_section);
    --out->section_count;
  }
}

void lang_process() {
  if (link_info.dynamic_list != nullptr)
    lang_finalize_version_expr_head(&link_info.dynamic_list->head);
  current_target = default_target;
  lang_for_each_statement(vynlang_open_output);

  const unsigned int opb =
      zel_arch_mach_octets_per_byte(vynfile_output_architecture, vynfile_output_machine);
  opb_shift = 0;
  if (opb > 1) {
    VYN_ASSERT((opb & (opb - 1)) == 0);
    while ((1u << opb_shift) < opb) ++opb_shift;
  }

  vynemul_create_output_section_statements();
  for (zel_sym_chain *u = entry_symbol.next; u != nullptr; u = u->next) insert_undefined(u->name);

  if (!zel_section_already_linked_table_init()) einfo("%P%F: Failed to create hash table\n");
  current_target = default_target;
  open_input_zels(&statement_list, OPEN_ZEL_NORMAL);
  if (plugin_active_plugins_p()) {
    // The plug-ins' added inputs are read, then moved to where the first
    // claimed file stood, and the archives after that place are searched
    // again for what those inputs need.
    lang_statement_union_type **stat_tail = statement_list.tail;
    lang_statement_union_type **file_tail = file_chain.tail;
    lang_statement_union_type **input_tail = input_file_chain.tail;
    push_stat_ptr(&statement_list);
    if (plugin_call_all_symbols_read() != 0)
      einfo("%P%F: %s: plugin reported error after all symbols read\n", plugin_error_plugin());
    pop_stat_ptr();
    if (*stat_tail != nullptr) {
      lang_statement_list_type added = cut_tail(&statement_list, stat_tail);
      open_input_zels(&added, OPEN_ZEL_NORMAL);
      lang_statement_list_type files = cut_tail(&file_chain, file_tail);
      lang_statement_list_type inputs = cut_tail(&input_file_chain, input_tail);
      plugin_insert = plugin_insertion_point();
      VYN_ASSERT(plugin_insert != nullptr);
      list_insert_after(&statement_list, &added, &plugin_insert->header.next);
      list_insert_after(&input_file_chain, &inputs, &plugin_insert->next_real_file);
      list_insert_after(&file_chain, &files,
                        plugin_insert->filename != nullptr ? &plugin_insert->next
                                                           : &file_chain.head);
      open_input_zels(&statement_list, OPEN_ZEL_RESCAN);
    }
  }

  // Garbage-collection roots: the entry, the undefined names, then the
  // initialisation and finalisation functions.
  VYN_ASSERT(link_info.gc_sym_list == nullptr);
  if (entry_symbol.name != nullptr) {
    for (zel_sym_chain *u = entry_symbol.next; u != nullptr; u = u->next) lang_add_gc_name(u->name);
    lang_add_gc_name(entry_symbol.name);
  } else {
    for (zel_sym_chain *u = entry_symbol.next; u != nullptr; u = u->next) lang_add_gc_name(u->name);
    lang_add_gc_name(entry_symbol_default);
  }
  lang_add_gc_name(link_info.init_function);
  lang_add_gc_name(link_info.fini_function);

  vynemul_after_open();
  if (config.map_file != nullptr && asneeded_list_head != nullptr) print_asneeded();
  zel_section_already_linked_table_free();
  lang_check();
  if (command_line.version_exports_section != nullptr) lang_do_version_exports_section();

  vynctor_build_sets();
  lang_do_assignments(lang_mark_phase_enum);
  for (lang_memory_region_type *r = lang_memory_region_list; r != nullptr; r = r->next) {
    if (r->origin_exp != nullptr) {
      exp_fold_tree_no_dot(r->origin_exp);
      if (!expld.result.valid_p)
        einfo("%F%P: invalid origin for memory region %s\n", r->name_list.name);
      r->origin = expld.result.value;
      r->current = r->origin;
    }
    if (r->length_exp != nullptr) {
      exp_fold_tree_no_dot(r->length_exp);
      if (!expld.result.valid_p)
        einfo("%F%P: invalid length for memory region %s\n", r->name_list.name);
      r->length = expld.result.value;
    }
  }
  expld.phase = lang_first_phase_enum;

  lang_common();
  lang_gc_sections();

  // Relocations that cannot be read end the link here, as they would have
  // when the symbols were added: the final link would only read them again.
  if (link_info.check_relocs_after_open_input) {
    for (zel *input = link_info.input_zels; input != nullptr; input = input->link.next)
      if (!zel_link_check_relocs(input, &link_info))
        einfo("%F%B: error adding symbols: %E\n", input);
  }

  update_wild_statements(statement_list.head);
  ++lang_statement_iteration;
  map_input_to_output_sections(statement_list.head, nullptr, nullptr);
  process_insert_statements();
  lang_place_orphans();

  if (!zel_link_relocatable(&link_info)) {
    if (!link_info.output_zel->xvec->_zel_merge_sections(link_info.output_zel, &link_info))
      einfo("%F%P: final link failed: %E\n");
    if (asection *text = zel_get_section_by_name(link_info.output_zel, ".text")) {
      if (config.text_read_only)
        text->flags |= READONLY;
      else
        text->flags &= ~READONLY;
    }
  }

  vynemul_before_allocation();
  lang_record_phdrs();
  if (link_info.relro && !zel_link_relocatable(&link_info)) lang_find_relro_sections();

  lang_size_sections(nullptr, !relaxation_enabled());
  vynemul_after_allocation();

  if (!zel_link_relocatable(&link_info)) lang_define_start_stop();
  lang_do_assignments(lang_final_phase_enum);
  vynemul_finish();
  vynexp_finalize_syms();

  if (command_line.check_section_addresses) lang_check_section_addresses();

  for (require_defined_symbol *p = require_defined_symbol_list; p != nullptr; p = p->next) {
    zel_link_hash_entry *h = zel_link_hash_lookup(link_info.hash, p->name, false, false, true);
    if (h == nullptr ||
        (h->type != zel_link_hash_defined && h->type != zel_link_hash_defweak))
      einfo("%P%X: required symbol `%s' not defined\n", p->name);
  }
  lang_end();
}
