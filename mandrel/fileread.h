// An opened input file and its views, and the input file as the linker
// resolves it from its argument.
#ifndef MANDREL_FILEREAD_H
#define MANDREL_FILEREAD_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mandrel/workqueue.h"

namespace mandrel {

class Dirsearch;
class File_view;
class Input_file_argument;
class Position_dependent_options;

typedef size_t section_size_type;
typedef std::ptrdiff_t section_offset_type;

struct Timespec {
  time_t seconds = 0;
  int nanoseconds = 0;
};

bool get_mtime(const char *filename, Timespec *mtime);

class File_read {
 public:
  static const int page_size = 8192;
  static const int max_readv_entries = 128;

  enum Clear_views_mode { CLEAR_VIEWS_NORMAL = 0, CLEAR_VIEWS_ARCHIVE = 1, CLEAR_VIEWS_ALL = 2 };

  struct Read_multiple_entry {
    off_t file_offset;
    section_size_type size;
    unsigned char *buffer;
    Read_multiple_entry(off_t o, section_size_type s, unsigned char *b)
        : file_offset(o), size(s), buffer(b) {}
  };
  typedef std::vector<Read_multiple_entry> Read_multiple;

  File_read() : token_(false) {}
  ~File_read();
  File_read(const File_read &) = delete;
  File_read &operator=(const File_read &) = delete;

  bool open(const Task *task, const std::string &name);
  bool open(const Task *task, const std::string &name, const unsigned char *contents, off_t size);
  void lock(const Task *task);
  void unlock(const Task *task);
  bool is_locked() const;
  void release();

  const unsigned char *get_view(off_t offset, off_t start, section_size_type size, bool aligned,
                                bool cache) {
    // Most requests are served by the mapped whole file, as find_or_make_view
    // would serve them, without its calls.
    if (whole_file_view_ != nullptr) {
      if (offset < 0 || start < 0 || offset > size_ || start > size_ - offset ||
          size > static_cast<section_size_type>(size_ - offset - start))
        check_request(offset, start, size);
      View *v = whole_file_view_;
      if (cache) v->set_cache();
      v->set_accessed();
      return v->data() + v->byteshift() + (offset + start - v->start());
    }
    return get_unmapped_view(offset, start, size, aligned, cache);
  }
  File_view *get_lasting_view(off_t offset, off_t start, section_size_type size, bool aligned,
                              bool cache);
  // Whether bytes handed out by a view lie in the mapped whole file and
  // stay there until the file is closed, so that a pointer to them may be
  // kept instead of a copy.
  bool is_lasting(const void *p, size_t size) const;
  void read(off_t start, section_size_type size, void *buffer);
  void read_multiple(off_t base, const Read_multiple &rm);
  void clear_view_cache_marks();
  void clear_uncached_views() { clear_views(CLEAR_VIEWS_ARCHIVE); }

  const std::string &filename() const { return name_; }
  off_t filesize() const { return size_; }
  int descriptor() {
    reopen_descriptor();
    return descriptor_;
  }
  Task_token *token() { return &token_; }
  Timespec get_mtime();
  void add_object() { ++object_count_; }
  void remove_object() { --object_count_; }

  static void print_stats();

  class View {
   public:
    enum Data_ownership { DATA_NOT_OWNED = 0, DATA_ALLOCATED_ARRAY = 1, DATA_MMAPPED = 2 };
    View(off_t start, section_size_type size, const unsigned char *data, unsigned int byteshift,
         bool cache, Data_ownership ownership)
        : start_(start), size_(size), data_(data), byteshift_(byteshift), cache_(cache),
          data_ownership_(ownership) {}
    ~View();
    View(const View &) = delete;
    View &operator=(const View &) = delete;

    off_t start() const { return start_; }
    section_size_type size() const { return size_; }
    const unsigned char *data() const { return data_; }
    void lock() { ++lock_count_; }
    void unlock() { --lock_count_; }
    bool is_locked() const { return lock_count_ > 0; }
    unsigned int byteshift() const { return byteshift_; }
    void set_cache() { cache_ = true; }
    void clear_cache() { cache_ = false; }
    bool should_cache() const { return cache_; }
    void set_accessed() { accessed_ = true; }
    void clear_accessed() { accessed_ = false; }
    bool accessed() const { return accessed_; }
    bool is_mapped() const { return data_ownership_ == DATA_MMAPPED; }
    bool is_owned() const { return data_ownership_ != DATA_NOT_OWNED; }

