// Reading the debugging symbols of a COFF symbol table (storage classes,
// type words and auxiliary entries) into the generic debugging model.
#include <cstring>
#include <vector>

#include "coff-zel.h"
#include "debug.h"
#include "smallprog.h"

namespace {

// The storage classes by their numbers; the shared header's list is not
// complete for these.
namespace sc {
enum : int {
  C_EFCN = 255,
  C_AUTO = 1,
  C_EXT = 2,
  C_STAT = 3,
  C_REG = 4,
  C_EXTDEF = 5,
  C_ULABEL = 7,
  C_MOS = 8,
  C_ARG = 9,
  C_STRTAG = 10,
  C_MOU = 11,
  C_UNTAG = 12,
  C_TPDEF = 13,
  C_USTATIC = 14,
  C_ENTAG = 15,
  C_MOE = 16,
  C_REGPARM = 17,
  C_FIELD = 18,
  C_BLOCK = 100,
  C_FCN = 101,
  C_EOS = 102,
  C_FILE = 103,
  C_LINE = 104,
  C_ALIAS = 105,
  C_HIDDEN = 106,
  C_WEAKEXT = 127,
};
}  // namespace sc

enum : int {
  T_NULL, T_VOID, T_CHAR, T_SHORT, T_INT, T_LONG, T_FLOAT, T_DOUBLE, T_STRUCT, T_UNION,
  T_ENUM, T_MOE, T_UCHAR, T_USHORT, T_UINT, T_ULONG, T_LNGDBL,
};

constexpr int basic_count = T_LNGDBL + 1;

// Nesting of member types that name no tag (a struct whose members are
// structs without tags, and so on) beyond which the symbols are refused.
constexpr int max_struct_nesting = 200;

struct coff_symbols {
  asymbol **syms;
  long symcount;
  long symno;
  long coff_symno;
};

// One slot per raw COFF symbol, sized by the file's symbol count: a slot
// holds the type that the symbol of that index defines.
struct coff_types {
  // Kept with the model: indirect types point into the slots.
  debug_type *slots;
  unsigned long slot_count;
  debug_type basic[basic_count];
  int nesting;
};

struct type_masks {
  unsigned int btmask, btshft, tmask, tshift;
};

debug_type *coff_get_slot(coff_types *types, long indx) {
  if (indx < 0 || static_cast<unsigned long>(indx) >= types->slot_count) {
    non_fatal("Excessively large slot index: %lx", static_cast<unsigned long>(indx));
    return nullptr;
  }
  return &types->slots[indx];
}

bool external_coff_symbol_p(int sym_class) { return sym_class == sc::C_EXT || sym_class == sc::C_WEAKEXT; }

zel_vma address_of(const asymbol *sym) {
  return sym->value + (sym->section != nullptr ? sym->section->vma : 0);
}

// Reads the next symbol's raw record and first auxiliary entry.
bool next_symbol(zel *azel, coff_symbols *symbols, asymbol **psym, long *pthis_coff,
                 internal_syment *syment, internal_auxent *auxent, bool *has_aux) {
  asymbol *sym = symbols->syms[symbols->symno];
  if (!zel_coff_get_syment(azel, sym, syment)) {
    non_fatal("zel_coff_get_syment failed: %s", zel_errmsg(zel_get_error()));
    return false;
  }
  *pthis_coff = symbols->coff_symno;
  ++symbols->symno;
  symbols->coff_symno += 1 + syment->n_numaux;
  *has_aux = false;
  if (syment->n_numaux > 0) {
    if (!zel_coff_get_auxent(azel, sym, 0, auxent)) {
      non_fatal("zel_coff_get_auxent failed: %s", zel_errmsg(zel_get_error()));
      return false;
    }
    *has_aux = true;
  }
  *psym = sym;
  return true;
}

debug_type parse_coff_type(zel *azel, coff_symbols *symbols, coff_types *types,
                           const type_masks &m, long coff_symno, int ntype,
                           internal_auxent *pauxent, bool useaux, void *dhandle);

debug_type parse_coff_struct_type(zel *azel, coff_symbols *symbols, coff_types *types,
                                  const type_masks &m, int ntype, internal_auxent *pauxent,
                                  void *dhandle) {
  const long symend = pauxent->x_sym.x_fcnary.x_fcn.x_endndx.l;
  std::vector<debug_field> fields;
  bool done = false;
  while (!done && symbols->coff_symno < symend && symbols->symno < symbols->symcount) {
    asymbol *sym;
    long this_coff;
    internal_syment syment;
    internal_auxent auxent;
    bool has_aux;
    if (!next_symbol(azel, symbols, &sym, &this_coff, &syment, &auxent, &has_aux)) return nullptr;
    zel_vma bitpos = 0, bitsize = 0;
    switch (syment.n_sclass) {
      case sc::C_MOS:
      case sc::C_MOU:
        bitpos = 8 * address_of(sym);
        break;
      case sc::C_FIELD:
        bitpos = address_of(sym);
        bitsize = has_aux ? auxent.x_sym.x_misc.x_lnsz.x_size : 0;
        break;
      case sc::C_EOS:
        done = true;
        continue;
      default:
        break;
    }
    debug_type ftype = parse_coff_type(azel, symbols, types, m, this_coff, syment.n_type,
                                       has_aux ? &auxent : nullptr, true, dhandle);
    if (ftype == nullptr) return nullptr;
    fields.push_back(
        debug_make_field(dhandle, sym->name, ftype, bitpos, bitsize, DEBUG_VISIBILITY_PUBLIC));
  }
  debug_field *array = static_cast<debug_field *>(debug_alloc((fields.size() + 1) * sizeof(debug_field)));
  for (std::size_t i = 0; i < fields.size(); ++i) array[i] = fields[i];
  return debug_make_struct_type(dhandle, ntype == T_STRUCT, pauxent->x_sym.x_misc.x_lnsz.x_size,
                                array);
}

debug_type parse_coff_enum_type(zel *azel, coff_symbols *symbols, internal_auxent *pauxent,
                                void *dhandle) {
  const long symend = pauxent->x_sym.x_fcnary.x_fcn.x_endndx.l;
  std::vector<const char *> names;
  std::vector<zel_signed_vma> values;
  bool done = false;
  while (!done && symbols->coff_symno < symend && symbols->symno < symbols->symcount) {
    asymbol *sym;
    long this_coff;
    internal_syment syment;
    internal_auxent auxent;
    bool has_aux;
    if (!next_symbol(azel, symbols, &sym, &this_coff, &syment, &auxent, &has_aux)) return nullptr;
    if (syment.n_sclass == sc::C_MOE) {
      names.push_back(sym->name);
      values.push_back(static_cast<zel_signed_vma>(address_of(sym)));
    } else if (syment.n_sclass == sc::C_EOS) {
      done = true;
    }
  }
  const char **n = static_cast<const char **>(debug_alloc((names.size() + 1) * sizeof(char *)));
  zel_signed_vma *v =
      static_cast<zel_signed_vma *>(debug_alloc((values.size() + 1) * sizeof(zel_signed_vma)));
  for (std::size_t i = 0; i < names.size(); ++i) {
    n[i] = names[i];
    v[i] = values[i];
  }
  return debug_make_enum_type(dhandle, n, v);
}

debug_type parse_coff_base_type(zel *azel, coff_symbols *symbols, coff_types *types,
                                const type_masks &m, long coff_symno, int ntype,
                                internal_auxent *pauxent, bool useaux, void *dhandle) {
  if (ntype >= 0 && ntype < basic_count && types->basic[ntype] != nullptr)
    return types->basic[ntype];
  // The named base types by code: v void, i signed, u unsigned, f float;
  // struct, union, enum and the rest are made below.
  struct basic_row {
    char kind;
    unsigned int size;
    const char *name;
  };
  static const basic_row rows[basic_count] = {
      {'v', 0, "void"},          {'v', 0, "void"},           {'i', 1, "char"},
      {'i', 2, "short"},         {'i', 4, "int"},            {'i', 4, "long"},
      {'f', 4, "float"},         {'f', 8, "double"},         {0, 0, nullptr},
      {0, 0, nullptr},           {0, 0, nullptr},            {0, 0, nullptr},
      {'u', 1, "unsigned char"}, {'u', 2, "unsigned short"}, {'u', 4, "unsigned int"},
      {'u', 4, "unsigned long"}, {'f', 12, "long double"},
  };
  if (ntype >= 0 && ntype < basic_count && rows[ntype].kind != 0) {
    const basic_row &r = rows[ntype];
    debug_type t = r.kind == 'v'   ? debug_make_void_type(dhandle)
                   : r.kind == 'f' ? debug_make_float_type(dhandle, r.size)
                                   : debug_make_int_type(dhandle, r.size, r.kind == 'u');
    t = debug_name_type(dhandle, r.name, t);
    types->basic[ntype] = t;
    return t;
  }
  debug_type ret = nullptr;
  switch (ntype) {
    case T_STRUCT:
    case T_UNION:
    case T_ENUM: {
      // Member types without tags recurse once per level.
      if (++types->nesting > max_struct_nesting) {
        --types->nesting;
        non_fatal("parse_coff_type: types nested too deep");
        return nullptr;
      }
      if (ntype == T_ENUM)
        ret = pauxent != nullptr && useaux
                  ? parse_coff_enum_type(azel, symbols, pauxent, dhandle)
                  : debug_make_enum_type(dhandle, nullptr, nullptr);
      else
        ret = pauxent != nullptr && useaux
                  ? parse_coff_struct_type(azel, symbols, types, m, ntype, pauxent, dhandle)
                  : debug_make_struct_type(dhandle, ntype == T_STRUCT, 0, nullptr);
      --types->nesting;
      if (ret == nullptr) return nullptr;
      debug_type *slot = coff_get_slot(types, coff_symno);
      if (slot == nullptr) return nullptr;
      *slot = ret;
      return ret;
    }
    default:
      // T_MOE and codes beyond the table: a plain void without a name.
      ret = debug_make_void_type(dhandle);
      if (ntype >= 0 && ntype < basic_count) types->basic[ntype] = ret;
      return ret;
  }
}

int strip_derivation(const type_masks &m, int ntype) {
  return static_cast<int>(((static_cast<unsigned int>(ntype) >> m.tshift) & ~m.btmask) |
                          (static_cast<unsigned int>(ntype) & m.btmask));
}

debug_type parse_coff_type(zel *azel, coff_symbols *symbols, coff_types *types,
                           const type_masks &m, long coff_symno, int ntype,
                           internal_auxent *pauxent, bool useaux, void *dhandle) {
  if ((static_cast<unsigned int>(ntype) & ~m.btmask) != 0) {
    const int newtype = strip_derivation(m, ntype);
    const unsigned int derived = static_cast<unsigned int>(ntype) & m.tmask;
    if (derived == (1u << m.btshft)) {
      debug_type t =
          parse_coff_type(azel, symbols, types, m, coff_symno, newtype, pauxent, useaux, dhandle);
      return t == nullptr ? nullptr : debug_make_pointer_type(dhandle, t);
    }
    if (derived == (2u << m.btshft)) {
      debug_type t =
          parse_coff_type(azel, symbols, types, m, coff_symno, newtype, pauxent, useaux, dhandle);
      return t == nullptr ? nullptr : debug_make_function_type(dhandle, t, nullptr, false);
    }
    if (derived == (3u << m.btshft)) {
      zel_signed_vma high = -1;
      if (pauxent != nullptr) {
        unsigned short *dim = pauxent->x_sym.x_fcnary.x_ary.x_dimen;
        high = static_cast<zel_signed_vma>(dim[0]) - 1;
        // Each level of the array takes the next dimension.
        std::memmove(dim, dim + 1, 3 * sizeof dim[0]);
        dim[3] = 0;
      }
      debug_type element =
          parse_coff_type(azel, symbols, types, m, coff_symno, newtype, pauxent, false, dhandle);
      if (element == nullptr) return nullptr;
      debug_type index = parse_coff_base_type(azel, symbols, types, m, coff_symno, T_INT, nullptr,
                                              false, dhandle);
      if (index == nullptr) return nullptr;
      return debug_make_array_type(dhandle, element, index, 0, high, false);
    }
    non_fatal("parse_coff_type: Bad type code 0x%x", static_cast<unsigned int>(ntype));
    return nullptr;
  }
  if (pauxent != nullptr && pauxent->x_sym.x_tagndx.l > 0) {
    debug_type *slot = coff_get_slot(types, pauxent->x_sym.x_tagndx.l);
    if (slot == nullptr) return nullptr;
    if (*slot != nullptr) return *slot;
    return debug_make_indirect_type(dhandle, slot, nullptr);
  }
  return parse_coff_base_type(azel, symbols, types, m, coff_symno, ntype, pauxent, useaux,
                              dhandle);
}

bool parse_coff_symbol(coff_types *types, asymbol *sym, long coff_symno,
                       const internal_syment &syment, void *dhandle, debug_type type,
                       bool within_function) {
  const zel_vma addr = address_of(sym);
  const char *name = sym->name;
  switch (syment.n_sclass) {
    case sc::C_AUTO:
      return debug_record_variable(dhandle, name, type, DEBUG_LOCAL, addr);
    case sc::C_EXT:
    case sc::C_WEAKEXT:
      return debug_record_variable(dhandle, name, type, DEBUG_GLOBAL, addr);
    case sc::C_STAT:
      return debug_record_variable(dhandle, name, type,
                                   within_function ? DEBUG_LOCAL_STATIC : DEBUG_STATIC, addr);
    case sc::C_REG:
      return debug_record_variable(dhandle, name, type, DEBUG_REGISTER, addr);
    case sc::C_ARG:
      return debug_record_parameter(dhandle, name, type, DEBUG_PARM_STACK, addr);
    case sc::C_REGPARM:
      return debug_record_parameter(dhandle, name, type, DEBUG_PARM_REG, addr);
    case sc::C_TPDEF:
      return debug_name_type(dhandle, name, type) != nullptr;
    case sc::C_STRTAG:
    case sc::C_UNTAG:
    case sc::C_ENTAG: {
      debug_type tagged = debug_tag_type(dhandle, name, type);
      if (tagged == nullptr) return false;
      debug_type *slot = coff_get_slot(types, coff_symno);
      if (slot == nullptr) return false;
      *slot = tagged;
      return true;
    }
    default:
      return true;
  }
}

bool is_name(const asymbol *sym, const char *name) { return std::strcmp(sym->name, name) == 0; }

}  // namespace

