// Copying one input file: an object or core file goes through the object
// copy; an archive is copied member by member through a temporary directory
// beside the output and rebuilt from the copies.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coff-zel.h"
#include "morx.h"
#include "output-rule.h"
#include "quill/alloc.h"
#include "quill/paths.h"
#include "replace-output.h"
#include "smallprog.h"

namespace {

// The copy of an archive member being written lies in a temporary folder;
// what messages show is the output archive and the member.
const zel *member_copy = nullptr;
std::string member_copy_shown;

const char *shown_member_copy(const zel *file) {
  return file == member_copy ? member_copy_shown.c_str() : nullptr;
}

constexpr std::size_t copy_chunk = 8192;

// Everything made inside an archive copy's temporary directory: member
// copies (with their reopened file) and further directories.
struct name_list {
  std::string name;
  zel *ozel;
  bool is_directory;
};

// An output for `name`: through the temporary's own descriptor when one was
// made for it, so that nothing can replace the file between its creation
// and the write.
zel *open_output(const char *name, int fd, const char *target) {
  if (fd < 0) return zel_openw(name, target);
  zel *const ozel = zel_fopen(name, target, "w+", fd);
  // Read back by the writers, but an output all the same (execute
  // permission is given to written executables).
  if (ozel != nullptr) ozel->direction = write_direction;
  return ozel;
}

// Long COFF section names: only COFF outputs know them.  KEEP takes a COFF
// input's own setting and enables them otherwise.
void set_long_section_mode(zel *output_zel, zel *input_zel, long_section_names_mode mode) {
  if (zel_get_flavour(output_zel) != zel_target_coff_flavour) return;
  bool enable = true;
  if (mode == long_section_names_mode::DISABLE)
    enable = false;
  else if (mode == long_section_names_mode::KEEP && zel_get_flavour(input_zel) == zel_target_coff_flavour)
    enable = zel_coff_long_section_names(input_zel);
  zel_coff_set_long_section_names(output_zel, enable);
}

// A member that is not an object, copied byte for byte.
bool copy_unknown_object(zel *izel, zel *ozel) {
  struct stat buf;
  if (zel_stat_arch_elt(izel, &buf) != 0) {
    zel_nonfatal_message(nullptr, izel, nullptr, nullptr);
    return false;
  }
  if (buf.st_size < 0) {
    non_fatal("stat returns negative size for `%s'", zel_get_archive_filename(izel));
    return false;
  }
  if (zel_seek(izel, 0, SEEK_SET) != 0) {
    zel_nonfatal(zel_get_archive_filename(izel));
    return false;
  }
  if (verbose)
    std::printf("copy from `%s' [unknown] to `%s' [unknown]\n", zel_get_archive_filename(izel),
                zel_get_filename(ozel));

  std::vector<char> cbuf(copy_chunk);
  auto size = static_cast<zel_size_type>(buf.st_size);
  while (size > 0) {
    const zel_size_type tocopy = std::min<zel_size_type>(size, copy_chunk);
    if (zel_bread(cbuf.data(), tocopy, izel) != tocopy) {
      zel_nonfatal_message(nullptr, izel, nullptr, nullptr);
      return false;
    }
    if (zel_bwrite(cbuf.data(), tocopy, ozel) != tocopy) {
      zel_nonfatal_message(nullptr, ozel, nullptr, nullptr);
      return false;
    }
    size -= tocopy;
  }
  chmod(zel_get_filename(ozel), buf.st_mode | S_IRUSR);
  return true;
}

void copy_archive(zel *izel, zel *ozel, const char *output_target, bool force_output_target,
                  const zel_arch_info_type *input_arch) {
  // A signal while the members are copied removes their copies too.
  char *const dir = make_tempdir(zel_get_filename(ozel), true);
  if (dir == nullptr)
    fatal("cannot create tempdir for archive copying (error: %s)", xstrerror(errno));

  ozel->has_armap = rovaz_symbols != ROVAZ_ALL && izel->has_armap;
  // The copies live in the temporary directory, which is gone once the
  // output is written: a thin output would name files that no longer
  // exist, so the output holds its members whatever the input was.
  ozel->is_thin_archive = 0;
  if (deterministic != 0) ozel->flags |= ZEL_DETERMINISTIC_OUTPUT;

  std::vector<name_list> made;
  zel **ptr = &ozel->archive_head;
  zel *this_element = zel_openr_next_archived_file(izel, nullptr);

  if (!zel_set_format(ozel, izel->format)) {
    status = 1;
    zel_nonfatal_message(nullptr, ozel, nullptr, nullptr);
  }

  while (status == 0 && this_element != nullptr) {
    const char *const element_name = zel_get_filename(this_element);
    if (!is_valid_archive_path(element_name)) {
      non_fatal("illegal pathname found in archive member: %s", element_name);
      status = 1;
      break;
    }

    // A member of a thin archive is named by its path; its copy takes the
    // last part, which is all that a member of the output keeps.
    const char *const copy_name = lbasename(element_name);
    std::string output_name = std::string(dir) + "/" + copy_name;
    struct stat buf;
    if (stat(output_name.c_str(), &buf) >= 0) {
      // A repeated member name: its copy goes into a directory of its own.
      char *const tmpdir = make_tempdir(output_name.c_str());
      if (tmpdir == nullptr) {
        non_fatal("cannot create tempdir for archive copying (error: %s)", xstrerror(errno));
        status = 1;
        break;
      }
      made.push_back({tmpdir, nullptr, true});
      output_name = std::string(tmpdir) + "/" + copy_name;
      std::free(tmpdir);
    }

    int stat_status = 0;
    if (preserve_dates) {
      stat_status = zel_stat_arch_elt(this_element, &buf);
      if (stat_status != 0) non_fatal("internal stat error on %s", zel_get_filename(this_element));
    }

    made.push_back({output_name, nullptr, false});

    bool ok_object = zel_check_format(this_element, zel_object);
    if (!ok_object)
      zel_nonfatal_message(nullptr, this_element, nullptr,
                           "Unable to recognise the format of file");

    const char *const member_target =
        ok_object && !force_output_target ? this_element->xvec->name : output_target;
    const std::string shown = std::string(zel_get_filename(ozel)) + "(" + copy_name + ")";
    zel *output_zel = zel_openw(output_name.c_str(), member_target);
    if (output_zel == nullptr) {
      zel_nonfatal_message(shown.c_str(), nullptr, nullptr, nullptr);
      status = 1;
      break;
    }
    member_copy = output_zel;
    member_copy_shown = shown;
    zel_set_error_file_name(shown_member_copy);

    bool del = true;
    if (ok_object) {
      del = !copy_object(this_element, output_zel, input_arch);
      if (del && zel_get_arch(this_element) == zel_arch_unknown) {
        // An object of no known architecture is kept as it is.
        ok_object = false;
      } else if (del) {
        // Nothing of a failed copy is kept.
        zel_close_all_done(output_zel);
      } else if (!zel_close_and_release(output_zel)) {
        zel_nonfatal_message(shown.c_str(), nullptr, nullptr, nullptr);
        status = 1;
      }
    }
    if (!ok_object) {
      del = !copy_unknown_object(this_element, output_zel);
      if (!zel_close_all_done(output_zel)) {
        zel_nonfatal_message(shown.c_str(), nullptr, nullptr, nullptr);
        status = 1;
      }
    }

    member_copy = nullptr;
    if (del) {
      unlink(output_name.c_str());
      status = 1;
      break;
    }
    if (preserve_dates && stat_status == 0) set_times(output_name.c_str(), &buf);

    zel *const copy = zel_openr(output_name.c_str(), output_target);
    if (copy == nullptr) {
      zel_nonfatal_message(shown.c_str(), nullptr, nullptr, nullptr);
      status = 1;
      break;
    }
    made.back().ozel = copy;
    *ptr = copy;
    ptr = &copy->archive_next;

    zel *const last_element = this_element;
    this_element = zel_openr_next_archived_file(izel, last_element);
    zel_close(last_element);
    // The end of the members, or a member that cannot be read: the copy
    // must not pass for complete in the second case.
    if (this_element == nullptr && zel_get_error() != zel_error_no_more_archived_files) {
      zel_nonfatal_message(nullptr, izel, nullptr, nullptr);
      status = 1;
    }
  }
  *ptr = nullptr;

  if (status == 0) {
    const std::string output_filename = zel_get_filename(ozel);
    if (!zel_close_and_release(ozel)) {
      zel_nonfatal_message(output_filename.c_str(), nullptr, nullptr, nullptr);
      status = 1;
    }
  } else {
    zel_close_all_done(ozel);
  }
  const std::string input_filename = zel_get_filename(izel);
  if (!zel_close_and_release(izel)) {
    zel_nonfatal_message(input_filename.c_str(), nullptr, nullptr, nullptr);
    status = 1;
  }

  // Files first, then the directories that held them, newest first.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    if (it->is_directory) continue;
    if (it->ozel != nullptr) zel_close_all_done(it->ozel);
    unlink(it->name.c_str());
  }
  for (auto it = made.rbegin(); it != made.rend(); ++it)
    if (it->is_directory) rmdir(it->name.c_str());
  rmdir(dir);
  output_forget_directory(dir);
  std::free(dir);
}

}  // namespace

