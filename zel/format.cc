// Format recognition: run the configured vectors' recognisers over a file
// opened for reading and pick one by priority and preference, or report that
// the file is not recognised or is ambiguous.
#include <cstdlib>
#include <cstring>

#include "libzel-internal.h"

namespace {

// Priorities run 0..255; this is worse than any of them.
constexpr int NO_PRIORITY = 256;

// The file's state as the most recent successful recogniser left it.
struct zel_preserve {
  void *marker;  // everything allocated from here on goes on restore
  void *tdata;
  const zel_arch_info_type *arch_info;
  flagword flags;
  zel_hash_table section_htab;
  zel_unentered_sections unentered_sections;
  asection *sections;
  asection *section_last;
  unsigned int section_count;
};

bool zel_preserve_save(zel *azel, zel_preserve *preserve) {
  preserve->tdata = azel->tdata.any;
  preserve->arch_info = azel->arch_info;
  preserve->flags = azel->flags;
  preserve->sections = azel->sections;
  preserve->section_last = azel->section_last;
  preserve->section_count = azel->section_count;
  preserve->section_htab = azel->section_htab;
  preserve->unentered_sections = azel->unentered_sections;
  preserve->marker = zel_alloc(azel, 1);
  if (preserve->marker == nullptr) return false;
  // The next vector starts without sections; its table is made with its
  // first one.
  azel->section_htab = zel_hash_table{};
  azel->unentered_sections = zel_unentered_sections{};
  return true;
}

void zel_preserve_restore(zel *azel, zel_preserve *preserve) {
  zel_hash_table_free(&azel->section_htab);
  azel->tdata.any = preserve->tdata;
  azel->arch_info = preserve->arch_info;
  azel->flags = preserve->flags;
  azel->section_htab = preserve->section_htab;
  azel->unentered_sections = preserve->unentered_sections;
  azel->sections = preserve->sections;
  azel->section_last = preserve->section_last;
  azel->section_count = preserve->section_count;
  zel_release(azel, preserve->marker);
  preserve->marker = nullptr;
}

// Drops a saved state; its arena memory stays until the next restore.
void zel_preserve_finish(zel_preserve *preserve) {
  zel_hash_table_free(&preserve->section_htab);
  preserve->marker = nullptr;
}

bool readable(const zel *azel) {
  return azel->direction == read_direction || azel->direction == both_direction;
}

}  // namespace

void zel_reinit(zel *azel) {
  azel->tdata.any = nullptr;
  azel->arch_info = &zel_default_arch_struct;
  azel->flags &= ZEL_FLAGS_SAVED;
  zel_section_list_clear(azel);
}

bool zel_check_format(zel *azel, zel_format format) {
  return zel_check_format_matches(azel, format, nullptr);
}

