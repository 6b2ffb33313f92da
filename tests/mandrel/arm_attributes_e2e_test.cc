// The ARM back end's merge of header flags and build attributes, end to
// end: objects assembled by clang with chosen attributes (and EABI
// versions patched into their headers), linked by mandrel; the output's
// .ARM.attributes read back by the test's own reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mandrel/elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

// The "aeabi" attributes of a little-endian ELF32 file: tag to integer
// and string (the string tags are 4, 5, 67 and the odd tags from 33 on;
// 32 has both).
struct Attribute {
  uint64_t value = 0;
  std::string text;
};

std::map<int, Attribute> aeabi_attributes(const std::string &bytes) {
  std::map<int, Attribute> out;
  auto u = [&](size_t off, int n) {
    return off + n <= bytes.size()
               ? test_elf::le(reinterpret_cast<const unsigned char *>(bytes.data()) + off, n)
               : 0;
  };
  if (bytes.size() < 52 || bytes[4] != 1) return out;
  const uint64_t shoff = u(32, 4), shnum = u(48, 2), shstrndx = u(50, 2);
  const uint64_t strtab = u(shoff + shstrndx * 40 + 16, 4);
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t sh = shoff + i * 40;
    const std::string name = bytes.c_str() + strtab + u(sh, 4);
    if (name != ".ARM.attributes") continue;
    const uint64_t off = u(sh + 16, 4), size = u(sh + 20, 4);
    if (off + size > bytes.size() || size < 1 || bytes[off] != 'A') return out;
    const std::string s = bytes.substr(off, size);
    size_t p = 1;
    auto uleb = [&]() {
      uint64_t v = 0;
      for (int shift = 0; p < s.size(); shift += 7) {
        const unsigned char c = static_cast<unsigned char>(s[p++]);
        v |= static_cast<uint64_t>(c & 0x7f) << shift;
        if (c < 0x80) break;
      }
      return v;
    };
    auto text = [&]() {
      const size_t end = s.find('\0', p);
      std::string t = s.substr(p, end - p);
      p = end == std::string::npos ? s.size() : end + 1;
      return t;
    };
    while (p + 4 <= s.size()) {
      const size_t sub_end = p + test_elf::le(reinterpret_cast<const unsigned char *>(s.data()) + p, 4);
      p += 4;
      const std::string vendor = text();
      if (vendor != "aeabi" || sub_end > s.size()) {
        p = sub_end;
        continue;
      }
      p += 5;  // Tag_File and its size
      while (p < sub_end) {
        const int tag = static_cast<int>(uleb());
        Attribute a;
        if (tag == 32) {
          a.value = uleb();
          a.text = text();
        } else if (tag == 4 || tag == 5 || tag == 67 || (tag > 32 && (tag & 1) != 0)) {
          a.text = text();
        } else {
          a.value = uleb();
        }
        out[tag] = a;
      }
    }
  }
  return out;
}

// An object whose attributes are the directives given, with the EABI
// version of its header flags replaced when version is not -1.
bool assemble(const ScratchDir &dir, const std::string &name, const std::string &attributes,
              int version = -1) {
  dir.write(name + ".s", attributes + ".text\n.globl " + name + "_fn\n" + name +
                             "_fn:\n  bx lr\n");
  if (run_shell(dir, "clang --target=armv7a-linux-gnueabihf -fintegrated-as -c " + name +
                         ".s -o " + name + ".o")
          .status != 0)
    return false;
  if (version < 0) return true;
  std::string bytes = read_file(dir.file(name + ".o"));
  if (bytes.size() < 40) return false;
  bytes[39] = static_cast<char>(version);  // the top byte of e_flags
  dir.write(name + ".o", bytes);
  return true;
}

