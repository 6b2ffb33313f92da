// The ELF object-format layer: section directives and groups, the symbol
// directives, object attributes, stab section headers, and the passes over
// the symbols before the library writes the ELF symbol table.
#include "config/obj-elf.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/tc-i386.h"
#include "elf-zel-write.h"
#include "elf-zel.h"
#include "elf/x86-64.h"
#include "quill/alloc.h"

asection *elf_com_section_ptr;

namespace {

// The character that separates a symbol's name from its version.
constexpr char ELF_VER_CHR = '@';

segT previous_section;
int previous_subsection;

struct section_stack {
  section_stack *next;
  segT seg, prev_seg;
  int subseg, prev_subseg;
};
section_stack *section_stack_top;

// A copy that lives for the run.
char *notes_copy(const char *s, size_t len) {
  char *copy = static_cast<char *>(obstack_alloc(&notes, len + 1));
  memcpy(copy, s, len);
  copy[len] = '\0';
  return copy;
}

elf_symbol_type *elf_sym(symbolS *sym) {
  return reinterpret_cast<elf_symbol_type *>(symbol_get_zelsym(sym));
}

void skip_whitespace_after_name(void) {
  if (*input_line_pointer == '"') ++input_line_pointer;
  SKIP_WHITESPACE();
}

bool at_end_of_line(void) { return is_end_of_stmt(*input_line_pointer); }

}  // namespace

// ---------------------------------------------------------------------------
// Symbol attributes kept in the library's ELF symbol.

valueT elf_s_get_size(symbolS *sym) { return elf_sym(sym)->internal_elf_sym.st_size; }
void elf_s_set_size(symbolS *sym, valueT size) { elf_sym(sym)->internal_elf_sym.st_size = size; }
valueT elf_s_get_align(symbolS *sym) { return elf_sym(sym)->internal_elf_sym.st_value; }
void elf_s_set_align(symbolS *sym, valueT align) {
  elf_sym(sym)->internal_elf_sym.st_value = align;
}
int elf_s_get_other(symbolS *sym) { return elf_sym(sym)->internal_elf_sym.st_other; }
void elf_s_set_other(symbolS *sym, int other) {
  elf_sym(sym)->internal_elf_sym.st_other = static_cast<unsigned char>(other);
}

void elf_obj_symbol_new_hook(symbolS *symbolP) {
  elf_obj_sy *sy_obj = symbol_get_obj(symbolP);
  sy_obj->size = nullptr;
  sy_obj->versioned_name = nullptr;
}

void elf_copy_symbol_attributes(symbolS *dest, symbolS *src) {
  elf_obj_sy *srcelf = symbol_get_obj(src);
  elf_obj_sy *destelf = symbol_get_obj(dest);
  if (srcelf->size) {
    if (!destelf->size) destelf->size = static_cast<expressionS *>(xmalloc(sizeof(expressionS)));
    *destelf->size = *srcelf->size;
  } else {
    free(destelf->size);
    destelf->size = nullptr;
  }
  S_SET_SIZE(dest, S_GET_SIZE(src));
  // The visibility stays the destination's own.
  elf_s_set_other(dest, (elf_s_get_other(dest) & 3) | (elf_s_get_other(src) & ~3));
}

int elf_sec_sym_ok_for_reloc(asection *sec) { return sec->owner != nullptr; }

// ---------------------------------------------------------------------------
// Start-up.

void elf_begin(void) {
  // The section symbols of the standard sections come first.
  for (const char *name : {".text", ".data", ".bss"})
    if (asection *s = zel_get_section_by_name(stdoutput, name))
      symbol_table_insert(section_symbol(s));
  elf_com_section_ptr = zel_com_section_ptr;
}

void elf_obj_read_begin_hook(void) {}


void elf_generate_asm_lineno(void) {}

void elf_process_stab(segT, int, const char *, int, int, int) {}

int elf_separate_stab_sections(void) { return 1; }

void elf_pop_insert(void) { pop_insert(elf_pseudo_table); }

// ---------------------------------------------------------------------------
// Section names and types.

char *obj_elf_section_name(void) {
  char *name;
  SKIP_WHITESPACE();
  if (*input_line_pointer == '"') {
    int dummy;
    name = demand_copy_C_string(&dummy);
    if (!name) {
      ignore_rest_of_line();
      return nullptr;
    }
  } else {
    char *end = input_line_pointer;
    while (*end && !strchr("\n\t,; ", *end)) ++end;
    if (end == input_line_pointer) {
      drob_bad("missing name");
      ignore_rest_of_line();
      return nullptr;
    }
    std::string_view original(input_line_pointer, end - input_line_pointer);
    if (flag_sectname_subst && original.find("%S") != std::string_view::npos) {
      // Each "%S" of the name as written becomes the current section's
      // name; the replacement is not scanned again, and a "%" followed by
      // anything else ends the substitution.
      std::string out;
      const char *current = now_seg->name;
      size_t k = 0;
      while (k < original.size()) {
        size_t pct = original.find('%', k);
        if (pct == std::string_view::npos || pct + 1 >= original.size() ||
            original[pct + 1] != 'S') {
          out.append(original.substr(k));
          break;
        }
        out.append(original.substr(k, pct - k));
        out.append(current);
        k = pct + 2;
      }
      name = notes_copy(out.data(), out.size());
    } else {
      name = notes_copy(original.data(), original.size());
    }
    input_line_pointer = end;
  }
  SKIP_WHITESPACE();
  return name;
}

int obj_elf_section_type(char *str, size_t len, bool warn) {
  struct type_word {
    std::string_view word;
    int type;
  };
  static constexpr type_word words[] = {
      {"progbits", SHT_PROGBITS},     {"nobits", SHT_NOBITS},         {"note", SHT_NOTE},
      {"init_array", SHT_INIT_ARRAY}, {"fini_array", SHT_FINI_ARRAY}, {"preinit_array", SHT_PREINIT_ARRAY},
  };
  std::string_view s(str, len);
  for (const type_word &w : words)
    if (s == w.word) return w.type;

  int md_type = i386_elf_section_type(str, len);
  if (md_type >= 0) return md_type;

  if (len > 0 && isdigit(static_cast<unsigned char>(str[0]))) {
    std::string digits(s);
    char *end;
    int type = static_cast<int>(strtoul(digits.c_str(), &end, 0));
    if (warn && static_cast<size_t>(end - digits.c_str()) != len)
      drob_warn("extraneous characters at end of numeric section type");
    return type;
  }
  if (warn) drob_warn("unrecognized section type");
  return 0;
}

