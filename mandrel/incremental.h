// Incremental linking: the five sections that describe a link, their
// readers and writer, and the recorder that collects what they describe
// while the inputs are read.
#ifndef MANDREL_INCREMENTAL_H
#define MANDREL_INCREMENTAL_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "mandrel/archive.h"
#include "mandrel/errors.h"
#include "mandrel/fileread.h"
#include "mandrel/output.h"
#include "mandrel/stringpool.h"
#include "vadeda/vadeda.h"
#include "vadeda/vadeda_file.h"

namespace mandrel {

class Incremental_binary;
class Input_argument;
class Input_objects;
class Layout;
class Object;
class Output_file;
class Output_section;
class Relobj;
class Script_options;
class Symbol_table;

enum Incremental_input_type {
  INCREMENTAL_INPUT_OBJECT = 1,
  INCREMENTAL_INPUT_ARCHIVE_MEMBER = 2,
  INCREMENTAL_INPUT_ARCHIVE = 3,
  INCREMENTAL_INPUT_SHARED_LIBRARY = 4,
  INCREMENTAL_INPUT_SCRIPT = 5
};

// Flags beside the input type in an input entry.
static const unsigned int INCREMENTAL_INPUT_IN_SYSTEM_DIR = 0x8000;
static const unsigned int INCREMENTAL_INPUT_AS_NEEDED = 0x4000;

enum Incremental_shlib_symbol_flags {
  INCREMENTAL_SHLIB_SYM_DEF = 2,
  INCREMENTAL_SHLIB_SYM_COPY = 3
};
static const int INCREMENTAL_SHLIB_SYM_FLAGS_SHIFT = 30;

static const unsigned int INCREMENTAL_LINK_VERSION = 2;

// Whether input sections of this type can be updated in place.
bool can_incremental_update(unsigned int sh_type);

// The fixed sizes of the format; A is the address size.
template <int size>
struct Incremental_format {
  static const unsigned int sizeof_addr = size / 8;
  static const unsigned int header_size = 16;
  static const unsigned int input_entry_size = 24;
  static const unsigned int object_info_size = 32;
  static const unsigned int input_section_entry_size = 8 + 2 * sizeof_addr;
  static const unsigned int global_sym_entry_size = 20;
  static const unsigned int incr_reloc_size = 8 + 2 * sizeof_addr;

  static uint64_t input_file_offset(unsigned int n) {
    return header_size + static_cast<uint64_t>(input_entry_size) * n;
  }
  static uint64_t object_block_size(uint64_t sections, uint64_t globals, uint64_t groups) {
    return object_info_size + sections * input_section_entry_size +
           globals * global_sym_entry_size + 4 * groups;
  }
  static uint64_t archive_block_size(uint64_t members, uint64_t unused) {
    return 8 + 4 * (members + unused);
  }
  static uint64_t dynobj_block_size(uint64_t symbols) { return 8 + 4 * symbols; }
  static uint64_t script_block_size(uint64_t objects) { return 4 + 4 * objects; }
  // Every info block starts 8-aligned; block lengths are multiples of 4.
  static uint64_t pad_block_end(uint64_t off) { return (off & 7) == 4 ? off + 4 : off; }
  static uint64_t got_plt_size(uint64_t got_count, uint64_t plt_count) {
    return 8 + ((got_count + 3) & ~uint64_t(3)) + 8 * got_count + 4 * plt_count;
  }
};

// Readers: plain views over mapped sections that own nothing.  They check
// their arguments only; the base file's consistency is checked once when it
// is opened.

template <bool big_endian>
inline uint32_t incr_word(const unsigned char *p) {
  return vadeda::Swap<32, big_endian>::readval(p);
}

template <bool big_endian>
class Incremental_global_symbol_reader {
 public:
  explicit Incremental_global_symbol_reader(const unsigned char *p) : p_(p) {}
  unsigned int output_symndx() const { return incr_word<big_endian>(p_); }
  unsigned int shndx() const { return incr_word<big_endian>(p_ + 4); }
  unsigned int next_offset() const { return incr_word<big_endian>(p_ + 8); }
  unsigned int reloc_count() const { return incr_word<big_endian>(p_ + 12); }
  unsigned int reloc_offset() const { return incr_word<big_endian>(p_ + 16); }

 private:
  const unsigned char *p_;
};

template <int size, bool big_endian>
class Incremental_inputs_reader {
  typedef Incremental_format<size> Format;
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;

 public:
  static const unsigned int header_size = Format::header_size;
  static const unsigned int input_entry_size = Format::input_entry_size;
  static const unsigned int object_info_size = Format::object_info_size;
  static const unsigned int input_section_entry_size = Format::input_section_entry_size;
  static const unsigned int global_sym_entry_size = Format::global_sym_entry_size;

  // The fields of an input section's entry at p: its name's offset in the
  // string table, its output section's index (0 for none), its offset there
  // (unplaced for none) and the section's size.
  static constexpr Address unplaced = static_cast<Address>(-1);
  static unsigned int input_section_name_offset(const unsigned char *p) {
    return incr_word<big_endian>(p);
  }
  static unsigned int input_section_output_shndx(const unsigned char *p) {
    return incr_word<big_endian>(p + 4);
  }
  static Address input_section_offset(const unsigned char *p) {
    return vadeda::Swap<size, big_endian>::readval(p + 8);
  }
  static uint64_t input_section_size(const unsigned char *p) {
    return vadeda::Swap<size, big_endian>::readval(p + 8 + size / 8);
  }

  Incremental_inputs_reader() : p_(nullptr), strtab_(nullptr, 0), input_file_count_(0) {}
  Incremental_inputs_reader(const unsigned char *p, const vadeda::Elf_strtab &strtab)
      : p_(p), strtab_(strtab), input_file_count_(incr_word<big_endian>(p + 4)) {}

  class Incremental_input_entry_reader {
   public:
    struct Input_section_info {
      const char *name;
      unsigned int output_shndx;
      int64_t sh_offset;
      int64_t sh_size;
    };

    Incremental_input_entry_reader(const Incremental_inputs_reader *inputs, unsigned int offset)
        : inputs_(inputs), offset_(offset) {
      const unsigned char *p = inputs->p_ + offset;
      info_offset_ = incr_word<big_endian>(p + 4);
      flags_ = vadeda::Swap<16, big_endian>::readval(p + 20);
    }

