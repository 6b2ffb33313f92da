#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "zel-plugin.h"
#include "zel.h"
#include "zel_test_util.h"

// The test plug-in, built beside the tests.
#ifndef ZEL_TEST_PLUGIN
#define ZEL_TEST_PLUGIN MORVANE_BINARY_DIR "/tests/libtest_plugin.so"
#endif

namespace {

using zel_test::ScratchDir;
using zel_test::VectorList;
using zel_test::write_file;

constexpr const char CHILD_FILE_VARIABLE[] = "ZEL_PLUGIN_CHILD_FILE";
constexpr const char CHILD_UNCLAIMED_VARIABLE[] = "ZEL_PLUGIN_CHILD_UNCLAIMED";

// What the test plug-in recorded, read through the loader's shared copy.
struct PluginProbe {
  int (*tags)(const int **) = nullptr;
  const ld_plugin_input_file *(*last_input)() = nullptr;
  off_t (*position_at_claim)() = nullptr;

  bool load() {
    void *const handle = dlopen(ZEL_TEST_PLUGIN, RTLD_NOW);
    if (handle == nullptr) return false;
    tags = reinterpret_cast<int (*)(const int **)>(dlsym(handle, "test_plugin_tags"));
    last_input = reinterpret_cast<const ld_plugin_input_file *(*)()>(
        dlsym(handle, "test_plugin_last_input"));
    position_at_claim =
        reinterpret_cast<off_t (*)()>(dlsym(handle, "test_plugin_position_at_claim"));
    return tags != nullptr && last_input != nullptr && position_at_claim != nullptr;
  }
};

const std::string IR_FILE =
    "TESTIR1\n"
    "def foo\n"
    "weakdef bar\n"
    "undef baz\n"
    "weakundef qux\n"
    "common com\n";

struct ExpectedSymbol {
  const char *name;
  char symclass;
  flagword flags;
};
const ExpectedSymbol IR_SYMBOLS[] = {
    {"foo", 'T', SYM_GLOBAL}, {"bar", 'W', SYM_GLOBAL | SYM_WEAK},
    {"baz", 'U', SYM_GLOBAL}, {"qux", 'w', SYM_GLOBAL | SYM_WEAK},
    {"com", 'C', SYM_GLOBAL},
};

// A System V archive without symbol map.
std::string archive_of(const std::vector<std::pair<std::string, std::string>> &members) {
  std::string ar = "!<arch>\n";
  for (const auto &[name, data] : members) {
    char header[61];
    std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", (name + "/").c_str(),
                  "0", "0", "0", "644", data.size());
    ar.append(header, 60);
    ar += data;
    if (data.size() % 2 != 0) ar += '\n';
  }
  return ar;
}

void expect_ir_symbols(zel *azel) {
  const long bound = zel_get_symtab_upper_bound(azel);
  ASSERT_GT(bound, 0);
  std::vector<asymbol *> symbols(static_cast<std::size_t>(bound) / sizeof(asymbol *));
  ASSERT_EQ(zel_canonicalize_symtab(azel, symbols.data()),
            static_cast<long>(std::size(IR_SYMBOLS)));
  EXPECT_EQ(symbols[std::size(IR_SYMBOLS)], nullptr);
  for (std::size_t i = 0; i < std::size(IR_SYMBOLS); ++i) {
    const ExpectedSymbol &e = IR_SYMBOLS[i];
    SCOPED_TRACE(e.name);
    const asymbol *const s = symbols[i];
    EXPECT_STREQ(s->name, e.name);
    EXPECT_EQ(zel_decode_symclass(s), e.symclass);
    EXPECT_EQ(s->flags, e.flags);
    EXPECT_EQ(s->value, 0u);
    EXPECT_EQ(s->the_zel, azel);
    ASSERT_NE(s->udata.p, nullptr);
    EXPECT_STREQ(static_cast<const ld_plugin_symbol *>(s->udata.p)->name, e.name);
  }
}

class PluginTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(probe_.load()) << "the test plug-in " << ZEL_TEST_PLUGIN
                               << " does not load: " << dlerror();
    zel_plugin_set_plugin(ZEL_TEST_PLUGIN);
  }
  void TearDown() override {
    for (zel *azel : open_) zel_close(azel);
  }

  zel *open(const std::string &name, const std::string &bytes) {
    const std::string path = dir_.file(name);
    write_file(path, bytes);
    zel *const azel = zel_openr(path.c_str(), "plugin");
    if (azel != nullptr) open_.push_back(azel);
    return azel;
  }

  PluginProbe probe_;
  ScratchDir dir_;
  std::vector<zel *> open_;
  VectorList vectors_{{&plugin_vec}};
};

TEST_F(PluginTest, NamedPluginClaimsAFileAndAddsSymbols) {
  EXPECT_TRUE(zel_plugin_specified_p());
  EXPECT_TRUE(zel_plugin_target_p(&plugin_vec));
  EXPECT_FALSE(zel_plugin_target_p(&binary_vec));

  zel *const azel = open("ir.o", IR_FILE);
  ASSERT_NE(azel, nullptr);
  testing::internal::CaptureStdout();
  const bool recognised = zel_check_format(azel, zel_object);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(recognised) << zel_errmsg(zel_get_error());
  EXPECT_EQ(out, "zel plugin: loaded with 4 entries\n");
  EXPECT_EQ(azel->xvec, &plugin_vec);
  EXPECT_EQ(azel->plugin_format, zel_plugin_yes);
  EXPECT_NE(azel->flags & HAS_SYMS, 0u);

  // The reduced transfer vector.
  const int *tags = nullptr;
  ASSERT_EQ(probe_.tags(&tags), 4);
  EXPECT_EQ(tags[0], LDPT_MESSAGE);
  EXPECT_EQ(tags[1], LDPT_REGISTER_CLAIM_FILE_HOOK);
  EXPECT_EQ(tags[2], LDPT_ADD_SYMBOLS);
  EXPECT_EQ(tags[3], LDPT_NULL);

  const ld_plugin_input_file *const input = probe_.last_input();
  EXPECT_STREQ(input->name, dir_.file("ir.o").c_str());
  EXPECT_EQ(input->offset, 0);
  EXPECT_EQ(input->filesize, static_cast<off_t>(IR_FILE.size()));
  EXPECT_EQ(input->handle, azel);
  // The plug-in read the file through the descriptor; its position is back.
  EXPECT_EQ(lseek(input->fd, 0, SEEK_CUR), probe_.position_at_claim());

  expect_ir_symbols(azel);
}

