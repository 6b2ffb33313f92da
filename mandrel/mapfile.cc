// The map file's lines, and the walk of the output that prints them: the
// layout's segments and sections, each section's elements in order.
#include "mandrel/mapfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "mandrel/errors.h"
#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target.h"

namespace mandrel {

// Report files: written by the output file's rule, through a stream whose
// writes keep the first failure's reason, which standard I/O forgets.

ssize_t Report_file::write_to_file(void *cookie, const char *data, size_t size) {
  Report_file *const report = static_cast<Report_file *>(cookie);
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(report->fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (report->error_ == 0) report->error_ = n < 0 ? errno : EIO;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

int Report_file::close_file(void *cookie) {
  Report_file *const report = static_cast<Report_file *>(cookie);
  const int fd = report->fd_;
  report->fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0 && report->error_ == 0) report->error_ = errno;
  return report->error_ == 0 ? 0 : -1;
}

bool Report_file::open(const char *name) {
  mandrel_assert(file_ == nullptr);
  name_ = name;
  if (name_ == "-") {
    file_ = stdout;
    return true;
  }
  const int fd = Output_file::open_for_output(name, 0666, &temp_name_, &path_);
  if (fd < 0) return false;
  error_ = 0;
  bool ready;
  if (temp_name_.empty()) {
    // A device, FIFO or socket gets the text only once the link has
    // succeeded: it is gathered in memory until then.
    stream_ = fd;
    fd_ = ::memfd_create("report", MFD_CLOEXEC);
    image_fd_ = fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    ready = image_fd_ >= 0;
  } else {
    // The mode the file would have had when made under its own name.
    fd_ = fd;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ready = ::fchmod(fd_, 0666 & ~mask) == 0;
  }
  static const cookie_io_functions_t functions = {nullptr, write_to_file, nullptr, close_file};
  if (!ready || (file_ = ::fopencookie(this, "w", functions)) == nullptr) {
    const int err = errno;
    abandon();
    errno = err;
    return false;
  }
  return true;
}

void Report_file::abandon() {
  for (int *fd : {&fd_, &image_fd_, &stream_})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  Output_file::abandon_temporary(&temp_name_);
}

bool Report_file::close() {
  if (file_ == nullptr) return true;
  FILE *f = file_;
  file_ = nullptr;
  if (f == stdout) return std::fflush(f) == 0;
  const bool written = std::ferror(f) == 0;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || error_ != 0) {
    const int err = error_ != 0 ? error_ : EIO;
    abandon();
    errno = err;
    return false;
  }
  // Delivered with the output, once the link is known to succeed.
  Output_file::hand_over(name_, &temp_name_, path_, stream_, nullptr, 0, image_fd_, true);
  stream_ = image_fd_ = -1;
  return true;
}

Report_file::~Report_file() {
  if (file_ != nullptr) close();
}

// The map file.

namespace {

// Hex digits of an address: the target's address size in bits over 4.
int address_digits() { return parameters->target().get_size() / 4; }

std::string size_text(uint64_t size) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(size));
  return buf;
}

uint64_t current_size(const Output_data *od) {
  return static_cast<uint64_t>(od->is_data_size_valid() ? od->data_size()
                                                        : od->current_data_size_for_child());
}

}  // namespace

Mapfile::~Mapfile() {
  if (is_open_) close();
}

bool Mapfile::open(const char *map_filename) {
  if (!report_.open(map_filename)) {
    mandrel_error("cannot open map file %s: %s", map_filename, std::strerror(errno));
    return false;
  }
  is_open_ = true;
  return true;
}

void Mapfile::close() {
  if (!is_open_) return;
  is_open_ = false;
  if (!report_.close()) mandrel_error("cannot close map file: %s", std::strerror(errno));
}

void Mapfile::advance_to_column(size_t from, size_t to) {
  if (from + 1 >= to) {
    std::putc('\n', file());
    from = 0;
  }
  for (; from < to; ++from) std::putc(' ', file());
}

