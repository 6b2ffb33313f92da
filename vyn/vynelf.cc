// The x86 ELF emulations: one template of hooks, instantiated once for each
// of the six emulations with its own copy of the hooks and of their state.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <getopt.h>

#include "quill/alloc.h"
#include "vyn.h"
#include "vynemul.h"
#include "vynfile.h"
#include "vynlang.h"
#include "vynmisc.h"
#include "vynscripts.h"
#include "vynbuildid.h"
#include "vynlex.h"
#include "vynphases.h"
#include "elf-zel-sections.h"
#include "vynneeded.h"
#include "elf-zel.h"
#include "elf-zel-link.h"
#include "elf-zel-write.h"
#include "elf/common.h"
#include "zel-error.h"

namespace {

enum : int {
  OPTION_LD_GENERATED_UNWIND_INFO = 301,
  OPTION_NO_LD_GENERATED_UNWIND_INFO = 302,
  OPTION_DISABLE_NEW_DTAGS = 400,
  OPTION_ENABLE_NEW_DTAGS = 401,
  OPTION_GROUP = 402,
  OPTION_EH_FRAME_HDR = 403,
  OPTION_EXCLUDE_LIBS = 404,
  OPTION_HASH_STYLE = 405,
  OPTION_BUILD_ID = 406,
  OPTION_AUDIT = 407,
  OPTION_COMPRESS_DEBUG = 408,
};

enum : unsigned { COMPRESS_DEBUG_NONE = 0, COMPRESS_DEBUG_GNU_ZLIB = 3, COMPRESS_DEBUG_GABI_ZLIB = 5 };

constexpr zel_vma DF_ORIGIN = 0x1, DF_BIND_NOW = 0x8;
constexpr zel_vma DF_1_NOW = 0x1, DF_1_GLOBAL = 0x2, DF_1_GROUP = 0x4, DF_1_NODELETE = 0x8,
                  DF_1_LOADFLTR = 0x10, DF_1_INITFIRST = 0x20, DF_1_NOOPEN = 0x40,
                  DF_1_ORIGIN = 0x80, DF_1_INTERPOSE = 0x400, DF_1_NODEFLIB = 0x800,
                  DF_1_NODUMP = 0x1000, DF_1_PIE = 0x08000000;

const struct option xtra_long[] = {
    {"audit", required_argument, nullptr, OPTION_AUDIT},
    {"Bgroup", no_argument, nullptr, OPTION_GROUP},
    {"build-id", optional_argument, nullptr, OPTION_BUILD_ID},
    {"compress-debug-sections", required_argument, nullptr, OPTION_COMPRESS_DEBUG},
    {"depaudit", required_argument, nullptr, 'P'},
    {"disable-new-dtags", no_argument, nullptr, OPTION_DISABLE_NEW_DTAGS},
    {"enable-new-dtags", no_argument, nullptr, OPTION_ENABLE_NEW_DTAGS},
    {"eh-frame-hdr", no_argument, nullptr, OPTION_EH_FRAME_HDR},
    {"exclude-libs", required_argument, nullptr, OPTION_EXCLUDE_LIBS},
    {"hash-style", required_argument, nullptr, OPTION_HASH_STYLE},
    {"vyn-generated-unwind-info", no_argument, nullptr, OPTION_LD_GENERATED_UNWIND_INFO},
    {"no-vyn-generated-unwind-info", no_argument, nullptr, OPTION_NO_LD_GENERATED_UNWIND_INFO},
    {nullptr, no_argument, nullptr, 0},
};
constexpr int xtra_long_count = sizeof xtra_long / sizeof xtra_long[0];  // with the terminator

// An unsigned number in any base, with nothing after it.
bool read_number(const char *text, zel_vma *value) {
  char *end = nullptr;
  errno = 0;
  *value = std::strtoull(text, &end, 0);
  return end != text && *end == '\0';
}

// Adds a name to a list joined by the rpath separator, unless it is there.
void append_to_separated_string(char **to, const char *op_arg) {
  if (*to == nullptr) {
    *to = xstrdup(op_arg);
    return;
  }
  const std::size_t len = std::strlen(op_arg);
  for (const char *p = *to; p != nullptr;) {
    if (std::strncmp(p, op_arg, len) == 0 && (p[len] == '\0' || p[len] == config.rpath_separator))
      return;
    p = std::strchr(p, config.rpath_separator);
    if (p != nullptr) ++p;
  }
  const std::size_t old_len = std::strlen(*to);
  char *joined = static_cast<char *>(xmalloc(old_len + 1 + len + 1));
  std::memcpy(joined, *to, old_len);
  joined[old_len] = config.rpath_separator;
  std::memcpy(joined + old_len + 1, op_arg, len + 1);
  std::free(*to);
  *to = joined;
}

// What distinguishes one ELF emulation from another.
struct elf_x86_params {
  const char *emulation_name;
  const char *target_name;
  const char *arch_name;
  zel_architecture arch;
  bool noreloc_overflow;  // "-z noreloc-overflow" is known
  bool bndplt;            // "-z bndplt" is known
  const vyn_builtin_scripts *scripts;
};

template <const elf_x86_params &P>
struct elf_x86_emulation {
  static inline char *audit;
  static inline char *depaudit;
  static inline char *emit_note_gnu_build_id;

  static void before_parse() {
    vynfile_set_output_arch(P.arch_name, P.arch);
    input_flags.dynamic = 1;
    config.has_shared = true;
    config.separate_code = false;
    link_info.call_nop_byte = 0x67;
    link_info.check_relocs_after_open_input = true;
    link_info.relro = true;
  }

