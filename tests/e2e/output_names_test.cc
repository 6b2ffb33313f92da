// Every program that writes a file, against every kind of name it may be
// given: a file is replaced whole or not at all, a device or FIFO gets the
// bytes and stays what it was, a directory or a link that leads nowhere is
// refused, an input is never the output, and no temporary is left behind.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "libquill/scratch_dir.h"
#include "mandrel/elf_reader.h"
#include "utils/program_test_util.h"

namespace {

const std::string bin = MORVANE_BINARY_DIR "/bin/";

struct Program {
  const char *name;
  // The command line with "{out}" for the output's name.
  const char *command;
  // The input that the run reads, refused as its output; null where an
  // input in place of the output is a feature (the copier's in-place copy).
  const char *input;
  // Whether a device or FIFO takes the output; the archiver reads the
  // archive it updates and refuses them.
  bool writes_streams;
  // The status when the name cannot take the output: the archiver's script
  // mode ends with its status for an archive it cannot open.
  int refused = 1;
  // A script read on standard input, with "{out}" for the output's name.
  const char *script = nullptr;
  // For a file written beside the program's main output (a listing, a map,
  // a dump): that output, which a failed run never delivers either.
  const char *beside = nullptr;
};

const Program programs[] = {
    {"drob", "drob -o {out} a.s", "a.s", true},
    {"drob listing", "drob -al={out} -o a.o a.s", "a.s", true, 1, nullptr, "a.o"},
    {"drob dependencies", "drob --MD {out} -o a.o a.s", "a.s", true, 1, nullptr, "a.o"},
    {"vyn", "vyn -m elf_x86_64 -e main -o {out} m.o", "m.o", true},
    {"vyn map", "vyn -m elf_x86_64 -e main -o prog -Map {out} m.o", "m.o", true, 1, nullptr,
     "prog"},
    {"mandrel", "mandrel -e main -o {out} m.o", "m.o", true},
    {"mandrel -r", "mandrel -r -o {out} m.o", "m.o", true},
    // A stream is never read back for the copy.
    {"vyn --force-exe-suffix", "vyn -m elf_x86_64 --force-exe-suffix -e main -o {out} m.o", "m.o",
     true},
    {"mandrel map", "mandrel -e main -o prog -Map {out} m.o", "m.o", true, 1, nullptr, "prog"},
    {"mandrel symbol counts", "mandrel -e main -o prog --print-symbol-counts {out} m.o", "m.o",
     true, 1, nullptr, "prog"},
    {"morx", "morx m.o {out}", nullptr, true},
    // A dump smaller than the copy, so that a file-size limit fails the
    // copy after the dump is written.
    {"morx --dump-section", "morx --dump-section .text={out} m.o copy.o", "m.o", true, 1, nullptr,
     "copy.o"},
    {"rovaz", "rovaz -o {out} m.o", nullptr, true},
    {"pak", "pak rcD {out} m.o", nullptr, false},
    {"pak script", "pak -M -D", nullptr, true, 9, "create {out}\naddmod m.o\nsave\nend\n"},
};

std::string with_output(const std::string &command, const std::string &out) {
  std::string s = command;
  // A script names the output instead.
  if (const std::size_t at = s.find("{out}"); at != std::string::npos) s.replace(at, 5, out);
  return "LC_ALL=C timeout 60 " + bin + s;
}

// Runs the program with the output `out`, under `prefix` (a subshell's
// opening, closed here); a script goes in from a file of the folder.
run_result run_program(const ScratchDir &dir, const Program &p, const std::string &out,
                       const std::string &prefix = "") {
  const std::string command = with_output(p.command, out);
  const std::string line = prefix.empty() ? command : prefix + command + ")";
  if (p.script == nullptr) return run_shell(dir, line);
  std::string script = p.script;
  script.replace(script.find("{out}"), 5, out);
  dir.write("script", script);
  return run_shell(dir, line, dir.file("script"));
}

// What a run left in its folder that no run should: its temporaries.
std::vector<std::string> temporaries(const ScratchDir &dir) {
  std::vector<std::string> found;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    const bool copier_temp = name.size() == 8 && name.compare(0, 2, "st") == 0;
    if (name.find(".tmp") != std::string::npos || name.find(".vyn-") != std::string::npos ||
        name.find(".drob-") != std::string::npos || copier_temp)
      found.push_back(name);
  }
  return found;
}

mode_t kind_of(const std::string &path) {
  struct stat s;
  return lstat(path.c_str(), &s) == 0 ? s.st_mode & S_IFMT : 0;
}

// Reads a FIFO to its end on a thread of its own; `finish` unblocks a
// reader whose writer never came.
class Fifo_reader {
 public:
  explicit Fifo_reader(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] {
      if (const int fd = open(path_.c_str(), O_RDONLY); fd >= 0) {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got_.append(buf, n);
        close(fd);
      }
      done_ = true;
    });
  }
  const std::string &finish() {
    // A writer's open fails while no reader has the FIFO open, and a
    // thread that was slow to start (a loaded machine, a tracer) may not
    // have opened it yet when a run that never wrote has ended: knock
    // until the reader is there to be let go, or is done.
    while (!done_) {
      if (const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) {
        close(fd);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
    return got_;
  }

 private:
  std::string path_;
  std::string got_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

class OutputNames : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixtures_.ok());
    // Outputs of some kilobytes, so that a small file-size limit stops them.
    fixtures_.write("m.c", "char table[20000] = {1};\nint main(void) { return table[0] - 1; }\n");
    ASSERT_EQ(run_shell(fixtures_, "clang -c -o m.o m.c").status, 0);
    fixtures_.write("a.s", ".data\n.fill 20000,1,1\n");
  }

  // A fresh folder with the inputs.
  void populate(const ScratchDir &dir) const {
    for (const char *name : {"m.o", "a.s"})
      std::filesystem::copy_file(fixtures_.file(name), dir.file(name));
  }

  // What the program writes to a new file of the name.
  std::string fresh_output(const Program &p) const {
    ScratchDir dir;
    populate(dir);
    const run_result r = run_program(dir, p, "fresh");
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir.file("fresh"));
  }

  ScratchDir fixtures_;
};

