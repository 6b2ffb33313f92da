// The x86 split-stack prologue rewrite.
#include "mandrel/x86-split-stack.h"

#include <cstring>

#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/target.h"
#include "vadeda/vadeda_swap.h"

namespace mandrel {

bool x86_rewrite_split_stack_prologue(const X86_split_stack_prologue &prologue,
                                      const Target &target, unsigned char *view,
                                      section_size_type view_size, section_offset_type fnoffset,
                                      section_size_type fnsize, unsigned int adjust_size) {
  // Function offsets and sizes come from symbols: every byte read or
  // written must lie inside the view, not only the bytes compared.
  if (fnoffset < 0 || static_cast<section_size_type>(fnoffset) > view_size) return false;
  const section_size_type room = view_size - static_cast<section_size_type>(fnoffset);
  unsigned char *const p = view + fnoffset;
  const auto begins_with = [&](const char *bytes, size_t len, size_t insn_size) {
    return insn_size <= room && std::memcmp(p, bytes, len) == 0;
  };

  if (fnsize > prologue.compare_insn_size &&
      begins_with(prologue.compare, prologue.compare_size, prologue.compare_insn_size)) {
    // Set the carry flag: the limit check always takes the growing path.
    p[0] = 0xf9;
    const std::string fill = target.code_fill(prologue.compare_insn_size - 1);
    std::memcpy(p + 1, fill.data(), prologue.compare_insn_size - 1);
    return true;
  }
  const size_t load_insn_size = prologue.load_size + 4;
  if (fnsize > load_insn_size &&
      (begins_with(prologue.loads[0], prologue.load_size, load_insn_size) ||
       begins_with(prologue.loads[1], prologue.load_size, load_insn_size))) {
    unsigned char *const disp = p + prologue.load_size;
    const uint32_t value = vadeda::Swap_unaligned<32, false>::readval(disp);
    vadeda::Swap_unaligned<32, false>::writeval(disp, value - adjust_size);
    return true;
  }
  return false;
}

void x86_calls_non_split(const X86_split_stack_prologue &prologue, const Target &target,
                         Relobj *object, unsigned int shndx, section_offset_type fnoffset,
                         section_size_type fnsize, unsigned char *view,
                         section_size_type view_size, std::string *from, std::string *to) {
  if (!x86_rewrite_split_stack_prologue(prologue, target, view, view_size, fnoffset, fnsize,
                                        parameters->options().split_stack_adjust_size())) {
    if (!object->has_no_split_stack())
      object->error("failed to match split-stack sequence at section %u offset %0zx", shndx,
                    static_cast<size_t>(fnoffset));
    return;
  }
  *from = "__morestack";
  *to = "__morestack_non_split";
}

}  // namespace mandrel