    const char *filename() const { return inputs_->get_string(word_at_entry(0)); }
    Timespec get_mtime() const {
      const unsigned char *p = inputs_->p_ + offset_;
      Timespec t;
      t.seconds = static_cast<time_t>(
          static_cast<int64_t>(vadeda::Swap<64, big_endian>::readval(p + 8)));
      t.nanoseconds = static_cast<int>(incr_word<big_endian>(p + 16));
      return t;
    }
    Incremental_input_type type() const {
      return static_cast<Incremental_input_type>(flags_ & 0xff);
    }
    bool is_in_system_directory() const { return (flags_ & INCREMENTAL_INPUT_IN_SYSTEM_DIR) != 0; }
    bool as_needed() const { return (flags_ & INCREMENTAL_INPUT_AS_NEEDED) != 0; }
    unsigned int arg_serial() const {
      return vadeda::Swap<16, big_endian>::readval(inputs_->p_ + offset_ + 22);
    }
    unsigned int get_offset() const { return offset_; }
    unsigned int get_info_offset() const { return info_offset_; }

    unsigned int get_input_section_count() const { return object_word(0); }
    // The first input section's entry, as it lies in the record.
    const unsigned char *input_section_entries() const {
      return inputs_->p_ + info_offset_ + object_info_size;
    }
    unsigned int get_global_symbol_count() const {
      if (type() == INCREMENTAL_INPUT_SHARED_LIBRARY) return block_word(4);
      return object_word(4);
    }
    unsigned int get_local_symbol_offset() const { return object_word(8); }
    unsigned int get_local_symbol_count() const { return object_word(12); }
    unsigned int get_first_dyn_reloc() const { return object_word(16); }
    unsigned int get_dyn_reloc_count() const { return object_word(20); }
    unsigned int get_comdat_group_count() const { return object_word(24); }

    Input_section_info get_input_section(unsigned int n) const {
      mandrel_assert(n < get_input_section_count());
      return input_section_at(input_section_entries() +
                              static_cast<size_t>(n) * input_section_entry_size);
    }
    const char *input_section_name_at(const unsigned char *p) const {
      return inputs_->get_string(input_section_name_offset(p));
    }
    // The record's strings, for a walk that keeps them in locals.
    const vadeda::Elf_strtab &strings() const { return inputs_->strtab_; }
    // The entry at p, one of those from input_section_entries() on.
    Input_section_info input_section_at(const unsigned char *p) const {
      Input_section_info info;
      info.name = input_section_name_at(p);
      info.output_shndx = input_section_output_shndx(p);
      const Address off = input_section_offset(p);
      info.sh_offset = off == unplaced ? -1 : static_cast<int64_t>(off);
      info.sh_size = static_cast<int64_t>(input_section_size(p));
      return info;
    }
    // The first global's entry, after the input sections'.
    const unsigned char *global_symbol_entries() const {
      return input_section_entries() +
             static_cast<size_t>(get_input_section_count()) * input_section_entry_size;
    }
    unsigned int get_symbol_offset(unsigned int n) const {
      mandrel_assert(n < get_global_symbol_count());
      return info_offset_ + object_info_size + get_input_section_count() * input_section_entry_size +
             n * global_sym_entry_size;
    }
    Incremental_global_symbol_reader<big_endian> get_global_symbol_reader(unsigned int n) const {
      return Incremental_global_symbol_reader<big_endian>(inputs_->p_ + get_symbol_offset(n));
    }
    const char *get_comdat_group_signature(unsigned int n) const {
      mandrel_assert(n < get_comdat_group_count());
      const unsigned int off = info_offset_ + object_info_size +
                               get_input_section_count() * input_section_entry_size +
                               get_global_symbol_count() * global_sym_entry_size + 4 * n;
      return inputs_->get_string(incr_word<big_endian>(inputs_->p_ + off));
    }

    const char *get_soname() const {
      mandrel_assert(type() == INCREMENTAL_INPUT_SHARED_LIBRARY);
      return inputs_->get_string(block_word(0));
    }
    unsigned int get_output_symbol_index(unsigned int n, bool *is_def, bool *is_copy) const {
      mandrel_assert(type() == INCREMENTAL_INPUT_SHARED_LIBRARY && n < block_word(4));
      const unsigned int w = block_word(8 + 4 * n);
      const unsigned int flags = w >> INCREMENTAL_SHLIB_SYM_FLAGS_SHIFT;
      *is_def = (flags & 2) != 0;
      *is_copy = flags == INCREMENTAL_SHLIB_SYM_COPY;
      return w & ((1U << INCREMENTAL_SHLIB_SYM_FLAGS_SHIFT) - 1);
    }

    unsigned int get_member_count() const { return archive_word(0); }
    unsigned int get_unused_symbol_count() const { return archive_word(4); }
    unsigned int get_member_offset(unsigned int n) const {
      mandrel_assert(n < get_member_count());
      return archive_word(8 + 4 * n);
    }
    const char *get_unused_symbol(unsigned int n) const {
      mandrel_assert(n < get_unused_symbol_count());
      return inputs_->get_string(archive_word(8 + 4 * get_member_count() + 4 * n));
    }

    unsigned int get_object_count() const {
      mandrel_assert(type() == INCREMENTAL_INPUT_SCRIPT);
      return block_word(0);
    }
    unsigned int get_object_offset(unsigned int n) const {
      mandrel_assert(n < get_object_count());
      return block_word(4 + 4 * n);
    }

   private:
    unsigned int word_at_entry(unsigned int off) const {
      return incr_word<big_endian>(inputs_->p_ + offset_ + off);
    }
    unsigned int block_word(unsigned int off) const {
      return incr_word<big_endian>(inputs_->p_ + info_offset_ + off);
    }
    unsigned int object_word(unsigned int off) const {
      mandrel_assert(type() == INCREMENTAL_INPUT_OBJECT ||
                     type() == INCREMENTAL_INPUT_ARCHIVE_MEMBER);
      return block_word(off);
    }
    unsigned int archive_word(unsigned int off) const {
      mandrel_assert(type() == INCREMENTAL_INPUT_ARCHIVE);
      return block_word(off);
    }

    const Incremental_inputs_reader *inputs_;
    unsigned int flags_;
    unsigned int offset_;
    unsigned int info_offset_;
  };

