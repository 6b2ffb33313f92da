// Look-ups from DWARF constants to their names. The names are made from the
// enumerators themselves, so a name can never disagree with dwarf2.h; a
// value listed twice in a switch, or one beyond an indexed table, fails to
// compile.
#include "quill/dwarfnames.h"

#include <array>
#include <cstddef>

#include "dwarf2.h"

#define DWARF_CASE(constant) \
  case constant:             \
    return #constant;
#define DWARF_NAME(constant) \
  named_value { constant, #constant }

namespace {

struct named_value {
  unsigned value;
  const char *name;
};

// The small, nearly full ranges are indexed directly; the entries nobody
// assigned stay null.
template <std::size_t Size, std::size_t Count>
constexpr std::array<const char *, Size> index_by_value(
    const std::array<named_value, Count> &list) {
  std::array<const char *, Size> table{};
  for (const named_value &entry : list) table[entry.value] = entry.name;
  return table;
}

template <std::size_t Size>
const char *look_up(const std::array<const char *, Size> &table,
                    unsigned value) {
  return value < Size ? table[value] : nullptr;
}

// The largest named value of each indexed table sizes it.
constexpr std::size_t op_table_size = DW_OP_GNU_const_index + 1;
constexpr std::size_t ate_table_size = DW_ATE_HP_VAX_complex_float_d + 1;
constexpr std::size_t cfa_table_size = DW_CFA_restore + 1;

constexpr std::array op_names = index_by_value<op_table_size>(std::array{
    DWARF_NAME(DW_OP_addr),
    DWARF_NAME(DW_OP_deref),
    DWARF_NAME(DW_OP_const1u),
    DWARF_NAME(DW_OP_const1s),
    DWARF_NAME(DW_OP_const2u),
    DWARF_NAME(DW_OP_const2s),
    DWARF_NAME(DW_OP_const4u),
    DWARF_NAME(DW_OP_const4s),
    DWARF_NAME(DW_OP_const8u),
    DWARF_NAME(DW_OP_const8s),
    DWARF_NAME(DW_OP_constu),
    DWARF_NAME(DW_OP_consts),
    DWARF_NAME(DW_OP_dup),
    DWARF_NAME(DW_OP_drop),
    DWARF_NAME(DW_OP_over),
    DWARF_NAME(DW_OP_pick),
    DWARF_NAME(DW_OP_swap),
    DWARF_NAME(DW_OP_rot),
    DWARF_NAME(DW_OP_xderef),
    DWARF_NAME(DW_OP_abs),
    DWARF_NAME(DW_OP_and),
    DWARF_NAME(DW_OP_div),
    DWARF_NAME(DW_OP_minus),
    DWARF_NAME(DW_OP_mod),
    DWARF_NAME(DW_OP_mul),
    DWARF_NAME(DW_OP_neg),
    DWARF_NAME(DW_OP_not),
    DWARF_NAME(DW_OP_or),
    DWARF_NAME(DW_OP_plus),
    DWARF_NAME(DW_OP_plus_uconst),
    DWARF_NAME(DW_OP_shl),
    DWARF_NAME(DW_OP_shr),
    DWARF_NAME(DW_OP_shra),
    DWARF_NAME(DW_OP_xor),
    DWARF_NAME(DW_OP_bra),
    DWARF_NAME(DW_OP_eq),
    DWARF_NAME(DW_OP_ge),
    DWARF_NAME(DW_OP_gt),
    DWARF_NAME(DW_OP_le),
    DWARF_NAME(DW_OP_lt),
    DWARF_NAME(DW_OP_ne),
    DWARF_NAME(DW_OP_skip),
    DWARF_NAME(DW_OP_lit0),
    DWARF_NAME(DW_OP_lit1),
    DWARF_NAME(DW_OP_lit2),
    DWARF_NAME(DW_OP_lit3),
    DWARF_NAME(DW_OP_lit4),
    DWARF_NAME(DW_OP_lit5),
    DWARF_NAME(DW_OP_lit6),
    DWARF_NAME(DW_OP_lit7),
    DWARF_NAME(DW_OP_lit8),
    DWARF_NAME(DW_OP_lit9),
    DWARF_NAME(DW_OP_lit10),
    DWARF_NAME(DW_OP_lit11),
    DWARF_NAME(DW_OP_lit12),
    DWARF_NAME(DW_OP_lit13),
    DWARF_NAME(DW_OP_lit14),
    DWARF_NAME(DW_OP_lit15),
    DWARF_NAME(DW_OP_lit16),
    DWARF_NAME(DW_OP_lit17),
    DWARF_NAME(DW_OP_lit18),
    DWARF_NAME(DW_OP_lit19),
    DWARF_NAME(DW_OP_lit20),
    DWARF_NAME(DW_OP_lit21),
    DWARF_NAME(DW_OP_lit22),
    DWARF_NAME(DW_OP_lit23),
    DWARF_NAME(DW_OP_lit24),
    DWARF_NAME(DW_OP_lit25),
    DWARF_NAME(DW_OP_lit26),
    DWARF_NAME(DW_OP_lit27),
    DWARF_NAME(DW_OP_lit28),
    DWARF_NAME(DW_OP_lit29),
    DWARF_NAME(DW_OP_lit30),
    DWARF_NAME(DW_OP_lit31),
    DWARF_NAME(DW_OP_reg0),
    DWARF_NAME(DW_OP_reg1),
    DWARF_NAME(DW_OP_reg2),
    DWARF_NAME(DW_OP_reg3),
    DWARF_NAME(DW_OP_reg4),
    DWARF_NAME(DW_OP_reg5),
    DWARF_NAME(DW_OP_reg6),
    DWARF_NAME(DW_OP_reg7),
    DWARF_NAME(DW_OP_reg8),
    DWARF_NAME(DW_OP_reg9),
    DWARF_NAME(DW_OP_reg10),
    DWARF_NAME(DW_OP_reg11),
    DWARF_NAME(DW_OP_reg12),
    DWARF_NAME(DW_OP_reg13),
    DWARF_NAME(DW_OP_reg14),
    DWARF_NAME(DW_OP_reg15),
    DWARF_NAME(DW_OP_reg16),
    DWARF_NAME(DW_OP_reg17),
    DWARF_NAME(DW_OP_reg18),
    DWARF_NAME(DW_OP_reg19),
    DWARF_NAME(DW_OP_reg20),
    DWARF_NAME(DW_OP_reg21),
    DWARF_NAME(DW_OP_reg22),
    DWARF_NAME(DW_OP_reg23),
    DWARF_NAME(DW_OP_reg24),
    DWARF_NAME(DW_OP_reg25),
    DWARF_NAME(DW_OP_reg26),
    DWARF_NAME(DW_OP_reg27),
    DWARF_NAME(DW_OP_reg28),
    DWARF_NAME(DW_OP_reg29),
    DWARF_NAME(DW_OP_reg30),
    DWARF_NAME(DW_OP_reg31),
    DWARF_NAME(DW_OP_breg0),
    DWARF_NAME(DW_OP_breg1),
    DWARF_NAME(DW_OP_breg2),
    DWARF_NAME(DW_OP_breg3),
    DWARF_NAME(DW_OP_breg4),
    DWARF_NAME(DW_OP_breg5),
    DWARF_NAME(DW_OP_breg6),
    DWARF_NAME(DW_OP_breg7),
    DWARF_NAME(DW_OP_breg8),
    DWARF_NAME(DW_OP_breg9),
    DWARF_NAME(DW_OP_breg10),
    DWARF_NAME(DW_OP_breg11),
    DWARF_NAME(DW_OP_breg12),
    DWARF_NAME(DW_OP_breg13),
    DWARF_NAME(DW_OP_breg14),
    DWARF_NAME(DW_OP_breg15),
    DWARF_NAME(DW_OP_breg16),
    DWARF_NAME(DW_OP_breg17),
    DWARF_NAME(DW_OP_breg18),
    DWARF_NAME(DW_OP_breg19),
    DWARF_NAME(DW_OP_breg20),
    DWARF_NAME(DW_OP_breg21),
    DWARF_NAME(DW_OP_breg22),
    DWARF_NAME(DW_OP_breg23),
    DWARF_NAME(DW_OP_breg24),
    DWARF_NAME(DW_OP_breg25),
    DWARF_NAME(DW_OP_breg26),
    DWARF_NAME(DW_OP_breg27),
    DWARF_NAME(DW_OP_breg28),
    DWARF_NAME(DW_OP_breg29),
    DWARF_NAME(DW_OP_breg30),
    DWARF_NAME(DW_OP_breg31),
    DWARF_NAME(DW_OP_regx),
    DWARF_NAME(DW_OP_fbreg),
    DWARF_NAME(DW_OP_bregx),
    DWARF_NAME(DW_OP_piece),
    DWARF_NAME(DW_OP_deref_size),
    DWARF_NAME(DW_OP_xderef_size),
    DWARF_NAME(DW_OP_nop),
    DWARF_NAME(DW_OP_push_object_address),
    DWARF_NAME(DW_OP_call2),
    DWARF_NAME(DW_OP_call4),
    DWARF_NAME(DW_OP_call_ref),
    DWARF_NAME(DW_OP_form_tls_address),
    DWARF_NAME(DW_OP_call_frame_cfa),
    DWARF_NAME(DW_OP_bit_piece),
    DWARF_NAME(DW_OP_implicit_value),
    DWARF_NAME(DW_OP_stack_value),
    DWARF_NAME(DW_OP_GNU_push_tls_address),
    DWARF_NAME(DW_OP_HP_is_value),
    DWARF_NAME(DW_OP_HP_fltconst4),
    DWARF_NAME(DW_OP_HP_fltconst8),
    DWARF_NAME(DW_OP_HP_mod_range),
    DWARF_NAME(DW_OP_HP_unmod_range),
    DWARF_NAME(DW_OP_HP_tls),
    DWARF_NAME(DW_OP_GNU_uninit),
    DWARF_NAME(DW_OP_GNU_encoded_addr),
    DWARF_NAME(DW_OP_GNU_implicit_pointer),
    DWARF_NAME(DW_OP_GNU_entry_value),
    DWARF_NAME(DW_OP_GNU_const_type),
    DWARF_NAME(DW_OP_GNU_regval_type),
    DWARF_NAME(DW_OP_GNU_deref_type),
    DWARF_NAME(DW_OP_GNU_convert),
    DWARF_NAME(DW_OP_PGI_omp_thread_num),
    DWARF_NAME(DW_OP_GNU_reinterpret),
    DWARF_NAME(DW_OP_GNU_parameter_ref),
    DWARF_NAME(DW_OP_GNU_addr_index),
    DWARF_NAME(DW_OP_GNU_const_index),
});

constexpr std::array ate_names = index_by_value<ate_table_size>(std::array{
    DWARF_NAME(DW_ATE_void),
    DWARF_NAME(DW_ATE_address),
    DWARF_NAME(DW_ATE_boolean),
    DWARF_NAME(DW_ATE_complex_float),
    DWARF_NAME(DW_ATE_float),
    DWARF_NAME(DW_ATE_signed),
    DWARF_NAME(DW_ATE_signed_char),
    DWARF_NAME(DW_ATE_unsigned),
    DWARF_NAME(DW_ATE_unsigned_char),
    DWARF_NAME(DW_ATE_imaginary_float),
    DWARF_NAME(DW_ATE_packed_decimal),
    DWARF_NAME(DW_ATE_numeric_string),
    DWARF_NAME(DW_ATE_edited),
    DWARF_NAME(DW_ATE_signed_fixed),
    DWARF_NAME(DW_ATE_unsigned_fixed),
    DWARF_NAME(DW_ATE_decimal_float),
    DWARF_NAME(DW_ATE_UTF),
    DWARF_NAME(DW_ATE_HP_float80),
    DWARF_NAME(DW_ATE_HP_complex_float80),
    DWARF_NAME(DW_ATE_HP_float128),
    DWARF_NAME(DW_ATE_HP_complex_float128),
    DWARF_NAME(DW_ATE_HP_floathpintel),
    DWARF_NAME(DW_ATE_HP_imaginary_float80),
    DWARF_NAME(DW_ATE_HP_imaginary_float128),
    DWARF_NAME(DW_ATE_HP_VAX_float),
    DWARF_NAME(DW_ATE_HP_VAX_float_d),
    DWARF_NAME(DW_ATE_HP_packed_decimal),
    DWARF_NAME(DW_ATE_HP_zoned_decimal),
    DWARF_NAME(DW_ATE_HP_edited),
    DWARF_NAME(DW_ATE_HP_signed_fixed),
    DWARF_NAME(DW_ATE_HP_unsigned_fixed),
    DWARF_NAME(DW_ATE_HP_VAX_complex_float),
    DWARF_NAME(DW_ATE_HP_VAX_complex_float_d),
});

constexpr std::array cfa_names = index_by_value<cfa_table_size>(std::array{
    DWARF_NAME(DW_CFA_nop),
    DWARF_NAME(DW_CFA_set_loc),
    DWARF_NAME(DW_CFA_advance_loc1),
    DWARF_NAME(DW_CFA_advance_loc2),
    DWARF_NAME(DW_CFA_advance_loc4),
    DWARF_NAME(DW_CFA_offset_extended),
    DWARF_NAME(DW_CFA_restore_extended),
    DWARF_NAME(DW_CFA_undefined),
    DWARF_NAME(DW_CFA_same_value),
    DWARF_NAME(DW_CFA_register),
    DWARF_NAME(DW_CFA_remember_state),
    DWARF_NAME(DW_CFA_restore_state),
    DWARF_NAME(DW_CFA_def_cfa),
    DWARF_NAME(DW_CFA_def_cfa_register),
    DWARF_NAME(DW_CFA_def_cfa_offset),
    DWARF_NAME(DW_CFA_def_cfa_expression),
    DWARF_NAME(DW_CFA_expression),
    DWARF_NAME(DW_CFA_offset_extended_sf),
    DWARF_NAME(DW_CFA_def_cfa_sf),
    DWARF_NAME(DW_CFA_def_cfa_offset_sf),
    DWARF_NAME(DW_CFA_val_offset),
    DWARF_NAME(DW_CFA_val_offset_sf),
    DWARF_NAME(DW_CFA_val_expression),
    DWARF_NAME(DW_CFA_lo_user),
    DWARF_NAME(DW_CFA_MIPS_advance_loc8),
    DWARF_NAME(DW_CFA_GNU_window_save),
    DWARF_NAME(DW_CFA_GNU_args_size),
    DWARF_NAME(DW_CFA_GNU_negative_offset_extended),
    DWARF_NAME(DW_CFA_hi_user),
    DWARF_NAME(DW_CFA_advance_loc),
    DWARF_NAME(DW_CFA_offset),
    DWARF_NAME(DW_CFA_restore),
});

}  // namespace

const char *get_DW_TAG_name(unsigned tag) {
  switch (tag) {
    DWARF_CASE(DW_TAG_padding)
    DWARF_CASE(DW_TAG_array_type)
    DWARF_CASE(DW_TAG_class_type)
    DWARF_CASE(DW_TAG_entry_point)
    DWARF_CASE(DW_TAG_enumeration_type)
    DWARF_CASE(DW_TAG_formal_parameter)
    DWARF_CASE(DW_TAG_imported_declaration)
    DWARF_CASE(DW_TAG_label)
    DWARF_CASE(DW_TAG_lexical_block)
    DWARF_CASE(DW_TAG_member)
    DWARF_CASE(DW_TAG_pointer_type)
    DWARF_CASE(DW_TAG_reference_type)
    DWARF_CASE(DW_TAG_compile_unit)
    DWARF_CASE(DW_TAG_string_type)
    DWARF_CASE(DW_TAG_structure_type)
    DWARF_CASE(DW_TAG_subroutine_type)
    DWARF_CASE(DW_TAG_typedef)
    DWARF_CASE(DW_TAG_union_type)
    DWARF_CASE(DW_TAG_unspecified_parameters)
    DWARF_CASE(DW_TAG_variant)
    DWARF_CASE(DW_TAG_common_block)
    DWARF_CASE(DW_TAG_common_inclusion)
    DWARF_CASE(DW_TAG_inheritance)
    DWARF_CASE(DW_TAG_inlined_subroutine)
    DWARF_CASE(DW_TAG_module)
    DWARF_CASE(DW_TAG_ptr_to_member_type)
    DWARF_CASE(DW_TAG_set_type)
    DWARF_CASE(DW_TAG_subrange_type)
    DWARF_CASE(DW_TAG_with_stmt)
    DWARF_CASE(DW_TAG_access_declaration)
    DWARF_CASE(DW_TAG_base_type)
    DWARF_CASE(DW_TAG_catch_block)
    DWARF_CASE(DW_TAG_const_type)
    DWARF_CASE(DW_TAG_constant)
    DWARF_CASE(DW_TAG_enumerator)
    DWARF_CASE(DW_TAG_file_type)
    DWARF_CASE(DW_TAG_friend)
    DWARF_CASE(DW_TAG_namelist)
    DWARF_CASE(DW_TAG_namelist_item)
    DWARF_CASE(DW_TAG_packed_type)
    DWARF_CASE(DW_TAG_subprogram)
    DWARF_CASE(DW_TAG_template_type_param)
    DWARF_CASE(DW_TAG_template_value_param)
    DWARF_CASE(DW_TAG_thrown_type)
    DWARF_CASE(DW_TAG_try_block)
    DWARF_CASE(DW_TAG_variant_part)
    DWARF_CASE(DW_TAG_variable)
    DWARF_CASE(DW_TAG_volatile_type)
    DWARF_CASE(DW_TAG_dwarf_procedure)
    DWARF_CASE(DW_TAG_restrict_type)
    DWARF_CASE(DW_TAG_interface_type)
    DWARF_CASE(DW_TAG_namespace)
    DWARF_CASE(DW_TAG_imported_module)
    DWARF_CASE(DW_TAG_unspecified_type)
    DWARF_CASE(DW_TAG_partial_unit)
    DWARF_CASE(DW_TAG_imported_unit)
    DWARF_CASE(DW_TAG_condition)
    DWARF_CASE(DW_TAG_shared_type)
    DWARF_CASE(DW_TAG_type_unit)
    DWARF_CASE(DW_TAG_rvalue_reference_type)
    DWARF_CASE(DW_TAG_template_alias)
    DWARF_CASE(DW_TAG_atomic_type)
    DWARF_CASE(DW_TAG_MIPS_loop)
    DWARF_CASE(DW_TAG_HP_array_descriptor)
    DWARF_CASE(DW_TAG_HP_Bliss_field)
    DWARF_CASE(DW_TAG_HP_Bliss_field_set)
    DWARF_CASE(DW_TAG_format_label)
    DWARF_CASE(DW_TAG_function_template)
    DWARF_CASE(DW_TAG_class_template)
    DWARF_CASE(DW_TAG_GNU_BINCL)
    DWARF_CASE(DW_TAG_GNU_EINCL)
    DWARF_CASE(DW_TAG_GNU_template_template_param)
    DWARF_CASE(DW_TAG_GNU_template_parameter_pack)
    DWARF_CASE(DW_TAG_GNU_formal_parameter_pack)
    DWARF_CASE(DW_TAG_GNU_call_site)
    DWARF_CASE(DW_TAG_GNU_call_site_parameter)
    DWARF_CASE(DW_TAG_upc_shared_type)
    DWARF_CASE(DW_TAG_upc_strict_type)
    DWARF_CASE(DW_TAG_upc_relaxed_type)
    DWARF_CASE(DW_TAG_PGI_kanji_type)
    DWARF_CASE(DW_TAG_PGI_interface_block)
  }
  return nullptr;
}

const char *get_DW_FORM_name(unsigned form) {
  switch (form) {
    DWARF_CASE(DW_FORM_addr)
    DWARF_CASE(DW_FORM_block2)
    DWARF_CASE(DW_FORM_block4)
    DWARF_CASE(DW_FORM_data2)
    DWARF_CASE(DW_FORM_data4)
    DWARF_CASE(DW_FORM_data8)
    DWARF_CASE(DW_FORM_string)
    DWARF_CASE(DW_FORM_block)
    DWARF_CASE(DW_FORM_block1)
    DWARF_CASE(DW_FORM_data1)
    DWARF_CASE(DW_FORM_flag)
    DWARF_CASE(DW_FORM_sdata)
    DWARF_CASE(DW_FORM_strp)
    DWARF_CASE(DW_FORM_udata)
    DWARF_CASE(DW_FORM_ref_addr)
    DWARF_CASE(DW_FORM_ref1)
    DWARF_CASE(DW_FORM_ref2)
    DWARF_CASE(DW_FORM_ref4)
    DWARF_CASE(DW_FORM_ref8)
    DWARF_CASE(DW_FORM_ref_udata)
    DWARF_CASE(DW_FORM_indirect)
    DWARF_CASE(DW_FORM_sec_offset)
    DWARF_CASE(DW_FORM_exprloc)
    DWARF_CASE(DW_FORM_flag_present)
    DWARF_CASE(DW_FORM_ref_sig8)
    DWARF_CASE(DW_FORM_GNU_addr_index)
    DWARF_CASE(DW_FORM_GNU_str_index)
    DWARF_CASE(DW_FORM_GNU_ref_alt)
    DWARF_CASE(DW_FORM_GNU_strp_alt)
  }
  return nullptr;
}

const char *get_DW_AT_name(unsigned attribute) {
  switch (attribute) {
    DWARF_CASE(DW_AT_sibling)
    DWARF_CASE(DW_AT_location)
    DWARF_CASE(DW_AT_name)
    DWARF_CASE(DW_AT_ordering)
    DWARF_CASE(DW_AT_subscr_data)
    DWARF_CASE(DW_AT_byte_size)
    DWARF_CASE(DW_AT_bit_offset)
    DWARF_CASE(DW_AT_bit_size)
    DWARF_CASE(DW_AT_element_list)
    DWARF_CASE(DW_AT_stmt_list)
    DWARF_CASE(DW_AT_low_pc)
    DWARF_CASE(DW_AT_high_pc)
    DWARF_CASE(DW_AT_language)
    DWARF_CASE(DW_AT_member)
    DWARF_CASE(DW_AT_discr)
    DWARF_CASE(DW_AT_discr_value)
    DWARF_CASE(DW_AT_visibility)
    DWARF_CASE(DW_AT_import)
    DWARF_CASE(DW_AT_string_length)
    DWARF_CASE(DW_AT_common_reference)
    DWARF_CASE(DW_AT_comp_dir)
    DWARF_CASE(DW_AT_const_value)
    DWARF_CASE(DW_AT_containing_type)
    DWARF_CASE(DW_AT_default_value)
    DWARF_CASE(DW_AT_inline)
    DWARF_CASE(DW_AT_is_optional)
    DWARF_CASE(DW_AT_lower_bound)
    DWARF_CASE(DW_AT_producer)
    DWARF_CASE(DW_AT_prototyped)
    DWARF_CASE(DW_AT_return_addr)
    DWARF_CASE(DW_AT_start_scope)
    DWARF_CASE(DW_AT_bit_stride)
    DWARF_CASE(DW_AT_upper_bound)
    DWARF_CASE(DW_AT_abstract_origin)
    DWARF_CASE(DW_AT_accessibility)
    DWARF_CASE(DW_AT_address_class)
    DWARF_CASE(DW_AT_artificial)
    DWARF_CASE(DW_AT_base_types)
    DWARF_CASE(DW_AT_calling_convention)
    DWARF_CASE(DW_AT_count)
    DWARF_CASE(DW_AT_data_member_location)
    DWARF_CASE(DW_AT_decl_column)
    DWARF_CASE(DW_AT_decl_file)
    DWARF_CASE(DW_AT_decl_line)
    DWARF_CASE(DW_AT_declaration)
    DWARF_CASE(DW_AT_discr_list)
    DWARF_CASE(DW_AT_encoding)
    DWARF_CASE(DW_AT_external)
    DWARF_CASE(DW_AT_frame_base)
    DWARF_CASE(DW_AT_friend)
    DWARF_CASE(DW_AT_identifier_case)
    DWARF_CASE(DW_AT_macro_info)
    DWARF_CASE(DW_AT_namelist_item)
    DWARF_CASE(DW_AT_priority)
    DWARF_CASE(DW_AT_segment)
    DWARF_CASE(DW_AT_specification)
    DWARF_CASE(DW_AT_static_link)
    DWARF_CASE(DW_AT_type)
    DWARF_CASE(DW_AT_use_location)
    DWARF_CASE(DW_AT_variable_parameter)
    DWARF_CASE(DW_AT_virtuality)
    DWARF_CASE(DW_AT_vtable_elem_location)
    DWARF_CASE(DW_AT_allocated)
    DWARF_CASE(DW_AT_associated)
    DWARF_CASE(DW_AT_data_location)
    DWARF_CASE(DW_AT_byte_stride)
    DWARF_CASE(DW_AT_entry_pc)
    DWARF_CASE(DW_AT_use_UTF8)
    DWARF_CASE(DW_AT_extension)
    DWARF_CASE(DW_AT_ranges)
    DWARF_CASE(DW_AT_trampoline)
    DWARF_CASE(DW_AT_call_column)
    DWARF_CASE(DW_AT_call_file)
    DWARF_CASE(DW_AT_call_line)
    DWARF_CASE(DW_AT_description)
    DWARF_CASE(DW_AT_binary_scale)
    DWARF_CASE(DW_AT_decimal_scale)
    DWARF_CASE(DW_AT_small)
    DWARF_CASE(DW_AT_decimal_sign)
    DWARF_CASE(DW_AT_digit_count)
    DWARF_CASE(DW_AT_picture_string)
    DWARF_CASE(DW_AT_mutable)
    DWARF_CASE(DW_AT_threads_scaled)
    DWARF_CASE(DW_AT_explicit)
    DWARF_CASE(DW_AT_object_pointer)
    DWARF_CASE(DW_AT_endianity)
    DWARF_CASE(DW_AT_elemental)
    DWARF_CASE(DW_AT_pure)
    DWARF_CASE(DW_AT_recursive)
    DWARF_CASE(DW_AT_signature)
    DWARF_CASE(DW_AT_main_subprogram)
    DWARF_CASE(DW_AT_data_bit_offset)
    DWARF_CASE(DW_AT_const_expr)
    DWARF_CASE(DW_AT_enum_class)
    DWARF_CASE(DW_AT_linkage_name)
    DWARF_CASE(DW_AT_noreturn)
    DWARF_CASE(DW_AT_HP_block_index)
    DWARF_CASE(DW_AT_MIPS_fde)
    DWARF_CASE(DW_AT_MIPS_loop_begin)
    DWARF_CASE(DW_AT_MIPS_tail_loop_begin)
    DWARF_CASE(DW_AT_MIPS_epilog_begin)
    DWARF_CASE(DW_AT_MIPS_loop_unroll_factor)
    DWARF_CASE(DW_AT_MIPS_software_pipeline_depth)
    DWARF_CASE(DW_AT_MIPS_linkage_name)
    DWARF_CASE(DW_AT_MIPS_stride)
    DWARF_CASE(DW_AT_MIPS_abstract_name)
    DWARF_CASE(DW_AT_MIPS_clone_origin)
    DWARF_CASE(DW_AT_MIPS_has_inlines)
    DWARF_CASE(DW_AT_HP_actuals_stmt_list)
    DWARF_CASE(DW_AT_HP_proc_per_section)
    DWARF_CASE(DW_AT_HP_raw_data_ptr)
    DWARF_CASE(DW_AT_HP_pass_by_reference)
    DWARF_CASE(DW_AT_HP_opt_level)
    DWARF_CASE(DW_AT_HP_prof_version_id)
    DWARF_CASE(DW_AT_HP_opt_flags)
    DWARF_CASE(DW_AT_HP_cold_region_low_pc)
    DWARF_CASE(DW_AT_HP_cold_region_high_pc)
    DWARF_CASE(DW_AT_HP_all_variables_modifiable)
    DWARF_CASE(DW_AT_HP_linkage_name)
    DWARF_CASE(DW_AT_HP_prof_flags)
    DWARF_CASE(DW_AT_HP_unit_name)
    DWARF_CASE(DW_AT_HP_unit_size)
    DWARF_CASE(DW_AT_HP_widened_byte_size)
    DWARF_CASE(DW_AT_HP_definition_points)
    DWARF_CASE(DW_AT_HP_default_location)
    DWARF_CASE(DW_AT_HP_is_result_param)
    DWARF_CASE(DW_AT_sf_names)
    DWARF_CASE(DW_AT_src_info)
    DWARF_CASE(DW_AT_mac_info)
    DWARF_CASE(DW_AT_src_coords)
    DWARF_CASE(DW_AT_body_begin)
    DWARF_CASE(DW_AT_body_end)
    DWARF_CASE(DW_AT_GNU_vector)
    DWARF_CASE(DW_AT_GNU_guarded_by)
    DWARF_CASE(DW_AT_GNU_pt_guarded_by)
    DWARF_CASE(DW_AT_GNU_guarded)
    DWARF_CASE(DW_AT_GNU_pt_guarded)
    DWARF_CASE(DW_AT_GNU_locks_excluded)
    DWARF_CASE(DW_AT_GNU_exclusive_locks_required)
    DWARF_CASE(DW_AT_GNU_shared_locks_required)
    DWARF_CASE(DW_AT_GNU_odr_signature)
    DWARF_CASE(DW_AT_GNU_template_name)
    DWARF_CASE(DW_AT_GNU_call_site_value)
    DWARF_CASE(DW_AT_GNU_call_site_data_value)
    DWARF_CASE(DW_AT_GNU_call_site_target)
    DWARF_CASE(DW_AT_GNU_call_site_target_clobbered)
    DWARF_CASE(DW_AT_GNU_tail_call)
    DWARF_CASE(DW_AT_GNU_all_tail_call_sites)
    DWARF_CASE(DW_AT_GNU_all_call_sites)
    DWARF_CASE(DW_AT_GNU_all_source_call_sites)
    DWARF_CASE(DW_AT_GNU_macros)
    DWARF_CASE(DW_AT_GNU_deleted)
    DWARF_CASE(DW_AT_GNU_dwo_name)
    DWARF_CASE(DW_AT_GNU_dwo_id)
    DWARF_CASE(DW_AT_GNU_ranges_base)
    DWARF_CASE(DW_AT_GNU_addr_base)
    DWARF_CASE(DW_AT_GNU_pubnames)
    DWARF_CASE(DW_AT_GNU_pubtypes)
    DWARF_CASE(DW_AT_GNU_discriminator)
    DWARF_CASE(DW_AT_VMS_rtnbeg_pd_address)
    DWARF_CASE(DW_AT_use_VESP_descriptive_type)
    DWARF_CASE(DW_AT_VESP_descriptive_type)
    DWARF_CASE(DW_AT_GNU_numerator)
    DWARF_CASE(DW_AT_GNU_denominator)
    DWARF_CASE(DW_AT_GNU_bias)
    DWARF_CASE(DW_AT_upc_threads_scaled)
    DWARF_CASE(DW_AT_PGI_soffset)
    DWARF_CASE(DW_AT_PGI_lstride)
    DWARF_CASE(DW_AT_APPLE_optimized)
    DWARF_CASE(DW_AT_APPLE_flags)
    DWARF_CASE(DW_AT_APPLE_isa)
    DWARF_CASE(DW_AT_APPLE_block)
    DWARF_CASE(DW_AT_APPLE_major_runtime_vers)
    DWARF_CASE(DW_AT_APPLE_runtime_class)
    DWARF_CASE(DW_AT_APPLE_omit_frame_ptr)
    DWARF_CASE(DW_AT_APPLE_property_name)
    DWARF_CASE(DW_AT_APPLE_property_getter)
    DWARF_CASE(DW_AT_APPLE_property_setter)
    DWARF_CASE(DW_AT_APPLE_property_attribute)
    DWARF_CASE(DW_AT_APPLE_objc_complete_type)
    DWARF_CASE(DW_AT_APPLE_property)
  }
  return nullptr;
}

const char *get_DW_OP_name(unsigned op) { return look_up(op_names, op); }

const char *get_DW_ATE_name(unsigned encoding) {
  return look_up(ate_names, encoding);
}

// DW_CFA_advance_loc, DW_CFA_offset and DW_CFA_restore are named only at
// their base value: callers strip the operand bits first.
const char *get_DW_CFA_name(unsigned opcode) {
  return look_up(cfa_names, opcode);
}
