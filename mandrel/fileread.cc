// Input file views, and finding and opening inputs.
#include "mandrel/fileread.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mandrel/binary.h"
#include "mandrel/descriptors.h"
#include "mandrel/dirsearch.h"
#include "mandrel/errors.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/target.h"
#include "quill/inputs.h"

namespace mandrel {

static uint64_t total_mapped_bytes;
static uint64_t current_mapped_bytes;
static uint64_t maximum_mapped_bytes;

static bool counting_mapped_bytes() {
  return !parameters->options_valid() || parameters->options().stats();
}

bool get_mtime(const char *filename, Timespec *mtime) {
  struct stat s;
  if (::stat(filename, &s) != 0) return false;
  mtime->seconds = s.st_mtim.tv_sec;
  mtime->nanoseconds = static_cast<int>(s.st_mtim.tv_nsec);
  return true;
}

File_read::View::~View() {
  mandrel_assert(!is_locked());
  if (data_ownership_ == DATA_ALLOCATED_ARRAY) {
    delete[] data_;
  } else if (data_ownership_ == DATA_MMAPPED) {
    if (::munmap(const_cast<unsigned char *>(data_), size_) != 0)
      mandrel_warning("munmap failed: %s", std::strerror(errno));
    if (counting_mapped_bytes()) current_mapped_bytes -= size_;
  }
}

File_read::~File_read() {
  mandrel_assert(token_.is_writable());
  if (is_descriptor_opened_) {
    release_descriptor(descriptor_, true);
    descriptor_ = -1;
    is_descriptor_opened_ = false;
  }
  name_.clear();
  clear_views(CLEAR_VIEWS_ALL);
}

bool File_read::open(const Task *task, const std::string &name) {
  mandrel_assert(token_.is_writable() && descriptor_ < 0 && name_.empty());
  name_ = name;
  descriptor_ = open_descriptor(-1, name_.c_str(), O_RDONLY);
  if (descriptor_ < 0) return false;
  is_descriptor_opened_ = true;
  struct stat s;
  if (::fstat(descriptor_, &s) < 0) {
    mandrel_error("%s: fstat failed: %s", name_.c_str(), std::strerror(errno));
  } else {
    size_ = s.st_size;
    // No output of the link may replace it.
    note_input_status(&s);
  }
  mandrel_debug(DEBUG_FILES, "Attempt to open %s succeeded", name_.c_str());
  token_.add_writer(task);
  released_ = false;
  return true;
}

bool File_read::open(const Task *task, const std::string &name, const unsigned char *contents,
                     off_t size) {
  mandrel_assert(token_.is_writable() && descriptor_ < 0 && name_.empty());
  name_ = name;
  whole_file_view_ = new View(0, size, contents, 0, false, View::DATA_NOT_OWNED);
  add_view(whole_file_view_);
  size_ = size;
  token_.add_writer(task);
  released_ = false;
  return true;
}

void File_read::reopen_descriptor() {
  if (is_descriptor_opened_) return;
  descriptor_ = open_descriptor(descriptor_, name_.c_str(), O_RDONLY);
  if (descriptor_ < 0) mandrel_fatal("could not reopen file %s", name_.c_str());
  is_descriptor_opened_ = true;
}

void File_read::lock(const Task *task) {
  mandrel_assert(released_);
  mandrel_debug(DEBUG_FILES, "Locking file \"%s\"", name_.c_str());
  token_.add_writer(task);
  released_ = false;
}

void File_read::unlock(const Task *task) {
  mandrel_debug(DEBUG_FILES, "Unlocking file \"%s\"", name_.c_str());
  release();
  token_.remove_writer(task);
}

bool File_read::is_locked() const {
  if (!token_.is_writable()) return true;
  if (released_) return false;
  mandrel_unreachable();
}

void File_read::release() {
  mandrel_assert(is_locked());
  if (counting_mapped_bytes()) {
    total_mapped_bytes += mapped_bytes_;
    current_mapped_bytes += mapped_bytes_;
    if (current_mapped_bytes > maximum_mapped_bytes) maximum_mapped_bytes = current_mapped_bytes;
  }
  mapped_bytes_ = 0;
  if (object_count_ <= 1) {
    clear_views(CLEAR_VIEWS_NORMAL);
    if (is_descriptor_opened_) {
      release_descriptor(descriptor_, false);
      is_descriptor_opened_ = false;
    }
  }
  released_ = true;
}

// Every request is checked piece by piece so that no sum can overflow and
// no negative offset or start slips through.
void File_read::check_request(off_t offset, off_t start, section_size_type size) const {
  const bool bad = offset < 0 || start < 0 || offset > size_ || start > size_ - offset ||
                   size > static_cast<section_size_type>(size_ - offset - start);
  if (bad)
    mandrel_fatal("%s: attempt to map %lld bytes at offset %lld exceeds size of file; the file "
                  "may be corrupt",
                  name_.c_str(), static_cast<long long>(size), static_cast<long long>(start));
}

File_read::View *File_read::find_view(off_t start, section_size_type size, unsigned int byteshift,
                                      View **vshifted) const {
  if (vshifted != nullptr) *vshifted = nullptr;
  const off_t page = start & ~static_cast<off_t>(page_size - 1);
  for (auto p = views_.upper_bound(std::make_pair(page - 1, 0u));
       p != views_.end() && p->first.first <= page; ++p) {
    View *v = p->second;
    if (v->start() <= start &&
        static_cast<uint64_t>(v->start()) + v->size() >= static_cast<uint64_t>(start) + size) {
      if (byteshift == -1U || v->byteshift() == byteshift) return v;
      if (vshifted != nullptr && *vshifted == nullptr) *vshifted = v;
    }
  }
  return nullptr;
}

void File_read::add_view(View *v) {
  const auto key = std::make_pair(v->start(), v->byteshift());
  auto ins = views_.insert(std::make_pair(key, v));
  if (ins.second) return;
  View *old = ins.first->second;
  mandrel_assert(v->size() > old->size());
  if (old->should_cache()) v->set_cache();
  old->clear_cache();
  saved_views_.push_back(old);
  ins.first->second = v;
}

File_read::View *File_read::make_view(off_t start, section_size_type size, unsigned int byteshift,
                                      bool cache) {
  // An empty request still gets a view: one byte of backing keeps the
  // pointer valid without reading anything.
  mandrel_assert(start >= 0 && start <= size_ &&
                 size <= static_cast<section_size_type>(size_ - start));
  const off_t poff = start & ~static_cast<off_t>(page_size - 1);
  section_size_type psize = size + (start - poff);
  psize = (psize + page_size - 1) & ~static_cast<section_size_type>(page_size - 1);
  if (static_cast<uint64_t>(poff) + psize >= static_cast<uint64_t>(size_))
    psize = static_cast<section_size_type>(size_ - poff);
  View *v;
  if (byteshift != 0 || psize == 0) {
    // The read fills the middle: only the shift and the spare byte past
    // the end are cleared, not every byte twice.
    unsigned char *p = new unsigned char[psize + byteshift + 1];
    std::memset(p, 0, byteshift);
    p[psize + byteshift] = 0;
    if (psize > 0) do_read(poff, psize, p + byteshift);
    v = new View(poff, psize, p, byteshift, cache, View::DATA_ALLOCATED_ARRAY);
  } else {
    reopen_descriptor();
    void *p = ::mmap(nullptr, psize, PROT_READ, MAP_PRIVATE, descriptor_, poff);
    if (p != MAP_FAILED) {
      mapped_bytes_ += psize;
      v = new View(poff, psize, static_cast<const unsigned char *>(p), 0, cache, View::DATA_MMAPPED);
    } else {
      unsigned char *buf = new unsigned char[psize];
      do_read(poff, psize, buf);
      v = new View(poff, psize, buf, 0, cache, View::DATA_ALLOCATED_ARRAY);
    }
  }
  add_view(v);
  return v;
}

File_read::View *File_read::find_or_make_view(off_t offset, off_t start, section_size_type size,
                                              bool aligned, bool cache) {
  check_request(offset, start, size);
  if (whole_file_view_ == nullptr && parameters->options_valid() &&
      parameters->options().map_whole_files() && size_ > 0) {
    whole_file_view_ = make_view(0, size_, 0, cache);
  }
  // Every reader takes values out of a view through memcpy, so the mapped
  // file serves a request at any alignment: an aligned copy of a member of
  // an archive would only cost the copy and the page faults of its memory.
  if (whole_file_view_ != nullptr) {
    if (cache) whole_file_view_->set_cache();
    whole_file_view_->set_accessed();
    return whole_file_view_;
  }
  unsigned int byteshift = 0;
  if (offset != 0) {
    const int word = parameters->target_valid() ? parameters->target().get_size() / 8 : 8;
    const unsigned int rem = static_cast<unsigned int>(offset % word);
    byteshift = rem == 0 ? 0 : word - rem;
  }
  const off_t abs_start = offset + start;
  View *v = find_view(abs_start, size, aligned ? byteshift : -1U, nullptr);
  if (v != nullptr) {
    v->set_accessed();
    if (cache) v->set_cache();
    return v;
  }
  // A view of the same bytes at another shift is not copied whole: that
  // view may be the whole file, and only the pages asked for are needed.
  return make_view(abs_start, size, aligned ? byteshift : 0, cache);
}

const unsigned char *File_read::get_unmapped_view(off_t offset, off_t start,
                                                  section_size_type size, bool aligned,
                                                  bool cache) {
  View *v = find_or_make_view(offset, start, size, aligned, cache);
  return v->data() + v->byteshift() + (offset + start - v->start());
}

File_view *File_read::get_lasting_view(off_t offset, off_t start, section_size_type size,
                                       bool aligned, bool cache) {
  View *v = find_or_make_view(offset, start, size, aligned, cache);
  v->lock();
  return new File_view(*this, v, v->data() + v->byteshift() + (offset + start - v->start()));
}

File_view::~File_view() {
  mandrel_assert(file_.is_locked());
  view_->unlock();
}

void File_read::do_read(off_t start, section_size_type size, void *buffer) {
  if (whole_file_view_ != nullptr) {
    if (start < 0 || start > size_ || size > static_cast<section_size_type>(size_ - start))
      mandrel_fatal("%s: file too short: read only %lld of %lld bytes at %lld", name_.c_str(),
                    static_cast<long long>(start < size_ ? size_ - start : 0),
                    static_cast<long long>(size), static_cast<long long>(start));
    std::memcpy(buffer, whole_file_view_->data() + start, size);
    return;
  }
  reopen_descriptor();
  section_size_type done = 0;
  while (done < size) {
    const ssize_t n = ::pread(descriptor_, static_cast<char *>(buffer) + done, size - done,
                              start + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      mandrel_fatal("%s: pread failed: %s", name_.c_str(), std::strerror(errno));
    }
    if (n == 0)
      mandrel_fatal("%s: file too short: read only %lld of %lld bytes at %lld", name_.c_str(),
                    static_cast<long long>(done), static_cast<long long>(size),
                    static_cast<long long>(start));
    done += static_cast<section_size_type>(n);
  }
}

void File_read::read(off_t start, section_size_type size, void *buffer) {
  check_request(0, start, size);
  if (size == 0) return;
  if (whole_file_view_ != nullptr) {
    std::memcpy(buffer, whole_file_view_->data() + start, size);
    return;
  }
  if (View *v = find_view(start, size, -1U, nullptr)) {
    v->set_accessed();
    std::memcpy(buffer, v->data() + v->byteshift() + (start - v->start()), size);
    return;
  }
  do_read(start, size, buffer);
}

void File_read::do_readv(off_t base, const Read_multiple &rm, size_t start, size_t count) {
  unsigned char discard[page_size];
  iovec iov[2 * max_readv_entries];
  size_t iov_index = 0;
  const off_t first_offset = rm[start].file_offset;
  off_t last_offset = first_offset;
  ssize_t want = 0;
  for (size_t i = 0; i < count; ++i) {
    const Read_multiple_entry &e = rm[start + i];
    if (e.file_offset != last_offset) {
      mandrel_assert(last_offset <= e.file_offset && e.file_offset - last_offset <= page_size);
      iov[iov_index].iov_base = discard;
      iov[iov_index].iov_len = e.file_offset - last_offset;
      want += iov[iov_index].iov_len;
      ++iov_index;
    }
    iov[iov_index].iov_base = e.buffer;
    iov[iov_index].iov_len = e.size;
    want += e.size;
    ++iov_index;
    last_offset = e.file_offset + static_cast<off_t>(e.size);
  }
  mandrel_assert(iov_index < 2 * max_readv_entries);
  reopen_descriptor();
  if (::lseek(descriptor_, base + first_offset, SEEK_SET) < 0)
    mandrel_fatal("%s: lseek failed: %s", name_.c_str(), std::strerror(errno));
  const ssize_t got = ::readv(descriptor_, iov, static_cast<int>(iov_index));
  if (got < 0) mandrel_fatal("%s: readv failed: %s", name_.c_str(), std::strerror(errno));
  if (got != want)
    mandrel_fatal("%s: file too short: read only %zd of %zd bytes at %lld", name_.c_str(), got,
                  want, static_cast<long long>(base + first_offset));
}

void File_read::read_multiple(off_t base, const Read_multiple &rm) {
  size_t i = 0;
  while (i < rm.size()) {
    const off_t i_off = rm[i].file_offset;
    off_t end = i_off + static_cast<off_t>(rm[i].size);
    size_t j;
    for (j = i + 1; j < rm.size(); ++j) {
      if (j - i >= static_cast<size_t>(max_readv_entries)) break;
      const off_t j_off = rm[j].file_offset;
      // Sections whose bytes overlap in the file are read one by one.
      if (j_off < end) break;
      const off_t j_end = j_off + static_cast<off_t>(rm[j].size);
      if (j_end - end >= page_size) break;
      end = j_end;
    }
    if (j == i + 1) {
      read(base + i_off, rm[i].size, rm[i].buffer);
    } else {
      check_request(base, i_off, static_cast<section_size_type>(end - i_off));
      View *v = whole_file_view_;
      if (v == nullptr) v = find_view(base + i_off, end - i_off, -1U, nullptr);
      if (v != nullptr) {
        v->set_accessed();
        const unsigned char *p = v->data() + v->byteshift() + (base - v->start());
        for (size_t k = i; k < j; ++k) std::memcpy(rm[k].buffer, p + rm[k].file_offset, rm[k].size);
      } else {
        do_readv(base, rm, i, j - i);
      }
    }
    i = j;
  }
}

bool File_read::is_lasting(const void *p, size_t size) const {
  // Without keep-files-mapped the whole view goes when the file is released.
  if (whole_file_view_ == nullptr || !whole_file_view_->is_mapped() ||
      !parameters->options_valid() || !parameters->options().keep_files_mapped())
    return false;
  const unsigned char *begin = whole_file_view_->data();
  const unsigned char *q = static_cast<const unsigned char *>(p);
  return q >= begin && size <= whole_file_view_->size() &&
         static_cast<size_t>(q - begin) <= whole_file_view_->size() - size;
}

void File_read::clear_view_cache_marks() {
  if (object_count_ > 1) return;
  for (auto &p : views_) p.second->clear_cache();
  for (View *v : saved_views_) v->clear_cache();
}

void File_read::clear_views(Clear_views_mode mode) {
  const bool keep_files_mapped =
      parameters->options_valid() && parameters->options().keep_files_mapped();
  for (auto p = views_.begin(); p != views_.end();) {
    View *v = p->second;
    bool keep;
    if (v->is_locked() || !v->is_owned())
      keep = true;
    else if (mode == CLEAR_VIEWS_ALL)
      keep = false;
    else if ((v->should_cache() || v == whole_file_view_) && keep_files_mapped)
      keep = true;
    else
      keep = object_count_ > 1 && v->accessed() && mode == CLEAR_VIEWS_NORMAL;
    if (keep) {
      v->clear_accessed();
      ++p;
    } else {
      if (v == whole_file_view_) whole_file_view_ = nullptr;
      delete v;
      p = views_.erase(p);
    }
  }
  if (mode == CLEAR_VIEWS_ALL && whole_file_view_ != nullptr && !whole_file_view_->is_owned()) {
    views_.clear();
    delete whole_file_view_;
    whole_file_view_ = nullptr;
  }
  for (auto p = saved_views_.begin(); p != saved_views_.end();) {
    if ((*p)->is_locked()) {
      mandrel_assert(mode != CLEAR_VIEWS_ALL);
      ++p;
    } else {
      delete *p;
      p = saved_views_.erase(p);
    }
  }
}

Timespec File_read::get_mtime() {
  reopen_descriptor();
  struct stat s;
  if (::fstat(descriptor_, &s) < 0)
    mandrel_fatal("%s: stat failed: %s", name_.c_str(), std::strerror(errno));
  Timespec t;
  t.seconds = s.st_mtim.tv_sec;
  t.nanoseconds = static_cast<int>(s.st_mtim.tv_nsec);
  return t;
}

void File_read::print_stats() {
  std::fprintf(stderr, "%s: total bytes mapped for read: %llu\n", program_name,
               static_cast<unsigned long long>(total_mapped_bytes));
  std::fprintf(stderr, "%s: maximum bytes mapped for read at one time: %llu\n", program_name,
               static_cast<unsigned long long>(maximum_mapped_bytes));
}

// Input files.

// Every input file lives until the process ends: objects, archives and
// messages keep pointers to it.
static std::vector<Input_file *> *all_input_files = new std::vector<Input_file *>;

Input_file::Input_file(const Input_file_argument *input_argument)
    : input_argument_(input_argument) {
  all_input_files->push_back(this);
}

Input_file::Input_file(const char *name) {
  all_input_files->push_back(this);
  own_argument_ = new Input_file_argument(name, Input_file_argument::INPUT_FILE_TYPE_FILE, "",
                                          false, Position_dependent_options());
  input_argument_ = own_argument_;
}

Input_file::~Input_file() {
  for (size_t i = all_input_files->size(); i > 0; --i)
    if ((*all_input_files)[i - 1] == this) {
      all_input_files->erase(all_input_files->begin() + (i - 1));
      break;
    }
  delete own_argument_;
}

const char *Input_file::name() const { return input_argument_->name(); }

const Position_dependent_options &Input_file::options() const {
  return input_argument_->options();
}

bool Input_file::just_symbols() const { return input_argument_->just_symbols(); }

bool Input_file::is_in_system_directory() const {
  return is_in_sysroot_ || parameters->options().is_in_system_directory(filename());
}

bool Input_file::will_search_for() const {
  return input_argument_->name()[0] != '/' &&
         (input_argument_->is_lib() || input_argument_->is_searched_file() ||
          input_argument_->extra_search_path() != nullptr);
}

bool Input_file::try_extra_search_path(int *, const std::string &name, std::string *found,
                                       std::string *path) {
  std::string dir = input_argument_->extra_search_path();
  if (dir.empty() || dir.back() != '/') dir += '/';
  const std::string candidate = dir + name;
  struct stat s;
  if (::stat(candidate.c_str(), &s) != 0) return false;
  *found = name;
  *path = candidate;
  return true;
}

std::vector<std::string> Input_file::search_names(const Input_file_argument &arg) {
  const std::string name = arg.name();
  if (arg.is_searched_file()) return {name};
  std::vector<std::string> candidates;
  if (!parameters->options().is_static() && arg.options().Bdynamic())
    candidates.push_back("lib" + name + ".so");
  candidates.push_back("lib" + name + ".a");
  return candidates;
}

bool Input_file::find_file(const Dirsearch &dirpath, int *pindex, std::string *pname) {
  const std::string name = input_argument_->name();
  if (name[0] == '/') {
    *pname = name;
    found_name_ = name;
    return true;
  }
  if (input_argument_->is_lib() || input_argument_->is_searched_file()) {
    const std::vector<std::string> candidates = search_names(*input_argument_);
    if (input_argument_->extra_search_path() != nullptr && *pindex <= 0) {
      for (const std::string &c : candidates)
        if (try_extra_search_path(pindex, c, &found_name_, pname)) return true;
    }
    bool is_in_sysroot = false;
    std::string found;
    *pname = dirpath.find(candidates, &is_in_sysroot, pindex, &found);
    if (pname->empty()) {
      mandrel_error("cannot find %s%s", input_argument_->is_lib() ? "-l" : "", name.c_str());
      return false;
    }
    found_name_ = found;
    is_in_sysroot_ = is_in_sysroot;
    return true;
  }
  if (input_argument_->extra_search_path() != nullptr) {
    if (*pindex <= 0 && try_extra_search_path(pindex, name, &found_name_, pname)) return true;
    std::vector<std::string> candidates{name};
    int index = *pindex > 0 ? *pindex - 1 : *pindex;
    bool is_in_sysroot = false;
    std::string found;
    *pname = dirpath.find(candidates, &is_in_sysroot, &index, &found);
    if (pname->empty()) {
      mandrel_error("cannot find %s", name.c_str());
      return false;
    }
    *pindex = index + 1;
    found_name_ = found;
    is_in_sysroot_ = is_in_sysroot;
    return true;
  }
  *pname = name;
  found_name_ = name;
  return true;
}

// The file's bytes become the data of an ELF object made for the target
// in force; the input file keeps that image for as long as it lives.
bool Input_file::open_binary(const Task *task, const std::string &path) {
  parameters_force_valid_target();
  const Target &target = parameters->target();
  Binary_to_elf binary(target.machine_code(), target.get_size(), target.is_big_endian(), path);
  if (!binary.convert(task)) return false;
  const section_size_type size = binary.converted_size();
  binary_contents_.reset(binary.converted_data_leak());
  return file_.open(task, path, binary_contents_.get(), static_cast<off_t>(size));
}

bool Input_file::open(const Dirsearch &dirpath, const Task *task, int *pindex) {
  std::string path;
  if (!find_file(dirpath, pindex, &path)) return false;
  bool ok;
  switch (input_argument_->options().format_enum()) {
    case General_options::OBJECT_FORMAT_ELF:
      ok = file_.open(task, path);
      format_ = FORMAT_ELF;
      break;
    case General_options::OBJECT_FORMAT_BINARY:
      ok = open_binary(task, path);
      format_ = FORMAT_BINARY;
      break;
    default:
      mandrel_unreachable();
  }
  if (!ok) {
    mandrel_error("cannot open %s: %s", path.c_str(), std::strerror(errno));
    format_ = FORMAT_NONE;
    return false;
  }
  return true;
}

}  // namespace mandrel
