// The "plugin" target: a linker plug-in, loaded through the dynamic loader,
// is offered each file; the symbols it reports for a file that it claims
// become ordinary library symbols, so that the lister and the archiver can
// list and index files that only the plug-in understands.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libzel-internal.h"
#include "quill/alloc.h"
#include "quill/paths.h"
#include "simple-vector.h"
#include "zel-plugin.h"
#include "zel-link.h"
#include "zel-reloc-engine.h"

namespace {

// Where the programs are installed, and the plug-in directory beside them.
constexpr const char CONFIGURED_BINDIR[] = "/usr/local/bin";
constexpr const char PLUGIN_SUBDIRECTORY[] = "/../lib/zel-plugins";
// The running program, as the system knows it.
constexpr const char SELF_EXECUTABLE[] = "/proc/self/exe";
constexpr const char ONLOAD_ENTRY[] = "onload";
constexpr const char MESSAGE_PREFIX[] = "zel plugin: ";

constexpr int HAS_PLUGIN_UNKNOWN = -1;
constexpr int HAS_PLUGIN_NONE = 0;
constexpr int HAS_PLUGIN_LOADED = 1;

const char *plugin_name = nullptr;
const char *plugin_program_name = nullptr;
int has_plugin = HAS_PLUGIN_UNKNOWN;
ld_plugin_claim_file_handler claim_file = nullptr;
const zel_target *(*ld_plugin_object_p)(zel *) = nullptr;

// The plug-in directory, computed once from where the program really lies.
bool plugin_directory_known = false;
std::string plugin_directory;

// The sections of defined and common plug-in symbols, shared by every file.
asection make_fake_section(const char *name, flagword flags) {
  asection sec{};
  sec.name = name;
  sec.flags = flags;
  return sec;
}
asection fake_section = make_fake_section(".text", SEC_NO_FLAGS);
asection fake_common_section = make_fake_section("*COM*", IS_COMMON);

// The program's own file: the resolved path of the running executable, so
// that a bare program name never leads to a directory found through `PATH`
// (an empty or relative entry there would mean the current directory).
std::string program_location() {
  if (char *const self = realpath(SELF_EXECUTABLE, nullptr)) {
    std::string path(self);
    std::free(self);
    return path;
  }
  if (plugin_program_name != nullptr && std::strchr(plugin_program_name, '/') != nullptr)
    return plugin_program_name;
  return std::string();
}

const std::string &find_plugin_directory() {
  if (plugin_directory_known) return plugin_directory;
  plugin_directory_known = true;
  const std::string configured = std::string(CONFIGURED_BINDIR) + PLUGIN_SUBDIRECTORY;
  const std::string program = program_location();
  if (program.empty()) return plugin_directory;
  char *const relocated =
      make_relative_prefix(program.c_str(), CONFIGURED_BINDIR, configured.c_str());
  if (relocated != nullptr) {
    plugin_directory = relocated;
    std::free(relocated);
  } else {
    plugin_directory = configured;
  }
  return plugin_directory;
}

ld_plugin_status message(int, const char *format, ...) {
  std::printf("%s", MESSAGE_PREFIX);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::putchar('\n');
  return LDPS_OK;
}

ld_plugin_status register_claim_file(ld_plugin_claim_file_handler handler) {
  claim_file = handler;
  return LDPS_OK;
}

ld_plugin_status add_symbols(void *handle, int nsyms, const ld_plugin_symbol *syms) {
  zel *const azel = static_cast<zel *>(handle);
  if (azel == nullptr || nsyms < 0 || (nsyms != 0 && syms == nullptr)) return LDPS_ERR;
  plugin_data_struct *const plugin_data =
      static_cast<plugin_data_struct *>(zel_alloc(azel, sizeof(plugin_data_struct)));
  if (plugin_data == nullptr) return LDPS_ERR;
  plugin_data->nsyms = nsyms;
  plugin_data->syms = syms;
  if (nsyms != 0) azel->flags |= HAS_SYMS;
  azel->tdata.plugin_data = plugin_data;
  return LDPS_OK;
}

// The reduced transfer vector of the library's plug-in format.
ld_plugin_tv *transfer_vector() {
  static ld_plugin_tv tv[4];
  tv[0].tv_tag = LDPT_MESSAGE;
  tv[0].tv_u.tv_message = message;
  tv[1].tv_tag = LDPT_REGISTER_CLAIM_FILE_HOOK;
  tv[1].tv_u.tv_register_claim_file = register_claim_file;
  tv[2].tv_tag = LDPT_ADD_SYMBOLS;
  tv[2].tv_u.tv_add_symbols = add_symbols;
  tv[3].tv_tag = LDPT_NULL;
  tv[3].tv_u.tv_val = 0;
  return tv;
}

bool is_regular_file(const char *path) {
  struct stat statbuf;
  return stat(path, &statbuf) == 0 && S_ISREG(statbuf.st_mode);
}

// Offers the file to a plug-in: the named one, or each regular file of the
// plug-in directory until one claims it.
bool load_plugin(zel *azel) {
  if (has_plugin == HAS_PLUGIN_NONE) return false;
  if (plugin_name != nullptr) return try_load_plugin(plugin_name, azel, &has_plugin);
  if (plugin_program_name == nullptr) return false;

  // A directory that is absent (or holds no plug-in, below) is so for the
  // whole run: it is not looked at again for every file.
  const std::string &directory = find_plugin_directory();
  DIR *const dir = directory.empty() ? nullptr : opendir(directory.c_str());
  if (dir == nullptr) {
    has_plugin = HAS_PLUGIN_NONE;
    return false;
  }

  bool found = false;
  std::string path;
  while (const dirent *const entry = readdir(dir)) {
    path.assign(directory).append("/").append(entry->d_name);
    if (!is_regular_file(path.c_str())) continue;
    int valid_plugin = HAS_PLUGIN_NONE;
    found = try_load_plugin(path.c_str(), azel, &valid_plugin);
    if (has_plugin <= HAS_PLUGIN_NONE) has_plugin = valid_plugin;
    if (found) break;
  }
  closedir(dir);
  if (has_plugin == HAS_PLUGIN_UNKNOWN) has_plugin = HAS_PLUGIN_NONE;
  return found;
}

// The one stream behind the file, or null: members of an ordinary archive
// read through the archive's.
FILE *offered_stream(zel *iozel) {
  if ((iozel->flags & ZEL_IN_MEMORY) != 0 || iozel->iovec != &cache_iovec) return nullptr;
  if (iozel->iostream != nullptr) return static_cast<FILE *>(iozel->iostream);
  return zel_cache_lookup_worker(iozel, CACHE_NORMAL);
}

// A do-nothing slot that a plug-in file should never reach.
template <typename Result, typename... Args>
Result plugin_not_reached(Args...) {
  ZEL_ASSERT(false);
  return Result{};
}
template <typename... Args>
bool plugin_not_reached_true(Args...) {
  ZEL_ASSERT(false);
  return true;
}
template <typename... Args>
void plugin_not_reached_void(Args...) {
  ZEL_ASSERT(false);
}

bool plugin_is_local_label_name(zel *, const char *) { return false; }

}  // namespace

