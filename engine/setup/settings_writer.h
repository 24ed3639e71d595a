// What every setup form shares: the writer that stores keys into settings
// files and remembers the first failure, the refusal a form gives for a bad
// field, and the reading of typed numbers.
//
// A form's apply() first checks every field (a refusal names the field and
// what it accepts, and nothing is written), then writes its keys one by one
// through a SettingsWriter. Each write replaces the file atomically and keeps
// every line it does not own, so a crash between two writes leaves a file
// that is whole, only partly updated. The first write that fails stops the
// rest and is reported with the file's path and the reason, and the dialog
// stays open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvx::setup {

// The outcome of a form's validate() or apply(): ok, or what the operator
// is told (the dialog stays open).
struct Outcome {
  bool ok = true;
  std::string message;  // empty when ok
  // Id of the control at fault (0 when the fault is a file), so that the
  // dialog can put the focus there.
  int control = 0;
  static Outcome success() { return {}; }
  static Outcome refuse(std::string text, int control = 0) {
    return {false, std::move(text), control};
  }
  explicit operator bool() const { return ok; }
};

class SettingsWriter {
 public:
  // Writes [section] key=value into path unless an earlier write failed.
  bool write(std::string_view section, std::string_view key, const std::string& value,
             const std::string& path);
  bool writeInt(std::string_view section, std::string_view key, long long value,
                const std::string& path) {
    return write(section, key, std::to_string(value), path);
  }
  bool ok() const { return failure_.empty(); }
  // "Cannot write <path>: <reason>" for the first failure.
  const std::string& failure() const { return failure_; }
  Outcome outcome() const { return ok() ? Outcome::success() : Outcome::refuse(failure_); }

 private:
  std::string failure_;
};

// A typed number read as the settings functions read one: leading blanks,
// decimal digits up to the first other character; an empty field gives 0.
// Anything else (no digits, a sign, a value above max) gives nothing.
std::optional<uint32_t> parseUnsigned(std::string_view text, uint32_t max = 0xFFFFFFFFu);

// Checks a number field: empty counts as 0 when emptyIsZero, else it must
// hold a decimal number from lo to hi. The refusal reads
// "<label>: enter a number from <lo> to <hi>."
std::optional<uint32_t> numberField(std::string_view text, uint32_t lo, uint32_t hi);
Outcome numberRefusal(std::string_view label, uint32_t lo, uint32_t hi, int control);

// A text that may go into a settings file: no control characters (a line
// break would split the line and make a key of its own).
bool storableText(std::string_view text);
Outcome textRefusal(std::string_view label, int control);

// The first n characters.
inline std::string cut(std::string_view s, size_t n) {
  return std::string(s.substr(0, n));
}

// "%s/<name>" of the working directory; the settings files' own spelling is
// resolved when they are opened.
std::string joinPath(const std::string& dir, const std::string& name);
// The settings file of radio port n: "<dir>/port<n>.INI" (found in any
// letter case).
std::string portFilePath(const std::string& dir, int n);

// The number of radio ports the engine can run.
constexpr int kMaxPorts = 10;

}  // namespace kvx::setup
