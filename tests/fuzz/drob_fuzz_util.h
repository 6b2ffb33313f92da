// The start-up of the assembler inside a fuzz target, once: an x86-64
// object whose standard sections the statements are assembled into.  The
// object itself is never written.
#pragma once

#include <cstdlib>

#include <unistd.h>

#include "as.h"
#include "config/tc-i386.h"
#include "zel.h"

namespace drob_fuzz {

inline void start_up() {
  static bool done;
  if (done)
    return;
  done = true;
  zel_init();
  default_arch = "x86_64";
  flag_no_warnings = 1;
  symbol_begin();
  frag_init();
  subsegs_begin();
  read_begin();
  input_scrub_begin();
  expr_begin();
  macro_init(0, 0, 0, macro_expr);
  char name[] = "/tmp/drob_fuzz_XXXXXX";
  int fd = mkstemp(name);
  if (fd >= 0)
    close(fd);
  output_file_create(name);
  unlink(name);
  dot_symbol_init();
  dwarf2_init();
  text_section = subseg_new(".text", 0);
  data_section = subseg_new(".data", 0);
  bss_section = subseg_new(".bss", 0);
  subseg_new(zel_abs_section_ptr->name, 0);
  subseg_new(zel_und_section_ptr->name, 0);
  reg_section = subseg_new("*YELM `reg' section*", 0);
  expr_section = subseg_new("*YELM `expr' section*", 0);
  subseg_set(text_section, 0);
  md_begin();
  this_format->begin();
}

}  // namespace drob_fuzz
