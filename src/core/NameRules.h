// Small rules on executable names and the texts built from process numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vivuve {

// Maps only the bytes 'a'..'z' to 'A'..'Z'; every other byte stays as it is.
std::string FoldAtoZ(std::string_view text);
char FoldAtoZ(char c);

// True when the two names are equal after FoldAtoZ.
bool EqualFoldingAtoZ(std::string_view a, std::string_view b);

// The service named like an executable: the name without its extension. The extension
// starts at the last '.', provided no '\' or ':' comes after it.
std::string ServiceNameFromExeName(std::string_view exeName);

// The file part of a Windows-style path: the bytes after the last '\' or ':'.
std::string FilePartOfWindowsPath(std::string_view path);

// The file part of a POSIX path: everything after the last '/'.
std::string FilePartOfPosixPath(std::string_view path);

// "0x" followed by exactly eight upper-case hexadecimal digits.
std::string HexId(std::uint32_t value);

// True when the first command-line argument asks for a hidden start: "/H" or "/HIDE"
// after folding a-z to capitals.
bool IsHiddenStartArgument(std::string_view firstArgument);

}  // namespace vivuve
