// Arbitrary bytes opened as a file and recognised among every configured
// vector, as an archive (walking its members) or as an object file (reading
// every section's contents).
#include "zel.h"
#include "zel-archive.h"
#include "zel-section.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr int max_members = 64;
constexpr zel_size_type max_section_read = 1 << 20;

void read_section(zel *azel, asection *sec, void *) {
  zel_size_type size = sec->size < max_section_read ? sec->size : max_section_read;
  if (size == 0)
    return;
  void *buffer = std::malloc(size);
  zel_get_section_contents(azel, sec, buffer, 0, size);
  std::free(buffer);
}

void read_object(zel *azel) {
  char **matching = nullptr;
  if (zel_check_format_matches(azel, zel_object, &matching))
    zel_map_over_sections(azel, read_section, nullptr);
  std::free(matching);
}

const std::string &scratch_path() {
  static const std::string path = "/tmp/zel-format-fuzz-" + std::to_string(getpid());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static bool initialised = (zel_init(), true);
  (void)initialised;
  const std::string &path = scratch_path();
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f)
    return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  zel *azel = zel_openr(path.c_str(), nullptr);
  if (!azel)
    return 0;
  if (zel_check_format(azel, zel_archive)) {
    zel *member = nullptr;
    for (int i = 0; i < max_members; i++) {
      member = zel_openr_next_archived_file(azel, member);
      if (!member)
        break;
      read_object(member);
    }
  } else {
    read_object(azel);
  }
  zel_close(azel);
  unlink(path.c_str());
  return 0;
}
