// The x86 ELF emulations: one template of hooks, instantiated once for each
// of the six emulations with its own copy of the hooks and of their state.
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "quill/alloc.h"
#include "vyn.h"
#include "vynemul.h"
#include "vynfile.h"
#include "vynlang.h"
#include "vynmisc.h"
#include "vynscripts.h"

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

  static vyn_emulation_xfer_type record() {
    return vyn_emulation_xfer_type{
        .before_parse = before_parse,
        .syslib = syslib_default,
        .hll = hll_default,
        .after_parse = after_parse,
        .after_open = after_open_default,
        .after_allocation = after_allocation_default,
        .set_output_arch = set_output_arch_default,
        .choose_target = vynemul_default_target,
        .before_allocation = before_allocation_default,
        .get_script = get_script,
        .emulation_name = P.emulation_name,
        .target_name = P.target_name,
        .finish = finish_default,
        .create_output_section_statements = nullptr,
        .open_dynamic_archive = nullptr,
        .place_orphan = nullptr,
        .set_symbols = nullptr,
        .parse_args = nullptr,
        .add_options = add_options,
        .handle_option = handle_option,
        .unrecognized_file = nullptr,
        .list_options = list_options,
        .recognized_file = nullptr,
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

// The a.out emulation's own hooks come later; until then it runs on the
// defaults.
void i386linux_before_parse() {}
char *i386linux_get_script(int *isfile) {
  *isfile = 0;
  return const_cast<char *>("");
}

}  // namespace

vyn_emulation_xfer_type vyn_elf_i386_emulation = elf_x86_emulation<elf_i386>::record();
vyn_emulation_xfer_type vyn_elf_iamcu_emulation = elf_x86_emulation<elf_iamcu>::record();
vyn_emulation_xfer_type vyn_elf_x86_64_emulation = elf_x86_emulation<elf_x86_64>::record();
vyn_emulation_xfer_type vyn_elf32_x86_64_emulation = elf_x86_emulation<elf32_x86_64>::record();
vyn_emulation_xfer_type vyn_elf_l1om_emulation = elf_x86_emulation<elf_l1om>::record();
vyn_emulation_xfer_type vyn_elf_k1om_emulation = elf_x86_emulation<elf_k1om>::record();

vyn_emulation_xfer_type vyn_i386linux_emulation = {
    .before_parse = i386linux_before_parse,
    .syslib = syslib_default,
    .hll = hll_default,
    .after_parse = after_parse_default,
    .after_open = after_open_default,
    .after_allocation = after_allocation_default,
    .set_output_arch = set_output_arch_default,
    .choose_target = vynemul_default_target,
    .before_allocation = before_allocation_default,
    .get_script = i386linux_get_script,
    .emulation_name = "i386linux",
    .target_name = "a.out-i386-linux",
    .finish = finish_default,
    .create_output_section_statements = nullptr,
    .open_dynamic_archive = nullptr,
    .place_orphan = nullptr,
    .set_symbols = nullptr,
    .parse_args = nullptr,
    .add_options = nullptr,
    .handle_option = nullptr,
    .unrecognized_file = nullptr,
    .list_options = nullptr,
    .recognized_file = nullptr,
    .find_potential_libraries = nullptr,
    .new_vers_pattern = nullptr,
    .extra_map_file_text = nullptr,
};
