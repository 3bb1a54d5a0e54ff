// Record notation: parsing a layout text once into its fixed list of items.
#include <stdexcept>
#include <string>

#include "records/record_layout.h"
#include "records/record_layout_items.h"

namespace records {
namespace {

using namespace detail;  // the item types, the shared limits and the layout walker

// Largest repeat count, width or column a layout may name.
constexpr int kMaxLayoutNumber = kMaxRecordColumns;

// A recursive descent over the text with one shared cursor, pos_: ParseList calls ParseItem, which
// calls ParseGroup for a parenthesis, which calls ParseList again. Items go straight into the
// layout's own storage through references, and nested groups stay flat there, as an opening and a
// closing item that hold each other's index.
class LayoutParser {
 public:
  LayoutParser(std::string_view text, std::array<Item, RecordLayout::kMaxItems>& items, int& itemCount,
               std::array<char, RecordLayout::kMaxLiteralChars>& literals, int& literalCount,
               int& reversionIndex)
      : text_(text),
        items_(items),
        itemCount_(itemCount),
        literals_(literals),
        literalCount_(literalCount),
        reversionIndex_(reversionIndex) {}

  // ParseList stops at a ')' without consuming it. At depth 0 no group is open to claim it, so any
  // text left over means a stray parenthesis.
  void Parse() {
    ParseList(0);
    if (pos_ < text_.size()) Fail("unmatched ')'");
  }

 private:
  // Reports the place of pos_, counted from 1, so callers that have already moved past the culprit
  // set pos_ back first.
  [[noreturn]] void Fail(const char* what) const {
    throw std::invalid_argument("record layout \"" + std::string(text_) + "\": " + what + " at column " +
                                std::to_string(pos_ + 1));
  }

