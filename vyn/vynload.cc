// Opening the inputs that the statement tree names and loading their
// symbols: objects join the link, archives are searched (or loaded whole),
// and a file that is no object is read as a script in its own place.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quill/alloc.h"
#include "quill/paths.h"
#include "vyn.h"
#include "vynctor.h"
#include "vynemul.h"
#include "vynfile.h"
#include "vynlang.h"
#include "vynlex.h"
#include "vynmisc.h"
#include "vynphases.h"
#include "elf-zel-link.h"
#include "zel-archive.h"
#include "zel-error.h"
#include "elf-zel.h"
#include "elf-zel-more.h"

int yyparse();

namespace {

// An archive one of whose member headers, or a member's contents, runs
// past the end of the file: the library refuses it as an archive, and it
// must not be read as a script either.
bool is_truncated_archive(zel *azel) {
  constexpr zel_size_type MAGIC = 8, HEADER = 60, SIZE_AT = 48, SIZE_DIGITS = 10;
  struct stat st;
  char magic[MAGIC];
  if (zel_stat(azel, &st) != 0 || zel_seek(azel, 0, SEEK_SET) != 0 ||
      zel_bread(magic, MAGIC, azel) != MAGIC)
    return false;
  const bool thin = std::memcmp(magic, "!<thin>\n", MAGIC) == 0;
  if (!thin && std::memcmp(magic, "!<arch>\n", MAGIC) != 0) return false;
  const auto size = static_cast<zel_size_type>(st.st_size);
  for (zel_size_type at = MAGIC; at < size;) {
    char header[HEADER];
    if (size - at < HEADER || zel_seek(azel, static_cast<file_ptr>(at), SEEK_SET) != 0 ||
        zel_bread(header, HEADER, azel) != HEADER)
      return true;
    zel_size_type member = 0;
    for (zel_size_type i = SIZE_AT; i < SIZE_AT + SIZE_DIGITS; ++i) {
      if (header[i] < '0' || header[i] > '9') break;
      member = member * 10 + static_cast<zel_size_type>(header[i] - '0');
    }
    // A thin archive's members lie outside it, all but its symbol maps
    // and long names ("/", "/SYM64/", "//").
    const bool held = header[0] == '/' &&
                      (header[1] == ' ' || (header[1] == '/' && header[2] == ' ') ||
                       std::memcmp(header, "/SYM64/", 7) == 0);
    if (thin && !held) member = 0;
    at += HEADER;
    if (member > size - at) return true;
    at += member + (member & 1);
  }
  return false;
}

bool archive_is_excluded(const zel *azel) {
  const char *base = lbasename(zel_get_filename(azel));
  const std::size_t len = std::strlen(base);
  for (excluded_lib *lib = excluded_libs; lib != nullptr; lib = lib->next) {
    if (std::strcmp(lib->name, "ALL") == 0) return true;
    if (filename_cmp(lib->name, base) == 0) return true;
    const std::size_t n = std::strlen(lib->name);
    if (len == n + 2 && std::strcmp(base + n, ".a") == 0 && filename_ncmp(lib->name, base, n) == 0)
      return true;
  }
  return false;
}

// Inputs that a script named remember it, in a GROUP as well as outside
// one, for the check of read_as_script.
void remember_parent_script(lang_statement_union_type *st, lang_input_statement_type *script) {
  for (; st != nullptr; st = st->header.next) {
    if (st->header.type == lang_input_statement_enum)
      st->input_statement.parent_script = script;
    else if (st->header.type == lang_group_statement_enum)
      remember_parent_script(st->group_statement.children.head, script);
  }
}

void read_as_script(lang_input_statement_type *entry, lang_statement_list_type *place) {
  // A script that names itself as an input, directly or through other
  // scripts, would be read again for ever: refuse it.
  char *real = lrealpath(entry->filename);
  entry->script_key = real != nullptr ? real : xstrdup(entry->filename);
  for (const lang_input_statement_type *p = entry->parent_script; p != nullptr;
       p = p->parent_script)
    if (p->script_key != nullptr && std::strcmp(p->script_key, entry->script_key) == 0)
      einfo("%F%P: %s: linker script is an input of itself\n", entry->filename);
  lang_input_statement_flags curr = input_flags;
  vynfile_open_command_file(entry->filename);
  push_stat_ptr(place);
  input_flags.add_DT_NEEDED_for_regular = entry->flags.add_DT_NEEDED_for_regular;
  input_flags.add_DT_NEEDED_for_dynamic = entry->flags.add_DT_NEEDED_for_dynamic;
  input_flags.whole_archive = entry->flags.whole_archive;
  input_flags.dynamic = entry->flags.dynamic;
  vynlex_assumed_script = true;
  parser_input = input_script;
  yyparse();
  vynlex_assumed_script = false;
  if (input_flags.missing_file) curr.missing_file = 1;
  input_flags = curr;
  pop_stat_ptr();
  if (saved_script_handle != nullptr) {
    std::fclose(saved_script_handle);
    saved_script_handle = nullptr;
  }
  entry->flags.loaded = 1;
  remember_parent_script(place->head, entry);
}

}  // namespace

