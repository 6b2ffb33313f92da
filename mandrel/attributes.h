// Build attributes: small tagged records, grouped by vendor, that some
// targets put into their objects; read from each input, merged by the
// target and written as one output section.
#ifndef MANDREL_ATTRIBUTES_H
#define MANDREL_ATTRIBUTES_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mandrel/output.h"

namespace mandrel {

class Object_attribute {
 public:
  enum { OBJ_ATTR_PROC = 0, OBJ_ATTR_GNU = 1, OBJ_ATTR_FIRST = 0, OBJ_ATTR_LAST = 1 };
  enum { Tag_NULL = 0, Tag_File = 1, Tag_Section = 2, Tag_Symbol = 3, Tag_compatibility = 32 };
  enum {
    ATTR_TYPE_FLAG_INT_VAL = 1, ATTR_TYPE_FLAG_STR_VAL = 2, ATTR_TYPE_FLAG_NO_DEFAULT = 4
  };

  int type() const { return type_; }
  void set_type(int type) { type_ = type; }
  int32_t int_value() const { return int_value_; }
  void set_int_value(int32_t v) { int_value_ = v; }
  const std::string &string_value() const { return string_value_; }
  void set_string_value(const std::string &s) { string_value_ = s; }
  void set_string_value(const char *s) { string_value_ = s; }

  static bool attribute_type_has_int_value(int type) {
    return (type & ATTR_TYPE_FLAG_INT_VAL) != 0;
  }
  static bool attribute_type_has_string_value(int type) {
    return (type & ATTR_TYPE_FLAG_STR_VAL) != 0;
  }
  static bool attribute_type_has_no_default(int type) {
    return (type & ATTR_TYPE_FLAG_NO_DEFAULT) != 0;
  }

  bool is_default_attribute() const;
  size_t size(int tag) const;
  void write(int tag, std::vector<unsigned char> *buffer) const;
  bool matches(const Object_attribute &other) const {
    return int_value_ == other.int_value_ && string_value_ == other.string_value_;
  }
  static int arg_type(int vendor, int tag);

 private:
  static int gnu_arg_type(int tag);

  int type_ = 0;
  int32_t int_value_ = 0;
  std::string string_value_;
};

class Vendor_object_attributes {
 public:
  static const int NUM_KNOWN_ATTRIBUTES = 71;
  typedef std::map<int, std::unique_ptr<Object_attribute>> Other_attributes;

  explicit Vendor_object_attributes(int vendor) : vendor_(vendor) {}
  Vendor_object_attributes(const Vendor_object_attributes &other);
  Vendor_object_attributes &operator=(const Vendor_object_attributes &) = delete;

  const char *name() const;
  const Object_attribute *known_attributes() const { return known_attributes_; }
  Object_attribute *known_attributes() { return known_attributes_; }
  const Other_attributes *other_attributes() const { return &other_attributes_; }
  Other_attributes *other_attributes() { return &other_attributes_; }
  const Object_attribute *get_attribute(int tag) const;
  Object_attribute *new_attribute(int tag);
  size_t size() const;
  void write(std::vector<unsigned char> *buffer) const;

 private:
  int vendor_;
  Object_attribute known_attributes_[NUM_KNOWN_ATTRIBUTES];
  Other_attributes other_attributes_;
};

class Attributes_section_data {
 public:
  // The attributes of a section's bytes; `name` (the object's) only names
  // a malformed section in its warning.
  Attributes_section_data(const unsigned char *view, size_t view_size,
                          const char *name = nullptr);
  Attributes_section_data(const Attributes_section_data &other);
  Attributes_section_data &operator=(const Attributes_section_data &) = delete;

  size_t size() const;
  void write(std::vector<unsigned char> *buffer) const;
  void merge(const char *object_name, const Attributes_section_data *other);

  const Object_attribute *known_attributes(int vendor) const {
    return vendor_object_attributes_[vendor]->known_attributes();
  }
  Object_attribute *known_attributes(int vendor) {
    return vendor_object_attributes_[vendor]->known_attributes();
  }
  const Vendor_object_attributes::Other_attributes *other_attributes(int vendor) const {
    return vendor_object_attributes_[vendor]->other_attributes();
  }
  Vendor_object_attributes::Other_attributes *other_attributes(int vendor) {
    return vendor_object_attributes_[vendor]->other_attributes();
  }
  const Object_attribute *get_attribute(int vendor, int tag) const {
    return vendor_object_attributes_[vendor]->get_attribute(tag);
  }

 private:
  bool parse(const unsigned char *view, size_t view_size, const char **why, size_t *where);

  std::unique_ptr<Vendor_object_attributes>
      vendor_object_attributes_[Object_attribute::OBJ_ATTR_LAST + 1];
};

// The output's attributes section; it writes data that it does not own.
class Output_attributes_section_data : public Output_section_data {
 public:
  explicit Output_attributes_section_data(const Attributes_section_data &attributes_section_data)
      : Output_section_data(1), attributes_section_data_(attributes_section_data) {}

  void set_final_data_size() override;

 protected:
  void do_write(Output_file *of) override;
  void do_print_to_mapfile(Mapfile *mapfile) const override {
    mapfile->print_output_data(this, "** attributes");
  }

 private:
  const Attributes_section_data &attributes_section_data_;
};

}  // namespace mandrel

#endif
