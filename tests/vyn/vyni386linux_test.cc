// The hooks of the i386 Linux a.out emulation that work without its target:
// a text start given as a number moves past the a.out header, and a "-l"
// library is looked for as a ".sa" file before the usual search.
#include <gtest/gtest.h>

#include <string>

#include "../utils/program_test_util.h"
#include "libquill/scratch_dir.h"
#include "vyn_test_util.h"
#include "vynemul.h"
#include "vynexp.h"
#include "vynfile.h"
#include "vynlang.h"

namespace {

TEST(VynI386LinuxHooks, TextStartMovesPastTheHeader) {
  fresh_linker_state();
  lang_address_statement_type *text = lang_section_start(".text", exp_intop(0x1000), nullptr);
  lang_address_statement_type *data = lang_section_start(".data", exp_intop(0x8000), nullptr);
  vyn_i386linux_emulation.create_output_section_statements();
  EXPECT_EQ(text->address->value.value, 0x1020u);
  // Only the text holds the header.
  EXPECT_EQ(data->address->value.value, 0x8000u);
}

TEST(VynI386LinuxHooks, SharedLibraryStubsComeBeforeArchives) {
  fresh_linker_state();
  ScratchDir dir;
  ASSERT_EQ(run_shell(dir, "echo 'int f(void){return 0;}' > f.c && clang -m32 -c f.c && "
                           "mkdir -p both only_a && llvm-ar rcs both/libfoo.sa f.o && "
                           "llvm-ar rcs both/libfoo.a f.o && llvm-ar rcs only_a/libfoo.a f.o")
                .status,
            0);
  struct Case {
    const char *name;
    const char *dir;
    const char *library;
    bool found;
  } cases[] = {
      {"stub beside the archive", "both", "foo", true},
      {"archive alone", "only_a", "foo", false},
      {"full name", "both", ":libfoo.a", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    lang_input_statement_type *entry =
        lang_add_input_file(c.library, lang_input_file_is_l_enum, nullptr);
    const std::string where = dir.file(c.dir);
    search_dirs search{nullptr, where.c_str(), true, false};
    EXPECT_EQ(vyn_i386linux_emulation.open_dynamic_archive("", &search, entry), c.found);
    if (c.found) {
      EXPECT_EQ(std::string(entry->filename), where + "/libfoo.sa");
      ASSERT_NE(entry->the_zel, nullptr);
      zel_close(entry->the_zel);
      entry->the_zel = nullptr;
    }
  }
}

}  // namespace
