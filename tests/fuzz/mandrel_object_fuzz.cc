// One input object through the fast linker's reading: the header check and
// target choice, the section headers, the symbol table and the adding of
// its global symbols to a symbol table; then through a whole link by the
// built linker, to a scratch output: layout, relocation scan and relocation
// must end in messages, never in a crash or an internal error.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "mandrel/dirsearch.h"
#include "mandrel/layout.h"
#include "mandrel/object.h"
#include "mandrel/script.h"
#include "mandrel/symtab.h"
#include "mandrel_fuzz_util.h"

extern char **environ;

// Links the file by itself with the built linker; a signal, a sanitizer
// report or an internal error is a finding.
static void link_whole(const std::string &path) {
  // A damaged input can ask for an output of many gigabytes, which the
  // linker reserves on disk: the links get a file-size limit (an error for
  // the linker, not a signal), so that other tests keep their disk.
  static const bool limited = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {rlim_t{256} << 20, rlim_t{256} << 20};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }();
  (void)limited;
  const std::string linker = std::string(MORVANE_BINARY_DIR) + "/bin/mandrel";
  const std::string out = path + ".out";
  const std::string err = path + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const char *argv[] = {linker.c_str(),      "-static",      "-e",
                        "0",                 "--unresolved-symbols=ignore-all",
                        "--gc-sections",     "--icf=all",    "--eh-frame-hdr",
                        "--strip-debug-non-line",            "-o",
                        out.c_str(),         path.c_str(),   nullptr};
  pid_t pid;
  if (posix_spawn(&pid, linker.c_str(), &actions, nullptr, const_cast<char *const *>(argv),
                  environ) != 0)
    std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The fuzzer's own timer interrupts the wait.
  pid_t r;
  while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r != pid) std::abort();
  std::ifstream in(err);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(err.c_str());
  unlink(out.c_str());
  if (!WIFEXITED(status) || text.find("internal error") != std::string::npos ||
      text.find("Sanitizer") != std::string::npos) {
    std::fprintf(stderr, "%s", text.c_str());
    std::abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  using namespace mandrel;
  mandrel_fuzz::publish_parameters();
  mandrel_fuzz::Scratch_file scratch(data, size);
  mandrel_fuzz::Fuzz_task task;
  static Dirsearch dirsearch;
  static Version_script_info version_script;
  Input_file_argument arg(scratch.path().c_str(), Input_file_argument::INPUT_FILE_TYPE_FILE, "",
                          false, Position_dependent_options());
  std::unique_ptr<Input_file> input_file(new Input_file(&arg));
  int dirindex = 0;
  try {
    if (!input_file->open(dirsearch, &task, &dirindex)) return 0;
    mandrel_fuzz::Unlock_guard guard(input_file->file(), &task);
    const unsigned char *ehdr;
    int read_size;
    if (!is_elf_object(input_file.get(), 0, &ehdr, &read_size)) return 0;
    std::unique_ptr<Object> object(
        make_elf_object(input_file->filename(), input_file.get(), 0, ehdr, read_size));
    if (object == nullptr) return 0;
    Symbol_table symtab(16, version_script);
    Layout layout(1, nullptr);
    {
      Read_symbols_data sd;
      object->read_symbols(&sd);
      object->layout(&symtab, &layout, &sd);
      object->add_symbols(&symtab, &sd, &layout);
    }
    object->discard_decompressed_sections();
    // Every section's contents, decompressed where the object says so.
    for (unsigned int i = 0; i < object->shnum() && i < 4096; ++i) {
      section_size_type len;
      bool is_new = false;
      const unsigned char *p = object->decompressed_section_contents(i, &len, &is_new);
      if (is_new) delete[] p;
    }
  } catch (const mandrel_fuzz::Exit_unwind &) {
  }
  link_whole(scratch.path());
  return 0;
}
