// Linker plug-ins: loading them and handing them the transfer vector, the
// files they claim and the objects that stand for those files, the
// all-symbols-read phase with the inputs they add, and their cleanup.
#ifndef MANDREL_PLUGIN_H
#define MANDREL_PLUGIN_H

#include <sys/types.h>

#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugin-api.h"
#include "mandrel/object.h"
#include "mandrel/workqueue.h"

namespace mandrel {

class Archive;
class Dirsearch;
class General_options;
class Input_argument;
class Input_group;
class Input_objects;
class Layout;
class Mapfile;
class Plugin_manager;
class Symbol;
class Symbol_table;

// One plug-in named with --plugin.
class Plugin {
 public:
  explicit Plugin(const char *filename) : filename_(filename) {}
  Plugin(const Plugin &) = delete;
  Plugin &operator=(const Plugin &) = delete;

  void load();
  void add_option(const char *arg) { args_.push_back(arg); }
  const std::string &filename() const { return filename_; }

  void claim_file(const ld_plugin_input_file *file, int *claimed) const;
  void all_symbols_read() const;
  void cleanup();

  void set_claim_file_handler(ld_plugin_claim_file_handler h) { claim_file_handler_ = h; }
  void set_all_symbols_read_handler(ld_plugin_all_symbols_read_handler h) {
    all_symbols_read_handler_ = h;
  }
  void set_cleanup_handler(ld_plugin_cleanup_handler h) { cleanup_handler_ = h; }
  bool has_claim_file_handler() const { return claim_file_handler_ != nullptr; }

 private:
  void *handle_ = nullptr;
  std::string filename_;
  std::vector<std::string> args_;
  ld_plugin_claim_file_handler claim_file_handler_ = nullptr;
  ld_plugin_all_symbols_read_handler all_symbols_read_handler_ = nullptr;
  ld_plugin_cleanup_handler cleanup_handler_ = nullptr;
  bool cleanup_done_ = false;
};

// An input file claimed by a plug-in: an object without sections whose
// symbols are the ones the plug-in described.
class Pluginobj : public Unread_sections<Object> {
 public:
  Pluginobj(const std::string &name, Input_file *input_file, off_t offset, off_t filesize);

  ld_plugin_status get_symbol_resolution_info(Symbol_table *symtab, int nsyms,
                                              ld_plugin_symbol *syms, int version) const;
  bool include_comdat_group(const std::string &comdat_key, Layout *layout);
  void store_incoming_symbols(int nsyms, const ld_plugin_symbol *syms) {
    nsyms_ = nsyms;
    syms_ = syms;
  }
  const std::string &filename() const { return input_file()->filename(); }
  int descriptor() { return input_file()->file().descriptor(); }
  off_t filesize() const { return filesize_; }

 protected:
  Pluginobj *do_pluginobj() override { return this; }
  void do_read_symbols(Read_symbols_data *) override { mandrel_unreachable(); }
  void do_layout(Symbol_table *, Layout *, Read_symbols_data *) override { mandrel_unreachable(); }
  Library_base::Should_include do_should_include_member(Symbol_table *symtab, Layout *layout,
                                                        Read_symbols_data *,
                                                        std::string *why) override;
  void do_for_all_global_symbols(Read_symbols_data *,
                                 Library_base::Symbol_visitor_base *v) override;
  const unsigned char *do_section_contents(unsigned int, section_size_type *, bool) override {
    mandrel_unreachable();
  }
  std::string do_section_name(unsigned int) const override { mandrel_unreachable(); }
  void do_get_global_symbol_counts(const Symbol_table *, size_t *defined,
                                   size_t *used) const override {
    *defined = 0;
    *used = 0;
  }
  void do_for_all_local_got_entries(Got_offset_list::Visitor *) const override {
    mandrel_unreachable();
  }

  int nsyms_ = 0;
  const ld_plugin_symbol *syms_ = nullptr;
  std::vector<Symbol *> symbols_;
  off_t filesize_;
  std::unordered_map<std::string, bool> comdat_map_;
};

template <int size, bool big_endian>
class Sized_pluginobj : public Pluginobj {
 public:
  Sized_pluginobj(const std::string &name, Input_file *input_file, off_t offset, off_t filesize)
      : Pluginobj(name, input_file, offset, filesize) {}
  int elfsize() const override { mandrel_unreachable(); }
  bool is_big_endian() const override { mandrel_unreachable(); }

 protected:
  void do_add_symbols(Symbol_table *symtab, Read_symbols_data *, Layout *layout) override;
};

// The plug-ins of one link and everything they share.
class Plugin_manager {
 public:
  explicit Plugin_manager(const General_options &options) : options_(options) {}
  Plugin_manager(const Plugin_manager &) = delete;
  Plugin_manager &operator=(const Plugin_manager &) = delete;

  void add_plugin(const char *filename) {
    plugins_.push_back(new Plugin(filename));
    current_ = plugins_.size();
  }
  void add_plugin_option(const char *opt) { plugins_.back()->add_option(opt); }

  void load_plugins(Layout *layout);
  Pluginobj *claim_file(Input_file *input_file, off_t offset, off_t filesize, Object *elf_object);
  void all_symbols_read(Workqueue *workqueue, Task *task, Input_objects *input_objects,
                        Symbol_table *symtab, Dirsearch *dirpath, Mapfile *mapfile,
                        Task_token **last_blocker);
  void cleanup();