  bool AtEnd() const { return pos_ >= text_.size(); }
  // The NUL given at the end is neither a digit nor an item letter, so callers can test the
  // character without checking for the end.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  char PeekUpper() const {
    const char c = Peek();
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  void SkipBlanks() {
    while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  // An unsigned number, or -1 when none stands here.
  int OptionalNumber() {
    SkipBlanks();
    if (!IsDigit(Peek())) return -1;
    int value = 0;
    while (IsDigit(Peek())) {
      value = value * 10 + (Peek() - '0');
      // Tested after every digit, so value never gets beyond 10249 (1024 * 10 + 9) and cannot
      // overflow, however many digits follow.
      if (value > kMaxLayoutNumber) Fail("number too large");
      ++pos_;
    }
    return value;
  }
  int RequiredNumber(int minimum, const char* what) {
    const int value = OptionalNumber();
    if (value < 0) Fail(what);
    if (value < minimum) Fail("number too small");
    return value;
  }

  int AddItem(ItemKind kind) {
    if (itemCount_ >= RecordLayout::kMaxItems) Fail("too many items");
    items_[itemCount_] = Item{kind};
    return itemCount_++;
  }

  void ParseList(int depth) {
    bool expectSeparator = false;  // an item was just parsed: a comma, slash or end must follow
    bool commaAllowed = false;
    bool lastWasComma = false;
    while (true) {
      SkipBlanks();
      if (AtEnd() || Peek() == ')') {
        if (lastWasComma) Fail("item missing after ','");
        return;
      }
      if (Peek() == ',') {
        if (!commaAllowed) Fail("unexpected ','");
        ++pos_;
        // Clearing commaAllowed makes a second comma in a row an error, as in "I3,,I4"; a leading
        // comma fails because the flag starts out false.
        commaAllowed = expectSeparator = false;
        lastWasComma = true;
        continue;
      }
      lastWasComma = false;
      const std::size_t itemStart = pos_;
      const bool isSlash = ParseItem(depth, expectSeparator, itemStart);
      expectSeparator = !isSlash;
      commaAllowed = true;
    }
  }

  // Parses one item; true when it was a slash (which needs no comma around it).
  bool ParseItem(int depth, bool expectSeparator, std::size_t itemStart) {
    // Read before the item is known: it is the repeat count of most items, but for X it becomes
    // the width, so 5X is one Skip item of width 5.
    const int repeat = OptionalNumber();
    const bool hasRepeat = repeat >= 0;
    if (hasRepeat && repeat == 0) Fail("repeat count of 0");
    SkipBlanks();
    const char c = PeekUpper();
    // Handled ahead of the separator check, which is what lets "I3/I4" pass without commas.
    if (c == '/') {
      ++pos_;
      const int index = AddItem(ItemKind::Slash);
      items_[index].repeat = hasRepeat ? repeat : 1;
      return true;
    }
    if (expectSeparator) {
      // Back over a repeat count already read: "I3 2I4" is reported at column 4, where the 2
      // stands.
      pos_ = itemStart;
      Fail("',' missing between items");
    }
    if (AtEnd()) Fail("item missing after repeat count");
    if (hasRepeat && (c == 'T' || c == 'Q' || c == '"' || c == '\'')) Fail("repeat count not allowed here");
    ++pos_;
    switch (c) {
      case 'I': {
        const int index = AddItem(ItemKind::Integer);
        items_[index].width = RequiredNumber(1, "width missing");
        items_[index].repeat = hasRepeat ? repeat : 1;
        break;
      }
      case 'F':
      case 'E':
      case 'G':
        ParseRealItem(c, hasRepeat ? repeat : 1);
        break;
      case 'A': {
        const int index = AddItem(ItemKind::Text);
        const int width = OptionalNumber();
        // A written width of 0 is refused because a stored 0 stands for an A without width.
        if (width == 0) Fail("width of 0");
        items_[index].width = width < 0 ? 0 : width;
        items_[index].repeat = hasRepeat ? repeat : 1;
        break;
      }
      case 'X': {
        const int index = AddItem(ItemKind::Skip);
        items_[index].width = hasRepeat ? repeat : 1;
        break;
      }
      case 'T': {
        const int index = AddItem(ItemKind::Tab);
        items_[index].width = RequiredNumber(1, "column missing");
        break;
      }
      case 'Q': {
        AddItem(ItemKind::Remaining);
        break;
      }
      case '"':
      case '\'': {
        ParseLiteral(c);
        break;
      }
      case '(':
        ParseGroup(depth, hasRepeat ? repeat : 1);
        break;
      default:
        --pos_;
        Fail("unknown item");
    }
    return false;
  }

  void ParseRealItem(char letter, int repeat) {
    const ItemKind kind = letter == 'F'   ? ItemKind::Fixed
                          : letter == 'E' ? ItemKind::Exponent
                                          : ItemKind::General;
    const int index = AddItem(kind);
    items_[index].width = RequiredNumber(1, "width missing");
    SkipBlanks();
    if (Peek() != '.') Fail("'.' missing");
    ++pos_;
    // Only F may have no decimals: F8.0 is accepted, E8.0 is not.
    items_[index].decimals = RequiredNumber(kind == ItemKind::Fixed ? 0 : 1, "decimals missing");
    items_[index].repeat = repeat;
  }

  // A literal in quotes; a doubled quote inside stands for one.
  void ParseLiteral(char quote) {
    const int index = AddItem(ItemKind::Literal);
    items_[index].literalStart = literalCount_;
    while (true) {
      if (AtEnd()) Fail("literal not closed");
      const char c = text_[pos_++];
      if (c == quote) {
        // A quote followed by the same quote is stored once and the literal goes on, so 'it''s'
        // stores the four characters it's. The other kind of quote is an ordinary character here.
        if (Peek() != quote) break;
        ++pos_;
      }
      if (literalCount_ >= RecordLayout::kMaxLiteralChars) Fail("literals too long");
      literals_[literalCount_++] = c;
    }
    items_[index].literalLength = literalCount_ - items_[index].literalStart;
  }

  void ParseGroup(int depth, int repeat) {
    // Allows seven nested groups, which stays within the kMaxGroupDepth loop slots that
    // LayoutWalker fills without a check of its own.
    if (depth + 1 >= kMaxGroupDepth) Fail("groups nested too deep");
    const int open = AddItem(ItemKind::GroupOpen);
    items_[open].repeat = repeat;
    // Each top-level group overwrites the index, so the last one wins: in "I3,2(F8.1),(A4)" it
    // ends as 4. Without groups it stays 0, the beginning.
    if (depth == 0) reversionIndex_ = open;
    ParseList(depth + 1);
    // The inner list also returns at the end of the text, so the parenthesis has to be checked
    // before it is passed over.
    if (Peek() != ')') Fail("')' missing");
    ++pos_;
    const int close = AddItem(ItemKind::GroupClose);
    items_[open].match = close;
    items_[close].match = open;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::array<Item, RecordLayout::kMaxItems>& items_;
  int& itemCount_;
  std::array<char, RecordLayout::kMaxLiteralChars>& literals_;
  int& literalCount_;
  int& reversionIndex_;
};

}  // namespace

RecordLayout::RecordLayout(std::string_view layoutText) {
  LayoutParser(layoutText, items_, itemCount_, literals_, literalCount_, reversionIndex_).Parse();
}

}  // namespace records
