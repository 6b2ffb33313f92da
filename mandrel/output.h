// The pieces the output file is made of: output data with its address, file
// offset and size, the simple data kinds, output sections and segments, the
// ELF headers, output relocation sections and the global offset table.
#ifndef MANDREL_OUTPUT_H
#define MANDREL_OUTPUT_H

#include "mandrel/output-data.h"
#include "mandrel/output-elf-headers.h"
#include "mandrel/output-file.h"
#include "mandrel/output-got.h"
#include "mandrel/output-reloc.h"
#include "mandrel/output-section.h"
#include "mandrel/output-segment.h"

#endif
