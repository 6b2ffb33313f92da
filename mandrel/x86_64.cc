// The x86-64 back end (with the x32 ABI): its parameters, its selectors and
// the hooks that concern no single relocation.  The relocation scan and
// application, the GOT, PLT and dynamic sections arrive with the output
// side of the linker.
#include <cstring>
#include <string>

#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/symtab.h"
#include "mandrel/target-select.h"
#include "mandrel/target.h"

namespace {

using namespace mandrel;

template <int size>
class Target_x86_64 : public Sized_target<size, false> {
 public:
  enum Got_type {
    GOT_TYPE_STANDARD = 0, GOT_TYPE_TLS_OFFSET = 1, GOT_TYPE_TLS_PAIR = 2, GOT_TYPE_TLS_DESC = 3
  };

  explicit Target_x86_64(const Target::Target_info *info = &x86_64_info)
      : Sized_target<size, false>(info) {}

  unsigned int got_entry_size() const override { return 8; }

 protected:
  std::string do_code_fill(size_t length) const override;
  bool do_is_defined_by_abi(const Symbol *sym) const override {
    return std::strcmp(sym->name(), "__tls_get_addr") == 0;
  }
  bool do_can_check_for_function_pointers() const override {
    return !parameters->options().pie();
  }

 private:
  static const Target::Target_info x86_64_info;
};

template <>
const Target::Target_info Target_x86_64<64>::x86_64_info = {
    64, false, vadeda::EM_X86_64, false, false, true, true, true, '\0', "/lib/ld64.so.1",
    0x400000, 0x1000, 0x1000, false, 0, 0, vadeda::SHN_X86_64_LCOMMON, 0,
    vadeda::SHF_X86_64_LARGE, nullptr, nullptr, "_start", 32,
};

template <>
const Target::Target_info Target_x86_64<32>::x86_64_info = {
    32, false, vadeda::EM_X86_64, false, false, true, true, true, '\0', "/libx32/ldx32.so.1",
    0x400000, 0x1000, 0x1000, false, 0, 0, vadeda::SHN_X86_64_LCOMMON, 0,
    vadeda::SHF_X86_64_LARGE, nullptr, nullptr, "_start", 32,
};

template <int size>
std::string Target_x86_64<size>::do_code_fill(size_t length) const {
  if (length >= 16) {
    // A jump over the gap, then no-ops.
    std::string jmp(5, '\0');
    jmp[0] = static_cast<char>(0xe9);
    const uint32_t disp = static_cast<uint32_t>(length - 5);
    for (int i = 0; i < 4; ++i) jmp[1 + i] = static_cast<char>(disp >> (8 * i));
    return jmp + std::string(length - 5, static_cast<char>(0x90));
  }
  static const char nops[16][16] = {
      {},
      {'\x90'},
      {'\x66', '\x90'},
      {'\x0f', '\x1f', '\x00'},
      {'\x0f', '\x1f', '\x40', '\x00'},
      {'\x0f', '\x1f', '\x44', '\x00', '\x00'},
      {'\x66', '\x0f', '\x1f', '\x44', '\x00', '\x00'},
      {'\x0f', '\x1f', '\x80', '\x00', '\x00', '\x00', '\x00'},
      {'\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00', '\x00', '\x00'},
      {'\x66', '\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00', '\x00', '\x00'},
      {'\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00', '\x00', '\x00'},
      {'\x66', '\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00', '\x00', '\x00'},
      {'\x66', '\x66', '\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00', '\x00',
       '\x00'},
      {'\x66', '\x66', '\x66', '\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00', '\x00', '\x00',
       '\x00', '\x00'},
      {'\x66', '\x66', '\x66', '\x66', '\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00', '\x00',
       '\x00', '\x00', '\x00'},
      {'\x66', '\x66', '\x66', '\x66', '\x66', '\x66', '\x2e', '\x0f', '\x1f', '\x84', '\x00',
       '\x00', '\x00', '\x00', '\x00'},
  };
  return std::string(nops[length], length);
}

// The selectors, registered without the operating-system variants for now:
// each carries its own output-format name.
template <int size>
class Target_selector_x86_64 : public Target_selector {
 public:
  Target_selector_x86_64()
      : Target_selector(vadeda::EM_X86_64, size, false,
                        size == 64 ? "elf64-x86-64" : "elf32-x86-64",
                        size == 64 ? "elf_x86_64" : "elf32_x86_64") {}

 protected:
  Target *do_instantiate_target() override { return new Target_x86_64<size>(); }
};

}  // namespace

namespace mandrel {

// The 64-bit selector first, so that the x32 one comes before it in the list.
void register_x86_64_target_selectors() {
  static Target_selector_x86_64<64> target_selector_x86_64;
  static Target_selector_x86_64<32> target_selector_x32;
}

}  // namespace mandrel
