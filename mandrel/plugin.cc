// Linker plug-ins: the transfer vector and its callbacks, claimed files and
// their objects, the all-symbols-read phase, rescans and cleanup.
#include "mandrel/plugin.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mandrel/archive.h"
#include "mandrel/descriptors.h"
#include "mandrel/errors.h"
#include "mandrel/layout.h"
#include "mandrel/mandrel.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/readsyms.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"

namespace mandrel {

namespace {

// Handles are indexes into the manager's object list, carried as pointers.
void *handle_of(unsigned int index) {
  return reinterpret_cast<void *>(static_cast<uintptr_t>(index));
}
unsigned int index_of(const void *handle) {
  return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(handle));
}

Plugin_manager *manager() {
  Plugin_manager *m = parameters->options().plugins();
  mandrel_assert(m != nullptr);
  return m;
}

// The text of a plug-in's message, formatted by the host's own formatter
// so that every conversion the plug-in uses is understood.
std::string format_message(const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int len = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (len < 0) return format;
  std::string text(static_cast<size_t>(len) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(len));
  return text;
}

ld_plugin_status message(int level, const char *format, ...) {
  manager();
  va_list args;
  va_start(args, format);
  const std::string text = format_message(format, args);
  va_end(args);
  switch (level) {
    case LDPL_INFO:
      mandrel_info("%s", text.c_str());
      break;
    case LDPL_WARNING:
      mandrel_warning("%s", text.c_str());
      break;
    case LDPL_FATAL:
      mandrel_fatal("%s", text.c_str());
    default:
      mandrel_error("%s", text.c_str());
      break;
  }
  return LDPS_OK;
}

// A registration is only meaningful for the plug-in whose code runs.
Plugin *registering_plugin(const char *what) {
  Plugin *p = manager()->current_plugin();
  if (p == nullptr)
    mandrel_error("plugin registered a %s handler outside its onload entry point or handlers",
                  what);
  return p;
}

ld_plugin_status register_claim_file(ld_plugin_claim_file_handler handler) {
  Plugin *p = registering_plugin("claim-file");
  if (p == nullptr) return LDPS_ERR;
  p->set_claim_file_handler(handler);
  return LDPS_OK;
}

ld_plugin_status register_all_symbols_read(ld_plugin_all_symbols_read_handler handler) {
  Plugin *p = registering_plugin("all-symbols-read");
  if (p == nullptr) return LDPS_ERR;
  p->set_all_symbols_read_handler(handler);
  return LDPS_OK;
}

ld_plugin_status register_cleanup(ld_plugin_cleanup_handler handler) {
  Plugin *p = registering_plugin("cleanup");
  if (p == nullptr) return LDPS_ERR;
  p->set_cleanup_handler(handler);
  return LDPS_OK;
}

ld_plugin_status add_symbols(void *handle, int nsyms, const ld_plugin_symbol *syms) {
  return manager()->add_symbols(handle, nsyms, syms);
}

ld_plugin_status get_symbols_v1(const void *handle, int nsyms, ld_plugin_symbol *syms) {
  return manager()->get_symbols(handle, nsyms, syms, 1);
}
ld_plugin_status get_symbols_v2(const void *handle, int nsyms, ld_plugin_symbol *syms) {
  return manager()->get_symbols(handle, nsyms, syms, 2);
}
ld_plugin_status get_symbols_v3(const void *handle, int nsyms, ld_plugin_symbol *syms) {
  return manager()->get_symbols(handle, nsyms, syms, 3);
}

ld_plugin_status get_input_file(const void *handle, ld_plugin_input_file *file) {
  return manager()->get_input_file(handle, file);
}
ld_plugin_status release_input_file(const void *handle) {
  return manager()->release_input_file(handle);
}
ld_plugin_status get_view(const void *handle, const void **viewp) {
  return manager()->get_view(handle, viewp);
}
ld_plugin_status add_input_file(const char *pathname) {
  return manager()->add_input_file(pathname, false);
}
ld_plugin_status add_input_library(const char *libname) {
  return manager()->add_input_file(libname, true);
}
ld_plugin_status set_extra_library_path(const char *path) {
  return manager()->set_extra_library_path(path);
}

// Section queries: only for the ELF objects offered to a claim-file
// handler, and only while one runs.
Object *queried_object(const void *handle, ld_plugin_status *status, ld_plugin_status bad) {
  Plugin_manager *m = manager();
  if (!m->in_claim_file_handler()) {
    *status = LDPS_ERR;
    return nullptr;
  }
  Object *obj = m->get_elf_object(handle);
  if (obj == nullptr) *status = bad;
  return obj;
}

Object *queried_section(const ld_plugin_section &section, ld_plugin_status *status) {
  Object *obj = queried_object(section.handle, status, LDPS_BAD_HANDLE);
  if (obj == nullptr) return nullptr;
  if (section.shndx >= obj->shnum()) {
    obj->error("section_type: bad shndx %u >= %u", section.shndx, obj->shnum());
    *status = LDPS_ERR;
    return nullptr;
  }
  return obj;
}

ld_plugin_status get_input_section_count(const void *handle, unsigned int *count) {
  ld_plugin_status status = LDPS_OK;
  Object *obj = queried_object(handle, &status, LDPS_ERR);
  if (obj == nullptr) return status;
  *count = obj->shnum();
  return LDPS_OK;
}

ld_plugin_status get_input_section_type(const ld_plugin_section section, unsigned int *type) {
  ld_plugin_status status = LDPS_OK;
  Object *obj = queried_section(section, &status);
  if (obj == nullptr) return status;
  *type = obj->section_type(section.shndx);
  return LDPS_OK;
}

ld_plugin_status get_input_section_name(const ld_plugin_section section, char **name) {
  ld_plugin_status status = LDPS_OK;
  Object *obj = queried_section(section, &status);
  if (obj == nullptr) return status;
  if (!obj->is_locked()) return LDPS_ERR;
  const std::string text = obj->section_name(section.shndx);
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (copy == nullptr) mandrel_nomem();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  *name = copy;
  return LDPS_OK;
}

ld_plugin_status get_input_section_contents(const ld_plugin_section section,
                                            const unsigned char **contents, size_t *len) {
  ld_plugin_status status = LDPS_OK;
  Object *obj = queried_section(section, &status);
  if (obj == nullptr) return status;
  if (!obj->is_locked()) return LDPS_ERR;
  section_size_type plen = 0;
  *contents = obj->section_contents(section.shndx, &plen, false);
  *len = plen;
  return LDPS_OK;
}

ld_plugin_status get_input_section_alignment(const ld_plugin_section section,
                                             unsigned int *addralign) {
  ld_plugin_status status = LDPS_OK;
  Object *obj = queried_section(section, &status);
  if (obj == nullptr) return status;
  *addralign = static_cast<unsigned int>(obj->section_addralign(section.shndx));
  return LDPS_OK;
}

ld_plugin_status get_input_section_size(const ld_plugin_section section, uint64_t *secsize) {
  ld_plugin_status status = LDPS_OK;
  Object *obj = queried_section(section, &status);
  if (obj == nullptr) return status;
  *secsize = obj->section_size(section.shndx);
  return LDPS_OK;
}

// The ordering callbacks name sections of ordinary relocatable objects.
Relobj *ordered_object(const ld_plugin_section &section) {
  Object *obj = manager()->get_elf_object(section.handle);
  if (obj == nullptr || obj->is_dynamic()) return nullptr;
  return static_cast<Relobj *>(obj);
}

ld_plugin_status update_section_order(const ld_plugin_section *list, unsigned int count) {
  Plugin_manager *m = manager();
  if (count == 0) return LDPS_OK;
  if (list == nullptr) return LDPS_ERR;
  Layout *layout = m->layout();
  mandrel_assert(layout != nullptr);
  for (unsigned int i = 0; i < count; ++i) {
    Relobj *obj = ordered_object(list[i]);
    if (obj == nullptr) return LDPS_BAD_HANDLE;
    layout->section_order_map()[std::make_pair(obj, list[i].shndx)] = i + 1;
  }
  return LDPS_OK;
}

ld_plugin_status allow_section_ordering() {
  Layout *layout = manager()->layout();
  mandrel_assert(layout != nullptr);
  layout->set_section_ordering_specified();
  return LDPS_OK;
}

ld_plugin_status allow_unique_segment_for_sections() {
  Layout *layout = manager()->layout();
  mandrel_assert(layout != nullptr);
  layout->set_unique_segment_for_sections_specified();
  return LDPS_OK;
}

ld_plugin_status unique_segment_for_sections(const char *segment_name, uint64_t flags,
                                             uint64_t align, const ld_plugin_section *list,
                                             unsigned int count) {
  Plugin_manager *m = manager();
  if (count == 0) return LDPS_OK;
  if (list == nullptr) return LDPS_ERR;
  Layout *layout = m->layout();
  mandrel_assert(layout != nullptr);
  if (!layout->is_unique_segment_for_sections_specified()) {
    mandrel_error("plugin asked for a unique segment without allowing unique segments first");
    return LDPS_ERR;
  }
  // One record per call, shared by its sections and kept for the link.
  const Layout::Unique_segment_info *info =
      new Layout::Unique_segment_info{segment_name, flags, align};
  for (unsigned int i = 0; i < count; ++i) {
    Relobj *obj = ordered_object(list[i]);
    if (obj == nullptr) return LDPS_BAD_HANDLE;
    layout->insert_section_segment_map(std::make_pair(obj, list[i].shndx), info);
  }
  return LDPS_OK;
}

}  // namespace

