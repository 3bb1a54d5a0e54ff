/*
 * Copies a text into a fixed buffer, cutting trailing blanks first and then whatever lies past 255
 * characters.
 */
#include "plot/drawable_text.h"

#include <algorithm>

namespace plot {

DrawableText::DrawableText(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  // An empty or all-blank text has no such character and gets length 0.
  const std::size_t length = end == std::string_view::npos ? 0 : end + 1;
  length_ = std::min(length, kMaxLength);
  std::copy_n(text.data(), length_, text_.data());
  text_[length_] = '\0';
}

}  // namespace plot