void vynlang_add_file(lang_input_statement_type *entry) {
  zel *azel = entry->the_zel;
  VYN_ASSERT(azel->link.next == nullptr);
  VYN_ASSERT(azel != link_info.output_zel);
  lang_statement_append(&file_chain, reinterpret_cast<lang_statement_union_type *>(entry),
                        &entry->next);
  *link_info.input_zels_tail = azel;
  link_info.input_zels_tail = &azel->link.next;
  azel->usrdata = entry;
  zel_set_gp_size(azel, 0);
  for (asection *sec = azel->sections; sec != nullptr; sec = sec->next) {
    if (entry->flags.just_syms) {
      link_info.output_zel->xvec->_zel_link_just_syms(sec, &link_info);
    } else if ((azel->flags & DYNAMIC) == 0) {
      link_info.output_zel->xvec->_section_already_linked(azel, sec, &link_info);
    }
  }
}

bool load_symbols(lang_input_statement_type *entry, lang_statement_list_type *place) {
  if (entry->flags.loaded) return true;
  vynfile_open_file(entry);
  if (entry->flags.missing_file) return true;

  char **matching = nullptr;
  if (!zel_check_format(entry->the_zel, zel_archive) &&
      !zel_check_format_matches(entry->the_zel, zel_object, &matching)) {
    const zel_error_type err = zel_get_error();
    // A cut archive is not a script: it is refused in the library's terms.
    if (is_truncated_archive(entry->the_zel)) {
      zel_set_error(zel_error_malformed_archive);
      einfo("%F%B: file not recognized: %E\n", entry->the_zel);
    }
    if (vynemul_unrecognized_file(entry)) {
      std::free(matching);
      return true;
    }
    if (err == zel_error_file_ambiguously_recognized) {
      einfo("%B: file not recognized: %E\n", entry->the_zel);
      einfo("%B: matching formats:", entry->the_zel);
      for (char **p = matching; p != nullptr && *p != nullptr; ++p) einfo(" %s", *p);
      einfo("%F\n");
    } else if (err != zel_error_file_not_recognized || place == nullptr) {
      einfo("%F%B: file not recognized: %E\n", entry->the_zel);
    }
    std::free(matching);
    zel_close(entry->the_zel);
    entry->the_zel = nullptr;
    read_as_script(entry, place);
    return true;
  }
  std::free(matching);

  if (vynemul_recognized_file(entry)) return true;

  zel *azel = entry->the_zel;
  switch (azel->format) {
    case zel_object:
      if (!entry->flags.reload) vynlang_add_file(entry);
      if (trace_files || verbose) info_msg("%I\n", entry);
      break;
    case zel_archive:
      if (archive_is_excluded(azel)) azel->no_export = 1;
      if (entry->flags.whole_archive) {
        bool loaded = true;
        zel_set_error(zel_error_no_error);
        for (zel *member = zel_openr_next_archived_file(azel, nullptr); member != nullptr;
             member = zel_openr_next_archived_file(azel, member)) {
          if (!zel_check_format(member, zel_object))
            einfo("%F%B: member %B in archive is not an object\n", azel, member);
          zel *subszel = nullptr;
          if (!link_info.callbacks->add_archive_element(&link_info, member, "--whole-archive",
                                                        &subszel))
            vyn_abort(__FILE__, __LINE__, __func__);
          // A claimed member is read through its substitute; the walk goes
          // on from the member itself.
          zel *added = subszel != nullptr ? subszel : member;
          if (!added->xvec->_zel_link_add_symbols(added, &link_info)) {
            einfo("%F%B: error adding symbols: %E\n", added);
            loaded = false;
          }
        }
        // A walk cut short by a damaged member must not pass for the end of
        // the archive: the members after it would be lost without a word.
        if (zel_get_error() != zel_error_no_more_archived_files)
          einfo("%F%B: error adding symbols: %E\n", azel);
        entry->flags.loaded = loaded;
        return loaded;
      }
      break;
    default:
      break;
  }
  if (azel->xvec->_zel_link_add_symbols(azel, &link_info))
    entry->flags.loaded = 1;
  else
    einfo("%F%B: error adding symbols: %E\n", azel);
  // The file's section index, which the wildcard walks search, is made
  // while its section records are still in the cache.
  if (azel->format == zel_object) (void)input_file_sections(entry);
  return entry->flags.loaded;
}