// Plugin.

void Plugin::load() {
  void *handle = ::dlopen(filename_.c_str(), RTLD_NOW);
  if (handle == nullptr) {
    mandrel_error("%s: could not load plugin library: %s", filename_.c_str(), ::dlerror());
    return;
  }
  handle_ = handle;
  void *entry = ::dlsym(handle_, "onload");
  if (entry == nullptr) {
    mandrel_error("%s: could not find onload entry point", filename_.c_str());
    return;
  }
  int major = 0;
  int minor = 0;
  if (std::sscanf(get_version_string(), "%d.%d", &major, &minor) != 2) major = minor = 0;

  const General_options &options = parameters->options();
  std::vector<ld_plugin_tv> tv;
  tv.reserve(args_.size() + 29);
  auto val = [&tv](ld_plugin_tag tag, int v) {
    ld_plugin_tv e{};
    e.tv_tag = tag;
    e.tv_u.tv_val = v;
    tv.push_back(e);
  };
  auto str = [&tv](ld_plugin_tag tag, const char *s) {
    ld_plugin_tv e{};
    e.tv_tag = tag;
    e.tv_u.tv_string = s;
    tv.push_back(e);
  };
  // Each callback goes into the union member of its own type.
#define MANDREL_TV(tag, member, fn) \
  do {                              \
    ld_plugin_tv e{};               \
    e.tv_tag = tag;                 \
    e.tv_u.member = fn;             \
    tv.push_back(e);                \
  } while (0)
  MANDREL_TV(LDPT_MESSAGE, tv_message, message);
  val(LDPT_API_VERSION, LD_PLUGIN_API_VERSION);
  val(LDPT_MANDREL_VERSION, major * 100 + minor);
  val(LDPT_LINKER_OUTPUT, options.relocatable() ? LDPO_REL
                          : options.shared()    ? LDPO_DYN
                          : options.pie()       ? LDPO_PIE
                                                : LDPO_EXEC);
  str(LDPT_OUTPUT_NAME, options.output_file_name());
  for (const std::string &arg : args_) str(LDPT_OPTION, arg.c_str());
  MANDREL_TV(LDPT_REGISTER_CLAIM_FILE_HOOK, tv_register_claim_file, register_claim_file);
  MANDREL_TV(LDPT_REGISTER_ALL_SYMBOLS_READ_HOOK, tv_register_all_symbols_read,
             register_all_symbols_read);
  MANDREL_TV(LDPT_REGISTER_CLEANUP_HOOK, tv_register_cleanup, register_cleanup);
  MANDREL_TV(LDPT_ADD_SYMBOLS, tv_add_symbols, add_symbols);
  MANDREL_TV(LDPT_GET_INPUT_FILE, tv_get_input_file, get_input_file);
  MANDREL_TV(LDPT_GET_VIEW, tv_get_view, get_view);
  MANDREL_TV(LDPT_RELEASE_INPUT_FILE, tv_release_input_file, release_input_file);
  MANDREL_TV(LDPT_GET_SYMBOLS, tv_get_symbols, get_symbols_v1);
  MANDREL_TV(LDPT_GET_SYMBOLS_V2, tv_get_symbols, get_symbols_v2);
  MANDREL_TV(LDPT_GET_SYMBOLS_V3, tv_get_symbols, get_symbols_v3);
  MANDREL_TV(LDPT_ADD_INPUT_FILE, tv_add_input_file, add_input_file);
  MANDREL_TV(LDPT_ADD_INPUT_LIBRARY, tv_add_input_library, add_input_library);
  MANDREL_TV(LDPT_SET_EXTRA_LIBRARY_PATH, tv_set_extra_library_path, set_extra_library_path);
  MANDREL_TV(LDPT_GET_INPUT_SECTION_COUNT, tv_get_input_section_count, get_input_section_count);
  MANDREL_TV(LDPT_GET_INPUT_SECTION_TYPE, tv_get_input_section_type, get_input_section_type);
  MANDREL_TV(LDPT_GET_INPUT_SECTION_NAME, tv_get_input_section_name, get_input_section_name);
  MANDREL_TV(LDPT_GET_INPUT_SECTION_CONTENTS, tv_get_input_section_contents,
             get_input_section_contents);
  MANDREL_TV(LDPT_UPDATE_SECTION_ORDER, tv_update_section_order, update_section_order);
  MANDREL_TV(LDPT_ALLOW_SECTION_ORDERING, tv_allow_section_ordering, allow_section_ordering);
  MANDREL_TV(LDPT_ALLOW_UNIQUE_SEGMENT_FOR_SECTIONS, tv_allow_unique_segment_for_sections,
             allow_unique_segment_for_sections);
  MANDREL_TV(LDPT_UNIQUE_SEGMENT_FOR_SECTIONS, tv_unique_segment_for_sections,
             unique_segment_for_sections);
  MANDREL_TV(LDPT_GET_INPUT_SECTION_ALIGNMENT, tv_get_input_section_alignment,
             get_input_section_alignment);
  MANDREL_TV(LDPT_GET_INPUT_SECTION_SIZE, tv_get_input_section_size, get_input_section_size);
#undef MANDREL_TV
  val(LDPT_NULL, 0);
  mandrel_assert(tv.size() == args_.size() + 29);

  ld_plugin_onload onload;
  std::memcpy(&onload, &entry, sizeof onload);
  (*onload)(tv.data());
}

