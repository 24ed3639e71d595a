// The terminal's texts of a time (local time, English names): the date
// and time of a connection window's lines, and the 24-character form of a
// heard entry.
#pragma once

#include <cstdint>
#include <string>

namespace kvx::term {

std::string dateText(int64_t t);   // "ddd,ddMMMyy", as "Tue,14Nov23"
std::string timeText(int64_t t);   // "hh:mm AM", 12-hour
std::string clockText(int64_t t);  // "Wed Jun 30 21:49:08 1993"

}  // namespace kvx::term
