#include "credential.h"

#include <cstdio>
#include <cstdlib>

namespace unit {
namespace {

std::string readAtMost(const std::string& path, std::size_t size) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  text.resize(size);
  text.resize(std::fread(text.data(), 1, size, file));
  if (std::ferror(file)) text.clear();
  std::fclose(file);
  return text;
}

void dropLineEnd(std::string& text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
}

}  // namespace

std::string readCredential(std::string_view name) {
  const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
  if (directory == nullptr || *directory == '\0') return {};
  std::string path = std::string(directory) + "/" + std::string(name);
  // One byte over the limit, so that a password too long to type shows as such.
  std::string text = readAtMost(path, kMaxPasswordSize + 2);
  dropLineEnd(text);
  return text;
}

bool isTypeable(std::string_view password) {
  return password.size() <= kMaxPasswordSize &&
         password.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

}  // namespace unit