void Plugin::claim_file(const ld_plugin_input_file *file, int *claimed) const {
  *claimed = 0;
  if (claim_file_handler_ != nullptr) (*claim_file_handler_)(file, claimed);
}

void Plugin::all_symbols_read() const {
  if (all_symbols_read_handler_ != nullptr) (*all_symbols_read_handler_)();
}

void Plugin::cleanup() {
  if (cleanup_handler_ == nullptr || cleanup_done_) return;
  // Marked first: a fatal message from the handler comes back here.
  cleanup_done_ = true;
  (*cleanup_handler_)();
}

// Plugin_manager: loading and claiming.

void Plugin_manager::load_plugins(Layout *layout) {
  layout_ = layout;
  for (current_ = 0; current_ < plugins_.size(); ++current_) plugins_[current_]->load();
}

Pluginobj *Plugin_manager::claim_file(Input_file *input_file, off_t offset, off_t filesize,
                                      Object *elf_object) {
  if (in_replacement_phase_) return nullptr;
  const unsigned int handle = static_cast<unsigned int>(objects_.size());
  input_file_ = input_file;
  plugin_input_file_.name = input_file->filename().c_str();
  plugin_input_file_.fd = input_file->file().descriptor();
  plugin_input_file_.offset = offset;
  plugin_input_file_.filesize = filesize;
  plugin_input_file_.handle = handle_of(handle);
  if (elf_object != nullptr) objects_.push_back(elf_object);

  in_claim_file_handler_ = true;
  bool claimed = false;
  for (current_ = 0; current_ < plugins_.size() && !claimed; ++current_) {
    int flag = 0;
    plugins_[current_]->claim_file(&plugin_input_file_, &flag);
    claimed = flag != 0;
  }
  current_ = plugins_.size();
  in_claim_file_handler_ = false;
  if (!claimed) return nullptr;
  any_claimed_ = true;
  if (handle < objects_.size() && objects_[handle]->pluginobj() != nullptr)
    return objects_[handle]->pluginobj();
  return make_plugin_object(handle);
}

