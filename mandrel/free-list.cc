// The free list: the unused ranges of a file or an output section, from
// which an incremental update takes room.
#include "mandrel/output.h"

#include <algorithm>
#include <cstdio>

#include "mandrel/parameters.h"

namespace mandrel {

using namespace vadeda;

unsigned int Free_list::num_lists = 0;
unsigned int Free_list::num_nodes = 0;
unsigned int Free_list::num_removes = 0;
unsigned int Free_list::num_last_splits = 0;
unsigned int Free_list::num_remove_visits = 0;
unsigned int Free_list::num_allocates = 0;
unsigned int Free_list::num_allocate_visits = 0;

void Free_list::init(off_t len, bool extend) {
  blocks_.assign(1, Block());
  groups_valid_ = false;
  blocks_[0].nodes.push_back(Free_list_node(0, len));
  blocks_[0].widest = blocks_[0].widest_aligned = len;
  extend_ = extend;
  length_ = len;
  ++num_lists;
  ++num_nodes;
}

Free_list::Node_list Free_list::nodes() const {
  Node_list out;
  for (const Block &block : blocks_) out.insert(out.end(), block.nodes.begin(), block.nodes.end());
  return out;
}

bool Free_list::find(off_t end, size_t *b, size_t *i) const {
  // The ranges are sorted, disjoint and never empty, so their ends rise:
  // a range before the first ending at or past end is too short, and every
  // later one starts past the start.
  const auto block = std::lower_bound(
      blocks_.begin(), blocks_.end(), end,
      [](const Block &bl, off_t e) { return bl.nodes.back().end_ < e; });
  if (block == blocks_.end()) return false;
  const auto node = std::lower_bound(
      block->nodes.begin(), block->nodes.end(), end,
      [](const Free_list_node &n, off_t e) { return n.end_ < e; });
  *b = static_cast<size_t>(block - blocks_.begin());
  *i = static_cast<size_t>(node - block->nodes.begin());
  return true;
}

bool Free_list::is_free(off_t start, off_t end) const {
  if (extend_ && start >= length_) return true;
  size_t b, i;
  if (!find(end, &b, &i)) return false;
  const Free_list_node &n = blocks_[b].nodes[i];
  return n.start_ <= start && end <= n.end_;
}

void Free_list::take(size_t b, size_t i, off_t start, off_t end, off_t slack) {
  Node_list &nodes = blocks_[b].nodes;
  Free_list_node &p = nodes[i];
  if (p.start_ + slack >= start && p.end_ <= end + slack) {
    nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
  } else if (p.start_ + slack >= start) {
    p.start_ = end;
  } else if (p.end_ <= end + slack) {
    p.end_ = start;
  } else if (i + 1 == nodes.size()) {
    // The last range splits, as an update marks its kept sections in
    // order: the rest goes after it, with nothing to move.
    const Free_list_node after(end, p.end_);
    p.end_ = start;
    nodes.push_back(after);
    ++num_nodes;
  } else {
    const Free_list_node before(p.start_, start);
    p.start_ = end;
    nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(i), before);
    ++num_nodes;
  }
  update_block(b);
}

void Free_list::update_block(size_t b) {
  Block &block = blocks_[b];
  if (block.nodes.empty()) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
    groups_valid_ = false;
    return;
  }
  // Ranges only shrink or split here, so the widest stays an upper bound
  // for both halves; an allocation that walks a block without a fit makes
  // it exact again.
  if (block.nodes.size() > 2 * block_nodes) {
    // The last block grows at its end as an update marks its kept sections
    // in order: it stays full and the new one starts with what is past, in
    // room for a whole block, so that the memory taken is about what the
    // ranges need.  Elsewhere the block is halved.
    const bool last = b + 1 == blocks_.size();
    const size_t keep = last ? 2 * block_nodes : block_nodes;
    Block second;
    second.nodes.reserve(2 * block_nodes + 1);
    second.nodes.assign(block.nodes.begin() + static_cast<std::ptrdiff_t>(keep), block.nodes.end());
    second.widest = block.widest;
    second.widest_aligned = block.widest_aligned;
    block.nodes.erase(block.nodes.begin() + static_cast<std::ptrdiff_t>(keep), block.nodes.end());
    // A full block left behind by the growing end keeps its gaps from now
    // on: its bounds are made exact once, so that allocations skip it
    // instead of walking it first.
    if (last) make_exact(&block);
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(second));
    groups_valid_ = false;
  }
}