  unsigned int version() const { return incr_word<big_endian>(p_); }
  unsigned int input_file_count() const { return input_file_count_; }
  const char *command_line() const { return get_string(incr_word<big_endian>(p_ + 8)); }
  unsigned int input_file_offset(unsigned int n) const {
    mandrel_assert(n < input_file_count_);
    return static_cast<unsigned int>(Format::input_file_offset(n));
  }
  unsigned int input_file_index(unsigned int offset) const {
    mandrel_assert(offset >= header_size && (offset - header_size) % input_entry_size == 0);
    const unsigned int n = (offset - header_size) / input_entry_size;
    mandrel_assert(n < input_file_count_);
    return n;
  }
  Incremental_input_entry_reader input_file(unsigned int n) const {
    return Incremental_input_entry_reader(this, input_file_offset(n));
  }
  Incremental_input_entry_reader input_file_at_offset(unsigned int offset) const {
    return input_file(input_file_index(offset));
  }
  Incremental_global_symbol_reader<big_endian> global_symbol_reader_at_offset(
      unsigned int offset) const {
    return Incremental_global_symbol_reader<big_endian>(p_ + offset);
  }
  const char *get_string(unsigned int offset) const {
    const char *s;
    return strtab_.get_c_string(offset, &s) ? s : nullptr;
  }

 private:
  const unsigned char *p_;
  vadeda::Elf_strtab strtab_;
  unsigned int input_file_count_;
};

template <bool big_endian>
class Incremental_symtab_reader {
 public:
  Incremental_symtab_reader() : p_(nullptr), len_(0) {}
  Incremental_symtab_reader(const unsigned char *p, uint64_t len) : p_(p), len_(len) {}
  unsigned int symbol_count() const { return static_cast<unsigned int>(len_ / 4); }
  unsigned int get_list_head(unsigned int k) const {
    mandrel_assert(k < symbol_count());
    return incr_word<big_endian>(p_ + 4 * static_cast<size_t>(k));
  }

 private:
  const unsigned char *p_;
  uint64_t len_;
};

template <int size, bool big_endian>
class Incremental_relocs_reader {
  typedef typename vadeda::Elf_types<size>::Elf_Addr Address;

 public:
  static const unsigned int field_size = size / 8;
  static const unsigned int reloc_size = 8 + 2 * field_size;

  Incremental_relocs_reader() : p_(nullptr), len_(0) {}
  Incremental_relocs_reader(const unsigned char *p, uint64_t len) : p_(p), len_(len) {}
  uint64_t reloc_count() const { return len_ / reloc_size; }
  unsigned int get_r_type(unsigned int off) const { return incr_word<big_endian>(data(off)); }
  unsigned int get_r_shndx(unsigned int off) const { return incr_word<big_endian>(data(off) + 4); }
  Address get_r_offset(unsigned int off) const {
    return vadeda::Swap<size, big_endian>::readval(data(off) + 8);
  }
  int64_t get_r_addend(unsigned int off) const {
    typedef typename vadeda::Elf_types<size>::Elf_Swxword Signed;
    return static_cast<Signed>(vadeda::Swap<size, big_endian>::readval(data(off) + 8 + field_size));
  }
  const unsigned char *data(unsigned int off) const {
    mandrel_assert(off <= len_ && len_ - off >= reloc_size);
    return p_ + off;
  }

 private:
  const unsigned char *p_;
  uint64_t len_;
};

template <bool big_endian>
class Incremental_got_plt_reader {
 public:
  Incremental_got_plt_reader() : p_(nullptr), got_count_(0), got_desc_p_(nullptr), plt_desc_p_(nullptr) {}
  explicit Incremental_got_plt_reader(const unsigned char *p)
      : p_(p), got_count_(incr_word<big_endian>(p)) {
    got_desc_p_ = p_ + 8 + ((static_cast<size_t>(got_count_) + 3) & ~size_t(3));
    plt_desc_p_ = got_desc_p_ + 8 * static_cast<size_t>(got_count_);
  }
  unsigned int get_got_entry_count() const { return got_count_; }
  unsigned int get_plt_entry_count() const { return incr_word<big_endian>(p_ + 4); }
  unsigned int get_got_type(unsigned int i) const {
    mandrel_assert(i < got_count_);
    return p_[8 + i];
  }
  unsigned int get_got_symndx(unsigned int i) const {
    mandrel_assert(i < got_count_);
    return incr_word<big_endian>(got_desc_p_ + 8 * static_cast<size_t>(i));
  }
  unsigned int get_got_input_index(unsigned int i) const {
    mandrel_assert(i < got_count_);
    return incr_word<big_endian>(got_desc_p_ + 8 * static_cast<size_t>(i) + 4);
  }
  unsigned int get_plt_desc(unsigned int j) const {
    mandrel_assert(j < get_plt_entry_count());
    return incr_word<big_endian>(plt_desc_p_ + 4 * static_cast<size_t>(j));
  }