  // Archives and groups kept for rescanning once replacement files arrive.
  void save_archive(Archive *archive);
  void save_input_group(Input_group *input_group);
  void new_undefined_symbol(Symbol *sym) {
    if (in_replacement_phase_) undefined_symbols_.push_back(sym);
  }
  void rescan(Task *task);
  bool in_replacement_phase() const { return in_replacement_phase_; }
  // The middle step's share: plug-in section order for the output sections.
  void apply_section_order(Layout *layout) const;

  // Behind the callbacks.
  Pluginobj *make_plugin_object(unsigned int handle);
  Object *get_elf_object(const void *handle) const;
  ld_plugin_status add_symbols(void *handle, int nsyms, const ld_plugin_symbol *syms);
  ld_plugin_status get_symbols(const void *handle, int nsyms, ld_plugin_symbol *syms,
                               int version) const;
  ld_plugin_status get_input_file(const void *handle, ld_plugin_input_file *file);
  ld_plugin_status release_input_file(const void *handle);
  ld_plugin_status get_view(const void *handle, const void **viewp);
  ld_plugin_status add_input_file(const char *pathname, bool is_lib);
  ld_plugin_status set_extra_library_path(const char *path) {
    extra_search_path_ = path;
    return LDPS_OK;
  }
  Plugin *current_plugin() const {
    return current_ < plugins_.size() ? plugins_[current_] : nullptr;
  }
  bool in_claim_file_handler() const { return in_claim_file_handler_; }
  Layout *layout() const { return layout_; }

 private:
  struct Rescannable {
    bool is_archive;
    union {
      Archive *archive;
      Input_group *input_group;
    } u;
  };
  Pluginobj *handle_object(const void *handle) const;
  bool rescannable_defines(size_t index, Symbol *sym) const;
  bool keeps_for_rescan() const;

  std::vector<Plugin *> plugins_;
  size_t current_ = 0;
  std::vector<Object *> objects_;
  Input_file *input_file_ = nullptr;
  ld_plugin_input_file plugin_input_file_{};
  std::vector<Rescannable> rescannable_;
  std::vector<Symbol *> undefined_symbols_;
  bool any_claimed_ = false;
  bool in_replacement_phase_ = false;
  bool any_added_ = false;
  bool in_claim_file_handler_ = false;
  const General_options &options_;
  Workqueue *workqueue_ = nullptr;
  Task *task_ = nullptr;
  Input_objects *input_objects_ = nullptr;
  Symbol_table *symtab_ = nullptr;
  Layout *layout_ = nullptr;
  Dirsearch *dirpath_ = nullptr;
  Mapfile *mapfile_ = nullptr;
  Task_token *this_blocker_ = nullptr;
  std::string extra_search_path_;
  // The arguments of added inputs live as long as their read tasks may.
  std::list<Input_argument> added_arguments_;
};

// The all-symbols-read phase: runs once the last command-line input's
// symbols are in.
class Plugin_hook : public Task {
 public:
  Plugin_hook(const General_options &options, Input_objects *input_objects, Symbol_table *symtab,
              Dirsearch *dirpath, Mapfile *mapfile, Task_token *this_blocker,
              Task_token *next_blocker)
      : options_(options), input_objects_(input_objects), symtab_(symtab), dirpath_(dirpath),
        mapfile_(mapfile), this_blocker_(this_blocker), next_blocker_(next_blocker) {}
  Task_token *is_runnable() override;
  void locks(Task_locker *) override {}
  void run(Workqueue *) override;
  std::string get_name() const override { return "Plugin_hook"; }

 private:
  const General_options &options_;
  Input_objects *input_objects_;
  Symbol_table *symtab_;
  Dirsearch *dirpath_;
  Mapfile *mapfile_;
  Task_token *this_blocker_;
  Task_token *next_blocker_;
};

// Rescans the saved archives once every added input is read.
class Plugin_rescan : public Task {
 public:
  Plugin_rescan(Task_token *this_blocker, Task_token *next_blocker)
      : this_blocker_(this_blocker), next_blocker_(next_blocker) {}
  ~Plugin_rescan() override;
  Task_token *is_runnable() override;
  void locks(Task_locker *tl) override { tl->add(this, next_blocker_); }
  void run(Workqueue *) override;
  std::string get_name() const override { return "Plugin_rescan"; }

 private:
  Task_token *this_blocker_;
  Task_token *next_blocker_;
};

// Releases the next step of the link after the plug-in phase.
class Plugin_finish : public Task {
 public:
  Plugin_finish(Task_token *this_blocker, Task_token *next_blocker)
      : this_blocker_(this_blocker), next_blocker_(next_blocker) {}
  ~Plugin_finish() override;
  Task_token *is_runnable() override;
  void locks(Task_locker *tl) override { tl->add(this, next_blocker_); }
  void run(Workqueue *) override {}
  std::string get_name() const override { return "Plugin_finish"; }

 private:
  Task_token *this_blocker_;
  Task_token *next_blocker_;
};

}  // namespace mandrel

#endif