void Free_list::split_into_new_block(off_t start, off_t end) {
  Block &full = blocks_.back();
  Free_list_node &p = full.nodes.back();
  Block next;
  next.nodes.reserve(2 * block_nodes + 1);
  next.nodes.emplace_back(end, p.end_);
  next.widest = full.widest;
  next.widest_aligned = full.widest_aligned;
  p.end_ = start;
  make_exact(&full);
  blocks_.push_back(std::move(next));
  groups_valid_ = false;
}

void Free_list::make_groups() {
  groups_.resize((blocks_.size() + group_blocks - 1) / group_blocks);
  for (size_t g = 0; g < groups_.size(); ++g) update_group(g * group_blocks);
  groups_valid_ = true;
}

void Free_list::update_group(size_t b) {
  const size_t first = b - b % group_blocks;
  const size_t end = std::min(blocks_.size(), first + group_blocks);
  Group &g = groups_[first / group_blocks];
  g = Group();
  for (size_t k = first; k < end; ++k) {
    g.widest = std::max(g.widest, blocks_[k].widest);
    g.widest_aligned = std::max(g.widest_aligned, blocks_[k].widest_aligned);
  }
}

void Free_list::make_exact(Block *block) {
  // In locals; what a range holds from its first 16-aligned byte on is
  // taken as negative where it holds nothing, which a bound from 0 on
  // passes over as aligned_length's 0 would.
  off_t widest = 0, widest_aligned = 0;
  for (const Free_list_node &n : block->nodes) {
    const off_t len = n.end_ - n.start_;
    const off_t aligned = n.end_ - ((n.start_ + 15) & ~off_t{15});
    widest = len > widest ? len : widest;
    widest_aligned = aligned > widest_aligned ? aligned : widest_aligned;
  }
  block->widest = widest;
  block->widest_aligned = widest_aligned;
}

off_t Free_list::aligned_length(const Free_list_node &n) {
  const off_t start = static_cast<off_t>(align_address(static_cast<uint64_t>(n.start_), 16));
  return start < n.end_ ? n.end_ - start : 0;
}

void Free_list::remove_other(off_t start, off_t end) {
  if (start == end) return;
  mandrel_assert(start < end);
  ++num_removes;
  ++num_remove_visits;
  // The kept sections of an update come mostly in the order of their
  // offsets, each out of the last range: that one is tried first.
  size_t b = blocks_.size() - 1, i;
  if (!blocks_.empty() && blocks_[b].nodes.back().start_ <= start &&
      end <= blocks_[b].nodes.back().end_) {
    Free_list_node &p = blocks_[b].nodes.back();
    // A section at the start of the range, well before its end, moves the
    // start (the split remove makes itself).
    if (p.end_ > end + fuzz && p.start_ + fuzz >= start) {
      p.start_ = end;
      return;
    }
    take(b, blocks_[b].nodes.size() - 1, start, end, fuzz);
    return;
  }
  if (find(end, &b, &i) && blocks_[b].nodes[i].start_ <= start) {
    take(b, i, start, end, fuzz);
    return;
  }
  mandrel_debug(DEBUG_INCREMENTAL, "Free_list::remove(%d,%d) not found", static_cast<int>(start),
                static_cast<int>(end));
}

namespace {

off_t align_offset(off_t off, uint64_t align) {
  if (align <= 1) return off;
  const uint64_t a = static_cast<uint64_t>(off) + align - 1;
  return static_cast<off_t>(a - a % align);
}

}  // namespace

