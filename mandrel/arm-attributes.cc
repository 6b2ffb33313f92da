// The merge of the ARM inputs' processor flags and build attributes into
// the output's.
#include "mandrel/arm-target.h"

namespace mandrel {

template <bool big_endian>
void Target_arm<big_endian>::merge_processor_specific_flags(const std::string &name,
                                                            uint32_t flags) {
  const uint32_t out = this->processor_specific_flags();
  if (flags == out) return;
  // Version 0 says nothing, and version 5 only adds to version 4.
  const uint32_t in_version = flags & EF_ARM_EABIMASK, out_version = out & EF_ARM_EABIMASK;
  const bool compatible =
      in_version == EF_ARM_EABI_UNKNOWN || out_version == EF_ARM_EABI_UNKNOWN ||
      in_version == out_version ||
      (in_version == EF_ARM_EABI_VER4 && out_version == EF_ARM_EABI_VER5) ||
      (in_version == EF_ARM_EABI_VER5 && out_version == EF_ARM_EABI_VER4);
  if (!compatible && parameters->options().warn_mismatch())
    mandrel_error("Source object %s has EABI version %d but output has EABI version %d.",
                  name.c_str(), static_cast<int>(flags >> 24), static_cast<int>(out >> 24));
}

namespace {

// The combination of two architectures of which the larger is above
// ARMv6KZ; -1 where they conflict.
int combine_cpu_arch(int tagh, int tagl) {
  static const int comb[8][16] = {
      {8, 8, 8, 8, 8, 8, 8, 10, 8},
      {9, 9, 9, 9, 9, 9, 9, 7, 10, 9},
      {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
      {-1, -1, 9, 9, 9, 9, 9, 7, 10, 9, 10, 11},
      {-1, -1, 9, 9, 9, 9, 9, 7, 10, 9, 10, 12, 12},
      {-1, -1, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
      {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14},
      {-1, -1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
  };
  return comb[tagh - 8][tagl];
}

std::string aeabi_enum_name(int value) {
  static const char *const names[] = {"", "variable-size", "32-bit", ""};
  if (value >= 0 && value < 4) return names[value];
  char buf[40];
  std::snprintf(buf, sizeof buf, "<unknown value %u>", static_cast<unsigned int>(value));
  return buf;
}

// The name that stands for an architecture when no input's CPU name does.
std::string tag_cpu_name_value(unsigned int value) {
  static const char *const name_table[] = {
      "Pre v4",  "ARM v4",  "ARM v4T",  "ARM v5T",   "ARM v5TE",  "ARM v5TEJ", "ARM v6", "ARM v6KZ",
      "ARM v6T2", "ARM v6K", "ARM v7",  "ARM v6-M",  "ARM v6S-M", "ARM v7E-M", "ARM v8"};
  if (value < sizeof name_table / sizeof name_table[0]) return name_table[value];
  char buf[40];
  std::snprintf(buf, sizeof buf, "<unknown CPU value %u>", value);
  return buf;
}

const int Tag_CPU_raw_name = 4, Tag_CPU_name = 5, Tag_CPU_arch = 6, Tag_CPU_arch_profile = 7,
          Tag_DIV_use = 44, Tag_also_compatible_with = 65;
const int TAG_CPU_ARCH_V4T = 2, TAG_CPU_ARCH_V6KZ = 7, TAG_CPU_ARCH_V7 = 10,
          TAG_CPU_ARCH_V6_M = 11, TAG_CPU_ARCH_V6S_M = 12, MAX_TAG_CPU_ARCH = 14,
          TAG_CPU_ARCH_V4T_PLUS_V6_M = 15;

// The second architecture an object is also compatible with, or -1.
int get_secondary_compatible_arch(const Object_attribute *attrs) {
  const std::string &s = attrs[Tag_also_compatible_with].string_value();
  if (s.size() == 2 && s[0] == Tag_CPU_arch && (s[1] & 0x80) == 0) return s[1];
  return -1;
}

void set_secondary_compatible_arch(Object_attribute *attrs, int arch) {
  Object_attribute &attr = attrs[Tag_also_compatible_with];
  if (arch == -1) {
    attr.set_string_value("");
    return;
  }
  mandrel_assert(arch != 0);
  if ((attr.type() & Object_attribute::ATTR_TYPE_FLAG_STR_VAL) == 0)
    attr.set_type(attr.type() | Object_attribute::ATTR_TYPE_FLAG_STR_VAL);
  attr.set_string_value(std::string{static_cast<char>(Tag_CPU_arch), static_cast<char>(arch)});
}

// The merged architecture; secondary_compat_out is the output's second
// architecture, updated where the combination decides it.
int tag_cpu_arch_combine(const char *name, int oldtag, int *secondary_compat_out, int newtag,
                         int secondary_compat) {
  if (oldtag > MAX_TAG_CPU_ARCH || newtag > MAX_TAG_CPU_ARCH) {
    mandrel_error("%s: unknown CPU architecture", name);
    return -1;
  }
  // v4T that is also v6-M compatible merges as one pseudo-architecture.
  auto plus_v6_m = [](int tag, int secondary) {
    if ((tag == TAG_CPU_ARCH_V6_M && secondary == TAG_CPU_ARCH_V4T) ||
        (tag == TAG_CPU_ARCH_V4T && secondary == TAG_CPU_ARCH_V6_M))
      return TAG_CPU_ARCH_V4T_PLUS_V6_M;
    return tag;
  };
  oldtag = plus_v6_m(oldtag, *secondary_compat_out);
  newtag = plus_v6_m(newtag, secondary_compat);
  const int tagh = std::max(oldtag, newtag), tagl = std::min(oldtag, newtag);
  // Up to v6KZ each architecture adds to the one before.
  if (tagh <= TAG_CPU_ARCH_V6KZ) return tagh;
  // A value below 0 (an earlier conflict) has no column.
  int result = tagl < 0 ? -1 : combine_cpu_arch(tagh, tagl);
  if (result == TAG_CPU_ARCH_V4T_PLUS_V6_M) {
    result = TAG_CPU_ARCH_V4T;
    *secondary_compat_out = TAG_CPU_ARCH_V6_M;
  } else {
    *secondary_compat_out = -1;
  }
  if (result == -1) mandrel_error("%s: conflicting CPU architectures %d/%d", name, oldtag, newtag);
  return result;
}

// Whether Tag_DIV_use's value lets the output's architecture divide.
bool attributes_accept_div(int arch, int profile, const Object_attribute &div) {
  switch (div.int_value()) {
    case 0:
      return (arch == TAG_CPU_ARCH_V7 && (profile == 'R' || profile == 'M')) ||
             arch > TAG_CPU_ARCH_V6S_M;
    case 1:
      return false;
    default:
      return true;
  }
}

bool attributes_forbid_div(const Object_attribute &div) { return div.int_value() == 1; }

}  // namespace

template <bool big_endian>
void Target_arm<big_endian>::merge_object_attributes(const char *name,
                                                     const Attributes_section_data *pasd) {
  if (pasd == nullptr) return;
  const int P = Object_attribute::OBJ_ATTR_PROC;
  if (attributes_section_data_ == nullptr) {
    attributes_section_data_.reset(new Attributes_section_data(*pasd));
    Object_attribute *out = attributes_section_data_->known_attributes(P);
    if (out[70].int_value() != 0) {
      if (out[42].int_value() != 0 && out[42].int_value() != out[70].int_value())
        mandrel_error("%s has both the current and legacy Tag_MPextension_use attributes", name);
      out[42] = out[70];
      out[70].set_type(0);
      out[70].set_int_value(0);
    }
    return;
  }
  const Object_attribute *in = pasd->known_attributes(P);
  Object_attribute *out = attributes_section_data_->known_attributes(P);
  const General_options &options = parameters->options();

  // The argument registers first: the number model below depends on them.
  if (in[28].int_value() != out[28].int_value()) {
    if (out[23].int_value() == 0 || (in[23].int_value() != 0 && out[28].int_value() == 3))
      out[28].set_int_value(in[28].int_value());
    else if (in[23].int_value() != 0 && in[28].int_value() != 3)
      mandrel_error("%s uses VFP register arguments, output does not", name);
  }
  auto largest = [&](int tag) {
    if (in[tag].int_value() > out[tag].int_value()) out[tag].set_int_value(in[tag].int_value());
  };
  auto smallest = [&](int tag) {
    if (in[tag].int_value() < out[tag].int_value()) out[tag].set_int_value(in[tag].int_value());
  };
  for (int tag = 4; tag <= 70; ++tag) {
    const int iv = in[tag].int_value(), ov = out[tag].int_value();
    switch (tag) {
      case Tag_CPU_arch: {
        int secondary_compat_out = get_secondary_compatible_arch(out);
        const int result = tag_cpu_arch_combine(name, ov, &secondary_compat_out, iv,
                                                get_secondary_compatible_arch(in));
        out[tag].set_int_value(result);
        set_secondary_compatible_arch(out, secondary_compat_out);
        // The names go with the architecture they describe.
        if (result != ov) {
          const bool from_input = result == iv;
          out[Tag_CPU_name].set_string_value(from_input ? in[Tag_CPU_name].string_value()
                                                        : std::string());
          out[Tag_CPU_raw_name].set_string_value(
              from_input ? in[Tag_CPU_raw_name].string_value() : std::string());
        }
        if (out[Tag_CPU_name].string_value().empty()) {
          out[Tag_CPU_name].set_type(out[Tag_CPU_name].type() |
                                     Object_attribute::ATTR_TYPE_FLAG_STR_VAL);
          out[Tag_CPU_name].set_string_value(tag_cpu_name_value(static_cast<unsigned int>(result)));
        }
        break;
      }
      case Tag_DIV_use: {
        const int arch = out[Tag_CPU_arch].int_value();
        const int profile = out[Tag_CPU_arch_profile].int_value();
        if (iv == ov) break;
        if (attributes_forbid_div(in[tag]) && !attributes_accept_div(arch, profile, out[tag]))
          out[tag].set_int_value(1);
        else if (attributes_forbid_div(out[tag]) && attributes_accept_div(arch, profile, in[tag]))
          out[tag].set_int_value(iv);
        else if (iv == 2)
          out[tag].set_int_value(2);
        break;
      }
      case 67:
        if (in[tag].string_value() != out[tag].string_value()) out[tag].set_string_value("");
        break;
      case 33: case 35: case 37: case 39: case 40: case 41: case 43:
      case 45: case 46: case 47: case 48: case 49: case 50: case 51: case 52: case 53: case 54:
      case 55: case 56: case 57: case 58: case 59: case 60: case 61: case 62: case 63: case 69:
        merge_unknown_attribute(name, tag, in[tag], &out[tag]);
        break;
      case 7:
        if (iv == ov) break;
        if (ov == 0 || (ov == 'S' && (iv == 'A' || iv == 'R')))
          out[tag].set_int_value(iv);
        else if (iv == 0 || (iv == 'S' && (ov == 'A' || ov == 'R')))
          ;
        else
          mandrel_error("conflicting architecture profiles %c/%c", iv, ov);
        break;
      case 10: {
        // Values past the known ones are kept as the larger, not looked up.
        static const int versions[7][2] = {{0, 0}, {1, 16}, {2, 16}, {3, 32},
                                           {3, 16}, {4, 32}, {4, 16}};
        if (iv > 6 || ov > 6) {
          if (iv > ov) out[tag] = in[tag];
          break;
        }
        const int version = std::max(versions[iv][0], versions[ov][0]);
        const int regs = std::max(versions[iv][1], versions[ov][1]);
        int result = 0;
        for (int v = 6; v >= 1; --v)
          if (versions[v][0] == version && versions[v][1] == regs) {
            result = v;
            break;
          }
        out[tag].set_int_value(result);
        break;
      }
      case 8: case 9: case 11: case 12: case 19: case 21: case 22: case 23: case 34: case 36:
      case 42: case 66: case 68:
        largest(tag);
        break;
      case 16: case 25:
        smallest(tag);
        break;
      case 15:
        if (iv == 2 && in[14].int_value() != 1 && out[14].int_value() != 3)
          mandrel_error("%s: SB relative addressing conflicts with use of R9", name);
        smallest(tag);
        break;
      case 13:
        if (ov == 0)
          out[tag].set_int_value(iv);
        else if (iv != 0 && iv != ov)
          mandrel_warning("%s: conflicting platform configuration", name);
        break;
      case 14:
        if (iv != ov && iv != 3 && ov != 3) mandrel_error("%s: conflicting use of R9", name);
        if (ov == 3) out[tag].set_int_value(iv);
        break;
      case 17: case 20: case 24: {
        static const int order_021[3] = {0, 2, 1};
        if (iv > 2) {
          if (iv > ov) out[tag].set_int_value(iv);
        } else if (ov <= 2 && order_021[iv] > order_021[ov]) {
          out[tag].set_int_value(iv);
        }
        break;
      }
      case 18:
        if (ov == 0)
          out[tag].set_int_value(iv);
        else if (iv != 0 && iv != ov && options.wchar_size_warning())
          mandrel_warning("%s uses %u-byte wchar_t yet the output is to use %u-byte wchar_t; "
                          "use of wchar_t values across objects may fail",
                          name, iv, ov);
        break;
      case 26:
        if (iv == 0) break;
        if (ov == 0 || ov == 3)
          out[tag].set_int_value(iv);
        else if (iv != 3 && iv != ov && options.enum_size_warning())
          mandrel_warning("%s uses %s enums yet the output is to use %s enums; use of enum values "
                          "across objects may fail",
                          name, aeabi_enum_name(iv).c_str(), aeabi_enum_name(ov).c_str());
        break;
      case 27:
        if ((iv == 1 && ov == 2) || (iv == 2 && ov == 1))
          out[tag].set_int_value(3);
        else
          largest(tag);
        break;
      case 29:
        if (iv != ov) mandrel_error("%s uses iWMMXt register arguments, output does not", name);
        break;
      case 38:
        if (iv != 0) {
          if (ov != 0 && ov != iv) mandrel_error("fp16 format mismatch between %s and output", name);
          out[tag].set_int_value(iv);
        }
        break;
      case 70:
        if (iv != 0) {
          if (in[42].int_value() != 0 && in[42].int_value() != iv)
            mandrel_error("%s has has both the current and legacy Tag_MPextension_use attributes",
                          name);
          if (iv > out[42].int_value()) out[42] = in[tag];
        }
        break;
      default:
        break;
    }
    if (in[tag].type() != 0 && out[tag].type() == 0) out[tag].set_type(in[tag].type());
  }
  attributes_section_data_->merge(name, pasd);

  // Attributes above the known tags: only those both sides have, alike,
  // are kept.
  const bool warn = options.warn_mismatch();
  auto report = [&](const char *offender, int tag) {
    if (!warn) return;
    if (tag % 128 < 64)
      mandrel_error("%s: unknown mandatory EABI object attribute %d", offender, tag);
    else
      mandrel_warning("%s: unknown EABI object attribute %d", offender, tag);
  };
  Vendor_object_attributes::Other_attributes *out_other = attributes_section_data_->other_attributes(P);
  const Vendor_object_attributes::Other_attributes *in_other = pasd->other_attributes(P);
  auto out_it = out_other->begin();
  auto in_it = in_other->begin();
  while (out_it != out_other->end() || in_it != in_other->end()) {
    if (out_it != out_other->end() && (in_it == in_other->end() || out_it->first < in_it->first)) {
      report("output", out_it->first);
      out_it = out_other->erase(out_it);
    } else if (in_it != in_other->end() &&
               (out_it == out_other->end() || in_it->first < out_it->first)) {
      report(name, in_it->first);
      ++in_it;
    } else {
      report("output", out_it->first);
      if (!out_it->second->matches(*in_it->second)) {
        out_it = out_other->erase(out_it);
      } else {
        ++out_it;
        ++in_it;
      }
    }
  }
}

template <bool big_endian>
void Target_arm<big_endian>::merge_unknown_attribute(const char *name, int tag,
                                                     const Object_attribute &in,
                                                     Object_attribute *out) {
  const char *offender = nullptr;
  if (out->int_value() != 0 || !out->string_value().empty())
    offender = "output";
  else if (in.int_value() != 0 || !in.string_value().empty())
    offender = name;
  if (offender != nullptr && parameters->options().warn_mismatch()) {
    if (tag <= 63)
      mandrel_error("%s: unknown mandatory EABI object attribute %d", offender, tag);
    else
      mandrel_warning("%s: unknown EABI object attribute %d", offender, tag);
  }
  if (!in.matches(*out)) {
    out->set_int_value(0);
    out->set_string_value("");
  }
}

#define MANDREL_INSTANTIATE_ARM_ATTRIBUTES(big_endian)                                         \
  template void Target_arm<big_endian>::merge_processor_specific_flags(const std::string &,   \
                                                                       uint32_t);             \
  template void Target_arm<big_endian>::merge_object_attributes(                              \
      const char *, const Attributes_section_data *);                                         \
  template void Target_arm<big_endian>::merge_unknown_attribute(                              \
      const char *, int, const Object_attribute &, Object_attribute *);
MANDREL_INSTANTIATE_ARM_ATTRIBUTES(false)
MANDREL_INSTANTIATE_ARM_ATTRIBUTES(true)
#undef MANDREL_INSTANTIATE_ARM_ATTRIBUTES

}  // namespace mandrel