 private:
  const unsigned char *p_;
  unsigned int got_count_;
  const unsigned char *got_desc_p_;
  const unsigned char *plt_desc_p_;
};

// Writes the fields of the format at a moving position; the writer of the
// incremental sections and the tests' hand-made sections share it.
template <int size, bool big_endian>
class Incremental_writer {
 public:
  explicit Incremental_writer(unsigned char *p) : base_(p), p_(p) {}
  void word(uint32_t v) {
    vadeda::Swap<32, big_endian>::writeval(p_, v);
    p_ += 4;
  }
  // Over bytes that likely hold V already (a copy of the base): a page of
  // the copy written with what it holds is a fault and a dirty page for
  // nothing.
  void word_kept(uint32_t v) {
    if (vadeda::Swap<32, big_endian>::readval(p_) != v) vadeda::Swap<32, big_endian>::writeval(p_, v);
    p_ += 4;
  }
  void half(uint16_t v) {
    vadeda::Swap<16, big_endian>::writeval(p_, v);
    p_ += 2;
  }
  void xword(uint64_t v) {
    vadeda::Swap<64, big_endian>::writeval(p_, v);
    p_ += 8;
  }
  void addr(uint64_t v) {
    vadeda::Swap<size, big_endian>::writeval(
        p_, static_cast<typename vadeda::Elf_types<size>::Elf_Addr>(v));
    p_ += size / 8;
  }
  void header(unsigned int input_count, unsigned int command_line) {
    word(INCREMENTAL_LINK_VERSION);
    word(input_count);
    word(command_line);
    word(0);
  }
  void input_entry(unsigned int name, unsigned int info_offset, const Timespec &mtime,
                   unsigned int type_and_flags, unsigned int arg_serial) {
    word(name);
    word(info_offset);
    xword(static_cast<uint64_t>(static_cast<int64_t>(mtime.seconds)));
    word(static_cast<uint32_t>(mtime.nanoseconds));
    half(static_cast<uint16_t>(type_and_flags));
    half(static_cast<uint16_t>(arg_serial));
  }
  void input_section(unsigned int name, unsigned int output_shndx, uint64_t offset,
                     uint64_t sh_size) {
    word(name);
    word(output_shndx);
    addr(offset);
    addr(sh_size);
  }
  void global_symbol(unsigned int output_symndx, unsigned int shndx, unsigned int next,
                     unsigned int reloc_count, unsigned int reloc_offset) {
    word(output_symndx);
    word(shndx);
    word(next);
    word(reloc_count);
    word(reloc_offset);
  }
  // The zero word that keeps the next block 8-aligned.
  void pad_block() {
    if ((offset() & 7) == 4) word(0);
  }
  void reloc(unsigned int type, unsigned int shndx, uint64_t offset, int64_t addend) {
    word(type);
    word(shndx);
    addr(offset);
    addr(static_cast<uint64_t>(addend));
  }
  uint64_t offset() const { return static_cast<uint64_t>(p_ - base_); }
  unsigned char *position() const { return p_; }
  // Past bytes that hold what they should already.
  void skip(size_t n) { p_ += n; }

 private:
  unsigned char *base_;
  unsigned char *p_;
};

// The recorder of a link's inputs.

class Incremental_script_entry;
class Incremental_object_entry;
class Incremental_archive_entry;
class Incremental_dynobj_entry;

class Incremental_input_entry {
 public:
  Incremental_input_entry(Stringpool::Key filename_key, unsigned int arg_serial, Timespec mtime)
      : filename_key_(filename_key), arg_serial_(arg_serial), mtime_(mtime) {}
  virtual ~Incremental_input_entry() = default;
  Incremental_input_entry(const Incremental_input_entry &) = delete;
  Incremental_input_entry &operator=(const Incremental_input_entry &) = delete;

  Incremental_input_type type() const { return do_type(); }
  Incremental_script_entry *script_entry() { return do_script_entry(); }
  Incremental_object_entry *object_entry() { return do_object_entry(); }
  Incremental_dynobj_entry *dynobj_entry() { return do_dynobj_entry(); }
  Incremental_archive_entry *archive_entry() { return do_archive_entry(); }

  unsigned int get_file_index() const { return file_index_; }
  unsigned int get_offset() const { return offset_; }
  unsigned int get_info_offset() const { return info_offset_; }
  Stringpool::Key get_filename_key() const { return filename_key_; }
  unsigned int arg_serial() const { return arg_serial_; }
  Timespec get_mtime() const { return mtime_; }
  void set_offset(unsigned int file_index, unsigned int offset) {
    file_index_ = file_index;
    offset_ = offset;
  }
  void set_info_offset(unsigned int info_offset) { info_offset_ = info_offset; }
  void set_is_in_system_directory() { is_in_system_directory_ = true; }
  bool is_in_system_directory() const { return is_in_system_directory_; }
  void set_as_needed() { as_needed_ = true; }
  bool as_needed() const { return as_needed_; }

 protected:
  virtual Incremental_input_type do_type() const = 0;
  virtual Incremental_script_entry *do_script_entry() { return nullptr; }
  virtual Incremental_object_entry *do_object_entry() { return nullptr; }
  virtual Incremental_dynobj_entry *do_dynobj_entry() { return nullptr; }
  virtual Incremental_archive_entry *do_archive_entry() { return nullptr; }

 private:
  Stringpool::Key filename_key_;
  unsigned int file_index_ = 0;
  unsigned int offset_ = 0;
  unsigned int info_offset_ = 0;
  unsigned int arg_serial_;
  Timespec mtime_;
  bool is_in_system_directory_ = false;
  bool as_needed_ = false;
};

class Incremental_script_entry : public Incremental_input_entry {
 public:
  using Incremental_input_entry::Incremental_input_entry;
  void add_object(Incremental_input_entry *entry) { objects_.push_back(entry); }
  unsigned int get_object_count() const { return static_cast<unsigned int>(objects_.size()); }
  Incremental_input_entry *get_object(unsigned int n) const {
    mandrel_assert(n < objects_.size());
    return objects_[n];
  }

 protected:
  Incremental_input_type do_type() const override { return INCREMENTAL_INPUT_SCRIPT; }
  Incremental_script_entry *do_script_entry() override { return this; }

 private:
  std::vector<Incremental_input_entry *> objects_;
};

class Incremental_object_entry : public Incremental_input_entry {
 public:
  Incremental_object_entry(Stringpool::Key filename_key, Object *obj, unsigned int arg_serial,
                           Timespec mtime);
  Object *object() const { return obj_; }
  void set_is_member() { is_member_ = true; }
  bool is_member() const { return is_member_; }
  void reserve_input_sections(unsigned int n) { sections_.reserve(n); }
  void add_input_section(unsigned int shndx, Stringpool::Key name_key, int64_t sh_size) {
    // A pool counts its keys in 32 bits.
    sections_.push_back({shndx, static_cast<uint32_t>(name_key), sh_size});
  }
  // An unchanged input's sections, n entries of the base's record from p
  // (section k + 1 is entry k), whose names the record's pool placed where
  // the base's table has them: the entries' names and sizes are read there
  // instead of being kept here.
  void set_recorded_sections(const unsigned char *p, unsigned int n) {
    recorded_sections_ = p;
    recorded_count_ = n;
  }
  const unsigned char *recorded_sections() const { return recorded_sections_; }
  unsigned int get_input_section_count() const {
    return recorded_sections_ != nullptr ? recorded_count_
                                         : static_cast<unsigned int>(sections_.size());
  }
  unsigned int get_input_section_index(unsigned int n) const { return sections_[n].shndx_; }
  Stringpool::Key get_input_section_name_key(unsigned int n) const {
    return sections_[n].name_key_;
  }
  int64_t get_input_section_size(unsigned int n) const { return sections_[n].sh_size_; }
  void add_comdat_group(Stringpool::Key key) { groups_.push_back(key); }
  unsigned int get_comdat_group_count() const { return static_cast<unsigned int>(groups_.size()); }
  Stringpool::Key get_comdat_signature_key(unsigned int n) const { return groups_[n]; }

