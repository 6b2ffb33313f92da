// What scripts and script-like options define.  Linker scripts, version
// scripts and dynamic lists are not read by this linker yet: the state is
// always empty, and the readers report that they could not read the file.
#ifndef MANDREL_SCRIPT_H
#define MANDREL_SCRIPT_H

#include <string>

namespace mandrel {

class Command_line;
class Symbol_table;

class Version_script_info {
 public:
  bool empty() const { return true; }
  void finalize() {}
  void clear() {}
};

class Script_options {
 public:
  Script_options() = default;
  const std::string &entry() const { return entry_; }
  Version_script_info *version_script_info() { return &version_script_info_; }
  const Version_script_info *version_script_info() const { return &version_script_info_; }
  bool is_pending_assignment(const char *) const { return false; }
  bool is_referenced(const char *) const { return false; }

 private:
  std::string entry_;
  Version_script_info version_script_info_;
};

// Each reads one file named on the command line; false when it cannot.
bool read_commandline_script(const char *filename, Command_line *cmdline);
bool read_version_script(const char *filename, Command_line *cmdline);
bool read_dynamic_list(const char *filename, Command_line *cmdline, Script_options *script_options);

}  // namespace mandrel

#endif