TEST_F(OutputNames, EveryKindOfNameInEveryProgram) {
  enum Kind { new_name, regular, link_to_regular, dangling_link, fifo, null_device,
              full_device, directory, link_to_directory, missing_directory,
              missing_directory_itself, longest_name, the_input };
  const char *const kind_names[] = {"new name", "regular file", "link to a regular file",
                                    "dangling link", "FIFO with a reader", "null device",
                                    "full device", "directory", "link to a directory",
                                    "in a missing directory", "a missing directory itself",
                                    "a name as long as a folder allows", "an input"};
  for (const Program &p : programs) {
    const std::string expected = fresh_output(p);
    ASSERT_FALSE(expected.empty()) << p.name;
    for (int k = new_name; k <= the_input; ++k) {
      SCOPED_TRACE(std::string(p.name) + ", " + kind_names[k]);
      if (k == the_input && p.input == nullptr) continue;
      ScratchDir dir;
      populate(dir);
      std::string out = "out";
      const std::string path = dir.file(out);
      switch (k) {
        // An empty archive, which the archiver can update too.
        case regular: dir.write(out, "!<arch>\n"); break;
        case link_to_regular:
          dir.write("target", "!<arch>\n");
          ASSERT_EQ(symlink("target", path.c_str()), 0);
          break;
        case dangling_link: ASSERT_EQ(symlink("nowhere", path.c_str()), 0); break;
        case fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
        // Devices of the test's own, never the system's.
        case null_device: ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0); break;
        case full_device: ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 7)), 0); break;
        case directory: ASSERT_TRUE(std::filesystem::create_directory(path)); break;
        case link_to_directory:
          ASSERT_TRUE(std::filesystem::create_directory(dir.file("adir")));
          ASSERT_EQ(symlink("adir", path.c_str()), 0);
          break;
        case missing_directory: out = "missing/out"; break;
        case missing_directory_itself: out = "missing/"; break;
        // Less the linker's executable suffix, which its copy adds.
        case longest_name: out = std::string(NAME_MAX - 4, 'b'); break;
        case the_input: out = p.input; break;
      }
      const std::string before = k == the_input ? read_file(dir.file(out)) : "";
      std::unique_ptr<Fifo_reader> reader;
      if (k == fifo) reader = std::make_unique<Fifo_reader>(path);
      const run_result r = run_program(dir, p, out);
      const std::string got = reader ? reader->finish() : "";
      EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
      // Where the sanitizers watch, a name refused leaks nothing either.
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;

      // Nothing is written beside a stream.
      if (k == fifo || k == null_device || k == full_device)
        EXPECT_FALSE(exists(path + ".exe"));
      // A failed run delivers none of its outputs.
      if (p.beside != nullptr && r.status != 0) EXPECT_FALSE(exists(dir.file(p.beside)));

      switch (k) {
        case new_name:
        case regular:
        case longest_name:
          EXPECT_EQ(r.status, 0) << r.err;
          EXPECT_EQ(kind_of(dir.file(out)), S_IFREG);
          EXPECT_TRUE(read_file(dir.file(out)) == expected);
          break;
        case link_to_regular:
          EXPECT_EQ(r.status, 0) << r.err;
          EXPECT_EQ(kind_of(path), S_IFLNK);
          EXPECT_TRUE(read_file(dir.file("target")) == expected);
          break;
        case dangling_link:
          EXPECT_EQ(r.status, p.refused);
          EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
          EXPECT_EQ(kind_of(path), S_IFLNK);
          EXPECT_FALSE(exists(dir.file("nowhere")));
          break;
        case fifo:
          EXPECT_EQ(kind_of(path), S_IFIFO);
          if (p.writes_streams) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(got == expected) << got.size() << " bytes";
          } else {
            EXPECT_EQ(r.status, 1);
          }
          break;
        case null_device:
        case full_device: {
          struct stat s;
          ASSERT_EQ(lstat(path.c_str(), &s), 0);
          EXPECT_TRUE(S_ISCHR(s.st_mode));
          EXPECT_EQ(s.st_rdev, makedev(1, k == null_device ? 3 : 7));
          if (!p.writes_streams)
            EXPECT_EQ(r.status, 1);
          else if (k == null_device)
            EXPECT_EQ(r.status, 0) << r.err;
          else
            EXPECT_EQ(r.status, 1) << r.err;
          if (k == full_device) EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
          break;
        }
        case directory:
          EXPECT_EQ(r.status, p.refused);
          EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
          EXPECT_EQ(kind_of(path), S_IFDIR);
          EXPECT_TRUE(std::filesystem::is_empty(path));
          break;
        case link_to_directory:
          // Refused at once, by the name given.
          EXPECT_EQ(r.status, p.refused);
          EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
          EXPECT_EQ(r.err.find("adir"), std::string::npos) << r.err;
          EXPECT_EQ(kind_of(path), S_IFLNK);
          EXPECT_TRUE(std::filesystem::is_empty(dir.file("adir")));
          break;
        case missing_directory:
        case missing_directory_itself:
          EXPECT_EQ(r.status, p.refused);
          EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
          // The script mode's message is its own and gives no reason.
          if (p.script == nullptr)
            EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
          EXPECT_FALSE(exists(dir.file("missing")));
          break;
        case the_input:
          EXPECT_EQ(r.status, 1);
          EXPECT_TRUE(read_file(dir.file(out)) == before);
          break;
      }
    }
  }
}

// Standard output's name, a link to a pipe that has no name of its own,
// takes the output as the pipe itself would.
TEST_F(OutputNames, StandardOutputsNameInAPipeTakesTheOutput) {
  for (const Program &p : programs) {
    if (!p.writes_streams || p.script != nullptr) continue;
    SCOPED_TRACE(p.name);
    const std::string expected = fresh_output(p);
    ScratchDir dir;
    populate(dir);
    const run_result r =
        run_shell(dir, "({ " + with_output(p.command, "/dev/stdout") +
                           "; echo $? > status; } | cat > piped)");
    EXPECT_EQ(read_file(dir.file("status")), "0\n") << r.err;
    EXPECT_TRUE(read_file(dir.file("piped")) == expected);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  }
}

// A write that fails part way leaves the earlier output as it was, or no
// file where there was none (no empty archive either, which a build would
// take for a finished one), and no temporary: under a file-size limit,
// its signal ignored (as a full disk raises none) or at its default, which
// stops the run, and on a full disk.
TEST_F(OutputNames, AFailedWriteKeepsTheEarlierOutput) {
  // A small file system of the test's own, filled up before each run;
  // where mounting is not permitted, its rows are skipped.
  ScratchDir disk_dir;
  ASSERT_TRUE(std::filesystem::create_directory(disk_dir.file("disk")));
  const std::string disk = disk_dir.file("disk");
  const bool mounted = run_shell(disk_dir, "mount -t tmpfs -o size=64k none disk").status == 0;
  const struct Condition {
    const char *name;
    const char *prefix;  // a subshell's opening
    bool earlier;        // an earlier output is there
    bool on_disk;
  } conditions[] = {
      {"a file-size limit, over an earlier output", "(ulimit -f 8; trap '' XFSZ; ", true, false},
      {"a file-size limit, a new name", "(ulimit -f 8; trap '' XFSZ; ", false, false},
      {"a file-size limit's signal, a new name", "(ulimit -f 8; ", false, false},
      {"a full disk, over an earlier output", "(", true, true},
  };
  for (const Condition &c : conditions) {
    if (c.on_disk && !mounted) continue;
    for (const Program &p : programs) {
      SCOPED_TRACE(std::string(c.name) + ", " + p.name);
      ScratchDir dir;
      populate(dir);
      const std::string out = c.on_disk ? disk + "/out" : dir.file("out");
      if (c.earlier) std::ofstream(out, std::ios::binary) << "!<arch>\n";
      // Bounded, should the mount not be what it seems.
      if (c.on_disk) run_shell(disk_dir, "dd if=/dev/zero of=disk/fill bs=4096 count=32");
      const run_result r = run_program(dir, p, out, c.prefix);
      EXPECT_NE(r.status, 0);
      if (c.earlier)
        EXPECT_EQ(read_file(out), "!<arch>\n");
      else
        EXPECT_FALSE(exists(out));
      EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
      if (c.on_disk) {
        std::vector<std::string> left;
        for (const auto &entry : std::filesystem::directory_iterator(disk))
          left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"fill", "out"}));
        for (const std::string &name : left) std::filesystem::remove(disk + "/" + name);
      }
    }
  }
  if (mounted) EXPECT_EQ(run_shell(disk_dir, "umount disk").status, 0);
}

// A program stopped by a signal while its output is unfinished removes the
// temporary first: the input is a FIFO that no one writes.
TEST_F(OutputNames, ASignalRemovesTheTemporary) {
  const Program stopped[] = {
      {"drob", "drob -o {out} in.s", nullptr, true},
      {"vyn", "vyn -m elf_x86_64 -e main -o {out} m.o in.o", nullptr, true},
      // The map file is begun before the inputs are read.
      {"mandrel map", "mandrel -e main -o prog -Map {out} m.o in.o", nullptr, true},
  };
  for (const Program &p : stopped) {
    // Each signal that ends a program by default and comes in the ordinary
    // course: from a terminal, a closing session, a pipe's reader gone.
    for (const char *sig : {"INT", "TERM", "HUP", "QUIT", "PIPE"}) {
      SCOPED_TRACE(std::string(p.name) + " SIG" + sig);
      ScratchDir dir;
      populate(dir);
      ASSERT_EQ(mkfifo(dir.file("in.s").c_str(), 0644), 0);
      ASSERT_EQ(mkfifo(dir.file("in.o").c_str(), 0644), 0);
      // Stopped once its temporary is there; the status is the signal's.
      // The signal goes to the program itself, `timeout`'s child: SIGINT,
      // which a script's background command ignores, is restored there.
      std::string line = p.command;
      line.replace(line.find("{out}"), 5, "out");
      const std::string command =
          "ulimit -c 0; { env LC_ALL=C timeout 60 " + bin + line +
          " & } ; pid=$!; i=0; while [ $i -lt 600 ] && [ -z \"$(ls -A | grep -e "
          "'\\.vyn-' -e '\\.drob-' -e '\\.tmp')\" ]; do i=$((i+1)); sleep 0.05; "
          "done; kill -" +
          sig + " $(cat /proc/$pid/task/$pid/children); wait $pid; echo $?";
      const run_result r = run_shell(dir, command);
      EXPECT_NE(r.out, "0\n");
      EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
      EXPECT_FALSE(exists(dir.file("out")));
    }
  }
}