 protected:
  Incremental_input_type do_type() const override {
    return is_member_ ? INCREMENTAL_INPUT_ARCHIVE_MEMBER : INCREMENTAL_INPUT_OBJECT;
  }
  Incremental_object_entry *do_object_entry() override { return this; }

 private:
  struct Input_section {
    unsigned int shndx_;
    uint32_t name_key_;
    int64_t sh_size_;
  };
  Object *obj_;
  bool is_member_ = false;
  const unsigned char *recorded_sections_ = nullptr;
  unsigned int recorded_count_ = 0;
  std::vector<Input_section> sections_;
  std::vector<Stringpool::Key> groups_;
};

class Incremental_dynobj_entry : public Incremental_input_entry {
 public:
  Incremental_dynobj_entry(Stringpool::Key filename_key, Stringpool::Key soname_key, Object *obj,
                           unsigned int arg_serial, Timespec mtime)
      : Incremental_input_entry(filename_key, arg_serial, mtime), soname_key_(soname_key),
        obj_(obj) {}
  Object *object() const { return obj_; }
  Stringpool::Key get_soname_key() const { return soname_key_; }

 protected:
  Incremental_input_type do_type() const override { return INCREMENTAL_INPUT_SHARED_LIBRARY; }
  Incremental_dynobj_entry *do_dynobj_entry() override { return this; }

 private:
  Stringpool::Key soname_key_;
  Object *obj_;
};

class Incremental_archive_entry : public Incremental_input_entry {
 public:
  using Incremental_input_entry::Incremental_input_entry;
  void add_object(Incremental_object_entry *member) { members_.push_back(member); }
  void add_unused_global_symbol(Stringpool::Key key) { unused_syms_.push_back(key); }
  unsigned int get_member_count() const { return static_cast<unsigned int>(members_.size()); }
  Incremental_object_entry *get_member(unsigned int n) const { return members_[n]; }
  unsigned int get_unused_global_symbol_count() const {
    return static_cast<unsigned int>(unused_syms_.size());
  }
  Stringpool::Key get_unused_global_symbol(unsigned int n) const { return unused_syms_[n]; }

 protected:
  Incremental_input_type do_type() const override { return INCREMENTAL_INPUT_ARCHIVE; }
  Incremental_archive_entry *do_archive_entry() override { return this; }

 private:
  std::vector<Incremental_object_entry *> members_;
  std::vector<Stringpool::Key> unused_syms_;
};

// A linker script that named inputs, as the recorder sees it.
class Script_info {
 public:
  Script_info(const std::string &filename, unsigned int input_file_index = 0)
      : filename_(filename), input_file_index_(input_file_index) {}
  const std::string &filename() const { return filename_; }
  unsigned int input_file_index() const { return input_file_index_; }
  void set_incremental_info(Incremental_script_entry *entry) { incremental_script_entry_ = entry; }
  Incremental_script_entry *incremental_info() const { return incremental_script_entry_; }

 private:
  std::string filename_;
  unsigned int input_file_index_;
  Incremental_script_entry *incremental_script_entry_ = nullptr;
};

class Incremental_inputs {
 public:
  typedef std::vector<Incremental_input_entry *> Input_list;

  Incremental_inputs();
  ~Incremental_inputs();
  Incremental_inputs(const Incremental_inputs &) = delete;
  Incremental_inputs &operator=(const Incremental_inputs &) = delete;

  void report_command_line(int argc, const char *const *argv);
  void report_script(Script_info *script, unsigned int arg_serial, Timespec mtime);
  void report_archive_begin(Library_base *arch, unsigned int arg_serial, Script_info *script);
  void report_object(Object *obj, unsigned int arg_serial, Library_base *arch,
                     Script_info *script);
  // A name that outlives the link (one in the mapped base) is not copied.
  void report_input_section(Object *obj, unsigned int shndx, const char *name, int64_t sh_size,
                            bool copy_name = true);
  // An unchanged input's n section names, name(0) to name(n - 1), pooled
  // while the pool follows the base's table: whether each took the base's
  // place (the pool still follows), so that the input's entries can stay
  // the base's.  A null name stops the pooling there.
  template <typename Name>
  bool place_recorded_names(size_t n, Name name) {
    return strtab_->add_lasting_while_following(n, name) == n;
  }
  // The current unchanged input's sections: the n entries of the base's
  // record from p, every name placed by place_recorded_names.
  void report_recorded_sections(Object *obj, const unsigned char *p, unsigned int n);
  void report_comdat_group(Object *obj, const char *name);
  void report_archive_end(Library_base *arch);
  // An archive an update reuses lives as long as this record, which names
  // it by its string.
  void keep_library(Library_base *library) { libraries_.push_back(library); }
  // A shared library an update reuses knows only the symbols the previous
  // link used from it.
  void set_reused_shared_library() { reused_dynobj_ = true; }
  // The archives and shared libraries an update reused unchanged are never
  // searched again: a symbol this link leaves undefined that one of them
  // could define stops the update (for an archive, naming both).  The
  // archives are asked once all inputs are in, the libraries once the
  // link's own symbols are too.
  void check_unchanged_archives(const Symbol_table *symtab) const;
  void check_unchanged_shared_libraries(const Symbol_table *symtab) const;

  // Which script, if any, named an input argument; the script reader files
  // each input it queues here.
  void set_script_for_argument(const Input_argument *arg, Script_info *script) {
    script_args_[arg] = script;
  }
  Script_info *script_for_argument(const Input_argument *arg) const {
    auto p = script_args_.find(arg);
    return p == script_args_.end() ? nullptr : p->second;
  }
  // The argument serial recorded for an input: 0 for one a script named.
  unsigned int arg_serial_for(const Input_argument *arg) const;
  // The member entries of an archive take their serial and script from it.
  void report_archive_member(Object *obj, Library_base *arch);

  void finalize();
  void create_data_sections(Symbol_table *symtab);
  unsigned int relocs_entsize() const;

  // The global symbols of the output symbol table: first index and count.
  void set_global_symbol_range(unsigned int first, unsigned int count) {
    first_global_index_ = first;
    global_count_ = count;
  }
  unsigned int first_global_index() const { return first_global_index_; }
  unsigned int global_count() const { return global_count_; }

