// Linker command files in the MRI style (-c): the facts their commands
// record, and the output-section statements made from them at the end.
#ifndef VYN_VYNMRI_H
#define VYN_VYNMRI_H

#include "vynexp.h"

void mri_output_section(const char *name, etree_type *vma);
void mri_only_load(const char *name);
void mri_base(etree_type *exp);
void mri_load(const char *name);
void mri_order(const char *name);
void mri_alias(const char *want, const char *is, int isn);
void mri_name(const char *name);
void mri_format(const char *name);
void mri_public(const char *name, etree_type *exp);
void mri_align(const char *name, etree_type *exp);
void mri_alignmod(const char *name, etree_type *exp);
void mri_truncate(unsigned int exp);
void mri_draw_tree();

#endif
