// Linker plug-ins: each -plugin is loaded while the options are read, its
// entry point is called with the transfer vector once they all are, its
// all-symbols-read handler runs in the link phases and may add inputs, and
// its cleanup handler runs from the exit hook.
#include "vynplugin.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "elf-zel-link.h"
#include "elf-zel.h"
#include "elf/common.h"
#include "plugin-api.h"
#include "vyn.h"
#include "vynfile.h"
#include "vynlang.h"
#include "vynmisc.h"
#include "zel-archive.h"
#include "zel-arch.h"
#include "zel-error.h"
#include "zel-link.h"
#include "zel-plugin.h"
#include "zel-section.h"
#include "zel-sections.h"
#include "zel-symbol.h"

namespace {

struct plugin_arg {
  plugin_arg *next;
  const char *arg;
};

struct plugin_t {
  plugin_t *next;
  const char *name;
  void *dlhandle;
  plugin_arg *args;
  int n_args;
  ld_plugin_claim_file_handler claim_file_handler;
  ld_plugin_all_symbols_read_handler all_symbols_read_handler;
  ld_plugin_cleanup_handler cleanup_handler;
  bool cleanup_done;
};

plugin_t *plugins_list = nullptr;
plugin_t **plugins_tail_chain_ptr = &plugins_list;
plugin_t *last_plugin = nullptr;
plugin_arg **last_plugin_args_tail_chain_ptr = nullptr;
plugin_t *called_plugin = nullptr;
const char *error_plugin = nullptr;
bool no_more_claiming = false;

// Runs one call into a plug-in with called_plugin naming it.
template <typename Fn>
ld_plugin_status call_plugin(plugin_t *p, Fn fn) {
  plugin_t *const saved = called_plugin;
  called_plugin = p;
  const ld_plugin_status status = fn();
  called_plugin = saved;
  return status;
}

// One message line through the linker's formatter; the plug-in's own text
// arrives already formatted, as an argument.
void report(std::FILE *fp, bool is_warning, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfinfo(fp, fmt, ap, is_warning);
  va_end(ap);
}

ld_plugin_status message(int level, const char *format, ...) {
  VYN_ASSERT(called_plugin != nullptr);
  // The host's formatter understands every conversion a plug-in may use.
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  const int len = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(len > 0 ? static_cast<size_t>(len) + 1 : 1, '\0');
  if (len > 0) std::vsnprintf(text.data(), text.size(), format, ap);
  va_end(ap);
  text.resize(len > 0 ? static_cast<size_t>(len) : 0);
  switch (level) {
    case LDPL_INFO:
      report(stdout, false, "%s\n", text.c_str());
      break;
    case LDPL_WARNING:
      report(stdout, true, "%P: warning: %s\n", text.c_str());
      break;
    default:
      std::fflush(stdout);
      report(stderr, true, level == LDPL_FATAL ? "%P%F: error: %s\n" : "%P%X: error: %s\n",
             text.c_str());
      std::fflush(stderr);
      break;
  }
  return LDPS_OK;
}

ld_plugin_status register_claim_file(ld_plugin_claim_file_handler handler) {
  VYN_ASSERT(called_plugin != nullptr);
  called_plugin->claim_file_handler = handler;
  return LDPS_OK;
}

ld_plugin_status register_all_symbols_read(ld_plugin_all_symbols_read_handler handler) {
  VYN_ASSERT(called_plugin != nullptr);
  called_plugin->all_symbols_read_handler = handler;
  return LDPS_OK;
}

ld_plugin_status register_cleanup(ld_plugin_cleanup_handler handler) {
  VYN_ASSERT(called_plugin != nullptr);
  called_plugin->cleanup_handler = handler;
  return LDPS_OK;
}

// One offered file; the handle the plug-ins see.  It lives in the dummy
// file's memory, so a file that is not claimed takes it along.
struct plugin_input_file_t {
  zel *azel;  // the dummy IR file
  struct {
    const void *addr;
    off_t filesize;
    off_t offset;
  } view_buffer;
  const char *name;
  int fd;
  bool use_mmap;
  off_t offset;
  off_t filesize;
  // The symbols the plug-in described, for the resolution queries, with
  // copies of their names: a plug-in may free its strings once they are
  // described.
  int nsyms;
  const char **names;
};

// The handles of claimed files, so that a plug-in's stale or wrong handle is
// refused instead of followed.
std::unordered_set<const void *> claimed_handles;
// The handle being offered, valid while its claim handler runs.
const void *offered_handle = nullptr;
long plugin_pagesize = 4096;
zel_link_callbacks plugin_callbacks;
const zel_link_callbacks *orig_callbacks = nullptr;
bool orig_notice_all = false;

plugin_input_file_t *input_of(const void *handle) {
  if (handle == nullptr) return nullptr;
  if (handle != offered_handle && claimed_handles.count(handle) == 0) return nullptr;
  return static_cast<plugin_input_file_t *>(const_cast<void *>(handle));
}

// The symbol of the dummy file that stands for one plug-in symbol.
ld_plugin_status asymbol_from_plugin_symbol(zel *azel, asymbol *asym,
                                            const ld_plugin_symbol *ldsym, const char **name_copy) {
  if (ldsym->name == nullptr) return LDPS_ERR;
  asym->the_zel = azel;
  const size_t len = std::strlen(ldsym->name);
  char *name = static_cast<char *>(zel_alloc(azel, len + 1));
  if (name == nullptr) return LDPS_ERR;
  std::memcpy(name, ldsym->name, len + 1);
  // The queries look the name up without its version.
  *name_copy = name;
  asym->name = name;
  if (ldsym->version != nullptr) {
    const size_t version_size = std::strlen(ldsym->version) + 1;
    char *full = static_cast<char *>(zel_alloc(azel, len + 1 + version_size));
    if (full == nullptr) return LDPS_ERR;
    std::memcpy(full, ldsym->name, len);
    full[len] = '@';
    std::memcpy(full + len + 1, ldsym->version, version_size);
    asym->name = full;
  }
  asym->value = 0;
  flagword flags = SYM_NO_FLAGS;
  asection *section = nullptr;
  switch (ldsym->def) {
    case LDPK_WEAKDEF:
      flags = SYM_WEAK;
      [[fallthrough]];
    case LDPK_DEF:
      flags |= SYM_GLOBAL;
      if (ldsym->comdat_key != nullptr) {
        const std::string name = std::string(".gnu.linkonce.t.") + ldsym->comdat_key;
        section = zel_get_section_by_name(azel, name.c_str());
        if (section == nullptr) {
          char *copy = static_cast<char *>(zel_alloc(azel, name.size() + 1));
          if (copy == nullptr) return LDPS_ERR;
          std::memcpy(copy, name.c_str(), name.size() + 1);
          const asection *text = zel_get_section_by_name(azel, ".text");
          section = zel_make_section_with_flags(
              azel, copy, (text != nullptr ? text->flags : SEC_NO_FLAGS) | LINK_ONCE |
                              LINK_ONCE_DISCARD);
          if (section == nullptr) return LDPS_ERR;
        }
      } else {
        section = zel_get_section_by_name(azel, ".text");
      }
      break;
    case LDPK_WEAKUNDEF:
      flags = SYM_WEAK;
      section = zel_und_section_ptr;
      break;
    case LDPK_UNDEF:
      section = zel_und_section_ptr;
      break;
    case LDPK_COMMON:
      flags = SYM_GLOBAL;
      section = zel_com_section_ptr;
      asym->value = ldsym->size;
      break;
    default:
      return LDPS_ERR;
  }
  asym->flags = flags;
  asym->section = section;

  if (zel_get_flavour(azel) == zel_target_elf_flavour) {
    // ELF symbols are made by the ELF target: the record begins with the
    // generic symbol. It is an ELF symbol only when its file holds the ELF
    // data of the target that made it.
    if (asym->the_zel == nullptr || zel_get_flavour(asym->the_zel) != zel_target_elf_flavour ||
        elf_tdata(asym->the_zel) == nullptr) {
      einfo("%P%F: %s: non-ELF symbol in ELF ZEL!\n", asym->name);
      return LDPS_ERR;
    }
    elf_symbol_type *elfsym = reinterpret_cast<elf_symbol_type *>(asym);
    if (ldsym->def == LDPK_COMMON) {
      elfsym->internal_elf_sym.st_shndx = SHN_COMMON;
      elfsym->internal_elf_sym.st_value = 1;
    }
    unsigned char visibility;
    switch (ldsym->visibility) {
      case LDPV_DEFAULT: visibility = STV_DEFAULT; break;
      case LDPV_PROTECTED: visibility = STV_PROTECTED; break;
      case LDPV_INTERNAL: visibility = STV_INTERNAL; break;
      case LDPV_HIDDEN: visibility = STV_HIDDEN; break;
      default:
        einfo("%P%F: unknown ELF symbol visibility: %d!\n", ldsym->visibility);
        return LDPS_ERR;
    }
    elfsym->internal_elf_sym.st_other =
        static_cast<unsigned char>((elfsym->internal_elf_sym.st_other & ~3u) | visibility);
  }
  return LDPS_OK;
}

ld_plugin_status add_symbols(void *handle, int nsyms, const ld_plugin_symbol *syms) {
  VYN_ASSERT(called_plugin != nullptr);
  plugin_input_file_t *input = input_of(handle);
  if (input == nullptr) return LDPS_BAD_HANDLE;
  if (nsyms < 0 || (nsyms > 0 && syms == nullptr)) return LDPS_ERR;
  // A file's symbols are described once.
  if (input->nsyms != 0) return LDPS_ERR;
  zel *azel = input->azel;
  asymbol **symptrs =
      static_cast<asymbol **>(zel_alloc(azel, (static_cast<size_t>(nsyms) + 1) * sizeof(asymbol *)));
  const char **names =
      static_cast<const char **>(zel_alloc(azel, (static_cast<size_t>(nsyms) + 1) * sizeof(char *)));
  if (symptrs == nullptr || names == nullptr) return LDPS_ERR;
  for (int n = 0; n < nsyms; ++n) {
    symptrs[n] = zel_make_empty_symbol(azel);
    if (symptrs[n] == nullptr) return LDPS_ERR;
    const ld_plugin_status rv = asymbol_from_plugin_symbol(azel, symptrs[n], &syms[n], &names[n]);
    if (rv != LDPS_OK) return rv;
  }
  input->names = names;
  symptrs[nsyms] = nullptr;
  zel_set_symtab(azel, symptrs, static_cast<unsigned int>(nsyms));
  input->nsyms = nsyms;
  return LDPS_OK;
}

ld_plugin_status get_input_file(const void *handle, ld_plugin_input_file *file) {
  VYN_ASSERT(called_plugin != nullptr);
  const plugin_input_file_t *input = input_of(handle);
  if (input == nullptr) return LDPS_BAD_HANDLE;
  if (file == nullptr) return LDPS_ERR;
  file->name = input->name;
  file->offset = input->offset;
  file->filesize = input->filesize;
  file->handle = const_cast<void *>(handle);
  return LDPS_OK;
}

ld_plugin_status release_input_file(const void *handle) {
  VYN_ASSERT(called_plugin != nullptr);
  plugin_input_file_t *input = input_of(handle);
  if (input == nullptr) return LDPS_BAD_HANDLE;
  if (input->fd != -1) {
    ::close(input->fd);
    input->fd = -1;
  }
  return LDPS_OK;
}

ld_plugin_status get_view(const void *handle, const void **viewp) {
  VYN_ASSERT(called_plugin != nullptr);
  plugin_input_file_t *input = input_of(handle);
  if (input == nullptr) return LDPS_BAD_HANDLE;
  if (viewp == nullptr) return LDPS_ERR;
  if (input->view_buffer.addr != nullptr && input->view_buffer.filesize == input->filesize &&
      input->view_buffer.offset == input->offset) {
    *viewp = input->view_buffer.addr;
    return LDPS_OK;
  }
  if (input->fd == -1) return LDPS_ERR;
  // An archive header may claim bytes the file does not have: a mapping
  // past the end would fault when read, a read would come up short.
  struct stat st;
  if (::fstat(input->fd, &st) != 0 || input->offset < 0 || input->filesize < 0 ||
      input->offset > st.st_size || input->filesize > st.st_size - input->offset)
    return LDPS_ERR;
  input->view_buffer.filesize = input->filesize;
  input->view_buffer.offset = input->offset;

  const off_t bias = input->offset % plugin_pagesize;
  const size_t size = static_cast<size_t>(input->filesize);
  const void *buffer = nullptr;
  if (size > 0) {
    void *map = ::mmap(nullptr, size + static_cast<size_t>(bias), PROT_READ, MAP_PRIVATE,
                       input->fd, input->offset - bias);
    if (map != MAP_FAILED) {
      input->use_mmap = true;
      buffer = static_cast<const char *>(map) + bias;
    }
  }
  if (buffer == nullptr) {
    input->use_mmap = false;
    if (::lseek(input->fd, input->offset, SEEK_SET) < 0) return LDPS_ERR;
    char *buf = static_cast<char *>(zel_alloc(input->azel, size > 0 ? size : 1));
    if (buf == nullptr) return LDPS_ERR;
    size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(input->fd, buf + got, size - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return LDPS_ERR;
      }
      // A file that shrank since it was measured.
      if (n == 0) return LDPS_ERR;
      got += static_cast<size_t>(n);
    }
    buffer = buf;
  }
  input->view_buffer.addr = buffer;
  *viewp = buffer;
  return LDPS_OK;
}

