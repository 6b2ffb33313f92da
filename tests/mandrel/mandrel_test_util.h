// What the end-to-end tests of mandrel share: a scratch directory with
// compiled C fixtures and archives, the built program, and a small writer of
// archives in the common format that the tests use to build exact (and
// deliberately damaged) archives of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "utils/program_test_util.h"

inline std::string mandrel_path() { return std::string(MORVANE_BINARY_DIR) + "/bin/mandrel"; }

inline std::string quote(const std::string &s) { return "'" + s + "'"; }

class Mandrel_dir {
 public:
  const ScratchDir &dir() const { return dir_; }
  std::string file(const std::string &name) const { return dir_.file(name); }

  // Compiles C source into name.o; false when the compiler fails.
  bool compile(const std::string &name, const std::string &source,
               const std::string &flags = "") const {
    dir_.write(name + ".c", source);
    const run_result r =
        run_shell(dir_, "clang -c " + flags + " " + quote(name + ".c") + " -o " + quote(name + ".o"));
    return r.status == 0;
  }

  // An archive made by llvm-ar from the given objects, with its map.
  bool archive(const std::string &name, const std::vector<std::string> &members,
               const std::string &flags = "rcs") const {
    std::string cmd = "llvm-ar " + flags + " " + quote(name);
    for (const std::string &m : members) cmd += " " + quote(m);
    return run_shell(dir_, cmd).status == 0;
  }

  run_result mandrel(const std::string &args) const {
    return run_shell(dir_, quote(mandrel_path()) + " " + args);
  }

 private:
  ScratchDir dir_;
};

// A writer of common-format archives: the map (32- or 64-bit, or none), the
// long-name table and the members, each field laid out by hand.
struct Test_archive {
  struct Member {
    std::string name;
    std::string data;
    std::vector<std::string> symbols;
  };
  std::vector<Member> members;
  int map_width = 4;  // 4, 8, or 0 for no map

  static std::string header(const std::string &name_field, size_t size) {
    char buf[61];
    std::snprintf(buf, sizeof buf, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name_field.c_str(), "0", "0",
                  "0", "644", size);
    return std::string(buf, 60);
  }
  static void pad(std::string *s) {
    if (s->size() & 1) *s += '\n';
  }
  static std::string word(uint64_t v, int width) {
    std::string w(width, '\0');
    for (int i = 0; i < width; ++i) w[width - 1 - i] = static_cast<char>(v >> (8 * i));
    return w;
  }

  std::string build() const {
    std::string longnames;
    std::vector<std::string> name_fields;
    for (const Member &m : members) {
      if (m.name.size() < 16) {
        name_fields.push_back(m.name + "/");
      } else {
        name_fields.push_back("/" + std::to_string(longnames.size()));
        longnames += m.name + "/\n";
      }
    }
    size_t nsyms = 0;
    std::string names;
    for (const Member &m : members)
      for (const std::string &s : m.symbols) {
        ++nsyms;
        names += s + '\0';
      }
    const size_t map_size = map_width ? map_width + nsyms * map_width + names.size() : 0;
    size_t off = 8;
    if (map_width) off += 60 + map_size + (map_size & 1);
    if (!longnames.empty()) off += 60 + longnames.size() + (longnames.size() & 1);
    std::vector<size_t> offsets;
    for (const Member &m : members) {
      offsets.push_back(off);
      off += 60 + m.data.size() + (m.data.size() & 1);
    }
    std::string out = "!<arch>\n";
    if (map_width) {
      std::string map = word(nsyms, map_width);
      for (size_t i = 0; i < members.size(); ++i)
        for (size_t k = 0; k < members[i].symbols.size(); ++k) map += word(offsets[i], map_width);
      map += names;
      out += header(map_width == 8 ? "/SYM64/" : "/", map.size()) + map;
      pad(&out);
    }
    if (!longnames.empty()) {
      out += header("//", longnames.size()) + longnames;
      pad(&out);
    }
    for (size_t i = 0; i < members.size(); ++i) {
      out += header(name_fields[i], members[i].data.size()) + members[i].data;
      pad(&out);
    }
    return out;
  }
};

// The lines of text that contain the needle.
inline std::vector<std::string> lines_with(const std::string &text, const std::string &needle) {
  std::vector<std::string> out;
  for (const std::string &line : lines_of(text))
    if (line.find(needle) != std::string::npos) out.push_back(line);
  return out;
}