// A reader that stops early, of a pipe or of a FIFO that takes the output,
// stops the run as a signal does, and the run leaves nothing of its own.
TEST_F(OutputNames, AReaderThatStopsEarlyLeavesNoTemporary) {
  ScratchDir objects;
  // Outputs much larger than a pipe holds.
  std::string lines, wide;
  for (int i = 0; i < 20000; ++i) lines += ".long " + std::to_string(i) + "\n";
  for (int i = 0; i < 1000; ++i)
    wide += ".section .text.f" + std::to_string(i) + ",\"ax\"\nf" + std::to_string(i) + ": ret\n";
  wide += ".text\n.globl main\nmain: ret\n";
  objects.write("lines.s", lines);
  objects.write("wide.s", wide);
  ASSERT_EQ(run_shell(objects, "clang -c lines.s && clang -c wide.s").status, 0);
  const struct Case {
    const char *name;
    const char *command;  // "{pipe}" ends a command that writes standard output
  } cases[] = {
      {"drob, its listing into a pipe", "drob -al -o out lines.s {pipe}"},
      {"vyn, its map into a pipe", "vyn -m elf_x86_64 -e main -M -o out wide.o {pipe}"},
      {"mandrel, its map into a pipe", "mandrel -e main -M -o out wide.o {pipe}"},
      {"drob into a FIFO", "drob -al=out.lst -o fifo lines.s"},
      {"vyn into a FIFO", "vyn -m elf_x86_64 -e main -Map out.map -o fifo m.o lines.o"},
      {"mandrel into a FIFO", "mandrel -e main -Map out.map -o fifo m.o lines.o"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    populate(dir);
    for (const char *name : {"lines.s", "lines.o", "wide.o"})
      std::filesystem::copy_file(objects.file(name), dir.file(name));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    std::string command = std::string("PATH=") + bin + ":$PATH LC_ALL=C; ";
    std::string line = c.command;
    if (const std::size_t at = line.find(" {pipe}"); at != std::string::npos)
      command += "{ " + line.substr(0, at) + "; echo $? > status; } | head -c 1 > /dev/null";
    else
      command += "(head -c 10 fifo > /dev/null) & " + line + "; echo $? > status; wait";
    const run_result r = run_shell(dir, command);
    EXPECT_EQ(read_file(dir.file("status")), "141\n") << r.err;
    EXPECT_FALSE(exists(dir.file("out")));
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  }
}

// A signal at the worst moment: just after the first of a run's outputs
// is renamed into place (the rest follow it, none is split from the
// others), or as a failed run removes its temporaries (none is left).
// A small library loaded before the C library raises SIGTERM in the
// first call of the function it is told.
TEST_F(OutputNames, ASignalAsOutputsGoInPlaceOrAwaySplitsAndLeavesNothing) {
  ScratchDir objects;
  objects.write("raise.c",
                "#define _GNU_SOURCE\n#include <dlfcn.h>\n#include <signal.h>\n"
                "#include <stdlib.h>\n#include <string.h>\n"
                "static int calls;\n"
                "static void maybe(const char *name) {\n"
                "  const char *want = getenv(\"RAISE_IN\");\n"
                "  if (want != NULL && strcmp(want, name) == 0 && ++calls == 1) raise(SIGTERM);\n"
                "}\n"
                "int rename(const char *from, const char *to) {\n"
                "  int (*real)(const char *, const char *) =\n"
                "      (int (*)(const char *, const char *))dlsym(RTLD_NEXT, \"rename\");\n"
                "  const int result = real(from, to);\n"
                "  maybe(\"rename\");\n"
                "  return result;\n"
                "}\n"
                "int unlink(const char *path) {\n"
                "  int (*real)(const char *) = (int (*)(const char *))dlsym(RTLD_NEXT, \"unlink\");\n"
                "  maybe(\"unlink\");\n"
                "  return real(path);\n"
                "}\n");
  objects.write("u.c", "int nothere(void);\nint main(void) { return nothere(); }\n");
  ASSERT_EQ(run_shell(objects, "clang -shared -fPIC -fuse-ld=lld -o raise.so raise.c && clang -c u.c").status,
            0);
  const struct Case {
    const char *name;
    const char *call;     // where the signal comes
    const char *command;  // writes `out` and `side`
    bool delivered;       // both are new, else both old
  } cases[] = {
      {"the copier's dump and copy", "rename", "morx --dump-section .data=side m.o out", true},
      {"vyn's program and map", "rename", "vyn -m elf_x86_64 -e main -Map side -o out m.o", true},
      {"mandrel's program and map", "rename", "mandrel -e main -Map side -o out m.o", true},
      {"drob's object and listing", "rename", "drob -al=side -o out a.s", true},
      {"vyn failing", "unlink", "vyn -m elf_x86_64 -e main -Map side -o out u.o", false},
      {"mandrel failing", "unlink", "mandrel -e main -Map side -o out u.o", false},
      {"drob failing", "unlink", "drob -al=side -o out bad.s", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    populate(dir);
    std::filesystem::copy_file(objects.file("u.o"), dir.file("u.o"));
    dir.write("bad.s", "frobnicate %eax\n");
    dir.write("out", "OLD\n");
    dir.write("side", "OLD\n");
    const run_result r = run_shell(dir, "RAISE_IN=" + std::string(c.call) + " LD_PRELOAD=" +
                                            objects.file("raise.so") + " " + bin + c.command);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(read_file(dir.file("out")) == "OLD\n", !c.delivered);
    EXPECT_EQ(read_file(dir.file("side")) == "OLD\n", !c.delivered);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  }
}
// The copier's copies of an archive's members are temporaries too: a
// signal (here a file-size limit's) removes them and their directory.
TEST_F(OutputNames, ASignalRemovesAnArchiveCopysMembers) {
  for (const char *line : {"morx lib.a out", "morx lib.a", "rovaz -o out lib.a"}) {
    SCOPED_TRACE(line);
    ScratchDir dir;
    populate(dir);
    ASSERT_EQ(run_shell(dir, bin + "pak rcD lib.a m.o").status, 0);
    const std::string archive = read_file(dir.file("lib.a"));
    const run_result r = run_shell(dir, "(ulimit -f 8; " + with_output(line, "") + ")");
    EXPECT_NE(r.status, 0);
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
      left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".stderr", ".stdout", "a.s", "lib.a", "m.o"}));
    EXPECT_TRUE(read_file(dir.file("lib.a")) == archive);
  }
}

