// The simple text formats: Motorola S-records (plain and with a symbol
// block), Intel hex, extended Tektronix hex and the write-only Verilog
// memory image.
#ifndef ZEL_HEX_H
#define ZEL_HEX_H

#include "zel-target.h"

extern const zel_target srec_vec;
extern const zel_target symbolsrec_vec;
extern const zel_target verilog_vec;
extern const zel_target tekhex_vec;
extern const zel_target ihex_vec;

// Set by the copier's options: data bytes per written S-record, and whether
// every data record is written as S3 (4-byte addresses).
extern unsigned int Chunk;
extern bool S3Forced;

#endif
