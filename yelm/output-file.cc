// The output object file: created once before reading, closed (completed or
// not) by the exit hook.  It is written by the rule for outputs: into a
// temporary that takes the name only once complete, or into the device or
// FIFO named.
#include "as.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "output-rule.h"
#include "quill/alloc.h"
#include "quill/inputs.h"

zel *stdoutput;

static output_file object_file;

// The listing and the dependency file, once written.
constexpr int max_beside = 2;
static output_file *beside[max_beside];
static const char *beside_names[max_beside];
static int beside_count;

void output_file_add_beside(output_file *file, const char *name) {
  if (beside_count == max_beside) yelm_abort();
  beside_names[beside_count] = name;
  beside[beside_count++] = file;
}

static void abandon_beside() {
  for (int i = 0; i < beside_count; ++i) output_abandon(beside[i]);
}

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
    abandon_beside();
    drob_fatal("can't close %s: %s", filename, why);
  }
  if (!keep_it) return;
  // An included file is read after the object is begun: it is never
  // replaced either.
  if (object_file.replaces && is_input_file(filename)) {
    output_abandon(&object_file);
    abandon_beside();
    drob_fatal("input file `%s' is also an output file", filename);
  }
  output_file *outs[1 + max_beside] = {&object_file};
  const char *names[1 + max_beside] = {filename};
  int modes[1 + max_beside];
  for (int i = 0; i < beside_count; ++i) {
    outs[1 + i] = beside[i];
    names[1 + i] = beside_names[i];
  }
  for (int &mode : modes) mode = output_fresh_mode(false);
  int failed = 0;
  const int err = output_commit_together(outs, modes, 1 + beside_count, &failed);
  beside_count = 0;
  if (err != 0) drob_fatal("can't close %s: %s", names[failed], std::strerror(err));
}

void output_file_remove(const char *name) {
  output_abandon(&object_file);
  abandon_beside();
  // A failed run leaves no object of an earlier run behind either, which a
  // build would take as up to date; an input of the run named as the
  // output, standard output's name, and a link (whatever it points at, as
  // every program keeps it) stay.
  struct stat st;
  if (std::strcmp(name, "-") != 0 && !is_input_file(name) && lstat(name, &st) == 0 &&
      S_ISREG(st.st_mode))
    unlink(name);
}