TEST_F(PluginTest, UnclaimedFileIsNotRecognised) {
  zel *const azel = open("plain.o", "not for the plug-in\n");
  ASSERT_NE(azel, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(zel_check_format(azel, zel_object));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(zel_get_error(), zel_error_file_not_recognized);
  EXPECT_EQ(azel->plugin_format, zel_plugin_no);
  EXPECT_EQ(zel_plugin_object_p(azel), nullptr) << "the answer is kept";
}

TEST_F(PluginTest, ArchiveMembersAreOfferedThroughTheArchive) {
  const std::string second = "TESTIR1\ndef foo\nweakdef bar\nundef baz\nweakundef qux\ncommon com";
  zel *const archive = open("lib.a", archive_of({{"a.o", IR_FILE}, {"b.o", second}}));
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(zel_check_format(archive, zel_archive)) << zel_errmsg(zel_get_error());

  const std::size_t origins[] = {8 + 60, 8 + 60 + IR_FILE.size() + IR_FILE.size() % 2 + 60};
  const std::size_t sizes[] = {IR_FILE.size(), second.size()};
  zel *member = nullptr;
  for (std::size_t i = 0; i < std::size(origins); ++i) {
    SCOPED_TRACE(i);
    member = zel_openr_next_archived_file(archive, member);
    ASSERT_NE(member, nullptr);
    testing::internal::CaptureStdout();
    const bool recognised = zel_check_format(member, zel_object);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(recognised) << zel_errmsg(zel_get_error());
    const ld_plugin_input_file *const input = probe_.last_input();
    EXPECT_EQ(input->offset, static_cast<off_t>(origins[i]));
    EXPECT_EQ(input->filesize, static_cast<off_t>(sizes[i]));
    EXPECT_EQ(input->handle, member);
    EXPECT_EQ(input->fd, fileno(static_cast<FILE *>(archive->iostream)));
    EXPECT_EQ(lseek(input->fd, 0, SEEK_CUR), probe_.position_at_claim());
    expect_ir_symbols(member);
  }
}

int assertions = 0;
void count_assertion(const char *, const char *, const char *, int) { ++assertions; }

TEST_F(PluginTest, UnknownSymbolKindIsReported) {
  zel *const azel = open("odd.o", "TESTIR1\n9 odd\n");
  ASSERT_NE(azel, nullptr);
  testing::internal::CaptureStdout();
  const bool recognised = zel_check_format(azel, zel_object);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(recognised);
  asymbol *symbols[2];
  assertions = 0;
  const zel_assert_handler_type saved = zel_set_assert_handler(count_assertion);
  EXPECT_EQ(zel_canonicalize_symtab(azel, symbols), 1);
  zel_set_assert_handler(saved);
  EXPECT_EQ(assertions, 1);
  EXPECT_EQ(symbols[0]->flags, SYM_NO_FLAGS);
  EXPECT_EQ(symbols[0]->section, nullptr);
}

TEST_F(PluginTest, PluginThatDoesNotLoadIsReported) {
  const std::string bogus = dir_.file("bogus.so");
  write_file(bogus, "not a shared object");
  zel_plugin_set_plugin(bogus.c_str());
  zel *const azel = open("ir.o", IR_FILE);
  ASSERT_NE(azel, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(zel_check_format(azel, zel_object));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(bogus), std::string::npos) << err;
  EXPECT_FALSE(zel_plugin_specified_p()) << "a failed load stops further tries";
}

TEST_F(PluginTest, NoPluginMeansNoTry) {
  zel_plugin_set_plugin(nullptr);
  EXPECT_FALSE(zel_plugin_specified_p());
  zel_plugin_set_program_name("zel_plugin_test");
  zel *const azel = open("ir.o", IR_FILE);
  ASSERT_NE(azel, nullptr);
  EXPECT_FALSE(zel_check_format(azel, zel_object));
  EXPECT_EQ(azel->plugin_format, zel_plugin_unknown);
  zel_plugin_set_program_name(nullptr);
}

const zel_target *claim_everything(zel *) { return &plugin_vec; }

TEST_F(PluginTest, LinkerHookDecides) {
  zel *const azel = open("plain.o", "anything");
  ASSERT_NE(azel, nullptr);
  EXPECT_FALSE(zel_link_plugin_object_p(azel));
  register_vyn_plugin_object_p(claim_everything);
  EXPECT_TRUE(zel_link_plugin_object_p(azel));
  EXPECT_EQ(zel_plugin_object_p(azel), &plugin_vec);
  EXPECT_EQ(azel->plugin_format, zel_plugin_unknown) << "no plug-in of ours was loaded";
  register_vyn_plugin_object_p(nullptr);
}

// Run as a copy of this program placed beside a plug-in directory: found
// from the program's real location, not through the current directory.
TEST(PluginDirectoryChild, ClaimsFromTheProgramsDirectory) {
  const char *const file = std::getenv(CHILD_FILE_VARIABLE);
  const char *const unclaimed = std::getenv(CHILD_UNCLAIMED_VARIABLE);
  if (file == nullptr || unclaimed == nullptr) GTEST_SKIP() << "run by PluginDirectoryTest";
  VectorList vectors({&plugin_vec});
  zel_plugin_set_program_name("zel_plugin_test");

  // Every entry is tried for a file that nobody claims: the one that is no
  // plug-in reports its loader error.
  zel *const other = zel_openr(unclaimed, "plugin");
  ASSERT_NE(other, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(zel_check_format(other, zel_object));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("not-a-plugin"), std::string::npos) << err;
  zel_close(other);

  zel *const azel = zel_openr(file, "plugin");
  ASSERT_NE(azel, nullptr);
  ASSERT_TRUE(zel_check_format(azel, zel_object)) << zel_errmsg(zel_get_error());
  EXPECT_TRUE(zel_plugin_specified_p());
  expect_ir_symbols(azel);
  zel_close(azel);
}

// Run as this program from the build tree, which has no plug-in directory
// beside it.
TEST(PluginDirectoryChild, WithoutADirectoryNothingIsRecognised) {
  const char *const file = std::getenv(CHILD_FILE_VARIABLE);
  if (file == nullptr || std::getenv(CHILD_UNCLAIMED_VARIABLE) != nullptr)
    GTEST_SKIP() << "run by PluginDirectoryTest";
  VectorList vectors({&plugin_vec});
  zel_plugin_set_program_name("zel_plugin_test");
  zel *const azel = zel_openr(file, "plugin");
  ASSERT_NE(azel, nullptr);
  EXPECT_FALSE(zel_check_format(azel, zel_object));
  EXPECT_EQ(zel_get_error(), zel_error_file_not_recognized);
  EXPECT_EQ(azel->plugin_format, zel_plugin_unknown);
  zel_close(azel);
}

// Runs one child test in `program` from the directory `cwd` with an empty
// PATH entry, and answers its output when it passed, else an empty text
// (the output going to the failure message).
std::string run_child(const std::string &program, const std::string &cwd, const std::string &test,
                      const std::vector<std::string> &env, const std::string &log) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    if (chdir(cwd.c_str()) != 0) _exit(3);
    setenv("PATH", ":", 1);
    for (std::size_t i = 0; i + 1 < env.size(); i += 2)
      setenv(env[i].c_str(), env[i + 1].c_str(), 1);
    const std::string filter = "--gtest_filter=" + test;
    execl(program.c_str(), "zel_plugin_test", filter.c_str(), static_cast<char *>(nullptr));
    _exit(4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string out = zel_test::read_file(log);
  const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                      out.find("[  PASSED  ] 1 test") != std::string::npos;
  EXPECT_TRUE(passed) << out;
  return passed ? out : std::string();
}

TEST(PluginDirectoryTest, WithoutADirectoryNothingIsRecognised) {
  char *const self = realpath("/proc/self/exe", nullptr);
  ASSERT_NE(self, nullptr);
  const std::string program = self;
  std::free(self);
  const std::string beside = program.substr(0, program.rfind('/')) + "/../lib/zel-plugins";
  if (std::filesystem::exists(beside)) GTEST_SKIP() << beside << " exists";
  ScratchDir dir;
  write_file(dir.file("ir.o"), IR_FILE);
  run_child(program, dir.path(), "PluginDirectoryChild.WithoutADirectoryNothingIsRecognised",
            {CHILD_FILE_VARIABLE, dir.file("ir.o")}, dir.file("child.log"));
}

void copy_executable(const std::string &from, const std::string &to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(to, std::filesystem::perms::owner_all);
}

TEST(PluginDirectoryTest, FoundFromTheProgramsRealLocation) {
  ScratchDir dir;
  // dir/bin/<program>, dir/lib/zel-plugins/{not-a-plugin,testplugin.so}
  std::filesystem::create_directories(dir.file("bin"));
  std::filesystem::create_directories(dir.file("lib/zel-plugins"));
  char *const self = realpath("/proc/self/exe", nullptr);
  ASSERT_NE(self, nullptr);
  const std::string program = dir.file("bin/zel_plugin_test");
  copy_executable(self, program);
  std::free(self);
  write_file(dir.file("lib/zel-plugins/not-a-plugin"), "text");
  std::filesystem::copy_file(ZEL_TEST_PLUGIN, dir.file("lib/zel-plugins/testplugin.so"));

  // A decoy reached through an empty PATH entry: the current directory holds
  // a program of the same name whose plug-in directory has no plug-in.
  std::filesystem::create_directories(dir.file("decoy/bin"));
  std::filesystem::create_directories(dir.file("decoy/lib/zel-plugins"));
  write_file(dir.file("decoy/bin/zel_plugin_test"), "#!/bin/sh\n");
  std::filesystem::permissions(dir.file("decoy/bin/zel_plugin_test"),
                               std::filesystem::perms::owner_all);
  write_file(dir.file("decoy/lib/zel-plugins/decoy-not-a-plugin"), "text");

  write_file(dir.file("ir.o"), IR_FILE);
  write_file(dir.file("plain.o"), "plain");
  run_child(program, dir.file("decoy/bin"), "PluginDirectoryChild.ClaimsFromTheProgramsDirectory",
            {CHILD_FILE_VARIABLE, dir.file("ir.o"), CHILD_UNCLAIMED_VARIABLE, dir.file("plain.o")},
            dir.file("child.log"));
}

}  // namespace