void zel_plugin_set_program_name(const char *program_name) {
  plugin_program_name = program_name;
  plugin_directory_known = false;
  plugin_directory.clear();
  // Another program may have another plug-in directory.
  if (plugin_name == nullptr) has_plugin = HAS_PLUGIN_UNKNOWN;
}

void zel_plugin_set_plugin(const char *p) {
  plugin_name = p;
  has_plugin = p != nullptr ? HAS_PLUGIN_LOADED : HAS_PLUGIN_NONE;
}

bool zel_plugin_specified_p() { return has_plugin > HAS_PLUGIN_NONE; }

bool zel_plugin_target_p(const zel_target *target) { return target == &plugin_vec; }

void register_vyn_plugin_object_p(const zel_target *(*object_p)(zel *)) {
  ld_plugin_object_p = object_p;
}

bool zel_link_plugin_object_p(zel *azel) {
  return ld_plugin_object_p != nullptr && ld_plugin_object_p(azel) != nullptr;
}

bool try_load_plugin(const char *pname, zel *azel, int *has_plugin_p) {
  *has_plugin_p = HAS_PLUGIN_NONE;
  void *const handle = dlopen(pname, RTLD_NOW);
  if (handle == nullptr) {
    _zel_error_handler("%s\n", dlerror());
    return false;
  }
  const ld_plugin_onload onload = reinterpret_cast<ld_plugin_onload>(dlsym(handle, ONLOAD_ENTRY));
  if (onload == nullptr) return false;
  // Only a handler that this plug-in registers may claim for it.
  claim_file = nullptr;
  if (onload(transfer_vector()) != LDPS_OK) return false;

  *has_plugin_p = HAS_PLUGIN_LOADED;
  azel->plugin_format = zel_plugin_no;
  if (claim_file == nullptr) return false;

  ld_plugin_input_file file{};
  file.name = azel->filename;
  file.handle = azel;
  zel *iozel = azel;
  const bool archive_member = azel->my_archive != nullptr && !azel->my_archive->is_thin_archive;
  if (archive_member) {
    iozel = azel->my_archive;
    file.offset = static_cast<off_t>(azel->origin);
    file.filesize = azel->arelt_data != nullptr ? static_cast<off_t>(arelt_size(azel)) : 0;
  }
  FILE *const stream = offered_stream(iozel);
  if (stream == nullptr) return false;
  file.fd = fileno(stream);
  if (!archive_member) {
    struct stat statbuf;
    if (fstat(file.fd, &statbuf) != 0) {
      zel_set_error(zel_error_system_call);
      return false;
    }
    file.filesize = statbuf.st_size;
  }

  // The plug-in may move the shared descriptor; the stream must not notice.
  const off_t position = lseek(file.fd, 0, SEEK_CUR);
  int claimed = 0;
  claim_file(&file, &claimed);
  if (position >= 0) lseek(file.fd, position, SEEK_SET);
  if (claimed == 0) return false;
  azel->plugin_format = zel_plugin_yes;
  return true;
}

