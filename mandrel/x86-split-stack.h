// The split-stack prologue rewrite that the x86 back ends share: a function
// compiled for split stacks that calls code without them either always
// takes the stack-growing path or asks for more stack.
#ifndef MANDREL_X86_SPLIT_STACK_H
#define MANDREL_X86_SPLIT_STACK_H

#include <cstddef>
#include <string>

#include "mandrel/fileread.h"

namespace mandrel {

class Relobj;
class Target;

// The two prologue forms of one x86 flavour.
struct X86_split_stack_prologue {
  // The compare of the stack pointer with the stack limit, and the length
  // of the whole instruction that it begins.
  const char *compare;
  size_t compare_size;
  size_t compare_insn_size;
  // The two loads of an address below the stack pointer; the 32-bit
  // displacement follows the pattern.
  const char *loads[2];
  size_t load_size;
};

// Rewrites the prologue of the function at fnoffset (fnsize bytes) in the
// view; false, touching nothing, when no form is found with its whole
// instruction inside both the function and the view.
bool x86_rewrite_split_stack_prologue(const X86_split_stack_prologue &prologue,
                                      const Target &target, unsigned char *view,
                                      section_size_type view_size, section_offset_type fnoffset,
                                      section_size_type fnsize, unsigned int adjust_size);

// The target hook: the rewrite, then the redirection of "__morestack", or
// the object's error when the prologue is not recognised.
void x86_calls_non_split(const X86_split_stack_prologue &prologue, const Target &target,
                         Relobj *object, unsigned int shndx, section_offset_type fnoffset,
                         section_size_type fnsize, unsigned char *view,
                         section_size_type view_size, std::string *from, std::string *to);

}  // namespace mandrel

#endif
