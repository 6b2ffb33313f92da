// The object writer's 32-bit big-endian form (its defaults), under the
// name the 31-bit S/390 tests use.
#pragma once

#include "mandrel/elf_object_writer.h"

namespace elf32_be {
using namespace elf_writer;
}  // namespace elf32_be
