// The code points that have a Unicode property, read from the Unicode
// Character Database's PropList.txt: an account of Unicode for the unit tests
// and the fuzz targets that is kept apart from the connector's own rules, so
// that the two do not share a mistake.
#ifndef CONNECT_TEST_PROP_LIST_H_
#define CONNECT_TEST_PROP_LIST_H_

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace prop_list {

// The number of code points, U+0000 to U+10FFFF.
inline constexpr std::size_t kCodeSpace = 0x110000;

// The property a line names between its ';' and its comment's '#'; empty for
// a line that names none, such as a comment.
inline std::string_view propertyOf(std::string_view line) {
  line = line.substr(0, line.find('#'));
  const std::size_t semicolon = line.find(';');
  if (semicolon == std::string_view::npos) return {};
  line.remove_prefix(semicolon + 1);
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t") + 1 - first);
}

// Marks the code point "XXXX" or the range "XXXX..YYYY" that `line` starts
// with.
inline void markCodePoints(const std::string& line, std::vector<bool>& has) {
  std::size_t end = 0;
  const unsigned long first = std::stoul(line, &end, 16);
  const unsigned long last = line.compare(end, 2, "..") == 0
                                 ? std::stoul(line.substr(end + 2), nullptr, 16)
                                 : first;
  for (unsigned long code = first; code <= last; ++code) has.at(code) = true;
}

// Whether each code point has `property`, indexed by code point, as the lines
// of the file at `path` that name it list them; empty when the file can't be
// read or names no such code point. A line of that property that does not
// start with a code point or a range within kCodeSpace throws
// std::invalid_argument or std::out_of_range.
inline std::vector<bool> codePointsWith(const char* path, std::string_view property) {
  std::ifstream file(path);
  std::vector<bool> has;
  for (std::string line; std::getline(file, line);) {
    if (propertyOf(line) != property) continue;
    has.resize(kCodeSpace);
    markCodePoints(line, has);
  }
  return has;
}

}  // namespace prop_list

#endif  // CONNECT_TEST_PROP_LIST_H_