   private:
    off_t start_;
    section_size_type size_;
    const unsigned char *data_;
    int lock_count_ = 0;
    unsigned int byteshift_;
    bool cache_;
    Data_ownership data_ownership_;
    bool accessed_ = true;
  };

 private:
  friend class File_view;

  void check_request(off_t offset, off_t start, section_size_type size) const;
  const unsigned char *get_unmapped_view(off_t offset, off_t start, section_size_type size,
                                         bool aligned, bool cache);
  void reopen_descriptor();
  View *find_view(off_t start, section_size_type size, unsigned int byteshift, View **vshifted) const;
  View *find_or_make_view(off_t offset, off_t start, section_size_type size, bool aligned,
                          bool cache);
  View *make_view(off_t start, section_size_type size, unsigned int byteshift, bool cache);
  void add_view(View *v);
  void do_read(off_t start, section_size_type size, void *buffer);
  void do_readv(off_t base, const Read_multiple &rm, size_t start, size_t count);
  void clear_views(Clear_views_mode mode);

  std::string name_;
  int descriptor_ = -1;
  bool is_descriptor_opened_ = false;
  int object_count_ = 0;
  off_t size_ = 0;
  Task_token token_;
  std::map<std::pair<off_t, unsigned int>, View *> views_;
  std::list<View *> saved_views_;
  size_t mapped_bytes_ = 0;
  bool released_ = true;
  View *whole_file_view_ = nullptr;
};

// A view that stays valid until it is deleted.
class File_view {
 public:
  ~File_view();
  File_view(const File_view &) = delete;
  File_view &operator=(const File_view &) = delete;
  const unsigned char *data() const { return data_; }

 private:
  friend class File_read;
  File_view(File_read &file, File_read::View *view, const unsigned char *data)
      : file_(file), view_(view), data_(data) {}
  File_read &file_;
  File_read::View *view_;
  const unsigned char *data_;
};

class Input_file {
 public:
  enum Format { FORMAT_NONE = 0, FORMAT_ELF = 1, FORMAT_BINARY = 2 };

  explicit Input_file(const Input_file_argument *input_argument);
  // A file named by the linker itself, with default options.
  explicit Input_file(const char *name);
  ~Input_file();
  Input_file(const Input_file &) = delete;
  Input_file &operator=(const Input_file &) = delete;

  bool open(const Dirsearch &dirpath, const Task *task, int *pindex);
  // The input file takes ownership of an argument that the linker made.
  void adopt_argument(Input_file_argument *arg) { own_argument_ = arg; }
  const char *name() const;
  const std::string &filename() const { return file_.filename(); }
  const std::string &found_name() const { return found_name_; }
  File_read &file() { return file_; }
  const File_read &file() const { return file_; }
  const Input_file_argument *input_file_argument() const { return input_argument_; }
  const Position_dependent_options &options() const;
  Format format() const { return format_; }
  bool is_in_sysroot() const { return is_in_sysroot_; }
  bool just_symbols() const;
  bool is_in_system_directory() const;
  bool will_search_for() const;
  // The names a search for a -l or -l: argument looks for, in order.
  static std::vector<std::string> search_names(const Input_file_argument &arg);

 private:
  bool find_file(const Dirsearch &dirpath, int *pindex, std::string *pname);
  bool try_extra_search_path(int *pindex, const std::string &name, std::string *found,
                             std::string *path);
  bool open_binary(const Task *task, const std::string &path);

  const Input_file_argument *input_argument_;
  Input_file_argument *own_argument_ = nullptr;
  std::string found_name_;
  // The converted image of a raw binary input; declared before file_ so that
  // it outlives the views that file_ has of it.
  std::unique_ptr<unsigned char[]> binary_contents_;
  File_read file_;
  bool is_in_sysroot_ = false;
  Format format_ = FORMAT_NONE;
};

}  // namespace mandrel

#endif