  static void after_parse() {
    if (link_info.type == type_pie) link_info.flags_1 |= DF_1_PIE;
    after_parse_default();
  }

  static void add_options(int ns, char **shortopts, int nl, struct option **longopts, int,
                          struct option **) {
    *shortopts = static_cast<char *>(xrealloc(*shortopts, static_cast<std::size_t>(ns) + 5));
    std::memcpy(*shortopts + ns, "z:P:", 5);
    *longopts = static_cast<struct option *>(
        xrealloc(*longopts, sizeof(struct option) * static_cast<std::size_t>(nl + xtra_long_count)));
    std::memcpy(*longopts + nl, xtra_long, sizeof xtra_long);
  }

  static void page_size(const char *value, zel_vma *out, const char *message) {
    zel_vma v = 0;
    // A page size of 0 would later be divided by; it is refused with the rest.
    if (!read_number(value, &v) || v == 0 || (v & (v - 1)) != 0) einfo(message, value);
    *out = v;
  }

  static void z_option(const char *arg) {
    auto prefix = [arg](const char *kw) { return std::strncmp(arg, kw, std::strlen(kw)) == 0; };
    auto is = [arg](const char *kw) { return std::strcmp(arg, kw) == 0; };
    if (is("defs")) {
      link_info.unresolved_syms_in_objects = RM_GENERATE_ERROR;
    } else if (is("muldefs")) {
      link_info.allow_multiple_definition = true;
    } else if (prefix("max-page-size=")) {
      page_size(arg + 14, &config.maxpagesize, "%P%F: invalid maxium page size `%s'\n");
    } else if (prefix("common-page-size=")) {
      page_size(arg + 17, &config.commonpagesize, "%P%F: invalid common page size `%s'\n");
    } else if (prefix("stack-size=")) {
      zel_vma v = 0;
      if (!read_number(arg + 11, &v) || static_cast<zel_signed_vma>(v) < 0)
        einfo("%P%F: invalid stack size `%s'\n", arg + 11);
      link_info.stacksize = v == 0 ? -1 : static_cast<zel_signed_vma>(v);
    } else if (is("execstack")) {
      link_info.execstack = true;
      link_info.noexecstack = false;
    } else if (is("noexecstack")) {
      link_info.noexecstack = true;
      link_info.execstack = false;
    } else if (is("global")) {
      link_info.flags_1 |= DF_1_GLOBAL;
    } else if (is("initfirst")) {
      link_info.flags_1 |= DF_1_INITFIRST;
    } else if (is("interpose")) {
      link_info.flags_1 |= DF_1_INTERPOSE;
    } else if (is("loadfltr")) {
      link_info.flags_1 |= DF_1_LOADFLTR;
    } else if (is("nodefaultlib")) {
      link_info.flags_1 |= DF_1_NODEFLIB;
    } else if (is("nodelete")) {
      link_info.flags_1 |= DF_1_NODELETE;
    } else if (is("nodlopen")) {
      link_info.flags_1 |= DF_1_NOOPEN;
    } else if (is("nodump")) {
      link_info.flags_1 |= DF_1_NODUMP;
    } else if (is("now")) {
      link_info.flags |= DF_BIND_NOW;
      link_info.flags_1 |= DF_1_NOW;
    } else if (is("lazy")) {
      link_info.flags &= ~DF_BIND_NOW;
      link_info.flags_1 &= ~DF_1_NOW;
    } else if (is("origin")) {
      link_info.flags |= DF_ORIGIN;
      link_info.flags_1 |= DF_1_ORIGIN;
    } else if (is("combreloc")) {
      link_info.combreloc = true;
    } else if (is("nocombreloc")) {
      link_info.combreloc = false;
    } else if (is("nocopyreloc")) {
      link_info.nocopyreloc = true;
    } else if (is("relro")) {
      link_info.relro = true;
    } else if (is("norelro")) {
      link_info.relro = false;
    } else if (is("common")) {
      link_info.elf_stt_common = elf_stt_common;
    } else if (is("nocommon")) {
      link_info.elf_stt_common = no_elf_stt_common;
    } else if (is("text")) {
      link_info.error_textrel = true;
    } else if (is("notext") || is("textoff")) {
      link_info.error_textrel = false;
    } else if (is("noextern-protected-data")) {
      link_info.extern_protected_data = 0;
    } else if (is("nodynamic-undefined-weak")) {
      link_info.dynamic_undefined_weak = 0;
    } else if (P.noreloc_overflow && is("noreloc-overflow")) {
      link_info.no_reloc_overflow_check = true;
    } else if (prefix("call-nop=")) {
      const char *v = arg + 9;
      if (std::strcmp(v, "prefix-addr") == 0) {
        link_info.call_nop_as_suffix = false;
        link_info.call_nop_byte = 0x67;
      } else if (std::strcmp(v, "prefix-nop") == 0) {
        link_info.call_nop_as_suffix = false;
        link_info.call_nop_byte = 0x90;
      } else if (std::strcmp(v, "suffix-nop") == 0) {
        link_info.call_nop_as_suffix = true;
        link_info.call_nop_byte = 0x90;
      } else if (std::strncmp(v, "prefix-", 7) == 0 || std::strncmp(v, "suffix-", 7) == 0) {
        const bool suffix = v[0] == 's';
        zel_vma n = 0;
        if (!read_number(v + 7, &n))
          einfo(suffix ? "%P%F: invalid number for -z call-nop=suffix-: %s\n"
                       : "%P%F: invalid number for -z call-nop=prefix-: %s\n",
                v + 7);
        link_info.call_nop_byte = static_cast<zel_byte>(n & 0xff);
        link_info.call_nop_as_suffix = suffix;
      } else {
        einfo("%P%F: unsupported option: -z %s\n", arg);
      }
    } else if (P.bndplt && is("bndplt")) {
      link_info.bndplt = true;
    } else {
      einfo("%P: warning: -z %s ignored.\n", arg);
    }
  }