Pluginobj *Plugin_manager::make_plugin_object(unsigned int handle) {
  if (handle > objects_.size()) return nullptr;
  if (handle < objects_.size() && objects_[handle]->pluginobj() != nullptr) return nullptr;
  parameters_force_valid_target();
  const Target &target = parameters->target();
  const std::string &name = input_file_->filename();
  const off_t offset = plugin_input_file_.offset;
  const off_t filesize = plugin_input_file_.filesize;
  Pluginobj *obj;
  if (target.get_size() == 32)
    obj = target.is_big_endian()
              ? static_cast<Pluginobj *>(
                    new Sized_pluginobj<32, true>(name, input_file_, offset, filesize))
              : new Sized_pluginobj<32, false>(name, input_file_, offset, filesize);
  else if (target.get_size() == 64)
    obj = target.is_big_endian()
              ? static_cast<Pluginobj *>(
                    new Sized_pluginobj<64, true>(name, input_file_, offset, filesize))
              : new Sized_pluginobj<64, false>(name, input_file_, offset, filesize);
  else
    mandrel_unreachable();
  // The claimed file's own entry takes the object, so that every other
  // handle keeps naming what it named.
  if (handle < objects_.size())
    objects_[handle] = obj;
  else
    objects_.push_back(obj);
  return obj;
}

