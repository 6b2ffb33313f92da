// The vectors of the simple formats, slot by slot: every slot holds the
// generic routine or stub of a format without relocations, core files and
// dynamic symbols, except the slots each format fills itself.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "../../zel/binary.h"
#include "../../zel/libzel-internal.h"
#include "zel-arch.h"
#include "zel-archive.h"
#include "zel-hex.h"
#include "zel-link.h"
#include "zel-plugin.h"
#include "zel-reloc-engine.h"
#include "zel-section.h"
#include "zel-sections.h"
#include "zel-symbol.h"
#include "zel-target.h"

namespace {

// What a slot holds: a routine the test can name, or the format's own
// routine (`own`), which no generic routine may stand in for.
struct SlotValue {
  const char *slot;
  std::size_t offset;
  const void *value;
};

const void *const own = &own;

template <typename Slot>
const void *address(Slot value) {
  return reinterpret_cast<const void *>(value);
}

#define SLOT_TYPE(member) std::remove_reference_t<decltype(std::declval<zel_target &>().member)>
#define SLOT(member, routine) \
  SlotValue { #member, offsetof(zel_target, member), address<SLOT_TYPE(member)>(routine) }
#define OWN(member) \
  SlotValue { #member, offsetof(zel_target, member), own }

// Every routine slot in order, as a format without archives has it.
const std::vector<SlotValue> &generic_slots() {
  static const std::vector<SlotValue> slots = {
      SLOT(zel_getx64, zel_getb64),
      SLOT(zel_getx_signed_64, zel_getb_signed_64),
      SLOT(zel_putx64, zel_putb64),
      SLOT(zel_getx32, zel_getb32),
      SLOT(zel_getx_signed_32, zel_getb_signed_32),
      SLOT(zel_putx32, zel_putb32),
      SLOT(zel_getx16, zel_getb16),
      SLOT(zel_getx_signed_16, zel_getb_signed_16),
      SLOT(zel_putx16, zel_putb16),
      SLOT(zel_h_getx64, zel_getb64),
      SLOT(zel_h_getx_signed_64, zel_getb_signed_64),
      SLOT(zel_h_putx64, zel_putb64),
      SLOT(zel_h_getx32, zel_getb32),
      SLOT(zel_h_getx_signed_32, zel_getb_signed_32),
      SLOT(zel_h_putx32, zel_putb32),
      SLOT(zel_h_getx16, zel_getb16),
      SLOT(zel_h_getx_signed_16, zel_getb_signed_16),
      SLOT(zel_h_putx16, zel_putb16),
      SLOT(_zel_check_format[zel_unknown], _zel_dummy_target),
      SLOT(_zel_check_format[zel_object], _zel_dummy_target),
      SLOT(_zel_check_format[zel_archive], _zel_dummy_target),
      SLOT(_zel_check_format[zel_core], _zel_dummy_target),
      SLOT(_zel_set_format[zel_unknown], zel_false),
      SLOT(_zel_set_format[zel_object], zel_false),
      SLOT(_zel_set_format[zel_archive], zel_false),
      SLOT(_zel_set_format[zel_core], zel_false),
      SLOT(_zel_write_contents[zel_unknown], zel_false),
      SLOT(_zel_write_contents[zel_object], zel_false),
      SLOT(_zel_write_contents[zel_archive], zel_false),
      SLOT(_zel_write_contents[zel_core], zel_false),
      SLOT(_close_and_cleanup, _zel_archive_close_and_cleanup),
      SLOT(_zel_free_cached_info, _zel_free_cached_info),
      SLOT(_new_section_hook, _zel_generic_new_section_hook),
      SLOT(_zel_get_section_contents, _zel_generic_get_section_contents),
      SLOT(_zel_get_section_contents_in_window, _zel_generic_get_section_contents_in_window),
      SLOT(_zel_copy_private_zel_data, zel_true),
      SLOT(_zel_merge_private_zel_data, zel_true),
      SLOT(_zel_init_private_section_data, _zel_generic_init_private_section_data),
      SLOT(_zel_copy_private_section_data, zel_true),
      SLOT(_zel_copy_private_symbol_data, zel_true),
      SLOT(_zel_copy_private_header_data, zel_true),
      SLOT(_zel_set_private_flags, zel_true),
      SLOT(_zel_print_private_zel_data, zel_true),
      SLOT(_core_file_failing_command, _zel_nocore_core_file_failing_command),
      SLOT(_core_file_failing_signal, _zel_nocore_core_file_failing_signal),
      SLOT(_core_file_matches_executable_p, _zel_nocore_core_file_matches_executable_p),
      SLOT(_core_file_pid, _zel_nocore_core_file_pid),
      SLOT(_zel_slurp_armap, zel_false),
      SLOT(_zel_slurp_extended_name_table, zel_false),
      SLOT(_zel_construct_extended_name_table, zel_false),
      SLOT(_zel_truncate_arname, zel_void),
      SLOT(write_armap, zel_false),
      SLOT(_zel_read_ar_hdr_fn, zel_nullvoidptr),
      SLOT(_zel_write_ar_hdr_fn, zel_false),
      SLOT(openr_next_archived_file, zel_nullvoidptr),
      SLOT(_zel_get_elt_at_index, zel_nullvoidptr),
      SLOT(_zel_stat_arch_elt, _zel_n1),
      SLOT(_zel_update_armap_timestamp, zel_false),
      SLOT(_zel_get_symtab_upper_bound, zel_0l),
      SLOT(_zel_canonicalize_symtab, zel_0l),
      SLOT(_zel_make_empty_symbol, _zel_generic_make_empty_symbol),
      SLOT(_zel_print_symbol, zel_void),
      SLOT(_zel_get_symbol_info, zel_void),
      SLOT(_zel_get_symbol_version_string, zel_nullvoidptr),
      SLOT(_zel_is_local_label_name, zel_generic_is_local_label_name),
      SLOT(_zel_is_target_special_symbol, zel_false),
      SLOT(_get_lineno, zel_nullvoidptr),
      SLOT(_zel_find_nearest_line, zel_false),
      SLOT(_zel_find_line, zel_false),
      SLOT(_zel_find_inliner_info, zel_false),
      SLOT(_zel_make_debug_symbol, zel_nullvoidptr),
      SLOT(_read_minisymbols, _zel_generic_read_minisymbols),
      SLOT(_minisymbol_to_symbol, _zel_generic_minisymbol_to_symbol),
      SLOT(_get_reloc_upper_bound, _zel_norelocs_get_reloc_upper_bound),
      SLOT(_zel_canonicalize_reloc, _zel_norelocs_canonicalize_reloc),
      SLOT(reloc_type_lookup, zel_nullvoidptr),
      SLOT(reloc_name_lookup, zel_nullvoidptr),
      SLOT(_zel_set_arch_mach, zel_default_set_arch_mach),
      SLOT(_zel_set_section_contents, _zel_generic_set_section_contents),
      SLOT(_zel_sizeof_headers, zel_0),
      SLOT(_zel_get_relocated_section_contents, zel_generic_get_relocated_section_contents),
      SLOT(_zel_relax_section, zel_generic_relax_section),
      SLOT(_zel_link_hash_table_create, _zel_generic_link_hash_table_create),
      SLOT(_zel_link_add_symbols, _zel_generic_link_add_symbols),
      SLOT(_zel_link_just_syms, _zel_generic_link_just_syms),
      SLOT(_zel_copy_link_hash_symbol_type, _zel_generic_copy_link_hash_symbol_type),
      SLOT(_zel_final_link, _zel_generic_final_link),
      SLOT(_zel_link_split_section, _zel_generic_link_split_section),
      SLOT(_zel_link_check_relocs, _zel_generic_link_check_relocs),
      SLOT(_zel_gc_sections, zel_generic_gc_sections),
      SLOT(_zel_lookup_section_flags, zel_generic_lookup_section_flags),
      SLOT(_zel_merge_sections, zel_generic_merge_sections),
      SLOT(_zel_is_group_section, zel_generic_is_group_section),
      SLOT(_zel_discard_group, zel_generic_discard_group),
      SLOT(_section_already_linked, _zel_generic_section_already_linked),
      SLOT(_zel_define_common_symbol, zel_generic_define_common_symbol),
      SLOT(_zel_get_dynamic_symtab_upper_bound, _zel_n1),
      SLOT(_zel_canonicalize_dynamic_symtab, _zel_n1),
      SLOT(_zel_get_synthetic_symtab, _zel_n1),
      SLOT(_zel_get_dynamic_reloc_upper_bound, _zel_n1),
      SLOT(_zel_canonicalize_dynamic_reloc, _zel_n1),
      SLOT(alternative_target, nullptr),
      SLOT(backend_data, nullptr),
      // Every record format is checked in full.
      SLOT(_zel_refuses_start, nullptr),
  };
  return slots;
}

// The slots of a format whose files may be archive members.
const std::vector<SlotValue> archive_slots = {
    SLOT(_zel_check_format[zel_archive], zel_generic_archive_p),
    SLOT(_zel_set_format[zel_archive], _zel_generic_mkarchive),
    SLOT(_zel_write_contents[zel_archive], _zel_write_archive_contents),
    SLOT(_zel_slurp_armap, zel_slurp_armap),
    SLOT(_zel_slurp_extended_name_table, _zel_slurp_extended_name_table),
    SLOT(_zel_construct_extended_name_table, _zel_archive_coff_construct_extended_name_table),
    SLOT(_zel_truncate_arname, zel_dont_truncate_arname),
    SLOT(write_armap, coff_write_armap),
    SLOT(_zel_read_ar_hdr_fn, _zel_generic_read_ar_hdr),
    SLOT(_zel_write_ar_hdr_fn, _zel_generic_write_ar_hdr),
    SLOT(openr_next_archived_file, zel_generic_openr_next_archived_file),
    SLOT(_zel_get_elt_at_index, _zel_generic_get_elt_at_index),
    SLOT(_zel_stat_arch_elt, zel_generic_stat_arch_elt),
    SLOT(_zel_update_armap_timestamp, zel_true),
};

const std::vector<SlotValue> little_endian_slots = {
    SLOT(zel_getx64, zel_getl64),
    SLOT(zel_getx_signed_64, zel_getl_signed_64),
    SLOT(zel_putx64, zel_putl64),
    SLOT(zel_getx32, zel_getl32),
    SLOT(zel_getx_signed_32, zel_getl_signed_32),
    SLOT(zel_putx32, zel_putl32),
    SLOT(zel_getx16, zel_getl16),
    SLOT(zel_getx_signed_16, zel_getl_signed_16),
    SLOT(zel_putx16, zel_putl16),
    SLOT(zel_h_getx64, zel_getl64),
    SLOT(zel_h_getx_signed_64, zel_getl_signed_64),
    SLOT(zel_h_putx64, zel_putl64),
    SLOT(zel_h_getx32, zel_getl32),
    SLOT(zel_h_getx_signed_32, zel_getl_signed_32),
    SLOT(zel_h_putx32, zel_putl32),
    SLOT(zel_h_getx16, zel_getl16),
    SLOT(zel_h_getx_signed_16, zel_getl_signed_16),
    SLOT(zel_h_putx16, zel_putl16),
};

// The slots that srec_vec and symbolsrec_vec fill alike.
const std::vector<SlotValue> srec_slots = {
    OWN(_zel_check_format[zel_object]),
    OWN(_zel_set_format[zel_object]),
    OWN(_zel_write_contents[zel_object]),
    OWN(_zel_get_section_contents),
    OWN(_zel_get_symtab_upper_bound),
    OWN(_zel_canonicalize_symtab),
    OWN(_zel_print_symbol),
    OWN(_zel_get_symbol_info),
    OWN(_zel_set_arch_mach),
    OWN(_zel_set_section_contents),
    OWN(_zel_sizeof_headers),
};

const void *slot_value(const zel_target &vec, std::size_t offset) {
  const void *value;
  std::memcpy(&value, reinterpret_cast<const char *>(&vec) + offset, sizeof value);
  return value;
}

struct Case {
  const char *name;
  const zel_target *vec;
  zel_flavour flavour;
  zel_endian byteorder;
  flagword object_flags;
  flagword section_flags;
  char ar_pad_char;
  unsigned char ar_max_namelen;
  unsigned char match_priority;
  // Applied in order over the generic slots.
  std::vector<const std::vector<SlotValue> *> layers;
  std::vector<SlotValue> own_slots;
};

constexpr flagword record_object_flags =
    HAS_RELOC | EXEC_P | HAS_LINENO | HAS_DEBUG | HAS_SYMS | HAS_LOCALS | WP_TEXT | D_PAGED;
constexpr flagword record_section_flags = ALLOC | LOAD | RELOC | CODE | DATA | ROM | CONTENTS;

const std::vector<Case> &cases() {
  static const std::vector<Case> all = {
      {"binary", &binary_vec, zel_target_unknown_flavour, ZEL_ENDIAN_UNKNOWN, EXEC_P,
       ALLOC | LOAD | READONLY | CODE | DATA | ROM | CONTENTS, ' ', 16, 255, {},
       {OWN(_zel_check_format[zel_object]), OWN(_zel_set_format[zel_object]),
        SLOT(_zel_write_contents[zel_object], zel_true),
        OWN(_zel_get_section_contents), OWN(_zel_get_symtab_upper_bound),
        SLOT(_zel_canonicalize_symtab, binary_canonicalize_symtab), OWN(_zel_get_symbol_info),
        OWN(_zel_set_section_contents), OWN(_zel_sizeof_headers)}},
      {"srec", &srec_vec, zel_target_srec_flavour, ZEL_ENDIAN_UNKNOWN, record_object_flags,
       record_section_flags, ' ', 16, 0, {&srec_slots}, {}},
      {"symbolsrec", &symbolsrec_vec, zel_target_srec_flavour, ZEL_ENDIAN_UNKNOWN,
       record_object_flags, record_section_flags, ' ', 16, 0, {&srec_slots}, {}},
      {"ihex", &ihex_vec, zel_target_ihex_flavour, ZEL_ENDIAN_UNKNOWN, NO_FLAGS,
       ALLOC | LOAD | CONTENTS, ' ', 16, 0, {},
       {OWN(_zel_check_format[zel_object]), OWN(_zel_set_format[zel_object]),
        OWN(_zel_write_contents[zel_object]), OWN(_zel_get_section_contents),
        OWN(_zel_set_arch_mach), OWN(_zel_set_section_contents), OWN(_zel_sizeof_headers)}},
      {"tekhex", &tekhex_vec, zel_target_tekhex_flavour, ZEL_ENDIAN_UNKNOWN, record_object_flags,
       record_section_flags, ' ', 16, 0, {&archive_slots},
       {OWN(_zel_check_format[zel_object]), OWN(_zel_set_format[zel_object]),
        OWN(_zel_write_contents[zel_object]), OWN(_zel_get_section_contents),
        OWN(_zel_get_symtab_upper_bound), OWN(_zel_canonicalize_symtab),
        OWN(_zel_make_empty_symbol), OWN(_zel_print_symbol), OWN(_zel_get_symbol_info),
        OWN(_zel_set_arch_mach), OWN(_zel_set_section_contents), OWN(_zel_sizeof_headers)}},
      // Write-only: no recogniser.
      {"verilog", &verilog_vec, zel_target_verilog_flavour, ZEL_ENDIAN_UNKNOWN,
       record_object_flags, record_section_flags, ' ', 16, 0, {},
       {OWN(_zel_set_format[zel_object]), OWN(_zel_write_contents[zel_object]),
        OWN(_zel_set_arch_mach), OWN(_zel_set_section_contents), OWN(_zel_sizeof_headers)}},
      // Read for symbols only: the private-data and core-file slots must
      // never be reached.
      {"plugin", &plugin_vec, zel_target_unknown_flavour, ZEL_ENDIAN_LITTLE,
       record_object_flags | DYNAMIC, record_section_flags, '/', 15, 255,
       {&archive_slots, &little_endian_slots},
       {SLOT(_zel_check_format[zel_object], zel_plugin_object_p),
        OWN(_zel_copy_private_zel_data), OWN(_zel_merge_private_zel_data),
        OWN(_zel_init_private_section_data), OWN(_zel_copy_private_section_data),
        OWN(_zel_copy_private_symbol_data), OWN(_zel_copy_private_header_data),
        OWN(_zel_set_private_flags), OWN(_zel_print_private_zel_data),
        OWN(_core_file_failing_command), OWN(_core_file_failing_signal),
        OWN(_core_file_matches_executable_p), OWN(_core_file_pid),
        SLOT(_zel_get_symtab_upper_bound, zel_plugin_get_symtab_upper_bound),
        SLOT(_zel_canonicalize_symtab, zel_plugin_canonicalize_symtab),
        SLOT(_zel_make_empty_symbol, zel_plugin_make_empty_symbol), OWN(_zel_print_symbol),
        OWN(_zel_get_symbol_info), OWN(_zel_is_local_label_name), OWN(_zel_sizeof_headers)}},
  };
  return all;
}

TEST(SimpleVector, FixedFields) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    const zel_target &vec = *c.vec;
    EXPECT_STREQ(vec.name, c.name);
    EXPECT_EQ(vec.flavour, c.flavour);
    EXPECT_EQ(vec.byteorder, c.byteorder);
    EXPECT_EQ(vec.header_byteorder, c.byteorder);
    EXPECT_EQ(vec.object_flags, c.object_flags);
    EXPECT_EQ(vec.section_flags, c.section_flags);
    EXPECT_EQ(vec.symbol_leading_char, 0);
    EXPECT_EQ(vec.ar_pad_char, c.ar_pad_char);
    EXPECT_EQ(vec.ar_max_namelen, c.ar_max_namelen);
    EXPECT_EQ(vec.match_priority, c.match_priority);
  }
}

TEST(SimpleVector, EverySlot) {
  // The routine slots run from the first byte-order routine to the end.
  ASSERT_EQ(generic_slots().front().offset, offsetof(zel_target, zel_getx64));
  ASSERT_EQ(generic_slots().back().offset + sizeof(void *), sizeof(zel_target));
  for (std::size_t i = 1; i < generic_slots().size(); ++i)
    ASSERT_EQ(generic_slots()[i].offset, generic_slots()[i - 1].offset + sizeof(void *))
        << generic_slots()[i].slot;

  std::set<const void *> generic_routines;
  for (const auto *table : {&generic_slots(), &archive_slots, &little_endian_slots})
    for (const SlotValue &s : *table)
      if (s.value != nullptr) generic_routines.insert(s.value);

  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<SlotValue> expected = generic_slots();
    auto apply = [&expected](const std::vector<SlotValue> &layer) {
      for (const SlotValue &change : layer) {
        bool found = false;
        for (SlotValue &s : expected)
          if (s.offset == change.offset) {
            s.value = change.value;
            found = true;
          }
        ASSERT_TRUE(found) << change.slot;
      }
    };
    for (const auto *layer : c.layers) apply(*layer);
    apply(c.own_slots);

    for (const SlotValue &s : expected) {
      SCOPED_TRACE(s.slot);
      const void *const actual = slot_value(*c.vec, s.offset);
      if (s.value == own) {
        EXPECT_NE(actual, nullptr);
        EXPECT_EQ(generic_routines.count(actual), 0u);
      } else {
        EXPECT_EQ(actual, s.value);
      }
    }
  }
}

// The two S-record vectors differ only in their name, recogniser and writer.
TEST(SimpleVector, SrecVectorsShareTheirOwnRoutines) {
  const std::set<std::size_t> differ = {offsetof(zel_target, _zel_check_format[zel_object]),
                                        offsetof(zel_target, _zel_write_contents[zel_object])};
  for (const SlotValue &s : generic_slots()) {
    SCOPED_TRACE(s.slot);
    if (differ.count(s.offset) != 0)
      EXPECT_NE(slot_value(srec_vec, s.offset), slot_value(symbolsrec_vec, s.offset));
    else
      EXPECT_EQ(slot_value(srec_vec, s.offset), slot_value(symbolsrec_vec, s.offset));
  }
}

}  // namespace
