// The output object file: created once before reading, closed (completed or
// not) by the exit hook.
#include "as.h"

#include "quill/alloc.h"

zel *stdoutput;

// Whether this run created (or truncated) the output: only then may a
// failed run remove it.
static bool output_created;

void output_file_create(const char *name) {
  if (name[0] == '-' && name[1] == '\0') drob_fatal("can't open a zel on stdout %s", name);
  stdoutput = zel_openw(name, i386_target_format());
  if (stdoutput == nullptr) {
    zel_error_type err = zel_get_error();
    if (err == zel_error_invalid_target)
      drob_fatal("selected target format '%s' unknown", i386_target_format());
    else
      drob_fatal("can't create %s: %s", name, zel_errmsg(err));
  }
  output_created = true;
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
  if (!res) drob_fatal("can't close %s: %s", filename, zel_errmsg(zel_get_error()));
}

void output_file_remove(const char *filename) {
  if (output_created) unlink_if_ordinary(filename);
}
