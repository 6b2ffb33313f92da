// The GOT offsets that a symbol keeps, one per GOT type, and the key of a
// local symbol's GOT entries.
#ifndef MANDREL_GOT_OFFSETS_H
#define MANDREL_GOT_OFFSETS_H

#include <cstddef>
#include <cstdint>

namespace mandrel {

// The GOT offsets of one symbol, one per GOT type.  The head is a value;
// the nodes behind it belong to it.
class Got_offset_list {
 public:
  class Visitor {
   public:
    virtual ~Visitor() = default;
    virtual void visit(unsigned int got_type, unsigned int got_offset) = 0;
    // Called before the entries of each local symbol that has some.
    virtual void start_symbol(unsigned int) {}
  };

  Got_offset_list() = default;
  Got_offset_list(unsigned int got_type, unsigned int got_offset)
      : got_type_(got_type), got_offset_(got_offset) {}
  ~Got_offset_list() { delete got_next_; }
  Got_offset_list(const Got_offset_list &) = delete;
  Got_offset_list &operator=(const Got_offset_list &) = delete;

  void init() {
    delete got_next_;
    got_type_ = -1U;
    got_offset_ = 0;
    got_next_ = nullptr;
  }
  void set_offset(unsigned int got_type, unsigned int got_offset);
  unsigned int get_offset(unsigned int got_type) const;
  const Got_offset_list *get_list() const { return this; }
  const Got_offset_list *get_next() const { return got_next_; }
  unsigned int got_type() const { return got_type_; }
  unsigned int got_offset() const { return got_offset_; }
  void for_all_got_offsets(Visitor *v) const;

 private:
  unsigned int got_type_ = -1U;
  unsigned int got_offset_ = 0;
  Got_offset_list *got_next_ = nullptr;
};

// The key of a local symbol's GOT entries: its index and the addend of the
// referring relocation.
struct Local_got_entry_key {
  unsigned int symndx_;
  uint64_t addend_;
  Local_got_entry_key(unsigned int symndx, uint64_t addend) : symndx_(symndx), addend_(addend) {}
  struct hash {
    size_t operator()(const Local_got_entry_key &k) const {
      uint64_t h = 0xcbf29ce484222325ULL;
      h = (h ^ k.symndx_) * 0x100000001b3ULL;
      h = (h ^ k.addend_) * 0x100000001b3ULL;
      return static_cast<size_t>(h);
    }
  };
  struct equal_to {
    bool operator()(const Local_got_entry_key &a, const Local_got_entry_key &b) const {
      return a.symndx_ == b.symndx_ && a.addend_ == b.addend_;
    }
  };
};

}  // namespace mandrel

#endif