  static bool handle_option(int optc) {
    switch (optc) {
      case OPTION_BUILD_ID:
        std::free(emit_note_gnu_build_id);
        emit_note_gnu_build_id = nullptr;
        if (optarg == nullptr)
          emit_note_gnu_build_id = xstrdup("sha1");
        else if (std::strcmp(optarg, "none") != 0)
          emit_note_gnu_build_id = xstrdup(optarg);
        return true;
      case OPTION_COMPRESS_DEBUG:
        if (strcasecmp(optarg, "none") == 0)
          link_info.compress_debug = COMPRESS_DEBUG_NONE;
        else if (strcasecmp(optarg, "zlib") == 0 || strcasecmp(optarg, "zlib-gabi") == 0)
          link_info.compress_debug = COMPRESS_DEBUG_GABI_ZLIB;
        else if (strcasecmp(optarg, "zlib-gnu") == 0)
          link_info.compress_debug = COMPRESS_DEBUG_GNU_ZLIB;
        else
          einfo("%P%F: invalid --compress-debug-sections option: `%s'\n", optarg);
        return true;
      case OPTION_AUDIT:
        append_to_separated_string(&audit, optarg);
        return true;
      case 'P':
        append_to_separated_string(&depaudit, optarg);
        return true;
      case OPTION_DISABLE_NEW_DTAGS:
        link_info.new_dtags = false;
        return true;
      case OPTION_ENABLE_NEW_DTAGS:
        link_info.new_dtags = true;
        return true;
      case OPTION_EH_FRAME_HDR:
        link_info.eh_frame_hdr_type = 1;
        return true;
      case OPTION_GROUP:
        link_info.flags_1 |= DF_1_GROUP;
        link_info.unresolved_syms_in_objects = RM_GENERATE_ERROR;
        link_info.unresolved_syms_in_shared_libs = RM_GENERATE_ERROR;
        return true;
      case OPTION_EXCLUDE_LIBS:
        add_excluded_libs(optarg);
        return true;
      case OPTION_HASH_STYLE:
        link_info.emit_hash = false;
        link_info.emit_gnu_hash = false;
        if (std::strcmp(optarg, "sysv") == 0)
          link_info.emit_hash = true;
        else if (std::strcmp(optarg, "gnu") == 0)
          link_info.emit_gnu_hash = true;
        else if (std::strcmp(optarg, "both") == 0)
          link_info.emit_hash = link_info.emit_gnu_hash = true;
        else
          einfo("%P%F: invalid hash style `%s'\n", optarg);
        return true;
      case OPTION_LD_GENERATED_UNWIND_INFO:
        link_info.no_vyn_generated_unwind_info = false;
        return true;
      case OPTION_NO_LD_GENERATED_UNWIND_INFO:
        link_info.no_vyn_generated_unwind_info = true;
        return true;
      case 'z':
        z_option(optarg);
        return true;
      default:
        return false;
    }
  }

  static void list_options(std::FILE *file) {
    std::fputs("  -z noextern-protected-data  Do not treat protected data symbol as external\n", file);
    std::fputs("  -z nodynamic-undefined-weak Do not treat undefined weak symbol as dynamic\n", file);
    if (P.noreloc_overflow)
      std::fputs("  -z noreloc-overflow         Disable relocation overflow check\n", file);
    std::fputs("  -z call-nop=PADDING         Use PADDING as 1-byte NOP for branch\n", file);
    if (P.bndplt)
      std::fputs("  -z bndplt                   Always generate BND prefix in PLT entries\n", file);
  }

  static char *get_script(int *isfile) {
    *isfile = 0;
    return const_cast<char *>(vyn_choose_builtin_script(*P.scripts));
  }


  // ---- after_open: the build-ID note section.

  static bool write_build_id(zel *azel) {
    elf_obj_tdata *t = elf_tdata(azel);
    const char *style = t->o->build_id.style;
    asection *asec = t->o->build_id.sec;
    if (asec->output_section == zel_abs_section_ptr) {
      einfo("%P: warning: .note.gnu.build-id section discarded, --build-id ignored.\n");
      return true;
    }
    Elf_Internal_Shdr *i_shdr = &elf_section_data(asec->output_section)->this_hdr;
    zel_byte *contents;
    if (i_shdr->contents == nullptr) {
      if (asec->contents == nullptr)
        asec->contents = static_cast<zel_byte *>(xmalloc(static_cast<std::size_t>(asec->size)));
      contents = asec->contents;
    } else {
      contents = i_shdr->contents + asec->output_offset;
    }
    const zel_size_type desc = asec->size - 16;
    azel->xvec->zel_h_putx32(4, contents);
    azel->xvec->zel_h_putx32(desc, contents + 4);
    azel->xvec->zel_h_putx32(NT_GNU_BUILD_ID, contents + 8);
    std::memcpy(contents + 12, "GNU", 4);
    // A style whose bytes cannot be made (no random source) fails the
    // write instead of leaving a note of zeros.
    if (!generate_build_id(azel, style, get_elf_backend_data(azel)->s->checksum_contents,
                           contents + 16, static_cast<int>(desc))) {
      zel_set_error(zel_error_system_call);
      return false;
    }
    const file_ptr position = i_shdr->sh_offset + static_cast<file_ptr>(asec->output_offset);
    return zel_seek(azel, position, SEEK_SET) == 0 &&
           zel_bwrite(contents, asec->size, azel) == asec->size;
  }

