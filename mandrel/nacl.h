// The Native Client form of a selector: inputs that carry the NaCl note for
// the selector's ABI, or the NaCl output-format name, get the NaCl variant
// of the target.
#ifndef MANDREL_NACL_H
#define MANDREL_NACL_H

#include <sys/types.h>

#include <cstring>
#include <string>
#include <vector>

#include "mandrel/errors.h"
#include "mandrel/fileread.h"
#include "mandrel/target-select.h"

namespace mandrel {

// An input's bytes before its object exists, read through the file's
// views; nothing past the file's end is handed out.
class Sniff_file {
 public:
  struct Location {
    off_t offset_;
    section_size_type size_;
  };
  class View {
   public:
    explicit View(const unsigned char *data) : data_(data) {}
    const unsigned char *data() const { return data_; }

   private:
    const unsigned char *data_;
  };

  Sniff_file(Input_file *input_file, off_t offset) : file_(input_file->file()), offset_(offset) {}

  // A null view when [start, start + size) does not lie in the file.
  View view(off_t start, section_size_type size);
  View view(Location loc) { return view(loc.offset_, loc.size_); }
  void error(const char *format, ...) __attribute__((format(printf, 2, 3)));

 private:
  File_read &file_;
  off_t offset_;
};

// Whether the object at offset of input_file is a NaCl object of the ABI.
bool recognize_nacl_file(Input_file *input_file, off_t offset, int size, bool big_endian,
                         const std::string &nacl_abi_name);

template <typename base_selector, typename nacl_target>
class Target_selector_nacl : public base_selector {
 public:
  Target_selector_nacl(const char *nacl_abi_name, const char *zel_name, const char *emulation)
      : nacl_abi_name_(nacl_abi_name), zel_name_(zel_name), emulation_(emulation) {}

 protected:
  Target *do_instantiate_target() override {
    if (is_nacl_) return new nacl_target();
    return base_selector::do_instantiate_target();
  }
  Target *do_recognize(Input_file *input_file, off_t offset, int machine, int osabi,
                       int abiversion) override {
    is_nacl_ = input_file != nullptr &&
               recognize_nacl_file(input_file, offset, this->get_size(), this->is_big_endian(),
                                   nacl_abi_name_);
    if (is_nacl_) return this->instantiate_target();
    return base_selector::do_recognize(input_file, offset, machine, osabi, abiversion);
  }
  Target *do_recognize_by_zel_name(const char *name) override {
    mandrel_assert(zel_name_ != nullptr);
    is_nacl_ = std::strcmp(name, zel_name_) == 0;
    if (is_nacl_) return this->instantiate_target();
    return base_selector::do_recognize_by_zel_name(name);
  }
  void do_supported_zel_names(std::vector<const char *> *names) override {
    mandrel_assert(zel_name_ != nullptr);
    base_selector::do_supported_zel_names(names);
    names->push_back(zel_name_);
  }
  void do_supported_emulations(std::vector<const char *> *names) override {
    mandrel_assert(emulation_ != nullptr);
    base_selector::do_supported_emulations(names);
    names->push_back(emulation_);
  }
  const char *do_target_zel_name(const Target *target) override {
    if (!this->is_our_target(target)) return nullptr;
    if (is_nacl_) return zel_name_;
    return base_selector::do_target_zel_name(target);
  }

 private:
  bool is_nacl_ = false;
  std::string nacl_abi_name_;
  const char *zel_name_;
  const char *emulation_;
};

}  // namespace mandrel

#endif
