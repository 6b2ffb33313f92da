// ELF core files: a core that the kernel writes for an aborted shell, and
// hand-made x86-64 cores with process status, process information,
// auxiliary vector and file notes, bogus note areas, truncation, and the
// core accessors.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "elf/x86-64.h"
#include "elf_more_util.h"

namespace {

using elf_more::opened;
using elf_more::truth;

// The x86-64 back end (for its status notes) and the generic vectors.
class ElfCore : public testing::Test {
 protected:
  std::unique_ptr<elf_more::test_vector> x86_64 = elf_more::make_test_vector(x86_64_elf64_vec);
  std::unique_ptr<elf_more::test_vector> generic64 = elf_more::make_test_vector(elf64_le_vec);
  zel_test::VectorList list{{&x86_64->target, &generic64->target}};
  zel_test::ScratchDir scratch;

  std::string write(const std::string &name, const std::string &bytes) {
    const std::string path = scratch.file(name);
    zel_test::write_file(path, bytes);
    return path;
  }
};

std::string le(uint64_t v, unsigned n) {
  std::string out(n, '\0');
  for (unsigned i = 0; i < n; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

std::string pad4(std::string s) {
  while (s.size() % 4 != 0) s += '\0';
  return s;
}

std::string note(const std::string &owner, uint32_t type, const std::string &desc) {
  return le(owner.size() + 1, 4) + le(desc.size(), 4) + le(type, 4) + pad4(owner + '\0') +
         pad4(desc);
}

// Linux x86-64 process status and information notes.
constexpr std::size_t PRSTATUS_SIZE = 336, PRSTATUS_REGS = 112;
std::string prstatus(uint32_t lwp, uint16_t sig) {
  std::string d(PRSTATUS_SIZE, '\0');
  d.replace(12, 2, le(sig, 2));
  d.replace(32, 4, le(lwp, 4));
  return d;
}
std::string psinfo(uint32_t pid, const std::string &fname, const std::string &args) {
  std::string d(136, '\0');
  d.replace(24, 4, le(pid, 4));
  d.replace(40, fname.size(), fname);
  d.replace(56, args.size(), args);
  return d;
}

struct segment {
  uint32_t type, flags;
  uint64_t vaddr, filesz, memsz, align;
  std::string contents;  // for a note segment, the note area
};

// Header, program headers, then each segment's contents in order.
std::string core_file(const std::vector<segment> &segments, uint16_t machine = EM_X86_64) {
  std::string out = "\x7f" "ELF";
  out += std::string("\2\1\1\0", 4) + std::string(8, '\0');
  out += le(ET_CORE, 2) + le(machine, 2) + le(1, 4) + le(0, 8) + le(64, 8) + le(0, 8);
  out += le(0, 4) + le(64, 2) + le(56, 2) + le(segments.size(), 2) + le(64, 2) + le(0, 2) +
         le(0, 2);
  uint64_t offset = 64 + 56 * segments.size();
  std::string body;
  for (const segment &s : segments) {
    const uint64_t filesz = s.contents.empty() ? s.filesz : s.contents.size();
    out += le(s.type, 4) + le(s.flags, 4) + le(offset, 8) + le(s.vaddr, 8) + le(s.vaddr, 8) +
           le(filesz, 8) + le(std::max(s.memsz, filesz), 8) + le(s.align, 8);
    body += s.contents.empty() ? std::string(filesz, 'm') : s.contents;
    offset += filesz;
  }
  return out + body;
}

struct section_view {
  std::string name;
  zel_size_type size;
  file_ptr filepos;
  unsigned int alignment_power;
  flagword flags;
};

std::map<std::string, section_view> sections_of(zel *azel) {
  std::map<std::string, section_view> out;
  for (asection *s = azel->sections; s != nullptr; s = s->next)
    out[s->name] = {s->name, s->size, s->filepos, s->alignment_power, s->flags};
  return out;
}

TEST_F(ElfCore, HandMadeLinuxCore) {
  const std::string notes = note("CORE", NT_PRSTATUS, prstatus(101, SIGSEGV)) +
                            note("CORE", NT_PRSTATUS, prstatus(102, SIGSEGV)) +
                            note("CORE", NT_PRPSINFO, psinfo(77, "a.out", "a.out -x ")) +
                            note("CORE", NT_AUXV, std::string(32, 'a')) +
                            note("CORE", NT_FILE, std::string(24, 'f')) +
                            note("LINUX", NT_X86_XSTATE, std::string(64, 'x')) +
                            note("CORE", 0x7777, "unknown");
  const std::string bytes =
      core_file({{PT_NOTE, 0, 0, 0, 0, 4, notes},
                 {PT_LOAD, PF_R | PF_W, 0x401000, 0x100, 0x300, 0x1000, ""},
                 {PT_LOAD, PF_R | PF_X, 0x402000, 0x80, 0x80, 0x1000, ""},
                 {0x60000123, PF_R, 0x403000, 0x10, 0x10, 8, ""}});
  const std::string path = write("core", bytes);
  opened o;
  elf_more::open_as(o, path, zel_core);
  ASSERT_TRUE(o.ok) << o.messages;
  EXPECT_EQ(o.azel->xvec, &x86_64->target);
  EXPECT_EQ(o.messages, "");

  const auto secs = sections_of(o.azel);
  const uint64_t first_desc = 64 + 4 * 56 + 12 + 8;
  struct Case {
    const char *name;
    zel_size_type size;
    long filepos;  // -1: not checked
    unsigned int alignment_power;
  };
  const Case cases[] = {
      {"note0", notes.size(), 64 + 4 * 56, 2},
      {"load1a", 0x100, -1, 12},
      {"load1b", 0, -1, 8},  // 0x401100: no better than its address
      {"load2", 0x80, -1, 12},
      {"proc3", 0x10, -1, 3},
      {".reg/101", 216, static_cast<long>(first_desc + PRSTATUS_REGS), 2},
      {".reg/102", 216, static_cast<long>(first_desc + 20 + PRSTATUS_SIZE + PRSTATUS_REGS), 2},
      {".reg", 216, static_cast<long>(first_desc + PRSTATUS_REGS), 2},
      {".auxv", 32, -1, 3},
      {".note.linuxcore.file", 24, -1, 2},
      {".reg-xstate", 64, -1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto it = secs.find(c.name);
    ASSERT_NE(it, secs.end());
    EXPECT_EQ(it->second.size, c.size);
    if (c.filepos >= 0) EXPECT_EQ(it->second.filepos, c.filepos);
    EXPECT_EQ(it->second.alignment_power, c.alignment_power);
  }
  EXPECT_EQ(secs.at("load1a").flags & (ALLOC | LOAD | CONTENTS | READONLY),
            ALLOC | LOAD | CONTENTS);
  EXPECT_EQ(secs.at("load2").flags & (CODE | READONLY), CODE | READONLY);
  EXPECT_EQ(secs.at("load1b").flags & CONTENTS, 0u);

  EXPECT_EQ(o.azel->xvec->_core_file_pid(o.azel), 77);
  EXPECT_EQ(o.azel->xvec->_core_file_failing_signal(o.azel), SIGSEGV);
  EXPECT_STREQ(o.azel->xvec->_core_file_failing_command(o.azel), "a.out -x");

  // The program name against executables' base names.
  const std::string source = write("e.c", "int main(void) { return 0; }\n");
  for (const char *exec_name : {"a.out", "b.out"}) {
    SCOPED_TRACE(exec_name);
    const std::string exec = scratch.file(std::string("dir/") + exec_name);
    std::filesystem::create_directories(scratch.file("dir"));
    ASSERT_TRUE(elf_more::compile(source, exec, "-m64"));
    opened e;
    elf_more::open_as(e, exec);
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(o.azel->xvec->_core_file_matches_executable_p(o.azel, e.azel),
              std::string(exec_name) == "a.out");
  }
}

TEST_F(ElfCore, BadAndShortCores) {
  const std::string good_notes = note("CORE", NT_PRSTATUS, prstatus(5, SIGABRT));
  struct Case {
    const char *name;
    std::string bytes;
    bool accepted;
    const char *message;
  };
  std::string truncated = core_file({{PT_NOTE, 0, 0, 0, 0, 4, good_notes},
                                     {PT_LOAD, PF_R, 0x1000, 0x1000, 0x1000, 0x1000, ""}});
  truncated.resize(truncated.size() - 0x800);
  std::string huge_phnum = core_file({{PT_NOTE, 0, 0, 0, 0, 4, good_notes}});
  huge_phnum.replace(56, 2, le(0xfff0, 2));
  std::string short_prstatus = note("CORE", NT_PRSTATUS, std::string(20, '\0'));
  std::string big_namesz = good_notes;
  big_namesz.replace(0, 4, le(0xfffffff0, 4));
  std::string big_descsz = good_notes;
  big_descsz.replace(4, 4, le(0xfffffff0, 4));
  const Case cases[] = {
      {"note area with 8 stray bytes", core_file({{PT_NOTE, 0, 0, 0, 0, 4,
                                                    good_notes + std::string(8, '\0')}}),
       false, ""},
      {"owner name longer than the area", core_file({{PT_NOTE, 0, 0, 0, 0, 4, big_namesz}}), false,
       ""},
      {"description longer than the area", core_file({{PT_NOTE, 0, 0, 0, 0, 4, big_descsz}}),
       false, ""},
      {"status note shorter than its fields", core_file({{PT_NOTE, 0, 0, 0, 0, 4, short_prstatus}}),
       true, ""},
      {"file shorter than its last segment", truncated, true, "is truncated: expected core file size >= "},
      {"program headers beyond the file", huge_phnum, false, ""},
      {"object file", std::string("\x7f" "ELF\2\1\1", 7) + std::string(57, '\0'), false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    opened o;
    elf_more::open_as(o, write("core", c.bytes), zel_core);
    EXPECT_EQ(o.ok, c.accepted);
    EXPECT_NE(o.messages.find(c.message), std::string::npos) << o.messages;
  }
}

// The generic vector leaves a core to the vector made for its machine.
TEST_F(ElfCore, GenericVectorAndMachines) {
  const std::string notes = note("CORE", NT_PRSTATUS, prstatus(5, SIGABRT));
  struct Case {
    const char *name;
    uint16_t machine;
    bool generic_accepts;
  };
  const Case cases[] = {{"x86-64 has its own vector", EM_X86_64, false},
                        {"a machine without a vector", EM_PPC64, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("core", core_file({{PT_NOTE, 0, 0, 0, 0, 4, notes}}, c.machine));
    zel *const azel = zel_openr(path.c_str(), nullptr);
    ASSERT_NE(azel, nullptr);
    azel->xvec = &generic64->target;
    azel->format = zel_core;
    zel_set_error(zel_error_no_error);
    const zel_target *const got = zel_elf64_core_file_p(azel);
    EXPECT_EQ(got != nullptr, c.generic_accepts);
    if (!c.generic_accepts) EXPECT_EQ(zel_get_error(), zel_error_wrong_format);
    zel_close(azel);
  }
}

// A core file that the kernel writes for a shell that aborts, with a small
// core size limit; checked against the notes as the file gives them.
TEST_F(ElfCore, KernelCoreOfAnAbortedShell) {
  const std::string cmd = "cd '" + scratch.path() +
                          "' && sh -c 'ulimit -c 2048; exec sh -c \"kill -ABRT \\$\\$\"' "
                          ">/dev/null 2>&1";
  (void)std::system(cmd.c_str());
  std::string core_path;
  for (const auto &entry : std::filesystem::directory_iterator(scratch.path()))
    if (entry.path().filename().string().rfind("core", 0) == 0) core_path = entry.path();
  if (core_path.empty()) GTEST_SKIP() << "the machine's core pattern writes no core file here";

  const truth t(zel_test::read_file(core_path));
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t.type, ET_CORE);
  uint32_t want_pid = 0;
  std::string want_program;
  for (const elf_more::t_phdr &p : t.phdrs)
    if (p.type == PT_NOTE)
      for (const elf_more::t_note &n : t.notes(p.offset, p.filesz))
        if (n.type == NT_PRPSINFO && n.desc.size() == 136) {
          const truth desc(n.desc);  // only its little-endian getters
          want_pid = static_cast<uint32_t>(desc.u32(24));
          want_program = n.desc.substr(40, 16).c_str();
        }

  opened o;
  elf_more::open_as(o, core_path, zel_core);
  ASSERT_TRUE(o.ok) << o.messages;
  const auto secs = sections_of(o.azel);
  for (std::size_t i = 0; i < t.phdrs.size(); ++i) {
    const elf_more::t_phdr &p = t.phdrs[i];
    if (p.type != PT_LOAD && p.type != PT_NOTE) continue;
    if (p.filesz == 0 && p.memsz == 0) continue;
    const std::string base = std::string(p.type == PT_LOAD ? "load" : "note") + std::to_string(i);
    const bool split = p.filesz != 0 && p.memsz > p.filesz;
    SCOPED_TRACE(base);
    if (p.filesz != 0) {
      const auto it = secs.find(base + (split ? "a" : ""));
      ASSERT_NE(it, secs.end());
      EXPECT_EQ(it->second.size, p.filesz);
      EXPECT_EQ(it->second.filepos, static_cast<file_ptr>(p.offset));
    } else {
      // Memory that was not dumped.
      const auto it = secs.find(base);
      ASSERT_NE(it, secs.end());
      EXPECT_EQ(it->second.size, 0u);
    }
  }
  EXPECT_EQ(secs.count(".reg"), 1u);
  EXPECT_EQ(secs.count(".reg2"), 1u);
  EXPECT_EQ(secs.count(".auxv"), 1u);
  EXPECT_EQ(secs.count(".reg/" + std::to_string(want_pid)), 1u);
  EXPECT_EQ(static_cast<uint32_t>(o.azel->xvec->_core_file_pid(o.azel)), want_pid);
  EXPECT_EQ(o.azel->xvec->_core_file_failing_signal(o.azel), SIGABRT);
  EXPECT_EQ(want_program, "sh");
}

}  // namespace