// The resolution of each of a claimed file's symbols; `prevailing` is what a
// definition that wins and is kept for the output is answered with.
ld_plugin_status get_symbols(const void *handle, int nsyms, ld_plugin_symbol *syms,
                             ld_plugin_symbol_resolution prevailing) {
  const plugin_input_file_t *input = input_of(handle);
  if (input == nullptr || claimed_handles.count(handle) == 0) return LDPS_BAD_HANDLE;
  if (nsyms < 0 || nsyms > input->nsyms) return LDPS_NO_SYMS;
  if (nsyms > 0 && syms == nullptr) return LDPS_ERR;
  const zel *azel = input->azel;
  for (int n = 0; n < nsyms; ++n) {
    ld_plugin_symbol &sym = syms[n];
    const char *name = input->names[n];
    zel_link_hash_entry *blhe =
        sym.def != LDPK_UNDEF
            ? zel_link_hash_lookup(link_info.hash, name, false, false, true)
            : zel_wrapped_link_hash_lookup(link_info.output_zel, &link_info, name, false, false,
                                           true);
    ld_plugin_symbol_resolution res;
    if (blhe == nullptr) {
      switch (sym.def) {
        case LDPK_UNDEF:
        case LDPK_WEAKUNDEF: res = LDPR_UNDEF; break;
        case LDPK_DEF:
        case LDPK_WEAKDEF:
        case LDPK_COMMON: res = LDPR_PREVAILING_DEF_IRONLY; break;
        default: VYN_FAIL();
      }
    } else if (blhe->type == zel_link_hash_undefined || blhe->type == zel_link_hash_undefweak) {
      res = LDPR_UNDEF;
    } else {
      if (blhe->type != zel_link_hash_defined && blhe->type != zel_link_hash_defweak &&
          blhe->type != zel_link_hash_common)
        einfo("%P%F: %s: plugin symbol table corrupt (sym type %d)\n", called_plugin->name,
              blhe->type);
      const asection *owner_sec = blhe->type == zel_link_hash_common ? blhe->u.c.p->section
                                                                      : blhe->u.def.section;
      const zel *owner = owner_sec != nullptr ? owner_sec->owner : nullptr;
      const bool by_this = owner == azel;
      const bool by_ir = owner != nullptr && (owner->flags & ZEL_PLUGIN) != 0;
      const bool by_output = owner == nullptr || owner == link_info.output_zel;
      // Whether a definition of this file that won is needed outside the
      // intermediate code.
      auto prevailing_rule = [&]() -> ld_plugin_symbol_resolution {
        if (blhe->non_ir_ref) return LDPR_PREVAILING_DEF;
        if (zel_link_relocatable(&link_info)) return prevailing;
        if (link_info.type == type_dll || link_info.export_dynamic) {
          if (zel_hide_sym_by_version(link_info.version_info, name))
            return LDPR_PREVAILING_DEF_IRONLY;
          if (zel_get_flavour(link_info.output_zel) == zel_target_elf_flavour) {
            const unsigned vis =
                ELF_ST_VISIBILITY(reinterpret_cast<const elf_link_hash_entry *>(blhe)->other);
            return vis == STV_DEFAULT || vis == STV_PROTECTED ? prevailing
                                                              : LDPR_PREVAILING_DEF_IRONLY;
          }
          return sym.visibility == LDPV_DEFAULT || sym.visibility == LDPV_PROTECTED
                     ? prevailing
                     : LDPR_PREVAILING_DEF_IRONLY;
        }
        if (entry_symbol.name != nullptr && std::strcmp(name, entry_symbol.name) == 0)
          return prevailing;
        for (const zel_sym_chain *u = entry_symbol.next; u != nullptr; u = u->next)
          if (std::strcmp(name, u->name) == 0) return prevailing;
        return LDPR_PREVAILING_DEF_IRONLY;
      };
      if (sym.def == LDPK_UNDEF || sym.def == LDPK_WEAKUNDEF || sym.def == LDPK_COMMON) {
        if (by_output) res = LDPR_RESOLVED_EXEC;
        else if (by_this) res = prevailing_rule();
        else if (by_ir) res = LDPR_RESOLVED_IR;
        else if ((owner->flags & DYNAMIC) != 0) res = LDPR_RESOLVED_DYN;
        else res = LDPR_RESOLVED_EXEC;
      } else {
        if (by_output) res = LDPR_PREEMPTED_REG;
        else if (by_this) res = prevailing_rule();
        else if (by_ir) res = LDPR_PREEMPTED_IR;
        else res = LDPR_PREEMPTED_REG;
      }
    }
    sym.resolution = res;
    if (report_plugin_symbols)
      einfo("%P: %B: symbol `%s' definition: %d, visibility: %d, resolution: %d\n", azel, name,
            sym.def, sym.visibility, res);
  }
  return LDPS_OK;
}

