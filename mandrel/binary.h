// A raw binary input wrapped into a small ELF relocatable object in memory:
// one writable data section holding the file's bytes and three symbols for
// its start, end and size.
#ifndef MANDREL_BINARY_H
#define MANDREL_BINARY_H

#include <cstddef>
#include <string>

#include "mandrel/fileread.h"
#include "vadeda/vadeda.h"

namespace mandrel {

class Task;

class Binary_to_elf {
 public:
  Binary_to_elf(vadeda::EM machine, int size, bool big_endian, const std::string &filename);
  ~Binary_to_elf();
  Binary_to_elf(const Binary_to_elf &) = delete;
  Binary_to_elf &operator=(const Binary_to_elf &) = delete;

  bool convert(const Task *task);
  const unsigned char *converted_data() const { return data_; }
  section_size_type converted_size() const { return filesize_; }
  // The caller owns the buffer from here on; it was allocated with new[].
  unsigned char *converted_data_leak() {
    unsigned char *data = data_;
    data_ = nullptr;
    return data;
  }

  // The symbol-name stem of a path: "_binary_" and the path with every byte
  // that is not an ASCII letter or digit made "_".
  static std::string symbol_prefix(const std::string &path);

 private:
  template <int size, bool big_endian>
  bool sized_convert(const Task *task);

  vadeda::EM elf_machine_;
  int size_;
  bool big_endian_;
  std::string filename_;
  unsigned char *data_ = nullptr;
  section_size_type filesize_ = 0;
};

}  // namespace mandrel

#endif
