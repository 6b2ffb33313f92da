// The read-symbols tasks.
#include "mandrel/readsyms.h"

#include <sys/stat.h>

#include <cstring>

#include "mandrel/archive.h"
#include "mandrel/dirsearch.h"
#include "mandrel/errors.h"
#include "mandrel/fileread.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/plugin.h"
#include "mandrel/incremental.h"
#include "mandrel/layout.h"
#include "mandrel/script.h"
#include "mandrel/symtab.h"

namespace mandrel {

Input_group::~Input_group() {
  for (Archive *a : archives_) delete a;
}

void Input_group::add_archive(Archive *arch) {
  archives_.push_back(arch);
  recorded_libraries_.push_back(arch);
}

static bool needs_search(const Input_argument *arg) {
  if (!arg->is_file()) return false;
  const Input_file_argument &f = arg->file();
  return f.is_lib() || f.is_searched_file() || f.extra_search_path() != nullptr;
}

Task_token *Read_symbols::is_runnable() {
  if (needs_search(input_argument_) && dirpath_->token()->is_blocked()) return dirpath_->token();
  return nullptr;
}

void Read_symbols::locks(Task_locker *tl) {
  if (member_ != nullptr) tl->add(this, next_blocker_);
}

void Read_symbols::run(Workqueue *workqueue) {
  if (!do_read_symbols(workqueue) && member_ == nullptr)
    workqueue->queue_soon(new Unblock_token(this_blocker_, next_blocker_));
}

void Read_symbols::incompatible_warning(const Input_argument *input_argument,
                                        const Input_file *input_file) {
  if (parameters->options().warn_search_mismatch())
    mandrel_warning("skipping incompatible %s while searching for %s",
                    input_file->filename().c_str(), input_argument->file().name());
}

void Read_symbols::requeue(Workqueue *workqueue, Input_objects *input_objects,
                           Symbol_table *symtab, Layout *layout, Dirsearch *dirpath, int dirindex,
                           Mapfile *mapfile, const Input_argument *input_argument,
                           Input_group *input_group, Task_token *next_blocker) {
  workqueue->add_blocker(next_blocker);
  workqueue->queue(new Read_symbols(input_objects, symtab, layout, dirpath, dirindex + 1, mapfile,
                                    input_argument, input_group, nullptr, nullptr,
                                    next_blocker));
}

bool Read_symbols::do_read_symbols(Workqueue *workqueue) {
  if (input_argument_->is_lib()) {
    do_lib_group(workqueue);
    return true;
  }
  if (input_argument_->is_group()) {
    mandrel_assert(input_group_ == nullptr);
    do_group(workqueue);
    return true;
  }
  if (do_incremental_update(workqueue)) return true;
  while (true) {
    Input_file *input_file = new Input_file(&input_argument_->file());
    if (!input_file->open(*dirpath_, this, &dirindex_)) return false;
    if (input_file->file().filesize() == 0) {
      // A FIFO or device has no size to read by: it is not taken for empty.
      const char *name = input_file->file().filename().c_str();
      struct stat st;
      if (::stat(name, &st) == 0 && !S_ISREG(st.st_mode))
        mandrel_error("%s: not a regular file", name);
      else
        mandrel_error("%s: file is empty", name);
      return false;
    }
    const unsigned char *ehdr;
    int read_size;
    const bool is_elf = is_elf_object(input_file, 0, &ehdr, &read_size);
    if (read_size >= Archive::sarmag &&
        (std::memcmp(ehdr, Archive::armag, Archive::sarmag) == 0 ||
         std::memcmp(ehdr, Archive::armagt, Archive::sarmag) == 0)) {
      const bool is_thin = std::memcmp(ehdr, Archive::armagt, Archive::sarmag) == 0;
      Archive *arch = new Archive(input_argument_->file().name(), input_file, is_thin, dirpath_,
                                  this);
      arch->setup();
      input_file->file().unlock(this);
      workqueue->queue_next(new Add_archive_symbols(symtab_, layout_, input_objects_, dirpath_,
                                                    dirindex_, mapfile_, input_argument_, arch,
                                                    input_group_, this_blocker_, next_blocker_));
      return true;
    }
    Plugin_manager *plugins = parameters->options().plugins();
    if (!is_elf) {
      if (plugins != nullptr && member_ == nullptr) {
        if (Pluginobj *claimed =
                plugins->claim_file(input_file, 0, input_file->file().filesize(), nullptr)) {
          input_file->file().unlock(this);
          queue_plugin_object(workqueue, claimed);
          return true;
        }
      }
      // Not an object or an archive: the script reader decides, under its
      // own lock of the file.
      input_file->file().unlock(this);
      workqueue->queue_soon(new Read_script(symtab_, layout_, dirpath_, dirindex_,
                                            input_objects_, mapfile_, input_group_,
                                            input_argument_, input_file, this_blocker_,
                                            next_blocker_));
      return true;
    }
    bool unconfigured = false;
    Object *obj = make_elf_object(input_file->filename(), input_file, 0, ehdr, read_size,
                                  input_file->will_search_for() ? &unconfigured : nullptr);
    if (obj == nullptr) {
      if (!unconfigured) return false;
      incompatible_warning(input_argument_, input_file);
      input_file->file().release();
      input_file->file().unlock(this);
      delete input_file;
      ++dirindex_;
      continue;
    }
    if (plugins != nullptr && member_ == nullptr) {
      if (Pluginobj *claimed =
              plugins->claim_file(input_file, 0, input_file->file().filesize(), obj)) {
        delete obj;
        input_file->file().unlock(this);
        queue_plugin_object(workqueue, claimed);
        return true;
      }
    }
    Read_symbols_data *sd = new Read_symbols_data;
    obj->read_symbols(sd);
    obj->unlock(this);
    if (member_ != nullptr) {
      member_->obj_ = obj;
      member_->sd_ = sd;
      member_->arg_serial_ = input_argument_->file().arg_serial();
      return true;
    }
    workqueue->queue_next(new Add_symbols(input_objects_, symtab_, layout_, dirpath_, dirindex_,
                                          mapfile_, input_argument_, obj, sd, this_blocker_,
                                          next_blocker_));
    return true;
  }
}

bool Read_symbols::do_incremental_update(Workqueue *workqueue) {
  Incremental_binary *ibase = layout_->incremental_base();
  if (ibase == nullptr || member_ != nullptr) return false;
  Incremental_inputs *inputs = layout_->incremental_inputs();
  Script_info *script = inputs->script_for_argument(input_argument_);
  const unsigned int n = ibase->recorded_input(input_argument_, script != nullptr);
  if (n == -1U) return false;
  // A script is read again for the inputs it names; the check found it
  // unchanged.
  if (ibase->get_input_reader(n)->type() == INCREMENTAL_INPUT_SCRIPT || ibase->file_has_changed(n))
    return false;
  std::vector<Object *> objects;
  Library_base *library = nullptr;
  ibase->make_unchanged_inputs(n, &objects, &library);
  workqueue->queue_next(new Add_incremental_symbols(input_objects_, symtab_, layout_, library,
                                                    std::move(objects),
                                                    inputs->arg_serial_for(input_argument_),
                                                    script, input_group_, this_blocker_,
                                                    next_blocker_));
  return true;
}

void Read_symbols::queue_plugin_object(Workqueue *workqueue, Object *obj) {
  workqueue->queue_next(new Add_symbols(input_objects_, symtab_, layout_, dirpath_, dirindex_,
                                        mapfile_, input_argument_, obj, nullptr, this_blocker_,
                                        next_blocker_));
}

void Read_symbols::do_group(Workqueue *workqueue) {
  Input_group *input_group = new Input_group;
  const Input_file_group *group = input_argument_->group();
  Finish_group *finish_group =
      new Finish_group(input_objects_, symtab_, layout_, mapfile_, input_group, next_blocker_);
  Task_token *next = new Task_token(true);
  next->add_blocker();
  workqueue->queue_soon(new Start_group(symtab_, finish_group, this_blocker_, next));
  Task_token *this_blocker = next;
  for (const Input_argument &arg : *group) {
    mandrel_assert(arg.is_file());
    next = new Task_token(true);
    next->add_blocker();
    workqueue->queue_soon(new Read_symbols(input_objects_, symtab_, layout_, dirpath_, dirindex_,
                                           mapfile_, &arg, input_group, nullptr, this_blocker,
                                           next));
    this_blocker = next;
  }
  finish_group->set_blocker(this_blocker);
  workqueue->queue_soon(finish_group);
}

void Read_symbols::do_lib_group(Workqueue *workqueue) {
  const Input_file_lib *lib = input_argument_->lib();
  if (lib->options().whole_archive()) {
    do_whole_lib_group(workqueue);
    return;
  }
  Lib_group *lib_group = new Lib_group(lib, this);
  Add_lib_group_symbols *add = new Add_lib_group_symbols(symtab_, layout_, input_objects_,
                                                         lib_group, next_blocker_);
  Task_token *readsyms = new Task_token(true);
  int i = 0;
  for (const Input_argument &arg : *lib) {
    readsyms->add_blocker();
    workqueue->queue_soon(new Read_symbols(input_objects_, symtab_, layout_, dirpath_, dirindex_,
                                           mapfile_, &arg, nullptr, lib_group->get_member(i++),
                                           nullptr, readsyms));
  }
  add->set_blocker(readsyms, this_blocker_);
  workqueue->queue_soon(add);
}

void Read_symbols::do_whole_lib_group(Workqueue *workqueue) {
  const Input_file_lib *lib = input_argument_->lib();
  if (lib->size() == 0) {
    workqueue->queue_soon(new Unblock_token(this_blocker_, next_blocker_));
    return;
  }
  Task_token *this_blocker = this_blocker_;
  size_t i = 0;
  for (const Input_argument &arg : *lib) {
    Task_token *next;
    if (++i == lib->size()) {
      next = next_blocker_;
    } else {
      next = new Task_token(true);
      next->add_blocker();
    }
    workqueue->queue_soon(new Read_symbols(input_objects_, symtab_, layout_, dirpath_, dirindex_,
                                           mapfile_, &arg, nullptr, nullptr, this_blocker, next));
    this_blocker = next;
  }
}

std::string Read_symbols::get_name() const {
  if (input_argument_->is_group() || input_argument_->is_lib()) {
    std::string ret = input_argument_->is_group() ? "Read_symbols group (" : "Read_symbols lib (";
    bool add_space = false;
    const auto add_names = [&](auto begin, auto end) {
      for (auto p = begin; p != end; ++p) {
        if (add_space) ret += ' ';
        ret += p->file().name();
        add_space = true;
      }
    };
    if (input_argument_->is_group())
      add_names(input_argument_->group()->begin(), input_argument_->group()->end());
    else
      add_names(input_argument_->lib()->begin(), input_argument_->lib()->end());
    return ret + ")";
  }
  const Input_file_argument &f = input_argument_->file();
  std::string ret = "Read_symbols ";
  if (f.is_lib())
    ret += "-l";
  else if (f.is_searched_file())
    ret += "-l:";
  return ret + f.name();
}

// Add_symbols.

Add_symbols::~Add_symbols() { delete this_blocker_; }

Task_token *Add_symbols::is_runnable() {
  if (this_blocker_ != nullptr && this_blocker_->is_blocked()) return this_blocker_;
  if (object_->is_locked()) return object_->token();
  return nullptr;
}

void Add_symbols::locks(Task_locker *tl) {
  if (next_blocker_ != nullptr) tl->add(this, next_blocker_);
  tl->add(this, object_->token());
}

void Add_symbols::run(Workqueue *) {
  // A claimed file has symbols only; its sections come with the plug-in's
  // replacement files.
  if (object_->pluginobj() != nullptr) {
    object_->add_symbols(symtab_, nullptr, layout_);
    return;
  }
  if (!input_objects_->add_object(object_)) {
    object_->discard_decompressed_sections();
    mandrel_assert(sd_ != nullptr);
    delete sd_;
    sd_ = nullptr;
    object_->release();
    delete object_;
    return;
  }
  if (Incremental_inputs *incremental_inputs = layout_->incremental_inputs())
    incremental_inputs->report_object(object_, incremental_inputs->arg_serial_for(input_argument_),
                                      nullptr,
                                      incremental_inputs->script_for_argument(input_argument_));
  object_->layout(symtab_, layout_, sd_);
  object_->add_symbols(symtab_, sd_, layout_);
  object_->discard_decompressed_sections();
  delete sd_;
  sd_ = nullptr;
  object_->release();
}

std::string Add_symbols::get_name() const { return "Add_symbols " + object_->name(); }

// Add_incremental_symbols.

Add_incremental_symbols::~Add_incremental_symbols() { delete this_blocker_; }

Task_token *Add_incremental_symbols::is_runnable() {
  if (this_blocker_ != nullptr && this_blocker_->is_blocked()) return this_blocker_;
  return nullptr;
}

void Add_incremental_symbols::locks(Task_locker *tl) {
  if (next_blocker_ != nullptr) tl->add(this, next_blocker_);
}

void Add_incremental_symbols::run(Workqueue *) {
  Incremental_inputs *inputs = layout_->incremental_inputs();
  if (library_ != nullptr) {
    inputs->keep_library(library_);
    inputs->report_archive_begin(library_, arg_serial_, script_);
  }
  for (Object *obj : objects_) {
    if (!input_objects_->add_object(obj)) {
      delete obj;
      continue;
    }
    if (obj->is_dynamic()) inputs->set_reused_shared_library();
    if (library_ != nullptr)
      inputs->report_archive_member(obj, library_);
    else
      inputs->report_object(obj, arg_serial_, nullptr, script_);
    obj->layout(symtab_, layout_, nullptr);
    obj->add_symbols(symtab_, nullptr, layout_);
  }
  // A library of a group ends when the group does, as in a full link, so
  // that its unused symbols' names keep their place in the record's
  // strings (and the update follows the base's table).
  if (library_ == nullptr) return;
  if (input_group_ != nullptr)
    input_group_->add_recorded_library(library_);
  else
    inputs->report_archive_end(library_);
}

std::string Add_incremental_symbols::get_name() const {
  return "Add_incremental_symbols";
}

// Add_archive_symbols.

Add_archive_symbols::~Add_archive_symbols() { delete this_blocker_; }

Task_token *Add_archive_symbols::is_runnable() {
  if (this_blocker_ != nullptr && this_blocker_->is_blocked()) return this_blocker_;
  return nullptr;
}

void Add_archive_symbols::locks(Task_locker *tl) {
  tl->add(this, next_blocker_);
  tl->add(this, archive_->token());
}

void Add_archive_symbols::run(Workqueue *workqueue) {
  Incremental_inputs *incremental_inputs = layout_->incremental_inputs();
  if (incremental_inputs != nullptr)
    incremental_inputs->report_archive_begin(
        archive_, incremental_inputs->arg_serial_for(input_argument_),
        incremental_inputs->script_for_argument(input_argument_));
  const bool added = archive_->add_symbols(symtab_, layout_, input_objects_, mapfile_);
  // An archive of a group ends when the group does.
  if (added && incremental_inputs != nullptr && input_group_ == nullptr)
    incremental_inputs->report_archive_end(archive_);
  archive_->unlock_nested_archives();
  archive_->release();
  archive_->clear_uncached_views();
  if (added) {
    if (input_group_ != nullptr) {
      input_group_->add_archive(archive_);
      archive_ = nullptr;
    } else if (Plugin_manager *plugins = parameters->options().plugins();
               plugins != nullptr && !archive_->input_file()->options().whole_archive()) {
      plugins->save_archive(archive_);
      archive_ = nullptr;
    } else {
      delete archive_;
      archive_ = nullptr;
    }
    return;
  }
  Read_symbols::incompatible_warning(input_argument_, archive_->input_file());
  Read_symbols::requeue(workqueue, input_objects_, symtab_, layout_, dirpath_, dirindex_,
                        mapfile_, input_argument_, input_group_, next_blocker_);
  delete archive_;
  archive_ = nullptr;
}

std::string Add_archive_symbols::get_name() const {
  if (archive_ == nullptr) return "Add_archive_symbols";
  return "Add_archive_symbols " + archive_->file().filename();
}

// Add_lib_group_symbols.

Add_lib_group_symbols::~Add_lib_group_symbols() {
  delete this_blocker_;
  delete readsyms_blocker_;
}

void Add_lib_group_symbols::set_blocker(Task_token *readsyms_blocker, Task_token *this_blocker) {
  mandrel_assert(readsyms_blocker_ == nullptr && this_blocker_ == nullptr);
  readsyms_blocker_ = readsyms_blocker;
  this_blocker_ = this_blocker;
}

Task_token *Add_lib_group_symbols::is_runnable() {
  if (readsyms_blocker_ != nullptr && readsyms_blocker_->is_blocked()) return readsyms_blocker_;
  if (this_blocker_ != nullptr && this_blocker_->is_blocked()) return this_blocker_;
  return nullptr;
}

void Add_lib_group_symbols::locks(Task_locker *tl) { tl->add(this, next_blocker_); }

void Add_lib_group_symbols::run(Workqueue *) {
  lib_->add_symbols(symtab_, layout_, input_objects_);
}

// Groups.

Start_group::~Start_group() { delete this_blocker_; }

Task_token *Start_group::is_runnable() {
  if (this_blocker_ != nullptr && this_blocker_->is_blocked()) return this_blocker_;
  return nullptr;
}

void Start_group::locks(Task_locker *tl) { tl->add(this, next_blocker_); }

void Start_group::run(Workqueue *) { finish_group_->set_saw_undefined(symtab_->saw_undefined()); }

Finish_group::~Finish_group() { delete this_blocker_; }

void Finish_group::set_blocker(Task_token *this_blocker) {
  mandrel_assert(this_blocker_ == nullptr);
  this_blocker_ = this_blocker;
}

Task_token *Finish_group::is_runnable() {
  if (this_blocker_ != nullptr && this_blocker_->is_blocked()) return this_blocker_;
  return nullptr;
}

void Finish_group::locks(Task_locker *tl) { tl->add(this, next_blocker_); }

void Finish_group::run(Workqueue *) {
  size_t saw_undefined = saw_undefined_;
  if (saw_undefined != symtab_->saw_undefined()) {
    do {
      saw_undefined = symtab_->saw_undefined();
      for (Archive *arch : *input_group_) {
        arch->lock(this);
        arch->add_symbols(symtab_, layout_, input_objects_, mapfile_);
        arch->unlock(this);
      }
    } while (symtab_->saw_undefined() != saw_undefined);
  }
  if (Incremental_inputs *incremental_inputs = layout_->incremental_inputs())
    for (Library_base *library : input_group_->recorded_libraries())
      incremental_inputs->report_archive_end(library);
  if (Plugin_manager *plugins = parameters->options().plugins())
    plugins->save_input_group(input_group_);
  else
    delete input_group_;
  input_group_ = nullptr;
}

// Read_script.

Read_script::~Read_script() { delete this_blocker_; }

Task_token *Read_script::is_runnable() {
  if (this_blocker_ != nullptr && this_blocker_->is_blocked()) return this_blocker_;
  return nullptr;
}

void Read_script::run(Workqueue *workqueue) {
  bool used_next_blocker = false;
  input_file_->file().lock(this);
  // No plug-in claimed a bitcode input, which read as a script would give
  // only a parse error.
  if (is_bitcode(input_file_->file(), 0, input_file_->file().filesize()))
    report_unclaimed_bitcode(input_file_->file().filename(), "not an object or archive");
  else if (!read_input_script(workqueue, symtab_, layout_, dirpath_, dirindex_, input_objects_,
                              mapfile_, input_group_, input_argument_, input_file_, next_blocker_,
                              &used_next_blocker))
    mandrel_error("%s: not an object or archive", input_file_->file().filename().c_str());
  input_file_->file().unlock(this);
  delete input_file_;
  input_file_ = nullptr;
  if (!used_next_blocker) workqueue->queue_soon(new Unblock_token(nullptr, next_blocker_));
}

std::string Read_script::get_name() const {
  const Input_file_argument *f = input_file_->input_file_argument();
  std::string ret = "Read_script ";
  if (f->is_lib())
    ret += "-l";
  else if (f->is_searched_file())
    ret += "-l:";
  return ret + f->name();
}

// Unblock_token.

Unblock_token::~Unblock_token() { delete this_blocker_; }

Task_token *Unblock_token::is_runnable() {
  if (this_blocker_ != nullptr && this_blocker_->is_blocked()) return this_blocker_;
  return nullptr;
}

void Unblock_token::locks(Task_locker *tl) { tl->add(this, next_blocker_); }

}  // namespace mandrel
