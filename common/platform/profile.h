// Settings files in the Windows private-profile form ("INI" files).
//
// The engine and the terminal keep their settings in such files, and other
// programs write them too, so reads and writes follow the Windows rules
// exactly: sections and keys are matched without regard to letter case, the
// caller's default stands in for a missing key, a value is cut to the
// caller's buffer, blanks around a value and one pair of enclosing quotes are
// removed, and a write changes only the one line it is about.
//
// File names are resolved case-insensitively in their directory (see
// resolveFileName), because the settings written on other systems do not
// agree with themselves about the spelling ("port0.INI" vs "port0.ini").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::profile {

// Reads [section] key into buf (at most size-1 characters and a NUL) and
// returns the number of characters stored. When the key is missing the
// default is used, with trailing blanks removed as Windows does. A buffer of
// size 0 receives nothing.
size_t getString(std::string_view section, std::string_view key, std::string_view def, char* buf,
                 size_t size, const std::string& path);

// The same, giving the text as a string cut to size-1 characters.
std::string getString(std::string_view section, std::string_view key, std::string_view def,
                      size_t size, const std::string& path);

// Reads an integer the way Windows does: the value (at most 29 characters)
// with optional blanks, an optional sign, then digits (decimal, or
// hexadecimal after "0x"), up to the first other character; a value without
// digits reads as 0; a missing or empty value gives the default. Overlong
// numbers wrap around in 32 bits as they do on Windows.
int32_t getInt(std::string_view section, std::string_view key, int32_t def,
               const std::string& path);

// Writes [section] key=value, creating the file, the section and the key
// as needed and keeping every other line as it was. A null value deletes the
// key. Returns false when the file cannot be written (below).
bool writeString(std::string_view section, std::string_view key, const char* value,
                 const std::string& path);
inline bool writeString(std::string_view section, std::string_view key, const std::string& value,
                        const std::string& path) {
  return writeString(section, key, value.c_str(), path);
}

// Deletes a whole section. Returns false when the file cannot be written.
bool deleteSection(std::string_view section, const std::string& path);

// The names of the keys of a section, in file order, and the names of all
// sections (first spelling seen).
std::vector<std::string> keyNames(std::string_view section, const std::string& path);
std::vector<std::string> sectionNames(const std::string& path);

// Problems with a settings file are reported to the operator once per file
// and kind (it cannot be read; it is read-only; it cannot be written) until
// the file works again, and the program goes on with the values it has:
//  - a file that exists but cannot be read (no permission, an I/O error, not
//    a regular file) reads as empty and is never replaced, so that no
//    setting in it is lost;
//  - a file that is read-only (no write permission in its mode, or none for
//    this user) is never changed;
//  - a write replaces the file through a temporary file in its directory, so
//    that a crash never leaves half a file, keeping its mode and owner and
//    writing through a symbolic link to its target; where a replacement
//    cannot keep them (a directory that takes no new file, someone else's
//    file, a file with several hard links) the file is rewritten in place;
//  - a write that would not change the file leaves it alone.
// Reading skips a UTF-8 byte order mark (kept by a rewrite) and takes
// CR LF, LF and a lone CR as line ends.
//
// The reporter gets the file's path and the text to show; without one the
// text goes to a message box captioned with the file's name. It is called
// with no lock held and may read settings itself.
using ProblemReporter = std::function<void(const std::string& path, const std::string& text)>;
void setProblemReporter(ProblemReporter reporter);

// Gives the path of an existing file whose name matches the last component
// of path without regard to letter case, or path itself when there is no such
// file (a new file takes the spelling given).
std::string resolveFileName(const std::string& path);

}  // namespace kvx::profile