  static bool setup_build_id(zel *izel) {
    const zel_size_type size = compute_build_id_size(emit_note_gnu_build_id);
    if (size == 0) {
      einfo("%P: warning: unrecognized --build-id style ignored.\n");
      return false;
    }
    const flagword flags = ALLOC | ::LOAD | IN_MEMORY | LINKER_CREATED | READONLY | DATA;
    asection *s = zel_make_section_with_flags(izel, ".note.gnu.build-id", flags);
    if (s != nullptr && elf_section_data(s) != nullptr) {
      s->alignment_power = 2;
      elf_obj_tdata *t = elf_tdata(link_info.output_zel);
      t->o->build_id.after_write_object_contents = write_build_id;
      t->o->build_id.style = emit_note_gnu_build_id;
      t->o->build_id.sec = s;
      elf_section_data(s)->this_hdr.sh_type = SHT_NOTE;
      s->size = size + 16;
      return true;
    }
    einfo("%P: warning: Cannot create .note.gnu.build-id section, --build-id ignored.\n");
    return false;
  }

  // The exception-frame data of an input: 2 compact entries, 1 DWARF-2
  // frames (an .eh_frame of no more than a terminator does not count), 0
  // none. Discarded sections do not count.
  static void note_eh_frame_kind(asection *sec, void *data) {
    int *kind = static_cast<int *>(data);
    if (sec->output_section == zel_abs_section_ptr) return;
    if (std::strncmp(sec->name, ".eh_frame_entry", 15) == 0) *kind = 2;
    if (*kind == 0 && std::strcmp(sec->name, ".eh_frame") == 0 && sec->size > 8) *kind = 1;
  }

  // Found through the file's section index where it has one: a walk would
  // read the name of every input section.
  static int eh_frame_kind(zel *input) {
    int kind = 0;
    auto *is = static_cast<lang_input_statement_type *>(input->usrdata);
    if (is != nullptr && is->the_zel == input) {
      for_each_section_beginning(is, ".eh_frame", note_eh_frame_kind, &kind);
      return kind;
    }
    for (asection *sec = input->sections; sec != nullptr && kind != 2; sec = sec->next)
      note_eh_frame_kind(sec, &kind);
    return kind;
  }

  // The section that the library fills with the lookup table of the
  // exception frames, made in the first ELF input with frame data. Compact
  // entries and DWARF-2 frames cannot be mixed in one table.
  static void make_eh_frame_hdr_section() {
    int seen = 0;
    zel *chosen = nullptr, *first = nullptr;
    bool warn = false;
    for (zel *input = link_info.input_zels; input != nullptr; input = input->link.next) {
      const int kind = eh_frame_kind(input);
      if (kind != 0) {
        // Named: the file with the DWARF-2 frames, which is the earlier
        // one even when no table was to be made in it.
        if (seen != 0 && kind != seen)
          einfo("%P%F: compact frame descriptions incompatible with DWARF2 .eh_frame from %B\n",
                kind == 1 ? input : chosen != nullptr ? chosen : first);
        if (first == nullptr) first = input;
        seen = kind;
        if (chosen == nullptr && (kind == 2 || link_info.eh_frame_hdr_type != 0)) {
          warn = true;
          if (zel_get_flavour(input) == zel_target_elf_flavour) chosen = input;
        }
      }
      if (seen == 2) link_info.eh_frame_hdr_type = 2;
    }
    eh_frame_hdr_info *hdr = elf_eh_frame_hdr_info(&link_info);
    if (chosen != nullptr && hdr != nullptr) {
      const flagword flags = get_elf_backend_data(chosen)->dynamic_sec_flags | READONLY;
      asection *s = zel_make_section_with_flags(chosen, ".eh_frame_hdr", flags);
      if (s != nullptr) {
        s->alignment_power = 2;
        hdr->hdr_sec = s;
        return;
      }
    }
    if (warn) einfo("%P: warning: Cannot create .eh_frame_hdr section, --eh-frame-hdr ignored.\n");
  }

  // Whether `sec` is still in its file's list (a section taken out of it
  // no longer links back from its old neighbour).
  static bool in_section_list(const zel *azel, const asection *sec) {
    return sec->next != nullptr ? sec->next->prev == sec : sec == azel->section_last;
  }

  // A dynamic output's linker-made sections live in its first ELF object;
  // when every object is of another format, a file made here holds them.
  static void make_dynamic_home() {
    if (elf_hash_table(&link_info) == nullptr || elf_hash_table(&link_info)->dynamic_sections_created ||
        !(zel_link_pic(&link_info) || link_info.export_dynamic || link_info.dynamic))
      return;
    bool foreign = false;
    for (zel *input = link_info.input_zels; input != nullptr; input = input->link.next) {
      if ((input->flags & DYNAMIC) != 0) continue;
      if (zel_get_flavour(input) == zel_target_elf_flavour) return;
      foreign = true;
    }
    if (!foreign) return;
    zel *const home = zel_create("linker stubs", link_info.output_zel);
    if (home == nullptr || !zel_make_writable(home))
      einfo("%P%F: cannot make the file for the dynamic sections: %E\n");
    home->flags |= ZEL_LINKER_CREATED;
    zel_set_arch_info(home, zel_get_arch_info(link_info.output_zel));
    lang_input_statement_type *const is =
        lang_add_input_file("linker stubs", lang_input_file_is_fake_enum, nullptr);
    is->the_zel = home;
    is->flags.loaded = 1;
    vynlang_add_file(is);
    if (!_zel_elf_link_create_dynamic_sections(home, &link_info))
      einfo("%P%F: failed to create dynamic sections: %E\n");
  }

