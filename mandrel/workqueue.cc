// The task queue and its tokens, and the no-thread lock classes.
#include "mandrel/workqueue.h"

#include "mandrel/errors.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/timer.h"

namespace mandrel {

namespace {

class Lock_impl_nothreads : public Lock_impl {
 public:
  ~Lock_impl_nothreads() override { mandrel_assert(!acquired_); }
  void acquire() override {
    mandrel_assert(!acquired_);
    acquired_ = true;
  }
  void release() override {
    mandrel_assert(acquired_);
    acquired_ = false;
  }
  bool acquired() const { return acquired_; }

 private:
  bool acquired_ = false;
};

class Condvar_impl_nothreads : public Condvar_impl {
 public:
  void wait(Lock_impl *lock) override {
    mandrel_assert(static_cast<Lock_impl_nothreads *>(lock)->acquired());
  }
  void signal() override {}
  void broadcast() override {}
};

}  // namespace

Lock::Lock() {
  mandrel_assert(parameters->options_valid() && !parameters->options().threads());
  lock_ = new Lock_impl_nothreads;
}

Lock::~Lock() { delete lock_; }

Condvar::Condvar(Lock &lock) : lock_(lock) {
  mandrel_assert(parameters->options_valid() && !parameters->options().threads());
  condvar_ = new Condvar_impl_nothreads;
}

Condvar::~Condvar() { delete condvar_; }

void Once::run_once(void *arg) {
  if (was_run_) return;
  do_run_once(arg);
  was_run_ = true;
}

bool Initialize_lock::initialize() {
  if (!parameters->options_valid()) return false;
  run_once(nullptr);
  return true;
}

void Initialize_lock::do_run_once(void *) { *pplock_ = new Lock; }

Task_list::~Task_list() { mandrel_assert(head_ == nullptr && tail_ == nullptr); }

void Task_list::push_back(Task *t) {
  mandrel_assert(t->list_next() == nullptr);
  if (head_ == nullptr) {
    head_ = tail_ = t;
  } else {
    mandrel_assert(tail_->list_next() == nullptr);
    tail_->set_list_next(t);
    tail_ = t;
  }
}

void Task_list::push_front(Task *t) {
  mandrel_assert(t->list_next() == nullptr);
  if (head_ == nullptr) {
    head_ = tail_ = t;
  } else {
    t->set_list_next(head_);
    head_ = t;
  }
}

Task *Task_list::pop_front() {
  Task *t = head_;
  if (t == nullptr) return nullptr;
  if (t == tail_) {
    mandrel_assert(t->list_next() == nullptr);
    head_ = tail_ = nullptr;
  } else {
    mandrel_assert(t->list_next() != nullptr);
    head_ = t->list_next();
    t->set_list_next(nullptr);
  }
  return t;
}

Task_token::~Task_token() {
  mandrel_assert(blockers_ == 0 && writer_ == nullptr && waiting_.empty());
}

bool Task_token::is_writable() const {
  mandrel_assert(!is_blocker_);
  return writer_ == nullptr;
}

void Task_token::add_writer(const Task *t) {
  mandrel_assert(!is_blocker_ && writer_ == nullptr);
  writer_ = t;
}

void Task_token::remove_writer(const Task *t) {
  mandrel_assert(!is_blocker_ && writer_ == t);
  writer_ = nullptr;
}

void Task_token::add_blocker() {
  mandrel_assert(is_blocker_);
  ++blockers_;
  writer_ = nullptr;
}

void Task_token::add_blockers(int c) {
  mandrel_assert(is_blocker_);
  blockers_ += c;
  writer_ = nullptr;
}

bool Task_token::remove_blocker() {
  mandrel_assert(is_blocker_ && blockers_ > 0);
  --blockers_;
  writer_ = nullptr;
  return blockers_ == 0;
}

bool Task_token::is_blocked() const {
  mandrel_assert(is_blocker_);
  return blockers_ > 0;
}

void Task_locker::add(Task *t, Task_token *token) {
  // What has no file (an input an update reuses) has nothing to hold.
  if (token == nullptr) return;
  mandrel_assert(count_ < max_task_count);
  tokens_[count_++] = token;
  if (!token->is_blocker()) token->add_writer(t);
}

Task_function::Task_function(Task_function_runner *runner, Task_token *blocker, const char *name)
    : runner_(runner), blocker_(blocker), name_(name) {
  mandrel_assert(blocker_ != nullptr);
}

Task_function::~Task_function() {
  delete runner_;
  delete blocker_;
}

Task_token *Task_function::is_runnable() {
  mandrel_assert(blocker_->is_blocker());
  return blocker_->is_blocked() ? blocker_ : nullptr;
}

void Workqueue_threader_single::set_thread_count(int count) { mandrel_assert(count > 0); }

Workqueue::Workqueue(const General_options &)
    : condvar_(lock_), threader_(new Workqueue_threader_single(this)) {}

Workqueue::~Workqueue() {
  mandrel_assert(first_tasks_.empty() && tasks_.empty());
  delete threader_;
}

void Workqueue::add_to_queue(Task_list *list, Task *t, bool front) {
  Hold_lock hl(lock_);
  if (Task_token *token = t->is_runnable()) {
    if (front)
      token->add_waiting_front(t);
    else
      token->add_waiting(t);
    ++waiting_;
  } else {
    if (front)
      list->push_front(t);
    else
      list->push_back(t);
    condvar_.signal();
  }
}

void Workqueue::queue(Task *t) { add_to_queue(&tasks_, t, false); }

void Workqueue::queue_soon(Task *t) {
  t->set_should_run_soon();
  add_to_queue(&first_tasks_, t, false);
}

void Workqueue::queue_next(Task *t) {
  t->set_should_run_soon();
  add_to_queue(&first_tasks_, t, true);
}

void Workqueue::add_blocker(Task_token *token) {
  Hold_lock hl(lock_);
  token->add_blocker();
}

void Workqueue::set_thread_count(int count) {
  Hold_lock hl(lock_);
  threader_->set_thread_count(count);
  condvar_.broadcast();
}

Task *Workqueue::find_runnable_in_list(Task_list *list) {
  Task *t;
  while ((t = list->pop_front()) != nullptr) {
    Task_token *token = t->is_runnable();
    if (token == nullptr) return t;
    token->add_waiting(t);
    ++waiting_;
  }
  return nullptr;
}

Task *Workqueue::find_runnable() {
  if (Task *t = find_runnable_in_list(&first_tasks_)) return t;
  return find_runnable_in_list(&tasks_);
}

Task *Workqueue::find_runnable_or_wait(int thread_number) {
  while (true) {
    if (Task *t = find_runnable()) return t;
    if (running_ == 0 && first_tasks_.empty() && tasks_.empty()) break;
    if (threader_->should_cancel_thread(thread_number)) return nullptr;
    mandrel_debug(DEBUG_TASK, "%3d sleeping", thread_number);
    condvar_.wait();
    mandrel_debug(DEBUG_TASK, "%3d awake", thread_number);
  }
  condvar_.broadcast();
  // Tasks parked on tokens that nothing will release any more.
  if (waiting_ != 0) do_mandrel_unreachable(__FILE__, __LINE__, "find_runnable_or_wait");
  return nullptr;
}

bool Workqueue::find_and_run_task(int thread_number) {
  Task *t;
  Task_locker tl;
  {
    Hold_lock hl(lock_);
    t = find_runnable_or_wait(thread_number);
    if (t == nullptr) return false;
    t->locks(&tl);
    ++running_;
  }
  while (t != nullptr) {
    const bool debugging = is_debugging_enabled(DEBUG_TASK);
    if (debugging)
      parameters->errors()->debug("%3d running   task %s", thread_number, t->name().c_str());
    Timer timer;
    if (debugging) timer.start();
    t->run(this);
    if (debugging) {
      const Timer::TimeStats e = timer.get_elapsed_time();
      parameters->errors()->debug(
          "%3d completed task %s (user: %ld.%06ld sys: %ld.%06ld wall: %ld.%06ld)", thread_number,
          t->name().c_str(), e.user / 1000, (e.user % 1000) * 1000, e.sys / 1000,
          (e.sys % 1000) * 1000, e.wall / 1000, (e.wall % 1000) * 1000);
    }
    Task *next;
    {
      Hold_lock hl(lock_);
      --running_;
      next = release_locks(t, &tl);
      if (next == nullptr) next = find_runnable();
      if (next != nullptr) {
        tl.clear();
        next->locks(&tl);
        ++running_;
      }
    }
    delete t;
    t = next;
  }
  return true;
}

Task *Workqueue::release_locks(Task *t, Task_locker *tl) {
  Task *ret = nullptr;
  for (Task_token **p = tl->begin(); p != tl->end(); ++p) {
    Task_token *token = *p;
    if (token->is_blocker()) {
      if (token->remove_blocker()) {
        Task *w;
        while ((w = token->remove_first_waiting()) != nullptr) {
          --waiting_;
          return_or_queue(w, true, &ret);
        }
      }
    } else {
      token->remove_writer(t);
      Task *w;
      while ((w = token->remove_first_waiting()) != nullptr) {
        --waiting_;
        if (return_or_queue(w, false, &ret)) break;
      }
    }
  }
  return ret;
}

bool Workqueue::return_or_queue(Task *t, bool is_blocker, Task **pret) {
  if (Task_token *token = t->is_runnable()) {
    token->add_waiting(t);
    ++waiting_;
    return false;
  }
  if (*pret == nullptr &&
      (!is_blocker || t->should_run_soon() || (first_tasks_.empty() && tasks_.empty()))) {
    *pret = t;
    return true;
  }
  if (*pret != nullptr && t->should_run_soon())
    first_tasks_.push_back(t);
  else
    tasks_.push_back(t);
  condvar_.signal();
  return false;
}

void Workqueue::process(int thread_number) {
  while (find_and_run_task(thread_number)) {
  }
}

}  // namespace mandrel