const zel_target *zel_plugin_object_p(zel *azel) {
  if (ld_plugin_object_p != nullptr) return ld_plugin_object_p(azel);
  if (azel->plugin_format == zel_plugin_unknown && !load_plugin(azel)) {
    zel_set_error(zel_error_wrong_format);
    return nullptr;
  }
  if (azel->plugin_format != zel_plugin_yes) {
    zel_set_error(zel_error_wrong_format);
    return nullptr;
  }
  return azel->xvec;
}

long zel_plugin_get_symtab_upper_bound(zel *azel) {
  const plugin_data_struct *const plugin_data = azel->tdata.plugin_data;
  const long nsyms = plugin_data != nullptr ? plugin_data->nsyms : 0;
  return (nsyms + 1) * static_cast<long>(sizeof(asymbol *));
}

long zel_plugin_canonicalize_symtab(zel *azel, asymbol **alocation) {
  const plugin_data_struct *const plugin_data = azel->tdata.plugin_data;
  const int nsyms = plugin_data != nullptr ? plugin_data->nsyms : 0;
  asymbol *const symbols =
      nsyms != 0 ? static_cast<asymbol *>(zel_zalloc2(azel, nsyms, sizeof(asymbol))) : nullptr;
  if (nsyms != 0 && symbols == nullptr) {
    zel_set_error(zel_error_no_memory);
    return -1;
  }
  for (int i = 0; i < nsyms; ++i) {
    const ld_plugin_symbol &plugin_symbol = plugin_data->syms[i];
    asymbol *const s = &symbols[i];
    s->the_zel = azel;
    s->name = plugin_symbol.name;
    s->value = 0;
    s->udata.p = const_cast<ld_plugin_symbol *>(&plugin_symbol);
    switch (plugin_symbol.def) {
      case LDPK_DEF:
        s->flags = SYM_GLOBAL;
        s->section = &fake_section;
        break;
      case LDPK_WEAKDEF:
        s->flags = SYM_GLOBAL | SYM_WEAK;
        s->section = &fake_section;
        break;
      case LDPK_UNDEF:
        s->flags = SYM_GLOBAL;
        s->section = zel_und_section_ptr;
        break;
      case LDPK_WEAKUNDEF:
        s->flags = SYM_GLOBAL | SYM_WEAK;
        s->section = zel_und_section_ptr;
        break;
      case LDPK_COMMON:
        s->flags = SYM_GLOBAL;
        s->section = &fake_common_section;
        break;
      default:
        ZEL_ASSERT(false);
        s->flags = SYM_NO_FLAGS;
        s->section = nullptr;
        break;
    }
    alocation[i] = s;
  }
  alocation[nsyms] = nullptr;
  return nsyms;
}