  unsigned int get_reloc_count() const { return reloc_count_; }
  void set_reloc_count(unsigned int count) { reloc_count_ = count; }

  // An update's base and its image in memory (the copy being written
  // starts as the same bytes).
  void set_base(const Incremental_binary *base, const unsigned char *image) {
    base_ = base;
    base_image_ = image;
  }
  const Incremental_binary *base() const { return base_; }
  const unsigned char *base_image() const { return base_image_; }

  Output_section_data *inputs_section() const { return inputs_section_; }
  Output_data_space *symtab_section() const { return symtab_section_; }
  Output_data_space *relocs_section() const { return relocs_section_; }
  Output_data_space *got_plt_section() const { return got_plt_section_; }
  Stringpool *get_stringpool() const { return strtab_; }
  const std::string &command_line() const { return command_line_; }
  Stringpool::Key command_line_key() const { return command_line_key_; }
  unsigned int input_file_count() const { return static_cast<unsigned int>(inputs_.size()); }
  const Input_list &input_files() const { return inputs_; }

  // The string-table offset of a key; key 0 is the empty string.
  unsigned int string_offset(Stringpool::Key key) const {
    return key == 0 ? 0 : static_cast<unsigned int>(strtab_->get_offset_from_key(key));
  }

 private:
  struct Archive_info {
    Incremental_archive_entry *entry;
    Script_info *script;
  };

  Input_list inputs_;
  std::string command_line_;
  Stringpool::Key command_line_key_ = 0;
  Stringpool *strtab_;
  Object *current_object_ = nullptr;
  Incremental_object_entry *current_object_entry_ = nullptr;
  Output_section_data *inputs_section_ = nullptr;
  Output_data_space *symtab_section_ = nullptr;
  Output_data_space *relocs_section_ = nullptr;
  Output_data_space *got_plt_section_ = nullptr;
  unsigned int reloc_count_ = 0;
  unsigned int first_global_index_ = 0;
  unsigned int global_count_ = 0;
  const Incremental_binary *base_ = nullptr;
  const unsigned char *base_image_ = nullptr;
  std::unordered_map<const Input_argument *, Script_info *> script_args_;
  std::unordered_map<const Library_base *, Archive_info> archives_;
  std::vector<Script_info *> scripts_;
  std::vector<Library_base *> libraries_;
  bool reused_dynobj_ = false;
};

// The relocations of one relocation section against global symbols: counted
// while scanning, and written as records of .gnu_incremental_relocs while
// relocating (section_offset is the data section's offset in os).
template <int size, bool big_endian>
void count_incremental_relocs(Relobj *obj, unsigned int sh_type, const unsigned char *prelocs,
                              size_t reloc_count, unsigned int local_count);
template <int size, bool big_endian>
void write_incremental_relocs(Relobj *obj, const Layout *layout, Output_file *of,
                              unsigned int sh_type, const unsigned char *prelocs,
                              size_t reloc_count, unsigned int local_count,
                              const Output_section *os, uint64_t section_offset);

// The data of .gnu_incremental_inputs; sizes and fills the other three
// incremental sections as well.
template <int size, bool big_endian>
class Output_section_incremental_inputs : public Output_section_data {
 public:
  typedef Incremental_format<size> Format;

  Output_section_incremental_inputs(const Incremental_inputs *inputs, const Symbol_table *symtab)
      : Output_section_data(size / 8), inputs_(inputs), symtab_(symtab) {}

 protected:
  void do_write(Output_file *of) override;
  void update_data_size() override { set_final_data_size(); }
  void set_final_data_size() override;
  void do_print_to_mapfile(Mapfile *mapfile) const override;

 private:
  struct Fast_record;
  // The blocks after the inputs' entries; `heads` is the output's table of
  // the globals' chain heads, zero at first, or on the fast path (`fast`
  // not null) the base's, which only the changed objects' entries relink.
  void write_info_blocks(unsigned char *oview, unsigned char *heads, unsigned int nglobals,
                         Fast_record *fast);
  // An unchanged object's global entries, from the base's record, and the
  // chains the changed objects' entries left or joined.
  void keep_global_entries(Fast_record *fast, const Relobj *obj, unsigned char *oview,
                           unsigned char *pov, unsigned int nsyms);
  void relink_chains(Fast_record *fast, unsigned char *oview, unsigned char *heads,
                     unsigned int nglobals);
  void write_got_plt(unsigned char *pov, off_t view_size, bool fast);