void Mapfile::report_include_archive_member(const std::string &member_name, const Symbol *sym,
                                            const char *why) {
  FILE *f = file();
  if (!printed_archive_header_) {
    std::fputs("Archive member included because of file (symbol)\n\n", f);
    printed_archive_header_ = true;
  }
  std::fputs(member_name.c_str(), f);
  advance_to_column(member_name.size(), 30);
  if (sym != nullptr && sym->source() == Symbol::FROM_OBJECT) {
    std::fprintf(f, "%s (%s)", sym->object()->name().c_str(), sym->name());
  } else if (sym != nullptr && sym->source() == Symbol::IS_UNDEFINED) {
    std::fprintf(f, "-u (%s)", sym->name());
  } else {
    std::fputs(why != nullptr ? why : "", f);
  }
  std::putc('\n', f);
}

void Mapfile::report_allocate_common(const Symbol *sym, uint64_t symsize) {
  FILE *f = file();
  if (!printed_common_header_) {
    std::fputs("\nAllocating common symbols\n", f);
    std::fputs("Common symbol       size              file\n\n", f);
    printed_common_header_ = true;
  }
  const std::string name = sym->demangled_name();
  std::fputs(name.c_str(), f);
  advance_to_column(name.size(), 20);
  std::fprintf(f, "%-18s", size_text(symsize).c_str());
  mandrel_assert(sym->source() == Symbol::FROM_OBJECT);
  std::fprintf(f, "%s\n", sym->object()->name().c_str());
}

void Mapfile::print_discarded_sections(const Input_objects *input_objects) {
  for (auto p = input_objects->relobj_begin(); p != input_objects->relobj_end(); ++p) {
    Relobj *relobj = *p;
    // An input an update reuses unchanged was never read for its sections;
    // what it discarded the earlier link's map showed.
    if (relobj->pluginobj() != nullptr || relobj->is_incremental()) continue;
    const unsigned int shnum = relobj->shnum();
    for (unsigned int i = 0; i < shnum; ++i) {
      const unsigned int type = relobj->section_type(i);
      if (type != vadeda::SHT_PROGBITS && type != vadeda::SHT_NOBITS &&
          type != vadeda::SHT_GROUP)
        continue;
      if (relobj->output_section(i) != nullptr) continue;
      if (!printed_discarded_header_) {
        std::fputs("\nDiscarded input sections\n\n", file());
        printed_discarded_header_ = true;
      }
      print_input_section(relobj, i);
    }
  }
}

void Mapfile::print_memory_map_header() {
  if (printed_memory_map_header_) return;
  std::fputs("\nMemory map\n\n", file());
  printed_memory_map_header_ = true;
}

void Mapfile::print_output_section(const Output_section *os) {
  print_memory_map_header();
  FILE *f = file();
  std::fprintf(f, "\n%s", os->name());
  advance_to_column(std::strlen(os->name()), section_name_map_length);
  const int digits = address_digits();
  std::fprintf(f, "0x%0*llx %10s", digits, static_cast<unsigned long long>(os->address()),
               size_text(current_size(os)).c_str());
  if (os->has_load_address())
    std::fprintf(f, " load address 0x%-*llx", digits,
                 static_cast<unsigned long long>(os->load_address()));
  if (os->requires_postprocessing()) std::fputs(" (before compression)", f);
  std::putc('\n', f);
}