bool zel_check_format_matches(zel *azel, zel_format format, char ***matching) {
  if (matching != nullptr) *matching = nullptr;

  if (!readable(azel) || static_cast<unsigned>(azel->format) >= ZEL_FORMAT_COUNT ||
      static_cast<unsigned>(format) >= ZEL_FORMAT_COUNT) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  if (azel->format != zel_unknown) return azel->format == format;

  // Full matches from index 0, partial archive matches from `entries` on.
  std::size_t entries = 1;
  for (const zel_target *const *t = zel_target_vector; *t != nullptr; ++t) ++entries;
  const zel_target **matching_vector = nullptr;
  if (matching != nullptr || *zel_associated_vector != nullptr) {
    matching_vector =
        static_cast<const zel_target **>(zel_malloc2(2 * entries, sizeof(zel_target *)));
    if (matching_vector == nullptr) return false;
  }

  azel->format = format;
  const zel_target *const save_targ = azel->xvec;
  const zel_target *const default_vector = zel_default_vector[0];
  zel_preserve preserve{};
  const zel_target *right_targ = nullptr;
  const zel_target *partial_targ = nullptr;
  const zel_target *match_targ = nullptr;
  int best_match = NO_PRIORITY;
  int best_count = 0;
  std::size_t match_count = 0;
  std::size_t partial_index = entries;
  // The first bytes, read once, let most vectors refuse the file at once.
  zel_byte start[ZEL_START_BYTES];
  zel_size_type start_length = 0;
  bool have_start = false;

  if (!azel->target_defaulted) {
    if (zel_seek(azel, 0, SEEK_SET) != 0) goto err_ret;
    right_targ = azel->xvec->_zel_check_format[format](azel);
    if (right_targ != nullptr) goto ok_ret;
    // Raw binary holds no archives, and is never tried unless named.
    if (format == zel_archive && save_targ == &binary_vec) goto err_unrecog;
  }

  if (zel_seek(azel, 0, SEEK_SET) == 0) {
    zel_set_error(zel_error_no_error);
    start_length = zel_bread(start, sizeof start, azel);
    have_start = start_length <= sizeof start && zel_get_error() != zel_error_system_call;
  }

  for (const zel_target *const *target = zel_target_vector; *target != nullptr; ++target) {
    const zel_target *const t = *target;
    if (t == &binary_vec || (!azel->target_defaulted && t == save_targ) ||
        t->match_priority > best_match)
      continue;
    if (have_start && t->_zel_refuses_start != nullptr &&
        t->_zel_refuses_start(t, format, start, start_length))
      continue;

    zel_reinit(azel);
    azel->xvec = t;
    if (zel_seek(azel, 0, SEEK_SET) != 0) goto err_ret;

    zel_set_error(zel_error_wrong_format);
    const zel_target *const temp = t->_zel_check_format[format](azel);
    if (temp == nullptr) {
      if (zel_get_error() != zel_error_wrong_format) goto err_ret;
      continue;
    }
    const int match_priority =
        t == _zel_plugin_target ? t->match_priority : temp->match_priority;

    if (preserve.marker != nullptr) zel_preserve_finish(&preserve);

    if (format != zel_archive ||
        (azel->has_armap && zel_get_error() != zel_error_wrong_object_format)) {
      // The default vector wins wherever it matches.
      if (temp == default_vector) {
        right_targ = temp;
        goto ok_ret;
      }
      if (matching_vector != nullptr) matching_vector[match_count] = temp;
      ++match_count;
      if (match_priority < best_match) {
        best_match = match_priority;
        best_count = 1;
      } else {
        ++best_count;
      }
      right_targ = temp;
    } else {
      // An archive without a map, or whose members are of another format.
      if (partial_targ != default_vector || partial_targ == nullptr) partial_targ = t;
      if (matching_vector != nullptr) matching_vector[partial_index] = t;
      ++partial_index;
    }

    if (!zel_preserve_save(azel, &preserve)) goto err_ret;
    match_targ = temp;
  }

  if (best_count == 1) match_count = 1;

  if (match_count == 0) {
    right_targ = partial_targ;
    if (right_targ != nullptr && right_targ == default_vector) {
      match_count = 1;
    } else {
      match_count = partial_index - entries;
      if (matching_vector != nullptr && match_count > 1)
        std::memmove(matching_vector, matching_vector + entries,
                     match_count * sizeof(zel_target *));
    }
  }

  if (match_count > 1 && matching_vector != nullptr) {
    for (const zel_target *const *assoc = zel_associated_vector; *assoc != nullptr; ++assoc) {
      std::size_t i = match_count;
      while (i-- > 0)
        if (matching_vector[i] == *assoc && matching_vector[i]->match_priority <= best_match)
          break;
      if (i < match_count) {
        right_targ = matching_vector[i];
        match_count = 1;
        break;
      }
    }
  }

  if (match_count > 1 && matching_vector != nullptr &&
      static_cast<std::size_t>(best_count) != match_count) {
    // Some matches had a worse priority: the first of the best wins.
    std::size_t i = 0;
    while (i < match_count - 1 && matching_vector[i]->match_priority > best_match) ++i;
    right_targ = matching_vector[i];
    match_count = 1;
  }

  if (preserve.marker != nullptr) zel_preserve_restore(azel, &preserve);

  if (match_count == 1) {
    azel->xvec = right_targ;
    if (match_targ != right_targ) {
      // The state held is another vector's: recognise once more.
      zel_reinit(azel);
      if (zel_seek(azel, 0, SEEK_SET) != 0) goto err_ret;
      match_targ = right_targ->_zel_check_format[format](azel);
      if (match_targ == nullptr) {
        // Never report success with format data that is not there.
        ZEL_ASSERT(match_targ != nullptr);
        goto err_ret;
      }
    }
    goto ok_ret;
  }

  if (match_count == 0) goto err_unrecog;

  // Ambiguous.
  azel->xvec = save_targ;
  azel->format = zel_unknown;
  zel_reinit(azel);
  zel_set_error(zel_error_file_ambiguously_recognized);
  if (matching != nullptr && matching_vector != nullptr) {
    char **const names =
        static_cast<char **>(zel_malloc2(match_count + 1, sizeof(char *)));
    if (names != nullptr) {
      for (std::size_t i = 0; i < match_count; ++i)
        names[i] = const_cast<char *>(matching_vector[i]->name);
      names[match_count] = nullptr;
      *matching = names;
    }
    // The caller's error is the ambiguity, whether or not the list was made.
    zel_set_error(zel_error_file_ambiguously_recognized);
  }
  std::free(matching_vector);
  return false;

ok_ret:
  if (azel->direction == both_direction) azel->output_has_begun = 1;
  std::free(matching_vector);
  return true;

err_unrecog:
  zel_set_error(zel_error_file_not_recognized);
err_ret:
  azel->xvec = save_targ;
  azel->format = zel_unknown;
  std::free(matching_vector);
  if (preserve.marker != nullptr) zel_preserve_restore(azel, &preserve);
  // Nothing that a recogniser made survives a failure.
  zel_reinit(azel);
  return false;
}

bool zel_set_format(zel *azel, zel_format format) {
  if (readable(azel) || static_cast<unsigned>(azel->format) >= ZEL_FORMAT_COUNT ||
      static_cast<unsigned>(format) >= ZEL_FORMAT_COUNT) {
    zel_set_error(zel_error_invalid_operation);
    return false;
  }
  if (azel->format != zel_unknown) return azel->format == format;
  azel->format = format;
  if (!azel->xvec->_zel_set_format[format](azel)) {
    azel->format = zel_unknown;
    return false;
  }
  return true;
}
