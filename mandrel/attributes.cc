// Build attributes: the model, the reader and writer of the section format,
// and the target-independent compatibility check of the merge.
#include "mandrel/attributes.h"

#include <algorithm>
#include <cstring>

#include "mandrel/errors.h"
#include "mandrel/parameters.h"
#include "mandrel/target.h"
#include "vadeda/vadeda_swap.h"

namespace mandrel {

namespace {

// Tags and integers are signed 32-bit values, widened with their sign.
size_t uleb128_size(int32_t value) {
  uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(value));
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

void write_uleb128(int32_t value, std::vector<unsigned char> *buffer) {
  uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(value));
  do {
    unsigned char byte = v & 0x7f;
    v >>= 7;
    if (v != 0) byte |= 0x80;
    buffer->push_back(byte);
  } while (v != 0);
}

void write_word(uint32_t value, std::vector<unsigned char> *buffer) {
  unsigned char bytes[4];
  if (parameters->target().is_big_endian())
    vadeda::Swap<32, true>::writeval(bytes, value);
  else
    vadeda::Swap<32, false>::writeval(bytes, value);
  buffer->insert(buffer->end(), bytes, bytes + 4);
}

// A reader confined to [pos, end): every read either fits or fails with the
// reason, and nothing is read past the end.
struct Cursor {
  const unsigned char *start;
  const unsigned char *pos;
  const unsigned char *end;
  const char *why = nullptr;

  size_t left() const { return static_cast<size_t>(end - pos); }
  bool fail(const char *reason) {
    if (why == nullptr) why = reason;
    return false;
  }
  bool word(uint32_t *value) {
    if (left() < 4) return fail("length word cut short");
    *value = parameters->target().is_big_endian() ? vadeda::Swap<32, true>::readval(pos)
                                                  : vadeda::Swap<32, false>::readval(pos);
    pos += 4;
    return true;
  }
  // Only values that a signed 32-bit value widened with its sign can give.
  bool uleb128(int32_t *value) {
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (pos == end) return fail("number runs past its end");
      const unsigned char byte = *pos++;
      if (shift < 64) v |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (shift >= 64 && (byte & 0x7f) != 0) return fail("number does not fit in 32 bits");
      if ((byte & 0x80) == 0) break;
    }
    if (v > UINT32_MAX && v < 0xffffffff80000000ULL) return fail("number does not fit in 32 bits");
    *value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  bool string(const char **s) {
    const void *nul = std::memchr(pos, '\0', left());
    if (nul == nullptr) return fail("string without a terminating NUL");
    *s = reinterpret_cast<const char *>(pos);
    pos = static_cast<const unsigned char *>(nul) + 1;
    return true;
  }
};

}  // namespace

bool Object_attribute::is_default_attribute() const {
  if (attribute_type_has_int_value(type_) && int_value_ != 0) return false;
  if (attribute_type_has_string_value(type_) && !string_value_.empty()) return false;
  return !attribute_type_has_no_default(type_);
}

size_t Object_attribute::size(int tag) const {
  if (is_default_attribute()) return 0;
  size_t n = uleb128_size(tag);
  if (attribute_type_has_int_value(type_)) n += uleb128_size(int_value_);
  if (attribute_type_has_string_value(type_)) n += string_value_.size() + 1;
  return n;
}

void Object_attribute::write(int tag, std::vector<unsigned char> *buffer) const {
  if (is_default_attribute()) return;
  write_uleb128(tag, buffer);
  if (attribute_type_has_int_value(type_)) write_uleb128(int_value_, buffer);
  if (attribute_type_has_string_value(type_))
    buffer->insert(buffer->end(), string_value_.c_str(),
                   string_value_.c_str() + string_value_.size() + 1);
}

int Object_attribute::gnu_arg_type(int tag) {
  if (tag == Tag_compatibility) return ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL;
  return (tag & 1) != 0 ? ATTR_TYPE_FLAG_STR_VAL : ATTR_TYPE_FLAG_INT_VAL;
}

int Object_attribute::arg_type(int vendor, int tag) {
  if (vendor == OBJ_ATTR_PROC) return parameters->target().attribute_arg_type(tag);
  if (vendor == OBJ_ATTR_GNU) return gnu_arg_type(tag);
  mandrel_unreachable();
}