ld_plugin_status get_symbols_v1(const void *handle, int nsyms, ld_plugin_symbol *syms) {
  VYN_ASSERT(called_plugin != nullptr);
  return get_symbols(handle, nsyms, syms, LDPR_PREVAILING_DEF);
}
ld_plugin_status get_symbols_v2(const void *handle, int nsyms, ld_plugin_symbol *syms) {
  VYN_ASSERT(called_plugin != nullptr);
  return get_symbols(handle, nsyms, syms, LDPR_PREVAILING_DEF_IRONLY_EXP);
}

ld_plugin_status add_input(const char *name, lang_input_file_enum type) {
  VYN_ASSERT(called_plugin != nullptr);
  if (name == nullptr) return LDPS_ERR;
  // The statement keeps the name; it lives with the statements.
  const size_t len = std::strlen(name) + 1;
  char *copy = static_cast<char *>(stat_alloc(len));
  std::memcpy(copy, name, len);
  lang_input_statement_type *is = lang_add_input_file(copy, type, nullptr);
  if (is == nullptr) return LDPS_ERR;
  is->flags.lto_output = 1;
  return LDPS_OK;
}
ld_plugin_status add_input_file(const char *pathname) {
  return add_input(pathname, lang_input_file_is_file_enum);
}
ld_plugin_status add_input_library(const char *libname) {
  return add_input(libname, lang_input_file_is_l_enum);
}