  static void after_open() {
    after_open_default();
    if (zel_get_flavour(link_info.output_zel) != zel_target_elf_flavour) return;
    // The property notes of the inputs are concatenated, not merged: the
    // result would claim features (such as shadow stacks) that some of the
    // code lacks, so a final link keeps none of them.
    // Found through each file's name table: a walk would read the name of
    // every input section.
    if (!zel_link_relocatable(&link_info))
      for (zel *input = link_info.input_zels; input != nullptr; input = input->link.next)
        for (asection *sec = zel_get_section_by_name(input, ".note.gnu.property"); sec != nullptr;
             sec = zel_get_next_section_by_name(nullptr, sec))
          if (in_section_list(input, sec)) sec->flags |= EXCLUDE;
    if (emit_note_gnu_build_id != nullptr) {
      zel *found = nullptr;
      for (zel *input = link_info.input_zels; input != nullptr; input = input->link.next) {
        const lang_input_statement_type *is =
            static_cast<const lang_input_statement_type *>(input->usrdata);
        if (zel_get_flavour(input) == zel_target_elf_flavour && input->section_count != 0 &&
            (is == nullptr || !is->flags.just_syms)) {
          found = input;
          break;
        }
      }
      if (found == nullptr || !setup_build_id(found)) {
        std::free(emit_note_gnu_build_id);
        emit_note_gnu_build_id = nullptr;
      }
    }
    if (zel_link_relocatable(&link_info)) {
      // The stack marking asked for goes into the relocatable output for
      // the final link to see. A first input with a marking of its own
      // keeps it: no second section of the name is made.
      if (link_info.execstack != link_info.noexecstack && link_info.input_zels != nullptr)
        zel_make_section_with_flags(link_info.input_zels, ".note.GNU-stack",
                                    READONLY | (link_info.execstack ? CODE : 0));
      return;
    }
    make_dynamic_home();
    if (!link_info.traditional_format) make_eh_frame_hdr_section();
    if (elf_hash_table(&link_info) != nullptr) vynelf_load_needed();
    if (link_info.eh_frame_hdr_type == 2 && !zel_elf_parse_eh_frame_entries(nullptr, &link_info))
      einfo("%P%F: Failed to parse EH frame entries.\n");
  }

  // ---- before_allocation and after_allocation.

  static void find_exp_assignment(etree_type *exp) {
    while (exp != nullptr) {
      switch (exp->type.node_class) {
        case etree_binary:
          find_exp_assignment(exp->binary.lhs);
          exp = exp->binary.rhs;
          break;
        case etree_trinary:
          find_exp_assignment(exp->trinary.cond);
          find_exp_assignment(exp->trinary.lhs);
          exp = exp->trinary.rhs;
          break;
        case etree_unary:
          exp = exp->unary.child;
          break;
        case etree_assign:
        case etree_provide:
        case etree_provided:
          if (std::strcmp(exp->assign.dst, ".") != 0 &&
              !zel_elf_record_link_assignment(
                  link_info.output_zel, &link_info, exp->assign.dst,
                  exp->type.node_class != etree_assign, exp->assign.hidden))
            einfo("%P%F: failed to record assignment to %s: %E\n", exp->assign.dst);
          exp = exp->assign.src;
          break;
        default:
          return;
      }
    }
  }

  static void find_statement_assignment(lang_statement_union_type *s) {
    if (s->header.type == lang_assignment_statement_enum)
      find_exp_assignment(s->assignment_statement.exp);
  }

