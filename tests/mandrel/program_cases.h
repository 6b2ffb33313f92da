// What the tests that compile C and C++ programs for a target and link them
// with mandrel share: sources compiled one by one with the target's compiler
// flags, and the table row of a program with its expected output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/program_test_util.h"

struct Source {
  const char *name;
  const char *text;
};

// Compiles each source with the target's flags and `flags`; the objects'
// names, or "" on failure.
inline std::string compile_for(const ScratchDir &dir, const std::vector<Source> &sources,
                               const std::string &target_flags, const std::string &flags) {
  std::string objects;
  for (const Source &s : sources) {
    dir.write(s.name, s.text);
    const std::string name = s.name;
    const bool cc = name.size() > 3 && name.substr(name.size() - 3) == ".cc";
    const std::string object = name.substr(0, name.rfind('.')) + ".o";
    if (run_shell(dir, std::string(cc ? "clang++" : "clang") + " " + target_flags + " -c " +
                           flags + " -o " + object + " " + name)
            .status != 0)
      return "";
    objects += " " + object;
  }
  return objects;
}

struct Program_case {
  const char *name;
  std::vector<Source> sources;
  const char *flags;       // to the compiler
  const char *link_flags;  // to the driver
  const char *expected_output;
  uint16_t type;  // ET_EXEC 2 or ET_DYN 3
  bool cplus = false;
  int batch = 0;  // a table run as several tests takes one batch in each
};