ld_plugin_status set_extra_library_path(const char *path) {
  VYN_ASSERT(called_plugin != nullptr);
  if (path == nullptr) return LDPS_ERR;
  vynfile_add_library_path(path, false);
  return LDPS_OK;
}

// The fixed head of every transfer vector, in this order.
const ld_plugin_tag tv_header_tags[] = {
    LDPT_MESSAGE,           LDPT_API_VERSION,      LDPT_KELM_VYN_VERSION,
    LDPT_LINKER_OUTPUT,     LDPT_OUTPUT_NAME,      LDPT_REGISTER_CLAIM_FILE_HOOK,
    LDPT_REGISTER_ALL_SYMBOLS_READ_HOOK,           LDPT_REGISTER_CLEANUP_HOOK,
    LDPT_ADD_SYMBOLS,       LDPT_GET_INPUT_FILE,   LDPT_GET_VIEW,
    LDPT_RELEASE_INPUT_FILE, LDPT_GET_SYMBOLS,     LDPT_GET_SYMBOLS_V2,
    LDPT_ADD_INPUT_FILE,    LDPT_ADD_INPUT_LIBRARY, LDPT_SET_EXTRA_LIBRARY_PATH,
};
constexpr size_t tv_header_size = sizeof tv_header_tags / sizeof tv_header_tags[0];

