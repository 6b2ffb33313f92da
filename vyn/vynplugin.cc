// Linker plug-ins: each -plugin is loaded while the options are read, its
// entry point is called with the transfer vector once they all are, its
// all-symbols-read handler runs in the link phases and may add inputs, and
// its cleanup handler runs from the exit hook.
#include "vynplugin.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin-api.h"
#include "vyn.h"
#include "vynfile.h"
#include "vynlang.h"
#include "vynmisc.h"
#include "zel-link.h"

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

// No input file is offered to the plug-ins yet, so no handle names a file:
// the callbacks about claimed files have nothing to answer.
ld_plugin_status add_symbols(void *, int, const ld_plugin_symbol *) {
  VYN_ASSERT(called_plugin != nullptr);
  return LDPS_ERR;
}
ld_plugin_status get_symbols(const void *, int, ld_plugin_symbol *) {
  VYN_ASSERT(called_plugin != nullptr);
  return LDPS_ERR;
}
ld_plugin_status get_input_file(const void *, ld_plugin_input_file *) {
  VYN_ASSERT(called_plugin != nullptr);
  return LDPS_ERR;
}
ld_plugin_status get_view(const void *, const void **) {
  VYN_ASSERT(called_plugin != nullptr);
  return LDPS_ERR;
}
ld_plugin_status release_input_file(const void *) {
  VYN_ASSERT(called_plugin != nullptr);
  return LDPS_ERR;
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
      case LDPT_GET_SYMBOLS: e.tv_u.tv_get_symbols = get_symbols; break;
      case LDPT_GET_SYMBOLS_V2: e.tv_u.tv_get_symbols = get_symbols; break;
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

}  // namespace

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
}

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