namespace {

zel_vma obj_elf_section_word(char *str, size_t len, int *type) {
  struct flag_word {
    std::string_view word;
    zel_vma flag;
  };
  static constexpr flag_word words[] = {
      {"write", SHF_WRITE},     {"alloc", SHF_ALLOC}, {"execinstr", SHF_EXECINSTR},
      {"exclude", SHF_EXCLUDE}, {"tls", SHF_TLS},
  };
  std::string_view s(str, len);
  for (const flag_word &w : words)
    if (s == w.word) return w.flag;

  zel_vma md_attr = x86_64_section_word(str, len);
  if (md_attr != static_cast<zel_vma>(-1)) return md_attr;

  int ret = obj_elf_section_type(str, len, false);
  if (ret != 0)
    *type = ret;
  else
    drob_warn("unrecognized section attribute");
  return 0;
}

zel_vma obj_elf_parse_section_letters(char *str, size_t len, bool *is_clone) {
  zel_vma attr = 0;
  *is_clone = false;
  while (len > 0) {
    switch (*str) {
      case 'a':
        attr |= SHF_ALLOC;
        // "am" and "ams": mergeable and mergeable strings.
        if (len > 1 && str[1] == 'm') {
          attr |= SHF_MERGE;
          ++str, --len;
          if (len > 1 && str[1] == 's') {
            attr |= SHF_STRINGS;
            ++str, --len;
          }
        }
        break;
      case 'e':
        attr |= SHF_EXCLUDE;
        break;
      case 'w':
        attr |= SHF_WRITE;
        break;
      case 'x':
        attr |= SHF_EXECINSTR;
        break;
      case 'M':
        attr |= SHF_MERGE;
        break;
      case 'S':
        attr |= SHF_STRINGS;
        break;
      case 'G':
        attr |= SHF_GROUP;
        break;
      case 'T':
        attr |= SHF_TLS;
        break;
      case '?':
        *is_clone = true;
        break;
      default: {
        const char *bad_msg = nullptr;
        zel_vma md_attr = x86_64_section_letter(*str, &bad_msg);
        if (md_attr != static_cast<zel_vma>(-1)) {
          attr |= md_attr;
        } else if (isdigit(static_cast<unsigned char>(*str))) {
          std::string digits(str, len);
          char *end;
          attr |= strtoul(digits.c_str(), &end, 0);
          // Step over the number, less the one character the loop skips.
          size_t used = end - digits.c_str();
          str += used - 1;
          len -= used - 1;
        } else {
          drob_fatal("%s", bad_msg);
        }
        break;
      }
    }
    ++str, --len;
  }
  return attr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Switching and creating sections.

void obj_elf_section_change_hook(void) {
  previous_section = now_seg;
  previous_subsection = now_subseg;
}

namespace {

// Whether SEC is in the group named by INF (both none, or equal names).
bool same_group(zel *, asection *sec, void *inf) {
  const char *gname = static_cast<const char *>(inf);
  const char *group_name = elf_group_name(sec);
  return group_name == gname || (group_name && gname && strcmp(group_name, gname) == 0);
}

}  // namespace

segT obj_elf_change_section(const char *name, unsigned int type, zel_vma attr, int entsize,
                            const char *group_name, int linkonce, int push) {
  if (push) {
    auto *elt = static_cast<section_stack *>(xmalloc(sizeof(section_stack)));
    *elt = {section_stack_top, now_seg, previous_section, now_subseg, previous_subsection};
    section_stack_top = elt;
  }
  previous_section = now_seg;
  previous_subsection = now_subseg;

  asection *old_sec = zel_get_section_by_name_if(stdoutput, name, same_group,
                                                 const_cast<char *>(group_name));
  segT sec;
  if (old_sec) {
    sec = old_sec;
    subseg_set(sec, 0);
  } else {
    sec = subseg_force_new(name, 0);
  }

  const elf_backend_data *bed = get_elf_backend_data(stdoutput);
  const zel_elf_special_section *ssect = bed->get_sec_type_attr(stdoutput, sec);

  if (ssect) {
    bool override = false;
    if (type == SHT_NULL) {
      type = ssect->type;
    } else if (type != ssect->type) {
      if (old_sec == nullptr && !(bed->s->arch_size == 64 && (ssect->attr & SHF_X86_64_LARGE)) &&
          ssect->type != SHT_INIT_ARRAY && ssect->type != SHT_FINI_ARRAY &&
          ssect->type != SHT_PREINIT_ARRAY) {
        // Any type is allowed for a note section, and the processor and
        // application ranges are allowed everywhere.
        if (ssect->type != SHT_NOTE && type < SHT_LOPROC)
          drob_warn("setting incorrect section type for %s", name);
      } else {
        drob_warn("ignoring incorrect section type for %s", name);
        type = ssect->type;
      }
    }

    constexpr zel_vma os_and_processor = 0x0ff00000 | 0xf0000000;
    if (old_sec == nullptr && ((attr & ~os_and_processor) & ~ssect->attr) != 0) {
      if (ssect->type == SHT_NOTE && (attr == SHF_ALLOC || attr == SHF_EXECINSTR)) {
        // An allocated or executable note is fine.
      } else if (ssect->suffix_length == -2 && name[ssect->prefix_length] == '.' &&
                 (attr & ~ssect->attr & ~SHF_MERGE & ~SHF_STRINGS) == 0) {
        // Pieces such as .rodata.str1.1 may be mergeable strings.
      } else if (attr == SHF_ALLOC && (strcmp(name, ".interp") == 0 || strcmp(name, ".strtab") == 0 ||
                                       strcmp(name, ".symtab") == 0)) {
        override = true;
      } else if (attr == SHF_EXECINSTR && strcmp(name, ".note.GNU-stack") == 0) {
        override = true;
      } else {
        if (group_name == nullptr) drob_warn("setting incorrect section attributes for %s", name);
        override = true;
      }
    }
    if (!override && old_sec == nullptr) attr |= ssect->attr;
  }

  flagword flags = RELOC | ((attr & SHF_WRITE) ? 0 : READONLY) | ((attr & SHF_ALLOC) ? ALLOC : 0) |
                   (((attr & SHF_ALLOC) && type != SHT_NOBITS) ? LOAD : 0) |
                   ((attr & SHF_EXECINSTR) ? CODE : 0) | ((attr & SHF_MERGE) ? MERGE : 0) |
                   ((attr & SHF_STRINGS) ? STRINGS : 0) | ((attr & SHF_EXCLUDE) ? EXCLUDE : 0) |
                   ((attr & SHF_TLS) ? THREAD_LOCAL : 0);
  if (linkonce) flags |= LINK_ONCE | LINK_ONCE_DISCARD;

  zel_elf_section_data *esd = elf_section_data(sec);
  if (old_sec == nullptr) {
    if (type == SHT_NULL) type = zel_elf_get_default_section_type(flags);
    esd->this_hdr.sh_type = type;
    esd->this_hdr.sh_flags = attr;
    // A zero-filled section gets no contents.
    if (type == SHT_NOBITS) seg_info(sec)->bss = 1;
    zel_set_section_flags(stdoutput, sec, flags);
    if (flags & MERGE) sec->entsize = entsize;
    esd->group.name = group_name;

    // A symbol of the section's name becomes the section's symbol.
    symbolS *secsym = symbol_find(name);
    if (secsym)
      symbol_set_zelsym(secsym, sec->symbol);
    else
      symbol_table_insert(section_symbol(sec));
  } else {
    if (type != SHT_NULL && type != elf_section_type(old_sec))
      drob_warn("ignoring changed section type for %s", name);
    if (attr != 0) {
      constexpr flagword compared = ALLOC | LOAD | READONLY | CODE | EXCLUDE | SORT_ENTRIES | MERGE |
                                    STRINGS | LINK_ONCE | THREAD_LOCAL;
      if ((old_sec->flags ^ flags) & compared)
        drob_warn("ignoring changed section attributes for %s", name);
      else
        esd->this_hdr.sh_flags = attr;
      if ((flags & MERGE) && old_sec->entsize != static_cast<unsigned>(entsize))
        drob_warn("ignoring changed section entity size for %s", name);
    }
  }
  return sec;
}

void obj_elf_section(int push) {
  if (flag_mri) {
    char mri_type;
    obj_elf_section_change_hook();
    s_mri_sect(&mri_type);
    return;
  }

  const char *name = obj_elf_section_name();
  if (!name) return;

  unsigned int type = SHT_NULL;
  zel_vma attr = 0;
  const char *group_name = nullptr;
  int entsize = 0;
  int linkonce = 0;
  subsegT new_subsection = -1;

  if (*input_line_pointer == ',') {
    ++input_line_pointer;
    SKIP_WHITESPACE();

    if (push && isdigit(static_cast<unsigned char>(*input_line_pointer))) {
      // .pushsection name, subsection[, ...]
      new_subsection = static_cast<subsegT>(get_absolute_expression());
      SKIP_WHITESPACE();
      if (*input_line_pointer != ',') goto done;
      ++input_line_pointer;
      SKIP_WHITESPACE();
    }

    if (*input_line_pointer == '"') {
      int dummy;
      char *beg = demand_copy_C_string(&dummy);
      if (!beg) {
        ignore_rest_of_line();
        return;
      }
      bool is_clone;
      attr |= obj_elf_parse_section_letters(beg, strlen(beg), &is_clone);

      SKIP_WHITESPACE();
      if (*input_line_pointer == ',') {
        char *save = input_line_pointer;
        ++input_line_pointer;
        SKIP_WHITESPACE();
        char c = *input_line_pointer;
        if (c == '"') {
          beg = demand_copy_C_string(&dummy);
          if (!beg) {
            ignore_rest_of_line();
            return;
          }
          type = obj_elf_section_type(beg, strlen(beg), true);
        } else if (c == '@' || c == '%') {
          ++input_line_pointer;
          if (isdigit(static_cast<unsigned char>(*input_line_pointer))) {
            type = static_cast<unsigned int>(strtoul(input_line_pointer, &input_line_pointer, 0));
          } else {
            c = get_symbol_name(&beg);
            restore_line_pointer(c);
            type = obj_elf_section_type(beg, input_line_pointer - beg, true);
          }
        } else {
          // Not a type: the comma belongs to the next field.
          input_line_pointer = save;
        }
      }

      SKIP_WHITESPACE();
      if ((attr & SHF_MERGE) != 0 && *input_line_pointer == ',') {
        ++input_line_pointer;
        SKIP_WHITESPACE();
        entsize = static_cast<int>(get_absolute_expression());
        SKIP_WHITESPACE();
        if (entsize < 0) {
          drob_warn("invalid merge entity size");
          attr &= ~SHF_MERGE;
          entsize = 0;
        }
      } else if ((attr & SHF_MERGE) != 0) {
        drob_warn("entity size for SHF_MERGE not specified");
        attr &= ~SHF_MERGE;
      }

      if ((attr & SHF_GROUP) != 0 && is_clone) {
        drob_warn("? section flag ignored with G present");
        is_clone = false;
      }
      if ((attr & SHF_GROUP) != 0 && *input_line_pointer == ',') {
        ++input_line_pointer;
        group_name = obj_elf_section_name();
        if (!group_name) {
          attr &= ~SHF_GROUP;
        } else if (*input_line_pointer == ',') {
          ++input_line_pointer;
          SKIP_WHITESPACE();
          if (strncmp(input_line_pointer, "comdat", 6) == 0) {
            input_line_pointer += 6;
            linkonce = 1;
          }
        } else if (strncmp(name, ".gnu.linkonce", 13) == 0) {
          linkonce = 1;
        }
      } else if ((attr & SHF_GROUP) != 0) {
        drob_warn("group name for SHF_GROUP not specified");
        attr &= ~SHF_GROUP;
      }

      // Sections of one name are one section here: a numbered instance of
      // a name (clang's -fno-unique-section-names and coverage output) is
      // refused by name, not as stray text.
      SKIP_WHITESPACE();
      if (*input_line_pointer == ',') {
        char *after = input_line_pointer + 1;
        while (*after == ' ' || *after == '\t') ++after;
        if (strncmp(after, "unique", 6) == 0 && !is_part_of_name(after[6])) {
          drob_bad("`,unique,N' is not read: all sections named `%s' are one", name);
          ignore_rest_of_line();
          return;
        }
      }

      if (is_clone) {
        const char *now_group = elf_group_name(now_seg);
        if (now_group) {
          group_name = notes_copy(now_group, strlen(now_group));
          linkonce = (now_seg->flags & LINK_ONCE) != 0;
        }
      }
    } else {
      // #alloc,#write,...
      do {
        SKIP_WHITESPACE();
        if (*input_line_pointer != '#') {
          drob_bad("character following name is not '#'");
          ignore_rest_of_line();
          return;
        }
        ++input_line_pointer;
        char *beg;
        char c = get_symbol_name(&beg);
        restore_line_pointer(c);
        int word_type = static_cast<int>(type);
        attr |= obj_elf_section_word(beg, input_line_pointer - beg, &word_type);
        type = static_cast<unsigned int>(word_type);
        SKIP_WHITESPACE();
      } while (*input_line_pointer++ == ',');
      --input_line_pointer;
    }
  }

done:
  demand_empty_rest_of_line();
  obj_elf_change_section(name, type, attr, entsize, group_name, linkonce, push);
  if (push && new_subsection != -1) subseg_set(now_seg, new_subsection);
}

void obj_elf_popsection(int) {
  section_stack *top = section_stack_top;
  if (!top) {
    drob_warn(".popsection without corresponding .pushsection; ignored");
    return;
  }
  section_stack_top = top->next;
  previous_section = top->prev_seg;
  previous_subsection = top->prev_subseg;
  subseg_set(top->seg, top->subseg);
  free(top);
}

void obj_elf_previous(int) {
  if (!previous_section) {
    drob_warn(".previous without corresponding .section; ignored");
    return;
  }
  segT new_section = previous_section;
  int new_subsection = previous_subsection;
  obj_elf_section_change_hook();
  subseg_set(new_section, new_subsection);
}

void obj_elf_subsection(int) {
  obj_elf_section_change_hook();
  int temp = static_cast<int>(get_absolute_expression());
  subseg_set(now_seg, temp);
  demand_empty_rest_of_line();
}

void obj_elf_text(int i) {
  obj_elf_section_change_hook();
  s_text(i);
}

void obj_elf_data(int i) {
  obj_elf_section_change_hook();
  s_data(i);
}

void obj_elf_struct(int i) {
  obj_elf_section_change_hook();
  s_struct(i);
}

// ---------------------------------------------------------------------------
// .ident and .version.

void obj_elf_ident(int) {
  static segT comment_section;
  segT old_section = now_seg;
  int old_subsection = now_subseg;

  if (!comment_section) {
    comment_section = subseg_new(".comment", 0);
    zel_set_section_flags(stdoutput, comment_section, READONLY | CONTENTS | MERGE | STRINGS);
    comment_section->entsize = 1;
    *frag_more(1) = '\0';
  } else {
    subseg_set(comment_section, 0);
  }
  stringer(8 + 1);
  subseg_set(old_section, old_subsection);
}

void obj_elf_version(int) {
  SKIP_WHITESPACE();
  if (*input_line_pointer != '"') {
    drob_bad("expected quoted string");
    ignore_rest_of_line();
    return;
  }
  int len;
  char *name = demand_copy_C_string(&len);
  if (!name) {
    ignore_rest_of_line();
    return;
  }
  segT seg = now_seg;
  subsegT subseg = now_subseg;

  segT note_secp = subseg_new(".note", 0);
  zel_set_section_flags(stdoutput, note_secp, CONTENTS | READONLY);

  // The name size counts the terminating zero but not the padding.
  size_t namesz = strlen(name) + 1;
  char *p = frag_more(12);
  md_number_to_chars(p, namesz, 4);
  md_number_to_chars(p + 4, 0, 4);
  md_number_to_chars(p + 8, 1, 4);  // the version note
  size_t padded = (namesz + 3) & ~static_cast<size_t>(3);
  p = frag_more(padded);
  memset(p, 0, padded);
  memcpy(p, name, namesz);

  subseg_set(seg, subseg);
  demand_empty_rest_of_line();
}

// ---------------------------------------------------------------------------
// Section groups.

// The group sections made, with the words reserved for them: the flag,
// each member and a relocation section for each member.  Which members
// carry relocations is known once relocations are installed; the words of
// the others are given back then.
struct group_section {
  asection *sec;
  fragS *frag;
};
static std::vector<group_section> group_sections;

void elf_adjust_symtab(void) {
  struct group_list {
    std::vector<asection *> head;
    std::vector<unsigned int> elt_count;
    std::unordered_map<std::string_view, unsigned int> indexes;
  } list;

  zel_map_over_sections(
      stdoutput,
      [](zel *, asection *sec, void *inf) {
        auto *l = static_cast<group_list *>(inf);
        const char *group_name = elf_group_name(sec);
        if (!group_name) return;
        auto found = l->indexes.find(group_name);
        if (found != l->indexes.end()) {
          // A known group: the section goes in front of its list.
          elf_section_data(sec)->next_in_group = l->head[found->second];
          l->head[found->second] = sec;
          ++l->elt_count[found->second];
          return;
        }
        l->indexes.emplace(group_name, static_cast<unsigned int>(l->head.size()));
        l->head.push_back(sec);
        l->elt_count.push_back(1);
      },
      &list);

  // The group sections describe the groups; their member indices are
  // filled in when the library writes the file.
  for (size_t i = 0; i < list.head.size(); ++i) {
    const char *group_name = elf_group_name(list.head[i]);
    flagword flags = READONLY | CONTENTS | IN_MEMORY | GROUP;
    for (asection *s = list.head[i]; s; s = elf_next_in_group(s))
      if ((s->flags ^ flags) & LINK_ONCE) {
        flags |= LINK_ONCE | LINK_ONCE_DISCARD;
        if (s != list.head[i]) {
          drob_warn("assuming all members of group `%s' are COMDAT", group_name);
          break;
        }
      }

    asection *s = subseg_force_new(".group", 0);
    if (!s || !zel_set_section_flags(stdoutput, s, flags))
      drob_fatal("can't create group: %s", zel_errmsg(zel_get_error()));
    s->alignment_power = 2;
    zel_elf_section_data *esd = elf_section_data(s);
    esd->this_hdr.sh_type = SHT_GROUP;
    esd->next_in_group = list.head[i];

    // The signature symbol carries exactly the group's name.
    symbolS *sy = symbol_find_exact(group_name);
    if (!sy || (sy != symbol_lastP && (!sy->sy_next || sy->sy_next->sy_previous != sy))) {
      sy = symbol_new(group_name, now_seg, 0, frag_now);
      symbol_get_obj(sy)->local = 1;
      symbol_table_insert(sy);
    }
    esd->group.id = symbol_get_zelsym(sy);

    zel_size_type size = 4 * (2 * list.elt_count[i] + 1);
    zel_set_section_size(stdoutput, s, size);
    s->contents = reinterpret_cast<zel_byte *>(frag_more(size));
    frag_now->fr_fix = frag_now_fix_octets();
    group_sections.push_back({s, frag_now});
    frag_wane(frag_now);
  }
}

// A member's relocation section belongs to its group, so that a linker
// that drops the group drops the member's relocations with it; the words
// for it are counted here and filled in with the others when the file is
// written.
void elf_frob_file_after_relocs(void) {
  for (const group_section &g : group_sections) {
    zel_size_type words = 1;
    for (asection *m = elf_next_in_group(g.sec); m; m = elf_next_in_group(m))
      words += (m->flags & RELOC) != 0 ? 2 : 1;
    g.frag->fr_fix = static_cast<offsetT>(4 * words);
    zel_set_section_size(stdoutput, g.sec, 4 * words);
  }
  group_sections.clear();
}

// ---------------------------------------------------------------------------
// Stab sections.

void obj_elf_init_stab_section(segT seg) {
  seg->alignment_power = 2;
  char *p = frag_more(12);
  memset(p, 0, 12);
  const char *file = drob_where(nullptr);
  // The name may become the string section's own, so it lives for the run.
  std::string name = std::string(seg->name) + "str";
  char *stabstr_name = notes_copy(name.data(), name.size());
  // The string section may hold strings already; the entry takes whatever
  // offset the name gets.
  unsigned int stroff = get_stab_string_offset(file, stabstr_name, false);
  md_number_to_chars(p, stroff, 4);
  seg_info(seg)->stabu.p = p;
}

void elf_init_stab_section(segT seg) { obj_elf_init_stab_section(seg); }

void elf_frob_file(void) {
  zel_map_over_sections(
      stdoutput,
      [](zel *azel, asection *sec, void *) {
        size_t len = strlen(sec->name);
        if (strncmp(sec->name, ".stab", 5) != 0) return;
        if (len >= 3 && strcmp(sec->name + len - 3, "str") == 0) return;
        // A section named like a stab section but never started by a stab
        // directive has no header entry to fill.
        char *p = seg_info(sec) ? seg_info(sec)->stabu.p : nullptr;
        if (!p) return;
        char *name = concat(sec->name, "str", static_cast<char *>(nullptr));
        asection *strsec = zel_get_section_by_name(azel, name);
        free(name);
        zel_size_type strsz = strsec ? strsec->size : 0;
        zel_size_type nsyms = sec->size / 12 - 1;
        zel_putl16(nsyms, reinterpret_cast<zel_byte *>(p + 6));
        zel_putl32(strsz, reinterpret_cast<zel_byte *>(p + 8));
      },
      nullptr);
}

// ---------------------------------------------------------------------------
// Symbol directives.

namespace {

symbolS *get_sym_from_input_line_and_check(void) {
  char *start = input_line_pointer;
  char *name;
  char c = get_symbol_name(&name);
  symbolS *sym = symbol_find_or_make(name);
  restore_line_pointer(c);
  SKIP_WHITESPACE();
  if (input_line_pointer == start) drob_bad("Missing symbol name in directive");
  return sym;
}

// Applies OP to each name of a comma-separated list; a comma at the end
// of the line ends the list.
template <typename Op>
void for_each_listed_symbol(Op op) {
  int c;
  do {
    symbolS *symbolP = get_sym_from_input_line_and_check();
    c = *input_line_pointer;
    op(symbolP);
    if (c == ',') {
      ++input_line_pointer;
      SKIP_WHITESPACE();
      if (at_end_of_line()) c = '\n';
    }
  } while (c == ',');
  demand_empty_rest_of_line();
}

}  // namespace

void obj_elf_local(int) {
  for_each_listed_symbol([](symbolS *s) {
    S_CLEAR_EXTERNAL(s);
    symbol_get_obj(s)->local = 1;
  });
}

void obj_elf_weak(int) {
  for_each_listed_symbol([](symbolS *s) { S_SET_WEAK(s); });
}

void obj_elf_visibility(int visibility) {
  for_each_listed_symbol([visibility](symbolS *s) {
    Elf_Internal_Sym &esym = elf_sym(s)->internal_elf_sym;
    esym.st_other = static_cast<unsigned char>((esym.st_other & ~3) | visibility);
  });
}

symbolS *elf_common_parse(int, symbolS *symbolP, addressT size) {
  addressT align = 0;
  int is_local = symbol_get_obj(symbolP)->local;

  if (*input_line_pointer == ',') {
    char *save = input_line_pointer;
    ++input_line_pointer;
    SKIP_WHITESPACE();
    if (*input_line_pointer == '"') {
      // A segment word: "bss", ".bss", "data" or ".data"; always global.
      ++input_line_pointer;
      if (*input_line_pointer == '.') ++input_line_pointer;
      if (strncmp(input_line_pointer, "bss\"", 4) == 0) {
        input_line_pointer += 4;
      } else if (strncmp(input_line_pointer, "data\"", 5) == 0) {
        input_line_pointer += 5;
      } else {
        char *p = input_line_pointer;
        while (*--p != '"') continue;
        while (!at_end_of_line())
          if (*input_line_pointer++ == '"') break;
        char c = *input_line_pointer;
        *input_line_pointer = '\0';
        drob_bad("bad .common segment %s", p);
        *input_line_pointer = c;
        ignore_rest_of_line();
        return nullptr;
      }
      is_local = 0;
    } else {
      input_line_pointer = save;
      const offsetT power_or_bytes = parse_align(is_local);
      if (power_or_bytes == -1) return nullptr;
      align = static_cast<addressT>(power_or_bytes);
    }
  }

  if (is_local) {
    bss_alloc(symbolP, size, align);
    S_CLEAR_EXTERNAL(symbolP);
  } else {
    S_SET_VALUE(symbolP, size);
    S_SET_ALIGN(symbolP, align);
    S_SET_EXTERNAL(symbolP);
    S_SET_SEGMENT(symbolP, elf_com_section_ptr);
  }
  symbol_get_zelsym(symbolP)->flags |= SYM_OBJECT;
  return symbolP;
}

void obj_elf_common(int is_common) {
  if (flag_mri && is_common)
    s_mri_common(0);
  else
    s_comm_internal(0, elf_common_parse);
}

void obj_elf_tls_common(int) {
  symbolS *symbolP = s_comm_internal(0, elf_common_parse);
  if (symbolP) symbol_get_zelsym(symbolP)->flags |= SYM_THREAD_LOCAL;
}

void obj_elf_lcomm(int) {
  symbolS *symbolP = s_comm_internal(0, s_lcomm_internal);
  if (symbolP) symbol_get_zelsym(symbolP)->flags |= SYM_OBJECT;
}

namespace {

// The type word of .type: a run of digits or a name, terminated in place;
// *CP receives the character that ended it.
const char *obj_elf_type_name(char *cp) {
  char *p = input_line_pointer;
  if (isdigit(static_cast<unsigned char>(*input_line_pointer))) {
    while (isdigit(static_cast<unsigned char>(*input_line_pointer))) ++input_line_pointer;
    *cp = *input_line_pointer;
    *input_line_pointer = '\0';
  } else {
    *cp = get_symbol_name(&p);
  }
  return p;
}

bool type_is(const char *type_name, std::initializer_list<const char *> words) {
  for (const char *w : words)
    if (strcmp(type_name, w) == 0) return true;
  return false;
}

}  // namespace

void obj_elf_type(int) {
  symbolS *sym = get_sym_from_input_line_and_check();
  if (*input_line_pointer == ',') ++input_line_pointer;
  SKIP_WHITESPACE();
  if (strchr("#@\"%", *input_line_pointer) && *input_line_pointer) ++input_line_pointer;

  char c;
  const char *type_name = obj_elf_type_name(&c);
  flagword type = 0;
  unsigned int osabi = get_elf_backend_data(stdoutput)->elf_osabi;

  if (type_is(type_name, {"function", "2", "STT_FUNC"})) {
    type = SYM_FUNCTION;
  } else if (type_is(type_name, {"object", "1", "STT_OBJECT"})) {
    type = SYM_OBJECT;
  } else if (type_is(type_name, {"tls_object", "6", "STT_TLS"})) {
    type = SYM_OBJECT | SYM_THREAD_LOCAL;
  } else if (type_is(type_name, {"notype", "0", "STT_NOTYPE"})) {
  } else if (type_is(type_name, {"common", "5", "STT_COMMON"})) {
    type = SYM_OBJECT;
    if (!S_IS_COMMON(sym)) {
      if (S_IS_VOLATILE(sym)) {
        // A redefinable symbol: its clone takes its place from here on.
        sym = symbol_clone(sym, 1);
        S_SET_SEGMENT(sym, zel_com_section_ptr);
        S_SET_VALUE(sym, 0);
        S_SET_EXTERNAL(sym);
        symbol_set_frag(sym, &zero_address_frag);
        S_CLEAR_VOLATILE(sym);
      } else if (S_IS_DEFINED(sym) || symbol_equated_p(sym)) {
        drob_bad("symbol '%s' is already defined", S_GET_NAME(sym));
      } else {
        S_SET_SEGMENT(sym, zel_com_section_ptr);
        S_SET_VALUE(sym, 0);
        S_SET_EXTERNAL(sym);
      }
    }
  } else if (type_is(type_name, {"gnu_indirect_function", "10", "STT_GNU_IFUNC"})) {
    if (osabi != ELFOSABI_NONE && osabi != ELFOSABI_GNU && osabi != ELFOSABI_FREEBSD)
      drob_bad("symbol type \"%s\" is supported only by Kelm and FreeBSD targets", type_name);
    type = SYM_FUNCTION | SYM_INDIRECT_FUNCTION;
  } else if (strcmp(type_name, "gnu_unique_object") == 0) {
    if (osabi != ELFOSABI_NONE && osabi != ELFOSABI_GNU)
      drob_bad("symbol type \"%s\" is supported only by Kelm targets", type_name);
    type = SYM_OBJECT | SYM_UNIQUE;
    // An object with unique symbols is marked with the OS/ABI that
    // defines them.
    elf_tdata(stdoutput)->has_gnu_symbols =
        static_cast<elf_gnu_symbols>(elf_tdata(stdoutput)->has_gnu_symbols | elf_gnu_symbol_unique);
  } else {
    drob_bad("unrecognized symbol type \"%s\"", type_name);
  }

  *input_line_pointer = c;
  if (*input_line_pointer == '"') ++input_line_pointer;
  symbol_get_zelsym(sym)->flags |= type;
  demand_empty_rest_of_line();
}

void obj_elf_size(int) {
  char *name;
  char c = get_symbol_name(&name);
  char *p = input_line_pointer;
  *p = c;
  skip_whitespace_after_name();
  if (*input_line_pointer != ',') {
    *p = '\0';
    drob_bad("expected comma after name `%s' in .size directive", name);
    *p = c;
    ignore_rest_of_line();
    return;
  }
  ++input_line_pointer;
  expressionS exp;
  expression(&exp);
  if (exp.X_op == O_absent) {
    drob_bad("missing expression in .size directive");
    exp.X_op = O_constant;
    exp.X_add_number = 0;
  }
  *p = '\0';
  symbolS *sym = symbol_find_or_make(name);
  *p = c;
  elf_obj_sy *sy_obj = symbol_get_obj(sym);
  if (exp.X_op == O_constant) {
    S_SET_SIZE(sym, exp.X_add_number);
    free(sy_obj->size);
    sy_obj->size = nullptr;
  } else {
    if (!sy_obj->size) sy_obj->size = static_cast<expressionS *>(xmalloc(sizeof(expressionS)));
    *sy_obj->size = exp;
  }
  demand_empty_rest_of_line();
}

void obj_elf_symver(int) {
  symbolS *sym = get_sym_from_input_line_and_check();
  if (*input_line_pointer != ',') {
    drob_bad("expected comma after name in .symver");
    ignore_rest_of_line();
    return;
  }
  ++input_line_pointer;
  SKIP_WHITESPACE();

  // The versioned name has "@" inside it.
  char old_lexat = lex_type[static_cast<unsigned char>('@')];
  lex_type[static_cast<unsigned char>('@')] |= LEX_NAME;
  char *name;
  char c = get_symbol_name(&name);
  lex_type[static_cast<unsigned char>('@')] = old_lexat;

  elf_obj_sy *sy_obj = symbol_get_obj(sym);
  if (!sy_obj->versioned_name) {
    sy_obj->versioned_name = xstrdup(name);
    restore_line_pointer(c);
    if (!strchr(sy_obj->versioned_name, ELF_VER_CHR)) {
      drob_bad("missing version name in `%s' for symbol `%s'", sy_obj->versioned_name,
               S_GET_NAME(sym));
      ignore_rest_of_line();
      return;
    }
  } else {
    if (strcmp(sy_obj->versioned_name, name) != 0) {
      drob_bad("multiple versions [`%s'|`%s'] for symbol `%s'", name, sy_obj->versioned_name,
               S_GET_NAME(sym));
      restore_line_pointer(c);
      ignore_rest_of_line();
      return;
    }
    restore_line_pointer(c);
  }
  demand_empty_rest_of_line();
}

void obj_elf_line(int) {
  new_logical_line(nullptr, static_cast<int>(get_absolute_expression()));
  demand_empty_rest_of_line();
}

void obj_elf_vtable_inherit(int) {
  if (*input_line_pointer == '#') ++input_line_pointer;
  char *cname;
  char c = get_symbol_name(&cname);
  symbolS *csym = symbol_find(cname);
  // Only a child placed in a fragment at a known offset can carry the
  // inheritance record.
  bool bad = false;
  if (!csym || !symbol_get_frag(csym) || symbol_get_value_expression(csym)->X_op != O_constant) {
    drob_bad("expected `%s' to have already been set for .vtable_inherit", cname);
    bad = true;
  }
  *input_line_pointer = c;
  skip_whitespace_after_name();
  if (*input_line_pointer != ',') {
    drob_bad("expected comma after name in .vtable_inherit");
    ignore_rest_of_line();
    return;
  }
  ++input_line_pointer;
  SKIP_WHITESPACE();
  if (*input_line_pointer == '#') ++input_line_pointer;

  symbolS *psym;
  if (input_line_pointer[0] == '0' &&
      (is_end_of_stmt(input_line_pointer[1]) || isspace(static_cast<unsigned char>(input_line_pointer[1])))) {
    psym = section_symbol(absolute_section);
    ++input_line_pointer;
  } else {
    char *pname;
    c = get_symbol_name(&pname);
    psym = symbol_find_or_make(pname);
    restore_line_pointer(c);
  }
  demand_empty_rest_of_line();
  if (bad) return;
  fix_new(symbol_get_frag(csym), symbol_get_value_expression(csym)->X_add_number, 0, psym, 0, 0,
          ZEL_RELOC_VTABLE_INHERIT);
}

void obj_elf_vtable_entry(int) {
  if (*input_line_pointer == '#') ++input_line_pointer;
  char *name;
  char c = get_symbol_name(&name);
  symbolS *sym = symbol_find_or_make(name);
  restore_line_pointer(c);
  if (*input_line_pointer != ',') {
    drob_bad("expected comma after name in .vtable_entry");
    ignore_rest_of_line();
    return;
  }
  ++input_line_pointer;
  if (*input_line_pointer == '#') ++input_line_pointer;
  offsetT offset = get_absolute_expression();
  demand_empty_rest_of_line();
  fix_new(frag_now, frag_now_fix(), 0, sym, offset, 0, ZEL_RELOC_VTABLE_ENTRY);
}

// ---------------------------------------------------------------------------
// Object attributes.

namespace {

struct recorded_attribute_info {
  recorded_attribute_info *next;
  int vendor;
  unsigned int base;
  uint64_t mask;
};
recorded_attribute_info *recorded_attributes;

void record_attribute(int vendor, unsigned int tag) {
  unsigned int base = tag / 64;
  uint64_t mask = uint64_t{1} << (tag % 64);
  for (recorded_attribute_info *rai = recorded_attributes; rai; rai = rai->next)
    if (rai->vendor == vendor && rai->base == base) {
      rai->mask |= mask;
      return;
    }
  auto *rai = static_cast<recorded_attribute_info *>(
      obstack_alloc(&notes, sizeof(recorded_attribute_info)));
  *rai = {recorded_attributes, vendor, base, mask};
  recorded_attributes = rai;
}

// Steps over blanks and one comma; false when there is no comma.
bool skip_past_comma(void) {
  SKIP_WHITESPACE();
  if (*input_line_pointer != ',') return false;
  ++input_line_pointer;
  SKIP_WHITESPACE();
  return true;
}

int attribute_error(const char *message) {
  drob_bad("%s", message);
  ignore_rest_of_line();
  return 0;
}

}  // namespace

bool obj_elf_seen_attribute(int vendor, unsigned int tag) {
  unsigned int base = tag / 64;
  uint64_t mask = uint64_t{1} << (tag % 64);
  for (recorded_attribute_info *rai = recorded_attributes; rai; rai = rai->next)
    if (rai->vendor == vendor && rai->base == base) return (rai->mask & mask) != 0;
  return false;
}

int obj_elf_vendor_attribute(int vendor) {
  static const char expected_tag_value[] = "expected <tag> , <value>";
  SKIP_WHITESPACE();
  char *s = input_line_pointer;
  offsetT tag;
  if (isdigit(static_cast<unsigned char>(*input_line_pointer))) {
    expressionS exp;
    expression(&exp);
    // A tag is a non-negative constant.
    if (exp.X_op != O_constant || exp.X_add_number < 0 || exp.X_add_number > UINT32_MAX)
      return attribute_error(expected_tag_value);
    tag = exp.X_add_number;
  } else {
    while (isalnum(static_cast<unsigned char>(*input_line_pointer)) || *input_line_pointer == '_')
      ++input_line_pointer;
    size_t len = input_line_pointer - s;
    if (len == 0) return attribute_error(expected_tag_value);
    // No attribute has a symbolic name.
    std::string name(s, len);
    drob_bad("Attribute name not recognised: %s", name.c_str());
    ignore_rest_of_line();
    return 0;
  }

  unsigned int utag = static_cast<unsigned int>(tag);
  int type = _zel_elf_obj_attrs_arg_type(stdoutput, vendor, utag);
  if (!skip_past_comma()) return attribute_error(expected_tag_value);

  unsigned int i = 0;
  if (type & 1) {
    expressionS exp;
    expression(&exp);
    if (exp.X_op != O_constant) return attribute_error("expected numeric constant");
    i = static_cast<unsigned int>(exp.X_add_number);
  }
  if ((type & 3) == 3 && !skip_past_comma()) return attribute_error("expected comma");
  char *str = nullptr;
  if (type & 2) {
    SKIP_WHITESPACE();
    if (*input_line_pointer != '"') return attribute_error("bad string constant");
    int len;
    str = demand_copy_C_string(&len);
    if (!str) {
      ignore_rest_of_line();
      return 0;
    }
  }

  record_attribute(vendor, utag);
  switch (type & 3) {
    case 3:
      zel_elf_add_obj_attr_int_string(stdoutput, vendor, utag, i, str);
      break;
    case 2:
      zel_elf_add_obj_attr_string(stdoutput, vendor, utag, str);
      break;
    case 1:
      zel_elf_add_obj_attr_int(stdoutput, vendor, utag, i);
      break;
    default:
      yelm_abort();
  }
  demand_empty_rest_of_line();
  return static_cast<int>(utag);
}

void obj_elf_gnu_attribute(int) { obj_elf_vendor_attribute(OBJ_ATTR_GNU); }

// ---------------------------------------------------------------------------
// The file symbol and the passes at the end of assembly.

void elf_file_symbol(const char *s, int appfile) {
  asymbol *bsym;
  if (appfile && symbol_rootP && (bsym = symbol_get_zelsym(symbol_rootP)) &&
      (bsym->flags & SYM_FILE))
    return;

  symbolS *sym = symbol_new(s, absolute_section, 0, &zero_address_frag);
  if (strcmp(S_GET_NAME(sym), s) != 0) S_SET_NAME(sym, notes_copy(s, strlen(s)));
  symbol_get_zelsym(sym)->flags |= SYM_FILE;

  // The file symbol goes first, unless a file symbol is there already.
  if (symbol_rootP != sym &&
      (!(bsym = symbol_get_zelsym(symbol_rootP)) || (bsym->flags & SYM_FILE) == 0)) {
    symbol_remove(sym, &symbol_rootP, &symbol_lastP);
    symbol_insert(sym, symbol_rootP, &symbol_rootP, &symbol_lastP);
  }
}

void elf_frob_symbol(symbolS *symp, int *puntp) {
  elf_obj_sy *sy_obj = symbol_get_obj(symp);

  if (expressionS *size = sy_obj->size) {
    if (resolve_expression(size) && size->X_op == O_constant)
      S_SET_SIZE(symp, size->X_add_number);
    else if (!flag_allow_nonconst_size)
      drob_bad(".size expression for %s does not evaluate to a constant", S_GET_NAME(symp));
    else
      drob_warn(".size expression for %s does not evaluate to a constant", S_GET_NAME(symp));
    free(sy_obj->size);
    sy_obj->size = nullptr;
  }

  if (char *versioned = sy_obj->versioned_name) {
    char *p = strchr(versioned, ELF_VER_CHR);
    if (!p) {
      // Reported at the directive.
      *puntp = 1;
    } else if (!S_IS_DEFINED(symp)) {
      // A reference is simply renamed; "@@" names a default version,
      // which only a definition can give.
      if (p[1] == ELF_VER_CHR) {
        drob_bad("invalid attempt to declare external version name as default in symbol `%s'",
                 versioned);
        *puntp = 1;
      }
      S_SET_NAME(symp, versioned);
    } else if (p[1] == ELF_VER_CHR && p[2] == ELF_VER_CHR) {
      // "name@@@version" defines the default version under that name.
      memmove(&p[2], &p[3], strlen(&p[3]) + 1);
      S_SET_NAME(symp, versioned);
    } else {
      // A definition gets an alias under the versioned name; the new
      // symbol goes to the end of the list, where this walk still sees it.
      symbolS *symp2 = symbol_find_or_make(versioned);
      S_SET_SEGMENT(symp2, S_GET_SEGMENT(symp));
      S_SET_VALUE(symp2, S_GET_VALUE(symp) - symbol_get_frag(symp)->fr_address);
      symbol_set_frag(symp2, symbol_get_frag(symp));
      copy_symbol_attributes(symp2, symp);
      elf_s_set_other(symp2, elf_s_get_other(symp));
      if (S_IS_WEAK(symp)) S_SET_WEAK(symp2);
      if (S_IS_EXTERNAL(symp)) S_SET_EXTERNAL(symp2);
    }
  }

  if (S_IS_WEAK(symp) && S_IS_COMMON(symp))
    drob_bad("symbol `%s' can not be both weak and common", S_GET_NAME(symp));
}

void elf_frob_file_before_adjust(void) {
  for (symbolS *symp = symbol_rootP; symp;) {
    symbolS *next = symbol_next(symp);
    if (!S_IS_DEFINED(symp)) {
      bool unused = !symbol_used_p(symp) && !symbol_used_in_reloc_p(symp);
      if (char *versioned = symbol_get_obj(symp)->versioned_name) {
        // An undefined "name@@@version" is a plain reference "name@version".
        char *p = strchr(versioned, ELF_VER_CHR);
        if (p && p[1] == ELF_VER_CHR && p[2] == ELF_VER_CHR)
          memmove(&p[1], &p[3], strlen(&p[3]) + 1);
        if (unused) symbol_remove(symp, &symbol_rootP, &symbol_lastP);
      } else if (S_IS_WEAK(symp) && unused) {
        // .weak of a name that is neither defined nor used.
        symbol_remove(symp, &symbol_rootP, &symbol_lastP);
      }
    }
    symp = next;
  }
}

// ---------------------------------------------------------------------------
// The directive table.

const pseudo_typeS elf_pseudo_table[] = {
    {"comm", obj_elf_common, 0},
    {"common", obj_elf_common, 1},
    {"ident", obj_elf_ident, 0},
    {"lcomm", obj_elf_lcomm, 0},
    {"local", obj_elf_local, 0},
    {"previous", obj_elf_previous, 0},
    {"section", obj_elf_section, 0},
    {"section.s", obj_elf_section, 0},
    {"sect", obj_elf_section, 0},
    {"sect.s", obj_elf_section, 0},
    {"pushsection", obj_elf_section, 1},
    {"popsection", obj_elf_popsection, 0},
    {"size", obj_elf_size, 0},
    {"type", obj_elf_type, 0},
    {"version", obj_elf_version, 0},
    {"weak", obj_elf_weak, 0},
    {"internal", obj_elf_visibility, STV_INTERNAL},
    {"hidden", obj_elf_visibility, STV_HIDDEN},
    {"protected", obj_elf_visibility, STV_PROTECTED},
    {"line", obj_elf_line, 0},
    {"symver", obj_elf_symver, 0},
    {"subsection", obj_elf_subsection, 0},
    {"vtable_inherit", obj_elf_vtable_inherit, 0},
    {"vtable_entry", obj_elf_vtable_entry, 0},
    {"gnu_attribute", obj_elf_gnu_attribute, 0},
    {"2byte", cons, 2},
    {"4byte", cons, 4},
    {"8byte", cons, 8},
    {"file", dwarf2_directive_file, 0},
    {"loc", dwarf2_directive_loc, 0},
    {"loc_mark_labels", dwarf2_directive_loc_mark_labels, 0},
    {"data", obj_elf_data, 0},
    {"offset", obj_elf_struct, 0},
    {"struct", obj_elf_struct, 0},
    {"text", obj_elf_text, 0},
    {"tls_common", obj_elf_tls_common, 0},
    {nullptr, nullptr, 0},
};

// ---------------------------------------------------------------------------
// The hooks the core calls.

const format_ops elf_format_ops = {
    obj_flavour_elf,
    false,  // no leading underscore
    true,   // section symbols are emitted
    elf_begin,
    elf_file_symbol,
    elf_frob_symbol,
    elf_frob_file,
    elf_frob_file_before_adjust,
    nullptr,  // frob_file_before_fix
    elf_frob_file_after_relocs,
    elf_s_get_size,
    elf_s_set_size,
    elf_s_get_align,
    elf_s_set_align,
    elf_s_get_other,
    elf_s_set_other,
    nullptr,  // s_get_desc
    nullptr,  // s_set_desc
    nullptr,  // s_get_type
    nullptr,  // s_set_type
    elf_copy_symbol_attributes,
    elf_generate_asm_lineno,
    elf_process_stab,
    elf_separate_stab_sections,
    elf_init_stab_section,
    elf_sec_sym_ok_for_reloc,
    elf_pop_insert,
    nullptr,  // ecoff_set_ext
    elf_obj_read_begin_hook,
    elf_obj_symbol_new_hook,
    nullptr,  // symbol_clone_hook
    elf_adjust_symtab,
};