void set_tv_header(ld_plugin_tv *tv) {
  for (size_t i = 0; i < tv_header_size; ++i) {
    ld_plugin_tv &e = tv[i];
    e = ld_plugin_tv{};
    e.tv_tag = tv_header_tags[i];
    switch (e.tv_tag) {
      case LDPT_MESSAGE: e.tv_u.tv_message = message; break;
      case LDPT_API_VERSION: e.tv_u.tv_val = LD_PLUGIN_API_VERSION; break;
      case LDPT_KELM_VYN_VERSION: e.tv_u.tv_val = 227; break;
      case LDPT_LINKER_OUTPUT:
        e.tv_u.tv_val = zel_link_relocatable(&link_info) ? LDPO_REL
                        : link_info.type == type_dll     ? LDPO_DYN
                        : link_info.type == type_pie     ? LDPO_PIE
                                                         : LDPO_EXEC;
        break;
      case LDPT_OUTPUT_NAME: e.tv_u.tv_string = output_filename; break;
      case LDPT_REGISTER_CLAIM_FILE_HOOK: e.tv_u.tv_register_claim_file = register_claim_file; break;
      case LDPT_REGISTER_ALL_SYMBOLS_READ_HOOK:
        e.tv_u.tv_register_all_symbols_read = register_all_symbols_read;
        break;
      case LDPT_REGISTER_CLEANUP_HOOK: e.tv_u.tv_register_cleanup = register_cleanup; break;
      case LDPT_ADD_SYMBOLS: e.tv_u.tv_add_symbols = add_symbols; break;
      case LDPT_GET_INPUT_FILE: e.tv_u.tv_get_input_file = get_input_file; break;
      case LDPT_GET_VIEW: e.tv_u.tv_get_view = get_view; break;
      case LDPT_RELEASE_INPUT_FILE: e.tv_u.tv_release_input_file = release_input_file; break;
      case LDPT_GET_SYMBOLS: e.tv_u.tv_get_symbols = get_symbols_v1; break;
      case LDPT_GET_SYMBOLS_V2: e.tv_u.tv_get_symbols = get_symbols_v2; break;
      case LDPT_ADD_INPUT_FILE: e.tv_u.tv_add_input_file = add_input_file; break;
      case LDPT_ADD_INPUT_LIBRARY: e.tv_u.tv_add_input_library = add_input_library; break;
      case LDPT_SET_EXTRA_LIBRARY_PATH:
        e.tv_u.tv_set_extra_library_path = set_extra_library_path;
        break;
      default:
        VYN_FAIL();
    }
  }
}

