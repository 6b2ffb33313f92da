// The free list of a space that an incremental update fills in place.
#ifndef MANDREL_FREE_LIST_H
#define MANDREL_FREE_LIST_H

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace mandrel {

// The free byte ranges of a space that an incremental update fills in
// place: the output file, an output section's patch space, or the slots of
// a GOT or PLT.  Ranges that stay are removed; new ones are allocated.
class Free_list {
 public:
  struct Free_list_node {
    Free_list_node(off_t start, off_t end) : start_(start), end_(end) {}
    off_t start_;
    off_t end_;
  };
  typedef std::vector<Free_list_node> Node_list;

  Free_list() = default;
  Free_list(const Free_list &) = delete;
  Free_list &operator=(const Free_list &) = delete;

  void init(off_t len, bool extend);
  void set_min_hole_size(off_t min_hole) { min_hole_ = min_hole; }
  [[gnu::always_inline]] void remove(off_t start, off_t end) {
    // The kept sections of an update come mostly in the order of their
    // offsets, each splitting the last range well inside it: done here,
    // without a call, while the last block has room.
    if (start < end && !blocks_.empty()) {
      Node_list &nodes = blocks_.back().nodes;
      Free_list_node &p = nodes.back();
      if (p.start_ + fuzz < start && end + fuzz < p.end_) {
        ++num_last_splits;
        if (nodes.size() < 2 * block_nodes) [[likely]] {
          const off_t rest = p.end_;
          p.end_ = start;
          nodes.emplace_back(end, rest);
        } else {
          split_into_new_block(start, end);
        }
        return;
      }
    }
    remove_other(start, end);
  }
  // remove(start, end) for each range that next(&start, &end) gives, in
  // turn, until it returns false: the splits of the last range are made
  // with the last block held in locals while it has room.
  template <typename Next>
  void remove_each(Next next) {
    off_t start, end;
    if (!next(&start, &end)) return;
    for (;;) {
      if (start < end && !blocks_.empty()) {
        Node_list &nodes = blocks_.back().nodes;
        while (nodes.size() < 2 * block_nodes) {
          Free_list_node &p = nodes.back();
          if (!(start < end && p.start_ + fuzz < start && end + fuzz < p.end_)) break;
          ++num_last_splits;
          const off_t rest = p.end_;
          p.end_ = start;
          nodes.emplace_back(end, rest);
          if (!next(&start, &end)) return;
        }
      }
      remove(start, end);
      if (!next(&start, &end)) return;
    }
  }
  off_t allocate(off_t len, uint64_t align, off_t minoff);
  void dump();
  static void print_stats();

  // The free ranges in order, copied.
  Node_list nodes() const;
  off_t length() const { return length_; }
  // Whether [start, end) lies wholly in one free range (or past the end,
  // when the list may grow).
  bool is_free(off_t start, off_t end) const;

 private:
  // Fragments of at most this many bytes are dropped rather than kept.
  static const off_t fuzz = 3;
  // The ranges, sorted and disjoint, are kept in blocks of about this many
  // with a bound on the widest range of each: an allocation skips the blocks
  // where it cannot fit, and a removal finds its range by binary search, so that the
  // many small gaps an update leaves between kept sections cost little.
  static const size_t block_nodes = 64;
  struct Block {
    Node_list nodes;
    // At least the length of the block's widest range, and at least what
    // its widest range holds from its first 16-aligned byte on (which
    // bounds every allocation aligned to a power of two from 16 up: code).
    off_t widest = 0;
    off_t widest_aligned = 0;
  };
  // The largest bound of each run of this many blocks, so that an
  // allocation passes over runs of blocks where nothing fits; made again
  // when blocks come or go, and when a block's bound is made exact.  (Only
  // the last block's bound ever grows, and a run is passed over only when it
  // lies before the last block.)
  static const size_t group_blocks = 16;
  struct Group {
    off_t widest = 0;
    off_t widest_aligned = 0;
  };
  void make_groups();
  // Makes the bounds of the group that holds block b those of its blocks.
  void update_group(size_t b);
  // The block and place of the one range that can hold [start, end): the
  // first whose end is at or past end; false for none.
  bool find(off_t end, size_t *b, size_t *i) const;
  // Takes [start, end) out of range i of block b, which holds it.
  void take(size_t b, size_t i, off_t start, off_t end, off_t slack);
  // Drops block b when it is empty, or splits it when it has grown big.
  void update_block(size_t b);
  // Every case of remove but the split of the last range.
  void remove_other(off_t start, off_t end);
  // The split of the last range of a full last block: what is past the
  // section starts the next block, and the full one's bounds are made
  // exact, as update_block leaves them.
  [[gnu::noinline]] void split_into_new_block(off_t start, off_t end);
  // What a range holds from its first 16-aligned byte on.
  static off_t aligned_length(const Free_list_node &n);
  // Sets a block's bounds to what its ranges hold.
  static void make_exact(Block *block);

  static unsigned int num_lists;
  static unsigned int num_nodes;
  static unsigned int num_removes;
  // Removals by the split of the last range, each a node and a visit too.
  static unsigned int num_last_splits;
  static unsigned int num_remove_visits;
  static unsigned int num_allocates;
  static unsigned int num_allocate_visits;

  std::vector<Block> blocks_;
  std::vector<Group> groups_;
  bool groups_valid_ = false;
  bool extend_ = false;
  off_t length_ = 0;
  off_t min_hole_ = 0;
};

}  // namespace mandrel

#endif  // MANDREL_FREE_LIST_H
