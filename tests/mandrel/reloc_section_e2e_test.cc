// A relocation section whose header is damaged: a target index past the
// object's sections, a link to another table, a wrong entry size, a target
// section that has a relocation section already (whose relocations would
// be applied over the first one's).  Each
// fault gets one message naming the object, status 1 and no output, on
// every class, byte order and relocation format: laying out, reading and
// relocating the object all meet the same header, and only the first of
// them reports it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mandrel/cross_elf_reader.h"
#include "mandrel/mandrel_test_util.h"

namespace {

struct Target_case {
  const char *triple;
  const char *reloc_section;
};

const Target_case targets[] = {
    {"x86_64-linux-gnu", ".rela.text"},       {"i386-linux-gnu", ".rel.text"},
    {"aarch64-linux-gnu", ".rela.text"},      {"armv7a-linux-gnueabihf", ".rel.text"},
    {"powerpc64-linux-gnu", ".rela.text"},    {"powerpc64le-linux-gnu", ".rela.text"},
    {"powerpc-linux-gnu", ".rela.text"},      {"s390x-linux-gnu", ".rela.text"},
    {"sparc-linux-gnu", ".rela.text"},        {"sparc64-linux-gnu", ".rela.text"},
    {"mipsel-linux-gnu", ".rel.text"},        {"mips64el-linux-gnuabi64", ".rela.text"},
};

// A section header's field of the given width replaced, in the file's byte
// order.
std::string with_field(std::string bytes, const cross_elf::Elf &elf, uint64_t at, int width,
                       uint64_t value) {
  for (int b = 0; b < width; ++b)
    bytes[at + (elf.big_endian() ? width - 1 - b : b)] = static_cast<char>(value >> (8 * b));
  return bytes;
}

TEST(RelocSectionHeader, EachFaultReportedOnce) {
  for (const Target_case &t : targets) {
    SCOPED_TRACE(t.triple);
    ScratchDir dir;
    dir.write("good.s", ".text\n.globl _start\n_start:\n  .long data_label\n.data\n"
                        "data_label:\n  .long 0\n  .long _start\n");
    const run_result as = run_shell(dir, std::string("clang --target=") + t.triple +
                                             " -fintegrated-as -c good.s -o good.o");
    ASSERT_EQ(as.status, 0) << as.err;
    const std::string object = read_file(dir.file("good.o"));
    const cross_elf::Elf elf(dir.file("good.o"));
    ASSERT_TRUE(elf.ok());
    const int rel = elf.section_index(t.reloc_section);
    ASSERT_GT(rel, 0);
    const uint64_t header = elf.sections()[rel].header_offset;
    const bool is64 = elf.is64();
    const uint64_t link_at = header + (is64 ? 40 : 24), info_at = header + (is64 ? 44 : 28),
                   entsize_at = header + (is64 ? 56 : 36);
    const std::string n = std::to_string(rel);
    const std::string entsize = std::to_string(elf.sections()[rel].entsize);
    // The data's relocation section comes after the text's.
    const int data_rel = elf.section_index(std::string(t.reloc_section, 0,
                                                       std::string(t.reloc_section).rfind('.')) +
                                           ".data");
    ASSERT_GT(data_rel, rel);
    const uint64_t data_info_at = elf.sections()[data_rel].header_offset + (is64 ? 44 : 28);
    const std::string text = std::to_string(elf.section_index(".text"));
    struct Fault {
      const char *name;
      std::string bytes;
      std::string message;
    };
    const Fault faults[] = {
        {"info past the sections", with_field(object, elf, info_at, 4, 999),
         "bad.o: relocation section " + n + " has bad info 999"},
        {"link to another table", with_field(object, elf, link_at, 4, 1),
         "bad.o: relocation section " + n + " uses unexpected symbol table 1"},
        {"wrong entry size", with_field(object, elf, entsize_at, is64 ? 8 : 4, 7),
         "bad.o: unexpected entsize for reloc section " + n + ": 7 != " + entsize},
        {"second relocation section of the text",
         with_field(object, elf, data_info_at, 4, elf.section_index(".text")),
         "bad.o: section " + text + " has multiple relocation sections " +
             std::to_string(data_rel) + " and " + n},
    };
    for (const Fault &f : faults) {
      SCOPED_TRACE(f.name);
      dir.write("bad.o", f.bytes);
      std::remove(dir.file("out").c_str());
      const run_result r =
          run_shell(dir, quote(mandrel_path()) + " -static -e _start bad.o -o out");
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(lines_with(r.err, f.message).size(), 1u) << r.err;
      EXPECT_EQ(lines_with(r.err, "error:").size(), 1u) << r.err;
      EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
      EXPECT_FALSE(exists(dir.file("out")));
    }
  }
}

}  // namespace