Pluginobj *Plugin_manager::handle_object(const void *handle) const {
  const unsigned int index = index_of(handle);
  if (index >= objects_.size() || objects_[index] == nullptr) return nullptr;
  return objects_[index]->pluginobj();
}

Object *Plugin_manager::get_elf_object(const void *handle) const {
  const unsigned int index = index_of(handle);
  if (index >= objects_.size() || objects_[index] == nullptr) return nullptr;
  return objects_[index]->pluginobj() == nullptr ? objects_[index] : nullptr;
}

ld_plugin_status Plugin_manager::add_symbols(void *handle, int nsyms,
                                             const ld_plugin_symbol *syms) {
  // Only the file being offered takes symbols: any other handle would
  // describe another file with this offer's bytes.
  if (!in_claim_file_handler_ || handle != plugin_input_file_.handle) return LDPS_ERR;
  if (nsyms < 0 || (nsyms > 0 && syms == nullptr)) return LDPS_ERR;
  Pluginobj *obj = make_plugin_object(index_of(handle));
  if (obj == nullptr) return LDPS_ERR;
  obj->store_incoming_symbols(nsyms, syms);
  return LDPS_OK;
}

ld_plugin_status Plugin_manager::get_symbols(const void *handle, int nsyms,
                                             ld_plugin_symbol *syms, int version) const {
  const Pluginobj *obj = handle_object(handle);
  if (obj == nullptr || nsyms < 0 || (nsyms > 0 && syms == nullptr)) return LDPS_ERR;
  // Resolutions exist only once the symbols are all read.
  if (symtab_ == nullptr) return LDPS_ERR;
  return obj->get_symbol_resolution_info(symtab_, nsyms, syms, version);
}

// The all-symbols-read phase and the inputs it adds.

void Plugin_manager::all_symbols_read(Workqueue *workqueue, Task *task,
                                      Input_objects *input_objects, Symbol_table *symtab,
                                      Dirsearch *dirpath, Mapfile *mapfile,
                                      Task_token **last_blocker) {
  in_replacement_phase_ = true;
  workqueue_ = workqueue;
  task_ = task;
  input_objects_ = input_objects;
  symtab_ = symtab;
  dirpath_ = dirpath;
  mapfile_ = mapfile;
  this_blocker_ = nullptr;
  for (current_ = 0; current_ < plugins_.size(); ++current_)
    plugins_[current_]->all_symbols_read();
  current_ = plugins_.size();
  if (!any_added_) {
    *last_blocker = this_blocker_;
    return;
  }
  Task_token *next_blocker = new Task_token(true);
  next_blocker->add_blocker();
  workqueue->queue(new Plugin_rescan(this_blocker_, next_blocker));
  this_blocker_ = next_blocker;
  *last_blocker = next_blocker;
}

ld_plugin_status Plugin_manager::add_input_file(const char *pathname, bool is_lib) {
  if (workqueue_ == nullptr || pathname == nullptr) return LDPS_ERR;
  added_arguments_.emplace_back(Input_file_argument(
      pathname,
      is_lib ? Input_file_argument::INPUT_FILE_TYPE_LIBRARY
             : Input_file_argument::INPUT_FILE_TYPE_FILE,
      is_lib ? extra_search_path_.c_str() : "", false, Position_dependent_options(options_)));
  Task_token *next_blocker = new Task_token(true);
  next_blocker->add_blocker();
  if (parameters->incremental())
    mandrel_error("input files added by plug-ins in --incremental mode not supported yet");
  workqueue_->queue_soon(new Read_symbols(input_objects_, symtab_, layout_, dirpath_, 0, mapfile_,
                                          &added_arguments_.back(), nullptr, nullptr,
                                          this_blocker_, next_blocker));
  this_blocker_ = next_blocker;
  any_added_ = true;
  return LDPS_OK;
}

ld_plugin_status Plugin_manager::get_input_file(const void *handle, ld_plugin_input_file *file) {
  Pluginobj *obj = handle_object(handle);
  if (obj == nullptr) return LDPS_BAD_HANDLE;
  File_read &f = obj->input_file()->file();
  // Only the all-symbols-read phase has a task to hold the file for, and a
  // file held by another task cannot be handed out.
  if (task_ == nullptr || f.is_locked()) {
    mandrel_error("%s: plugin asked for a file that is in use", obj->filename().c_str());
    return LDPS_ERR;
  }
  f.lock(task_);
  file->name = obj->filename().c_str();
  file->fd = obj->descriptor();
  file->offset = obj->offset();
  file->filesize = obj->filesize();
  file->handle = const_cast<void *>(handle);
  return LDPS_OK;
}

