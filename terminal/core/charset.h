// The character sets of the terminal's text.
//
// Text on the air is bytes. Stations that run DOS programs send the OEM
// (DOS) character set, code page 437; the terminal's own text is the
// Windows ANSI set, code page 1252. With the OEM/ANSI switch on, received
// text is converted from OEM to ANSI before it is shown, and typed text
// from ANSI to OEM before it is sent. The panes show ANSI text as Unicode.
//
// The conversions are byte for byte, through tables that iconv fills once
// (CP437 <-> CP1252, and CP1252 -> Unicode); a character the other set
// does not have becomes the nearest one iconv offers, else '?'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvx::term {

// In place, byte for byte.
void oemToAnsi(char* p, size_t n);
void ansiToOem(char* p, size_t n);
inline void oemToAnsi(std::string& s) {
  oemToAnsi(s.data(), s.size());
}
inline void ansiToOem(std::string& s) {
  ansiToOem(s.data(), s.size());
}

// An ANSI byte as it is shown: a control character other than tab and
// line feed (the panes' line break) never reaches a widget; it shows in
// caret notation ("^[" for ESC, "^G" for BEL, "^@" for NUL, "^?" for
// DEL), which every font can draw. The five bytes code page 1252 leaves
// undefined show as U+FFFD.
std::u16string ansiToShown(unsigned char c);
// The ANSI byte for a character typed or pasted in a pane ('?' when the
// set has none).
char unicodeToAnsi(char16_t c);
std::string unicodeToAnsi(std::u16string_view s);
// The Unicode of ANSI text, control characters made visible as above.
std::u16string ansiToShown(std::string_view s);

// Every CR LF becomes CR, as text files go on the air.
void crlfToCr(std::string& s);

// False when iconv could not give the tables; the conversions then leave
// text as it is (said once on stderr).
bool charsetsAvailable();

}  // namespace kvx::term
