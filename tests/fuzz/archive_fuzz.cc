// Opening arbitrary bytes as an archive: recognition, the symbol map, the
// long-name table, walking and reading every member, and members found
// through the map.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "quill/tempfile.h"
#include "zel.h"

namespace {

// Bounds that keep one input's run short; the library's own limits are
// what is being tested.
constexpr int MAX_MEMBERS = 512;
constexpr symindex MAX_MAP_LOOKUPS = 512;
constexpr zel_size_type READ_BLOCK = 4096;

// Archive slots of the generic archive code; members are raw bytes.
zel_target make_archive_vec() {
  zel_target v = binary_vec;
  v.name = "fuzz-archive";
  v.ar_pad_char = '/';
  v.ar_max_namelen = 15;
  v.zel_h_getx32 = zel_getl32;
  v._zel_check_format[zel_archive] = zel_generic_archive_p;
  v._close_and_cleanup = _zel_archive_close_and_cleanup;
  v._zel_slurp_armap = zel_slurp_armap;
  v._zel_slurp_extended_name_table = _zel_slurp_extended_name_table;
  v._zel_read_ar_hdr_fn = _zel_generic_read_ar_hdr;
  v.openr_next_archived_file = zel_generic_openr_next_archived_file;
  v._zel_get_elt_at_index = _zel_generic_get_elt_at_index;
  v._zel_stat_arch_elt = zel_generic_stat_arch_elt;
  return v;
}

const zel_target archive_vec = make_archive_vec();

void read_member(zel *member) {
  static char buffer[READ_BLOCK];
  struct stat st;
  zel_stat_arch_elt(member, &st);
  if (zel_seek(member, 0, SEEK_SET) != 0) return;
  while (zel_bread(buffer, sizeof buffer, member) == sizeof buffer) {
  }
}

void exercise(const char *path) {
  zel *const archive = zel_openr(path, "binary");
  if (archive == nullptr) return;
  archive->xvec = &archive_vec;
  if (zel_check_format(archive, zel_archive)) {
    int count = 0;
    for (zel *m = zel_openr_next_archived_file(archive, nullptr);
         m != nullptr && count < MAX_MEMBERS; m = zel_openr_next_archived_file(archive, m), ++count)
      read_member(m);
    carsym *entry = nullptr;
    symindex looked = 0;
    for (symindex i = zel_get_next_mapent(archive, ZEL_NO_MORE_SYMBOLS, &entry);
         i != ZEL_NO_MORE_SYMBOLS && looked < MAX_MAP_LOOKUPS;
         i = zel_get_next_mapent(archive, i, &entry), ++looked)
      if (zel *const m = zel_get_elt_at_index(archive, i)) read_member(m);
  }
  zel_close(archive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  char *const name = make_temp_file(".a");
  std::FILE *const f = std::fopen(name, "wb");
  if (f != nullptr) {
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) == 0 && written) exercise(name);
  }
  unlink(name);
  std::free(name);
  return 0;
}
