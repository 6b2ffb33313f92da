// The output file: the byte image the linker writes.
#ifndef MANDREL_OUTPUT_FILE_H
#define MANDREL_OUTPUT_FILE_H

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "mandrel/errors.h"

namespace mandrel {

class Input_objects;

// Gaps shorter than this are reserved with what surrounds them: holes are
// for what a large alignment leaves, not for the padding between sections.
constexpr off_t min_file_hole = 64 * 1024;

// The file the linker writes: one byte image of its final size, mapped from
// a temporary file beside the output when possible and renamed over the
// output at close.  A device, FIFO or socket named as the output gets the
// image written into it instead; it is never replaced or truncated.
class Output_file {
 public:
  explicit Output_file(const char *name);
  ~Output_file();
  Output_file(const Output_file &) = delete;
  Output_file &operator=(const Output_file &) = delete;

  void set_is_temporary() { is_temporary_ = true; }
  // Stops the link when the output, or another file the link writes (the
  // map, the symbol counts), is one of the inputs or another of these
  // files, before anything is written to it.
  void refuse_inputs(const char *map_name) const;
  const char *filename() const { return name_; }
  off_t filesize() const { return file_size_; }

  // The byte ranges [first, second) that the link will write, given before
  // open: disk space is reserved for these alone, so that a gap between
  // them (an address alignment the file follows) stays a hole.  Without
  // them the whole file is reserved.
  void set_written_extents(std::vector<std::pair<off_t, off_t>> extents);
  // Whether nothing is written in [start, start + size): a hole, which
  // reads as zeros without the image being touched (on a memory file
  // system even a read of a hole would take room).
  bool is_hole(off_t start, off_t size) const;
  // Calls piece(view, length) over the whole image in order, with a null
  // view for each hole.
  template <typename Piece>
  void for_each_piece(Piece piece) {
    if (written_extents_.empty()) {
      if (file_size_ > 0) piece(get_input_view(0, file_size_), file_size_);
      return;
    }
    off_t at = 0;
    for (const std::pair<off_t, off_t> &e : written_extents_) {
      const off_t from = std::min(e.first, file_size_), to = std::min(e.second, file_size_);
      if (from > at) piece(static_cast<const unsigned char *>(nullptr), from - at);
      if (to > from) piece(get_input_view(from, to - from), to - from);
      at = std::max(at, to);
    }
    if (file_size_ > at) piece(static_cast<const unsigned char *>(nullptr), file_size_ - at);
  }
  void open(off_t file_size);
  // An update's image: a copy of the previous output (base_name, or the
  // output itself when null) made beside the output and renamed over it at
  // close, so that the old file is never written.  False, after an
  // information line, when there is no usable base.
  bool open_base_file(const char *base_name, bool writable);
  void resize(off_t file_size);
  void close();

  unsigned char *get_output_view(off_t start, off_t size) {
    mandrel_assert(start >= 0 && size >= 0 && start <= file_size_ && size <= file_size_ - start);
    return base_ + start;
  }
  unsigned char *get_input_view(off_t start, off_t size) { return get_output_view(start, size); }
  unsigned char *get_input_output_view(off_t start, off_t size) {
    return get_output_view(start, size);
  }
  // For a pass that reads all of [start, start + size): an update's copy,
  // which the link has mostly not touched, has the pages mapped in one call
  // instead of a fault every few pages.
  void map_in(off_t start, off_t size);
  void write_output_view(off_t, off_t, unsigned char *) {}
  void write_input_output_view(off_t, off_t, unsigned char *) {}
  void free_input_view(off_t, off_t, const unsigned char *) {}
  void write(off_t offset, const void *data, size_t len);

  // Removes the unfinished temporaries and forgets what waits to be
  // delivered; run on a failed exit.
  static void remove_unfinished();
  // Delivers what the link finished, once it is known to succeed: each
  // temporary renamed over its file, each stream given its image.  False
  // after an error message when something could not be delivered (what is
  // left is then removed).
  static bool deliver_finished();
  // Hands over a finished output, delivered by deliver_finished: the
  // temporary `temp` (emptied here) renamed over `path`, or, without one,
  // `size` bytes of `image` (or of the file `image_fd`, closed once read
  // back) written into the stream `stream`.  `name` is the output as the
  // user gave it; `beside` tells a file written beside the output (a map,
  // the symbol counts), which is delivered before the output.
  static void hand_over(const std::string &name, std::string *temp, const std::string &path,
                        int stream, const unsigned char *image, size_t size, int image_fd,
                        bool beside = false);

  // The one rule for every file the linker writes.  A name that is not
  // there or a regular file (a symbolic link resolved once to the file it
  // leads to, in *path): a new temporary beside it, named in *temp and
  // removed should a signal stop the link.  A device, FIFO or socket: that,
  // opened for writing (*temp empty).  Anything else: -1 with errno set
  // (EISDIR for a directory, ENOTSUP for a block device).
  static int open_for_output(const char *name, int mode, std::string *temp, std::string *path);
  // Renames a finished temporary over *path (or, in a folder that lets
  // only a file's owner rename over it, writes it into a file this user may
  // write); false with *failure naming the call that failed and why
  // ("rename: …", or "write: …" when writing into the file failed), the
  // temporary removed.  Nothing to do for a stream.
  static bool put_in_place(std::string *temp, const std::string &path, std::string *failure);
  static void abandon_temporary(std::string *temp);

 private:
  void abandon_copy();
  bool map_no_anonymous(bool writable);
  int reserve_space();
  bool map_anonymous();
  void map();
  void unmap();

  const char *name_;
  // The file replaced (a link's target), and the temporary that replaces
  // it; no temporary for a stream.
  std::string path_;
  std::string temp_name_;
  int o_ = -1;
  off_t file_size_ = 0;
  // Sorted and apart; empty for the whole file.
  std::vector<std::pair<off_t, off_t>> written_extents_;
  unsigned char *base_ = nullptr;
  bool map_is_anonymous_ = false;
  bool map_is_allocated_ = false;
  bool is_temporary_ = false;
  // The image started as a copy of a base file.
  bool is_copy_ = false;
};

}  // namespace mandrel

#endif  // MANDREL_OUTPUT_FILE_H