void Mapfile::print_input_section(Relobj *relobj, unsigned int shndx) {
  FILE *f = file();
  const std::string name = relobj->section_name(shndx);
  std::fprintf(f, " %s", name.c_str());
  advance_to_column(name.size() + 1, section_name_map_length);
  const Output_section *os = relobj->output_section(shndx);
  uint64_t addr = 0;
  if (os != nullptr) {
    const uint64_t off = relobj->output_section_offset(shndx);
    addr = off == -1ULL ? -1ULL : (os->is_address_valid() ? os->address() : 0) + off;
  }
  section_size_type uncompressed;
  const uint64_t size = relobj->section_is_compressed(shndx, &uncompressed)
                            ? uncompressed
                            : relobj->section_size(shndx);
  std::fprintf(f, "0x%0*llx %10s %s\n", address_digits(), static_cast<unsigned long long>(addr),
               size_text(size).c_str(), relobj->name().c_str());
  if (os == nullptr) return;
  switch (parameters->target().get_size()) {
    case 32:
      print_input_section_symbols<32>(relobj, shndx);
      break;
    case 64:
      print_input_section_symbols<64>(relobj, shndx);
      break;
    default:
      mandrel_unreachable();
  }
}

const Mapfile::Section_symbols &Mapfile::section_symbols(const Relobj *relobj) {
  auto ins = section_symbols_.emplace(relobj, Section_symbols());
  Section_symbols &list = ins.first->second;
  if (!ins.second) return list;
  const std::vector<Symbol *> *syms = relobj->get_global_symbols();
  if (syms == nullptr) return list;
  for (const Symbol *sym : *syms) {
    if (sym == nullptr || sym->source() != Symbol::FROM_OBJECT || sym->object() != relobj)
      continue;
    bool is_ordinary;
    const unsigned int shndx = sym->shndx(&is_ordinary);
    if (is_ordinary) list.emplace_back(shndx, sym);
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  return list;
}

// The value width is the only difference between the instances; the byte
// order plays no part once the symbols are read.
template <int size>
void Mapfile::print_input_section_symbols(const Relobj *relobj, unsigned int shndx) {
  const Section_symbols &list = section_symbols(relobj);
  auto it = std::lower_bound(list.begin(), list.end(), shndx,
                             [](const auto &e, unsigned int v) { return e.first < v; });
  for (; it != list.end() && it->first == shndx; ++it) {
    const uint64_t value = static_cast<const Sized_symbol<size> *>(it->second)->value();
    std::fprintf(file(), "                0x%0*llx                %s\n", address_digits(),
                 static_cast<unsigned long long>(value), it->second->demangled_name().c_str());
  }
}

void Mapfile::print_output_data(const Output_data *od, const char *name) {
  print_memory_map_header();
  FILE *f = file();
  std::fprintf(f, " %s", name);
  advance_to_column(std::strlen(name) + 1, section_name_map_length);
  std::fprintf(f, "0x%0*llx %10s\n", address_digits(),
               static_cast<unsigned long long>(od->is_address_valid() ? od->address() : 0),
               size_text(current_size(od)).c_str());
}

// The walk of the output, in layout order.

void Output_section::Input_section::print_to_mapfile(Mapfile *mapfile) const {
  if (is_input_section())
    mapfile->print_input_section(object_, shndx_);
  else
    posd_->print_to_mapfile(mapfile);
}

void Output_section::do_print_to_mapfile(Mapfile *mapfile) const {
  mapfile->print_output_section(this);
  for (const Input_section &is : input_sections_) is.print_to_mapfile(mapfile);
  // An update's re-read inputs, in address order; the unchanged ones'
  // places the earlier link's map showed.
  std::vector<Placed_input> placed = placed_inputs_;
  std::sort(placed.begin(), placed.end(),
            [](const Placed_input &a, const Placed_input &b) { return a.offset < b.offset; });
  for (const Placed_input &p : placed) mapfile->print_input_section(p.object, p.shndx);
}

void Output_segment::print_sections_to_mapfile(Mapfile *mapfile) const {
  if (type_ != vadeda::PT_LOAD) return;
  for (const Output_data_list &l : output_lists_)
    for (const Output_data *od : l) od->print_to_mapfile(mapfile);
}

void Layout::print_to_mapfile(Mapfile *mapfile) const {
  for (const Output_segment *seg : segment_list_) seg->print_sections_to_mapfile(mapfile);
  for (const Output_section *os : unattached_section_list_) os->print_to_mapfile(mapfile);
}

}  // namespace mandrel
