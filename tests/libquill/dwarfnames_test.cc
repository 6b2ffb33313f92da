#include "quill/dwarfnames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "dwarf2.h"

namespace {

using look_up = const char *(*)(unsigned);

struct Table {
  const char *name;
  look_up fn;
  const char *prefix;
  unsigned named, lowest, highest;
};

const Table tables[] = {
    {"tags", get_DW_TAG_name, "DW_TAG_", 81, 0x00, 0xa020},
    {"forms", get_DW_FORM_name, "DW_FORM_", 29, 0x01, 0x1f21},
    {"attributes", get_DW_AT_name, "DW_AT_", 181, 0x01, 0x3fed},
    {"operations", get_DW_OP_name, "DW_OP_", 174, 0x03, 0xfc},
    {"base types", get_DW_ATE_name, "DW_ATE_", 33, 0x00, 0x90},
    {"call frame", get_DW_CFA_name, "DW_CFA_", 32, 0x00, 0xc0},
};

TEST(DwarfNames, NamesOfConstants) {
  struct Case {
    look_up fn;
    unsigned value;
    const char *want;  // null: no name
  } cases[] = {
      {get_DW_TAG_name, 0x00, "DW_TAG_padding"},
      {get_DW_TAG_name, 0x01, "DW_TAG_array_type"},
      {get_DW_TAG_name, 0x05, "DW_TAG_formal_parameter"},
      {get_DW_TAG_name, 0x06, nullptr},
      {get_DW_TAG_name, 0x11, "DW_TAG_compile_unit"},
      {get_DW_TAG_name, 0x14, nullptr},
      {get_DW_TAG_name, 0x2e, "DW_TAG_subprogram"},
      {get_DW_TAG_name, 0x2f, "DW_TAG_template_type_param"},
      {get_DW_TAG_name, 0x30, "DW_TAG_template_value_param"},
      {get_DW_TAG_name, 0x3e, nullptr},
      {get_DW_TAG_name, 0x3f, "DW_TAG_condition"},
      {get_DW_TAG_name, 0x43, "DW_TAG_template_alias"},
      {get_DW_TAG_name, 0x44, nullptr},
      {get_DW_TAG_name, 0x47, "DW_TAG_atomic_type"},
      {get_DW_TAG_name, 0x48, nullptr},
      {get_DW_TAG_name, 0x4080, nullptr},
      {get_DW_TAG_name, 0x4081, "DW_TAG_MIPS_loop"},
      {get_DW_TAG_name, 0x410a, "DW_TAG_GNU_call_site_parameter"},
      {get_DW_TAG_name, 0x8767, "DW_TAG_upc_relaxed_type"},
      {get_DW_TAG_name, 0xa020, "DW_TAG_PGI_interface_block"},
      {get_DW_TAG_name, 0xffff, nullptr},
      {get_DW_TAG_name, 0x10011, nullptr},

      {get_DW_FORM_name, 0x00, nullptr},
      {get_DW_FORM_name, 0x01, "DW_FORM_addr"},
      {get_DW_FORM_name, 0x02, nullptr},
      {get_DW_FORM_name, 0x0e, "DW_FORM_strp"},
      {get_DW_FORM_name, 0x19, "DW_FORM_flag_present"},
      {get_DW_FORM_name, 0x1a, nullptr},
      {get_DW_FORM_name, 0x1f, nullptr},
      {get_DW_FORM_name, 0x20, "DW_FORM_ref_sig8"},
      {get_DW_FORM_name, 0x21, nullptr},
      {get_DW_FORM_name, 0x1f01, "DW_FORM_GNU_addr_index"},
      {get_DW_FORM_name, 0x1f02, "DW_FORM_GNU_str_index"},
      {get_DW_FORM_name, 0x1f20, "DW_FORM_GNU_ref_alt"},
      {get_DW_FORM_name, 0x1f21, "DW_FORM_GNU_strp_alt"},

      {get_DW_AT_name, 0x00, nullptr},
      {get_DW_AT_name, 0x01, "DW_AT_sibling"},
      {get_DW_AT_name, 0x03, "DW_AT_name"},
      {get_DW_AT_name, 0x04, nullptr},
      {get_DW_AT_name, 0x0a, "DW_AT_subscr_data"},
      {get_DW_AT_name, 0x0e, nullptr},
      {get_DW_AT_name, 0x0f, "DW_AT_element_list"},
      {get_DW_AT_name, 0x14, "DW_AT_member"},
      {get_DW_AT_name, 0x2e, "DW_AT_bit_stride"},
      {get_DW_AT_name, 0x53, "DW_AT_use_UTF8"},
      {get_DW_AT_name, 0x6e, "DW_AT_linkage_name"},
      {get_DW_AT_name, 0x6f, nullptr},
      {get_DW_AT_name, 0x86, nullptr},
      {get_DW_AT_name, 0x87, "DW_AT_noreturn"},
      {get_DW_AT_name, 0x88, nullptr},
      {get_DW_AT_name, 0x2000, "DW_AT_HP_block_index"},
      {get_DW_AT_name, 0x2001, "DW_AT_MIPS_fde"},
      {get_DW_AT_name, 0x200c, nullptr},
      {get_DW_AT_name, 0x2029, "DW_AT_HP_is_result_param"},
      {get_DW_AT_name, 0x2107, "DW_AT_GNU_vector"},
      {get_DW_AT_name, 0x2136, "DW_AT_GNU_discriminator"},
      {get_DW_AT_name, 0x2137, nullptr},
      {get_DW_AT_name, 0x3210, "DW_AT_upc_threads_scaled"},
      {get_DW_AT_name, 0x3fed, "DW_AT_APPLE_property"},
      {get_DW_AT_name, 0x3fff, nullptr},

      {get_DW_OP_name, 0x00, nullptr},
      {get_DW_OP_name, 0x02, nullptr},
      {get_DW_OP_name, 0x03, "DW_OP_addr"},
      {get_DW_OP_name, 0x04, nullptr},
      {get_DW_OP_name, 0x06, "DW_OP_deref"},
      {get_DW_OP_name, 0x07, nullptr},
      {get_DW_OP_name, 0x30, "DW_OP_lit0"},
      {get_DW_OP_name, 0x4f, "DW_OP_lit31"},
      {get_DW_OP_name, 0x50, "DW_OP_reg0"},
      {get_DW_OP_name, 0x6f, "DW_OP_reg31"},
      {get_DW_OP_name, 0x70, "DW_OP_breg0"},
      {get_DW_OP_name, 0x8f, "DW_OP_breg31"},
      {get_DW_OP_name, 0x9f, "DW_OP_stack_value"},
      {get_DW_OP_name, 0xa0, nullptr},
      {get_DW_OP_name, 0xe0, "DW_OP_GNU_push_tls_address"},
      {get_DW_OP_name, 0xe6, "DW_OP_HP_tls"},
      {get_DW_OP_name, 0xe7, nullptr},
      {get_DW_OP_name, 0xf0, "DW_OP_GNU_uninit"},
      {get_DW_OP_name, 0xf8, "DW_OP_PGI_omp_thread_num"},
      {get_DW_OP_name, 0xfc, "DW_OP_GNU_const_index"},
      {get_DW_OP_name, 0xfd, nullptr},
      {get_DW_OP_name, 0x1003, nullptr},

      {get_DW_ATE_name, 0x00, "DW_ATE_void"},
      {get_DW_ATE_name, 0x01, "DW_ATE_address"},
      {get_DW_ATE_name, 0x08, "DW_ATE_unsigned_char"},
      {get_DW_ATE_name, 0x10, "DW_ATE_UTF"},
      {get_DW_ATE_name, 0x11, nullptr},
      {get_DW_ATE_name, 0x7f, nullptr},
      {get_DW_ATE_name, 0x80, "DW_ATE_HP_float80"},
      {get_DW_ATE_name, 0x86, "DW_ATE_HP_imaginary_float128"},
      {get_DW_ATE_name, 0x87, nullptr},
      {get_DW_ATE_name, 0x88, "DW_ATE_HP_VAX_float"},
      {get_DW_ATE_name, 0x90, "DW_ATE_HP_VAX_complex_float_d"},
      {get_DW_ATE_name, 0x91, nullptr},

      {get_DW_CFA_name, 0x00, "DW_CFA_nop"},
      {get_DW_CFA_name, 0x0f, "DW_CFA_def_cfa_expression"},
      {get_DW_CFA_name, 0x16, "DW_CFA_val_expression"},
      {get_DW_CFA_name, 0x17, nullptr},
      {get_DW_CFA_name, 0x1c, "DW_CFA_lo_user"},
      {get_DW_CFA_name, 0x1d, "DW_CFA_MIPS_advance_loc8"},
      {get_DW_CFA_name, 0x2d, "DW_CFA_GNU_window_save"},
      {get_DW_CFA_name, 0x2e, "DW_CFA_GNU_args_size"},
      {get_DW_CFA_name, 0x2f, "DW_CFA_GNU_negative_offset_extended"},
      {get_DW_CFA_name, 0x3f, "DW_CFA_hi_user"},
      {get_DW_CFA_name, 0x40, "DW_CFA_advance_loc"},
      {get_DW_CFA_name, 0x41, nullptr},
      {get_DW_CFA_name, 0x80, "DW_CFA_offset"},
      {get_DW_CFA_name, 0xbf, nullptr},
      {get_DW_CFA_name, 0xc0, "DW_CFA_restore"},
      {get_DW_CFA_name, 0xc1, nullptr},
      {get_DW_CFA_name, 0xff, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << "0x" << c.value << " "
                 << (c.want ? c.want : "(no name)"));
    const char *got = c.fn(c.value);
    if (c.want == nullptr)
      EXPECT_EQ(got, nullptr) << got;
    else
      EXPECT_STREQ(got, c.want);
  }
}

// Every value with a name carries its table's prefix and lies in the
// table's range, and each table names exactly its set of values.
TEST(DwarfNames, WholeValueRangeScanned) {
  for (const Table &t : tables) {
    SCOPED_TRACE(t.name);
    unsigned named = 0, lowest = ~0u, highest = 0;
    for (unsigned value = 0; value <= 0x10000; ++value) {
      const char *name = t.fn(value);
      if (name == nullptr) continue;
      ++named;
      lowest = std::min(lowest, value);
      highest = std::max(highest, value);
      ASSERT_EQ(std::strncmp(name, t.prefix, std::strlen(t.prefix)), 0)
          << name;
    }
    EXPECT_EQ(named, t.named);
    EXPECT_EQ(lowest, t.lowest);
    EXPECT_EQ(highest, t.highest);
    EXPECT_EQ(t.fn(~0u), nullptr);
  }
}

TEST(DwarfNames, AgreeWithHeaderConstants) {
  struct Case {
    look_up fn;
    unsigned value;
    const char *want;
  } cases[] = {
      {get_DW_TAG_name, DW_TAG_type_unit, "DW_TAG_type_unit"},
      {get_DW_TAG_name, DW_TAG_GNU_template_parameter_pack,
       "DW_TAG_GNU_template_parameter_pack"},
      {get_DW_FORM_name, DW_FORM_sec_offset, "DW_FORM_sec_offset"},
      {get_DW_AT_name, DW_AT_GNU_dwo_name, "DW_AT_GNU_dwo_name"},
      {get_DW_AT_name, DW_AT_HP_unmodifiable, "DW_AT_MIPS_fde"},
      {get_DW_OP_name, DW_OP_GNU_entry_value, "DW_OP_GNU_entry_value"},
      {get_DW_ATE_name, DW_ATE_signed_fixed, "DW_ATE_signed_fixed"},
      {get_DW_CFA_name, DW_CFA_def_cfa_offset_sf, "DW_CFA_def_cfa_offset_sf"},
      // Version 5 constants of the header have no name in the tables.
      {get_DW_TAG_name, DW_TAG_skeleton_unit, nullptr},
      {get_DW_FORM_name, DW_FORM_line_strp, nullptr},
      {get_DW_AT_name, DW_AT_loclists_base, nullptr},
      {get_DW_OP_name, DW_OP_entry_value, nullptr},
      {get_DW_ATE_name, DW_ATE_UCS, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    const char *got = c.fn(c.value);
    if (c.want == nullptr)
      EXPECT_EQ(got, nullptr) << got;
    else
      EXPECT_STREQ(got, c.want);
  }
}

}  // namespace