// The dummy file that carries a claimed input's symbols; it takes the
// output's format when the input had none the library knows.
zel *plugin_get_ir_dummy_zel(const char *name, zel *srctemplate) {
  zel_use_reserved_id = 1;
  const bool plugin_target = zel_plugin_target_p(srctemplate->xvec);
  const std::string dummy_name = std::string(name) + " (symbol from plugin)";
  zel *azel = zel_create(dummy_name.c_str(), plugin_target ? link_info.output_zel : srctemplate);
  if (azel != nullptr) {
    azel->flags |= ZEL_LINKER_CREATED | ZEL_PLUGIN;
    if (zel_make_writable(azel)) {
      bool ok = true;
      if (plugin_target) {
        // The output's machine, so that the dummy reads back in the
        // output's own format.
        if (zel_get_arch(link_info.output_zel) != zel_arch_unknown)
          zel_set_arch_info(azel, zel_get_arch_info(link_info.output_zel));
        else
          zel_set_arch_mach(azel, vynfile_output_architecture, vynfile_output_machine);
      } else {
        zel_set_arch_info(azel, zel_get_arch_info(srctemplate));
        zel_set_gp_size(azel, zel_get_gp_size(srctemplate));
        ok = srctemplate->xvec->_zel_copy_private_zel_data(srctemplate, azel);
      }
      if (ok && zel_make_section_anyway_with_flags(
                    azel, ".text",
                    CODE | CONTENTS | READONLY | ALLOC | LOAD | KEEP | EXCLUDE) != nullptr)
        return azel;
    }
  }
  einfo("could not create dummy IR zel: %F%E\n");
  return nullptr;
}

// Unmaps the view of a file that no plug-in kept.
void release_view(plugin_input_file_t *input) {
  if (!input->use_mmap || input->view_buffer.addr == nullptr) return;
  const off_t bias = input->offset % plugin_pagesize;
  ::munmap(const_cast<char *>(static_cast<const char *>(input->view_buffer.addr)) - bias,
           static_cast<size_t>(input->view_buffer.filesize + bias));
  input->use_mmap = false;
  input->view_buffer.addr = nullptr;
}