// mandrel links out from `args`, with the status and message (or, for
// "", nothing) expected; whether it linked.
bool link_as_expected(const ScratchDir &dir, const std::string &args, int status,
                      const char *message) {
  std::remove(dir.file("out").c_str());
  const run_result r = run_shell(dir, quote(mandrel_path()) + " -o out " + args);
  EXPECT_EQ(r.status, status) << r.err;
  if (*message == '\0')
    EXPECT_EQ(r.err, "");
  else
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  EXPECT_EQ(exists(dir.file("out")), status == 0);
  return status == 0 && r.status == 0;
}

TEST(ArmAttributes, EabiVersionsMergeAsCompatibleOrRefused) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "v5", ".eabi_attribute 6, 10\n"));
  ASSERT_TRUE(assemble(dir, "e4", ".eabi_attribute 6, 10\n", 4));
  ASSERT_TRUE(assemble(dir, "e0", ".eabi_attribute 6, 10\n", 0));
  ASSERT_TRUE(assemble(dir, "e3", ".eabi_attribute 6, 10\n", 3));
  struct Case {
    const char *inputs;
    int status;
    const char *message;  // "" for none
  };
  const Case cases[] = {
      {"v5.o e4.o", 0, ""},
      {"e4.o v5.o", 0, ""},
      {"v5.o e0.o", 0, ""},
      {"e0.o e3.o v5.o", 1, "error: Source object v5.o has EABI version 5 but output has EABI version 3.\n"},
      {"v5.o e3.o", 1, "error: Source object e3.o has EABI version 3 but output has EABI version 5.\n"},
      {"--no-warn-mismatch v5.o e3.o", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.inputs);
    link_as_expected(dir, "-static -e v5_fn " + std::string(c.inputs), c.status, c.message);
  }
}

// A shared library's header flags and attributes are merged as an
// object's are: its EABI version must agree with the output's, and its
// architecture reaches the output's attributes.
TEST(ArmAttributes, SharedLibrariesMergeAsObjectsDo) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "v7", ".eabi_attribute 6, 10\n"));
  ASSERT_TRUE(assemble(dir, "v8", ".eabi_attribute 6, 14\n"));
  ASSERT_EQ(run_shell(dir, quote(mandrel_path()) + " -shared -o libv8.so v8.o").status, 0);
  std::string lib = read_file(dir.file("libv8.so"));
  ASSERT_GT(lib.size(), 40u);
  lib[39] = 3;  // the top byte of e_flags: EABI version 3
  dir.write("libe3.so", lib);
  struct Case {
    const char *inputs;
    int status;
    const char *message;  // "" for none
  };
  const Case cases[] = {
      {"v7.o libv8.so", 0, ""},
      {"v7.o libe3.so", 1,
       "error: Source object libe3.so has EABI version 3 but output has EABI version 5.\n"},
      {"--no-warn-mismatch v7.o libe3.so", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.inputs);
    if (!link_as_expected(dir, "-e v7_fn " + std::string(c.inputs), c.status, c.message)) continue;
    const std::map<int, Attribute> attrs = aeabi_attributes(read_file(dir.file("out")));
    const auto arch = attrs.find(6);
    ASSERT_NE(arch, attrs.end());
    EXPECT_EQ(arch->second.value, 14u);  // v8, the library's
  }
}

