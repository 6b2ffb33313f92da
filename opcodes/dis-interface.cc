// The disassembler-info record's initialiser, its default callbacks over a
// buffer in memory, and the choice of entry point by architecture.
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "dis-asm.h"
#include "zel.h"

namespace {

// Read failures are reported as the I/O error number.
constexpr int read_error_status = EIO;

}  // namespace

void init_disassemble_info(disassemble_info *dinfo, void *stream, fprintf_ftype fprintf_func) {
  std::memset(dinfo, 0, sizeof *dinfo);
  dinfo->flavour = zel_target_unknown_flavour;
  dinfo->arch = zel_arch_unknown;
  dinfo->endian = ZEL_ENDIAN_UNKNOWN;
  dinfo->endian_code = ZEL_ENDIAN_UNKNOWN;
  dinfo->display_endian = ZEL_ENDIAN_UNKNOWN;
  dinfo->octets_per_byte = 1;
  dinfo->stop_vma = 0;
  dinfo->fprintf_func = fprintf_func;
  dinfo->stream = stream;
  dinfo->read_memory_func = buffer_read_memory;
  dinfo->memory_error_func = perror_memory;
  dinfo->print_address_func = generic_print_address;
  dinfo->symbol_at_address_func = generic_symbol_at_address;
  dinfo->symbol_is_valid = generic_symbol_is_valid;
}

int buffer_read_memory(zel_vma memaddr, zel_byte *myaddr, unsigned int length,
                       disassemble_info *dinfo) {
  const unsigned int opb = dinfo->octets_per_byte ? dinfo->octets_per_byte : 1;
  const zel_vma units = dinfo->buffer_length / opb;
  if (memaddr < dinfo->buffer_vma)
    return read_error_status;
  const zel_vma offset = memaddr - dinfo->buffer_vma;
  const zel_vma wanted = length / opb;
  // Written so that no sum can wrap around.
  if (offset > units || wanted > units - offset)
    return read_error_status;
  if (dinfo->stop_vma != 0 &&
      (memaddr >= dinfo->stop_vma || wanted > dinfo->stop_vma - memaddr))
    return read_error_status;
  std::memcpy(myaddr, dinfo->buffer + offset * opb, length);
  return 0;
}

void perror_memory(int status, zel_vma memaddr, disassemble_info *dinfo) {
  // A caller that decodes without printing has nothing to report through.
  if (dinfo->fprintf_func == nullptr)
    return;
  if (status != read_error_status)
    dinfo->fprintf_func(dinfo->stream, "Unknown error %d\n", status);
  else
    dinfo->fprintf_func(dinfo->stream, "Address 0x%016" PRIx64 " is out of bounds.\n",
                        static_cast<uint64_t>(memaddr));
}

void generic_print_address(zel_vma addr, disassemble_info *dinfo) {
  dinfo->fprintf_func(dinfo->stream, "0x%016" PRIx64, static_cast<uint64_t>(addr));
}

int generic_symbol_at_address(zel_vma, disassemble_info *) { return 1; }

zel_boolean generic_symbol_is_valid(asymbol *, disassemble_info *) { return true; }

disassembler_ftype disassembler_for_architecture(zel_architecture arch) {
  switch (arch) {
    case zel_arch_i386:
    case zel_arch_l1om:
    case zel_arch_k1om:
    case zel_arch_iamcu:
      return print_insn_i386;
    default:
      return nullptr;
  }
}

disassembler_ftype disassembler(zel *file) {
  if (file == nullptr || file->arch_info == nullptr)
    return nullptr;
  return disassembler_for_architecture(file->arch_info->arch);
}

void disassemble_init_for_target(disassemble_info *) {}

void disassembler_usage(FILE *stream) { print_i386_disassembler_options(stream); }