// A long run of zeros in the assembler's object is a hole, not written
// blocks; one too large for any object, under a file-size limit so that a
// fault cannot fill the disk, leaves nothing behind.
TEST_F(OutputNames, LongZeroFillsCostNoBlocks) {
  ScratchDir dir;
  constexpr size_t run = 1 << 20;
  dir.write("hole.s", ".data\n.byte 1\n.space 0x100000\n.byte 2\n");
  const run_result r =
      run_shell(dir, "(ulimit -f 4096; " + with_output("drob -o {out} hole.s", "hole.o") + ")");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string object = read_file(dir.file("hole.o"));
  EXPECT_NE(object.find("\x01" + std::string(run, '\0') + "\x02"), std::string::npos);
  struct stat s;
  ASSERT_EQ(stat(dir.file("hole.o").c_str(), &s), 0);
  EXPECT_LT(static_cast<size_t>(s.st_blocks) * 512, run / 4);

  dir.write("huge.s", ".data\n.space 0x10000000000\n");
  const run_result huge = run_shell(
      dir, "(ulimit -f 4096; trap '' XFSZ; " + with_output("drob -o {out} huge.s", "huge.o") + ")");
  EXPECT_EQ(huge.status, 1);
  EXPECT_FALSE(exists(dir.file("huge.o")));
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// A FIFO among the fast linker's inputs is named for what it is, not taken
// for an empty file.
TEST_F(OutputNames, AFifoInputIsNotAnEmptyFile) {
  ScratchDir dir;
  populate(dir);
  ASSERT_EQ(mkfifo(dir.file("in.o").c_str(), 0644), 0);
  // The writer holds the FIFO open until the linker has looked at it.
  const run_result r =
      run_shell(dir, "{ (exec 3>in.o; sleep 1) & } ; " +
                         with_output("mandrel -e main -o {out} m.o in.o", "out"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("in.o: not a regular file"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir.file("out")));
}

// An incremental update that is refused leaves its base exactly as it
// was, and a fallback to a full link replaces the base only when that link
// succeeds.
TEST_F(OutputNames, ARefusedUpdateKeepsItsBase) {
  ScratchDir dir;
  populate(dir);
  dir.write("o.c", "int other(void) { return 1; }\n");
  dir.write("bad.c", "extern int gone(void);\nint main(void) { return gone(); }\n");
  ASSERT_EQ(run_shell(dir, "clang -c o.c && clang -c bad.c").status, 0);
  const std::string link = "mandrel -z norelro -e main -o {out} ";
  ASSERT_EQ(run_shell(dir, with_output(link + "--incremental-full m.o", "prog")).status, 0);
  const std::string base = read_file(dir.file("prog"));
  ASSERT_FALSE(base.empty());

  const run_result refused =
      run_shell(dir, with_output(link + "--incremental-update m.o o.o", "prog"));
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("restart link with --incremental-full"), std::string::npos)
      << refused.err;
  EXPECT_TRUE(read_file(dir.file("prog")) == base);

  const run_result failed = run_shell(dir, with_output(link + "--incremental bad.o", "prog"));
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("linking with --incremental-full"), std::string::npos) << failed.err;
  EXPECT_TRUE(read_file(dir.file("prog")) == base);

  const run_result full = run_shell(dir, with_output(link + "--incremental m.o o.o", "prog"));
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_FALSE(read_file(dir.file("prog")) == base);
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// A FIFO as the output of an incremental link is never read as its base:
// the link does not wait for a writer that never comes.
TEST_F(OutputNames, AStreamIsNoIncrementalBase) {
  const struct {
    const char *mode;
    int status;
  } links[] = {{"--incremental", 0}, {"--incremental-update", 2}};
  for (const auto &link : links) {
    SCOPED_TRACE(link.mode);
    ScratchDir dir;
    populate(dir);
    ASSERT_EQ(mkfifo(dir.file("out").c_str(), 0644), 0);
    Fifo_reader reader(dir.file("out"));
    const run_result r = run_shell(
        dir, with_output("mandrel -z norelro " + std::string(link.mode) + " -e main -o {out} m.o",
                         "out"));
    const std::string got = reader.finish();
    EXPECT_EQ(r.status, link.status) << r.err;
    EXPECT_EQ(got.substr(0, link.status == 0 ? 4 : 0), link.status == 0 ? "\x7f" "ELF" : "");
    EXPECT_EQ(kind_of(dir.file("out")), S_IFIFO);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  }
}

// A reader let go right after it was made, before its thread has opened
// the FIFO (as after a run that refused the name at once), ends all the same.
TEST_F(OutputNames, AFifoReaderLetGoBeforeItOpensEnds) {
  ScratchDir dir;
  constexpr int rounds = 20;
  std::atomic<bool> stop = false;
  auto finished = std::async(std::launch::async, [&] {
    for (int i = 0; i < rounds && !stop; ++i) {
      const std::string fifo = dir.file("fifo" + std::to_string(i));
      ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
      Fifo_reader reader(fifo);
      EXPECT_EQ(reader.finish(), "");
    }
  });
  if (finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return;
  ADD_FAILURE() << "a reader was never let go";
  // A writer that comes lets a stuck reader end, so that the test does.
  stop = true;
  do {
    for (int i = 0; i < rounds; ++i)
      if (const int fd = open(dir.file("fifo" + std::to_string(i)).c_str(), O_RDWR); fd >= 0)
        close(fd);
  } while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
}

// An archive among the inputs is never the linkers' output either.
TEST_F(OutputNames, AnArchiveInputIsNeverTheOutput) {
  ScratchDir dir;
  populate(dir);
  dir.write("o.c", "int other(void) { return 1; }\n");
  ASSERT_EQ(run_shell(dir, "clang -c o.c && " + bin + "pak rc lib.a o.o").status, 0);
  const std::string archive = read_file(dir.file("lib.a"));
  // Whether or not a member is taken from it.
  for (const char *linker : {"vyn -m elf_x86_64 -u other", "mandrel -u other",
                             "mandrel -r -u other", "vyn -m elf_x86_64", "mandrel", "mandrel -r"}) {
    SCOPED_TRACE(linker);
    const run_result r = run_shell(
        dir, with_output(std::string(linker) + " -e main -o {out} m.o lib.a", "lib.a"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("output file lib.a is also an input file"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(dir.file("lib.a")) == archive);
  }
}

// The output shows the name asked for, never the temporary's: the header
// record of an S-record file holds the file's name.
TEST_F(OutputNames, TheOutputNamesItselfNotItsTemporary) {
  ScratchDir dir;
  populate(dir);
  const run_result r = run_shell(
      dir, with_output("vyn -m elf_x86_64 -e main --oformat srec -o {out} m.o", "fs.srec"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string records = read_file(dir.file("fs.srec"));
  // "S0", the count and address, then "fs.srec" in hex.
  EXPECT_EQ(records.substr(0, 22), "S00A000066732E73726563") << records.substr(0, 40);
}

// A program that ends at once on an internal fault, or a fatal error in
// the middle of a copy, leaves none of its temporaries either.
TEST_F(OutputNames, AnEndAtOnceLeavesNoTemporary) {
  const struct Case {
    const char *name;
    const char *source;  // assembled into in.o
    const char *setup;   // run first, in the folder
    const char *command;
    const char *message;
  } cases[] = {
      // A GOT-relative word in a debugging section, which once met the
      // library's internal-error stop and is now refused in the middle of
      // the relocation pass (the stop itself: ErrorsDeathTest).
      {"vyn, a refusal while it relocates",
       ".text\n.globl main\nmain: ret\n.data\n.globl gv\ngv: .long 1\n"
       ".section .debug_info,\"\",@progbits\n.long gv@GOTPCREL\n",
       "", "vyn -m elf_x86_64 -static -nostdlib -e main -o out in.o", "no GOT"},
      {"morx, a fatal error while it copies an archive's members",
       ".text\n.byte 1,2,3,4,5,6,7,8,9\n", "pak rc seed.a in.o",
       "morx --reverse-bytes=8 seed.a out", "must be evenly divisible by 8"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("in.s", c.source);
    ASSERT_EQ(run_shell(dir, "clang -c -o in.o in.s").status, 0);
    if (*c.setup != '\0') ASSERT_EQ(run_shell(dir, bin + c.setup).status, 0);
    dir.write("out", "old\n");
    const run_result r = run_shell(dir, with_output(c.command, "out"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("out")), "old\n");
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  }
}

std::string inflated(const std::string &in, uint64_t size) {
  std::string out(size, '\0');
  uLongf len = static_cast<uLongf>(size);
  if (uncompress(reinterpret_cast<Bytef *>(out.data()), &len,
                 reinterpret_cast<const Bytef *>(in.data()), static_cast<uLong>(in.size())) != Z_OK ||
      len != size)
    return "<does not inflate>";
  return out;
}

uint64_t little_endian(const std::string &s, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

uint64_t big_endian(const std::string &s, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The traditional linker's compressed debugging sections: every input with
// debugging sections links, and each section of the output inflates to the
// bytes of the same link made without compression (a section that would
// not shrink stays as it was).
TEST_F(OutputNames, CompressedDebuggingSectionsReadBack) {
  ScratchDir dir;
  // Enough lines that the assembler's line table is worth compressing.
  std::string assembly = ".text\n.globl main\nmain:\n";
  for (int i = 0; i < 200; ++i) assembly += "  nop\n";
  assembly += "  ret\n";
  dir.write("asm.s", assembly);
  dir.write("c.c",
            "static const char *greeting = \"hello\";\n"
            "struct pair { int a, b; };\n"
            "int sum(struct pair *p) { return p->a + p->b; }\n"
            "int main(void) { struct pair p = {1, -1}; return sum(&p) + (greeting[0] != 'h'); }\n");
  ASSERT_EQ(run_shell(dir, bin + "drob --64 -g -o asm.o asm.s").status, 0);
  ASSERT_EQ(run_shell(dir, "clang -c -g -O1 -o c.o c.c").status, 0);
  const char *const encodings[] = {"zlib", "zlib-gnu", "zlib-gabi"};
  const struct Input {
    const char *name;
    const char *object;
  } inputs[] = {{"an assembler -g object", "asm.o"}, {"a compiler -g object", "c.o"}};
  for (const Input &in : inputs)
    for (const char *mode : {"-static -nostdlib -e main", "-r"}) {
      const std::string link = std::string("vyn -m elf_x86_64 ") + mode + " -o {out} " + in.object;
      ASSERT_EQ(run_shell(dir, with_output(link, "plain")).status, 0);
      const test_elf::Elf plain(dir.file("plain"));
      ASSERT_TRUE(plain.ok());
      for (const char *encoding : encodings) {
        SCOPED_TRACE(std::string(in.name) + ", " + mode + ", " + encoding);
        const run_result r = run_shell(
            dir, with_output(std::string(link) + " --compress-debug-sections=" + encoding, "packed"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
        const test_elf::Elf packed(dir.file("packed"));
        ASSERT_TRUE(packed.ok());
        const bool gnu = std::string(encoding) == "zlib-gnu";
        int compressed = 0;
        for (const test_elf::Section &s : plain.sections()) {
          if (s.name.rfind(".debug", 0) != 0) continue;
          SCOPED_TRACE(s.name);
          const std::string bytes = plain.contents(s);
          const test_elf::Section *z = gnu ? packed.section(".z" + s.name.substr(1)) : nullptr;
          if (z == nullptr) z = packed.section(s.name);
          ASSERT_NE(z, nullptr);
          const std::string data = packed.contents(*z);
          if (gnu && z->name == s.name) {
            EXPECT_TRUE(data == bytes);
          } else if (gnu) {
            ASSERT_GE(data.size(), 12u);
            EXPECT_EQ(data.substr(0, 4), "ZLIB");
            EXPECT_EQ(big_endian(data, 4, 8), s.size);
            EXPECT_TRUE(inflated(data.substr(12), s.size) == bytes);
            ++compressed;
          } else if ((z->flags & 0x800) == 0) {  // SHF_COMPRESSED
            EXPECT_TRUE(data == bytes);
          } else {
            ASSERT_GE(data.size(), 24u);
            EXPECT_EQ(little_endian(data, 0, 4), 1u);  // ELFCOMPRESS_ZLIB
            EXPECT_EQ(little_endian(data, 8, 8), s.size);
            EXPECT_TRUE(inflated(data.substr(24), s.size) == bytes);
            ++compressed;
          }
        }
        EXPECT_GT(compressed, 0);
      }
    }
}

// A thin archive names its members relative to its own folder, however it
// is reached: through a link (the update writes the file the link leads
// to) or by an absolute name.  The archive then reads back in the
// archiver and in both linkers.
TEST_F(OutputNames, AThinArchiveNamesItsMembersFromItsOwnFolder) {
  const struct Case {
    const char *name;
    const char *setup;    // "{dir}" for the folder's absolute path, here and below
    const char *command;
    // The long-name table, which holds a thin archive's paths, whole.
    const char *table = "../src/a.o/\n../src/b.o/\n";
  } cases[] = {
      {"updated through a link", "pak rcT lib/y.a src/a.o && ln -s y.a lib/l.a",
       "pak rcT lib/l.a src/b.o"},
      {"indexed through a link", "pak rcST lib/y.a src/a.o src/b.o && ln -s y.a lib/l.a",
       "yarb lib/l.a"},
      {"named by an absolute path", "", "pak rcT {dir}/lib/y.a src/a.o src/b.o"},
      // The members it had are read under the absolute name, and stay
      // relative to the archive.
      {"updated by an absolute path", "pak rcT lib/y.a src/a.o", "pak rcT {dir}/lib/y.a src/b.o"},
      {"updated through a link named by an absolute path",
       "pak rcT lib/y.a src/a.o && ln -s y.a lib/l.a", "pak rcT {dir}/lib/l.a src/b.o"},
      {"indexed by an absolute path, naming an archive's members",
       "pak rc src/o.a src/a.o src/b.o && pak rcT lib/y.a src/o.a", "yarb {dir}/lib/y.a",
       "../src/o.a/\n"},
      // A member named by an absolute path keeps it.
      {"updated, with a member named by an absolute path",
       "pak rcT lib/y.a {dir}/src/a.o", "pak rcT {dir}/lib/y.a src/b.o",
       "{dir}/src/a.o/\n../src/b.o/\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const auto in_dir = [&](std::string s) {
      for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir.path());
      return s;
    };
    std::filesystem::create_directory(dir.file("lib"));
    std::filesystem::create_directory(dir.file("src"));
    dir.write("src/a.c", "int fa(void) { return 1; }\n");
    dir.write("src/b.c", "int fb(void) { return 2; }\n");
    dir.write("main.c", "int fa(void), fb(void);\nint main(void) { return fa() + fb() - 3; }\n");
    ASSERT_EQ(run_shell(dir, "clang -c -o src/a.o src/a.c && clang -c -o src/b.o src/b.c && "
                             "clang -c main.c").status,
              0);
    if (*c.setup != '\0')
      ASSERT_EQ(run_shell(dir, "PATH=" + bin + ":$PATH; " + in_dir(c.setup)).status, 0);
    const run_result r = run_shell(dir, with_output(in_dir(c.command), ""));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(kind_of(dir.file("lib/y.a")), S_IFREG);
    const std::string archive = read_file(dir.file("lib/y.a"));
    EXPECT_EQ(archive.substr(0, 8), "!<thin>\n");
    // The table follows its member header's end.
    EXPECT_NE(archive.find("`\n" + in_dir(c.table)), std::string::npos) << archive;
    for (const char *reader :
         {"pak t lib/y.a", "mandrel -static -nostdlib -e main -o prog main.o lib/y.a",
          "vyn -m elf_x86_64 -static -nostdlib -e main -o prog main.o lib/y.a"}) {
      SCOPED_TRACE(reader);
      const run_result read = run_shell(dir, with_output(reader, ""));
      EXPECT_EQ(read.status, 0) << read.err;
      EXPECT_EQ(read.err, "");
    }
  }
}

// No program replaces a file that it reads, however it came to read it: a
// library found on the search path, a script's GROUP or INPUT, a linker
// script, a version script, a response file, an included source, and the
// files a run writes beside its output.  The file stays as it was, and
// nothing of the run is left.
TEST_F(OutputNames, AnInputIsNeverReplaced) {
  const struct Case {
    const char *name;
    const char *command;
    const char *victim;  // the input named as an output
    const char *message;
  } cases[] = {
      {"vyn, a library on the search path", "vyn -m elf_x86_64 -e main -o libq.a m.o -L. -lq",
       "libq.a", "output file libq.a is also an input file"},
      {"vyn, a shared library on the search path",
       "vyn -m elf_x86_64 -e main -o libs.so m.o -L. -ls", "libs.so",
       "output file libs.so is also an input file"},
      {"vyn, a GROUP member", "vyn -m elf_x86_64 -e main -o libq.a m.o group.ld", "libq.a",
       "output file libq.a is also an input file"},
      {"vyn, an INPUT member", "vyn -m elf_x86_64 -e main -o libq.a m.o input.ld", "libq.a",
       "output file libq.a is also an input file"},
      {"vyn, the linker script", "vyn -m elf_x86_64 -e main -T script.ld -o script.ld m.o",
       "script.ld", "output file script.ld is also an input file"},
      {"vyn, the version script",
       "vyn -m elf_x86_64 -shared --version-script vers.map -o vers.map m.o", "vers.map",
       "output file vers.map is also an input file"},
      {"vyn, a response file", "vyn -m elf_x86_64 -e main -o args.rsp @args.rsp", "args.rsp",
       "output file args.rsp is also an input file"},
      {"vyn, the list of symbols to keep",
       "vyn -m elf_x86_64 -e main --retain-symbols-file keep.txt -o keep.txt m.o", "keep.txt",
       "output file keep.txt is also an input file"},
      {"vyn, the copy with a suffix naming an input",
       "vyn -m elf_x86_64 --force-exe-suffix -e main -o prog m.o prog.exe", "prog.exe",
       "output file prog.exe is also an input file"},
      {"vyn, a library that a shared library needs",
       "vyn -m elf_x86_64 -e main -o libs.so m.o -L. -ln -rpath-link .", "libs.so",
       "output file libs.so is also an input file"},
      {"vyn, the map naming a library on the search path",
       "vyn -m elf_x86_64 -e main -o prog -Map libq.a m.o -L. -lq", "libq.a",
       "output file libq.a is also an input file"},
      {"mandrel, a library on the search path", "mandrel -e main -o libq.a m.o -L. -lq", "libq.a",
       "output file libq.a is also an input file"},
      {"mandrel, the map", "mandrel -e main -o prog -Map m.o m.o", "m.o",
       "output file m.o is also an input file"},
      {"mandrel, the symbol counts", "mandrel -e main -o prog --print-symbol-counts m.o m.o",
       "m.o", "output file m.o is also an input file"},
      {"mandrel, the linker script", "mandrel -e main -T script.ld -o script.ld m.o", "script.ld",
       "output file script.ld is also an input file"},
      {"mandrel, the version script",
       "mandrel -shared --version-script vers.map -o vers.map m.o", "vers.map",
       "output file vers.map is also an input file"},
      {"mandrel, a response file", "mandrel -e main -o args.rsp @args.rsp", "args.rsp",
       "output file args.rsp is also an input file"},
      {"mandrel, the list of symbols to keep",
       "mandrel -e main --retain-symbols-file keep.txt -o keep.txt m.o", "keep.txt",
       "output file keep.txt is also an input file"},
      {"mandrel, the section order", "mandrel -e main --section-ordering-file order.txt -o order.txt m.o",
       "order.txt", "output file order.txt is also an input file"},
      {"mandrel, the map naming a GROUP member", "mandrel -e main -o prog -Map libq.a m.o group.ld",
       "libq.a", "output file libq.a is also an input file"},
      {"drob, an included source", "drob -o inc.s main.s", "inc.s",
       "input file `inc.s' is also an output file"},
      {"drob, an incbin'd file", "drob -o blob.bin main.s", "blob.bin",
       "input file `blob.bin' is also an output file"},
      {"drob, the listing naming an included source", "drob -al=inc.s -o x.o main.s", "inc.s",
       "input file `inc.s' is also an output file"},
      {"drob, the dependencies naming an included source", "drob --MD inc.s -o x.o main.s",
       "inc.s", "input file `inc.s' is also an output file"},
      // The copier's own input is where it copies in place; the files its
      // options read are never its output.
      {"morx, a section's contents", "morx --add-section .blob=blob.bin m.o blob.bin", "blob.bin",
       "output file blob.bin is also an input file"},
      {"morx, a list of symbols", "morx --keep-symbols=keep.txt m.o keep.txt", "keep.txt",
       "output file keep.txt is also an input file"},
      {"morx, the file a debugging link names", "morx --add-gnu-debuglink=blob.bin m.o blob.bin",
       "blob.bin", "output file blob.bin is also an input file"},
      {"morx, the section dump naming a section's contents",
       "morx --add-section .blob=blob.bin --dump-section .data=blob.bin m.o copy.o", "blob.bin",
       "output file blob.bin is also an input file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    populate(dir);
    dir.write("q.c", "int q(void) { return 0; }\n");
    dir.write("group.ld", "GROUP(libq.a)\n");
    dir.write("input.ld", "INPUT(libq.a)\n");
    dir.write("script.ld", "SECTIONS { .text : { *(.text) } .data : { *(.data) } }\n");
    dir.write("vers.map", "{ global: main; local: *; };\n");
    dir.write("args.rsp", "m.o\n");
    dir.write("keep.txt", "main\n");
    dir.write("order.txt", ".text.main\n");
    dir.write("inc.s", ".byte 2\n");
    dir.write("blob.bin", "blob");
    dir.write("main.s", ".data\n.include \"inc.s\"\n.incbin \"blob.bin\"\n");
    ASSERT_EQ(run_shell(dir, "clang -c -fPIC q.c && " + bin + "pak rc libq.a q.o && " + bin +
                                 "mandrel -shared -o libs.so q.o && " + bin +
                                 "mandrel -shared -o libn.so q.o libs.so && cp q.o prog.exe")
                  .status,
              0);
    const std::string before = read_file(dir.file(c.victim));
    const run_result r = run_shell(dir, with_output(c.command, ""));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(dir.file(c.victim)) == before);
    EXPECT_FALSE(exists(dir.file("prog")));
    EXPECT_FALSE(exists(dir.file("x.o")));
    EXPECT_FALSE(exists(dir.file("copy.o")));
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  }
}

// Two outputs of one run never share a name, spelled alike or not: the
// last one written would replace the other.
TEST_F(OutputNames, TwoOutputsOfOneRunNeverShareAName) {
  const struct Case {
    const char *name;
    const char *command;
    const char *message;
  } cases[] = {
      {"mandrel, the map", "mandrel -e main -o out -Map ./out m.o",
       "map file ./out is also the output file"},
      {"mandrel, the symbol counts", "mandrel -e main -o out --print-symbol-counts out m.o",
       "symbol count file out is also the output file"},
      {"mandrel, the symbol counts and the map",
       "mandrel -e main -o prog -Map out --print-symbol-counts out m.o",
       "symbol count file out is also the map file"},
      {"mandrel, the map through a link", "mandrel -e main -o out -Map link m.o",
       "map file link is also the output file"},
      {"vyn, the map", "vyn -m elf_x86_64 -e main -o out -Map out m.o",
       "map file out is also the output file"},
      {"vyn, the map through a link", "vyn -m elf_x86_64 -e main -o out -Map link m.o",
       "map file link is also the output file"},
      {"vyn, the map and the copy with a suffix",
       "vyn -m elf_x86_64 --force-exe-suffix -e main -o prog -Map prog.exe m.o",
       "map file prog.exe is also the output file"},
      {"drob, the listing", "drob -al=out -o out a.s", "listing file `out' is also the output file"},
      {"drob, the dependencies", "drob --MD out -o out a.s",
       "dependency file `out' is also the output file"},
      {"drob, the dependencies and the listing", "drob --MD out -al=out -o x.o a.s",
       "dependency file `out' is also the listing file"},
      {"morx, the section dump", "morx --dump-section .data=out m.o link",
       "section dump file out is also the output file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    populate(dir);
    dir.write("out", "old\n");
    ASSERT_EQ(symlink("out", dir.file("link").c_str()), 0);
    const run_result r = run_shell(dir, with_output(c.command, ""));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("out")), "old\n");
    EXPECT_FALSE(exists(dir.file("prog")));
    EXPECT_FALSE(exists(dir.file("x.o")));
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  }
}

// A run that fails delivers nothing: no bytes into a FIFO or standard
// output, no program over the old one, no map; unless the link is asked
// to write its output all the same.  A map file that cannot be written
// fails the link with the reason of the write that failed, and a file
// beside the output that fails (here into a device that takes no bytes)
// fails it before the output goes into a stream.  An empty name for any
// of the run's files is refused before anything is written.
TEST_F(OutputNames, AFailedRunDeliversNothing) {
  const struct Case {
    const char *name;
    const char *command;  // "{out}" is a FIFO, or a file holding "old\n"
    bool fifo;
    int status;
    const char *message;
  } cases[] = {
      {"mandrel into a FIFO", "mandrel -e main -o {out} u.o", true, 1, "undefined reference"},
      {"mandrel, its map into a FIFO", "mandrel -e main -o prog -Map {out} u.o", true, 1,
       "undefined reference"},
      {"vyn into a FIFO", "vyn -m elf_x86_64 -e main -o {out} u.o", true, 1,
       "undefined reference"},
      {"vyn, its map into a FIFO", "vyn -m elf_x86_64 -e main -o prog -Map {out} u.o", true, 1,
       "undefined reference"},
      {"mandrel into standard output", "mandrel -e main -o - u.o > {out}", false, 1,
       "undefined reference"},
      {"mandrel over a program", "mandrel -e main -o {out} -Map prog.map u.o", false, 1,
       "undefined reference"},
      {"vyn over a program", "vyn -m elf_x86_64 -e main -o {out} -Map prog.map u.o", false, 1,
       "undefined reference"},
      // The map outgrows a file-size limit that the program fits.
      {"mandrel, a map that cannot be written",
       "(ulimit -f 24; trap '' XFSZ; exec mandrel -s -e main -o {out} -Map prog.map many.o)",
       false, 1, "cannot close map file: File too large"},
      {"vyn, a map that cannot be written",
       "(ulimit -f 24; trap '' XFSZ; exec vyn -m elf_x86_64 -s -e main -o {out} -Map prog.map "
       "many.o)",
       false, 1, "prog.map: final close failed: File too large"},
      {"mandrel into a FIFO, its map failing", "mandrel -e main -o {out} -Map full m.o", true, 1,
       "full: write: No space left on device"},
      {"mandrel into a FIFO, its symbol counts failing",
       "mandrel -e main -o {out} --print-symbol-counts full m.o", true, 1,
       "full: write: No space left on device"},
      {"mandrel into standard output, its map failing",
       "mandrel -e main -o - -Map full m.o > {out}", false, 1,
       "full: write: No space left on device"},
      {"vyn into a FIFO, its map failing", "vyn -m elf_x86_64 -e main -o {out} -Map full m.o",
       true, 1, "full: final close failed: No space left on device"},
      {"drob into a FIFO, its listing failing", "drob -o {out} -al=full a.s", true, 1,
       "can't close full: No space left on device"},
      {"drob into a FIFO, its dependencies failing", "drob -o {out} --MD full a.s", true, 1,
       "can't close full: No space left on device"},
      {"vyn, an empty map name", "vyn -m elf_x86_64 -e main -o {out} -Map '' m.o", false, 1,
       "cannot open map file : No such file or directory"},
      {"vyn, an empty map name joined", "vyn -m elf_x86_64 -e main -o {out} -Map= m.o", false, 1,
       "cannot open map file : No such file or directory"},
      {"vyn, an empty output name", "vyn -m elf_x86_64 -e main -o '' -Map {out} m.o", false, 1,
       "cannot open output file : No such file or directory"},
      {"mandrel, an empty map name", "mandrel -e main -o {out} -Map '' m.o", false, 1,
       "-Map: must take a non-empty argument"},
      {"drob, an empty listing name", "drob -o {out} -al= a.s", false, 1,
       "the listing file name is empty"},
      {"drob, an empty dependency file name", "drob -o {out} --MD '' a.s", false, 1,
       "the dependency file name is empty"},
      {"drob, an empty output name", "drob -o '' -al={out} a.s", false, 1,
       "the output file name is empty"},
  };
  ScratchDir objects;
  objects.write("u.c", "int nothere(void);\nint main(void) { return nothere(); }\n");
  std::string many;
  for (int i = 0; i < 400; ++i)
    many += ".section .text.f" + std::to_string(i) + ",\"ax\"\n.globl f" + std::to_string(i) +
            "\nf" + std::to_string(i) + ": ret\n";
  many += ".text\n.globl main\nmain: ret\n";
  objects.write("many.s", many);
  ASSERT_EQ(run_shell(objects, "clang -c u.c && clang -c many.s").status, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    populate(dir);
    for (const char *name : {"u.o", "many.o"})
      std::filesystem::copy_file(objects.file(name), dir.file(name));
    ASSERT_EQ(mknod(dir.file("full").c_str(), S_IFCHR | 0644, makedev(1, 7)), 0);
    std::unique_ptr<Fifo_reader> reader;
    if (c.fifo) {
      ASSERT_EQ(mkfifo(dir.file("out").c_str(), 0644), 0);
      reader = std::make_unique<Fifo_reader>(dir.file("out"));
    } else {
      dir.write("out", "old\n");
    }
    std::string command = c.command;
    command.replace(command.find("{out}"), 5, "out");
    const run_result r = run_shell(dir, "PATH=" + bin + ":$PATH LC_ALL=C; " + command);
    const std::string got = reader ? reader->finish() : read_file(dir.file("out"));
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(got, c.fifo ? "" : command.find("> out") != std::string::npos ? "" : "old\n");
    EXPECT_FALSE(exists(dir.file("prog")));
    EXPECT_FALSE(exists(dir.file("prog.map")));
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  }
  // Asked to write the output all the same, the link delivers it.
  ScratchDir dir;
  populate(dir);
  dir.write("u.c", "int nothere(void);\nint main(void) { return nothere(); }\n");
  ASSERT_EQ(run_shell(dir, "clang -c u.c").status, 0);
  ASSERT_EQ(mkfifo(dir.file("out").c_str(), 0644), 0);
  Fifo_reader reader(dir.file("out"));
  const run_result r = run_shell(dir, with_output("mandrel --noinhibit-exec -e main -o {out} u.o",
                                                  "out"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(reader.finish().substr(0, 4), "\x7f" "ELF");
}

// An incremental base that cannot be read says why, before the link goes
// on as a full one or stops asking for one.
TEST_F(OutputNames, AnUnusableIncrementalBaseSaysWhy) {
  const struct Case {
    const char *name;
    const char *setup;
    const char *message;
  } cases[] = {
      {"missing", "", "base: stat: No such file or directory"},
      {"empty", ": > base", "base: incremental base file is empty"},
      {"a folder", "mkdir base", "base: read failed: Is a directory"},
      {"a FIFO", "mkfifo base", "base: open: not a regular file"},
  };
  for (const Case &c : cases)
    for (const char *mode : {"--incremental-update", "--incremental"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + mode);
      ScratchDir dir;
      populate(dir);
      if (*c.setup != '\0') ASSERT_EQ(run_shell(dir, c.setup).status, 0);
      const run_result r = run_shell(
          dir, with_output(std::string("mandrel -z norelro ") + mode +
                               " --incremental-base=base -e main -o {out} m.o",
                           "prog"));
      const bool update = std::string(mode) == "--incremental-update";
      EXPECT_EQ(r.status, update ? 2 : 0) << r.err;
      // A missing base is the output's first link: where the link goes on
      // in full, that is not worth a line.
      if (std::string(c.name) == "missing" && !update)
        EXPECT_EQ(r.err.find("stat:"), std::string::npos) << r.err;
      else
        EXPECT_EQ(r.err.find(c.message), 0u) << r.err;
      EXPECT_NE(r.err.find(update ? "restart link with --incremental-full"
                                  : "linking with --incremental-full"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(exists(dir.file("prog")), !update);
    }
}

// A file that an output replaces keeps its mode and owner, and a file its
// owner may not write is replaced all the same when its folder allows it,
// as by a user who does not own it: the copier, its section dump, the
// stripper, the archiver and the indexer.  In a sticky folder, where only
// a file's owner may rename over it, a file of another user that this one
// may write is written into, by every program.
TEST_F(OutputNames, AReplacedFileKeepsItsModeAndOwner) {
  const struct Case {
    const char *name;
    const char *setup;    // as root: makes `out` and gives it to the owner
    const char *command;  // as the user 65534
    mode_t mode;
    uid_t owner = 65534;
    mode_t folder = 0777;
  } cases[] = {
      {"the copier's named output", "echo OLD > out && chmod 600 out", "morx m.o out", 0600},
      {"the copier's section dump", "echo OLD > out && chmod 640 out",
       "morx --dump-section .data=out m.o copy.o", 0640},
      {"the copier in place, read-only", "cp m.o out && chmod 444 out", "morx -R .comment out",
       0444},
      {"the stripper in place, read-only", "cp m.o out && chmod 444 out", "rovaz out", 0444},
      {"the archiver, read-only", "pak rc out m.o && chmod 444 out", "pak rc out a.s", 0444},
      {"the indexer, read-only", "pak rcS out m.o && chmod 444 out", "yarb out", 0444},
      {"the assembler, in a sticky folder", "echo OLD > out && chmod 666 out", "drob -o out a.s",
       0666, 0, 01777},
      {"vyn, in a sticky folder", "echo OLD > out && chmod 666 out",
       "vyn -m elf_x86_64 -e main -o out m.o", 0666, 0, 01777},
      {"mandrel, in a sticky folder", "echo OLD > out && chmod 666 out",
       "mandrel -e main -o out m.o", 0666, 0, 01777},
      {"mandrel's map, in a sticky folder", "echo OLD > out && chmod 666 out",
       "mandrel -e main -o prog -Map out m.o", 0666, 0, 01777},
      {"the copier, in a sticky folder", "echo OLD > out && chmod 666 out", "morx m.o out", 0666,
       0, 01777},
      {"the stripper in place, in a sticky folder", "cp m.o out && chmod 666 out", "rovaz out",
       0666, 0, 01777},
      {"the archiver, in a sticky folder", "pak rc out a.s && chmod 666 out", "pak rc out m.o",
       0666, 0, 01777},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    populate(dir);
    ASSERT_EQ(chmod(dir.path().c_str(), c.folder), 0);
    ASSERT_EQ(run_shell(dir, "PATH=" + bin + ":$PATH; " + c.setup + " && chown " +
                                 std::to_string(c.owner) + ":" + std::to_string(c.owner) + " out")
                  .status,
              0);
    // The user runs a copy of the program in the folder: the build tree
    // may lie where that user cannot reach.
    const std::string command = c.command;
    const std::string program = command.substr(0, command.find(' '));
    ASSERT_EQ(run_shell(dir, "mkdir -m 755 progs && cp " + bin + program + " progs/").status, 0);
    const std::string before = read_file(dir.file("out"));
    const run_result r = run_shell(dir, "setpriv --reuid=65534 --regid=65534 --clear-groups env "
                                        "LC_ALL=C timeout 60 progs/" + command);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(dir.file("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_FALSE(read_file(dir.file("out")) == before);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  }
}

// The archiver extracts a member through a temporary too: a write that
// fails keeps the old file, and a link planted under the member's name,
// which could lead anywhere, is refused by its name.
TEST_F(OutputNames, AnExtractedMemberReplacesTheOldFileWhole) {
  const struct Case {
    const char *name;
    const char *setup;
    const char *prefix;  // opens a subshell around the extraction
    int status;
    const char *kept;     // what `m.o` (or the file it leads to) holds after
    const char *message;
  } cases[] = {
      {"a write that fails", "echo OLD > m.o", "(ulimit -f 8; trap '' XFSZ; ", 1, "OLD\n",
       "m.o: File too large"},
      {"a link to a file", "echo OLD > target && ln -s target m.o", "(", 1, nullptr,
       "m.o: will not extract a member through a symbolic link"},
      {"a link that leads nowhere", "ln -s nowhere m.o", "(", 1, nullptr,
       "m.o: will not extract a member through a symbolic link"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    populate(dir);
    ASSERT_EQ(
        run_shell(dir, bin + "pak rc lib.a m.o && mv m.o member && (" + c.setup + ")").status, 0);
    const run_result r = run_shell(dir, c.prefix + with_output("pak x lib.a m.o", "") + ")");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.kept != nullptr) EXPECT_EQ(read_file(dir.file("m.o")), c.kept);
    if (exists(dir.file("target"))) EXPECT_EQ(read_file(dir.file("target")), "OLD\n");
    EXPECT_FALSE(exists(dir.file("nowhere")));
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  }
}

// The archiver's script mode: LIST names the archive being made, never
// its temporary; a new archive gets the mode a command line's would; a
// DIRECTORY listing is written by the rule for outputs.
TEST_F(OutputNames, TheArchiversScriptModeWritesByTheRule) {
  const struct Case {
    const char *name;
    const char *setup;
    const char *script;
    int status;
    const char *out;  // in standard output
    const char *err;  // in standard error
  } cases[] = {
      {"LIST", "", "create lib.a\naddmod m.o\nlist\nsave\nend\n", 0,
       "Current open archive is lib.a\n", ""},
      {"DIRECTORY into a file", "pak rc lib.a m.o", "directory lib.a listing\nend\n", 0, "", ""},
      {"DIRECTORY through a link that leads nowhere", "pak rc lib.a m.o && ln -s nowhere listing",
       "directory lib.a listing\nend\n", 0, "", "Can't open file listing"},
      {"DIRECTORY into a full device", "pak rc lib.a m.o && mknod listing c 1 7",
       "directory lib.a listing\nend\n", 9, "", "listing: No space left on device"},
      {"DIRECTORY into its archive", "pak rc lib.a m.o", "directory lib.a lib.a\nend\n", 9, "",
       "output file lib.a is also an input file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    populate(dir);
    if (*c.setup != '\0') ASSERT_EQ(run_shell(dir, "PATH=" + bin + ":$PATH; " + c.setup).status, 0);
    const std::string archive = read_file(dir.file("lib.a"));
    dir.write("script", c.script);
    const run_result r =
        run_shell(dir, "umask 022; " + with_output("pak -M", ""), dir.file("script"));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    struct stat st;
    ASSERT_EQ(stat(dir.file("lib.a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    if (*c.setup != '\0') EXPECT_TRUE(read_file(dir.file("lib.a")) == archive);
    if (std::string(c.name) == "DIRECTORY into a file")
      EXPECT_NE(read_file(dir.file("listing")).find("m.o"), std::string::npos);
    EXPECT_FALSE(exists(dir.file("nowhere")));
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  }
}

// Other files that a run writes beside its output: the copier's section
// dump into a device that takes no bytes, and the linker's copy with an
// executable suffix, fail the run with a message naming them.
TEST_F(OutputNames, AFileBesideTheOutputThatCannotBeWrittenFailsTheRun) {
  const struct Case {
    const char *name;
    const char *command;
    const char *full;  // made a device that takes no bytes
    const char *message;
  } cases[] = {
      {"the copier's section dump", "morx --dump-section .data=dump m.o copy.o", "dump",
       "error writing section contents to dump (error: No space left on device)"},
      {"the linker's copy with a suffix",
       "vyn -m elf_x86_64 --force-exe-suffix -e main -o prog m.o", "prog.exe",
       "Error writing file `prog.exe'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    populate(dir);
    ASSERT_EQ(mknod(dir.file(c.full).c_str(), S_IFCHR | 0644, makedev(1, 7)), 0);
    const run_result r = run_shell(dir, with_output(c.command, ""));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir.file("copy.o")));
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
  }
}

// A failed copy of an archive names the archive and the member, never the
// folder of temporaries that held the member's copy.
TEST_F(OutputNames, AnArchiveCopysMessagesNameTheMember) {
  ScratchDir dir;
  populate(dir);
  ASSERT_EQ(run_shell(dir, bin + "pak rc lib.a m.o").status, 0);
  dir.write("out.a", "!<arch>\n");
  const run_result r =
      run_shell(dir, "(ulimit -f 8; trap '' XFSZ; " + with_output("morx lib.a out.a", "") + ")");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("out.a(m.o)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("/m.o"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.file("out.a")), "!<arch>\n");
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// The names of a PE image's sections, read from its section table.
std::vector<std::string> pe_section_names(const std::string &image) {
  std::vector<std::string> names;
  const auto word = [&](size_t at, int n) { return little_endian(image, at, n); };
  if (image.size() < 0x40 || image.compare(0, 2, "MZ") != 0) return names;
  const size_t pe = word(0x3c, 4);
  if (pe + 24 > image.size() || image.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return names;
  const size_t count = word(pe + 6, 2);
  const size_t table = pe + 24 + word(pe + 20, 2);
  for (size_t i = 0; i < count && table + 40 * (i + 1) <= image.size(); ++i) {
    const std::string field = image.substr(table + 40 * i, 8);
    names.push_back(field.substr(0, field.find('\0')));
  }
  return names;
}

// Sections split in a COFF-family output are named from five characters
// of their template and a unique suffix, so that the eight characters a
// name has there tell them apart; a debugging name cannot be split so.
TEST_F(OutputNames, SplitSectionsInAnImageHaveNamesOfTheirOwn) {
  ScratchDir dir;
  for (const char *f : {"f1", "f2", "f3"})
    dir.write(std::string(f) + ".s", std::string(".text\n.globl ") + f + "\n" + f +
                                         ":\n.fill 24,1,0x90\nret\n");
  ASSERT_EQ(run_shell(dir, "clang -c f1.s && clang -c f2.s && clang -c f3.s").status, 0);
  dir.write("text.ld", "SECTIONS { .textlongname : { *(.text*) } }\n");
  dir.write("stab.ld", "SECTIONS { .stablongname : { *(.text*) } }\n");
  const std::string link = "vyn -m elf_x86_64 --oformat pei-x86-64 --split-by-file=20 -e f1 ";
  const run_result r =
      run_shell(dir, with_output(link + "-T text.ld -o {out} f1.o f2.o f3.o", "split.exe"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names = pe_section_names(read_file(dir.file("split.exe")));
  ASSERT_GE(names.size(), 3u);
  std::vector<std::string> clones;
  for (const std::string &name : names)
    if (name.rfind(".text", 0) == 0 && name != ".textlon") clones.push_back(name);
  EXPECT_GE(clones.size(), 2u);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());

  const run_result stab =
      run_shell(dir, with_output(link + "-T stab.ld -o {out} f1.o f2.o f3.o", "stab.exe"));
  EXPECT_EQ(stab.status, 1);
  EXPECT_NE(stab.err.find("cannot create split section name for .stablongname"),
            std::string::npos)
      << stab.err;
  EXPECT_FALSE(exists(dir.file("stab.exe")));
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

}  // namespace
