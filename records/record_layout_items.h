// The pieces the three parts of the record notation share (parsing a layout, writing records,
// reading records): the item types, the limits common to them and the walk over a parsed layout.
#pragma once

#include <array>
#include <span>

#include "records/record_layout.h"

namespace records::detail {

using Item = RecordLayout::Item;
using ItemKind = RecordLayout::ItemKind;

// Deepest nesting of groups a layout may have.
constexpr int kMaxGroupDepth = 8;
constexpr int kMaxRecordColumns = static_cast<int>(kMaxRecordLength);

// True for the items that take a value; the others position or put literals.
inline bool TakesValue(ItemKind kind) {
  switch (kind) {
    case ItemKind::Integer:
    case ItemKind::Fixed:
    case ItemKind::Exponent:
    case ItemKind::General:
    case ItemKind::Text:
    case ItemKind::Remaining:
      return true;
    default:
      return false;
  }
}

// Walks a layout: its items in order, repeat counts and groups expanded.
class LayoutWalker {
 public:
  explicit LayoutWalker(const RecordLayout& layout)
      : items_(layout.items()), reversionIndex_(layout.reversionIndex()) {}

  // The next single item, or nullptr when the layout is used up.
  const Item* Next() {
    while (index_ < static_cast<int>(items_.size())) {
      const Item& item = items_[index_];
      if (item.kind == ItemKind::GroupOpen) {
        loops_[depth_++] = Loop{index_, item.repeat};
        ++index_;
        continue;
      }
      if (item.kind == ItemKind::GroupClose) {
        Loop& loop = loops_[depth_ - 1];
        if (--loop.remaining > 0) {
          index_ = loop.openIndex + 1;
        } else {
          --depth_;
          ++index_;
        }
        continue;
      }
      if (++repeatDone_ >= item.repeat) {
        repeatDone_ = 0;
        ++index_;
      }
      return &item;
    }
    return nullptr;
  }

  // Restarts at the last top-level group (or the beginning) after the layout was used up.
  void Revert() {
    index_ = reversionIndex_;
    repeatDone_ = 0;
    depth_ = 0;
  }

 private:
  struct Loop {
    int openIndex;
    int remaining;
  };
  std::span<const Item> items_;
  int reversionIndex_;
  int index_ = 0;
  int repeatDone_ = 0;
  std::array<Loop, kMaxGroupDepth> loops_{};
  int depth_ = 0;
};

}  // namespace records::detail
