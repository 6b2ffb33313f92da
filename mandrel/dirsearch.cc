// Search directories: each directory opened once, each name looked up once.
#include "mandrel/dirsearch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "mandrel/errors.h"
#include "mandrel/parameters.h"

namespace mandrel {

namespace {

// A directory's names.  Listing a large directory (a system's library
// directory holds a thousand names or more) costs more than the few names a
// link looks for in it, so a directory that can be searched answers each
// name by looking at that name alone, once; one that can be read but not
// searched is listed whole.
struct Dir_cache {
  const char *dirname_;
  bool listed_ = true;
  std::unordered_set<std::string> files_;
  std::unordered_map<std::string, bool> looked_up_;

  bool has(const std::string &name);
};

bool Dir_cache::has(const std::string &name) {
  if (listed_) return files_.count(name) > 0;
  // A listing holds no empty name and no name with a directory in it.
  if (name.empty() || name.find('/') != std::string::npos) return false;
  auto [p, fresh] = looked_up_.try_emplace(name, false);
  if (fresh) {
    struct stat s;
    const std::string path = std::string(dirname_) + "/" + name;
    p->second = ::lstat(path.c_str(), &s) == 0;
  }
  return p->second;
}

// Keyed by the identity of the directory's name, so that two entries that
// spell the same directory have a cache each.
struct Dir_caches {
  std::unordered_map<const char *, Dir_cache *> caches_;
};

Dir_caches *caches = nullptr;

class Dir_cache_task : public Task {
 public:
  Dir_cache_task(const char *dir, Task_token *token) : dir_(dir), token_(token) {}
  Task_token *is_runnable() override { return nullptr; }
  void locks(Task_locker *tl) override { tl->add(this, token_); }
  void run(Workqueue *) override;
  std::string get_name() const override { return std::string("Dir_cache_task ") + dir_; }

 private:
  const char *dir_;
  Task_token *token_;
};

// Opens dir for the cache; report says whether a directory that cannot
// be read is an error of this link.
void open_dir_cache(Dir_cache *cache, const char *dir, bool report) {
  cache->dirname_ = dir;
  DIR *d = ::opendir(dir);
  if (d == nullptr) {
    if (report && errno != ENOENT && errno != ENOTDIR)
      mandrel_error("%s: can not read directory: %s", dir, std::strerror(errno));
  } else {
    if (::access(dir, X_OK) == 0)
      cache->listed_ = false;
    else
      while (struct dirent *de = ::readdir(d)) cache->files_.insert(de->d_name);
    if (::closedir(d) != 0 && report)
      mandrel_warning("%s: closedir failed: %s", dir, std::strerror(errno));
  }
}

void Dir_cache_task::run(Workqueue *) {
  if (caches->caches_.count(dir_) > 0) return;
  Dir_cache *cache = new Dir_cache;
  open_dir_cache(cache, dir_, true);
  const bool inserted = caches->caches_.emplace(dir_, cache).second;
  mandrel_assert(inserted);
}

}  // namespace

void Dirsearch::initialize(Workqueue *workqueue, const options::Dir_list *directories) {
  mandrel_assert(caches == nullptr);
  caches = new Dir_caches;
  directories_ = directories;
  mandrel_assert(token_.is_blocker());
  for (const Search_directory &dir : *directories) {
    token_.add_blocker();
    workqueue->queue(new Dir_cache_task(dir.name().c_str(), &token_));
  }
}

std::string Dirsearch::find(const std::vector<std::string> &names, bool *is_in_sysroot,
                            int *pindex, std::string *found_name) const {
  mandrel_assert(!token_.is_blocked() && *pindex >= 0);
  for (size_t i = *pindex; i < directories_->size(); ++i) {
    const Search_directory &dir = (*directories_)[i];
    auto p = caches->caches_.find(dir.name().c_str());
    mandrel_assert(p != caches->caches_.end());
    for (const std::string &name : names) {
      if (p->second->has(name)) {
        *is_in_sysroot = dir.is_in_sysroot();
        *pindex = static_cast<int>(i);
        *found_name = name;
        return dir.name() + "/" + name;
      }
      mandrel_debug(DEBUG_FILES, "Attempt to open %s/%s failed", dir.name().c_str(), name.c_str());
    }
  }
  *pindex = -2;
  return std::string();
}

std::string Dirsearch::find_now(const std::vector<std::string> &names,
                                const options::Dir_list &directories) {
  // Each directory is opened once however many arguments are searched.
  static std::unordered_map<std::string, Dir_cache> *opened =
      new std::unordered_map<std::string, Dir_cache>;
  for (const Search_directory &dir : directories) {
    auto [p, fresh] = opened->try_emplace(dir.name());
    if (fresh) open_dir_cache(&p->second, p->first.c_str(), false);
    for (const std::string &name : names)
      if (p->second.has(name)) return dir.name() + "/" + name;
  }
  return std::string();
}

std::string Dirsearch::find_file_in_dir_list(const std::string &name,
                                             const options::Dir_list &directories,
                                             const std::string &extra_search_dir) {
  struct stat s;
  std::string path = extra_search_dir + "/" + name;
  if (::stat(path.c_str(), &s) == 0) return path;
  for (const Search_directory &dir : directories) {
    path = dir.name() + "/" + name;
    if (::stat(path.c_str(), &s) == 0) return path;
  }
  return name;
}

}  // namespace mandrel