  const Incremental_inputs *inputs_;
  const Symbol_table *symtab_;
};

// Updating a previous output: the base file and its check.

class Command_line;

// Prints why the previous output cannot be updated, as an information line.
void explain_no_incremental(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Whether an input's file differs from its record: any difference in
// seconds or nanoseconds, backwards included, means it changed.
inline bool incremental_time_changed(const Timespec &recorded, const Timespec &now) {
  return recorded.seconds != now.seconds || recorded.nanoseconds != now.nanoseconds;
}

// The previous output of an update, as it is recorded in its incremental
// sections; every view points into the mapped file.
class Incremental_binary {
 public:
  class Input_reader {
   public:
    virtual ~Input_reader() = default;
    const char *filename() const { return do_filename(); }
    Timespec get_mtime() const { return do_get_mtime(); }
    Incremental_input_type type() const { return do_type(); }
    unsigned int arg_serial() const { return do_arg_serial(); }

   protected:
    virtual const char *do_filename() const = 0;
    virtual Timespec do_get_mtime() const = 0;
    virtual Incremental_input_type do_type() const = 0;
    virtual unsigned int do_arg_serial() const = 0;
  };

  Incremental_binary() = default;
  virtual ~Incremental_binary() = default;
  Incremental_binary(const Incremental_binary &) = delete;
  Incremental_binary &operator=(const Incremental_binary &) = delete;

  // Whether the base file fits this link; false after an explanation.
  bool check_inputs(const Command_line &cmdline, const Incremental_inputs *inputs) {
    return do_check_inputs(cmdline, inputs);
  }
  bool file_has_changed(unsigned int n) const { return do_file_has_changed(n); }
  // Re-creates the previous output's updatable sections at their old
  // places in the layout, after a successful check.
  void init_layout(Layout *layout) { do_init_layout(layout); }
  // Marks the ranges of those sections that recorded input n keeps.
  void reserve_layout(unsigned int n) { do_reserve_layout(n); }
  // Marks them for every object, archive member and shared library that
  // stays unchanged, before any new contents are placed.
  void reserve_unchanged_inputs();
  // Decides, once the check passed, whether the update may leave the
  // unchanged inputs' globals as the base holds them and enter only those
  // the changed objects name; says why not under --debug=incremental.
  void decide_fast_path(const Command_line &cmdline);
  // Why the fast path cannot hold the linker's own symbols ("" when it can).
  std::string missing_standard_symbol(const Script_options &script) const;
  // That decision (false before it).
  bool takes_fast_path() const { return fast_path_; }
  // The previous output's PT_GNU_STACK flags, -1 when it had none: what
  // the unchanged objects' stack notes asked for, which the record does not
  // keep beyond whether each object had one.
  int base_stack_flags() const { return base_stack_flags_; }
  // On the fast path, how many of the base's symbols the update enters.
  unsigned int named_count() const { return fast_marked_; }
  // On the fast path, whether the base's .symtab entry symndx is one the
  // update enters: a changed object's old entry, a shared library's record
  // or a kept GOT or PLT entry names it.  The others stay unentered, their
  // entries in .symtab, .strtab and the record as the base holds them.
  bool named_by_changed(unsigned int symndx) const {
    return symndx / 64 < fast_marks_.size() && ((fast_marks_[symndx / 64] >> (symndx % 64)) & 1) != 0;
  }
  // Calls fn(symndx) for each marked index from `from` on, rising.
  template <typename Fn>
  void for_each_named(unsigned int from, Fn fn) const {
    for (size_t w = from / 64; w < fast_marks_.size(); ++w)
      for (uint64_t bits = fast_marks_[w]; bits != 0; bits &= bits - 1) {
        const unsigned int symndx = static_cast<unsigned int>(w * 64 + __builtin_ctzll(bits));
        if (symndx >= from) fn(symndx);
      }
  }
  // On the fast path, the name of base .symtab entry symndx (in the base's
  // .strtab, which the new one follows) and the base's entry address.
  const char *base_symbol_name(unsigned int symndx) const { return do_base_symbol_name(symndx); }
  uint64_t base_entry_address() const { return do_base_entry_address(); }
  // Re-creates the GOT and PLT at their old counts and keeps the entries
  // that unchanged inputs and still-referenced symbols use; then the copy
  // relocations of unchanged shared libraries.
  void process_got_plt(Symbol_table *symtab, Layout *layout) { do_process_got_plt(symtab, layout); }
  void emit_copy_relocs(Symbol_table *symtab, Layout *layout) {
    do_emit_copy_relocs(symtab, layout);
  }
  // Once every input is in: a symbol that a changed object defined in the
  // previous link and that nothing defines now stops the update, since an
  // unchanged input may hold a definition the previous link overrode (its
  // record names only the winner), which only a full link finds again.
  // So does a symbol a changed input referred to and no longer does, when
  // a kept archive member defines it: a full link may leave that member out.
  // A COMDAT group that a changed input kept and that no input keeps now
  // leaves the unchanged inputs' discarded copies calling freed room.
  void check_dropped_definitions(const Symbol_table *symtab, const Input_objects *input_objects,
                                 const Layout *layout) const {
    do_check_dropped_definitions(symtab, input_objects, layout);
  }
  // Once the copy relocations are made: the unchanged shared libraries'
  // symbols get again the versions the previous link bound them to.
  void restore_needed_versions(Symbol_table *symtab) const { do_restore_needed_versions(symtab); }
  // Once the layout is final: applies again, in the output (still the
  // base's bytes), the recorded relocations against every symbol that no
  // unchanged input defines now.
  void apply_incremental_relocs(const Symbol_table *symtab, Layout *layout, Output_file *of) {
    do_apply_incremental_relocs(symtab, layout, of);
  }

  // What the objects standing for unchanged inputs register: themselves
  // (by recorded input), the symbols they enter (by global index, from the
  // first global of the base's .symtab) and the copy relocations to make
  // again.
  void set_input_object(unsigned int n, Relobj *object) {
    mandrel_assert(n < input_objects_.size());
    input_objects_[n] = object;
  }
  Relobj *input_object(unsigned int n) const {
    mandrel_assert(n < input_objects_.size());
    return input_objects_[n];
  }
  void add_global_symbol(unsigned int k, Symbol *sym) {
    mandrel_assert(k < symbol_map_.size());
    symbol_map_[k] = sym;
  }
  // How many globals the previous link recorded, once checked.
  unsigned int global_symbol_count() const { return static_cast<unsigned int>(symbol_map_.size()); }
  // Null for none, and for an index past them (a free PLT entry's
  // descriptor, 0, names none).
  Symbol *global_symbol(unsigned int k) const {
    return k < symbol_map_.size() ? symbol_map_[k] : nullptr;
  }
  void add_copy_reloc(Symbol *sym, Output_section *os, off_t offset) {
    copy_relocs_.push_back(Copy_reloc{sym, os, offset});
  }
  // Hands the symbol table the base's .symtab globals (once the check
  // passed), whose entries for unchanged definitions it takes over.
  void offer_base_globals(Symbol_table *symtab) const { do_offer_base_globals(symtab); }
  // Whether every re-created section has its old index in the new output;
  // asked once the output's section indexes are final.
  bool keeps_section_indexes() const { return do_keeps_section_indexes(); }
  // By base section index, the re-created section's index in the new
  // output (0 for none); asked as late.
  const std::vector<unsigned int> &new_section_indexes() const {
    return do_new_section_indexes();
  }
  unsigned int input_file_count() const { return do_input_file_count(); }
  // Where recorded input n's block lay in the base's record, and the
  // index of the base's first global: what the fast path leaves in place.
  unsigned int recorded_info_offset(unsigned int n) const { return do_recorded_info_offset(n); }
  unsigned int base_first_global_index() const { return do_base_first_global_index(); }
  // What the record's writer takes from the base on the fast path: one of
  // the base's incremental sections as it lies in the base file, and the
  // global entries of recorded object n (null for another input).
  struct Recorded_bytes {
    const unsigned char *p = nullptr;
    uint64_t file_offset = 0, size = 0;
  };
  enum Record_part { RECORD_INPUTS, RECORD_HEADS, RECORD_GOT_PLT };
  Recorded_bytes recorded_part(Record_part part) const { return do_recorded_part(part); }
  const unsigned char *recorded_globals(unsigned int n, unsigned int *count) const {
    return do_recorded_globals(n, count);
  }
  const Input_reader *get_input_reader(unsigned int n) const { return do_get_input_reader(n); }
  // The recorded input that an input argument of this link stands for: by
  // its serial, or, for an input a script named, by its name among the
  // script's recorded inputs (an archive a second time the next record of
  // it); -1U for none.
  unsigned int recorded_input(const Input_argument *arg, bool named_by_script);
  // The objects that stand for recorded input n, reused unchanged, in
  // recorded order: the input itself, or the members an archive gave the
  // previous link, with *library the archive as recorded (null otherwise;
  // the caller owns them all).
  void make_unchanged_inputs(unsigned int n, std::vector<Object *> *objects,
                             Library_base **library) {
    do_make_unchanged_inputs(n, objects, library);
  }
  // The command-line argument with that serial; null for serial 0 or none.
  const Input_argument *get_input_argument(unsigned int serial) const {
    if (serial == 0 || serial > input_args_map_.size()) return nullptr;
    return input_args_map_[serial - 1];
  }

 protected:
  virtual bool do_check_inputs(const Command_line &cmdline, const Incremental_inputs *inputs) = 0;
  virtual bool do_file_has_changed(unsigned int n) const = 0;
  // Why the changed inputs keep the update off the fast path ("" when
  // they do not): each changed object must name the globals its old entry
  // recorded, in the same order and of the same kind.
  virtual std::string do_fast_path_refusal() = 0;
  int base_stack_flags_ = -1;
  void start_marks(uint64_t symbol_count) {
    fast_marks_.assign(static_cast<size_t>((symbol_count + 63) / 64), 0);
    fast_marked_ = 0;
  }
  void mark_named(unsigned int symndx) {
    uint64_t &w = fast_marks_[symndx / 64];
    const uint64_t bit = uint64_t(1) << (symndx % 64);
    fast_marked_ += (w & bit) == 0;
    w |= bit;
  }
  virtual void do_init_layout(Layout *layout) = 0;
  virtual void do_reserve_layout(unsigned int n) = 0;
  virtual void do_process_got_plt(Symbol_table *symtab, Layout *layout) = 0;
  virtual void do_emit_copy_relocs(Symbol_table *symtab, Layout *layout) = 0;
  virtual void do_check_dropped_definitions(const Symbol_table *symtab,
                                            const Input_objects *input_objects,
                                            const Layout *layout) const = 0;
  virtual void do_restore_needed_versions(Symbol_table *symtab) const = 0;
  virtual void do_apply_incremental_relocs(const Symbol_table *symtab, Layout *layout,
                                           Output_file *of) = 0;
  virtual void do_offer_base_globals(Symbol_table *symtab) const = 0;
  virtual bool do_keeps_section_indexes() const = 0;
  virtual const std::vector<unsigned int> &do_new_section_indexes() const = 0;
  virtual unsigned int do_input_file_count() const = 0;
  virtual unsigned int do_recorded_info_offset(unsigned int n) const = 0;
  virtual unsigned int do_base_first_global_index() const = 0;
  virtual const char *do_base_symbol_name(unsigned int symndx) const = 0;
  virtual uint64_t do_base_entry_address() const = 0;
  virtual Recorded_bytes do_recorded_part(Record_part part) const = 0;
  virtual const unsigned char *do_recorded_globals(unsigned int n, unsigned int *count) const = 0;
  virtual const Input_reader *do_get_input_reader(unsigned int n) const = 0;
  virtual void do_make_unchanged_inputs(unsigned int n, std::vector<Object *> *objects,
                                        Library_base **library) = 0;

  void check_input_args(const Command_line &cmdline);
  // Which script entry an input's disposition is taken from (itself when
  // no script named it).
  std::vector<unsigned int> script_of_input_;
  // The recorded input of each argument serial (archive members and the
  // inputs of scripts excepted); -1U for none.
  std::vector<unsigned int> input_of_serial_;
  // The archive entry of each recorded member; -1U for other inputs.
  std::vector<unsigned int> archive_of_input_;
  // The recorded archives that scripts' inputs were found to stand for.
  std::vector<bool> script_archive_taken_;
  struct Copy_reloc {
    Symbol *symbol;
    Output_section *output_section;
    off_t offset;
  };
  std::vector<Symbol *> symbol_map_;
  std::vector<Relobj *> input_objects_;
  std::vector<Copy_reloc> copy_relocs_;

 private:
  std::vector<const Input_argument *> input_args_map_;
  bool fast_path_ = false;
  std::vector<uint64_t> fast_marks_;
  unsigned int fast_marked_ = 0;
};

// An archive an update reuses unchanged, as the previous link recorded it:
// never opened, its unused symbols are recorded again.
class Incremental_library : public Library_base {
 public:
  Incremental_library(const char *filename, Timespec mtime) : Library_base(nullptr),
      filename_(filename), mtime_(mtime) {}
  void add_unused_symbol(const char *name) { unused_.push_back(name); }

 protected:
  const std::string &do_filename() const override { return filename_; }
  Timespec do_get_mtime() override { return mtime_; }
  void do_for_all_unused_symbols(Symbol_visitor_base *v) const override {
    for (const char *name : unused_) v->visit(name);
  }

 private:
  std::string filename_;
  Timespec mtime_;
  std::vector<const char *> unused_;
};

// The object that stands for recorded input n, reused unchanged by an
// update (the caller owns it).
Object *make_sized_incremental_object(Incremental_binary *ibase, unsigned int n,
                                      Incremental_input_type input_type,
                                      const Incremental_binary::Input_reader *input_reader);

// The incremental binary of a base file image (size bytes at p, which stay
// mapped while it is used); null after an explanation.
// *chose_target, when given, tells whether the previous output chose the
// link's target (none was set before).
Incremental_binary *open_incremental_binary(const unsigned char *p, uint64_t size,
                                            bool *chose_target = nullptr);

// The driver's start of a link under --incremental or --incremental-update:
// opens and checks the previous output; when it cannot be updated, explains
// why and goes on as a full incremental link or stops, by the mode.
void start_incremental_link(const Command_line &cmdline, Layout *layout, Symbol_table *symtab);

}  // namespace mandrel

#endif
