// The PowerPC register save and restore routines that the linker supplies
// to 64-bit code: runs of stores and loads of the general, floating-point
// and vector registers, each ending in the family's tail.
#include <cstring>

#include "mandrel/powerpc.h"

namespace mandrel {

namespace {

template <bool big_endian>
unsigned char *put(unsigned char *p, uint32_t insn) {
  vadeda::Swap_unaligned<32, big_endian>::writeval(p, insn);
  return p + 4;
}

// A store or load of register r at -8 * (32 - r) from the base.
inline uint32_t slot(uint32_t op, int r, int scale = 8) {
  return op + (static_cast<uint32_t>(r) << 21) + 0x10000 - scale * (32 - r);
}

constexpr uint32_t std_0_1 = 0xf8010000, ld_0_1 = 0xe8010000, std_0_12 = 0xf80c0000,
                   ld_0_12 = 0xe80c0000, stfd_0_1 = 0xd8010000, lfd_0_1 = 0xc8010000,
                   li_12_0 = 0x39800000, stvx_0_12_0 = 0x7c0c01ce, lvx_0_12_0 = 0x7c0c00ce,
                   std_0_16_1 = 0xf8010010, ld_0_16_1 = 0xe8010010;

template <bool be> unsigned char *savegpr0(unsigned char *p, int r) { return put<be>(p, slot(std_0_1, r)); }
template <bool be> unsigned char *restgpr0(unsigned char *p, int r) { return put<be>(p, slot(ld_0_1, r)); }
template <bool be> unsigned char *savegpr1(unsigned char *p, int r) { return put<be>(p, slot(std_0_12, r)); }
template <bool be> unsigned char *restgpr1(unsigned char *p, int r) { return put<be>(p, slot(ld_0_12, r)); }
template <bool be> unsigned char *savefpr(unsigned char *p, int r) { return put<be>(p, slot(stfd_0_1, r)); }
template <bool be> unsigned char *restfpr(unsigned char *p, int r) { return put<be>(p, slot(lfd_0_1, r)); }
template <bool be> unsigned char *savevr(unsigned char *p, int r) {
  p = put<be>(p, li_12_0 + 0x10000 - 16 * (32 - r));
  return put<be>(p, stvx_0_12_0 + (static_cast<uint32_t>(r) << 21));
}
template <bool be> unsigned char *restvr(unsigned char *p, int r) {
  p = put<be>(p, li_12_0 + 0x10000 - 16 * (32 - r));
  return put<be>(p, lvx_0_12_0 + (static_cast<uint32_t>(r) << 21));
}

// The tails: the last entry, the link register's save or restore where the
// family takes it, and the return.
template <bool be, unsigned char *(*entry)(unsigned char *, int), bool save_lr>
unsigned char *save_tail(unsigned char *p, int r) {
  p = entry(p, r);
  if (save_lr) p = put<be>(p, std_0_16_1);
  return put<be>(p, ppc_insn::blr);
}
template <bool be, unsigned char *(*entry)(unsigned char *, int)>
unsigned char *rest0_tail(unsigned char *p, int r) {
  p = put<be>(p, ld_0_16_1);
  p = entry(p, r);
  p = put<be>(p, ppc_insn::mtlr_0);
  if (r == 29) {
    p = entry(p, 30);
    p = entry(p, 31);
  }
  return put<be>(p, ppc_insn::blr);
}

}  // namespace

template <int size, bool big_endian>
Output_data_save_res<size, big_endian>::Output_data_save_res(Symbol_table *symtab)
    : Output_section_data_build(4) {
  constexpr bool be = big_endian;
  savres_define(symtab, "_savegpr0_", 14, 31, savegpr0<be>, save_tail<be, savegpr0<be>, true>);
  savres_define(symtab, "_restgpr0_", 14, 29, restgpr0<be>, rest0_tail<be, restgpr0<be>>);
  savres_define(symtab, "_restgpr0_", 30, 31, restgpr0<be>, rest0_tail<be, restgpr0<be>>);
  savres_define(symtab, "_savegpr1_", 14, 31, savegpr1<be>, save_tail<be, savegpr1<be>, false>);
  savres_define(symtab, "_restgpr1_", 14, 31, restgpr1<be>, save_tail<be, restgpr1<be>, false>);
  savres_define(symtab, "_savefpr_", 14, 31, savefpr<be>, save_tail<be, savefpr<be>, true>);
  savres_define(symtab, "_restfpr_", 14, 29, restfpr<be>, rest0_tail<be, restfpr<be>>);
  savres_define(symtab, "_restfpr_", 30, 31, restfpr<be>, rest0_tail<be, restfpr<be>>);
  savres_define(symtab, "._savef", 14, 31, savefpr<be>, save_tail<be, savefpr<be>, false>);
  savres_define(symtab, "._restf", 14, 31, restfpr<be>, save_tail<be, restfpr<be>, false>);
  savres_define(symtab, "_savevr_", 20, 31, savevr<be>, save_tail<be, savevr<be>, false>);
  savres_define(symtab, "_restvr_", 20, 31, restvr<be>, save_tail<be, restvr<be>, false>);
}

template <int size, bool big_endian>
void Output_data_save_res<size, big_endian>::savres_define(Symbol_table *symtab,
                                                           const char *prefix, int lo, int hi,
                                                           Writer entry, Writer tail) {
  char name[16];
  const size_t len = std::strlen(prefix);
  std::memcpy(name, prefix, len);
  name[len + 2] = '\0';
  bool writing = false;
  for (int n = lo; n <= hi; ++n) {
    name[len] = static_cast<char>('0' + n / 10);
    name[len + 1] = static_cast<char>('0' + n % 10);
    const Symbol *sym = symtab->lookup(name, nullptr);
    const bool refd = sym != nullptr && sym->is_undefined();
    writing = writing || refd;
    if (!writing) continue;
    if (contents_.empty()) contents_.resize(savres_max);
    const off_t value = current_data_size();
    unsigned char *const p = contents_.data() + value;
    unsigned char *const end = n == hi ? tail(p, n) : entry(p, n);
    set_current_data_size(end - contents_.data());
    if (refd)
      symtab->define_in_output_data(name, nullptr, Symbol_table::PREDEFINED, this, value,
                                    end - p, vadeda::STT_FUNC, vadeda::STB_GLOBAL,
                                    vadeda::STV_HIDDEN, 0, false, false);
  }
}

template <int size, bool big_endian>
void Output_data_save_res<size, big_endian>::do_write(Output_file *of) {
  const off_t len = data_size();
  if (len == 0) return;
  of->write(offset(), contents_.data(), len);
}

template class Output_data_save_res<64, false>;
template class Output_data_save_res<64, true>;

}  // namespace mandrel