off_t Free_list::allocate(off_t len, uint64_t align, off_t minoff) {
  mandrel_debug(DEBUG_INCREMENTAL, "Free_list::allocate(%08lx, %d, %08lx)",
                static_cast<long>(len), static_cast<int>(align), static_cast<long>(minoff));
  if (len == 0) return align_offset(minoff, align);
  ++num_allocates;
  // With a smallest hole to keep, no fragment may be dropped either.
  const off_t slack = min_hole_ > 0 ? 0 : fuzz;
  // The first range that holds the bytes, aligned and at or past minoff;
  // a range shorter than len cannot, unless it is the last and may grow.
  const bool aligned = align >= 16 && (align & (align - 1)) == 0;
  const off_t Block::*const bound = aligned ? &Block::widest_aligned : &Block::widest;
  const off_t Group::*const group_bound = aligned ? &Group::widest_aligned : &Group::widest;
  if (!groups_valid_) make_groups();
  // Every block but the last of a list that may grow is passed over, a
  // group at a time and then one by one, while its bound says that nothing
  // fits.
  const size_t count = blocks_.size();
  const size_t skippable = extend_ && count != 0 ? count - 1 : count;
  for (size_t b = 0; b < count; ++b) {
    while (b < skippable) {
      const size_t group_end = std::min(skippable, (b / group_blocks + 1) * group_blocks);
      if (b % group_blocks == 0 && group_end == b + group_blocks &&
          groups_[b / group_blocks].*group_bound < len) {
        b = group_end;
        continue;
      }
      while (b < group_end && blocks_[b].*bound < len) ++b;
      if (b < group_end) break;
    }
    if (b == count) break;
    Block &block = blocks_[b];
    Node_list &nodes = block.nodes;
    // Only the last range of a list that may grow can hold more than its
    // length.
    const size_t n = nodes.size();
    const size_t growing = extend_ && b + 1 == count ? n - 1 : n;
    for (size_t i = 0; i < n; ++i) {
      Free_list_node &p = nodes[i];
      const bool grows = i == growing && p.end_ == length_;
      if (p.end_ - p.start_ < len && !grows) continue;
      const off_t start = align_offset(std::max(p.start_, minoff), align);
      const off_t end = start + len;
      if (end > p.end_ && grows) {
        length_ = end;
        p.end_ = end;
        block.widest = std::max(block.widest, end - p.start_);
        block.widest_aligned = std::max(block.widest_aligned, aligned_length(p));
      }
      if (end != p.end_ && end > p.end_ - min_hole_) continue;
      num_allocate_visits += static_cast<unsigned int>(i + 1);
      take(b, i, start, end, slack);
      return start;
    }
    // Nothing here fits: the block's bounds are made exact.
    num_allocate_visits += static_cast<unsigned int>(n);
    make_exact(&block);
    update_group(b);
  }
  if (!extend_) return -1;
  const off_t start = align_offset(length_, align);
  length_ = start + len;
  return start;
}

void Free_list::dump() {
  mandrel_info("Free list:\n     start      end   length\n");
  for (const Free_list_node &n : nodes())
    mandrel_info("  %08lx %08lx %08lx", static_cast<long>(n.start_), static_cast<long>(n.end_),
                 static_cast<long>(n.end_ - n.start_));
}

void Free_list::print_stats() {
  std::fprintf(stderr, "%s: total free lists: %u\n", program_name, num_lists);
  std::fprintf(stderr, "%s: total free list nodes: %u\n", program_name,
               num_nodes + num_last_splits);
  std::fprintf(stderr, "%s: calls to Free_list::remove: %u\n", program_name,
               num_removes + num_last_splits);
  std::fprintf(stderr, "%s: nodes visited: %u\n", program_name,
               num_remove_visits + num_last_splits);
  std::fprintf(stderr, "%s: calls to Free_list::allocate: %u\n", program_name, num_allocates);
  std::fprintf(stderr, "%s: nodes visited: %u\n", program_name, num_allocate_visits);
}

}  // namespace mandrel
