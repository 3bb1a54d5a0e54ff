// A text ready for the library's text calls: NUL-terminated and without trailing blanks, since the
// library counts trailing blanks when it centres or right-justifies a text.
#pragma once

#include <array>
#include <string_view>

namespace plot {

class DrawableText {
 public:
  explicit DrawableText(std::string_view text);
  const char* c_str() const { return text_.data(); }
  std::string_view view() const { return {text_.data(), length_}; }

 private:
  static constexpr std::size_t kMaxLength = 255;
  std::array<char, kMaxLength + 1> text_{};
  std::size_t length_ = 0;
};

}  // namespace plot
