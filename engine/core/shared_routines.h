// Small services used all over the engine: message texts in the operator's
// language, the help file name, the payload formats of monitor lines, the
// time stamp, local time conversion and a few text functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "engine/core/monitor_line.h"

namespace kvx {

// The engine window's title: the caption of the engine's message boxes.
constexpr const char* kEngineTitle = "KVX Packet Eng";
// What a headless engine writes on stderr once its start-up is done.
constexpr const char* kEngineReadyLine = "kvxpe: ready";

// Chooses the language file "<dir>/<id>.lng" and the help file
// ("KVXPE<id>.hlp" when it exists in dir, else "kvxpe.hlp"), and writes the
// id to [LANGUAGE] LANGUAGE of the main settings file.
void chooseLanguage(const std::string& workDir, const std::string& mainSettingsPath,
                    int languageId);
const std::string& languageFilePath();
const std::string& helpFileName();
// For tests and tools: use this language file without touching settings.
void setLanguageFilePath(const std::string& path);

// Looks up a message: the value of [section] key of the language file (at
// most 255 characters), or the default; every backslash-n pair becomes a
// line feed and a carriage return. The text lives in a 256-byte buffer of
// the calling thread, valid until that thread's next lookup.
const char* lookupMessage(std::string_view section, std::string_view key, std::string_view def);
// The same, as a string.
std::string message(std::string_view section, std::string_view key, std::string_view def);
// A menu text: at most maxChars characters, no line-break replacement.
std::string lookupMenuText(std::string_view section, std::string_view key, std::string_view def,
                           size_t maxChars = 100);

// Appends a payload in monitor format 0 (text), 1 (hex and text) or 2
// (text lines of 64); another format appends nothing.
void appendMonitorPayload(MonitorLine& line, const uint8_t* p, size_t n, int format);

// Appends ">[hh:mm:ss]\r".
void appendTimeStamp(MonitorLine& line, const std::tm& t);

// Seconds since 1 January 1970 of a date and time read as local time.
int64_t localToEpoch(int year, int month, int day, int hour, int minute, int second);

// Text functions, on std::string.
// Position of the first match, or npos.
size_t findText(std::string_view s, std::string_view what);
// Deletes the first occurrence; whether there was one.
bool deleteText(std::string& s, std::string_view what);
// Inserts at pos (clamped to the end).
void insertText(std::string& s, size_t pos, std::string_view what);
// Replaces every occurrence; gives how many.
size_t replaceText(std::string& s, std::string_view what, std::string_view with);
size_t countChar(std::string_view s, char c);
// Deletes the first n occurrences of c; gives how many were deleted.
size_t deleteChars(std::string& s, char c, size_t n);
// Replaces every c by d; gives how many.
size_t replaceChar(std::string& s, char c, char d);

}  // namespace kvx
