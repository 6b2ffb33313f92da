// The task queue of mandrel: tasks, the tokens that order them (blockers and
// write locks), and the lock and condition classes.  This build runs every
// task on the main thread, one after another; the lock and condition classes
// have no-thread implementations that only catch misuse.
#ifndef MANDREL_WORKQUEUE_H
#define MANDREL_WORKQUEUE_H

#include <string>

namespace mandrel {

class General_options;
class Task;
class Workqueue;

class Lock_impl {
 public:
  virtual ~Lock_impl() = default;
  virtual void acquire() = 0;
  virtual void release() = 0;
};

class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock &) = delete;
  Lock &operator=(const Lock &) = delete;
  void acquire() { lock_->acquire(); }
  void release() { lock_->release(); }
  Lock_impl *get_impl() const { return lock_; }

 private:
  Lock_impl *lock_;
};

class Hold_lock {
 public:
  explicit Hold_lock(Lock &lock) : lock_(lock) { lock_.acquire(); }
  ~Hold_lock() { lock_.release(); }
  Hold_lock(const Hold_lock &) = delete;
  Hold_lock &operator=(const Hold_lock &) = delete;

 private:
  Lock &lock_;
};

class Condvar_impl {
 public:
  virtual ~Condvar_impl() = default;
  virtual void wait(Lock_impl *) = 0;
  virtual void signal() = 0;
  virtual void broadcast() = 0;
};

class Condvar {
 public:
  explicit Condvar(Lock &lock);
  ~Condvar();
  Condvar(const Condvar &) = delete;
  Condvar &operator=(const Condvar &) = delete;
  void wait() { condvar_->wait(lock_.get_impl()); }
  void signal() { condvar_->signal(); }
  void broadcast() { condvar_->broadcast(); }

 private:
  Lock &lock_;
  Condvar_impl *condvar_;
};

// Runs its hook once.
class Once {
 public:
  virtual ~Once() = default;
  void run_once(void *arg);
  bool was_run() const { return was_run_; }

 protected:
  virtual void do_run_once(void *arg) = 0;

 private:
  bool was_run_ = false;
  // Platform run-once state: none in a build without threads.
  [[maybe_unused]] void *once_ = nullptr;
};

// Creates a lock on first use once the options are published.
class Initialize_lock : public Once {
 public:
  explicit Initialize_lock(Lock **pplock) : pplock_(pplock) {}
  bool initialize();

 protected:
  void do_run_once(void *) override;

 private:
  Lock **pplock_;
};

// An intrusive first-in first-out list of tasks.
class Task_list {
 public:
  Task_list() = default;
  ~Task_list();
  Task_list(const Task_list &) = delete;
  Task_list &operator=(const Task_list &) = delete;
  bool empty() const { return head_ == nullptr; }
  void push_back(Task *t);
  void push_front(Task *t);
  Task *pop_front();

 private:
  Task *head_ = nullptr;
  Task *tail_ = nullptr;
};

// A blocker (a count of tasks that must finish first) or a write lock (at
// most one holder).
class Task_token {
 public:
  explicit Task_token(bool is_blocker) : is_blocker_(is_blocker) {}
  ~Task_token();
  Task_token(const Task_token &) = delete;
  Task_token &operator=(const Task_token &) = delete;

  bool is_blocker() const { return is_blocker_; }
  bool is_writable() const;
  void add_writer(const Task *t);
  void remove_writer(const Task *t);
  void add_blocker();
  void add_blockers(int c);
  bool remove_blocker();
  bool is_blocked() const;
  void add_waiting(Task *t) { waiting_.push_back(t); }
  void add_waiting_front(Task *t) { waiting_.push_front(t); }
  Task *remove_first_waiting() { return waiting_.pop_front(); }
  const Task *writer() const { return writer_; }

 private:
  bool is_blocker_;
  int blockers_ = 0;
  const Task *writer_ = nullptr;
  Task_list waiting_;
};

// The tokens a running task holds and releases when it has run.
class Task_locker {
 public:
  static const int max_task_count = 4;
  void add(Task *t, Task_token *token);
  void clear() { count_ = 0; }
  Task_token **begin() { return &tokens_[0]; }
  Task_token **end() { return &tokens_[count_]; }

 private:
  int count_ = 0;
  Task_token *tokens_[max_task_count] = {};
};

class Task {
 public:
  Task() = default;
  virtual ~Task() = default;
  Task(const Task &) = delete;
  Task &operator=(const Task &) = delete;

  // Null when the task can run now, else the token that holds it back.
  virtual Task_token *is_runnable() = 0;
  virtual void locks(Task_locker *) = 0;
  virtual void run(Workqueue *) = 0;
  virtual std::string get_name() const = 0;

  const std::string &name() {
    if (name_.empty()) name_ = get_name();
    return name_;
  }
  bool should_run_soon() const { return should_run_soon_; }
  void set_should_run_soon() { should_run_soon_ = true; }
  Task *list_next() const { return list_next_; }
  void set_list_next(Task *t) { list_next_ = t; }

 private:
  Task *list_next_ = nullptr;
  std::string name_;
  bool should_run_soon_ = false;
};

class Task_function_runner {
 public:
  virtual ~Task_function_runner() = default;
  virtual void run(Workqueue *, const Task *) = 0;
};

// A task that runs a callback object once its blocker has opened.
class Task_function : public Task {
 public:
  Task_function(Task_function_runner *runner, Task_token *blocker, const char *name);
  ~Task_function() override;
  Task_token *is_runnable() override;
  void locks(Task_locker *) override {}
  void run(Workqueue *workqueue) override { runner_->run(workqueue, this); }
  std::string get_name() const override { return name_; }

 private:
  Task_function_runner *runner_;
  Task_token *blocker_;
  const char *name_;
};

class Workqueue_threader {
 public:
  explicit Workqueue_threader(Workqueue *workqueue) : workqueue_(workqueue) {}
  virtual ~Workqueue_threader() = default;
  virtual void set_thread_count(int) = 0;
  virtual bool should_cancel_thread(int) = 0;

 protected:
  Workqueue *workqueue_;
};

class Workqueue_threader_single : public Workqueue_threader {
 public:
  explicit Workqueue_threader_single(Workqueue *workqueue) : Workqueue_threader(workqueue) {}
  void set_thread_count(int count) override;
  bool should_cancel_thread(int) override { return false; }
};

class Workqueue {
 public:
  explicit Workqueue(const General_options &);
  ~Workqueue();
  Workqueue(const Workqueue &) = delete;
  Workqueue &operator=(const Workqueue &) = delete;

  void queue(Task *t);
  void queue_soon(Task *t);
  void queue_next(Task *t);
  void add_blocker(Task_token *token);
  void set_thread_count(int count);
  void process(int thread_number);

 private:
  void add_to_queue(Task_list *list, Task *t, bool front);
  Task *find_runnable_in_list(Task_list *list);
  Task *find_runnable();
  Task *find_runnable_or_wait(int thread_number);
  bool find_and_run_task(int thread_number);
  Task *release_locks(Task *t, Task_locker *tl);
  bool return_or_queue(Task *t, bool is_blocker, Task **pret);

  Lock lock_;
  Task_list first_tasks_;
  Task_list tasks_;
  int running_ = 0;
  int waiting_ = 0;
  Condvar condvar_;
  Workqueue_threader *threader_;
};

}  // namespace mandrel

#endif
