/*
 * Converts text between code pages 437 and 1252, and between 1252 and Unicode, by lookup in three
 * 256-entry tables. The first call that needs a table fills all three through iconv; after that
 * they are only read. The way back from Unicode has no iconv step of its own but searches the
 * upper half of the ANSI-to-Unicode table. Byte conversions keep the length, while shown text can
 * grow, since most control characters become two.
 */
#include "terminal/core/charset.h"

#include <iconv.h>

#include <array>
#include <cstdio>

namespace kvx::term {

namespace {

struct Tables {
  std::array<unsigned char, 256> oemToAnsi{};
  std::array<unsigned char, 256> ansiToOem{};
  std::array<char16_t, 256> ansiToUnicode{};
  bool ok = true;
};

// Converts each single byte with one iconv descriptor; a byte that gives
// nothing, or more than one byte, maps to '?'.
bool fillByteTable(const char* from, const char* to, std::array<unsigned char, 256>& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) {
    // Identity mapping, so callers can convert without first testing for failure.
    for (size_t i = 0; i < 256; ++i) out[i] = (unsigned char)i;
    return false;
  }
  for (size_t i = 0; i < 256; ++i) {
    char in[1] = {char(i)};
    char res[8];
    char* ip = in;
    char* op = res;
    size_t il = 1, ol = sizeof res;
    // Puts the descriptor back in its initial state, so a byte that failed cannot affect the next
    // one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    const size_t got = sizeof res - ol;
    out[i] = (r != size_t(-1) && il == 0 && got == 1) ? (unsigned char)res[0] : '?';
  }
  iconv_close(cd);
  return true;
}

bool fillUnicodeTable(std::array<char16_t, 256>& out) {
  // Naming the byte order keeps iconv from writing a byte order mark, which would break the
  // two-byte test below.
  iconv_t cd = iconv_open("UTF-16LE", "CP1252");
  if (cd == iconv_t(-1)) {
    for (size_t i = 0; i < 256; ++i) out[i] = char16_t(i);
    return false;
  }
  for (size_t i = 0; i < 256; ++i) {
    char in[1] = {char(i)};
    unsigned char res[8];
    char* ip = in;
    char* op = reinterpret_cast<char*>(res);
    size_t il = 1, ol = sizeof res;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    // Low byte first: 0x80 gives AC 20, so 0x20AC.
    out[i] =
        (r != size_t(-1) && sizeof res - ol == 2) ? char16_t(res[0] | (res[1] << 8)) : u'\uFFFD';
  }
  iconv_close(cd);
  return true;
}

const Tables& tables() {
  static const Tables t = [] {
    Tables t;
    t.ok = fillByteTable("IBM437", "CP1252//TRANSLIT", t.oemToAnsi);
    // The fill stands left of && so that it runs even after an earlier failure; swapped, the table
    // would stay all zeros.
    t.ok = fillByteTable("CP1252", "IBM437//TRANSLIT", t.ansiToOem) && t.ok;
    t.ok = fillUnicodeTable(t.ansiToUnicode) && t.ok;
    if (!t.ok)
      std::fprintf(stderr,
                   "kvxterm: iconv has no CP437/CP1252 conversion; text is shown as it comes\n");
    return t;
  }();
  return t;
}

}  // namespace

bool charsetsAvailable() {
  return tables().ok;
}

void oemToAnsi(char* p, size_t n) {
  const auto& t = tables().oemToAnsi;
  // The cast matters where char is signed: 0x81 would otherwise be a negative index.
  for (size_t i = 0; i < n; ++i) p[i] = char(t[(unsigned char)p[i]]);
}

void ansiToOem(char* p, size_t n) {
  const auto& t = tables().ansiToOem;
  for (size_t i = 0; i < n; ++i) p[i] = char(t[(unsigned char)p[i]]);
}

std::u16string ansiToShown(unsigned char c) {
  if (c == '\t' || c == '\n') return std::u16string(1, char16_t(c));
  // 0x1B + 0x40 is 0x5B, hence "^[".
  if (c < 0x20) return {u'^', char16_t('@' + c)};
  if (c == 0x7F) return u"^?";
  return std::u16string(1, tables().ansiToUnicode[c]);
}

std::u16string ansiToShown(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  const auto& t = tables().ansiToUnicode;
  for (char ch : s) {
    const unsigned char c = (unsigned char)ch;
    if (c >= 0x20 && c != 0x7F)
      out.push_back(t[c]);
    else
      out += ansiToShown(c);
  }
  return out;
}

// Compacts in place, as o never passes i. A lone LF stays.
void crlfToCr(std::string& s) {
  size_t o = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    s[o++] = s[i];
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
  }
  s.resize(o);
}

char unicodeToAnsi(char16_t c) {
  if (c < 0x80) return char(c);
  // The reverse of the Unicode table: few characters, looked up once each.
  static const std::array<std::pair<char16_t, unsigned char>, 128> high = [] {
    std::array<std::pair<char16_t, unsigned char>, 128> h{};
    for (size_t i = 0; i < 128; ++i)
      h[i] = {tables().ansiToUnicode[128 + i], (unsigned char)(128 + i)};
    return h;
  }();
  // Undefined bytes all hold U+FFFD in the table, so without the second test U+FFFD would come
  // back as 0x81.
  for (const auto& [u, b] : high)
    if (u == c && u != u'\uFFFD') return char(b);
  return '?';
}

// Works per UTF-16 unit, so a surrogate pair becomes two '?'.
std::string unicodeToAnsi(std::u16string_view s) {
  std::string out(s.size(), ' ');
  for (size_t i = 0; i < s.size(); ++i) out[i] = unicodeToAnsi(s[i]);
  return out;
}

}  // namespace kvx::term
