#pragma once
// Case folding for protocol and file-format text (schemes, extensions, level names): ASCII only, whatever the
// process locale, so bytes of UTF-8 sequences pass through unchanged.
#include <string>
#include <string_view>

namespace qiro {

// The text with A-Z turned into a-z and every other byte kept.
std::string asciiLowercase(std::string_view text);

constexpr bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace qiro
