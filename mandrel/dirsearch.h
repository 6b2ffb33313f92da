// The library search path, with each directory opened once at the start of
// the link and each name's presence in it looked up once.
#ifndef MANDREL_DIRSEARCH_H
#define MANDREL_DIRSEARCH_H

#include <string>
#include <vector>

#include "mandrel/options.h"
#include "mandrel/workqueue.h"

namespace mandrel {

class Dirsearch {
 public:
  Dirsearch() : token_(true) {}
  Dirsearch(const Dirsearch &) = delete;
  Dirsearch &operator=(const Dirsearch &) = delete;

  void initialize(Workqueue *workqueue, const options::Dir_list *directories);
  // The path of the first candidate found from directory *pindex on, or an
  // empty string (and *pindex -2) when there is none.
  std::string find(const std::vector<std::string> &names, bool *is_in_sysroot, int *pindex,
                   std::string *found_name) const;
  Task_token *token() { return &token_; }
  // What find gives from the first directory on, looked up now, before
  // (or without) the link's caches.
  static std::string find_now(const std::vector<std::string> &names,
                              const options::Dir_list &directories);
  static std::string find_file_in_dir_list(const std::string &name,
                                           const options::Dir_list &directories,
                                           const std::string &extra_search_dir);

 private:
  const options::Dir_list *directories_ = nullptr;
  Task_token token_;
};

}  // namespace mandrel

#endif
