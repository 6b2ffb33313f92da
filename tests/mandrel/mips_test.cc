// The MIPS target as its selectors make it, the machine-extension chain
// and the choice of a common FP ABI, each as a table.
#include <gtest/gtest.h>

#include <string>

#include "mandrel/errors.h"
#include "mandrel/mips.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/target-select.h"

namespace {

using namespace mandrel;

class Published_options : public ::testing::Environment {
 public:
  void SetUp() override {
    static Errors errors("mips_test");
    set_parameters_errors(&errors);
    static Command_line *cmdline = new Command_line;
    cmdline->process(0, nullptr);
    set_parameters_options(&cmdline->options());
    set_parameters_doing_static_link(true);
  }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new Published_options);

TEST(MipsTarget, SelectorsAndParameters) {
  struct Case {
    const char *name;
    int size;
    bool big_endian;
    const char *dynamic_linker;
  };
  const Case cases[] = {
      {"elf32-tradbigmips", 32, true, "/lib/ld.so.1"},
      {"elf32-tradlittlemips", 32, false, "/lib/ld.so.1"},
      {"elf64-tradbigmips", 64, true, "/lib64/ld.so.1"},
      {"elf64-tradlittlemips", 64, false, "/lib64/ld.so.1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Target *target = select_target_by_zel_name(c.name);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->machine_code(), vadeda::EM_MIPS);
    EXPECT_EQ(target->get_size(), c.size);
    EXPECT_EQ(target->is_big_endian(), c.big_endian);
    EXPECT_STREQ(target->dynamic_linker(), c.dynamic_linker);
    EXPECT_STREQ(target->entry_symbol_name(), "__start");
    EXPECT_EQ(target->default_text_segment_address(), 0x400000u);
    EXPECT_EQ(target->abi_pagesize(), 0x10000u);
    EXPECT_TRUE(target->has_make_symbol());
    // Register information and ABI flags are rebuilt, never copied.
    EXPECT_FALSE(target->should_include_section(vadeda::SHT_MIPS_REGINFO));
    EXPECT_FALSE(target->should_include_section(vadeda::SHT_MIPS_ABIFLAGS));
    EXPECT_TRUE(target->should_include_section(vadeda::SHT_MIPS_OPTIONS));
    // The same name gives the same target.
    EXPECT_EQ(select_target_by_zel_name(c.name), target);
  }
}

typedef Target_mips<32, false> Mips;

TEST(MipsTarget, MachineExtensionsFollowTheTableOrder) {
  Mips target;
  struct Case {
    Mips::Mips_mach base, extension;
    bool extends;
  };
  const Case cases[] = {
      {Mips::mach_mips_octeon, Mips::mach_mips_octeon3, true},
      {Mips::mach_mipsisa64, Mips::mach_mips_octeon3, true},
      {Mips::mach_mipsisa32r2, Mips::mach_mips_octeon, true},  // through mips64r2
      {Mips::mach_mips3000, Mips::mach_mips4000, true},
      {Mips::mach_mips4000, Mips::mach_mips5900, true},
      {Mips::mach_mipsisa32r2, Mips::mach_mips5900, false},
      {Mips::mach_mips5900, Mips::mach_mipsisa32r2, false},
      {Mips::mach_mips_octeon3, Mips::mach_mips_octeon, false},
      {Mips::mach_mipsisa32r6, Mips::mach_mipsisa32r6, true},
      {Mips::mach_mipsisa32r2, Mips::mach_mipsisa32r6, false},
      // mips5 extends mips8000 only after the pair that leads to it.
      {Mips::mach_mips4000, Mips::mach_mipsisa64, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.base) + " <- " + std::to_string(c.extension));
    EXPECT_EQ(target.mips_mach_extends(c.base, c.extension), c.extends);
  }
}

TEST(MipsTarget, MachinesNamesAndIsaExtensionCodes) {
  struct Case {
    uint32_t e_flags;
    unsigned int mach;
    const char *name;
  };
  const Case cases[] = {
      {0x70001000, Mips::mach_mipsisa32r2, "mips:isa32r2"},
      {0x008b0000 | 0x80000000, Mips::mach_mips_octeon, "mips:octeon"},
      {0x00000000, Mips::mach_mips3000, "mips:3000"},
      {0xb0000000, Mips::mach_mips3000, "mips:3000"},
      {0xa0000000, Mips::mach_mipsisa64r6, "mips:isa64r6"},
      {0x00920000, Mips::mach_mips5900, "mips:5900"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Mips::elf_mips_mach(c.e_flags), c.mach);
    EXPECT_STREQ(Mips::elf_mips_mach_name(c.e_flags), c.name);
  }
  for (unsigned int code = 1; code <= 19; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Mips::mips_isa_ext(Mips::mips_isa_ext_mach(code)), code);
  }
  EXPECT_EQ(Mips::mips_isa_ext(Mips::mach_mipsisa32r2), 0u);
  EXPECT_EQ(Mips::mips_isa_ext_mach(20), static_cast<unsigned int>(Mips::mach_mips3000));
  EXPECT_STREQ(Mips::elf_mips_abi_name(0x20), "N32");
  EXPECT_STREQ(Mips::elf_mips_abi_name(0), "none");
  EXPECT_STREQ((Target_mips<64, true>::elf_mips_abi_name(0)), "64");
  EXPECT_STREQ(Mips::elf_mips_abi_name(0x5000), "unknown abi");
}

// Rows: the object's FP ABI; columns: the output's.  'w' marks a warning.
TEST(MipsTarget, FpAbiChoice) {
  const char *const table[8][8] = {
      {"0", "1", "2", "3", "4", "5", "6", "7"},
      {"1", "1", "2w", "3w", "4w", "1", "6w", "7w"},
      {"2", "1w", "2", "3w", "4w", "5w", "6w", "7w"},
      {"3", "1w", "2w", "3", "4w", "5w", "6w", "7w"},
      {"4", "1w", "2w", "3w", "4", "5w", "6w", "7w"},
      {"5", "1", "2w", "3w", "4w", "5", "6", "7"},
      {"6", "1w", "2w", "3w", "4w", "6", "6", "6"},
      {"7", "1w", "2w", "3w", "4w", "7", "6", "7"},
  };
  Mips target;
  Errors *errors = parameters->errors();
  for (int in = 0; in < 8; ++in) {
    for (int out = 0; out < 8; ++out) {
      SCOPED_TRACE(std::to_string(in) + " into " + std::to_string(out));
      const int warnings = errors->warning_count();
      const int chosen = target.select_fp_abi("x.o", in, out);
      EXPECT_EQ(chosen, table[in][out][0] - '0');
      EXPECT_EQ(errors->warning_count() - warnings, table[in][out][1] == 'w' ? 1 : 0);
    }
  }
  EXPECT_STREQ(Mips::fp_abi_string(3), "-msoft-float");
  EXPECT_STREQ(Mips::fp_abi_string(8), "unknown");
}

}  // namespace