  static void before_allocation() {
    elf_link_hash_entry *ehdr_start = nullptr;
    zel_link_hash_type saved_type = zel_link_hash_new;
    decltype(zel_link_hash_entry::u) saved_u{};
    if (elf_hash_table(&link_info) != nullptr) {
      _zel_elf_tls_setup(link_info.output_zel, &link_info);
      if (!zel_link_relocatable(&link_info)) {
        zel_link_hash_entry *h =
            zel_link_hash_lookup(link_info.hash, "__ehdr_start", false, false, true);
        if (h != nullptr &&
            (h->type == zel_link_hash_new || h->type == zel_link_hash_undefined ||
             h->type == zel_link_hash_undefweak || h->type == zel_link_hash_common)) {
          ehdr_start = elf_link_entry(h);
          _zel_elf_link_hash_hide_symbol(&link_info, ehdr_start, true);
          if ((ehdr_start->other & 3) != 1) ehdr_start->other = (ehdr_start->other & ~3u) | 2;
          saved_type = h->type;
          saved_u = h->u;
          h->type = zel_link_hash_defined;
          h->u.def.section = zel_abs_section_ptr;
          h->u.def.value = 0;
        }
      }
      // Each assignment to a listed undefined symbol asks for the list's
      // repair; nothing walks the list until the last one is recorded.
      zel_link_hold_undef_repairs(link_info.hash);
      for_each_statement_below(statement_list.head,
                               [](lang_statement_union_type *s) { find_statement_assignment(s); });
      zel_link_end_undef_repairs(link_info.hash);
    }
    const char *rpath = command_line.rpath;
    static std::string run_path;
    if (rpath == nullptr && std::getenv("LD_RUN_PATH") != nullptr) {
      run_path = vynelf_without_empty_elements(std::getenv("LD_RUN_PATH"));
      rpath = run_path.empty() ? nullptr : run_path.c_str();
    }
    // The audit libraries of linked shared libraries audit the output's
    // dependencies.
    for (zel *izel = link_info.input_zels; izel != nullptr; izel = izel->link.next) {
      if (zel_get_flavour(izel) != zel_target_elf_flavour || elf_tdata(izel) == nullptr ||
          elf_tdata(izel)->dt_audit == nullptr)
        continue;
      const std::string audits = elf_tdata(izel)->dt_audit;
      for (std::size_t start = 0; start <= audits.size();) {
        std::size_t end = audits.find(config.rpath_separator, start);
        if (end == std::string::npos) end = audits.size();
        if (end > start)
          append_to_separated_string(&depaudit, audits.substr(start, end - start).c_str());
        start = end + 1;
      }
    }
    asection *sinterp = nullptr;
    if (!zel_elf_size_dynamic_sections(link_info.output_zel, command_line.soname, rpath,
                                       command_line.filter_shlib, audit, depaudit,
                                       command_line.auxiliary_filters, &link_info, &sinterp))
      einfo("%P%F: failed to set dynamic section sizes: %E\n");
    if (command_line.interpreter != nullptr && sinterp != nullptr) {
      sinterp->contents = reinterpret_cast<zel_byte *>(const_cast<char *>(command_line.interpreter));
      sinterp->size = std::strlen(command_line.interpreter) + 1;
    }
    for (lang_statement_union_type *f = file_chain.head; f != nullptr;
         f = f->input_statement.next) {
      lang_input_statement_type *is = &f->input_statement;
      if (is->flags.just_syms) continue;
      asection *s = zel_get_section_by_name(is->the_zel, ".gnu.warning");
      if (s == nullptr) continue;
      // Only sections with contents in the file hold a warning text; the
      // buffer is as large as what the file holds.
      std::string msg;
      if ((s->flags & CONTENTS) != 0 && s->size != 0) {
        msg.resize(static_cast<std::size_t>(s->size));
        if (!zel_get_section_contents(is->the_zel, s, msg.data(), 0, s->size))
          einfo("%F%B: Can't read contents of section .gnu.warning: %E\n", is->the_zel);
      }
      link_info.callbacks->warning(&link_info, msg.c_str(), nullptr, is->the_zel, nullptr, 0);
      if (s->output_section != nullptr && s->output_section->rawsize >= s->size)
        s->output_section->rawsize -= s->size;
      s->size = 0;
      s->flags |= EXCLUDE | KEEP;
    }
    before_allocation_default();
    if (!zel_elf_size_dynsym_hash_dynstr(link_info.output_zel, &link_info))
      einfo("%P%F: failed to set dynamic section sizes: %E\n");
    if (ehdr_start != nullptr) {
      ehdr_start->root.type = saved_type;
      ehdr_start->root.u = saved_u;
    }
  }

  // The edit of frame and stab sections reads them for the first time and
  // changes their sizes (the frame header is linker-created); the compact
  // frame table or a target's own discard step may change any section.
  static void discarded_sizes_changed() {
    bool any = link_info.eh_frame_hdr_type == 2;
    for (zel *input = link_info.input_zels; input != nullptr && !any; input = input->link.next)
      any = zel_get_flavour(input) == zel_target_elf_flavour && (input->flags & DYNAMIC) == 0 &&
            get_elf_backend_data(input)->elf_backend_discard_info != nullptr;
    if (any) {
      lang_input_sizes_changed();
      return;
    }
    lang_output_sizes_changed(zel_get_section_by_name(link_info.output_zel, ".stab"));
    lang_output_sizes_changed(zel_get_section_by_name(link_info.output_zel, ".eh_frame"));
  }

  static void after_allocation() {
    const int discarded = zel_elf_discard_info(link_info.output_zel, &link_info);
    discarded_sizes_changed();
    if (discarded < 0) {
      einfo("%X%P: .eh_frame/.stab edit: %E\n");
      return;
    }
    bool need_layout = discarded > 0;
    int tries = 10;
    do {
      lang_relax_sections(need_layout);
      need_layout = false;
      if (zel_get_flavour(link_info.output_zel) != zel_target_elf_flavour ||
          zel_link_relocatable(&link_info))
        break;
      elf_obj_tdata *t = elf_tdata(link_info.output_zel);
      const zel_size_type old_size = t->o->program_header_size;
      if (lang_phdr_list == nullptr) t->o->seg_map = nullptr;
      if (!_zel_elf_map_sections_to_segments(link_info.output_zel, &link_info))
        einfo("%F%P: map sections to segments failed: %E\n");
      if (old_size != t->o->program_header_size) {
        if (tries > 6) {
          need_layout = true;
        } else if (old_size < t->o->program_header_size) {
          need_layout = true;
        } else {
          t->o->program_header_size = old_size;
          break;
        }
      }
    } while (need_layout && --tries != 0);
    if (tries == 0) einfo("%P%F: looping in map_segments");
  }

  // ---- place_orphan.

  enum orphan_class { orphan_text, orphan_rodata, orphan_tdata, orphan_data, orphan_bss,
                      orphan_rel, orphan_interp, orphan_sdata, orphan_nonalloc };