void copy_file(const char *input_filename, const char *output_filename, int output_fd,
               const char *input_target, const char *output_target,
               const zel_arch_info_type *input_arch) {
  auto give_up = [&] {
    if (output_fd >= 0) close(output_fd);
    status = 1;
  };

  const off_t size = get_file_size(input_filename);
  if (size < 1) {
    if (size == 0) non_fatal("error: the input file '%s' is empty", input_filename);
    give_up();
    return;
  }

  zel *const izel = zel_openr(input_filename, input_target);
  if (izel == nullptr) {
    zel_nonfatal_message(input_filename, nullptr, nullptr, nullptr);
    give_up();
    return;
  }

  switch (do_debug_sections) {
    case compress:
    case compress_zlib:
    case compress_gabi_zlib: izel->flags |= ZEL_COMPRESS | ZEL_COMPRESS_GABI; break;
    case compress_gnu_zlib: izel->flags |= ZEL_COMPRESS; break;
    case decompress: izel->flags |= ZEL_DECOMPRESS; break;
    case nothing: break;
  }
  if (do_elf_stt_common == 1)
    izel->flags |= ZEL_CONVERT_ELF_COMMON | ZEL_USE_ELF_STT_COMMON;
  else if (do_elf_stt_common == 2)
    izel->flags |= ZEL_CONVERT_ELF_COMMON;

  if (zel_check_format(izel, zel_archive)) {
    const bool force_output_target = output_target != nullptr;
    if (output_target == nullptr) output_target = izel->xvec->name;
    zel *const ozel = open_output(output_filename, output_fd, output_target);
    if (ozel == nullptr) {
      zel_nonfatal_message(output_filename, nullptr, nullptr, nullptr);
      status = 1;
      zel_close(izel);
      return;
    }
    set_long_section_mode(ozel, izel, long_section_names);
    copy_archive(izel, ozel, output_target, force_output_target, input_arch);
    return;
  }

  char **obj_matching = nullptr;
  char **core_matching = nullptr;
  bool recognised = zel_check_format_matches(izel, zel_object, &obj_matching);
  zel_error_type obj_error = zel_error_no_error;
  if (!recognised) {
    obj_error = zel_get_error();
    recognised = zel_check_format_matches(izel, zel_core, &core_matching);
  }

  if (recognised) {
    std::free(obj_matching);
    std::free(core_matching);
    if (output_target == nullptr) output_target = izel->xvec->name;
    zel *const ozel = open_output(output_filename, output_fd, output_target);
    if (ozel == nullptr) {
      zel_nonfatal_message(output_filename, nullptr, nullptr, nullptr);
      status = 1;
      zel_close(izel);
      return;
    }
    set_long_section_mode(ozel, izel, long_section_names);
    if (!copy_object(izel, ozel, input_arch)) status = 1;
    // Nothing is written for a failed copy.
    const bool closed = status != 0 ? zel_close_all_done(ozel) : zel_close_and_release(ozel);
    if (!closed) {
      zel_nonfatal_message(output_filename, nullptr, nullptr, nullptr);
      status = 1;
    }
    if (!zel_close_and_release(izel)) {
      zel_nonfatal_message(input_filename, nullptr, nullptr, nullptr);
      status = 1;
    }
    return;
  }

  const zel_error_type core_error = zel_get_error();
  if (obj_error != core_error) zel_set_error(obj_error);
  zel_nonfatal_message(input_filename, nullptr, nullptr, nullptr);
  if (obj_error == zel_error_file_ambiguously_recognized) list_matching_formats(obj_matching);
  if (core_error == zel_error_file_ambiguously_recognized) list_matching_formats(core_matching);
  std::free(obj_matching);
  std::free(core_matching);
  zel_close(izel);
  give_up();
}
