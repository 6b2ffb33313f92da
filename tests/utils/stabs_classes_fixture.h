// A stabs model of C++ classes shared by the writers' round trips: shape
// holds its own vtable pointer and a virtual method, circle derives from it,
// names it as the vtable holder and has a static member, a const method and
// a static method.
#pragma once

#include <cstdlib>

#include "debug.h"

// The model, or null when an entry is refused.
inline void *stabs_classes_model() {
  static const struct {
    int type;
    const char *string;
  } entries[] = {
      {100, "c.cc"},
      {128, "int:t1=r1;-2147483648;2147483647;"},
      {128, "void:t6=6"},
      {32, "hue:G9=xecolor:"},
      {128, "shape:Tt2=s8_vptr$:3=*4=*5=f1,0,32;area::#2,1,6;:_ZN5shape4areaEv;2A*0;2;;~%2;"},
      {128,
       "circle:Tt7=s12!1,020,2;r:/01,64,32;count:/21:_ZN6circle5countE;get::#7,1,6;"
       ":_ZN6circle3getEv;0B.;make::#7,7,6;:_ZN6circle4makeEv;2A?;;~%2;"},
      {128, "color:T8=ered:0,blue:4,;"},
      {32, "c:G7"},
  };
  void *d = debug_init();
  void *sh = start_stab(d, nullptr, true, nullptr, 0);
  for (const auto &e : entries)
    if (!parse_stab(d, sh, e.type, 0, 0, e.string)) return nullptr;
  return finish_stab(d, sh) ? d : nullptr;
}
