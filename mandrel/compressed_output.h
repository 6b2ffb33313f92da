// Debugging sections written compressed with zlib, under either encoding:
// renamed to .zdebug_X behind a "ZLIB" header, or kept under their name
// with SHF_COMPRESSED and an ELF compression header; and the inflating of
// compressed input sections.
#ifndef MANDREL_COMPRESSED_OUTPUT_H
#define MANDREL_COMPRESSED_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mandrel/output.h"

namespace mandrel {

class General_options;

class Output_compressed_section : public Output_section {
 public:
  Output_compressed_section(const General_options *options, const char *name,
                            vadeda::Elf_Word type, vadeda::Elf_Xword flags)
      : Output_section(name, type, flags), options_(options) {
    set_requires_postprocessing();
    set_after_input_sections();
  }

  void set_final_data_size() override;

 protected:
  void do_write(Output_file *of) override;

 private:
  const General_options *options_;
  std::unique_ptr<unsigned char[]> data_;
  size_t data_size_ = 0;
  bool compressed_ = false;
  std::string new_section_name_;
};

// Inflates one or more zlib streams, one after the other, into exactly
// out_size bytes; false on any zlib error or when the space is not filled.
bool zlib_decompress(const unsigned char *in, uint64_t in_size, unsigned char *out,
                     uint64_t out_size);

// The size a "ZLIB"-headed section announces, or -1.
uint64_t get_uncompressed_size(const unsigned char *p, uint64_t size);

}  // namespace mandrel

#endif