ld_plugin_status Plugin_manager::release_input_file(const void *handle) {
  Pluginobj *obj = handle_object(handle);
  if (obj == nullptr) return LDPS_BAD_HANDLE;
  File_read &f = obj->input_file()->file();
  if (task_ == nullptr || !f.is_locked()) {
    mandrel_error("%s: plugin released a file that it does not hold", obj->filename().c_str());
    return LDPS_ERR;
  }
  f.unlock(task_);
  return LDPS_OK;
}

ld_plugin_status Plugin_manager::get_view(const void *handle, const void **viewp) {
  // The view is of the mapped input itself, never a copy.
  if (in_claim_file_handler_) {
    *viewp = input_file_->file().get_view(plugin_input_file_.offset, 0,
                                          plugin_input_file_.filesize, false, false);
    return LDPS_OK;
  }
  Pluginobj *obj = handle_object(handle);
  if (obj == nullptr) return LDPS_BAD_HANDLE;
  // A plug-in may look without holding the file: nothing else reads a
  // claimed file any more, so its views stay.
  *viewp = obj->input_file()->file().get_view(obj->offset(), 0, obj->filesize(), false, false);
  return LDPS_OK;
}

// Rescans.

// Only what is read between the first claim and the replacement phase is
// kept: it may define what the replacement files come to need.
bool Plugin_manager::keeps_for_rescan() const { return any_claimed_ && !in_replacement_phase_; }

void Plugin_manager::save_archive(Archive *archive) {
  if (!keeps_for_rescan()) {
    delete archive;
    return;
  }
  Rescannable r;
  r.is_archive = true;
  r.u.archive = archive;
  rescannable_.push_back(r);
}

void Plugin_manager::save_input_group(Input_group *input_group) {
  if (!keeps_for_rescan()) {
    delete input_group;
    return;
  }
  Rescannable r;
  r.is_archive = false;
  r.u.input_group = input_group;
  rescannable_.push_back(r);
}

bool Plugin_manager::rescannable_defines(size_t index, Symbol *sym) const {
  const Rescannable &r = rescannable_[index];
  if (r.is_archive) return r.u.archive->defines_symbol(sym);
  for (Archive *archive : *r.u.input_group)
    if (archive->defines_symbol(sym)) return true;
  return false;
}

void Plugin_manager::rescan(Task *task) {
  const size_t scan_size = rescannable_.size();
  size_t position = 0;
  while (!undefined_symbols_.empty()) {
    if (position >= scan_size) {
      undefined_symbols_.clear();
      break;
    }
    std::vector<Symbol *> undefined;
    undefined.swap(undefined_symbols_);
    size_t best = scan_size;
    for (Symbol *sym : undefined) {
      if (!sym->is_undefined()) continue;
      undefined_symbols_.push_back(sym);
      for (size_t i = position; i < best; ++i) {
        if (rescannable_defines(i, sym)) {
          best = i;
          break;
        }
      }
    }
    if (best == scan_size) break;
    Rescannable &r = rescannable_[best];
    if (r.is_archive) {
      r.u.archive->lock(task);
      r.u.archive->add_symbols(symtab_, layout_, input_objects_, mapfile_);
      r.u.archive->unlock(task);
    } else {
      size_t saw_undefined;
      do {
        saw_undefined = symtab_->saw_undefined();
        for (Archive *archive : *r.u.input_group) {
          archive->lock(task);
          archive->add_symbols(symtab_, layout_, input_objects_, mapfile_);
          archive->unlock(task);
        }
      } while (symtab_->saw_undefined() != saw_undefined);
    }
    for (size_t i = position; i <= best; ++i) {
      if (rescannable_[i].is_archive)
        delete rescannable_[i].u.archive;
      else
        delete rescannable_[i].u.input_group;
    }
    position = best + 1;
  }
}

void Plugin_manager::apply_section_order(Layout *layout) const {
  if (!layout->is_section_ordering_specified() || options_.section_ordering_file() != nullptr)
    return;
  for (Output_section *os : layout->section_list())
    os->update_section_layout(layout->section_order_map());
}

void Plugin_manager::cleanup() {
  if (any_added_) close_all_descriptors();
  for (current_ = 0; current_ < plugins_.size(); ++current_) plugins_[current_]->cleanup();
  current_ = plugins_.size();
}

