// A folder's entries found by name. Built for every folder of every run, and
// asked once for each entry of the other tree: one table of positions, with no
// allocation per entry, so that a folder of 100,000 entries costs little more
// than its listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "mirror/folder.h"

namespace mirror {

class NameIndex {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  // `entries` may be moved meanwhile, as long as it is not changed.
  explicit NameIndex(const std::vector<Entry>& entries) : entries_(entries.data()) {
    size_t size = 16;
    while (size < entries.size() * 2) size *= 2;  // at most half full: short probes
    mask_ = size - 1;
    slots_.assign(size, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
      size_t slot = Hash(entries[i].name) & mask_;
      while (slots_[slot] != 0 && entries_[slots_[slot] - 1].name != entries[i].name) slot = (slot + 1) & mask_;
      if (slots_[slot] == 0) slots_[slot] = static_cast<std::uint32_t>(i + 1);  // the first of a name holds it
    }
  }

  // The position of the entry named `name`, or npos.
  size_t Find(std::string_view name) const {
    for (size_t slot = Hash(name) & mask_; slots_[slot] != 0; slot = (slot + 1) & mask_) {
      if (entries_[slots_[slot] - 1].name == name) return slots_[slot] - 1;
    }
    return npos;
  }
  // Find for the name of each of `names`, in order: at[i] is where names[i]'s
  // is, or npos. The table and the entries of the names a few places on are
  // asked from memory meanwhile, so that a large folder's lookups wait for
  // it together rather than one after the other.
  std::vector<size_t> FindEach(const std::vector<Entry>& names) const {
    constexpr size_t kSlotsAhead = 16, kEntriesAhead = 8;
    // home[i]: the slot names[i] hashes to.
    std::vector<size_t> at(names.size(), npos), home(names.size());
    for (size_t i = 0; i < names.size() + kSlotsAhead; ++i) {
      if (i < names.size()) {
        home[i] = Hash(names[i].name) & mask_;
        __builtin_prefetch(&slots_[home[i]]);
      }
      if (i >= kEntriesAhead && i - kEntriesAhead < names.size()) {
        if (const std::uint32_t first = slots_[home[i - kEntriesAhead]]) __builtin_prefetch(&entries_[first - 1]);
      }
      if (i < kSlotsAhead) continue;
      const size_t k = i - kSlotsAhead;
      for (size_t slot = home[k]; slots_[slot] != 0; slot = (slot + 1) & mask_) {
        if (entries_[slots_[slot] - 1].name == names[k].name) {
          at[k] = slots_[slot] - 1;
          break;
        }
      }
    }
    return at;
  }

 private:
  static size_t Hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

  const Entry* entries_;              // the vector's own memory, which moves with it
  std::vector<std::uint32_t> slots_;  // position + 1; 0: free
  size_t mask_ = 0;
};

}  // namespace mirror