const zel_target *plugin_object_p(zel *izel) {
  // Files the plug-in layer made itself are never offered.
  if ((izel->flags & ZEL_PLUGIN) != 0) return nullptr;
  if (izel->plugin_format != zel_plugin_unknown)
    return izel->plugin_format == zel_plugin_yes ? izel->plugin_dummy_zel->xvec : nullptr;

  const bool member = izel->my_archive != nullptr && !izel->my_archive->is_thin_archive;
  const char *path = member ? zel_get_filename(izel->my_archive) : zel_get_filename(izel);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;

  zel *azel = plugin_get_ir_dummy_zel(zel_get_filename(izel), izel);
  plugin_input_file_t *input =
      static_cast<plugin_input_file_t *>(zel_zalloc(azel, sizeof(plugin_input_file_t)));
  if (input == nullptr)
    einfo("%P%F: plugin failed to allocate memory for input: %s\n",
          zel_errmsg(zel_get_error()));

  ld_plugin_input_file file{};
  if (member) {
    struct stat st;
    file.offset = static_cast<off_t>(izel->origin);
    file.filesize = zel_stat_arch_elt(izel, &st) == 0 ? st.st_size : 0;
    file.name = zel_get_filename(izel);
  } else {
    file.offset = 0;
    file.filesize = ::lseek(fd, 0, SEEK_END);
    if (file.filesize < 0) file.filesize = 0;
    // The input may be closed while the plug-in still holds the name.
    const size_t len = std::strlen(zel_get_filename(izel)) + 1;
    char *name = static_cast<char *>(zel_alloc(azel, len));
    if (name == nullptr)
      einfo("%P%F: plugin_strdup failed to allocate memory: %s\n", zel_errmsg(zel_get_error()));
    std::memcpy(name, zel_get_filename(izel), len);
    file.name = name;
  }
  file.fd = fd;
  file.handle = input;
  input->azel = azel;
  input->fd = fd;
  input->offset = file.offset;
  input->filesize = file.filesize;
  input->name = file.name;

  int claimed = 0;
  offered_handle = input;
  for (plugin_t *p = plugins_list; p != nullptr && claimed == 0; p = p->next) {
    if (p->claim_file_handler == nullptr) continue;
    const ld_plugin_status status =
        call_plugin(p, [&] { return p->claim_file_handler(&file, &claimed); });
    if (status != LDPS_OK) error_plugin = p->name;
    if (claimed != 0) claimed_handles.insert(input);
  }
  offered_handle = nullptr;
  if (error_plugin != nullptr)
    einfo("%P%F: %s: plugin reported error claiming file\n", error_plugin);

  if (input->fd != -1 && !zel_plugin_target_p(izel->xvec)) {
    ::close(input->fd);
    input->fd = -1;
  }

  if (claimed != 0) {
    izel->plugin_format = zel_plugin_yes;
    izel->plugin_dummy_zel = azel;
    if (!zel_make_readable(azel)) einfo("%P%F: %s: %E\n", zel_get_filename(azel));
    azel->no_export = izel->no_export;
    return azel->xvec;
  }
  release_view(input);
  if (input->fd != -1) ::close(input->fd);
  izel->plugin_format = zel_plugin_no;
  zel_close_all_done(azel);
  return nullptr;
}

// While plug-ins are active: a definition in a regular object replaces the
// one a plug-in described without a multiple-definition error, and every
// reference from a regular object is recorded for the resolutions.
bool plugin_notice(zel_link_info *info, zel_link_hash_entry *h, zel_link_hash_entry *inh,
                   zel *azel, asection *section, zel_vma value, flagword flags) {
  zel_link_hash_entry *orig_h = h;
  if (h != nullptr) {
    if (h->type == zel_link_hash_warning) h = h->u.i.link;
    if (azel != nullptr && (azel->flags & ZEL_PLUGIN) != 0) {
      // Nothing changes for the plug-in's own symbols.
    } else if (zel_is_ind_section(section) || (flags & SYM_INDIRECT) != 0) {
      if (h->type != zel_link_hash_new) {
        h->non_ir_ref = 1;
        if (inh != nullptr) inh->non_ir_ref = 1;
      } else if (inh != nullptr && inh->type == zel_link_hash_new) {
        inh->non_ir_ref = 1;
      }
    } else if ((flags & (SYM_WARNING | SYM_CONSTRUCTOR)) != 0) {
      // Warnings and constructors say nothing about where a symbol lives.
    } else if (zel_is_und_section(section)) {
      if ((h->type == zel_link_hash_undefined || h->type == zel_link_hash_undefweak) &&
          (h->u.undef.azel == nullptr || (h->u.undef.azel->flags & ZEL_PLUGIN) != 0))
        h->u.undef.azel = azel;
      h->non_ir_ref = 1;
    } else {
      if (zel_is_com_section(section)) h->non_ir_ref = 1;
      zel *sym_zel = nullptr;
      if (h->type == zel_link_hash_defined || h->type == zel_link_hash_defweak)
        sym_zel = h->u.def.section->owner;
      else if (h->type == zel_link_hash_common)
        sym_zel = h->u.c.p->section->owner;
      if (sym_zel != nullptr && (sym_zel->flags & ZEL_PLUGIN) != 0) {
        h->type = zel_link_hash_undefweak;
        h->u.undef.azel = sym_zel;
      }
    }
  }
  if (h == nullptr || orig_notice_all ||
      (info->notice_hash != nullptr &&
       zel_hash_lookup(info->notice_hash, orig_h->root.string, false, false) != nullptr))
    return orig_callbacks->notice(info, orig_h, inh, azel, section, value, flags);
  return true;
}

}  // namespace

bool report_plugin_symbols = false;

void plugin_opt_plugin(const char *path) {
  // A bare name is a file here, not something for the loader to search for.
  std::string name = path;
  if (name.find('/') == std::string::npos) name = "./" + name;
  void *handle = ::dlopen(name.c_str(), RTLD_NOW);
  if (handle == nullptr) einfo("%P%F: %s: error loading plugin: %s\n", path, ::dlerror());
  plugin_t *p = new plugin_t{};
  p->name = path;
  p->dlhandle = handle;
  *plugins_tail_chain_ptr = p;
  plugins_tail_chain_ptr = &p->next;
  last_plugin = p;
  last_plugin_args_tail_chain_ptr = &p->args;
}