lang_input_statement_type *lookup_name(const char *name) {
  lang_input_statement_type *search = nullptr;
  for (lang_statement_union_type *s = input_file_chain.head; s != nullptr;
       s = s->input_statement.next_real_file) {
    const char *n = s->input_statement.local_sym_name;
    if (n == nullptr && s->input_statement.the_zel != nullptr)
      n = zel_get_filename(s->input_statement.the_zel);
    if (n != nullptr && filename_cmp(n, name) == 0) {
      search = &s->input_statement;
      break;
    }
  }
  if (search == nullptr) {
    // Made with the default target and put into no statement list.
    lang_statement_list_type scratch;
    lang_list_init(&scratch);
    push_stat_ptr(&scratch);
    search = lang_add_input_file(name, lang_input_file_is_search_file_enum, default_target);
    pop_stat_ptr();
  }
  if (search->flags.loaded || !search->flags.real) return search;
  if (!load_symbols(search, nullptr)) return nullptr;
  return search;
}

namespace {

void open_walk(lang_statement_list_type *list, int mode) {
  for (lang_statement_union_type *s = list->head; s != nullptr; s = s->header.next) {
    switch (s->header.type) {
      case lang_constructors_statement_enum:
        open_walk(&constructor_list, mode);
        break;
      case lang_output_section_statement_enum:
        open_walk(&s->output_section_statement.children, mode);
        break;
      case lang_wild_statement_enum: {
        const char *f = s->wild_statement.filename;
        if ((mode & OPEN_ZEL_RESCAN) == 0 && f != nullptr && std::strpbrk(f, "*?[") == nullptr &&
            std::strchr(f, link_info.path_separator) == nullptr)
          lookup_name(f);
        open_walk(&s->wild_statement.children, mode);
        break;
      }
      case lang_group_statement_enum: {
        zel_link_hash_entry *undefs;
        do {
          undefs = link_info.hash->undefs_tail;
          open_walk(&s->group_statement.children, mode | OPEN_ZEL_FORCE);
        } while (undefs != link_info.hash->undefs_tail);
        break;
      }
      case lang_target_statement_enum:
        current_target = s->target_statement.target;
        break;
      case lang_input_statement_enum: {
        lang_input_statement_type &in = s->input_statement;
        if (!in.flags.real) break;
        in.target = current_target;
        if ((mode & OPEN_ZEL_FORCE) != 0 ||
            ((mode & OPEN_ZEL_RESCAN) != 0 && plugin_insert == nullptr)) {
          if (in.flags.loaded && in.the_zel != nullptr &&
              ((in.the_zel->format == zel_archive && !in.flags.whole_archive) ||
               ((in.the_zel->flags & DYNAMIC) != 0 && in.flags.add_DT_NEEDED_for_regular &&
                zel_get_flavour(in.the_zel) == zel_target_elf_flavour &&
                (zel_elf_get_dyn_lib_class(in.the_zel) & DYN_AS_NEEDED) != 0))) {
            in.flags.loaded = 0;
            in.flags.reload = 1;
          }
        }
        lang_output_section_statement_type **os_tail =
            reinterpret_cast<lang_output_section_statement_type **>(
                lang_output_section_statement.tail);
        lang_statement_list_type add;
        lang_list_init(&add);
        if (!load_symbols(&in, &add)) config.make_executable = false;
        if (add.head != nullptr) {
          if (reinterpret_cast<lang_output_section_statement_type **>(
                  lang_output_section_statement.tail) != os_tail) {
            einfo("%P: warning: %s contains output sections; did you forget -T?\n", in.filename);
            *stat_ptr->tail = add.head;
            stat_ptr->tail = add.tail;
          } else {
            ++statements_changed;
            *add.tail = s->header.next;
            s->header.next = add.head;
            if (list->tail == &s->header.next) list->tail = add.tail;
          }
        }
        if (&in == plugin_insert) plugin_insert = nullptr;
        break;
      }
      case lang_assignment_statement_enum:
        if (s->assignment_statement.exp->type.node_class == etree_assign &&
            s->assignment_statement.exp->assign.defsym)
          exp_fold_tree_no_dot(s->assignment_statement.exp);
        break;
      default:
        break;
    }
  }
}

}  // namespace

void open_input_zels(lang_statement_list_type *list, int mode) {
  open_walk(list, mode);
  // Every missing file has been reported; now the link stops.
  if (input_flags.missing_file) einfo("%F");
}