  static inline orphan_save hold[9] = {
      {".text", ALLOC | ::LOAD | READONLY | CODE | CONTENTS, nullptr, nullptr, nullptr, nullptr},
      {".rodata", ALLOC | ::LOAD | READONLY | DATA | CONTENTS, nullptr, nullptr, nullptr, nullptr},
      {".tdata", ALLOC | ::LOAD | DATA | CONTENTS | THREAD_LOCAL, nullptr, nullptr, nullptr,
       nullptr},
      {".data", ALLOC | ::LOAD | DATA | CONTENTS, nullptr, nullptr, nullptr, nullptr},
      {".bss", ALLOC, nullptr, nullptr, nullptr, nullptr},
      {nullptr, ALLOC | ::LOAD | READONLY | DATA | CONTENTS, nullptr, nullptr, nullptr, nullptr},
      {".interp", ALLOC | ::LOAD | READONLY | DATA | CONTENTS, nullptr, nullptr, nullptr, nullptr},
      {".sdata", ALLOC | ::LOAD | DATA | CONTENTS | SMALL_DATA, nullptr, nullptr, nullptr,
       nullptr},
      {".comment", CONTENTS, nullptr, nullptr, nullptr, nullptr},
  };
  static inline bool orphan_init_done = false;

  static unsigned int elf_type_of(const asection *s) {
    if (zel_get_flavour(s->owner) != zel_target_elf_flavour || elf_section_data(s) == nullptr)
      return 0;
    return elf_section_type(s);
  }

  static lang_output_section_statement_type *place_orphan(asection *s, const char *secname,
                                                          int constraint) {
    const bool elfinput = zel_get_flavour(s->owner) == zel_target_elf_flavour;
    const unsigned int sh_type = elf_type_of(s);
    bool dynrel = false;
    if (!zel_link_relocatable(&link_info) && link_info.combreloc && (s->flags & ALLOC) != 0) {
      if (elfinput) {
        if (sh_type == SHT_RELA) {
          secname = ".rela.dyn";
          dynrel = true;
        } else if (sh_type == SHT_REL) {
          secname = ".rel.dyn";
          dynrel = true;
        }
      } else if (std::strncmp(secname, ".rel", 4) == 0) {
        secname = secname[4] == 'a' ? ".rela.dyn" : ".rel.dyn";
        dynrel = true;
      }
    }

    if (constraint == 0) {
      lang_output_section_statement_type *match_by_name = nullptr;
      bool any = false;
      for (lang_output_section_statement_type *os =
               lang_output_section_statement_lookup(secname, 0, false);
           os != nullptr; os = next_matching_output_section_statement(os, 0)) {
        any = true;
        if (os->zel_section == nullptr) {
          match_by_name = os;
          continue;
        }
        if (os->zel_section->flags == 0 ||
            (((s->flags ^ os->zel_section->flags) & (::LOAD | ALLOC)) == 0 &&
             _zel_elf_match_sections_by_type(link_info.output_zel, os->zel_section, s->owner,
                                             s))) {
          lang_add_section(&os->children, s, nullptr, os);
          return os;
        }
      }
      if (match_by_name != nullptr) {
        lang_add_section(&match_by_name->children, s, nullptr, match_by_name);
        return match_by_name;
      }
      // Statements of the name exist but none fits: a separate one is made.
      if (any) constraint = vyntok::SPECIAL;
    }

    if (!orphan_init_done) {
      for (orphan_save &h : hold) {
        if (h.name == nullptr) continue;
        h.os = lang_output_section_statement_lookup(h.name, 0, false);
        if (h.os != nullptr && h.os->flags == 0) h.os->flags = h.flags;
      }
      orphan_init_done = true;
    }

    if (!zel_link_relocatable(&link_info) && link_info.type != type_dll &&
        std::strncmp(secname, ".gnu.warning.", 13) == 0 && hold[orphan_text].os != nullptr) {
      lang_output_section_statement_type *text = hold[orphan_text].os;
      lang_add_section(&text->children, s, nullptr, text);
      return text;
    }

    flagword flags = s->flags;
    if (!zel_link_relocatable(&link_info)) {
      zel *owner = s->owner;
      for (asection *nexts = zel_get_next_section_by_name(owner, s); nexts != nullptr;
           nexts = zel_get_next_section_by_name(owner, nexts)) {
        owner = nexts->owner;
        const lang_input_statement_type *is =
            static_cast<const lang_input_statement_type *>(nexts->owner->usrdata);
        if (nexts->output_section == nullptr && (nexts->flags & EXCLUDE) == 0 &&
            ((nexts->flags ^ flags) & (::LOAD | ALLOC)) == 0 &&
            (nexts->owner->flags & DYNAMIC) == 0 && is != nullptr && !is->flags.just_syms &&
            _zel_elf_match_sections_by_type(nexts->owner, nexts, s->owner, s))
          flags = (((flags ^ READONLY) | (nexts->flags ^ READONLY)) ^ READONLY);
      }
    }

    orphan_save *place = nullptr;
    if ((flags & (ALLOC | DEBUGGING)) == 0) {
      place = &hold[orphan_nonalloc];
    } else if ((flags & ALLOC) == 0) {
      place = nullptr;
    } else if ((flags & ::LOAD) != 0 &&
               ((elfinput && sh_type == SHT_NOTE) ||
                (!elfinput && std::strncmp(secname, ".note", 5) == 0))) {
      place = &hold[orphan_interp];
    } else if ((flags & (::LOAD | CONTENTS | THREAD_LOCAL)) == 0) {
      place = &hold[orphan_bss];
    } else if ((flags & SMALL_DATA) != 0) {
      place = &hold[orphan_sdata];
    } else if ((flags & THREAD_LOCAL) != 0) {
      place = &hold[orphan_tdata];
    } else if ((flags & READONLY) == 0) {
      place = &hold[orphan_data];
    } else if ((flags & ::LOAD) != 0 &&
               ((elfinput && (sh_type == SHT_RELA || sh_type == SHT_REL)) ||
                (!elfinput && std::strncmp(secname, ".rel", 4) == 0))) {
      place = &hold[orphan_rel];
    } else if ((flags & CODE) == 0) {
      place = &hold[orphan_rodata];
    } else {
      place = &hold[orphan_text];
    }

    lang_output_section_statement_type *after = nullptr;
    if (place != nullptr) {
      if (place->os == nullptr) {
        if (place->name != nullptr)
          place->os = lang_output_section_statement_lookup(place->name, 0, false);
        else
          place->os = output_rel_find(dynrel, std::strlen(s->name) > 4 && s->name[4] == 'a');
      }
      after = place->os;
      if (after == nullptr)
        after = lang_output_section_find_by_flags(s, flags, &place->os,
                                                  _zel_elf_match_sections_by_type);
      if (after == nullptr)
        after = &lang_output_section_statement.head->output_section_statement;
    }
    return lang_insert_orphan(s, secname, constraint, after, place, nullptr, nullptr);
  }