int plugin_opt_plugin_arg(const char *arg) {
  if (last_plugin == nullptr) {
    error_plugin = "<no plugin>";
    return -1;
  }
  // Options meant for the compiler driver's own passes are not passed on.
  if (*arg == '-') {
    const char *rest = arg + 1;
    if (*rest == '-') ++rest;
    if (std::strncmp(rest, "pass-through=", 13) == 0) return 0;
  }
  plugin_arg *a = new plugin_arg{nullptr, arg};
  *last_plugin_args_tail_chain_ptr = a;
  last_plugin_args_tail_chain_ptr = &a->next;
  ++last_plugin->n_args;
  return 0;
}

bool plugin_active_plugins_p() { return plugins_list != nullptr; }

void plugin_load_plugins() {
  if (plugins_list == nullptr) return;
  int max_args = 0;
  for (plugin_t *p = plugins_list; p != nullptr; p = p->next)
    if (p->n_args > max_args) max_args = p->n_args;
  std::vector<ld_plugin_tv> tv(tv_header_size + static_cast<size_t>(max_args) + 1);
  set_tv_header(tv.data());
  for (plugin_t *p = plugins_list; p != nullptr; p = p->next) {
    void *entry = ::dlsym(p->dlhandle, "onload");
    if (entry == nullptr) entry = ::dlsym(p->dlhandle, "_onload");
    if (entry == nullptr) einfo("%P%F: %s: error loading plugin: %s\n", p->name, ::dlerror());
    size_t i = tv_header_size;
    for (plugin_arg *a = p->args; a != nullptr; a = a->next) {
      tv[i] = ld_plugin_tv{};
      tv[i].tv_tag = LDPT_OPTION;
      tv[i].tv_u.tv_string = a->arg;
      ++i;
    }
    tv[i] = ld_plugin_tv{};
    tv[i].tv_tag = LDPT_NULL;
    ld_plugin_onload onload;
    std::memcpy(&onload, &entry, sizeof onload);
    const ld_plugin_status status = call_plugin(p, [&] { return onload(tv.data()); });
    if (status != LDPS_OK) einfo("%P%F: %s: plugin error: %d\n", p->name, status);
  }
  // From now on every symbol event passes the plug-in host first.
  orig_notice_all = link_info.notice_all;
  orig_callbacks = link_info.callbacks;
  plugin_callbacks = *orig_callbacks;
  plugin_callbacks.notice = plugin_notice;
  link_info.notice_all = true;
  link_info.lto_plugin_active = true;
  link_info.callbacks = &plugin_callbacks;
  register_vyn_plugin_object_p(plugin_object_p);
  plugin_pagesize = ::sysconf(_SC_PAGESIZE);
}

void plugin_maybe_claim(lang_input_statement_type *entry) {
  VYN_ASSERT(entry->header.type == lang_input_statement_enum);
  if (plugin_object_p(entry->the_zel) == nullptr) return;
  zel *dummy = entry->the_zel->plugin_dummy_zel;
  // Archive members stay open: the archive keeps them and their names.
  if (entry->the_zel->my_archive == nullptr) zel_close(entry->the_zel);
  entry->the_zel = dummy;
  entry->flags.claimed = 1;
}

bool plugin_no_more_claiming() { return no_more_claiming; }

int plugin_call_all_symbols_read() {
  no_more_claiming = true;
  for (plugin_t *p = plugins_list; p != nullptr; p = p->next) {
    if (p->all_symbols_read_handler == nullptr) continue;
    const ld_plugin_status status = call_plugin(p, [p] { return p->all_symbols_read_handler(); });
    if (status != LDPS_OK) error_plugin = p->name;
  }
  return error_plugin != nullptr ? -1 : 0;
}

void plugin_call_cleanup() {
  for (plugin_t *p = plugins_list; p != nullptr; p = p->next) {
    if (p->cleanup_handler == nullptr || p->cleanup_done) continue;
    p->cleanup_done = true;
    const ld_plugin_status status = call_plugin(p, [p] { return p->cleanup_handler(); });
    if (status != LDPS_OK)
      info_msg("%P: %s: error in plugin cleanup: %d (ignored)\n", p->name, status);
    ::dlclose(p->dlhandle);
  }
}

const char *plugin_error_plugin() { return error_plugin != nullptr ? error_plugin : "<no plugin>"; }
