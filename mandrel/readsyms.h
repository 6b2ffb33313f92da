// The tasks of the first step of a link: reading each input and adding its
// symbols in command-line order.
#ifndef MANDREL_READSYMS_H
#define MANDREL_READSYMS_H

#include <string>
#include <utility>
#include <vector>

#include "mandrel/workqueue.h"

namespace mandrel {

class Archive;
class Library_base;
class Script_info;
struct Archive_member;
class Dirsearch;
class Input_argument;
class Input_file;
class Input_file_argument;
class Input_objects;
class Layout;
class Lib_group;
class Mapfile;
class Object;
class Symbol_table;
struct Read_symbols_data;

// The archives of one --start-group group.  For the record of an
// incremental link it also keeps, in the group's order, every library
// whose record ends with the group: its archives, and in an update the
// unchanged libraries entered from the base.
class Input_group {
 public:
  Input_group() = default;
  ~Input_group();
  Input_group(const Input_group &) = delete;
  Input_group &operator=(const Input_group &) = delete;
  void add_archive(Archive *arch);
  void add_recorded_library(Library_base *library) { recorded_libraries_.push_back(library); }
  std::vector<Archive *>::const_iterator begin() const { return archives_.begin(); }
  std::vector<Archive *>::const_iterator end() const { return archives_.end(); }
  const std::vector<Library_base *> &recorded_libraries() const { return recorded_libraries_; }

 private:
  std::vector<Archive *> archives_;
  std::vector<Library_base *> recorded_libraries_;
};

class Read_symbols : public Task {
 public:
  Read_symbols(Input_objects *input_objects, Symbol_table *symtab, Layout *layout,
               Dirsearch *dirpath, int dirindex, Mapfile *mapfile,
               const Input_argument *input_argument, Input_group *input_group,
               Archive_member *member, Task_token *this_blocker, Task_token *next_blocker)
      : input_objects_(input_objects), symtab_(symtab), layout_(layout), dirpath_(dirpath),
        dirindex_(dirindex), mapfile_(mapfile), input_argument_(input_argument),
        input_group_(input_group), member_(member), this_blocker_(this_blocker),
        next_blocker_(next_blocker) {}

  Task_token *is_runnable() override;
  void locks(Task_locker *) override;
  void run(Workqueue *) override;
  std::string get_name() const override;

  static void incompatible_warning(const Input_argument *input_argument,
                                   const Input_file *input_file);
  static void requeue(Workqueue *workqueue, Input_objects *input_objects, Symbol_table *symtab,
                      Layout *layout, Dirsearch *dirpath, int dirindex, Mapfile *mapfile,
                      const Input_argument *input_argument, Input_group *input_group,
                      Task_token *next_blocker);

 private:
  bool do_read_symbols(Workqueue *);
  // Under an update, queues the objects that stand for an unchanged input;
  // false when the input is read from its file.
  bool do_incremental_update(Workqueue *);
  void queue_plugin_object(Workqueue *, Object *obj);
  void do_group(Workqueue *);
  void do_lib_group(Workqueue *);
  void do_whole_lib_group(Workqueue *);

  Input_objects *input_objects_;
  Symbol_table *symtab_;
  Layout *layout_;
  Dirsearch *dirpath_;
  int dirindex_;
  Mapfile *mapfile_;
  const Input_argument *input_argument_;
  Input_group *input_group_;
  Archive_member *member_;
  Task_token *this_blocker_;
  Task_token *next_blocker_;
};

class Add_symbols : public Task {
 public:
  Add_symbols(Input_objects *input_objects, Symbol_table *symtab, Layout *layout,
              Dirsearch *dirpath, int dirindex, Mapfile *mapfile,
              const Input_argument *input_argument, Object *object, Read_symbols_data *sd,
              Task_token *this_blocker, Task_token *next_blocker)
      : input_objects_(input_objects), symtab_(symtab), layout_(layout),
        input_argument_(input_argument), object_(object), sd_(sd), this_blocker_(this_blocker),
        next_blocker_(next_blocker) {
    (void)dirpath;
    (void)dirindex;
    (void)mapfile;
  }
  ~Add_symbols() override;

  Task_token *is_runnable() override;
  void locks(Task_locker *) override;
  void run(Workqueue *) override;
  std::string get_name() const override;

 private:
  Input_objects *input_objects_;
  Symbol_table *symtab_;
  Layout *layout_;
  const Input_argument *input_argument_;
  Object *object_;
  Read_symbols_data *sd_;
  Task_token *this_blocker_;
  Task_token *next_blocker_;
};

// The objects an update reuses unchanged for one input argument (the
// input itself, or the members an archive gave the previous link): their
// symbols come in, in recorded order, between the argument's blockers.
class Add_incremental_symbols : public Task {
 public:
  Add_incremental_symbols(Input_objects *input_objects, Symbol_table *symtab, Layout *layout,
                          Library_base *library, std::vector<Object *> objects,
                          unsigned int arg_serial, Script_info *script, Input_group *input_group,
                          Task_token *this_blocker, Task_token *next_blocker)
      : input_objects_(input_objects), symtab_(symtab), layout_(layout), library_(library),
        objects_(std::move(objects)), arg_serial_(arg_serial), script_(script),
        input_group_(input_group), this_blocker_(this_blocker), next_blocker_(next_blocker) {}
  ~Add_incremental_symbols() override;

  Task_token *is_runnable() override;
  void locks(Task_locker *) override;
  void run(Workqueue *) override;
  std::string get_name() const override;