TEST(ArmAttributes, ArchitectureNamesDivisionAndUnknownTags) {
  ScratchDir dir;
  for (const char *name : {"v6", "v6b"})
    ASSERT_TRUE(assemble(dir, name, ".eabi_attribute 5, \"arm1176jzf-s\"\n.eabi_attribute 6, 6\n"
                                    ".eabi_attribute 44, 0\n"));
  ASSERT_TRUE(assemble(dir, "v7", ".eabi_attribute 6, 10\n.eabi_attribute 7, 65\n"
                                  ".eabi_attribute 44, 2\n"));
  ASSERT_TRUE(assemble(dir, "a8", ".eabi_attribute 5, \"cortex-a8\"\n.eabi_attribute 6, 10\n"));
  ASSERT_TRUE(assemble(dir, "nodiv",
                       ".eabi_attribute 6, 10\n.eabi_attribute 7, 0\n.eabi_attribute 44, 1\n"));
  ASSERT_TRUE(assemble(dir, "v7a", ".eabi_attribute 6, 10\n.eabi_attribute 7, 65\n"));
  ASSERT_TRUE(assemble(dir, "v7r", ".eabi_attribute 6, 10\n.eabi_attribute 7, 82\n"));
  ASSERT_TRUE(assemble(dir, "t60", ".eabi_attribute 6, 10\n.eabi_attribute 60, 1\n"));
  ASSERT_TRUE(assemble(dir, "t69", ".eabi_attribute 6, 10\n.eabi_attribute 69, \"x\"\n"));
  ASSERT_TRUE(assemble(dir, "t72", ".eabi_attribute 6, 10\n.eabi_attribute 72, 1\n"));
  ASSERT_TRUE(assemble(dir, "t128", ".eabi_attribute 6, 10\n.eabi_attribute 128, 1\n"));
  struct Case {
    const char *inputs;
    int status;
    const char *message;
    // Tags of the output and their values; a string value for 5.
    std::vector<std::pair<int, uint64_t>> values;
    const char *cpu_name;  // null where the output has none
  };
  const Case cases[] = {
      {"v6.o v7.o", 0, "", {{6, 10}, {44, 2}}, "ARM v7"},
      {"v7.o v6.o", 0, "", {{6, 10}, {44, 2}}, "ARM v7"},
      {"v6.o a8.o", 0, "", {{6, 10}}, "cortex-a8"},
      {"v6.o v6b.o", 0, "", {{6, 6}}, "arm1176jzf-s"},
      // Division forbidden by an input: v7-A without a word of its own
      // takes that, v7-R divides anyway, and an output that asked for it
      // keeps it.
      {"v7a.o nodiv.o", 0, "", {{44, 1}}, "ARM v7"},
      {"v7r.o nodiv.o", 0, "", {{44, 0}}, "ARM v7"},
      {"v7.o nodiv.o", 0, "", {{44, 2}}, "ARM v7"},
      {"v6.o t60.o", 1, "error: t60.o: unknown mandatory EABI object attribute 60", {}, nullptr},
      {"t60.o v6.o", 1, "error: output: unknown mandatory EABI object attribute 60", {}, nullptr},
      {"v6.o t69.o", 0, "warning: t69.o: unknown EABI object attribute 69", {{6, 10}}, "ARM v7"},
      // Tags past the known ones that only one side has are dropped.
      {"t72.o v6.o", 0, "warning: output: unknown EABI object attribute 72", {{6, 10}}, "ARM v7"},
      {"t128.o v6.o", 1, "error: output: unknown mandatory EABI object attribute 128", {}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.inputs);
    std::remove(dir.file("out").c_str());
    const std::string first = std::string(c.inputs).substr(0, std::string(c.inputs).find('.'));
    const run_result r = run_shell(dir, quote(mandrel_path()) + " -static -e " + first +
                                            "_fn -o out " + std::string(c.inputs));
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.message == '\0')
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status != 0) {
      EXPECT_FALSE(exists(dir.file("out")));
      continue;
    }
    const std::map<int, Attribute> attrs = aeabi_attributes(read_file(dir.file("out")));
    for (const auto &[tag, value] : c.values) {
      SCOPED_TRACE(tag);
      const auto it = attrs.find(tag);
      // A zero integer is the default and is not written.
      if (value == 0) {
        EXPECT_TRUE(it == attrs.end() || it->second.value == 0);
        continue;
      }
      ASSERT_NE(it, attrs.end());
      EXPECT_EQ(it->second.value, value);
    }
    const auto name = attrs.find(5);
    ASSERT_NE(name, attrs.end());
    EXPECT_EQ(name->second.text, c.cpu_name);
    // The unknown tags that differ are not carried.
    EXPECT_EQ(attrs.count(69), 0u);
    EXPECT_EQ(attrs.count(72), 0u);
  }
}

}  // namespace