asymbol *zel_plugin_make_empty_symbol(zel *azel) {
  asymbol *const symbol = static_cast<asymbol *>(zel_zalloc(azel, sizeof(asymbol)));
  if (symbol == nullptr) return nullptr;
  symbol->the_zel = azel;
  return symbol;
}

namespace {

// Plug-in objects are only read for their symbols, by the linker and the
// archiver: the private-data and core-file slots are never reached.
constexpr zel_target plugin_target() {
  zel_target vec = zel_simple_make_target({
      .name = "plugin",
      .flavour = zel_target_unknown_flavour,
      .byteorder = ZEL_ENDIAN_LITTLE,
      .object_flags = HAS_RELOC | EXEC_P | HAS_LINENO | HAS_DEBUG | HAS_SYMS | HAS_LOCALS |
                      DYNAMIC | WP_TEXT | D_PAGED,
      .section_flags = ALLOC | LOAD | RELOC | CODE | DATA | ROM | CONTENTS,
      .ar_pad_char = '/',
      .ar_max_namelen = 15,
      .match_priority = 255,
      .archives = true,
      .object_p = zel_plugin_object_p,
      .get_symtab_upper_bound = zel_plugin_get_symtab_upper_bound,
      .canonicalize_symtab = zel_plugin_canonicalize_symtab,
      .make_empty_symbol = zel_plugin_make_empty_symbol,
      .print_symbol = plugin_not_reached_void,
      .get_symbol_info = [](zel *, asymbol *symbol,
                            symbol_info *ret) { zel_symbol_info(symbol, ret); },
      .is_local_label_name = plugin_is_local_label_name,
      .sizeof_headers = plugin_not_reached<int>,
  });
  vec._zel_copy_private_zel_data = plugin_not_reached_true;
  vec._zel_merge_private_zel_data = plugin_not_reached_true;
  vec._zel_init_private_section_data = plugin_not_reached_true;
  vec._zel_copy_private_section_data = plugin_not_reached_true;
  vec._zel_copy_private_symbol_data = plugin_not_reached_true;
  vec._zel_copy_private_header_data = plugin_not_reached_true;
  vec._zel_set_private_flags = plugin_not_reached_true;
  vec._zel_print_private_zel_data = plugin_not_reached_true;
  vec._core_file_failing_command = plugin_not_reached<char *>;
  vec._core_file_failing_signal = plugin_not_reached<int>;
  vec._core_file_matches_executable_p = plugin_not_reached_true;
  vec._core_file_pid = plugin_not_reached<int>;
  return vec;
}

}  // namespace

constinit const zel_target plugin_vec = plugin_target();
