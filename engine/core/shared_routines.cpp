/*
 * Holds the language choice and the text helpers that the engine's other parts share.
 * chooseLanguage sets the language and help file names, kept in one object behind a mutex, and the
 * lookup functions read their texts from the chosen file with a default from the caller. The
 * monitor helpers write a frame's payload and time stamp into a MonitorLine, which enforces its
 * own length bound. The rest are a time conversion and small string edits that keep no state.
 */
#include "engine/core/shared_routines.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/platform/profile.h"

namespace kvx {
namespace {

struct LanguageChoice {
  std::mutex m;
  std::string langFile;
  std::string helpFile = "kvxpe.hlp";
};

// Created on first use, which makes it usable from other static initialisers, and the language
// guarantees that this happens once even with several threads.
LanguageChoice& choice() {
  static LanguageChoice c;
  return c;
}

// Returns a copy made under the lock, so a lookup can go on using the path while another thread
// changes the language.
std::string langPath() {
  std::lock_guard<std::mutex> g(choice().m);
  return choice().langFile;
}

}  // namespace

void chooseLanguage(const std::string& workDir, const std::string& mainSettingsPath,
                    int languageId) {
  std::string lang = workDir + "/" + std::to_string(languageId) + ".lng";
  profile::writeString("LANGUAGE", "LANGUAGE", std::to_string(languageId), mainSettingsPath);
  std::string help = "KVXPE" + std::to_string(languageId) + ".hlp";
  struct stat st;
  if (::stat(profile::resolveFileName(workDir + "/" + help).c_str(), &st) != 0) help = "kvxpe.hlp";
  // Locked only now, so that the file access above does not hold up lookups.
  std::lock_guard<std::mutex> g(choice().m);
  choice().langFile = lang;
  choice().helpFile = help;
}

const std::string& languageFilePath() {
  std::lock_guard<std::mutex> g(choice().m);
  return choice().langFile;
}

const std::string& helpFileName() {
  std::lock_guard<std::mutex> g(choice().m);
  return choice().helpFile;
}

void setLanguageFilePath(const std::string& path) {
  std::lock_guard<std::mutex> g(choice().m);
  choice().langFile = path;
}

// The pointer refers to a buffer of the calling thread and is overwritten by that thread's next
// lookup; message() gives a copy that lasts. The buffer holds 255 characters and a NUL.
const char* lookupMessage(std::string_view section, std::string_view key, std::string_view def) {
  thread_local char buffer[256];
  std::string file = langPath();
  profile::getString(section, key, def, buffer, sizeof buffer,
                     file.empty() ? "/nonexistent" : file);
  // "\n" in a value is a line break: line feed, carriage return. The result
  // is no longer than the value, so it stays in the buffer.
  size_t r = 0, w = 0;
  while (buffer[r]) {
    // Looking one character ahead is within bounds, since the current one is not the NUL. A lone
    // backslash at the end is copied as it is.
    if (buffer[r] == '\\' && buffer[r + 1] == 'n') {
      buffer[w++] = '\n';
      // The carriage return takes the place of the "n"; the text never
      // grows.
      buffer[w++] = '\r';
      r += 2;
    } else {
      buffer[w++] = buffer[r++];
    }
  }
  buffer[w] = 0;
  return buffer;
}

std::string message(std::string_view section, std::string_view key, std::string_view def) {
  return lookupMessage(section, key, def);
}

// Unlike lookupMessage, this leaves "\n" as the two characters written in the file.
std::string lookupMenuText(std::string_view section, std::string_view key, std::string_view def,
                           size_t maxChars) {
  std::string file = langPath();
  return profile::getString(section, key, def, maxChars + 1, file.empty() ? "/nonexistent" : file);
}

// Format 0 shows text, 1 a hex dump with 16 bytes a row, 2 text rows of 64 bytes with offsets;
// other values add nothing.
void appendMonitorPayload(MonitorLine& line, const uint8_t* p, size_t n, int format) {
  switch (format) {
    case 0: {
      // Characters as they are, NUL as ".", every run of CR/LF as one CR,
      // and a closing CR.
      char out[256] = {};
      size_t o = 0;
      bool lastWasBreak = false;
      for (size_t i = 0; i < n; ++i) {
        char c = char(p[i]);
        if (c == '\r' || c == '\n') {
          // The flag outlives the flush of out, so a run of breaks split between two chunks still
          // gives one CR. The bytes "hi", CR, LF, NUL, "x" become "hi", CR, ".x", CR.
          if (lastWasBreak) continue;
          c = '\r';
          lastWasBreak = true;
        } else {
          lastWasBreak = false;
          if (c == 0) c = '.';
        }
        out[o++] = c;
        if (o == sizeof out) {
          line.append(out, o);
          o = 0;
        }
      }
      line.append(out, o);
      if (!lastWasBreak) line.append('\r');
      break;
    }
    case 1: {
      static const char kHex[] = "0123456789ABCDEF";
      for (size_t off = 0; off < n; off += 16) {
        // Offset and two blanks, 16 times two digits and a blank, the " | " divider, 16 characters
        // and the CR, with one byte spare.
        char row[6 + 48 + 3 + 16 + 1 + 1];
        // The mask keeps the offset at four digits, so this part is exactly 6 characters and the
        // row cannot outgrow its array.
        int k = std::snprintf(row, sizeof row, "%04zx  ", off & 0xFFFF);
        for (size_t j = 0; j < 16; ++j) {
          if (off + j < n) {
            row[k++] = kHex[p[off + j] >> 4];
            row[k++] = kHex[p[off + j] & 15];
          } else {
            // Blanks stand for missing bytes, so the text column of a short last row stays
            // aligned.
            row[k++] = ' ';
            row[k++] = ' ';
          }
          row[k++] = ' ';
        }
        row[k++] = ' ';
        row[k++] = '|';
        row[k++] = ' ';
        for (size_t j = 0; j < 16 && off + j < n; ++j) {
          char c = char(p[off + j]);
          if (c == 0 || c == '\t' || c == '\n' || c == '\r') c = '.';
          row[k++] = c;
        }
        row[k++] = '\r';
        line.append(row, size_t(k));
      }
      line.append('\r');
      break;
    }
    case 2: {
      for (size_t off = 0; off < n; off += 64) {
        char row[6 + 64 + 1];
        int k = std::snprintf(row, sizeof row, "%04zX  ", off & 0xFFFF);
        for (size_t j = 0; j < 64 && off + j < n; ++j) {
          char c = char(p[off + j]);
          // Only NUL and CR are replaced here; a line feed or tab passes through, unlike in the
          // hex dump.
          if (c == 0 || c == '\r') c = '.';
          row[k++] = c;
        }
        row[k++] = '\r';
        line.append(row, size_t(k));
      }
      break;
    }
    default:
      break;
  }
}

void appendTimeStamp(MonitorLine& line, const std::tm& t) {
  char s[16];
  // The ">" closes the "<" that opens a frame description. The remainders keep each number to two
  // digits so that the text fits s.
  int n = std::snprintf(s, sizeof s, ">[%2.2d:%2.2d:%2.2d]\r", t.tm_hour % 100, t.tm_min % 100,
                        t.tm_sec % 100);
  line.append(s, size_t(n));
}

int64_t localToEpoch(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  t.tm_isdst = -1;
  return int64_t(std::mktime(&t));
}

size_t findText(std::string_view s, std::string_view what) {
  return s.find(what);
}

bool deleteText(std::string& s, std::string_view what) {
  size_t p = s.find(what);
  // An empty text would be found at position 0, so it is excluded to keep the result false when
  // nothing is deleted.
  if (p == std::string::npos || what.empty()) return false;
  s.erase(p, what.size());
  return true;
}

void insertText(std::string& s, size_t pos, std::string_view what) {
  // A position past the end means append, as std::string::insert would throw there.
  s.insert(pos > s.size() ? s.size() : pos, what);
}

size_t replaceText(std::string& s, std::string_view what, std::string_view with) {
  // An empty search text matches at every position, so the loop might never end.
  if (what.empty()) return 0;
  size_t count = 0, pos = 0;
  while ((pos = s.find(what, pos)) != std::string::npos) {
    s.replace(pos, what.size(), with);
    // Continues behind the inserted text; otherwise replacing "a" with "aa" would find its own
    // output for ever.
    pos += with.size();
    ++count;
  }
  return count;
}

size_t countChar(std::string_view s, char c) {
  size_t n = 0;
  for (char x : s) n += x == c;
  return n;
}

// Deletes the first n occurrences at most: "a**b" with '*' and 1 gives "a*b". After an erase the
// index stays, because the next character has moved into its place.
size_t deleteChars(std::string& s, char c, size_t n) {
  size_t deleted = 0;
  for (size_t i = 0; i < s.size() && deleted < n;) {
    if (s[i] == c) {
      s.erase(i, 1);
      ++deleted;
    } else {
      ++i;
    }
  }
  return deleted;
}

size_t replaceChar(std::string& s, char c, char d) {
  size_t n = 0;
  for (char& x : s)
    if (x == c) {
      x = d;
      ++n;
    }
  return n;
}

}  // namespace kvx
