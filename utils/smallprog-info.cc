// The --info listing: every configured vector with the architectures it
// accepts, then a table of architectures against vectors, split into groups
// of vectors that fit the terminal's width.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "quill/tempfile.h"
#include "smallprog.h"

namespace {

// The architectures run from the one after the obscure placeholder (1) up
// to, not including, the end of the enumeration.
constexpr int first_real_architecture = 2;
constexpr int architecture_end = zel_arch_plugin + 1;

// Columns taken by the architecture names at the left of the table.
constexpr std::size_t architecture_column = 15;
constexpr int architecture_name_width = 14;
constexpr std::size_t default_columns = 80;

const char *endian_text(zel_endian order) {
  switch (order) {
    case ZEL_ENDIAN_BIG:
      return "big endian";
    case ZEL_ENDIAN_LITTLE:
      return "little endian";
    default:
      return "endianness unknown";
  }
}

std::size_t vector_count() {
  std::size_t count = 0;
  while (zel_target_vector[count] != nullptr) ++count;
  return count;
}

// The scratch file, removed should the listing be stopped (its reader gone,
// as `| head` does), until it is removed here.
char *make_scratch() {
  sigset_t previous;
  hold_watched_signals(&previous);
  char *const scratch = make_temp_file(nullptr);
  remember_unfinished_temporary(scratch);
  release_watched_signals(&previous);
  return scratch;
}

void remove_scratch(char *scratch) {
  unlink(scratch);
  forget_unfinished_temporary(scratch);
  std::free(scratch);
}

// Creates the scratch file under the vector and sets the object format.
// Null when the file could not be made or the format failed for a reason
// other than the vector not writing objects; `*ok` tells whether the
// format was set.
zel *open_scratch(const char *scratch, const zel_target *target, bool *ok, bool *failed) {
  *ok = false;
  zel *const azel = zel_openw(scratch, target->name);
  if (azel == nullptr) {
    zel_nonfatal(scratch);
    *failed = true;
    return nullptr;
  }
  if (zel_set_format(azel, zel_object)) {
    *ok = true;
  } else if (zel_get_error() != zel_error_invalid_operation) {
    zel_nonfatal(target->name);
    *failed = true;
  }
  return azel;
}

bool list_vectors() {
  char *const scratch = make_scratch();
  bool failed = false;
  for (const zel_target *const *t = zel_target_vector; *t != nullptr; ++t) {
    const zel_target *const target = *t;
    std::printf("%s\n (header %s, data %s)\n", target->name,
                endian_text(target->header_byteorder), endian_text(target->byteorder));
    bool ok = false;
    zel *const azel = open_scratch(scratch, target, &ok, &failed);
    if (azel == nullptr) continue;
    if (ok)
      for (int a = first_real_architecture; a < architecture_end; ++a) {
        const zel_architecture arch = static_cast<zel_architecture>(a);
        if (target->_zel_set_arch_mach(azel, arch, 0))
          std::printf("  %s\n", zel_printable_arch_mach(arch, 0));
      }
    zel_close_all_done(azel);
  }
  remove_scratch(scratch);
  return !failed;
}

std::size_t table_width() {
  const char *const columns = std::getenv("COLUMNS");
  if (columns == nullptr) return default_columns;
  const unsigned long width = std::strtoul(columns, nullptr, 10);
  return width != 0 ? width : default_columns;
}

// One row of the table for the vectors [first, last).
bool print_row(const char *scratch, zel_architecture arch, std::size_t first, std::size_t last) {
  bool failed = false;
  std::printf("%*s ", architecture_name_width, zel_printable_arch_mach(arch, 0));
  for (std::size_t i = first; i < last; ++i) {
    const zel_target *const target = zel_target_vector[i];
    bool ok = false;
    zel *const azel = open_scratch(scratch, target, &ok, &failed);
    if (ok && target->_zel_set_arch_mach(azel, arch, 0))
      std::printf("%s ", target->name);
    else
      std::printf("%s ", std::string(std::strlen(target->name), '-').c_str());
    if (azel != nullptr) zel_close_all_done(azel);
  }
  std::putchar('\n');
  return !failed;
}

bool print_group(std::size_t first, std::size_t last) {
  std::printf("\n%*s", static_cast<int>(architecture_column), "");
  for (std::size_t i = first; i < last; ++i) std::printf("%s ", zel_target_vector[i]->name);
  std::putchar('\n');

  char *const scratch = make_scratch();
  bool ok = true;
  for (int a = first_real_architecture; a < architecture_end; ++a) {
    const zel_architecture arch = static_cast<zel_architecture>(a);
    if (std::strcmp(zel_printable_arch_mach(arch, 0), "UNKNOWN!") == 0) continue;
    if (!print_row(scratch, arch, first, last)) ok = false;
  }
  remove_scratch(scratch);
  return ok;
}

}  // namespace

int display_info() {
  std::printf("ZEL header file version %s\n", kelm_version_text);
  if (!list_vectors()) return 1;

  const std::size_t columns = table_width();
  const std::size_t count = vector_count();
  bool ok = true;
  for (std::size_t first = 0; first < count;) {
    std::size_t width = std::strlen(zel_target_vector[first]->name) + architecture_column + 1;
    std::size_t last = first + 1;
    while (last < count) {
      const std::size_t grown = width + std::strlen(zel_target_vector[last]->name) + 1;
      if (grown >= columns) break;
      width = grown;
      ++last;
    }
    if (!print_group(first, last)) ok = false;
    first = last;
  }
  return ok ? 0 : 1;
}
