// The user's replies as standard input text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace support {

// One line per reply: {"1", "", "a.dat"} -> "1\n\na.dat\n".
inline std::string Replies(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text.append(line);
    text.push_back('\n');
  }
  return text;
}

}  // namespace support
