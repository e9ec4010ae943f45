// ShortString: a byte string that never holds more than 255 bytes.
//
// Names, subjects, paths, configuration values, control lines handled as
// strings and log texts are all ShortStrings. Whatever is put into one is cut
// at 255 bytes; text is handled as raw bytes, no character-set conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

class ShortString {
 public:
  static constexpr std::size_t kMaxLength = 255;

  ShortString() = default;
  ShortString(const char* text) : ShortString(std::string_view(text)) {}
  ShortString(std::string_view text) : text_(text.substr(0, kMaxLength)) {}
  ShortString(const std::string& text) : ShortString(std::string_view(text)) {}
  ShortString(std::size_t count, char c) : text_(count < kMaxLength ? count : kMaxLength, c) {}

  std::size_t size() const { return text_.size(); }
  std::size_t length() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  const char* data() const { return text_.data(); }
  const char* c_str() const { return text_.c_str(); }
  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  operator std::string_view() const { return text_; }

  char operator[](std::size_t i) const { return text_[i]; }
  // Byte at index i as an unsigned value; 0 when i is out of range.
  std::uint8_t byte(std::size_t i) const {
    return i < text_.size() ? static_cast<std::uint8_t>(text_[i]) : 0;
  }
  void set(std::size_t i, char c) {
    if (i < text_.size()) text_[i] = c;
  }

  // Appends as much of text as fits.
  ShortString& append(std::string_view text) {
    std::size_t room = kMaxLength - text_.size();
    text_.append(text.substr(0, room));
    return *this;
  }
  ShortString& append(char c) {
    if (text_.size() < kMaxLength) text_.push_back(c);
    return *this;
  }
  ShortString& operator+=(std::string_view text) { return append(text); }
  ShortString& operator+=(char c) { return append(c); }

  ShortString substr(std::size_t pos, std::size_t count = std::string::npos) const {
    if (pos >= text_.size()) return {};
    return ShortString(std::string_view(text_).substr(pos, count));
  }
  // Cuts the string to at most count bytes.
  void cut(std::size_t count) {
    if (text_.size() > count) text_.resize(count);
  }
  void clear() { text_.clear(); }
  std::size_t find(char c, std::size_t from = 0) const { return text_.find(c, from); }
  std::size_t find(std::string_view s, std::size_t from = 0) const { return text_.find(s, from); }
  bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }
  bool ends_with(char c) const { return !text_.empty() && text_.back() == c; }

  friend bool operator==(const ShortString& a, const ShortString& b) { return a.text_ == b.text_; }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortString& a, const char* b) { return a.view() == std::string_view(b); }
  friend ShortString operator+(ShortString a, std::string_view b) { return a.append(b); }
  friend ShortString operator+(ShortString a, const ShortString& b) { return a.append(b.view()); }
  friend ShortString operator+(ShortString a, const char* b) { return a.append(b); }
  friend ShortString operator+(ShortString a, char b) { return a.append(b); }
  friend ShortString operator+(ShortString a, const std::string& b) { return a.append(b); }
  friend bool operator==(const ShortString& a, const std::string& b) { return a.text_ == b; }
  friend ShortString operator+(std::string_view a, const ShortString& b) {
    return ShortString(a).append(b.view());
  }
  friend ShortString operator+(const char* a, const ShortString& b) {
    return ShortString(a).append(b.view());
  }

 private:
  std::string text_;
};

}  // namespace qv
