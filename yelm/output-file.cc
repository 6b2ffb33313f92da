// The output object file: created once before reading, closed (completed or
// not) by the exit hook.  It is written by the rule for outputs: into a
// temporary that takes the name only once complete, or into the device or
// FIFO named.
#include "as.h"

#include <cerrno>
#include <cstring>

#include "output-rule.h"
#include "quill/alloc.h"

zel *stdoutput;

static output_file object_file;

void output_file_create(const char *name) {
  if (name[0] == '-' && name[1] == '\0') drob_fatal("can't open a zel on stdout %s", name);
  const int err = output_begin(&object_file, name, ".%.drob-XXXXXX");
  if (err != 0) drob_fatal("can't create %s: %s", name, std::strerror(err));
  // Opened under the name asked for: that is what messages show.
  stdoutput = zel_fopen(name, i386_target_format(), "w+", object_file.fd);
  if (stdoutput == nullptr) {
    zel_error_type err = zel_get_error();
    if (err == zel_error_invalid_target)
      drob_fatal("selected target format '%s' unknown", i386_target_format());
    else
      drob_fatal("can't create %s: %s", name, zel_errmsg(err));
  }
  stdoutput->direction = write_direction;
  zel_set_format(stdoutput, zel_object);
  zel_set_arch_mach(stdoutput, i386_arch(), i386_mach());
  if (flag_traditional_format) stdoutput->flags |= ZEL_TRADITIONAL_FORMAT;
}

void output_file_close(const char *filename) {
  if (stdoutput == nullptr) return;
  zel *obj = stdoutput;
  stdoutput = nullptr;
  bool res;
  // Only an object that is kept is completed; a failed run's half-built
  // state is never written out.
  if (keep_it)
    res = zel_close(obj);
  else
    res = zel_cache_close_all();
  if (!res) {
    // The fatal error runs the exit hooks, which do not come back here.
    const char *const why = zel_errmsg(zel_get_error());
    output_abandon(&object_file);
    drob_fatal("can't close %s: %s", filename, why);
  }
  if (!keep_it) return;
  const int err = output_commit(&object_file, output_fresh_mode(false));
  if (err != 0) drob_fatal("can't close %s: %s", filename, std::strerror(err));
}

void output_file_remove(const char *) { output_abandon(&object_file); }