Vendor_object_attributes::Vendor_object_attributes(const Vendor_object_attributes &other)
    : vendor_(other.vendor_) {
  for (int i = 0; i < NUM_KNOWN_ATTRIBUTES; ++i) known_attributes_[i] = other.known_attributes_[i];
  for (const auto &entry : other.other_attributes_)
    other_attributes_[entry.first] = std::make_unique<Object_attribute>(*entry.second);
}

const char *Vendor_object_attributes::name() const {
  return vendor_ == Object_attribute::OBJ_ATTR_PROC ? parameters->target().attributes_vendor()
                                                    : "gnu";
}

const Object_attribute *Vendor_object_attributes::get_attribute(int tag) const {
  if (tag >= 0 && tag < NUM_KNOWN_ATTRIBUTES) return &known_attributes_[tag];
  const auto p = other_attributes_.find(tag);
  return p == other_attributes_.end() ? nullptr : p->second.get();
}

// A tag seen again replaces what the earlier one said.
Object_attribute *Vendor_object_attributes::new_attribute(int tag) {
  const int type = Object_attribute::arg_type(vendor_, tag);
  if (tag >= 0 && tag < NUM_KNOWN_ATTRIBUTES) {
    known_attributes_[tag].set_type(type);
    return &known_attributes_[tag];
  }
  auto attr = std::make_unique<Object_attribute>();
  attr->set_type(type);
  Object_attribute *result = attr.get();
  other_attributes_[tag] = std::move(attr);
  return result;
}

size_t Vendor_object_attributes::size() const {
  const char *vendor_name = name();
  if (vendor_name == nullptr) return 0;
  size_t data = 0;
  for (int i = 4; i < NUM_KNOWN_ATTRIBUTES; ++i) data += known_attributes_[i].size(i);
  for (const auto &entry : other_attributes_) data += entry.second->size(entry.first);
  // An empty processor subsection is still written; an empty "gnu" one is not.
  if (data == 0 && vendor_ == Object_attribute::OBJ_ATTR_GNU) return 0;
  return data + std::strlen(vendor_name) + 10;
}

void Vendor_object_attributes::write(std::vector<unsigned char> *buffer) const {
  const size_t total = size();
  if (total == 0) return;
  const char *vendor_name = name();
  const size_t name_size = std::strlen(vendor_name) + 1;
  write_word(static_cast<uint32_t>(total), buffer);
  buffer->insert(buffer->end(), vendor_name, vendor_name + name_size);
  buffer->push_back(Object_attribute::Tag_File);
  write_word(static_cast<uint32_t>(total - name_size - 4), buffer);
  const Target &target = parameters->target();
  for (int i = 4; i < NUM_KNOWN_ATTRIBUTES; ++i) {
    const int tag = target.attributes_order(i);
    known_attributes_[tag].write(tag, buffer);
  }
  for (const auto &entry : other_attributes_) entry.second->write(entry.first, buffer);
}

Attributes_section_data::Attributes_section_data(const unsigned char *view, size_t view_size,
                                                 const char *name) {
  for (int vendor = Object_attribute::OBJ_ATTR_FIRST; vendor <= Object_attribute::OBJ_ATTR_LAST;
       ++vendor)
    vendor_object_attributes_[vendor] = std::make_unique<Vendor_object_attributes>(vendor);
  const char *why = nullptr;
  size_t where = 0;
  if (view != nullptr && view_size > 0 && !parse(view, view_size, &why, &where))
    mandrel_warning("%s: attributes section malformed at offset %zu (%s); the rest is ignored",
                    name != nullptr ? name : "input", where, why);
}

Attributes_section_data::Attributes_section_data(const Attributes_section_data &other) {
  for (int vendor = Object_attribute::OBJ_ATTR_FIRST; vendor <= Object_attribute::OBJ_ATTR_LAST;
       ++vendor)
    vendor_object_attributes_[vendor] =
        std::make_unique<Vendor_object_attributes>(*other.vendor_object_attributes_[vendor]);
}

