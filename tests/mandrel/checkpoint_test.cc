// Relaxation checkpoints of an output section: restoring brings back the
// alignment, the flags and the element list of the checkpoint, whether the
// list was replaced since (saved first) or only grew (cut back); the
// checkpoint stays for the next pass; misuse is an internal error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mandrel/errors.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"

namespace {

using namespace mandrel;

class Published_options : public ::testing::Environment {
 public:
  void SetUp() override {
    static Errors errors("checkpoint_test");
    set_parameters_errors(&errors);
    static Command_line *cmdline = new Command_line;
    cmdline->process(0, nullptr);
    set_parameters_options(&cmdline->options());
  }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new Published_options);

std::vector<const Output_section_data *> elements(const Output_section &os) {
  std::vector<const Output_section_data *> out;
  for (const Output_section::Input_section &p : os.input_sections())
    out.push_back(p.output_section_data());
  return out;
}

TEST(Checkpoints, RestoringGivesEachPassTheSavedState) {
  const vadeda::Elf_Xword flags = vadeda::SHF_ALLOC | vadeda::SHF_WRITE;
  Output_section os(".data", vadeda::SHT_PROGBITS, flags);
  Output_section_data *a = new Output_data_const(std::string("a"), 1);
  Output_section_data *b = new Output_data_const(std::string("bb"), 8);
  Output_section_data *c = new Output_data_const(std::string("ccc"), 1);
  for (Output_section_data *d : {a, b, c}) os.add_output_section_data(d);
  const std::vector<const Output_section_data *> saved = {a, b, c};

  // The list is replaced (a fill joins it): restoring gives back the copy.
  os.save_states();
  os.set_addralign(64);
  os.set_flags(flags | vadeda::SHF_EXECINSTR);
  std::vector<Output_section::Input_section> taken;
  os.get_input_sections(0, "x", &taken);
  ASSERT_EQ(os.input_sections().size(), 4u);
  const Output_section_data *fill = elements(os)[1];
  os.restore_states();
  EXPECT_EQ(elements(os), saved);
  EXPECT_EQ(os.addralign(), 8u);
  EXPECT_EQ(os.flags(), flags);
  delete fill;

  // The checkpoint stays: a later pass that only adds is cut back.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    Output_section_data *added = new Output_data_const(std::string("dddd"), 16);
    os.add_output_section_data(added);
    os.restore_states();
    EXPECT_EQ(elements(os), saved);
    EXPECT_EQ(os.addralign(), 8u);
    delete added;
  }
  os.discard_states();
  // A new checkpoint after the old one is gone.
  os.save_states();
  os.discard_states();
}

TEST(CheckpointsDeathTest, MisuseIsAnInternalError) {
  struct Case {
    const char *name;
    void (*misuse)(Output_section *);
  };
  const Case cases[] = {
      {"restore without a checkpoint", [](Output_section *os) { os->restore_states(); }},
      {"discard without a checkpoint", [](Output_section *os) { os->discard_states(); }},
      {"second checkpoint",
       [](Output_section *os) {
         os->save_states();
         os->save_states();
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          Output_section os(".data", vadeda::SHT_PROGBITS, vadeda::SHF_ALLOC);
          c.misuse(&os);
        },
        ::testing::ExitedWithCode(1), "internal error");
  }
}

}  // namespace
