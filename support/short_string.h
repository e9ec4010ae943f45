// ShortString: a byte string that never holds more than 255 bytes.
//
// Names, subjects, paths, configuration values, control lines handled as
// strings and log texts are all ShortStrings. Whatever is put into one is cut
// at 255 bytes; text is handled as raw bytes, no character-set conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qv {

class ShortString {
 public:
  static constexpr std::size_t kMaxLength = 255;

  // The bytes live in the object itself (no allocation), with a zero byte
  // behind the last one.
  ShortString() { data_[0] = '\0'; }
  ShortString(const char* text) : ShortString(std::string_view(text)) {}
  ShortString(std::string_view text) { assign(text); }
  ShortString(const std::string& text) : ShortString(std::string_view(text)) {}
  ShortString(std::size_t count, char c) {
    size_ = static_cast<std::uint8_t>(count < kMaxLength ? count : kMaxLength);
    std::memset(data_, c, size_);
    data_[size_] = '\0';
  }
  ShortString(const ShortString& other) { copy(other); }
  ShortString& operator=(const ShortString& other) {
    if (this != &other) copy(other);
    return *this;
  }

  std::size_t size() const { return size_; }
  std::size_t length() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return data_; }
  const char* c_str() const { return data_; }
  std::string str() const { return std::string(data_, size_); }
  std::string_view view() const { return std::string_view(data_, size_); }
  operator std::string_view() const { return view(); }

  char operator[](std::size_t i) const { return data_[i]; }
  // Byte at index i as an unsigned value; 0 when i is out of range.
  std::uint8_t byte(std::size_t i) const {
    return i < size_ ? static_cast<std::uint8_t>(data_[i]) : 0;
  }
  void set(std::size_t i, char c) {
    if (i < size_) data_[i] = c;
  }

  // Appends as much of text as fits.
  ShortString& append(std::string_view text) {
    const std::size_t room = kMaxLength - size_;
    const std::size_t n = text.size() < room ? text.size() : room;
    if (n > 0) std::memmove(data_ + size_, text.data(), n);  // text may lie in this string
    size_ = static_cast<std::uint8_t>(size_ + n);
    data_[size_] = '\0';
    return *this;
  }
  ShortString& append(char c) {
    if (size_ < kMaxLength) {
      data_[size_++] = c;
      data_[size_] = '\0';
    }
    return *this;
  }
  ShortString& operator+=(std::string_view text) { return append(text); }
  ShortString& operator+=(char c) { return append(c); }

  ShortString substr(std::size_t pos, std::size_t count = std::string::npos) const {
    if (pos >= size_) return {};
    return ShortString(view().substr(pos, count));
  }
  // Cuts the string to at most count bytes.
  void cut(std::size_t count) {
    if (size_ > count) {
      size_ = static_cast<std::uint8_t>(count);
      data_[size_] = '\0';
    }
  }
  void clear() {
    size_ = 0;
    data_[0] = '\0';
  }
  std::size_t find(char c, std::size_t from = 0) const { return view().find(c, from); }
  std::size_t find(std::string_view s, std::size_t from = 0) const { return view().find(s, from); }
  bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }
  bool ends_with(char c) const { return size_ > 0 && data_[size_ - 1] == c; }

  friend bool operator==(const ShortString& a, const ShortString& b) { return a.view() == b.view(); }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortString& a, const char* b) { return a.view() == std::string_view(b); }
  friend ShortString operator+(ShortString a, std::string_view b) { return a.append(b); }
  friend ShortString operator+(ShortString a, const ShortString& b) { return a.append(b.view()); }
  friend ShortString operator+(ShortString a, const char* b) { return a.append(b); }
  friend ShortString operator+(ShortString a, char b) { return a.append(b); }
  friend ShortString operator+(ShortString a, const std::string& b) { return a.append(b); }
  friend bool operator==(const ShortString& a, const std::string& b) { return a.view() == b; }
  friend ShortString operator+(std::string_view a, const ShortString& b) {
    return ShortString(a).append(b.view());
  }
  friend ShortString operator+(const char* a, const ShortString& b) {
    return ShortString(a).append(b.view());
  }

 private:
  void assign(std::string_view text) {
    size_ = static_cast<std::uint8_t>(text.size() < kMaxLength ? text.size() : kMaxLength);
    if (size_ > 0) std::memcpy(data_, text.data(), size_);
    data_[size_] = '\0';
  }
  void copy(const ShortString& other) {
    size_ = other.size_;
    std::memcpy(data_, other.data_, static_cast<std::size_t>(size_) + 1);
  }

  std::uint8_t size_ = 0;
  char data_[kMaxLength + 1];
};

}  // namespace qv