zel_boolean parse_coff(zel *azel, asymbol **syms, long symcount, void *dhandle) {
  if (symcount < 1) return true;
  coff_symbols symbols = {syms, symcount, 0, 0};
  coff_types types = {};
  // Slot indexes name raw COFF symbols, so the raw count bounds them.
  const coff_tdata *cdata = coff_data(azel);
  const unsigned long raw_count =
      cdata != nullptr && cdata->raw_syment_count > 0 ? cdata->raw_syment_count
                                                      : static_cast<unsigned long>(symcount);
  types.slots = static_cast<debug_type *>(debug_alloc(raw_count * sizeof(debug_type)));
  types.slot_count = raw_count;
  type_masks m = {0xf, 4, 0x30, 2};
  if (cdata != nullptr && cdata->local_n_btmask != 0)
    m = {cdata->local_n_btmask, cdata->local_n_btshft, cdata->local_n_tmask,
         cdata->local_n_tshift};

  const char *fnname = nullptr;
  int fnclass = 0, fntype = 0;
  zel_vma fnend = 0;
  alent *linenos = nullptr;
  bool within_function = false;
  long next_c_file = -1;
  bool have_file = false;

  while (symbols.symno < symcount) {
    asymbol *sym;
    long this_coff;
    internal_syment syment;
    internal_auxent auxent;
    bool has_aux;
    if (!next_symbol(azel, &symbols, &sym, &this_coff, &syment, &auxent, &has_aux)) return false;
    internal_auxent *paux = has_aux ? &auxent : nullptr;

    // Compilers that write their file symbol last, or none at all, leave the
    // symbols before it without a unit: they are globals too.
    if ((this_coff == next_c_file || (next_c_file == -1 && !have_file)) &&
        syment.n_sclass != sc::C_FILE) {
      if (!debug_set_filename(dhandle, "*globals*")) return false;
      have_file = true;
    }

    switch (syment.n_sclass) {
      case sc::C_EFCN:
      case sc::C_EXTDEF:
      case sc::C_ULABEL:
      case sc::C_USTATIC:
      case sc::C_LINE:
      case sc::C_ALIAS:
      case sc::C_HIDDEN:
        continue;
      case sc::C_FILE:
        next_c_file = static_cast<long>(syment.n_value);
        if (!debug_set_filename(dhandle, sym->name)) return false;
        have_file = true;
        continue;
      case sc::C_STAT:
        if (syment.n_type == T_NULL) continue;
        [[fallthrough]];
      case sc::C_EXT:
      case sc::C_WEAKEXT:
        if ((static_cast<unsigned int>(syment.n_type) & m.tmask) == (2u << m.btshft)) {
          fnname = sym->name;
          fnclass = syment.n_sclass;
          fntype = syment.n_type;
          fnend = paux != nullptr ? address_of(sym) + static_cast<zel_vma>(auxent.x_sym.x_misc.x_fsize)
                                  : 0;
          linenos = azel->xvec->_get_lineno(azel, sym);
          continue;
        }
        break;
      case sc::C_BLOCK:
        if (is_name(sym, ".bb")) {
          if (!debug_start_block(dhandle, address_of(sym))) return false;
        } else if (is_name(sym, ".eb")) {
          if (!debug_end_block(dhandle, address_of(sym))) return false;
        }
        continue;
      case sc::C_FCN:
        if (is_name(sym, ".bf")) {
          if (fnname == nullptr) {
            non_fatal("%ld: .bf without preceding function", this_coff);
            return false;
          }
          debug_type type = parse_coff_type(azel, &symbols, &types, m, this_coff,
                                            strip_derivation(m, fntype), paux, false, dhandle);
          if (type == nullptr) return false;
          if (!debug_record_function(dhandle, fnname, type, external_coff_symbol_p(fnclass),
                                     address_of(sym)))
            return false;
          if (linenos != nullptr) {
            const unsigned int base = paux != nullptr ? auxent.x_sym.x_misc.x_lnsz.x_lnno - 1u : 0;
            const zel_vma secaddr = sym->section != nullptr ? sym->section->vma : 0;
            for (alent *l = linenos + 1; l->line_number != 0; ++l)
              if (!debug_record_line(dhandle, base + l->line_number, l->u.offset + secaddr))
                return false;
          }
          fnname = nullptr;
          linenos = nullptr;
          fnclass = 0;
          fntype = 0;
          within_function = true;
        } else if (is_name(sym, ".ef")) {
          if (!within_function) {
            non_fatal("%ld: unexpected .ef\n", this_coff);
            return false;
          }
          zel_vma end = address_of(sym);
          if (fnend > end) end = fnend;
          if (!debug_end_function(dhandle, end)) return false;
          fnend = 0;
          within_function = false;
        }
        continue;
      default:
        break;
    }
    debug_type type = parse_coff_type(azel, &symbols, &types, m, this_coff, syment.n_type, paux,
                                      true, dhandle);
    if (type == nullptr) return false;
    if (!parse_coff_symbol(&types, sym, this_coff, syment, dhandle, type, within_function))
      return false;
  }
  return true;
}
