// The map file: which archive members the link took and why, where the
// commons went, which input sections were dropped, and the memory map of the
// output.  Also the report file that the map and the symbol counts are
// written through: a new file beside the name, renamed over it at close.
#ifndef MANDREL_MAPFILE_H
#define MANDREL_MAPFILE_H

#include <cstdint>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mandrel {

class Input_objects;
class Output_data;
class Output_section;
class Relobj;
class Symbol;

// A text report replaced like the output: written to a temporary beside
// the name and renamed over it at close, so that a link planted under the
// name is replaced, never written through.  "-" is the standard output.
class Report_file {
 public:
  Report_file() = default;
  ~Report_file();
  Report_file(const Report_file &) = delete;
  Report_file &operator=(const Report_file &) = delete;

  // False with errno set when the file cannot be made.
  bool open(const char *name);
  // False with errno set (the first failure's reason) when the text could
  // not be written out; otherwise the report waits to be delivered with the
  // output, once the link has succeeded.
  bool close();
  FILE *file() const { return file_; }

 private:
  static ssize_t write_to_file(void *cookie, const char *data, size_t size);
  static int close_file(void *cookie);
  void abandon();

  std::string name_;
  std::string path_;
  std::string temp_name_;
  FILE *file_ = nullptr;
  int fd_ = -1;        // where the text goes: the temporary, or the image
  int stream_ = -1;    // the device, FIFO or socket named
  int image_fd_ = -1;  // the image of a stream's text, read back
  int error_ = 0;      // the first failure's errno
};

class Mapfile {
 public:
  Mapfile() = default;
  ~Mapfile();
  Mapfile(const Mapfile &) = delete;
  Mapfile &operator=(const Mapfile &) = delete;

  bool open(const char *map_filename);
  void close();
  FILE *file() const { return report_.file(); }

  void report_include_archive_member(const std::string &member_name, const Symbol *sym,
                                     const char *why);
  void report_allocate_common(const Symbol *sym, uint64_t symsize);
  void print_discarded_sections(const Input_objects *input_objects);
  void print_output_section(const Output_section *os);
  void print_input_section(Relobj *relobj, unsigned int shndx);
  void print_output_data(const Output_data *od, const char *name);

 private:
  static const size_t section_name_map_length = 16;

  void advance_to_column(size_t from, size_t to);
  void print_memory_map_header();
  template <int size>
  void print_input_section_symbols(const Relobj *relobj, unsigned int shndx);

  // Each object's global symbols by defining section, in symbol-table
  // order within a section; made when the object's first section prints.
  typedef std::vector<std::pair<unsigned int, const Symbol *>> Section_symbols;
  const Section_symbols &section_symbols(const Relobj *relobj);

  Report_file report_;
  std::unordered_map<const Relobj *, Section_symbols> section_symbols_;
  bool is_open_ = false;
  bool printed_archive_header_ = false;
  bool printed_common_header_ = false;
  bool printed_memory_map_header_ = false;
  bool printed_discarded_header_ = false;
};

}  // namespace mandrel

#endif