// False, with the reason and the offset, where the bytes stop making sense:
// no length may reach outside what holds it.
bool Attributes_section_data::parse(const unsigned char *view, size_t view_size,
                                    const char **why, size_t *where) {
  Cursor section{view, view, view + view_size};
  if (*section.pos != 'A') return true;
  ++section.pos;
  const char *target_vendor = parameters->target().attributes_vendor();
  auto stop = [&](Cursor &c) {
    *why = c.why;
    *where = static_cast<size_t>(c.pos - view);
    return false;
  };
  while (section.left() > 0) {
    const unsigned char *const vendor_start = section.pos;
    uint32_t vendor_length;
    if (!section.word(&vendor_length)) return stop(section);
    const size_t vendor_size = std::min<size_t>(vendor_length, section.left() + 4);
    if (vendor_size < 4) {
      section.fail("vendor length shorter than its header");
      section.pos = vendor_start;
      return stop(section);
    }
    Cursor vendor{view, section.pos, vendor_start + vendor_size};
    section.pos = vendor.end;
    const char *vendor_name;
    if (!vendor.string(&vendor_name)) return stop(vendor);
    int which;
    if (target_vendor != nullptr && std::strcmp(vendor_name, target_vendor) == 0)
      which = Object_attribute::OBJ_ATTR_PROC;
    else if (std::strcmp(vendor_name, "gnu") == 0)
      which = Object_attribute::OBJ_ATTR_GNU;
    else
      continue;
    Vendor_object_attributes *attributes = vendor_object_attributes_[which].get();
    while (vendor.left() > 0) {
      const unsigned char *const inner_start = vendor.pos;
      int32_t tag;
      uint32_t inner_length;
      if (!vendor.uleb128(&tag) || !vendor.word(&inner_length)) return stop(vendor);
      const size_t header = static_cast<size_t>(vendor.pos - inner_start);
      if (inner_length < header) {
        vendor.fail("inner length shorter than its header");
        return stop(vendor);
      }
      if (inner_length - header > vendor.left()) {
        vendor.fail("inner length beyond its vendor subsection");
        return stop(vendor);
      }
      Cursor inner{view, vendor.pos, inner_start + inner_length};
      vendor.pos = inner.end;
      if (tag != Object_attribute::Tag_File) continue;
      while (inner.left() > 0) {
        int32_t attr_tag;
        if (!inner.uleb128(&attr_tag)) return stop(inner);
        Object_attribute *attr = attributes->new_attribute(attr_tag);
        const int type = attr->type() & (Object_attribute::ATTR_TYPE_FLAG_INT_VAL |
                                         Object_attribute::ATTR_TYPE_FLAG_STR_VAL);
        if (Object_attribute::attribute_type_has_int_value(type)) {
          int32_t value;
          if (!inner.uleb128(&value)) return stop(inner);
          attr->set_int_value(value);
        }
        if (Object_attribute::attribute_type_has_string_value(type)) {
          const char *value;
          if (!inner.string(&value)) return stop(inner);
          attr->set_string_value(value);
        }
      }
    }
  }
  return true;
}

size_t Attributes_section_data::size() const {
  size_t data = 0;
  for (const auto &vendor : vendor_object_attributes_) data += vendor->size();
  return data == 0 ? 0 : data + 1;
}

void Attributes_section_data::write(std::vector<unsigned char> *buffer) const {
  if (size() == 0) return;
  buffer->push_back('A');
  for (const auto &vendor : vendor_object_attributes_) vendor->write(buffer);
}

void Attributes_section_data::merge(const char *object_name,
                                    const Attributes_section_data *other) {
  for (int vendor = Object_attribute::OBJ_ATTR_FIRST; vendor <= Object_attribute::OBJ_ATTR_LAST;
       ++vendor) {
    const Object_attribute *in =
        other->get_attribute(vendor, Object_attribute::Tag_compatibility);
    const Object_attribute *out = get_attribute(vendor, Object_attribute::Tag_compatibility);
    if (in->int_value() != 0 && in->string_value() != "gnu") {
      mandrel_error("%s: must be processed by '%s' toolchain", object_name,
                    in->string_value().c_str());
      return;
    }
    if (in->int_value() != out->int_value() || in->string_value() != out->string_value())
      mandrel_error("%s: object tag '%d, %s' is incompatible with tag '%d, %s'", object_name,
                    in->int_value(), in->string_value().c_str(), out->int_value(),
                    out->string_value().c_str());
  }
}

void Output_attributes_section_data::set_final_data_size() {
  set_data_size(static_cast<off_t>(attributes_section_data_.size()));
}

void Output_attributes_section_data::do_write(Output_file *of) {
  std::vector<unsigned char> buffer;
  buffer.reserve(static_cast<size_t>(data_size()));
  attributes_section_data_.write(&buffer);
  mandrel_assert(static_cast<off_t>(buffer.size()) == data_size());
  of->write(offset(), buffer.data(), buffer.size());
}

}  // namespace mandrel
