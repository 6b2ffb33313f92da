// What the ARM back end's sources share: the reference kind of a
// relocation type, the type a relocation is applied as, and the process's
// relocation-property table.
#ifndef MANDREL_ARM_H
#define MANDREL_ARM_H

#include "mandrel/arm-reloc-property.h"

namespace mandrel {

// The Symbol::Reference_flags of a relocation type; 0 for the types that
// make no reference of their own.
int arm_reference_flags(unsigned int r_type);
// R_ARM_TARGET1 is applied as R_ARM_ABS32 and R_ARM_TARGET2 as
// R_ARM_GOT_PREL; every other type as itself.
unsigned int arm_real_reloc_type(unsigned int r_type);
// The table made when an ARM target became the link's target.
const Arm_reloc_property_table *arm_reloc_properties();

}  // namespace mandrel

#endif