  // The statement after which a relocation section goes.
  static lang_output_section_statement_type *output_rel_find(bool isdyn, bool rela) {
    lang_output_section_statement_type *last = nullptr;
    lang_output_section_statement_type *last_alloc = nullptr;
    lang_output_section_statement_type *last_ro_alloc = nullptr;
    lang_output_section_statement_type *last_rel = nullptr;
    lang_output_section_statement_type *last_rel_alloc = nullptr;
    for (lang_output_section_statement_type *lookup =
             &lang_output_section_statement.head->output_section_statement;
         lookup != nullptr; lookup = lookup->next) {
      if (lookup->constraint >= 0 && std::strncmp(".rel", lookup->name, 4) == 0) {
        const bool lookrela = lookup->name[4] == 'a';
        if (isdyn) break;
        if (std::strcmp(".plt", lookup->name + 4 + (lookrela ? 1 : 0)) == 0) break;
        if (rela == lookrela || last_rel == nullptr) last_rel = lookup;
        if ((rela == lookrela || last_rel_alloc == nullptr) && lookup->zel_section != nullptr &&
            (lookup->zel_section->flags & ALLOC) != 0)
          last_rel_alloc = lookup;
      }
      last = lookup;
      if (lookup->zel_section != nullptr && (lookup->zel_section->flags & ALLOC) != 0) {
        last_alloc = lookup;
        if ((lookup->zel_section->flags & READONLY) != 0) last_ro_alloc = lookup;
      }
    }
    if (last_rel_alloc != nullptr) return last_rel_alloc;
    if (last_rel != nullptr) return last_rel;
    if (last_ro_alloc != nullptr) return last_ro_alloc;
    if (last_alloc != nullptr) return last_alloc;
    return last;
  }

  static vyn_emulation_xfer_type record() {
    return vyn_emulation_xfer_type{
        .before_parse = before_parse,
        .syslib = syslib_default,
        .hll = hll_default,
        .after_parse = after_parse,
        .after_open = after_open,
        .after_allocation = after_allocation,
        .set_output_arch = set_output_arch_default,
        .choose_target = vynemul_default_target,
        .before_allocation = before_allocation,
        .get_script = get_script,
        .emulation_name = P.emulation_name,
        .target_name = P.target_name,
        .finish = finish_default,
        .create_output_section_statements = nullptr,
        .open_dynamic_archive = vynelf_open_dynamic_archive,
        .place_orphan = place_orphan,
        .set_symbols = nullptr,
        .parse_args = nullptr,
        .add_options = add_options,
        .handle_option = handle_option,
        .unrecognized_file = nullptr,
        .list_options = list_options,
        .recognized_file = vynelf_load_symbols,
        .find_potential_libraries = nullptr,
        .new_vers_pattern = nullptr,
        .extra_map_file_text = nullptr,
    };
  }
};

constexpr elf_x86_params elf_i386 = {"elf_i386", "elf32-i386", "i386", zel_arch_i386, false,
                                     false, &elf_i386_scripts};
constexpr elf_x86_params elf_iamcu = {"elf_iamcu", "elf32-iamcu", "iamcu", zel_arch_iamcu, false,
                                      false, &elf_iamcu_scripts};
constexpr elf_x86_params elf_x86_64 = {"elf_x86_64", "elf64-x86-64", "i386:x86-64",
                                       zel_arch_i386, true, true, &elf_x86_64_scripts};
constexpr elf_x86_params elf32_x86_64 = {"elf32_x86_64", "elf32-x86-64", "i386:x64-32",
                                         zel_arch_i386, true, false, &elf32_x86_64_scripts};
constexpr elf_x86_params elf_l1om = {"elf_l1om", "elf64-l1om", "l1om", zel_arch_l1om, false,
                                     false, &elf_l1om_scripts};
constexpr elf_x86_params elf_k1om = {"elf_k1om", "elf64-k1om", "k1om", zel_arch_k1om, false,
                                     false, &elf_k1om_scripts};

}  // namespace

vyn_emulation_xfer_type vyn_elf_i386_emulation = elf_x86_emulation<elf_i386>::record();
vyn_emulation_xfer_type vyn_elf_iamcu_emulation = elf_x86_emulation<elf_iamcu>::record();
vyn_emulation_xfer_type vyn_elf_x86_64_emulation = elf_x86_emulation<elf_x86_64>::record();
vyn_emulation_xfer_type vyn_elf32_x86_64_emulation = elf_x86_emulation<elf32_x86_64>::record();
vyn_emulation_xfer_type vyn_elf_l1om_emulation = elf_x86_emulation<elf_l1om>::record();
vyn_emulation_xfer_type vyn_elf_k1om_emulation = elf_x86_emulation<elf_k1om>::record();