 private:
  Input_objects *input_objects_;
  Symbol_table *symtab_;
  Layout *layout_;
  Library_base *library_;
  std::vector<Object *> objects_;
  unsigned int arg_serial_;
  Script_info *script_;
  Input_group *input_group_;
  Task_token *this_blocker_;
  Task_token *next_blocker_;
};

class Add_archive_symbols : public Task {
 public:
  Add_archive_symbols(Symbol_table *symtab, Layout *layout, Input_objects *input_objects,
                      Dirsearch *dirpath, int dirindex, Mapfile *mapfile,
                      const Input_argument *input_argument, Archive *archive,
                      Input_group *input_group, Task_token *this_blocker,
                      Task_token *next_blocker)
      : symtab_(symtab), layout_(layout), input_objects_(input_objects), dirpath_(dirpath),
        dirindex_(dirindex), mapfile_(mapfile), input_argument_(input_argument),
        archive_(archive), input_group_(input_group), this_blocker_(this_blocker),
        next_blocker_(next_blocker) {}
  ~Add_archive_symbols() override;

  Task_token *is_runnable() override;
  void locks(Task_locker *) override;
  void run(Workqueue *) override;
  std::string get_name() const override;

 private:
  Symbol_table *symtab_;
  Layout *layout_;
  Input_objects *input_objects_;
  Dirsearch *dirpath_;
  int dirindex_;
  Mapfile *mapfile_;
  const Input_argument *input_argument_;
  Archive *archive_;
  Input_group *input_group_;
  Task_token *this_blocker_;
  Task_token *next_blocker_;
};

class Add_lib_group_symbols : public Task {
 public:
  Add_lib_group_symbols(Symbol_table *symtab, Layout *layout, Input_objects *input_objects,
                        Lib_group *lib, Task_token *next_blocker)
      : symtab_(symtab), layout_(layout), input_objects_(input_objects), lib_(lib),
        next_blocker_(next_blocker) {}
  ~Add_lib_group_symbols() override;

  void set_blocker(Task_token *readsyms_blocker, Task_token *this_blocker);
  Task_token *is_runnable() override;
  void locks(Task_locker *) override;
  void run(Workqueue *) override;
  std::string get_name() const override { return "Add_lib_group_symbols"; }

 private:
  Symbol_table *symtab_;
  Layout *layout_;
  Input_objects *input_objects_;
  Lib_group *lib_;
  Task_token *readsyms_blocker_ = nullptr;
  Task_token *this_blocker_ = nullptr;
  Task_token *next_blocker_;
};

class Finish_group;

class Start_group : public Task {
 public:
  Start_group(Symbol_table *symtab, Finish_group *finish_group, Task_token *this_blocker,
              Task_token *next_blocker)
      : symtab_(symtab), finish_group_(finish_group), this_blocker_(this_blocker),
        next_blocker_(next_blocker) {}
  ~Start_group() override;
  Task_token *is_runnable() override;
  void locks(Task_locker *) override;
  void run(Workqueue *) override;
  std::string get_name() const override { return "Start_group"; }

 private:
  Symbol_table *symtab_;
  Finish_group *finish_group_;
  Task_token *this_blocker_;
  Task_token *next_blocker_;
};

class Finish_group : public Task {
 public:
  Finish_group(Input_objects *input_objects, Symbol_table *symtab, Layout *layout,
               Mapfile *mapfile, Input_group *input_group, Task_token *next_blocker)
      : input_objects_(input_objects), symtab_(symtab), layout_(layout), mapfile_(mapfile),
        input_group_(input_group), next_blocker_(next_blocker) {}
  ~Finish_group() override;
  void set_saw_undefined(size_t saw_undefined) { saw_undefined_ = saw_undefined; }
  void set_blocker(Task_token *this_blocker);
  Task_token *is_runnable() override;
  void locks(Task_locker *) override;
  void run(Workqueue *) override;
  std::string get_name() const override { return "Finish_group"; }

 private:
  Input_objects *input_objects_;
  Symbol_table *symtab_;
  Layout *layout_;
  Mapfile *mapfile_;
  Input_group *input_group_;
  size_t saw_undefined_ = 0;
  Task_token *this_blocker_ = nullptr;
  Task_token *next_blocker_;
};

class Read_script : public Task {
 public:
  Read_script(Symbol_table *symtab, Layout *layout, Dirsearch *dirpath, int dirindex,
              Input_objects *input_objects, Mapfile *mapfile, Input_group *input_group,
              const Input_argument *input_argument, Input_file *input_file,
              Task_token *this_blocker, Task_token *next_blocker)
      : symtab_(symtab), layout_(layout), dirpath_(dirpath), dirindex_(dirindex),
        input_objects_(input_objects), mapfile_(mapfile), input_group_(input_group),
        input_argument_(input_argument), input_file_(input_file), this_blocker_(this_blocker),
        next_blocker_(next_blocker) {}
  ~Read_script() override;
  Task_token *is_runnable() override;
  void locks(Task_locker *) override {}
  void run(Workqueue *) override;
  std::string get_name() const override;

 private:
  Symbol_table *symtab_;
  Layout *layout_;
  Dirsearch *dirpath_;
  int dirindex_;
  Input_objects *input_objects_;
  Mapfile *mapfile_;
  Input_group *input_group_;
  const Input_argument *input_argument_;
  Input_file *input_file_;
  Task_token *this_blocker_;
  Task_token *next_blocker_;
};

// Passes the turn on after an input that added nothing.
class Unblock_token : public Task {
 public:
  Unblock_token(Task_token *this_blocker, Task_token *next_blocker)
      : this_blocker_(this_blocker), next_blocker_(next_blocker) {}
  ~Unblock_token() override;
  Task_token *is_runnable() override;
  void locks(Task_locker *) override;
  void run(Workqueue *) override {}
  std::string get_name() const override { return "Unblock_token"; }

 private:
  Task_token *this_blocker_;
  Task_token *next_blocker_;
};

}  // namespace mandrel

#endif
