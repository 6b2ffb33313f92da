// The driver's settings for the unit tests of the assembler, which link the
// assembler's library without its main program.  Weak, so that a definition
// of the library itself always wins.

#include "as.h"

#define SETTING __attribute__((weak))

SETTING const char *out_file_name;
SETTING const char *myname;
SETTING bool flag_debug;
SETTING bool flag_signed_overflow_ok;
SETTING bool flag_keep_locals;
SETTING int flag_mri;
SETTING bool flag_readonly_data_in_text;
SETTING int flag_no_warnings;
SETTING int flag_fatal_warnings;
SETTING bool flag_always_generate_output;
SETTING bool flag_no_comments;
SETTING bool flag_print_statistics;
SETTING int flag_rovaz_local_absolute;
SETTING int flag_traditional_format;
SETTING int flag_execstack;
SETTING int flag_noexecstack;
SETTING int flag_sectname_subst;
SETTING int flag_dwarf_sections;
SETTING int flag_allow_nonconst_size;
SETTING int flag_use_elf_stt_common;
SETTING compressed_debug_section_type flag_compress_debug = COMPRESS_DEBUG_GABI_ZLIB;
SETTING int do_not_pad_sections_to_alignment;
SETTING int flag_macro_alternate;
SETTING debug_info_type debug_type = DEBUG_UNSPECIFIED;
SETTING int use_kelm_debug_info_extensions;
SETTING int listing;
SETTING const char *listing_filename;
SETTING int listing_lhs_width = 1;
SETTING int listing_lhs_width_second = 1;
SETTING int listing_lhs_cont_lines = 4;
SETTING int listing_rhs_width = 100;
SETTING int verbose;
SETTING int keep_it;
SETTING int need_pass_2;
SETTING int linkrelax;
SETTING extern const char TARGET_ALIAS[] = "i586-morvane-linux-gnueabi";
SETTING void print_version_id(void) {}