// Plug-in objects.

Pluginobj::Pluginobj(const std::string &name, Input_file *input_file, off_t offset,
                     off_t filesize)
    : Unread_sections(name, input_file, false, offset), filesize_(filesize) {
  set_is_pluginobj();
}

bool Pluginobj::include_comdat_group(const std::string &comdat_key, Layout *layout) {
  auto ins = comdat_map_.emplace(comdat_key, false);
  if (ins.second) {
    Kept_section *kept;
    ins.first->second =
        layout->find_or_add_kept_section(comdat_key, nullptr, 0, true, true, &kept);
  }
  return ins.first->second;
}

Library_base::Should_include Pluginobj::do_should_include_member(Symbol_table *symtab,
                                                                 Layout *layout,
                                                                 Read_symbols_data *,
                                                                 std::string *why) {
  char *tmpbuf = nullptr;
  size_t tmpbuflen = 0;
  for (int i = 0; i < nsyms_; ++i) {
    const ld_plugin_symbol &sym = syms_[i];
    if (sym.def == LDPK_UNDEF || sym.def == LDPK_WEAKUNDEF || sym.name == nullptr) continue;
    Symbol *found;
    if (Library_base::should_include_member(symtab, layout, sym.name, &found, why, &tmpbuf,
                                            &tmpbuflen) == Library_base::SHOULD_INCLUDE_YES) {
      std::free(tmpbuf);
      return Library_base::SHOULD_INCLUDE_YES;
    }
  }
  std::free(tmpbuf);
  return Library_base::SHOULD_INCLUDE_UNKNOWN;
}

void Pluginobj::do_for_all_global_symbols(Read_symbols_data *,
                                          Library_base::Symbol_visitor_base *v) {
  for (int i = 0; i < nsyms_; ++i)
    if (syms_[i].def != LDPK_UNDEF && syms_[i].name != nullptr) v->visit(syms_[i].name);
}

ld_plugin_status Pluginobj::get_symbol_resolution_info(Symbol_table *symtab, int nsyms,
                                                       ld_plugin_symbol *syms,
                                                       int version) const {
  // A version-1 plug-in does not know the newer answer.
  const int exported =
      version > 1 ? LDPR_PREVAILING_DEF_IRONLY_EXP : LDPR_PREVAILING_DEF;
  if (nsyms > nsyms_) return LDPS_NO_SYMS;
  if (static_cast<size_t>(nsyms) > symbols_.size()) {
    // An archive member that was never included.
    mandrel_assert(symbols_.empty());
    for (int i = 0; i < nsyms; ++i) syms[i].resolution = LDPR_PREEMPTED_REG;
    return version > 2 ? LDPS_NO_SYMS : LDPS_OK;
  }
  const General_options &options = parameters->options();
  for (int i = 0; i < nsyms; ++i) {
    ld_plugin_symbol &isym = syms[i];
    Symbol *lsym = symbols_[i];
    if (lsym == nullptr) {
      isym.resolution = LDPR_UNDEF;
      continue;
    }
    if (lsym->is_forwarder()) lsym = symtab->resolve_forwards(lsym);
    const bool by_object = lsym->source() == Symbol::FROM_OBJECT;
    const Object *owner = by_object ? lsym->object() : nullptr;
    auto prevailing = [&]() -> int {
      if (lsym->in_real_elf() || options.relocatable() ||
          (options.any_undefined() && options.is_undefined(lsym->name())))
        return LDPR_PREVAILING_DEF;
      if (lsym->in_dyn()) return exported;
      if ((options.export_dynamic() || options.shared()) &&
          (lsym->visibility() == vadeda::STV_DEFAULT ||
           lsym->visibility() == vadeda::STV_PROTECTED) &&
          !lsym->is_forced_local())
        return exported;
      return LDPR_PREVAILING_DEF_IRONLY;
    };
    int res;
    if (lsym->is_undefined()) {
      res = LDPR_UNDEF;
    } else if (isym.def == LDPK_UNDEF || isym.def == LDPK_WEAKUNDEF || isym.def == LDPK_COMMON) {
      if (owner == nullptr)
        res = LDPR_RESOLVED_EXEC;
      else if (owner == this)
        res = prevailing();
      else if (owner->pluginobj() != nullptr)
        res = LDPR_RESOLVED_IR;
      else if (owner->is_dynamic())
        res = LDPR_RESOLVED_DYN;
      else
        res = LDPR_RESOLVED_EXEC;
    } else {
      if (owner == nullptr)
        res = LDPR_PREEMPTED_REG;
      else if (owner == this)
        res = prevailing();
      else if (owner->pluginobj() != nullptr)
        res = LDPR_PREEMPTED_IR;
      else
        res = LDPR_PREEMPTED_REG;
    }
    isym.resolution = res;
  }
  return LDPS_OK;
}

