// An Intel-syntax operand's expression symbols are given back once the
// operand is reduced; symbols the operand made for good must survive that.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fuzz/drob_fuzz_util.h"

namespace {

void intel_syntax() {
  static char noprefix[] = "noprefix\n";
  char *saved = input_line_pointer;
  input_line_pointer = noprefix;
  set_intel_syntax(1);
  input_line_pointer = saved;
}

void assemble(const char *statement) {
  std::string buffer = statement;
  char *saved = input_line_pointer;
  input_line_pointer = buffer.data();
  md_assemble(buffer.data());
  input_line_pointer = saved;
}

// The forward label's record is made while the operand is read (the
// operand itself is refused, so nothing of it stays live); when the record
// falls into a fresh chunk of the notes, giving back the operand's memory
// must not free that chunk.  Each room left in the current chunk is tried,
// so one case lands the record just past the chunk's end.
TEST(ExprSymbols, ForwardLabelMadeInAnOperandOutlivesIt) {
  drob_fuzz::start_up();
  update_code_flag(CODE_64BIT, 0);
  intel_syntax();
  for (long k = 1; k <= 64; k++) {
    size_t room = static_cast<size_t>(notes.chunk_limit - notes.next_free);
    if (room > 8 * static_cast<size_t>(k))
      notes_alloc(room - 8 * static_cast<size_t>(k));
    assemble("mov eax, [1fs]");
    // The label the operand refers to stays findable by its name.
    const char *name = fb_label_name(1, 1);
    symbolS *sym = symbol_find(name);
    ASSERT_NE(sym, nullptr) << k;
    EXPECT_STREQ(S_GET_NAME(sym), name) << k;
    fb_label_instance_inc(1);
  }
}

}  // namespace
