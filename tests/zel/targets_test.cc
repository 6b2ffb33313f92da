#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel.h"
#include "zel_test_util.h"

namespace {

using zel_test::VectorList;

zel_target named_vector(const char *name) {
  zel_target v = binary_vec;
  v.name = name;
  return v;
}

// Stand-ins for the vectors that the patterns name.
const zel_target i386_elf = named_vector("elf32-i386");
const zel_target x86_64_elf = named_vector("elf64-x86-64");
const zel_target i386_aout = named_vector("a.out-i386-linux");
const zel_target i386_pei = named_vector("pei-i386");

class TargetsTest : public testing::Test {
 protected:
  void SetUp() override { unsetenv("DOZAZERORO"); }
  void TearDown() override { unsetenv("DOZAZERORO"); }
};

TEST_F(TargetsTest, ConfiguredListHasTheBuiltFormats) {
  const char **const names = zel_target_list();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  for (const char **p = names; *p != nullptr; ++p) got.push_back(*p);
  free(names);
  // Names in list order, the null entry counted in the entries.
  std::vector<std::string> configured;
  for (const zel_target *const *t = _zel_target_vector; *t != nullptr; ++t)
    configured.push_back((*t)->name);
  EXPECT_EQ(got, configured);
  EXPECT_EQ(_zel_target_vector_entries, configured.size() + 1);
  EXPECT_NE(std::find(got.begin(), got.end(), "binary"), got.end());
}

TEST_F(TargetsTest, NamesAndPatterns) {
  VectorList list({&i386_elf, &i386_aout, &i386_pei, &x86_64_elf, &binary_vec});
  struct Case {
    const char *name;
    const zel_target *vector;
  };
  const Case cases[] = {
      {"binary", &binary_vec},
      {"elf64-x86-64", &x86_64_elf},
      {"x86_64-unknown-linux-gnu", &x86_64_elf},
      {"x86_64-pc-elf", &x86_64_elf},
      {"i686-pc-interix3", &i386_pei},
      {"i386-pc-chaos", &i386_elf},
      {"i586-pc-linux-gnuaout", &i386_aout},
      {"i586-morvane-linux-gnueabi", &i386_elf},
      {"i386-pc-chaos5", nullptr},
      {"no-such-target", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zel z{};
    z.target_defaulted = 1;
    zel_set_error(zel_error_no_error);
    EXPECT_EQ(zel_find_target(c.name, &z), c.vector);
    if (c.vector != nullptr) {
      EXPECT_EQ(z.xvec, c.vector);
    } else {
      EXPECT_EQ(zel_get_error(), zel_error_invalid_target);
    }
    EXPECT_FALSE(z.target_defaulted);
  }
}

TEST_F(TargetsTest, PatternSelectsTheConfiguredAoutVector) {
  const zel_target *const t = find_target("i586-morvane-linux-aout");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "a.out-i386-linux");
}

TEST_F(TargetsTest, DefaultAndEnvironment) {
  VectorList list({&i386_elf, &x86_64_elf, &binary_vec});
  ASSERT_TRUE(zel_set_default_target("i586-morvane-linux-gnueabi"));
  EXPECT_EQ(zel_default_vector[0], &i386_elf);
  EXPECT_TRUE(zel_set_default_target("elf32-i386"));
  EXPECT_FALSE(zel_set_default_target("nonsense"));
  EXPECT_EQ(zel_default_vector[0], &i386_elf);

  struct Case {
    const char *name;
    const char *env;
    const char *target;
    const zel_target *vector;
    bool defaulted;
  };
  const Case cases[] = {
      {"no name", nullptr, nullptr, &i386_elf, true},
      {"named default", nullptr, "default", &i386_elf, true},
      {"environment names a vector", "elf64-x86-64", nullptr, &x86_64_elf, false},
      {"environment says default", "default", nullptr, &i386_elf, true},
      {"a name wins over the environment", "elf64-x86-64", "binary", &binary_vec, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.env != nullptr)
      setenv("DOZAZERORO", c.env, 1);
    else
      unsetenv("DOZAZERORO");
    zel z{};
    EXPECT_EQ(zel_find_target(c.target, &z), c.vector);
    EXPECT_EQ(z.xvec, c.vector);
    EXPECT_EQ(static_cast<bool>(z.target_defaulted), c.defaulted);
  }
}

TEST_F(TargetsTest, ListNamesTheDefaultOnce) {
  VectorList list({&i386_elf, &x86_64_elf, &i386_elf, &binary_vec});
  const char **const names = zel_target_list();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  for (const char **p = names; *p != nullptr; ++p) got.push_back(*p);
  free(names);
  EXPECT_EQ(got, (std::vector<std::string>{"elf32-i386", "elf64-x86-64", "binary"}));
}

TEST_F(TargetsTest, SearchInListOrder) {
  VectorList list({&i386_elf, &x86_64_elf, &binary_vec});
  const auto by_prefix = [](const zel_target *t, void *data) {
    return std::strncmp(t->name, static_cast<const char *>(data), 3) == 0 ? 1 : 0;
  };
  EXPECT_EQ(zel_search_for_target(by_prefix, const_cast<char *>("elf")), &i386_elf);
  EXPECT_EQ(zel_search_for_target(by_prefix, const_cast<char *>("bin")), &binary_vec);
  EXPECT_EQ(zel_search_for_target(by_prefix, const_cast<char *>("xyz")), nullptr);
}

}  // namespace