template <int size, bool big_endian>
void Sized_pluginobj<size, big_endian>::do_add_symbols(Symbol_table *symtab, Read_symbols_data *,
                                                       Layout *layout) {
  symbols_.assign(static_cast<size_t>(nsyms_), nullptr);
  for (int i = 0; i < nsyms_; ++i) {
    const ld_plugin_symbol &isym = syms_[i];
    // A symbol without a name describes nothing the table could hold.
    if (isym.name == nullptr || isym.name[0] == '\0') continue;
    const char *version =
        isym.version != nullptr && isym.version[0] != '\0' ? isym.version : nullptr;
    const vadeda::STB bind =
        isym.def == LDPK_WEAKDEF || isym.def == LDPK_WEAKUNDEF ? vadeda::STB_WEAK
                                                                : vadeda::STB_GLOBAL;
    unsigned int shndx;
    switch (isym.def) {
      case LDPK_DEF:
      case LDPK_WEAKDEF:
        shndx = vadeda::SHN_ABS;
        break;
      case LDPK_COMMON:
        shndx = vadeda::SHN_COMMON;
        break;
      default:
        shndx = vadeda::SHN_UNDEF;
        break;
    }
    vadeda::STV vis;
    switch (isym.visibility) {
      case LDPV_PROTECTED:
        vis = vadeda::STV_PROTECTED;
        break;
      case LDPV_INTERNAL:
        vis = vadeda::STV_INTERNAL;
        break;
      case LDPV_HIDDEN:
        vis = vadeda::STV_HIDDEN;
        break;
      default:
        vis = vadeda::STV_DEFAULT;
        break;
    }
    // A group kept from another object makes this one's copy a reference.
    if (isym.comdat_key != nullptr && isym.comdat_key[0] != '\0' &&
        !include_comdat_group(isym.comdat_key, layout))
      shndx = vadeda::SHN_UNDEF;
    unsigned char buf[vadeda::Elf_sizes<size>::sym_size];
    vadeda::Sym_write<size, big_endian> w(buf);
    w.put_st_name(0);
    w.put_st_value(0);
    w.put_st_size(0);
    w.put_st_info(vadeda::elf_st_info(bind, vadeda::STT_NOTYPE));
    w.put_st_other(vadeda::elf_st_other(vis, 0));
    w.put_st_shndx(static_cast<vadeda::Elf_Half>(shndx));
    symbols_[i] = symtab->add_from_pluginobj<size, big_endian>(
        this, isym.name, version, vadeda::Sym<size, big_endian>(buf));
  }
}

template class Sized_pluginobj<32, false>;
template class Sized_pluginobj<32, true>;
template class Sized_pluginobj<64, false>;
template class Sized_pluginobj<64, true>;

// The tasks of the all-symbols-read phase.

Task_token *Plugin_hook::is_runnable() {
  if (this_blocker_ != nullptr && this_blocker_->is_blocked()) return this_blocker_;
  return nullptr;
}

void Plugin_hook::run(Workqueue *workqueue) {
  Plugin_manager *m = options_.plugins();
  mandrel_assert(m != nullptr);
  // The entry point is referenced from outside the plug-ins' code.
  if (Symbol *entry = symtab_->lookup(parameters->entry())) entry->set_in_real_elf();
  Task_token *last_input = this_blocker_;
  m->all_symbols_read(workqueue, this, input_objects_, symtab_, dirpath_, mapfile_,
                      &this_blocker_);
  // Nothing waits on the last command-line input's token any more.
  if (last_input != this_blocker_) delete last_input;
  workqueue->queue_soon(new Plugin_finish(this_blocker_, next_blocker_));
}

Plugin_rescan::~Plugin_rescan() { delete this_blocker_; }

Task_token *Plugin_rescan::is_runnable() {
  if (this_blocker_ != nullptr && this_blocker_->is_blocked()) return this_blocker_;
  return nullptr;
}

void Plugin_rescan::run(Workqueue *) { parameters->options().plugins()->rescan(this); }

Plugin_finish::~Plugin_finish() { delete this_blocker_; }

Task_token *Plugin_finish::is_runnable() {
  if (this_blocker_ != nullptr && this_blocker_->is_blocked()) return this_blocker_;
  return nullptr;
}

}  // namespace mandrel
